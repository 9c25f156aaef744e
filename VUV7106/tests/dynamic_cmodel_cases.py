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

open(os.path.join(OUT, "ok"), "w").close()
