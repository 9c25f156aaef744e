"""numpy evaluators for layer_interpreter.py of kinds the TensorFlow
data-movement converters record:
- the band-matrix mask (MATRIX_BAND_PART): of the last two dimensions, the
  elements at most `lower` rows below and `upper` columns above the main
  diagonal are kept (-1: the whole triangle), the others become 0. Record:
  matrix_band_part_layer_param: int lower @0, int upper @4.
- BATCH_MATMUL (the einsum lowerings): a matrix product over the leading
  dimensions, each side transposed in its last two dimensions when its flag
  is set. Record: batch_matmul_layer_param: uint8 L_trans @0, R_trans @1.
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


def _shape_pack(layer, ins):
    return [np.concatenate([np.asarray(v).ravel() for v in ins]).astype(np.int32)]


EVAL = {
    "QYNET_MATRIX_BAND_PART": _band,
    "QYNET_SHAPE_PACK": _shape_pack,
    "QYNET_BATCH_MATMUL": _batch_matmul,
}
