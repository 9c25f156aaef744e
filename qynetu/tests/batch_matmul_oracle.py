"""Models of the batched matrix product of two operands plus an optional bias.

usage: batch_matmul_oracle.py CASES.json RESULTS.json
Each case: "kind" ("int", "f32" or "f16"), operands "a" and "b" and an
optional "bias" (each {"shape": [...], "v": [...]}, shapes as stored: numpy
and torch broadcast the leading axes), and for "int" the requantisation
fields "mul", "rshift", "zp", "lo", "hi".
- int: the int64 sum of the 8-bit products plus the bias, wrapped to 32
  bits, times mul (64 bits), shifted right by rshift rounding halves up (the
  shift is kept as its negation in 8 signed bits: a negative one shifts left,
  one past 63 acts as 63), plus zp, saturated to [lo, hi].
- f32: torch.matmul (+ bias) in single precision.
- f16: the sum in half precision, bias first, then each product rounded to
  half and each addition rounded to half, in k order (numpy computes half
  operations in single precision and rounds the result); results as bits.
"""
import json
import sys

import numpy as np


def arr(c, key, dtype):
    return np.array(c[key]["v"], dtype=dtype).reshape(c[key]["shape"])


def int_case(c):
    a, b = arr(c, "a", np.int64), arr(c, "b", np.int64)
    acc = np.matmul(a, b)
    if c.get("bias") is not None:
        acc = acc + arr(c, "bias", np.int64).reshape(-1)
    acc = ((acc + 2**31) % 2**32) - 2**31
    v = acc * np.int64(c["mul"])
    s = ((-c["rshift"] + 128) % 256) - 128
    if s >= 0:
        v = v << s
    else:
        n = min(-s, 63)
        v = (v + (np.int64(1) << (n - 1))) >> n
    v = np.clip(v, -(2**62), 2**62) + c["zp"]
    return [int(x) for x in np.clip(v, c["lo"], c["hi"]).ravel()]


def f32_case(c):
    import torch

    a = torch.tensor(arr(c, "a", np.float32))
    b = torch.tensor(arr(c, "b", np.float32))
    y = torch.matmul(a, b)
    if c.get("bias") is not None:
        y = y + torch.tensor(arr(c, "bias", np.float32)).reshape(-1)
    return [float(x) for x in y.numpy().ravel()]


def f16_case(c):
    a, b = arr(c, "a", np.float16), arr(c, "b", np.float16)
    shape = np.broadcast_shapes(a.shape[:-2], b.shape[:-2]) + (a.shape[-2], b.shape[-1])
    y = np.zeros(shape, dtype=np.float16)
    if c.get("bias") is not None:
        y = y + arr(c, "bias", np.float16).reshape(-1)
    for k in range(a.shape[-1]):
        y = y + a[..., :, k:k + 1] * b[..., k:k + 1, :]
    assert y.dtype == np.float16
    return [int(x) for x in y.view(np.uint16).ravel()]


# numpy's half arithmetic is the model of the f16 cases: a tie rounds to even.
assert np.float16(1) + np.float16(2**-11) == np.float16(1)
assert np.float16(1) + np.float16(3 * 2**-11) == np.float16(1 + 2**-9)

kinds = {"int": int_case, "f32": f32_case, "f16": f16_case}
cases = json.load(open(sys.argv[1]))
json.dump([kinds[c["kind"]](c) for c in cases], open(sys.argv[2], "w"))
