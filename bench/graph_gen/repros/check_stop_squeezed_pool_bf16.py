#!/usr/bin/python3
"""Repro of a check_stop of qynetp (found by the graph generator, minimised).
result check failed in layer_id=6 type=QYNET_SQUEEZE_DIM name=v2.1 from aten::adaptive_avg_pool1d at net_source:12:0

The net (bf16), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(7000060)
    
        def forward(self, v0):
            v1 = torch.flatten(v0, 2)
            v2 = F.adaptive_avg_pool1d(v1, [1])
            v3 = v2.reshape([-1, 2])
            return (v3,)
Run: /usr/bin/python3 check_stop_squeezed_pool_bf16.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 7000060, "inputs": [[2, 1, 2, 3]], "nodes": [{"op": "flatten", "args": [0], "attrs": {"s": 2}}, {"op": "pool", "args": [1], "attrs": {"kind": "adaptive", "k": 2, "s": 1, "p": 1, "ceil": true, "o": [1, 1]}}, {"op": "reshape", "args": [2], "attrs": {"seed": 1061674910, "rank": 2, "neg": true, "k": 1}}], "outputs": [3], "input_seed": 60}', "bf16"))
