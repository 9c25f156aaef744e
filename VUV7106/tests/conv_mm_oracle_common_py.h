// Python helpers both numpy models of the matrix unit share: case-file
// reading, element widths, the widening of the float input forms, the
// narrowing of float results and the integer model of the adder tree that
// sums 32 products at a time. The models append their own part to this text.
#ifndef CONV_MM_ORACLE_COMMON_PY_H_
#define CONV_MM_ORACLE_COMMON_PY_H_

static const char kConvMmOracleCommon[] = R"PY(
import os
import numpy as np

def rd(d, name, dt):
    return np.fromfile(os.path.join(d, name), dtype=dt)

def params(d):
    p = {}
    for line in open(os.path.join(d, 'params.txt')):
        k, v = line.split()
        p[k] = int(v)
    return p

ESZ = {0: 1, 1: 2, 2: 4, 3: 2, 4: 4, 5: 2}
RAW = {1: np.uint8, 2: np.uint16, 4: np.uint32}

def widen(a, prec):
    if prec == 2:
        return a.astype(np.uint32).view(np.float32)
    if prec == 1:
        return a.astype(np.uint16).view(np.float16).astype(np.float32)
    return (a.astype(np.uint32) << 16).view(np.float32)

def narrow(acc, op):
    if op == 1:
        return acc.astype(np.float16).view(np.uint16).astype(np.uint32)
    if op == 5:
        b = acc.view(np.uint32).astype(np.uint64)
        return ((b + 0x7FFF + ((b >> 16) & 1)) >> 16).astype(np.uint32)
    return acc.view(np.uint32)

def addtree(v):
    b = v.view(np.uint32).astype(np.int64)
    e = (b >> 23) & 0xFF
    f = b & 0x7FFFFF
    s = b >> 31
    emax = e.max(axis=1)
    d = emax[:, None] - e
    m = np.where((e > 0) & (d <= 25), ((f + (1 << 23)) * 2) >> np.minimum(d, 40), 0)
    S = np.where(s == 1, -m, m).sum(axis=1)
    sign = (S < 0).astype(np.int64)
    M = np.abs(S)
    pb = np.zeros_like(M)
    for j in range(1, 40):
        pb += ((M >> j) > 0).astype(np.int64)
    E = pb + emax - 24
    lo = pb <= 23
    frac_lo = (M << np.maximum(23 - pb, 0)) & 0x7FFFFF
    sh = np.maximum(pb - 23, 0)
    q = M >> sh
    rem = M & ((np.int64(1) << sh) - 1)
    half = np.where(sh > 0, np.int64(1) << np.maximum(sh - 1, 0), 0)
    up = (sh > 0) & ((rem > half) | ((rem == half) & ((q & 1) == 1)))
    q = q + up
    carry = (q >= (1 << 24)).astype(np.int64)
    q = np.where(carry == 1, q >> 1, q)
    E2 = np.where(lo, E, E + carry)
    frac = np.where(lo, frac_lo, q & 0x7FFFFF)
    res = (sign << 31) | (np.clip(E2, 0, 255) << 23) | frac
    res = np.where(lo & (E <= 0), sign << 31, res)
    res = np.where(E2 > 254, (sign << 31) | (0xFF << 23), res)
    res = np.where((S == 0) | (emax == 0), 0, res)
    return res.astype(np.uint32).view(np.float32)
)PY";

#endif  // CONV_MM_ORACLE_COMMON_PY_H_
