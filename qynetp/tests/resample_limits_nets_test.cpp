// Resizes at the edges of the QY7104X resize kernels: a whole bilinear
// enlargement of an exact FP32 scale (others take the general path, whose
// positions are PyTorch's) keeps output rows in two banks a lane (8192 FP32 or 16384
// 16-bit elements for up to 64 channels, half that for up to 128), heights
// and widths stay within 32767, a nearest upsample keeps the outputs of one
// element in its buffers (factors up to 169 in FP32), and a pixel shuffle
// keeps block-width input rows side by side in a third of a lane (10920
// FP32 columns at block 2); a nearest grid sample takes inputs up to 32767
// high and wide and 519168 output positions an item. Traced in PyTorch and compiled by the
// qynetp program with every result compared with PyTorch's; one past an
// edge is refused before any code, naming the node, and no model is written.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "test_util.h"
#include "torch_fixtures.h"

namespace {

const char* kResampleScript = R"PY(
F = torch.nn.functional


def resize(name, **kw):
    m = Fn(lambda s, x: F.interpolate(x, scale_factor=2, mode="bilinear", **kw)).eval()
    torch.jit.trace(m, torch.randn(1, 2, 2, 8)).save(out + "/" + name + ".pt")


resize("bilinear", align_corners=False)
resize("bilinear_corners", align_corners=True)
for f in (169, 170):
    m = Fn(lambda s, x, f=f: F.interpolate(x, scale_factor=f, mode="nearest")).eval()
    torch.jit.trace(m, torch.randn(1, 2, 2, 3)).save(out + "/nearest_%d.pt" % f)
for r in (2, 3):
    m = Fn(lambda s, x, r=r: F.pixel_shuffle(x, r)).eval()
    torch.jit.trace(m, torch.randn(1, r * r, 2, 3)).save(out + "/shuffle_%d.pt" % r)
m = Fn(lambda s, x, g: F.grid_sample(x, g, mode="nearest", align_corners=False)).eval()
torch.jit.trace(m, (torch.randn(1, 2, 5, 6), torch.rand(1, 3, 4, 2) * 2 - 1)).save(
    out + "/grid_nearest.pt")
# Between two element-wise layers a nearest upsample runs in their layer
# group (its local kernel, on slices of the rows).
for f in (2, 3, 9):
    m = Fn(lambda s, x, f=f: F.interpolate(x * 2, scale_factor=f, mode="nearest") + 1).eval()
    torch.jit.trace(m, torch.randn(1, 2, 2, 3)).save(out + "/nearest_local_%d.pt" % f)
for f, k in ((1.5, "15"), (3, "3"), (241, "241")):
    for ac in (False, True):
        m = Fn(lambda s, x, f=f, ac=ac: F.interpolate(x, scale_factor=f, mode="bilinear",
                                                      align_corners=ac)).eval()
        torch.jit.trace(m, torch.randn(1, 2, 2, 8)).save(
            out + "/bilinear%s%s.pt" % (k, "_corners" if ac else ""))

# Inputs of three kinds for the long rows: standard normal, uniform, and a
# photograph (skimage's astronaut and its mirror image side by side, tiled).
import os
import numpy as np

rng = np.random.default_rng(4021)
try:
    import skimage.data
    photo = skimage.data.astronaut().astype(np.float32).transpose(2, 0, 1) / 255
    photo = np.concatenate([photo, photo[:, :, ::-1]], 2)
except ImportError:
    photo = None
for shape in ((1, 3, 2, 1024), (1, 3, 2, 4096), (2, 3, 4, 600), (1, 3, 2, 3000), (1, 2, 2, 2730),
              (1, 3, 64, 1024), (1, 3, 256, 1024)):
    kinds = {"normal": rng.standard_normal(shape), "uniform": rng.uniform(-1, 1, shape)}
    if photo is not None:
        n, c, h, w = shape
        tiled = np.tile(photo, (1, 1, (w + 1023) // 1024))
        kinds["photo"] = np.stack([tiled[:c, 100 + 7 * i:100 + 7 * i + h, :w] for i in range(n)])
    for kind, v in kinds.items():
        d = out + "/%s_%s" % (kind, "x".join(str(e) for e in shape))
        os.makedirs(d)
        np.save(d + "/input0.npy", np.ascontiguousarray(v, dtype=np.float32))
)PY";

const std::string& resample_dir() {
  static const std::string dir = [] {
    if (!qytest::python_has_module("torch")) return std::string();
    return qytest::make_fixture_dir(kResampleScript);
  }();
  return dir;
}

struct ResampleNet {
  std::string model, shapes;
  std::string mode = "";    // "" FP32, or a QYCOMPILER_LAYER_DTYPE_MODE value
  std::string inputs = "";  // a folder of the fixtures with the inputs, or generated ones
};

std::ostream& operator<<(std::ostream& os, const ResampleNet& n) {
  return os << n.model << " " << n.shapes << " " << (n.mode.empty() ? "fp32" : n.mode) << " "
            << n.inputs;
}

qytest::CommandResult compile(const ResampleNet& n, const std::string& work) {
  const std::string mode = n.mode.empty() ? "" : "QYCOMPILER_LAYER_DTYPE_MODE=" + n.mode + " ";
  return qytest::run_command(
      "cd '" + work + "' && " + mode + QYNETP_TOOL + " --model=" + resample_dir() + "/" + n.model +
      ".pt --target=QY7104X --cmp=true --outdir=" + work + "/out --shapes='" + n.shapes + "'" +
      (n.inputs.empty() ? "" : " --input_folder=" + resample_dir() + "/" + n.inputs));
}

class ResampleLimitNets : public ::testing::TestWithParam<ResampleNet> {};

TEST_P(ResampleLimitNets, CompiledAndComparedWithPyTorch) {
  if (resample_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
  const std::string work = qytest::make_temp_dir();
  ASSERT_FALSE(work.empty());
  const qytest::CommandResult r = compile(GetParam(), work);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("comparison passed"), std::string::npos) << r.output;
}

// The widest rows that fit, in each channel band and type, batch 1 and 2.
INSTANTIATE_TEST_SUITE_P(
    AtTheEdge, ResampleLimitNets,
    ::testing::Values(
        ResampleNet{"bilinear", "[1,2,2,4096]"}, ResampleNet{"bilinear", "[2,64,1,4096]"},
        ResampleNet{"bilinear", "[1,65,1,2048]"}, ResampleNet{"bilinear", "[1,3,2,8192]", "fp16"},
        ResampleNet{"bilinear", "[2,3,1,8192]", "bf16"},
        ResampleNet{"bilinear_corners", "[1,65,2,2048]"},
        // Aligned corners of an inexact FP32 scale take the general path.
        ResampleNet{"bilinear_corners", "[1,65,2,2049]"},
        ResampleNet{"bilinear241_corners", "[1,64,1,17]"}, ResampleNet{"bilinear", "[1,1,16383,1]"},
        ResampleNet{"nearest_169", "[2,2,2,3]"}, ResampleNet{"nearest_169", "[1,1,1,1]", "fp16"},
        ResampleNet{"shuffle_2", "[1,4,2,10920]"}, ResampleNet{"shuffle_2", "[2,8,1,10920]"},
        ResampleNet{"shuffle_3", "[1,9,1,7280]"},
        ResampleNet{"grid_nearest", "[1,2,2,32767],[1,3,4,2]"},
        ResampleNet{"grid_nearest", "[2,1,32767,1],[2,5,3,2]"},
        ResampleNet{"grid_nearest", "[1,1,4,4],[1,519,1000,2]"}));

// Long bilinear rows: PyTorch takes a source position as its FP32 scale
// times the output index in double precision and rounds the weight once,
// so positions in the thousands keep their fractions; an FP32 position
// there is off by up to half its last bit (2^-12 at 4096), and so is the weight.
std::vector<ResampleNet> long_row_nets() {
  std::vector<ResampleNet> nets;
  for (const char* kind : {"normal", "uniform", "photo"}) {
    const std::string k = std::string(kind) + "_";
    nets.push_back({"bilinear15", "[1,3,2,1024]", "", k + "1x3x2x1024"});
    nets.push_back({"bilinear15", "[1,3,2,4096]", "", k + "1x3x2x4096"});
    nets.push_back({"bilinear15", "[2,3,4,600]", "", k + "2x3x4x600"});
    nets.push_back({"bilinear15_corners", "[1,3,2,1024]", "", k + "1x3x2x1024"});
    nets.push_back({"bilinear_corners", "[1,3,2,3000]", "", k + "1x3x2x3000"});
    nets.push_back({"bilinear_corners", "[1,3,2,4096]", "", k + "1x3x2x4096"});
    nets.push_back({"bilinear3", "[1,2,2,2730]", "", k + "1x2x2x2730"});
    nets.push_back({"bilinear3_corners", "[1,2,2,2730]", "", k + "1x2x2x2730"});
    // BF16 on the general path: three BF16 steps a blend with BF16 weights,
    // off the exact blend by a few units of the taps, not of the result.
    nets.push_back({"bilinear15", "[1,3,2,4096]", "bf16", k + "1x3x2x4096"});
    nets.push_back({"bilinear3", "[1,2,2,2730]", "bf16", k + "1x2x2x2730"});
    nets.push_back({"bilinear15_corners", "[1,3,2,1024]", "bf16", k + "1x3x2x1024"});
    nets.push_back({"bilinear3_corners", "[1,2,2,2730]", "bf16", k + "1x2x2x2730"});
  }
  nets.push_back({"bilinear15", "[1,3,64,1024]", "", "photo_1x3x64x1024"});
  nets.push_back({"bilinear_corners", "[1,3,256,1024]", "", "photo_1x3x256x1024"});
  nets.push_back({"bilinear15", "[1,3,2,4096]", "fp16", "normal_1x3x2x4096"});
  nets.push_back({"bilinear_corners", "[1,3,2,3000]", "fp16", "photo_1x3x2x3000"});
  nets.push_back({"bilinear15", "[2,3,4,600]", "bf16", "normal_2x3x4x600"});
  return nets;
}

INSTANTIATE_TEST_SUITE_P(LongRows, ResampleLimitNets, ::testing::ValuesIn(long_row_nets()));

// The local nearest upsample: its copies' strides follow from a slice that
// fits local memory, so the command extents are its only limit; the widest
// outputs (32767 columns) and factors past 8 pass in every float type.
std::vector<ResampleNet> local_nearest_nets() {
  std::vector<ResampleNet> nets;
  for (const char* mode : {"", "fp16", "bf16"}) {
    nets.push_back({"nearest_local_2", "[1,1,1,1]", mode});
    nets.push_back({"nearest_local_2", "[2,3,8,9]", mode});
    nets.push_back({"nearest_local_2", "[1,3,2,16383]", mode});
    nets.push_back({"nearest_local_3", "[2,3,5,10922]", mode});
    nets.push_back({"nearest_local_9", "[1,1,2,3640]", mode});
    nets.push_back({"nearest_local_9", "[1,65,3,7]", mode});
  }
  return nets;
}

INSTANTIATE_TEST_SUITE_P(LocalNearest, ResampleLimitNets,
                         ::testing::ValuesIn(local_nearest_nets()));

struct Refused {
  ResampleNet net;
  const char* line;  // the refusal's words after the node's name
};

std::ostream& operator<<(std::ostream& os, const Refused& r) { return os << r.net; }

class ResampleLimitRefusals : public ::testing::TestWithParam<Refused> {};

TEST_P(ResampleLimitRefusals, RefusedBeforeCodeGenerationNamingTheNode) {
  if (resample_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
  const Refused& c = GetParam();
  const std::string work = qytest::make_temp_dir();
  qytest::expect_refused_naming_the_node(compile(c.net, work), work, "aten::", c.line);
}

// One past each edge.
INSTANTIATE_TEST_SUITE_P(
    OnePast, ResampleLimitRefusals,
    ::testing::Values(
        Refused{{"bilinear", "[1,2,2,4097]"},
                "a whole bilinear enlargement of 2 channels to 4x8194 has no QY7104X kernel: the "
                "chip's kernel keeps output rows of at most 8192 elements for 2 channels"},
        Refused{{"bilinear", "[2,64,1,4097]"}, "of 64 channels to 2x8194"},
        Refused{{"bilinear", "[1,65,1,2049]"}, "at most 4096 elements for 65 channels"},
        Refused{
            {"bilinear", "[1,3,2,8193]", "fp16"}, "at most 16384 elements for 3 channels"},
        Refused{{"bilinear241_corners", "[1,65,1,17]"}, "of 65 channels to 241x4097"},
        Refused{{"bilinear", "[1,1,16384,1]"},
                "a resize from 16384x1 to 32768x2 has no QY7104X kernel: the chip's resize takes "
                "heights and widths up to 32767"},
        Refused{{"bilinear", "[1,2,1,35001]"}, "a resize from 1x35001 to 2x70002"},
        Refused{{"nearest_170", "[2,2,2,3]"},
                "a nearest upsample by 170 has no QY7104X global kernel: the chip's upsample "
                "keeps the outputs of one element in 114688 bytes a lane"},
        Refused{{"shuffle_2", "[1,4,2,10921]"},
                "a depth-to-space of block 2x2 over rows of 10921 elements has no QY7104X kernel: "
                "the chip's kernel keeps 2 such rows side by side in 87360 bytes a lane"},
        Refused{{"shuffle_3", "[2,9,1,7281]"}, "block 3x3 over rows of 7281 elements"},
        Refused{{"grid_nearest", "[1,2,2,32768],[1,3,4,2]"},
                "a grid sample of a 2x32768 input has no QY7104X kernel: the chip's sampler takes "
                "input heights and widths up to 32767"},
        Refused{{"grid_nearest", "[2,1,4,4],[2,520,1000,2]"},
                "a grid sample to 520x1000 has no QY7104X kernel: the chip's sampler takes up to "
                "519168 output positions an item"}));

}  // namespace
