// Detection and grid-sampling converters on traced and scripted fixtures:
// torchvision's ROI align and NMS, affine grids and grid sampling, and the
// Caffe2 operators of two-stage detectors (registered for the tests by
// caffe2_test_ops.cpp, whose kernels the fixture script's numpy twins
// check). Each conversion runs in a child process. Parameter blocks are
// compared byte for byte with Python's struct.pack.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "backend_test_util.h"
#include "layers/qycompiler_cpu_layer_type.h"
#include "nn_converter_fixtures.h"
#include "qycpu_params.h"
#include "qynn/framework/compiler.h"

namespace {

using namespace qycompiler;

// Python source that builds the fixtures. It uses `torch`, `out` and `save_values` without
// defining them, so they must be in place before this text runs. `keep` writes three files per
// fixture: the module, the tensors (in0.., out0.. and extras) and the joined parameter blocks. A
// module stored with a bare `save` has no tensor file, so its test has to pass the inputs itself.
// All fixtures draw from one seeded random stream, so a new draw in the middle changes the values
// of every fixture after it. In the struct.pack formats, "3x" writes three zero bytes, so struct
// padding takes part in the comparison.
const char* kDetectionScript = R"PY(
import struct
import numpy as np
import torchvision
import torch.nn.functional as F
from typing import List

torch.manual_seed(68)
np.random.seed(68)


def keep(name, module, args, traced=True, extra=None, blocks=()):
    """The module (traced or scripted), its inputs in0.., eager outputs
    out0.., and the expected parameter blocks of its CPU layers."""
    module = module.eval()
    m = torch.jit.trace(module, args, check_trace=False) if traced else torch.jit.script(module)
    m.save(out + "/" + name + ".pt")
    with torch.no_grad():
        res = module(*args)
    if not isinstance(res, (tuple, list)):
        res = (res,)
    values = {"in%d" % i: a for i, a in enumerate(args) if isinstance(a, torch.Tensor)}
    values.update({"out%d" % i: r for i, r in enumerate(res)})
    values.update(extra or {})
    save_values(name + "_values.pt", values)
    with open(out + "/" + name + "_blocks.bin", "wb") as f:
        f.write(b"".join(blocks))


class Fn(torch.nn.Module):
    def __init__(self, fn):
        super().__init__()
        self.fn = fn

    def forward(self, *x):
        return self.fn(*x)


# ---- numpy twins of the test kernels of caffe2_test_ops.cpp
lib = torch.library.Library("_caffe2", "DEF")


def op(schema, fn):
    lib.define(schema)
    lib.impl(schema.split("(")[0], fn, "CPU")


def f32(x):
    return x.detach().numpy().astype(np.float32)


def kept_rows(n, pre, post):
    if 0 < pre < n:
        n = pre
    if 0 < post <= n:
        n = post
    return n


def np_generate_proposals(scores, deltas, info, anchors, scale, pre, post, nms, min_size, abo,
                          lo, hi, clip, legacy):
    s = f32(scores)[0].reshape(-1)
    n = kept_rows(s.size, pre, post)
    order = np.argsort(-s, kind="stable")[:n]
    boxes = np.zeros((n, 5), np.float32)
    boxes[:, 1] = order
    return torch.from_numpy(boxes), torch.from_numpy(s[order].copy())


def np_bbox_transform(rois, deltas, info, weights, apply_scale, rotated, abo, lo, hi, clip,
                      legacy):
    off = 1.0 if legacy else 0.0
    weights = list(weights) + [1.0] * (4 - len(weights))  # a short list reaches the converter
    r, d, im = f32(rois).astype(np.float64), f32(deltas).astype(np.float64), f32(info)
    w = r[:, 3] - r[:, 1] + off
    h = r[:, 4] - r[:, 2] + off
    cx, cy = r[:, 1] + 0.5 * w, r[:, 2] + 0.5 * h
    lim = np.log(1000.0 / 16.0)
    dx, dy = d[:, 0::4] / weights[0], d[:, 1::4] / weights[1]
    dw = np.minimum(d[:, 2::4] / weights[2], lim)
    dh = np.minimum(d[:, 3::4] / weights[3], lim)
    pcx, pcy = dx * w[:, None] + cx[:, None], dy * h[:, None] + cy[:, None]
    pw, ph = np.exp(dw) * w[:, None], np.exp(dh) * h[:, None]
    img = r[:, 0].astype(np.int64)
    iw, ih = im[img, 1][:, None] - off, im[img, 0][:, None] - off
    box = np.stack([np.clip(pcx - 0.5 * pw, 0, None), np.clip(pcy - 0.5 * ph, 0, None),
                    np.clip(pcx + 0.5 * pw - off, 0, None), np.clip(pcy + 0.5 * ph - off, 0, None)],
                   2)
    box = np.minimum(box, np.stack([iw, ih, iw, ih], 2))
    splits = np.bincount(img, minlength=im.shape[0]).astype(np.float32)
    return (torch.from_numpy(box.reshape(d.shape[0], -1).astype(np.float32)),
            torch.from_numpy(splits))


def np_box_with_nms_limit(scores, boxes, splits, st, nms, limit, soft, method, sigma, ms, rot,
                          agn, bg_in, bg_out, legacy):
    first = 1 if bg_in else 0
    s = f32(scores)[:, first:]
    best, cls = s.max(1), s.argmax(1) + first
    b = f32(boxes)
    outs = [[], [], [], [], []]
    begin = 0
    for rows in f32(splits).astype(np.int64):
        keep = np.argsort(-best[begin:begin + rows], kind="stable")[:limit] + begin
        col = np.zeros_like(keep) if b.shape[1] == 4 else cls[keep]
        outs[0].append(best[keep])
        outs[1].append(np.array([b[k, 4 * c:4 * c + 4] for k, c in zip(keep, col)],
                                np.float32).reshape(-1, 4))
        outs[2].append(cls[keep].astype(np.float32))
        outs[3].append(keep.astype(np.int32))
        outs[4].append(len(keep))
        begin += rows
    counts = np.array(outs[4], np.int32)
    return (torch.from_numpy(np.concatenate(outs[0])), torch.from_numpy(np.concatenate(outs[1])),
            torch.from_numpy(np.concatenate(outs[2])), torch.from_numpy(counts.astype(np.float32)),
            torch.from_numpy(np.concatenate(outs[3])), torch.from_numpy(counts))


def np_collect(tensors, max_level, min_level, post):
    levels = max_level - min_level + 1
    rois = np.concatenate([f32(t) for t in tensors[:levels]])
    scores = np.concatenate([f32(t).reshape(-1) for t in tensors[levels:2 * levels]])
    order = np.argsort(-scores, kind="stable")[:min(post, rois.shape[0])]
    return torch.from_numpy(rois[order])


def np_distribute(rois, scale, level, max_level, min_level, legacy):
    off = 1.0 if legacy else 0.0
    r = f32(rois)
    area = np.clip((r[:, 3] - r[:, 1] + off) * (r[:, 4] - r[:, 2] + off), 0, None)
    lvl = np.clip(np.floor(level + np.log2(np.sqrt(area) / scale + 1e-6)), min_level, max_level)
    picks = [np.nonzero(lvl == l)[0] for l in range(min_level, max_level + 1)]
    restore = np.argsort(np.concatenate(picks), kind="stable").astype(np.int32)
    return tuple(torch.from_numpy(r[p]) for p in picks) + (torch.from_numpy(restore),)


op("RoIAlign(Tensor features, Tensor rois, str order, float spatial_scale, int pooled_h, "
   "int pooled_w, int sampling_ratio, bool aligned) -> Tensor",
   lambda x, r, o, s, ph, pw, sr, al: torchvision.ops.roi_align(x, r, (ph, pw), s, sr, al))
op("GenerateProposals(Tensor scores, Tensor bbox_deltas, Tensor im_info, Tensor anchors, "
   "float spatial_scale, int pre_nms_topN, int post_nms_topN, float nms_thresh, float min_size, "
   "bool angle_bound_on, int angle_bound_lo, int angle_bound_hi, float clip_angle_thresh, "
   "bool legacy_plus_one) -> (Tensor, Tensor)", np_generate_proposals)
op("BBoxTransform(Tensor rois, Tensor deltas, Tensor im_info, float[] weights, bool apply_scale, "
   "bool rotated, bool angle_bound_on, int angle_bound_lo, int angle_bound_hi, "
   "float clip_angle_thresh, bool legacy_plus_one) -> (Tensor, Tensor)", np_bbox_transform)
op("BoxWithNMSLimit(Tensor scores, Tensor boxes, Tensor batch_splits, float score_thresh, "
   "float nms, int detections_per_im, bool soft_nms_enabled, str soft_nms_method, "
   "float soft_nms_sigma, float soft_nms_min_score_thres, bool rotated, "
   "bool cls_agnostic_bbox_reg, bool input_boxes_include_bg_cls, "
   "bool output_classes_include_bg_cls, bool legacy_plus_one) "
   "-> (Tensor, Tensor, Tensor, Tensor, Tensor, Tensor)", np_box_with_nms_limit)
op("CollectRpnProposals(Tensor[] input_list, int rpn_max_level, int rpn_min_level, "
   "int rpn_post_nms_topN) -> Tensor", np_collect)
op("DistributeFpnProposals(Tensor rois, int roi_canonical_scale, int roi_canonical_level, "
   "int roi_max_level, int roi_min_level, bool legacy_plus_one) "
   "-> (Tensor, Tensor, Tensor, Tensor, Tensor)", np_distribute)
op("BatchPermutation(Tensor X, Tensor indices) -> Tensor",
   lambda x, i: torch.from_numpy(x.detach().numpy()[i.numpy().astype(np.int64)].copy()))
C2 = torch.ops._caffe2


def rois_for(k, images, size):
    xy = torch.rand(k, 2) * size * 0.6
    wh = torch.rand(k, 2) * size * 0.4 + 1
    idx = torch.randint(0, images, (k, 1)).float()
    return torch.cat([idx, xy, xy + wh], 1)


# ---- torchvision ROI align and NMS
feat = torch.randn(2, 3, 16, 16)
rois = rois_for(6, 2, 256)
ROI_BLOCK = struct.pack("<iifiB3x", 7, 7, 0.0625, 2, 1)
keep("roi_align", Fn(lambda x, r: torchvision.ops.roi_align(x, r, (7, 7), 0.0625, 2, True)),
     (feat, rois), blocks=[ROI_BLOCK])


class ConstRois(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.register_buffer("r", rois_for(4, 1, 32))

    def forward(self, x):
        return (torchvision.ops.roi_align(x, self.r, (2, 3), 0.5, -1, False),
                torchvision.ops.roi_align(x, self.r, (4, 4), 0.25, 0, False))


cr = ConstRois()
keep("roi_align_const", cr, (torch.randn(1, 4, 16, 16),), extra={"rois": cr.r},
     blocks=[struct.pack("<iifiB3x", 2, 3, 0.5, -1, 0), struct.pack("<iifiB3x", 4, 4, 0.25, 0, 0)])

xy = torch.rand(1000, 2) * 200
boxes = torch.cat([xy, xy + torch.rand(1000, 2) * 60 + 2], 1)
nms_scores = torch.rand(1000)
kept = torchvision.ops.nms(boxes, nms_scores, 0.5).numel()
keep("nms", Fn(lambda b, s: torchvision.ops.nms(b, s, 0.5)), (boxes, nms_scores),
     extra={"kept": torch.tensor([kept])}, blocks=[struct.pack("<ffi", 0.5, -1.0, 1000)])


class ScaleInput(torch.nn.Module):
    def forward(self, x, r, s: float):
        return torch.ops.torchvision.roi_align(x, r, s, 7, 7, 2, True)


torch.jit.script(ScaleInput()).save(out + "/roi_align_scale.pt")

# ---- grid sampling
theta = torch.randn(2, 2, 3) * 0.5


class Grids(torch.nn.Module):
    def forward(self, t, x):
        g = F.affine_grid(t, [2, 3, 16, 16], align_corners=False)
        return g, F.grid_sample(x, g, mode="bilinear", padding_mode="zeros", align_corners=True)


keep("grids", Grids(), (theta, torch.randn(2, 3, 8, 8)),
     blocks=[struct.pack("<B3xiii", 0, 2, 16, 16), struct.pack("<iiB3x", 0, 0, 1)])


class GridFused(torch.nn.Module):
    """A grid read by its sampler alone: the two host layers fuse into one.
    (Rows picked at nonzero positions of values computed from the inputs are
    refused by the nonzero converter: its host layer keeps the largest count.)"""

    def forward(self, t, x):
        g = F.affine_grid(t, [2, 3, 7, 9], align_corners=True)
        return F.grid_sample(x, g, mode="bilinear", padding_mode="border", align_corners=True)


keep("grid_fused", GridFused(), (theta, torch.randn(2, 3, 5, 6)))


class Grid3d(torch.nn.Module):
    def forward(self, t):
        return F.affine_grid(t, [1, 2, 3, 4, 5], align_corners=True)


keep("grid_3d", Grid3d(), (torch.randn(1, 3, 4),), blocks=[struct.pack("<B3xiii", 1, 1, 4, 5)])


class ConstGrid(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.register_buffer("g", torch.rand(1, 5, 6, 2) * 2 - 1)

    def forward(self, x):
        return F.grid_sample(x, self.g, mode="nearest", padding_mode="border", align_corners=False)


cg = ConstGrid()
keep("grid_const", cg, (torch.randn(1, 2, 7, 7),), extra={"grid": cg.g},
     blocks=[struct.pack("<iiB3x", 1, 1, 0)])


class GridModes(torch.nn.Module):
    """Every interpolation and padding pair the host computes, both alignments,
    on a grid reaching past the input."""

    def forward(self, x, g):
        r = []
        for mode in ("bilinear", "nearest"):
            for pad in ("zeros", "border", "reflection"):
                for align in (False, True):
                    r.append(F.grid_sample(x, g, mode=mode, padding_mode=pad, align_corners=align))
        return tuple(r)


keep("grid_modes", GridModes(), (torch.randn(2, 3, 5, 7), torch.rand(2, 4, 6, 2) * 3 - 1.5))


class ModeInput(torch.nn.Module):
    def forward(self, x, g, m: int):
        return torch.grid_sampler(x, g, m, 0, False)


class AlignInput(torch.nn.Module):
    def forward(self, t, a: bool):
        return torch.affine_grid_generator(t, [1, 1, 4, 4], a)


torch.jit.script(ModeInput()).save(out + "/grid_mode.pt")
torch.jit.script(AlignInput()).save(out + "/affine_align.pt")

# ---- Caffe2 RoIAlign: the same block as torchvision's for the same arguments
keep("c2_roi_align", Fn(lambda x, r: C2.RoIAlign(x, r, "NCHW", 0.0625, 7, 7, 2, True)),
     (feat, rois), blocks=[ROI_BLOCK])
keep("c2_roi_align_nhwc", Fn(lambda x, r: C2.RoIAlign(x, r, "NHWC", 0.0625, 7, 7, 2, True)),
     (feat, rois))


# ---- GenerateProposals and the numpy decoding of its substitute
def decode(scores, deltas, info, anchors, scale, pre, post, legacy):
    """The substitute's rows, in the order image, anchor, row, column."""
    N, A, H, W = scores.shape
    K = anchors.shape[1]
    n = kept_rows(A * H * W, pre, post)
    stride = np.float32(1.0) / np.float32(scale)
    off = np.float32(1.0 if legacy else 0.0)
    clip = np.log(1000.0 / 16.0)
    d = f32(deltas).reshape(N, A, K, H, W)
    rows = []
    for img in range(N):
        xmax, ymax = f32(info)[img, 1] - off, f32(info)[img, 0] - off
        for a in range(A):
            anc = f32(anchors)[a]
            for h in range(H):
                for w in range(W):
                    if len(rows) == n:
                        break
                    sy, sx = np.float32(h) * stride, np.float32(w) * stride
                    ay1, ay2, ax1, ax2 = sy + anc[1], sy + anc[3], sx + anc[0], sx + anc[2]
                    ah, aw = ay2 - ay1 + off, ax2 - ax1 + off
                    acy, acx = ay1 + np.float32(0.5) * ah, ax1 + np.float32(0.5) * aw
                    dx, dy, dw, dh = d[img, a, 0:4, h, w]
                    dw = dw if np.float64(dw) < clip else np.float32(clip)
                    dh = dh if np.float64(dh) < clip else np.float32(clip)
                    cx = np.float32(np.float64(dx) * np.float64(aw) + np.float64(acx))
                    cy = np.float32(np.float64(dy) * np.float64(ah) + np.float64(acy))
                    pw = np.float32(np.exp(np.float64(dw)) * np.float64(aw))
                    ph = np.float32(np.exp(np.float64(dh)) * np.float64(ah))
                    half = np.float32(0.5)
                    r = np.array([img, cx - half * pw, cy - half * ph, (half * pw + cx) - off,
                                  (half * ph + cy) - off], np.float32)
                    r[1:] = np.where(r[1:] > 0, r[1:], 0)
                    r[[1, 3]] = np.where(r[[1, 3]] < xmax, r[[1, 3]], xmax)
                    r[[2, 4]] = np.where(r[[2, 4]] < ymax, r[[2, 4]], ymax)
                    rows.append(r)
    return np.stack(rows), f32(scores).reshape(-1)[:n]


def proposals(name, A, H, W, pre, post, legacy, scale=0.0625, anchor_cols=4, images=1):
    scores = torch.rand(images, A, H, W)
    deltas = torch.randn(images, anchor_cols * A, H, W)
    deltas[0, 2, 0, 0] = 10.0  # a width past the clip
    deltas[0, 0, 0, 1] = -50.0  # a box left of the image
    deltas[0, 1, 1, 0] = 40.0  # one past the bottom edge
    info = torch.tensor([[float(H) / scale, float(W) / scale, 1.0]] * images)
    anchors = torch.tensor([[-8.0, -8.0, 8.0, 8.0], [-16.0, -8.0, 16.0, 8.0],
                            [-8.0, -16.0, 8.0, 16.0], [-4.0, -4.0, 4.0, 4.0]])[:A]
    if anchor_cols > 4:
        anchors = torch.cat([anchors, torch.zeros(A, anchor_cols - 4)], 1)
    anchors = anchors[:, :anchor_cols].contiguous()
    args = (scores, deltas, info, anchors)
    fn = Fn(lambda s, d, i, a: C2.GenerateProposals(s, d, i, a, scale, pre, post, 0.7, 0.5, True,
                                                    -90, 90, 1.0, legacy))
    extra = {}
    if images == 1 and anchor_cols == 4:
        b, s = decode(scores, deltas, info, anchors, scale, pre, post, legacy)
        extra = {"boxes": torch.from_numpy(b), "scores": torch.from_numpy(s.copy())}
    keep(name, fn, args, extra=extra,
         blocks=[struct.pack("<fiiffB3xiifB3x", scale, pre, post, 0.7, 0.5, 1, -90, 90, 1.0,
                             1 if legacy else 0)])


proposals("gp_all", 3, 4, 5, 0, -1, True)
proposals("gp_cut", 3, 4, 5, 50, 20, False, scale=0.125)
proposals("gp_pre", 4, 3, 3, 7, 100, True)
proposals("gp_batch", 2, 3, 3, 0, 0, True, images=2)
proposals("gp_anchor5", 2, 3, 3, 0, 0, True, anchor_cols=5)
proposals("gp_anchor3", 2, 3, 3, 0, 0, True, anchor_cols=3)

# ---- BBoxTransform and BoxWithNMSLimit
info2 = torch.tensor([[120.0, 160.0, 1.0], [100.0, 90.0, 1.0]])
c2_rois = rois_for(8, 2, 90)
c2_rois[:, 0] = torch.tensor([0.0, 0, 0, 0, 1, 1, 1, 1])
keep("bbox_transform",
     Fn(lambda r, d, i: C2.BBoxTransform(r, d, i, [10.0, 10.0, 5.0, 5.0], True, False, True, -90,
                                         90, 1.0, True)),
     (c2_rois, torch.randn(8, 12), info2),
     blocks=[struct.pack("<4fBBBxiifB3x", 10, 10, 5, 5, 1, 0, 1, -90, 90, 1.0, 1)])
keep("bbox_weights3",
     Fn(lambda r, d, i: C2.BBoxTransform(r, d, i, [10.0, 10.0, 5.0], True, False, True, -90, 90,
                                         1.0, True)),
     (c2_rois, torch.randn(8, 12), info2))


def nms_limit(name, rows, classes, limit, splits, method="linear", rotated=False, thresh=0.05):
    scores = torch.rand(rows, classes)
    box_rows = rois_for(rows, 1, 100)[:, 1:].repeat(1, classes)
    fn = Fn(lambda s, b, p: C2.BoxWithNMSLimit(s, b, p, thresh, 0.5, limit, True, method, 0.5,
                                               0.001, rotated, False, True, True, False))
    base = 1.0 + thresh if thresh > 0 else 1.0
    synthetic = (base + torch.arange(rows, dtype=torch.float32))[:, None].repeat(1, classes)
    sp = torch.tensor(splits, dtype=torch.float32)
    with torch.no_grad():
        res = fn(synthetic, box_rows, sp)
    extra = {"synthetic": synthetic}
    extra.update({"syn%d" % k: v for k, v in enumerate(res)})
    keep(name, fn, (scores, box_rows, sp), extra=extra,
         blocks=[struct.pack("<ffiB3xiffBBBBB3x", thresh, 0.5, limit, 1,
                             0 if method == "linear" else 1, 0.5, 0.001, 1 if rotated else 0, 0,
                             1, 1, 0)])


nms_limit("nms_limit", 10, 3, 2, [6, 4])
nms_limit("nms_limit_gauss", 6, 2, 3, [6], method="gaussian", thresh=0.0)
nms_limit("nms_limit_empty_method", 6, 2, 3, [6], method="")
nms_limit("nms_limit_zero", 6, 2, 0, [6])
nms_limit("nms_limit_rotated", 6, 2, 2, [6], rotated=True)
nms_limit("nms_limit_short", 6, 2, 5, [3, 3])

# ---- FPN routing
def levels(k):
    r = rois_for(k, 1, 200)
    r[:, 0] = 0
    return r


lv = [levels(k) for k in (4, 3, 5, 2, 3)] + [torch.rand(k, 1) for k in (4, 3, 5, 2, 3)]
keep("collect", Fn(lambda *t: C2.CollectRpnProposals(list(t), 6, 2, 9)), tuple(lv),
     blocks=[struct.pack("<iii", 6, 2, 9)])


class CollectConst(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.register_buffer("s", torch.rand(3, 1))

    def forward(self, a, b, c, d, e, s0, s1, s3, s4):
        return C2.CollectRpnProposals([a, b, c, d, e, s0, s1, self.s, s3, s4], 6, 2, 9)


cc = CollectConst()
keep("collect_const", cc, tuple(lv[:7] + lv[8:]), extra={"s": cc.s})
keep("collect_8", Fn(lambda *t: C2.CollectRpnProposals(list(t), 5, 2, 9)),
     tuple(lv[:4] + lv[5:9]))
# Regions of every level (sides about 30 to 600 against 224 at level 4).
side = torch.tensor([30.0, 70.0, 120.0, 150.0, 250.0, 300.0, 450.0, 600.0]).repeat(3)
side = side * (0.9 + 0.2 * torch.rand(side.numel()))
corner = torch.rand(side.numel(), 2) * 100
big = torch.cat([torch.zeros(side.numel(), 1), corner, corner + side[:, None]], 1)
keep("distribute", Fn(lambda r: C2.DistributeFpnProposals(r, 224, 4, 5, 2, False)), (big,),
     blocks=[struct.pack("<iiiiB3x", 224, 4, 5, 2, 0)])
keep("permute", Fn(lambda x, i: C2.BatchPermutation(x, i)),
     (torch.randn(5, 3, 2), torch.tensor([4, 0, 3, 1, 2])), blocks=[struct.pack("<i", 0)])
)PY";

// The function-local static runs the script at most once per process, on the first call, and later
// calls share the folder. Without torchvision the path stays empty, and the fixture class below
// turns that into a skip before a test body can build a file name from it.
const std::string& detection_dir() {
  static const std::string dir = qytest::python_has_module("torchvision")
                                     ? qytest::make_fixture_dir(kDetectionScript)
                                     : std::string();
  return dir;
}

// GTEST_SKIP returns from SetUp and keeps the test body from running. A test that reads fixture
// files therefore has to be a TEST_F of this class.
class Detection : public ::testing::Test {
 protected:
  void SetUp() override {
    if (detection_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torchvision";
  }
};

// Loads the tensor file that `keep` wrote. The tensors are attributes of a saved module, which is
// how C++ can look them up by name. Nothing is cached, so each call reads the file again.
torch::jit::Module values_of(const std::string& name) {
  return torch::jit::load(detection_dir() + "/" + name + "_values.pt");
}

// A key that the fixture did not store makes `attr` throw, so a misspelt name fails the test
// instead of yielding an empty tensor.
at::Tensor value(const std::string& name, const std::string& key) {
  return values_of(name).attr(key).toTensor();
}

// Rebuilds the positional arguments of a fixture's forward from in0, in1 and so on.
std::vector<c10::IValue> inputs_of(const std::string& name) {
  std::vector<c10::IValue> args;
  const torch::jit::Module v = values_of(name);
  // The loop stops at the first number with no attribute. `keep` numbers arguments by position but
  // stores tensors only, so a non-tensor argument in the middle would cut the list short there.
  // The fixtures stored through `keep` take tensors only.
  for (int i = 0; v.hasattr("in" + std::to_string(i)); ++i)
    args.push_back(v.attr("in" + std::to_string(i)));
  return args;
}

// The conversion runs in the base class initializer, so merely constructing this object converts
// the model. That is why the death tests below need no more than a constructor call as their
// statement. An empty `args` means the inputs stored with the fixture; modules without a tensor
// file need explicit ones.
struct Converted : qytest::Converted {
  explicit Converted(const std::string& name, std::vector<c10::IValue> args = {})
      : qytest::Converted(qytest::convert_forward(detection_dir() + "/" + name + ".pt",
                                                  args.empty() ? inputs_of(name) : args)) {}

  // The CPU layers in creation order.
  std::vector<const GraphNode*> cpu_layers() const {
    // Layers of other types, such as coefficient layers for constants, are left out. Index 0 is
    // thus the first host layer even when a constant comes before it in the graph.
    std::vector<const GraphNode*> out;
    for (const GraphNode* l : layers()) {
      if (l->get_type() == QYNET_CPU) out.push_back(l);
    }
    return out;
  }
};

// The string is built with an explicit length because the blocks are full of zero bytes, which
// would end a C string early. Padding is included: an ROI align block is 4 + 4 + 4 + 4 + 1 bytes
// plus 3 of padding, 20 in all, and the padding has to be zero to match struct.pack.
std::string block_of(const GraphNode* l) {
  const cpu_layer_param& p = l->get_param().layer_param_u.cpu_param;
  return std::string(static_cast<const char*>(p.param), static_cast<size_t>(p.param_size));
}

int op_of(const GraphNode* l) { return l->get_param().layer_param_u.cpu_param.op_type; }

// Keeps the tensor order, and comparing the result with a literal list also checks how many
// tensors there are.
std::vector<DATA_TYPE_T> types_of(const std::vector<GraphEdge*>& tensors) {
  std::vector<DATA_TYPE_T> t;
  for (const GraphEdge* e : tensors) t.push_back(e->get_data_type());
  return t;
}

// Converts to plain ints so the result can be compared with `shape_of`, and with the shapes the
// host library takes.
std::vector<int> sizes_of(const at::Tensor& t) { return qy::convertShapeType(t.sizes()); }

// The reference value the front end stored under a tensor name.
at::Tensor stored(const std::string& name) {
  // The table is reached through a static function, so it belongs to the process and not to one
  // `Converted`. Conversions that share a process would share it, which is one reason for running
  // each in its own child. `at` throws on an unknown name, so a value that was never stored cannot
  // pass unnoticed.
  return qy::QYNet::getValues()->at(name).val->toTensor();
}

// The sizes are compared first because allclose broadcasts: a one-element tensor could otherwise
// match a longer one. Both sides go to double since allclose needs equal types, and this lets
// INT32 results be checked against the INT64 indices PyTorch returns. The element type itself is
// therefore not checked here; the tests look at the tensors' types separately. Tolerances are
// 1e-5, relative and absolute.
bool same(const at::Tensor& a, const at::Tensor& b) {
  return a.sizes() == b.sizes() && at::allclose(a.to(at::kDouble), b.to(at::kDouble), 1e-5, 1e-5);
}

// Every CPU layer of a fixture: its op kind and its blocks as struct.pack
// wrote them, concatenated in creation order.
void expect_cpu_layers(const Converted& c, const std::string& name, std::vector<int> ops) {
  // The blocks are joined because the script writes them joined. For "roi_align_const", two blocks
  // of 20 bytes are compared as one string of 40, while the list of op kinds fixes how many layers
  // there are and in which order.
  std::string blocks;
  std::vector<int> got;
  for (const GraphNode* l : c.cpu_layers()) {
    blocks += block_of(l);
    got.push_back(op_of(l));
  }
  EXPECT_EQ(got, ops) << name;
  // A fixture that passes no blocks to `keep` still gets a file, an empty one. This helper suits
  // only fixtures whose script call lists the block of every CPU layer.
  const std::vector<char> want = qytest::read_bytes(detection_dir() + "/" + name + "_blocks.bin");
  EXPECT_EQ(blocks, std::string(want.begin(), want.end())) << name;
}

// The expected shapes follow from the fixtures. Six regions over 3 channels pooled to 7 by 7 give
// {6, 3, 7, 7}. In the constant case, 4 regions over 4 channels with pooled height 2 and width 3
// give {4, 4, 2, 3}; unequal height and width would expose a swap of the two. A region row has
// five numbers: the image index and two corners.
TEST_F(Detection, TorchvisionRoiAlign) {
  // The second argument of each layer is the region tensor, and its shape is read from the graph
  // edge instead of from the saved input, so the check covers what the converter declared.
  QY_FRONT_END_CHILD({
    Converted c("roi_align");
    expect_cpu_layers(c, "roi_align", {CPU_PYTORCH_ROI_ALIGN});
    const GraphNode* l = c.cpu_layers().at(0);
    const auto ins = l->get_input_tensors();
    ASSERT_EQ(ins.size(), 2u);
    EXPECT_EQ(types_of(ins), (std::vector<DATA_TYPE_T>{DTYPE_FP32, DTYPE_FP32}));
    EXPECT_EQ(qytest::shape_of(ins[1]), (std::vector<int>{6, 5}));
    EXPECT_EQ(qytest::shape_of(l->get_output_tensors().at(0)), (std::vector<int>{6, 3, 7, 7}));
    EXPECT_TRUE(same(stored(c.outputs.at(0)), value("roi_align", "out0")));
  });
  // Constant rois become a constant tensor read by both layers.
  QY_FRONT_END_CHILD({
    Converted c("roi_align_const");
    expect_cpu_layers(c, "roi_align_const", {CPU_PYTORCH_ROI_ALIGN, CPU_PYTORCH_ROI_ALIGN});
    const GraphEdge* r = c.cpu_layers().at(0)->get_input_tensors().at(1);
    EXPECT_EQ(r, c.cpu_layers().at(1)->get_input_tensors().at(1));
    EXPECT_EQ(qytest::data_of<float>(r), qytest::floats_of(value("roi_align_const", "rois")));
    EXPECT_EQ(qytest::shape_of(c.cpu_layers().at(0)->get_output_tensors().at(0)),
              (std::vector<int>{4, 4, 2, 3}));
  });
}

// The Caffe2 form reads its arguments one place later; the same arguments
// give the same block.
TEST_F(Detection, Caffe2RoiAlignMatchesTorchvision) {
  // Both fixtures were saved with the same feature and region tensors, so the value stored here
  // can also be held against torchvision's saved output. This catches arguments that are read from
  // a wrong place yet still give a plausible block.
  QY_FRONT_END_CHILD({
    Converted c("c2_roi_align");
    expect_cpu_layers(c, "c2_roi_align", {CPU_PYTORCH_ROI_ALIGN});
    EXPECT_TRUE(same(stored(c.outputs.at(0)), value("c2_roi_align", "out0")));
    EXPECT_TRUE(same(stored(c.outputs.at(0)), value("roi_align", "out0")));
  });
}

// The kept count is the reference run's; the indices are INT32.
TEST_F(Detection, NmsKeepsTheReferenceCount) {
  // The size of an NMS result depends on the data, so the converter can only take it from a run.
  // The two range checks make sure that the fixture really suppresses some of its 1000 boxes: if
  // all were kept, a converter that declared the input count would pass as well. PyTorch's own
  // indices are INT64, hence the explicit check of the declared type.
  QY_FRONT_END_CHILD({
    Converted c("nms");
    expect_cpu_layers(c, "nms", {CPU_NMS});
    const GraphNode* l = c.cpu_layers().at(0);
    const int kept = value("nms", "kept").item<int>();
    EXPECT_GT(kept, 0);
    EXPECT_LT(kept, 1000);
    const GraphEdge* o = l->get_output_tensors().at(0);
    EXPECT_EQ(o->get_name(), c.outputs.at(0));
    EXPECT_EQ(qytest::shape_of(o), std::vector<int>{kept});
    EXPECT_EQ(o->get_data_type(), DTYPE_INT32);
    EXPECT_EQ(types_of(l->get_input_tensors()), (std::vector<DATA_TYPE_T>{DTYPE_FP32, DTYPE_FP32}));
    EXPECT_TRUE(same(stored(c.outputs.at(0)), value("nms", "out0")));
  });
}

// In "grids" the grid is also an output of the net, so the generator and the sampler both remain
// and can be checked one by one. "grid_fused" covers the case in which the sampler is the grid's
// only reader.
TEST_F(Detection, GridSampling) {
  // The generator takes its target size as a second, constant INT32 tensor of four numbers, while
  // its block repeats just the first and the last two of them: {2, 3, 16, 16} gives 2, 16, 16. Its
  // output has one x, y pair per target position, hence {2, 16, 16, 2}. The sampler's grid must be
  // the very same edge, compared by pointer, which shows that no other layer was put in between.
  QY_FRONT_END_CHILD({
    Converted c("grids");
    expect_cpu_layers(c, "grids", {CPU_AFFINE_GRID_GENERATOR, CPU_GRID_SAMPLER});
    const GraphNode* gen = c.cpu_layers().at(0);
    EXPECT_EQ(types_of(gen->get_input_tensors()),
              (std::vector<DATA_TYPE_T>{DTYPE_FP32, DTYPE_INT32}));
    const GraphEdge* size = gen->get_input_tensors().at(1);
    EXPECT_EQ(qytest::shape_of(size), std::vector<int>{4});
    EXPECT_EQ(qytest::data_of<int32_t>(size), (std::vector<int32_t>{2, 3, 16, 16}));
    EXPECT_EQ(qytest::shape_of(gen->get_output_tensors().at(0)), (std::vector<int>{2, 16, 16, 2}));
    const GraphNode* smp = c.cpu_layers().at(1);
    EXPECT_EQ(types_of(smp->get_input_tensors()),
              (std::vector<DATA_TYPE_T>{DTYPE_FP32, DTYPE_FP32}));
    EXPECT_EQ(smp->get_input_tensors().at(1), gen->get_output_tensors().at(0));
    EXPECT_EQ(qytest::shape_of(smp->get_output_tensors().at(0)), (std::vector<int>{2, 3, 16, 16}));
  });
  // With a size of five numbers, {1, 2, 3, 4, 5}, the expected block again holds the first and the
  // last two, 1, 4 and 5, after the alignment flag. The third number, 3, does not appear in it.
  QY_FRONT_END_CHILD({
    Converted c("grid_3d");
    expect_cpu_layers(c, "grid_3d", {CPU_AFFINE_GRID_GENERATOR});
  });
  // A grid stored in the module must arrive as the sampler's second input with its data intact.
  // The block is 1, 1, 0 for nearest, border and no corner alignment, where "grids" has 0, 0, 1
  // for bilinear, zeros and alignment, so the two fixtures tell the three fields apart.
  QY_FRONT_END_CHILD({
    Converted c("grid_const");
    expect_cpu_layers(c, "grid_const", {CPU_GRID_SAMPLER});
    EXPECT_EQ(qytest::data_of<float>(c.cpu_layers().at(0)->get_input_tensors().at(1)),
              qytest::floats_of(value("grid_const", "grid")));
  });
}

// The arguments that must be constants, given as net inputs.
TEST_F(Detection, ArgumentsThatMustBeConstant) {
  // The first three modules are scripted with the scale, mode or flag as a parameter of forward,
  // so the graph holds no constant for it. They were saved without a tensor file, which is why the
  // inputs are made here.
  const at::Tensor x = torch::rand({1, 2, 8, 8});
  const at::Tensor rois = torch::tensor({0.0f, 1.0f, 1.0f, 5.0f, 6.0f}).reshape({1, 5});
  EXPECT_DEATH(Converted("roi_align_scale", {x, rois, c10::IValue(0.0625)}),
               "roi_align:[0-9]+\\] Check failed: IS_CONST\\(i\\) ");
  EXPECT_DEATH(Converted("grid_mode", {x, torch::rand({1, 3, 3, 2}), c10::IValue(int64_t{0})}),
               "grid_sampler:[0-9]+\\] Check failed: IS_CONST\\(i\\) ");
  EXPECT_DEATH(Converted("affine_align", {torch::rand({1, 2, 3}), c10::IValue(false)}),
               "affine_grid_generator:[0-9]+\\] Check failed: IS_CONST\\(2\\) ");
  // This fixture went through `keep`, so its stored inputs are used. Its order argument is a
  // constant, but "NHWC" is refused by the converter although PyTorch ran the model when the
  // fixture was made.
  EXPECT_DEATH(Converted("c2_roi_align_nhwc"),
               "roi_align_:[0-9]+\\] Check failed: TO_STRING\\(2\\) == \"NCHW\" ");
}

// The substitute of both outputs is the plain decoding of the first anchor
// positions (numpy's), stored under the outputs' names; the kernel's own
// result stays under "@hackout", the scores' copy under "@qyreplace".
TEST_F(Detection, GenerateProposalsSubstitutesTheDecoding) {
  // The row counts follow `kept_rows` in the script. "gp_all" has 3 * 4 * 5 = 60 positions, and
  // limits of 0 and -1 cut nothing. "gp_cut" goes from 60 to 50 by the first limit and to 20 by
  // the second. "gp_pre" has 4 * 3 * 3 = 36 positions, cut to 7; its second limit of 100 is larger
  // than that and has no effect.
  const struct {
    const char* name;
    int rows;
  } cases[] = {{"gp_all", 60}, {"gp_cut", 20}, {"gp_pre", 7}};
  // SCOPED_TRACE adds the fixture's name to failures reported from this loop, which would
  // otherwise point to the same line for all three cases.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // The substituted values are compared with at::equal, bit for bit. That works only because
    // `decode` in the script follows a fixed mix of float and double steps; changing the precision
    // or the order of one step, there or in the converter, can break the match. The kernel's own
    // results need only `same`. They differ clearly from the decoding, since the test kernel
    // writes the rank order into the first coordinate, so the two kinds of value cannot be
    // mistaken for each other.
    QY_FRONT_END_CHILD({
      Converted c(k.name);
      expect_cpu_layers(c, k.name, {CPU_GENERATE_PROPOSALS});
      const GraphNode* l = c.cpu_layers().at(0);
      EXPECT_EQ(types_of(l->get_input_tensors()), std::vector<DATA_TYPE_T>(4, DTYPE_FP32));
      const auto outs = l->get_output_tensors();
      ASSERT_EQ(outs.size(), 2u);
      EXPECT_EQ(qytest::shape_of(outs[0]), (std::vector<int>{k.rows, 5}));
      EXPECT_EQ(qytest::shape_of(outs[1]), std::vector<int>{k.rows});
      const at::Tensor boxes = stored(c.outputs.at(0));
      EXPECT_TRUE(at::equal(boxes, value(k.name, "boxes"))) << boxes << "\n"
                                                            << value(k.name, "boxes");
      EXPECT_TRUE(at::equal(stored(c.outputs.at(1)), value(k.name, "scores")));
      EXPECT_TRUE(same(stored(c.outputs.at(0) + "@hackout"), value(k.name, "out0")));
      EXPECT_TRUE(same(stored(c.outputs.at(1) + "@hackout"), value(k.name, "out1")));
      EXPECT_TRUE(same(stored(qy::input(c.graph, 1) + "@qyreplace"), value(k.name, "in0")));
    });
  }
}

// The first two cases must end by SIGABRT, so an ordinary error exit with the same text would not
// pass. EXPECT_DEATH accepts any signal or nonzero status. Three anchor columns and five are
// refused with different messages, and therefore have a fixture each.
TEST_F(Detection, GenerateProposalsChecks) {
  EXPECT_EXIT(Converted("gp_batch"), ::testing::KilledBySignal(SIGABRT),
              "a batch of 2 images is not supported, only 1");
  EXPECT_EXIT(Converted("gp_anchor3"), ::testing::KilledBySignal(SIGABRT),
              "generate_proposals:[0-9]+\\] node .*_caffe2::GenerateProposals.*: the anchors "
              "must be \\[A, 4\\]");
  EXPECT_DEATH(Converted("gp_anchor5"), "Check failed: ISV\\(3\\)\\[1\\] == 4 ");
}

// The deltas have 12 columns, 4 for each of 3 classes, and the boxes keep that shape. The second
// output counts regions per image: the fixture assigns four regions to image 0 and four to image
// 1, so it has two elements, both 4. The fixture with three weights can be built at all because
// the test kernel pads a short list with ones, which leaves the refusal to the converter.
TEST_F(Detection, BBoxTransform) {
  // All three inputs and both outputs are FP32, the per-image counts included, although they are
  // whole numbers.
  QY_FRONT_END_CHILD({
    Converted c("bbox_transform");
    expect_cpu_layers(c, "bbox_transform", {CPU_BBOX_TRANSFORM});
    const GraphNode* l = c.cpu_layers().at(0);
    EXPECT_EQ(types_of(l->get_input_tensors()), std::vector<DATA_TYPE_T>(3, DTYPE_FP32));
    EXPECT_EQ(types_of(l->get_output_tensors()), std::vector<DATA_TYPE_T>(2, DTYPE_FP32));
    EXPECT_EQ(qytest::shape_of(l->get_output_tensors().at(0)), (std::vector<int>{8, 12}));
    EXPECT_EQ(qytest::shape_of(l->get_output_tensors().at(1)), std::vector<int>{2});
    for (int k = 0; k < 2; ++k) {
      // The message appends the output's index, because both outputs are checked by this one line.
      EXPECT_TRUE(same(stored(c.outputs.at(k)), value("bbox_transform", "out" + std::to_string(k))))
          << k;
    }
  });
  // Three weights: the list's range error ends the conversion.
  EXPECT_EXIT(Converted("bbox_weights3"), ::testing::ExitedWithCode(255), "node .*BBoxTransform");
}

// Synthetic scores (1 + threshold + row) replace the score input before the
// reference run; the stored outputs are those of the synthetic scores.
TEST_F(Detection, BoxWithNmsLimit) {
  // A synthetic score is above the threshold in every row and grows with the row, so the outcome
  // is known beforehand. With threshold 0.05, row 0 scores 1.05 and row 9 scores 10.05.
  // "nms_limit" splits its 10 rows into 6 and 4 and keeps 2 per image: rows 5 and 4, then 9 and 8.
  // All classes of a row tie, and the first one after the background, class 1, is taken.
  for (const char* name : {"nms_limit", "nms_limit_gauss", "nms_limit_empty_method"}) {
    SCOPED_TRACE(name);
    // Random scores were saved as in0, and the outputs for the synthetic ones as syn0 to syn5.
    // Comparing with out0 and so on would test the wrong run. The synthetic scores are found under
    // the input's own name and under "@qyreplace", the random ones under "@qykeepref".
    QY_FRONT_END_CHILD({
      Converted c(name);
      expect_cpu_layers(c, name, {CPU_BOX_WITH_NMS_LIMIT});
      const GraphNode* l = c.cpu_layers().at(0);
      EXPECT_EQ(types_of(l->get_input_tensors()), std::vector<DATA_TYPE_T>(3, DTYPE_FP32));
      EXPECT_EQ(types_of(l->get_output_tensors()),
                (std::vector<DATA_TYPE_T>{DTYPE_FP32, DTYPE_FP32, DTYPE_FP32, DTYPE_FP32,
                                          DTYPE_INT32, DTYPE_INT32}));
      const std::string scores = qy::input(c.graph, 1);
      EXPECT_TRUE(at::equal(stored(scores), value(name, "synthetic")));
      EXPECT_TRUE(at::equal(stored(scores + "@qyreplace"), value(name, "synthetic")));
      EXPECT_TRUE(at::equal(stored(scores + "@qykeepref"), value(name, "in0")));
      for (int k = 0; k < 6; ++k) {
        // The last two outputs are INT32 and the others FP32; `same` converts both sides, so one
        // loop can cover all six.
        EXPECT_TRUE(same(stored(c.outputs.at(k)), value(name, "syn" + std::to_string(k)))) << k;
      }
    });
  }
  // Each fixture breaks one requirement. "nms_limit_short" asks for 5 detections in each of 2
  // images but has only 3 rows per image, so the reference run returns 6 rows where 5 * 2 = 10 are
  // required. "nms_limit" meets the same check with 2 * 2 = 4.
  const std::pair<const char*, const char*> deaths[] = {
      {"nms_limit_zero", "Check failed: TO_INT\\(5\\) > 0 "},
      {"nms_limit_rotated", "Check failed: !TO_BOOL\\(10\\) "},
      {"nms_limit_short",
       "Check failed: TO_INT\\(5\\) \\* ISV\\(2\\)\\[0\\] == OSV\\(0\\)\\[0\\] "},
  };
  for (const auto& d : deaths) {
    SCOPED_TRACE(d.first);
    // The patterns include the text of the failed condition, so a model that dies for some other
    // reason does not pass. Parentheses, brackets and the star are escaped because the text is a
    // regular expression.
    EXPECT_DEATH(Converted c(d.first), d.second);
  }
}

// The collecting operator takes one flat list, with the boxes of all levels first and then their
// scores. Levels 2 to 6 make five of each, ten in all. The fixture for levels 2 to 5 has only
// eight and is refused. In "collect_const" the element at index 7, the third score tensor, is a
// buffer of the module, so the test looks for its data at input 7 of the layer.
TEST_F(Detection, FpnRouting) {
  // Net inputs are counted from 1 because input 0 of a module's graph is the module itself. The
  // five levels hold 4 + 3 + 5 + 2 + 3 = 17 boxes, of which the limit of 9 keeps nine. The names
  // are compared in order, since swapping two levels would not change the types or the output
  // shape.
  QY_FRONT_END_CHILD({
    Converted c("collect");
    expect_cpu_layers(c, "collect", {CPU_COLLECT_RPN_PROPOSALS});
    const GraphNode* l = c.cpu_layers().at(0);
    std::vector<std::string> names;
    for (int i = 1; i <= 10; ++i) names.push_back(qy::input(c.graph, i));
    EXPECT_EQ(qytest::names_of(l->get_input_tensors()), names);
    EXPECT_EQ(types_of(l->get_input_tensors()), std::vector<DATA_TYPE_T>(10, DTYPE_FP32));
    EXPECT_EQ(qytest::shape_of(l->get_output_tensors().at(0)), (std::vector<int>{9, 5}));
    EXPECT_TRUE(same(stored(c.outputs.at(0)), value("collect", "out0")));
  });
  // A constant element is emitted once, under its element name.
  QY_FRONT_END_CHILD({
    Converted c("collect_const");
    const GraphEdge* s = c.cpu_layers().at(0)->get_input_tensors().at(7);
    EXPECT_TRUE(s->is_const() || s->get_src_layer()->get_type() == QYNET_COEFF_LAYER);
    EXPECT_EQ(qytest::data_of<float>(s), qytest::floats_of(value("collect_const", "s")));
  });
  EXPECT_DEATH(Converted("collect_8"), "Check failed: ns.size\\(\\) == 10 ");
  // A region goes to the level floor(4 + log2(side / 224)), clipped to 2 to 5. A side of 300 gives
  // 4.42 and thus level 4; a side of 30 gives about 1.1, which is raised to level 2. The four
  // region lists are followed by the INT32 order that puts their joined rows back into input
  // order.
  QY_FRONT_END_CHILD({
    Converted c("distribute");
    expect_cpu_layers(c, "distribute", {CPU_DISTRIBUTE_FPN_PROPOSALS});
    const GraphNode* l = c.cpu_layers().at(0);
    EXPECT_EQ(
        types_of(l->get_output_tensors()),
        (std::vector<DATA_TYPE_T>{DTYPE_FP32, DTYPE_FP32, DTYPE_FP32, DTYPE_FP32, DTYPE_INT32}));
    for (int k = 0; k < 5; ++k) {
      // How many regions each level receives depends on the data, so the expected shapes come from
      // the saved outputs and are not written out here.
      const at::Tensor want = value("distribute", "out" + std::to_string(k));
      EXPECT_EQ(qytest::shape_of(l->get_output_tensors().at(k)), sizes_of(want)) << k;
      EXPECT_TRUE(same(stored(c.outputs.at(k)), want)) << k;
    }
  });
  // The permutation becomes a plain gather over rows: with indices 4, 0, 3, 1, 2, output row 0 is
  // input row 4. The saved indices are INT64, while the layer has to read them as INT32.
  QY_FRONT_END_CHILD({
    Converted c("permute");
    expect_cpu_layers(c, "permute", {CPU_GATHER});
    const GraphNode* l = c.cpu_layers().at(0);
    EXPECT_EQ(types_of(l->get_input_tensors()),
              (std::vector<DATA_TYPE_T>{DTYPE_FP32, DTYPE_INT32}));
    EXPECT_EQ(l->get_output_tensors().at(0)->get_data_type(), DTYPE_FP32);
    EXPECT_EQ(qytest::shape_of(l->get_output_tensors().at(0)), (std::vector<int>{5, 3, 2}));
    EXPECT_TRUE(same(stored(c.outputs.at(0)), value("permute", "out0")));
  });
}

// The host stand-in's proposals are the decoding the converter substitutes
// (numpy's): same rows, same scores, for the fixtures' blocks.
TEST_F(Detection, HostProposalsAreTheSubstitutedDecoding) {
  // This test skips the converter and calls the host library directly, with the blocks written by
  // Python. Together with the substitution test above it ties three computations to the same
  // numbers: numpy's, the converter's and the library's.
  const std::string lib = std::string(QY_BINARY_DIR) + "/platform-lib/libqycpu.so";
  // RTLD_NOW makes unresolved symbols fail right here, where dlerror can explain them, instead of
  // at the first call. RTLD_LOCAL keeps the library's symbols out of the lookup for libraries
  // loaded later.
  void* so = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(so, nullptr) << dlerror();
  // dlsym returns untyped pointers, so the casts are not checked by the compiler. The function
  // types have to agree with what the library exports.
  auto init = reinterpret_cast<qycpu_init_t>(dlsym(so, "qycpu_init"));
  auto reshape = reinterpret_cast<qycpu_reshape_t>(dlsym(so, "qycpu_reshape"));
  auto process = reinterpret_cast<qycpu_process_t>(dlsym(so, "qycpu_process"));
  ASSERT_TRUE(init != nullptr && reshape != nullptr && process != nullptr);
  // One handle serves all three fixtures and is handed back once, after the loop.
  void* handle = init();
  for (const char* name : {"gp_all", "gp_cut", "gp_pre"}) {
    SCOPED_TRACE(name);
    std::vector<char> block = qytest::read_bytes(detection_dir() + "/" + name + "_blocks.bin");
    // The bytes go to the library as a parameter struct, so the size is checked before the first
    // call. The format in the script adds up to 40 bytes, padding included. A field added to the
    // struct without a change to the script stops here.
    ASSERT_EQ(block.size(), sizeof(cpu_generate_proposals_param));
    // `in_data` holds bare pointers into these tensors, so they have to live until `process` has
    // returned. Growing the vector moves only the tensor handles and not their storage, which
    // keeps pointers taken earlier valid.
    std::vector<at::Tensor> ins;
    std::vector<float*> in_data;
    std::vector<std::vector<int>> in_shapes;
    for (const c10::IValue& v : inputs_of(name)) {
      // The library reads flat float arrays, so strided views or other element types must be
      // converted before the pointer is taken.
      ins.push_back(v.toTensor().contiguous().to(at::kFloat));
      in_data.push_back(ins.back().data_ptr<float>());
      in_shapes.push_back(sizes_of(ins.back()));
    }
    // The placeholders have the right ranks, two and one, with zero extents. `reshape` replaces
    // them, and the result is then compared with numpy's shapes.
    std::vector<std::vector<int>> out_shapes = {{0, 0}, {0}};
    // This call must come before `process`: the output shapes it fills in are passed on there. A
    // return value of 0 means success.
    ASSERT_EQ(reshape(handle, CPU_GENERATE_PROPOSALS, block.data(), static_cast<int>(block.size()),
                      in_shapes, out_shapes),
              0);
    const at::Tensor boxes = value(name, "boxes"), scores = value(name, "scores");
    EXPECT_EQ(out_shapes, (std::vector<std::vector<int>>{sizes_of(boxes), sizes_of(scores)}));
    // The decoding clips coordinates at zero and the image index is 0, so no right answer contains
    // -7. An element the library leaves unwritten therefore shows up in the comparison.
    at::Tensor got_boxes = torch::full(boxes.sizes(), -7.0f),
               got_scores = torch::zeros_like(scores);
    std::vector<float*> outs = {got_boxes.data_ptr<float>(), got_scores.data_ptr<float>()};
    process(handle, CPU_GENERATE_PROPOSALS, block.data(), static_cast<int>(block.size()), in_data,
            in_shapes, outs, out_shapes);
    // Exact equality, as in the conversion test: the library must follow the same sequence of
    // float and double steps, not merely come close.
    EXPECT_TRUE(at::equal(got_boxes, boxes)) << got_boxes << "\n" << boxes;
    EXPECT_TRUE(at::equal(got_scores, scores));
  }
  auto uninit = reinterpret_cast<void (*)(void*)>(dlsym(so, "qycpu_uninit"));
  ASSERT_NE(uninit, nullptr);
  uninit(handle);
}

// Compiles a fixture for the QY7104X with comparison on its own inputs
// (call in a child); the status says whether references were compared.
int compile_checked(const std::string& name, const std::string& dir) {
  // Runs in a forked process, so the environment variables set below and the front end's tables
  // end with it and do not reach the next model.
  const std::string model = detection_dir() + "/" + name + ".pt";
  const std::vector<std::string> ins = qy::getInputNames(model);
  const std::vector<std::string> outs = qy::getOutputNames(model);
  setenv("CMODEL_GLOBAL_MEM_SIZE", "0x20000000", 1);
  // The final 1 overwrites a value that is already set, so the caller's environment does not
  // change what is compiled. Both variables must be in place before the compile call.
  setenv("QYCOMPILER_DISABLE_CPU_OFFLOADING", "9,38,40", 1);
  // Owns the converted inputs. `qy::Data` gets only a raw pointer, so these tensors must outlive
  // the compile call; a temporary inside the loop would leave the pointers dangling.
  std::vector<at::Tensor> keep;
  std::unordered_map<std::string, qy::Data> data;
  const std::vector<c10::IValue> args = inputs_of(name);
  std::string structure;
  // Names and saved inputs are matched by position. `at` throws if the model names more inputs
  // than the fixture stored.
  for (size_t i = 0; i < ins.size(); ++i) {
    const at::Tensor t = args.at(i).toTensor();
    const bool integral = !t.is_floating_point();
    // Integer inputs are narrowed from INT64 to 32 bits. After this, each element takes 4 bytes,
    // which the size below relies on: the five indices of "permute" make 20 bytes, not 40.
    keep.push_back(t.contiguous().to(integral ? at::kInt : at::kFloat));
    qy::Data d;
    d.shape = qy::convertShapeType(keep.back().sizes());
    d.data = static_cast<char*>(keep.back().data_ptr());
    d.size = keep.back().numel() * 4;
    d.dtype = integral ? qy::kINT32 : qy::kFP32;
    data[ins[i]] = d;
    // Lists the input positions with a space after each, for example "0 1 " for a model with two
    // inputs.
    structure += std::to_string(i) + " ";
  }
  qy::compile(model, "net", "QY7104X", dir, data, ins,
              std::unordered_set<std::string>(outs.begin(), outs.end()), true, 0, false, false,
              qy::kCompile, structure);
  // A compile that finishes without comparing anything would otherwise look like a success. Status
  // 3 reports that case separately from 0.
  return qy::lastReferenceCount() > 0 ? 0 : 3;
}

// Whether the graph written after the rewrites in `dir` shows every text
// of `present` and none of `absent`.
bool after_rewrites_hold(const std::string& dir, const std::vector<std::string>& present,
                         const std::vector<std::string>& absent) {
  // If the file cannot be opened, the text is empty and the result is false. Without the emptiness
  // check, a call with an empty `present` list would pass without a graph.
  std::ifstream dot(dir + "/after.dot");
  // The extra parentheses around the first iterator are needed: without them the line would
  // declare a function named `text`.
  const std::string text((std::istreambuf_iterator<char>(dot)), std::istreambuf_iterator<char>());
  bool ok = !text.empty();
  for (const std::string& p : present) ok = ok && text.find(p) != std::string::npos;
  // The search is for plain substrings, so the caller has to pass the "CPU(" prefix as well.
  // "GRID_SAMPLER" alone would also be found inside "AFFINE_GRID_SAMPLER" and would report a fused
  // graph as not fused.
  for (const std::string& a : absent) ok = ok && text.find(a) == std::string::npos;
  // On failure the whole graph goes to stderr, because the boolean does not say which text was
  // found or missing.
  if (!ok) fprintf(stderr, "%s\n", text.c_str());
  return ok;
}

// Compiled for the QY7104X with comparison: the CPU layers run in the host
// stand-in on the reference inputs and their outputs are compared with the
// framework's (for proposals, the substituted decoding). ROI align, grid
// sampling and gathers stay on the host (their chip forms are not built);
// "grid_fused" runs as the one fused affine-grid sampler, as the graph
// written after the rewrites shows.
// One child started on the host stand-in's path (the loader reads it when a
// process starts) compiles each model in a forked process of its own (the
// front end's tables are never reset): a fresh start of this program per
// model would cost most of a second each.
TEST_F(Detection, CompilesWithComparison) {
  // The scope has a name so that it lasts until the end of the test; an unnamed temporary would be
  // gone before EXPECT_EXIT starts its child.
  qytest::ChildProcessScope scope(true);
  EXPECT_EXIT(
      {
        int failed = 0;
        for (const char* name :
             {"roi_align", "roi_align_const", "nms", "grids", "grid_modes", "grid_fused",
              "bbox_transform", "collect", "distribute", "permute"}) {
          // Each model gets an output folder of its own, so files from one compile, such as the
          // exported graph, cannot be taken for those of another.
          const std::string dir = qytest::make_temp_dir();
          // Text still buffered at the fork would be copied into the new process and could be
          // printed twice, so both streams are emptied first.
          fflush(stdout);
          fflush(stderr);
          const pid_t pid = fork();
          const bool fused = std::strcmp(name, "grid_fused") == 0;
          if (pid == 0) {
            // The graph after the rewrites is written into the output folder.
            if (fused && setenv("QYCOMPILER_EXPORT_GRAPH", "1", 1) != 0)
              std::_Exit(4);
            // _Exit ends the forked process without running the exit handlers and static
            // destructors it inherited from its parent, and it passes the result on as the exit
            // status.
            std::_Exit(compile_checked(name, dir));
          }
          // The starting value of -1 is what the message shows if fork itself fails, since waitpid
          // is then not reached.
          int status = -1;
          // The order of the conditions matters: the status is decoded only after waitpid has
          // filled it in, and the exit code is read only after a normal exit. A crash by signal
          // thus counts as a failure too.
          if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
              WEXITSTATUS(status) != 0) {
            // This prints the raw wait status, not the exit code: on Linux, exit code 3 (nothing
            // compared) appears as 768 and 4 (setenv failed) as 1024. The folder is kept after a
            // failure, so its path is given.
            fprintf(stderr, "%s: the compile ended with status %d (folder %s)\n", name, status,
                    dir.c_str());
            // Failures are counted and the loop goes on, so one run reports every failing model.
            // The count decides the exit code that EXPECT_EXIT compares with 0.
            ++failed;
          } else if (fused && !after_rewrites_hold(dir, {"CPU(AFFINE_GRID_SAMPLER)"},
                                                   {"CPU(GRID_SAMPLER)"})) {
            fprintf(stderr, "%s: not fused (folder %s)\n", name, dir.c_str());
            ++failed;
          } else {
            // The error code selects the overload of remove_all that reports failures without
            // throwing, so a folder that cannot be deleted does not fail the test.
            std::error_code ignored;
            std::filesystem::remove_all(dir, ignored);
          }
        }
        fflush(stderr);
        std::_Exit(failed == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
