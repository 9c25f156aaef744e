// Reductions and running sums at the sizes where the QY7104X kernels' local
// memory runs out, and at the small ends (one element, a scalar result):
// traced in PyTorch and compiled by the qynetp program with every result
// compared with PyTorch's, in FP32 and FP16. What no kernel plan can hold
// is refused before any code is made, naming the node, the limit and the
// size, and no model is written.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "test_util.h"
#include "torch_fixtures.h"

namespace {

const char* kSizesScript = R"PY(
import os

import numpy as np
import skimage.data

torch.manual_seed(733)
np.random.seed(733)


def trace(name, f, *shapes, **buffers):
    ex = tuple(torch.randn(*s) for s in shapes)
    torch.jit.trace(Fn(f, **buffers).eval(), ex).save(out + "/" + name + ".pt")


# Values (and indices) of max and min along a negative axis.
trace("max_keep_last", lambda m, x: torch.max(x, -1, keepdim=True)[0], (3,))
trace("max_keep_last_sub", lambda m, x, y: torch.max(x, -1, keepdim=True)[0] - y.reshape(1, 1, 1),
      (1,), (1,))
trace("min_keep_last", lambda m, x: torch.min(x, -1, keepdim=True)[0], (3,))
trace("max_last", lambda m, x: torch.max(x, -1)[0], (3,))
trace("max_keep_second_last", lambda m, x: torch.max(x, -2, keepdim=True)[0], (2, 3, 4))
trace("max_both_last", lambda m, x: torch.max(x, -1)[0] + torch.max(x, -1)[1].float(), (3,))
# Results of rank 0.
trace("mean_to_scalar", lambda m, x: torch.mean(x, -1), (3,))
trace("sum_to_scalar", lambda m, x: x.sum() * 2, (3,))
trace("amax_to_scalar", lambda m, x: torch.amax(x, 0), (3,))
# Layer norm over a long last axis (the mean's row of the kernel).
for w in (28672, 28673, 32767, 32768, 65536, 28687):
    trace("layer_norm_%d" % w, lambda m, x: torch.nn.functional.layer_norm(
        x, x.shape[-1:], m.w, m.b), (1, w), w=torch.randn(w) * 0.5 + 1, b=torch.randn(w) * 0.1)
trace("sum_last", lambda m, x: x.sum(-1, keepdim=True), (3,))
# An adaptive average pool the host computes, of windows past 32768
# elements: PyTorch sums each window in FP32, which drifts from the exact
# mean where the values share a sign (inputs: constants, and uniform in
# [0, 1]).
trace("adaptive_avg_long", lambda m, x: torch.nn.functional.adaptive_avg_pool2d(
    x.reshape(2, 1, 1, -1), [2, 2]), (1, 2, 65537))
trace("adaptive_avg_long_rows", lambda m, x: torch.nn.functional.adaptive_avg_pool2d(
    x, [1, 3]), (1, 2, 3, 40003))
for name, v in (("const_1x2x65537", np.full((1, 2, 65537), -0.8201)),
                ("const_1x2x3x40003", np.full((1, 2, 3, 40003), 0.3)),
                ("uniform_1x2x3x40003", np.random.uniform(0, 1, (1, 2, 3, 40003)))):
    os.makedirs(out + "/" + name)
    np.save(out + "/" + name + "/input0.npy", v.astype(np.float32))
# A 1-D adaptive average pool to one value: the chip's whole-plane pooling
# (its h-and-w reduction, the plane in any view of its count) or the host.
trace("adaptive_avg_1d", lambda m, x: torch.nn.functional.adaptive_avg_pool1d(x, 1), (1, 2, 5))
trace("mean_last", lambda m, x: x.mean(-1, keepdim=True), (3,))
trace("min_last", lambda m, x: x.amin(-1, keepdim=True), (3,))
trace("mean_first", lambda m, x: x.mean(0, keepdim=True), (3, 2))
trace("mean_last_two", lambda m, x: x.mean((-2, -1), keepdim=True), (1, 3, 5))
trace("amax_last_two", lambda m, x: torch.amax(x, (-2, -1)), (1, 3, 5))
trace("amin_last", lambda m, x: torch.amin(x, -1), (3, 5))
# Positions of maxima and minima (greedy decoding picks the logit's).
trace("argmax_last", lambda m, x: torch.argmax(x, -1).float(), (3, 5))
trace("argmin_second", lambda m, x: torch.argmin(x, 1).float(), (1, 3, 5))
trace("argmax_first", lambda m, x: torch.argmax(x, 0).float(), (3, 5))
trace("argmin_last", lambda m, x: torch.argmin(x, -1).float(), (3, 5))
trace("argmax_keep_last", lambda m, x: torch.argmax(x, -1, keepdim=True).float(), (3, 5))
trace("argmin_keep_second", lambda m, x: torch.argmin(x, 1, keepdim=True).float(), (1, 3, 5))
# A position's last three digits: the float result's bound cannot hide a
# position off by a few, as it can at 100003.
trace("argmax_last_digits", lambda m, x: (torch.argmax(x, -1) % 1000).float(), (3, 5))
trace("argmin_last_digits", lambda m, x: (torch.argmin(x, -1) % 1000).float(), (3, 5))
trace("argmax_flat_digits", lambda m, x: (torch.argmax(x) % 1000).float(), (3, 5))
trace("max_both_digits", lambda m, x: torch.max(x, -1)[0] + (torch.max(x, -1)[1] % 1000).float(),
      (3,))
# Long searched axes, searched in pieces: small whole numbers with the
# extreme planted twice in each row past the first pieces ("planted_<shape>"),
# so only the first of equal values is the answer; and normal, uniform and
# photograph rows.
photo = skimage.data.astronaut().astype(np.float32).reshape(-1) / 255.0
for s in ((2, 16385), (1, 65537), (2, 100003), (2, 40000, 3)):
    rs = np.random.RandomState(sum(s))
    x = rs.randint(-3, 4, s).astype(np.float32)
    ax = 1
    for r in range(s[0]):
        for v in (9.0, -9.0):
            at = sorted(rs.choice(np.arange(s[ax] // 3, s[ax]), 2, replace=False))
            for a in at:
                if len(s) == 3:
                    x[r, a, :] = v
                else:
                    x[r, a] = v
    for name, v in (("planted", x), ("uniform", rs.uniform(-1, 1, s)),
                    ("photo", photo[:int(np.prod(s))].reshape(s))):
        d = out + "/" + name + "_" + "x".join(str(v) for v in s)
        os.makedirs(d)
        np.save(d + "/input0.npy", v.astype(np.float32))
# Positions in an integer tensor (an int64 input).
torch.jit.trace(Fn(lambda m, x: torch.argmin(x, -1).float()).eval(),
                (torch.randint(-9, 9, (3, 5)),)).save(out + "/argmin_int.pt")


# A small audio net: a second of 24 kHz samples filtered into 3 bands,
# each band's energy pooled over time, then all of them.
class Audio(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.conv = torch.nn.Conv1d(1, 3, 9, padding=4)

    def forward(self, x):
        y = torch.relu(self.conv(x))
        return torch.cat([y.mean(-1), y.mean((-2, -1)).reshape(1, 1)], 1)


torch.jit.trace(Audio().eval(), (torch.randn(1, 1, 24001),)).save(out + "/audio_bands.pt")
trace("sum_first", lambda m, x: x.sum(0), (3, 2))
# Running sums. The inputs of halves and whole numbers ("whole_<shape>"):
# every float type holds their sums exactly, where a long FP16 sum of any
# floats drifts from FP32's.
for k, d in (("last", -1), ("first", 0), ("second", 1)):
    trace("cumsum_" + k, lambda m, x, d=d: torch.cumsum(x, d), (3,) if d != 1 else (2, 3))
for s in ((4096,), (65537, 1, 1), (3, 4096, 5), (130, 4096), (70000, 3), (2, 4096, 3), (4097,)):
    d = out + "/whole_" + "x".join(str(v) for v in s)
    os.makedirs(d)
    np.save(d + "/input0.npy", (np.round(np.random.randn(*s) * 2) / 2).astype(np.float32))
# Channel reductions: the axis goes last and is reduced as one row.
trace("mean_channels", lambda m, x: x.mean(1), (1, 3, 2, 3))
trace("amax_channels", lambda m, x: x.amax(1), (1, 3, 2, 3))
trace("normalize_channels", lambda m, x: torch.nn.functional.normalize(x, dim=1), (1, 3, 2, 3))
# Two axes not the last two: pass by pass, each a row or a column.
trace("mean_channels_rows", lambda m, x: x.mean((1, 2)), (1, 3, 2, 3))
trace("amax_first_two", lambda m, x: x.amax((0, 1)), (3, 3, 2))
trace("cumsum_rank5", lambda m, x: torch.cumsum(x, 4), (2, 3, 4, 5, 6))
# A running sum of a layer norm over one element: the norm's output, compared
# and passed with its deviation, is the sum's input.
g = torch.Generator().manual_seed(15000122)
trace("layer_norm_of_one_cumsum", lambda m, x: torch.cumsum(torch.nn.functional.layer_norm(
    x, [1], m.w, m.b), -2), (1, 1, 1, 1, 1), w=torch.randn([1], generator=g) * 0.5 + 1.0,
    b=torch.randn([1], generator=g) * 0.1)
trace("cumsum_rank5_middle", lambda m, x: torch.cumsum(x, 2), (2, 3, 4, 5, 6))
# A softmax along a long column of whole numbers: PyTorch sums the column's
# terms one by one in FP32, 8e-5 off the exact softmax at 32759 elements.
trace("softmax_ceil_column", lambda m, x: torch.softmax(torch.ceil(x), -2), (5, 2))
for name, v in (("normal_32759x2", np.random.RandomState(153).randn(32759, 2)),
                ("uniform_32759x2", np.random.RandomState(5).uniform(-1, 1, (32759, 2))),
                ("photo_32759x2", skimage.data.camera().reshape(-1)[:65518].reshape(32759, 2) / 64.0)):
    os.makedirs(out + "/" + name)
    np.save(out + "/" + name + "/input0.npy", v.astype(np.float32))
)PY";

const std::string& sizes_dir() {
  static const std::string dir = [] {
    if (!qytest::python_has_module("torch") || !qytest::python_has_module("skimage"))
      return std::string();
    return qytest::make_fixture_dir(kSizesScript);
  }();
  return dir;
}

struct SizedNet {
  SizedNet(std::string m, std::string s, std::string t = "", std::string in = "",
           std::string f = "")
      : model(std::move(m)),
        shapes(std::move(s)),
        mode(std::move(t)),
        inputs(std::move(in)),
        flags(std::move(f)) {}
  std::string model, shapes;
  std::string mode;    // "" FP32, or a QYCOMPILER_LAYER_DTYPE_MODE value
  std::string inputs;  // a folder of the fixtures with the inputs, or generated ones
  std::string flags;   // "--dyn=true": the dynamic run calls the same kernels
};

std::ostream& operator<<(std::ostream& os, const SizedNet& n) {
  return os << n.model << " " << n.shapes << " " << (n.mode.empty() ? "fp32" : n.mode) << " "
            << n.flags;
}

qytest::CommandResult compile(const SizedNet& n, const std::string& work,
                              const std::string& env = "") {
  const std::string mode = n.mode.empty() ? "" : "QYCOMPILER_LAYER_DTYPE_MODE=" + n.mode + " ";
  return qytest::run_command(
      "cd '" + work + "' && " + env + mode + QYNETP_TOOL + " --model=" + sizes_dir() + "/" +
      n.model + ".pt --target=QY7104X --cmp=true" + " --outdir=" + work + "/out --shapes='" +
      n.shapes + "'" + (n.inputs.empty() ? "" : " --input_folder=" + sizes_dir() + "/" + n.inputs) +
      " " + n.flags);
}

// The fixtures' folder of halves and whole numbers of a shape "a,b,c".
std::string whole_inputs(std::string shape) {
  for (char& c : shape)
    if (c == ',') c = 'x';
  return "whole_" + shape;
}

std::vector<SizedNet> passing_nets() {
  std::vector<SizedNet> nets;
  for (const std::string mode : {"", "fp16"}) {
    for (const char* s : {"[1]", "[3]", "[2,1]", "[2,3]", "[5,17]"})
      nets.push_back({"max_keep_last", s, mode});
    nets.push_back({"max_keep_last_sub", "[1], [1]", mode});
    nets.push_back({"min_keep_last", "[2,5]", mode});
    nets.push_back({"max_keep_second_last", "[2,3,4]", mode});
    for (const char* s : {"[1]", "[3]", "[1,1,1,1]"}) nets.push_back({"mean_to_scalar", s, mode});
    nets.push_back({"sum_to_scalar", "[5]", mode});
    nets.push_back({"amax_to_scalar", "[7]", mode});
    // The widest row one kernel row holds (28672 FP32, 57344 FP16
    // elements), one past, and wider rows folded into two axes.
    const std::vector<int> rows = mode.empty()
                                      ? std::vector<int>{28672, 28673, 32767, 32768, 65536}
                                      : std::vector<int>{28672, 57344, 57376, 65536, 100000};
    for (int w : rows) {
      const std::string s = "[2," + std::to_string(w) + "]";
      for (const char* op : {"mean_last", "sum_last", "min_last"}) nets.push_back({op, s, mode});
    }
    // 4096 pieces of one lane row fill a lane's local memory.
    const bool whole = !mode.empty();
    for (const std::string s : {"4096", "65537,1,1", "3,4096,5", "130,4096", "70000,3"})
      nets.push_back({"cumsum_last", "[" + s + "]", mode, whole ? whole_inputs(s) : ""});
    nets.push_back({"cumsum_first", "[4096]", mode, whole ? whole_inputs("4096") : ""});
    nets.push_back({"cumsum_second", "[2,4096,3]", mode, whole ? whole_inputs("2,4096,3") : ""});
    nets.push_back({"cumsum_rank5", "[2,3,4,5,6]", mode});
    nets.push_back({"cumsum_rank5_middle", "[2,3,4,5,6]", mode});
    // A running sum over an axis of one element is its input, however wide
    // the rows after the axis (past the move command's 65535 columns).
    for (const char* s : {"[1,1,65536]", "[1,1,65537]", "[3,1,70001]", "[2,1,131073]"})
      nets.push_back({"cumsum_second", s, mode});
    nets.push_back({"cumsum_first", "[1,65536]", mode});
  }
  // Long sums and means in the 16-bit modes: the chip's 16-bit pooling
  // adds in the 16-bit type, so a long window drifts from PyTorch's sum.
  for (const char* s : {"[20000,3]", "[28672,3]", "[5000,3]", "[24001,2]"})
    nets.push_back({"mean_first", s, "fp16"});
  for (const char* s : {"[100,3]", "[1000,3]", "[65,3]", "[64,2]"})
    nets.push_back({"mean_first", s, "bf16"});
  nets.push_back({"sum_first", "[20000,3]", "fp16"});
  // 3 x 5 x 3823: no fold into rows of a multiple of 32 columns, but the
  // long sum is an FP32 layer, whose rows fold.
  nets.push_back({"sum_last", "[2,57345]", "fp16"});
  nets.push_back({"sum_first", "[257,5]", "bf16"});
  for (const char* s : {"[1,3,9001]", "[2,3,8191]"}) nets.push_back({"mean_last_two", s, "fp16"});
  for (const char* s : {"[1,3,1000]", "[1,3,3001]"}) nets.push_back({"mean_last_two", s, "bf16"});
  for (const char* s : {"[2,30000]", "[3,28673]"}) {
    nets.push_back({"mean_last", s, "fp16"});
    nets.push_back({"sum_last", s, "bf16"});
  }
  for (const char* s : {"[2,255]", "[2,257]", "[2,1000]", "[2,4097]"})
    nets.push_back({"mean_last", s, "bf16"});
  nets.push_back({"max_last", "[4,3]", ""});
  nets.push_back({"max_both_last", "[4,7]", ""});
  // A mean over the last two axes of a few long rows: the h-and-w kernel
  // holds 3 rows of 19114 FP32 elements; past that the rows are reduced
  // first, one row a lane, then the column of their results.
  for (const char* s :
       {"[1,3,19114]", "[1,3,19115]", "[1,3,24001]", "[2,3,24001]", "[1,3,28672]", "[4,2,20483]"})
    nets.push_back({"mean_last_two", s, ""});
  for (const char* s : {"[1,3,38229]", "[1,3,38230]", "[3,5,57344]"})
    nets.push_back({"amax_last_two", s, "fp16"});
  nets.push_back({"amax_last_two", "[1,3,24001]", ""});
  // The dynamic run calls the same kernels.
  nets.push_back({"mean_last_two", "[1,3,24001]", "", "", "--dyn=true"});
  nets.push_back({"mean_last", "[3,24001]", "", "", "--dyn=true"});
  // A few long rows of the last axis: one row a lane once the rows of one
  // lane do not fit (2 rows of 14336 FP32 elements do).
  for (const char* s : {"[2,14336]", "[2,14341]", "[3,20483]", "[3,24001]", "[65,28672]"})
    nets.push_back({"mean_last", s, ""});
  for (const char* s : {"[3,40960]", "[3,40961]", "[2,57344]"})
    nets.push_back({"amin_last", s, "fp16"});
  nets.push_back({"mean_last", "[2,24001]", "fp16"});
  nets.push_back({"audio_bands", "[1,1,24001]", ""});
  // The arg kernel keeps a row's whole axis resident: 16384 FP32 elements,
  // 10240 beside the values.
  for (const char* s : {"[1,16384]", "[3,16384]", "[65,2000]"})
    nets.push_back({"argmax_last", s, ""});
  nets.push_back({"argmax_last", "[2,16384]", "fp16"});
  nets.push_back({"max_both_last", "[2,10240]", ""});
  nets.push_back({"argmin_second", "[2,16384,5]", ""});
  nets.push_back({"argmax_first", "[16384,3]", ""});
  // Longer axes are searched in pieces, then the pieces' extremes; the
  // first of equal values wins as in PyTorch.
  for (const std::string mode : {"", "fp16", "bf16"}) {
    for (const char* s : {"[1,16383]", "[1,16385]", "[2,32767]", "[1,32768]", "[1,32769]",
                          "[1,65537]", "[2,100003]", "[2,50257]"}) {
      nets.push_back({"argmax_last", s, mode});
      nets.push_back({"argmin_last", s, mode});
    }
    nets.push_back({"argmax_keep_last", "[2,16385]", mode});
    nets.push_back({"argmin_keep_second", "[2,40000,3]", mode});
    nets.push_back({"argmin_second", "[1,70000,3]", mode});
    nets.push_back({"argmax_flat_digits", "[3,40001]", mode});
    // Values beside the positions: 10240 elements in one call.
    for (const char* s : {"[2,10240]", "[2,10241]", "[1,65537]"})
      nets.push_back({"max_both_digits", s, mode});
    nets.push_back({"max_both_digits", "[2,100003]", mode, "planted_2x100003"});
    for (const char* kind : {"planted", "uniform", "photo"}) {
      for (const char* op :
           {"argmax_last", "argmin_last", "argmax_last_digits", "argmin_last_digits"}) {
        nets.push_back({op, "[2,16385]", mode, std::string(kind) + "_2x16385"});
        nets.push_back({op, "[1,65537]", mode, std::string(kind) + "_1x65537"});
        nets.push_back({op, "[2,100003]", mode, std::string(kind) + "_2x100003"});
      }
      nets.push_back({"argmin_keep_second", "[2,40000,3]", mode, std::string(kind) + "_2x40000x3"});
    }
  }
  nets.push_back({"sum_last", "[2,24001]", "bf16"});
  // A 1-D adaptive average pool to one value over rows about the h-and-w
  // kernel's limits: a prime row past them goes to the host, others pool as
  // planes of the same count.
  for (const char* row : {"1", "2", "7", "16381", "16383", "16384", "16385", "32767", "32768",
                          "32769", "49157", "50257", "50258", "50259", "50260", "50261", "65521",
                          "65535", "65536", "65537", "100003"})
    nets.push_back({"adaptive_avg_1d", std::string("[1,2,") + row + "]", ""});
  // A 16-bit pool whose rows the kernel cuts stays FP32 (49152 BF16 rows
  // are not cut, 50259 are).
  for (const std::string mode : {"", "fp16", "bf16"})
    for (const char* row : {"1", "32769", "49152", "50259", "50261", "65535"})
      nets.push_back({"adaptive_avg_1d", std::string("[2,3,") + row + "]", mode});
  // The host's adaptive average pools of long windows.
  nets.push_back({"adaptive_avg_long", "[1,2,65537]", "", "const_1x2x65537"});
  nets.push_back({"adaptive_avg_long_rows", "[1,2,3,40003]", "", "const_1x2x3x40003"});
  nets.push_back({"adaptive_avg_long_rows", "[1,2,3,40003]", "", "uniform_1x2x3x40003"});
  // The layer norm of a language model's hidden state, past one kernel row.
  for (int w : {28672, 28673, 32767, 32768, 65536})
    nets.push_back({"layer_norm_" + std::to_string(w), "[1," + std::to_string(w) + "]", ""});
  nets.push_back({"layer_norm_32767", "[3,32767]", ""});
  for (const char* s : {"[2,65536]", "[2,32767]"})
    nets.push_back({"mean_last", s, "", "", "--dyn=true"});
  nets.push_back({"max_keep_last", "[2,3]", "", "", "--dyn=true"});
  nets.push_back({"mean_to_scalar", "[3]", "", "", "--dyn=true"});
  // The tallest column of the kernel that reduces an axis before the last.
  nets.push_back({"mean_first", "[28672,3]", ""});
  // In 16-bit modes a squeeze moved down onto the net's output left that
  // output uncompared: the compile "passed" comparing nothing.
  for (const char* mode : {"fp16", "bf16"}) {
    nets.push_back({"max_last", "[4,3]", mode});
    nets.push_back({"max_both_last", "[4,7]", mode});
    for (int w : {28672, 32768, 65536})
      nets.push_back({"layer_norm_" + std::to_string(w), "[1," + std::to_string(w) + "]", mode});
  }
  for (const char* s : {"[1,1,1,1,1]", "[1,1,1,4,1]", "[2,1,3,5,1]"})
    nets.push_back({"layer_norm_of_one_cumsum", s, ""});
  // A channel axis as long as one kernel row (28672 FP32, 57344 FP16).
  for (const char* op : {"mean_channels", "amax_channels", "normalize_channels"})
    nets.push_back({op, "[1,28672,2,3]", ""});
  nets.push_back({"amax_channels", "[1,57344,2,3]", "fp16"});
  nets.push_back({"amax_channels", "[2,300,5,7]", "fp16"});
  nets.push_back({"mean_channels_rows", "[1,28672,2,3]", ""});
  nets.push_back({"amax_first_two", "[2,28672,3]", ""});
  nets.push_back({"amax_first_two", "[3,5,7]", "fp16"});
  for (const char* s : {"[32759,2]", "[4097,3]", "[65537,1]"})
    nets.push_back({"softmax_ceil_column", s, ""});
  for (const char* in : {"normal_32759x2", "uniform_32759x2", "photo_32759x2"})
    nets.push_back({"softmax_ceil_column", "[32759,2]", "", in});
  return nets;
}

class ReductionSizeNets : public ::testing::TestWithParam<SizedNet> {};

TEST_P(ReductionSizeNets, CompiledAndComparedWithPyTorch) {
  if (sizes_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
  const SizedNet& n = GetParam();
  const std::string work = qytest::make_temp_dir();
  ASSERT_FALSE(work.empty());
  const qytest::CommandResult r = compile(n, work);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("comparison passed"), std::string::npos) << r.output;
}

INSTANTIATE_TEST_SUITE_P(EdgesAndEnds, ReductionSizeNets, ::testing::ValuesIn(passing_nets()));

// A scalar result is compared too: spoiled, it fails; correct, it counts
// as its one element.
TEST(ReductionSizeLimits, AScalarResultIsComparedAndCounted) {
  if (sizes_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
  const std::string work = qytest::make_temp_dir();
  const SizedNet n{"mean_to_scalar", "[3]", ""};
  const qytest::CommandResult good = compile(n, work);
  EXPECT_EQ(good.status, 0) << good.output;
  EXPECT_NE(good.output.find("comparison passed on the C model: 1 elements of 1 tensor(s)"),
            std::string::npos)
      << good.output;
  const qytest::CommandResult spoiled =
      compile(n, work, "QYCOMPILER_CMP_MUTATE='REDUCE_FULL:all:x1.5' ");
  EXPECT_NE(spoiled.status, 0) << spoiled.output;
  EXPECT_EQ(spoiled.output.find("comparison passed"), std::string::npos) << spoiled.output;
}

// A running sum carries its input's deviation summed along the axis, no
// more: the sum of a layer norm's output scaled by 1.01 fails at the sum.
TEST(ReductionSizeLimits, ASpoiledRunningSumOfANormFails) {
  if (sizes_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
  const std::string work = qytest::make_temp_dir();
  for (const char* shape : {"[1,1,1,1,1]", "[2,1,3,5,1]"}) {
    SCOPED_TRACE(shape);
    const qytest::CommandResult spoiled = compile({"layer_norm_of_one_cumsum", shape, ""}, work,
                                                  "QYCOMPILER_CMP_MUTATE='CUMSUM:all:x1.01' ");
    EXPECT_NE(spoiled.status, 0) << spoiled.output;
    EXPECT_NE(spoiled.output.find("type=QYNET_CUMSUM"), std::string::npos) << spoiled.output;
    EXPECT_EQ(spoiled.output.find("comparison passed"), std::string::npos) << spoiled.output;
  }
}

// A long softmax is allowed its sums' length, no more: scaled by 1.01 it
// fails.
TEST(ReductionSizeLimits, ASpoiledLongSoftmaxFails) {
  if (sizes_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
  const std::string work = qytest::make_temp_dir();
  const qytest::CommandResult spoiled =
      compile({"softmax_ceil_column", "[32759,2]", "", "normal_32759x2"}, work,
              "QYCOMPILER_CMP_MUTATE='SOFTMAX:all:x1.01' ");
  EXPECT_NE(spoiled.status, 0) << spoiled.output;
  EXPECT_NE(spoiled.output.find("type=QYNET_SOFTMAX"), std::string::npos) << spoiled.output;
  EXPECT_EQ(spoiled.output.find("comparison passed"), std::string::npos) << spoiled.output;
}

// The host pool's long windows are allowed the framework's FP32 sum, no
// more: its result scaled by 1.01 still fails.
TEST(ReductionSizeLimits, AHostPoolOfLongWindowsSpoiledFails) {
  if (sizes_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
  const std::string work = qytest::make_temp_dir();
  const SizedNet n{"adaptive_avg_long", "[1,2,65537]", "", "const_1x2x65537"};
  const qytest::CommandResult spoiled = compile(n, work, "QYCOMPILER_CMP_MUTATE='CPU:all:x1.01' ");
  EXPECT_NE(spoiled.status, 0) << spoiled.output;
  EXPECT_NE(spoiled.output.find("aten::adaptive_avg_pool2d"), std::string::npos) << spoiled.output;
  EXPECT_EQ(spoiled.output.find("comparison passed"), std::string::npos) << spoiled.output;
}

struct Refused {
  SizedNet net;
  const char* line;  // the refusal's words after the node's name
};

std::ostream& operator<<(std::ostream& os, const Refused& r) { return os << r.net; }

class ReductionSizeRefusals : public ::testing::TestWithParam<Refused> {};

// One past what any plan holds: status 255 at the node, nothing written.
TEST_P(ReductionSizeRefusals, RefusedBeforeCodeGenerationNamingTheNode) {
  if (sizes_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
  const Refused& c = GetParam();
  const std::string work = qytest::make_temp_dir();
  const qytest::CommandResult r = compile(c.net, work);
  EXPECT_EQ(r.status, 255) << r.output;
  EXPECT_NE(r.output.find(c.line), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("Compiling succeeded"), std::string::npos) << r.output;
  EXPECT_FALSE(std::filesystem::exists(work + "/out/compilation.qymodel"));
}

constexpr const char* kChannels70001 =
    "reduction over an axis of 70001 elements before the last two has no QY7104X plan";

INSTANTIATE_TEST_SUITE_P(
    OnePast, ReductionSizeRefusals,
    ::testing::Values(
        Refused{{"layer_norm_28687", "[1,28687]", ""},
                "reduction over a row of 28687 elements has no QY7104X plan"},
        Refused{{"mean_last", "[2,57347]", "fp16"},
                "reduction over a row of 57347 elements has no QY7104X plan"},
        // Long 16-bit sums are FP32 layers, and this row has no FP32 fold.
        Refused{{"mean_last", "[2,28687]", "fp16"},
                "reduction over a row of 28687 elements has no QY7104X plan"},
        Refused{{"sum_last", "[2,28687]", "bf16"},
                "reduction over a row of 28687 elements has no QY7104X plan"},
        // The arg kernels search float and 8-bit data only.
        Refused{{"argmin_int", "[3,5]", "", "", "--descs=\"[0,int64,-9,9]\""},
                "has no QY7104X kernel; the chip searches FP32, FP16, BF16 and 8-bit data"},
        // Rows of the last two axes past one lane's row.
        Refused{{"mean_last_two", "[1,3,28673]", ""},
                "reduction over 3 x 28673 elements has no QY7104X plan"},
        Refused{{"amax_last_two", "[1,3,57345]", "fp16"},
                "reduction over 3 x 57345 elements has no QY7104X plan"},
        Refused{{"mean_first", "[28673,3]", ""},
                "reduction over a column of 28673 elements has no QY7104X plan"},
        Refused{{"mean_first", "[57345,3]", "fp16"},
                "reduction over a column of 57345 elements has no QY7104X plan"},
        // A channel axis past one kernel row.
        Refused{{"mean_channels", "[1,28673,2,3]", ""},
                "reduction over an axis of 28673 elements before the last two has no QY7104X "
                "plan"},
        Refused{{"amax_channels", "[1,57345,2,3]", "fp16"},
                "reduction over an axis of 57345 elements before the last two has no QY7104X "
                "plan"},
        Refused{{"mean_channels", "[1,70001,2,3]", ""}, kChannels70001},
        Refused{{"amax_channels", "[1,70001,2,3]", ""}, kChannels70001},
        Refused{{"normalize_channels", "[1,70001,2,3]", ""}, kChannels70001},
        Refused{{"mean_channels", "[1,70001,2,3]", "fp16"}, kChannels70001},
        Refused{{"amax_channels", "[1,70001,2,3]", "fp16"}, kChannels70001},
        Refused{{"normalize_channels", "[1,70001,2,3]", "fp16"}, kChannels70001},
        Refused{{"mean_channels_rows", "[1,70001,2,3]", ""},
                "reduction over 2 axes of [1, 70001, 2, 3] has no QY7104X plan"},
        Refused{{"amax_first_two", "[2,28673,3]", ""},
                "reduction over 2 axes of [1, 2, 28673, 3] has no QY7104X plan"},
        Refused{{"cumsum_last", "[4097]", ""}, "running sum over 4097 elements"},
        Refused{{"cumsum_first", "[4097]", "fp16", "whole_4097"}, "running sum over 4097 elements"},
        Refused{{"cumsum_second", "[2,4097,3]", ""}, "running sum over 4097 elements"},
        Refused{{"cumsum_second", "[1,7,65537]", ""},
                "running sum over 7 elements (65537 after the axis)"},
        // Two 16-bit steps of 65536 columns fit a lane, not the move command.
        Refused{{"cumsum_second", "[1,2,65536]", "fp16"},
                "running sum over 2 elements (65536 after the axis)"}));

}  // namespace
