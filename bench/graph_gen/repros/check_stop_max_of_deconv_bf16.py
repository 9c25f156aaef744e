#!/usr/bin/python3
"""Repro of a check_stop of qynetp (found by the graph generator, minimised).
result check failed in layer_id=11 type=QYNET_REDUCE_FULL name=32 from aten::max at net_source:15:0

The net (bf16), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(82000707)
            self.register_buffer('w_2', torch.randn([4, 1, 2, 2], generator=g) * 0.5)
            self.register_buffer('b_2', torch.randn([4], generator=g) * 0.1)
    
        def forward(self, v0):
            v1 = F.interpolate(v0, scale_factor=3.0, mode='bilinear', align_corners=True)
            v2 = F.conv_transpose2d(v1, self.w_2, self.b_2, stride=1, padding=0, output_padding=0, groups=4)
            v3 = torch.max(v2, -2, keepdim=True)[0]
            v4 = torch.ne(v3, 0.0)
            return (v4,)
Run: /usr/bin/python3 check_stop_max_of_deconv_bf16.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 82000707, "inputs": [[1, 4, 5, 2]], "nodes": [{"op": "interpolate", "args": [0], "attrs": {"mode": "bilinear", "sf": 3.0, "ac": true}}, {"op": "conv", "args": [1], "attrs": {"k": 2, "s": 1, "p": 0, "dil": 1, "groups": "depthwise", "g": 4, "out": 3, "t": true, "op": 1}}, {"op": "reduce", "args": [2], "attrs": {"d": -2, "keep": true, "k": "max_dim"}}, {"op": "compare", "args": [3], "attrs": {"op": "ne", "c": 0.0}}], "outputs": [4], "input_seed": 707}', "bf16"))
