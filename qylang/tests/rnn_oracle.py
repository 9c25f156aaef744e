#!/usr/bin/python3
"""Oracle table of the recurrent layer tests.

Writes "rnn.txt" into the folder given as the only argument. Each case is
one header line
  <type> <act> <batch_first> <bidirectional> <layers> <T> <B> <I> <H> <biases> <dtype>
followed by eight lines of element patterns (float32 bits, or the 16-bit
patterns for dtype f16 and bf16): x, h0, c0, weights, biases, y, h_n, c_n ("-" when absent).
The weights and biases are torch's, flattened into the layer's layout:
per layer and direction the G input-weight blocks weight_ih[jH:(j+1)H].T,
then the G recurrent-weight blocks, and the input-bias rows then the
recurrent-bias rows. Float results come from torch.nn.RNN/GRU/LSTM; the
float16 and bfloat16 results from a numpy model that rounds every product,
sum and activation to the type, the products summed in increasing k from the bias.
A file "ok" marks a complete run.
"""
import os
import sys

import numpy as np
import torch

OUT = sys.argv[1]
torch.manual_seed(20261218)
GATES = {"simple_rnn": 1, "gru": 3, "lstm": 4}


def flat(module, layers, dirs, g, h, bias):
    w, b = [], []
    for l in range(layers):
        for d in range(dirs):
            sfx = f"l{l}" + ("_reverse" if d else "")
            wih = getattr(module, "weight_ih_" + sfx).detach().numpy()
            whh = getattr(module, "weight_hh_" + sfx).detach().numpy()
            w += [wih[j * h:(j + 1) * h].T.reshape(-1) for j in range(g)]
            w += [whh[j * h:(j + 1) * h].T.reshape(-1) for j in range(g)]
            if bias:
                b.append(getattr(module, "bias_ih_" + sfx).detach().numpy())
                b.append(getattr(module, "bias_hh_" + sfx).detach().numpy())
    return np.concatenate(w), (np.concatenate(b) if bias else None)


# ---- the 16-bit model, one rounding per operation: values are held as
# float32 numbers that the current type represents exactly.
def to_f16(v):
    return np.float32(np.float16(v))


def to_bf16(v):
    """float32 to bfloat16, nearest with ties to even (finite values)."""
    u = int(np.array(np.float32(v)).view(np.uint32))
    u = (u + 0x7FFF + ((u >> 16) & 1)) & 0xFFFF0000
    return np.array(u, np.uint32).view(np.float32)[()]


R = to_f16


def add(a, b):
    return R(np.float32(a) + np.float32(b))


def mul(a, b):
    return R(np.float32(a) * np.float32(b))


def sub(a, b):
    return R(np.float32(a) - np.float32(b))


def sig(v):
    return R(np.float32(1.0) / (np.float32(1.0) + np.exp(-np.float32(v))))


def tanh(v):
    return R(np.tanh(np.float32(v)))


def matmul(x, w, bias):  # x [B, K], w [K, N]
    out = np.zeros((x.shape[0], w.shape[1]), np.float32) if bias is None else np.tile(bias, (x.shape[0], 1))
    for m in range(x.shape[0]):
        for n in range(w.shape[1]):
            acc = out[m, n]
            for k in range(x.shape[1]):
                acc = add(acc, mul(x[m, k], w[k, n]))
            out[m, n] = acc
    return out


def model16(kind, x, states, w, b, layers, dirs, g, i_size, h):
    t_steps, batch = x.shape[0], x.shape[1]
    outs = [s.copy() for s in states]
    inp = x
    w_at, b_at = 0, 0
    for l in range(layers):
        in_l = i_size if l == 0 else dirs * h
        y = np.zeros((t_steps, batch, dirs * h), np.float32)
        for d in range(dirs):
            wx = [w[w_at + j * in_l * h:w_at + (j + 1) * in_l * h].reshape(in_l, h) for j in range(g)]
            w_at += g * in_l * h
            wh = [w[w_at + j * h * h:w_at + (j + 1) * h * h].reshape(h, h) for j in range(g)]
            w_at += g * h * h
            bx = bh = [None] * g
            if b is not None:
                bx = [b[b_at + j * h:b_at + (j + 1) * h] for j in range(g)]
                bh = [b[b_at + (g + j) * h:b_at + (g + j + 1) * h] for j in range(g)]
                b_at += 2 * g * h
            st = [s[l * dirs + d].copy() for s in states]
            order = range(t_steps) if d == 0 else reversed(range(t_steps))
            for t in order:
                P = [matmul(inp[t], wx[j], bx[j]) for j in range(g)]
                Q = [matmul(st[0], wh[j], bh[j]) for j in range(g)]
                hn = np.zeros_like(st[0])
                cn = np.zeros_like(st[0])
                for m in range(batch):
                    for j in range(h):
                        if kind == "gru":
                            r = sig(add(Q[0][m, j], P[0][m, j]))
                            z = sig(add(Q[1][m, j], P[1][m, j]))
                            n = tanh(add(P[2][m, j], mul(Q[2][m, j], r)))
                            hn[m, j] = add(mul(sub(st[0][m, j], n), z), n)
                        else:
                            i = sig(add(Q[0][m, j], P[0][m, j]))
                            f = sig(add(Q[1][m, j], P[1][m, j]))
                            o = sig(add(Q[3][m, j], P[3][m, j]))
                            gg = tanh(add(Q[2][m, j], P[2][m, j]))
                            cn[m, j] = add(mul(st[1][m, j], f), mul(i, gg))
                            hn[m, j] = mul(tanh(cn[m, j]), o)
                st[0] = hn
                if kind == "lstm":
                    st[1] = cn
                y[t, :, d * h:(d + 1) * h] = hn
            for s in range(len(states)):
                outs[s][l * dirs + d] = st[s]
        inp = y
    return y, outs


lines = []


def pattern(a, dtype="f32"):
    if a is None:
        return "-"
    a = np.ascontiguousarray(np.asarray(a, np.float32))
    if dtype == "f16":
        v = a.astype(np.float16).view(np.uint16)
    elif dtype == "bf16":
        v = a.view(np.uint32) >> 16
    else:
        v = a.view(np.uint32)
    return " ".join(str(int(e)) for e in v.reshape(-1))


def case(kind, act, batch_first, bidir, layers, bias, dtype="f32", T=3, B=2, I=4, H=5):
    dirs = 2 if bidir else 1
    g = GATES[kind]
    if kind == "simple_rnn":
        m = torch.nn.RNN(I, H, layers, nonlinearity=act, bias=bias, batch_first=batch_first,
                         bidirectional=bidir)
    else:
        m = (torch.nn.GRU if kind == "gru" else torch.nn.LSTM)(
            I, H, layers, bias=bias, batch_first=batch_first, bidirectional=bidir)
    x = torch.randn(B, T, I) if batch_first else torch.randn(T, B, I)
    h0 = torch.randn(dirs * layers, B, H)
    c0 = torch.randn(dirs * layers, B, H) if kind == "lstm" else None
    w, b = flat(m, layers, dirs, g, H, bias)
    if dtype != "f32":
        global R
        R = to_f16 if dtype == "f16" else to_bf16
        rnd = np.vectorize(R, otypes=[np.float32])
        x16 = rnd(x.numpy())
        tm = x16.transpose(1, 0, 2) if batch_first else x16
        states = [rnd(h0.numpy())] + ([rnd(c0.numpy())] if c0 is not None else [])
        w16, b16 = rnd(w), (rnd(b) if b is not None else None)
        y, outs = model16(kind, tm, states, w16, b16, layers, dirs, g, I, H)
        if batch_first:
            y = y.transpose(1, 0, 2)
        vals = [x16, states[0], states[1] if c0 is not None else None, w16, b16, y, outs[0],
                outs[1] if c0 is not None else None]
    else:
        with torch.no_grad():
            if kind == "lstm":
                y, (hn, cn) = m(x, (h0, c0))
            else:
                y, hn = m(x, h0)
                cn = None
        vals = [x, h0, c0, w, b, y, hn, cn]
        vals = [v.numpy() if torch.is_tensor(v) else v for v in vals]
    lines.append(" ".join(str(v) for v in [kind, act or "-", int(batch_first), int(bidir), layers,
                                           T, B, I, H, int(bias), dtype]))
    lines.extend(pattern(v, dtype) for v in vals)


for kind in ("gru", "lstm"):
    for batch_first in (False, True):
        case(kind, None, batch_first, True, 2, True)
    case(kind, None, False, False, 1, False)
    case(kind, None, True, True, 2, True, "f16")
    case(kind, None, False, True, 1, True, "bf16")
case("simple_rnn", "tanh", False, True, 2, True)
case("simple_rnn", "relu", True, False, 1, True)

with open(os.path.join(OUT, "rnn.txt"), "w") as f:
    f.write("\n".join(lines) + "\n")
open(os.path.join(OUT, "ok"), "w").close()
