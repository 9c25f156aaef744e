#!/usr/bin/python3
"""A caller's mistake raises qylang.Error; the interpreter, and the next
network, go on.  Needs the _qylang module on PYTHONPATH."""
import numpy as np

import _qylang as q

q.init(q.COMPUTE_CPU)
a = q.Tensor("a", q.FLOAT32, [2, 3])
b = q.Tensor("b", q.FLOAT32, [4, 5])
a.set_data(np.ones((2, 3), np.float32))
b.set_data(np.ones((4, 5), np.float32))
y = q.Tensor("y", q.FLOAT32, [])
try:
    q.add(a, b, y)
except q.InvalidValueError as e:  # also a qylang.Error, a ValueError, a RuntimeError
    print("refused:", e)          # the check's line, "(operator binary, layer y)"
    print("operator", e.op, "layer", e.layer)
q.add(a, a, y)                    # the session is still usable
out = np.zeros((2, 3), np.float32)
y.get_data(out)
print(out.sum())
q.deinit()
