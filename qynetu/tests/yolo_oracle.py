#!/usr/bin/python3
"""Models of the Yolo and YOLOv3 detection-output layers.

  yolo_oracle.py calls CASES.json RESULTS.txt
      each case holds a YOLOv3 detection-output layer's parameters and the
      traced core call; the CPU parameter block is rebuilt with
      struct.pack from the field table, the core form's anchors selected
      through the mask; one line a case, "ok" or what differs.
  yolo_oracle.py decode CASES.json RESULTS.txt
      the graph-language decode of three 8-bit heads by numpy: boxes
      (x, y, w, h) then gated class probabilities per cell and anchor.
  yolo_oracle.py yolo CASES.json RESULTS.txt
      the float Yolo layer by numpy.
  yolo_oracle.py detect CASES.json RESULTS.txt
      the float YOLOv3 detection output by numpy: the heads decoded, the
      boxes above the threshold sorted by score, suppressed per image
      regardless of class, up to 200 rows (image, class, score, x, y, w, h)
      per image, an image without boxes one row (image, -1, ...).
  yolo_oracle.py yolo_gen|yolov3_gen OUT <seed>:<fast> ...
      the test layers generated after srand(seed), drawing glibc's rand()
      through ctypes.
"""
import json
import struct
import sys

import numpy as np

from unit_test_oracle import libc, rand  # noqa: E402


def f32(v):
    return struct.unpack("<f", struct.pack("<f", v))[0]


def block(p, inputs):
    biases = list(p.get("biases", []))
    scales = list(p.get("anchorsScale", []))
    mask = [float(m) for m in p.get("mask", [])]
    groups = p["maskGroupNum"]
    return struct.pack("<iiiffi18f3f9f", inputs, p["numClasses"], p.get("numBox", 0),
                       p.get("confidenceThreshold", 0.0), p.get("nmsThreshold", 0.0),
                       len(mask) // groups, *(biases + [0.0] * (18 - len(biases))),
                       *(scales + [0.0] * (3 - len(scales))),
                       *(mask + [0.0] * (9 - len(mask))))


def check_call(c):
    p = c["param"]
    call = c["call"]
    a = call["args"]
    n = len(c["bottoms"])
    out = list(c["top_shape"])
    out[2] = c["b0"][0] * 200
    problems = []

    def same(what, got, want):
        if got != want:
            problems.append("%s: %r, not %r" % (what, got, want))

    entry = call["entry"]
    mask = [float(m) for m in p.get("mask", [])]
    biases = p.get("biases", [])
    groups = p["maskGroupNum"]
    # The core form: the anchors in mask order, the mask renumbered.
    sel = []
    for m in mask:
        sel += [biases[2 * int(m)], biases[2 * int(m) + 1]]
    sel_bias = [f32(v) for v in sel + [0.0] * (18 - len(sel))]
    sel_mask = [float(j) for j in range(len(mask))] + [0.0] * (9 - len(mask))
    scales = [float(s) for s in p.get("anchorsScale", [])]
    scales += [0.0] * (3 - len(scales))
    common = [c["num_classes"], p.get("numBox", 0), len(mask) // groups, 200]
    if entry == "add_cpu_layer":
        same("call", a[:7], [n, c["shapes"], c["bottoms"], 1, [out], [c["top"]], 13])
        same("block", a[7], block(p, n).hex())
        same("size", a[8], 144)
    elif entry == "add_cpu_layer_fix8b":
        in_types = [2 if s else 3 for s in c["signs"]]
        same("call", a[:8], [n, c["shapes"], c["bottoms"], 1, [out], [c["top"]], in_types, [0]])
        same("scales", [f32(v) for v in a[8]], [f32(v) for v in c["in_scales"]])
        same("out scale", [f32(v) for v in a[9]], [f32(c["out_scale"])])
        same("kind", a[10], 13)
        same("block", a[11], block(p, n).hex())
        same("size", a[12], 144)
    elif entry == "add_yolov3_detect_out_layer":
        same("call", a[:5], [n, c["shapes"], c["bottoms"], out, c["top"]])
        same("counts", a[5:9], common)
        same("thresholds", [f32(v) for v in a[9:11]],
             [f32(p.get("confidenceThreshold", 0)), f32(p.get("nmsThreshold", 0))])
        same("biases", [f32(v) for v in a[11]], sel_bias)
        same("scales", a[12], scales)
        same("mask", a[13], sel_mask)
    elif entry == "add_yolov3_detect_out_layer_fix8b":
        in_types = [2 if s else 3 for s in c["signs"]]
        same("call", a[:4], [n, c["shapes"], c["bottoms"], in_types])
        same("out scale", f32(a[4]), f32(c["out_scale"]))
        same("thresholds", [f32(v) for v in a[5:7]],
             [f32(p.get("confidenceThreshold", 0)), f32(p.get("nmsThreshold", 0))])
        same("scales", [f32(v) for v in a[7]], [f32(v) for v in c["in_scales"]])
        same("out", a[8:11], [out, c["top"], 0])
        same("counts", a[11:15], common)
        same("biases", [f32(v) for v in a[15]], sel_bias)
        same("anchor scales", a[16], scales)
        same("mask", a[17], sel_mask)
    else:
        problems.append("unexpected entry " + entry)
    return "ok" if not problems else "; ".join(problems)


def sigmoid(v):
    return 1.0 / (1.0 + np.exp(-v))


def decode(c):
    p = c["param"]
    nb, nc = p["numBox"], p["numClasses"]
    conf = np.float32(p.get("confidenceThreshold", 0.0))
    with np.errstate(divide="ignore"):
        t = -np.log(np.float32(1) / conf - np.float32(1))
    boxes, probs = [], []
    for i in range(3):
        x = np.array(c["inputs"][i], dtype=np.float64).reshape(c["shapes"][i])
        x = x * np.float32(c["in_scales"][i])
        n, _, h, w = x.shape
        x = x.transpose(0, 2, 3, 1)  # N, H, W, C
        for l in range(nb):
            s = x[..., l * (nc + 5):(l + 1) * (nc + 5)]
            obj = s[..., 4:5]
            gate = np.where(obj > t, sigmoid(obj), 0.0)
            probs.append((sigmoid(s[..., 5:]) * gate).reshape(n, h * w, nc))
            m = int(p["mask"][nb * i + l])
            aw, ah = p["biases"][2 * m], p["biases"][2 * m + 1]
            stride = p["anchorsScale"][i]
            col = np.arange(w)[None, None, :]
            row = np.arange(h)[None, :, None]
            bx = (sigmoid(s[..., 0]) + col) / w
            by = (sigmoid(s[..., 1]) + row) / h
            bw = np.exp(s[..., 2]) * aw / (w * stride)
            bh = np.exp(s[..., 3]) * ah / (h * stride)
            boxes.append(np.stack([bx, by, bw, bh], axis=-1).reshape(n, h * w, 4))
    return np.concatenate([np.concatenate(boxes, 1), np.concatenate(probs, 1)], 2).ravel()


def yolo(c):
    p = c["param"]
    x = np.array(c["x"], dtype=np.float64).reshape(c["xshape"])
    classes, coords = p.get("classes", 0), p.get("coords", 0)
    num, bg, soft = p.get("n", 0), p.get("background", 0), p.get("softmax", 0)
    feat = classes + coords + 1
    n, ch, h, w = x.shape
    g = x.reshape(n, ch // feat, feat, h, w)
    y = g.copy()
    k = min(num, ch // feat)
    y[:, :k] = sigmoid(g[:, :k])
    raw_end = coords + (bg if soft == 0 else 0)
    y[:, :k, 2:raw_end] = g[:, :k, 2:raw_end]
    if soft:
        first = coords + (0 if bg else 1)
        sc = g[:, :k, first:first + classes + bg]
        e = np.exp(sc - sc.max(axis=2, keepdims=True))
        y[:, :k, first:first + classes + bg] = e / e.sum(axis=2, keepdims=True)
    return y.ravel()


def iou(a, b):
    ix = min(a[0] + a[2] / 2, b[0] + b[2] / 2) - max(a[0] - a[2] / 2, b[0] - b[2] / 2)
    iy = min(a[1] + a[3] / 2, b[1] + b[3] / 2) - max(a[1] - a[3] / 2, b[1] - b[3] / 2)
    if ix <= 0 or iy <= 0:
        return 0.0
    inter = ix * iy
    return inter / (a[2] * a[3] + b[2] * b[3] - inter)


def detect(c):
    p = c["param"]
    nb, nc = p["numBox"], p["numClasses"]
    heads = [np.array(x, dtype=np.float64).reshape(s) for x, s in zip(c["inputs"], c["shapes"])]
    batch = heads[0].shape[0]
    rows = []
    for b in range(batch):
        found = []
        for k, x in enumerate(heads):
            _, _, g, w = x.shape
            a = x[b].reshape(nb, nc + 5, g * w)
            for cell in range(g * w):
                for j in range(nb):
                    cls = a[j, 5:, cell]
                    best = int(np.argmax(cls))
                    score = sigmoid(cls[best]) * sigmoid(a[j, 4, cell])
                    if not score > p["confidenceThreshold"]:
                        continue
                    m = int(p["mask"][k * nb + j])
                    stride = p["anchorsScale"][k]
                    bx = (sigmoid(a[j, 0, cell]) + cell % w) / w
                    by = (sigmoid(a[j, 1, cell]) + cell // w) / g
                    bw = np.exp(a[j, 2, cell]) * p["biases"][2 * m] / (w * stride)
                    bh = np.exp(a[j, 3, cell]) * p["biases"][2 * m + 1] / (g * stride)
                    found.append((score, best, (bx, by, bw, bh)))
        order = sorted(range(len(found)), key=lambda i: -found[i][0])
        kept = []
        for i in order:
            if len(kept) == 200:
                break
            if all(iou(found[i][2], found[k][2]) <= p["nmsThreshold"] for k in kept):
                kept.append(i)
        if not kept:
            rows.append([b] + [-1.0] * 6)
        for i in kept:
            rows.append([b, found[i][1], found[i][0]] + list(found[i][2]))
    out = np.zeros((batch * 200, 7))
    out[:len(rows)] = rows
    return out.ravel()


BIASES = "8,8,6,12,12,6,16,16,12,24,24,12,32,32,24,48,48,12"


def yolo_gen(seed, fast, counter):
    libc.srand(seed)
    n = 1 if fast else rand() % 8 + 1
    h = rand() % 4 + 1 if fast else rand() % 32 + 1
    w = rand() % 4 + 1 if fast else rand() % 32 + 1
    classes = rand() % 4 + 1 if fast else rand() % 100 + 1
    bg = rand() % 2
    soft = rand() % 2
    shape = [n, (classes + 5) * 3, h, w]
    text = "Yolo_fmap_%d Yolo_output_%d %s classes=%d n=3 coords=4 background=%d softmax=%d\n" % (
        counter + 1, counter + 2, ",".join(map(str, shape)), classes, bg, soft)
    brief = "fmap shape=[%s],i8, classes=%d, n=3, background=%d, softmax=%d\n" % (
        ",".join(map(str, shape)), classes, bg, soft)
    return text + brief, counter + 2


def yolov3_gen(seed, fast, counter):
    libc.srand(seed)
    n = 1 if fast else rand() % 8 + 1
    h0 = rand() % 4 + 1 if fast else rand() % 16 + 1
    w0 = rand() % 4 + 1 if fast else rand() % 16 + 1
    classes = rand() % 4 + 1 if fast else rand() % 100 + 1
    c = (classes + 5) * 3
    conf = f32((rand() % 50 + 10) / 100.0)
    nms = f32((rand() % 50 + 30) / 100.0)
    cpu = rand() % 2
    fwf = 1 if rand() & 1 else 0
    shapes = [[n, c, h0 * k, w0 * k] for k in (1, 2, 4)]
    names = ["Yolov3DetectionOutput_fmap%d_%d" % (k, counter + 1 + k) for k in range(3)]
    text = "%s Yolov3DetectionOutput_output_%d %s classes=%d conf=%.6f nms=%.6f biases=%s\n" % (
        " ".join(names), counter + 4, " ".join(",".join(map(str, s)) for s in shapes), classes,
        conf, nms, BIASES)
    brief = ", ".join("fmap%d shape=[%s],i8" % (k, ",".join(map(str, s)))
                      for k, s in enumerate(shapes))
    brief += ", num_classes=%d, num_box=3, cpu_forward=%d, forward_with_float=%d\n" % (
        classes, cpu, fwf)
    return text + brief, counter + 4


if __name__ == "__main__":
    mode = sys.argv[1]
    if mode in ("calls", "decode", "yolo", "detect"):
        cases = json.load(open(sys.argv[2]))
        with open(sys.argv[3], "w") as out:
            for c in cases:
                if mode == "calls":
                    out.write(check_call(c) + "\n")
                else:
                    v = {"decode": decode, "yolo": yolo, "detect": detect}[mode](c)
                    out.write(" ".join(repr(float(e)) for e in v) + "\n")
    elif mode in ("yolo_gen", "yolov3_gen"):
        gen = yolo_gen if mode == "yolo_gen" else yolov3_gen
        counter = 0
        with open(sys.argv[2], "w") as out:
            for row in sys.argv[3:]:
                seed, fast = row.split(":")
                text, counter = gen(int(seed), fast == "1", counter)
                out.write(text)
    else:
        raise SystemExit("unknown mode " + mode)
