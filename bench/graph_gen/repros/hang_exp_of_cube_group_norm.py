#!/usr/bin/python3
"""Repro of a hang of qynetp (found by the graph generator; not minimised: each try waits out the 600 s timeout).
[qynetp] converting and compiling pytorch_model for QY7104X, every result compared with PyTorch's

The net (fp32), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(11000223)
    
        def forward(self, v0):
            v1 = torch.pow(v0.abs() + 0.1, 3.0)
            v2 = torch.exp(v1.clamp(-20.0, 20.0))
            v3 = (v2 + v2)
            v4 = v0.transpose(-2, -3)
            v5 = (v1 * v4)
            v6 = torch.max(v5, v5)
            v7 = v5.masked_fill((torch.arange(v5.size(-1)) < (torch.arange(v5.size(-2)) + 1).view(v5.size(-2), 1)), 0.0)
            v8 = F.group_norm(v7, 1)
            v9 = (v8 - v6)
            v10 = (v0 - -0.133)
            v11 = (v2 * v2.size(-1))
            return (v1, v3, v9, v10, v11)
Run: /usr/bin/python3 hang_exp_of_cube_group_norm.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 11000223, "inputs": [[1, 1, 33, 9]], "nodes": [{"op": "pow", "args": [0], "attrs": {"e": 3.0}}, {"op": "exp", "args": [1], "attrs": {}}, {"op": "add", "args": [2], "attrs": {"k": "same", "bshape": [1, 1, 1], "c": 1.381}}, {"op": "transpose", "args": [0], "attrs": {"d0": -2, "d1": -3}}, {"op": "mul2", "args": [1, 4], "attrs": {}}, {"op": "max", "args": [5], "attrs": {"k": "same", "bshape": [1, 33, 33, 9], "c": -1.942}}, {"op": "masked_fill", "args": [5], "attrs": {"src": "size", "form": 1, "bshape": [], "fill": "zero", "inplace": false}}, {"op": "norm", "args": [7], "attrs": {"k": "group", "g": 2}}, {"op": "sub2", "args": [8, 6], "attrs": {}}, {"op": "sub", "args": [0], "attrs": {"k": "scalar", "bshape": [9], "c": -0.133}}, {"op": "arange", "args": [2], "attrs": {"d": -1, "k": 1}}], "outputs": [1, 3, 9, 10, 11], "input_seed": 223}', "fp32"))
