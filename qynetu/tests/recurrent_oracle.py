#!/usr/bin/python3
"""PyTorch models of the recurrent layers.

  recurrent_oracle.py rows CASES.json RESULTS.txt
      per case, one line per expected tensor. A case holds "kind" ("GRU",
      "PytorchLSTM" or "LSTM"), "H", the bottoms "xs" (flat values and
      shapes) and the layer's blobs "blobs" in their stored order.
      GRU/PytorchLSTM: "L", "bidir", "bias", "batch_first"; lines: the
      output sequence, hn (and cn), then the parameters of the
      torch.nn.GRU/LSTM holding the blobs re-laid out from [G][H][X] to
      [G][X][H] (weights, in layer and direction order, input weight
      first) and the biases unchanged (an empty line without bias).
      LSTM (time first, the sequence form): "cont" (the continuation
      bottom's position or -1), "static" (the static input's or -1), "h0"
      (the initial states' or -1); lines: h (and hT, cT).
  recurrent_oracle.py rand RESULTS.txt SEED...
      per seed, glibc's first rand() after srand(seed): the generated
      recurrent layers are fixed, so they leave the sequence untouched.
"""
import json
import os
import sys

import numpy as np
import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from unit_test_oracle import libc, rand  # noqa: E402


def line(v):
    return " ".join(repr(float(x)) for x in np.asarray(v, dtype=np.float64).ravel())


def tensor(b):
    return torch.tensor(np.array(b["v"], dtype=np.float64).reshape(b["shape"]))


def packed(c, out):
    lstm = c["kind"] == "PytorchLSTM"
    H, L, bidir, bias = c["H"], c["L"], c["bidir"], c["bias"]
    x = tensor(c["xs"][0])
    I = x.shape[2]
    cls = torch.nn.LSTM if lstm else torch.nn.GRU
    m = cls(I, H, num_layers=L, bias=bias, batch_first=c["batch_first"],
            bidirectional=bidir).double()
    blobs = iter(c["blobs"])
    order = ["weight_ih", "bias_ih", "weight_hh", "bias_hh"] if bias else ["weight_ih", "weight_hh"]
    with torch.no_grad():
        for layer in range(L):
            for sfx in ["", "_reverse"][: 2 if bidir else 1]:
                for name in order:
                    p = getattr(m, "%s_l%d%s" % (name, layer, sfx))
                    b = next(blobs)
                    assert list(p.shape) == b["shape"], (name, p.shape, b["shape"])
                    p.copy_(tensor(b))
        h0 = tensor(c["xs"][1])
        y, state = m(x, (h0, tensor(c["xs"][2])) if lstm else h0)
    out.append(line(y))
    for s in state if lstm else [state]:
        out.append(line(s))
    weights, biases = [], []
    gates = 4 if lstm else 3
    for layer in range(L):
        for sfx in ["", "_reverse"][: 2 if bidir else 1]:
            for kind in ["ih", "hh"]:
                w = getattr(m, "weight_%s_l%d%s" % (kind, layer, sfx)).detach().numpy()
                weights.append(w.reshape(gates, H, -1).transpose(0, 2, 1).ravel())
            if bias:
                for kind in ["ih", "hh"]:
                    biases.append(getattr(m, "bias_%s_l%d%s" % (kind, layer, sfx)).detach().numpy())
    out.append(line(np.concatenate(weights)))
    out.append(line(np.concatenate(biases)) if biases else "")


def sequence(c, out):
    H = c["H"]
    xs = c["xs"]
    x = tensor(xs[0])
    T, N = x.shape[0], x.shape[1]
    x = x.reshape(T, N, -1)
    w_x, b, w_h = (tensor(c["blobs"][k]).reshape(4 * H, -1) for k in range(3))
    static = None
    if c["static"] >= 0:
        static = tensor(xs[c["static"]]).reshape(N, -1)
        w_x = torch.cat([w_x, tensor(c["blobs"][3]).reshape(4 * H, -1)], dim=1)
    cell = torch.nn.LSTMCell(w_x.shape[1], H).double()
    with torch.no_grad():
        cell.weight_ih.copy_(w_x)
        cell.weight_hh.copy_(w_h)
        cell.bias_ih.copy_(b.reshape(-1))
        cell.bias_hh.zero_()
        if c["h0"] >= 0:
            h, s = tensor(xs[c["h0"]]).reshape(N, H), tensor(xs[c["h0"] + 1]).reshape(N, H)
        else:
            h, s = torch.zeros(N, H, dtype=torch.float64), torch.zeros(N, H, dtype=torch.float64)
        if c["cont"] >= 0:
            cont = tensor(xs[c["cont"]]).reshape(T, N)
        else:
            cont = torch.ones(T, N, dtype=torch.float64)
            cont[0] = 0
        ys = []
        for t in range(T):
            keep = cont[t].reshape(N, 1)
            inp = x[t] if static is None else torch.cat([x[t], static], dim=1)
            h, s = cell(inp, (h * keep, s * keep))
            ys.append(h)
    out.append(line(torch.stack(ys)))
    if c["h0"] >= 0:
        out.append(line(h))
        out.append(line(s))


def main():
    if sys.argv[1] == "rand":
        out = []
        for seed in sys.argv[3:]:
            libc.srand(int(seed))
            out.append(str(rand()))
        with open(sys.argv[2], "w") as f:
            f.write("\n".join(out) + "\n")
        return
    if sys.argv[1] != "rows":
        sys.exit("unknown mode " + sys.argv[1])
    with open(sys.argv[2]) as f:
        cases = json.load(f)
    out = []
    for c in cases:
        (sequence if c["kind"] == "LSTM" else packed)(c, out)
    with open(sys.argv[3], "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
