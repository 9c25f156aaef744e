#!/usr/bin/python3
"""Repro of a crash of qynetp (found by the graph generator, minimised).
signal 11: [qynetp] converting and compiling pytorch_model for QY7104X, every result compared with PyTorch's

The net (fp16), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(3000222)
    
        def forward(self, v0):
            v1 = F.relu6(v0 * 4.0)
            v2 = torch.cat([v1, v1, v1], -2)
            v3 = torch.rsqrt(torch.abs(v2) + 1.0)
            v4 = torch.flatten(v3, 1)
            return (v4,)
Run: /usr/bin/python3 crash_cat_rsqrt_flatten_batch2_fp16.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 3000222, "inputs": [[2, 8, 5, 63]], "nodes": [{"op": "relu6", "args": [0], "attrs": {}}, {"op": "cat", "args": [1, 1], "attrs": {"d": -2, "k": "cat"}}, {"op": "rsqrt", "args": [2], "attrs": {}}, {"op": "flatten", "args": [3], "attrs": {"s": 1}}], "outputs": [4], "input_seed": 222}', "fp16"))
