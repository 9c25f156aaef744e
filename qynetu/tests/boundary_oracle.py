"""numpy model of the operations the front end inserts around float layers.

usage: boundary_oracle.py <manifest>
Each manifest line: <kind> <input file> <output file> <input dtype> [params]
kinds: deq32 z s | cast32 | cast16 | deq16 z s | mul32 m | muladd32 m z | mul16 m z
       | f16to32 | f32to16 | f32toi8
Half results are written as float16, the others as float32 (f32toi8: bytes).
"""
import sys

import numpy as np

DTYPES = {"fp32": np.float32, "fp16": np.float16, "i8": np.int8, "u8": np.uint8, "i16": np.int16}


def run(kind, x, p):
    f32, f16 = np.float32, np.float16
    if kind == "deq32":
        return (x.astype(np.int32) - np.int32(int(p[0]))).astype(f32) * f32(p[1])
    if kind == "cast32":
        return x.astype(f32)
    if kind == "cast16":
        return x.astype(f32).astype(f16)
    if kind == "deq16":
        # every operation rounds to half (numpy computes half ops in float32)
        return (x.astype(f16) - f16(int(p[0]))) * f32(p[1]).astype(f16)
    if kind == "mul32":
        return x * f32(p[0])
    if kind == "muladd32":
        return (x * f32(p[0])) + f32(p[1])
    if kind == "mul16":
        v = x * f32(p[0]).astype(f16)
        if float(p[1]) != 0:
            v = v + f16(float(p[1]))
        return v.astype(f32)
    if kind == "f16to32":
        return x.astype(f32)
    if kind == "f32to16":
        return x.astype(f16)
    if kind == "f32toi8":
        return (np.trunc(x).astype(np.int64) & 0xFF).astype(np.uint8)
    raise SystemExit("unknown kind " + kind)


for line in open(sys.argv[1]):
    words = line.split()
    if not words:
        continue
    kind, src, dst, dtype = words[:4]
    x = np.fromfile(src, dtype=DTYPES[dtype])
    with np.errstate(all="ignore"):
        run(kind, x, words[4:]).tofile(dst)
