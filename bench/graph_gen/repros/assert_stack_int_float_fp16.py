#!/usr/bin/python3
"""Repro of a assert of qynetp (found by the graph generator, minimised).
ASSERT info: tensor_id=6 should have dtype=6 but get 0

The net (fp16), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(3000147)
    
        def forward(self, v0, v1):
            v2 = (v1 * 4.0).int()
            v3 = torch.stack([v2, v1], -1)
            return (v3,)
Run: /usr/bin/python3 assert_stack_int_float_fp16.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 3000147, "inputs": [[1, 1], [1]], "nodes": [{"op": "cast", "args": [1], "attrs": {"to": "int"}}, {"op": "cat", "args": [2, 1], "attrs": {"d": -1, "k": "stack"}}], "outputs": [3], "input_seed": 147}', "fp16"))
