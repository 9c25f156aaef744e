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
