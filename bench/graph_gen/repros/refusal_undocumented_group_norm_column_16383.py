#!/usr/bin/python3
"""Repro of a refusal_undocumented of qynetp (found by the graph generator, minimised).
layer_id=1 type=QYNET_GROUP_NORM name=v2.1 from aten::group_norm at /usr/lib/python3/dist-packages/torch/nn/functional.py:2528:0: a group norm of 16383 channels a group has no QY7104X plan: the kernel

The net (fp32), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(4000197)
    
        def forward(self, v0):
            v1 = v0.permute([1, 2, 0])
            v2 = F.group_norm(v1, 1)
            v3 = torch.cumsum(v2, -3)
            return (v3,)
Run: /usr/bin/python3 refusal_undocumented_group_norm_column_16383.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 4000197, "inputs": [[1, 1, 16383]], "nodes": [{"op": "permute", "args": [0], "attrs": {"seed": 408281005}}, {"op": "norm", "args": [1], "attrs": {"k": "group", "g": 2}}, {"op": "cumsum", "args": [2], "attrs": {"d": -3}}], "outputs": [3], "input_seed": 197}', "fp32"))
