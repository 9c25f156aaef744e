// A net built with the flat builders, compiled dynamically for the QY7104X
// with its result checked: the interpreter runs the dynamic-run IR on the C
// model and the outputs are compared with PyTorch's (dynamic_net_oracle.py).
// The input is large enough that the layer groups split their height. The
// readable dump of its dynamic subnets equals tests/data/ir_dump/
// qy7104x_dynamic_net.txt (QY_REGENERATE_IR_DUMPS=1 rewrites it).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../../../tools/tests/oracle_cache.h"
#include "dynamic_ir_fixture.h"
#include "interface/qycompiler_if.h"
#include "test_util.h"

namespace {

constexpr int kN = 1, kC = 4, kH = 160, kW = 160;

const std::string& oracle_dir() {
  static std::string why;
  static const std::string dir = qyoracle::run_cached(
      {QY_TEST_PYTHON, std::string(QY_TEST_SOURCE_DIR) + "/tests/dynamic_net_oracle.py",
       std::to_string(kN) + " " + std::to_string(kC) + " " + std::to_string(kH) + " " +
           std::to_string(kW),
       std::string(QY_BINARY_DIR) + "/test_fixtures", "dynamic_net_", "numpy, torch",
       "dynamic_net_oracle.py wrote no ok"},
      &why);
  EXPECT_FALSE(dir.empty()) << why;
  return dir;
}

std::vector<float> load(const std::string& name) {
  return qyoracle::read_f32(oracle_dir() + "/" + name + ".f32");
}

// Builds and compiles the net in this (child) process, then exits.
[[noreturn]] void compile_net(const std::string& dir, bool perturb) {
  if (freopen((dir + "/compile.log").c_str(), "w", stderr) == nullptr) std::_Exit(3);
  dup2(2, 1);
  setenv("CMODEL_GLOBAL_MEM_SIZE", "0x20000000", 1);
  std::vector<float> x = load("x"), w1 = load("w1"), b1 = load("b1"), w2 = load("w2"),
                     b2 = load("b2"), wf = load("wf"), bf = load("bf"), y = load("y");
  // Far enough from the run's values that no similarity measure accepts it.
  if (perturb)
    for (float& v : y) v = -v - 1.0f;
  void* h = create_qycompiler_dir("QY7104X", (dir + "/out").c_str());
  const int in_shape[4] = {kN, kC, kH, kW}, c1[4] = {kN, 8, kH, kW};
  const int p1[4] = {kN, 8, kH / 2, kW / 2}, fc_out[2] = {kN, 10};
  add_input(h, "x");
  add_conv_layer(h, in_shape, 4, "x", c1, 4, "c1", "conv1", w1.data(), b1.data(), 3, 3, 1, 1, 1,
                 1, 1, 1, 1, 1, 1, 1);
  add_relu_layer(h, c1, 4, "c1", c1, 4, "r1", 0.f, 0.f);
  const int* pool_out[1] = {p1};
  const int pool_dims[1] = {4};
  const char* pool_names[1] = {"p1"};
  add_pooling_layer(h, c1, 4, "r1", 1, pool_out, pool_dims, pool_names, 2, 2, 0, 0, 0, 0, 2, 2, 0,
                    0, 0, 0, "pool1", nullptr);
  add_conv_layer(h, p1, 4, "p1", p1, 4, "c2", "conv2", w2.data(), b2.data(), 3, 3, 1, 1, 1, 1, 1,
                 1, 1, 1, 1, 1);
  const int* add_shapes[2] = {p1, p1};
  const int add_dims[2] = {4, 4};
  const char* add_names[2] = {"c2", "p1"};
  const float coeffs[2] = {1.f, 1.f};
  add_eltwise_layer(h, 2, add_shapes, add_dims, add_names, p1, 4, "s", 1, coeffs);
  add_fc_layer(h, p1, 4, "s", fc_out, 2, "y", "fc", 8 * (kH / 2) * (kW / 2), 10, wf.data(),
               bf.data(), 1, 1);
  if (perturb) {
    const char* in_names[1] = {"x"};
    float* in_data[1] = {x.data()};
    const char* out_names[1] = {"y"};
    float* out_data[1] = {y.data()};
    compile_ir_with_result_check(h, in_names, in_data, 1, out_names, out_data, 1, "dyn_net");
  } else {
    // The same compile by its steps, so that the readable dump of the
    // dynamic subnets can be taken before the net is emptied.
    qytest::compile_ir_and_inspect(h, {{"x", x.data()}}, {{"y", y.data()}}, "dyn_net",
                                   [&](qycompiler::qycompiler_net* net) {
                                     std::ofstream(dir + "/dump.txt")
                                         << qytest::dynamic_subnet_dumps(net);
                                   });
  }
  finish_qycompiler(h);
  fflush(stdout);
  fflush(stderr);
  std::_Exit(0);
}

struct CompileRun {
  int status = -1;
  std::string log;
  bool model = false;
  std::string groups;  // "<stages> <h split>" per group of the model's dynamic-run IR
  std::string dump;    // the readable dump of the dynamic subnets (unperturbed run)
};

// The group headers of every dynamic-run IR of a model file, read with the
// stream kit after flatc has decoded the FlatBuffer.
const char kGroupsPy[] = R"PY(
import sys
kit_dir, flatc, schema, model = sys.argv[1:5]
sys.path.insert(0, kit_dir)
import dynamic_ir_kit as kit
for sub, stream in kit.dynamic_subnets(model, flatc, schema):
    w = kit.walk(stream, len(sub.get("input_tensor", [])), len(sub.get("output_tensor", [])))
    for g in w.groups:
        print(g["stages"], g["flags"] & 1)
)PY";

CompileRun run(bool perturb) {
  const std::string dir = qytest::make_temp_dir();
  GTEST_FLAG_SET(death_test_style, "fast");
  static int status = -1;
  EXPECT_EXIT(compile_net(dir, perturb),
              [](int s) {
                status = s;
                return true;
              },
              "");
  CompileRun r;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.log = qyoracle::read_text(dir + "/compile.log");
  r.model = std::filesystem::exists(dir + "/out/compilation.qymodel");
  if (!perturb) r.dump = qyoracle::read_text(dir + "/dump.txt");
  if (r.model && access("/usr/bin/flatc", X_OK) == 0) {
    std::ofstream(dir + "/groups.py") << kGroupsPy;
    const std::string cmd = std::string(QY_TEST_PYTHON) + " '" + dir + "/groups.py' '" +
                            QY_TEST_SOURCE_DIR + "/tests' /usr/bin/flatc '" + QY_TEST_SOURCE_DIR +
                            "/../tpu-qymodel/schema/qymodel.fbs' '" + dir +
                            "/out/compilation.qymodel' > '" + dir + "/groups.txt' 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << qyoracle::read_text(dir + "/groups.txt");
    r.groups = qyoracle::read_text(dir + "/groups.txt");
  }
  return r;
}

using qytest::log_tail;

TEST(DynamicNetCompile, FlatBuilderNetPassesTheCheckAndAPerturbedReferenceStopsIt) {
  if (std::system((std::string(QY_TEST_PYTHON) + " -c 'import torch' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "torch is not available for " QY_TEST_PYTHON;
  ASSERT_FALSE(oracle_dir().empty());
  const CompileRun ok = run(false);
  EXPECT_EQ(ok.status, 0) << log_tail(ok.log);
  EXPECT_TRUE(ok.model) << log_tail(ok.log);
  EXPECT_EQ(ok.log.find("is not built in this backend"), std::string::npos) << log_tail(ok.log);
  EXPECT_EQ(ok.log.find("dynamic run output compare"), std::string::npos)
      << "every output element within the strict tolerance:\n" << log_tail(ok.log);
  if (!ok.groups.empty()) {
    EXPECT_NE(ok.groups.find("3 1"), std::string::npos)
        << "a software-pipelined group that splits its height:\n" << ok.groups;
  }
  qytest::expect_dump_file("qy7104x_dynamic_net", ok.dump);
  const CompileRun bad = run(true);
  EXPECT_EQ(bad.status, 255) << log_tail(bad.log);
  EXPECT_FALSE(bad.model);
}

}  // namespace
