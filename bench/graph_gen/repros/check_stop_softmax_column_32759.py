#!/usr/bin/python3
"""Repro of a check_stop of qynetp (found by the graph generator, minimised).
result check failed in layer_id=1 type=QYNET_SOFTMAX name=8 from aten::softmax at net_source:12:0

The net (fp32), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(1000153)
    
        def forward(self, v0, v1):
            v2 = torch.ceil(v0)
            v3 = torch.softmax(v2, -2)
            return (v3,)
Run: /usr/bin/python3 check_stop_softmax_column_32759.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 1000153, "inputs": [[32759, 2], [2, 65]], "nodes": [{"op": "ceil", "args": [0], "attrs": {}}, {"op": "softmax", "args": [2], "attrs": {"d": -2, "log": false}}], "outputs": [3], "input_seed": 153, "input_types": ["f", "i"]}', "fp32"))
