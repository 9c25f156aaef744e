"""Streams of shape layers for the interpreter on the C model, packed with the
stream kit, with numpy's values and shapes. Per case <name>: <name>.bin (the
stream), <name>.in<k>.bin / <name>.coef<k>.bin (raw 32-bit words) and
<name>.txt: "in k dtype dims...", "coef k offset" and
"out k dtype compare elem_num dims..." lines (compare 0: only the recorded
shape is checked; the expected words are <name>.ref<k>.bin). Net input k is tensor
k + 1, net output k is tensor 9 + k, other neurons are 40 to 59 and shape
tensors 20 to 39; IR addresses are relative to the test's context base.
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
 SHAPE_UNARY, COEFF2NEURON, SHAPE_RANGE, SHAPE_CAST) = (18, 38, 39, 40, 41, 42, 43, 44, 45, 46, 70,
                                                    77, 78, 88, 100, 67, 71)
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
            # ids below 20 are net tensors, 40 to 59 other neurons, the rest shapes
            kind = NEURON if t < 20 or 40 <= t < 60 else SHAPE
            specs.append(kit.pack_glb_input(kind, t, dt, shape, net_io=int(t < 20)))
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


def to_device(case, src, k, values, dtype=INT32):
    """Host values of shape tensor src into net output k, checked against numpy."""
    values = np.asarray(values, np.int32 if dtype == INT32 else np.float32)
    case.layer(HOST2DEVICE, [src], [(NEURON, 9 + k, dtype, values.shape, 0)], i32(0))
    case.ref(k, values, dtype)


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
    case.layer(SHAPE_OP, [20, 21], [(SHAPE, tid, FP32 if op == 10003 else INT32, [4], 0)], i32(op))
to_device(case, 22, 0, np.floor_divide(shape, c))
to_device(case, 23, 1, np.mod(shape, c))
to_device(case, 24, 2, np.sign(shape * c) * (np.abs(shape) // np.abs(c)))
# a comparison holds float 1.0 or 0.0 typed FP32, as the compiler's host one
to_device(case, 25, 3, (shape < c).astype(np.float32), FP32)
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
# a comparison true in some places: 1.0 where the shape is below (1, 3, 5, 5)
case.layer(SHAPE_CONST, [], [(SHAPE, 33, INT32, [4], 0)], const_block([1, 3, 5, 5]))
case.layer(SHAPE_OP, [20, 33], [(SHAPE, 34, FP32, [4], 0)], i32(10003))
to_device(case, 34, 8, (shape < np.array([1, 3, 5, 5])).astype(np.float32), FP32)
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
# the neuron aliases the coefficient: an expand dims copies its bytes out
case.layer(COEFF2NEURON, [(COEFF, 50)], [(NEURON, 40, FP32, [2, 3], 0x700000)], bytes(40))
case.layer(EXPAND_DIM, [40], [(NEURON, 12, FP32, [1, 2, 3], 0)], i32(0, 1))
case.ref(3, w.reshape(1, 2, 3), FP32)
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
# a float unary: tanh in double precision, rounded to float
fv = np.array([-1.5, 0.25, 3.0], np.float32)
case.layer(SHAPE_CONST, [], [(SHAPE, 23, FP32, [3], 0)], const_block(fv.view(np.int32), dtype=FP32))
case.layer(SHAPE_UNARY, [23], [(SHAPE, 24, FP32, [3], 0)], i32(0))
case.layer(HOST2DEVICE, [24], [(NEURON, 17, FP32, [3], 0)], i32(0))
case.ref(8, np.tanh(fv.astype(np.float64)).astype(np.float32), FP32)
case.save([A, B, V, T, S])


# ---- ranges of the input's sizes and casts between int32 and float32. The
# float range is numpy's float32 sums, one at a time; the casts are numpy's
# truncation and rounding to the nearest float (NaN and values past int32
# have no integer: 0 and the nearest limit, as the compiler's host cast).
def frange(begin, step, end):
    v, out = np.float32(begin), []
    while (v < end) if step > 0 else (v > end):
        out.append(v)
        v = np.float32(v + np.float32(step))
    return np.array(out, np.float32)


def fconst(values):
    return const_block(np.asarray(values, np.float32).view(np.int32), dtype=FP32)


def range_case(name, rows, cols, ir_rows, ir_cols):
    """The stream of a compile at (ir_rows, ir_cols), its records stating
    those extents, run on an input of (rows, cols)."""
    case = Case(name)
    X = case.net_input(0, rng.standard_normal((rows, cols)).astype(np.float32))
    n, d = rows, cols
    m, e = ir_rows, ir_cols
    case.layer(SHAPE_REF, [X], [(SHAPE, 20, INT32, [2], 0)], b"")
    case.layer(SHAPE_SLICE, [20], [(SHAPE, 21, INT32, [1], 0)], slice_param([0], [1], [1]))
    case.layer(SHAPE_SLICE, [20], [(SHAPE, 22, INT32, [1], 0)], slice_param([1], [2], [1]))
    for tid, v in ((23, 0), (24, 1), (25, -3)):
        case.layer(SHAPE_CONST, [], [(SHAPE, tid, INT32, [1], 0)], const_block([v]))
    # arange(n); arange(n, -3, -d); arange(n, n) is empty
    case.layer(SHAPE_RANGE, [23, 24, 21], [(SHAPE, 26, INT32, [m], 0)], b"")
    to_device(case, 26, 0, np.arange(n))
    case.layer(SHAPE_OP, [23, 22], [(SHAPE, 27, INT32, [1], 0)], i32(1))  # SUB: -d
    falling = np.arange(n, -3, -d)
    case.layer(SHAPE_RANGE, [21, 27, 25], [(SHAPE, 28, INT32, [len(range(m, -3, -e))], 0)], b"")
    to_device(case, 28, 1, falling)
    case.layer(SHAPE_RANGE, [21, 24, 21], [(SHAPE, 29, INT32, [0], 0)], b"")
    to_device(case, 29, 2, np.zeros(0))
    # arange(0.5, n, 0.1) in float32 sums, and those values cast to int32
    case.layer(SHAPE_CAST, [21], [(SHAPE, 30, FP32, [1], 0)], i32(FP32))
    case.layer(SHAPE_CONST, [], [(SHAPE, 31, FP32, [1], 0)], fconst([0.5]))
    case.layer(SHAPE_CONST, [], [(SHAPE, 32, FP32, [1], 0)], fconst([0.1]))
    sums, ir_sums = frange(0.5, 0.1, n), len(frange(0.5, 0.1, m))
    case.layer(SHAPE_RANGE, [31, 32, 30], [(SHAPE, 33, FP32, [ir_sums], 0)], b"")
    to_device(case, 33, 3, sums, FP32)
    case.layer(SHAPE_CAST, [33], [(SHAPE, 34, INT32, [ir_sums], 0)], i32(INT32))
    to_device(case, 34, 4, np.trunc(sums))
    odd = np.array([np.nan, 3e9, -3e9, -2.5, 2.5, -0.0, 16777217.0], np.float32)
    case.layer(SHAPE_CONST, [], [(SHAPE, 35, FP32, [7], 0)], fconst(odd))
    case.layer(SHAPE_CAST, [35], [(SHAPE, 36, INT32, [7], 0)], i32(INT32))
    to_device(case, 36, 5, [0, 2**31 - 1, -2**31, -2, 2, 0, 16777216])
    wide = np.array([-7, 16777217, -2**31, 2**31 - 1], np.int32)
    case.layer(SHAPE_CONST, [], [(SHAPE, 37, INT32, [4], 0)], const_block(wide))
    case.layer(SHAPE_CAST, [37], [(SHAPE, 38, FP32, [4], 0)], i32(FP32))
    to_device(case, 38, 6, wide.astype(np.float32), FP32)
    case.save([X])


# one compile's stream (at (7, 2)) run at its sizes and others: lengths 1,
# a prime, 2^k
for rows, cols in ((7, 2), (1, 1), (16, 3)):
    range_case("range_cast_%d_%d" % (rows, cols), rows, cols, 7, 2)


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


# a range of step 0, a step leading away from the limit, a cast to int8
def bad_range(name, step, limit):
    case = Case(name)
    X = case.net_input(0, x)
    case.layer(SHAPE_REF, [X], [(SHAPE, 20, INT32, [4], 0)], b"")
    case.layer(SHAPE_CONST, [], [(SHAPE, 22, INT32, [1], 0)], const_block([step]))
    case.layer(SHAPE_CONST, [], [(SHAPE, 23, INT32, [1], 0)], const_block([limit]))
    case.layer(SHAPE_RANGE, [20, 22, 23], [(SHAPE, 21, INT32, [4], 0)], b"")
    to_device(case, 21, 0, np.zeros(4))
    case.save([X])


bad_range("bad_range_step", 0, 9)
bad_range("bad_range_sign", 1, -1)
bad_case("bad_cast_type", SHAPE_CAST, i32(2))

open(os.path.join(OUT, "ok"), "w").close()
