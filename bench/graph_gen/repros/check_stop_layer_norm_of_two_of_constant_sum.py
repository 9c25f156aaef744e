#!/usr/bin/python3
"""Repro of a check_stop of qynetp (found by the graph generator, minimised).
result check failed in layer_id=31 type=QYNET_BROADCAST_BINARY name=54 from aten::layer_norm at /usr/lib/python3/dist-packages/torch/nn/functional.py:2515:0

The net (fp32), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(2000976)
            self.register_buffer('c_5', torch.randn([7, 1, 16, 2], generator=g) * 1)
            self.register_buffer('w_8', torch.randn([2], generator=g) * 0.5 + 1.0)
            self.register_buffer('b_8', torch.randn([2], generator=g) * 0.1)
    
        def forward(self, v0, v1):
            v2 = v1.permute([1, 0])
            v3 = (v0 - v0)
            v4 = (v3 * 4.0).to(torch.int64)
            v5 = (self.c_5 + v3)
            v6 = torch.cat([v5, v3, v5], -3)
            v7 = (v6 / (v6.abs() + 1.0))
            v8 = F.layer_norm(v5, [2], self.w_8, self.b_8)
            return (v2, v3, v4, v7, v8)
Run: /usr/bin/python3 check_stop_layer_norm_of_two_of_constant_sum.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '/work/wt/gen/bench/graph_gen') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 2000976, "inputs": [[8, 7, 15, 16, 2], [3, 9]], "nodes": [{"op": "permute", "args": [1], "attrs": {"seed": 472588735}}, {"op": "sub2", "args": [0, 0], "attrs": {}}, {"op": "cast", "args": [3], "attrs": {"to": "to_long"}}, {"op": "add", "args": [3], "attrs": {"k": "swap_bcast", "bshape": [7, 1, 16, 2], "c": -1.97}}, {"op": "cat", "args": [5, 3], "attrs": {"d": -3, "k": "cat"}}, {"op": "div2", "args": [6, 6], "attrs": {}}, {"op": "norm", "args": [5], "attrs": {"k": "layer", "g": 1}}], "outputs": [2, 3, 4, 7, 8], "input_seed": 976, "input_types": ["f", "i"]}', "fp32"))
