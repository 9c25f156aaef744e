#!/usr/bin/env python3
"""Makes golden.txt, the golden vectors of the column hash, with the plain
Poseidon of the PyPI package poseidon-hash (independent of the sparse tables
the kernels use). Run once by hand in a private venv:
    python3 -m venv .venv-golden
    .venv-golden/bin/pip install poseidon-hash==0.1.4 galois==0.3.10
    .venv-golden/bin/python make_golden.py golden.txt
Each line: the 11 column values of one row, then its hash, as 32 little-endian
bytes in hex. Lines 1 to 200 are the rows the kernel tests hash (row 0 all
zero, then seeded random values below r); lines 201 to 250 are 50 further
random rows that check the Python model of the long-length runs."""
import random
import sys

import galois
import poseidon
import poseidon.hash

R_MOD = 0x73EDA753299D7D483339D80809A1D80553BDA402FFFE5BFEFFFFFFFF00000001
ROWS, EXTRA = 200, 50


def le_hex(v):
    return int(v).to_bytes(32, "little").hex()


def main(out_path):
    # The package builds its field with galois.GF(p); given the primitive
    # element and no verification it is the same arithmetic without
    # factoring r - 1.
    plain_gf = galois.GF
    poseidon.hash.galois.GF = lambda p: plain_gf(p, primitive_element=7, verify=False)
    hasher = poseidon.Poseidon(R_MOD, 128, 5, 11, 12, full_round=8, partial_round=57,
                               prime_bit_len=255)
    rng = random.Random(20261220)
    rows = [[0] * 11] + [[rng.randrange(R_MOD) for _ in range(11)]
                         for _ in range(ROWS + EXTRA - 1)]
    with open(out_path, "w") as f:
        for row in rows:
            h = hasher.run_hash([2047] + row)
            f.write(" ".join(le_hex(v) for v in row) + " " + le_hex(h) + "\n")


if __name__ == "__main__":
    main(sys.argv[1])
