// Sines and cosines of large arguments, traced in PyTorch and compiled by
// the qynetp program with every result compared with PyTorch's in FP32.
// The chip turns an argument into turns in FP32 before its polynomial, so
// the angle it takes is off by up to 2^-23 of the argument's size, where
// PyTorch's sine is exact: the check allows that much, and no more.
#include <gtest/gtest.h>

#include <string>

#include "test_util.h"
#include "torch_fixtures.h"

namespace {

const char* kTrigScript = R"PY(
import os

import numpy as np

torch.manual_seed(31)


def trace(name, f, *shapes):
    ex = tuple(torch.randn(*s) for s in shapes)
    torch.jit.trace(Fn(f).eval(), ex).save(out + "/" + name + ".pt")


# Arguments scaled past the few turns the polynomial takes alone, a sine
# computed alone and one read by later layers of its group.
for k in (1, 100, 10000, 1000000):
    trace("sin_%d" % k, lambda m, x, k=k: torch.sin(x * k), (1, 3, 8, 8))
    trace("cos_%d" % k, lambda m, x, k=k: torch.cos(x * k), (1, 3, 8, 8))
    trace("sin_read_%d" % k, lambda m, x, k=k: torch.nn.functional.leaky_relu(
        torch.sin(x * k).index_select(-2, torch.tensor([0, 2])), 0.1), (1, 3, 8, 8))


# A causal mask's fill of the float minimum, then its sine.
def sin_of_fill(m, x):
    y = torch.stack([x, x], -1)
    return torch.sin(y.masked_fill(y.sum(1, keepdim=True) > 0, torch.finfo(torch.float32).min))


trace("sin_of_fill", sin_of_fill, (2, 5))
trace("sin", lambda m, x: torch.sin(x), (2, 5))
trace("cos", lambda m, x: torch.cos(x), (2, 5))
# Net inputs of one size each, up to the float's largest.
os.makedirs(out + "/large")
np.save(out + "/large/input0.npy", np.array(
    [[1e2, -1e3, 1e4, -3e4, 1e5], [-1e6, 1e7, -1e9, 1e20, -3.4e38]], np.float32))
)PY";

const std::string& trig_dir() {
  static const std::string dir = [] {
    if (!qytest::python_has_module("torch")) return std::string();
    return qytest::make_fixture_dir(kTrigScript);
  }();
  return dir;
}

qytest::CommandResult compile(const std::string& net, const std::string& shape,
                              const std::string& work, const std::string& env = "") {
  return qytest::run_command("cd '" + work + "' && " + env + QYNETP_TOOL + " --model=" +
                             trig_dir() + "/" + net + ".pt --shapes=" + shape +
                             " --target=QY7104X --cmp=true --outdir=" + work + "/out");
}

// In the 16-bit modes the sine stays FP32 and is judged on the chip's own
// (widened) input, element by element: the same allowance, at that element's
// argument.
TEST(TrigArgumentNets, LargeArgumentsOfSixteenBitResultsPassTheCheck) {
  if (trig_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
  const std::string work = qytest::make_temp_dir();
  ASSERT_FALSE(work.empty());
  for (const char* mode : {"fp16", "bf16"})
    for (const char* net : {"sin_1", "sin_10000", "cos_10000", "sin_1000000"}) {
      SCOPED_TRACE(std::string(net) + " " + mode);
      const qytest::CommandResult r =
          compile(net, "[1,3,8,8]", work, "QYCOMPILER_LAYER_DTYPE_MODE=" + std::string(mode) + " ");
      EXPECT_EQ(r.status, 0) << qytest::log_tail(r.output);
      EXPECT_NE(r.output.find("comparison passed"), std::string::npos)
          << qytest::log_tail(r.output);
    }
}

TEST(TrigArgumentNets, LargeArgumentsPassTheCheck) {
  if (trig_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
  const std::string work = qytest::make_temp_dir();
  ASSERT_FALSE(work.empty());
  for (const char* k : {"1", "100", "10000", "1000000"})
    for (const char* f : {"sin_", "cos_", "sin_read_"}) {
      const std::string net = f + std::string(k);
      SCOPED_TRACE(net);
      const qytest::CommandResult r = compile(net, "[1,3,8,8]", work);
      EXPECT_EQ(r.status, 0) << qytest::log_tail(r.output);
      EXPECT_NE(r.output.find("comparison passed"), std::string::npos)
          << qytest::log_tail(r.output);
    }
  for (const char* net : {"sin_of_fill", "sin", "cos"}) {
    SCOPED_TRACE(net);
    const std::string inputs = std::string(net) == "sin_of_fill" ? "" : " --input_folder=" + trig_dir() + "/large";
    const qytest::CommandResult r = compile(net, "[2,5]" + inputs, work);
    EXPECT_EQ(r.status, 0) << qytest::log_tail(r.output);
    EXPECT_NE(r.output.find("comparison passed"), std::string::npos) << qytest::log_tail(r.output);
  }
}

// The allowance grows with the argument only: a sine of arguments of a few
// turns scaled by 1.01, or moved by twice its bound at one element, fails.
TEST(TrigArgumentNets, SpoiledSinesOfSmallArgumentsFail) {
  if (trig_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
  const std::string work = qytest::make_temp_dir();
  ASSERT_FALSE(work.empty());
  for (const char* spoil : {"ACTIVE:all:x1.01", "ACTIVE:random:2b"})
    for (const char* net : {"sin_1", "cos_1"}) {
      SCOPED_TRACE(std::string(net) + " " + spoil);
      const qytest::CommandResult r =
          compile(net, "[1,3,8,8]", work, "QYCOMPILER_CMP_MUTATE='" + std::string(spoil) + "' ");
      EXPECT_NE(r.status, 0) << qytest::log_tail(r.output);
      EXPECT_EQ(r.output.find("comparison passed"), std::string::npos)
          << qytest::log_tail(r.output);
    }
}

}  // namespace
