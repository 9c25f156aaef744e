#!/usr/bin/python3
"""Oracle tables for the language's host numerics tests.

Writes, into the folder given as the only argument, the inputs and the
expected results computed independently: numpy float16 and torch bfloat16
for the conversions and 16-bit arithmetic, exact integer and Fraction
models for the rounding modes and the requantisation, a scalar emulation of
the convolution's summation order (and torch conv2d in float64), a Python
model of the asymmetric 8-bit convolution, and numpy.transpose. A file "ok"
marks a complete run. Small integer tables are text, one record a line;
large ones raw little-endian arrays.
"""
import math
import os
import struct
import sys
from fractions import Fraction

import numpy as np
import torch

OUT = sys.argv[1]
torch.set_num_threads(1)  # tiny tensors: a thread pool only costs time
rng = np.random.default_rng(20261218)

HALF_TO_EVEN, HALF_AWAY, TOWARDS_ZERO, DOWN, UP, HALF_UP, HALF_DOWN = range(7)
MODES = range(7)


def path(name):
    return os.path.join(OUT, name)


def f32_bits(x):
    return struct.unpack("<I", struct.pack("<f", x))[0]


def bits_f32(b):
    return struct.unpack("<f", struct.pack("<I", b & 0xFFFFFFFF))[0]


# ---------------------------------------------------------------- half types

def half_types():
    # Every binary16 pattern widened by numpy.
    pats = np.arange(65536, dtype=np.uint32).astype(np.uint16)
    pats.view(np.float16).astype(np.float32).view(np.uint32).tofile(path("h2f.bin"))

    # Boundary floats, then a million seeded random patterns.
    boundary = [0x00000000, 0x80000000, 0x00000001, 0x807FFFFF, 0x00800000, 0x33000000,
                0x33000001, 0x33800000, 0x387FC000, 0x38800000, 0x477FE000, 0x477FEFFF,
                0x477FF000, 0x477FFFFF, 0x47800000, 0x7F7FFFFF, 0x7F800000, 0xFF800000,
                0x7FC00000, 0xFFC00001, 0x7F800001, 0x3F800000, 0x3F808000, 0x3F818000,
                0x3DCCCCCD, 0x3EAAAAAB, 0x00400000, 0x80400000, 0x007FFFFF, 0x3F801000,
                0x3F803000, 0x387FE000, 0x337FFFFF, 0xC77FF000, 0xB3000001]
    for e in range(100, 150):
        for frac in (0, 0x1000, 0x2000, 0x3000, 0x0FFF, 0x7FFFFF, 0x8000, 0x18000):
            boundary.append((e << 23) | frac)
            boundary.append(0x80000000 | (e << 23) | frac)
    rand = rng.integers(0, 2**32, size=1_000_000, dtype=np.uint64).astype(np.uint32)
    floats = np.concatenate([np.array(boundary, dtype=np.uint32), rand])
    floats.tofile(path("f2h_in.bin"))
    with np.errstate(all="ignore"):
        floats.view(np.float32).astype(np.float16).view(np.uint16).tofile(path("f2h_np.bin"))
    torch.from_numpy(floats.view(np.float32).copy()).to(torch.bfloat16).view(
        torch.int16).numpy().view(np.uint16).tofile(path("f2bf_torch.bin"))

    # One arithmetic operation at a time: float16(float32(a) op float32(b)).
    n = 20000
    special = np.array([0x0000, 0x8000, 0x7BFF, 0xFBFF, 0x7C00, 0xFC00, 0x7E00, 0x0001, 0x03FF,
                        0x0400, 0x3C00, 0xBC00, 0x3555, 0x7FFF], dtype=np.uint16)
    a = rng.integers(0, 65536, size=n, dtype=np.uint32).astype(np.uint16)
    b = rng.integers(0, 65536, size=n, dtype=np.uint32).astype(np.uint16)
    # Operands of close magnitude too, where rounding is busiest.
    b[: n // 2] = (a[: n // 2].astype(np.int32) + rng.integers(-300, 300, size=n // 2)).astype(np.uint16)
    a = np.concatenate([np.repeat(special, len(special)), a])
    b = np.concatenate([np.tile(special, len(special)), b])
    fa = a.view(np.float16).astype(np.float32)
    fb = b.view(np.float16).astype(np.float32)
    with np.errstate(all="ignore"):
        res = [(fa + fb), (fa - fb), (fa * fb), (fa / fb)]
        out = [a, b] + [r.astype(np.float16).view(np.uint16) for r in res]
    np.stack(out).astype(np.uint16).tofile(path("h_arith.bin"))

    # bf16: torch rounds the single-precision result.
    m = 20000
    ba = (rng.integers(0, 2**32, size=m, dtype=np.uint64).astype(np.uint32) >> 16).astype(np.uint16)
    bb = (rng.integers(0, 2**32, size=m, dtype=np.uint64).astype(np.uint32) >> 16).astype(np.uint16)
    bb[: m // 2] = (ba[: m // 2].astype(np.int32) + rng.integers(-100, 100, size=m // 2)).astype(np.uint16)
    fa = (ba.astype(np.uint32) << 16).view(np.float32)
    fb = (bb.astype(np.uint32) << 16).view(np.float32)
    with np.errstate(all="ignore"):
        res = [(fa + fb), (fa - fb), (fa * fb), (fa / fb)]
    out = [ba, bb] + [torch.from_numpy(r.astype(np.float32)).to(torch.bfloat16).view(torch.int16)
                      .numpy().view(np.uint16) for r in res]
    # The single-precision results too: the test skips rows whose result is
    # not a normal float (torch keeps subnormals, the chip flushes them).
    np.stack(out).astype(np.uint16).tofile(path("bf_arith.bin"))
    np.stack([r.astype(np.float32).view(np.uint32) for r in res]).tofile(path("bf_arith_f32.bin"))


# ---------------------------------------------------------------- rounding

def round_int(y, mode):
    """y (Fraction) rounded to an integer by the mode, on the signed value."""
    q = math.floor(y)
    r = y - q
    half = Fraction(1, 2)
    if mode == HALF_TO_EVEN:
        up = r > half or (r == half and q % 2 == 1)
    elif mode == HALF_AWAY:
        up = r >= half if y >= 0 else r > half
    elif mode == TOWARDS_ZERO:
        up = y < 0 and r != 0
    elif mode == DOWN:
        up = False
    elif mode == UP:
        up = r != 0
    elif mode == HALF_UP:
        up = r >= half
    else:
        up = r > half
    return q + 1 if up else q


def rsr_model(x, n, mode, signed):
    if n == 0:
        return x
    n = min(n, 63)
    q = x >> n  # Python's shift is the floor of the exact division
    r = x - (q << n)
    h = 1 << (n - 1)
    if mode == HALF_TO_EVEN:
        up = r > h or (r == h and q & 1)
    elif mode == HALF_AWAY:
        up = r > h if (signed and x < 0) else r >= h
    elif mode == TOWARDS_ZERO:
        up = signed and x < 0 and r != 0
    elif mode == DOWN:
        up = False
    elif mode == UP:
        up = r != 0
    elif mode == HALF_UP:
        up = r >= h
    else:
        up = r > h
    return q + 1 if up else q


def magnitude_mode(mode, negative):
    if mode == DOWN:
        return UP if negative else DOWN
    if mode == UP:
        return DOWN if negative else UP
    return mode


def fp16_bits_of(value):
    """Bits of an exactly representable finite half value (Fraction)."""
    return int(np.array([float(value)], dtype=np.float64).astype(np.float16).view(np.uint16)[0])


def fp16_all_model(bits, mode):
    s, e, m = bits >> 31, (bits >> 23) & 0xFF, bits & 0x7FFFFF
    sign = s << 15
    if e == 255:
        return 0x7FFF if m else sign | 0x7C00
    if e == 0:
        return sign
    v = Fraction(bits_f32(bits))
    if abs(v) >= Fraction(1, 2**14):
        step = Fraction(2) ** (e - 127 - 10)
        k = round_int(abs(v) / step, magnitude_mode(mode, s == 1))
        val = k * step
        if val >= 65536:
            return sign | 0x7C00
        return sign | fp16_bits_of(val)
    k = round_int(v * 2**24, mode)
    return sign | abs(k)


def bf16_all_model(bits, mode):
    s, e, m = bits >> 31, (bits >> 23) & 0xFF, bits & 0x7FFFFF
    sign = s << 15
    if e == 255:
        return 0x7FFF if m else sign | 0x7F80
    if e == 0 and m == 0:
        return sign
    if e == 0:
        # Only the top 1/128 of the denormal range can reach 2^-126.
        top, low = (bits >> 16) & 0x7F, bits & 0xFFFF
        if top != 0x7F or low == 0:
            return sign
        neg = s == 1
        big = bool(bits & 0x8000)
        if mode in (HALF_TO_EVEN, HALF_AWAY):
            hit = big
        elif mode == TOWARDS_ZERO:
            hit = False
        elif mode == DOWN:
            hit = neg
        else:
            hit = not neg
        return sign | (0x0080 if hit else 0)
    v = Fraction(bits_f32(bits))
    step = Fraction(2) ** (e - 127 - 7)
    k = round_int(abs(v) / step, magnitude_mode(mode, s == 1))
    val = k * step
    if val >= Fraction(2) ** 128:
        return sign | 0x7F80
    return sign | (f32_bits(float(val)) >> 16)


def int_to_float_model(a, mode, bits_kept):
    mag = abs(a)
    if mag < 2**bits_kept:
        return Fraction(a)
    step = 2 ** (mag.bit_length() - bits_kept)
    return round_int(Fraction(a, step), mode) * step


def refine_model(h, mode):
    if h == 0x7C00 and mode not in (HALF_TO_EVEN, HALF_AWAY, UP):
        return 0x7BFF
    if h == 0xFC00 and mode not in (HALF_TO_EVEN, HALF_AWAY, DOWN):
        return 0xFBFF
    return h


def rounding():
    # RightShiftRound on a grid of sources, every shift 0..63 and every mode.
    grids = {
        "u32": [0, 1, 5, 7, 2**31 - 1, 2**31, 2**31 + 1, 2**32 - 1, 0x80000000 | 0x4000,
                0xFFFF0000, 3 << 29],
        "i32": [0, 1, -1, 5, 7, -5, -7, 2**31 - 1, -2**31, -2**31 + 1, 2**30, -(3 << 28), 12345678,
                -12345678],
        "i64": [0, 1, -1, 5, -5, 2**31, -2**31, 2**63 - 1, -(2**63 - 1), -2**63, 2**62 + 2**61,
                -(2**62 + 2**61), 2**40 + 1, -(2**40 + 1), 7 << 50],
    }
    for kind, lo, hi in (("u32", 0, 2**32), ("i32", -2**31, 2**31), ("i64", -2**63, 2**63)):
        for _ in range(12):
            grids[kind].append(int(rng.integers(lo // 2, hi // 2)) * 2 + int(rng.integers(0, 2)))
    with open(path("rsr.txt"), "w") as f:
        for kind, xs in grids.items():
            width = 32 if kind != "i64" else 64
            signed = kind != "u32"
            lo = -2**(width - 1) if signed else 0
            hi = 2**(width - 1) if signed else 2**width
            for n in range(64):
                srcs = list(xs)
                if n > 0:
                    # Exact halves and their neighbours at this shift.
                    for k in (0, 1, 2, 3, -1, -2, -3, -4):
                        for d in (-1, 0, 1):
                            x = k * 2**n + 2**(n - 1) + d
                            if lo <= x < hi:
                                srcs.append(x)
                for x in srcs:
                    res = [rsr_model(x, n, mode, signed) for mode in MODES]
                    f.write("%s %d %d %s\n" % (kind, x, n, " ".join(str(r) for r in res)))

    # Round(float): exact rounding; HALF_UP is floor(x + 1/2).
    xs = [0.5, -0.5, 1.5, -1.5, 2.5, -2.5, 3.5, -3.5, 0.49999997, -0.49999997, 0.0, -0.0, 1.0,
          -1.0, 8388607.5, -8388607.5, 8388608.0, 4194304.5, -4194304.5, 1e30, -1e30, 1.4e-45]
    xs += [float(np.float32(v)) for v in rng.uniform(-1000, 1000, 300)]
    xs += [float(np.float32(k) + np.float32(0.5)) for k in rng.integers(-5000, 5000, 100)]
    with open(path("round.txt"), "w") as f:
        for x in xs:
            res = [float(np.float32(round_int(Fraction(x), mode))) for mode in MODES]
            f.write("%d %s\n" % (f32_bits(x), " ".join(str(f32_bits(r)) for r in res)))

    # Mode-aware narrowing of floats.
    fl = [0x3F801000, 0xBF801000, 0x33C00000, 0xB3C00000, 0x2B800000, 0xAB800000, 0x00400000,
          0x807FFFFF, 0x477FEF00, 0x477FF000, 0x47C35000, 0xC7C35000, 0x7F800000, 0xFF800000,
          0x7FC00001, 0x00000000, 0x80000000, 0x38800000, 0x387FF000, 0xB87FF000, 0x387FFFFF,
          0x3F808000, 0xBF808000, 0x007F8000, 0x007F0001, 0x807F8000, 0x00010000, 0x007F0000,
          0x807F0001, 0x807F0000, 0x7F7FFFFF, 0xFF7FFFFF, 0x7F7F8000, 0x7F7F7FFF, 0x00800000]
    for _ in range(1500):
        e = int(rng.integers(90, 145))
        fl.append((int(rng.integers(0, 2)) << 31) | (e << 23) | int(rng.integers(0, 2**23)))
    for _ in range(500):
        e = int(rng.integers(0, 255))
        low = int(rng.choice([0, 0x1000, 0x0FFF, 0x8000, 0x7FFF, 0x8001, 0xFFFF]))
        fl.append((int(rng.integers(0, 2)) << 31) | (e << 23) | (int(rng.integers(0, 128)) << 16) | low)
    with open(path("fp_all.txt"), "w") as f:
        for bits in fl:
            h = [fp16_all_model(bits, mode) for mode in MODES]
            b = [bf16_all_model(bits, mode) for mode in MODES]
            f.write("%d %s %s\n" % (bits, " ".join(map(str, h)), " ".join(map(str, b))))

    # Integers to float, fp16 and bf16.
    ints = [0, 1, -1, 2047, 2048, 2049, -2049, 2051, 65504, 65519, 65520, 65535, 65536, -65520,
            -100000, 100000, 16777215, 16777217, -16777217, 16777219, 2**31 - 1, -2**31, 2**32 - 1,
            2**31, 257, -257, 255, 256, 384, -384, 0x7FFFFF80, 3 * 2**20 + 2**8]
    for bits_kept in (8, 11, 24):
        for k in range(1, 9):
            for shift in range(1, 33 - bits_kept):
                base = (2**(bits_kept - 1) + k) << shift
                for d in (-1, 0, 1, 2**(shift - 1), 2**(shift - 1) - 1, 2**(shift - 1) + 1):
                    for sgn in (1, -1):
                        x = sgn * (base + d)
                        if -2**31 <= x < 2**32:
                            ints.append(x)
    ints += [int(v) for v in rng.integers(-2**31, 2**32, 800)]
    with open(path("int_conv.txt"), "w") as f:
        for a in ints:
            r32 = [f32_bits(float(int_to_float_model(a, mode, 24))) for mode in MODES]
            r16 = []
            rb = []
            for mode in MODES:
                v = int_to_float_model(a, mode, 11)
                h = (0xFC00 if v < 0 else 0x7C00) if abs(v) >= 65536 else fp16_bits_of(v) | (0x8000 if v < 0 else 0)
                r16.append(refine_model(h, mode))
                w = int_to_float_model(a, mode, 8)
                rb.append(f32_bits(float(w)) >> 16)
            f.write("%d %s %s %s\n" % (a, " ".join(map(str, r32)), " ".join(map(str, r16)),
                                       " ".join(map(str, rb))))


# ---------------------------------------------------------------- quantize

def trunc_div(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


def half_away(v):
    v = Fraction(v)
    return math.floor(v + Fraction(1, 2)) if v >= 0 else -math.floor(-v + Fraction(1, 2))


def tflite_multiplier(s):
    if s == 0:
        return 0, 0
    q, e = math.frexp(s)
    qf = half_away(Fraction(q) * 2**31)
    if qf == 2**31:
        qf, e = 2**30, e + 1
    if e < -31:
        e, qf = 0, 0
    return qf, e


def to_i32(v):
    v &= 0xFFFFFFFF
    return v - 2**32 if v >= 2**31 else v


def tflite_scale(m, sh, x):
    left = sh if sh > 0 else 0
    right = -sh if sh <= 0 else 0
    ab = x * m * 2**left
    nudge = 2**30 if ab > 0 else 1 - 2**30
    t = to_i32(trunc_div(ab + nudge, 2**31))
    right = min(right, 63)
    mask = 2**right - 1
    rem = t & mask
    thr = (mask >> 1) + (1 if t < 0 else 0)
    return (t >> right) + (1 if rem > thr else 0)


def tpu_right_shift(scales):
    rs = 64
    for s in scales:
        f = np.float32(s)
        r = math.ceil(math.log2(float(np.float32(1.0) / f)))
        rs = min(rs, r)
    return rs


def tpu_scale(x, rs, scale, qcal):
    h = 2**(rs - 1) if rs > 0 else 0
    v = (x + h) >> rs
    if qcal in (1, 2):
        v = max(-32768, min(32767, v))
        p = np.float32(2.0**rs * float(np.float32(scale)) * float(np.float32(v)))
        return half_away(float(p))
    return v


def quantize():
    scales = [0.5, 1.0, 0.75, 0.3, 0.2, 0.25, 1 - 2**-40, 2**-40, 2**-31, 2**-31 * 1.5, 0.999,
              1e-4, 0.0123, 2.0, 100.0, 3.5e9, 0.0]
    scales += [float(2.0 ** rng.uniform(-24, 0)) for _ in range(40)]
    accs = [0, 1, -1, 3, -3, 5, -5, 2**31 - 1, -2**31, 2**30, -2**30, 1000, -1000, 65535, -65536]
    accs += [int(v) for v in rng.integers(-2**31, 2**31, 60)]
    accs += [int(v) for v in rng.integers(-5000, 5000, 60)]
    with open(path("tflite.txt"), "w") as f:
        for s in scales:
            m, e = tflite_multiplier(s)
            f.write("m %s %d %d\n" % (s.hex(), m, e))
            for x in accs:
                f.write("x %d %d\n" % (x, tflite_scale(m, e, x)))
    # Scale groups (one per channel) for TPU_DEBUG and DEFAULT_QUANTIZE.
    groups = [[0.3], [0.3, 0.2], [0.25], [1.0], [2**-31], [0.01, 0.02, 0.004]]
    for _ in range(12):
        k = int(rng.integers(1, 4))
        groups.append([float(2.0 ** rng.uniform(-20, -0.01)) for _ in range(k)])
    with open(path("scale_groups.txt"), "w") as f:
        for g in groups:
            rs = tpu_right_shift(g)
            f.write("g %d %d %s\n" % (len(g), rs, " ".join(s.hex() for s in g)))
            for x in accs:
                for qidx, s in enumerate(g):
                    tpu = [tpu_scale(x, rs, s, qcal) for qcal in range(4)]
                    dflt = half_away(float(x) * s)
                    f.write("x %d %d %s %d\n" % (x, qidx, " ".join(map(str, tpu)), dflt))
    # The 7-bit post-multiplication of LowPrecisionSymmetric outputs.
    with open(path("post.txt"), "w") as f:
        for s in [0.3, 0.25, 0.2, 0.7, 0.013, 0.9999, 2**-10]:
            rs = tpu_right_shift([s])
            sf = np.float32(2.0**rs * float(np.float32(s)))
            m, sh = (1, 0) if sf == 1.0 else (int(math.trunc(float(sf) * 128.0)), 7)
            h = 2**(sh - 1) if sh > 0 else 0
            for signed in (1, 0):
                vals = range(-128, 128) if signed else range(256)
                lo, hi = (-128, 127) if signed else (0, 255)
                res = [max(lo, min(hi, (v * m + h) >> sh)) for v in vals]
                f.write("%s %d %s\n" % (s.hex(), signed, " ".join(map(str, res))))


# ---------------------------------------------------------------- convolution

def to_bf16(a):
    """Float32 values rounded to bfloat16, ties to even; single-precision
    subnormals flush to a signed zero."""
    a = np.asarray(a, dtype=np.float32)
    b = a.view(np.uint32).astype(np.uint64)
    rounded = (((b + 0x7FFF + ((b >> 16) & 1)) >> 16) << 16) & 0xFFFFFFFF
    out = np.where((b >> 23) & 0xFF == 0, b & 0x80000000, rounded)
    return out.astype(np.uint32).view(np.float32)


def typed_ops(kind):
    """Multiply, add and cast of one element type, element by element on
    float32 arrays: one single-precision operation, then the type's rounding."""
    if kind == "f32":
        cast = lambda v: np.asarray(v, dtype=np.float32)
    elif kind == "f16":
        cast = lambda v: np.asarray(v, dtype=np.float32).astype(np.float16).astype(np.float32)
    else:
        cast = to_bf16
    return (lambda a, b: cast(np.float32(a) * np.float32(b)),
            lambda a, b: cast(np.float32(a) + np.float32(b)), cast)


def combine(terms, add, zero):
    n = len(terms)
    if n <= 3:
        s = zero
        for t in terms:
            s = add(s, t)
        return s
    if n == 5:
        return add(add(add(terms[0], terms[1]), add(terms[2], terms[3])), terms[4])
    y = [add(terms[0], terms[1]), add(terms[2], terms[3])]
    for k in range(4, n):
        y[k % 2] = add(y[k % 2], terms[k])
    return add(y[0], y[1])


def expand(x, g):
    """The input with inserted zeros and padding, per (n, c)."""
    n, c, h, w = x.shape
    eh = (h - 1) * (g["ins_h"] + 1) + 1 + g["ins_last_h"] + g["pt"] + g["pb"]
    ew = (w - 1) * (g["ins_w"] + 1) + 1 + g["ins_last_w"] + g["pl"] + g["pr"]
    out = np.zeros((n, c, eh, ew), dtype=x.dtype)
    out[:, :, g["pt"]:g["pt"] + (h - 1) * (g["ins_h"] + 1) + 1:g["ins_h"] + 1,
        g["pl"]:g["pl"] + (w - 1) * (g["ins_w"] + 1) + 1:g["ins_w"] + 1] = x
    return out


def out_hw(g, h, w):
    eh = (h - 1) * (g["ins_h"] + 1) + 1 + g["ins_last_h"] + g["pt"] + g["pb"]
    ew = (w - 1) * (g["ins_w"] + 1) + 1 + g["ins_last_w"] + g["pl"] + g["pr"]
    oh = (eh - (g["dh"] * (g["kh"] - 1) + 1)) // g["sh"] + 1
    ow = (ew - (g["dw"] * (g["kw"] - 1) + 1)) // g["sw"] + 1
    return oh, ow


def emulate(kind, x, w, bias, prev, g):
    """The chip's term order for every output element (the elements of one
    output plane are independent and computed side by side); x NCHW, w OIHW."""
    mul, add, cast = typed_ops(kind)
    n, c, h, wd = x.shape
    oc = w.shape[0]
    grp = g["group"]
    ic, ocg = c // grp, oc // grp
    xe = expand(x, g)
    oh, ow = out_hw(g, h, wd)
    zero = np.zeros((oh, ow), dtype=np.float32)
    y = np.zeros((n, oc, oh, ow), dtype=np.float32)
    for b in range(n):
        for o in range(oc):
            gi = o // ocg
            terms = []
            for ci in range(ic):
                for u in range(g["kh"]):
                    for v in range(g["kw"]):
                        r0, c0 = u * g["dh"], v * g["dw"]
                        window = xe[b, gi * ic + ci, r0:r0 + (oh - 1) * g["sh"] + 1:g["sh"],
                                    c0:c0 + (ow - 1) * g["sw"] + 1:g["sw"]]
                        terms.append(mul(window, w[o, ci, u, v]))
            if bias is not None:
                terms.append(np.full((oh, ow), bias[o], dtype=np.float32))
            if prev is not None:
                terms.append(prev[b, o])
            y[b, o] = combine(terms, add, zero)
    return y


def conv_geometries():
    base = dict(n=1, c=1, h=1, w=5, oc=1, group=1, kh=1, kw=5, dh=1, dw=1, pt=0, pb=0, pl=0, pr=0,
                sh=1, sw=1, ins_h=0, ins_last_h=0, ins_w=0, ins_last_w=0, bias=0, add=0)
    fixed = [
        dict(base, n=2, c=4, h=5, w=6, oc=6, group=2, kh=3, kw=3, pt=1, pb=0, pl=2, pr=1, sw=2, bias=1),
        dict(base, c=3, h=6, w=5, oc=3, group=3, kh=2, kw=3, dh=2, pt=0, pb=1, pl=1, sh=2),
        dict(base, c=2, h=3, w=4, oc=4, kh=3, kw=2, ins_h=1, ins_w=2, ins_last_h=1, pt=1, pb=1,
             pl=1, pr=1, bias=1),
        dict(base, c=1, h=4, w=4, oc=2, kh=1, kw=3, bias=1, add=1),
        dict(base, c=1, h=3, w=3, oc=2, kh=1, kw=1),
        dict(base, c=6, h=3, w=4, oc=2, kh=3, kw=3, pt=1, pb=1, pl=1, pr=1, bias=1, dw=2),
        dict(base, c=1, h=1, w=6, oc=1, kh=1, kw=6),
    ]
    for _ in range(5):
        grp = int(rng.choice([1, 2, 3]))
        g = dict(base, n=1, c=grp * int(rng.integers(1, 3)), h=int(rng.integers(3, 7)),
                 w=int(rng.integers(3, 7)), oc=grp * int(rng.integers(1, 3)), group=grp,
                 kh=int(rng.integers(1, 4)), kw=int(rng.integers(1, 4)), dh=int(rng.integers(1, 3)),
                 dw=int(rng.integers(1, 3)), pt=int(rng.integers(0, 3)), pb=int(rng.integers(0, 3)),
                 pl=int(rng.integers(0, 3)), pr=int(rng.integers(0, 3)), sh=int(rng.integers(1, 3)),
                 sw=int(rng.integers(1, 3)), ins_h=int(rng.integers(0, 2)), ins_last_h=int(rng.integers(0, 2)),
                 ins_w=int(rng.integers(0, 3)), ins_last_w=int(rng.integers(0, 2)),
                 bias=int(rng.integers(0, 2)), add=int(rng.integers(0, 2)))
        if out_hw(g, g["h"], g["w"])[0] > 0 and out_hw(g, g["h"], g["w"])[1] > 0:
            fixed.append(g)
    return fixed


KEYS = ["n", "c", "h", "w", "oc", "group", "kh", "kw", "dh", "dw", "pt", "pb", "pl", "pr", "sh",
        "sw", "ins_h", "ins_last_h", "ins_w", "ins_last_w", "bias", "add"]


def ints(a):
    return " ".join(str(int(v)) for v in np.asarray(a).ravel())


def conv():
    with open(path("conv.txt"), "w") as f:
        for g in conv_geometries():
            oh, ow = out_hw(g, g["h"], g["w"])
            for kind in ("f32", "f16", "bf16"):
                _, _, castv = typed_ops(kind)
                x = castv(rng.uniform(-1, 1, (g["n"], g["c"], g["h"], g["w"])).astype(np.float32))
                w = castv(rng.uniform(-1, 1, (g["oc"], g["c"] // g["group"], g["kh"], g["kw"])).astype(np.float32))
                bias = castv(rng.uniform(-1, 1, g["oc"]).astype(np.float32)) if g["bias"] else None
                prev = castv(rng.uniform(-1, 1, (g["n"], g["oc"], oh, ow)).astype(np.float32)) if g["add"] else None
                y = emulate(kind, x, w, bias, prev, g)
                ref = np.zeros(0) if kind != "f32" else torch.nn.functional.conv2d(
                    torch.from_numpy(expand(x, g).astype(np.float64)), torch.from_numpy(w.astype(np.float64)),
                    None if bias is None else torch.from_numpy(bias.astype(np.float64)),
                    stride=(g["sh"], g["sw"]), dilation=(g["dh"], g["dw"]), groups=g["group"]).numpy()
                if prev is not None and kind == "f32":
                    ref = ref + prev.astype(np.float64)
                f.write("case %s %s %d %d\n" % (kind, " ".join(str(g[k]) for k in KEYS), oh, ow))
                for arr in (x, w, bias if bias is not None else [], prev if prev is not None else [], y):
                    f.write("%s\n" % ints(np.asarray(arr, dtype=np.float32).view(np.uint32)))
                f.write("%s\n" % " ".join(v.hex() for v in ref.ravel()))


def int_conv(x, w, g, bias=None):
    """Plain integer convolution in int64 (no order to keep)."""
    xe = expand(x.astype(np.int64), g)
    n, c = x.shape[:2]
    oc = w.shape[0]
    ic, ocg = c // g["group"], oc // g["group"]
    oh, ow = out_hw(g, x.shape[2], x.shape[3])
    y = np.zeros((n, oc, oh, ow), dtype=np.int64)
    for o in range(oc):
        gi = o // ocg
        for u in range(g["kh"]):
            for v in range(g["kw"]):
                patch = xe[:, gi * ic:(gi + 1) * ic,
                           u * g["dh"]:u * g["dh"] + (oh - 1) * g["sh"] + 1:g["sh"],
                           v * g["dw"]:v * g["dw"] + (ow - 1) * g["sw"] + 1:g["sw"]]
                y[:, o] += np.einsum("nchw,c->nhw", patch, w[o, :, u, v].astype(np.int64))
        if bias is not None:
            y[:, o] += bias[o]
    return y


def asym_model(x, w, bias, g, scale, izp, kzp, ozp, in_sign, o_sign):
    """The high-precision asymmetric 8-bit convolution, step by step."""
    lzp, rzp = -izp, -kzp
    oc = w.shape[0]
    if x.shape[1] == oc == g["group"]:
        xf = (x + lzp).astype(np.float32)
        wf = (w + rzp).astype(np.float32)
        bf = None if bias is None else bias.astype(np.float32)
        r = emulate("f32", xf, wf, bf, None, g)
        out = []
        for v in r.ravel():
            t = np.float32(np.float32(v) * np.float32(scale)) + np.float32(ozp)
            q = half_away(float(np.float32(t)))
            out.append(0 if (o_sign == 0 and ozp == 0 and q < 0) else q)
        return np.array(out, dtype=np.int64)
    x = x.astype(np.int64)
    if in_sign == 0:
        x = x - 128
        lzp += 128
    w = w.astype(np.int64) + rzp
    left = np.clip(w, -128, 127)
    right = w - left
    have_right = bool(np.any(right != 0))
    wb = None if bias is None else bias.astype(np.int64).copy()
    pads = g["pt"] + g["pb"] + g["pl"] + g["pr"]
    offset = None
    if lzp != 0:
        z = int_conv(np.full(x.shape, lzp, dtype=np.int64), w, g)
        if pads > 0:
            bb = wb if wb is not None else np.zeros(oc, dtype=np.int64)
            offset = np.float32((z + bb[None, :, None, None]).astype(np.float64) * scale)
            wb = None
        else:
            zc = z[0, :, 0, 0]
            wb = zc.copy() if wb is None else wb + zc
    fbias = None
    if wb is not None and np.any((wb < -32768) | (wb > 32767)):
        fbias = np.float32(wb.astype(np.float32).astype(np.float64) * scale)
        wb = None
    rs = math.floor(math.log2(1.0 / scale))
    half = int(2.0 ** (rs - 1))
    r0 = int_conv(x, left, g, wb)
    sat = lambda v: np.clip(v, -32768, 32767)
    r = sat((r0 + half) >> rs)
    if have_right:
        r = sat(r + sat((int_conv(x, right, g) + half) >> rs))
    xs = np.float32(2.0**rs * float(np.float32(scale)) * r.astype(np.float32).astype(np.float64))
    out = []
    oc_idx = np.arange(oc)[None, :, None, None] * np.ones_like(r)
    for idx, xv in np.ndenumerate(xs):
        o = offset[idx] if offset is not None else np.float32(0)
        fb = fbias[oc_idx[idx]] if fbias is not None else np.float32(0)
        v = np.float32(np.float32(np.float32(o) + np.float32(fb)) + np.float32(ozp)) + np.float32(xv)
        q = half_away(float(np.float32(v)))
        out.append(0 if (o_sign == 0 and ozp == 0 and q < 0) else q)
    return np.array(out, dtype=np.int64)


def asym():
    base = dict(n=1, c=3, h=5, w=5, oc=4, group=1, kh=3, kw=3, dh=1, dw=1, pt=1, pb=1, pl=1, pr=1,
                sh=1, sw=1, ins_h=0, ins_last_h=0, ins_w=0, ins_last_w=0, bias=1, add=0)
    nopad = dict(base, pt=0, pb=0, pl=0, pr=0)
    cases = [
        # geometry, scale, input zp, kernel zp, output zp, in_sign, o_sign, input range, bias range
        (base, 0.01, 3, -5, 2, 1, 1, (-128, 128), (-500, 500)),
        (nopad, 0.02, 128, 0, 0, 0, 0, (0, 256), (-200, 200)),
        (base, 0.005, 100, 7, 0, 0, 0, (0, 256), (-900, 900)),
        (dict(nopad, bias=0), 0.004, 9, -30, -3, 1, 1, (-128, 128), None),
        (nopad, 0.003, -20, 3, 5, 1, 1, (-128, 128), (30000, 40000)),
        (nopad, 0.01, 0, 0, 1, 1, 1, (-128, 128), (5000, 30000)),
        (dict(base, c=3, oc=3, group=3), 0.05, 10, 2, 4, 1, 1, (-128, 128), (-50, 50)),
        (dict(nopad, kh=1, kw=1), 1.0, 0, 0, 0, 1, 1, (-3, 4), (-10, 10)),
        (dict(base, c=8, n=2, sh=2), 0.1, 0, -100, 0, 1, 1, (100, 128), None),
        (dict(base, c=4, oc=4, group=2, dh=2, pt=2, pb=0, pl=0, pr=2), 0.015, 60, 40, 10, 0, 0, (0, 256), (-300, 300)),
    ]
    with open(path("asym.txt"), "w") as f:
        for g, scale, izp, kzp, ozp, in_sign, o_sign, irange, brange in cases:
            g = dict(g, bias=0 if brange is None else 1)
            oh, ow = out_hw(g, g["h"], g["w"])
            x = rng.integers(irange[0], irange[1], (g["n"], g["c"], g["h"], g["w"]))
            w = rng.integers(-128, 128, (g["oc"], g["c"] // g["group"], g["kh"], g["kw"]))
            if kzp < 0:
                w[0, 0, 0, 0] = 127  # reaches 127 - kzp after the offset
            bias = None if brange is None else rng.integers(brange[0], brange[1], g["oc"])
            y = asym_model(x, w, bias, g, scale, izp, kzp, ozp, in_sign, o_sign)
            f.write("case %s %d %d %s %d %d %d %d %d\n" % (" ".join(str(g[k]) for k in KEYS), oh, ow,
                                                          scale.hex(), izp, kzp, ozp, in_sign, o_sign))
            for arr in (x, w, bias if bias is not None else [], y):
                f.write("%s\n" % ints(arr))


# ---------------------------------------------------------------- permute

def permute():
    with open(path("permute.txt"), "w") as f:
        for width in (1, 2, 4, 8):
            for ndim in range(1, 9):
                for _ in range(2):
                    shape = [int(v) for v in rng.integers(1, 5, ndim)]
                    while int(np.prod(shape)) > 2000:
                        shape[int(np.argmax(shape))] -= 1
                    perm = [int(v) for v in rng.permutation(ndim)]
                    count = int(np.prod(shape))
                    data = rng.integers(0, 256, count * width, dtype=np.uint8)
                    arr = data.view(np.dtype("u%d" % width)).reshape(shape)
                    out = np.ascontiguousarray(np.transpose(arr, perm))
                    f.write("p %d %d %s %s\n" % (width, ndim, " ".join(map(str, shape)), " ".join(map(str, perm))))
                    f.write("%s\n%s\n" % (ints(arr), ints(out)))

# ---------------------------------------------------------------- operators

def conv_op():
    """Convolutions of the op builder: torch float64 conv2d for float32, the
    term-order emulation for fp16 and bf16, and the exact zero-point model of
    the asymmetric 8-bit convolution (torch float64 on integer values)."""
    F = torch.nn.functional
    # group, c, oc, h, w, kh, kw, dh, dw, pt, pb, pl, pr, sh, sw, bias
    geos = [(1, 2, 3, 5, 6, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1),
            (2, 4, 6, 5, 5, 3, 2, 1, 2, 0, 1, 2, 0, 2, 1, 0),
            (3, 3, 3, 6, 5, 3, 3, 2, 1, 1, 2, 1, 1, 1, 2, 1),   # depthwise
            (1, 1, 2, 7, 7, 3, 3, 2, 2, 0, 0, 0, 0, 1, 1, 1),
            (2, 2, 4, 8, 8, 3, 3, 1, 1, 0, 0, 0, 0, 3, 3, 0)]
    with open(path("conv_op.txt"), "w") as f:
        for (grp, c, oc, h, w, kh, kw, dh, dw, pt, pb, pl, pr, sh, sw, hb) in geos:
            g = dict(n=1, c=c, h=h, w=w, oc=oc, group=grp, kh=kh, kw=kw, dh=dh, dw=dw, pt=pt,
                     pb=pb, pl=pl, pr=pr, sh=sh, sw=sw, ins_h=0, ins_last_h=0, ins_w=0,
                     ins_last_w=0)
            head = "%d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d" % (
                grp, c, oc, h, w, kh, kw, dh, dw, pt, pb, pl, pr, sh, sw, hb)
            for kind in ("f32", "f16", "bf16"):
                _, _, castv = typed_ops(kind)
                x = castv(rng.uniform(-1, 1, (1, c, h, w)).astype(np.float32))
                wt = castv(rng.uniform(-1, 1, (oc, c // grp, kh, kw)).astype(np.float32))
                bias = castv(rng.uniform(-1, 1, oc).astype(np.float32)) if hb else None
                if kind == "f32":
                    y = F.conv2d(F.pad(torch.from_numpy(x.astype(np.float64)), (pl, pr, pt, pb)),
                                 torch.from_numpy(wt.astype(np.float64)),
                                 None if bias is None else torch.from_numpy(bias.astype(np.float64)),
                                 stride=(sh, sw), dilation=(dh, dw), groups=grp).numpy()
                    expect = " ".join(v.hex() for v in y.ravel())
                else:
                    expect = ints(emulate(kind, x, wt, bias, None, g).view(np.uint32))
                f.write("case %s %s\n" % (kind, head))
                for arr in (x, wt, bias if bias is not None else []):
                    f.write("%s\n" % ints(np.asarray(arr, dtype=np.float32).view(np.uint32)))
                f.write("%s\n" % expect)

    # conv_v2: (x - izp) and (w - kzp), padded with zeros after the shift.
    with open(path("conv_v2.txt"), "w") as f:
        for t in range(6):
            grp = [1, 2, 3, 1, 2, 1][t]
            c, oc = grp * int(rng.integers(1, 3)), grp * int(rng.integers(1, 3))
            h, w = int(rng.integers(3, 7)), int(rng.integers(3, 7))
            kh, kw = int(rng.integers(1, 4)), int(rng.integers(1, 4))
            dh, dw = int(rng.integers(1, 3)), int(rng.integers(1, 3))
            pads = [int(v) for v in rng.integers(0, 3, 4)]
            sh, sw = int(rng.integers(1, 3)), int(rng.integers(1, 3))
            if (h + pads[0] + pads[1] - dh * (kh - 1) - 1) < 0 or (w + pads[2] + pads[3] - dw * (kw - 1) - 1) < 0:
                pads = [2, 2, 2, 2]
                dh = dw = 1
            in_u8, w_u8 = t % 2 == 1, t % 3 == 2
            x = rng.integers(0, 256, (1, c, h, w)) if in_u8 else rng.integers(-128, 128, (1, c, h, w))
            wt = rng.integers(0, 256, (oc, c // grp, kh, kw)) if w_u8 else rng.integers(-128, 128, (oc, c // grp, kh, kw))
            lo_i, hi_i = (0, 256) if in_u8 else (-128, 128)
            lo_w, hi_w = (0, 256) if w_u8 else (-128, 128)
            per = t >= 3
            izp = rng.integers(lo_i, hi_i, c) if per else np.full(c, int(rng.integers(lo_i, hi_i)))
            kzp = rng.integers(lo_w, hi_w, c) if per else np.full(c, int(rng.integers(lo_w, hi_w)))
            bias = rng.integers(-2**31, 2**31, oc) if t != 4 else None
            xs = torch.from_numpy((x - izp.reshape(1, c, 1, 1)).astype(np.float64))
            kz = np.concatenate([kzp[gi * (c // grp):(gi + 1) * (c // grp)].reshape(1, -1, 1, 1).repeat(oc // grp, 0) for gi in range(grp)])
            ws = torch.from_numpy((wt - kz).astype(np.float64))
            y = F.conv2d(F.pad(xs, (pads[2], pads[3], pads[0], pads[1])), ws,
                         None if bias is None else torch.from_numpy(bias.astype(np.float64)),
                         stride=(sh, sw), dilation=(dh, dw), groups=grp).numpy()
            y = ((y.astype(np.int64) + 2**31) % 2**32) - 2**31
            f.write("case %d %d %d %d %d %d %d %d %d %s %d %d %d %d %d %d\n" % (
                grp, c, oc, h, w, kh, kw, dh, dw, " ".join(map(str, pads)), sh, sw, int(in_u8),
                int(w_u8), int(per), int(bias is not None)))
            for arr in (x, wt, izp, kzp, bias if bias is not None else [], y):
                f.write("%s\n" % ints(arr))


def pool_op():
    """torch max_pool2d with indices and avg_pool2d, ceil mode on and off."""
    F = torch.nn.functional
    with open(path("pool_op.txt"), "w") as f:
        # h, w, kh, kw, sh, sw, ph, pw
        for (h, w, kh, kw, sh, sw, ph, pw) in [(5, 5, 2, 2, 2, 2, 1, 1), (6, 7, 3, 3, 2, 2, 1, 0),
                                               (7, 5, 3, 2, 3, 2, 1, 1), (4, 4, 3, 3, 1, 1, 0, 0),
                                               (5, 6, 2, 3, 2, 3, 0, 1)]:
            x = rng.permutation(2 * h * w).astype(np.float32)[:2 * h * w].reshape(1, 2, h, w) / 7.0 - 3.0
            for ceil in (0, 1):
                xt = torch.from_numpy(x.astype(np.float64))
                m, idx = F.max_pool2d(xt, (kh, kw), (sh, sw), (ph, pw), ceil_mode=bool(ceil),
                                      return_indices=True)
                f.write("case %d %d %d %d %d %d %d %d %d\n" % (h, w, kh, kw, sh, sw, ph, pw, ceil))
                f.write("%s\n" % ints(x.view(np.uint32)))
                f.write("%s\n" % " ".join(v.hex() for v in m.numpy().ravel()))
                f.write("%s\n" % ints(idx.numpy()))
                for inc in (1, 0):
                    a = F.avg_pool2d(xt, (kh, kw), (sh, sw), (ph, pw), ceil_mode=bool(ceil),
                                     count_include_pad=bool(inc))
                    f.write("%s\n" % " ".join(v.hex() for v in a.numpy().ravel()))


def pool_int_model(x, kh, kw, pt, pb, pl, pr, sh, sw, ceil, avg, qm, scale, rshift, lo, hi):
    n, c, ih, iw = x.shape

    def extent(i, a, b, k, s):
        span = i + a + b - k
        o = span // s + 1
        if span % s and (ceil == 1 or (ceil == 2 and s * o < i + a)):
            o += 1
        return o
    oh, ow = extent(ih, pt, pb, kh, sh), extent(iw, pl, pr, kw, sw)
    out = np.zeros((n, c, oh, ow), dtype=np.int64)
    pos = np.zeros((n, c, oh, ow), dtype=np.int64)
    for b in range(n):
        for ch in range(c):
            for y in range(oh):
                for xo in range(ow):
                    taps = [(iy, ix) for iy in range(y * sh - pt, y * sh - pt + kh)
                            for ix in range(xo * sw - pl, xo * sw - pl + kw)
                            if 0 <= iy < ih and 0 <= ix < iw]
                    vals = [int(x[b, ch, iy, ix]) for iy, ix in taps]
                    if avg:
                        s, cnt = sum(vals), len(vals)
                        if qm == 1:
                            q = abs(s) * 2 + cnt
                            v = (q // (2 * cnt)) * (1 if s > 0 else -1)
                        else:
                            v = (s * scale + (1 << (rshift - 1) if rshift else 0)) >> rshift
                        out[b, ch, y, xo] = min(max(v, lo), hi)
                    else:
                        best, bp = -2**31, 0
                        for (iy, ix), v in zip(taps, vals):
                            if v > best:
                                best, bp = v, iy * iw + ix
                        out[b, ch, y, xo] = ((best + 128) % 256) - 128 if lo < 0 else best % 256
                        pos[b, ch, y, xo] = bp
    return out, pos


def pool_int():
    with open(path("pool_int.txt"), "w") as f:
        # dtype (2 INT8, 3 UINT8, 4 INT16), out dtype, kh, kw, pads, strides, ceil, avg, qm, scale, rshift
        cases = [(2, 2, 3, 3, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1, 0), (3, 3, 2, 3, 0, 1, 2, 0, 2, 2, 1, 1, 1, 1, 0),
                 (2, 2, 3, 2, 1, 0, 0, 1, 2, 1, 2, 1, 2, 57, 9), (4, 2, 2, 2, 0, 0, 0, 0, 2, 2, 0, 1, 1, 1, 0),
                 (2, 3, 3, 3, 0, 2, 1, 0, 2, 2, 1, 1, 2, 205, 10),
                 (2, 2, 3, 3, 1, 1, 1, 1, 2, 2, 0, 0, 0, 0, 0), (4, 3, 2, 3, 0, 1, 1, 0, 2, 2, 1, 0, 0, 0, 0),
                 (3, 3, 3, 2, 1, 1, 0, 1, 1, 2, 2, 0, 0, 0, 0)]
        lim = {2: (-128, 127), 3: (0, 255), 4: (-32768, 32767)}
        for (dt, ot, kh, kw, pt, pb, pl, pr, sh, sw, ceil, avg, qm, scale, rshift) in cases:
            lo, hi = lim[dt]
            x = rng.integers(lo, hi + 1, (1, 2, 5, 6)) if dt != 4 else rng.integers(-300, 300, (1, 2, 5, 6))
            olo, ohi = lim[ot]
            out, pos = pool_int_model(x, kh, kw, pt, pb, pl, pr, sh, sw, ceil, avg, qm, scale, rshift,
                                      olo, ohi)
            f.write("case %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d\n" % (
                dt, ot, kh, kw, pt, pb, pl, pr, sh, sw, ceil, avg, qm, scale, rshift))
            for arr in (x, out, pos):
                f.write("%s\n" % ints(arr))


def pool_int_torch():
    """Rounded integer averages from torch avg_pool2d in float64, padding in
    the divisor (count_include_pad) and not, ceil mode on and off."""
    F = torch.nn.functional
    r = np.random.default_rng(20270101)
    with open(path("pool_int_torch.txt"), "w") as f:
        # kh, kw, sh, sw, ph, pw (symmetric pads, as torch takes them)
        for (kh, kw, sh, sw, ph, pw) in [(3, 3, 2, 2, 1, 1), (2, 3, 2, 2, 1, 1), (3, 2, 2, 3, 1, 0),
                                         (3, 3, 1, 1, 1, 1), (2, 2, 2, 2, 1, 1)]:
            x = r.integers(-128, 128, (1, 2, 5, 6))
            for ceil in (0, 1):
                for inc in (1, 0):
                    a = F.avg_pool2d(torch.from_numpy(x.astype(np.float64)), (kh, kw), (sh, sw),
                                     (ph, pw), ceil_mode=bool(ceil),
                                     count_include_pad=bool(inc)).numpy()
                    # half away from zero; the float64 quotient of small integers
                    # never crosses a half
                    q = np.sign(a) * np.floor(np.abs(a) + 0.5)
                    f.write("case %d %d %d %d %d %d %d %d\n" % (kh, kw, sh, sw, ph, pw, ceil, inc))
                    f.write("%s\n" % ints(x))
                    f.write("%s\n" % ints(np.clip(q, -128, 127).astype(np.int64)))


def fix8b_low_model(A, B, c, x):
    """The chip's low-precision 8-bit multiply, K above 1024 too: the bias
    and every product in one 32-bit sum (the kernel keeps INT32 partial sums
    across its K slices), shifted by x with rounding and saturated to 16
    bits."""
    def rshift(v, r):
        return ((v >> (r - 1)) + 1) >> 1 if r > 0 else v

    def sat(v):
        return max(-32768, min(32767, v))
    M, K = A.shape
    N = B.shape[1]
    out = np.zeros((M, N), dtype=np.int64)
    for m in range(M):
        for n in range(N):
            total = int(c[n]) + int(np.dot(A[m].astype(np.int64), B[:, n].astype(np.int64)))
            assert -2**31 <= total < 2**31
            out[m, n] = sat(rshift(total, x))
    return out


def matmul_op():
    with open(path("matmul.txt"), "w") as f:
        # float32 and fp16 [M, K] x [K, N] + bias; fp16 accumulates in order.
        for (M, K, N) in [(2, 3, 4), (3, 17, 5), (1, 40, 3)]:
            l = rng.uniform(-1, 1, (M, K)).astype(np.float32)
            r = rng.uniform(-1, 1, (K, N)).astype(np.float32)
            b = rng.uniform(-1, 1, N).astype(np.float32)
            y = l.astype(np.float64) @ r.astype(np.float64) + b
            f.write("f32 %d %d %d\n%s\n%s\n%s\n%s\n" % (M, K, N, ints(l.view(np.uint32)),
                    ints(r.view(np.uint32)), ints(b.view(np.uint32)),
                    " ".join(v.hex() for v in y.ravel())))
            lh, rh, bh = l.astype(np.float16), r.astype(np.float16), b.astype(np.float16)
            yh = np.zeros((M, N), dtype=np.float16)
            for m in range(M):
                for n in range(N):
                    acc = bh[n]
                    for k in range(K):
                        p = np.float16(np.float32(lh[m, k]) * np.float32(rh[k, n]))
                        acc = np.float16(np.float32(acc) + np.float32(p))
                    yh[m, n] = acc
            f.write("f16 %d %d %d\n%s\n%s\n%s\n%s\n" % (M, K, N, ints(lh.view(np.uint16)),
                    ints(rh.view(np.uint16)), ints(bh.view(np.uint16)), ints(yh.view(np.uint16))))
        # The low-precision reference, K = 1500: the first 1024 products sum
        # far past 16 bits once shifted by x - 8, the rest take most of it
        # back, so a reference that rounds or saturates between K slices
        # differs.
        M, K, N, x = 2, 1500, 3, 12
        A = rng.integers(100, 128, (M, K))
        B = np.concatenate([rng.integers(0, 20, (1024, N)), rng.integers(-30, -10, (K - 1024, N))])
        c = rng.integers(-32768, 32768, N)
        y = fix8b_low_model(A, B, c, x)
        f.write("fix8b %d %d %d %d\n%s\n%s\n%s\n%s\n" % (M, K, N, x, ints(A), ints(B), ints(c), ints(y)))

    # matrix_mul_v2: numpy broadcasting matmul.
    with open(path("matmul_v2.txt"), "w") as f:
        shapes = [([2, 1, 3, 4], [1, 5, 4, 6]), ([3, 4], [4, 5]), ([2, 3, 2, 1, 3], [2, 1, 2, 3, 2]),
                  ([1, 2, 3], [4, 3, 2])]
        for t, (ls, rs) in enumerate(shapes):
            for kind in ("f32", "i8"):
                hb = int(t % 2 == 0)
                N = rs[-1]
                if kind == "f32":
                    l = rng.uniform(-1, 1, ls).astype(np.float32)
                    r = rng.uniform(-1, 1, rs).astype(np.float32)
                    b = rng.uniform(-1, 1, N).astype(np.float32)
                    y = np.matmul(l.astype(np.float64), r.astype(np.float64)) + (b if hb else 0)
                    rows = [ints(l.view(np.uint32)), ints(r.view(np.uint32)), ints(b.view(np.uint32)),
                            " ".join(v.hex() for v in np.asarray(y).ravel())]
                else:
                    l = rng.integers(-128, 128, ls)
                    r = rng.integers(0, 256, rs)
                    b = rng.integers(-2**31, 2**31, N)
                    lz, rz = int(rng.integers(-128, 128)), int(rng.integers(0, 256))
                    y = np.matmul(l - lz, r - rz) + (b if hb else 0)
                    y = ((y + 2**31) % 2**32) - 2**31
                    rows = [ints(l), ints(r), ints(b), ints(y), "%d %d" % (lz, rz)]
                f.write("%s %d %s %s\n" % (kind, hb, ",".join(map(str, ls)), ",".join(map(str, rs))))
                for row in rows:
                    f.write("%s\n" % row)


def self_check():
    # The bf16 rounding of the emulation agrees with torch on normal values.
    v = rng.uniform(-100, 100, 5000).astype(np.float32)
    mine = (to_bf16(v).view(np.uint32) >> 16).astype(np.uint16)
    theirs = torch.from_numpy(v).to(torch.bfloat16).view(torch.int16).numpy().view(np.uint16)
    return bool(np.array_equal(mine, theirs))


if __name__ == "__main__":
    half_types()
    rounding()
    quantize()
    conv()
    asym()
    permute()
    conv_op()
    pool_op()
    pool_int()
    matmul_op()
    pool_int_torch()
    if self_check():
        open(path("ok"), "w").close()
