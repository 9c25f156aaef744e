// Data-movement layers at the sizes around the QY7104X kernels' buffers:
// strided slices whose rows or channels do not fit one load of the slice
// kernel's local pipeline, transposes, joins and repeats of wide tensors,
// constant pads around the input's extent, and convolution pads past the
// command's field in the dynamic run, traced in PyTorch and compiled by
// the qynetp program with every result compared with PyTorch's.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "test_util.h"
#include "torch_fixtures.h"

namespace {

const char* kSliceScript = R"PY(
torch.manual_seed(236)


def trace(name, f, *shapes):
    ex = tuple(torch.randn(*s) for s in shapes)
    torch.jit.trace(Fn(f).eval(), ex).save(out + "/" + name + ".pt")


trace("odd_last", lambda m, x: x[..., 1::2], (1, 7, 5))
trace("step3_last", lambda m, x: x[..., ::3], (1, 7, 5))
trace("negative_begin_step2", lambda m, x: x[..., -7::2], (1, 7, 9))
trace("channel_step2", lambda m, x: x[:, 1::2], (1, 7, 5))
trace("rows_and_cols", lambda m, x: x[:, :, 1::2, ::3], (1, 3, 6, 7))
# Rearrangements of wide tensors.
trace("swap_last_two", lambda m, x: x.transpose(1, 2) + 1, (1, 3, 5))
trace("channels_last_to_first", lambda m, x: x.permute(0, 3, 1, 2) + 1, (1, 3, 5, 7))
trace("cat_last", lambda m, x, y: torch.cat([x, y], -1) + 1, (1, 3, 5), (1, 3, 5))
trace("cat_channels", lambda m, x, y: torch.cat([x, y], 1) + 1, (1, 3, 5), (1, 3, 5))
trace("repeat", lambda m, x: x.repeat(1, 2, 3) + 1, (1, 3, 5))
# Each element repeated in a row: a repeat along one axis of extent above 1.
trace("interleave_c", lambda m, x: (x * 2).repeat_interleave(2, dim=1) + 1, (1, 3, 4, 5))
trace("interleave_w", lambda m, x: (x * 2).repeat_interleave(3, dim=3) + 1, (1, 3, 4, 5))
# A constant pad of 5 rows above and 3 columns on each side.
trace("pad_5_3", lambda m, x: torch.nn.functional.pad(x * 2, [3, 3, 5, 0]) + 1, (1, 3, 5, 3))
# A local response norm pads the channel axis by half its window.
for k in (5, 2, 9):
    trace("lrn_%d" % k, lambda m, x, k=k: torch.nn.LocalResponseNorm(k)(x), (1, 1, 4, 4))
# Pads past what one convolution command carries (15) become a pad layer
# in the dynamic run.
for p in (15, 16, 17, 31, 32):
    conv = torch.nn.Conv2d(3, 4, 3, padding=p).eval()
    torch.jit.trace(conv, torch.randn(1, 3, 8, 8)).save(out + "/conv_pad_%d.pt" % p)
conv = torch.nn.Conv2d(3, 4, (3, 1), padding=(20, 0)).eval()
torch.jit.trace(conv, torch.randn(1, 3, 8, 8)).save(out + "/conv_pad_h20.pt")
)PY";

const std::string& slice_dir() {
  static const std::string dir = [] {
    if (!qytest::python_has_module("torch")) return std::string();
    return qytest::make_fixture_dir(kSliceScript);
  }();
  return dir;
}

struct SizedNet {
  std::string model, shapes;
  std::string flags = "";
  std::string refusal = "";  // the line a refused net stops with
  std::string env = "";      // "QYCOMPILER_LAYER_DTYPE_MODE=fp16": layers in 16 bits
};

std::ostream& operator<<(std::ostream& os, const SizedNet& n) {
  return os << n.env << " " << n.model << " " << n.shapes << " " << n.flags;
}

class DataMoveSizeNets : public ::testing::TestWithParam<SizedNet> {};

TEST_P(DataMoveSizeNets, CompiledAndComparedWithPyTorch) {
  if (slice_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
  const SizedNet& n = GetParam();
  const std::string work = qytest::make_temp_dir();
  ASSERT_FALSE(work.empty());
  const qytest::CommandResult r = qytest::run_command(
      "cd '" + work + "' && " + n.env + " " + QYNETP_TOOL + " --model=" + slice_dir() + "/" +
      n.model + ".pt --target=QY7104X --cmp=true --outdir=" + work + "/out --shapes='" + n.shapes +
      "' " + n.flags);
  if (!n.refusal.empty()) {
    EXPECT_EQ(r.status, 255) << r.output;
    EXPECT_NE(r.output.find(n.refusal), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Compiling succeeded"), std::string::npos) << r.output;
    return;
  }
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("comparison passed"), std::string::npos) << r.output;
}

// One load of the slice pipeline holds 64 KiB a lane: 16384 FP32 elements
// of one row, or 1024 channel groups of 64 at a row of 4 elements.
std::vector<SizedNet> slice_nets() {
  std::vector<SizedNet> nets;
  for (const char* s : {"[1,70001,5]", "[1,65535,5]", "[1,65536,5]", "[1,65537,5]", "[2,70001,5]",
                        "[1,4096,5]", "[1,4097,5]"})
    nets.push_back({"odd_last", s});
  for (const char* s :
       {"[1,1,16384]", "[1,1,16385]", "[1,2,32769]", "[2,3,70001]", "[1,1,2]", "[3,1,65537]"})
    nets.push_back({"odd_last", s});
  nets.push_back({"odd_last", "[1,1,1]", "", "holds no element"});
  for (const char* s : {"[1,70001,5]", "[1,3,70001]", "[2,2,65536]"})
    nets.push_back({"step3_last", s});
  nets.push_back({"negative_begin_step2", "[1,70001,9]"});
  nets.push_back({"negative_begin_step2", "[2,3,40000]"});
  nets.push_back({"channel_step2", "[1,140003,5]"});
  nets.push_back({"rows_and_cols", "[1,3,6,40001]"});
  nets.push_back({"rows_and_cols", "[2,70001,2,3]"});
  for (const char* mode : {"fp16", "bf16"})
    for (const char* s : {"[1,70001,5]", "[1,2,32769]", "[2,3,40001]"})
      nets.push_back({"odd_last", s, "", "", std::string("QYCOMPILER_LAYER_DTYPE_MODE=") + mode});
  nets.push_back({"odd_last", "[1,70001,5]", "--dyn=true"});
  nets.push_back({"odd_last", "[1,2,32769]", "--dyn=true"});
  return nets;
}

INSTANTIATE_TEST_SUITE_P(StridedSlices, DataMoveSizeNets, ::testing::ValuesIn(slice_nets()));

std::vector<SizedNet> conv_pad_nets() {
  std::vector<SizedNet> nets;
  for (const char* p : {"15", "16", "17", "31", "32", "h20"})
    nets.push_back({std::string("conv_pad_") + p, "[1,3,8,8]", "--dyn=true"});
  for (const char* p : {"16", "32", "h20"})
    nets.push_back({std::string("conv_pad_") + p, "[2,3,8,8]", "--dyn=true", "",
                    "QYCOMPILER_LAYER_DTYPE_MODE=fp16"});
  return nets;
}

// Transposes, joins and repeats past a local command's 16-bit extents
// and past one lane row of the last axis.
std::vector<SizedNet> rearrange_nets() {
  return {{"swap_last_two", "[1,70001,3]"},
          {"swap_last_two", "[1,3,70001]"},
          {"swap_last_two", "[2,40000,5]"},
          {"swap_last_two", "[1,70001,3]", "--dyn=true"},
          {"channels_last_to_first", "[1,3,5,40000]"},
          {"channels_last_to_first", "[1,70001,2,3]"},
          {"cat_last", "[1,70001,2], [1,70001,2]"},
          {"cat_last", "[1,3,40000], [1,3,40000]", "--dyn=true"},
          {"cat_channels", "[1,65536,2], [1,65536,2]"},
          {"cat_channels", "[1,70001,3], [1,5,3]"},
          {"repeat", "[1,70001,2]"},
          {"repeat", "[1,2,40000]"}};
}

// Element repeats (repeat_interleave) inside a layer group: the local
// repeat takes only axes of extent 1, so other ones run global.
std::vector<SizedNet> interleave_nets() {
  return {{"interleave_c", "[1,3,4,5]"},  {"interleave_c", "[2,5,3,7]"},
          {"interleave_c", "[1,1,4,5]"},  {"interleave_c", "[1,70001,1,2]"},
          {"interleave_w", "[1,3,4,5]"},  {"interleave_w", "[2,3,1,1]"},
          {"interleave_c", "[2,5,3,7]", "", "", "QYCOMPILER_LAYER_DTYPE_MODE=fp16"}};
}

INSTANTIATE_TEST_SUITE_P(ElementRepeats, DataMoveSizeNets, ::testing::ValuesIn(interleave_nets()));

INSTANTIATE_TEST_SUITE_P(WideRearrangements, DataMoveSizeNets,
                         ::testing::ValuesIn(rearrange_nets()));

// The pad kernels fill a border from at most the input's extent: a pad
// past it goes as pads that each fit, the extent growing with each.
std::vector<SizedNet> pad_nets() {
  return {{"pad_5_3", "[1,3,5,3]"},
          {"pad_5_3", "[2,70,9,40]"},
          {"pad_5_3", "[1,3,5,3]", "--dyn=true"},
          {"pad_5_3", "[1,3,4,3]"},
          {"pad_5_3", "[1,3,5,2]"},
          {"pad_5_3", "[2,3,1,1]", "--dyn=true"},
          {"pad_5_3", "[2,3,1,1]"},
          {"pad_5_3", "[1,1,1,1]", "", "", "QYCOMPILER_LAYER_DTYPE_MODE=fp16"},
          {"lrn_5", "[1,1,4,4]"},
          {"lrn_5", "[2,1,3,5]"},
          {"lrn_5", "[1,2,3,3]"},
          {"lrn_5", "[1,7,5,5]"},
          {"lrn_2", "[1,1,4,4]"},
          {"lrn_9", "[2,3,2,2]"}};
}

INSTANTIATE_TEST_SUITE_P(ConstantPads, DataMoveSizeNets, ::testing::ValuesIn(pad_nets()));

INSTANTIATE_TEST_SUITE_P(DynamicConvolutionPads, DataMoveSizeNets,
                         ::testing::ValuesIn(conv_pad_nets()));

}  // namespace
