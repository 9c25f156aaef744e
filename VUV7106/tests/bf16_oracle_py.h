// Python text of the bfloat16 narrowing after one step of element
// arithmetic: nearest even, NaN 0x7fff, and a binary32 result with a zero
// exponent field a signed zero unless the exact result lies in
// [(1 - 2^-9) 2^-126, 2^-126), which rounds up to the smallest normal.
// Needs numpy as np, struct and bits32(float32) -> int.
#ifndef BF16_ORACLE_PY_H_
#define BF16_ORACLE_PY_H_

static const char kBf16NarrowPy[] = R"PY(
def bf16_narrow(v, exact):
    b = bits32(v)
    if (b >> 23) & 0xFF == 0xFF: return 0x7FFF if b & 0x7FFFFF else b >> 16
    if (b >> 23) & 0xFF == 0:
        if exact != 0 and 2.0**-126 * (1 - 2.0**-9) <= abs(exact) < 2.0**-126:
            return 0x0080 | ((b >> 16) & 0x8000)
        return (b >> 16) & 0x8000
    hi, lo = b >> 16, b & 0xFFFF
    if lo > 0x8000 or (lo == 0x8000 and hi & 1): hi += 1
    return hi
)PY";

#endif  // BF16_ORACLE_PY_H_
