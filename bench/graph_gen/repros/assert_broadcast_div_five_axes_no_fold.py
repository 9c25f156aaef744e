#!/usr/bin/python3
"""Repro of a assert of qynetp (found by the graph generator, minimised).
ASSERT info: layer_id=5 type=QYNET_BROADCAST_BINARY name=11 from aten::div at net_source:12:0: the broadcast binary kernel cannot take [4,1,8,1,8] and [4,2,8,2,8]: the shapes do not fold to 4 dimensio

The net (fp32), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(18000319)
            self.register_buffer('c_1', torch.randn([4, 1, 8, 1, 8], generator=g) * 1 + 3.0)
    
        def forward(self, v0):
            v1 = (self.c_1 / (v0.abs() + 1.0))
            return (v1,)
Run: /usr/bin/python3 assert_broadcast_div_five_axes_no_fold.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 18000319, "inputs": [[4, 2, 8, 2, 8]], "nodes": [{"op": "div", "args": [0], "attrs": {"k": "swap_bcast", "bshape": [4, 1, 8, 1, 8], "c": -1.525}}], "outputs": [1], "input_seed": 319}', "fp32"))
