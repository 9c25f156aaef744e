"""Graphs and values of the host-operator converters' tests, made in one run
of the venv's TensorFlow. Usage: host_converters_fixtures.py OUTDIR.

NAME.pb is a frozen GraphDef, NAME.in.<input>.npy its feeds and
NAME.<tensor>.npy what TensorFlow computes; hostop.* are inputs and outputs
of single tf.raw_ops calls, in NCHW as the host library takes them."""
import os
import sys

os.environ.setdefault("TF_CPP_MIN_LOG_LEVEL", "2")
# TensorFlow's oneDNN kernels off, as in qynett and its tests
# (qynett/tools/tf_environment.cpp): the values are those of the kernels
# the C++ side runs, on any CPU.
os.environ["TF_ENABLE_ONEDNN_OPTS"] = "0"
import numpy as np
import tensorflow as tf

out = sys.argv[1]
rng = np.random.RandomState(11)


def save(name, v):
    np.save(os.path.join(out, name + ".npy"), np.asarray(v))


def nchw(v):
    return np.ascontiguousarray(np.transpose(np.asarray(v), (0, 3, 1, 2)))


# Host resize against tf.raw_ops, upsampling in one axis and downsampling in
# the other, in the three flag combinations TensorFlow accepts.
img = rng.rand(2, 5, 7, 3).astype(np.float32) * 10 - 5
save("hostop.resize.in", nchw(img))
for op, tag in ((tf.raw_ops.ResizeBilinear, "bl"), (tf.raw_ops.ResizeNearestNeighbor, "nn")):
    for ac, hp in ((False, False), (True, False), (False, True)):
        y = op(images=img, size=[9, 4], align_corners=ac, half_pixel_centers=hp)
        save("hostop.resize.%s.%d%d" % (tag, int(ac), int(hp)), nchw(y.numpy()))

# Host top-k on values with ties (TensorFlow: the lower index first).
ties = np.round(rng.rand(6, 12) * 4).astype(np.float32)
save("hostop.topk.in", ties)
r = tf.raw_ops.TopKV2(input=ties, k=7, sorted=True)
save("hostop.topk.values", r.values.numpy())
save("hostop.topk.indices", r.indices.numpy())

# Host non-maximum suppression on overlapping random boxes (some with their
# corners swapped) against tf.raw_ops' V3 and V5 (soft-NMS sigma 0.5).
yx = rng.rand(60, 2).astype(np.float32)
hw = (rng.rand(60, 2) * 0.4 + 0.05).astype(np.float32)
boxes = np.concatenate([yx, yx + hw], axis=1).astype(np.float32)
boxes[::7] = boxes[::7][:, [2, 3, 0, 1]]
scores = rng.rand(60).astype(np.float32)
save("hostop.nms.boxes", boxes)
save("hostop.nms.scores", scores)
save("hostop.nms.v3", tf.raw_ops.NonMaxSuppressionV3(
    boxes=boxes, scores=scores, max_output_size=20, iou_threshold=0.5,
    score_threshold=0.3).numpy())
for sigma, pad, tag in ((0.5, False, "soft"), (0.0, True, "pad")):
    r = tf.raw_ops.NonMaxSuppressionV5(
        boxes=boxes, scores=scores, max_output_size=50, iou_threshold=0.4,
        score_threshold=0.2, soft_nms_sigma=sigma, pad_to_max_output_size=pad)
    save("hostop.nms.v5%s.indices" % tag, r[0].numpy())
    save("hostop.nms.v5%s.scores" % tag, r[1].numpy())

# Crop-and-resize, the nd gathers and scatters and the unsorted top-k
# against tf.raw_ops, from a generator of their own (the values above stay).
rng2 = np.random.RandomState(23)
crop_img = (rng2.rand(2, 6, 7, 3) * 10 - 5).astype(np.float32)
crop_boxes = np.array([[0.1, 0.2, 0.8, 0.9], [0.9, 0.7, 0.2, 0.1], [-0.3, 0.4, 0.6, 1.4],
                       [0.25, 0.25, 0.25, 0.25], [0.0, 0.0, 1.0, 1.0]], np.float32)
crop_ind = np.array([1, 0, 1, 0, 1], np.int32)
save("hostop.crop.in", nchw(crop_img))
save("hostop.crop.boxes", crop_boxes)
save("hostop.crop.ind", crop_ind)
for method in ("bilinear", "nearest"):
    for ch, cw in ((4, 5), (1, 3)):
        y = tf.raw_ops.CropAndResize(image=crop_img, boxes=crop_boxes, box_ind=crop_ind,
                                     crop_size=[ch, cw], method=method, extrapolation_value=0.5)
        save("hostop.crop.%s.%dx%d" % (method, ch, cw), nchw(y.numpy()))

gnd_params = rng2.rand(4, 5, 3).astype(np.float32)
gnd_idx = np.array([[[0, 1], [3, 4], [2, 0]], [[1, 1], [3, 4], [0, 2]]], np.int32)
save("hostop.gathernd.params", gnd_params)
save("hostop.gathernd.indices", gnd_idx)
save("hostop.gathernd.out", tf.raw_ops.GatherNd(params=gnd_params, indices=gnd_idx).numpy())

snd_idx = np.array([[1, 0], [0, 1], [1, 0], [1, 1], [1, 0]], np.int32)
snd_upd = rng2.rand(5, 5).astype(np.float32)
save("hostop.scatternd.indices", snd_idx)
save("hostop.scatternd.updates", snd_upd)
save("hostop.scatternd.out", tf.raw_ops.ScatterNd(indices=snd_idx, updates=snd_upd,
                                                  shape=[2, 2, 5]).numpy())

ts_float = rng2.rand(4, 3, 2).astype(np.float32)
ts_int = rng2.randint(-50, 50, (4, 3, 2)).astype(np.int32)
ts_idx = np.array([[2], [0], [2], [3]], np.int32)  # a duplicate row
ts_idx_unique = np.array([[2], [0], [3]], np.int32)
ts_upd_float = rng2.rand(4, 3, 2).astype(np.float32)
ts_upd_int = rng2.randint(-50, 50, (4, 3, 2)).astype(np.int32)
save("hostop.tscatter.float", ts_float)
save("hostop.tscatter.int", ts_int)
save("hostop.tscatter.idx", ts_idx)
save("hostop.tscatter.idxu", ts_idx_unique)
save("hostop.tscatter.updfloat", ts_upd_float)
save("hostop.tscatter.updint", ts_upd_int)
for op, tag in ((tf.raw_ops.TensorScatterUpdate, "update"), (tf.raw_ops.TensorScatterAdd, "add"),
                (tf.raw_ops.TensorScatterSub, "sub"), (tf.raw_ops.TensorScatterMax, "max"),
                (tf.raw_ops.TensorScatterMin, "min")):
    for t, upd, kind in ((ts_float, ts_upd_float, "float"), (ts_int, ts_upd_int, "int")):
        idx, u = (ts_idx_unique, upd[:3]) if tag == "update" else (ts_idx, upd)
        save("hostop.tscatter.%s.%s" % (tag, kind),
             op(tensor=t, indices=idx, updates=u).numpy())

unsorted_in = np.round(rng2.rand(5, 40) * 12).astype(np.float32)
save("hostop.topku.in", unsorted_in)
r = tf.raw_ops.TopKV2(input=unsorted_in, k=7, sorted=False)
save("hostop.topku.values", r.values.numpy())
save("hostop.topku.indices", r.indices.numpy())

tf1 = tf.compat.v1
tf1.disable_eager_execution()


def write_case(name, graph, feeds, tensors):
    with open(os.path.join(out, name + ".pb"), "wb") as f:
        f.write(graph.as_graph_def().SerializeToString())
    config = tf1.ConfigProto(intra_op_parallelism_threads=1, inter_op_parallelism_threads=1)
    with tf1.Session(graph=graph, config=config) as sess:
        feed = {graph.get_tensor_by_name(k + ":0"): v for k, v in feeds.items()}
        for k, v in feeds.items():
            save("%s.in.%s" % (name, k), v)
        vals = sess.run([graph.get_tensor_by_name(t if ":" in t else t + ":0")
                         for t in tensors], feed)
        for t, v in zip(tensors, vals):
            save("%s.%s" % (name, t.replace(":", "_")), v)


g = tf.Graph()
with g.as_default():
    x = tf1.placeholder(tf.float32, [1, 16, 24, 3], name="x")
    tf.raw_ops.ResizeNearestNeighbor(images=x, size=tf.constant([32, 48]), align_corners=True,
                                     name="rs")
write_case("resize_nn", g, {"x": rng.rand(1, 16, 24, 3).astype(np.float32)}, ["rs"])

g = tf.Graph()
with g.as_default():
    x = tf1.placeholder(tf.float32, [1, 8, 8, 3], name="x")
    a = tf.identity(x, name="a")
    r = tf.raw_ops.ResizeBilinear(images=a, size=tf.constant([16, 16]), align_corners=False,
                                  half_pixel_centers=True, name="rb")
    tf.identity(r, name="y")
write_case("resize_bl", g, {"x": rng.rand(1, 8, 8, 3).astype(np.float32)}, ["rb", "y"])

g = tf.Graph()
with g.as_default():
    x = tf1.placeholder(tf.float32, [1, 8, 8, 3], name="x")
    a = tf.identity(x, name="a")
    r = tf.raw_ops.ResizeNearestNeighbor(images=a, size=tf.constant([16, 16]),
                                         align_corners=False, name="rn")
    tf.identity(r, name="y")
write_case("resize_nn2", g, {"x": rng.rand(1, 8, 8, 3).astype(np.float32)}, ["rn", "y"])

# Gather along a negative axis, and a batch_dims the layer cannot honour.
params = rng.rand(3, 4, 5).astype(np.float32)
g = tf.Graph()
with g.as_default():
    p = tf1.placeholder(tf.float32, [3, 4, 5], name="p")
    tf.raw_ops.GatherV2(params=p, indices=tf.constant([[4, 0], [2, 2]]), axis=tf.constant(-1),
                        name="g")
write_case("gather", g, {"p": params}, ["g"])
g = tf.Graph()
with g.as_default():
    p = tf1.placeholder(tf.float32, [3, 4, 5], name="p")
    tf.raw_ops.GatherV2(params=p, indices=tf.constant([[1, 0], [3, 3], [0, 2]]),
                        axis=tf.constant(1), batch_dims=1, name="gb")
write_case("gather_bd", g, {"p": params}, ["gb"])

# Depth and space in the channels-last layout TensorFlow runs on the CPU.
g = tf.Graph()
with g.as_default():
    x = tf1.placeholder(tf.float32, [1, 2, 3, 8], name="x")
    tf.raw_ops.DepthToSpace(input=x, block_size=2, data_format="NHWC", name="d2s")
    y = tf1.placeholder(tf.float32, [1, 4, 6, 3], name="y")
    tf.raw_ops.SpaceToDepth(input=y, block_size=2, data_format="NHWC", name="s2d")
write_case("depth", g, {"x": rng.rand(1, 2, 3, 8).astype(np.float32),
                        "y": rng.rand(1, 4, 6, 3).astype(np.float32)}, ["d2s", "s2d"])

# TopKV2 over the last axis, k constant.
g = tf.Graph()
with g.as_default():
    x = tf1.placeholder(tf.float32, [3, 4, 10], name="x")
    tf.raw_ops.TopKV2(input=x, k=tf.constant(5), sorted=True, name="tk")
    tf.raw_ops.TopKV2(input=x, k=tf.constant(2), sorted=False, name="tu")
write_case("topk", g, {"x": rng.rand(3, 4, 10).astype(np.float32)}, ["tk", "tk:1", "tu"])

# A detection tail: computed boxes and scores, two suppressions on them.
g = tf.Graph()
with g.as_default():
    b = tf1.placeholder(tf.float32, [100, 4], name="b")
    sc = tf1.placeholder(tf.float32, [100], name="s")
    bx = tf.identity(b, name="bx")
    sx = tf.identity(sc, name="sx")
    tf.raw_ops.NonMaxSuppressionV3(boxes=bx, scores=sx, max_output_size=tf.constant(20),
                                   iou_threshold=tf.constant(0.5),
                                   score_threshold=tf.constant(0.25), name="nms")
    tf.raw_ops.NonMaxSuppressionV5(boxes=bx, scores=sx, max_output_size=tf.constant(100),
                                   iou_threshold=tf.constant(0.5),
                                   score_threshold=tf.constant(0.25),
                                   soft_nms_sigma=tf.constant(0.0), pad_to_max_output_size=True,
                                   name="nms5")
nms_b = rng.rand(100, 4).astype(np.float32)
write_case("nms", g, {"b": nms_b, "s": rng.rand(100).astype(np.float32)}, ["bx", "sx", "nms"])

g = tf.Graph()
with g.as_default():
    b = tf1.placeholder(tf.float32, [100, 4], name="b")
    sc = tf1.placeholder(tf.float32, [100], name="s")
    bx = tf.identity(b, name="bx")
    sx = tf.identity(sc, name="sx")
    r = tf.raw_ops.NonMaxSuppressionV3(boxes=bx, scores=sx, max_output_size=tf.constant(20),
                                       iou_threshold=tf.constant(0.5),
                                       score_threshold=tf.constant(0.25), name="nms")
    tf.identity(r, name="keep")
write_case("nms_tail", g, {"b": nms_b, "s": rng.rand(100).astype(np.float32)}, ["keep"])

# Refusals: a computed score threshold; no boxes at all.
g = tf.Graph()
with g.as_default():
    b = tf1.placeholder(tf.float32, [8, 4], name="b")
    sc = tf1.placeholder(tf.float32, [8], name="s")
    t = tf1.placeholder(tf.float32, [], name="t")
    tf.raw_ops.NonMaxSuppressionV3(boxes=tf.identity(b), scores=tf.identity(sc),
                                   max_output_size=tf.constant(2),
                                   iou_threshold=tf.constant(0.5), score_threshold=t,
                                   name="nmst")
write_case("nms_thr", g, {"b": rng.rand(8, 4).astype(np.float32),
                          "s": rng.rand(8).astype(np.float32),
                          "t": np.array(0.1, np.float32)}, [])
g = tf.Graph()
with g.as_default():
    b = tf1.placeholder(tf.float32, [0, 4], name="b")
    sc = tf1.placeholder(tf.float32, [0], name="s")
    tf.raw_ops.NonMaxSuppressionV3(boxes=tf.identity(b), scores=tf.identity(sc),
                                   max_output_size=tf.constant(0),
                                   iou_threshold=tf.constant(0.5),
                                   score_threshold=tf.constant(0.0), name="nms0")
write_case("nms_empty", g, {"b": np.zeros((0, 4), np.float32), "s": np.zeros((0,), np.float32)},
           [])
# Refused too: thresholds in half precision.
g = tf.Graph()
with g.as_default():
    b = tf1.placeholder(tf.float32, [8, 4], name="b")
    sc = tf1.placeholder(tf.float32, [8], name="s")
    tf.raw_ops.NonMaxSuppressionV3(boxes=tf.identity(b), scores=tf.identity(sc),
                                   max_output_size=tf.constant(2),
                                   iou_threshold=tf.constant(0.5, tf.float16),
                                   score_threshold=tf.constant(0.0, tf.float16), name="nmsh")
write_case("nms_half", g, {"b": rng.rand(8, 4).astype(np.float32),
                           "s": rng.rand(8).astype(np.float32)}, [])

# Reverse: one axis, several axes (refused), sequences of int32 data.
g = tf.Graph()
with g.as_default():
    x = tf1.placeholder(tf.float32, [2, 3, 4], name="x")
    tf.raw_ops.ReverseV2(tensor=x, axis=tf.constant([-1]), name="rv")
    q = tf1.placeholder(tf.int32, [3, 4, 6], name="q")
    tf.raw_ops.ReverseSequence(input=q, seq_lengths=tf.constant([2, 6, 0], tf.int64),
                               seq_dim=2, batch_dim=0, name="rsq")
write_case("reverse", g, {"x": rng.rand(2, 3, 4).astype(np.float32),
                          "q": rng.randint(-100, 100, (3, 4, 6)).astype(np.int32)},
           ["rv", "rsq"])
g = tf.Graph()
with g.as_default():
    x = tf1.placeholder(tf.float32, [2, 3, 4], name="x")
    tf.raw_ops.ReverseV2(tensor=x, axis=tf.constant([1, 2]), name="rv2")
write_case("reverse_axes", g, {"x": rng.rand(2, 3, 4).astype(np.float32)}, [])


# The records the converters below must write, as struct.pack lays them out.
import struct
records = {
    "cr": struct.pack("<ifii", 0, 0.0, 7, 7),
    "crn": struct.pack("<ifii", 1, 0.5, 7, 7),
    "snd": struct.pack("<9i", 3, 2, 2, 5, 0, 0, 0, 0, 0),
    "tsu": struct.pack("<ii", 0, 0),
    "tsa": struct.pack("<ii", 0, 1),
    "tss": struct.pack("<ii", 0, 2),
    "tsx": struct.pack("<ii", 0, 3),
    "tsn": struct.pack("<ii", 0, 4),
    "tsx64": struct.pack("<ii", 6, 3),
}
with open(os.path.join(out, "records.txt"), "w") as f:
    for k, v in sorted(records.items()):
        f.write("%s %s\n" % (k, v.hex()))

# CropAndResize: image [1,32,32,3], 5 constant boxes, crop size [7,7].
g = tf.Graph()
with g.as_default():
    x = tf1.placeholder(tf.float32, [1, 32, 32, 3], name="x")
    bx = tf.constant(rng2.rand(5, 4).astype(np.float32))
    bi = tf.constant(np.zeros(5, np.int32))
    tf.raw_ops.CropAndResize(image=x, boxes=bx, box_ind=bi, crop_size=tf.constant([7, 7]),
                             method="bilinear", extrapolation_value=0.0, name="cr")
    tf.raw_ops.CropAndResize(image=x, boxes=bx * 1.6 - 0.3, box_ind=bi,
                             crop_size=tf.constant([7, 7]), method="nearest",
                             extrapolation_value=0.5, name="crn")
write_case("crop", g, {"x": rng2.rand(1, 32, 32, 3).astype(np.float32)}, ["cr", "crn"])
g = tf.Graph()
with g.as_default():
    x = tf1.placeholder(tf.float32, [1, 8, 8, 3], name="x")
    c = tf1.placeholder(tf.int32, [2], name="c")
    tf.raw_ops.CropAndResize(image=x, boxes=tf.constant([[0.0, 0.0, 1.0, 1.0]]),
                             box_ind=tf.constant([0]), crop_size=c, name="crc")
write_case("crop_computed", g, {"x": rng2.rand(1, 8, 8, 3).astype(np.float32),
                                "c": np.array([3, 3], np.int32)}, [])

# GatherNd, ScatterNd (a duplicate index) and the tensor scatters.
g = tf.Graph()
with g.as_default():
    p = tf1.placeholder(tf.float32, [4, 5, 3], name="p")
    tf.raw_ops.GatherNd(params=p, indices=tf.constant(gnd_idx), name="gnd")
    u = tf1.placeholder(tf.float32, [3, 5], name="u")
    tf.raw_ops.ScatterNd(indices=tf.constant([[1, 0], [0, 1], [1, 0]]), updates=u,
                         shape=tf.constant([2, 2, 5]), name="snd")
    t = tf1.placeholder(tf.float32, [4, 3], name="t")
    v = tf1.placeholder(tf.float32, [2, 3], name="v")
    for op, name in ((tf.raw_ops.TensorScatterUpdate, "tsu"), (tf.raw_ops.TensorScatterAdd, "tsa"),
                     (tf.raw_ops.TensorScatterSub, "tss"), (tf.raw_ops.TensorScatterMax, "tsx"),
                     (tf.raw_ops.TensorScatterMin, "tsn")):
        op(tensor=t, indices=tf.constant([[1], [3]]), updates=v, name=name)
    t64 = tf1.placeholder(tf.int64, [4, 3], name="t64")
    tf.raw_ops.TensorScatterMax(tensor=t64, indices=tf.constant([[2]]),
                                updates=tf.constant([[5, -5, 7]], tf.int64), name="tsx64")
write_case("scatter", g, {"p": gnd_params, "u": rng2.rand(3, 5).astype(np.float32),
                          "t": rng2.rand(4, 3).astype(np.float32),
                          "v": rng2.rand(2, 3).astype(np.float32),
                          "t64": rng2.randint(-9, 9, (4, 3)).astype(np.int64)},
           ["gnd", "snd", "tsu", "tsa", "tss", "tsx", "tsn", "tsx64"])
# Refused: int32 updates of a ScatterNd; an output of nine dimensions.
g = tf.Graph()
with g.as_default():
    u = tf1.placeholder(tf.int32, [2], name="u")
    tf.raw_ops.ScatterNd(indices=tf.constant([[1], [0]]), updates=u, shape=tf.constant([3]),
                         name="sndi")
write_case("scatter_int", g, {"u": np.array([4, 5], np.int32)}, [])
g = tf.Graph()
with g.as_default():
    u = tf1.placeholder(tf.float32, [1, 1, 1, 1, 2], name="u")
    tf.raw_ops.ScatterNd(indices=tf.constant([[0] * 5]), updates=u,
                         shape=tf.constant([1] * 8 + [2]), name="snd9")
write_case("scatter_9d", g, {"u": np.ones([1, 1, 1, 1, 2], np.float32)}, ["snd9"])

# SpaceToBatchND and BatchToSpaceND, paddings and crops constant and fed.
g = tf.Graph()
with g.as_default():
    x = tf1.placeholder(tf.float32, [1, 4, 4, 3], name="x")
    tf.raw_ops.SpaceToBatchND(input=x, block_shape=tf.constant([2, 2]),
                              paddings=tf.constant([[0, 0], [0, 0]]), name="s2b")
    tf.raw_ops.SpaceToBatchND(input=x, block_shape=tf.constant([2, 2]),
                              paddings=tf.constant([[1, 1], [2, 0]]), name="s2bp")
    pd = tf1.placeholder(tf.int32, [2, 2], name="pd")
    tf.raw_ops.SpaceToBatchND(input=x, block_shape=tf.constant([2, 2]), paddings=pd,
                              name="s2bd")
    z = tf1.placeholder(tf.float32, [4, 3, 2, 3], name="z")
    tf.raw_ops.BatchToSpaceND(input=z, block_shape=tf.constant([2, 2]),
                              crops=tf.constant([[0, 1], [1, 0]]), name="b2s")
    cr = tf1.placeholder(tf.int32, [2, 2], name="cr")
    tf.raw_ops.BatchToSpaceND(input=z, block_shape=tf.constant([2, 2]), crops=cr, name="b2sd")
write_case("space", g, {"x": rng2.rand(1, 4, 4, 3).astype(np.float32),
                        "pd": np.array([[2, 0], [1, 1]], np.int32),
                        "z": rng2.rand(4, 3, 2, 3).astype(np.float32),
                        "cr": np.array([[1, 0], [0, 2]], np.int32)},
           ["s2b", "s2bp", "s2bd", "b2s", "b2sd"])
g = tf.Graph()
with g.as_default():
    x = tf1.placeholder(tf.float32, [1, 4, 3], name="x")
    tf.raw_ops.SpaceToBatchND(input=x, block_shape=tf.constant([2]),
                              paddings=tf.constant([[0, 0]]), name="s2b3")
write_case("space_3d", g, {"x": rng2.rand(1, 4, 3).astype(np.float32)}, [])
for t in ("s2b", "s2bp", "s2bd", "b2s", "b2sd"):
    save("space.%s.nchw" % t, nchw(np.load(os.path.join(out, "space.%s.npy" % t))))

# Host layers between chip layers, compiled with the result check.
g = tf.Graph()
with g.as_default():
    x = tf1.placeholder(tf.float32, [1, 16, 16, 3], name="x")
    a = tf.identity(x, name="a")
    c = tf.raw_ops.CropAndResize(image=a, boxes=tf.constant([[0.1, 0.2, 0.9, 0.7],
                                                             [-0.2, 0.0, 0.5, 1.2]]),
                                 box_ind=tf.constant([0, 0]), crop_size=tf.constant([5, 6]),
                                 method="bilinear", extrapolation_value=0.25, name="cr")
    s = tf.raw_ops.TensorScatterAdd(tensor=c, indices=tf.constant([[1], [0], [1]]),
                                    updates=tf.ones([3, 5, 6, 3]), name="tsa")
    tf.identity(s, name="y")
write_case("crop_tail", g, {"x": rng2.rand(1, 16, 16, 3).astype(np.float32)}, ["y"])
