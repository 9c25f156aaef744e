// Mask forms of real transformers at the sizes around the masked-fill and
// masked-select kernels' limits: causal masks built from arange and full,
// batched masks with axes of 1 on both sides or broadcast on an inner axis,
// and an end-of-sentence row pick whose flattened count passes 65535. Each
// is compiled by qynetp for the QY7104X with the check against PyTorch.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "torch_fixtures.h"

namespace {

const char* kNetsScript = R"PY(
import os
import numpy as np


# transformers' causal mask (BART, TrOCR): the lowest float above the
# diagonal, of the size the scores have, added to them.
class CausalFull(torch.nn.Module):
    def forward(self, x):
        b, t = x.size(0), x.size(-1)
        m = torch.full((t, t), torch.finfo(torch.float32).min)
        c = torch.arange(m.size(-1))
        m.masked_fill_(c < (c + 1).view(m.size(-1), 1), 0)
        return x + m[None, None, :, :].expand(b, 1, t, t)


# The other common form: ones with the future keys zeroed, as a factor.
class CausalOnes(torch.nn.Module):
    def forward(self, x):
        k, q = torch.arange(x.size(-1)), torch.arange(x.size(-2))
        return x * torch.ones(x.size(-2), x.size(-1)).masked_fill(k[None, :] > q[:, None], 0)


# Other layers reading what sizes alone give: a comparison, a range, a
# select by a size-derived condition.
class SizeOperands(torch.nn.Module):
    def forward(self, x):
        k, q = torch.arange(x.size(-1)), torch.arange(x.size(-2))
        keep = k[None, :] <= q[:, None]
        y = x * keep + k.to(x.dtype)
        return torch.where(keep, y, torch.zeros(x.size(-2), x.size(-1)))


# A causal mask of the last two sizes filling the lowest float, broadcast
# over the rows before them.
class CausalFillRows(torch.nn.Module):
    def forward(self, x):
        k, q = torch.arange(x.size(-1)), torch.arange(x.size(-2))
        return x.masked_fill(k[None, :] > q[:, None], torch.finfo(torch.float32).min)


# Values of the sizes alone, padded, then read by a maximum of the pad
# with itself (the generator's, seed 4) or added to the data's sum.
class SizeValuesPadMax(torch.nn.Module):
    def forward(self, x):
        v = torch.arange(x.size(-1))
        v = v / (v.abs() + 1)
        p = torch.nn.functional.pad(v, [1, 2], value=0.0)
        return torch.max(p, p)


class SizeValuesPadAdd(torch.nn.Module):
    def forward(self, x):
        v = torch.arange(x.size(-1)) * 0.5
        return torch.nn.functional.pad(v.view(1, -1), [2, 1, 1, 0], value=0.25) + x.sum()


for name, m in [("causal_full", CausalFull()), ("causal_ones", CausalOnes()),
                ("size_operands", SizeOperands()), ("causal_fill_rows", CausalFillRows()),
                ("size_pad_max", SizeValuesPadMax()), ("size_pad_add", SizeValuesPadAdd())]:
    torch.jit.trace(m, torch.rand(1, 2, 5, 5)).save("%s/%s.pt" % (out, name))


# The same values read by other device layers: a pool, a softmax, a
# running sum.
class SizeValuesThen(torch.nn.Module):
    def __init__(self, f):
        super().__init__()
        self.f = f

    def forward(self, x):
        v = torch.arange(x.size(-1))
        p = self.f(v / (v.abs() + 1))
        return torch.max(p, p) + x.sum()


for name, f in [("pool", lambda v: torch.nn.functional.max_pool1d(v.view(1, 1, -1), 2, 1, 1)),
                ("softmax", lambda v: torch.softmax(v, 0)), ("cumsum", lambda v: torch.cumsum(v, 0))]:
    torch.jit.trace(SizeValuesThen(f), torch.rand(1, 1, 5)).save("%s/size_%s.pt" % (out, name))


# A mask computed from a second input, of the shape that input has.
class MaskedFill(torch.nn.Module):
    def forward(self, x, y):
        return x.masked_fill(y > 0.5, -1e4)


torch.jit.trace(MaskedFill(), (torch.rand(2, 1, 4, 4), torch.rand(2, 1, 4, 4))).save(
    out + "/masked_fill.pt")
torch.jit.trace(MaskedFill(), (torch.rand(2, 3, 4, 5, 6), torch.rand(2, 1, 4, 1, 6))).save(
    out + "/masked_fill5.pt")


# BART's sentence representation: the hidden state of the last
# end-of-sentence token, picked by a mask computed from the token ids.
class EosPick(torch.nn.Module):
    def forward(self, x, ids):
        h = x[ids.eq(2), :]
        return h.view(1, -1, x.size(-1))[:, -1, :]


for t, d in [(255, 257), (64, 1024), (5, 13109), (7, 9363)]:
    torch.jit.trace(EosPick(), (torch.rand(1, t, d), torch.full((1, t), 2))).save(
        "%s/eos_pick_%d_%d.pt" % (out, t, d))
    g = np.random.default_rng(t)
    ids = g.integers(3, 50000, (1, t))
    ids[0, t // 2] = 2
    ids[0, t - 1] = 2
    folder = "%s/ids_%d_%d" % (out, t, d)
    os.makedirs(folder)
    np.save(folder + "/input0.npy", g.standard_normal((1, t, d)).astype(np.float32))
    np.save(folder + "/input1.npy", ids.astype(np.int64))


# Empty slices of a valid net: read by an element-wise layer, concatenated,
# summed after an activation.
class EmptyAdd(torch.nn.Module):
    def forward(self, x):
        return x[:, 0:0] + 1


class EmptyInConcat(torch.nn.Module):
    def forward(self, x):
        return torch.cat([x, x[:, :0] * 2], 1)


class EmptySum(torch.nn.Module):
    def forward(self, x):
        return x.sum() + torch.relu(x[:, 3:3]).sum()


for name, m in [("empty_add", EmptyAdd()), ("empty_in_concat", EmptyInConcat()),
                ("empty_sum", EmptySum())]:
    torch.jit.trace(m, torch.rand(1, 4, 8)).save("%s/%s.pt" % (out, name))


# What a masked select keeps is one axis, whatever its input's rank: its sum
# broadcast back against the input, padded, or read as it is.
class SelectedSumTimesInput(torch.nn.Module):
    def forward(self, x):
        return x * torch.masked_select(x, x > -0.5).sum(0, keepdim=True)


class SelectedSumPadded(torch.nn.Module):
    def forward(self, x):
        return torch.nn.functional.pad(torch.masked_select(x, x > 0.0).sum(0, keepdim=True), [2, 2])


class SelectedByWiderMask(torch.nn.Module):
    def forward(self, x, y):
        return torch.masked_select(x, y > 0.0) * 2.0


torch.jit.trace(SelectedSumTimesInput(), torch.rand(1, 1, 2, 1)).save(out + "/selected_sum_mul.pt")
torch.jit.trace(SelectedSumPadded(), torch.rand(1, 1, 1, 1)).save(out + "/selected_sum_pad.pt")
torch.jit.trace(SelectedByWiderMask(), (torch.rand(1, 5), torch.rand(3, 5))).save(
    out + "/selected_by_wider_mask.pt")
# A picked maximum broadcast against five axes, in the run the pick makes
# dynamic: by a product, and with the picked operand first (a difference).
class PickedMaxFiveAxes(torch.nn.Module):
    def forward(self, x):
        m = torch.masked_select(x, x > -0.5).amax(0, keepdim=True).view(1, -1, 1)
        return x.unsqueeze(0) * m, m - x.unsqueeze(0)


torch.jit.trace(PickedMaxFiveAxes(), torch.rand(2, 8, 2, 11)).save(out + "/picked_max_five_axes.pt")
# 28687 (a prime) of 32768 values picked: a row one kernel row does not
# hold and no shorter row divides.
g = np.random.default_rng(28687)
v = -g.uniform(0.1, 1.0, 32768)
v[g.permutation(32768)[:28687]] *= -1
os.makedirs(out + "/picked_28687")
np.save(out + "/picked_28687/input0.npy", v.reshape(1, 1, 32768).astype(np.float32))


# Triangles of a diagonal past either corner keep all or nothing; the
# second form is a mask built of the sizes alone (the generator's).
class Tri(torch.nn.Module):
    def __init__(self, upper, d):
        super().__init__()
        self.upper, self.d = upper, d

    def forward(self, x):
        return torch.triu(x, self.d) if self.upper else torch.tril(x, self.d)


for d in (-6, -5, -1, 1, 5, 6):
    torch.jit.trace(Tri(True, d), torch.rand(2, 3, 5)).save("%s/triu_%d.pt" % (out, d))
    torch.jit.trace(Tri(False, d), torch.rand(2, 3, 5)).save("%s/tril_%d.pt" % (out, d))


class SizeTriangleWhere(torch.nn.Module):
    def forward(self, x):
        keep = torch.ones(x.size(-2), x.size(-1)).triu(1).bool()
        return torch.where(keep, x, torch.tensor(-1.0))


# A causal mask of the sizes selecting the data, then a padded pool.
class CausalWherePool(torch.nn.Module):
    def forward(self, x):
        keep = torch.arange(x.size(-1)) < (torch.arange(x.size(-2)) + 1).view(x.size(-2), 1)
        return torch.nn.functional.max_pool2d(torch.where(keep, x, torch.tensor(-1.0)), 2, 2, 1)


torch.jit.trace(SizeTriangleWhere(), torch.rand(1, 1)).save(out + "/size_triangle_where.pt")
torch.jit.trace(CausalWherePool(), torch.rand(1, 1, 4, 4)).save(out + "/causal_where_pool.pt")


# A constant minus the sum of picked rows, in a layer group beside another
# picked sum: the constant's load took its rows from a slice walk that never
# reached the group's input, loaded none and read what the local memory held.
class ConstMinusPickedSum(torch.nn.Module):
    def __init__(self, w):
        super().__init__()
        self.register_buffer("c", torch.randn([1, w], generator=torch.Generator().manual_seed(7)))

    def forward(self, x, y):
        s = x[x.select(-1, 0) > x.select(-1, 0).mean()].sum(0, keepdim=True)
        p = torch.nn.functional.max_pool3d(x, 1, 2, 0)
        q = p[p.select(-1, 0) > p.select(-1, 0).mean()].sum(0, keepdim=True)
        return torch.sin(s), p, torch.relu(q), self.c - s


torch.jit.trace(ConstMinusPickedSum(15), (torch.rand(15, 16, 4, 2, 15), torch.rand(15))).save(
    out + "/const_minus_picked_sum.pt")


# A [W, 1] constant beside the permuted, divided sum of picked rows, in one
# layer group: the constant's rows are one, and its load took none.
class ConstBesidePermutedPickedSum(torch.nn.Module):
    def __init__(self, w, op):
        super().__init__()
        self.op = op
        self.register_buffer("c", torch.randn([w, 1], generator=torch.Generator().manual_seed(w)))

    def forward(self, x):
        v = x[x.select(-1, 0) > x.select(-1, 0).mean()].sum(0, keepdim=True).permute(1, 0) / 1.7
        return torch.min(self.c, v) if self.op == "min" else self.c - v


for w, op in ((1, "min"), (7, "min"), (33, "min"), (16, "sub")):
    torch.jit.trace(ConstBesidePermutedPickedSum(w, op), torch.rand(2, 1, 1, w)).save(
        "%s/const_%s_permuted_picked_sum_%d.pt" % (out, op, w))


# A picked rows' sum of 33 (or 2^k + 1) columns, scaled and cast to int32:
# the run lays its 33 elements out as rows of 32.
class PickedRowsSumCast(torch.nn.Module):
    def forward(self, x):
        return (x[x.select(-1, 0) > 0].sum(0, keepdim=True) * 4.0).int()


torch.jit.trace(PickedRowsSumCast(), torch.rand(3, 1, 33)).save(out + "/picked_rows_sum_cast.pt")
for shape in ((3, 1, 33), (5, 2, 17), (2, 1, 65)):
    g = np.random.default_rng(sum(shape))
    v = g.standard_normal(shape)
    v[..., 0] = np.abs(v[..., 0]) * np.where(np.arange(shape[0]) % 2, -1, 1).reshape(-1, 1)
    folder = "%s/picked_rows_%s" % (out, "_".join(map(str, shape)))
    os.makedirs(folder)
    np.save(folder + "/input0.npy", v.astype(np.float32))


# A picked values' sum times a constant weight, as a matmul of the
# transposed weight.
class PickedSumMatmul(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.register_buffer("w", torch.randn([4, 1], generator=torch.Generator().manual_seed(18)))

    def forward(self, x):
        return torch.matmul(torch.masked_select(x, x > -0.5).sum(0, keepdim=True), self.w.t())


torch.jit.trace(PickedSumMatmul(), torch.rand(1, 1, 1, 1)).save(out + "/picked_sum_matmul.pt")


# A causal bias's softmax, times 4, cast to int32 and read by an absolute
# value in a dynamic run: the chip's softmax of one is a little below it,
# so its cast may be 3 where PyTorch's is 4, and the integers reading it
# carry that unit.
class CausalSoftmaxInt(torch.nn.Module):
    def forward(self, x):
        t = x.size(-1)
        bias = torch.full((t, t), -3.4028234663852886e+38).masked_fill_(
            torch.arange(t) < (torch.arange(t) + 1).view(t, 1), 0)
        p = (x[..., :1, :].expand(*x.shape[:-2], t, t) + bias).softmax(-1)
        return torch.abs((p * 4.0).int())


torch.jit.trace(CausalSoftmaxInt(), torch.rand(1, 1, 1, 2)).save(out + "/causal_softmax_int.pt")


# F.linear of a vector: a picked values' sum (its size known only in the
# run) and a net input of its own.
class PickedSumLinear(torch.nn.Module):
    def __init__(self, k):
        super().__init__()
        g = torch.Generator().manual_seed(18000214)
        self.register_buffer("w", torch.randn([4, k], generator=g))
        self.register_buffer("b", torch.randn([4], generator=g) * 0.1)

    def forward(self, x, v):
        s = torch.masked_select(x, x > -0.5).sum(0, keepdim=True)
        return (torch.nn.functional.linear(s, self.w[:, :1], self.b),
                torch.nn.functional.linear(v, self.w, self.b))


for k in (1, 5, 17):
    torch.jit.trace(PickedSumLinear(k), (torch.rand(1, 1, 1, 1), torch.rand(k))).save(
        out + "/picked_sum_linear_%d.pt" % k)


# Values picked by a threshold, in BF16: the chip compares the values and
# the threshold rounded to the type (0.8 is 0.80078125) and picks 910 of
# these 4096, as numpy does on the rounded values; PyTorch picks 913.
class PickedByThreshold(torch.nn.Module):
    def forward(self, x):
        return torch.masked_select(x, x > 0.8) * 2.0


torch.jit.trace(PickedByThreshold(), torch.rand(4096)).save(out + "/picked_by_threshold.pt")
os.makedirs(out + "/threshold_4096")
np.save(out + "/threshold_4096/input0.npy",
        np.random.default_rng(5).standard_normal(4096).astype(np.float32))


# A cast of a picked maximum read straight from the reduction, in the run
# the pick makes dynamic: to bool (a comparison with zero), to int32 and to
# uint8. The inputs are quarters (exact in FP16 and BF16), so the maximum
# converts alike in every type.
class PickedMaxCast(torch.nn.Module):
    def __init__(self, to):
        super().__init__()
        self.to = to

    def forward(self, x):
        m = torch.masked_select(x, x > 0.0).amax(0, keepdim=True)
        return m.bool() if self.to is None else m.to(self.to)


for name, to in (("bool", None), ("int", torch.int32), ("uint8", torch.uint8)):
    torch.jit.trace(PickedMaxCast(to), torch.rand(2, 3, 5)).save(out + "/picked_max_%s.pt" % name)
os.makedirs(out + "/quarters")
np.save(out + "/quarters/input0.npy",
        (np.round(np.random.default_rng(3).standard_normal((2, 3, 5)) * 12) / 4).astype(np.float32))


# The selection of a scalar (a squeezed [1]): one element or none, summed.
class PickedScalarSum(torch.nn.Module):
    def forward(self, v):
        s = v.squeeze(0)
        return torch.masked_select(s, s > 0.0).sum(0, keepdim=True)


torch.jit.trace(PickedScalarSum(), torch.rand(1)).save(out + "/picked_scalar_sum.pt")


# The mean of a selection that may pick none (PyTorch's 0 / 0 is NaN).
class PickedMean(torch.nn.Module):
    def forward(self, v):
        return torch.masked_select(v, v > 0.0).mean(0, keepdim=True)


torch.jit.trace(PickedMean(), torch.rand(17)).save(out + "/picked_mean.pt")
os.makedirs(out + "/negatives_17")
np.save(out + "/negatives_17/input0.npy", -np.arange(1, 18, dtype=np.float32) / 7)
for name, value in (("scalar_pos", 0.3198), ("scalar_neg", -0.25)):
    os.makedirs(out + "/" + name)
    np.save(out + "/" + name + "/input0.npy", np.array([value], np.float32))
)PY";

const std::string& nets() {
  static const std::string dir = [] {
    if (!qytest::python_has_module("torch")) return std::string();
    return qytest::make_fixture_dir(kNetsScript);
  }();
  return dir;
}

class MaskFormsNets : public ::testing::Test {
 protected:
  void SetUp() override {
    if (nets().empty()) GTEST_SKIP() << "Debian's python3 lacks torch";
    work_ = qytest::make_temp_dir();
    ASSERT_FALSE(work_.empty());
  }
  // Runs the front end on one net of the fixture into `out` below the work
  // folder.
  qytest::CommandResult compile(const std::string& name, const std::string& shapes,
                                const std::string& out, const std::string& extra = "",
                                const std::string& env = "") const {
    return qytest::run_command("cd '" + work_ + "' && " + env + QYNETP_TOOL + " --model=" + nets() +
                               "/" + name + ".pt --shapes=" + shapes +
                               " --target=QY7104X --cmp=true --outdir=" + work_ + "/" + out +
                               extra);
  }
  // Compiles one net with the check on; the log's tail on failure.
  void compile_checked(const std::string& name, const std::string& shapes,
                       const std::string& extra = "") {
    SCOPED_TRACE(name + " " + shapes);
    const qytest::CommandResult r = compile(name, shapes, "out" + std::to_string(++runs_), extra);
    EXPECT_EQ(r.status, 0) << qytest::log_tail(r.output);
    EXPECT_NE(r.output.find("comparison passed"), std::string::npos) << qytest::log_tail(r.output);
  }

  // The same with environment assignments (a 16-bit layer mode) before the
  // program.
  void compile_checked_with(const std::string& env, const std::string& name,
                            const std::string& shapes, const std::string& extra = "") {
    SCOPED_TRACE(name + " " + shapes + " " + env + extra);
    const qytest::CommandResult r = qytest::run_command(
        "cd '" + work_ + "' && " + env + QYNETP_TOOL + " --model=" + nets() + "/" + name +
        ".pt --shapes=" + shapes + " --target=QY7104X --cmp=true --outdir=" + work_ + "/out" +
        std::to_string(++runs_) + extra);
    EXPECT_EQ(r.status, 0) << qytest::log_tail(r.output);
    EXPECT_NE(r.output.find("comparison passed"), std::string::npos) << qytest::log_tail(r.output);
  }

  std::string work_;
  int runs_ = 0;
};

// Every size a decoder step takes, and the second form at sizes of 1,
// primes and 2^k +- 1 on either side.
TEST_F(MaskFormsNets, CausalMasksOfEverySizePassTheCheck) {
  for (int t = 1; t <= 16; ++t) {
    const std::string s = std::to_string(t);
    compile_checked("causal_full", "[1,2," + s + "," + s + "]");
  }
  for (const auto& qk :
       {std::pair<int, int>{1, 1}, {1, 7}, {2, 3}, {5, 5}, {7, 2}, {15, 17}, {17, 31}, {33, 33}}) {
    const std::string q = std::to_string(qk.first), k = std::to_string(qk.second);
    compile_checked("causal_ones", "[1,2," + q + "," + k + "]");
    compile_checked("size_operands", "[1,2," + q + "," + k + "]");
  }
}

// A diagonal past the matrix's corner keeps every element or none, at sizes
// down to [1, 1], and in a mask of the sizes alone.
// Values the sizes alone give, padded, pooled, normalised or summed: the
// layers move them to the device they run on (a pad's host readers found no
// values in its output; the others read device memory at address 0).
TEST_F(MaskFormsNets, DeviceLayersOfSizeDerivedValuesPassTheCheck) {
  for (const char* s : {"[1,1,4]", "[1,1,1]", "[2,3,7]"}) compile_checked("size_pad_max", s);
  for (const char* s : {"[1,2,1]", "[2,1,17]"}) compile_checked("size_pad_add", s);
  for (const char* net : {"size_pool", "size_softmax", "size_cumsum"}) compile_checked(net, "[2,1,7]");
}

TEST_F(MaskFormsNets, TrianglesOfEveryDiagonalPassTheCheck) {
  for (const char* shape : {"[1,1]", "[2,3,5]", "[1,5,3]"})
    for (int d : {-6, -5, -1, 1, 5, 6})
      for (const char* op : {"triu_", "tril_"}) compile_checked(op + std::to_string(d), shape);
  for (const char* shape : {"[1,1]", "[1,2]", "[3,1]", "[4,4]", "[7,16]"})
    compile_checked("size_triangle_where", shape);
}

// Matrices and batches past a command's 16-bit fields (65535) on every
// axis the triangle kernel cuts, in FP32 and FP16.
TEST_F(MaskFormsNets, TrianglesPastTheCommandFieldsPassTheCheck) {
  for (const char* mode : {"", "QYCOMPILER_LAYER_DTYPE_MODE=fp16 "})
    for (const char* shape : {"[65535,2]", "[65536,2]", "[70001,3]", "[2,65537]", "[3,70001]",
                              "[65537,1,2]", "[2,65536,1]"})
      for (const char* net : {"triu_1", "tril_-1"}) compile_checked_with(mode, net, shape);
}

// A fill whose mask broadcasts over 65535 rows or more: the kernel cuts the
// rows so that no command takes more than its channel field's 65535 (65536
// rows stopped inside the arithmetic command). A mask compared from 16-bit
// data flips where a value rounds onto the threshold, so the fed masks run
// in FP32 only.
TEST_F(MaskFormsNets, FillsOverRowsPastTheCommandFieldPassTheCheck) {
  for (const char* mode : {"", "QYCOMPILER_LAYER_DTYPE_MODE=fp16 "}) {
    std::vector<std::pair<const char*, const char*>> cases = {
        {"causal_fill_rows", "[65535,2,1]"},  {"causal_fill_rows", "[65536,2,1]"},
        {"causal_fill_rows", "[65537,2,3]"},  {"causal_fill_rows", "[131073,1,2]"},
        {"causal_fill_rows", "[2,65536,1,1]"}};
    if (*mode == '\0')
      cases.insert(cases.end(), {{"masked_fill", "[65536,2,1],[1,2,1]"},
                                 {"masked_fill", "[65536,2,1],[65536,1,1]"},
                                 {"masked_fill", "[70001,3],[70001,1]"}});
    for (const auto& [net, shape] : cases) compile_checked_with(mode, net, shape);
  }
}

// A causal mask of the sizes selecting the data, then a padded pool: the
// select stays on the device at every size, down to one element.
TEST_F(MaskFormsNets, SizeMaskSelectingDataThenPoolPassesTheCheck) {
  for (const char* shape : {"[1,1,1,1]", "[1,1,1,2]", "[1,1,2,1]", "[1,2,5,5]", "[2,3,7,9]",
                            "[1,1,16,16]"})
    compile_checked("causal_where_pool", shape);
}

// Masks whose axes of 1 sit where the data's are 1 too (batches of one
// head, one query), and masks broadcast on an inner axis (DETR's pixel mask
// over the heads), at batch 1 to 4; and masks of five axes.
TEST_F(MaskFormsNets, BatchedMasksPassTheCheck) {
  for (int b = 1; b <= 4; ++b) {
    const std::string n = std::to_string(b);
    compile_checked("masked_fill", "[" + n + ",1,16,16],[" + n + ",1,16,16]");
    compile_checked("masked_fill", "[" + n + ",1,1,16],[" + n + ",1,1,16]");
    compile_checked("masked_fill", "[" + n + ",8,16,16],[" + n + ",1,16,16]");
    compile_checked("masked_fill", "[" + n + ",8,7,33],[" + n + ",1,7,33]");
    compile_checked("masked_fill", "[" + n + ",3,5,16],[" + n + ",1,5,1]");
    compile_checked("masked_fill", "[" + n + ",4,16,16],[1,4,1,16]");
  }
  // Five axes, the mask's broadcast ones alternating with the others.
  compile_checked("masked_fill5", "[2,3,4,5,6],[2,1,4,1,6]");
  compile_checked("masked_fill5", "[3,2,7,5,9],[1,2,1,5,1]");
}

// The flattened pick of [1, T, D] around 65535 elements: one below, at
// (BART's 64 tokens of 1024), and past it (65545 and 65541 elements).
TEST_F(MaskFormsNets, EosRowPickPastTheGdmaAxisPassesTheCheck) {
  for (const auto& td : {std::pair<int, int>{255, 257}, {64, 1024}, {5, 13109}, {7, 9363}}) {
    const std::string t = std::to_string(td.first), d = std::to_string(td.second);
    compile_checked(
        "eos_pick_" + t + "_" + d, "[1," + t + "," + d + "],[1," + t + "]",
        " --descs=\"[1,int64,0,50000]\" --input_folder=" + nets() + "/ids_" + t + "_" + d);
  }
}

// The selected values' shape is PyTorch's one axis: a reduction of it keeps
// one axis and broadcasts or pads as PyTorch's does; a mask wider than the
// data selects up to the mask's count. Ranks 1 to 5, batch 1 to 3.
TEST_F(MaskFormsNets, MaskedSelectResultsKeepOneAxis) {
  for (const char* s : {"[1,1,2,1]", "[7]", "[2,3,5]", "[3,4,1,17]", "[2,1,3,2,5]"})
    compile_checked("selected_sum_mul", s);
  for (const char* s : {"[1,1,1,1]", "[2,3,4]", "[33]"}) compile_checked("selected_sum_pad", s);
  for (const char* s : {"[1,5],[3,5]", "[1,1,17],[2,3,17]", "[4,1],[4,9]"})
    compile_checked("selected_by_wider_mask", s);
  // Broadcast against five axes: the run's local layers take four.
  for (const char* s : {"[2,8,2,11]", "[3,1,5,2]"}) compile_checked("picked_max_five_axes", s);
}

// The sum of picked values is one row whose length the run sets: up to one
// kernel row (28672 FP32 elements) any count has a plan; a longer one is
// folded only where a shorter row divides it, which a prime count of the
// run does not, so the compile refuses it before code generation.
TEST_F(MaskFormsNets, SumOfPickedValuesPastOneKernelRowIsRefused) {
  compile_checked("selected_sum_pad", "[1,1,28672]");
  const qytest::CommandResult r = compile("selected_sum_pad", "[1,1,32768]", "long",
                                          " --input_folder=" + nets() + "/picked_28687");
  const std::string tail = qytest::log_tail(r.output);
  EXPECT_EQ(r.status, 255) << tail;
  EXPECT_NE(r.output.find("a sum reduction over a row of up to 32768 picked elements has no "
                          "QY7104X plan for every count the run may take"),
            std::string::npos)
      << tail;
  EXPECT_NE(r.output.find("from aten::sum at"), std::string::npos) << tail;
  EXPECT_EQ(r.output.find("Compiling succeeded."), std::string::npos) << tail;
  EXPECT_FALSE(std::filesystem::exists(work_ + "/long/compilation.qymodel")) << tail;
}

// A layer that would compute an empty tensor stops the compile before code
// generation with one line naming its node, never in a kernel's assertion,
// and leaves no model.
// The constant operand of a local subtraction is loaded whole even where
// the group's slice walk gave its consumer no rows.
TEST_F(MaskFormsNets, ConstantMinusPickedRowsSumPassesTheCheck) {
  compile_checked("const_minus_picked_sum", "[15,16,4,2,15],[15]");
}

// A constant of one row beside a permuted picked sum, in a layer group:
// the load takes its row (it took none and the layer read stale memory).
TEST_F(MaskFormsNets, ConstantOfOneRowBesidePermutedPickedSumPassesTheCheck) {
  compile_checked("const_min_permuted_picked_sum_1", "[2,1,1,1]");
  compile_checked("const_min_permuted_picked_sum_7", "[3,2,1,7]");
  compile_checked("const_min_permuted_picked_sum_33", "[2,1,1,33]");
  compile_checked("const_sub_permuted_picked_sum_16", "[2,1,1,16]");
}

// The run lays a picked rows' sum of 33 columns out as 2 rows of 32: its
// checks compare the tensor's own elements and read no reference past them.
TEST_F(MaskFormsNets, PickedRowsSumLaidOutPastItsCountPassesTheCheck) {
  for (const char* s : {"3,1,33", "5,2,17", "2,1,65"}) {
    std::string folder = s;
    std::replace(folder.begin(), folder.end(), ',', '_');
    compile_checked("picked_rows_sum_cast", std::string("[") + s + "]",
                    " --input_folder=" + nets() + "/picked_rows_" + folder);
  }
}

// A batch product of the run reads both operands from the run's tensors: a
// constant one is refused before any code, naming the layer.
TEST_F(MaskFormsNets, PickedSumTimesAConstantMatrixIsRefusedNamingTheLayer) {
  const qytest::CommandResult r = compile("picked_sum_matmul", "[1,1,1,1]", "matmul");
  const std::string tail = qytest::log_tail(r.output);
  EXPECT_EQ(r.status, 255) << tail;
  EXPECT_NE(r.output.find("type=QYNET_BATCH_MATMUL"), std::string::npos) << tail;
  EXPECT_NE(r.output.find("is a constant, and a batch product in dynamic-run IR reads both "
                          "operands from tensors the run computed or was given; not compiled"),
            std::string::npos)
      << tail;
  EXPECT_EQ(r.output.find("ASSERT"), std::string::npos) << tail;
  EXPECT_FALSE(std::filesystem::exists(work_ + "/matmul/compilation.qymodel")) << tail;
}

// An integer chain after a float-to-int cast in a dynamic run carries the
// cast's unit, at several sizes and a batch of 2; a spoil beyond it stops.
TEST_F(MaskFormsNets, IntegersReadingAFloatCastInADynamicRunPassTheCheck) {
  for (const char* s : {"[1,1,1,2]", "[2,1,1,5]", "[1,3,2,17]"})
    compile_checked("causal_softmax_int", s);
  const qytest::CommandResult r = compile("causal_softmax_int", "[1,1,1,2]", "spoiled", "",
                                          "QYCOMPILER_CMP_MUTATE=HOST2DEVICE:first:1b ");
  const std::string tail = qytest::log_tail(r.output);
  EXPECT_NE(r.status, 0) << tail;
  EXPECT_NE(r.output.find("global layer cmp"), std::string::npos) << tail;
  EXPECT_FALSE(std::filesystem::exists(work_ + "/spoiled/compilation.qymodel")) << tail;
}

// F.linear of a vector in a dynamic run writes a vector, as PyTorch does;
// so does the static one of a net input.
TEST_F(MaskFormsNets, LinearOfAVectorKeepsTheVectorShape) {
  compile_checked("picked_sum_linear_1", "[1,1,1,1],[1]");
  compile_checked("picked_sum_linear_5", "[2,3,5,7],[5]");
  compile_checked("picked_sum_linear_17", "[1,1,1,33],[17]");
}

// A selection of other elements than the framework's ends the run with one
// line naming the layer and the count the run picked.
TEST_F(MaskFormsNets, SixteenBitSelectionOfAnotherCountNamesTheLayer) {
  const qytest::CommandResult r = qytest::run_command(
      "cd '" + work_ + "' && QYCOMPILER_LAYER_DTYPE_MODE=bf16 " + QYNETP_TOOL + " --model=" +
      nets() + "/picked_by_threshold.pt --shapes=[4096] --target=QY7104X --cmp=true --outdir=" +
      work_ + "/sel --input_folder=" + nets() + "/threshold_4096");
  const std::string tail = qytest::log_tail(r.output);
  EXPECT_NE(r.status, 0) << tail;
  EXPECT_NE(r.output.find("result check failed in dynamic run output"), std::string::npos) << tail;
  EXPECT_NE(r.output.find("type=QYNET_MASKED_SELECT"), std::string::npos) << tail;
  EXPECT_NE(r.output.find("the run's selection of 910 elements is not the framework's"),
            std::string::npos)
      << tail;
  EXPECT_EQ(r.output.find("Compiling succeeded."), std::string::npos) << tail;
  EXPECT_FALSE(std::filesystem::exists(work_ + "/sel/compilation.qymodel")) << tail;
}

// A cast of a 16-bit picked maximum read straight from the reduction: the
// run's comparison with zero (the cast to bool) gave its result as FP32
// where the kernel writes it in its input's type, and the cast after it
// stopped on the type it found. FP32, FP16 and BF16, against PyTorch.
TEST_F(MaskFormsNets, CastsOfAPickedMaximumPassTheCheck) {
  for (const char* mode :
       {"", "QYCOMPILER_LAYER_DTYPE_MODE=fp16 ", "QYCOMPILER_LAYER_DTYPE_MODE=bf16 "})
    for (const char* to : {"bool", "int", "uint8"})
      compile_checked_with(mode, std::string("picked_max_") + to, "[2,3,5]",
                           " --input_folder=" + nets() + "/quarters");
}

// A selection of a scalar: the layer read a rank-0 operand as holding
// nothing and summed 0 where PyTorch picks the one element; it is read as
// its one element. Picked and not (a sum of no element is 0, a mean NaN:
// its output held what its memory held before, in the 16-bit modes the
// input's value), FP32, FP16 and BF16.
TEST_F(MaskFormsNets, SelectionOfAScalarPicksItsElement) {
  for (const char* mode :
       {"", "QYCOMPILER_LAYER_DTYPE_MODE=fp16 ", "QYCOMPILER_LAYER_DTYPE_MODE=bf16 "})
    for (const char* input : {"scalar_pos", "scalar_neg"})
      compile_checked_with(mode, "picked_scalar_sum", "[1]",
                           std::string(" --input_folder=") + nets() + "/" + input);
  // A mean of none is NaN, as PyTorch's.
  for (const char* mode : {"", "QYCOMPILER_LAYER_DTYPE_MODE=bf16 "})
    compile_checked_with(mode, "picked_mean", "[17]",
                         std::string(" --input_folder=") + nets() + "/negatives_17");
}

TEST_F(MaskFormsNets, EmptyTensorIsRefusedNamingTheNode) {
  const struct {
    const char* net;
    const char* node;
  } cases[] = {{"empty_add", "aten::slice"},
               {"empty_in_concat", "aten::slice"},
               {"empty_sum", "aten::slice"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.net);
    const qytest::CommandResult r = compile(c.net, "[1,4,8]", c.net);
    const std::string tail = qytest::log_tail(r.output);
    EXPECT_EQ(r.status, 255) << tail;
    EXPECT_NE(r.output.find("holds no element"), std::string::npos) << tail;
    EXPECT_NE(r.output.find(std::string("from ") + c.node + " at"), std::string::npos) << tail;
    EXPECT_EQ(r.output.find("ASSERT"), std::string::npos) << tail;
    EXPECT_EQ(r.output.find("Compiling succeeded."), std::string::npos) << tail;
    EXPECT_FALSE(std::filesystem::exists(work_ + "/" + c.net)) << tail;
  }
}

}  // namespace
