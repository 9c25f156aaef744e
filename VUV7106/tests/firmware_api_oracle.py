# Inputs and numpy results of the firmware API tests, one file each.
# Usage: firmware_api_oracle.py <out dir>
import math
import os
import struct
import sys

import numpy as np

out = sys.argv[1]
rng = np.random.default_rng(7104)


def save(name, a):
    a.tofile(os.path.join(out, name + ".bin"))


# ReLU (API 15), FP32 2x3x4x5, without and with an upper limit of 1.5.
x = rng.uniform(-3, 3, size=(2, 3, 4, 5)).astype(np.float32)
save("relu_in", x)
save("relu_out", np.maximum(x, 0).astype(np.float32))
save("relu6_out", np.minimum(np.maximum(x, 0), 1.5).astype(np.float32))

# Max and average pooling (API 3), FP32 1x2x4x6, kernel 2x2, stride 2.
p = rng.uniform(-4, 4, size=(1, 2, 4, 6)).astype(np.float32)
save("pool_in", p)
blocks = p.reshape(1, 2, 2, 2, 3, 2)
save("pool_max", blocks.max(axis=(3, 5)).astype(np.float32))
save("pool_avg", blocks.mean(axis=(3, 5), dtype=np.float64).astype(np.float32))

# Gemm (API 39): INT8 4x8 by INT8 8x16 into INT16, saturated.
L = rng.integers(-128, 128, size=(4, 8), dtype=np.int8)
R = rng.integers(-128, 128, size=(8, 16), dtype=np.int8)
save("gemm_l", L)
save("gemm_r", R)
Y = L.astype(np.int64) @ R.astype(np.int64)
save("gemm_y", np.clip(Y, -32768, 32767).astype(np.int16))

# W-strided copy (API 137) of 16-bit elements: 5 elements, source stride 3,
# destination stride 2, over a destination of 0xEEEE.
src = np.arange(0x1000, 0x1000 + 16, dtype=np.uint16)
dst = np.full(12, 0xEEEE, dtype=np.uint16)
dst[0:10:2] = src[0:15:3]
save("wstride_src", src)
save("wstride_dst", dst)

# Memset (API 1) in modes 1 to 4 over 40 bytes of 0x77 with value 0x12345678.
for mode, dtype, count in [(1, np.uint8, 40), (2, np.uint16, 20), (3, np.uint16, 20),
                           (4, np.uint32, 10)]:
    buf = np.full(48, 0x77, dtype=np.uint8)
    v = 0x12345678 & (0xFF if mode == 1 else 0xFFFF if mode in (2, 3) else 0xFFFFFFFF)
    buf[: 40] = np.full(count, v, dtype=dtype).view(np.uint8)
    save("memset_%d" % mode, buf)
# Tile (API 57) on its local path: counts {2, 3, 0, 0} tile the first two
# dimensions of a 2x3 input. Split (58) on its local path: an equal split of
# C = 8 into four parts.
t = rng.uniform(-2, 2, size=(2, 3)).astype(np.float32)
save("tile_in", t)
save("tile_out", np.tile(t, (2, 3)).astype(np.float32))
sp = rng.uniform(-2, 2, size=(1, 8, 2, 3)).astype(np.float32)
save("split_in", sp)
for k, part in enumerate(np.split(sp, 4, axis=1)):
    save("split_out%d" % k, np.ascontiguousarray(part))

# Lookup-table words by Python's math, packed as float32: e^0 and e^88 of
# the exp table, the ln(1+x) coefficient -1/2, erfc's c0, 2*pi of the sin
# table and the last tan entry (the bit pattern rule).
def f32(v):
    return struct.unpack("<I", struct.pack("<f", v))[0]


with open(os.path.join(out, "luts.txt"), "w") as f:
    for offset, bits in [(412, f32(math.exp(0))), (764, f32(math.exp(88))),
                         (1160, f32(-1.0 / 2)), (1408, f32(-1.26551223)),
                         (1728, f32(2 * math.pi)), (2364, 0x4822F983 + 23 * 0x01000000)]:
        f.write("%d %d\n" % (offset, bits))
open(os.path.join(out, "ok"), "w").close()
