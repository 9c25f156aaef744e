#!/usr/bin/python3
"""Repro of a check_stop of qynetp (found by the graph generator, minimised).
result check failed in layer_id=1 type=QYNET_INDEX_SELECT name=14 from aten::index_select at net_source:11:0

The net (fp32), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(1000139)
    
        def forward(self, v0):
            v1 = v0.index_select(-4, torch.tensor([0]))
            return (v1,)
Run: /usr/bin/python3 check_stop_index_select.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 1000139, "inputs": [[1, 1, 1, 1]], "nodes": [{"op": "slice", "args": [0], "attrs": {"d": -4, "b": 0.09817826899858172, "e": 0.4517521705898099, "s": 2, "neg": false, "k": "index_select"}}], "outputs": [1], "input_seed": 139}', "fp32"))
