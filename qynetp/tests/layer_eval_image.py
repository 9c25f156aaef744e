"""numpy evaluators for layer_interpreter.py of the image layers the Darknet
front end emits: convolution, pooling, upsampling, crop, element-wise
sums, dropout and the YOLO output layer.

Records (offsets in the per-kind record, see qycompiler_layer_params.h):
  conv_param: int groups @0, kh @4, kw @8, dh @12, dw @16, pad_h @20, pad_h_after @24,
      pad_w @28, pad_w_after @32, stride_h @36, stride_w @40
  pool_param: int kh @0, kw @4, pad_h @8, pad_h_after @12, pad_w @16, pad_w_after @20,
      stride_h @24, stride_w @28, uint8 is_avg_pool @32
  upsample_param: int size @0
  eltwise_param: float bottom_coeff[8] @0, int op_code @32 (0 product, 1 weighted sum, 2 max)
  crop_param: int crop_offsets[4] @0
  yolo_param: int n @0, classes @4, coords @8, background @12, softmax @16
  conv_param: int use_winograd @44 (not evaluated here)
A convolution reads [input, weight, bias (out_c) when it has one]; the weight tensor is
recorded as (in_c / groups, out_c, kh, kw) but holds the builder's (out_c, in_c / groups,
kh, kw) array. Outputs take their recorded shapes.
"""

import numpy as np


def _out_shape(layer):
    return layer.shape(layer.outputs[0])


def _conv(layer, ins):
    g, kh, kw, dh, dw, ph, pha, pw, pwa, sh, sw = layer.u("11i")
    if layer.u("i", 44)[0]:
        raise NotImplementedError("Winograd weights")
    x = ins[0].astype(np.float64)
    n, c, _, _ = x.shape
    _, oc, oh, ow = _out_shape(layer)
    w = ins[1].astype(np.float64).reshape(oc, c // g, kh, kw)
    xp = np.pad(x, ((0, 0), (0, 0), (ph, pha), (pw, pwa)))
    y = np.zeros((n, oc, oh, ow))
    cg, og = c // g, oc // g
    for gi in range(g):
        xs = xp[:, gi * cg:(gi + 1) * cg]
        ws = w[gi * og:(gi + 1) * og]
        for i in range(kh):
            for j in range(kw):
                patch = xs[:, :, i * dh:i * dh + sh * (oh - 1) + 1:sh,
                           j * dw:j * dw + sw * (ow - 1) + 1:sw]
                y[:, gi * og:(gi + 1) * og] += np.einsum("nchw,oc->nohw", patch, ws[:, :, i, j])
    if len(ins) > 2:
        y += ins[2].astype(np.float64).reshape(1, oc, 1, 1)
    return [y.astype(np.float32)]


def _pool(layer, ins):
    kh, kw, ph, pha, pw, pwa, sh, sw = layer.u("8i")
    is_avg = layer.u("B", 32)[0]
    if is_avg:
        raise NotImplementedError("average pooling")
    x = ins[0].astype(np.float64)
    _, _, oh, ow = _out_shape(layer)
    xp = np.pad(x, ((0, 0), (0, 0), (ph, pha), (pw, pwa)), constant_values=-np.inf)
    y = np.full(x.shape[:2] + (oh, ow), -np.inf)
    for i in range(kh):
        for j in range(kw):
            y = np.maximum(y, xp[:, :, i:i + sh * (oh - 1) + 1:sh, j:j + sw * (ow - 1) + 1:sw])
    return [y.astype(np.float32)]


def _upsample(layer, ins):
    s = layer.u("i")[0]
    return [np.repeat(np.repeat(ins[0], s, axis=2), s, axis=3)]


def _eltwise(layer, ins):
    coeff = layer.u("8f")
    op = layer.u("i", 32)[0]
    xs = [a.astype(np.float64) for a in ins]
    if op == 0:
        y = np.prod(xs, axis=0)
    elif op == 1:
        y = sum(coeff[k] * xs[k] for k in range(len(xs)))
    elif op == 2:
        y = np.max(xs, axis=0)
    else:
        raise NotImplementedError("eltwise op %d" % op)
    return [y.astype(np.float32)]


def _crop(layer, ins):
    off = layer.u("4i")
    shape = _out_shape(layer)
    index = tuple(slice(o, o + s) for o, s in zip(off, shape))
    return [ins[0][index].copy()]


def _yolo(layer, ins):
    n, classes, coords, background, softmax = layer.u("5i")
    if softmax or background or coords != 4:
        raise NotImplementedError("region form of the YOLO layer")
    x = ins[0].astype(np.float64)
    b, c, h, w = x.shape
    y = x.reshape(b, n, 5 + classes, h, w).copy()
    # Darknet's YOLO layer: logistic on the centre and on every score.
    for k in [0, 1] + list(range(4, 5 + classes)):
        y[:, :, k] = 1.0 / (1.0 + np.exp(-y[:, :, k]))
    return [y.reshape(x.shape).astype(np.float32)]


EVAL = {
    "QYNET_CONV": _conv,
    "QYNET_POOL": _pool,
    "QYNET_UPSAMPLE": _upsample,
    "QYNET_ELTWISE": _eltwise,
    "QYNET_CROP": _crop,
    "QYNET_DROPOUT": lambda layer, ins: [ins[0].copy()],
    "QYNET_YOLO": _yolo,
}
