// Small traced nets of the normalisation, mask, cast and softmax layers, a
// linear layer over a rank-3 input, a written-out self-attention block, and
// densenet121 (its batch norms before the convolutions stay unfolded), each
// compiled by qynetp for the QY7104X with every result checked on the C
// model against PyTorch. One Python run makes all the models.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "torch_fixtures.h"

namespace {

const char* kNetsScript = R"PY(
import os
import subprocess

torch.manual_seed(1)


class InstanceNorm(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.n = torch.nn.InstanceNorm2d(6, affine=True)
        with torch.no_grad():
            self.n.weight.uniform_(0.5, 1.5)
            self.n.bias.uniform_(-0.5, 0.5)

    def forward(self, x):
        return self.n(x)


class GroupNorm(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.n = torch.nn.GroupNorm(4, 16)
        with torch.no_grad():
            self.n.weight.uniform_(0.5, 1.5)
            self.n.bias.uniform_(-0.5, 0.5)

    def forward(self, x):
        return self.n(x)


class Triangles(torch.nn.Module):
    def forward(self, x):
        return torch.triu(x, 1) + torch.tril(x, -2)


class ToInt32(torch.nn.Module):
    def forward(self, x):
        return (x * 10).to(torch.int32)


# torch.nn.Linear acts on the last dimension of any rank.
class RowsLinear(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.fc = torch.nn.Linear(64, 48)

    def forward(self, x):
        return self.fc(x)


# A transformer encoder block written out, batch first, four heads. The
# reshapes take literal sizes: sizes read from x.shape still stop the check
# at the first attention product.
class SelfAttention(torch.nn.Module):
    def __init__(self, d=64, heads=4, ff=128):
        super().__init__()
        self.h = heads
        self.qkv = torch.nn.Linear(d, 3 * d)
        self.proj = torch.nn.Linear(d, d)
        self.ln1 = torch.nn.LayerNorm(d)
        self.ln2 = torch.nn.LayerNorm(d)
        self.ff1 = torch.nn.Linear(d, ff)
        self.ff2 = torch.nn.Linear(ff, d)

    def forward(self, x):
        b, t, d = 1, 10, 64
        q, k, v = self.qkv(x).chunk(3, dim=-1)

        def heads(y):
            return y.reshape(b, t, self.h, d // self.h).transpose(1, 2)

        q, k, v = heads(q), heads(k), heads(v)
        a = torch.softmax(torch.matmul(q, k.transpose(-2, -1)) / (d // self.h) ** 0.5, dim=-1)
        y = torch.matmul(a, v).transpose(1, 2).reshape(b, t, d)
        x = self.ln1(x + self.proj(y))
        return self.ln2(x + self.ff2(torch.nn.functional.gelu(self.ff1(x))))


class SoftmaxOverChannels(torch.nn.Module):
    def forward(self, x):
        return torch.softmax(x, dim=1)


# A softmax of five axes read by an element-wise layer: in a layer group
# its slice is 4-D, the last axes folded into one.
class SoftmaxThenAdd(torch.nn.Module):
    def __init__(self, dim):
        super().__init__()
        self.dim = dim

    def forward(self, x):
        v = torch.softmax(x, dim=self.dim)
        return v + v


for d in (-1, -2, -3, 1):
    torch.jit.trace(SoftmaxThenAdd(d), torch.rand(1, 1, 1, 2, 2)).save(
        "%s/softmax_add_%d.pt" % (out, d + 3))


# Reductions and a layer norm of five axes, read by an add alike.
class ReducedThenAdd(torch.nn.Module):
    def __init__(self, kind):
        super().__init__()
        self.kind = kind

    def forward(self, x):
        v = {"sum_h": lambda: x.sum(-2, keepdim=True),
             "amax_h": lambda: x.amax(-2, keepdim=True),
             "max_h": lambda: x.max(-2, keepdim=True)[0],
             "mean_w": lambda: x.mean(-1, keepdim=True),
             "amax_hw": lambda: x.amax((-2, -1), keepdim=True),
             "sum_d": lambda: x.sum(2, keepdim=True),
             "layer_norm_w": lambda: torch.nn.functional.layer_norm(x, x.shape[-1:])}[self.kind]()
        return v + v


for kind in ("sum_h", "amax_h", "max_h", "mean_w", "amax_hw", "sum_d", "layer_norm_w"):
    torch.jit.trace(ReducedThenAdd(kind), torch.rand(1, 1, 1, 2, 2), check_trace=False).save(
        "%s/reduced_add_%s.pt" % (out, kind))


# A convolution whose result is both a net output and a norm's input, with
# a third layer beside them: the group stores the result while the norm
# reads it, so the norm's kernel must not write its input (planes of 14 x 9,
# not a whole number of lanes' elements).
class StoredThenNormed(torch.nn.Module):
    def __init__(self, kind):
        super().__init__()
        self.kind = kind
        self.c = torch.nn.Conv2d(4, 16, 2, padding=1)

    def forward(self, x):
        v = self.c(x)
        n = (torch.nn.functional.instance_norm(v) if self.kind == "instance" else
             torch.nn.functional.group_norm(v, 4))
        return v, n, x - 1


# The same of a softmax over rows of 7, its input a difference.
class StoredThenSoftmax(torch.nn.Module):
    def forward(self, x):
        v = 0.5 - x
        n = torch.softmax(v, -1)
        return v, n + n


for kind in ("instance", "group"):
    with torch.no_grad():
        torch.jit.trace(StoredThenNormed(kind).eval(), torch.rand(3, 4, 13, 8)).save(
            "%s/stored_then_%s_norm.pt" % (out, kind))
torch.jit.trace(StoredThenSoftmax(), torch.rand(2, 5, 7)).save("%s/stored_then_softmax.pt" % out)


# The same of a row sum and a row maximum (rows of 65 and 33), read by a
# masked fill of the stored tensor (the generator's form).
class StoredThenRowReduction(torch.nn.Module):
    def __init__(self, kind):
        super().__init__()
        self.kind = kind

    def forward(self, x):
        v = x / (x.abs() + 1.0)
        r = v.sum(1, keepdim=True) if self.kind == "sum" else v.amax(1, keepdim=True)
        return v.clone().masked_fill_(r > 0, 0.0).unsqueeze(1)


for kind in ("sum", "max"):
    torch.jit.trace(StoredThenRowReduction(kind), torch.rand(30, 65)).save(
        "%s/stored_then_row_%s.pt" % (out, kind))


for name, m, shape in [("instance_norm", InstanceNorm(), (1, 6, 8, 8)),
                       ("group_norm", GroupNorm(), (2, 16, 5, 5)),
                       ("triangles", Triangles(), (2, 7, 9)),
                       ("to_int32", ToInt32(), (1, 3, 4, 4)),
                       ("softmax_channels", SoftmaxOverChannels(), (2, 10, 4, 4)),
                       ("linear_rank3", RowsLinear(), (1, 10, 64)),
                       ("self_attention", SelfAttention(), (1, 10, 64))]:
    with torch.no_grad():
        torch.jit.trace(m.eval(), torch.rand(*shape)).save("%s/%s.pt" % (out, name))


# An attention mask applied to scores: the mask is computed from the second
# input, so its broadcast shape is the one the compile is given.
class MaskedFill(torch.nn.Module):
    def __init__(self, value):
        super().__init__()
        self.value = value

    def forward(self, x, y):
        return x.masked_fill(y > 0.5, self.value)


for name, value in [("masked_fill_neg_inf", float("-inf")),
                    ("masked_fill_lowest", torch.finfo(torch.float32).min),
                    ("masked_fill_zero", 0.0)]:
    torch.jit.trace(MaskedFill(value), (torch.rand(1, 2, 4, 4), torch.rand(1, 1, 4, 4))).save(
        "%s/%s.pt" % (out, name))


# DistilBERT's form: the token mask compared with 0 and expanded to the
# scores' shape, so the masked fill gets a full-size mask.
class ExpandedTokenMask(torch.nn.Module):
    def forward(self, x, m):
        mask = (m == 0).view(1, 1, 1, x.size(-1)).expand_as(x)
        return x.masked_fill(mask, float("-inf"))


torch.jit.trace(ExpandedTokenMask(), (torch.rand(1, 2, 4, 4), torch.randint(0, 2, (1, 4)))).save(
    out + "/masked_fill_token_mask.pt")


# Layer norms over a residual stream with a large shared offset and small
# rows (as in trained transformers): the normalisation divides the
# roundings of its lowered steps by a row's small deviation.
class OffsetBlock(torch.nn.Module):
    def __init__(self, d=64, ff=128):
        super().__init__()
        self.ln = torch.nn.LayerNorm(d)
        self.ff1 = torch.nn.Linear(d, ff)
        self.ff2 = torch.nn.Linear(ff, d)
        with torch.no_grad():
            self.ln.weight.uniform_(0.5, 1.5)
            self.ln.bias.uniform_(-0.5, 0.5)

    def forward(self, x):
        return x + self.ff2(torch.nn.functional.gelu(self.ff1(self.ln(x))))


class OffsetLayerNorms(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.emb = torch.nn.Linear(32, 64)
        self.blocks = torch.nn.ModuleList([OffsetBlock() for _ in range(3)])
        self.ln = torch.nn.LayerNorm(64)
        with torch.no_grad():
            self.emb.weight.mul_(0.03)
            self.emb.bias.normal_(0, 0.1).add_(100)

    def forward(self, x):
        x = self.emb(x)
        for b in self.blocks:
            x = b(x)
        return self.ln(x)


torch.manual_seed(5)
with torch.no_grad():
    torch.jit.trace(OffsetLayerNorms().eval(), torch.randn(1, 16, 32)).save(
        out + "/offset_layer_norms.pt")


# One token of small deviation beside tokens with two features of 200 (as
# ViT's): the largest deviation of the norm's input meets the smallest
# row's scale.
class OutlierRowsLayerNorm(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.emb = torch.nn.Linear(32, 64)
        self.ln = torch.nn.LayerNorm(64)
        s = torch.ones(1, 16, 1)
        s[0, 0, 0] = 0.01
        o = torch.zeros(1, 16, 64)
        o[0, 1:, :2] = 200
        self.register_buffer("s", s)
        self.register_buffer("o", o)
        with torch.no_grad():
            self.ln.weight.uniform_(0.5, 1.5)
            self.ln.bias.uniform_(-0.5, 0.5)

    def forward(self, x):
        return self.ln(self.emb(x) * self.s + self.o)


torch.manual_seed(7)
with torch.no_grad():
    torch.jit.trace(OutlierRowsLayerNorm().eval(), torch.randn(1, 16, 32)).save(
        out + "/outlier_rows_layer_norm.pt")
# Group norms reading the difference of two convolutions that share an
# offset of 100: the difference keeps the deviation of values near 100 on
# values near 1, and a norm scales it up by the group's 1 / s. The last
# channel of both is one convolution: its difference is 0, a group of s =
# sqrt(eps) beside the others.
class CancelledNorm(torch.nn.Module):
    def __init__(self, norm):
        super().__init__()
        self.a = torch.nn.Conv2d(3, 16, 3, padding=1)
        self.b = torch.nn.Conv2d(3, 16, 3, padding=1)
        self.n = norm
        with torch.no_grad():
            self.a.bias.add_(100)
            self.b.bias.add_(100)
            self.b.weight[15] = self.a.weight[15]
            self.b.bias[15] = self.a.bias[15]
            self.n.weight.normal_(1, 0.5)
            self.n.bias.normal_(0, 0.5)

    def forward(self, x):
        return self.n(self.a(x) - self.b(x))


torch.manual_seed(11)
with torch.no_grad():
    for name, norm in (("cancelled_group_norm", torch.nn.GroupNorm(4, 16)),
                       ("cancelled_instance_norm", torch.nn.InstanceNorm2d(16, affine=True))):
        torch.jit.trace(CancelledNorm(norm).eval(), torch.randn(1, 3, 32, 32)).save(
            out + "/" + name + ".pt")
# A layer norm over one feature: x - mean(x) is 0 exactly, but the
# framework's FP32 mean is a unit off x at times, which 1 / sqrt(eps)
# multiplies by 316 (PyTorch's result is not b exactly, the chip's is);
# running sums read it along an axis of one and of 32.
class LayerNormOfOne(torch.nn.Module):
    def __init__(self):
        super().__init__()
        g = torch.Generator().manual_seed(15000122)
        self.register_buffer("w", torch.randn([1], generator=g) * 0.5 + 1.0)
        self.register_buffer("b", torch.randn([1], generator=g) * 0.1)

    def forward(self, x):
        y = torch.nn.functional.layer_norm(x.unsqueeze(-1), [1], self.w, self.b)
        return torch.cumsum(y, -1), torch.cumsum(y, 2)


torch.jit.trace(LayerNormOfOne().eval(), torch.randn(1, 16, 32)).save(
    out + "/layer_norm_of_one.pt")
import numpy as np


# Norms of rows or groups the framework holds (nearly) equal, where its
# fused FP32 arithmetic x rstd - mean rstd is off by units of x times
# 1 / sqrt(eps) and a unit of the chip's input is amplified as much: a
# layer norm over a last axis of one (the optimiser lays its rows along
# another axis, a view rounded up past 32K rows, or reads a net input of
# one element), an instance norm over two elements a channel, and a group norm of
# a softmax of equal logits (0.25 in PyTorch exactly, its norm 0).
class LoneLayerNorm(LayerNormOfOne):
    def forward(self, x):
        return torch.nn.functional.layer_norm(x, [1], self.w, self.b)


class InstanceNormOfTwo(torch.nn.Module):
    def __init__(self, added):
        super().__init__()
        self.added = added

    def forward(self, x):
        y = torch.nn.functional.instance_norm(x)
        return y + y if self.added else y


class GroupNormOfEqualSoftmax(torch.nn.Module):
    def forward(self, x):
        s = torch.softmax(torch.cat([x, x, x, x], 1), 1)
        return torch.nn.functional.group_norm(s, 2)


torch.jit.trace(LoneLayerNorm().eval(), torch.randn(1, 7, 1)).save(out + "/lone_layer_norm.pt")
for added in (False, True):
    torch.jit.trace(InstanceNormOfTwo(added).eval(), torch.randn(12, 33, 2)).save(
        out + "/instance_norm_of_two%s.pt" % ("_added" if added else ""))
torch.jit.trace(GroupNormOfEqualSoftmax().eval(), torch.randn(1, 1, 1, 8)).save(
    out + "/group_norm_of_equal_softmax.pt")
try:
    import skimage.data
    photo = skimage.data.camera().astype(np.float64).ravel() / 255.0 - 0.5
except ImportError:
    photo = None
for tag, shape in (("rows7", (1, 7, 1)), ("rows32767", (32767, 1, 1)), ("flat1", (1,)),
                   ("rank2", (65, 1)),
                   ("pairs", (12, 33, 2)), ("logits", (1, 1, 1, 8))):
    n = int(np.prod(shape))
    for kind, seed in (("normal", 0), ("uniform", 1), ("photo", 0)):
        g = np.random.default_rng(seed + 7)
        if kind == "photo" and photo is None:
            continue
        x = (g.standard_normal(shape) if kind == "normal" else
             g.uniform(-1, 1, shape) if kind == "uniform" else photo[:n].reshape(shape))
        os.makedirs("%s/%s_%s%d" % (out, tag, kind, seed))
        np.save("%s/%s_%s%d/input0.npy" % (out, tag, kind, seed), x.astype(np.float32))
import numpy as np
for kind in ("normal", "uniform11", "uniform01"):
    for seed in (0, 1):
        g = np.random.default_rng(seed)
        x = (g.standard_normal((1, 3, 32, 32)) if kind == "normal" else
             g.uniform(-1 if kind == "uniform11" else 0, 1, (1, 3, 32, 32)))
        os.makedirs("%s/image_%s%d" % (out, kind, seed))
        np.save("%s/image_%s%d/input0.npy" % (out, kind, seed), x.astype(np.float32))
for kind in ("normal", "uniform"):
    for seed in (0, 1):
        g = np.random.default_rng(seed)
        x = g.standard_normal((1, 16, 32)) if kind == "normal" else g.uniform(-1, 1, (1, 16, 32))
        os.makedirs("%s/%s%d" % (out, kind, seed))
        np.save("%s/%s%d/input0.npy" % (out, kind, seed), x.astype(np.float32))
# Rows of 65 for the row sum read beside a store: mixed signs and positive.
for kind in ("normal", "uniform"):
    for seed in (0, 1):
        g = np.random.default_rng(seed)
        x = g.standard_normal((30, 65)) if kind == "normal" else g.uniform(0, 1, (30, 65))
        os.makedirs("%s/rows_%s%d" % (out, kind, seed))
        np.save("%s/rows_%s%d/input0.npy" % (out, kind, seed), x.astype(np.float32))
subprocess.check_call([sys.executable, MAKER, "--arch", "densenet121", "--out",
                       out + "/densenet121.pt", "--size", "64"])
)PY";

const std::string& nets() {
  static const std::string dir = [] {
    if (!qytest::python_has_module("torchvision")) return std::string();
    const std::string script = std::string("MAKER = '") + QYNETP_MODEL_MAKER + "'\n" + kNetsScript;
    return qytest::make_fixture_dir(script.c_str());
  }();
  return dir;
}

class NormMaskNets : public ::testing::Test {
 protected:
  void SetUp() override {
    if (nets().empty()) GTEST_SKIP() << "Debian's python3 lacks torch or torchvision";
    work_ = std::filesystem::temp_directory_path() /
            ("qynetp_norm_mask_" + std::to_string(getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(work_);
    std::filesystem::create_directories(work_);
  }
  void TearDown() override {
    if (!HasFailure()) std::filesystem::remove_all(work_);
  }
  const std::filesystem::path& work() const { return work_; }
  // Compiles one net with the comparison on; the output's tail on failure.
  // `mode`: a QYCOMPILER_LAYER_DTYPE_MODE value, or "fp32" for none.
  void compile_checked(const std::string& name, const std::string& shapes,
                       const std::string& descs = "", const std::string& mode = "fp32") {
    SCOPED_TRACE(name);
    const std::string out = (work_ / name).string();
    const std::string env =
        mode == "fp32" ? std::string() : "QYCOMPILER_LAYER_DTYPE_MODE=" + mode + " ";
    const qytest::CommandResult r = qytest::run_command(
        "cd '" + work_.string() + "' && " + env + "QYNETP_LOG_LEVEL=1 " + QYNETP_TOOL +
        " --model=" + nets() + "/" + name + ".pt --shapes=" + shapes +
        " --target=QY7104X --cmp=true --outdir=" + out +
        (descs.empty() ? "" : " --descs='" + descs + "'"));
    const std::string tail = r.output.substr(r.output.size() > 4000 ? r.output.size() - 4000 : 0);
    EXPECT_EQ(r.status, 0) << tail;
    EXPECT_NE(r.output.find("comparison passed"), std::string::npos) << tail;
  }

  // Compiles `net` checked on each input folder of the fixture (`ins`), in
  // layer type mode `mode`: every compile passes; then the last tensor the
  // first passing compile compared in global memory under `marker` is
  // spoiled with each of `spoils`, and each spoiled compile fails naming
  // that marker.
  void passes_and_spoils_fail(const std::string& net, const std::string& shapes,
                              const std::vector<std::string>& ins, const std::string& marker,
                              const std::vector<std::string>& spoils,
                              const std::string& mode = "fp32") {
    const std::string model = nets() + "/" + net + ".pt";
    std::string target;
    for (const std::string& in : ins) {
      SCOPED_TRACE(net + " " + in);
      const std::string out = (work_ / (net + in)).string(), measure = out + ".tsv";
      const std::string cmd = (mode == "fp32" ? "" : "QYCOMPILER_LAYER_DTYPE_MODE=" + mode + " ") +
                              QYNETP_TOOL + " --model=" + model +
                              " --shapes=" + shapes + " --input_folder=" + nets() + "/" + in +
                              " --target=QY7104X --cmp=true --outdir=" + out;
      const qytest::CommandResult r = qytest::run_command(
          "cd '" + work_.string() + "' && QYCOMPILER_CMP_MEASURE='" + measure + "' " + cmd);
      const std::string tail = r.output.substr(r.output.size() > 4000 ? r.output.size() - 4000 : 0);
      EXPECT_EQ(r.status, 0) << tail;
      EXPECT_NE(r.output.find("comparison passed"), std::string::npos) << tail;
      if (r.status != 0 || !target.empty()) continue;
      std::ifstream f(measure);
      for (std::string line; std::getline(f, line);) {
        const size_t at = line.find("] tensor '");
        if (at == std::string::npos || line.find(marker) == std::string::npos) continue;
        const size_t from = at + 10, to = line.find("' of layer", from);
        if (to != std::string::npos) target = line.substr(from, to - from);
      }
      ASSERT_FALSE(target.empty());
      for (const std::string& spoil : spoils) {
        SCOPED_TRACE(spoil);
        const qytest::CommandResult s =
            qytest::run_command("cd '" + work_.string() + "' && QYCOMPILER_CMP_MUTATE='" + target +
                                spoil + "' " + cmd + "_spoiled");
        EXPECT_NE(s.status, 0);
        const std::string stail =
            s.output.substr(s.output.size() > 4000 ? s.output.size() - 4000 : 0);
        EXPECT_NE(s.output.find("result check failed"), std::string::npos) << stail;
        EXPECT_NE(s.output.find(marker), std::string::npos) << stail;
        EXPECT_EQ(s.output.find("comparison passed"), std::string::npos) << stail;
      }
    }
  }

 private:
  std::filesystem::path work_;
};

TEST_F(NormMaskNets, SmallNetsPassTheCheck) {
  compile_checked("instance_norm", "[1,6,8,8]");
  compile_checked("group_norm", "[2,16,5,5]");
  compile_checked("triangles", "[2,7,9]");
  compile_checked("to_int32", "[1,3,4,4]");
  compile_checked("softmax_channels", "[2,10,4,4]");
  compile_checked("linear_rank3", "[1,10,64]");
}

// A norm, a softmax or a row reduction reading a tensor the group stores
// at the same step, in every layer type mode and batch 1 and 3: the
// engines' order check would stop a kernel writing into its input (a row
// reduction whose planes are no whole number of rows runs alone).
TEST_F(NormMaskNets, NormOrSoftmaxOfAStoredTensorPassesTheCheck) {
  const struct {
    const char* net;
    const char* shapes;
  } kNets[] = {
      {"stored_then_instance_norm", "[1,4,13,8]"}, {"stored_then_instance_norm", "[3,4,13,8]"},
      {"stored_then_group_norm", "[1,4,13,8]"},    {"stored_then_group_norm", "[3,4,13,8]"},
      {"stored_then_softmax", "[1,5,7]"},          {"stored_then_softmax", "[2,5,7]"},
      {"stored_then_row_sum", "[30,65]"},          {"stored_then_row_sum", "[7,33]"},
      {"stored_then_row_max", "[30,65]"},
  };
  for (const char* mode : {"fp32", "fp16", "bf16"})
    for (const auto& n : kNets) {
      SCOPED_TRACE(std::string(mode) + " " + n.net + " " + n.shapes);
      compile_checked(n.net, n.shapes, "", mode);
    }
}

// The 16-bit modes' row sum of a division of 16-bit results (FP32, each
// element carrying their rounding) is judged on the chip's own input: it
// passes on inputs of two kinds and seeds, and a spoiled sum stops.
TEST_F(NormMaskNets, RowSumOfACarriedDivisionIsJudgedOnItsInput) {
  for (const char* mode : {"fp16", "bf16"}) {
    SCOPED_TRACE(mode);
    passes_and_spoils_fail("stored_then_row_sum", "[30,65]",
                           {"rows_normal0", "rows_normal1", "rows_uniform0", "rows_uniform1"},
                           "(QYNET_REDUCE_FULL)", {":all:x1.01", ":random:2b"}, mode);
  }
}

// A softmax over any axis of five, its result read by an add, at sizes of
// 1, primes and batch 2.
TEST_F(NormMaskNets, SoftmaxOfFiveAxesBeforeAnAddPassesTheCheck) {
  for (int dim : {-1, -2, -3, 1}) {
    for (const char* s : {"[1,1,1,2,2]", "[2,1,1,3,5]", "[1,2,3,4,5]", "[1,1,3,1,7]"})
      compile_checked("softmax_add_" + std::to_string(dim + 3), s);
  }
}

// The same for reductions over one or two of the last three axes and a
// layer norm over the last.
TEST_F(NormMaskNets, ReductionsOfFiveAxesBeforeAnAddPassTheCheck) {
  for (const char* kind :
       {"sum_h", "amax_h", "max_h", "mean_w", "amax_hw", "sum_d", "layer_norm_w"}) {
    for (const char* s : {"[1,1,1,2,2]", "[1,2,3,4,5]", "[2,3,5,7,9]"})
      compile_checked(std::string("reduced_add_") + kind, s);
  }
}

TEST_F(NormMaskNets, SelfAttentionBlockPassesTheCheck) {
  compile_checked("self_attention", "[1,10,64]");
}

// Masks of every size an attention layer gives, in the broadcast forms a
// transformer uses: a mask row per sequence ([1,1,1,S]), a mask plane shared
// by the heads ([1,1,S,S]) and a full-size mask, against scores [1,H,S,S].
TEST_F(NormMaskNets, MaskedFillOfAnyMaskSizePassesTheCheck) {
  const struct {
    const char* net;
    const char* shapes;
  } cases[] = {
      {"masked_fill_neg_inf", "[1,1,16,16],[1,1,16,16]"},
      {"masked_fill_lowest", "[1,4,64,64],[1,4,64,64]"},
      {"masked_fill_zero", "[1,1,32,256],[1,1,32,256]"},
      {"masked_fill_neg_inf", "[1,1,256,256],[1,1,256,256]"},
      {"masked_fill_lowest", "[1,12,128,128],[1,1,1,128]"},
      {"masked_fill_neg_inf", "[1,12,128,128],[1,1,128,128]"},
      {"masked_fill_zero", "[1,12,77,77],[1,12,77,77]"},
      // Rows of 4100 in column slices, each in ping-pong sections.
      {"masked_fill_lowest", "[1,1,1024,4100],[1,1,1,4100]"},
      // BERT-base's longest sequence in the three forms (about a second each).
      {"masked_fill_neg_inf", "[1,12,512,512],[1,1,512,512]"},
      {"masked_fill_lowest", "[1,12,512,512],[1,1,1,512]"},
      {"masked_fill_zero", "[1,12,512,512],[1,12,512,512]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shapes);
    compile_checked(c.net, c.shapes);
  }
  compile_checked("masked_fill_token_mask", "[1,12,128,128],[1,128]", "[1, int64, 0, 2]");
}

// A chain of layers lowered from one layer norm has its last output
// referenced only: the steps between still round, and a row of small
// deviation divides those roundings. A correct compile passes on inputs of
// two kinds and seeds; the deepest norm's output scaled by 1.01, or one
// element moved by 1 % of its range (1000 times its own rule), fails the
// compile naming the layer norm. Rows of very different deviation keep the
// spoils failing too.
TEST_F(NormMaskNets, OffsetLayerNormsPassTheCheckAndSpoilsFail) {
  for (const char* net : {"offset_layer_norms", "outlier_rows_layer_norm"})
    passes_and_spoils_fail(net, "[1,16,32]", {"normal0", "normal1", "uniform0", "uniform1"},
                           "aten::layer_norm", {":all:x1.01", ":random:1000b"});
}

// A layer norm over one feature, read by running sums along an axis of one
// and of 32: the framework's result differs from the bias by its own mean's
// rounding times 1 / sqrt(eps), and the sums carry the norm's deviation; a
// correct compile passes, the norm's output scaled by 1.01 fails.
TEST_F(NormMaskNets, LayerNormOfOneFeaturePassesAndSpoilsFail) {
  passes_and_spoils_fail("layer_norm_of_one", "[1,16,32]",
                         {"normal0", "normal1", "uniform0", "uniform1"}, "aten::layer_norm",
                         {":all:x1.01"});
}

// A layer norm over a last axis of one: the chip's output is the bias, the
// framework's is off it by its fused product's rounding times 1 / sqrt(eps);
// rows the optimiser lays along another axis (a view rounded up past 32767
// of them), a net input of one element and rows of rank 2 pass on inputs of three kinds; the output
// scaled by 1.01 fails naming the norm.
TEST_F(NormMaskNets, LayerNormOverALastAxisOfOnePassesAndSpoilsFail) {
  if (!qytest::python_has_module("skimage")) GTEST_SKIP() << "no scikit-image";
  passes_and_spoils_fail("lone_layer_norm", "[1,7,1]",
                         {"rows7_normal0", "rows7_uniform1", "rows7_photo0"}, "aten::layer_norm",
                         {":all:x1.01"});
  passes_and_spoils_fail("lone_layer_norm", "[32767,1,1]", {"rows32767_normal0"},
                         "aten::layer_norm", {":all:x1.01"});
  passes_and_spoils_fail("lone_layer_norm", "[1]", {"flat1_normal0"}, "aten::layer_norm",
                         {":all:x1.01"});
  // Of rank 2 the optimiser puts an axis in and takes it out between the
  // steps (the norm is compared in its layer group, the output's view
  // stored after it).
  passes_and_spoils_fail("lone_layer_norm", "[65,1]", {"rank2_normal0", "rank2_uniform1"},
                         "(QYNET_RESHAPE)", {":all:x1.01"});
}

// A group norm of a group the framework holds equal (a softmax of equal
// logits: its output 0) and an instance norm over two elements a channel:
// the chip's unit of its input, or the framework's of its centring, grows
// by 1 / s, up to 1 / sqrt(eps); both pass on inputs of three kinds, and an
// element moved by twice its bound (the instance norm's output scaled by
// 1.01 too) fails naming the norm. The instance norm read by an add in a
// layer group passes too, and the add's output scaled stops.
TEST_F(NormMaskNets, NormsOfNearlyEqualGroupsPassAndSpoilsFail) {
  if (!qytest::python_has_module("skimage")) GTEST_SKIP() << "no scikit-image";
  passes_and_spoils_fail("instance_norm_of_two", "[12,33,2]",
                         {"pairs_normal0", "pairs_uniform1", "pairs_photo0"},
                         "(QYNET_GROUP_NORM)", {":all:x1.01", ":random:2b"});
  passes_and_spoils_fail("instance_norm_of_two_added", "[12,33,2]", {"pairs_normal0"},
                         "aten::add", {":all:x1.01"});
  passes_and_spoils_fail("group_norm_of_equal_softmax", "[1,1,1,8]",
                         {"logits_normal0", "logits_uniform1", "logits_photo0"},
                         "(QYNET_GROUP_NORM)", {":random:2b"});
}

// A group or instance norm whose input carries a deviation large for its
// values (the difference of two offset convolutions) passes the check on
// inputs of three kinds and two seeds: the norm passes that deviation on,
// scaled by its weights over the group's deviation. Its output scaled by
// 1.01 or 1.005, or one element moved by twice its bound, still fails
// naming it, also beside a group of one value (s = sqrt(eps)).
TEST_F(NormMaskNets, NormsOfACancellingDifferencePassTheCheckAndSpoilsFail) {
  for (const char* net : {"cancelled_group_norm", "cancelled_instance_norm"})
    passes_and_spoils_fail(net, "[1,3,32,32]",
                           {"image_normal0", "image_normal1", "image_uniform110",
                            "image_uniform111", "image_uniform010", "image_uniform011"},
                           "(QYNET_GROUP_NORM)", {":all:x1.01", ":all:x1.005", ":random:2b"});
}

TEST_F(NormMaskNets, Densenet121PassesTheCheck) { compile_checked("densenet121", "[1,3,64,64]"); }

}  // namespace
