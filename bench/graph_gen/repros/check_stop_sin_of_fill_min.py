#!/usr/bin/python3
"""Repro of a check_stop of qynetp (found by the graph generator, minimised).
result check failed in layer_id=11 type=QYNET_INDEX_SELECT name=input.1 from aten::index_select at net_source:14:0

The net (fp32), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(14000247)
    
        def forward(self, v0, v1):
            v2 = torch.stack([v1, v1], -1)
            v3 = v2.clone().masked_fill_((v2.sum(1, keepdim=True) > 0), -3.4028234663852886e+38)
            v4 = torch.sin(v3)
            v5 = v4.index_select(-2, torch.tensor([0]))
            v6 = F.leaky_relu(v5, 0.1)
            return (v6,)
Run: /usr/bin/python3 check_stop_00205.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 14000247, "inputs": [[1], [1]], "nodes": [{"op": "cat", "args": [1, 1], "attrs": {"d": -1, "k": "stack"}}, {"op": "masked_fill", "args": [2], "attrs": {"src": "computed", "form": 1, "bshape": [1, 2], "fill": "min", "inplace": true}}, {"op": "sin", "args": [3], "attrs": {}}, {"op": "slice", "args": [4], "attrs": {"d": -2, "b": 0.07633807781779152, "e": 0.283811094719676, "s": 1, "neg": false, "k": "index_select"}}, {"op": "leaky_relu", "args": [5], "attrs": {}}], "outputs": [6], "input_seed": 247}', "fp32"))
