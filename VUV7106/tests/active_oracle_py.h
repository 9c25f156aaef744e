// Python text of the activation codes as PyTorch float64 expressions:
// ref(code, x, c) over the input tensor x and the coefficient list c.
#ifndef ACTIVE_ORACLE_PY_H_
#define ACTIVE_ORACLE_PY_H_

// Supplies reference values for activation functions as a Python script embedded in a C++ string.
// ref looks the code up in a table of lambdas and calls just the chosen one, so c is indexed only
// by entries that need it and may be empty for the others; a code without an entry raises
// KeyError. Entry 10 rounds halves away from zero: -2.5 becomes -1 * floor(3.0) = -3. Entry 31
// uses c[0] as offset and c[1] as slope before clamping to 0..1.
static const char kActiveRefPy[] = R"PY(
import torch
import torch.nn.functional as F
def ref(code, x, c):
    t = torch
    table = {
        0: lambda: t.tanh(x), 1: lambda: t.sigmoid(x), 3: lambda: t.exp(x),
        4: lambda: F.elu(x, c[0]), 5: lambda: t.sqrt(x), 6: lambda: x * x,
        7: lambda: t.rsqrt(x), 8: lambda: x.abs(), 9: lambda: t.log(x),
        10: lambda: t.sign(x) * t.floor(x.abs() + 0.5), 11: lambda: t.ceil(x),
        12: lambda: t.floor(x), 13: lambda: t.sin(x), 14: lambda: t.cos(x),
        15: lambda: t.isfinite(x).double(), 16: lambda: F.mish(x),
        17: lambda: x * t.sigmoid(c[0] * x), 18: lambda: F.hardswish(x),
        19: lambda: F.silu(x), 20: lambda: t.asin(x), 21: lambda: t.acos(x),
        22: lambda: t.asinh(x), 23: lambda: t.acosh(x), 24: lambda: t.atanh(x),
        25: lambda: t.sinh(x), 26: lambda: t.cosh(x), 27: lambda: t.tan(x),
        28: lambda: t.sign(x), 29: lambda: F.gelu(x), 30: lambda: t.erf(x),
        31: lambda: t.clamp(x * c[1] + c[0], 0, 1), 32: lambda: F.logsigmoid(x),
        # x past the threshold (beta x > threshold); a record without beta has
        # no threshold either, one with beta alone a zero threshold.
        33: lambda: (F.softplus(x, beta=c[0], threshold=c[1] if len(c) > 1 else 0.0)
                     if c and c[0] != 0 else F.softplus(x, threshold=float('inf'))),
        34: lambda: F.softsign(x),
    }
    return table[code]()
)PY";

#endif  // ACTIVE_ORACLE_PY_H_
