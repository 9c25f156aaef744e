// Batch norm of a local slice with the compiler's prepared coefficients:
// an additive term and a multiplier per channel.
#include <cstdio>

#include "backend_assert.h"
#include "backend_kernels.h"
#include "scale_limits.h"
#include "tpu_kernel.h"

// The addition comes first and lands in the output, and the multiply then works there in place.
// The order matters: x = 5 with term -3 and multiplier 0.5 gives 1, while multiplying first would
// give -0.5. ReLU and its limit are left to nodechip_relu_local.
extern "C" void nodechip_batchnorm_layer_local_v2(float relu_upper_limit, uint32_t input_addr,
                                                  uint32_t output_addr, uint32_t mean_addr,
                                                  uint32_t variance_addr, int32_t n, int32_t c,
                                                  int32_t h, int32_t w, int32_t if_relu,
                                                  data_type_t dtype, uint32_t /*work_addr*/) {
  const dim4 shape{n, c, h, w};
  tpu_bdc_fp_bias(output_addr, input_addr, mean_addr, &shape, dtype);
  tpu_bdc_fp_scale(output_addr, output_addr, variance_addr, &shape, dtype);
  if (if_relu) nodechip_relu_local(output_addr, output_addr, n, c, h, w, relu_upper_limit, dtype);
}

// x * scale (+ bias), the coefficients broadcast over the dimensions where
// their shape is 1: a zero stride for n, h and w; a coefficient of one
// channel is first copied from the first NPU to the others, in place.
extern "C" void nodechip_scale_local_forward(int32_t input_addr, int32_t scale_addr,
                                             int32_t bias_addr, int32_t output_addr, uint64_t shape,
                                             uint64_t scale_shape, float relu_limit,
                                             int32_t has_bias, int32_t if_relu,
                                             int32_t scale_is_coeff, int32_t bias_is_coeff,
                                             data_type_t dtype) {
  // Both shapes arrive as addresses packed in 64-bit integers, each pointing to four int32 values
  // in n, c, h, w order.
  const auto* sp = reinterpret_cast<const int32_t*>(static_cast<uintptr_t>(shape));
  const auto* cp = reinterpret_cast<const int32_t*>(static_cast<uintptr_t>(scale_shape));
  const dim4 s{sp[0], sp[1], sp[2], sp[3]};
  dim4 cs{cp[0], cp[1], cp[2], cp[3]};
  // A channel count of -1: the coefficients are already on every NPU.
  const bool on_every_npu = cs.c == -1;
  // The marker becomes a real extent of 1, so the extent check and the strides below treat it as
  // one channel; on_every_npu keeps the fact that no copy is needed.
  if (on_every_npu) cs.c = 1;
  const int in_dims[4] = {s.n, s.c, s.h, s.w}, co_dims[4] = {cs.n, cs.c, cs.h, cs.w};
  // A coefficient extent that is neither 1 nor the input's would read past
  // the coefficients.
  for (int d = 0; d < 4; ++d)
    QY_API_CHECK_ALWAYS_AS(__func__, "co_dims[d] == in_dims[d] || co_dims[d] == 1",
                           scale_limits::local_coeff_extent_fits(co_dims[d], in_dims[d]));
  const bool bcast_c = cs.c == 1 && s.c != 1;
  // Returns the stride for reading one coefficient tensor and, where needed, first spreads it over
  // the NPUs, so it must run before the command that reads the coefficients. It takes the extents
  // from cs for scale and bias alike, so a bias must have the scale's shape.
  auto prepare = [&](uint32_t addr, int is_coeff) {
    dim4 st;
    if (is_coeff)
      tpu_compact_stride(&st, 0, &cs);
    else
      tpu_aligned_stride(&st, 0, &cs, dtype);
    if (bcast_c && !on_every_npu) {
      // With a zero channel stride, channels on the same NPU share one copy, so no more copies
      // than NPUs are needed: on 64 NPUs, 100 channels need 64 copies and 10 channels need 10.
      const int c1 = s.c < tpu_npu_num() ? s.c : tpu_npu_num();
      dim4 b{cs.n, c1, cs.h, cs.w};
      // Compact data has no padding between batch items, so n is folded into another dimension to
      // keep the copied block contiguous. Coefficients of n = 2, h = 3, w = 5 are copied as h = 6,
      // w = 5, the same 30 elements.
      if (is_coeff) {
        if (int64_t(cs.n) * cs.h < 65536) {
          b = dim4{1, c1, cs.n * cs.h, cs.w};
        } else if (int64_t(cs.n) * cs.w < 65536) {
          // Used when n * h is too large: n = 4, h = 20000, w = 2 would need h = 80000, so it
          // becomes h = 20000, w = 8.
          b = dim4{1, c1, cs.h, cs.n * cs.w};
        } else {
          printf("[ERR] May broadcast data that are out of tensor bounds.\n");
          fflush(stdout);
          QY_API_ASSERT_AS("tpu_local_c_broadcast", "0", false);
        }
      }
      tpu_bdc_npu_bcast(addr, addr, &b, dtype);
    }
    // Strides are cleared only after being derived from the real layout, so the remaining
    // dimensions still step correctly. For input (4, 32, 8, 8) and coefficients (1, 32, 1, 1), n,
    // h and w repeat while c keeps its stride.
    if (cs.n == 1 && s.n != 1) st.n = 0;
    if (bcast_c) st.c = 0;
    if (cs.h == 1 && s.h != 1) st.h = 0;
    if (cs.w == 1 && s.w != 1) st.w = 0;
    return st;
  };
  const uint32_t in = static_cast<uint32_t>(input_addr), out = static_cast<uint32_t>(output_addr);
  const dim4 sst = prepare(static_cast<uint32_t>(scale_addr), scale_is_coeff);
  tpu_bdc_fp_mul(out, in, static_cast<uint32_t>(scale_addr), &s, nullptr, nullptr, &sst, dtype);
  if (has_bias) {
    const dim4 bst = prepare(static_cast<uint32_t>(bias_addr), bias_is_coeff);
    tpu_bdc_fp_add(out, out, static_cast<uint32_t>(bias_addr), &s, nullptr, nullptr, &bst, dtype);
  }
  if (if_relu) nodechip_relu_local(out, out, s.n, s.c, s.h, s.w, relu_limit, dtype);
}

// 8-bit scale of a local slice: a 16-bit product with the per-channel
// scale, the per-channel 16-bit bias, a per-channel arithmetic shift and
// saturation to 8 bits; version 10 fuses the add and the shift.
extern "C" void nodechip_bnscale_fix8b_local_forward(
    int32_t input_addr, int32_t buffer_addr, int32_t scale_addr, int32_t bias_addr,
    int32_t rshift_addr, int32_t output_addr, uint64_t shape, int32_t input_signed,
    int32_t scale_signed, int32_t bias_signed, int32_t if_relu, int32_t relu_limit,
    int32_t is_scale_coeff, int32_t is_bias_coeff, int32_t is_shift_coeff, ROUND_MODE round_mode,
    int32_t version) {
  const char* const func = "nodechip_bnscale_fix8b_local_forward";
  QY_API_ASSERT_AS(func,
                   "scale_sign && \"for now we assume SIGNED scale (which is calib-tool's "
                   "default)!\"",
                   scale_limits::fix8b_signs_fit(scale_signed != 0, true));
  QY_API_ASSERT_AS(func,
                   "bias_sign && \"for now we assume SIGNED bias (which is calib-tool's "
                   "default)!\"",
                   scale_limits::fix8b_signs_fit(true, bias_signed != 0));
  const int start_idx = tpu_npu_index(static_cast<uint32_t>(input_addr));
  QY_API_ASSERT_AS(func, "start_idx == 0", start_idx == 0);
  const auto* sp = reinterpret_cast<const int32_t*>(static_cast<uintptr_t>(shape));
  const dim4 s{sp[0], sp[1], sp[2], sp[3]};
  const bool si = input_signed != 0, ss = scale_signed != 0, sb = bias_signed != 0;
  const bool any = si || ss || sb;
  const data_type_t sc_t = ss ? DT_INT8 : DT_UINT8, in_t = si ? DT_INT8 : DT_UINT8;
  // 16 bits hold any product of two 8-bit factors: the extremes are 255 * -128 = -32640 for mixed
  // signs and 255 * 255 = 65025 unsigned.
  const data_type_t P = si || ss ? DT_INT16 : DT_UINT16, Bt = sb ? DT_INT16 : DT_UINT16;
  const data_type_t S = any ? DT_INT16 : DT_UINT16;
  // After ReLU no value is negative, so the same 16 bits can be read as unsigned.
  const data_type_t R = if_relu || !any ? DT_UINT16 : DT_INT16;
  const data_type_t O = if_relu || !any ? DT_UINT8 : DT_INT8;
  // Strides count elements: 64 of 8 bits or 32 of 16 bits both make 64 bytes per channel in the
  // aligned layout, against 1 in the compact one. The zeros repeat each value over n, h and w.
  const dim4 sc_st{0, is_scale_coeff ? 1 : 64, 0, 0}, bi_st{0, is_bias_coeff ? 1 : 32, 0, 0};
  const dim4 sh_st{0, is_shift_coeff ? 1 : 64, 0, 0};
  const uint32_t in = static_cast<uint32_t>(input_addr), buf = static_cast<uint32_t>(buffer_addr);
  const uint32_t out = static_cast<uint32_t>(output_addr);
  const uint32_t sc = static_cast<uint32_t>(scale_addr), bi = static_cast<uint32_t>(bias_addr);
  const uint32_t sh = static_cast<uint32_t>(rshift_addr);
  scalar32_t zero, lim;
  zero.u32 = 0;
  lim.s32 = relu_limit;
  if (version == 0) {
    tpu_bdc_int_mul(buf, sc, in, &s, nullptr, &sc_st, nullptr, P, sc_t, in_t, 0, ROUND_HALF_UP,
                    true);
    // The sum saturates at 16 bits before the shift, so 32000 + 1000 goes on as 32767.
    tpu_bdc_int_add(buf, bi, buf, &s, nullptr, &bi_st, nullptr, S, Bt, P, 0, ROUND_HALF_UP, true);
    // This must precede the shift, which reads the buffer as unsigned when if_relu is set: a
    // remaining -5 would be taken as 65531.
    if (if_relu) tpu_bdc_relu(buf, buf, &s, nullptr, nullptr, S);
    tpu_bdc_arithmetic_shift(buf, buf, sh, &s, nullptr, nullptr, &sh_st, R, R, DT_INT8, round_mode);
    // Adding zero narrows with saturation: 300 becomes 255 in unsigned output and 127 in signed
    // output.
    tpu_bdc_int_add_C(out, buf, zero, &s, nullptr, nullptr, O, R, DT_UINT16, 0, ROUND_HALF_UP,
                      true);
    // A limit of zero or below means no upper bound.
    if (if_relu && relu_limit > 0) tpu_bdc_min_C(out, out, lim, &s, nullptr, nullptr, O);
    return;
  }
  if (version == 10) {
    // The fused command takes no stride for the shifts, so they must be in the compact layout.
    QY_API_ASSERT_AS(func, "is_shift_coeff == 1",
                     scale_limits::fix8b_version_fits(version, is_shift_coeff == 1));
    tpu_bdc_int_mul(buf, sc, in, &s, nullptr, &sc_st, nullptr, P, sc_t, in_t, 0, ROUND_HALF_UP,
                    true);
    if (!if_relu) {
      tpu_bdc_int_pcs_add(out, bi, buf, sh, &s, nullptr, &bi_st, nullptr, O, Bt, P, round_mode,
                          true);
      return;
    }
    // With ReLU the shifted sum stays in 16 bits in the buffer, so negatives are cleared before
    // the narrowing reads it as unsigned.
    tpu_bdc_int_pcs_add(buf, bi, buf, sh, &s, nullptr, &bi_st, nullptr, S, Bt, P, round_mode, true);
    tpu_bdc_relu(buf, buf, &s, nullptr, nullptr, S);
    tpu_bdc_cast(out, buf, &s, nullptr, nullptr, DT_UINT8, DT_UINT16, RM_UP);
    if (relu_limit > 0) tpu_bdc_min_C(out, out, lim, &s, nullptr, nullptr, DT_UINT8);
    return;
  }
  // Reached for versions other than 0 and 10; nothing has been computed by then.
  QY_API_ASSERT_AS(func, "0 && \"NOT support this version scale!\"",
                   scale_limits::fix8b_version_fits(version, is_shift_coeff == 1));
}

// In place on the output: (x + mean[c]) * variance[c], where the compiler
// stored the negated mean and 1 / sqrt(variance + eps); the limit only with
// ReLU.
extern "C" void nodechip_batchnorm_layer_local(int32_t input_addr, int32_t output_addr,
                                               int32_t mean_addr, int32_t variance_addr, int32_t n,
                                               int32_t c, int32_t h, int32_t w, int32_t if_relu,
                                               float relu_upper_limit, data_type_t dtype) {
  const dim4 shape{n, c, h, w};
  const uint32_t out = static_cast<uint32_t>(output_addr);
  tpu_bdc_fp_bias(out, static_cast<uint32_t>(input_addr), static_cast<uint32_t>(mean_addr), &shape,
                  dtype);
  tpu_bdc_fp_scale(out, out, static_cast<uint32_t>(variance_addr), &shape, dtype);
  if (!if_relu) return;
  tpu_bdc_relu(out, out, &shape, nullptr, nullptr, dtype);
  if (relu_upper_limit > 0) {
    // The limit is converted as a bit pattern to the tensor's own type, since the minimum compares
    // in that type: 6.0 is 0x40C00000 in FP32 but 0x4600 in FP16.
    uint32_t bits;
    __builtin_memcpy(&bits, &relu_upper_limit, 4);
    scalar32_t lim;
    lim.u32 = tpu_cast(bits, dtype, DT_FP32, RM_HALF_AWAY_FROM_ZERO);
    tpu_bdc_min_C(out, out, lim, &shape, nullptr, nullptr, dtype);
  }
}
