#!/usr/bin/python3
"""Repro of a check_stop of qynetp (found by the graph generator, minimised).
dynamic run tensor 'v4.1' of layer 'v4.1 from aten::sub at net_source:15:0' (QYNET_ELTWISE_BINARY): 1 of 10 elements beyond |got - exp| <= 0.00195312 * 1.46094 + 0.0078125 * 2^floor(log2|exp|) + 9.255

The net (bf16), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(82000660)
            self.register_buffer('c_1', torch.randn([1, 1], generator=g) * 1)
    
        def forward(self, v0):
            v1 = (v0 - self.c_1)
            v2 = (v0 * 4.0).long()
            v3 = (v2 / (v2.abs() + 1))
            v4 = (v3 - v1)
            v5 = v4[:, 0:1:3]
            return (v5,)
Run: /usr/bin/python3 check_stop_sub_of_integer_quotient_dynamic_bf16.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 82000660, "inputs": [[5, 2]], "nodes": [{"op": "sub", "args": [0], "attrs": {"k": "bcast_param", "bshape": [1, 1], "c": 1.35}}, {"op": "cast", "args": [0], "attrs": {"to": "long"}}, {"op": "int_div", "args": [2, 2], "attrs": {}}, {"op": "sub2", "args": [3, 1], "attrs": {}}, {"op": "slice", "args": [4], "attrs": {"d": -1, "b": 0.08636926038567949, "e": 0.2954708841683749, "s": 3, "neg": false, "k": "slice"}}], "outputs": [5], "input_seed": 660}', "bf16"))
