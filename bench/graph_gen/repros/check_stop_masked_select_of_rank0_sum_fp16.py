#!/usr/bin/python3
"""Repro of a check_stop of qynetp (found by the graph generator, minimised).
dynamic run tensor 'v3.1' of layer 'v3.1 from aten::sum at net_source:12:0' (QYNET_REDUCE_FULL): 1 of 1 elements beyond |got - exp| <= 0.0011 * 0.319824 + 0.002 * |exp| + 5.97239e-08 (the absolute flo

The net (fp16), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(61000237)
    
        def forward(self, v0, v1):
            v2 = v1.squeeze(0)
            v3 = torch.masked_select(v2, (v2 > 0.0)).sum(0, keepdim=True)
            v4 = v3.squeeze(0)
            return (v4,)
Run: /usr/bin/python3 check_stop_00054.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '/work/wt/gen16/bench/graph_gen') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 61000237, "inputs": [[1], [1]], "nodes": [{"op": "squeeze", "args": [1], "attrs": {}}, {"op": "masked_select", "args": [2], "attrs": {"t": 0.0, "red": true}}, {"op": "squeeze", "args": [3], "attrs": {}}], "outputs": [4], "input_seed": 237}', "fp16"))
