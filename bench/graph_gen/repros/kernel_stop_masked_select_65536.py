#!/usr/bin/python3
"""Repro of a kernel_stop of qynetp (found by the graph generator, minimised).
firmware_core/src/global_layer/nodechip_masked_select:35: fold4: Assertion "shape.n < 65536" failed.

The net (fp32), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(1000128)
    
        def forward(self, v0):
            v1 = v0.unsqueeze(1)
            v2 = torch.masked_select(v1, (v1 > -0.5)).sum(0, keepdim=True)
            return (v2,)
Run: /usr/bin/python3 kernel_stop_masked_select_65536.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 1000128, "inputs": [[65536]], "nodes": [{"op": "unsqueeze", "args": [0], "attrs": {"d": 1}}, {"op": "masked_select", "args": [1], "attrs": {"t": -0.5, "red": true}}], "outputs": [2], "input_seed": 128}', "fp32"))
