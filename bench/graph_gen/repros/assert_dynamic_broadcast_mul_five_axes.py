#!/usr/bin/python3
"""Repro of a assert of qynetp (found by the graph generator, minimised).
ASSERT firmware_core/src/main_control/dynamic_local_layer_control: dynamic_bcbinary_layer_ctrl: 355: dims_top <= 4 / ASSERT info: none.

The net (fp32), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(6000828)
            self.register_buffer('c_7', torch.tensor(0.3))
            self.register_buffer('c_8', torch.tensor(0.3))
    
        def forward(self, v0):
            v1 = torch.masked_select(v0, (v0 > 0.8)).amax(0, keepdim=True)
            v2 = v0.unsqueeze(0)
            v3 = v1.squeeze(0)
            v4 = v3.view([1, -1, 1])
            v5 = v4.clone().relu_()
            v6 = (v2 * v4)
            v7 = (self.c_7 - v3)
            v8 = (v4 + self.c_8)
            return (v2, v5, v6, v7, v8)
Run: /usr/bin/python3 assert_dynamic_broadcast_mul_five_axes.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 6000828, "inputs": [[2, 8, 2, 11]], "nodes": [{"op": "masked_select", "args": [0], "attrs": {"t": 0.8, "red": false}}, {"op": "unsqueeze", "args": [0], "attrs": {"d": 0}}, {"op": "squeeze", "args": [1], "attrs": {}}, {"op": "reshape", "args": [3], "attrs": {"seed": 315818446, "rank": 3, "neg": true, "k": 0}}, {"op": "relu_", "args": [4], "attrs": {}}, {"op": "mul2", "args": [2, 4], "attrs": {}}, {"op": "sub", "args": [3], "attrs": {"k": "swap_bcast", "bshape": [], "c": 1.444}}, {"op": "add", "args": [4], "attrs": {"k": "bcast_param", "bshape": [], "c": 0.091}}], "outputs": [2, 5, 6, 7, 8], "input_seed": 828}', "fp32"))
