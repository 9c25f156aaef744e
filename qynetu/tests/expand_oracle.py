#!/usr/bin/python3
"""Models of the shape-changing layers (Expand, ExpandDims, Flatten) by
numpy, and of their random test layers drawing glibc's rand() through
ctypes.

  expand_oracle.py values CASES.json RESULTS.txt
      per case two lines: the top's shape and its values. A case holds
      "kind" ("Expand", "ExpandDims" or "Flatten"), "v" (flat values),
      "shape" and the layer's parameters: "out" (Expand's output shape),
      "axis" and "ndims" (ExpandDims), "axis" and "end_axis" (Flatten).
  expand_oracle.py <kind>_gen OUT <seed>:<fast> ...
      after srand(seed), per row the generated layer of the kind
      ("expand_gen", "expand_dims_gen", "flatten_gen"): names (the name
      counter from 0, kept across the rows), shapes, dtypes, the parameters
      and the brief text.
"""
import json
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from unit_test_oracle import gen_random_shape, rand  # noqa: E402
import unit_test_oracle  # noqa: E402


def expand(x, out):
    view = x.reshape((1,) * (len(out) - x.ndim) + x.shape)
    if all(s in (1, o) for s, o in zip(view.shape, out)):
        return np.broadcast_to(view, out)
    return np.tile(view, [o // s for s, o in zip(view.shape, out)])


def expand_dims(x, axis, ndims):
    if ndims == 1:
        return np.expand_dims(x, axis)
    return np.expand_dims(x, tuple(range(axis, axis + ndims)))


def flatten(x, axis, end_axis):
    a, e = axis % x.ndim, end_axis % x.ndim
    return x.reshape(x.shape[:a] + (int(np.prod(x.shape[a:e + 1])),) + x.shape[e + 1:])


def values(c):
    x = np.asarray(c["v"], dtype=np.float64).reshape(c["shape"])
    if c["kind"] == "Expand":
        y = expand(x, c["out"])
    elif c["kind"] == "ExpandDims":
        y = expand_dims(x, c["axis"], c["ndims"])
    else:
        y = flatten(x, c["axis"], c["end_axis"])
    return list(y.shape), [repr(float(v)) for v in y.ravel()]


def fast_limits(fast):
    return (8, 8, 8) if fast else (32, 256, 4096)


def dtype_draw():
    return "u8" if rand() % 2 == 0 else "i8"


def shape_text(s):
    return "[" + ",".join(map(str, s)) + "]"


def expand_gen(fast, count):
    n = rand() % 2 + 1
    names = []
    for _ in range(n):
        count += 1
        names.append("Expand_input_%d" % count)
    count += 1
    top = "Expand_output_%d" % count
    shape = gen_random_shape(1, 5, *fast_limits(fast), 2147483647)
    out = [d * (rand() % 8 + 1) for d in shape]
    shapes = [shape] + ([out] if n == 2 else [])
    dtypes = [dtype_draw()] + (["i8"] if n == 2 else [])
    params = "fixed=%d output_shape=%s" % (1 if n == 1 else 0,
                                           ",".join(map(str, out)) if n == 1 else "")
    brief = "num_bottoms=%d, bottom_shape=%s, %s, top_shape=%s" % (
        n, shape_text(shape), dtypes[0], shape_text(out))
    return names, top, shapes, dtypes, params, brief, count


def expand_dims_gen(fast, count):
    names = ["ExpandDims_input_%d" % (count + 1)]
    top = "ExpandDims_output_%d" % (count + 2)
    shape = gen_random_shape(1, 5, *fast_limits(fast), 2147483647)
    r = len(shape)
    p = rand() % (r + 1)
    dtype = dtype_draw()
    axis = p if rand() % 2 == 1 else p - (r + 1)
    rank = r + 1
    pos = rank + axis if axis < 0 else axis
    neg = axis if axis < 0 else axis - rank
    brief = "bottom_shape=%s, %s, axis=%d(%d/%d), ndims=1" % (
        shape_text(shape), dtype, axis, pos, neg)
    return names, top, [shape], [dtype], "axis=%d ndims=1" % axis, brief, count + 2


def flatten_gen(fast, count):
    names = ["Flatten_input_%d" % (count + 1)]
    top = "Flatten_output_%d" % (count + 2)
    shape = gen_random_shape(2, 5, *fast_limits(fast), 2147483647)
    r = len(shape)
    dtype = dtype_draw()
    a = rand() % r
    e = rand() % (r - a) + a
    axis = a if rand() % 2 == 1 else a - r
    end_axis = e if rand() % 2 == 1 else e - r
    brief = ", bottom_shape=%s, %s, axis=%d, end_axis=%d" % (
        shape_text(shape), dtype, axis, end_axis)
    return names, top, [shape], [dtype], "axis=%d end_axis=%d" % (axis, end_axis), brief, count + 2


GENERATORS = {"expand_gen": expand_gen, "expand_dims_gen": expand_dims_gen,
              "flatten_gen": flatten_gen}

if sys.argv[1] == "values":
    cases = json.load(open(sys.argv[2]))
    with open(sys.argv[3], "w") as out:
        for c in cases:
            shape, v = values(c)
            out.write(" ".join(map(str, shape)) + "\n" + " ".join(v) + "\n")
elif sys.argv[1] in GENERATORS:
    with open(sys.argv[2], "w") as out:
        count = 0
        for row in sys.argv[3:]:
            seed, fast = row.split(":")
            unit_test_oracle.libc.srand(int(seed))
            names, top, shapes, dtypes, params, brief, count = GENERATORS[sys.argv[1]](
                fast == "1", count)
            out.write(" ".join(names) + "\n" + top + "\n")
            out.write(";".join(",".join(map(str, s)) for s in shapes) + "\n")
            out.write(" ".join(dtypes) + "\n" + params + "\n" + brief + "\n")
else:
    sys.exit("unknown mode " + sys.argv[1])
