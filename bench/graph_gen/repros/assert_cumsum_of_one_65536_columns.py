#!/usr/bin/python3
"""Repro of a assert of qynetp (found by the graph generator, minimised).
ASSERT info: src_W=65536

The net (fp32), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(22000246)
    
        def forward(self, v0, v1, v2):
            v3 = torch.cumsum(v0, -3)
            return (v3,)
Run: /usr/bin/python3 assert_00180.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 22000246, "inputs": [[1, 1, 65536], [1, 1], [1, 1]], "nodes": [{"op": "cumsum", "args": [0], "attrs": {"d": -3}}], "outputs": [3], "input_seed": 246, "input_types": ["f", "f", "i"]}', "fp32"))
