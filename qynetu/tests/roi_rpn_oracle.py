#!/usr/bin/python3
"""Models of the ROI pooling, PSROI pooling and RPN proposal layers.

  roi_rpn_oracle.py values CASES.json RESULTS.txt
      float results by numpy: "roi" ROI max pooling in Caffe's form, "psroi"
      position-sensitive ROI average pooling in R-FCN's form, "rpn" the
      proposals (anchors, decoding, size and score filter, clipping, sort,
      greedy suppression with +1 sizes); one line a case.
  roi_rpn_oracle.py records CASES.json RESULTS.txt
      each case holds a layer's parameters and the core's record bytes (hex)
      after its conversion; the record packed by struct from the field
      tables is compared; one line a case, "ok" or what differs.
"""
import json
import struct
import sys

import numpy as np

f32 = np.float32


def c_round(v):
    """C's round(): half away from zero."""
    v = f32(v)
    return f32(np.sign(v) * np.floor(np.abs(v) + f32(0.5)))


def bins_1d(size, bins, start, bin_size):
    lo, hi = [], []
    for i in range(bins):
        s = int(np.floor(f32(i) * bin_size)) + start
        e = int(np.ceil(f32(i + 1) * bin_size)) + start
        lo.append(min(max(s, 0), size))
        hi.append(min(max(e, 0), size))
    return lo, hi


def roi_pool(c):
    x = np.array(c["x"], dtype=f32).reshape(c["xshape"])
    rois = np.array(c["rois"], dtype=f32).reshape(-1, 5)
    ph, pw, scale = c["pooled_h"], c["pooled_w"], f32(c["spatial_scale"])
    n, ch, h, w = x.shape
    out = np.zeros((len(rois), ch, ph, pw), dtype=f32)
    for r, v in enumerate(rois):
        b = int(v[0])
        sw, sh, ew, eh = (int(c_round(scale * v[k])) for k in (1, 2, 3, 4))
        rh, rw = max(eh - sh + 1, 1), max(ew - sw + 1, 1)
        bh, bw = f32(rh) / f32(ph), f32(rw) / f32(pw)
        for i in range(ph):
            hs = min(max(int(np.floor(f32(i) * bh)) + sh, 0), h)
            he = min(max(int(np.ceil(f32(i + 1) * bh)) + sh, 0), h)
            for j in range(pw):
                ws = min(max(int(np.floor(f32(j) * bw)) + sw, 0), w)
                we = min(max(int(np.ceil(f32(j + 1) * bw)) + sw, 0), w)
                if he > hs and we > ws:
                    out[r, :, i, j] = x[b, :, hs:he, ws:we].max(axis=(1, 2))
    return out.ravel()


def psroi_pool(c):
    x = np.array(c["x"], dtype=f32).reshape(c["xshape"])
    rois = np.array(c["rois"], dtype=f32).reshape(-1, 5)
    dim, g, scale = c["output_dim"], c["group_size"], f32(c["spatial_scale"])
    n, ch, h, w = x.shape
    assert ch == dim * g * g
    out = np.zeros((len(rois), dim, g, g), dtype=f32)
    for r, v in enumerate(rois):
        b = int(v[0])
        sw = c_round(v[1]) * scale
        sh = c_round(v[2]) * scale
        ew = f32((float(c_round(v[3])) + 1.0) * float(scale))
        eh = f32((float(c_round(v[4])) + 1.0) * float(scale))
        rw, rh = max(f32(ew - sw), f32(0.1)), max(f32(eh - sh), f32(0.1))
        bw, bh = f32(rw / f32(g)), f32(rh / f32(g))
        for i in range(g):
            hs = min(max(int(np.floor(f32(f32(i) * bh + sh))), 0), h)
            he = min(max(int(np.ceil(f32(f32(i + 1) * bh + sh))), 0), h)
            for j in range(g):
                ws = min(max(int(np.floor(f32(f32(j) * bw + sw))), 0), w)
                we = min(max(int(np.ceil(f32(f32(j + 1) * bw + sw))), 0), w)
                if he <= hs or we <= ws:
                    continue
                for k in range(dim):
                    plane = x[b, (k * g + i) * g + j, hs:he, ws:we]
                    out[r, k, i, j] = plane.astype(np.float64).sum() / ((he - hs) * (we - ws))
    return out.ravel()


def anchors(base):
    """py-faster-rcnn's anchors: ratios 0.5, 1, 2 by scales 8, 16, 32."""
    out = []
    ctr = (base - 1) / 2.0
    for r in (0.5, 1.0, 2.0):
        ws = c_round(np.sqrt(base * base / r))
        hs = c_round(ws * r)
        for s in (8, 16, 32):
            w, h = ws * s, hs * s
            out.append([ctr - (w - 1) / 2, ctr - (h - 1) / 2, ctr + (w - 1) / 2,
                        ctr + (h - 1) / 2])
    return np.array(out, dtype=np.float64)


def rpn(c):
    scores = np.array(c["scores"], dtype=f32).reshape(c["sshape"])
    deltas = np.array(c["deltas"], dtype=f32).reshape(c["dshape"])
    info = np.array(c["info"], dtype=f32)
    n, _, h, w = scores.shape
    anc = anchors(c["basesize"])
    A = len(anc)
    stride = c["feat_stride"]
    post = c["post_nms_topn"]
    per_image = min(post, 1000) if post > 0 else 1000
    out = np.zeros((n * per_image, 5), dtype=np.float64)
    ys, xs = np.meshgrid(np.arange(h), np.arange(w), indexing="ij")
    row = 0
    for b in range(n):
        # Candidates anchor-major, then cells row by row.
        x1 = (anc[:, 0][:, None] + stride * xs.ravel()[None, :]).ravel()
        y1 = (anc[:, 1][:, None] + stride * ys.ravel()[None, :]).ravel()
        x2 = (anc[:, 2][:, None] + stride * xs.ravel()[None, :]).ravel()
        y2 = (anc[:, 3][:, None] + stride * ys.ravel()[None, :]).ravel()
        d = deltas[b].reshape(A, 4, h * w).astype(np.float64)
        dx, dy, dw, dh = (d[:, k, :].ravel() for k in range(4))
        s = scores[b, A:].reshape(-1).astype(np.float64)
        bw, bh = x2 - x1 + 1, y2 - y1 + 1
        cx, cy = x1 + 0.5 * bw + dx * bw, y1 + 0.5 * bh + dy * bh
        pw, ph = np.exp(dw) * bw, np.exp(dh) * bh
        min_side = c["boxminsize"] * float(info[2])
        ok = (pw >= min_side) & (ph >= min_side) & (s >= c["score_thresh"])
        bx1, by1 = cx - 0.5 * pw, cy - 0.5 * ph
        boxes = np.stack([np.clip(bx1, 0, info[1]), np.clip(by1, 0, info[0]),
                          np.clip(bx1 + pw, 0, info[1]), np.clip(by1 + ph, 0, info[0])], 1)
        idx = np.nonzero(ok)[0]
        order = idx[np.argsort(-s[idx], kind="stable")]
        if 0 < c["per_nms_topn"] < len(order):
            order = order[:c["per_nms_topn"]]
        order = order[:4800]
        limit = post if post > 0 else len(order)
        kept = []
        for i in order:
            if len(kept) >= limit:
                break
            bi = boxes[i]
            area = (bi[2] - bi[0] + 1) * (bi[3] - bi[1] + 1)
            keep = True
            for k in kept:
                bk = boxes[k]
                iw = max(min(bi[2], bk[2]) - max(bi[0], bk[0]) + 1, 0)
                ih = max(min(bi[3], bk[3]) - max(bi[1], bk[1]) + 1, 0)
                inter = iw * ih
                union = (bk[2] - bk[0] + 1) * (bk[3] - bk[1] + 1) + area - inter
                if not union * c["nms_thresh"] > inter:
                    keep = False
                    break
            if keep:
                kept.append(i)
        for i in kept[:per_image]:
            out[row] = [b] + list(boxes[i])
            row += 1
    return out.ravel()


def values(c):
    return {"roi": roi_pool, "psroi": psroi_pool, "rpn": rpn}[c["kind"]](c)


# Core records by their field tables; "i" int32, "f" float32, "x" padding.
DTYPE = {"FP32": 0, "INT8": 2, "UINT8": 3}


class Fields:
    """A parameter message as protobuf's JSON gives it: camel-case keys,
    fields at their defaults left out."""

    def __init__(self, msg, defaults):
        self.msg, self.defaults = msg, defaults

    def __getitem__(self, name):
        head, *rest = name.split("_")
        key = head + "".join(w.capitalize() for w in rest)
        return self.msg.get(key, self.defaults.get(name, 0))


def record(c):
    p = Fields(c["param"], {"spatial_scale": 1.0})
    if c["kind"] == "ROIPooling":
        return struct.pack("<iifi", p["pooled_h"], p["pooled_w"], p["spatial_scale"],
                           c["roi_rows"])
    if c["kind"] == "PSROIPooling":
        g = p["group_size"]
        return struct.pack("<iifiiii", g, g, p["spatial_scale"], DTYPE[c["out_dtype"]],
                           p["output_dim"], g, c["roi_rows"])
    scale = c["th_input1"] / 128.0 if c["fix8b"] else 0.0
    return struct.pack("<5i3f8i2i5i5f2i", p["feat_stride"], p["basesize"], p["boxminsize"],
                       p["per_nms_topn"], p["post_nms_topn"], p["nms_thresh"],
                       p["score_thresh"], scale, *([0] * 8), 0, 0, *([0] * 5),
                       *([0.0] * 5), 0, 0)


def records(c):
    want = record(c).hex()
    return "ok" if want == c["record"] else "record %s, packed %s" % (c["record"], want)


def main():
    mode = sys.argv[1]
    cases = json.load(open(sys.argv[2]))
    with open(sys.argv[3], "w") as out:
        for c in cases:
            if mode == "values":
                out.write(" ".join(repr(float(v)) for v in values(c)) + "\n")
            else:
                out.write(records(c) + "\n")


if __name__ == "__main__":
    main()
