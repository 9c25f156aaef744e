#!/usr/bin/python3
"""Repro of a assert of qynetp (found by the graph generator, minimised).
ASSERT firmware_core/src/global_layer/nodechip_arg_parallel: nontrivial_arg_parallel_v2: 117: info.is_valid / ASSERT info: none.

The net (fp32), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(11000118)
    
        def forward(self, v0):
            v1 = torch.argmax(v0, -1, keepdim=True)
            return (v1,)
Run: /usr/bin/python3 assert_argmax_32761.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 11000118, "inputs": [[32761]], "nodes": [{"op": "reduce", "args": [0], "attrs": {"d": -1, "keep": true, "k": "argmax"}}], "outputs": [1], "input_seed": 118}', "fp32"))
