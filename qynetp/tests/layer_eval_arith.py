"""numpy evaluators of the element-wise layer kinds for layer_interpreter.py:
tensor-scalar and tensor-tensor binary layers, activations, ReLU and PReLU.

Records (offsets in the per-kind record, see qycompiler_layer_params.h):
  const_binary_param: float b_value @0, int binary_op @4, int inversed @8
  broadcast_binary_param: int binary_op @0
  active_param: int active_type @0, float coeffs[8] @12
  prelu_param: uint8 channel_shared @0, float shared_slope @4
  round_param: int round_mode @0 (ROUND_MODE_T: 6 toward zero, 9 down, ...)
The head's relu_upper_limit (offset 4 of the whole record) clamps ReLU and
PReLU outputs from above when it is positive.
"""

import math

import numpy as np

# Binary operation codes of the binary layers.
BINARY_ADD, BINARY_SUB, BINARY_MUL, BINARY_DIV, BINARY_MAX = 0, 1, 2, 3, 4
BINARY_MIN, BINARY_GT, BINARY_GE, BINARY_LT, BINARY_LE = 10000, 10001, 10002, 10003, 10004
BINARY_EQ, BINARY_NE, BINARY_SQUARED_DIFF, FLOOR_MOD, FLOOR_DIV = 10005, 10006, 10007, 10008, 10009

_ARITH = {
    BINARY_ADD: np.add,
    BINARY_SUB: np.subtract,
    BINARY_MUL: np.multiply,
    BINARY_DIV: np.divide,
    BINARY_MAX: np.maximum,
    BINARY_MIN: np.minimum,
    BINARY_SQUARED_DIFF: lambda a, b: (a - b) * (a - b),
    FLOOR_MOD: np.mod,
    FLOOR_DIV: np.floor_divide,
}
_COMPARE = {
    BINARY_GT: np.greater,
    BINARY_GE: np.greater_equal,
    BINARY_LT: np.less,
    BINARY_LE: np.less_equal,
    BINARY_EQ: np.equal,
    BINARY_NE: np.not_equal,
}


def binary(op, a, b):
    """a op b in the operands' type: float32 unless both are integers
    (integer division gives float32); comparisons give 1 or 0 in that type."""
    a = np.asarray(a)
    b = np.asarray(b)
    ints = np.issubdtype(a.dtype, np.integer) and np.issubdtype(b.dtype, np.integer)
    if op in _COMPARE:
        r = _COMPARE[op](a, b)
        return r.astype(np.int32 if ints else np.float32)
    if op not in _ARITH:
        raise NotImplementedError("binary operation %d" % op)
    if ints and op != BINARY_DIV:
        with np.errstate(divide="ignore"):
            return _ARITH[op](a.astype(np.int64), b.astype(np.int64)).astype(np.int32)
    with np.errstate(divide="ignore", invalid="ignore", over="ignore"):
        return _ARITH[op](a.astype(np.float32), b.astype(np.float32)).astype(np.float32)


def _const_binary(layer, ins):
    value, op, inversed = layer.u("fii")
    x = ins[0]
    # The record's scalar is a float; an integer tensor meets it as an integer
    # when it holds one.
    if np.issubdtype(x.dtype, np.integer) and float(value).is_integer():
        s = np.int32(value)
    else:
        s = np.float32(value)
    return [binary(op, s, x) if inversed else binary(op, x, s)]


def _broadcast_binary(layer, ins):
    op = layer.u("i")[0]
    return [binary(op, ins[0], ins[1])]


def _sigmoid(x):
    return (1.0 / (1.0 + np.exp(-x.astype(np.float64)))).astype(np.float32)


def _erf(x):
    return np.vectorize(math.erf, otypes=[np.float64])(x.astype(np.float64))


def _active(layer, ins):
    kind = layer.u("i")[0]
    c = layer.u("8f", 12)
    x = ins[0].astype(np.float32)
    d = x.astype(np.float64)
    with np.errstate(all="ignore"):
        table = {
            0: lambda: np.tanh(d),
            1: lambda: _sigmoid(x),
            2: lambda: np.maximum(d, 0.0),
            3: lambda: np.exp(d),
            4: lambda: np.where(d > 0, d, c[0] * (np.exp(d) - 1.0)),
            5: lambda: np.sqrt(d),
            6: lambda: d * d,
            7: lambda: 1.0 / np.sqrt(d),
            8: lambda: np.abs(d),
            9: lambda: np.log(d),
            10: lambda: np.round(d),
            11: lambda: np.ceil(d),
            12: lambda: np.floor(d),
            13: lambda: np.sin(d),
            14: lambda: np.cos(d),
            15: lambda: np.isfinite(d).astype(np.float64),
            16: lambda: d * np.tanh(np.log1p(np.exp(d))),
            17: lambda: d * _sigmoid(np.float32(c[0]) * x),
            18: lambda: d * np.clip(d + c[0], 0.0, c[1]) / c[2],
            19: lambda: d * _sigmoid(x),
            20: lambda: np.arcsin(d),
            21: lambda: np.arccos(d),
            22: lambda: np.arcsinh(d),
            23: lambda: np.arccosh(d),
            24: lambda: np.arctanh(d),
            25: lambda: np.sinh(d),
            26: lambda: np.cosh(d),
            27: lambda: np.tan(d),
            28: lambda: np.sign(d),
            29: lambda: 0.5 * d * (1.0 + _erf(d / math.sqrt(2.0))),
            30: lambda: _erf(d),
            31: lambda: np.clip(d * c[1] + c[0], 0.0, 1.0),
            32: lambda: -np.logaddexp(0.0, -d),
            33: lambda: np.where(d * c[0] > c[1], d, np.log1p(np.exp(d * c[0])) / c[0]),
            34: lambda: d / (1.0 + np.abs(d)),
            35: lambda: np.where(d > 0, d, c[0] * d),
        }
        if kind not in table:
            raise NotImplementedError("activation %d" % kind)
        return [np.asarray(table[kind]()).astype(np.float32)]


def _clamp_upper(layer, y):
    upper = layer.relu_upper_limit
    return np.minimum(y, np.float32(upper)) if upper > 0 else y


def _relu(layer, ins):
    x = ins[0]
    return [_clamp_upper(layer, np.maximum(x, np.zeros((), x.dtype)))]


def _prelu(layer, ins):
    x = ins[0].astype(np.float32)
    shared = layer.u("B")[0]
    if shared:
        slope = np.float32(layer.u("f", 4)[0])
    else:
        # Per-channel slopes: a coefficient tensor over axis 1.
        slope = ins[1].astype(np.float32).reshape((1, -1) + (1,) * (x.ndim - 2))
    return [_clamp_upper(layer, np.where(x > 0, x, slope * x).astype(np.float32))]


# Whole numbers by ROUND_MODE_T, in the input's type.
_ROUND = {
    0: lambda x: np.sign(x) * np.floor(np.abs(x) + 0.5),
    1: lambda x: np.floor(x + 0.5),
    2: lambda x: np.ceil(x - 0.5),
    3: np.rint,
    5: lambda x: np.sign(x) * np.ceil(np.abs(x) - 0.5),
    6: np.trunc,
    7: lambda x: np.sign(x) * np.ceil(np.abs(x)),
    8: np.ceil,
    9: np.floor,
}


def _round(layer, ins):
    mode = layer.u("i")[0]
    if mode not in _ROUND:
        raise NotImplementedError("round mode %d" % mode)
    x = np.asarray(ins[0])
    return [_ROUND[mode](x.astype(np.float64)).astype(x.dtype)]


EVAL = {
    "QYNET_ROUND": _round,
    "QYNET_CONST_BINARY": _const_binary,
    "QYNET_BROADCAST_BINARY": _broadcast_binary,
    "QYNET_ACTIVE": _active,
    "QYNET_RELU": _relu,
    "QYNET_PRELU": _prelu,
}
