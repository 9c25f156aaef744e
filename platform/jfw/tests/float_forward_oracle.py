"""Float transposed convolution, adaptive and fixed-window average pooling by
PyTorch.

Usage: float_forward_oracle.py CASES.json RESULTS.json
Each case gives its kind, input and parameters; the result of each is its
output as a flat list of floats. Uneven pads are the crop of the unpadded
transposed convolution.
"""
import json
import sys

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


cases = json.load(open(sys.argv[1]))
kinds = {"deconv": deconv, "adapool": adapool, "avgpool": avgpool}
json.dump([kinds[c["kind"]](c).flatten().tolist() for c in cases], open(sys.argv[2], "w"))
