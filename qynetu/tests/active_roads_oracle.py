"""Expected results of the Active converter's roads on the graph language's
host reference: the 8-bit table model of the framework library's tests
(glibc through ctypes) and PyTorch for the float activations.

Usage: active_roads_oracle.py DIR TABLE_MODEL
DIR/cases.txt holds one row per line: "int8 K IN_SIGNED OUT_SIGNED S_IN Z_IN
S_OUT Z_OUT P0 P1 P2" or "float NAME BETA THRESHOLD"; DIR/<row>.in holds the
row's input (raw bytes, or float32). Writes DIR/<row>.want: for int8 rows the
table entry of each byte as int32, for float rows float32.
"""
import importlib.util
import os
import sys

import numpy as np
import torch
import torch.nn.functional as F


def main(folder, table_model):
    spec = importlib.util.spec_from_file_location("active_oracle", table_model)
    model = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(model)
    np.seterr(all="ignore")
    rows = [line.split() for line in open(os.path.join(folder, "cases.txt")) if line.strip()]
    for i, r in enumerate(rows):
        data = open(os.path.join(folder, "%d.in" % i), "rb").read()
        if r[0] == "int8":
            k, si, so, z_in, z_out = int(r[1]), int(r[2]), int(r[3]), int(r[5]), int(r[7])
            t = model.table(k, si, so, float(r[4]), z_in, float(r[6]), z_out,
                            [float(v) for v in r[8:11]])
            want = np.array([t[b] for b in np.frombuffer(data, dtype=np.uint8)], dtype=np.int32)
        else:
            x = torch.from_numpy(np.frombuffer(data, dtype=np.float32).copy()).double()
            name, beta, threshold = r[1], float(r[2]), float(r[3])
            y = {
                "TANH": lambda: torch.tanh(x),
                "GELU": lambda: F.gelu(x),
                "HSWISH": lambda: F.hardswish(x),
                "MISH": lambda: F.mish(x),
                "LOG_SIGMOID": lambda: F.logsigmoid(x),
                "SILU": lambda: F.silu(x),
                "SOFT_PLUS": lambda: F.softplus(x, beta=beta, threshold=threshold),
            }[name]()
            want = y.numpy().astype(np.float32)
        want.tofile(os.path.join(folder, "%d.want" % i))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
