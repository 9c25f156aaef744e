"""numpy evaluators for layer_interpreter.py of kinds the TensorFlow
data-movement converters record:
- the band-matrix mask (MATRIX_BAND_PART): of the last two dimensions, the
  elements at most `lower` rows below and `upper` columns above the main
  diagonal are kept (-1: the whole triangle), the others become 0. Record:
  matrix_band_part_layer_param: int lower @0, int upper @4.
- BATCH_MATMUL (the einsum lowerings): a matrix product over the leading
  dimensions, each side transposed in its last two dimensions when its flag
  is set. Record: batch_matmul_layer_param: uint8 L_trans @0, R_trans @1.
- the tensor-array layers: TENSOR_ARRAY makes a handle (an int32 key into
  an array store of this module) and a flow (0.0); TA_WRITE, TA_SCATTER and
  TA_SPLIT (handle, index/indices/value, value/lengths, flow) store
  elements and give a new flow; TA_READ, TA_GATHER, TA_CONCAT and TA_SIZE
  read them back by the handle.
- SHAPE_PACK (the batch-select composite's shapes): its shape inputs joined
  in order into one int32 vector.
"""

import numpy as np


def _band(layer, ins):
    lower, upper = layer.u("ii")
    x = np.asarray(ins[0])
    rows, cols = x.shape[-2], x.shape[-1]
    i = np.arange(rows).reshape(-1, 1)
    j = np.arange(cols).reshape(1, -1)
    keep = ((lower < 0) | (i - j <= lower)) & ((upper < 0) | (j - i <= upper))
    return [np.where(keep, x, np.zeros_like(x))]


def _batch_matmul(layer, ins):
    lt, rt = layer.u("BB")
    a, b = np.asarray(ins[0]), np.asarray(ins[1])
    a = np.swapaxes(a, -1, -2) if lt else a
    b = np.swapaxes(b, -1, -2) if rt else b
    return [np.matmul(a, b).astype(np.float32)]


_ARRAYS = {}  # handle key -> {"size": n, "items": {index: array}}


def _array(handle):
    return _ARRAYS[int(np.asarray(handle).ravel()[0])]


def _tensor_array(layer, ins):
    key = len(_ARRAYS)
    _ARRAYS[key] = {"size": int(np.asarray(ins[0]).ravel()[0]), "items": {}}
    return [np.array([key], np.int32), np.float32(0.0)]


def _store(a, index, value):
    a["items"][int(index)] = np.asarray(value)
    a["size"] = max(a["size"], int(index) + 1)


def _ta_write(layer, ins):
    _store(_array(ins[0]), np.asarray(ins[1]).ravel()[0], ins[2])
    return [np.float32(0.0)]


def _ta_scatter(layer, ins):
    a = _array(ins[0])
    for k, index in enumerate(np.asarray(ins[1]).ravel()):
        _store(a, index, np.asarray(ins[2])[k])
    return [np.float32(0.0)]


def _ta_split(layer, ins):
    a = _array(ins[0])
    value = np.asarray(ins[1])
    start = 0
    for k, n in enumerate(np.asarray(ins[2]).ravel()):
        _store(a, k, value[start:start + int(n)])
        start += int(n)
    return [np.float32(0.0)]


def _ta_read(layer, ins):
    return [_array(ins[0])["items"][int(np.asarray(ins[1]).ravel()[0])]]


def _ta_gather(layer, ins):
    items = _array(ins[0])["items"]
    return [np.stack([items[int(i)] for i in np.asarray(ins[1]).ravel()])]


def _ta_concat(layer, ins):
    a = _array(ins[0])
    return [np.concatenate([a["items"][i] for i in sorted(a["items"])])]


def _ta_size(layer, ins):
    return [np.int32(_array(ins[0])["size"])]


def _shape_pack(layer, ins):
    return [np.concatenate([np.asarray(v).ravel() for v in ins]).astype(np.int32)]


EVAL = {
    "QYNET_MATRIX_BAND_PART": _band,
    "QYNET_SHAPE_PACK": _shape_pack,
    "QYNET_BATCH_MATMUL": _batch_matmul,
    "QYNET_TENSOR_ARRAY": _tensor_array,
    "QYNET_TA_WRITE": _ta_write,
    "QYNET_TA_SCATTER": _ta_scatter,
    "QYNET_TA_SPLIT": _ta_split,
    "QYNET_TA_READ": _ta_read,
    "QYNET_TA_GATHER": _ta_gather,
    "QYNET_TA_CONCAT": _ta_concat,
    "QYNET_TA_SIZE": _ta_size,
}
