#!/usr/bin/python3
"""Repro of a check_stop of qynetp (found by the graph generator, minimised).
result check failed in layer_id=13 type=QYNET_DTYPE_CONVERT name=v1.1@out$assign_dtypes_F32

The net (bf16), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(62000198)
            self.register_buffer('c_2', torch.randn([1, 16], generator=g) * 1)
    
        def forward(self, v0):
            v1 = torch.where(v0 < 0.5, torch.zeros_like(v0), v0 * v0)
            v2 = (self.c_2 * v1)
            return (v1, v2)
Run: /usr/bin/python3 check_stop_00012.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '/work/wt/gen16/bench/graph_gen') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 62000198, "inputs": [[2, 15, 16]], "nodes": [{"op": "where", "args": [0], "attrs": {"k": "zeros", "form": 1}}, {"op": "mul", "args": [1], "attrs": {"k": "swap_bcast", "bshape": [1, 16], "c": 1.217}}], "outputs": [1, 2], "input_seed": 198}', "bf16"))
