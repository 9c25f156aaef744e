"""Independent models of the Scale and PReLU layers.

Usage: scale_prelu_oracle.py CASES.json RESULTS.txt
8-bit cases are computed in int64 from the layers' integer arithmetic
(products, sums, right shifts rounding halves upwards, saturation to each
intermediate's and the output's range); float cases with torch in float32.
Each result is one line of numbers.
"""
import json
import sys

import numpy as np


def rshift(x, n):
    """x / 2^n rounded half up for n > 0; x * 2^-n for n < 0."""
    x = np.asarray(x, dtype=np.int64)
    n = np.broadcast_to(np.asarray(n, dtype=np.int64), x.shape)
    half = np.where(n > 0, np.left_shift(np.int64(1), np.maximum(n - 1, 0)), 0)
    right = np.right_shift(x + half, np.maximum(n, 0))
    left = np.left_shift(x, np.maximum(-n, 0))
    return np.where(n >= 0, right, left)


def per_channel(values, shape):
    """A [C] list broadcast over axis 1 of an NCHW shape."""
    return np.asarray(values, dtype=np.int64).reshape(1, -1, *([1] * (len(shape) - 2)))


def scale(c):
    shape = c["xshape"]
    x = np.asarray(c["x"], dtype=np.int64).reshape(shape)
    lo, hi = c["out"]
    if c["mode"] == "identity":
        return np.clip(x, lo, hi)
    s = per_channel(c["s"], shape)
    b = per_channel(c["b"] if c["b"] is not None else [0] * len(c["s"]), shape)
    r = per_channel(c["shifts"], shape)
    if c["mode"] == "v10":
        return np.clip(rshift(x * s + b, r), lo, hi)
    # The symmetric form keeps the product and the sum in 16 bits.
    t = np.clip(np.clip(x * s, -32768, 32767) + b, -32768, 32767)
    return np.clip(rshift(t, r), lo, hi)


def prelu(c):
    shape = c["xshape"]
    x = np.asarray(c["x"], dtype=np.int64).reshape(shape)
    lo, hi = c["out"]
    if c["unsigned"]:
        return np.clip(x, lo, hi)
    s = np.int64(c["slope"][0]) if c["shared"] else per_channel(c["slope"], shape)
    z = c["z"]
    low = np.clip(np.minimum(x, z) - z, -128, 127)
    scaled = np.clip(rshift(low * s, c["r"]), -128, 127)
    return np.clip(np.clip(np.maximum(x, z) + scaled, -128, 127), lo, hi)


def float_case(c):
    import torch
    x = torch.tensor(c["x"], dtype=torch.float32).reshape(c["xshape"])
    w = torch.tensor(c["w"], dtype=torch.float32)
    if c["kind"] == "prelu_float":
        return torch.nn.functional.prelu(x, w).flatten().tolist()
    w = w.reshape(1, -1, *([1] * (len(c["xshape"]) - 2)))
    y = x * w
    if c["b"] is not None:
        y = y + torch.tensor(c["b"], dtype=torch.float32).reshape(w.shape)
    return y.flatten().tolist()


kinds = {"scale": scale, "prelu": prelu, "scale_float": float_case, "prelu_float": float_case}
with open(sys.argv[2], "w") as out:
    for c in json.load(open(sys.argv[1])):
        values = np.asarray(kinds[c["kind"]](c)).ravel().tolist()
        out.write(" ".join(repr(v) for v in values) + "\n")
