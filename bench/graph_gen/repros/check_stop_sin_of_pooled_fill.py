#!/usr/bin/python3
"""Repro of a check_stop of qynetp (found by the graph generator, minimised).
result check failed in layer_id=6 type=QYNET_TRANSPOSE name=23

The net (fp32), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(15000136)
            self.register_buffer('m_1', (torch.rand([], generator=g) > 0.5))
    
        def forward(self, v0):
            v1 = v0.masked_fill(self.m_1, -1e4)
            v2 = F.max_pool2d(v1, 3, 1, 0, ceil_mode=False)
            v3 = v2.permute([3, 2, 0, 1])
            v4 = torch.sin(v3)
            return (v4,)
Run: /usr/bin/python3 check_stop_00091.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 15000136, "inputs": [[2, 1, 3, 4]], "nodes": [{"op": "masked_fill", "args": [0], "attrs": {"src": "const", "form": 1, "bshape": [], "fill": "neg", "inplace": false}}, {"op": "pool", "args": [1], "attrs": {"kind": "max", "k": 3, "s": 1, "p": 0, "ceil": false, "o": [1, 1]}}, {"op": "permute", "args": [2], "attrs": {"seed": 912243683}}, {"op": "sin", "args": [3], "attrs": {}}], "outputs": [4], "input_seed": 136}', "fp32"))
