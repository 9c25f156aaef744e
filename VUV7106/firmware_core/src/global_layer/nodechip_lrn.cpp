// Global FP32 local response normalisation across channels. Each slice
// holds all channels; the window sums add copies of x^2 shifted across the
// NPUs by up to half the window in both directions, and the power is taken
// as exp(-beta ln s).
#include <algorithm>
#include <cstdint>

#include "backend_assert.h"
#include "backend_kernels.h"
#include "lrn_limits.h"
#include "tpu_kernel.h"

namespace {

// Cuts the tensor into batch and height slices and runs them one after another through local
// memory. For each slice the square of the input is the seed of a running sum, neighbouring
// channels are added by lane-shifted copies, and the scaled, biased sum goes through tensor_xa
// before it multiplies the input. Six equal slots per lane carry the slice: input, squares, sum,
// and three that serve first the shifts, then the power step.
int64_t up64(int64_t x) { return (x + 63) / 64 * 64; }

scalar32_t f32(float v) {
  scalar32_t s;
  s.f32 = v;
  return s;
}

// The first total % secs sections take one extra, so the sizes add up to total: 10 in 3 gives 4,
// 3, 3.
int part(int total, int secs, int k) { return total / secs + (k < total % secs ? 1 : 0); }

}  // namespace

extern "C" {

// Raises the tensor to exponent in place, so values must be positive for the logarithm. work_addr
// needs two buffers of B bytes per lane, then room for the coefficient tables at the next 64-byte
// boundary.
void tensor_xa(uint32_t local_addr, uint32_t work_addr, int32_t n, int32_t c, int32_t h, int32_t w,
               float exponent) {
  const int npu = tpu_npu_num();
  const uint32_t B =
      static_cast<uint32_t>((c + npu - 1) / npu * int64_t(n) * up64(int64_t(h) * w * 4));
  const uint32_t coeff = static_cast<uint32_t>(up64(work_addr + 2 * int64_t(B)));
  const dim4 shape{n, c, h, w};
  tpu_bdc_load_fp32_log_coeff(coeff);
  tpu_bdc_fp32_log(local_addr, local_addr, work_addr, coeff, &shape);
  tpu_bdc_fp_mul_C(local_addr, local_addr, f32(exponent), &shape, nullptr, nullptr, DT_FP32);
  tpu_bdc_load_fp32_exp_coeff(coeff + 0x300);
  tpu_bdc_load_fp32_exp_table(coeff + 0x380);
  tpu_bdc_fp32_exp(local_addr, local_addr, work_addr, work_addr + B, coeff + 0x300, coeff + 0x380,
                   &shape);
}

void nodechip_lrn(uint64_t input_addr, uint64_t output_addr, int32_t n, int32_t c, int32_t h,
                  int32_t w, float alpha, float beta, float k, int32_t size) {
  if (n <= 0 || c <= 0 || h <= 0 || w <= 0) return;
  // The shifted copies reach at most one lane row away.
  QY_API_CHECK_ALWAYS_AS(__func__, "size > 0 && (size - 1) / 2 < tpu_npu_num()",
                         lrn_limits::size_fits(size));
  // Channels reached on each side: size 5 gives 2.
  const int half = (size - 1) >> 1;
  const float mult = alpha / static_cast<float>(size);
  const int npu = tpu_npu_num();
  const int64_t cap = lrn_limits::kHalf, r = (c + npu - 1) / npu;
  const lrn_limits::plan plan = lrn_limits::plan_of(n, c, h, w);
  QY_ASSERT_AS("lrn_split_n", "mem_need > mem_capacity", plan.need_above_half);
  QY_ASSERT_AS("lrn_split_n", "nsecs < input_n", plan.nsecs_below_n);
  const int nsecs = plan.nsecs, hsecs = plan.hsecs;
  const int Tensor_H = h, Tensor_N = n;
  QY_API_ASSERT(hsecs <= Tensor_H);
  QY_API_ASSERT(nsecs <= Tensor_N);
  const int64_t tensor_size = plan.tensor_size;
  // The last slot must hold the tables that tensor_xa loads behind its two work buffers.
  QY_API_ASSERT_AS(__func__,
                   "tensor_size >= (int)(ALIGN(1*32, EU_NUM_32BIT)*sizeof(float) + "
                   "ALIGN(192, EU_NUM_32BIT)*4)",
                   tensor_size >= lrn_limits::kCoeffBytes);
  // Slices alternate between offset 0 and cap, so the upper one, with its six slots, sets the
  // limit.
  const int64_t end_local_offset = cap + 6 * tensor_size;
  QY_API_ASSERT_AS(__func__, "end_local_offset <= LOCAL_MEM_SIZE",
                   end_local_offset <= tpu_local_mem_size_per_npu());
  if (hsecs > h || nsecs > n || end_local_offset > tpu_local_mem_size_per_npu()) return;
  const uint32_t b = static_cast<uint32_t>(tensor_size);
  const uint32_t lms = static_cast<uint32_t>(tpu_local_mem_size_per_npu());
  const dim4 gshape{n, c, h, w};
  dim4 gs;
  tpu_continuous_stride(&gs, &gshape);
  int i = 0;
  // The start advances by the current section's size before the index moves on: n = 10 in 3
  // sections starts at 0, 4, 7.
  for (int si = 0, n0 = 0; si < nsecs; n0 += part(n, nsecs, si), ++si)
    for (int sj = 0, h0 = 0; sj < hsecs; h0 += part(h, hsecs, sj), ++sj, ++i) {
      const int ns = part(n, nsecs, si), hs = part(h, hsecs, sj);
      if (ns <= 0 || hs <= 0) continue;
      const uint32_t X = static_cast<uint32_t>((i % 2) * cap), X2 = X + b, S = X + 2 * b,
                     T = X + 3 * b;
      const dim4 shape{ns, c, hs, w};
      // Only the slice's start is computed here; the full tensor's strides in gs step over the
      // rows of other slices. With c = 3, h = 4, w = 5, n0 = 1, h0 = 2 this is (12 + 2) * 5 * 4 =
      // 280 bytes.
      const uint64_t off = static_cast<uint64_t>(((int64_t(n0) * c * h) + h0) * w * 4);
      tpu_gdma_cpy_S2L(X, input_addr + off, &shape, nullptr, &gs, DT_FP32);
      tpu_bdc_fp_mul(X2, X, X, &shape, nullptr, nullptr, nullptr, DT_FP32);
      tpu_bdc_fp_mul_C(S, X2, f32(1.0f), &shape, nullptr, nullptr, DT_FP32);
      // Per-sample copies keep every operand in the slice's own layout.
      const int A = static_cast<int>((int64_t(hs) * w + 15) / 16 * 16);
      const uint32_t sample_bytes = static_cast<uint32_t>(r * A * 4);
      // Strides come from all c channels. With 64 lanes and c = 65, c - 1 channels need one row
      // per lane but the slice has two, so a layout derived from part_shape would misplace every
      // sample after the first.
      const dim4 st{static_cast<int>(r * A), A, w, 1};
      // Each shift reads the untouched squares in X2, never S, so shifts don't compound. At j = c
      // no channel pair is left.
      for (int j = 1; j <= half && j < c; ++j) {
        const dim4 part_shape{ns, c - j, hs, w}, one_sample{1, c - j, hs, w};
        // Adding j lane sizes to a local address makes the operation start at lane j.
        const uint32_t lane_j = static_cast<uint32_t>(j) * lms;
        // Channel k gains x^2 of channel k + j ...
        for (int b0 = 0; b0 < ns; ++b0)
          tpu_bdc_cpy_cross_npu(T + b0 * sample_bytes, lane_j + X2 + b0 * sample_bytes, &one_sample,
                                DT_FP32);
        tpu_bdc_fp_add(S, S, T, &part_shape, &st, &st, &st, DT_FP32);
        // ... and channel k + j gains x^2 of channel k.
        for (int b0 = 0; b0 < ns; ++b0)
          tpu_bdc_cpy_cross_npu(lane_j + T + b0 * sample_bytes, X2 + b0 * sample_bytes, &one_sample,
                                DT_FP32);
        tpu_bdc_fp_add(lane_j + S, lane_j + S, lane_j + T, &part_shape, &st, &st, &st, DT_FP32);
      }
      tpu_bdc_fp_mul_C(S, S, f32(mult), &shape, nullptr, nullptr, DT_FP32);
      tpu_bdc_fp_add_C(S, S, f32(k), &shape, nullptr, nullptr, DT_FP32);
      // T is free again once the shifts are summed, so it doubles as work space; X still holds the
      // input for the final product.
      tensor_xa(S, T, ns, c, hs, w, -beta);
      tpu_bdc_fp_mul(X, X, S, &shape, nullptr, nullptr, nullptr, DT_FP32);
      tpu_gdma_cpy_L2S(output_addr + off, X, &shape, &gs, nullptr, DT_FP32);
    }
}

}  // extern "C"
