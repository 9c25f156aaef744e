#!/usr/bin/python3
"""Repro of a assert of qynetp (found by the graph generator, minimised).
ASSERT firmware_core/src/main_control/dynamic_layer_check_hook: global_output_hook: 437: 0 / ASSERT info: none.

The net (fp32), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(4000988)
            self.register_buffer('w_4', torch.randn([1], generator=g) * 0.5 + 1.0)
            self.register_buffer('b_4', torch.randn([1], generator=g) * 0.1)
    
        def forward(self, v0, v1):
            v2 = torch.masked_select(v0, (v0 > 0.8)).sum(0, keepdim=True)
            v3 = torch.arange(v1.size(-2))
            v4 = F.layer_norm(v2, [1], self.w_4, self.b_4)
            return (v2, v3, v4)
Run: /usr/bin/python3 assert_layer_norm_of_one_picked_sum_global.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 4000988, "inputs": [[15, 63, 5], [1, 1]], "nodes": [{"op": "masked_select", "args": [0], "attrs": {"t": 0.8, "red": true}}, {"op": "arange", "args": [1], "attrs": {"d": -2, "k": 2}}, {"op": "norm", "args": [2], "attrs": {"k": "layer", "g": 4}}], "outputs": [2, 3, 4], "input_seed": 988, "input_types": ["f", "i"]}', "fp32"))
