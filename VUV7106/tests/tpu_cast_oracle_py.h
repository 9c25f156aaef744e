// Reference of the host-side scalar casts: exact integer arithmetic on the
// values the patterns stand for, rounded the IEEE way (directed modes by the
// sign, nearest modes on the magnitude). numpy float16 and torch bfloat16 give
// a second opinion on round-to-nearest-even where the chip's NaN and
// subnormal rules do not apply.
//
// in.bin: blocks of u32 {dst, src, mode, count, values[count]}.
// out.bin: per value u32 {reference, second opinion, 1 when there is one}.
#ifndef TPU_CAST_ORACLE_PY_H_
#define TPU_CAST_ORACLE_PY_H_

static const char kTpuCastOraclePy[] = R"PY(
import struct
import warnings
import numpy as np
warnings.simplefilter("ignore")  # overflow to infinity is what the casts are checked for

FP = {3: (5, 10, 15), 5: (8, 23, 127), 11: (8, 7, 127)}   # exponent bits, mantissa bits, bias
INT = {0: (0, 255, 8), 1: (-128, 127, 8), 6: (0, 65535, 16), 7: (-32768, 32767, 16),
       8: (0, 2**32 - 1, 32), 9: (-2**31, 2**31 - 1, 32)}

# Every function takes and gives int64 arrays of patterns or values.

def bit_length(n):
    return np.frexp(n.astype(np.float64))[1].astype(np.int64)   # exact: n < 2**53

def read_int(bits, dt):
    lo, hi, w = INT[dt]
    v = bits & ((1 << w) - 1)
    if lo < 0:
        v = v - ((v >> (w - 1)) << w)
    return v

def to_pattern(v, dt):
    lo, hi, w = INT[dt]
    return np.clip(v, lo, hi) & ((1 << w) - 1)

NUM, INF, NAN = 0, 1, 2

def decode(bits, dt):
    """kind (NUM, INF or NAN), s, M, E with |value| = M * 2**E for the numbers."""
    eb, mb, bias = FP[dt]
    s = (bits >> (eb + mb)) & 1
    e = (bits >> mb) & ((1 << eb) - 1)
    m = bits & ((1 << mb) - 1)
    top = e == (1 << eb) - 1
    kind = np.where(top, np.where(m != 0, NAN, INF), NUM)
    M = np.where(e == 0, m, m | (1 << mb))
    E = np.where(e == 0, 1 - bias - mb, e - bias - mb)
    return kind, s, M, E

def round_mag(s, M, E, Q, mode):
    """Magnitude of the multiple of 2**Q that (-1)**s * M * 2**E rounds to."""
    # M < 2**25: a shift past 62 keeps 0 < r < unit / 2, as the exact one does
    d = np.minimum(np.maximum(Q - E, 0), 62)
    unit = np.left_shift(1, d)
    q = M >> d
    r = M & (unit - 1)
    twice = 2 * r
    tie = twice == unit
    if mode == 0: up = (twice > unit) | (tie & (q % 2 == 1))
    elif mode == 1: up = twice >= unit
    elif mode == 2: up = np.zeros(M.shape, dtype=bool)
    elif mode == 3: up = s == 1
    elif mode == 4: up = s == 0
    elif mode == 5: up = (twice > unit) | (tie & (s == 0))   # ties toward +inf
    else: up = (twice > unit) | (tie & (s == 1))             # 6: ties toward -inf
    return np.where(E >= Q, M << np.maximum(E - Q, 0), q + (up & (r != 0)))

def shift(n, sh):
    return np.where(sh >= 0, n >> np.maximum(sh, 0), n << np.maximum(-sh, 0))

def encode(s, n, Q, dt):
    """Pattern of (-1)**s * n * 2**Q, which the caller made representable."""
    eb, mb, bias = FP[dt]
    sign = s << (eb + mb)
    L = bit_length(n)
    exp = L - 1 + Q
    inf = sign | (((1 << eb) - 1) << mb)
    normal = (exp + bias >= 1) & (n != 0)
    sh = np.where(normal, L - 1 - mb, (1 - bias - mb) - Q)
    exact = (sh <= 0) | (n & (np.left_shift(1, np.clip(sh, 0, 62)) - 1) == 0)
    assert np.all(exact[(n != 0) & (exp + bias < (1 << eb) - 1)])
    res = np.where(normal, sign | ((exp + bias) << mb) | (shift(n, sh) & ((1 << mb) - 1)),
                   sign | shift(n, sh))
    res = np.where(exp + bias >= (1 << eb) - 1, inf, res)
    return np.where(n == 0, sign, res)

def overflow(s, dt, mode):
    """IEEE overflow: the largest finite value where the mode rounds towards zero."""
    eb, mb, bias = FP[dt]
    toward_zero = (mode == 2) | ((mode == 3) & (s == 0)) | ((mode == 4) & (s == 1))
    inf = (s << (eb + mb)) | (((1 << eb) - 1) << mb)
    return inf - toward_zero

def fp_to_fp(bits, dst, src, mode):
    if dst == src:
        return bits
    if {dst, src} == {3, 11}:   # between the 16-bit floats: through the exact binary32 value
        return fp_to_fp(widen(bits, src), dst, 5, mode)
    kind, s, M, E = decode(bits, src)
    eb, mb, bias = FP[dst]
    if src == 3:   # widening: exact, NaN canonical
        return np.select([kind == NAN, kind == INF], [0xFFC00000, (s << 31) | 0x7F800000],
                         encode(s, np.where(kind == NUM, M, 0), E, 5))
    if src == 11:
        return bits << 16
    inf = (s << 15) | (((1 << eb) - 1) << mb)
    num = (kind == NUM) & (M != 0)
    # binary32 subnormals: no fp16 result but zero, bf16 only its smallest normal
    sub = num & (((bits >> 23) & 0xFF) == 0)
    if dst == 3:
        sub_res = s << 15
    else:
        n = round_mag(s, np.where(sub, M, 0), np.where(sub, E, -149), -133, mode)
        sub_res = (s << 15) | np.where(n == 128, 0x80, 0)
    norm = num & ~sub
    Mn = np.where(norm, M, 1 << 23)
    En = np.where(norm, E, 0)
    Q = bit_length(Mn) - 1 + En - mb
    if dst == 3:
        Q = np.maximum(Q, -24)
    n = round_mag(s, Mn, En, Q, mode)
    log2_limit = 16 if dst == 3 else 128
    big = bit_length(n) - 1 + Q >= log2_limit   # infinity in every mode
    norm_res = np.where(big, inf, encode(s, np.where(norm & ~big, n, 0), Q, dst))
    return np.select([kind == NAN, kind == INF, ~num, sub], [0x7FFF, inf, s << 15, sub_res],
                     norm_res)

def widen(bits, src):
    return bits if src == 5 else fp_to_fp(bits, 5, src, 0)

def fp_to_int(bits, dst, src, mode):
    kind, s, M, E = decode(widen(bits, src), 5)
    signed = dst & 1
    lo, hi = (-2**31, 2**31 - 1) if signed else (0, 2**32 - 1)
    exact_neg = (s == 1) & (M != 0)
    # from 2**43 on every value saturates, as the exact one does
    num = kind == NUM
    n = round_mag(s, np.where(num, M, 0), np.where(num, np.minimum(E, 20), 0), 0, mode)
    v = np.clip(np.where(s == 1, -n, n), lo, hi)
    if not signed:
        v = np.where(exact_neg, 0, v)
    v = np.select([kind == NAN, kind == INF], [lo, np.where(s == 1, lo, hi)], v)
    return to_pattern(v, dst)

def int_to_fp(bits, dst, src, mode):
    v = read_int(bits, src)
    s = (v < 0).astype(np.int64)
    M = np.abs(v)
    p = {5: 24, 3: 11, 11: 8}[dst]
    Q = np.maximum(bit_length(M) - p, 0)
    n = round_mag(s, M, 0, Q, mode)
    if dst == 3:
        over = (n << Q) >= 65536
        res = np.where(over, overflow(s, 3, mode), encode(s, np.where(over, 0, n), Q, dst))
    else:
        res = encode(s, n, Q, dst)
    return np.where(v == 0, 0, res)

def cast(bits, dst, src, mode):
    if dst in INT and src in INT:
        return to_pattern(read_int(bits, src), dst)
    if dst in FP and src in FP:
        return fp_to_fp(bits, dst, src, mode)
    if dst in INT:
        return fp_to_int(bits, dst, src, mode)
    return int_to_fp(bits, dst, src, mode)

def second_opinion(vals, dst, src, mode):
    """Round-to-nearest-even results of numpy / torch, and where they apply."""
    n = len(vals)
    none = (np.zeros(n, np.uint32), np.zeros(n, np.uint32))
    if mode != 0:
        return none
    u = np.array(vals, dtype=np.uint32)
    if src == 5 and dst == 3:
        f = u.view(np.float32)
        return (f.astype(np.float16).view(np.uint16).astype(np.uint32),
                (~np.isnan(f)).astype(np.uint32))
    if src == 5 and dst == 11:
        try:
            import torch
        except ImportError:
            return none
        f = u.view(np.float32)
        b = torch.from_numpy(f.copy()).to(torch.bfloat16).view(torch.int16).numpy()
        e = (u >> 23) & 0xFF
        return (b.view(np.uint16).astype(np.uint32), ((e != 0) & ~np.isnan(f)).astype(np.uint32))
    if src == 3 and dst == 5:
        h = u.astype(np.uint16).view(np.float16)
        return (h.astype(np.float32).view(np.uint32), (~np.isnan(h)).astype(np.uint32))
    if src == 9 and dst in (3, 5):
        i = u.view(np.int32).astype(np.float64)
        t = np.float16 if dst == 3 else np.float32
        r = i.astype(t)
        r = r.view(np.uint16).astype(np.uint32) if dst == 3 else r.view(np.uint32)
        return (r, np.ones(n, np.uint32))
    return none

data = open('in.bin', 'rb').read()
words = np.frombuffer(data, dtype='<u4')
out = []
i = 0
while i < len(words):
    dst, src, mode, count = (int(x) for x in words[i:i + 4])
    vals = words[i + 4:i + 4 + count].astype(np.int64)
    i += 4 + count
    ref = cast(vals, dst, src, mode).astype(np.uint32)
    sec, has = second_opinion(vals, dst, src, mode)
    out.append(np.stack([ref, sec, has], axis=1).astype('<u4'))
open('out.bin', 'wb').write(np.concatenate(out).tobytes())
)PY";

#endif  // TPU_CAST_ORACLE_PY_H_
