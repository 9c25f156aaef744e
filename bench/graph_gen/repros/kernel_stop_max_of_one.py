#!/usr/bin/python3
"""Repro of a kernel_stop of qynetp (found by the graph generator, minimised).
firmware_core/src/global_layer/nodechip_reduce_fp:290: nodechip_reduce_full: Assertion "axis_list[i] >= 0 && axis_list[i] < dims" failed.

The net (fp32), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(1000040)
    
        def forward(self, v0, v1):
            v2 = torch.max(v1, -1, keepdim=True)[0]
            v3 = v0.reshape([1, 1, 1])
            v4 = (v2 - v3)
            return (v4,)
Run: /usr/bin/python3 kernel_stop_max_of_one.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 1000040, "inputs": [[1], [1]], "nodes": [{"op": "reduce", "args": [1], "attrs": {"d": -1, "keep": true, "k": "max_dim"}}, {"op": "reshape", "args": [0], "attrs": {"seed": 743613323, "rank": 3, "neg": false, "k": 1}}, {"op": "sub2", "args": [2, 3], "attrs": {}}], "outputs": [4], "input_seed": 40}', "fp32"))
