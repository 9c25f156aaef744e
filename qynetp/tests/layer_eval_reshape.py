"""numpy evaluators of the reshaping layer kinds for layer_interpreter.py:
RESHAPE (a constant target shape), SHAPE_ASSIGN (the shape from a
tensor at run time) and SHAPE_REF (a tensor's sizes as int32).

reshape_param: int new_shape_size @0, int new_shape[8] @4. In the
target shape a positive entry is taken as it is, 0 copies the input's
extent at that position and -1 is inferred.
"""

import numpy as np


def _reshape(layer, ins):
    x = ins[0]
    k = layer.u("i")[0]
    spec = layer.u("8i", 4)[:k]
    if any(v < -1 for v in spec):
        raise NotImplementedError("reshape code %s" % (spec,))
    shape = [x.shape[i] if v == 0 else v for i, v in enumerate(spec)]
    return [x.reshape(shape)]


def _shape_assign(layer, ins):
    return [ins[0].reshape([int(v) for v in np.asarray(ins[1]).ravel()])]


def _shape_ref(layer, ins):
    return [np.asarray(ins[0].shape, dtype=np.int32)]


EVAL = {
    "QYNET_RESHAPE": _reshape,
    "QYNET_SHAPE_ASSIGN": _shape_assign,
    "QYNET_SHAPE_REF": _shape_ref,
}
