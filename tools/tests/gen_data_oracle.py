"""Expected bytes of the tools' generated input data.

The raw stream is numpy's MT19937 with the classic 32-bit seeding (the same
generator as std::mt19937); the draws on top of it transcribe libstdc++'s
uniform_real_distribution<float> (generate_canonical, one 32-bit word), its
double form (two words) and
uniform_int_distribution (Lemire's nearly divisionless downscaling).

Usage: gen_data_oracle.py SEED TYPE:LOW:HIGH:COUNT ...
Prints one line of hex bytes per input.
"""
import sys

import numpy as np


class Stream:
    def __init__(self, seed):
        self.bg = np.random.MT19937()
        self.bg._legacy_seeding(seed)

    def next(self):
        return int(self.bg.random_raw())


def uniform_float(s, low, high):
    u = np.float32(s.next())
    r = u / np.float32(2.0**32)
    if r >= np.float32(1):
        r = np.nextafter(np.float32(1), np.float32(0))
    return np.float32(r * (np.float32(high) - np.float32(low))) + np.float32(low)


def uniform_double(s, low, high):
    # generate_canonical<double, 53>: two 32-bit words, the second scaled by 2**32.
    total = float(s.next())
    total += float(s.next()) * 2.0**32
    r = total / 2.0**64
    if r >= 1.0:
        r = np.nextafter(1.0, 0.0)
    return r * (high - low) + low


def uniform_int(s, a, b):
    erange = b - a + 1  # below 2**32 for every type the tools draw
    assert 0 < erange < 2**32
    product = s.next() * erange
    low = product & 0xFFFFFFFF
    if low < erange:
        threshold = (2**32 - erange) % erange
        while low < threshold:
            product = s.next() * erange
            low = product & 0xFFFFFFFF
    return (product >> 32) + a


def main():
    s = Stream(int(sys.argv[1]))
    for spec in sys.argv[2:]:
        kind, lo, hi, count = spec.split(":")
        count = int(count)
        if kind == "fp32":
            vals = [uniform_float(s, np.float32(lo), np.float32(hi)) for _ in range(count)]
            out = np.array(vals, dtype="<f4")
        elif kind == "fp64":  # the bounds are the description's float values
            lo64, hi64 = float(np.float32(lo)), float(np.float32(hi))
            out = np.array([uniform_double(s, lo64, hi64) for _ in range(count)], dtype="<f8")
        elif kind in ("int32", "int64"):
            vals = [uniform_int(s, int(lo), int(hi) - 1) for _ in range(count)]
            out = np.array(vals, dtype="<i4" if kind == "int32" else "<i8")
        else:  # uint8 and bool: one byte draw over the bounds modulo 256
            vals = [uniform_int(s, int(lo) % 256, (int(hi) - 1) % 256) for _ in range(count)]
            if kind == "bool":
                vals = [1 if v else 0 for v in vals]
            out = np.array(vals, dtype="u1")
        print(out.tobytes().hex())


if __name__ == "__main__":
    main()
