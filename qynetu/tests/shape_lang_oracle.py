#!/usr/bin/python3
"""Numpy models of the shape layers lowered to single graph-language
operations: reshape to a shape tensor, element-type conversion, constants,
inserted axes, tiling and round/ceil/floor.

  shape_lang_oracle.py CASES.json RESULTS.txt
      per case a line of the top's values. A case holds "kind", "x" (flat
      values) and "shape", and by kind: assign: "dims" (the shape tensor's
      values, numpy reshape codes 0 and -1 as the layer reads them); cast:
      "to" ("i32" or "fp32"); const: "values"; expand: "axis", "ndims";
      tile: "reps"; unary: "method" (10 round, 11 ceil, 12 floor).
"""
import json
import sys

import numpy as np


def half_away(x):
    # numpy's own rounding (np.round, np.rint) takes halves to even.
    return np.copysign(np.floor(np.abs(x) + 0.5), x)


def to_i32(x):
    return np.clip(half_away(x), -2**31, 2**31 - 1).astype(np.int64)


def run(case):
    x = np.array(case.get("x", []), dtype=np.float64).reshape(case.get("shape", [0]))
    kind = case["kind"]
    if kind == "assign":
        dims = [x.shape[i] if d == 0 else d for i, d in enumerate(case["dims"])]
        return x.reshape(dims)
    if kind == "cast":
        return to_i32(x) if case["to"] == "i32" else x.astype(np.float32)
    if kind == "const":
        return np.array(case["values"], dtype=np.float64)
    if kind == "expand":
        axis, n = case["axis"], case["ndims"]
        if axis < 0:
            axis += x.ndim + 1
        return x.reshape(x.shape[:axis] + (1,) * n + x.shape[axis:])
    if kind == "tile":
        return np.tile(x, case["reps"])
    if kind == "unary":
        m = case["method"]
        if m == 10:
            halves = x[np.abs(x - np.trunc(x)) == 0.5]
            # The rows hold halves, where the rule matters.
            assert halves.size == 0 or np.any(half_away(halves) != np.round(halves))
            return half_away(x)
        return np.ceil(x) if m == 11 else np.floor(x)
    raise ValueError(kind)


def main():
    cases = json.load(open(sys.argv[1]))
    with open(sys.argv[2], "w") as out:
        for case in cases:
            y = run(case)
            out.write(" ".join(repr(float(v)) for v in np.asarray(y).reshape(-1)) + "\n")


if __name__ == "__main__":
    main()
