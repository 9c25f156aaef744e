#!/usr/bin/python3
"""Repro of a check_stop of qynetp (found by the graph generator, minimised).
result check failed in layer_id=6 type=QYNET_GROUP_NORM name=24 from aten::group_norm at /usr/lib/python3/dist-packages/torch/nn/functional.py:2528:0

The net (fp32), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(23000171)
            self.register_buffer('w_2', torch.randn([8, 1], generator=g) * 1)
            self.register_buffer('b_2', torch.randn([8], generator=g) * 0.1)
    
        def forward(self, v0, v1):
            v2 = (v0 @ self.w_2.t() + self.b_2)
            v3 = torch.softmax(v2, -3)
            v4 = F.group_norm(v3, 2)
            return (v4,)
Run: /usr/bin/python3 check_stop_group_norm_of_equal_softmax.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 23000171, "inputs": [[1, 4, 1, 1], [1, 1, 1, 1]], "nodes": [{"op": "linear", "args": [0], "attrs": {"out": 8, "k": "matmul_op"}}, {"op": "softmax", "args": [2], "attrs": {"d": -3, "log": false}}, {"op": "norm", "args": [3], "attrs": {"k": "group", "g": 2}}], "outputs": [4], "input_seed": 171}', "fp32"))
