"""Cases of the interpreter's host operations with numpy and torch results.
Writes <out>/cases.txt, one case a line: a head ("kind a b ...") and fields
separated by '|', each a list of int32 words (floats as their bits), then
"ok". Usage: host_func_cases.py <out dir>"""
import os
import sys

import numpy as np
import torch

OUT = sys.argv[1]
rng = np.random.default_rng(7)
lines = []


def words(a):
    a = np.asarray(a)
    if a.dtype == np.float32:
        a = a.view(np.int32)
    return " ".join(str(int(v)) for v in a.astype(np.int64).ravel())


def add(head, *fields):
    lines.append(" ".join(str(h) for h in head) + "|" + "|".join(words(f) for f in fields))


def shape_of(a):
    return np.array(a.shape, np.int64)


# ---- broadcast_data: every code, integer and float, broadcasting included
CODES = {0: "add", 1: "sub", 2: "mul", 3: "div", 4: "max", 10000: "min", 10001: "gt",
         10002: "ge", 10003: "lt", 10004: "le", 10005: "eq", 10006: "ne", 10007: "sqd",
         10008: "fmod", 10009: "fdiv"}


def int_ref(a, b, op):
    a64, b64 = a.astype(np.int64), b.astype(np.int64)
    r = {0: a64 + b64, 1: a64 - b64, 2: a64 * b64,
         3: np.sign(a64) * np.sign(b64) * (np.abs(a64) // np.abs(b64)),
         4: np.maximum(a64, b64), 10000: np.minimum(a64, b64),
         10001: a64 > b64, 10002: a64 >= b64, 10003: a64 < b64, 10004: a64 <= b64,
         10005: a64 == b64, 10006: a64 != b64, 10007: (a64 - b64) ** 2,
         10008: np.mod(a64, b64), 10009: np.floor_divide(a64, b64)}[op]
    return r.astype(np.int32)


def fp_ref(a, b, op):
    cmp = {10001: np.greater, 10002: np.greater_equal, 10003: np.less, 10004: np.less_equal,
           10005: np.equal, 10006: np.not_equal}
    if op in cmp:
        return cmp[op](a, b).astype(np.int32)
    with np.errstate(all="ignore"):
        return {0: a + b, 1: a - b, 2: a * b, 3: a / b, 4: np.maximum(a, b),
                10000: np.minimum(a, b), 10007: (a - b) * (a - b)}[op].astype(np.float32)


PAIRS = [((3, 1), (4,)), ((2, 3, 4), (2, 3, 4)), ((), ()), ((2, 1, 3), (1, 4, 1)), ((5,), ()),
         ((1,), (2, 2))]
for ashape, bshape in PAIRS:
    for op in CODES:
        a = rng.integers(-9, 10, ashape).astype(np.int32)
        b = rng.integers(-9, 10, bshape).astype(np.int32)
        b[b == 0] = 3  # zero divisors have a case of their own
        add(("bc", 6, op), shape_of(a), a, shape_of(b), b, shape_of(int_ref(a, b, op)),
            int_ref(a, b, op))
        if op in (10008, 10009):
            continue
        fa = (rng.standard_normal(ashape) * 4).astype(np.float32)
        fb = (rng.standard_normal(bshape) * 4).astype(np.float32)
        if op >= 10001 and op <= 10006 and fa.size and fb.size:
            fb.ravel()[0] = fa.ravel()[0]  # ties of the comparisons
        r = fp_ref(fa, fb, op)
        add(("bc", 0, op), shape_of(fa), fa, shape_of(fb), fb, shape_of(r), r)
# mixed signs of the dividing codes, each pair of signs on the same operands
ma = np.array([7, -7, 7, -7, 6, -6, 0, 1, -1], np.int32)
mb = np.array([2, 2, -2, -2, 3, -3, 5, -4, 4], np.int32)
for op in (3, 10008, 10009):
    add(("bc", 6, op), shape_of(ma), ma, shape_of(mb), mb, shape_of(ma), int_ref(ma, mb, op))
# the ordered NaN comparisons agree with numpy
nan_a = np.array([2.0, np.nan, np.nan, 1.0], np.float32)
nan_b = np.array([np.nan, 2.0, np.nan, 1.0], np.float32)
for op in range(10001, 10007):
    add(("bc", 0, op), shape_of(nan_a), nan_a, shape_of(nan_b), nan_b, shape_of(nan_a),
        fp_ref(nan_a, nan_b, op))

# ---- concat_data, reverse_data, tile_data
for shapes, axis in [([(2, 3), (2, 0), (2, 1)], -1), ([(1, 2, 2), (3, 2, 2)], 0),
                     ([(4,), (2,), (1,)], 0), ([(2, 1, 3), (2, 2, 3)], 1)]:
    parts = [rng.integers(-50, 50, s).astype(np.int32) for s in shapes]
    r = np.concatenate(parts, axis=axis)
    fields = []
    for p in parts:
        fields += [shape_of(p), p]
    add(("cat", axis, len(parts)), *fields, shape_of(r), r)
for shape, axis in [((2, 3, 4), 0), ((2, 3, 4), 1), ((2, 3, 4), -1), ((5,), 0), ((2, 3), 7)]:
    a = rng.integers(-50, 50, shape).astype(np.int32)
    r = a.copy() if axis >= len(shape) else np.flip(a, axis)
    add(("rev", axis), shape_of(a), a, r)
for shape, reps in [((2, 3), (2, 1)), ((1, 2, 2), (3, 1, 2)), ((3,), (4,)), ((2, 2), (0, 3))]:
    a = rng.integers(-50, 50, shape).astype(np.int32)
    r = np.tile(a, reps)
    add(("tile",), shape_of(a), a, np.array(reps), shape_of(r), r)


# ---- reduce_data: the eight methods
def reduce_ref(x, axes, method, keep):
    axes = tuple(range(x.ndim)) if not axes else tuple(axes)
    n = int(np.prod([x.shape[a] for a in axes])) if axes else 1
    fp = x.dtype == np.float32
    if method in (5, 6):
        if n == 1:  # a position reached by one element keeps it
            r = x.copy()
        else:
            f = np.all if method == 5 else np.any
            r = f(x != 0, axis=axes, keepdims=True).astype(np.int32)
            if fp:
                r = r.view(np.float32)
    elif method == 0 and not fp:
        s = x.astype(np.int64).sum(axis=axes, keepdims=True)
        r = (np.sign(s) * (np.abs(s) // n)).astype(np.int32)
    else:
        acc = x.astype(np.float64) if fp else x.astype(np.int64)
        f = {0: np.mean, 1: np.sum, 2: np.max, 3: np.min, 4: np.prod,
             7: lambda v, axis, keepdims: np.sum(v * v, axis=axis, keepdims=keepdims)}[method]
        r = f(acc, axis=axes, keepdims=True).astype(x.dtype)
    if not keep:
        r = r.reshape([x.shape[i] for i in range(x.ndim) if i not in axes])
    return r


for method in range(8):
    for shape, axes, keep, fp in [((2, 3, 4), [1], 0, 0), ((2, 3, 4), [0, 2], 1, 1),
                                  ((3, 4), [], 0, 1), ((2, 1, 3), [1], 1, 0),
                                  ((2, 3), [0, 1], 1, 0)]:
        if fp:
            x = (rng.standard_normal(shape) * 2).astype(np.float32)
            if method in (5, 6):
                x.ravel()[::3] = 0.0
        else:
            x = rng.integers(-5, 6, shape).astype(np.int32)
            if method in (5, 6):
                x = rng.integers(0, 2, shape).astype(np.int32) * rng.integers(1, 5, shape)
        r = reduce_ref(x, axes, method, keep)
        add(("red", 0 if fp else 6, method, keep), np.array(axes, np.int64), shape_of(x), x,
            shape_of(r), r)


# ---- slice_data against numpy basic slicing
def slice_case(x, entries):
    """entries: ('s', begin|None, end|None, stride) | ('i', index) | ('new',) | ('ell',)"""
    begin, end, stride = [], [], []
    bm = em = sm = nm = ell = 0
    index = []
    for i, e in enumerate(entries):
        if e[0] == "s":
            b, en, s = e[1], e[2], e[3]
            begin.append(0 if b is None else b)
            end.append(0 if en is None else en)
            stride.append(s)
            bm |= (b is None) << i
            em |= (en is None) << i
            index.append(slice(b, en, s))
        elif e[0] == "i":
            begin.append(e[1])
            end.append(0)
            stride.append(1)
            sm |= 1 << i
            index.append(e[1])
        elif e[0] == "new":
            begin.append(0), end.append(0), stride.append(1)
            nm |= 1 << i
            index.append(np.newaxis)
        else:
            begin.append(0), end.append(0), stride.append(1)
            ell |= 1 << i
            index.append(Ellipsis)
    r = np.ascontiguousarray(x[tuple(index)])
    add(("slc", bm, em, sm, nm, ell), np.array(begin), np.array(end), np.array(stride),
        shape_of(x), x, shape_of(r), r)


ar10 = np.arange(10, dtype=np.int32)
slice_case(ar10, [("s", 8, 2, -3)])
slice_case(ar10[:5], [("s", None, None, -1)])
slice_case(ar10[:5], [("s", -1, None, -1)])
x345 = rng.integers(-99, 99, (3, 4, 5)).astype(np.int32)
slice_case(x345, [("s", 1, None, 1), ("i", -1), ("s", -4, 5, 2)])
slice_case(x345, [("ell",), ("s", 3, 0, -2)])
slice_case(x345, [("i", 2), ("new",), ("ell",), ("new",)])
slice_case(x345, [("new",), ("s", None, None, 2)])
slice_case(x345, [("s", 2, 2, 1)])
slice_case(x345, [("s", 0, 3, 1), ("ell",), ("i", 0)])
for _ in range(12):  # random begin/end/stride, inside the axes, negative forms included
    d = int(rng.integers(1, 9))
    x = rng.integers(-99, 99, (2, d)).astype(np.int32)
    s = int(rng.choice([-3, -2, -1, 1, 2, 3]))
    lo, hi = sorted(int(v) for v in rng.integers(0, d + 1, 2))
    if s > 0:
        b, e = lo, hi
        b = b - d if (b < d and rng.random() < 0.5) else b
        e = e - d if (0 < e < d and rng.random() < 0.5) else e
    else:
        b, e = min(hi, d - 1), lo - 1
        if e >= b:
            e = b
        b = b - d if rng.random() < 0.5 else b
        e = None if e < 0 else (e - d if (e > 0 and rng.random() < 0.5) else e)
    slice_case(x, [("s", None, None, 1), ("s", b, e, s)])
for _ in range(40):  # begins and ends outside the axis, which numpy clamps into it
    d = int(rng.integers(1, 6))
    x = rng.integers(-99, 99, (2, d)).astype(np.int32)
    s = int(rng.choice([-2, -1, 1, 2]))
    b, e = (int(v) for v in rng.integers(-2 * d - 2, 2 * d + 3, 2))
    slice_case(x, [("s", None, None, 1), ("s", b, e, s)])
slice_case(ar10[:3], [("s", -5, None, 1)])
slice_case(ar10[:3], [("s", 2, 1, 1)])
slice_case(ar10[:3], [("s", 5, None, -1)])
slice_case(ar10[:3], [("s", -5, None, -1)])
slice_case(ar10[:1], [("s", -2, None, 1)])

# ---- active_core against torch
xs = np.concatenate([np.linspace(-6, 6, 25), [-0.5, 0.5, 1.5, -2.5, 9.0, -9.0, 0.0]]).astype(
    np.float32)
pos = np.linspace(0.05, 9, 17).astype(np.float32)
unit = np.linspace(-0.95, 0.95, 13).astype(np.float32)
big = np.linspace(1.05, 9, 11).astype(np.float32)
t = torch.from_numpy
ACT = {0: (xs, torch.tanh), 1: (xs, torch.sigmoid), 2: (xs, torch.relu), 3: (xs, torch.exp),
       4: (xs, lambda v: torch.nn.functional.elu(v, 0.7)), 5: (pos, torch.sqrt),
       6: (xs, torch.square), 7: (pos, torch.rsqrt), 8: (xs, torch.abs), 9: (pos, torch.log),
       11: (xs, torch.ceil), 12: (xs, torch.floor), 13: (xs, torch.sin), 14: (xs, torch.cos),
       16: (xs, torch.nn.functional.mish), 17: (xs, torch.nn.functional.silu),
       18: (xs, torch.nn.functional.hardswish), 19: (xs, torch.nn.functional.silu),
       20: (unit, torch.asin), 21: (unit, torch.acos), 22: (xs, torch.asinh),
       23: (big, torch.acosh), 24: (unit, torch.atanh), 25: (xs, torch.sinh),
       26: (xs, torch.cosh), 27: (unit, torch.tan), 28: (xs, torch.sign)}
alpha = np.array([0.7], np.float32)
for code, (v, f) in ACT.items():
    y = f(t(v.copy()).double()).float().numpy()
    add(("act", code, int(alpha.view(np.int32)[0])), v, y)
fin = np.array([1.0, np.inf, -np.inf, np.nan, 3.4028235e38, -3.4028235e38], np.float32)
add(("act", 15, 0), fin, t(fin).isfinite().float().numpy())

with open(os.path.join(OUT, "cases.txt"), "w") as f:
    f.write("\n".join(lines) + "\n")
open(os.path.join(OUT, "ok"), "w").close()
