#!/usr/bin/python3
"""Repro of a check_stop of qynetp (found by the graph generator, minimised).
result check failed in layer_id=3 type=QYNET_CONCAT name=12 from aten::cat at net_source:17:0

The net (fp16), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(5)
            self.register_buffer('wq_1', torch.randn([16, 16], generator=g) * 0.25)
            self.register_buffer('wk_1', torch.randn([16, 16], generator=g) * 0.25)
            self.register_buffer('wv_1', torch.randn([16, 16], generator=g) * 0.25)
            self.register_buffer('ck_1', torch.randn([2, 3, 16], generator=g) * 1)
            self.register_buffer('cv_1', torch.randn([2, 3, 16], generator=g) * 1)
            self.register_buffer('pm_1', torch.cat([torch.ones(2, 1), torch.rand(2, 4, generator=g)], 1) < 0.25)
    
        def forward(self, v0):
            v1 = torch.cat([self.ck_1, v0 @ self.wk_1], 1)
            return (v1,)
Run: /usr/bin/python3 check_stop_decoder_cache_cat_fp16.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 5, "inputs": [[2, 2, 16]], "input_seed": 3, "outputs": [1], "nodes": [{"op": "decoder_step", "args": [0], "attrs": {"tc": 3, "heads": 1, "fill": "min", "ret": "cache"}}]}', "fp16"))
