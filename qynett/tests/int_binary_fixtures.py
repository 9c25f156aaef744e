"""Graphs of binary element-wise nodes on int32 tensors, made in
one run of the venv's TensorFlow.

Usage: int_binary_fixtures.py OUTDIR. For each case NAME: NAME.pb, the feeds
as NAME.in.<input>.npy and TensorFlow's values of the listed outputs as
NAME.<output>.npy."""
import os
import sys

os.environ.setdefault("TF_CPP_MIN_LOG_LEVEL", "2")
# TensorFlow's oneDNN kernels off, as in qynett and its tests
# (qynett/tools/tf_environment.cpp): the values are those of the kernels
# the C++ side runs, on any CPU.
os.environ["TF_ENABLE_ONEDNN_OPTS"] = "0"
import numpy as np
import tensorflow as tf

tf1 = tf.compat.v1
tf1.disable_eager_execution()
out = sys.argv[1]
rng = np.random.default_rng(1291)


def case(name, build):
    g = tf.Graph()
    with g.as_default():
        feeds, outs = build()
    with open(os.path.join(out, name + ".pb"), "wb") as f:
        f.write(g.as_graph_def().SerializeToString())
    with open(os.path.join(out, name + ".outputs"), "w") as f:
        f.write("\n".join(outs) + "\n")
    with open(os.path.join(out, name + ".inputs"), "w") as f:
        f.write("\n".join(feeds) + "\n")
    with tf1.Session(graph=g) as sess:
        fd = {g.get_tensor_by_name(k + ":0"): v for k, v in feeds.items()}
        for k, v in feeds.items():
            np.save(os.path.join(out, "%s.in.%s.npy" % (name, k)), v)
        vals = sess.run([g.get_tensor_by_name(t + ":0") for t in outs], fd)
        for t, v in zip(outs, vals):
            np.save(os.path.join(out, "%s.%s.npy" % (name, t)), np.asarray(v))


def ints(*shape, lo=-40, hi=40):
    return rng.integers(lo, hi, shape).astype(np.int32)


def ph(name, shape, dtype=tf.int32):
    return tf1.placeholder(dtype, shape, name=name)


def tensors():
    # Two int32 tensors of one shape (one item: the layer stays a broadcast
    # one until the chip rules make it element-wise), a constant row, a scalar.
    a, b = ph("a", [1, 6, 4]), ph("b", [1, 6, 4])
    tf.raw_ops.AddV2(x=a, y=b, name="add")
    tf.raw_ops.Mul(x=a, y=b, name="mul")
    tf.raw_ops.Sub(x=a, y=b, name="sub")
    row = tf.constant(np.array([3, -5, 11, 0], np.int32))
    tf.raw_ops.AddV2(x=a, y=row, name="add_row")
    tf.raw_ops.Mul(x=row, y=b, name="mul_row")
    tf.raw_ops.Sub(x=a, y=tf.constant(-9), name="sub_k")
    return {"a": ints(1, 6, 4), "b": ints(1, 6, 4)}, [
        "add", "mul", "sub", "add_row", "mul_row", "sub_k"]


def after_pad():
    # The layer that failed first: arithmetic on an int32 PadV2.
    x = ph("x", [1, 3, 4, 2])
    p = tf.raw_ops.PadV2(input=x, paddings=tf.constant([[0, 0], [1, 1], [0, 2], [0, 0]]),
                         constant_values=tf.constant(7), name="padded")
    y = tf.raw_ops.AddV2(x=p, y=p, name="twice")
    tf.raw_ops.Mul(x=y, y=tf.constant(np.array([2, -3], np.int32)), name="scaled")
    return {"x": ints(1, 3, 4, 2)}, ["padded", "twice", "scaled"]


def floor_div():
    # Floor division and remainder of int32 tensors, negative operands and
    # divisors of both signs (no zero divisor: TensorFlow's value is an error).
    a, b = ph("a", [1, 6, 4]), ph("b", [1, 6, 4])
    tf.raw_ops.FloorDiv(x=a, y=b, name="fdiv")
    tf.raw_ops.FloorMod(x=a, y=b, name="fmod")
    tf.raw_ops.FloorDiv(x=a, y=tf.constant(-7), name="fdiv_k")
    d = ints(1, 6, 4, lo=1, hi=9) * np.where(rng.integers(0, 2, (1, 6, 4)) > 0, 1, -1)
    return {"a": ints(1, 6, 4, lo=-100, hi=100), "b": d.astype(np.int32)}, [
        "fdiv", "fmod", "fdiv_k"]


def equal_uint8():
    # Comparisons of uint8 tensors (an image's bytes), cast to int32.
    a, b = ph("a", [1, 6, 4], tf.uint8), ph("b", [1, 6, 4], tf.uint8)
    tf.cast(tf.raw_ops.Equal(x=a, y=b), tf.int32, name="eq")
    tf.cast(tf.raw_ops.Equal(x=a, y=tf.constant(200, tf.uint8)), tf.int32, name="eq_k")
    x = rng.integers(0, 256, (1, 6, 4)).astype(np.uint8)
    y = np.where(rng.integers(0, 2, (1, 6, 4)) > 0, x, rng.integers(0, 256, (1, 6, 4))).astype(
        np.uint8)
    x[0, 0, :2] = 200
    return {"a": x, "b": y}, ["eq", "eq_k"]


def edges():
    # Sums, differences and products past the int32 range, which TensorFlow
    # wraps modulo 2^32; a batch of 2 at a prime size and at size 1, the
    # second item uniform over the whole range.
    lo, hi = np.iinfo(np.int32).min, np.iinfo(np.int32).max
    pairs = [(lo, -1), (hi, 1), (lo, lo), (hi, hi), (lo, hi), (-1, lo), (0, lo), (1 << 16, 1 << 16),
             (46341, 46341), (hi, -1), (lo, 1), (-1, -1), (hi, 2)]
    a = np.empty((2, 13), np.int64)
    b = np.empty((2, 13), np.int64)
    a[0], b[0] = zip(*pairs)
    a[1], b[1] = rng.integers(lo, hi, (2, 13), endpoint=True)
    feeds = {"a": a.astype(np.int32), "b": b.astype(np.int32),
             "c": np.array([[lo], [hi]], np.int32), "d": np.array([[-1], [hi]], np.int32)}
    a, b, c, d = ph("a", [2, 13]), ph("b", [2, 13]), ph("c", [2, 1]), ph("d", [2, 1])
    outs = []
    for name, op in (("add", tf.raw_ops.AddV2), ("sub", tf.raw_ops.Sub), ("mul", tf.raw_ops.Mul)):
        op(x=a, y=b, name=name + "_e")
        op(x=c, y=d, name=name + "_1")
        op(x=a, y=c, name=name + "_bc")
        outs += [name + "_e", name + "_1", name + "_bc"]
    tf.raw_ops.AddV2(x=a, y=tf.constant(hi), name="add_k")
    tf.raw_ops.Sub(x=tf.constant(lo), y=a, name="sub_k")
    tf.raw_ops.Mul(x=a, y=tf.constant(1 << 16), name="mul_k")
    return feeds, outs + ["add_k", "sub_k", "mul_k"]


case("itensors", tensors)
case("ifloordiv", floor_div)
case("iequal_u8", equal_uint8)
case("iafterpad", after_pad)
case("iedges", edges)
open(os.path.join(out, "done"), "w").close()
