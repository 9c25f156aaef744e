#!/usr/bin/python3
"""Models of the batch/space and depth/space moves and of the resize layer,
and of their random test layers drawing glibc's rand() through ctypes.

  space_interp_oracle.py values CASES.json RESULTS.txt
      per case, a line of the top's values. A case holds "kind"
      ("b2s", "s2b", "d2s" or "interp"), "v" (flat values) and "shape";
      b2s: "blocks", "crops"; s2b: "blocks", "pads"; d2s: "blocks",
      "in_nchw", "out_nchw", "inversed", "crd"; interp: "size" (output
      height and width), "mode" ("nearest", or "bilinear" with
      "align_corners"); "chain": the "steps" (cases without values) in turn.
  space_interp_oracle.py b2s_gen|s2b_gen|interp_gen OUT <seed>:<fast> ...
      after srand(seed), per row the generated layer: bottom and top names
      (the name counter from 0 and kept across the rows), the shape, the
      parameters and the brief text.
"""
import json
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from unit_test_oracle import gen_random_shape, libc, rand  # noqa: E402


def b2s(x, blocks, crops):
    bh, bw = blocks
    n, c, h, w = x.shape
    m = n // (bh * bw)
    y = x.reshape(bh, bw, m, c, h, w).transpose(2, 3, 4, 0, 5, 1).reshape(m, c, h * bh, w * bw)
    t, b, l, r = crops
    return y[:, :, t:h * bh - b, l:w * bw - r]


def s2b(x, blocks, pads):
    bh, bw = blocks
    p = np.pad(x, ((0, 0), (0, 0), (pads[0], pads[1]), (pads[2], pads[3])))
    n, c, hp, wp = p.shape
    y = p.reshape(n, c, hp // bh, bh, wp // bw, bw).transpose(3, 5, 0, 1, 2, 4)
    y = y.reshape(bh * bw * n, c, hp // bh, wp // bw)
    # Padding and moving back with the pads as crops gives the input again.
    assert np.array_equal(b2s(y, blocks, pads), x)
    return y


def d2s(x, c):
    import torch
    bh, bw = c["blocks"]
    if not c["in_nchw"]:
        x = x.transpose(0, 3, 1, 2)
    n, ch, h, w = x.shape
    if not c["inversed"]:
        if c["crd"]:
            y = x.reshape(n, ch // (bh * bw), bh, bw, h, w).transpose(0, 1, 4, 2, 5, 3)
        else:
            y = x.reshape(n, bh, bw, ch // (bh * bw), h, w).transpose(0, 3, 4, 1, 5, 2)
        y = y.reshape(n, ch // (bh * bw), h * bh, w * bw)
        if c["crd"] and bh == bw:
            t = torch.nn.functional.pixel_shuffle(torch.from_numpy(x.copy()), bh).numpy()
            assert np.array_equal(t, y)
    else:
        y = x.reshape(n, ch, h // bh, bh, w // bw, bw)
        y = y.transpose(0, 1, 3, 5, 2, 4) if c["crd"] else y.transpose(0, 3, 5, 1, 2, 4)
        y = y.reshape(n, ch * bh * bw, h // bh, w // bw)
        if c["crd"] and bh == bw:
            t = torch.nn.functional.pixel_unshuffle(torch.from_numpy(x.copy()), bh).numpy()
            assert np.array_equal(t, y)
    if not c["out_nchw"]:
        y = y.transpose(0, 2, 3, 1)
    return y


def interp(x, c):
    import torch
    t = torch.from_numpy(x.astype(np.float32))
    if c["mode"] == "nearest":
        y = torch.nn.functional.interpolate(t, size=tuple(c["size"]), mode="nearest")
    else:
        y = torch.nn.functional.interpolate(t, size=tuple(c["size"]), mode="bilinear",
                                            align_corners=bool(c["align_corners"]))
    return y.numpy()


def step(x, c):
    if c["kind"] == "b2s":
        y = b2s(x, c["blocks"], c["crops"])
    elif c["kind"] == "s2b":
        y = s2b(x, c["blocks"], c["pads"])
    elif c["kind"] == "d2s":
        y = d2s(x, c)
    else:
        y = interp(x, c)
    return np.asarray(y, dtype=np.float64)


def values(c):
    x = np.asarray(c["v"], dtype=np.float64).reshape(c["shape"])
    for s in c["steps"] if c["kind"] == "chain" else [c]:
        x = step(x, s)
    return [repr(float(v)) for v in x.ravel()]


def limits(fast):
    return (8, 8, 8) if fast else (32, 256, 4096)


def b2s_gen(fast, count):
    bottom = "BatchToSpace_input_%d" % (count + 1)
    top = "BatchToSpace_output_%d" % (count + 2)
    while True:
        shape = gen_random_shape(4, 4, *limits(fast), 2147483647)
        bh = rand() % 3 + 1
        bw = rand() % 5 + 1
        shape[0] = bh * bw * (rand() % 7 + 1)
        if int(np.prod(shape)) < 2147483647:
            break
    crops = [0, 0, 0, 0]
    for a, (d, b) in enumerate(((shape[2], bh), (shape[3], bw))):
        ext = d * b
        total = rand() % (ext - 1) if ext > 1 else 0
        if total:
            crops[2 * a] = rand() % total
            crops[2 * a + 1] = total - crops[2 * a]
    dtype = "i8" if rand() % 2 == 1 else "u8"
    brief = "bottom[0]: shape=[%s],%s, blocks=[%d,%d], crops=[%s]" % (
        ",".join(map(str, shape)), dtype, bh, bw, ",".join(map(str, crops)))
    return [bottom, top, ",".join(map(str, shape)), "%d,%d" % (bh, bw),
            ",".join(map(str, crops)), brief], count + 2


def s2b_gen(fast, count):
    bottom = "SpaceToBatch_input_%d" % (count + 1)
    top = "SpaceToBatch_output_%d" % (count + 2)
    shape = gen_random_shape(4, 4, *limits(fast), 2147483647)
    dtype = "i8" if rand() % 2 == 1 else "u8"
    bh = 16 + rand() % 48
    bw = 16 + rand() % 48
    pads = []
    for d, b in ((shape[2], bh), (shape[3], bw)):
        f = b - d % b if d % b else 0
        pads += [f // 2, f - f // 2]
    brief = "bottom[0]: shape=[%s], %s" % (",".join(map(str, shape)), dtype)
    return [bottom, top, ",".join(map(str, shape)), "%d,%d" % (bh, bw),
            ",".join(map(str, pads)), brief], count + 2


def interp_gen(fast, count):
    shape = gen_random_shape(4, 4, *limits(fast), 2147483647)
    dtype = "u8" if rand() % 2 == 1 else "i8"
    brief = "input_shape=[%s], method=5, pad_beg=0, pad_end=0" % ",".join(map(str, shape))
    return ["Interp_input", "Interp_output", ",".join(map(str, shape)) + " " + dtype,
            "%d,%d" % (2 * shape[2], 2 * shape[3]), "0,0", brief], count


if __name__ == "__main__":
    mode = sys.argv[1]
    if mode == "values":
        cases = json.load(open(sys.argv[2]))
        with open(sys.argv[3], "w") as out:
            for c in cases:
                out.write(" ".join(values(c)) + "\n")
    else:
        gen = {"b2s_gen": b2s_gen, "s2b_gen": s2b_gen, "interp_gen": interp_gen}[mode]
        with open(sys.argv[2], "w") as out:
            count = 0
            for row in sys.argv[3:]:
                seed, fast = row.split(":")
                libc.srand(int(seed))
                lines, count = gen(fast == "1", count)
                out.write("\n".join(lines) + "\n")
