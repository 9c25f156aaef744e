#!/usr/bin/python3
"""Repro of a assert of qynetp (found by the graph generator, minimised).
ins[0]->is_neuron() / ASSERT info: none.

The net (fp32), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(16000193)
    
        def forward(self, v0, v1):
            v2 = torch.where((torch.arange(v0.size(-1)) < (torch.arange(v0.size(-2)) + 1).view(v0.size(-2), 1)), v0, torch.tensor(-1.0))
            v3 = F.max_pool2d(v2, 2, 2, 1, ceil_mode=False)
            return (v3,)
Run: /usr/bin/python3 assert_ins_is_neuron.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 16000193, "inputs": [[1, 1, 1, 1], [1, 1, 1, 1]], "nodes": [{"op": "where", "args": [0], "attrs": {"k": "size", "form": 1}}, {"op": "pool", "args": [2], "attrs": {"kind": "max", "k": 2, "s": 2, "p": 1, "ceil": false, "o": [1, 1]}}], "outputs": [3], "input_seed": 193}', "fp32"))
