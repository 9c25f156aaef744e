"""Graphs and input files of the qynett program's tests, made in one run of
the venv's TensorFlow.

Usage: tool_fixtures.py OUTDIR. For each graph NAME: NAME.pb, its node list
as NAME.nodes (one "index op name" line per node, in the GraphDef's order),
the feeds as NAME.in.<input>.npy and TensorFlow's values of its outputs as
NAME.<output>.npy. Besides: .npy files that do not fit input x of "chain"."""
import os
import sys

os.environ.setdefault("TF_CPP_MIN_LOG_LEVEL", "2")
import numpy as np
import tensorflow as tf

tf1 = tf.compat.v1
tf1.disable_eager_execution()
out = sys.argv[1]
rng = np.random.default_rng(43105)


def f32(*shape):
    return rng.standard_normal(shape).astype(np.float32)


def case(name, build):
    g = tf.Graph()
    with g.as_default():
        feeds, outs = build()
    gd = g.as_graph_def()
    with open(os.path.join(out, name + ".pb"), "wb") as f:
        f.write(gd.SerializeToString())
    with open(os.path.join(out, name + ".nodes"), "w") as f:
        for i, n in enumerate(gd.node):
            f.write("%d %s %s\n" % (i, n.op, n.name))
    with tf1.Session(graph=g) as sess:
        fd = {g.get_tensor_by_name(k + ":0"): v for k, v in feeds.items()}
        for k, v in feeds.items():
            np.save(os.path.join(out, "%s.in.%s.npy" % (name, k)), v)
        vals = sess.run([g.get_tensor_by_name(t + ":0") for t in outs], fd)
        for t, v in zip(outs, vals):
            np.save(os.path.join(out, "%s.%s.npy" % (name, t)), np.asarray(v))


def chain():
    # Two convolutions among element-wise nodes: more than fifteen nodes.
    x = tf1.placeholder(tf.float32, [1, 5, 5, 3], name="x")
    y = tf.nn.conv2d(x, tf.constant(f32(3, 3, 3, 4)), 1, "SAME", name="conv_a")
    y = tf.nn.bias_add(y, tf.constant(f32(4)), name="bias_a")
    y = tf.nn.relu(y, name="relu_a")
    y = tf.nn.conv2d(y, tf.constant(f32(1, 1, 4, 4)), 1, "VALID", name="conv_b")
    y = tf.math.add(y, tf.constant(0.5), name="add_b")
    y = tf.math.multiply(y, tf.constant(f32(4)), name="mul_b")
    y = tf.nn.relu6(y, name="relu6_b")
    y = tf.reduce_mean(y, axis=[1, 2], name="mean")
    tf.nn.softmax(y, name="prob")
    return {"x": f32(1, 5, 5, 3)}, ["prob"]


def const_input():
    # c is a placeholder the user declares constant: the front end folds it.
    x = tf1.placeholder(tf.float32, [1, 4, 4, 3], name="x")
    c = tf1.placeholder(tf.float32, [3], name="c")
    y = tf.math.multiply(x, c * 2.0 + 1.0, name="scaled")
    tf.nn.relu(y, name="y")
    return {"x": f32(1, 4, 4, 3), "c": f32(3)}, ["y"]


def nchw():
    # One node with data_format NCHW.
    x = tf1.placeholder(tf.float32, [1, 3, 4, 4], name="x")
    y = tf.nn.bias_add(x, tf.constant(f32(3)), data_format="NCHW", name="biased")
    tf.nn.relu(y, name="y")
    return {"x": f32(1, 3, 4, 4)}, ["y"]


def pools():
    # Each pooling kind once: two of them have no explicit paddings in
    # their definition.
    x = tf1.placeholder(tf.float32, [1, 6, 6, 3], name="x")
    a = tf.nn.avg_pool2d(x, 2, 2, "SAME", name="avg")
    m = tf.nn.max_pool2d(x, 3, 1, "SAME", name="max")
    tf.math.add(a, tf.nn.max_pool2d(m, 2, 2, "VALID"), name="y")
    x3 = tf1.placeholder(tf.float32, [1, 4, 4, 4, 2], name="x3")
    tf.math.add(tf.nn.avg_pool3d(x3, 2, 2, "VALID"), tf.nn.max_pool3d(x3, 2, 2, "SAME"), name="y3")
    return {"x": f32(1, 6, 6, 3), "x3": f32(1, 4, 4, 4, 2)}, ["y", "y3"]


def twin_relu():
    # Two nodes named "Relu" once written (the second renamed below): the
    # front end takes the graph, TensorFlow's session refuses it.
    x = tf1.placeholder(tf.float32, [1, 4, 4, 3], name="x")
    y = tf.nn.relu(x, name="Relu")
    y = tf.math.multiply(y, tf.constant(2.0), name="twice")
    y = tf.nn.relu(y, name="Relu_1")
    tf.identity(y, name="y")
    return {"x": f32(1, 4, 4, 3)}, ["y"]


def pad5():
    # A 5-D PadV2: the chip's pad layer pads four dimensions.
    x = tf1.placeholder(tf.float32, [1, 2, 3, 4, 5], name="x")
    y = tf.raw_ops.PadV2(input=x, paddings=tf.constant([[0, 0], [1, 1], [0, 0], [0, 0], [0, 0]]),
                         constant_values=tf.constant(0.0), name="pad5")
    tf.identity(y, name="y")
    return {"x": f32(1, 2, 3, 4, 5)}, ["y"]


case("chain", chain)
case("pad5", pad5)
case("constin", const_input)
case("nchw", nchw)
case("twinrelu", twin_relu)
case("pools", pools)
gd = tf1.GraphDef()
with open(os.path.join(out, "twinrelu.pb"), "rb") as f:
    gd.ParseFromString(f.read())
for n in gd.node:
    if n.name == "Relu_1":
        n.name = "Relu"
    n.input[:] = ["Relu" if i == "Relu_1" else i for i in n.input]
with open(os.path.join(out, "twinrelu.pb"), "wb") as f:
    f.write(gd.SerializeToString())
# Files that do not fit input x of "chain" ([1, 5, 5, 3], fp32).
np.save(os.path.join(out, "x_int32.npy"), rng.integers(0, 9, (1, 5, 5, 3)).astype(np.int32))
np.save(os.path.join(out, "x_int64.npy"), rng.integers(0, 9, (1, 5, 5, 3)).astype(np.int64))
np.save(os.path.join(out, "x_shape.npy"), f32(1, 5, 5, 4))
open(os.path.join(out, "done"), "w").close()
