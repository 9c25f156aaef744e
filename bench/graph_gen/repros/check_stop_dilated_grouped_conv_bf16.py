#!/usr/bin/python3
"""Repro of a check_stop of qynetp (found by the graph generator, minimised).
result check failed in layer_id=0 type=QYNET_CONV name=v2.1 from aten::_convolution at net_source:13:0

The net (bf16), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(82001161)
            self.register_buffer('w_2', torch.randn([12, 1, 1, 1], generator=g) * 1)
            self.register_buffer('b_2', torch.randn([12], generator=g) * 0.1)
    
        def forward(self, v0, v1):
            v2 = F.conv2d(v1, self.w_2, self.b_2, stride=1, padding=2, dilation=2, groups=4)
            v3 = v2.index_select(-3, torch.tensor([8, 5, 2]))
            return (v3,)
Run: /usr/bin/python3 check_stop_dilated_grouped_conv_bf16.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 82001161, "inputs": [[3, 4, 7, 9], [1, 4, 1, 9]], "nodes": [{"op": "conv", "args": [1], "attrs": {"k": 1, "s": 1, "p": 2, "dil": 2, "groups": "grouped", "g": 4, "out": 3, "t": false, "op": 0}}, {"op": "slice", "args": [2], "attrs": {"d": -3, "b": 0.22229675870378676, "e": 0.708005023704049, "s": 1, "neg": false, "k": "index_select"}}], "outputs": [3], "input_seed": 161}', "bf16"))
