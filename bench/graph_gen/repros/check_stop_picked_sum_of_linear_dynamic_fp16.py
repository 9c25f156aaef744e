#!/usr/bin/python3
"""Repro of a check_stop of qynetp (found by the graph generator, minimised).
dynamic run tensor '22' of layer '22 from aten::sum at net_source:15:0' (QYNET_REDUCE_FULL): 1 of 1 elements beyond |got - exp| <= 7.2482e-05 * 318.553 + 1e-05 * |exp|, first at index 0: exp 318.55267

The net (fp16), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(81000471)
            self.register_buffer('w_2', torch.randn([16, 61], generator=g) * 0.128037)
            self.register_buffer('b_2', torch.randn([16], generator=g) * 0.1)
    
        def forward(self, v0):
            v1 = v0.squeeze(0)
            v2 = F.linear(v1, self.w_2, self.b_2)
            v3 = torch.masked_select(v2, (v2 > -0.5)).sum(0, keepdim=True)
            return (v3,)
Run: /usr/bin/python3 check_stop_picked_sum_of_linear_dynamic_fp16.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 81000471, "inputs": [[1, 4, 61, 61]], "nodes": [{"op": "squeeze", "args": [0], "attrs": {}}, {"op": "linear", "args": [1], "attrs": {"out": 16, "k": "linear"}}, {"op": "masked_select", "args": [2], "attrs": {"t": -0.5, "red": true}}], "outputs": [3], "input_seed": 471}', "fp16"))
