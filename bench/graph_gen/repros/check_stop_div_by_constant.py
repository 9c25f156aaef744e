#!/usr/bin/python3
"""Repro of a check_stop of qynetp (found by the graph generator, minimised).
result check failed in layer_id=2 type=QYNET_CONST_BINARY name=v1.1 from aten::div at net_source:11:0

The net (fp32), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(1000089)
    
        def forward(self, v0):
            v1 = (v0 / 2.331)
            v2 = v1.clone().clamp_(min=-0.25)
            v3 = torch.argmax(v0, -3, keepdim=True)
            return (v2, v3)
Run: /usr/bin/python3 check_stop_div_by_constant.py [DIR]   (QYNETP names the program; default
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

NET = json.loads('{"seed": 1000089, "inputs": [[1, 1, 1, 1]], "nodes": [{"op": "div", "args": [0], "attrs": {"k": "scalar", "bshape": [1, 1, 31], "c": -1.831}}, {"op": "clamp_", "args": [1], "attrs": {}}, {"op": "reduce", "args": [0], "attrs": {"d": -3, "keep": true, "k": "argmax"}}], "outputs": [2, 3], "input_seed": 89}')
sys.exit(run.main(["one", "-", sys.argv[1] if len(sys.argv) > 1 else "repro_out", "--mode", "fp32"], NET))
