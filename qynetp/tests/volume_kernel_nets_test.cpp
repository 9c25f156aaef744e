// 3-D convolutions at the edges of the QY7104X 3-D kernels, in a local
// group (a pointwise convolution before them): dilated depth taps, which
// only the global kernel takes, and dilated rows and columns, at depths,
// heights and widths from 1 up, batch 1 and 2, FP32 and FP16; 3-D pooling
// around the largest stride and pad, 3-D transposed convolutions around the
// largest height and width stride and command pad (the kernel's reach less
// the layer's pad), 5-D pads around the input's extent, and chunks of a
// group over depth cut along each axis. Each is traced in PyTorch and compiled
// by the qynetp program with every result compared with PyTorch's; one past an edge is refused
// before any code, naming the node, and no model is written.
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

F = torch.nn.functional


def fn(name, f, shape):
    torch.jit.trace(Fn(lambda s, x: f(x)).eval(), torch.randn(*shape)).save(out + "/" + name + ".pt")


# The pooling command's widest stride and pad, on each axis, and one past.
fn("max3_s15", lambda x: F.max_pool3d(x, (1, 15, 15)), (1, 2, 2, 30, 30))
fn("max3_s16", lambda x: F.max_pool3d(x, (1, 16, 16)), (1, 2, 2, 32, 32))
fn("avg3_pad15", lambda x: F.avg_pool3d(x, (3, 31, 3), 1, (1, 15, 1)), (1, 2, 4, 40, 4))
fn("avg3_pad16", lambda x: F.avg_pool3d(x, (3, 33, 3), 1, (1, 16, 1)), (1, 2, 4, 40, 4))
fn("max3_depth15", lambda x: F.max_pool3d(x, (15, 2, 2)), (1, 2, 30, 4, 4))
fn("max3_depth16", lambda x: F.max_pool3d(x, (16, 2, 2)), (1, 2, 32, 4, 4))
# Transposed: kernel 16 is the widest unpadded one, stride 15 the widest;
# the depth stride is the kernel's own loop and takes any.
T = torch.nn.ConvTranspose3d
save("dc3_k16", T(4, 4, (1, 16, 16)), (1, 4, 2, 5, 5))
save("dc3_k17", T(4, 4, (1, 17, 1)), (1, 4, 2, 5, 5))
save("dc3_s15", T(4, 4, (2, 15, 15), stride=(2, 15, 15)), (1, 4, 2, 3, 3))
save("dc3_s16", T(4, 4, (1, 16, 16), stride=(1, 16, 16)), (1, 4, 2, 3, 3))
save("dc3_depth16", T(4, 4, (16, 1, 1), stride=(16, 1, 1)), (1, 4, 2, 3, 3))
# A 5-D pad of at most the input's extent on each side, and one past it.
fn("pad3_fits", lambda x: F.pad(x, (4, 1, 3, 0, 2, 1)) * 2, (1, 2, 2, 3, 4))
fn("pad3_depth", lambda x: F.pad(x, (1, 1, 1, 1, 3, 0)) * 2, (1, 2, 2, 3, 4))
fn("pad3_width", lambda x: F.pad(x, (0, 5, 0, 0, 0, 0)) * 2, (1, 2, 2, 3, 4))


# One piece of a chunk read by a pointwise 3-D convolution, so the chunk
# sits in a group over depth: cut along the depth (even and uneven pieces,
# down to a depth of 2), and, beside them, along the channels and the rows.
class ChunkThenConv(torch.nn.Module):
    def __init__(self, parts, index, axis, shape):
        super().__init__()
        self.parts, self.index, self.axis = parts, index, axis
        c = torch.chunk(torch.zeros(*shape), parts, axis)[index].shape[1]
        self.conv = torch.nn.Conv3d(c, 4, 1)

    def forward(self, x):
        return self.conv(torch.chunk(x, self.parts, self.axis)[self.index])


for name, parts, index, axis, shape in [
        ("chunk_depth_1", 2, 1, -3, (1, 1, 2, 2, 1)), ("chunk_depth_2", 3, 2, 2, (2, 3, 8, 16, 7)),
        ("chunk_depth_3", 2, 0, 2, (1, 3, 5, 3, 3)), ("chunk_channels", 2, 1, 1, (1, 4, 3, 5, 5)),
        ("chunk_rows", 2, 0, 3, (1, 3, 2, 6, 5))]:
    save(name, ChunkThenConv(parts, index, axis, shape), shape)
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
    nets.push_back({"max3_s15", "[1,2,2,30,30]", mode});
    nets.push_back({"avg3_pad15", "[2,2,4,40,4]", mode});
    nets.push_back({"max3_depth15", "[1,2,30,4,4]", mode});
    nets.push_back({"pad3_fits", "[2,2,2,3,4]", mode});
    // Pads past the input's extent go as pads that each fit.
    nets.push_back({"pad3_depth", "[1,2,2,3,4]", mode});
    nets.push_back({"pad3_width", "[2,2,2,3,4]", mode});
    nets.push_back({"pad3_width", "[1,2,1,1,1]", mode});
    nets.push_back({"dc3_k16", "[1,4,2,5,5]", mode});
    nets.push_back({"dc3_s15", "[2,4,2,3,3]", mode});
    nets.push_back({"dc3_depth16", "[1,4,2,3,3]", mode});
    nets.push_back({"chunk_depth_1", "[1,1,2,2,1]", mode});
    nets.push_back({"chunk_depth_2", "[2,3,8,16,7]", mode});
    nets.push_back({"chunk_depth_3", "[1,3,5,3,3]", mode});
    nets.push_back({"chunk_channels", "[1,4,3,5,5]", mode});
    nets.push_back({"chunk_rows", "[1,3,2,6,5]", mode});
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

struct Refused {
  VolumeNet net;
  const char* op;    // the node's operator
  const char* line;  // the refusal's words after the node's name
};

std::ostream& operator<<(std::ostream& os, const Refused& r) { return os << r.net; }

class VolumeKernelRefusals : public ::testing::TestWithParam<Refused> {};

TEST_P(VolumeKernelRefusals, RefusedBeforeCodeGenerationNamingTheNode) {
  if (volume_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
  const Refused& c = GetParam();
  const std::string work = qytest::make_temp_dir();
  const std::string mode = c.net.mode.empty() ? "" : "QYCOMPILER_LAYER_DTYPE_MODE=" + c.net.mode;
  const qytest::CommandResult r = qytest::run_command(
      "cd '" + work + "' && " + mode + " " + QYNETP_TOOL + " --model=" + volume_dir() + "/" +
      c.net.model + ".pt --target=QY7104X --cmp=true --outdir=" + work + "/out --shapes='" +
      c.net.shapes + "'");
  qytest::expect_refused_naming_the_node(r, work, c.op, c.line);
}

INSTANTIATE_TEST_SUITE_P(
    OnePast, VolumeKernelRefusals,
    ::testing::Values(
        Refused{{"max3_s16", "[1,2,2,32,32]", ""},
                "aten::max_pool3d",
                "a 3-D pooling window 1x16x16 at stride 1x16x16 with pads 0,0,0,0,0,0 (front, "
                "back, top, bottom, left, right) has no QY7104X kernel; the chip's pooling takes "
                "strides and pads up to 15"},
        Refused{{"max3_depth16", "[2,2,32,4,4]", ""},
                "aten::max_pool3d",
                "a 3-D pooling window 16x2x2 at stride 16x2x2 with pads 0,0,0,0,0,0"},
        Refused{{"avg3_pad16", "[2,2,4,40,4]", "fp16"},
                "aten::avg_pool3d",
                "a 3-D pooling window 3x33x3 at stride 1x1x1 with pads 1,1,16,16,1,1"},
        Refused{{"dc3_k17", "[1,4,2,5,5]", ""},
                "aten::_convolution",
                "a transposed convolution of kernel 17x1, dilation 1x1, pads 0,0,0,0 and output "
                "padding 0x0 has no QY7104X form; it runs as a convolution of pads 16,16,0,0, and "
                "the command carries pads up to 15"},
        Refused{{"dc3_s16", "[2,4,2,3,3]", "fp16"},
                "aten::_convolution",
                "a transposed convolution of stride 16x16 has no QY7104X form; the convolution "
                "command inserts zeros for strides up to 15"}));

}  // namespace
