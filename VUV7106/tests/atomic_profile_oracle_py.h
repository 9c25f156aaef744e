// Python model of the cycle estimators, written from the cost formulas: exact
// integers with an explicit 32-bit wrap, numpy.float32 for the
// single-precision steps. Reads "cases.txt" (kind, switch state, arguments)
// and writes one line per case to "expected.txt":
//   cycles bytes direction src_dtype dst_dtype op_rate(hex) is_gdma
#ifndef ATOMIC_PROFILE_ORACLE_PY_H_
#define ATOMIC_PROFILE_ORACLE_PY_H_

// Holds the Python program that the estimator test writes to disk and runs for its expected
// results. The first field of a case line picks a function through KINDS, and the integers from
// the third field on become its arguments. Compute kinds build their result in bd, which derives
// the rate from the cycles; transfers end in dma, where f2u truncates a float cycle count. Integer
// products wrap at a fixed width: p32(65536, 65536) is 0. Single-precision steps are rounded one
// by one, so regrouping factors can change the truncated count. Output keeps the input order,
// which the test relies on.
static const char kAtomicProfileOracle[] = R"PY(
import numpy as np
np.seterr(all='ignore')
F = np.float32
M64 = (1 << 64) - 1

def w32(x):
    x &= 0xFFFFFFFF
    return x - (1 << 32) if x >= (1 << 31) else x

def p32(*xs):
    r = 1
    for x in xs:
        r = w32(r * x)
    return r

def p64(*xs):
    r = 1
    for x in xs:
        r = (r * x) & M64
    return r

def s64(u):
    return u - (1 << 64) if u >= (1 << 63) else u

def tdiv(a, b):
    q = abs(a) // b
    return -q if a < 0 else q

def lane(a):
    return (a & 0xFFFFFFFF) >> 18

def groups(c, a):
    return w32(c + lane(a) + 63) >> 6

def bank(a):
    return (a & 0xFFFFFFFF) >> 14

EU = {0: 64, 1: 32, 2: 16, 3: 32, 4: 16, 5: 32}
LOG = {64: 6, 32: 5, 16: 4, 1: 0}

def ceil_eu(x, eu):
    return w32(x + eu - 1) >> LOG[eu]

def cdiv(x, eu):
    return tdiv(w32(eu + x - 1), eu)

def rate(ops, cycles):
    return np.float64(np.float64(ops) * 1e-6 * 1000) / np.float64(float(cycles))

def bd(cycles, ops):
    return (cycles & M64, 0, 0, 0, 0, rate(ops, cycles & M64), 0)

def f2u(f):
    f = F(f)
    if np.isnan(f):
        return 1 << 63
    if float(f) >= 2.0 ** 63:
        g = F(f - F(2.0 ** 63))
        if float(g) >= 2.0 ** 63:
            return 1 << 63
        return int(float(g)) ^ (1 << 63)
    if float(f) < -(2.0 ** 63):
        return 1 << 63
    return int(float(f)) & M64

def size(t):
    return 1 if t == 0 else 2 if t in (1, 3, 5) else 4

def derate(bw, r):
    if r <= 255:
        return F(np.float64(F(bw * F(r))) * 0.00390625)
    return bw

def dma(cyc, nbytes, d, s, t, g=1):
    return (f2u(cyc), nbytes & M64, d, s, t, np.float64(0.0), g)

def wide_bw(d):
    return F(64.0) if (d & 0xFFFFFFFF) <= 2 else F(32.0)

def conv(n, oc, oh, ow, ic, kh, kw, prec):
    pix = p32(oh, ow)
    if prec == 0:
        icg, per = w32(ic + 63) >> 6, w32(pix + 3) >> 2
    elif prec in (1, 3, 5):
        icg, per = w32(ic + 31) >> 5, w32(pix + 3) >> 2
    elif prec in (2, 4):
        icg, per = ic, w32(pix + 15) >> 4
    else:
        icg, per = 1, pix
    return bd(p64(kh, kw, n, w32(oc + 63) >> 6, icg, per), 2.0 * oc * n * oh * ow * kh * kw * ic)

def pool(n, c, oh, ow, kh, kw, sh, sw, kind, addr, prec):
    eu = EU.get(prec, 1)
    per = p32(oh, ceil_eu(ow, eu)) if kh == 1 else ceil_eu(p32(oh, ow), eu)
    k = p32(kh, kw)
    mul = w32(k - 1) if kind in (4, 7) else w32(2 * k - 1)
    return bd(p64(kh, kw, n, groups(c, addr), per, 3 if (sh >= 2 and sw >= 2) else 1),
              float(n) * c * oh * ow * mul)

def mm(rows, rc, rw, llw, lc, lw, kg, prec, y, bias, trans, add):
    K = kg if trans else w32(llw + p32(lc - 1, lw))
    extra = (bias != 0) + (add != 0)
    eu = {0: 64, 2: 16, 4: 16, 3: 32}.get(prec, 1)
    return bd(p64(rows, groups(rc, y), w32(K + extra), ceil_eu(rw, eu)),
              float(p32(rows, rc, rw, w32(2 * K - 1 + extra))))

def mm2(a, b, c, d, op, prec, add):
    eu = {0: 64, 1: 32, 5: 32}.get(prec, 1)
    if op == 4:
        K = c
    elif op in (5, 6):
        K = d
    else:
        return bd(0, 0.0)
    cyc = p32(w32(a + 63) >> 6, w32(b + 3) >> 2, cdiv(K, eu))
    return bd(cyc, float(p32(a, b, w32(2 * K - 1 + (add != 0)))))

def fused_linear(n, c, h, w, prec, addr):
    eu = {2: 16, 1: 32, 5: 32}.get(prec, 1)
    return bd(p32(n, groups(c, addr), ceil_eu(p32(h, w), eu)), float(p32(2, n, c, h, w)))

def fused_cmp(n, c, h, w, prec, addr):
    eu = EU.get(prec, 1)
    return bd(p64(groups(c, addr), w32(2 * n), ceil_eu(p32(h, w), eu)), float(p32(n, c, h, w)))

def sfu(n, c, h, w, op, prec, tl, addr):
    factor = {12: tl, 13: tl, 15: 1, 17: 30}.get(op, 0)
    eu = {1: 32, 3: 32, 5: 32, 2: 16, 4: 16}.get(prec, 1)
    cyc = p32(groups(c, addr), n, ceil_eu(p32(h, w), eu), factor)
    r = bd(cyc, 0.0)
    return r[:5] + (np.float64(float(p32(n, c, h, w)) * 1e-6 * 1000) / np.float64(cyc), 0)

def vec_corr(a, b, c, d, addr, pa, pb, pr):
    eu = min(EU.get(pa, 1), EU.get(pb, 1), EU.get(pr, 1))
    return bd(p64(a, groups(b, addr), cdiv(p32(c, d), eu)), float(p32(a, b, c, d)))

def ar(N, C, H, W, rh, rw, rm, ah, aw, am, bh, bw_, bm, A, B, R, p0, p1, p2, it, op):
    eu = min(EU.get(p0, 1), EU.get(p1, 1), EU.get(p2, 1))
    A, B, R = A & 0xFFFFFFFF, B & 0xFFFFFFFF, R & 0xFFFFFFFF
    if op in (0, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12, 13, 15, 16, 20, 23, 27):
        ip = R == A or R == B
    elif op in (1, 6, 14, 21, 22, 26):
        ip = R == A
    else:
        ip = False
    def t(h, w, mode):
        if mode == 0:
            return 0
        if w > 1:
            return min(w, eu)
        if h == W or h == 0:
            return 1
        return cdiv(W, eu)
    tr, ta, tb = t(rh, rw, rm), t(ah, aw, am), t(bh, bw_, bm)
    base = p64(N, groups(C, R), cdiv(p32(H, W), eu))
    if op == 12:
        cyc = p64(base, max(w32(8 * it + 7), w32(ta + tb), tr))
    else:
        cyc = p64(base, max(max(w32(ta + tb), 1), tr), 2 if ip else 1)
    return bd(cyc, float(p32(N, C, H, W)))

def rqdq(A, B, R, n, c, h, w, mode):
    return bd(p64(tdiv(w32(p32(h, w) + 15), 16), n, groups(c, R), 2 if bank(A) == bank(R) else 1),
              float(p32(n, c, h, w)))

def cw_trans(n, c, h, w, prec, op):
    eu = EU.get(prec, 1)
    if op == 0:
        cyc, x = p64(n, h, ceil_eu(w, eu)), w
    elif op == 1:
        cyc, x = p64(n, h, ceil_eu(c, eu)), c
    else:
        cyc, x = 0, 0
    return bd(cyc, float(h) * n * x)

def sg(a, b, c, d, op, _u, addr):
    g = groups(b, addr)
    if op in (0, 1, 3, 4, 5, 6, 8, 9, 10):
        cyc = p64(a, c, g)
    elif op == 2:
        cyc = p64(a, c, d & 0xFFFF, d >> 16, g)
    elif op == 7:
        cyc = (s64(p64(a, c, g)) >> 2) & M64
    elif op in (13, 14, 16):
        cyc = (s64(p64(3, a, c, g)) >> 1) & M64
    elif op == 15:
        cyc = p64(3, a, c, g)
    else:
        cyc = 1
    return bd(cyc if cyc != 0 else 1, float(a) * b * c)

def sgl(n, c, w, lines, op, prec, addr):
    eu = EU.get(prec, 1)
    return bd(p64(cdiv(w, eu), groups(c, addr), 2, lines, n), float(c) * n * lines * w)

def lane_bc(n, sc, dc, h, w, prec, sa, da):
    eu = EU.get(prec, 1)
    return bd(p64(cdiv(p32(h, w), eu), n, groups(sc, da), 2 if bank(sa) == bank(da) else 1),
              float(dc) * n * h * w)

def static_bc(c, w, prec):
    return bd(cdiv(w, EU.get(prec, 1)), float(w) * c)

def dis_bc(c, prec):
    return bd(cdiv(c, EU.get(prec, 1)), float(c))

def gdma_tensor(n, c, h, w, _a, _b, dt, d, _c, _d, sws, dws, shs, dhs, _e, _f, _g, _h, se):
    if se == 0:
        sws = dws = 1
        shs = dhs = w
    bw = F(58.0) if d == 0 else F(44.0) if d == 1 else F(28.0)
    s = size(dt)
    unit = sws == 1 and dws == 1
    contig = shs == w and dhs == w
    if unit:
        bw = derate(bw, p32(w, h, s) if contig else p32(w, s))
    elif contig:
        bw = derate(bw, p32(w, h, s))
    else:
        bw = F(bw * F(s)) / F(256.0)
    nb = p32(n, c, h, w, s)
    return dma(F(np.float64(F(nb) / bw) * 1.073741824), nb, d, dt, dt)

def gdma_matrix(rows, cols, sec, _a, _b, dt, d, tr, *_r):
    s = size(dt)
    bw = derate(F(58.0) if d == 0 else F(44.0), p32(sec, s))
    bw = F(np.float64(bw) * (0.75 if tr != 0 else 1.0))
    return dma(F(F(F(cols) * F(rows)) * F(s)) / bw, p32(rows, cols, s), d, dt, dt)

def gdma_constant(n, c, h, w, _a, _b, dt, _c, _d, ws, hs, *_r):
    s = size(dt)
    r = w if ws == 1 else 1
    if hs == w:
        r = p32(w, h)
    bw = derate(F(58.0), p32(r, s))
    cyc = F(F(F(F(F(c) * F(n)) * F(h)) * F(w)) * F(s)) / bw
    return dma(cyc, p32(n, c, h, w, s), 0, dt, dt)

def gdma_general(count, _a, _b, dt, _c):
    s = size(dt)
    return dma(F(F(s) * F(count)) * F(0.015625), p32(count, s), 0, dt, dt)

def wide(n, c, h, w, sdt, ddt, d):
    s = max(size(sdt), size(ddt))
    cyc = F(F(F(F(F(c) * F(n)) * F(h)) * F(w)) * F(s)) / wide_bw(d)
    return dma(cyc, p32(n, c, h, w, s), d, sdt, ddt)

def gdma_cw_trans(n, c, h, w, _a, _b, dt, d, *_r):
    return wide(n, c, h, w, dt, dt, d)

def gdma_masked_sel(n, c, h, w, _a, _b, dt, d):
    return wide(n, c, h, w, dt, dt, d)

def gdma_nonzero(n, c, h, w, _a, _b, sdt, ddt, d):
    return wide(n, c, h, w, sdt, ddt, d)

def gdma_broadcast(n, h, w, _dc, _a, _b, dt, d, sws, dws, shs, dhs, *_r):
    s = size(dt)
    if shs == w and dhs == w:
        bw = derate(F(58.0), p32(w, h, s))
    elif sws == 1 and dws == 1:
        bw = derate(F(58.0), p32(w, s))
    else:
        bw = F(F(58.0) * F(s)) / F(256.0)
    cyc = F(F(F(F(h) * F(n)) * F(w)) * F(s)) / bw
    return dma(cyc, p32(n, h, w, s), d, dt, dt)

def gdma_gather(c, _h, w, rows, _a, _b, dt, d, *_r):
    s = size(dt)
    cyc = F(F(F(F(rows) * F(c)) * F(w)) * F(s)) / wide_bw(d)
    return dma(cyc, p32(c, rows, w, s), d, dt, dt)

def gdma_scatter(c, rows, w, _h, _a, _b, dt, d, *_r):
    return gdma_gather(c, 0, w, rows, 0, 0, dt, d)

def gdma_general_dma(n, c, h, w, _u0, c2, h2, w2, ddr, f1, f2, m, t, o, r, k,
                     s1w, s2w, s1h, s2h, s1c, s2c, s1n, _u1, _u2, dma_type):
    ddr &= M64
    if t == 1:
        J = 45 if k else 41
    else:
        J = 7 if k else (124 if t in (0, 2) else 3)
    q = 1 if (m or o) else (1 if (r or s1w != 1 or s2w != 1) else 0)
    fast = t in (1, 2) or (t == 0 and k == 0)
    if fast:
        bw, M, L = F(29.565), (1 if q else 2), 1
    else:
        bw, M, L = F(32.0), 1, (2 if (q == 0 and t != 3) else 1)
    if f1 == 2 or f2 == 2:
        e = 4
    elif f1 in (1, 3) or f2 in (1, 3):
        e = 2
    elif f1 == 0 or f2 == 0:
        e = 1
    else:
        e = 0
    l2 = 1 if (fast and ddr <= (1 << 32)) else 0
    O = 1 if w == 1 else s1w
    s1h_ = p32(w, O) if h == 1 else s1h
    s1c_ = p32(h, s1h_) if c == 1 else s1c
    s1n_ = p32(c, s1c_) if n == 1 else s1n
    if t in (0, 3):
        w2_ = p32(h2, w2) if s2h == w2 else w2
    elif s2h == w2 and s2c == p32(h2, w2):
        w2_ = p32(c2, h2, w2)
    elif s2h == w2:
        w2_ = p32(h2, w2)
    else:
        w2_ = w2
    if O != 1:
        S = w32(p32(w - 1, O) + 1)
    elif t in (1, 3):
        if s1h_ != w:
            S = w
        elif s1c_ != p32(h, s1h_):
            S = p32(h, s1h_)
        else:
            S = p32(c, h, s1h_)
    else:
        S = p32(h, s1h_) if s1h_ == w else w
    V = min(bw, F(min(p32(e, S), p32(e, w2_))))
    term = 0
    if fast and q == 1 and t != 1 and t != 3:
        X = (((ddr + p32(n, s1n_, e)) & M64) >> 12) - (ddr >> 12)
        if O != 1:
            def bit12(g):
                if g < 0:
                    g = w32(g + 4095)
                return (g >> 12) & 1
            if bit12(p32(w32(s1h_ - p32(w, O)), e)):
                X -= p32(c, h - 1, n)
            if bit12(p32(w32(s1c_ - p32(h, s1h_)), e)):
                X -= p32(h, c - 1)
            if bit12(p32(w32(s1n_ - p32(c, s1c_)), e)):
                X -= w32(n - 1)
        term = s64((53 * X) & M64)
    wq = w32(p32(w - 1, O) + 1) if O != 1 else w
    nb = p32(e, wq, h, c, n)
    cyc = F(F(F(nb) / F(F(V * F(M)) * F(L))) + F(J)) + F(term)
    if fast:
        cyc = F(cyc * F(1.1079546))
    if l2:
        cyc = F(cyc * F(0.5))
    return dma(cyc, nb, t, f1, f2, l2)

KINDS = {
    'conv': conv, 'pool': pool, 'mm': mm, 'mm2': mm2, 'fused_linear': fused_linear,
    'fused_cmp': fused_cmp, 'sfu': sfu, 'vec_corr': vec_corr, 'ar': ar, 'rqdq': rqdq,
    'cw_trans': cw_trans, 'sg': sg, 'sgl': sgl, 'lane_bc': lane_bc, 'static_bc': static_bc,
    'dis_bc': dis_bc, 'gdma_tensor': gdma_tensor, 'gdma_matrix': gdma_matrix,
    'gdma_constant': gdma_constant, 'gdma_general': gdma_general,
    'gdma_cw_trans': gdma_cw_trans, 'gdma_masked_sel': gdma_masked_sel,
    'gdma_nonzero': gdma_nonzero, 'gdma_broadcast': gdma_broadcast,
    'gdma_gather': gdma_gather, 'gdma_scatter': gdma_scatter, 'gdma': gdma_general_dma,
}

with open('cases.txt') as f, open('expected.txt', 'w') as out:
    for line in f:
        parts = line.split()
        res = KINDS[parts[0]](*[int(x) for x in parts[2:]])
        r = float(res[5])
        rs = 'nan' if r != r else float.hex(r)
        out.write('%d %d %d %d %d %s %d\n' % (res[0], res[1], res[2], res[3], res[4], rs, res[6]))
)PY";

#endif  // ATOMIC_PROFILE_ORACLE_PY_H_
