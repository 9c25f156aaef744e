// Activations whose chip sequence cancels near zero, traced in PyTorch and
// compiled by the qynetp program with every result compared with PyTorch's.
// The chip's tanh is 1 - 2 / (e^2x + 1) and its erf 1 - erfc(|x|): near 0
// both end in a difference of values near 1, so their error there is a few
// units of 1 (2^-23), not of the result, where PyTorch's are exact. Compared
// with values that close to them (`tanh(x) < x`), the chip may answer the
// other way where the operands lie within their deviations; nowhere else.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "test_util.h"
#include "torch_fixtures.h"

namespace {

const char* kNearZeroScript = R"PY(
import os

import numpy as np
import skimage.data

torch.manual_seed(823)
np.random.seed(823)


def trace(name, f, *shapes):
    ex = tuple(torch.randn(*s) for s in shapes)
    torch.jit.trace(Fn(f).eval(), ex).save(out + "/" + name + ".pt")


# The generator's net: the function of x - x, zeros everywhere.
trace("tanh_of_zeros", lambda m, x: torch.tanh(x - x), (2, 1, 11, 5))
trace("erf_of_zeros", lambda m, x: torch.erf(x - x), (2, 1, 11, 5))
# Arguments a thousand and a million times smaller than the inputs.
for k in (3, 6):
    trace("tanh_small_%d" % k, lambda m, x, k=k: torch.tanh(x * 10.0 ** -k), (1, 3, 8, 8))
    trace("erf_small_%d" % k, lambda m, x, k=k: torch.erf(x * 10.0 ** -k), (1, 3, 8, 8))
# The generator's nets: a function's output compared with its own input.
trace("tanh_lt", lambda m, x: torch.lt(torch.tanh(x), x), (7, 7))
trace("sin_le", lambda m, x: torch.le(torch.sin(x), x), (7, 7))
# Small arguments, where the function is its argument within its units:
# most elements are within the chip's deviation of the other operand.
trace("tanh_small_gt", lambda m, x: torch.gt(x * 1e-3, torch.tanh(x * 1e-3)), (1, 3, 8, 8))
trace("tanh_small_eq", lambda m, x: torch.eq(torch.tanh(x * 1e-3), x * 1e-3), (1, 3, 8, 8))
trace("sin_small_ge", lambda m, x: torch.ge(torch.sin(x * 1e-3), x * 1e-3), (1, 3, 8, 8))
# A broadcast operand: each row's first element against the row's tanh.
trace("tanh_small_bcast_lt", lambda m, x: torch.lt(torch.tanh(x * 1e-3), x[:, :, :, :1] * 1e-3),
      (1, 3, 8, 8))
# Input kinds beside the standard normal: uniform, and a photograph's pixels.
os.makedirs(out + "/uniform")
np.save(out + "/uniform/input0.npy", np.random.uniform(-1, 1, (1, 3, 8, 8)).astype(np.float32))
os.makedirs(out + "/photo")
photo = skimage.data.astronaut()[100:108, 200:208, :].transpose(2, 0, 1)[None] / 255.0 - 0.5
np.save(out + "/photo/input0.npy", photo.astype(np.float32))
)PY";

const std::string& near_zero_dir() {
  static const std::string dir = [] {
    if (!qytest::python_has_module("torch") || !qytest::python_has_module("skimage"))
      return std::string();
    return qytest::make_fixture_dir(kNearZeroScript);
  }();
  return dir;
}

struct NearZeroNet {
  std::string net, shape;
  std::string mode;    // "" FP32, or a QYCOMPILER_LAYER_DTYPE_MODE value
  std::string inputs;  // a folder of the fixtures, or "" for generated ones
};

std::ostream& operator<<(std::ostream& os, const NearZeroNet& n) {
  return os << n.net << " " << n.shape << " " << (n.mode.empty() ? "fp32" : n.mode) << " "
            << n.inputs;
}

qytest::CommandResult compile(const NearZeroNet& n, const std::string& work,
                              const std::string& env = "") {
  const std::string mode = n.mode.empty() ? "" : "QYCOMPILER_LAYER_DTYPE_MODE=" + n.mode + " ";
  return qytest::run_command(
      "cd '" + work + "' && " + env + mode + QYNETP_TOOL + " --model=" + near_zero_dir() + "/" +
      n.net + ".pt --shapes=" + n.shape + " --target=QY7104X --cmp=true --outdir=" + work + "/out" +
      (n.inputs.empty() ? "" : " --input_folder=" + near_zero_dir() + "/" + n.inputs));
}

std::vector<NearZeroNet> near_zero_nets() {
  std::vector<NearZeroNet> nets;
  for (const std::string mode : {"", "fp16", "bf16"})
    for (const char* f : {"tanh", "erf"}) {
      const std::string fn = f;
      nets.push_back({fn + "_of_zeros", "[2,1,11,5]", mode, ""});
      nets.push_back({fn + "_of_zeros", "[1,1,1,1]", mode, ""});
      for (const char* k : {"_small_3", "_small_6"})
        for (const char* in : {"", "uniform", "photo"})
          nets.push_back({fn + k, "[1,3,8,8]", mode, in});
    }
  return nets;
}

class ActivationNearZeroNets : public ::testing::TestWithParam<NearZeroNet> {};

TEST_P(ActivationNearZeroNets, CompiledAndComparedWithPyTorch) {
  if (near_zero_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch or skimage";
  const NearZeroNet& n = GetParam();
  const std::string work = qytest::make_temp_dir();
  ASSERT_FALSE(work.empty());
  const qytest::CommandResult r = compile(n, work);
  EXPECT_EQ(r.status, 0) << qytest::log_tail(r.output);
  EXPECT_NE(r.output.find("comparison passed"), std::string::npos) << qytest::log_tail(r.output);
}

INSTANTIATE_TEST_SUITE_P(SmallArguments, ActivationNearZeroNets,
                         ::testing::ValuesIn(near_zero_nets()));

// The allowance is a few units of 1, no more: one element moved by twice its
// bound fails, zeros included, and small results scaled by 1.01 fail; so do
// comparisons of them spoiled.
TEST(ActivationNearZeroLimits, SpoiledSmallResultsFail) {
  if (near_zero_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch or skimage";
  const std::string work = qytest::make_temp_dir();
  ASSERT_FALSE(work.empty());
  struct Case {
    NearZeroNet net;
    const char* spoil;
  };
  const Case cases[] = {
      {{"tanh_of_zeros", "[2,1,11,5]", "", ""}, "ACTIVE:random:2b"},
      {{"erf_of_zeros", "[2,1,11,5]", "", ""}, "ACTIVE:random:2b"},
      {{"tanh_small_3", "[1,3,8,8]", "", ""}, "ACTIVE:all:x1.01"},
      {{"erf_small_3", "[1,3,8,8]", "", ""}, "ACTIVE:all:x1.01"},
      {{"tanh_small_3", "[1,3,8,8]", "fp16", ""}, "ACTIVE:all:x1.01"},
      {{"erf_small_3", "[1,3,8,8]", "bf16", ""}, "ACTIVE:all:x1.01"},
      // A comparison's answer the chip's operands do not give, and flips
      // where the operands lie apart (in the 16-bit modes the answer reaches
      // the net as an FP32 widening).
      {{"tanh_lt", "[7,7]", "", ""}, "ELTWISE_BINARY:all:x0"},
      {{"tanh_small_gt", "[1,3,8,8]", "", ""}, "ELTWISE_BINARY:all:x0"},
      {{"tanh_small_gt", "[1,3,8,8]", "", "photo"}, "ELTWISE_BINARY:first:2b"},
      {{"tanh_small_bcast_lt", "[1,3,8,8]", "", ""}, "BROADCAST_BINARY:all:x0"},
      {{"tanh_small_eq", "[1,3,8,8]", "fp16", ""}, "DTYPE_CONVERT:all:x0"},
      {{"sin_small_ge", "[1,3,8,8]", "bf16", ""}, "DTYPE_CONVERT:all:x0"},
      {{"tanh_lt", "[7,7]", "fp16", ""}, "DTYPE_CONVERT:first:2b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.net) + " " + c.spoil);
    const qytest::CommandResult r =
        compile(c.net, work, "QYCOMPILER_CMP_MUTATE='" + std::string(c.spoil) + "' ");
    EXPECT_NE(r.status, 0) << qytest::log_tail(r.output);
    EXPECT_EQ(r.output.find("comparison passed"), std::string::npos) << qytest::log_tail(r.output);
  }
}

std::vector<NearZeroNet> compared_nets() {
  std::vector<NearZeroNet> nets;
  for (const std::string mode : {"", "fp16", "bf16"}) {
    nets.push_back({"tanh_lt", "[7,7]", mode, ""});
    nets.push_back({"sin_le", "[7,7]", mode, ""});
    for (const char* net : {"tanh_small_gt", "tanh_small_eq", "sin_small_ge", "tanh_small_bcast_lt"})
      for (const char* in : {"", "uniform", "photo"}) nets.push_back({net, "[1,3,8,8]", mode, in});
  }
  return nets;
}

INSTANTIATE_TEST_SUITE_P(NearOperands, ActivationNearZeroNets,
                         ::testing::ValuesIn(compared_nets()));

}  // namespace
