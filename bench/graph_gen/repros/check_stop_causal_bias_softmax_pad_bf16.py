#!/usr/bin/python3
"""Repro of a check_stop of qynetp (found by the graph generator, minimised).
result check failed in layer_id=69 type=QYNET_SOFTMAX name=v1.1 from aten::softmax at net_source:11:0

The net (bf16), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(62000305)
    
        def forward(self, v0):
            v1 = (v0[..., :1, :].expand(*v0.shape[:-2], v0.size(-1), v0.size(-1)) + torch.full((v0.size(-1), v0.size(-1)), -3.4028234663852886e+38).masked_fill_(torch.arange(v0.size(-1)) < (torch.arange(v0.size(-1)) + 1).view(v0.size(-1), 1), 0)).softmax(-1)
            v2 = F.pad(v1, [2, 2, 2, 0], mode='reflect')
            v3 = F.max_pool2d(v2, 1, 1, 0, ceil_mode=False)
            return (v3,)
Run: /usr/bin/python3 check_stop_00119.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '/work/wt/gen16/bench/graph_gen') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 62000305, "inputs": [[1, 1, 1, 5]], "nodes": [{"op": "causal_bias", "args": [0], "attrs": {}}, {"op": "pad", "args": [1], "attrs": {"p": [2, 2, 2, 0], "mode": "reflect", "v": 1.5}}, {"op": "pool", "args": [2], "attrs": {"kind": "max", "k": 1, "s": 1, "p": 0, "ceil": false, "o": [2, 2]}}], "outputs": [3], "input_seed": 305}', "bf16"))
