"""numpy evaluators for layer_interpreter.py of the layers that create
tensors: CONSTANT_FILL (a shape tensor filled with one value) and
SHAPE_RANGE (start, start + delta, ... below limit, from int32 scalars),
and of the selections: the CPU gather of op kind 29 (PyTorch's gather; its
block is the int32 axis), INDEX_SELECT (index_select_layer_param: int dim
@0), MASKED_SELECT (the elements where the broadcast mask is set),
TRIANGULARIZE (triangularize_layer_param: int is_upper @0, int diagonal @4)
and the CPU repeat-interleave of op kind 57 (its block is the int32 axis).

constant_fill_layer_param: uint32 value bits @0, int type_len @4,
int dtype @8 (DATA_TYPE_T of the output).
"""

import numpy as np

# DATA_TYPE_T values of the fill types.
NP_TYPES = {0: np.float32, 6: np.int32}


def _constant_fill(layer, ins):
    bits, _, dtype = layer.u("Iii")
    np_type = NP_TYPES[dtype]
    value = np.frombuffer(np.uint32(bits).tobytes()[:np.dtype(np_type).itemsize], dtype=np_type)[0]
    shape = [int(v) for v in np.asarray(ins[0]).ravel()]
    return [np.full(shape, value, dtype=np_type)]


def _shape_range(layer, ins):
    start, delta, limit = (int(np.asarray(v).ravel()[0]) for v in ins)
    return [np.arange(start, limit, delta, dtype=np.int32)]


EVAL = {
    "QYNET_CONSTANT_FILL": _constant_fill,
    "QYNET_SHAPE_RANGE": _shape_range,
}


def _gather_pt(layer, ins):
    axis = layer.cpu("i")[0]
    return [np.take_along_axis(ins[0], ins[1].astype(np.int64), axis)]


def _index_select(layer, ins):
    dim = layer.u("i")[0]
    return [np.take(ins[0], ins[1].astype(np.int64).ravel(), axis=dim)]


def _masked_select(layer, ins):
    x, mask = np.broadcast_arrays(ins[0], ins[1])
    return [x[mask.astype(bool)]]


EVAL.update({
    "QYNET_CPU/29": _gather_pt,
    "QYNET_INDEX_SELECT": _index_select,
    "QYNET_MASKED_SELECT": _masked_select,
})


def _triangularize(layer, ins):
    upper, diagonal = layer.u("ii")
    return [(np.triu if upper else np.tril)(ins[0], diagonal)]


EVAL["QYNET_TRIANGULARIZE"] = _triangularize


def _repeat_interleave(layer, ins):
    axis = layer.cpu("i")[0]
    return [np.repeat(ins[0], ins[1].astype(np.int64).ravel(), axis=axis)]


EVAL["QYNET_CPU/57"] = _repeat_interleave


# The host WHERE of op kind 14: the coordinates of the non-zero elements in
# row-major order, then zero rows: one row per element of the condition, as
# the host layer writes them.
def _where(layer, ins):
    cond = np.asarray(ins[0])
    found = np.argwhere(cond != 0)
    rows = np.zeros((cond.size, cond.ndim), np.int32)
    rows[:len(found)] = found
    return [rows]


# The host GATHER of op kind 9 (cpu_gather: int axis @0): the slices of the
# data at the indices along the axis (negative ones counted from the end; one
# out of range gives zeros).
def _gather(layer, ins):
    axis = layer.cpu("i")[0]
    x = np.asarray(ins[0])
    axis = axis + x.ndim if axis < 0 else axis
    index = np.asarray(ins[1]).astype(np.int64)
    index = np.where(index < 0, index + x.shape[axis], index)
    inside = (index >= 0) & (index < x.shape[axis])
    out = np.take(x, np.where(inside, index, 0), axis=axis)
    keep = inside.reshape((1,) * axis + inside.shape + (1,) * (x.ndim - axis - 1))
    return [np.where(keep, out, np.zeros((), x.dtype))]


# The host INDEX of op kind 54; cpu_index_param: int count @0, five ints per
# entry from @4 (kind: 0 a full slice, 5 an index tensor at input
# input_pos), int dtype @164.
def _index(layer, ins):
    count = layer.cpu("i")[0]
    key = []
    for i in range(count):
        kind, pos = layer.cpu("ii", 4 + 20 * i)
        key.append(slice(None) if kind == 0 else np.asarray(ins[pos]).astype(np.int64))
    return [ins[0][tuple(key)]]


# The host INDEX_PUT of op kind 26; cpu_index_put_param: int mode @0 (1:
# positions, 0: a 0/1 mask), int accumulate @4.
def _index_put(layer, ins):
    mode, accumulate = layer.cpu("ii")
    out = np.array(ins[0], copy=True)
    index = np.asarray(ins[1])
    index = index.astype(np.int64) if mode == 1 else index != 0
    if accumulate:
        np.add.at(out, index, np.broadcast_to(ins[2], out[index].shape))
    else:
        out[index] = ins[2]
    return [out]


# The host BINARY of op kind 30; cpu_binary_param_t: int op @0 (0: floor
# modulo, 1: floor division), int dtype @4 (the operands' type).
def _cpu_floor_binary(layer, ins):
    op, _ = layer.cpu("ii")
    a, b = np.asarray(ins[0]), np.asarray(ins[1])
    fn = np.mod if op == 0 else np.floor_divide
    with np.errstate(divide="ignore", invalid="ignore"):
        if np.issubdtype(a.dtype, np.integer) and np.issubdtype(b.dtype, np.integer):
            return [fn(a.astype(np.int64), b.astype(np.int64)).astype(np.int32)]
        return [fn(a.astype(np.float32), b.astype(np.float32)).astype(np.float32)]


EVAL.update({
    "QYNET_CPU/30": _cpu_floor_binary,
    "QYNET_CPU/14": _where,
    "QYNET_CPU/9": _gather,
    "QYNET_CPU/54": _index,
    "QYNET_CPU/26": _index_put,
})
