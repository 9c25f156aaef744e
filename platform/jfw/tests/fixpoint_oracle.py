"""Integer model of the 8-bit convolution, ReLU, pooling, fully connected,
softmax, sigmoid and Active forwards (softmax and sigmoid in single
precision, as the chip computes them).

Usage: fixpoint_oracle.py CASES.json RESULTS.json
Each case names its kind, its input, weights and quantisation fields; the
result of each is its output as a flat list of integers, computed in int64
from the operations the chip runs for that layer: the integer convolution,
a right shift rounding halves upwards, saturation to each intermediate's
and to the output's type.
"""
import ctypes
import ctypes.util
import json
import os
import sys

import numpy as np


def rshift(x, n):
    x = np.asarray(x, dtype=np.int64)
    n = np.asarray(n, dtype=np.int64)
    half = np.where(n > 0, np.left_shift(np.int64(1), np.maximum(n - 1, 0)), 0)
    return np.where(n > 0, np.right_shift(x + half, np.maximum(n, 0)), x)


def wrap32(x):
    return ((np.asarray(x, dtype=np.int64) + 2**31) % 2**32) - 2**31


def requant_per_channel(acc, c, oc):
    """The 32-bit sum times each channel's multiplier, shifted right
    rounding halves up, plus the output zero point."""
    mul = np.array(c["mul"], dtype=np.int64).reshape(1, oc, 1, 1)
    s = np.array(c["shifts"], dtype=np.int64).reshape(1, oc, 1, 1)
    return rshift(wrap32(acc) * mul, s) + c["offset"]


def conv(c):
    n, ic, h, w = c["xshape"]
    oc, icg, kh, kw = c["wshape"]
    x = np.array(c["x"], dtype=np.int64).reshape(n, ic, h, w) - c.get("izp", 0)
    wt = np.array(c["w"], dtype=np.int64).reshape(oc, icg, kh, kw) - c.get("kzp", 0)
    t, l, b, r = c["pad"]
    sh, sw = c["stride"]
    dh, dw = c["dil"]
    g = c["group"]
    xp = np.pad(x, ((0, 0), (0, 0), (t, b), (l, r)))
    oh = (h + t + b - (dh * (kh - 1) + 1)) // sh + 1
    ow = (w + l + r - (dw * (kw - 1) + 1)) // sw + 1
    acc = np.zeros((n, oc, oh, ow), dtype=np.int64)
    ocg = oc // g
    for o in range(oc):
        gi = o // ocg
        for u in range(kh):
            for v in range(kw):
                patch = xp[:, gi * icg:(gi + 1) * icg, u * dh:u * dh + sh * (oh - 1) + 1:sh,
                           v * dw:v * dw + sw * (ow - 1) + 1:sw]
                acc[:, o] += np.einsum("nchw,c->nhw", patch, wt[o, :, u, v])
    if c.get("b") is not None:
        acc += np.array(c["b"], dtype=np.int64).reshape(1, oc, 1, 1)
    lo, hi = c["out"]
    mode = c["mode"]
    if mode == "layer":
        y = rshift(acc, c["shift"])
    elif mode == "channel":
        s = np.array(c["shifts"], dtype=np.int64)
        m = s.min()
        t16 = np.clip(rshift(acc, m), -32768, 32767)
        y = rshift(t16, np.minimum(s - m, 16).reshape(1, oc, 1, 1))
    else:
        y = requant_per_channel(acc, c, oc)
    return np.clip(y, lo, hi)


def relu(c):
    x = np.array(c["x"], dtype=np.int64)
    lo, hi = c["out"]
    ilo, ihi = c["in"]
    if c["asym"]:
        pos = np.clip(np.maximum(x, c["z"]), ilo, ihi)
        y = pos
        if c["leaky"]:
            neg = np.clip(x - pos, -32768, 32767)
            y = pos + np.clip(rshift(wrap32(neg * c["m"]), c["r"]), -128, 127)
    else:
        pos = np.maximum(x, 0)
        y = pos
        if c["leaky"]:
            slo, shi = c["scaled"]
            y = pos + np.clip(rshift(np.minimum(x, 0) * c["m"], c["r"]), slo, shi)
    y = np.clip(y, lo, hi)
    if c["u"] >= 0:
        y = np.minimum(y, c["u"])
    return y


def pool(c):
    n, ch, h, w = c["xshape"]
    x = np.array(c["x"], dtype=np.int64).reshape(n, ch, h, w)
    kh, kw = c["kernel"]
    sh, sw = c["stride"]
    t, l = c["pad"]
    oh, ow = c["oshape"]
    y = np.zeros((n, ch, oh, ow), dtype=np.int64)
    # Version 0 averages: the divisor is the window within the padded input,
    # grown in ceil mode so that every window counts whole.
    lim_h, lim_w = h + t, w + l
    if c["ceil"]:
        for size, pad, k, s, idx in ((h, t, kh, sh, 0), (w, l, kw, sw, 1)):
            a = size + 2 * pad
            extra = pad + ((s - (a - k) % s) if a >= k and (a - k) % s else 0)
            if idx == 0:
                lim_h = h + extra
            else:
                lim_w = w + extra
    for i in range(oh):
        for j in range(ow):
            hs, ws = i * sh - t, j * sw - l
            win = x[:, :, max(hs, 0):min(hs + kh, h), max(ws, 0):min(ws + kw, w)]
            if c["method"] == "MAX":
                y[:, :, i, j] = win.max(axis=(2, 3))
                continue
            total = win.sum(axis=(2, 3))
            if c["version"] == 0:
                k = (min(hs + kh, lim_h) - hs) * (min(ws + kw, lim_w) - ws)
                # 1/k as the chip's mantissa and exponent, from the exact
                # fraction: the odd m with m / 2^e nearest 1/k at 9 bits.
                e = k.bit_length() - 1 + 8
                m = ((1 << (e + 1)) // k + 1) // 2
                while m % 2 == 0:
                    m //= 2
                    e -= 1
                y[:, :, i, j] = (total * m + (1 << (e - 1))) >> e if e > 0 else total
            elif c["version"] == 10:
                continue
            else:
                v = np.float32(0.3) * total.astype(np.float32) + np.float32(-2.5)
                y[:, :, i, j] = np.where(v >= 0, np.floor(v + 0.5), -np.floor(-v + 0.5))
    if c["method"] != "MAX" and c["version"] == 10:
        # PyTorch's float average of the codes (count_include_pad unless
        # the pads are excluded), rounded half away from zero.
        import torch
        avg = torch.nn.functional.avg_pool2d(
            torch.tensor(x, dtype=torch.float64), (kh, kw), (sh, sw), (t, l),
            ceil_mode=c["ceil"], count_include_pad=not c["exclude_pad"]).numpy()
        assert avg.shape == y.shape, (avg.shape, y.shape)
        y = (np.sign(avg) * np.floor(np.abs(avg) + 0.5)).astype(np.int64)
    lo, hi = c["out"]
    return np.clip(y, lo, hi)


def fc(c):
    m, k, n = c["m"], c["k"], c["n"]
    x = np.array(c["x"], dtype=np.int64).reshape(m, k)
    w = np.array(c["w"], dtype=np.int64)
    w = w.reshape(k, n) if c["transpose"] else w.reshape(n, k).T
    b = np.zeros(n, dtype=np.int64) if c["b"] is None else np.array(c["b"], dtype=np.int64)
    lo, hi = c["out"]
    if c["asym"]:
        acc = wrap32((x - c["izp"]) @ (w - c["kzp"]) + b)
        y = acc * c["mul"]
        s = c["shift"]
        y = rshift(y, s) if s >= 0 else y << -s
        return np.clip(y + c["offset"], lo, hi)
    # The chip's symmetric FC: the whole K summed in int64 (no value here
    # comes near the 32-bit bounds) with the 16-bit bias of its own sign, one
    # rounding shift.
    blo, bhi = (0, 65535) if c.get("b_unsigned") else (-32768, 32767)
    acc = x @ w + np.clip(b, blo, bhi)
    return np.clip(rshift(acc, c["shift"]), lo, hi)


_libm = ctypes.CDLL(ctypes.util.find_library("m"))
_libm.expf.restype = ctypes.c_float
_libm.expf.argtypes = [ctypes.c_float]
_libm.logf.restype = ctypes.c_float
_libm.logf.argtypes = [ctypes.c_float]
_libm.exp.restype = ctypes.c_double
_libm.exp.argtypes = [ctypes.c_double]


def softmax(c):
    """Single precision throughout, glibc's expf/logf; float tops as bits."""
    x = np.array(c["x"], dtype=np.int64).reshape(c["xshape"])
    x = np.moveaxis(x, c["axis"], -1)
    s = np.float32(c["s"])
    table = [np.float32(_libm.expf(np.float32(np.float32(i) * -s))) for i in range(256)]
    k = np.float32(1.0) / np.float32(c["out_scale"])
    table_road = c["axis"] in (2, 3)
    y = np.zeros(x.shape, dtype=np.float32)
    for idx in np.ndindex(x.shape[:-1]):
        row = x[idx]
        if table_road:
            e = [table[min(max(int(row.max() - v), 0), 255)] for v in row]
        else:
            f = [np.float32(np.float32(v) * s) for v in row]
            peak = max(f)
            e = [np.float32(_libm.exp(float(np.float32(v - peak)))) for v in f]
        total = np.float32(0)
        for v in e:
            total = np.float32(total + v)
        q = [np.float32(v / total) for v in e]
        if c["log"]:
            q = [np.float32(_libm.logf(v)) for v in q]
        y[idx] = q
    y = np.moveaxis(y, -1, c["axis"])
    if c["float_top"]:
        return y.view(np.int32)
    r = y * k
    r = np.where(r >= 0, np.floor(r + np.float32(0.5)), -np.floor(-r + np.float32(0.5)))
    return np.clip(np.nan_to_num(r, nan=0.0), -128, 127).astype(np.int64)


def sigmoid(c):
    s = np.float32(c["s"])
    y = [np.float32(np.float32(1) / np.float32(np.float32(1) + _libm.expf(-np.float32(np.float32(v) * s))))
         for v in c["x"]]
    return np.array(y, dtype=np.float32).view(np.int32)


def active(c):
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import active_oracle
    t = active_oracle.table(c["k"], c["in_signed"], c["out_signed"], c["s_in"], c["z_in"],
                            c["s_out"], c["z_out"], c["p"])
    return np.array([t[v & 0xFF] for v in c["x"]], dtype=np.int64)
def deconv(c):
    """Transposed convolution: input element (i, j) times tap (u, v) lands
    on output (i*s - pad + u*d, j*s - pad + v*d)."""
    n, ic, h, w = c["xshape"]
    _, ocg, kh, kw = c["wshape"]
    g = c["group"]
    icg, oc = ic // g, ocg * g
    x = np.array(c["x"], dtype=np.int64).reshape(n, ic, h, w) - c["izp"]
    wt = np.array(c["w"], dtype=np.int64).reshape(ic, ocg, kh, kw) - c["kzp"]
    t, l, b, r = c["pad"]
    sh, sw = c["stride"]
    dh, dw = c["dil"]
    fh, fw = (h - 1) * sh + dh * (kh - 1) + 1, (w - 1) * sw + dw * (kw - 1) + 1
    full = np.zeros((n, oc, fh, fw), dtype=np.int64)
    for gi in range(g):
        xs = x[:, gi * icg:(gi + 1) * icg]
        for u in range(kh):
            for v in range(kw):
                full[:, gi * ocg:(gi + 1) * ocg, u * dh:u * dh + sh * (h - 1) + 1:sh,
                     v * dw:v * dw + sw * (w - 1) + 1:sw] += np.einsum(
                         "nchw,co->nohw", xs, wt[gi * icg:(gi + 1) * icg, :, u, v])
    acc = full[:, :, t:fh - b, l:fw - r]
    if c.get("b") is not None:
        acc = acc + np.array(c["b"], dtype=np.int64).reshape(1, oc, 1, 1)
    lo, hi = c["out"]
    if c["mode"] == "sym":
        # The int32 sum shifted right rounding halves up, as the chip does.
        y = rshift(wrap32(acc), c["shift"])
    else:
        y = requant_per_channel(acc, c, oc)
    return np.clip(y, lo, hi)


def adapool(c):
    """Average of each H/ph x W/pw block: the chip's 1/k mantissa for
    windows up to 15, else float32 between the two scales."""
    n, ch, h, w = c["xshape"]
    ph, pw = c["pooled"]
    kh, kw = h // ph, w // pw
    x = np.array(c["x"], dtype=np.int64).reshape(n, ch, ph, kh, pw, kw)
    lo, hi = c["out"]
    k = kh * kw
    if max(kh, kw) <= 15:
        total = x.sum(axis=(3, 5))
        e = k.bit_length() - 1 + 8
        m = ((1 << (e + 1)) // k + 1) // 2
        while m % 2 == 0:
            m //= 2
            e -= 1
        return np.clip((total * m + (1 << (e - 1))) >> e if e > 0 else total, lo, hi)
    s = x.astype(np.float32) * np.float32(c["s_in"])
    acc = np.zeros((n, ch, ph, pw), dtype=np.float32)
    for u in range(kh):
        for v in range(kw):
            acc = (acc + s[:, :, :, u, :, v]).astype(np.float32)
    t = (acc / np.float32(k)) * np.float32(1.0 / np.float64(np.float32(c["s_out"])))
    t = t.astype(np.float64)
    r = np.sign(t) * np.floor(np.abs(t) + 0.5)
    return np.clip(r, lo, hi).astype(np.int64)


cases = json.load(open(sys.argv[1]))
kinds = {"conv": conv, "relu": relu, "pool": pool, "fc": fc, "softmax": softmax, "sigmoid": sigmoid,
         "active": active, "deconv": deconv, "adapool": adapool}
results = [[int(v) for v in np.asarray(kinds[c["kind"]](c)).ravel()] for c in cases]
json.dump(results, open(sys.argv[2], "w"))
