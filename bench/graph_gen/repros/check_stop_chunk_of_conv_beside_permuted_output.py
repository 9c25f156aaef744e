#!/usr/bin/python3
"""Repro of a check_stop of qynetp (found by the graph generator, minimised).
result check failed in layer_id=14 type=QYNET_SQUEEZE_DIM name=v1.1@copy0

The net (fp32), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(1000325)
            self.register_buffer('w_1', torch.randn([4, 1, 5], generator=g) * 0.447214)
            self.register_buffer('b_1', torch.randn([4], generator=g) * 0.1)
    
        def forward(self, v0):
            v1 = F.conv1d(v0, self.w_1, self.b_1, stride=1, padding=2, dilation=1, groups=1)
            v2 = torch.chunk(v1, 2, -3)[0]
            v3 = v1.permute([2, 0, 1])
            v4 = F.softplus(v3)
            v5 = v4.reshape([1, 4, 1, 1, 2])
            v6 = torch.chunk(v5, 4, -4)[1]
            return (v2, v6)
Run: /usr/bin/python3 check_stop_chunk_of_conv_beside_permuted_output.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 1000325, "inputs": [[2, 1, 1]], "nodes": [{"op": "conv", "args": [0], "attrs": {"k": 5, "s": 1, "p": 2, "dil": 1, "groups": "plain", "g": 2, "out": 4, "t": false, "op": 1}}, {"op": "split", "args": [1], "attrs": {"d": -3, "c": 2, "i": 0, "k": "chunk"}}, {"op": "permute", "args": [1], "attrs": {"seed": 520476357}}, {"op": "softplus", "args": [3], "attrs": {}}, {"op": "reshape", "args": [4], "attrs": {"seed": 377730994, "rank": 5, "neg": false, "k": 1}}, {"op": "split", "args": [5], "attrs": {"d": -4, "c": 4, "i": 1, "k": "chunk"}}], "outputs": [2, 6], "input_seed": 325}', "fp32"))
