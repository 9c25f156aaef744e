#!/usr/bin/python3
"""Repro of a assert of qynetp (found by the graph generator, minimised).
numel_in == numel_out / ASSERT info: none.

The net (bf16), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(1000007)
    
        def forward(self, v0, v1):
            v2 = torch.add(v1, v0, alpha=2)
            return (v2,)
Run: /usr/bin/python3 assert_int_add_alpha_broadcast_bf16.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 1000007, "inputs": [[65], [1]], "nodes": [{"op": "add_alpha", "args": [1, 0], "attrs": {"alpha": 2}}], "outputs": [2], "input_seed": 7}', "bf16"))
