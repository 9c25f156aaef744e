#!/usr/bin/python3
"""Repro of a check_stop of qynetp (found by the graph generator, minimised).
result check failed in layer_id=9 type=QYNET_ACTIVE name=18 from aten::pow at net_source:13:0

The net (fp16), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(7000059)
    
        def forward(self, v0):
            v1 = (v0 / 1.559)
            v2 = v1.clone().clamp_(min=-0.25)
            v3 = torch.pow(v2.abs() + 0.1, 0.5)
            return (v3,)
Run: /usr/bin/python3 check_stop_pow_half_fp16.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 7000059, "inputs": [[13]], "nodes": [{"op": "div", "args": [0], "attrs": {"k": "scalar", "bshape": [13], "c": -1.059}}, {"op": "clamp_", "args": [1], "attrs": {}}, {"op": "pow", "args": [2], "attrs": {"e": 0.5}}], "outputs": [3], "input_seed": 59}', "fp16"))
