#!/usr/bin/python3
"""Oracle tables of the element-wise operator tests.

Writes, into the folder given as the only argument: activations on float32,
fp16, bf16 and int32 data from glibc's float and double functions (through
ctypes) with every step rounded to the element type (numpy float16, the bf16
emulation of numerics_oracle.py); binary operators with broadcasting from
numpy; the cast matrix from the exact Fraction models of
numerics_oracle.py; reductions from numpy; softmax from float64 exp cast
to float32. A file "ok" marks a complete run.
"""
import ctypes
import math
import os
import struct
import sys
from fractions import Fraction

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import numerics_oracle as nm  # noqa: E402  (reads the same folder argument)

OUT = sys.argv[1]
libm = ctypes.CDLL("libm.so.6")


def cfun(name, double=False):
    f = getattr(libm, name)
    t = ctypes.c_double if double else ctypes.c_float
    f.restype = t
    f.argtypes = [t]
    return f


F = {n: cfun(n + "f") for n in ("exp", "tanh", "log", "sqrt", "sin", "cos", "ceil", "floor",
                                "asin", "acos", "asinh", "acosh", "atanh", "sinh", "cosh", "tan",
                                "fabs")}
D = {n: cfun(n, True) for n in ("exp", "tanh", "log", "sqrt", "erf")}


def path(name):
    return os.path.join(OUT, name)


def f32(x):
    return float(np.float32(x))


def f16_bits(x):
    return int(np.array([x], dtype=np.float32).astype(np.float16).view(np.uint16)[0])


def bits_f16(b):
    return float(np.array([b], dtype=np.uint16).view(np.float16).astype(np.float32)[0])


def bf_bits(x):
    return int(nm.to_bf16(np.array([x], dtype=np.float32)).view(np.uint32)[0]) >> 16


def bits_bf(b):
    return nm.bits_f32(b << 16)


class Kind:
    """Rounding of one element type: every operation is a float operation
    rounded to the type."""

    def __init__(self, name):
        self.name = name

    def r(self, x):
        if self.name == "f32":
            return f32(x)
        if self.name == "f16":
            return bits_f16(f16_bits(f32(x)))
        return bits_bf(bf_bits(f32(x)))

    def bits(self, x):
        if self.name == "f32":
            return nm.f32_bits(x)
        return f16_bits(x) if self.name == "f16" else bf_bits(x)

    def add(self, a, b):
        return self.r(f32(a) + f32(b))

    def sub(self, a, b):
        return self.r(f32(a) - f32(b))

    def mul(self, a, b):
        return self.r(f32(np.float32(a) * np.float32(b)))

    def div(self, a, b):
        with np.errstate(all="ignore"):
            return self.r(float(np.float32(a) / np.float32(b)))

    def fn(self, name, x):
        return self.r(F[name](x))


def act_float(k, t, x, p0):
    """Activation t of x in the float32 (k.name f32) or a 16-bit path."""
    one, zero = k.r(1), k.r(0)
    half = k.name != "f32"
    nan = math.isnan(x)
    if t == 0:
        return k.fn("tanh", x)
    if t == 1:
        return k.div(one, k.add(one, k.fn("exp", k.sub(zero, x))))
    if t == 2:
        return x if x > 0 else zero
    if t == 3:
        return k.fn("exp", x)
    if t == 4:
        return x if x > 0 else k.sub(k.fn("exp", x), one)
    if t == 5:
        return k.fn("sqrt", x)
    if t == 6:
        return k.mul(x, x)
    if t == 7:
        return k.div(one, k.fn("sqrt", x))
    if t == 8:
        return k.fn("fabs", x)
    if t == 9:
        return k.fn("log", x)
    if t == 10:
        if not math.isfinite(x):
            return x
        # An integral result keeps the sign of x, as IEEE rounding does.
        return k.r(math.copysign(float(nm.round_int(Fraction(x), int(p0))), x))
    if t in (11, 12, 13, 14):
        return k.fn({11: "ceil", 12: "floor", 13: "sin", 14: "cos"}[t], x)
    if t == 15:
        return one if math.isfinite(x) else zero
    if t == 16:
        return k.mul(x, k.fn("tanh", k.fn("log", k.add(one, k.fn("exp", x)))))
    if t == 17:
        return k.div(x, k.add(one, k.fn("exp", k.mul(k.sub(zero, x), k.r(p0)))))
    if t == 18:
        if (not x > -3) if half else x <= -3:
            return zero
        if (not x < 3) if half else x >= 3:
            return x
        return k.div(k.mul(k.add(x, k.r(3)), x), k.r(6))
    if t == 19:
        return k.div(x, k.add(one, k.fn("exp", k.sub(zero, x))))
    if 20 <= t <= 27:
        return k.fn(["asin", "acos", "asinh", "acosh", "atanh", "sinh", "cosh", "tan"][t - 20], x)
    if t == 28:
        return one if x > 0 else (k.r(-1) if x < 0 else zero)
    if t == 29:
        if not half:
            return f32(f32(0.5 * x) * (1.0 + D["erf"](x / 1.4142135623730951)))
        q = k.div(x, k.r(math.sqrt(2.0)))
        return k.mul(k.mul(x, k.r(0.5)), k.add(one, k.r(D["erf"](q))))
    if t == 30:
        return k.r(D["erf"](x))
    if t == 31:
        m = k.add(k.div(x, k.r(6)), k.r(0.5))
        v = m if 0 < m else zero
        return v if v < 1 else one
    if t == 32:
        # A float negation, or 0 - v in the 16-bit types (so -0 stays apart).
        v = k.fn("log", k.add(one, k.fn("exp", k.sub(zero, x))))
        return k.sub(zero, v) if half else -v
    if t == 35:
        return x if x > 0 else k.mul(k.r(p0), x)
    raise ValueError(t)


def to_int(v):
    if math.isnan(v):
        return 0
    t = math.trunc(v) if math.isfinite(v) else (2**31 if v > 0 else -2**31 - 1)
    return max(-2**31, min(2**31 - 1, t))


def wrap(v):
    return ((v + 2**31) % 2**32) - 2**31


def dfun(name, x):
    try:
        return D[name](x)
    except OverflowError:
        return math.inf


def act_int(t, x, p0):
    d = float(x)
    if t == 0:
        return to_int(D["tanh"](d))
    if t == 1:
        return to_int(1.0 / (1.0 + D["exp"](-d)))
    if t == 2:
        return x if x >= 0 else 0
    if t == 3:
        return to_int(D["exp"](d))
    if t == 4:
        return x if x > 0 else to_int(D["exp"](d) - 1.0)
    if t == 5:
        return to_int(D["sqrt"](d))
    if t == 6:
        return wrap(x * x)
    if t == 7:
        return to_int(1.0 / D["sqrt"](d)) if x != 0 else to_int(math.inf)
    if t == 8:
        return to_int(abs(d))
    if t == 9:
        return to_int(D["log"](d))
    if t == 10:
        return to_int(float(nm.round_int(Fraction(f32(x)), int(p0))))
    if t == 15:
        return 1
    if t == 16:
        return to_int(D["tanh"](D["log"](1.0 + D["exp"](d))) * d)
    if t == 17:
        e = F["exp"](f32(np.float32(p0) * np.float32(-x)))
        return to_int(float(np.float32(x) / np.float32(f32(1 + np.float32(e)))))
    if t == 18:
        return 0 if x < -2 else (x if x > 2 else int((x + 3) * x / 6))
    if t == 19:
        return to_int(d / (1.0 + D["exp"](-d)))
    if 20 <= t <= 27:
        return to_int(F[["asin", "acos", "asinh", "acosh", "atanh", "sinh", "cosh", "tan"][t - 20]](x))
    if t == 28:
        return (x > 0) - (x < 0)
    if t == 29:
        return to_int(0.5 * d * (1.0 + D["erf"](d / 1.4142135623730951)))
    if t == 30:
        return to_int(D["erf"](d))
    if t == 31:
        m = int(x / 6)
        v = m if 0 < m else 0
        return v if v < 1 else 1
    if t == 32:
        return to_int(-D["log"](1.0 + D["exp"](-d)))
    if t == 35:
        return to_int(f32(x)) if x > 0 else to_int(f32(np.float32(x) * np.float32(p0)))
    raise ValueError(t)


ACTIVE_TYPES = [t for t in range(36) if t not in (33, 34)]
FLOAT_XS = [-7.25, -3.0, -2.5, -1.0, -0.75, -0.5, -0.1, 0.0, -0.0, 0.1, 0.5, 0.75, 1.0, 1.5, 2.5,
            3.0, 4.0, 11.0, 100.0, math.nan, math.inf, -math.inf]
INT_XS = [-50000, -100, -7, -6, -3, -2, -1, 0, 1, 2, 3, 5, 6, 7, 100, 50000]


def params_of(t):
    if t == 10:
        return list(range(7))
    if t == 17:
        return [1.0, 0.5]
    if t == 35:
        return [0.0, 0.1]
    return [0.0]


def activations():
    with open(path("active.txt"), "w") as f:
        for kind in ("f32", "f16", "bf16", "i32"):
            for t in ACTIVE_TYPES:
                if kind in ("bf16", "i32") and t in (11, 12, 13, 14):
                    continue
                for p0 in params_of(t):
                    if kind == "i32":
                        if t in (7, 9) or 20 <= t <= 27:
                            xs = [v for v in INT_XS if v > 0]  # defined results only
                        else:
                            xs = INT_XS
                        ys = [act_int(t, x, p0) for x in xs]
                        f.write("%s %d %r %s\n%s\n" % (kind, t, p0, " ".join(map(str, xs)),
                                                      " ".join(map(str, ys))))
                        continue
                    k = Kind(kind)
                    xs = [k.r(x) for x in FLOAT_XS]
                    with np.errstate(all="ignore"):
                        ys = [act_float(k, t, x, p0) for x in xs]
                    f.write("%s %d %r %s\n%s\n" % (kind, t, p0,
                                                  " ".join(str(k.bits(x)) for x in xs),
                                                  " ".join(str(k.bits(y)) for y in ys)))


BINARY = ["add", "sub", "mul", "div", "max", "min", "gt", "ge", "lt", "le", "eq", "ne"]
SHAPES = [((2, 3), (3,)), ((2, 1), (1, 3)), ((4, 1, 3), (2, 1)), ((), (2, 3)), ((2, 3), (2, 3))]


def binary():
    rng = np.random.default_rng(7)
    with open(path("binary.txt"), "w") as f:
        for dt in ("f32", "f16", "bf16", "i8", "u32"):
            for op in BINARY:
                for sa, sb in SHAPES:
                    na, nb = int(np.prod(sa)), int(np.prod(sb))
                    if dt in ("i8", "u32"):
                        lo, hi = (-128, 128) if dt == "i8" else (0, 2**32)
                        a = rng.integers(lo, hi, na, dtype=np.int64)
                        b = rng.integers(lo, hi, nb, dtype=np.int64)
                        if op == "div":
                            b[b == 0] = 3
                        a[:1] = b[:1]  # an equal pair for the comparisons
                        A, B = a.reshape(sa), b.reshape(sb)
                        if op == "div":
                            r = np.trunc(A / B).astype(np.int64)
                        else:
                            r = {"add": np.add, "sub": np.subtract, "mul": np.multiply,
                                 "max": np.maximum, "min": np.minimum, "gt": np.greater,
                                 "ge": np.greater_equal, "lt": np.less, "le": np.less_equal,
                                 "eq": np.equal, "ne": np.not_equal}[op](A, B).astype(np.int64)
                        r = np.clip(r, -128, 127) if dt == "i8" else np.clip(r, 0, 2**31 - 1)
                        ins = (" ".join(map(str, a)), " ".join(map(str, b)))
                        out = " ".join(map(str, r.reshape(-1)))
                    else:
                        # Quarter steps: the 16-bit sums and products stay
                        # inside their ranges; no NaN and no zero divisor.
                        a = (rng.integers(-40, 41, na) / 4.0).astype(np.float32)
                        b = (rng.integers(-40, 41, nb) / 4.0).astype(np.float32)
                        b[b == 0] = 0.75
                        a[:1] = b[:1]
                        if dt == "bf16":
                            import torch
                            ta = torch.from_numpy(a.reshape(sa)).to(torch.bfloat16)
                            tb = torch.from_numpy(b.reshape(sb)).to(torch.bfloat16)
                            fn = {"add": torch.add, "sub": torch.sub, "mul": torch.mul,
                                  "div": torch.div, "max": torch.maximum, "min": torch.minimum,
                                  "gt": torch.gt, "ge": torch.ge, "lt": torch.lt, "le": torch.le,
                                  "eq": torch.eq, "ne": torch.ne}[op]
                            r = fn(ta, tb).to(torch.bfloat16)
                            bits = (r.view(torch.int16).numpy().astype(np.int64) & 0xFFFF)
                            ain = ta.view(torch.int16).numpy().astype(np.int64) & 0xFFFF
                            bin_ = tb.view(torch.int16).numpy().astype(np.int64) & 0xFFFF
                        else:
                            np_t, view = (np.float32, np.uint32) if dt == "f32" else (np.float16, np.uint16)
                            A, B = a.astype(np_t).reshape(sa), b.astype(np_t).reshape(sb)
                            fn = {"add": np.add, "sub": np.subtract, "mul": np.multiply,
                                  "div": np.divide, "max": np.maximum, "min": np.minimum,
                                  "gt": np.greater, "ge": np.greater_equal, "lt": np.less,
                                  "le": np.less_equal, "eq": np.equal, "ne": np.not_equal}[op]
                            r = np.asarray(fn(A, B)).astype(np_t)
                            bits = r.view(view).astype(np.int64)
                            ain, bin_ = A.view(view).astype(np.int64), B.view(view).astype(np.int64)
                        ins = (" ".join(map(str, ain.reshape(-1))), " ".join(map(str, bin_.reshape(-1))))
                        out = " ".join(map(str, bits.reshape(-1)))
                    f.write("%s %s %s %s\n%s\n%s\n%s\n" % (
                        dt, op, ",".join(map(str, sa)) or "-", ",".join(map(str, sb)) or "-",
                        ins[0], ins[1], out))


CAST_TYPES = ["FLOAT32", "FLOAT16", "INT8", "UINT8", "INT16", "UINT16", "INT32", "UINT32", "BF16"]
RANGES = {"INT8": (-128, 127), "UINT8": (0, 255), "INT16": (-32768, 32767), "UINT16": (0, 65535),
          "INT32": (-2**31, 2**31 - 1), "UINT32": (0, 2**31 - 1)}
WIDTH = {"INT8": 8, "UINT8": 8, "INT16": 16, "UINT16": 16, "INT32": 32, "UINT32": 32}


def cast_sources(t):
    """Source values as their bit patterns (unsigned)."""
    if t == "FLOAT32":
        vals = [0.0, -0.0, 2.5, -2.5, 1.5, 0.5, -0.5, 300.7, -1.2, 65520.0, -65520.0, 65519.0,
                3.0e9, -3.0e9, 16777219.0, 1e-7, -1e-7, 1.00390625, 1.01171875, 127.5, -128.5,
                255.5, 32767.5, 2147483520.0, math.nan, math.inf, -math.inf, 1e39 * 0]
        return [nm.f32_bits(v) for v in vals]
    if t == "FLOAT16":
        vals = [0.0, 2.5, -2.5, 300.0, -5.0, 65504.0, -65504.0, 0.5, 1.5, -1.5, 127.5, 255.5,
                math.inf, -math.inf, math.nan, 5.960464477539063e-08]
        return [f16_bits(v) for v in vals]
    if t == "BF16":
        vals = [1.0e10, -1.0e10, 2.5, -2.5, 1.5, 0.5, 300.0, 3.0e38, math.inf, -math.inf,
                math.nan, 1.00390625, 1.0078125, 1.01171875]
        return [bf_bits(v) for v in vals]
    lo, hi = RANGES[t] if t != "UINT32" else (0, 2**32 - 1)
    vals = {lo, hi, 0, 1, 200, 255, 256, 2049, 2051, 65504, 65521, 100000, 16777217, 16777219,
            -1, -5, -300, -2049, -16777219, 4000000000, 2**31, 2**31 - 1, 127, 128, -129, 32768}
    vals = sorted(v for v in vals if lo <= v <= hi)
    return [v & (2**WIDTH[t] - 1) for v in vals]


def signed_value(t, b):
    w = WIDTH[t]
    return b - 2**w if t.startswith("INT") and b >= 2**(w - 1) else b


def fp16_of_int(a, mode):
    v = nm.int_to_float_model(a, mode, 11)
    h = (0xFC00 if v < 0 else 0x7C00) if abs(v) >= 65536 else nm.fp16_bits_of(v) | (0x8000 if v < 0 else 0)
    return nm.refine_model(h, mode)


def float_value(t, b):
    if t == "FLOAT32":
        return nm.bits_f32(b)
    return bits_f16(b) if t == "FLOAT16" else bits_bf(b)


def cast_one(src, dst, b, mode):
    if src == dst:
        return b
    if dst in ("FLOAT16", "BF16"):
        if src == "FLOAT32":
            return nm.fp16_all_model(b, mode) if dst == "FLOAT16" else nm.bf16_all_model(b, mode)
        a = signed_value(src, b)
        if dst == "FLOAT16":
            return fp16_of_int(a, mode)
        return nm.f32_bits(float(nm.int_to_float_model(a, mode, 8))) >> 16
    if src in RANGES:
        a = signed_value(src, b)
        if dst == "FLOAT32":
            return nm.f32_bits(float(nm.int_to_float_model(a, mode, 24)))
        lo, hi = RANGES[dst]
        return max(lo, min(hi, a)) & (2**WIDTH[dst] - 1)
    x = float_value(src, b)
    if dst == "FLOAT32":
        return nm.f32_bits(x)
    lo, hi = RANGES[dst]
    if math.isnan(x):
        r = 0
    elif math.isinf(x):
        r = hi if x > 0 else lo
    else:
        r = max(lo, min(hi, nm.round_int(Fraction(x), mode)))
    return r & (2**WIDTH[dst] - 1)


def casts():
    with open(path("cast.txt"), "w") as f:
        for src in CAST_TYPES:
            xs = cast_sources(src)
            for dst in CAST_TYPES:
                if {src, dst} == {"FLOAT16", "BF16"}:
                    continue
                for mode in range(5):
                    ys = [cast_one(src, dst, b, mode) for b in xs]
                    f.write("%d %d %d %s\n%s\n" % (CAST_TYPES.index(src), CAST_TYPES.index(dst),
                                                   mode, " ".join(map(str, xs)),
                                                   " ".join(map(str, ys))))


def reductions():
    rng = np.random.default_rng(11)
    cases = [((2, 3, 4), [1]), ((2, 3, 4), [0, 2]), ((2, 3, 4), [2, 0]), ((3, 5), [0, 1]),
             ((4, 1, 3, 2), [3, 1]), ((6,), [])]
    with open(path("reduce.txt"), "w") as f:
        for dt in ("f32", "f16", "i16"):
            for shape, axes in cases:
                n = int(np.prod(shape))
                if dt == "i16":
                    x = rng.integers(-9, 10, n).astype(np.int64)
                else:
                    # Quarter steps keep every sum exact in both types.
                    x = (rng.integers(-12, 13, n) / 4.0).astype(np.float32)
                # Products of powers of two stay exact whatever the order.
                p = rng.choice([-2, -1, 1, 2], n).astype(np.int64 if dt == "i16" else np.float32)
                for method, name in enumerate(["mean", "sum", "max", "min", "prod"]):
                    for keep in (0, 1):
                        X = (p if name == "prod" else x).reshape(shape)
                        ax = tuple(axes)
                        if name == "mean":
                            if dt == "i16":
                                s = np.sum(X, axis=ax, keepdims=bool(keep))
                                cnt = int(np.prod([shape[a] for a in axes]))
                                r = np.trunc(s.astype(np.float32) / np.float32(cnt)).astype(np.int64)
                            elif dt == "f16":
                                s = np.sum(X.astype(np.float64), axis=ax, keepdims=bool(keep))
                                cnt = int(np.prod([shape[a] for a in axes]))
                                r = (s.astype(np.float16).astype(np.float32) / np.float32(cnt)).astype(np.float16)
                            else:
                                r = np.mean(X, axis=ax, keepdims=bool(keep), dtype=np.float32)
                        elif name == "prod":
                            r = np.prod(X.astype(np.float64), axis=ax, keepdims=bool(keep))
                        else:
                            fn = {"sum": np.sum, "max": np.max, "min": np.min}[name]
                            r = fn(X.astype(np.float64), axis=ax, keepdims=bool(keep))
                        r = np.asarray(r)
                        xin = X.reshape(-1)
                        if dt == "f32":
                            out = r.astype(np.float32).view(np.uint32).reshape(-1)
                            ins = xin.view(np.uint32)
                        elif dt == "f16":
                            with np.errstate(over="ignore"):
                                out = r.astype(np.float16).view(np.uint16).reshape(-1)
                            ins = xin.astype(np.float16).view(np.uint16)
                        else:
                            out = np.clip(r.astype(np.int64), -32768, 32767).reshape(-1)
                            ins = xin
                        f.write("%s %d %d %s %s %s\n%s\n%s\n" % (
                            dt, method, keep, ",".join(map(str, shape)), ",".join(map(str, axes)) or "-",
                            ",".join(map(str, r.shape)) or "-",
                            " ".join(map(str, ins)), " ".join(map(str, out))))


def softmaxes():
    rng = np.random.default_rng(13)
    exp = D["exp"]
    with open(path("softmax.txt"), "w") as f:
        for shape, axis in (((2, 3), -1), ((2, 4, 3), 1), ((3, 2, 2), 0), ((1, 5), 1), ((2, 1), 1)):
            x = rng.uniform(-30, 30, int(np.prod(shape))).astype(np.float32)
            X = x.reshape(shape)
            a = axis % len(shape)
            Y = np.empty_like(X)
            Xm = np.moveaxis(X, a, -1)
            Ym = np.moveaxis(Y, a, -1)
            for idx in np.ndindex(Xm.shape[:-1]):
                row = Xm[idx]
                m = np.float32(np.max(row))
                e = np.array([np.float32(exp(float(np.float32(v - m)))) for v in row], dtype=np.float32)
                s = np.float32(0)
                for v in e:
                    s = np.float32(s + v)
                Ym[idx] = e / s
            f.write("%s %d\n%s\n%s\n" % (",".join(map(str, shape)), axis,
                                         " ".join(map(str, x.view(np.uint32))),
                                         " ".join(map(str, Y.reshape(-1).view(np.uint32)))))


if __name__ == "__main__":
    activations()
    binary()
    casts()
    reductions()
    softmaxes()
    open(path("ok"), "w").close()
