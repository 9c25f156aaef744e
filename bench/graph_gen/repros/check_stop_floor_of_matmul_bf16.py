#!/usr/bin/python3
"""Repro of a check_stop of qynetp (found by the graph generator, minimised).
result check failed in layer_id=2 type=QYNET_ACTIVE name=10 from aten::floor at net_source:14:0

The net (bf16), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(62000338)
            self.register_buffer('w_2', torch.randn([11, 2], generator=g) * 0.707107)
            self.register_buffer('b_2', torch.randn([11], generator=g) * 0.1)
    
        def forward(self, v0, v1):
            v2 = torch.matmul(v0, self.w_2.t())
            v3 = torch.floor(v2)
            return (v3,)
Run: /usr/bin/python3 check_stop_00152.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '/work/wt/gen16/bench/graph_gen') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 62000338, "inputs": [[2, 6, 3, 2], [1, 6, 3, 1]], "nodes": [{"op": "linear", "args": [0], "attrs": {"out": 11, "k": "matmul"}}, {"op": "floor", "args": [2], "attrs": {}}], "outputs": [3], "input_seed": 338}', "bf16"))
