// The unified-model tools run as programs on small jmodels made with
// protoc: tensor_dumper's tree and values, the calibrator over a recording
// calibration, and jmodel2text's text files read back through protoc.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <list>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../../qycompiler/tests/stopped_run.h"
#include "../tests/command_result.h"
#include "../tests/oracle_cache.h"
#include "jfw/common.hpp"
#include "jfw/io.hpp"
#include "jfw/jfw.pb.h"
#include "jfw/net.hpp"

namespace {

using qytest::CommandResult;
using qytest::run_command;

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_text(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A fresh working folder of one test.
// One folder of this test process under TMPDIR for every scratch folder,
// removed when the process ends (not by a forked child).
std::string& scratch_root_path() {
  static std::string path;
  return path;
}
pid_t scratch_owner = 0;
void remove_scratch_root() {
  if (getpid() == scratch_owner && !scratch_root_path().empty())
    run_command("rm -rf '" + scratch_root_path() + "'");
}
const std::string& scratch_root() {
  std::string& root = scratch_root_path();
  if (root.empty()) {
    std::string tmpl = ::testing::TempDir() + "unified_tools.XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) ADD_FAILURE() << "cannot make " << tmpl;
    root = tmpl;
    scratch_owner = getpid();
    std::atexit(remove_scratch_root);
  }
  return root;
}

std::string scratch(const std::string& name) {
  const std::string dir = scratch_root() + "/" + name;
  run_command("rm -rf '" + dir + "' && mkdir -p '" + dir + "'");
  return dir;
}

// protoc --encode of a text jmodel into `binary`.
void encode(const std::string& type, const std::string& text_path, const std::string& binary) {
  const std::string cmd = std::string(QY_PROTOC) + " -I" + QY_JFW_PROTO_DIR + " --encode=" + type + " " +
                          QY_JFW_PROTO_DIR + "/jfw.proto < '" + text_path + "' > '" + binary + "'";
  ASSERT_EQ(run_command(cmd).status, 0) << cmd;
}

// A jmodel (text and binary) in `dir`; returns the text path.
std::string make_model(const std::string& dir, const std::string& name, const std::string& text) {
  const std::string path = dir + "/" + name + ".prototxt";
  write_text(path, text);
  encode("jfw.NetParameter", path, dir + "/" + name + ".jmodel");
  return path;
}

// Float net: zero input, a 1x1 convolution whose outputs are its biases,
// then a ReLU. Layer 1's name has a "/".
const char kFloatNet[] = R"(name: "fnet"
layer { name: "data" type: "Input" top: "data" input_param { shape { dim: 1 dim: 1 dim: 2 dim: 2 } } }
layer { name: "blk/conv1" type: "Convolution" bottom: "data" top: "c1"
  convolution_param { num_output: 2 kernel_size: 1 bias_term: true }
  blobs { shape { dim: 2 dim: 1 dim: 1 dim: 1 } data: 1 data: 2 }
  blobs { shape { dim: 2 } data: 0.5 data: -1.25 } }
layer { name: "relu1" type: "ReLU" bottom: "c1" top: "r1" }
)";

// Int8 net: zero input, an 8-bit convolution whose output is its INT16 bias
// shifted right by 1 (40 -> 20, -30 -> -15), and a ReLU computed in float.
const char kInt8Net[] = R"(name: "qnet"
layer { name: "data" type: "Input" top: "data" scaleconvertbacktofloat_output: 0.25
  input_param { shape { dim: 1 dim: 1 dim: 2 dim: 2 } dtype: INT8 } }
layer { name: "conv1" type: "Convolution" bottom: "data" top: "c1"
  scaleconvertbacktofloat_input_mul: 0.25 scaleconvertbacktofloat_output_mul: 0.0625
  scaleconvertbacktofloat_output_mul: 9 th_input: 3.5 th_top: 7.9375
  convolution_param { num_output: 2 kernel_size: 1 bias_term: true }
  blobs { shape { dim: 2 dim: 1 dim: 1 dim: 1 } dtype: INT8 right_shift_num: 1 int32_data: 1 int32_data: 2 }
  blobs { shape { dim: 2 } dtype: INT16 int32_data: 40 int32_data: -30 } }
layer { name: "relu1" type: "ReLU" bottom: "c1" top: "r1" forward_with_float: true output_is_float: true }
)";

// One command line of a tool, the status it must end with and a line its
// output must hold.
struct StatusCase {
  std::string args;
  int status;
  std::string line;
};

void expect_cases(const std::function<CommandResult(const std::string&)>& run,
                  const std::list<StatusCase>& cases) {
  for (const StatusCase& c : cases) {
    const auto r = run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.output;
    EXPECT_NE(r.output.find(c.line), std::string::npos) << c.args << "\n" << r.output;
  }
}

// The dump directory "log_<base>_<time>" made in `dir`.
std::string dump_dir(const std::string& dir, const std::string& base) {
  for (const auto& n : entries(dir)) {
    if (n.rfind("log_" + base + "_", 0) == 0 && n.size() == 4 + base.size() + 1 + 19) return dir + "/" + n;
  }
  return "";
}

CommandResult dumper(const std::string& dir, const std::string& args) {
  return run_command("cd '" + dir + "' && " + QY_TENSOR_DUMPER + " " + args);
}

TEST(TensorDumper, IterationTreeAndFloatValues) {
  struct Case {
    std::string n, k;
    std::string subdir;  // where the files go; "-": refused, no folder made
  };
  const std::list<Case> cases = {{"1", "0", ""}, {"10", "3", "2"}, {"3", "1", ""}, {"0", "0", "-"},
                                 {"-2", "0", "-"}};
  for (const Case& c : cases) {
    SCOPED_TRACE("N=" + c.n + " K=" + c.k);
    const std::string dir = scratch("tree");
    const std::string model = make_model(dir, "f.net", kFloatNet);
    const auto r = dumper(dir, "f.net.prototxt f.net.jmodel " + c.n + " float " + c.k);
    if (c.subdir == "-") {
      EXPECT_EQ(r.status, 1) << r.output;
      EXPECT_TRUE(dump_dir(dir, "f").empty()) << ::testing::PrintToString(entries(dir));
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("done."), std::string::npos);
    const std::string log = dump_dir(dir, "f");
    ASSERT_FALSE(log.empty()) << "entries: " << ::testing::PrintToString(entries(dir));
    const std::string where = c.subdir.empty() ? log : log + "/" + c.subdir;
    if (!c.subdir.empty()) {
      EXPECT_EQ(entries(log), std::vector<std::string>{c.subdir});
    }
    EXPECT_EQ(entries(where),
              (std::vector<std::string>{"0data_float.txt", "1blk_conv1_float.txt", "2relu1_float.txt"}));
    EXPECT_EQ(read_text(where + "/0data_float.txt"), "0\n0\n0\n0\n");
    EXPECT_EQ(read_text(where + "/1blk_conv1_float.txt"), "0.5\n0.5\n0.5\n0.5\n-1.25\n-1.25\n-1.25\n-1.25\n");
    EXPECT_EQ(read_text(where + "/2relu1_float.txt"), "0.5\n0.5\n0.5\n0.5\n0\n0\n0\n0\n");
  }
}

TEST(TensorDumper, Int8FilesTableAndLayerList) {
  const std::string dir = scratch("int8");
  make_model(dir, "q", kInt8Net);
  // Blanks around the inner names are dropped; the last piece keeps its
  // leading blank and so matches no layer.
  const auto r = dumper(dir, "q.prototxt q.jmodel 1 INT8_NEURON 0 ' conv1 , data, relu1'");
  ASSERT_EQ(r.status, 0) << r.output;
  const std::string log = dump_dir(dir, "q");
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(entries(log), (std::vector<std::string>{"0data_fixpoint.txt", "0data_scale_to_fp32.txt",
                                                    "1conv1_fixpoint.txt", "1conv1_scale_to_fp32.txt",
                                                    "_layerName_and_th.txt"}));
  EXPECT_EQ(read_text(log + "/1conv1_fixpoint.txt"), "20\n20\n20\n20\n-15\n-15\n-15\n-15\n");
  // v * 0.0625 (the first of the output list).
  EXPECT_EQ(read_text(log + "/1conv1_scale_to_fp32.txt"),
            "1.25\n1.25\n1.25\n1.25\n-0.9375\n-0.9375\n-0.9375\n-0.9375\n");
  // An empty output list takes the single value (0.25 * 127).
  EXPECT_EQ(read_text(log + "/_layerName_and_th.txt"), "0data, 31.75000000\n1conv1, 7.93750000\n");
  for (const char* line : {"layer name = conv1", "scale_bottom = 0.25", "scale_top = 0.0625",
                           "th_bottom = 3.5", "th_top = 7.9375", "saving output of layer 1conv1 ....",
                           "Running for 1 mode.", "iterations =  0"}) {
    EXPECT_NE(r.output.find(line), std::string::npos) << line;
  }

  // A float-output layer: both files hold the floats, the table says 127.
  const std::string dir2 = scratch("int8float");
  make_model(dir2, "q", kInt8Net);
  const auto f = dumper(dir2, "q.prototxt q.jmodel 1 INT8_NEURON 0 relu1");
  ASSERT_EQ(f.status, 0) << f.output;
  const std::string log2 = dump_dir(dir2, "q");
  EXPECT_EQ(read_text(log2 + "/_layerName_and_th.txt"), "2relu1, 127\n");
  EXPECT_EQ(read_text(log2 + "/2relu1_fixpoint.txt"), read_text(log2 + "/2relu1_scale_to_fp32.txt"));
}

TEST(TensorDumper, EmptyListAndLabelFile) {
  const std::string dir = scratch("label");
  make_model(dir, "l", R"(name: "lnet"
layer { name: "data" type: "Input" top: "data" top: "label"
  input_param { shape { dim: 1 dim: 1 dim: 1 dim: 2 } shape { dim: 1 dim: 3 } } })");
  for (const char* mode : {"float", "INT8_NEURON"}) {
    SCOPED_TRACE(mode);
    run_command("rm -rf '" + dir + "'/log_*");
    const auto r = dumper(dir, std::string("l.prototxt l.jmodel 1 ") + mode + " 0 ''");
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string log = dump_dir(dir, "l");
    const bool int8 = std::string(mode) == "INT8_NEURON";
    const std::vector<std::string> want =
        int8 ? std::vector<std::string>{"_layerName_and_th.txt", "label_fixpoint.txt"}
             : std::vector<std::string>{"label_fixpoint.txt"};
    EXPECT_EQ(entries(log), want);
    EXPECT_EQ(read_text(log + "/label_fixpoint.txt"), "0\n0\n0\n");
    if (int8) {
      EXPECT_EQ(read_text(log + "/_layerName_and_th.txt"), "");
    }
  }
}

// A layer name with a line break, a backslash or ".." names its files by
// the library's one rule: one name a line in a listing, none outside.
TEST(TensorDumper, LayerNamesMakeOneLineFileNames) {
  const std::string dir = scratch("dump_names");
  std::string net = kFloatNet;
  net.replace(net.find("\"relu1\""), 7, "\"re\\nl..u\\\\1\"");
  make_model(dir, "f", net);
  const auto r = dumper(dir, "f.prototxt f.jmodel 1 float");
  ASSERT_EQ(r.status, 0) << r.output;
  const std::vector<std::string> files = entries(dump_dir(dir, "f"));
  EXPECT_NE(std::find(files.begin(), files.end(), "2re_l_u_1_float.txt"), files.end())
      << ::testing::PrintToString(files);
  for (const std::string& f : files) EXPECT_EQ(f.find_first_of("\n\\"), std::string::npos) << f;
}

TEST(TensorDumper, BadInputGivesALineAndAStatus) {
  const std::string dir = scratch("bad");
  make_model(dir, "f", kFloatNet);
  write_text(dir + "/broken.jmodel", "\x0a\xff\xff garbage");
  write_text(dir + "/zero.jmodel", "");
  run_command("mkdir '" + dir + "/sub'");
  const std::list<StatusCase> cases = {
      // Only a regular file is read, never an empty one.
      {"f.prototxt zero.jmodel 1 float", 255, "the weight file zero.jmodel is empty"},
      {"sub f.jmodel 1 float", 255, "the model file sub is a folder, not a file"},
      {"f.prototxt /dev/zero 1 float", 255,
       "the weight file /dev/zero is not a regular file (a device, FIFO or socket)"},
      {"f.prototxt f.jmodel 1", 2, "usage:"},
      {"f.prototxt f.jmodel x1 float", 1, "the iteration count 'x1'"},
      {"f.prototxt f.jmodel 2 float 1.5", 1, "the dump iteration '1.5'"},
      // A count that runs the net no time, or a run that is none, is
      // refused before the model is read: nothing would be dumped.
      {"f.prototxt f.jmodel 0 float", 1,
       "tensor_dumper: the iteration count 0 runs the net no time: give 1 or more"},
      {"f.prototxt f.jmodel -1 float", 1,
       "tensor_dumper: the iteration count -1 runs the net no time: give 1 or more"},
      {"f.prototxt f.jmodel 2 float -1", 1,
       "tensor_dumper: the dump iteration -1 is no run: give 0 (every run) or the run to dump, "
       "1 or more"},
      {"f.prototxt missing.jmodel 1 float", 255, "missing.jmodel"},
      {"missing.prototxt f.jmodel 1 float", 255, "missing.prototxt"},
      {"f.prototxt broken.jmodel 1 float", 255, "broken.jmodel"},
  };
  expect_cases([&](const std::string& args) { return dumper(dir, args); }, cases);
}

// A write that fails (a file-size limit standing in for a full disk) ends
// with the line naming why; each file left is whole, none cut short, and
// no temporary is left beside them.
TEST(TensorDumper, AFullDiskLeavesOnlyWholeFiles) {
  const std::string whole_dir = scratch("dump_whole");
  make_model(whole_dir, "f", kFloatNet);
  const auto good = dumper(whole_dir, "f.prototxt f.jmodel 1 float");
  ASSERT_EQ(good.status, 0) << good.output;
  const auto whole = qytest::tree_listing(dump_dir(whole_dir, "f"));
  rlim_t largest = 0;
  for (const auto& e : whole) largest = std::max<rlim_t>(largest, e.second.size());
  ASSERT_GT(largest, 1u);
  for (const rlim_t limit : {rlim_t{1}, largest - 1}) {
    SCOPED_TRACE(limit);
    const std::string dir = scratch("dump_full");
    make_model(dir, "f", kFloatNet);
    const qytest::LimitedRun r = qytest::run_with_file_limit(
        "sh -c \"cd '" + dir + "' && exec " + std::string(QY_TENSOR_DUMPER) +
            " f.prototxt f.jmodel 1 float\"",
        limit, false);
    EXPECT_EQ(r.status, 1) << r.output;
    const std::string line = qytest::last_line(r.output);
    EXPECT_NE(line.find("cannot write "), std::string::npos) << r.output;
    EXPECT_NE(line.find(std::strerror(EFBIG)), std::string::npos) << r.output;
    const auto left = qytest::tree_listing(dump_dir(dir, "f"));
    EXPECT_LT(left.size(), whole.size());
    for (const auto& e : left) {
      EXPECT_TRUE(whole.count(e.first) != 0) << e.first;
      if (whole.count(e.first) != 0) EXPECT_EQ(e.second, whole.at(e.first)) << e.first;
    }
  }
}

// ---------------------------------------------------------------- calibrator

CommandResult calibrator(const std::string& env_and_args, const std::string& dir = "/tmp") {
  return run_command("cd '" + dir + "' && " + "env " + env_and_args.substr(0, env_and_args.find('|')) + " " +
                     QY_CALIBRATOR + " " + env_and_args.substr(env_and_args.find('|') + 1));
}

TEST(Calibrator, RecordsAfterTheForcingRules) {
  const std::string dir = scratch("calib");
  run_command("mkdir '" + dir + "/w'");
  struct Case {
    std::string args;  // env | flags and command
    std::vector<std::string> lines;
  };
  const std::string m = "--model=" + dir + "/n.prototxt --weights=" + dir + "/n.jmodel ";
  const std::list<Case> cases = {
      {"|--target=QY7104X --graph_transform=false " + m + "quantize",
       {"q.graph_transform=1", "q.accuracy_opt=1", "q.per_channel=1", "t.graph_transform_mode=1",
        "t.per_channel=1", "t.accuracy_opt=1", "q.target=QY7104X"}},
      {"|--target=QY7104X --asym_threshold=true " + m + "quantize", {"q.asym_threshold=1"}},
      {"|--target=QY7104 --asym_threshold=true " + m + "quantize", {"q.asym_threshold=0"}},
      {"|--graph_transform=false " + m + "quantize",
       {"q.graph_transform=0", "t.graph_transform_mode=0", "q.accuracy_opt=0", "q.per_channel=0"}},
      {"|--graph_transform=false --fuse_preprocess " + m + "quantize",
       {"q.graph_transform=1", "t.graph_transform_mode=1", "t.fuse_preprocess=1"}},
      {"|--graph_transform=false --merge_scale_to_conv " + m + "release",
       {"q.graph_transform=1", "t.per_channel=1"}},
      {"|--graph_transform=false " + m + "graph_transform", {"q.graph_transform=1", "t.graph_transform_mode=-1"}},
      {"|--target=QY7104X " + m + "graph_transform",
       {"graph transform is enabled by default, quantize directly.", "t.graph_transform_mode=1"}},
      {"|--random_input_compare=false --fp32_diff=0.5 --th_binnum=512 --iterations=3 " + m + "quantize",
       {"t.option_10=1", "t.option_13=1", "t.random_input_compare=0", "t.fp32_diff=0.5",
        "q.th_binnum=512", "q.iterations=3", "Running for 3 iterations.", "Running for 0 mode.",
        "t.model_name=n\n", "t.output_postfix=_optimized", "pad_value=32768", "q.th_method=KL",
        "q.float_after_softmax=1", "Use CPU.", " version with commit id:"}},
      {"HOME=/home/u|--model=~/net.prototxt --weights=w/a~b.jmodel quantize",
       {"model=/home/u/net.prototxt\n", "weights=w/a~b.jmodel\n", "t.model_name=a~b\n"}},
  };
  for (const Case& c : cases) {
    const auto r = calibrator(c.args, dir);
    EXPECT_EQ(r.status, 0) << c.args << "\n" << r.output;
    for (const auto& line : c.lines) {
      EXPECT_NE(r.output.find(line), std::string::npos) << c.args << ": no " << line << "\n" << r.output;
    }
  }
}

TEST(Calibrator, UsageUnknownCommandAndFailures) {
  const std::string dir = scratch("calib_bad");
  const std::string m = "--model=" + dir + "/n.prototxt --weights=" + dir + "/n.jmodel ";
  struct Case {
    std::string args;
    int status;
    std::vector<std::string> lines;
  };
  const std::list<Case> cases = {
      // Without its one command nothing is done: the usage, then the line
      // naming the commands, and a failing status.
      {"|" + m, 2,
       {"Use CPU.", "command line brew", "-th_binnum",
        "calibrator: give one command after the flags: graph_transform, quantize or release\n"}},
      {"|" + m + "quantize extra", 2,
       {"usage: calibrator <command> <args>", "calibrator: give one command after the flags"}},
      {"|" + m + "calibrate", 255,
       {"Available jfw actions:", "\tgraph_transform\n", "\tquantize\n", "\trelease\n",
        "Unknown action: calibrate"}},
      {"|--target=qy7104x " + m + "quantize", 255, {"Target of quantize must be QY7104 or QY7104X"}},
      {"|--target=QY7104X5 " + m, 255, {"Target of quantize must be QY7104 or QY7104X"}},
      {"-u HOME|--model=~/n.prototxt quantize", 1, {"~/n.prototxt", "HOME is not set"}},
      {"QY_TEST_CALIB_RESULT=-1|" + m + "quantize", 1, {"calibration of " + dir + "/n.jmodel failed"}},
      {"QY_TEST_CALIB_NO_FILES=1|--model=" + dir + "/n.prototxt --weights=" + dir +
           "/fresh.jmodel quantize",
       1,
       {"no int8 model file " + dir + "/fresh_int8.prototxt"}},
  };
  for (const Case& c : cases) {
    const auto r = calibrator(c.args, dir);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.output;
    for (const auto& line : c.lines) {
      EXPECT_NE(r.output.find(line), std::string::npos) << c.args << ": no " << line << "\n" << r.output;
    }
  }
  // The unknown-command list is in name order.
  const auto r = calibrator("|" + m + "nope", dir);
  EXPECT_LT(r.output.find("\tgraph_transform"), r.output.find("\tquantize"));
  EXPECT_LT(r.output.find("\tquantize"), r.output.find("\trelease"));
}

// The calibrator over the library's own calibration: the float net becomes
// an int8 jmodel that tensor_dumper runs in int8 mode; bad model files end
// the run with a line naming them.
TEST(Calibrator, RealCalibrationFeedsTheInt8Dump) {
  const std::string dir = scratch("calib_real");
  make_model(dir, "f", kFloatNet);
  write_text(dir + "/broken.jmodel", "\x0a\xff\xff garbage");
  write_text(dir + "/broken.prototxt", "layer { name: ");
  const auto calibrate = [&](const std::string& args) {
    return run_command("cd '" + dir + "' && " + QY_CALIBRATOR_REAL + " --target=QY7104X --iterations=2 " + args);
  };
  const auto r = calibrate("--model=f.prototxt --weights=f.jmodel quantize");
  ASSERT_EQ(r.status, 0) << r.output;
  ASSERT_TRUE(exists(dir + "/f_int8.prototxt"));
  ASSERT_TRUE(exists(dir + "/f.int8jmodel"));
  const auto d = dumper(dir, "f_int8.prototxt f.int8jmodel 1 INT8_NEURON");
  ASSERT_EQ(d.status, 0) << d.output;
  const std::string log = dump_dir(dir, "f_int8");
  ASSERT_FALSE(log.empty()) << ::testing::PrintToString(entries(dir));
  EXPECT_TRUE(exists(log + "/1blk_conv1_fixpoint.txt"));
  EXPECT_EQ(read_text(log + "/_layerName_and_th.txt").substr(0, 7), "0data, ");

  expect_cases(calibrate, {{"--model=f.prototxt --weights=missing.jmodel quantize", 255, "missing.jmodel"},
                           {"--model=missing.prototxt --weights=f.jmodel quantize", 255, "missing.prototxt"},
                           {"--model=f.prototxt --weights=broken.jmodel quantize", 255, "broken.jmodel"},
                           {"--model=broken.prototxt --weights=f.jmodel quantize", 255, "broken.prototxt"}});
}

// A calibration on a disk that fills (file-size limits that stop the first
// write, one of the optimised model's or one of the 8-bit model's, the
// limit's signal ignored as a shell's ulimit leaves it, or not) fails with
// one line naming the file, and leaves every file of the earlier
// calibration byte for byte and nothing beside them.
TEST(Calibrator, AFullDiskLeavesTheEarlierModels) {
  const std::string dir = scratch("calib_full");
  make_model(dir, "f", kFloatNet);
  const auto run = [&](int iterations) {
    return std::string(QY_CALIBRATOR_REAL) + " --target=QY7104X --iterations=" + std::to_string(iterations) +
           " --model=" + dir + "/f.prototxt --weights=" + dir + "/f.jmodel quantize";
  };
  const qytest::LimitedRun good = qytest::run_with_file_limit(run(2), RLIM_INFINITY);
  ASSERT_EQ(good.status, 0) << good.output;
  const auto before = qytest::tree_listing(dir);
  ASSERT_TRUE(before.count("f.int8jmodel") && before.count("f_optimized.prototxt"));
  // The optimised model's text is the same in every run and smaller than
  // the 8-bit model's: its size lets only the 8-bit model's write fail.
  const rlim_t optimised = before.at("f_optimized.prototxt").size();
  ASSERT_LT(optimised, before.at("f_int8.prototxt").size());
  for (const rlim_t limit : {rlim_t{1}, optimised - 1, optimised}) {
    for (const bool ignored : {true, false}) {
      SCOPED_TRACE(std::to_string(limit) + (ignored ? " ignored" : " signal"));
      // Another run than the earlier one: its models would differ.
      const qytest::LimitedRun r =
          qytest::run_with_file_limit(run(3), limit, ignored);
      // The limit's signal at its default too: the program ignores it, and
      // the write fails naming why.
      EXPECT_EQ(r.status, 255) << r.output;
      const std::string line = qytest::last_line(r.output);
      EXPECT_NE(line.find("cannot write "), std::string::npos) << r.output;
      EXPECT_NE(line.find(std::strerror(EFBIG)), std::string::npos) << r.output;
      EXPECT_TRUE(qytest::tree_listing(dir) == before);
    }
  }
}

// A calibration stopped while its files are staged (a stop, an interrupt,
// a hang-up) ends by that signal and leaves the earlier calibration's files
// byte for byte and nothing beside them.
TEST(Calibrator, AStoppedRunLeavesTheEarlierModels) {
  const std::string dir = scratch("calib_stopped");
  make_model(dir, "f", kFloatNet);
  const auto calibrate = [&](int iterations) {
    return std::string(QY_CALIBRATOR_REAL) +
           " --target=QY7104X --iterations=" + std::to_string(iterations) + " --model=" + dir +
           "/f.prototxt --weights=" + dir + "/f.jmodel quantize";
  };
  // Another run than the earlier one: its models would differ.
  const std::string run = calibrate(3);
  ASSERT_EQ(run_command(calibrate(2)).status, 0);
  const auto before = qytest::tree_listing(dir);
  const auto staging = [&] {
    for (const std::string& n : entries(dir))
      if (n[0] == '.') return true;
    return false;
  };
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    bool reached = false;
    // A moment the run passes too quickly to be seen is tried again.
    for (int tries = 0; tries < 20 && !reached; ++tries) {
      const qytest::StoppedRun r = qytest::run_until(run, staging, sig);
      reached = r.reached;
      if (!reached) {
        ASSERT_EQ(r.status, 0);
        // Back to the earlier calibration for the next try.
        ASSERT_EQ(run_command(calibrate(2)).status, 0);
        ASSERT_TRUE(qytest::tree_listing(dir) == before);
        continue;
      }
      EXPECT_EQ(r.status, 128 + sig);
      EXPECT_TRUE(qytest::tree_listing(dir) == before) << ::testing::PrintToString(entries(dir));
    }
    EXPECT_TRUE(reached);
  }
}

#ifdef QY_QYNETU
// The programs one after the other: the calibrated net compiles for the
// QY7104X with every layer compared on the C model; a compile that fails
// gives its non-zero status and no model.
TEST(Calibrator, CalibratedNetCompilesThroughQynetu) {
  const std::string dir = scratch("chain");
  make_model(dir, "f", kFloatNet);
  const auto c = run_command("cd '" + dir + "' && " + QY_CALIBRATOR_REAL +
                             " --target=QY7104X --iterations=2 --model=f.prototxt --weights=f.jmodel quantize");
  ASSERT_EQ(c.status, 0) << c.output;
  const std::string compile = std::string("cd '") + dir + "' && " + QY_QYNETU +
                              " --target=QY7104X --shapes=[1,1,2,2] --v=4 --weight=f.int8jmodel ";
  const auto q = run_command(compile + "--model=f_int8.prototxt --outdir=o");
  ASSERT_EQ(q.status, 0) << q.output;
  EXPECT_TRUE(exists(dir + "/o/compilation.qymodel"));
  EXPECT_NE(q.output.find("comparing: layer_id=0"), std::string::npos);
  const auto bad = run_command(compile + "--model=missing.prototxt --outdir=o2");
  EXPECT_NE(bad.status, 0);
  EXPECT_NE(bad.output.find("missing.prototxt"), std::string::npos);
  EXPECT_FALSE(exists(dir + "/o2/compilation.qymodel"));
  // The stand-in chips have no C model: a check asked for there is refused
  // with one line before anything is written.
  const auto stand_in = run_command("cd '" + dir + "' && " + QY_QYNETU +
                                    " --target=QY7104 --cmp=true --shapes=[1,1,2,2]"
                                    " --weight=f.int8jmodel --model=f_int8.prototxt --outdir=o3");
  EXPECT_NE(stand_in.status, 0);
  EXPECT_EQ(stand_in.output,
            "--cmp=true needs the C model of the target chip, and QY7104 has none here: no "
            "result can be compared (use --target=QY7104X or --cmp=false)\n");
  EXPECT_FALSE(exists(dir + "/o3/compilation.qymodel"));
}

// A small float CNN: a 3x3 convolution of 16 outputs, ReLU, a 4x4 max
// pooling to 1x1 and an inner product of 16 to 3, its weights a fixed
// pattern.
std::string small_cnn_text() {
  std::ostringstream t;
  const auto values = [&t](int count, int seed) {
    for (int i = 0; i < count; ++i) t << " data: " << ((i * 37 + seed) % 17 - 8) / 16.0;
  };
  t << "name: \"cnn\"\n"
       "layer { name: \"data\" type: \"Input\" top: \"data\" input_param { shape { dim: 1 dim: 2 "
       "dim: 4 dim: 4 } } }\n"
       "layer { name: \"conv\" type: \"Convolution\" bottom: \"data\" top: \"c\"\n"
       "  convolution_param { num_output: 16 kernel_size: 3 pad: 1 bias_term: true }\n"
       "  blobs { shape { dim: 16 dim: 2 dim: 3 dim: 3 }";
  values(16 * 2 * 3 * 3, 1);
  t << " }\n  blobs { shape { dim: 16 }";
  values(16, 5);
  t << " } }\n"
       "layer { name: \"relu\" type: \"ReLU\" bottom: \"c\" top: \"r\" }\n"
       "layer { name: \"pool\" type: \"Pooling\" bottom: \"r\" top: \"p\"\n"
       "  pooling_param { pool: MAX kernel_size: 4 stride: 4 } }\n"
       "layer { name: \"fc\" type: \"InnerProduct\" bottom: \"p\" top: \"y\"\n"
       "  inner_product_param { num_output: 3 bias_term: true }\n"
       "  blobs { shape { dim: 3 dim: 16 }";
  values(3 * 16, 3);
  t << " }\n  blobs { shape { dim: 3 }";
  values(3, 7);
  t << " } }\n";
  return t.str();
}

// The calibrated small CNN compiles for the QY7104X with the check, static
// and dynamic: the dynamic run hands the inner product its 4-D input
// (1, 16, 1, 1), whose 16 values are the weight's rows.
TEST(Calibrator, CalibratedCnnCompilesStaticAndDynamic) {
  const std::string dir = scratch("cnn_dyn");
  make_model(dir, "cnn", small_cnn_text());
  const auto c = run_command("cd '" + dir + "' && " + QY_CALIBRATOR_REAL +
                             " --target=QY7104X --iterations=2 --model=cnn.prototxt --weights=cnn.jmodel quantize");
  ASSERT_EQ(c.status, 0) << c.output;
  const std::string compile = std::string("cd '") + dir + "' && " + QY_QYNETU +
                              " --target=QY7104X --shapes=[1,2,4,4] --cmp=true --weight=cnn.int8jmodel "
                              "--model=cnn_int8.prototxt ";
  for (const char* dyn : {"false", "true"}) {
    SCOPED_TRACE(dyn);
    const std::string out = std::string("o_") + dyn;
    const auto q = run_command(compile + "--dyn " + dyn + " --outdir=" + out);
    EXPECT_EQ(q.status, 0) << q.output.substr(q.output.size() > 3000 ? q.output.size() - 3000 : 0);
    EXPECT_TRUE(exists(dir + "/" + out + "/compilation.qymodel"));
  }
}
#endif

// ---------------------------------------------------------------- jmodel2text

CommandResult j2t(const std::string& dir, const std::string& args) {
  return run_command("cd '" + dir + "' && " + QY_JMODEL2TEXT + " " + args);
}

const char kBlobNet[] = R"(name: "bnet"
layer { name: "data" type: "Input" top: "data" input_param { shape { dim: 1 dim: 1 dim: 2 dim: 2 } } }
layer { name: "a/../conv" type: "Convolution" bottom: "data" top: "c1"
  convolution_param { num_output: 2 kernel_size: 1 bias_term: true }
  blobs { shape { dim: 2 dim: 1 dim: 1 dim: 1 } data: 1 data: 2 }
  blobs { shape { dim: 2 } dtype: INT16 int32_data: 40 int32_data: -30 right_shift_num: 3 } }
layer { name: "twin" type: "ReLU" bottom: "c1" top: "r1" }
layer { name: "twin" type: "Convolution" bottom: "r1" top: "c2"
  convolution_param { num_output: 1 kernel_size: 1 bias_term: false }
  blobs { shape { dim: 1 dim: 2 dim: 1 dim: 1 } data: 0.125 data: -3e-7 } }
)";

jfw::NetParameter read_binary(const std::string& path) {
  jfw::NetParameter p;
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(p.ParseFromIstream(&in)) << path;
  return p;
}

// "net" on `model` (in `dir`): the text beside it, which protoc reads back
// into the binary model with every layer's blobs cleared.
void expect_net_text(const std::string& dir, const std::string& model) {
  const auto r = j2t(dir, "--model=" + model + " net");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("'" + model + ".txt' saved"), std::string::npos) << r.output;
  encode("jfw.NetParameter", dir + "/" + model + ".txt", dir + "/back.bin");
  jfw::NetParameter want = read_binary(dir + "/" + model);
  for (auto& l : *want.mutable_layer()) l.clear_blobs();
  EXPECT_EQ(read_binary(dir + "/back.bin").SerializeAsString(), want.SerializeAsString());
  EXPECT_EQ(read_text(dir + "/" + model + ".txt").find("blobs"), std::string::npos);
}

// A blob text file of "blob" that protoc reads as the blob `want`.
void expect_blob_file(const std::string& dir, const std::string& file, const jfw::BlobProto& want) {
  ASSERT_TRUE(exists(dir + "/" + file)) << file << " in " << ::testing::PrintToString(entries(dir));
  const std::string cmd = std::string(QY_PROTOC) + " -I" + QY_JFW_PROTO_DIR + " --encode=jfw.BlobProto " +
                          QY_JFW_PROTO_DIR + "/jfw.proto < '" + dir + "/" + file + "' > '" + dir + "/blob.bin'";
  ASSERT_EQ(run_command(cmd).status, 0) << cmd;
  jfw::BlobProto got;
  std::ifstream in(dir + "/blob.bin", std::ios::binary);
  ASSERT_TRUE(got.ParseFromIstream(&in));
  EXPECT_EQ(got.SerializeAsString(), want.SerializeAsString()) << file;
}

TEST(Jmodel2text, NetTextDecodesToTheModelWithoutBlobs) {
  const std::string dir = scratch("j2t_net");
  make_model(dir, "b", kBlobNet);
  expect_net_text(dir, "b.jmodel");
}

// Both commands on a disk that fills (the first write stopped, or the
// largest file's; the limit's signal ignored or not): the run fails naming
// the file and leaves the earlier texts byte for byte, nothing beside them.
TEST(Jmodel2text, AFullDiskLeavesTheEarlierTexts) {
  const std::string dir = scratch("j2t_full");
  make_model(dir, "b", kBlobNet);
  for (const char* command : {"net", "blob"}) {
    const std::string run = "sh -c \"cd '" + dir + "' && exec " + std::string(QY_JMODEL2TEXT) +
                            " --model=b.jmodel " + command + "\"";
    const auto initial = qytest::tree_listing(dir);
    const qytest::LimitedRun good = qytest::run_with_file_limit(run, RLIM_INFINITY);
    ASSERT_EQ(good.status, 0) << good.output;
    const auto before = qytest::tree_listing(dir);
    // The largest of the files the command writes.
    rlim_t largest = 0;
    for (const auto& entry : before)
      if (initial.count(entry.first) == 0) largest = std::max<rlim_t>(largest, entry.second.size());
    ASSERT_GT(largest, 1u);
    for (const rlim_t limit : {rlim_t{1}, largest - 1}) {
      for (const bool ignored : {true, false}) {
        SCOPED_TRACE(std::string(command) + " " + std::to_string(limit) + (ignored ? " ignored" : " signal"));
        const qytest::LimitedRun r = qytest::run_with_file_limit(run, limit, ignored);
        // The limit's signal at its default too: the program ignores it,
        // and the write fails naming why.
        EXPECT_NE(r.status, 0) << r.output;
        // The program's own line, as the other tools say theirs, not a log record.
        const std::string line = qytest::last_line(r.output);
        EXPECT_EQ(line.rfind("jmodel2text: cannot write ", 0), 0u) << r.output;
        EXPECT_NE(line.find(std::strerror(EFBIG)), std::string::npos) << r.output;
        EXPECT_TRUE(qytest::tree_listing(dir) == before);
      }
    }
  }
}

#ifdef QY_QUANT_FORWARD
// The float net's outputs for inputs 1, 2, ... by hand: relu(x + 0.5) on
// four places, then relu(2x - 1.25) on four.
TEST(QuantForward, OutputsWholeOrTheEarlierOnesKept) {
  const std::string dir = scratch("quant_forward");
  make_model(dir, "f", kFloatNet);
  std::vector<float> inputs;
  for (int n = 1; n <= 5; ++n) inputs.insert(inputs.end(), 4, static_cast<float>(n));
  write_text(dir + "/in.f32", std::string(reinterpret_cast<const char*>(inputs.data()),
                                          inputs.size() * sizeof(float)));
  const auto run = [&](int count) {
    return std::string(QY_QUANT_FORWARD) + " " + dir + "/f.prototxt " + dir + "/f.jmodel float " +
           dir + "/in.f32 " + std::to_string(count) + " " + dir + "/out.f32";
  };
  const qytest::LimitedRun good = qytest::run_with_file_limit(run(5), RLIM_INFINITY);
  ASSERT_EQ(good.status, 0) << good.output;
  const std::string out = read_text(dir + "/out.f32");
  ASSERT_EQ(out.size(), 5u * 8 * sizeof(float));
  for (int n = 1; n <= 5; ++n) {
    for (int i = 0; i < 8; ++i) {
      float v;
      std::memcpy(&v, out.data() + ((n - 1) * 8 + i) * sizeof(float), sizeof(v));
      EXPECT_EQ(v, i < 4 ? n + 0.5f : 2.0f * n - 1.25f) << n << " " << i;
    }
  }
  const auto before = qytest::tree_listing(dir);
  for (const rlim_t limit : {rlim_t{1}, rlim_t{100}}) {
    for (const bool ignored : {true, false}) {
      SCOPED_TRACE(std::to_string(limit) + (ignored ? " ignored" : " signal"));
      // Four inputs: an output unlike the earlier one.
      const qytest::LimitedRun r = qytest::run_with_file_limit(run(4), limit, ignored);
      EXPECT_EQ(r.status, 1) << r.output;
      const std::string line = qytest::last_line(r.output);
      EXPECT_NE(line.find("cannot write " + dir + "/out.f32"), std::string::npos) << r.output;
      EXPECT_NE(line.find(std::strerror(EFBIG)), std::string::npos) << r.output;
      EXPECT_TRUE(qytest::tree_listing(dir) == before);
    }
  }
  // A run that stops before its end (too few inputs) keeps them too.
  const qytest::LimitedRun short_run = qytest::run_with_file_limit(run(6), RLIM_INFINITY);
  EXPECT_EQ(short_run.status, 1) << short_run.output;
  EXPECT_TRUE(qytest::tree_listing(dir) == before);
}
#endif

TEST(Jmodel2text, BlobFilesEqualTheModelsBlobs) {
  const std::string dir = scratch("j2t_blob");
  make_model(dir, "b", kBlobNet);
  const jfw::NetParameter model = read_binary(dir + "/b.jmodel");
  // Every layer: the name's "/" and ".." are made harmless.
  auto r = j2t(dir, "blob");
  EXPECT_EQ(r.status, 255);
  r = j2t(dir, "--model=b.jmodel blob");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("LAYER <0>: data"), std::string::npos);
  EXPECT_NE(r.output.find("This layer does not have any blobs."), std::string::npos);
  EXPECT_NE(r.output.find("       saving blob: 1"), std::string::npos);
  expect_blob_file(dir, "a___conv_blob(0).txt", model.layer(1).blobs(0));
  expect_blob_file(dir, "a___conv_blob(1).txt", model.layer(1).blobs(1));
  expect_blob_file(dir, "twin_blob(0).txt", model.layer(3).blobs(0));

  // A name of two layers: both, in index order; layer_id is not consulted.
  const std::string dir2 = scratch("j2t_twin");
  make_model(dir2, "b", kBlobNet);
  r = j2t(dir2, "--model=b.jmodel --layer_name=twin --layer_id=99 blob");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_LT(r.output.find("LAYER <2>: twin"), r.output.find("LAYER <3>: twin"));
  EXPECT_EQ(entries(dir2), (std::vector<std::string>{"b.jmodel", "b.prototxt", "twin_blob(0).txt"}));

  // One layer by index.
  const std::string dir3 = scratch("j2t_one");
  make_model(dir3, "b", kBlobNet);
  r = j2t(dir3, "--model=b.jmodel --layer_id=1 blob");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(entries(dir3), (std::vector<std::string>{"a___conv_blob(0).txt", "a___conv_blob(1).txt",
                                                     "b.jmodel", "b.prototxt"}));
}

// A model of more blobs than the run may hold files open (60 blobs under
// a limit of 24 descriptors): every blob's file is written, each equal to
// its blob.
TEST(Jmodel2text, MoreBlobsThanOpenFilesAreAllWritten) {
  const std::string dir = scratch("j2t_many");
  std::ostringstream t;
  t << "name: \"many\"\nlayer { name: \"data\" type: \"Input\" top: \"x0\" input_param { shape "
       "{ dim: 1 dim: 1 dim: 2 dim: 2 } } }\n";
  constexpr int kLayers = 30;
  for (int i = 0; i < kLayers; ++i) {
    t << "layer { name: \"c" << i << "\" type: \"Convolution\" bottom: \"x" << i << "\" top: \"x"
      << i + 1 << "\" convolution_param { num_output: 1 kernel_size: 1 bias_term: true }\n"
      << "  blobs { shape { dim: 1 dim: 1 dim: 1 dim: 1 } data: " << i + 1 << " }\n"
      << "  blobs { shape { dim: 1 } data: " << -i << " } }\n";
  }
  make_model(dir, "m", t.str());
  const jfw::NetParameter model = read_binary(dir + "/m.jmodel");
  const qytest::LimitedRun r = qytest::run_captured([&] {
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    const struct rlimit few = {24, 24};
    setrlimit(RLIMIT_NOFILE, &few);
    execl("/bin/sh", "sh", "-c",
          ("cd '" + dir + "' && exec " + std::string(QY_JMODEL2TEXT) + " --model=m.jmodel blob")
              .c_str(),
          static_cast<char*>(nullptr));
  });
  ASSERT_EQ(r.status, 0) << qytest::last_line(r.output);
  for (int i = 0; i < kLayers; ++i) {
    SCOPED_TRACE(i);
    for (int b = 0; b < 2; ++b)
      expect_blob_file(dir, "c" + std::to_string(i) + "_blob(" + std::to_string(b) + ").txt",
                       model.layer(i + 1).blobs(b));
  }
}

TEST(Jmodel2text, RefusalsAndUsage) {
  const std::string dir = scratch("j2t_bad");
  make_model(dir, "b", kBlobNet);
  make_model(dir, "empty", "name: \"nothing\"\n");
  write_text(dir + "/broken.jmodel", "\x0a\xff\xff garbage");
  write_text(dir + "/zero.jmodel", "");
  run_command("mkdir '" + dir + "/sub'");
  const std::list<StatusCase> cases = {
      // Only a regular file is read, never an empty one: nothing is written.
      {"--model=zero.jmodel net", 255, "the model file zero.jmodel is empty"},
      {"--model=sub net", 255, "the model file sub is a folder, not a file"},
      {"--model=/dev/zero blob", 255,
       "the model file /dev/zero is not a regular file (a device, FIFO or socket)"},
      {"--model=b.jmodel --layer_id=4 blob", 255, "layer id <4> out of range (4)"},
      {"--model=b.jmodel --layer_id=-2 blob", 255, "Check failed: FLAGS_layer_id > -2 Layer index should not less than -1"},
      {"--model=b.jmodel --layer_id=-2 --layer_name=twin blob", 255, "FLAGS_layer_id > -2"},
      {"--model=b.jmodel --layer_name=nope blob", 255, "Can not find layer: nope"},
      {"--model=b.jmodel --layer_name=nope blob", 255, "--layer_name takes one of b.jmodel's layers: "},
      {"--model=b.prototxt net", 255,
       "jmodel2text: --model reads a jmodel's binary (.jmodel), but b.prototxt is a jmodel's text"},
      {"net", 255, "Check failed: FLAGS_model.size() > 0 Need a model."},
      {"--model=missing.jmodel net", 255, "missing.jmodel"},
      {"--model=broken.jmodel blob", 255, "broken.jmodel"},
      {"--model=b.jmodel text", 255, "Unknown action: text"},
      {"--model=b.jmodel text", 255, "Available jmodel2text actions:"},
      // Without its one command the run did nothing: a failing status.
      {"--model=b.jmodel", 2, "jmodel2text: give one command after the flags: blob or net"},
      {"--model=b.jmodel net blob", 2, "give one command after the flags"},
      {"--model=empty.jmodel blob", 0, ""},
      {"--model=/nonexistent-dir/b.jmodel net", 255, "nonexistent-dir/b.jmodel"},
  };
  expect_cases([&](const std::string& args) { return j2t(dir, args); }, cases);
  EXPECT_EQ(entries(dir), (std::vector<std::string>{"b.jmodel", "b.prototxt", "broken.jmodel", "empty.jmodel",
                                                    "empty.prototxt", "sub", "zero.jmodel"}));
  // A text file that cannot be written: a folder holds its place.
  run_command("mkdir '" + dir + "/b.jmodel.txt'");
  const auto r = j2t(dir, "--model=b.jmodel net");
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("cannot write b.jmodel.txt"), std::string::npos) << r.output;
}

// ------------------------------------- the chain on the exported traced net

#if defined(QY_QYNETP) && defined(QY_QYNETU)

// The traced conv/pool model of the project's maker and PyTorch's values of
// its layers on the framework's input (chain_oracle.py), once per build tree
// and again whenever the maker changes.
std::string chain_reference(std::string* why) {
  const std::string digest = std::to_string(std::hash<std::string>{}(read_text(QY_MODEL_MAKER)));
  return qyoracle::run_cached({QY_TEST_PYTHON, std::string(QY_TEST_SOURCE_DIR) + "/unified_tests/chain_oracle.py",
                               "reference '" QY_MODEL_MAKER "' " + digest,
                               std::string(QY_BINARY_DIR) + "/python_fixtures", "unified_chain_", "PyTorch",
                               "the traced net's output is not the composition of its layers"},
                              why);
}

std::vector<std::string> lines_of(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The dumped file equals the expected one, line for line.
void expect_same_lines(const std::string& got_path, const std::string& want_path) {
  const auto got = lines_of(got_path), want = lines_of(want_path);
  EXPECT_EQ(got.size(), want.size()) << got_path;
  for (size_t i = 0; i < std::min(got.size(), want.size()); ++i) {
    if (got[i] != want[i]) {
      ADD_FAILURE() << got_path << " line " << i + 1 << ": " << got[i] << ", expected " << want[i];
      return;
    }
  }
}

// Dumped floats within 1e-5 (relative above 1) of the reference values.
void expect_close_values(const std::string& got_path, const std::string& want_path) {
  const auto got = lines_of(got_path), want = lines_of(want_path);
  ASSERT_EQ(got.size(), want.size()) << got_path;
  ASSERT_FALSE(want.empty()) << want_path;
  for (size_t i = 0; i < got.size(); ++i) {
    const double g = std::stod(got[i]), w = std::stod(want[i]);
    if (std::fabs(g - w) > 1e-5 * std::max(1.0, std::fabs(w))) {
      ADD_FAILURE() << got_path << " line " << i + 1 << ": " << got[i] << ", PyTorch " << want[i];
      return;
    }
  }
}

// The layers of the final groups of a compile (its last "show layer
// groups" block) and the tensors whose C-model results were checked.
size_t grouped_layers(const std::string& log) {
  const size_t at = log.rfind("== show layer groups");
  if (at == std::string::npos) return 0;
  std::istringstream lines(log.substr(at));
  size_t layers = 0;
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line)) {
    const size_t ids = line.find(" layer_id: ");
    if (ids == std::string::npos || line.find("] group ") == std::string::npos) break;
    std::istringstream numbers(line.substr(ids + 11));
    for (int id; numbers >> id;) ++layers;
  }
  return layers;
}

std::set<int> checked_tensors(const std::string& log) {
  std::set<int> ids;
  const std::string key = "success: check local tensor id = ";
  for (size_t at = log.find(key); at != std::string::npos; at = log.find(key, at + 1)) {
    ids.insert(std::atoi(log.c_str() + at + key.size()));
  }
  return ids;
}

// A layer's file stem in the dumps: its index, then its name with "/" as "_".
std::string stem_of(int index, std::string name) {
  std::replace(name.begin(), name.end(), '/', '_');
  return std::to_string(index) + name;
}

// The traced net exported by qynetp runs through the programs: calibrator
// quantises it, qynetu compiles it with every layer checked on the C model,
// tensor_dumper's float dump follows PyTorch and its 8-bit dump libjfw's
// integer model, and jmodel2text's files read back into the model.
TEST(UnifiedChain, ExportedTracedNetThroughEveryProgram) {
  std::string why;
  const std::string ref = chain_reference(&why);
  if (ref.empty()) {
    if (run_command(std::string(QY_TEST_PYTHON) + " -c 'import torch'").status != 0) {
      GTEST_SKIP() << "python3 lacks torch";
    }
    FAIL() << why;
  }
  const std::string dir = scratch("chain_export");
  const auto in = [&](const std::string& sub, const std::string& cmd) {
    return run_command("mkdir -p '" + dir + "/" + sub + "' && cd '" + dir + "/" + sub + "' && " + cmd);
  };
  ASSERT_EQ(run_command("cp '" + ref + "/cp.pt' '" + dir + "/'").status, 0);

  // The float jmodel, checked by qynetp against PyTorch.
  auto r = in(".", std::string(QY_QYNETP) +
                       " --model=cp.pt --net_name=net --shapes=[1,3,32,32] --mode=1 --cmp=true --outdir=o");
  ASSERT_EQ(r.status, 0) << r.output;
  const jfw::NetParameter net = read_binary(dir + "/o/net_qynetp.fp32jmodel");
  const std::vector<std::string> types = {"Input", "Convolution", "ReLU", "Pooling",
                                          "Convolution", "ReLU", "Output"};
  ASSERT_EQ(net.layer_size(), static_cast<int>(types.size()));
  for (int i = 0; i < net.layer_size(); ++i) ASSERT_EQ(net.layer(i).type(), types[i]) << i;

  r = in(".", std::string(QY_CALIBRATOR_REAL) +
                  " --target=QY7104X --iterations=20 --model=o/net_qynetp.prototxt"
                  " --weights=o/net_qynetp.fp32jmodel quantize");
  ASSERT_EQ(r.status, 0) << r.output;
  ASSERT_TRUE(exists(dir + "/o/net_qynetp_int8.prototxt"));
  ASSERT_TRUE(exists(dir + "/o/net_qynetp.int8jmodel"));
  const jfw::NetParameter int8 = read_binary(dir + "/o/net_qynetp.int8jmodel");
  ASSERT_EQ(int8.layer_size(), net.layer_size());
  // The calibrated input holds 8-bit values, not floats.
  EXPECT_EQ(int8.layer(0).input_param().dtype(0), jfw::BlobProto::INT8);
  EXPECT_FALSE(int8.layer(0).output_is_float());

  r = in(".", std::string(QY_QYNETU) +
                  " --model=o/net_qynetp_int8.prototxt --weight=o/net_qynetp.int8jmodel --target=QY7104X"
                  " --shapes=[1,3,32,32] --outdir=c --v=4");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(exists(dir + "/c/compilation.qymodel"));
  // Convolution and ReLU fuse: conv, pool, conv, each result checked.
  EXPECT_EQ(grouped_layers(r.output), 3u) << r.output;
  EXPECT_EQ(checked_tensors(r.output).size(), grouped_layers(r.output)) << r.output;

  // Float dump: PyTorch's values of every layer; the output layer has no
  // top and so an empty file.
  r = in("float", std::string(QY_TENSOR_DUMPER) + " ../o/net_qynetp.prototxt ../o/net_qynetp.fp32jmodel 1 float");
  ASSERT_EQ(r.status, 0) << r.output;
  const std::string flog = dump_dir(dir + "/float", "net_qynetp");
  ASSERT_FALSE(flog.empty()) << ::testing::PrintToString(entries(dir + "/float"));
  std::vector<std::string> files;
  for (int i = 0; i < net.layer_size(); ++i) files.push_back(stem_of(i, net.layer(i).name()) + "_float.txt");
  std::sort(files.begin(), files.end());
  EXPECT_EQ(entries(flog), files);
  for (int i = 0; i + 1 < net.layer_size(); ++i) {
    expect_close_values(flog + "/" + stem_of(i, net.layer(i).name()) + "_float.txt",
                        ref + "/layer" + std::to_string(i) + ".txt");
  }
  EXPECT_EQ(read_text(flog + "/" + stem_of(6, net.layer(6).name()) + "_float.txt"), "");

  // 8-bit dump: the files, values, products and table of the numpy model.
  r = in("int8", std::string(QY_TENSOR_DUMPER) +
                     " ../o/net_qynetp_int8.prototxt ../o/net_qynetp.int8jmodel 1 INT8_NEURON");
  ASSERT_EQ(r.status, 0) << r.output;
  const std::string qlog = dump_dir(dir + "/int8", "net_qynetp_int8");
  ASSERT_FALSE(qlog.empty()) << ::testing::PrintToString(entries(dir + "/int8"));
  const std::string oracle = dir + "/int8_oracle";
  const auto o = run_command(std::string(QY_TEST_PYTHON) + " " + QY_TEST_SOURCE_DIR +
                             "/unified_tests/chain_oracle.py '" + oracle + "' int8 " + QY_JFW_PROTO_DIR + " " +
                             QY_PROTOC + " '" + dir + "/o/net_qynetp.int8jmodel' '" + qlog + "' " +
                             QY_FIXPOINT_ORACLE);
  ASSERT_EQ(o.status, 0) << o.output;
  ASSERT_TRUE(exists(oracle + "/ok")) << o.output;
  const std::string want = oracle + "/want";
  EXPECT_EQ(entries(qlog), entries(want));
  for (const std::string& f : entries(want)) expect_same_lines(qlog + "/" + f, want + "/" + f);
  // The second convolution sees the border of its padded input: a dump of
  // one value a channel would show little.
  auto conv2 = lines_of(qlog + "/" + stem_of(4, int8.layer(4).name()) + "_fixpoint.txt");
  std::sort(conv2.begin(), conv2.end());
  EXPECT_GT(std::unique(conv2.begin(), conv2.end()) - conv2.begin(), 8);

  // jmodel2text on the exported model: the net text and every blob.
  ASSERT_EQ(in("text", "cp ../o/net_qynetp.fp32jmodel .").status, 0);
  const std::string tdir = dir + "/text";
  expect_net_text(tdir, "net_qynetp.fp32jmodel");
  r = j2t(tdir, "--model=net_qynetp.fp32jmodel blob");
  ASSERT_EQ(r.status, 0) << r.output;
  size_t blobs = 0;
  for (const auto& l : net.layer()) {
    for (int b = 0; b < l.blobs_size(); ++b, ++blobs) {
      expect_blob_file(tdir, l.name() + "_blob(" + std::to_string(b) + ").txt", l.blobs(b));
    }
  }
  EXPECT_EQ(blobs, 4u);
  // The model, its text, protoc's two read-backs and the blob files.
  EXPECT_EQ(entries(tdir).size(), 4 + blobs) << ::testing::PrintToString(entries(tdir));
  // About a megabyte of dumps and compile output: kept only when it failed.
  if (!HasFailure()) run_command("rm -rf '" + dir + "'");
}

#endif

// ------------------------------------------------- what the tools use of libjfw

// Every framework operation the three tools call, called once here with the
// arguments the tools pass.
TEST(JfwToolSurface, EveryOperationTheToolsCall) {
  const std::string dir = scratch("surface");
  const std::string model = make_model(dir, "f", kFloatNet);
  const std::string weights = dir + "/f.jmodel";
  {
    // glog keeps the program name for good.
    static char name[] = "surface";
    static char flag[] = "--v=0";
    // glog's files would go into $TMPDIR.
    static char to_stderr[] = "--logtostderr=true";
    static char* args[] = {name, flag, to_stderr, nullptr};
    char** argv = args;
    int argc = 3;
    jfw::GlobalInit(&argc, &argv);
    EXPECT_EQ(argc, 1);
  }
  jfw::Jfw::Get();
  jfw::Jfw::set_mode(0);
  EXPECT_EQ(static_cast<int>(jfw::Jfw::mode()), 0);
  {
    jfw::Net<float> net(model, weights, jfw::TEST, 0, nullptr);
    net.Forward(nullptr);
    ASSERT_EQ(net.layers().size(), 3u);
    ASSERT_EQ(net.top_vecs().size(), 3u);
    EXPECT_EQ(net.layers()[1]->layer_param().name(), "blk/conv1");
    EXPECT_EQ(std::string(net.layers()[1]->type()), "Convolution");
    jfw::Blob<float>* top = net.top_vecs()[1][0];
    ASSERT_EQ(top->count(), 8);
    EXPECT_EQ(top->mutable_cpu_data<float>()[4], -1.25f);
    EXPECT_NE(top->mutable_cpu_int32_data(), nullptr);
    EXPECT_NE(top->mutable_cpu_int8_data(), nullptr);
    EXPECT_NE(top->mutable_cpu_unint8_data(), nullptr);
    EXPECT_EQ(top->fixed_sign_type(), 1);
  }
  jfw::setThBinnum("KL", 2048);
  EXPECT_EQ(jfw::rmPostfix("a/b.c.jmodel"), "a/b.c");
  EXPECT_STREQ(jfw::g_opt_postfix1, "_optimized");
  std::string file = "a/../b";
  jfw::legalizeFileName(file);
  EXPECT_EQ(file.find('/'), std::string::npos);
  EXPECT_EQ(file.find(".."), std::string::npos);

  jfw::NetParameter param;
  jfw::ReadNetParamsFromBinaryFileOrDie(weights, &param);
  ASSERT_EQ(param.layer_size(), 3);
  param.mutable_layer(1)->clear_blobs();
  EXPECT_EQ(param.layer(1).blobs_size(), 0);
  jfw::WriteProtoToTextFile(param, dir + "/out.txt");
  jfw::NetParameter back;
  ASSERT_TRUE(jfw::ReadProtoFromTextFile(dir + "/out.txt", &back));
  EXPECT_EQ(back.SerializeAsString(), param.SerializeAsString());

  jfw::QuantParam quant;
  quant.target = "QY7104X";
  quant.th_method = "MAX";
  quant.iterations = 1;
  jfw::TransformerParam transformer{};
  transformer.model = model;
  transformer.weights = weights;
  EXPECT_EQ(jfw::calibration_int8(model, weights, "", "", 32768.0, quant, transformer), 0);
  EXPECT_TRUE(exists(dir + "/f_int8.prototxt"));
  EXPECT_TRUE(exists(dir + "/f.int8jmodel"));
}

// ------------------------------------------------- a filesystem that fills

// Each tool writing over its earlier output on a real, full or nearly full
// disk (a small tmpfs seen in place of the folder): it ends within the time
// bound with a non-zero status and a last line saying the disk is full, and
// leaves the earlier files byte for byte and nothing beside them (or, where
// its output fits, succeeds with the same output). Where the
// machine allows no such disk, a file-size limit stands in for it.
TEST(FullDisk, EveryToolEndsWithItsLineAndKeepsTheEarlierFiles) {
  struct Row {
    const char* label;
    const char* model;    // the net the folder holds, as "f"
    std::string command;  // run in the folder
    int status;
    std::string says;         // a part of the last line beside the disk's words
    bool new_folder = false;  // a run writes a fresh folder of whole files
  };
  std::vector<Row> rows = {
      {"calibrator", kFloatNet,
       std::string(QY_CALIBRATOR_REAL) +
           " --target=QY7104X --iterations=2 --model=f.prototxt --weights=f.jmodel quantize",
       255, "cannot write "},
      {"jmodel2text net", kBlobNet, std::string(QY_JMODEL2TEXT) + " --model=f.jmodel net", 1,
       "cannot write "},
      {"jmodel2text blob", kBlobNet, std::string(QY_JMODEL2TEXT) + " --model=f.jmodel blob", 1,
       "cannot write "},
      {"tensor_dumper", kFloatNet, std::string(QY_TENSOR_DUMPER) + " f.prototxt f.jmodel 1 float",
       1, "cannot write ", true},
  };
#ifdef QY_QUANT_FORWARD
  rows.push_back({"quant_forward", kFloatNet,
                  std::string(QY_QUANT_FORWARD) + " f.prototxt f.jmodel float in.f32 2 out.f32", 1,
                  "cannot write out.f32"});
#endif
  const std::vector<float> inputs(8, 1.5f);
  for (const Row& row : rows) {
    for (const size_t free_bytes : {size_t{0}, size_t{4096}}) {
      SCOPED_TRACE(std::string(row.label) + ", " + std::to_string(free_bytes) + " bytes free");
      const std::string dir = scratch("full_disk");
      make_model(dir, "f", row.model);
      write_text(dir + "/in.f32", std::string(reinterpret_cast<const char*>(inputs.data()),
                                              inputs.size() * sizeof(float)));
      const auto before_run = entries(dir);
      const CommandResult good = run_command("cd '" + dir + "' && " + row.command);
      ASSERT_EQ(good.status, 0) << good.output;
      ASSERT_NE(entries(dir), before_run) << good.output;
      const auto before = qytest::tree_listing(dir);
      const std::string after = scratch("full_disk_after");
      const qytest::FullDiskOutcome r =
          qytest::run_on_full_disk_or_limit(dir, row.command, after, free_bytes);
      const std::string& output = r.output;
      const int status = r.status;
      const std::string& why = r.why;
      const std::map<std::string, std::string> left = qytest::tree_listing(r.left);
      EXPECT_LT(r.seconds, 30.0);
      // With room left, a small output may fit: then it is the good run's.
      if (free_bytes == 0 || status != 0) {
        EXPECT_EQ(status, row.status) << output;
        const std::string line = qytest::last_line(output);
        EXPECT_NE(line.find(row.says), std::string::npos) << output;
        EXPECT_NE(line.find(why), std::string::npos) << output;
      }
      if (!row.new_folder) {
        EXPECT_TRUE(left == before) << ::testing::PrintToString(entries(after));
        continue;
      }
      // The earlier dump as it was; the new one holds whole files only.
      std::map<std::string, std::string> whole;
      for (const auto& e : before) {
        const std::string top = e.first.substr(0, e.first.find('/'));
        whole[e.first.substr(top.size())] = e.second;
      }
      for (const auto& e : before) EXPECT_EQ(left.count(e.first), 1u) << e.first;
      for (const auto& e : left) {
        if (before.count(e.first) != 0) {
          EXPECT_EQ(e.second, before.at(e.first)) << e.first;
          continue;
        }
        const std::string top = e.first.substr(0, e.first.find('/'));
        EXPECT_EQ(top.rfind("log_f_", 0), 0u) << e.first;
        const std::string rest = e.first.substr(top.size());
        if (e.second != "<dir>")
          EXPECT_TRUE(whole.count(rest) && whole.at(rest) == e.second) << e.first;
      }
    }
  }
}

// ---------------------------------------------- few descriptors, little memory

// Defined by the address sanitizer's runtime only, whose shadow memory an
// address-space limit takes away.
extern "C" size_t __sanitizer_get_current_allocated_bytes(void) __attribute__((weak));

// A name that begins with a dot ("dir/.f.prototxt.XXXXXX"): a file of the
// run's own, not one the user gave or asked for.
bool names_a_hidden_file(const std::string& line) {
  for (size_t at = line.find('.'); at != std::string::npos; at = line.find('.', at + 1)) {
    const bool starts_a_name = at == 0 || line[at - 1] == '/' || line[at - 1] == ' ';
    if (starts_a_name && at + 1 < line.size() &&
        std::isalnum(static_cast<unsigned char>(line[at + 1])))
      return true;
  }
  return false;
}

// Each tool over its earlier output under a descriptor limit or an
// address-space limit: within the time bound it either succeeds with the
// same output, or ends with a non-zero status and a last line naming the
// resource, the earlier files byte for byte and nothing beside them.
TEST(Limits, FewDescriptorsOrLittleMemoryEndWithALine) {
  struct Tool {
    const char* label;
    const char* model;
    std::string command;
    bool new_folder = false;  // each run writes a fresh dump folder
    bool runs_the_net = true;
  };
  std::vector<Tool> tools = {
      {"calibrator", kFloatNet,
       std::string(QY_CALIBRATOR_REAL) +
           " --target=QY7104X --iterations=2 --model=f.prototxt --weights=f.jmodel quantize"},
      {"jmodel2text", kBlobNet, std::string(QY_JMODEL2TEXT) + " --model=f.jmodel blob", false,
       false},
      {"tensor_dumper", kFloatNet, std::string(QY_TENSOR_DUMPER) + " f.prototxt f.jmodel 1 float",
       true},
  };
#ifdef QY_QUANT_FORWARD
  // Its inputs are read before the net is made: a larger net finds too few.
  tools.push_back({"quant_forward", kFloatNet,
                   std::string(QY_QUANT_FORWARD) + " f.prototxt f.jmodel float in.f32 2 out.f32",
                   false, false});
#endif
  // A state of the process instead of a limit: its streams closed, or its
  // working folder gone (the files then named by their whole paths).
  enum class State { kLimit, kClosedStreams, kDeletedFolder, kDeletedNames };
  struct Limit {
    const char* label;
    int resource;
    rlim_t value;
    const char* says;
    State state = State::kLimit;
  };
  std::vector<Limit> limits;
  // The sanitizers' own checks open descriptors (a pipe to test memory):
  // under them a few descriptors end the run in their report, so the
  // smallest limits are run by the plain suite only.
  const bool sanitized = __sanitizer_get_current_allocated_bytes != nullptr;
  for (const rlim_t n : {5, 6, 7, 8, 12, 16})
    if (!sanitized || n >= 16) limits.push_back({"descriptors", RLIMIT_NOFILE, n, "open files"});
  if (__sanitizer_get_current_allocated_bytes == nullptr) {
    for (const rlim_t mb : {192, 1024})
      limits.push_back({"address space", RLIMIT_AS, mb << 20, "memory"});
  }
  // A file-size limit is a failed write (SIGXFSZ would kill the run half way).
  for (const rlim_t bytes : {0, 4096})
    limits.push_back({"file size", RLIMIT_FSIZE, bytes, std::strerror(EFBIG)});
  limits.push_back({"closed standard streams", -1, 0, "", State::kClosedStreams});
  limits.push_back({"a deleted working folder", -1, 0, "folder", State::kDeletedFolder});
  // ...its files named relative to it: none can be read, and the line says why.
  limits.push_back(
      {"a deleted working folder, names relative to it", -1, 0, "folder", State::kDeletedNames});
  const std::vector<float> inputs(8, 1.5f);
  for (const Tool& tool : tools) {
    const std::string dir = scratch("limits");
    make_model(dir, "f", tool.model);
    write_text(dir + "/in.f32", std::string(reinterpret_cast<const char*>(inputs.data()),
                                            inputs.size() * sizeof(float)));
    const CommandResult good = run_command("cd '" + dir + "' && " + tool.command);
    ASSERT_EQ(good.status, 0) << tool.label << good.output;
    for (const Limit& limit : limits) {
      SCOPED_TRACE(std::string(tool.label) + ", " + limit.label + " " +
                   std::to_string(limit.value));
      const auto before = qytest::tree_listing(dir);
      std::string command = "cd '" + dir + "' && exec timeout -s KILL 30 " + tool.command;
      if (limit.state == State::kDeletedFolder) {
        std::string whole_paths = tool.command;
        for (const char* name : {"f.prototxt", "f.jmodel", "in.f32", "out.f32"})
          for (size_t at = whole_paths.find(name); at != std::string::npos;
               at = whole_paths.find(name, at + dir.size() + 2))
            if (whole_paths[at - 1] == ' ' || whole_paths[at - 1] == '=')
              whole_paths.insert(at, dir + "/");
        const std::string gone = scratch("gone");
        command =
            "cd '" + gone + "' && rmdir '" + gone + "' && exec timeout -s KILL 30 " + whole_paths;
      } else if (limit.state == State::kDeletedNames) {
        command = "cd '" + dir + "' && mkdir gone && cd gone && rmdir ../gone && exec timeout -s "
                  "KILL 30 " + tool.command;
      }
      const auto started = std::chrono::steady_clock::now();
      const qytest::LimitedRun r = qytest::run_limited(command, limit.resource, limit.value,
                                                       limit.state == State::kClosedStreams);
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      EXPECT_LT(seconds, 30.0) << r.output;
      const auto left = qytest::tree_listing(dir);
      // No temporary file of a run (".name.XXXXXX") is left.
      for (const auto& e : left) EXPECT_NE(e.first[e.first.rfind('/') + 1], '.') << e.first;
      // Nothing the run needs is missing with its streams closed; with its
      // folder gone, its files are.
      if (limit.state == State::kClosedStreams) EXPECT_EQ(r.status, 0);
      if (limit.state == State::kDeletedNames) EXPECT_NE(r.status, 0);
      if (r.status != 0) {
        EXPECT_NE(r.status, 128 + SIGKILL) << r.output;
        const std::string line = qytest::last_line(r.output);
        EXPECT_NE(line.find(limit.says), std::string::npos) << r.output;
        // The line names the user's file, never a run's hidden stage of it.
        EXPECT_FALSE(names_a_hidden_file(line)) << line;
      }
      if (!tool.new_folder) {
        EXPECT_TRUE(left == before) << r.output;
        continue;
      }
      // The earlier dumps as they were; a new one of whole files only.
      for (const auto& e : before)
        EXPECT_TRUE(left.count(e.first) && left.at(e.first) == e.second) << e.first;
      for (const auto& e : left) {
        if (before.count(e.first) != 0) continue;
        EXPECT_EQ(e.first.rfind("log_f_", 0), 0u) << e.first;
      }
      // A fresh start for the next limit.
      run_command("cd '" + dir + "' && rm -rf log_f_*");
      ASSERT_EQ(run_command("cd '" + dir + "' && " + tool.command).status, 0);
    }
    // A net whose tensors (64 MB each) do not fit under the limit: the
    // allocation fails, and the run ends with its line and the earlier files.
    if (!tool.runs_the_net || __sanitizer_get_current_allocated_bytes != nullptr) continue;
    SCOPED_TRACE(std::string(tool.label) + ", a net larger than the address space");
    std::string big = kFloatNet;
    big.replace(big.find("dim: 2 dim: 2"), 13, "dim: 4096 dim: 4096");
    make_model(dir, "f", big);
    const auto before = qytest::tree_listing(dir);
    const qytest::LimitedRun r =
        qytest::run_limited("cd '" + dir + "' && exec timeout -s KILL 30 " + tool.command,
                            RLIMIT_AS, rlim_t{192} << 20);
    EXPECT_EQ(r.status, 255) << r.output;
    EXPECT_NE(qytest::last_line(r.output).find("memory"), std::string::npos) << r.output;
    const auto left = qytest::tree_listing(dir);
    for (const auto& e : before)
      EXPECT_TRUE(left.count(e.first) && left.at(e.first) == e.second) << e.first;
    for (const auto& e : left) {
      EXPECT_NE(e.first[e.first.rfind('/') + 1], '.') << e.first;
      if (before.count(e.first) == 0) EXPECT_EQ(e.first.rfind("log_f_", 0), 0u) << e.first;
    }
  }
}

// ------------------------------------------------------- reduced process states

// Each tool over its earlier output with its standard streams closed, with
// standard output a pipe nobody reads (no file of the run takes a stream's
// place, no write to the pipe ends it), and in a folder it may not write
// (run as nobody where the test is root): within the time bound it
// succeeds with the same files, or (the folder) ends with a line saying
// why, the earlier files byte for byte and nothing beside them.
TEST(ReducedStates, EveryToolEndsWholeOrWithTheEarlierFiles) {
  struct Tool {
    const char* label;
    const char* model;
    std::string command;
  };
  std::vector<Tool> tools = {
      {"calibrator", kFloatNet,
       std::string(QY_CALIBRATOR_REAL) +
           " --target=QY7104X --iterations=2 --model=f.prototxt --weights=f.jmodel quantize"},
      {"jmodel2text", kBlobNet, std::string(QY_JMODEL2TEXT) + " --model=f.jmodel blob"},
  };
#ifdef QY_QUANT_FORWARD
  tools.push_back({"quant_forward", kFloatNet,
                   std::string(QY_QUANT_FORWARD) + " f.prototxt f.jmodel float in.f32 2 out.f32"});
#endif
  const std::string drop = "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups ";
  const bool root = geteuid() == 0;
  const bool can_drop =
      root && access("/usr/bin/setpriv", X_OK) == 0 && run_command(drop + "true").status == 0;
  enum class Kind { kClosedStreams, kUnreadPipe, kReadOnly };
  const struct {
    const char* label;
    Kind kind;
  } states[] = {
      {"closed standard streams", Kind::kClosedStreams},
      {"stdout a pipe nobody reads", Kind::kUnreadPipe},
      {"a folder it may not write", Kind::kReadOnly},
  };
  const std::vector<float> inputs(8, 1.5f);
  for (const Tool& tool : tools) {
    for (const auto& state : states) {
      const bool read_only = state.kind == Kind::kReadOnly;
      // Nobody must reach the build tree too (a clone in a private folder it
      // does not): the loader's status 127 says it cannot.
      if (read_only && root &&
          (!can_drop ||
           run_command(drop + tool.command.substr(0, tool.command.find(' ')) + " --version")
                   .status == 127))
        continue;
      SCOPED_TRACE(std::string(tool.label) + ", " + state.label);
      const std::string dir = scratch("reduced");
      make_model(dir, "f", tool.model);
      write_text(dir + "/in.f32", std::string(reinterpret_cast<const char*>(inputs.data()),
                                              inputs.size() * sizeof(float)));
      ASSERT_EQ(run_command("cd '" + dir + "' && " + tool.command).status, 0);
      // Another user reaches it; a read-only one is the folder itself.
      run_command("chmod -R a+rX '" + scratch_root() + "'");
      if (read_only) ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
      const auto before = qytest::tree_listing(dir);
      const std::string command = "cd '" + dir + "' && exec timeout -s KILL 30 " +
                                  (read_only && root ? drop : std::string()) + tool.command;
      const auto started = std::chrono::steady_clock::now();
      const qytest::LimitedRun r = qytest::run_captured([&] {
        for (int fd = 3; fd < 1024; ++fd) close(fd);
        if (state.kind == Kind::kClosedStreams) {
          for (int fd = 0; fd <= 2; ++fd) close(fd);
        } else if (state.kind == Kind::kUnreadPipe) {
          int unread[2];
          if (pipe(unread) != 0) _exit(126);
          close(unread[0]);
          dup2(unread[1], 1);
          close(unread[1]);
        }
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      });
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      chmod(dir.c_str(), 0755);
      EXPECT_LT(seconds, 30.0);
      // The same files either way: the run's own equal the earlier ones.
      EXPECT_TRUE(qytest::tree_listing(dir) == before) << r.output;
      if (read_only) {
        EXPECT_NE(r.status, 0);
        EXPECT_NE(qytest::last_line(r.output).find(std::strerror(EACCES)), std::string::npos)
            << r.output;
      } else {
        EXPECT_EQ(r.status, 0) << r.output;
      }
    }
  }
}

}  // namespace
