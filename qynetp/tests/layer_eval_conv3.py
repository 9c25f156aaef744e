"""numpy evaluators for layer_interpreter.py of the layer kinds that the
softmax-like, padding, resampling, recurrent and embedding converters emit.
Each follows the PyTorch operator the converter maps onto the layer, so that
comparing with torch checks what the converter recorded.

Records (offsets in layer_param_u, from qycompiler_layer_params.h):
  softmax_param: int softmax_dim @0, begin_axis @4, end_axis @8, uint8 log @12
  glu_param: int split_dim @0 (already counted from the front)
  cumsum_param: int dim @0
  pad_param: int paddings[4][2] @0, float pad_val @32, int pad_mode @36
  pad3d_param: int paddings[5][2] @0, float pad_val @40, int pad_mode @44
    pad_mode 0 constant, 1 reflect, 2 symmetric (the edge repeated);
    row d pads dimension d
  depth2space_param: int block_sizes[2] @0, in_is_nchw @8, is_inversed @12,
    out_is_nchw @16, is_crd @20 (column-row-depth: PyTorch's pixel shuffle;
    else depth-column-row, TensorFlow's order); NHWC data on either side is
    moved through NCHW
  unfold_param: int axis @0, size @4, step @8
  interp_param: int shape_is_fixed @0, align_corners @48, platform_sp @56
    (the method: 4 bilinear, 5 nearest as PyTorch computes it from the
    input and output sizes); the target shape is input 1 unless fixed
  pytorch_lstm_param (GRU and LSTM): uint8 bias @0, bidirection @1,
    batch_first @2, int num_layers @4
CPU block of op 45 (embedding bag): int rows, width, mode (0 sum, 1 mean, 2 max).
CPU block of op 60 (integer cumsum): int axis, dtype.
"""

import numpy as np


def _softmax(layer, ins):
    axis = layer.u("i", 4)[0]
    log = layer.u("B", 12)[0] != 0
    x = ins[0].astype(np.float64)
    shifted = x - np.max(x, axis=axis, keepdims=True)
    lse = np.log(np.sum(np.exp(shifted), axis=axis, keepdims=True))
    return [shifted - lse if log else np.exp(shifted - lse)]


def _glu(layer, ins):
    a, b = np.split(ins[0].astype(np.float64), 2, axis=layer.u("i")[0])
    return [a / (1.0 + np.exp(-b))]


# The sums wrap as INT32 additions do.
def _cpu_cumsum(layer, ins):
    axis, _ = layer.cpu("ii")
    return [np.cumsum(np.asarray(ins[0]).astype(np.int64), axis=axis).astype(np.int32)]


def _cumsum(layer, ins):
    x = np.asarray(ins[0])
    if np.issubdtype(x.dtype, np.integer):
        return [np.cumsum(x.astype(np.int64), axis=layer.u("i")[0]).astype(np.int32)]
    return [np.cumsum(x.astype(np.float64), axis=layer.u("i")[0])]


def _pad(rows, value, mode, x):
    pairs = [tuple(rows[d]) for d in range(x.ndim)]
    if mode == 0:
        return np.pad(x, pairs, mode="constant", constant_values=value)
    if mode == 1:
        return np.pad(x, pairs, mode="reflect")
    if mode == 2:
        return np.pad(x, pairs, mode="symmetric")
    raise NotImplementedError("pad mode %d" % mode)


def _pad4(layer, ins):
    p = layer.u("8i")
    rows = [p[2 * d:2 * d + 2] for d in range(4)]
    return [_pad(rows, layer.u("f", 32)[0], layer.u("i", 36)[0], ins[0])]


def _pad5(layer, ins):
    p = layer.u("10i")
    rows = [p[2 * d:2 * d + 2] for d in range(5)]
    return [_pad(rows, layer.u("f", 40)[0], layer.u("i", 44)[0], ins[0])]


def _depth2space(layer, ins):
    bh, bw, in_nchw, inversed, out_nchw, crd = layer.u("6i")
    x = ins[0] if in_nchw else np.transpose(ins[0], (0, 3, 1, 2))
    y = _depth2space_nchw(x, bh, bw, inversed, crd)
    return [y if out_nchw else np.ascontiguousarray(np.transpose(y, (0, 2, 3, 1)))]


def _depth2space_nchw(x, bh, bw, inversed, crd):
    n, c, h, w = x.shape
    if not inversed:
        oc = c // (bh * bw)
        blocks = (n, oc, bh, bw, h, w) if crd else (n, bh, bw, oc, h, w)
        order = (0, 1, 4, 2, 5, 3) if crd else (0, 3, 4, 1, 5, 2)
        return x.reshape(blocks).transpose(order).reshape(n, oc, h * bh, w * bw)
    y = x.reshape(n, c, h // bh, bh, w // bw, bw)
    order = (0, 1, 3, 5, 2, 4) if crd else (0, 3, 5, 1, 2, 4)
    return y.transpose(order).reshape(n, c * bh * bw, h // bh, w // bw)


def _unfold(layer, ins):
    axis, size, step = layer.u("3i")
    x = ins[0]
    axis = axis + x.ndim if axis < 0 else axis
    windows = np.lib.stride_tricks.sliding_window_view(x, size, axis=axis)
    index = [slice(None)] * windows.ndim
    index[axis] = slice(None, None, step)
    return [np.ascontiguousarray(windows[tuple(index)])]


def _source_index(out_size, in_size, align, half_pixel=True):
    """Per output index: the two source indices and the second one's weight.
    Without align, the half-pixel rule or (half_pixel False) the asymmetric
    one: source = output * in / out."""
    dst = np.arange(out_size, dtype=np.float64)
    if align:
        src = dst * ((in_size - 1) / (out_size - 1) if out_size > 1 else 0.0)
    elif half_pixel:
        src = np.maximum((dst + 0.5) * in_size / out_size - 0.5, 0.0)
    else:
        src = np.minimum(dst * in_size / out_size, in_size - 1.0)
    low = np.minimum(np.floor(src).astype(np.int64), in_size - 1)
    high = np.minimum(low + 1, in_size - 1)
    return low, high, src - low


def _interp(layer, ins):
    """Resize codes: 0 bilinear with corners kept, 1 bilinear asymmetric,
    4 bilinear half-pixel (corners kept with align_corners), 2 and 5
    nearest (source = floor(output * in / out))."""
    fixed = layer.u("i")[0]
    align = layer.u("i", 48)[0] != 0
    method = layer.u("i", 56)[0]
    x = ins[0].astype(np.float64)
    shape = layer.u("8i", 8)[:4] if fixed else tuple(int(v) for v in np.ravel(ins[1]))
    oh, ow = shape[2], shape[3]
    h, w = x.shape[2], x.shape[3]
    if method in (2, 5):
        rows = np.minimum(np.floor(np.arange(oh) * (h / oh)).astype(np.int64), h - 1)
        cols = np.minimum(np.floor(np.arange(ow) * (w / ow)).astype(np.int64), w - 1)
        return [x[:, :, rows][:, :, :, cols]]
    if method not in (0, 1, 4):
        raise NotImplementedError("interpolation method %d" % method)
    align = align or method == 0
    r0, r1, ry = _source_index(oh, h, align, method != 1)
    c0, c1, cx = _source_index(ow, w, align, method != 1)
    top = x[:, :, r0] * (1 - ry)[:, None] + x[:, :, r1] * ry[:, None]
    return [top[:, :, :, c0] * (1 - cx) + top[:, :, :, c1] * cx]


def _sigmoid(x):
    return 1.0 / (1.0 + np.exp(-x))


def _recurrent(layer, ins, gates):
    """PyTorch's multi-layer GRU (3 gates) or LSTM (4 gates) over the packed
    weights: per layer, the forward then the reverse direction; per
    direction the G transposed [in, H] blocks of W_ih, then the G transposed
    [H, H] blocks of W_hh. Biases per layer and direction: b_ih, b_hh."""
    has_bias, bidir, batch_first = layer.u("3B")
    num_layers = layer.u("i", 4)[0]
    lstm = gates == 4
    x = ins[0].astype(np.float64)
    h0 = ins[1].astype(np.float64)
    c0 = ins[2].astype(np.float64) if lstm else None
    k = 3 if lstm else 2
    weights = ins[k].astype(np.float64).ravel()
    biases = ins[k + 1].astype(np.float64).ravel() if has_bias else None
    if batch_first:
        x = x.transpose(1, 0, 2)
    dirs = 2 if bidir else 1
    hidden = h0.shape[2]
    steps = x.shape[0]
    w_at = 0
    b_at = 0
    hy, cy = [], []
    for layer_index in range(num_layers):
        width = x.shape[2]
        outs = []
        for d in range(dirs):
            wih = weights[w_at:w_at + gates * width * hidden].reshape(gates, width, hidden)
            w_at += gates * width * hidden
            whh = weights[w_at:w_at + gates * hidden * hidden].reshape(gates, hidden, hidden)
            w_at += gates * hidden * hidden
            if has_bias:
                bih = biases[b_at:b_at + gates * hidden].reshape(gates, hidden)
                bhh = biases[b_at + gates * hidden:b_at + 2 * gates * hidden].reshape(gates, hidden)
                b_at += 2 * gates * hidden
            else:
                bih = bhh = np.zeros((gates, hidden))
            s = layer_index * dirs + d
            h = h0[s]
            c = c0[s] if lstm else None
            seq = [None] * steps
            order = range(steps) if d == 0 else range(steps - 1, -1, -1)
            for t in order:
                gi = [x[t] @ wih[g] + bih[g] for g in range(gates)]
                gh = [h @ whh[g] + bhh[g] for g in range(gates)]
                if lstm:
                    i = _sigmoid(gi[0] + gh[0])
                    f = _sigmoid(gi[1] + gh[1])
                    g = np.tanh(gi[2] + gh[2])
                    o = _sigmoid(gi[3] + gh[3])
                    c = f * c + i * g
                    h = o * np.tanh(c)
                else:
                    r = _sigmoid(gi[0] + gh[0])
                    z = _sigmoid(gi[1] + gh[1])
                    n = np.tanh(gi[2] + r * gh[2])
                    h = (1.0 - z) * n + z * h
                seq[t] = h
            outs.append(np.stack(seq))
            hy.append(h)
            cy.append(c)
        x = np.concatenate(outs, axis=2)
    y = x.transpose(1, 0, 2) if batch_first else x
    if lstm:
        return [y, np.stack(hy), np.stack(cy)]
    return [y, np.stack(hy)]


def _embedding_bag(layer, ins):
    rows, width, mode = layer.cpu("3i")
    table = ins[0].reshape(rows, width).astype(np.float64)
    index = np.asarray(ins[1]).astype(np.int64).ravel()
    offsets = np.asarray(ins[2]).astype(np.int64).ravel()
    bounds = list(offsets) + [len(index)]
    out = np.zeros((len(offsets), width))
    for b in range(len(offsets)):
        picked = table[index[bounds[b]:bounds[b + 1]]]
        if len(picked) == 0:
            continue
        out[b] = [picked.sum(0), picked.mean(0), picked.max(0)][mode]
    return [out]


EVAL = {
    "QYNET_SOFTMAX": _softmax,
    "QYNET_GLU": _glu,
    "QYNET_CUMSUM": _cumsum,
    "QYNET_PAD": _pad4,
    "QYNET_PAD3D": _pad5,
    "QYNET_DEPTH2SPACE": _depth2space,
    "QYNET_UNFOLD": _unfold,
    "QYNET_INTERP": _interp,
    "QYNET_GRU": lambda layer, ins: _recurrent(layer, ins, 3),
    "QYNET_PYTORCH_LSTM": lambda layer, ins: _recurrent(layer, ins, 4),
    "QYNET_CPU/45": _embedding_bag,
    "QYNET_CPU/60": _cpu_cumsum,
}
