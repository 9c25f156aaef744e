// Tensor-engine requantise, dequantise and divide wrappers of the kernel
// interface. Each emits one command: requantise or dequantise in integer or
// float mode (constants in the command or a per-channel parameter tensor),
// or the FP32 divide with its refinement iterations.
#include <cstdint>

// Failures report the kernel interface's one source.
#define QY_ASSERT_SOURCE "VUV7106/firmware_core/src/atomic/tpu_kernel.cpp"

#include "atomic_rqdq_gen_cmd.h"
#include "atomic_tensor_arithmetic_gen_cmd.h"
#include "backend_7104x_api.h"
#include "backend_assert.h"
#include "tpu_kernel.h"

namespace {

// Issues one tensor-engine command per call, either to convert between quantised and wider values
// or to divide in FP32. The constant and per-channel forms of a conversion meet in one helper: the
// first sends its numbers with a zero quant address, the second sends the address with zeroed
// numbers, and is_const tells the encoder which applies. Conversion helpers check the types and
// split them into sign and precision. Division builds two operand records instead, and its forms
// without an iteration argument share div_iter_num. All paths end in check_bdc_overflow.
#define KERNEL_CHECK QY_API_ASSERT_AS

// Shifting off the sign bit lets one comparison match the signed and the unsigned type.
constexpr int kPrecInt8 = DT_INT8 >> 1;
constexpr int kPrecInt16 = DT_INT16 >> 1;

// Iterations of the divide forms that do not name their own.
int div_iter_num = 3;

// Bit 0 is the sign and the rest the precision, so a code of 7 would split into 1 and 3.
inline int sign_of(data_type_t t) { return static_cast<int>(t) & 1; }
inline int prec_of(data_type_t t) { return static_cast<int>(t) >> 1; }
// Null strides select code 0, the default layout; strides that are given select code 3.
inline int layout(const dim4* stride) { return stride != nullptr ? 3 : 0; }
// Reads a dim4 as a run of ints, so it relies on the members being plain ints in the order the
// encoder expects. Null stays null.
inline const int* ints(const dim4* stride) { return reinterpret_cast<const int*>(stride); }
inline cmd_id_node* bdc_node() { return get_bdc_cmd_id_node(); }

// Unsigned 32-bit sources are taken as signed, before any check.
data_type_t requant_checks(const char* func, data_type_t dst_dtype, data_type_t src_dtype) {
  // Has to come first, because the source check below does not list DT_UINT32 and would refuse it.
  if (src_dtype == DT_UINT32) src_dtype = DT_INT32;
  KERNEL_CHECK(func, "PRECISION(dst_dtype) == INT8 || PRECISION(dst_dtype) == INT16",
               prec_of(dst_dtype) == kPrecInt8 || prec_of(dst_dtype) == kPrecInt16);
  KERNEL_CHECK(func, "src_dtype == DT_INT32 || src_dtype == DT_INT16 || src_dtype == DT_UINT16",
               src_dtype == DT_INT32 || src_dtype == DT_INT16 || src_dtype == DT_UINT16);
  return src_dtype;
}

// Shared by the integer and float helpers: 8 and 16 bits of either sign pass, 32-bit sources do
// not.
void dequant_src_check(const char* func, data_type_t src_dtype) {
  KERNEL_CHECK(func, "PRECISION(src_dtype) == INT8 || PRECISION(src_dtype) == INT16",
               prec_of(src_dtype) == kPrecInt8 || prec_of(src_dtype) == kPrecInt16);
}

void int_dequant_checks(const char* func, data_type_t dst_dtype, data_type_t src_dtype) {
  // DT_UINT32 is refused as a result; it is not mapped to DT_INT32 the way requantising maps its
  // source.
  KERNEL_CHECK(func, "dst_dtype == DT_INT32 || dst_dtype == DT_INT16 || dst_dtype == DT_UINT16",
               dst_dtype == DT_INT32 || dst_dtype == DT_INT16 || dst_dtype == DT_UINT16);
  dequant_src_check(func, src_dtype);
}

void int_requant(const char* func, uint32_t dst, uint32_t src, uint32_t quant, bool is_const,
                 const dim4* shape, int32_t multiplier, int8_t shift, int16_t offset,
                 data_type_t dst_dtype, data_type_t src_dtype, ROUND_MODE round_mode) {
  // The assignment matters: for a DT_UINT32 source the sign sent below must be that of DT_INT32,
  // which only the returned type carries.
  src_dtype = requant_checks(func, dst_dtype, src_dtype);
  atomic_rq_i32mode_gen_cmd(src, quant, dst, shape->n, shape->c, shape->h, shape->w,
                            is_const ? 1 : 0, multiplier, shift, offset, sign_of(src_dtype),
                            sign_of(dst_dtype), prec_of(src_dtype), prec_of(dst_dtype),
                            static_cast<int>(round_mode), bdc_node());
  check_bdc_overflow();
}

void fp32_requant(const char* func, uint32_t dst, uint32_t src, uint32_t quant, bool is_const,
                  const dim4* shape, float scale, float offset, data_type_t dst_dtype,
                  data_type_t src_dtype, ROUND_MODE f2i_mode, ROUND_MODE i2f_mode) {
  src_dtype = requant_checks(func, dst_dtype, src_dtype);
  // The encoder wants i2f_mode before f2i_mode, the opposite of this helper's own order. Both are
  // cast to int, so a swap would go unnoticed by the compiler.
  atomic_rq_f32mode_gen_cmd(src, quant, dst, shape->n, shape->c, shape->h, shape->w,
                            is_const ? 1 : 0, scale, offset, sign_of(src_dtype), sign_of(dst_dtype),
                            prec_of(src_dtype), prec_of(dst_dtype), static_cast<int>(i2f_mode),
                            static_cast<int>(f2i_mode), bdc_node());
  check_bdc_overflow();
}

void int_dequant(const char* func, uint32_t dst, uint32_t src, uint32_t quant, bool is_const,
                 const dim4* shape, int16_t offset, int32_t multiplier, int8_t shift,
                 data_type_t dst_dtype, data_type_t src_dtype, ROUND_MODE round_mode) {
  int_dequant_checks(func, dst_dtype, src_dtype);
  // The constants run offset, multiplier, shift here but multiplier, shift, offset in int_requant.
  // All are integers, so mixing up the two orders would still compile.
  atomic_dq_i32mode_gen_cmd(src, quant, dst, shape->n, shape->c, shape->h, shape->w,
                            is_const ? 1 : 0, offset, multiplier, shift, sign_of(src_dtype),
                            sign_of(dst_dtype), prec_of(src_dtype), prec_of(dst_dtype),
                            static_cast<int>(round_mode), bdc_node());
  check_bdc_overflow();
}

// The result is FP32, so the command's result sign is 1.
void fp32_dequant(const char* func, uint32_t dst, uint32_t src, uint32_t quant, bool is_const,
                  const dim4* shape, float scale, int16_t offset, data_type_t src_dtype,
                  ROUND_MODE round_mode) {
  // Only the source needs a check, as there is no result type to choose.
  dequant_src_check(func, src_dtype);
  // offset goes before scale in this call although the helper takes scale first; implicit
  // conversion would hide an exchange.
  atomic_dq_f32mode_gen_cmd(src, quant, dst, shape->n, shape->c, shape->h, shape->w,
                            is_const ? 1 : 0, offset, scale, sign_of(src_dtype), 1,
                            prec_of(src_dtype), static_cast<int>(round_mode), bdc_node());
  check_bdc_overflow();
}

// One divide operand: a tensor with optional strides, or a constant's bits.
struct DivOpd {
  // An address for a tensor, the FP32 bit pattern for a constant.
  uint32_t value;
  const dim4* stride;
  bool is_const;
};

void fp32_div(const DivOpd& a, const DivOpd& b, uint32_t dst, const dim4* shape,
              const dim4* dst_stride, int num_iter) {
  // A constant has no layout, so a stride in its record is dropped and its layout code becomes 0.
  const dim4* as = a.is_const ? nullptr : a.stride;
  const dim4* bs = b.is_const ? nullptr : b.stride;
  // The order is dividend, divisor, result: strides on the dividend alone give {3, 0, 0}.
  const int short_str[3] = {layout(as), layout(bs), layout(dst_stride)};
  atomic_tensor_arithmetic_div_gen_cmd(
      a.value, b.value, dst, shape->n, shape->c, shape->h, shape->w, ints(as), ints(bs),
      ints(dst_stride), a.is_const ? 1 : 0, b.is_const ? 1 : 0, short_str, num_iter, bdc_node());
  check_bdc_overflow();
}

// Keeps the bits and converts nothing: 0.5f becomes 0x3F000000.
uint32_t float_bits(float f) {
  scalar32_t s;
  s.f32 = f;
  return s.u32;
}

}  // namespace

extern "C" {

// ===================== Requantise =====================

void tpu_bdc_int_requant(uint32_t dst_addr, uint32_t src_addr, const dim4* shape,
                         int32_t multiplier, int8_t shift, int16_t offset, data_type_t dst_dtype,
                         data_type_t src_dtype, ROUND_MODE round_mode) {
  int_requant(__func__, dst_addr, src_addr, 0, true, shape, multiplier, shift, offset, dst_dtype,
              src_dtype, round_mode);
}

void tpu_bdc_int_pc_requant(uint32_t dst_addr, uint32_t src_addr, uint32_t quant_addr,
                            const dim4* shape, data_type_t dst_dtype, data_type_t src_dtype,
                            ROUND_MODE round_mode) {
  // The three zeros fill multiplier, shift and offset, which this form takes from the tensor at
  // quant_addr.
  int_requant(__func__, dst_addr, src_addr, quant_addr, false, shape, 0, 0, 0, dst_dtype, src_dtype,
              round_mode);
}

void tpu_bdc_fp32_requant(uint32_t dst_addr, uint32_t src_addr, const dim4* shape, float scale,
                          float offset, data_type_t dst_dtype, data_type_t src_dtype,
                          ROUND_MODE f2i_mode, ROUND_MODE i2f_mode) {
  fp32_requant(__func__, dst_addr, src_addr, 0, true, shape, scale, offset, dst_dtype, src_dtype,
               f2i_mode, i2f_mode);
}

void tpu_bdc_fp32_pc_requant(uint32_t dst_addr, uint32_t src_addr, uint32_t quant_addr,
                             const dim4* shape, data_type_t dst_dtype, data_type_t src_dtype,
                             ROUND_MODE f2i_mode, ROUND_MODE i2f_mode) {
  fp32_requant(__func__, dst_addr, src_addr, quant_addr, false, shape, 0.0f, 0.0f, dst_dtype,
               src_dtype, f2i_mode, i2f_mode);
}

// ===================== Dequantise =====================

void tpu_bdc_int_dequant(uint32_t dst_addr, uint32_t src_addr, const dim4* shape, int16_t offset,
                         int32_t multiplier, int8_t shift, data_type_t dst_dtype,
                         data_type_t src_dtype, ROUND_MODE round_mode) {
  int_dequant(__func__, dst_addr, src_addr, 0, true, shape, offset, multiplier, shift, dst_dtype,
              src_dtype, round_mode);
}

void tpu_bdc_int_pc_dequant(uint32_t dst_addr, uint32_t src_addr, uint32_t quant_addr,
                            const dim4* shape, data_type_t dst_dtype, data_type_t src_dtype,
                            ROUND_MODE round_mode) {
  int_dequant(__func__, dst_addr, src_addr, quant_addr, false, shape, 0, 0, 0, dst_dtype, src_dtype,
              round_mode);
}

void tpu_bdc_fp32_dequant(uint32_t dst_addr, uint32_t src_addr, const dim4* shape, float scale,
                          int16_t offset, data_type_t src_dtype, ROUND_MODE round_mode) {
  fp32_dequant(__func__, dst_addr, src_addr, 0, true, shape, scale, offset, src_dtype, round_mode);
}

void tpu_bdc_fp32_pc_dequant(uint32_t dst_addr, uint32_t src_addr, uint32_t quant_addr,
                             const dim4* shape, data_type_t src_dtype, ROUND_MODE round_mode) {
  // The zeros stand for scale and then offset, in the helper's order.
  fp32_dequant(__func__, dst_addr, src_addr, quant_addr, false, shape, 0.0f, 0, src_dtype,
               round_mode);
}

// ===================== Divide =====================

void tpu_bdc_fp32_tunable_div(uint32_t dst_addr, uint32_t src0_addr, uint32_t src1_addr,
                              const dim4* shape, const dim4* dst_stride, const dim4* src0_stride,
                              const dim4* src1_stride, int num_iter) {
  // The public signature lists dst_stride before the source strides, whereas fp32_div takes it
  // after both operands.
  fp32_div(DivOpd{src0_addr, src0_stride, false}, DivOpd{src1_addr, src1_stride, false}, dst_addr,
           shape, dst_stride, num_iter);
}

void tpu_bdc_fp32_div(uint32_t dst_addr, uint32_t src0_addr, uint32_t src1_addr, const dim4* shape,
                      const dim4* dst_stride, const dim4* src0_stride, const dim4* src1_stride) {
  // div_iter_num is read at each call, so a change to it would reach this form at once, but not
  // callers that pass their own count.
  tpu_bdc_fp32_tunable_div(dst_addr, src0_addr, src1_addr, shape, dst_stride, src0_stride,
                           src1_stride, div_iter_num);
}

void tpu_bdc_fp32_tunable_div_C(uint32_t dst_addr, uint32_t src_addr, const dim4* shape,
                                const dim4* dst_stride, const dim4* src_stride, int num_iter,
                                float C) {
  // C is the divisor, so the result is src / C; with C = 2.0f the values are halved.
  fp32_div(DivOpd{src_addr, src_stride, false}, DivOpd{float_bits(C), nullptr, true}, dst_addr,
           shape, dst_stride, num_iter);
}

void tpu_bdc_fp32_div_C(uint32_t dst_addr, uint32_t src_addr, const dim4* shape,
                        const dim4* dst_stride, const dim4* src_stride, float C) {
  // The iteration count comes before C. An int and a float convert into each other silently, so
  // swapping them would compile.
  tpu_bdc_fp32_tunable_div_C(dst_addr, src_addr, shape, dst_stride, src_stride, div_iter_num, C);
}

void tpu_bdc_fp32_tunable_C_div(uint32_t dst_addr, uint32_t src_addr, const dim4* shape,
                                const dim4* dst_stride, const dim4* src_stride, int num_iter,
                                float C) {
  // The operand order is what separates this from the div_C form: the constant is the dividend,
  // and C = 1.0f yields 1 / src.
  fp32_div(DivOpd{float_bits(C), nullptr, true}, DivOpd{src_addr, src_stride, false}, dst_addr,
           shape, dst_stride, num_iter);
}

void tpu_bdc_fp32_C_div(uint32_t dst_addr, uint32_t src_addr, const dim4* shape,
                        const dim4* dst_stride, const dim4* src_stride, float C) {
  tpu_bdc_fp32_tunable_C_div(dst_addr, src_addr, shape, dst_stride, src_stride, div_iter_num, C);
}

}  // extern "C"
