#!/usr/bin/python3
"""Repro of a kernel_stop of qynetp (found by the graph generator, minimised).
firmware_core/src/global_layer/nodechip_reduce_fp:71: split_ch_align_bank: Assertion "hslice > 0" failed.

The net (fp32), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(1000004)
            self.register_buffer('w_1', torch.randn([32767], generator=g) * 0.5 + 1.0)
            self.register_buffer('b_1', torch.randn([32767], generator=g) * 0.1)
    
        def forward(self, v0):
            v1 = F.layer_norm(v0, [32767], self.w_1, self.b_1)
            return (v1,)
Run: /usr/bin/python3 kernel_stop_layer_norm_32767.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 1000004, "inputs": [[32767]], "nodes": [{"op": "norm", "args": [0], "attrs": {"k": "layer", "g": 2}}], "outputs": [1], "input_seed": 4}', "fp32"))
