"""numpy evaluators for layer_interpreter.py of the selecting layer kinds
that the PaddlePaddle converters record: the axes slice (starts and ends on
listed axes, from its second and third inputs) and the reversal of one axis.

Records (offsets in the per-kind record, see qycompiler_layer_params.h):
  axes_slice_layer_param_t: int axes[8] @0, int axis_num @32
  reverse_layer_param: int axis @0
A start or end below 0 counts from the end of its axis; both are then
clamped to the axis, with step 1.
"""

import numpy as np


def _axes_slice(layer, ins):
    x = ins[0]
    count = layer.u("i", 32)[0]
    axes = layer.u("8i")[:count]
    starts = np.asarray(ins[1]).ravel().astype(np.int64)
    ends = np.asarray(ins[2]).ravel().astype(np.int64)
    index = [slice(None)] * x.ndim
    for a, b, e in zip(axes, starts, ends):
        a = a + x.ndim if a < 0 else a
        n = x.shape[a]
        b = min(max(b + n if b < 0 else b, 0), n)
        e = min(max(e + n if e < 0 else e, 0), n)
        index[a] = slice(int(b), int(max(b, e)))
    return [x[tuple(index)]]


def _reverse(layer, ins):
    return [np.flip(ins[0], axis=layer.u("i")[0]).copy()]


EVAL = {
    "QYNET_AXES_SLICE": _axes_slice,
    "QYNET_REVERSE": _reverse,
}
