"""Streams that the interpreter runs on the C model with real kernels, their
inputs and PyTorch's results. Per case <name>: <name>.bin (the stream),
<name>.in<k>.f32 (net input k, then coefficient blobs as .coef<k>.f32),
<name>.ref<k>.f32 (expected output k) and <name>.txt (shapes:
"in k dims..." / "coef k offset" / "out k dims..." lines). IR addresses
are relative to the test's context base.
Usage: dynamic_cmodel_cases.py <out dir> <folder of dynamic_ir_kit.py>"""
import os
import struct
import sys

import numpy as np
import torch
import torch.nn.functional as F

sys.path.insert(0, sys.argv[2])
import dynamic_ir_kit as kit  # noqa: E402

OUT = sys.argv[1]
FP32 = 0
LONG = 0x22
HSPLIT = 0x01
rng = np.random.default_rng(7104)


def values(*shape):
    # Multiples of 1/64 keep products and sums exact enough for 1e-4.
    return (rng.integers(-64, 65, size=shape) / 64.0).astype(np.float32)


class Case:
    def __init__(self, name):
        self.name = name
        self.lines = []

    def net_input(self, k, arr):
        arr.astype(np.float32).tofile(os.path.join(OUT, "%s.in%d.f32" % (self.name, k)))
        self.lines.append("in %d %s" % (k, " ".join(map(str, arr.shape))))

    def coef(self, k, offset, arr):
        arr.astype(np.float32).tofile(os.path.join(OUT, "%s.coef%d.f32" % (self.name, k)))
        self.lines.append("coef %d %d" % (k, offset))

    def ref(self, k, arr, dtype=FP32):
        np.asarray(arr, dtype=np.float32).tofile(os.path.join(OUT, "%s.ref%d.f32" % (self.name, k)))
        self.lines.append("out %d %d %s" % (k, dtype, " ".join(map(str, arr.shape))))

    def save(self, stream):
        with open(os.path.join(OUT, self.name + ".bin"), "wb") as f:
            f.write(stream)
        with open(os.path.join(OUT, self.name + ".txt"), "w") as f:
            f.write("\n".join(self.lines) + "\n")


def conv_common(ic, oc, kh, kw, sh=1, sw=1, dh=1, dw=1, pads=(0, 0, 0, 0), bias=0):
    # groups, input_c, output_c, kh, kw, strides, dilations, pads t/b/l/r,
    # has_bias, then zeros to the end of the common part (100 bytes).
    head = struct.pack("<13i", 1, ic, oc, kh, kw, sh, sw, dh, dw, *pads)
    return head + struct.pack("<i", bias) + bytes(100 - 56)


# ---- one layer group: load -> conv -> ReLU -> store, FP32, h split.
# Input 1 (5, 3, 10, 8), weight (4, 3, 3, 3) at coefficient offset 0x10000,
# output 3 (5, 4, 10, 8); H 10, max_hslice 6, kh 3, stride 1, pads 1/1;
# batch 5 in slices of 2.
N, C, H, W, OC = 5, 3, 10, 8, 4
L_IN, L_W, L_CONV, L_RELU, L_BUF = 0x0, 0x2000, 0x4000, 0x6000, 0x8000
W_AT = 0x10000
x = values(N, C, H, W)
w = values(OC, C, 3, 3)
case = Case("conv_relu_group")
case.net_input(0, x)
case.coef(0, W_AT, w)
ref = F.relu(F.conv2d(torch.from_numpy(x).double(), torch.from_numpy(w).double(), padding=1))
case.ref(0, ref.numpy())

load_in = kit.pack_gdma_record(0, kit.pack_payload(
    0, local_offset=L_IN, tensor_id=1, channel=C, refer_id=1, dtype=FP32, consumer_num=1))
load_w = kit.pack_gdma_record(4, kit.pack_payload(
    4, global_offset=W_AT, local_offset=L_W, oc=OC, ic=C, kh=3, kw=3, groups=1, dtype=FP32))
conv_param = conv_common(C, OC, 3, 3, pads=(1, 1, 1, 1)) + struct.pack(
    "<12i", L_BUF, 0, 0, 0, 0, 0, 0, 0, 0, OC, 0, 2)
conv = kit.pack_layer_record(
    0, [kit.pack_loc_input(0, 1, L_IN), kit.pack_loc_input(1, 50, L_W, FP32, [OC, C, 3, 3])],
    [kit.pack_loc_output(0, 2, L_CONV, FP32, 1)], conv_param)
relu = kit.pack_layer_record(6, [kit.pack_loc_input(0, 2, L_CONV)],
                             [kit.pack_loc_output(0, 3, L_RELU, FP32, 1)], struct.pack("<f", 0))
store = kit.pack_gdma_record(1, kit.pack_payload(
    1, local_offset=L_RELU, tensor_id=3, channel=OC, concat_tensor_id=3, dtype=FP32))
steps = (kit.pack_time_step([], [load_in, load_w]) + kit.pack_time_step([conv, relu], []) +
         kit.pack_time_step([], [store]))
hdr = kit.pack_group_header(3, 1, 1, LONG | HSPLIT, 1, 2)
group = kit.pack_group(hdr, [kit.pack_input_info(6, 1, 3, 1, 1, 1, 0)],
                       [kit.hi_lo(3, 0xFFFF)], steps)
stream = kit.pack_stream([1], [3], [group])
kit.walk(stream, 1, 1)
case.save(stream)

# ---- a store into a concat output: input 1 (2, 3, 4, 4) loaded and stored
# whole at channel 2 of output 3 (2, 8, 4, 4), which holds zeros elsewhere.
cx = values(2, 3, 4, 4)
case = Case("store_concat")
case.net_input(0, cx)
want = np.zeros((2, 8, 4, 4), np.float32)
want[:, 2:5] = cx
case.ref(0, want)
load = kit.pack_gdma_record(0, kit.pack_payload(
    0, local_offset=0, tensor_id=1, channel=3, refer_id=1, dtype=FP32, consumer_num=1))
store = kit.pack_gdma_record(1, kit.pack_payload(
    1, local_offset=0, tensor_id=1, channel=3, c_idx=2, concat_c=8, concat_tensor_id=3,
    dtype=FP32))
hdr = kit.pack_group_header(2, 1, 1, LONG, 1, 2)
group = kit.pack_group(hdr, [1], [kit.hi_lo(3, 0xFFFF)],
                       kit.pack_time_step([], [load]) + kit.pack_time_step([], [store]))
case.save(kit.pack_stream([1], [3], [group]))


# ---- a global-to-global move of input 1 (2, 3, 4, 4) to channel 2 of
# output 3 (2, 8, 4, 4), one batch item per slice.
case = Case("move_concat")
case.net_input(0, cx)
case.ref(0, want)
move = kit.pack_gdma_record(7, kit.pack_payload(
    7, src_global_offset=0x1000, dst_global_offset=0x2000, tensor_id=1, channel=3, c_idx=2,
    concat_c=8, concat_tensor_id=3, dtype=FP32))
hdr = kit.pack_group_header(2, 1, 1, LONG, 1, 1)
group = kit.pack_group(hdr, [1], [kit.hi_lo(3, 0xFFFF)],
                       kit.pack_time_step([], [move]) + kit.pack_time_step([], []))
case.save(kit.pack_stream([1], [3], [group]))

# ---- inputs loaded straight into their concat's output: input 1 (2, 3, 4,
# 4) at channel 0 and input 2 (2, 5, 4, 4) at channel 3 of output 3 (2, 8,
# 4, 4) in local memory; the concat (not the group's last layer) still
# reads both inputs by their own ids, then output 3 is stored.
ca, cb = values(2, 3, 4, 4), values(2, 5, 4, 4)
case = Case("load_into_concat")
case.net_input(0, ca)
case.net_input(1, cb)
case.ref(0, np.concatenate([ca, cb], axis=1))
loads = [kit.pack_gdma_record(0, kit.pack_payload(
    0, local_offset=0, tensor_id=3, channel=c, refer_id=t, cidx=at, concat_c=8, dtype=FP32,
    consumer_num=1)) for t, c, at in ((1, 3, 0), (2, 5, 3))]
concat = kit.pack_layer_record(
    7, [kit.pack_loc_input(0, 1, 0), kit.pack_loc_input(0, 2, 0)],
    [kit.pack_loc_output(0, 3, 0, FP32, 1)], struct.pack("<4i", 2, 1, 1, 1))
store = kit.pack_gdma_record(1, kit.pack_payload(
    1, local_offset=0, tensor_id=3, channel=8, concat_tensor_id=3, dtype=FP32))
hdr = kit.pack_group_header(3, 2, 1, LONG, 1, 2)
group = kit.pack_group(hdr, [1, 2], [kit.hi_lo(3, 0xFFFF)],
                       kit.pack_time_step([], loads) + kit.pack_time_step([concat], []) +
                       kit.pack_time_step([], [store]))
stream = kit.pack_stream([1, 2], [3], [group])
kit.walk(stream, 2, 1)
case.save(stream)

# ---- single global layers: net inputs 1 (and 2), coefficients at 0x10000,
# net output 9 (and 10).
COEF_AT = 0x10000


def global_case(name, fw_type, inputs, param, outputs=((9, FP32),)):
    """inputs: (kind, array, dtype); neurons are net inputs 1, 2, ...,
    coefficients are laid out from COEF_AT."""
    case = Case(name)
    specs, ids, at, nk, ck = [], [], COEF_AT, 0, 0
    for kind, arr, dtype in inputs:
        if kind == 0:
            nk += 1
            case.net_input(nk - 1, arr)
            specs.append(kit.pack_glb_input(0, nk, dtype, list(arr.shape), net_io=1))
            ids.append(nk)
        else:
            case.coef(ck, at, arr)
            specs.append(kit.pack_glb_input(1, 50 + ck, dtype, list(arr.shape), addr=at))
            at += (arr.size * 4 + 255) // 256 * 256
            ck += 1
    outs = [kit.pack_glb_output(0, tid, dt, 0, net_io=1) for tid, dt in outputs]
    rec = kit.pack_layer_record(fw_type, specs, outs, param)
    hdr = kit.pack_group_header(1, len(ids), len(outputs), LONG, 1, 1)
    group = kit.pack_group(hdr, ids, [kit.hi_lo(t, 0xFFFF) for t, _ in outputs], rec)
    stream = kit.pack_stream(ids, [t for t, _ in outputs], [group])
    kit.walk(stream, len(ids), len(outputs))
    return case, stream


def t64(a):
    return torch.from_numpy(a).double()


# Dilated convolution on 30 x 40.
x = values(1, 3, 30, 40)
w = values(4, 3, 3, 3)
param = conv_common(3, 4, 3, 3, dh=2, dw=2, pads=(2, 2, 2, 2)) + struct.pack("<2i", 0, 0)
case, stream = global_case("glb_conv_dilated", 0, [(0, x, FP32), (1, w, FP32)], param)
case.ref(0, F.conv2d(t64(x), t64(w), padding=2, dilation=2).numpy())
case.save(stream)

# Max pooling k3 s3 pads 1/1 on 9 x 9 in ceil modes 0, 1 and 2.
x = values(2, 3, 9, 9)
for mode, torch_ceil in ((0, False), (1, True), (2, True)):
    param = struct.pack("<10i", 3, 3, 1, 1, 1, 1, 3, 3, 1, 1) + struct.pack(
        "<5i", 0, 0, 0, 0, 0) + struct.pack("<i", mode) + bytes(96 - 64)
    case, stream = global_case("glb_pool_ceil%d" % mode, 1, [(0, x, FP32)], param)
    case.ref(0, F.max_pool2d(t64(x), 3, 3, padding=1, ceil_mode=torch_ceil).numpy())
    case.save(stream)

# Fully connected (4, 8) x (8, 10).
x = values(4, 8)
w = values(8, 10)
case, stream = global_case("glb_fc", 3, [(0, x, FP32), (1, w, FP32)], bytes(52))
case.ref(0, (t64(x) @ t64(w)).numpy())
case.save(stream)

# Batch matmul (2, 3, 4) x (2, 4, 5).
a = values(2, 3, 4)
b = values(2, 4, 5)
case, stream = global_case("glb_batch_matmul", 65, [(0, a, FP32), (0, b, FP32)], bytes(44))
case.ref(0, torch.matmul(t64(a), t64(b)).numpy())
case.save(stream)

# Element-wise sum of two, coefficients 1 and -2.
a = values(2, 3, 4, 5)
b = values(2, 3, 4, 5)
param = struct.pack("<2i8f", 1, 0, 1.0, -2.0, 0, 0, 0, 0, 0, 0) + struct.pack(
    "<Qii", 0, 2, 0) + bytes(128 - 56)
case, stream = global_case("glb_eltwise", 10, [(0, a, FP32), (0, b, FP32)], param)
case.ref(0, (t64(a) - 2 * t64(b)).numpy())
case.save(stream)

# Broadcast add (2, 3, 4, 5) + (1, 3, 1, 1).
b = values(1, 3, 1, 1)
case, stream = global_case("glb_bcbinary", 31, [(0, a, FP32), (0, b, FP32)], bytes(28))
case.ref(0, (t64(a) + t64(b)).numpy())
case.save(stream)

# Cast FP32 -> INT32 of whole numbers.
x = rng.integers(-1000, 1000, size=(2, 3, 4)).astype(np.float32)
case, stream = global_case("glb_cast", 74, [(0, x, FP32)], struct.pack("<3i", 0, 6, 0),
                           outputs=((9, 6),))
case.ref(0, x, 6)
case.save(stream)

# Full sums through the intermediate buffer (relocated into global memory):
# every axis of (1, 4, 4, 2) to a scalar, and axes 1 and 2 of (2, 3, 4, 5)
# kept as extents of 1.
for name, x, axes, keep in (("glb_reduce_full_all", values(1, 4, 4, 2), (0, 1, 2, 3), 0),
                            ("glb_reduce_full_hw", values(2, 3, 4, 5), (1, 2), 1)):
    param = struct.pack("<8i", *(list(axes) + [0] * (8 - len(axes)))) + struct.pack(
        "<2i2f2iQ", len(axes), 1, 0.0, 0.0, keep, 0, 0x900000)
    case, stream = global_case(name, 50, [(0, x, FP32)], param)
    case.ref(0, t64(x).sum(dim=axes, keepdim=bool(keep)).numpy())
    case.save(stream)

# ---- output shapes by PyTorch, for the rules on their own: one line per
# case, "<rule> <arguments> : <expected dims...>".
rules = []
for H, pt, pb, k, st, d in ((30, 1, 1, 3, 1, 1), (40, 1, 1, 3, 1, 1), (30, 2, 2, 3, 1, 2),
                            (17, 0, 3, 5, 2, 1), (9, 3, 0, 2, 3, 3), (7, 0, 0, 7, 1, 1)):
    y = F.conv2d(F.pad(torch.zeros(1, 1, H, 1), (0, 0, pt, pb)), torch.zeros(1, 1, k, 1),
                 stride=(st, 1), dilation=(d, 1))
    rules.append("conv %d %d %d %d %d %d : %d" % (H, pt, pb, k, st, d, y.shape[2]))
for H in range(3, 20):
    for k, st, p in ((3, 3, 1), (3, 2, 0), (2, 2, 1), (3, 2, 1), (5, 3, 2)):
        if H + 2 * p < k:
            continue
        y = F.max_pool2d(torch.zeros(1, 1, H, 1), (k, 1), (st, 1), padding=(p, 0),
                         ceil_mode=True)
        rules.append("pool2 %d %d %d %d %d : %d" % (H, p, p, k, st, y.shape[2]))
for sa, sb in (((2, 1, 3, 4), (5, 4, 6)), ((3, 4), (4, 2)), ((7, 2, 3), (3, 5)),
               ((1, 6, 2, 3), (4, 1, 3, 8))):
    y = torch.matmul(torch.zeros(sa), torch.zeros(sb))
    rules.append("matmul %s %s : %s" % (",".join(map(str, sa)), ",".join(map(str, sb)),
                                        " ".join(map(str, y.shape))))
for shape, axis, k in (((4, 6), 1, 3), ((4, 6), 1, 9), ((5, 2, 3), 0, 5), ((3, 7), 0, 1)):
    y = torch.topk(torch.zeros(shape), min(k, shape[axis]), dim=axis).values
    rules.append("topk %s %d %d : %s" % (",".join(map(str, shape)), axis, k,
                                        " ".join(map(str, y.shape))))
for shape, axes, keep in (((2, 3, 4, 5), (1, 3), 1), ((2, 3, 4, 5), (1, 3), 0),
                          ((2, 3, 4), (0, 1, 2), 0), ((6, 1, 4), (2,), 1)):
    y = torch.sum(torch.zeros(shape), dim=axes, keepdim=bool(keep))
    rules.append("reduce %s %s %d : %s" % (",".join(map(str, shape)), ",".join(map(str, axes)),
                                          keep, " ".join(map(str, y.shape))))
with open(os.path.join(OUT, "rules.txt"), "w") as f:
    f.write("\n".join(rules) + "\n")

# ---- data-movement, selection and detection layers on the C model.
INT32 = 6
# A layer scratch buffer, laid out by the compiler like the tensors: the run
# relocates it by the region rule.
SCRATCH = 0x600000

x = values(2, 3, 4, 5)
param = struct.pack("<Q8Iii", SCRATCH, 0, 2, 3, 1, 0, 0, 0, 0, 0, 0)
case, stream = global_case("glb_transpose", 13, [(0, x, FP32)], param)
case.ref(0, t64(x).permute(0, 2, 3, 1).numpy())
case.save(stream)

# (1, 0, 3, 2) takes three steps, the second into the scratch buffer.
param = struct.pack("<Q8Iii", SCRATCH, 1, 0, 3, 2, 0, 0, 0, 0, 0, 0)
case, stream = global_case("glb_transpose_steps", 13, [(0, x, FP32)], param)
case.ref(0, t64(x).permute(1, 0, 3, 2).numpy())
case.save(stream)

a, b = values(2, 3), values(2, 5)
case, stream = global_case("glb_concat", 7, [(0, a, FP32), (0, b, FP32)],
                           struct.pack("<4i", 2, -1, 0, 0))
case.ref(0, torch.cat([t64(a), t64(b)], -1).numpy())
case.save(stream)

x = values(4, 6)
idx = np.array([3, 0, 5, 3], np.int32)
case, stream = global_case("glb_index_select", 96, [(0, x, FP32), (1, idx.view(np.float32), INT32)],
                           struct.pack("<2i", 1, 0))
case.ref(0, torch.index_select(t64(x), 1, torch.from_numpy(idx).long()).numpy())
case.save(stream)

INT8 = 2


def int8_blob(m):
    # INT8 mask bytes carried in a float32 coefficient file.
    raw = m.astype(np.int8).tobytes()
    return np.frombuffer(raw + bytes(-len(raw) % 4), np.float32)


class Int8Mask:
    """An INT8 mask of a shape, laid out as a coefficient."""
    def __init__(self, m):
        self.m, self.shape, self.size = m, m.shape, int(np.prod(m.shape))

    def astype(self, _):
        return int8_blob(self.m)


x = values(3, 4)
m = (rng.integers(0, 2, size=(3, 4))).astype(np.float32)
case, stream = global_case("glb_masked_select", 94, [(0, x, FP32), (1, Int8Mask(m), INT8)],
                           bytes(16))
case.ref(0, torch.masked_select(t64(x), torch.from_numpy(m) != 0).numpy())
case.save(stream)

# A mask of one column selects whole rows: it is tiled in the scratch buffer.
x = values(3, 4)
m = np.array([[1], [0], [1]], np.float32)
case, stream = global_case("glb_masked_select_bcast", 94,
                           [(0, x, FP32), (1, Int8Mask(m), INT8)],
                           struct.pack("<QB7x", SCRATCH, 0))
case.ref(0, torch.masked_select(t64(x), torch.from_numpy(m) != 0).numpy())
case.save(stream)

# Where-squeeze-gather of (2, 6) along axis 1, four columns kept per row.
x = values(2, 6)
m = np.zeros((2, 6), np.float32)
m[:, [0, 2, 3, 5]] = 1
param = struct.pack("<10iQii", 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0)
case, stream = global_case("glb_where_squeeze_gather", 103,
                           [(0, x, FP32), (1, Int8Mask(m), INT8)], param)
case.ref(0, x[m != 0].reshape(2, 4))
case.save(stream)

from torchvision.ops import roi_align, roi_pool, ps_roi_align  # noqa: E402
x = values(1, 4, 8, 8)
rois = np.array([[0, 0, 0, 7, 7], [0, 2, 1, 6, 5], [0, 1, 3, 4, 7]], np.float32)
case, stream = global_case("glb_roi_align", 123, [(0, x, FP32), (1, rois, FP32)],
                           struct.pack("<2ifiiii", 2, 2, 0.5, 2, 0, 0, 0))
case.ref(0, roi_align(t64(x), t64(rois), (2, 2), 0.5, 2, False).numpy())
case.save(stream)

case, stream = global_case("glb_roi_pool", 60, [(0, x, FP32), (1, rois, FP32)],
                           struct.pack("<2ifii", 2, 3, 0.5, 0, FP32))
case.ref(0, roi_pool(t64(x), t64(rois), (2, 3), 0.5).numpy())
case.save(stream)

# Two data inputs selected by one INT8 mask.
a, b = values(3, 4), values(3, 4)
m = (rng.integers(0, 2, size=(3, 4))).astype(np.float32)
case, stream = global_case("glb_multi_masked_select", 117,
                           [(0, a, FP32), (0, b, FP32), (1, Int8Mask(m), INT8)],
                           struct.pack("<QB7xii", 0, 0, 2, 0), outputs=((9, FP32), (10, FP32)))
case.ref(0, a[m != 0])
case.ref(1, b[m != 0])
case.save(stream)

# Rows 3 and 0 of (5, 4) replaced.
x, v = values(5, 4), values(2, 4)
idx = np.array([3, 0], np.int32)
case, stream = global_case("glb_index_put", 126,
                           [(0, x, FP32), (1, idx.view(np.float32), INT32), (0, v, FP32)],
                           struct.pack("<iiQ", 1, 0, 0))
case.ref(0, t64(x).index_put((torch.from_numpy(idx).long(),), t64(v)).numpy())
case.save(stream)

# Strided slice of (4, 10): rows 1.. (end mask), columns 1, 4 and 7.
x = values(4, 10)
param = struct.pack("<2i8i8i8i4iB3x", 0, 1, 1, 1, 0, 0, 0, 0, 0, 0, 2, 8, 0, 0, 0, 0, 0, 0,
                    1, 3, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0)
case, stream = global_case("glb_strideslice", 51, [(0, x, FP32)], param)
case.ref(0, x[1:, 1:8:3])
case.save(stream)

# Output rules: "<rule> <arguments> : <expected dims...>", shapes by
# PyTorch, numpy and torchvision.
mv = []
csv = lambda v: ",".join(map(str, v)) if len(v) else "_"  # noqa: E731
dims = lambda t: " ".join(map(str, t.shape))  # noqa: E731
for shape, order in (((2, 3, 4, 5), (0, 2, 3, 1)), ((6, 7), (1, 0)), ((2, 1, 3), (2, 0, 1)),
                     ((4,), (0,)), ((1, 2, 3, 4, 5), (4, 3, 2, 1, 0))):
    mv.append("transpose %s %s : %s" % (csv(shape), csv(order),
                                        dims(torch.zeros(shape).permute(*order))))
for shapes, axis in ((((2, 3), (2, 5)), -1), (((2, 3), (2, 0)), 1), (((1, 2, 3), (4, 2, 3),
                                                                      (2, 2, 3)), 0)):
    mv.append("concat %s %d : %s" % (" ".join(csv(s) for s in shapes), axis,
                                     dims(torch.cat([torch.zeros(s) for s in shapes], axis))))
for shape, vals in (((1, 3, 4, 4), (1, 1, 2, 2)), ((2, 5), (0, 3)), ((3, 4, 5), (1, 2, 0, 1, 3, 0)),
                    ((1, 2, 3, 4), (0, 1, 1, 0, 2, 2, 3, 3))):
    k = len(vals)
    torch_pads = []
    for i in reversed(range(k // 2)):
        torch_pads += [vals[2 * i], vals[2 * i + 1]]
    mv.append("pad %s %s : %s" % (csv(shape), csv(vals), dims(F.pad(torch.zeros(shape), torch_pads))))
for shape, begin, size, mask in (((4, 10), (1, -3), (2, -1), 0), ((4, 10), (3, 4), (5, 20), 0),
                                 ((4, 10), (3, 4), (5, 2), 2), ((5, 6, 7), (-5, 0, 6), (-1, 6, 1), 1)):
    sl = []
    for i, X in enumerate(shape):
        if mask >> i & 1:
            sl.append(slice(None))
            continue
        st = begin[i] + X if begin[i] < 0 else begin[i]
        sl.append(slice(st, X if size[i] == -1 else st + size[i]))
    mv.append("slice %s %s %s %d : %s" % (csv(shape), csv(begin), csv(size), mask,
                                          dims(np.zeros(shape)[tuple(sl)])))
for shape, ishape, axis, flat in (((4, 6), (3,), 1, 0), ((4, 6, 2), (2, 3), 1, 0),
                                  ((4, 6, 2), (2, 3), -2, 1), ((5, 3), (0,), 0, 0)):
    idx = np.zeros(ishape, np.int64)
    want = np.take(np.zeros(shape), idx.reshape(-1) if flat else idx, axis=axis)
    mv.append("index_select %s %s %d %d : %s" % (csv(shape), csv(ishape), axis, flat, dims(want)))
for shape in ((3, 4), (2, 0, 5), (7,)):
    mk = rng.integers(0, 2, size=shape).astype(bool)
    mv.append("masked_select %s %d : %s" % (csv(shape), int(mk.sum()),
                                           dims(torch.masked_select(torch.zeros(shape),
                                                                    torch.from_numpy(mk)))))
for shape, axis, keep in (((2, 6), 1, (0, 2, 3, 5)), ((6, 3), 0, (1, 4)), ((2, 3, 4), 2, (3,))):
    mk = np.zeros(shape[axis], bool)
    mk[list(keep)] = True
    sel = np.compress(mk, np.zeros(shape), axis=axis)
    mv.append("where_squeeze_gather %s %d %d : %s" % (csv(shape), axis, sel.size, dims(sel)))
for shape in ((2, 0, 3), (4, 5), (1,), ()):
    mv.append("constant_fill %s : %s" % (csv(shape), dims(torch.full(shape, 1.5))))
x = torch.zeros(2, 98, 9, 9)
boxes = torch.tensor([[0, 0, 0, 4, 4], [1, 1, 1, 5, 5], [0, 2, 2, 8, 8]], dtype=torch.float)
for ph, pw, ps in ((7, 7, 1), (2, 7, 0), (3, 1, 0)):
    fn = ps_roi_align if ps else roi_align
    mv.append("roi_align %s %s %d %d %d : %s" % (csv(x.shape), csv(boxes.shape), ph, pw, ps,
                                                 dims(fn(x, boxes, (ph, pw), 1.0))))
    mv.append("roi_pool %s %s %d %d : %s" % (csv(x.shape), csv(boxes.shape), ph, pw,
                                             dims(roi_pool(x, boxes, (ph, pw), 1.0))))
# Strided slices: (shape, begin, end, stride, begin mask, end mask,
# ellipsis, new axis, shrink) against numpy basic slicing.
for shape, b, e, st, bm, em, el, na, sh in (
        ((10,), (1,), (8,), (3,), 0, 0, 0, 0, 0),
        ((10,), (8,), (2,), (-3,), 0, 0, 0, 0, 0),
        ((10,), (4,), (0,), (1,), 0, 0, 0, 0, 1),
        ((5,), (0,), (0,), (-1,), 1, 1, 0, 0, 0),
        ((4, 6), (1, -1), (3, 0), (1, 1), 0, 2, 0, 0, 0),
        ((4, 6), (0, 1), (-1, 5), (2, 2), 0, 0, 0, 0, 0),
        ((2, 3, 4), (0, 1), (0, 3), (1, 1), 0, 0, 1, 0, 0),
        ((2, 3, 4), (0, 0, 1), (0, 0, 2), (1, 1, 1), 0, 0, 0, 2, 4),
        ((3, 4, 5, 6), (1, 0), (2, 0), (1, 1), 0, 0, 2, 0, 1)):
    idx = []
    for i in range(len(b)):
        if el >> i & 1:
            idx.append(Ellipsis)
        elif na >> i & 1:
            idx.append(np.newaxis)
        elif sh >> i & 1:
            idx.append(b[i])
        else:
            idx.append(slice(None if bm >> i & 1 else b[i], None if em >> i & 1 else e[i], st[i]))
    mv.append("strideslice %s %s %s %s %d %d %d %d %d : %s" % (
        csv(shape), csv(b), csv(e), csv(st), bm, em, el, na, sh,
        dims(np.zeros(shape)[tuple(idx)])))
# The extent is a single-precision quotient: a float32 hand table by struct.
f32 = lambda v: struct.unpack("<f", struct.pack("<f", v))[0]  # noqa: E731
for b, e, st in ((0, 16777217, 1), (1, 8, 3), (3, 100000007, 7), (0, 50331651, 3),
                 (2, 16777219, 1)):
    q = f32(f32(e - b) / f32(st))
    mv.append("strideslice_extent %d %d %d : %d" % (b, e, st, int(np.ceil(q))))
with open(os.path.join(OUT, "data_move_rules.txt"), "w") as f:
    f.write("\n".join(mv) + "\n")

open(os.path.join(OUT, "ok"), "w").close()
