#!/usr/bin/python3
"""Repro of a check_stop of qynetp (found by the graph generator, minimised).
result check failed in layer_id=4 type=QYNET_STRIDESLICE name=v2.1 from aten::slice at net_source:12:0

The net (fp16), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(81000313)
    
        def forward(self, v0):
            v1 = (v0 * 4.0).to(torch.int64)
            v2 = v1[0:1:1]
            v3 = torch.cumsum(v2, -3)
            return (v3,)
Run: /usr/bin/python3 check_stop_slice_of_int_cast_fp16.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 81000313, "inputs": [[2, 15, 5, 15]], "nodes": [{"op": "cast", "args": [0], "attrs": {"to": "to_long"}}, {"op": "slice", "args": [1], "attrs": {"d": -4, "b": 0.35187340920320914, "e": 0.2235645018020878, "s": 1, "neg": false, "k": "slice"}}, {"op": "cumsum", "args": [2], "attrs": {"d": -3}}], "outputs": [3], "input_seed": 313}', "fp16"))
