#!/usr/bin/python3
"""Numpy models of padding, tiling, repetition and upsampling, and of the
Pad and Tile random test layers drawing glibc's rand() through ctypes.

  pad_tile_oracle.py values CASES.json RESULTS.txt
      per case a line of the top's values. A case holds "kind", "x" (flat
      values) and "shape", and by kind: pad: "pads" ([before, after] per
      axis), "mode" (numpy's name) and "value"; tile and repeat: "reps";
      unpool: "mask" (flat, the input's shape) and "scale"; copy: "scale".
  pad_tile_oracle.py chain CASE.json RESULTS.txt
      one case of "x", "shape" and "steps" (cases without "x" and
      "shape") applied in turn; a line of the last top's values.
  pad_tile_oracle.py pad_gen OUT <seed>:<fast> ...
  pad_tile_oracle.py tile_gen OUT <seed>:<fast> ...
      after srand(seed), per row the generated layer's names, shapes,
      types, parameters and brief text (Tile's name counter from 0, kept
      across the rows).
"""
import json
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from unit_test_oracle import gen_random_shape, libc, rand  # noqa: E402


def unpool(x, mask, s):
    n, c, h, w = x.shape
    out = np.zeros((n, c, h * s, w * s), dtype=x.dtype)
    for idx in np.ndindex(x.shape):
        t = mask[idx]
        if t != int(t) or t < 0:
            continue
        y, xx = divmod(int(t), w * s)
        # Only a target inside the element's own block is written.
        if y < h * s and y // s == idx[2] and xx // s == idx[3]:
            out[idx[0], idx[1], y, xx] = x[idx]
    return out


def value(c):
    x = np.asarray(c["x"], dtype=np.float64).reshape(c["shape"])
    k = c["kind"]
    if k == "pad":
        if c["mode"] == "constant":
            return np.pad(x, c["pads"], mode="constant", constant_values=c["value"])
        return np.pad(x, c["pads"], mode=c["mode"])
    if k == "tile":
        return np.tile(x, c["reps"])
    if k == "repeat":
        for a, r in enumerate(c["reps"]):
            x = np.repeat(x, r, axis=a)
        return x
    if k == "unpool":
        return unpool(x, np.asarray(c["mask"], dtype=np.float64).reshape(c["shape"]), c["scale"])
    if k == "copy":
        return np.repeat(np.repeat(x, c["scale"], axis=2), c["scale"], axis=3)
    raise ValueError(k)


def shape_text(s, a="[", b="]"):
    return a + ",".join(map(str, s)) + b


def pad_gen(seed, fast):
    libc.srand(seed)
    shape = gen_random_shape(4, 4, 8 if fast else 32, 8 if fast else 256, 8 if fast else 4096,
                             2147483647)
    dtype = "u8" if rand() % 2 == 0 else "i8"
    op = rand() % 3
    value = float(np.float32((rand() % 100) * 0.01))
    fix8b = rand() % 100
    pads = []
    for d in shape:
        bound = d + 1 if op == 2 else d
        pads += [rand() % bound, rand() % bound]
    brief = ("bottom shape=%s,%s, pad_op=%d, paddings=%s, pad_value=%f, pad_value_fix8b=%d"
             % (shape_text(shape), dtype, op, shape_text(pads, "{", "}"), value, fix8b))
    return "Pad_input Pad_output %s %s %d\n%s\n" % (",".join(map(str, shape)), dtype,
                                                 1 if dtype == "u8" else 0, brief)


def tile_gen(seed, fast, count):
    libc.srand(seed)
    kind = rand() % 2
    fixed = rand() % 2
    dtype = "i8" if rand() % 2 == 1 else "u8"
    shape = gen_random_shape(1, 4, 8 if fast else 32, 8 if fast else 256, 8 if fast else 4096,
                             2147483647)
    multiples = [rand() % 16 + 1 for _ in range(4)]
    names = "Tile_input_%d Tile_output_%d" % (count + 1, count + 2)
    if fixed:
        bottom, btype, tiles, blob, flags = shape, dtype, multiples[:len(shape)], "-", "-"
        brief_shape, brief_type, brief_mult = shape, dtype, tiles
    else:
        bottom, btype, tiles = [len(shape)], "i32", []
        blob, flags = shape_text(shape) + dtype, "10"
        brief_shape, brief_type, brief_mult = shape, dtype, []
    brief = ("num_bottoms=1, input_shape=%s,%s, type=%d, coeff_is_fixed=%d, multiples=%s"
             % (shape_text(brief_shape), brief_type, kind, fixed,
                shape_text(brief_mult, "{", "}")))
    text = "%s\n%s %s %d %d %s %s %s %d\n%s\n" % (
        names, shape_text(bottom), btype, kind, fixed, shape_text(tiles, "{", "}"), blob, flags,
        1 if dtype == "u8" else 0, brief)
    return text, count + 2


if sys.argv[1] == "values":
    cases = json.load(open(sys.argv[2]))
    with open(sys.argv[3], "w") as out:
        for c in cases:
            out.write(" ".join(repr(float(v)) for v in value(c).ravel()) + "\n")
elif sys.argv[1] == "chain":
    # One case whose steps ("steps", each a case without "x" and "shape")
    # apply in turn.
    c = json.load(open(sys.argv[2]))
    x = np.asarray(c["x"], dtype=np.float64).reshape(c["shape"])
    for step in c["steps"]:
        step = dict(step, x=x.ravel().tolist(), shape=list(x.shape))
        x = value(step)
    with open(sys.argv[3], "w") as out:
        out.write(" ".join(repr(float(v)) for v in x.ravel()) + "\n")
elif sys.argv[1] == "pad_gen":
    with open(sys.argv[2], "w") as out:
        for row in sys.argv[3:]:
            seed, fast = row.split(":")
            out.write(pad_gen(int(seed), fast == "1"))
elif sys.argv[1] == "tile_gen":
    with open(sys.argv[2], "w") as out:
        count = 0
        for row in sys.argv[3:]:
            seed, fast = row.split(":")
            text, count = tile_gen(int(seed), fast == "1", count)
            out.write(text)
