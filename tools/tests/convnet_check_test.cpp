// The checked end-to-end compile of a small convolution net for the QY7104X:
// qy_convnet_check compiles it through the flat interface with every layer
// compared on the C model against PyTorch's values, and decodes the model.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "stopped_run.h"
#include "test_util.h"

namespace {

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

bool has_torch() {
  return qytest::python_has_module("torch") && qytest::python_has_module("numpy");
}

using RunResult = qytest::CommandResult;
using qytest::make_temp_dir;

RunResult run(const std::string& cmd) { return qytest::run_command(cmd); }

// The reference data the tests use: each net plain and with one tensor
// perturbed, made by one Python process once per build tree (the reference
// script's text is part of the key) into <net>_<tensor or "none">.
const std::pair<const char*, const char*> kReferences[] = {
    {"reduced", ""},    {"full", ""},       {"reduced", "fc"}, {"reduced", "conv1"},
    {"full", "gap"},    {"full", "add"},    {"quant", ""},     {"quant", "dw_rq"},
    {"quant", "patch"}, {"quant", "fc_rq"}, {"quant", "mean"}, {"quant", "deconv3d"},
    {"yolo", ""},       {"yolo", "yolo1"},  {"yolo", "yolo2"},
};

const std::string& reference_dir() {
  static const std::string dir = [] {
    std::ifstream f(QY_CONVNET_REFERENCE);
    const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::string script = "import runpy\nREF = '" QY_CONVNET_REFERENCE "'\n# reference script " +
                         std::to_string(std::hash<std::string>{}(text)) + "\nfor net, perturb in [";
    for (const auto& r : kReferences) {
      script += std::string("('") + r.first + "', '" + r.second + "'), ";
    }
    script += R"PY(]:
    sys.argv = [REF, "--net", net, "--out", out + "/" + net + "_" + (perturb or "none")]
    if perturb:
        sys.argv += ["--perturb", perturb]
    try:
        runpy.run_path(REF, run_name="__main__")
    except SystemExit as e:
        if e.code:
            raise
)PY";
    return qytest::cached_python_dir("import sys\nout = sys.argv[1]\n" + script);
  }();
  return dir;
}

// Reference data of `net` in dir/data, then the checked compile into dir/out.
// `perturb` names a tensor whose reference is shifted by 1.0 (empty: none).
RunResult check_net(const std::string& dir, const std::string& net, const std::string& perturb,
                    const std::string& extra = "") {
  EXPECT_FALSE(reference_dir().empty());
  const RunResult ref = run("rm -rf '" + dir + "/data' && cp -r '" + reference_dir() + "/" + net +
                            "_" + (perturb.empty() ? "none" : perturb) + "' '" + dir + "/data'");
  EXPECT_EQ(ref.status, 0) << ref.output;
  // A small device memory keeps the C model light.
  return run("CMODEL_GLOBAL_MEM_SIZE=0x20000000 " QY_CONVNET_CHECK " --net " + net + " --data '" +
             dir + "/data' --out '" + dir + "/out'" + extra);
}

class ConvnetCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!has_torch()) GTEST_SKIP() << "torch and numpy not available for " QY_TEST_PYTHON;
    dir_ = make_temp_dir();
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    if (!dir_.empty()) run("rm -rf '" + dir_ + "'");
  }

  // The success path: status 0, a model file that decodes into one net
  // with commands, coefficients and the net's input and output.
  // output_line: the model's record of the net output (its device block).
  // Returns the program's output.
  std::string expect_compiled(const std::string& net, const std::string& output_line,
                              const std::string& extra = "") {
    const RunResult r = check_net(dir_, net, "", extra);
    EXPECT_EQ(r.status, 0) << r.output;
    if (r.status != 0) return r.output;
    EXPECT_TRUE(exists(dir_ + "/out/compilation.qymodel"));
    const std::string& o = r.output;
    EXPECT_NE(o.find("model: chip QY7104X, 1 net(s)"), std::string::npos) << o;
    EXPECT_NE(o.find("net " + net + ": 1 stage(s)"), std::string::npos) << o;
    EXPECT_NE(o.find("input tensor data: 12288 bytes"), std::string::npos) << o;
    EXPECT_NE(o.find(output_line), std::string::npos) << o;
    EXPECT_EQ(o.find("coeff_mem: 0 bytes"), std::string::npos) << o;
    EXPECT_EQ(o.find(" 0 bdc"), std::string::npos) << o;
    EXPECT_EQ(o.find(" 0 gdma"), std::string::npos) << o;
    EXPECT_NE(o.find("command group(s)"), std::string::npos) << o;
    return o;
  }

  std::string dir_;
};

TEST_F(ConvnetCheck, ReducedNetCompilesWithEveryLayerCheckedOnTheCModel) {
  expect_compiled("reduced", "output tensor fc: 40 bytes");
}

// The fc output shares a device block with the skip add's output (their
// lifetimes do not overlap), and the model records the block.
TEST_F(ConvnetCheck, FullNetCompilesWithEveryLayerCheckedOnTheCModel) {
  expect_compiled("full", "output tensor fc: 8192 bytes");
}

// Optimisation level 2 groups the layers by dynamic programming over
// clusters; every layer is still checked on the C model.
TEST_F(ConvnetCheck, BothNetsCompileAtOptimisationLevelTwo) {
  for (const char* net : {"reduced", "full"}) {
    const std::string out = expect_compiled(
        net,
        std::string("output tensor fc: ") + (std::string(net) == "full" ? "8192" : "40") + " bytes",
        " --opt 2");
    EXPECT_NE(out.find("*** Dynamic programming layer group with cluster optimization"),
              std::string::npos)
        << net;
  }
}

// A reference off by 1.0 everywhere, at a global layer (the fully connected
// layer, the global average pooling) or at a local layer of a group: the
// comparison's lines name the layer, the status is not 0 and no model file
// is written.
TEST_F(ConvnetCheck, PerturbedReferenceStopsTheCompileWithoutAModel) {
  struct Case {
    const char* net;
    const char* tensor;
    const char* comparison;
    const char* layer;
  };
  const Case cases[] = {
      {"reduced", "fc", "global_compare failed! tensor_id=",
       "result check failed in layer_id=2 type=QYNET_FC name=fc"},
      {"reduced", "conv1", "KO: the comparison of local mem tensor_id",
       "result check failed in layer_id=0 type=QYNET_CONV name=conv1"},
      {"full", "gap", "global_compare failed! tensor_id=",
       "result check failed in layer_id=5 type=QYNET_POOL name=gap"},
      {"full", "add", "KO: the comparison of local mem tensor_id",
       "result check failed in layer_id=4 type=QYNET_ELTWISE name=add"},
  };
  for (const Case& c : cases) {
    run("rm -rf '" + dir_ + "/out'");
    const RunResult r = check_net(dir_, c.net, c.tensor);
    EXPECT_EQ(r.status, 255) << c.net << " " << c.tensor << r.output;
    EXPECT_FALSE(exists(dir_ + "/out/compilation.qymodel")) << c.net << " " << c.tensor;
    EXPECT_NE(r.output.find(c.comparison), std::string::npos) << c.tensor << r.output;
    EXPECT_NE(r.output.find(c.layer), std::string::npos) << c.tensor << r.output;
  }
}

// The 8-bit net (3-channel stem, 3x3 with a kernel zero point, depthwise,
// 16x16 stride-16 patch convolution, fully connected, each requantised;
// beside them an 8-bit mean over H and W, a transposed, a 3-D and a 3-D
// transposed convolution) compiles with every layer compared against the
// int64 model; a reference off by 10 at a requantised layer, at a 32-bit
// sum, at the fully connected layer (its requantisation merged into it), at
// the mean or at the 3-D transposed convolution stops it.
TEST_F(ConvnetCheck, QuantNetMatchesTheIntegerModel) {
  const RunResult ok = check_net(dir_, "quant", "");
  EXPECT_EQ(ok.status, 0) << ok.output;
  EXPECT_TRUE(exists(dir_ + "/out/compilation.qymodel"));
  EXPECT_NE(ok.output.find("net quant: 1 stage(s)"), std::string::npos) << ok.output;
  EXPECT_NE(ok.output.find("input tensor data: 3072 bytes"), std::string::npos) << ok.output;
  const struct {
    const char* tensor;
    const char* layer;
  } cases[] = {{"dw_rq", "type=QYNET_INT32_REQUANT name=dw_rq"},
               {"patch", "type=QYNET_CONV name=patch"},
               {"fc_rq", "type=QYNET_FC name=fc"},
               {"mean", "type=QYNET_REDUCE_FULL name=mean"},
               {"deconv3d", "type=QYNET_DECONV3D name=deconv3d"}};
  for (const auto& c : cases) {
    run("rm -rf '" + dir_ + "/out'");
    const RunResult r = check_net(dir_, "quant", c.tensor);
    EXPECT_EQ(r.status, 255) << c.tensor << r.output;
    EXPECT_FALSE(exists(dir_ + "/out/compilation.qymodel")) << c.tensor;
    EXPECT_NE(r.output.find(std::string("result check failed in layer_id=")), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find(c.layer), std::string::npos) << c.tensor << r.output;
  }
}

// The YOLO net (two convolution heads, each with a region layer: sigmoid
// class scores in a layer group, softmax over a background score and the
// classes as a global layer) compiles with every layer compared against the
// numpy model; a reference off by 1.0 at either region layer stops it there.
TEST_F(ConvnetCheck, YoloNetMatchesTheNumpyModel) {
  const RunResult ok = check_net(dir_, "yolo", "");
  EXPECT_EQ(ok.status, 0) << ok.output;
  EXPECT_TRUE(exists(dir_ + "/out/compilation.qymodel"));
  EXPECT_NE(ok.output.find("net yolo: 1 stage(s)"), std::string::npos) << ok.output;
  EXPECT_NE(ok.output.find("output tensor yolo1: 98304 bytes"), std::string::npos) << ok.output;
  EXPECT_NE(ok.output.find("output tensor yolo2: 86016 bytes"), std::string::npos) << ok.output;
  for (const char* region : {"yolo1", "yolo2"}) {
    run("rm -rf '" + dir_ + "/out'");
    const RunResult r = check_net(dir_, "yolo", region);
    EXPECT_EQ(r.status, 255) << region << r.output;
    EXPECT_FALSE(exists(dir_ + "/out/compilation.qymodel")) << region;
    EXPECT_NE(r.output.find(std::string("result check failed in layer_id=")), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find(std::string("type=QYNET_YOLO name=") + region), std::string::npos)
        << region << r.output;
  }
}

// Bad data directories are refused with a line naming the file.
TEST_F(ConvnetCheck, BadReferenceFilesAreRefused) {
  const RunResult ok = check_net(dir_, "reduced", "", " --no-check");
  ASSERT_EQ(ok.status, 0) << ok.output;
  const auto earlier = qytest::tree_listing(dir_ + "/out");
  ASSERT_EQ(earlier.count("compilation.qymodel"), 1u);
  struct Case {
    const char* what;
    const char* python;  // rewrites one file in dir/data
    const char* message;
    int status;  // a folder without a file the net needs is a --data mistake
  };
  const Case cases[] = {
      {"missing weight", "import os; os.remove('conv2_w.npy')",
       "holds no conv2_w.npy; give the folder of make_reference.py's .npy files", 2},
      {"wrong shape", "import numpy as np; np.save('conv1_b.npy', np.zeros(7, np.float32))",
       "conv1_b.npy: has shape (7), expected (8)", 1},
      {"float64", "import numpy as np; np.save('data.npy', np.zeros((1,3,32,32)))",
       "data.npy: is not little-endian float32", 1},
      {"cut short", "d = open('fc_b.npy','rb').read(); open('fc_b.npy','wb').write(d[:-4])",
       "fc_b.npy: holds 36 data bytes, expected 40", 1},
  };
  for (const Case& c : cases) {
    const std::string data = dir_ + "/case";
    run("rm -rf '" + data + "' && cp -r '" + dir_ + "/data' '" + data + "'");
    const RunResult edit = run("cd '" + data + "' && " QY_TEST_PYTHON " -c \"" + c.python + "\"");
    ASSERT_EQ(edit.status, 0) << c.what << edit.output;
    const RunResult r = run(QY_CONVNET_CHECK " --net reduced --no-check --data '" + data +
                            "' --out '" + dir_ + "/case_out'");
    EXPECT_EQ(r.status, c.status) << c.what << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << c.what << r.output;
    EXPECT_FALSE(exists(dir_ + "/case_out/compilation.qymodel")) << c.what;
    // Into the folder of the good run: its model stays byte for byte, and
    // nothing of this run is left beside it.
    const RunResult again = run(QY_CONVNET_CHECK " --net reduced --no-check --data '" + data +
                                "' --out '" + dir_ + "/out'");
    EXPECT_EQ(again.status, c.status) << c.what << again.output;
    EXPECT_TRUE(qytest::tree_listing(dir_ + "/out") == earlier) << c.what;
    EXPECT_TRUE(qytest::fresh_folder(dir_, "out").empty()) << c.what;
  }
}

// A compile over the earlier model on a real full or nearly full disk (a
// small tmpfs seen in place of the test's folder): it ends within the time
// bound with a last line saying the disk is full, the earlier model as it
// was and nothing beside it. Where the machine allows no such disk, a
// file-size limit stands in.
TEST_F(ConvnetCheck, AFullDiskEndsWithALineAndKeepsTheEarlierModel) {
  const RunResult ok = check_net(dir_, "reduced", "", " --no-check");
  ASSERT_EQ(ok.status, 0) << ok.output;
  const auto earlier = qytest::tree_listing(dir_ + "/out");
  const std::string command = "CMODEL_GLOBAL_MEM_SIZE=0x20000000 " QY_CONVNET_CHECK
                              " --net reduced --no-check --data '" +
                              dir_ + "/data' --out '" + dir_ + "/out'";
  for (const size_t free_bytes : {size_t{0}, size_t{4096}}) {
    SCOPED_TRACE(std::to_string(free_bytes) + " bytes free");
    const std::string after = make_temp_dir();
    const qytest::FullDiskOutcome full =
        qytest::run_on_full_disk_or_limit(dir_, command, after, free_bytes);
    const std::string& output = full.output;
    const int status = full.status;
    const std::string& why = full.why;
    const std::string& left = full.left;
    EXPECT_LT(full.seconds, 30.0);
    EXPECT_EQ(status, 255) << output;
    EXPECT_NE(qytest::last_line(output).find(why), std::string::npos) << output;
    EXPECT_TRUE(qytest::tree_listing(left + "/out") == earlier) << output;
    EXPECT_TRUE(qytest::fresh_folder(left, "out").empty());
    run("rm -rf '" + after + "'");
  }
}

// Defined by the address sanitizer's runtime only, whose shadow memory an
// address-space limit takes away.
extern "C" size_t __sanitizer_get_current_allocated_bytes(void) __attribute__((weak));

// A compile over the earlier model under a descriptor limit or an
// address-space limit: within the time bound it succeeds, or ends with a
// non-zero status and a last line naming the resource; the earlier model
// is as it was and nothing is left beside it.
TEST_F(ConvnetCheck, FewDescriptorsOrLittleMemoryEndWithALine) {
  const RunResult ok = check_net(dir_, "reduced", "");
  ASSERT_EQ(ok.status, 0) << ok.output;
  auto earlier = qytest::tree_listing(dir_ + "/out");
  const std::string command =
      "CMODEL_GLOBAL_MEM_SIZE=0x20000000 exec timeout -s KILL 30 " QY_CONVNET_CHECK
      " --net reduced --data '" +
      dir_ + "/data' --out '" + dir_ + "/out'";
  // A state of the process instead of a limit (resource -1): its streams
  // closed, or its working folder gone.
  enum class State { kLimit, kClosedStreams, kDeletedFolder, kDeletedNames };
  struct Limit {
    int resource;
    rlim_t value;
    const char* says;
    State state = State::kLimit;
    const char* label = "";
  };
  std::vector<Limit> limits;
  // The sanitizers' own checks open descriptors (a pipe to test memory):
  // under them a few descriptors end the run in their report, so the
  // smallest limits are run by the plain suite only.
  const bool sanitized = __sanitizer_get_current_allocated_bytes != nullptr;
  for (const rlim_t n : {5, 6, 7, 8, 12, 16})
    if (!sanitized || n >= 16) limits.push_back({RLIMIT_NOFILE, n, "open files"});
  if (__sanitizer_get_current_allocated_bytes == nullptr) {
    for (const rlim_t mb : {384, 1024}) limits.push_back({RLIMIT_AS, mb << 20, "memory"});
  }
  // A file-size limit is a failed write (SIGXFSZ would kill the run half way).
  for (const rlim_t bytes : {0, 4096})
    limits.push_back({RLIMIT_FSIZE, bytes, std::strerror(EFBIG), State::kLimit, "file size "});
  limits.push_back({-1, 0, "", State::kClosedStreams, "closed standard streams"});
  limits.push_back({-1, 0, "folder", State::kDeletedFolder, "a deleted working folder"});
  // ...its folders named relative to it: the data cannot be read, and the line says why.
  limits.push_back({-1, 0, "working folder was deleted", State::kDeletedNames,
                    "a deleted working folder, names relative to it"});
  const std::string gone = dir_ + "/gone";
  for (const Limit& limit : limits) {
    SCOPED_TRACE(limit.resource < 0                ? std::string(limit.label)
                 : limit.resource == RLIMIT_NOFILE ? "descriptors " + std::to_string(limit.value)
                 : limit.resource == RLIMIT_AS     ? "address space " + std::to_string(limit.value)
                                                   : limit.label + std::to_string(limit.value));
    const std::string shell_line =
        limit.state == State::kDeletedFolder
            ? "mkdir '" + gone + "' && cd '" + gone + "' && rmdir '" + gone + "' && " + command
        : limit.state == State::kDeletedNames
            ? "cd '" + gone + "/..' && mkdir gone && cd gone && rmdir ../gone && exec " QY_CONVNET_CHECK
              " --net reduced --data data --out out"
            : command;
    const auto started = std::chrono::steady_clock::now();
    const qytest::LimitedRun r = qytest::run_limited(shell_line, limit.resource, limit.value,
                                                     limit.state == State::kClosedStreams);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
              30.0);
    // Nothing the run needs is missing with its streams closed; with its
    // folder gone, its data is.
    if (limit.state == State::kClosedStreams) EXPECT_EQ(r.status, 0);
    if (limit.state == State::kDeletedNames) EXPECT_NE(r.status, 0);
    if (r.status != 0) {
      EXPECT_NE(r.status, 128 + SIGKILL) << r.output;
      EXPECT_NE(qytest::last_line(r.output).find(limit.says), std::string::npos) << r.output;
    }
    // A run that fails leaves the earlier model byte for byte; one that
    // succeeds writes the same files, the model differing in its compile
    // time only (of the same size).
    const auto now = qytest::tree_listing(dir_ + "/out");
    if (r.status != 0) {
      EXPECT_TRUE(now == earlier) << r.output;
    } else {
      ASSERT_EQ(now.size(), earlier.size()) << r.output;
      for (const auto& e : earlier) {
        ASSERT_EQ(now.count(e.first), 1u) << e.first;
        if (e.first == "compilation.qymodel") {
          EXPECT_EQ(now.at(e.first).size(), e.second.size());
        } else {
          EXPECT_EQ(now.at(e.first), e.second) << e.first;
        }
      }
      // The next run's earlier model is this one (its compile time is its
      // own: a later second gives other bytes).
      earlier = now;
    }
    EXPECT_TRUE(qytest::fresh_folder(dir_, "out").empty());
  }
}

}  // namespace
