#!/usr/bin/python3
"""Repro of a check_stop of qynetp (found by the graph generator, minimised).
result check failed in layer_id=1 type=QYNET_ACTIVE name=7 from aten::tanh at net_source:12:0

The net (fp32), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(1000823)
    
        def forward(self, v0):
            v1 = (v0 - v0)
            v2 = torch.tanh(v1)
            return (v2,)
Run: /usr/bin/python3 check_stop_tanh_of_zeros.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 1000823, "inputs": [[2, 1, 11, 5]], "nodes": [{"op": "sub2", "args": [0, 0], "attrs": {}}, {"op": "tanh", "args": [1], "attrs": {}}], "outputs": [2], "input_seed": 823}', "fp32"))
