#!/usr/bin/python3
"""Repro of a check_stop of qynetp (found by the graph generator, minimised).
result check failed in layer_id=0 type=QYNET_REDUCE_FULL name=8 from aten::sum at net_source:11:0

The net (bf16), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(3000053)
    
        def forward(self, v0, v1):
            v2 = v0.masked_fill((v0.sum(1, keepdim=True) > 0), 0.0)
            return (v2,)
Run: /usr/bin/python3 check_stop_masked_fill_computed_2d_bf16.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 3000053, "inputs": [[3, 3], [1]], "nodes": [{"op": "masked_fill", "args": [0], "attrs": {"src": "computed", "form": 2, "bshape": [1, 32], "fill": "zero", "inplace": false}}], "outputs": [2], "input_seed": 53}', "bf16"))
