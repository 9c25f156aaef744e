#!/usr/bin/env python3
"""Writes seeded random weights in Darknet's format for a network description.

usage: make_darknet_weights.py CFG OUT [--seed N] [--batch-norm-variance V]
                               [--channels C] [--height H] [--width W]

Header: int32 0, 2, 0 and an 8-byte count of images seen; then per layer the
arrays in the order Darknet reads them: convolutional: biases, [scales,
rolling mean, rolling variance], weights; connected: biases, weights,
[scales, rolling mean, rolling variance]. Only numpy is needed.
"""
import argparse
import os
import struct
import sys

import numpy as np


def read_sections(path):
    sections = []
    with open(path, "rb") as f:
        for raw in f.read().decode("latin-1").split("\n"):
            line = "".join(ch for ch in raw if ch not in " \t\n")
            if not line or line[0] in "#;":
                continue
            if line[0] == "[":
                sections.append((line, {}))
            elif "=" in line:
                key, value = line.split("=", 1)
                sections[-1][1].setdefault(key, value)
    return sections


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("cfg")
    ap.add_argument("out")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--channels", type=int, default=0, help="input channels (default: the cfg's)")
    ap.add_argument("--height", type=int, default=0, help="input height (default: the cfg's)")
    ap.add_argument("--width", type=int, default=0, help="input width (default: the cfg's)")
    ap.add_argument("--batch-norm-variance", type=float, default=None,
                    help="every rolling variance takes this value (default: random, positive)")
    args = ap.parse_args()
    rng = np.random.default_rng(args.seed)
    sections = read_sections(args.cfg)
    net = sections[0][1]
    h = args.height or int(net.get("height", 0))
    w = args.width or int(net.get("width", 0))
    c = args.channels or int(net.get("channels", 0))
    shapes = []  # (c, h, w) of every layer's output
    arrays = []

    def rand(n, scale):
        # Uniform with the given standard deviation: as good as normal here,
        # and several times faster for the large descriptions.
        return (rng.random(n, dtype=np.float32) - np.float32(0.5)) * np.float32(scale * 12 ** 0.5)

    def batch_norm(n):
        scales = rng.uniform(0.5, 1.5, n).astype(np.float32)
        mean = rand(n, 0.1)
        if args.batch_norm_variance is None:
            var = rng.uniform(0.5, 1.5, n).astype(np.float32)
        else:
            var = np.full(n, args.batch_norm_variance, np.float32)
        return [scales, mean, var]

    for i, (kind, o) in enumerate(sections[1:]):
        bn = int(o.get("batch_normalize", 0)) != 0
        if kind in ("[convolutional]", "[conv]"):
            n = int(o.get("filters", 1))
            size = int(o.get("size", 1))
            stride = int(o.get("stride", 1))
            pad = size // 2 if int(o.get("pad", 0)) else int(o.get("padding", 0))
            groups = int(o.get("groups", 1))
            fan_in = c // groups * size * size
            arrays.append(rand(n, 0.1))
            if bn:
                arrays.extend(batch_norm(n))
            arrays.append(rand(c // groups * n * size * size, (2.0 / fan_in) ** 0.5))
            h, w, c = (h + 2 * pad - size) // stride + 1, (w + 2 * pad - size) // stride + 1, n
        elif kind in ("[connected]", "[conn]"):
            n = int(o.get("output", 1))
            inputs = c * h * w
            arrays.append(rand(n, 0.1))
            arrays.append(rand(n * inputs, (2.0 / inputs) ** 0.5))
            if bn:
                arrays.extend(batch_norm(n))
            h, w, c = 1, 1, n
        elif kind in ("[maxpool]", "[max]"):
            stride = int(o.get("stride", 1))
            size = int(o.get("size", stride))
            pad = int(o.get("padding", size - 1))
            h, w = (h + pad - size) // stride + 1, (w + pad - size) // stride + 1
        elif kind in ("[avgpool]", "[avg]"):
            h = w = 1
        elif kind == "[route]":
            idx = [int(v) for v in o["layers"].split(",")]
            idx = [v + i if v < 0 else v for v in idx]
            h, w = shapes[idx[0]][1], shapes[idx[0]][2]
            c = sum(shapes[k][0] for k in idx)
        elif kind == "[upsample]":
            s = int(o.get("stride", 2))
            h, w = h * s, w * s
        elif kind == "[crop]":
            h, w = int(o.get("crop_height", 1)), int(o.get("crop_width", 1))
        elif kind == "[reorg]":
            s = int(o.get("stride", 1))
            if int(o.get("reverse", 0)):
                h, w, c = h * s, w * s, c // (s * s)
            else:
                h, w, c = h // s, w // s, c * s * s
        shapes.append((c, h, w))

    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    with open(args.out, "wb") as f:
        f.write(struct.pack("<iiiq", 0, 2, 0, 0))
        for a in arrays:
            f.write(a.astype("<f4").tobytes())
    return 0


if __name__ == "__main__":
    sys.exit(main())
