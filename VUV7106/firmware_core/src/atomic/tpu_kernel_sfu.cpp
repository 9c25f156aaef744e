// Special-function primitives of the kernel interface on FP32 tensors in
// local memory: reciprocal square root and square root, Taylor evaluation,
// the exponent part, table lookup, exp and log and their variants,
// reciprocals with compensation, powers, and the loaders that broadcast the
// static coefficient tables into the lanes. Fixed command sequences, all
// numbered under the BDC node.
#include <cmath>
#include <cstdint>

// Failures report the kernel interface's one source.
#define QY_ASSERT_SOURCE "VUV7106/firmware_core/src/atomic/tpu_kernel.cpp"

#include "atomic_sfu_gen_cmd.h"
#include "atomic_tensor_arithmetic_gen_cmd.h"
#include "backend_assert.h"
#include "lookup_tables.h"
#include "tpu_kernel.h"
#include "tpu_kernel_fp32.h"

using namespace fp32_seq;

namespace {

#define KERNEL_CHECK QY_API_ASSERT_AS

// Defaults nothing changes.
const int rsqrt_iter_num = 3;
const int div_iter_num = 3;
const int sfu_taylor_exp_len = 16;
const int sfu_taylor_log_len = 16;

constexpr int kPrecFp32 = DT_FP32 >> 1;
inline int prec_of(data_type_t t) { return static_cast<int>(t) >> 1; }
inline uint32_t lane_offset(uint32_t local_addr) {
  return static_cast<uint32_t>(tpu_npu_index(local_addr)) << 18;
}

void sfu(uint32_t dst, uint32_t src, const dim4* shape, int n, int op, uint32_t table, int res_prec,
         int opd_prec) {
  atomic_sfu_gen_cmd(src, dst, shape->n, shape->c, shape->h, shape->w, n, op, table, res_prec,
                     opd_prec, get_bdc_cmd_id_node());
  check_bdc_overflow();
}

}  // namespace


// Loader, static offset, values per lane.
#define TPU_BDC_TABLE_LOADER_LIST(X)                                      \
  X(tpu_bdc_load_fp32_exp_table, LUT_EXP_TABLE_OFFSET, LUT_EXP_TABLE_LEN) \
  X(tpu_bdc_load_fp32_exp_coeff, LUT_EXP_COEFF_OFFSET, 32)                \
  X(tpu_bdc_load_fp32_log_coeff, LUT_LOG_COEFF_OFFSET, 32)                \
  X(tpu_bdc_load_fp32_erf_coeff, LUT_ERF_COEFF_OFFSET, LUT_ERF_COEFF_LEN) \
  X(tpu_bdc_load_fp32_sin_coeff, LUT_SIN_COEFF_OFFSET, 32)                \
  X(tpu_bdc_load_fp32_cos_coeff, LUT_COS_COEFF_OFFSET, 32)                \
  X(tpu_bdc_load_fp32_arcsin_coeff, LUT_ARCSIN_COEFF_OFFSET, 32)          \
  X(tpu_bdc_load_fp32_tan_coeff, LUT_TAN_COEFF_OFFSET, 32)

extern "C" {

#define TPU_BDC_DEFINE_LOADER(name, offset, count)                       \
  void name(uint32_t dst_addr) {                                         \
    tpu_bdc_npu_bcast_from_static(dst_addr, offset, 64, count, DT_FP32); \
  }
TPU_BDC_TABLE_LOADER_LIST(TPU_BDC_DEFINE_LOADER)
#undef TPU_BDC_DEFINE_LOADER

void tpu_bdc_fp32_tunable_rsqrt(uint32_t dst_addr, uint32_t src_addr, const dim4* shape,
                                int num_iter) {
  sfu(dst_addr, src_addr, shape, num_iter, SFU_RSQ, 0, kPrecFp32, kPrecFp32);
}

void tpu_bdc_fp32_rsqrt(uint32_t dst_addr, uint32_t src_addr, const dim4* shape) {
  tpu_bdc_fp32_tunable_rsqrt(dst_addr, src_addr, shape, rsqrt_iter_num);
}

void tpu_bdc_fp32_tunable_sqrt(uint32_t dst_addr, uint32_t src_addr, const dim4* shape,
                               int num_iter) {
  KERNEL_CHECK(__func__, "dst_addr != src_addr", dst_addr != src_addr);
  tpu_bdc_fp32_tunable_rsqrt(dst_addr, src_addr, shape, num_iter);
  mul(dst_addr, dst_addr, src_addr, shape);
}

void tpu_bdc_fp32_sqrt(uint32_t dst_addr, uint32_t src_addr, const dim4* shape) {
  tpu_bdc_fp32_tunable_sqrt(dst_addr, src_addr, shape, rsqrt_iter_num);
}

void tpu_bdc_fp_taylor(uint32_t dst_addr, uint32_t src_addr, uint32_t coeff_addr, const dim4* shape,
                       int num, data_type_t dtype) {
  KERNEL_CHECK(__func__, "tpu_is_data_type_fp(dtype)", tpu_is_data_type_fp(dtype));
  // The command reads its coefficients on the destination's lane.
  sfu(dst_addr, src_addr, shape, num, SFU_TAYLOR_4X, coeff_addr + lane_offset(dst_addr),
      prec_of(dtype), prec_of(dtype));
}

void tpu_bdc_fp_exponent_part(uint32_t dst_addr, uint32_t src_addr, const dim4* shape,
                              data_type_t dst_dtype, data_type_t src_dtype) {
  KERNEL_CHECK(__func__, "tpu_is_data_type_fp(src_dtype)", tpu_is_data_type_fp(src_dtype));
  if (src_dtype == DT_FP32)
    KERNEL_CHECK(__func__, "dst_dtype == DT_FP32 || dst_dtype == DT_INT32",
                 dst_dtype == DT_FP32 || dst_dtype == DT_INT32);
  else if (src_dtype == DT_FP16)
    KERNEL_CHECK(__func__, "dst_dtype == DT_FP16 || dst_dtype == DT_INT16",
                 dst_dtype == DT_FP16 || dst_dtype == DT_INT16);
  else
    KERNEL_CHECK(__func__, "dst_dtype == DT_BFP16 || dst_dtype == DT_INT16",
                 dst_dtype == DT_BFP16 || dst_dtype == DT_INT16);
  sfu(dst_addr, src_addr, shape, 0, SFU_NORM, 0, prec_of(dst_dtype), prec_of(src_dtype));
}

void tpu_bdc_table_lookup(uint32_t dst_addr, uint32_t src_addr, uint32_t table_addr,
                          const dim4* shape, int len, data_type_t dtype, data_type_t index_dtype) {
  const dim4 flat{shape->n, shape->c, 1, shape->h * shape->w};
  tpu_bdc_batch_bcast_w_gather(dst_addr, table_addr + lane_offset(dst_addr), src_addr, &flat, len,
                               dtype, index_dtype, true);
}

void tpu_bdc_fp32_exp(uint32_t dst_addr, uint32_t src_addr, uint32_t work0_addr,
                      uint32_t work1_addr, uint32_t coeff_addr, uint32_t table_addr,
                      const dim4* shape) {
  KERNEL_CHECK(__func__,
               "dst_addr != work0_addr && dst_addr != work1_addr && work0_addr != work1_addr",
               dst_addr != work0_addr && dst_addr != work1_addr && work0_addr != work1_addr);
  // e^x = e^n e^f with n = round(x) from the table and f in [-0.5, 0.5].
  max_C(dst_addr, src_addr, f32c(-103.0f), shape);
  min_C(work0_addr, dst_addr, f32c(88.0f), shape);
  tpu_bdc_fp_round(dst_addr, work0_addr, shape, nullptr, nullptr, DT_FP32, RM_HALF_AWAY_FROM_ZERO);
  sub(work0_addr, work0_addr, dst_addr, shape);
  tpu_bdc_cast(work1_addr, dst_addr, shape, nullptr, nullptr, DT_INT16, DT_FP32, RM_TOWARDS_ZERO);
  scalar32_t minus_103;
  minus_103.s32 = -103;
  tpu_bdc_int_sub_C(dst_addr, work1_addr, minus_103, shape, nullptr, nullptr, DT_INT16, DT_INT16,
                    DT_INT16, 0, RM_HALF_AWAY_FROM_ZERO, false);
  tpu_bdc_table_lookup(work1_addr, dst_addr, table_addr, shape, LUT_EXP_TABLE_LEN, DT_FP32,
                       DT_UINT16);
  tpu_bdc_fp_taylor(work0_addr, work0_addr, coeff_addr, shape, sfu_taylor_exp_len, DT_FP32);
  mul(dst_addr, work0_addr, work1_addr, shape);
}

void tpu_bdc_fp32_expm1(uint32_t dst_addr, uint32_t src_addr, uint32_t work0_addr,
                        uint32_t work1_addr, uint32_t coeff_addr, uint32_t table_addr,
                        const dim4* shape) {
  tpu_bdc_fp32_exp(dst_addr, src_addr, work0_addr, work1_addr, coeff_addr, table_addr, shape);
  sub_C(dst_addr, dst_addr, f32c(1.0f), shape);
}

void tpu_bdc_fp32_log(uint32_t dst_addr, uint32_t src_addr, uint32_t work_addr, uint32_t coeff_addr,
                      const dim4* shape) {
  KERNEL_CHECK(__func__, "dst_addr != work_addr", dst_addr != work_addr);
  // In place, the clamped input takes src's own tensor and the mantissa part
  // the work tensor; the final add lands in dst either way.
  const bool in_place = src_addr == dst_addr;
  const uint32_t w = in_place ? dst_addr : work_addr;
  const uint32_t d = in_place ? work_addr : dst_addr;
  // The floor is 2^-125, not 2^-126: the lowest binade's exponent part,
  // 2^-126, is a divisor the divide command cannot invert (its half is
  // subnormal and flushes to zero), which made log(0) +inf. As a select
  // (floor > src ? floor : src) rather than a maximum, a NaN stays a NaN.
  const cmp_operand_t floor_c = constant(0x01000000u), x = tensor(src_addr);
  tpu_bdc_greater_select(w, &floor_c, &x, &floor_c, &x, shape, DT_FP32, DT_FP32);
  // ln(m) for m = w / 2^E in [2/3, 4/3), as the series of ln(1 + u). From
  // 2^126 on the exponent part (2^128 is infinite) cannot be inverted
  // either, so above 2^125 the divisor is the part of w * 2^-64: its
  // reciprocal is exactly 2^64 times the true one, and the quotient m * 2^64
  // comes back to m by (bits - 2^29) | 2^29, which takes 64 from an exponent
  // field whose bit 6 is clear and keeps those of m, infinity and NaN.
  const cmp_operand_t wt = tensor(w), top = constant(0x7E000000u), dt = tensor(d);
  mul_C(d, w, bitsc(0x1F800000u), shape);
  tpu_bdc_greater_select(d, &wt, &top, &dt, &wt, shape, DT_FP32, DT_FP32);
  tpu_bdc_fp_exponent_part(d, d, shape, DT_FP32, DT_FP32);
  tpu_bdc_fp32_tunable_div(d, w, d, shape, nullptr, nullptr, nullptr, div_iter_num);
  scalar32_t bit29;
  bit29.u32 = 0x20000000u;
  tpu_bdc_int_sub_C(d, d, bit29, shape, nullptr, nullptr, DT_INT32, DT_INT32, DT_INT32, 0,
                    RM_HALF_AWAY_FROM_ZERO, false);
  tpu_bdc_or_C(d, d, bit29, shape, nullptr, nullptr, DT_INT32);
  sub_C(d, d, f32c(1.0f), shape);
  tpu_bdc_fp_taylor(d, d, coeff_addr, shape, sfu_taylor_log_len, DT_FP32);
  // (E - 127) ln 2
  tpu_bdc_fp_exponent_part(w, w, shape, DT_INT32, DT_FP32);
  tpu_bdc_cast(w, w, shape, nullptr, nullptr, DT_FP32, DT_INT32, RM_TOWARDS_ZERO);
  sub_C(w, w, f32c(127.0f), shape);
  mul_C(w, w, bitsc(0x3F317218u), shape);
  add(dst_addr, d, w, shape);
}

void tpu_bdc_fp32_logx(uint32_t dst_addr, uint32_t src_addr, uint32_t work_addr,
                       uint32_t coeff_addr, const dim4* shape, float x) {
  KERNEL_CHECK(__func__, "x > 0", x > 0);
  tpu_bdc_fp32_log(dst_addr, src_addr, work_addr, coeff_addr, shape);
  // ln(1) is 0: the factor is then infinite, as the IEEE quotient would be.
  const double ln_x = std::log(static_cast<double>(x));
  const float factor = ln_x == 0.0 ? INFINITY : static_cast<float>(1.0 / ln_x);
  mul_C(dst_addr, dst_addr, f32c(factor), shape);
}

void tpu_bdc_fp32_log1p(uint32_t dst_addr, uint32_t src_addr, uint32_t work_addr,
                        uint32_t coeff_addr, const dim4* shape) {
  add_C(work_addr, src_addr, f32c(1.0f), shape);
  tpu_bdc_fp32_log(dst_addr, work_addr, work_addr, coeff_addr, shape);
}

void tpu_bdc_fp32_tunable_reciprocal(uint32_t dst_addr, uint32_t src_addr, const dim4* shape,
                                     const dim4* dst_stride, const dim4* src_stride, int num_iter) {
  tpu_bdc_fp32_tunable_C_div(dst_addr, src_addr, shape, dst_stride, src_stride, num_iter, 1.0f);
}

void tpu_bdc_fp32_reciprocal(uint32_t dst_addr, uint32_t src_addr, const dim4* shape,
                             const dim4* dst_stride, const dim4* src_stride) {
  tpu_bdc_fp32_tunable_reciprocal(dst_addr, src_addr, shape, dst_stride, src_stride, div_iter_num);
}

void tpu_bdc_fp32_tunable_compensate_reciprocal(uint32_t dst_addr, uint32_t src_addr,
                                                uint32_t work0_addr, uint32_t work1_addr,
                                                uint32_t work2_addr, const dim4* shape,
                                                const dim4* src_stride, int num_iter,
                                                int num_comp) {
  KERNEL_CHECK(__func__, "num_comp >= 0", num_comp >= 0);
  if (num_comp == 0) {
    tpu_bdc_fp32_tunable_reciprocal(dst_addr, src_addr, shape, nullptr, src_stride, num_iter);
    return;
  }
  KERNEL_CHECK(__func__,
               "dst_addr != src_addr && dst_addr != work0_addr && dst_addr != work1_addr && "
               "dst_addr != work2_addr && src_addr != work0_addr && src_addr != work1_addr && "
               "src_addr != work2_addr && work0_addr != work1_addr && work0_addr != work2_addr && "
               "work1_addr != work2_addr",
               dst_addr != src_addr && dst_addr != work0_addr && dst_addr != work1_addr &&
                   dst_addr != work2_addr && src_addr != work0_addr && src_addr != work1_addr &&
                   src_addr != work2_addr && work0_addr != work1_addr && work0_addr != work2_addr &&
                   work1_addr != work2_addr);
  tpu_bdc_fp32_tunable_reciprocal(dst_addr, src_addr, shape, nullptr, src_stride, num_iter);
  for (int i = 0; i < num_comp; ++i) {
    tpu_bdc_cpy(work0_addr, dst_addr, shape, nullptr, nullptr, DT_FP32);
    tpu_bdc_fp_mul(work1_addr, work0_addr, src_addr, shape, nullptr, nullptr, src_stride, DT_FP32);
    C_sub(work1_addr, work1_addr, f32c(1.0f), shape);
    // One Newton step: r + r (1 - r s).
    tpu_bdc_fp32_mac(work0_addr, work0_addr, work1_addr, shape, nullptr, nullptr, nullptr);
    tpu_bdc_fp_mul(work2_addr, work0_addr, src_addr, shape, nullptr, nullptr, src_stride, DT_FP32);
    C_sub(work2_addr, work2_addr, f32c(1.0f), shape);
    abs(work1_addr, work1_addr, shape);
    abs(work2_addr, work2_addr, shape);
    // Keep the old estimate only when its error is strictly smaller.
    const cmp_operand_t a = tensor(work1_addr), b = tensor(work2_addr), keep = tensor(dst_addr),
                        step = tensor(work0_addr);
    tpu_bdc_less_select(dst_addr, &a, &b, &keep, &step, shape, DT_FP32, DT_FP32);
  }
}

void tpu_bdc_fp32_compensate_reciprocal(uint32_t dst_addr, uint32_t src_addr, uint32_t work0_addr,
                                        uint32_t work1_addr, uint32_t work2_addr, const dim4* shape,
                                        const dim4* src_stride, int num_comp) {
  tpu_bdc_fp32_tunable_compensate_reciprocal(dst_addr, src_addr, work0_addr, work1_addr, work2_addr,
                                             shape, src_stride, div_iter_num, num_comp);
}

void tpu_bdc_fp32_pow(uint32_t dst_addr, uint32_t src0_addr, uint32_t src1_addr,
                      uint32_t work0_addr, uint32_t work1_addr, uint32_t exp_coeff_addr,
                      uint32_t log_coeff_addr, uint32_t exp_table_addr, const dim4* shape) {
  // The logarithm must not overwrite the exponent before it is read.
  uint32_t ln = dst_addr, ln_work = work0_addr;
  if (src1_addr == dst_addr || src1_addr == work0_addr) {
    ln = work1_addr;
    ln_work = src1_addr == work0_addr ? dst_addr : work0_addr;
  }
  tpu_bdc_fp32_log(ln, src0_addr, ln_work, log_coeff_addr, shape);
  mul(work0_addr, ln, src1_addr, shape);
  tpu_bdc_fp32_exp(dst_addr, work0_addr, work0_addr, work1_addr, exp_coeff_addr, exp_table_addr,
                   shape);
}

void tpu_bdc_fp32_pow_C(uint32_t dst_addr, uint32_t src_addr, uint32_t work0_addr,
                        uint32_t work1_addr, uint32_t exp_coeff_addr, uint32_t log_coeff_addr,
                        float C, uint32_t exp_table_addr, const dim4* shape) {
  tpu_bdc_fp32_log(work1_addr, src_addr, work0_addr, log_coeff_addr, shape);
  mul_C(work0_addr, work1_addr, f32c(C), shape);
  tpu_bdc_fp32_exp(dst_addr, work0_addr, work0_addr, work1_addr, exp_coeff_addr, exp_table_addr,
                   shape);
}

void tpu_bdc_fp32_C_pow(uint32_t dst_addr, uint32_t src_addr, uint32_t work0_addr,
                        uint32_t work1_addr, uint32_t exp_coeff_addr, uint32_t exp_table_addr,
                        float C, const dim4* shape) {
  mul_C(work0_addr, src_addr, f32c(static_cast<float>(std::log(static_cast<double>(C)))), shape);
  tpu_bdc_fp32_exp(dst_addr, work0_addr, work0_addr, work1_addr, exp_coeff_addr, exp_table_addr,
                   shape);
}

}  // extern "C"
