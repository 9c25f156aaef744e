// Adaptive 2-D pooling: every output element pools its own bin of the
// input, [floor(i h / oh), ceil((i + 1) h / oh)) rows by the same rule for
// columns. A block of output positions becomes a list of region boxes over
// the loaded input tile, pooled by the region pooling operations; the box
// list (and the reciprocal bin areas of an average) serve every channel
// group of the block.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "adaptive_pool_limits.h"
#include "backend_assert.h"
#include "backend_kernels.h"
#include "layer_param_records.h"
#include "tpu_kernel.h"
#include "tpu_utils.h"

namespace {

// Rounds a byte count up to a multiple of 64, the step of the local layout: 400 becomes 448.
int64_t up64(int64_t x) { return (x + 63) / 64 * 64; }

// First and last index of bin i, both inclusive. Neighbours may overlap: L = 5 and O = 3 give
// 0..1, 1..3 and 3..4. The products are taken in 64 bits before the division.
int64_t bin_lo(int64_t i, int64_t L, int64_t O) { return i * L / O; }
int64_t bin_hi(int64_t i, int64_t L, int64_t O) { return ((i + 1) * L + O - 1) / O - 1; }

// Fill value of the pooling: zero for an average, else the lowest finite value of the type, so
// that no element loses to it. Unsigned types take the default, zero being their minimum.
scalar32_t fill_of(data_type_t dt, bool avg) {
  scalar32_t s;
  s.u32 = 0;
  if (avg) return s;
  switch (dt) {
    case DT_FP32:
      s.u32 = 0xFF7FFFFFu;
      break;
    case DT_FP16:
      s.u32 = 0xFBFFu;
      break;
    case DT_BFP16:
      s.u32 = 0xFF7Fu;
      break;
    case DT_INT8:
      s.u32 = 0x80u;
      break;
    case DT_INT16:
      s.u32 = 0x8000u;
      break;
    case DT_INT32:
      s.u32 = 0x80000000u;
      break;
    default:
      break;
  }
  return s;
}

// Bits of v in a floating type. Whatever is neither FP32 nor FP16 is encoded as BFP16, so integer
// types must not come here; the kernel calls it for averages only.
scalar32_t value_of(float v, data_type_t dt) {
  scalar32_t s;
  s.u32 = 0;
  fp32 x;
  x.fval = v;
  if (dt == DT_FP32)
    s.f32 = v;
  else
    s.u32 = dt == DT_FP16 ? fp32_to_fp16(x).bits : fp32_to_bf16(x).bits;
  return s;
}

}  // namespace

extern "C" {

int nodechip_adaptive_pool(uint64_t input_addr, uint64_t output_addr, data_type_t dtype, uint32_t n,
                           uint32_t c, uint32_t h, uint32_t w, uint32_t oh, uint32_t ow,
                           uint32_t pooling_mode) {
  const char* const func = "nodechip_adaptive_pool";
  // Mode 0 is the average; any other value pools the maximum.
  const bool avg = pooling_mode == 0;
  const bool is_fp = dtype == DT_FP32 || dtype == DT_FP16 || dtype == DT_BFP16;
  QY_ASSERT_AS(func, "average_adaptive_pool_only_support_fp", !avg || is_fp);
  if (!is_fp)
    QY_ASSERT_AS("roi_pooling", "dtype == DT_INT8 || dtype == DT_UINT8",
                 dtype == DT_INT8 || dtype == DT_UINT8);
  const int64_t nc = int64_t(n) * c;
  // Empty tensors leave before the bin arithmetic, which divides by oh and ow.
  if (nc <= 0 || h == 0 || w == 0 || oh == 0 || ow == 0) return 0;
  // Bins of a 16-bit box and windows of one command.
  QY_API_CHECK_ALWAYS_AS(func, "h <= 32767 && w <= 32767 && oh <= 32767 && ow <= 32767",
                         adaptive_pool_limits::extent_fits(h, w, oh, ow));
  const int npu = tpu_npu_num(), es = tpu_data_type_size(dtype);
  const int64_t lms = tpu_local_mem_size_per_npu();
  const int kh_max = static_cast<int>(adaptive_pool_limits::widest_bin(h, oh)),
            kw_max = static_cast<int>(adaptive_pool_limits::widest_bin(w, ow));
  int64_t t = adaptive_pool_limits::block_positions(kh_max, kw_max, es, avg);
  QY_ASSERT_AS(func, "out_area > 0", t > 0);
  if (t <= 0) return 0;
  // Bytes per NPU for tt positions: results, a tile of tt widest bins, boxes, and for an average
  // the reciprocals. For tt = 100, 4-byte elements and 3 x 3 bins that is 448 + 3648 + 64 = 4160,
  // or 4736 with the average's areas. The loop below lowers t until twice this sum is under the
  // local memory size.
  auto half_of = [&](int64_t tt) {
    int64_t s = up64(tt * es) + up64(tt * kh_max * kw_max * es) + up64((tt + 63) / 64 * 16);
    if (avg) s += up64(tt * 4) + up64((tt + 63) / 64 * 64);
    return s;
  };
  while (t > 1 && 2 * half_of(t) >= lms) --t;
  t = std::min<int64_t>(t, int64_t(oh) * ow);
  // Shapes the block after the bins, with more rows where bins are taller than wide: t = 64 with 4
  // x 1 bins gives sqrt(16) * 4 = 16 rows, which leaves 4 columns.
  const float H = std::sqrt(static_cast<float>(t) / kh_max / kw_max) * kh_max;
  const int oh_blk = oh <= 1 ? static_cast<int>(oh)
                             : (H > 1 ? std::min(static_cast<int>(H), static_cast<int>(oh)) : 1);
  const int ow_blk = static_cast<int>(std::max<int64_t>(1, std::min<int64_t>(ow, t / oh_blk)));
  // The areas follow one another in the order and sizes that half_of adds up, so a change to one
  // must be made in both. RCP comes last because only the average uses it.
  const uint32_t OUT = 0, TILE = static_cast<uint32_t>(up64(t * es));
  const uint32_t BOX = TILE + static_cast<uint32_t>(up64(t * kh_max * kw_max * es));
  const uint32_t RCP = BOX + static_cast<uint32_t>(up64((t + 63) / 64 * 16));
  const dim4 in_gs{static_cast<int>(c * h * w), static_cast<int>(h * w), static_cast<int>(w), 1};
  const dim4 out_gs{static_cast<int>(c * oh * ow), static_cast<int>(oh * ow), static_cast<int>(ow),
                    1};
  const dim2 kernel{kh_max, kw_max};

  for (int oh0 = 0; oh0 < static_cast<int>(oh); oh0 += oh_blk)
    for (int ow0 = 0; ow0 < static_cast<int>(ow); ow0 += ow_blk) {
      const int R = std::min(oh_blk, static_cast<int>(oh) - oh0);
      const int C = std::min(ow_blk, static_cast<int>(ow) - ow0);
      const int K = R * C;
      // Bin bounds never decrease with the index, so the first bin's start and the last bin's end
      // enclose the whole block. Shared rows are loaded once: three bins over 5 rows need 5, not 3
      // * 3.
      const int64_t ty0 = bin_lo(oh0, h, oh), ty1 = bin_hi(oh0 + R - 1, h, oh);
      const int64_t tx0 = bin_lo(ow0, w, ow), tx1 = bin_hi(ow0 + C - 1, w, ow);
      const int TH = static_cast<int>(ty1 - ty0 + 1), TW = static_cast<int>(tx1 - tx0 + 1);
      // The tile of a block lies inside its bins' bound.
      QY_API_CHECK_ALWAYS(int64_t(TH) * TW <= t * kh_max * kw_max && K <= t);
      // Box k = r C + q on NPU k mod 64, in rows of four INT16 (x0, y0, x1,
      // y1) relative to the tile; bins in exact integers.
      for (int k = 0; k < K; ++k) {
        const int r = k / C, q = k % C;
        const uint32_t y0 = static_cast<uint32_t>(bin_lo(oh0 + r, h, oh) - ty0);
        const uint32_t y1 = static_cast<uint32_t>(bin_hi(oh0 + r, h, oh) - ty0);
        const uint32_t x0 = static_cast<uint32_t>(bin_lo(ow0 + q, w, ow) - tx0);
        const uint32_t x1 = static_cast<uint32_t>(bin_hi(ow0 + q, w, ow) - tx0);
        // The NPU number selects the lane's memory and the rest is the offset in it. With 64 NPUs,
        // box 70 goes to NPU 6 at BOX + 8, behind box 6.
        const uint32_t at = static_cast<uint32_t>((k % npu) * lms) | (BOX + (k / npu) * 8);
        const dim4 one{1, 1, 1, 1};
        scalar32_t lo, hi;
        // Two coordinates travel in one 32-bit write, x in the low half: x0 = 3 and y0 = 5 make
        // 0x00050003. The extent limit above keeps each within a signed 16-bit value.
        lo.u32 = x0 | y0 << 16;
        hi.u32 = x1 | y1 << 16;
        tpu_gdma_set_C_local(at, lo, &one, nullptr, DT_INT32);
        tpu_gdma_set_C_local(at + 4, hi, &one, nullptr, DT_INT32);
        if (avg) {
          // Both corners are inclusive, hence the + 1. The reciprocal is written at element k of
          // every lane, since each channel needs all K of them.
          const float area = static_cast<float>((x1 - x0 + 1) * (y1 - y0 + 1));
          const dim4 lanes{1, npu, 1, 1};
          tpu_gdma_set_C_local(RCP + static_cast<uint32_t>(k * es), value_of(1.0f / area, dtype),
                               &lanes, nullptr, dtype);
        }
      }
      // Batches and channels are walked as one run of n * c planes, which is valid because batches
      // are contiguous. With n = 2, c = 40 and 64 NPUs, the first group takes all of batch 0 and
      // 24 channels of batch 1.
      for (int64_t c0 = 0; c0 < nc; c0 += npu) {
        const int cs = static_cast<int>(std::min<int64_t>(npu, nc - c0));
        const dim4 tile{1, cs, TH, TW};
        tpu_gdma_cpy_S2L(TILE, input_addr + static_cast<uint64_t>((c0 * h + ty0) * w + tx0) * es,
                         &tile, nullptr, &in_gs, dtype);
        const dim4 oshape{1, cs, 1, K};
        if (avg) {
          // The pooling gets a factor of 1 because one constant cannot fit bins of different
          // areas; the multiply below applies each bin's own reciprocal.
          tpu_bdc_fp_roi_avg_pool2d(OUT, TILE, BOX, &tile, K, &kernel, dtype, fill_of(dtype, true),
                                    value_of(1.0f, dtype));
          // Only W advances in the reciprocals, so position k of every channel is scaled by entry
          // k.
          const dim4 rst{0, 0, 0, 1};
          tpu_bdc_fp_mul(OUT, OUT, RCP, &oshape, nullptr, nullptr, &rst, dtype);
        } else if (is_fp) {
          tpu_bdc_fp_roi_max_pool2d(OUT, TILE, BOX, &tile, K, &kernel, dtype,
                                    fill_of(dtype, false));
        } else {
          tpu_bdc_int8_roi_max_pool2d(OUT, TILE, BOX, &tile, K, &kernel, dtype,
                                      fill_of(dtype, false));
        }
        // The K results lie in one row in the order k = r * C + q, so the same memory reads as R
        // rows of C without a rearrangement.
        const dim4 store{1, cs, R, C};
        tpu_gdma_cpy_L2S(output_addr + static_cast<uint64_t>((c0 * oh + oh0) * ow + ow0) * es, OUT,
                         &store, &out_gs, nullptr, dtype);
      }
    }
  return 0;
}

// Expects a four-dimensional input. The output height and width come from the output tensor's
// shape; only the pooling mode is read from the parameter record.
void api_adaptive_pool_global(const local_tensor_spec* inputs, const local_tensor_spec* outputs,
                              void* param) {
  const auto* p = static_cast<const adaptive_global_param_t*>(param);
  const local_tensor_spec& in = inputs[0];
  nodechip_adaptive_pool(
      in.addr, outputs[0].addr, tpu_type_convert(in.dtype), static_cast<uint32_t>(in.shape[0]),
      static_cast<uint32_t>(in.shape[1]), static_cast<uint32_t>(in.shape[2]),
      static_cast<uint32_t>(in.shape[3]), static_cast<uint32_t>(outputs[0].shape[2]),
      static_cast<uint32_t>(outputs[0].shape[3]), static_cast<uint32_t>(p->pool_type));
}

}  // extern "C"
