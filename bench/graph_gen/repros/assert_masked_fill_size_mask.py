#!/usr/bin/python3
"""Repro of a assert of qynetp (found by the graph generator, minimised).
ASSERT info: cannot get valid mem by src_addr = 0x0

The net (fp32), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(1000020)
    
        def forward(self, v0):
            v1 = v0.clone().masked_fill_((torch.arange(v0.size(-1))[None, :] > torch.arange(v0.size(-2))[:, None]), -1e4)
            return (v1,)
Run: /usr/bin/python3 assert_masked_fill_size_mask.py [DIR]   (QYNETP names the program; default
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

NET = json.loads('{"seed": 1000020, "inputs": [[1, 1, 1, 1]], "nodes": [{"op": "masked_fill", "args": [0], "attrs": {"src": "size", "form": 0, "bshape": [], "fill": "neg", "inplace": true}}], "outputs": [1], "input_seed": 20}')
sys.exit(run.main(["one", "-", sys.argv[1] if len(sys.argv) > 1 else "repro_out", "--mode", "fp32"], NET))
