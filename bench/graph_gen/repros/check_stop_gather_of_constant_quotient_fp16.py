#!/usr/bin/python3
"""Repro of a check_stop of qynetp (found by the graph generator, minimised).
result check failed in layer_id=7 type=QYNET_CPU name=v3.1 from aten::gather at net_source:14:0

The net (fp16), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(41000123)
            self.register_buffer('c_2', torch.randn([1, 1, 1, 1], generator=g) * 1 + 3.0)
            self.register_buffer('i_3', torch.randint(0, 1, [1, 1, 1, 1], generator=g))
    
        def forward(self, v0, v1):
            v2 = (self.c_2 / (v1.abs() + 1.0))
            v3 = torch.gather(v2, -4, self.i_3)
            v4 = v3.clone().relu_()
            return (v4,)
Run: /usr/bin/python3 check_stop_gather_of_constant_quotient_fp16.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 41000123, "inputs": [[1, 1, 1, 1], [1, 1, 1, 1]], "nodes": [{"op": "div", "args": [1], "attrs": {"k": "swap_bcast", "bshape": [1, 1, 1, 1], "c": 0.349}}, {"op": "slice", "args": [2], "attrs": {"d": -4, "b": 0.027476286731527567, "e": 0.48289351175316064, "s": 1, "neg": true, "k": "gather"}}, {"op": "relu_", "args": [3], "attrs": {}}], "outputs": [4], "input_seed": 123}', "fp16"))
