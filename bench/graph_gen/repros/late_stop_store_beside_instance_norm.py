#!/usr/bin/python3
"""Repro of a late_stop of qynetp (found by the graph generator, minimised).
code generation stopped in the store of tensor 'v5.1@out' (tensor_id=13)

The net (fp32), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(21000134)
            self.register_buffer('w_5', torch.randn([16, 4, 2, 2], generator=g) * 0.25)
            self.register_buffer('b_5', torch.randn([16], generator=g) * 0.1)
    
        def forward(self, v0):
            v1 = torch.split(v0, 1, -4)[0]
            v2 = F.hardsigmoid(v1)
            v3 = v2.view([8, 26, 2])
            v4 = v1.clone().clamp_(min=-0.25)
            v5 = F.conv2d(v0, self.w_5, self.b_5, stride=1, padding=1, dilation=1, groups=1)
            v6 = (v4 - v0)
            v7 = torch.flatten(v5, 0)
            v8 = F.instance_norm(v5)
            v9 = F.group_norm(v0, 4)
            return (v3, v5, v6, v7, v8, v9)
Run: /usr/bin/python3 late_stop_00071.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 21000134, "inputs": [[3, 4, 13, 8]], "nodes": [{"op": "split", "args": [0], "attrs": {"d": -4, "c": 4, "i": 3, "k": "split"}}, {"op": "hardsigmoid", "args": [1], "attrs": {}}, {"op": "reshape", "args": [2], "attrs": {"seed": 720627307, "rank": 3, "neg": false, "k": 0}}, {"op": "clamp_", "args": [1], "attrs": {}}, {"op": "conv", "args": [0], "attrs": {"k": 2, "s": 1, "p": 1, "dil": 1, "groups": "plain", "g": 3, "out": 16, "t": false, "op": 0}}, {"op": "sub2", "args": [4, 0], "attrs": {}}, {"op": "flatten", "args": [5], "attrs": {"s": 0}}, {"op": "norm", "args": [5], "attrs": {"k": "instance", "g": 2}}, {"op": "norm", "args": [0], "attrs": {"k": "group", "g": 4}}], "outputs": [3, 5, 6, 7, 8, 9], "input_seed": 134}', "fp32"))
