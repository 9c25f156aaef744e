#!/usr/bin/python3
"""Repro of a assert of qynetp (found by the graph generator, minimised).
ASSERT firmware_core/src/main_control/dynamic_layer_check_hook: global_output_hook: 340: 0 / ASSERT info: none.

The net (fp32), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(1)
    
        def forward(self, v0):
            v1 = (v0 * 4.0).int()
            v2 = torch.sqrt(v1.abs())
            v3 = (v2 / 2.0)
            return (v3,)
Run: /usr/bin/python3 assert_int_sqrt_div.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 1, "inputs": [[2, 5]], "input_seed": 0, "outputs": [3], "nodes": [{"op": "cast", "args": [0], "attrs": {"to": "int"}}, {"op": "int_sqrt", "args": [1], "attrs": {}}, {"op": "div", "args": [2], "attrs": {"k": "scalar", "bshape": [], "c": 1.5}}]}', "fp32"))
