"""Small static programs for the converter tests, written by the venv's
framework into the folder given as the first argument: each a model
folder (model.pdmodel, model.pdiparams) whose every converted operator ends
in a fetch target, so that a checked compile compares each one with the
framework's value. Also the small CNN of the program test, made by the
model maker named by the second argument."""
import os
import runpy
import sys

import numpy as np
import paddle
import paddle.nn.functional as F

out = sys.argv[1]
maker = sys.argv[2]
paddle.enable_static()
paddle.seed(11)
rng = np.random.RandomState(11)
exe = paddle.static.Executor(paddle.CPUPlace())
scope = paddle.static.global_scope()
# Values set after the startup program ran (statistics have no initialiser
# argument).
preset = {}


def param(name, value):
    value = np.asarray(value, dtype="float32")
    p = paddle.create_parameter(list(value.shape), "float32", name=name,
                                default_initializer=paddle.nn.initializer.Assign(value))
    return p


def append(type, inputs, attrs, shape):
    """One operator written directly, for attributes the functional API does
    not expose."""
    blk = paddle.static.default_main_program().global_block()
    o = blk.create_var(name=paddle.utils.unique_name.generate(type), dtype="float32",
                       shape=shape)
    blk.append_op(type=type, inputs=inputs, outputs={"Out": [o]}, attrs=attrs)
    return o


def save(name, shape, body):
    main, startup = paddle.static.Program(), paddle.static.Program()
    with paddle.static.program_guard(main, startup):
        x = paddle.static.data("x", shape, "float32")
        outs = body(x)
    exe.run(startup)
    for var, value in preset.items():
        scope.find_var(var).get_tensor().set(np.asarray(value, "float32"), paddle.CPUPlace())
    preset.clear()
    if axis_checks:
        xv = rng.uniform(-1, 1, shape).astype("float32")
        got = exe.run(main, feed={"x": xv}, fetch_list=[c[3] for c in axis_checks])
        for (op, y, axis, _), value in zip(axis_checks, got):
            placed = y.reshape(y.shape + (1,) * (len(shape) - axis - y.ndim))
            want = NUMPY_OPS[op](xv, placed)
            assert np.allclose(value, want, rtol=1e-6, atol=1e-6), op
        axis_checks.clear()
    if window_checks:
        xv = rng.uniform(-1, 1, shape).astype("float32")
        got = exe.run(main, feed={"x": xv}, fetch_list=window_checks)
        for o, value in zip(window_checks, got):
            (kh, kw), (sh, sw) = o.window_check
            want = np.stack([np.stack([xv[:, :, i * sh:i * sh + kh, j * sw:j * sw + kw]
                                       .max(axis=(2, 3)) for j in range(kw)], -1)
                             for i in range(kh)], -2)
            assert np.array_equal(value, want), o.name
        window_checks.clear()
    os.makedirs(out + "/" + name)
    paddle.static.save_inference_model(out + "/" + name + "/model", [x], outs, exe,
                                       program=main)
    with open(out + "/" + name + "/ops.txt", "w") as f:
        for op in main.global_block().ops:
            f.write(op.type + "\n")


def acts(x):
    # x [1, 2, 4, 4] in [-4, 4): every activation, prelu, clip, pow, scale
    # and the two normalisations.
    a = paddle.abs(x)
    r = [F.relu(x), F.relu6(x), F.leaky_relu(x, 0.1), F.sigmoid(x), F.tanh(x),
         paddle.sqrt(a), paddle.log(a + 0.25), paddle.floor(x), F.gelu(x), F.mish(x),
         F.swish(x), F.softplus(x, 2.0, 5.0),
         append("hard_swish", {"X": [x]}, {"offset": 3.0, "scale": 5.0, "threshold": 7.0},
                [1, 2, 4, 4]),
         append("hard_sigmoid", {"X": [x]}, {"offset": 0.3, "slope": 0.2}, [1, 2, 4, 4]),
         paddle.static.nn.prelu(x, "all"), paddle.static.nn.prelu(x, "channel"),
         paddle.clip(x), paddle.clip(x, -0.5, 0.7),
         paddle.scale(x, 2.0, 1.0, bias_after_scale=True),
         paddle.scale(x, 2.0, 1.0, bias_after_scale=False),
         paddle.scale(x, 1.0, 0.5),
         paddle.pow(x, 2.0), paddle.pow(x, 3.0), paddle.pow(a + 0.5, -2.0), paddle.pow(a, 0.5),
         append("elementwise_pow", {"X": [x], "Y": [param("pow_y", [3.0])]}, {"axis": -1},
                [1, 2, 4, 4]),
         append("elementwise_pow", {"X": [a], "Y": [param("pow_h", [0.5])]}, {"axis": -1},
                [1, 2, 4, 4]),
         F.dropout(x, 0.25, training=False, mode="downscale_in_infer"),
         F.dropout(x, 0.25, training=False, mode="upscale_in_train"),
         paddle.assign(x)]
    # batch_norm with the folded scale (1, 1) and bias (-2, 4) (the
    # framework takes no epsilon above 0.001: the variances make up for it).
    bn = paddle.static.nn.batch_norm(
        x, is_test=True, epsilon=0.001,
        param_attr=paddle.ParamAttr(initializer=paddle.nn.initializer.Assign(
            np.array([2.0, 0.5], "float32"))),
        bias_attr=paddle.ParamAttr(initializer=paddle.nn.initializer.Assign(
            np.array([1.0, 0.0], "float32"))),
        moving_mean_name="bn_mean", moving_variance_name="bn_var")
    preset.update({"bn_mean": [3.0, -4.0], "bn_var": [3.999, 0.249]})
    r.append(bn)
    r.append(paddle.static.nn.instance_norm(x))
    return r


def nn(x):
    # x [1, 4, 13, 13]: convolutions and pooling.
    def conv(inp, cout, k, **kw):
        return paddle.static.nn.conv2d(inp, cout, k, **kw)
    r = [conv(x, 3, 2, padding="SAME"),                 # 13/1/2: pads 0, 1
         conv(x, 4, 3, stride=2, padding="SAME", dilation=2),
         conv(x, 4, 3, groups=2, padding=[1, 2, 0, 1]),   # grouped, 4-entry paddings
         conv(x, 2, 3, padding="VALID", dilation=2)]
    blk = paddle.static.default_main_program().global_block()
    dw = blk.create_var(name="depthwise_out", dtype="float32", shape=[1, 4, 13, 13])
    blk.append_op(type="depthwise_conv2d",
                  inputs={"Input": [x], "Filter": [param("dw_filter",
                                                         rng.uniform(-1, 1, (4, 1, 3, 3)))]},
                  outputs={"Output": [dw]},
                  attrs={"groups": 4, "strides": [1, 1], "paddings": [1, 1],
                         "dilations": [1, 1], "padding_algorithm": "EXPLICIT",
                         "data_format": "NCHW"})
    r.append(dw)
    v = conv(x, 3, 7, padding="VALID")                  # 7 x 7
    r.append(conv(v, 2, 5, stride=3, padding="SAME"))   # 7/3/5: pads 2, 2
    r.append(paddle.static.nn.conv2d_transpose(x, 3, filter_size=3, stride=2, padding=1))
    r += [F.adaptive_avg_pool2d(x, 1), F.adaptive_avg_pool2d(x, 4),
          F.avg_pool2d(x, 13), F.max_pool2d(x, 3, 2, ceil_mode=True),
          F.avg_pool2d(x, 3, 2, padding=1, exclusive=True),
          F.avg_pool2d(x, 3, 2, padding=1, exclusive=False),
          F.max_pool2d(x, 2, 2, padding="SAME"),
          F.max_pool2d(x, 2, 2, return_mask=True)[0],
          F.adaptive_max_pool2d(x, 1), F.adaptive_max_pool2d(x, 4),
          append("pool2d", {"X": [x]}, {"pooling_type": "max", "ksize": [3, 3],
                                        "global_pooling": False, "strides": [1, 1],
                                        "paddings": [0, 0], "exclusive": True,
                                        "adaptive": True, "ceil_mode": False,
                                        "padding_algorithm": "EXPLICIT",
                                        "data_format": "NCHW"}, [1, 4, 3, 3])]
    r[-1].window_check = ([3, 3], [1, 1])
    # pool2d "max" with "adaptive" set pools "ksize" windows at the strides
    # from the origin, paddings dropped: stride 2 with paddings 1 (rows and
    # columns cut), 4 x 2 at strides 3, 4 (all rows reached, columns cut).
    for k, s, p in (([3, 3], [2, 2], [1, 1]), ([4, 2], [3, 4], [0, 0])):
        o = append("pool2d", {"X": [x]}, {"pooling_type": "max", "ksize": k,
                                          "global_pooling": False, "strides": s,
                                          "paddings": p, "exclusive": True, "adaptive": True,
                                          "ceil_mode": False, "padding_algorithm": "EXPLICIT",
                                          "data_format": "NCHW"}, [1, 4] + k)
        o.window_check = (k, s)
        r.append(o)
    window_checks.extend(o for o in r if hasattr(o, "window_check"))
    glob = append("pool2d", {"X": [x]}, {"pooling_type": "avg", "ksize": [1, 1],
                                         "global_pooling": True, "strides": [1, 1],
                                         "paddings": [0, 0], "exclusive": True,
                                         "adaptive": False, "ceil_mode": False,
                                         "padding_algorithm": "EXPLICIT",
                                         "data_format": "NCHW"}, [1, 4, 1, 1])
    r.append(glob)
    return r


# Outputs of pool2d "max" with "adaptive" set, each with its (ksize, strides):
# the framework's values must be numpy's maxima over those windows.
window_checks = []

# (operator, Y, axis, output) of the element-wise cases: the framework's
# values must be numpy's broadcasting with Y placed at the axis.
axis_checks = []
NUMPY_OPS = {"elementwise_add": np.add, "elementwise_sub": np.subtract,
             "elementwise_mul": np.multiply, "elementwise_div": np.divide}


def linalg(x):
    # x [2, 3, 4, 5]: the element-wise axis rules, the matmul family, mul
    # and the reshape family.
    r = []
    cases = [("elementwise_add", [3, 4], 1), ("elementwise_sub", [2], 0),
             ("elementwise_mul", [5], -1), ("elementwise_div", [4, 5], -1),
             ("elementwise_add", [2, 3], 0)]
    for k, (op, shape, axis) in enumerate(cases):
        y = rng.uniform(0.5, 1.5, shape).astype("float32")
        o = append(op, {"X": [x], "Y": [param("ew%d" % k, y)]}, {"axis": axis}, [2, 3, 4, 5])
        r.append(o)
        axis_checks.append((op, y, 4 - len(shape) if axis == -1 else axis, o))
    w = param("w56", rng.uniform(-1, 1, (5, 6)))
    r.append(paddle.matmul(x, w))                                  # [2,3,4,6]
    r.append(paddle.matmul(x, x, transpose_y=True))                # [2,3,4,4]
    r.append(append("matmul", {"X": [x], "Y": [x]},
                    {"transpose_X": True, "transpose_Y": False, "alpha": 0.5},
                    [2, 3, 5, 5]))
    r.append(paddle.matmul(x, param("v5", rng.uniform(-1, 1, (5,)))))   # rank-1 Y
    r.append(paddle.matmul(param("v4", rng.uniform(-1, 1, (4,))), x))   # rank-1 X
    b = paddle.reshape(x, [6, 4, 5])
    r.append(paddle.bmm(b, param("b653", rng.uniform(-1, 1, (6, 5, 3)))))
    r.append(append("mul", {"X": [x], "Y": [param("m607", rng.uniform(-1, 1, (60, 7)))]},
                    {"x_num_col_dims": 1, "y_num_col_dims": 1}, [2, 7]))
    yc = F.relu(param("m53", rng.uniform(-1, 1, (5, 3))))
    r.append(append("mul", {"X": [x], "Y": [yc]}, {"x_num_col_dims": 3, "y_num_col_dims": 1},
                    [2, 3, 4, 3]))
    blk = paddle.static.default_main_program().global_block()

    def with_xshape(type, inp, attrs, shape):
        o = blk.create_var(name=paddle.utils.unique_name.generate(type), dtype="float32",
                           shape=shape)
        xs = blk.create_var(name=paddle.utils.unique_name.generate(type + "_xshape"),
                            dtype="float32")
        blk.append_op(type=type, inputs={"X": [inp]}, outputs={"Out": [o], "XShape": [xs]},
                      attrs=attrs)
        return o
    r.append(with_xshape("flatten2", x, {"axis": 2}, [6, 20]))
    r.append(paddle.flatten(x, 1, 2))                              # [2,12,5]
    t = paddle.matmul(paddle.reshape(x, [3, 40]), param("t404", rng.uniform(-1, 1, (40, 4))))
    u = with_xshape("unsqueeze2", t, {"axes": [-1, -1]}, [3, 4, 1, 1])
    r.append(u)
    r.append(paddle.squeeze(u, [2, 3]))
    r.append(paddle.reshape(x, [0, -1]))
    return r


def shuffle(x):
    # x [1, 6, 8, 8]: a ShuffleNet unit (grouped 1x1 convolution, channel
    # shuffle, depthwise 3x3, grouped 1x1, residual add, relu), and a shuffle
    # of three groups on the input itself.
    blk = paddle.static.default_main_program().global_block()

    def channel_shuffle(inp, group):
        o = blk.create_var(name=paddle.utils.unique_name.generate("shuffle_channel"),
                           dtype="float32", shape=inp.shape)
        blk.append_op(type="shuffle_channel", inputs={"X": [inp]}, outputs={"Out": [o]},
                      attrs={"group": group})
        return o
    y = F.relu(paddle.static.nn.conv2d(x, 6, 1, groups=2))
    s = channel_shuffle(y, 2)
    d = paddle.static.nn.conv2d(s, 6, 3, padding=1, groups=6)
    z = F.relu(paddle.static.nn.conv2d(d, 6, 1, groups=2) + x)
    return [s, z, channel_shuffle(x, 3)]


def inception(x):
    # x [1, 4, 27, 27]: paddle.vision GoogLeNet's inception block: 1x1, 3x3
    # and 5x5 convolutions and a pooled 1x1 joined by concat, rectified only
    # after the join; the ReLU the core moves into the four producers must
    # leave the join's own value as the framework has it.
    conv = lambda v, n, k: paddle.static.nn.conv2d(v, n, k, padding=(k - 1) // 2,
                                                   bias_attr=False)
    cat = paddle.concat([conv(x, 4, 1), conv(conv(x, 4, 1), 8, 3), conv(conv(x, 2, 1), 4, 5),
                         conv(F.max_pool2d(x, 3, 1, 1), 4, 1)], axis=1)
    return [F.relu(cat)]


def wide_bn(x):
    # x [1, C, 8, 8] with C past the chip's 64 lanes: a lane holds the
    # folded factors and biases of several channels. Two batch norms, one
    # rectified, with random statistics and affine parameters.
    c = x.shape[1]
    r = []
    for k in range(2):
        name = "wide_bn%d_%d" % (c, k)
        y = paddle.static.nn.batch_norm(
            x, is_test=True,
            param_attr=paddle.ParamAttr(initializer=paddle.nn.initializer.Assign(
                rng.uniform(0.5, 1.5, c).astype("float32"))),
            bias_attr=paddle.ParamAttr(initializer=paddle.nn.initializer.Assign(
                rng.uniform(-0.5, 0.5, c).astype("float32"))),
            moving_mean_name=name + "_mean", moving_variance_name=name + "_var")
        preset.update({name + "_mean": rng.uniform(-0.5, 0.5, c),
                       name + "_var": rng.uniform(0.5, 2.0, c)})
        r.append(F.relu(y) if k == 0 else y)
    return r


save("acts", [1, 2, 4, 4], acts)
save("nn", [1, 4, 13, 13], nn)
save("linalg", [2, 3, 4, 5], linalg)
save("shuffle", [1, 6, 8, 8], shuffle)
save("inception", [1, 4, 27, 27], inception)
save("wide_bn128", [1, 128, 8, 8], wide_bn)
save("wide_bn65", [1, 65, 8, 8], wide_bn)
# An integer running sum of values beyond 2^24, which floats do not hold.
save("int_cumsum", [2, 8], lambda x: [paddle.cumsum(paddle.cast(x, "int32"), axis=-1)])
# Average pools over a whole column of a plane: 50259 rows pool as 3 rows of
# 16753, the prime 65521 as no plane the chip's kernel holds (refused).
for batch, rows in ((1, 50259), (2, 50259), (1, 65521), (2, 65521)):
    save("plane_avg_%d_%d" % (batch, rows), [batch, 2, rows, 1],
         lambda x, rows=rows: [F.avg_pool2d(x, [rows, 1], stride=1)])
# pool2d "max" with "adaptive" set whose 3 x 3 windows at strides 2 reach
# row 7 of a 5 x 5 input: refused.
save("window_past", [1, 2, 5, 5], lambda x: [append(
    "pool2d", {"X": [x]}, {"pooling_type": "max", "ksize": [3, 3], "global_pooling": False,
                           "strides": [2, 2], "paddings": [0, 0], "exclusive": True,
                           "adaptive": True, "ceil_mode": False,
                           "padding_algorithm": "EXPLICIT", "data_format": "NCHW"},
    [1, 2, 3, 3])])


def head(x):
    # x [1, 32, 8, 8]: paddle.vision's classifier head, a rectified
    # convolution to 512 channels, the global average pool, flatten and a
    # linear layer of 1000 outputs (a matrix product and a bias add).
    c = x.shape[1]
    w = param("head_conv", rng.uniform(-1, 1, (512, c, 3, 3)) / np.sqrt(9 * c))
    y = paddle.flatten(F.adaptive_avg_pool2d(F.relu(F.conv2d(x, w, padding=1)), 1), 1)
    return [F.linear(y, param("head_fc_w", rng.uniform(-1, 1, (512, 1000)) / np.sqrt(512)),
                     param("head_fc_b", rng.uniform(-0.1, 0.1, 1000)))]


save("head", [1, 32, 8, 8], head)

def adaptive_head(x):
    # x [1, 16, 4, 4]: vgg's head at a small input, a rectified convolution
    # to 256 channels, a 2 x 2 max pool and the adaptive average pool to
    # 7 x 7 (bins of one and two elements per axis).
    c = x.shape[1]
    w = param("ahead_conv", rng.uniform(-1, 1, (256, c, 3, 3)) / np.sqrt(9 * c))
    y = F.max_pool2d(F.relu(F.conv2d(x, w, padding=1)), 2, 2)
    return [F.adaptive_avg_pool2d(y, 7)]


save("adaptive_head", [1, 16, 4, 4], adaptive_head)

# Adaptive average and max pooling at the QY7104X kernel's widest bins:
# 360 x 360 to 2 x 2 has bins of 181 x 181 (the most FP32 keeps), 361 of
# 182 x 182.
for b in (1, 2):
    for side in (360, 361):
        save("adaptive_avg_%d_%d" % (b, side), [b, 2, side, side],
             lambda x: [F.adaptive_avg_pool2d(x, 2)])
save("adaptive_max_1_361", [1, 2, 361, 361], lambda x: [F.adaptive_max_pool2d(x, 2)])

# The program test's CNN (16 x 16).
os.makedirs(out + "/small_cnn")
sys.argv = [maker, "small_cnn", out + "/small_cnn", "16"]
paddle.disable_static()
runpy.run_path(maker, run_name="__main__")
# Its values' names: the fetch target and the last relu (an inner value a
# whitelist can add).
paddle.enable_static()
program, _, fetches = paddle.static.load_inference_model(out + "/small_cnn/model", exe)
relus = [op.output("Out")[0] for op in program.global_block().ops if op.type == "relu"]
with open(out + "/small_cnn/names.txt", "w") as f:
    f.write(fetches[0].name + "\n" + relus[-1] + "\n")
