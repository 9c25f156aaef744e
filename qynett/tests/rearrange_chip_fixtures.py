"""Graphs of the rearrangement compile tests (batch to space and gather-nd
at the QY7104X kernels' edges), made by the venv's TensorFlow. Usage:
rearrange_chip_fixtures.py OUTDIR.

NAME.pb is a frozen GraphDef with input "x" and output "y" and NAME.in.x.npy
its feed; the compile's result check takes TensorFlow's values of the graph
from the front end's own run."""
import os
import sys

os.environ.setdefault("TF_CPP_MIN_LOG_LEVEL", "2")
os.environ["TF_ENABLE_ONEDNN_OPTS"] = "0"
import numpy as np
import tensorflow as tf

out = sys.argv[1]
rng = np.random.RandomState(236)
tf1 = tf.compat.v1
tf1.disable_eager_execution()


def save(name, g, feed):
    with open(os.path.join(out, name + ".pb"), "wb") as f:
        f.write(g.as_graph_def().SerializeToString())
    np.save(os.path.join(out, name + ".in.x.npy"), feed)


# Batch to space of a block 1365 and 1366 columns wide (the kernel lays a
# block's columns of an element side by side in a third of a lane), batch
# 1 and 2 of the result.
for bw, n in ((1365, 1), (1365, 2), (1366, 1)):
    g = tf.Graph()
    with g.as_default():
        x = tf1.placeholder(tf.float32, [bw * n, 1, 2, 3], name="x")
        b = tf.raw_ops.BatchToSpaceND(input=x, block_shape=tf.constant([1, bw]),
                                      crops=tf.constant([[0, 0], [0, 1]]))
        tf.identity(b * 2.0 + 1.0, name="y")
    save("b2s_%d_n%d" % (bw, n), g, rng.randn(bw * n, 1, 2, 3).astype(np.float32))

# A batch that is no multiple of the block's product (TensorFlow refuses it
# when the graph runs; the placeholder leaves the batch open so the graph
# can be built at all).
g = tf.Graph()
with g.as_default():
    x = tf1.placeholder(tf.float32, [None, 1, 2, 3], name="x")
    b = tf.raw_ops.BatchToSpaceND(input=x, block_shape=tf.constant([1, 2]),
                                  crops=tf.constant([[0, 0], [0, 0]]))
    tf.identity(b * 2.0 + 1.0, name="y")
save("b2s_n5_block2", g, rng.randn(5, 1, 2, 3).astype(np.float32))

# Space to batch of a padded width 3 by a block 2 columns wide.
g = tf.Graph()
with g.as_default():
    x = tf1.placeholder(tf.float32, [None, None, None, 3], name="x")
    b = tf.raw_ops.SpaceToBatchND(input=x, block_shape=tf.constant([1, 2]),
                                  paddings=tf.constant([[0, 0], [0, 1]]))
    tf.identity(b * 2.0 + 1.0, name="y")
save("s2b_w3_block2", g, rng.randn(1, 1, 2, 3).astype(np.float32))

# Gather-nd of tuples of two components, and of none (the whole params for
# each index), which the chip's gather has no form for.
for name, idx in (("gnd_pairs", [[[1, 2]], [[3, 0]], [[0, 4]]]), ("gnd_empty", np.zeros([3, 0]))):
    g = tf.Graph()
    with g.as_default():
        x = tf1.placeholder(tf.float32, [4, 5, 6], name="x")
        r = tf.raw_ops.GatherNd(params=x * 1.5, indices=tf.constant(np.array(idx, np.int32)))
        tf.identity(r + 0.5, name="y")
    save(name, g, rng.randn(4, 5, 6).astype(np.float32))

# Blocks computed from the input's values (2 x 2 whatever they are): the
# layers take the block by its tensor's name.
for name, shape in (("s2b_block_computed", [2, 4, 6, 3]), ("b2s_block_computed", [8, 2, 3, 3]),
                    ("s2b_block_const", [2, 4, 6, 3])):
    g = tf.Graph()
    with g.as_default():
        x = tf1.placeholder(tf.float32, shape, name="x")
        zero = tf.reduce_sum(tf.abs(x) * 0.0)
        block = tf.cast(tf.fill([2], 2.0) + zero, tf.int32)
        if name.endswith("const"):
            block = tf.constant([2, 2])
        if name.startswith("s2b"):
            b = tf.raw_ops.SpaceToBatchND(input=x, block_shape=block,
                                          paddings=tf.constant([[0, 0], [1, 1]]))
        else:
            b = tf.raw_ops.BatchToSpaceND(input=x, block_shape=block,
                                          crops=tf.constant([[0, 0], [1, 1]]))
        tf.identity(b * 2.0 + 1.0, name="y")
    save(name, g, rng.randn(*shape).astype(np.float32))
