#!/usr/bin/python3
"""Repro of a kernel_stop of qynetp (found by the graph generator, minimised).
firmware_core/src/local_layer/nodechip_group_norm_local:74: reduce_mean_chw_per_group: Assertion "use_opt || input_shape->c <= NPU_NUM" failed.

The net (fp32), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(15000297)
    
        def forward(self, v0):
            v1 = v0.reshape([1, 256, 21])
            v2 = torch.chunk(v1, 2, -2)[1]
            v3 = F.group_norm(v2, 1)
            v4 = torch.chunk(v3, 2, -2)[0]
            return (v4,)
Run: /usr/bin/python3 kernel_stop_group_norm_channels.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 15000297, "inputs": [[8, 3, 7, 4, 8]], "nodes": [{"op": "reshape", "args": [0], "attrs": {"seed": 285929490, "rank": 3, "neg": false, "k": 1}}, {"op": "split", "args": [1], "attrs": {"d": -2, "c": 2, "i": 1, "k": "chunk"}}, {"op": "norm", "args": [2], "attrs": {"k": "group", "g": 1}}, {"op": "split", "args": [3], "attrs": {"d": -2, "c": 2, "i": 0, "k": "chunk"}}], "outputs": [4], "input_seed": 297}', "fp32"))
