#!/usr/bin/env python3
"""Checks column-hash output rows (11 column values and the hash, 32
little-endian bytes in hex each) with the Python model of plain Poseidon
kept beside the kernel. Exits 1 on the first mismatch."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "VUV7106",
                                "firmware_core", "src", "global_layer"))
import column_hash_tables as t  # noqa: E402

count = 0
with open(sys.argv[1]) as f:
    for n, line in enumerate(f):
        v = [int.from_bytes(bytes.fromhex(x), "little") for x in line.split()]
        if t.hash_row(v[:11]) != v[11]:
            print("row", n, "differs")
            sys.exit(1)
        count += 1
print("checked", count, "rows")
