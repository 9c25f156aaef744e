#!/usr/bin/python3
"""Repro of a crash of qynetp (found by the graph generator, minimised).
signal 11: [qynetp] converting and compiling pytorch_model for QY7104X, every result compared with PyTorch's

The net (fp16), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(3000022)
            self.register_buffer('w_1', torch.randn([16, 1, 5, 5], generator=g) * 0.2)
            self.register_buffer('b_1', torch.randn([16], generator=g) * 0.1)
    
        def forward(self, v0):
            v1 = F.conv2d(v0, self.w_1, self.b_1, stride=2, padding=2, dilation=1, groups=1)
            v2 = torch.stack([v1, v1], -4)
            return (v2,)
Run: /usr/bin/python3 crash_conv2d_stack_fp16.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 3000022, "inputs": [[1, 1, 1, 1]], "nodes": [{"op": "conv", "args": [0], "attrs": {"k": 5, "s": 2, "p": 2, "dil": 1, "groups": "grouped", "g": 2, "out": 16, "t": false, "op": 0}}, {"op": "cat", "args": [1, 1], "attrs": {"d": -4, "k": "stack"}}], "outputs": [2], "input_seed": 22}', "fp16"))
