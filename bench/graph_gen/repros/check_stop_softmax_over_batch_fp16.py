#!/usr/bin/python3
"""Repro of a check_stop of qynetp (found by the graph generator, minimised).
result check failed in layer_id=2 type=QYNET_SOFTMAX name=v4.1 from aten::softmax at net_source:12:0

The net (fp16), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(61000241)
    
        def forward(self, v0, v1, v2):
            v3 = torch.max(v1, v0)
            v4 = torch.softmax(v3, -4)
            v5 = (v4 * 4.0).long()
            return (v5,)
Run: /usr/bin/python3 check_stop_00058.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '/work/wt/gen16/bench/graph_gen') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 61000241, "inputs": [[2, 1, 5, 3], [1], [1, 1]], "nodes": [{"op": "max2", "args": [1, 0], "attrs": {}}, {"op": "softmax", "args": [3], "attrs": {"d": -4, "log": false}}, {"op": "cast", "args": [4], "attrs": {"to": "long"}}], "outputs": [5], "input_seed": 241, "input_types": ["f", "f", "i"]}', "fp16"))
