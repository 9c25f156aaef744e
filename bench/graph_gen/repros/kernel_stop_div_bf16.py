#!/usr/bin/python3
"""Repro of a kernel_stop of qynetp (found by the graph generator, minimised).
firmware_core/src/global_layer/nodechip_bcbinary:144: binary_fp_slice: Assertion "dtype == DT_FP32" failed.

The net (bf16), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(1000067)
    
        def forward(self, v0):
            v1 = (v0 / (v0.abs() + 1.0))
            return (v1,)
Run: /usr/bin/python3 kernel_stop_div_bf16.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 1000067, "inputs": [[1, 1, 1, 1]], "nodes": [{"op": "div2", "args": [0, 0], "attrs": {}}], "outputs": [1], "input_seed": 67}', "bf16"))
