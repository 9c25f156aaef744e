#!/usr/bin/python3
"""Repro of a assert of qynetp (found by the graph generator, minimised).
stride_w * (top_dim[3] - 1) + kw - bottom_dim[3] - layer_param->layer_param_u.pool_param.pad_w < 16 / ASSERT info: none.

The net (bf16), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(62000371)
    
        def forward(self, v0):
            v1 = F.max_pool2d(v0, 3, 2, 1, ceil_mode=False)
            v2 = torch.split(v1, 1, -2)[1]
            v3 = v2.clone().masked_fill_((v2.sum(1, keepdim=True) > 0), -1e4)
            v4 = torch.cat([v3, v1, v3], -2)
            return (v4,)
Run: /usr/bin/python3 assert_00185.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '/work/wt/gen16/bench/graph_gen') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 62000371, "inputs": [[1, 1, 3, 15]], "nodes": [{"op": "pool", "args": [0], "attrs": {"kind": "max", "k": 3, "s": 2, "p": 1, "ceil": false, "o": [2, 2]}}, {"op": "split", "args": [1], "attrs": {"d": -2, "c": 4, "i": 1, "k": "split"}}, {"op": "masked_fill", "args": [2], "attrs": {"src": "computed", "form": 0, "bshape": [16, 4, 1, 16], "fill": "neg", "inplace": true}}, {"op": "cat", "args": [3, 1], "attrs": {"d": -2, "k": "cat"}}], "outputs": [4], "input_seed": 371}', "bf16"))
