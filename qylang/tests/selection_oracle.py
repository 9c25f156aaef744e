#!/usr/bin/python3
"""Oracle cases of the selection, lookup and generator operator tests.

Writes "cases.txt" into the folder given as the only argument: blocks of
lines "<field> <integers...>" separated by blank lines, one block per case,
the first line "op <name>". Element values are bit patterns (floats as
their IEEE bits). Expected results come from torch.nonzero,
torch.masked_select, numpy.take, numpy.tile, numpy indexing, numpy.arange,
numpy.roll, numpy.clip, numpy's bitwise operators and torchvision.ops.nms.
A file "ok" marks a complete run.
"""
import os
import sys

import numpy as np
import torch
import torchvision

OUT = sys.argv[1]
rng = np.random.default_rng(20261218)

# DataType numbers of the language and their numpy bit views.
VIEW = {0: np.uint32, 1: np.uint16, 2: np.int8, 3: np.uint8, 4: np.int16, 5: np.uint16,
        6: np.int32, 7: np.uint32, 8: np.uint16}
VALUE = {0: np.float32, 1: np.float16, 2: np.int8, 3: np.uint8, 4: np.int16, 5: np.uint16,
         6: np.int32, 7: np.uint32}
blocks = []


def ints(a):
    return " ".join(str(int(v)) for v in np.asarray(a).reshape(-1))


def case(name, **fields):
    lines = ["op " + name]
    for k, v in fields.items():
        lines.append(k + " " + ints(v) if not isinstance(v, str) else k + " " + v)
    blocks.append("\n".join(lines))


def random_values(dtype, shape):
    n = int(np.prod(shape))
    if dtype in (0, 1):
        v = rng.uniform(-100, 100, n).astype(VALUE[dtype])
    elif dtype == 8:
        f = rng.uniform(-100, 100, n).astype(np.float32)
        return (f.view(np.uint32) >> 16).astype(np.uint16).reshape(shape)
    else:
        info = np.iinfo(VALUE[dtype])
        v = rng.integers(info.min, info.max, n, endpoint=True, dtype=np.int64).astype(VALUE[dtype])
    return v.reshape(shape).view(VIEW[dtype])


def bits(v):
    """A bit view as non-negative integers of its width."""
    v = np.asarray(v)
    return v.view({1: np.uint8, 2: np.uint16, 4: np.uint32}[v.dtype.itemsize])


# where: rows of torch.nonzero; NaN counts, -0.0 does not.
for shape in ([3, 4, 5], [7], [2, 1, 3, 2]):
    x = rng.integers(-2, 3, int(np.prod(shape))).astype(np.float32)
    x[x == 2] = np.nan
    x[x == -2] = -0.0
    x = x.reshape(shape)
    want = torch.nonzero(torch.from_numpy(x)).numpy().astype(np.int32)
    case("where", shape=shape, x=bits(x), rows=[want.shape[0]], want=want)

# masked_select: mask = bits != 0, broadcast from the last axes.
for dtype, dshape, mtype, mshape in ((6, [2, 3, 4], 3, [3, 4]), (0, [2, 3, 4], 0, [4]),
                                     (1, [2, 1, 4], 3, [2, 3, 4]), (2, [3], 6, [2, 3]),
                                     (8, [2, 3], 1, [1, 3]), (4, [4, 1], 2, [4, 5])):
    data = random_values(dtype, dshape)
    mask = random_values(mtype, mshape)
    mbits = bits(mask).copy()
    flat = mbits.reshape(-1)
    flat[rng.integers(0, 2, flat.size) == 0] = 0
    if mtype == 0:  # negative zero and NaN select
        flat[0] = 0x80000000
        flat[-1] = 0x7FC00000
    mask_sel = torch.from_numpy(mbits.astype(np.int64) != 0)
    signed = {1: np.int8, 2: np.int16, 4: np.int32}[data.dtype.itemsize]
    want = torch.masked_select(torch.from_numpy(data.view(signed).copy()), mask_sel).numpy()
    case("masked_select", dtype=[dtype], dshape=dshape, mtype=[mtype], mshape=mshape,
         data=bits(data), mask=mbits, want=bits(want))

# index_select: numpy.take.
for dtype, shape, dim, n in ((0, [3, 4], 0, 5), (4, [3, 4, 2], 1, 3), (8, [2, 5], 1, 6),
                             (3, [4], 0, 2), (6, [2, 3, 2, 2], 3, 3)):
    data = random_values(dtype, shape)
    index = rng.integers(0, shape[dim], n).astype(np.int32)
    case("index_select", dtype=[dtype], shape=shape, dim=[dim], index=index, data=bits(data),
         want=bits(np.take(data, index, axis=dim)))

# broadcast: numpy.tile by counts aligned to the leading axes.
for dtype, shape, times in ((0, [2, 3], [2]), (2, [2, 3], [1, 2]), (1, [1, 2, 3], [2, 1, 3]),
                            (7, [2, 2, 1, 3], [1, 3, 2, 1]), (5, [3], [])):
    data = random_values(dtype, shape)
    full = list(times) + [1] * (len(shape) - len(times))
    want = np.tile(data, full)
    case("broadcast", dtype=[dtype], shape=shape, times=times if times else "", data=bits(data),
         oshape=list(want.shape), want=bits(want))

# lut: numpy indexing by the index bytes.
for itype, ttype, shape in ((3, 0, [2, 3, 4]), (2, 0, [5, 7]), (2, 4, [3, 3]), (3, 3, [10])):
    table = random_values(ttype, [256])
    idx = random_values(itype, shape)
    want = table[bits(idx).astype(np.int64)]
    case("lut", itype=[itype], ttype=[ttype], shape=shape, table=bits(table), index=bits(idx),
         want=bits(want))

# float rounding: sign(x) * floor(|x| + 1/2), exact in float64.
x = np.concatenate([rng.uniform(-10, 10, 40), np.arange(-4.5, 5, 0.5),
                    [0.49999997, -0.49999997, 8388607.5, -8388607.5, 1e30, -0.0]]).astype(np.float32)
xd = x.astype(np.float64)
want = (np.sign(xd) * np.floor(np.abs(xd) + 0.5)).astype(np.float32)
want[x == 0] = x[x == 0]
case("round", x=bits(x), want=bits(want))

# sequence_gen: numpy.arange in the output shape.
for shape in ([2, 3], [4], [2, 1, 3, 2]):
    case("sequence_gen", shape=shape, want=np.arange(int(np.prod(shape)), dtype=np.int32))

# channel shifts: numpy.roll, or a zero-filled shift.
for dtype, shape, kind, num in ((0, [2, 5, 2, 2], 0, 2), (0, [2, 5, 2, 2], 1, 2),
                                (1, [1, 5, 3], 2, 3), (7, [2, 4], 3, 5), (8, [1, 6, 2], 0, -1),
                                (2, [2, 3, 2, 2], 1, 7), (6, [1, 4, 1, 1], 3, -2)):
    data = random_values(dtype, shape)
    if kind in (2, 3):
        want = np.roll(data, -num if kind == 2 else num, axis=1)
    else:
        s = -num if kind == 0 else num
        want = np.zeros_like(data)
        c = shape[1]
        for i in range(c):
            m = i - s
            if 0 <= m < c:
                want[:, i] = data[:, m]
    case("shift", dtype=[dtype], shape=shape, kind=[kind], num=[num], data=bits(data),
         want=bits(want))

# clamp: numpy.clip with the bounds in the tensor's type.
for dtype, lo, hi in ((0, -20.5, 30.25), (1, -3.5, 50.0), (2, -5, 5), (3, 10, 200),
                      (4, -1000, 1000), (5, 0, 30000), (6, -100000, 7), (7, 3000000000, 4000000000)):
    data = random_values(dtype, [3, 7]).view(VALUE[dtype]) if dtype != 8 else None
    want = np.clip(data, VALUE[dtype](lo), VALUE[dtype](hi)).astype(VALUE[dtype])
    lo_bits = np.array([lo], dtype=np.float32).view(np.uint32)[0] if dtype in (0, 1) else lo
    hi_bits = np.array([hi], dtype=np.float32).view(np.uint32)[0] if dtype in (0, 1) else hi
    case("clamp", dtype=[dtype], lo=[lo_bits], hi=[hi_bits], data=bits(data), want=bits(want))

# bitwise: numpy's operators on the bit patterns, broadcast from size-1 axes.
OPS = {7: np.bitwise_and, 8: np.bitwise_or, 9: np.bitwise_xor}
for dtype, op, ashape, bshape in ((6, 7, [2, 3, 4], [2, 3, 4]), (2, 8, [2, 1, 4], [2, 3, 1]),
                                  (5, 9, [3, 4], [1, 4]), (7, 7, [4, 1, 2, 3], [4, 2, 1, 3]),
                                  (0, 8, [2, 3], [2, 3]), (1, 9, [3, 2], [3, 1])):
    a = bits(random_values(dtype, ashape))
    b = bits(random_values(dtype, bshape))
    case("bitwise", dtype=[dtype], kind=[op], ashape=ashape, bshape=bshape, a=a, b=b,
         want=OPS[op](a, b))

# nms: torchvision.ops.nms on random boxes with distinct scores.
for n, thr in ((40, 0.5), (60, 0.3), (25, 0.7)):
    xy = rng.uniform(0, 50, (n, 2)).astype(np.float32)
    wh = rng.uniform(2, 25, (n, 2)).astype(np.float32)
    boxes = np.concatenate([xy, xy + wh], axis=1).astype(np.float32)
    scores = rng.permutation(n).astype(np.float32) / n
    want = torchvision.ops.nms(torch.from_numpy(boxes), torch.from_numpy(scores), thr).numpy()
    case("nms", n=[n], thr=[np.array([thr], dtype=np.float32).view(np.uint32)[0]],
         boxes=bits(boxes), scores=bits(scores), want=want.astype(np.int32))

with open(os.path.join(OUT, "cases.txt"), "w") as f:
    f.write("\n\n".join(blocks) + "\n")
open(os.path.join(OUT, "ok"), "w").close()
