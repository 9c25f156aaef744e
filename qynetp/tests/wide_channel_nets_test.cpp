// Layers of more channels than one QY7104X command's 16-bit channel field
// holds (65535): they run on their global kernels, which cut the channels
// themselves. Traced in PyTorch and compiled by the qynetp program with
// every result compared with PyTorch's, in FP32 and FP16, batch 1 and 2.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "nn_converter_fixtures.h"
#include "test_util.h"
#include "torch_fixtures.h"

namespace {

const char* kWideScript = R"PY(
torch.manual_seed(70001)


class Norm(torch.nn.Module):
    def __init__(self, c):
        super().__init__()
        self.bn = torch.nn.BatchNorm2d(c)
        with torch.no_grad():
            self.bn.running_mean.normal_()
            self.bn.running_var.uniform_(0.5, 2.0)
            self.bn.weight.normal_()
            self.bn.bias.normal_()

    def forward(self, x):
        return self.bn(x)


def pools(x):
    return torch.nn.functional.max_pool2d(torch.nn.functional.max_pool2d(x, 2, 1), 2, 1)


class Affine(torch.nn.Module):
    def __init__(self, c):
        super().__init__()
        self.w = torch.nn.Parameter(torch.randn(1, c, 1, 1))
        self.b = torch.nn.Parameter(torch.randn(1, c, 1, 1))

    def forward(self, x):
        return x * self.w + self.b


for c in (65535, 65536, 65537, 70001):
    torch.jit.trace(Norm(c).eval(), torch.randn(1, c, 2, 2)).save("%s/bn_%d.pt" % (out, c))
    torch.jit.trace(Affine(c).eval(), torch.randn(1, c, 3, 3)).save("%s/affine_%d.pt" % (out, c))
torch.jit.trace(Fn(lambda m, x: pools(x)).eval(), torch.randn(1, 4, 3, 3)).save(out + "/pools.pt")


# A PReLU between two element-wise layers runs in their layer group.
class Leaky(torch.nn.Module):
    def __init__(self, c):
        super().__init__()
        self.p = torch.nn.PReLU(c)
        with torch.no_grad():
            self.p.weight.normal_(0, 0.3)

    def forward(self, x):
        return self.p(x * 2) + 1


for c in (1, 3, 65535, 65536):
    torch.jit.trace(Leaky(c).eval(), torch.randn(1, c, 2, 2)).save("%s/prelu_%d.pt" % (out, c))
)PY";

const std::string& wide_dir() {
  static const std::string dir = [] {
    if (!qytest::python_has_module("torch")) return std::string();
    return qytest::make_fixture_dir(kWideScript);
  }();
  return dir;
}

struct WideNet {
  std::string model, shapes, mode;  // mode: "" FP32, or a QYCOMPILER_LAYER_DTYPE_MODE value
};

std::ostream& operator<<(std::ostream& os, const WideNet& n) {
  return os << n.model << " " << n.shapes << " " << (n.mode.empty() ? "fp32" : n.mode);
}

std::vector<WideNet> wide_nets() {
  std::vector<WideNet> nets;
  for (const std::string mode : {"", "fp16"}) {
    for (int c : {65535, 65536, 65537, 70001}) {
      const std::string cs = std::to_string(c);
      nets.push_back({"pools", "[1," + cs + ",3,3]", mode});
      nets.push_back({"affine_" + cs, "[1," + cs + ",3,3]", mode});
      // FP16 batch norm is left out: with random weights the shift its
      // folded scale leaves is large, and x + shift in FP16 loses more than
      // the check allows (the check refuses it).
      if (mode.empty()) nets.push_back({"bn_" + cs, "[1," + cs + ",2,2]", mode});
    }
    if (mode.empty()) nets.push_back({"bn_70001", "[2,70001,2,2]", mode});
    nets.push_back({"pools", "[2,70001,3,3]", mode});
    nets.push_back({"affine_70001", "[2,70001,3,3]", mode});
  }
  // PReLU in a layer group, per channel and shared: 65535 channels stay
  // local, one more runs global; rows past the command's field are cut.
  for (const std::string mode : {"", "fp16", "bf16"}) {
    nets.push_back({"prelu_65535", "[1,65535,2,2]", mode});
    nets.push_back({"prelu_65536", "[1,65536,2,2]", mode});
    nets.push_back({"prelu_3", "[2,3,1,65537]", mode});
    nets.push_back({"prelu_1", "[2,1,70001,1]", mode});
    nets.push_back({"prelu_1", "[1,1,1,1]", mode});
    nets.push_back({"prelu_3", "[2,3,31,17]", mode});
  }
  return nets;
}

class WideChannelNets : public ::testing::TestWithParam<WideNet> {};

TEST_P(WideChannelNets, CompiledAndComparedWithPyTorch) {
  if (wide_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
  const WideNet& n = GetParam();
  const std::string mode = n.mode.empty() ? "" : "QYCOMPILER_LAYER_DTYPE_MODE=" + n.mode;
  const qytest::CommandResult r = qytest::compile_checked_on_c_model(
      wide_dir() + "/" + n.model + ".pt", "'" + n.shapes + "'", mode);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("comparison passed"), std::string::npos) << r.output;
}

INSTANTIATE_TEST_SUITE_P(AroundTheChannelField, WideChannelNets, ::testing::ValuesIn(wide_nets()));

}  // namespace
