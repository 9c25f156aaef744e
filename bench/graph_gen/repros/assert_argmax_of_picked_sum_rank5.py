#!/usr/bin/python3
"""Repro of a assert of qynetp (found by the graph generator, minimised).
ASSERT info: layer ARG (layer_id=5): arg axis -1 of a 5-dimension input has no four-dimension view

The net (fp32), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(3000106)
    
        def forward(self, v0):
            v1 = torch.masked_select(v0, (v0 > -0.5)).sum(0, keepdim=True)
            v2 = torch.argmax(v1, -1, keepdim=False)
            return (v2,)
Run: /usr/bin/python3 assert_argmax_of_picked_sum_rank5.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 3000106, "inputs": [[1, 1, 1, 1, 1]], "nodes": [{"op": "masked_select", "args": [0], "attrs": {"t": -0.5, "red": true}}, {"op": "reduce", "args": [1], "attrs": {"d": -1, "keep": false, "k": "argmax"}}], "outputs": [2], "input_seed": 106}', "fp32"))
