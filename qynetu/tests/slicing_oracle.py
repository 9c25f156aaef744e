#!/usr/bin/python3
"""Models of the slicing layers in numpy, and of their random test layers
drawing glibc's rand() through ctypes.

  slicing_oracle.py strided CASES.json RESULTS.txt
      per case a line of the top's values. A case holds "v" (flat values),
      "shape", "begin", "end", "strides" and the masks "begin_mask",
      "end_mask", "ellipsis_mask", "new_axis_mask", "shrink_axis_mask"
      (32-bit signed). Each mask is read bit by bit, one bit per entry; an
      ellipsis or new-axis bit takes its entry whole (begin and end bits
      set, stride 1); the shrink axes are squeezed away before the new axes
      are inserted and the slice runs; begins and ends without their bit
      count from the end when negative, clamped into the axis. A case
      without any mask bit is also checked against numpy's own slicing of
      the input.
  slicing_oracle.py slicelike CASES.json RESULTS.txt
      per case the values of "v" ("shape") cut to the extents of the
      reference shape "ref" on the axes "axes", from the start.
  slicing_oracle.py strided_gen OUT <seed>:<fast> ...
  slicing_oracle.py slicelike_gen OUT <seed>:<fast> ...
      after srand(seed), per row the generated layer: bottom names, top
      name, shapes, data types and the brief text (the slice-like name
      counter from 0, kept across the rows).
"""
import json
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from unit_test_oracle import gen_random_shape, libc, rand  # noqa: E402


def bits(mask, n):
    return [(mask >> i) & 1 for i in range(n)]


def strided(c):
    x = np.asarray(c["v"], dtype=np.float64).reshape(c["shape"])
    n = len(c["begin"])
    b_bits = bits(c["begin_mask"], n)
    e_bits = bits(c["end_mask"], n)
    ell = bits(c["ellipsis_mask"], n)
    new = bits(c["new_axis_mask"], n)
    shrink = bits(c["shrink_axis_mask"], n)
    strides = list(c["strides"][:n])
    for i in range(n):
        if ell[i] or new[i]:
            b_bits[i] = e_bits[i] = 1
            strides[i] = 1
    axes = tuple(i for i in range(n) if shrink[i])
    if axes:
        x = np.squeeze(x, axis=axes)
    for i in range(n):
        if new[i]:
            x = np.expand_dims(x, i)
    assert n == 0 or n == x.ndim, "the slice must cover every axis"
    window = []
    for i in range(n):
        extent = x.shape[i]

        def resolve(v):
            return v if v >= 0 else max(v + extent, 0)

        lo = 0 if b_bits[i] else resolve(c["begin"][i])
        hi = extent if e_bits[i] else resolve(c["end"][i])
        window.append(slice(lo, hi, strides[i]))
    y = x[tuple(window)]
    masks = [c[k] for k in ("begin_mask", "end_mask", "ellipsis_mask", "new_axis_mask",
                            "shrink_axis_mask")]
    if not any(masks):
        plain = np.asarray(c["v"], dtype=np.float64).reshape(c["shape"])
        direct = plain[tuple(slice(c["begin"][i], c["end"][i], c["strides"][i])
                             for i in range(n))]
        assert direct.shape == y.shape and np.array_equal(direct, y), "numpy slicing differs"
    return y


def slicelike(c):
    x = np.asarray(c["v"], dtype=np.float64).reshape(c["shape"])
    window = [slice(None)] * x.ndim
    for a in c["axes"]:
        a = a % len(c["ref"])
        window[a] = slice(0, c["ref"][a])
    return x[tuple(window)]


def dtype_of(r):
    return "u8" if r % 2 == 0 else "i8"


def strided_gen(seed, fast):
    libc_seed(seed)
    gen_random_shape(4, 4, 8 if fast else 32, 8 if fast else 256, 8 if fast else 4096,
                     2147483647)
    brief = ("input_shape=[1,3,1280,1280], begin=[0,0,1,0], end=[-1,-1,-1,-1], "
             "strides=[1,1,2,1], begin_mask=%x, end_mask=%x, ellipsis_mask=0, "
             "new_axis_mask=0, shrink_axis_mask=0" % (-5 & 0xffffffff, -1 & 0xffffffff))
    return (["StridedSlice_input"], "StridedSlice_output", [[1, 3, 1280, 1280]], ["i8"], brief)


def slicelike_gen(seed, fast, count):
    libc_seed(seed)
    rank = rand() % 4 + 1
    gen_random_shape(rank, rank, 8 if fast else 32, 8 if fast else 256, 8 if fast else 4096,
                     67108863)
    for _ in range(rand() % rank + 1):
        rand() % 10
    bottoms = ["SliceLike_input_%d" % (count + 1), "SliceLike_input_%d" % (count + 2)]
    top = "SliceLike_output_%d" % (count + 3)
    shapes = [[1, 256, 26, 26], [1, 512, 26, 26]]
    dtypes = [dtype_of(rand()), dtype_of(rand())]
    brief = " num_bottoms=2, a_is_coeff=0, b_is_coeff=0, a_shape=[1,256,26,26], b_shape=[1,512,26,26]"
    return (bottoms, top, shapes, dtypes, brief), count + 3


def libc_seed(seed):

    libc.srand(seed)


def write_gen(out, g):
    bottoms, top, shapes, dtypes, brief = g
    out.write(" ".join(bottoms) + "\n" + top + "\n")
    out.write(";".join(",".join(map(str, s)) for s in shapes) + "\n")
    out.write(" ".join(dtypes) + "\n" + brief + "\n")


def main():
    mode = sys.argv[1]
    if mode in ("strided", "slicelike"):
        model = strided if mode == "strided" else slicelike
        with open(sys.argv[3], "w") as out:
            for c in json.load(open(sys.argv[2])):
                out.write(" ".join(repr(float(v)) for v in model(c).ravel()) + "\n")
        return
    count = 0
    with open(sys.argv[2], "w") as out:
        for row in sys.argv[3:]:
            seed, fast = row.split(":")
            if mode == "strided_gen":
                write_gen(out, strided_gen(int(seed), fast == "1"))
            else:
                g, count = slicelike_gen(int(seed), fast == "1", count)
                write_gen(out, g)


if __name__ == "__main__":
    main()
