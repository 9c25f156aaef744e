#!/usr/bin/python3
"""Repro of a assert of qynetp (found by the graph generator, minimised).
ASSERT firmware_core/src/global_layer/nodechip_arg_parallel: nodechip_arg_parallel: 535: dtype == DT_FP32 || dtype == DT_FP16 || dtype == DT_BFP16 || dtype == DT_INT8 || dtype == DT_UINT8 / ASSERT inf

The net (fp32), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(18000115)
    
        def forward(self, v0, v1):
            v2 = torch.argmin(v1, -1, keepdim=True)
            return (v2,)
Run: /usr/bin/python3 assert_argmin_of_int.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 18000115, "inputs": [[1, 1], [1, 1]], "nodes": [{"op": "reduce", "args": [1], "attrs": {"d": -1, "keep": true, "k": "argmin"}}], "outputs": [2], "input_seed": 115, "input_types": ["f", "i"]}', "fp32"))
