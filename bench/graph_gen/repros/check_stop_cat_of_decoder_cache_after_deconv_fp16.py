#!/usr/bin/python3
"""Repro of a check_stop of qynetp (found by the graph generator, minimised).
result check failed in layer_id=11 type=QYNET_CONCAT name=49 from aten::cat at net_source:20:0

The net (fp16), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(61000405)
            self.register_buffer('w_3', torch.randn([1, 4, 2], generator=g) * 0.707107)
            self.register_buffer('b_3', torch.randn([4], generator=g) * 0.1)
            self.register_buffer('wq_4', torch.randn([2, 2], generator=g) * 0.707107)
            self.register_buffer('wk_4', torch.randn([2, 2], generator=g) * 0.707107)
            self.register_buffer('wv_4', torch.randn([2, 2], generator=g) * 0.707107)
            self.register_buffer('ck_4', torch.randn([1, 2, 2], generator=g) * 1)
            self.register_buffer('cv_4', torch.randn([1, 2, 2], generator=g) * 1)
            self.register_buffer('pm_4', torch.cat([torch.ones(1, 1), torch.rand(1, 5, generator=g)], 1) < 0.25)
    
        def forward(self, v0, v1, v2):
            v3 = F.conv_transpose1d(v0, self.w_3, self.b_3, stride=2, padding=0, output_padding=0, groups=1)
            v4 = (torch.softmax((((v3 @ self.wq_4).view(1, -1, 1, 2).transpose(1, 2) @ torch.cat([self.ck_4, v3 @ self.wk_4], 1).view(1, -1, 1, 2).transpose(1, 2).transpose(-1, -2)) * 0.707107).masked_fill((torch.arange(v3.size(1) + 2)[None, :] > torch.arange(v3.size(1))[:, None] + 2), -3.4028234663852886e+38).masked_fill(self.pm_4[:, None, None, :], -3.4028234663852886e+38), -1) @ torch.cat([self.cv_4, v3 @ self.wv_4], 1).view(1, -1, 1, 2).transpose(1, 2)).transpose(1, 2).reshape(1, -1, 2)
            return (v4,)
Run: /usr/bin/python3 check_stop_00222.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '/work/wt/gen16/bench/graph_gen') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 61000405, "inputs": [[1, 1, 1], [1], [1, 1]], "nodes": [{"op": "conv", "args": [0], "attrs": {"k": 2, "s": 2, "p": 0, "dil": 2, "groups": "plain", "g": 4, "out": 4, "t": true, "op": 0}}, {"op": "decoder_step", "args": [3], "attrs": {"tc": 2, "heads": 1, "fill": "min", "ret": "out"}}], "outputs": [4], "input_seed": 405, "input_types": ["f", "f", "i"]}', "fp16"))
