#!/usr/bin/python3
"""Repro of a kernel_stop of qynetp (found by the graph generator, minimised).
firmware_core/src/global_layer/nodechip_bcbinary:97: binary_fp_slice: Assertion "dtype == DT_FP32" failed.

The net (bf16), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(42001014)
            self.register_buffer('w_5', torch.randn([7, 8], generator=g) * 0.353553)
            self.register_buffer('b_5', torch.randn([7], generator=g) * 0.1)
    
        def forward(self, v0):
            v1 = F.avg_pool1d(v0, 2, 2, 0, ceil_mode=False)
            v2 = v1.transpose(-2, -2)
            v3 = v2[9:10:3]
            v4 = torch.le(v3, v3)
            v5 = torch.matmul(v2, self.w_5.t())
            v6 = torch.sigmoid(v5)
            v7 = v1.unsqueeze(3)
            v8 = torch.eq(v3, 0.0)
            v9 = (v1 / (v2.abs() + 1.0))
            v10 = (v5 / (v5.abs() + 1.0))
            return (v2, v4, v6, v7, v8, v9, v10)
Run: /usr/bin/python3 kernel_stop_broadcast_div_bf16.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 42001014, "inputs": [[16, 65, 17]], "nodes": [{"op": "pool", "args": [0], "attrs": {"kind": "avg", "k": 2, "s": 2, "p": 0, "ceil": false, "o": [2, 2]}}, {"op": "transpose", "args": [1], "attrs": {"d0": -2, "d1": -2}}, {"op": "slice", "args": [2], "attrs": {"d": -3, "b": 0.5762673854467651, "e": 0.5472930999523338, "s": 3, "neg": false, "k": "slice"}}, {"op": "compare2", "args": [3, 3], "attrs": {"op": "le"}}, {"op": "linear", "args": [2], "attrs": {"out": 7, "k": "matmul"}}, {"op": "sigmoid", "args": [5], "attrs": {}}, {"op": "unsqueeze", "args": [1], "attrs": {"d": 3}}, {"op": "compare", "args": [3], "attrs": {"op": "eq", "c": 0.0}}, {"op": "div2", "args": [1, 2], "attrs": {}}, {"op": "div", "args": [5], "attrs": {"k": "same", "bshape": [], "c": -1.372}}], "outputs": [2, 4, 6, 7, 8, 9, 10], "input_seed": 14}', "bf16"))
