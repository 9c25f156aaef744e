#!/usr/bin/python3
"""Repro of a check_stop of qynetp (found by the graph generator, minimised).
result check failed in layer_id=2 type=QYNET_ELTWISE_BINARY name=v3.1 from aten::add at net_source:13:0

The net (fp32), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(3000774)
            self.register_buffer('w_5', torch.randn([5, 8], generator=g) * 1)
    
        def forward(self, v0, v1):
            v2 = torch.le(v0, v0)
            v3 = torch.add(v2, v2, alpha=3)
            v4 = v3.long()
            v5 = F.embedding(torch.remainder(v4, 5), self.w_5)
            return (v5,)
Run: /usr/bin/python3 check_stop_bool_add_alpha.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 3000774, "inputs": [[1], [1]], "nodes": [{"op": "compare2", "args": [0, 0], "attrs": {"op": "le"}}, {"op": "add_alpha", "args": [2, 2], "attrs": {"alpha": 3}}, {"op": "cast", "args": [3], "attrs": {"to": "long"}}, {"op": "embedding", "args": [4], "attrs": {"v": 5, "h": 8}}], "outputs": [5], "input_seed": 774}', "fp32"))
