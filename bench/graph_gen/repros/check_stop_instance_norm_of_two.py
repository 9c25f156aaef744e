#!/usr/bin/python3
"""Repro of a check_stop of qynetp (found by the graph generator, minimised).
result check failed in layer_id=0 type=QYNET_GROUP_NORM name=v1.1 from aten::instance_norm at /usr/lib/python3/dist-packages/torch/nn/functional.py:2495:0

The net (fp32), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(1000453)
    
        def forward(self, v0):
            v1 = F.instance_norm(v0)
            v2 = (v1 + v1)
            return (v2,)
Run: /usr/bin/python3 check_stop_instance_norm_of_two.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 1000453, "inputs": [[12, 33, 2]], "nodes": [{"op": "norm", "args": [0], "attrs": {"k": "instance", "g": 1}}, {"op": "add", "args": [1], "attrs": {"k": "same", "bshape": [33, 1], "c": 1.587}}], "outputs": [2], "input_seed": 453}', "fp32"))
