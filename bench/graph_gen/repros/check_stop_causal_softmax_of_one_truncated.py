#!/usr/bin/python3
"""Repro of a check_stop of qynetp (found by the graph generator, minimised).
result check failed in layer_id=70 type=QYNET_OUTPUT name=v2.1@out

The net (fp32), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(5000803)
    
        def forward(self, v0):
            v1 = (v0[..., :1, :].expand(*v0.shape[:-2], v0.size(-1), v0.size(-1)) + torch.full((v0.size(-1), v0.size(-1)), -3.4028234663852886e+38).masked_fill_(torch.arange(v0.size(-1)) < (torch.arange(v0.size(-1)) + 1).view(v0.size(-1), 1), 0)).softmax(-1)
            v2 = (v1 * 4.0).to(torch.int64)
            v3 = (v2 / (v2.abs() + 1))
            v4 = (v3 * 4.0).int()
            return (v1, v2, v4)
Run: /usr/bin/python3 check_stop_causal_softmax_of_one_truncated.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 5000803, "inputs": [[1, 1, 3]], "nodes": [{"op": "causal_bias", "args": [0], "attrs": {}}, {"op": "cast", "args": [1], "attrs": {"to": "to_long"}}, {"op": "int_div", "args": [2, 2], "attrs": {}}, {"op": "cast", "args": [3], "attrs": {"to": "int"}}], "outputs": [1, 2, 4], "input_seed": 803}', "fp32"))
