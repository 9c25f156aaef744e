// The int64 numpy model of the 8-bit transposed convolutions: a stride-1
// convolution over the input with (stride - 1) insert values between its
// elements and pad values around (the pads of the stride-1 convolution),
// with the kernel rotated, one kernel zero point per output channel and a
// pad and insert value per input channel. Each case's model.txt turns acc
// (bias added) into want.
#ifndef DECONV_QUANT_ORACLE_PY_H_
#define DECONV_QUANT_ORACLE_PY_H_

static const char kDeconvQuantOracle[] = R"PY(
fails = []
def sat(v, bits, signed):
    lo, hi = (-(1 << (bits - 1)), (1 << (bits - 1)) - 1) if signed else (0, (1 << bits) - 1)
    return np.clip(v, lo, hi)
def rround(v, s, mode):
    v = np.asarray(v, np.int64)
    if s <= 0:
        return v
    q, r = v >> s, v & ((1 << s) - 1)
    half = 1 << (s - 1)
    up = {1: (r > half) | ((r == half) & (v >= 0)), 5: r >= half}[mode]
    return q + up.astype(np.int64)
for d in sorted(x for x in os.listdir('.') if x.startswith('case')):
    p = params(d)
    def arr(name):
        return np.fromfile(os.path.join(d, name + '.i64'), np.int64)
    N, IC, H, W, OC, G, kh, kw = (p[k] for k in ('N', 'IC', 'H', 'W', 'OC', 'G', 'kh', 'kw'))
    sh, sw, dh, dw = p['sh'], p['sw'], p['dh'], p['dw']
    icg, ocg = IC // G, OC // G
    x = arr('x').reshape(N, IC, H, W)
    w = arr('w').reshape(IC, ocg, kh, kw)
    b = arr('b')
    kzp, pads, inss = arr('kzp'), arr('pads'), arr('inss')
    HI, WI = (H - 1) * sh + 1, (W - 1) * sw + 1
    HP, WP = HI + p['pt'] + p['pb'], WI + p['pl'] + p['pr']
    xp = np.empty((N, IC, HP, WP), np.int64)
    for c in range(IC):
        xp[:, c] = pads[c]
        xp[:, c, p['pt']:p['pt'] + HI, p['pl']:p['pl'] + WI] = inss[c]
        xp[:, c, p['pt']:p['pt'] + HI:sh, p['pl']:p['pl'] + WI:sw] = x[:, c]
    OH, OW = HP - (kh - 1) * dh, WP - (kw - 1) * dw
    acc = np.zeros((N, OC, OH, OW), np.int64)
    for o in range(OC):
        g = o // ocg
        for c in range(icg):
            ci = g * icg + c
            for ky in range(kh):
                for kx in range(kw):
                    acc[:, o] += (xp[:, ci, ky * dh:ky * dh + OH, kx * dw:kx * dw + OW]
                                  * (w[ci, o % ocg, kh - 1 - ky, kw - 1 - kx] - kzp[o]))
    if p['bias']:
        acc += b[None, :, None, None]
    ns = {'np': np, 'sat': sat, 'rround': rround, 'acc': acc, 'p': p}
    exec(open(os.path.join(d, 'model.txt')).read(), ns)
    want = np.asarray(ns['want'], np.int64).ravel()
    got = arr('got')
    if want.size != got.size or (want != got).any():
        i = int(np.argmax(want != got)) if want.size == got.size else 0
        fails.append('%s: %d differ; first at %d: C model %d, model %d'
                     % (open(os.path.join(d, 'name.txt')).read(), int((want != got).sum()), i,
                        got[i], want[i]))
open('fails.txt', 'w').write('\n'.join(fails))
)PY";

// The 3-D form, from PyTorch's padding and output padding (params pf ..
// opw) and one pad and insert value per input channel; bias always added.
// Pad values around the inserted volume, insert values between its planes,
// rows and columns, the kernel rotated in all three dimensions.
static const char kDeconv3dQuantOracle[] = R"PY(
fails = []
for d in sorted(x for x in os.listdir('.') if x.startswith('case')):
    p = params(d)
    def arr(name):
        return np.fromfile(os.path.join(d, name + '.i64'), np.int64)
    N, C, D, H, W, OC, G = (p[k] for k in ('n', 'ic', 'id', 'ih', 'iw', 'oc', 'groups'))
    kd, kh, kw = p['kd'], p['kh'], p['kw']
    sd, sh, sw, dd, dh, dw = (p[k] for k in ('sd', 'sh', 'sw', 'dd', 'dh', 'dw'))
    icg, ocg = C // G, OC // G
    x = arr('x').reshape(N, C, D, H, W)
    w = arr('w').reshape(C, ocg, kd, kh, kw)
    b, kzp, pads, inss = arr('b'), arr('kzp'), arr('pads'), arr('inss')
    ext = lambda k, dl: (k - 1) * dl + 1
    lead = [ext(kd, dd) - 1 - p['pf'], ext(kh, dh) - 1 - p['pt'], ext(kw, dw) - 1 - p['pl']]
    trail = [ext(kd, dd) - 1 - p['pk'] + p['opd'], ext(kh, dh) - 1 - p['pb'] + p['oph'],
             ext(kw, dw) - 1 - p['pr'] + p['opw']]
    core = [(D - 1) * sd + 1, (H - 1) * sh + 1, (W - 1) * sw + 1]
    full = [lead[i] + core[i] + trail[i] for i in range(3)]
    xp = np.empty((N, C) + tuple(full), np.int64)
    for c in range(C):
        xp[:, c] = pads[c]
        xp[:, c, lead[0]:lead[0] + core[0], lead[1]:lead[1] + core[1], lead[2]:lead[2] + core[2]] = inss[c]
        xp[:, c, lead[0]:lead[0] + core[0]:sd, lead[1]:lead[1] + core[1]:sh, lead[2]:lead[2] + core[2]:sw] = x[:, c]
    OD, OH, OW = full[0] - (kd - 1) * dd, full[1] - (kh - 1) * dh, full[2] - (kw - 1) * dw
    acc = np.zeros((N, OC, OD, OH, OW), np.int64)
    for o in range(OC):
        g = o // ocg
        for c in range(icg):
            ci = g * icg + c
            for u in range(kd):
                for ky in range(kh):
                    for kx in range(kw):
                        acc[:, o] += (xp[:, ci, u * dd:u * dd + OD, ky * dh:ky * dh + OH, kx * dw:kx * dw + OW]
                                      * (w[ci, o % ocg, kd - 1 - u, kh - 1 - ky, kw - 1 - kx] - kzp[o]))
    acc += b[None, :, None, None, None]
    got = arr('got')
    want = acc.ravel()
    if want.size != got.size or (want != got).any():
        i = int(np.argmax(want != got)) if want.size == got.size else 0
        fails.append('%s: %d differ; first at %d: C model %d, model %d'
                     % (open(os.path.join(d, 'name.txt')).read(), int((want != got).sum()), i,
                        got[i], want[i]))
open('fails.txt', 'w').write('\n'.join(fails))
)PY";

#endif  // DECONV_QUANT_ORACLE_PY_H_
