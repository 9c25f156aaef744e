#!/usr/bin/python3
"""Repro of a assert of qynetp (found by the graph generator, minimised).
ASSERT info: cumsum input tensor is too large, need to slice

The net (fp32), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(1000133)
    
        def forward(self, v0):
            v1 = torch.cumsum(v0, -1)
            return (v1,)
Run: /usr/bin/python3 assert_cumsum_65537.py [DIR]   (QYNETP names the program; default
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

NET = json.loads('{"seed": 1000133, "inputs": [[65537, 1, 1]], "nodes": [{"op": "cumsum", "args": [0], "attrs": {"d": -1}}], "outputs": [1], "input_seed": 133}')
sys.exit(run.main(["one", "-", sys.argv[1] if len(sys.argv) > 1 else "repro_out", "--mode", "fp32"], NET))
