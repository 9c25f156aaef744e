#!/usr/bin/python3
"""Repro of a check_stop of qynetp (found by the graph generator, minimised).
result check failed in layer_id=4 type=QYNET_GROUP_NORM name=v2.1 from aten::instance_norm at /usr/lib/python3/dist-packages/torch/nn/functional.py:2495:0

The net (fp32), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(3000091)
    
        def forward(self, v0):
            v1 = v0.masked_fill((v0 > 0.3), -3.4028234663852886e+38)
            v2 = F.instance_norm(v1)
            v3 = torch.eq(v2, 0.0)
            return (v3,)
Run: /usr/bin/python3 check_stop_instance_norm_of_float_min_fill.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 3000091, "inputs": [[1, 1, 2, 4]], "nodes": [{"op": "masked_fill", "args": [0], "attrs": {"src": "computed", "form": 0, "bshape": [], "fill": "min", "inplace": false}}, {"op": "norm", "args": [1], "attrs": {"k": "instance", "g": 1}}, {"op": "compare", "args": [2], "attrs": {"op": "eq", "c": 0.0}}], "outputs": [3], "input_seed": 91}', "fp32"))
