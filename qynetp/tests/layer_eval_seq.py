"""numpy evaluators for layer_interpreter.py of the sequence layers of the
PaddlePaddle front end: SHAPE_CAST, TEMPORAL_SHIFT, the image-to-sequence
layer (kind 151, no enumerator) and the host EMBEDDING operation.

Records (offsets in the per-kind record, see qycompiler_layer_params.h):
  shape_cast_layer_param: int dtype_i @0, int dtype_o @4
  temporal_shift_layer_param: int seg_num @0, float shift_ratio @4
  im2sequence_layer_param_t: int kernel_h, kernel_w, pad_up, pad_left,
      pad_down, pad_right, stride_h, stride_w @0..28
  EMBEDDING (CPU operation 24), cpu_embedding_param_t: int padding_idx @0
"""

import numpy as np

from layer_interpreter import NP_TYPES


def _shape_cast(layer, ins):
    dtype_o = layer.u("ii")[1]
    return [ins[0].astype(NP_TYPES[dtype_o])]


def _temporal_shift(layer, ins):
    # [N*T, C, H, W]: the first C*ratio channels take the previous step's
    # values, the next C*ratio the next step's, the rest stay; zeros where
    # the step does not exist.
    seg, ratio = layer.u("if")
    x = ins[0]
    nt, c = x.shape[0], x.shape[1]
    t = x.reshape((nt // seg, seg) + x.shape[1:])
    c1, c2 = int(c * ratio), int(c * 2 * ratio)
    out = np.zeros_like(t)
    out[:, 1:, :c1] = t[:, :-1, :c1]
    out[:, :-1, c1:c2] = t[:, 1:, c1:c2]
    out[:, :, c2:] = t[:, :, c2:]
    return [out.reshape(x.shape)]


def _im2sequence(layer, ins):
    # Every window one row: rows by (image, window row, window column),
    # columns by (channel, kernel row, kernel column).
    kh, kw, up, left, down, right, sh, sw = layer.u("8i")
    x = np.pad(ins[0], ((0, 0), (0, 0), (up, down), (left, right)))
    n, c, h, w = x.shape
    oh, ow = (h - kh) // sh + 1, (w - kw) // sw + 1
    rows = [x[i, :, r * sh:r * sh + kh, q * sw:q * sw + kw].ravel()
            for i in range(n) for r in range(oh) for q in range(ow)]
    return [np.stack(rows)]


def _embedding(layer, ins):
    padding = layer.cpu("i")[0]
    ids, table = ins[0].astype(np.int64), ins[1]
    valid = (ids >= 0) & (ids < table.shape[0]) & (ids != padding)
    out = table[np.where(valid, ids, 0)]
    out[~valid] = 0
    return [out]


EVAL = {
    "QYNET_SHAPE_CAST": _shape_cast,
    "QYNET_TEMPORAL_SHIFT": _temporal_shift,
    "QYNET_151": _im2sequence,
    "QYNET_CPU/24": _embedding,
}
