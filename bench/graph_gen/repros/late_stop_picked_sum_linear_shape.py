#!/usr/bin/python3
"""Repro of a late_stop of qynetp (found beside a generator repro, minimised by hand).
The compiled net's output 20 has the shape [4,1] where PyTorch's result has [4]: the compiled net is wrong.

The net (fp32), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(18000214)
            self.register_buffer('w_2', torch.randn([4, 1], generator=g) * 1)
            self.register_buffer('b_2', torch.randn([4], generator=g) * 0.1)
    
        def forward(self, v0):
            v1 = torch.masked_select(v0, (v0 > -0.5)).sum(0, keepdim=True)
            v2 = F.linear(v1, self.w_2, self.b_2)
            return (v2,)
Run: /usr/bin/python3 late_stop_picked_sum_linear_shape.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 18000214, "inputs": [[1, 1, 1, 1]], "nodes": [{"op": "masked_select", "args": [0], "attrs": {"t": -0.5, "red": true}}, {"op": "linear", "args": [1], "attrs": {"out": 4, "k": "linear"}}], "outputs": [2], "input_seed": 214}', "fp32"))
