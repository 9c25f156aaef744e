#!/usr/bin/python3
"""Repro of a assert of qynetp (found by the graph generator, minimised).
ASSERT info: Layer does not support dynamic inference SHAPE_CAST (layer_id=5 type=QYNET_SHAPE_CAST name=layer-4@b2f from aten::div at net_source:11:0)

The net (fp32), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(7000036)
    
        def forward(self, v0, v1):
            v2 = (v1 / (v1.abs() + 1))
            return (v2,)
Run: /usr/bin/python3 assert_int64_input_div.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 7000036, "inputs": [[1, 1, 1, 1], [1, 1]], "nodes": [{"op": "int_div", "args": [1, 1], "attrs": {}}], "outputs": [2], "input_seed": 36, "input_types": ["f", "i"]}', "fp32"))
