#!/usr/bin/python3
"""Repro of a check_stop of qynetp (found by the graph generator, minimised).
result check failed in layer_id=0 type=QYNET_SPLIT_TF name=11 from aten::chunk at net_source:13:0

The net (fp32), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(15000215)
            self.register_buffer('w_3', torch.randn([4, 1, 1, 1, 1], generator=g) * 1)
            self.register_buffer('b_3', torch.randn([4], generator=g) * 0.1)
    
        def forward(self, v0, v1):
            v2 = torch.chunk(v0, 2, -3)[1]
            v3 = F.conv3d(v2, self.w_3, self.b_3, stride=1, padding=0, dilation=1, groups=1)
            return (v3,)
Run: /usr/bin/python3 check_stop_00170.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 15000215, "inputs": [[1, 1, 2, 2, 1], [1, 1]], "nodes": [{"op": "split", "args": [0], "attrs": {"d": -3, "c": 2, "i": 3, "k": "chunk"}}, {"op": "conv", "args": [2], "attrs": {"k": 1, "s": 1, "p": 0, "dil": 1, "groups": "grouped", "g": 4, "out": 4, "t": false, "op": 1}}], "outputs": [3], "input_seed": 215, "input_types": ["f", "i"]}', "fp32"))
