#!/usr/bin/python3
"""Repro of a assert of qynetp (found by the graph generator, minimised).
ASSERT info: elem_num=64, type_len=4, mem_size=132

The net (bf16), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(18000233)
            self.register_buffer('w_2', torch.randn([33], generator=g) * 0.5 + 1.0)
            self.register_buffer('b_2', torch.randn([33], generator=g) * 0.1)
    
        def forward(self, v0, v1):
            v2 = F.layer_norm(v1, [33], self.w_2, self.b_2)
            return (v2,)
Run: /usr/bin/python3 assert_layer_norm_mem_size_bf16.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 18000233, "inputs": [[1, 1, 1], [33]], "nodes": [{"op": "norm", "args": [1], "attrs": {"k": "layer", "g": 2}}], "outputs": [2], "input_seed": 233}', "bf16"))
