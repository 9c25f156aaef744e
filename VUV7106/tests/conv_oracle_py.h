// The independent model of the convolution tests, run on Debian's Python:
// the input is zero-stuffed and padded with numpy.pad, windows are sliced
// with numpy, integer sums are exact int64 wrapped to 32 bits, and the float
// forms replay the chip's accumulation order with numpy float32 steps and an
// integer model of the adder tree. A float64 convolution gives the
// order-free reference for the tolerance check.
// OracleDir::run puts the shared helpers (rd, params, widen, narrow,
// addtree) in front of this text.
#ifndef CONV_ORACLE_PY_H_
#define CONV_ORACLE_PY_H_

// Computes the expected output of each convolution case in Python and writes it where the C++ test
// can compare it. The loop at the bottom visits the directories whose names start with "case"; run
// loads one case, flips the kernel if asked and handles the batches one by one. windows turns a
// batch into one row of c * kh * kw samples per output position, the same order as a flattened
// kernel row. quant_batch or float_batch multiplies the two and returns oc rows by positions, so
// the joined results are in NCHW order. Float cases also leave ref64.bin and mag64.bin.
static const char kConvOracle[] = R"PY(
def wrap32(a):
    return ((a + (1 << 31)) % (1 << 32)) - (1 << 31)

def to_int(a, signed, bits):
    a = a.astype(np.int64)
    if signed:
        a = np.where(a >= (1 << (bits - 1)), a - (1 << bits), a)
    return a

def windows(x, padv, insv, p):
    B, C = p['ins_h'] + 1, p['ins_w'] + 1
    c, ih, iw = x.shape
    z = np.empty((c, (ih - 1) * B + 1, (iw - 1) * C + 1), x.dtype)
    z[:] = insv[:, None, None]
    z[:, ::B, ::C] = x
    hw = ((p['pt'], p['pb']), (p['pl'], p['pr']))
    if p['pad_mode'] == 0:
        zp = np.stack([np.pad(z[i], hw, mode='constant', constant_values=padv[i])
                       for i in range(c)])
    else:
        zp = np.pad(z, ((0, 0),) + hw, mode={1: 'reflect', 2: 'edge', 3: 'wrap'}[p['pad_mode']])
    kh, kw, dh, dw, sh, sw = p['kh'], p['kw'], p['dh'], p['dw'], p['sh'], p['sw']
    oh = (zp.shape[1] - dh * (kh - 1) - 1) // sh + 1
    ow = (zp.shape[2] - dw * (kw - 1) - 1) // sw + 1
    win = np.empty((oh, ow, c, kh, kw), x.dtype)
    for y in range(kh):
        for xx in range(kw):
            sl = zp[:, y * dh: y * dh + sh * (oh - 1) + 1: sh,
                    xx * dw: xx * dw + sw * (ow - 1) + 1: sw]
            win[:, :, :, y, xx] = sl.transpose(1, 2, 0)
    return win.reshape(oh * ow, c * kh * kw), oh, ow

def quant_batch(p, d, win, ker, old):
    xi = to_int(win, p['input_sign'], 8)
    ki = to_int(ker, p['weight_sign'], 8)
    if p['form'] == 2:
        ki = ki - to_int(rd(d, 'zp.bin', np.uint8), p['bias_sign'], 8)[:, None]
        has_bias, relu, rshift = 0, 0, 0
        rs = bool(p['input_sign'] or p['weight_sign'] or p['bias_sign'] or not p['bias_const']
                  or p['bias_addr'] != 0)
        bias = 0
    else:
        bias = to_int(rd(d, 'bias.bin', np.uint16), p['bias_sign'], 16)[:, None]
        has_bias = not (p['bias_const'] and p['bias_addr'] == 0)
        relu, rshift = p['do_relu'], p['rshift']
        rs = bool(p['input_sign'] or p['weight_sign'] or p['bias_sign'])
    acc = wrap32(ki @ xi.T)
    if has_bias:
        acc = wrap32(acc + bias)
    if relu and rs:
        acc = np.maximum(acc, 0)
    signed_out = rs and not relu
    if rshift > 0:
        if signed_out:
            v = ((acc >> (rshift - 1)) + 1) >> 1
        else:
            u = acc % (1 << 32)
            v = (((u >> (rshift - 1)) + 1) % (1 << 32)) >> 1
    else:
        v = acc if signed_out else acc % (1 << 32)
    op = p['output_prec']
    if op in (0, 3):
        bits = 8 if op == 0 else 16
        lo, hi = ((-(1 << (bits - 1)), (1 << (bits - 1)) - 1) if signed_out
                  else (0, (1 << bits) - 1))
        return np.clip(v, lo, hi) % (1 << bits)
    base = old.astype(np.int64) if p['result_add'] else 0
    return (base + v) % (1 << 32)

def float_batch(p, d, win, ker, old):
    ip, op = p['input_prec'], p['output_prec']
    xf, kf = widen(win, ip), widen(ker, ip)
    bias = rd(d, 'bias.bin', np.uint32).view(np.float32)
    oc, P = kf.shape[0], xf.shape[0]
    oldf = old.astype(np.uint32).view(np.float32) if p['result_add'] else np.zeros((oc, P), np.float32)
    if ip == 2:
        A = np.repeat(bias[:, None], P, axis=1).astype(np.float32)
        B = oldf.copy()
        first = 0 if p['result_add'] else 1
        for k in range(kf.shape[1]):
            prod = kf[:, k][:, None] * xf[:, k][None, :]
            if (k + first) % 2 == 0:
                A = A + prod
            else:
                B = B + prod
        acc = A + B
    else:
        c, khw = p['c'], p['kh'] * p['kw']
        acc = bias[:, None] + oldf
        x3, k3 = xf.reshape(P, c, khw), kf.reshape(oc, c, khw)
        for g in range((c + 31) // 32):
            nn = min(32, c - 32 * g)
            for pos in range(khw):
                prods = k3[:, None, 32 * g:32 * g + nn, pos] * x3[None, :, 32 * g:32 * g + nn, pos]
                acc = acc + addtree(prods.reshape(-1, nn)).reshape(oc, P)
    ref = kf.astype(np.float64) @ xf.astype(np.float64).T + bias[:, None] + oldf
    mag = np.abs(kf.astype(np.float64)) @ np.abs(xf.astype(np.float64)).T + \
        np.abs(bias[:, None]) + np.abs(oldf)
    return narrow(acc.astype(np.float32), op), ref, mag

def run(d):
    p = params(d)
    n, c, h, w, oc, kh, kw = p['n'], p['c'], p['h'], p['w'], p['oc'], p['kh'], p['kw']
    raw = RAW[ESZ[p['input_prec']]]
    x = rd(d, 'input.bin', raw).reshape(n, c, h, w)
    ker = rd(d, 'kernel.bin', raw).reshape(oc, c, kh, kw)
    if p['kernel_rotate']:
        ker = ker[:, :, ::-1, ::-1]
    ker = np.ascontiguousarray(ker).reshape(oc, -1)
    if p['form'] == 1:
        padins = np.zeros((c, 2), raw)
    else:
        padins = rd(d, 'padins.bin', raw).reshape(c, 2)
    old = rd(d, 'old.bin', np.uint32).reshape(n, oc, -1) if p['result_add'] else [None] * n
    outs, refs, mags = [], [], []
    for b in range(n):
        win, oh, ow = windows(x[b], padins[:, 0], padins[:, 1], p)
        if p['form'] == 0:
            o, r, m = float_batch(p, d, win, ker, old[b])
            refs.append(r)
            mags.append(m)
        else:
            o = quant_batch(p, d, win, ker, old[b])
        outs.append(np.asarray(o).astype(np.uint32))
    np.concatenate([o.ravel() for o in outs]).astype(np.uint32).tofile(os.path.join(d, 'expected.bin'))
    if refs:
        np.concatenate([r.ravel() for r in refs]).tofile(os.path.join(d, 'ref64.bin'))
        np.concatenate([m.ravel() for m in mags]).tofile(os.path.join(d, 'mag64.bin'))

for name in sorted(os.listdir('.')):
    if name.startswith('case'):
        run(name)
)PY";

#endif  // CONV_ORACLE_PY_H_
