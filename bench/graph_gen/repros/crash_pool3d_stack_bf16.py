#!/usr/bin/python3
"""Repro of a crash of qynetp (found by the graph generator, minimised).
signal 11: [qynetp] converting and compiling pytorch_model for QY7104X, every result compared with PyTorch's

The net (bf16), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(1000072)
    
        def forward(self, v0):
            v1 = v0.unsqueeze(3)
            v2 = F.adaptive_avg_pool3d(v1, [1, 1, 1])
            v3 = torch.stack([v2, v2], -1)
            return (v3,)
Run: /usr/bin/python3 crash_pool3d_stack_bf16.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 1000072, "inputs": [[1, 1, 1, 1]], "nodes": [{"op": "unsqueeze", "args": [0], "attrs": {"d": 3}}, {"op": "pool", "args": [1], "attrs": {"kind": "adaptive", "k": 1, "s": 2, "p": 1, "ceil": false, "o": [2, 2]}}, {"op": "cat", "args": [2, 2], "attrs": {"d": -1, "k": "stack"}}], "outputs": [3], "input_seed": 72}', "bf16"))
