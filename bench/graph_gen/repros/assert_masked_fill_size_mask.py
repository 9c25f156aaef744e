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
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 1000020, "inputs": [[1, 1, 1, 1]], "nodes": [{"op": "masked_fill", "args": [0], "attrs": {"src": "size", "form": 0, "bshape": [], "fill": "neg", "inplace": true}}], "outputs": [1], "input_seed": 20}', "fp32"))
