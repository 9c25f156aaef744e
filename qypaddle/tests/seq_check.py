"""Checks for seq_converters_test.cpp, in one run of Debian's python3.

Command line: seq_check.py INTERPRETER_DIR DUMP_DIR FIXTURE_DIR
Evaluates the recorded layers of DUMP_DIR with the shared numpy interpreter
on the fixture's evaluation feeds and compares every case of cases.txt
with the framework's value; checks the recurrent layers' packed weights
against a numpy transcription of the packing and torch.nn.GRU/LSTM with the
model's weights against the framework, torch's layer_norm against the
framework's, and the layer_norm chain's structure. Writes
DUMP_DIR/results.txt (label, tab, "ok ..." or what differs) and the packed
coefficient tensors of the hand-sized GRU as .npy files in DUMP_DIR.
"""
import json
import os
import sys

import numpy as np

sys.path.insert(0, sys.argv[1])
import layer_interpreter as li  # noqa: E402

dump, fx = sys.argv[2], sys.argv[3]
results = []


def result(label, ok, text=""):
    results.append((label, ("ok " if ok else "DIFFERS ") + text))


def pairs(name):
    with open(os.path.join(fx, name)) as f:
        return [line.rstrip("\n").split("\t") for line in f if line.strip()]


def close(a, b, atol=1e-5, rtol=1e-5):
    ok, text = li.compare(a, b, atol, rtol)
    return ok, text


cases = pairs("cases.txt")
inputs = {name: np.load(os.path.join(fx, path)) for name, path in pairs("eval_feeds.txt")}
try:
    values = li.interpret(dump, inputs)
except li.EvalError as e:
    values = {}
    result("interpret", False, str(e))
for label, var in cases:
    expected = np.load(os.path.join(fx, "exp_%s.npy" % label))
    if var not in values:
        result(label, False, "not computed")
        continue
    # The compiler has no rank-0 tensors: a single index comes as [1].
    if expected.ndim == 0:
        expected = expected.reshape(1)
    result(label, *close(values[var], expected))

with open(os.path.join(dump, "layers.json")) as f:
    layout = json.load(f)
tensors = layout["tensors"]


def constant(name):
    t = tensors.get(name)
    if t is None or t["data"] is None:
        return None
    return np.load(os.path.join(dump, t["data"]))


# The packing: every weight matrix as G transposed [c, H] gate blocks in
# list order, the bias vectors as listed.
var_of = dict(cases)
for label, var in cases:
    info = os.path.join(fx, "rnn_%s.txt" % label)
    if not os.path.exists(info):
        continue
    with open(info) as f:
        mode, size, hidden, layers, bidir, inp = f.read().split()
    size, hidden, layers, bidir = int(size), int(hidden), int(layers), int(bidir)
    gates = 4 if mode == "LSTM" else 3
    dirs = 2 if bidir else 1
    listed = [np.load(os.path.join(fx, "rnn_%s_w%d.npy" % (label, k)))
              for k in range(4 * dirs * layers)]
    mats = listed[:2 * dirs * layers]
    want_w = np.concatenate([m.reshape(gates, hidden, -1).transpose(0, 2, 1).ravel()
                             for m in mats])
    want_b = np.concatenate([b.ravel() for b in listed[2 * dirs * layers:]])
    name = "TAVRIN_%s_%s_%s" % (mode, inp, var)
    got_w, got_b = constant(name + "_weight"), constant(name + "_bias")
    if got_w is None or got_b is None:
        result("pack_" + label, False, "no coefficients of %s" % name)
    else:
        ok = np.array_equal(got_w.ravel(), want_w) and np.array_equal(got_b.ravel(), want_b)
        result("pack_" + label, ok, "%s weight %s bias %s" % (name, got_w.shape, got_b.shape))
        if label == "gru_hand":
            np.save(os.path.join(dump, name + "_weight.npy"), got_w)
            np.save(os.path.join(dump, name + "_bias.npy"), got_b)
            # b_ih ++ b_hh
            result("bias_gru_hand", np.array_equal(got_b.ravel(), np.concatenate(
                [listed[2].ravel(), listed[3].ravel()])))
    # torch.nn with the model's weights equals the framework.
    try:
        import torch
    except ImportError:
        result("torch_" + label, False, "no torch")
        continue
    cls = torch.nn.LSTM if mode == "LSTM" else torch.nn.GRU
    net = cls(size, hidden, layers, bidirectional=bool(bidir))
    params = {}
    k = 0
    for layer in range(layers):
        for d in range(dirs):
            suffix = "_l%d%s" % (layer, "_reverse" if d else "")
            params["weight_ih" + suffix] = mats[k]
            params["weight_hh" + suffix] = mats[k + 1]
            params["bias_ih" + suffix] = listed[2 * dirs * layers + k]
            params["bias_hh" + suffix] = listed[2 * dirs * layers + k + 1]
            k += 2
    with torch.no_grad():
        for pname, value in params.items():
            getattr(net, pname).copy_(torch.from_numpy(value))
        y, _ = net(torch.from_numpy(inputs[inp]))
    result("torch_" + label, *close(y.numpy(), np.load(os.path.join(fx, "exp_%s.npy" % label))))

# torch's layer_norm agrees with the framework's.
try:
    import torch
    import torch.nn.functional as TF
    a = torch.from_numpy(inputs["a"])
    for label, shape in (("layer_norm_a1", [3, 4]), ("layer_norm_a2", [4])):
        w = torch.from_numpy(np.load(os.path.join(fx, "ln_%s_Scale.npy" % label)).reshape(shape))
        b = torch.from_numpy(np.load(os.path.join(fx, "ln_%s_Bias.npy" % label)).reshape(shape))
        y = TF.layer_norm(a, shape, w, b, 1e-5).numpy()
        result("torch_" + label, *close(y, np.load(os.path.join(fx, "exp_%s.npy" % label))))
except ImportError:
    result("torch_layer_norm_a1", False, "no torch")

# The chain of layer_norm from axis 1 of X [2, 3, 4].
y = var_of["layer_norm_a1"]
chain = [e for e in layout["layers"]
         if any(o == y or o.startswith(y + "@@@") for o in e["outputs"])]
kinds = [e["type_name"] for e in chain]
reduce_axes = []
for e in chain:
    if e["type_name"] == "QYNET_REDUCE_FULL":
        p = bytes.fromhex(e["param"])
        at = layout["param_union_offset"]
        keep, method, n = np.frombuffer(p[at:at + 12], "<i4")
        reduce_axes.append((int(keep), int(method), tuple(np.frombuffer(p[at + 12:at + 12 + 4 * n],
                                                                     "<i4"))))
# Scale and Bias, given as (3, 4), meet the (2, 3, 4) values expanded with
# a leading 1.
consts = [(n, tensors[n]["shape"], constant(n)) for e in chain for n in e["inputs"]
          if tensors[n]["data"] is not None]
params = [np.load(os.path.join(fx, "ln_layer_norm_a1_%s.npy" % s)) for s in ("Scale", "Bias")]
scale_shapes = [c[1] for c in consts]
ok = (len(chain) == 9 and reduce_axes == [(1, 0, (1, 2))] * 2 and
      scale_shapes == [[1, 3, 4], [1, 3, 4]] and
      all(np.array_equal(c[2].ravel(), p) for c, p in zip(consts, params)))
result("structure_layer_norm_a1", ok, "%s %s %s" % (kinds, reduce_axes, scale_shapes))

with open(os.path.join(dump, "results.txt"), "w") as f:
    for label, text in results:
        f.write("%s\t%s\n" % (label, text))
