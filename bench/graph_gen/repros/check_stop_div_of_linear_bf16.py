#!/usr/bin/python3
"""Repro of a check_stop of qynetp (found by the graph generator, minimised).
result check failed in layer_id=8 type=QYNET_BROADCAST_BINARY name=v2.1 from aten::div at net_source:15:0

The net (bf16), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(62000281)
            self.register_buffer('w_1', torch.randn([2, 1], generator=g) * 1)
            self.register_buffer('b_1', torch.randn([2], generator=g) * 0.1)
            self.register_buffer('c_2', torch.randn([3, 8, 1, 2], generator=g) * 1 + 3.0)
    
        def forward(self, v0):
            v1 = F.linear(v0, self.w_1, self.b_1)
            v2 = (self.c_2 / (v1.abs() + 1.0))
            v3 = torch.add(v2, v2, alpha=3)
            return (v3,)
Run: /usr/bin/python3 check_stop_00095.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '/work/wt/gen16/bench/graph_gen') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 62000281, "inputs": [[3, 8, 2, 1]], "nodes": [{"op": "linear", "args": [0], "attrs": {"out": 2, "k": "linear"}}, {"op": "div", "args": [1], "attrs": {"k": "swap_bcast", "bshape": [3, 8, 1, 2], "c": -0.867}}, {"op": "add_alpha", "args": [2, 2], "attrs": {"alpha": 3}}], "outputs": [3], "input_seed": 281}', "bf16"))
