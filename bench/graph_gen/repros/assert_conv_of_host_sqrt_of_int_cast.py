#!/usr/bin/python3
"""Repro of a assert of qynetp (found by the graph generator, minimised).
ASSERT info: cannot get valid mem by src_addr = 0x0

The net (fp32), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(93000289)
            self.register_buffer('w_3', torch.randn([4, 1, 2, 2], generator=g) * 0.5)
            self.register_buffer('b_3', torch.randn([4], generator=g) * 0.1)
    
        def forward(self, v0):
            v1 = (v0 * 4.0).int()
            v2 = torch.sqrt(v1.abs())
            v3 = F.conv2d(v2, self.w_3, self.b_3, stride=1, padding=1, dilation=1, groups=1)
            return (v3,)
Run: /usr/bin/python3 assert_conv_of_host_sqrt_of_int_cast.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 93000289, "inputs": [[1, 1, 1, 1]], "nodes": [{"op": "cast", "args": [0], "attrs": {"to": "int"}}, {"op": "int_sqrt", "args": [1], "attrs": {}}, {"op": "conv", "args": [2], "attrs": {"k": 2, "s": 1, "p": 1, "dil": 1, "groups": "plain", "g": 2, "out": 4, "t": false, "op": 1}}], "outputs": [3], "input_seed": 289}', "fp32"))
