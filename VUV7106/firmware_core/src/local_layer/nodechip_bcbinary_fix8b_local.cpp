// 8-bit broadcast binary kernel: operands scaled and shifted into 16 bits
// where their record asks for it, broadcast over lanes and axes of extent 1,
// one integer operation, then narrowing to the output type and ReLU.
#include "backend_kernels.h"
#include "binary_op_codes.h"
#include "int_binary_width.h"
#include "local_kernel_frame.h"

namespace {

void general_binary_int(uint32_t P, uint32_t A, uint32_t B, const dim4* shape, const dim4* As,
                        const dim4* Bs, data_type_t res_dtype, data_type_t A_dtype,
                        data_type_t B_dtype, int8_t shift, int binary_op) {
  typedef void (*int_fn)(uint32_t, uint32_t, uint32_t, const dim4*, const dim4*, const dim4*,
                         const dim4*, data_type_t, data_type_t, data_type_t, int8_t, ROUND_MODE,
                         bool);
  typedef void (*cmp_fn)(uint32_t, uint32_t, uint32_t, scalar32_t, const dim4*, const dim4*,
                         const dim4*, const dim4*, data_type_t, data_type_t);
  int_fn arith = nullptr;
  cmp_fn cmp = nullptr;
  switch (binary_op) {
    case BINARY_ADD:
      arith = tpu_bdc_int_add;
      break;
    case BINARY_SUB:
      arith = tpu_bdc_int_sub;
      break;
    case BINARY_MUL:
      arith = tpu_bdc_int_mul;
      break;
    case BINARY_GT:
      cmp = tpu_bdc_greater;
      break;
    case BINARY_GE:
      cmp = tpu_bdc_greater_equal;
      break;
    case BINARY_LT:
      cmp = tpu_bdc_less;
      break;
    case BINARY_LE:
      cmp = tpu_bdc_less_equal;
      break;
    case BINARY_EQ:
      cmp = tpu_bdc_equal;
      break;
    case BINARY_NE:
      cmp = tpu_bdc_not_equal;
      break;
    case BINARY_MAX:
    case BINARY_MIN:
      KERNEL_ASSERT(res_dtype == A_dtype && res_dtype == B_dtype &&
                    "min/max must have same data type");
      (binary_op == BINARY_MAX ? tpu_bdc_max : tpu_bdc_min)(P, A, B, shape, nullptr, As, Bs,
                                                            res_dtype);
      return;
    default:
      KERNEL_ASSERT(0 && "not supported binary type");
      return;
  }
  if (arith != nullptr) {
    arith(P, A, B, shape, nullptr, As, Bs, res_dtype, A_dtype, B_dtype, shift, ROUND_HALF_UP,
          int_arith_saturates(res_dtype, shift));
    return;
  }
  KERNEL_ASSERT(A_dtype == B_dtype && "cmp op input data type must be same");
  scalar32_t one;
  one.u32 = tpu_cast(1, res_dtype, DT_INT32, RM_HALF_AWAY_FROM_ZERO);
  cmp(P, A, B, one, shape, nullptr, As, Bs, res_dtype, A_dtype);
}

struct Operand {
  uint32_t addr;
  dim4 shape, stride;
  data_type_t dtype;
};

// Multiplies an 8-bit operand by its scale and shifts it right into a 16-bit
// copy in the buffer; returns the next free buffer position.
uint32_t prescale(Operand* x, uint32_t buffer, int scale, int rshift) {
  const data_type_t T = tpu_is_data_type_signed(x->dtype) || scale < 0 ? DT_INT16 : DT_UINT16;
  const data_type_t scale_dtype = scale < 0 ? DT_INT8 : DT_UINT8;
  scalar32_t s;
  s.u32 = tpu_cast(static_cast<uint32_t>(scale), scale_dtype, DT_INT32, RM_HALF_AWAY_FROM_ZERO);
  tpu_bdc_int_mul_C(buffer, x->addr, s, &x->shape, nullptr, &x->stride, T, x->dtype, scale_dtype,
                    static_cast<int8_t>(-rshift), ROUND_HALF_UP, true);
  x->addr = buffer;
  x->dtype = T;
  tpu_aligned_stride(&x->stride, tpu_npu_index(buffer), &x->shape, T);
  return buffer + static_cast<uint32_t>(x->stride.n * x->shape.n * 2);
}

}  // namespace

extern "C" void nodechip_bcbinary_fix8b_local(uint32_t A_addr, uint32_t B_addr, uint32_t Y_addr,
                                              uint32_t buffer_addr, const dim4* A_shape,
                                              const dim4* B_shape, int rshift_A, int rshift_B,
                                              int scale_A, int scale_B, int binary_op,
                                              data_type_t A_dtype, data_type_t B_dtype,
                                              data_type_t Y_dtype, bool A_is_coeff, bool B_is_coeff,
                                              bool if_relu, int relu_upper_limit) {
  const dim4 inA_shape = *A_shape, inB_shape = *B_shape;
  Operand a{A_addr, inA_shape, {}, A_dtype}, b{B_addr, inB_shape, {}, B_dtype};
  if (A_is_coeff)
    tpu_compact_stride(&a.stride, tpu_npu_index(A_addr), &inA_shape);
  else
    tpu_aligned_stride(&a.stride, tpu_npu_index(A_addr), &inA_shape, A_dtype);
  if (B_is_coeff)
    tpu_compact_stride(&b.stride, tpu_npu_index(B_addr), &inB_shape);
  else
    tpu_aligned_stride(&b.stride, tpu_npu_index(B_addr), &inB_shape, B_dtype);
  const dim4 Y_shape{inA_shape.n > inB_shape.n ? inA_shape.n : inB_shape.n,
                     inA_shape.c > inB_shape.c ? inA_shape.c : inB_shape.c,
                     inA_shape.h > inB_shape.h ? inA_shape.h : inB_shape.h,
                     inA_shape.w > inB_shape.w ? inA_shape.w : inB_shape.w};

  // Where the shifts apply: a 16-bit operand takes the other's shift at the
  // end; two 8-bit factors shift once after the product.
  const int size_A = tpu_data_type_size(A_dtype), size_B = tpu_data_type_size(B_dtype);
  int final_shift = 0, shift_A = rshift_A, shift_B = rshift_B;
  if (size_A == 1 && size_B == 2) {
    final_shift = rshift_A;
    shift_A = 0;
  } else if (size_A == 2 && size_B == 1) {
    final_shift = rshift_B;
    shift_B = 0;
  } else if (size_A == 1 && size_B == 1 && binary_op == BINARY_MUL) {
    final_shift = rshift_A + rshift_B;
    shift_A = shift_B = 0;
  }

  const int k = Y_shape.c < tpu_npu_num() ? Y_shape.c : tpu_npu_num();
  uint32_t next = buffer_addr;
  if (scale_A != 1 || shift_A != 0) next = prescale(&a, next, scale_A, shift_A);
  if (Y_shape.c != inA_shape.c) {
    KERNEL_ASSERT(inA_shape.c == 1 && "broadcast shape must be 1");
    local_bcast_one_channel(a.addr, &a.shape, &a.stride, k, a.dtype);
    a.stride.c = 0;
  }
  if (scale_B != 1 || shift_B != 0) next = prescale(&b, next, scale_B, shift_B);
  if (Y_shape.c != inB_shape.c) {
    KERNEL_ASSERT(inB_shape.c == 1 && "broadcast shape must be 1");
    local_bcast_one_channel(b.addr, &b.shape, &b.stride, k, b.dtype);
    b.stride.c = 0;
  }
  for (int i = 0; i < 4; ++i) {
    if (i == 1) continue;
    if (((const int*)&inA_shape)[i] != ((const int*)&Y_shape)[i]) {
      KERNEL_ASSERT(((int*)&inA_shape)[i] == 1 && "broadcast shape must be 1");
      ((int*)&a.stride)[i] = 0;
    }
    if (((const int*)&inB_shape)[i] != ((const int*)&Y_shape)[i]) {
      KERNEL_ASSERT(((int*)&inB_shape)[i] == 1 && "broadcast shape must be 1");
      ((int*)&b.stride)[i] = 0;
    }
  }

  // The operands as the operation reads them: a negative scale made one signed.
  const bool both_unsigned = !tpu_is_data_type_signed(a.dtype) && !tpu_is_data_type_signed(b.dtype);
  data_type_t R = Y_dtype;
  uint32_t P = Y_addr;
  if (!(both_unsigned || tpu_is_data_type_signed(Y_dtype) || binary_op >= 3)) {
    // A signed result into an unsigned output: in INT16, or INT32 where the
    // output's range passes INT16; an INT32 copy goes behind the prescaled
    // operands, which it would overwrite.
    R = int_binary_wide_bytes(tpu_data_type_size(Y_dtype), false) == 2 ? DT_INT16 : DT_INT32;
    P = R == DT_INT32 ? next : buffer_addr;
  } else if (both_unsigned && tpu_is_data_type_signed(Y_dtype) &&
             (binary_op == BINARY_ADD || binary_op == BINARY_MUL)) {
    // An unsigned sum or product cannot be written signed; it saturates in
    // the unsigned type of Y's width in place, and the cast clamps it to Y.
    const int y_size = tpu_data_type_size(Y_dtype);
    R = y_size == 1 ? DT_UINT8 : y_size == 2 ? DT_UINT16 : DT_UINT32;
  }
  general_binary_int(P, a.addr, b.addr, &Y_shape, &a.stride, &b.stride, R, a.dtype, b.dtype,
                     static_cast<int8_t>(-final_shift), binary_op);
  if (R != Y_dtype)
    tpu_bdc_cast(Y_addr, P, &Y_shape, nullptr, nullptr, Y_dtype, R, RM_HALF_AWAY_FROM_ZERO);
  if (if_relu) {
    if (tpu_is_data_type_signed(Y_dtype))
      tpu_bdc_relu(Y_addr, Y_addr, &Y_shape, nullptr, nullptr, Y_dtype);
    if (relu_upper_limit > 0) {
      scalar32_t lim;
      lim.u32 = tpu_cast(static_cast<uint32_t>(relu_upper_limit), Y_dtype, DT_INT32, ROUND_HALF_UP);
      tpu_bdc_min_C(Y_addr, Y_addr, lim, &Y_shape, nullptr, nullptr, Y_dtype);
    }
  }
}
