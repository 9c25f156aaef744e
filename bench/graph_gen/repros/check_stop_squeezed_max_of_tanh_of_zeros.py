#!/usr/bin/python3
"""Repro of a check_stop of qynetp (found by the graph generator, minimised).
result check failed in layer_id=8 type=QYNET_RESHAPE name=15@out@squeeze_dims@reshape

The net (fp32), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(4000662)
            self.register_buffer('c_4', torch.randn([1, 1], generator=g) * 1)
    
        def forward(self, v0):
            v1 = (v0 - v0)
            v2 = v1.unsqueeze(0)
            v3 = torch.tanh(v2)
            v4 = torch.max(self.c_4, v3)
            return (v4,)
Run: /usr/bin/python3 check_stop_squeezed_max_of_tanh_of_zeros.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 4000662, "inputs": [[2]], "nodes": [{"op": "sub2", "args": [0, 0], "attrs": {}}, {"op": "unsqueeze", "args": [1], "attrs": {"d": 0}}, {"op": "tanh", "args": [2], "attrs": {}}, {"op": "max", "args": [3], "attrs": {"k": "swap_bcast", "bshape": [1, 1], "c": 0.678}}], "outputs": [4], "input_seed": 662}', "fp32"))
