#!/usr/bin/python3
"""Repro of a check_stop of qynetp (found by the graph generator, minimised).
result check failed in layer_id=4 type=QYNET_ELTWISE_BINARY name=13 from aten::add at net_source:12:0

The net (bf16), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(1000057)
    
        def forward(self, v0):
            v1 = (v0 * 4.0).int()
            v2 = (v1 + v1)
            return (v2,)
Run: /usr/bin/python3 check_stop_int32_add_bf16.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 1000057, "inputs": [[3, 16]], "nodes": [{"op": "cast", "args": [0], "attrs": {"to": "int"}}, {"op": "int_binary", "args": [1, 1], "attrs": {"k": 0}}], "outputs": [2], "input_seed": 57}', "bf16"))
