#!/usr/bin/python3
"""Repro of a check_stop of qynetp (found by the graph generator, minimised).
result check failed in layer_id=68 type=QYNET_SOFTMAX name=112 from aten::softmax at net_source:14:0

The net (bf16), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(82000362)
            self.register_buffer('m_2', (torch.rand([], generator=g) > 0.5))
    
        def forward(self, v0):
            v1 = torch.flatten(v0, 2)
            v2 = v1.clone().masked_fill_(self.m_2, -3.4028234663852886e+38)
            v3 = (v2[..., :1, :].expand(*v2.shape[:-2], v2.size(-1), v2.size(-1)) + torch.full((v2.size(-1), v2.size(-1)), -3.4028234663852886e+38).masked_fill_(torch.arange(v2.size(-1)) < (torch.arange(v2.size(-1)) + 1).view(v2.size(-1), 1), 0)).softmax(-1)
            return (v3,)
Run: /usr/bin/python3 check_stop_softmax_of_float_min_fill_bf16.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 82000362, "inputs": [[1, 1, 2, 1]], "nodes": [{"op": "flatten", "args": [0], "attrs": {"s": 2}}, {"op": "masked_fill", "args": [1], "attrs": {"src": "const", "form": 1, "bshape": [], "fill": "min", "inplace": true}}, {"op": "causal_bias", "args": [2], "attrs": {}}], "outputs": [3], "input_seed": 362}', "bf16"))
