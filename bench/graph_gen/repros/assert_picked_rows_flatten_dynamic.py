#!/usr/bin/python3
"""Repro of a assert of qynetp (found by the graph generator, minimised).
ASSERT info: Layer does not support dynamic inference OUTPUT (layer_id=22 type=QYNET_OUTPUT name=v3.1@out)

The net (fp32), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(7000026)
            self.register_buffer('c_4', torch.tensor(0.3))
    
        def forward(self, v0, v1):
            v2 = v0[(v0.select(-1, 0) > v0.select(-1, 0).mean())].sum(0, keepdim=True)
            v3 = torch.flatten(v2, 0)
            v4 = (self.c_4 + v3)
            return (v3, v4)
Run: /usr/bin/python3 assert_picked_rows_flatten_dynamic.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 7000026, "inputs": [[2, 1, 1, 1], [1, 1]], "nodes": [{"op": "index_rows", "args": [0], "attrs": {"mean": true}}, {"op": "flatten", "args": [2], "attrs": {"s": 0}}, {"op": "add", "args": [3], "attrs": {"k": "swap_bcast", "bshape": [], "c": 1.751}}], "outputs": [3, 4], "input_seed": 26}', "fp32"))
