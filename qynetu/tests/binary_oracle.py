"""Independent models of the binary layers (BroadcastBinary, EltwiseBinary,
ConstBinary).

Usage: binary_oracle.py CASES.json RESULTS.txt
8-bit cases are computed in int64 with numpy broadcasting from the layers'
integer arithmetic: multipliers, right shifts rounding halves upwards, every
intermediate saturated to the type it is kept in (16-bit scaled operands,
32-bit sums and products, 8-bit differences before they are squared), zero
points removed and the top's zero point added by the requantisation. Float cases in float32. Operation codes are
those of BroadcastBinary (EltwiseBinary's are mapped before). Each result is
one line of numbers.
"""
import json
import sys

import numpy as np

ADD, SUB, MUL, DIV, MAX, MIN = 0, 1, 2, 3, 4, 5
GT, GE, LT, LE, EQ, NE, SQD, FMOD, FDIV = range(10001, 10010)
I8 = (-128, 127)
I16 = (-32768, 32767)
U16 = (0, 65535)
I32 = (-(1 << 31), (1 << 31) - 1)


def sat(x, rng):
    return np.clip(x, rng[0], rng[1])


def rshift(x, n):
    x = np.asarray(x, dtype=np.int64)
    if n <= 0:
        return x
    return (x + (1 << (n - 1))) >> n


def combine(op, a, b):
    return {
        ADD: lambda: a + b,
        SUB: lambda: a - b,
        MUL: lambda: a * b,
        MAX: lambda: np.maximum(a, b),
        MIN: lambda: np.minimum(a, b),
        GT: lambda: (a > b).astype(np.int64),
        GE: lambda: (a >= b).astype(np.int64),
        LT: lambda: (a < b).astype(np.int64),
        LE: lambda: (a <= b).astype(np.int64),
        EQ: lambda: (a == b).astype(np.int64),
        NE: lambda: (a != b).astype(np.int64),
    }[op]()


def operand(p, rank, dtype):
    shape = [1] * (rank - len(p["shape"])) + list(p["shape"])
    return np.asarray(p["v"], dtype=dtype).reshape(shape)


def pair_int(c):
    op = c["op"]
    rank = max(len(c["a"]["shape"]), len(c["b"]["shape"]))
    ps = [c["a"], c["b"]]
    x = [operand(p, rank, np.int64) for p in ps]
    zt = c["zt"]
    out = c["out"]
    asym = zt != 0 or any(p["z"] != 0 for p in ps if not p["coeff"])
    coeff = [i for i in range(2) if ps[i]["coeff"]]

    def t16(p, around_zero=False):
        return I16 if p["signed"] or p["m"] < 0 or around_zero else U16

    if coeff:
        ci = coeff[0]
        ni = 1 - ci
        pn = ps[ni]
        xc, xn = x[ci], x[ni]
        if op == MUL and asym:
            prod = sat((xn - pn["z"]) * xc, I32)
            y = rshift(prod, pn["r"]) + zt
        elif op == MUL:
            y = rshift(xc * xn, pn["r"])
        elif asym:
            v = [None, None]
            v[ni] = sat((xn - pn["z"]) * pn["m"], I32)
            v[ci] = xc
            y = rshift(sat(combine(op, v[0], v[1]), I32), pn["r"]) + zt
        else:
            q = sat(xn * pn["m"], t16(pn))
            v = [None, None]
            v[ni], v[ci] = q, xc
            if GT <= op <= NE:
                y = combine(op, v[0], v[1])
            elif op == SQD:
                d = sat(v[0] - v[1], I8)
                y = rshift(d * d, pn["r"])
            elif op in (MAX, MIN):
                y = rshift(sat(combine(op, xc, q), t16(pn)), pn["r"])
            else:
                y = rshift(combine(op, v[0], v[1]), pn["r"])
    else:
        p0, p1 = ps
        if op == MUL and asym:
            prod = sat((x[0] - p0["z"]) * (x[1] - p1["z"]), I32)
            y = rshift(prod * p0["m"], p0["r"]) + zt
        elif op == MUL:
            q = sat(x[0] * p0["m"], t16(p0))
            y = rshift(q * x[1], p0["r"])
        elif asym:
            d = [sat(rshift((x[i] - ps[i]["z"]) * ps[i]["m"], ps[i]["r"]),
                     t16(ps[i], ps[i]["z"] != 0)) for i in range(2)]
            y = sat(combine(op, d[0], d[1]), I16) + zt
        else:
            q = [sat(rshift(x[i] * ps[i]["m"], ps[i]["r"]), t16(ps[i])) for i in range(2)]
            if op == SQD:
                d = sat(q[0] - q[1], I8)
                y = d * d
            else:
                y = combine(op, q[0], q[1])
    return sat(y, out)


def pair_float(c):
    rank = max(len(c["a"]["shape"]), len(c["b"]["shape"]))
    a = operand(c["a"], rank, np.float32)
    b = operand(c["b"], rank, np.float32)
    op = c["op"]
    if op == SQD:
        return (a - b) * (a - b)
    if op == FMOD:
        return np.mod(a, b)
    if op == FDIV:
        return np.floor_divide(a, b)
    if op == DIV:
        return a / b
    if GT <= op <= NE or op in (ADD, SUB, MUL, MAX, MIN):
        return combine(op, a, b).astype(np.float32)
    raise ValueError(op)


def const_int(c):
    x = np.asarray(c["x"], dtype=np.int64)
    op, m, r, b, zt = c["op"], c["m"], c["r"], c["bfix"], c["zt"]
    q_range = I16 if c["signed"] or m < 0 else U16
    if op == MUL:
        y = rshift(x * m, r)
    else:
        q = sat(x * m, q_range)
        if c["version"] == 10 and op in (ADD, SUB) and zt != 0:
            s = q + b if op == ADD else (b - q if c["inversed"] else q - b)
            y = rshift(sat(s, I32), r) + zt
        elif op == SUB and c["inversed"]:
            y = rshift(b - q, r)
        elif op in (MAX, MIN):
            y = rshift(sat(combine(op, q, b), q_range), r)
        elif GT <= op <= NE:
            y = combine(op, q, np.int64(b))
        else:
            y = rshift(combine(op, q, np.int64(b)), r)
    return sat(y, c["out"])


def const_float(c):
    x = np.asarray(c["x"], dtype=np.float32)
    b = np.float32(c["bfloat"])
    op = c["op"]
    if op == SUB and c["inversed"]:
        return b - x
    if op == DIV and c["inversed"]:
        return b / x
    return combine(op, x, b).astype(np.float32)


def run(c):
    if c["kind"] == "pair":
        y = pair_float(c) if c["float"] else pair_int(c)
    else:
        y = const_float(c) if c["float"] else const_int(c)
    return np.asarray(y).reshape(-1)


cases = json.load(open(sys.argv[1]))
with open(sys.argv[2], "w") as out:
    for c in cases:
        out.write(" ".join(repr(float(v)) for v in run(c)) + "\n")
