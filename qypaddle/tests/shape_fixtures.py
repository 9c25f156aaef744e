"""Small static programs for the tests of the cast, softmax, comparison,
logic, reduction, join, cut, selection and layout converters, written by the
venv's framework into the folder given as the first argument. Each program
folder holds the model (model.pdmodel, model.pdiparams), its inputs as .npy
files and the expected value of every fetch target, which is the
framework's own value unless numpy gives it independently (stack,
meshgrid), and "case.txt": one line "input NAME FILE", "compare NAME FILE"
or "extra ARGUMENTS" (the interpreter's tolerances) each."""
import itertools
import os
import sys

import numpy as np
import paddle
import paddle.nn.functional as F

out = sys.argv[1]
paddle.enable_static()
paddle.seed(7)
rng = np.random.RandomState(7)
exe = paddle.static.Executor(paddle.CPUPlace())

TYPES = ["bool", "int32", "int64", "float32", "float64", "uint8"]


# Parameters the initialisers cannot make, set after the startup program ran.
preset = {}


def param(name, value, dtype="float32"):
    value = np.asarray(value, dtype=dtype)
    if dtype != "float32":
        preset[name] = value
        return paddle.static.create_global_var(list(value.shape), 0, dtype, persistable=True,
                                               name=name)
    return paddle.create_parameter(list(value.shape), dtype, name=name,
                                   default_initializer=paddle.nn.initializer.Assign(value))


def append(type, inputs, attrs, shape, name=None, outputs=None):
    """One operator written directly; its output "Out" is returned."""
    blk = paddle.static.default_main_program().global_block()
    o = blk.create_var(name=name or paddle.utils.unique_name.generate(type), dtype="float32",
                       shape=shape)
    outs = {"Out": [o]}
    outs.update(outputs or {})
    blk.append_op(type=type, inputs=inputs, outputs=outs, attrs=attrs)
    return o


def save(name, feeds, body, extra):
    """feeds: {name: array}; body(vars) returns a list of fetch variables,
    or of (variable, expected array) pairs."""
    main, startup = paddle.static.Program(), paddle.static.Program()
    with paddle.static.program_guard(main, startup):
        xs = {k: paddle.static.data(k, list(v.shape), str(v.dtype)) for k, v in feeds.items()}
        results = body(xs)
    exe.run(startup)
    for var, value in preset.items():
        paddle.static.global_scope().find_var(var).get_tensor().set(value, paddle.CPUPlace())
    preset.clear()
    fetches = [r[0] if isinstance(r, tuple) else r for r in results]
    values = exe.run(main, feed=feeds, fetch_list=fetches)
    d = os.path.join(out, name)
    os.makedirs(d)
    paddle.static.save_inference_model(d + "/model", list(xs.values()), fetches, exe, program=main)
    lines = []
    for k, v in feeds.items():
        np.save(d + "/in_%s.npy" % k, v)
        lines.append("input %s in_%s.npy" % (k, k))
    for i, (r, value) in enumerate(zip(results, values)):
        if isinstance(r, tuple):
            # (variable, numpy's value[, what the framework gives instead])
            framework = r[2] if len(r) > 2 else r[1]
            assert np.array_equal(np.asarray(value), framework), (name, r[0].name)
            value = r[1]
        np.save(d + "/out%d.npy" % i, value)
        lines.append("compare %s out%d.npy" % (fetches[i].name, i))
    lines.append("extra " + extra)
    with open(d + "/case.txt", "w") as f:
        f.write("\n".join(lines) + "\n")


def exact(v):
    # x: fractions in [0, 6) with zeros, for the casts (a float becomes an
    # integer by dropping the fraction; 0 is the one false value);
    # a, b, c: small whole numbers, so that the comparisons meet equal
    # values.
    x, a, b, c = v["x"], v["a"], v["b"], v["c"]
    r = []
    for src in TYPES:
        s = paddle.cast(x, src)
        r.append(s)
        r += [paddle.cast(s, dst) for dst in TYPES]
    k = param("k34", rng.randint(0, 4, (3, 4)))
    # Y of rank 1 and 2, a constant Y, an X of lower rank, equal ranks.
    r += [paddle.equal(a, b), paddle.greater_than(a, c), paddle.greater_equal(a, k),
          paddle.less_than(b, a), paddle.less_equal(a, a + b)]
    p, q = paddle.greater_than(a, b), paddle.less_equal(c, k)
    r += [paddle.logical_and(p, q), paddle.logical_or(p, q), paddle.logical_or(p, p),
          paddle.logical_not(p), paddle.logical_and(p, paddle.equal(b, b))]
    return r


def floats(v):
    # x [2, 3, 4, 5]: softmax on every axis, every reduction, dropout in
    # both implementations, assign and sum of 1 to 8 inputs.
    x = v["x"]
    r = [append("softmax", {"X": [x]}, {"axis": axis}, [2, 3, 4, 5])
         for axis in (0, 1, 2, 3, -1, -2, -4)]
    red = [("reduce_mean", [1, 2], False, False), ("reduce_max", [-1], True, False),
           ("reduce_min", [0, 3], False, False), ("reduce_prod", [2], True, False),
           ("reduce_sum", [1], False, True), ("reduce_mean", [-3], True, False),
           ("reduce_sum", [0, -1], True, False), ("reduce_max", [1], False, True)]
    for type, dim, keep, all_axes in red:
        r.append(append(type, {"X": [x]}, {"dim": dim, "keep_dim": keep, "reduce_all": all_axes},
                        None))
    p = paddle.greater_than(x, param("zero", np.zeros(5)))
    for type in ("reduce_all", "reduce_any"):
        for dim, keep, all_axes in (([1], False, False), ([0, -1], True, False),
                                    ([2], False, True)):
            r.append(append(type, {"X": [p]},
                            {"dim": dim, "keep_dim": keep, "reduce_all": all_axes}, None))
    r += [F.dropout(x, 0.25, training=False, mode="downscale_in_infer"),
          F.dropout(x, 0.25, training=False, mode="upscale_in_train"), paddle.assign(x)]
    terms = [paddle.scale(x, float(k + 1)) for k in range(8)]
    for n in range(1, 9):
        r.append(append("sum", {"X": terms[:n]}, {}, [2, 3, 4, 5]))
    return r


def joins(v):
    # a, b, c [2, 4]; u [3], w [4], z [5].
    a, b, c, u, w, z = (v[k] for k in "abcuwz")
    av, bv, cv, uv, wv, zv = (FEEDS_JOINS[k] for k in "abcuwz")
    r = [paddle.concat([a, b, c], axis=-1), paddle.concat([a, b], axis=-2),
         (paddle.stack([a, b, c], axis=1), np.stack([av, bv, cv], axis=1)),
         (paddle.stack([a, b], axis=-1), np.stack([av, bv], axis=-1)),
         (paddle.stack([a, b, c], axis=0), np.stack([av, bv, cv], axis=0))]
    r += paddle.split(a, 2, axis=-1)                 # by "num"
    r += paddle.split(a, [1, 3], axis=-1)            # by "sections"
    r += paddle.split(a, [3, -1], axis=-1)
    r += paddle.split(a, 1, axis=0) + paddle.split(b, [4], axis=1)
    g2 = paddle.meshgrid(u, w)
    r += [(g, e) for g, e in zip(g2, np.meshgrid(uv, wv, indexing="ij"))]
    g3 = paddle.meshgrid(u, w, z)
    r += [(g, e) for g, e in zip(g3, np.meshgrid(uv, wv, zv, indexing="ij"))]
    return r


def select(v):
    # x [4, 10]; t [3, 7]; y [2, 3, 4]; idx [5, 1] and jdx [5] (int64).
    x, t, y, idx, jdx = v["x"], v["t"], v["y"], v["idx"], v["jdx"]
    big = 2147483647
    r = [append("slice", {"Input": [x]}, {"axes": [1], "starts": [2], "ends": [big],
                                         "decrease_axis": [], "infer_flags": [1]}, [4, 8],
                name="o"),
         # The framework's kernel leaves a slice on a negative axis undone
         # (its Python API never writes one): numpy says what it means.
         (append("slice", {"Input": [x]}, {"axes": [-1], "starts": [-3], "ends": [big],
                                          "decrease_axis": [], "infer_flags": [1]}, [4, 3]),
          XS[:, -3:], XS),
         append("slice", {"Input": [x]}, {"axes": [0, 1], "starts": [1, 0], "ends": [2, 10],
                                         "decrease_axis": [0], "infer_flags": [1]}, [10]),
         append("slice", {"Input": [param("i64", [5, -7, 3000000, 11, 2, 9], "int64")]},
                {"axes": [0], "starts": [1], "ends": [4], "decrease_axis": [],
                 "infer_flags": [1]}, [3]),
         paddle.flip(y, [0, -1]), paddle.flip(y, [1]), paddle.flip(y, [2, 1, 0])]
    r += list(paddle.topk(t, 2, axis=-1)) + list(paddle.topk(t, 2, axis=-1, largest=False))
    r += list(paddle.topk(t, 3, axis=0))
    blk = paddle.static.default_main_program().global_block()
    vals = blk.create_var(name="topk_v1_out", dtype="float32", shape=[3, 2])
    ids = blk.create_var(name="topk_v1_ids", dtype="int64", shape=[3, 2])
    blk.append_op(type="top_k", inputs={"X": [t]}, outputs={"Out": [vals], "Indices": [ids]},
                  attrs={"k": 2})
    r += [vals, ids]
    # gather of computed values, the index of rank 2 flattened first.
    r += [paddle.gather(F.relu(x), idx, axis=0), paddle.gather(y, jdx, axis=2)]
    return r


def layout(v):
    # x [1, 3, 1]; y [2, 3, 4]; p [1, 2, 3, 4, 5]; q [2, 3, 8]; z [2, 3, 4, 5].
    x, y, p, q, z = (v[k] for k in "xypqz")
    r = [paddle.expand(x, [2, -1, 4]), paddle.expand(x, [-1, 3, 5]),
         paddle.tile(y, [2]), paddle.tile(y, [2, 1]), paddle.tile(y, [1, 2, 3])]
    for mode, pads in (("constant", [1, 2, 0, 1, 2, 0]), ("reflect", [1, 2, 2, 1, 0, 1])):
        r.append(append("pad3d", {"X": [p]}, {"paddings": pads, "mode": mode, "value": 0.5,
                                             "data_format": "NCDHW"}, None))
    r += [F.pad(q, [1, 2], mode="constant", value=1.5, data_format="NCL"),
          F.pad(q, [2, 1], mode="reflect", data_format="NCL")]
    r += [paddle.transpose(z, list(perm)) for perm in itertools.permutations(range(4))]
    r.append(append("transpose", {"X": [y]}, {"axis": [1, 2, 0]}, [3, 4, 2]))
    return r


FEEDS_JOINS = {k: rng.uniform(-1, 1, s).astype("float32")
               for k, s in (("a", (2, 4)), ("b", (2, 4)), ("c", (2, 4)), ("u", (3,)),
                            ("w", (4,)), ("z", (5,)))}

xe = rng.uniform(0, 6, (2, 3, 4)).astype("float32")
xe.flat[[0, 5, 17]] = 0.0
save("exact", {"x": xe, "a": rng.randint(0, 4, (2, 3, 4)).astype("float32"),
               "b": rng.randint(0, 4, (4,)).astype("float32"),
               "c": rng.randint(0, 4, (3, 4)).astype("float32")}, exact, "--atol 0 --rtol 0")
save("floats", {"x": rng.uniform(0.5, 1.5, (2, 3, 4, 5)).astype("float32")}, floats,
     "--atol 1e-5 --rtol 1e-5")
save("joins", FEEDS_JOINS, joins, "--atol 0 --rtol 0")
XS = rng.uniform(-1, 1, (4, 10)).astype("float32")
save("select", {"x": XS,
                "t": rng.permutation(21).reshape(3, 7).astype("float32"),
                "y": rng.uniform(-1, 1, (2, 3, 4)).astype("float32"),
                "idx": np.array([[3], [0], [2], [2], [1]], "int64"),
                "jdx": np.array([1, 3, 0, 3, 2], "int64")}, select, "--atol 0 --rtol 0")
save("layout", {"x": rng.uniform(-1, 1, (1, 3, 1)).astype("float32"),
                "y": rng.uniform(-1, 1, (2, 3, 4)).astype("float32"),
                "p": rng.uniform(-1, 1, (1, 2, 3, 4, 5)).astype("float32"),
                "q": rng.uniform(-1, 1, (2, 3, 8)).astype("float32"),
                "z": rng.uniform(-1, 1, (2, 3, 4, 5)).astype("float32")}, layout,
     "--atol 0 --rtol 0")

# gather between chip layers, for a compile checked on the C model: its
# inputs come from the compile's own generator (indices 0 to 3).
main, startup = paddle.static.Program(), paddle.static.Program()
with paddle.static.program_guard(main, startup):
    x = paddle.static.data("x", [4, 6], "float32")
    idx = paddle.static.data("idx", [3, 1], "int64")
    jdx = paddle.static.data("jdx", [5], "int64")
    g1 = paddle.scale(paddle.gather(F.relu(x), idx, axis=0), 2.0)
    g2 = F.relu(paddle.gather(paddle.scale(x, 0.5), jdx, axis=1))
exe.run(startup)
os.makedirs(out + "/gather")
paddle.static.save_inference_model(out + "/gather/model", [x, idx, jdx], [g1, g2], exe,
                                   program=main)
