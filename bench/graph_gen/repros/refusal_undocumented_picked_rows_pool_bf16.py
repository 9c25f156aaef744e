#!/usr/bin/python3
"""Repro of a refusal_undocumented of qynetp (found by the graph generator, minimised).
gmem alloc, cannot find the producer that is consumed by layer, tensor_id 107

The net (bf16), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(3000123)
    
        def forward(self, v0):
            v1 = v0[(v0.select(-1, 0) > 0)].sum(0, keepdim=True)
            v2 = (v0 - v1)
            v3 = F.avg_pool2d(v2, 3, 1, 0, ceil_mode=False)
            v4 = (v3[..., :1, :].expand(*v3.shape[:-2], v3.size(-1), v3.size(-1)) + torch.full((v3.size(-1), v3.size(-1)), -3.4028234663852886e+38).masked_fill_(torch.arange(v3.size(-1)) < (torch.arange(v3.size(-1)) + 1).view(v3.size(-1), 1), 0)).softmax(-1)
            v5 = v4.unsqueeze(4)
            return (v5,)
Run: /usr/bin/python3 refusal_undocumented_picked_rows_pool_bf16.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 3000123, "inputs": [[3, 1, 11, 11]], "nodes": [{"op": "index_rows", "args": [0], "attrs": {}}, {"op": "sub2", "args": [0, 1], "attrs": {}}, {"op": "pool", "args": [2], "attrs": {"kind": "avg", "k": 3, "s": 1, "p": 0, "ceil": false, "o": [2, 2]}}, {"op": "causal_bias", "args": [3], "attrs": {}}, {"op": "unsqueeze", "args": [4], "attrs": {"d": 4}}], "outputs": [5], "input_seed": 123}', "bf16"))
