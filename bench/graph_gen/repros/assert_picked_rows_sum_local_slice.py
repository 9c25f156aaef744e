#!/usr/bin/python3
"""Repro of a assert of qynetp (found by the graph generator, minimised).
ASSERT firmware_core/src/main_control/dynamic_layer_check_hook: local_output_hook: 473: 0 / ASSERT info: none.

The net (fp32), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(17000117)
    
        def forward(self, v0, v1):
            v2 = v0[(v0.select(-1, 0) > 0)].sum(0, keepdim=True)
            v3 = (v2 * 4.0).int()
            return (v3,)
Run: /usr/bin/python3 assert_picked_rows_sum_local_slice.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 17000117, "inputs": [[3, 1, 33], [1, 1]], "nodes": [{"op": "index_rows", "args": [0], "attrs": {"mean": false}}, {"op": "cast", "args": [2], "attrs": {"to": "int"}}], "outputs": [3], "input_seed": 117, "input_types": ["f", "i"]}', "fp32"))
