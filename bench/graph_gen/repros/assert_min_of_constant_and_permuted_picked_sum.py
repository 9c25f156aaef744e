#!/usr/bin/python3
"""Repro of a assert of qynetp (found by the graph generator, minimised).
ASSERT firmware_core/src/main_control/dynamic_layer_check_hook: local_output_hook: 546: 0 / ASSERT info: none.

The net (fp32), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(1000208)
            self.register_buffer('c_3', torch.tensor(1.7))
            self.register_buffer('c_4', torch.randn([31, 1], generator=g) * 1)
    
        def forward(self, v0):
            v1 = v0[(v0.select(-1, 0) > v0.select(-1, 0).mean())].sum(0, keepdim=True)
            v2 = v1.permute([1, 0])
            v3 = (v2 / self.c_3)
            v4 = torch.min(self.c_4, v3)
            return (v4,)
Run: /usr/bin/python3 assert_min_of_constant_and_permuted_picked_sum.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '/work/wt/gen/bench/graph_gen') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 1000208, "inputs": [[2, 1, 1, 31]], "nodes": [{"op": "index_rows", "args": [0], "attrs": {"mean": true}}, {"op": "permute", "args": [1], "attrs": {"seed": 237103140}}, {"op": "div", "args": [2], "attrs": {"k": "bcast_param", "bshape": [], "c": -0.19}}, {"op": "min", "args": [3], "attrs": {"k": "swap_bcast", "bshape": [31, 1], "c": -1.449}}], "outputs": [4], "input_seed": 208}', "fp32"))
