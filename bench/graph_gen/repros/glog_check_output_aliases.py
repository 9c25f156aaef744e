#!/usr/bin/python3
"""Repro of a glog_check of qynetp (found by the graph generator, minimised).
Check failed: onames.size() == onames_user.size()

The net (fp32), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(3)
    
        def forward(self, v0):
            v1 = torch.relu(v0)
            v2 = v1.float()
            return (v1, v2)
Run: /usr/bin/python3 glog_check_output_aliases.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 3, "inputs": [[2, 3, 5]], "input_seed": 1, "outputs": [1, 2], "nodes": [{"op": "relu", "args": [0], "attrs": {}}, {"op": "cast", "args": [1], "attrs": {"to": "float"}}]}', "fp32"))
