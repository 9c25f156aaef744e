"""numpy evaluators of the data-movement layer kinds for layer_interpreter.py:
strided and size slices (TensorFlow's rules), split, concat, tile, transpose,
squeeze and expand.

Record offsets (qycompiler_layer_params.h):
  stride_slice_layer_param: shape_size @0, begin_mask @4, end_mask @8,
    begin_index[8] @12, end_index[8] @44, stride[8] @76,
    shrink_axis_mask @108, new_axis_mask @112, ellipsis_mask @116
  slice_layer_param: slice_mask @0
  split_tf_layer_param_t: shape_dim @0, axis @4, split_size[8] @8,
    split_num @40 (1: split_size[0] equal parts, else the part sizes, one
    of which may be negative: the rest of the axis)
  concat_layer_param: concat_axis @0
  tile_layer_param: type @0 (1: every element repeated in place),
    coeff_is_fixed @4, tile_coeff[8] @8
  transpose_layer_param: order[8] @0 (negative entries count from the end)
  squeeze_dim_layer_param: axis_list[8] @0, axis_num @32
  expand_layer_param: output_shape_is_fixed @0, output_shape[8] @4,
    output_dim @36
"""

import os

import numpy as np


def strided_slice(x, begin, end, stride, begin_mask, end_mask, shrink_mask):
    """TensorFlow's strided slice: bit k of a mask takes axis k from its
    first (to its last) element; negative bounds count from the end and
    bounds beyond the axis are clamped; axes past the vectors are whole."""
    index = []
    for k in range(x.ndim):
        n = x.shape[k]
        if k >= len(begin):
            index.append(slice(None))
            continue
        s = int(stride[k])
        if s == 0:
            raise ValueError("stride 0 on axis %d" % k)
        if shrink_mask >> k & 1:
            b = int(begin[k])
            b = b + n if b < 0 else b
            if not 0 <= b < n:
                raise IndexError("shrunk axis %d: index %d of %d" % (k, begin[k], n))
            index.append(b)
            continue
        lo, hi = (0, n) if s > 0 else (-1, n - 1)
        if begin_mask >> k & 1:
            b = 0 if s > 0 else n - 1
        else:
            b = int(begin[k])
            b = min(max(b + n if b < 0 else b, lo), hi)
        if end_mask >> k & 1:
            e = n if s > 0 else -1
        else:
            e = int(end[k])
            e = min(max(e + n if e < 0 else e, lo), hi)
        # -1 as a numpy stop would count from the end: it means before 0.
        index.append(slice(b, None if e < 0 else e, s))
    return x[tuple(index)]


def _expand_sparse_spec(ndim, begin, end, stride, masks):
    """TensorFlow's ellipsis and new-axis bits turned into a dense spec over
    the dimensions of the result before shrinking: a new axis is an index
    entry of its own (reshaped in afterwards), an ellipsis stands for the
    whole axes it covers."""
    begin_mask, end_mask, shrink, new_axis, ellipsis = masks
    count = len(begin)
    real = sum(1 for k in range(count) if not (new_axis >> k & 1 or ellipsis >> k & 1))
    spec = []  # (kind, begin, end, stride, begin bit, end bit)
    for k in range(count):
        if ellipsis >> k & 1:
            spec += [("full", 0, 0, 1, 1, 1)] * (ndim - real)
        elif new_axis >> k & 1:
            spec.append(("new", 0, 0, 1, 0, 0))
        elif shrink >> k & 1:
            spec.append(("shrink", begin[k], 0, 1, 0, 0))
        else:
            spec.append(("slice", begin[k], end[k], stride[k], begin_mask >> k & 1,
                         end_mask >> k & 1))
    return spec


def _strided_slice_full(x, begin, end, stride, masks):
    spec = _expand_sparse_spec(x.ndim, begin, end, stride, masks)
    b, e, s, bm, em, sm = [], [], [], 0, 0, 0
    axis = 0
    for kind, kb, ke, ks, kbm, kem in spec:
        if kind == "new":
            continue
        if kind == "full":
            kbm = kem = 1
        bm |= kbm << axis
        em |= kem << axis
        if kind == "shrink":
            sm |= 1 << axis
        b.append(kb)
        e.append(ke)
        s.append(ks)
        axis += 1
    out = strided_slice(x, b, e, s, bm, em, sm)
    shape, kept = [], list(out.shape)
    for kind, *_ in spec:
        if kind == "new":
            shape.append(1)
        elif kind != "shrink":
            shape.append(kept.pop(0))
    shape += kept
    return out.reshape(shape)


def _stride_slice(layer, ins):
    shape_size, begin_mask, end_mask = layer.u("3i")
    shrink, new_axis, ellipsis = layer.u("3i", 108)
    if len(ins) == 4:
        begin, end, stride = (np.asarray(v).ravel() for v in ins[1:])
    else:
        begin = layer.u("8i", 12)[:shape_size]
        end = layer.u("8i", 44)[:shape_size]
        stride = layer.u("8i", 76)[:shape_size]
    if new_axis or ellipsis:
        masks = (begin_mask, end_mask, shrink, new_axis, ellipsis)
        return [_strided_slice_full(ins[0], begin, end, stride, masks)]
    return [strided_slice(ins[0], begin, end, stride, begin_mask, end_mask, shrink)]


def _size_slice(layer, ins):
    # begin, begin + size per axis; a negative size runs to the end.
    mask = layer.u("i")[0]
    begin = np.asarray(ins[1]).ravel().astype(np.int64)
    size = np.asarray(ins[2]).ravel().astype(np.int64)
    end_mask = mask
    for k, s in enumerate(size):
        if s < 0:
            end_mask |= 1 << k
    return [strided_slice(ins[0], begin, begin + size, [1] * len(begin), mask, end_mask, 0)]


def _split(layer, ins):
    axis = layer.u("i", 4)[0]
    sizes = layer.u("8i", 8)
    count = layer.u("i", 40)[0]
    x = ins[0]
    axis = axis + x.ndim if axis < 0 else axis
    if count == 1:
        parts = sizes[0]
        if x.shape[axis] % parts != 0:
            raise ValueError("%d equal parts of an axis of %d" % (parts, x.shape[axis]))
        return np.split(x, parts, axis)
    sizes = list(sizes[:count])
    # One negative size takes the rest of the axis.
    rest = [k for k, s in enumerate(sizes) if s < 0]
    if len(rest) == 1:
        sizes[rest[0]] = x.shape[axis] - sum(s for s in sizes if s >= 0)
    if sum(sizes) != x.shape[axis]:
        raise ValueError("parts %s of an axis of %d" % (sizes, x.shape[axis]))
    return np.split(x, np.cumsum(sizes)[:-1], axis)


def _concat(layer, ins):
    return [np.concatenate(ins, layer.u("i")[0])]


def _tile(layer, ins):
    kind, fixed = layer.u("2i")
    x = ins[0]
    reps = layer.u("8i", 8)[:x.ndim] if fixed else np.asarray(ins[1]).ravel()
    if len(reps) != x.ndim:
        raise ValueError("%d counts for a tensor of rank %d" % (len(reps), x.ndim))
    if kind == 1:
        for k, r in enumerate(reps):
            x = np.repeat(x, int(r), axis=k)
        return [x]
    return [np.tile(x, [int(r) for r in reps])]


def _transpose(layer, ins):
    x = ins[0]
    if len(ins) > 1:  # the order from a tensor
        return [np.transpose(x, np.asarray(ins[1]).ravel().astype(np.int64))]
    return [np.transpose(x, layer.u("8i")[:x.ndim])]


def _squeeze(layer, ins):
    x = ins[0]
    count = layer.u("i", 32)[0]
    axes = tuple(a + x.ndim if a < 0 else a for a in layer.u("8i")[:count])
    return [np.squeeze(x, axis=axes)]


def _expand(layer, ins):
    # PyTorch's broadcast: sizes aligned at the end, -1 keeps the extent.
    fixed = layer.u("i")[0]
    x = ins[0]
    if fixed:
        sizes = list(layer.u("8i", 4)[:layer.u("i", 36)[0]])
    else:
        sizes = [int(v) for v in np.asarray(ins[1]).ravel()]
    if len(sizes) < x.ndim:
        raise ValueError("expand of rank %d to %s" % (x.ndim, sizes))
    x = x.reshape((1,) * (len(sizes) - x.ndim) + x.shape)
    target = [x.shape[k] if s == -1 else s for k, s in enumerate(sizes)]
    return [np.broadcast_to(x, target).copy()]


EVAL = {
    "QYNET_STRIDESLICE": _stride_slice,
    "QYNET_SLICE": _size_slice,
    "QYNET_SPLIT_TF": _split,
    "QYNET_CONCAT": _concat,
    "QYNET_TILE": _tile,
    "QYNET_TRANSPOSE": _transpose,
    "QYNET_SQUEEZE_DIM": _squeeze,
    "QYNET_EXPAND": _expand,
}

# The run-time sizes and their sums belong to the reshape and arithmetic
# evaluators; these plain forms serve only where those modules are absent.
_HERE = os.path.dirname(os.path.abspath(__file__))
if not os.path.exists(os.path.join(_HERE, "layer_eval_reshape.py")):
    EVAL["QYNET_SHAPE_REF"] = lambda layer, ins: [np.asarray(ins[0].shape, dtype=np.int32)]
if not os.path.exists(os.path.join(_HERE, "layer_eval_arith.py")):

    def _sum(layer, ins):
        if layer.u("i")[0] != 0:
            raise NotImplementedError("binary operation %d" % layer.u("i")[0])
        return [ins[0] + ins[1]]

    def _not_zero(layer, ins):
        value, op, inversed = layer.u("fii")
        if op != 10006 or value != 0.0:
            raise NotImplementedError("operation %d with %g" % (op, value))
        return [(ins[0] != 0).astype(ins[0].dtype)]

    EVAL["QYNET_BROADCAST_BINARY"] = _sum
    EVAL["QYNET_CONST_BINARY"] = _not_zero
