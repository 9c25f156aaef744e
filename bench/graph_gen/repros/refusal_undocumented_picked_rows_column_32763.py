#!/usr/bin/python3
"""Repro of a refusal_undocumented of qynetp (found by the graph generator, minimised).
layer_id=21 type=QYNET_REDUCE_FULL name=23 from aten::sum at net_source:12:0: a sum reduction over a column of 32763 elements has no QY7104X plan: one column of the kernel holds at most 28672 F32 elem

The net (fp32), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(18000295)
    
        def forward(self, v0, v1):
            v2 = v0.transpose(-2, -1)
            v3 = v2[(v2.select(-1, 0) > v2.select(-1, 0).mean())].sum(0, keepdim=True)
            return (v3,)
Run: /usr/bin/python3 refusal_undocumented_picked_rows_column_32763.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 18000295, "inputs": [[32763, 2, 1], [1]], "nodes": [{"op": "transpose", "args": [0], "attrs": {"d0": -2, "d1": -1}}, {"op": "index_rows", "args": [2], "attrs": {"mean": true}}], "outputs": [3], "input_seed": 295}', "fp32"))
