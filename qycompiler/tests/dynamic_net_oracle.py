"""Data and PyTorch results of the dynamically compiled flat-builder net:
conv 3x3 (4 -> 8, pad 1) + ReLU, max pooling 2x2, conv 3x3 (8 -> 8, pad 1),
element-wise add of the pooled tensor, fully connected to 10.
Writes x, w1, b1, w2, b2, wf, bf and y as float32 files, then "ok".
Usage: dynamic_net_oracle.py <out dir> N C H W"""
import os
import sys

import numpy as np
import torch
import torch.nn.functional as F

out = sys.argv[1]
N, C, H, W = (int(v) for v in sys.argv[2:6])
rng = np.random.default_rng(2024)


def values(*shape, scale=1.0):
    return (rng.integers(-32, 33, size=shape) / 32.0 * scale).astype(np.float32)


x = values(N, C, H, W)
w1, b1 = values(8, C, 3, 3, scale=0.5), values(8)
w2, b2 = values(8, 8, 3, 3, scale=0.25), values(8)
feat = 8 * (H // 2) * (W // 2)
wf, bf = values(10, feat, scale=0.05), values(10)
t = lambda a: torch.from_numpy(a).double()  # noqa: E731
y = F.max_pool2d(F.relu(F.conv2d(t(x), t(w1), t(b1), padding=1)), 2)
y = F.conv2d(y, t(w2), t(b2), padding=1) + y
y = F.linear(y.flatten(1), t(wf), t(bf))
for name, a in (("x", x), ("w1", w1), ("b1", b1), ("w2", w2), ("b2", b2), ("wf", wf),
                ("bf", bf), ("y", y.numpy())):
    np.asarray(a, np.float32).tofile(os.path.join(out, name + ".f32"))
open(os.path.join(out, "ok"), "w").close()
