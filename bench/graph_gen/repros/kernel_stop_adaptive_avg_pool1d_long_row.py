#!/usr/bin/python3
"""Repro of a kernel_stop of qynetp (found by the graph generator, minimised).
firmware_core/src/global_layer/nodechip_reduce_fp:48: split_ch_align_bank: Assertion "hslice > 0" failed.

The net (fp32), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(3000571)
    
        def forward(self, v0):
            v1 = F.adaptive_avg_pool1d(v0, [1])
            return (v1,)
Run: /usr/bin/python3 kernel_stop_adaptive_avg_pool1d_long_row.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 3000571, "inputs": [[1, 2, 50259]], "nodes": [{"op": "pool", "args": [0], "attrs": {"kind": "adaptive", "k": 3, "s": 2, "p": 1, "ceil": false, "o": [2, 2]}}], "outputs": [1], "input_seed": 571}', "fp32"))
