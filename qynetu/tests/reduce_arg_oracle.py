"""Integer (int64) and float models of the ReduceFull, Arg, Select and
DtypeConvert layers.

Usage: reduce_arg_oracle.py CASES.json RESULTS.txt. Each case holds "kind"
and its fields (below); one line of space-separated values is written per
compared top, cases in order.

- reduce8: "x", "shape", "op" (the schema's numbers: 1 mean .. 5 prod, 6 L2,
  7 L1, 8 sum of squares), "axes", "keep"; version 10:
  "v10" true, "bias", "mul", "rshift", "zp"; else "s_in", "s_out". "out" is
  [lo, hi] of the top.
- reduce_float: "x", "shape", "op", "axes", "keep".
- arg: "x", "shape", "axis", "min", "tops" (1 or 2).
- select8: "cond", "b" (branches: {"x", "signed", "mul", "rshift"} or
  {"const"}), "out". select_float: "cond", "b" ({"x"} or {"const"}).
- cast: "x", "out" ([lo, hi] of an integer top, or null for float).
"""
import json
import sys

import numpy as np


def half_up_shift(v, r):
    v = np.asarray(v, dtype=np.int64)
    return (v + (1 << (r - 1))) >> r if r > 0 else v


def half_away(f):
    f = np.asarray(f, dtype=np.float64)
    return np.sign(f) * np.floor(np.abs(f) + 0.5)


def to_float(v):
    """An integer as a float32: its magnitude rounded half away from zero to
    24 significant bits."""
    m = abs(v)
    s = m.bit_length() - 24
    if s > 0:
        m = ((m + (1 << (s - 1))) >> s) << s
    return float(np.float32(m if v >= 0 else -m))


def reduce_float(x, op, axes, keep, dtype):
    axes = tuple(axes)
    if op == 1:
        # The sum in the accumulator's type, then one division.
        s = np.sum(x, axis=axes, keepdims=True, dtype=dtype)
        n = int(np.prod([x.shape[a] for a in axes]))
        r = (s.astype(np.float32) / np.float32(n))
    elif op == 2:
        r = np.sum(x, axis=axes, keepdims=True, dtype=dtype)
    elif op == 3:
        r = np.max(x, axis=axes, keepdims=True)
    elif op == 4:
        r = np.min(x, axis=axes, keepdims=True)
    elif op == 5:
        r = np.prod(x, axis=axes, keepdims=True, dtype=dtype)
    elif op == 6:
        r = np.sqrt(np.sum(np.asarray(x, dtype) * x, axis=axes, keepdims=True, dtype=dtype))
    elif op == 7:
        r = np.sum(np.abs(np.asarray(x, dtype)), axis=axes, keepdims=True, dtype=dtype)
    else:
        r = np.sum(np.asarray(x, dtype) * x, axis=axes, keepdims=True, dtype=dtype)
    if not keep:
        r = np.squeeze(r, axis=axes)
    return r


def run(c):
    k = c["kind"]
    if k == "reduce8":
        x = np.asarray(c["x"], dtype=np.int64).reshape(c["shape"])
        lo, hi = c["out"]
        if c.get("v10"):
            acc = reduce_float(x, c["op"], c["axes"], c["keep"], np.int64)
            if c["op"] == 1:
                acc = np.trunc(acc)
            acc = np.asarray(acc, dtype=np.int64) - c["bias"]
            y = half_up_shift(acc * c["mul"], c["rshift"]) + c["zp"]
        else:
            xf = (x.astype(np.float32) * np.float32(c["s_in"])).astype(np.float32)
            r = reduce_float(xf, c["op"], c["axes"], c["keep"], np.float32)
            y = half_away(np.float32(r) * (np.float32(1.0) / np.float32(c["s_out"])))
        return [np.clip(y, lo, hi).ravel()]
    if k == "reduce_float":
        x = np.asarray(c["x"], dtype=np.float64).reshape(c["shape"])
        return [np.asarray(reduce_float(x, c["op"], c["axes"], c["keep"], np.float64)).ravel()]
    if k == "arg":
        x = np.asarray(c["x"]).reshape(c["shape"])
        f = np.argmin if c["min"] else np.argmax
        pos = np.expand_dims(f(x, axis=c["axis"]), c["axis"])
        out = [pos.ravel()]
        if c["tops"] == 2:
            out.append(np.take_along_axis(x, pos, axis=c["axis"]).ravel())
        return out
    if k in ("select8", "select_float"):
        cond = np.asarray(c["cond"], dtype=np.float64)
        branches = []
        for b in c["b"]:
            if "const" in b:
                v = b["const"]
                if k == "select8":
                    v = np.int64(v & 0xFF)
                    v = v - 256 if v > 127 else v
                branches.append(np.full(cond.shape, v, dtype=np.float64))
                continue
            x = np.asarray(b["x"], dtype=np.int64 if k == "select8" else np.float64)
            if k == "select8":
                lo, hi = (-128, 127) if b["signed"] else (0, 255)
                x = np.clip(half_up_shift(x * b["mul"], b["rshift"]), lo, hi)
            branches.append(x)
        y = np.where((cond != 0) | np.isnan(cond), branches[0], branches[1])
        if k == "select8":
            y = np.clip(y, *c["out"])
        return [y]
    if k == "cast":
        x = np.asarray(c["x"], dtype=np.float64)
        if c["out"] is None:
            return [[to_float(int(v)) if v == int(v) else v for v in x]]
        return [np.clip(half_away(x), *c["out"])]
    raise SystemExit("unknown kind " + k)


cases = json.load(open(sys.argv[1]))
with open(sys.argv[2], "w") as out:
    for c in cases:
        for values in run(c):
            out.write(" ".join(repr(float(v)) for v in np.asarray(values).ravel()) + "\n")
