#!/usr/bin/python3
"""Repro of a check_stop of qynetp (found by the graph generator, minimised).
result check failed in layer_id=7 type=QYNET_DECONV name=34 from aten::_convolution at net_source:17:0

The net (fp16), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(41000160)
            self.register_buffer('c_2', torch.randn([1, 4, 1], generator=g) * 1 + 3.0)
            self.register_buffer('w_4', torch.randn([1, 8, 5, 5], generator=g) * 0.2)
            self.register_buffer('b_4', torch.randn([8], generator=g) * 0.1)
    
        def forward(self, v0):
            v1 = v0.view([-1, 1, 4, 256])
            v2 = (v1 / self.c_2)
            v3 = F.adaptive_avg_pool2d(v2, [1, 1])
            v4 = F.conv_transpose2d(v3, self.w_4, self.b_4, stride=2, padding=1, output_padding=1, groups=1)
            return (v4,)
Run: /usr/bin/python3 check_stop_deconv_of_pooled_quotient_fp16.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 41000160, "inputs": [[16384]], "nodes": [{"op": "reshape", "args": [0], "attrs": {"seed": 299575356, "rank": 4, "neg": true, "k": 0}}, {"op": "div", "args": [1], "attrs": {"k": "bcast_param", "bshape": [1, 4, 1], "c": -0.496}}, {"op": "pool", "args": [2], "attrs": {"kind": "adaptive", "k": 2, "s": 2, "p": 0, "ceil": false, "o": [1, 1]}}, {"op": "conv", "args": [3], "attrs": {"k": 5, "s": 2, "p": 1, "dil": 1, "groups": "grouped", "g": 4, "out": 8, "t": true, "op": 1}}], "outputs": [4], "input_seed": 160}', "fp16"))
