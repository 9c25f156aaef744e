#!/usr/bin/python3
"""Repro of a assert of qynetp (found by the graph generator, minimised).
ASSERT firmware_core/src/main_control/dynamic_layer_check_hook: global_output_hook: 437: 0 / ASSERT info: none.

The net (fp32), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(5000264)
            self.register_buffer('c_1', torch.randn([32767], generator=g) * 1)
    
        def forward(self, v0):
            v1 = torch.min(v0, self.c_1)
            v2 = (v1 / (v1.abs() + 1.0))
            v3 = (v2 * 4.0).long()
            v4 = (v3 / (v3.abs() + 1))
            v5 = torch.softmax(v4, -1)
            return (v5,)
Run: /usr/bin/python3 assert_softmax_of_integer_quotients_32767_global.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 5000264, "inputs": [[32767]], "nodes": [{"op": "min", "args": [0], "attrs": {"k": "bcast_param", "bshape": [32767], "c": -0.292}}, {"op": "div", "args": [1], "attrs": {"k": "same", "bshape": [32767], "c": -1.307}}, {"op": "cast", "args": [2], "attrs": {"to": "long"}}, {"op": "int_div", "args": [3, 3], "attrs": {}}, {"op": "softmax", "args": [4], "attrs": {"d": -1, "log": false}}], "outputs": [5], "input_seed": 264}', "fp32"))
