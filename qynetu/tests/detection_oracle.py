#!/usr/bin/python3
"""Models of the detection-output head for the front end's tests.

  detection_oracle.py records CASES OUT
      each case: the layer's detection settings as given (absent fields
      take the schema's defaults), its road and the traced core call; writes
      "ok" or what differs, one line per case. The record is packed with
      struct from the field table of the CPU operation.
  detection_oracle.py forward CASES OUT
      each case: settings, the three inputs and libjfw's top; the head
      (decode, per-class suppression, keep_top_k) computed in numpy; "ok"
      or what differs.
  detection_oracle.py gen OUT <seed>:<fast> ...
      the generated test layers after srand(seed), drawing glibc's rand()
      through ctypes, as the test describes them.
"""
import ctypes
import json
import struct
import sys

import numpy as np

libc = ctypes.CDLL("libc.so.6")
libc.rand.restype = ctypes.c_int

FLT_LOWEST = -3.4028234663852886e38


def rand():
    return libc.rand()


def settings(p):
    nms = p.get("nms_param", {})
    return {
        "num_classes": p["num_classes"],
        "share": bool(p.get("share_location", True)),
        "bg": p.get("background_label_id", 0),
        "code": p.get("code_type", 1),
        "var_in": bool(p.get("variance_encoded_in_target", False)),
        "keep": p.get("keep_top_k", -1),
        "conf": p.get("confidence_threshold", FLT_LOWEST),
        "nms": nms.get("nms_threshold", 0.3),
        "top_k": nms.get("top_k", -1),
        "eta": nms.get("eta", 1.0),
    }


def record(s):
    loc_classes = 1 if s["share"] else s["num_classes"]
    return struct.pack("<iB3xifiiifiiB3xfi", s["num_classes"], s["share"], s["bg"], s["nms"],
                       s["top_k"], s["code"], s["keep"], s["conf"], 0, loc_classes, s["var_in"],
                       s["eta"], 0)


def check_record(c):
    s = settings(c["param"])
    args = c["call"]["args"]
    want_entry = "add_cpu_layer" if c["fp32"] else "add_cpu_layer_fix8b"
    problems = []
    if c["call"]["entry"] != want_entry:
        return "entry %s, expected %s" % (c["call"]["entry"], want_entry)
    n = len(c["bottoms"])
    head = [n, c["shapes"], c["bottoms"], 1, [c["top_shape"]], [c["top"]]]
    if args[:6] != head:
        problems.append("tensors %s, expected %s" % (args[:6], head))
    rest = args[6:]
    if not c["fp32"]:
        types = [2 if c["signed"] else 3, 0, 0, 0][:n]
        if rest[0] != types or rest[1] != [0]:
            problems.append("types %s %s, expected %s [0]" % (rest[0], rest[1], types))
        if not np.allclose(rest[2], c["iscales"]) or not np.allclose(rest[3], c["oscales"]):
            problems.append("scales %s %s" % (rest[2], rest[3]))
        rest = rest[4:]
    want = record(s).hex()
    if rest != [0, want, 52]:
        problems.append("kind, record, size %s, expected %s" % (rest, [0, want, 52]))
    return "ok" if not problems else "; ".join(problems)


def decode(code, var_in, prior, var, loc):
    f = np.float32
    if var_in:
        var = np.ones_like(var)
    pw = prior[:, 2] - prior[:, 0]
    ph = prior[:, 3] - prior[:, 1]
    if code == 1:
        return prior + var * loc
    if code == 2:
        pcx = (prior[:, 0] + prior[:, 2]) / f(2)
        pcy = (prior[:, 1] + prior[:, 3]) / f(2)
        cx = var[:, 0] * loc[:, 0] * pw + pcx
        cy = var[:, 1] * loc[:, 1] * ph + pcy
        w = np.exp(var[:, 2] * loc[:, 2]) * pw
        h = np.exp(var[:, 3] * loc[:, 3]) * ph
        return np.stack([cx - w / f(2), cy - h / f(2), cx + w / f(2), cy + h / f(2)], axis=1)
    scale = np.stack([pw, ph, pw, ph], axis=1)
    return prior + var * loc * scale


def iou(a, b):
    if b[0] > a[2] or b[2] < a[0] or b[1] > a[3] or b[3] < a[1]:
        return 0.0
    iw = min(a[2], b[2]) - max(a[0], b[0])
    ih = min(a[3], b[3]) - max(a[1], b[1])
    inter = iw * ih

    def area(x):
        return 0.0 if x[2] < x[0] or x[3] < x[1] else (x[2] - x[0]) * (x[3] - x[1])
    return inter / (area(a) + area(b) - inter)


def nms(boxes, scores, s):
    cand = [i for i in range(len(scores)) if scores[i] > np.float32(s["conf"])]
    cand.sort(key=lambda i: -scores[i])
    if s["top_k"] > -1:
        cand = cand[:s["top_k"]]
    kept, thr = [], np.float32(s["nms"])
    for i in cand:
        if all(iou(boxes[i], boxes[k]) <= thr for k in kept):
            kept.append(i)
            if s["eta"] < 1 and thr > 0.5:
                thr = np.float32(thr * np.float32(s["eta"]))
    return kept


def detect(c):
    s = settings(c["param"])
    n, C = c["n"], s["num_classes"]
    L = 1 if s["share"] else C
    prior = np.array(c["prior"], dtype=np.float32).reshape(2, -1, 4)
    P = prior.shape[1]
    loc = np.array(c["loc"], dtype=np.float32).reshape(n, P, L, 4)
    conf = np.array(c["conf"], dtype=np.float32).reshape(n, P, C)
    rows = []
    for img in range(n):
        boxes = [decode(s["code"], s["var_in"], prior[0], prior[1], loc[img, :, l])
                 for l in range(L)]
        kept = {}
        for cls in range(C):
            if cls == s["bg"]:
                continue
            kept[cls] = nms(boxes[0 if s["share"] else cls], conf[img, :, cls], s)
        every = [(conf[img, i, cls], cls, i) for cls in sorted(kept) for i in kept[cls]]
        if s["keep"] > -1 and len(every) > s["keep"]:
            order = sorted(range(len(every)), key=lambda k: -every[k][0])[:s["keep"]]
            kept = {}
            for k in order:
                kept.setdefault(every[k][1], []).append(every[k][2])
        for cls in sorted(kept):
            for i in kept[cls]:
                b = boxes[0 if s["share"] else cls][i]
                rows.append([img, cls, conf[img, i, cls]] + list(b))
    return rows


def check_forward(c):
    got = np.array(c["got"], dtype=np.float64).reshape(-1, 7)
    rows = detect(c)
    want = -np.ones_like(got)
    if rows:
        want[:len(rows)] = np.array(rows, dtype=np.float64)
    else:
        want[:c["n"], 0] = np.arange(c["n"])
    if "min_rows" in c and len(rows) < c["min_rows"]:
        return "only %d detections, the case wants %d" % (len(rows), c["min_rows"])
    if "max_rows" in c and len(rows) > c["max_rows"]:
        return "%d detections, the case wants at most %d" % (len(rows), c["max_rows"])
    if not np.allclose(got, want, rtol=1e-5, atol=1e-5):
        bad = np.argwhere(~np.isclose(got, want, rtol=1e-5, atol=1e-5))[0]
        return "row %d: got %s, expected %s" % (bad[0], got[bad[0]].tolist(), want[bad[0]].tolist())
    return "ok"


def gen(seed, fast, counter):
    libc.srand(seed)
    M = 8 if fast else 64
    f = np.float32
    hf, wf = rand() % M + 1, rand() % M + 1
    step_h = f(rand() % 8 + 4)
    step_h = f(step_h + f(f(rand() % 100) / f(100)))
    step_w = f(rand() % 8 + 4)
    step_w = f(step_w + f(f(rand() % 100) / f(100)))
    img_h, img_w = int(f(hf) * step_h), int(f(wf) * step_w)
    assert min(img_h, img_w) // 4 > 0
    has_max = (rand() & 3) != 0
    rand()  # the variance count
    P = hf * wf * (12 if has_max else 9)
    K = rand() % M + 2
    share = rand() & 1
    has_bg = rand() & 1
    nms_t = rand() % 50 + 20
    top_k = rand() % P + 10
    eta = rand() % 50 + 50
    code = rand() % 3 + 1
    var_in = rand() & 1
    conf = rand() % 50 + 50
    B = rand() % (2 if fast else 16) + 1
    names = ["DetectionOutput_%s_%d" % (w, counter + k + 1)
             for k, w in enumerate(["location", "confidence", "priorbox", "output"])]
    shapes = [[B, 4 * P if share else 4 * P * K], [B, P * K], [1, 2, 4 * P]]

    def sh(s):
        return "[" + ",".join(map(str, s)) + "]"
    text = " ".join(names) + " " + names[3] + "\n"
    text += ("classes=%d share=%d bg=%s nms=%d top_k=%d eta=%d code=%d var=%d keep=20 conf=%d\n"
             % (K, share, "0" if has_bg else "-", nms_t, top_k, eta, code, var_in, conf))
    text += "shapes=%s;%s;%s\n" % (sh(shapes[0]), sh(shapes[1]), sh(shapes[2]))
    text += ("loc shape=%s,fp32, conf shape=%s,fp32, priorbox shape=%s,fp32, num_classes=%d, "
             "keep_top_k=20\n" % (sh(shapes[0]), sh(shapes[1]), sh(shapes[2]), K))
    clip = rand() & 1
    # The first box of cell (0, 0): the smallest square; the last box of the
    # last cell: the largest size at ratio 1.5.
    step_h, step_w = f(f(img_h) / f(hf)), f(f(img_w) / f(wf))
    m = f(min(img_h, img_w) // 4)
    root = np.sqrt(f(1.5))
    last = f(3 * m)
    boxes = [(f(0), f(0), m, m), (f(wf - 1) * step_w, f(hf - 1) * step_h, f(last * root),
                                  f(last / root))]
    values = []
    for cx, cy, bw, bh in boxes:
        for v in ((float(cx) - float(bw) / 2.0) / img_w, (float(cy) - float(bh) / 2.0) / img_h,
                  (float(cx) + float(bw) / 2.0) / img_w, (float(cy) + float(bh) / 2.0) / img_h):
            v = f(v)
            if clip:
                v = min(max(v, f(0)), f(1))
            values.append("%g" % v)
    text += "boxes=" + ",".join(values) + "\n"
    return text, counter + 4


if __name__ == "__main__":
    mode = sys.argv[1]
    if mode in ("records", "forward"):
        cases = json.load(open(sys.argv[2]))
        check = check_record if mode == "records" else check_forward
        with open(sys.argv[3], "w") as out:
            for c in cases:
                out.write(check(c) + "\n")
    elif mode == "gen":
        counter = 0
        with open(sys.argv[2], "w") as out:
            for row in sys.argv[3:]:
                seed, fast = row.split(":")
                text, counter = gen(int(seed), fast == "1", counter)
                out.write(text)
    else:
        raise SystemExit("unknown mode " + mode)
