#!/usr/bin/python3
"""Repro of a check_stop of qynetp (found by the graph generator, minimised).
result check failed in layer_id=19 type=QYNET_DTYPE_CONVERT name=29$assign_dtypes_F32 (batch item 1 of 3: exp 0.373998582 got -427)

The net (fp16), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(7000049)
    
        def forward(self, v0):
            v1 = (v0 + torch.arange(v0.size(-3)).view([-1, 1, 1]).float() * 0.01)
            return (v1,)
Run: /usr/bin/python3 check_stop_batch3_broadcast_add_fp16.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 7000049, "inputs": [[3, 31, 7]], "nodes": [{"op": "arange", "args": [0], "attrs": {"d": -3, "k": 0}}], "outputs": [1], "input_seed": 49}', "fp16"))
