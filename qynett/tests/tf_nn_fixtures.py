"""Graphs and reference values of the network-layer converter tests, made in
one run of the venv's TensorFlow (graph mode).

Usage: tf_nn_fixtures.py OUTDIR. Writes NAME.pb, NAME.in.<input>.npy and
NAME.<tensor>.npy as tf_fixtures.py does; channels-first graphs (whose
convolutions TensorFlow's CPU kernels do not run) get the values of their
channels-last twin, transposed. window_table.txt holds, for each window
case, the output size TensorFlow's shape inference gives (-1 when it
refuses the node)."""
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
tf1.disable_eager_execution()
out = sys.argv[1]
rng = np.random.RandomState(11)


def safe(name):
    return name.replace(":", "_").replace("/", "_")


def write_case(name, graph, feeds, tensors, values=None):
    with open(os.path.join(out, name + ".pb"), "wb") as f:
        f.write(graph.as_graph_def().SerializeToString())
    for k, v in feeds.items():
        np.save(os.path.join(out, "%s.in.%s.npy" % (name, k)), v)
    if values is None:
        config = tf1.ConfigProto(intra_op_parallelism_threads=1, inter_op_parallelism_threads=1)
        with tf1.Session(graph=graph, config=config) as sess:
            feed = {graph.get_tensor_by_name(k + ":0"): v for k, v in feeds.items()}
            values = sess.run([graph.get_tensor_by_name(t + ":0") for t in tensors], feed)
    for t, v in zip(tensors, values):
        np.save(os.path.join(out, "%s.%s.npy" % (name, safe(t))), np.asarray(v))
    return values


def nhwc_to_nchw(v):
    return np.ascontiguousarray(np.transpose(v, (0, 3, 1, 2)))


# ---- window table: one graph, one node per case, output sizes by shape
# inference (a 1-wide width axis keeps the case on the height alone).
rows = []
g = tf.Graph()
with g.as_default():
    filters = {k: (tf.zeros([k, 1, 2, 3]), tf.zeros([k, 1, 2, 1])) for k in range(1, 6)}
    for op in ("Conv2D", "DepthwiseConv2dNative", "MaxPool", "AvgPool"):
        for pad in ("SAME", "VALID"):
            for n in range(1, 20):
                x = tf1.placeholder(tf.float32, [1, n, 1, 2])
                for k in range(1, 6):
                    for s in range(1, 5):
                        for d in ((1, 2) if op in ("Conv2D", "DepthwiseConv2dNative") else (1,)):
                            try:
                                if op == "Conv2D":
                                    y = tf.raw_ops.Conv2D(input=x, filter=filters[k][0],
                                                          strides=[1, s, 1, 1], padding=pad,
                                                          dilations=[1, d, 1, 1])
                                elif op == "DepthwiseConv2dNative":
                                    y = tf.raw_ops.DepthwiseConv2dNative(
                                        input=x, filter=filters[k][1],
                                        strides=[1, s, 1, 1], padding=pad, dilations=[1, d, 1, 1])
                                else:
                                    pool = tf.raw_ops.MaxPool if op == "MaxPool" else tf.raw_ops.AvgPool
                                    args = {"input" if op == "MaxPool" else "value": x}
                                    y = pool(ksize=[1, k, 1, 1], strides=[1, s, 1, 1],
                                             padding=pad, **args)
                                o = y.shape[1]
                                o = -1 if o is None else int(o)
                            except (ValueError, tf.errors.InvalidArgumentError):
                                o = -1
                            rows.append("%s %d %d %d %d %s %d" % (op, n, k, s, d, pad, o))
with open(os.path.join(out, "window_table.txt"), "w") as f:
    f.write("\n".join(rows) + "\n")

# ---- convolutions
x5 = rng.uniform(-1, 1, (1, 5, 5, 3)).astype(np.float32)
w_c = rng.uniform(-1, 1, (2, 2, 3, 4)).astype(np.float32)
w_s2 = rng.uniform(-1, 1, (3, 3, 3, 2)).astype(np.float32)
w_dil = rng.uniform(-1, 1, (3, 3, 3, 2)).astype(np.float32)
w_dw = rng.uniform(-1, 1, (3, 3, 3, 2)).astype(np.float32)


def conv_graph(fmt):
    g = tf.Graph()
    with g.as_default():
        shape = [1, 5, 5, 3] if fmt == "NHWC" else [1, 3, 5, 5]
        x = tf1.placeholder(tf.float32, shape, name="x")

        def st(h):
            return [1, h, h, 1] if fmt == "NHWC" else [1, 1, h, h]
        # SAME with an odd total pad (input 5, kernel 2, stride 1).
        tf.raw_ops.Conv2D(input=x, filter=tf.constant(w_c), strides=st(1), padding="SAME",
                          data_format=fmt, name="c")
        tf.raw_ops.Conv2D(input=x, filter=tf.constant(w_s2), strides=st(2), padding="SAME",
                          data_format=fmt, name="s2")
        tf.raw_ops.Conv2D(input=x, filter=tf.constant(w_dil), strides=st(1), padding="VALID",
                          dilations=st(2), data_format=fmt, name="dil")
        tf.raw_ops.DepthwiseConv2dNative(input=x, filter=tf.constant(w_dw), strides=st(2),
                                         padding="SAME", data_format=fmt, name="dw")
    return g


conv_outs = ["c", "s2", "dil", "dw"]
vals = write_case("conv_nhwc", conv_graph("NHWC"), {"x": x5}, conv_outs)
write_case("conv_nchw", conv_graph("NCHW"), {"x": nhwc_to_nchw(x5)}, conv_outs,
           [nhwc_to_nchw(v) for v in vals])

# Weight orders: the layer's weights against numpy transposes of the filters.
np.save(os.path.join(out, "w_conv.npy"), np.ascontiguousarray(np.transpose(w_c, (3, 2, 0, 1))))
np.save(os.path.join(out, "w_dw.npy"), np.ascontiguousarray(
    np.transpose(w_dw.reshape(3, 3, 6), (2, 0, 1))))
f6 = np.arange(6, dtype=np.float32).reshape(1, 1, 2, 3)
np.save(os.path.join(out, "w_small.npy"), np.ascontiguousarray(np.transpose(f6, (3, 2, 0, 1))))
g = tf.Graph()
with g.as_default():
    x = tf1.placeholder(tf.float32, [1, 2, 3, 3], name="x")
    tf.raw_ops.Conv2D(input=x, filter=tf.constant(f6), strides=[1, 1, 1, 1], padding="VALID",
                      data_format="NCHW", name="c")
    tf.raw_ops.Conv2D(input=tf.constant(np.ones((1, 3, 3, 2), np.float32)),
                      filter=tf.constant(f6), strides=[1, 1, 1, 1], padding="VALID", name="folded")
    # A folded channels-first node: its constant data takes the layout
    # adjustment of a computed one (numpy gives the 1x1 convolution).
    d_nchw = rng.rand(1, 2, 3, 3).astype(np.float32)
    tf.raw_ops.Conv2D(input=tf.constant(d_nchw), filter=tf.constant(f6), strides=[1, 1, 1, 1],
                      padding="VALID", data_format="NCHW", name="folded_nchw")
    np.save(os.path.join(out, "folded_nchw_want.npy"),
            np.einsum("nihw,io->nohw", d_nchw, f6[0, 0]).astype(np.float32))
    x7 = tf1.placeholder(tf.float32, [1, 7, 7, 2], name="x7")
    tf.raw_ops.Conv2D(input=x7, filter=tf.zeros([3, 3, 2, 4]), strides=[1, 2, 2, 1],
                      padding="SAME", dilations=[1, 2, 2, 1], name="c7")
    # (TensorFlow's CPU kernel runs no dilated depthwise convolution.)
    tf.raw_ops.DepthwiseConv2dNative(input=x7, filter=tf.zeros([3, 3, 2, 1]),
                                     strides=[1, 2, 2, 1], padding="SAME", name="dw7")
write_case("conv_struct", g, {"x": rng.rand(1, 2, 3, 3).astype(np.float32),
                              "x7": rng.rand(1, 7, 7, 2).astype(np.float32)}, [], [])

# Refused nodes, one graph each (built, never run).
def refusal(name, build, shape=(1, 4, 4, 2), extra=None):
    g = tf.Graph()
    with g.as_default():
        build()
    feeds = {"x": np.ones(shape, np.float32)}
    feeds.update(extra or {})
    write_case("refuse_" + name, g, feeds, [], [])


def x42():
    return tf1.placeholder(tf.float32, [1, 4, 4, 2], name="x")


refusal("computed_filter", lambda: tf.raw_ops.Conv2D(
    input=x42(), filter=tf1.placeholder(tf.float32, [1, 1, 2, 2], name="w"),
    strides=[1, 1, 1, 1], padding="SAME", name="y"), extra={"w": np.ones([1, 1, 2, 2], np.float32)})
refusal("explicit", lambda: tf.raw_ops.Conv2D(
    input=x42(), filter=tf.zeros([1, 1, 2, 2]), strides=[1, 1, 1, 1], padding="EXPLICIT",
    explicit_paddings=[0, 0, 1, 1, 1, 1, 0, 0], name="y"))
refusal("explicit_dw", lambda: tf.raw_ops.DepthwiseConv2dNative(
    input=x42(), filter=tf.zeros([1, 1, 2, 1]), strides=[1, 1, 1, 1], padding="EXPLICIT",
    explicit_paddings=[0, 0, 1, 1, 1, 1, 0, 0], name="y"))
refusal("explicit_max", lambda: tf.raw_ops.MaxPool(
    input=x42(), ksize=[1, 2, 2, 1], strides=[1, 2, 2, 1], padding="EXPLICIT",
    explicit_paddings=[0, 0, 1, 1, 1, 1, 0, 0], name="y"))
refusal("grouped", lambda: tf.raw_ops.Conv2D(
    input=x42(), filter=tf.zeros([1, 1, 1, 4]), strides=[1, 1, 1, 1], padding="SAME", name="y"))
refusal("empty", lambda: tf.raw_ops.Conv2D(
    # Of unknown shape: TensorFlow's own shape inference refuses it.
    input=tf1.placeholder(tf.float32, None, name="x"), filter=tf.zeros([3, 3, 2, 2]),
    strides=[1, 2, 2, 1], padding="VALID", name="y"), (1, 2, 2, 2))


def bn_factor():
    x = x42()
    tf.raw_ops.FusedBatchNormV3(x=x, scale=tf.ones([2]), offset=tf.zeros([2]),
                                mean=tf.zeros([2]), variance=tf.ones([2]), is_training=False,
                                exponential_avg_factor=0.5, name="y")


refusal("avg_factor", bn_factor)
refusal("bn5d", lambda: tf.raw_ops.FusedBatchNormV3(
    x=tf1.placeholder(tf.float32, [1, 2, 2, 2, 2], name="x"), scale=tf.ones([2]),
    offset=tf.zeros([2]), mean=tf.zeros([2]), variance=tf.ones([2]), is_training=False,
    data_format="NDHWC", name="y"), (1, 2, 2, 2, 2))
# A 3-D convolution of height and width stride 16: past what 3-D
# convolutions take.
refusal("conv3d_stride16", lambda: tf.raw_ops.Conv3D(
    input=tf1.placeholder(tf.float32, [1, 2, 32, 32, 2], name="x"), filter=tf.zeros([1, 16, 16, 2, 4]),
    strides=[1, 1, 16, 16, 1], padding="VALID", name="y"), (1, 2, 32, 32, 2))
refusal("transpose_a", lambda: tf.raw_ops.MatMul(
    a=tf1.placeholder(tf.float32, [3, 4], name="x"), b=tf.zeros([3, 2]), transpose_a=True,
    name="y"), (3, 4))
refusal("adj_const", lambda: tf.raw_ops.BatchMatMulV2(
    x=tf1.placeholder(tf.float32, [2, 4, 3], name="x"), y=tf.zeros([2, 5, 3]), adj_y=True,
    name="y"), (2, 4, 3))

# ---- pooling
def pool_graph(fmt):
    g = tf.Graph()
    with g.as_default():
        shape = [1, 5, 5, 3] if fmt == "NHWC" else [1, 3, 5, 5]
        x = tf1.placeholder(tf.float32, shape, name="x")

        def v(h):
            return [1, h, h, 1] if fmt == "NHWC" else [1, 1, h, h]
        tf.raw_ops.MaxPool(input=x, ksize=v(3), strides=v(2), padding="SAME", data_format=fmt,
                           name="max")
        # Padded cells excluded from the average.
        tf.raw_ops.AvgPool(value=x, ksize=v(2), strides=v(2), padding="SAME", data_format=fmt,
                           name="avg")
        tf.raw_ops.AvgPool(value=x, ksize=v(3), strides=v(1), padding="VALID", data_format=fmt,
                           name="avgv")
        tf.raw_ops.MaxPool(input=x, ksize=v(1), strides=v(2), padding="VALID", data_format=fmt,
                           name="max1")
    return g


pool_outs = ["max", "avg", "avgv", "max1"]
vals = write_case("pool_nhwc", pool_graph("NHWC"), {"x": x5}, pool_outs)
write_case("pool_nchw", pool_graph("NCHW"), {"x": nhwc_to_nchw(x5)}, pool_outs,
           [nhwc_to_nchw(v) for v in vals])

# ---- batch normalisation: the three forms and the scale/offset cases
x4 = rng.uniform(-2, 2, (2, 3, 3, 4)).astype(np.float32)
mean = rng.uniform(-1, 1, 4).astype(np.float32)
var = rng.uniform(0.5, 2, 4).astype(np.float32)
scale = rng.uniform(0.5, 1.5, 4).astype(np.float32)
offset = rng.uniform(-1, 1, 4).astype(np.float32)
bn_cases = {
    "plain": (np.ones(4, np.float32), np.zeros(4, np.float32)),
    "near_one": (np.array([1, 1, np.float32(1.0000001), 1], np.float32), np.zeros(4, np.float32)),
    "neg_zero": (np.ones(4, np.float32), np.array([0, -0.0, 0, 0], np.float32)),
    "bias_only": (np.ones(4, np.float32), offset),
    "affine": (scale, offset),
}


def bn_graph(fmt):
    g = tf.Graph()
    with g.as_default():
        shape = [2, 3, 3, 4] if fmt == "NHWC" else [2, 4, 3, 3]
        x = tf1.placeholder(tf.float32, shape, name="x")
        for key, (sc, off) in bn_cases.items():
            tf.raw_ops.FusedBatchNormV3(x=x, scale=tf.constant(sc), offset=tf.constant(off),
                                        mean=tf.constant(mean), variance=tf.constant(var),
                                        epsilon=0.001, is_training=False, data_format=fmt,
                                        name="bn_" + key)
        m = tf1.placeholder(tf.float32, [4], name="m")
        tf.raw_ops.FusedBatchNormV3(x=x, scale=tf.constant(scale), offset=tf.constant(offset),
                                    mean=m, variance=tf.constant(var), epsilon=0.001,
                                    is_training=False, data_format=fmt, name="bn_computed")
        off_in = tf1.placeholder(tf.float32, [4], name="off")
        tf.raw_ops.FusedBatchNormV3(x=x, scale=tf.constant(scale), offset=off_in,
                                    mean=tf.constant(mean), variance=tf.constant(var),
                                    epsilon=0.001, is_training=False, data_format=fmt,
                                    name="bn_offset_in")
        tf.raw_ops.FusedBatchNormV3(x=x, scale=tf.constant(scale), offset=tf.constant(offset),
                                    mean=tf.zeros([0]), variance=tf.zeros([0]), epsilon=0.001,
                                    is_training=True, data_format=fmt, name="bn_train")
    return g


bn_outs = ["bn_" + k for k in bn_cases] + ["bn_computed", "bn_offset_in", "bn_train"]
bn_feeds = {"x": x4, "m": mean, "off": offset}
vals = write_case("bn_nhwc", bn_graph("NHWC"), bn_feeds, bn_outs)
write_case("bn_nchw", bn_graph("NCHW"), dict(bn_feeds, x=nhwc_to_nchw(x4)), bn_outs,
           [nhwc_to_nchw(v) for v in vals])
# A NaN in the scale is no 1.0 (converted only).
g = tf.Graph()
with g.as_default():
    x = tf1.placeholder(tf.float32, [2, 4, 3, 3], name="x")
    tf.raw_ops.FusedBatchNormV3(x=x, scale=tf.constant([1, np.nan, 1, 1], tf.float32),
                                offset=tf.zeros([4]), mean=tf.constant(mean),
                                variance=tf.constant(var), is_training=False,
                                data_format="NCHW", name="bn_nan")
    # The first form of the node takes the same converter.
    tf.raw_ops.FusedBatchNorm(x=x, scale=tf.ones([4]), offset=tf.zeros([4]),
                              mean=tf.constant(mean), variance=tf.constant(var),
                              is_training=False, data_format="NCHW", name="bn_v1")
write_case("bn_nan", g, {"x": nhwc_to_nchw(x4)}, [], [])
# Training normalises with the biased variance: a numpy oracle of it.
mu = x4.mean(axis=(0, 1, 2))
sd = np.sqrt(x4.var(axis=(0, 1, 2)) + np.float32(0.001))
np.save(os.path.join(out, "bn_train_numpy.npy"), ((x4 - mu) / sd * scale + offset).astype(np.float32))

# ---- matrix products
a43 = rng.uniform(-1, 1, (4, 3)).astype(np.float32)
g = tf.Graph()
with g.as_default():
    a = tf1.placeholder(tf.float32, [4, 3], name="a")
    b = tf1.placeholder(tf.float32, [3, 5], name="b")
    tf.raw_ops.MatMul(a=a, b=tf.constant(rng.uniform(-1, 1, (3, 5)).astype(np.float32)),
                      name="fc")
    tf.raw_ops.MatMul(a=a, b=tf.constant(rng.uniform(-1, 1, (5, 3)).astype(np.float32)),
                      transpose_b=True, name="fct")
    tf.raw_ops.MatMul(a=a, b=b, name="prod")
    p = tf1.placeholder(tf.float32, [2, 4, 3], name="p")
    q = tf1.placeholder(tf.float32, [2, 5, 3], name="q")
    tf.raw_ops.BatchMatMulV2(x=p, y=q, adj_y=True, name="bmm")
    tf.raw_ops.BatchMatMul(x=p, y=tf.constant(rng.uniform(-1, 1, (2, 3, 2)).astype(np.float32)),
                           name="bmmc")
write_case("matmul", g, {"a": a43, "b": rng.uniform(-1, 1, (3, 5)).astype(np.float32),
                         "p": rng.uniform(-1, 1, (2, 4, 3)).astype(np.float32),
                         "q": rng.uniform(-1, 1, (2, 5, 3)).astype(np.float32)},
           ["fc", "fct", "prod", "bmm", "bmmc"])

# ---- transposed convolution: result 8x8 from 4x4 (SAME, stride 2, kernel 3)
d4 = rng.uniform(-1, 1, (1, 4, 4, 3)).astype(np.float32)
w_t = rng.uniform(-1, 1, (3, 3, 2, 3)).astype(np.float32)  # [kh, kw, out, in]


def deconv_graph(fmt):
    g = tf.Graph()
    with g.as_default():
        shape = [1, 4, 4, 3] if fmt == "NHWC" else [1, 3, 4, 4]
        x = tf1.placeholder(tf.float32, shape, name="x")
        sizes = tf1.placeholder(tf.int32, [4], name="sizes")
        st = [1, 2, 2, 1] if fmt == "NHWC" else [1, 1, 2, 2]
        tf.raw_ops.Conv2DBackpropInput(input_sizes=sizes, filter=tf.constant(w_t),
                                       out_backprop=x, strides=st, padding="SAME",
                                       data_format=fmt, name="t")
    return g


vals = write_case("deconv_nhwc", deconv_graph("NHWC"),
                  {"x": d4, "sizes": np.array([1, 8, 8, 2], np.int32)}, ["t"])
write_case("deconv_nchw", deconv_graph("NCHW"),
           {"x": nhwc_to_nchw(d4), "sizes": np.array([1, 2, 8, 8], np.int32)}, ["t"],
           [nhwc_to_nchw(vals[0])])
# The converter hands [in][out][kh][kw]; the core keeps the convolution's
# [out][in][kh][kw] of it.
np.save(os.path.join(out, "w_deconv.npy"), np.ascontiguousarray(np.transpose(w_t, (2, 3, 0, 1))))
g = tf.Graph()
with g.as_default():
    x = tf1.placeholder(tf.float32, [1, 3, 3, 3], name="x")
    tf.raw_ops.Conv2DBackpropInput(input_sizes=tf.constant([1, 3, 3, 2]), filter=tf.constant(f6),
                                   out_backprop=x, strides=[1, 1, 1, 1], padding="VALID",
                                   name="t")
write_case("deconv_small", g, {"x": rng.rand(1, 3, 3, 3).astype(np.float32)}, [], [])

# ---- LRN (radius 2, alpha 1e-4, beta 0.5, bias 2)
l6 = rng.uniform(-2, 2, (1, 3, 3, 7)).astype(np.float32)
g = tf.Graph()
with g.as_default():
    x = tf1.placeholder(tf.float32, [1, 3, 3, 7], name="x")
    tf.raw_ops.LRN(input=x, depth_radius=2, bias=2.0, alpha=1e-4, beta=0.5, name="lrn")
write_case("lrn", g, {"x": l6}, ["lrn"])
with open(os.path.join(out, "lrn.alpha.hex"), "w") as f:
    f.write(struct.pack("<f", np.float32(1e-4) * np.float32(6)).hex())

# ---- 3-D forms (channels-last; the sizes of the transposed one in int64)
v5 = rng.uniform(-1, 1, (1, 4, 4, 4, 2)).astype(np.float32)
w3 = rng.uniform(-1, 1, (2, 2, 2, 2, 3)).astype(np.float32)
w3t = rng.uniform(-1, 1, (3, 3, 3, 2, 2)).astype(np.float32)  # [kd, kh, kw, out, in]
np.save(os.path.join(out, "w_conv3d.npy"), np.ascontiguousarray(np.transpose(w3, (4, 3, 0, 1, 2))))
# Handed as [in][out][kd][kh][kw], which the core keeps for the 3-D layer.
np.save(os.path.join(out, "w_deconv3d.npy"),
        np.ascontiguousarray(np.transpose(w3t, (4, 3, 0, 1, 2))))
g = tf.Graph()
with g.as_default():
    x = tf1.placeholder(tf.float32, [1, 4, 4, 4, 2], name="x")
    tf.raw_ops.Conv3D(input=x, filter=tf.constant(w3), strides=[1, 1, 1, 1, 1], padding="SAME",
                      name="c3")
    tf.raw_ops.MaxPool3D(input=x, ksize=[1, 2, 2, 2, 1], strides=[1, 2, 2, 2, 1],
                         padding="VALID", name="mp3")
    tf.raw_ops.AvgPool3D(input=x, ksize=[1, 3, 3, 3, 1], strides=[1, 1, 1, 1, 1],
                         padding="SAME", name="ap3")
    tf.raw_ops.Conv3DBackpropInputV2(input_sizes=tf.constant([1, 8, 8, 8, 2], tf.int64),
                                     filter=tf.constant(w3t), out_backprop=x,
                                     strides=[1, 2, 2, 2, 1], padding="SAME", name="t3")
write_case("nd3", g, {"x": v5}, ["c3", "mp3", "ap3", "t3"])

# Dilated depthwise convolutions as TensorFlow writes them (its CPU kernel
# runs no dilated DepthwiseConv2dNative): SpaceToBatchND, the depthwise
# node, BatchToSpaceND. SAME with dilation 2 on an odd and an even extent,
# 3 with a channel multiplier of 2, and VALID.
w_dd = rng.uniform(-1, 1, (3, 3, 3, 2)).astype(np.float32)
g = tf.Graph()
with g.as_default():
    x = tf1.placeholder(tf.float32, [1, 9, 8, 3], name="x")
    for name, pad, d in (("dd2", "SAME", 2), ("dd3", "SAME", 3), ("ddv", "VALID", 2)):
        tf.identity(tf.nn.depthwise_conv2d(x, tf.constant(w_dd), [1, 1, 1, 1], pad,
                                           dilations=[d, d]), name=name)
write_case("dw_dilated", g, {"x": rng.uniform(-1, 1, (1, 9, 8, 3)).astype(np.float32)},
           ["dd2", "dd3", "ddv"])
