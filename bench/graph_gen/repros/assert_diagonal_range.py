#!/usr/bin/python3
"""Repro of a assert of qynetp (found by the graph generator, minimised).
ASSERT info: diagonal=1 should in range [0,1)

The net (fp32), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(15000102)
    
        def forward(self, v0):
            v1 = torch.masked_select(v0, (v0 > 0.8)).sum(0, keepdim=True)
            v2 = v1.reshape([1, 1])
            v3 = torch.where(torch.ones(v2.size(-2), v2.size(-1)).triu(1).bool(), v2, torch.tensor(-1.0))
            return (v3,)
Run: /usr/bin/python3 assert_diagonal_range.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 15000102, "inputs": [[1, 1, 1, 1, 1]], "nodes": [{"op": "masked_select", "args": [0], "attrs": {"t": 0.8, "red": true}}, {"op": "reshape", "args": [1], "attrs": {"seed": 712600761, "rank": 2, "neg": false, "k": 1}}, {"op": "where", "args": [2], "attrs": {"k": "size", "form": 2}}], "outputs": [3], "input_seed": 102}', "fp32"))
