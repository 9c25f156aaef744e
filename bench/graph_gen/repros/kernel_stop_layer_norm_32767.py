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
import json
import os
import sys

# The generator's folder: GRAPH_GEN_DIR, the folder above this file (in the
# tree), or where the run that wrote it found it.
for GEN in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."),
            ''):
    if os.path.exists(os.path.join(GEN, "run.py")):
        break
sys.path.insert(0, GEN)
import run  # noqa: E402

NET = json.loads('{"seed": 1000004, "inputs": [[32767]], "nodes": [{"op": "norm", "args": [0], "attrs": {"k": "layer", "g": 2}}], "outputs": [1], "input_seed": 4}')
sys.exit(run.main(["one", "-", sys.argv[1] if len(sys.argv) > 1 else "repro_out", "--mode", "fp32"], NET))
