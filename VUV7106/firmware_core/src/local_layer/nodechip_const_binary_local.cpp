// Float constant binary kernel: Y = A op C, or C op A when inversed.
#include "backend_kernels.h"
#include "binary_op_codes.h"
#include "local_kernel_frame.h"

namespace {

// Picks an engine routine from the operator code, runs it from A to Y, and then applies ReLU and
// an upper limit in place on Y. The constant, the comparison's true value and the limit pass
// through float_in, which turns FP32 bits into the tensor's type. Division is the exception: it
// hands the engine the plain float.
uint32_t float_in(float v, data_type_t dtype) {
  scalar32_t s;
  s.f32 = v;
  return tpu_cast(s.u32, dtype, DT_FP32, RM_HALF_AWAY_FROM_ZERO);
}

}  // namespace

extern "C" void nodechip_const_binary_fp_local(uint32_t A_addr, uint32_t Y_addr, const dim4* shape,
                                               bool inversed, int binary_op, data_type_t dtype,
                                               float B_const_val, float relu_upper_limit,
                                               bool if_relu) {
  typedef void (*tc_fn)(uint32_t, uint32_t, scalar32_t, const dim4*, const dim4*, const dim4*,
                        data_type_t);
  typedef void (*cmp_fn)(uint32_t, uint32_t, scalar32_t, scalar32_t, const dim4*, const dim4*,
                         const dim4*, data_type_t, data_type_t);
  scalar32_t C;
  C.u32 = float_in(B_const_val, dtype);
  tc_fn tc = nullptr;
  cmp_fn cmp = nullptr;
  switch (binary_op) {
    case BINARY_ADD: tc = tpu_bdc_fp_add_C; break;
    // Subtraction and division are the operators that look at inversed to choose a routine; the
    // other arithmetic ones give the same result in either order.
    case BINARY_SUB: tc = inversed ? tpu_bdc_fp_C_sub : tpu_bdc_fp_sub_C; break;
    case BINARY_MUL: tc = tpu_bdc_fp_mul_C; break;
    case BINARY_MAX: tc = tpu_bdc_max_C; break;
    case BINARY_MIN: tc = tpu_bdc_min_C; break;
    case BINARY_GT: cmp = tpu_bdc_greater_C; break;
    case BINARY_GE: cmp = tpu_bdc_greater_equal_C; break;
    case BINARY_LT: cmp = tpu_bdc_less_C; break;
    case BINARY_LE: cmp = tpu_bdc_less_equal_C; break;
    case BINARY_EQ: cmp = tpu_bdc_equal_C; break;
    case BINARY_NE: cmp = tpu_bdc_not_equal_C; break;
    // Both pointers stay null for division, which sends it to the last branch below.
    case BINARY_DIV: break;
    default:
      KERNEL_ASSERT(0 && "not supported binary type");
      return;
  }
  if (tc != nullptr) {
    tc(Y_addr, A_addr, C, shape, nullptr, nullptr, dtype);
  } else if (cmp != nullptr) {
    KERNEL_ASSERT(inversed == 0);
    if (inversed) return;
    scalar32_t one;
    // True is written as 1.0 in the tensor's own type, since Y shares dtype with A.
    one.u32 = float_in(1.0f, dtype);
    cmp(Y_addr, A_addr, C, one, shape, nullptr, nullptr, dtype, dtype);
  } else {
    // The divide sequence works on 32-bit floats only.
    KERNEL_ASSERT(dtype == DT_FP32);
    if (dtype != DT_FP32) return;
    (inversed ? tpu_bdc_fp32_C_div : tpu_bdc_fp32_div_C)(Y_addr, A_addr, shape, nullptr, nullptr,
                                                         B_const_val);
  }
  if (if_relu) {
    tpu_bdc_relu(Y_addr, Y_addr, shape, nullptr, nullptr, dtype);
    // A limit of 0 or less leaves the rectified result without an upper bound.
    if (relu_upper_limit > 0.0f) {
      scalar32_t lim;
      lim.u32 = float_in(relu_upper_limit, dtype);
      tpu_bdc_min_C(Y_addr, Y_addr, lim, shape, nullptr, nullptr, dtype);
    }
  }
}
