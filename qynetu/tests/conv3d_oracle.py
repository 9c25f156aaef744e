"""Reference values of 3-D convolutions and transposed convolutions.

Usage: conv3d_oracle.py CASES.json RESULTS.txt
Each case gives its input and weights (after their zero points), the
framework's weight layout, leading and trailing pads per axis (depth,
height, width), strides, dilations and groups; PyTorch computes the sums in
float64 (exact for these integers). "float" cases end there; "layer" cases
shift the sums right rounding halves up, "v10" cases take the 32-bit sum
times each channel's multiplier shifted right (halves up) plus the output
zero point; both saturate to the output's range. One line of values per case.
"""
import json
import sys

import numpy as np
import torch
import torch.nn.functional as F


def rshift(x, n):
    x = np.asarray(x, dtype=np.int64)
    n = np.asarray(n, dtype=np.int64)
    half = np.where(n > 0, np.left_shift(np.int64(1), np.maximum(n - 1, 0)), 0)
    return np.where(n > 0, np.right_shift(x + half, np.maximum(n, 0)), x)


def wrap32(x):
    return ((np.asarray(x, dtype=np.int64) + 2**31) % 2**32) - 2**31


def run(c):
    x = torch.tensor(c["x"], dtype=torch.float64).reshape(c["xshape"]) - c.get("izp", 0)
    w = torch.tensor(c["w"], dtype=torch.float64).reshape(c["wshape"]) - c.get("kzp", 0)
    lead, trail = c["lead"], c["trail"]
    if c["kind"] == "conv":
        # F.pad takes the last axis first.
        xp = F.pad(x, (lead[2], trail[2], lead[1], trail[1], lead[0], trail[0]))
        y = F.conv3d(xp, w, None, c["stride"], 0, c["dil"], c["group"])
    else:
        full = F.conv_transpose3d(x, w, None, c["stride"], 0, 0, c["group"], c["dil"])
        d, h, wd = full.shape[2:]
        y = full[:, :, lead[0]:d - trail[0], lead[1]:h - trail[1], lead[2]:wd - trail[2]]
    oc = y.shape[1]
    if c.get("b") is not None:
        y = y + torch.tensor(c["b"], dtype=torch.float64).reshape(1, oc, 1, 1, 1)
    if c["mode"] == "float":
        return y.flatten().tolist()
    acc = np.rint(y.numpy()).astype(np.int64)
    lo, hi = c["out"]
    if c["mode"] == "layer":
        return np.clip(rshift(acc, c["shift"]), lo, hi).ravel().tolist()
    mul = np.array(c["mul"], dtype=np.int64).reshape(1, oc, 1, 1, 1)
    s = np.array(c["shifts"], dtype=np.int64).reshape(1, oc, 1, 1, 1)
    return np.clip(rshift(wrap32(acc) * mul, s) + c["offset"], lo, hi).ravel().tolist()


with open(sys.argv[2], "w") as out:
    for case in json.load(open(sys.argv[1])):
        out.write(" ".join(repr(float(v)) for v in run(case)) + "\n")
