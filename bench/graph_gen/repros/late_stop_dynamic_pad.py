#!/usr/bin/python3
"""Repro of a late_stop of qynetp (found by the graph generator, minimised).
[FW ERR] dynamic_glb_pad_layer_ctrl: the layer has 1 inputs and 1 outputs, needs 2 inputs.

The net (fp32), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(1000130)
    
        def forward(self, v0):
            v1 = torch.masked_select(v0, (v0 > 0.0)).sum(0, keepdim=True)
            v2 = F.pad(v1, [2, 2], value=0.0)
            return (v2,)
Run: /usr/bin/python3 late_stop_dynamic_pad.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 1000130, "inputs": [[1, 1, 1, 1]], "nodes": [{"op": "masked_select", "args": [0], "attrs": {"t": 0.0, "red": true}}, {"op": "pad", "args": [1], "attrs": {"p": [2, 2, 0, 0], "mode": "constant", "v": 0.0}}], "outputs": [2], "input_seed": 130}', "fp32"))
