#!/usr/bin/python3
"""Oracle tables of the fixed-point operator tests, from Python big integers.

Writes, into the folder given as the only argument, "requant_int.txt" and
"dequant_int.txt": one case a line, fields separated by " ; ":
  in_type out_type mode round pc_ms pc_off lshift ; shape ; multipliers ;
  shifts ; offsets ; inputs ; expected
and "requant_fp.txt" and "dequant_fp.txt" (float scales and float offsets,
and float elements, as their 32-bit patterns):
  in_type out_type mode round pc_scale pc_off 0 ; shape ; scales ;
  float offsets ; offsets ; inputs ; expected
Parameters hold one value when not per channel. Then "shift_int.txt":
  in_type out_type round logical per_channel shift_type ; shape ; shifts ;
  inputs ; expected
"relu_int.txt":
  in_type out_type izp ozp relu_min relu_max has_slope multiplier shift
  mode ; shape ; inputs ; expected
and "prelu_int.txt":
  type out_type izp szp ozp multiplier1 shift1 multiplier2 shift2 ;
  shape ; slope shape ; inputs ; slopes ; expected
"binary_shift.txt" (chip 0: QY7104, 1: QY7104X; B a scalar when b_const):
  chip op b_const inversed saturate shift round a_type b_type out_type ;
  a shape ; b shape ; a ; b ; expected
and "elementwise_shift.txt" (scalar form when the shift shape is "-"):
  type in_type out_type scalar_count ; shape ; shift shape ; inputs ;
  shifts ; expected
"stride.txt" (version 1 or 2; const: 0 none, 1 input 0, 2 input 1; float
elements as their 32-bit patterns; offsets empty in version 2):
  version op const a_type b_type out_type ; a shape ; b shape ; strides ;
  strides of b ; offsets ; a ; b ; expected Types
are the language's numbers (INT8 2, UINT8 3, INT16 4, UINT16 5, INT32 6).
Rounding of a right shift is decided on the exact rational value. A file
"ok" marks a complete run.
"""
import math
import os
import random
import sys
from fractions import Fraction

import numpy as np

OUT = sys.argv[1]
FLOAT32, INT8, UINT8, INT16, UINT16, INT32, UINT32 = 0, 2, 3, 4, 5, 6, 7
BOUNDS = {INT8: (-128, 127), UINT8: (0, 255), INT16: (-32768, 32767), UINT16: (0, 65535),
          INT32: (-2**31, 2**31 - 1), UINT32: (0, 2**32 - 1)}
HALF_TO_EVEN, HALF_AWAY, TOWARDS_ZERO, DOWN, UP, HALF_UP, HALF_DOWN = range(7)


def round_rational(q, mode):
    """q (a Fraction) to an integer by the rounding mode."""
    fl = q.numerator // q.denominator
    frac = q - fl
    if frac == 0:
        return fl
    ce = fl + 1
    if mode == DOWN:
        return fl
    if mode == UP:
        return ce
    if mode == TOWARDS_ZERO:
        return fl if q > 0 else ce
    half = Fraction(1, 2)
    if frac < half:
        return fl
    if frac > half:
        return ce
    if mode == HALF_UP:
        return ce
    if mode == HALF_DOWN:
        return fl
    if mode == HALF_AWAY:
        return ce if q > 0 else fl
    return fl if fl % 2 == 0 else ce  # HALF_TO_EVEN


def rshift_round(x, n, mode):
    n = min(n, 63)  # longer shifts count as 63
    return round_rational(Fraction(x, 2**n), mode)


def wrap(v, bits):
    v &= (1 << bits) - 1
    return v - (1 << bits) if v >> (bits - 1) else v


def clamp(v, lo, hi):
    return max(lo, min(hi, v))


def mul_high(x, m):
    return clamp(rshift_round(wrap(x * m, 64), 31, HALF_UP), -2**31, 2**31 - 1)


def requant(x, m, s, o, mode, rnd, out_t):
    if mode == 0:
        if s > 0:
            x = wrap(x << s, 32)
        x = mul_high(x, m)
        if s < 0:
            x = rshift_round(x, -s, rnd)
    elif mode == 1:
        x = rshift_round(mul_high(x, m), -s, rnd)
    else:
        x = wrap(x * m, 64)
        x = wrap(x << s, 64) if s >= 0 else rshift_round(x, -s, rnd)
    return clamp(x + o, *BOUNDS[out_t])


def dequant(x, m, s, o, lshift, mode, rnd, out_t):
    f = wrap(1 << lshift, 32)
    if mode == 1:
        y = mul_high(wrap((x - o) * f, 64), m)
    else:
        y = wrap((x - o) * m, 64)
    return clamp(rshift_round(y, -s, rnd), *BOUNDS[out_t])


def count(shape):
    n = 1
    for d in shape:
        n *= d
    return n


def channel_of(shape, e):
    c = shape[1] if len(shape) > 1 else 1
    inner = 1
    for d in shape[2:]:
        inner *= d
    return (e // inner) % c, c


def ints(v):
    return ",".join(str(int(a)) for a in v) if len(v) else "-"


def line(head, shape, mults, shifts, offs, xs, want):
    return " ; ".join([" ".join(str(h) for h in head), ints(shape), ints(mults), ints(shifts),
                       ints(offs), ints(xs), ints(want)])


def pick_shape(rng):
    return rng.choice([[5], [2, 3], [2, 3, 2], [1, 4, 2, 2], [3, 1, 2], [2, 2, 1, 3]])


def edge_values(rng, t, n):
    lo, hi = BOUNDS[t]
    pool = [v for v in (lo, hi, 0, 1, -1, lo + 1, hi - 1) if lo <= v <= hi]
    return [rng.choice(pool) for _ in range(n // 4)] + \
        [rng.randint(lo, hi) for _ in range(n - n // 4)]


def per_channel(rng, pc, c, gen):
    return [gen() for _ in range(c)] if pc else [gen()]


def requant_cases(rng):
    rows = []
    # The worked example: HALF_TO_EVEN, INT8 output.
    rows.append(((INT32, INT8, 1, HALF_TO_EVEN, 1, 1, 0), [1, 2], [1073741824, 2147483647],
                 [-1, 0], [0, 5], [6, 100]))
    # Halves round upwards in the multiply-high step; the low 32 bits of a
    # left shift; mode 2 accepts a 16-bit offset on an INT8 output.
    rows.append(((INT32, INT32, 1, DOWN, 0, 0, 0), [4], [1073741824], [0], [0], [3, -3, 1, -1]))
    rows.append(((INT32, INT32, 0, HALF_UP, 0, 0, 0), [2], [2147483647], [1], [0],
                 [1073741824, -1073741825]))
    rows.append(((INT32, INT8, 2, HALF_UP, 0, 0, 0), [3], [1], [0], [200], [0, -72, -73]))
    rows.append(((INT32, UINT16, 2, HALF_UP, 0, 0, 0), [2], [2147483647], [31], [0],
                 [2147483647, -2147483648]))
    for _ in range(240):
        mode = rng.randint(0, 2)
        if mode == 2:
            in_t = rng.choice([INT32, UINT16, INT16])
            out_t = rng.choice([INT16, UINT16, INT8, UINT8])
            olo, ohi = (-32768, 32767) if out_t in (INT16, INT8) else (0, 65535)
        else:
            in_t = rng.choice([INT32, UINT16, INT16, UINT8, INT8])
            out_t = rng.choice([INT32, INT16, INT8])
            olo, ohi = BOUNDS[out_t] if out_t != INT32 else (-2**31, 2**31 - 1)
        smax = 0 if mode == 1 else 31
        shape = pick_shape(rng)
        c = shape[1] if len(shape) > 1 else 1
        pc_ms, pc_off = rng.randint(0, 1), rng.randint(0, 1)
        mults = per_channel(rng, pc_ms, c, lambda: rng.choice(
            [rng.randint(-2**31, 2**31 - 1), rng.randint(1 << 29, 2**31 - 1), 1, -2**31]))
        shifts = per_channel(rng, pc_ms, c, lambda: rng.choice(
            [rng.randint(-64, smax), rng.randint(-12, min(smax, 4)), smax, -64]))
        if not pc_ms:
            shifts = [clamp(shifts[0], -128, 127)]
        offs = per_channel(rng, pc_off, c, lambda: rng.choice([rng.randint(olo, ohi), 0, olo, ohi]))
        n = count(shape)
        xs = edge_values(rng, in_t, n)
        rows.append(((in_t, out_t, mode, rng.randint(0, 6), pc_ms, pc_off, 0), shape, mults,
                     shifts, offs, xs))
    out = []
    for head, shape, mults, shifts, offs, xs in rows:
        in_t, out_t, mode, rnd, pc_ms, pc_off, _ = head
        want = []
        for e, x in enumerate(xs):
            ch, _c = channel_of(shape, e)
            m = mults[ch] if pc_ms else mults[0]
            s = shifts[ch] if pc_ms else shifts[0]
            o = offs[ch] if pc_off else offs[0]
            want.append(requant(x, m, s, o, mode, rnd, out_t))
        out.append(line(head, shape, mults, shifts, offs, xs, want))
    assert out[0].endswith("; 2,105"), out[0]
    assert out[1].endswith("; 2,-1,1,0"), out[1]
    assert out[3].endswith("; 127,127,127"), out[3]
    return out


def dequant_cases(rng):
    rows = []
    # INT8 -128 and 127 through multiplier 3, shift -1, half up.
    rows.append(((INT8, INT16, 0, HALF_UP, 0, 0, 0), [2], [3], [-1], [-128], [-128, 127]))
    # lshift 31 gives the factor -2^31.
    rows.append(((INT16, INT32, 1, HALF_UP, 0, 0, 31), [3], [1073741824], [0], [0], [1, -1, 3]))
    for _ in range(240):
        in_t = rng.choice([INT32, INT16, UINT16, INT8, UINT8])
        out_t = rng.choice([INT32, INT16, UINT16, INT8, UINT8])
        mode = rng.randint(0, 1)
        shape = pick_shape(rng)
        c = shape[1] if len(shape) > 1 else 1
        pc_ms, pc_off = rng.randint(0, 1), rng.randint(0, 1)
        lo, hi = BOUNDS[in_t]
        mults = per_channel(rng, pc_ms, c, lambda: rng.choice(
            [rng.randint(-2**31, 2**31 - 1), rng.randint(1 << 29, 2**31 - 1), rng.randint(-9, 9)]))
        shifts = per_channel(rng, pc_ms, c, lambda: rng.choice([rng.randint(-64, 0),
                                                               rng.randint(-12, 0), 0]))
        if not pc_ms:
            shifts = [max(shifts[0], -128)]
        offs = per_channel(rng, pc_off, c, lambda: rng.choice([rng.randint(lo, hi), lo, hi, 0]))
        n = count(shape)
        xs = edge_values(rng, in_t, n)
        lshift = rng.choice([0, rng.randint(0, 31), 31]) if mode == 1 else rng.randint(0, 31)
        rows.append(((in_t, out_t, mode, rng.randint(0, 6), pc_ms, pc_off, lshift), shape, mults,
                     shifts, offs, xs))
    out = []
    for head, shape, mults, shifts, offs, xs in rows:
        in_t, out_t, mode, rnd, pc_ms, pc_off, lshift = head
        want = []
        for e, x in enumerate(xs):
            ch, _c = channel_of(shape, e)
            m = mults[ch] if pc_ms else mults[0]
            s = shifts[ch] if pc_ms else shifts[0]
            o = offs[ch] if pc_off else offs[0]
            want.append(dequant(x, m, s, o, lshift, mode, rnd, out_t))
        out.append(line(head, shape, mults, shifts, offs, xs, want))
    assert out[0].endswith("; 0,383"), out[0]
    assert out[1].endswith("; -1073741824,1073741824,-2147483648"), out[1]
    return out


def f32(x):
    return np.float32(x)


def bits(x):
    return int(np.array([x], dtype=np.float32).view(np.uint32)[0])


def from_bits(b):
    return np.array([b], dtype=np.uint32).view(np.float32)[0]


def round_float(x, mode):
    """A float rounded by the mode and converted to int32: NaN gives 0, the
    rest saturates."""
    if math.isnan(x):
        return 0
    if math.isinf(x):
        return 2**31 - 1 if x > 0 else -2**31
    return clamp(round_rational(Fraction(float(x)), mode), -2**31, 2**31 - 1)


def float_scale(rng):
    return f32(rng.choice([rng.uniform(-4, 4), rng.uniform(0, 0.05), 0.5, 1.0, 2.0**-7,
                           rng.uniform(-300, 300)]))


def requant_fp_cases(rng):
    rows = []
    # Halves away from zero after the scale; the float offset before rounding.
    rows.append(((FLOAT32, INT8, 0, HALF_AWAY, 0, 0, 0), [2], [f32(0.5)], [f32(0)], [3],
                 [f32(5), f32(-5)]))
    rows.append(((INT32, INT8, 1, HALF_UP, 0, 0, 0), [1], [f32(0.5)], [f32(0.25)], [0], [5]))
    # NaN, infinities and values beyond int32 after the scale.
    rows.append(((FLOAT32, INT16, 0, HALF_TO_EVEN, 0, 0, 0), [4], [f32(1)], [f32(0)], [-5],
                 [f32("nan"), f32("inf"), f32("-inf"), f32(3e9)]))
    for _ in range(160):
        mode = rng.randint(0, 1)
        in_t = FLOAT32 if mode == 0 else rng.choice([INT32, INT16, UINT16])
        out_t = rng.choice([INT16, UINT16, INT8, UINT8])
        shape = pick_shape(rng)
        c = shape[1] if len(shape) > 1 else 1
        pc_s, pc_o = rng.randint(0, 1), rng.randint(0, 1)
        lo, hi = BOUNDS[out_t]
        scales = per_channel(rng, pc_s, c, lambda: float_scale(rng))
        fp_offs = per_channel(rng, pc_o, c, lambda: f32(rng.choice([rng.uniform(-200, 200), 0.5,
                                                                   -0.5, 0.0])))
        offs = per_channel(rng, pc_o, c, lambda: rng.choice([rng.randint(lo, hi), lo, hi, 0]))
        n = count(shape)
        if mode == 0:
            xs = [f32(rng.choice([rng.uniform(-1000, 1000), rng.randint(-300, 300) + 0.5,
                                  rng.uniform(-3, 3)])) for _ in range(n)]
        else:
            xs = edge_values(rng, in_t, n)
        rows.append(((in_t, out_t, mode, rng.randint(0, 6), pc_s, pc_o, 0), shape, scales,
                     fp_offs, offs, xs))
    out = []
    for head, shape, scales, fp_offs, offs, xs in rows:
        in_t, out_t, mode, rnd, pc_s, pc_o, _ = head
        want = []
        for e, x in enumerate(xs):
            ch, _c = channel_of(shape, e)
            sc = scales[ch] if pc_s else scales[0]
            if mode == 0:
                o = offs[ch] if pc_o else offs[0]
                with np.errstate(all="ignore"):
                    v = round_float(f32(sc * f32(x)), rnd) + o
            else:
                fo = fp_offs[ch] if pc_o else fp_offs[0]
                with np.errstate(all="ignore"):
                    v = round_float(f32(f32(sc * f32(x)) + fo), rnd)
            want.append(clamp(v, *BOUNDS[out_t]))
        ins = [bits(x) for x in xs] if in_t == FLOAT32 else xs
        out.append(line(head, shape, [bits(v) for v in scales], [bits(v) for v in fp_offs], offs,
                        ins, want))
    assert out[0].endswith("; 6,0"), out[0]
    assert out[1].endswith("; 3"), out[1]
    assert out[2].endswith("; -5,32767,-32768,32767"), out[2]
    return out


def dequant_fp_cases(rng):
    rows = [((UINT8, FLOAT32, 0, 0, 0, 0, 0), [2], [f32(0.5)], [f32(0)], [128], [0, 255])]
    for _ in range(120):
        in_t = rng.choice([INT16, UINT16, INT8, UINT8])
        shape = pick_shape(rng)
        c = shape[1] if len(shape) > 1 else 1
        pc_s, pc_o = rng.randint(0, 1), rng.randint(0, 1)
        lo, hi = BOUNDS[in_t]
        scales = per_channel(rng, pc_s, c, lambda: float_scale(rng))
        offs = per_channel(rng, pc_o, c, lambda: rng.choice([rng.randint(lo, hi), lo, hi, 0]))
        n = count(shape)
        rows.append(((in_t, FLOAT32, 0, 0, pc_s, pc_o, 0), shape, scales, [f32(0)], offs,
                     edge_values(rng, in_t, n)))
    out = []
    for head, shape, scales, fp_offs, offs, xs in rows:
        want = []
        for e, x in enumerate(xs):
            ch, _c = channel_of(shape, e)
            sc = scales[ch] if head[4] else scales[0]
            o = offs[ch] if head[5] else offs[0]
            want.append(bits(f32(f32(x - o) * sc)))
        out.append(line(head, shape, [bits(v) for v in scales], [bits(v) for v in fp_offs], offs,
                        xs, want))
    assert out[0].endswith("; %d,%d" % (bits(-64.0), bits(63.5))), out[0]
    return out


def shift_int_cases(rng):
    rows = [((INT16, INT16, HALF_TO_EVEN, 0, 1, INT8), [1, 3], [1, -1, -2], [7, 7, 7]),
            ((INT16, INT16, TOWARDS_ZERO, 0, 1, INT8), [1, 3], [1, -1, -2], [7, 7, 7]),
            ((UINT8, UINT8, HALF_UP, 1, 0, INT32), [1], [1], [200])]
    rows += [((INT8, INT8, m, 0, 0, INT32), [1], [-1], [-7]) for m in range(7)]
    for _ in range(150):
        in_t = rng.choice([INT8, UINT8, INT16, UINT16, INT32, UINT32])
        logical = 1 if in_t in (UINT8, UINT16, UINT32) and rng.randint(0, 1) else 0
        out_t = rng.choice([INT8, UINT8, INT16, UINT16, INT32, UINT32])
        shape = pick_shape(rng)
        c = shape[1] if len(shape) > 1 else 1
        pc = rng.randint(0, 1)
        if pc:
            st = {INT8: INT8, UINT8: INT8, INT16: rng.choice([INT8, INT16]),
                  UINT16: rng.choice([INT8, INT16])}.get(in_t, rng.choice([INT8, INT16, INT32]))
            lo = max(BOUNDS[st][0], -200)
            shifts = [rng.choice([rng.randint(lo, 63), rng.randint(-20, 20), 0, 63])
                      for _ in range(c)]
        else:
            st = INT32
            shifts = [rng.choice([rng.randint(-100, 63), rng.randint(-20, 20), 0, 63, -64, -2**31])]
        n = count(shape)
        rows.append(((in_t, out_t, rng.randint(0, 6), logical, pc, st), shape, shifts,
                     edge_values(rng, in_t, n)))
    out = []
    for head, shape, shifts, xs in rows:
        in_t, out_t, rnd, logical, pc, st = head
        want = []
        for e, x in enumerate(xs):
            ch, _c = channel_of(shape, e)
            sh = shifts[ch] if pc else shifts[0]
            v = rshift_round(x, -sh, rnd) if sh <= 0 else wrap(x << sh, 64)
            want.append(clamp(v, *BOUNDS.get(out_t, BOUNDS[INT32])))
        out.append(line(head, shape, [], shifts, [], xs, want).replace(" ; - ; ", " ; ", 1)
                   .replace(" ; - ; ", " ; ", 1))
    assert out[0].endswith("; 14,4,2") and out[1].endswith("; 14,3,1"), out[:2]
    assert out[2].endswith("; 255"), out[2]
    assert [o.rsplit(" ; ", 1)[1] for o in out[3:10]] == \
        ["-4", "-4", "-3", "-4", "-3", "-3", "-4"], out[3:10]
    return out


def rescale32(d, m, s):
    p = wrap(d * m, 32)
    if s > 0:
        return wrap(p + (1 << (s - 1)), 32) >> s
    return wrap(p << -s, 32)


def relu_int_cases(rng):
    rows = [((INT8, INT8, 0, 10, -128, 127, 1, 3, 2, 0), [3], [-7, 20, 120]),
            ((INT8, INT8, 0, 0, -128, 127, 0, 0, 0, 0), [2], [-5, 7]),
            ((INT8, INT8, 0, 0, -128, 127, 1, 1, 1, 0), [1], [-5]),
            ((INT16, UINT8, 0, 0, 0, 6, 0, 0, 0, 0), [4], [-3, 3, 6, 9])]
    for _ in range(120):
        in_t = rng.choice([INT32, INT16, UINT8, INT8])
        out_t = rng.choice([INT8, UINT8, INT16])
        olo, ohi = BOUNDS[out_t]
        ozp = rng.randint(olo, ohi)
        rmax = rng.choice([rng.randint(ozp, ohi + 50), ohi, 2**31 - 1])
        # The window meets the output type's range.
        rmin = rng.choice([rng.randint(olo - 50, min(rmax, ohi)), olo, -2**31])
        has_slope = rng.randint(0, 1)
        mult = rng.choice([rng.randint(-2**31, 2**31 - 1), rng.randint(1, 1 << 16), 1])
        shift = rng.choice([rng.randint(-31, 31), rng.randint(0, 20), 31, -31])
        xs = edge_values(rng, in_t, rng.randint(1, 12))
        izp = rng.choice([0, rng.randint(*BOUNDS[in_t]), rng.randint(-2**31, 2**31 - 1)])
        rows.append(((in_t, out_t, izp, ozp, rmin, rmax, has_slope, mult, shift,
                      rng.choice([0, 0, 1, 5])), [len(xs)], xs))
    out = []
    for head, shape, xs in rows:
        in_t, out_t, izp, ozp, rmin, rmax, has_slope, mult, shift, mode = head
        if not has_slope:
            mult, shift = 1, 0
        lo, hi = max(rmin, BOUNDS[out_t][0]), min(rmax, BOUNDS[out_t][1])
        want = []
        for x in xs:
            d = wrap(x - izp, 32)
            if mode == 0:
                v = d if x > izp else (rescale32(d, mult, shift) if has_slope else 0)
            else:
                v = rescale32(d, mult, shift)
            want.append(clamp(v + ozp, lo, hi))
        out.append(" ; ".join([" ".join(str(h) for h in head), ints(shape), ints(xs),
                               ints(want)]))
    assert out[0].endswith("; 5,30,127"), out[0]
    assert out[1].endswith("; 0,7") and out[2].endswith("; -2"), out[1:3]
    assert out[3].endswith("; 0,3,6,6"), out[3]
    return out


def prelu_int_cases(rng):
    out = []
    for k in range(100):
        t = rng.choice([INT32, INT16, UINT8, INT8])
        out_t = rng.choice([INT8, UINT8, INT16])
        if k % 3 == 0:
            shape = [rng.randint(1, 5)]
            sshape = list(shape)
        else:
            shape = [rng.randint(1, 2), rng.randint(1, 3), rng.randint(1, 3), rng.randint(1, 2)]
            sshape = [d if rng.randint(0, 2) else 1 for d in shape]
            if rng.randint(0, 4) == 0:  # a wider slope where the data has extent 1
                sshape = [rng.randint(2, 3) if d == 1 else s for d, s in zip(shape, sshape)]
        n = count(shape)
        sn = count(sshape)
        xs, ss = edge_values(rng, t, n), edge_values(rng, t, sn)
        izp, szp = rng.randint(*BOUNDS[t]), rng.randint(*BOUNDS[t])
        ozp = rng.randint(*BOUNDS[out_t])
        m1, m2 = rng.randint(-2**31, 2**31 - 1), rng.choice([rng.randint(-99, 99), 1 << 20])
        s1, s2 = rng.randint(-31, 31), rng.randint(-31, 31)
        want = []
        for i, x in enumerate(xs):
            if len(shape) == 4:
                idx, rem = [], i
                for d in reversed(shape):
                    idx.insert(0, rem % d)
                    rem //= d
                at, stride = 0, 1
                for a in reversed(range(4)):
                    at += (0 if sshape[a] == 1 else idx[a]) * stride
                    stride *= sshape[a]
                slope = ss[at]
            else:
                slope = ss[i]
            d = wrap(x - izp, 32)
            if d > 0:
                v = rescale32(d, m1, s1)
            else:
                v = rescale32(wrap(d * wrap(slope - szp, 32), 32), m2, s2)
            want.append(clamp(v + ozp, *BOUNDS[out_t]))
        head = (t, out_t, izp, szp, ozp, m1, s1, m2, s2)
        out.append(" ; ".join([" ".join(str(h) for h in head), ints(shape), ints(sshape),
                               ints(xs), ints(ss), ints(want)]))
    return out


def four(shape):
    return list(shape) + [1] * (4 - len(shape))


def broadcast_walk(out_shape, *shapes):
    """Row-major positions of the four-axis output, with each operand's
    offset at the position clamped to its own extents."""
    o4 = four(out_shape)
    views = [four(sh) for sh in shapes]
    for p in range(o4[0]):
        for q in range(o4[1]):
            for r in range(o4[2]):
                for t in range(o4[3]):
                    offs = []
                    for v in views:
                        i = [min(x, d - 1) for x, d in zip((p, q, r, t), v)]
                        offs.append(((i[0] * v[1] + i[1]) * v[2] + i[2]) * v[3] + i[3])
                    yield offs


BIN = {0: lambda a, b: a + b, 1: lambda a, b: a - b, 2: lambda a, b: a * b,
       4: max, 10000: min}
SIGNED = {INT8, INT16, INT32}


def binary_shift_cases(rng):
    rows = [((0, 2, 0, 0, 1, 2, HALF_UP, INT8, INT8, INT8), [1], [1], [-5], [2]),
            ((0, 0, 0, 0, 1, 1, HALF_UP, INT8, INT8, INT8), [2], [2], [100, -1], [27, -2]),
            ((0, 0, 0, 0, 0, 0, HALF_UP, INT8, INT8, INT8), [1], [1], [100], [100]),
            ((1, 0, 0, 0, 1, 0, HALF_UP, INT8, INT8, INT8), [1], [1], [100], [100]),
            ((1, 0, 0, 0, 0, 0, HALF_UP, INT8, INT8, INT8), [1], [1], [100], [100]),
            ((1, 1, 1, 1, 1, 0, HALF_UP, INT8, INT32, INT8), [1], [], [3], [10]),
            ((1, 1, 1, 0, 1, 0, HALF_UP, INT8, INT32, INT8), [1], [], [3], [10]),
            ((1, 0, 0, 0, 1, 0, HALF_UP, INT8, INT8, INT8), [2, 1], [1, 3], [1, 2],
             [10, 20, 30])]
    rows += [((1, 2, 0, 0, 1, 2, m, INT8, INT8, INT8), [1], [1], [-5], [2])
             for m in (HALF_AWAY, HALF_TO_EVEN, DOWN)]
    for _ in range(160):
        chip = rng.randint(0, 1)
        op = rng.choice([0, 1, 2, 4, 10000])
        b_const = rng.randint(0, 1)
        inv = rng.randint(0, 1) if b_const else 0
        sat = rng.randint(0, 1) if op in (0, 1, 2) else 0
        types = [INT8, UINT8, INT16, UINT16] + ([INT32] if chip else [])
        a_t = rng.choice(types)
        b_t = INT32 if b_const else rng.choice(types)
        signed_in = a_t in SIGNED or b_t in SIGNED
        if chip == 0 and not (a_t in (INT16, UINT16) and (op == 1 or signed_in)):
            outs = types
        elif chip == 0:
            outs = [INT8, INT16]
        else:
            outs = [INT8, INT16, INT32] if signed_in else types
        if chip == 0 and not (a_t in (INT16, UINT16)):
            outs = [t for t in outs if t != INT32]
        out_t = rng.choice(outs)
        if chip == 0 and a_t in (INT16, UINT16) and out_t in (INT16, UINT16) and \
                (op == 1 or signed_in):
            out_t = INT16
        rnd = rng.randint(0, 6) if chip else HALF_UP
        shift = rng.choice([0, 1, 2, rng.randint(0, 31)])
        nd = rng.randint(1, 4)
        a_shape = [rng.randint(1, 3) for _ in range(nd)]
        if b_const:
            b_shape = []
        else:
            b_shape = [d if rng.randint(0, 2) else 1 for d in a_shape]
            a_shape = [1 if (b != 1 and rng.randint(0, 3) == 0) else a
                       for a, b in zip(a_shape, b_shape)]
        na = 1
        for d in a_shape:
            na *= d
        nb = 1
        for d in b_shape:
            nb *= d
        a = edge_values(rng, a_t, na)
        b = [rng.choice([rng.randint(-300, 300), 7, -1])] if b_const else edge_values(rng, b_t, nb)
        rows.append(((chip, op, b_const, inv, sat, shift, rnd, a_t, b_t, out_t), a_shape, b_shape,
                     a, b))
    out = []
    for head, a_shape, b_shape, a, b in rows:
        chip, op, b_const, inv, sat, shift, rnd, a_t, b_t, out_t = head
        out_shape = a_shape if b_const else [max(x, y) for x, y in zip(a_shape, b_shape)]
        want = []
        lo, hi = BOUNDS[out_t]
        for oa, ob in broadcast_walk(out_shape, a_shape, b_shape if not b_const else [1]):
            x, y = a[oa], (b[0] if b_const else b[ob])
            r = BIN[op](y, x) if inv else BIN[op](x, y)
            if chip == 0:
                r = wrap(r, 32)
                if shift > 0:
                    r = ((r >> (shift - 1)) + 1) >> 1
                want.append(clamp(r, lo, hi))
            else:
                r = rshift_round(r, shift, rnd)
                width = {INT8: 8, UINT8: 8, INT16: 16, UINT16: 16, INT32: 32}[out_t]
                if sat:
                    want.append(clamp(r, lo, hi))
                else:
                    v = r & ((1 << width) - 1)
                    want.append(v - (1 << width) if out_t in SIGNED and v >> (width - 1) else v)
        out.append(" ; ".join([" ".join(str(h) for h in head), ints(a_shape), ints(b_shape),
                               ints(a), ints(b), ints(want)]))
    spot = [o.rsplit(" ; ", 1)[1] for o in out]
    assert spot[:8] == ["-2", "64,-1", "127", "127", "-56", "7", "-7", "11,21,31,12,22,32"], spot
    assert spot[8:11] == ["-3", "-2", "-3"], spot[8:11]
    return out


def element_shift(kind, x, n, signed_count):
    if kind == 0:
        return wrap(x << (n & 31), 32)
    if kind == 1:
        return x >> (n & 31)
    if (n <= 0) if signed_count else (n == 0):
        return x
    return ((x >> ((n - 1) & 31)) + 1) >> 1


def low_bits(v, t):
    width = {INT8: 8, UINT8: 8, INT16: 16, UINT16: 16, INT32: 32}[t]
    v &= (1 << width) - 1
    return v - (1 << width) if t in SIGNED and v >> (width - 1) else v


def elementwise_shift_cases(rng):
    rows = [((2, INT16, INT16, 1), [3], None, [5, -5, 4], None),
            ((2, INT16, INT16, 2), [3], None, [6, 7, -6], None),
            ((2, INT16, INT8, 0), [1], None, [300], None),
            ((0, INT16, INT16, 2), [1], None, [16384], None),
            ((1, UINT16, UINT16, 4), [1], None, [65535], None),
            ((1, INT32, INT32, 33), [1], None, [-64], None),
            ((1, INT32, INT32, -1), [1], None, [-2**31], None),
            ((2, INT16, INT16, -1), [2], None, [7, -7], None),
            ((1, INT32, INT32, 0), [1, 2, 2], [1, 2, 1], [64, -64, 64, -64], [1, 2])]
    for _ in range(140):
        kind = rng.randint(0, 2)
        if kind == 2:
            in_t = rng.choice([INT16, UINT16])
            out_t = rng.choice([in_t, INT8 if in_t == INT16 else UINT8])
        else:
            in_t = rng.choice([INT32, INT16, UINT16])
            out_t = in_t
        shape = pick_shape(rng)
        n = count(shape)
        lo, hi = BOUNDS[in_t]
        if rng.randint(0, 2) == 0:
            rows.append(((kind, in_t, out_t, rng.choice([rng.randint(-40, 40), -2**31,
                                                         2**31 - 1])), shape, None,
                         edge_values(rng, in_t, n), None))
            continue
        form = rng.randint(0, 1)
        if form == 0 or len(shape) < 2:
            sshape = list(shape)
        else:
            sshape = [1, shape[1]] + [1] * (len(shape) - 2)
        sn = count(sshape)
        counts = [clamp(rng.choice([rng.randint(-40, 40), rng.randint(0, 16)]), lo, hi)
                  for _ in range(sn)]
        rows.append(((kind, in_t, out_t, 0), shape, sshape, edge_values(rng, in_t, n), counts))
    out = []
    for head, shape, sshape, xs, counts in rows:
        kind, in_t, out_t, scalar = head
        want = []
        signed_count = in_t != UINT16
        if sshape is None:
            nval = {INT32: wrap(scalar, 32), INT16: wrap(scalar, 16),
                    UINT16: scalar & 0xFFFF}[in_t]
            want = [low_bits(element_shift(kind, x, nval, signed_count), out_t) for x in xs]
        else:
            for oi, os_ in broadcast_walk(shape, shape, sshape):
                want.append(low_bits(element_shift(kind, xs[oi], counts[os_], signed_count),
                                     out_t))
        out.append(" ; ".join([" ".join(str(h) for h in head), ints(shape),
                               ints(sshape) if sshape is not None else "-", ints(xs),
                               ints(counts) if counts is not None else "-", ints(want)]))
    spot = [o.rsplit(" ; ", 1)[1] for o in out[:9]]
    assert spot == ["3,-2,2", "2,2,-1", "44", "0", "4095", "-32", "-1", "7,-7", "32,-32,16,-16"], \
        spot
    return out


STRIDE = {0: np.add, 1: np.subtract, 2: np.multiply, 3: np.divide,
          4: lambda a, b: np.where(a > b, a, b), 10000: lambda a, b: np.where(a < b, a, b)}


def stride_cases(rng):
    out = []
    for k in range(150):
        version = 1 if k % 3 else 2
        op = rng.choice([0, 1, 2, 3, 4, 5, 10000] if version == 1 else [0, 1, 2, 3, 4, 10000])
        if op == 3:
            a_t = b_t = FLOAT32
        else:
            a_t = rng.choice([FLOAT32, INT8, UINT8, INT16, UINT16])
            b_t = a_t if a_t == FLOAT32 or op in (4, 10000) else rng.choice(
                [INT8, UINT8] if a_t in (INT8, UINT8) else [INT16, UINT16])
        if op == 2 and a_t in (INT16, UINT16):
            a_t = b_t = INT8
        out_t = a_t if a_t == FLOAT32 else rng.choice([INT8, UINT8, INT16, INT32])
        if op in (0, 1) and out_t == UINT16:
            out_t = INT32
        nd = rng.randint(1, 4)
        dims = [rng.randint(1, 6) for _ in range(nd)]
        const = 0
        if version == 1 and op != 5:
            const = rng.choice([0, 0, 1, 2])
        strides = [rng.randint(1, 3) for _ in range(nd)]
        if version == 1:
            a_shape = list(dims)
            b_shape = [d if rng.randint(0, 2) else 1 for d in dims]
            a_shape = [1 if (b != 1 and rng.randint(0, 3) == 0) else a
                       for a, b in zip(a_shape, b_shape)]
            if op == 5:
                b_shape = []
            if const == 1:
                a_shape = [1]
                b_shape = list(dims)
            elif const == 2:
                b_shape = [1]
                a_shape = list(dims)
            base = b_shape if const == 1 else a_shape
            full = [max(x, y) for x, y in zip(a_shape, b_shape)] if const == 0 and op != 5 \
                else base
            offs = [rng.randint(0, d - 1) for d in full]
            strides1 = []
        else:
            strides1 = [rng.randint(1, 3) for _ in range(nd)]
            out_dims = [rng.randint(1, 3) for _ in range(nd)]
            a_shape, b_shape = [], []
            for od, s0, s1 in zip(out_dims, strides, strides1):
                pick = rng.randint(0, 3)
                da = 1 if pick == 0 else (od - 1) * s0 + rng.randint(1, s0)
                db = 1 if pick == 1 else (od - 1) * s1 + rng.randint(1, s1)
                a_shape.append(da)
                b_shape.append(db)
            offs = []

        def values(t, shape):
            n = int(np.prod(shape)) if shape else 1
            if t == FLOAT32:
                v = [f32(rng.choice([rng.uniform(-9, 9), rng.randint(-4, 4)])) for _ in range(n)]
                if op == 3:
                    v = [x if x != 0 else f32(0.5) for x in v]
                return v
            return edge_values(rng, t, n)
        a = values(a_t, a_shape)
        b = values(b_t, b_shape) if b_shape else []
        ftype = np.float32 if a_t == FLOAT32 else np.int64
        A = np.array(a, dtype=ftype).reshape(a_shape)
        if version == 1:
            if op == 5:
                r = A[tuple(slice(o, None, st) for o, st in zip(offs, strides))]
            else:
                B = np.array(b, dtype=ftype).reshape(b_shape)
                if const == 1:
                    A = np.array(a, dtype=ftype).reshape([])
                    Bs = B[tuple(slice(o, None, st) for o, st in zip(offs, strides))]
                    As = A
                elif const == 2:
                    B = np.array(b, dtype=ftype).reshape([])
                    As = A[tuple(slice(o, None, st) for o, st in zip(offs, strides))]
                    Bs = B
                else:
                    def cut(X):
                        return X[tuple(slice(o, None, st) if d == m else slice(None)
                                       for o, st, d, m in zip(offs, strides, X.shape, full))]
                    As, Bs = cut(A), cut(B)
                with np.errstate(all="ignore"):
                    r = STRIDE[op](As, Bs)
        else:
            B = np.array(b, dtype=ftype).reshape(b_shape)
            As = A[tuple(slice(None, None, st) for st in strides)]
            Bs = B[tuple(slice(None, None, st) for st in strides1)]
            with np.errstate(all="ignore"):
                r = STRIDE[op](As, Bs)
        r = np.asarray(r)
        if a_t == FLOAT32:
            want = [bits(f32(x)) for x in r.astype(np.float32).flatten()]
            a_out = [bits(x) for x in a]
            b_out = [bits(x) for x in b]
        else:
            want = [clamp(wrap(int(x), 32), *BOUNDS[out_t]) for x in r.flatten()]
            a_out, b_out = a, b
        out.append(" ; ".join([" ".join(str(h) for h in (version, op, const, a_t, b_t, out_t)),
                               ints(a_shape), ints(b_shape), ints(strides), ints(strides1),
                               ints(offs), ints(a_out), ints(b_out), ints(want)]))
    return out


def self_check():
    # The seven modes on the halves and quarters of both signs.
    table = {5: [2, 3, 2, 2, 3, 3, 2], -5: [-2, -3, -2, -3, -2, -2, -3],
             6: [3, 3, 3, 3, 3, 3, 3], 7: [4, 4, 3, 3, 4, 4, 3]}
    for x, want in table.items():
        got = [rshift_round(x, 1, m) for m in range(7)]
        assert got == want, (x, got, want)


def main():
    self_check()
    rng = random.Random(20261218)
    for name, rows in (("requant_int.txt", requant_cases(rng)),
                       ("dequant_int.txt", dequant_cases(rng)),
                       ("requant_fp.txt", requant_fp_cases(rng)),
                       ("dequant_fp.txt", dequant_fp_cases(rng)),
                       ("shift_int.txt", shift_int_cases(rng)),
                       ("relu_int.txt", relu_int_cases(rng)),
                       ("prelu_int.txt", prelu_int_cases(rng)),
                       ("binary_shift.txt", binary_shift_cases(rng)),
                       ("elementwise_shift.txt", elementwise_shift_cases(rng)),
                       ("stride.txt", stride_cases(rng))):
        with open(os.path.join(OUT, name), "w") as f:
            f.write("\n".join(rows) + "\n")
    open(os.path.join(OUT, "ok"), "w").close()


main()
