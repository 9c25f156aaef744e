#!/usr/bin/python3
"""Repro of a assert of qynetp (found by the graph generator, minimised).
ASSERT info: layer_id:20, tensor v7.1 holds 0 bytes of host data, 4 elements are read

The net (fp32), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(4000892)
    
        def forward(self, v0, v1, v2):
            v3 = F.pad(v1, [2, 1], value=0.0)
            v4 = v3.reshape([-1, 1, 1, 1, 4])
            v5 = torch.arange(v4.size(-3))
            v6 = (v5 / (v5.abs() + 1))
            v7 = F.pad(v6, [1, 2], value=0.0)
            v8 = torch.max(v7, v7)
            return (v8,)
Run: /usr/bin/python3 assert_pad_of_size_derived_values_host_data.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 4000892, "inputs": [[1, 1, 1], [1, 1], [1, 1]], "nodes": [{"op": "pad", "args": [1], "attrs": {"p": [2, 1, 0, 0], "mode": "reflect", "v": 0.0}}, {"op": "reshape", "args": [3], "attrs": {"seed": 571661540, "rank": 5, "neg": true, "k": 1}}, {"op": "arange", "args": [4], "attrs": {"d": -3, "k": 2}}, {"op": "int_div", "args": [5, 5], "attrs": {}}, {"op": "pad", "args": [6], "attrs": {"p": [1, 2, 1, 1], "mode": "reflect", "v": 0.0}}, {"op": "max", "args": [7], "attrs": {"k": "same", "bshape": [], "c": 0.171}}], "outputs": [8], "input_seed": 892, "input_types": ["f", "f", "i"]}', "fp32"))
