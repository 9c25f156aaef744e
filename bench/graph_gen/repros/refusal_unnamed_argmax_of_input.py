#!/usr/bin/python3
"""Repro of a refusal_unnamed of qynetp (found by the graph generator, minimised).
cannot find input tensor name: v1.1 from compile net inputs

The net (fp32), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(1000054)
    
        def forward(self, v0, v1):
            v2 = torch.argmax(v1, -2, keepdim=True)
            v3 = (v0 + v0)
            return (v2, v3)
Run: /usr/bin/python3 refusal_unnamed_argmax_of_input.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 1000054, "inputs": [[1, 1, 1], [1, 1, 1]], "nodes": [{"op": "reduce", "args": [1], "attrs": {"d": -2, "keep": true, "k": "argmax"}}, {"op": "add2", "args": [0, 0], "attrs": {}}], "outputs": [2, 3], "input_seed": 54}', "fp32"))
