#!/usr/bin/env python3
"""Writes the 54240-byte table block of the column hash (modes 4 and 5) to
the file named by argv[1], laid out here from the hash parameters: rows of
12 elements (384 bytes) in Montgomery form, in the order 8 constant rows,
12 rows of M, 12 rows of the pre-sparse matrix (row j: the coefficients of
output word j), 57 sparse rows (S0, SR[p]), then the 57 SC rows packed at
352 bytes from offset 34176."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "firmware_core", "src", "global_layer"))
import column_hash_tables as t  # noqa: E402


def elem(v):
    return (v * (1 << 256) % t.R_MOD).to_bytes(32, "little")


def row(values):
    out = b"".join(elem(v) for v in values)
    return out + bytes(384 - len(out)) if len(values) == 12 else out


def main(path):
    c, pre, sr, sc = t.sparse_tables()
    block = b""
    for k in range(5):
        block += row(c[12 * k:12 * k + 12])
    for k in range(3):
        block += row(c[117 + 12 * k:129 + 12 * k])
    assert len(block) == 3072
    for j in range(12):
        block += row(t.MDS[j])
    for j in range(12):
        block += row([pre[i][j] for i in range(12)])
    assert len(block) == 12288
    for p in range(57):
        block += row([t.MDS[0][0]] + sr[p])
    assert len(block) == 34176
    for p in range(57):
        block += row(sc[p])
    assert len(block) == 54240
    with open(path, "wb") as f:
        f.write(block)


if __name__ == "__main__":
    main(sys.argv[1])
