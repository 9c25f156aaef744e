#!/usr/bin/env python3
"""Inputs, PyTorch's float outputs and the figures of bench/quant_zoo.sh.

  quant_zoo.py inputs --model net.pt --shape 1,3,224,224 --count 100 \
      --inputs in.f32 --ref ref.f32
  quant_zoo.py compare --ref ref.f32 --got got.f32 --count 100

`inputs` draws `count` seeded inputs from U(-1, 1), the range the
calibration assumes when none is given, and runs the traced model on each;
`compare` prints the smallest and mean cosine similarity of the 8-bit
outputs against PyTorch's and on how many inputs their top-1 class agrees.
"""
import argparse
import sys

import numpy as np


def inputs(a):
    import torch

    torch.set_num_threads(1)
    shape = [int(d) for d in a.shape.split(",")]
    model = torch.jit.load(a.model).eval()
    rng = np.random.default_rng(a.seed)
    with open(a.inputs, "wb") as xs, open(a.ref, "wb") as ys, torch.no_grad():
        for _ in range(a.count):
            x = rng.uniform(-1.0, 1.0, size=shape).astype(np.float32)
            y = model(torch.from_numpy(x))
            xs.write(x.tobytes())
            ys.write(y.numpy().astype(np.float32).tobytes())


def compare(a):
    ref = np.fromfile(a.ref, dtype=np.float32).astype(np.float64).reshape(a.count, -1)
    got = np.fromfile(a.got, dtype=np.float32).astype(np.float64)
    if got.size != ref.size:
        sys.exit(f"quant_zoo.py: {a.got} holds {got.size} values, {a.ref} {ref.size}")
    got = got.reshape(a.count, -1)
    num = (ref * got).sum(1)
    den = np.sqrt((ref * ref).sum(1) * (got * got).sum(1))
    cos = np.where(den > 0, num / np.where(den > 0, den, 1), 0.0)
    top1 = int((ref.argmax(1) == got.argmax(1)).sum())
    # How much the float logits move with the input, against the 8-bit error:
    # an untrained net whose logits barely depend on the input has a high
    # cosine from its constant part alone.
    spread = float(np.sqrt(((ref - ref.mean(0)) ** 2).mean()))
    err = float(np.sqrt(((got - ref) ** 2).mean()))
    print(f"{cos.min():.4f} {cos.mean():.4f} {top1}/{a.count} {spread:.3g} {err:.3g}")


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    sub = p.add_subparsers(dest="cmd", required=True)
    i = sub.add_parser("inputs")
    i.add_argument("--model", required=True)
    i.add_argument("--shape", required=True)
    i.add_argument("--count", type=int, default=100)
    i.add_argument("--seed", type=int, default=2026)
    i.add_argument("--inputs", required=True)
    i.add_argument("--ref", required=True)
    c = sub.add_parser("compare")
    c.add_argument("--ref", required=True)
    c.add_argument("--got", required=True)
    c.add_argument("--count", type=int, default=100)
    a = p.parse_args()
    inputs(a) if a.cmd == "inputs" else compare(a)


if __name__ == "__main__":
    main()
