// The chip's float adder tree: the fixed-point reduction that its convolution,
// matrix-multiply and tensor-arithmetic units use to sum binary32 values.
#ifndef CMODEL_ADDTREE_H_
#define CMODEL_ADDTREE_H_

#ifdef __cplusplus
extern "C" {
#endif

// Most values one tree sums.
#define FLOAT_ADDTREE_MAX_NUM 32

// Sum of count (0..32) binary32 values, bit-exact to the chip: operands are
// aligned to the largest exponent with truncation, added exactly, and the
// total is rounded once to nearest even. The result does not depend on the
// order of the values.
float float_addtree(const float* values, int count);

#ifdef __cplusplus
}

#include <cstdint>

// The tree's last step, for callers that align and add the operands
// themselves (the vectorised convolution core): the special values first,
// then the exact fixed-point sum (one guard bit, aligned to the largest
// exponent emax) rounded once.
float float_addtree_finish(int32_t sum, uint32_t emax, bool has_nan, bool has_pos_inf,
                           bool has_neg_inf);
#endif

#endif  // CMODEL_ADDTREE_H_
