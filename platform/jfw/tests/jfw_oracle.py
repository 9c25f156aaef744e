"""Oracle data of the framework library's tests, made in one run.

Usage: jfw_oracle.py OUTDIR PROTO_DIR PROTOC
Writes into OUTDIR:
  half_*.bin      inputs and expected results of the rounding conversions
                  (a transcription of their rounding rules, checked here
                  against numpy's float16 for round-to-nearest-even);
  hybrid_*.bin    int8/int16 dequantisation and requantisation cases
                  (numpy float32, and a float16 model rounding after every
                  operation);
  net.pbtxt, net.jmodel, net_input.bin, net_*.bin
                  a small network, its weights (binary made by protoc
                  --encode) and PyTorch's forward of it;
  ok              written last when every self-check passed.
"""
import os
import subprocess
import sys

import numpy as np

out, proto_dir, protoc = sys.argv[1], sys.argv[2], sys.argv[3]
rng = np.random.default_rng(20261218)
U64 = np.uint64


# ---- rounding conversions -------------------------------------------------

def right_shift(value, shift, mode):
    value = np.asarray(value, dtype=np.int64)
    shift = np.minimum(np.asarray(shift, dtype=np.int64), 63)
    s = np.maximum(shift, 1).astype(np.uint64)
    q = value >> s.astype(np.int64)
    r = value.view(np.uint64) & ((U64(1) << s) - U64(1))
    half = U64(1) << (s - U64(1))
    one = np.int64(1)
    if mode == 0:
        res = np.where(r > half, q + one, np.where(r == half, (q + one) & ~one, q))
    elif mode == 1:
        res = np.where(value >= 0, np.where(r >= half, q + one, q), np.where(r > half, q + one, q))
    elif mode == 2:
        res = np.where((value < 0) & (r != 0), q + one, q)
    elif mode == 3:
        res = q
    elif mode == 4:
        res = np.where(r != 0, q + one, q)
    elif mode == 5:
        res = np.where(r >= half, q + one, q)
    else:
        res = np.where(r > half, q + one, q)
    return np.where(shift == 0, value, res)


def ieee_half(bits32):
    """IEEE nearest-even narrowing of float32 bit patterns; NaN gives 0x7FFF."""
    f = np.asarray(bits32, dtype=np.uint32).view(np.float32)
    with np.errstate(over="ignore", invalid="ignore"):
        h = f.astype(np.float16).view(np.uint16)
    return np.where(np.isnan(f), np.uint16(0x7FFF), h)


def fp32_to_fp16_nc(bits32, mode):
    bits = np.asarray(bits32, dtype=np.uint32).astype(np.int64)
    e = (bits >> 23) & 0xFF
    m = bits & 0x7FFFFF
    neg = (bits >> 31) != 0
    low = (bits & 0x1FFF) != 0
    if mode == 3:
        pre = (bits >> 13) + (neg & low)
    elif mode == 4:
        pre = (bits >> 13) + (~neg & low)
    else:
        pre = right_shift(bits, np.full_like(bits, 13), mode)
    normal = ieee_half(((pre << 13) & 0xFFFFFFFF).astype(np.uint32))
    c = m | 0x800000
    d = right_shift(np.where(neg, -c, c), 126 - e, mode)
    sub = (np.where(neg, 0x8000, 0) | (np.abs(d) & 0x7FFF)).astype(np.uint16)
    res = np.where(e > 112, normal, np.where(e > 0, sub, ieee_half(bits.astype(np.uint32))))
    res = np.where((e == 255) & (m != 0), 0x7FFF, res)
    res = np.where((e == 255) & (m == 0), np.where(neg, 0xFC00, 0x7C00), res)
    res = np.where((e == 0) & (m == 0), np.where(neg, 0x8000, 0), res)
    return res.astype(np.uint16)


def refine(h, mode):
    h = h.copy()
    if mode not in (0, 1, 4):
        h[h == 0x7C00] = 0x7BFF
    if mode not in (0, 1, 3):
        h[h == 0xFC00] = 0xFBFF
    return h


def int32_to_fp16_nc(a, mode):
    a = np.asarray(a, dtype=np.int64)
    mag = np.abs(a) & 0xFFFFFFFF
    length = np.zeros_like(a)
    for b in range(32):
        length = np.where((mag >> b) & 1, b + 1, length)
    z = 32 - length
    sh = np.maximum(21 - z, 0)
    d = right_shift(a, sh, mode)
    rounded = np.ldexp(d.astype(np.float64), sh.astype(np.int32)).astype(np.float32)
    x = np.where(z <= 20, rounded, a.astype(np.float32)).astype(np.float32)
    return refine(ieee_half(x.view(np.uint32)), mode)


n = 100000
special = np.array([65504.0, -65504.0, 65520.0, -65520.0, 65519.996, 65536.0, 70000.0, 2.0 ** -24,
                    2.0 ** -25, 3 * 2.0 ** -26, 2.0 ** -14, 2.0 ** -14 - 2.0 ** -25, 1e-7, -1e-7, 2.5e-5,
                    1 + 2.0 ** -11, -(1 + 2.0 ** -11), 0.0, -0.0, np.inf, -np.inf, 1e-40, -1e-40],
                   dtype=np.float32).view(np.uint32)
special = np.concatenate([special, np.array([0x7FC00000, 0xFFC00001, 0x7F800001], dtype=np.uint32)])
spread = rng.uniform(-40, 20, n).astype(np.float64)
mags = (np.exp2(spread) * rng.choice([-1, 1], n)).astype(np.float32).view(np.uint32)
raw = rng.integers(0, 2 ** 32, n // 4, dtype=np.uint64).astype(np.uint32)
ties = ((rng.integers(0x33000000 >> 13, 0x47800000 >> 13, n // 4).astype(np.uint32) << 13) | 0x1000) \
    | (rng.integers(0, 2, n // 4).astype(np.uint32) << 31)
half_in = np.concatenate([special, mags, raw, ties])[:n].astype(np.uint32)
half_out = np.stack([fp32_to_fp16_nc(half_in, mode) for mode in range(7)])
f = half_in.view(np.float32)
with np.errstate(over="ignore", invalid="ignore"):
    numpy_half = f.astype(np.float16).view(np.uint16)
ok = bool(np.all((half_out[0] == numpy_half) | np.isnan(f)))

int_special = np.array([0, 1, -1, 2047, 2048, 2049, -2049, 4095, 4097, 65504, 65519, 65520, -65520, 70000,
                        -70000, 2 ** 31 - 1, -2 ** 31], dtype=np.int64)
int_in = np.concatenate([int_special, rng.integers(-2 ** 31, 2 ** 31, n // 2),
                         rng.integers(-70000, 70000, n)])[:n].astype(np.int64)
int_out = np.stack([int32_to_fp16_nc(int_in, mode) for mode in range(7)])
with np.errstate(over="ignore"):
    ok = ok and bool(np.all(int_out[0] == int_in.astype(np.float64).astype(np.float16).view(np.uint16)))

rs_values = np.concatenate([np.array([5, -5, 7, -7, 2 ** 62, -2 ** 63, 2 ** 63 - 1], dtype=np.int64),
                            rng.integers(-2 ** 63, 2 ** 63 - 1, n // 2, dtype=np.int64),
                            rng.integers(-5000, 5000, n)])[:n].astype(np.int64)
rs_shift = np.concatenate([np.array([1, 1, 1, 1, 63, 70, 0]), rng.integers(0, 72, n)])[:n].astype(np.int32)
rs_out = np.stack([right_shift(rs_values, rs_shift, mode) for mode in range(7)])
# A second, scalar route for right_shift in mode 0: Python integers.
for i in range(2000):
    v, s = int(rs_values[i]), min(int(rs_shift[i]), 63)
    if s == 0:
        ok = ok and int(rs_out[0][i]) == v
        continue
    q, r, half = v >> s, v & ((1 << s) - 1), 1 << (s - 1)
    ok = ok and int(rs_out[0][i]) == (q + 1 if r > half else ((q + 1) & ~1 if r == half else q))

half_in.tofile(os.path.join(out, "half_in.bin"))
half_out.astype(np.uint16).tofile(os.path.join(out, "half_out.bin"))
int_in.tofile(os.path.join(out, "int_in.bin"))
int_out.astype(np.uint16).tofile(os.path.join(out, "int_out.bin"))
rs_values.tofile(os.path.join(out, "rs_in.bin"))
rs_shift.tofile(os.path.join(out, "rs_shift.bin"))
rs_out.astype(np.int64).tofile(os.path.join(out, "rs_out.bin"))


# ---- hybrid forward of a ReLU layer marked for float computation ----------
# Case record (int32 x 7, float32 x 2): bottom dtype, version, output_is_float,
# bottom zero point, tail bit, top signed, top zero point; input scale,
# output scale.
H = 512
cases, inputs, floats, ints = [], [], [], []
f16, f32 = np.float16, np.float32


def half_round_away(v):
    v = v.astype(np.float64)
    r = np.sign(v) * np.floor(np.abs(v) + 0.5)
    r = np.where(np.isnan(r), 0, np.clip(r, -2 ** 31, 2 ** 31 - 1))
    return r.astype(np.int64)


for dtype in (2, 3, 4):
    for version in (0, 20):
        for out_float in (0, 1):
            lo, hi = {2: (-128, 128), 3: (0, 256), 4: (-32768, 32768)}[dtype]
            x = rng.integers(lo, hi, H).astype(np.int64)
            x[:4] = [lo, hi - 1, 0, lo + 1]
            zp = int(rng.integers(-20, 20)) if dtype != 3 else int(rng.integers(100, 140))
            tail = int(rng.integers(4, 9)) if dtype == 4 else 0
            s_in = f32(rng.uniform(0.01, 0.2))
            s_out = f32(rng.uniform(0.02, 0.3))
            top_signed = int(rng.integers(0, 2))
            top_zp = int(rng.integers(-5, 5)) if top_signed else int(rng.integers(0, 10))
            if version == 0:
                if dtype == 4:
                    real = f32(1) * (x - (zp << tail)).astype(f32) / f32(2 ** tail) * s_in
                else:
                    real = (x.astype(f32) - f32(zp)) * s_in
            else:
                if dtype == 4:
                    s16 = f16(s_in / f32(2 ** tail))
                    real = ((x.astype(f16) - f16(zp << tail)) * s16).astype(f32)
                else:
                    real = ((x.astype(f16) - f16(zp)) * f16(s_in)).astype(f32)
            y = np.maximum(real, f32(0)).astype(f32)
            if out_float:
                fl = y
                it = y.astype(f16).view(np.uint16).astype(np.int64) if version == 20 else np.zeros(H, np.int64)
            else:
                m = f32(1) / s_out
                if version == 20:
                    v = (y.astype(f16) * f16(m)).astype(f32)
                else:
                    v = (m * y).astype(f32)
                q = half_round_away(v) + top_zp
                it = np.clip(q, -128, 127) if top_signed else np.clip(q, 0, 255)
                fl = y
            cases.append(np.array([dtype, version, out_float, zp, tail, top_signed, top_zp], np.int32).tobytes()
                         + np.array([s_in, s_out], np.float32).tobytes())
            inputs.append(x.astype(np.int32))
            floats.append(fl.astype(np.float32))
            ints.append(it.astype(np.int32))
with open(os.path.join(out, "hybrid_cases.bin"), "wb") as fh:
    fh.write(b"".join(cases))
np.stack(inputs).tofile(os.path.join(out, "hybrid_in.bin"))
np.stack(floats).tofile(os.path.join(out, "hybrid_float.bin"))
np.stack(ints).tofile(os.path.join(out, "hybrid_int.bin"))

# ---- ConstBinary computed in half precision (version 20) ------------------
# Every signed 8-bit value (or 256 signed 16-bit values beyond 2048, ties
# between two halves among them), dequantised in half, combined with B as a
# half (the constant is rounded to half like the tensor), each operation
# rounded to half; then narrowed or requantised as above.
# Case record (int32 x 6, float32 x 3): bottom dtype, operation, inversed,
# output_is_float, bottom zero point, top signed; input scale, output scale, B.
cb_x8 = np.arange(-128, 128).astype(np.int64)
cb_x16 = np.concatenate([np.arange(2049, 2305, 2), -np.arange(4098, 4610, 4)]).astype(np.int64)
cb_cases, cb_ints = [], []
for dtype, op, inv, out_float, zp, top_signed, s_in, s_out, b in (
        (2, 0, 0, 1, 0, 1, 0.05, 1.0, 1.7),
        (2, 0, 0, 0, 0, 1, 0.05, 0.1, 1.7),
        (2, 0, 0, 0, 3, 1, 0.03, 0.1, 2.9),
        (2, 1, 1, 1, 0, 1, 0.03, 1.0, 2.9),
        (2, 1, 0, 0, -2, 0, 0.05, 0.05, 0.3),
        (2, 2, 0, 1, 0, 1, 0.05, 1.0, 0.3),
        (2, 3, 1, 1, 0, 1, 0.05, 1.0, 2.9),
        (2, 4, 0, 1, 0, 1, 0.05, 1.0, 1.7),
        (2, 5, 0, 0, 0, 1, 0.05, 0.1, 1.7),
        (2, 10002, 0, 1, 0, 1, 0.05, 1.0, 1.7),
        (4, 0, 0, 1, 0, 1, 1.0, 1.0, 0.3),
        (4, 1, 0, 0, 0, 1, 0.03125, 0.015625, 64.0)):
    s_in, s_out, b = f32(s_in), f32(s_out), f32(b)
    cb_x = cb_x8 if dtype == 2 else cb_x16
    d = (cb_x.astype(f16) - f16(zp)) * f16(s_in)
    bh = f16(b)
    with np.errstate(divide="ignore", invalid="ignore"):
        y = {0: lambda: d + bh, 1: lambda: (bh - d) if inv else (d - bh), 2: lambda: d * bh,
             3: lambda: bh / d, 4: lambda: np.maximum(d, bh), 5: lambda: np.minimum(d, bh),
             10002: lambda: (d >= bh).astype(f16)}[op]()
    assert y.dtype == f16
    if out_float:
        it = y.view(np.uint16).astype(np.int64)
    else:
        v = (y * f16(f32(1) / s_out)).astype(f32)
        it = half_round_away(v)
        it = np.clip(it, -128, 127) if top_signed else np.clip(it, 0, 255)
    cb_cases.append(np.array([dtype, op, inv, out_float, zp, top_signed], np.int32).tobytes()
                    + np.array([s_in, s_out, b], np.float32).tobytes())
    cb_ints.append(it.astype(np.int32))
with open(os.path.join(out, "constbinary_half_cases.bin"), "wb") as fh:
    fh.write(b"".join(cb_cases))
np.stack(cb_ints).tofile(os.path.join(out, "constbinary_half_int.bin"))

# ---- a single-precision bottom of a version-20 layer ----------------------
# A float bottom of a layer computed in half precision takes part as the half
# nearest to it (ties to even), like B: floats halfway between two halves
# near 1 and -2, and random floats, through ConstBinary layers; then narrowed
# or requantised as above (a half top minus 1 scaled by 4096 shows each half
# step near 1 as 4 codes).
# Case record (int32 x 4, float32 x 2): operation, inversed, output_is_float,
# top signed; output scale, B.
fb_x = np.concatenate([f32(1) + (2 * np.arange(64) + 1).astype(f32) * f32(2.0 ** -11),
                       -(f32(2) + (2 * np.arange(64) + 1).astype(f32) * f32(2.0 ** -10)),
                       np.random.default_rng(20261231).uniform(-4, 4, 128).astype(f32)]).astype(f32)
fb_cases, fb_ints = [], []
for op, inv, out_float, top_signed, s_out, b in (
        (0, 0, 1, 1, 1.0, 1.7),
        (1, 0, 1, 1, 1.0, 1.0),
        (1, 0, 0, 1, 2.0 ** -12, 1.0),
        (1, 1, 0, 0, 2.0 ** -12, 1.0),
        (2, 0, 1, 1, 1.0, 0.3),
        (4, 0, 0, 1, 0.05, 0.3)):
    s_out, b = f32(s_out), f32(b)
    d, bh = fb_x.astype(f16), f16(b)
    y = {0: lambda: d + bh, 1: lambda: (bh - d) if inv else (d - bh), 2: lambda: d * bh,
         4: lambda: np.maximum(d, bh)}[op]()
    assert y.dtype == f16
    if out_float:
        it = y.view(np.uint16).astype(np.int64)
    else:
        v = (y * f16(f32(1) / s_out)).astype(f32)
        it = half_round_away(v)
        it = np.clip(it, -128, 127) if top_signed else np.clip(it, 0, 255)
    fb_cases.append(np.array([op, inv, out_float, top_signed], np.int32).tobytes()
                    + np.array([s_out, b], np.float32).tobytes())
    fb_ints.append(it.astype(np.int32))
fb_x.tofile(os.path.join(out, "float_bottom_half_in.bin"))
with open(os.path.join(out, "float_bottom_half_cases.bin"), "wb") as fh:
    fh.write(b"".join(fb_cases))
np.stack(fb_ints).tofile(os.path.join(out, "float_bottom_half_int.bin"))

# ---- ReLU with a negative slope computed in half precision (version 20) ---
# Every signed 8-bit value, dequantised in half; the negative ones times the
# half nearest to the slope, rounded to half; an upper limit; then narrowed
# or requantised as above.
# Case record (int32 x 2, float32 x 4): output_is_float, has upper limit;
# input scale, output scale, slope, upper limit.
rl_cases, rl_ints = [], []
for out_float, has_upper, s_in, s_out, slope, upper in (
        (1, 0, 0.05, 1.0, 0.1, 0.0),
        (0, 0, 0.05, 0.01, 0.1, 0.0),
        (1, 1, 0.03, 1.0, 0.3, 2.9),
        (1, 0, 0.05, 1.0, 0.7, 0.0),
        (0, 1, 0.05, 0.05, 1.3, 5.1)):
    s_in, s_out, slope, upper = f32(s_in), f32(s_out), f32(slope), f32(upper)
    d = cb_x8.astype(f16) * f16(s_in)
    y = np.where(d > 0, d, d * f16(slope))
    if has_upper:
        y = np.minimum(y, f16(upper))
    assert y.dtype == f16
    if out_float:
        it = y.view(np.uint16).astype(np.int64)
    else:
        v = (y * f16(f32(1) / s_out)).astype(f32)
        it = np.clip(half_round_away(v), -128, 127)
    rl_cases.append(np.array([out_float, has_upper], np.int32).tobytes()
                    + np.array([s_in, s_out, slope, upper], np.float32).tobytes())
    rl_ints.append(it.astype(np.int32))
with open(os.path.join(out, "relu_half_cases.bin"), "wb") as fh:
    fh.write(b"".join(rl_cases))
np.stack(rl_ints).tofile(os.path.join(out, "relu_half_int.bin"))

# ---- a convolution of version 20 with half weights --------------------------
# Signed bytes / 16 (halves), weights k / 8 stored as halves, a float bias
# j / 4, 3x3 with pad 1: every product and sum is exact in single precision,
# so the one rounding is that of the half top.
cv_rng = np.random.default_rng(20261232)
cv_x = cv_rng.integers(-128, 128, (1, 2, 4, 4)).astype(np.int64)
cv_k = cv_rng.integers(-8, 9, (3, 2, 3, 3)).astype(np.int64)
cv_j = cv_rng.integers(-8, 9, 3).astype(np.int64)
cv_pad = np.pad(cv_x.astype(np.float64) / 16, ((0, 0), (0, 0), (1, 1), (1, 1)))
cv_y = np.zeros((1, 3, 4, 4))
for o in range(3):
    for i in range(4):
        for j in range(4):
            cv_y[0, o, i, j] = (cv_pad[0, :, i:i + 3, j:j + 3] * cv_k[o] / 8).sum() + cv_j[o] / 4
cv_x.astype(np.int32).tofile(os.path.join(out, "conv_half_x.bin"))
(cv_k / 8).astype(f16).view(np.uint16).astype(np.int32).tofile(os.path.join(out, "conv_half_w.bin"))
(cv_j / 4).astype(np.float32).tofile(os.path.join(out, "conv_half_b.bin"))
cv_y.astype(f16).view(np.uint16).astype(np.int32).tofile(os.path.join(out, "conv_half_y.bin"))

# ---- an Eltwise of three bottoms computed in half precision (version 20) ----
# Every signed byte in three orders, dequantised in half with three scales;
# each operation rounded to half, as the chip adds the third bottom to the
# half sum of the first two. Case record (int32): operation (0 product,
# 1 sum, 2 maximum); half bits of the top.
el_x = [cb_x8, cb_x8[::-1], np.roll(cb_x8, 77)]
el_s = [f32(0.05), f32(0.03), f32(0.07)]
el_d = [x.astype(f16) * f16(s) for x, s in zip(el_x, el_s)]
el_cases, el_ints = [], []
for op in (0, 1, 2):
    f = {0: np.multiply, 1: np.add, 2: np.maximum}[op]
    y = f(f(el_d[0], el_d[1]), el_d[2])
    assert y.dtype == f16
    el_cases.append(op)
    el_ints.append(y.view(np.uint16).astype(np.int32))
np.array(el_cases, np.int32).tofile(os.path.join(out, "eltwise_half_cases.bin"))
np.stack(el_ints).tofile(os.path.join(out, "eltwise_half_int.bin"))

# ---- a small network and PyTorch's forward of it --------------------------
import torch
import torch.nn.functional as F

torch.manual_seed(7)
g = lambda *shape: torch.randn(*shape, dtype=torch.float32)
x = g(1, 3, 8, 8)
w1, b1 = g(4, 3, 3, 3) * 0.3, g(4)
mean, var, factor = g(4), torch.rand(4) + 0.5, torch.tensor([2.0])
gamma, beta = g(4), g(4)
w2 = g(4, 2, 3, 3) * 0.3
wf, bf = g(10, 192) * 0.1, g(10)
c1 = F.conv2d(x, w1, b1, padding=1)
bn = F.batch_norm(c1, mean / factor, var / factor, eps=1e-5)
s1 = torch.relu(bn * gamma.view(1, 4, 1, 1) + beta.view(1, 4, 1, 1))
p1 = F.max_pool2d(s1, 2, 2)
p2 = F.avg_pool2d(s1, 3, 2, padding=1, ceil_mode=False, count_include_pad=True)
c2 = F.conv2d(p1, w2, None, padding=2, dilation=2, groups=2)
cat = torch.cat([p2, c2], 1)
e = p1 + c2
cat2 = torch.cat([cat, e], 1)
fc = F.linear(cat2.reshape(1, -1), wf, bf)
prob = torch.softmax(fc, 1)
side = torch.relu(c2)


def blob(t):
    dims = " ".join("dim: %d" % d for d in t.shape)
    values = " ".join("data: %r" % float(v) for v in t.reshape(-1).tolist())
    return "  blobs { shape { %s } %s }\n" % (dims, values)


layers = [
    ("data", "Input", [], ["data"], "  input_param { shape { dim: 1 dim: 3 dim: 8 dim: 8 } }\n", []),
    ("conv1", "Convolution", ["data"], ["c1"],
     "  convolution_param { num_output: 4 kernel_size: 3 pad: 1 }\n", [w1, b1]),
    ("bn1", "BatchNorm", ["c1"], ["b1"], "  batch_norm_param { use_global_stats: true }\n", [mean, var, factor]),
    ("scale1", "Scale", ["b1"], ["s1"], "  scale_param { bias_term: true }\n", [gamma, beta]),
    ("relu1", "ReLU", ["s1"], ["s1"], "", []),
    ("pool1", "Pooling", ["s1"], ["p1"], "  pooling_param { pool: MAX kernel_size: 2 stride: 2 }\n", []),
    ("pool2", "Pooling", ["s1"], ["p2"],
     "  pooling_param { pool: AVE kernel_size: 3 stride: 2 pad: 1 round_mode: FLOOR }\n", []),
    ("conv2", "Convolution", ["p1"], ["c2"],
     "  convolution_param { num_output: 4 kernel_size: 3 pad: 2 dilation: 2 group: 2 bias_term: false }\n", [w2]),
    ("cat", "Concat", ["p2", "c2"], ["cat"], "", []),
    ("elt", "Eltwise", ["p1", "c2"], ["e"], "  eltwise_param { operation: SUM }\n", []),
    ("side", "ReLU", ["c2"], ["side"], "", []),
    ("cat2", "Concat", ["cat", "e"], ["cat2"], "  concat_param { axis: 1 }\n", []),
    ("fc", "InnerProduct", ["cat2"], ["fc"], "  inner_product_param { num_output: 10 }\n", [wf, bf]),
    ("prob", "Softmax", ["fc"], ["prob"], "", []),
    ("out", "Output", ["prob"], [], "", []),
]
text, full = 'name: "fixture"\n', 'name: "fixture"\n'
for name, kind, bottoms, tops, params, blobs in layers:
    head = '  name: "%s"\n  type: "%s"\n' % (name, kind)
    head += "".join('  bottom: "%s"\n' % b for b in bottoms) + "".join('  top: "%s"\n' % t for t in tops)
    text += "layer {\n" + head + params + "}\n"
    full += "layer {\n" + head + params + "".join(blob(b) for b in blobs) + "}\n"
with open(os.path.join(out, "net.pbtxt"), "w") as fh:
    fh.write(text)
with open(os.path.join(out, "net_full.pbtxt"), "w") as fh:
    fh.write(full)
with open(os.path.join(out, "net_full.pbtxt"), "rb") as src, open(os.path.join(out, "net.jmodel"), "wb") as dst:
    subprocess.run([protoc, "-I" + proto_dir, "--encode=jfw.NetParameter", "jfw.proto"], stdin=src, stdout=dst,
                   check=True)
x.numpy().astype(np.float32).tofile(os.path.join(out, "net_input.bin"))
for name, t in (("c1", c1), ("s1", s1), ("p2", p2), ("cat2", cat2), ("side", side), ("prob", prob)):
    t.detach().numpy().astype(np.float32).tofile(os.path.join(out, "net_%s.bin" % name))

# Max pooling with indices (2x2 windows, stride 2) over small integers, so
# that windows hold ties: each index is the first maximum's row-major
# position in its plane.
pool_rng = np.random.default_rng(7)
pool_x = pool_rng.integers(-3, 4, size=(2, 3, 6, 8)).astype(np.int8)
pool_v, pool_i = torch.nn.functional.max_pool2d(torch.from_numpy(pool_x.astype(np.float32)), 2, 2,
                                                return_indices=True)
pool_x.tofile(os.path.join(out, "pool_index_in.bin"))
pool_v.numpy().astype(np.float32).tofile(os.path.join(out, "pool_index_values.bin"))
pool_i.numpy().astype(np.float32).tofile(os.path.join(out, "pool_index_indices.bin"))

if ok:
    open(os.path.join(out, "ok"), "w").close()
