#!/usr/bin/python3
"""Repro of a check_stop of qynetp (found by the graph generator, minimised).
result check failed in layer_id=7 type=QYNET_GROUP_NORM name=22 from aten::group_norm at /usr/lib/python3/dist-packages/torch/nn/functional.py:2528:0

The net (fp32), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(2000190)
    
        def forward(self, v0):
            v1 = v0.clone().masked_fill_((v0.sum(1, keepdim=True) > 0), -1e4)
            v2 = F.group_norm(v1, 1)
            return (v2,)
Run: /usr/bin/python3 check_stop_group_norm_of_filled_rows.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '/work/wt/gen/bench/graph_gen') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 2000190, "inputs": [[1, 4, 3, 1]], "nodes": [{"op": "masked_fill", "args": [0], "attrs": {"src": "computed", "form": 1, "bshape": [4, 1, 1], "fill": "neg", "inplace": true}}, {"op": "norm", "args": [1], "attrs": {"k": "group", "g": 1}}], "outputs": [2], "input_seed": 190}', "fp32"))
