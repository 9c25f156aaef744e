#!/usr/bin/python3
"""Models of the flat shape layers: their INT32 values in numpy, and the
ShapeRef test layer drawing glibc's rand() through ctypes.

  shape_flat_oracle.py forward CASES.json RESULTS.txt
      per case two lines: the top's dims and its values. A case holds
      "kind" (the layer type), "param" (the fields its layer reads) and
      "xs": per bottom "v" (flat values) and "shape".
  shape_flat_oracle.py ref_gen OUT <seed>:<fast> ...
      after srand(seed), per row the generated layer: bottom, top and layer
      names (the name counter from 0 and kept across the rows), the shape,
      the dtype and the brief text.
"""
import json
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from unit_test_oracle import gen_random_shape, libc, rand  # noqa: E402


def wrap32(a):
    return ((np.asarray(a, dtype=np.int64) + (1 << 31)) % (1 << 32)) - (1 << 31)


def binary(op, a, b):
    a = a.astype(np.int64)
    b = b.astype(np.int64)
    a, b = np.broadcast_arrays(a, b)
    safe = np.where(b == 0, 1, b)
    if op == 0:
        return a + b
    if op == 1:
        return a - b
    if op == 2:
        return a * b
    if op == 3:  # C division, truncating; 0 for a zero divisor
        return np.where(b == 0, 0, np.trunc(a / safe).astype(np.int64))
    if op == 4:
        return np.maximum(a, b)
    if op == 5:
        return np.minimum(a, b)
    if op in (10001, 10002, 10003, 10004):
        f = {10001: np.greater, 10002: np.greater_equal, 10003: np.less, 10004: np.less_equal}[op]
        return f(a, b).astype(np.int64)
    if op == 10008:
        return np.where(b == 0, 0, np.mod(a, safe))
    if op == 10009:
        return np.where(b == 0, 0, np.floor_divide(a, safe))
    raise ValueError(op)


def reduce(p, x):
    axes = tuple(p.get("axis_list", [])) or None
    keep = bool(p.get("keep_dims", 0))
    m = p.get("reduce_method", 0)
    x = x.astype(np.int64)
    if m in (0, 1):
        s = wrap32(np.sum(x, axis=axes, keepdims=keep))
        if m == 0:
            n = x.size // max(s.size, 1)
            s = np.trunc(s / n).astype(np.int64)
        return s
    if m == 2:
        return np.max(x, axis=axes, keepdims=keep)
    if m == 3:
        return np.min(x, axis=axes, keepdims=keep)
    if m == 4:
        # Products wrap at each step, as 32-bit multiplications do.
        ax = list(range(x.ndim)) if axes is None else [a % x.ndim for a in axes]
        rest = [d for i, d in enumerate(x.shape) if i not in ax]
        moved = np.moveaxis(x, ax, list(range(len(ax)))).reshape([-1] + rest)
        r = np.ones(rest, dtype=np.int64)
        for v in moved:
            r = wrap32(r * v)
        if keep:
            r = r.reshape([1 if i in ax else d for i, d in enumerate(x.shape)])
        return r
    if m == 5:
        return np.all(x != 0, axis=axes, keepdims=keep).astype(np.int64)
    if m == 6:
        return np.any(x != 0, axis=axes, keepdims=keep).astype(np.int64)
    s = wrap32(np.sum(wrap32(x * x), axis=axes, keepdims=keep))
    return np.floor(np.sqrt(s)).astype(np.int64)


def forward(c):
    p = c.get("param", {})
    xs = [np.array(x["v"], dtype=np.int64).reshape(x["shape"]) for x in c["xs"]]
    k = c["kind"]
    if k == "ShapeRef":
        y = np.array(xs[0].shape, dtype=np.int64)
    elif k == "ShapeOp":
        y = binary(p.get("operation", 0), xs[0], xs[1])
    elif k == "ShapePack":
        y = np.concatenate(xs, axis=p.get("axis", 0))
    elif k == "ShapeRange":
        y = np.arange(int(xs[0].ravel()[0]), int(xs[1].ravel()[0]), int(xs[2].ravel()[0]))
    elif k == "ShapeReduce":
        y = reduce(p, xs[0])
    elif k == "ShapeReorder":
        y = xs[0].ravel()[np.array(p.get("order", []), dtype=np.int64)]
    elif k == "ShapeReshape":
        y = xs[0].reshape([int(v) for v in xs[1].ravel()])
    elif k == "ShapeReverse":
        y = np.flip(xs[0], axis=p.get("axis", 0))
    else:
        raise ValueError(k)
    y = wrap32(np.asarray(y))
    return list(y.shape), [int(v) for v in y.ravel()]


def ref_gen(seed, fast, count):
    libc.srand(seed)
    bottom = "ShapeRef_input_%d" % (count + 1)
    top = "ShapeRef_output_%d" % (count + 2)
    shape = gen_random_shape(1, 5, 8 if fast else 32, 8 if fast else 256, 8 if fast else 4096,
                             2147483647)
    assert 1 <= len(shape) <= 5
    if fast:
        assert max(shape) <= 8
    dtype = "i8" if rand() % 2 == 1 else "u8"
    brief = "bottom_shape=[%s], %s" % (",".join(map(str, shape)), dtype)
    return bottom, top, shape, dtype, brief, count + 2


if sys.argv[1] == "forward":
    cases = json.load(open(sys.argv[2]))
    with open(sys.argv[3], "w") as out:
        for c in cases:
            shape, values = forward(c)
            out.write(" ".join(map(str, shape)) + "\n" + " ".join(map(str, values)) + "\n")
elif sys.argv[1] == "ref_gen":
    with open(sys.argv[2], "w") as out:
        count = 0
        for row in sys.argv[3:]:
            seed, fast = row.split(":")
            bottom, top, shape, dtype, brief, count = ref_gen(int(seed), fast == "1", count)
            out.write("%s %s %s\n%s %s\n%s\n" % (bottom, top, top, ",".join(map(str, shape)),
                                                 dtype, brief))
