#!/usr/bin/python3
"""Repro of a check_stop of qynetp (found by the graph generator, minimised).
result check failed in layer_id=0 type=QYNET_RELU name=3 from aten::relu at net_source:11:0

The net (fp32), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(3)
    
        def forward(self, v0):
            v1 = torch.relu(v0)
            v2 = torch.argmax(v0, -1, keepdim=False)
            return (v1, v2)
Run: /usr/bin/python3 check_stop_argmax_beside_relu.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 3, "inputs": [[2]], "input_seed": 1, "outputs": [1, 2], "nodes": [{"op": "relu", "args": [0], "attrs": {}}, {"op": "reduce", "args": [0], "attrs": {"d": -1, "keep": false, "k": "argmax"}}]}', "fp32"))
