"""Streams of shape layers for the interpreter on the C model, packed with the
stream kit, with numpy's values and shapes. Per case <name>: <name>.bin (the
stream), <name>.in<k>.bin / <name>.coef<k>.bin (raw 32-bit words) and
<name>.txt: "in k dtype dims...", "coef k offset" and
"out k dtype compare elem_num dims..." lines (compare 0: only the recorded
shape is checked; the expected words are <name>.ref<k>.bin). Net input k is tensor
k + 1, net output k is tensor 9 + k; IR addresses are relative to the
test's context base.
Usage: dynamic_shape_cases.py <out dir> <folder of dynamic_ir_kit.py>"""
import os
import struct
import sys

import numpy as np

sys.path.insert(0, sys.argv[2])
import dynamic_ir_kit as kit  # noqa: E402

OUT = sys.argv[1]
FP32, INT32 = 0, 6
NEURON, COEFF, SHAPE = 0, 1, 2
LONG = 0x22
UNCOUNTED = 0xFFFE
COEF_AT = 0x10000
(RESHAPE, SHAPE_REF, SHAPE_CONST, SHAPE_OP, SHAPE_SLICE, SHAPE_PACK, SHAPE_ASSIGN,
 SHAPE_REORDER, EXPAND_DIM, SQUEEZE_DIM, SHAPE_EXPAND_NDIMS, HOST2DEVICE, DEVICE2HOST,
 SHAPE_UNARY, COEFF2NEURON) = 18, 38, 39, 40, 41, 42, 43, 44, 45, 46, 70, 77, 78, 88, 100
rng = np.random.default_rng(1061)


class Case:
    def __init__(self, name):
        self.name, self.lines, self.groups, self.outputs = name, [], [], []
        self.shapes = {}  # tensor id -> (dtype, shape) as the IR states them

    def _words(self, suffix, arr):
        np.ascontiguousarray(arr).view(np.int32).tofile(
            os.path.join(OUT, "%s.%s.bin" % (self.name, suffix)))

    def net_input(self, k, arr):
        dt = FP32 if arr.dtype == np.float32 else INT32
        self._words("in%d" % k, arr)
        self.lines.append("in %d %d %s" % (k, dt, " ".join(map(str, arr.shape))))
        self.shapes[k + 1] = (dt, list(arr.shape))
        return k + 1

    def coef(self, k, arr, tid):
        self._words("coef%d" % k, arr)
        self.lines.append("coef %d %d" % (k, COEF_AT))
        self.shapes[tid] = (FP32, list(arr.shape))

    def ref(self, k, arr, dtype, compare=1, elem_num=0):
        self._words("ref%d" % k, np.asarray(arr, np.int32 if dtype == INT32 else np.float32))
        self.lines.append("out %d %d %d %d %s" % (k, dtype, compare, elem_num,
                                                 " ".join(map(str, arr.shape))))

    def layer(self, fw_type, inputs, outputs, param):
        """inputs: tensor ids (a coefficient is (COEFF, id)); outputs:
        (kind, id, dtype, shape, addr); the shape is what later layers see."""
        specs = []
        for t in inputs:
            if isinstance(t, tuple):
                dt, shape = self.shapes[t[1]]
                specs.append(kit.pack_glb_input(COEFF, t[1], dt, shape, addr=COEF_AT))
                continue
            dt, shape = self.shapes[t]
            kind = SHAPE if t >= 20 else NEURON
            specs.append(kit.pack_glb_input(kind, t, dt, shape, net_io=int(t < 9 or 9 <= t < 20)))
        outs, words = [], []
        for kind, tid, dt, shape, addr in outputs:
            net = 9 <= tid < 20
            outs.append(kit.pack_glb_output(kind, tid, dt, addr, net_io=int(net)))
            words.append(kit.hi_lo(tid, 0xFFFF if net else UNCOUNTED))
            self.shapes[tid] = (dt, list(shape))
            if net:
                self.outputs.append(tid)
        rec = kit.pack_layer_record(fw_type, specs, outs, param)
        hdr = kit.pack_group_header(1, 0, len(outputs), LONG, 1, 1)
        self.groups.append(kit.pack_group(hdr, [], words, rec))

    def save(self, input_ids):
        stream = kit.pack_stream(input_ids, self.outputs, self.groups)
        kit.walk(stream, len(input_ids), len(self.outputs))
        with open(os.path.join(OUT, self.name + ".bin"), "wb") as f:
            f.write(stream)
        with open(os.path.join(OUT, self.name + ".txt"), "w") as f:
            f.write("\n".join(self.lines) + "\n")


def i32(*v):
    return struct.pack("<%di" % len(v), *v)


def const_block(values, shape=None, dtype=INT32, data_len=None):
    values = np.asarray(values, np.int32)
    shape = list(values.shape) if shape is None else list(shape)
    data = values.tobytes()
    n = len(data) if data_len is None else data_len
    return i32(len(shape), *(shape + [0] * (8 - len(shape))), dtype, n) + data


def slice_param(begin, end, stride, masks=(0, 0, 0, 0, 0), dynamic=0):
    pad = lambda v: list(v) + [0] * (8 - len(v))  # noqa: E731
    return i32(*pad(begin), *pad(end), *pad(stride), len(begin), *masks, dynamic)


def to_device(case, src, k, values):
    """Host values of shape tensor src into net output k, checked against numpy."""
    values = np.asarray(values, np.int32)
    case.layer(HOST2DEVICE, [src], [(NEURON, 9 + k, INT32, values.shape, 0)], i32(0))
    case.ref(k, values, INT32)


# ---- the shape layers on one input (2, 3, 4, 5): values and shapes by numpy
x = rng.standard_normal((2, 3, 4, 5)).astype(np.float32)
case = Case("shape_chain")
X = case.net_input(0, x)
shape = np.array(x.shape, np.int32)
c = np.array([1, 2, -2, 1], np.int32)
case.layer(SHAPE_REF, [X], [(SHAPE, 20, INT32, [4], 0)], b"")
case.layer(SHAPE_CONST, [], [(SHAPE, 21, INT32, [4], 0)], const_block(c))
# mixed signs: the dividing codes round toward minus infinity
for tid, op in ((22, 10009), (23, 10008), (24, 3), (25, 10003)):
    case.layer(SHAPE_OP, [20, 21], [(SHAPE, tid, INT32, [4], 0)], i32(op))
to_device(case, 22, 0, np.floor_divide(shape, c))
to_device(case, 23, 1, np.mod(shape, c))
to_device(case, 24, 2, np.sign(shape * c) * (np.abs(shape) // np.abs(c)))
to_device(case, 25, 3, (shape < c).astype(np.int32))
# slice [1:4:2] of the shape, a pack of it with the constant, a unary, an
# expand-ndims and a reorder
case.layer(SHAPE_SLICE, [20], [(SHAPE, 26, INT32, [2], 0)], slice_param([1], [4], [2]))
sl = shape[1:4:2]
case.layer(SHAPE_PACK, [26, 21], [(SHAPE, 27, INT32, [6], 0)], i32(1, 0))
packed = np.concatenate([sl, c])
case.layer(SHAPE_UNARY, [27], [(SHAPE, 28, INT32, [6], 0)], i32(6))  # SQUARE
case.layer(SHAPE_EXPAND_NDIMS, [28], [(SHAPE, 29, INT32, [1, 6], 0)], i32(0, 1))
to_device(case, 29, 4, (packed * packed).reshape(1, 6))
case.layer(SHAPE_REORDER, [20], [(SHAPE, 30, INT32, [4], 0)], i32(4, 3, 1, 2, 0, 0, 0, 0, 0))
to_device(case, 30, 5, shape[[3, 1, 2, 0]])
# shape assign: (2, 3, 4, 5) to (2, -2) keeps (2, 3, 4, 5); to (0, -1) gives (2, 60)
case.layer(SHAPE_CONST, [], [(SHAPE, 31, INT32, [2], 0)], const_block([2, -2]))
case.layer(SHAPE_ASSIGN, [X, 31], [(NEURON, 15, FP32, [2, 3, 4, 5], 0)], b"")
case.ref(6, x, FP32, compare=0)
case.layer(SHAPE_CONST, [], [(SHAPE, 32, INT32, [2], 0)], const_block([0, -1]))
case.layer(SHAPE_ASSIGN, [X, 32], [(NEURON, 16, FP32, [2, 60], 0)], b"")
case.ref(7, x.reshape(2, 60), FP32, compare=0)
case.save([X])

# ---- reshape, expand and squeeze dims, coefficient to neuron and the
# device-to-host copy
a = rng.standard_normal((6, 5)).astype(np.float32)
b = rng.standard_normal((1, 3, 1, 2)).astype(np.float32)
v = np.array([7, -3, 12], np.int32)
w = rng.standard_normal((2, 3)).astype(np.float32)
case = Case("reshape_copies")
A = case.net_input(0, a)
B = case.net_input(1, b)
V = case.net_input(2, v)
case.coef(0, w, 50)
case.layer(RESHAPE, [A], [(NEURON, 9, FP32, [3, 2, 5], 0)], i32(4, -4, -1, 2, -2, 0, 0, 0, 0))
case.ref(0, a.reshape(3, 2, 5), FP32, compare=0)
case.layer(EXPAND_DIM, [A], [(NEURON, 10, FP32, [6, 5, 1], 0)], i32(-1, 0))
case.ref(1, a.reshape(6, 5, 1), FP32)
case.layer(SQUEEZE_DIM, [B], [(NEURON, 11, FP32, [3, 2], 0)], i32(*([0] * 8), 0))
case.ref(2, b.reshape(3, 2), FP32)
case.layer(COEFF2NEURON, [(COEFF, 50)], [(NEURON, 12, FP32, [2, 3], 0)], bytes(40))
case.ref(3, w, FP32, compare=0)
# an inferred extent whose other extents do not divide the count: the
# ceiling, and the count kept in elem_num; squeeze of (2, 1) by axis -1 and 0
t = rng.standard_normal((3, 4)).astype(np.float32)
sq = rng.standard_normal((2, 1)).astype(np.float32)
T = case.net_input(3, t)
S = case.net_input(4, sq)
case.layer(RESHAPE, [T], [(NEURON, 13, FP32, [5, 3], 0)], i32(2, 5, -1, 0, 0, 0, 0, 0, 0))
case.ref(4, np.zeros((5, 3), np.float32), FP32, compare=0, elem_num=12)
case.layer(SQUEEZE_DIM, [S], [(NEURON, 14, FP32, [2], 0)], i32(-1, *([0] * 7), 1))
case.ref(5, sq.reshape(2), FP32)
case.layer(SQUEEZE_DIM, [S], [(NEURON, 15, FP32, [2, 1], 0)], i32(0, *([0] * 7), 1))
case.ref(6, sq, FP32)
case.layer(DEVICE2HOST, [V], [(SHAPE, 20, INT32, [3], 0)], i32(0))
case.layer(SHAPE_CONST, [], [(SHAPE, 21, INT32, [1], 0)], const_block([5]))
case.layer(SHAPE_OP, [20, 21], [(SHAPE, 22, INT32, [3], 0)], i32(2))  # MUL, broadcast
to_device(case, 22, 7, v * 5)
case.save([A, B, V, T, S])


# ---- malformed blocks: each stops with one "[FW ERR]" line
def bad_case(name, fw_type, param, out_shape=(4,), inputs=None):
    case = Case(name)
    X = case.net_input(0, x)
    case.layer(SHAPE_REF, [X], [(SHAPE, 20, INT32, [4], 0)], b"")
    case.layer(fw_type, [20] if inputs is None else inputs,
               [(SHAPE, 21, INT32, list(out_shape), 0)], param)
    to_device(case, 21, 0, np.zeros(out_shape, np.int32))
    case.save([X])


bad_case("bad_const_long", SHAPE_CONST, const_block([1, 2, 3], shape=[2]), inputs=[])
bad_case("bad_const_len", SHAPE_CONST, const_block([1, 2], shape=[4], data_len=16), inputs=[])
bad_case("bad_reorder", SHAPE_REORDER, i32(2, 1, 4, 0, 0, 0, 0, 0, 0))
bad_case("bad_slice_stride", SHAPE_SLICE, slice_param([0], [4], [0]))
bad_case("bad_slice_count", SHAPE_SLICE, slice_param([0] * 8, [4] * 8, [1] * 8)[:96] +
         i32(9, 0, 0, 0, 0, 0, 0))
bad_case("bad_reshape_count", RESHAPE, i32(9, *([1] * 8)))

open(os.path.join(OUT, "ok"), "w").close()
