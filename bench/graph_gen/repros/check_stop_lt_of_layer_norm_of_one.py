#!/usr/bin/python3
"""Repro of a check_stop of qynetp (found by the graph generator, minimised).
result check failed in layer_id=14 type=QYNET_ELTWISE_BINARY name=19 from aten::lt at net_source:15:0

The net (fp32), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(3000540)
            self.register_buffer('w_2', torch.randn([1], generator=g) * 0.5 + 1.0)
            self.register_buffer('b_2', torch.randn([1], generator=g) * 0.1)
    
        def forward(self, v0):
            v1 = v0.unsqueeze(4)
            v2 = F.layer_norm(v1, [1], self.w_2, self.b_2)
            v3 = torch.lt(v2, v1)
            return (v3,)
Run: /usr/bin/python3 check_stop_lt_of_layer_norm_of_one.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 3000540, "inputs": [[1, 1, 1, 2]], "nodes": [{"op": "unsqueeze", "args": [0], "attrs": {"d": 4}}, {"op": "norm", "args": [1], "attrs": {"k": "layer", "g": 4}}, {"op": "compare2", "args": [2, 1], "attrs": {"op": "lt"}}], "outputs": [3], "input_seed": 540}', "fp32"))
