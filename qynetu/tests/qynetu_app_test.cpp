// The qynetu program's command line, run as a program built over a
// recording compiler that prints every call it receives.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <list>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

using qytest::run_command;

struct AppRun {
  int status;
  std::string output;
};

AppRun run_app(const std::string& args) {
  const auto r = run_command(std::string("cd /tmp && ") + QYNETU_RECORDING_TOOL + " " + args);
  return {r.status, r.output};
}

int count_lines_starting(const std::string& text, const std::string& prefix) {
  int n = 0;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (line.rfind(prefix, 0) == 0) ++n;
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return n;
}

std::string list_file(const std::string& name, const std::string& content) {
  const std::string path = ::testing::TempDir() + "qynetu_app_" + std::to_string(getpid()) + "_" + name;
  std::ofstream(path) << content;
  return path;
}

TEST(QynetuApp, HelpTexts) {
  const AppRun user = run_app("-help");
  EXPECT_EQ(user.status, 0);
  EXPECT_EQ(count_lines_starting(user.output, "-"), 17) << user.output;
  EXPECT_NE(user.output.find("-opt                 :Set optimation level. default: 1\n"), std::string::npos);
  EXPECT_NE(user.output.find("\n                      meaning that the input 0 is of data type uint8"),
            std::string::npos);
  EXPECT_EQ(user.output.find("\ncompile\n"), std::string::npos) << "help must not compile";
  const AppRun all = run_app("--HELP");
  EXPECT_EQ(all.status, 0);
  EXPECT_EQ(count_lines_starting(all.output, "-"), 21) << all.output;
  EXPECT_NE(all.output.find("-max_n         : batch num. default: 0\n"), std::string::npos);
  const AppRun none = run_app("");
  EXPECT_EQ(none.status, 255);
  EXPECT_NE(none.output.find("--[option=value] ..."), std::string::npos);
  EXPECT_NE(none.output.find("-ut_loops"), std::string::npos);
}

// One command line each, and lines its run must print.
TEST(QynetuApp, CommandLineTable) {
  const std::list<std::pair<std::string, std::vector<std::string>>> cases = {
      // The default target, the QY7104, is a stand-in: its compile runs
      // without the check, which it could not make.
      {"--model=m --weight=w", {"insert_model=m\n", "insert_weight=w\n", "insert_net_param=,0,0,0,0,1\n",
                                "set_compare=0\n", "set_opt_level=1\n", "set_outdir=./compilation\n",
                                "`use_wino` is not set! will use flag `use_winograd` from prototxt file.\n",
                                "set_wino=-1\n", "compile\n"}},
      {"--model=m --cmp=0", {"set_compare=0\n"}},
      {"--model=m --cmp=false", {"set_compare=0\n"}},
      {"--model=m --cmp=F", {"set_compare=0\n"}},
      // A check asked for needs a chip with a C model (below).
      {"--model=m --target=QY7104X", {"set_compare=1\n"}},
      {"--model=m --cmp=no --target=QY7104X", {"set_compare=1\n"}},
      {"--model=m --cmp=off --target=QY7104X", {"set_compare=1\n"}},
      {"--model=m --cmp=", {"set_compare=0\n"}},
      {"--model=m --use_wino=false", {"`use_wino` is set to: false\n", "set_wino=0\n"}},
      {"--model=m --use_wino=1", {"`use_wino` is set to: 1\n", "set_wino=1\n"}},
      {"--model=m --prec=FP32 --net_name=n --dyn=yes --max_n=4", {"insert_net_param=n,1,4,0,0,0\n"}},
      {"--model=m --target=QY7104X --shapes=[1,3,8,8] --seed=7 --ut_fast=True",
       {"set_target=QY7104X\n", "set_shapes=[1,3,8,8]\n", "set_seed=7\n", "set_ut_fast=1\n"}},
  };
  for (const auto& c : cases) {
    const AppRun r = run_app(c.first);
    EXPECT_EQ(r.status, 0) << c.first << "\n" << r.output;
    for (const auto& line : c.second) {
      EXPECT_NE(r.output.find(line), std::string::npos) << c.first << ": no line " << line << r.output;
    }
  }
  // The default chip's backend is a stand-in without a C model: a check
  // asked for there is refused with one line, nothing is compiled; the
  // default check is said not to be made.
  const AppRun asked = run_app("--model=m --cmp=true");
  EXPECT_EQ(asked.status, 255) << asked.output;
  EXPECT_EQ(asked.output,
            "--cmp=true needs the C model of the target chip, and QY7104 has none here: no "
            "result can be compared (use --target=QY7104X or --cmp=false)\n");
  const AppRun by_default = run_app("--model=m");
  EXPECT_NE(by_default.output.find("no comparison was made: QY7104 has no C model here\n"),
            std::string::npos)
      << by_default.output;
}

TEST(QynetuApp, CompileStatusIsTheExitStatus) {
  const auto r = run_command(std::string("cd /tmp && QYNETU_TEST_COMPILE_STATUS=3 ") +
                             QYNETU_RECORDING_TOOL + " --model=m");
  EXPECT_EQ(r.status, 3);
}

TEST(QynetuApp, ModelListFile) {
  const std::string path = list_file(
      "list.txt", "net_name det use_dyn 1 max_h 320 max_w 320 a.prototxt a.model b.prototxt b.model max_n 9\n");
  const AppRun r = run_app("--mlist=true --model=" + path);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("Model [0]: net_name=det, use_dyn=1, max_n=0, max_h=320, max_w=320\n"
                          "Model file:  a.prototxt\nWeight file: a.model\n\n"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("Model [1]: net_name=, use_dyn=0, max_n=0, max_h=0, max_w=0\n"
                          "Model file:  b.prototxt\nWeight file: b.model\n\n"),
            std::string::npos);
  EXPECT_NE(r.output.find("insert_model=a.prototxt\ninsert_weight=a.model\ninsert_net_param=det,1,0,320,320,1\n"
                          "insert_model=b.prototxt\ninsert_weight=b.model\ninsert_net_param=,0,0,0,0,1\n"),
            std::string::npos);
  // Keys after the last model are dropped.
  EXPECT_EQ(r.output.find("Model [2]"), std::string::npos);
}

TEST(QynetuApp, BadInputEndsTheRunWithALine) {
  const std::string no_weight = list_file("noweight.txt", "a.prototxt a.model b.prototxt\n");
  const std::string bad_number = list_file("badnum.txt", "max_h 32x a.prototxt a.model\n");
  const std::string bad_dyn = list_file("baddyn.txt", "use_dyn yes a.prototxt a.model\n");
  // Values of the right form that the key does not take, refused as the
  // other programs' reader refuses them.
  const std::string negative_n = list_file("negn.txt", "max_n -3 a.prototxt a.model\n");
  const std::string prec_two = list_file("prec2.txt", "net_prec 2 a.prototxt a.model\n");
  const std::list<std::pair<std::string, std::string>> cases = {
      {"--mlist=1 --model=" + no_weight, "Error: no matching weight file for model b.prototxt"},
      {"--mlist=1 --model=" + bad_number, "malformed value '32x' of max_h"},
      {"--mlist=1 --model=" + bad_dyn, "malformed value 'yes' of use_dyn"},
      {"--mlist=1 --model=" + negative_n, "fail to read param: max_n"},
      {"--mlist=1 --model=" + prec_two, "fail to read param: net_prec"},
      {"--mlist=1 --model=/nonexistent/list.txt", "Error: cannot open model list file /nonexistent/list.txt"},
      {"--model=m --mode=run", "Error: unknown mode option: run"},
  };
  for (const auto& c : cases) {
    const AppRun r = run_app(c.first);
    EXPECT_NE(r.status, 0) << c.first;
    EXPECT_NE(r.output.find(c.second), std::string::npos) << c.first << "\n" << r.output;
    EXPECT_EQ(r.output.find("\ncompile\n"), std::string::npos) << c.first << ": nothing is compiled";
  }
}

}  // namespace
