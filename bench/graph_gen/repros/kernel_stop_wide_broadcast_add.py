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
import json
import os
import sys

# The generator's folder: GRAPH_GEN_DIR, the folder above this file (in the
# tree), or where the run that wrote it found it.
for GEN in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."),
            ''):
    if os.path.exists(os.path.join(GEN, "run.py")):
        break
sys.path.insert(0, GEN)
import run  # noqa: E402

NET = json.loads('{"seed": 1000172, "inputs": [[2, 65536], [1, 1]], "nodes": [{"op": "arange", "args": [0], "attrs": {"d": -2, "k": 0}}, {"op": "flatten", "args": [2], "attrs": {"s": 0}}], "outputs": [3], "input_seed": 172}')
sys.exit(run.main(["one", "-", sys.argv[1] if len(sys.argv) > 1 else "repro_out", "--mode", "bf16"], NET))
