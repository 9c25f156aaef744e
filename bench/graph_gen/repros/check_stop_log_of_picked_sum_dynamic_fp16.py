#!/usr/bin/python3
"""Repro of a check_stop of qynetp (found by the graph generator, minimised).
dynamic run tensor '59' of layer '59 from aten::log at net_source:18:0' (QYNET_ACTIVE): 1 of 1 elements beyond |got - exp| <= 1e-05 * 2.07629 + 3e-05 * |exp|, first at index 0: exp 2.07629251 got 2.07

The net (fp16), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(81000939)
    
        def forward(self, v0, v1):
            v2 = F.pad(v1, [0, 2], value=0.0)
            v3 = torch.eq(v2, v2)
            v4 = torch.flatten(v0, 1)
            v5 = torch.masked_select(v2, (v2 > -0.5)).sum(0, keepdim=True)
            v6 = F.avg_pool2d(v0, 3, 1, 1, ceil_mode=True)
            v7 = torch.pow(v5.abs() + 0.1, 3.0)
            v8 = torch.cat([v3, v7, v3], -1)
            v9 = torch.log(torch.abs(v5) + 0.5)
            return (v4, v6, v8, v9)
Run: /usr/bin/python3 check_stop_log_of_picked_sum_dynamic_fp16.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 81000939, "inputs": [[16, 8, 8, 13], [13]], "nodes": [{"op": "pad", "args": [1], "attrs": {"p": [0, 2, 1, 0], "mode": "reflect", "v": 0.0}}, {"op": "compare2", "args": [2, 2], "attrs": {"op": "eq"}}, {"op": "flatten", "args": [0], "attrs": {"s": 1}}, {"op": "masked_select", "args": [2], "attrs": {"t": -0.5, "red": true}}, {"op": "pool", "args": [0], "attrs": {"kind": "avg", "k": 3, "s": 1, "p": 1, "ceil": true, "o": [2, 2]}}, {"op": "pow", "args": [5], "attrs": {"e": 3.0}}, {"op": "cat", "args": [3, 7], "attrs": {"d": -1, "k": "cat"}}, {"op": "log", "args": [5], "attrs": {}}], "outputs": [4, 6, 8, 9], "input_seed": 939}', "fp16"))
