#!/usr/bin/python3
"""Repro of a assert of qynetp (found by the graph generator, minimised).
ASSERT firmware_core/src/atomic/atomic_tensor_arithmetic_gen_cmd: atomic_tensor_arithmetic_gen_cmd: 150: C < (((int)1) << 16) && (C > 0) / ASSERT info: none.

The net (fp32), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(23000210)
    
        def forward(self, v0):
            v1 = torch.mean(v0, -1, keepdim=False)
            v2 = torch.relu(v0)
            v3 = (v1 * v2)
            return (v3,)
Run: /usr/bin/python3 assert_00141.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 23000210, "inputs": [[1]], "nodes": [{"op": "reduce", "args": [0], "attrs": {"d": -1, "keep": false, "k": "mean"}}, {"op": "relu", "args": [0], "attrs": {}}, {"op": "mul2", "args": [1, 2], "attrs": {}}], "outputs": [3], "input_seed": 210}', "fp32"))
