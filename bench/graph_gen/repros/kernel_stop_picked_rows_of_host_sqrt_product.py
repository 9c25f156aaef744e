#!/usr/bin/python3
"""Repro of a kernel_stop of qynetp (found by the graph generator, minimised).
firmware_core/src/global_layer/nodechip_masked_select:24: masked_select_v1: Assertion "0" failed.

The net (fp32), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(93000919)
    
        def forward(self, v0, v1, v2):
            v3 = torch.sqrt(v2.abs())
            v4 = (v3 * v1)
            v5 = v4[(v4.select(-1, 0) > v4.select(-1, 0).mean())].sum(0, keepdim=True)
            return (v5,)
Run: /usr/bin/python3 kernel_stop_picked_rows_of_host_sqrt_product.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 93000919, "inputs": [[1, 1, 1, 1], [1, 2, 1, 1], [2, 1]], "nodes": [{"op": "int_sqrt", "args": [2], "attrs": {}}, {"op": "mul2", "args": [3, 1], "attrs": {}}, {"op": "index_rows", "args": [4], "attrs": {"mean": true}}], "outputs": [5], "input_seed": 919, "input_types": ["f", "f", "i"]}', "fp32"))
