#!/usr/bin/python3
"""Repro of a assert of qynetp (found by the graph generator, minimised).
ASSERT firmware_core/src/global_layer/nodechip_masked_fill: nodechip_masked_fill: 267: dtype == DT_FP32 / ASSERT info: none.

The net (bf16), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(18000343)
            self.register_buffer('w_1', torch.randn([31, 11], generator=g) * 0.301511)
            self.register_buffer('b_1', torch.randn([31], generator=g) * 0.1)
    
        def forward(self, v0):
            v1 = torch.matmul(v0, self.w_1.t())
            v2 = torch.stack([v1, v1], -1)
            v3 = v2.masked_fill((torch.arange(v2.size(-1)) < (torch.arange(v2.size(-2)) + 1).view(v2.size(-2), 1)), 0.0)
            v4 = v3.permute([0, 1, 4, 2, 3])
            v5 = torch.masked_select(v2, (v2 > 0.0)).sum(0, keepdim=True)
            return (v4, v5)
Run: /usr/bin/python3 assert_masked_fill_stacked_bf16.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 18000343, "inputs": [[3, 1, 65, 11]], "nodes": [{"op": "linear", "args": [0], "attrs": {"out": 31, "k": "matmul"}}, {"op": "cat", "args": [1, 1], "attrs": {"d": -1, "k": "stack"}}, {"op": "masked_fill", "args": [2], "attrs": {"src": "size", "form": 1, "bshape": [1, 2], "fill": "zero", "inplace": false}}, {"op": "permute", "args": [3], "attrs": {"seed": 96665602}}, {"op": "masked_select", "args": [2], "attrs": {"t": 0.0, "red": true}}], "outputs": [4, 5], "input_seed": 343}', "bf16"))
