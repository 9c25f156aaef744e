#!/usr/bin/python3
"""Repro of a late_stop of qynetp (found by the graph generator, minimised).
The compiled net's output 15 has the shape [1,1,1,1] where PyTorch's result has [1,1,2,1]: the compiled net is wrong.

The net (fp32), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(7000032)
    
        def forward(self, v0):
            v1 = torch.masked_select(v0, (v0 > -0.5)).sum(0, keepdim=True)
            v2 = (v0 * v1)
            return (v2,)
Run: /usr/bin/python3 late_stop_masked_select_broadcast.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 7000032, "inputs": [[1, 1, 2, 1]], "nodes": [{"op": "masked_select", "args": [0], "attrs": {"t": -0.5, "red": true}}, {"op": "mul2", "args": [0, 1], "attrs": {}}], "outputs": [2], "input_seed": 32}', "fp32"))
