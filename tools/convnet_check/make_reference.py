#!/usr/bin/python3
"""Weights, input and PyTorch reference values of the checked convolution nets.

Writes one float32 .npy file per weight, for the input ("data") and for the
output of every layer, named by the layer's output tensor, into --out.
--perturb NAME shifts the reference output of one layer (by its tensor name)
beyond every comparison tolerance, so the compile's result check must fail
there.
"""
import argparse
import os

import numpy as np
import torch
import torch.nn.functional as F


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--net", choices=["reduced", "full"], required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--seed", type=int, default=71)
    ap.add_argument("--perturb", metavar="NAME")
    args = ap.parse_args()

    torch.manual_seed(args.seed)
    g = torch.Generator().manual_seed(args.seed)

    def rand(*shape, scale=1.0):
        return (torch.rand(*shape, generator=g) * 2 - 1) * scale

    t = {}
    t["data"] = rand(1, 3, 32, 32)
    t["conv1_w"] = rand(8, 3, 3, 3, scale=0.4)
    t["conv1_b"] = rand(8, scale=0.2)
    t["conv2_w"] = rand(8, 8, 3, 3, scale=0.2)
    t["conv2_b"] = rand(8, scale=0.2)

    with torch.no_grad():
        t["conv1"] = F.conv2d(t["data"], t["conv1_w"], t["conv1_b"], padding=1)
        if args.net == "reduced":
            # conv 3x3 -> conv 3x3 -> fully connected over the whole plane
            t["conv2"] = F.conv2d(t["conv1"], t["conv2_w"], t["conv2_b"], padding=1)
            t["fc_w"] = rand(10, 8 * 32 * 32, scale=0.02)
            t["fc_b"] = rand(10, scale=0.2)
            t["fc"] = F.linear(t["conv2"].reshape(1, -1), t["fc_w"], t["fc_b"])
        else:
            # conv -> ReLU -> max pool -> conv -> add skip -> global avg pool -> fc
            t["relu1"] = F.relu(t["conv1"])
            t["pool1"] = F.max_pool2d(t["relu1"], 2, 2)
            t["conv2"] = F.conv2d(t["pool1"], t["conv2_w"], t["conv2_b"], padding=1)
            t["add"] = t["conv2"] + t["pool1"]
            t["gap"] = F.adaptive_avg_pool2d(t["add"], 1)
            t["fc_w"] = rand(10, 8, scale=0.4)
            t["fc_b"] = rand(10, scale=0.2)
            t["fc"] = F.linear(t["gap"].reshape(1, -1), t["fc_w"], t["fc_b"])
    if args.perturb:
        if args.perturb not in t:
            ap.error("no tensor named " + args.perturb)
        t[args.perturb] = t[args.perturb] + 1.0

    os.makedirs(args.out, exist_ok=True)
    for name, value in t.items():
        np.save(os.path.join(args.out, name + ".npy"),
                np.ascontiguousarray(value.numpy().astype(np.float32)))


if __name__ == "__main__":
    main()
