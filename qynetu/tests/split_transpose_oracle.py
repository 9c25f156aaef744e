#!/usr/bin/python3
"""Models of the split, squeeze and transpose layers by numpy, and of the
SplitTF test layer drawing glibc's rand() through ctypes.

  split_transpose_oracle.py values CASES.json RESULTS.txt
      per case, one line of values per top. A case holds "kind" ("Split",
      "SplitTF", "Squeeze", "Transpose"), "v" (flat values), "shape" and
      the layer's own fields: "tops" (Split), "axis" and "sizes" (SplitTF:
      one entry k for k equal parts), "axes" (Squeeze, possibly empty),
      "order" (Transpose, entries past the rank unused, a short order
      completed by the axes in place).
  split_transpose_oracle.py chain IN.txt RESULTS.txt
      the values of IN.txt as a [1, 8, 3] input, split on axis 1 into 3 and
      5; the second part transposed by (2, 0, 1), the first squeezed on
      axis 0: a line of each result, in that order.
  split_transpose_oracle.py split_tf_gen OUT <seed>:<fast> ...
      after srand(seed), per row the generated layer (the name counter from
      0 and kept across the rows): bottom and top names, shape, dtype, the
      axis and sizes, and the brief text.
"""
import json
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from unit_test_oracle import gen_random_shape, libc, rand  # noqa: E402


def tops_of(c):
    x = np.asarray(c["v"], dtype=np.float64).reshape(c["shape"])
    rank = x.ndim
    if c["kind"] == "Split":
        return [x.copy() for _ in range(c["tops"])]
    if c["kind"] == "SplitTF":
        sizes = c["sizes"]
        if len(sizes) == 1:
            return np.split(x, sizes[0], axis=c["axis"])
        return np.split(x, np.cumsum(sizes)[:-1], axis=c["axis"])
    if c["kind"] == "Squeeze":
        if not c["axes"]:
            return [np.squeeze(x)]
        return [np.squeeze(x, axis=tuple(c["axes"]))]
    order = list(c["order"][:rank])
    order += list(range(len(order), rank))
    return [np.transpose(x, order)]


def random_split_size(axis_size, num_splits):
    assert axis_size >= num_splits
    while True:
        weights = [rand() % 10 + 1 for _ in range(num_splits)]
        unit = np.float32(axis_size) / np.float32(sum(weights))
        sizes = [max(1, int(np.float32(w) * unit)) for w in weights]
        if sum(sizes) > axis_size:
            continue
        sizes[0] += axis_size - sum(sizes)
        return sizes


def split_tf_gen(seed, fast, count):
    libc.srand(seed)
    shape = gen_random_shape(1, 6, 8 if fast else 32, 8 if fast else 256,
                             8 if fast else 4096, 2147483647)
    rank = len(shape)
    i = rand() % rank
    extent = shape[i]
    n = rand() % min(extent, 8) + 1
    if n <= 1:
        n = 2
        if extent < 2:
            extent += 3
            shape[i] += 3
    sizes = random_split_size(extent, n)
    axis = i if rand() % 2 == 1 else i - rank
    count += 1
    bottom = "SplitTF_input_%d" % count
    tops = []
    for _ in range(n):
        count += 1
        tops.append("SplitTF_output_%d" % count)
    dtype = "i8" if rand() % 2 == 1 else "u8"
    brief = ", bottom_shape=[%s], %s, axis=%d, split_size={%s}" % (
        ",".join(map(str, shape)), dtype, axis, ",".join(map(str, sizes)))
    lines = [bottom, " ".join(tops), ",".join(map(str, shape)),
             "%s %d %s" % (dtype, axis, ",".join(map(str, sizes))), brief]
    return lines, count


if sys.argv[1] == "values":
    cases = json.load(open(sys.argv[2]))
    with open(sys.argv[3], "w") as out:
        for c in cases:
            for t in tops_of(c):
                out.write(" ".join(repr(float(v)) for v in t.ravel()) + "\n")
elif sys.argv[1] == "chain":
    x = np.asarray([float(v) for v in open(sys.argv[2]).read().split()]).reshape(1, 8, 3)
    first, second = np.split(x, [3], axis=1)
    with open(sys.argv[3], "w") as out:
        for t in (np.transpose(second, (2, 0, 1)), np.squeeze(first, axis=0)):
            out.write(" ".join(repr(float(v)) for v in t.ravel()) + "\n")
elif sys.argv[1] == "split_tf_gen":
    with open(sys.argv[2], "w") as out:
        count = 0
        for row in sys.argv[3:]:
            seed, fast = row.split(":")
            lines, count = split_tf_gen(int(seed), fast == "1", count)
            out.write("\n".join(lines) + "\n")
else:
    sys.exit("unknown mode " + sys.argv[1])
