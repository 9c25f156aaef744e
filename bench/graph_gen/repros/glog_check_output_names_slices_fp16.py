#!/usr/bin/python3
"""Repro of a glog_check of qynetp (found by the graph generator, minimised).
Check failed: onames.size() == onames_user.size()

The net (fp16), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(7000024)
    
        def forward(self, v0, v1):
            v2 = (v1 - v1)
            v3 = (v0 + -0.134)
            v4 = (v3 + v3)
            v5 = (v3 * v3)
            v6 = torch.max(v4, v4)
            v7 = v2.narrow(-3, 0, 1)
            v8 = torch.pow(v1.abs() + 0.1, 3.0)
            v9 = v2[:, 52:53:1]
            return (v3, v5, v6, v7, v8, v9)
Run: /usr/bin/python3 glog_check_output_names_slices_fp16.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 7000024, "inputs": [[1, 8, 63, 13], [1, 63, 1]], "nodes": [{"op": "sub2", "args": [1, 1], "attrs": {}}, {"op": "add", "args": [0], "attrs": {"k": "scalar", "bshape": [], "c": -0.134}}, {"op": "add", "args": [3], "attrs": {"k": "same", "bshape": [], "c": -1.011}}, {"op": "mul", "args": [3], "attrs": {"k": "same", "bshape": [13], "c": -1.257}}, {"op": "max2", "args": [4, 4], "attrs": {}}, {"op": "slice", "args": [2], "attrs": {"d": -3, "b": 0.05027858651123692, "e": 0.23884281594867973, "s": 1, "neg": false, "k": "narrow"}}, {"op": "pow", "args": [1], "attrs": {"e": 3.0}}, {"op": "slice", "args": [2], "attrs": {"d": -2, "b": 0.8267526134896378, "e": 0.2621941163653089, "s": 1, "neg": true, "k": "slice"}}], "outputs": [3, 5, 6, 7, 8, 9], "input_seed": 24}', "fp16"))
