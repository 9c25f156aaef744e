#!/usr/bin/python3
"""Repro of a kernel_stop of qynetp (found by the graph generator, minimised).
firmware_core/src/global_layer/nodechip_bcbinary:214: bcbinary_pipeline: Assertion "0 && "data split failed\n"" failed.

The net (bf16), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(1000172)
    
        def forward(self, v0, v1):
            v2 = (v0 + torch.arange(v0.size(-2)).view([-1, 1]).float() * 0.01)
            v3 = torch.flatten(v2, 0)
            return (v3,)
Run: /usr/bin/python3 kernel_stop_wide_broadcast_add.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 1000172, "inputs": [[2, 65536], [1, 1]], "nodes": [{"op": "arange", "args": [0], "attrs": {"d": -2, "k": 0}}, {"op": "flatten", "args": [2], "attrs": {"s": 0}}], "outputs": [3], "input_seed": 172}', "bf16"))
