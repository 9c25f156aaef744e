"""Graphs and input files of the qynett program's tests, made in one run of
the venv's TensorFlow.

Usage: tool_fixtures.py OUTDIR. For each graph NAME: NAME.pb, its node list
as NAME.nodes (one "index op name" line per node, in the GraphDef's order),
the feeds as NAME.in.<input>.npy and TensorFlow's values of its outputs as
NAME.<output>.npy. Besides: .npy files that do not fit input x of "chain", and
hostile graphs (hostile_<case>.pb)."""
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


def argmax_row(n):
    # An arg max keeps a row of its axis in local memory: 16384 elements fit.
    def build():
        x = tf1.placeholder(tf.float32, [1, n], name="x")
        tf.identity(tf.argmax(x, 1, output_type=tf.int32), name="y")
        return {"x": f32(1, n)}, ["y"]
    return build


def pad5():
    # A 5-D PadV2: the chip's pad layer pads four dimensions.
    x = tf1.placeholder(tf.float32, [1, 2, 3, 4, 5], name="x")
    y = tf.raw_ops.PadV2(input=x, paddings=tf.constant([[0, 0], [1, 1], [0, 0], [0, 0], [0, 0]]),
                         constant_values=tf.constant(0.0), name="pad5")
    tf.identity(y, name="y")
    return {"x": f32(1, 2, 3, 4, 5)}, ["y"]


def s2b_alone():
    # Space to batch that no dilated convolution reads: the chip has no
    # kernel of its own for it.
    x = tf1.placeholder(tf.float32, [2, 4, 6, 3], name="x")
    b = tf.raw_ops.SpaceToBatchND(input=x, block_shape=tf.constant([2, 2]),
                                  paddings=tf.constant([[0, 0], [1, 1]]), name="s2b")
    tf.identity(b * 2.0 + 1.0, name="y")
    return {"x": f32(2, 4, 6, 3)}, ["y"]


def hostile_base():
    # The graphs the hostile cases below change one node of.
    x = tf1.placeholder(tf.float32, [1, 6, 6, 3], name="x")
    y = tf.nn.relu(x, name="relu")
    y = tf.nn.conv2d(y, tf.constant(f32(3, 3, 3, 4), name="w"), 1, "SAME", name="conv")
    y = tf.nn.depthwise_conv2d(y, tf.constant(f32(3, 3, 4, 1)), [1, 1, 1, 1], "SAME", name="dw")
    tf.math.add(y, tf.constant(f32(4), name="c"), name="y")
    return {"x": f32(1, 6, 6, 3)}, ["y"]


def hostile_nms():
    b = tf1.placeholder(tf.float32, [6, 4], name="b")
    s = tf1.placeholder(tf.float32, [6], name="s")
    k = tf.raw_ops.NonMaxSuppressionV3(boxes=b, scores=s, max_output_size=tf.constant(3),
                                       iou_threshold=tf.constant(0.5),
                                       score_threshold=tf.constant(0.1, name="st"), name="nms")
    tf.identity(tf.gather(s, k), name="y")
    return {"b": f32(6, 4), "s": f32(6)}, ["y"]


def hostile_nchw():
    x = tf1.placeholder(tf.float32, [1, 3, 6, 6], name="x")
    y = tf.raw_ops.FusedBatchNormV3(x=x, scale=tf.constant(f32(3)), offset=tf.constant(f32(3)),
                                    mean=tf.constant(f32(3)), variance=tf.constant(np.ones(3, np.float32)),
                                    is_training=False, data_format="NCHW", name="bn")[0]
    tf.identity(y, name="y")
    return {"x": f32(1, 3, 6, 6)}, ["y"]


def typed():
    # Placeholders of three non-float types, each cast to float.
    x = tf1.placeholder(tf.int32, [1, 4, 4, 3], name="x")
    m = tf1.placeholder(tf.bool, [1, 4, 4, 3], name="m")
    u = tf1.placeholder(tf.uint8, [1, 4, 4, 3], name="u")
    y = tf.cast(x, tf.float32) * tf.cast(m, tf.float32) + tf.cast(u, tf.float32) * 0.5
    tf.identity(y, name="y")
    return {"x": rng.integers(-5, 5, (1, 4, 4, 3)).astype(np.int32),
            "m": rng.integers(0, 2, (1, 4, 4, 3)).astype(bool),
            "u": rng.integers(0, 256, (1, 4, 4, 3)).astype(np.uint8)}, ["y"]


def int_max():
    # An int32 placeholder reduced by its maximum over two axes.
    x = tf1.placeholder(tf.int32, [1, 4, 4, 3], name="x")
    tf.identity(tf.reduce_max(x, axis=[1, 2], name="max"), name="y")
    return {"x": typed_rng.integers(-50, 50, (1, 4, 4, 3)).astype(np.int32)}, ["y"]


def uint8_add():
    # A uint8 placeholder plus a uint8 constant (wrapping modulo 256).
    u = tf1.placeholder(tf.uint8, [1, 4, 4, 3], name="u")
    c = tf.constant(typed_rng.integers(0, 256, (3,)).astype(np.uint8), name="c")
    tf.identity(tf.math.add(u, c, name="add"), name="y")
    return {"u": typed_rng.integers(0, 256, (1, 4, 4, 3)).astype(np.uint8)}, ["y"]


def float_to_bool():
    # A float cast to bool: TensorFlow gives 1 for every non-zero value.
    x = tf1.placeholder(tf.float32, [1, 4, 4, 3], name="x")
    tf.identity(tf.cast(x, tf.bool, name="cast"), name="y")
    return {"x": typed_rng.uniform(-1, 1, (1, 4, 4, 3)).astype(np.float32)}, ["y"]


def int_neg():
    # An int32 placeholder negated.
    x = tf1.placeholder(tf.int32, [1, 4, 4, 3], name="x")
    tf.identity(tf.negative(x, name="neg"), name="y")
    return {"x": typed_rng.integers(-50, 50, (1, 4, 4, 3)).astype(np.int32)}, ["y"]


def uint8_max():
    # A uint8 placeholder reduced by its maximum: TensorFlow's result is
    # uint8, the compiled tensor FP32.
    u = tf1.placeholder(tf.uint8, [1, 4, 4, 3], name="u")
    tf.identity(tf.reduce_max(u, axis=[1, 2], name="max"), name="y")
    return {"u": typed_rng.integers(0, 256, (1, 4, 4, 3)).astype(np.uint8)}, ["y"]


def argmax_int64():
    # An arg-max of int64 indices, compiled as INT32.
    x = tf1.placeholder(tf.float32, [1, 4, 4, 3], name="x")
    tf.identity(tf.argmax(x, axis=3, output_type=tf.int64, name="arg"), name="y")
    return {"x": typed_rng.standard_normal((1, 4, 4, 3)).astype(np.float32)}, ["y"]


def narrow_arith():
    # int8, int16 and uint16 arithmetic and comparisons, each wrapping at
    # its width in TensorFlow; the casts from uint8 wrap too.
    u = tf1.placeholder(tf.uint8, [1, 4, 4, 3], name="u")
    a = tf.cast(u, tf.int8, name="to_int8")
    c = tf.constant(np.array([-101, 7, 93], np.int8), name="c")
    s = tf.math.subtract(a, c, name="sub8")
    m = tf.math.multiply(s, a, name="mul8")
    d = tf.math.add(m, c, name="add8")
    e = tf.math.maximum(d, tf.math.minimum(a, c, name="min8"), name="max8")
    fd = tf.math.floordiv(e, c, name="floordiv8")
    fm = tf.math.floormod(e, c, name="floormod8")
    i16 = tf.cast(u, tf.int16, name="to_int16")
    k16 = tf.constant(np.array([301, -257, 129], np.int16), name="k16")
    p16 = tf.math.multiply(tf.math.multiply(i16, i16, name="sq16"), k16, name="mul16")
    r16 = tf.math.subtract(k16, p16, name="sub16")
    u16 = tf.cast(u, tf.uint16, name="to_uint16")
    q16 = tf.math.add(tf.math.multiply(u16, u16, name="sq_u16"),
                      tf.constant(np.array([4000, 1, 65535], np.uint16)), name="add_u16")
    v16 = tf.math.subtract(tf.constant(np.array([5, 60000, 300], np.uint16)), q16, name="sub_u16")
    w16 = tf.raw_ops.Div(x=v16, y=tf.constant(np.array([7, 1, 300], np.uint16)), name="div_u16")
    g = tf.math.greater(a, c, name="gt8")
    q = tf.math.equal(fm, tf.constant(np.int8(0)), name="eq8")
    le = tf.math.less_equal(r16, tf.constant(np.int16(0)), name="le16")
    n8 = tf.math.negative(
        tf.math.minimum(a, tf.constant(np.array([-128, 0, 127], np.int8))), name="neg8")
    n16 = tf.math.negative(tf.math.subtract(r16, tf.constant(np.int16(-32768))), name="neg16")
    parts = [fd, fm, r16, w16, g, q, le, n8, n16]
    y = tf.cast(parts[0], tf.int32)
    for i, t in enumerate(parts[1:]):
        y = tf.math.add(y, tf.cast(t, tf.int32), name="sum%d" % i)
    tf.identity(y, name="y")
    return {"u": edge_rng.integers(0, 256, (1, 4, 4, 3)).astype(np.uint8)}, ["y"]


def narrow_div():
    # TensorFlow's integer Div of int8 and int16 data truncates toward zero
    # (the quotient of -128 by -1 wrapping).
    u = tf1.placeholder(tf.uint8, [1, 16, 16, 3], name="u")
    a = tf.cast(u, tf.int8, name="to_int8")
    d8 = tf.raw_ops.Div(x=a, y=tf.constant(np.array([-3, 7, -1], np.int8)), name="div8")
    i16 = tf.math.add(tf.math.multiply(tf.cast(u, tf.int16), tf.constant(np.int16(-129))),
                      tf.constant(np.int16(16000)), name="i16")
    d16 = tf.raw_ops.Div(x=i16, y=tf.constant(np.array([-181, 32767, 2], np.int16)), name="div16")
    tf.identity(tf.math.add(tf.cast(d8, tf.int32), tf.cast(d16, tf.int32)), name="y")
    return {"u": edge_rng.integers(0, 256, (1, 16, 16, 3)).astype(np.uint8)}, ["y"]


def float_to_int8():
    # A float cast to int8: TensorFlow leaves out-of-range values undefined.
    x = tf1.placeholder(tf.float32, [1, 4, 4, 3], name="x")
    tf.identity(tf.cast(x * 100.0, tf.int8, name="cast"), name="y")
    return {"x": typed_rng.uniform(-1, 1, (1, 4, 4, 3)).astype(np.float32)}, ["y"]


def int32_mul():
    # An int32 product: TensorFlow's result and the compiled tensor INT32.
    x = tf1.placeholder(tf.int32, [1, 4, 4, 3], name="x")
    tf.identity(x * 3, name="y")
    return {"x": typed_rng.integers(-50, 50, (1, 4, 4, 3)).astype(np.int32)}, ["y"]


def int32_equal():
    # A comparison of int32 values: TensorFlow's bool result, compiled FP32.
    x = tf1.placeholder(tf.int32, [1, 4, 4, 3], name="x")
    tf.identity(tf.equal(x, 3), name="y")
    return {"x": typed_rng.integers(0, 6, (1, 4, 4, 3)).astype(np.int32)}, ["y"]


def uint8_unstack():
    # The second of three outputs of an Unpack of uint8 data, reduced by
    # its maximum: every output of the node is compared as well.
    u = tf1.placeholder(tf.uint8, [1, 4, 4, 3], name="u")
    parts = tf.unstack(u, axis=3, name="us")
    tf.identity(tf.reduce_max(parts[1], axis=[1, 2]), name="y")
    return {"u": typed_rng.integers(0, 256, (1, 4, 4, 3)).astype(np.uint8)}, ["y"]


def topk_indices():
    # The int32 indices, a top-k's second output, compared as INT32 beside
    # its FP32 values.
    x = tf1.placeholder(tf.float32, [1, 4, 4, 3], name="x")
    i = tf.math.top_k(x, 2, name="tk").indices
    tf.identity(tf.cast(i, tf.float32) + 0.5, name="y")
    return {"x": typed_rng.standard_normal((1, 4, 4, 3)).astype(np.float32)}, ["y"]


# Forms the chip computes by composition, with values at their edges. Their
# own generator, so that the draws above stay as they were.
edge_rng = np.random.default_rng(43107)
I32 = np.iinfo(np.int32)


def int32_edges(shape):
    # Uniform over the whole int32 range, with both ends, 0 and +-1 in it.
    v = edge_rng.integers(I32.min, I32.max, shape, dtype=np.int64, endpoint=True)
    v.flat[:5] = [I32.min, I32.max, 0, 1, -1]
    return v.astype(np.int32)


def uint8_arith():
    # Each uint8 arithmetic member once, wrapping modulo 256 in TensorFlow.
    u = tf1.placeholder(tf.uint8, [1, 4, 4, 3], name="u")
    c = tf.constant(edge_rng.integers(1, 256, (3,)).astype(np.uint8), name="c")
    a = tf.math.subtract(u, c, name="sub")
    b = tf.math.multiply(a, u, name="mul")
    d = tf.math.add(b, c, name="add")
    e = tf.math.maximum(d, tf.math.minimum(u, c), name="max")
    f = tf.math.floordiv(e, c, name="floordiv")
    g = tf.math.floormod(e, c, name="floormod")
    h = tf.raw_ops.Div(x=e, y=c, name="div")
    tf.math.add(tf.math.add(f, g), h, name="y")
    return {"u": edge_rng.integers(0, 256, (1, 4, 4, 3)).astype(np.uint8)}, ["y"]


def int_neg_edges():
    # The negation of int32 data over its whole range: -INT_MIN wraps to
    # INT_MIN in TensorFlow.
    x = tf1.placeholder(tf.int32, [1, 4, 4, 3], name="x")
    tf.identity(tf.negative(x, name="neg"), name="y")
    return {"x": int32_edges((1, 4, 4, 3))}, ["y"]


def float_to_bool_edges():
    # Zeros of both signs, tiny and huge values, infinities.
    x = tf1.placeholder(tf.float32, [1, 4, 4, 3], name="x")
    tf.identity(tf.cast(x, tf.bool, name="cast"), name="y")
    v = edge_rng.standard_normal((1, 4, 4, 3)).astype(np.float32)
    v.flat[:12] = [0.0, -0.0, 1e-30, -1e-30, 3e38, -3e38, np.inf, -np.inf, 0.0, 1.0, -1.0, 0.0]
    return {"x": v}, ["y"]


def int_to_bool():
    # int32 data cast to bool: every non-zero value is true.
    x = tf1.placeholder(tf.int32, [1, 4, 4, 3], name="x")
    tf.identity(tf.cast(x, tf.bool, name="cast"), name="y")
    v = int32_edges((1, 4, 4, 3))
    v.flat[5:20] = 0
    return {"x": v}, ["y"]


def depth_space_wide(block, c, inversed, conv=False):
    # DepthToSpace and SpaceToDepth (channels last) whose channels pass the
    # column stride the chip's block copies carry; with `conv` after a
    # convolution on a photograph (a super-resolution net's upsampling).
    def build():
        h, w = 3, 4
        shape = [1, h * block, w * block, c] if inversed else [1, h, w, c]
        x = tf1.placeholder(tf.float32, shape, name="x")
        y = x
        if conv:
            y = tf.nn.conv2d(y, tf.constant(f32(3, 3, c, c)), 1, "SAME", name="conv")
        op = tf.nn.space_to_depth if inversed else tf.nn.depth_to_space
        tf.identity(op(y, block, name="move"), name="y")
        v = edge_rng.standard_normal(shape).astype(np.float32)
        if conv:
            try:
                from skimage import data
                img = data.astronaut()[:shape[1], :shape[2]].astype(np.float32) / 255.0
                v = np.tile(img, (1, 1, (c + 2) // 3))[None, :, :, :c].astype(np.float32)
            except ImportError:
                pass
        return {"x": v}, ["y"]
    return build


def maxpool_explicit():
    # MaxPool with explicit pads of both spatial axes, uneven on each.
    x = tf1.placeholder(tf.float32, [1, 7, 6, 3], name="x")
    tf.identity(tf.nn.max_pool2d(x, [3, 2], [2, 1], [[0, 0], [2, 1], [0, 1], [0, 0]],
                                 name="pool"), name="y")
    return {"x": edge_rng.standard_normal((1, 7, 6, 3)).astype(np.float32)}, ["y"]


def maxpool_explicit_image():
    # The same on a photograph's bytes as floats (uniform bytes where
    # skimage is missing), stride 3, pads (1, 0) and (2, 2).
    x = tf1.placeholder(tf.float32, [1, 9, 10, 3], name="x")
    tf.identity(tf.nn.max_pool2d(x, 3, 3, [[0, 0], [1, 0], [2, 2], [0, 0]], name="pool"),
                name="y")
    try:
        from skimage import data
        img = data.astronaut()[100:109, 200:210].astype(np.float32)
    except ImportError:
        img = edge_rng.integers(0, 256, (9, 10, 3)).astype(np.float32)
    return {"x": img[None]}, ["y"]


def conv_explicit():
    # Conv2D and DepthwiseConv2dNative with explicit pads, uneven, stride 2
    # and dilation 2 for the first.
    x = tf1.placeholder(tf.float32, [1, 9, 8, 3], name="x")
    w = tf.constant(edge_rng.standard_normal((3, 3, 3, 4)).astype(np.float32))
    c = tf.raw_ops.Conv2D(input=x, filter=w, strides=[1, 2, 2, 1], padding="EXPLICIT",
                          explicit_paddings=[0, 0, 2, 1, 0, 3, 0, 0], dilations=[1, 2, 2, 1],
                          name="conv")
    d = tf.constant(edge_rng.standard_normal((2, 3, 4, 1)).astype(np.float32))
    y = tf.raw_ops.DepthwiseConv2dNative(input=c, filter=d, strides=[1, 1, 1, 1],
                                         padding="EXPLICIT",
                                         explicit_paddings=[0, 0, 1, 0, 1, 1, 0, 0], name="dw")
    tf.identity(y, name="y")
    return {"x": edge_rng.standard_normal((1, 9, 8, 3)).astype(np.float32)}, ["y"]


def int_max_edges():
    # A maximum over two axes apart, rows of 21 (odd), the whole int32 range.
    x = tf1.placeholder(tf.int32, [1, 5, 3, 7], name="x")
    tf.identity(tf.reduce_max(x, axis=[1, 3], keepdims=True, name="max"), name="y")
    return {"x": int32_edges((1, 5, 3, 7))}, ["y"]


def int_min_all():
    # A minimum of every element into a scalar (a row of 210, batch 2).
    x = tf1.placeholder(tf.int32, [2, 5, 3, 7], name="x")
    tf.identity(tf.reduce_min(x, name="min"), name="y")
    return {"x": int32_edges((2, 5, 3, 7))}, ["y"]


def int_sum():
    # An int32 sum, which TensorFlow wraps and the chip adds in float.
    x = tf1.placeholder(tf.int32, [1, 4, 4, 3], name="x")
    tf.identity(tf.reduce_sum(x, axis=[1, 2], name="sum"), name="y")
    return {"x": edge_rng.integers(-50, 50, (1, 4, 4, 3)).astype(np.int32)}, ["y"]


def int_mean():
    # TensorFlow's int32 mean truncates the unwrapped sum divided.
    x = tf1.placeholder(tf.int32, [1, 4, 4, 3], name="x")
    tf.identity(tf.reduce_mean(x, axis=[1, 2], name="mean"), name="y")
    return {"x": edge_rng.integers(-50, 50, (1, 4, 4, 3)).astype(np.int32)}, ["y"]


def int_mean_edges():
    # int32 means over the whole range, whose sums pass int32: rows of 1,
    # 2, 3, 5, 7, 15 and 35 (keepdims), a whole mean into a scalar, batch 2;
    # rows all INT32_MAX and all INT32_MIN; small values whose truncated and
    # floor means differ.
    x = tf1.placeholder(tf.int32, [2, 5, 3, 7], name="x")
    means = [tf.reduce_mean(x, axis=a, keepdims=k)
             for a, k in (([1, 3], True), ([3], False), ([1], False), ([2], True), ([0], False),
                          ([1, 2], False))]
    means.append(tf.reduce_mean(x[:1], axis=[0], name="mean_one"))
    means.append(tf.reduce_mean(x, name="mean_all"))
    means.append(tf.reduce_mean(tf.math.floormod(x, 9) - 4, axis=[3], name="mean_small"))
    tf.identity(tf.concat([tf.reshape(t, [-1]) for t in means], 0), name="y")
    v = int32_edges((2, 5, 3, 7))
    v[1, :, 0, :] = I32.max
    v[1, :, 1, :] = I32.min
    return {"x": v}, ["y"]


def int_reduce_edges():
    # Sums and products of int32 data over the whole range, which
    # TensorFlow wraps at 32 bits: rows of 21 (odd) over two axes apart,
    # of 5 and of 3, a whole sum, batch 2.
    x = tf1.placeholder(tf.int32, [2, 5, 3, 7], name="x")
    sums = tf.reduce_sum(x, axis=[1, 3], keepdims=True, name="sum")
    prods = tf.reduce_prod(x, axis=[1], name="prod")
    small = tf.reduce_prod(tf.math.floormod(x, 9) - 4, axis=[1, 3], name="prod_small")
    whole = tf.reduce_sum(x, name="sum_all")
    row = tf.reduce_sum(x, axis=[2], name="sum_row")
    tf.identity(tf.concat([tf.reshape(t, [-1]) for t in (sums, prods, small, whole, row)],
                          0), name="y")
    return {"x": int32_edges((2, 5, 3, 7))}, ["y"]


def int_mean_long():
    # Rows of 70001 values over the whole range, whose remainder sums would
    # pass int32 on the way: they are split again by the row's length.
    x = tf1.placeholder(tf.int32, [2, 70001], name="x")
    tf.identity(tf.reduce_mean(x, axis=[1], name="mean"), name="y")
    return {"x": int32_edges((2, 70001))}, ["y"]


def maxpool_explicit_nchw():
    # A channels-first MaxPool with explicit pads. TensorFlow's CPU pools
    # channels-last only: its values are those of the channels-last node.
    x = tf1.placeholder(tf.float32, [1, 3, 7, 6], name="x")
    tf.identity(tf.nn.max_pool2d(x, [3, 2], [2, 1], [[0, 0], [0, 0], [2, 1], [0, 1]],
                                 data_format="NCHW", name="pool"), name="y")
    return edge_rng.standard_normal((1, 3, 7, 6)).astype(np.float32)


def case_nchw_pool():
    g = tf.Graph()
    with g.as_default():
        v = maxpool_explicit_nchw()
    name = "maxpool_explicit_nchw"
    with open(os.path.join(out, name + ".pb"), "wb") as f:
        f.write(g.as_graph_def().SerializeToString())
    np.save(os.path.join(out, name + ".in.x.npy"), v)
    with tf1.Session(graph=tf.Graph()) as sess:
        y = tf.nn.max_pool2d(tf.constant(v.transpose(0, 2, 3, 1)), [3, 2], [2, 1],
                             [[0, 0], [2, 1], [0, 1], [0, 0]])
        np.save(os.path.join(out, name + ".y.npy"), sess.run(y).transpose(0, 3, 1, 2))


# Its own generator, so that the draws of the cases above stay as they were.
typed_rng = np.random.default_rng(43106)
# The cases below: their own generator, so that the draws above stay as
# they were.
late_rng = np.random.default_rng(43109)


def narrow_unary_edges():
    # Abs, Sign and Square of int8 and Abs and Sign of int16 data holding the
    # types' ends: TensorFlow's |-128| is -128 and its squares wrap at the width.
    u = tf1.placeholder(tf.uint8, [1, 4, 4, 3], name="u")
    a = tf.cast(u, tf.int8, name="to_int8")
    w = tf.math.multiply(tf.cast(u, tf.int16, name="to_int16"), tf.constant(np.int16(256)),
                         name="w16")
    parts = [tf.math.abs(a, name="abs8"), tf.math.sign(a, name="sign8"),
             tf.math.square(a, name="square8"), tf.math.abs(w, name="abs16"),
             tf.math.sign(w, name="sign16")]
    y = tf.cast(parts[0], tf.int32)
    for i, t in enumerate(parts[1:]):
        y = tf.math.add(tf.math.multiply(y, tf.constant(3)), tf.cast(t, tf.int32), name="sum%d" % i)
    tf.identity(y, name="y")
    v = late_rng.integers(0, 256, (1, 4, 4, 3)).astype(np.uint8)
    v.flat[:6] = [128, 127, 0, 255, 1, 129]
    return {"u": v}, ["y"]


def u32(*shape):
    return late_rng.standard_normal(shape).astype(np.float32)


def unary_edges(op, dtype):
    # An integer unary op over the whole range of its type; int16 (not an
    # input type) is made of uint8 input, spread by a product that wraps.
    def build():
        if dtype == tf.int16:
            x = tf1.placeholder(tf.uint8, [1, 4, 4, 3], name="x")
            t = tf.math.multiply(tf.cast(x, tf.int16), tf.constant(np.int16(129)))
            tf.identity(op(t, name="un"), name="y")
            v = late_rng.integers(0, 256, (1, 4, 4, 3)).astype(np.uint8)
            return {"x": v}, ["y"]
        x = tf1.placeholder(dtype, [1, 4, 4, 3], name="x")
        tf.identity(op(x, name="un"), name="y")
        info = np.iinfo(dtype.as_numpy_dtype)
        v = late_rng.integers(info.min, info.max, (1, 4, 4, 3), dtype=np.int64, endpoint=True)
        v.flat[:3] = [info.min, info.max, 0]
        return {"x": v.astype(dtype.as_numpy_dtype)}, ["y"]
    return build


def einsum_unlowered():
    # An equation the compiler does not lower.
    x = tf1.placeholder(tf.float32, [4, 3], name="x")
    e = tf.raw_ops.Einsum(inputs=[x, tf.constant(u32(5, 3))], equation="ij,kj->ik", name="esk")
    tf.identity(e, name="y")
    return {"x": u32(4, 3)}, ["y"]


def einsum_bmm():
    # A batched product with letters the builder renames, on a constant.
    x = tf1.placeholder(tf.float32, [2, 3, 4], name="x")
    e = tf.raw_ops.Einsum(inputs=[x, tf.constant(u32(2, 4, 5))], equation="bij,bjk->bik",
                          name="esb")
    tf.identity(e, name="y")
    return {"x": u32(2, 3, 4)}, ["y"]


case("chain", chain)
case("typed", typed)
case("hostile_base", hostile_base)
case("hostile_nms", hostile_nms)
case("hostile_nchw", hostile_nchw)
case("pad5", pad5)
case("argmax_16384", argmax_row(16384))
case("argmax_16385", argmax_row(16385))
case("s2b_alone", s2b_alone)
# DepthToSpace of a depth of 12 by a block of 3 (no whole number of 3 x 3
# blocks): TensorFlow refuses it when it builds the graph, so the graph is
# built at a depth of 9 and the placeholder's shape written as 12.
g = tf.Graph()
with g.as_default():
    tf.identity(tf.raw_ops.DepthToSpace(input=tf1.placeholder(tf.float32, [1, 2, 2, 9], name="x"),
                                        block_size=3, name="d2s_odd"), name="y")
gd = g.as_graph_def()
for n in gd.node:
    if n.name == "x":
        n.attr["shape"].shape.CopyFrom(tf.TensorShape([1, 2, 2, 12]).as_proto())
with open(os.path.join(out, "d2s_depth12.pb"), "wb") as f:
    f.write(gd.SerializeToString())
case("constin", const_input)
case("nchw", nchw)
case("twinrelu", twin_relu)
case("pools", pools)
case("int_max", int_max)
case("uint8_add", uint8_add)
case("uint8_max", uint8_max)
case("argmax_int64", argmax_int64)
case("float_to_bool", float_to_bool)
case("int_neg", int_neg)
case("int32_mul", int32_mul)
case("int32_equal", int32_equal)
case("uint8_unstack", uint8_unstack)
case("topk_indices", topk_indices)
case("uint8_arith", uint8_arith)
case("narrow_arith", narrow_arith)
case("narrow_div", narrow_div)
case("float_to_int8", float_to_int8)
case("int_neg_edges", int_neg_edges)
case("float_to_bool_edges", float_to_bool_edges)
case("int_to_bool", int_to_bool)
case("maxpool_explicit", maxpool_explicit)
case("maxpool_explicit_image", maxpool_explicit_image)
case_nchw_pool()
case("int_max_edges", int_max_edges)
case("int_min_all", int_min_all)
case("int_sum", int_sum)
case("int_reduce_edges", int_reduce_edges)
case("int_mean", int_mean)
case("int_mean_edges", int_mean_edges)
case("int_mean_long", int_mean_long)
case("conv_explicit", conv_explicit)
for name, args in (("d2s_wide", (2, 144, False)), ("d2s_wide_b3", (3, 180, False)),
                   ("d2s_wide_b7", (7, 49, False)), ("s2d_wide", (2, 9, True)),
                   ("s2d_wide_b7", (7, 1, True)), ("d2s_after_conv", (2, 48, False, True)),
                   ("d2s_b33", (33, 1089, False)), ("d2s_b37", (37, 2738, False))):
    case(name, depth_space_wide(*args))
case("narrow_unary_edges", narrow_unary_edges)
for name, op, dtype in (("sign", tf.math.sign, tf.int32), ("abs", tf.math.abs, tf.int32),
                        ("square", tf.math.square, tf.int32),
                        ("square", tf.math.square, tf.int16),
                        ("square", tf.math.square, tf.uint8)):
    case("%s_%s_edges" % (dtype.name, name), unary_edges(op, dtype))
case("einsum_unlowered", einsum_unlowered)
case("einsum_bmm", einsum_bmm)
gd = tf1.GraphDef()
with open(os.path.join(out, "twinrelu.pb"), "rb") as f:
    gd.ParseFromString(f.read())
for n in gd.node:
    if n.name == "Relu_1":
        n.name = "Relu"
    n.input[:] = ["Relu" if i == "Relu_1" else i for i in n.input]
with open(os.path.join(out, "twinrelu.pb"), "wb") as f:
    f.write(gd.SerializeToString())
# Hostile graphs: one node of a base graph changed as no TensorFlow writer
# would (hostile_<case>.pb).
from tensorflow.core.framework import attr_value_pb2, types_pb2


def node_of(gd, name):
    return next(n for n in gd.node if n.name == name)


def cut_content(n):
    t = n.attr["value"].tensor
    t.tensor_content = t.tensor_content[:5]


def huge_value(n):
    t = n.attr["value"].tensor
    t.tensor_content = b""
    t.float_val[:] = [1.0]
    del t.tensor_shape.dim[:]
    for size in (1 << 40, 1 << 20):
        t.tensor_shape.dim.add().size = size


def half_filter(n):
    n.attr["dtype"].type = types_pb2.DT_HALF
    n.attr["value"].tensor.CopyFrom(
        tf.make_tensor_proto(tf.make_ndarray(n.attr["value"].tensor).astype(np.float16)))


def negative_dim(n):
    n.attr["value"].tensor.tensor_shape.dim[0].size = -2


def swap_inputs(n):
    n.input[0], n.input[1] = n.input[1], n.input[0]


def half_threshold(n):
    n.attr["dtype"].type = types_pb2.DT_HALF
    n.attr["value"].tensor.CopyFrom(tf.make_tensor_proto(np.float16(0.1)))


def no_placeholder_shape(n):
    del n.attr["shape"]


hostile = {
    "int_relu": ("hostile_base", "relu", lambda n: n.attr["T"].CopyFrom(
        attr_value_pb2.AttrValue(type=types_pb2.DT_INT32))),
    "half_filter": ("hostile_base", "w", half_filter),
    "const_cut": ("hostile_base", "c", cut_content),
    "const_huge": ("hostile_base", "c", huge_value),
    "const_negative_dim": ("hostile_base", "c", negative_dim),
    "const_int_dtype": ("hostile_base", "c", lambda n: n.attr["dtype"].CopyFrom(
        attr_value_pb2.AttrValue(i=7))),
    "short_dilations": ("hostile_base", "dw", lambda n: n.attr["dilations"].CopyFrom(
        attr_value_pb2.AttrValue(list=attr_value_pb2.AttrValue.ListValue(i=[1])))),
    "placeholder_dim": ("hostile_base", "x", lambda n: setattr(
        n.attr["shape"].shape.dim[0], "size", -5)),
    # The placeholder's type is not the one its consumer takes: TensorFlow
    # refuses the graph, the front end ran it on float data.
    "placeholder_int32": ("hostile_base", "x", lambda n: n.attr["dtype"].CopyFrom(
        attr_value_pb2.AttrValue(type=types_pb2.DT_INT32))),
    "placeholder_half": ("hostile_base", "x", lambda n: n.attr["dtype"].CopyFrom(
        attr_value_pb2.AttrValue(type=types_pb2.DT_HALF))),
    "nms_swapped": ("hostile_nms", "nms", swap_inputs),
    "nms_half_threshold": ("hostile_nms", "st", half_threshold),
    "nchw_rank3": ("hostile_nchw", "x", no_placeholder_shape),
    # An attribute of another type, which the front end reads as its
    # default: only TensorFlow's reference run after the compile refuses it.
    "conv_float_dilations": ("hostile_base", "conv", lambda n: n.attr["dilations"].CopyFrom(
        attr_value_pb2.AttrValue(list=attr_value_pb2.AttrValue.ListValue(f=[1, 1, 1, 1])))),
    # A dilated depthwise convolution (SAME): TensorFlow's CPU kernel runs
    # none, so there is no reference to compare the compiled layer with.
    "dilated_depthwise": ("hostile_base", "dw", lambda n: n.attr["dilations"].CopyFrom(
        attr_value_pb2.AttrValue(list=attr_value_pb2.AttrValue.ListValue(i=[1, 2, 2, 1])))),
}
for name, (base, node, change) in hostile.items():
    gd = tf1.GraphDef()
    with open(os.path.join(out, base + ".pb"), "rb") as f:
        gd.ParseFromString(f.read())
    change(node_of(gd, node))
    with open(os.path.join(out, "hostile_" + name + ".pb"), "wb") as f:
        f.write(gd.SerializeToString())
# Files that do not fit input x of "chain" ([1, 5, 5, 3], fp32).
np.save(os.path.join(out, "x_int32.npy"), rng.integers(0, 9, (1, 5, 5, 3)).astype(np.int32))
np.save(os.path.join(out, "x_int64.npy"), rng.integers(0, 9, (1, 5, 5, 3)).astype(np.int64))
np.save(os.path.join(out, "x_shape.npy"), f32(1, 5, 5, 4))
open(os.path.join(out, "done"), "w").close()
