// float64 numpy references of the special functions and activations. Each
// case directory holds params.txt (fn: the function's code), x.bin and, for
// the two-tensor power, y.bin (float32); ref.bin receives float64 values.
#ifndef KERNEL_SFU_ORACLE_PY_H_
#define KERNEL_SFU_ORACLE_PY_H_

// Computes the float64 values against which the kernels' float32 results are measured. The script
// visits the case directories in sorted order, picks a formula from REF by the case's fn number
// and writes the results to ref.bin. The position in REF is the code that fn_cases uses, so a new
// formula belongs at the end; an insertion would shift the later codes. log_c and clip_exp repeat
// the kernels' clamps, so the log of 0 is ln 2^-125, about -86.64. The text uses np, os, params
// and rd without defining them, so whatever runs it has to supply them.
static const char kSfuOracle[] = R"PY(
import math
erf = np.vectorize(math.erf)
TINY = 2.0 ** -125  # the clamp of log

def clip_exp(x):
    return np.exp(np.clip(x, -103.0, 88.0))

def log_c(x):
    return np.log(np.maximum(x, TINY))

def sigmoid(x):
    return 1.0 / (1.0 + np.exp(-x))

def softplus(x, b):
    return np.logaddexp(0.0, b * x) / b

REF = [
    lambda x, y: 1.0 / np.sqrt(x),                        # 0 rsqrt
    lambda x, y: np.sqrt(x),                              # 1 sqrt
    lambda x, y: clip_exp(x),                             # 2 exp
    lambda x, y: clip_exp(x) - 1.0,                       # 3 expm1
    lambda x, y: log_c(x),                                # 4 log
    lambda x, y: log_c(x) / np.log(10.0),                 # 5 logx 10
    lambda x, y: log_c(1.0 + x),                          # 6 log1p
    lambda x, y: 1.0 / x,                                 # 7 reciprocal
    lambda x, y: 1.0 / x,                                 # 8 compensated reciprocal
    lambda x, y: np.power(x, y),                          # 9 pow
    lambda x, y: np.power(x, 2.5),                        # 10 pow_C
    lambda x, y: np.power(3.0, x),                        # 11 C_pow
    lambda x, y: np.where(x > 0, x, 0.5 * np.expm1(x)),   # 12 elu 0.5
    lambda x, y: 1.0507009873554805 * np.where(x > 0, x, 1.6732632423543772 * np.expm1(x)),  # 13 selu
    lambda x, y: sigmoid(x),                              # 14 sigmoid
    lambda x, y: np.clip(0.2 * x + 0.5, 0.0, 1.0),        # 15 hsigmoid
    lambda x, y: x * sigmoid(1.5 * x),                    # 16 swish 1.5
    lambda x, y: x * sigmoid(x),                          # 17 silu
    lambda x, y: x * np.tanh(np.logaddexp(0.0, x)),       # 18 mish
    lambda x, y: softplus(x, 1.0),                        # 19 softplus
    lambda x, y: softplus(x, 2.0),                        # 20 softplus beta 2
    lambda x, y: x / (1.0 + np.abs(x)),                   # 21 softsign
    lambda x, y: -np.logaddexp(0.0, -x),                  # 22 log_sigmoid
    lambda x, y: erf(x),                                  # 23 erf
    lambda x, y: 1.0 - erf(x),                            # 24 erfc
    lambda x, y: 0.5 * x * (1.0 + erf(x / np.sqrt(2.0))), # 25 gelu
    lambda x, y: 0.5 * x * (1.0 + np.tanh(np.sqrt(2.0 / np.pi) * (x + 0.044715 * x ** 3))),  # 26
    lambda x, y: np.sinh(x),                              # 27 sinh
    lambda x, y: np.cosh(x),                              # 28 cosh
    lambda x, y: np.tanh(x),                              # 29 tanh
    lambda x, y: np.arcsinh(x),                           # 30 arcsinh
    lambda x, y: np.arccosh(x),                           # 31 arccosh
    lambda x, y: np.arctanh(x),                           # 32 arctanh
    lambda x, y: np.sin(x),                               # 33 sin
    lambda x, y: np.cos(x),                               # 34 cos
    lambda x, y: np.tan(x),                               # 35 tan
    lambda x, y: 1.0 / np.tan(x),                         # 36 cot
    lambda x, y: np.arcsin(x),                            # 37 arcsin
    lambda x, y: np.arccos(x),                            # 38 arccos
    lambda x, y: np.log2(np.maximum(x, TINY)),            # 39 logx 2
]

for name in sorted(os.listdir('.')):
    if not name.startswith('case'):
        continue
    p = params(name)
    x = rd(name, 'x.bin', np.float32).astype(np.float64)
    y = rd(name, 'y.bin', np.float32).astype(np.float64) if p['two'] else None
    with np.errstate(all='ignore'):
        r = REF[p['fn']](x, y)
    np.asarray(r, dtype=np.float64).tofile(os.path.join(name, 'ref.bin'))
)PY";

#endif  // KERNEL_SFU_ORACLE_PY_H_
