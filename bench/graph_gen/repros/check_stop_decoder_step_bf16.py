#!/usr/bin/python3
"""Repro of a check_stop of qynetp (found by the graph generator, minimised).
result check failed in layer_id=6 type=QYNET_BATCH_MATMUL name=27 from aten::matmul at net_source:17:0

The net (bf16), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(11000062)
            self.register_buffer('wq_1', torch.randn([2, 2], generator=g) * 0.707107)
            self.register_buffer('wk_1', torch.randn([2, 2], generator=g) * 0.707107)
            self.register_buffer('wv_1', torch.randn([2, 2], generator=g) * 0.707107)
            self.register_buffer('ck_1', torch.randn([1, 2, 2], generator=g) * 1)
            self.register_buffer('cv_1', torch.randn([1, 2, 2], generator=g) * 1)
            self.register_buffer('pm_1', torch.cat([torch.ones(1, 1), torch.rand(1, 2, generator=g)], 1) < 0.25)
    
        def forward(self, v0):
            v1 = (torch.softmax((((v0 @ self.wq_1).view(1, -1, 1, 2).transpose(1, 2) @ torch.cat([self.ck_1, v0 @ self.wk_1], 1).view(1, -1, 1, 2).transpose(1, 2).transpose(-1, -2)) * 0.707107).masked_fill((torch.arange(v0.size(1) + 2)[None, :] > torch.arange(v0.size(1))[:, None] + 2), -3.4028234663852886e+38).masked_fill(self.pm_1[:, None, None, :], -3.4028234663852886e+38), -1) @ torch.cat([self.cv_1, v0 @ self.wv_1], 1).view(1, -1, 1, 2).transpose(1, 2)).transpose(1, 2).reshape(1, -1, 2)
            return (v1,)
Run: /usr/bin/python3 check_stop_decoder_step_bf16.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 11000062, "inputs": [[1, 1, 2]], "nodes": [{"op": "decoder_step", "args": [0], "attrs": {"tc": 2, "heads": 4, "fill": "min", "ret": "out"}}], "outputs": [1], "input_seed": 62}', "bf16"))
