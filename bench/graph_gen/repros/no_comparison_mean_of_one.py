#!/usr/bin/python3
"""Repro of a no_comparison of qynetp (found by the graph generator, minimised).
[qynetp] no comparison was made: no compiled result has one of the 1 PyTorch reference tensor(s)

The net (fp32), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(3000260)
    
        def forward(self, v0, v1):
            v2 = torch.mean(v1, -1, keepdim=False)
            return (v2,)
Run: /usr/bin/python3 no_comparison_mean_of_one.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 3000260, "inputs": [[1, 1, 1, 1], [1]], "nodes": [{"op": "reduce", "args": [1], "attrs": {"d": -1, "keep": false, "k": "mean"}}], "outputs": [2], "input_seed": 260}', "fp32"))
