// A tensor combined with one scalar (C = A op s, or s op A), sliced by the
// matrix view over banks.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "backend_assert.h"
#include "backend_kernels.h"
#include "binary_op_codes.h"
#include "int_binary_width.h"
#include "global_elementwise_kernels.h"
#include "layer_param_records.h"
#include "local_kernel_frame.h"
#include "matrix_view.h"
#include "tpu_utils.h"

namespace {

using Select = void (*)(uint32_t, uint32_t, scalar32_t, scalar32_t, const dim4*, const dim4*,
                        const dim4*, data_type_t, data_type_t);

// Returns the scalar as a bit pattern in the section's type. FP32 passes through unchanged; a
// narrower type is rounded half to even, so 1.0 becomes 0x3C00 in FP16.
scalar32_t fp_scalar(float v, data_type_t dtype) {
  scalar32_t s;
  s.f32 = v;
  if (dtype != DT_FP32) s.u32 = tpu_fp_cast(s.u32, dtype, DT_FP32, RM_HALF_TO_EVEN);
  return s;
}

// One section: the operation, then ReLU and the clamp.
void const_binary_fp_section(uint32_t in, uint32_t out, const dim4& s, int inversed,
                             int binary_type, data_type_t dtype, float value, float limit,
                             int if_relu) {
  const scalar32_t c = fp_scalar(value, dtype);
  const scalar32_t one = fp_scalar(1.f, dtype);
  Select select = nullptr;
  // Arithmetic cases write the result at once. Comparison cases only pick a function, and the
  // shared call after the switch runs it.
  switch (binary_type) {
    case BINARY_ADD:
      tpu_bdc_fp_add_C(out, in, c, &s, nullptr, nullptr, dtype);
      break;
    case BINARY_SUB:
      // The order matters for subtraction: with an element of 5 and a constant of 2, inversed
      // gives -3 and the plain form 3.
      if (inversed)
        tpu_bdc_fp_C_sub(out, in, c, &s, nullptr, nullptr, dtype);
      else
        tpu_bdc_fp_sub_C(out, in, c, &s, nullptr, nullptr, dtype);
      break;
    case BINARY_MUL:
      tpu_bdc_fp_mul_C(out, in, c, &s, nullptr, nullptr, dtype);
      break;
    case BINARY_DIV:
      // Division goes through FP32-only calls that take the plain float, not the converted
      // constant, so another type has to stop here.
      QY_API_CHECK_ALWAYS(dtype == DT_FP32);
      if (inversed)
        tpu_bdc_fp32_C_div(out, in, &s, nullptr, nullptr, value);
      else
        tpu_bdc_fp32_div_C(out, in, &s, nullptr, nullptr, value);
      break;
    case BINARY_MAX:
      tpu_bdc_max_C(out, in, c, &s, nullptr, nullptr, dtype);
      break;
    case BINARY_MIN:
      tpu_bdc_min_C(out, in, c, &s, nullptr, nullptr, dtype);
      break;
    case BINARY_GT:
      select = tpu_bdc_greater_C;
      break;
    case BINARY_GE:
      select = tpu_bdc_greater_equal_C;
      break;
    case BINARY_LT:
      select = tpu_bdc_less_C;
      break;
    case BINARY_LE:
      select = tpu_bdc_less_equal_C;
      break;
    case BINARY_EQ:
      select = tpu_bdc_equal_C;
      break;
    case BINARY_NE:
      select = tpu_bdc_not_equal_C;
      break;
    default:
      // No path: fatal whatever the switch, never an unwritten output.
      QY_API_CHECK_ALWAYS(0 && "not supported binary type");
  }
  if (select != nullptr) {
    // The tensor is always the left operand of a comparison, so a swapped one (s > A) must reach
    // this code as its mirror (A < s).
    QY_API_ASSERT(inversed == 0);
    select(out, in, c, one, &s, nullptr, nullptr, dtype, dtype);
  }
  // Works in place on the result. With a limit of 6, -2 becomes 0 and 9 becomes 6; a limit of zero
  // or less means no upper clamp.
  if (if_relu) {
    tpu_bdc_max_C(out, out, fp_scalar(0.f, dtype), &s, nullptr, nullptr, dtype);
    if (limit > 0) tpu_bdc_min_C(out, out, fp_scalar(limit, dtype), &s, nullptr, nullptr, dtype);
  }
}

// The 8-bit form on one section: the tensor times scale_A (16-bit, when the
// scale is not 1), the operation with the constant shifted right by rshift_A
// with rounding half up in 32 bits, ReLU and clamp, then the saturating
// narrowing to the output type.
void const_binary_fix8b_section(uint32_t in, uint32_t out, uint32_t work, const dim4& s, int rshift,
                                int scale, int value, int inversed, int binary_type,
                                data_type_t in_dtype, data_type_t const_dtype,
                                data_type_t out_dtype, int if_relu, int limit) {
  // Scratch for one section: w16 takes the scaled operand and narrow results, w32 the 32-bit
  // result that every path leaves for the final clamps. w32 starts 32768 bytes after w16, which
  // leaves w16 room for 16384 16-bit elements per lane.
  const uint32_t w16 = work, w32 = work + 2 * 16384;
  scalar32_t c;
  uint32_t src = in;
  data_type_t src_dtype = in_dtype;
  // The range test relies on the six comparison codes being consecutive. Both types must match
  // because the select below is given one source type for the tensor and the constant.
  if (binary_type >= BINARY_GT && binary_type <= BINARY_NE)
    QY_API_ASSERT_AS(__func__, "A_dtype == B_dtype && \"cmp op input data type must be same\"",
                     const_dtype == in_dtype);
  // The product saturates at 16 bits: an element of 200 with a scale of 200 gives 40000, held at
  // 32767. Afterwards src and src_dtype name the scaled copy, so the arithmetic below need not
  // know whether a scale was applied.
  if (scale != 1) {
    c.s32 = scale;
    tpu_bdc_int_mul_C(w16, in, c, &s, nullptr, nullptr, DT_INT16, in_dtype, DT_INT32, 0,
                      ROUND_HALF_UP, true);
    src = w16;
    src_dtype = DT_INT16;
  }
  c.s32 = value;
  // These calls shift right for a negative count. The shift acts on the result, not on the
  // operands: 7 + 3 = 10 with rshift 2 is 2.5 and rounds up to 3.
  const int8_t shift = static_cast<int8_t>(-rshift);
  // An int32 output wraps where the frameworks' does; the clamps below then
  // hold it already.
  const bool sat = int_arith_saturates(out_dtype, shift);
  Select select = nullptr;
  switch (binary_type) {
    case BINARY_ADD:
      tpu_bdc_int_add_C(w32, src, c, &s, nullptr, nullptr, DT_INT32, src_dtype, DT_INT32, shift,
                        ROUND_HALF_UP, sat);
      break;
    case BINARY_SUB:
      if (inversed)
        tpu_bdc_int_C_sub(w32, src, c, &s, nullptr, nullptr, DT_INT32, src_dtype, DT_INT32, shift,
                          ROUND_HALF_UP, sat);
      else
        tpu_bdc_int_sub_C(w32, src, c, &s, nullptr, nullptr, DT_INT32, src_dtype, DT_INT32, shift,
                          ROUND_HALF_UP, sat);
      break;
    case BINARY_MUL:
      tpu_bdc_int_mul_C(w32, src, c, &s, nullptr, nullptr, DT_INT32, src_dtype, DT_INT32, shift,
                        ROUND_HALF_UP, sat);
      break;
    case BINARY_MAX:
    case BINARY_MIN: {
      // The constant meets the (scaled) operand in the operand's own type,
      // whatever type the record gives the constant (an 8-bit operand's is
      // 16-bit); the result is shifted, then widened for the clamps below.
      int64_t v = 0;
      // Covers a constant that decides the result alone, such as the maximum of an unsigned 8-bit
      // operand and 300, where 300 would not even fit the operand's type. The section is then
      // filled with v. No shift follows on this path, which is why rshift is handed to the helper.
      if (int_select_is_constant(binary_type == BINARY_MIN, value, tpu_data_type_size(src_dtype),
                                 tpu_is_data_type_signed(src_dtype), rshift, &v)) {
        scalar32_t k;
        k.s32 = static_cast<int32_t>(v);
        tpu_bdc_set_C(w32, k, &s, nullptr, DT_INT32);
        break;
      }
      scalar32_t m;
      // With a scale applied, src is w16 itself, so the operation that follows runs in place.
      m.u32 = tpu_cast(static_cast<uint32_t>(value), src_dtype, DT_INT32, ROUND_HALF_UP);
      (binary_type == BINARY_MAX ? tpu_bdc_int_max_C : tpu_bdc_int_min_C)(
          w16, src, m, &s, nullptr, nullptr, src_dtype, shift, ROUND_HALF_UP);
      // Widened because the clamps read w32 whichever case ran.
      tpu_bdc_cast(w32, w16, &s, nullptr, nullptr, DT_INT32, src_dtype, RM_HALF_TO_EVEN);
      break;
    }
    case BINARY_GT:
      select = tpu_bdc_greater_C;
      break;
    case BINARY_GE:
      select = tpu_bdc_greater_equal_C;
      break;
    case BINARY_LT:
      select = tpu_bdc_less_C;
      break;
    case BINARY_LE:
      select = tpu_bdc_less_equal_C;
      break;
    case BINARY_EQ:
      select = tpu_bdc_equal_C;
      break;
    case BINARY_NE:
      select = tpu_bdc_not_equal_C;
      break;
    default:
      QY_API_CHECK_ALWAYS(0 && "not supported binary type");
  }
  // Comparisons yield 1 where they hold, and rshift plays no part in them.
  if (select != nullptr) {
    scalar32_t one;
    one.s32 = 1;
    // The select writes no wider than its source: 8 bits, then widened.
    select(w16, in, c, one, &s, nullptr, nullptr, in_dtype, in_dtype);
    tpu_bdc_cast(w32, w16, &s, nullptr, nullptr, DT_INT32, in_dtype, RM_HALF_TO_EVEN);
  }
  // The range of the output type, expressed in int32: -128..127 for signed 8-bit, 0..255 for
  // unsigned 8-bit. The 32-bit case is tested first because the shifts would overflow there; an
  // unsigned 32-bit output is capped at INT32_MAX, as the work is done in signed 32 bits.
  scalar32_t lo, hi;
  const bool is_signed = tpu_is_data_type_signed(out_dtype);
  const int bits = 8 * tpu_data_type_size(out_dtype);
  lo.s32 = is_signed ? (bits == 32 ? INT32_MIN : -(1 << (bits - 1))) : 0;
  hi.s32 = bits == 32 ? INT32_MAX : is_signed ? (1 << (bits - 1)) - 1 : (1 << bits) - 1;
  // ReLU is folded into the bounds instead of being a separate step: a signed 8-bit output gets
  // 0..127, and 0..6 with a limit of 6. The limit can only tighten the upper bound, so 300 leaves
  // 127 in place.
  if (if_relu) lo.s32 = std::max(lo.s32, 0);
  if (if_relu && limit > 0) hi.s32 = std::min(hi.s32, limit);
  tpu_bdc_max_C(w32, w32, lo, &s, nullptr, nullptr, DT_INT32);
  tpu_bdc_min_C(w32, w32, hi, &s, nullptr, nullptr, DT_INT32);
  // After the two clamps each value fits the output type, so this narrowing changes none of them.
  tpu_bdc_cast(out, w32, &s, nullptr, nullptr, out_dtype, DT_INT32, RM_HALF_TO_EVEN);
}

}  // namespace

extern "C" {

// An elementwise operation with a scalar does not depend on the shape, so the tensor is flattened
// to its element count ({2, 3, 4} is 24) and cut into sections by the pipeline.
void nodechip_const_binary_fp(uint64_t input_addr, uint64_t output_addr, const int32_t* shape,
                              int32_t dims, int32_t inversed, int32_t binary_type,
                              float B_const_val, float relu_upper_limit, data_type_t dtype,
                              int32_t if_relu) {
  uint64_t count = 1;
  for (int i = 0; i < dims; ++i) count *= static_cast<uint64_t>(shape[i]);
  const int bank = tpu_local_mem_size_per_npu() / tpu_bank_num();
  // The four buffers start four banks apart, so a section must fit in four banks or it would run
  // into the next buffer.
  const matrix_view_buffers buf{
      {0, static_cast<uint32_t>(8 * bank)},
      {static_cast<uint32_t>(4 * bank), static_cast<uint32_t>(12 * bank)}};
  const int eu = tpu_eu_num(dtype);
  // The callback captures the arguments by reference and is therefore valid only during this call.
  matrix_view_pipeline(input_addr, output_addr, count, matrix_view_cols(count, eu, eu), dtype,
                       dtype, buf, [&](uint32_t in, uint32_t out, const dim4& s) {
                         const_binary_fp_section(in, out, s, inversed, binary_type, dtype,
                                                 B_const_val, relu_upper_limit, if_relu);
                       });
}

// The integer counterpart: the same flattening and pipeline, but input and output types may differ
// and each section also needs scratch memory.
void nodechip_const_binary_fix8b(uint64_t input_addr, uint64_t output_addr, const int32_t* shape,
                                 int32_t dims, int32_t rshift_A, int32_t scale_A,
                                 int32_t B_const_val, int32_t inversed, int32_t binary_type,
                                 data_type_t input_dtype, data_type_t B_dtype,
                                 data_type_t output_dtype, int32_t if_relu,
                                 int32_t relu_upper_limit) {
  uint64_t count = 1;
  for (int i = 0; i < dims; ++i) count *= static_cast<uint64_t>(shape[i]);
  const uint32_t bank = static_cast<uint32_t>(tpu_local_mem_size_per_npu() / tpu_bank_num());
  // The buffers begin at bank 4, which leaves the banks below it for the scratch area that the
  // callback places at address 0. They are three banks apart, so a section's input or output must
  // fit in three.
  const matrix_view_buffers buf{{4 * bank, 7 * bank}, {10 * bank, 13 * bank}};
  const int eu = tpu_eu_num(input_dtype);
  matrix_view_pipeline(input_addr, output_addr, count, matrix_view_cols(count, eu, eu), input_dtype,
                       output_dtype, buf, [&](uint32_t in, uint32_t out, const dim4& s) {
                         const_binary_fix8b_section(in, out, 0, s, rshift_A, scale_A, B_const_val,
                                                    inversed, binary_type, input_dtype, B_dtype,
                                                    output_dtype, if_relu, relu_upper_limit);
                       });
}

// Chooses the floating-point or the integer path by the input's type code. Tensor and constant
// must be of the same kind, as neither path converts between the two.
void api_constbinary_global(const local_tensor_spec* inputs, const local_tensor_spec* outputs,
                            void* param) {
  constbinary_common_spec_t spec;
  // Copying the record out means param need not be aligned for the struct.
  std::memcpy(&spec, param, sizeof(spec));
  const local_tensor_spec& in = inputs[0];
  if (in.dtype == 0 || in.dtype == 1 || in.dtype == 8) {
    QY_API_ASSERT_AS(__func__,
                     "input_spec->dtype == common_spec->B_dtype && \"const binary only support "
                     "same input dtype\"",
                     in.dtype == spec.B_dtype);
    // This path takes a single type, the input's, and writes the output in it; the output's own
    // type code is not consulted.
    nodechip_const_binary_fp(in.addr, outputs[0].addr, in.shape, in.dims, spec.inversed,
                             spec.binary_type, spec.B_const_val, spec.relu_upper_limit,
                             tpu_type_convert(in.dtype), spec.if_relu);
    return;
  }
  QY_API_ASSERT_AS(__func__, "!IS_FP(common_spec->B_dtype)",
                   !(spec.B_dtype == 0 || spec.B_dtype == 1 || spec.B_dtype == 8));
  // The record carries the constant and the ReLU limit as floats, so both are turned into integers
  // here, before any scaling or shifting.
  nodechip_const_binary_fix8b(in.addr, outputs[0].addr, in.shape, in.dims, spec.rshift_A,
                              spec.scale_A, float_to_int_trunc(spec.B_const_val), spec.inversed,
                              spec.binary_type, tpu_type_convert(in.dtype),
                              tpu_type_convert(spec.B_dtype), tpu_type_convert(outputs[0].dtype),
                              spec.if_relu, float_to_int_trunc(spec.relu_upper_limit));
}

}  // extern "C"
