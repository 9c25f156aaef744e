#!/usr/bin/python3
"""Repro of a hang of qynetp (found by the graph generator, minimised).
No end within 600 s: graph rewrites that undo each other (minimised under the rewrite bound).

The net (fp32), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(11000223)
    
        def forward(self, v0):
            v1 = torch.pow(v0.abs() + 0.1, 3.0)
            v2 = v0.transpose(-2, -3)
            v3 = (v1 * v2)
            v4 = v3.masked_fill((torch.arange(v3.size(-1)) < (torch.arange(v3.size(-2)) + 1).view(v3.size(-2), 1)), 0.0)
            return (v4,)
Run: /usr/bin/python3 hang_transpose_product_size_mask.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 11000223, "inputs": [[1, 1, 2, 1]], "nodes": [{"op": "pow", "args": [0], "attrs": {"e": 3.0}}, {"op": "transpose", "args": [0], "attrs": {"d0": -2, "d1": -3}}, {"op": "mul2", "args": [1, 2], "attrs": {}}, {"op": "masked_fill", "args": [3], "attrs": {"src": "size", "form": 1, "bshape": [], "fill": "zero", "inplace": false}}], "outputs": [4], "input_seed": 223}', "fp32"))
