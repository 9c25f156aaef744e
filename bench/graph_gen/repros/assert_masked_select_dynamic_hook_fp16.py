#!/usr/bin/python3
"""Repro of a assert of qynetp (found by the graph generator, minimised).
ASSERT firmware_core/src/main_control/dynamic_layer_check_hook: global_output_hook: 340: 0 / ASSERT info: none.

The net (fp16), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(1000041)
    
        def forward(self, v0):
            v1 = torch.masked_select(v0, (v0 > 0.0)).sum(0, keepdim=True)
            return (v1,)
Run: /usr/bin/python3 assert_masked_select_dynamic_hook_fp16.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 1000041, "inputs": [[1, 1, 1, 1, 1]], "nodes": [{"op": "masked_select", "args": [0], "attrs": {"t": 0.0, "red": true}}], "outputs": [1], "input_seed": 41}', "fp16"))
