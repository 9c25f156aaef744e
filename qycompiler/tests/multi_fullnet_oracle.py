"""Data and numpy results of the two static nets run by one multi-fullnet
message: net A is conv 3x3 (4 -> 8, pad 1) + ReLU + max pooling 2x2 over
[1, 4, 8, 8]; net B is fully connected 16 -> 10 + ReLU over [2, 16].
Writes a_x, a_w, a_b, a_y, b_x, b_w, b_b, b_y as float32 files, then "ok".
Usage: multi_fullnet_oracle.py <out dir>"""
import os
import sys

import numpy as np

out = sys.argv[1]
rng = np.random.default_rng(7104)


def values(*shape, scale=1.0):
    # multiples of 1/32: every product and partial sum is exact in float32
    return (rng.integers(-32, 33, size=shape) / 32.0 * scale).astype(np.float32)


def conv3x3(x, w, b):
    n, c, h, ww = x.shape
    xp = np.pad(x.astype(np.float64), ((0, 0), (0, 0), (1, 1), (1, 1)))
    y = np.zeros((n, w.shape[0], h, ww))
    for i in range(3):
        for j in range(3):
            y += np.einsum('nchw,oc->nohw', xp[:, :, i:i + h, j:j + ww], w[:, :, i, j])
    return y + b.reshape(1, -1, 1, 1)


ax, aw, ab = values(1, 4, 8, 8), values(8, 4, 3, 3, scale=0.5), values(8)
ay = np.maximum(conv3x3(ax, aw, ab), 0.0).reshape(1, 8, 4, 2, 4, 2).max(axis=(3, 5))
bx, bw, bb = values(2, 16), values(10, 16, scale=0.5), values(10)
by = np.maximum(bx.astype(np.float64) @ bw.T.astype(np.float64) + bb, 0.0)
assert ay.shape == (1, 8, 4, 4) and by.shape == (2, 10)
# Both outputs must tell a run from an untouched buffer.
assert np.count_nonzero(ay) > 64 and np.count_nonzero(by) > 5
for name, a in (("a_x", ax), ("a_w", aw), ("a_b", ab), ("a_y", ay), ("b_x", bx), ("b_w", bw),
                ("b_b", bb), ("b_y", by)):
    np.asarray(a, np.float32).tofile(os.path.join(out, name + ".f32"))
open(os.path.join(out, "ok"), "w").close()
