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

// Computes each cast in exact integers, so the reference column involves no host float rounding.
// decode() yields sign, M and E, round_mag() rounds to a multiple of 2**Q, and encode() asserts
// that no set bit is lost. Conversions between the 16-bit floats, and from them to integers, first
// widen to binary32. For example, integer 70000 to type 3 has Q = 17 - 11 = 6; mode 2 gives 1093 *
// 64 = 69952, past the range, so overflow() returns 0x7BFF. The library column is filled for mode
// 0 only. Output keeps the input order, three words per value.
static const char kTpuCastOraclePy[] = R"PY(
import struct
import warnings
import numpy as np
warnings.simplefilter("ignore")  # overflow to infinity is what the casts are checked for

FP = {3: (5, 10, 15), 5: (8, 23, 127), 11: (8, 7, 127)}   # exponent bits, mantissa bits, bias
INT = {0: (0, 255, 8), 1: (-128, 127, 8), 6: (0, 65535, 16), 7: (-32768, 32767, 16),
       8: (0, 2**32 - 1, 32), 9: (-2**31, 2**31 - 1, 32)}

def read_int(bits, dt):
    lo, hi, w = INT[dt]
    v = bits & ((1 << w) - 1)
    if lo < 0 and v >> (w - 1):
        v -= 1 << w
    return v

def to_pattern(v, dt):
    lo, hi, w = INT[dt]
    v = min(max(v, lo), hi)
    return v & ((1 << w) - 1)

def decode(bits, dt):
    """('nan',), ('inf', s) or ('num', s, M, E) with |value| = M * 2**E."""
    eb, mb, bias = FP[dt]
    s = (bits >> (eb + mb)) & 1
    e = (bits >> mb) & ((1 << eb) - 1)
    m = bits & ((1 << mb) - 1)
    if e == (1 << eb) - 1:
        return ('nan',) if m else ('inf', s)
    if e == 0:
        return ('num', s, m, 1 - bias - mb)
    return ('num', s, m | (1 << mb), e - bias - mb)

def round_mag(s, M, E, Q, mode):
    """Magnitude of the multiple of 2**Q that (-1)**s * M * 2**E rounds to."""
    if E >= Q:
        return M << (E - Q)
    q, r = divmod(M, 1 << (Q - E))
    if r == 0:
        return q
    twice = 2 * r
    unit = 1 << (Q - E)
    if mode == 0: up = twice > unit or (twice == unit and q % 2 == 1)
    elif mode == 1: up = twice >= unit
    elif mode == 2: up = False
    elif mode == 3: up = s == 1
    elif mode == 4: up = s == 0
    elif mode == 5: up = twice > unit or (twice == unit and s == 0)   # ties toward +inf
    else: up = twice > unit or (twice == unit and s == 1)             # 6: ties toward -inf
    return q + (1 if up else 0)

def encode(s, n, Q, dt):
    """Pattern of (-1)**s * n * 2**Q, which the caller made representable."""
    eb, mb, bias = FP[dt]
    sign = s << (eb + mb)
    if n == 0:
        return sign
    L = n.bit_length()
    exp = L - 1 + Q
    if exp + bias >= (1 << eb) - 1:
        return sign | (((1 << eb) - 1) << mb)
    if exp + bias >= 1:
        sh = L - 1 - mb
        mant = n >> sh if sh >= 0 else n << -sh
        assert sh <= 0 or n & ((1 << sh) - 1) == 0
        return sign | ((exp + bias) << mb) | (mant & ((1 << mb) - 1))
    sh = (1 - bias - mb) - Q
    assert sh <= 0 or n & ((1 << sh) - 1) == 0
    return sign | (n >> sh if sh >= 0 else n << -sh)

def overflow(s, dt, mode):
    """IEEE overflow: the largest finite value where the mode rounds towards zero."""
    eb, mb, bias = FP[dt]
    toward_zero = mode == 2 or (mode == 3 and s == 0) or (mode == 4 and s == 1)
    inf = (s << (eb + mb)) | (((1 << eb) - 1) << mb)
    return inf - 1 if toward_zero else inf

def fp_to_fp(bits, dst, src, mode):
    if dst == src:
        return bits
    if {dst, src} == {3, 11}:   # between the 16-bit floats: through the exact binary32 value
        return fp_to_fp(widen(bits, src), dst, 5, mode)
    d = decode(bits, src)
    eb, mb, bias = FP[dst]
    if src == 3:   # widening: exact, NaN canonical
        return 0xFFC00000 if d[0] == 'nan' else fp16_to_fp32(d)
    if src == 11:
        return bits << 16
    if d[0] == 'nan':
        return 0x7FFF
    if d[0] == 'inf':
        return (d[1] << 15) | (((1 << eb) - 1) << mb)
    _, s, M, E = d
    if M == 0:
        return s << 15
    if (bits >> 23) & 0xFF == 0:
        # binary32 subnormals: no fp16 result but zero, bf16 only its smallest normal
        if dst == 3:
            return s << 15
        n = round_mag(s, M, E, -133, mode)
        return (s << 15) | (0x80 if n == 128 else 0)
    exp = M.bit_length() - 1 + E
    Q = exp - mb
    if dst == 3:
        Q = max(Q, -24)
    n = round_mag(s, M, E, Q, mode)
    log2_limit = 16 if dst == 3 else 128
    if n.bit_length() - 1 + Q >= log2_limit:
        return (s << 15) | (((1 << eb) - 1) << mb)   # infinity in every mode
    return encode(s, n, Q, dst)

def fp16_to_fp32(d):
    if d[0] == 'inf':
        return (d[1] << 31) | 0x7F800000
    _, s, M, E = d
    return encode(s, M, E, 5)

def widen(bits, src):
    return bits if src == 5 else fp_to_fp(bits, 5, src, 0)

def fp_to_int(bits, dst, src, mode):
    d = decode(widen(bits, src), 5)
    signed = dst & 1
    lo, hi = (-2**31, 2**31 - 1) if signed else (0, 2**32 - 1)
    if d[0] == 'nan':
        v = lo
    elif d[0] == 'inf':
        v = lo if d[1] else hi
    else:
        _, s, M, E = d
        exact_neg = s == 1 and M != 0
        if not signed and exact_neg:
            v = 0
        else:
            n = round_mag(s, M, E, 0, mode)
            v = -n if s else n
            v = min(max(v, lo), hi)
    return to_pattern(v, dst)

def int_to_fp(bits, dst, src, mode):
    v = read_int(bits, src)
    if v == 0:
        return 0
    s = 1 if v < 0 else 0
    M = abs(v)
    p = {5: 24, 3: 11, 11: 8}[dst]
    Q = max(M.bit_length() - p, 0)
    n = round_mag(s, M, 0, Q, mode)
    if dst == 3 and n << Q >= 65536:
        return overflow(s, 3, mode)
    return encode(s, n, Q, dst)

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
    vals = [int(x) for x in words[i + 4:i + 4 + count]]
    i += 4 + count
    ref = np.array([cast(v, dst, src, mode) for v in vals], dtype=np.uint32)
    sec, has = second_opinion(vals, dst, src, mode)
    out.append(np.stack([ref, sec, has], axis=1).astype('<u4'))
open('out.bin', 'wb').write(np.concatenate(out).tobytes())
)PY";

#endif  // TPU_CAST_ORACLE_PY_H_
