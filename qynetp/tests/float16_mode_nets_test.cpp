// Small traced nets compiled in the 16-bit layer modes (FP16, BF16) for the
// QY7104X, every result compared with PyTorch's on the C model: a layer
// reading one tensor several times, and divisions and most activations,
// which the chip computes in FP32 only; and resnet18 and mobilenet_v2
// compiled with --dyn=true, whose run checks every layer's result as it
// computes it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cmp_mutation_harness.h"
#include "nn_converter_fixtures.h"
#include "test_util.h"
#include "torch_fixtures.h"

namespace {

const char* kFloat16Script = R"PY(
import os

import numpy as np
import torch.nn.functional as F

torch.manual_seed(16)


def trace(name, f, *shapes, **buffers):
    ex = tuple(torch.randn(*s) for s in shapes)
    torch.jit.trace(Fn(f, **buffers).eval(), ex, check_trace=False).save(out + "/" + name + ".pt")


# One tensor read twice or more by a concat (stack, cat) after a layer
# whose result the mode converts.
w = torch.randn(16, 1, 5, 5) * 0.2
b = torch.randn(16) * 0.1
trace("conv_stack", lambda m, x: torch.stack([F.conv2d(x, m.w, m.b, 2, 2)] * 2, -4), (1, 1, 5, 5),
      w=w, b=b)
trace("pool3d_stack", lambda m, x: torch.stack([F.adaptive_avg_pool3d(x.unsqueeze(3), 1)] * 2, -1),
      (1, 1, 1, 1))
trace("cat_thrice_flatten", lambda m, x: torch.flatten(torch.cat([F.relu6(x * 4)] * 3, -2), 1),
      (2, 8, 5, 63))
trace("cat_twice_shared",
      lambda m, x: (lambda p: (torch.cat([p, p], 1), torch.sigmoid(p)))(F.avg_pool2d(x, 2)),
      (2, 3, 8, 8))
# Divisions: the chip divides in FP32 only.
trace("div_tensor", lambda m, x, y: x / torch.exp(y), (2, 3, 17), (2, 3, 17))
trace("div_broadcast", lambda m, x: x / (m.d.abs() + 0.5), (2, 3, 17), d=torch.randn(1, 17))
trace("div_number", lambda m, x: x / 3, (2, 3, 17))
trace("number_div", lambda m, x: 2 / torch.exp(x), (2, 3, 17))
# A floor division rounds its quotient in the layer's type.
trace("floor_div", lambda m, x, y: torch.div(x * 7, y + 2, rounding_mode="floor"), (2, 3, 17),
      (2, 3, 17))
# An add with alpha whose scaled operand is broadcast.
trace("add_alpha_broadcast", lambda m, x, y: torch.add(y, x, alpha=2), (65,), (1,))
# Scaled sums the rewrites fold into one eltwise with coefficients (a
# quotient by a number, a product by alpha, a product by a number).
trace("add_alpha_quotient", lambda m, x, y: torch.add(x / 0.934, y, alpha=3), (2, 2), (2, 2))
trace("add_alpha_quotient_self", lambda m, x: torch.add(x / 0.434, x, alpha=-1), (2, 2))
trace("sub_alpha_quotient", lambda m, x, y: torch.sub(x / 0.934, y, alpha=2), (2, 2), (2, 2))
trace("products_summed", lambda m, x, y: x * 2.5 + y * -3.0, (2, 2), (2, 2))
# A net output that other layers read too: one the mode keeps in FP32 (a
# permute), one it converts (a product), before and after the output.
trace("output_read_again",
      lambda m, x: (lambda p: (p, p.permute(1, 3, 2, 0)))(F.max_pool2d(x, 2, 2, 1)), (1, 3, 33, 13))
trace("output_read_twice",
      lambda m, x: (lambda y: (y.transpose(1, 2), y, y * 2.0))(F.conv2d(x, m.w, m.b, 2, 2)),
      (1, 1, 5, 5), w=w, b=b)
# Constants past the 16-bit type's range (transformers' attention masks use
# the FP32 minimum): narrowed, they would be infinities, and 0 * -inf is NaN.
lowest = torch.finfo(torch.float32).min
trace("mask_times_lowest", lambda m, x: (1.0 - (x > 0.5).float()) * lowest, (2, 1, 1, 9))
trace("lowest_times_mask", lambda m, x: x * m.c, (2, 3, 9), c=torch.full((3, 9), lowest).triu(1))
trace("causal_lowest_bias", lambda m, s: F.softmax(s + m.c, -1), (1, 2, 7, 7),
      c=torch.full((7, 7), lowest).triu(1))
trace("scaled_past_range", lambda m, x: (x - 0.5) * 1e6 * 1e-6, (2, 5, 11))
trace("difference_times_lowest", lambda m, x: (1.0 - x) * lowest, (1, 2, 3, 9))
trace("product_times_lowest", lambda m, x, y: (x * y) * lowest, (1, 1, 9, 9), (1, 1, 9, 9))
# Products by constants below FP16's smallest normal (a subnormal there, a
# few percent off), of values about a hundred.
for name, c in (("times_1e-6", 1e-6), ("times_minus_3e-7", -3e-7), ("times_2e-5", 2e-5)):
    trace("product_" + name, lambda m, x, c=c: x * c, (1, 3, 8, 8))
# Running sums in the type: cancellation after large partial sums, on a
# net input and on a 16-bit product.
trace("cumsum_rows", lambda m, x: torch.cumsum(x, -2), (3, 3, 9, 33))
trace("cumsum_last", lambda m, x: torch.cumsum(x * 3, -1), (3, 3, 9, 33))
trace("cumsum_first", lambda m, x: torch.cumsum(x, 0), (3, 3, 9, 33))
# A 1-D result the layer group folds into a view rounded up past its
# length (C x h with a tail of no element), its abs and its quotient.
trace("folded_abs_div", lambda m, x: (lambda v: v / (v.abs() + 1.0))(x - F.relu6(x * 4)), (1000,))
# A number divided by a 16-bit result (a reciprocal and a product in FP32).
trace("number_div_product", lambda m, x: 1.116 / (x * x + 1.0), (32, 1))
trace("number_div_sum_rows", lambda m, x: -0.89 / (x.abs() + 0.25), (1, 8, 9, 65))
# Activations: most of the chip's sequences exist in FP32 only.
trace("act_gelu", lambda m, x: F.gelu(x) * 2, (2, 3, 17))
trace("act_tanh", lambda m, x: torch.tanh(x) * 2, (2, 3, 17))
trace("act_erf", lambda m, x: torch.erf(x) * 2, (2, 3, 17))
trace("act_silu", lambda m, x: F.silu(x) * 2, (2, 3, 17))
trace("act_sqrt", lambda m, x: torch.sqrt(x * 2 + 9) * 2, (2, 3, 17))
trace("act_hardswish", lambda m, x: F.hardswish(x) * 2, (2, 3, 17))
trace("masked_fill", lambda m, x: x.masked_fill(x > 0.5, -3.0) * 2, (2, 3, 17))
# Softmax, group norm (global, and between chunks in a layer group), GLU and
# GRU: kernels of FP32 only.
trace("softmax", lambda m, x: torch.softmax(x * 2, -1), (2, 3, 17))
trace("log_softmax", lambda m, x: torch.log_softmax(x * 2, -1), (2, 3, 17))
trace("softmax_channels", lambda m, x: torch.softmax(x * 2, 1), (1, 4, 8, 8))
trace("group_norm", lambda m, x: F.group_norm(x * 2, 4, m.w, m.b), (2, 16, 5, 5),
      w=torch.rand(16) + 0.5, b=torch.rand(16) - 0.5)
trace("group_norm_chunked",
      lambda m, x: torch.chunk(F.group_norm(torch.chunk(x, 2, -2)[1], 2, m.w, m.b), 2, -2)[0],
      (1, 256, 3), w=torch.rand(128) + 0.5, b=torch.rand(128) - 0.5)
trace("glu", lambda m, x: F.glu(x * 2, -1), (2, 6, 16))


class Gru(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.g = torch.nn.GRU(8, 12, batch_first=True)

    def forward(self, x):
        return self.g(x * 2)[0]


torch.jit.trace(Gru().eval(), torch.randn(2, 5, 8)).save(out + "/gru.pt")
# An attention's scores plus a padding mask, softmax in a layer group: the
# mode adds in the 16-bit type and the softmax reads the widened sum.
trace("masked_scores_softmax", lambda m, s, g: F.softmax(
    s * 0.125 + (1.0 - (g > 0).float())[:, None, None, :] * -1e4, -1), (2, 3, 4, 6), (2, 6))
# GPT-2's masks on scores of two products: a causal where to the FP32
# minimum, then the padding mask's FP32 minimum added; narrowed, both are
# infinities.
masked = torch.Generator().manual_seed(7)
trace("causal_where_padding_mask", lambda m, x, g: F.softmax(
    torch.where(m.c, (x[:, :, 2:] @ m.wq) @ (x @ m.wk).transpose(-1, -2) * 0.125,
                torch.tensor(lowest)) + (1.0 - (g > 0).float())[:, None, None, :] * lowest, -1),
      (2, 3, 6, 16), (2, 6), c=torch.ones(4, 6).tril(2).bool(),
      wq=torch.randn(16, 16, generator=masked), wk=torch.randn(16, 16, generator=masked))
for kind in ("normal", "uniform"):
    for seed in (0, 1, 2):
        g = np.random.default_rng(seed)
        d = "%s/masked_%s%d" % (out, kind, seed)
        os.makedirs(d)
        x = g.standard_normal((2, 3, 6, 16)) if kind == "normal" else g.uniform(-2, 2, (2, 3, 6, 16))
        np.save(d + "/input0.npy", x.astype(np.float32))
        np.save(d + "/input1.npy", g.uniform(-1, 3, (2, 6)).astype(np.float32))
for kind in ("normal", "uniform"):
    for seed in (0, 1, 2):
        g = np.random.default_rng(seed)
        d = "%s/scores_%s%d" % (out, kind, seed)
        os.makedirs(d)
        x = g.standard_normal((2, 3, 4, 6)) * 12 if kind == "normal" else g.uniform(-24, 24, (2, 3, 4, 6))
        np.save(d + "/input0.npy", x.astype(np.float32))
        np.save(d + "/input1.npy", g.uniform(-1, 3, (2, 6)).astype(np.float32))


def save_inputs(name, shape, bound, *more):
    """One input of `shape` (and one of each of `more`) in
    "<name>_<kind><seed>": standard normal and uniform in [-bound, bound],
    seeds 0 to 2."""
    for kind in ("normal", "uniform"):
        for seed in (0, 1, 2):
            g = np.random.default_rng(seed)
            d = "%s/%s_%s%d" % (out, name, kind, seed)
            os.makedirs(d)
            for k, s in enumerate((shape,) + more):
                x = g.standard_normal(s) if kind == "normal" else g.uniform(-bound, bound, s)
                np.save(d + "/input%d.npy" % k, x.astype(np.float32))


# Self-attention probabilities of scores the softmax reads as the 16-bit
# product left them (whisper's form: each operand scaled by d^-1/4, no
# mask), in a layer group at 7 and 24 positions and alone in global memory
# at 1100.
class SelfAttention(torch.nn.Module):
    def __init__(self, c, heads):
        super().__init__()
        self.heads = heads
        self.d = c // heads
        self.q = torch.nn.Linear(c, c)
        self.k = torch.nn.Linear(c, c, bias=False)

    def forward(self, x):
        b, t, c = x.shape
        d = self.d
        q = self.q(x).view(b, t, self.heads, d).transpose(1, 2) * d ** -0.25
        k = self.k(x).view(b, t, self.heads, d).transpose(1, 2) * d ** -0.25
        return F.softmax(q @ k.transpose(-1, -2), -1).transpose(1, 2)


for t in (7, 24, 1100):
    torch.jit.trace(SelfAttention(64, 4).eval(), torch.randn(2, t, 64)).save(
        out + "/self_attention_%d.pt" % t)
    save_inputs("attention_%d" % t, (2, t, 64), 2)
# A softmax of scores computed in the 16-bit type, for --dyn=true runs.
for t in (7, 24):
    trace("scaled_scores_softmax_%d" % t,
          lambda m, x: F.softmax(F.relu(x * 4) * 0.5 - 1, -1).transpose(1, 2), (2, 4, t, t))
    save_inputs("scores_%d" % t, (2, 4, t, t), 2)
for kind in ("normal", "uniform"):
    for seed in (0, 1):
        g = np.random.default_rng(seed)
        d = "%s/tiny_%s%d" % (out, kind, seed)
        os.makedirs(d)
        x = g.standard_normal((1, 3, 8, 8)) * 100 if kind == "normal" else g.uniform(-200, 200, (1, 3, 8, 8))
        np.save(d + "/input0.npy", x.astype(np.float32))


# A zero or constant pad of a 16-bit convolution's result (Keras'
# ZeroPadding2D after a convolution, ResNet50V2's pool1_pad): the pad
# copies the judged result, its reference the convolution's.
pad_w = torch.randn(16, 3, 7, 7) * 0.1
pad_b = torch.randn(16) * 0.1
trace("conv_pad_pool", lambda m, x: F.max_pool2d(F.pad(F.conv2d(x, m.w, m.b, 2, 3), (1, 1, 1, 1)), 3, 2),
      (2, 3, 64, 64), w=pad_w, b=pad_b)
trace("conv_pad_value", lambda m, x: F.pad(F.conv2d(x, m.w, m.b, 2, 3), (1, 2, 0, 3), value=0.5) * 2,
      (2, 3, 64, 64), w=pad_w, b=pad_b)
save_inputs("padded", (2, 3, 64, 64), 1)
save_inputs("scan", (3, 3, 9, 33), 1)
# Convolutions of one input channel (a grey image's first layer), after a
# reflect or a constant pad and alone, and a 3-D one.
one_w = torch.randn(16, 1, 5, 5) * 0.2
for mode in ("reflect", "constant"):
    trace("one_channel_conv_after_%s_pad" % mode, lambda m, x, mode=mode: F.conv2d(
        F.pad(x, (0, 1, 2, 0), mode=mode, **({"value": 1.5} if mode == "constant" else {})),
        m.w, m.b, padding=1, dilation=2), (1, 1, 15, 8), w=one_w, b=torch.randn(16) * 0.1)
trace("one_channel_conv", lambda m, x: F.conv2d(x, m.w, m.b, 2, 1), (1, 1, 15, 8), w=one_w,
      b=torch.randn(16) * 0.1)
save_inputs("one_channel", (1, 1, 15, 8), 2)
trace("one_channel_conv3d", lambda m, x: F.conv3d(x, m.w, m.b, padding=1), (1, 1, 4, 9, 9),
      w=torch.randn(8, 1, 3, 3, 3) * 0.2, b=torch.randn(8) * 0.1)
save_inputs("one_channel_3d", (1, 1, 4, 9, 9), 2)
save_inputs("recip32", (32, 1), 2)
save_inputs("recip8", (1, 8, 9, 65), 2)
for n in (1000, 4099, 32767, 65535):
    save_inputs("folded%d" % n, (n,), 3)
# A 16-bit pool's result read by a view that a 16-bit layer reads and by
# divisions, which stay FP32: the divisions keep their widened operand.
for name, pool in (("avg_pooled", F.avg_pool1d), ("max_pooled", F.max_pool1d)):
    trace(name + "_div_beside_view", lambda m, x, pool=pool: (lambda v: (
        v.unsqueeze(3), v / (v.abs() + 1.0), v / (m.d.abs() + 0.5), v @ m.w.t()))(pool(x, 2, 2)),
          (2, 5, 17), d=torch.randn(1, 8), w=torch.randn(7, 8))
save_inputs("pooled", (2, 5, 17), 2)
# 16-bit sums over one axis, alone: a mask of row sums (a window of 3),
# the middle axis (33), the first (5).
trace("row_sums_mask", lambda m, x: x.masked_fill(x.sum(1, keepdim=True) > 0, 0.0), (3, 3))
save_inputs("rows3", (3, 3), 2)
trace("sum_middle", lambda m, x: x.sum(1) * 2, (2, 33, 7))
save_inputs("middle33", (2, 33, 7), 2)
trace("sum_first", lambda m, x: x.sum(0), (5, 3, 7))
save_inputs("first5", (5, 3, 7), 2)
# Reductions over axes that alternate with kept ones past the kernels'
# four: built as reductions of groups of axes, the mean's parts in FP32.
trace("alternating_reductions", lambda m, x: x.mean(dim=(1, 3)) + x.amax(dim=(1, 3)),
      (2, 3, 5, 7, 4))
save_inputs("alternating", (2, 3, 5, 7, 4), 2)
# An FP32 masked fill of rows picked from a 16-bit minimum.
trace("picked_minimum_fill", lambda m, x: (lambda v: v.masked_fill(v.sum(1, keepdim=True) > 0, -2.0))(
    torch.amin(x.view(13, 1, 4, 1, 7), -1).index_select(-3, m.i)), (4, 13, 7),
      i=torch.tensor([0]))
save_inputs("picked13", (4, 13, 7), 2)
# The host's gather of an FP32 quotient of a widened 16-bit divisor.
trace("gather_of_quotient", lambda m, x: torch.gather(3.0 / (x.abs() + 1.0), 1, m.i),
      (2, 3, 4, 5), i=torch.randint(0, 3, (2, 2, 4, 5), generator=torch.Generator().manual_seed(3)))
save_inputs("quotient", (2, 3, 4, 5), 2)


# Heads of an FC's result by a view of the traced shape (a dynamic shape
# assignment), then the scores of two such and their softmax, for
# --dyn=true runs at batch 1 and 2.
class HeadsView(torch.nn.Module):
    def __init__(self, form):
        super().__init__()
        self.form = form
        self.q = torch.nn.Linear(64, 64)
        self.k = torch.nn.Linear(64, 64, bias=False)

    def forward(self, x):
        b, t, c = x.shape
        q = self.q(x).view(b, t, 4, 16).transpose(1, 2) * 0.5
        if self.form == "view":
            return q
        k = self.k(x).view(b, t, 4, 16).transpose(1, 2) * 0.5
        w = q @ k.transpose(-1, -2)
        if self.form == "scores":
            return w
        return torch.softmax(w, -1).transpose(1, 2)


for form in ("view", "scores", "softmax"):
    for b, t in ((1, 7), (2, 24), (2, 7), (1, 24)):
        torch.jit.trace(HeadsView(form).eval(), torch.randn(b, t, 64)).save(
            out + "/heads_%s_%d_%d.pt" % (form, b, t))
for b, t in ((1, 7), (2, 24), (2, 7), (1, 24)):
    save_inputs("heads_%d_%d" % (b, t), (b, t, 64), 2)


# An FC's result split into heads (an attention's qkv), each read again.
trace("linear_split_heads",
      lambda m, x: tuple(t.reshape(2, 4, 64) for t in F.linear(x, m.w, m.b).split(256, -1)),
      (2, 1, 768), w=torch.randn(768, 768) * 0.1, b=torch.randn(768) * 0.1)
save_inputs("split", (2, 1, 768), 1)
# A pooler's first token of an FC's result (a strided slice, then its axis
# squeezed), read again by an FC.
trace("linear_select_first", lambda m, x: torch.tanh(F.linear(F.linear(x, m.w, m.b)[:, 0], m.w2)),
      (2, 13, 384), w=torch.randn(384, 384) * 0.1, b=torch.randn(384) * 0.1,
      w2=torch.randn(384, 384) * 0.05)
save_inputs("select", (2, 13, 384), 2)
# A question-answering head: a norm and a gelu block, an FC to two logits
# split in two, only the first piece returned; the other piece is still
# widened to single precision in a layer group.
qa = torch.Generator().manual_seed(3)
qa_w = lambda *s: (torch.rand(*s, generator=qa) * 2 - 1) / 768 ** 0.5
trace("linear_first_piece", lambda m, x: F.linear(F.layer_norm(
    F.gelu(F.linear(x, m.w1, m.b1)) * 4 + x, (768,)), m.w2, m.b2).split(1, -1)[0].squeeze(-1),
      (2, 27, 768), w1=qa_w(768, 768), b1=qa_w(768), w2=qa_w(2, 768), b2=qa_w(2))
save_inputs("qa", (2, 27, 768), 2)
# An attention's qkv split in a layer group: the scores read two parts.
trace("qkv_split_scores", lambda m, x: (lambda q, k, v: (q @ k.transpose(-1, -2), v * 2))(
    *F.linear(x, m.w, m.b).split(32, -1)), (2, 2, 32), w=torch.randn(96, 32) * 0.2,
      b=torch.randn(96) * 0.1)
save_inputs("qkv", (2, 2, 32), 2)
# A decoder step's key cache joined to the step's keys: the cache a
# constant, the keys a product with constant weights.
g = torch.Generator().manual_seed(5)
trace("key_cache_cat", lambda m, x: torch.cat([m.ck, x @ m.wk], 1), (2, 2, 16),
      wk=torch.randn(16, 16, generator=g) * 0.25, ck=torch.randn(2, 3, 16, generator=g))
save_inputs("cache", (2, 2, 16), 2)
class GptStep(torch.nn.Module):
    """A GPT-2-like block's decoder step: the new tokens' attention over a
    key/value cache of `tc` tokens, then the MLP; the joined cache returned."""

    def __init__(self, b, tc, d=32, heads=2):
        super().__init__()
        self.h = heads
        self.ln1, self.ln2 = torch.nn.LayerNorm(d), torch.nn.LayerNorm(d)
        self.attn, self.proj = torch.nn.Linear(d, 3 * d), torch.nn.Linear(d, d)
        self.fc, self.out = torch.nn.Linear(d, 4 * d), torch.nn.Linear(4 * d, d)
        self.register_buffer("ck", torch.randn(b, heads, tc, d // heads))
        self.register_buffer("cv", torch.randn(b, heads, tc, d // heads))

    def forward(self, x):
        B, T, d = x.shape
        tc = self.ck.shape[2]
        q, k, v = self.attn(self.ln1(x)).split(d, -1)
        heads = lambda t: t.view(B, T, self.h, d // self.h).transpose(1, 2)
        q, k, v = heads(q), torch.cat([self.ck, heads(k)], 2), torch.cat([self.cv, heads(v)], 2)
        s = q @ k.transpose(-1, -2) / (d // self.h) ** 0.5
        causal = torch.arange(tc + T)[None, :] > torch.arange(T)[:, None] + tc
        s = s.masked_fill(causal, torch.finfo(torch.float32).min)
        x = x + self.proj((torch.softmax(s, -1) @ v).transpose(1, 2).reshape(B, T, d))
        return x + self.out(F.gelu(self.fc(self.ln2(x)))), k, v


for name, b, t, tc in (("gpt_step", 2, 2, 3), ("gpt_step_b1", 1, 1, 5)):
    torch.jit.trace(GptStep(b, tc).eval(), torch.randn(b, t, 32), check_trace=False).save(
        out + "/" + name + ".pt")
    save_inputs(name, (b, t, 32), 2)
# A layer norm of a residual stream as wide as GPT-2's (values in the
# hundreds): the squares of its variance pass FP16's range, the variance not.
trace("wide_layer_norm", lambda m, x: F.layer_norm(x * 100, (64,), m.w, m.b), (2, 3, 64),
      w=torch.randn(64) * 0.5 + 1, b=torch.randn(64) * 0.1)
save_inputs("wide_ln", (2, 3, 64), 3)
# A text encoder's first steps: an embedding sum with an outlier feature,
# its layer norm, a linear layer with an outlier row, gelu and the layer
# norm of the residual sum, gains far from 1 as trained ones are (0.15 to
# 0.95). The second norm divides its input's 16-bit deviation by rows of
# small s.
text = torch.Generator().manual_seed(3)
text_pos = torch.randn(13, 64, generator=text) * 0.5
text_pos[:, 5] += 40.0
text_w = torch.randn(64, 64, generator=text) / 8
text_w[7] *= 30
trace("text_layer_norms", lambda m, x: (lambda h: F.layer_norm(
    h + F.gelu(F.linear(h, m.w, m.b)), (64,), m.g2, m.b2))(
        F.layer_norm(x + m.pos, (64,), m.g1, m.b1)), (2, 13, 64), pos=text_pos,
      g1=torch.rand(64, generator=text) * 0.8 + 0.15, b1=torch.randn(64, generator=text) * 0.05,
      w=text_w, b=torch.randn(64, generator=text) * 0.1,
      g2=torch.rand(64, generator=text) * 0.4 + 0.3, b2=torch.randn(64, generator=text) * 0.1)
save_inputs("ln_text", (2, 13, 64), 2)
# A layer norm of the sum of two linear layers whose offsets cancel (+-d
# on every feature, trained-like gains): the sum is small but carries the
# 16-bit rounding of values near d, which each row's s divides.
for name, width, d in (("cancelled_layer_norm_64", 64, 100.0), ("cancelled_layer_norm_128", 128, 30.0)):
    cg = torch.Generator().manual_seed(3)
    trace(name, lambda m, x, k=width: F.linear(F.layer_norm(
        F.linear(x, m.w1, m.b1) + F.linear(x, m.w2, m.b2), (k,), m.g, m.beta), m.w3),
          (2, 13, 32), w1=torch.randn(width, 32, generator=cg) / 32 ** 0.5,
          b1=torch.randn(width, generator=cg) * 0.1 + d,
          w2=torch.randn(width, 32, generator=cg) / 32 ** 0.5,
          b2=torch.randn(width, generator=cg) * 0.1 - d,
          g=torch.rand(width, generator=cg) * 0.8 + 0.15, beta=torch.randn(width, generator=cg) * 0.05,
          w3=torch.randn(16, width, generator=cg) / width ** 0.5)
save_inputs("ln_cancel", (2, 13, 32), 2)
# T5's layer norm (a root mean square of the residual stream, values in the
# tens): the 16-bit square of a 16-bit result carries twice its rounding.
sq = torch.Generator().manual_seed(21)
rms = lambda h, g: h * torch.rsqrt(h.pow(2).mean(-1, keepdim=True) + 1e-6) * g
trace("linear_rms_norm", lambda m, x: rms(F.linear(x, m.w, m.b) + F.linear(x, m.w2), m.g),
      (2, 17, 64), w=torch.randn(64, 64, generator=sq) * 2, b=torch.randn(64, generator=sq) * 5,
      w2=torch.randn(64, 64, generator=sq) * 2, g=torch.rand(64, generator=sq) + 0.5)
trace("conv_rms_norm", lambda m, x: rms(F.conv2d(x, m.w, m.b, padding=1), m.g),
      (1, 3, 16, 16), w=torch.randn(8, 3, 3, 3, generator=sq) * 3,
      b=torch.randn(8, generator=sq) * 10, g=torch.rand(16, generator=sq) + 0.5)
save_inputs("rms", (2, 17, 64), 3)
# Layers reading the 16-bit narrowing of a result only FP32 computes (a
# gelu): the narrowing has no reference of its own, its source has.
trace("gelu_avgpool", lambda m, x: F.avg_pool2d(F.gelu(x), 3, 2, 1), (1, 3, 16, 16))
trace("gelu_maxpool", lambda m, x: F.max_pool2d(F.gelu(x), 3, 2, 1), (1, 3, 16, 16))
trace("gelu_global_pool", lambda m, x: F.adaptive_avg_pool2d(F.gelu(x), 1), (1, 3, 16, 16))
trace("gelu_bilinear", lambda m, x: F.interpolate(F.gelu(x), scale_factor=2, mode="bilinear",
                                                  align_corners=False), (1, 3, 16, 16))
trace("gelu_linear", lambda m, x: F.linear(F.gelu(x), m.w, m.b), (1, 3, 16, 16),
      w=torch.randn(24, 16) * 0.25, b=torch.randn(24) * 0.1)
import skimage.data
from skimage.transform import resize
photos = [resize(p[:, 100:400] / 255.0, (16, 16), anti_aliasing=True).transpose(2, 0, 1)
          for p in (skimage.data.chelsea(), skimage.data.astronaut(), skimage.data.coffee())]
for kind in ("normal", "uniform", "photo"):
    for seed in (0, 1, 2):
        g = np.random.default_rng(seed)
        d = "%s/after_gelu_%s%d" % (out, kind, seed)
        os.makedirs(d)
        x = {"normal": lambda: g.standard_normal((1, 3, 16, 16)) * 2,
             "uniform": lambda: g.uniform(-4, 4, (1, 3, 16, 16)),
             "photo": lambda: (photos[seed][None] - 0.45) / 0.225}[kind]()
        np.save(d + "/input0.npy", np.ascontiguousarray(x, dtype=np.float32))
# The values a max over an axis and a top-k pick from a 16-bit result.
picks = torch.Generator().manual_seed(9)
pick_w = torch.randn(8, 3, 3, 3, generator=picks) * 0.3
trace("conv_max_values", lambda m, x: torch.max(F.conv2d(x, m.w, padding=1), 1), (1, 3, 16, 16),
      w=pick_w)
trace("conv_topk_values", lambda m, x: torch.topk(F.conv2d(x, m.w, padding=1).flatten(1), 5, -1)[0],
      (1, 3, 16, 16), w=pick_w)
# The host's grid sampler of a 16-bit result at constant places (raft's
# first look-up of its correlation pyramid).
trace("conv_grid_sample", lambda m, x: F.grid_sample(F.conv2d(x, m.w, padding=1), m.g,
                                                   align_corners=True), (1, 3, 16, 16), w=pick_w,
      g=torch.rand(1, 5, 7, 2, generator=picks) * 2.2 - 1.1)
# GPT-2's gelu as transformers writes it out (the tanh form), after an FC
# whose results pass 40: their cubes pass FP16's range, though PyTorch's
# FP16 gelu of the same values does not.
wide = torch.Generator().manual_seed(40)
trace("fc_written_gelu", lambda m, x: (lambda h: 0.5 * h * (1.0 + torch.tanh(
    0.7978845608028654 * (h + 0.044715 * torch.pow(h, 3.0)))))(F.linear(x, m.w, m.b)),
      (1, 3, 16, 16), w=torch.randn(24, 16, generator=wide) * 6,
      b=torch.randn(24, generator=wide))
for kind in ("normal", "uniform"):
    for seed in (0, 1):
        g = np.random.default_rng(seed)
        x = g.standard_normal((1, 1, 9, 9)) if kind == "normal" else g.uniform(-1, 1, (1, 1, 9, 9))
        os.makedirs("%s/%s%d" % (out, kind, seed))
        np.save("%s/%s%d/input0.npy" % (out, kind, seed), x.astype(np.float32))
        # A gate of at most 1/4 keeps the products of the FP32 range.
        np.save("%s/%s%d/input1.npy" % (out, kind, seed),
                g.uniform(-0.25, 0.25, (1, 1, 9, 9)).astype(np.float32))
# Squeeze-excitation blocks and their 1x1 projections where FP16 holds
# values among its subnormals (an untrained net's deep layers): weights
# (se_tiny_weights), or the projection's input, its reference kept in FP16
# (se_tiny_inputs, squared to about 1e-8). Inputs: after_gelu.
def se_project(m, h):
    s = F.hardsigmoid(F.conv2d(F.relu(F.conv2d(F.adaptive_avg_pool2d(h, 1), m.f1)), m.f2))
    return F.conv2d(h * s, m.w2)
se = dict(f1=torch.randn(24, 96, 1, 1) * 0.2, f2=torch.randn(96, 24, 1, 1) * 0.2,
          w2=torch.randn(24, 96, 1, 1) * 0.15)
trace("se_tiny_weights", lambda m, x: se_project(m, F.hardswish(F.conv2d(x, m.w1))),
      (1, 3, 16, 16), w1=torch.randn(96, 3, 1, 1) * 4e-6, **se)
trace("se_tiny_inputs",
      lambda m, x: se_project(m, (lambda h: h * h)(F.hardswish(F.conv2d(x, m.w1)) * 1e-4)),
      (1, 3, 16, 16), w1=torch.randn(96, 3, 1, 1) * 0.5, **se)
# The values a masked select picks from a 16-bit result of an earlier
# subnet (its mask from the net's input): the dynamic run reads them as the
# chip left them, with the deviation the static check measured.
trace("selected_log_sum", lambda m, x: torch.masked_select(
    torch.log(F.gelu(x).abs() + 0.5), x > 0.0).sum(0, keepdim=True), (1, 1, 64))
# As long as one kernel row: the sum of a longer pick is refused (a count
# the run may take, a prime, has no fold into shorter rows).
save_inputs("picked", (1, 1, 28672), 1)
# A global average pool of 32x32 values in the hundreds (an ASPP's image
# pool after an untrained backbone): its sum passes FP16's range, its mean not.
# Inputs: after_gelu, and a batch of two in "wide_pool".
wide_pool = torch.Generator().manual_seed(88)
trace("conv_wide_global_pool", lambda m, x: F.adaptive_avg_pool2d(F.relu(F.conv2d(
    F.interpolate(x, scale_factor=2.0, mode="nearest"), m.w, m.b, padding=1)), 1), (1, 3, 16, 16),
      w=torch.randn(8, 3, 3, 3, generator=wide_pool) * 2,
      b=torch.randn(8, generator=wide_pool) * 20 + 400)
save_inputs("wide_pool", (2, 3, 16, 16), 3)
# A batch norm with a channel of a tiny weight: folded into the batch
# norm's shift, its bias divided by the scale passes FP16's range.
for name, g in (("1e6", 1e-6), ("5e4", 2e-5), ("1e3", 1e-3)):
    bn = torch.nn.BatchNorm2d(8).eval()
    with torch.no_grad():
        bn.running_mean.normal_()
        bn.running_var.uniform_(0.5, 2.0)
        bn.weight.normal_()
        bn.bias.normal_()
        bn.weight[3] = g
        bn.bias[3] = 1.5
    torch.jit.trace(bn, torch.randn(1, 8, 3, 5)).save(out + "/bn_tiny_weight_%s.pt" % name)
# What reads an attention's probabilities: returned as they stand (the
# rewrites move a transpose past the softmax, whose output then has no
# name), and the product with the values in whisper's output form.
torch.manual_seed(24)


class AttentionReader(SelfAttention):
    def __init__(self, c, heads, form):
        super().__init__(c, heads)
        self.form = form
        self.v = torch.nn.Linear(c, c)

    def forward(self, x):
        b, t, c = x.shape
        d = self.d
        q = self.q(x).view(b, t, self.heads, d).transpose(1, 2) * d ** -0.25
        k = self.k(x).view(b, t, self.heads, d).transpose(1, 2) * d ** -0.25
        w = F.softmax(q @ k.transpose(-1, -2), -1)
        if self.form == "probabilities":
            return w
        v = self.v(x).view(b, t, self.heads, d).transpose(1, 2)
        return (w @ v).transpose(1, 2).reshape(b, t, c)


for t in (7, 24):
    for form in ("probabilities", "output"):
        torch.jit.trace(AttentionReader(64, 4, form).eval(), torch.randn(2, t, 64)).save(
            out + "/attention_%s_%d.pt" % (form, t))
# 16-bit results moved in FP32 after their widening: a product carried
# beside a net input (the net's other output is a constant), a ReLU of a
# linear layer permuted.
trace("product_beside_arange", lambda m, x, n: (x.transpose(-1, -2) @ x, torch.arange(n.size(-1))),
      (1, 1, 9, 5), (1,))
save_inputs("carried", (1, 1, 9, 5), 2, (1,))
trace("linear_permute_relu", lambda m, x: (x @ m.w.t()).permute(1, 2, 0, 3).relu(), (2, 3, 4, 5),
      w=torch.randn(17, 5))
save_inputs("permuted", (2, 3, 4, 5), 2)
# FP32 activations of every other column of a widened 16-bit product
# (DETR's sine position embedding), and of a narrowed piece of it.
trace("product_pieces_sin_cos", lambda m, x: torch.stack(
    ((x.unsqueeze(-1) * m.d)[..., 0::2].sin(), (x.unsqueeze(-1) * m.d)[..., 1::2].cos()),
    4).flatten(3), (2, 16, 16), d=torch.linspace(1, 30, 128).view(1, 1, 1, 128))
trace("product_piece_gelu", lambda m, x: F.gelu((x.unsqueeze(-1) * m.d)[..., 3:67]), (2, 16, 16),
      d=torch.linspace(0.1, 3, 128).view(1, 1, 1, 128))
save_inputs("pieces", (2, 16, 16), 3)
# Bilinear reductions of a convolution's result (an output smaller than the
# input along an axis): the general path of the BF16 model.
shrink_w = torch.randn(8, 3, 3, 3) * 0.3
trace("conv_bilinear_shrink", lambda m, x: F.interpolate(F.conv2d(x, m.w, padding=1), size=(13, 21),
      mode="bilinear", align_corners=False), (2, 3, 17, 23), w=shrink_w)
trace("conv_bilinear_shrink_corners", lambda m, x: F.interpolate(F.conv2d(x, m.w, padding=1),
      size=(9, 40), mode="bilinear", align_corners=True), (2, 3, 17, 23), w=shrink_w)
trace("conv_nearest_resize", lambda m, x: F.interpolate(F.conv2d(x, m.w, padding=1), size=(40, 51),
      mode="nearest"), (2, 3, 17, 23), w=shrink_w)
trace("conv_nearest_shrink", lambda m, x: F.interpolate(F.conv2d(x, m.w, padding=1), size=(13, 21),
      mode="nearest"), (2, 3, 17, 23), w=shrink_w)
save_inputs("shrunk", (2, 3, 17, 23), 1)
# Movements with no arithmetic of a convolution's result, widened to the
# FP32 outputs: a repeat, a pixel shuffle and a reflect pad at batch 2; an
# expand of a batch-1 result and a pixel unshuffle.
move_w = torch.randn(8, 3, 3, 3) * 0.3
move_b = torch.randn(8) * 0.1
trace("conv_repeat_shuffle_reflect", lambda m, x: (lambda y: (
    y.repeat(1, 1, 2, 2), F.pixel_shuffle(y, 2), F.pad(y, (1, 1, 2, 1), mode="reflect")))(
    F.conv2d(x, m.w, m.b, padding=1)), (2, 3, 32, 31), w=move_w, b=move_b)
save_inputs("moved", (2, 3, 32, 31), 1)
trace("conv_expand_unshuffle", lambda m, x: (lambda y: (
    y.expand(2, -1, -1, -1), F.pixel_unshuffle(y, 2)))(F.conv2d(x, m.w, m.b, padding=1)),
    (1, 3, 32, 30), w=move_w, b=move_b)
save_inputs("expanded", (1, 3, 32, 30), 1)
# Pixel unshuffles of blocks wider than the block copies' column stride
# (32 FP32 or 64 16-bit columns).
trace("unshuffle_b33", lambda m, x: F.pixel_unshuffle(x, 33), (1, 2, 66, 99))
trace("unshuffle_b65", lambda m, x: F.pixel_unshuffle(x, 65), (1, 1, 65, 130))
# A decoder's key cache beside the step's widened keys, permuted whole (the
# step's input shifted beside it: the permute then runs alone).
trace("cache_beside_keys_permuted",
      lambda m, x: (torch.cat([m.c, x @ m.w], 1).permute(2, 1, 0), x + 0.058), (2, 1, 64),
      c=torch.randn(2, 13, 64), w=torch.randn(64, 64) * 0.125)
save_inputs("step", (2, 1, 64), 2)
# A ReLU between two linear layers (a transformer's feed-forward block).
for name, c, h in (("ffn", 64, 256), ("ffn_wide", 512, 2048)):
    trace("linear_relu_linear_%d" % c, lambda m, x: F.relu(x @ m.a.t()) @ m.b.t(), (2, 1, c),
          a=torch.randn(h, c) * c ** -0.5, b=torch.randn(c, h) * h ** -0.5)
    save_inputs(name, (2, 1, c), 2)
# A square of a 1-D result folded into a view past its length, reshaped
# back for its minimum.
trace("folded_square_min",
      lambda m, x: (lambda v: torch.amin(v * v, -1, keepdim=True))(F.relu6(x * 4)), (32767,))
# An FP32 power of a widened 16-bit view folded past its length (2^15 + 1),
# returned and permuted: the reshape back to the length reads the power's
# kept expectation.
trace("folded_pow_permuted",
      lambda m, x: (lambda v: (v, v.permute(1, 0, 2)))(torch.pow(x.abs() + 0.1, 0.5)),
      (1, 1, 32769))
save_inputs("folded_pow", (1, 1, 32769), 2)
# FP32 activations of a widened 16-bit 1-D result folded into a view past
# its length and run alone (the generator's forms: a cosine of a square
# beside a sum, an exponential of a clamp beside a comparison of another
# input), at 65 and 2^15 - 1 elements.
trace("folded_cos_of_square", lambda m, x: (x + x, x * x, torch.cos(x * x)), (32767,))
trace("folded_exp_of_clamp", lambda m, x, y: (torch.exp(y.clamp(-20.0, 20.0)), x < 0.0),
      (2, 1, 31, 65), (65,))
import skimage.data
camera = (skimage.data.camera().astype(np.float64).ravel() / 255.0 - 0.45) / 0.225
for kind in ("normal", "uniform", "photo"):
    for seed in (0, 1):
        g = np.random.default_rng(seed + 21)
        for name, shapes in (("folded_cos", ((32767,),)), ("folded_exp", ((2, 1, 31, 65), (65,)))):
            d = "%s/%s_%s%d" % (out, name, kind, seed)
            os.makedirs(d)
            for k, shape in enumerate(shapes):
                n = int(np.prod(shape))
                x = {"normal": lambda: g.standard_normal(n) * 2, "uniform": lambda: g.uniform(-3, 3, n),
                     "photo": lambda: camera[seed * 40000:seed * 40000 + n] * 2}[kind]()
                np.save(d + "/input%d.npy" % k, x.reshape(shape).astype(np.float32))
# Constants of a 1-D layer folded into rows rounded up past its length:
# a layer norm's weight and bias, a subtrahend and a factor of the length.
trace("folded_layer_norm_1d", lambda m, x: F.layer_norm(x, [x.shape[0]], m.w, m.b), (150,),
      w=torch.randn(150) * 0.5 + 1.0, b=torch.randn(150) * 0.1)
trace("folded_constant_sub_mul_1d", lambda m, x: ((x - m.c) * m.d, x * 0.5 - m.c), (65535,),
      c=torch.randn(65535), d=torch.rand(65535) + 0.5)
# The square root of integers cast from a float result (a host cast of the
# run's values), alone and permuted: the type pass meets a layer whose
# typing gives it an input of its own.
trace("int_sqrt", lambda m, x: torch.sqrt((x * 4.0).long().abs()), (1, 2, 1))
trace("int_sqrt_permuted", lambda m, x: torch.sqrt((x * 4.0).long().abs()).permute(1, 2, 0),
      (1, 2, 1))
# A convolution of such values (the host's cast needs a copy to the device).
trace("int_sqrt_conv", lambda m, x: F.conv2d(torch.sqrt((x * 4.0).int().abs()), m.w, m.b, padding=1),
      (1, 1, 4, 6), w=torch.randn(4, 1, 2, 2) * 0.5, b=torch.randn(4) * 0.1)
# The sum over the first axis of rows a dynamic selection picked of a
# quotient of widened 16-bit values.
trace("picked_rows_sum", lambda m, v: (lambda q: q[q.select(-1, 0) > 0].sum(0, keepdim=True))(
    v / (v.abs() + 1.0)), (2, 3, 11, 7))
for seed in (0, 1):
    g = np.random.default_rng(seed)
    p = resize(skimage.data.chelsea()[:, 100:400] / 255.0, (22, 7), anti_aliasing=True)
    for kind, x in (("normal", g.standard_normal((2, 3, 11, 7))),
                    ("uniform", g.uniform(-2, 2, (2, 3, 11, 7))),
                    ("photo", ((p.transpose(2, 0, 1) - 0.45) / 0.225).reshape(3, 2, 11, 7)
                     .transpose(1, 0, 2, 3))):
        d = "%s/picked_sum_%s%d" % (out, kind, seed)
        os.makedirs(d)
        np.save(d + "/input0.npy", np.ascontiguousarray(x, dtype=np.float32))
for kind in ("normal", "uniform", "photo"):
    for seed in (0, 1):
        g = np.random.default_rng(seed)
        d = "%s/folded_ln_%s%d" % (out, kind, seed)
        os.makedirs(d)
        x = {"normal": lambda: g.standard_normal(150), "uniform": lambda: g.uniform(-1, 1, 150),
             "photo": lambda: (photos[seed].reshape(-1)[:150] - 0.45) / 0.225}[kind]()
        np.save(d + "/input0.npy", x.astype(np.float32))
# A batch norm of the square root of an integer input described by its
# range (values the host computes from it, as it does sizes).
bn_int = dict(m=torch.randn(1) * 0.3, v=torch.rand(1) + 0.5, w=torch.randn(1) * 0.5 + 1.0,
              b=torch.randn(1) * 0.1)
torch.jit.trace(Fn(lambda m, y: F.batch_norm(torch.sqrt(y.abs()), m.m, m.v, m.w, m.b, False),
                   **bn_int).eval(), (torch.randint(-5, 5, (1, 1)),),
                check_trace=False).save(out + "/batch_norm_of_host_ints.pt")
# A softmax of rank-2 rows (it runs alone) read back by the layer group of
# the linear layer after it, as a decoder's probabilities are.
trace("softmax_rows_linear", lambda m, x: (F.softmax(x * 0.125, -1) + m.r) @ m.w.t() + m.b, (6, 33),
      r=torch.arange(33.0) * 0.01, w=torch.randn(17, 33) * 0.7, b=torch.randn(17) * 0.1)
for kind in ("normal", "uniform", "photo"):
    for seed in (0, 1):
        g = np.random.default_rng(seed)
        d = "%s/softmax_rows_%s%d" % (out, kind, seed)
        os.makedirs(d)
        x = {"normal": lambda: g.standard_normal((6, 33)), "uniform": lambda: g.uniform(-3, 3, (6, 33)),
             "photo": lambda: (photos[seed].reshape(-1)[:198].reshape(6, 33) - 0.45) / 0.225}[kind]()
        np.save(d + "/input0.npy", x.astype(np.float32))
# 16-bit element-wise products of rank-5 tensors whose last axis is 1 (a
# square, a product of two inputs), the chip's view of them [N, C, D, H]:
# each element is judged on its own operands.
trace("volume_last_one_products", lambda m, x, y: ((x.abs() + 0.1).pow(2), x * y),
      (1, 5, 7, 9, 1), (1, 5, 7, 9, 1))
for kind in ("normal", "uniform", "photo"):
    g = np.random.default_rng(3)
    d = "%s/volume_last_one_%s0" % (out, kind)
    os.makedirs(d)
    for k in range(2):
        x = {"normal": lambda: g.standard_normal(315), "uniform": lambda: g.uniform(-2, 2, 315),
             "photo": lambda: (photos[k].reshape(-1)[:315] - 0.45) / 0.225}[kind]()
        np.save(d + "/input%d.npy" % k, x.reshape(1, 5, 7, 9, 1).astype(np.float32))
# 16-bit comparisons of rank-5 tensors with a number, read by a where (the
# generator's where(v < 0.5, 0, v * v)), of a product a 3-D pool reads too
# (a layer group of depth slices) and of a net input: the chip compares the
# values rounded to the type (0.49989 times 1 is 0.5 in both), each element
# on its own operands.
trace("volume_const_compares", lambda m, x, y: (lambda v: (
    torch.where(v < 0.5, torch.zeros_like(v), v * v), F.max_pool3d(v, 2, 2, ceil_mode=True),
    (v >= -0.25) & (x > -0.5)))(x * y), (2, 3, 4, 5, 6), (2, 3, 4, 5, 6))
for kind in ("normal", "uniform", "photo"):
    for seed in (0, 1):
        g = np.random.default_rng(seed + 9)
        d = "%s/volume_compare_%s%d" % (out, kind, seed)
        os.makedirs(d)
        xs = [{"normal": lambda: g.standard_normal(720), "uniform": lambda: g.uniform(-1, 1, 720),
               "photo": lambda: (photos[k + seed].reshape(-1)[:720] - 0.45) / 0.225}[kind]()
              for k in range(2)]
        at = g.choice(720, 8, replace=False)
        xs[0][at] = 0.5 + np.array([1, -1, 2, -2, 5, -5, 9, -9]) * 1.1e-4
        xs[1][at] = 1.0
        for k in range(2):
            np.save(d + "/input%d.npy" % k, xs[k].reshape(2, 3, 4, 5, 6).astype(np.float32))
# An FP32 masked fill (its value past the 16-bit range) of a mask the modes
# compute in 16 bits, x > 0.3: values within a rounding of the threshold
# compare as the rounded threshold does. Each input kind holds some.
trace("threshold_forms", lambda m, x: (
    x.masked_fill(x > 0.3, torch.finfo(torch.float32).min), x.masked_fill(x <= 0.3, -2.0) * 3,
    # A 16-bit where of such a mask (the generator's where(v < 0.5, 0, v * v)):
    # 0.49997 is 0.5 in both types, so the chip takes v * v = 0.25 there; in
    # 3-D too (depth 2), each depth plane of a slice judged in place.
    torch.where(x < 0.5, torch.zeros_like(x), x * x),
    torch.where(x > 0.3, x + 1, torch.full_like(x, -0.75)),
    (lambda v: torch.where(v < 0.5, torch.zeros_like(v), v * v))(x.view(1, 2, 2, 9, 17))),
    (4, 9, 17))
# A 16-bit difference of such a fill and its input: the fill's FP32 minimum
# is -inf in either 16-bit type.
trace("min_fill_minus_input",
      lambda m, x: x.masked_fill(x > 0.3, torch.finfo(torch.float32).min) - x, (4, 9, 17))
# Whole numbers and signs of 16-bit results near their steps (0.5 +- k 1.1e-4
# doubled, 0.3 +- k 1.1e-4 less 0.3): the modes keep them in FP32 after the
# widening, and the rounded input crosses the step.
trace("steps_of_sixteen_bit", lambda m, x: (torch.ceil(x * 2.0), torch.floor(x * 2.0),
                                            torch.sign(x - 0.3)), (4, 9, 17))
for kind in ("normal", "uniform", "photo"):
    g = np.random.default_rng(5)
    d = "%s/threshold_%s0" % (out, kind)
    os.makedirs(d)
    x = {"normal": lambda: g.standard_normal(612), "uniform": lambda: g.uniform(-1, 1, 612),
         "photo": lambda: (photos[0].reshape(-1)[:612] - 0.45) / 0.225}[kind]()
    near = np.array([1, -1, 2, -2, 5, -5, 9, -9]) * 1.1e-4
    x[g.choice(612, 16, replace=False)] = np.concatenate([0.3 + near, 0.5 + near])
    np.save(d + "/input0.npy", x.reshape(4, 9, 17).astype(np.float32))
)PY";

const std::string& float16_dir() {
  static const std::string dir = [] {
    if (!qytest::python_has_module("torch")) return std::string();
    return qytest::make_fixture_dir(kFloat16Script);
  }();
  return dir;
}

// Each of `spoils` stops the compile `cmd` (output folder `outdir`) with a
// line naming `marker`, and leaves no model.
void expect_spoils_stop(const std::string& cmd, const std::string& outdir,
                        const std::vector<const char*>& spoils, const std::string& marker) {
  for (const char* spoil : spoils) {
    SCOPED_TRACE(spoil);
    const qytest::CommandResult s = qytest::run_command(
        qytest::env_prefix("QYCOMPILER_CMP_MUTATE", spoil) + " " + cmd + "_spoiled");
    EXPECT_NE(s.status, 0);
    EXPECT_NE(s.output.find(marker), std::string::npos) << qytest::log_tail(s.output);
    EXPECT_FALSE(std::filesystem::exists(outdir + "_spoiled/compilation.qymodel"));
  }
}

struct Float16Case {
  const char* model;
  const char* shapes;
  const char* mode;
};

std::ostream& operator<<(std::ostream& os, const Float16Case& c) {
  return os << c.model << " " << c.shapes << " " << c.mode;
}

class Float16ModeNets : public ::testing::TestWithParam<Float16Case> {
 protected:
  void SetUp() override {
    if (float16_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
  }
};

TEST_P(Float16ModeNets, CompiledAndComparedWithPyTorch) {
  const Float16Case& c = GetParam();
  const qytest::CommandResult r = qytest::compile_checked_on_c_model(
      float16_dir() + "/" + c.model + ".pt", "'" + std::string(c.shapes) + "'",
      std::string("QYCOMPILER_LAYER_DTYPE_MODE=") + c.mode);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("comparison passed"), std::string::npos) << r.output;
}

const Float16Case kFloat16Cases[] = {
    {"unshuffle_b33", "[1,2,66,99]", "fp32"},
    {"unshuffle_b33", "[1,2,66,99]", "fp16"},
    {"unshuffle_b65", "[1,1,65,130]", "bf16"},
    {"conv_stack", "[1,1,1,1]", "fp16"},
    {"conv_stack", "[2,1,9,9]", "bf16"},
    {"pool3d_stack", "[1,1,1,1]", "bf16"},
    {"pool3d_stack", "[2,3,4,5]", "fp16"},
    {"cat_thrice_flatten", "[2,8,5,63]", "fp16"},
    {"cat_thrice_flatten", "[1,3,7,17]", "bf16"},
    {"cat_twice_shared", "[2,3,8,8]", "fp16"},
    {"cat_twice_shared", "[1,5,2,6]", "bf16"},
    {"div_tensor", "[1,1,1],[1,1,1]", "bf16"},
    {"div_tensor", "[2,3,17],[2,3,17]", "fp16"},
    {"div_tensor", "[2,3,17],[1,3,1]", "bf16"},
    {"div_tensor", "[2,1,65],[2,3,1]", "fp16"},
    {"div_broadcast", "[2,3,17]", "bf16"},
    {"div_broadcast", "[1,1,17]", "fp16"},
    {"div_number", "[2,3,17]", "bf16"},
    {"div_number", "[1,7,1]", "fp16"},
    {"number_div", "[2,3,17]", "fp16"},
    {"number_div", "[3,1,2]", "bf16"},
    {"floor_div", "[2,3,17],[2,3,17]", "fp16"},
    {"floor_div", "[1,70001,3],[1,70001,3]", "bf16"},
    {"add_alpha_broadcast", "[65],[1]", "bf16"},
    {"add_alpha_broadcast", "[3,17],[1,17]", "fp16"},
    {"add_alpha_broadcast", "[65],[1]", "fp16"},
    {"add_alpha_broadcast", "[97],[1]", "bf16"},
    {"add_alpha_broadcast", "[4099],[1]", "fp16"},
    {"add_alpha_broadcast", "[64],[1]", "bf16"},
    {"add_alpha_broadcast", "[1],[1]", "fp16"},
    {"add_alpha_quotient", "[2,2],[2,2]", "fp16"},
    {"add_alpha_quotient", "[1,3,2],[1,3,2]", "bf16"},
    {"add_alpha_quotient", "[4,3],[4,3]", "fp32"},
    {"add_alpha_quotient_self", "[6]", "fp16"},
    {"sub_alpha_quotient", "[2,3,1,2],[2,3,1,2]", "fp16"},
    {"sub_alpha_quotient", "[5,2],[5,2]", "bf16"},
    {"products_summed", "[1,7,2],[1,7,2]", "fp16"},
    {"products_summed", "[2,2],[2,2]", "bf16"},
    {"output_read_again", "[1,3,33,13]", "fp16"},
    {"output_read_again", "[2,1,1,1]", "bf16"},
    {"output_read_twice", "[1,1,5,5]", "bf16"},
    {"output_read_twice", "[2,1,17,9]", "fp16"},
    {"mask_times_lowest", "[2,1,1,9]", "fp16"},
    {"mask_times_lowest", "[1,1,1,17]", "bf16"},
    {"lowest_times_mask", "[2,3,9]", "fp16"},
    {"lowest_times_mask", "[2,3,9]", "bf16"},
    {"causal_lowest_bias", "[1,2,7,7]", "fp16"},
    {"causal_lowest_bias", "[1,2,7,7]", "bf16"},
    {"scaled_past_range", "[2,5,11]", "fp16"},
    {"scaled_past_range", "[2,5,11]", "bf16"},
    {"difference_times_lowest", "[1,2,3,9]", "fp16"},
    {"difference_times_lowest", "[1,2,3,9]", "bf16"},
    {"difference_times_lowest", "[2,9]", "fp16"},
    {"difference_times_lowest", "[3,1,1,1]", "bf16"},
    {"bn_tiny_weight_1e6", "[1,8,3,5]", "fp16"},
    {"bn_tiny_weight_1e6", "[2,8,3,5]", "bf16"},
    {"bn_tiny_weight_5e4", "[2,8,3,5]", "fp16"},
    {"bn_tiny_weight_1e3", "[1,8,3,5]", "fp16"},
    {"folded_layer_norm_1d", "[150]", "fp16"},
    {"folded_constant_sub_mul_1d", "[65535]", "fp16"},
    {"folded_constant_sub_mul_1d", "[65535]", "bf16"},
    {"int_sqrt", "[1,2,1]", "bf16"},
    {"int_sqrt", "[2,3,17]", "fp16"},
};
INSTANTIATE_TEST_SUITE_P(Ops, Float16ModeNets, ::testing::ValuesIn(kFloat16Cases),
                         [](const ::testing::TestParamInfo<Float16Case>& info) {
                           return std::string(info.param.model) + "_" + std::to_string(info.index) +
                                  "_" + info.param.mode;
                         });

// Layers named in a 16-bit layer type list whose kernels exist in FP32
// only (most activations, the masked fill, softmax, group norm, GLU, GRU)
// stay FP32 layers, converted around; hard swish runs in the 16-bit type.
TEST(Float16ModeTypeLists, FloatOnlyKernelsCompileAndMatchPyTorch) {
  if (float16_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
  const struct {
    const char *model, *type, *shapes;
  } cases[] = {
      {"act_gelu", "ACTIVE(GELU)", "[2,3,17]"},   {"act_gelu", "ACTIVE(GELU)", "[1,65,1]"},
      {"act_tanh", "ACTIVE(TANH)", "[2,3,17]"},   {"act_erf", "ACTIVE(ERF)", "[1,65,1]"},
      {"act_silu", "ACTIVE(SILU)", "[2,3,17]"},   {"act_sqrt", "ACTIVE(SQRT)", "[1,65,1]"},
      {"act_hardswish", "ACTIVE(HSWISH)", "[2,3,17]"},
      {"masked_fill", "MASKED_FILL", "[2,3,17]"}, {"masked_fill", "MASKED_FILL", "[1,65,1]"},
      {"softmax", "SOFTMAX", "[2,3,17]"},         {"log_softmax", "SOFTMAX", "[2,3,17]"},
      {"softmax_channels", "SOFTMAX", "[1,4,8,8]"},
      {"log_softmax", "SOFTMAX", "[1,1,70001]"},
      {"group_norm", "GROUP_NORM", "[2,16,5,5]"},
      {"group_norm_chunked", "GROUP_NORM", "[1,256,3]"},
      {"glu", "GLU", "[2,6,16]"},                 {"gru", "GRU", "[2,5,8]"},
  };
  for (const auto& c : cases) {
    for (const char* list : {"QYCOMPILER_FLOAT16_LAYER_TYPES", "QYCOMPILER_BFLOAT16_LAYER_TYPES"}) {
      SCOPED_TRACE(std::string(c.model) + " " + c.shapes + " " + list);
      const qytest::CommandResult r = qytest::compile_checked_on_c_model(
          float16_dir() + "/" + c.model + ".pt", c.shapes, qytest::env_prefix(list, c.type));
      EXPECT_EQ(r.status, 0) << r.output;
      EXPECT_NE(r.output.find("comparison passed"), std::string::npos) << r.output;
    }
  }
}

// A product by a constant the 16-bit type cannot hold stays in FP32 and
// reads a widened 16-bit product: judged on that input, it passes on
// standard-normal and uniform inputs, and a spoiled product still stops the
// compile at the product.
TEST(Float16ModeConstants, ProductPastTheTypesRangeIsJudgedOnItsWidenedInput) {
  if (float16_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
  for (const char* mode : {"fp16", "bf16"}) {
    for (const char* in : {"normal0", "normal1", "uniform0", "uniform1"}) {
      SCOPED_TRACE(std::string(mode) + " " + in);
      const std::string outdir = qytest::make_temp_dir();
      const std::string cmd = std::string("QYCOMPILER_LAYER_DTYPE_MODE=") + mode + " " +
                              QYNETP_TOOL + " --model=" + float16_dir() +
                              "/product_times_lowest.pt --shapes=[1,1,9,9],[1,1,9,9] --input_folder=" +
                              float16_dir() + "/" + in + " --target=QY7104X --cmp=true --outdir=" +
                              outdir;
      const qytest::CommandResult r = qytest::run_command(cmd);
      EXPECT_EQ(r.status, 0) << r.output;
      EXPECT_NE(r.output.find("comparison passed"), std::string::npos) << r.output;
      if (in[std::strlen(in) - 1] == '1') continue;
      for (const char* spoil : {"CONST_BINARY:all:x1.01", "CONST_BINARY:random:2b"}) {
        SCOPED_TRACE(spoil);
        const qytest::CommandResult s = qytest::run_command(
            qytest::env_prefix("QYCOMPILER_CMP_MUTATE", spoil) + " " + cmd + "_spoiled");
        EXPECT_NE(s.status, 0);
        EXPECT_NE(s.output.find("type=QYNET_CONST_BINARY"), std::string::npos) << s.output;
        EXPECT_FALSE(std::filesystem::exists(outdir + "_spoiled/compilation.qymodel"));
      }
    }
  }
}

// A permute of a host cast's values has no dynamic-run form: the compile
// stops before any code, naming it, in every mode. Where it moves only axes
// of one element it is a host reshape (the 16-bit type pass read past the
// layer's input types there, where the typing had given it one more, and
// stopped on a garbage type naming no layer); elsewhere it is a device
// transpose of values without a device copy (the run's DMA read address 0
// inside the firmware, naming no layer).
TEST(Float16ModeTyping, PermutesOfHostValuesAreRefusedNamingTheLayer) {
  if (float16_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
  const struct {
    const char *mode, *shape, *line;
  } cases[] = {
      {"fp16", "[1,2,1]", "does not support dynamic inference SHAPE_RESHAPE"},
      {"bf16", "[1,2,1]", "does not support dynamic inference SHAPE_RESHAPE"},
      {"fp32", "[2,3,17]", "does not support dynamic inference TRANSPOSE"},
      {"fp16", "[2,3,17]", "does not support dynamic inference TRANSPOSE"},
      {"bf16", "[2,3,17]", "does not support dynamic inference TRANSPOSE"},
      {"fp32", "[1,3,2]", "does not support dynamic inference TRANSPOSE"},
      {"fp16", "[1,3,2]", "does not support dynamic inference TRANSPOSE"},
      {"bf16", "[1,3,2]", "does not support dynamic inference TRANSPOSE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + c.shape);
    const std::string outdir = qytest::make_temp_dir();
    const std::string env = std::string(c.mode) == "fp32"
                                ? ""
                                : std::string("QYCOMPILER_LAYER_DTYPE_MODE=") + c.mode + " ";
    const qytest::CommandResult r = qytest::run_command(
        env + QYNETP_TOOL + " --model=" + float16_dir() + "/int_sqrt_permuted.pt --shapes=" +
        c.shape + " --target=QY7104X --cmp=true --outdir=" + outdir);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find(c.line), std::string::npos) << qytest::log_tail(r.output);
    EXPECT_NE(r.output.find("aten::permute"), std::string::npos) << qytest::log_tail(r.output);
    EXPECT_EQ(r.output.find("ASSERT"), std::string::npos) << qytest::log_tail(r.output);
    EXPECT_EQ(r.output.find("*** Instruction generation"), std::string::npos)
        << qytest::log_tail(r.output);
    EXPECT_FALSE(std::filesystem::exists(outdir + "/compilation.qymodel"));
  }
}

// A convolution of a host cast's values reads them from device memory: the
// values are copied to the device first (the run's DMA read address 0,
// naming no layer), and the compile passes the check in every mode and at
// other sizes of the same model.
TEST(Float16ModeTyping, ConvolutionsOfHostValuesCompileChecked) {
  if (float16_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
  for (const char* mode : {"fp32", "fp16", "bf16"}) {
    for (const char* shape : {"[1,1,4,6]", "[2,1,5,7]"}) {
      SCOPED_TRACE(std::string(mode) + " " + shape);
      const std::string outdir = qytest::make_temp_dir();
      const std::string env = std::string(mode) == "fp32"
                                  ? ""
                                  : std::string("QYCOMPILER_LAYER_DTYPE_MODE=") + mode + " ";
      const qytest::CommandResult r = qytest::run_command(
          env + QYNETP_TOOL + " --model=" + float16_dir() + "/int_sqrt_conv.pt --shapes=" + shape +
          " --target=QY7104X --cmp=true --outdir=" + outdir);
      EXPECT_EQ(r.status, 0) << qytest::log_tail(r.output);
      EXPECT_NE(r.output.find("comparison passed"), std::string::npos)
          << qytest::log_tail(r.output);
    }
  }
}

// Nets judged on the chip's own input in both modes, each on standard-normal
// and uniform inputs of two seeds; on the first, each spoil of its result
// still stops the compile, naming the layer, and leaves no model.
struct OwnInputNet {
  const char *net, *shape, *inputs;  // inputs: "<inputs>_<kind><seed>" folders
  std::vector<const char*> spoils;
};

std::ostream& operator<<(std::ostream& os, const OwnInputNet& n) {
  return os << n.net << " " << n.shape;
}

class Float16ModeOwnInput : public ::testing::TestWithParam<OwnInputNet> {};

TEST_P(Float16ModeOwnInput, PassesAndASpoilStops) {
  if (float16_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
  const OwnInputNet& n = GetParam();
  for (const char* mode : {"fp16", "bf16"})
    for (const char* in : {"normal0", "normal1", "uniform0", "uniform1"}) {
      SCOPED_TRACE(std::string(mode) + " " + in);
      const std::string outdir = qytest::make_temp_dir();
      const std::string cmd = std::string("QYCOMPILER_LAYER_DTYPE_MODE=") + mode + " " +
                              QYNETP_TOOL + " --model=" + float16_dir() + "/" + n.net +
                              ".pt --shapes=" + n.shape + " --input_folder=" + float16_dir() +
                              "/" + n.inputs + "_" + in +
                              " --target=QY7104X --cmp=true --outdir=" + outdir;
      const qytest::CommandResult r = qytest::run_command(cmd);
      EXPECT_EQ(r.status, 0) << qytest::log_tail(r.output);
      EXPECT_NE(r.output.find("comparison passed"), std::string::npos)
          << qytest::log_tail(r.output);
      if (std::string(in) != "normal0") continue;
      for (const char* spoil : n.spoils) {
        SCOPED_TRACE(spoil);
        const qytest::CommandResult s = qytest::run_command(
            qytest::env_prefix("QYCOMPILER_CMP_MUTATE", spoil) + " " + cmd + "_spoiled");
        EXPECT_NE(s.status, 0);
        EXPECT_NE(s.output.find("result check failed in layer_id="), std::string::npos)
            << qytest::log_tail(s.output);
        EXPECT_FALSE(std::filesystem::exists(outdir + "_spoiled/compilation.qymodel"));
      }
    }
}

// A product by a constant FP16 holds as a subnormal only (a few percent off
// the framework's) stays in FP32 and is judged on its widened input.
INSTANTIATE_TEST_SUITE_P(
    SubnormalFactors, Float16ModeOwnInput,
    ::testing::Values(OwnInputNet{"product_times_1e-6", "[1,3,8,8]", "tiny", {"every:all:x1.01"}},
                      OwnInputNet{"product_times_minus_3e-7", "[1,3,8,8]", "tiny",
                                  {"every:all:x1.01"}},
                      OwnInputNet{"product_times_2e-5", "[1,3,8,8]", "tiny", {"every:all:x1.01"}}));

// A 16-bit running sum rounds each partial sum to its type: judged on the
// chip's input in that order.
INSTANTIATE_TEST_SUITE_P(
    RunningSums, Float16ModeOwnInput,
    ::testing::Values(OwnInputNet{"cumsum_rows", "[3,3,9,33]", "scan", {"every:all:x1.01"}},
                      OwnInputNet{"cumsum_last", "[3,3,9,33]", "scan", {"every:all:x1.01"}},
                      OwnInputNet{"cumsum_first", "[3,3,9,33]", "scan", {"every:all:x1.01"}}));

// A convolution of one input channel (its own form on the chip, not the
// depthwise one), after a reflect or constant pad, alone, and in 3-D: judged on
// the chip's input, its widened result stops at a spoil.
INSTANTIATE_TEST_SUITE_P(
    OneInputChannel, Float16ModeOwnInput,
    ::testing::Values(OwnInputNet{"one_channel_conv_after_reflect_pad", "[1,1,15,8]",
                                  "one_channel", {"DTYPE_CONVERT:all:x1.01",
                                                  "DTYPE_CONVERT:random:2b"}},
                      OwnInputNet{"one_channel_conv_after_constant_pad", "[1,1,15,8]",
                                  "one_channel", {"DTYPE_CONVERT:random:2b"}},
                      OwnInputNet{"one_channel_conv", "[1,1,15,8]", "one_channel",
                                  {"DTYPE_CONVERT:random:2b"}},
                      OwnInputNet{"one_channel_conv3d", "[1,1,4,9,9]", "one_channel_3d",
                                  {"DTYPE_CONVERT:random:2b"}}));

// An activation and an element-wise binary of a 1-D result whose slice a
// layer group rounds up past its length, at lengths that leave a tail (1000
// in 32 x 32, a prime, 2^15 - 1), judged over the elements the view holds;
// a square of such a view, reshaped back to its length for a reduction; an
// FP32 power of such a widened view, reshaped back to its length.
INSTANTIATE_TEST_SUITE_P(
    FoldedViews, Float16ModeOwnInput,
    ::testing::Values(OwnInputNet{"folded_abs_div", "[1000]", "folded1000",
                                  {"ACTIVE:all:x1.01", "ELTWISE_BINARY:all:x1.01"}},
                      OwnInputNet{"folded_abs_div", "[4099]", "folded4099",
                                  {"ACTIVE:all:x1.01", "ELTWISE_BINARY:all:x1.01"}},
                      OwnInputNet{"folded_abs_div", "[32767]", "folded32767",
                                  {"ACTIVE:all:x1.01", "ELTWISE_BINARY:all:x1.01"}},
                      OwnInputNet{"folded_square_min", "[32767]", "folded32767",
                                  {"RESHAPE:all:x1.01", "RESHAPE:random:2b"}},
                      OwnInputNet{"folded_pow_permuted", "[1,1,32769]", "folded_pow",
                                  {"RESHAPE:all:x1.01", "RESHAPE:random:2b"}},
                      OwnInputNet{"folded_constant_sub_mul_1d", "[65535]", "folded65535",
                                  {"DTYPE_CONVERT:all:x1.01", "DTYPE_CONVERT:random:2b"}}));

// A number divided by a widened 16-bit result stays in FP32: judged on that
// input, with the kind's rule for the kernel's reciprocal.
INSTANTIATE_TEST_SUITE_P(
    NumberOverAResult, Float16ModeOwnInput,
    ::testing::Values(OwnInputNet{"number_div_product", "[32,1]", "recip32",
                                  {"CONST_BINARY:all:x1.01"}},
                      OwnInputNet{"number_div_sum_rows", "[1,8,9,65]", "recip8",
                                  {"CONST_BINARY:all:x1.01"}}));

// A pad of a judged 16-bit result copies it: judged on what its input was
// judged on, the pad's value where it pads.
INSTANTIATE_TEST_SUITE_P(
    PadsOfJudgedResults, Float16ModeOwnInput,
    ::testing::Values(OwnInputNet{"conv_pad_pool", "[2,3,64,64]", "padded",
                                  {"PAD:all:x1.01", "PAD:random:2b"}},
                      OwnInputNet{"conv_pad_value", "[2,3,64,64]", "padded",
                                  {"PAD:all:x1.01", "PAD:random:2b"}}));

// A 16-bit result widened for FP32 divisions, whose view another 16-bit
// layer reads: the divisions read the widened copy, never the 16-bit one.
INSTANTIATE_TEST_SUITE_P(
    DivisionsBesideAView, Float16ModeOwnInput,
    ::testing::Values(OwnInputNet{"avg_pooled_div_beside_view", "[2,5,17]", "pooled",
                                  {"ELTWISE_BINARY:all:x1.01"}},
                      OwnInputNet{"max_pooled_div_beside_view", "[2,5,17]", "pooled",
                                  {"ELTWISE_BINARY:random:2b"}}));

// A 16-bit sum over one window is judged on the chip's input in the
// window engine's order; a spoiled sum stops.
INSTANTIATE_TEST_SUITE_P(
    WindowSums, Float16ModeOwnInput,
    ::testing::Values(OwnInputNet{"row_sums_mask", "[3,3]", "rows3",
                                  {"REDUCE_FULL:all:x1.01", "REDUCE_FULL:random:2b"}},
                      OwnInputNet{"sum_middle", "[2,33,7]", "middle33",
                                  {"REDUCE_FULL:random:2b"}},
                      OwnInputNet{"sum_first", "[5,3,7]", "first5",
                                  {"DTYPE_CONVERT:all:x1.01", "DTYPE_CONVERT:random:2b"}},
                      OwnInputNet{"alternating_reductions", "[2,3,5,7,4]", "alternating",
                                  {"REDUCE_FULL:all:x1.01", "REDUCE_FULL:random:2b"}}));

// An FP32 masked fill and the host's gather keep their data input's
// elements: they carry the deviation of a 16-bit result they were picked
// from; a spoil stops.
INSTANTIATE_TEST_SUITE_P(
    FillsOfPickedRows, Float16ModeOwnInput,
    ::testing::Values(OwnInputNet{"picked_minimum_fill", "[4,13,7]", "picked13",
                                  {"MASKED_FILL:all:x1.01", "MASKED_FILL:random:2b"}},
                      OwnInputNet{"gather_of_quotient", "[2,3,4,5]", "quotient",
                                  {"CPU:all:x1.01", "CPU:random:2b"}}));

// An FP32 movement of a widened 16-bit result (a strided slice, a
// transpose, one of a concatenation with a widened part) is judged as that
// widening, element by element.
INSTANTIATE_TEST_SUITE_P(
    WidenedThenMoved, Float16ModeOwnInput,
    ::testing::Values(OwnInputNet{"product_beside_arange", "[1,1,9,5],[1]", "carried",
                                  {"STRIDESLICE:all:x1.01", "STRIDESLICE:random:2b"}},
                      OwnInputNet{"linear_permute_relu", "[2,3,4,5]", "permuted",
                                  {"TRANSPOSE:all:x1.01", "TRANSPOSE:first:2b"}},
                      OwnInputNet{"cache_beside_keys_permuted", "[2,1,64]", "step",
                                  {"TRANSPOSE:all:x1.01", "TRANSPOSE:random:2b"}}));

// An FP32 activation of an unnamed piece (a strided slice, a narrowing) of
// a widened 16-bit result is judged on the chip's piece, its reference the
// widened result's at the elements the piece took.
INSTANTIATE_TEST_SUITE_P(
    ActivationsOfAPiece, Float16ModeOwnInput,
    ::testing::Values(OwnInputNet{"product_pieces_sin_cos", "[2,16,16]", "pieces",
                                  {"ACTIVE:all:x1.01", "ACTIVE:random:2b"}},
                      OwnInputNet{"product_piece_gelu", "[2,16,16]", "pieces",
                                  {"ACTIVE:all:x1.01", "ACTIVE:last:2b"}}));

// A BF16 bilinear reduction is judged on the chip's input as an
// enlargement off the whole factors is (the general path); its widened
// output stops at a spoil.
INSTANTIATE_TEST_SUITE_P(
    BilinearReductions, Float16ModeOwnInput,
    ::testing::Values(OwnInputNet{"conv_bilinear_shrink", "[2,3,17,23]", "shrunk",
                                  {"DTYPE_CONVERT:all:x1.01", "DTYPE_CONVERT:random:2b"}},
                      OwnInputNet{"conv_bilinear_shrink_corners", "[2,3,17,23]", "shrunk",
                                  {"DTYPE_CONVERT:first:2b"}}));

// A BF16 nearest resize by other than whole factors copies the source
// element PyTorch's scaled index takes: judged on the chip's input.
INSTANTIATE_TEST_SUITE_P(
    NearestResizes, Float16ModeOwnInput,
    ::testing::Values(OwnInputNet{"conv_nearest_resize", "[2,3,17,23]", "shrunk",
                                  {"DTYPE_CONVERT:all:x1.01", "DTYPE_CONVERT:random:2b"}},
                      OwnInputNet{"conv_nearest_shrink", "[2,3,17,23]", "shrunk",
                                  {"DTYPE_CONVERT:last:2b"}}));

// A movement of a 16-bit convolution's result that copies its elements (a
// repeat, a pixel shuffle either way, a reflect pad, an expand) is judged,
// through its widening, on what was kept of that result, element by element.
INSTANTIATE_TEST_SUITE_P(
    MovedCopies, Float16ModeOwnInput,
    ::testing::Values(OwnInputNet{"conv_repeat_shuffle_reflect", "[2,3,32,31]", "moved",
                                  {"DTYPE_CONVERT:all:x1.01", "DTYPE_CONVERT:random:2b"}},
                      OwnInputNet{"conv_expand_unshuffle", "[1,3,32,30]", "expanded",
                                  {"DTYPE_CONVERT:all:x1.01", "DTYPE_CONVERT:random:2b"}}));

// A 16-bit ReLU of a linear layer's result is judged on what was kept of
// that result, element by element.
INSTANTIATE_TEST_SUITE_P(
    ReluOfALinearLayer, Float16ModeOwnInput,
    ::testing::Values(OwnInputNet{"linear_relu_linear_64", "[2,1,64]", "ffn",
                                  {"RELU:all:x1.01", "RELU:random:2b"}},
                      OwnInputNet{"linear_relu_linear_512", "[2,1,512]", "ffn_wide",
                                  {"RELU:all:x1.01", "RELU:first:2b"}}));

// Seeded resnet18 and mobilenet_v2 at 64 x 64, and inputs of three kinds:
// standard normal, uniform in [-1, 1], and a photograph normalised as the
// nets expect; googlenet at 224 x 224, whose inception outputs are channel
// concatenations its branches write in place (no hook of their own), and
// squeezenet, whose logits are the widening of an unnamed flatten of a
// named pool.
const char* kDynamicScript = R"PY(
import subprocess
import numpy as np
import skimage.data
from skimage.transform import resize

for arch in ("resnet18", "mobilenet_v2"):
    subprocess.check_call([sys.executable, MAKER, "--arch", arch, "--size", "64", "--out",
                           out + "/" + arch + ".pt"], stdout=subprocess.DEVNULL)
for arch in ("googlenet", "squeezenet1_0"):
    subprocess.check_call([sys.executable, MAKER, "--arch", arch, "--out", out + "/" + arch + ".pt"],
                          stdout=subprocess.DEVNULL)
rng = np.random.default_rng(238)
photo = resize(skimage.data.chelsea()[:, 100:400] / 255.0, (64, 64), anti_aliasing=True)
photo = (photo - (0.485, 0.456, 0.406)) / (0.229, 0.224, 0.225)
inputs = {
    "normal": rng.standard_normal((1, 3, 64, 64)),
    "uniform": rng.uniform(-1, 1, (1, 3, 64, 64)),
    "photo": photo.transpose(2, 0, 1)[None],
}
inputs["normal224"] = rng.standard_normal((1, 3, 224, 224))
for kind, x in inputs.items():
    os.makedirs(out + "/" + kind)
    np.save(out + "/" + kind + "/input0.npy", np.ascontiguousarray(x, dtype=np.float32))
)PY";

const std::string& dynamic_dir() {
  static const std::string dir = [] {
    if (!qytest::python_has_module("torchvision") || !qytest::python_has_module("skimage"))
      return std::string();
    const std::string script =
        std::string("import os\nMAKER = '") + QYNETP_MODEL_MAKER + "'\n" + kDynamicScript;
    return qytest::make_fixture_dir(script.c_str());
  }();
  return dir;
}

// A --dyn=true compile with the check of `net` in `mode` on input `kind`,
// with `env` before it; its output folder is `outdir`.
qytest::CommandResult compile_dynamic(const std::string& net, const std::string& mode,
                                      const std::string& kind, const std::string& env,
                                      const std::string& outdir, int size = 64) {
  const std::string shape = "[1,3," + std::to_string(size) + "," + std::to_string(size) + "]";
  return qytest::run_command("cd '" + qytest::make_temp_dir() + "' && " + env +
                             " QYCOMPILER_LAYER_DTYPE_MODE=" + mode + " " + QYNETP_TOOL +
                             " --model=" + dynamic_dir() + "/" + net +
                             ".pt --shapes=" + shape + " --target=QY7104X --cmp=true --dyn=true" +
                             " --input_folder=" + dynamic_dir() + "/" + kind +
                             " --outdir='" + outdir + "'");
}

struct DynamicCase {
  const char* net;
  const char* mode;
  const char* kind;
  int min_tensors;  // the layer results the run's checks compared, at least
  int size = 64;
};

std::ostream& operator<<(std::ostream& os, const DynamicCase& c) {
  return os << c.net << " " << c.mode << " " << c.kind;
}

class DynamicFloat16Nets : public ::testing::TestWithParam<DynamicCase> {
 protected:
  void SetUp() override {
    if (dynamic_dir().empty())
      GTEST_SKIP() << "Debian's python3 lacks torchvision or skimage (install-deps.sh)";
  }
};

// Every layer's 16-bit result is judged on the chip's own input, as the
// static check judges it: the correct compile passes, and every result the
// run compared is counted.
TEST_P(DynamicFloat16Nets, PassesWithEveryLayerChecked) {
  const DynamicCase& c = GetParam();
  const std::string out = qytest::make_temp_dir() + "/out";
  const qytest::CommandResult r = compile_dynamic(c.net, c.mode, c.kind, "", out, c.size);
  ASSERT_EQ(r.status, 0) << r.output;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.output, m, std::regex("comparison passed on the C model: "
                                                        "[0-9]+ elements of ([0-9]+) tensor")))
      << r.output;
  EXPECT_GE(std::stoi(m[1]), c.min_tensors) << r.output;
}

const DynamicCase kDynamicCases[] = {
    {"resnet18", "fp16", "normal", 30},      {"resnet18", "bf16", "photo", 30},
    {"resnet18", "bf16", "uniform", 30},     {"mobilenet_v2", "fp16", "uniform", 60},
    {"mobilenet_v2", "bf16", "normal", 60},  {"mobilenet_v2", "fp16", "photo", 60},
    {"googlenet", "bf16", "normal224", 70, 224},  {"squeezenet1_0", "bf16", "normal224", 30, 224},
};
INSTANTIATE_TEST_SUITE_P(Nets, DynamicFloat16Nets, ::testing::ValuesIn(kDynamicCases),
                         [](const ::testing::TestParamInfo<DynamicCase>& info) {
                           return std::string(info.param.net) + "_" + info.param.mode + "_" +
                                  info.param.kind;
                         });

// A spoiled reference still stops the dynamic compile, naming the layer,
// with no model file: an element moved beyond its bound and a result
// scaled by 1.01, of a convolution, a residual add and the net's output.
TEST(DynamicFloat16Spoils, StopTheCompileNamingTheLayer) {
  if (dynamic_dir().empty())
    GTEST_SKIP() << "Debian's python3 lacks torchvision or skimage (install-deps.sh)";
  const struct {
    const char* mode;
    const char* spoil;
    const char* layer;  // in the failure's last lines
  } cases[] = {
      {"fp16", "CONV:random:2b", "type=QYNET_CONV"},
      {"bf16", "CONV:random:2b", "type=QYNET_CONV"},
      {"fp16", "ELTWISE_BINARY:all:x1.01", "type=QYNET_ELTWISE_BINARY"},
      {"bf16", "ELTWISE_BINARY:last:3b", "type=QYNET_ELTWISE_BINARY"},
      {"bf16", "DTYPE_CONVERT:all:x1.01", "type=QYNET_DTYPE_CONVERT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + c.spoil);
    const std::string out = qytest::make_temp_dir() + "/out";
    const qytest::CommandResult r = compile_dynamic(
        "resnet18", c.mode, "normal", std::string("QYCOMPILER_CMP_MUTATE=") + c.spoil, out);
    EXPECT_NE(r.status, 0) << r.output;
    EXPECT_NE(r.output.find(c.layer), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("comparison passed"), std::string::npos) << r.output;
    EXPECT_FALSE(std::filesystem::exists(out + "/compilation.qymodel"));
  }
}

}  // namespace

// Compiles `model` in both modes with the check on the standard-normal and
// uniform inputs "<inputs>_<kind><seed>" (seeds 0 to 2): each passes, and
// the first of each kind with layer kind `kind` spoiled stops the compile
// there, leaving no model file.
// With `compared` the measures must show the result `compared` names (a
// label's start) compared with the reference too, not only with the layer
// on the chip's own input.
static void expect_judged_in_both_modes(
    const std::string& model, const std::string& shapes, const std::string& inputs,
    const std::string& kind,
    const std::vector<std::string>& kinds = {"normal0", "normal1", "normal2", "uniform0",
                                             "uniform1", "uniform2"},
    const std::string& compared = "", const std::vector<std::string>& spoiled_in = {"fp16", "bf16"}) {
  for (const std::string mode : {"fp16", "bf16"}) {
    for (const std::string& in : kinds) {
      SCOPED_TRACE(std::string(mode) + " " + in);
      const std::string outdir = qytest::make_temp_dir();
      const std::string cmd = std::string("QYCOMPILER_LAYER_DTYPE_MODE=") + mode + " " +
                              QYNETP_TOOL + " --model=" + float16_dir() + "/" + model +
                              ".pt --shapes=" + shapes + " --input_folder=" + float16_dir() + "/" +
                              inputs + "_" + in + " --target=QY7104X --cmp=true --outdir=" + outdir;
      const std::string measure = outdir + "_measures.txt";
      const qytest::CommandResult r =
          qytest::run_command(qytest::env_prefix("QYCOMPILER_CMP_MEASURE", measure) + " " + cmd);
      EXPECT_EQ(r.status, 0) << r.output;
      EXPECT_NE(r.output.find("comparison passed"), std::string::npos) << r.output;
      if (!compared.empty()) {
        std::ifstream f(measure);
        std::stringstream text;
        text << f.rdbuf();
        const std::string lines = text.str();
        EXPECT_NE(lines.find(compared + " (the reference against the layer on the chip's input"),
                  std::string::npos)
            << lines;
      }
      std::filesystem::remove(measure);
      if (in.back() != '0' ||
          std::find(spoiled_in.begin(), spoiled_in.end(), mode) == spoiled_in.end()) {
        continue;
      }
      for (const std::string& spoil : {kind + ":all:x1.01", kind + ":random:2b"}) {
        SCOPED_TRACE(spoil);
        const qytest::CommandResult s = qytest::run_command(
            qytest::env_prefix("QYCOMPILER_CMP_MUTATE", spoil) + " " + cmd + "_spoiled");
        EXPECT_NE(s.status, 0);
        EXPECT_NE(s.output.find("type=QYNET_" + kind), std::string::npos) << s.output;
        EXPECT_FALSE(std::filesystem::exists(outdir + "_spoiled/compilation.qymodel"));
      }
    }
  }
}

// A 16-bit split of an FC's result is judged on what was kept of the FC,
// element by element.
TEST(Float16ModeSplit, SplitOfAnFcIsJudgedOnTheFcsExpectation) {
  if (float16_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
  expect_judged_in_both_modes("linear_split_heads", "[2,1,768]", "split", "SPLIT_TF");
}

// A 16-bit strided slice (a pooler's first token) copies elements of an FC's
// result: judged on what was kept of the FC, as the squeeze after it.
TEST(Float16ModeSplit, StridedSliceOfAnFcIsJudgedOnTheFcsExpectation) {
  if (float16_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
  expect_judged_in_both_modes("linear_select_first", "[2,13,384]", "select", "STRIDESLICE");
}

// FP16: a masked select in a dynamic run, of values an earlier subnet
// computed, is judged with the deviation those carry in; a spoiled
// reference still stops it there. (In BF16 the sum after it is judged
// without a term for its 16-bit input.)
TEST(Float16ModeMaskedSelect, PickedValuesCarryTheirInputsDeviation) {
  if (float16_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
  for (const char* in : {"normal0", "normal1", "normal2", "uniform0", "uniform1", "uniform2"}) {
    SCOPED_TRACE(in);
    const std::string outdir = qytest::make_temp_dir();
    const std::string cmd = std::string("QYCOMPILER_LAYER_DTYPE_MODE=fp16 ") + QYNETP_TOOL +
                            " --model=" + float16_dir() + "/selected_log_sum.pt" +
                            " --shapes=[1,1,28672] --input_folder=" + float16_dir() + "/picked_" +
                            in + " --target=QY7104X --cmp=true --outdir=" + outdir;
    const qytest::CommandResult r = qytest::run_command(cmd);
    EXPECT_EQ(r.status, 0) << qytest::log_tail(r.output);
    EXPECT_NE(r.output.find("comparison passed"), std::string::npos) << qytest::log_tail(r.output);
    if (std::string(in) != "normal0") continue;
    expect_spoils_stop(cmd, outdir, {"MASKED_SELECT:all:x1.01", "MASKED_SELECT:first:x1.05"},
                       "type=QYNET_MASKED_SELECT");
  }
}

// A softmax reading the widening of a 16-bit sum (scores plus a padding
// mask) is judged on that input with the rounding of its 16-bit reference.
TEST(Float16ModeSoftmax, WidenedScoresAreJudgedOnTheChipsInput) {
  if (float16_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
  expect_judged_in_both_modes("masked_scores_softmax", "[2,3,4,6],[2,6]", "scores", "SOFTMAX");
}

// A softmax that ran alone (rows of a rank-2 tensor), reloaded by the layer
// group after it: the reload is held to the terms its computation met.
// Before, it took the FP32 rule of kinds without weights and was refused at
// one FP16 rounding of a logit ("exp 0.366303742 got 0.366270959").
TEST(Float16ModeSoftmax, AReloadOfASoftmaxRunAloneKeepsItsTerms) {
  if (float16_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
  expect_judged_in_both_modes("softmax_rows_linear", "[6,33]", "softmax_rows", "SOFTMAX",
                              {"normal0", "uniform1", "photo1"});
}

// Self-attention scores read by the softmax as the 16-bit product left them
// (whisper's encoder): the scores' scale moved into the softmax, they have
// no reference of their own, and the softmax (in a layer group, or alone
// in global memory) is judged on the chip's 16-bit scores with the
// framework's output standing for its input; before, the FP32 rule refused
// the moves of probabilities one 16-bit rounding of a score gives.
TEST(Float16ModeSoftmax, SixteenBitScoresAreJudgedOnTheChipsInput) {
  if (float16_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
  for (const char* t : {"7", "24"}) {
    SCOPED_TRACE(t);
    expect_judged_in_both_modes(std::string("self_attention_") + t,
                                std::string("[2,") + t + ",64]",
                                std::string("attention_") + t, "SOFTMAX");
  }
  expect_judged_in_both_modes("self_attention_1100", "[2,1100,64]", "attention_1100", "SOFTMAX",
                              {"normal0", "uniform1"});
}

// What reads a softmax of 16-bit scores carries the probabilities' error:
// - returned as they stand, the rewrites move a transpose past the softmax,
//   whose output then has no name: the softmax takes the moved result's
//   reference and the transpose its terms (held to the FP32 rule before);
// - whisper's attention output (the product with the values, the heads
//   joined): the product in a layer group is judged on the chip's
//   operands, heads and all, and the reshape carries that to the widening,
//   whose bound lacked the probabilities' deviation before.
TEST(Float16ModeSoftmax, ReadersOfTheProbabilitiesCarryTheirError) {
  if (float16_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
  const struct {
    const char* form;
    const char* spoiled;  // the kind whose spoiled reference stops the compile
  } cases[] = {{"probabilities", "TRANSPOSE"}, {"output", "DTYPE_CONVERT"}};
  for (const auto& c : cases) {
    for (const char* t : {"7", "24"}) {
      SCOPED_TRACE(std::string(c.form) + " " + t);
      expect_judged_in_both_modes(std::string("attention_") + c.form + "_" + t,
                                  std::string("[2,") + t + ",64]", std::string("attention_") + t,
                                  c.spoiled);
    }
  }
}

// A softmax of 16-bit scores compiled with --dyn=true: the interpreter has
// a local softmax control, but the softmax class writes no local block, so
// a layer group holding it stopped with "write_local_ir_param not
// implemented" and no layer named; it runs alone now. The run's own check
// judges it on the chip's 16-bit input as the static check does (it held
// it to the FP32 rule before), and a spoiled reference still stops it.
TEST(Float16ModeSoftmax, DynamicRunJudgesTheSoftmaxOnTheChipsInput) {
  if (float16_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
  for (const std::string mode : {"fp16", "bf16"}) {
    for (const char* t : {"7", "24"}) {
      for (const char* kind : {"normal1", "uniform2"}) {
        SCOPED_TRACE(mode + " " + t + " " + kind);
        const std::string outdir = qytest::make_temp_dir();
        const std::string cmd =
            "QYCOMPILER_LAYER_DTYPE_MODE=" + mode + " " + QYNETP_TOOL + " --model=" +
            float16_dir() + "/scaled_scores_softmax_" + t + ".pt --shapes=[2,4," + t + "," + t +
            "] --input_folder=" + float16_dir() + "/scores_" + t + "_" + kind +
            " --target=QY7104X --cmp=true --dyn=true --outdir=" + outdir;
        const qytest::CommandResult r = qytest::run_command(cmd);
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("comparison passed"), std::string::npos) << r.output;
        if (std::string(kind) != "normal1") continue;
        // A spoil by bounds is sized by the terms the softmax is judged with.
        expect_spoils_stop(cmd, outdir, {"SOFTMAX:all:x1.01", "SOFTMAX:random:2b"},
                           "type=QYNET_SOFTMAX");
      }
    }
  }
}

// Heads split off an FC's 16-bit result by a view of the traced shape: in a
// --dyn=true run the view is a shape assignment, which takes a shape tensor
// beside its data. The mode once left it untyped, its output FP32 while the
// chip passed the 16-bit input on, so the run's check read the FP32
// reference as 16-bit values ("exp 64256") and stopped a correct compile.
// The scores' product, its operands' transposes folded into it, is batched
// over its third axis: the run took the first two, gave it {b, t, h, h}
// and compared a part of it. Each form passes, in both modes, at batch 1 and 2, on standard-normal and
// uniform inputs, and a spoiled result of the view still stops it.
TEST(Float16ModeDynamic, HeadsViewedFromAnFcAreJudgedInTheirOwnType) {
  if (float16_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
  const struct {
    const char* form;
    const char* mode;
    int b, t;
    const char* kind;
    const char* spoil;  // a spoil that must stop the compile there ("KIND:..."), or null
  } cases[] = {
      {"view", "fp16", 2, 24, "normal0", "SHAPE_ASSIGN:all:x1.01"},
      {"view", "bf16", 1, 7, "uniform1", "SHAPE_ASSIGN:random:2b"},
      {"view", "fp16", 1, 24, "uniform2", nullptr},
      {"view", "bf16", 2, 7, "normal1", nullptr},
      {"scores", "fp16", 2, 7, "normal2", "TRANSPOSE:all:x1.01"},
      {"scores", "bf16", 2, 24, "uniform0", nullptr},
      {"scores", "fp16", 1, 24, "normal1", nullptr},
      {"softmax", "fp16", 1, 7, "uniform0", "SOFTMAX:all:x1.01"},
      {"softmax", "bf16", 1, 7, "normal2", nullptr},
      {"softmax", "bf16", 2, 24, "normal0", nullptr},
  };
  for (const auto& c : cases) {
    const std::string b = std::to_string(c.b), t = std::to_string(c.t);
    SCOPED_TRACE(std::string(c.form) + " " + c.mode + " " + b + "x" + t + " " + c.kind);
    const std::string outdir = qytest::make_temp_dir();
    const std::string cmd = std::string("QYCOMPILER_LAYER_DTYPE_MODE=") + c.mode + " " +
                            QYNETP_TOOL + " --model=" + float16_dir() + "/heads_" + c.form + "_" +
                            b + "_" + t + ".pt --shapes=[" + b + "," + t +
                            ",64] --input_folder=" + float16_dir() + "/heads_" + b + "_" + t +
                            "_" + c.kind + " --target=QY7104X --cmp=true --dyn=true --outdir=" +
                            outdir;
    const qytest::CommandResult r = qytest::run_command(cmd);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("comparison passed"), std::string::npos) << r.output;
    if (c.spoil == nullptr) continue;
    const qytest::CommandResult s = qytest::run_command(
        qytest::env_prefix("QYCOMPILER_CMP_MUTATE", c.spoil) + " " + cmd + "_spoiled");
    EXPECT_NE(s.status, 0);
    const std::string spoil = c.spoil;
    EXPECT_NE(s.output.find("type=QYNET_" + spoil.substr(0, spoil.find(':'))), std::string::npos)
        << s.output;
    EXPECT_EQ(s.output.find("comparison passed"), std::string::npos) << s.output;
    EXPECT_FALSE(std::filesystem::exists(outdir + "_spoiled/compilation.qymodel"));
  }
}

// The same after GPT-2's masks, a causal where and a padding mask, both of
// the FP32 minimum: the sum of the where's narrowing and the mask's holds
// infinities where either operand is one, as the reference rounded to the
// type does, and is judged on the chip's input everywhere else.
TEST(Float16ModeSoftmax, InfiniteMaskOperandsKeepTheSumOnTheChipsInput) {
  if (float16_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
  expect_judged_in_both_modes("causal_where_padding_mask", "[2,3,6,16],[2,6]", "masked",
                              "BROADCAST_BINARY");
}

// A pool, a bilinear enlargement and an FC reading the 16-bit narrowing of
// an FP32 result are judged against the reference of that result too: the
// narrowing has none, and its layer was once compared with itself alone.
TEST(Float16ModeReference, LayersAfterANarrowingAreComparedWithTheReference) {
  if (float16_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
  const std::vector<std::string> kinds = {"normal0", "normal1", "uniform0",
                                          "uniform2", "photo0",  "photo1"};
  for (const char* model :
       {"gelu_avgpool", "gelu_maxpool", "gelu_global_pool", "gelu_bilinear", "gelu_linear"}) {
    SCOPED_TRACE(model);
    expect_judged_in_both_modes(model, "[1,3,16,16]", "after_gelu", "DTYPE_CONVERT", kinds,
                                "(QYNET_DTYPE_CONVERT)");
  }
}

// The widening of a split's piece that no output returns (a QA head's
// second logit) is judged on what the layer group kept of the FC, as the
// piece returned is; before, it was held to the split's own rule, a few
// elements over in BF16 (distilbert's QA head).
TEST(Float16ModeSplit, WideningOfAnUnreturnedPieceIsJudgedOnTheFcsExpectation) {
  if (float16_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
  expect_judged_in_both_modes("linear_first_piece", "[2,27,768]", "qa", "DTYPE_CONVERT");
}

// A 16-bit split a layer group made is judged on what the group kept of
// its input, as a split in global memory is.
TEST(Float16ModeSplit, SplitInALayerGroupIsJudgedOnTheFcsExpectation) {
  if (float16_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
  expect_judged_in_both_modes("qkv_split_scores", "[2,2,32]", "qkv", "SPLIT_TF");
}

// The key cache joined to a decoder step's keys: the cache part moved as it
// stands, the keys' part (a 16-bit product widened) judged as that product,
// which a layer group computed from the step's input and the weights.
TEST(Float16ModeDecoder, KeyCacheJoinedToTheStepsKeysIsJudgedByPart) {
  if (float16_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
  for (const char* kind : {"CONCAT", "BATCH_MATMUL"}) {
    SCOPED_TRACE(kind);
    expect_judged_in_both_modes("key_cache_cat", "[2,2,16]", "cache", kind);
  }
}

// A GPT-2-like decoder step over a key/value cache (layer norms, the qkv
// FC split into heads, the heads' keys transposed and joined to the cache,
// a causal mask, softmax, the MLP): every layer passes in both modes, and
// the cache join, the split, the scores' product and softmax spoiled stop it.
TEST(Float16ModeDecoder, GptLikeStepPassesInBothModes) {
  if (float16_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
  for (const char* kind : {"CONCAT", "SPLIT_TF", "BATCH_MATMUL"}) {
    SCOPED_TRACE(kind);
    expect_judged_in_both_modes("gpt_step", "[2,2,32]", "gpt_step", kind);
  }
  expect_judged_in_both_modes("gpt_step_b1", "[1,1,32]", "gpt_step_b1", "SOFTMAX");
}

// A max's values (with its indices) and a top-k's values of a 16-bit
// convolution are one of its input's elements each: exact on the chip's
// input, within its deviation and its type's rounding of the framework's,
// they pass in both
// modes (the max's indices where the 16-bit values tie); spoiled values
// still stop the compile.
TEST(Float16ModePicks, MaxAndTopkValuesAreJudgedOnTheChipsInput) {
  if (float16_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
  const std::vector<std::string> kinds = {"normal0", "normal1", "uniform0",
                                          "uniform2", "photo0",  "photo1"};
  expect_judged_in_both_modes("conv_max_values", "[1,3,16,16]", "after_gelu", "ARG", kinds);
  expect_judged_in_both_modes("conv_topk_values", "[1,3,16,16]", "after_gelu", "CPU", kinds);
}

// The host's bilinear grid sampler of a 16-bit convolution at constant
// places carries the convolution's deviation and its type's rounding (its
// weights are convex), in both modes; a spoiled sample still stops it.
TEST(Float16ModeHost, GridSamplerCarriesItsInputsDeviation) {
  if (float16_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
  expect_judged_in_both_modes("conv_grid_sample", "[1,3,16,16]", "after_gelu", "CPU",
                              {"normal0", "normal1", "uniform0", "uniform2", "photo0", "photo1"});
}

// GPT-2's gelu written out in its tanh form, on an FC's results past 40:
// the cube and the sums that only lead to the tanh are kept in FP32 (the
// split is the net's own, but PyTorch's FP16 gelu holds those values), and
// in both modes every layer passes; a spoiled 16-bit product stops it.
TEST(Float16ModeActivation, WrittenOutGeluKeepsItsCubeInRange) {
  if (float16_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
  expect_judged_in_both_modes("fc_written_gelu", "[1,3,16,16]", "after_gelu", "ELTWISE_BINARY",
                              {"normal0", "normal1", "uniform0", "uniform2", "photo0", "photo1"});
}

// A layer norm whose input squares pass FP16's range though its variance
// does not (a GPT-2 residual stream): the squares the variance averages are
// kept in FP32, and in both modes the norm passes; its spoiled FP16 result
// stops it (a BF16 one spoiled by two bounds at one element still passes).
TEST(Float16ModeNorm, WideLayerNormKeepsItsSquaresInRange) {
  if (float16_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
  expect_judged_in_both_modes("wide_layer_norm", "[2,3,64]", "wide_ln", "DTYPE_CONVERT",
                              {"normal0", "normal1", "normal2", "uniform0", "uniform1", "uniform2"},
                              "", {"fp16"});
}

// A segmentation head as deeplabv3_resnet50 has it (torchvision's dilated
// layer4 and its ASPP, after a strided stem that takes a photograph to
// 28 x 28): the rate-12 branch, too large for a layer group, runs alone with
// its ReLU fused before the branches' concat. Made on first use: it is large.
const char* kAsppScript = R"PY(
import os

import numpy as np
import skimage.data
import torchvision
from skimage.transform import resize

torch.manual_seed(0)
seg = torchvision.models.segmentation.deeplabv3_resnet50(weights=None, weights_backbone=None,
                                                         aux_loss=None)


class Head(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.stem = torch.nn.Sequential(torch.nn.Conv2d(3, 1024, 8, 8, bias=False),
                                        torch.nn.BatchNorm2d(1024), torch.nn.ReLU())
        self.layer4 = seg.backbone.layer4
        self.aspp = seg.classifier[0]

    def forward(self, x):
        return self.aspp(self.layer4(self.stem(x)))


torch.jit.trace(Head().eval(), torch.zeros(1, 3, 224, 224)).save(out + "/aspp_head.pt")
mean, std = np.array([0.485, 0.456, 0.406]), np.array([0.229, 0.224, 0.225])
photos = [((resize(p / 255.0, (224, 224), anti_aliasing=True) - mean) / std).transpose(2, 0, 1)
          for p in (skimage.data.astronaut(), skimage.data.chelsea())]
for n in (1, 2):
    x = {"photo": np.stack(photos[:n]),
         "normal": np.random.default_rng(n).standard_normal((n, 3, 224, 224))}
    for kind, v in x.items():
        d = "%s/%s%d" % (out, kind, n)
        os.makedirs(d)
        np.save(d + "/input0.npy", np.ascontiguousarray(v, dtype=np.float32))
)PY";

const std::string& aspp_dir() {
  static const std::string dir = [] {
    if (!qytest::python_has_module("torchvision")) return std::string();
    return qytest::make_fixture_dir(kAsppScript);
  }();
  return dir;
}

// Its result carries the BF16 deviation of the blocks before it (PyTorch's
// own BF16 run differs as much), so it is judged on the chip's input where
// it ran, as every 16-bit convolution is; a spoiled reference still stops
// the compile at a convolution.
TEST(Float16ModeConv, DilatedBranchRunAloneBeforeAConcatIsJudgedOnItsInput) {
  if (aspp_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torchvision (install-deps.sh)";
  const struct {
    const char *mode, *in, *shapes;
  } cases[] = {{"bf16", "photo1", "[1,3,224,224]"},
               {"bf16", "normal1", "[1,3,224,224]"},
               {"bf16", "photo2", "[2,3,224,224]"},
               {"fp16", "normal2", "[2,3,224,224]"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + c.in);
    const std::string outdir = qytest::make_temp_dir();
    const std::string cmd = std::string("QYCOMPILER_LAYER_DTYPE_MODE=") + c.mode + " " +
                            QYNETP_TOOL + " --model=" + aspp_dir() +
                            "/aspp_head.pt --shapes=" + c.shapes + " --input_folder=" + aspp_dir() +
                            "/" + c.in + " --target=QY7104X --cmp=true --outdir=" + outdir;
    const qytest::CommandResult r = qytest::run_command(cmd);
    const std::string tail = r.output.substr(r.output.size() > 3000 ? r.output.size() - 3000 : 0);
    EXPECT_EQ(r.status, 0) << tail;
    EXPECT_NE(r.output.find("comparison passed"), std::string::npos) << tail;
    // The rate-12 branch's result (tensor "< 2 >29" of layer "< 2 1 >11").
    for (const char* spoil : {"< 2 >29:all:x1.01", "< 2 >29:random:2b"}) {
      if (c.in != std::string("photo1")) break;
      SCOPED_TRACE(spoil);
      const qytest::CommandResult s = qytest::run_command(
          qytest::env_prefix("QYCOMPILER_CMP_MUTATE", spoil) + " " + cmd + "_spoiled");
      EXPECT_NE(s.status, 0);
      EXPECT_NE(s.output.find("type=QYNET_CONV name=< 2 1 >11 "), std::string::npos)
          << s.output.substr(s.output.size() > 3000 ? s.output.size() - 3000 : 0);
      EXPECT_FALSE(std::filesystem::exists(outdir + "_spoiled/compilation.qymodel"));
      std::filesystem::remove_all(outdir + "_spoiled");
    }
    std::filesystem::remove_all(outdir);
  }
}

// The layer norms of a text encoder's first steps (an outlier feature and
// an outlier row, trained-like gains): the second norm's input carries the
// 16-bit deviation of the linear layer before it, which the norm divides by
// each row's s; with that term the norms pass in both modes on every input
// kind, and their spoiled output still stops the compile.
TEST(Float16ModeNorm, TextEncoderLayerNormsCarryTheirInputsDeviation) {
  if (float16_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
  expect_judged_in_both_modes("text_layer_norms", "[2,13,64]", "ln_text", "DTYPE_CONVERT");
}

// A layer norm the front end lowers into steps, of a small sum that
// carries the 16-bit rounding of the large values it cancelled: judged
// element by element as the whole norm on the chip's own input (a term per
// tensor, capped at a share of the range, refused a correct FP16 compile),
// it passes in both modes on every input kind; its output scaled by 1.01
// or one element moved by two bounds still stops the compile there. (The
// BF16 sum of values near 100 is off the framework's by more than 1 % of
// the norm's output: there a spoil of 1 % is within what the chip's input
// explains, and only the FP16 one is tried.)
TEST(Float16ModeNorm, LoweredLayerNormIsJudgedOnTheChipsInput) {
  if (float16_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
  expect_judged_in_both_modes("cancelled_layer_norm_64", "[2,13,32]", "ln_cancel",
                              "BROADCAST_BINARY", {"normal0", "normal1", "normal2", "uniform0",
                                                   "uniform1", "uniform2"},
                              "", {"fp16"});
  expect_judged_in_both_modes("cancelled_layer_norm_128", "[2,13,32]", "ln_cancel",
                              "BROADCAST_BINARY");
}

// A layer norm of a 1-D tensor, folded into rows rounded up past its
// length ([150] as [5, 32]): its weight and bias keep only their own values
// in global memory, and the steps are judged on the chip's input as one
// chain. In BF16 the chain's roundings reach 0.8 % of the range (PyTorch's
// steps rounded to BF16 give the chip's values), which the capped term of
// the kinds refused; the result scaled by 1.01 still stops.
TEST(Float16ModeNorm, FoldedLayerNormIsJudgedOnTheChipsInput) {
  if (float16_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
  expect_judged_in_both_modes("folded_layer_norm_1d", "[150]", "folded_ln", "DTYPE_CONVERT",
                              {"normal0", "uniform1", "photo1"});
}

// An FP32 sum over the first axis of rows a dynamic selection picked of a
// quotient of widened 16-bit values: judged on the rows the run's hooks
// kept, as the chip read them, it passes in both modes (before, BF16 was
// refused at the sum: "7 of 7 elements beyond |got - exp| <= 1.8124e-05 *
// 11.222 + 1e-05 * |exp|", the terms' rounding not carried), and the sum
// scaled by 1.01 or one element moved by two bounds still stops there (in
// FP16 the sum is a 16-bit one, and its widening to the output stops). The
// output is spoiled by its name, '22': a spoil by kind leaves the run's
// references as they are.
TEST(Float16ModeDynamic, SumOfPickedRowsIsJudgedOnTheRowsTheChipRead) {
  if (float16_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
  for (const char* mode : {"fp16", "bf16"})
    for (const char* in : {"normal0", "uniform1", "photo1"}) {
      SCOPED_TRACE(std::string(mode) + " " + in);
      const std::string outdir = qytest::make_temp_dir();
      const std::string cmd = std::string("QYCOMPILER_LAYER_DTYPE_MODE=") + mode + " " +
                              QYNETP_TOOL + " --model=" + float16_dir() +
                              "/picked_rows_sum.pt --shapes=[2,3,11,7] --input_folder=" +
                              float16_dir() + "/picked_sum_" + in +
                              " --target=QY7104X --cmp=true --outdir=" + outdir;
      const qytest::CommandResult r = qytest::run_command(cmd);
      EXPECT_EQ(r.status, 0) << qytest::log_tail(r.output);
      EXPECT_NE(r.output.find("comparison passed"), std::string::npos)
          << qytest::log_tail(r.output);
      if (std::string(in) == "normal0")
        expect_spoils_stop(cmd, outdir, {"22:all:x1.01", "22:random:2b"}, "dynamic run tensor '22'");
    }
}

// T5's layer norm squares a 16-bit sum of a linear layer (or a convolution)
// in the 16-bit type: judged as the product of the chip's input with
// itself, the squares pass in both modes on every input kind (the rule of
// the kind had no term for the doubled rounding of the input: flan-t5-small
// was refused in BF16, "exp 9408 got 9536"); a spoiled square stops it.
TEST(Float16ModeActivation, SquareOfASixteenBitResultIsJudgedOnTheChipsInput) {
  if (float16_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
  expect_judged_in_both_modes("linear_rms_norm", "[2,17,64]", "rms", "ACTIVE");
  expect_judged_in_both_modes("conv_rms_norm", "[1,3,16,16]", "after_gelu", "ACTIVE",
                              {"normal0", "normal1", "uniform0", "uniform2", "photo0", "photo1"});
}

// 16-bit products of rank-5 tensors with a last axis of 1, in a layer
// group: each element was judged on the operand element one place before
// it (the broadcast rule read the 3-D fold's last extent, 1, as the
// slice's), 952 of 1071 elements over; they pass in both modes on every
// input kind, and a spoiled widening of them still stops the compile.
TEST(Float16ModeBinary, VolumeWithALastAxisOfOneIsJudgedInPlace) {
  if (float16_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
  expect_judged_in_both_modes("volume_last_one_products", "[1,5,7,9,1],[1,5,7,9,1]",
                              "volume_last_one", "DTYPE_CONVERT", {"normal0", "uniform0", "photo0"},
                              "", {"bf16"});
}

// 16-bit comparisons of a rank-5 tensor with a number, and a product of one
// by a number, in a layer group: the check had no model of them on the
// chip's operands (only of 4-D ones), so a value within a rounding of the
// threshold (0.49998, 0.5 in either type) was refused by the exact rule of a
// comparison. They pass in both modes on every input kind, and spoiled ones
// still stop the compile.
TEST(Float16ModeBinary, VolumeComparisonsWithANumberAreJudgedOnTheChipsOperands) {
  if (float16_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
  expect_judged_in_both_modes("volume_const_compares", "[2,3,4,5,6],[2,3,4,5,6]",
                              "volume_compare", "CONST_BINARY", {"normal0", "uniform1", "photo1"});
}

// FP32 activations of a widened 16-bit 1-D result folded into a view past
// its length, run alone: they had no model on the chip's input there (only
// in a layer group), so the input's 16-bit rounding was held to the FP32
// rule of the kind (a cosine of a BF16 square: 23119 of 32767 elements
// over). They pass in both modes on every input kind, and spoiled ones
// still stop the compile.
TEST(Float16ModeActivation, FoldedViewsRunAloneAreJudgedOnTheChipsInput) {
  if (float16_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
  expect_judged_in_both_modes("folded_cos_of_square", "[32767]", "folded_cos", "ACTIVE",
                              {"uniform1", "photo0"}, "", {"bf16"});
  expect_judged_in_both_modes("folded_exp_of_clamp", "[2,1,31,65],[65]", "folded_exp", "ACTIVE",
                              {"normal1", "uniform0", "photo1"}, "", {"fp16"});
}

// A masked fill or where of a 16-bit comparison's mask: the chip's mask flips
// where the value is within a rounding of the threshold (0.30015 is the
// FP16 0.30005, as is 0.3), which the comparison's own layer judges; the
// fill is judged on the chip's mask (it was held to the framework's, "exp
// -3.40282347e+38 got 0.300150007"; a 16-bit where's widening "exp 0 got
// 0.25"), and a spoiled result still stops.
TEST(Float16ModeMask, FillOfASixteenBitThresholdIsJudgedOnTheChipsMask) {
  if (float16_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
  const std::string cmd = std::string("QYCOMPILER_LAYER_DTYPE_MODE=bf16 ") + QYNETP_TOOL +
                          " --model=" + float16_dir() + "/threshold_forms.pt --shapes=[4,9,17]" +
                          " --input_folder=" + float16_dir() + "/threshold_normal0" +
                          " --target=QY7104X --cmp=true --outdir=";
  expect_judged_in_both_modes("threshold_forms", "[4,9,17]", "threshold", "MASKED_FILL",
                              {"normal0", "photo0"}, "", {"fp16"});
  const std::string outdir = qytest::make_temp_dir();
  expect_spoils_stop(cmd + outdir, outdir, {"DTYPE_CONVERT:all:x1.01", "DTYPE_CONVERT:random:2b"},
                     "type=QYNET_DTYPE_CONVERT");
}

// A 16-bit result whose reference lies past the type's largest value (the
// FP32 minimum of a fill, less the input) is infinite on the chip: the
// compile stops with the line naming the layer and that limit, as for an
// exact result past it (it said "elements beyond ... exp -3.40282347e+38
// got -inf"), and leaves no model.
TEST(Float16ModeRange, ReferencePastTheTypesRangeStopsWithTheRangeLine) {
  if (float16_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
  for (const char* mode : {"fp16", "bf16"}) {
    SCOPED_TRACE(mode);
    const std::string outdir = qytest::make_temp_dir();
    const qytest::CommandResult r = qytest::run_command(
        std::string("QYCOMPILER_LAYER_DTYPE_MODE=") + mode + " " + QYNETP_TOOL + " --model=" +
        float16_dir() + "/min_fill_minus_input.pt --shapes=[4,9,17] --input_folder=" +
        float16_dir() + "/threshold_normal0 --target=QY7104X --cmp=true --outdir=" + outdir);
    EXPECT_NE(r.status, 0);
    EXPECT_TRUE(std::regex_search(
        r.output, std::regex(std::string("QYNET_\\w+\\): \\d+ of \\d+ results beyond the largest ") +
                                 (mode[0] == 'f' ? "FP16" : "BF16") +
                                 " value \\S+, which the layer's type cannot hold")))
        << qytest::log_tail(r.output);
    EXPECT_FALSE(std::filesystem::exists(outdir + "/compilation.qymodel"));
  }
}

// A ceiling, floor or sign of a 16-bit result is judged on the chip's
// widened input: where the framework's input lies within a rounding of a
// step either side is right (1.00022 is 1 in BF16: ceiling 1, not 2; it
// was held to the FP32 rule, "exp 2 got 1"), and a spoil still stops.
TEST(Float16ModeActivation, StepsOfASixteenBitResultAreJudgedOnTheChipsInput) {
  if (float16_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
  expect_judged_in_both_modes("steps_of_sixteen_bit", "[4,9,17]", "threshold", "ACTIVE",
                              {"normal0", "uniform0", "photo0"}, "", {"bf16"});
}

// Squeeze-excitation projections whose weights or input lie among FP16's
// subnormals (an untrained net's deep layers): those are the framework's
// values within half a subnormal step, not within a relative rounding, and
// the nets pass on every input kind; a spoiled convolution still stops them.
TEST(Float16ModeConv, ProjectionOfSubnormalInputsPassesOnEveryInputKind) {
  if (float16_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
  for (const char* model : {"se_tiny_weights", "se_tiny_inputs"}) {
    SCOPED_TRACE(model);
    expect_judged_in_both_modes(model, "[1,3,16,16]", "after_gelu", "CONV",
                                {"normal0", "normal1", "normal2", "uniform0", "uniform1",
                                 "uniform2", "photo0", "photo1", "photo2"});
  }
}

// A global average pool whose sum passes FP16's range though its mean does
// not: the pool is kept in FP32 and its mean is finite in both modes, on
// every input kind and a batch of two; a spoiled FP16-mode mean still stops
// it (the BF16 pool's bound for a sum of 1024 takes a 1% spoil).
TEST(Float16ModePool, GlobalMeanOfLargeValuesKeepsItsSumInRange) {
  if (float16_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
  expect_judged_in_both_modes("conv_wide_global_pool", "[1,3,16,16]", "after_gelu", "POOL",
                              {"normal0", "normal1", "uniform0", "uniform2", "photo0", "photo1"},
                              "", {"fp16"});
  expect_judged_in_both_modes("conv_wide_global_pool", "[2,3,16,16]", "wide_pool", "POOL",
                              {"normal0", "uniform1"}, "", {"fp16"});
}

// A 16-bit layer reading values the host computes (a described integer
// input) keeps their type: the compile ends as the FP32 one does, with the
// same line naming the layer, and never in a 16-bit shape cast's assert.
TEST(Float16ModeHostValues, LayerReadingThemEndsAsInFp32) {
  if (float16_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
  auto compile = [](const char* mode) {
    return qytest::run_command(std::string("QYCOMPILER_LAYER_DTYPE_MODE=") + mode + " " +
                               QYNETP_TOOL + " --model=" + float16_dir() +
                               "/batch_norm_of_host_ints.pt --shapes=[1,1] --descs='[0, int64, 0, "
                               "64]' --target=QY7104X --cmp=true --outdir=" +
                               qytest::make_temp_dir() + "/out");
  };
  const qytest::CommandResult fp32 = compile("fp32");
  const size_t at = fp32.output.find("Layer does not support");
  ASSERT_NE(at, std::string::npos) << qytest::log_tail(fp32.output);
  const std::string line = fp32.output.substr(at, fp32.output.find('\n', at) - at);
  for (const char* mode : {"fp16", "bf16"}) {
    SCOPED_TRACE(mode);
    const qytest::CommandResult r = compile(mode);
    EXPECT_EQ(r.status, fp32.status);
    EXPECT_NE(r.output.find(line), std::string::npos) << qytest::log_tail(r.output);
    EXPECT_EQ(r.output.find("ASSERT"), std::string::npos) << qytest::log_tail(r.output);
  }
}
