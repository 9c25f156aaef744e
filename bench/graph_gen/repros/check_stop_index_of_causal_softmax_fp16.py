#!/usr/bin/python3
"""Repro of a check_stop of qynetp (found by the graph generator, minimised).
result check failed in layer_id=79 type=QYNET_RESHAPE name=layer-58@dflat from aten::index at net_source:16:0

The net (fp16), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(81000819)
            self.register_buffer('w_3', torch.randn([4, 1], generator=g) * 1)
            self.register_buffer('b_3', torch.randn([4], generator=g) * 0.1)
    
        def forward(self, v0, v1):
            v2 = v1[:, 10:11:3]
            v3 = torch.matmul(v2, self.w_3.t())
            v4 = (v3[..., :1, :].expand(*v3.shape[:-2], v3.size(-1), v3.size(-1)) + torch.full((v3.size(-1), v3.size(-1)), -3.4028234663852886e+38).masked_fill_(torch.arange(v3.size(-1)) < (torch.arange(v3.size(-1)) + 1).view(v3.size(-1), 1), 0)).softmax(-1)
            v5 = v4[(v4.select(-1, 0) > v4.select(-1, 0).mean())].sum(0, keepdim=True)
            return (v5,)
Run: /usr/bin/python3 check_stop_index_of_causal_softmax_fp16.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 81000819, "inputs": [[1, 1, 1, 63], [11, 63]], "nodes": [{"op": "slice", "args": [1], "attrs": {"d": -1, "b": 0.16741354895898622, "e": 0.15576537955017583, "s": 3, "neg": true, "k": "slice"}}, {"op": "linear", "args": [2], "attrs": {"out": 4, "k": "matmul"}}, {"op": "causal_bias", "args": [3], "attrs": {}}, {"op": "index_rows", "args": [4], "attrs": {"mean": true}}], "outputs": [5], "input_seed": 819}', "fp16"))
