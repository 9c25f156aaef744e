// 3-D convolutions at the edges of the QY7104X 3-D kernels, in a local
// group (a pointwise convolution before them): dilated depth taps, which
// only the global kernel takes, and dilated rows and columns, at depths,
// heights and widths from 1 up, batch 1 and 2, FP32 and FP16. Each is traced
// in PyTorch and compiled by the qynetp program with every result compared
// with PyTorch's.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "nn_converter_fixtures.h"
#include "test_util.h"
#include "torch_fixtures.h"

namespace {

const char* kVolumeScript = R"PY(
torch.manual_seed(3107)


class Grouped(torch.nn.Module):
    def __init__(self, k, d, p):
        super().__init__()
        self.a = torch.nn.Conv3d(3, 8, 1)
        self.b = torch.nn.Conv3d(8, 8, k, dilation=d, padding=p)

    def forward(self, x):
        return torch.relu(self.b(torch.relu(self.a(x))))


def save(name, m, shape):
    torch.jit.trace(m.eval(), torch.randn(*shape)).save(out + "/" + name + ".pt")


# Depth dilation 2 and 3 with "same" padding (any depth from 1), a depth tap
# of one with a dilation that reads nothing, and dilated rows and columns.
save("dil_t2", Grouped((3, 1, 1), (2, 1, 1), (2, 0, 0)), (1, 3, 5, 6, 6))
save("dil_t3", Grouped((2, 3, 3), (3, 1, 1), (0, 1, 1)), (1, 3, 5, 6, 6))
save("dil_t_k1", Grouped((1, 3, 3), (2, 1, 1), (0, 1, 1)), (1, 3, 5, 6, 6))
save("dil_hw2", Grouped((1, 3, 3), (1, 2, 2), (0, 2, 2)), (1, 3, 2, 6, 6))
save("dil_all2", Grouped(3, 2, 2), (1, 3, 5, 6, 6))
)PY";

const std::string& volume_dir() {
  static const std::string dir = [] {
    if (!qytest::python_has_module("torch")) return std::string();
    return qytest::make_fixture_dir(kVolumeScript);
  }();
  return dir;
}

struct VolumeNet {
  std::string model, shapes, mode;  // mode: "" FP32, or a QYCOMPILER_LAYER_DTYPE_MODE value
};

std::ostream& operator<<(std::ostream& os, const VolumeNet& n) {
  return os << n.model << " " << n.shapes << " " << (n.mode.empty() ? "fp32" : n.mode);
}

std::string shape(int n, int d, int h, int w) {
  return "[" + std::to_string(n) + ",3," + std::to_string(d) + "," + std::to_string(h) + "," +
         std::to_string(w) + "]";
}

std::vector<VolumeNet> volume_nets() {
  std::vector<VolumeNet> nets;
  for (const char* mode : {"", "fp16"}) {
    for (int d : {1, 2, 5, 9}) nets.push_back({"dil_t2", shape(1, d, 6, 6), mode});
    nets.push_back({"dil_t2", shape(2, 7, 5, 3), mode});
    nets.push_back({"dil_t3", shape(2, 4, 7, 7), mode});
    nets.push_back({"dil_t_k1", shape(1, 3, 5, 5), mode});
    for (int s : {1, 2, 5, 9}) nets.push_back({"dil_hw2", shape(1, 2, s, s), mode});
    nets.push_back({"dil_hw2", shape(2, 3, 8, 3), mode});
    nets.push_back({"dil_all2", shape(2, 5, 6, 6), mode});
  }
  return nets;
}

class VolumeKernelNets : public ::testing::TestWithParam<VolumeNet> {};

TEST_P(VolumeKernelNets, CompiledAndComparedWithPyTorch) {
  if (volume_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
  const VolumeNet& n = GetParam();
  const std::string mode = n.mode.empty() ? "" : "QYCOMPILER_LAYER_DTYPE_MODE=" + n.mode;
  const qytest::CommandResult r = qytest::compile_checked_on_c_model(
      volume_dir() + "/" + n.model + ".pt", "'" + n.shapes + "'", mode);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("comparison passed"), std::string::npos) << r.output;
}

INSTANTIATE_TEST_SUITE_P(DilatedThreeD, VolumeKernelNets, ::testing::ValuesIn(volume_nets()));

}  // namespace
