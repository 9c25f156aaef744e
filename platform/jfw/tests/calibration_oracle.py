"""PyTorch's float forward of the calibration tests' nets: a 3x3 convolution
(pad 1, bias), a ReLU clamped to [0, limit] and, with "pool", a 3x3
average of stride 1 and pad 1 (counting the pads unless "exclude_pad"), or
with "global" the average of each whole plane.

Usage: calibration_oracle.py CASES.json RESULTS.json
Each case gives the weights, the bias, the limit and its inputs; the result
is one flat list of floats per input.
"""
import json
import sys

import torch
import torch.nn.functional as F

results = []
for c in json.load(open(sys.argv[1])):
    w = torch.tensor(c["w"], dtype=torch.float64).reshape(c["wshape"])
    b = torch.tensor(c["b"], dtype=torch.float64)
    outs = []
    for x in c["inputs"]:
        x = torch.tensor(x, dtype=torch.float64).reshape(c["xshape"])
        y = torch.clamp(F.conv2d(x, w, b, padding=1), 0.0, c["limit"])
        if c["pool"] and c.get("global"):
            y = y.mean((2, 3))
        elif c["pool"]:
            y = F.avg_pool2d(y, 3, 1, 1, count_include_pad=not c["exclude_pad"])
        outs.append(y.flatten().tolist())
    results.append(outs)
json.dump(results, open(sys.argv[2], "w"))
