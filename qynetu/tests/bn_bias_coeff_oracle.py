"""Integer and float models of the BatchNorm, BN and Bias layers.

8-bit scale and bias ("scale_bias", BatchNorm and BN): per channel c,
s16(s16(x * m[c]) + a[c]) shifted right by shifts[c] rounding halves up (a
negative shift shifts left), clipped to "out". 8-bit Bias ("bias8"):
clip(s(x * m) + b) >> r rounding halves up, to "out", s the 16-bit range
("wide": signed or not), b broadcast from "bshape". Float: "batchnorm_float"
(x - mean / f) / sqrt(var / f + eps), 1 / f taken as 0 for f = 0;
"bn_float" x * scale + shift, normalised first in mode 2; "bias_float" x + b.

Usage: bn_bias_coeff_oracle.py CASES.json RESULTS.txt (one line of values a
case).
"""
import json
import sys

import numpy as np


def half_up(v, r):
    if r > 0:
        return (v + (1 << (r - 1))) >> r
    return v << -r if r < 0 else v


def channel(c, values, dtype):
    shape = [1] * len(c["xshape"])
    shape[1] = c["xshape"][1]
    return np.asarray(values, dtype=dtype).reshape(shape)


def run(c):
    kind = c["kind"]
    if kind in ("scale_bias", "bias8"):
        x = np.asarray(c["x"], dtype=np.int64).reshape(c["xshape"])
        lo, hi = c["out"]
        if kind == "scale_bias":
            p = np.clip(x * channel(c, c["m"], np.int64), -32768, 32767)
            s = np.clip(p + channel(c, c["a"], np.int64), -32768, 32767)
            y = np.empty_like(s)
            for k, r in enumerate(c["shifts"]):
                y[:, k] = half_up(s[:, k], r)
            return np.clip(y, lo, hi).ravel()
        wlo, whi = (-32768, 32767) if c["wide"] else (0, 65535)
        p = np.clip(x * c["m"], wlo, whi)
        b = np.asarray(c["b"], dtype=np.int64).reshape(c["bshape"])
        return np.clip(half_up(p + b, c["r"]), lo, hi).ravel()
    x = np.asarray(c["x"], dtype=np.float64).reshape(c["xshape"])
    if kind == "batchnorm_float":
        s = 0.0 if c["factor"] == 0 else 1.0 / c["factor"]
        mean = channel(c, c["mean"], np.float64) * s
        var = channel(c, c["var"], np.float64) * s
        return ((x - mean) / np.sqrt(var + c["eps"])).ravel()
    if kind == "bn_float":
        if c["mode"] == 2:
            x = (x - channel(c, c["mean"], np.float64)) / np.sqrt(
                channel(c, c["var"], np.float64) + c["eps"])
        return (x * channel(c, c["scale"], np.float64) +
                channel(c, c["shift"], np.float64)).ravel()
    b = np.asarray(c["b"], dtype=np.float64).reshape(c["bshape"])
    return (x + b).ravel()


cases = json.load(open(sys.argv[1]))
with open(sys.argv[2], "w") as out:
    for case in cases:
        out.write(" ".join(repr(float(v)) for v in run(case)) + "\n")
