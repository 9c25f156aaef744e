#!/usr/bin/python3
"""Repro of a check_stop of qynetp (found by the graph generator, minimised).
result check failed in layer_id=10 type=QYNET_MASKED_FILL name=36 from aten::masked_fill at net_source:14:0

The net (bf16), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(42000169)
    
        def forward(self, v0):
            v1 = v0.view([13, 1, 4, 1, 7])
            v2 = torch.amin(v1, -1, keepdim=False)
            v3 = v2.index_select(-3, torch.tensor([0]))
            v4 = v3.masked_fill((v3.sum(1, keepdim=True) > 0), -3.4028234663852886e+38)
            return (v4,)
Run: /usr/bin/python3 check_stop_masked_fill_of_picked_minimum_bf16.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 42000169, "inputs": [[4, 13, 7]], "nodes": [{"op": "reshape", "args": [0], "attrs": {"seed": 357062190, "rank": 5, "neg": false, "k": 0}}, {"op": "reduce", "args": [1], "attrs": {"d": -1, "keep": false, "k": "amin"}}, {"op": "slice", "args": [2], "attrs": {"d": -3, "b": 0.3655718524815305, "e": 0.5886981289549854, "s": 1, "neg": false, "k": "index_select"}}, {"op": "masked_fill", "args": [3], "attrs": {"src": "computed", "form": 1, "bshape": [26, 1, 4, 1], "fill": "min", "inplace": false}}], "outputs": [4], "input_seed": 169}', "bf16"))
