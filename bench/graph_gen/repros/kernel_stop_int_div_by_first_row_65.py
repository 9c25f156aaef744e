#!/usr/bin/python3
"""Repro of a kernel_stop of qynetp (found by the graph generator, minimised).
firmware_core/src/global_layer/nodechip_bcbinary:244: nodechip_bcbinary_fp: Assertion "fold_shapes(A_shape, B_shape, A_dims, B_dims, &a, &b) == kFolded" failed.

The net (bf16), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(92000576)
    
        def forward(self, v0, v1, v2):
            v3 = v2.narrow(-2, 0, 1)
            v4 = (v2 / (v3.abs() + 1))
            v5 = v4.narrow(-1, 8, 52)
            return (v5,)
Run: /usr/bin/python3 kernel_stop_int_div_by_first_row_65.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 92000576, "inputs": [[5, 1, 6, 1, 1], [5, 1, 6, 1, 1], [2, 65]], "nodes": [{"op": "slice", "args": [2], "attrs": {"d": -2, "b": 0.3187889453219976, "e": 0.33239594320654126, "s": 1, "neg": true, "k": "narrow"}}, {"op": "int_div", "args": [2, 3], "attrs": {}}, {"op": "slice", "args": [4], "attrs": {"d": -1, "b": 0.13298997359778883, "e": 0.9155323656923826, "s": 3, "neg": true, "k": "narrow"}}], "outputs": [5], "input_seed": 576, "input_types": ["f", "f", "i"]}', "bf16"))
