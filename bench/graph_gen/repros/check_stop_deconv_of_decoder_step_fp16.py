#!/usr/bin/python3
"""Repro of a check_stop of qynetp (found by the graph generator, minimised).
result check failed in layer_id=59 type=QYNET_DECONV name=layer-63@output from aten::_convolution at net_source:20:0

The net (fp16), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(61000229)
            self.register_buffer('wq_2', torch.randn([1, 1], generator=g) * 1)
            self.register_buffer('wk_2', torch.randn([1, 1], generator=g) * 1)
            self.register_buffer('wv_2', torch.randn([1, 1], generator=g) * 1)
            self.register_buffer('ck_2', torch.randn([1, 6, 1], generator=g) * 1)
            self.register_buffer('cv_2', torch.randn([1, 6, 1], generator=g) * 1)
            self.register_buffer('pm_2', torch.cat([torch.ones(1, 1), torch.rand(1, 6, generator=g)], 1) < 0.25)
            self.register_buffer('w_3', torch.randn([1, 16, 3], generator=g) * 0.57735)
            self.register_buffer('b_3', torch.randn([16], generator=g) * 0.1)
    
        def forward(self, v0, v1):
            v2 = (torch.softmax((((v0 @ self.wq_2).view(1, -1, 1, 1).transpose(1, 2) @ torch.cat([self.ck_2, v0 @ self.wk_2], 1).view(1, -1, 1, 1).transpose(1, 2).transpose(-1, -2)) * 1).masked_fill((torch.arange(v0.size(1) + 6)[None, :] > torch.arange(v0.size(1))[:, None] + 6), -3.4028234663852886e+38).masked_fill(self.pm_2[:, None, None, :], -3.4028234663852886e+38), -1) @ torch.cat([self.cv_2, v0 @ self.wv_2], 1).view(1, -1, 1, 1).transpose(1, 2)).transpose(1, 2).reshape(1, -1, 1)
            v3 = F.conv_transpose1d(v2, self.w_3, self.b_3, stride=1, padding=0, output_padding=0, groups=1)
            return (v3,)
Run: /usr/bin/python3 check_stop_00046.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '/work/wt/gen16/bench/graph_gen') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 61000229, "inputs": [[1, 1, 1], [1]], "nodes": [{"op": "decoder_step", "args": [0], "attrs": {"tc": 6, "heads": 1, "fill": "min", "ret": "out"}}, {"op": "conv", "args": [2], "attrs": {"k": 3, "s": 1, "p": 0, "dil": 2, "groups": "plain", "g": 2, "out": 16, "t": true, "op": 0}}], "outputs": [3], "input_seed": 229}', "fp16"))
