"""numpy evaluators for layer_interpreter.py of the layers that the matrix
product and normalisation converters emit: full reductions, fully
connected layers, per-channel scales and biases, batch and group norm.

Records (offsets in the per-kind record, see qycompiler_layer_params.h):
  reduce_full_param: int keep_dims @0, int reduce_method @4 (0 mean, 1 sum, 2 max, 3 min,
      4 product),
      int axis_num @8 (0 or less: every axis), int axis_list[8] @12
  scale_param: int shape_axis @0, int shape_axis_num @4
  group_norm_param: int group_num @0, int affine @4 (1 weight, 2 bias), float eps @8
A batch-norm layer reads [input, -mean, 1 / sqrt(variance + eps)] (the
builder folds them), each of the channel shape [1, C, 1, ...]; a bias-add
layer [input, bias (C)]; a group-norm layer [input, weight, bias] as its
affine flags say, each [N, C, 1, ...].
A fully connected layer reads [input, weight (K x N, stored K, 1, 1, N),
bias (N) when it has one]; the input's trailing axes whose product is K are
the reduced ones, and its result takes the output's recorded shape.
"""

import numpy as np

REDUCE_MEAN, REDUCE_SUM, REDUCE_MAX, REDUCE_MIN, REDUCE_PROD = 0, 1, 2, 3, 4


def _reduce_full(layer, ins):
    keep, method, count = layer.u("iii")
    x = ins[0].astype(np.float64)
    axes = list(layer.u("8i", 12)[:count]) if count > 0 else list(range(x.ndim))
    axes = tuple(sorted(a + x.ndim if a < 0 else a for a in axes))
    if method == REDUCE_MEAN:
        y = np.mean(x, axis=axes, keepdims=bool(keep))
    elif method == REDUCE_SUM:
        y = np.sum(x, axis=axes, keepdims=bool(keep))
    elif method == REDUCE_MAX:
        y = np.max(x, axis=axes, keepdims=bool(keep))
    elif method == REDUCE_MIN:
        y = np.min(x, axis=axes, keepdims=bool(keep))
    elif method == REDUCE_PROD:
        y = np.prod(x, axis=axes, keepdims=bool(keep))
    else:
        raise NotImplementedError("reduce method %d" % method)
    return [y.astype(np.float32)]


def _fc(layer, ins):
    x = ins[0].astype(np.float64)
    w = ins[1].astype(np.float64)
    n = w.shape[-1]  # stored (K, 1, 1, N)
    k = w.size // n
    y = x.reshape(-1, k) @ w.reshape(k, n)
    if len(ins) > 2:
        y = y + ins[2].astype(np.float64).reshape(1, n)
    return [y.reshape(layer.shape(layer.outputs[0])).astype(np.float32)]


def _scale(layer, ins):
    axis, count = layer.u("ii")
    x = ins[0].astype(np.float64)
    shape = [1] * x.ndim
    shape[axis:axis + count] = x.shape[axis:axis + count]
    y = x * ins[1].astype(np.float64).reshape(shape)
    if len(ins) > 2:
        y = y + ins[2].astype(np.float64).reshape(shape)
    return [y.astype(np.float32)]


def _per_channel(x, v):
    shape = [1] * x.ndim
    shape[1] = x.shape[1]
    return v.astype(np.float64).reshape(shape)


def _batchnorm(layer, ins):
    x = ins[0].astype(np.float64)
    y = (x + _per_channel(x, ins[1])) * _per_channel(x, ins[2])
    return [y.astype(np.float32)]


def _biasadd(layer, ins):
    x = ins[0].astype(np.float64)
    return [(x + _per_channel(x, ins[1])).astype(np.float32)]


def _group_norm(layer, ins):
    groups, affine = layer.u("ii")
    eps = layer.u("f", 8)[0]
    x = ins[0].astype(np.float64)
    g = x.reshape(x.shape[0], groups, -1)
    mean = g.mean(axis=2, keepdims=True)
    var = ((g - mean) ** 2).mean(axis=2, keepdims=True)
    y = ((g - mean) / np.sqrt(var + eps)).reshape(x.shape)
    rest = list(ins[1:])
    shape = [x.shape[0], x.shape[1]] + [1] * (x.ndim - 2)
    if affine & 1:
        y = y * rest.pop(0).astype(np.float64).reshape(shape)
    if affine & 2:
        y = y + rest.pop(0).astype(np.float64).reshape(shape)
    return [y.astype(np.float32)]


EVAL = {
    "QYNET_REDUCE_FULL": _reduce_full,
    "QYNET_FC": _fc,
    "QYNET_SCALE": _scale,
    "QYNET_BATCHNORM": _batchnorm,
    "QYNET_BIASADD": _biasadd,
    "QYNET_GROUP_NORM": _group_norm,
}
