#!/usr/bin/python3
"""Repro of a check_stop of qynetp (found by the graph generator, minimised).
dynamic run tensor '28' of layer '28 from aten::sum at net_source:12:0' (QYNET_REDUCE_FULL): 7 of 7 elements beyond |got - exp| <= 1.8124e-05 * 9.41959 + 1e-05 * |exp|, first at index 0: exp 9.4195880

The net (bf16), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(42000203)
    
        def forward(self, v0, v1):
            v2 = (v1 / (v1.abs() + 1.0))
            v3 = v2[(v2.select(-1, 0) > v2.select(-1, 0).mean())].sum(0, keepdim=True)
            return (v3,)
Run: /usr/bin/python3 check_stop_picked_rows_sum_dynamic_bf16.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 42000203, "inputs": [[1, 3, 11, 7], [2, 3, 11, 7]], "nodes": [{"op": "div2", "args": [1, 1], "attrs": {}}, {"op": "index_rows", "args": [2], "attrs": {"mean": true}}], "outputs": [3], "input_seed": 203}', "bf16"))
