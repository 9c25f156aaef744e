#!/usr/bin/python3
"""Repro of a check_stop of qynetp (found by the graph generator, minimised).
result check failed in layer_id=16 type=QYNET_RELU name=v4.1 from aten::relu_ at net_source:15:0

The net (bf16), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(82000747)
            self.register_buffer('w_2', torch.randn([2], generator=g) * 0.5 + 1.0)
            self.register_buffer('b_2', torch.randn([2], generator=g) * 0.1)
    
        def forward(self, v0, v1):
            v2 = F.layer_norm(v1, [2], self.w_2, self.b_2)
            v3 = v2.index_select(-1, torch.tensor([1]))
            v4 = v3.clone().relu_()
            v5 = (v1 + v4)
            return (v5,)
Run: /usr/bin/python3 check_stop_relu_of_layer_norm_of_two_bf16.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 82000747, "inputs": [[4, 2], [4, 2]], "nodes": [{"op": "norm", "args": [1], "attrs": {"k": "layer", "g": 1}}, {"op": "slice", "args": [2], "attrs": {"d": -1, "b": 0.7549677830630861, "e": 0.24215019916291985, "s": 2, "neg": false, "k": "index_select"}}, {"op": "relu_", "args": [3], "attrs": {}}, {"op": "add2", "args": [1, 4], "attrs": {}}], "outputs": [5], "input_seed": 747}', "bf16"))
