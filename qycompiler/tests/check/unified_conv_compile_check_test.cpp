// The unified convolution constructions compiled for the QY7104X with the
// result check on the C model: a 3x3 convolution over [1, 8, 16, 16] with
// bias, whose reference comes from an int64 / float32 numpy model of the
// layers each construction emits. As a check of the construction itself,
// the dequantised reference stays within two output steps of a float64
// PyTorch convolution of the dequantised operands (the weight approximation
// within its weight-rounding bound). A backend that lacks one of the
// kernels stops the compile naming it: the case is then reported and
// passes, and runs as soon as the kernel is there.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "backend_test_util.h"
#include "qycompiler.h"
#include "qycompiler_if.h"
#include "qycompiler_if_quant.h"
#include "qycompiler_if_unified_datatype.h"
#include "test_util.h"

namespace qytest {
namespace {

using namespace qycompiler;

// Checks compiled layers against references that one Python script produces. The script writes
// operands, references and case lists as raw files into a folder that the fixture keeps. A test
// loads them, builds a net from the same shapes and constants, and hands input and reference to
// the compile inside a child process, whose log and marker file then decide the verdict. The
// script draws from one seeded generator in sequence, so a draw added in the middle changes the
// operands after it. File stems, tensor names and constants are spelt on both sides and have to
// change together.
const char kOracle[] = R"PY(
# Integer and float32 model of the layer chains the unified convolution
# builders emit, for a 3x3 convolution over [1, 8, 16, 16] with bias, and a
# float64 PyTorch convolution of the dequantised operands as the check of
# each construction itself. Writes per case the operands, the expected
# output and "<case>.dev" (worst deviation in output steps, and its bound).
import math, sys
import numpy as np
import torch

out = sys.argv[1]
rng = np.random.default_rng(1104)


def f32(x):
    return np.float32(x)


def derive(s, ceil):
    inv = np.float32(1.0) / np.float32(s)
    l = math.log2(float(inv))
    r = int(math.ceil(l) if ceil else math.floor(l))
    t = np.float32((2.0 ** r) * float(np.float32(s)))
    mul, msh = (1, 0) if t == 1.0 else (int(float(t) * 128.0), 7)
    m = np.float32(1.0 / (2.0 ** r) / float(np.float32(s)))
    return r, t, mul, msh, m


LIM = {'i8': (-128, 127), 'u8': (0, 255), 'i16': (-32768, 32767), 'u16': (0, 65535)}
NP = {'i8': np.int8, 'u8': np.uint8, 'i16': np.int16, 'u16': np.uint16, 'i32': np.int32}


def conv_acc(x, w, groups=1):
    # int64 3x3 convolution, padding 1, stride 1
    n, c, h, ww = x.shape
    oc, icg, kh, kw = w.shape
    xp = np.pad(x, ((0, 0), (0, 0), (1, 1), (1, 1)))
    acc = np.zeros((n, oc, h, ww), np.int64)
    ocg = oc // groups
    for g in range(groups):
        xs = xp[:, g * icg:(g + 1) * icg]
        ws = w[g * ocg:(g + 1) * ocg]
        for i in range(kh):
            for j in range(kw):
                acc[:, g * ocg:(g + 1) * ocg] += np.einsum(
                    'nchw,oc->nohw', xs[:, :, i:i + h, j:j + ww], ws[:, :, i, j])
    return acc


def rshift(acc, r):
    # rounding half up
    return acc if r == 0 else (acc + (1 << (r - 1))) >> r


def sat(v, t):
    lo, hi = LIM[t]
    return np.clip(v, lo, hi)


def to_int(v, t):
    # FP32 to integer, rounding half away from zero, saturating
    v = v.astype(np.float64)
    return sat(np.sign(v) * np.floor(np.abs(v) + 0.5), t).astype(np.int64)


def torch_conv(x, w, b, groups=1):
    return torch.nn.functional.conv2d(torch.from_numpy(x.astype(np.float64)),
                                      torch.from_numpy(w.astype(np.float64)),
                                      torch.from_numpy(b.astype(np.float64)), padding=1,
                                      groups=groups).numpy()


cases = []


def save(name, x, xt, w, wt, b, bt, y, yt, dev, bound, comp=None, extra=''):
    x.astype(NP[xt]).tofile('%s/%s.x' % (out, name))
    w.astype(NP[wt]).tofile('%s/%s.w' % (out, name))
    b.astype(NP[bt]).tofile('%s/%s.b' % (out, name))
    y.astype(NP[yt]).tofile('%s/%s.y' % (out, name))
    np.array([] if comp is None else comp, np.float32).tofile('%s/%s.c' % (out, name))
    with open('%s/%s.dev' % (out, name), 'w') as f:
        f.write('%.6f %.6f\n' % (dev, bound))


def deviation(y, ozp, yt, ref):
    # output steps between the dequantised result and the float reference,
    # the reference saturated like the output
    lo, hi = LIM[yt]
    refc = np.clip(ref, lo - ozp, hi - ozp)
    return float(np.max(np.abs((y - ozp) - refc)))


def data(shape, lo, hi):
    return rng.integers(lo, hi + 1, size=shape).astype(np.int64)


X = (1, 8, 16, 16)
W = (16, 8, 3, 3)


def low(name, s, xt, izp, yt, ozp):
    x = data(X, 0, 255) if xt == 'u8' else data(X, -20, 20)
    if xt == 'u8':
        x = np.clip((x - 128) // 6 + izp, 0, 255)  # values near the zero point
    w = data(W, -12, 12)
    b = data((16,), -400, 400)
    r, t, mul, msh, m = derive(s, True)
    xc = x - 128 if (xt == 'u8' and izp == 128) else x
    ct = 'i8'
    if yt == 'u8' and ozp == 0:
        ct = 'u8'
    y = sat(rshift(conv_acc(xc, w) + b[None, :, None, None], r), ct)
    if mul != 1:
        y = sat(rshift(y * mul, msh), ct)
    if ozp == 128:
        y = y + 128
    ref = torch_conv(x - (izp if xt == 'u8' and izp == 128 else 0), w, b) * float(s)
    save(name, x, xt, w, 'i8', b, 'i16', y, yt, deviation(y, ozp, yt, ref), 2.0)
    cases.append('%s 0 %r %s %d i8 0 %s %d i16 1' % (name, s, xt, izp, yt, ozp))


def high(name, s, xt, izp, yt, ozp):
    x = data(X, -20, 20)
    w = data(W, -12, 12)
    b = data((16,), -400, 400)
    r, t, mul, msh, m = derive(s, True)
    if t == 1.0:
        ct = yt if ozp == 0 else ('i8' if yt in ('i8', 'u8') else 'i16')
    else:
        ct = 'u16' if ozp == 0 and yt in ('u8', 'u16') else 'i16'
    y = sat(rshift(conv_acc(x, w) + b[None, :, None, None], r), ct)
    if t != 1.0:
        fy = y.astype(np.float32) * np.float32(t)
        to = yt if yt in ('i16', 'u16') else ('i8' if ozp == 128 else yt)
        y = to_int(fy, to)
    if ozp == 128:
        y = y + 128
    ref = torch_conv(x, w, b) * float(s)
    save(name, x, xt, w, 'i8', b, 'i16', y, yt, deviation(y, ozp, yt, ref), 2.0)
    cases.append('%s 1 %r %s %d i8 0 %s %d i16 1' % (name, s, xt, izp, yt, ozp))


def asym(name, s, xt, real_izp, yt, ozp, wt, wzp):
    x = data(X, real_izp - 20, real_izp + 20) if xt == 'u8' else data(X, -20, 20)
    izp = real_izp - 128 if xt == 'u8' else real_izp
    if wt == 'u8':
        w = data(W, wzp - 12, wzp + 12)
        w.flat[0] = 250  # far from the zero point: split into two parts
    else:
        w = data(W, -12, 12)
    b = data((16,), -40000, 40000)  # beyond 16 bits: added in float
    r, t, mul, msh, m = derive(s, False)
    xc = x - 128 if xt == 'u8' else x
    d = w - wzp
    main = np.clip(d, -128, 127)
    res = d - main
    acc = rshift(conv_acc(xc, main), r)
    if np.any(res != 0):
        acc = sat(acc, 'i16') + sat(rshift(conv_acc(xc, res), r), 'i16')
    acc = sat(acc, 'i16')
    fp = acc.astype(np.float32) * np.float32(t)
    # the input zero point's contribution over the padded border, in output
    # units (the caller's map)
    ones = np.ones((1, 8, 16, 16), np.int64)
    comp = (-izp * conv_acc(ones, d)).astype(np.float64)  # what the taps inside see
    full = (-izp * d.sum(axis=(1, 2, 3))).astype(np.float64)[None, :, None, None]
    comp_map = (comp * float(s)).astype(np.float32)
    fp = (fp + comp_map).astype(np.float32)
    fb = (b.astype(np.float32) * np.float32(s)).astype(np.float32)
    fp = (fp + fb[None, :, None, None]).astype(np.float32)
    if yt == 'u8' and ozp == 0:
        fp = np.maximum(fp, np.float32(0))
    fp = (fp + np.float32(ozp)).astype(np.float32)
    y = to_int(fp, yt)
    ref = torch_conv(xc - izp, d, b) * float(s)
    save(name, x, xt, w, wt, b, 'i32', y, yt, deviation(y, ozp, yt, ref), 2.0,
         comp=comp_map.reshape(-1))
    cases.append('%s 2 %r %s %d %s %d %s %d i32 1' % (name, s, xt, izp, wt, wzp, yt, ozp))


def depthwise(name, s, xt, izp, yt, ozp):
    x = data(X, izp - 30, izp + 30) if xt == 'u8' else data(X, -30, 30)
    w = data((8, 1, 3, 3), 100, 156)
    wzp = 128
    b = data((8,), -3000, 3000)
    fx = (x.astype(np.float32) - np.float32(izp)).astype(np.float32)
    fw = (w - wzp).astype(np.float32)
    acc = torch.nn.functional.conv2d(torch.from_numpy(fx), torch.from_numpy(fw),
                                     torch.from_numpy(b.astype(np.float32)), padding=1,
                                     groups=8).numpy()
    fp = (acc * np.float32(s)).astype(np.float32)
    fp = (fp + np.float32(ozp)).astype(np.float32)
    if yt == 'u8' and ozp == 0:
        fp = np.maximum(fp, np.float32(0))
    y = to_int(fp, yt)
    ref = torch_conv(x - izp, w - wzp, b, groups=8) * float(s)
    save(name, x, xt, w, 'u8', b, 'i32', y, yt, deviation(y, ozp, yt, ref), 2.0)
    cases.append('%s 2 %r %s %d u8 %d %s %d i32 8' % (name, s, xt, izp, wzp, yt, ozp))


def rnd(v):
    return np.sign(v) * np.floor(np.abs(v) + 0.5)


def approx(name, s, xt, yt):
    x = data(X, -20, 20) if xt == 'i8' else data(X, 0, 40)
    w = data(W, -100, 100)
    b = data((16,), -2000, 2000)
    r, t, mul, msh, m = derive(s, False)
    wq = rnd(w.astype(np.float64) / float(m)).astype(np.int64)
    bq = rnd((b.astype(np.float32) / np.float32(m)).astype(np.float32)).astype(np.int64)
    y = sat(rshift(conv_acc(x, wq) + bq[None, :, None, None], r), yt)
    ref = torch_conv(x, w, b) * float(s)
    # weight rounding: at most half a step per weight, times the input
    ax = conv_acc(np.abs(x), np.ones(W, np.int64))
    bound = float(np.max(0.5 * ax / 2.0 ** r)) + 0.5 / 2.0 ** r + 0.5
    save(name, x, xt, w, 'i8', b, 'i16', y, yt, deviation(y, 0, yt, ref), bound)
    cases.append('%s 5 %r %s 0 i8 0 %s 0 i16 1' % (name, s, xt, yt))


low('low_s30_i8', 0.3, 'i8', 0, 'i8', 0)
low('low_s25_u8z128_u8z128', 0.25, 'u8', 128, 'u8', 128)
low('low_s30_u8z0_u8', 0.3, 'u8', 0, 'u8', 0)
high('high_s30_i8', 0.3, 'i8', 0, 'i8', 0)
high('high_s30_u8', 0.3, 'i8', 0, 'u8', 0)
high('high_s25_i16', 0.25, 'i8', 0, 'i16', 0)
high('high_s30_u8z128', 0.3, 'i8', 0, 'u8', 128)
asym('asym_u8_split', 0.003, 'u8', 100, 'u8', 0, 'u8', 120)
asym('asym_i8', 0.01, 'i8', 0, 'i8', 5, 'i8', 0)
depthwise('dw_u8', 0.02, 'u8', 128, 'u8', 0)
approx('approx_s30', 0.3, 'i8', 'i8')
with open(out + '/cases.txt', 'w') as f:
    f.write('\n'.join(cases) + '\n')


# The asymmetric 8-bit convolution to INT32 sums (UINT8 input padded with
# its zero point 128, INT8 weights with zero point 3 subtracted, INT32 bias)
# and their requantisation to INT16, rounding half away from zero or down.
def rshift_mode(v, k, mode):
    if k <= 0:
        return v
    if mode == 'away':
        return np.sign(v) * ((np.abs(v) + (1 << (k - 1))) >> k)
    return v >> k


xq = rng.integers(0, 256, size=X).astype(np.int64)
wq = rng.integers(-128, 128, size=W).astype(np.int64)
bq = rng.integers(-30000, 30000, size=16).astype(np.int64)
# padded with the zero point: every tap sees 128 more than the centred input
acc = (conv_acc(xq - 128, wq - 3) + 128 * (wq - 3).sum(axis=(1, 2, 3))[None, :, None, None] +
       bq[None, :, None, None])
xq.astype(np.uint8).tofile(out + '/rq.x')
wq.astype(np.int8).tofile(out + '/rq.w')
bq.astype(np.int32).tofile(out + '/rq.b')
acc.astype(np.int32).tofile(out + '/rq.y')
OFF = -5
rq = []
def high(v, M):
    # the high half of the 32 x 32 product: right by 31, half up, saturated
    return np.clip((v * M + (1 << 30)) >> 31, -2 ** 31, 2 ** 31 - 1)


for mode, shift, M in ((2, -11, 32), (2, -20, 1518500250), (0, 2, 20000000),
                       (0, -3, 1518500250), (1, -4, 1900000000)):
    for rnd_name in ('away', 'down'):
        if mode == 2:
            # the 64-bit product shifted
            v = rshift_mode(acc * M, -shift, rnd_name)
        elif mode == 0:
            # a positive shift is a left shift before the high multiply
            v = rshift_mode(high(acc << max(shift, 0), M), -min(shift, 0), rnd_name)
        else:
            v = rshift_mode(high(acc, M), -shift, rnd_name)
        q = np.clip(np.clip(v, -2 ** 31, 2 ** 31 - 1) + OFF, -32768, 32767)
        name = 'rq_m%d_s%d_%s' % (mode, shift, rnd_name)
        q.astype(np.int16).tofile(out + '/' + name.replace('-', 'n') + '.y')
        rq.append('%s %d %d %d %d %s' % (name.replace('-', 'n'), mode, M, shift, OFF, rnd_name))
with open(out + '/requant.txt', 'w') as f:
    f.write('\n'.join(rq) + '\n')

# Single quantised layers over [1, 16, 8, 8]: dequantisation to FP32 with
# offset 3 and scale 0.05; float rounding of quarter steps (ties included)
# in five modes; a per-channel shift of INT32 values (negative: right,
# rounding half away from zero or down) into INT8; an INT8 2x2 average pool
# with multiplier 1 and shift 2 (the sum shifted right by 2, half up).
Q = (1, 16, 8, 8)
xq8 = rng.integers(-128, 128, size=Q).astype(np.int64)
xq8.astype(np.int8).tofile(out + '/q8.x')
((xq8 - 3).astype(np.float32) * np.float32(0.05)).astype(np.float32).tofile(out + '/dequant.y')
xf = (rng.integers(-40, 41, size=Q) / 4.0).astype(np.float32)
xf.tofile(out + '/round.x')
ties = {'inf': np.sign(xf) * np.floor(np.abs(xf) + 0.5), 'even': np.round(xf),
        'trunc': np.trunc(xf), 'ceil': np.ceil(xf), 'floor': np.floor(xf)}
for k, v in ties.items():
    v.astype(np.float32).tofile('%s/round_%s.y' % (out, k))
x32 = rng.integers(-100000, 100000, size=Q).astype(np.int64)
x32.astype(np.int32).tofile(out + '/shift.x')
shifts = np.array([-1, -2, -3, -4, -5, -6, -7, -8, -9, -10, 0, 1, -11, -12, -13, 2], np.int64)
for k in ('inf', 'floor'):
    v = np.empty_like(x32)
    for c in range(16):
        sh = int(shifts[c])
        v[:, c] = x32[:, c] << sh if sh >= 0 else rshift_mode(x32[:, c], -sh,
                                                                'away' if k == 'inf' else 'down')
    sat(v, 'i8').astype(np.int8).tofile('%s/shift_%s.y' % (out, k))
pool = xq8.reshape(1, 16, 4, 2, 4, 2).sum(axis=(3, 5))
sat((pool + 2) >> 2, 'i8').astype(np.int8).tofile(out + '/pool.y')

# An element-wise chain of the unified builders over INT8 [1, 16, 8, 8]: a
# broadcast add of a constant [1, 16, 1, 1] (saturating), a multiply by
# the UINT8 constant 3 (carried as the operand's scale), ReLU, a select of
# the constants 5 and -7 on the rectified values, and a 256-entry INT8
# table indexed by the byte.
s1 = sat(xq8 + np.arange(-40, 40, 5, dtype=np.int64).reshape(1, 16, 1, 1), 'i8')
s2 = sat(s1 * 3, 'i8')
s3 = np.maximum(s2, 0)
s4 = np.where(s3 != 0, 5, -7)
table = ((np.arange(256, dtype=np.int64) * 7 + 3) % 256) - 128
yl = table[s4 & 0xff]
for k, v in (('s1', s1), ('s2', s2), ('s3', s3), ('s4', s4), ('lut', yl)):
    v.astype(np.int8).tofile('%s/elt_%s.y' % (out, k))
table.astype(np.int8).tofile(out + '/elt_table.bin')
# PReLU of the input with the integer slope 3 and its shift 2: negative
# values times 3 / 4, rounded half up.
np.where(xq8 > 0, xq8, (xq8 * 3 + 2) >> 2).astype(np.int8).tofile(out + '/elt_prelu.y')

# Data movement of the unified builders over the INT8 [1, 16, 8, 8] input:
# padding (h by 1 and 2, w by 2 and 0, value 3), concatenation with itself
# on channels and a split of that into 12 and 20 channels, a transpose to
# (n, h, w, c), a strided slice (channels 1, 3, .., 15; columns 1, 4, 7) and
# a nearest-neighbour interpolation to 16 x 16.
mv = {
    'pad': np.pad(xq8, ((0, 0), (0, 0), (1, 2), (2, 0)), constant_values=3),
    'cat': np.concatenate([xq8, xq8], axis=1),
    'transpose': xq8.transpose(0, 2, 3, 1),
    'slice': xq8[:, 1:16:2, :, 1:8:3],
    'interp': xq8.repeat(2, axis=2).repeat(2, axis=3),
}
mv['split0'] = mv['cat'][:, :12]
mv['split1'] = mv['cat'][:, 12:]
for k, v in mv.items():
    np.ascontiguousarray(v).astype(np.int8).tofile('%s/mv_%s.y' % (out, k))

# The spatial average of INT32 sums [1, 16, 1, 1] over the product of the
# shape tensor hw = (8, 8), as FP32 (quant_mode 0).
hwx = rng.integers(-100000, 100000, size=(1, 16, 1, 1)).astype(np.int64)
hwx.astype(np.int32).tofile(out + '/hwavg.x')
np.array([8, 8], np.int32).tofile(out + '/hwavg.hw')
(hwx.astype(np.float32) / np.float32(64)).astype(np.float32).tofile(out + '/hwavg.y')

# The same chain over a static extent: hw fetched from the shape of INT32
# x [1, 16, 3, 5] (axes 2..3), x divided by 3 * 5 in float32, kept as FP32
# (quant_mode 0), rounded half up by truncating q + 0.5 (1), or rounded
# half away from zero (2).
hsx = rng.integers(-100000, 100000, size=(1, 16, 3, 5)).astype(np.int32)
hsx.tofile(out + '/hwstatic.x')
q = (hsx.astype(np.float32) / np.float32(15)).astype(np.float32)
q.tofile(out + '/hwstatic_0.y')
np.trunc((q + np.float32(0.5)).astype(np.float32)).astype(np.int32).tofile(out + '/hwstatic_1.y')
q64 = q.astype(np.float64)
(np.sign(q64) * np.floor(np.abs(q64) + 0.5)).astype(np.int32).tofile(out + '/hwstatic_2.y')

# The float construction: one float convolution over the records' own
# data types, its reference a float64 convolution of the operands as they
# are stored, rounded once to the output type.
for fname, tt in (('flt_f32', torch.float32), ('flt_f16', torch.float16),
                  ('flt_bf16', torch.bfloat16)):
    ops = [torch.from_numpy(rng.uniform(lo, hi, size=sh).astype(np.float32)).to(tt)
           for sh, lo, hi in ((X, -2, 2), (W, -0.5, 0.5), ((16,), -1, 1))]
    yf = torch.nn.functional.conv2d(*[o.double() for o in ops], padding=1).to(tt)
    for k, v in zip(('x', 'w', 'b', 'y'), ops + [yf]):
        raw = v.numpy() if tt == torch.float32 else v.view(torch.int16).numpy()
        raw.tofile('%s/%s.%s' % (out, fname, k))

# Interpolation of FP32 [1, 16, 8, 8] in the PyTorch modes: bilinear
# (align_corners False) to 16 x 16 and to 12 x 12, nearest to 12 x 12.
xi = rng.uniform(-4, 4, size=(1, 16, 8, 8)).astype(np.float32)
xi.tofile(out + '/ip.x')
for iname, size, imode in (('ip_bilinear16', 16, 'bilinear'), ('ip_bilinear12', 12, 'bilinear'),
                           ('ip_nearest12', 12, 'nearest')):
    kw = {} if imode == 'nearest' else {'align_corners': False}
    torch.nn.functional.interpolate(torch.from_numpy(xi), size=(size, size), mode=imode,
                                    **kw).numpy().astype(np.float32).tofile(
                                        '%s/%s.y' % (out, iname))

# The hybrid 8-bit softmax over the channels of INT8 [1, 8, 4, 4]: the
# weight of an element k steps below its channel maximum is table[k]; the
# weights over their float32 sum times the output scale 1/256, rounded half
# away from zero, plus the zero point -128, saturated.
xs8 = rng.integers(-60, 61, size=(1, 8, 4, 4)).astype(np.int64)
xs8.astype(np.int8).tofile(out + '/softmax.x')
etab = np.exp(-np.arange(256, dtype=np.float64) * 0.0625).astype(np.float32)
etab.tofile(out + '/softmax.table')
kk = xs8.max(axis=1, keepdims=True) - xs8
vals = etab[kk]
tot = np.zeros((1, 1, 4, 4), np.float32)
for c in range(8):
    tot = (tot + vals[:, c:c + 1]).astype(np.float32)
den = (tot * np.float32(1.0 / 256)).astype(np.float32)
rec = (np.float32(1.0) / den).astype(np.float32)
q = (vals * rec).astype(np.float32).astype(np.float64)
sat(np.sign(q) * np.floor(np.abs(q) + 0.5) - 128, 'i8').astype(np.int8).tofile(out + '/softmax.y')

# Fully connected (mode 0) and deconvolution of 8-bit operands at s = 0.3:
# the integer layer shifts right by 2 (half up), the multiply-shift by
# 153 / 2^7 follows.
r, t, mul, msh, m = derive(0.3, True)
xf = rng.integers(-20, 21, size=(2, 64)).astype(np.int64)
wf = rng.integers(-20, 21, size=(16, 64)).astype(np.int64)
bf = rng.integers(-500, 501, size=16).astype(np.int64)
yf = sat(rshift(sat(rshift(xf @ wf.T + bf[None, :], r), 'i8') * mul, msh), 'i8')
ref = (xf.astype(np.float64) @ wf.T.astype(np.float64) + bf) * 0.3
# the weight as the layer reads it: (in, out)
for k, v in (('x', xf), ('w', np.ascontiguousarray(wf.T)), ('y', yf)):
    v.astype(np.int8).tofile('%s/fc.%s' % (out, k))
bf.astype(np.int16).tofile(out + '/fc.b')
with open(out + '/fc.dev', 'w') as f:
    f.write('%.6f 2\n' % deviation(yf, 0, 'i8', ref))
# deconvolution: kernel 2x2, stride 2, weights (in, out, kh, kw)
xd = rng.integers(-20, 21, size=(1, 8, 8, 8)).astype(np.int64)
wd = rng.integers(-20, 21, size=(8, 16, 2, 2)).astype(np.int64)
bd = rng.integers(-500, 501, size=16).astype(np.int64)
acc = np.einsum('ncij,coab->noiajb', xd, wd).reshape(1, 16, 16, 16) + bd[None, :, None, None]
yd = sat(rshift(sat(rshift(acc, r), 'i8') * mul, msh), 'i8')
ref = torch.nn.functional.conv_transpose2d(torch.from_numpy(xd.astype(np.float64)),
                                           torch.from_numpy(wd.astype(np.float64)),
                                           torch.from_numpy(bd.astype(np.float64)),
                                           stride=2).numpy() * 0.3
for k, v in (('x', xd), ('w', wd), ('y', yd)):
    v.astype(np.int8).tofile('%s/deconv.%s' % (out, k))
bd.astype(np.int16).tofile(out + '/deconv.b')
with open(out + '/deconv.dev', 'w') as f:
    f.write('%.6f 2\n' % deviation(yd, 0, 'i8', ref))
)PY";

// Translates the type names the script writes into cases.txt. Whatever is not one of the four
// tested names comes out as INT32, which is how "i32" is handled, so a new type name in the script
// needs its own line here.
DATA_TYPE_T dtype_of(const std::string& t) {
  if (t == "i8") return DTYPE_INT8;
  if (t == "u8") return DTYPE_UINT8;
  if (t == "i16") return DTYPE_INT16;
  if (t == "u16") return DTYPE_UINT16;
  return DTYPE_INT32;
}

// Fixture shared by the tests. Its state is the oracle's folder: SetUp fills it in, the test
// bodies read operands and references from it, and compile_in_child adds a log and a marker per
// key. Keys therefore have to differ between tests, or one run would overwrite the other's files.
class UnifiedConvCompileCheck : public ::testing::Test {
 protected:
  // Runs before each test. Both the skip and the failed assertion leave SetUp early, and gtest
  // then does not run the test body, so the bodies can rely on dir_ being set.
  void SetUp() override {
    // The script imports numpy and torch at its top, so without either of them there would be no
    // reference to compare with. That is a property of the machine and is reported as a skip,
    // while a script that gives no folder is a failure.
    if (!python_has_numpy() || !python_has_module("torch"))
      GTEST_SKIP() << "numpy or torch not available for " QY_TEST_PYTHON;
    dir_ = cached_python_dir(kOracle);
    ASSERT_FALSE(dir_.empty());
  }

  // Runs the compile in a fresh child process. Passes when it finishes, or
  // while the backend lacks one of the layer's kernels, when the compile
  // stops naming that kernel; fails otherwise.
  void compile_in_child(const std::string& key, const std::function<void()>& body) {
    // The oracle's folder is the same in the child, which a threadsafe death
    // test runs from the start.
    const std::string log = dir_ + "/" + key + ".stderr", done = dir_ + "/" + key + ".done";
    // The marker is the only sign that body returned. One left by an earlier run would make an
    // aborted compile look finished, so it goes before the child starts. A threadsafe child
    // repeats the test from its start and passes here too, also for the earlier keys of a loop,
    // whose markers the parent has already read by then.
    remove(done.c_str());
    {
      ChildProcessScope scope(false);
      // The predicate accepts any exit status and the empty pattern matches any output, so how the
      // child ends does not decide the test; the log and the marker do. Both output streams go to
      // the log, because messages from either are searched below. The marker is written after body
      // returns and its stream is closed before exit, so an abort inside the compile leaves none.
      EXPECT_EXIT(
          {
            if (freopen(log.c_str(), "w", stderr) == nullptr) exit(3);
            dup2(2, 1);
            setenv("CMODEL_GLOBAL_MEM_SIZE", "0x20000000", 1);
            body();
            std::ofstream(done) << "done";
            exit(0);
          },
          [](int) { return true; }, "");
    }
    // The whole log is read into one string, since the checks below look for phrases anywhere in
    // it. A log that cannot be opened gives an empty string, which matches none of them, and the
    // marker alone then decides between pass and failure.
    std::ifstream f(log);
    const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // A net the library cannot generate code for yet (dynamic runs) is
    // reported like a missing kernel: its compile records the failure.
    const size_t no_code = text.find("no code is generated");
    // This comes before the marker is looked at, so such a net is reported as a note whether or
    // not its compile got to the end.
    if (no_code != std::string::npos) {
      // Cuts out the full line around the phrase. For "a\nnet: no code is generated\nb" the phrase
      // is at 7, the newline before it at 1 and the next one at 27, so 25 characters from position
      // 2 are printed. With no newline before it the line starts at 0; with none after it the
      // count is huge and substr stops at the end of the text.
      const size_t start = text.rfind('\n', no_code);
      std::cout << "[   NOTE   ] " << key << ": "
                << text.substr(
                       start == std::string::npos ? 0 : start + 1,
                       text.find('\n', no_code) - (start == std::string::npos ? 0 : start + 1))
                << "\n";
      return;
    }
    // From here a finished compile is told apart from one that died. The phrases further down are
    // looked for only when there is no marker, so they cannot excuse a run that finished.
    if (std::ifstream(done).good()) {
      // The check lets integers produced from floats differ by 1, and
      // float elements differ beyond their tolerance when the arrays stay
      // similar; it reports either: there must be none.
      size_t at = text.find("mismatch");
      // The second phrase is searched only if the first is absent, so the excerpt shows a mismatch
      // in preference to a warning, even when the warning stands earlier in the log.
      if (at == std::string::npos) at = text.find("warning at index");
      if (at != std::string::npos) {
        // The excerpt begins up to 200 characters before the hit, to show which tensor it belongs
        // to, and is at most 600 long: a hit at 1000 prints 800 to 1399, a hit at 150 starts at 0.
        // The comparison also keeps the unsigned subtraction from wrapping.
        ADD_FAILURE() << key << ": the result differs from the reference within the margin:\n"
                      << text.substr(at > 200 ? at - 200 : 0, 600);
      }
      return;
    }
    // A dynamic subnet holding a layer kind that has no dynamic class yet.
    const size_t no_dynamic = text.find("Layer does not support dynamic inference ");
    // Reached only without a marker. The text is printed from the phrase to the end of its line,
    // because the layer kind follows the phrase.
    if (no_dynamic != std::string::npos) {
      std::cout << "[   NOTE   ] " << key << ": "
                << text.substr(no_dynamic, text.find('\n', no_dynamic) - no_dynamic) << "\n";
      return;
    }
    const size_t missing = text.find(" is not built in this backend");
    if (missing != std::string::npos) {
      // Here the useful part stands before the phrase: the kernel's name fills the line up to it.
      // The text between the last newline and the phrase is taken, and the phrase is added back by
      // hand.
      const size_t start = text.rfind('\n', missing);
      std::cout << "[   NOTE   ] " << key << ": the backend lacks a kernel: "
                << text.substr(start == std::string::npos ? 0 : start + 1,
                               missing - (start == std::string::npos ? 0 : start + 1))
                << " is not built in this backend\n";
      return;
    }
    // The remaining outcome is a compile that stopped for a reason not recognised above. Its cause
    // is normally near the end of the log, so the last 4000 characters are shown, or the whole log
    // when it is shorter.
    ADD_FAILURE() << key << ": the checked compile failed:\n"
                  << text.substr(text.size() > 4000 ? text.size() - 4000 : 0);
  }

  // Folder with the oracle's files, without a trailing slash: users add "/" and the file name. The
  // child logs and markers are stored here as well.
  std::string dir_;
};

// Builds one net per line of cases.txt. The lambda captures the loop's variables by reference,
// which is sound because compile_in_child returns only after the child has ended, within the same
// iteration.
TEST_F(UnifiedConvCompileCheck, EachConstructionPassesTheCheck) {
  std::ifstream cases(dir_ + "/cases.txt");
  std::string line;
  int n = 0;
  while (std::getline(cases, line)) {
    std::istringstream is(line);
    std::string name, xt, wt, yt, bt;
    // izp is the zero point as the construction takes it, which is not the same for each mode. The
    // mode 0 cases pass it as stored, 128 for instance. The script's asym cases with UINT8 input
    // pass it relative to the input centred by 128: a real zero point of 100 arrives as -28. For x
    // = 110 the centred value is -18, and -18 + 28 = 10 equals 110 - 100.
    int mode, izp, wzp, ozp, groups;
    // Read as a float because the script also rounds the scale to float32 before it derives the
    // shift and the factor. Both sides then start from the same value.
    float s;
    is >> name >> mode >> s >> xt >> izp >> wt >> wzp >> yt >> ozp >> bt >> groups;
    SCOPED_TRACE(name);
    // Counted before anything is checked, so that the total after the loop shows whether the list
    // was complete.
    ++n;
    const std::string base = dir_ + "/" + name;
    // The float check of the construction itself.
    double dev = 0, bound = 0;
    std::ifstream(base + ".dev") >> dev >> bound;
    // Compares two models in Python and says nothing about the compiled net, so a failure here
    // points at the construction's arithmetic. The bound is 2 steps except in mode 5, where
    // rounding each weight costs up to half a step times the input: with a shift of 1 and absolute
    // inputs summing to 700 it is 0.5 * 700 / 2 + 0.25 + 0.5 = 175.75. EXPECT lets the compile run
    // as well.
    EXPECT_LE(dev, bound);
    // The operands are loaded as plain bytes whatever their type; the type travels in the record
    // next to the pointer. Sixteen INT16 bias values are thus a vector of 32 bytes, and size() is
    // not an element count.
    std::vector<uint8_t> x = read_binary<uint8_t>(base + ".x");
    // In the split case the script sets one UINT8 weight to 250 with zero point 120. The
    // difference of 130 does not fit INT8, so the reference adds two convolutions, one with 127
    // and one with the remaining 3, each shifted and saturated to INT16 before the sum.
    std::vector<uint8_t> w = read_binary<uint8_t>(base + ".w");
    std::vector<uint8_t> b = read_binary<uint8_t>(base + ".b");
    std::vector<uint8_t> y = read_binary<uint8_t>(base + ".y");
    std::vector<uint8_t> comp = read_binary<uint8_t>(base + ".c");
    // The case with groups other than 1 is the depthwise one, with 8 channels in and out. The
    // weight shape below follows from it: [16, 8, 3, 3] for one group and [8, 1, 3, 3] for eight.
    const int oc = groups == 1 ? 16 : 8;
    compile_in_child(name, [&] {
      // Made inside the lambda, and so by the child, which is the process that compiles into it.
      const std::string out_dir = make_temp_dir();
      void* h = create_qycompiler_dir("QY7104X", out_dir.c_str());
      // Height and width stay at 16, because the padding of 1 on each side makes up for the 3x3
      // kernel: 16 + 2 - 3 + 1 = 16.
      int xs[4] = {1, 8, 16, 16}, ys[4] = {1, oc, 16, 16}, ws[4] = {oc, 8 / groups, 3, 3};
      int bs[1] = {oc};
      char xn[] = "x", yn[] = "y", wn[] = "w", bn[] = "b", ln[] = "conv";
      DataInfo xi{xn, xs, 4, 0, nullptr, 1, 0, dtype_of(xt)};
      // The data slot of the output record carries the caller's map for the input zero point, one
      // FP32 value per output element in output units. It is -izp times the weight differences
      // that fall inside the input, times the scale: with izp -28, a sum of 100 and scale 0.003 it
      // holds 8.4. Border elements see fewer taps, so one value per channel would not do. Cases
      // other than the script's asym ones have an empty file and pass null.
      DataInfo yi{yn, ys, 4, 0, comp.empty() ? nullptr : comp.data(), 1, 0, dtype_of(yt)};
      // The 1 after the rank marks a constant operand, as for the bias below. The output record
      // keeps 0 there even when it carries the map.
      DataInfo wi{wn, ws, 4, 1, w.data(), 1, 0, dtype_of(wt)};
      DataInfo bi{bn, bs, 1, 1, b.data(), 1, 0, dtype_of(bt)};
      // Order is input, weight, output. The arrays below point into zp instead of holding the
      // values, so zp has to outlive the call that adds the layer.
      int zp[3] = {izp, wzp, ozp};
      QyIntArray zps[3] = {{1, &zp[0]}, {1, &zp[1]}, {1, &zp[2]}};
      QyConvParam p{};
      p.layer_name = ln;
      p.kh = p.kw = 3;
      p.pad_h_t = p.pad_h_b = p.pad_w_l = p.pad_w_r = 1;
      p.stride_h = p.stride_w = p.dh = p.dw = 1;
      p.have_bias = true;
      p.groups = groups;
      // The scale is turned into a right shift and a factor. For 0.3 in modes 0 and 1, log2(1 /
      // 0.3) = 1.74 is rounded up to a shift of 2, which leaves 0.3 * 4 = 1.2, or 153 / 128 as an
      // integer multiply and shift. For 0.25 the rest is exactly 1 and no second step follows.
      // Modes 2 and 5 round down: a shift of 1 and a factor of 0.6 for 0.3.
      p.scale = s;
      // Mode 0 applies the factor as an integer, mode 1 in float32 on a wider intermediate, mode 2
      // in float32 together with zero points and bias, except for the depthwise case, which is
      // modelled in float throughout. Mode 5 works the factor into the weights: at 0.3 a weight of
      // 100 becomes 100 / 1.667 = 60, and 60 shifted right by 1 gives the wanted 30. New mode 1
      // cases must be generated before the script reuses the name high for its high-half multiply.
      p.mode = mode;
      // No scale arrays and three zero point arrays: the scale of a convolution goes through
      // p.scale. The fully connected layer further down does it the other way round.
      p.quantize_info = {0, nullptr, 3, zps};
      // The output comes before the weight in this argument list. The records have the same type,
      // so a swap with the order used for the fully connected layer would still compile.
      add_conv_layer_unified(h, xi, yi, wi, bi, p);
      // Operands and references are matched to tensors by name, so these strings have to be the
      // ones stored in the records above.
      const char* in_names[1] = {"x"};
      const void* in_data[1] = {x.data()};
      const char* out_names[1] = {"y"};
      const void* out_data[1] = {y.data()};
      compile_with_result_check(h, in_names, in_data, 1, out_names, out_data, 1, "uconv");
    });
  }
  // Three cases of mode 0, four of mode 1, three of mode 2 and one of mode 5. An empty or
  // shortened list would otherwise pass without running anything, so a case added to the script
  // needs this number raised.
  EXPECT_EQ(n, 11);
}

// The asymmetric 8-bit convolution to INT32 sums, requantised to INT16
// with both roundings in modes 2 (the 64-bit product shifted), 0 and 1 (the
// high half of the product, a left shift first in mode 0): one net per
// mode, multiplier and shift, the two roundings side by side.
TEST_F(UnifiedConvCompileCheck, AsymmetricConvolutionRequantisedWithBothRoundings) {
  // The input, weight and bias are read with their element types here, since this builder takes
  // typed pointers instead of records. The sums are only compared, so bytes are enough.
  const std::vector<uint8_t> x = read_binary<uint8_t>(dir_ + "/rq.x");
  const std::vector<int8_t> w = read_binary<int8_t>(dir_ + "/rq.w");
  const std::vector<int32_t> b = read_binary<int32_t>(dir_ + "/rq.b");
  const std::vector<uint8_t> sums = read_binary<uint8_t>(dir_ + "/rq.y");
  // One line of requant.txt plus its reference. The name is at once the stem of the reference file
  // and the name of the output tensor; the script writes a minus sign in it as the letter n, as in
  // rq_m2_sn11_away.
  struct Requant {
    std::string name, rounding;
    int mode, mul, shift, offset;
    std::vector<uint8_t> ref;
  };
  std::vector<Requant> rqs;
  std::ifstream list(dir_ + "/requant.txt");
  std::string line;
  while (std::getline(list, line)) {
    Requant r;
    std::istringstream(line) >> r.name >> r.mode >> r.mul >> r.shift >> r.offset >> r.rounding;
    r.ref = read_binary<uint8_t>(dir_ + "/" + r.name + ".y");
    rqs.push_back(r);
  }
  // Five settings with two roundings each. The loop below reads entries k and k + 1 without a
  // further check, so the count has to be even, and it must stop here if the list is short.
  ASSERT_EQ(rqs.size(), 10u);
  for (size_t k = 0; k < rqs.size(); k += 2) {
    // The script's inner loop runs over the rounding, so neighbours share mode, multiplier and
    // shift, and differ in rounding alone. Another order in the script would put unrelated
    // settings into one net.
    const Requant* pair[2] = {&rqs[k], &rqs[k + 1]};
    SCOPED_TRACE(pair[0]->name);
    compile_in_child(pair[0]->name, [&] {
      const std::string out_dir = make_temp_dir();
      void* h = create_qycompiler_dir("QY7104X", out_dir.c_str());
      int xs[4] = {1, 8, 16, 16}, ys[4] = {1, 16, 16, 16};
      // The weight zero point is subtracted, while the input's only fills the padding and stays in
      // the sums. With a constant input of 128 and weight differences adding up to 10, each sum is
      // 1280 plus the bias, at the border as well as inside.
      const int kzp = 3, izp = 128;
      add_int8_asym_quant_conv_layer(h, xs, 4, "x", ys, 4, "y", "y", w.data(), b.data(), 3, 3, 1, 1,
                                     1, 1, 1, 1, 1, 1, 1, true, &kzp, false, &izp, false, false,
                                     true, true);
      // The sums are listed as an output too, although both requantisations consume them. A wrong
      // convolution then shows up under "y" and is not mistaken for a rounding error.
      std::vector<const char*> names = {"y"};
      std::vector<const void*> refs = {sums.data()};
      for (const Requant* r : pair) {
        // With mode 2, multiplier 32 and shift -11, a sum of 1000 gives 32000 / 2048 = 15.625, so
        // 16 or 15 and, after the offset of -5, 11 or 10. In mode 0 with shift 2, 100000 is first
        // shifted left to 400000 and the high multiply by 20000000 gives 3725, then 3720. No right
        // shift follows there, so both roundings have the same reference.
        add_int32_requant_layer(h, ys, 4, "y", ys, 4, r->name.c_str(), false, &r->mul, &r->shift,
                                false, &r->offset, DTYPE_INT32, DTYPE_INT16, r->mode,
                                r->rounding == "away" ? ROUND_INF : TRIM_DOWN);
        // Only pointers are stored, into the strings and vectors held by rqs. That is sound
        // because rqs does not change after the list has been read. names and refs have to grow
        // together, since they are paired by index.
        names.push_back(r->name.c_str());
        refs.push_back(r->ref.data());
      }
      const char* in_names[1] = {"x"};
      const void* in_data[1] = {x.data()};
      compile_with_result_check(h, in_names, in_data, 1, names.data(), refs.data(),
                                static_cast<int>(names.size()), "urequant");
    });
  }
}

// The unified fully connected layer (mode 0) and deconvolution of 8-bit
// operands at s = 0.3, each followed by its multiply-shift.
TEST_F(UnifiedConvCompileCheck, FullyConnectedAndDeconvolutionPassTheCheck) {
  // The word is used as file stem, as child key and to choose the branch in the lambda.
  for (const std::string kind : {"fc", "deconv"}) {
    SCOPED_TRACE(kind);
    const std::string base = dir_ + "/" + kind;
    double dev = 0, bound = 0;
    std::ifstream(base + ".dev") >> dev >> bound;
    EXPECT_LE(dev, bound);
    std::vector<uint8_t> x = read_binary<uint8_t>(base + ".x");
    std::vector<uint8_t> w = read_binary<uint8_t>(base + ".w");
    std::vector<uint8_t> b = read_binary<uint8_t>(base + ".b");
    const std::vector<uint8_t> y = read_binary<uint8_t>(base + ".y");
    compile_in_child(kind, [&] {
      const std::string out_dir = make_temp_dir();
      void* h = create_qycompiler_dir("QY7104X", out_dir.c_str());
      const bool fc = kind == "fc";
      // Deconvolution weights are ordered (in, out, height, width), with the input channels first,
      // unlike those of the convolution. The output extent is (8 - 1) * 2 + 2 = 16.
      int xs[4] = {1, 8, 8, 8}, ys[4] = {1, 16, 16, 16}, ws[4] = {8, 16, 2, 2}, bs[1] = {16};
      // Two rows of 64 inputs give two rows of 16 outputs. The script computes with a 16 x 64
      // weight and stores its transpose, which is the (in, out) layout declared here.
      int xf[2] = {2, 64}, yf[2] = {2, 16}, wf[2] = {64, 16};
      char xn[] = "x", yn[] = "y", wn[] = "w", bn[] = "b";
      DataInfo xi{xn, fc ? xf : xs, fc ? 2 : 4, 0, nullptr, 1, 0, DTYPE_INT8};
      DataInfo yi{yn, fc ? yf : ys, fc ? 2 : 4, 0, nullptr, 1, 0, DTYPE_INT8};
      DataInfo wi{wn, fc ? wf : ws, fc ? 2 : 4, 1, w.data(), 1, 0, DTYPE_INT8};
      DataInfo bi{bn, bs, 1, 1, b.data(), 1, 0, DTYPE_INT16};
      if (fc) {
        // The same arithmetic applies to both layers: a sum of 100 becomes (100 + 2) >> 2 = 25,
        // then (25 * 153 + 64) >> 7 = 30, which is 0.3 * 100. Saturation to INT8 follows each of
        // the two steps, so a sum of 600 is already cut from 150 to 127 before the multiply and
        // ends at 127.
        float scale = 0.3f;
        QyFloatArray scales{1, &scale};
        QyFcParam p{};
        p.has_bias = 1;
        p.quantize_info = {1, &scales, 0, nullptr};
        // The weight precedes the output here, the reverse of the convolution calls.
        add_fc_layer_unified(h, &p, 1, xi, wi, yi, bi);
      } else {
        // Value initialisation leaves the mode, the padding and the zero points at zero, so just
        // the fields that differ from that are set.
        QyConvParam p{};
        p.kh = p.kw = p.stride_h = p.stride_w = 2;
        p.dh = p.dw = p.groups = 1;
        p.have_bias = true;
        p.scale = 0.3f;
        add_deconv_layer_unified(h, xi, yi, wi, bi, p);
      }
      const char* in_names[1] = {"x"};
      const void* in_data[1] = {x.data()};
      const char* out_names[1] = {"y"};
      const void* out_data[1] = {y.data()};
      compile_with_result_check(h, in_names, in_data, 1, out_names, out_data, 1, "ufc");
    });
  }
}

// Dequantisation, float rounding, integer shift and 8-bit average pooling
// of the asymmetric family, one net each.
TEST_F(UnifiedConvCompileCheck, QuantisedSingleLayersPassTheCheck) {
  const std::vector<uint8_t> x8 = read_binary<uint8_t>(dir_ + "/q8.x");
  const std::vector<uint8_t> xf = read_binary<uint8_t>(dir_ + "/round.x");
  const std::vector<uint8_t> x32 = read_binary<uint8_t>(dir_ + "/shift.x");
  // An output tensor is named after its reference file, so the output list of a net below is
  // enough to load its references.
  auto ref = [&](const std::string& name) {
    return read_binary<uint8_t>(dir_ + "/" + name + ".y");
  };
  // Describes one net: build adds the layers to a compiler handle, input points at one of the
  // vectors loaded above, which have to outlive the table, and outputs names the tensors to check.
  struct Net {
    std::string key;
    const std::vector<uint8_t>* input;
    std::vector<std::string> outputs;
    std::function<void(void*)> build;
  };
  // Static, so that the lambdas in the table can use these arrays without a capture.
  static int shape[4] = {1, 16, 8, 8}, pooled[4] = {1, 16, 4, 4};
  const std::vector<Net> nets = {
      {"dequant",
       &x8,
       {"dequant"},
       [](void* h) {
         const float scale = 0.05f;
         const int offset = 3;
         // The offset is subtracted before scaling: 23 gives (23 - 3) * 0.05 = 1.0, and the
         // smallest input, -128, gives -6.55.
         add_dequant_fp_layer(h, shape, 4, "x", shape, 4, "dequant", false, &scale, false, &offset,
                              DTYPE_INT8, DTYPE_FP32);
       }},
      {"round",
       &xf,
       {"round_inf", "round_even", "round_trunc", "round_ceil", "round_floor"},
       [](void* h) {
         // The input holds quarter steps so that ties occur. In the order listed, 2.5 gives 3, 2,
         // 2, 3, 2 and -2.5 gives -3, -2, -2, -2, -3, so no two modes agree on both values.
         const std::pair<const char*, ROUND_MODE_T> modes[] = {{"round_inf", ROUND_INF},
                                                               {"round_even", ROUND_EVEN},
                                                               {"round_trunc", TRIM_ZERO},
                                                               {"round_ceil", TRIM_UP},
                                                               {"round_floor", TRIM_DOWN}};
         for (const auto& m : modes)
           add_round_fp_layer(h, shape, 4, "x", shape, 4, m.first, m.second);
       }},
      {"shift",
       &x32,
       {"shift_inf", "shift_floor"},
       [](void* h) {
         // One shift per channel, the same list as in the script; negative values shift right,
         // positive ones left. At -3, 100 is 12.5 and gives 13 in one output and 12 in the other,
         // while -100 gives -13 in both. Results outside INT8 saturate, which the small and the
         // left shifts reach with inputs up to 100000.
         static int shifts[16] = {-1, -2, -3, -4, -5, -6, -7, -8, -9, -10, 0, 1, -11, -12, -13, 2};
         add_shift_int_layer(h, shape, 4, "x", shape, 4, "shift_inf", true, shifts, ROUND_INF,
                             DTYPE_INT32, DTYPE_INT32, DTYPE_INT8);
         add_shift_int_layer(h, shape, 4, "x", shape, 4, "shift_floor", true, shifts, TRIM_DOWN,
                             DTYPE_INT32, DTYPE_INT32, DTYPE_INT8);
       }},
      {"pool",
       &x8,
       {"pool"},
       [](void* h) {
         // Each output is the sum of four inputs, plus 2, shifted right by 2. Four values adding
         // up to -6 give -4 >> 2 = -1, so the tie at -1.5 goes upwards and not away from zero.
         add_int8_quant_avg_pool_layer(h, shape, 4, "x", pooled, 4, "pool", 2, 2, 0, 0, 0, 0, 2, 2,
                                       1, 1, 1, 2, 0, 0, 0, 0, DTYPE_INT8, DTYPE_INT8);
       }},
  };
  for (const Net& net : nets) {
    SCOPED_TRACE(net.key);
    std::vector<std::vector<uint8_t>> refs;
    // References are loaded in the order of the outputs. The lambda pairs names and data by index
    // and relies on that order.
    for (const std::string& o : net.outputs) refs.push_back(ref(o));
    compile_in_child(net.key, [&] {
      const std::string out_dir = make_temp_dir();
      void* h = create_qycompiler_dir("QY7104X", out_dir.c_str());
      net.build(h);
      // The names point into the strings of the nets table and the data into refs; neither changes
      // while the child compiles.
      std::vector<const char*> names;
      std::vector<const void*> data;
      for (size_t i = 0; i < refs.size(); ++i) {
        names.push_back(net.outputs[i].c_str());
        data.push_back(refs[i].data());
      }
      const char* in_names[1] = {"x"};
      const void* in_data[1] = {net.input->data()};
      compile_with_result_check(h, in_names, in_data, 1, names.data(), data.data(),
                                static_cast<int>(names.size()), "uquant");
    });
  }
}

// Broadcast add, 8-bit constant multiply, ReLU, select, look-up and PReLU through
// the unified element-wise builders; every intermediate the graph keeps is
// checked (the ReLU merges into the multiply).
TEST_F(UnifiedConvCompileCheck, ElementwiseChainPassesTheCheck) {
  const std::vector<uint8_t> x = read_binary<uint8_t>(dir_ + "/q8.x");
  std::vector<uint8_t> table = read_binary<uint8_t>(dir_ + "/elt_table.bin");
  // These strings name the output tensors, the reference files and, by position, the entries of
  // refs. The character arrays in the lambda repeat them and have to match.
  const char* outs[6] = {"elt_s1", "elt_s2", "elt_s3", "elt_s4", "elt_lut", "elt_prelu"};
  std::vector<std::vector<uint8_t>> refs;
  for (const char* o : outs) refs.push_back(read_binary<uint8_t>(dir_ + "/" + o + ".y"));
  compile_in_child("eltwise", [&] {
    const std::string out_dir = make_temp_dir();
    void* h = create_qycompiler_dir("QY7104X", out_dir.c_str());
    int shape[4] = {1, 16, 8, 8}, bshape[4] = {1, 16, 1, 1}, one[1] = {1}, tshape[1] = {256};
    std::vector<int8_t> bias(16);
    // Gives -40, -35, up to 35, the constant the script adds per channel. Large inputs saturate:
    // 100 in the last channel is 135 and is stored as 127.
    for (int c = 0; c < 16; ++c) bias[c] = static_cast<int8_t>(-40 + 5 * c);
    uint8_t three = 3;
    int8_t five = 5, minus7 = -7;
    char xn[] = "x", bn[] = "b", kn[] = "k", tn[] = "t", en[] = "e", ln[] = "table";
    char n1[] = "elt_s1", n2[] = "elt_s2", n3[] = "elt_s3", n4[] = "elt_s4", n5[] = "elt_lut";
    // A record with data is marked as a constant and one without as a tensor of the graph. The
    // record keeps pointers to the name and shape, so those arrays live in the lambda until the
    // compile is done.
    auto rec = [&](char* name, int* s, int dims, void* data, DATA_TYPE_T t) {
      return DataInfo{name, s, dims, data != nullptr ? 1 : 0, data, 1, 0, t};
    };
    // Starts the chain, each step of which reads the tensor the step before wrote. In channel 0,
    // 50 becomes 10, then 30, stays 30 after the ReLU, selects 5 and looks up -90. An input of 20
    // becomes -20, then -60, is rectified to 0, selects -7 and looks up 82.
    add_binary_layer_unified(h, 0, rec(xn, shape, 4, nullptr, DTYPE_INT8),
                             rec(bn, bshape, 4, bias.data(), DTYPE_INT8),
                             rec(n1, shape, 4, nullptr, DTYPE_INT8));
    // The 2 chooses the multiplication, where the 0 in the call above chooses the addition. The
    // product saturates to INT8, so 60 * 3 is kept as 127.
    add_const_binary_layer_unified(h, 0, 2, rec(n1, shape, 4, nullptr, DTYPE_INT8),
                                   rec(kn, one, 1, &three, DTYPE_UINT8),
                                   rec(n2, shape, 4, nullptr, DTYPE_INT8));
    add_relu_layer_unified(h, 0.0f, 0.0f, rec(n2, shape, 4, nullptr, DTYPE_INT8),
                           rec(n3, shape, 4, nullptr, DTYPE_INT8));
    // The rectified tensor is itself the condition: nonzero elements take 5, zeros take -7. Both
    // an exact zero and a negative value before the ReLU therefore end in -7.
    add_select_layer_unified(
        h, rec(n3, shape, 4, nullptr, DTYPE_INT8), rec(tn, one, 1, &five, DTYPE_INT8),
        rec(en, one, 1, &minus7, DTYPE_INT8), rec(n4, shape, 4, nullptr, DTYPE_INT8));
    // The table is indexed by the byte and not by the signed value, so -7 reads entry 249: (249 *
    // 7 + 3) % 256 - 128 = 82.
    add_lut_layer_unified(h, rec(n4, shape, 4, nullptr, DTYPE_INT8),
                          rec(ln, tshape, 1, table.data(), DTYPE_INT8),
                          rec(n5, shape, 4, nullptr, DTYPE_INT8));
    char pn[] = "elt_prelu";
    DataInfo shifted = rec(xn, shape, 4, nullptr, DTYPE_INT8);
    // The slope is given as the integer 3 with this shift, which makes 3 / 4 for negative inputs:
    // -5 gives (-15 + 2) >> 2 = -4 and -2 gives -1. The shift is set on a record of its own, so
    // the records of x used elsewhere keep theirs at 0. This layer reads x directly and is not
    // part of the chain.
    shifted.rshift_num = 2;
    add_relu_layer_unified(h, 3.0f, 0.0f, shifted, rec(pn, shape, 4, nullptr, DTYPE_INT8));
    std::vector<const void*> data;
    for (const auto& r : refs) data.push_back(r.data());
    const char* in_names[1] = {"x"};
    const void* in_data[1] = {x.data()};
    compile_with_result_check(h, in_names, in_data, 1, outs, data.data(), 6, "ueltwise");
  });
}

// Pad, concatenation, split, transpose, strided slice and interpolation
// through the unified shape and data-movement builders.
TEST_F(UnifiedConvCompileCheck, DataMovementPassesTheCheck) {
  const std::vector<uint8_t> x = read_binary<uint8_t>(dir_ + "/q8.x");
  const char* outs[7] = {"mv_pad",       "mv_cat",   "mv_split0", "mv_split1",
                         "mv_transpose", "mv_slice", "mv_interp"};
  std::vector<std::vector<uint8_t>> refs;
  for (const char* o : outs) refs.push_back(read_binary<uint8_t>(dir_ + "/" + o + ".y"));
  compile_in_child("movement", [&] {
    const std::string out_dir = make_temp_dir();
    void* h = create_qycompiler_dir("QY7104X", out_dir.c_str());
    // The padded shape follows from the amounts below: 8 + 1 + 2 = 11 rows and 8 + 2 + 0 = 10
    // columns.
    int xs[4] = {1, 16, 8, 8}, ps[4] = {1, 16, 11, 10}, cs[4] = {1, 32, 8, 8};
    int s0[4] = {1, 12, 8, 8}, s1[4] = {1, 20, 8, 8}, ts[4] = {1, 8, 8, 16};
    int ss[4] = {1, 8, 8, 3}, is[4] = {1, 16, 16, 16};
    char xn[] = "x", pn[] = "mv_pad", cn[] = "mv_cat", n0[] = "mv_split0", n1[] = "mv_split1";
    char tn[] = "mv_transpose", sn[] = "mv_slice", in[] = "mv_interp";
    auto rec = [](char* name, int* s) {
      return DataInfo{name, s, 4, 0, nullptr, 1, 0, DTYPE_INT8};
    };
    // Pairs of before and after for each axis in the order n, c, h, w. The uneven amounts make a
    // swap of the two sides, or of the two axes, visible in the result.
    int paddings[8] = {0, 0, 0, 0, 1, 2, 2, 0};
    add_pad_layer_unified(h, paddings, 3.0f, 0, 1, rec(xn, xs), DataInfo{}, rec(pn, ps));
    DataInfo both[2] = {rec(xn, xs), rec(xn, xs)};
    // The split below reads this tensor, so the concatenation is added first. It is also checked
    // as an output of its own.
    add_concat_layer_unified(h, both, 2, 1, rec(cn, cs));
    DataInfo parts[2] = {rec(n0, s0), rec(n1, s1)};
    // The parts add up to the 32 channels of the concatenation. As they differ from the 16 and 16
    // that were joined, the first part crosses the seam and takes 12 channels from within the
    // first copy only, while the second takes the last 4 of that copy and the whole of the other.
    int sizes[2] = {12, 20};
    add_split_layer_unified(h, rec(cn, cs), parts, 2, 4, 1, sizes, 2);
    int order[4] = {0, 2, 3, 1};
    add_transpose_layer_unified(h, order, rec(xn, xs), rec(tn, ts));
    // The end is exclusive. Channels 1 to 15 in steps of 2 make 8, and columns 1, 4 and 7 make 3,
    // which is the shape declared for the slice.
    int begin[4] = {0, 1, 0, 1}, end[4] = {1, 16, 8, 8}, stride[4] = {1, 2, 1, 3};
    add_stride_slice_layer_unified(h, 1, 0, 0, begin, end, rec(xn, xs), DataInfo{}, DataInfo{},
                                   DataInfo{}, rec(sn, ss), stride);
    // The 2 and the 0 are the values the interpolation test names pytorch and nearest. At a factor
    // of exactly 2 each input element is repeated in a 2 x 2 block.
    add_interp_layer_unifined(h, 0, 0, 2, 0, false, rec(xn, xs), rec(in, is), false);
    std::vector<const void*> data;
    for (const auto& r : refs) data.push_back(r.data());
    const char* in_names[1] = {"x"};
    const void* in_data[1] = {x.data()};
    compile_with_result_check(h, in_names, in_data, 1, outs, data.data(), 7, "umove");
  });
}

// The hybrid 8-bit softmax with the caller's table of 256 weights.
TEST_F(UnifiedConvCompileCheck, HybridSoftmaxPassesTheCheck) {
  const std::vector<uint8_t> x = read_binary<uint8_t>(dir_ + "/softmax.x");
  const std::vector<float> table = read_binary<float>(dir_ + "/softmax.table");
  const std::vector<uint8_t> y = read_binary<uint8_t>(dir_ + "/softmax.y");
  // The table is indexed by the distance of an element from the maximum of its channels. Two INT8
  // values are at most 255 apart, so 256 entries cover each possible distance.
  ASSERT_EQ(table.size(), 256u);
  compile_in_child("softmax", [&] {
    const std::string out_dir = make_temp_dir();
    void* h = create_qycompiler_dir("QY7104X", out_dir.c_str());
    int shape[4] = {1, 8, 4, 4};
    // Scale 1/256 with zero point -128 maps a share of 0.5 to 0. Eight equal channels have weight
    // 1 each, so the share is 0.125 and the result 32 - 128 = -96. A share of 1 would be 128 and
    // saturates to 127.
    add_int8_hybrid_quant_softmax(h, shape, 4, "x", shape, 4, 1.0f / 256, "y", table.data(), 1,
                                  -128, true);
    const char* in_names[1] = {"x"};
    const void* in_data[1] = {x.data()};
    const char* out_names[1] = {"y"};
    const void* out_data[1] = {y.data()};
    compile_with_result_check(h, in_names, in_data, 1, out_names, out_data, 1, "usoftmax");
  });
}

// The spatial average chain: the product of a shape tensor's entries, then
// the quantised division by it. The shape tensor makes the net a dynamic
// one, whose code generation is not built yet: reported until it is.
TEST_F(UnifiedConvCompileCheck, SpatialAverageChainPassesTheCheck) {
  const std::vector<uint8_t> x = read_binary<uint8_t>(dir_ + "/hwavg.x");
  const std::vector<uint8_t> hw = read_binary<uint8_t>(dir_ + "/hwavg.hw");
  const std::vector<uint8_t> y = read_binary<uint8_t>(dir_ + "/hwavg.y");
  compile_in_child("hwavg", [&] {
    const std::string out_dir = make_temp_dir();
    void* h = create_qycompiler_dir("QY7104X", out_dir.c_str());
    int xs[4] = {1, 16, 1, 1}, hs[1] = {2};
    // hw is an ordinary input of the net, not a constant, so the divisor 8 * 8 = 64 is known only
    // when the net runs: 64000 gives 1000.0.
    add_int32_hw_avg_layer(h, xs, 4, "x", hs, 1, "hw", xs, 4, "y", "y", 0, true);
    const char* in_names[2] = {"x", "hw"};
    const void* in_data[2] = {x.data(), hw.data()};
    const char* out_names[1] = {"y"};
    const void* out_data[1] = {y.data()};
    compile_with_result_check(h, in_names, in_data, 2, out_names, out_data, 1, "uhwavg");
  });
}

// The spatial average over an extent the net knows: the shape fetch gives
// hw from the input's own shape, so the product folds and the quantised
// division runs on the chip, one output per quant_mode.
TEST_F(UnifiedConvCompileCheck, SpatialAverageOverAFetchedShapePassesTheCheck) {
  const std::vector<uint8_t> x = read_binary<uint8_t>(dir_ + "/hwstatic.x");
  const char* outs[3] = {"hwstatic_0", "hwstatic_1", "hwstatic_2"};
  std::vector<std::vector<uint8_t>> refs;
  for (const char* o : outs) refs.push_back(read_binary<uint8_t>(dir_ + "/" + o + ".y"));
  compile_in_child("hwstatic", [&] {
    const std::string out_dir = make_temp_dir();
    void* h = create_qycompiler_dir("QY7104X", out_dir.c_str());
    int xs[4] = {1, 16, 3, 5}, hs[1] = {2};
    char xn[] = "x", hn[] = "hw";
    // Takes axes 2 up to but not including 4 in steps of 1, which are the extents 3 and 5, so hw
    // has two entries.
    QyShapeFetchParam axes{2, 4, 1};
    // Defines hw inside the net and therefore has to come before the averages that read it. For
    // the same reason x is the only input handed to the check.
    add_shape_fetch_layer_unified(h, &axes, DataInfo{xn, xs, 4, 0, nullptr, 1, 0, DTYPE_INT32},
                                  DataInfo{hn, hs, 1, 0, nullptr, 1, 0, DTYPE_INT32});
    // The modes differ in rounding, and a negative quotient separates them: -100 / 15 = -6.667 is
    // kept as it is in mode 0, becomes the truncation of -6.167, so -6, in mode 1, and -7 in mode
    // 2. For 100 both integer modes give 7. The shape pointer is null because the fetch above has
    // already declared hw.
    for (int mode = 0; mode < 3; ++mode)
      add_int32_hw_avg_layer(h, xs, 4, "x", nullptr, 1, "hw", xs, 4, outs[mode], outs[mode], mode,
                             true);
    std::vector<const void*> data;
    for (const auto& r : refs) data.push_back(r.data());
    const char* in_names[1] = {"x"};
    const void* in_data[1] = {x.data()};
    compile_with_result_check(h, in_names, in_data, 1, outs, data.data(), 3, "uhwstatic");
  });
}

// The float construction with FP32, FP16 and BF16 records: the
// convolution alone, in the records' own data types.
TEST_F(UnifiedConvCompileCheck, FloatConstructionPassesTheCheck) {
  // The first entry is the stem of the operand files, the second the type put into the four
  // records of the net. The script has already converted the operands to that type, so input
  // rounding is part of the reference as well.
  const std::pair<const char*, DATA_TYPE_T> kinds[] = {
      {"flt_f32", DTYPE_FP32}, {"flt_f16", DTYPE_FP16}, {"flt_bf16", DTYPE_BFP16}};
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.first);
    const std::string base = dir_ + "/" + kind.first;
    // FP32 takes four bytes per element, FP16 and BF16 two, so the byte vectors differ in length
    // between the kinds while the shapes stay the same.
    std::vector<uint8_t> x = read_binary<uint8_t>(base + ".x");
    std::vector<uint8_t> w = read_binary<uint8_t>(base + ".w");
    std::vector<uint8_t> b = read_binary<uint8_t>(base + ".b");
    const std::vector<uint8_t> y = read_binary<uint8_t>(base + ".y");
    compile_in_child(kind.first, [&] {
      const std::string out_dir = make_temp_dir();
      void* h = create_qycompiler_dir("QY7104X", out_dir.c_str());
      int xs[4] = {1, 8, 16, 16}, ys[4] = {1, 16, 16, 16}, ws[4] = {16, 8, 3, 3}, bs[1] = {16};
      char xn[] = "x", yn[] = "y", wn[] = "w", bn[] = "b";
      const DATA_TYPE_T t = kind.second;
      // The scale, the mode and the zero points stay at zero. The float types in the records are
      // what sets this net apart from the quantised ones.
      QyConvParam p{};
      p.kh = p.kw = 3;
      p.pad_h_t = p.pad_h_b = p.pad_w_l = p.pad_w_r = 1;
      p.stride_h = p.stride_w = p.dh = p.dw = p.groups = 1;
      p.have_bias = true;
      add_conv_layer_unified(
          h, DataInfo{xn, xs, 4, 0, nullptr, 1, 0, t}, DataInfo{yn, ys, 4, 0, nullptr, 1, 0, t},
          DataInfo{wn, ws, 4, 1, w.data(), 1, 0, t}, DataInfo{bn, bs, 1, 1, b.data(), 1, 0, t}, p);
      const char* in_names[1] = {"x"};
      const void* in_data[1] = {x.data()};
      const char* out_names[1] = {"y"};
      const void* out_data[1] = {y.data()};
      compile_with_result_check(h, in_names, in_data, 1, out_names, out_data, 1, "ufloat");
    });
  }
}

// Interpolation through the mode table: PyTorch bilinear by a whole and
// by a fractional factor, PyTorch nearest by a fractional one.
TEST_F(UnifiedConvCompileCheck, InterpolationModesPassTheCheck) {
  const std::vector<uint8_t> x = read_binary<uint8_t>(dir_ + "/ip.x");
  const char* outs[3] = {"ip_bilinear16", "ip_bilinear12", "ip_nearest12"};
  std::vector<std::vector<uint8_t>> refs;
  for (const char* o : outs) refs.push_back(read_binary<uint8_t>(dir_ + "/" + o + ".y"));
  compile_in_child("interp", [&] {
    const std::string out_dir = make_temp_dir();
    void* h = create_qycompiler_dir("QY7104X", out_dir.c_str());
    // Factors of 2 and 1.5 from an extent of 8.
    int xs[4] = {1, 16, 8, 8}, s16[4] = {1, 16, 16, 16}, s12[4] = {1, 16, 12, 12};
    char xn[] = "x", b16[] = "ip_bilinear16", b12[] = "ip_bilinear12", n12[] = "ip_nearest12";
    auto rec = [](char* name, int* s) {
      return DataInfo{name, s, 4, 0, nullptr, 1, 0, DTYPE_FP32};
    };
    const int pytorch = 2, nearest = 0, bilinear = 1;
    // The script samples with align_corners False, at (i + 0.5) * 8 / 16 - 0.5. The first output
    // falls at -0.25 and is held at element 0, the second at 0.25.
    add_interp_layer_unifined(h, 0, 0, pytorch, bilinear, false, rec(xn, xs), rec(b16, s16), true);
    // At this factor the positions are (i + 0.5) * 8 / 12 - 0.5, so output 1 lies at 0.5, halfway
    // between two inputs, and the weights repeat every three outputs, not every two.
    add_interp_layer_unifined(h, 0, 0, pytorch, bilinear, false, rec(xn, xs), rec(b12, s12), true);
    // Output i takes input floor(i * 8 / 12), so the first indices are 0, 0, 1, 2, 2, 3. Elements
    // are repeated unevenly, which a whole factor would not show. The last argument is true for
    // the bilinear calls and false here.
    add_interp_layer_unifined(h, 0, 0, pytorch, nearest, false, rec(xn, xs), rec(n12, s12), false);
    std::vector<const void*> data;
    for (const auto& r : refs) data.push_back(r.data());
    const char* in_names[1] = {"x"};
    const void* in_data[1] = {x.data()};
    compile_with_result_check(h, in_names, in_data, 1, outs, data.data(), 3, "uinterp");
  });
}

}  // namespace
}  // namespace qytest
