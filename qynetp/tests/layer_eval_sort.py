"""numpy evaluators for layer_interpreter.py of the top-k layers: the chip's
TOPK (topk_layer_param: int k @0, int dim @4, uint8 descending @8; k comes
from input 1 when there is one) and the host's top-k of op kinds 17
(largest first unless the record's descending byte is 0) and 43 (smallest
first); their record
cpu_topk_param: int k @0 (-1: read from input 1), int dim @4, uint8 sorted
@8, uint8 descending @9.
"""

import numpy as np


def _topk(x, k, dim, descending):
    dim = dim % x.ndim
    key = -x if descending else x
    order = np.argsort(key, axis=dim, kind="stable")
    order = np.take(order, np.arange(k), axis=dim)
    return [np.take_along_axis(x, order, dim), order.astype(np.int32)]


def _k_of(k, ins):
    return int(np.asarray(ins[1]).ravel()[0]) if k == -1 else k


def _chip_topk(layer, ins):
    k, dim, descending = layer.u("iiB")
    return _topk(ins[0], _k_of(-1, ins) if len(ins) > 1 else k, dim, descending)


def _cpu_topk(ascending):
    def run(layer, ins):
        k, dim, _, descending = layer.cpu("iiBB")
        return _topk(ins[0], _k_of(k, ins), dim, descending and not ascending)
    return run


EVAL = {
    "QYNET_TOPK": _chip_topk,
    "QYNET_CPU/17": _cpu_topk(False),
    "QYNET_CPU/43": _cpu_topk(True),
}
