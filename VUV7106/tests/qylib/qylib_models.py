# Models of the device runtime written from its rules, for the child runs of
# qylib_device_tests. Usage: qylib_models.py <out dir> <what> [args...]
#   pool "a<size> f<k> ..."   best-fit pool with merges: pool.txt, one line per
#                             step: "<address or -> <offset>:<size> ..." (free list
#                             in list order); f<k> frees the k-th allocation
#   ring "w:r:n ..."          host side of the message ring: ring.txt lines
#                             "w r n free waits next count_at payload_first payload_last"
#   work                      device fills and copies with numpy: work_dst.bin
#   rand                      the random fills drawn with glibc rand(): rand.bin
import ctypes
import os
import struct
import sys

import numpy as np

out = sys.argv[1]
what = sys.argv[2]
GMEM = 0x100000000
RING = 2048


def pool(ops, total):
    free = [[0, total]]
    used = {}
    allocs = []
    lines = []
    for op in ops.split():
        addr = "-"
        if op[0] == "a":
            size = (int(op[1:]) + 4095) // 4096 * 4096
            best = None
            for i, (o, s) in enumerate(free):
                if s >= size and (best is None or s < free[best][1]):
                    best = i
            assert best is not None and free[best][1] != 0
            off = free[best][0]
            if free[best][1] == size:
                del free[best]
            else:
                free[best][0] += size
                free[best][1] -= size
            used[off] = size
            allocs.append(off)
            addr = "%x" % (GMEM + off)
        else:
            off = allocs[int(op[1:])]
            size = used.pop(off)
            prev = next((s for s in free if s[0] + s[1] == off), None)
            nxt = next((s for s in free if s[0] == off + size), None)
            if prev is None and nxt is None:
                free.append([off, size])
            elif prev is None:
                nxt[0] = off
                nxt[1] += size
            elif nxt is None:
                prev[1] += size
            else:
                prev[1] += size + nxt[1]
                free.remove(nxt)
        lines.append(" ".join([addr] + ["%x:%x" % (o, s) for o, s in free]))
    return lines


def ring(w, r, n):
    free = RING - ((w - r) % RING)
    waits = 2 * n + 4 >= free
    nxt = (w + n + 2) % RING
    first = (w + 2) % RING
    last = (w + 1 + n) % RING
    return [w, r, n, free, int(waits), nxt, (w + 1) % RING, first, last]


def work():
    i = np.arange(4096, dtype=np.uint32)
    src = ((i * 7 + 3) & 0xFF).astype(np.uint8)
    dst = ((i * 13 + 5) & 0xFF).astype(np.uint8)
    dst[0:64] = 0xAB
    dst[64:128] = np.frombuffer(np.full(32, 0x1234, np.uint16).tobytes(), np.uint8)
    # mode 3 fills 16-bit elements with the value's low half
    dst[128:140] = np.frombuffer(np.full(6, 0xFFEE, np.uint16).tobytes(), np.uint8)
    dst[192:256] = np.frombuffer(np.full(16, 0xDEADBEEF, np.uint32).tobytes(), np.uint8)
    dst[256:288] = np.frombuffer(np.full(8, 0x01020304, np.uint32).tobytes(), np.uint8)
    dst[516:580] = src[8:72]
    dst[1029:1066] = src[103:140]
    dst[2048:2112:4] = src[200:216]
    dst[2200:2220] = src[300:320]
    words = src[400:432].view(np.uint32)
    dst[2400:2416] = np.ascontiguousarray(words[0::2]).view(np.uint8)
    return dst.tobytes()


def rand_fills():
    libc = ctypes.CDLL("libc.so.6")
    libc.srand(1)  # what an unseeded process draws
    rnd = libc.rand
    f32 = np.float32
    out = bytearray()

    def bf16(x):
        u = struct.unpack("<I", struct.pack("<f", x))[0]
        e = (u >> 23) & 0xFF
        if e == 0xFF:
            return 0x7FFF if u & 0x7FFFFF else u >> 16
        if e == 0:
            return (u >> 16) & 0x8000
        return ((u + 0x7FFF + ((u >> 16) & 1)) >> 16) & 0xFFFF

    def by_mask(length, code, mod):
        buf = bytearray()
        while len(buf) < length:
            r = rnd()
            r2 = 0
            if r & 1:
                r2 = rnd()
                cand = f32(r2 % 133) / f32(11) + f32(1)
            else:
                cand = f32(0.0) if rnd() & 1 else f32(-0.0)
            if code == 4:
                b = struct.pack("<f", cand)
            elif code == 11:
                b = np.float16(cand).tobytes()
            elif code == 12:
                b = struct.pack("<H", bf16(float(cand)))
            elif code == 13:
                b = struct.pack("<B", r2 % 255 + 1 if r & 1 else 0)
            elif code == 14:
                b = struct.pack("<H", r2 % 65535 + 1 if r & 1 else 0)
            elif code == 16:
                b = struct.pack("<I", r2 % 262140 + 1 if r & 1 else 0)
            elif code == 17:
                b = struct.pack("<B", r % mod)
            elif code == 18:
                b = struct.pack("<H", r % mod)
            elif code == 19:
                b = struct.pack("<I", r % mod)
            else:
                b = struct.pack("<I", r)
            buf += b[: length - len(buf)]
        return buf

    for code, mod in [(4, 0), (11, 0), (12, 0), (13, 0), (14, 0), (16, 0), (17, 10), (18, 1000),
                      (19, 7), (99, 0)]:
        out += by_mask(30, code, mod)
    # wq_tv_init_mem, pattern 3 over 6 words and the default over 4
    for j in range(6):
        r1, r2 = rnd(), rnd()
        if j % 3 == 0:
            v = f32(r1 % 255) + f32(1) + f32(r2 % 999) / f32(1000)
        elif j % 3 == 1:
            v = -f32(r1) + f32(1) + f32(r2) / f32(1000)
        else:
            v = f32(r1) * f32(1000) + f32(1) + f32(r2) / f32(1000)
        out += struct.pack("<f", v)
    for j in range(4):
        r1, r2 = rnd(), rnd()
        out += struct.pack("<f", f32(r1) + f32(1) + f32(r2) / f32(1000))

    # 0/1 words: the fraction rounded half away from zero
    def zero_one():
        return struct.pack("<f", 1.0 if (rnd() % 10) >= 5 else 0.0)

    # part_localmem pattern 4, column 7, length 3: every lane, words 7-9
    for lane in range(64):
        for j in range(3):
            out += zero_one()
    # pattern 9, column 10, length 6, lanes 62..65 (62, 63, 0, 1): first four of lane 62 zero
    for l in range(62, 66):
        ws = [zero_one() for _ in range(6)]
        if l == 62:
            ws[:4] = [struct.pack("<f", 0.0)] * 4
        out += b"".join(ws)
    # pattern 10, column 20, length 5, lanes 3..5, marked lane 4: its last four zero
    for l in range(3, 6):
        ws = [zero_one() for _ in range(5)]
        if l == 4:
            ws[1:] = [struct.pack("<f", 0.0)] * 4
        out += b"".join(ws)
    # lmem_by_mask_index, type 17 modulus 10, 3 bytes at offset 100 of every lane
    for lane in range(64):
        out += by_mask(3, 17, 10)
    return bytes(out)


if what == "pool":
    total = int(sys.argv[4], 0)
    with open(os.path.join(out, "pool.txt"), "w") as f:
        f.write("\n".join(pool(sys.argv[3], total)) + "\n")
elif what == "ring":
    with open(os.path.join(out, "ring.txt"), "w") as f:
        for case in sys.argv[3].split():
            w, r, n = (int(v) for v in case.split(":"))
            f.write(" ".join(str(v) for v in ring(w, r, n)) + "\n")
elif what == "work":
    with open(os.path.join(out, "work_dst.bin"), "wb") as f:
        f.write(work())
elif what == "rand":
    with open(os.path.join(out, "rand.bin"), "wb") as f:
        f.write(rand_fills())
open(os.path.join(out, "ok"), "w").close()
