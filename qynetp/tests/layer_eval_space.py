"""numpy evaluators for layer_interpreter.py of the channels-first space and
batch moves, as TensorFlow's SpaceToBatchND and BatchToSpaceND move the
data (block rows and columns outermost in the batch).

Records (offsets in layer_param_u, from qycompiler_layer_params.h):
  space2batch_param: int block_is_dynamic @0, block_sizes[2] @4,
    pad_is_dynamic @12, pad_sizes[4] @16 (before h, after h, before w, after w)
  batch2space_param: the same with crop_is_dynamic and crop_sizes
A dynamic block (pads, crops) comes as the next input, the block first.
"""

import numpy as np


def _sizes(layer, ins):
    block_dyn, bh, bw, side_dyn, t, b, l, r = layer.u("8i")
    rest = list(ins[1:])
    if block_dyn:
        bh, bw = (int(v) for v in np.asarray(rest.pop(0)).reshape(-1)[:2])
    if side_dyn:
        t, b, l, r = (int(v) for v in np.asarray(rest.pop(0)).reshape(-1)[:4])
    return bh, bw, t, b, l, r


def _space2batch(layer, ins):
    bh, bw, t, b, l, r = _sizes(layer, ins)
    x = np.pad(ins[0], ((0, 0), (0, 0), (t, b), (l, r)))
    n, c, h, w = x.shape
    y = x.reshape(n, c, h // bh, bh, w // bw, bw).transpose(3, 5, 0, 1, 2, 4)
    return [y.reshape(bh * bw * n, c, h // bh, w // bw)]


def _batch2space(layer, ins):
    bh, bw, t, b, l, r = _sizes(layer, ins)
    x = ins[0]
    nb, c, h, w = x.shape
    n = nb // (bh * bw)
    y = x.reshape(bh, bw, n, c, h, w).transpose(2, 3, 4, 0, 5, 1).reshape(n, c, h * bh, w * bw)
    return [y[:, :, t:h * bh - b, l:w * bw - r]]


EVAL = {
    "QYNET_SPACE2BATCH": _space2batch,
    "QYNET_BATCH2SPACE": _batch2space,
}
