#!/usr/bin/python3
"""Repro of a late_stop of qynetp (found by the graph generator, minimised).
code generation stopped in the store of tensor 'v1.1' (tensor_id=5)

The net (fp32), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(3000318)
    
        def forward(self, v0):
            v1 = (v0 / (v0.abs() + 1.0))
            v2 = v1.clone().masked_fill_((v1.sum(1, keepdim=True) > 0), 0.0)
            v3 = v2.unsqueeze(1)
            return (v3,)
Run: /usr/bin/python3 late_stop_store_beside_row_sum.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 3000318, "inputs": [[30, 65]], "nodes": [{"op": "div", "args": [0], "attrs": {"k": "same", "bshape": [], "c": -0.318}}, {"op": "masked_fill", "args": [1], "attrs": {"src": "computed", "form": 2, "bshape": [32, 1], "fill": "zero", "inplace": true}}, {"op": "unsqueeze", "args": [2], "attrs": {"d": 1}}], "outputs": [3], "input_seed": 318}', "fp32"))
