#!/usr/bin/env python3
"""Checks column-hash rows with the Python model of plain Poseidon kept
beside the kernel (column_hash_tables.hash_row). The model is first checked
against the 50 golden rows kept for it (made with the PyPI package
poseidon-hash, lines 201 to 250 of golden.txt); then the
rows of the file named by argv[1], if any (11 column values and the hash, 32
little-endian bytes in hex each). Exits 1 on the first mismatch."""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "VUV7106", "firmware_core", "src", "global_layer"))
import column_hash_tables as t  # noqa: E402

GOLDEN = os.path.join(HERE, "..", "VUV7106", "tests", "column_hash_data", "golden.txt")


def check(path, skip=0):
    count = 0
    with open(path) as f:
        for n, line in enumerate(f):
            if n < skip:
                continue
            v = [int.from_bytes(bytes.fromhex(x), "little") for x in line.split()]
            if t.hash_row(v[:11]) != v[11]:
                print(path, "row", n, "differs from the model")
                sys.exit(1)
            count += 1
    print("checked", count, "rows of", os.path.basename(path))
    return count


if check(GOLDEN, skip=200) != 50:
    sys.exit(1)
if len(sys.argv) > 1:
    check(sys.argv[1])
