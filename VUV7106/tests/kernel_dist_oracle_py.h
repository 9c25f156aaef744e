// numpy model of the lane-moving kernel wrappers: transposes, broadcasts,
// gathers, scatters and the masked select, over raw element values. Each
// case directory holds params.txt, the int64 arrays P (param), I (index),
// D (destination before the call), and receives expected.bin (and, for the
// masked select, expected_M.bin).
#ifndef KERNEL_DIST_ORACLE_PY_H_
#define KERNEL_DIST_ORACLE_PY_H_

// Recomputes in numpy what the chip should have produced, one case directory at a time in sorted
// name order. The kind in params.txt selects a branch, which shapes the flat input arrays, applies
// the move element by element or by slices, and writes the result flat for comparison with the
// values read back. Branches that write only some positions start from D, so the comparison also
// covers elements that must keep their old value. Keys left out of params.txt mostly fall back to
// defaults, which turn the exception handling off.
static const char kDistOracle[] = R"PY(
import sys

def a(d, name, shape):
    return rd(d, name, np.int64).reshape(shape)

def run(d):
    p = params(d)
    k = p['kind']
    N, C, H, W = p['n'], p['c'], p['h'], p['w']
    pw, ph = p.get('pw', 0), p.get('ph', 0)
    ev = 0xFF if p.get('isize', 1) == 1 else 0xFFFF
    lim, fill, fv = p.get('limit', 0), p.get('fill', 0), p.get('fv', 0)
    M = None
    if k == 0:    # C/W transpose: dst (N, C, H, W) from src (N, W, H, C)
        R = a(d, 'P.bin', (N, W, H, C)).transpose(0, 3, 2, 1)
    elif k == 1:  # lane broadcast of one channel
        R = np.broadcast_to(a(d, 'P.bin', (N, 1, H, W)), (N, C, H, W))
    elif k == 2:  # W gather by one index vector
        A, B, R = a(d, 'P.bin', (N, C, 1, pw)), a(d, 'I.bin', (W,)), a(d, 'D.bin', (N, C, 1, W))
        for w in range(W):
            if lim and B[w] == ev:
                if fill:
                    R[:, :, 0, w] = fv
            else:
                R[:, :, 0, w] = A[:, :, 0, B[w]]
    elif k == 3:  # W scatter by one index vector
        A, B, R = a(d, 'P.bin', (N, C, 1, pw)), a(d, 'I.bin', (pw,)), a(d, 'D.bin', (N, C, 1, W))
        for w in range(pw):
            R[:, :, 0, B[w]] = A[:, :, 0, w]
    elif k == 4:  # gather by (h, w) words
        A, B = a(d, 'P.bin', (N, C, ph, pw)), a(d, 'I.bin', (H * W,))
        R = a(d, 'D.bin', (N, C, 1, H * W))
        for i in range(H * W):
            x, y = B[i] & 0xFFFF, B[i] >> 16
            if lim and (x == 0xFFFF or y == 0xFFFF):
                if fill:
                    R[:, :, 0, i] = fv
            else:
                R[:, :, 0, i] = A[:, :, y, x]
    elif k == 5:  # scatter by (h, w) words
        A, B = a(d, 'P.bin', (N, C, 1, ph * pw)), a(d, 'I.bin', (ph * pw,))
        R = a(d, 'D.bin', (N, C, H, W))
        for i in range(ph * pw):
            R[:, :, B[i] >> 16, B[i] & 0xFFFF] = A[:, :, 0, i]
    elif k == 6:  # per-channel W gather; shared tables are one per lane
        Pc = p['pc']
        A, B, R = a(d, 'P.bin', (Pc, pw)), a(d, 'I.bin', (N, C, W)), a(d, 'D.bin', (N, C, 1, W))
        for n in range(N):
            for c in range(C):
                for w in range(W):
                    i = B[n, c, w]
                    if lim and i == ev:
                        if fill:
                            R[n, c, 0, w] = fv
                    else:
                        R[n, c, 0, w] = A[c % Pc, i]
    elif k == 7:  # per-channel W scatter
        Pc = p['pc']
        A, B, R = a(d, 'P.bin', (Pc, pw)), a(d, 'I.bin', (N, C, pw)), a(d, 'D.bin', (N, C, 1, W))
        for n in range(N):
            for c in range(C):
                R[n, c, 0, B[n, c]] = A[c % Pc]
    elif k == 8:  # masked select with counts
        Pc = p['pc']
        A, B, R = a(d, 'P.bin', (Pc, W)), a(d, 'I.bin', (N, C, W)), a(d, 'D.bin', (N, C, 1, W))
        M = np.zeros((N, C), dtype=np.int64)
        for n in range(N):
            for c in range(C):
                sel = A[c % Pc][B[n, c] != 0]
                R[n, c, 0, :len(sel)] = sel
                M[n, c] = len(sel)
    elif k == 9:  # row gather / scatter along H
        Pc = p['pc']
        A = a(d, 'P.bin', (Pc, ph, W))
        R = a(d, 'D.bin', (N, C, H, W))
        rows = H if p['op'] == 17 else ph
        B = a(d, 'I.bin', (N, C, rows))
        for n in range(N):
            for c in range(C):
                for r in range(rows):
                    i = B[n, c, r]
                    if p['op'] == 17:
                        if lim and i == ev:
                            if fill:
                                R[n, c, r, :] = fv
                        else:
                            R[n, c, r, :] = A[c % Pc, i]
                    else:
                        R[n, c, i, :] = A[c % Pc, r]
    np.ascontiguousarray(R, dtype=np.int64).tofile(os.path.join(d, 'expected.bin'))
    if M is not None:
        M.tofile(os.path.join(d, 'expected_M.bin'))

for name in sorted(os.listdir('.')):
    if name.startswith('case'):
        run(name)
)PY";

#endif  // KERNEL_DIST_ORACLE_PY_H_
