#!/usr/bin/python3
"""Repro of a kernel_stop of qynetp (found by the graph generator, minimised).
firmware_core/src/global_layer/nodechip_triangularize:42: nodechip_triangularize: Assertion "W <= UINT16_MAX" failed.

The net (bf16), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(18000213)
    
        def forward(self, v0):
            v1 = torch.where(torch.ones(v0.size(-2), v0.size(-1)).triu(1).bool(), v0, torch.tensor(-1.0))
            return (v1,)
Run: /usr/bin/python3 kernel_stop_triangularize_65536_bf16.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 18000213, "inputs": [[1, 65536]], "nodes": [{"op": "where", "args": [0], "attrs": {"k": "size", "form": 2}}], "outputs": [1], "input_seed": 213}', "bf16"))
