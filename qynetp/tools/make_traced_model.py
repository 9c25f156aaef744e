#!/usr/bin/env python3
"""Writes a traced classifier as a TorchScript file for qynetp.

The weights are drawn from a fixed seed (no download); batch-norm statistics
and affine parameters are randomised too, so batch norm is not the identity
and its folding into the convolutions is exercised. Prints the input shape
in qynetp's --shapes syntax.

  make_traced_model.py --arch resnet18 --out /tmp/resnet18.pt
  make_traced_model.py --arch small_cnn --out /tmp/small.pt --size 32
"""
import argparse

import torch


class SmallCNN(torch.nn.Module):
    """Convolution, batch norm, ReLU, max pooling, a residual add, adaptive
    average pooling, flatten and a linear layer."""

    def __init__(self, classes=10):
        super().__init__()
        self.conv1 = torch.nn.Conv2d(3, 8, 3, padding=1)
        self.bn1 = torch.nn.BatchNorm2d(8)
        self.pool = torch.nn.MaxPool2d(2)
        self.conv2 = torch.nn.Conv2d(8, 8, 3, padding=1, bias=False)
        self.bn2 = torch.nn.BatchNorm2d(8)
        self.gap = torch.nn.AdaptiveAvgPool2d(1)
        self.fc = torch.nn.Linear(8, classes)

    def forward(self, x):
        y = self.pool(torch.relu(self.bn1(self.conv1(x))))
        y = torch.relu(self.bn2(self.conv2(y)) + y)
        return self.fc(torch.flatten(self.gap(y), 1))


def build(arch):
    if arch == "small_cnn":
        return SmallCNN()
    import torchvision

    return getattr(torchvision.models, arch)(weights=None)


def randomise_batch_norm(model):
    for m in model.modules():
        if isinstance(m, torch.nn.modules.batchnorm._BatchNorm):
            with torch.no_grad():
                m.running_mean.uniform_(-0.5, 0.5)
                m.running_var.uniform_(0.5, 2.0)
                m.weight.uniform_(0.5, 1.5)
                m.bias.uniform_(-0.2, 0.2)


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--arch", default="resnet18", help="small_cnn or a torchvision classifier")
    p.add_argument("--out", required=True, help="TorchScript file to write")
    p.add_argument("--size", type=int, default=224, help="input height and width")
    p.add_argument("--batch", type=int, default=1)
    p.add_argument("--seed", type=int, default=0)
    a = p.parse_args()

    torch.manual_seed(a.seed)
    model = build(a.arch)
    randomise_batch_norm(model)
    model.eval()
    shape = [a.batch, 3, a.size, a.size]
    with torch.no_grad():
        traced = torch.jit.trace(model, torch.rand(*shape))
    traced.save(a.out)
    print("[" + ", ".join(str(d) for d in shape) + "]")


if __name__ == "__main__":
    main()
