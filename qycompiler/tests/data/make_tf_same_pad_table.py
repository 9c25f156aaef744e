#!/usr/bin/python3
"""Writes tf_same_pad_table.txt: TensorFlow's SAME padding of one axis.

TensorFlow (tf.nn.conv2d / max_pool with padding="SAME", dilation 1) gives
    out        = ceil(in / stride)
    pad_total  = max((out - 1) * stride + kernel - in, 0)
    pad_before = pad_total // 2, pad_after = pad_total - pad_before
Rows: in stride kernel out pad_before pad_after, for in 1-19, kernel 1-5,
stride 1-4. Run it from this folder to regenerate the table.
"""
import numpy as np

rows = []
for size in range(1, 20):
    for stride in range(1, 5):
        for kernel in range(1, 6):
            out = int(np.ceil(size / stride))
            total = max((out - 1) * stride + kernel - size, 0)
            rows.append((size, stride, kernel, out, total // 2, total - total // 2))
with open("tf_same_pad_table.txt", "w") as f:
    f.write("# in stride kernel out pad_before pad_after (TensorFlow SAME, dilation 1)\n")
    for r in rows:
        f.write(" ".join(str(v) for v in r) + "\n")
