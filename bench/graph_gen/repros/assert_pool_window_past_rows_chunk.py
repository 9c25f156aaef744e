#!/usr/bin/python3
"""Repro of a assert of qynetp (found by the graph generator, minimised).
stride_h * (top_dim[2] - 1) + kh - bottom_dim[2] - layer_param->layer_param_u.pool_param.pad_h < 16 / ASSERT info: none.

The net (fp32), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(18000254)
            self.register_buffer('w_2', torch.randn([64, 13], generator=g) * 0.27735)
            self.register_buffer('b_2', torch.randn([64], generator=g) * 0.1)
    
        def forward(self, v0):
            v1 = F.avg_pool2d(v0, 3, 1, 0, ceil_mode=False)
            v2 = torch.matmul(v0, self.w_2.t())
            v3 = F.max_pool2d(v2, 3, 2, 0, ceil_mode=False)
            v4 = torch.chunk(v3, 2, -2)[0]
            v5 = torch.le(v4, 0.0)
            v6 = torch.where(v3 > 0, v3, v3 * 0.1)
            return (v1, v3, v5, v6)
Run: /usr/bin/python3 assert_pool_window_past_rows_chunk.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 18000254, "inputs": [[3, 1, 32, 13]], "nodes": [{"op": "pool", "args": [0], "attrs": {"kind": "avg", "k": 3, "s": 1, "p": 0, "ceil": false, "o": [1, 1]}}, {"op": "linear", "args": [0], "attrs": {"out": 64, "k": "matmul"}}, {"op": "pool", "args": [2], "attrs": {"kind": "max", "k": 3, "s": 2, "p": 0, "ceil": false, "o": [1, 1]}}, {"op": "split", "args": [3], "attrs": {"d": -2, "c": 2, "i": 2, "k": "chunk"}}, {"op": "compare", "args": [4], "attrs": {"op": "le", "c": 0.0}}, {"op": "where", "args": [3], "attrs": {"k": "computed", "form": 1}}], "outputs": [1, 3, 5, 6], "input_seed": 254}', "fp32"))
