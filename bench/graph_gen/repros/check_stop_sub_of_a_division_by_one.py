#!/usr/bin/python3
"""Repro of a check_stop of qynetp (found by the graph generator, minimised).
result check failed in layer_id=7 type=QYNET_ELTWISE_BINARY name=17 from aten::add at net_source:13:0

The net (fp32), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(3000645)
    
        def forward(self, v0):
            v1 = (v0 - v0)
            v2 = (v0 / (v1.abs() + 1.0))
            v3 = torch.add(v0, v2, alpha=-1)
            return (v3,)
Run: /usr/bin/python3 check_stop_sub_of_a_division_by_one.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 3000645, "inputs": [[1, 1, 1, 1]], "nodes": [{"op": "sub2", "args": [0, 0], "attrs": {}}, {"op": "div2", "args": [0, 1], "attrs": {}}, {"op": "add_alpha", "args": [0, 2], "attrs": {"alpha": -1}}], "outputs": [3], "input_seed": 645}', "fp32"))
