#!/usr/bin/python3
"""Oracle table of the tiling, upsampling, space/batch and sorting tests.

Writes "resample.txt" into the folder given as the only argument, four
lines per case:
  <op> <type> <input shape> <parameters...>
  <the input's element patterns>
  <output shapes>
  <the outputs' element patterns, output after output>
Shapes and lists are comma lists ("-" for an empty list). Element patterns
are the values as the element type reads them (float types by their bits,
FLOAT32 as unsigned 32-bit). Results come from np.tile, np.repeat,
torch.nn.functional.interpolate (nearest), the numpy reshape/transpose
forms of space-to-batch and batch-to-space, torch.sort(stable=True), and a
top-k model taking the first k of a stable sort (strict comparison, the
lowest index wins among equal values), on seeded data. A file "ok" marks a
complete run.
"""
import os
import sys

import numpy as np
import torch
import torch.nn.functional as F

OUT = sys.argv[1]
rng = np.random.default_rng(20261218)

NP = {"i8": np.int8, "u8": np.uint8, "i16": np.int16, "u16": np.uint16, "i32": np.int32,
      "u32": np.uint32, "f16": np.float16, "f32": np.float32}


def data(shape, kind, lo=-100, hi=100):
    n = int(np.prod(shape))
    info = np.iinfo(NP[kind]) if kind[0] in "iu" else None
    if info is not None:
        lo, hi = max(lo, int(info.min)), min(hi, int(info.max))
    return rng.integers(lo, hi + 1, size=n).astype(NP[kind]).reshape(shape)


def bits(a):
    a = np.ascontiguousarray(a)
    if a.dtype == np.float32:
        return a.view(np.uint32).reshape(-1)
    if a.dtype == np.float16:
        return a.view(np.uint16).reshape(-1)
    return a.reshape(-1)


def lst(v):
    return ",".join(str(int(x)) for x in v) if len(v) else "-"


lines = []


def case(op, kind, x, params, outputs):
    lines.append(" ".join([op, kind, lst(x.shape)] + [str(p) for p in params]))
    lines.append(" ".join(str(int(v)) for v in bits(x)))
    lines.append(" ".join(lst(y.shape) for y in outputs))
    lines.append(" ".join(str(int(v)) for y in outputs for v in bits(y)))


def repeat(x, reps):
    for axis, r in enumerate(reps):
        x = np.repeat(x, r, axis=axis)
    return x


for kind, shape, reps in [("i8", [2, 3], [2, 1]), ("f32", [3], [3]), ("f16", [2, 2, 3], [1, 2, 2]),
                          ("i32", [1, 2, 2, 3], [2, 1, 3, 2]), ("u16", [2, 3], [1, 1]),
                          ("u8", [2, 1, 3], [3, 2, 1]), ("f32", [2, 3], [0, 2]),
                          ("i16", [1, 2, 1, 2, 2], [2, 1, 2, 1, 2])]:
    x = data(shape, kind)
    case("tile", kind, x, [lst(reps)], [np.tile(x, reps)])
    if len(shape) <= 4:
        case("repeat", kind, x, [lst(reps)], [repeat(x, reps)])

for kind, shape, scale in [("f32", [1, 2, 3, 4], 2), ("f32", [2, 1, 2, 3], 3), ("i8", [1, 2, 2, 2], 2),
                           ("f16", [1, 1, 3, 2], 2), ("u32", [1, 1, 2, 2], 1), ("i16", [1, 2, 2, 1], 0)]:
    x = data(shape, kind)
    t = torch.from_numpy(x.astype(np.float32))
    y = F.interpolate(t, scale_factor=scale, mode="nearest").numpy() if scale > 0 else \
        np.zeros(shape[:2] + [0, 0], np.float32)
    if kind != "f32":
        y = repeat(x, [1, 1, scale, scale])  # the same copy in the element's own type
        assert np.array_equal(y.astype(np.float32), F.interpolate(t, scale_factor=scale).numpy()) \
            if scale > 0 else True
    case("upsample", kind, x, [scale], [y])


def space_to_batch(x, b, p):
    n, c, h, w = x.shape
    xp = np.pad(x, [(0, 0), (0, 0), (p[0], p[1]), (p[2], p[3])])
    hp, wp = xp.shape[2] // b[0], xp.shape[3] // b[1]
    return xp.reshape(n, c, hp, b[0], wp, b[1]).transpose(3, 5, 0, 1, 2, 4).reshape(
        b[0] * b[1] * n, c, hp, wp)


def batch_to_space(x, b, cr):
    nb, c, h, w = x.shape
    n = nb // (b[0] * b[1])
    y = x.reshape(b[0], b[1], n, c, h, w).transpose(2, 3, 4, 0, 5, 1).reshape(
        n, c, h * b[0], w * b[1])
    return y[:, :, cr[0]:h * b[0] - cr[1], cr[2]:w * b[1] - cr[3]]


for kind, shape, b, p in [("f32", [1, 1, 4, 4], [2, 2], [0, 0, 0, 0]),
                          ("i8", [2, 3, 3, 5], [2, 3], [1, 0, 0, 1]),
                          ("f16", [1, 2, 2, 3], [1, 2], [0, 0, 1, 0]),
                          ("i32", [2, 1, 3, 3], [3, 1], [0, 0, 0, 0]),
                          ("u8", [1, 2, 3, 3], [2, 2], [1, 0, 1, 0])]:
    x = data(shape, kind)
    case("space_to_batch", kind, x, [lst(b), lst(p)], [space_to_batch(x, b, p)])

for kind, shape, b, cr in [("f32", [4, 1, 1, 1], [2, 2], [0, 0, 0, 0]),
                           ("f32", [8, 2, 2, 3], [2, 2], [1, 0, 0, 1]),
                           ("i8", [6, 2, 2, 2], [3, 1], [0, 2, 1, 0]),
                           ("u16", [4, 3, 2, 2], [2, 2], [1, 0, 0, 1]),
                           ("i32", [2, 1, 2, 2], [1, 1], [0, 0, 0, 0])]:
    x = data(shape, kind)
    case("batch_to_space", kind, x, [lst(b), lst(cr)], [batch_to_space(x, b, cr)])

for kind, shape, dim in [("f32", [7], 0), ("f32", [3, 6], 1), ("f32", [4, 3, 5], 0),
                         ("i8", [2, 9], 1), ("u8", [3, 8], 1), ("f32", [2, 3, 4, 5], 2),
                         ("i8", [5, 2, 3], 0)]:
    if kind == "u8":
        x = rng.integers(0, 256, size=int(np.prod(shape))).astype(np.uint8).reshape(shape)
        keys = torch.from_numpy(x.view(np.int8).copy())  # ordered as signed bytes
    else:
        x = data(shape, kind, -4, 4)  # few distinct keys: many ties
        keys = torch.from_numpy(x.copy())
    for descending in (False, True):
        idx = torch.sort(keys, dim=dim, stable=True, descending=descending).indices.numpy()
        vals = np.take_along_axis(x, idx, axis=dim).astype(np.float32)
        d = 1 if descending else 0
        case("sort", kind, x, [dim, d], [idx.astype(np.int32), vals])
        case("argsort", kind, x, [dim, d], [idx.astype(np.int32)])

for shape, k, axis in [([4], 2, 0), ([3, 7], 3, 1), ([5, 4], 5, 0), ([2, 3, 6], 1, 2),
                       ([2, 5, 2, 3], 4, 1), ([3, 4], 0, 1), ([2, 4], 9, 1), ([2, 6], -2, 1)]:
    x = data(shape, "f32", -3, 3)
    for descending in (False, True):
        n = shape[axis]
        kk = k if 0 < k <= n else n
        idx = torch.sort(torch.from_numpy(x), dim=axis, stable=True,
                         descending=descending).indices.numpy()
        idx = np.take(idx, range(kk), axis=axis)
        vals = np.take_along_axis(x, idx, axis=axis)
        case("topk", "f32", x, [k, axis, 1 if descending else 0], [vals, idx.astype(np.int32)])

# Resizes of FLOAT32 data against torch: nearest (floor(i * in / out)) for
# the PyTorch, TensorFlow and ONNX platforms; bilinear with align_corners,
# or without (half-pixel centres, the source coordinate clamped) for the
# PyTorch platform with or without the half-pixel flag. TensorFlow's
# half-pixel bilinear resize keeps the fraction where the source coordinate
# is negative, so it meets torch's in the interior only (flag "interior":
# the first and last rows and columns are not compared).
PLATFORM = {"caffe": 0, "tensorflow": 1, "pytorch": 2, "opencv": 3, "onnx": 4}
for platform, shape, size, method, align, half in [
        ("pytorch", [1, 2, 3, 4], [5, 7], "nearest", 0, 0),
        ("pytorch", [2, 1, 4, 3], [2, 5], "nearest", 0, 0),
        ("tensorflow", [1, 2, 3, 4], [5, 7], "nearest", 0, 0),
        ("onnx", [1, 1, 4, 6], [3, 8], "nearest", 0, 0),
        ("pytorch", [1, 2, 3, 4], [5, 7], "bilinear", 1, 0),
        ("pytorch", [1, 1, 4, 5], [7, 9], "bilinear", 1, 0),
        ("tensorflow", [1, 1, 4, 5], [7, 9], "bilinear", 1, 0),
        ("pytorch", [1, 2, 3, 4], [6, 8], "bilinear", 0, 1),
        ("pytorch", [1, 2, 3, 4], [5, 9], "bilinear", 0, 0),
        ("pytorch", [1, 1, 4, 4], [7, 10], "bilinear", 0, 1),
        ("tensorflow", [1, 2, 4, 4], [7, 10], "bilinear", 0, 1)]:
    x = rng.standard_normal(shape).astype(np.float32)
    t = torch.from_numpy(x)
    if method == "nearest":
        y = F.interpolate(t, size=size, mode="nearest")
    else:
        y = F.interpolate(t, size=size, mode="bilinear", align_corners=bool(align))
    interior = int(platform == "tensorflow" and half == 1)
    case("interpolate", "f32", x, [lst(size), 1 if method == "bilinear" else 0, align, half,
                                   PLATFORM[platform], interior], [y.numpy()])

# Interleaves: the two inputs stacked on a new leading axis in the table;
# numpy splits the axis into blocks of step, stacks them and flattens.
for kind, shape, axis, step in [("i8", [2, 4], 1, 1), ("f32", [2, 4], 1, 2), ("u16", [2, 3], 0, 1),
                                ("i32", [2, 3, 4, 2], 2, 2), ("f16", [3, 2, 2], 0, 3),
                                ("u8", [2, 3, 4, 5, 6], 2, 2), ("i16", [2, 2, 1, 2, 3, 2], 0, 1)]:
    both = data([2] + shape, kind)
    outer, extent = int(np.prod(shape[:axis])), shape[axis]
    inner = int(np.prod(shape[axis + 1:]))
    a, b = (v.reshape(outer, extent // step, step, inner) for v in both)
    y = np.stack([a, b], axis=2).reshape(shape[:axis] + [2 * extent] + shape[axis + 1:])
    case("interleave", kind, both, [axis, step], [y])

with open(os.path.join(OUT, "resample.txt"), "w") as f:
    f.write("\n".join(lines) + "\n")
open(os.path.join(OUT, "ok"), "w").close()
