#!/usr/bin/python3
"""Models of the shape slicing layers in numpy.

  shape_slice_oracle.py CASES.json RESULTS.txt
      per case one line per top of its values; a case holds "op", "v" (flat
      values) and "shape":
      - "slice": "begin", "end", "strides" and the masks "begin_mask",
        "end_mask", "ellipsis_mask", "new_axis_mask", "shrink_axis_mask".
        The slice reads its masks as the StridedSlice model does (begin and
        end bits, an ellipsis bit takes its axis whole with stride 1,
        negative begins and ends counted from the end); then the shrink axes
        are squeezed away and the new axes inserted, in ascending order,
        each at its position of the result so far.
      - "sizeslice": "begins", "sizes", "slice_mask"; per axis without its
        mask bit the begin plus the axis size when negative, the end begin
        + size (-1: the axis size), at most the axis size. Checked against
        numpy's x[b:b+s] where no begin is negative and no size -1.
      - "split": "axis", "sizes"; one size k is k equal pieces (checked
        against numpy.split into k), several are the pieces' extents.
  shape_slice_oracle.py args CASES.json RESULTS.txt
      per "sizeslice" case the line "begin... | end..." the slice derives.
"""
import json
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from slicing_oracle import bits, strided  # noqa: E402


def shape_slice(c):
    cut = dict(c, shrink_axis_mask=0, new_axis_mask=0)
    y = strided(cut)
    n = len(c["begin"])
    shrink = bits(c["shrink_axis_mask"], n)
    axes = tuple(i for i in range(n) if shrink[i])
    if axes:
        assert all(y.shape[a] == 1 for a in axes), "a shrink axis keeps more than one element"
        y = np.squeeze(y, axis=axes)
    for i, b in enumerate(bits(c["new_axis_mask"], n)):
        if b:
            y = np.expand_dims(y, i)
    return [y]


def size_window(c):
    shape = c["shape"]
    mask = bits(c["slice_mask"], len(shape))
    begin, end = [], []
    for i, d in enumerate(shape):
        if mask[i]:
            b, e = 0, d
        else:
            b = c["begins"][i]
            b = b + d if b < 0 else b
            s = c["sizes"][i]
            e = min(b + s if s >= 0 else d, d)
        begin.append(b)
        end.append(e)
    return begin, end


def size_slice(c):
    x = np.asarray(c["v"], dtype=np.float64).reshape(c["shape"])
    begin, end = size_window(c)
    y = x[tuple(slice(b, e) for b, e in zip(begin, end))]
    if not c["slice_mask"] and min(c["begins"]) >= 0 and -1 not in c["sizes"]:
        direct = x[tuple(slice(b, b + s) for b, s in zip(c["begins"], c["sizes"]))]
        assert np.array_equal(direct, y), "numpy slicing differs"
    return [y]


def split(c):
    x = np.asarray(c["v"], dtype=np.float64).reshape(c["shape"])
    axis = c["axis"] % x.ndim
    sizes = c["sizes"]
    if len(sizes) == 1:
        k = sizes[0]
        sizes = [x.shape[axis] // k] * k
        plain = np.split(x, k, axis=axis)
    else:
        plain = None
    cuts = np.cumsum(sizes)[:-1]
    pieces = [np.take(x, range(s - n, s), axis=axis) for s, n in zip(np.cumsum(sizes), sizes)]
    if plain is None:
        plain = np.split(x, cuts, axis=axis)
    for a, b in zip(pieces, plain):
        assert np.array_equal(a, b), "numpy.split differs"
    return pieces


MODELS = {"slice": shape_slice, "sizeslice": size_slice, "split": split}


def main():
    if sys.argv[1] == "args":
        with open(sys.argv[3], "w") as out:
            for c in json.load(open(sys.argv[2])):
                begin, end = size_window(c)
                out.write(" ".join(map(str, begin)) + " | " + " ".join(map(str, end)) + "\n")
        return
    with open(sys.argv[2], "w") as out:
        for c in json.load(open(sys.argv[1])):
            for y in MODELS[c["op"]](c):
                out.write(" ".join(repr(float(v)) for v in y.ravel()) + "\n")


if __name__ == "__main__":
    main()
