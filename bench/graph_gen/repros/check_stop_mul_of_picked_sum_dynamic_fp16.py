#!/usr/bin/python3
"""Repro of a check_stop of qynetp (found by the graph generator, minimised).
dynamic run tensor 'v4.1' of layer 'v4.1 from aten::mul at net_source:14:0' (QYNET_ELTWISE_BINARY): 1 of 42 elements beyond |got - exp| <= 0.001 * 6.30469 + 0.002 * |exp| + 5.97239e-08 (the absolute f

The net (fp16), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(81000963)
    
        def forward(self, v0):
            v1 = torch.cumsum(v0, -2)
            v2 = torch.masked_select(v0, (v0 > -0.5)).sum(0, keepdim=True)
            v3 = (v2 + v1)
            v4 = (v3 * v1)
            v5 = F.pad(v4, [2, 0], value=0.0)
            return (v5,)
Run: /usr/bin/python3 check_stop_mul_of_picked_sum_dynamic_fp16.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 81000963, "inputs": [[6, 7]], "nodes": [{"op": "cumsum", "args": [0], "attrs": {"d": -2}}, {"op": "masked_select", "args": [0], "attrs": {"t": -0.5, "red": true}}, {"op": "add2", "args": [2, 1], "attrs": {}}, {"op": "mul2", "args": [3, 1], "attrs": {}}, {"op": "pad", "args": [4], "attrs": {"p": [2, 0, 0, 0], "mode": "reflect", "v": 0.0}}], "outputs": [5], "input_seed": 963}', "fp16"))
