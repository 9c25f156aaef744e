#!/usr/bin/python3
"""Repro of a late_stop of qynetp (found by the graph generator, minimised).
dynamic run output 24 of layer layer_id=19 type=QYNET_RESHAPE name=24@reshape: the run wrote the shape [1], the reference keeps more of [13]

The net (fp32), as the module the run traces:

    import torch
    import torch.nn.functional as F
    
    
    class Net(torch.nn.Module):
        def __init__(self):
            super().__init__()
            g = torch.Generator().manual_seed(3000415)
    
        def forward(self, v0, v1):
            v2 = (v1 * 4.0).int()
            v3 = v2[9:10:2]
            v4 = (v3 / (v2.abs() + 1))
            return (v4,)
Run: /usr/bin/python3 late_stop_int_slice_over_ints_quotient.py [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), '') if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main('{"seed": 3000415, "inputs": [[2, 3, 13, 13], [13]], "nodes": [{"op": "cast", "args": [1], "attrs": {"to": "int"}}, {"op": "slice", "args": [2], "attrs": {"d": -1, "b": 0.7656714972835339, "e": 0.17294222635494963, "s": 2, "neg": false, "k": "slice"}}, {"op": "int_div", "args": [3, 2], "attrs": {}}], "outputs": [4], "input_seed": 415}', "fp32"))
