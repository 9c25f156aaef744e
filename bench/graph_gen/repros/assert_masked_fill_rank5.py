#!/usr/bin/python3
"""Repro of a assert of qynetp (found by the graph generator, minimised).
ASSERT firmware_core/src/global_layer/nodechip_masked_fill: nodechip_masked_fill: 267: 0 < input_dims && input_dims <= 4 / ASSERT info: none.

The net (fp32), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(1000104)
            self.register_buffer('m_2', (torch.rand([3, 1, 1, 3], generator=g) > 0.5))
    
        def forward(self, v0, v1):
            v2 = v0.masked_fill(self.m_2, -1e4)
            return (v2,)
Run: /usr/bin/python3 assert_masked_fill_rank5.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 1000104, "inputs": [[1, 3, 1, 1, 3], [1, 1, 1, 1]], "nodes": [{"op": "masked_fill", "args": [0], "attrs": {"src": "const", "form": 2, "bshape": [3, 1, 1, 3], "fill": "neg", "inplace": false}}], "outputs": [2], "input_seed": 104}', "fp32"))
