#!/usr/bin/python3
"""Repro of a assert of qynetp (found by the graph generator, minimised).
ASSERT firmware_core/src/main_control/dynamic_layer_check_hook: global_output_hook: 367: 0 / ASSERT info: none.

The net (fp32), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(21000120)
    
        def forward(self, v0, v1):
            v2 = (v0[..., :1, :].expand(*v0.shape[:-2], v0.size(-1), v0.size(-1)) + torch.full((v0.size(-1), v0.size(-1)), -3.4028234663852886e+38).masked_fill_(torch.arange(v0.size(-1)) < (torch.arange(v0.size(-1)) + 1).view(v0.size(-1), 1), 0)).softmax(-1)
            v3 = (v2 * 4.0).int()
            v4 = torch.abs(v3)
            return (v4,)
Run: /usr/bin/python3 assert_00057.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 21000120, "inputs": [[1, 1, 1, 2], [1, 1]], "nodes": [{"op": "causal_bias", "args": [0], "attrs": {}}, {"op": "cast", "args": [2], "attrs": {"to": "int"}}, {"op": "int_unary", "args": [3], "attrs": {"k": 0}}], "outputs": [4], "input_seed": 120, "input_types": ["f", "i"]}', "fp32"))
