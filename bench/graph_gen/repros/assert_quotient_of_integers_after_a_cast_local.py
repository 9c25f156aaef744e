#!/usr/bin/python3
"""Repro of a assert of qynetp (found by the graph generator, minimised).
ASSERT firmware_core/src/main_control/dynamic_layer_check_hook: local_output_hook: 546: 0 / ASSERT info: none.

The net (fp32), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(1000074)
    
        def forward(self, v0, v1):
            v2 = (v0 * 4.0).int()
            v3 = (v2 / (v2.abs() + 1))
            v4 = (v3 * 4.0).to(torch.int64)
            v5 = (v4 / (v4.abs() + 1))
            return (v5,)
Run: /usr/bin/python3 assert_quotient_of_integers_after_a_cast_local.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '/work/wt/gen/bench/graph_gen') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 1000074, "inputs": [[2048], [1]], "nodes": [{"op": "cast", "args": [0], "attrs": {"to": "int"}}, {"op": "int_div", "args": [2, 2], "attrs": {}}, {"op": "cast", "args": [3], "attrs": {"to": "to_long"}}, {"op": "int_div", "args": [4, 4], "attrs": {}}], "outputs": [5], "input_seed": 74}', "fp32"))
