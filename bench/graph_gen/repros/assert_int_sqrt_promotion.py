#!/usr/bin/python3
"""Repro of a assert of qynetp (found by the graph generator, minimised).
ASSERT info: layer_id:9 ,in0 data_type:6 and in1 data_type:0 should be equal

The net (fp32), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(2000118)
    
        def forward(self, v0, v1):
            v2 = torch.le(v1, 0.0)
            v3 = v2.int()
            v4 = torch.sqrt(v3.abs())
            v5 = torch.pow(v4.abs() + 0.1, 3.0)
            return (v5,)
Run: /usr/bin/python3 assert_int_sqrt_promotion.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 2000118, "inputs": [[1], [1]], "nodes": [{"op": "compare", "args": [1], "attrs": {"op": "le", "c": 0.0}}, {"op": "cast", "args": [2], "attrs": {"to": "int"}}, {"op": "int_sqrt", "args": [3], "attrs": {}}, {"op": "pow", "args": [4], "attrs": {"e": 3.0}}], "outputs": [5], "input_seed": 118}', "fp32"))
