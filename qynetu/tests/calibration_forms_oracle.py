"""Independent model of the calibrated 8-bit fields of Active, Scale and
ConstBinary product layers, from the bottom's scale and the top's threshold.

Usage: calibration_forms_oracle.py CASES.json RESULTS.txt
Each case gives one line of numbers:
- active: the top's scale and 1 for an unsigned top (0 signed). The table
  maps the bottom's 256 codes q * s_in; the top's range is that of the
  function over them (non-finite values left out), 255 steps of the largest
  value when none is negative, else 127 steps of the largest magnitude.
  In the asymmetric form ("asym"), the codes are (q - z_in) s_in and the
  top's scale and zero point spread the range, widened to hold 0, over the
  256 signed codes: s = (hi - lo) / 255, z = round(-128 - lo / s).
- scale: per channel the 8-bit multiplier, the 16-bit bias and the right
  shift: the largest shift r <= 31 with round(g s_in / s_out 2^r) within
  +-127 and round(b / s_out 2^r) within +-32767.
- coeff: the bottom's multiplier and right shift and the 16-bit coefficient
  of a binary layer with a coefficient blob w: values w / s_out 2^r (for a
  product w s_in / s_out 2^r, the multiplier 1), the largest r <= 31 that
  holds them in +-32767 and the bottom's s_in / s_out 2^r in 1..255.
- bmm: the requantising multiplier and right shift of a batch matmul (the
  accumulator's scale s_a s_b over s_out as m / 2^r, m below 2^21, r <= 31
  as large as that allows), the stored operand's 8-bit values (scale: its
  largest magnitude over 127) and the 32-bit bias at the accumulator's scale.
- select: per branch bottom its multiplier and right shift (s_k / s_out as
  m / 2^r, m in 1..255, r <= 31 as large as that allows), then per constant
  branch its byte round(v / s_out) within -128..127; the top is signed.
- mul: the multiplier and right shift of x * B: |B| s_in / s_out as m / 2^r,
  m within 1..255 (1..128 for a negative B, whose multiplier is -m), the
  largest such r <= 31.
Functions in float32 through numpy; rounding half away from zero.
"""
import json
import sys

import numpy as np


def round_away(v):
    return float(np.sign(v) * np.floor(abs(v) + 0.5))


def function(kind, x, p):
    x = x.astype(np.float32)
    with np.errstate(all="ignore"):
        if kind == "TANH":
            return np.tanh(x)
        if kind == "EXP":
            return np.exp(x)
        if kind == "SIGMOID":
            return np.float32(1) / (np.float32(1) + np.exp(-x))
        if kind == "SOFT_PLUS":
            beta, threshold = np.float32(p[0]), np.float32(p[1])
            soft = np.log(np.float32(1) + np.exp(beta * x)) / beta
            return np.where(x * beta > threshold, x, soft)
        if kind == "LN":
            return np.log(x)
        if kind == "SQUARE":
            return x * x
    raise ValueError("no model of " + kind)


def active(c):
    first = 0 if c["unsigned_in"] else -128
    q = np.arange(first, first + 256, dtype=np.float32) - np.float32(c.get("z_in", 0))
    y = function(c["type"], q * np.float32(c["s_in"]), c.get("p", [0, 0, 0])).astype(np.float64)
    y = y[np.isfinite(y)]
    lo, hi = y.min(), y.max()
    if c.get("asym", False):
        lo, hi = min(0.0, lo), max(0.0, hi)
        s = (hi - lo) / 255.0
        return [s, min(127.0, max(-128.0, round_away(-128.0 - lo / s)))]
    unsigned = lo >= 0 or c.get("relu_follows", False)
    s = max(hi, 0.0) / 255.0 if unsigned else max(abs(lo), abs(hi)) / 127.0
    return [s, 1 if unsigned else 0]


def scale(c):
    s_out = c["th"] / (255.0 if c["relu_follows"] else 127.0)
    ms, bs, rs = [], [], []
    for g, b in zip(c["g"], c["b"]):
        f, bb = g * c["s_in"] / s_out, b / s_out
        r = 31
        while abs(round_away(f * 2.0**r)) > 127 or abs(round_away(bb * 2.0**r)) > 32767:
            r -= 1
        assert r >= 0
        ms.append(round_away(f * 2.0**r))
        bs.append(round_away(bb * 2.0**r))
        rs.append(r)
    return ms + bs + rs


def mul(c):
    b = c["b"]
    s_out = c["th"] / (255.0 if c["unsigned_top"] else 127.0)
    f = abs(b) * c["s_in"] / s_out
    top = 255 if b > 0 else 128
    for r in range(31, -1, -1):
        m = round_away(f * 2.0**r)
        if 1 <= m <= top:
            return [m if b > 0 else -m, r]
    raise AssertionError("no multiplier")


def coeff(c):
    s_out = c["th"] / (255.0 if c["unsigned_top"] else 127.0)
    product = c["op"] == "mul"
    unit = c["s_in"] / s_out if product else 1.0 / s_out
    largest = max(abs(v) for v in c["w"])

    def fits(r):
        return round_away(largest * unit * 2.0**r) <= 32767

    m, r = 1, None
    for s in range(31, -1, -1):
        if product:
            if fits(s):
                r = s
                break
        else:
            v = round_away(c["s_in"] / s_out * 2.0**s)
            if 1 <= v <= 255 and fits(s):
                m, r = v, s
                break
    assert r is not None
    values = [min(32767, max(-32768, round_away(v * unit * 2.0**r))) for v in c["w"]]
    return [m, r] + values


def bmm(c):
    s_out = c["th"] / (255.0 if c["unsigned_top"] else 127.0)
    w = np.asarray(c.get("w", []), dtype=np.float64)
    s_w = np.abs(w).max() / 127.0 if w.size else 1.0
    s_acc = c["s_a"] * (c["s_b"] if "s_b" in c else s_w)
    f = s_acc / s_out
    shift = 31
    while shift > 0 and f * 2.0**shift >= 2.0**21:
        shift -= 1
    q = [min(127, max(-128, round_away(v / s_w))) for v in w]
    return [round_away(f * 2.0**shift), shift] + q + [round_away(b / s_acc) for b in c["bias"]]


def select(c):
    s_out = c["th"] / 127.0
    ms, rs = [], []
    for s_k in c["s_branches"]:
        for r in range(31, -1, -1):
            m = round_away(s_k / s_out * 2.0**r)
            if 1 <= m <= 255:
                ms.append(m)
                rs.append(r)
                break
    consts = [min(127, max(-128, round_away(v / s_out))) for v in c["consts"]]
    return ms + rs + consts


def main():
    cases = json.load(open(sys.argv[1]))
    models = {"active": active, "scale": scale, "mul": mul, "coeff": coeff, "bmm": bmm, "select": select}
    with open(sys.argv[2], "w") as out:
        for c in cases:
            out.write(" ".join(repr(float(v)) for v in models[c["kind"]](c)) + "\n")


if __name__ == "__main__":
    main()
