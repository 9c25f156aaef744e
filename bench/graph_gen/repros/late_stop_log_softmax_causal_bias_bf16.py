#!/usr/bin/python3
"""Repro of a late_stop of qynetp (found by the graph generator, minimised).
code generation stopped in the store of tensor 'v1.1@out' (tensor_id=84)

The net (bf16), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(18000238)
            self.register_buffer('c_1', torch.randn([3], generator=g) * 1)
    
        def forward(self, v0):
            v1 = (self.c_1 - v0)
            v2 = torch.log_softmax(v1, -1)
            v3 = (v2[..., :1, :].expand(*v2.shape[:-2], v2.size(-1), v2.size(-1)) + torch.full((v2.size(-1), v2.size(-1)), -3.4028234663852886e+38).masked_fill_(torch.arange(v2.size(-1)) < (torch.arange(v2.size(-1)) + 1).view(v2.size(-1), 1), 0)).softmax(-1)
            return (v1, v3)
Run: /usr/bin/python3 late_stop_log_softmax_causal_bias_bf16.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 18000238, "inputs": [[2, 6, 3]], "nodes": [{"op": "sub", "args": [0], "attrs": {"k": "swap_bcast", "bshape": [3], "c": 1.64}}, {"op": "softmax", "args": [1], "attrs": {"d": -1, "log": true}}, {"op": "causal_bias", "args": [2], "attrs": {}}], "outputs": [1, 3], "input_seed": 238}', "bf16"))
