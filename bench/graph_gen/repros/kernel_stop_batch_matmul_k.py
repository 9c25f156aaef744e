#!/usr/bin/python3
"""Repro of a kernel_stop of qynetp (found by the graph generator, minimised).
firmware_core/src/global_layer/nodechip_batch_matmul:147: nodechip_batch_matmul_float: Assertion "(R_trans ? r[D - 1] : r[D - 2]) == K" failed.

The net (fp32), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(14000262)
    
        def forward(self, v0):
            v1 = v0.permute([0, 2, 1])
            v2 = torch.bmm(v1, v1.transpose(1, 2))
            return (v2,)
Run: /usr/bin/python3 kernel_stop_batch_matmul_k.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 14000262, "inputs": [[1, 1, 2]], "nodes": [{"op": "permute", "args": [0], "attrs": {"seed": 461269922}}, {"op": "bmm", "args": [1], "attrs": {"k": "bmm"}}], "outputs": [2], "input_seed": 262}', "fp32"))
