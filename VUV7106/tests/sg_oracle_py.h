// Independent model of the gather-scatter tests, run on Debian's Python with
// numpy: every op of the task over host arrays of raw element bits, with the
// lane mask applied per channel. OracleDir::run puts the shared helpers (rd,
// params) in front of this text.
#ifndef SG_ORACLE_PY_H_
#define SG_ORACLE_PY_H_

// For each case directory the script computes the whole result, then puts the old contents back
// into channels whose lane, (start + c) % 64, is masked off. It writes expected_R.bin, and
// expected_M.bin for ops with counts. Scatters loop over columns in order, so the last of several
// equal indices wins. Counting uses np.add.at because row[i] += 1 would count a repeated index
// once; totals wrap at 65536. With the limit on, an index of all ones (0xFF or 0xFFFF) is skipped,
// or filled when gathering with fill. The modulo by Ca repeats a shared table across channels.
static const char kSgOracle[] = R"PY(
SZ = {0: 1, 1: 2, 2: 4, 3: 2, 4: 4, 5: 2}

def arr(d, name, shape):
    return rd(d, name, np.uint32).astype(np.int64).reshape(shape)

def lanes(p, start, C):
    mask = p['mask_lo'] | (p['mask_hi'] << 32)
    return np.array([(mask >> ((start + c) % 64)) & 1 for c in range(C)], dtype=bool)

def model(d, p):
    op, N, C, W = p['op'], p['R_n'], p['R_c'], p['R_w']
    Ah, Aw, Rh, Bw, Bc, Ca = p['A_h'], p['A_w'], p['R_h'], p['B_w'], p['B_c'], p['Ca']
    prec, bprec = p['prec'], p['B_prec']
    vmask = (1 << (8 * SZ[prec])) - 1
    fill = p['fill_value'] & vmask
    ev = 0xFF if bprec == 0 else 0xFFFF
    lim = p['limit'] == 1
    cidx = np.arange(C) % Ca
    M = None
    if op in (0, 3):
        A = arr(d, 'A.bin', (N, C, 1, Aw))
        B = arr(d, 'B.bin', (Bc,)) & ev
        R = arr(d, 'R.bin', (N, C, 1, W))
        old = R.copy()
        if op == 0:
            for w in range(W):
                if lim and B[w] == ev:
                    if p['fill']:
                        R[:, :, 0, w] = fill
                else:
                    R[:, :, 0, w] = A[:, :, 0, B[w]]
        else:
            for w in range(Aw):
                if not (lim and B[w] == ev):
                    R[:, :, 0, B[w]] = A[:, :, 0, w]
    elif op in (1, 4):
        A = arr(d, 'A.bin', (N, C, Ah, Aw))
        B = arr(d, 'B.bin', (Bc,))
        R = arr(d, 'R.bin', (N, C, Rh, W))
        old = R.copy()
        xs, hs = B & 0xFFFF, B >> 16
        exc = lim & ((xs == 0xFFFF) | (hs == 0xFFFF))
        if op == 1:
            for w in range(W):
                if exc[w]:
                    if p['fill']:
                        R[:, :, 0, w] = fill
                else:
                    R[:, :, 0, w] = A[:, :, hs[w], xs[w]]
        else:
            for w in range(Aw):
                if not exc[w]:
                    R[:, :, hs[w], xs[w]] = A[:, :, 0, w]
    elif op == 2:
        kh, kw = p['kh'], p['kw']
        A = arr(d, 'A.bin', (N, C, Ah, Aw))
        B = arr(d, 'B.bin', (Bc, 2))
        R = arr(d, 'R.bin', (N, C, kh * kw, W))
        old = R.copy()
        for k in range(W):
            w0, h0 = B[k, 0] & 0xFFFF, B[k, 0] >> 16
            wm, hm = B[k, 1] & 0xFFFF, B[k, 1] >> 16
            for dh in range(kh):
                for dw in range(kw):
                    h, x = h0 + dh, w0 + dw
                    m = dh * kw + dw
                    if (lim and (x == 0xFFFF or h == 0xFFFF)) or h > hm or x > wm:
                        if p['fill']:
                            R[:, :, m, k] = fill
                    else:
                        R[:, :, m, k] = A[:, :, h, x]
    elif op in (5, 6, 13, 14):
        A = arr(d, 'A.bin', (1, Ca, 1, Aw))[0, cidx, 0, :]
        B = arr(d, 'B.bin', (N, C, 1, Bw))[:, :, 0, :] & ev
        R = arr(d, 'R.bin', (N, C, 1, W))
        old = R.copy()
        exc = lim & (B == ev)
        if op in (5, 13):
            got = A[np.arange(C)[None, :, None], np.where(exc, 0, B)]
            keep = R[:, :, 0, :] if not p['fill'] else np.full_like(got, fill)
            R[:, :, 0, :] = np.where(exc, keep, got)
        else:
            for w in range(Aw):
                nn, cc = np.nonzero(~exc[:, :, w])
                R[nn, cc, 0, B[nn, cc, w]] = A[cc, w]
    elif op == 7:
        A4 = arr(d, 'A.bin', (4, Ca, 1, Aw))
        A = A4[0, cidx, 0, :]
        B = arr(d, 'B.bin', (1, C, 1, Bw))[0, :, 0, :] & ev
        R = arr(d, 'R.bin', (1, C, 1, W))
        old = R.copy()
        for c in range(C):
            for w in range(W):
                if lim and B[c, w] == ev:
                    if p['fill']:
                        R[0, c, 0, w] = fill
                else:
                    R[0, c, 0, w] = A[c, B[c, w]]
    elif op in (8, 15):
        A = arr(d, 'A.bin', (1, Ca, 1, Aw))[0, cidx, 0, :]
        B = arr(d, 'B.bin', (N, C, 1, Aw))[:, :, 0, :]
        R = arr(d, 'R.bin', (N, C, 1, Aw))
        old = R.copy()
        M = arr(d, 'M.bin', (N, C))
        for n in range(N):
            for c in range(C):
                sel = A[c][B[n, c] != 0]
                R[n, c, 0, :len(sel)] = sel
                M[n, c] = len(sel)
    elif op in (9, 16):
        A = arr(d, 'A.bin', (N, C, 1, Aw))[:, :, 0, :]
        R = arr(d, 'R.bin', (N, C, 1, W))
        old = R.copy()
        M = arr(d, 'M.bin', (N, C))
        for n in range(N):
            for c in range(C):
                nz = np.nonzero(A[n, c])[0]
                R[n, c, 0, :len(nz)] = nz & vmask
                M[n, c] = len(nz)
    elif op == 10:
        B = arr(d, 'B.bin', (N, C, 1, Bw))[:, :, 0, :] & ev
        R = arr(d, 'R.bin', (N, C, 1, W))
        old = R.copy()
        for n in range(N):
            for c in range(C):
                i = B[n, c]
                i = i[~(lim & (i == ev))]
                row = R[n, c, 0].copy()
                np.add.at(row, i, 1)
                R[n, c, 0] = row % 65536
    elif op in (17, 18):
        A = arr(d, 'A.bin', (1, Ca, Ah, W))[0, cidx]
        Hb = Rh if op == 17 else Ah
        B = arr(d, 'B.bin', (N, C, Hb, 1))[:, :, :, 0] & ev
        R = arr(d, 'R.bin', (N, C, Rh, W))
        old = R.copy()
        for n in range(N):
            for c in range(C):
                for r in range(Hb):
                    i = B[n, c, r]
                    if lim and i == ev:
                        if op == 17 and p['fill']:
                            R[n, c, r, :] = fill
                    elif op == 17:
                        R[n, c, r, :] = A[c, i]
                    else:
                        R[n, c, i, :] = A[c, r]
    elif op == 19:
        A = arr(d, 'A.bin', (1, Ca, Ah, W))[0, cidx]
        B = arr(d, 'B.bin', (N, C, Ah, 1))[:, :, :, 0]
        R = arr(d, 'R.bin', (N, C, Ah, W))
        old = R.copy()
        M = arr(d, 'M.bin', (N, C))
        for n in range(N):
            for c in range(C):
                rows = A[c][B[n, c] != 0]
                R[n, c, :len(rows), :] = rows
                M[n, c] = len(rows)
    off = ~lanes(p, p['r_npu'], C)
    R[:, off] = old[:, off]
    R.astype(np.uint32).tofile(os.path.join(d, 'expected_R.bin'))
    if M is not None:
        Mold = arr(d, 'M.bin', (N, C))
        moff = ~lanes(p, p['m_npu'], C)
        M[:, moff] = Mold[:, moff]
        M.astype(np.uint32).tofile(os.path.join(d, 'expected_M.bin'))

for name in sorted(os.listdir('.')):
    if name.startswith('case'):
        model(name, params(name))
)PY";

#endif  // SG_ORACLE_PY_H_
