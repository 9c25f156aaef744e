#!/usr/bin/python3
"""Repro of a glog_check of qynetp (found by the graph generator, minimised).
Check failed: onames.size() == onames_user.size()

The net (fp16), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(1000076)
    
        def forward(self, v0, v1):
            v2 = torch.chunk(v1, 2, -1)[1]
            v3 = v2.reshape([1, -1, 198])
            v4 = (v1 * 4.0).long()
            v5 = F.max_pool2d(v0, 2, 2, 1, ceil_mode=False)
            v6 = v5.permute([1, 3, 2, 0])
            return (v3, v4, v5, v6)
Run: /usr/bin/python3 glog_check_output_names_fp16.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 1000076, "inputs": [[1, 3, 33, 13], [1, 3, 33, 13]], "nodes": [{"op": "split", "args": [1], "attrs": {"d": -1, "c": 2, "i": 3, "k": "chunk"}}, {"op": "reshape", "args": [2], "attrs": {"seed": 513501337, "rank": 3, "neg": true, "k": 1}}, {"op": "cast", "args": [1], "attrs": {"to": "long"}}, {"op": "pool", "args": [0], "attrs": {"kind": "max", "k": 2, "s": 2, "p": 1, "ceil": false, "o": [1, 1]}}, {"op": "permute", "args": [5], "attrs": {"seed": 188550690}}], "outputs": [3, 4, 5, 6], "input_seed": 76}', "fp16"))
