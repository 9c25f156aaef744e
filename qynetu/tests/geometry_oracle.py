#!/usr/bin/python3
"""Independent results for the front end's host geometry.

  geometry_oracle.py <cases> <results>

Each case line of <cases> is a kind and its numbers; the result line is
written in the same order:
  conv <rank> <shape..> <kernels..> <strides..> <dilations..> <pads..> <num_output>
      -> the output shape of torch's conv2d/conv3d (pads: begin of every
         spatial axis, then end; applied with F.pad)
  prior img_h img_w layer_h layer_w step_h step_w offset clip nmin nmax nar nvar
        mins.. maxs.. ars.. vars..
      -> the 2 * P floats of the SSD prior boxes, float32 and float64 steps
  transpose <rank> <shape..> <order..>
      -> numpy.transpose of arange(count) in float32
  strided <rank> <shape..> <strides..>
      -> the strided view of arange(1000) (element strides) made contiguous
"""
import sys

import numpy as np


def conv(v):
    import torch  # only here: the other kinds need numpy alone
    import torch.nn.functional as F
    r = int(v[0])
    shape = [int(x) for x in v[1:1 + r]]
    axes = r - 2
    at = 1 + r
    k = [int(x) for x in v[at:at + axes]]
    s = [int(x) for x in v[at + axes:at + 2 * axes]]
    d = [int(x) for x in v[at + 2 * axes:at + 3 * axes]]
    p = [int(x) for x in v[at + 3 * axes:at + 5 * axes]]
    n = int(v[at + 5 * axes])
    x = torch.zeros(shape)
    pad = []
    for a in reversed(range(axes)):  # F.pad lists the last axis first
        pad += [p[a], p[a + axes]]
    x = F.pad(x, pad)
    w = torch.zeros([n, shape[1]] + k)
    f = F.conv2d if axes == 2 else F.conv3d
    return list(f(x, w, stride=s, dilation=d).shape)


def prior(v):
    img_h, img_w, layer_h, layer_w = (int(x) for x in v[0:4])
    step_h, step_w, offset = (np.float32(x) for x in v[4:7])
    clip, nmin, nmax, nar, nvar = (int(x) for x in v[7:12])
    rest = [np.float32(x) for x in v[12:]]
    mins, rest = rest[:nmin], rest[nmin:]
    maxs, rest = rest[:nmax], rest[nmax:]
    ars, variances = rest[:nar], rest[nar:nar + nvar]
    if step_h == 0 or step_w == 0:
        step_w = np.float32(img_w) / np.float32(layer_w)
        step_h = np.float32(img_h) / np.float32(layer_h)
    boxes = []

    def box(cx, cy, bw, bh):
        cx, cy, bw, bh = (np.float64(t) for t in (cx, cy, bw, bh))
        for t in ((cx - bw / 2) / img_w, (cy - bh / 2) / img_h, (cx + bw / 2) / img_w,
                  (cy + bh / 2) / img_h):
            boxes.append(np.float32(t))

    for h in range(layer_h):
        for w in range(layer_w):
            cx = (np.float32(w) + offset) * step_w
            cy = (np.float32(h) + offset) * step_h
            for i, m in enumerate(mins):
                box(cx, cy, m, m)
                if nmax:
                    side = np.sqrt(np.float32(m * maxs[i]))
                    box(cx, cy, side, side)
                for r in ars:
                    if abs(np.float64(r) - 1.0) < 1e-6:
                        continue
                    root = np.sqrt(r)
                    box(cx, cy, m * root, m / root)
    b = np.array(boxes, dtype=np.float32)
    if clip:
        b = np.clip(b, np.float32(0), np.float32(1))
    var = np.array([variances[0 if nvar == 1 else i % 4] for i in range(b.size)], dtype=np.float32)
    return list(b) + list(var)


def transpose(v):
    r = int(v[0])
    shape = [int(x) for x in v[1:1 + r]]
    order = [int(x) for x in v[1 + r:1 + 2 * r]]
    a = np.arange(int(np.prod(shape)), dtype=np.float32).reshape(shape)
    return list(np.transpose(a, order).reshape(-1))


def strided(v):
    r = int(v[0])
    shape = [int(x) for x in v[1:1 + r]]
    strides = [int(x) * 4 for x in v[1 + r:1 + 2 * r]]
    base = np.arange(1000, dtype=np.float32)
    return list(np.lib.stride_tricks.as_strided(base, shape, strides).reshape(-1))


def main():
    kinds = {"conv": conv, "prior": prior, "transpose": transpose, "strided": strided}
    out = []
    for line in open(sys.argv[1]):
        words = line.split()
        if not words:
            continue
        values = kinds[words[0]](words[1:])
        out.append(" ".join(repr(float(x)) if isinstance(x, np.floating) else str(x)
                            for x in values))
    with open(sys.argv[2], "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
