#!/usr/bin/python3
"""Oracle table of the shape and data-movement operator tests.

Writes "shape.txt" into the folder given as the only argument, four lines
per case:
  <op> <type> <input count> <input shapes> <parameters...>
  <the inputs' element patterns, input after input>
  <output count> <output shapes>
  <the outputs' element patterns, output after output>
Shapes are comma lists ("s" for a tensor without axes), empty lists "-".
Element patterns are the values as the element type reads them (float types
by their bits). The results come from numpy (concatenate, transpose, pad,
slicing, broadcast_to, tile, expand_dims, split, squeeze, reshape) and from
torch.nn.ChannelShuffle, on seeded data. A file "ok" marks a complete run.
"""
import os
import sys

import numpy as np
import torch

OUT = sys.argv[1]
rng = np.random.default_rng(20261218)

# Ranges of element patterns: floats keep to finite, non-NaN bits.
RANGES = {"i8": (-128, 127), "u8": (0, 255), "i16": (-32768, 32767), "u16": (0, 65535),
          "f16": (0, 0x7BFF), "bf16": (0, 0x7F7F), "i32": (-2**31, 2**31 - 1),
          "u32": (0, 2**32 - 1), "f32": (0, 0x7F7FFFFF)}
TYPES = list(RANGES)  # UINT32 and FLOAT32 last


def data(shape, kind):
    n = int(np.prod(shape)) if shape else 1
    lo, hi = RANGES[kind]
    # Distinct values wherever the range allows, so a misplaced element shows.
    if hi - lo + 1 >= n:
        v = lo + rng.choice(hi - lo + 1, size=n, replace=False)
    else:
        v = rng.integers(lo, hi + 1, size=n)
    return np.array(v, dtype=np.int64).reshape(shape)


def shape_text(s):
    return ",".join(str(d) for d in s) if len(s) else "s"


def lst(v):
    return ",".join(str(int(x)) for x in v) if len(v) else "-"


lines = []


def case(op, kind, inputs, params, outputs):
    lines.append(" ".join([op, kind, str(len(inputs))] + [shape_text(x.shape) for x in inputs] +
                          [str(p) for p in params]))
    lines.append(" ".join(str(int(v)) for x in inputs for v in x.reshape(-1)))
    lines.append(" ".join([str(len(outputs))] + [shape_text(y.shape) for y in outputs]))
    lines.append(" ".join(str(int(v)) for y in outputs for v in y.reshape(-1)))


def rand_shape(rank, lo=1, hi=4):
    return [int(d) for d in rng.integers(lo, hi + 1, size=rank)]


# concat: every axis, counted from either end, 1 to 3 inputs.
for _ in range(24):
    rank = int(rng.integers(1, 5))
    axis = int(rng.integers(-rank, rank))
    base = rand_shape(rank)
    kind = TYPES[int(rng.integers(len(TYPES)))]
    xs = []
    for _ in range(int(rng.integers(1, 4))):
        s = list(base)
        s[axis] = int(rng.integers(1, 4))
        xs.append(data(s, kind))
    case("concat", kind, xs, [axis], [np.concatenate(xs, axis=axis)])

# permute: random orders of 1 to 6 axes; every type but UINT32.
for _ in range(20):
    rank = int(rng.integers(1, 7))
    kind = TYPES[int(rng.integers(len(TYPES) - 2))]
    x = data(rand_shape(rank, 1, 3), kind)
    order = [int(a) for a in rng.permutation(rank)]
    case("permute", kind, [x], [lst(order)], [np.transpose(x, order)])

# pad: constant, reflect and symmetric on 1 to 5 axes, every type.
MODES = {0: "constant", 1: "reflect", 2: "symmetric"}


def pad_value_bits(v, kind):
    if kind == "f32":
        return int(np.array([v], np.float32).view(np.uint32)[0])
    if kind == "f16":
        return int(np.array([v], np.float16).view(np.uint16)[0])
    if kind == "bf16":
        return int(np.array([v], np.float32).view(np.uint32)[0]) >> 16
    return v


for i in range(45):
    rank = 1 + i % 5
    mode = (i // 5) % 3
    kind = TYPES[i % len(TYPES)]
    x = data(rand_shape(rank, 1, 4), kind)
    pads = []
    for n in x.shape:
        if mode == 0:
            b, a = int(rng.integers(0, 3)), int(rng.integers(0, 3))
        else:
            # Within the limits of the mode, so numpy's mirror equals the
            # builder's.
            top = n - 1 if mode == 1 else n
            b = int(rng.integers(0, top + 1))
            a = int(rng.integers(0, b + top + 1))
        pads += [b, a]
    value = int(rng.integers(0, 100))
    width = [(pads[2 * j], pads[2 * j + 1]) for j in range(rank)]
    if mode == 0:
        y = np.pad(x, width, mode="constant", constant_values=pad_value_bits(value, kind))
    else:
        y = np.pad(x, width, mode=MODES[mode])
    case("pad", kind, [x], [mode, value, lst(pads)], [y])

# extract: positive and negative strides, masks on positive-stride axes.
for _ in range(30):
    rank = int(rng.integers(1, 5))
    kind = TYPES[int(rng.integers(len(TYPES)))]
    x = data(rand_shape(rank, 1, 6), kind)
    start, end, stride, mask, index = [], [], [], [], []
    for n in x.shape:
        st = int(rng.choice([1, 2, 3, -1, -2]))
        if st > 0:
            s = int(rng.integers(0, n))
            e = int(rng.integers(s + 1, n + 1))
            bm, em = int(rng.integers(0, 2)), int(rng.integers(0, 2))
            index.append(slice(None if bm else s, None if em else e, st))
        else:
            s = int(rng.integers(0, n))
            e = int(rng.integers(0, s + 1))
            bm = em = 0
            index.append(slice(s, e, st))
        start.append(s)
        end.append(e)
        stride.append(st)
        mask += [bm, em]
    if not any(mask):
        mask = []
    case("extract", kind, [x], [lst(start), lst(end), lst(stride), lst(mask)], [x[tuple(index)]])

# expand: axes of 1 broadcast, other axes tiled by whole multiples.
for _ in range(16):
    rank = int(rng.integers(1, 5))
    kind = TYPES[int(rng.integers(len(TYPES)))]
    s = [int(d) for d in rng.choice([1, 1, 2, 3], size=rank)]
    x = data(s, kind)
    reps = [int(r) for r in rng.integers(1, 4, size=rank)]
    target = [d * r for d, r in zip(s, reps)]
    if all(d == 1 or r == 1 for d, r in zip(s, reps)):
        y = np.broadcast_to(x, target)
    else:
        y = np.tile(x, reps)
    case("expand", kind, [x], [lst(target)], [y])

# expand_dims: every position, one or more new axes.
for _ in range(12):
    rank = int(rng.integers(0, 4))
    kind = TYPES[int(rng.integers(len(TYPES)))]
    x = data(rand_shape(rank), kind)
    ndims = int(rng.integers(1, 3))
    axis = int(rng.integers(-rank - 1, rank + 1))
    a = axis + rank + 1 if axis < 0 else axis
    y = np.expand_dims(x, tuple(range(a, a + ndims)))
    case("expand_dims", kind, [x], [axis, ndims], [y])

# split: even parts and given sizes.
for _ in range(16):
    rank = int(rng.integers(1, 4))
    kind = TYPES[int(rng.integers(len(TYPES)))]
    axis = int(rng.integers(0, rank))
    s = rand_shape(rank)
    if rng.integers(0, 2):
        num = int(rng.integers(1, 4))
        s[axis] = num * int(rng.integers(1, 3))
        x = data(s, kind)
        case("split", kind, [x], [axis, num, "-"], np.split(x, num, axis=axis))
    else:
        sizes = [int(v) for v in rng.integers(1, 4, size=int(rng.integers(1, 4)))]
        s[axis] = sum(sizes)
        x = data(s, kind)
        case("split", kind, [x], [axis, len(sizes), lst(sizes)],
             np.split(x, np.cumsum(sizes)[:-1], axis=axis))

# squeeze: all axes of 1, or listed ones counted from either end.
for _ in range(14):
    rank = int(rng.integers(1, 6))
    kind = TYPES[int(rng.integers(len(TYPES)))]
    s = [int(d) for d in rng.choice([1, 1, 2, 3], size=rank)]
    x = data(s, kind)
    ones = [i for i, d in enumerate(s) if d == 1]
    if ones and rng.integers(0, 2):
        picked = [int(a) for a in rng.choice(ones, size=int(rng.integers(1, len(ones) + 1)),
                                             replace=False)]
        listed = [a - rank if rng.integers(0, 2) else a for a in picked]
        case("squeeze", kind, [x], [lst(listed)], [np.squeeze(x, axis=tuple(picked))])
    else:
        case("squeeze", kind, [x], ["-"], [np.squeeze(x)])

# reshape: positive codes and one -1 that numpy infers itself.
for _ in range(10):
    kind = TYPES[int(rng.integers(len(TYPES)))]
    x = data(rand_shape(int(rng.integers(1, 4)), 1, 4), kind)
    n = x.size
    dims = []
    rest = n
    for f in (2, 3, 2):
        if rest % f == 0 and rng.integers(0, 2):
            dims.append(f)
            rest //= f
    dims.append(rest)
    dims = [int(d) for d in rng.permutation(dims)]
    codes = list(dims)
    if rng.integers(0, 2):
        codes[int(rng.integers(0, len(codes)))] = -1
    case("reshape", kind, [x], [lst(codes)], [np.reshape(x, codes)])

# shuffle_channel: torch's channel shuffle on every type.
for i in range(18):
    kind = TYPES[i % len(TYPES)]
    groups = int(rng.integers(1, 4))
    s = [int(rng.integers(1, 3)), groups * int(rng.integers(1, 4))] + rand_shape(1 + i % 3, 1, 3)
    x = data(s, kind)
    y = torch.nn.ChannelShuffle(groups)(torch.from_numpy(x)).numpy()
    case("shuffle_channel", kind, [x], [groups], [y])

with open(os.path.join(OUT, "shape.txt"), "w") as f:
    f.write("\n".join(lines) + "\n")
open(os.path.join(OUT, "ok"), "w").close()
