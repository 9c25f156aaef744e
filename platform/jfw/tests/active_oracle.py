"""Model of the Active layers' host values and 8-bit tables, from glibc's
math functions called through ctypes, single precision by numpy float32
(double where a kind's formula is staged in double).

Usage: active_oracle.py FOLDER
Draws seeded cases and writes FOLDER/values.txt (per kind: parameters and
(x, f(x)) pairs as float bits), FOLDER/tables.txt (per case: sign types,
scales, zero points, parameters and the 256 entries) and FOLDER/ok.
fixpoint_oracle.py imports `table` for its Active rows.
"""
import ctypes
import ctypes.util
import math
import os
import sys

import numpy as np

f32 = np.float32
_m = ctypes.CDLL(ctypes.util.find_library("m"))
_single = ["tanhf", "expf", "sqrtf", "logf", "roundf", "ceilf", "floorf", "sinf", "cosf",
           "asinf", "acosf", "asinhf", "acoshf", "atanhf", "sinhf", "coshf", "tanf", "erff"]
for _n in _single:
    getattr(_m, _n).restype = ctypes.c_float
    getattr(_m, _n).argtypes = [ctypes.c_float]
_m.erf.restype = ctypes.c_double
_m.erf.argtypes = [ctypes.c_double]


def F(name, x):
    return f32(getattr(_m, name)(float(x)))


def fmax0(s):
    # max(0, s) with 0 first: s only when 0 < s (NaN gives 0).
    return s if f32(0) < s else f32(0)


def fmin(a, b):
    return b if b < a else a


def value(x, k, p):
    """f(x) of kind k as a float32."""
    x = f32(x)
    one, zero = f32(1), f32(0)
    p0, p1, p2 = (f32(v) for v in p)
    if k == 0:
        return F("tanhf", x)
    if k == 1:
        return one / (one + F("expf", -x))
    if k == 2:
        return x if x >= 0 else zero
    if k == 3:
        return F("expf", x)
    if k == 4:
        return x if x >= 0 else (F("expf", x) - one) * p0
    if k == 5:
        return F("sqrtf", x)
    if k == 6:
        return x * x
    if k == 7:
        return one / F("sqrtf", x)
    if k == 8:
        return x if x > 0 else -x
    if k == 9:
        return F("logf", x)
    if k in (10, 11, 12, 13, 14):
        return F(["roundf", "ceilf", "floorf", "sinf", "cosf"][k - 10], x)
    if k == 15:
        return one if np.isfinite(x) else zero
    if k == 16:
        if x > 8:
            return x
        e1 = float(F("expf", x)) + 1.0
        return f32(float(x) * (1.0 - 2.0 / (1.0 + e1 * e1)))
    if k == 17:
        return f32(float(x) / (float(F("expf", -x)) + 1.0))
    if k == 18:
        return (fmin(fmax0(x + p0), p2) * x) / p1
    if k == 19:
        return x / (one + F("expf", -x))
    if 20 <= k <= 27:
        return F(["asinf", "acosf", "asinhf", "acoshf", "atanhf", "sinhf", "coshf", "tanf"][k - 20], x)
    if k == 28:
        return one if x > 0 else (-one if x < 0 else zero)
    if k == 29:
        return f32((0.5 * float(x)) * (1.0 + _m.erf(float(x) / 1.4142135623730951)))
    if k == 30:
        return F("erff", x)
    if k == 31:
        return fmin(fmax0(x * p1 + p0), one)
    if k == 32:
        return -F("logf", one + F("expf", -x))
    if k == 33:
        return x if x * p0 > p1 else F("logf", one + F("expf", p0 * x)) / p0
    if k == 34:
        return f32(float(x) / (abs(float(x)) + 1.0))
    raise ValueError("kind %d" % k)


def table(k, in_signed, out_signed, s_in, z_in, s_out, z_out, p):
    """The 256 entries, indexed by the input's raw byte."""
    lo, hi = (-128, 127) if out_signed else (0, 255)
    first = -128 if in_signed else 0
    kk = f32(1) / f32(s_out)
    t = [0] * 256
    for i in range(first, first + 256):
        x = f32(f32(i - z_in) * f32(s_in))
        if k == 7 and i == z_in:
            x = f32(s_in)
        v = f32(z_out) + value(x, k, p) * kk
        if math.isnan(v):
            q = lo
        elif v > hi:
            q = hi
        elif v < lo:
            q = lo
        else:
            r = math.floor(abs(float(v)) + 0.5)  # half away from zero
            q = min(max(int(r if v >= 0 else -r), lo), hi)
        t[i & 0xFF] = q
    return t


def bits(v):
    return int(np.array([v], dtype=np.float32).view(np.uint32)[0])


def params(k, rng):
    if k == 4:
        return [rng.uniform(0.5, 2.0), 0, 0]
    if k == 18:
        return [rng.uniform(2, 4), rng.uniform(4, 8), rng.uniform(4, 8)]
    if k == 31:
        return [rng.uniform(0.3, 0.7), rng.uniform(0.1, 0.3), 0]
    if k == 33:
        return [rng.uniform(0.5, 3), rng.uniform(2, 10), 0]
    return [0, 0, 0]


def table_case(k, in_signed, out_signed, rng, s_in=None):
    p = [float(f32(v)) for v in params(k, rng)]
    first = -128 if in_signed else 0
    if s_in is None:
        # Arcsine, arccosine and artanh live on [-1, 1].
        s_in = rng.uniform(0.004, 0.012) if k in (20, 21, 24) else 10 ** rng.uniform(-2.3, -1.2)
    s_in = float(f32(s_in))
    z_in = int(rng.randint(first + 40, first + 216))
    ys = [float(value(f32(f32(i - z_in) * f32(s_in)), k, p)) for i in range(first, first + 256)]
    ys = [y for y in ys if math.isfinite(y)]
    span = (max(ys) - min(ys)) if ys else 1.0
    s_out = float(f32(max(span, 1e-3) / rng.uniform(150, 300)))
    lo = -128 if out_signed else 0
    z_out = int(rng.randint(lo + 10, lo + 120))
    return [k, int(in_signed), int(out_signed), s_in, z_in, s_out, z_out, p]


def main(folder):
    np.seterr(all="ignore")
    rng = np.random.RandomState(2027)
    cases = []
    for k in range(35):
        for signed in (True, False):
            cases.append(table_case(k, signed, signed, rng))
    # Input range by the bottom's sign type, clamp by the top's.
    for k in (0, 18, 3):
        cases.append(table_case(k, True, False, rng))
        cases.append(table_case(k, False, True, rng))
    # Exponentials that overflow to infinity.
    cases.append(table_case(3, True, True, rng, s_in=1.0))
    # Halves on both sides of zero: |x| at half steps, scaled by 1 and -1.
    cases.append([8, 1, 1, 0.5, 3, 1.0, 0, [0, 0, 0]])
    cases.append([8, 0, 1, 0.5, 100, -1.0, 7, [0, 0, 0]])
    with open(os.path.join(folder, "tables.txt"), "w") as out:
        for k, si, so, s_in, z_in, s_out, z_out, p in cases:
            t = table(k, si, so, s_in, z_in, s_out, z_out, p)
            head = [k, si, so, bits(s_in), z_in, bits(s_out), z_out] + [bits(v) for v in p]
            out.write(" ".join(str(v) for v in head + t) + "\n")
    specials = [0.0, -0.0, 0.5, -0.5, 1.0, -1.0, 2.5, -2.5, 3.0, -3.0, 8.0, 8.5, -8.5, 20.0,
                -20.0, 100.0, -100.0, 1e-3, -1e-3, 0.999, -0.999, 1.5e-39, math.inf, -math.inf,
                math.nan]
    with open(os.path.join(folder, "values.txt"), "w") as out:
        for k in range(35):
            p = [float(f32(v)) for v in params(k, rng)]
            xs = [f32(v) for v in specials] + [f32(v) for v in rng.normal(0, 4, 60)]
            row = [k] + [bits(v) for v in p] + [len(xs)]
            for x in xs:
                row += [bits(x), bits(value(x, k, p))]
            out.write(" ".join(str(v) for v in row) + "\n")
    open(os.path.join(folder, "ok"), "w").write("ok\n")


if __name__ == "__main__":
    main(sys.argv[1])
