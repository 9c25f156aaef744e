#!/usr/bin/python3
"""Repro of a assert of qynetp (found by the graph generator, minimised).
ASSERT firmware_core/src/atomic/atomic_tensor_arithmetic_gen_cmd: atomic_tensor_arithmetic_gen_cmd: 150: C < (((int)1) << 16) && (C > 0) / ASSERT info: none.

The net (fp32), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(5000133)
    
        def forward(self, v0, v1):
            v2 = v1.masked_fill((torch.arange(v1.size(-1))[None, :] > torch.arange(v1.size(-2))[:, None]), -3.4028234663852886e+38)
            return (v2,)
Run: /usr/bin/python3 assert_masked_fill_65536_rows_causal_mask.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 5000133, "inputs": [[1, 1, 1], [65536, 2, 1]], "nodes": [{"op": "masked_fill", "args": [1], "attrs": {"src": "size", "form": 0, "bshape": [], "fill": "min", "inplace": false}}], "outputs": [2], "input_seed": 133}', "fp32"))
