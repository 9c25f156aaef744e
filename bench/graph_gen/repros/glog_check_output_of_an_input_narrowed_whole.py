#!/usr/bin/python3
"""Repro of a glog_check of qynetp (found by the graph generator, minimised).
Check failed: onames.size() == onames_user.size()

The net (fp32), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(18000344)
    
        def forward(self, v0, v1):
            v2 = v0.view([3])
            v3 = v1.narrow(-1, 0, 1)
            return (v2, v3)
Run: /usr/bin/python3 glog_check_output_of_an_input_narrowed_whole.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 18000344, "inputs": [[3, 1, 1, 1], [1]], "nodes": [{"op": "reshape", "args": [0], "attrs": {"seed": 56487099, "rank": 1, "neg": false, "k": 0}}, {"op": "slice", "args": [1], "attrs": {"d": -1, "b": 0.8505809736859659, "e": 0.6967184175580183, "s": 1, "neg": false, "k": "narrow"}}], "outputs": [2, 3], "input_seed": 344}', "fp32"))
