"""numpy evaluators for layer_interpreter.py of the index searches (the arg
layer with one output, the indices, and with two: indices first, then the
values, as the builder lists them) and of the selections (select and
masked fill).

Records (offsets in the per-kind record, see qycompiler_layer_params.h):
  arg_param: int method @0 (0 largest, 1 smallest), int axis @4,
      int is_index_int32 @8
  select_param: int s0_is_const @0, float s0_value @4, int s1_is_const @8,
      float s1_value @12; the inputs are the condition, then the branches
      that are not constants, true one first
  masked_fill_param: float value @0; the inputs are the data and the mask
The searched axis is kept with size 1; ties give the first position, as
PyTorch does.
"""

import numpy as np


def _arg(layer, ins):
    method, axis, int32 = layer.u("iii")
    x = ins[0]
    axis = axis + x.ndim if axis < 0 else axis
    search = np.argmax if method == 0 else np.argmin
    idx = np.expand_dims(search(x, axis=axis), axis)
    values = np.take_along_axis(x, idx, axis=axis)
    idx = idx.astype(np.int32 if int32 else np.int64)
    return [idx] if len(layer.outputs) == 1 else [idx, values]


def _select(layer, ins):
    c0, v0, c1, v1 = layer.u("ifif")
    rest = list(ins[1:])
    x = np.float32(v0) if c0 else rest.pop(0)
    y = np.float32(v1) if c1 else rest.pop(0)
    out = np.where(ins[0] != 0, x, y)
    return [np.broadcast_to(out, ins[0].shape).astype(np.float32)]


def _masked_fill(layer, ins):
    (value,) = layer.u("f")
    return [np.where(ins[1] != 0, np.float32(value), ins[0]).astype(np.float32)]


EVAL = {
    "QYNET_ARG": _arg,
    "QYNET_SELECT": _select,
    "QYNET_MASKED_FILL": _masked_fill,
}
