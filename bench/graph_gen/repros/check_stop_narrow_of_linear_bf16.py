#!/usr/bin/python3
"""Repro of a check_stop of qynetp (found by the graph generator, minimised).
result check failed in layer_id=10 type=QYNET_STRIDESLICE name=16$assign_dtypes_F32

The net (bf16), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(42000255)
            self.register_buffer('w_1', torch.randn([7, 1], generator=g) * 1)
            self.register_buffer('b_1', torch.randn([7], generator=g) * 0.1)
    
        def forward(self, v0):
            v1 = (v0 @ self.w_1.t() + self.b_1)
            v2 = v1.narrow(-2, 1, 1)
            return (v2,)
Run: /usr/bin/python3 check_stop_narrow_of_linear_bf16.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 42000255, "inputs": [[2, 1]], "nodes": [{"op": "linear", "args": [0], "attrs": {"out": 7, "k": "matmul_op"}}, {"op": "slice", "args": [1], "attrs": {"d": -2, "b": 0.5823897920659844, "e": 0.3972331077331581, "s": 3, "neg": false, "k": "narrow"}}], "outputs": [2], "input_seed": 255}', "bf16"))
