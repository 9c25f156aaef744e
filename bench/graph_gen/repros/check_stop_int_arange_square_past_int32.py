#!/usr/bin/python3
"""Repro of a check_stop of qynetp (found by the graph generator, minimised).
result check failed in layer_id=16 type=QYNET_COEFF2NEURON name=20

The net (fp32), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(23000189)
    
        def forward(self, v0):
            v1 = torch.gt(v0, 0.0)
            v2 = torch.arange(v1.size(-2))
            v3 = (v2 * v2)
            return (v1, v3)
Run: /usr/bin/python3 check_stop_int_arange_square_past_int32.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 23000189, "inputs": [[65524, 2]], "nodes": [{"op": "compare", "args": [0], "attrs": {"op": "gt", "c": 0.0}}, {"op": "arange", "args": [1], "attrs": {"d": -2, "k": 2}}, {"op": "int_binary", "args": [2, 2], "attrs": {"k": 1}}], "outputs": [1, 3], "input_seed": 189}', "fp32"))
