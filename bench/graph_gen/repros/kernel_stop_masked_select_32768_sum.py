#!/usr/bin/python3
"""Repro of a kernel_stop of qynetp (found by the graph generator, minimised).
firmware_core/src/global_layer/nodechip_reduce_fp:48: split_ch_align_bank: Assertion "hslice > 0" failed.

The net (fp32), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(21000115)
    
        def forward(self, v0, v1):
            v2 = torch.masked_select(v0, (v0 > -0.5)).sum(0, keepdim=True)
            v3 = v2.unsqueeze(0)
            return (v3,)
Run: /usr/bin/python3 kernel_stop_00052.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 21000115, "inputs": [[1, 1, 32768], [1, 1]], "nodes": [{"op": "masked_select", "args": [0], "attrs": {"t": -0.5, "red": true}}, {"op": "unsqueeze", "args": [2], "attrs": {"d": 0}}], "outputs": [3], "input_seed": 115, "input_types": ["f", "i"]}', "fp32"))
