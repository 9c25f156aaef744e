#!/usr/bin/python3
"""A small convolution network written in the graph language and compiled
for the QY7104X with every operator's result checked on the chip's C model.

    convnet.py [--out DIR] [--wrong-reference]

conv 3x3 (pad 1, bias) -> ReLU -> 2x2 max pooling -> conv 3x3 (pad 1,
bias) -> add the pooled skip branch -> global average pooling -> matrix
product with bias. Input 1x3x32x32 FLOAT32, weights drawn by numpy from a
fixed seed (weights()). The model is written to DIR/compilation.qymodel and,
once it has compiled, the host output to DIR/output.npy. With --wrong-reference the compile is
checked against the host output plus one: it must then stop with a
non-zero status and write no model.

Needs the _qylang module on PYTHONPATH.
"""
import argparse
import os
import sys

import numpy as np

# Every operator's host result becomes reference data of the checked
# compile; the language reads the setting once, at its first operator.
os.environ.setdefault("QYLANG_DEBUG_MIDDLE_TENSORS", "1")

SEED = 2026


def weights(seed=SEED):
    """The input and the parameters, as float32 arrays (torch layouts)."""
    rng = np.random.default_rng(seed)

    def uniform(shape, scale):
        return rng.uniform(-scale, scale, shape).astype(np.float32)

    return {
        "data": uniform((1, 3, 32, 32), 1.0),
        "conv1_w": uniform((8, 3, 3, 3), 0.4),
        "conv1_b": uniform((8,), 0.2),
        "conv2_w": uniform((8, 8, 3, 3), 0.2),
        "conv2_b": uniform((8,), 0.2),
        "fc_w": uniform((10, 8), 0.4),
        "fc_b": uniform((10,), 0.2),
    }


def build(q, w):
    """The network in BOTH mode; returns the input and the output tensors."""
    def coeff(name, array):
        t = q.Tensor(name, q.FLOAT32, q.COEFF_TENSOR, list(array.shape))
        t.set_data(np.ascontiguousarray(array))
        return t

    def out(name):
        return q.Tensor(name, q.FLOAT32, [])

    kept = []  # the tensors live until the compile is done
    data = q.Tensor("data", q.FLOAT32, [1, 3, 32, 32])
    data.set_data(w["data"])
    pad1 = q.ConvParam(1, 1, 1, 1, 1, 1, 1, 1)
    conv1, relu1, pool1, conv2, add, gap, fc = (out(n) for n in (
        "conv1", "relu1", "pool1", "conv2", "add", "gap", "fc"))
    c1w, c1b = coeff("conv1_w", w["conv1_w"]), coeff("conv1_b", w["conv1_b"])
    c2w, c2b = coeff("conv2_w", w["conv2_w"]), coeff("conv2_b", w["conv2_b"])
    fcw, fcb = coeff("fc_w", w["fc_w"].T), coeff("fc_b", w["fc_b"])
    q.conv([data, c1w, c1b], conv1, pad1)
    q.active(conv1, relu1, q.ACTIVE_RELU)
    q.pool(relu1, [pool1], q.PoolOp(2, 2, 0, 0, 2, 2, q.MAX, False, False))
    q.conv([pool1, c2w, c2b], conv2, pad1)
    q.add(conv2, pool1, add)
    q.pool(add, [gap], q.PoolOp(1, 1, 0, 0, 16, 16, q.AVE, True, False))
    q.matrix_mul([gap, fcw, fcb], fc)
    kept += [c1w, c1b, c2w, c2b, fcw, fcb, conv1, relu1, pool1, conv2, add, gap]
    return data, fc, kept


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--out", default="convnet_out")
    ap.add_argument("--wrong-reference", action="store_true")
    args = ap.parse_args()
    import _qylang as q

    # init makes the folder, and says why where it cannot.
    q.init(q.BOTH, "QY7104X", args.out)
    data, fc, kept = build(q, weights())
    host = np.zeros((1, 10), np.float32)
    fc.get_data(host)
    q.add_output("fc")
    if args.wrong_reference:
        wrong = host + np.float32(1.0)
        q.compile_with_check_py("convnet", [data], ["fc"], [wrong])
    else:
        q.compile_with_check("convnet", [data], [fc])
    q.deinit()
    # Only beside a model that compiled, and whole or not at all: a stopped
    # or failed run leaves the earlier output.npy as it was.
    part = os.path.join(args.out, ".output.npy.part")
    with open(part, "wb") as f:
        np.save(f, host)
    os.replace(part, os.path.join(args.out, "output.npy"))
    print("compiled and checked: %s" % os.path.join(args.out, "compilation.qymodel"))
    del kept
    return 0


if __name__ == "__main__":
    sys.exit(main())
