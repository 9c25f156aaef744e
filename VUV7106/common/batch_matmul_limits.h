// The batch matmul kernels' operand forms, one definition for the kernels'
// assertions (nodechip_batch_matmul_local.cpp, nodechip_batch_matmul.cpp)
// and for the compiler's batch matmul layer, which refuses another form
// when the layers are grouped, naming the node: a transposed left operand
// has code only beside a transposed right one, and the right-transposed
// product cannot accumulate into its output.
#ifndef BATCH_MATMUL_LIMITS_H_
#define BATCH_MATMUL_LIMITS_H_

namespace batch_matmul_limits {

inline constexpr bool trans_fits(bool L_trans, bool R_trans) { return R_trans || !L_trans; }

inline constexpr bool accumulate_fits(bool L_trans, bool R_trans, bool result_add) {
  return !(R_trans && !L_trans && result_add);
}

// The FP32 global kernel (nodechip_batch_matmul_float asserts each part)
// multiplies plain FP32 matrices, the right one transposed or not: no
// transposed left operand, no h axis as batch.
inline constexpr bool fp32_form_fits(bool L_trans, bool hdim_is_batch) {
  return !L_trans && !hdim_is_batch;
}

}  // namespace batch_matmul_limits

#endif  // BATCH_MATMUL_LIMITS_H_
