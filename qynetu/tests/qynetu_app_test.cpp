// The qynetu program's command line, run as a program built over a
// recording compiler that prints every call it receives.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <list>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "full_disk_run.h"
#include "qynetu_test_util.h"
#include "test_util.h"

namespace {

using qytest::run_command;

struct AppRun {
  int status;
  std::string output;
};

// The program's working folder, this test's own: a run holds its output
// folder (./compilation by default) from its start, and runs of tests side
// by side in one folder would meet there.
const std::string& app_dir() {
  static const std::string dir = qytest::make_temp_dir();
  return dir;
}

AppRun run_app(const std::string& args) {
  const auto r =
      run_command("cd '" + app_dir() + "' && " + std::string(QYNETU_RECORDING_TOOL) + " " + args);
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
  static const std::string dir = qytest::make_temp_dir();
  const std::string path = dir + "/" + name;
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
  const auto r = run_command("cd '" + app_dir() + "' && QYNETU_TEST_COMPILE_STATUS=3 " +
                             std::string(QYNETU_RECORDING_TOOL) + " --model=m");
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
    // One status for every stop of the program, whatever the list's fault.
    EXPECT_EQ(r.status, 255) << c.first;
    EXPECT_NE(r.output.find(c.second), std::string::npos) << c.first << "\n" << r.output;
    EXPECT_EQ(r.output.find("\ncompile\n"), std::string::npos) << c.first << ": nothing is compiled";
  }
}

// The lines of a run that report a stop: glog's error and fatal lines, the
// refusals of a layer (a line that starts with it, or its model file), the
// backend's and the core's assertion lines, glog's trace and the failure
// signal handler's report.
std::vector<std::string> stop_lines(const std::string& output) {
  static const std::regex stop(
      "^[EF][0-9]{8} .*|^([^ ]+: )?layer '.*|.*Assertion .*|"
      ".*\\*\\*\\* (Aborted|SIG|Check failure).*|.*@ +0x[0-9a-f]+.*");
  std::vector<std::string> lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    if (std::regex_match(line, stop)) lines.push_back(line);
  }
  return lines;
}

std::string layer_net(const std::string& dims, const std::string& layer) {
  return "name: \"net\"\n" + qynetu_test::input("a", dims, "INT8") + layer +
         "layer { name: \"out\" type: \"Output\" bottom: \"L\" }\n";
}

std::string d2s_layer(const std::string& type, bool in_nchw, bool out_nchw, bool inversed) {
  return "layer { name: \"L\" type: \"" + type +
         "\" bottom: \"a\" top: \"L\" depth_to_space_param { block_sizes: 2 block_sizes: 2 "
         "in_is_nchw: " +
         (in_nchw ? "true" : "false") + " out_is_nchw: " + (out_nchw ? "true" : "false") +
         " is_inversed: " + (inversed ? "true" : "false") + " mode: 1 } }\n";
}

// Nets the program refuses: with the check and without it the run ends with
// status 255 and one line naming the layer (or the option) and the form,
// without glog's trace or a signal report, and leaves no model file.
TEST(QynetuTool, RefusalsEndWithOneLineAndNoModel) {
  const std::string root = qynetu_test::scratch_dir("tool_refusals");
  // A user layer library beside a copy of libqynetu (the loader's path wins
  // over the program's run path): its converter stops through glog's CHECK.
  const std::string lib = root + "/lib";
  std::filesystem::create_directories(lib);
  std::filesystem::copy_file(QYNETU_LIBRARY, lib + "/libqynetu.so",
                             std::filesystem::copy_options::overwrite_existing);
  std::filesystem::copy_file(QYNETU_TEST_PLUGIN, lib + "/libimpqynetu.so",
                             std::filesystem::copy_options::overwrite_existing);
  const std::string with_plugin =
      "LD_LIBRARY_PATH='" + lib + ":" + std::string(QY_BINARY_DIR) + "/lib' ";
  struct Case {
    const char* label;
    std::string net, options, env, line;
  };
  const std::vector<Case> cases = {
      {"interp_pads",
       layer_net("dim: 1 dim: 3 dim: 5 dim: 7",
                 "layer { name: \"L\" type: \"Interp\" bottom: \"a\" top: \"L\" interp_param { "
                 "height: 8 width: 9 method: INTERP_5 pad_beg: 1 pad_end: 1 } }\n"),
       "", "", "layer 'L' (Interp): pads 1 and 1 are not computed by this library"},
      {"cut_at_the_input",
       layer_net("dim: 1 dim: 8 dim: 3 dim: 4", d2s_layer("DepthToSpace", true, true, false)),
       "--cut_at=0", "",
       "qynetu: --cut_at=0 keeps only Input layers ('a'): the cut leaves no layer that computes; "
       "cut at a later layer, or give -1 for the whole net"},
      // A check of libjfw, as the model is read.
      {"short_blob",
       layer_net(
           "dim: 1 dim: 3 dim: 5 dim: 5",
           "layer { name: \"L\" type: \"Convolution\" bottom: \"a\" top: \"L\" "
           "convolution_param { num_output: 4 kernel_size: 3 }\n"
           "  blobs { shape { dim: 4 dim: 3 dim: 3 dim: 3 } dtype: INT8 data: 1 data: 2 } }\n"),
       "", "",
       "layer 'L' (Convolution): blob 0: integer blob of shape holding 108 elements stores 0 "
       "integer and 2 float values"},
      {"plugin_glog_check",
       layer_net("dim: 1 dim: 2 dim: 4 dim: 4",
                 "layer { name: \"L\" type: \"GlogCheckRelu\" bottom: \"a\" top: \"L\" }\n"),
       "", with_plugin, "Check failed: false the plug-in's converter of layer 'L' stops"},
  };
  for (const Case& c : cases) {
    for (const char* cmp : {"true", "false"}) {
      SCOPED_TRACE(std::string(c.label) + ", --cmp=" + cmp);
      const std::string dir = qynetu_test::scratch_dir(std::string("tool_refusal_") + c.label);
      ASSERT_TRUE(qynetu_test::write_jmodel(dir, "net", c.net));
      const std::string outdir = dir + "/out_" + cmp;
      const auto r = run_command("cd '" + dir + "' && " + c.env + QYNETU_TOOL +
                                 " --model=net.prototxt --weight=net.int8jmodel --target=QY7104X "
                                 "--cmp=" +
                                 cmp + " --outdir='" + outdir + "' " + c.options);
      const std::vector<std::string> stops = stop_lines(r.output);
      std::string shown;
      for (const std::string& line : stops) shown += line + "\n";
      EXPECT_EQ(r.status, 255) << shown;
      EXPECT_EQ(stops.size(), 1u) << shown;
      EXPECT_NE(shown.find(c.line), std::string::npos) << shown;
      EXPECT_FALSE(std::filesystem::exists(outdir + "/compilation.qymodel"));
    }
  }
}

// CRD depth to space and space to depth with an NHWC side, 8-bit: compiled for the QY7104X with every result checked against
// libjfw's forward (the chip moves CRD blocks between NCHW tensors only; the
// NHWC side is a layout change around that move).
TEST(QynetuTool, CrdBlocksWithAnNhwcSideCompileWithTheCheck) {
  const struct {
    const char* label;
    const char* dims;
    bool in_nchw, out_nchw, inversed;
  } cases[] = {
      {"d2s_nchw_to_nhwc", "dim: 2 dim: 8 dim: 3 dim: 4", true, false, false},
      {"d2s_nhwc_to_nchw", "dim: 1 dim: 3 dim: 5 dim: 12", false, true, false},
      {"d2s_nhwc_to_nhwc", "dim: 1 dim: 2 dim: 3 dim: 8", false, false, false},
      {"s2d_nhwc_to_nchw", "dim: 1 dim: 4 dim: 6 dim: 3", false, true, true},
      {"s2d_nchw_to_nhwc", "dim: 2 dim: 3 dim: 6 dim: 4", true, false, true},
      {"s2d_nhwc_to_nhwc", "dim: 1 dim: 6 dim: 2 dim: 5", false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string dir = qynetu_test::scratch_dir(std::string("tool_crd_") + c.label);
    const std::string net =
        layer_net(c.dims, d2s_layer("DepthToSpace", c.in_nchw, c.out_nchw, c.inversed));
    ASSERT_TRUE(qynetu_test::write_jmodel(dir, "net", net));
    qynetu_test::start_core_trace(dir, true);
    EXPECT_EXIT(qynetu_test::compile_checked_and_exit(dir, {}, 1), ::testing::ExitedWithCode(0), "");
  }
}

// Channels-first blocks of more columns than the block copies' column
// stride carries (128 bytes), rectangular ones among them: the depth-column-
// row depth-to-space (mode 0) and the column-row-depth space-to-depth
// (mode 1) compile with the check against libjfw's forward.
TEST(QynetuTool, BlocksPastTheColumnStrideCompileWithTheCheck) {
  const struct {
    const char* label;
    const char* dims;
    int bh, bw, mode;
    bool inversed;
  } cases[] = {
      {"dcr_d2s_1x130", "dim: 1 dim: 130 dim: 2 dim: 3", 1, 130, 0, false},
      {"dcr_d2s_2x129", "dim: 2 dim: 258 dim: 2 dim: 2", 2, 129, 0, false},
      {"crd_s2d_1x130", "dim: 1 dim: 1 dim: 2 dim: 260", 1, 130, 1, true},
      {"crd_s2d_3x131", "dim: 1 dim: 2 dim: 6 dim: 262", 3, 131, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string dir = qynetu_test::scratch_dir(std::string("tool_wide_block_") + c.label);
    const std::string layer =
        "layer { name: \"L\" type: \"DepthToSpace\" bottom: \"a\" top: \"L\" "
        "depth_to_space_param { block_sizes: " +
        std::to_string(c.bh) + " block_sizes: " + std::to_string(c.bw) +
        " in_is_nchw: true out_is_nchw: true is_inversed: " + (c.inversed ? "true" : "false") +
        " mode: " + std::to_string(c.mode) + " } }\n";
    ASSERT_TRUE(qynetu_test::write_jmodel(dir, "net", layer_net(c.dims, layer)));
    qynetu_test::start_core_trace(dir, true);
    EXPECT_EXIT(qynetu_test::compile_checked_and_exit(dir, {}, 1), ::testing::ExitedWithCode(0), "");
  }
}

// A full disk under a checked compile: the run fails with a last line
// naming the file it could not write, the earlier output stays as it was.
TEST(QynetuTool, AFullDiskLeavesTheEarlierOutput) {
  const std::string dir = qynetu_test::scratch_dir("tool_full_disk");
  ASSERT_TRUE(qynetu_test::write_jmodel(
      dir, "net",
      layer_net("dim: 1 dim: 2 dim: 4 dim: 4",
                "layer { name: \"L\" type: \"ReLU\" bottom: \"a\" top: \"L\" }\n")));
  const std::string root = dir + "/runs";
  std::filesystem::create_directories(root);
  qytest::expect_full_disk_keeps_earlier_output(
      root, "sh -c \"cd '" + dir + "' && exec " + QYNETU_TOOL +
                " --model=net.prototxt --weight=net.int8jmodel --target=QY7104X --cmp=true "
                "--outdir='" + root + "/out'\"");
}

// The unit test of a float-only layer writes a net of float inputs and
// weights: it is compiled (here to the layer's own refusal of its drawn box
// coding), not refused as a float model to be quantised.
TEST(QynetuTool, UnitTestNetsOfFloatLayersAreCompiled) {
  const std::string dir = qynetu_test::scratch_dir("tool_float_unit_test");
  const auto r = run_command("cd '" + dir + "' && TMPDIR='" + dir + "' " + QYNETU_TOOL +
                             " --ut_op=DetectionOutput --ut_loops=1 --ut_fast=true "
                             "--target=QY7104X --cmp=true 2>&1");
  EXPECT_EQ(r.output.find("quantize it first"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("### Unit test `DetectionOutput`: loop=1"), std::string::npos);
  EXPECT_NE(r.output.find("name=DetectionOutput_output_4: box coding 3 has no QY7104X kernel"),
            std::string::npos)
      << r.output.substr(r.output.size() > 2000 ? r.output.size() - 2000 : 0);
}

}  // namespace
