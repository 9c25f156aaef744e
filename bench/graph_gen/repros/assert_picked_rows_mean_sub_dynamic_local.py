#!/usr/bin/python3
"""Repro of a assert of qynetp (found by the graph generator, minimised).
ASSERT firmware_core/src/main_control/dynamic_layer_check_hook: local_output_hook: 473: 0 / ASSERT info: none.

The net (fp32), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(23000119)
            self.register_buffer('c_7', torch.randn([1, 15], generator=g) * 1)
    
        def forward(self, v0, v1):
            v2 = v0[(v0.select(-1, 0) > v0.select(-1, 0).mean())].sum(0, keepdim=True)
            v3 = torch.sin(v2)
            v4 = F.max_pool3d(v0, 1, 2, 0, ceil_mode=False)
            v5 = v4[(v4.select(-1, 0) > v4.select(-1, 0).mean())].sum(0, keepdim=True)
            v6 = torch.relu(v5)
            v7 = (self.c_7 - v2)
            return (v3, v4, v6, v7)
Run: /usr/bin/python3 assert_00050.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 23000119, "inputs": [[15, 16, 4, 2, 15], [15]], "nodes": [{"op": "index_rows", "args": [0], "attrs": {"mean": true}}, {"op": "sin", "args": [2], "attrs": {}}, {"op": "pool", "args": [0], "attrs": {"kind": "max", "k": 1, "s": 2, "p": 1, "ceil": false, "o": [1, 1]}}, {"op": "index_rows", "args": [4], "attrs": {"mean": true}}, {"op": "relu", "args": [5], "attrs": {}}, {"op": "sub", "args": [2], "attrs": {"k": "swap_bcast", "bshape": [1, 15], "c": -1.704}}], "outputs": [3, 4, 6, 7], "input_seed": 119}', "fp32"))
