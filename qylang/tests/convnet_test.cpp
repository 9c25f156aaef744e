// The convolution network of examples/convnet.py built in C++: conv, ReLU,
// max pooling, conv, the pooled skip added, global average pooling and a
// matrix product, checked on the QY7104X C model with every operator's host
// result as reference data. The language reads QYLANG_DEBUG_MIDDLE_TENSORS
// once per process, so each compile runs in a fresh run of this program,
// which builds and compiles before the tests' main and ends (its core calls
// forwarded through the trace library to the compiler).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "ops_test_util.h"
#include "qylang.h"

using namespace qylang;

namespace {

// Uniform values in [-scale, scale) from a fixed seed.
std::vector<float> uniform(std::mt19937& gen, size_t n, float scale) {
  std::vector<float> v(n);
  for (float& x : v) {
    x = (static_cast<float>(gen() % 20001) / 10000.0f - 1.0f) * scale;
  }
  return v;
}

// The child run: builds and compiles into $QYLANG_CONVNET_OUT; returns the
// status. With $QYLANG_CONVNET_PERTURB that reference is moved by one after
// the build ("fc": the network's host output).
int build_and_compile(const char* out) {
  init(BOTH, "QY7104X", out);
  std::mt19937 gen(2026);
  Tensor data("data", FLOAT32, 1, 3, 32, 32);
  Tensor w1("conv1_w", FLOAT32, COEFF_TENSOR, {8, 3, 3, 3}),
      b1("conv1_b", FLOAT32, COEFF_TENSOR, std::vector<int>{8});
  Tensor w2("conv2_w", FLOAT32, COEFF_TENSOR, {8, 8, 3, 3}),
      b2("conv2_b", FLOAT32, COEFF_TENSOR, std::vector<int>{8});
  Tensor fw("fc_w", FLOAT32, COEFF_TENSOR, {8, 10}),
      fb("fc_b", FLOAT32, COEFF_TENSOR, std::vector<int>{10});
  opstest::fill(data, uniform(gen, 3 * 32 * 32, 1.0f));
  opstest::fill(w1, uniform(gen, 8 * 27, 0.4f));
  opstest::fill(b1, uniform(gen, 8, 0.2f));
  opstest::fill(w2, uniform(gen, 8 * 72, 0.2f));
  opstest::fill(b2, uniform(gen, 8, 0.2f));
  opstest::fill(fw, uniform(gen, 80, 0.4f));
  opstest::fill(fb, uniform(gen, 10, 0.2f));
  Tensor conv1("conv1", FLOAT32), relu1("relu1", FLOAT32), pool1("pool1", FLOAT32);
  Tensor conv2("conv2", FLOAT32), sum("add", FLOAT32), gap("gap", FLOAT32), fc("fc", FLOAT32);
  const ConvParam pad1(1, 1, 1, 1, 1, 1, 1, 1);
  conv({&data, &w1, &b1}, conv1, pad1);
  active(conv1, relu1, ACTIVE_RELU);
  pool(relu1, {&pool1}, PoolOp(2, 2, 0, 0, 2, 2, MAX, false, false));
  conv({&pool1, &w2, &b2}, conv2, pad1);
  add(conv2, pool1, sum);
  pool(sum, {&gap}, PoolOp(1, 1, 0, 0, 16, 16, AVE, true, false));
  matrix_mul({&gap, &fw, &fb}, fc);
  if (fc.shape() != std::vector<int>{1, 10}) return 3;
  const std::string perturb =
      getenv("QYLANG_CONVNET_PERTURB") ? getenv("QYLANG_CONVNET_PERTURB") : "";
  // Every element moved by one: a single element off is within the
  // similarity that the comparison falls back to.
  if (perturb == "fc") {
    float* y = static_cast<float*>(fc.get_memdata()->data());
    for (int64 i = 0; i < fc.count(); ++i) y[i] += 1.0f;
  } else if (!perturb.empty()) {
    auto it = IRBuilder::ref_data.find(perturb);
    if (it == IRBuilder::ref_data.end()) return 4;
    float* r = reinterpret_cast<float*>(it->second.data());
    for (size_t i = 0; i < it->second.size() / sizeof(float); ++i) r[i] += 1.0f;
  }
  add_output("fc");
  compile_with_check("convnet", {&data}, {&fc});
  deinit();
  return 0;
}

// Set in the child's environment only: the run ends here, before main.
const bool kConvnetChild = [] {
  const char* out = getenv("QYLANG_CONVNET_OUT");
  if (out == nullptr) return false;
  const int status = build_and_compile(out);
  fflush(stdout);
  fflush(stderr);
  _exit(status);
}();

qytest::ChildRun run_convnet(const std::string& out, const std::string& perturb) {
  return qytest::run_child(
      [&] {
        setenv("QYLANG_DEBUG_MIDDLE_TENSORS", "1", 1);
        setenv("QYLANG_TRACE_FORWARD", "1", 1);  // the core compiler behind the trace
        setenv("QYLANG_CONVNET_OUT", out.c_str(), 1);
        setenv("QYLANG_CONVNET_PERTURB", perturb.c_str(), 1);
        execl("/proc/self/exe", "qylang_tests", nullptr);
        _exit(127);
      },
      /*join_stderr=*/true);
}

TEST(ConvnetInCpp, EveryOperatorPassesTheCheckedCompile) {
  EXPECT_FALSE(kConvnetChild);
  const std::string dir = qytest::temp_dir();
  const qytest::ChildRun run = run_convnet(dir + "/o", "");
  EXPECT_EQ(run.status, 0) << run.out.substr(run.out.size() > 4000 ? run.out.size() - 4000 : 0);
  EXPECT_TRUE(std::filesystem::exists(dir + "/o/compilation.qymodel"));
  std::filesystem::remove_all(dir);
}

// A wrong host output, or a wrong reference of an operator inside the
// network, stops the compile at the layer that writes it: a global layer
// names the tensor, a layer of a layer group its kind.
TEST(ConvnetInCpp, AWrongReferenceStopsTheCompile) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"fc", "tensor_name=fc\n"},
      {"gap", "tensor_name=gap\n"},
      {"relu1", "result check failed in layer_id="},
      {"pool1", "type=QYNET_POOL"},
      {"add", "result check failed in layer_id="}};
  for (const auto& c : cases) {
    const std::string dir = qytest::temp_dir();
    const qytest::ChildRun run = run_convnet(dir + "/o", c.first);
    EXPECT_NE(run.status, 0) << c.first << "\n" << run.out;
    EXPECT_NE(run.out.find(c.second), std::string::npos) << c.first;
    EXPECT_FALSE(std::filesystem::exists(dir + "/o/compilation.qymodel")) << c.first;
    std::filesystem::remove_all(dir);
  }
}

}  // namespace
