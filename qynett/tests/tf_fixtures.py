"""Graphs and reference values of the TensorFlow front end's tests, made in
one run of the venv's TensorFlow (graph mode, v1 control flow).

Usage: tf_fixtures.py OUTDIR. For each graph NAME it writes NAME.pb (a
frozen GraphDef), and for every tensor listed in its case NAME.<tensor>.npy
with what TensorFlow computes for it under the case's feeds (the feeds
themselves as NAME.in.<input>.npy)."""
import os
import struct
import sys

os.environ.setdefault("TF_CPP_MIN_LOG_LEVEL", "2")
# TensorFlow's oneDNN kernels off, as in qynett and its tests
# (qynett/tools/tf_environment.cpp): the values are those of the kernels
# the C++ side runs, on any CPU.
os.environ["TF_ENABLE_ONEDNN_OPTS"] = "0"
import numpy as np
import tensorflow as tf

tf1 = tf.compat.v1
out = sys.argv[1]

# A TF2 SavedModel (eager, before the graph-mode cases).
class Counter(tf.Module):
    def __init__(self):
        self.v = tf.Variable(2.0)

    @tf.function(input_signature=[tf.TensorSpec([2], tf.float32)])
    def __call__(self, x):
        return x * self.v


tf.saved_model.save(Counter(), os.path.join(out, "sm_tf2"))

tf1.disable_eager_execution()
tf1.disable_control_flow_v2()


def safe(name):
    return name.replace(":", "_").replace("/", "_")


def write_case(name, graph, feeds, tensors, graph_def=None):
    gd = graph_def if graph_def is not None else graph.as_graph_def()
    with open(os.path.join(out, name + ".pb"), "wb") as f:
        f.write(gd.SerializeToString())
    config = tf1.ConfigProto(intra_op_parallelism_threads=1, inter_op_parallelism_threads=1)
    with tf1.Session(graph=graph, config=config) as sess:
        feed = {graph.get_tensor_by_name(k + ":0"): v for k, v in feeds.items()}
        # numpy's bool arrays are stored as uint8 (the tests' reader has no
        # bool), bool results as the float32 the front end hands on.
        for k, v in feeds.items():
            v = v.astype(np.uint8) if v.dtype == np.bool_ else v
            np.save(os.path.join(out, "%s.in.%s.npy" % (name, k)), v)
        if tensors:
            vals = sess.run([graph.get_tensor_by_name(t if ":" in t else t + ":0")
                             for t in tensors], feed)
            for t, v in zip(tensors, vals):
                v = np.asarray(v)
                v = v.astype(np.float32) if v.dtype == np.bool_ else v
                np.save(os.path.join(out, "%s.%s.npy" % (name, safe(t))), v)


x_val = np.arange(4, dtype=np.float32).reshape(1, 4) - 1.5

# A constant predicate: the live branch becomes an identity, the other dies.
g = tf.Graph()
with g.as_default():
    x = tf1.placeholder(tf.float32, [1, 4], name="x")
    p = tf.constant(True, name="p")
    s = tf.raw_ops.Switch(data=x, pred=p, name="s")
    y = tf.identity(s[1], name="y")
    z = tf.raw_ops.Merge(inputs=[s[0], y], name="z")
write_case("cf_const", g, {"x": x_val}, ["s:1", "y", "z"])
# The same nodes listed in reverse order.
gd = g.as_graph_def()
rev = tf1.GraphDef()
rev.versions.CopyFrom(gd.versions)
for n in reversed(gd.node):
    rev.node.add().CopyFrom(n)
write_case("cf_reversed", g, {"x": x_val}, ["s:1", "y", "z"], graph_def=rev)

# A predicate computed at run time: SWITCH and MERGE.
g = tf.Graph()
with g.as_default():
    x = tf1.placeholder(tf.float32, [1, 4], name="x")
    q = tf1.placeholder(tf.bool, [], name="q")
    s = tf.raw_ops.Switch(data=x, pred=q, name="s")
    y = tf.identity(s[1], name="y")
    z = tf.raw_ops.Merge(inputs=[s[0], y], name="z")
write_case("cf_runtime", g, {"x": x_val, "q": np.array(True)}, ["y", "z"])

# A v1 while loop whose body and condition need no arithmetic.
g = tf.Graph()
with g.as_default():
    x = tf1.placeholder(tf.float32, [1, 4], name="x")
    go = tf1.placeholder(tf.bool, [], name="go")
    r = tf1.while_loop(lambda v: go, lambda v: tf.identity(v), [x], name="loop")
    tf.identity(r, name="w")
write_case("cf_while", g, {"x": x_val, "go": np.array(False)}, ["w"])

# A v1 tf.cond whose predicate the data decides (the sign of a convolution's
# sum), each branch computing on the chip: run for a true and a false input.
g = tf.Graph()
with g.as_default():
    x = tf1.placeholder(tf.float32, [1, 6, 6, 3], name="x")
    y = tf.nn.conv2d(x, tf.constant(np.random.RandomState(8).randn(3, 3, 3, 4)
                                    .astype(np.float32)), 1, "SAME", name="conv")
    p = tf.math.greater(tf.reduce_sum(y), 0.0, name="p")
    z = tf1.cond(p, lambda: tf.nn.relu(y) * 2.0, lambda: tf.nn.sigmoid(y) + 1.0)
    tf.identity(z, name="out")
cond_x = np.random.RandomState(9).randn(1, 6, 6, 3).astype(np.float32)
for sign, case_name in ((-1.0, "cf_cond_true"), (1.0, "cf_cond_false")):
    # The sum's sign follows the input's: the two runs take the two branches.
    write_case(case_name, g, {"x": cond_x * sign}, ["p", "out"])

# A v1 tf.while_loop with a fixed trip count: its counter lives on the host.
g = tf.Graph()
with g.as_default():
    x = tf1.placeholder(tf.float32, [1, 4, 4, 2], name="x")
    _, r = tf1.while_loop(lambda i, v: i < 3, lambda i, v: (i + 1, v * 0.5 + 1.0),
                          [tf.constant(0), x])
    tf.identity(r, name="out")
write_case("cf_loop_count", g, {"x": x_val.reshape(1, 4, 1, 1) * np.ones((1, 4, 4, 2), np.float32)},
           ["out"])

# A loop whose counter is a host vector of two different values, added to
# int32 data each trip.
g = tf.Graph()
with g.as_default():
    x = tf1.placeholder(tf.int32, [1, 4, 4, 2], name="x")
    _, r = tf1.while_loop(lambda c, v: c[0] < 3, lambda c, v: (c + tf.constant([1, 2]), v * 2 + c),
                          [tf.constant([0, 5]), x])
    tf.identity(r, name="out")
write_case("cf_loop_vector", g, {"x": np.arange(32, dtype=np.int32).reshape(1, 4, 4, 2) - 9},
           ["out"])

# A loop whose predicate the data decides (the sum of the value, computed on
# the chip), run until the sum passes 100: four trips for this input.
g = tf.Graph()
with g.as_default():
    x = tf1.placeholder(tf.float32, [1, 4, 4, 2], name="x")
    r = tf1.while_loop(lambda v: tf.reduce_sum(v) < 100.0, lambda v: v * 1.5 + 0.25, [x])
    tf.identity(r, name="out")
write_case("cf_loop_data", g, {"x": np.random.RandomState(8).rand(1, 4, 4, 2).astype(np.float32)},
           ["out"])

# Pass-through nodes compiled for the chip.
g = tf.Graph()
with g.as_default():
    x = tf1.placeholder(tf.float32, [1, 3, 4, 4], name="x")
    a = tf.identity(x, name="a")
    b = tf.stop_gradient(a, name="b")
    n = tf.raw_ops.IdentityN(input=[b, x], name="n")
    tf.identity(n[1], name="c")
    with tf.control_dependencies([a]):
        tf.no_op(name="noop")
write_case("pass", g, {"x": np.random.RandomState(3).rand(1, 3, 4, 4).astype(np.float32)},
           ["a", "b", "n", "n:1", "c"])

# Creation nodes with run-time shapes.
g = tf.Graph()
with g.as_default():
    dims = tf1.placeholder(tf.int32, [2], name="dims")
    tf.raw_ops.Fill(dims=dims, value=tf.constant(2.5), name="fill")
    limit = tf1.placeholder(tf.int32, [], name="limit")
    tf.range(tf.constant(1), limit, tf.constant(2), name="range")
    v = tf1.placeholder(tf.float32, [2, 3], name="v")
    tf.raw_ops.ZerosLike(x=v, name="zeros")
    w = tf1.placeholder(tf.int32, [3], name="w")
    tf.raw_ops.OnesLike(x=w, name="ones")
write_case("create", g, {"dims": np.array([2, 3], np.int32), "limit": np.array(7, np.int32),
                         "v": np.ones((2, 3), np.float32), "w": np.array([4, 5, 6], np.int32)},
           ["fill", "range", "zeros", "ones"])

# RandomUniform of a constant shape; the block the host layer reads.
g = tf.Graph()
with g.as_default():
    tf.raw_ops.RandomUniform(shape=tf.constant([2, 3]), dtype=tf.float32, seed=7, seed2=0,
                             name="rnd")
write_case("random", g, {}, [])
g = tf.Graph()
with g.as_default():
    tf.raw_ops.RandomUniformInt(shape=tf.constant([4]), minval=tf.constant(2),
                                maxval=tf.constant(9), seed=5, seed2=0, name="rint")
write_case("random_int", g, {}, [])
g = tf.Graph()
with g.as_default():
    shp = tf1.placeholder(tf.int32, [2], name="shp")
    tf.raw_ops.RandomUniform(shape=shp, dtype=tf.float32, seed=7, seed2=0, name="rrt")
write_case("random_rt", g, {"shp": np.array([2, 3], np.int32)}, [])
with open(os.path.join(out, "random.block.hex"), "w") as f:
    f.write(struct.pack("<i8iffiq", 2, 2, 3, 0, 0, 0, 0, 0, 0, 0.0, 1.0, 0, 7).hex())

# The verification entry: int64 in, bool out, a scalar out.
g = tf.Graph()
with g.as_default():
    a = tf1.placeholder(tf.int64, [3], name="a")
    tf.identity(a, name="ai")
    bo = tf1.placeholder(tf.bool, [2], name="bo")
    tf.identity(bo, name="boi")
    tf.identity(tf.constant(3.25), name="sc")
write_case("verify", g, {"a": np.array([1, -2, 3 << 33], np.int64),
                         "bo": np.array([True, False])}, ["ai", "boi", "sc"])

# An NCHW node (never run).
g = tf.Graph()
with g.as_default():
    x = tf1.placeholder(tf.float32, [1, 2, 3, 3], name="x")
    tf.nn.bias_add(x, tf.constant([1.0, 2.0]), data_format="NCHW", name="nchw")
write_case("nchw", g, {}, [])

# A node of a type no converter takes (never run).
g = tf.Graph()
with g.as_default():
    x = tf1.placeholder(tf.float32, [1, 4], name="x")
    tf.raw_ops.Cumprod(x=x, axis=tf.constant(1), name="uns")
write_case("unsupported", g, {}, [])

# SavedModels: a v1 one with the "serve" tag, one with another tag, a TF2 one.
for tag, folder in ((tf1.saved_model.tag_constants.SERVING, "sm_serve"), ("train", "sm_train")):
    g = tf.Graph()
    with g.as_default():
        x = tf1.placeholder(tf.float32, [1, 4], name="x")
        tf.identity(x, name="y")
        with tf1.Session(graph=g) as sess:
            b = tf1.saved_model.Builder(os.path.join(out, folder))
            b.add_meta_graph_and_variables(sess, [tag])
            b.save()

