#!/usr/bin/python3
"""Repro of a refusal_undocumented of qynetp (found by the graph generator, minimised).
layer-24@tri_out from aten::triu at net_source:12:0 (QYNET_TRIANGULARIZE, firmware type 125) has no dynamic-run control

The net (fp32), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(18000105)
    
        def forward(self, v0):
            v1 = v0[(v0.select(-1, 0) > 0)].sum(0, keepdim=True)
            v2 = v1.masked_fill(torch.ones(v1.size(-2), v1.size(-1)).triu(1).bool(), -3.4028234663852886e+38)
            return (v2,)
Run: /usr/bin/python3 refusal_undocumented_triu_mask_dynamic.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 18000105, "inputs": [[1, 1, 2, 2]], "nodes": [{"op": "index_rows", "args": [0], "attrs": {"mean": false}}, {"op": "masked_fill", "args": [1], "attrs": {"src": "size", "form": 2, "bshape": [1, 1], "fill": "min", "inplace": false}}], "outputs": [2], "input_seed": 105}', "fp32"))
