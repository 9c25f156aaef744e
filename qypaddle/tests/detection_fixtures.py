"""Detection and resampling fixtures, written by the venv's framework into
the folder given as the first argument (the second names the model maker,
unused here):
- det_records/: one program with yolo_box, multiclass_nms3, matrix_nms,
  density_prior_box and box_coder, its feeds (feed_<name>.npy, feeds.txt)
  and the expected parameter records packed with struct (records.txt:
  operator type, kind, record hex);
- hostops.txt and host_*.npy: each host operator kind on random data with
  the framework's outputs (line: case kind record-hex inputs... -- outputs...);
- detector/: a small detector (convolutions, yolo_box, multiclass_nms3);
- resize/: the resize operators with the framework's values of the feed.
"""
import os
import struct
import sys

import numpy as np
import paddle
import paddle.nn.functional as F

out = sys.argv[1]
paddle.enable_static()
paddle.seed(7)
rng = np.random.RandomState(7)
exe = paddle.static.Executor(paddle.CPUPlace())


def var(blk, name, dtype="float32"):
    return blk.create_var(name=paddle.utils.unique_name.generate(name), dtype=dtype)


def op(blk, type, inputs, outputs, attrs):
    """Appends an operator; outputs maps a slot to a data type."""
    outs = {slot: [var(blk, type + "_" + slot.lower(), t)] for slot, t in outputs.items()}
    blk.append_op(type=type, inputs=inputs, outputs=outs, attrs=attrs)
    return {slot: v[0] for slot, v in outs.items()}


def boxes_of(n, m, span=10.0):
    lo = rng.uniform(0, span, (n, m, 2)).astype("float32")
    size = rng.uniform(0.5, span / 2, (n, m, 2)).astype("float32")
    return np.concatenate([lo, lo + size], axis=2).astype("float32")


YOLO = dict(anchors=[10, 13, 16, 30, 33, 23], class_num=80, conf_thresh=0.01,
            downsample_ratio=32, clip_bbox=True, scale_x_y=1.0)
NMS3 = dict(score_threshold=0.05, nms_threshold=0.45, nms_eta=1.0, keep_top_k=100,
            nms_top_k=1000, background_label=0, normalized=True)
MATRIX = dict(score_threshold=0.1, post_threshold=0.05, nms_top_k=8, keep_top_k=6,
              use_gaussian=True, gaussian_sigma=2.0, background_label=0, normalized=True)
DENSITY = dict(densities=[4, 2, 1], fixed_sizes=[8.0, 16.0, 24.0], fixed_ratios=[1.0],
               variances=[0.1, 0.1, 0.2, 0.2], clip=True, flatten_to_2d=False, offset=0.5,
               step_h=0.0, step_w=0.0)
CODER = dict(code_type="decode_center_size", box_normalized=True, axis=0, variance=[])


def yolo_record(a):
    anchors = a["anchors"] + [0] * (100 - len(a["anchors"]))
    return (struct.pack("<100i", *anchors) +
            struct.pack("<fiiiBB6xf", a["conf_thresh"], a["class_num"], a["downsample_ratio"],
                        len(a["anchors"]), 0, int(a["clip_bbox"]), a["scale_x_y"]))


def nms_record(a, rois):
    return struct.pack("<fffiiiBBBx", a["score_threshold"], a["nms_threshold"], a["nms_eta"],
                       a["keep_top_k"], a["nms_top_k"], a["background_label"],
                       int(a["normalized"]), int(rois), 1)


def matrix_record(a, rois):
    return struct.pack("<fiiB3xifB3xfB3x", a["score_threshold"], a["nms_top_k"],
                       a["keep_top_k"], int(a["normalized"]), a["background_label"],
                       a["post_threshold"], int(a["use_gaussian"]), a["gaussian_sigma"],
                       int(rois))


def density_record(a):
    d = a["densities"]
    return struct.pack("<BB2xfffi", int(a["clip"]), int(a["flatten_to_2d"]), a["offset"],
                       a["step_h"], a["step_w"], len(d)) + struct.pack("<10i", *(d + [0] * (10 - len(d))))


def coder_record(a):
    c = a["code_type"].encode()
    return struct.pack("<iB3xi", a["axis"], int(a["box_normalized"]), len(c)) + c + bytes(32 - len(c))


# The records the issue pins, byte for byte.
assert nms_record(NMS3, True).hex() == "cdcc4c3d6666e63e0000803f64000000e803000000000000" + "01010100"
assert yolo_record(YOLO)[400:].hex() == "0ad7233c50000000200000000600000000010000000000000000803f"
assert density_record(DENSITY).hex() == ("010000000000003f00000000000000000300000004000000"
                                         "0200000001000000" + "00" * 28)


def save_model(name, feeds, fetches, main, values):
    os.makedirs(out + "/" + name)
    paddle.static.save_inference_model(out + "/" + name + "/model", feeds, fetches, exe,
                                       program=main)
    with open(out + "/" + name + "/feeds.txt", "w") as f:
        for v, value in zip(feeds, values):
            np.save(out + "/" + name + "/feed_" + v.name + ".npy", value)
            f.write(v.name + "\n")


# ---- det_records
main, startup = paddle.static.Program(), paddle.static.Program()
with paddle.static.program_guard(main, startup):
    blk = main.global_block()
    x = paddle.static.data("x", [1, 255, 2, 2], "float32")
    img = paddle.static.data("img", [1, 2], "int32")
    boxes = paddle.static.data("boxes", [1, 10, 4], "float32")
    scores = paddle.static.data("scores", [1, 3, 10], "float32")
    feat = paddle.static.data("feat", [1, 8, 4, 4], "float32")
    image = paddle.static.data("image", [1, 3, 32, 32], "float32")
    prior = paddle.static.data("prior", [10, 4], "float32")
    pvar = paddle.static.data("pvar", [10, 4], "float32")
    target = paddle.static.data("target", [2, 10, 4], "float32")
    y = op(blk, "yolo_box", {"X": [x], "ImgSize": [img]}, {"Boxes": "float32", "Scores": "float32"}, YOLO)
    n3 = op(blk, "multiclass_nms3", {"BBoxes": [boxes], "Scores": [scores]},
            {"Out": "float32", "Index": "int32", "NmsRoisNum": "int32"}, NMS3)
    mx = op(blk, "matrix_nms", {"BBoxes": [boxes], "Scores": [scores]},
            {"Out": "float32", "Index": "int32", "RoisNum": "int32"}, MATRIX)
    dp = op(blk, "density_prior_box", {"Input": [feat], "Image": [image]},
            {"Boxes": "float32", "Variances": "float32"}, DENSITY)
    bc = op(blk, "box_coder", {"PriorBox": [prior], "PriorBoxVar": [pvar], "TargetBox": [target]},
            {"OutputBox": "float32"}, CODER)
    fetch = [y["Boxes"], y["Scores"], n3["Out"], n3["Index"], n3["NmsRoisNum"], mx["Out"],
             mx["Index"], mx["RoisNum"], dp["Boxes"], dp["Variances"], bc["OutputBox"]]
values = [rng.uniform(-2, 2, (1, 255, 2, 2)).astype("float32"), np.array([[64, 64]], "int32"),
          boxes_of(1, 10, 1.0), rng.uniform(0, 1, (1, 3, 10)).astype("float32"),
          rng.uniform(0, 1, (1, 8, 4, 4)).astype("float32"),
          rng.uniform(0, 1, (1, 3, 32, 32)).astype("float32"),
          boxes_of(1, 10, 1.0)[0], np.full((10, 4), 0.1, "float32"),
          rng.uniform(-1, 1, (2, 10, 4)).astype("float32")]
exe.run(startup)
save_model("det_records", [x, img, boxes, scores, feat, image, prior, pvar, target], fetch, main,
           values)
with open(out + "/det_records/records.txt", "w") as f:
    f.write("yolo_box 49 %s\n" % yolo_record(YOLO).hex())
    f.write("multiclass_nms3 50 %s\n" % nms_record(NMS3, True).hex())
    f.write("matrix_nms 52 %s\n" % matrix_record(MATRIX, True).hex())
    f.write("density_prior_box 58 %s\n" % density_record(DENSITY).hex())
    f.write("box_coder 59 %s\n" % coder_record(CODER).hex())

# ---- host operators on random data
lines = []


def host_case(case, kind, record, build, feeds, n_out):
    main, startup = paddle.static.Program(), paddle.static.Program()
    with paddle.static.program_guard(main, startup):
        blk = main.global_block()
        ins = [paddle.static.data("in%d" % k, list(v.shape), str(v.dtype)) for k, v in enumerate(feeds)]
        outs = build(blk, ins)
    got = exe.run(main, feed={"in%d" % k: v for k, v in enumerate(feeds)}, fetch_list=outs[:n_out],
                  return_numpy=False)
    files = []
    for k, v in enumerate(feeds):
        files.append("host_%s_in%d.npy" % (case, k))
        np.save(out + "/" + files[-1], v)
    files.append("--")
    for k, t in enumerate(got):
        files.append("host_%s_out%d.npy" % (case, k))
        np.save(out + "/" + files[-1], np.array(t))
    lines.append(" ".join([case, str(kind), record.hex()] + files))


Y2 = dict(anchors=[4, 5, 9, 7, 12, 15], class_num=2, conf_thresh=0.3, downsample_ratio=16,
          clip_bbox=True, scale_x_y=1.2)
host_case("yolo", 49, yolo_record(Y2),
          lambda blk, i: list(op(blk, "yolo_box", {"X": [i[0]], "ImgSize": [i[1]]},
                                 {"Boxes": "float32", "Scores": "float32"}, Y2).values()),
          [rng.uniform(-3, 3, (2, 21, 3, 3)).astype("float32"),
           np.array([[64, 48], [32, 40]], "int32")], 2)
for case, a in [("nms3", dict(score_threshold=0.3, nms_threshold=0.5, nms_eta=1.0, keep_top_k=6,
                              nms_top_k=8, background_label=0, normalized=False)),
                ("nms3eta", dict(score_threshold=0.2, nms_threshold=0.7, nms_eta=0.9,
                                 keep_top_k=-1, nms_top_k=-1, background_label=-1,
                                 normalized=True))]:
    host_case(case, 50, nms_record(a, True),
              lambda blk, i, a=a: [v for v in op(blk, "multiclass_nms3",
                                                 {"BBoxes": [i[0]], "Scores": [i[1]]},
                                                 {"Out": "float32", "Index": "int32",
                                                  "NmsRoisNum": "int32"}, a).values()],
              [boxes_of(2, 12), rng.uniform(0, 1, (2, 3, 12)).astype("float32")], 3)
for case, a in [("matrix", MATRIX),
                ("matrixlin", dict(MATRIX, use_gaussian=False, normalized=False, nms_top_k=-1,
                                   keep_top_k=-1, background_label=-1))]:
    host_case(case, 52, matrix_record(a, True),
              lambda blk, i, a=a: [v for v in op(blk, "matrix_nms",
                                                 {"BBoxes": [i[0]], "Scores": [i[1]]},
                                                 {"Out": "float32", "Index": "int32",
                                                  "RoisNum": "int32"}, a).values()],
              [boxes_of(2, 12), rng.uniform(0, 1, (2, 3, 12)).astype("float32")], 3)
D2 = dict(densities=[2, 1], fixed_sizes=[8.0, 16.0], fixed_ratios=[1.0, 2.0],
          variances=[0.1, 0.1, 0.2, 0.2], clip=True, flatten_to_2d=False, offset=0.5,
          step_h=0.0, step_w=0.0)
host_case("density", 58, density_record(D2),
          lambda blk, i: list(op(blk, "density_prior_box", {"Input": [i[0]], "Image": [i[1]]},
                                 {"Boxes": "float32", "Variances": "float32"}, D2).values()),
          [rng.uniform(0, 1, (1, 4, 3, 3)).astype("float32"),
           rng.uniform(0, 1, (1, 3, 24, 24)).astype("float32"),
           np.array(D2["fixed_ratios"], "float32"), np.array(D2["fixed_sizes"], "float32"),
           np.array(D2["variances"], "float32")][:2], 2)
lines[-1] = lines[-1].replace(" -- ", " host_density_ratios.npy host_density_sizes.npy "
                                      "host_density_vars.npy -- ")
np.save(out + "/host_density_ratios.npy", np.array(D2["fixed_ratios"], "float32"))
np.save(out + "/host_density_sizes.npy", np.array(D2["fixed_sizes"], "float32"))
np.save(out + "/host_density_vars.npy", np.array(D2["variances"], "float32"))
for case, a, target in [("decode", dict(CODER, box_normalized=False),
                         rng.uniform(-1, 1, (3, 5, 4)).astype("float32")),
                        ("encode", dict(CODER, code_type="encode_center_size"),
                         boxes_of(1, 3)[0])]:
    host_case(case, 59, coder_record(a),
              lambda blk, i, a=a: [op(blk, "box_coder", {"PriorBox": [i[0]],
                                                         "PriorBoxVar": [i[1]],
                                                         "TargetBox": [i[2]]},
                                      {"OutputBox": "float32"}, a)["OutputBox"]],
              [boxes_of(1, 5)[0], rng.uniform(0.1, 0.3, (5, 4)).astype("float32"), target], 1)
# Deformable convolution: the columns times the filter are the operator.
DC = dict(stride=1, padding=1, dilation=1, deformable_groups=2)
xs = rng.uniform(-1, 1, (2, 4, 5, 5)).astype("float32")
offs = rng.uniform(-2, 2, (2, 2 * 2 * 9, 5, 5)).astype("float32")
mask = rng.uniform(0, 1, (2, 2 * 9, 5, 5)).astype("float32")
wts = rng.uniform(-1, 1, (4, 4, 3, 3)).astype("float32")
paddle.disable_static()
res = paddle.vision.ops.deform_conv2d(paddle.to_tensor(xs), paddle.to_tensor(offs),
                                      paddle.to_tensor(wts), mask=paddle.to_tensor(mask), **DC)
paddle.enable_static()
for k, v in enumerate([xs, offs, mask, wts]):
    np.save(out + "/host_deform_in%d.npy" % k, v)
np.save(out + "/host_deform_out0.npy", res.numpy())
lines.append("deform 51 %s host_deform_in0.npy host_deform_in1.npy host_deform_in2.npy "
             "host_deform_in3.npy -- host_deform_out0.npy" %
             struct.pack("<B3x11i", 1, 1, 2, 3, 3, 1, 1, 1, 1, 1, 1, 1).hex())
with open(out + "/hostops.txt", "w") as f:
    f.write("\n".join(lines) + "\n")

# ---- detector: a convolution head decoded by yolo_box, scored by another
# convolution, selected by multiclass_nms3; its input files and the
# framework's outputs for them.
DET = dict(score_threshold=0.05, nms_threshold=0.45, nms_eta=1.0, keep_top_k=10, nms_top_k=20,
           background_label=-1, normalized=False)
main, startup = paddle.static.Program(), paddle.static.Program()
with paddle.static.program_guard(main, startup):
    blk = main.global_block()
    x = paddle.static.data("x", [1, 3, 16, 16], "float32")
    img = paddle.static.data("img", [1, 2], "int32")
    head = paddle.static.nn.conv2d(x, 7, 3, stride=2, padding=1)
    y = op(blk, "yolo_box", {"X": [head], "ImgSize": [img]},
           {"Boxes": "float32", "Scores": "float32"},
           dict(anchors=[10, 13], class_num=2, conf_thresh=0.01, downsample_ratio=2,
                clip_bbox=True, scale_x_y=1.0))
    cls = F.sigmoid(paddle.static.nn.conv2d(x, 2, 3, stride=2, padding=1))
    s = paddle.reshape(cls, [1, 2, 64])
    n3 = op(blk, "multiclass_nms3", {"BBoxes": [y["Boxes"]], "Scores": [s]},
            {"Out": "float32", "Index": "int32", "NmsRoisNum": "int32"}, DET)
    # A deformable convolution beside them: offsets and mask computed.
    off = paddle.scale(paddle.static.nn.conv2d(x, 18, 3, stride=2, padding=1), 2.0)
    msk = F.sigmoid(paddle.static.nn.conv2d(x, 9, 3, stride=2, padding=1))
    dw = paddle.create_parameter([2, 3, 3, 3], "float32", name="deform_w",
                                 default_initializer=paddle.nn.initializer.Assign(
                                     rng.uniform(-1, 1, (2, 3, 3, 3)).astype("float32")))
    dc = paddle.vision.ops.deform_conv2d(x, off, dw, mask=msk, stride=2, padding=1)
    # Prior boxes over the head's grid, decoded against computed offsets.
    dp = op(blk, "density_prior_box", {"Input": [head], "Image": [x]},
            {"Boxes": "float32", "Variances": "float32"},
            dict(DENSITY, densities=[2, 1], fixed_sizes=[4.0, 8.0], flatten_to_2d=True))
    deltas = paddle.reshape(paddle.static.nn.conv2d(x, 20, 3, stride=2, padding=1), [1, 320, 4])
    bc = op(blk, "box_coder", {"PriorBox": [dp["Boxes"]], "PriorBoxVar": [dp["Variances"]],
                               "TargetBox": [deltas]}, {"OutputBox": "float32"}, CODER)
    det_fetch = [n3["Out"], n3["NmsRoisNum"], y["Scores"], dc, bc["OutputBox"]]
exe.run(startup)
paddle.static.save_inference_model(out + "/detector/model", [x, img], det_fetch, exe,
                                   program=main)
# The fetch targets as saved (the framework renames them) and the NMS output.
_, _, fetches = paddle.static.load_inference_model(out + "/detector/model", exe)
with open(out + "/detector/names.txt", "w") as f:
    f.write("\n".join([v.name for v in fetches] + [n3["Out"].name]) + "\n")

# ---- resize: each resize operator with the layer it should become
# (cases.txt: output, "interp" code align_corners or "upsample" factor, and
# 1 when the numpy interpreter's values must equal the framework's).
main, startup = paddle.static.Program(), paddle.static.Program()
cases = []
with paddle.static.program_guard(main, startup):
    blk = main.global_block()
    x = paddle.static.data("x", [1, 3, 8, 8], "float32")

    def v1(type, method, inp, attrs, shape):
        o = blk.create_var(name=paddle.utils.unique_name.generate(type), dtype="float32",
                           shape=shape)
        a = dict(interp_method=method, out_h=-1, out_w=-1, out_d=-1, scale=0.0,
                 align_corners=False, align_mode=1, data_layout="NCHW")
        a.update(attrs)
        blk.append_op(type=type, inputs={"X": [inp]}, outputs={"Out": [o]}, attrs=a)
        return o

    def case(v, *what):
        cases.append(" ".join([v.name] + [str(w) for w in what]))
        return v

    fetch = [
        case(F.interpolate(x, scale_factor=1.5, mode="bilinear"), "interp", 4, 0, 1),
        case(F.interpolate(x, size=[12, 11], mode="bilinear", align_corners=True),
             "interp", 4, 1, 1),
        case(F.interpolate(x, scale_factor=1.5, mode="bilinear", align_mode=1), "interp", 1, 0, 1),
        case(F.interpolate(x, scale_factor=2, mode="nearest"), "interp", 5, 0, 1),
        case(v1("nearest_interp", "nearest", x, dict(scale=2.0000005), [1, 3, 16, 16]),
             "upsample", 2, 0, 1),
        case(v1("nearest_interp", "nearest", x, dict(scale=1.9999999), [1, 3, 15, 15]),
             "interp", 2, 0, 1),
        case(v1("nearest_interp", "nearest", x, dict(out_h=24, out_w=24), [1, 3, 24, 24]),
             "upsample", 3, 0, 1),
        case(v1("bilinear_interp", "bilinear", x, dict(scale=1.5, align_corners=True),
                [1, 3, 12, 12]), "interp", 0, 1, 1),
        case(v1("bilinear_interp", "bilinear", x, dict(scale=1.5, align_mode=0), [1, 3, 12, 12]),
             "interp", 4, 0, 1),
        case(v1("bilinear_interp", "bilinear", x, dict(scale=1.5, align_mode=1), [1, 3, 12, 12]),
             "interp", 1, 0, 1),
    ]
exe.run(startup)
save_model("resize", [x], fetch, main, [rng.uniform(-1, 1, (1, 3, 8, 8)).astype("float32")])
with open(out + "/resize/cases.txt", "w") as f:
    f.write("\n".join(cases) + "\n")

# ---- resize_fraction/: 7 x 1.5 = 10.5 rows, where the framework samples at
# 1/1.5 and a layer of the sizes would at 7/10.
main, startup = paddle.static.Program(), paddle.static.Program()
with paddle.static.program_guard(main, startup):
    x7 = paddle.static.data("x7", [1, 3, 7, 7], "float32")
    r7 = F.interpolate(x7, scale_factor=1.5, mode="bilinear")
exe.run(startup)
save_model("resize_fraction", [x7], [r7], main,
           [rng.uniform(-1, 1, (1, 3, 7, 7)).astype("float32")])

# ---- lone_yolo/: a convolution head whose only detection operator is
# yolo_box, with its image-size input.
main, startup = paddle.static.Program(), paddle.static.Program()
with paddle.static.program_guard(main, startup):
    x = paddle.static.data("x", [1, 3, 16, 16], "float32")
    img = paddle.static.data("img", [1, 2], "int32")
    head = paddle.static.nn.conv2d(x, 14, 3, stride=2, padding=1)
    lone = paddle.vision.ops.yolo_box(head, img, anchors=[10, 13, 16, 30], class_num=2,
                                      conf_thresh=0.01, downsample_ratio=2)
exe.run(startup)
paddle.static.save_inference_model(out + "/lone_yolo/model", [x, img], list(lone), exe,
                                   program=main)
