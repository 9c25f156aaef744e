// The independent model of the pooling and depthwise tests, run on Debian's
// Python after the convolution model (whose `windows` builds the sliding
// windows with numpy.pad and slicing). Integer forms are exact int64 sums
// wrapped to 32 bits; float forms replay the two accumulators step by step
// with numpy float32 and narrow every 16-bit step; ROI windows are gathered
// from the region list. When torch is present, a float64 PyTorch result
// (max_pool2d, avg_pool2d, grouped conv2d) is written beside the expectation.
#ifndef PD_ORACLE_PY_H_
#define PD_ORACLE_PY_H_

// Works through the case directories named pd*, one batch and channel at a time, and writes the
// results in that order to expected.bin as uint32, whatever the output precision. It must be
// appended to the convolution script, which supplies np, os, params, rd, windows, to_int, wrap32
// and widen. Windows go to the quantised or float form by input precision; ROI cases drop bias,
// shift and relu, and 16-bit stores keep the low half, so 70000 becomes 4464. Average accumulators
// start at -0 so that a window of -0 stays -0. Integer, ROI and inserted cases leave no torch.bin.
static const char kPdOracle[] = R"PY(
try:
    import torch
    import torch.nn.functional as F
except ImportError:
    torch = None

def rround(v, s, mode):
    if s <= 0:
        return v
    q = v >> s
    r = v - (q << s)
    h = 1 << (s - 1)
    odd = (q & 1) == 1
    neg = v < 0
    up = {0: (r > h) | ((r == h) & odd), 1: np.where(neg, r > h, r >= h), 2: neg & (r != 0),
          3: np.zeros_like(odd), 4: r != 0, 5: r >= h, 6: r > h}[mode]
    return q + up.astype(np.int64)

def store(g, op, signed, raw16):
    g = g.astype(np.int64)
    u = g % (1 << 32)
    if op == 0:
        return np.clip(g, -128, 127) % 256 if signed else np.minimum(u, 255)
    if op == 3:
        if raw16:
            return u % 65536
        return np.clip(g, -32768, 32767) % 65536 if signed else np.minimum(u, 65535)
    return u

def fbits(x):
    return x.astype(np.float32).view(np.uint32).astype(np.int64)

def nar(x32, x64, prec):
    x32 = np.asarray(x32, np.float32)
    nan = np.isnan(x32)
    if prec == 2:
        return fbits(x32)
    if prec == 1:
        h = x32.astype(np.float16).view(np.uint16).astype(np.int64)
        return np.where(nan, 0x7fff, h)
    b = fbits(x32)
    e = (b >> 23) & 0xff
    sign = b >> 31
    lo = b & 0xffff
    hi = b >> 16
    rne = hi + ((lo > 0x8000) | ((lo == 0x8000) & ((hi & 1) == 1)))
    d = np.asarray(x64, np.float64).view(np.uint64).astype(np.int64)
    e64 = (d >> 52) & 0x7ff
    top8 = (d >> 44) & 0xff
    near = (e64 == 896) & (top8 == 0xff)
    den = np.where(near, (sign << 15) | 0x80, sign << 15)
    r = np.where(e == 0, den, rne)
    return np.where(e == 255, np.where(nan, 0x7fff, hi), r)

def wid(bits, prec):
    return widen(np.asarray(bits).astype(np.int64) & (0xffffffff if prec == 2 else 0xffff), prec)

def fmul(a, b, prec):
    x, y = wid(a, prec), wid(b, prec)
    return nar(x * y, x.astype(np.float64) * y.astype(np.float64), prec)

def fadd(a, b, prec):
    x, y = wid(a, prec), wid(b, prec)
    return nar(x + y, x.astype(np.float64) + y.astype(np.float64), prec)

def pool_float(win, k, prec, is_avg):
    P, K = win.shape
    if not is_avg:
        m = np.full(P, {2: 0xff7fffff, 1: 0xfbff, 5: 0xff7f}[prec], np.int64)
        for j in range(K):
            e = win[:, j].astype(np.int64)
            take = ~(wid(m, prec) > wid(e, prec))
            m = np.where(take, e, m)
        return m
    mz = 0x80000000 if prec == 2 else 0x8000
    acc = [np.full(P, mz, np.int64), np.full(P, mz, np.int64)]
    for j in range(K):
        acc[j & 1] = fadd(acc[j & 1], fmul(win[:, j], np.full(P, k, np.int64), prec), prec)
    return fadd(acc[0], acc[1], prec)

def dw_float(win, ker, bias, has_bias, prec):
    P, K = win.shape
    acc = [np.full(P, bias if has_bias else 0, np.int64), np.zeros(P, np.int64)]
    first = 1 if has_bias else 0
    for j in range(K):
        i = (j + first) & 1
        acc[i] = fadd(acc[i], fmul(win[:, j], np.full(P, ker[j], np.int64), prec), prec)
    return fadd(acc[0], acc[1], prec)

def pool_quant(win, k, op, rshift, sign, is_avg, raw16, mode):
    e = to_int(win, sign, 8)
    if is_avg:
        g = wrap32((e * (k & 0xff)).sum(axis=1))
        if rshift >= 1:
            g = rround(g if sign else g % (1 << 32), rshift, mode)
    else:
        g = e.max(axis=1)
    return store(g, op, sign, raw16)

def dw_quant(win, ker, bias, has_bias, p, relu, rshift, mode, raw16):
    e = to_int(win, p['input_sign'], 8)
    acc = wrap32((e * ker[None, :]).sum(axis=1) + (bias if has_bias else 0))
    unsigned_in = not p['input_sign'] and not p['weight_sign']
    sbias = has_bias and p['bias_sign']
    if relu and (sbias if unsigned_in else True):
        acc = np.where(acc < 0, 0, acc)
    as_signed = (not unsigned_in) or sbias
    if rshift > 0:
        acc = rround(acc if as_signed else acc % (1 << 32), rshift, mode)
    return store(acc, p['output_prec'], (not relu) and as_signed, raw16)

def roi_windows(plane, regions, kh, kw, fill):
    ih, iw = plane.shape
    flat = plane.ravel()
    out = np.empty((regions.shape[0], kh * kw), np.int64)
    for j, (x0, y0, x1, y1) in enumerate(regions.astype(np.int64)):
        for dy in range(kh):
            for dx in range(kw):
                y, x = y0 + dy, x0 + dx
                inside = x <= x1 and y <= y1 and y * iw + x < ih * iw
                out[j, dy * kw + dx] = flat[y * iw + x] if inside else fill
    return out

def torch_ref(p, x, padins, ker, bias):
    if torch is None or p['roi'] or p['ins_h'] or p['ins_w']:
        return None
    kind = p['kind']
    xt = torch.from_numpy(wid(x, p['input_prec']).astype(np.float64))
    pad = (p['pl'], p['pr'], p['pt'], p['pb'])
    if p['pad_mode'] == 0:
        xp = torch.stack([F.pad(xt[:, i:i + 1], pad, value=float(wid(padins[i, 0], p['input_prec'])))
                          for i in range(x.shape[1])], 1)[:, :, 0]
    else:
        xp = F.pad(xt, pad, mode={1: 'reflect', 2: 'replicate', 3: 'circular'}[p['pad_mode']])
    st, dl, ks = (p['sh'], p['sw']), (p['dh'], p['dw']), (p['kh'], p['kw'])
    if kind == 0:
        r = F.max_pool2d(xp, ks, st, 0, dl)
    elif kind == 1:
        if dl != (1, 1):
            return None
        k = float(wid(p['mult'], p['input_prec']))
        r = F.avg_pool2d(xp, ks, st, 0, divisor_override=1) * k
    else:
        w = torch.from_numpy(wid(ker, p['input_prec']).astype(np.float64)).reshape(-1, 1, *ks)
        b = torch.from_numpy(wid(bias, p['input_prec']).astype(np.float64)) if p['has_bias'] else None
        r = F.conv2d(xp, w, b, st, 0, dl, groups=x.shape[1])
    return r.numpy().ravel()

def pd_run(d):
    p = params(d)
    n, c, h, w, kh, kw = p['n'], p['c'], p['h'], p['w'], p['kh'], p['kw']
    ip, op, kind = p['input_prec'], p['output_prec'], p['kind']
    raw = RAW[ESZ[ip]]
    x = rd(d, 'input.bin', raw).reshape(n, c, h, w)
    padins = rd(d, 'padins.bin', raw).reshape(c, 2)
    ker = rd(d, 'kernel.bin', raw).astype(np.int64).reshape(c, kh, kw)
    if p['kernel_rotate'] and not p['kernel_const']:
        ker = ker[:, ::-1, ::-1]
    ker = np.ascontiguousarray(ker).reshape(c, -1)
    if ip == 0:
        ker = to_int(ker, p['weight_sign'], 8)
        bias = rd(d, 'bias.bin', np.int32).astype(np.int64)
    else:
        bias = rd(d, 'bias.bin', raw).astype(np.int64)
    regions = rd(d, 'regions.bin', np.uint16).reshape(-1, 4) if p['roi'] else None
    outs = []
    for b in range(n):
        for ch in range(c):
            if p['roi']:
                win = roi_windows(x[b, ch].astype(np.int64), regions, kh, kw, p['fill'])
            else:
                win, oh, ow = windows(x[b, ch:ch + 1], padins[ch:ch + 1, 0], padins[ch:ch + 1, 1], p)
                win = win.astype(np.int64)
            if kind <= 1:
                if ip == 0:
                    o = pool_quant(win, p['mult'], op, 0 if p['roi'] else p['rshift'],
                                   p['input_sign'], kind == 1, p['roi'], 4 if p['roi'] else 5)
                else:
                    o = pool_float(win, p['mult'] & (0xffffffff if ip == 2 else 0xffff), ip, kind == 1)
            else:
                hb = not p['roi']
                if ip == 0:
                    o = dw_quant(win, ker[ch], bias[ch], hb, p, p['relu'] and hb,
                                 p['rshift'] if hb else 0, p['round_mode'] if hb else 0, p['roi'])
                else:
                    o = dw_float(win, ker[ch], bias[ch], hb, ip)
            outs.append(np.asarray(o).astype(np.int64))
    np.concatenate(outs).astype(np.uint32).tofile(os.path.join(d, 'expected.bin'))
    if ip != 0:
        r = torch_ref(p, x, padins, ker.reshape(c, kh, kw), bias)
        if r is not None:
            r.astype(np.float64).tofile(os.path.join(d, 'torch.bin'))

for name in sorted(os.listdir('.')):
    if name.startswith('pd'):
        with np.errstate(all='ignore'):
            pd_run(name)
)PY";

#endif  // PD_ORACLE_PY_H_
