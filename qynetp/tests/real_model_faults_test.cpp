// Nets that real TorchScript models hand the front end: small traced (or
// scripted) modules, each compiled by the qynetp program for the QY7104X
// with every compiled result compared with the value PyTorch computes for
// the same node. A case passes the comparison, or stops with status 255
// and the line it names; never a signal, never a silent wrong net.
#include <dirent.h>
#include <fcntl.h>
#include <glog/logging.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <torch/csrc/jit/ir/irparser.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "common/data.h"
#include "common/io_info.h"
#include "front_end_fixtures.h"
#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "layer_dump.h"
#include "qycompiler.h"
#include "qycompiler_if.h"
#include "qycompiler_net.h"
#include "qynn/framework/compiler.h"
#include "qynn/framework/handle.h"
#include "qynn/framework/net.h"
#include "qynn/framework/op.h"
#include "qynn/framework/register.h"
#include "qynn/framework/util.h"
#include "torch_fixtures.h"

namespace {

// All fixtures in one Python run; cached in the build tree per script.
const char* kFaultsScript = R"PY(
import numpy as np
import torch.nn.functional as F

torch.manual_seed(7)


def example(shape, dtype, lo, hi):
    if dtype == torch.float32:
        return torch.rand(*shape) * (hi - lo) + lo
    return torch.randint(int(lo), int(hi), shape, dtype=dtype)


def leaves(r):
    if isinstance(r, dict):
        r = list(r.values())
    if isinstance(r, (tuple, list)):
        return [x for e in r for x in leaves(e)]
    return [r]


def as_saved(t):
    a = t.detach().numpy()
    if a.dtype == np.int64:
        return a.astype(np.int32)
    if a.dtype == np.bool_:
        return a.astype(np.float32)
    return a


def trace(name, f, *shapes, dtype=torch.float32, lo=0.0, hi=1.0, strict=True, **buffers):
    """Saves the traced module, its inputs (<name>_values.pt as in<k> and
    <name>_in<k>.npy) and eager PyTorch's outputs <name>_out<k>.npy."""
    ex = tuple(example(s, dtype, lo, hi) for s in shapes)
    m = Fn(f, **buffers).eval()
    torch.jit.trace(m, ex, strict=strict).save(out + "/" + name + ".pt")
    with torch.no_grad():
        res = m(*[e.clone() for e in ex])
    save_values(name + "_values.pt", {"in%d" % k: e for k, e in enumerate(ex)})
    for k, e in enumerate(ex):
        np.save(out + "/%s_in%d.npy" % (name, k), as_saved(e))
    for k, r in enumerate(leaves(res)):
        np.save(out + "/%s_out%d.npy" % (name, k), as_saved(r))


def save(name, module):
    module.save(out + "/" + name + ".pt")


# ROI align over constant boxes on the chip.
import torchvision
trace("roi_align_kernel",
      lambda m, x: torchvision.ops.roi_align(x * 2, m.rois, (2, 2), 1.0, 2, True), (1, 4, 8, 8),
      rois=torch.tensor([[0, 1.0, 1.0, 6.0, 6.0], [0, 0.0, 2.0, 5.0, 7.0]]))
# Two by two bins over a whole 180x180 map: each bin is wider than the ROI
# align kernel's window.
trace("roi_align_big_bins",
      lambda m, x: torchvision.ops.roi_align(x * 2, m.rois, (2, 2), 1.0, 2, True), (1, 1, 180, 180),
      rois=torch.tensor([[0, 0.0, 0.0, 179.0, 179.0]]))
# Narrow from the end: a negative start, and start + length == 0.
trace("narrow_negative", lambda m, x: (x.narrow(-1, -3, 2) * 1, x.narrow(1, -2, 2) * 1), (2, 7))
# Reductions over negative axes.
trace("reduce_negative", lambda m, x: (x.mean(-1), x.sum(dim=(-2, -1)), x.amax(-1),
                                       x.amin(dim=(0, -1), keepdim=True)), (2, 3, 4))
# Every converter that takes an axis, with a negative one.
axis_cases = {
    "cat": lambda m, x: torch.cat([x, x * 2], -1),
    "stack": lambda m, x: torch.stack([x, x * 2], -1),
    "softmax": lambda m, x: torch.softmax(x, -1),
    "log_softmax": lambda m, x: torch.log_softmax(x, -2),
    "split": lambda m, x: tuple(t * 1 for t in x.split(3, -1)),
    "chunk": lambda m, x: tuple(t * 1 for t in x.chunk(3, -1)),
    "unbind": lambda m, x: tuple(t * 1 for t in x.unbind(-2)),
    "flatten": lambda m, x: x.flatten(-2, -1) * 1,
    "transpose": lambda m, x: x.transpose(-1, -3) * 1,
    "permute": lambda m, x: x.permute(-1, 0, -2) * 1,
    "squeeze": lambda m, x: (x.unsqueeze(-1) * 2).squeeze(-1),
    "select": lambda m, x: x.select(-1, -2) * 1,
    "gather": lambda m, x: torch.gather(x, -1, m.i),
    "cumsum": lambda m, x: x.cumsum(-1),
    "argmax": lambda m, x: (x + 1).argmax(-1),
    "glu": lambda m, x: F.glu(x, -2),
}
for name, f in axis_cases.items():
    trace("axis_" + name, f, (2, 4, 5), i=torch.randint(0, 5, (2, 4, 3)))
# Integer sums beyond 2^24 stay exact.
trace("cumsum_int", lambda m, x: x.cumsum(-1), (1, 2, 8), dtype=torch.int32, lo=0, hi=1 << 26)
# Crossed bounds: PyTorch gives max everywhere.
trace("hardtanh_crossed", lambda m, x: F.hardtanh(x, 2.0, 1.0) * 1, (2, 3), lo=-3, hi=3)
# Divisions with rounding, on tensors and on integer sizes.
trace("div_modes", lambda m, x, y: (torch.div(x, y.abs() + 0.5, rounding_mode="trunc"),
                                    torch.div(x, y.abs() + 0.5, rounding_mode="floor"),
                                    torch.div(x, -1.5, rounding_mode="trunc")), (2, 5), (2, 5),
      lo=-10, hi=10)
trace("div_sizes", lambda m, x: x.reshape(torch.div(x.size(1), 2, rounding_mode="trunc"),
                                          torch.div(x.size(0) * 2, 1, rounding_mode="floor"), 2),
      (3, 4, 2))
# Size arithmetic as a traced attention does it (head_dim = embed_dim //
# num_heads): the divided sizes shape a reshape, so the compiled output's
# shape shows whether they stayed exact.
trace("size_arithmetic", lambda m, x: x.reshape(
    x.size(0) * 2, torch.div(x.size(1), 2, rounding_mode="trunc"),
    torch.div(-x.size(2), 4, rounding_mode="floor") + x.size(-1) // 2 % 3 + 3, -1) * 1, (3, 4, 6))
trace("remainder_floor_divide", lambda m, x: (torch.remainder(x, 3), torch.floor_divide(x, 3),
                                              torch.remainder(x, -2.5), x // 1.5), (2, 5),
      lo=-10, hi=10)
# A dilated convolution whose padding (18) exceeds its 6x6 input, as an
# atrous pyramid deep in a segmentation net pads its small plane.
trace("conv_big_pad_small_plane",
      lambda m, x: F.conv2d(x, m.w, padding=18, dilation=9), (1, 4, 6, 6),
      w=torch.randn(3, 4, 3, 3))
# The atrous pyramid of deeplabv3_mobilenet_v3_large: 960 channels on a 14x14
# plane, dilation 24 and 36 (the padding past 15 moved into PAD layers); one
# output row of the dilated kernel and its weights exceeded local memory. The
# 5x5 kernel at dilation 10 loses its outer ring of taps and keeps a 3x3
# kernel at dilation 10 with padding 10.
trace("aspp_rate24", lambda m, x: F.conv2d(x, m.w, m.b, padding=24, dilation=24),
      (1, 960, 14, 14), w=torch.randn(256, 960, 3, 3) * 0.02, b=torch.randn(256))
trace("aspp_rate36", lambda m, x: F.conv2d(x, m.w, padding=36, dilation=36), (1, 960, 14, 14),
      w=torch.randn(256, 960, 3, 3) * 0.02)
trace("aspp_rate10_5x5", lambda m, x: F.conv2d(x, m.w, m.b, padding=20, dilation=10),
      (1, 960, 14, 14), w=torch.randn(64, 960, 5, 5) * 0.02, b=torch.randn(64))
# Convolutions that a layer group writes straight into their concatenation
# at a channel offset: squeezenet's fire module (two 64-channel expands, then
# a max pool of the 128 channels), and an inception reduction whose 72- and
# 24-channel convolutions start in the middle of the lanes, with a pooled
# input copied after them, over two batch items.
def fire(m, x):
    q = F.relu(F.conv2d(x, m.sw, m.sb))
    y = torch.cat([F.relu(F.conv2d(q, m.aw, m.ab)),
                   F.relu(F.conv2d(q, m.bw, m.bb, padding=1))], 1)
    return F.conv2d(F.max_pool2d(y, 3, 2), m.dw)


trace("fire_concat", fire, (1, 16, 24, 24), sw=torch.randn(8, 16, 1, 1) * 0.4,
      sb=torch.randn(8) * 0.1, aw=torch.randn(64, 8, 1, 1) * 0.4, ab=torch.randn(64) * 0.1,
      bw=torch.randn(64, 8, 3, 3) * 0.15, bb=torch.randn(64) * 0.1,
      dw=torch.randn(8, 128, 1, 1) * 0.1)


def reduction(m, x):
    y = torch.cat([F.relu(F.conv2d(x, m.aw, stride=2)), F.relu(F.conv2d(x, m.bw, stride=2)),
                   F.max_pool2d(x, 3, 2)], 1)
    return F.conv2d(y, m.dw)


trace("reduction_concat", reduction, (2, 40, 17, 17), aw=torch.randn(72, 40, 3, 3) * 0.05,
      bw=torch.randn(24, 40, 3, 3) * 0.05, dw=torch.randn(8, 136, 1, 1) * 0.1)


def put_two(m, x):
    y = x.clone()
    y[m.i, m.j] = (x * 2).mean((0, 1))
    return y * 1


trace("index_put_two", put_two, (2, 4, 3), i=torch.tensor([0, 1, -1]), j=torch.tensor([2, 3, 0]))


def put_row(m, x, y):
    x = x.clone()
    x[[1]] = y[:1] * 3
    return x


def add_alpha_inplace(m, x, y):
    z = x * 1.0
    z.add_(y, alpha=0.5)
    return z


trace("index_put_row", put_row, (3, 4, 5), (2, 4, 5))
trace("add_alpha_inplace", add_alpha_inplace, (2, 3), (2, 3))
trace("sub_alpha", lambda m, x, y: torch.sub(x, y, alpha=2.5), (2, 3), (2, 3))
trace("rsub_alpha", lambda m, x, y: torch.rsub(x, y, alpha=-3.0), (2, 3), (2, 3))
trace("add_alpha_number", lambda m, x, y: x.add(y[:, :1], alpha=0.25) + torch.add(y, 2.0, alpha=3),
      (2, 3), (2, 3))


# Whole scale factors of integer results, products past float's 24 bits.
def add_alpha_int(m, x, y):
    z = x * 1
    z.add_(y, alpha=2)
    return (z, torch.add(x, y, alpha=3), torch.sub(x, y, alpha=-2), torch.rsub(x, y, alpha=4),
            torch.add(x, 5, alpha=-7), torch.rsub(y, 9, alpha=3))


trace("add_alpha_int", add_alpha_int, (2, 3), (2, 3), dtype=torch.int32, lo=-(1 << 26),
      hi=1 << 26)


# Writes through views: later readers of the written tensor (and of views
# made from it before the write) see the write; the source stays as it was.
def write_row_of_clone(m, x):
    c = x.clone()
    c[1] = x[0] * 2
    return c * 1, x * 1


def write_column(m, x):
    c = x.clone()
    c[:, 0] = 5.0
    return c + 1


def write_through_view(m, x):
    y = x * 1
    z = y.view(12)
    y[:, 0] = 7.0
    return z + 1, y - 1


def write_twice(m, x):
    c = x.clone()
    c[0, 1] = 3.0
    c[:, 2] = x[:, 0]
    return c * 2, x + 0


def write_accumulate(m, x):
    c = x.clone()
    c[0] += 1
    c[:, 1:3] = x[:, :2] * 3
    return c * 1


def write_input(m, x):
    x[:, 1:4] = 0.5
    return x * 2


def write_every_other(m, x):
    c = x.clone()
    c[:, ::2] = 0.0
    return c * 1


def write_shared_by_reshape(m, x):
    y = x * 1
    z = y.reshape(12)
    y[0] = 1.0
    return z * 1


def write_shared_by_chunk(m, x):
    y = x * 1
    a, b = y.chunk(2, 1)
    y[0] = 1.0
    return a * 1, b * 1


for f in (write_row_of_clone, write_column, write_through_view, write_twice, write_accumulate,
          write_input, write_every_other, write_shared_by_reshape, write_shared_by_chunk):
    trace(f.__name__, f, (2, 6))
# Look-ups and position writes whose chip kernels are not built stay host
# layers.
trace("embedding_lookup", lambda m, i: F.embedding(i, m.w) * 1, (2, 3), dtype=torch.int64, lo=0,
      hi=10, w=torch.rand(10, 3))
trace("identity", lambda m, x: x, (2, 3))
# An output that the graph passes turn into a net input: a narrow of the
# whole axis.
trace("input_narrowed_whole", lambda m, x, y: (x.view([6]), y.narrow(-1, 0, 3)), (2, 3), (1, 3))
trace("input_among_outputs", lambda m, x: (x * 2, x), (2, 3))
trace("full_like", lambda m, x: x + torch.full_like(x, 3.5), (2, 3))
trace("nonzero_numpy", lambda m, x: tuple(t * 1 for t in torch.nonzero(x > 0.5, as_tuple=True)),
      (2, 3))


# Stops that did not say what to do: a dictionary of results, recurrent
# layers without an initial state, argmax straight on a net input (its
# reference input is substituted), a traced transformer encoder layer.
trace("dict_out", lambda m, x: {"out": x * 2, "aux": x + 1}, (2, 3), strict=False)
trace("argmax_input", lambda m, x: x.argmax(-1), (2, 5))
# Results that depend only on the input's shape: the input stays the
# compiled net's data input.
trace("shape_only", lambda m, x: (torch.arange(x.size(-1)), torch.ones_like(x),
                                  torch.full((x.size(0), 3), 2.0)), (2, 3))
trace("shape_only_arange", lambda m, x: torch.arange(x.size(-1)), (2, 3))
trace("shape_only_fills", lambda m, x: (torch.linspace(0, 1, x.size(1)), torch.full(x.shape, 2.5),
                                        torch.zeros_like(x) - 0.0), (2, 4))
trace("shape_only_int", lambda m, x: (torch.ones_like(x), torch.arange(x.size(0) * 2)), (3, 2),
      dtype=torch.int32, lo=-5, hi=5)
# Inputs read only for their shapes beside each other and beside a data
# input: each stays an input of the compiled net.
trace("shape_only_two", lambda m, x, y: (torch.ones_like(x), torch.arange(y.size(0))), (2, 3), (4,))
trace("shape_only_beside_data", lambda m, x, y: (x * 2, torch.zeros_like(y) + 1.5), (2, 3), (4,))
trace("shape_only_bytes", lambda m, x: torch.arange(x.size(-1)), (2, 3), dtype=torch.uint8, lo=0,
      hi=5)
# An unbatched 3-D adaptive average pooling, uneven windows: a unit batch
# for the host layer.
trace("adaptive_avg3d_unbatched", lambda m, x: F.adaptive_avg_pool3d(x, (2, 3, 2)), (2, 4, 6, 5))
# Fills of a type no layer carries: refused naming the node.
trace("ones_half", lambda m, x: x + torch.ones(x.shape, dtype=torch.half).float(), (2, 3))
trace("new_full_half", lambda m, x: x + x.new_full((2, 3), 1.5, dtype=torch.half).float(), (2, 3))
# Casts of computed values to half precision.
trace("to_half", lambda m, x: (x * 2).half().float() + 1, (2, 3))
trace("to_float16", lambda m, x: torch.relu(x).to(torch.float16), (2, 3))
# Constant outputs beside a data output: made of a size (a fill layer), or
# folded whole (float and integer); bytes have no carrier.
trace("constant_beside_data", lambda m, x: (x * 2, torch.full((x.size(0), 3), 2.0)), (2, 3))
trace("constant_outputs_folded",
      lambda m, x: (x * 2, torch.arange(4) * 3, torch.full((2, 2), 1.5)), (2, 3))
trace("constant_bytes", lambda m, x: (x * 2, torch.zeros(2, 3, dtype=torch.uint8)), (2, 3))


def constant_shared(m, x):
    c = torch.full((2, 3), 2.0)
    return c, x * c


trace("constant_shared", constant_shared, (2, 3))
# A bool fill is a float fill of ones on the chip.
trace("ones_like_bool", lambda m, x: x + torch.ones_like(x, dtype=torch.bool), (2, 3))


# An unsorted top-k, its values read in their order by a later node:
# PyTorch leaves that order open (on this input not sorted), the chip's
# top-k writes it sorted. The oracle: PyTorch's sorted top-k, which holds
# the same values.
def topk_outputs(x, ordered):
    v, i = torch.topk(x, 5, -1, True, ordered)
    return v * 2, i, v.cumsum(-1)


trace("topk_unsorted", lambda m, x: topk_outputs(x, False), (2, 40))
topk_x = torch.from_numpy(np.load(out + "/topk_unsorted_in0.npy"))
topk_open, topk_sorted = topk_outputs(topk_x, False), topk_outputs(topk_x, True)
assert not torch.equal(topk_open[0], topk_sorted[0])
assert torch.equal(topk_open[0].sort(-1, True)[0], topk_sorted[0])
for k, r in enumerate(topk_sorted):
    np.save(out + "/topk_unsorted_sorted%d.npy" % k, as_saved(r))


# The same top-k inside a scripted function the forward calls
# (prim::CallFunction): the reference run sorts it there too.
@torch.jit.script
def topk_called(x):
    v, i = torch.topk(x, 5, -1, True, False)
    return v


class TopKCaller(torch.nn.Module):
    def forward(self, x):
        v = topk_called(x)
        return v * 2, v.cumsum(-1)


topk_caller = torch.jit.script(TopKCaller())
assert "prim::CallFunction" in str(topk_caller.graph)
assert not torch.equal(topk_caller(topk_x)[0], topk_sorted[0])
save("topk_unsorted_called", topk_caller)


class Recurrent(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.gru = torch.nn.GRU(4, 5, batch_first=True)
        self.lstm = torch.nn.LSTM(4, 5, batch_first=True)

    def forward(self, x):
        return self.gru(x)[0], self.lstm(x)[0]


torch.jit.trace(Recurrent().eval(), torch.rand(1, 3, 4)).save(out + "/recurrent_no_h0.pt")
encoder = torch.nn.TransformerEncoderLayer(16, 2, 32, batch_first=True).eval()
torch.jit.trace(encoder, torch.rand(1, 5, 16), check_trace=False).save(out + "/transformer.pt")


class ScalarTensor(torch.nn.Module):
    def forward(self, x):
        return x * torch.scalar_tensor(x.size(1))


class MaxPool(torch.nn.Module):
    def forward(self, x):
        return F.max_pool2d(x, [2, 2], [2, 2])


# `//` on sizes: scripted, it is aten::floordiv on numbers; (1 - 4) // 2
# is -2 (truncation would give -1).
class FloorDivSizes(torch.nn.Module):
    def forward(self, x):
        return x.reshape(x.size(0) // 2, -1) * ((1 - x.size(1)) // 2)


# Python numbers among the results: folded (a constant of the script), or
# made of a size, which only a dynamic run computes.
class NumberOut(torch.nn.Module):
    def forward(self, x):
        return x * 2, 3, 2.5


class SizeNumberOut(torch.nn.Module):
    def forward(self, x):
        return x * 2, x.size(0) * 2


save("number_out", torch.jit.script(NumberOut()))
save("size_number_out", torch.jit.script(SizeNumberOut()))
save("scalar_tensor", torch.jit.script(ScalarTensor()))
save("floordiv_scripted", torch.jit.script(FloorDivSizes()))
save("max_pool_scripted", torch.jit.script(MaxPool()))
# Window layers grouped after a convolution, for the dynamic road: a ceil-mode
# window past the input, an after pad on an odd input, an average that counts
# no pad, and the squeeze-and-excitation product with the per-channel factor
# as the first operand (as torchvision writes it).
conv = torch.nn.Conv2d(3, 8, 3, 1, 1)
def conv_relu(m, x):
    return F.relu(m.c(x))
def scale_first(y):
    return torch.sigmoid(F.adaptive_avg_pool2d(y, 1)) * y
window_cases = {
    "max_pool_ceil": lambda m, x: F.max_pool2d(conv_relu(m, x), 3, 2, ceil_mode=True),
    "max_pool_pad_odd": lambda m, x: F.max_pool2d(conv_relu(m, x), 3, 2, padding=1),
    "avg_pool_ceil_no_pad_count":
        lambda m, x: F.avg_pool2d(conv_relu(m, x), 3, 2, padding=1, ceil_mode=True,
                                  count_include_pad=False),
    "se_scale_first": lambda m, x: scale_first(conv_relu(m, x)),
}
# Split into row slices: a 1x1 convolution to 96 channels after the product
# makes the group cut the 112 rows in two.
wide = torch.nn.Conv2d(8, 96, 1)
window_cases["se_scale_first_rows"] = lambda m, x: F.relu(m.w(scale_first(conv_relu(m, x))))
for k, f in window_cases.items():
    m = Fn(f).eval()
    m.c = conv
    m.w = wide
    side = {"max_pool_pad_odd": 15, "se_scale_first_rows": 112}.get(k, 16)
    ex = torch.rand(1, 3, side, side)
    torch.jit.trace(m, (ex,)).save(out + "/" + k + ".pt")
# A transpose before a broadcast product whose operands would each take the
# other's transpose, its result's sizes read by a mask: the graph rewrites
# ran for ever before.
def transposed_product_masked(m, x):
    v = torch.pow(x.abs() + 0.1, 3.0) * x.transpose(-2, -3)
    keep = torch.arange(v.size(-1)) < (torch.arange(v.size(-2)) + 1).view(v.size(-2), 1)
    return v.masked_fill(keep, 0.0)
trace("transposed_product_masked", transposed_product_masked, (1, 1, 2, 1), lo=-1, hi=1)
trace("transposed_product_masked_33", transposed_product_masked, (1, 1, 33, 9), lo=-1, hi=1)
# Resizes by a scale factor: PyTorch maps output to input positions by the
# factor, not by the sizes' ratio, which differs where size * factor is not
# whole (64 x 3 halved is 32 x 1).
for k, (mode, f) in {"resize_half_bilinear": ("bilinear", 0.5),
                     "resize_bilinear_by_1_7": ("bilinear", 1.7),
                     "resize_nearest_by_1_7": ("nearest", 1.7)}.items():
    trace(k, lambda m, x, mode=mode, f=f: F.interpolate(
        x, scale_factor=f, mode=mode, **({"align_corners": False} if mode == "bilinear" else {})),
        (1, 2, 8, 8), lo=-1, hi=1)
# A product of a permuted input with its own transpose: the two transposes
# cancel, and the product's other operand must keep the first one.
for k, shape in {"bmm_self_transposed": (1, 1, 2), "bmm_self_transposed_b2": (2, 3, 5)}.items():
    trace(k, lambda m, x: (lambda v: torch.bmm(v, v.transpose(1, 2)))(x.permute(0, 2, 1)), shape,
          lo=-1, hi=1)
# One value returned twice, and a value with a view of it that changes
# nothing (a cast to its own type, a narrow or slice of a whole axis, a
# transpose of an axis with itself): the tracer returns some as one value.
alias_cases = {
    "alias_twice": lambda m, x: (lambda r: (r, r))(torch.relu(x)),
    "alias_cast": lambda m, x: (lambda r: (r, r.float()))(torch.relu(x)),
    "alias_views": lambda m, x: (lambda r: (r.narrow(-3, 0, 1), r * 2, r[:, 0:5], r,
                                            r.transpose(1, 1)))(x - 0.5),
    "alias_thrice": lambda m, x: (lambda r: (r, x * 3, r, r))(torch.sigmoid(x)),
    "alias_view_beside_slice": lambda m, x: (lambda r: (r.narrow(-3, 0, 1), r[:, 2:3]))(x * 2),
}
for k, f in alias_cases.items():
    trace(k, f, (1, 5, 7), lo=-1, hi=1)
# Its forward takes output_size=None; its checks grow lists and raise.
save("conv_transpose_scripted",
     torch.jit.script(torch.nn.ConvTranspose2d(3, 4, 3, stride=2).eval()))
)PY";

const std::string& faults_dir() {
  static const std::string dir = [] {
    if (!qytest::python_has_module("torch")) return std::string();
    return qytest::make_fixture_dir(kFaultsScript);
  }();
  return dir;
}

std::string fixture(const std::string& file) { return faults_dir() + "/" + file; }

struct FaultCase {
  const char* model;
  const char* shapes;
  const char* descs;  // empty: the program's default inputs
  // The compile passes the comparison; where a chip kernel of the net is
  // not built yet, it may instead stop with status 255 and the line naming
  // the layer and the kernel.
  bool kernel_may_be_missing;
  const char* flags = "";  // more flags of the program
};

std::ostream& operator<<(std::ostream& os, const FaultCase& c) { return os << c.model; }

std::string case_name(const ::testing::TestParamInfo<FaultCase>& info) {
  return std::string(info.param.model) + (*info.param.flags != '\0' ? "_dyn" : "");
}

// The stop of a compile whose net needs a kernel the backend lacks (or
// refuses for the data type): status 255 and the kernel's line.
bool is_kernel_stop(const qytest::CommandResult& r) {
  return r.status == 255 && (r.output.find("is not built in this backend") != std::string::npos ||
                             r.output.find("only support") != std::string::npos);
}

class RealModelFaults : public ::testing::TestWithParam<FaultCase> {
 protected:
  void SetUp() override {
    if (faults_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
    work_ = qytest::make_temp_dir();
    ASSERT_FALSE(work_.empty());
  }

  std::string work_dir() const { return work_; }
  std::string out_dir() const { return work_ + "/out"; }

  // A checked compile of a fixture model on the inputs of folder `in`.
  qytest::CommandResult compile_read(const std::string& model, const std::string& shapes,
                                     const std::string& in, const std::string& env = "") const {
    return qytest::run_command(env + QYNETP_TOOL + " --model=" + fixture(model + ".pt") +
                               " --target=QY7104X --cmp=true --shapes=" + shapes +
                               " --input_folder=" + in + " --outdir=" + out_dir());
  }
  // The inputs and outputs io_info.dat of the output folder names.
  qy::ReferenceIO reference_io() const {
    return qy::readReferenceIO(out_dir(), [](const std::string& line) {
      ADD_FAILURE() << line;
      std::abort();
    });
  }

  // `env` goes before the program ("GLOG_v=4 " for a debug run).
  qytest::CommandResult compile(const FaultCase& c, const std::string& env = "") const {
    std::string args = "--model=" + fixture(std::string(c.model) + ".pt") +
                       " --target=QY7104X --cmp=true --outdir=" + work_ + "/out --shapes='" +
                       c.shapes + "'";
    if (*c.descs != '\0') args += std::string(" --descs='") + c.descs + "'";
    if (*c.flags != '\0') args += std::string(" ") + c.flags;
    return qytest::run_command("cd '" + work_ + "' && " + env + QYNETP_TOOL + " " + args);
  }

 private:
  std::string work_;
};

TEST_P(RealModelFaults, CompiledAndComparedWithPyTorch) {
  const FaultCase& c = GetParam();
  const qytest::CommandResult r = compile(c);
  if (c.kernel_may_be_missing && is_kernel_stop(r)) return;
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("comparison passed"), std::string::npos) << r.output;
}

const char* kSigned = "[0, fp32, -10, 10], [1, fp32, -10, 10]";

// Nets converted wrongly before (their layers are checked below too).
const FaultCase kWrongNets[] = {
    {"narrow_negative", "[2,7]", "", true},
    {"reduce_negative", "[2,3,4]", "", false},
    {"axis_cat", "[2,4,5]", "", true},
    {"axis_stack", "[2,4,5]", "", true},
    {"axis_softmax", "[2,4,5]", "", true},
    {"axis_log_softmax", "[2,4,5]", "", true},
    {"axis_split", "[2,4,5]", "", true},
    {"axis_chunk", "[2,4,5]", "", true},
    {"axis_unbind", "[2,4,5]", "", true},
    {"axis_flatten", "[2,4,5]", "", false},
    {"axis_transpose", "[2,4,5]", "", true},
    {"axis_permute", "[2,4,5]", "", true},
    {"axis_squeeze", "[2,4,5]", "", false},
    {"axis_select", "[2,4,5]", "", true},
    {"axis_gather", "[2,4,5]", "", false},
    {"axis_cumsum", "[2,4,5]", "", true},
    {"axis_argmax", "[2,4,5]", "", true},
    {"axis_glu", "[2,4,5]", "", false},
    {"cumsum_int", "[1,2,8]", "[0, int32, 0, 67108864]", false},
    {"hardtanh_crossed", "[2,3]", "[0, fp32, -3, 3]", false},
    {"write_row_of_clone", "[2,6]", "", true},
    {"write_column", "[2,6]", "", false},
    {"write_through_view", "[2,6]", "", true},
    {"write_twice", "[2,6]", "", false},
    {"write_accumulate", "[2,6]", "", false},
    {"write_input", "[2,6]", "", true},
    {"embedding_lookup", "[2,3]", "[0, int64, 0, 10]", false},
};
INSTANTIATE_TEST_SUITE_P(WrongNets, RealModelFaults, ::testing::ValuesIn(kWrongNets), case_name);

// Nets that ended in a signal before.
const FaultCase kAborts[] = {
    {"div_modes", "[2,5], [2,5]", kSigned, false},
    {"div_sizes", "[3,4,2]", "", false},
    {"size_arithmetic", "[3,4,6]", "", false},
    {"remainder_floor_divide", "[2,5]", "[0, fp32, -10, 10]", false},
    {"index_put_two", "[2,4,3]", "", false},
    // A row put from values of a broadcast shape: "in_tensor->param.dims=3
    // vs val_tensor->param.dims=2" in the chip's index put before.
    {"index_put_row", "[3,4,5], [2,4,5]", "", false},
    // A scale factor other than 1: "Check failed: TO_FLOAT(2) == 1.f" before.
    {"add_alpha_inplace", "[2,3], [2,3]", "", false},
    {"sub_alpha", "[2,3], [2,3]", "", false},
    {"rsub_alpha", "[2,3], [2,3]", "", false},
    {"add_alpha_number", "[2,3], [2,3]", "", false},
    // On integer results: the same check before.
    {"add_alpha_int", "[2,3], [2,3]",
     "[0, int32, -67108864, 67108864], [1, int32, -67108864, 67108864]", false},
    {"full_like", "[2,3]", "", false},
    {"scalar_tensor", "[2,3]", "", false},
    {"max_pool_scripted", "[1,3,8,8]", "", false},
    {"conv_transpose_scripted", "[1,3,5,5]", "", true},
    // Lost outputs: a folded constant is computed from a data input.
    {"constant_beside_data", "[2,3]", "", false},
    {"constant_outputs_folded", "[2,3]", "", false},
    // The constant is also read by a layer.
    {"constant_shared", "[2,3]", "", false},
    // Folded numbers: "output layer on tensor '5': no layer produces it" before.
    {"number_out", "[2,3]", "", false},
    {"size_number_out", "[2,3]", "", false},
    // A number made of a size at run time: "Check failed: package.isTensor()"
    // after the compile before.
    {"size_number_out", "[2,3]", "", false, "--dyn=true"},
    {"ones_like_bool", "[2,3]", "", false},
    // No end in 600 s before.
    {"transposed_product_masked", "[1,1,2,1]", "", false},
    {"transposed_product_masked_33", "[1,1,33,9]", "", false},
    // "(R_trans ? r[D - 1] : r[D - 2]) == K" in the product's kernel before.
    {"bmm_self_transposed", "[1,1,2]", "", false},
    {"bmm_self_transposed_b2", "[2,3,5]", "", false},
    // Resizes by a factor where every size times the factor is whole.
    {"resize_half_bilinear", "[1,2,64,64]", "", false},
    {"resize_nearest_by_1_7", "[1,2,10,20]", "", false},
    // The pad kernel's rows-per-side limit (no more than the input has).
    {"conv_big_pad_small_plane", "[1,4,6,6]", "", false},
    // The global float convolution's "valid" assertion: no slice fits.
    {"aspp_rate24", "[1,960,14,14]", "", false},
    {"aspp_rate36", "[1,960,14,14]", "", false},
    {"aspp_rate10_5x5", "[1,960,14,14]", "", false},
};
INSTANTIATE_TEST_SUITE_P(Aborts, RealModelFaults, ::testing::ValuesIn(kAborts), case_name);

// Window and broadcast layers of a local group, compiled for a dynamic run:
// they came out shifted or per channel there, and passed the static road.
const FaultCase kDynamicWindows[] = {
    {"max_pool_ceil", "[1,3,16,16]", "", false, "--dyn=true"},
    {"max_pool_pad_odd", "[1,3,15,15]", "", false, "--dyn=true"},
    {"avg_pool_ceil_no_pad_count", "[1,3,16,16]", "", false, "--dyn=true"},
    {"se_scale_first", "[1,3,16,16]", "", false, "--dyn=true"},
    {"se_scale_first_rows", "[1,3,112,112]", "", false, "--dyn=true"},
};
INSTANTIATE_TEST_SUITE_P(DynamicWindows, RealModelFaults, ::testing::ValuesIn(kDynamicWindows),
                         case_name);

// Nets that stopped with lines that did not help: they convert now (the
// dictionary's results named by its keys).
const FaultCase kUnclearStops[] = {
    {"dict_out", "[2,3]", "", false},
    {"argmax_input", "[2,5]", "", true},
    {"recurrent_no_h0", "[1,3,4]", "", true},
    // Its head split reshapes by a size divided by the head count; every
    // kernel it needs is built, so it must pass the comparison.
    {"transformer", "[1,5,16]", "", false},
    // Results that depend only on the input's shape (arange of a size,
    // ones_like, full, linspace): the input stays the net's data input.
    {"shape_only", "[2,3]", "", false},
    {"shape_only_arange", "[2,3]", "", false},
    {"shape_only_fills", "[2,4]", "", false},
    {"shape_only_int", "[3,2]", "[0, int32, -5, 5]", false},
    {"shape_only_two", "[2,3], [4]", "", false},
    {"shape_only_beside_data", "[2,3], [4]", "", false},
    {"floordiv_scripted", "[4,4]", "", false},
    // "Check failed: ID(0) == 5" before.
    {"adaptive_avg3d_unbatched", "[2,4,6,5]", "", false},
    // A folded Half fill cast to float: "a tensor of type Half is not
    // converted" without a node before.
    {"new_full_half", "[2,3]", "", false},
};
INSTANTIATE_TEST_SUITE_P(UnclearStops, RealModelFaults, ::testing::ValuesIn(kUnclearStops),
                         case_name);

// Convolutions stored into their concatenation in a dynamic run: the
// dynamic hook read such an output at the concatenation's first channel
// ("got 0" for squeezenet's expand3x3), and the output's node carried the
// concatenation's channel count, which the concatenation then added up.
const FaultCase kDynamicConcat[] = {
    {"fire_concat", "[1,16,24,24]", "", false, "--dyn=true"},
    {"reduction_concat", "[2,40,17,17]", "", false, "--dyn=true"},
};
INSTANTIATE_TEST_SUITE_P(DynamicConcat, RealModelFaults, ::testing::ValuesIn(kDynamicConcat),
                         case_name);

// torch.topk(sorted=False) on the C model: its order is open in PyTorch
// (here not sorted) and sorted on the chip. The checked compile passes, and
// each output the reference files give is PyTorch's sorted top-k's.
// The same inside a scripted function the forward calls.
TEST_F(RealModelFaults, UnsortedTopKIsComputedAndComparedSorted) {
  const std::string in = work_dir() + "/in";
  std::filesystem::create_directories(in);
  std::filesystem::copy_file(fixture("topk_unsorted_in0.npy"), in + "/input0.npy");
  // The models and the sorted outputs they return.
  const std::pair<const char*, std::vector<size_t>> models[] = {{"topk_unsorted", {0, 1, 2}},
                                                                {"topk_unsorted_called", {0, 2}}};
  for (const auto& [model, outputs] : models) {
    SCOPED_TRACE(model);
    std::filesystem::remove_all(out_dir());
    const qytest::CommandResult r = compile_read(model, "[2,40]", in);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("comparison passed"), std::string::npos) << r.output;
    const qy::ReferenceIO io = reference_io();
    const size_t n = outputs.size();
    ASSERT_EQ(io.out_names.size(), n);
    const std::vector<char> refs = qytest::read_bytes(out_dir() + "/output_ref_data.dat");
    ASSERT_EQ(refs.size(), n * 10 * 4);
    // The outputs as the file lists them, each matched with one of PyTorch's.
    std::vector<bool> matched(3, false);
    for (size_t o = 0; o < n; ++o) {
      const std::string got(refs.data() + o * 40, 40);
      for (size_t k : outputs) {
        const qy::Data want =
            qy::readNpy(fixture("topk_unsorted_sorted" + std::to_string(k) + ".npy"));
        if (want.size == 40 && std::string(want.data, 40) == got) matched[k] = true;
        delete[] want.data;
      }
    }
    for (size_t k : outputs) EXPECT_TRUE(matched[k]) << "sorted output " << k;
  }
}

// A net that returns one value at several places (itself, or views of it
// that change nothing): the compiled net has one output per place, each
// named apart, and the reference files hold PyTorch's value at each; in
// every layer type.
TEST_F(RealModelFaults, OutputsOfOneValueAreEachNamedAndCompared) {
  const std::pair<const char*, size_t> nets[] = {{"alias_twice", 2},
                                                 {"alias_cast", 2},
                                                 {"alias_views", 5},
                                                 {"alias_thrice", 4},
                                                 {"alias_view_beside_slice", 2}};
  for (const auto& [net, count] : nets)
    for (const char* mode : {"", "fp16", "bf16"}) {
      SCOPED_TRACE(std::string(net) + " " + mode);
      std::filesystem::remove_all(work_dir());
      const std::string in = work_dir() + "/in";
      std::filesystem::create_directories(in);
      std::filesystem::copy_file(fixture(std::string(net) + "_in0.npy"), in + "/input0.npy");
      const std::string env =
          *mode != '\0' ? std::string("QYCOMPILER_LAYER_DTYPE_MODE=") + mode + " " : "";
      const qytest::CommandResult r = compile_read(net, "[1,5,7]", in, env);
      ASSERT_EQ(r.status, 0) << r.output;
      EXPECT_NE(r.output.find("comparison passed"), std::string::npos) << r.output;
      const qy::ReferenceIO io = reference_io();
      ASSERT_EQ(io.out_names.size(), count);
      std::vector<std::string> names = io.out_names;
      std::sort(names.begin(), names.end());
      EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
      // The file holds the outputs in io_info.dat's order; each is the model's
      // value of the name it stands for.
      const std::vector<std::string> model =
          qy::getOutputNames(qy::loadPTFile(fixture(std::string(net) + ".pt")));
      ASSERT_EQ(model.size(), count);
      const std::vector<char> refs = qytest::read_bytes(out_dir() + "/output_ref_data.dat");
      size_t at = 0;
      for (size_t o = 0; o < count; ++o) {
        const size_t k = static_cast<size_t>(
            std::find(model.begin(), model.end(), qy::modelOutputName(io.out_names[o])) -
            model.begin());
        ASSERT_LT(k, count) << io.out_names[o];
        const qy::Data want =
            qy::readNpy(fixture(std::string(net) + "_out" + std::to_string(k) + ".npy"));
        ASSERT_LE(at + want.size, refs.size()) << "output " << k;
        const at::Tensor w =
            at::from_blob(want.data, {static_cast<int64_t>(want.size / 4)}, at::kFloat).clone();
        const at::Tensor g =
            at::from_blob(const_cast<char*>(refs.data() + at), {w.numel()}, at::kFloat).clone();
        EXPECT_TRUE(at::allclose(g, w, 1e-6, 1e-7)) << "output " << k << "\n" << g << w;
        at += want.size;
        delete[] want.data;
      }
      EXPECT_EQ(at, refs.size());
    }
}

// Stops that now say what stopped them, with status 255.
TEST_F(RealModelFaults, StopsNameWhatStoppedThem) {
  const struct {
    FaultCase c;
    const char* line;
  } cases[] = {
      {{"identity", "[2,3]", "", false}, "is the net input of the same name"},
      {{"input_among_outputs", "[2,3]", "", false},
       "output x.1 of the net is the net input of the same name"},
      {{"input_narrowed_whole", "[2,3],[1,3]", "", false},
       "is a net input unchanged after the graph passes"},

      // The coordinates' count depends on the values; the host layer keeps
      // the largest count, rows of zeros after the found ones.
      {{"nonzero_numpy", "[2,3]", "", false},
       "aten::nonzero of values computed from the net's inputs"},
      // Results that depend only on the input's shape, none of them a
      // number output that could carry the input: the input is named.
      {{"shape_only_bytes", "[2,3]", "[0, uint8, 0, 5]", false},
       "net input x.1 is read only for its shape"},
      // A reshape may or may not share the written data: not guessed.
      {{"write_shared_by_reshape", "[2,6]", "", false},
       "aten::fill_ writes into a tensor that other values of the net share"},
      {{"write_shared_by_chunk", "[2,6]", "", false},
       "aten::fill_ writes into a tensor that other values of the net share"},
      {{"write_every_other", "[2,6]", "", false}, "a write into a slice of step 2"},
      {{"constant_bytes", "[2,3]", "", false},
       "of the net is a constant that is no 32-bit number: the compiled net cannot compute it"},
  };
  for (const auto& k : cases) {
    const qytest::CommandResult r = compile(k.c);
    EXPECT_EQ(r.status, 255) << k.c.model << "\n" << r.output;
    EXPECT_NE(r.output.find(k.line), std::string::npos) << k.c.model << "\n" << r.output;
  }
}

// A stop in a kernel (a refusal of its own, or a kernel not built) names the
// layer by its tensor and the PyTorch node it comes from.
TEST_F(RealModelFaults, KernelStopsNameTheLayerAndItsNode) {
  // The first of these nets that still stops in a kernel (they compile one
  // by one as the kernels are built and widened).
  const struct {
    FaultCase net;
    const char* op;
  } candidates[] = {{{"roi_align_big_bins", "[1,1,180,180]", "", true}, "torchvision::roi_align"},
                    {{"roi_align_kernel", "[1,4,8,8]", "", true}, "torchvision::roi_align"},
                    {{"narrow_negative", "[2,7]", "", true}, "aten::narrow"},
                    {{"recurrent_no_h0", "[1,3,4]", "", true}, "aten::gru"},
                    {{"argmax_input", "[2,5]", "", true}, "aten::argmax"}};
  for (const auto& c : candidates) {
    const qytest::CommandResult r = compile(c.net);
    if (r.status == 0) continue;
    ASSERT_EQ(r.status, 255) << r.output;
    EXPECT_NE(r.output.find("ASSERT info: "), std::string::npos) << r.output;
    const size_t line = r.output.find("code generation stopped in layer_id=");
    ASSERT_NE(line, std::string::npos) << r.output;
    const std::string text = r.output.substr(line, r.output.find('\n', line) - line);
    EXPECT_NE(text.find(std::string(" from ") + c.op + " at "), std::string::npos) << text;
    // The kernel's line and the layer's say what stopped; the backend's call
    // stack is printed at the debug log level only.
    EXPECT_EQ(r.output.find("stack frames"), std::string::npos) << r.output;
    const qytest::CommandResult debug = compile(c.net, "GLOG_v=4 ");
    EXPECT_EQ(debug.status, 255);
    EXPECT_NE(debug.output.find(" stack frames.\n/"), std::string::npos);
    return;
  }
  ADD_FAILURE() << "every candidate net compiles: none stops in a kernel any more";
}

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

// Refusals of the front end and of the frameworks it calls: status 255,
// the line naming the node and the value, no call stack at the default
// level, and nothing of the started compile left in the output folder.
TEST_F(RealModelFaults, RefusalsAreOneLineAndLeaveNoFiles) {
  const struct {
    FaultCase net;
    const char* line;
  } cases[] = {
      {{"ones_half", "[2,3]", "", false},
       "a result of type Half is not converted \\[converting aten::ones at node"},
      // "data of type Half is not converted" without the node before.
      {{"to_half", "[2,3]", "", false},
       "\\] node %[0-9]+ : Tensor = aten::to\\(.*: a result of type Half is not converted"},
      {{"to_float16", "[2,3]", "", false},
       "\\] node %[0-9]+ : Tensor = aten::to\\(.*: a result of type Half is not converted"},
      // A dynamic run writes no constant into its outputs: folded tensors
      // and numbers are refused, whatever their type ("a constant that the
      // graph passes removed" for the integer one, an assertion on the
      // number before).
      {{"constant_outputs_folded", "[2,3]", "", false, "--dyn=true"},
       "net output '[0-9]+' folds to a constant, which a dynamic-run net does not write into "
       "its outputs: the model would lack it"},
      {{"number_out", "[2,3]", "", false, "--dyn=true"},
       "net output '[0-9]+' folds to a constant, which a dynamic-run net does not write into "
       "its outputs: the model would lack it"},
      // The chip resamples by the sizes' ratio: a factor whose product with
      // a size is not whole was computed at other positions before.
      {{"resize_half_bilinear", "[1,2,64,3]", "", false},
       "node .*aten::upsample_bilinear2d.*: a resize by the factor 0.5 of an axis of 3 elements"},
      {{"resize_bilinear_by_1_7", "[1,2,8,8]", "", false},
       "node .*aten::upsample_bilinear2d.*: a resize by the factor 1.7 of an axis of 8 elements"},
      {{"resize_nearest_by_1_7", "[1,1,7,7]", "", false},
       "node .*aten::upsample_nearest2d.*: a resize by the factor 1.7 of an axis of 7 elements"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.net.model);
    const qytest::CommandResult r = compile(c.net);
    EXPECT_EQ(r.status, 255) << r.output;
    EXPECT_TRUE(std::regex_search(r.output, std::regex(c.line))) << r.output;
    // One line at most of glog's fatal ones, none of its failed checks.
    const std::regex fatal("(^|\n)F[0-9]{8} ");
    EXPECT_LE(std::distance(std::sregex_iterator(r.output.begin(), r.output.end(), fatal),
                            std::sregex_iterator()),
              1)
        << r.output;
    EXPECT_EQ(r.output.find("Check failed"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("stack trace"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("stack frames"), std::string::npos) << r.output;
    const std::vector<std::string> left = entries(out_dir());
    EXPECT_TRUE(left.empty()) << "left in --outdir: " << left.front();
  }
}

// Every layer's data dumped (QYCOMPILER_DUMP_STATIC_DATA=a) on a checked
// compile: it passes, and the dumps lie in the output folder, none in the
// folder the program runs in.
TEST_F(RealModelFaults, DataDumpsGoIntoTheOutputFolder) {
  const qytest::CommandResult r =
      compile({"conv_big_pad_small_plane", "[1,4,6,6]", "", false}, "QYCOMPILER_DUMP_STATIC_DATA=a ");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("comparison passed"), std::string::npos) << r.output;
  EXPECT_EQ(entries(work_dir()), std::vector<std::string>{"out"});
  int dumps = 0;
  for (const std::string& name : entries(out_dir()))
    if (name.find("_data.txt") != std::string::npos) ++dumps;
  EXPECT_GT(dumps, 0) << "no dump in the output folder";
}

// The target is checked before the model is read: a wrong name stops the
// program even when the model file does not exist.
TEST_F(RealModelFaults, TargetIsCheckedBeforeTheModelLoads) {
  const qytest::CommandResult r = qytest::run_command(
      std::string(QYNETP_TOOL) + " --model=/nonexistent/model.pt --shapes=[1,3] --target=QY9999");
  EXPECT_EQ(r.status, 255) << r.output;
  EXPECT_NE(r.output.find("unknown processor name QY9999"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("model.pt"), std::string::npos) << r.output;
}

// The converted layers of every traced case, evaluated with numpy on the
// inputs the fixture script saved, give eager PyTorch's outputs: a check of
// the conversion that does not wait for the chip's kernels. Each case is
// converted and dumped in a child; one Python run evaluates them all.
TEST(RealModelFaultLayers, ComputeWhatPyTorchComputes) {
  if (faults_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
  const std::vector<std::string> names = {"narrow_negative",
                                          "reduce_negative",
                                          "axis_cat",
                                          "axis_stack",
                                          "axis_softmax",
                                          "axis_log_softmax",
                                          "axis_split",
                                          "axis_chunk",
                                          "axis_unbind",
                                          "axis_flatten",
                                          "axis_transpose",
                                          "axis_permute",
                                          "axis_squeeze",
                                          "axis_select",
                                          "axis_gather",
                                          "axis_cumsum",
                                          "axis_argmax",
                                          "axis_glu",
                                          "cumsum_int",
                                          "hardtanh_crossed",
                                          "write_row_of_clone",
                                          "write_column",
                                          "write_through_view",
                                          "write_twice",
                                          "write_accumulate",
                                          "write_input",
                                          "div_modes",
                                          "div_sizes",
                                          "size_arithmetic",
                                          "remainder_floor_divide",
                                          "index_put_two",
                                          "full_like",
                                          "dict_out",
                                          "argmax_input",
                                          "ones_like_bool"};
  const std::string work = qytest::make_temp_dir();
  std::string manifest;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string dump = work + "/" + name;
    QY_FRONT_END_CHILD({
      const torch::jit::Module values = torch::jit::load(fixture(name + "_values.pt"));
      std::vector<c10::IValue> args;
      for (int k = 0; values.hasattr("in" + std::to_string(k)); ++k) {
        args.emplace_back(values.attr("in" + std::to_string(k)));
      }
      const qytest::ConvertedForward c = qytest::convert_forward(fixture(name + ".pt"), args);
      ASSERT_TRUE(qytest::dump_layers(c.handle, dump));
      std::ofstream names_file(dump + "/io.txt");
      for (size_t k = 0; k < args.size(); ++k) {
        names_file << "in " << qy::input(c.graph, k + 1) << "\n";
      }
      for (const std::string& o : c.outputs) names_file << "out " << o << "\n";
    });
    manifest += name + " " + dump + "\n";
  }
  std::ofstream(work + "/manifest.txt") << manifest;
  const std::string script = std::string(R"PY(
import sys
import numpy as np
sys.path.insert(0, ")PY") + QY_TEST_SOURCE_DIR +
                             R"PY(/tests")
import layer_interpreter as li
fixtures, manifest = sys.argv[1], sys.argv[2]
bad = 0
for line in open(manifest):
    name, dump = line.split()
    ins, outs = [], []
    for entry in open(dump + "/io.txt"):
        kind, tensor = entry.split(" ", 1)
        (ins if kind == "in" else outs).append(tensor.strip())
    feed = {t: np.load("%s/%s_in%d.npy" % (fixtures, name, k)) for k, t in enumerate(ins)}
    try:
        values = li.interpret(dump, feed)
    except Exception as e:
        print("FAIL %s: %s" % (name, e))
        bad += 1
        continue
    for k, t in enumerate(outs):
        want = np.load("%s/%s_out%d.npy" % (fixtures, name, k))
        ok, text = li.compare(values[t], want, 1e-5, 1e-5)
        if not ok:
            print("FAIL %s output %d (%s): %s" % (name, k, t, text))
            bad += 1
print("checked %d nets" % len(open(manifest).readlines()))
sys.exit(1 if bad else 0)
)PY";
  std::ofstream(work + "/check.py") << script;
  const qytest::CommandResult r =
      qytest::run_command(std::string(QY_TEST_PYTHON) + " '" + work + "/check.py' '" +
                          faults_dir() + "' '" + work + "/manifest.txt'");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("checked " + std::to_string(names.size()) + " nets"), std::string::npos)
      << r.output;
}

// The graph executor's prim::ConstantChunk (never in a saved file, so the
// graph is written by hand): the parts are PyTorch's, the last one shorter
// (7 in 3 gives 3, 3, 1), along the axis counted from the end.
TEST(RealModelFaultLayers, ConstantChunkCutsThePartsPyTorchCuts) {
  QY_FRONT_END_CHILD({
    auto g = std::make_shared<torch::jit::Graph>();
    torch::jit::parseIR(R"IR(
      graph(%x : Tensor):
        %a : Tensor, %b : Tensor, %c : Tensor = prim::ConstantChunk[chunks=3, dim=-1](%x)
        return (%a, %b, %c))IR",
                        g.get());
    const at::Tensor x = at::randn({2, 7});
    void* h = create_qycompiler_dir("QY7104X", qytest::make_temp_dir().c_str());
    qy::setHandle(h);
    qy::QYNet top({});
    top.addInput("x", x);
    std::unordered_set<std::string> outputs;
    for (const torch::jit::Value* v : g->outputs()) outputs.insert(v->debugName());
    top.run(h, torch::jit::Module("m"), g, outputs);
    auto* net = static_cast<qycompiler::Qycompiler*>(h)->get_qycompiler_net()->get_net_graph();
    const std::vector<at::Tensor> parts = x.chunk(3, -1);
    ASSERT_EQ(parts.size(), 3u);
    const qycompiler::GraphNode* split = nullptr;
    for (size_t k = 0; k < parts.size(); ++k) {
      const auto* t = net->get_tensor_by_name(g->outputs()[k]->debugName());
      ASSERT_NE(t, nullptr) << k;
      if (split == nullptr) split = t->get_src_layer();
      EXPECT_EQ(t->get_src_layer(), split) << k;
    }
    ASSERT_TRUE(split != nullptr && split->is(qycompiler::QYNET_SPLIT_TF));
    const auto& p = split->get_param().layer_param_u.split_tf_layer_param;
    EXPECT_EQ(p.axis, 1);
    ASSERT_EQ(p.split_num, 3);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(p.split_size[k], parts[k].size(1)) << k;
  });
}

// A fatal line ends a converter's child as it ends the tool (status 255),
// without glog's symbolised stack trace, which costs a child most of its time.
// GNU form: glog's failure-function type carries the attribute.
__attribute__((noreturn)) void end_child_after_fatal_line() {
  fflush(nullptr);
  std::_Exit(255);
}

// Every registered converter on a node of its kind whose inputs it cannot
// take (strings where tensors, numbers and lists belong): it converts, or
// it stops with a line that says why and names the operator. Each kind runs
// in a forked child whose standard error goes to a file.
TEST(ConverterRegistry, EveryStopSaysWhyAndNamesTheOperator) {
  const std::string work = qytest::make_temp_dir();
  std::vector<std::string> kinds;
  for (const auto& entry : *qy::getOpMap()) kinds.push_back(entry.first);
  ASSERT_GT(kinds.size(), 100u);
  int stopped = 0;
  for (const std::string& kind : kinds) {
    const std::string log = work + "/log";
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, 2);
      google::InstallFailureFunction(&end_child_after_fatal_line);
      auto g = std::make_shared<torch::jit::Graph>();
      std::vector<torch::jit::Value*> ins;
      for (int i = 0; i < 4; ++i) ins.push_back(g->addInput("in" + std::to_string(i)));
      torch::jit::Node* n = g->create(c10::Symbol::fromQualString(kind), ins, 1);
      g->insertNode(n);
      n->output()->setDebugName("out");
      void* h = create_qycompiler_dir("QY7104X", (work + "/c").c_str());
      qy::setHandle(h);
      qy::QYNet net({});
      for (int i = 0; i < 4; ++i) net.addInput("in" + std::to_string(i), c10::IValue("refused"));
      net.setValue("out", qy::ValueInfo{0, new c10::IValue("refused")});
      std::unique_ptr<qy::QYOp> op(qy::getOp(n));
      op->setNet(&net);
      op->convert();
      std::_Exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) continue;
    ++stopped;
    const std::string text = qytest::read_text(log);
    SCOPED_TRACE(kind);
    EXPECT_NE(text.find(kind), std::string::npos) << text;
    // A line written while converting: glog's prefix ("...] ") or the
    // place ("...: "), the reason, then the operator; never an empty reason.
    const size_t context = text.find(" [converting " + kind);
    if (context != std::string::npos) {
      const size_t begin =
          text.rfind('\n', context) == std::string::npos ? 0 : text.rfind('\n', context) + 1;
      const std::string head = text.substr(begin, context - begin);
      const size_t glog = head.find("] ");
      const std::string reason =
          glog != std::string::npos ? head.substr(glog + 2) : head.substr(head.find(": ") + 2);
      EXPECT_NE(reason.find_first_not_of(' '), std::string::npos) << "an empty reason:\n" << text;
    }
  }
  EXPECT_GT(stopped, 100);
}

// Convolutions whose stride one convolution command does not carry (the
// command takes strides up to 15), in every float type. They ran in layer
// groups as a single command with the stride cut to its field (FP32 alone
// by chance of the group search, FP16 and BF16 alone and in groups), and
// the 16-bit split form read its weight blocks in another order: a ViT
// patch embedding gave other values in almost every element.
const char* kStrideScript = R"PY(
nn = torch.nn


class Chain(nn.Module):
    def __init__(self):
        super().__init__()
        self.a = nn.Conv2d(3, 16, 3, padding=1)
        self.b = nn.Conv2d(16, 32, 16, stride=16)
        self.c = nn.Conv2d(32, 32, 1)

    def forward(self, x):
        return self.c(torch.relu(self.b(torch.relu(self.a(x)))))


class PatchEmbedding(nn.Module):
    # A ViT-B/16 patch embedding at 224: 196 patches of 768 and a class token.
    def __init__(self):
        super().__init__()
        self.proj = nn.Conv2d(3, 768, 16, stride=16)
        self.cls = nn.Parameter(torch.randn(1, 1, 768) * 0.02)
        self.pos = nn.Parameter(torch.randn(1, 197, 768) * 0.02)

    def forward(self, x):
        p = self.proj(x).flatten(2).transpose(1, 2)
        return torch.cat([self.cls.expand(x.shape[0], -1, -1), p], dim=1) + self.pos


torch.manual_seed(11)
nets = {
    "patch16": (nn.Conv2d(3, 64, 16, 16), (1, 3, 64, 64)),
    "stride15": (nn.Conv2d(3, 32, 15, 15), (1, 3, 60, 60)),
    "stride16_k3": (nn.Conv2d(8, 16, 3, 16), (1, 8, 64, 64)),
    "stride17_k5_pad_batch2": (nn.Conv2d(8, 16, 5, 17, padding=2), (2, 8, 70, 70)),
    "stride31": (nn.Conv2d(4, 8, 31, 31), (1, 4, 93, 93)),
    "stride32": (nn.Conv2d(4, 8, 32, 32), (1, 4, 96, 64)),
    "stride33_k7": (nn.Conv2d(4, 8, 7, 33), (1, 4, 99, 99)),
    "stride32x16": (nn.Conv2d(4, 8, (32, 16), (32, 16)), (1, 4, 64, 96)),
    "stride16_dilated": (nn.Conv2d(4, 8, 3, 16, dilation=3), (1, 4, 64, 64)),
    "stride16_groups": (nn.Conv2d(8, 16, 16, 16, groups=2), (1, 8, 64, 64)),
    "stride16_in_group": (Chain(), (1, 3, 64, 64)),
    "patch16_96": (nn.Conv2d(96, 128, 16, 16), (1, 96, 32, 32)),
    "vit_patch_embedding": (PatchEmbedding(), (1, 3, 224, 224)),
    "stride16_rows_only": (nn.Conv2d(4, 8, (16, 3), (16, 1), padding=(0, 1)), (1, 4, 64, 20)),
    "stride16_depthwise": (nn.Conv2d(8, 8, 16, 16, groups=8), (1, 8, 64, 64)),
    "stride31_rows_k4": (nn.Conv2d(4, 8, (3, 4), (31, 1), padding=(1, 2)), (2, 4, 64, 12)),
    "stride37_cols_k7": (nn.Conv2d(4, 8, (7, 5), (2, 37), padding=(3, 0)), (1, 4, 15, 80)),
    "stride17_depthwise": (nn.Conv2d(7, 7, (5, 3), (17, 2), groups=7), (2, 7, 40, 9)),
    "avgpool_stride16": (nn.AvgPool2d(3, 16), (1, 4, 64, 64)),
    "transposed_stride15": (nn.ConvTranspose2d(8, 8, 15, stride=15), (1, 8, 4, 4)),
    "transposed_stride16": (nn.ConvTranspose2d(8, 8, 16, stride=16), (1, 8, 4, 4)),
    "transposed_stride16_k3": (nn.ConvTranspose2d(8, 8, 3, stride=(2, 16)), (1, 8, 4, 4)),
}
for name, (m, shape) in nets.items():
    torch.jit.trace(m.eval(), torch.randn(*shape)).save(out + "/" + name + ".pt")
# Inputs of the strided picks: standard normal, uniform, a photograph.
import os

import numpy as np
import skimage.data
from skimage.transform import resize
photo = skimage.data.astronaut() / 255.0
for name in ("stride16_rows_only", "avgpool_stride16"):
    shape = nets[name][1]
    g = np.random.default_rng(3)
    n, c, h, w = shape
    p = resize(photo, (h, w), anti_aliasing=True).transpose(2, 0, 1)
    p = np.concatenate([p] * ((c + 2) // 3))[:c]
    for kind, x in (("normal", g.standard_normal(shape)), ("uniform", g.uniform(-1, 1, shape)),
                    ("photo", np.stack([(p - 0.45) / 0.225] * n))):
        d = "%s/%s_%s" % (out, name, kind)
        os.makedirs(d)
        np.save(d + "/input0.npy", np.ascontiguousarray(x, dtype=np.float32))
)PY";

struct StrideCase {
  const char* model;
  const char* shapes;
  // Empty: the compile passes the comparison with PyTorch; else the one
  // line (a regular expression) that refuses the layer before code
  // generation.
  const char* refusal;
  // Run at a finer stride with a strided pick after it: in the 16-bit
  // modes the finer result has no reference, and the pick is judged on what
  // was kept of it on the chip's own input.
  bool picked = false;
};

const char* const kNode = "layer_id=0 type=QYNET_(DE)?CONV name=[0-9]+ from aten::_convolution";

const StrideCase kStrideCases[] = {
    {"patch16", "[1,3,64,64]", ""},
    {"stride15", "[1,3,60,60]", ""},
    {"stride16_k3", "[1,8,64,64]", ""},
    {"stride17_k5_pad_batch2", "[2,8,70,70]", ""},
    {"stride31", "[1,4,93,93]", ""},
    {"stride32", "[1,4,96,64]", ""},
    {"stride33_k7", "[1,4,99,99]", ""},
    {"stride32x16", "[1,4,64,96]", ""},
    {"stride16_dilated", "[1,4,64,64]", ""},
    {"stride16_groups", "[1,8,64,64]", ""},
    {"stride16_in_group", "[1,3,64,64]", ""},
    {"patch16_96", "[1,96,32,32]", ""},
    {"stride16_rows_only", "[1,4,64,20]", "", true},
    {"stride16_depthwise", "[1,8,64,64]", "", true},
    {"stride31_rows_k4", "[2,4,64,12]", "", true},
    {"stride37_cols_k7", "[1,4,15,80]", "", true},
    {"stride17_depthwise", "[2,7,40,9]", "", true},
    {"transposed_stride15", "[1,8,4,4]", ""},
    {"transposed_stride16", "[1,8,4,4]",
     "a transposed convolution of stride 16x16 has no QY7104X form; the convolution command "
     "inserts zeros for strides up to 15"},
    {"transposed_stride16_k3", "[1,8,4,4]",
     "a transposed convolution of stride 2x16 has no QY7104X form; the convolution command "
     "inserts zeros for strides up to 15"},
};

const std::string& stride_dir() {
  static const std::string dir = [] {
    if (!qytest::python_has_module("torch")) return std::string();
    return qytest::make_fixture_dir(kStrideScript);
  }();
  return dir;
}

qytest::CommandResult compile_strided(const std::string& work, const char* mode,
                                      const char* model, const char* shapes) {
  return qytest::run_command("cd '" + work + "' && QYCOMPILER_LAYER_DTYPE_MODE=" + mode + " " +
                             QYNETP_TOOL + " --model=" + stride_dir() + "/" + model +
                             ".pt --target=QY7104X --cmp=true --outdir=" + work +
                             "/out --shapes='" + shapes + "'");
}

TEST(LargeStrideConvolutions, ComputeWhatPyTorchComputesOrAreRefusedByName) {
  if (stride_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
  for (const char* mode : {"fp32", "fp16", "bf16"}) {
    for (const StrideCase& c : kStrideCases) {
      SCOPED_TRACE(std::string(mode) + " " + c.model);
      const std::string work = qytest::make_temp_dir();
      ASSERT_FALSE(work.empty());
      const qytest::CommandResult r = compile_strided(work, mode, c.model, c.shapes);
      const std::string tail = r.output.substr(r.output.size() > 3000 ? r.output.size() - 3000 : 0);
      if (*c.refusal == '\0') {
        EXPECT_EQ(r.status, 0) << tail;
        EXPECT_NE(r.output.find("comparison passed"), std::string::npos) << tail;
      } else {
        EXPECT_EQ(r.status, 255) << tail;
        EXPECT_TRUE(std::regex_search(r.output, std::regex(std::string(kNode) + ".*: " +
                                                           c.refusal)))
            << tail;
        EXPECT_EQ(r.output.find("Instruction generation"), std::string::npos) << tail;
        EXPECT_FALSE(std::filesystem::exists(work + "/out/compilation.qymodel")) << tail;
      }
      std::filesystem::remove_all(work);
    }
  }
}

// The strided pick after a convolution or an average pool run at a finer
// stride, in the 16-bit modes: the finer result has no reference, and the
// pick (which widens it to FP32) is judged on the expectation kept of it on
// the chip's input. Before, the pick was held to the FP32 rule and refused
// at one 16-bit rounding ("exp -0.0679689795 got -0.0679321289"). Spoiled
// references still stop there.
TEST(LargeStrideConvolutions, SixteenBitStridedPicksAreJudgedOnTheFinerResult) {
  if (stride_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
  const struct {
    const char* model;
    const char* shapes;
  } cases[] = {{"stride16_rows_only", "[1,4,64,20]"}, {"avgpool_stride16", "[1,4,64,64]"}};
  for (const char* mode : {"fp16", "bf16"}) {
    for (const auto& c : cases) {
      for (const char* kind : {"normal", "uniform", "photo"}) {
        SCOPED_TRACE(std::string(mode) + " " + c.model + " " + kind);
        const std::string work = qytest::make_temp_dir();
        ASSERT_FALSE(work.empty());
        const std::string cmd = "cd '" + work + "' && QYCOMPILER_LAYER_DTYPE_MODE=" + mode + " " +
                                QYNETP_TOOL + " --model=" + stride_dir() + "/" + c.model +
                                ".pt --target=QY7104X --cmp=true --input_folder=" + stride_dir() +
                                "/" + c.model + "_" + kind + " --shapes='" + c.shapes + "'";
        const qytest::CommandResult r = qytest::run_command(cmd + " --outdir=" + work + "/out");
        EXPECT_EQ(r.status, 0) << qytest::log_tail(r.output);
        EXPECT_NE(r.output.find("comparison passed"), std::string::npos)
            << qytest::log_tail(r.output);
        if (std::string(kind) == "normal") {
          // One spoil a mode: a scaled result, an element moved by twice its bound.
          const std::string spoil = std::string(mode) == "fp16" ? "STRIDESLICE:all:x1.01"
                                                                : "STRIDESLICE:random:2b";
          {
            SCOPED_TRACE(spoil);
            const qytest::CommandResult s = qytest::run_command(
                "cd '" + work + "' && QYCOMPILER_CMP_MUTATE=" + spoil +
                " " + cmd.substr(cmd.find("&& ") + 3) + " --outdir=" + work + "/spoiled");
            EXPECT_NE(s.status, 0);
            EXPECT_NE(s.output.find("type=QYNET_STRIDESLICE"), std::string::npos)
                << qytest::log_tail(s.output);
            EXPECT_FALSE(std::filesystem::exists(work + "/spoiled/compilation.qymodel"));
          }
        }
        std::filesystem::remove_all(work);
      }
    }
  }
}

// The patch embedding of a ViT-B/16 at 224 (768 channels of 16 x 16 taps at
// stride 16). In BF16 the result check refuses a layer after the
// convolution, as it does in a stride-14 embedding that one command runs:
// that mode is left out here.
TEST(LargeStrideConvolutions, PatchEmbeddingComputesWhatPyTorchComputes) {
  if (stride_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
  for (const char* mode : {"fp32", "fp16"}) {
    SCOPED_TRACE(mode);
    const std::string work = qytest::make_temp_dir();
    ASSERT_FALSE(work.empty());
    const qytest::CommandResult r =
        compile_strided(work, mode, "vit_patch_embedding", "[1,3,224,224]");
    const std::string tail = r.output.substr(r.output.size() > 3000 ? r.output.size() - 3000 : 0);
    EXPECT_EQ(r.status, 0) << tail;
    EXPECT_NE(r.output.find("comparison passed"), std::string::npos) << tail;
    std::filesystem::remove_all(work);
  }
}

}  // namespace
