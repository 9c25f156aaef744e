#!/usr/bin/python3
"""Repro of a check_stop of qynetp (found by the graph generator, minimised).
result check failed in layer_id=4 type=QYNET_CONST_BINARY name=v3.1 from aten::clamp_ at net_source:13:0

The net (fp32), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(2000318)
    
        def forward(self, v0):
            v1 = torch.add(v0, v0, alpha=-1)
            v2 = torch.tanh(v1)
            v3 = v2.clone().clamp_(min=-0.25)
            v4 = torch.lt(v3, 0.0)
            return (v4,)
Run: /usr/bin/python3 check_stop_clamp_of_tanh_of_zeros.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '/work/wt/gen/bench/graph_gen') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 2000318, "inputs": [[1, 1]], "nodes": [{"op": "add_alpha", "args": [0, 0], "attrs": {"alpha": -1}}, {"op": "tanh", "args": [1], "attrs": {}}, {"op": "clamp_", "args": [2], "attrs": {}}, {"op": "compare", "args": [3], "attrs": {"op": "lt", "c": 0.0}}], "outputs": [4], "input_seed": 318}', "fp32"))
