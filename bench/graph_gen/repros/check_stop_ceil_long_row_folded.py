#!/usr/bin/python3
"""Repro of a check_stop of qynetp (found by the graph generator, minimised).
result check failed in layer_id=0 type=QYNET_ACTIVE name=v1.1 from aten::ceil at net_source:12:0

The net (fp32), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(16000194)
            self.register_buffer('c_5', torch.randn([1, 32769], generator=g) * 1)
    
        def forward(self, v0):
            v1 = torch.ceil(v0)
            v2 = torch.cumsum(v0, -2)
            v3 = F.adaptive_avg_pool1d(v2, [1])
            v4 = torch.lt(v1, 0.0)
            v5 = (v2 * self.c_5)
            v6 = (v0 + v0)
            return (v2, v3, v4, v5, v6)
Run: /usr/bin/python3 check_stop_00146.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 16000194, "inputs": [[1, 1, 32769]], "nodes": [{"op": "ceil", "args": [0], "attrs": {}}, {"op": "cumsum", "args": [0], "attrs": {"d": -2}}, {"op": "pool", "args": [2], "attrs": {"kind": "adaptive", "k": 3, "s": 1, "p": 0, "ceil": true, "o": [1, 1]}}, {"op": "compare", "args": [1], "attrs": {"op": "lt", "c": 0.0}}, {"op": "mul", "args": [2], "attrs": {"k": "bcast_param", "bshape": [1, 32769], "c": -0.041}}, {"op": "add2", "args": [0, 0], "attrs": {}}], "outputs": [2, 3, 4, 5, 6], "input_seed": 194}', "fp32"))
