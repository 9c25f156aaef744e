#!/usr/bin/python3
"""Repro of a check_stop of qynetp (found by the graph generator, minimised).
result check failed in layer_id=1 type=QYNET_ELTWISE_BINARY name=6 from aten::lt at net_source:12:0

The net (fp32), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(3000582)
    
        def forward(self, v0):
            v1 = torch.tanh(v0)
            v2 = torch.lt(v1, v0)
            return (v2,)
Run: /usr/bin/python3 check_stop_tanh_compared_with_its_input.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 3000582, "inputs": [[7, 7]], "nodes": [{"op": "tanh", "args": [0], "attrs": {}}, {"op": "compare2", "args": [1, 0], "attrs": {"op": "lt"}}], "outputs": [2], "input_seed": 582}', "fp32"))
