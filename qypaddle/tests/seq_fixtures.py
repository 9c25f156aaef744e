"""Small static programs for the sequence and fill converter tests, written by
the venv's framework into the folder given as the first argument.

ops/: one program whose fetch targets are the table cases (cases.txt:
label, variable), with the feeds the front end converts it on (feeds.txt),
the feeds its layers are evaluated on (eval_feeds.txt: the batch of "b"
differs, so that the fills that follow it must follow the run-time batch),
the framework's values on those (exp_<label>.npy) and the recurrent
weights as the model holds them (rnn_<label>_w<k>.npy).
chip/: one program for a checked compile on the C model.
"""
import os
import sys

import numpy as np
import paddle
import paddle.nn.functional as F

out = sys.argv[1]
paddle.enable_static()
paddle.seed(5)
rng = np.random.RandomState(5)
exe = paddle.static.Executor(paddle.CPUPlace())
scope = paddle.static.global_scope()


def param(name, value):
    value = np.asarray(value, dtype="float32")
    return paddle.create_parameter(list(value.shape), "float32", name=name,
                                   default_initializer=paddle.nn.initializer.Assign(value))


def attr(value):
    return paddle.ParamAttr(initializer=paddle.nn.initializer.Assign(
        np.asarray(value, "float32")))


def append(type, inputs, attrs, dtype="float32", lod_level=0, out_slot="Out"):
    blk = paddle.static.default_main_program().global_block()
    o = blk.create_var(name=paddle.utils.unique_name.generate(type), dtype=dtype,
                       lod_level=lod_level)
    blk.append_op(type=type, inputs=inputs, outputs={out_slot: [o]}, attrs=attrs)
    return o


# The recurrent nets: weights as the model stores them, set after the
# startup program ran.
preset = {}


def recurrent(cls, inp, label, size, hidden, **kw):
    net = cls(size, hidden, time_major=True, **kw)
    y, _ = net(inp)
    for k, p in enumerate(net.parameters()):
        preset[p.name] = (label, k, rng.uniform(-0.8, 0.8, p.shape).astype("float32"))
    return y


def ops_program():
    cases = []

    def case(label, var):
        cases.append((label, var))

    a = paddle.static.data("a", [2, 3, 4], "float32")
    g = paddle.static.data("g", [2, 6, 3, 2], "float32")
    i64 = paddle.static.data("i64", [2, 5], "int64")
    i32 = paddle.static.data("i32", [2, 5], "int32")
    b = paddle.static.data("b", [-1, 2], "float32")
    ts = paddle.static.data("ts", [4, 8, 2, 2], "float32")
    im = paddle.static.data("im", [1, 2, 5, 5], "float32")
    ids = paddle.static.data("ids", [2, 5], "int64")
    x = paddle.static.data("x", [3, 2, 1], "float32")
    s = paddle.static.data("s", [3, 2, 3], "float32")
    feeds = {
        "a": rng.uniform(-1, 1, (2, 3, 4)).astype("float32"),
        "g": rng.uniform(-1, 1, (2, 6, 3, 2)).astype("float32"),
        "i64": rng.randint(-5, 6, (2, 5)).astype("int64"),
        "i32": rng.randint(-5, 6, (2, 5)).astype("int32"),
        "b": rng.uniform(-1, 1, (3, 2)).astype("float32"),
        "ts": rng.uniform(-1, 1, (4, 8, 2, 2)).astype("float32"),
        "im": rng.uniform(-1, 1, (1, 2, 5, 5)).astype("float32"),
        "ids": np.array([[1, 2, 9, 2, 0], [4, 4, 7, 2, 5]], "int64"),
        "x": rng.uniform(-1, 1, (3, 2, 1)).astype("float32"),
        "s": rng.uniform(-1, 1, (3, 2, 3)).astype("float32"),
    }
    for groups in (1, 6, 3):
        case("group_norm_g%d" % groups, paddle.static.nn.group_norm(
            g, groups, param_attr=attr(rng.uniform(0.5, 1.5, 6)),
            bias_attr=attr(rng.uniform(-1, 1, 6))))
    for axis in (1, 2):
        shape = [[12], [4]][axis - 1]
        case("layer_norm_a%d" % axis, paddle.static.nn.layer_norm(
            a, begin_norm_axis=axis, param_attr=attr(rng.uniform(0.5, 1.5, shape)),
            bias_attr=attr(rng.uniform(-1, 1, shape))))
        case("layer_norm_a%d_plain" % axis, paddle.static.nn.layer_norm(
            a, scale=False, shift=False, begin_norm_axis=axis))
    case("layer_norm_a2_scale", paddle.static.nn.layer_norm(
        a, shift=False, begin_norm_axis=2, param_attr=attr(rng.uniform(0.5, 1.5, [4]))))
    case("arg_max_last_int64", paddle.argmax(a, axis=-1))
    case("arg_max_keepdims_int32", paddle.argmax(a, axis=1, keepdim=True, dtype="int32"))
    case("arg_min_first_int64", paddle.argmin(a, axis=0))
    case("arg_max_flatten", paddle.argmax(a))
    case("arg_min_flatten_keepdims", paddle.argmin(a, keepdim=True, dtype="int32"))
    p = param("arg_param", rng.uniform(-1, 1, (3, 4)))
    case("arg_max_param", paddle.argmax(p, axis=1))
    case("param_after_arg", paddle.add(a, p))
    # Parameters read by name enter the net as constants (one each, none
    # declared by another operator).
    case("cumsum_param", paddle.cumsum(param("q1", rng.uniform(-1, 1, (3, 4))), axis=0))
    case("tril_param", paddle.tril(param("q2", rng.uniform(-1, 1, (3, 4)))))
    case("fill_any_like_param", paddle.full_like(param("q3", rng.uniform(-1, 1, (3, 4))), 2.0))
    case("cumsum_last", paddle.cumsum(a, axis=-1))
    case("cumsum_neg2", paddle.cumsum(a, axis=-2))
    case("cumsum_flatten", paddle.cumsum(a))
    case("cumsum_int64", paddle.cumsum(i64, axis=1))
    case("cumsum_int32", paddle.cumsum(i32, axis=-1))
    case("fill_any_like_fp32", paddle.full_like(b, 3.5))
    case("fill_any_like_int32", paddle.full_like(b, -2.7, "int32"))
    case("fill_any_like_bool", paddle.full_like(b, True, "bool"))
    case("fill_constant_fp32", paddle.full([2, 3], 2.5, "float32"))
    case("fill_constant_int32", paddle.full([3], 7, "int32"))
    case("fill_constant_int64", paddle.full([2, 2], 2.9, "int64"))
    case("fill_constant_bool", paddle.full([2], True, "bool"))
    case("fill_batch_size_like", append(
        "fill_constant_batch_size_like", {"Input": [b]},
        {"shape": [-1, 7], "dtype": 5, "value": 1.5, "str_value": "1.5",
         "input_dim_idx": 0, "output_dim_idx": 0, "force_cpu": False}))
    pos = paddle.arange(1, 6, 1, "int64")
    case("range_positions", pos)
    case("range_lookup", F.embedding(pos, param("pos_table", rng.uniform(-1, 1, (8, 4))),
                                     padding_idx=3))
    case("lookup_padding", F.embedding(ids, param("table", rng.uniform(-1, 1, (10, 4))),
                                       padding_idx=2))
    case("temporal_shift_r25", F.temporal_shift(ts, 2, 0.25))
    # The framework refuses a ratio of 0.5 itself.
    case("temporal_shift_r45", F.temporal_shift(ts, 2, 0.45))
    case("tril_m1", paddle.tril(a, -1))
    case("triu_0", paddle.triu(a, 0))
    case("tril_2", paddle.tril(a, 2))
    # Diagonals past a corner keep every element or none.
    one = paddle.slice(a, [1, 2], [0, 0], [1, 1])
    case("triu_1_of_1x1", paddle.triu(one, 1))
    case("tril_m1_of_1x1", paddle.tril(one, -1))
    case("triu_m5", paddle.triu(a, -5))
    case("tril_9", paddle.tril(a, 9))
    case("triu_4", paddle.triu(a, 4))
    case("im2sequence_k2", append("im2sequence", {"X": [im]},
                                  {"kernels": [2, 2], "strides": [1, 1],
                                   "paddings": [0, 0, 0, 0], "out_stride": [1, 1]},
                                  lod_level=1))
    case("im2sequence_k3_pad", append("im2sequence", {"X": [im]},
                                      {"kernels": [3, 2], "strides": [2, 1],
                                       "paddings": [1, 0, 1, 1], "out_stride": [1, 1]},
                                      lod_level=1))
    # The hand-sized GRU: input x, output y.
    gru = paddle.nn.GRU(1, 2, time_major=True)
    y, _ = gru(x)
    paddle.static.default_main_program().global_block()._rename_var(y.name, "y")
    y = paddle.static.default_main_program().global_block().var("y")
    values = [np.arange(6).reshape(6, 1), np.arange(12).reshape(6, 2),
              rng.uniform(-1, 1, 6), rng.uniform(-1, 1, 6)]
    for k, prm in enumerate(gru.parameters()):
        preset[prm.name] = ("gru_hand", k, (np.asarray(values[k], "float32") * 0.1))
    case("gru_hand", y)
    case("lstm_1", recurrent(paddle.nn.LSTM, s, "lstm_1", 3, 4))
    case("lstm_2_bidirect", recurrent(paddle.nn.LSTM, s, "lstm_2_bidirect", 3, 4,
                                      num_layers=2, direction="bidirect"))
    case("gru_1", recurrent(paddle.nn.GRU, s, "gru_1", 3, 4))
    case("gru_2_bidirect", recurrent(paddle.nn.GRU, s, "gru_2_bidirect", 3, 4, num_layers=2,
                                     direction="bidirect"))
    return feeds, cases


def chip_program():
    a = paddle.static.data("a", [2, 3, 4], "float32")
    s = paddle.static.data("s", [3, 2, 3], "float32")
    ids = paddle.static.data("ids", [2, 5], "int64")
    r = [paddle.static.nn.layer_norm(a, begin_norm_axis=1,
                                     param_attr=attr(rng.uniform(0.5, 1.5, [12])),
                                     bias_attr=attr(rng.uniform(-1, 1, [12]))),
         paddle.static.nn.layer_norm(a, scale=False, shift=False, begin_norm_axis=2),
         # The check feeds the ramp to every reader of the arg's input: a
         # tensor of its own.
         paddle.argmax(paddle.scale(a, 2.0), axis=-1, dtype="int32")]
    p = param("chip_arg_param", rng.uniform(-1, 1, (3, 4)))
    # Results of parameters only fold to constants no layer writes: each
    # feeds an output that reads `a` (or the ids) as well.
    r += [paddle.add(paddle.mean(a, axis=-1),
                     paddle.cast(paddle.argmax(p, axis=1, dtype="int32"), "float32")),
          paddle.add(a, p),
          recurrent(paddle.nn.LSTM, s, "c_lstm_1", 3, 4),
          recurrent(paddle.nn.LSTM, s, "c_lstm_2", 3, 4, num_layers=2, direction="bidirect"),
          recurrent(paddle.nn.GRU, s, "c_gru_1", 3, 4),
          recurrent(paddle.nn.GRU, s, "c_gru_2", 3, 4, num_layers=2, direction="bidirect")]
    # The program's generated ids (seed 0, [0, 10)) are 7 8 4 5 7 6 1 7 6 5.
    # The other converters' layers on the C model as well.
    r += [paddle.static.nn.group_norm(paddle.reshape(a, [2, 6, 2, 1]), 3,
                                      param_attr=attr(rng.uniform(0.5, 1.5, 6)),
                                      bias_attr=attr(rng.uniform(-1, 1, 6))),
          paddle.cumsum(a, axis=-2), paddle.cumsum(a), paddle.tril(a, -1), paddle.triu(a, 2),
          # Past a corner: everything kept, or zeros (added to `a`, read by a layer).
          paddle.tril(a, 9), paddle.triu(a, -5),
          paddle.add(a, paddle.triu(paddle.slice(a, [1, 2], [0, 0], [1, 1]), 1)),
          paddle.multiply(a, paddle.full_like(a, 3.5)),
          paddle.add(a, paddle.full([2, 3, 4], 1.5)),
          paddle.argmax(paddle.scale(a, 3.0), axis=1, keepdim=True),
          paddle.argmin(paddle.scale(a, 4.0), dtype="int32"),
          paddle.add(a, paddle.cumsum(param("c_q1", rng.uniform(-1, 1, (3, 4))), axis=0)),
          paddle.add(a, paddle.tril(param("c_q2", rng.uniform(-1, 1, (3, 4))))),
          paddle.subtract(a, paddle.full_like(param("c_q3", rng.uniform(-1, 1, (3, 4))), 2.0))]
    emb = F.embedding(ids, param("chip_table", rng.uniform(-1, 1, (10, 4))), padding_idx=7)
    # Positions 1..5 looked up in a table of their own, added to the ids'.
    r.append(paddle.add(emb, F.embedding(paddle.arange(1, 6, 1, "int64"),
                                         param("chip_pos_table", rng.uniform(-1, 1, (8, 4))),
                                         padding_idx=3)))
    pooled = F.avg_pool2d(paddle.unsqueeze(emb, [1]), [5, 1])
    r.append(pooled)
    return r


def set_presets():
    weights = {}
    for name, (label, k, value) in preset.items():
        scope.find_var(name).get_tensor().set(value, paddle.CPUPlace())
        weights[(label, k)] = value
    preset.clear()
    return weights


# ---- ops
main, startup = paddle.static.Program(), paddle.static.Program()
with paddle.static.program_guard(main, startup):
    feeds, cases = ops_program()
exe.run(startup)
set_presets()
d = out + "/ops"
os.makedirs(d)
fetch = [v for _, v in cases]
paddle.static.save_inference_model(d + "/model", list(
    main.global_block().var(n) for n in feeds), fetch, exe, program=main)
eval_feeds = dict(feeds)
eval_feeds["b"] = rng.uniform(-1, 1, (5, 2)).astype("float32")
values = exe.run(main, feed=eval_feeds, fetch_list=fetch, return_numpy=False)
with open(d + "/cases.txt", "w") as f:
    for (label, var), value in zip(cases, values):
        np.save(d + "/exp_%s.npy" % label, np.array(value))
        f.write("%s\t%s\n" % (label, var.name))
with open(d + "/feeds.txt", "w") as f, open(d + "/eval_feeds.txt", "w") as g:
    for name, value in feeds.items():
        np.save(d + "/in_%s.npy" % name, value)
        np.save(d + "/eval_%s.npy" % name, eval_feeds[name])
        f.write("%s\tin_%s.npy\n" % (name, name))
        g.write("%s\teval_%s.npy\n" % (name, name))
# The parameters of the recurrent and layer_norm cases as the operators
# list them.
label_of = {var.name: label for label, var in cases}
for op in main.global_block().ops:
    target = op.output("Out" if op.type == "rnn" else "Y")[0] if op.type in (
        "rnn", "layer_norm") else None
    if target not in label_of:
        continue
    if op.type == "rnn":
        for k, name in enumerate(op.input("WeightList")):
            np.save(d + "/rnn_%s_w%d.npy" % (label_of[target], k),
                    np.array(scope.find_var(name).get_tensor()))
        with open(d + "/rnn_%s.txt" % label_of[target], "w") as f:
            f.write("%s %d %d %d %d %s\n" % (
                op.attr("mode"), op.attr("input_size"), op.attr("hidden_size"),
                op.attr("num_layers"), int(op.attr("is_bidirec")), op.input("Input")[0]))
    else:
        for slot in ("Scale", "Bias"):
            if op.input(slot):
                np.save(d + "/ln_%s_%s.npy" % (label_of[target], slot),
                        np.array(scope.find_var(op.input(slot)[0]).get_tensor()))
np.save(d + "/arg_param.npy", np.array(scope.find_var("arg_param").get_tensor()))

# ---- chip
main, startup = paddle.static.Program(), paddle.static.Program()
with paddle.static.program_guard(main, startup):
    outs = chip_program()
exe.run(startup)
set_presets()
os.makedirs(out + "/chip")
paddle.static.save_inference_model(out + "/chip/model", [main.global_block().var(n) for n in
                                                        ("a", "s", "ids")], outs, exe,
                                   program=main)
