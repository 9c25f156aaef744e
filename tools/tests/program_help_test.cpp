// Every program's help: status 0, its usage line and its own flags with
// their defaults, none of the libraries it links (libtorch, glog, gflags,
// TensorFlow); an unknown flag: a non-zero status and one line.
#include "common/program_help.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "command_result.h"

namespace {

struct HelpCase {
  const char* program;
  const char* help;                // the argument that asks for help
  const char* usage;               // the usage line's start
  std::vector<const char*> flags;  // own flags as listed, with their defaults
};

bool built(const std::string& program) {
  const std::string list = std::string(",") + QY_HELP_PROGRAMS + ",";
  return list.find("," + program + ",") != std::string::npos;
}

std::string program_path(const std::string& program) {
  return std::string(QY_BINARY_DIR) + "/bin/" + program;
}

// Each program runs with TensorFlow's oneDNN kernels asked for: where
// TensorFlow loads with them on it writes a line before main, which no
// program's help or refusal may carry (qynett keeps them off).
const char kOneDnnOn[] = "TF_ENABLE_ONEDNN_OPTS=1 ";

size_t line_count(const std::string& text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) +
         (!text.empty() && text.back() != '\n' ? 1 : 0);
}

TEST(ProgramHelp, OwnUsageAndFlagsOnlyWithStatusZero) {
  const HelpCase cases[] = {
      {"qynetp",
       "--help",
       "Usage: qynetp --model=FILE",
       {"-target (Architecture name) type: string default: \"QY7102\"",
        "-opt (Optimization level 1 or 2) type: int32 default: 2",
        "-seed (Random seed) type: int64 default: 42",
        "-cmp (Compare with references) type: bool"}},
      {"qynetp", "-h", "Usage: qynetp --model=FILE", {"-input_folder ("}},
      {"qynett",
       "--help",
       "Usage: qynett --model=FILE.pb",
       {"-save (GraphDef file that mode 6 writes) type: string default: \"save.pb\"",
        "-opt (Optimization level 1 or 2) type: int32 default: 1"}},
      {"qypaddle",
       "--help",
       "Usage: qypaddle --model=DIR",
       {"-net_name (Net name) type: string default: \"QYPADDLE_MODEL\"",
        "-cmp (Compare with references) type: bool default: false"}},
      {"qynetu",
       "--help",
       "Usage: qynetu -model=FILE",
       {"-opt                 :Set optimation level. default: 1"}},
      {"qynetu", "-h", "Usage: qynetu -model=FILE", {"-cmp                 :"}},
      {"qynetd", "--help", "--model, -m", {"--opt, -O"}},
      {"qynetd", "-h", "--model, -m", {"--outdir, -o"}},
      {"qynetc", "--help", "--model, -m", {"--weight, -c"}},
      {"calibrator",
       "--help",
       "usage: calibrator <command> <args>",
       {"-iterations (the number of iterations to run) type: int32 default: 200", "-th_binnum (",
        "-accuracy_opt (optimize net's inference accuracy) type: bool"}},
      {"jmodel2text",
       "--help",
       "usage: jmodel2text <command> <args>",
       {"-layer_id (Optional; network level.) type: int32 default: -1"}},
      {"tensor_dumper", "--help", "usage: ", {"<dump iteration>", "(default: 0, every run)"}},
      {"tensor_dumper", "-h", "usage: ", {"<layer,names>"}},
      {"qy_convnet_check",
       "--help",
       "usage: qy_convnet_check --net",
       {"--net NET", "--data DIR", "--out DIR", "--no-check", "--opt LEVEL",
        "(default: every layer is checked on the C model)", "0, 1, 2 or 6 (default: 1)"}},
  };
  // What the linked libraries define or print.
  const char* const foreign[] = {"c10",         "caffe2",         "glog",     "tensorflow",
                                 "logtostderr", "minloglevel",    "flagfile", "tab_completion",
                                 "Flags from",  "SetUsageMessage"};
  for (const HelpCase& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.help);
    if (!built(c.program)) continue;
    const qytest::CommandResult r = qytest::run_command(
        std::string(kOneDnnOn) + "'" + program_path(c.program) + "' " + c.help + " </dev/null");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find(c.usage), std::string::npos) << r.output;
    for (const char* flag : c.flags) EXPECT_NE(r.output.find(flag), std::string::npos) << flag;
    for (const char* word : foreign) EXPECT_EQ(r.output.find(word), std::string::npos) << word;
  }
}

// The flag a misspelt name meant: a letter off (two in a longer name), a
// swap, a start of the other; nothing for a name near none.
TEST(ProgramHelp, AMisspeltFlagNamesTheNearestOwnFlag) {
  const std::vector<std::string> own = {"model",        "weight", "shapes", "target", "input_names",
                                        "output_names", "mode",   "opt",    "seed"};
  const char* const cases[][2] = {
      {"shape", "shapes"},
      {"mdoel", "model"},
      {"weights", "weight"},
      {"taget", "target"},
      {"input_name", "input_names"},
      {"inputnames", "input_names"},
      {"output", "output_names"},
      {"mod", "mode"},
      {"opts", "opt"},
      {"bogus", ""},
      {"x", ""},
      {"no_such_flag", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(qyhelp::nearest_flag(c[0], own), c[1]) << c[0];
}

TEST(ProgramHelp, AnUnknownFlagEndsWithOneLine) {
  // qynetd and qynetc read on after a refused option: their models are given
  // so that the line of the option is the only one.
  const char* const cases[][2] = {{"qynetp", ""},
                                  {"qynett", ""},
                                  {"qypaddle", ""},
                                  {"qynetu", ""},
                                  {"calibrator", ""},
                                  {"tensor_dumper", ""},
                                  {"jmodel2text", ""},
                                  {"qynetd", " --model m.cfg --weight m.weights"},
                                  {"qynetc", " --model m.prototxt --weight m.caffemodel"}};
  for (const auto& c : cases) {
    const std::string program = c[0];
    SCOPED_TRACE(program);
    if (!built(program)) continue;
    const qytest::CommandResult r =
        qytest::run_command("cd /tmp && " + std::string(kOneDnnOn) + "'" + program_path(program) +
                            "' --no_such_flag=1" + c[1] + " </dev/null");
    EXPECT_NE(r.status, 0) << r.output;
    EXPECT_EQ(line_count(r.output), 1u) << r.output;
    EXPECT_NE(r.output.find("no_such_flag"), std::string::npos) << r.output;
  }
}

}  // namespace
