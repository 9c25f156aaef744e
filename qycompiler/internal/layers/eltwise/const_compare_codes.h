// Integer comparisons with a constant, read as the set of operand codes they
// select after the const-binary rescaling (times a scale other than 1,
// saturated to 16 bits, then shifted right rounding half up).
#ifndef QYCOMPILER_LAYERS_CONST_COMPARE_CODES_H_
#define QYCOMPILER_LAYERS_CONST_COMPARE_CODES_H_

#include "qycompiler_defs.h"

namespace qycompiler {

// One comparison of the unscaled operand with a constant of its own type.
struct compare_form {
  int op;
  int value;
};

// True when `in` is an 8- or 16-bit integer type and one comparison with a
// constant of that type selects the same codes as `op` with `b` (inversed:
// the constant on the left) after the rescaling; that comparison goes to *f.
// A NaN constant compares as in float: only "not equal" holds.
bool single_compare_form(DATA_TYPE_T in, int op, double b, int inversed, int scale, int rshift,
                         compare_form* f);

// An equality (or inequality) that holds on a run of several codes inside
// the type (or outside such a run): no single comparison selects it, but the
// two comparisons that bound the run do.
bool compare_needs_two_bounds(DATA_TYPE_T in, int op, double b, int inversed, int scale,
                              int rshift);

// The type in which the binary kernels read integer operand k of two: one
// with a scale other than 1, or a shift applied before the operation (not
// the shift of an 8-bit operand against a 16-bit one, applied at the end),
// is first widened to 16 bits, signed when it or its scale is.
DATA_TYPE_T binary_operand_kernel_dtype(const DATA_TYPE_T dtype[2], const int scale[2],
                                        const int shift[2], int k);

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_CONST_COMPARE_CODES_H_
