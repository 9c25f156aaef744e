#!/usr/bin/python3
"""Weights, input and reference values of the checked convolution nets.

Writes one float32 .npy file per weight, for the input ("data") and for the
output of every layer, named by the layer's output tensor, into --out.
--perturb NAME shifts the reference output of one layer (by its tensor name)
beyond every comparison tolerance, so the compile's result check must fail
there.

The float nets take their references from PyTorch (the "yolo" net's region
layers from a numpy model of the Darknet region activations); the quantised net
("quant": integer data and weights, stored as exactly representable
float32) from an int64 numpy model of the chip's arithmetic: sums of 8-bit
products with the kernel zero point subtracted and the pad value in the
padding, an INT32 bias, and integer requantisation (multiply, right shift
rounding half away from zero, saturate, add the offset, saturate to INT8).
"""
import argparse
import os

import numpy as np
import torch
import torch.nn.functional as F


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--net", choices=["reduced", "full", "quant", "yolo"], required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--seed", type=int, default=71)
    ap.add_argument("--perturb", metavar="NAME")
    args = ap.parse_args()

    if args.net == "quant":
        t = quant_net(args.seed)
        save(ap, args, t)
        return

    torch.manual_seed(args.seed)
    g = torch.Generator().manual_seed(args.seed)

    def rand(*shape, scale=1.0):
        return (torch.rand(*shape, generator=g) * 2 - 1) * scale

    t = {}
    t["data"] = rand(1, 3, 32, 32)
    if args.net == "yolo":
        for conv, region, num, classes, background, softmax, extra in YOLO_HEADS:
            c = num * (classes + 5) + extra
            t[conv + "_w"] = rand(c, 3, 3, 3, scale=1.0)
            t[conv + "_b"] = rand(c, scale=0.5)
            with torch.no_grad():
                t[conv] = F.conv2d(t["data"], t[conv + "_w"], t[conv + "_b"], padding=1)
            t[region] = region_layer(t[conv].numpy(), num, classes, 4, background, softmax)
        save(ap, args, {k: np.asarray(v) for k, v in t.items()})
        return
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
    save(ap, args, {k: v.numpy() for k, v in t.items()})


def save(ap, args, t):
    if args.perturb:
        if args.perturb not in t:
            ap.error("no tensor named " + args.perturb)
        v = t[args.perturb]
        # Integer references move by 10 (beyond the integer comparison's
        # tolerance of one) and stay within INT8.
        t[args.perturb] = np.where(v > 100, v - 10, v + 10) if args.net == "quant" else v + 1.0
    os.makedirs(args.out, exist_ok=True)
    for name, value in t.items():
        np.save(os.path.join(args.out, name + ".npy"),
                np.ascontiguousarray(np.asarray(value).astype(np.float32)))


# The YOLO heads: convolution and region tensor names, anchors, classes,
# background score, softmax, channels past the anchors.
YOLO_HEADS = [
    ("head1", "yolo1", 2, 3, 0, 0, 8),
    ("head2", "yolo2", 3, 2, 1, 1, 0),
]


def region_layer(x, num, classes, coords, background, softmax):
    """Darknet's region activations: sigmoid on the box centre and the
    objectness, raw box sizes, sigmoid or softmax class scores (softmax over
    the background score and the classes together when there is one), and
    the channels past the anchors unchanged."""
    x = x.astype(np.float64)
    y = x.copy()
    nf = classes + coords + 1
    sig = lambda v: 1.0 / (1.0 + np.exp(-v))
    for a in range(num):
        f = x[:, a * nf:(a + 1) * nf]
        o = sig(f)
        o[:, 2:coords] = f[:, 2:coords]
        if softmax:
            first = coords + (0 if background else 1)
            e = np.exp(f[:, first:] - f[:, first:].max(axis=1, keepdims=True))
            o[:, first:] = e / e.sum(axis=1, keepdims=True)
        elif background:
            o[:, coords] = f[:, coords]
        y[:, a * nf:(a + 1) * nf] = o
    return y.astype(np.float32)


# The quantised layers: name, (input channels, output channels, kernel,
# stride, padding, groups), kernel zero point, requantisation
# (multiplier, right shift, offset).
QUANT_CONVS = [
    ("conv1", (3, 8, 7, 2, 3, 1), 0, (3, 10, 5)),      # the 3-channel stem
    ("conv2", (8, 8, 3, 1, 1, 1), 2, (5, 9, -3)),
    ("dw", (8, 8, 3, 1, 1, 8), 0, (3, 6, 0)),           # depthwise
    ("patch", (8, 8, 16, 16, 0, 1), 0, (1, 9, 2)),      # 16x16 stride 16
]
QUANT_FC = ("fc", 8, 10, (1, 4, 0))
# Branches: an 8-bit mean over H and W of conv2_rq (input and output
# scales); a transposed convolution of conv2_rq; a 3-D convolution of dw_rq
# seen as 1x2x4x16x16 and a 3-D transposed convolution of its result. Each
# convolution: (input channels, output channels, kernel, stride, padding),
# kernel zero point, requantisation; kernels and strides of the 3-D forms
# are (depth, height, width).
QUANT_MEAN = ("mean", 0.5, 1.5)
QUANT_DECONV = ("deconv", (8, 4, (2, 2), (2, 2), (0, 0)), 1, (3, 8, 1))
QUANT_CONV3D = ("conv3d", (2, 4, (3, 3, 3), (1, 1, 1), (1, 1, 1)), 1, (1, 8, -2))
QUANT_DECONV3D = ("deconv3d", (4, 2, (2, 2, 2), (2, 1, 1), (0, 0, 0)), 2, (5, 9, 0))
DW5_SHAPE = (1, 2, 4, 16, 16)


def rshift_half_away(v, s):
    if s <= 0:
        return v << -s
    q = np.abs(v) + (1 << (s - 1))
    return np.sign(v) * (q >> s)


def requant(v, m, s, off):
    v = np.clip(rshift_half_away(v * m, s), -2 ** 31, 2 ** 31 - 1)
    return np.clip(np.clip(v + off, -2 ** 31, 2 ** 31 - 1), -128, 127)


def conv_int(x, w, b, kzp, pad_val, stride, pad, groups):
    n, c, h, wd = x.shape
    oc, icg, kh, kw = w.shape
    xp = np.full((n, c, h + 2 * pad, wd + 2 * pad), pad_val, np.int64)
    xp[:, :, pad:pad + h, pad:pad + wd] = x
    oh = (h + 2 * pad - kh) // stride + 1
    ow = (wd + 2 * pad - kw) // stride + 1
    w = w - kzp
    y = np.zeros((n, oc, oh, ow), np.int64)
    ocg = oc // groups
    for g in range(groups):
        xs = xp[:, g * icg:(g + 1) * icg]
        for i in range(kh):
            for j in range(kw):
                win = xs[:, :, i:i + stride * (oh - 1) + 1:stride, j:j + stride * (ow - 1) + 1:stride]
                y[:, g * ocg:(g + 1) * ocg] += np.einsum("nchw,oc->nohw", win, w[g * ocg:(g + 1) * ocg, :, i, j])
    return y + b[None, :, None, None]


def conv_nd_int(x, w, b, kzp, stride, pad):
    """Convolution of any spatial rank, no groups, zero padding (the pad
    value 0 contributes nothing whatever the zero point)."""
    n, c = x.shape[:2]
    oc, ks = w.shape[0], w.shape[2:]
    sp = x.shape[2:]
    xp = np.zeros((n, c) + tuple(s + 2 * p for s, p in zip(sp, pad)), np.int64)
    xp[(slice(None), slice(None)) + tuple(slice(p, p + s) for s, p in zip(sp, pad))] = x
    out = tuple((s + 2 * p - k) // st + 1 for s, p, k, st in zip(sp, pad, ks, stride))
    w = w - kzp
    y = np.zeros((n, oc) + out, np.int64)
    for tap in np.ndindex(*ks):
        win = xp[(slice(None), slice(None)) +
                 tuple(slice(t, t + st * (o - 1) + 1, st) for t, st, o in zip(tap, stride, out))]
        y += np.einsum("nc...,oc->no...", win, w[(slice(None), slice(None)) + tap])
    return y + b.reshape((1, oc) + (1,) * len(sp))


def deconv_nd_int(x, w, b, kzp, stride, pad):
    """Transposed convolution (weights [in, out, *kernel]) with zero insert
    and pad values: every input element adds its products at its strided
    place, the padding is then cut off."""
    n, c = x.shape[:2]
    oc, ks = w.shape[1], w.shape[2:]
    sp = x.shape[2:]
    full = tuple((s - 1) * st + k for s, st, k in zip(sp, stride, ks))
    y = np.zeros((n, oc) + full, np.int64)
    w = w - kzp
    for tap in np.ndindex(*ks):
        dst = (slice(None), slice(None)) + tuple(
            slice(t, t + st * (s - 1) + 1, st) for t, st, s in zip(tap, stride, sp))
        y[dst] += np.einsum("nc...,co->no...", x, w[(slice(None), slice(None)) + tap])
    y = y[(slice(None), slice(None)) + tuple(slice(p, f - p) for p, f in zip(pad, full))]
    return y + b.reshape((1, oc) + (1,) * len(sp))


def quant_branches(rng, t):
    name, iscale, oscale = QUANT_MEAN
    # float32 products and mean, then the output scale, rounded half away
    # from zero (the comparison allows the last step the float order moves).
    v = t["conv2_rq"].astype(np.float32) * np.float32(iscale)
    m = v.astype(np.float64).mean(axis=(2, 3), keepdims=True) * oscale
    t[name] = np.clip(np.sign(m) * np.floor(np.abs(m) + 0.5), -128, 127).astype(np.int64)
    for (name, (ic, oc, k, stride, pad), kzp, (mul, sh, off)), src, form in (
            (QUANT_DECONV, t["conv2_rq"], "deconv"),
            (QUANT_CONV3D, t["dw_rq"].reshape(DW5_SHAPE), "conv"),
            (QUANT_DECONV3D, None, "deconv")):
        if src is None:
            src = t["conv3d_rq"]
        wshape = (oc, ic) + k if form == "conv" else (ic, oc) + k
        w = rng.randint(-20, 21, wshape).astype(np.int64)
        b = rng.randint(-1000, 1001, oc).astype(np.int64)
        t[name + "_w"], t[name + "_b"] = w, b
        f = conv_nd_int if form == "conv" else deconv_nd_int
        t[name] = f(src, w, b, kzp, stride, pad)
        t[name + "_rq"] = requant(t[name], mul, sh, off)


def quant_net(seed):
    rng = np.random.RandomState(seed)
    t = {"data": rng.randint(0, 256, (1, 3, 32, 32)).astype(np.int64)}
    x = t["data"]
    for name, (ic, oc, k, stride, pad, groups), kzp, (m, s, off) in QUANT_CONVS:
        w = rng.randint(-20, 21, (oc, ic // groups, k, k)).astype(np.int64)
        b = rng.randint(-1000, 1001, oc).astype(np.int64)
        t[name + "_w"], t[name + "_b"] = w, b
        t[name] = conv_int(x, w, b, kzp, 0, stride, pad, groups)
        x = t[name + "_rq"] = requant(t[name], m, s, off)
    name, inputs, outputs, (m, s, off) = QUANT_FC
    w = rng.randint(-20, 21, (outputs, inputs)).astype(np.int64)
    b = rng.randint(-1000, 1001, outputs).astype(np.int64)
    t[name + "_w"], t[name + "_b"] = w, b
    t[name] = x.reshape(1, -1) @ w.T + b[None, :]
    t[name + "_rq"] = requant(t[name], m, s, off)
    quant_branches(rng, t)
    for v in t.values():
        assert np.abs(v).max() < 2 ** 24  # exact in float32
    return t


if __name__ == "__main__":
    main()
