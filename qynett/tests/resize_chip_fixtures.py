"""Graphs of the resize compile tests (convolution, resize, convolution), made
by the venv's TensorFlow. Usage: resize_chip_fixtures.py OUTDIR.

NAME.pb is a frozen GraphDef with input "x" and output "y" and NAME.in.x.npy
its feed; the compile's result check takes TensorFlow's values of the graph
from the front end's own run."""
import os
import sys

os.environ.setdefault("TF_CPP_MIN_LOG_LEVEL", "2")
# TensorFlow's oneDNN kernels off, as in qynett and its tests
# (qynett/tools/tf_environment.cpp): the values are those of the kernels
# the C++ side runs, on any CPU.
os.environ["TF_ENABLE_ONEDNN_OPTS"] = "0"
import numpy as np
import tensorflow as tf

out = sys.argv[1]
rng = np.random.RandomState(23)
tf1 = tf.compat.v1
tf1.disable_eager_execution()

# name: (op, new size, align_corners, half_pixel_centers)
CASES = {
    "bl_half_pixel": ("ResizeBilinear", [16, 16], False, True),
    "bl_align_corners": ("ResizeBilinear", [13, 20], True, False),
    "bl_legacy": ("ResizeBilinear", [12, 20], False, False),
    "nn_twice": ("ResizeNearestNeighbor", [16, 24], False, False),
    "nn_twice_half_pixel": ("ResizeNearestNeighbor", [16, 16], False, True),
    "nn_align_corners": ("ResizeNearestNeighbor", [16, 16], True, False),
    "nn_fraction": ("ResizeNearestNeighbor", [12, 12], False, True),
}

w1 = rng.randn(3, 3, 3, 4).astype(np.float32)
b1 = rng.randn(4).astype(np.float32)
w2 = rng.randn(3, 3, 4, 2).astype(np.float32)
feed = rng.rand(1, 8, 8, 3).astype(np.float32)

for name, (op, size, ac, hp) in CASES.items():
    g = tf.Graph()
    with g.as_default():
        x = tf1.placeholder(tf.float32, [1, 8, 8, 3], name="x")
        a = tf.nn.relu(tf.nn.conv2d(x, tf.constant(w1), 1, "SAME") + tf.constant(b1))
        resize = getattr(tf.raw_ops, op)
        r = resize(images=a, size=tf.constant(size, tf.int32), align_corners=ac,
                   half_pixel_centers=hp, name="rs")
        tf.nn.conv2d(r, tf.constant(w2), 1, "SAME", name="y")
    with open(os.path.join(out, name + ".pb"), "wb") as f:
        f.write(g.as_graph_def().SerializeToString())
    np.save(os.path.join(out, name + ".in.x.npy"), feed)
