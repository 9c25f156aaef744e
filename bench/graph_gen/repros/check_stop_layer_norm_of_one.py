#!/usr/bin/python3
"""Repro of a check_stop of qynetp (found by the graph generator, minimised).
result check failed in layer_id=12 type=QYNET_CONST_BINARY name=13 from aten::layer_norm at /usr/lib/python3/dist-packages/torch/nn/functional.py:2515:0

The net (fp32), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(15000122)
            self.register_buffer('w_1', torch.randn([1], generator=g) * 0.5 + 1.0)
            self.register_buffer('b_1', torch.randn([1], generator=g) * 0.1)
    
        def forward(self, v0):
            v1 = F.layer_norm(v0, [1], self.w_1, self.b_1)
            return (v1,)
Run: /usr/bin/python3 check_stop_layer_norm_of_one.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 15000122, "inputs": [[1, 7, 1]], "nodes": [{"op": "norm", "args": [0], "attrs": {"k": "layer", "g": 1}}], "outputs": [1], "input_seed": 122, "input_types": ["f"]}', "fp32"))
