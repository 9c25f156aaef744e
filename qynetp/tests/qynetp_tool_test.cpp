// The qynetp program end to end: its own checks of flags, shapes,
// descriptions and input files, each ending with one line and status 255,
// and a traced small CNN compiled for the QY7104X with every result checked
// on the C model against PyTorch, then its reference files rewritten.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/data.h"
#include "common/io_info.h"
#include "qynn/framework/compiler.h"
#include "qynn/framework/pt_archive.h"
#include "full_disk_run.h"
#include "stopped_run.h"
#include "torch_fixtures.h"

namespace {

const char* kToolScript = R"PY(
import os
import subprocess
import numpy as np


class Identity(torch.nn.Module):
    def forward(self, x):
        return x


class Pair(torch.nn.Module):
    def forward(self, x, y):
        return x, y


class Fft(torch.nn.Module):
    def forward(self, x):
        return torch.fft.fft(x).real


torch.jit.script(Identity()).save(out + "/identity.pt")
torch.jit.script(Pair()).save(out + "/pair.pt")
torch.jit.script(Fft()).save(out + "/fft.pt")
np.save(out + "/i32.npy", np.zeros((1, 3), np.int32))
np.save(out + "/i64.npy", np.zeros((1, 3), np.int64))
np.save(out + "/f32_shape.npy", np.zeros((3, 1), np.float32))


# int32 sums, differences and products past the range, which PyTorch wraps
# modulo 2^32: a batch of 2, the first item the range's edges, the second
# uniform over it; a size-13 operand and a size-1 one broadcast over it.
class IntArith(torch.nn.Module):
    def forward(self, x, y):
        a, b = x.int(), y.int()
        return a + b, a - b, a * b


torch.jit.trace(IntArith(), (torch.zeros(2, 13, dtype=torch.int32),
                             torch.zeros(2, 1, dtype=torch.int32))).save(out + "/int_arith.pt")
lo, hi = np.iinfo(np.int32).min, np.iinfo(np.int32).max
edges = np.random.default_rng(240).integers(lo, hi, (2, 13), endpoint=True)
edges[0] = [lo, hi, -1, 1, 0, 2, -2, 1 << 16, 46341, lo + 1, hi - 1, -46341, 3]
os.makedirs(out + "/int_arith_in", exist_ok=True)
np.save(out + "/int_arith_in/input0.npy", edges.astype(np.int32))
np.save(out + "/int_arith_in/input1.npy", np.array([[-1], [hi]], np.int32))


# Absolute values, ceilings and floors of integers, which PyTorch takes
# exactly and wraps at the type's minimum (|INT32_MIN| is INT32_MIN): int32
# and int64 operands past 2^24, where a float form rounds, a sum after one,
# and the range's edges.
class IntAbs(torch.nn.Module):
    def forward(self, x, y):
        return x.abs(), y.abs() + 1, torch.abs(x - 1), torch.ceil(y), torch.floor(x)


torch.jit.trace(IntAbs(), (torch.zeros(2, 13, dtype=torch.int32),
                           torch.zeros(2, 13, dtype=torch.int64))).save(out + "/int_abs.pt")


# The same of values the compiler computes itself (a size-derived range).
class IntAbsOfRange(torch.nn.Module):
    def forward(self, x):
        v = torch.arange(x.shape[1]) * 33554431 - 2147483000
        return torch.abs(v) + x, torch.floor(v) - x


torch.jit.trace(IntAbsOfRange(), torch.zeros(2, 13, dtype=torch.int32)).save(out + "/int_abs_range.pt")


# Whole powers of integers, which PyTorch multiplies in the type (wrapping);
# bytes wrap at 8 bits, which the chip's products do not (refused).
class IntPow(torch.nn.Module):
    def forward(self, x):
        return x ** 9, x ** 2, x ** 3, x ** 6, torch.pow(x, 5) + 1


class BytePow(torch.nn.Module):
    def forward(self, x):
        return x ** 2


torch.jit.trace(IntPow(), torch.zeros(2, 13, dtype=torch.int32)).save(out + "/int_pow.pt")
torch.jit.trace(BytePow(), torch.zeros(2, 13, dtype=torch.uint8)).save(out + "/byte_pow.pt")
os.makedirs(out + "/int_pow_in", exist_ok=True)
np.save(out + "/int_pow_in/input0.npy", edges.astype(np.int32))
os.makedirs(out + "/int_abs_small_in", exist_ok=True)
np.save(out + "/int_abs_small_in/input0.npy",
        np.random.default_rng(242).integers(-9, 9, (2, 13)).astype(np.int32))
os.makedirs(out + "/int_abs_in", exist_ok=True)
np.save(out + "/int_abs_in/input0.npy", edges.astype(np.int32))
# int64 data is carried in int32, so the sums stay within its range.
wide = np.array([[-16777217, 16777217, -(1 << 30) - 3, lo + 2, hi - 1, -1, 0, 1, -2, 33554433,
                  -33554435, 7, -7]] * 2, np.int64)
wide[1] = np.random.default_rng(241).integers(lo + 2, hi - 1, 13, endpoint=True)
np.save(out + "/int_abs_in/input1.npy", wide)
subprocess.check_call([sys.executable, MAKER, "--arch", "small_cnn", "--out",
                       out + "/small_cnn.pt", "--size", "16"])

# A convolution, adaptive pooling to 3x3 of a 7x7 plane (not global: a host
# layer between two chip subnets) and a linear layer.
class HostPooled(torch.nn.Module):
    def __init__(self):
        super().__init__()
        torch.manual_seed(5)
        self.conv = torch.nn.Conv2d(3, 4, 3, padding=1)
        self.pool = torch.nn.AdaptiveAvgPool2d((3, 3))
        self.fc = torch.nn.Linear(36, 5)

    def forward(self, x):
        return self.fc(torch.flatten(self.pool(torch.relu(self.conv(x))), 1))


torch.jit.trace(HostPooled().eval(), torch.zeros(1, 3, 7, 7)).save(out + "/host_pooled.pt")


# A chain of 2000 ReLUs: deep enough for TorchScript's recursion per node to
# run past a small main-thread stack.
class Chain(torch.nn.Module):
    def forward(self, x):
        for _ in range(2000):
            x = torch.relu(x)
        return x


torch.jit.trace(Chain(), torch.zeros(1, 2, 4, 4)).save(out + "/relu_chain.pt")


# A masked selection ending the net: the count of its elements is known at
# run time only; the compiled output's static shape holds another count.
class Masked(torch.nn.Module):
    def forward(self, x):
        y = torch.relu(x)
        return torch.masked_select(y, y > 0.5)


torch.jit.trace(Masked(), torch.zeros(1, 3, 4, 4)).save(out + "/masked.pt")



# Forms the converters refuse that the graph shows: rows picked by a mask
# computed from the input (in a called module too, and scripted), a cast of
# a computed value to half precision, nonzero positions of computed values.
# The same forms on constants convert.
class MaskPick(torch.nn.Module):
    def forward(self, x):
        return x[torch.relu(x) > 0.5] * 2


class Outer(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.inner = MaskPick()

    def forward(self, x):
        return self.inner(x + 1) - 1


class MaskPickCopied(torch.nn.Module):
    def forward(self, x):
        return x[(x > 0.5).to(x.device).clone()]


class HalfCast(torch.nn.Module):
    def forward(self, x):
        return (x * 2).half().float()


class NonzeroRows(torch.nn.Module):
    def forward(self, x):
        return (torch.nonzero(x > 0.5).float() + 1).sum(0)


class NonzeroColumns(torch.nn.Module):
    def forward(self, x):
        return torch.nonzero(x > 0.5, as_tuple=True)[1] * 1


class ConstantForms(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.register_buffer("w", torch.tensor([0.25, 0.75, 1.0]))

    def forward(self, x):
        return x[self.w > 0.5] + self.w[:2, None].half().float()


form_x = torch.rand(3, 4)
torch.jit.trace(MaskPick(), form_x).save(out + "/form_mask.pt")
torch.jit.trace(Outer(), form_x).save(out + "/form_mask_called.pt")
torch.jit.script(MaskPick()).save(out + "/form_mask_scripted.pt")
torch.jit.trace(MaskPickCopied(), form_x).save(out + "/form_mask_copied.pt")
torch.jit.trace(HalfCast(), form_x).save(out + "/form_half.pt")
torch.jit.script(HalfCast()).save(out + "/form_half_scripted.pt")
torch.jit.trace(NonzeroRows(), form_x).save(out + "/form_nonzero.pt")
torch.jit.trace(NonzeroColumns(), form_x).save(out + "/form_nonzero_tuple.pt")
torch.jit.trace(ConstantForms(), form_x).save(out + "/form_constants.pt")


# Einsums the compiler lowers (a batched product against a transposed
# operand) and ones it does not (a plain matrix product, and maxvit's
# five-axis attention).
class EinsumForms(torch.nn.Module):
    def __init__(self, equation, axes):
        super().__init__()
        self.equation = equation
        self.axes = axes

    def forward(self, x):
        y = x.reshape([1] * (self.axes - 2) + list(x.shape))
        return torch.einsum(self.equation, y, y * 2)


torch.jit.trace(EinsumForms("bij,bkj->bik", 3), form_x).save(out + "/form_einsum_lowered.pt")
torch.jit.trace(EinsumForms("ij,kj->ik", 2), form_x).save(out + "/form_einsum_matrix.pt")
torch.jit.trace(EinsumForms("bghid,bghjd->bghij", 5), form_x).save(out + "/form_einsum_five.pt")

# Modules traced in training mode: dropout and a recurrent layer keep their
# train flag in the graph.
torch.manual_seed(5)
torch.jit.trace(torch.nn.Sequential(torch.nn.Linear(4, 4), torch.nn.Dropout(0.5)).train(),
                form_x, check_trace=False).save(out + "/form_train_dropout.pt")
torch.jit.trace(torch.nn.LSTM(4, 5).train(), form_x, check_trace=False).save(
    out + "/form_train_lstm.pt")

# The traced CNN followed by a test operator whose compiled form (2x) is off
# by 0.5 from its framework value (2x + 0.5).
lib = torch.library.Library("qyfe", "DEF")
lib.define("skew(Tensor x) -> Tensor")
lib.impl("skew", lambda x: x * 2 + 0.5, "CPU")


class Skewed(torch.nn.Module):
    def __init__(self, body):
        super().__init__()
        self.body = body

    def forward(self, x):
        return torch.ops.qyfe.skew(self.body(x))


torch.jit.script(Skewed(torch.jit.load(out + "/small_cnn.pt"))).save(out + "/small_cnn_skewed.pt")


# A CNN without flatten: convolution, ReLU, max pooling, a residual add,
# global average pooling and a 1x1 convolution head.
class Residual(torch.nn.Module):
    def __init__(self):
        super().__init__()
        torch.manual_seed(21)
        self.stem = torch.nn.Conv2d(3, 8, 3, padding=1)
        self.pool = torch.nn.MaxPool2d(2)
        self.body = torch.nn.Conv2d(8, 8, 3, padding=1)
        self.gap = torch.nn.AdaptiveAvgPool2d(1)
        self.head = torch.nn.Conv2d(8, 5, 1)

    def forward(self, x):
        y = self.pool(torch.relu(self.stem(x)))
        y = torch.relu(self.body(y) + y)
        return self.head(self.gap(y))


torch.jit.trace(Residual().eval(), torch.zeros(1, 3, 16, 16)).save(out + "/residual_cnn.pt")


# Two convolutions with a ReLU between: one layer group, its output written
# by a local layer.
class TwoConv(torch.nn.Module):
    def __init__(self):
        super().__init__()
        torch.manual_seed(34)
        self.c1 = torch.nn.Conv2d(3, 8, 3, padding=1)
        self.c2 = torch.nn.Conv2d(8, 8, 3, padding=1)

    def forward(self, x):
        return self.c2(torch.relu(self.c1(x)))


torch.jit.trace(TwoConv().eval(), torch.zeros(1, 3, 16, 16)).save(out + "/two_conv.pt")


# An inverted residual block with biased depthwise layers: a depthwise
# convolution and a depthwise transposed one between two 1x1 convolutions.
class DepthwiseBlock(torch.nn.Module):
    def __init__(self):
        super().__init__()
        torch.manual_seed(61)
        self.expand = torch.nn.Conv2d(3, 40, 1)
        self.dw = torch.nn.Conv2d(40, 40, 3, padding=1, groups=40)
        self.up = torch.nn.ConvTranspose2d(40, 40, 2, stride=2, groups=40)
        self.project = torch.nn.Conv2d(40, 8, 1)
        for m in (self.dw, self.up):
            torch.nn.init.uniform_(m.bias, -1.0, 1.0)

    def forward(self, x):
        y = torch.nn.functional.relu6(self.dw(torch.nn.functional.relu6(self.expand(x))))
        return self.project(self.up(y))


torch.jit.trace(DepthwiseBlock().eval(), torch.zeros(1, 3, 12, 12)).save(
    out + "/depthwise_block.pt")


# A classifier head: a convolution, then an inner product whose output, in
# the 16-bit layer modes, is converted back to single precision.
class ConvFC(torch.nn.Module):
    def __init__(self):
        super().__init__()
        torch.manual_seed(62)
        self.conv = torch.nn.Conv2d(3, 16, 3, padding=1)
        self.fc = torch.nn.Linear(16 * 8 * 8, 10)

    def forward(self, x):
        return self.fc(torch.flatten(torch.relu(self.conv(x)), 1))


torch.jit.trace(ConvFC().eval(), torch.zeros(1, 3, 8, 8)).save(out + "/conv_fc.pt")


# Heads whose single-precision output the 16-bit layer modes widen from an
# unnamed 16-bit result: a segmentation head as FCN's (a convolution to the
# classes upsampled bilinearly to the input's plane) and a net ending on a
# convolution (inside a layer group).
class UpsampledHead(torch.nn.Module):
    def __init__(self):
        super().__init__()
        torch.manual_seed(91)
        self.conv = torch.nn.Conv2d(3, 16, 3, padding=1, stride=2)
        self.cls = torch.nn.Conv2d(16, 5, 1)

    def forward(self, x):
        y = self.cls(torch.relu(self.conv(x)))
        return torch.nn.functional.interpolate(y, size=x.shape[-2:], mode="bilinear",
                                               align_corners=False)


class ConvTail(torch.nn.Module):
    def __init__(self):
        super().__init__()
        torch.manual_seed(92)
        self.a = torch.nn.Conv2d(3, 16, 3, padding=1)
        self.b = torch.nn.Conv2d(16, 8, 3, padding=1)

    def forward(self, x):
        return self.b(torch.relu(self.a(x)))


torch.jit.trace(UpsampledHead().eval(), torch.zeros(1, 3, 32, 32)).save(
    out + "/upsampled_head.pt")
torch.jit.trace(ConvTail().eval(), torch.zeros(1, 3, 16, 16)).save(out + "/conv_tail.pt")


# A dense block as densenet's: each layer's affine batch norm (its scale
# folded into the coefficients) reads the concatenation of the features
# before it; statistics and affine terms seeded away from the identity.
class DenseBlock(torch.nn.Module):
    def __init__(self, layers=3, growth=8):
        super().__init__()
        torch.manual_seed(93)
        self.stem = torch.nn.Conv2d(3, 16, 3, padding=1)
        c = 16
        self.n1, self.c1, self.n2, self.c2 = [torch.nn.ModuleList() for _ in range(4)]
        for _ in range(layers):
            self.n1.append(torch.nn.BatchNorm2d(c))
            self.c1.append(torch.nn.Conv2d(c, 2 * growth, 1, bias=False))
            self.n2.append(torch.nn.BatchNorm2d(2 * growth))
            self.c2.append(torch.nn.Conv2d(2 * growth, growth, 3, padding=1, bias=False))
            c += growth
        self.norm = torch.nn.BatchNorm2d(c)
        self.fc = torch.nn.Linear(c, 300)
        for m in self.modules():
            if isinstance(m, torch.nn.BatchNorm2d):
                m.running_mean.normal_(0, 0.5)
                m.running_var.uniform_(0.5, 2)
                m.weight.data.normal_(1, 0.3)
                m.bias.data.normal_(0, 0.3)

    def forward(self, x):
        feats = [self.stem(x)]
        for n1, c1, n2, c2 in zip(self.n1, self.c1, self.n2, self.c2):
            y = torch.relu(n1(torch.cat(feats, 1)))
            feats.append(c2(torch.relu(n2(c1(y)))))
        y = torch.relu(self.norm(torch.cat(feats, 1)))
        return self.fc(torch.flatten(torch.nn.functional.adaptive_avg_pool2d(y, 1), 1))


torch.jit.trace(DenseBlock().eval(), torch.zeros(1, 3, 28, 28)).save(out + "/dense_block.pt")


# A shuffle unit as shufflenet's: two branches concatenated, then the
# channel shuffle, which runs in single precision on the concatenation
# widened (no reference of its own: judged on its branches').
class ShuffleBlock(torch.nn.Module):
    def __init__(self):
        super().__init__()
        torch.manual_seed(94)
        self.stem = torch.nn.Conv2d(3, 16, 3, padding=1)
        self.a = torch.nn.Sequential(torch.nn.Conv2d(16, 8, 1), torch.nn.BatchNorm2d(8),
                                     torch.nn.ReLU())
        self.b = torch.nn.Sequential(torch.nn.Conv2d(16, 8, 3, padding=1), torch.nn.BatchNorm2d(8),
                                     torch.nn.ReLU())
        self.tail = torch.nn.Conv2d(16, 10, 1)

    def forward(self, x):
        y = torch.relu(self.stem(x))
        z = torch.cat([self.a(y), self.b(y)], 1)
        n, c, h, w = z.shape
        z = z.view(n, 2, c // 2, h, w).transpose(1, 2).reshape(n, c, h, w)
        return self.tail(z)


torch.jit.trace(ShuffleBlock().eval(), torch.zeros(1, 3, 28, 28)).save(out + "/shuffle_block.pt")


# Two shuffle units: the second keeps half of the shuffled channels and
# concatenates them, in single precision, with its 16-bit branch widened
# (no reference of its own: judged on the branch's expectation).
class ShuffleUnits(ShuffleBlock):
    def __init__(self):
        super().__init__()
        torch.manual_seed(95)
        self.c = torch.nn.Sequential(torch.nn.Conv2d(8, 8, 1), torch.nn.BatchNorm2d(8),
                                     torch.nn.ReLU())

    @staticmethod
    def shuffle(z):
        n, c, h, w = z.shape
        return z.view(n, 2, c // 2, h, w).transpose(1, 2).reshape(n, c, h, w)

    def forward(self, x):
        y = torch.relu(self.stem(x))
        z = self.shuffle(torch.cat([self.a(y), self.b(y)], 1))
        x1, x2 = z.chunk(2, dim=1)
        return self.tail(self.shuffle(torch.cat((x1, self.c(x2)), 1)))


torch.jit.trace(ShuffleUnits().eval(), torch.zeros(1, 3, 28, 28)).save(out + "/shuffle_units.pt")


# A factorised 7x7 as inception's blocks have it: a 1x7 then a 7x1
# convolution, padded to keep the plane, and a pooled classifier head. With a large gain on the second,
# its sums pass the largest FP16 value (not BF16's).
class Factorised(torch.nn.Module):
    def __init__(self, c, seed, gain):
        super().__init__()
        torch.manual_seed(seed)
        self.row = torch.nn.Conv2d(c, c, (1, 7), padding=(0, 3))
        self.col = torch.nn.Conv2d(c, c, (7, 1), padding=(3, 0))
        self.fc = torch.nn.Linear(c, 10)
        with torch.no_grad():
            self.col.weight.mul_(gain)
            self.col.bias.mul_(gain)

    def forward(self, x):
        y = torch.relu(self.col(torch.relu(self.row(x))))
        return self.fc(torch.flatten(torch.nn.functional.adaptive_avg_pool2d(y, 1), 1))


for c, seed in ((8, 71), (48, 72), (160, 73)):
    torch.jit.trace(Factorised(c, seed, 1.0).eval(), torch.zeros(1, c, 12, 12)).save(
        out + "/factorised_%d.pt" % c)
torch.jit.trace(Factorised(48, 74, 1e6).eval(), torch.zeros(1, 48, 12, 12)).save(
    out + "/factorised_huge.pt")


# Grouped 3x3 convolutions as ResNeXt's blocks have them, then a pooled
# classifier head: groups of 4 and 8 channels (several 16-bit groups a
# convolution), of 3 and 16 channels (one a convolution) and 6 groups of 8.
class Grouped(torch.nn.Module):
    def __init__(self, c, g1, g2, seed):
        super().__init__()
        torch.manual_seed(seed)
        self.stem = torch.nn.Conv2d(3, c, 3, padding=1)
        self.bn = torch.nn.BatchNorm2d(c)
        self.g1 = torch.nn.Conv2d(c, c, 3, padding=1, groups=g1)
        self.g2 = torch.nn.Conv2d(c, c, 3, stride=2, padding=1, groups=g2)
        self.fc = torch.nn.Linear(c, 10)

    def forward(self, x):
        y = torch.relu(self.g1(torch.relu(self.bn(self.stem(x)))))
        y = torch.relu(self.g2(y))
        return self.fc(torch.flatten(torch.nn.functional.adaptive_avg_pool2d(y, 1), 1))


for c, g1, g2, seed in ((64, 16, 8, 91), (96, 32, 12, 92), (48, 3, 6, 93)):
    torch.jit.trace(Grouped(c, g1, g2, seed).eval(), torch.zeros(1, 3, 16, 16)).save(
        out + "/grouped_%d.pt" % c)


# A convolution (its batch norm folded in) and a single-precision
# activation reading its 16-bit result in the layer modes.
class ConvAct(torch.nn.Module):
    def __init__(self, act, seed):
        super().__init__()
        torch.manual_seed(seed)
        self.conv = torch.nn.Conv2d(3, 16, 3, padding=1)
        self.bn = torch.nn.BatchNorm2d(16)
        self.act = act

    def forward(self, x):
        return self.act(self.bn(self.conv(x)))


class Fn(torch.nn.Module):
    def __init__(self, f):
        super().__init__()
        self.f = f

    def forward(self, y):
        return self.f(y)


torch.manual_seed(99)
fill_mask = torch.rand(1, 1, 56, 56) > 0.5
# The functions with a pole or an unbounded slope take the 16-bit sum
# before them (|y| + c, itself read through a widening) as their operand.
for name, act, seed in (("hardswish", torch.nn.Hardswish(), 81), ("silu", torch.nn.SiLU(), 82),
                        ("hardsigmoid", torch.nn.Hardsigmoid(), 83),
                        ("abs", Fn(torch.abs), 84),
                        ("log", Fn(lambda y: torch.log(y.abs() + 0.5)), 85),
                        ("sqrt", Fn(lambda y: (y.abs() + 0.1) ** 0.5), 86),
                        ("rsqrt", Fn(lambda y: torch.rsqrt(y.abs() + 0.5)), 87),
                        ("exp", Fn(torch.exp), 88),
                        ("sin", Fn(torch.sin), 91), ("cos", Fn(torch.cos), 92),
                        ("softplus", torch.nn.Softplus(), 93), ("erf", Fn(torch.erf), 95),
                        ("softsign", torch.nn.Softsign(), 96),
                        ("div", Fn(lambda y: y / (y.abs() + 1.0)), 97),
                        ("div_sq", Fn(lambda y: torch.sigmoid(y) / (y * y + 0.25)), 98),
                        ("fill_const", Fn(lambda y: y.masked_fill(fill_mask, -1.0)), 99),
                        ("fill_computed",
                         Fn(lambda y: y.masked_fill(y.sum(1, keepdim=True) > 0, 0.0)), 100),
                        ("div_abs", Fn(lambda y: (y / (y.abs() + 1.0)).abs()), 101),
                        ("fill_exp", Fn(lambda y: torch.exp(y.masked_fill(fill_mask, -1.0))), 102)):
    torch.jit.trace(ConvAct(act, seed).eval(), torch.zeros(1, 3, 56, 56)).save(
        out + "/conv_" + name + ".pt")


# An FP32 transposed convolution (the layer modes leave it so) of a
# convolution's widened 16-bit result, or of its average pool.
class ConvDeconv(torch.nn.Module):
    def __init__(self, seed, out_c, k, stride, pad, out_pad, groups, pool):
        super().__init__()
        g = torch.Generator().manual_seed(seed)
        self.w1 = torch.nn.Parameter(torch.randn(8, 3, 3, 3, generator=g) * 0.3)
        self.b1 = torch.nn.Parameter(torch.randn(8, generator=g) * 0.1)
        self.w2 = torch.nn.Parameter(torch.randn(8, out_c // groups, k, k, generator=g) * 0.2)
        self.b2 = torch.nn.Parameter(torch.randn(out_c, generator=g) * 0.1)
        self.geometry = (stride, pad, out_pad, groups)
        self.pool = pool

    def forward(self, x):
        y = torch.nn.functional.conv2d(x, self.w1, self.b1, padding=1)
        if self.pool == "avg":
            y = torch.nn.functional.avg_pool2d(y, 2)
        elif self.pool == "all":
            y = torch.nn.functional.adaptive_avg_pool2d(y, 1)
        s, p, op, g = self.geometry
        return torch.nn.functional.conv_transpose2d(y, self.w2, self.b2, s, p, op, g)


for name, args in (("deconv_s1", (111, 6, 3, 1, 1, 0, 1, None)),
                   ("deconv_s2_pool", (112, 4, 5, 2, 1, 1, 2, "avg")),
                   ("deconv_s2_g4", (113, 8, 4, 2, 0, 1, 4, None)),
                   ("deconv_of_mean", (114, 8, 5, 2, 1, 1, 4, "all"))):
    torch.jit.trace(ConvDeconv(*args).eval(), torch.zeros(1, 3, 16, 16)).save(
        out + "/" + name + ".pt")


# A 16-bit constant operation (and comparison) of the FP32 |y| of a
# convolution's 16-bit result, read by an FP32 exp: its result is named
# and compared.
class AbsConst(torch.nn.Module):
    def __init__(self, f, seed):
        super().__init__()
        torch.manual_seed(seed)
        self.conv = torch.nn.Conv2d(3, 16, 3, padding=1)
        self.f = f

    def forward(self, x):
        return torch.exp(self.f(self.conv(x).abs()))


for name, f, seed in (("add", lambda a: a + 0.5, 110), ("rsub", lambda a: 0.3 - a, 111),
                      ("mul", lambda a: a * 1.7, 112), ("gt", lambda a: (a > 0.3).float(), 114),
                      ("le", lambda a: (a <= 0.2).float(), 115)):
    torch.jit.trace(AbsConst(f, seed).eval(), torch.zeros(1, 3, 56, 56)).save(
        out + "/abs_const_" + name + ".pt")


# A matrix product of two 16-bit results: a correlation of two feature
# maps, the left one transposed (raft's); and the mean over d, h and w of a
# 3-D convolution's result (the BF16 mode keeps the mean in FP32 on the
# widened result).
class Correlation(torch.nn.Module):
    def __init__(self, right_transposed):
        super().__init__()
        torch.manual_seed(120)
        self.a = torch.nn.Conv2d(3, 32, 3, padding=1)
        self.b = torch.nn.Conv2d(3, 32, 3, padding=1)
        self.right_transposed = right_transposed

    def forward(self, x):
        a, b = self.a(x).flatten(2), self.b(x).flatten(2)
        if self.right_transposed:  # sums over the 64 positions
            return torch.matmul(a, b.transpose(1, 2)) * 0.5
        return torch.matmul(a.transpose(1, 2), b) * 0.25


class ConvMean3d(torch.nn.Module):
    def __init__(self):
        super().__init__()
        torch.manual_seed(124)
        self.conv = torch.nn.Conv3d(3, 16, 3, padding=1)

    def forward(self, x):
        return self.conv(torch.cat([x.unsqueeze(2), x.unsqueeze(2) * 0.5], 2)).mean((2, 3, 4))


# A 3-D residual block of 256 channels and its mean, which the BF16 mode
# computes in FP32 inside a layer group (mc3_18's head).
class Block3dMean(torch.nn.Module):
    def __init__(self):
        super().__init__()
        torch.manual_seed(127)
        self.c1 = torch.nn.Conv3d(3, 256, 3, padding=1)
        self.c2 = torch.nn.Conv3d(256, 256, 3, padding=1)
        self.down = torch.nn.Conv3d(3, 256, 1)
        self.pool = torch.nn.AdaptiveAvgPool3d(1)

    def forward(self, x):
        x5 = torch.cat([x.unsqueeze(2), x.unsqueeze(2) * 0.5], 2)
        y = torch.relu(self.c2(torch.relu(self.c1(x5))) + self.down(x5))
        return self.pool(y).flatten(1)


for name, net in (("matmul2_corr", Correlation(False)), ("matmul2_rt", Correlation(True)),
                  ("conv_mean3d", ConvMean3d()), ("block3d_mean", Block3dMean())):
    torch.jit.trace(net.eval(), torch.zeros(1, 3, 8, 8)).save(out + "/" + name + ".pt")


# An int32 sum and product of a 16-bit result converted to int32, its
# operand read twice.
class IntTwice(torch.nn.Module):
    def __init__(self, mul):
        super().__init__()
        self.mul = mul

    def forward(self, x):
        v = (x * 4.0).int()
        return v * v if self.mul else v + v


for name, mul in (("add", False), ("mul", True)):
    torch.jit.trace(IntTwice(mul).eval(), torch.zeros(2, 3, 16, 16)).save(
        out + "/int_twice_" + name + ".pt")


# A 1-D adaptive mean (a pool between an unsqueeze and a squeeze) whose
# squeezed result a reshape reads.
class PoolSqueeze(torch.nn.Module):
    def forward(self, x):
        return torch.nn.functional.adaptive_avg_pool1d(torch.flatten(x, 2), 1).reshape(-1, 2)


torch.jit.trace(PoolSqueeze().eval(), torch.zeros(2, 1, 2, 3)).save(out + "/pool_squeeze.pt")


# A convolution and a single-precision norm reading its 16-bit result in the
# layer modes: an instance norm as RAFT's encoder has it (no weights) and a
# group norm of 8 groups with its weights, each before a ReLU.
class ConvNorm(torch.nn.Module):
    def __init__(self, norm, seed):
        super().__init__()
        torch.manual_seed(seed)
        self.conv = torch.nn.Conv2d(3, 32, 3, padding=1)
        self.norm = norm
        with torch.no_grad():
            for p in self.norm.parameters():
                p.uniform_(-1.5, 1.5)

    def forward(self, x):
        return torch.relu(self.norm(self.conv(x)))


for name, norm, seed in (("instance", torch.nn.InstanceNorm2d(32), 84),
                         ("group", torch.nn.GroupNorm(8, 32), 85)):
    torch.jit.trace(ConvNorm(norm, seed).eval(), torch.zeros(1, 3, 40, 40)).save(
        out + "/conv_norm_" + name + ".pt")


# A single 3-D convolution, as a video net's 3 x 3 x 3 blocks have them;
# in the layer modes its 16-bit result is widened to the FP32 output.
torch.manual_seed(86)
torch.jit.trace(torch.nn.Conv3d(64, 64, 3, padding=1).eval(), torch.zeros(1, 64, 2, 14, 14)).save(
    out + "/conv3d.pt")


# A video net's residual stage in small: a (2+1)-D stem (1 x 3 x 3, then
# 3 x 1 x 1), a 3 x 3 x 3 block of stride 2 beside its 1 x 1 x 1 downsample
# of stride 2, the sum ReLU'd, with seeded batch-norm statistics.
class VideoStage(torch.nn.Module):
    def __init__(self):
        super().__init__()
        torch.manual_seed(87)
        bn = torch.nn.BatchNorm3d
        self.stem = torch.nn.Sequential(
            torch.nn.Conv3d(3, 24, (1, 3, 3), (1, 2, 2), (0, 1, 1), bias=False), bn(24),
            torch.nn.ReLU(), torch.nn.Conv3d(24, 32, (3, 1, 1), padding=(1, 0, 0), bias=False),
            bn(32), torch.nn.ReLU())
        self.block = torch.nn.Sequential(
            torch.nn.Conv3d(32, 64, 3, 2, 1, bias=False), bn(64), torch.nn.ReLU(),
            torch.nn.Conv3d(64, 64, 3, 1, 1, bias=False), bn(64))
        self.down = torch.nn.Sequential(torch.nn.Conv3d(32, 64, 1, 2, bias=False), bn(64))
        with torch.no_grad():
            for m in self.modules():
                if isinstance(m, bn):
                    m.running_mean.uniform_(-0.2, 0.2)
                    m.running_var.uniform_(0.5, 2.0)
                    m.weight.uniform_(0.5, 1.5)
                    m.bias.uniform_(-0.2, 0.2)

    def forward(self, x):
        x = self.stem(x)
        return torch.relu(self.block(x) + self.down(x))


torch.jit.trace(VideoStage().eval(), torch.zeros(1, 3, 8, 40, 40)).save(out + "/video_stage.pt")


# Depthwise and dilated 3-D convolutions of a batch of two clips: a 3 x 3 x 3
# kernel with a channel a group, dilated by 2 in every axis, a channel
# multiplier (two output channels a group) of a 2 x 3 x 3 kernel, strided in
# h and w, and a plain 3 x 3 x 3 one dilated by 2.
class DepthwiseVolume(torch.nn.Module):
    def __init__(self):
        super().__init__()
        torch.manual_seed(89)
        self.dw = torch.nn.Conv3d(6, 6, 3, padding=2, dilation=2, groups=6)
        self.mult = torch.nn.Conv3d(6, 12, (2, 3, 3), (1, 2, 2), (0, 1, 1), groups=6)
        self.wide = torch.nn.Conv3d(12, 8, 3, padding=2, dilation=2)

    def forward(self, x):
        return self.wide(self.mult(torch.relu(self.dw(x))))


torch.jit.trace(DepthwiseVolume().eval(), torch.zeros(2, 6, 5, 9, 7)).save(
    out + "/depthwise_volume.pt")


# Layer norms of a rank-5 intermediate (computed layer by layer in global
# memory, where the later steps reuse the intermediate's block): over its
# last axis of two elements and over its last two axes.
class VolumeLayerNorms(torch.nn.Module):
    def __init__(self):
        super().__init__()
        torch.manual_seed(90)
        self.one = torch.nn.LayerNorm([2])
        self.two = torch.nn.LayerNorm([7, 2])
        with torch.no_grad():
            for p in self.parameters():
                p.uniform_(-1.5, 1.5)

    def forward(self, x):
        y = x * 1.5
        return self.one(y), self.two(y)


torch.jit.trace(VolumeLayerNorms().eval(), torch.zeros(2, 3, 5, 7, 2)).save(
    out + "/volume_layer_norms.pt")


# A video classifier's head where its clip has come down to one plane: an
# adaptive 3-D average pool over a depth of 1 and the flattened result.
class VideoHead(torch.nn.Module):
    def __init__(self):
        super().__init__()
        torch.manual_seed(88)
        self.conv = torch.nn.Conv3d(3, 48, (1, 3, 3), padding=(0, 1, 1))

    def forward(self, x):
        y = torch.nn.functional.adaptive_avg_pool3d(torch.relu(self.conv(x)), 1)
        return torch.flatten(y, 1)


torch.jit.trace(VideoHead().eval(), torch.zeros(1, 3, 1, 7, 7)).save(out + "/video_head.pt")


# A classifier's stem behind an element-wise step on the net's input (in the
# 16-bit modes that step is the input's narrowing): a 7 x 7 convolution of
# stride 2, a 3 x 3 max pool of stride 2 and a 3 x 3 convolution, which a
# 224 x 224 input splits into slices of rows.
class ScaledStem(torch.nn.Module):
    def __init__(self):
        super().__init__()
        torch.manual_seed(88)
        self.c1 = torch.nn.Conv2d(3, 64, 7, 2, 3)
        self.pool = torch.nn.MaxPool2d(3, 2, 1)
        self.c2 = torch.nn.Conv2d(64, 64, 3, padding=1)

    def forward(self, x):
        return torch.relu(self.c2(self.pool(torch.relu(self.c1(x * 0.5 + 0.25)))))


torch.jit.trace(ScaledStem().eval(), torch.zeros(1, 3, 224, 224)).save(out + "/scaled_stem.pt")


# A convolution, a global pool and an inner product: in the FP16 mode the
# logits are the widening of the inner product's unnamed 16-bit result.
class PooledLogits(torch.nn.Module):
    def __init__(self):
        super().__init__()
        torch.manual_seed(89)
        self.conv = torch.nn.Conv2d(3, 64, 3, padding=1)
        self.fc = torch.nn.Linear(64, 100)

    def forward(self, x):
        y = torch.nn.functional.adaptive_avg_pool2d(torch.relu(self.conv(x)), 1)
        return self.fc(torch.flatten(y, 1))


torch.jit.trace(PooledLogits().eval(), torch.zeros(1, 3, 32, 32)).save(out + "/pooled_logits.pt")


# Pooled heads of 48 channels as the 16-bit layer modes run them: a
# convolution and a ReLU, then a pooling and an inner product. The host
# computes a non-global adaptive average pool (7 x 7 to 7 x 7 as vgg's, to
# 3 x 3 of overlapping cells) and an adaptive max pool; a mean over h and w as mnasnet's is a
# reduction; a global pool and a 3 x 3 average pool of stride 1 padded by 1
# (inception's, counting the padding or not) run on the chip. "tiny" is a
# global pool of planes with one or two small values left by the ReLU, as
# squeezenet's last: its means lie below FP16's normals.
class PooledHead(torch.nn.Module):
    def __init__(self, kind, seed):
        super().__init__()
        torch.manual_seed(seed)
        self.kind = kind
        self.conv = torch.nn.Conv2d(3, 48, 3, padding=1)
        if kind == "tiny":
            with torch.no_grad():
                self.conv.weight.normal_(0, 1e-4)
                self.conv.bias.fill_(-1e-3)
        cells = {"host7": 49, "host3": 9, "hostmax": 9, "pad": 49, "nopad": 49}.get(kind, 1)
        self.fc = torch.nn.Linear(48 * cells, 300)

    def forward(self, x):
        F = torch.nn.functional
        y = torch.relu(self.conv(x))
        if self.kind == "host7":
            y = F.adaptive_avg_pool2d(y, 7)
        elif self.kind == "host3":
            y = F.adaptive_avg_pool2d(y, 3)
        elif self.kind == "hostmax":
            y = F.adaptive_max_pool2d(y, 3)
        elif self.kind == "mean":
            y = y.mean([2, 3])
        elif self.kind in ("gap", "tiny"):
            y = F.adaptive_avg_pool2d(y, 1)
        else:
            y = F.avg_pool2d(y, 3, 1, 1, count_include_pad=self.kind == "pad")
        return self.fc(torch.flatten(y, 1))


for n, kind in enumerate(("host7", "host3", "mean", "gap", "pad", "nopad", "tiny", "hostmax")):
    torch.jit.trace(PooledHead(kind, 90 + n).eval(), torch.zeros(1, 3, 7, 7)).save(
        out + "/pooled_" + kind + ".pt")


# mobilenet_v2's head: a 1x1 convolution widening 320 channels to 1280 on
# 7 x 7 planes (a global layer, its weights in sections of one NPU row), its
# batch norm folded in, a ReLU6, a global average pool and an inner product.
class WideHead(torch.nn.Module):
    def __init__(self, seed):
        super().__init__()
        torch.manual_seed(seed)
        self.conv = torch.nn.Conv2d(320, 1280, 1, bias=False)
        self.bn = torch.nn.BatchNorm2d(1280)
        with torch.no_grad():
            self.bn.running_mean.uniform_(-0.5, 0.5)
            self.bn.running_var.uniform_(0.5, 2)
            self.bn.weight.uniform_(0.5, 1.5)
            self.bn.bias.uniform_(-0.5, 0.5)
        self.fc = torch.nn.Linear(1280, 10)

    def forward(self, x):
        F = torch.nn.functional
        y = F.relu6(self.bn(self.conv(x)))
        return self.fc(torch.flatten(F.adaptive_avg_pool2d(y, 1), 1))


torch.jit.trace(WideHead(95).eval(), torch.zeros(1, 320, 7, 7)).save(out + "/wide_head.pt")


# A classifier stem: a 7x7 stride 2 convolution on the 3 input channels and
# 3x3 ones on a 3-channel tensor that two layers read (their taps fold into
# channels in the 16-bit modes), a 1x5 on 8 channels (folds as well), and a
# 3x3 on 30 channels (too many to fold); each branch ends in a
# single-precision activation.
class Stem(torch.nn.Module):
    def __init__(self):
        super().__init__()
        torch.manual_seed(91)
        self.c7 = torch.nn.Conv2d(3, 30, 7, stride=2, padding=3, bias=False)
        self.bn = torch.nn.BatchNorm2d(30)
        self.wide = torch.nn.Conv2d(30, 16, 3, padding=1)
        self.squeeze = torch.nn.Conv2d(30, 3, 1)
        self.a = torch.nn.Conv2d(3, 8, 3, padding=1)
        self.b = torch.nn.Conv2d(3, 8, 3, stride=2, padding=1)
        self.row = torch.nn.Conv2d(8, 8, (1, 5), padding=(0, 2))
        with torch.no_grad():
            self.bn.running_mean.uniform_(-0.5, 0.5)
            self.bn.running_var.uniform_(0.5, 2.0)

    def forward(self, x):
        y = torch.relu(self.bn(self.c7(x)))
        r = self.squeeze(y)
        a = torch.relu(self.a(r))
        parts = [self.wide(y), self.row(a), a, self.b(r)]
        return torch.cat([torch.nn.functional.hardswish(torch.flatten(t, 1)) for t in parts], 1)


torch.jit.trace(Stem().eval(), torch.zeros(1, 3, 40, 40)).save(out + "/stem.pt")


# Data movement after two convolutions: concatenation, padding, slicing,
# permutation and a reshape.
class Movement(torch.nn.Module):
    def __init__(self):
        super().__init__()
        torch.manual_seed(33)
        self.conv = torch.nn.Conv2d(3, 8, 3, padding=1)
        self.side = torch.nn.Conv2d(8, 4, 1)

    def forward(self, x):
        y = torch.relu(self.conv(x))
        z = torch.cat([y, self.side(y)], 1)
        z = torch.nn.functional.pad(z, (1, 1, 2, 0))
        z = z[:, 2:10, 1:9, :]
        return z.permute(0, 1, 3, 2).reshape(1, 8, 80)


torch.jit.trace(Movement().eval(), torch.zeros(1, 3, 8, 8)).save(out + "/movement.pt")
torch.jit.script(Skewed(torch.jit.load(out + "/residual_cnn.pt"))).save(
    out + "/residual_cnn_skewed.pt")

# Squeeze-and-excitation blocks: global average pooling, two 1x1
# convolutions with a ReLU between, a sigmoid or hard sigmoid gate and the
# broadcast multiply with the block's input.
class SqueezeExcite(torch.nn.Module):
    def __init__(self, c, hard):
        super().__init__()
        torch.manual_seed(c * 2 + hard)
        mid = max(c // 4, 8)
        self.pool = torch.nn.AdaptiveAvgPool2d(1)
        self.reduce = torch.nn.Conv2d(c, mid, 1)
        self.expand = torch.nn.Conv2d(mid, c, 1)
        self.gate = torch.nn.Hardsigmoid() if hard else torch.nn.Sigmoid()

    def forward(self, x):
        return x * self.gate(self.expand(torch.relu(self.reduce(self.pool(x)))))


for c in (16, 64, 96, 240):
    for hard in (0, 1):
        torch.jit.trace(SqueezeExcite(c, hard).eval(), torch.zeros(1, c, 7, 7)).save(
            out + "/se_%d_%d.pt" % (c, hard))

# A classifier head: the class index of the logits (along the classes and
# over the flattened logits), the channel maximum with its position, the
# running sum of the logits and the channel means.
class ArgHead(torch.nn.Module):
    def __init__(self):
        super().__init__()
        torch.manual_seed(11)
        self.conv = torch.nn.Conv2d(3, 8, 3, padding=1)
        self.fc = torch.nn.Linear(8, 10)

    def forward(self, x):
        y = torch.relu(self.conv(x))
        mean = y.mean(dim=(2, 3))
        logits = self.fc(mean)
        value, index = torch.max(y, 1)
        return (torch.argmax(logits, dim=1), logits.argmax(), value, index,
                torch.cumsum(logits, 1), mean)


torch.jit.trace(ArgHead().eval(), torch.rand(1, 3, 8, 8)).save(out + "/arg_head.pt")


# Shapes taken from the input: a view to (x.size(0), -1) and a slice whose
# bound is computed from x.size(1).
class SizeView(torch.nn.Module):
    def __init__(self):
        super().__init__()
        torch.manual_seed(17)
        self.conv = torch.nn.Conv2d(3, 4, 3, padding=1)
        self.fc = torch.nn.Linear(128, 6)

    def forward(self, x):
        y = torch.relu(self.conv(x))
        y = y.view(y.size(0), -1)
        return self.fc(y[:, : y.size(1) // 2])


torch.jit.trace(SizeView().eval(), torch.zeros(1, 3, 8, 8)).save(out + "/size_view.pt")


# Element-wise heads on the net input or on a view of it. Below four
# dimensions the head's layer group reads the input through one more
# leading dimension: a reshaping layer on the net input before the group.
class ReluAdd(torch.nn.Module):
    def forward(self, x):
        return torch.relu(x) + 1.5


class ReluMul(torch.nn.Module):
    def forward(self, x):
        return torch.relu(x) * 3


class UnsqueezeHead(torch.nn.Module):
    def forward(self, x):
        return torch.relu(x.unsqueeze(0)) * 3


class SqueezeHead(torch.nn.Module):
    def forward(self, x):
        return torch.relu(x.squeeze(0)) + 1.5


class FlattenHead(torch.nn.Module):
    def forward(self, x):
        return torch.relu(torch.flatten(x, 1)) + 0.5


class ReshapeHead(torch.nn.Module):
    def forward(self, x):
        return torch.relu(x.reshape(1, 3, 2, 4)) * 3


torch.jit.trace(ReluAdd(), torch.zeros(2, 3)).save(out + "/relu_add.pt")
torch.jit.script(ReluMul()).save(out + "/relu_mul.pt")
torch.jit.trace(UnsqueezeHead(), torch.zeros(3, 8, 8)).save(out + "/unsqueeze_head.pt")
torch.jit.trace(SqueezeHead(), torch.zeros(1, 2, 3)).save(out + "/squeeze_head.pt")
torch.jit.trace(FlattenHead(), torch.zeros(1, 3, 8, 8)).save(out + "/flatten_head.pt")
torch.jit.trace(ReshapeHead(), torch.zeros(2, 3, 4)).save(out + "/reshape_head.pt")


# Hostile archives made from a sound one: the first weight record (432
# bytes) cut to 40, the same record gone, the file cut in its middle, and
# an 80 MB buffer of zeros deflated to a few kilobytes (a zip bomb).
import os
import zipfile


def rezip(src, dst, change, method=zipfile.ZIP_STORED):
    with zipfile.ZipFile(src) as zin, zipfile.ZipFile(dst, "w", method) as zout:
        for info in zin.infolist():
            data = change(info.filename, zin.read(info.filename))
            if data is not None:
                zout.writestr(info.filename, data)


torch.manual_seed(2)
torch.jit.trace(torch.nn.Sequential(torch.nn.Linear(12, 9)).eval(),
                torch.zeros(1, 12)).save(out + "/linear.pt")
rezip(out + "/linear.pt", out + "/cut_record.pt",
      lambda n, d: d[:40] if n.endswith("/data/0") else d)
# The weight's storage declared 100 elements and stored whole (400 bytes):
# its 9x12 view reads 8 elements past it.
def shrink_storage(n, d):
    if n.endswith("/data.pkl"):
        assert d.count(b"Klt") == 1
        return d.replace(b"Klt", b"Kdt")
    return d[:400] if n.endswith("/data/0") else d


rezip(out + "/linear.pt", out + "/view_outside.pt", shrink_storage)


# An empty buffer (a decoder's cache before its first step): a view of no
# element, whatever its other sizes and strides.
class EmptyCache(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.register_buffer("cache", torch.zeros(1, 0, 12))

    def forward(self, x):
        return torch.cat([self.cache, x.unsqueeze(1)], 1)


torch.jit.trace(EmptyCache(), torch.zeros(1, 12)).save(out + "/empty_cache.pt")
rezip(out + "/linear.pt", out + "/no_record.pt",
      lambda n, d: None if n.endswith("/data/0") else d)
with open(out + "/linear.pt", "rb") as f:
    whole = f.read()
with open(out + "/cut_file.pt", "wb") as f:
    f.write(whole[:len(whole) // 2])


class Bomb(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.register_buffer("pad", torch.zeros(20 * 1024 * 1024))

    def forward(self, x):
        return x * 2


torch.jit.trace(Bomb(), torch.zeros(1, 12)).save(out + "/bomb_src.pt")
rezip(out + "/bomb_src.pt", out + "/bomb.pt", lambda n, d: d, zipfile.ZIP_DEFLATED)
os.remove(out + "/bomb_src.pt")

# Files a newer torch writes, or that hold no TorchScript module: a file
# format version past this libtorch's, torch.save of a module, of a state
# dict and in the old pickle format, a torch.export archive, and an operator
# this libtorch does not know (its code record calls it).
lin = torch.nn.Sequential(torch.nn.Linear(12, 9)).eval()
rezip(out + "/linear.pt", out + "/version_11.pt",
      lambda n, d: b"11\n" if n.endswith("/version") else d)
torch.save(lin, out + "/saved_module.pt")
torch.save(lin.state_dict(), out + "/saved_state.pt")
torch.save(lin.state_dict(), out + "/saved_legacy.pt", _use_new_zipfile_serialization=False)
with zipfile.ZipFile(out + "/exported.pt2", "w") as z:
    for name, text in (("archive_format", "pt2"), ("archive_version", "0"),
                       ("models/model.json", "{}"), (".data/version", "3\n")):
        z.writestr("exported/" + name, text)


class Relu(torch.nn.Module):
    def forward(self, x):
        return torch.relu(x)


torch.jit.script(Relu()).save(out + "/relu.pt")


def newer_op(n, d):
    if n.endswith(".debug_pkl"):
        return None  # source ranges of the old text
    if n.endswith(".py"):
        return d.replace(b"torch.relu(x)", b"torch.scaled_dot_product_attention(x, x, x)")
    return d


rezip(out + "/relu.pt", out + "/newer_op.pt", newer_op)
# An extension's operator (its library not loaded): no newer torch wrote it.
rezip(out + "/relu.pt", out + "/custom_op.pt",
      lambda n, d: newer_op(n, d).replace(b"torch.scaled_dot_product_attention(x, x, x)",
                                          b"ops.mylib.frob(x)") if n.endswith(".py")
      else newer_op(n, d))
)PY";

// Runs the program with `args` (already quoted) in `dir`.
qytest::CommandResult run_tool(const std::string& dir, const std::string& args) {
  return qytest::run_command("cd '" + dir + "' && " + QYNETP_TOOL + " " + args);
}

// A compile of `model` for the QY7104X with comparison in `dir`, the graphs
// exported: the run, its last 4000 characters and the graph after the
// rewrites (empty when none was written).
struct ExportedRun {
  qytest::CommandResult run;
  std::string tail;
  std::string after;
};

ExportedRun compile_exporting_graphs(const std::string& dir, const std::string& model,
                                     const std::string& shapes) {
  ExportedRun e;
  e.run = qytest::run_command("cd '" + dir + "' && QYCOMPILER_EXPORT_GRAPH=1 " + QYNETP_TOOL +
                              " --model=" + model + " --shapes=" + shapes +
                              " --target=QY7104X --cmp=true --outdir=" + dir + "/out");
  const std::string& o = e.run.output;
  e.tail = o.substr(o.size() > 4000 ? o.size() - 4000 : 0);
  std::ifstream dot(dir + "/out/after.dot");
  e.after.assign(std::istreambuf_iterator<char>(dot), std::istreambuf_iterator<char>());
  return e;
}

// The tab-separated fields of a line of the check's record
// (QYCOMPILER_CMP_MEASURE).
std::vector<std::string> record_fields(const std::string& line) {
  std::vector<std::string> f;
  for (size_t at = 0, next; at <= line.size(); at = next + 1) {
    next = line.find('\t', at);
    if (next == std::string::npos) next = line.size();
    f.push_back(line.substr(at, next - at));
  }
  return f;
}

const std::string& tool_fixtures() {
  static const std::string dir = [] {
    if (!qytest::python_has_module("torchvision")) return std::string();
    const std::string script = std::string("MAKER = '") + QYNETP_MODEL_MAKER + "'\n" + kToolScript;
    return qytest::make_fixture_dir(script.c_str());
  }();
  return dir;
}

// Classifiers built of depthwise convolutions (inverted residual blocks),
// traced at 64x64 so that a compile with its check stays short.
const char* kDepthwiseArchs[] = {"mobilenet_v2", "mnasnet0_5"};

const std::string& depthwise_fixtures() {
  static const std::string dir = [] {
    if (!qytest::python_has_module("torchvision")) return std::string();
    std::string script = std::string("import subprocess\nMAKER = '") + QYNETP_MODEL_MAKER + "'\n";
    for (const char* arch : kDepthwiseArchs) {
      script += std::string("subprocess.check_call([sys.executable, MAKER, '--arch', '") + arch +
                "', '--out', out + '/" + arch + ".pt', '--size', '64'])\n";
    }
    return qytest::make_fixture_dir(script.c_str());
  }();
  return dir;
}

// Nets of concats, splits, pads, strided slices and tiles, made by one
// Python process: squeezenet1_0 at 64x64 (its fire modules join their
// branches inside layer groups), shufflenet_v2_x0_5 at 64x64 (channel
// halves split inside groups, channel shuffles) and a traced net of slicing with steps,
// constant and reflect pads, a permute then layer norm over the last axis,
// repeat, a channel mean and F.normalize (whose expand runs on the tile
// kernel).
const char* kLayoutScript = R"PY(
import importlib.util
import torch.nn.functional as F

spec = importlib.util.spec_from_file_location("make_traced_model", MAKER)
maker = importlib.util.module_from_spec(spec)
spec.loader.exec_module(maker)
for arch in ("squeezenet1_0", "shufflenet_v2_x0_5"):
    torch.manual_seed(0)
    net = maker.build(arch, 64)
    maker.randomise_batch_norm(net)
    torch.jit.trace(net.eval(), torch.rand(1, 3, 64, 64)).save(out + "/" + arch + ".pt")


class LayoutNet(torch.nn.Module):
    def __init__(self):
        super().__init__()
        torch.manual_seed(7)
        self.conv = torch.nn.Conv2d(3, 8, 3, padding=1)
        self.norm = torch.nn.LayerNorm(8)

    def forward(self, x):
        y = self.conv(x)[:, :, 1::2, ::3]
        y = F.pad(y, (1, 2, 2, 1), value=0.5)
        y = F.pad(y, (2, 1, 1, 2), mode="reflect")
        z = self.norm(y.permute(0, 2, 3, 1)).permute(0, 3, 1, 2)
        z = z.repeat(1, 2, 1, 2)
        z = z - z.mean(1, keepdim=True)
        return F.normalize(z, dim=1)


torch.jit.trace(LayoutNet().eval(), torch.rand(1, 3, 16, 16)).save(out + "/layout_net.pt")


# The last 64 of 96 channels: the slice begins at channel 32, inside a lane
# group, so it cannot run in a layer group.
class ChannelTail(torch.nn.Module):
    def __init__(self):
        super().__init__()
        torch.manual_seed(8)
        self.widen = torch.nn.Conv2d(3, 96, 3, padding=1)
        self.narrow = torch.nn.Conv2d(64, 8, 1)

    def forward(self, x):
        return self.narrow(self.widen(x)[:, -64:] * 2.0)


torch.jit.trace(ChannelTail().eval(), torch.rand(1, 3, 16, 16)).save(out + "/channel_tail.pt")
)PY";

const std::string& layout_fixtures() {
  static const std::string dir = [] {
    if (!qytest::python_has_module("torchvision")) return std::string();
    const std::string script =
        std::string("MAKER = '") + QYNETP_MODEL_MAKER + "'\n" + kLayoutScript;
    return qytest::make_fixture_dir(script.c_str());
  }();
  return dir;
}

// Resampling nets traced at 64x64 by one Python process (the maker's own
// builders, imported): a segmentation net with bilinear upsampling, a
// small UNet, pixel shuffle and nearest grid sampling.
const char* kResamplingArchs[] = {"fcn_resnet50", "small_unet", "pixel_shuffle_sr",
                                  "grid_sample_nearest"};

const std::string& resampling_fixtures() {
  static const std::string dir = [] {
    if (!qytest::python_has_module("torchvision")) return std::string();
    std::string script = std::string("MAKER = '") + QYNETP_MODEL_MAKER + "'\n";
    script += R"PY(
import importlib.util
import torch
spec = importlib.util.spec_from_file_location("make_traced_model", MAKER)
maker = importlib.util.module_from_spec(spec)
spec.loader.exec_module(maker)
for arch in ARCHS:
    torch.manual_seed(0)
    model = maker.build(arch, 64)
    maker.randomise_batch_norm(model)
    model.eval()
    with torch.no_grad():
        torch.jit.trace(model, torch.rand(1, 3, 64, 64)).save(out + "/" + arch + ".pt")
)PY";
    std::string archs = "ARCHS = [";
    for (const char* arch : kResamplingArchs) archs += std::string("'") + arch + "', ";
    return qytest::make_fixture_dir((archs + "]\n" + script).c_str());
  }();
  return dir;
}

// deeplabv3_mobilenet_v3_large at 224x224, as the maker traces it.
const std::string& deeplab_fixture() {
  static const std::string dir = [] {
    if (!qytest::python_has_module("torchvision")) return std::string();
    const std::string script = std::string("import subprocess\nMAKER = '") + QYNETP_MODEL_MAKER +
                               "'\nsubprocess.check_call([sys.executable, MAKER, '--arch', "
                               "'deeplabv3_mobilenet_v3_large', '--out', out + '/dl.pt', "
                               "'--size', '224'])\n";
    return qytest::make_fixture_dir(script.c_str());
  }();
  return dir;
}

// Sequence models made by one Python process: two-layer LSTM and GRU over
// a 1x7x16 sequence with a linear head on the last step, and a text
// classifier (embedding, a bidirectional two-layer LSTM, the last step, a
// linear layer) that reads int64 tokens.
const char* kSequenceScript = R"PY(
class Rnn(torch.nn.Module):
    def __init__(self, cell):
        super().__init__()
        torch.manual_seed(3)
        self.rnn = cell(16, 32, num_layers=2, batch_first=True)
        self.fc = torch.nn.Linear(32, 5)

    def forward(self, x):
        y, _ = self.rnn(x)
        return self.fc(y[:, -1])


class TextClassifier(torch.nn.Module):
    def __init__(self):
        super().__init__()
        torch.manual_seed(5)
        self.emb = torch.nn.Embedding(100, 16)
        self.rnn = torch.nn.LSTM(16, 24, num_layers=2, batch_first=True, bidirectional=True)
        self.fc = torch.nn.Linear(48, 4)

    def forward(self, tokens):
        y, _ = self.rnn(self.emb(tokens))
        return self.fc(y[:, -1])


torch.jit.trace(Rnn(torch.nn.LSTM).eval(), torch.rand(1, 7, 16)).save(out + "/lstm2.pt")
torch.jit.trace(Rnn(torch.nn.GRU).eval(), torch.rand(1, 7, 16)).save(out + "/gru2.pt")
torch.jit.trace(TextClassifier().eval(), torch.randint(0, 100, (1, 7))).save(out + "/text.pt")


# A bag of embeddings averaged per row, traced on int64 indices; the indices
# are given as the NumPy file the compile reads, the output as raw floats.
import os
import numpy as np


class EmbedMean(torch.nn.Module):
    def __init__(self):
        super().__init__()
        torch.manual_seed(7)
        self.emb = torch.nn.Embedding(20, 8)

    def forward(self, i):
        return self.emb(i).mean(1)


tokens = torch.tensor([[15, 0, 9, 11, 9], [4, 14, 0, 19, 4]])
em = EmbedMean().eval()
torch.jit.trace(em, tokens).save(out + "/embed_mean.pt")
os.makedirs(out + "/embed_mean_in")
np.save(out + "/embed_mean_in/input0.npy", tokens.numpy())
em(tokens).detach().numpy().astype(np.float32).tofile(out + "/embed_mean.out")
)PY";

const std::string& sequence_fixtures() {
  static const std::string dir = [] {
    if (!qytest::python_has_module("torch")) return std::string();
    return qytest::make_fixture_dir(kSequenceScript);
  }();
  return dir;
}

// A decoder (strided convolution, two transposed convolutions with a ReLU
// between, tanh) and a 3-D net (convolution, batch norm, ReLU, max pooling,
// strided convolution, transposed convolution, mean over depth, height and
// width, linear) and two nets of depthwise transposed convolutions, made by
// one Python process.
const char* kTransposedScript = R"PY(
import torch.nn.functional as F


class Decoder(torch.nn.Module):
    def __init__(self):
        super().__init__()
        torch.manual_seed(11)
        self.conv = torch.nn.Conv2d(3, 16, 3, stride=2, padding=1)
        self.up1 = torch.nn.ConvTranspose2d(16, 8, 4, stride=2, padding=1)
        self.up2 = torch.nn.ConvTranspose2d(8, 3, 3, padding=1)

    def forward(self, x):
        return torch.tanh(self.up2(torch.relu(self.up1(self.conv(x)))))


class Net3d(torch.nn.Module):
    def __init__(self):
        super().__init__()
        torch.manual_seed(12)
        self.c1 = torch.nn.Conv3d(3, 8, 3, padding=1)
        self.bn = torch.nn.BatchNorm3d(8)
        self.c2 = torch.nn.Conv3d(8, 8, 3, stride=2, padding=1)
        self.up = torch.nn.ConvTranspose3d(8, 4, 2, stride=2)
        self.fc = torch.nn.Linear(4, 5)
        with torch.no_grad():
            self.bn.running_mean.uniform_(-0.5, 0.5)
            self.bn.running_var.uniform_(0.5, 2.0)
            self.bn.weight.uniform_(0.5, 1.5)
            self.bn.bias.uniform_(-0.5, 0.5)

    def forward(self, x):
        y = F.max_pool3d(torch.relu(self.bn(self.c1(x))), 2)
        return self.fc(self.up(self.c2(y)).mean(dim=(2, 3, 4)))


# Depthwise transposed convolutions (one group a channel): odd and even
# kernels, an output padding, a channel multiplier of 2, a dilation with a
# stride above the kernel; and a 1-D one.
class DepthwiseUp(torch.nn.Module):
    def __init__(self):
        super().__init__()
        torch.manual_seed(13)
        self.a = torch.nn.ConvTranspose2d(4, 4, 3, stride=2, padding=1, groups=4)
        self.b = torch.nn.ConvTranspose2d(4, 4, 4, stride=2, padding=1, output_padding=1,
                                          groups=4, bias=False)
        self.c = torch.nn.ConvTranspose2d(4, 8, 3, groups=4)
        self.d = torch.nn.ConvTranspose2d(8, 8, 3, stride=3, padding=2, dilation=2, groups=8)

    def forward(self, x):
        return self.d(self.c(torch.relu(self.b(self.a(x)))))


class DepthwiseUp1d(torch.nn.Module):
    def __init__(self):
        super().__init__()
        torch.manual_seed(14)
        self.a = torch.nn.ConvTranspose1d(6, 6, 3, stride=2, padding=1, groups=6)

    def forward(self, x):
        return self.a(x)


torch.jit.trace(Decoder().eval(), torch.rand(1, 3, 16, 16)).save(out + "/decoder.pt")
torch.jit.trace(Net3d().eval(), torch.rand(1, 3, 4, 16, 16)).save(out + "/net3d.pt")
torch.jit.trace(DepthwiseUp().eval(), torch.rand(1, 4, 5, 6)).save(out + "/depthwise_up.pt")
torch.jit.trace(DepthwiseUp1d().eval(), torch.rand(1, 6, 9)).save(out + "/depthwise_up1d.pt")
)PY";

const std::string& transposed_fixtures() {
  static const std::string dir = [] {
    if (!qytest::python_has_module("torch")) return std::string();
    return qytest::make_fixture_dir(kTransposedScript);
  }();
  return dir;
}

// Python lines decoding a written model (`model`, with `flatc` and the
// `schema`) into its JSON document `doc` and the data area `area` behind
// it; `fnv` is the FNV-1a hash the QY7104 stand-in tags its commands with.
const char* const kQymodelJson = R"PY(
data = open(model, "rb").read()
header_size, fb_size = struct.unpack_from("<II", data, 4)
root = model + ".fb"
open(root, "wb").write(data[header_size:header_size + fb_size])
subprocess.check_call([flatc, "--json", "--strict-json", "--raw-binary", "--defaults-json",
                       "-o", os.path.dirname(model), schema, "--", root])
doc = json.load(open(model + ".json"))
area = data[header_size + fb_size:]
def fnv(s):
    h = 2166136261
    for b in s.encode():
        h = ((h ^ b) * 16777619) & 0xffffffff
    return h
)PY";

// Compiles `traced` for `chip` without comparison on its recording
// stand-in, which leaves what it appended (commands, global memory) in
// `left`; `env` sets further variables.
qytest::CommandResult compile_on_stand_in(const std::string& work, const std::string& chip,
                                          const std::string& traced, const std::string& shapes,
                                          const std::string& out, const std::string& left,
                                          const std::string& env) {
  std::filesystem::create_directories(left);
  return qytest::run_command("cd '" + work + "' && LD_LIBRARY_PATH='" + QY_BINARY_DIR +
                             "/platform-lib' " + "QY7104_STUB_RECORD_DIR='" + left + "' " + env +
                             " " + QYNETP_TOOL + " --model=" + traced + " --shapes=" + shapes +
                             " --target=" + chip + " --cmp=false --outdir=" + out);
}

// torchvision's last four inception_v3 blocks (Mixed_6e..Mixed_7c) with
// seeded weights and batch norm: their layer groups load the inputs of a
// concatenation that is not a group's last layer straight into its output.
const std::string& inception_tail_fixtures() {
  static const std::string dir = [] {
    if (!qytest::python_has_module("torchvision")) return std::string();
    return qytest::make_fixture_dir(R"PY(
from torchvision.models.inception import InceptionC, InceptionD, InceptionE

torch.manual_seed(0)
tail = torch.nn.Sequential(InceptionC(768, channels_7x7=192), InceptionD(768),
                           InceptionE(1280), InceptionE(2048))
for m in tail.modules():
    if isinstance(m, torch.nn.BatchNorm2d):
        with torch.no_grad():
            m.running_mean.uniform_(-0.5, 0.5)
            m.running_var.uniform_(0.5, 2.0)
            m.weight.uniform_(0.5, 1.5)
            m.bias.uniform_(-0.2, 0.2)
torch.jit.trace(tail.eval(), torch.rand(1, 768, 12, 12)).save(out + "/inception_tail.pt")
)PY");
  }();
  return dir;
}

class QynetpTool : public ::testing::Test {
 protected:
  void SetUp() override {
    if (tool_fixtures().empty()) GTEST_SKIP() << "Debian's python3 lacks torch or torchvision";
    work_ = std::filesystem::temp_directory_path() /
            ("qynetp_tool_" + std::to_string(getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(work_);
    std::filesystem::create_directories(work_);
  }
  void TearDown() override {
    if (!HasFailure()) std::filesystem::remove_all(work_);
  }
  std::string model(const std::string& name) const { return tool_fixtures() + "/" + name; }
  std::string work() const { return work_.string(); }
  // Writes dir/input0.npy of shape (n, 3, hw, hw): kind 0 standard normal,
  // 1 uniform in [-1, 1), 2 a crop of skimage's astronaut normalised as
  // ImageNet's. False (the test skipped) where skimage is missing.
  bool write_input_kind(const std::string& dir, int kind, int seed, int n, int hw) {
    const char* const kinds[] = {"rng.normal(0, 1, shape)", "rng.uniform(-1, 1, shape)", "photo"};
    std::filesystem::create_directories(dir);
    const std::string size = std::to_string(hw);
    const qytest::CommandResult py = qytest::run_command(
        std::string(QY_TEST_PYTHON) + " -c \"import numpy as np; rng = np.random.default_rng(" +
        std::to_string(seed) + "); shape = (" + std::to_string(n) + ", 3, " + size + ", " + size +
        "); photo = None\n" + "if '" + kinds[kind] + "' == 'photo':\n" +
        "    import skimage.data; a = skimage.data.astronaut()[::4, ::4] / 255.0\n" +
        "    y, x = rng.integers(0, a.shape[0] - " + size + ", 2); a = a[y:y + " + size +
        ", x:x + " + size + "]\n" +
        "    photo = np.stack([((a - [0.485, 0.456, 0.406]) / [0.229, 0.224, 0.225]).transpose(2, "
        "0, 1)] * " +
        std::to_string(n) + ")\n" + "v = photo if photo is not None else " +
        (kind == 2 ? "None" : kinds[kind]) + "\n" + "np.save('" + dir +
        "/input0.npy', np.ascontiguousarray(v, dtype=np.float32))\"");
    if (kind == 2 && py.output.find("No module named 'skimage'") != std::string::npos) {
      [] { GTEST_SKIP() << "skimage is not available for " QY_TEST_PYTHON; }();
      return false;
    }
    EXPECT_EQ(py.status, 0) << py.output;
    return py.status == 0;
  }

 private:
  std::filesystem::path work_;
};

// The chip's int32 add, subtract and multiply saturated where PyTorch
// wraps; the check (PyTorch's values) passes only on the wrapped results.
TEST_F(QynetpTool, Int32ArithmeticPastTheRangeWrapsAsPyTorchDoes) {
  const qytest::CommandResult r = qytest::run_command(
      "cd '" + work() + "' && " + QYNETP_TOOL + " --model=" + model("int_arith.pt") +
      " --shapes=[2,13],[2,1] --descs=[0,int32,0,1],[1,int32,0,1] --target=QY7104X --cmp=true" +
      " --input_folder=" +
      model("int_arith_in") + " --outdir=" + work() + "/int_arith 2>&1");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("comparison passed on the C model: 78 elements of 3 tensor(s) agree"),
            std::string::npos)
      << r.output;
}

// Integer abs, ceil, floor and whole powers are exact: past 2^24 a float
// form would round, and at INT32_MIN abs would saturate where PyTorch wraps.
TEST_F(QynetpTool, IntegerFunctionsAreExactAndWrapAsPyTorchDoes) {
  const struct {
    const char* model;
    const char* args;
    const char* line;
  } cases[] = {
      // Run-time values (the host's dynamic layer).
      {"int_abs.pt",
       "--shapes=[2,13],[2,13] --descs=[0,int32,0,1],[1,int64,0,1] --input_folder=int_abs_in",
       "comparison passed on the C model: 156 elements of 6 tensor(s) agree"},
      // Values computed at compile time (int64 sums, kept within int32).
      {"int_abs_range.pt", "--shapes=[2,13] --descs=[0,int32,0,1] --input_folder=int_abs_small_in",
       "comparison passed on the C model: 52 elements of 2 tensor(s) agree"},
      // Products past the range (46341^2, 2^16 cubed, INT32_MAX).
      {"int_pow.pt", "--shapes=[2,13] --descs=[0,int32,0,1] --input_folder=int_pow_in",
       "comparison passed on the C model: 286 elements of 11 tensor(s) agree"},
  };
  for (const auto& c : cases) {
    const qytest::CommandResult r = qytest::run_command(
        "cd '" + tool_fixtures() + "' && " + QYNETP_TOOL + " --model=" + model(c.model) + " " +
        c.args + " --target=QY7104X --cmp=true --outdir=" + work() + "/" + c.model + " 2>&1");
    EXPECT_EQ(r.status, 0) << c.model << "\n" << r.output;
    EXPECT_NE(r.output.find(c.line), std::string::npos) << c.model << "\n" << r.output;
  }
  const qytest::CommandResult r = qytest::run_command(
      "cd '" + work() + "' && " + QYNETP_TOOL + " --model=" + model("byte_pow.pt") +
      " --shapes=[2,13] --descs=[0,uint8,0,256] --target=QY7104X --outdir=" + work() +
      "/byte_pow 2>&1");
  EXPECT_EQ(r.status, 255) << r.output;
  EXPECT_NE(r.output.find("a power of uint8 data wraps at 8 bits"), std::string::npos) << r.output;
  EXPECT_FALSE(std::filesystem::exists(work() + "/byte_pow/compilation.qymodel"));
}

TEST_F(QynetpTool, OwnChecksEndWithOneLineAndStatus255) {
  const std::string id = "--model=" + model("identity.pt") + " --target=QY7104X";
  const std::string folder = work() + "/inputs";
  const struct {
    std::string args;
    std::string line;
  } cases[] = {
      {"", "No model file given."},
      {"--model=" + work() + "/missing.pt --shapes=[1,3]", "missing.pt"},
      {"--model=" + model("fft.pt") + " --shapes=[1,3]", "Unsupported op aten::fft_fft"},
      {id + " --shapes=[1,x]", "Invalid dimension x in [1,x]: --shapes takes whole numbers"},
      {id + " --shapes='[1,3'", "Unclosed bracket"},
      {id + " --shapes=[1,-3]", "Negative dimension -3"},
      {id + " --shapes=[1,3] --descs=[0,int32,3]", "Lower and upper bounds not given."},
      {id + " --shapes=[1,3] --descs=[0,bool,0,2]", "Invalid data type bool in [0,bool,0,2]: --descs takes fp32, int32, int64 or uint8"},
      {"--model=" + model("pair.pt") + " --shapes=[1,3,224,224]",
       "Input names number does not match shapes number."},
      {id + " --shapes=[1,3] --input_folder=" + folder + "/i32",
       "Input dtype error. " + folder + "/i32/input0.npy holds int32 [1,3] (12 bytes) where input 0 (x.1) is fp32 [1,3] (12 bytes)."},
      {id + " --shapes=[1,3] --input_folder=" + folder + "/i64",
       "Input size error. " + folder + "/i64/input0.npy holds int64 [1,3] (24 bytes) where input 0 (x.1) is fp32 [1,3] (12 bytes)."},
      {id + " --shapes=[1,3] --input_folder=" + folder + "/shape",
       "Input shape error. " + folder + "/shape/input0.npy holds fp32 [3,1] (12 bytes) where input 0 (x.1) is fp32 [1,3] (12 bytes)."},
      {id + " --shapes=[1,3] --input_folder=" + folder + "/loop",
       "Cannot read the input file " + folder + "/loop/input0.npy: Too many levels of symbolic links"},
      {id + " --shapes=[1,0]",
       "The shape [1,0] of input x.1 has the dimension 0: every dimension of an input must be at least 1."},
      {"--model=" + model("identity.pt") + " --shapes=[1,3] --target=QY9999 --outdir=" + work() +
           "/o",
       "unknown processor name QY9999"},
      {"--mode=7 --model=x", "Unsupported mode."},
      {"--mode=5 --model=" + model("identity.pt") + " --outdir=" + work() + "/none", "io_info.dat"},
  };
  for (const char* sub : {"i32", "i64", "shape", "loop"}) {
    std::filesystem::create_directories(folder + "/" + sub);
  }
  std::filesystem::copy_file(model("i32.npy"), folder + "/i32/input0.npy");
  std::filesystem::copy_file(model("i64.npy"), folder + "/i64/input0.npy");
  std::filesystem::copy_file(model("f32_shape.npy"), folder + "/shape/input0.npy");
  std::filesystem::create_symlink(folder + "/loop/input0.npy", folder + "/loop/input0.npy");
  for (const auto& c : cases) {
    const qytest::CommandResult r = run_tool(work(), c.args);
    EXPECT_EQ(r.status, 255) << c.args << "\n" << r.output;
    EXPECT_NE(r.output.find(c.line), std::string::npos) << c.args << "\n" << r.output;
  }
}

// Archives whose records do not hold what their tensors need, or inflate far
// beyond their size, are refused before libtorch reads them: one line naming
// the file and the record, status 255, no model file.
TEST_F(QynetpTool, HostileArchivesAreRefusedBeforeLoading) {
  const struct {
    const char* model;
    std::vector<std::string> words;
  } cases[] = {
      {"cut_record.pt", {"cut_record.pt", "data/0", "40 bytes", "needs 432"}},
      {"no_record.pt", {"no_record.pt", "no record", "data/0"}},
      {"cut_file.pt", {"cut_file.pt"}},  // no zip directory: libtorch's own refusal
      {"bomb.pt", {"bomb.pt", "data/0", "zip bomb"}},
      {"view_outside.pt", {"view_outside.pt", "tensor view outside its record", "data/0"}},
  };
  for (const auto& c : cases) {
    const std::string out = work() + "/" + c.model + ".out";
    const qytest::CommandResult r =
        run_tool(work(), "--model=" + model(c.model) + " --shapes=[1,12] --target=QY7104X --outdir=" + out);
    EXPECT_EQ(r.status, 255) << c.model << "\n" << r.output;
    for (const std::string& w : c.words)
      EXPECT_NE(r.output.find(w), std::string::npos) << c.model << ": " << w << "\n" << r.output;
    EXPECT_EQ(r.output.find("comparison passed"), std::string::npos) << r.output;
    EXPECT_FALSE(std::filesystem::exists(out + "/compilation.qymodel")) << c.model;
  }
  // Records that would not fit in memory together are refused by their sum.
  EXPECT_NE(qy::checkPTArchive(model("linear.pt"), 1000).find("bytes of records, more than the 1000 bytes allowed"),
            std::string::npos);
  EXPECT_EQ(qy::checkPTArchive(model("linear.pt")), "");
  EXPECT_EQ(qy::checkPTArchive(model("empty_cache.pt")), "");
  // The sound archive they come from still compiles.
  const qytest::CommandResult ok = run_tool(
      work(), "--model=" + model("linear.pt") + " --shapes=[1,12] --target=QY7104X --outdir=" +
                  work() + "/linear.out");
  EXPECT_EQ(ok.status, 0) << ok.output;
  // An empty buffer joined to the input compiles, compared with PyTorch.
  const qytest::CommandResult empty = run_tool(
      work(), "--model=" + model("empty_cache.pt") + " --shapes=[1,12] --target=QY7104X" +
                  " --cmp=true --outdir=" + work() + "/empty_cache.out");
  EXPECT_EQ(empty.status, 0) << empty.output;
  EXPECT_NE(empty.output.find("comparison passed"), std::string::npos) << empty.output;
}

// Files a newer torch writes that libtorch 1.13 cannot read, and files that
// hold no TorchScript module, are refused with one line naming the file,
// what wrote it and what to do; status 255, no model file.
TEST_F(QynetpTool, FilesOfOtherTorchesAreRefusedWithTheRoute) {
  const struct {
    const char* model;
    std::vector<std::string> words;
    const char* not_said = nullptr;
  } cases[] = {
      {"version_11.pt", {"version_11.pt", "file format version 11", "1 to 10", "torch 2.9 or older"}},
      {"saved_module.pt", {"saved_module.pt", "torch.save file", "torch.jit.save"}},
      {"saved_state.pt", {"saved_state.pt", "torch.save file", "torch.jit.save"}},
      {"saved_legacy.pt", {"saved_legacy.pt", "torch.save file", "torch.jit.save"}},
      {"exported.pt2", {"exported.pt2", "torch.export archive", "torch.jit.save"}},
      {"newer_op.pt",
       {"newer_op.pt", "aten::scaled_dot_product_attention", "libtorch 1.13",
        "attn_implementation=\"eager\""}},
      {"custom_op.pt", {"custom_op.pt", "mylib::frob", "no library loaded here registers"},
       "newer torch"},
  };
  for (const auto& c : cases) {
    const std::string out = work() + "/" + c.model + ".out";
    for (const char* mode : {"0", "3"}) {
      const qytest::CommandResult r =
          run_tool(work(), "--mode=" + std::string(mode) + " --model=" + model(c.model) +
                               " --shapes=[1,12] --target=QY7104X --outdir=" + out);
      EXPECT_EQ(r.status, 255) << c.model << "\n" << r.output;
      for (const std::string& w : c.words)
        EXPECT_NE(r.output.find(w), std::string::npos) << c.model << ": " << w << "\n" << r.output;
      // One line: libtorch's own text (its advice to upgrade, its source excerpt) is left out.
      std::string last = r.output.substr(0, r.output.find_last_not_of('\n') + 1);
      last = last.substr(last.find_last_of('\n') + 1);
      for (const std::string& w : c.words)
        EXPECT_NE(last.find(w), std::string::npos) << c.model << ": " << w << "\n" << r.output;
      EXPECT_EQ(r.output.find("upgrade"), std::string::npos) << r.output;
      if (c.not_said != nullptr)
        EXPECT_EQ(r.output.find(c.not_said), std::string::npos) << r.output;
      EXPECT_EQ(r.output.find("<--- HERE"), std::string::npos) << r.output;
      EXPECT_FALSE(std::filesystem::exists(out + "/compilation.qymodel")) << c.model;
    }
  }
}

// A net name that would put the unified model's file outside --outdir is
// refused before anything is written.
TEST_F(QynetpTool, SaveModeRefusesANetNameThatIsAPath) {
  const std::string out = work() + "/a/b/out";
  std::filesystem::create_directories(out);
  for (const std::string name : {"../../x", "sub/x", ".."}) {
    const qytest::CommandResult r =
        run_tool(work(), "--mode=1 --model=" + model("identity.pt") +
                             " --shapes=[1,3] --target=QY7104X --cmp=false --outdir=" + out +
                             " --net_name=" + name);
    EXPECT_EQ(r.status, 255) << name << "\n" << r.output;
    EXPECT_NE(r.output.find("the net name " + name + " names the file of the unified model"),
              std::string::npos)
        << r.output;
  }
  for (const auto& e : std::filesystem::recursive_directory_iterator(work()))
    EXPECT_EQ(e.path().filename().string().find("_qynetp."), std::string::npos) << e.path();
}

// The stand-in chips have no C model: a check asked for there is refused
// with one line before anything is written; the default check is said not
// to be made, never to have passed.
TEST_F(QynetpTool, NoComparisonIsClaimedOnAChipWithoutCModel) {
  for (const std::string chip : {"QY7102", "QY7104"}) {
    const std::string out = work() + "/" + chip;
    const qytest::CommandResult asked =
        run_tool(work(), "--model=" + model("identity.pt") + " --shapes=[1,3] --target=" + chip +
                             " --outdir=" + out + " --cmp=true");
    EXPECT_EQ(asked.status, 255) << asked.output;
    EXPECT_EQ(asked.output, "--cmp=true needs the C model of the target chip, and " + chip +
                                " has none here: no result can be compared (use "
                                "--target=QY7104X or --cmp=false)\n");
    EXPECT_FALSE(std::filesystem::exists(out + "/compilation.qymodel"));
  }
  // The QY7104's stand-in compiles the CNN (the QY7102's layers stop at
  // code generation).
  const qytest::CommandResult by_default = qytest::run_command(
      "cd '" + work() + "' && CMODEL_GLOBAL_MEM_SIZE=0x10000000 LD_LIBRARY_PATH='" +
      QY_BINARY_DIR + "/platform-lib' " + QYNETP_TOOL + " --model=" + model("small_cnn.pt") +
      " --shapes=[1,3,16,16] --target=QY7104 --outdir=" + work() + "/cnn");
  EXPECT_EQ(by_default.status, 0) << by_default.output;
  EXPECT_EQ(by_default.output.find("comparison passed"), std::string::npos) << by_default.output;
  EXPECT_NE(by_default.output.find("[qynetp] no comparison was made: QY7104 has no C model here\n"),
            std::string::npos)
      << by_default.output;
}

TEST_F(QynetpTool, UnknownFlagStopsBeforeAnythingRuns) {
  const qytest::CommandResult r =
      run_tool(work(), "--no_such_flag=1 --model=" + model("identity.pt"));
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.output.find("no_such_flag"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("[qynetp]"), std::string::npos) << r.output;
}

// The recording stand-ins (QY7104, QY7102) issue one command of the chip's
// size per kernel (BDC) or DMA encoder (GDMA) call while storing is allowed:
// its call index, then the FNV-1a hash of its symbol. The model's command
// groups hold exactly those, in the order the stand-in appended them (it
// leaves them in its folder); on the QY7104 its coefficient image also holds
// the bytes the compile stored in the stand-in's global memory at the
// image's address.
const std::string kStandInCommandsScript = std::string(R"PY(
import hashlib, json, os, re, struct, subprocess, sys
flatc, schema, rows, model, left, traced, chip = sys.argv[1:8]
# Command bytes (BDC, GDMA), the DMA encoders and whether the stand-in keeps
# its global memory, per chip.
BDC_BYTES, GDMA_BYTES, ENCODERS, IMAGES = {
    "QY7104": (128, 128, ("tensor_stride_move_gen_cmd", "tensor_compact_move_gen_cmd",
                          "general_matrix_move_gen_cmd"), True),
    "QY7102": (256, 64, ("tensor_stride_move_gen_cmd", "tensor_compact_move_gen_cmd",
                         "tensor_general_move_gen_cmd"), False),
}[chip]
)PY") + kQymodelJson + R"PY(
kernels = {fnv(m.group(1)) for m in re.finditer(r"^([A-Za-z_][A-Za-z0-9_]*)", open(rows).read(), re.M)}
encoders = {fnv(s) for s in ENCODERS}
# The QY7102's DMA slot and issue entries are no kernels.
kernels -= encoders | {fnv(s) for s in ("get_command", "qycompiler_issue_command",
                                        "atomic_global_dma")}
last = {"bdc": -1, "gdma": -1}
def left_file(name):
    path = os.path.join(left, name)
    return open(path, "rb").read() if os.path.exists(path) else b""
GMEM_START = 0x100000000  # device address of the global memory's first byte
issued = {kind: left_file(kind + ".cmd") for kind in last}
written = {kind: b"" for kind in last}
memory = left_file("global.mem")
total = 0
images = 0
for net in doc["net"]:
    for stage in net["parameter"]:
        coeff = stage.get("coeff_mem")
        if IMAGES and coeff is not None and "binary_coeff" in coeff:
            blob, base = coeff["binary_coeff"], coeff["address"]
            image = area[blob["start"]:blob["start"] + blob["size"]]
            stored = memory[base - GMEM_START:base - GMEM_START + blob["size"]]
            stored += bytes(blob["size"] - len(stored))
            assert blob["size"] > 0 and any(image), "empty coefficient image"
            assert image == stored, ("coefficients differ from the stored bytes", hex(base))
            assert bytes(coeff["check_code"]) == hashlib.sha256(image).digest()
            # The linear layer's own coefficients, as PyTorch holds them (its
            # weights in either order of the two axes).
            import torch
            fc = torch.jit.load(traced).fc
            weight = fc.weight.detach().float().numpy()
            assert fc.bias.detach().float().numpy().tobytes() in image, "linear bias not stored"
            assert weight.tobytes() in image or weight.T.copy().tobytes() in image, \
                "linear weights not stored"
            images += 1
        for group in stage["cmd_group"]:
            for kind, known, size in (("bdc", kernels, BDC_BYTES), ("gdma", encoders, GDMA_BYTES)):
                num = group[kind + "_num"]
                blob = group.get("binary_" + kind, {"start": 0, "size": 0})
                words = area[blob["start"]:blob["start"] + blob["size"]]
                assert len(words) == num * size, (kind, num, len(words))
                for i in range(num):
                    index, symbol = struct.unpack_from("<II", words, i * size)
                    assert words[i * size + 8:(i + 1) * size] == bytes(size - 8), (kind, i)
                    assert symbol in known, (kind, i, hex(symbol))
                    assert index > last[kind], (kind, i, index, last[kind])
                    last[kind] = index
                written[kind] += words
                total += num
for kind in last:
    assert written[kind] == issued[kind], (kind, len(written[kind]), len(issued[kind]))
assert total > 0, "no commands"
assert images > 0 or not IMAGES, "no coefficient image"
print("commands", total)
)PY";

// Compiles the traced CNN for `chip` on its recording stand-in, which leaves
// what it appended in a folder of its own, and runs the check above on the
// model written.
void compile_and_check_on_stand_in(const std::string& work, const std::string& chip,
                                   const std::string& traced, const std::string& env) {
  const std::string out = work + "/" + chip;
  const std::string left = work + "/stand_in_" + chip;
  const qytest::CommandResult r =
      compile_on_stand_in(work, chip, traced, "[1,3,16,16]", out, left, env);
  const std::string tail = r.output.substr(r.output.size() > 4000 ? r.output.size() - 4000 : 0);
  ASSERT_EQ(r.status, 0) << tail;
  EXPECT_NE(r.output.find("Compiling succeeded."), std::string::npos) << tail;
  EXPECT_EQ(r.output.find("not built yet"), std::string::npos) << tail;
  ASSERT_TRUE(std::filesystem::exists(out + "/compilation.qymodel"));
  if (access("/usr/bin/flatc", X_OK) != 0) GTEST_SKIP() << "flatc is not installed";
  const std::string script = work + "/stand_in_cmds.py";
  std::ofstream(script) << kStandInCommandsScript;
  const std::string rows = chip == "QY7102" ? "7102" : "7104";
  const qytest::CommandResult check = qytest::run_command(
      std::string(QY_TEST_PYTHON) + " '" + script + "' /usr/bin/flatc '" + QY_TEST_SOURCE_DIR +
      "/../tpu-qymodel/schema/qymodel.fbs' '" + QY_TEST_SOURCE_DIR + "/../qycompiler/src/chips/qy" +
      rows + "/backend_" + rows + ".rows' '" + out + "/compilation.qymodel' '" + left + "' '" +
      traced + "' " + chip);
  EXPECT_EQ(check.status, 0) << check.output;
  EXPECT_NE(check.output.find("commands "), std::string::npos) << check.output;
}

// The same CNN compiled for the QY7104, whose backend is the recording
// stand-in (no C model of this chip, so no comparison): every layer is
// generated, in layer groups or alone, and the model is written.
TEST_F(QynetpTool, CompilesATracedCnnForTheQy7104OnItsStandIn) {
  compile_and_check_on_stand_in(work(), "QY7104", model("small_cnn.pt"),
                                "CMODEL_GLOBAL_MEM_SIZE=0x10000000");
}

// resnet18 and mobilenet_v2, traced at 64x64, for the Corvid2 chip: it runs
// the QY7104X layer classes against its recording stand-in, which serves
// the QY7104X entries and lists every call it took ("calls.txt").
const std::string& corvid2_fixtures() {
  static const std::string dir = [] {
    if (!qytest::python_has_module("torchvision")) return std::string();
    std::string script = std::string("import subprocess\nMAKER = '") + QYNETP_MODEL_MAKER + "'\n";
    for (const char* arch : {"resnet18", "mobilenet_v2"}) {
      script += std::string("subprocess.check_call([sys.executable, MAKER, '--arch', '") + arch +
                "', '--out', out + '/" + arch + ".pt', '--size', '64'])\n";
    }
    return qytest::make_fixture_dir(script.c_str());
  }();
  return dir;
}

TEST_F(QynetpTool, CompilesResnet18AndMobilenetV2ForCorvid2OnItsStandIn) {
  ASSERT_FALSE(corvid2_fixtures().empty());
  for (const char* arch : {"resnet18", "mobilenet_v2"}) {
    SCOPED_TRACE(arch);
    const std::string out = work() + "/corvid2_" + arch;
    const std::string left = work() + "/stand_in_" + arch;
    const qytest::CommandResult r =
        compile_on_stand_in(work(), "Corvid2", corvid2_fixtures() + "/" + arch + ".pt",
                            "[1,3,64,64]", out, left, "CMODEL_GLOBAL_MEM_SIZE=0x10000000");
    const std::string tail = r.output.substr(r.output.size() > 4000 ? r.output.size() - 4000 : 0);
    ASSERT_EQ(r.status, 0) << tail;
    EXPECT_NE(r.output.find("Compiling succeeded."), std::string::npos) << tail;
    EXPECT_TRUE(std::filesystem::exists(out + "/compilation.qymodel"));
    // The convolutions, the pooling or the additions, and the classifier all
    // reached the stand-in's QY7104X entries.
    std::ifstream calls(left + "/calls.txt");
    std::map<std::string, int> count;
    for (std::string line; std::getline(calls, line);) ++count[line];
    EXPECT_GT(count["backend_api_conv_global"] + count["backend_api_conv_local"], 0);
    EXPECT_GT(count["backend_api_fc_global"], 0);
    EXPECT_GT(count["cmodel_init"], 0);
    int entries = 0;
    for (const auto& [symbol, n] : count)
      if (symbol.rfind("backend_api_", 0) == 0) entries += n;
    // resnet18 has 20 convolutions, mobilenet_v2 52: each one a call at least.
    EXPECT_GE(entries, std::string(arch) == "resnet18" ? 20 : 52);
  }
}

// Compiles the traced net `traced` for the QY7104 on its stand-in and checks
// that the model's command groups hold exactly the commands the stand-in
// appended, and that for every entry of `wanted` (symbols separated by '|')
// one of the symbols issued a kernel command.
void compile_traced_on_qy7104_stand_in(const std::string& work, const std::string& traced,
                                       const std::string& shapes,
                                       const std::vector<std::string>& wanted) {
  const std::string net = std::filesystem::path(traced).stem().string();
  const std::string out = work + "/qy7104_" + net;
  const std::string left = work + "/stand_in_" + net;
  const qytest::CommandResult r = compile_on_stand_in(work, "QY7104", traced, shapes, out,
                                                      left, "CMODEL_GLOBAL_MEM_SIZE=0x10000000");
  const std::string tail = r.output.substr(r.output.size() > 4000 ? r.output.size() - 4000 : 0);
  ASSERT_EQ(r.status, 0) << tail;
  EXPECT_NE(r.output.find("Compiling succeeded."), std::string::npos) << tail;
  EXPECT_EQ(r.output.find("not built yet"), std::string::npos) << tail;
  ASSERT_TRUE(std::filesystem::exists(out + "/compilation.qymodel"));
  if (access("/usr/bin/flatc", X_OK) != 0) GTEST_SKIP() << "flatc is not installed";
  std::string symbols;
  for (const std::string& w : wanted) symbols += " '" + w + "'";
  const std::string script = work + "/qy7104_" + net + "_cmds.py";
  std::ofstream(script) << R"PY(
import json, os, struct, subprocess, sys
flatc, schema, model, left = sys.argv[1:5]
wanted = sys.argv[5:]
)PY" << kQymodelJson << R"PY(
written = {"bdc": b"", "gdma": b""}
for net in doc["net"]:
    for stage in net["parameter"]:
        for group in stage["cmd_group"]:
            for kind in written:
                blob = group.get("binary_" + kind, {"start": 0, "size": 0})
                assert blob["size"] == group[kind + "_num"] * 128, kind
                written[kind] += area[blob["start"]:blob["start"] + blob["size"]]
for kind, words in written.items():
    path = os.path.join(left, kind + ".cmd")
    issued = open(path, "rb").read() if os.path.exists(path) else b""
    assert words == issued, (kind, len(words), len(issued))
# Each command carries its call index, then the hash of the kernel's symbol.
words = written["bdc"]
kernels = {struct.unpack_from("<I", words, i + 4)[0] for i in range(0, len(words), 128)}
for alternatives in wanted:
    assert any(fnv(s) in kernels for s in alternatives.split("|")), alternatives + " not generated"
print("commands", sum(len(w) for w in written.values()) // 128)
)PY";
  const qytest::CommandResult check =
      qytest::run_command(std::string(QY_TEST_PYTHON) + " '" + script + "' /usr/bin/flatc '" +
                          QY_TEST_SOURCE_DIR + "/../tpu-qymodel/schema/qymodel.fbs' '" + out +
                          "/compilation.qymodel' '" + left + "'" + symbols);
  EXPECT_EQ(check.status, 0) << check.output;
  EXPECT_NE(check.output.find("commands "), std::string::npos) << check.output;
}

// Concatenation, padding, slicing, permutation and a reshape compiled for
// the QY7104 on its stand-in: every layer is generated and the model's
// command groups hold, in order, exactly the commands the stand-in
// appended.
TEST_F(QynetpTool, CompilesTracedDataMovementForTheQy7104OnItsStandIn) {
  compile_traced_on_qy7104_stand_in(work(), model("movement.pt"), "[1,3,8,8]",
                                    {"nodechip_concat_md", "nodechip_pad",
                                     "nodechip_stride_slice_md"});
}

// An output whose compiled shape holds another number of elements than
// PyTorch's result ends the run, and no model file is left behind.
TEST_F(QynetpTool, AnOutputOfAnotherSizeLeavesNoModel) {
  const std::string out = work() + "/masked";
  const qytest::CommandResult r = qytest::run_command(
      "cd '" + work() + "' && " + QYNETP_TOOL + " --model=" + model("masked.pt") +
      " --shapes=[1,3,4,4] --target=QY7104X --outdir=" + out);
  EXPECT_EQ(r.status, 255) << r.output;
  EXPECT_NE(r.output.find("The compiled net's output "), std::string::npos) << r.output;
  EXPECT_NE(r.output.find(" where PyTorch's result has ["), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("the compiled net is wrong."), std::string::npos) << r.output;
  EXPECT_FALSE(std::filesystem::exists(out + "/compilation.qymodel"));
}

// A checked compile the C model stops (it cannot reserve its memory), and a
// compile whose later step fails after the reference files were rewritten
// in its fresh folder, leave the earlier output byte for byte and nothing
// beside it.
TEST_F(QynetpTool, ACompileStoppedByItsOwnStepsLeavesTheEarlierOutput) {
  const std::string out = work() + "/out";
  const std::string run = std::string(QYNETP_TOOL) + " --model=" + model("small_cnn.pt") +
                          " --shapes=[1,3,16,16] --target=QY7104X --outdir=" + out;
  ASSERT_EQ(qytest::run_command(run + " --seed=1").status, 0);
  const auto before = qytest::tree_listing(work());
  const struct {
    const char* name;
    std::string command;
    const char* says;
  } cases[] = {
      {"C model memory", "CMODEL_GLOBAL_MEM_SIZE=0x7fffffff0000 " + run + " --seed=2",
       "C model: cannot reserve"},
      {"a folder where the model goes",
       "mkdir -p " + work() + "/elsewhere/compilation.qymodel && " + std::string(QYNETP_TOOL) +
           " --model=" + model("small_cnn.pt") +
           " --shapes=[1,3,16,16] --target=QY7104X --outdir=" + work() + "/elsewhere",
       "compilation.qymodel"},
  };
  for (const auto& c : cases) {
    const qytest::CommandResult r = qytest::run_command(c.command);
    EXPECT_EQ(r.status, 255) << c.name << ": " << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << c.name << ": " << r.output;
    EXPECT_EQ(r.output.find("Compiling succeeded."), std::string::npos) << c.name;
    auto after = qytest::tree_listing(work());
    for (auto it = after.begin(); it != after.end();)
      it = it->first.rfind("elsewhere", 0) == 0 ? after.erase(it) : std::next(it);
    EXPECT_TRUE(after == before) << c.name;
  }
  // The folder where the model goes keeps it and gets nothing else.
  EXPECT_EQ(qytest::tree_listing(work() + "/elsewhere").size(), 1u);
}

// A checked compile on a disk that fills leaves the earlier output byte for
// byte, each write stopped failing the run with one line naming the file.
TEST_F(QynetpTool, AFullDiskLeavesTheEarlierOutput) {
  const std::string root = work() + "/disk";
  std::filesystem::create_directories(root);
  qytest::expect_full_disk_keeps_earlier_output(
      root, std::string(QYNETP_TOOL) + " --model=" + model("small_cnn.pt") +
                " --shapes=[1,3,16,16] --target=QY7104X --cmp=true --outdir=" + root + "/out");
}

// A checked compile stopped at several points of its run (the fresh folder
// made, io_info.dat written, the model saved and the references being
// rewritten) by several signals leaves the earlier output byte for byte and
// nothing beside it; a kill leaves its fresh folder, which the next run
// removes. A second run into a folder in use is refused with one line.
TEST_F(QynetpTool, AStoppedOrSecondRunLeavesTheEarlierOutput) {
  const std::string out = work() + "/out";
  // Stopped and killed by its own process id: the program itself.
  const std::string run = std::string(QYNETP_REAL_TOOL) + " --model=" + model("small_cnn.pt") +
                          " --shapes=[1,3,16,16] --target=QY7104X --outdir=" + out;
  ASSERT_EQ(qytest::run_command(run + " --seed=1").status, 0);
  auto before = qytest::tree_listing(work());
  const auto fresh_has = [&](const char* file) {
    return [&, file] {
      const std::string f = qytest::fresh_folder(work(), "out");
      return !f.empty() && (*file == 0 || std::filesystem::exists(f + "/" + file));
    };
  };
  const struct {
    const char* point;
    std::function<bool()> reached;
  } points[] = {
      {"fresh folder made", fresh_has("")},
      {"io_info.dat written", fresh_has("io_info.dat")},
      {"model saved", fresh_has("compilation.qymodel")},
  };
  for (const int sig : {SIGTERM, SIGHUP, SIGINT, SIGKILL}) {
    for (const auto& p : points) {
      const std::string at = std::string(p.point) + ", signal " + std::to_string(sig);
      qytest::StoppedRun r = qytest::run_until(run + " --seed=2", p.reached, sig);
      // Whether the run's whole output took the earlier one's place: a
      // signal that came while it moved in (signals held there) ends the
      // run only after the move.
      const auto replaced = [&] {
        const auto now = qytest::tree_listing(work());
        return now != before && qytest::fresh_folder(work(), "out").empty() &&
               now.count("out/compilation.qymodel") == 1;
      };
      // A short window a busy machine can miss: the run then ended in
      // order, or was stopped only once its output was in place, and that
      // output is the earlier one of the next try.
      for (int again = 0; (!r.reached || replaced()) && again < 5; ++again) {
        if (!r.reached) ASSERT_EQ(r.status, 0) << at;
        before = qytest::tree_listing(work());
        r = qytest::run_until(run + " --seed=2", p.reached, sig);
      }
      ASSERT_TRUE(r.reached) << at;
      EXPECT_EQ(r.status, 128 + sig) << at;
      auto after = qytest::tree_listing(work());
      if (sig == SIGKILL) {
        // Left for the next run, which removes it (below).
        const std::string left = qytest::fresh_folder(work(), "out");
        EXPECT_FALSE(left.empty()) << at;
        for (auto it = after.begin(); it != after.end();) {
          it = it->first.rfind(".out.qystage-", 0) == 0 ? after.erase(it) : std::next(it);
        }
      }
      EXPECT_TRUE(after == before) << at;
    }
  }
  // The next run removes what the kill left.
  ASSERT_EQ(qytest::run_command(run + " --seed=1").status, 0);
  EXPECT_TRUE(qytest::fresh_folder(work(), "out").empty());
  EXPECT_EQ(qytest::tree_listing(work()).size(), before.size());
  before = qytest::tree_listing(work());
  // The second of two runs at once (the first paused while it writes) is
  // refused and changes nothing; the first one's output is whole (here, the
  // earlier run's inputs again).
  qytest::CommandResult second;
  const qytest::StoppedRun first =
      qytest::run_until(run + " --seed=1", fresh_has("io_info.dat"), SIGSTOP, [&](pid_t pid) {
        second = qytest::run_command(run + " --seed=3");
        kill(pid, SIGCONT);
      });
  ASSERT_TRUE(first.reached);
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(second.status, 255) << second.output;
  EXPECT_NE(second.output.find("the output folder " + out + " is in use by another run"),
            std::string::npos)
      << second.output;
  const auto after = qytest::tree_listing(work());
  for (const char* f : {"out/io_info.dat", "out/input_ref_data.dat", "out/output_ref_data.dat"})
    EXPECT_EQ(after.at(f), before.at(f)) << f;
  EXPECT_EQ(after.size(), before.size());
  EXPECT_TRUE(qytest::fresh_folder(work(), "out").empty());
}

// Two compiles of different nets into one folder: the folder is locked
// from the start of the first run, before its model is read, so the second
// is refused at once (before any work of its own) with one line naming the
// folder; the first one's output is whole. Whichever of two runs started
// together gets the folder, the other is refused, or they ran one after the
// other: the folder always holds one run's whole output.
TEST_F(QynetpTool, TwoCompilesIntoOneFolderNeverMixTheirOutputs) {
  const std::string out = work() + "/out";
  // Paused by its own process id: the program itself.
  const std::string small = std::string(QYNETP_REAL_TOOL) + " --model=" + model("small_cnn.pt") +
                            " --shapes=[1,3,16,16] --target=QY7104X --outdir=" + out;
  const std::string linear = std::string(QYNETP_REAL_TOOL) + " --model=" + model("linear.pt") +
                             " --shapes=[1,12] --target=QY7104X --outdir=" + out;
  const auto io_info = [&] {
    std::ifstream f(out + "/io_info.dat");
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  };
  // The io_info.dat and reference sizes of each net alone.
  ASSERT_EQ(qytest::run_command(linear).status, 0);
  const std::string linear_io = io_info();
  const auto linear_in = std::filesystem::file_size(out + "/input_ref_data.dat");
  ASSERT_EQ(qytest::run_command(small).status, 0);
  const std::string small_io = io_info();
  const auto small_in = std::filesystem::file_size(out + "/input_ref_data.dat");
  ASSERT_NE(linear_io, small_io);
  const auto whole = [&] {
    const std::string io = io_info();
    const auto in = std::filesystem::file_size(out + "/input_ref_data.dat");
    return (io == linear_io && in == linear_in) || (io == small_io && in == small_in);
  };

  qytest::CommandResult second;
  const qytest::StoppedRun first = qytest::run_until(
      linear + " --seed=5", [&] { return !qytest::fresh_folder(work(), "out").empty(); }, SIGSTOP,
      [&](pid_t pid) {
        second = qytest::run_command(small);
        kill(pid, SIGCONT);
      });
  ASSERT_TRUE(first.reached);
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(second.status, 255) << second.output;
  // One line, before the model is read.
  EXPECT_EQ(std::count(second.output.begin(), second.output.end(), '\n'), 1) << second.output;
  EXPECT_NE(second.output.find("the output folder " + out + " is in use by another run\n"),
            std::string::npos)
      << second.output;
  EXPECT_EQ(io_info(), linear_io);
  EXPECT_TRUE(whole());
  EXPECT_TRUE(qytest::fresh_folder(work(), "out").empty());

  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    const qytest::CommandResult both =
        qytest::run_command("cd '" + work() + "'; (" + linear + " >a.log 2>&1; echo $? >a.st) & (" +
                            small + " >b.log 2>&1; echo $? >b.st) & wait; cat a.st b.st");
    EXPECT_TRUE(both.output == "0\n0\n" || both.output == "0\n255\n" || both.output == "255\n0\n")
        << both.output;
    EXPECT_TRUE(whole());
    EXPECT_TRUE(qytest::fresh_folder(work(), "out").empty());
  }
}

// A traced CNN (convolution, batch norm, ReLU, max pooling, residual add,
// adaptive average pooling, flatten, linear) compiled for the QY7104X with
// comparison; the reference files are PyTorch's values for the same inputs.
TEST_F(QynetpTool, CompilesATracedCnnCheckedOnTheCModel) {
  const std::string out = work() + "/out";
  const qytest::CommandResult r =
      run_tool(work(), "--model=" + model("small_cnn.pt") +
                           " --shapes=[1,3,16,16] --target=QY7104X --outdir=" + out);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("Compiling succeeded."), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("comparison passed"), std::string::npos) << r.output;
  // Success is said after the last step (the references rewritten), and the
  // check says what the C model compared: at least the 10 output values.
  EXPECT_GT(r.output.find("Compiling succeeded."), r.output.find("rewriting the reference-data"))
      << r.output;
  const std::string head = "[qynetp] comparison passed on the C model: ";
  const size_t at = r.output.find(head);
  ASSERT_NE(at, std::string::npos) << r.output;
  unsigned long long elements = 0, tensors = 0;
  ASSERT_EQ(std::sscanf(r.output.c_str() + at + head.size(), "%llu elements of %llu tensor(s)",
                        &elements, &tensors),
            2)
      << r.output;
  EXPECT_GE(tensors, 1u);
  EXPECT_GE(elements, 10u);
  for (const char* f :
       {"compilation.qymodel", "io_info.dat", "input_ref_data.dat", "output_ref_data.dat"}) {
    EXPECT_TRUE(std::filesystem::exists(out + "/" + f)) << f;
  }
  std::vector<std::string> ins, outs;
  qy::getIONames(out, ins, outs);
  ASSERT_EQ(ins.size(), 1u);
  ASSERT_EQ(outs.size(), 1u);
  // 1x3x16x16 fp32 inputs and 1x10 fp32 outputs, nothing else.
  EXPECT_EQ(std::filesystem::file_size(out + "/input_ref_data.dat"), 3u * 16 * 16 * 4);
  EXPECT_EQ(std::filesystem::file_size(out + "/output_ref_data.dat"), 10u * 4);
}

// The stream kit walks every dynamic-run IR of a model file: flatc decodes
// the FlatBuffer, each IR subnet is read at its offset in its net's IR.
const char* kWalkModels = R"PY(
import os
import sys

kit_dir, flatc, schema = sys.argv[1:4]
sys.path.insert(0, kit_dir)
import dynamic_ir_kit as kit

for model in sys.argv[4:]:
    for sub, stream in kit.dynamic_subnets(model, flatc, schema):
        try:
            w = kit.walk(stream, len(sub.get("input_tensor", [])),
                         len(sub.get("output_tensor", [])))
            walked = "walked" if w.pos == sub["ir_len"] else "short %d" % w.pos
        except kit.WalkError as e:
            walked = "error " + str(e).replace(" ", "_")
        print(os.path.basename(os.path.dirname(model)), sub["ir_offset"], sub["ir_len"],
              walked, len(w.groups) if walked == "walked" else -1)
)PY";

// Dynamic compiles of the traced CNN and of a net with a host layer between
// two chip parts: no comparison, the model is written, and every IR subnet
// record holds a stream the kit walks to its end; the host layer splits the
// chip part into two IR subnets, recorded at increasing offsets.
TEST_F(QynetpTool, DynamicCompileWritesIrThatTheStreamKitWalks) {
  if (access("/usr/bin/flatc", X_OK) != 0) GTEST_SKIP() << "flatc is not installed";
  const struct {
    const char* model;
    const char* shapes;
  } nets[] = {{"small_cnn.pt", "[1,3,16,16]"}, {"host_pooled.pt", "[1,3,7,7]"}};
  std::string models;
  for (const auto& n : nets) {
    const std::string out = work() + "/" + std::string(n.model).substr(0, 5);
    const qytest::CommandResult r =
        run_tool(work(), "--model=" + model(n.model) + " --shapes=" + n.shapes +
                             " --target=QY7104X --dyn --cmp=false --outdir=" + out);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("Compiling succeeded."), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("call_cmodel_and_compare"), std::string::npos) << r.output;
    ASSERT_TRUE(std::filesystem::exists(out + "/compilation.qymodel"));
    models += " '" + out + "/compilation.qymodel'";
  }
  const std::string script = work() + "/walk.py";
  std::ofstream(script) << kWalkModels;
  const qytest::CommandResult walk = qytest::run_command(
      std::string(QY_TEST_PYTHON) + " '" + script + "' '" + QY_TEST_SOURCE_DIR +
      "/../qycompiler/tests' /usr/bin/flatc '" + QY_TEST_SOURCE_DIR +
      "/../tpu-qymodel/schema/qymodel.fbs'" + models);
  ASSERT_EQ(walk.status, 0) << walk.output;
  std::map<std::string, std::vector<std::pair<long, long>>> subnets;
  std::istringstream lines(walk.output);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream f(line);
    std::string net, walked;
    long offset = 0, len = 0, groups = 0;
    f >> net >> offset >> len >> walked >> groups;
    EXPECT_EQ(walked, "walked") << line;
    EXPECT_GT(groups, 0) << line;
    subnets[net].push_back({offset, len});
  }
  EXPECT_GE(subnets["small"].size(), 1u) << walk.output;
  const auto& two = subnets["host_"];
  ASSERT_EQ(two.size(), 2u) << walk.output;
  EXPECT_EQ(two[0].first, 0);
  EXPECT_GE(two[1].first, two[0].first + two[0].second) << walk.output;
}

// The classifier head's arg layers (checked on the flat-position reference
// the converter substitutes), running sum and channel mean pass the check.
TEST_F(QynetpTool, ArgCumsumAndMeanHeadPassesTheCheck) {
  const qytest::CommandResult r = run_tool(
      work(), "--model=" + model("arg_head.pt") +
                  " --shapes=[1,3,8,8] --target=QY7104X --cmp=true --outdir=" + work() + "/out");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("Compiling succeeded."), std::string::npos) << r.output;
  // The layer hands the kernel [1, items before, steps, elements after].
  EXPECT_NE(r.output.find("nodechip_cumsum axis = 2:"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("comparison passed"), std::string::npos) << r.output;
}

// Squeeze-and-excitation blocks of 16 to 240 channels with a sigmoid or a
// hard-sigmoid gate compile with every result checked against PyTorch.
TEST_F(QynetpTool, SqueezeExcitationBlocksPassTheCheck) {
  for (const int c : {16, 64, 96, 240}) {
    for (const int hard : {0, 1}) {
      const std::string name = "se_" + std::to_string(c) + "_" + std::to_string(hard);
      SCOPED_TRACE(name);
      const std::string out = work() + "/" + name;
      const qytest::CommandResult r =
          run_tool(work(), "--model=" + model(name + ".pt") + " --shapes=[1," + std::to_string(c) +
                               ",7,7] --target=QY7104X --cmp=true --outdir=" + out);
      EXPECT_EQ(r.status, 0) << r.output;
      EXPECT_NE(r.output.find("comparison passed"), std::string::npos) << r.output;
    }
  }
}

// Depthwise classifiers compile for the QY7104X with every result checked
// on the C model against PyTorch.
TEST_F(QynetpTool, CompilesDepthwiseClassifiersCheckedOnTheCModel) {
  ASSERT_FALSE(depthwise_fixtures().empty());
  for (const char* arch : kDepthwiseArchs) {
    SCOPED_TRACE(arch);
    const std::string out = work() + "/" + arch;
    const qytest::CommandResult r =
        run_tool(work(), "--model=" + depthwise_fixtures() + "/" + arch +
                             ".pt --shapes=[1,3,64,64] --target=QY7104X --outdir=" + out);
    const std::string tail = r.output.substr(r.output.size() > 4000 ? r.output.size() - 4000 : 0);
    ASSERT_EQ(r.status, 0) << tail;
    EXPECT_NE(r.output.find("Compiling succeeded."), std::string::npos) << tail;
    EXPECT_NE(r.output.find("comparison passed"), std::string::npos) << tail;
  }
}

// The FP16 and BF16 layer modes keep a convolution's bias in FP32, while the
// depthwise engine reads it in the data's type: the biased depthwise layers
// of a block, run in 16 bits, agree with PyTorch. The comparison's record
// gives every compared tensor's largest share of its bound; a misread bias
// is thousands of bounds off, the rounding of 16-bit layers a few (the
// similarity gate lets those pass so that every layer is reached, and the
// bounds of 16-bit data are the result check's own matter).
// In the 16-bit layer modes the net's single-precision output is converted
// from an inner product computed in 16 bits: whatever the check allows it,
// the output scaled by 1.01 never passes.
TEST_F(QynetpTool, ASpoiledOutputInAFloat16ModeNeverPasses) {
  for (const char* mode : {"fp16", "bf16"}) {
    SCOPED_TRACE(mode);
    const std::string record = work() + "/measure_" + mode + ".txt";
    const std::string run = "cd '" + work() + "' && QYCOMPILER_LAYER_DTYPE_MODE=" + mode + " " +
                            QYNETP_TOOL + " --model=" + model("conv_fc.pt") +
                            " --shapes=[1,3,8,8] --target=QY7104X --cmp=true --outdir=";
    // The measure file names the tensors compared; the output is the last.
    qytest::run_command("QYCOMPILER_CMP_TOLERANCE=0.5,0.5 QYCOMPILER_CMP_MEASURE='" + record +
                        "' bash -c \"" + run + work() + "/probe_" + mode + "\"");
    std::ifstream in(record);
    std::string output;
    for (std::string line; std::getline(in, line);) {
      const size_t at = line.find("tensor '");
      if (line.rfind("F32\t", 0) == 0 && at != std::string::npos)
        output = line.substr(at + 8, line.find('\'', at + 8) - at - 8);
    }
    ASSERT_FALSE(output.empty()) << "no single-precision tensor compared";
    const std::string out = work() + "/spoiled_" + mode;
    const qytest::CommandResult r = qytest::run_command(
        "QYCOMPILER_CMP_MUTATE='" + output + ":all:x1.01' bash -c \"" + run + out + "\"");
    EXPECT_NE(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("'" + output + "'"), std::string::npos) << r.output;
    EXPECT_FALSE(std::filesystem::exists(out + "/compilation.qymodel"));
  }
}

// A 1x7 and a 7x1 convolution, in the 16-bit layer modes, are judged on
// the chip's own input and against PyTorch, and agree, whatever packing of
// the input channels their width chooses (the single-precision output of
// the head after them is the FP32 rule's matter). Sums beyond the largest
// FP16 value are infinite on the chip while PyTorch's are finite: that
// compile stops naming the layer and the range; BF16 holds them.
TEST_F(QynetpTool, FactorisedConvolutionsInFloat16ModesAgreeWithTorch) {
  const struct {
    const char* model;
    int channels;
    const char* mode;
    bool fits;
  } cases[] = {
      {"factorised_8", 8, "fp16", true},      {"factorised_8", 8, "bf16", true},
      {"factorised_48", 48, "fp16", true},    {"factorised_48", 48, "bf16", true},
      {"factorised_160", 160, "fp16", true},  {"factorised_160", 160, "bf16", true},
      {"factorised_huge", 48, "fp16", false}, {"factorised_huge", 48, "bf16", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string name = std::string(c.model) + "_" + c.mode;
    SCOPED_TRACE(name);
    const std::string out = work() + "/" + name;
    const std::string record = work() + "/measure_" + std::to_string(n++) + ".txt";
    const qytest::CommandResult r = qytest::run_command(
        "cd '" + work() + "' && QYCOMPILER_CMP_MEASURE='" + record +
        "' QYCOMPILER_LAYER_DTYPE_MODE=" + c.mode + " " + QYNETP_TOOL +
        " --model=" + model(std::string(c.model) + ".pt") + " --shapes=[1," +
        std::to_string(c.channels) + ",12,12] --target=QY7104X --cmp=true --outdir=" + out);
    const std::string tail = r.output.substr(r.output.size() > 3000 ? r.output.size() - 3000 : 0);
    if (!c.fits) {
      EXPECT_NE(r.status, 0) << tail;
      EXPECT_NE(r.output.find("(QYNET_CONV): "), std::string::npos) << tail;
      EXPECT_NE(r.output.find("results beyond the largest FP16 value 65504"), std::string::npos)
          << tail;
      EXPECT_FALSE(std::filesystem::exists(out + "/compilation.qymodel"));
      continue;
    }
    // Per compared tensor: type, label, count, R, largest error, its share
    // of the bound, failing count, inherited term. Both convolutions are
    // recomputed on the chip's input in their type (the chip against it,
    // PyTorch's result against it) and hold.
    std::ifstream in(record);
    int judged = 0;
    for (std::string line; std::getline(in, line);) {
      if ((line.rfind("F16\t", 0) != 0 && line.rfind("BF16\t", 0) != 0) ||
          line.find("(QYNET_CONV) (the") == std::string::npos)
        continue;
      const std::vector<std::string> f = record_fields(line);
      ASSERT_EQ(8u, f.size()) << line;
      EXPECT_EQ("0", f[6]) << line << "\n" << tail;
      EXPECT_LE(std::stod(f[5]), 1.0) << line;
      ++judged;
    }
    EXPECT_GE(judged, 4) << tail;
  }
}

// Grouped convolutions in the 16-bit layer modes, several groups a
// convolution where their channels share a run and one a convolution
// where they do not, run on the C model and agree with PyTorch: each is
// recomputed on the chip's input in its type and holds (judged from the
// record, as the factorised convolutions above are).
TEST_F(QynetpTool, GroupedConvolutionsInFloat16ModesAgreeWithTorch) {
  int n = 0;
  for (const char* net : {"grouped_64", "grouped_96", "grouped_48"}) {
    for (const char* mode : {"fp16", "bf16"}) {
      const std::string name = std::string(net) + "_" + mode;
      SCOPED_TRACE(name);
      const std::string out = work() + "/" + name;
      const std::string record = work() + "/measure_g" + std::to_string(n++) + ".txt";
      const qytest::CommandResult r = qytest::run_command(
          "cd '" + work() + "' && QYCOMPILER_CMP_MEASURE='" + record +
          "' QYCOMPILER_LAYER_DTYPE_MODE=" + mode + " " + QYNETP_TOOL + " --model=" +
          model(std::string(net) + ".pt") +
          " --shapes=[1,3,16,16] --target=QY7104X --cmp=true --outdir=" + out);
      const std::string tail =
          r.output.substr(r.output.size() > 3000 ? r.output.size() - 3000 : 0);
      // type, label, count, R, largest error, its share of the bound,
      // failing count, inherited term: every 16-bit convolution holds.
      std::ifstream in(record);
      int convs = 0;
      for (std::string line; std::getline(in, line);) {
        if ((line.rfind("F16\t", 0) != 0 && line.rfind("BF16\t", 0) != 0) ||
            line.find("(QYNET_CONV)") == std::string::npos)
          continue;
        const std::vector<std::string> f = record_fields(line);
        ASSERT_EQ(8u, f.size()) << line;
        EXPECT_EQ("0", f[6]) << line << "\n" << tail;
        EXPECT_LE(std::stod(f[5]), 1.0) << line;
        ++convs;
      }
      EXPECT_GE(convs, 3) << tail;
    }
  }
}

// An FP32 activation reading a convolution's 16-bit result is judged on
// the chip's own input, the reference within the deviation that input
// carries (at the function's slope, or between a monotone function's values
// at the ends of the input's interval: log, the roots, exp): it passes on
// the tool's input and on standard normal, uniform and photograph ones, and
// the output scaled by 1.01 still fails naming it. Sin, cos, softplus and
// erf in BF16 were refused at most elements, judged by the FP32 rule alone,
// and so was an activation of an FP32 division or masked fill of a 16-bit
// result (div_abs, fill_exp), which carries its rounding as a widening does.
TEST_F(QynetpTool, SinglePrecisionActivationsOfFloat16ResultsPass) {
  for (int k = 0; k < 3; ++k)
    if (!write_input_kind(work() + "/act_in" + std::to_string(k), k, 60 + k, 1, 56)) return;
  for (const char* mode : {"fp16", "bf16"}) {
    for (const char* a : {"hardswish", "silu", "hardsigmoid", "abs", "log", "sqrt", "rsqrt", "exp",
                          "sin", "cos", "softplus", "erf", "div_abs", "fill_exp"}) {
      const std::string act = std::string(a) + "_" + mode;
      SCOPED_TRACE(act);
      const std::string run = "cd '" + work() + "' && QYCOMPILER_LAYER_DTYPE_MODE=" + mode + " " +
                              QYNETP_TOOL + " --model=" + model(std::string("conv_") + a + ".pt") +
                              " --shapes=[1,3,56,56] --target=QY7104X --cmp=true";
      for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE("input kind " + std::to_string(k));
        const qytest::CommandResult r =
            qytest::run_command("bash -c \"" + run + " --input_folder=" + work() + "/act_in" +
                                std::to_string(k) + " --outdir=" + work() + "/kind_" + act + "\"");
        const std::string tail =
            r.output.substr(r.output.size() > 3000 ? r.output.size() - 3000 : 0);
        EXPECT_EQ(r.status, 0) << tail;
        EXPECT_NE(r.output.find("comparison passed"), std::string::npos) << tail;
      }
      const std::string record = work() + "/measure_" + act + ".txt";
      const qytest::CommandResult r =
          qytest::run_command("QYCOMPILER_CMP_MEASURE='" + record + "' bash -c \"" + run +
                              " --outdir=" + work() + "/plain_" + act + "\"");
      const std::string tail = r.output.substr(r.output.size() > 3000 ? r.output.size() - 3000 : 0);
      EXPECT_EQ(r.status, 0) << tail;
      EXPECT_NE(r.output.find("comparison passed"), std::string::npos) << tail;
      std::ifstream in(record);
      std::string output;
      for (std::string line; std::getline(in, line);) {
        const size_t at = line.find("tensor '");
        if (line.rfind("F32\t", 0) == 0 && line.find("(QYNET_ACTIVE)") != std::string::npos &&
            at != std::string::npos)
          output = line.substr(at + 8, line.find('\'', at + 8) - at - 8);
      }
      ASSERT_FALSE(output.empty()) << "no single-precision activation compared";
      const std::string out = work() + "/spoiled_" + act;
      const qytest::CommandResult s =
          qytest::run_command("QYCOMPILER_CMP_MUTATE='" + output + ":all:x1.01' bash -c \"" + run +
                              " --outdir=" + out + "\"");
      EXPECT_NE(s.status, 0) << s.output;
      EXPECT_NE(s.output.find("'" + output + "'"), std::string::npos) << s.output;
      EXPECT_FALSE(std::filesystem::exists(out + "/compilation.qymodel"));
    }
  }
}

// An FP32 transposed convolution of a widened 16-bit result (strides 1 and
// 2, groups, an output padding, after a pool, of a 1 x 1 mean run alone) is
// judged on the chip's own input (in the layer group's slice or in global
// memory), the reference within that input's deviation element by element
// through |w| (the weights as the front end hands them over, output channel
// first, the kernel not turned: PyTorch's conv_transpose2d of the same
// operands). Before, the FP32 rule refused correct compiles in both modes;
// correct compiles pass on normal, uniform and photograph inputs, and the
// result scaled by 1.01 or with two elements spoiled still fails naming it.
TEST_F(QynetpTool, SinglePrecisionDeconvolutionsOfSixteenBitResultsAreJudgedOnTheChipsInput) {
  for (int k = 0; k < 3; ++k)
    if (!write_input_kind(work() + "/dc_in" + std::to_string(k), k, 120 + k, 1, 16)) return;
  const std::string label = "(QYNET_DECONV) (the layer on the chip's own input)";
  // Each net and mode on one input kind and with one spoil, in turn: every
  // kind twice, both spoils in each mode, few compiles.
  const char* const nets[] = {"deconv_s1", "deconv_s2_pool", "deconv_s2_g4", "deconv_of_mean"};
  const char* const spoils[] = {":all:x1.01", ":random:2b"};
  for (int mi = 0; mi < 2; ++mi) {
    const char* mode = mi == 0 ? "fp16" : "bf16";
    for (int ni = 0; ni < 4; ++ni) {
      const char* net = nets[ni];
      SCOPED_TRACE(std::string(net) + "_" + mode);
      const std::string run = "cd '" + work() + "' && QYCOMPILER_LAYER_DTYPE_MODE=" + mode + " " +
                              QYNETP_TOOL + " --model=" + model(std::string(net) + ".pt") +
                              " --shapes=[1,3,16,16] --target=QY7104X --cmp=true";
      std::string judged;
      {
        const int k = (ni + mi) % 3;
        SCOPED_TRACE("input kind " + std::to_string(k));
        const std::string record = work() + "/dc_measure.txt";
        const qytest::CommandResult r = qytest::run_command(
            "QYCOMPILER_CMP_MEASURE='" + record + "' bash -c \"" + run + " --input_folder=" +
            work() + "/dc_in" + std::to_string(k) + " --outdir=" + work() + "/dc_out\"");
        const std::string tail =
            r.output.substr(r.output.size() > 3000 ? r.output.size() - 3000 : 0);
        EXPECT_EQ(r.status, 0) << tail;
        EXPECT_NE(r.output.find("comparison passed"), std::string::npos) << tail;
        std::ifstream rec(record);
        for (std::string line; std::getline(rec, line);) {
          const size_t at = line.find("tensor '");
          if (at != std::string::npos && line.rfind("F32\t", 0) == 0 &&
              line.find(label) != std::string::npos)
            judged = line.substr(at + 8, line.find('\'', at + 8) - at - 8);
        }
      }
      EXPECT_FALSE(judged.empty()) << "not judged on the chip's input";
      if (judged.empty()) continue;
      {
        const char* spoil = spoils[(ni + mi) % 2];
        SCOPED_TRACE(spoil);
        const std::string out = work() + "/dc_spoiled";
        const qytest::CommandResult s =
            qytest::run_command("QYCOMPILER_CMP_MUTATE='" + judged + spoil + "' bash -c \"" + run +
                                " --outdir=" + out + "\"");
        EXPECT_NE(s.status, 0) << s.output;
        EXPECT_NE(s.output.find("'" + judged + "'"), std::string::npos) << s.output;
        EXPECT_FALSE(std::filesystem::exists(out + "/compilation.qymodel"));
      }
    }
  }
}

// Kinds judged on the chip's own operands after a 16-bit result: a 16-bit
// constant operation (the constant as the kernel rounds it; a comparison's
// reference may take the other answer only where the chip's operand and the
// framework's lie on two sides of the threshold), an FP32 division (the
// layer modes keep it in FP32) of widened 16-bit results, the reference
// within their deviations through the quotient, and an FP32 masked fill of
// one (by a constant mask, or one computed from it). Before, the BF16
// constant operations, the divisions and the masked fills were refused at
// some to most elements by the rule of their type. Correct
// compiles pass on the tool's, standard normal, uniform and photograph
// inputs; the result scaled by 1.01 still fails naming it.
TEST_F(QynetpTool, ConstantOperationsAndDivisionsOfSixteenBitResultsAreJudgedOnTheChipsInput) {
  for (int k = 0; k < 3; ++k)
    if (!write_input_kind(work() + "/in" + std::to_string(k), k, 80 + k, 1, 56)) return;
  struct row {
    const char* model;
    const char* kind;  // the layer whose result is judged on the chip's input
    bool fp16_judged;  // FP16 sums and differences carry their input's deviation instead
    bool bf16 = true;  // a BF16 sum of channels before a mask is still refused
  };
  const row rows[] = {
      {"abs_const_add", "QYNET_CONST_BINARY", false},
      {"abs_const_rsub", "QYNET_CONST_BINARY", false},
      {"abs_const_mul", "QYNET_CONST_BINARY", true},
      {"abs_const_gt", "QYNET_CONST_BINARY", true},
      {"abs_const_le", "QYNET_CONST_BINARY", true},
      {"conv_softsign", "QYNET_ELTWISE_BINARY", true},
      {"conv_div", "QYNET_ELTWISE_BINARY", true},
      {"conv_div_sq", "QYNET_ELTWISE_BINARY", true},
      {"conv_fill_const", "QYNET_MASKED_FILL", true},
      {"conv_fill_computed", "QYNET_MASKED_FILL", true, false},
  };
  for (const char* mode : {"fp16", "bf16"}) {
    for (const row& w : rows) {
      if (std::string(mode) == "bf16" && !w.bf16) continue;
      SCOPED_TRACE(std::string(w.model) + "_" + mode);
      const std::string run = "cd '" + work() + "' && QYCOMPILER_LAYER_DTYPE_MODE=" + mode + " " +
                              QYNETP_TOOL + " --model=" + model(std::string(w.model) + ".pt") +
                              " --shapes=[1,3,56,56] --target=QY7104X --cmp=true";
      const std::string label = std::string("(") + w.kind + ") (the layer on the chip's own input)";
      std::string judged;
      for (int k = -1; k < 3; ++k) {
        SCOPED_TRACE("input kind " + std::to_string(k));
        const std::string in =
            k < 0 ? std::string() : " --input_folder=" + work() + "/in" + std::to_string(k);
        const std::string record = work() + "/measure.txt";
        const qytest::CommandResult r =
            qytest::run_command("QYCOMPILER_CMP_MEASURE='" + record + "' bash -c \"" + run + in +
                                " --outdir=" + work() + "/out\"");
        const std::string tail =
            r.output.substr(r.output.size() > 3000 ? r.output.size() - 3000 : 0);
        EXPECT_EQ(r.status, 0) << tail;
        EXPECT_NE(r.output.find("comparison passed"), std::string::npos) << tail;
        std::ifstream rec(record);
        for (std::string line; std::getline(rec, line);) {
          const size_t at = line.find("tensor '");
          // A division's result is FP32 (the operands' 16-bit layers are judged too).
          const bool fp32 = line.rfind("F32\t", 0) == 0;
          if (at != std::string::npos && line.find(label) != std::string::npos &&
              (fp32 || std::string(w.kind) != "QYNET_ELTWISE_BINARY"))
            judged = line.substr(at + 8, line.find('\'', at + 8) - at - 8);
        }
      }
      if (std::string(mode) == "fp16" && !w.fp16_judged) continue;
      EXPECT_FALSE(judged.empty()) << "not judged on the chip's input";
      if (judged.empty()) continue;
      const std::string out = work() + "/spoiled";
      const qytest::CommandResult s =
          qytest::run_command("QYCOMPILER_CMP_MUTATE='" + judged + ":all:x1.01' bash -c \"" + run +
                              " --outdir=" + out + "\"");
      EXPECT_NE(s.status, 0) << s.output;
      EXPECT_NE(s.output.find("'" + judged + "'"), std::string::npos) << s.output;
      EXPECT_FALSE(std::filesystem::exists(out + "/compilation.qymodel"));
    }
  }
}

// A 16-bit matrix product of two computed tensors (a correlation in a
// layer group, a product with its right operand transposed) is judged on
// both of the chip's operands, the flatten and transpose before it on the
// expectations kept of their inputs, and an FP32 mean of a widened 16-bit
// result on its input (alone, and in a layer group after a 3-D residual
// block): before, only a constant right operand was modelled and the others
// kept their kinds' rules, and correct results whose inputs carry their
// 16-bit roundings were refused in BF16 (the correlation at 55 of 4096
// elements, a flatten at 1 of 2048, the transpose at 2 of 2048, the means
// at 14 of 16 and 144 of 256). Correct compiles pass on normal, uniform and
// photograph inputs, one of a batch of two; the result scaled by 1.01 fails
// naming it.
TEST_F(QynetpTool, SixteenBitProductsOfTwoTensorsAndWidenedMeansAreJudgedOnTheChipsInput) {
  for (const int hw : {8, 14})
    for (int k = 0; k < 4; ++k)
      if (!write_input_kind(work() + "/mm_in" + std::to_string(hw) + "_" + std::to_string(k), k % 3,
                            130 + k, k == 3 ? 2 : 1, hw))
        return;
  struct row {
    const char* model;
    std::vector<std::string> kinds;  // the layers whose results are judged on the chip's input
    bool fp16_judged;                // the FP16 mode keeps the mean in FP16 (its own model)
    int hw;                          // the input's height and width
  };
  const row rows[] = {
      {"matmul2_corr", {"QYNET_BATCH_MATMUL", "QYNET_TRANSPOSE", "QYNET_RESHAPE"}, true, 8},
      {"matmul2_rt", {"QYNET_BATCH_MATMUL"}, true, 8},
      {"conv_mean3d", {"QYNET_REDUCE_FULL"}, false, 8},
      {"block3d_mean", {"QYNET_REDUCE_FULL"}, false, 14}};
  for (const char* mode : {"fp16", "bf16"}) {
    for (const row& w : rows) {
      const std::string hw = std::to_string(w.hw), one = "[1,3," + hw + "," + hw + "]";
      const std::string run = "cd '" + work() + "' && QYCOMPILER_LAYER_DTYPE_MODE=" + mode + " " +
                              QYNETP_TOOL + " --model=" + model(std::string(w.model) + ".pt") +
                              " --target=QY7104X --cmp=true --shapes=";
      std::map<std::string, std::string> judged;
      // The tool's own input, then normal, uniform, photograph and a batch of two.
      for (int k = -1; k < 4; ++k) {
        SCOPED_TRACE(std::string(w.model) + " " + mode + " input " + std::to_string(k));
        const std::string record = work() + "/measure_mm.txt";
        std::filesystem::remove(record);
        const std::string in =
            k < 0 ? "" : " --input_folder=" + work() + "/mm_in" + hw + "_" + std::to_string(k);
        const qytest::CommandResult r =
            qytest::run_command("QYCOMPILER_CMP_MEASURE='" + record + "' bash -c \"" + run +
                                (k == 3 ? "[2,3," + hw + "," + hw + "]" : one) + in +
                                " --outdir=" + work() + "/mm_out\"");
        const std::string tail =
            r.output.substr(r.output.size() > 3000 ? r.output.size() - 3000 : 0);
        EXPECT_EQ(r.status, 0) << tail;
        EXPECT_NE(r.output.find("comparison passed"), std::string::npos) << tail;
        std::ifstream rec(record);
        for (std::string line; std::getline(rec, line);) {
          const size_t at = line.find("tensor '");
          for (const std::string& kind : w.kinds)
            if (at != std::string::npos &&
                line.find("(" + kind + ") (the layer on the chip's own input)") !=
                    std::string::npos)
              judged[kind] = line.substr(at + 8, line.find('\'', at + 8) - at - 8);
        }
      }
      if (std::string(mode) == "fp16" && !w.fp16_judged) continue;
      for (const std::string& kind : w.kinds) {
        SCOPED_TRACE(std::string(w.model) + " " + mode + " " + kind);
        EXPECT_FALSE(judged[kind].empty()) << "not judged on the chip's input";
        if (judged[kind].empty()) continue;
        const std::string out = work() + "/mm_spoiled";
        const qytest::CommandResult s =
            qytest::run_command("QYCOMPILER_CMP_MUTATE='" + judged[kind] +
                                ":all:x1.01' bash -c \"" + run + one + " --outdir=" + out + "\"");
        EXPECT_NE(s.status, 0) << s.output;
        EXPECT_NE(s.output.find("'" + judged[kind] + "'"), std::string::npos) << s.output;
        EXPECT_FALSE(std::filesystem::exists(out + "/compilation.qymodel"));
      }
    }
  }
}

// An int32 sum or product of an int32 conversion of a 16-bit result, its
// operand read twice (x + x): the conversion's codes may be a unit off the
// framework's where the 16-bit rounding crosses an integer, and the layer
// is expected to compute on the chip's codes (PyTorch's int(bf16(x) * 4)
// gives them). Correct compiles pass at batch 2 on normal and uniform
// inputs; the output moved by a unit still fails naming it.
TEST_F(QynetpTool, IntegerSumsOfAConvertedSixteenBitResultReadTheChipsCodes) {
  for (int k = 0; k < 4; ++k)
    if (!write_input_kind(work() + "/int_in" + std::to_string(k), k % 2, 70 + k, 2, 16)) return;
  for (const char* mode : {"fp16", "bf16"}) {
    for (const char* op : {"add", "mul"}) {
      const std::string run = "cd '" + work() + "' && QYCOMPILER_LAYER_DTYPE_MODE=" + mode + " " +
                              QYNETP_TOOL +
                              " --model=" + model(std::string("int_twice_") + op + ".pt") +
                              " --shapes=[2,3,16,16] --target=QY7104X --cmp=true";
      for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(std::string(mode) + " " + op + " input " + std::to_string(k));
        const std::string in = " --input_folder=" + work() + "/int_in" + std::to_string(k);
        const std::string record = work() + "/measure_int.txt";
        const qytest::CommandResult r =
            qytest::run_command("QYCOMPILER_CMP_MEASURE='" + record + "' bash -c \"" + run + in +
                                " --outdir=" + work() + "/int_out\"");
        const std::string tail =
            r.output.substr(r.output.size() > 3000 ? r.output.size() - 3000 : 0);
        EXPECT_EQ(r.status, 0) << tail;
        EXPECT_NE(r.output.find("comparison passed"), std::string::npos) << tail;
        if (k != 0) continue;
        // The last integer tensor compared: the net's output.
        std::ifstream rec(record);
        std::string output;
        for (std::string line; std::getline(rec, line);) {
          const size_t at = line.find("tensor '");
          if (line.rfind("I32\t", 0) == 0 && at != std::string::npos)
            output = line.substr(at + 8, line.find('\'', at + 8) - at - 8);
        }
        ASSERT_FALSE(output.empty()) << tail;
        const std::string out = work() + "/int_spoiled";
        const qytest::CommandResult s =
            qytest::run_command("QYCOMPILER_CMP_MUTATE='" + output + ":all:1u' bash -c \"" + run +
                                in + " --outdir=" + out + "\"");
        EXPECT_NE(s.status, 0) << s.output;
        EXPECT_NE(s.output.find("'" + output + "'"), std::string::npos) << s.output;
        EXPECT_FALSE(std::filesystem::exists(out + "/compilation.qymodel"));
      }
    }
  }
}

// The squeeze of an unnamed 16-bit pool result is judged on the pool's
// expectation on the chip's input, as a reshape of it is: a BF16 mean summed
// in BF16 was refused at one element of a batch, several units off, its
// pool having no term for its own roundings. Correct compiles pass at batch
// 1 to 4; the squeeze scaled by 1.01 fails naming it.
TEST_F(QynetpTool, ASqueezedSixteenBitPoolIsJudgedAsThePool) {
  for (const char* mode : {"fp16", "bf16"}) {
    for (const char* shape : {"[2,1,2,3]", "[4,8,5,7]", "[3,16,9,1]", "[1,2,13,3]"}) {
      const std::string name = std::string(mode) + "_" + shape;
      SCOPED_TRACE(name);
      const std::string record = work() + "/measure_squeeze.txt";
      std::filesystem::remove(record);
      const std::string run = "cd '" + work() + "' && QYCOMPILER_LAYER_DTYPE_MODE=" + mode + " " +
                              QYNETP_TOOL + " --model=" + model("pool_squeeze.pt") +
                              " --shapes='" + shape + "' --target=QY7104X --cmp=true --outdir=";
      const qytest::CommandResult r = qytest::run_command(
          "QYCOMPILER_CMP_MEASURE='" + record + "' bash -c \"" + run + work() + "/plain\"");
      const std::string tail =
          r.output.substr(r.output.size() > 3000 ? r.output.size() - 3000 : 0);
      EXPECT_EQ(r.status, 0) << tail;
      EXPECT_NE(r.output.find("comparison passed"), std::string::npos) << tail;
      std::ifstream in(record);
      std::string squeezed;
      for (std::string line; std::getline(in, line);) {
        const size_t at = line.find("tensor '");
        if (line.find("(QYNET_SQUEEZE_DIM)") != std::string::npos && at != std::string::npos)
          squeezed = line.substr(at + 8, line.find('\'', at + 8) - at - 8);
      }
      ASSERT_FALSE(squeezed.empty()) << "no squeeze compared";
      const std::string out = work() + "/spoiled";
      const qytest::CommandResult s = qytest::run_command(
          "QYCOMPILER_CMP_MUTATE='" + squeezed + ":all:x1.01' bash -c \"" + run + out + "\"");
      EXPECT_NE(s.status, 0) << s.output;
      EXPECT_NE(s.output.find("'" + squeezed + "'"), std::string::npos) << s.output;
      EXPECT_FALSE(std::filesystem::exists(out + "/compilation.qymodel"));
    }
  }
}

// A single-precision instance or group norm reading a convolution's 16-bit
// result, in both modes, on standard normal, uniform and photograph inputs
// of two seeds and a batch of two: judged on the chip's own (widened)
// input, a correct compile passes; the norm's output or the net's (its ReLU, narrowed in BF16)
// scaled by 1.01 or moved by twice its bound at a few elements fails naming
// it, and so does a spoiled convolution below them.
TEST_F(QynetpTool, NormsOfSixteenBitResultsAreJudgedOnTheChipsOwnInput) {
  // Inputs 0 to 5 of one item, 6 of two (an instance norm's coefficients
  // are then held per item).
  for (int k = 0; k < 7; ++k)
    if (!write_input_kind(work() + "/norm_in" + std::to_string(k), k % 3, 40 + k, k == 6 ? 2 : 1,
                          40))
      return;
  int n = 0;
  for (const char* norm : {"instance", "group"}) {
    for (const char* mode : {"fp16", "bf16"}) {
      const std::string run = "cd '" + work() + "' && QYCOMPILER_LAYER_DTYPE_MODE=" + mode + " " +
                              QYNETP_TOOL +
                              " --model=" + model(std::string("conv_norm_") + norm + ".pt") +
                              " --target=QY7104X --cmp=true";
      std::string normed, conv, output;
      for (int k = 0; k < 7; ++k) {
        SCOPED_TRACE(std::string(norm) + " " + mode + " input " + std::to_string(k));
        const std::string shapes = k == 6 ? " --shapes=[2,3,40,40]" : " --shapes=[1,3,40,40]";
        const std::string record = work() + "/measure_norm" + std::to_string(n++) + ".txt";
        const qytest::CommandResult r =
            qytest::run_command("QYCOMPILER_CMP_MEASURE='" + record + "' bash -c \"" + run +
                                shapes + " --input_folder=" + work() + "/norm_in" +
                                std::to_string(k) + " --outdir=" + work() + "/out\"");
        const std::string tail =
            r.output.substr(r.output.size() > 3000 ? r.output.size() - 3000 : 0);
        EXPECT_EQ(r.status, 0) << tail;
        std::ifstream in(record);
        for (std::string line; std::getline(in, line);) {
          const size_t at = line.find("tensor '");
          if (at == std::string::npos ||
              line.find("(the layer on the chip's own input)") == std::string::npos)
            continue;
          const std::string t = line.substr(at + 8, line.find('\'', at + 8) - at - 8);
          output = t;  // the net's output (the ReLU's) is compared last
          if (line.find("(QYNET_GROUP_NORM)") != std::string::npos) normed = t;
          if (line.find("(QYNET_CONV)") != std::string::npos) conv = t;
        }
        EXPECT_FALSE(normed.empty()) << "the norm was not judged on the chip's input\n" << tail;
      }
      EXPECT_FALSE(conv.empty()) << "the convolution was not judged on the chip's input";
      if (normed.empty() || conv.empty()) continue;
      for (const std::string& spoil :
           {normed + ":all:x1.01", normed + ":random=5:2b", conv + ":all:x1.01",
            output + ":all:x1.01", output + ":random=5:2b"}) {
        SCOPED_TRACE(std::string(norm) + " " + mode + " " + spoil);
        const std::string out = work() + "/spoiled";
        const qytest::CommandResult s = qytest::run_command(
            "QYCOMPILER_CMP_MUTATE='" + spoil + "' bash -c \"" + run +
            " --shapes=[1,3,40,40] --input_folder=" + work() + "/norm_in0 --outdir=" + out + "\"");
        EXPECT_NE(s.status, 0) << s.output;
        EXPECT_NE(s.output.find("'" + spoil.substr(0, spoil.find(':')) + "' of layer"),
                  std::string::npos)
            << s.output;
        EXPECT_FALSE(std::filesystem::exists(out + "/compilation.qymodel"));
      }
    }
  }
}

// A 3-D convolution's 16-bit result widened to the FP32 output, in both
// modes, on standard normal and uniform inputs: the widened values are the
// chip's 16-bit ones and their reference is judged by the rule of the 16-bit
// convolution (the single-precision rule refused nearly every element, one
// rounding of the type off); the output scaled by 1.01 still fails.
TEST_F(QynetpTool, AWidenedThreeDimensionalConvolutionIsJudgedAsItsSixteenBitResult) {
  const char* const kinds[] = {"rng.normal(0, 1, shape)", "rng.uniform(-1, 1, shape)"};
  for (int k = 0; k < 2; ++k) {
    const std::string dir = work() + "/conv3d_in" + std::to_string(k);
    std::filesystem::create_directories(dir);
    const qytest::CommandResult py = qytest::run_command(
        std::string(QY_TEST_PYTHON) + " -c \"import numpy as np; rng = np.random.default_rng(" +
        std::to_string(50 + k) + "); shape = (1, 64, 2, 14, 14); np.save('" + dir +
        "/input0.npy', " + kinds[k] + ".astype(np.float32))\"");
    ASSERT_EQ(py.status, 0) << py.output;
  }
  for (const char* mode : {"fp16", "bf16"}) {
    const std::string run =
        "cd '" + work() + "' && QYCOMPILER_LAYER_DTYPE_MODE=" + mode + " " + QYNETP_TOOL +
        " --model=" + model("conv3d.pt") +
        " --shapes=[1,64,2,14,14] --target=QY7104X --cmp=true --input_folder=" + work() +
        "/conv3d_in";
    std::string output;  // the net's output, compared last
    for (int k = 0; k < 2; ++k) {
      SCOPED_TRACE(std::string(mode) + " input " + std::to_string(k));
      const std::string record = work() + "/measure_conv3d.txt";
      std::filesystem::remove(record);
      const qytest::CommandResult r =
          qytest::run_command("QYCOMPILER_CMP_MEASURE='" + record + "' bash -c \"" + run +
                              std::to_string(k) + " --outdir=" + work() + "/out\"");
      EXPECT_EQ(r.status, 0) << r.output.substr(r.output.size() > 3000 ? r.output.size() - 3000
                                                                       : 0);
      std::ifstream in(record);
      for (std::string line; std::getline(in, line);) {
        const size_t at = line.find("tensor '");
        if (at != std::string::npos) output = line.substr(at + 8, line.find('\'', at + 8) - at - 8);
      }
    }
    ASSERT_FALSE(output.empty()) << "nothing compared";
    SCOPED_TRACE(std::string(mode) + " spoiled");
    const std::string out = work() + "/spoiled";
    const qytest::CommandResult s =
        qytest::run_command("QYCOMPILER_CMP_MUTATE='" + output + ":all:x1.01' bash -c \"" + run +
                            "0 --outdir=" + out + "\"");
    EXPECT_NE(s.status, 0) << s.output;
    EXPECT_NE(s.output.find("'" + output + "' of layer"), std::string::npos) << s.output;
    EXPECT_FALSE(std::filesystem::exists(out + "/compilation.qymodel"));
  }
}

// Writes `dir`/input0.npy of the Python tuple `shape`: `kind` is a numpy
// expression of rng and shape, or "photo", for which the Python lines
// `photo` set v from rng and shape.
qytest::CommandResult write_npy_input(const std::string& dir, int seed, const std::string& shape,
                                      const std::string& kind, const std::string& photo) {
  std::filesystem::create_directories(dir);
  return qytest::run_command(std::string(QY_TEST_PYTHON) +
                             " -c \"import numpy as np; rng = np.random.default_rng(" +
                             std::to_string(seed) + "); shape = " + shape + "\n" +
                             (kind == "photo" ? photo : "v = " + kind + "\n") + "np.save('" + dir +
                             "/input0.npy', np.ascontiguousarray(v, dtype=np.float32))\"");
}

// Each spoil makes the checked compile `run` on the inputs in `in` fail
// naming its tensor, with no model left in `out`.
void expect_spoils_fail(const std::string& run, const std::string& in, const std::string& out,
                        const std::vector<std::string>& spoils) {
  for (const std::string& spoil : spoils) {
    SCOPED_TRACE(spoil);
    const qytest::CommandResult s =
        qytest::run_command("QYCOMPILER_CMP_MUTATE='" + spoil + "' bash -c \"" + run +
                            " --input_folder=" + in + " --outdir=" + out + "\"");
    EXPECT_NE(s.status, 0) << s.output;
    EXPECT_NE(s.output.find("'" + spoil.substr(0, spoil.find(':')) + "' of layer"),
              std::string::npos)
        << s.output;
    EXPECT_FALSE(std::filesystem::exists(out + "/compilation.qymodel"));
  }
}

// Runs the checked compile `run` on the inputs in `in` with the check's
// measures recorded, expects it to pass, and returns the record's lines.
std::vector<std::string> measured_compile(const std::string& run, const std::string& in,
                                          const std::string& out, const std::string& record) {
  std::filesystem::remove(record);
  const qytest::CommandResult r =
      qytest::run_command("QYCOMPILER_CMP_MEASURE='" + record + "' bash -c \"" + run +
                          " --input_folder=" + in + " --outdir=" + out + "\"");
  EXPECT_EQ(r.status, 0) << r.output.substr(r.output.size() > 3000 ? r.output.size() - 3000 : 0);
  std::vector<std::string> lines;
  std::ifstream f(record);
  for (std::string line; std::getline(f, line);) lines.push_back(line);
  return lines;
}

// The tensor a measure line names ("" where it names none).
std::string measured_tensor(const std::string& line) {
  const size_t at = line.find("tensor '");
  return at == std::string::npos ? "" : line.substr(at + 8, line.find('\'', at + 8) - at - 8);
}

// A video net's 3-D convolutions in both 16-bit modes, on standard normal
// (two seeds), uniform and photograph inputs: each is judged on the chip's
// own input (the rule of the kind refused a few elements of the downsample
// up to 1.2x over), and a correct compile passes; a 3-D convolution's
// result scaled by 1.01 or moved by twice its bound at a few elements, or
// the net's output scaled, fails naming it.
TEST_F(QynetpTool, ThreeDimensionalConvolutionsAreJudgedOnTheChipsOwnInput) {
  const char* const kinds[] = {"rng.normal(0, 1, shape)", "rng.normal(0, 1, shape)",
                               "rng.uniform(-1, 1, shape)", "photo"};
  for (int k = 0; k < 4; ++k) {
    // Photographs: eight crops of skimage's astronaut as the frames.
    const qytest::CommandResult py = write_npy_input(
        work() + "/video_in" + std::to_string(k), 70 + k, "(1, 3, 8, 40, 40)", kinds[k],
        "import skimage.data; a = skimage.data.astronaut()[::4, ::4] / 255.0\n"
        "f = [a[y:y + 40, x:x + 40] for y, x in rng.integers(0, a.shape[0] - 40, (8, 2))]\n"
        "v = ((np.stack(f) - 0.4) / 0.22).transpose(3, 0, 1, 2)[None]\n");
    if (k == 3 && py.output.find("No module named 'skimage'") != std::string::npos)
      GTEST_SKIP() << "skimage is not available for " QY_TEST_PYTHON;
    ASSERT_EQ(py.status, 0) << py.output;
  }
  for (const char* mode : {"fp16", "bf16"}) {
    const std::string run = "cd '" + work() + "' && QYCOMPILER_LAYER_DTYPE_MODE=" + mode + " " +
                            QYNETP_TOOL + " --model=" + model("video_stage.pt") +
                            " --shapes=[1,3,8,40,40] --target=QY7104X --cmp=true";
    std::set<std::string> convs, all_convs;
    std::string output;
    for (int k = 0; k < 4; ++k) {
      SCOPED_TRACE(std::string(mode) + " input " + std::to_string(k));
      const std::string record = work() + "/measure_video.txt";
      std::filesystem::remove(record);
      const qytest::CommandResult r = qytest::run_command(
          "QYCOMPILER_CMP_MEASURE='" + record + "' bash -c \"" + run + " --input_folder=" + work() +
          "/video_in" + std::to_string(k) + " --outdir=" + work() + "/out\"");
      EXPECT_EQ(r.status, 0) << r.output.substr(r.output.size() > 3000 ? r.output.size() - 3000
                                                                       : 0);
      std::ifstream in(record);
      for (std::string line; std::getline(in, line);) {
        const size_t at = line.find("tensor '");
        if (at == std::string::npos) continue;
        const std::string t = line.substr(at + 8, line.find('\'', at + 8) - at - 8);
        output = t;  // the net's output is compared last
        if (line.find("(QYNET_CONV3D)") == std::string::npos) continue;
        all_convs.insert(t);
        if (line.find("(the layer on the chip's own input)") != std::string::npos) convs.insert(t);
      }
    }
    // The stem's two, the block's two and the downsample, each judged so.
    EXPECT_EQ(all_convs.size(), 5u);
    EXPECT_EQ(convs, all_convs) << "3-D convolutions not judged on the chip's input";
    if (convs.empty() || output.empty()) continue;
    SCOPED_TRACE(mode);
    expect_spoils_fail(
        run, work() + "/video_in0", work() + "/spoiled",
        {*convs.begin() + ":all:x1.01", *convs.rbegin() + ":random=5:2b", output + ":all:x1.01"});
  }
}

// Depthwise 3-D convolutions (a channel a group, and a channel multiplier)
// and ones dilated in depth, in both 16-bit modes on a batch of two clips
// of standard normal, uniform and photograph values: each is judged on the
// chip's own input (the rule of the kind refused correct results whose
// reference, one rounding of the input off, cancels: "exp -0.0346679688 got
// -0.0383300781", where the convolution of the chip's operands is -0.0385);
// the first one's result scaled by 1.01 and the last one's (widened to the
// output) moved by twice its bound fail naming it.
TEST_F(QynetpTool, DepthwiseThreeDimensionalConvolutionsAreJudgedOnTheChipsOwnInput) {
  const char* const kinds[] = {"rng.normal(0, 1, shape)", "rng.uniform(-1, 1, shape)", "photo"};
  for (int k = 0; k < 3; ++k) {
    // Photographs: twenty crops of skimage's astronaut as the frames, each
    // colour twice.
    const qytest::CommandResult py = write_npy_input(
        work() + "/dw3d_in" + std::to_string(k), 90 + k, "(2, 6, 5, 9, 7)", kinds[k],
        "import skimage.data; a = skimage.data.astronaut()[::4, ::4] / 255.0\n"
        "f = [a[y:y + 9, x:x + 7] for y, x in rng.integers(0, 100, (10, 2))]\n"
        "v = np.stack(f).reshape(2, 5, 9, 7, 3).transpose(0, 4, 1, 2, 3)\n"
        "v = (np.concatenate([v, v[:, ::-1]], 1) - 0.4) / 0.22\n");
    if (k == 2 && py.output.find("No module named 'skimage'") != std::string::npos)
      GTEST_SKIP() << "skimage is not available for " QY_TEST_PYTHON;
    ASSERT_EQ(py.status, 0) << py.output;
  }
  for (const char* mode : {"fp16", "bf16"}) {
    const std::string run = "cd '" + work() + "' && QYCOMPILER_LAYER_DTYPE_MODE=" + mode + " " +
                            QYNETP_TOOL + " --model=" + model("depthwise_volume.pt") +
                            " --shapes=[2,6,5,9,7] --target=QY7104X --cmp=true";
    std::set<std::string> judged, compared;
    std::string conv, output;
    for (int k = 0; k < 3; ++k) {
      SCOPED_TRACE(std::string(mode) + " input " + std::to_string(k));
      // The first two convolutions' results, and the last one's widened to
      // the net's FP32 output (compared last).
      for (const std::string& line :
           measured_compile(run, work() + "/dw3d_in" + std::to_string(k), work() + "/out",
                            work() + "/measure_dw3d.txt")) {
        const std::string t = measured_tensor(line);
        if (t.empty()) continue;
        if (line.find("(QYNET_CONV3D)") != std::string::npos && conv.empty()) conv = t;
        compared.insert(t);
        if (line.find("(the layer on the chip's own input)") != std::string::npos) judged.insert(t);
        output = t;
      }
    }
    EXPECT_EQ(compared.size(), 3u);
    EXPECT_EQ(judged, compared) << "3-D convolutions not judged on the chip's input";
    if (judged.size() != 3 || conv.empty() || conv == output) continue;
    SCOPED_TRACE(mode);
    expect_spoils_fail(run, work() + "/dw3d_in0", work() + "/spoiled",
                       {conv + ":all:x1.01", output + ":random=5:2b"});
  }
}

// Layer norms of a rank-5 intermediate in FP16, on standard normal, uniform
// and photograph inputs: the front end lowers them into steps the chip
// computes one by one in global memory, and their last step is judged on
// the chip's own input as the check read it where the chip wrote it (read
// again at the last step, the block already held a later step's values:
// "6596 of 6600 elements beyond ... exp 0.110961914 got 3.02929688"); the
// outputs scaled by 1.01 still fail. (In BF16 the steps' roundings are too
// wide for that model, and these norms keep the rule of their steps.)
TEST_F(QynetpTool, LayerNormsOfAVolumeAreJudgedOnTheInputTheChipWrote) {
  const char* const kinds[] = {"rng.normal(0, 1, shape)", "rng.uniform(-1, 1, shape)", "photo"};
  for (int k = 0; k < 3; ++k) {
    const qytest::CommandResult py = write_npy_input(
        work() + "/vln_in" + std::to_string(k), 93 + k, "(2, 3, 5, 7, 2)", kinds[k],
        "import skimage.data; a = skimage.data.coffee()[::4, ::4] / 255.0\n"
        "f = [a[y:y + 7, x:x + 2] for y, x in rng.integers(0, 90, (10, 2))]\n"
        "v = (np.stack(f).reshape(2, 5, 7, 2, 3).transpose(0, 4, 1, 2, 3) - 0.4) / 0.22\n");
    if (k == 2 && py.output.find("No module named 'skimage'") != std::string::npos)
      GTEST_SKIP() << "skimage is not available for " QY_TEST_PYTHON;
    ASSERT_EQ(py.status, 0) << py.output;
  }
  for (const char* mode : {"fp16"}) {
    const std::string run = "cd '" + work() + "' && QYCOMPILER_LAYER_DTYPE_MODE=" + mode + " " +
                            QYNETP_TOOL + " --model=" + model("volume_layer_norms.pt") +
                            " --shapes=[2,3,5,7,2] --target=QY7104X --cmp=true";
    std::set<std::string> judged;
    for (int k = 0; k < 3; ++k) {
      SCOPED_TRACE(std::string(mode) + " input " + std::to_string(k));
      for (const std::string& line :
           measured_compile(run, work() + "/vln_in" + std::to_string(k), work() + "/out",
                            work() + "/measure_vln.txt"))
        if (!measured_tensor(line).empty() &&
            line.find("(the layer on the chip's own input)") != std::string::npos)
          judged.insert(measured_tensor(line));
    }
    SCOPED_TRACE(mode);
    // Both norms' widened outputs.
    ASSERT_GE(judged.size(), 2u) << "the norms were not judged on the chip's input";
    std::vector<std::string> spoils;
    for (const std::string& t : judged) spoils.push_back(t + ":all:x1.01");
    expect_spoils_fail(run, work() + "/vln_in0", work() + "/spoiled", spoils);
  }
}

// A 3-D mean over a clip of depth 1 (r2plus1d_18's head) in both 16-bit
// modes, on standard normal, uniform and photograph inputs: the kernel
// drops the reduced depth and averages each plane as a mean over h and w,
// and is judged so on the chip's own input (the rule of the kind refused a
// BF16 head: "1 of 512 elements beyond ... exp 2.15625 got 2.125"); the
// pool's result scaled by 1.01 or moved by twice its bound fails naming it.
TEST_F(QynetpTool, AThreeDimensionalMeanOverOnePlaneIsJudgedOnTheChipsOwnInput) {
  const char* const kinds[] = {"rng.normal(0, 1, shape)", "rng.uniform(-1, 1, shape)", "photo"};
  for (int k = 0; k < 3; ++k) {
    const qytest::CommandResult py = write_npy_input(
        work() + "/head_in" + std::to_string(k), 80 + k, "(1, 3, 1, 7, 7)", kinds[k],
        "import skimage.data; a = skimage.data.coffee()[::8, ::8] / 255.0\n"
        "y, x = rng.integers(0, 40, 2)\n"
        "v = ((a[y:y + 7, x:x + 7] - 0.4) / 0.22).transpose(2, 0, 1)[None, :, None]\n");
    if (k == 2 && py.output.find("No module named 'skimage'") != std::string::npos)
      GTEST_SKIP() << "skimage is not available for " QY_TEST_PYTHON;
    ASSERT_EQ(py.status, 0) << py.output;
  }
  for (const char* mode : {"fp16", "bf16"}) {
    const std::string run = "cd '" + work() + "' && QYCOMPILER_LAYER_DTYPE_MODE=" + mode + " " +
                            QYNETP_TOOL + " --model=" + model("video_head.pt") +
                            " --shapes=[1,3,1,7,7] --target=QY7104X --cmp=true";
    std::string pooled;
    for (int k = 0; k < 3; ++k) {
      SCOPED_TRACE(std::string(mode) + " input " + std::to_string(k));
      const std::string record = work() + "/measure_head.txt";
      std::filesystem::remove(record);
      const qytest::CommandResult r = qytest::run_command(
          "QYCOMPILER_CMP_MEASURE='" + record + "' bash -c \"" + run + " --input_folder=" + work() +
          "/head_in" + std::to_string(k) + " --outdir=" + work() + "/out\"");
      EXPECT_EQ(r.status, 0) << r.output.substr(r.output.size() > 3000 ? r.output.size() - 3000
                                                                       : 0);
      std::ifstream in(record);
      for (std::string line; std::getline(in, line);) {
        const size_t at = line.find("tensor '");
        if (at != std::string::npos && line.find("(QYNET_REDUCE_FULL)") != std::string::npos &&
            line.find("(the layer on the chip's own input)") != std::string::npos)
          pooled = line.substr(at + 8, line.find('\'', at + 8) - at - 8);
      }
      EXPECT_FALSE(pooled.empty()) << "the mean was not judged on the chip's input";
    }
    if (pooled.empty()) continue;
    SCOPED_TRACE(mode);
    expect_spoils_fail(run, work() + "/head_in0", work() + "/spoiled",
                       {pooled + ":all:x1.01", pooled + ":random=3:2b"});
  }
}

// The dynamic road's row slices through an element-wise layer: the slice it
// passes on keeps its padding rows, so the window layers after it compute
// every row of their stage (the stage's own rows at the slice boundaries
// and the last rows, which need the bottom padding, were left unwritten:
// "12506 of 200704 elements beyond ... exp 0.0552138984 got 0"). Checked
// dynamic compiles on two kinds of input agree with PyTorch.
TEST_F(QynetpTool, DynamicRowSlicesKeepTheirPaddingThroughElementwiseLayers) {
  const char* const kinds[] = {"rng.normal(0, 1, shape)", "rng.uniform(0, 1, shape)"};
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(kinds[k]);
    const std::string dir = work() + "/stem_in" + std::to_string(k);
    std::filesystem::create_directories(dir);
    const qytest::CommandResult py = qytest::run_command(
        std::string(QY_TEST_PYTHON) + " -c \"import numpy as np; rng = np.random.default_rng(" +
        std::to_string(60 + k) + "); shape = (1, 3, 224, 224); np.save('" + dir + "/input0.npy', " +
        kinds[k] + ".astype(np.float32))\"");
    ASSERT_EQ(py.status, 0) << py.output;
    const std::string out = work() + "/stem_out" + std::to_string(k);
    const qytest::CommandResult r = qytest::run_command(
        "cd '" + work() + "' && " + QYNETP_TOOL + " --model=" + model("scaled_stem.pt") +
        " --shapes=[1,3,224,224] --target=QY7104X --dyn=true --cmp=true --input_folder=" + dir +
        " --outdir=" + out);
    EXPECT_EQ(r.status, 0) << r.output.substr(r.output.size() > 3000 ? r.output.size() - 3000 : 0);
    EXPECT_NE(r.output.find("comparison passed"), std::string::npos);
  }
}

// A dynamic FP16 compile whose logits widen an unnamed 16-bit inner
// product's result: the run's hooks judge them by the rule of that result's
// kind and type (the FP32 rule refused them one FP16 rounding off: "exp
// 0.132338762 got 0.132446289"), on three kinds of input; the logits scaled
// by 1.01 still fail.
TEST_F(QynetpTool, DynamicFloat16LogitsAreJudgedAsTheirSixteenBitResult) {
  const char* const kinds[] = {"rng.normal(0, 1, shape)", "rng.uniform(-1, 1, shape)",
                               "rng.uniform(0, 1, shape)"};
  const std::string run = "cd '" + work() + "' && QYCOMPILER_LAYER_DTYPE_MODE=fp16 " + QYNETP_TOOL +
                          " --model=" + model("pooled_logits.pt") +
                          " --shapes=[1,3,32,32] --target=QY7104X --dyn=true --cmp=true";
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(kinds[k]);
    const std::string dir = work() + "/logits_in" + std::to_string(k);
    std::filesystem::create_directories(dir);
    const qytest::CommandResult py = qytest::run_command(
        std::string(QY_TEST_PYTHON) + " -c \"import numpy as np; rng = np.random.default_rng(" +
        std::to_string(70 + k) + "); shape = (1, 3, 32, 32); np.save('" + dir + "/input0.npy', " +
        kinds[k] + ".astype(np.float32))\"");
    ASSERT_EQ(py.status, 0) << py.output;
    const qytest::CommandResult r = qytest::run_command(
        "bash -c \"" + run + " --input_folder=" + dir + " --outdir=" + work() + "/logits\"");
    EXPECT_EQ(r.status, 0) << r.output.substr(r.output.size() > 3000 ? r.output.size() - 3000 : 0);
    EXPECT_NE(r.output.find("comparison passed"), std::string::npos);
  }
  const std::string out = work() + "/logits_spoiled";
  const qytest::CommandResult s =
      qytest::run_command("QYCOMPILER_CMP_MUTATE='19:all:x1.01' bash -c \"" + run +
                          " --input_folder=" + work() + "/logits_in0 --outdir=" + out + "\"");
  EXPECT_NE(s.status, 0) << s.output;
  EXPECT_NE(s.output.find("dynamic run output 19 of layer"), std::string::npos) << s.output;
  EXPECT_FALSE(std::filesystem::exists(out + "/compilation.qymodel"));
}

// The poolings of a classifier's head in the 16-bit modes, on inputs of
// three kinds: the host's adaptive pool reading a widened 16-bit result,
// a mean over h and w, a global and a padded average pool. Each is judged
// on the chip's own input (for the host's, its kernel's arithmetic), so a
// correct compile passes, and its output scaled by 1.01 or moved by twice
// its bound at a few elements fails naming it.
TEST_F(QynetpTool, PooledHeadsInFloat16ModesAreJudgedOnTheChipsOwnInput) {
  const struct {
    const char* kind;
    const char* layer;  // the pooling's kind in the failure line
  } heads[] = {
      {"host7", "(QYNET_CPU)"}, {"host3", "(QYNET_CPU)"}, {"mean", "(QYNET_REDUCE_FULL)"},
      {"gap", "(QYNET_POOL)"},  {"pad", "(QYNET_POOL)"},  {"nopad", "(QYNET_POOL)"},
      {"tiny", "(QYNET_POOL)"},   {"hostmax", "(QYNET_CPU)"},
  };
  const char* const kinds[] = {"rng.normal(0, 1, shape)", "rng.uniform(-1, 1, shape)",
                               "rng.uniform(0, 1, shape)"};
  for (int k = 0; k < 3; ++k) {
    const std::string dir = work() + "/in" + std::to_string(k);
    std::filesystem::create_directories(dir);
    const qytest::CommandResult py = qytest::run_command(
        std::string(QY_TEST_PYTHON) + " -c \"import numpy as np; rng = np.random.default_rng(" +
        std::to_string(k) + "); shape = (1, 3, 7, 7); np.save('" + dir + "/input0.npy', " +
        kinds[k] + ".astype(np.float32))\"");
    ASSERT_EQ(py.status, 0) << py.output;
  }
  int n = 0;
  for (const auto& h : heads) {
    for (const char* mode : {"fp16", "bf16"}) {
      const std::string run = "cd '" + work() + "' && QYCOMPILER_LAYER_DTYPE_MODE=" + mode + " " +
                              QYNETP_TOOL + " --model=" + model(std::string("pooled_") + h.kind +
                              ".pt") + " --shapes=[1,3,7,7] --target=QY7104X --cmp=true";
      std::string pooled;
      for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(std::string(h.kind) + " " + mode + " input " + std::to_string(k));
        const std::string record = work() + "/measure_" + std::to_string(n++) + ".txt";
        const qytest::CommandResult r = qytest::run_command(
            "QYCOMPILER_CMP_MEASURE='" + record + "' bash -c \"" + run + " --input_folder=" +
            work() + "/in" + std::to_string(k) + " --outdir=" + work() + "/out\"");
        const std::string tail =
            r.output.substr(r.output.size() > 3000 ? r.output.size() - 3000 : 0);
        EXPECT_EQ(r.status, 0) << tail;
        // The pooling's tensor, judged on the chip's own input.
        std::ifstream in(record);
        for (std::string line; std::getline(in, line);) {
          const size_t at = line.find("tensor '");
          if (at != std::string::npos && line.find(h.layer) != std::string::npos &&
              line.find("(the layer on the chip's own input)") != std::string::npos)
            pooled = line.substr(at + 8, line.find('\'', at + 8) - at - 8);
        }
        EXPECT_FALSE(pooled.empty()) << "the pooling was not judged on the chip's input\n"
                                     << tail;
      }
      if (pooled.empty()) continue;
      for (const std::string spoil : {":all:x1.01", ":random=5:2b"}) {
        SCOPED_TRACE(std::string(h.kind) + " " + mode + " " + spoil);
        const std::string out = work() + "/spoiled";
        const qytest::CommandResult s = qytest::run_command(
            "QYCOMPILER_CMP_MUTATE='" + pooled + spoil + "' bash -c \"" + run +
            " --input_folder=" + work() + "/in0 --outdir=" + out + "\"");
        EXPECT_NE(s.status, 0) << s.output;
        EXPECT_NE(s.output.find("'" + pooled + "' of layer"), std::string::npos) << s.output;
        EXPECT_FALSE(std::filesystem::exists(out + "/compilation.qymodel"));
      }
    }
  }
}

// mobilenet_v2's head in FP32, FP16 and BF16 on three kinds of input: the
// global 1x1 convolution's 1,280 channels of 7 x 7 leave local memory in
// one store whose rows are a lane's run of 20 planes (a store a section
// moved rows of one plane), and the global pool loads its input as such
// rows too (a row a plane before: 98 bytes in FP16, 44 % of the bus); every
// tensor agrees with PyTorch on the C model. A lane holding the wrong
// channels fails the convolution's or the pool's comparison.
TEST_F(QynetpTool, AWideHeadMovesItsPlanesInRowsOfALanesChannels) {
  const char* const kinds[] = {"rng.normal(0, 1, shape)", "rng.uniform(-1, 1, shape)",
                               "rng.uniform(0, 1, shape)"};
  for (int k = 0; k < 3; ++k) {
    const std::string dir = work() + "/in" + std::to_string(k);
    std::filesystem::create_directories(dir);
    const qytest::CommandResult py = qytest::run_command(
        std::string(QY_TEST_PYTHON) + " -c \"import numpy as np; rng = np.random.default_rng(" +
        std::to_string(30 + k) + "); shape = (1, 320, 7, 7); np.save('" + dir + "/input0.npy', " +
        kinds[k] + ".astype(np.float32))\"");
    ASSERT_EQ(py.status, 0) << py.output;
  }
  for (const char* mode : {"", "fp16", "bf16"}) {
    const int64_t esz = *mode ? 2 : 4, planes = int64_t{1280} * 49 * esz;
    for (int k = 0; k < 3; ++k) {
      SCOPED_TRACE(std::string(*mode ? mode : "fp32") + " input " + std::to_string(k));
      const std::string out = work() + "/out";
      const qytest::CommandResult r = qytest::run_command(
          "cd '" + work() + "' && QYCOMPILER_LAYER_DTYPE_MODE=" + mode + " " + QYNETP_TOOL +
          " --model=" + model("wide_head.pt") +
          " --shapes=[1,320,7,7] --target=QY7104X --cmp=true --enable_profile=true" +
          " --input_folder=" + work() + "/in" + std::to_string(k) + " --outdir=" + out);
      const std::string tail = r.output.substr(r.output.size() > 3000 ? r.output.size() - 3000 : 0);
      ASSERT_EQ(r.status, 0) << tail;
      EXPECT_NE(r.output.find("comparison passed"), std::string::npos) << tail;
      // The tensor moves of the 1,280 planes, each at most 5 % below the
      // full rate of its direction (58 and 44 bytes a cycle; the profile's
      // rate divides the estimate's by 1.0737 once more).
      std::ifstream prof(out + "/compiler_profile_0.txt");
      int stores = 0, loads = 0, section_stores = 0;
      for (std::string line; std::getline(prof, line);) {
        for (size_t at = line.find("|GDMA_TENSOR|"); at != std::string::npos;
             at = line.find("|GDMA_TENSOR|", at + 1)) {
          const std::string cmd = line.substr(at, line.find(' ', at) - at);
          auto field = [&](const char* key) {
            const size_t f = cmd.find(key);
            return f == std::string::npos ? std::string() : cmd.substr(f + std::strlen(key));
          };
          if (field("|sz:").empty()) continue;
          const int64_t sz = std::stoll(field("|sz:"));
          const int dir = std::stoi(field("|dr:"));
          const double bw = std::stod(field("|bw:"));
          if (sz == int64_t{64} * 49 * esz && dir == 1) ++section_stores;
          if (sz != planes) continue;
          EXPECT_GE(bw, 0.95 * (dir == 0 ? 58 : 44) / (1.073741824 * 1.073741824)) << cmd;
          ++(dir == 0 ? loads : stores);
        }
      }
      EXPECT_EQ(1, stores);
      EXPECT_EQ(1, loads);
      EXPECT_EQ(0, section_stores);
    }
  }
}

// The stem's few-channel convolutions fold their taps into channels in the
// 16-bit modes (the 30-channel one does not, nor any in FP32): every
// convolution is judged in its 16-bit type on the chip's input and holds,
// at several input sizes, and the first one's tensor engine time in the
// profile is at most half what its plain form takes (K * ceil(ic / 32)
// steps of 32 channels a tap and 4 output pixels a cycle per 64 channels).
// No BF16 case: the check refuses this net's single-precision activations
// of BF16 results, folded or not; the factorised nets fold in BF16 too.
TEST_F(QynetpTool, FoldedFewChannelConvolutionsPassTheCheckAndTakeLessTime) {
  const struct {
    const char* mode;  // empty: FP32
    int h, w;
  } cases[] = {{"fp16", 40, 40}, {"fp16", 23, 37}, {"fp16", 64, 18}, {"", 40, 40}};
  int n = 0;
  for (const auto& c : cases) {
    const std::string name = std::string(*c.mode ? c.mode : "fp32") + "_" + std::to_string(c.h) +
                             "x" + std::to_string(c.w);
    SCOPED_TRACE(name);
    const std::string out = work() + "/" + name;
    const std::string record = work() + "/measure_" + std::to_string(n++) + ".txt";
    const qytest::CommandResult r = qytest::run_command(
        "cd '" + work() + "' && QYCOMPILER_CMP_MEASURE='" + record +
        "' QYCOMPILER_LAYER_DTYPE_MODE=" + c.mode + " " + QYNETP_TOOL + " --model=" +
        model("stem.pt") + " --shapes=[1,3," + std::to_string(c.h) + "," + std::to_string(c.w) +
        "] --target=QY7104X --cmp=true --enable_profile=true --outdir=" + out);
    const std::string tail = r.output.substr(r.output.size() > 3000 ? r.output.size() - 3000 : 0);
    ASSERT_EQ(r.status, 0) << tail;
    EXPECT_NE(r.output.find("comparison passed"), std::string::npos) << tail;
    if (!*c.mode) continue;
    std::ifstream in(record);
    int judged = 0;
    for (std::string line; std::getline(in, line);) {
      if ((line.rfind("F16\t", 0) != 0 && line.rfind("BF16\t", 0) != 0) ||
          line.find("(QYNET_CONV) (the") == std::string::npos)
        continue;
      std::vector<std::string> f;
      for (size_t at = 0, next; at <= line.size(); at = next + 1) {
        next = line.find('\t', at);
        if (next == std::string::npos) next = line.size();
        f.push_back(line.substr(at, next - at));
      }
      ASSERT_EQ(8u, f.size()) << line;
      EXPECT_EQ("0", f[6]) << line << "\n" << tail;
      ++judged;
    }
    EXPECT_GE(judged, 6) << tail;
    // The tensor engine's commands of the first convolution (LAYER_0: its
    // depthwise pass and the convolution, slice after slice).
    std::ifstream prof(out + "/compiler_profile_0.txt");
    int64_t first = 0;
    for (std::string line; std::getline(prof, line);) {
      if (line.rfind("LAYER_0|", 0) != 0) continue;
      const std::string cmd = line.substr(0, line.find(' '));
      const size_t t = cmd.find("|t:");
      ASSERT_NE(t, std::string::npos) << line;
      first += std::stoll(cmd.substr(t + 3));
    }
    const int64_t oh = (c.h + 6 - 7) / 2 + 1, ow = (c.w + 6 - 7) / 2 + 1;
    const int64_t plain = 49 * ((oh * ow + 3) / 4);
    EXPECT_GT(first, 0);
    EXPECT_LE(2 * first, plain) << first << " cycles, " << plain << " unfolded";
  }
}

// In the 16-bit layer modes a net's single-precision output is widened
// from an unnamed 16-bit result: of a bilinear upsampling (judged as that
// result by its kind's rule, the widening exact), of a convolution inside
// a layer group, of an FC of 10 outputs on the batch product (its bias
// added after the rounding), and of an FC after a dense block whose batch
// norms read concatenations in layer groups (judged on the chip's input).
// Each was refused by the FP32 rule or the batch norm's; each passes
// against PyTorch, and the output and the first batch norm, scaled by 1.01
// or moved by twice their bound, fail naming the tensor.
TEST_F(QynetpTool, SixteenBitWidenedOutputsAndDenseBlocksAgreeWithTorch) {
  const struct {
    const char* model;
    int side;
    const char* mode;
  } cases[] = {
      {"upsampled_head", 32, "fp16"}, {"conv_tail", 16, "fp16"}, {"conv_tail", 16, "bf16"},
      {"conv_fc", 8, "fp16"},         {"conv_fc", 8, "bf16"},    {"dense_block", 28, "fp16"},
      {"dense_block", 28, "bf16"},    {"shuffle_block", 28, "fp16"}, {"shuffle_block", 28, "bf16"},
      {"upsampled_head", 32, "bf16"}, {"shuffle_units", 28, "fp16"}, {"shuffle_units", 28, "bf16"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string name = std::string(c.model) + "_" + c.mode;
    SCOPED_TRACE(name);
    const std::string record = work() + "/measure_" + std::to_string(n++) + ".txt";
    const std::string run = "cd '" + work() + "' && QYCOMPILER_LAYER_DTYPE_MODE=" + c.mode + " " +
                            QYNETP_TOOL + " --model=" + model(std::string(c.model) + ".pt") +
                            " --shapes=[1,3," + std::to_string(c.side) + "," +
                            std::to_string(c.side) + "] --target=QY7104X --cmp=true --outdir=";
    const qytest::CommandResult r = qytest::run_command(
        "QYCOMPILER_CMP_MEASURE='" + record + "' bash -c \"" + run + work() + "/" + name + "\"");
    const std::string tail = r.output.substr(r.output.size() > 3000 ? r.output.size() - 3000 : 0);
    ASSERT_EQ(r.status, 0) << tail;
    EXPECT_NE(r.output.find("comparison passed"), std::string::npos) << tail;
    // The output (the last single-precision tensor) and the first batch
    // norm; every batch norm is judged on the chip's input, and its
    // reference against that (a concatenation's reference laid together
    // from its inputs').
    std::ifstream in(record);
    std::string output, norm, widened, concat;
    int own = 0, against = 0;
    for (std::string line; std::getline(in, line);) {
      const size_t at = line.find("tensor '");
      if (at == std::string::npos) continue;
      const std::string tensor = line.substr(at + 8, line.find('\'', at + 8) - at - 8);
      if (line.rfind("F32\t", 0) == 0) output = tensor;
      // The second unit's single-precision concatenation of a widened part.
      if (concat.empty() && line.rfind("F32\t", 0) == 0 &&
          line.find("(QYNET_CONCAT)") != std::string::npos)
        concat = tensor;
      // The shuffle unit's widened concatenation (the first widening).
      if (widened.empty() && std::string(c.model) == "shuffle_block" &&
          line.find("(QYNET_DTYPE_CONVERT)") != std::string::npos)
        widened = tensor;
      if (line.find("(QYNET_BATCHNORM)") == std::string::npos) continue;
      EXPECT_NE(line.find("(QYNET_BATCHNORM) ("), std::string::npos) << line;
      own += line.find("(the layer on the chip's own input)") != std::string::npos ? 1 : 0;
      against += line.find("(the reference against the layer") != std::string::npos ? 1 : 0;
      if (norm.empty()) norm = tensor;
    }
    EXPECT_EQ(own, against);
    ASSERT_FALSE(output.empty()) << "no single-precision tensor compared";
    if (std::string(c.model) == "dense_block") {
      ASSERT_FALSE(norm.empty()) << tail;
      EXPECT_GE(own, 4);
    }
    if (std::string(c.model) == "shuffle_block") EXPECT_NE(widened, output) << tail;
    if (std::string(c.model) == "shuffle_units") EXPECT_FALSE(concat.empty()) << tail;
    if (widened == output) widened.clear();
    for (const std::string& target : {output, norm, widened, concat}) {
      if (target.empty()) continue;
      for (const char* spoil : {":all:x1.01", ":random=5:2b"}) {
        SCOPED_TRACE(target + spoil);
        const std::string out = work() + "/spoiled_" + std::to_string(n++);
        const qytest::CommandResult s = qytest::run_command(
            "QYCOMPILER_CMP_MUTATE='" + target + spoil + "' bash -c \"" + run + out + "\"");
        EXPECT_NE(s.status, 0) << s.output;
        EXPECT_NE(s.output.find("tensor '" + target + "' of layer '"), std::string::npos)
            << s.output;
        EXPECT_FALSE(std::filesystem::exists(out + "/compilation.qymodel"));
      }
    }
  }
}

TEST_F(QynetpTool, BiasedDepthwiseLayersInFloat16ModesAgreeWithTorch) {
  const struct {
    const char* name;
    const char* env;
  } modes[] = {
      {"fp16", "QYCOMPILER_LAYER_DTYPE_MODE=fp16"},
      {"bf16", "QYCOMPILER_LAYER_DTYPE_MODE=bf16"},
      {"fp16 with transposed", "QYCOMPILER_FLOAT16_LAYER_TYPES=CONV,DECONV"},
      {"bf16 with transposed", "QYCOMPILER_BFLOAT16_LAYER_TYPES=CONV,DECONV"},
  };
  for (size_t i = 0; i < sizeof(modes) / sizeof(modes[0]); ++i) {
    SCOPED_TRACE(modes[i].name);
    const std::string out = work() + "/out" + std::to_string(i);
    const std::string record = work() + "/measure" + std::to_string(i) + ".txt";
    const qytest::CommandResult r = qytest::run_command(
        "cd '" + work() + "' && QYCOMPILER_CMP_TOLERANCE=0.98,0.99 QYCOMPILER_CMP_MEASURE='" +
        record + "' " + modes[i].env + " " + QYNETP_TOOL +
        " --model=" + model("depthwise_block.pt") +
        " --shapes=[1,3,12,12] --target=QY7104X --cmp=true --outdir=" + out);
    const std::string tail = r.output.substr(r.output.size() > 3000 ? r.output.size() - 3000 : 0);
    // One line per compared tensor: type, label, elements, range, largest
    // error, largest share of the bound, failing count.
    std::ifstream in(record);
    int convs = 0, deconvs = 0;
    for (std::string line; std::getline(in, line);) {
      const bool conv = line.find("(QYNET_CONV)") != std::string::npos;
      const bool deconv = line.find("(QYNET_DECONV)") != std::string::npos;
      if ((!conv && !deconv) || (line.rfind("F16\t", 0) != 0 && line.rfind("BF16\t", 0) != 0))
        continue;
      convs += conv ? 1 : 0;
      deconvs += deconv ? 1 : 0;
      const std::vector<std::string> f = record_fields(line);
      // type, label, count, R, largest |got - exp|, its share of the bound, failing,
      // the term carried from the inputs.
      ASSERT_EQ(8u, f.size()) << line;
      EXPECT_LT(std::stod(f[5]), 16.0) << line << "\n" << tail;
    }
    // The 1x1 and the depthwise convolution and, where it runs in 16 bits,
    // the transposed one were compared in their 16-bit types.
    EXPECT_GE(convs, 2) << tail;
    EXPECT_EQ(i >= 2 ? 1 : 0, deconvs) << tail;
  }
}

// Concat, split, pad, strided slice and tile layers, inside layer groups
// and alone, compile for the QY7104X with every result checked on the C
// model against PyTorch.
TEST_F(QynetpTool, CompilesLayoutNetsCheckedOnTheCModel) {
  ASSERT_FALSE(layout_fixtures().empty());
  const struct {
    const char* model;
    const char* shape;
  } nets[] = {{"squeezenet1_0", "[1,3,64,64]"},
              {"shufflenet_v2_x0_5", "[1,3,64,64]"},
              {"layout_net", "[1,3,16,16]"},
              {"channel_tail", "[1,3,16,16]"}};
  for (const auto& n : nets) {
    SCOPED_TRACE(n.model);
    const std::string out = work() + "/" + n.model;
    // Shufflenet leaves a layer to the host CPU library.
    const qytest::CommandResult r = qytest::run_command(
        "cd '" + work() + "' && QYNETP_LOG_LEVEL=1 " + QYNETP_TOOL +
        " --model=" + layout_fixtures() + "/" + n.model +
        ".pt --shapes=" + n.shape + " --target=QY7104X --cmp=true --outdir=" + out);
    const std::string tail = r.output.substr(r.output.size() > 4000 ? r.output.size() - 4000 : 0);
    ASSERT_EQ(r.status, 0) << tail;
    EXPECT_NE(r.output.find("Compiling succeeded."), std::string::npos) << tail;
    EXPECT_NE(r.output.find("comparison passed"), std::string::npos) << tail;
  }
}

// Recurrent layers, the embedding (an index select on the chip) and the
// last-step slice compile for the QY7104X with every result checked on the
// C model against PyTorch.
TEST_F(QynetpTool, CompilesSequenceModelsCheckedOnTheCModel) {
  ASSERT_FALSE(sequence_fixtures().empty());
  const struct {
    const char* model;
    const char* args;
  } nets[] = {{"lstm2", "--shapes=[1,7,16]"},
              {"gru2", "--shapes=[1,7,16]"},
              {"text", "--shapes=[1,7] --descs=[0,int64,0,100]"}};
  for (const auto& n : nets) {
    SCOPED_TRACE(n.model);
    const std::string out = work() + "/" + n.model;
    const qytest::CommandResult r =
        run_tool(work(), "--model=" + sequence_fixtures() + "/" + n.model + ".pt " + n.args +
                             " --target=QY7104X --cmp=true --outdir=" + out);
    const std::string tail = r.output.substr(r.output.size() > 4000 ? r.output.size() - 4000 : 0);
    ASSERT_EQ(r.status, 0) << tail;
    EXPECT_NE(r.output.find("Compiling succeeded."), std::string::npos) << tail;
    EXPECT_NE(r.output.find("comparison passed"), std::string::npos) << tail;
  }
}

// The embedding net reads its int64 indices from the input folder's
// input0.npy (their type given by --descs): every result checked on the C
// model, and the output reference is PyTorch's value for those indices.
// Without --descs the file's type is refused naming the input.
TEST_F(QynetpTool, EmbeddingNetReadsItsInt64IndexFileCheckedOnTheCModel) {
  ASSERT_FALSE(sequence_fixtures().empty());
  const std::string in = sequence_fixtures() + "/embed_mean_in", out = work() + "/out";
  const std::string args = "--model=" + sequence_fixtures() + "/embed_mean.pt --shapes=[2,5]" +
                           " --input_folder=" + in + " --target=QY7104X --cmp=true --outdir=" + out;
  const qytest::CommandResult r = run_tool(work(), args + " --descs=[0,int64,0,20]");
  const std::string tail = r.output.substr(r.output.size() > 4000 ? r.output.size() - 4000 : 0);
  ASSERT_EQ(r.status, 0) << tail;
  EXPECT_NE(r.output.find("Reading input 0 data file."), std::string::npos) << tail;
  EXPECT_NE(r.output.find("comparison passed"), std::string::npos) << tail;
  EXPECT_EQ(qytest::read_bytes(out + "/output_ref_data.dat"),
            qytest::read_bytes(sequence_fixtures() + "/embed_mean.out"));

  const qytest::CommandResult refused = run_tool(work(), args + "2");
  EXPECT_NE(refused.status, 0);
  EXPECT_NE(refused.output.find("input0.npy holds int64 [2,5] (80 bytes) where input 0 (i.1) "
                                "is fp32 [2,5] (40 bytes)."),
            std::string::npos)
      << refused.output;
  EXPECT_FALSE(std::filesystem::exists(out + "2/compilation.qymodel"));
}

// Transposed (also depthwise) and 3-D convolutions compile for the QY7104X
// with every result checked on the C model against PyTorch.
TEST_F(QynetpTool, CompilesDecoderAnd3dNetCheckedOnTheCModel) {
  ASSERT_FALSE(transposed_fixtures().empty());
  const struct {
    const char* model;
    const char* shape;
  } nets[] = {{"decoder", "[1,3,16,16]"},
              {"net3d", "[1,3,4,16,16]"},
              {"depthwise_up", "[1,4,5,6]"},
              {"depthwise_up1d", "[1,6,9]"}};
  for (const auto& n : nets) {
    SCOPED_TRACE(n.model);
    const std::string out = work() + "/" + n.model;
    const qytest::CommandResult r = qytest::run_command(
        "cd '" + work() + "' && QYNETP_LOG_LEVEL=1 " + QYNETP_TOOL +
        " --model=" + transposed_fixtures() + "/" + n.model + ".pt --shapes=" + n.shape +
        " --target=QY7104X --cmp=true --outdir=" + out);
    const std::string tail = r.output.substr(r.output.size() > 4000 ? r.output.size() - 4000 : 0);
    ASSERT_EQ(r.status, 0) << tail;
    EXPECT_NE(r.output.find("Compiling succeeded."), std::string::npos) << tail;
    EXPECT_NE(r.output.find("comparison passed"), std::string::npos) << tail;
  }
}

// With QYCOMPILER_EXPORT_GRAPH=1 a compile of several subnets (chip, host,
// chip) leaves the graph before and after optimisation and the final graph
// with one cluster per subnet; with 0 or unset, no drawing.
TEST_F(QynetpTool, ExportedGraphsOfACompileWithSeveralSubnets) {
  const char* const settings[] = {"QYCOMPILER_EXPORT_GRAPH=1", "QYCOMPILER_EXPORT_GRAPH=0", ""};
  for (int i = 0; i < 3; ++i) {
    const char* setting = settings[i];
    SCOPED_TRACE(setting);
    const std::string dir = work() + "/run" + std::to_string(i);
    std::filesystem::create_directories(dir);
    const qytest::CommandResult r = qytest::run_command(
        "cd '" + dir + "' && " + setting + " " + QYNETP_TOOL + " --model=" + model("host_pooled.pt") +
        " --shapes=[1,3,7,7] --target=QY7104X --outdir=" + dir + "/out");
    ASSERT_EQ(r.status, 0) << r.output;
    const bool on = std::strcmp(setting, "QYCOMPILER_EXPORT_GRAPH=1") == 0;
    // Into the output folder with the run's other files; nothing is
    // written into the working directory.
    for (const char* f : {"before.dot", "after.dot", "final.dot"})
      EXPECT_EQ(std::filesystem::exists(dir + "/out/" + f), on) << f;
    std::vector<std::string> entries;
    for (const auto& e : std::filesystem::directory_iterator(dir))
      entries.push_back(e.path().filename().string());
    EXPECT_EQ(entries, std::vector<std::string>{"out"});
    if (!on) continue;
    std::ifstream in(dir + "/out/final.dot");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t clusters = 0;
    for (size_t at = text.find("subgraph cluster_subnet_"); at != std::string::npos;
         at = text.find("subgraph cluster_subnet_", at + 1))
      ++clusters;
    EXPECT_GE(clusters, 3u) << text;
  }
}

// PyTorch's reference run of a deep chain recursed on the main thread's
// stack and ended with SIGSEGV after the model was compiled (a 100,000-layer
// chain on the usual 8 MiB); with the stack limited, 2,000 layers show it.
TEST_F(QynetpTool, ADeepChainCompilesOnASmallMainStack) {
  const std::string out = work() + "/out";
  const qytest::CommandResult r = qytest::run_command(
      "cd '" + work() + "' && ulimit -s 256 && " + std::string(QYNETP_TOOL) +
      " --model=" + model("relu_chain.pt") +
      " --shapes=[1,2,4,4] --target=QY7104X --cmp=false --outdir=" + out);
  EXPECT_EQ(r.status, 0) << r.output.substr(r.output.size() > 2000 ? r.output.size() - 2000 : 0);
  EXPECT_NE(r.output.find("Compiling succeeded."), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(out + "/compilation.qymodel"));
}

// The build tree runs as the install: with no LD_LIBRARY_PATH its program
// finds the host CPU-operator library beside the core library and passes the
// check of a net with a host layer.
TEST_F(QynetpTool, BuildTreeProgramRunsHostLayersWithoutALoaderPath) {
  const std::string out = work() + "/out";
  const qytest::CommandResult r = qytest::run_command(
      "cd '" + work() + "' && env -u LD_LIBRARY_PATH " + QYNETP_TOOL + " --model=" +
      model("host_pooled.pt") + " --shapes=[1,3,7,7] --target=QY7104X --cmp=true --outdir=" + out);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("comparison passed"), std::string::npos) << r.output;
  EXPECT_TRUE(std::filesystem::exists(out + "/compilation.qymodel"));
}

// The build tree's program in a folder of links to the build's libraries but
// the host CPU-operator library: a checked compile of a net with a host layer
// stops, and the line naming the layer is the last of the run even when the
// output goes to a pipe (it was written before the program's buffered lines).
TEST_F(QynetpTool, BuildTreeCompileWithoutTheHostLibraryEndsWithItsLine) {
  namespace fs = std::filesystem;
  const std::string tree = work() + "/tree";
  fs::create_directories(tree + "/bin");
  fs::create_directories(tree + "/lib");
  // A copy of the program itself: the loader takes the program's own folder
  // from its real path.
  fs::copy_file(QYNETP_REAL_TOOL, tree + "/bin/qynetp");
  for (const fs::directory_entry& e : fs::directory_iterator(std::string(QY_BINARY_DIR) + "/lib")) {
    const std::string name = e.path().filename().string();
    if (name.find(".so") != std::string::npos && name != "libqycpu.so")
      fs::create_symlink(e.path(), tree + "/lib/" + name);
  }
  const std::string out = work() + "/out";
  const qytest::CommandResult r = qytest::run_command(
      "cd '" + work() + "' && env -u LD_LIBRARY_PATH '" + tree + "/bin/qynetp' --model=" +
      model("host_pooled.pt") + " --shapes=[1,3,7,7] --target=QY7104X --outdir=" + out +
      " 2>&1 | cat");
  std::string last = r.output;
  while (!last.empty() && last.back() == '\n') last.pop_back();
  last = last.substr(last.rfind('\n') + 1);
  EXPECT_NE(last.find("(ADAPTIVE_AVGPOOL) runs on the host CPU: libqycpu.so was not found"),
            std::string::npos)
      << r.output;
  EXPECT_FALSE(std::filesystem::exists(out + "/compilation.qymodel"));
}

// The program as installed, without LD_LIBRARY_PATH: it finds the host
// CPU-operator library beside its libraries and passes the check of a net with
// a host layer; with the library moved away the checked compile stops before
// code generation with one line naming the host layer, and writes no model.
TEST_F(QynetpTool, InstalledProgramRunsHostLayersWithItsOwnHostLibrary) {
  const std::string prefix = work() + "/install";
  const qytest::CommandResult installed =
      qytest::run_command(std::string("'") + QY_CMAKE_COMMAND + "' --install '" + QY_BINARY_DIR +
                          "' --prefix '" + prefix + "'");
  ASSERT_EQ(installed.status, 0) << installed.output;
  ASSERT_TRUE(std::filesystem::exists(prefix + "/lib/libqycpu.so")) << installed.output;
  const auto run_installed = [&](const std::string& out) {
    return qytest::run_command("cd '" + work() + "' && env -u LD_LIBRARY_PATH '" + prefix +
                               "/bin/qynetp' --model=" + model("host_pooled.pt") +
                               " --shapes=[1,3,7,7] --target=QY7104X --outdir=" + out);
  };
  const qytest::CommandResult found = run_installed(work() + "/found");
  ASSERT_EQ(found.status, 0) << found.output;
  EXPECT_NE(found.output.find("comparison passed"), std::string::npos) << found.output;

  std::filesystem::rename(prefix + "/lib/libqycpu.so", prefix + "/lib/libqycpu.so.away");
  const std::string out = work() + "/missing";
  const qytest::CommandResult missing = run_installed(out);
  EXPECT_EQ(missing.status, 255) << missing.output;
  const std::string line =
      "(ADAPTIVE_AVGPOOL) runs on the host CPU: libqycpu.so was not found beside "
      "libqycompiler.so or on the loader's path";
  const size_t at = missing.output.find(line);
  ASSERT_NE(at, std::string::npos) << missing.output;
  EXPECT_EQ(missing.output.find(line, at + 1), std::string::npos) << missing.output;
  // The layer by its front-end name: the PyTorch node it comes from.
  const size_t from = missing.output.rfind('\n', at) + 1;
  const std::string head = missing.output.substr(from, at - from);
  EXPECT_NE(head.find("layer '"), std::string::npos) << head;
  EXPECT_NE(head.find(" from aten::adaptive_avg_pool2d at "), std::string::npos) << head;
  EXPECT_EQ(missing.output.find("ASSERT info"), std::string::npos) << missing.output;
  EXPECT_FALSE(std::filesystem::exists(out + "/compilation.qymodel"));
}

// The inspection modes: the dump prints the graph and the names, the check
// answers for every operator, the list names the registered converters; all
// end with status 0.
TEST_F(QynetpTool, InspectionModesPrintAndSucceed) {
  const struct {
    std::string args;
    std::vector<std::string> lines;
  } cases[] = {
      {"--mode=2 --model=" + model("small_cnn.pt"),
       {"aten::_convolution", "Inputs: ", "Outputs: "}},
      {"--mode=3 --model=" + model("small_cnn.pt"), {"All ops supported."}},
      {"--mode=3 --model=" + model("fft.pt"), {"Unsupported op aten::fft_fft"}},
      {"--mode=4", {"aten::_convolution", "aten::linear", "aten::relu_"}},
  };
  for (const auto& c : cases) {
    const qytest::CommandResult r = run_tool(work(), c.args);
    EXPECT_EQ(r.status, 0) << c.args << "\n" << r.output;
    for (const std::string& line : c.lines) {
      EXPECT_NE(r.output.find(line), std::string::npos) << c.args << ": " << line << "\n"
                                                        << r.output;
    }
  }
}

// The operator check names each node whose form its converter refuses,
// with the line the compile then stops at; the same forms on constants are
// supported and compile.
TEST_F(QynetpTool, OpCheckNamesTheFormsTheCompileRefuses) {
  const struct {
    const char* model;
    const char* reason;  // empty: supported
    bool check_line;     // the compile stops at the converter's check, with the reason after it
  } cases[] = {
      {"form_mask.pt", "aten::index with a boolean mask computed from the net's inputs", false},
      {"form_mask_called.pt", "aten::index with a boolean mask computed from the net's inputs", false},
      {"form_mask_scripted.pt", "aten::index with a boolean mask computed from the net's inputs", false},
      {"form_mask_copied.pt", "aten::index with a boolean mask computed from the net's inputs", false},
      {"form_half.pt", "a result of type Half is not converted", false},
      {"form_half_scripted.pt", "a result of type Half is not converted", false},
      {"form_nonzero.pt", "aten::nonzero of values computed from the net's inputs", false},
      {"form_nonzero_tuple.pt", "aten::nonzero of values computed from the net's inputs", false},
      {"form_constants.pt", "", false},
      {"form_train_dropout.pt",
       "aten::dropout traced in training mode (its train argument is true): call model.eval() "
       "before torch.jit.trace and save the module again; not converted",
       true},
      {"form_train_lstm.pt", "aten::lstm traced in training mode", true},
      {"form_einsum_lowered.pt", "", false},
      {"form_einsum_matrix.pt",
       "aten::einsum with the equation 'ij,kj->ik' (renamed 'ab,cb->ac'): the compiler lowers "
       "only ...ab->...ba, abcd,aecd->acbe",
       false},
      {"form_einsum_five.pt",
       "aten::einsum with the equation 'bghid,bghjd->bghij' (renamed 'abcde,abcfe->abcdf')",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    const qytest::CommandResult check = run_tool(work(), "--mode=3 --model=" + model(c.model));
    EXPECT_EQ(check.status, 0) << check.output;
    // A folder per case: a model an earlier case wrote is not this one's.
    const std::string out = work() + "/out_" + c.model;
    const qytest::CommandResult compile = run_tool(
        work(), "--model=" + model(c.model) + " --shapes=[3,4] --target=QY7104X --outdir=" + out);
    if (*c.reason == '\0') {
      EXPECT_EQ(check.output, "All ops supported.\n");
      EXPECT_EQ(compile.status, 0) << compile.output;
      EXPECT_NE(compile.output.find("comparison passed"), std::string::npos) << compile.output;
      continue;
    }
    // One line naming the node: "node <node>: <reason>" and nothing else.
    ASSERT_EQ(check.output.rfind("node ", 0), 0u) << check.output;
    ASSERT_EQ(std::count(check.output.begin(), check.output.end(), '\n'), 1) << check.output;
    EXPECT_NE(check.output.find(c.reason), std::string::npos) << check.output;
    EXPECT_EQ(compile.status, 255) << compile.output;
    const std::string line = check.output.substr(0, check.output.size() - 1);
    const std::string stop = c.check_line ? "Check failed: " : "] " + line;
    EXPECT_NE(compile.output.find(stop), std::string::npos) << line << "\n" << compile.output;
    EXPECT_NE(compile.output.find(c.reason), std::string::npos) << compile.output;
    EXPECT_FALSE(std::filesystem::exists(out + "/compilation.qymodel"));
  }
}

// An input read from the input folder is what the compile and its reference
// files use; mode 5 recomputes the same reference files from the inputs
// stored beside them.
TEST_F(QynetpTool, InputFolderAndVerifyMode) {
  const std::string out = work() + "/out";
  const std::string folder = work() + "/inputs";
  std::filesystem::create_directories(folder);
  const std::string script =
      "import numpy as np\n"
      "np.random.seed(3)\n"
      "np.save('" +
      folder +
      "/input0.npy', "
      "np.random.rand(1, 3, 16, 16).astype(np.float32) * 4 - 2)\n";
  ASSERT_EQ(qytest::run_python(work(), script), 0);
  const qytest::CommandResult r =
      run_tool(work(), "--model=" + model("small_cnn.pt") +
                           " --shapes=[1,3,16,16] --target=QY7104X --outdir=" + out +
                           " --input_folder=" + folder);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("Reading input 0 data file."), std::string::npos) << r.output;
  const qy::Data file = qy::getInput(folder, 0);
  const std::vector<char> in_ref = qytest::read_bytes(out + "/input_ref_data.dat");
  ASSERT_EQ(in_ref.size(), file.size);
  EXPECT_EQ(std::memcmp(in_ref.data(), file.data, file.size), 0);
  delete[] file.data;
  const std::vector<char> out_ref = qytest::read_bytes(out + "/output_ref_data.dat");

  std::filesystem::copy_file(folder + "/input0.npy", out + "/input0.npy");
  std::filesystem::remove(out + "/output_ref_data.dat");
  const qytest::CommandResult v =
      run_tool(work(), "--mode=5 --model=" + model("small_cnn.pt") + " --outdir=" + out);
  ASSERT_EQ(v.status, 0) << v.output;
  EXPECT_EQ(qytest::read_bytes(out + "/input_ref_data.dat"), in_ref);
  EXPECT_EQ(qytest::read_bytes(out + "/output_ref_data.dat"), out_ref);
}

// A verify run rewrites the reference files from the inputs stored beside
// them as one output: one that fails (a folder where a file goes, a full
// disk) or is stopped leaves the earlier files byte for byte and nothing
// beside them; one that ends in order leaves both files new.
TEST_F(QynetpTool, AFailedOrStoppedVerifyLeavesTheEarlierOutput) {
  const std::string out = work() + "/out";
  const std::string folder = work() + "/inputs";
  std::filesystem::create_directories(folder);
  ASSERT_EQ(qytest::run_python(work(),
                               "import numpy as np\n"
                               "np.random.seed(3)\n"
                               "np.save('" + folder + "/input0.npy', "
                               "np.random.rand(1, 3, 16, 16).astype(np.float32) * 4 - 2)\n"
                               "np.save('" + work() + "/other.npy', "
                               "np.random.rand(1, 3, 16, 16).astype(np.float32) * 4 - 2)\n"),
            0);
  ASSERT_EQ(run_tool(work(), "--model=" + model("small_cnn.pt") +
                                 " --shapes=[1,3,16,16] --target=QY7104X --outdir=" + out +
                                 " --input_folder=" + folder)
                .status,
            0);
  // The verify reads other values than the compile had: every reference
  // file it writes differs from the earlier one.
  std::filesystem::copy_file(work() + "/other.npy", out + "/input0.npy");
  const std::string verify = std::string(QYNETP_TOOL) + " --mode=5 --model=" +
                             model("small_cnn.pt") + " --outdir=";
  // What a verify that ends in order leaves, run on a copy of the folder.
  const std::string copy = work() + "/copy";
  std::filesystem::copy(out, copy);
  const qytest::CommandResult clean = qytest::run_command(verify + copy);
  ASSERT_EQ(clean.status, 0) << clean.output;
  const auto whole = qytest::tree_listing(copy);
  std::filesystem::remove_all(copy);
  const auto earlier = qytest::tree_listing(out);
  for (const char* f : {"input_ref_data.dat", "output_ref_data.dat"})
    ASSERT_NE(whole.at(f), earlier.at(f)) << f;
  const std::string in_ref = out + "/input_ref_data.dat", out_ref = out + "/output_ref_data.dat";
  const auto in_size = static_cast<rlim_t>(std::filesystem::file_size(in_ref));
  const auto out_size = static_cast<rlim_t>(std::filesystem::file_size(out_ref));
  struct Case {
    const char* label;
    bool folder_at_output_ref;  // the earlier output has a folder there
    rlim_t limit;
    bool fails;  // the run cannot do its job
  };
  const Case cases[] = {
      {"a folder where the output reference goes", true, RLIM_INFINITY, true},
      {"one byte of disk", false, 1, true},
      {"the smaller reference fits", false, std::min(in_size, out_size), in_size != out_size},
      {"the larger reference is cut", false, std::max(in_size, out_size) - 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.folder_at_output_ref) {
      std::filesystem::rename(out_ref, work() + "/kept.dat");
      std::filesystem::create_directory(out_ref);
    }
    const auto before = qytest::tree_listing(work());
    const qytest::LimitedRun r = qytest::run_with_file_limit(verify + out, c.limit);
    if (c.fails) {
      EXPECT_EQ(r.status, 255) << r.output;
      EXPECT_EQ(r.output.find(".qystage-"), std::string::npos) << r.output;
    }
    if (r.status == 0)
      EXPECT_TRUE(qytest::tree_listing(out) == whole);
    else
      EXPECT_TRUE(qytest::tree_listing(work()) == before);
    if (c.folder_at_output_ref) {
      std::filesystem::remove(out_ref);
      std::filesystem::rename(work() + "/kept.dat", out_ref);
    }
  }
  // Stopped once its writes have begun: the earlier files, or (the signal
  // held off while the output moves in) the whole new output.
  for (const int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    const auto before = qytest::tree_listing(work());
    const auto begun = [&] {
      return !qytest::fresh_folder(work(), "out").empty() ||
             qytest::tree_listing(out) != earlier;
    };
    const qytest::StoppedRun r = qytest::run_until(verify + out, begun, sig);
    const auto after = qytest::tree_listing(work());
    if (qytest::tree_listing(out) != whole) EXPECT_TRUE(after == before);
    EXPECT_TRUE(qytest::fresh_folder(work(), "out").empty());
    if (r.reached) EXPECT_EQ(r.status, 128 + sig);
  }
}

// The same CNN with its last value off by 0.5 from what the compiled net
// computes: the comparison stops the compile in that layer, no model file.
TEST_F(QynetpTool, PerturbedReferenceStopsTheCompile) {
  const std::string out = work() + "/out";
  const torch::jit::Module module = torch::jit::load(model("small_cnn_skewed.pt"));
  at::Tensor x = torch::rand({1, 3, 16, 16});
  qy::Data d;
  d.shape = {1, 3, 16, 16};
  d.data = static_cast<char*>(x.data_ptr());
  d.size = x.numel() * sizeof(float);
  const std::vector<std::string> outs = qy::getOutputNames(model("small_cnn_skewed.pt"));
  const std::vector<std::string> ins = qy::getInputNames(model("small_cnn_skewed.pt"));
  ASSERT_EQ(ins.size(), 1u);
  EXPECT_EXIT(qy::compile(module, "net", "QY7104X", out, {{ins[0], d}}, ins,
                          {outs.begin(), outs.end()}, true, 2, false, false, qy::kCompile, "0 "),
              ::testing::ExitedWithCode(255), "result check failed in layer_id=");
  EXPECT_FALSE(std::filesystem::exists(out + "/compilation.qymodel"));
}

// A traced CNN without flatten compiled dynamically: the interpreter runs
// its dynamic-run IR on the C model and every result agrees with PyTorch.
TEST_F(QynetpTool, DynamicCompileOfResidualCnnPassesTheCheck) {
  const std::string out = work() + "/out";
  const qytest::CommandResult r =
      run_tool(work(), "--model=" + model("residual_cnn.pt") +
                           " --shapes=[1,3,16,16] --target=QY7104X --dyn --cmp=true --outdir=" + out);
  const std::string tail = r.output.substr(r.output.size() > 4000 ? r.output.size() - 4000 : 0);
  ASSERT_EQ(r.status, 0) << tail;
  EXPECT_NE(r.output.find("call_cmodel_and_compare"), std::string::npos) << tail;
  EXPECT_NE(r.output.find("comparison passed"), std::string::npos) << tail;
  EXPECT_TRUE(std::filesystem::exists(out + "/compilation.qymodel"));
}

// The inception tail compiled dynamically: a later group loads the first
// InceptionE's outputs straight into its concatenation's output, and the
// concatenation still finds each of them; every result agrees with PyTorch,
// on inputs of two kinds.
TEST_F(QynetpTool, DynamicCompileOfInceptionTailPassesTheCheck) {
  ASSERT_FALSE(inception_tail_fixtures().empty());
  const struct {
    const char* name;
    const char* input;
  } runs[] = {{"default", ""}, {"signed", " --descs=[0,fp32,-1,1] --seed=3"}};
  for (const auto& run : runs) {
    SCOPED_TRACE(run.name);
    const std::string out = work() + "/" + run.name;
    const qytest::CommandResult r =
        run_tool(work(), "--model=" + inception_tail_fixtures() +
                             "/inception_tail.pt --shapes=[1,768,12,12] --target=QY7104X"
                             " --dyn=true --cmp=true" + run.input + " --outdir=" + out);
    const std::string tail = r.output.substr(r.output.size() > 4000 ? r.output.size() - 4000 : 0);
    EXPECT_EQ(r.status, 0) << tail;
    EXPECT_NE(r.output.find("call_cmodel_and_compare"), std::string::npos) << tail;
    EXPECT_NE(r.output.find("comparison passed"), std::string::npos) << tail;
    EXPECT_TRUE(std::filesystem::exists(out + "/compilation.qymodel"));
  }
}

// QYCOMPILER_STAT_ERR=1 makes the dynamic run's layer checks carry the
// references on in place of the chip's results, so the outputs compared
// may hold the references themselves: no comparison is said to have
// passed, not even with every reference spoiled.
TEST_F(QynetpTool, DynamicStatisticsModeSaysNoComparisonPassed) {
  for (const char* net : {"two_conv.pt", "residual_cnn.pt"}) {
    SCOPED_TRACE(net);
    const std::string out = work() + "/" + std::string(net).substr(0, 3);
    const qytest::CommandResult r = qytest::run_command(
        "cd '" + work() + "' && QYCOMPILER_STAT_ERR=1 QYCOMPILER_CMP_MUTATE=every:all:x1.5 " +
        QYNETP_TOOL + " --model=" + model(net) +
        " --shapes=[1,3,16,16] --target=QY7104X --dyn --cmp=true --outdir=" + out);
    const std::string tail = r.output.substr(r.output.size() > 4000 ? r.output.size() - 4000 : 0);
    EXPECT_NE(r.output.find("QYCOMPILER_STAT_ERR=1: layer results are replaced"),
              std::string::npos)
        << tail;
    EXPECT_EQ(r.output.find("comparison passed"), std::string::npos) << tail;
  }
}

// The same net with an output its compiled form computes differently: the
// interpreter's layer check stops the run at the first layer whose result
// disagrees (its lines go to standard output), no model file. The skewed
// layer is grouped or global as the layer-group search's cycle counts
// decide, so either check's line may report it.
TEST_F(QynetpTool, DynamicCompileWithPerturbedReferenceStops) {
  const std::string out = work() + "/out";
  const torch::jit::Module module = torch::jit::load(model("residual_cnn_skewed.pt"));
  at::Tensor x = torch::rand({1, 3, 16, 16});
  qy::Data d;
  d.shape = {1, 3, 16, 16};
  d.data = static_cast<char*>(x.data_ptr());
  d.size = x.numel() * sizeof(float);
  const std::vector<std::string> outs = qy::getOutputNames(model("residual_cnn_skewed.pt"));
  const std::vector<std::string> ins = qy::getInputNames(model("residual_cnn_skewed.pt"));
  ASSERT_EQ(ins.size(), 1u);
  EXPECT_EXIT(
      {
        std::fflush(stdout);
        dup2(2, 1);
        qy::compile(module, "net", "QY7104X", out, {{ins[0], d}}, ins, {outs.begin(), outs.end()},
                    true, 2, true, false, qy::kCompile, "0 ");
      },
      ::testing::ExitedWithCode(255),
      "error at index [0-9]+ exp [-0-9.]+ got [-0-9.]+\n"
      "(\\[FW ERR\\] local layer cmp: layer type [A-Z_0-9]+|"
      "\\[FATAL\\] global layer cmp: layer type [0-9]+), tensor id [0-9]+");
  EXPECT_FALSE(std::filesystem::exists(out + "/compilation.qymodel"));
}

// The traced CNN with its flatten compiled dynamically, and the net whose
// view and slice take their sizes from the input, compiled without and with
// --dyn: every result of the dynamic runs agrees with PyTorch.
TEST_F(QynetpTool, DynamicCompilesOfFlattenAndSizeDrivenShapesPassTheCheck) {
  const struct {
    const char* model;
    const char* shapes;
    const char* dyn;
  } nets[] = {{"small_cnn.pt", "[1,3,16,16]", " --dyn"},
              {"size_view.pt", "[1,3,8,8]", ""},
              {"size_view.pt", "[1,3,8,8]", " --dyn"}};
  for (const auto& n : nets) {
    SCOPED_TRACE(std::string(n.model) + n.dyn);
    const std::string out = work() + "/" + std::string(n.model).substr(0, 5) + (*n.dyn ? "_d" : "");
    const qytest::CommandResult r =
        run_tool(work(), "--model=" + model(n.model) + " --shapes=" + n.shapes +
                             " --target=QY7104X" + n.dyn + " --cmp=true --outdir=" + out);
    const std::string tail = r.output.substr(r.output.size() > 4000 ? r.output.size() - 4000 : 0);
    EXPECT_EQ(r.status, 0) << tail;
    EXPECT_NE(r.output.find("comparison passed"), std::string::npos) << tail;
    if (*n.dyn) {
      EXPECT_NE(r.output.find("call_cmodel_and_compare"), std::string::npos) << tail;
    }
    EXPECT_TRUE(std::filesystem::exists(out + "/compilation.qymodel"));
  }
}

// Element-wise heads whose layer group reads the net input through a
// reshaping layer (added dimension, squeeze, flatten, view), and the same
// heads on four-dimensional inputs: compiled with and without --dyn, every
// result agrees with PyTorch. The dynamic run once copied the view of its
// input to device address 0, the address the net input has at compile time.
TEST_F(QynetpTool, ElementwiseHeadsOnViewsOfTheInputPassTheCheck) {
  const struct {
    const char* model;
    const char* shapes;
  } nets[] = {{"relu_add.pt", "[2,3]"},           {"relu_mul.pt", "[2,3]"},
              {"relu_add.pt", "[1,3,8,8]"},       {"relu_mul.pt", "[1,3,8,8]"},
              {"unsqueeze_head.pt", "[3,8,8]"},   {"squeeze_head.pt", "[1,2,3]"},
              {"flatten_head.pt", "[1,3,8,8]"},   {"reshape_head.pt", "[2,3,4]"}};
  int k = 0;
  for (const auto& n : nets) {
    for (const char* dyn : {"", " --dyn=true"}) {
      SCOPED_TRACE(std::string(n.model) + " " + n.shapes + dyn);
      const std::string out = work() + "/head" + std::to_string(k++);
      const qytest::CommandResult r =
          run_tool(work(), "--model=" + model(n.model) + " --shapes=" + n.shapes +
                               " --target=QY7104X" + dyn + " --cmp=true --outdir=" + out);
      const std::string tail = r.output.substr(r.output.size() > 4000 ? r.output.size() - 4000 : 0);
      EXPECT_EQ(r.status, 0) << tail;
      EXPECT_NE(r.output.find("comparison passed"), std::string::npos) << tail;
      if (*dyn) {
        EXPECT_NE(r.output.find("call_cmodel_and_compare"), std::string::npos) << tail;
      }
      EXPECT_TRUE(std::filesystem::exists(out + "/compilation.qymodel"));
    }
  }
}

// The statistics mode of a dynamic run compares nothing: the program says
// that this is why, not that the references were missing.
TEST_F(QynetpTool, StatisticsModeIsNamedAsTheReasonNothingWasCompared) {
  const std::string out = work() + "/stat";
  const qytest::CommandResult r =
      qytest::run_command("cd '" + work() + "' && QYCOMPILER_STAT_ERR=1 " + QYNETP_TOOL +
                          " --model=" + model("size_view.pt") +
                          " --shapes=[1,3,8,8] --target=QY7104X --dyn --cmp=true --outdir=" + out);
  const std::string tail = r.output.substr(r.output.size() > 4000 ? r.output.size() - 4000 : 0);
  EXPECT_EQ(r.status, 0) << tail;
  EXPECT_EQ(r.output.find("comparison passed"), std::string::npos) << tail;
  EXPECT_EQ(r.output.find("no compiled result has one of"), std::string::npos) << tail;
  EXPECT_NE(r.output.find("no comparison was made: QYCOMPILER_STAT_ERR=1 printed error "
                          "statistics in place of the check"),
            std::string::npos)
      << tail;
}

// Each resampling net compiles for the QY7104X with every result checked
// on the C model.
void compile_resampling_net(const std::string& work, const char* arch) {
  ASSERT_FALSE(resampling_fixtures().empty());
  const std::string out = work + "/" + arch;
  const qytest::CommandResult r =
      run_tool(work, "--model=" + resampling_fixtures() + "/" + arch +
                         ".pt --shapes=[1,3,64,64] --target=QY7104X --outdir=" + out);
  const std::string tail = r.output.substr(r.output.size() > 4000 ? r.output.size() - 4000 : 0);
  ASSERT_EQ(r.status, 0) << tail;
  EXPECT_NE(r.output.find("Compiling succeeded."), std::string::npos) << tail;
  EXPECT_NE(r.output.find("comparison passed"), std::string::npos) << tail;
}

TEST_F(QynetpTool, CompilesResamplingNetsCheckedOnTheCModel) {
  for (const char* arch : {"fcn_resnet50", "pixel_shuffle_sr", "grid_sample_nearest"}) {
    SCOPED_TRACE(arch);
    compile_resampling_net(work(), arch);
  }
}

// Its atrous pyramid runs on a 14x14 plane: the branches of dilation 24
// and 36, 960 channels each, left the global convolution no slice that fits
// local memory until the taps that read only padding were dropped.
TEST_F(QynetpTool, CompilesDeeplabV3MobileNetAt224CheckedOnTheCModel) {
  ASSERT_FALSE(deeplab_fixture().empty());
  const std::string out = work() + "/dl";
  const qytest::CommandResult r =
      run_tool(work(), "--model=" + deeplab_fixture() +
                           "/dl.pt --shapes=[1,3,224,224] --target=QY7104X --outdir=" + out);
  const std::string tail = r.output.substr(r.output.size() > 4000 ? r.output.size() - 4000 : 0);
  ASSERT_EQ(r.status, 0) << tail;
  EXPECT_NE(r.output.find("comparison passed"), std::string::npos) << tail;
  EXPECT_TRUE(std::filesystem::exists(out + "/compilation.qymodel"));
}

// The UNet's concats of the skip paths run inside layer groups.
TEST_F(QynetpTool, CompilesASmallUNetCheckedOnTheCModel) {
  compile_resampling_net(work(), "small_unet");
}

// A convolution followed by torchvision's roi_align over constant boxes
// (3x3 output, scale 0.5, sampling ratio 2, aligned), which the deployment
// rules place on the chip: it compiles with the C model's results checked.
const char* kRoiAlignScript = R"PY(
import torchvision


class RoiNet(torch.nn.Module):
    def __init__(self):
        super().__init__()
        torch.manual_seed(13)
        self.conv = torch.nn.Conv2d(3, 4, 3, padding=1)
        # Inside, past the left and the bottom, on the bottom-right corner.
        self.register_buffer("boxes", torch.tensor(
            [[0, 1.0, 2.0, 9.0, 11.0], [0, -3.0, 4.0, 6.0, 18.0], [0, 8.0, 8.0, 15.0, 15.0]]))

    def forward(self, x):
        return torchvision.ops.roi_align(self.conv(x), self.boxes, (3, 3), 0.5, 2, True)


torch.jit.trace(RoiNet().eval(), torch.rand(1, 3, 8, 8)).save(out + "/roi_net.pt")
)PY";

TEST_F(QynetpTool, ConvolutionAndRoiAlignPassTheCheck) {
  static const std::string dir = [] { return qytest::make_fixture_dir(kRoiAlignScript); }();
  ASSERT_FALSE(dir.empty());
  const qytest::CommandResult r =
      run_tool(work(), "--model=" + dir + "/roi_net.pt --shapes=[1,3,8,8] --target=QY7104X" +
                           " --cmp=true --outdir=" + work() + "/out");
  const std::string tail = r.output.substr(r.output.size() > 4000 ? r.output.size() - 4000 : 0);
  ASSERT_EQ(r.status, 0) << tail;
  EXPECT_NE(r.output.find("Compiling succeeded."), std::string::npos) << tail;
  EXPECT_NE(r.output.find("comparison passed"), std::string::npos) << tail;
}

// NaN and infinities in weights and inputs: the convolution and the scaled
// sum carry them as PyTorch does, so the check (a NaN matches only a NaN)
// passes; the chip's ReLU gives 0 for a NaN, and the check stops there,
// naming the layer the ReLU is fused into.
TEST_F(QynetpTool, NanAndInfinityTravelThroughConvolutionsAndSums) {
  static const std::string dir = qytest::make_fixture_dir(R"PY(
import os
import numpy as np
import torch


class ConvSum(torch.nn.Module):
    def __init__(self, relu):
        super().__init__()
        torch.manual_seed(11)
        self.conv = torch.nn.Conv2d(3, 4, 3, padding=1)
        self.bn = torch.nn.BatchNorm2d(4)
        self.relu = relu

    def forward(self, x):
        y = self.bn(self.conv(x))
        return torch.relu(y) if self.relu else y * 2 + 1


x = torch.zeros(1, 3, 8, 8)
torch.jit.trace(ConvSum(False).eval(), x).save(out + "/conv_sum.pt")
torch.jit.trace(ConvSum(True).eval(), x).save(out + "/conv_relu.pt")
net = ConvSum(False).eval()
with torch.no_grad():
    net.conv.weight[0, 0, 1, 1] = float("nan")
    net.conv.weight[1, 2, 0, 0] = float("inf")
torch.jit.trace(net, x).save(out + "/conv_sum_nan_weights.pt")
v = np.random.default_rng(5).standard_normal((1, 3, 8, 8)).astype(np.float32)
v[0, 0, 2, 3] = np.nan
v[0, 1, 5, 5] = np.inf
v[0, 2, 7, 0] = -np.inf
os.makedirs(out + "/inputs")
np.save(out + "/inputs/input0.npy", v)
)PY");
  ASSERT_FALSE(dir.empty());
  struct Case {
    const char* net;
    bool nan_inputs;
    const char* stop;  // nullptr: the checked compile passes
  };
  const Case cases[] = {
      {"conv_sum", true, nullptr},
      {"conv_sum_nan_weights", false, nullptr},
      {"conv_relu", true, "exp nan got 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.net);
    const std::string out = work() + "/out_" + c.net;
    const qytest::CommandResult r =
        run_tool(work(), std::string("--model=") + dir + "/" + c.net + ".pt --shapes=[1,3,8,8]" +
                             (c.nan_inputs ? " --input_folder=" + dir + "/inputs" : std::string()) +
                             " --target=QY7104X --cmp=true --outdir=" + out);
    const std::string tail = r.output.substr(r.output.size() > 4000 ? r.output.size() - 4000 : 0);
    if (c.stop == nullptr) {
      ASSERT_EQ(r.status, 0) << tail;
      EXPECT_NE(r.output.find("comparison passed"), std::string::npos) << tail;
    } else {
      EXPECT_NE(r.status, 0) << tail;
      EXPECT_NE(r.output.find(c.stop), std::string::npos) << tail;
      EXPECT_NE(r.output.find("result check failed in layer_id=0 type=QYNET_CONV"),
                std::string::npos)
          << tail;
      EXPECT_NE(access((out + "/compilation.qymodel").c_str(), F_OK), 0) << tail;
    }
  }
}

// The special-function ranges of docs/frontends/common.md: the chip's log,
// log1p, log2 and log10 pass the check over the whole positive float range
// (log-uniform from 1e-30 up to the largest floats; log1p up to 1e38, past
// which PyTorch's is inf); the log of 0 is the clamp's, not -inf, and the
// check stops there naming the layer; an exp whose result is subnormal
// gives 0, within the bound of its tensor.
TEST_F(QynetpTool, LogAndExpRangesAreCheckedAsDocumented) {
  static const std::string dir = qytest::make_fixture_dir(R"PY(
import os
import numpy as np
import torch


class Fn(torch.nn.Module):
    def __init__(self, f):
        super().__init__()
        self.f = f

    def forward(self, x):
        return self.f(x)


for name, f in (("log", torch.log), ("log1p", torch.log1p), ("log2", torch.log2),
                ("log10", torch.log10), ("exp", torch.exp)):
    torch.jit.trace(Fn(f), torch.ones(1, 4)).save(out + "/" + name + ".pt")
spread = np.geomspace(1e-30, 3.4e38, 1024).astype(np.float32)
spread[1:8] = [1e38, 5.7e37, 6e37, 2.0 ** 126, 2.0 ** 127, np.finfo(np.float32).max, 1.0]
# PyTorch's float log1p is inf above 1e38.
spread1p = np.geomspace(1e-30, 1e38, 1024).astype(np.float32)
spread1p[1:6] = [5.7e37, 6e37, 2.0 ** 126, 9e37, 1.0]
for name, v in (("big", [[1.0, 5e37, 6e37, 3e38]]), ("small", [[0.0, -80.0, -88.0, -100.0]]),
                ("zero", [[1.0, 0.0, 2.0, 3.0]]), ("spread", spread.reshape(4, 256)),
                ("spread1p", spread1p.reshape(4, 256))):
    os.makedirs(out + "/" + name)
    np.save(out + "/" + name + "/input0.npy", np.array(v, np.float32))
)PY");
  ASSERT_FALSE(dir.empty());
  const struct {
    const char* net;
    const char* inputs;
    const char* shapes;
    bool passes;
  } cases[] = {{"log", "big", "[1,4]", true},          {"log", "spread", "[4,256]", true},
               {"log1p", "spread1p", "[4,256]", true}, {"log2", "spread", "[4,256]", true},
               {"log10", "spread", "[4,256]", true},   {"log", "zero", "[1,4]", false},
               {"exp", "small", "[1,4]", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.net) + " of " + c.inputs);
    const std::string out = work() + "/" + c.net + "_" + c.inputs;
    const qytest::CommandResult r =
        run_tool(work(), std::string("--model=") + dir + "/" + c.net + ".pt --shapes=" + c.shapes +
                             " --input_folder=" + dir + "/" + c.inputs +
                             " --target=QY7104X --cmp=true --outdir=" + out);
    const std::string tail = r.output.substr(r.output.size() > 4000 ? r.output.size() - 4000 : 0);
    if (c.passes) {
      EXPECT_EQ(r.status, 0) << tail;
      EXPECT_NE(r.output.find("comparison passed"), std::string::npos) << tail;
    } else {
      EXPECT_NE(r.status, 0) << tail;
      EXPECT_NE(r.output.find("result check failed in layer_id=0 type=QYNET_ACTIVE"),
                std::string::npos)
          << tail;
      EXPECT_NE(access((out + "/compilation.qymodel").c_str(), F_OK), 0) << tail;
    }
  }
}

// A masked select's output length depends on the data: compiled with static
// shapes, the net's output holds another number of elements than PyTorch's
// result, and the program stops after the compile with the line naming the
// output, leaving no output folder.
TEST_F(QynetpTool, StaticOutputOfAnotherSizeThanPyTorchsStopsTheRun) {
  static const std::string dir = qytest::make_fixture_dir(R"PY(
import torch


class Select(torch.nn.Module):
    def forward(self, x):
        return torch.masked_select(x, x > 0.5)


torch.jit.trace(Select(), torch.rand(1, 3, 4, 4)).save(out + "/select.pt")
)PY");
  ASSERT_FALSE(dir.empty());
  const std::string out = work() + "/select";
  const qytest::CommandResult r =
      run_tool(work(), "--model=" + dir + "/select.pt --shapes=[1,3,4,4] --target=QY7104X" +
                           " --cmp=true --outdir=" + out);
  const std::string tail = r.output.substr(r.output.size() > 4000 ? r.output.size() - 4000 : 0);
  EXPECT_NE(r.status, 0) << tail;
  EXPECT_NE(r.output.find("where PyTorch's result has ["), std::string::npos) << tail;
  EXPECT_NE(r.output.find(": the compiled net is wrong."), std::string::npos) << tail;
  EXPECT_EQ(r.output.find("Compiling succeeded."), std::string::npos) << tail;
  EXPECT_FALSE(std::filesystem::exists(out)) << tail;
}

// A masked select's sum broadcast against the input: the select keeps one
// axis, so the sum is one element and the product has PyTorch's shape, with
// the check and without (the output guard once met seven axes here).
TEST_F(QynetpTool, AMaskedSelectsSumBroadcastAgainstItsInputHasPyTorchsShape) {
  static const std::string dir = qytest::make_fixture_dir(R"PY(
import torch


class SelectedSumTimesInput(torch.nn.Module):
    def forward(self, x):
        return x * torch.masked_select(x, x > -0.5).sum(0, keepdim=True)


torch.jit.trace(SelectedSumTimesInput(), torch.rand(1, 1, 2, 1)).save(out + "/selsum.pt")
)PY");
  ASSERT_FALSE(dir.empty());
  for (const char* cmp : {"false", "true"}) {
    SCOPED_TRACE(cmp);
    const std::string out = work() + "/selsum_" + cmp;
    const qytest::CommandResult r =
        run_tool(work(), "--model=" + dir + "/selsum.pt --shapes=[1,1,2,1] --target=QY7104X" +
                             " --cmp=" + cmp + " --outdir=" + out);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.find("the compiled net is wrong"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Compiling succeeded."), std::string::npos) << r.output;
    if (std::string(cmp) == "true")
      EXPECT_NE(r.output.find("comparison passed"), std::string::npos) << r.output;
    const qy::ReferenceIO io =
        qy::readReferenceIO(out, [](const std::string& line) { ADD_FAILURE() << line; });
    EXPECT_EQ(io.out_shapes, (std::vector<std::vector<int>>{{1, 1, 2, 1}}));
  }
}

// A net that writes into its input (add_, relu_, mul_): the reference files
// hold the input as given and PyTorch's outputs for it (computed here on a
// copy), with and without a dynamic run.
TEST_F(QynetpTool, InPlaceWritesIntoAnInputLeaveItsReferenceAsGiven) {
  static const std::string dir = qytest::make_fixture_dir(R"PY(
import os
import numpy as np
import torch


class AddInPlace(torch.nn.Module):
    def forward(self, x):
        x.add_(1.0)
        return x * 2


class ReluInPlace(torch.nn.Module):
    def forward(self, x):
        torch.relu_(x)
        return x + 1


class MulInPlace(torch.nn.Module):
    def forward(self, x):
        x.mul_(x)
        return x - 0.5


x = np.random.default_rng(29).standard_normal((2, 3, 4)).astype(np.float32)
os.makedirs(out + "/inputs")
np.save(out + "/inputs/input0.npy", x)
x.tofile(out + "/x.bin")
for name, m in [("add", AddInPlace), ("relu", ReluInPlace), ("mul", MulInPlace)]:
    torch.jit.script(m()).save(out + "/" + name + "_scripted.pt")
    torch.jit.trace(m(), torch.from_numpy(x.copy())).save(out + "/" + name + "_traced.pt")
    m()(torch.from_numpy(x.copy())).numpy().tofile(out + "/" + name + "_y.bin")
)PY");
  ASSERT_FALSE(dir.empty());
  const std::vector<char> x = qytest::read_bytes(dir + "/x.bin");
  // Three axes: a dynamic run of two layers on two axes stops in the C
  // model before any reference is written, whatever they compute.
  const struct {
    const char* form;
    const char* dyn;
  } runs[] = {{"_scripted", "false"}, {"_scripted", "true"}, {"_traced", "false"},
              {"_traced", "true"}};
  for (const char* net : {"add", "relu", "mul"}) {
    const std::vector<char> y = qytest::read_bytes(dir + "/" + std::string(net) + "_y.bin");
    for (const auto& run : runs) {
      const std::string name = std::string(net) + run.form;
      SCOPED_TRACE(name + " --dyn=" + run.dyn);
      const std::string out = work() + "/out_" + name + "_" + run.dyn;
      const qytest::CommandResult r =
          run_tool(work(), "--model=" + dir + "/" + name + ".pt --shapes=[2,3,4] --input_folder=" +
                               dir + "/inputs --target=QY7104X --cmp=true --dyn=" + run.dyn +
                               " --outdir=" + out);
      const std::string tail = r.output.substr(r.output.size() > 4000 ? r.output.size() - 4000 : 0);
      EXPECT_EQ(r.status, 0) << tail;
      EXPECT_EQ(qytest::read_bytes(out + "/input_ref_data.dat"), x);
      EXPECT_EQ(qytest::read_bytes(out + "/output_ref_data.dat"), y);
    }
  }
}

// Nets that write into an input in place and return it or read it after the
// write: the write's result is a tensor of the compiled net, the returned
// value maps to it. Each compiles with the check, scripted and traced,
// static and dynamic; the values the C model was checked against (the
// core's reference files of a library compile) and the tool's reference
// files are PyTorch's, the inputs as given.
TEST_F(QynetpTool, InPlaceWritesIntoAnInputAreComputedAndReturned) {
  static const std::string dir = qytest::make_fixture_dir(R"PY(
import os
import numpy as np
import torch


class MulInPlace(torch.nn.Module):
    def forward(self, x, y):
        x.mul_(y)
        return x, y + 1


class AddInPlace(torch.nn.Module):
    def forward(self, x, y):
        x.add_(y * 0.5)
        return x


class CopyInPlace(torch.nn.Module):
    def forward(self, x, y):
        x.copy_(y)
        return x


class ReluReadAfter(torch.nn.Module):
    def forward(self, x, y):
        torch.relu_(x)
        return x * y, y - x


class SliceAssign(torch.nn.Module):
    def forward(self, x, y):
        x[:, 1:3] = y[:, :2] * 3
        return x


class IndexPut(torch.nn.Module):
    def forward(self, x, y):
        x.index_put_((torch.arange(1, -1, -1),), y * 2)
        return x


rng = np.random.default_rng(37)
x = rng.standard_normal((2, 3, 4)).astype(np.float32)
y = rng.standard_normal((2, 3, 4)).astype(np.float32)
os.makedirs(out + "/inputs")
np.save(out + "/inputs/input0.npy", x)
np.save(out + "/inputs/input1.npy", y)
x.tofile(out + "/x.bin")
y.tofile(out + "/y.bin")
for name, m in [("mul", MulInPlace), ("add", AddInPlace), ("copy", CopyInPlace),
                ("relu", ReluReadAfter), ("slice", SliceAssign), ("index_put", IndexPut)]:
    torch.jit.script(m()).save(out + "/" + name + "_scripted.pt")
    pair = (torch.from_numpy(x.copy()), torch.from_numpy(y.copy()))
    torch.jit.trace(m(), pair).save(out + "/" + name + "_traced.pt")
    r = m()(torch.from_numpy(x.copy()), torch.from_numpy(y.copy()))
    for i, t in enumerate(r if isinstance(r, tuple) else (r,)):
        t.numpy().tofile(out + "/" + name + "_y" + str(i) + ".bin")
)PY");
  ASSERT_FALSE(dir.empty());
  const std::vector<char> x = qytest::read_bytes(dir + "/x.bin");
  const std::vector<char> y = qytest::read_bytes(dir + "/y.bin");
  // A dynamic run of copy_ is left out: its output is a copy of an input,
  // which a dynamic-run net cannot write (as for `return y.clone()`).
  const struct {
    const char* net;
    int outputs;
    bool dyn;
  } nets[] = {{"mul", 2, true},
              {"add", 1, true},
              {"copy", 1, false},
              {"relu", 2, true},
              {"slice", 1, true},
              {"index_put", 1, true}};
  for (const auto& n : nets) {
    for (const char* form : {"_scripted", "_traced"}) {
      for (const bool dyn : {false, true}) {
        if (dyn && !n.dyn) continue;
        const std::string name = std::string(n.net) + form;
        const std::string pt = dir + "/" + name + ".pt";
        SCOPED_TRACE(name + (dyn ? " dynamic" : " static"));
        // The files hold the values in io_info's order: PyTorch's by their
        // names' places among the model's inputs and outputs.
        const auto expected = [&](const std::string& out, bool outputs) {
          const qy::ReferenceIO io =
              qy::readReferenceIO(out, [](const std::string& line) { ADD_FAILURE() << line; });
          const std::vector<std::string> names =
              outputs ? qy::getOutputNames(pt) : qy::getInputNames(pt);
          EXPECT_EQ(static_cast<int>(names.size()), outputs ? n.outputs : 2);
          std::vector<char> all;
          for (const std::string& o : outputs ? io.out_names : io.in_names) {
            const size_t at = std::find(names.begin(), names.end(), o) - names.begin();
            EXPECT_LT(at, names.size()) << o;
            const std::vector<char> v =
                !outputs ? (at == 0 ? x : y)
                         : qytest::read_bytes(dir + "/" + n.net + "_y" + std::to_string(at) + ".bin");
            all.insert(all.end(), v.begin(), v.end());
          }
          EXPECT_EQ(static_cast<int>(io.out_names.size()), n.outputs);
          return all;
        };

        const std::string core = work() + "/core_" + name + (dyn ? "_dyn" : "");
        const auto library_compile = [&] {
          setenv("CMODEL_GLOBAL_MEM_SIZE", "0x20000000", 1);
          const torch::jit::Module module = qy::loadPTFile(pt);
          const std::vector<std::string> ins = qy::getInputNames(module);
          const std::vector<std::string> outs = qy::getOutputNames(module);
          std::vector<char> a = x, b = y;
          std::unordered_map<std::string, qy::Data> data;
          for (size_t i = 0; i < ins.size() && i < 2; ++i) {
            qy::Data d;
            d.shape = {2, 3, 4};
            d.data = i == 0 ? a.data() : b.data();
            d.size = a.size();
            d.dtype = qy::kFP32;
            data[ins[i]] = d;
          }
          const std::unordered_set<std::string> wanted(outs.begin(), outs.end());
          qy::compile(module, "net", "QY7104X", core, data, ins, wanted, true, 2, dyn, false,
                      qy::kCompile, "0 1 ");
        };
        EXPECT_EXIT(
            {
              library_compile();
              std::_Exit(0);
            },
            ::testing::ExitedWithCode(0), "");
        if (std::filesystem::exists(core + "/io_info.dat")) {
          EXPECT_EQ(qytest::read_bytes(core + "/input_ref_data.dat"), expected(core, false));
          EXPECT_EQ(qytest::read_bytes(core + "/output_ref_data.dat"), expected(core, true));
        } else {
          ADD_FAILURE() << "no io_info.dat in " << core;
        }

        const std::string out = work() + "/out_" + name + (dyn ? "_dyn" : "");
        const qytest::CommandResult r =
            run_tool(work(), "--model=" + pt + " --shapes=[2,3,4],[2,3,4] --input_folder=" +
                                 dir + "/inputs --target=QY7104X --cmp=true --dyn=" +
                                 (dyn ? "true" : "false") + " --outdir=" + out);
        const std::string tail =
            r.output.substr(r.output.size() > 4000 ? r.output.size() - 4000 : 0);
        EXPECT_EQ(r.status, 0) << tail;
        if (r.status != 0) continue;
        EXPECT_EQ(qytest::read_bytes(out + "/input_ref_data.dat"), expected(out, false));
        EXPECT_EQ(qytest::read_bytes(out + "/output_ref_data.dat"), expected(out, true));
      }
    }
  }
}

// Writes in place that the walk, which runs each write on a copy, cannot
// hand to a later reader: into a view or reshape whose base is read after
// it, or by a called method into its argument, which the caller reads
// after the call. The compile stops naming the node and why, and leaves no
// model (it once compiled the old values, and the check, against the
// walk's own values, passed).
TEST_F(QynetpTool, InPlaceWritesTheWalkCannotFollowStopAtTheirNode) {
  static const std::string dir = qytest::make_fixture_dir(R"PY(
import torch


class ViewRelu(torch.nn.Module):
    def forward(self, x, y):
        v = x.view(2, 12)
        v.relu_()
        return x + y


class ReshapeAdd(torch.nn.Module):
    def forward(self, x, y):
        v = x.reshape(24)
        v.add_(1.0)
        return x * y


class Rectify(torch.nn.Module):
    def forward(self, x):
        x.relu_()
        return x * 2


class CalleeWrites(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.sub = Rectify()

    def forward(self, x, y):
        z = self.sub(x)
        return x + z + y


# The write one call deeper: the called method passes its argument on to a
# method that writes it.
class PassesOn(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.sub = Rectify()

    def forward(self, x):
        return self.sub(x) + 1


class DeeperCalleeWrites(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.sub = PassesOn()

    def forward(self, x, y):
        z = self.sub(x)
        return x + z + y


pair = (torch.ones(2, 3, 4), torch.ones(2, 3, 4))
for name, m in [("view", ViewRelu), ("reshape", ReshapeAdd), ("callee", CalleeWrites),
                ("deeper_callee", DeeperCalleeWrites)]:
    torch.jit.script(m()).save(out + "/" + name + "_scripted.pt")
    if "callee" not in name:
        torch.jit.trace(m(), pair).save(out + "/" + name + "_traced.pt")
)PY");
  ASSERT_FALSE(dir.empty());
  const char* shared = " writes in place into a tensor that other values of the net share and "
                       "read after it";
  // A trace hands the written argument back from the method as a further
  // output, which the caller reads: that form compiles.
  const struct {
    const char* net;
    std::string says;
    bool traced;
  } nets[] = {{"view", std::string("aten::relu_") + shared, true},
              {"reshape", std::string("aten::add_") + shared, true},
              {"callee", "prim::CallMethod", false},
              {"deeper_callee", "prim::CallMethod", false}};
  for (const auto& n : nets) {
    for (const char* form : {"_scripted", "_traced"}) {
      if (!n.traced && std::string(form) == "_traced") continue;
      const std::string name = std::string(n.net) + form;
      SCOPED_TRACE(name);
      const std::string out = work() + "/out_" + name;
      const qytest::CommandResult r =
          run_tool(work(), "--model=" + dir + "/" + name +
                               ".pt --shapes=[2,3,4],[2,3,4] --target=QY7104X --cmp=true --outdir=" +
                               out);
      EXPECT_EQ(r.status, 255) << r.output;
      EXPECT_NE(r.output.find("node %"), std::string::npos) << r.output;
      EXPECT_NE(r.output.find(n.says), std::string::npos) << r.output;
      if (std::string(n.net).find("callee") != std::string::npos) {
        EXPECT_NE(r.output.find("the called graph writes in place into its argument x"),
                  std::string::npos)
            << r.output;
      }
      EXPECT_FALSE(std::filesystem::exists(out + "/compilation.qymodel"));
    }
  }
}

// A model input that no layer reads (here y): the compiled net has no such
// input, PyTorch's forward still takes it, and the reference files hold
// the compiled net's inputs and PyTorch's outputs for them.
TEST_F(QynetpTool, AnInputNoLayerReadsIsLeftOutOfTheReferences) {
  static const std::string dir = qytest::make_fixture_dir(R"PY(
import os
import numpy as np
import torch


class Unread(torch.nn.Module):
    def forward(self, x, y):
        return x * 2 - 1


rng = np.random.default_rng(31)
x = rng.standard_normal((2, 3)).astype(np.float32)
y = rng.standard_normal((4, 5)).astype(np.float32)
os.makedirs(out + "/inputs")
np.save(out + "/inputs/input0.npy", x)
np.save(out + "/inputs/input1.npy", y)
x.tofile(out + "/x.bin")
(x * 2 - 1).tofile(out + "/y.bin")
torch.jit.script(Unread()).save(out + "/unread_scripted.pt")
torch.jit.trace(Unread(), (torch.from_numpy(x), torch.from_numpy(y))).save(out + "/unread_traced.pt")
)PY");
  ASSERT_FALSE(dir.empty());
  for (const char* form : {"scripted", "traced"}) {
    SCOPED_TRACE(form);
    const std::string out = work() + "/out_" + form;
    const qytest::CommandResult r =
        run_tool(work(), "--model=" + dir + "/unread_" + form +
                             ".pt --shapes=[2,3],[4,5] --input_folder=" + dir +
                             "/inputs --target=QY7104X --cmp=true --outdir=" + out);
    const std::string tail = r.output.substr(r.output.size() > 4000 ? r.output.size() - 4000 : 0);
    EXPECT_EQ(r.status, 0) << tail;
    EXPECT_NE(r.output.find("comparison passed"), std::string::npos) << tail;
    EXPECT_EQ(qytest::read_bytes(out + "/input_ref_data.dat"), qytest::read_bytes(dir + "/x.bin"));
    EXPECT_EQ(qytest::read_bytes(out + "/output_ref_data.dat"),
              qytest::read_bytes(dir + "/y.bin"));
  }
}

// Rows of equal values (a ReLU of inputs below its threshold): the chip's
// arg max takes the first of them as PyTorch does, and a top-k of such rows
// passes the dynamic run's check too.
TEST_F(QynetpTool, TiedRowsGiveTheFrameworksPositions) {
  static const std::string dir = qytest::make_fixture_dir(R"PY(
import torch


class Arg(torch.nn.Module):
    def forward(self, x):
        return torch.argmax(torch.relu(x - 5), dim=1)


class TopK(torch.nn.Module):
    def forward(self, x):
        return torch.topk(torch.relu(x - 5).flatten(1), 3, dim=1)[1]


x = torch.zeros(1, 16, 4, 4)
torch.jit.trace(Arg(), x).save(out + "/arg_tied.pt")
torch.jit.trace(TopK(), x).save(out + "/topk_tied.pt")
)PY");
  ASSERT_FALSE(dir.empty());
  const struct {
    const char* net;
    const char* dyn;
  } cases[] = {{"arg_tied", ""}, {"topk_tied", ""}, {"topk_tied", " --dyn"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.net) + c.dyn);
    const qytest::CommandResult r =
        run_tool(work(), std::string("--model=") + dir + "/" + c.net +
                             ".pt --shapes=[1,16,4,4] --target=QY7104X --cmp=true" + c.dyn +
                             " --outdir=" + work() + "/" + c.net + (*c.dyn ? "_d" : ""));
    const std::string tail = r.output.substr(r.output.size() > 4000 ? r.output.size() - 4000 : 0);
    EXPECT_EQ(r.status, 0) << tail;
    EXPECT_NE(r.output.find("comparison passed"), std::string::npos) << tail;
  }
}

// The traced nets of the rewrite tests, made by one Python run.
const std::string& rewrite_fixtures() {
  static const std::string dir = qytest::make_fixture_dir(R"PY(
import torch
import torch.nn.functional as F


class FoldNet(torch.nn.Module):
    def __init__(self):
        super().__init__()
        torch.manual_seed(3)
        self.conv = torch.nn.Conv2d(3, 4, 3, padding=1)

    def forward(self, x):
        y = 5 - (self.conv(x) - 2)
        y = y.permute(0, 1, 2, 3).relu()
        return y.view(y.size(0), -1) / 4


torch.jit.trace(FoldNet().eval(), torch.rand(1, 3, 8, 8)).save(out + "/fold_net.pt")


class ChainNet(torch.nn.Module):
    def __init__(self):
        super().__init__()
        torch.manual_seed(7)
        self.conv = torch.nn.Conv2d(3, 4, 3, padding=1)

    def forward(self, x):
        y = self.conv(x)
        s = y * torch.sigmoid(y)
        m = s * torch.tanh(F.softplus(s))
        return m, m.flatten(0, 2)[torch.tensor([1, 3, 5])]


torch.jit.trace(ChainNet().eval(), torch.rand(2, 3, 8, 8)).save(out + "/chain_net.pt")


class HardSwishPreluNet(torch.nn.Module):
    def __init__(self):
        super().__init__()
        torch.manual_seed(5)
        self.conv = torch.nn.Conv2d(3, 4, 3, padding=1)

    def forward(self, x):
        y = self.conv(x)
        h = y * F.relu6(y + 3) / 6
        return F.relu(h) + torch.clamp(h, max=0) * 0.25


torch.jit.trace(HardSwishPreluNet().eval(), torch.rand(2, 3, 8, 8)).save(out + "/hswish_prelu_net.pt")
)PY");
  return dir;
}

// A traced net whose flatten target is computed from its input's size and
// which holds an identity permute and a chain of constant operations
// compiles checked on the C model; the exported graph after the rewrites
// keeps neither the permute nor the chain's extra layers.
TEST_F(QynetpTool, FoldsSizeArithmeticIdentityLayersAndConstantChains) {
  if (!qytest::python_has_module("torch")) GTEST_SKIP() << "torch not available";
  const std::string& dir = rewrite_fixtures();
  ASSERT_FALSE(dir.empty());
  const ExportedRun e = compile_exporting_graphs(work(), dir + "/fold_net.pt", "[1,3,8,8]");
  ASSERT_EQ(e.run.status, 0) << e.tail;
  EXPECT_NE(e.run.output.find("comparison passed"), std::string::npos) << e.tail;
  ASSERT_FALSE(e.after.empty()) << "no after.dot in " << work();
  const std::string& text = e.after;
  EXPECT_EQ(text.find("TRANSPOSE"), std::string::npos) << text;
  // 5 - (x - 2) is one 7 - x; the division by 4 is the other.
  EXPECT_NE(text.find(":CONST_BINARY(SUB)R7.000000"), std::string::npos) << text;
  EXPECT_NE(text.find(":CONST_BINARY(MUL)0.250000"), std::string::npos) << text;
  size_t binaries = 0;
  for (size_t at = text.find(":CONST_BINARY("); at != std::string::npos;
       at = text.find(":CONST_BINARY(", at + 1))
    ++binaries;
  EXPECT_EQ(binaries, 2u) << text;
  EXPECT_NE(text.find(":RESHAPE"), std::string::npos) << text;
  EXPECT_EQ(text.find("SHAPE_REF"), std::string::npos) << text;
}

// Activations spelled as primitive operations in a traced net, and a gather
// by constant indices in steps of two, compile checked on the C model; the
// graph after the rewrites has one layer for each SiLU and Mish chain and a
// strided slice for the gather. (Batch 2: a product of two tensors of batch 1
// stays a broadcasting binary, which the activation patterns do not read.)
TEST_F(QynetpTool, ActivationChainsAndAGatherByStepsBecomeOneLayerEach) {
  if (!qytest::python_has_module("torch")) GTEST_SKIP() << "torch not available";
  const std::string& dir = rewrite_fixtures();
  ASSERT_FALSE(dir.empty());
  const ExportedRun e = compile_exporting_graphs(work(), dir + "/chain_net.pt", "[2,3,8,8]");
  ASSERT_EQ(e.run.status, 0) << e.tail;
  EXPECT_NE(e.run.output.find("comparison passed"), std::string::npos) << e.tail;
  ASSERT_FALSE(e.after.empty()) << "no after.dot in " << work();
  const std::string& text = e.after;
  for (const char* kept : {":ACTIVE(SILU)", ":ACTIVE(MISH)", ":STRIDESLICE"})
    EXPECT_NE(text.find(kept), std::string::npos) << kept << "\n" << text;
  for (const char* gone : {"SIGMOID", "SOFT_PLUS", "TANH", "ELTWISE_BINARY", "CPU("})
    EXPECT_EQ(text.find(gone), std::string::npos) << gone << "\n" << text;
}

// Hard-swish and PReLU spelled as primitive operations in a traced float
// net stay primitive layers: the ReLU6 joins the +3 addition before the
// broadcasting product turns element-wise, and the negative branch is a
// float constant product, not the shifted 8-bit one that makes a PReLU. The
// layers left compile checked on the C model.
TEST_F(QynetpTool, TracedHardSwishAndPreluStayPrimitiveAndPassTheCheck) {
  if (!qytest::python_has_module("torch")) GTEST_SKIP() << "torch not available";
  const std::string& dir = rewrite_fixtures();
  ASSERT_FALSE(dir.empty());
  const ExportedRun e =
      compile_exporting_graphs(work(), dir + "/hswish_prelu_net.pt", "[2,3,8,8]");
  ASSERT_EQ(e.run.status, 0) << e.tail;
  EXPECT_NE(e.run.output.find("comparison passed"), std::string::npos) << e.tail;
  ASSERT_FALSE(e.after.empty()) << "no after.dot in " << work();
  const std::string& text = e.after;
  const size_t add = text.find(":CONST_BINARY(ADD)3.000000");
  ASSERT_NE(add, std::string::npos) << text;
  const size_t line_end = text.find('\n', add);
  EXPECT_NE(text.substr(add, line_end - add).find("relu_upper_limit = 6.000000"),
            std::string::npos)
      << text;
  for (const char* kept : {":ELTWISE_BINARY(MUL)", ":CONST_BINARY(MIN)", ":RELU|"})
    EXPECT_NE(text.find(kept), std::string::npos) << kept << "\n" << text;
}

// The same CNN for the QY7102 on its recording stand-in: every layer is
// generated by the QY7102 classes, the model is written and its command
// groups hold the commands the stand-in appended (its DMA commands those
// qycompiler_issue_command handed over).
TEST_F(QynetpTool, CompilesATracedCnnForTheQy7102OnItsStandIn) {
  compile_and_check_on_stand_in(work(), "QY7102", model("small_cnn.pt"), "");
}


// Traced nets for the QY7104's resampling and split classes: a softmax
// head, bilinear interpolation, nearest upsampling and group norm; the
// data-movement net with a split (torch.split and chunk) added.
const char* kStandInResampleScript = R"PY(
import torch.nn.functional as F


class Resample(torch.nn.Module):
    def __init__(self):
        super().__init__()
        torch.manual_seed(41)
        self.conv = torch.nn.Conv2d(3, 8, 3, padding=1)
        self.norm = torch.nn.GroupNorm(2, 8)

    def forward(self, x):
        y = torch.relu(self.conv(x))
        y = F.interpolate(y, scale_factor=2, mode="bilinear", align_corners=False)
        y = F.interpolate(self.norm(y), scale_factor=2, mode="nearest")
        return torch.softmax(y, 1)


class MovementSplit(torch.nn.Module):
    def __init__(self):
        super().__init__()
        torch.manual_seed(34)
        self.conv = torch.nn.Conv2d(3, 8, 3, padding=1)
        self.side = torch.nn.Conv2d(8, 4, 1)

    def forward(self, x):
        y = torch.relu(self.conv(x))
        a, b = torch.split(y, [3, 5], 1)
        c, d = torch.chunk(torch.cat([b, self.side(y)], 1), 2, 1)
        z = torch.nn.functional.pad(torch.cat([c, a * d[:, :3]], 1), (1, 1, 2, 0))
        z = z[:, 2:10, 1:9, :]
        return z.permute(0, 1, 3, 2).reshape(1, 6, 80)


torch.jit.trace(Resample().eval(), torch.zeros(1, 3, 8, 8)).save(out + "/resample.pt")
torch.jit.trace(MovementSplit().eval(), torch.zeros(1, 3, 8, 8)).save(out + "/movement_split.pt")
)PY";

const std::string& stand_in_resample_fixtures() {
  static const std::string dir = [] {
    if (!qytest::python_has_module("torch")) return std::string();
    return qytest::make_fixture_dir(kStandInResampleScript);
  }();
  return dir;
}

// Softmax, bilinear interpolation, nearest upsampling and group norm
// compiled for the QY7104 on its stand-in.
TEST_F(QynetpTool, CompilesTracedResamplingForTheQy7104OnItsStandIn) {
  if (stand_in_resample_fixtures().empty()) GTEST_SKIP() << "Debian's python3 lacks torch";
  compile_traced_on_qy7104_stand_in(
      work(), stand_in_resample_fixtures() + "/resample.pt", "[1,3,8,8]",
      {"nodechip_softmax_forward_parallel", "nodechip_interp_forward_parallel",
       "nodechip_upsample_forward_parallel_with_data_split|nodechip_upsample_forward_local",
       "nodechip_group_norm|nodechip_group_norm_local"});
}

// The data-movement net with its split steps compiled for the QY7104 on its
// stand-in.
TEST_F(QynetpTool, CompilesTracedDataMovementWithSplitsForTheQy7104OnItsStandIn) {
  if (stand_in_resample_fixtures().empty()) GTEST_SKIP() << "Debian's python3 lacks torch";
  compile_traced_on_qy7104_stand_in(
      work(), stand_in_resample_fixtures() + "/movement_split.pt", "[1,3,8,8]",
      {"nodechip_concat_md|nodechip_concat_local_v2", "nodechip_pad|nodechip_pad_local",
       "nodechip_split_tf_md|nodechip_split_tf_local"});
}

// A traced 3-D net (convolution, max pooling, transposed convolution)
// compiled for the QY7104 on its stand-in: the 3-D kernels are generated
// and the model's command groups hold exactly what the stand-in appended.
const char* kVolumeScript = R"PY(
class Volume(torch.nn.Module):
    def __init__(self):
        super().__init__()
        torch.manual_seed(41)
        self.conv = torch.nn.Conv3d(3, 4, 3, padding=1)
        self.pool = torch.nn.MaxPool3d(2)
        self.up = torch.nn.ConvTranspose3d(4, 2, 2, stride=2)

    def forward(self, x):
        return self.up(self.pool(self.conv(x)))


torch.jit.trace(Volume().eval(), torch.rand(1, 3, 4, 8, 8)).save(out + "/volume.pt")
)PY";

TEST_F(QynetpTool, CompilesATracedVolumeNetForTheQy7104OnItsStandIn) {
  if (!qytest::python_has_module("torch")) GTEST_SKIP() << "torch not available";
  static const std::string dir = qytest::make_fixture_dir(kVolumeScript);
  ASSERT_FALSE(dir.empty());
  compile_traced_on_qy7104_stand_in(
      work(), dir + "/volume.pt", "[1,3,4,8,8]",
      {"nodechip_conv3d_parallel|nodechip_conv3d_local",
       "nodechip_pooling3d_forward_parallel|nodechip_pooling3d_local", "nodechip_deconv3d"});
}

// A traced two-layer LSTM with a linear head on its last step compiled for
// the QY7104 on its stand-in: the LSTM goes to the chip's PyTorch LSTM
// kernel, and the model's command groups hold, in order, exactly the
// commands the stand-in appended.
TEST_F(QynetpTool, CompilesATracedLstmForTheQy7104OnItsStandIn) {
  ASSERT_FALSE(sequence_fixtures().empty());
  compile_traced_on_qy7104_stand_in(work(), sequence_fixtures() + "/lstm2.pt", "[1,7,16]",
                                    {"nodechip_pytorch_lstm"});
}

}  // namespace

// A NaN or an infinity in a weight or in the input: the framework's result
// holds NaN or infinities, which the check matches only with themselves, so
// a pass says nothing of those elements: the value is named (tensor, first
// index) and a pass says so too. The chip's ReLU gives 0 for a NaN where
// PyTorch's keeps it: that difference fails at the convolution; without the
// ReLU the chip's convolution and linear layer carry the NaN as PyTorch does.
TEST_F(QynetpTool, NonFiniteWeightsAndInputsAreNamed) {
  const std::string make = std::string(QY_TEST_PYTHON) + " -c \"\nimport numpy as np, torch\n"
      "torch.manual_seed(0)\n"
      "class Net(torch.nn.Module):\n"
      "    def __init__(s):\n"
      "        super().__init__()\n"
      "        s.conv = torch.nn.Conv2d(3, 4, 3, padding=1)\n"
      "        s.fc = torch.nn.Linear(256, 5)\n"
      "        s.act = torch.nn.ReLU()\n"
      "    def forward(s, x):\n"
      "        return s.fc(torch.flatten(s.act(s.conv(x)), 1))\n"
      "def save(name, change, act=True):\n"
      "    n = Net().eval()\n"
      "    if not act: n.act = torch.nn.Identity()\n"
      "    with torch.no_grad(): change(n)\n"
      "    torch.jit.trace(n, torch.zeros(1, 3, 8, 8)).save(name + '.pt')\n"
      "save('clean', lambda n: None)\n"
      "save('fc_nan', lambda n: n.fc.weight.__setitem__((2, 7), float('nan')))\n"
      "save('fc_inf', lambda n: n.fc.bias.__setitem__(1, float('inf')))\n"
      "save('no_relu', lambda n: None, False)\n"
      "for d, v in (('in_nan', np.nan), ('in_inf', np.inf)):\n"
      "    x = np.random.default_rng(1).uniform(0, 1, (1, 3, 8, 8)).astype(np.float32)\n"
      "    x[0, 1, 2, 3] = v\n"
      "    import os; os.makedirs(d, exist_ok=True); np.save(d + '/input0.npy', x)\n\"";
  const qytest::CommandResult py = qytest::run_command("cd '" + work() + "' && " + make);
  ASSERT_EQ(py.status, 0) << py.output;
  const struct {
    const char* model;
    const char* input;  // folder, or "" for generated inputs
    int status;
    const char* what;   // the tensor the line names
    const char* named;  // what it says of its values
  } cases[] = {
      // The weight as the compiler holds it: the linear layer's transposed.
      {"fc_nan", "", 0, "constant tensor 'layer-13_weight' read by layer_id=3 type=QYNET_FC",
       "holds 1 non-finite value(s) of 1280, first at index 37: nan"},
      {"fc_inf", "", 0, "constant tensor 'layer-13_bias' read by layer_id=3 type=QYNET_FC",
       "holds 1 non-finite value(s) of 5, first at index 1: +inf"},
      {"clean", "in_nan", 255, "net input 'x.1' ",
       "holds 1 non-finite value(s) of 192, first at index 83: nan"},
      {"clean", "in_inf", 0, "net input 'x.1' ",
       "holds 1 non-finite value(s) of 192, first at index 83: +inf"},
      // Without the ReLU the chip's arithmetic carries the NaN as PyTorch's.
      {"no_relu", "in_nan", 0, "net input 'x.1' ",
       "holds 1 non-finite value(s) of 192, first at index 83: nan"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.model) + " " + c.input);
    const std::string out = work() + "/out_" + c.model + c.input;
    const qytest::CommandResult r = run_tool(
        work(), "--model=" + work() + "/" + c.model + ".pt --shapes=[1,3,8,8] --target=QY7104X" +
                    (*c.input ? std::string(" --input_folder=") + work() + "/" + c.input : "") +
                    " --outdir=" + out);
    const std::string tail = r.output.substr(r.output.size() > 4000 ? r.output.size() - 4000 : 0);
    EXPECT_EQ(r.status, c.status) << tail;
    const size_t line = r.output.find(c.what);
    ASSERT_NE(line, std::string::npos) << tail;
    EXPECT_NE(r.output.substr(line, r.output.find('\n', line) - line).find(c.named),
              std::string::npos)
        << tail;
    if (c.status == 0) {
      EXPECT_NE(r.output.find("comparison passed"), std::string::npos) << tail;
      EXPECT_NE(r.output.find("the framework's value is not finite at index"), std::string::npos)
          << tail;
    } else {
      // A number where PyTorch has a NaN fails the convolution's tensor.
      EXPECT_NE(r.output.find("exp nan got 0"), std::string::npos) << tail;
      EXPECT_EQ(r.output.find("comparison passed"), std::string::npos) << tail;
      EXPECT_FALSE(std::filesystem::exists(out + "/compilation.qymodel"));
    }
  }
  // A net without such values says nothing of them.
  const qytest::CommandResult clean = run_tool(
      work(), "--model=" + work() + "/clean.pt --shapes=[1,3,8,8] --target=QY7104X --outdir=" +
                  work() + "/out_clean");
  EXPECT_EQ(clean.status, 0) << clean.output;
  EXPECT_EQ(clean.output.find("non-finite"), std::string::npos) << clean.output;
  EXPECT_EQ(clean.output.find("not finite"), std::string::npos) << clean.output;
}
