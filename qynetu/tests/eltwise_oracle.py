"""Integer model of the 8-bit residual sum: each bottom times its 8-bit
multiplier, shifted right rounding halves upwards and saturated to 16 bits
(signed for a signed bottom); the scaled bottoms added in order, every
partial sum saturated to 16 bits (signed once a signed term took part) and
the last one to the top's type.

Usage: eltwise_oracle.py CASES.json RESULTS.json; each case holds "xs" (one
list per bottom), "signed" (per bottom), "mul", "rshift" and "out" ([lo, hi]).
"""
import json
import sys

import numpy as np


def sat(x, signed):
    lo, hi = (-32768, 32767) if signed else (0, 65535)
    return np.clip(x, lo, hi)


def eltwise(c):
    terms = []
    for x, s, m, r in zip(c["xs"], c["signed"], c["mul"], c["rshift"]):
        p = np.asarray(x, dtype=np.int64) * m
        if r > 0:
            p = (p + (1 << (r - 1))) >> r
        terms.append((sat(p, s), s))
    total, signed = terms[0]
    for k, (p, s) in enumerate(terms[1:], start=1):
        signed = signed or s
        total = total + p
        if k < len(terms) - 1:
            total = sat(total, signed)
    lo, hi = c["out"]
    return np.clip(total, lo, hi)


cases = json.load(open(sys.argv[1]))
json.dump([[int(v) for v in eltwise(c)] for c in cases], open(sys.argv[2], "w"))
