// Independent model of the matrix-multiply tests, run on Debian's Python:
// integer forms in exact Python integers with explicit wrap-around, float
// forms as numpy float32 steps in the unit's order (two alternating
// accumulators; chunks of 32 through an integer model of the adder tree),
// and a float64 matmul as the order-free reference.
#ifndef MM_ORACLE_PY_H_
#define MM_ORACLE_PY_H_

static const char kMmOracle[] = R"PY(
import os
import numpy as np

ESZ = {0: 1, 1: 2, 2: 4, 3: 2, 4: 4, 5: 2}
RAW = {1: np.uint8, 2: np.uint16, 4: np.uint32}

def rd(d, name, dt):
    return np.fromfile(os.path.join(d, name), dtype=dt)

def params(d):
    p = {}
    for line in open(os.path.join(d, 'params.txt')):
        k, v = line.split()
        p[k] = int(v)
    return p

def sx(v, bits, signed):
    v = int(v)
    return v - (1 << bits) if signed and v >= (1 << (bits - 1)) else v

def wrap(v, bits):
    v %= 1 << bits
    return v - (1 << bits) if v >= (1 << (bits - 1)) else v

def rsr(v, k, mode):
    if k <= 0:
        return v
    k = min(k, 63)
    q = v >> k
    r = v - (q << k)
    h = 1 << (k - 1)
    up = {0: r > h or (r == h and q & 1 == 1), 1: (r >= h) if v >= 0 else (r > h),
          2: v < 0 and r != 0, 3: False, 4: r != 0, 5: r >= h, 6: r > h}.get(mode, False)
    return q + 1 if up else q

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

def save_ref(d, Lf, Rf, extra_abs, extra):
    ref = Lf.astype(np.float64) @ Rf.astype(np.float64) + extra
    mag = np.abs(Lf.astype(np.float64)) @ np.abs(Rf.astype(np.float64)) + extra_abs
    ref.tofile(os.path.join(d, 'ref64.bin'))
    mag.tofile(os.path.join(d, 'mag64.bin'))

def mm(d, p):
    M, K, N, lr, yp, eu = p['M'], p['K'], p['N'], p['lr_prec'], p['y_prec'], p['eu']
    L = rd(d, 'L.bin', RAW[ESZ[lr]]).reshape(M, K)
    R = rd(d, 'R.bin', RAW[ESZ[lr]]).reshape(K, N)
    old = rd(d, 'old.bin', np.uint32).reshape(M, N)
    out = np.zeros((M, N), np.uint32)
    add = p['add_result']
    if eu == 1 and lr == 2:
        Lf, Rf = widen(L, 2), widen(R, 2)
        bias = rd(d, 'opd2.bin', np.uint32).view(np.float32)
        A = np.repeat(bias[None, :], M, axis=0).astype(np.float32)
        B = old.view(np.float32).copy() if add else np.zeros((M, N), np.float32)
        s = 2 if add else 1
        for k in range(K):
            prod = Lf[:, k][:, None] * Rf[k, :][None, :]
            if (s + k) % 2 == 1:
                B = B + prod
            else:
                A = A + prod
        oldf = old.view(np.float32) if add else np.zeros((M, N), np.float32)
        save_ref(d, Lf, Rf, np.abs(bias)[None, :] + np.abs(oldf), bias[None, :] + oldf)
        return (A + B).view(np.uint32)
    bits = 8 * ESZ[lr]
    if eu == 1:
        signed = p['L_sign'] or p['R_sign']
        shift = rd(d, 'opd2.bin', np.uint8) if lr == 4 else None
        for i in range(M):
            for j in range(N):
                acc = sum(sx(L[i, k], bits, p['L_sign']) * sx(R[k, j], bits, p['R_sign'])
                          for k in range(K))
                if lr != 4:
                    out[i, j] = acc % (1 << 32)
                    continue
                acc = wrap(acc, 64) if signed else acc % (1 << 64)
                v = sx(shift[j], 8, p['opd2_sign'])
                if v < 0:
                    acc = rsr(acc, -v, p['round_mode'])
                else:
                    acc = (acc << (v % 64)) % (1 << 64)
                    acc = wrap(acc, 64) if signed else acc
                if signed:
                    acc = max(-(1 << 31), min((1 << 31) - 1, acc))
                else:
                    acc = min(acc, (1 << 32) - 1)
                out[i, j] = acc % (1 << 32)
        return out
    # quantised, EU types 2 and 3
    bias = rd(d, 'opd2.bin', np.uint16)
    any_sign = p['L_sign'] or p['R_sign'] or p['opd2_sign']
    out_signed = False if eu == 3 else bool(any_sign)
    ybits = 8 if yp == 0 else 16
    lo, hi = ((-(1 << (ybits - 1)), (1 << (ybits - 1)) - 1) if out_signed else (0, (1 << ybits) - 1))
    for i in range(M):
        for j in range(N):
            acc = 0
            if add:
                v = sx(old[i, j] & 0xFFFF, 16, any_sign)
                v = wrap(v << (p['lshift'] % 64), 64)
                acc = max(-(1 << 31), min((1 << 31) - 1, v))
            acc = wrap(acc + sum(sx(L[i, k], 8, p['L_sign']) * sx(R[k, j], 8, p['R_sign'])
                                 for k in range(K)), 32)
            acc = wrap(acc + sx(bias[j], 16, p['opd2_sign']), 32)
            if eu == 3:
                acc = max(acc, 0)
            if p['rshift'] > 0:
                acc = wrap((acc >> (p['rshift'] - 1)) + 1, 32) >> 1
            out[i, j] = max(lo, min(hi, acc)) % (1 << ybits)
    return out

def mm2(d, p):
    M, K, N, lr, yp = p['M'], p['K'], p['N'], p['lr_prec'], p['y_prec']
    L = rd(d, 'L.bin', RAW[ESZ[lr]]).reshape(M, K)
    R = rd(d, 'R.bin', RAW[ESZ[lr]]).reshape(K, N)
    old = rd(d, 'old.bin', np.uint32).reshape(M, N)
    add = p['add_result']
    if lr == 0:
        zp = rd(d, 'zp.bin', np.uint8)
        out = np.zeros((M, N), np.uint32)
        for i in range(M):
            for n in range(N):
                acc = sx(old[i, n], 32, True) if add else 0
                z = sx(zp[n], 8, p['R_sign'])
                acc += sum(sx(L[i, k], 8, p['L_sign']) * (sx(R[k, n], 8, p['R_sign']) - z)
                           for k in range(K))
                out[i, n] = acc % (1 << 32)
        return out
    Lf, Rf = widen(L, lr), widen(R, lr)
    acc = old.view(np.float32).copy() if add else np.zeros((M, N), np.float32)
    for k0 in range(0, K, 32):
        n = min(32, K - k0)
        prods = Lf[:, None, k0:k0 + n] * Rf.T[None, :, k0:k0 + n]
        acc = addtree(prods.reshape(-1, n)).reshape(M, N) + acc
    oldf = old.view(np.float32) if add else np.zeros((M, N), np.float32)
    save_ref(d, Lf, Rf, np.abs(oldf), oldf)
    return narrow(acc.astype(np.float32), yp)

for name in sorted(os.listdir('.')):
    if name.startswith('case'):
        p = params(name)
        res = mm(name, p) if p['kind'] == 1 else mm2(name, p)
        np.asarray(res).astype(np.uint32).tofile(os.path.join(name, 'expected.bin'))
)PY";

#endif  // MM_ORACLE_PY_H_
