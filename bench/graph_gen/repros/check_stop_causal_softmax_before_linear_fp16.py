#!/usr/bin/python3
"""Repro of a check_stop of qynetp (found by the graph generator, minimised).
result check failed in layer_id=58 type=QYNET_SOFTMAX name=v3.1 from aten::softmax at net_source:13:0

The net (fp16), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(41000185)
            self.register_buffer('w_5', torch.randn([33, 2], generator=g) * 0.707107)
            self.register_buffer('b_5', torch.randn([33], generator=g) * 0.1)
    
        def forward(self, v0, v1, v2):
            v3 = (v1[..., :1, :].expand(*v1.shape[:-2], v1.size(-1), v1.size(-1)) + torch.full((v1.size(-1), v1.size(-1)), -3.4028234663852886e+38).masked_fill_(torch.arange(v1.size(-1)) < (torch.arange(v1.size(-1)) + 1).view(v1.size(-1), 1), 0)).softmax(-1)
            v4 = (v3 + torch.arange(v3.size(-1)).view([1, -1]).float() * 0.01)
            v5 = (v4 @ self.w_5.t() + self.b_5)
            return (v5,)
Run: /usr/bin/python3 check_stop_causal_softmax_before_linear_fp16.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 41000185, "inputs": [[1, 1, 1, 1], [1, 2], [1, 1]], "nodes": [{"op": "causal_bias", "args": [1], "attrs": {}}, {"op": "arange", "args": [3], "attrs": {"d": -1, "k": 0}}, {"op": "linear", "args": [4], "attrs": {"out": 33, "k": "matmul_op"}}], "outputs": [5], "input_seed": 185, "input_types": ["f", "f", "i"]}', "fp16"))
