#!/usr/bin/python3
"""Models of the reordering layers: numpy's transpose, reshape and flip,
PyTorch's ChannelShuffle and Darknet's reorganisation loop.

  reorder_oracle.py CASES.json RESULTS.json
      per case, a line of the top's values. A case holds "op" (permute,
      reshape, reverse, shuffle or reorg), "v" (flat values), "shape" and the
      op's parameter: "order" (leading axes), "dims" (0 copies the input's
      extent, -1 takes the rest), "axis", "group", or "stride" and
      "reverse".
"""
import json
import sys

import numpy as np
import torch


def reorg(x, s, reverse):
    # Darknet's reorg_cpu over the input seen as [n, c, h, w]: with
    # forward 0 each element at in_index takes x[out_index], with forward 1
    # the other way round.
    shape = list(x.shape) + [1] * (4 - x.ndim)
    n, c, h, w = shape
    flat = x.ravel()
    b, k, j, i = np.indices((n, c, h, w)).reshape(4, -1)
    out_c = c // (s * s)
    c2 = k % out_c
    offset = k // out_c
    w2 = i * s + offset % s
    h2 = j * s + offset // s
    out_index = w2 + w * s * (h2 + h * s * (c2 + out_c * b))
    in_index = i + w * (j + h * (k + c * b))
    y = np.empty_like(flat)
    if reverse:
        y[out_index] = flat[in_index]
    else:
        y[in_index] = flat[out_index]
    return y


def run(c):
    x = np.asarray(c["v"], dtype=np.float64).reshape(c["shape"])
    op = c["op"]
    if op == "permute":
        order = list(c["order"]) + [a for a in range(x.ndim) if a not in c["order"]]
        y = np.transpose(x, order)
    elif op == "reshape":
        dims = [x.shape[i] if d == 0 else d for i, d in enumerate(c["dims"])]
        y = np.reshape(x, dims)
    elif op == "reverse":
        y = np.flip(x, c["axis"])
    elif op == "shuffle":
        y = torch.nn.ChannelShuffle(c["group"])(torch.from_numpy(x)).numpy()
    elif op == "reorg":
        y = reorg(x, c["stride"], c["reverse"])
    else:
        raise ValueError(op)
    return [repr(float(v)) for v in np.ascontiguousarray(y).ravel()]


cases = json.load(open(sys.argv[1]))
with open(sys.argv[2], "w") as out:
    for c in cases:
        out.write(" ".join(run(c)) + "\n")
