#!/usr/bin/python3
"""Prints "net layers macs" for each traced torchvision net of the compile zoo.

layers: the operator nodes (aten::) of the traced model's inlined forward
graph, i.e. the layers the front end hands to the compiler before fusion.
macs: the multiply-accumulates of the convolutions and linear layers at the
given input size, counted on the same architecture built from torchvision.

    zoo_stats.py --dir DIR --size 224 resnet18 resnet50 ...   (DIR/<net>.pt)

With --hash it prints "file sha256" for each file of DIR instead, the model
file's build time stamp (the one field that differs between two compiles of
the same net) masked, so that two builds can be compared byte for byte.
"""
import argparse
import hashlib
import os
import re

import torch
import torchvision


def count_layers(path):
    graph = torch.jit.load(path).inlined_graph
    return sum(1 for node in graph.nodes() if node.kind().startswith("aten::"))


def count_macs(arch, size):
    model = getattr(torchvision.models, arch)(weights=None).eval()
    total = [0]

    def conv(m, _, out):
        per_out = (m.in_channels // m.groups) * m.kernel_size[0] * m.kernel_size[1]
        total[0] += out.numel() * per_out

    def linear(m, _, out):
        total[0] += out.numel() * m.in_features

    for m in model.modules():
        if isinstance(m, torch.nn.Conv2d):
            m.register_forward_hook(conv)
        elif isinstance(m, torch.nn.Linear):
            m.register_forward_hook(linear)
    with torch.no_grad():
        model(torch.zeros(1, 3, size, size))
    return total[0]


# The model file's time stamp, as ctime writes it, near the file's start.
STAMP = re.compile(rb"[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}\n")


def print_hashes(directory):
    for name in sorted(os.listdir(directory)):
        with open(os.path.join(directory, name), "rb") as f:
            data = f.read()
        if name.endswith(".qymodel"):
            head = STAMP.sub(b"-" * 25, data[:4096], count=1)
            data = head + data[4096:]
        print(name, hashlib.sha256(data).hexdigest())


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--dir", required=True)
    p.add_argument("--size", type=int, default=224)
    p.add_argument("--hash", action="store_true")
    p.add_argument("nets", nargs="*")
    a = p.parse_args()
    if a.hash:
        print_hashes(a.dir)
        return
    torch.set_num_threads(1)
    for net in a.nets:
        layers = count_layers(os.path.join(a.dir, net + ".pt"))
        print(net, layers, count_macs(net, a.size))


if __name__ == "__main__":
    main()
