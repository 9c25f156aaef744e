# The firmware's reading side of the message ring, written out from its
# rules: which ring words a message's count and payload come from, and the
# read index after it. Usage: firmware_ring_model.py <out dir> "R:N" ...
import os
import sys

RING = 2048


def fold(i):
    return i - RING if i >= RING else i


def message(r, n):
    count_at = fold(r + 1) & 0x7FF
    s = fold(r + 2) & 0x7FF
    tail = (2046 - r) & 0xFFFFFFFF
    if n > tail:
        payload = [s + k for k in range(tail)] + list(range(n - tail))
    else:
        payload = [s + k for k in range(n)]
    nxt = r + n + 2
    if nxt > 2047:
        nxt -= RING
    return count_at, nxt, payload


out = sys.argv[1]
with open(os.path.join(out, "ring.txt"), "w") as f:
    for arg in sys.argv[2:]:
        r, n = (int(v) for v in arg.split(":"))
        count_at, nxt, payload = message(r, n)
        assert all(0 <= p < RING for p in payload)
        f.write(" ".join(str(v) for v in [r, n, count_at, nxt] + payload) + "\n")
open(os.path.join(out, "ok"), "w").close()
