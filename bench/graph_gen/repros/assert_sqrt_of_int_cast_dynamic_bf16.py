#!/usr/bin/python3
"""Repro of a assert of qynetp (found by the graph generator, minimised).
ASSERT firmware_core/src/main_control/dynamic_layer_check_hook: global_output_hook: 437: 0 / ASSERT info: none. / of layer layer_id=7 type=QYNET_HOST2DEVICE name=12@out

The net (bf16), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(92000304)
    
        def forward(self, v0):
            v1 = (v0 * 4.0).long()
            v2 = torch.sqrt(v1.abs())
            return (v2,)
Run: /usr/bin/python3 assert_sqrt_of_int_cast_dynamic_bf16.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 92000304, "inputs": [[2, 5, 2, 5, 1]], "nodes": [{"op": "cast", "args": [0], "attrs": {"to": "long"}}, {"op": "int_sqrt", "args": [1], "attrs": {}}], "outputs": [2], "input_seed": 304}', "bf16"))
