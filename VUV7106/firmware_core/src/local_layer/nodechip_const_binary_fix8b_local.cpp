// Integer constant binary kernel: A (scaled into 16 bits first when its
// scale is not 1) with an integer constant, the result shifted right by
// rshift_A.
#include "backend_kernels.h"
#include "binary_op_codes.h"
#include "int_binary_width.h"
#include "local_kernel_frame.h"

// Scales the operand if needed, runs one engine operation against the constant, then rectifies and
// limits Y in place. The operator code selects a comparison pointer or an arithmetic pointer, and
// the matching call follows the switch. Minimum and maximum run inside the switch and leave both
// pointers null, so they go straight on to the rectifying step. The buffer can hold the scaled
// operand, the widened result or both.
extern "C" void nodechip_const_binary_fix8b_local(uint32_t A_addr, uint32_t Y_addr,
                                                  uint32_t buffer_addr, const dim4* shape,
                                                  int rshift_A, int scale_A, int B_const_val,
                                                  bool inversed, int binary_op, data_type_t A_dtype,
                                                  data_type_t B_dtype, data_type_t Y_dtype,
                                                  bool if_relu, int relu_upper_limit) {
  // A and P name the current operand and its type; scaling moves both to the buffer copy, so later
  // steps must use these and not A_addr and A_dtype.
  uint32_t A = A_addr;
  data_type_t P = A_dtype;
  if (scale_A != 1) {
    // The product is signed if either factor can be negative: a UINT8 200 times -3 gives -600 and
    // needs INT16, while 200 times 3 gives 600 and goes to UINT16.
    const data_type_t T = tpu_is_data_type_signed(A_dtype) || scale_A < 0 ? DT_INT16 : DT_UINT16;
    const data_type_t scale_dtype = scale_A < 0 ? DT_INT8 : DT_UINT8;
    scalar32_t s;
    s.u32 = tpu_cast(static_cast<uint32_t>(scale_A), scale_dtype, DT_INT32, RM_HALF_AWAY_FROM_ZERO);
    tpu_bdc_int_mul_C(buffer_addr, A_addr, s, shape, nullptr, nullptr, T, A_dtype, scale_dtype, 0,
                      ROUND_HALF_UP, true);
    A = buffer_addr;
    P = T;
  }
  scalar32_t C;
  C.u32 = tpu_cast(static_cast<uint32_t>(B_const_val), B_dtype, DT_INT32, RM_HALF_AWAY_FROM_ZERO);
  // The engine calls take a right shift as a negative number, so rshift_A = 3 becomes -3.
  const int8_t shift = static_cast<int8_t>(-rshift_A);

  typedef void (*cmp_fn)(uint32_t, uint32_t, scalar32_t, scalar32_t, const dim4*, const dim4*,
                         const dim4*, data_type_t, data_type_t);
  typedef void (*int_fn)(uint32_t, uint32_t, scalar32_t, const dim4*, const dim4*, const dim4*,
                         data_type_t, data_type_t, data_type_t, int8_t, ROUND_MODE, bool);
  cmp_fn cmp = nullptr;
  int_fn arith = nullptr;
  switch (binary_op) {
    case BINARY_GT:
      cmp = tpu_bdc_greater_C;
      break;
    case BINARY_GE:
      cmp = tpu_bdc_greater_equal_C;
      break;
    case BINARY_LT:
      cmp = tpu_bdc_less_C;
      break;
    case BINARY_LE:
      cmp = tpu_bdc_less_equal_C;
      break;
    case BINARY_EQ:
      cmp = tpu_bdc_equal_C;
      break;
    case BINARY_NE:
      cmp = tpu_bdc_not_equal_C;
      break;
    case BINARY_ADD:
      arith = tpu_bdc_int_add_C;
      break;
    case BINARY_SUB:
      arith = inversed ? tpu_bdc_int_C_sub : tpu_bdc_int_sub_C;
      break;
    case BINARY_MUL:
      arith = tpu_bdc_int_mul_C;
      break;
    case BINARY_MIN:
    case BINARY_MAX: {
      // A constant past the operand's range (which the cast below would
      // saturate) is the result everywhere when it is the one selected:
      // below the range for a minimum, above it for a maximum.
      int64_t v = 0;
      if (int_select_is_constant(binary_op == BINARY_MIN, B_const_val, tpu_data_type_size(P),
                                 tpu_is_data_type_signed(P), rshift_A, &v)) {
        // The clamp works in 64 bits so that the bounds of a 32-bit output do not overflow. For an
        // INT8 output the ends are -128 and 127, so v = -200 is stored as -128.
        const int ybits = 8 * tpu_data_type_size(Y_dtype);
        const bool y_signed = tpu_is_data_type_signed(Y_dtype);
        const int64_t ylo = y_signed ? -(int64_t{1} << (ybits - 1)) : 0,
                      yhi = y_signed ? (int64_t{1} << (ybits - 1)) - 1 : (int64_t{1} << ybits) - 1;
        v = v < ylo ? ylo : v > yhi ? yhi : v;
        scalar32_t y;
        y.u32 = tpu_cast(static_cast<uint32_t>(static_cast<int32_t>(v)), Y_dtype, DT_INT32,
                         RM_HALF_AWAY_FROM_ZERO);
        tpu_bdc_set_C(Y_addr, y, shape, nullptr, Y_dtype);
        break;
      }
      // Elements of equal size go to Y and are cast there in place, for example INT8 to UINT8;
      // other sizes pass through the buffer.
      const uint32_t D =
          tpu_data_type_size(P) == tpu_data_type_size(Y_dtype) ? Y_addr : buffer_addr;
      scalar32_t m;
      // Saturating suits the constants left here: a minimum of INT8 data with 300 becomes a
      // minimum with 127, which changes nothing.
      m.u32 = tpu_cast(static_cast<uint32_t>(B_const_val), P, DT_INT32, ROUND_HALF_UP);
      (binary_op == BINARY_MIN ? tpu_bdc_int_min_C : tpu_bdc_int_max_C)(
          D, A, m, shape, nullptr, nullptr, P, shift, ROUND_HALF_UP);
      if (P != Y_dtype)
        tpu_bdc_cast(Y_addr, D, shape, nullptr, nullptr, Y_dtype, P, RM_HALF_AWAY_FROM_ZERO);
      break;
    }
    default:
      KERNEL_ASSERT(0 && "not supported binary type");
      return;
  }
  if (cmp != nullptr) {
    // Comparisons need the tensor on the left; the return leaves Y unwritten if execution gets
    // past the assertion.
    KERNEL_ASSERT(inversed == 0);
    if (inversed) return;
    scalar32_t one;
    one.u32 = tpu_cast(1, Y_dtype, DT_INT32, RM_HALF_AWAY_FROM_ZERO);
    cmp(Y_addr, A, C, one, shape, nullptr, nullptr, Y_dtype, P);
  } else if (arith != nullptr) {
    // A signed operand or constant into an unsigned output, and a rectified
    // result, are computed wider (INT16, or INT32 where the output's range
    // passes INT16) and cast, which saturates at the output's ends. An INT32
    // copy goes behind a scaled operand's 16-bit one.
    const bool signed_sum = tpu_is_data_type_signed(P) || tpu_is_data_type_signed(B_dtype);
    if (if_relu || (signed_sum && !tpu_is_data_type_signed(Y_dtype))) {
      const data_type_t W =
          int_binary_wide_bytes(tpu_data_type_size(Y_dtype), tpu_is_data_type_signed(Y_dtype)) == 2
              ? DT_INT16
              : DT_INT32;
      uint32_t D = Y_dtype == W ? Y_addr : buffer_addr;
      // An INT16 result can overwrite a scaled operand in place, but INT32 elements are twice as
      // wide and would run over operand data not yet read.
      if (D == buffer_addr && A == buffer_addr && W == DT_INT32) {
        dim4 st;
        tpu_aligned_stride(&st, tpu_npu_index(buffer_addr), shape, DT_INT16);
        // The stride counts elements, hence the factor 2 for bytes: a batch stride of 128 and n =
        // 2 place the result 512 bytes further on.
        D = buffer_addr + static_cast<uint32_t>(st.n * shape->n * 2);
      }
      arith(D, A, C, shape, nullptr, nullptr, W, P, B_dtype, shift, ROUND_HALF_UP,
            int_arith_saturates(Y_dtype, shift));
      if (D != Y_addr)
        tpu_bdc_cast(Y_addr, D, shape, nullptr, nullptr, Y_dtype, W, RM_HALF_AWAY_FROM_ZERO);
    } else {
      arith(Y_addr, A, C, shape, nullptr, nullptr, Y_dtype, P, B_dtype, shift, ROUND_HALF_UP,
            int_arith_saturates(Y_dtype, shift));
    }
  }
  if (if_relu) {
    if (tpu_is_data_type_signed(Y_dtype))
      tpu_bdc_relu(Y_addr, Y_addr, shape, nullptr, nullptr, Y_dtype);
    // A limit of 0 or less means no upper limit, and a positive one has an effect only together
    // with if_relu.
    if (relu_upper_limit > 0) {
      scalar32_t lim;
      lim.u32 = tpu_cast(static_cast<uint32_t>(relu_upper_limit), Y_dtype, DT_INT32, ROUND_HALF_UP);
      tpu_bdc_min_C(Y_addr, Y_addr, lim, shape, nullptr, nullptr, Y_dtype);
    }
  }
}
