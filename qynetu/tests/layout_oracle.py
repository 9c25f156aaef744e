#!/usr/bin/python3
"""Models of the layout layers: the concatenation's integer and float
arithmetic, and its random test layer drawing glibc's rand() through ctypes.

  layout_oracle.py concat CASES.json RESULTS.json
      per case, a line of the top's values. A case holds "axis",
      "float_out", "asym", "zt" (the output zero point), "out" ([lo, hi]
      of an integer top) and "xs": per bottom "v" (flat values), "shape",
      "signed", "m", "r", "z", "scale" (a one-entry list) and
      "is_float"; an asymmetric case widens every bottom to 16 bits, signed
      when any bottom is.
  layout_oracle.py concat_gen OUT <seed>:<fast> ...
      after srand(seed), per row the generated layer: bottom and top names
      (the name counter from 0 and
      kept across the rows), shapes, dtype, axis and the brief text.
"""
import json
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from unit_test_oracle import gen_random_shape, libc, rand  # noqa: E402


def half_up(x, r):
    return (x + (1 << (r - 1))) >> r if r > 0 else x


def concat(c):
    parts = []
    for b in c["xs"]:
        x = np.asarray(b["v"], dtype=np.int64 if not b["is_float"] else np.float64)
        x = x.reshape(b["shape"])
        if c["float_out"]:
            y = x.astype(np.float32) if b["is_float"] else (
                x.astype(np.float32) * np.float32(b["scale"][0]))
        elif c["asym"]:
            # Widened to 16 bits, signed when any bottom is.
            signed = any(o["signed"] for o in c["xs"])
            lo, hi = (-32768, 32767) if signed else (0, 65535)
            y = np.clip(half_up((x - b["z"]) * b["m"], b["r"]), lo, hi)
        else:
            y = half_up(x * b["m"], b["r"])
        parts.append(y)
    y = np.concatenate(parts, axis=c["axis"])
    if c["float_out"]:
        return [float(v) for v in y.astype(np.float32).ravel()]
    if c["asym"]:
        y = y + c["zt"]
    lo, hi = c["out"]
    return [int(v) for v in np.clip(y, lo, hi).ravel()]


def concat_gen(seed, fast, count):
    libc.srand(seed)
    n = rand() % 7 + 2
    r = rand() % 4 + 2
    a = rand() % r
    dtype = "u8" if rand() % 2 == 0 else "i8"
    common = gen_random_shape(r, r, 8 if fast else 32, 8 if fast else 256,
                              8 if fast else 4096, 2147483647)
    bottoms = []
    for _ in range(n):
        count += 1
        bottoms.append("Concat_input_%d" % count)
    top = "Concat_output_%d" % (count + 1)
    shapes = []
    for _ in range(n):
        s = list(common)
        s[a] = rand() % 32 + 1
        shapes.append(s)
    axis = a if rand() % 2 == 1 else a - r
    zero = list(shapes[0])
    zero[a] = 0
    brief = ("num_bottoms=%d, common_shape=[%s],%s, axis=%d, axis_dims={%s}, output_is_float=0"
             % (n, ",".join(map(str, zero)), dtype, axis, ",".join(str(s[a]) for s in shapes)))
    return {"bottoms": bottoms, "top": top, "shapes": shapes, "dtype": dtype, "axis": axis,
            "brief": brief, "count": count + 1}


if sys.argv[1] == "concat":
    cases = json.load(open(sys.argv[2]))
    with open(sys.argv[3], "w") as out:
        for c in cases:
            out.write(" ".join(repr(v) for v in concat(c)) + "\n")
elif sys.argv[1] == "concat_gen":
    with open(sys.argv[2], "w") as out:
        count = 0
        for row in sys.argv[3:]:
            seed, fast = row.split(":")
            g = concat_gen(int(seed), fast == "1", count)
            count = g["count"]
            out.write(" ".join(g["bottoms"]) + "\n" + g["top"] + "\n")
            out.write(";".join(",".join(map(str, s)) for s in g["shapes"]) + "\n")
            out.write("%s %d\n%s\n" % (g["dtype"], g["axis"], g["brief"]))


def crop(c):
    x = np.asarray(c["v"], dtype=np.float64).reshape(c["shape"])
    rank = len(c["shape"])
    start = c["axis"] % rank
    window = []
    for a in range(rank):
        if a < start:
            window.append(slice(None))
            continue
        off = c["offset"][0] if len(c["offset"]) == 1 else c["offset"][a - start]
        window.append(slice(off, off + c["ref"][a]))
    return [repr(float(v)) for v in x[tuple(window)].ravel()]


def crop_gen(seed, fast, count):
    libc.srand(seed)
    rand()
    a = rand() % 4
    dtype = "u8" if rand() % 2 == 0 else "i8"
    out = gen_random_shape(4, 4, 8 if fast else 32, 8 if fast else 256,
                           8 if fast else 4096, 2147483647)
    offsets = [0] * 4
    for i in range(a, 4):
        offsets[i] = rand() % 32
    afters = [rand() % 8 for _ in range(4)]
    shape = [offsets[i] + out[i] + afters[i] for i in range(4)]
    names = ["Crop_to_be_cropped%d" % (count + 1), "Crop_with_output_shape_%d" % (count + 2)]
    top = "Crop_output_%d" % (count + 3)
    axis = a if rand() % 2 == 1 else a - 4
    brief = ("num_bottoms=2, input_shape=[%s],%s, output_shape=[%s], axis=%d, offset={%s}, "
             "after={%s}, mask=0" % (",".join(map(str, shape)), dtype, ",".join(map(str, out)),
                                     axis, ",".join(map(str, offsets[a:])),
                                     ",".join(map(str, afters[a:]))))
    return names, top, brief, count + 3


if sys.argv[1] == "crop":
    cases = json.load(open(sys.argv[2]))
    with open(sys.argv[3], "w") as out:
        for c in cases:
            out.write(" ".join(crop(c)) + "\n")
elif sys.argv[1] == "crop_gen":
    with open(sys.argv[2], "w") as out:
        count = 0
        for row in sys.argv[3:]:
            seed, fast = row.split(":")
            names, top, brief, count = crop_gen(int(seed), fast == "1", count)
            out.write(" ".join(names) + "\n" + top + "\n" + brief + "\n")
elif sys.argv[1] == "split":
    cases = json.load(open(sys.argv[2]))
    with open(sys.argv[3], "w") as out:
        for c in cases:
            x = np.asarray(c["v"], dtype=np.float64).reshape(c["shape"])
            for part in np.split(x, c["parts"], axis=c["axis"]):
                out.write(" ".join(repr(float(v)) for v in part.ravel()) + "\n")
