"""Graphs of the element-wise, activation, reduction, shape and padding
converters' tests, made in one run of the venv's TensorFlow.

Usage: elt_fixtures.py OUTDIR. For each case NAME: NAME.pb, the feeds as
NAME.in.<input>.npy and TensorFlow's values of the listed outputs as
NAME.<output>.npy (":" and "/" written as "_")."""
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
rng = np.random.default_rng(129)


def safe(name):
    return name.replace(":", "_").replace("/", "_")


def case(name, build):
    g = tf.Graph()
    with g.as_default():
        feeds, outs = build()
    with open(os.path.join(out, name + ".pb"), "wb") as f:
        f.write(g.as_graph_def().SerializeToString())
    with open(os.path.join(out, name + ".outputs"), "w") as f:
        f.write("\n".join(outs) + "\n")
    with tf1.Session(graph=g) as sess:
        fd = {g.get_tensor_by_name(k + ":0"): v for k, v in feeds.items()}
        for k, v in feeds.items():
            # bool feeds as uint8 (the tests' npy reader has no bool)
            v = v.astype(np.uint8) if v.dtype == np.bool_ else v
            np.save(os.path.join(out, "%s.in.%s.npy" % (name, k)), v)
        vals = sess.run([g.get_tensor_by_name(t if ":" in t else t + ":0") for t in outs], fd)
        for t, v in zip(outs, vals):
            v = np.asarray(v)
            if v.dtype == np.bool_:
                v = v.astype(np.float32)
            if v.dtype == np.int64:
                v = v.astype(np.int32)
            np.save(os.path.join(out, "%s.%s.npy" % (name, safe(t))), v)


def ph(name, shape, dtype=tf.float32):
    return tf1.placeholder(dtype, shape, name=name)


def f32(*shape):
    return rng.standard_normal(shape).astype(np.float32)


def activations():
    x = ph("x", [2, 3, 4])
    tf.nn.relu(x, name="relu")
    tf.nn.relu6(x * 4.0, name="relu6")
    tf.nn.leaky_relu(x, alpha=0.2, name="leaky")
    tf.nn.leaky_relu(x, alpha=0.0, name="leaky0")
    tf.nn.softmax(x, name="softmax")
    tf.nn.log_softmax(x, name="log_softmax")
    tf.nn.softsign(x, name="softsign")
    return {"x": f32(2, 3, 4)}, ["relu", "relu6", "leaky", "leaky0", "softmax", "log_softmax",
                                 "softsign"]


def binaries():
    a = ph("a", [2, 3, 4])
    b = ph("b", [3, 1])
    c = ph("c", [4])
    r = tf.raw_ops
    outs = []
    for op in ["Add", "AddV2", "Sub", "Mul", "Maximum", "Minimum", "SquaredDifference",
               "Greater", "GreaterEqual", "Less", "LessEqual", "Equal", "NotEqual"]:
        getattr(r, op)(x=a, y=b, name=op.lower())
        outs.append(op.lower())
    r.RealDiv(x=a, y=c, name="realdiv")
    r.Div(x=c, y=b, name="div")
    # Whole numbers of both signs: the floor operations round towards -inf.
    r.FloorMod(x=a, y=c, name="floormod")
    r.FloorDiv(x=a, y=c, name="floordiv")
    r.AddV2(x=a, y=tf.constant(1.5, name="k"), name="add_const")
    p = ph("p", [2, 3], tf.bool)
    q = ph("q", [3], tf.bool)
    tf.logical_and(p, q, name="land")
    tf.logical_or(p, q, name="lor")
    av = np.round(f32(2, 3, 4) * 4).astype(np.float32)
    cv = np.array([3.0, -2.0, 5.0, -4.0], np.float32)
    return ({"a": av, "b": np.abs(f32(3, 1)) + 0.5, "c": cv,
             "p": rng.random((2, 3)) > 0.5, "q": np.array([True, False, True])},
            outs + ["realdiv", "div", "floormod", "floordiv", "add_const", "land", "lor"])


def bias_and_addn():
    x4 = ph("x4", [1, 5, 7, 3])
    x2 = ph("x2", [4, 3])
    x3 = ph("x3", [2, 3, 5])
    x5 = ph("x5", [1, 3, 2, 2, 2])
    bias = tf.constant(f32(3), name="bias")
    tf.nn.bias_add(x4, bias, name="nhwc4")
    tf.nn.bias_add(x2, bias, name="nhwc2")
    tf.nn.bias_add(x3, bias, data_format="NCHW", name="nchw3")
    tf.nn.bias_add(x5, bias, data_format="NCHW", name="nchw5")
    tf.nn.bias_add(ph("x4c", [1, 3, 5, 7]), bias, data_format="NCHW", name="nchw4")
    tf.math.add_n([x2, x2 * 2.0, tf.constant(f32(4, 3), name="k")], name="addn")
    return ({"x4": f32(1, 5, 7, 3), "x2": f32(4, 3), "x3": f32(2, 3, 5),
             "x5": f32(1, 3, 2, 2, 2), "x4c": f32(1, 3, 5, 7)}, ["nhwc4", "nhwc2", "nchw3", "nchw5", "nchw4", "addn"])


def reductions():
    x = ph("x", [2, 3, 4, 5])
    tf.reduce_mean(x, axis=tf.constant([1, 2], tf.int64), keepdims=True, name="mean")
    tf.reduce_sum(x, axis=-1, name="sum")
    tf.reduce_max(x, axis=[0, -1], name="max")
    tf.reduce_min(x, axis=[-3], keepdims=True, name="min")
    tf.reduce_prod(x, axis=[2], name="prod")
    b = ph("b", [3, 4], tf.bool)
    tf.reduce_all(b, axis=1, name="all")
    tf.reduce_any(b, axis=0, keepdims=True, name="any")
    tf.math.argmax(x, axis=-1, output_type=tf.int32, name="argmax")
    xi = ph("xi", [3, 5], tf.int32)
    tf.math.argmin(xi, axis=0, output_type=tf.int32, name="argmin")
    return ({"x": f32(2, 3, 4, 5), "b": rng.random((3, 4)) > 0.3,
             "xi": rng.integers(-50, 50, (3, 5)).astype(np.int32)},
            ["mean", "sum", "max", "min", "prod", "all", "any", "argmax", "argmin"])


def shapes():
    x = ph("x", [2, 3, 4])
    y = ph("y", [None, 4])
    tf.reshape(x, tf.shape(y), name="reshape")
    tf.reshape(x, [4, -1], name="reshape_const")
    z = ph("z", [2, 1, 3, 1])
    tf.squeeze(z, axis=[-1, 3], name="squeeze")
    tf.squeeze(z, name="squeeze_all")
    tf.expand_dims(x, -1, name="expand")
    tf.expand_dims(x, 0, name="expand0")
    tf.stack([x, x * 2.0, tf.constant(f32(2, 3, 4), name="k")], axis=-1, name="pack")
    u = ph("u", [3, 2])
    tf.unstack(u, axis=1, name="n")
    return ({"x": f32(2, 3, 4), "y": f32(6, 4), "z": f32(2, 1, 3, 1), "u": f32(3, 2)},
            ["reshape", "reshape_const", "squeeze", "squeeze_all", "expand", "expand0", "pack",
             "n", "n:1"])


def pads():
    x = ph("x", [1, 4, 5, 2])
    p = tf.constant([[0, 0], [1, 2], [2, 1], [0, 0]], name="p")
    tf.pad(x, p, name="pad")
    tf.raw_ops.PadV2(input=x, paddings=p, constant_values=tf.constant(0.5), name="padv2")
    tf.raw_ops.MirrorPad(input=x, paddings=p, mode="REFLECT", name="reflect")
    tf.raw_ops.MirrorPad(input=x, paddings=p, mode="SYMMETRIC", name="symmetric")
    return {"x": f32(1, 4, 5, 2)}, ["pad", "padv2", "reflect", "symmetric"]


def mirror_net():
    # Both mirror modes through the chip's pad kernel.
    x = ph("x", [1, 4, 5, 3])
    p = tf.constant([[0, 0], [1, 2], [2, 1], [0, 0]])
    a = tf.raw_ops.MirrorPad(input=x, paddings=p, mode="REFLECT")
    b = tf.raw_ops.MirrorPad(input=x, paddings=p, mode="SYMMETRIC")
    tf.math.add(a, b * 2.0, name="mirrored")
    return {"x": f32(1, 4, 5, 3)}, ["mirrored"]


def unaries():
    x = ph("x", [3, 4])
    u = ph("u", [3, 4])  # in (-0.9, 0.9)
    pos = ph("pos", [3, 4])  # in (0.5, 3)
    big = ph("big", [3, 4])  # in (1.1, 3)
    f = ph("f", [4])  # with an inf and a NaN
    r = tf.raw_ops
    outs = []
    for op, arg in [("Abs", x), ("Acos", u), ("Acosh", big), ("Asin", u), ("Asinh", x),
                    ("Atanh", u), ("Ceil", x), ("Cos", x), ("Cosh", x), ("Elu", x), ("Erf", x),
                    ("Exp", x), ("Floor", x), ("Log", pos), ("Round", x), ("Rsqrt", pos),
                    ("Sigmoid", x), ("Sign", x), ("Sin", x), ("Sinh", x), ("Softplus", x),
                    ("Sqrt", pos), ("Square", x), ("Tan", u), ("Tanh", x), ("Neg", x),
                    ("Reciprocal", pos), ("Expm1", x), ("Log1p", pos)]:
        getattr(r, op)(x=arg, name=op.lower()) if op not in ("Elu", "Softplus") else \
            getattr(r, op)(features=arg, name=op.lower())
        outs.append(op.lower())
    r.IsFinite(x=f, name="isfinite")
    r.LogicalNot(x=tf.math.greater(x, 0.0), name="lnot")
    for e, n in [(2.0, "p2"), (3.0, "p3"), (0.5, "p05"), (-2.0, "pm2"), (4.0, "p4"),
                 (5.0, "p5"), (-3.0, "pm3"), (1.0, "p1"), (0.0, "p0"), (-1.0, "pm1")]:
        tf.math.pow(x, tf.constant(e), name=n)
        outs.append(n)
    xi = ph("xi", [5], tf.int32)
    tf.cast(x, tf.int32, name="f2i")
    tf.cast(xi, tf.float32, name="i2f")
    tf.cast(xi, tf.int64, name="i2l")
    tf.cast(tf.math.greater(x, 0.0), tf.float32, name="b2f")
    tf.cast(x, tf.float64, name="f2d")
    vals = {"x": np.round(f32(3, 4) * 3, 1).astype(np.float32) + 0.05,
            "u": rng.uniform(-0.9, 0.9, (3, 4)).astype(np.float32),
            "pos": rng.uniform(0.5, 3, (3, 4)).astype(np.float32),
            "big": rng.uniform(1.1, 3, (3, 4)).astype(np.float32),
            "f": np.array([1.0, np.inf, np.nan, -2.0], np.float32),
            "xi": np.array([-3, 0, 7, 2, -100], np.int32)}
    return vals, outs + ["isfinite", "lnot", "f2i", "i2f", "i2l", "b2f", "f2d"]


def int_pad_net():
    # PadV2 of an int32 tensor: the fill must arrive as the integer.
    x = ph("x", [1, 3, 4, 2], tf.int32)
    p = tf.constant([[0, 0], [1, 1], [0, 2], [0, 0]])
    tf.raw_ops.PadV2(input=x, paddings=p, constant_values=tf.constant(7), name="ipad")
    tf.raw_ops.PadV2(input=x, paddings=p, constant_values=tf.constant(-1), name="ipadm")
    return {"x": rng.integers(-20, 20, (1, 3, 4, 2)).astype(np.int32)}, ["ipad", "ipadm"]


def small_net():
    # What a classifier's head needs: pad, bias, activations, a residual
    # add, a global mean, a reshape and a softmax.
    x = ph("x", [1, 6, 6, 4])
    y = tf.pad(x, [[0, 0], [1, 1], [1, 1], [0, 0]])
    y = tf.nn.bias_add(y, tf.constant(f32(4)))
    y = tf.nn.relu(y)
    z = tf.nn.relu6(y * tf.constant(f32(4) * 3.0))
    y = tf.math.add(y, z)
    y = tf.reduce_mean(y, axis=[1, 2], keepdims=True)
    y = tf.reshape(y, [1, 4])
    y = tf.squeeze(tf.expand_dims(y, 0), axis=[0])
    tf.nn.softmax(y - tf.constant(0.25), name="prob")
    return {"x": f32(1, 6, 6, 4)}, ["prob"]


def bad_relu():
    tf.nn.relu(ph("xi", [4], tf.int32), name="relu_int")
    return {"xi": np.arange(4, dtype=np.int32)}, ["relu_int"]


def bad_expand():
    tf.expand_dims(ph("x", [2, 3]), ph("d", [], tf.int32), name="expand_rt")
    return {"x": f32(2, 3), "d": np.array(1, np.int32)}, ["expand_rt"]


def bad_reduce():
    tf.reduce_sum(ph("x", [2, 3]), axis=ph("axes", [1], tf.int32), name="sum_rt")
    return {"x": f32(2, 3), "axes": np.array([1], np.int32)}, ["sum_rt"]


def bad_bias():
    tf.nn.bias_add(ph("x", [2, 3]), ph("b", [3]), name="bias_rt")
    return {"x": f32(2, 3), "b": f32(3)}, ["bias_rt"]


def bad_padv2():
    tf.raw_ops.PadV2(input=ph("x", [2, 3]), paddings=tf.constant([[1, 0], [0, 1]]),
                     constant_values=ph("v", []), name="padv2_rt")
    return {"x": f32(2, 3), "v": np.array(2.0, np.float32)}, ["padv2_rt"]


for n, f in [("bad_relu", bad_relu), ("bad_expand", bad_expand), ("bad_reduce", bad_reduce),
             ("bad_bias", bad_bias), ("bad_padv2", bad_padv2)]:
    case(n, f)
case("act", activations)
case("una", unaries)
case("bin", binaries)
case("bias", bias_and_addn)
case("red", reductions)
case("shp", shapes)
case("pad", pads)
case("net", small_net)
case("mirror", mirror_net)
case("ipad", int_pad_net)
open(os.path.join(out, "done"), "w").close()
