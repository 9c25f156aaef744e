#!/usr/bin/python3
"""Repro of a check_stop of qynetp (found by the graph generator, minimised).
result check failed in layer_id=3 type=QYNET_CPU name=10 from aten::adaptive_avg_pool2d at /usr/lib/python3/dist-packages/torch/nn/functional.py:1214:0

The net (fp32), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(20000187)
    
        def forward(self, v0):
            v1 = v0.reshape([2, 1, 1, 65537])
            v2 = F.adaptive_avg_pool2d(v1, [2, 2])
            return (v2,)
Run: /usr/bin/python3 check_stop_00127.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 20000187, "inputs": [[1, 2, 65537]], "nodes": [{"op": "reshape", "args": [0], "attrs": {"seed": 965755695, "rank": 4, "neg": false, "k": 1}}, {"op": "pool", "args": [1], "attrs": {"kind": "adaptive", "k": 2, "s": 1, "p": 0, "ceil": false, "o": [2, 2]}}], "outputs": [2], "input_seed": 187}', "fp32"))
