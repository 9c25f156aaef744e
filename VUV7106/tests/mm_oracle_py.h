// Independent model of the matrix-multiply tests, run on Debian's Python:
// integer forms in exact Python integers with explicit wrap-around, float
// forms as numpy float32 steps in the unit's order (two alternating
// accumulators; chunks of 32 through an integer model of the adder tree),
// and a float64 matmul as the order-free reference.
// OracleDir::run puts the shared helpers (rd, params, widen, narrow,
// addtree) in front of this text.
#ifndef MM_ORACLE_PY_H_
#define MM_ORACLE_PY_H_

// Computes the expected result of each case directory and leaves it in expected.bin. kind 1 goes
// to mm, others to mm2. Operands arrive in logical order, M x K and K x N, so transposes and
// constants need no handling. Float forms also save a float64 reference and the sum of magnitudes.
// FP32 products alternate between two accumulators: the first joins the bias when adding to an old
// result, else the other one. Quantised right shifts round half up: 3 shifted by 1 gives ((3 >> 0)
// + 1) >> 1 = 2. Parameter names, file names and element sizes must match what run_mm_case writes.
static const char kMmOracle[] = R"PY(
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
