"""Graphs and reference values of the data-movement converters' tests
(concatenation, tile, transpose, broadcast, slicing, splitting), made in one
run of the venv's TensorFlow (graph mode).

Usage: flow_fixtures.py OUTDIR. For each graph NAME it writes NAME.pb, the
feeds as NAME.in.<input>.npy and every listed tensor as NAME.<tensor>.npy
(":" and "/" written as "_")."""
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
out = sys.argv[1]
tf1.disable_eager_execution()
tf1.disable_control_flow_v2()
rs = np.random.RandomState(11)


def safe(name):
    return name.replace(":", "_").replace("/", "_")


def write_case(name, graph, feeds, tensors, graph_def=None):
    gd = graph_def if graph_def is not None else graph.as_graph_def()
    with open(os.path.join(out, name + ".pb"), "wb") as f:
        f.write(gd.SerializeToString())
    # bool feeds are stored as uint8 (the tests' reader has no bool), bool
    # results as float32.
    for k, v in feeds.items():
        np.save(os.path.join(out, "%s.in.%s.npy" % (name, k)),
                v.astype(np.uint8) if v.dtype == np.bool_ else v)
    if not tensors:
        return
    config = tf1.ConfigProto(intra_op_parallelism_threads=1, inter_op_parallelism_threads=1)
    with tf1.Session(graph=graph, config=config) as sess:
        feed = {graph.get_tensor_by_name(k + ":0"): v for k, v in feeds.items()}
        vals = sess.run([graph.get_tensor_by_name(t if ":" in t else t + ":0") for t in tensors],
                        feed)
        for t, v in zip(tensors, vals):
            v = np.asarray(v)
            v = v.astype(np.float32) if v.dtype == np.bool_ else v
            np.save(os.path.join(out, "%s.%s.npy" % (name, safe(t))), v)
    with open(os.path.join(out, name + ".outputs.txt"), "w") as f:
        f.write("\n".join(tensors) + "\n")


def x_of(shape):
    return rs.uniform(-2, 2, shape).astype(np.float32)


# Concatenation, transposition, tiling and broadcasting.
g = tf.Graph()
with g.as_default():
    x = tf1.placeholder(tf.float32, [2, 3, 4], name="x")
    y = tf1.placeholder(tf.float32, [2, 3, 2], name="y")
    p = tf1.placeholder(tf.int32, [3], name="p")
    m = tf1.placeholder(tf.int32, [3], name="m")
    c = tf.constant(x_of([2, 3, 1]), name="c")
    # ConcatV2 with axis -1 and a constant value between two computed ones.
    tf.raw_ops.ConcatV2(values=[x, c, y], axis=tf.constant(-1), name="cat_v2")
    tf.raw_ops.ConcatV2(values=[x, x], axis=tf.constant(1, tf.int64), name="cat_v2_i64")
    tf.raw_ops.Concat(concat_dim=tf.constant(-3), values=[x, x], name="cat_v1")
    tf.raw_ops.Transpose(x=x, perm=tf.constant([2, 0, 1]), name="tr_const")
    tf.raw_ops.Transpose(x=x, perm=p, name="tr_runtime")
    tf.raw_ops.Tile(input=x, multiples=tf.constant([1, 2, 3]), name="tile_const")
    tf.raw_ops.Tile(input=x, multiples=m, name="tile_runtime")
    v = tf1.placeholder(tf.float32, [3, 1], name="v")
    tf.raw_ops.BroadcastTo(input=v, shape=tf.constant([2, 2, 3, 5]), name="bcast")
write_case("move", g, {"x": x_of([2, 3, 4]), "y": x_of([2, 3, 2]),
                       "p": np.array([1, 2, 0], np.int32), "m": np.array([2, 1, 2], np.int32),
                       "v": x_of([3, 1])},
           ["cat_v2", "cat_v2_i64", "cat_v1", "tr_const", "tr_runtime", "tile_const",
            "tile_runtime", "bcast"])

# Slice with constant and run-time operands; StridedSlice masks alone and in
# pairs, with negative strides.
STRIDED = [
    # name, begin, end, strides, (begin, end, ellipsis, new_axis, shrink)
    ("ss_plain", [0, 1, 1], [3, 5, 6], [1, 2, 2], (0, 0, 0, 0, 0)),
    ("ss_neg", [-1, -1, 5], [0, 0, 0], [-1, -2, -3], (0, 0, 0, 0, 0)),
    ("ss_begin", [2, 3, 4], [4, 5, 6], [1, 1, 1], (5, 0, 0, 0, 0)),
    ("ss_end", [1, 0, 0], [2, 3, 4], [1, -1, 2], (0, 6, 0, 0, 0)),
    ("ss_ellipsis", [0, 1], [0, 5], [1, 2], (0, 0, 1, 0, 0)),
    ("ss_newaxis", [0, 0, 0, 1], [0, 4, 5, 6], [1, 1, 1, 2], (0, 0, 0, 1, 0)),
    ("ss_shrink", [1, 0, 0], [2, 5, 6], [1, 1, 1], (0, 0, 0, 0, 1)),
    ("ss_begin_end_neg", [0, 0, 0], [0, 0, 0], [-1, -2, 1], (7, 7, 0, 0, 0)),
    ("ss_begin_shrink", [0, 2, -1], [4, 3, 0], [1, 1, -1], (1, 0, 0, 0, 2)),
    ("ss_end_ellipsis", [0, 1], [0, 4], [1, -1], (0, 2, 1, 0, 0)),
    ("ss_ellipsis_newaxis", [0, 0, -1], [0, 0, 0], [1, 1, -2], (0, 4, 1, 2, 0)),
    ("ss_newaxis_shrink", [0, 3, 0], [0, 4, 6], [1, 1, 3], (0, 0, 0, 1, 2)),
    ("ss_ellipsis_shrink", [0, -2], [0, -1], [1, 1], (0, 0, 1, 0, 2)),
    ("ss_begin_newaxis", [0, 0, 1], [0, 3, 4], [1, -1, 1], (2, 0, 0, 1, 0)),
]
g = tf.Graph()
with g.as_default():
    x = tf1.placeholder(tf.float32, [4, 5, 6], name="x")
    b = tf1.placeholder(tf.int32, [3], name="b")
    tf.raw_ops.Slice(input=x, begin=tf.constant([1, 0, 2]), size=tf.constant([2, -1, 3]),
                     name="sl_const")
    tf.raw_ops.Slice(input=x, begin=b, size=tf.constant([2, 3, -1]), name="sl_runtime")
    for name, bg, en, st, masks in STRIDED:
        tf.raw_ops.StridedSlice(input=x, begin=tf.constant(bg), end=tf.constant(en),
                                strides=tf.constant(st), begin_mask=masks[0],
                                end_mask=masks[1], ellipsis_mask=masks[2],
                                new_axis_mask=masks[3], shrink_axis_mask=masks[4], name=name)
    tf.raw_ops.StridedSlice(input=x, begin=b, end=tf.constant([4, 5, 6]),
                            strides=tf.constant([1, 1, 2]), name="ss_runtime")
write_case("slice", g, {"x": x_of([4, 5, 6]), "b": np.array([1, 2, 3], np.int32)},
           ["sl_const", "sl_runtime", "ss_runtime"] + [s[0] for s in STRIDED])

# Splits: even with a negative axis, sizes with a -1 remainder, eight parts.
g = tf.Graph()
with g.as_default():
    x = tf1.placeholder(tf.float32, [6, 2, 2, 6], name="x")
    tf.raw_ops.Split(axis=tf.constant(-1), value=x, num_split=3, name="sp")
    tf.raw_ops.SplitV(value=x, size_splits=tf.constant([2, -1, 3]), axis=tf.constant(-4),
                      num_split=3, name="spv")
    z = tf1.placeholder(tf.float32, [8, 2], name="z")
    tf.raw_ops.Split(axis=tf.constant(0), value=z, num_split=8, name="sp8")
write_case("split", g, {"x": x_of([6, 2, 2, 6]), "z": x_of([8, 2])},
           ["sp", "sp:1", "sp:2", "spv", "spv:1", "spv:2"] + ["sp8:%d" % i if i else "sp8"
                                                             for i in range(8)])

# Refusals: eight unequal split sizes; operands the converters need as
# constants computed at run time.
g = tf.Graph()
with g.as_default():
    x = tf1.placeholder(tf.float32, [12, 2], name="x")
    tf.raw_ops.SplitV(value=x, size_splits=tf.constant([1, 2, 1, 2, 1, 2, 1, 2]),
                      axis=tf.constant(0), num_split=8, name="spv8")
write_case("splitv8", g, {"x": x_of([12, 2])}, [])
g = tf.Graph()
with g.as_default():
    x = tf1.placeholder(tf.float32, [2, 4], name="x")
    a = tf1.placeholder(tf.int32, [], name="a")
    tf.raw_ops.ConcatV2(values=[x, x], axis=a, name="cat_rt")
write_case("cat_rt", g, {"x": x_of([2, 4]), "a": np.array(1, np.int32)}, [])
g = tf.Graph()
with g.as_default():
    x = tf1.placeholder(tf.float32, [2, 4], name="x")
    a = tf1.placeholder(tf.int32, [], name="a")
    tf.raw_ops.Concat(concat_dim=a, values=[x, x], name="cat1_rt")
write_case("cat1_rt", g, {"x": x_of([2, 4]), "a": np.array(1, np.int32)}, [])
g = tf.Graph()
with g.as_default():
    x = tf1.placeholder(tf.float32, [2, 4], name="x")
    a = tf1.placeholder(tf.int32, [], name="a")
    tf.raw_ops.Split(axis=a, value=x, num_split=2, name="sp_rt")
write_case("sp_rt", g, {"x": x_of([2, 4]), "a": np.array(1, np.int32)}, [])
g = tf.Graph()
with g.as_default():
    x = tf1.placeholder(tf.float32, [2, 4], name="x")
    s = tf1.placeholder(tf.int32, [2], name="s")
    tf.raw_ops.SplitV(value=x, size_splits=s, axis=tf.constant(1), num_split=2, name="spv_rt")
write_case("spv_rt", g, {"x": x_of([2, 4]), "s": np.array([1, 3], np.int32)}, [])

# A small image-net tail compiled for the chip: channel concatenation, a
# transpose, a strided crop and a channel split.
g = tf.Graph()
with g.as_default():
    x = tf1.placeholder(tf.float32, [1, 4, 4, 8], name="x")
    y = tf1.placeholder(tf.float32, [1, 4, 4, 8], name="y")
    cat = tf.raw_ops.ConcatV2(values=[x, y], axis=tf.constant(3), name="cat")
    t = tf.raw_ops.Transpose(x=cat, perm=tf.constant([0, 3, 1, 2]), name="t")
    crop = tf.raw_ops.StridedSlice(input=t, begin=tf.constant([0, 0, 1, 0]),
                                   end=tf.constant([1, 16, 4, 4]),
                                   strides=tf.constant([1, 1, 1, 2]), name="crop")
    parts = tf.raw_ops.Split(axis=tf.constant(1), value=crop, num_split=2, name="half")
    tf.identity(parts[1], name="out")
write_case("chip", g, {"x": x_of([1, 4, 4, 8]), "y": x_of([1, 4, 4, 8])}, ["out"])

# Select: same-shape (a single constant and a constant of several elements
# among the branches), batch (a condition vector), a run-time scalar
# condition, a constant condition.
B = lambda shape: rs.rand(*shape) > 0.5
g = tf.Graph()
with g.as_default():
    c = tf1.placeholder(tf.bool, [2, 3], name="c")
    a = tf1.placeholder(tf.float32, [2, 3], name="a")
    b = tf1.placeholder(tf.float32, [2, 3], name="b")
    cv = tf1.placeholder(tf.bool, [4], name="cv")
    cs = tf1.placeholder(tf.bool, [], name="cs")
    p = tf1.placeholder(tf.float32, [4, 3], name="p")
    q = tf1.placeholder(tf.float32, [4, 3], name="q")
    tf.raw_ops.Select(condition=c, x=a, y=b, name="sel_same")
    s0 = tf1.placeholder(tf.float32, [], name="s0")
    tf.raw_ops.Select(condition=cs, x=s0, y=tf.constant(5.0), name="sel_scalar")
    tf.raw_ops.Select(condition=c, x=tf.constant(x_of([2, 3])), y=b, name="sel_many")
    tf.raw_ops.Select(condition=cv, x=p, y=q, name="sel_batch")
    tf.raw_ops.Select(condition=cv, x=tf.constant(x_of([4, 3])), y=q, name="sel_batch_const")
    tf.raw_ops.Select(condition=cs, x=a, y=b, name="sel_rt_scalar")
    tf.raw_ops.Select(condition=tf.constant(False), x=a, y=b, name="sel_const_cond")
write_case("select", g, {"c": B([2, 3]), "a": x_of([2, 3]), "b": x_of([2, 3]),
                         "cv": np.array([True, False, False, True]), "p": x_of([4, 3]),
                         "q": x_of([4, 3]), "cs": np.array(False), "s0": np.float32(1.5)},
           ["sel_same", "sel_scalar", "sel_many", "sel_batch", "sel_batch_const",
            "sel_rt_scalar", "sel_const_cond"])

# Where on a run-time bool vector (host kind 14).
g = tf.Graph()
with g.as_default():
    w = tf1.placeholder(tf.bool, [4], name="cond")
    tf1.where(w, name="wh")
write_case("where", g, {"cond": np.array([True, False, True, False])}, [])

# Where on fed and computed conditions, alone and in a boolean mask. The
# chip's host layer writes the coordinates of the true elements first and
# zeros to the bound (one row per element): numpy's oracle of that form.
g = tf.Graph()
with g.as_default():
    c2 = tf1.placeholder(tf.bool, [2, 3], name="c2")
    tf1.where(c2, name="wh2")
    xm = tf1.placeholder(tf.float32, [6], name="xm")
    pos = tf.math.greater(xm, 0.0, name="pos")
    tf1.where(pos, name="whx")
    tf.identity(tf.boolean_mask(xm, pos), name="masked")
fed = {"c2": np.array([[False, True, False], [True, True, False]]),
       "xm": np.array([-1.0, 2.0, 0.5, -3.0, -0.5, 4.0], np.float32)}
write_case("where_fed", g, fed, [])


def padded_argwhere(c):
    rows = np.zeros((c.size, c.ndim), np.int64)
    found = np.argwhere(c)
    rows[:len(found)] = found
    return rows


np.save(os.path.join(out, "where_fed.np.wh2.npy"), padded_argwhere(fed["c2"]))
np.save(os.path.join(out, "where_fed.np.whx.npy"), padded_argwhere(fed["xm"] > 0))
# The mask gathers x at the padded coordinates (x[0] past the true count).
np.save(os.path.join(out, "where_fed.np.masked.npy"),
        fed["xm"][padded_argwhere(fed["xm"] > 0)[:, 0]])
# TensorFlow's own boolean mask: the true rows only.
with tf1.Session(graph=g) as sess:
    np.save(os.path.join(out, "where_fed.tf.masked.npy"),
            sess.run(g.get_tensor_by_name("masked:0"), {g.get_tensor_by_name("xm:0"): fed["xm"]}))

# One-hot, band parts and einsum equations the builder lowers.
EINSUM = [
    ("es_bmm", "abc,acd->abd", [2, 3, 4], [2, 4, 5]),
    ("es_mat", "abc,cd->abd", [2, 3, 4], [4, 5]),
    ("es_tr", "...ij->...ji", [2, 3, 4], None),
    ("es_att", "bqhd,bkhd->bhqk", [1, 3, 2, 4], [1, 5, 2, 4]),
]
g = tf.Graph()
with g.as_default():
    ix = tf1.placeholder(tf.int32, [2, 3], name="ix")
    tf.raw_ops.OneHot(indices=ix, depth=tf.constant(4), on_value=tf.constant(2.5),
                      off_value=tf.constant(-1.0), axis=-1, name="oh")
    m = tf1.placeholder(tf.float32, [2, 4, 5], name="m")
    for lo, up in ((-1, 0), (0, -1), (2, 0), (0, 2), (-1, -1), (2, 2)):
        tf.raw_ops.MatrixBandPart(input=m, num_lower=tf.constant(lo), num_upper=tf.constant(up),
                                  name="band_%s_%s" % (str(lo).replace("-", "m"),
                                                       str(up).replace("-", "m")))
    einsum_feeds = {}
    for name, eq, s0, s1 in EINSUM:
        ops = [tf1.placeholder(tf.float32, s0, name=name + "_a")]
        einsum_feeds[name + "_a"] = x_of(s0)
        if s1 is not None:
            ops.append(tf1.placeholder(tf.float32, s1, name=name + "_b"))
            einsum_feeds[name + "_b"] = x_of(s1)
        tf.raw_ops.Einsum(inputs=ops, equation=eq, name=name)
feeds = {"ix": np.array([[0, 3, 1], [2, 5, -1]], np.int32), "m": x_of([2, 4, 5])}
feeds.update(einsum_feeds)
write_case("misc", g, feeds, ["oh"] + [n.name for n in g.as_graph_def().node
                                       if n.op == "MatrixBandPart"] + [e[0] for e in EINSUM])
# The einsum operands and numpy's value of each equation (the oracle of the
# einsum rows).
for name, eq, s0, s1 in EINSUM:
    args = [einsum_feeds[name + "_a"]] + ([einsum_feeds[name + "_b"]] if s1 else [])
    np.save(os.path.join(out, "misc.np.%s.npy" % name), np.einsum(eq, *args))

# Refusals: one-hot along axis 0, a negative depth, an equation the builder
# does not know, fold-only nodes on run-time values; the same on constants.
def one_node(name, build, feeds):
    g = tf.Graph()
    with g.as_default():
        build()
    write_case(name, g, feeds, [])


one_node("oh_axis0", lambda: tf.raw_ops.OneHot(
    indices=tf1.placeholder(tf.int32, [3], name="ix"), depth=tf.constant(4),
    on_value=tf.constant(1.0), off_value=tf.constant(0.0), axis=0, name="oh0"),
    {"ix": np.array([0, 1, 2], np.int32)})
# TensorFlow refuses a negative constant depth when it builds the graph: the
# depth is rewritten in the written GraphDef.
g = tf.Graph()
with g.as_default():
    tf.raw_ops.OneHot(indices=tf1.placeholder(tf.int32, [3], name="ix"),
                      depth=tf.constant(4, name="depth"), on_value=tf.constant(1.0),
                      off_value=tf.constant(0.0), axis=-1, name="ohn")
gd = g.as_graph_def()
for n in gd.node:
    if n.name == "depth":
        n.attr["value"].tensor.CopyFrom(tf1.make_tensor_proto(-2, tf.int32))
write_case("oh_negdepth", g, {"ix": np.array([0, 1, 2], np.int32)}, [], graph_def=gd)
one_node("es_bad", lambda: tf.raw_ops.Einsum(
    inputs=[tf1.placeholder(tf.float32, [2, 3], name="ea")], equation="ij->j", name="esb"),
    {"ea": x_of([2, 3])})
one_node("es_bad2", lambda: tf.raw_ops.Einsum(
    inputs=[tf1.placeholder(tf.float32, [2, 3], name="ea"),
            tf1.placeholder(tf.float32, [4, 3], name="eb")], equation="ij,kj->ik", name="esk"),
    {"ea": x_of([2, 3]), "eb": x_of([4, 3])})
one_node("s2d_rt", lambda: tf.raw_ops.SparseToDense(
    sparse_indices=tf1.placeholder(tf.int32, [2], name="si"), output_shape=tf.constant([5]),
    sparse_values=tf.constant(1.0), default_value=tf.constant(0.0), name="s2d"),
    {"si": np.array([1, 3], np.int32)})
# A depth that is no whole number of blocks, a plane of no whole blocks:
# TensorFlow refuses both when it builds the graph, so the written
# placeholders' shapes are rewritten.
for name, op, node, built, fed in (
        ("d2s_depth", tf.raw_ops.DepthToSpace, "d2s_odd", [1, 2, 2, 9], [1, 2, 2, 12]),
        ("d2s_depth_nchw", tf.raw_ops.DepthToSpace, "d2s_odd_c", [1, 9, 2, 2], [1, 12, 2, 2]),
        ("s2d_plane", tf.raw_ops.SpaceToDepth, "s2d_odd", [1, 6, 6, 3], [1, 5, 6, 3])):
    g = tf.Graph()
    with g.as_default():
        fmt = "NCHW" if name.endswith("nchw") else "NHWC"
        op(input=tf1.placeholder(tf.float32, built, name="dx"), block_size=3 if
           op is tf.raw_ops.DepthToSpace else 2, data_format=fmt, name=node)
    gd = g.as_graph_def()
    for n in gd.node:
        if n.name == "dx":
            n.attr["shape"].shape.CopyFrom(tf.TensorShape(fed).as_proto())
    write_case(name, g, {"dx": x_of(fed)}, [], graph_def=gd)
one_node("uniq_rt", lambda: tf.raw_ops.Unique(
    x=tf1.placeholder(tf.int32, [5], name="ux"), name="uq"),
    {"ux": np.array([3, 1, 3, 2, 1], np.int32)})
g = tf.Graph()
with g.as_default():
    s2d = tf.raw_ops.SparseToDense(sparse_indices=tf.constant([1, 3]), output_shape=tf.constant([5]),
                                   sparse_values=tf.constant(2.0), default_value=tf.constant(0.5),
                                   name="s2d")
    uq = tf.raw_ops.Unique(x=tf.constant([3, 1, 3, 2, 1]), name="uq")
    # Where on a constant condition folds too; a second consumer of the
    # condition folds from the condition as written.
    wc = tf.constant([True, False, True, False], name="wc")
    tf1.where(wc, name="whc")
    tf.cast(wc, tf.int32, name="wc_int")
write_case("fold", g, {}, ["s2d", "uq", "uq:1", "whc", "wc_int"])

# Tensor arrays: one written three times and stacked, read once (the graph
# written reads first, so the reads wait for the writes); a second one,
# scattered, whose read the first array's writes do not release. The first
# array's node has no identical_element_shapes.
g = tf.Graph()
with g.as_default():
    x = tf1.placeholder(tf.float32, [2, 3], name="x")
    y = tf1.placeholder(tf.float32, [2, 3], name="y")
    z = tf1.placeholder(tf.float32, [2, 2, 3], name="z")
    ta = tf.raw_ops.TensorArrayV3(size=tf.constant(3), dtype=tf.float32, clear_after_read=False,
                                  dynamic_size=False, name="ta")
    w0 = tf.raw_ops.TensorArrayWriteV3(handle=ta[0], index=tf.constant(0), value=x,
                                       flow_in=ta[1], name="w0")
    w1 = tf.raw_ops.TensorArrayWriteV3(handle=ta[0], index=tf.constant(1), value=y,
                                       flow_in=w0, name="w1")
    w2 = tf.raw_ops.TensorArrayWriteV3(handle=ta[0], index=tf.constant(2), value=x,
                                       flow_in=w1, name="w2")
    tf.raw_ops.TensorArrayGatherV3(handle=ta[0], indices=tf.constant([0, 1, 2]), flow_in=w2,
                                   dtype=tf.float32, name="stack")
    tf.raw_ops.TensorArrayReadV3(handle=ta[0], index=tf.constant(1), flow_in=w2,
                                 dtype=tf.float32, name="read")
    tb = tf.raw_ops.TensorArrayV3(size=tf.constant(2), dtype=tf.float32, clear_after_read=True,
                                  dynamic_size=True, identical_element_shapes=False, name="tb")
    sb = tf.raw_ops.TensorArrayScatterV3(handle=tb[0], indices=tf.constant([1, 0]), value=z,
                                         flow_in=tb[1], name="sb")
    tf.raw_ops.TensorArrayReadV3(handle=tb[0], index=tf.constant(0), flow_in=sb,
                                 dtype=tf.float32, name="rb")
    tf.raw_ops.TensorArraySizeV3(handle=tb[0], flow_in=sb, name="nb")
gd = g.as_graph_def()
rev = tf1.GraphDef()
rev.versions.CopyFrom(gd.versions)
for n in reversed(gd.node):
    m = rev.node.add()
    m.CopyFrom(n)
    if m.name == "ta":
        del m.attr["identical_element_shapes"]
write_case("ta", g, {"x": x_of([2, 3]), "y": x_of([2, 3]), "z": x_of([2, 2, 3])},
           ["stack", "read", "rb", "nb"], graph_def=rev)

# A concat ready before any write (an empty array of known element shape),
# a scatter of a constant.
g = tf.Graph()
with g.as_default():
    ta = tf.raw_ops.TensorArrayV3(size=tf.constant(0), dtype=tf.float32, dynamic_size=True,
                                  element_shape=[3], name="ta")
    tf.raw_ops.TensorArrayConcatV3(handle=ta[0], flow_in=ta[1], dtype=tf.float32,
                                   element_shape_except0=[3], name="cat")
write_case("ta_concat", g, {}, [])
g = tf.Graph()
with g.as_default():
    ta = tf.raw_ops.TensorArrayV3(size=tf.constant(2), dtype=tf.float32, name="ta")
    tf.raw_ops.TensorArrayScatterV3(handle=ta[0], indices=tf.constant([0, 1]),
                                    value=tf.constant(x_of([2, 3])), flow_in=ta[1], name="sc")
write_case("ta_scatter", g, {}, [])

# The lengths output of TensorArrayConcatV3 has no layer: a consumer of it
# is never converted.
g = tf.Graph()
with g.as_default():
    x = tf1.placeholder(tf.float32, [2, 3], name="x")
    ta = tf.raw_ops.TensorArrayV3(size=tf.constant(1), dtype=tf.float32, name="ta")
    w = tf.raw_ops.TensorArrayWriteV3(handle=ta[0], index=tf.constant(0), value=x,
                                      flow_in=ta[1], name="w")
    cat = tf.raw_ops.TensorArrayConcatV3(handle=ta[0], flow_in=w, dtype=tf.float32, name="cat")
    tf.identity(cat[1], name="len")
write_case("ta_lengths", g, {"x": x_of([2, 3])}, [])

# A v1 tf.while_loop over tensor arrays: the input unstacked into one array
# (a scatter before the loop), each iteration reading element i, adding the
# running sum and writing the result into a second array of fixed size and a
# third of dynamic size; both stacked after the loop (the dynamic one through
# its size).
g = tf.Graph()
with g.as_default():
    x = tf1.placeholder(tf.float32, [4, 2, 3], name="x")
    xs = tf.TensorArray(tf.float32, size=4, name="xs").unstack(x)
    acc = tf.TensorArray(tf.float32, size=4, name="acc")
    dyn = tf.TensorArray(tf.float32, size=0, dynamic_size=True, name="dyn")

    def loop_body(i, s, a, d):
        s = s + xs.read(i)
        return i + 1, s, a.write(i, s), d.write(i, s * 2.0 - 1.0)

    _, _, acc, dyn = tf1.while_loop(lambda i, s, a, d: i < 4, loop_body,
                                    [tf.constant(0), tf.zeros([2, 3]), acc, dyn])
    tf.identity(acc.stack(), name="sums")
    tf.identity(dyn.stack(), name="twice")
write_case("ta_loop", g, {"x": x_of([4, 2, 3])}, ["sums", "twice"])

# Depth and space moves on NHWC data (TensorFlow's depth-column-row order).
g = tf.Graph()
with g.as_default():
    x = tf1.placeholder(tf.float32, [2, 3, 2, 12], name="x")
    tf.raw_ops.DepthToSpace(input=x, block_size=2, data_format="NHWC", name="d2s")
    y = tf1.placeholder(tf.float32, [1, 4, 6, 3], name="y")
    tf.raw_ops.SpaceToDepth(input=y, block_size=2, data_format="NHWC", name="s2d")
write_case("depth_space", g, {"x": x_of([2, 3, 2, 12]), "y": x_of([1, 4, 6, 3])},
           ["d2s", "s2d"])

# Two arrays: the first written and read (the read listed first), the
# second read on its own flow without a write; the first array's write must
# not release the second array's read.
g = tf.Graph()
with g.as_default():
    x = tf1.placeholder(tf.float32, [2, 3], name="x")
    ta = tf.raw_ops.TensorArrayV3(size=tf.constant(1), dtype=tf.float32, name="ta")
    tb = tf.raw_ops.TensorArrayV3(size=tf.constant(1), dtype=tf.float32, element_shape=[2, 3],
                                  name="tb")
    w = tf.raw_ops.TensorArrayWriteV3(handle=ta[0], index=tf.constant(0), value=x,
                                      flow_in=ta[1], name="wa")
    tf.raw_ops.TensorArrayReadV3(handle=ta[0], index=tf.constant(0), flow_in=w,
                                 dtype=tf.float32, name="ra")
    tf.raw_ops.TensorArrayReadV3(handle=tb[0], index=tf.constant(0), flow_in=tb[1],
                                 dtype=tf.float32, name="rb")
gd = g.as_graph_def()
reads_first = tf1.GraphDef()
reads_first.versions.CopyFrom(gd.versions)
for n in sorted(gd.node, key=lambda n: n.op != "TensorArrayReadV3"):
    reads_first.node.add().CopyFrom(n)
write_case("ta_two", g, {"x": x_of([2, 3])}, [], graph_def=reads_first)
