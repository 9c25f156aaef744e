"""Float transposed convolution, adaptive and fixed-window average pooling by
PyTorch; the float BatchNorm of stored statistics by PyTorch in single
precision ("batchnorm_torch") and as numpy float32 steps in the chip's order
("batchnorm": k = 1/s, addend -k*mean, multiplier 1/sqrt(var*k + eps), then
(x + addend) * multiplier).

Usage: float_forward_oracle.py CASES.json RESULTS.json
Each case gives its kind, input and parameters; the result of each is its
output as a flat list of floats. Uneven pads are the crop of the unpadded
transposed convolution.
"""
import json
import sys

import numpy as np
import torch
import torch.nn.functional as F


def deconv(c):
    x = torch.tensor(c["x"], dtype=torch.float64).reshape(c["xshape"])
    w = torch.tensor(c["w"], dtype=torch.float64).reshape(c["wshape"])
    b = None if c["b"] is None else torch.tensor(c["b"], dtype=torch.float64)
    y = F.conv_transpose2d(x, w, b, stride=tuple(c["stride"]), dilation=tuple(c["dil"]),
                           groups=c["group"])
    t, l, bo, r = c["pad"]
    return y[:, :, t:y.shape[2] - bo, l:y.shape[3] - r]


def adapool(c):
    x = torch.tensor(c["x"], dtype=torch.float64).reshape(c["xshape"])
    return F.adaptive_avg_pool2d(x, tuple(c["pooled"]))


def avgpool(c):
    x = torch.tensor(c["x"], dtype=torch.float64).reshape(c["xshape"])
    return F.avg_pool2d(x, c["k"], c["stride"], c["pad"], ceil_mode=c["ceil"],
                        count_include_pad=not c["exclude_pad"])


def bn_statistics(c):
    f32 = np.float32
    s = f32(c["factor"])
    k = f32(0) if s == 0 else f32(1) / s
    mean = np.array(c["mean"], f32) * k
    var = np.array(c["var"], f32) * k
    return mean, var, f32(c["eps"])


def batchnorm(c):
    f32 = np.float32
    x = np.array(c["x"], f32).reshape(c["xshape"])
    mean, var, eps = bn_statistics(c)
    addend = (-mean).reshape(1, -1, 1, 1)
    mul = (f32(1) / np.sqrt(var + eps)).astype(f32).reshape(1, -1, 1, 1)
    return torch.from_numpy(((x + addend).astype(f32) * mul).astype(f32))


def batchnorm_torch(c):
    x = torch.tensor(c["x"], dtype=torch.float32).reshape(c["xshape"])
    mean, var, eps = bn_statistics(c)
    return F.batch_norm(x, torch.from_numpy(mean), torch.from_numpy(var), eps=float(eps))


cases = json.load(open(sys.argv[1]))
kinds = {"deconv": deconv, "adapool": adapool, "avgpool": avgpool, "batchnorm": batchnorm,
         "batchnorm_torch": batchnorm_torch}
json.dump([kinds[c["kind"]](c).flatten().tolist() for c in cases], open(sys.argv[2], "w"))
