// Grid sampling at the nearest input element: every grid point becomes one
// flat source index (rounded position after the padding rule, -(W + 1)
// outside the input), computed on the tensor engine in chunks and kept in
// the L2 SRAM; one indexed DMA gather per batch item then moves the data
// (out-of-range indices give 0).
#include <algorithm>
#include <cstdint>

#include "backend_assert.h"
#include "backend_kernels.h"
#include "grid_sample_limits.h"
#include "row_slice_pipeline.h"
#include "tpu_kernel.h"

namespace {

// The two sampling modes, in PyTorch's numbering (the layer copies it).
enum { GridSampleBilinear = 0, GridSampleNearest = 1 };

// The index table starts at this address: the pipeline's stores fill it and the gathers read it
// back. Its entries are 4-byte integers, so it holds kL2Size / 4 of them.
constexpr uint64_t kL2 = 0x10000000ull;
constexpr int64_t kL2Size = grid_sample_limits::kL2Bytes;

// Checks stop whatever the assertion switch says: going on would leave
// the output unwritten or overrun the index table.
void check(bool ok, const char* func, int line, const char* cond, const char* info = nullptr) {
  // Without info the condition text stands alone. With it, the text goes through "%s", so a
  // percent sign in it is not read as a format.
  if (ok) return;
  if (info == nullptr) backend_assert_fail("ASSERT", QY_ASSERT_SOURCE, func, line, cond, nullptr);
  backend_assert_fail("ASSERT", QY_ASSERT_SOURCE, func, line, cond, "%s", info);
}

scalar32_t f32(float v) {
  scalar32_t s;
  s.f32 = v;
  return s;
}
scalar32_t s32(int32_t v) {
  scalar32_t s;
  s.s32 = v;
  return s;
}

// One coordinate (x or y) of a chunk, a stride-2 view of the grid buffer,
// unnormalised, padded and rounded in place, then cast to INT32 into the
// same view of the work buffer.
void compute_index(uint32_t grid, uint32_t work, const dim4& shape, int size, int align_corners,
                   int padding_mode) {
  // Neighbouring values of one coordinate lie two elements apart, so a base of G addresses x and G
  // + 4 bytes addresses y. A lane's row is 2 * shape.w elements long, the interleaved pairs of its
  // shape.w points.
  const dim4 st{2 * shape.w, 2 * shape.w, 2 * shape.w, 2};
  const dim4* s = &st;
  const float fs = static_cast<float>(size);
  // Grid values of -1 .. 1 become element positions. For size 4 and a grid value of 0.5,
  // align_corners gives 1.5 * 1.5 = 2.25 and the other branch gives 1.5 * 2 - 0.5 = 2.5.
  tpu_bdc_fp_add_C(grid, grid, f32(1.0f), &shape, s, s, DT_FP32);
  if (align_corners) {
    tpu_bdc_fp_mul_C(grid, grid, f32((fs - 1.0f) * 0.5f), &shape, s, s, DT_FP32);
  } else {
    tpu_bdc_fp_mul_C(grid, grid, f32(fs * 0.5f), &shape, s, s, DT_FP32);
    tpu_bdc_fp_sub_C(grid, grid, f32(0.5f), &shape, s, s, DT_FP32);
  }
  auto clamp = [&](float lo, float hi) {
    tpu_bdc_max_C(grid, grid, f32(lo), &shape, s, s, DT_FP32);
    tpu_bdc_min_C(grid, grid, f32(hi), &shape, s, s, DT_FP32);
  };
  switch (padding_mode) {
    case 0:
      // These bounds lie outside 0 .. size - 1, so a point beyond the input still fails the
      // caller's range test, while a huge coordinate is cut to a value that the INT32 cast and the
      // later y * W product can hold.
      clamp(-2.0f, fs + 1.0f);
      break;
    case 1:
      clamp(0.0f, fs - 1.0f);
      break;
    case 2: {
      // Reflection folds the position with period span. For size 4 and v = 4: with align_corners
      // span is 6 and the result is 3 - |4 - 3| = 2; without it v + 0.5 = 4.5, span is 8 and the
      // result is 3.5 - |4.5 - 4| = 3.
      const float span = align_corners ? 2.0f * (fs - 1.0f) : 2.0f * fs;
      if (span == 0.0f) {
        // With align_corners and a size of 1 the span is 0. Position 0 is then the sole element,
        // and setting it directly avoids dividing by zero.
        tpu_bdc_set_C(grid, f32(0.0f), &shape, s, DT_FP32);
      } else {
        if (!align_corners) tpu_bdc_fp_add_C(grid, grid, f32(0.5f), &shape, s, s, DT_FP32);
        tpu_bdc_abs(grid, grid, &shape, s, s, DT_FP32);
        // v - floor(v / span) * span, the quotient in the work buffer.
        tpu_bdc_fp32_div_C(work, grid, &shape, s, s, span);
        tpu_bdc_fp_floor(work, work, &shape, s, s, DT_FP32);
        tpu_bdc_fp_mul_C(work, work, f32(span), &shape, s, s, DT_FP32);
        tpu_bdc_fp_sub(grid, grid, work, &shape, s, s, s, DT_FP32);
        const float mid = align_corners ? fs - 1.0f : fs;
        tpu_bdc_fp_sub_C(grid, grid, f32(mid), &shape, s, s, DT_FP32);
        tpu_bdc_abs(grid, grid, &shape, s, s, DT_FP32);
        tpu_bdc_fp_C_sub(grid, grid, f32(align_corners ? fs - 1.0f : fs - 0.5f), &shape, s, s,
                         DT_FP32);
      }
      // Without align_corners the fold ends in -0.5 .. size - 0.5, and rounding halves away from
      // zero would turn the two ends into -1 and size. The clamp keeps them on an element.
      clamp(0.0f, fs - 1.0f);
      break;
    }
    default:
      check(false, "compute_index", 222, "0");
  }
  // Rounding comes first, in FP32, so the cast sees whole numbers and its half-to-even mode has no
  // effect: 2.5 becomes 3, not 2.
  tpu_bdc_fp_round(grid, grid, &shape, s, s, DT_FP32, RM_HALF_AWAY_FROM_ZERO);
  tpu_bdc_cast(work, grid, &shape, s, s, DT_INT32, DT_FP32, RM_HALF_TO_EVEN);
}

}  // namespace

extern "C" void nodechip_grid_sample(uint64_t input_addr, uint64_t grid_addr, uint64_t output_addr,
                                     int32_t input_n, int32_t input_c, int32_t input_h,
                                     int32_t input_w, int32_t output_h, int32_t output_w,
                                     int32_t align_corners, int32_t interp_mode,
                                     int32_t padding_mode, data_type_t dtype) {
  const char* fn = "nodechip_grid_sample";
  check(input_n > 0, fn, 679, "input_n > 0");
  check(input_c > 0, fn, 680, "input_c > 0");
  // With both extents at most 32767, the largest in-range value formed below, y * W + x + W + 1,
  // is 32767 * 32768 = 1073709056, which fits INT32.
  check(grid_sample_limits::input_extent_fits(input_h), fn, 681,
        "0 < input_h && input_h <= (32767)");
  check(grid_sample_limits::input_extent_fits(input_w), fn, 682,
        "0 < input_w && input_w <= (32767)");
  check(output_h > 0, fn, 683, "output_h > 0");
  check(output_w > 0, fn, 684, "output_w > 0");
  check(interp_mode == GridSampleBilinear || interp_mode == GridSampleNearest, fn, 685,
        "interp_mode == GridSampleBilinear || interp_mode == GridSampleNearest");
  // The one path rounds the position and copies one element: nearest
  // sampling. A bilinear sampler must not be computed as nearest.
  check(interp_mode == GridSampleNearest, fn, 706, "false", "not implement");
  const int64_t plane = static_cast<int64_t>(output_h) * output_w;
  // Batch items in groups whose index tables fit the L2 SRAM.
  const int64_t per_group = kL2Size / 4 / plane;
  // An item with more points than the table holds makes per_group 0, and the batch loop would then
  // never advance. With 0x1FB000 / 4 = 519168 entries, a 100 x 100 output gives 51 items per
  // group.
  check(grid_sample_limits::index_table_fits(output_h, output_w), fn, __LINE__, "output_h * output_w <= 0x1FB000 / 4",
        "the index table of one item does not fit the L2 SRAM");
  const int es = tpu_data_type_size(dtype);
  const int64_t in_plane = static_cast<int64_t>(input_h) * input_w;
  const uint32_t bank = static_cast<uint32_t>(tpu_local_mem_size_per_npu() / tpu_bank_num());
  // Two buffers of each kind alternate by chunk number, so neighbouring chunks do not collide.
  // Chunks two apart do share a buffer, so chunk k has to be stored before chunk k + 2 is loaded.
  const uint32_t grid_buf[2] = {0, 4 * bank}, work_buf[2] = {8 * bank, 12 * bank};
  for (int64_t b0 = 0; b0 < input_n; b0 += per_group) {
    const int64_t items = std::min<int64_t>(per_group, input_n - b0);
    const int64_t total = items * plane;
    // A chunk has at most 32767 points, so the grid load's column count, twice that, is at most
    // 65534 and stays within 16 bits.
    const int64_t K = std::min<int64_t>(total, 32767);
    const int64_t chunks = (total + K - 1) / K;
    auto chunk_len = [&](int64_t k) { return std::min<int64_t>(K, total - k * K); };
    // Spreads len points over at most 64 lanes, l per lane on u lanes. For len = 130, l is 3 and u
    // is 44; that makes 132 places, so the last lane is partly filled and the transfers pass the
    // true length.
    auto lanes = [&](int64_t len, int* l, int* u) {
      *l = static_cast<int>((len + 63) / 64);
      *u = static_cast<int>((len + *l - 1) / *l);
    };
    const uint64_t grid0 = grid_addr + static_cast<uint64_t>(b0 * plane) * 8;
    row_slice_pipeline(
        chunks,
        [&](int64_t k) {
          int l, u;
          lanes(chunk_len(k), &l, &u);
          tpu_gdma_matrix_L2S(kL2 + static_cast<uint64_t>(k * K) * 4, grid_buf[k % 2], 1,
                              static_cast<int>(chunk_len(k)), l, 1, DT_INT32);
        },
        [&](int64_t k) {
          const uint32_t G = grid_buf[k % 2], Wk = work_buf[k % 2];
          int l, u;
          lanes(chunk_len(k), &l, &u);
          const dim4 shape{1, u, 1, l};
          // x sits on the even elements and y on the odd ones in both buffers, so the second call
          // leaves the INT32 results of the first intact.
          compute_index(G, Wk, shape, input_w, align_corners, padding_mode);
          compute_index(G + 4, Wk + 4, shape, input_h, align_corners, padding_mode);
          // In range: both coordinates equal their clamped values.
          const dim4 pair{1, u, 1, 2 * l}, flat{1, u, 1, l};
          const dim4 d2{2 * l, 2 * l, 2 * l, 2}, d1{l, l, l, 1};
          // Per lane the work buffer holds 2l cast values, 2l clamped ones, 2l flags and l
          // indices, 28 * l bytes together, or 14336 at the largest l of 512.
          const uint32_t clamped = Wk + static_cast<uint32_t>(8 * l);
          const uint32_t flag = Wk + static_cast<uint32_t>(16 * l);
          const uint32_t index = Wk + static_cast<uint32_t>(24 * l);
          const dim4 p1{2 * l, 2 * l, 2 * l, 1};
          // The lower bound 0 is the same for x and y and runs over the pairs at once; the upper
          // bounds differ, so they use the stride-2 views.
          tpu_bdc_int_max_C(clamped, Wk, s32(0), &pair, &p1, &p1, DT_INT32, 0,
                            RM_HALF_AWAY_FROM_ZERO);
          tpu_bdc_int_min_C(clamped, clamped, s32(input_w - 1), &flat, &d2, &d2, DT_INT32, 0,
                            RM_HALF_AWAY_FROM_ZERO);
          tpu_bdc_int_min_C(clamped + 4, clamped + 4, s32(input_h - 1), &flat, &d2, &d2, DT_INT32,
                            0, RM_HALF_AWAY_FROM_ZERO);
          tpu_bdc_equal(flag, Wk, clamped, s32(1), &pair, &p1, &p1, &p1, DT_INT32, DT_INT32);
          // Both flags are 0 or 1, so the product is their logical and. It lands on the even
          // elements, which is why flag is read with d2 below.
          tpu_bdc_int_mul(flag, flag, flag + 4, &flat, &d2, &d2, &d2, DT_INT32, DT_INT32, DT_INT32,
                          0, RM_HALF_AWAY_FROM_ZERO, false);
          // index = flag ? y W + x : -(W + 1)
          tpu_bdc_int_mul_C(index, Wk + 4, s32(input_w), &flat, &d1, &d2, DT_INT32, DT_INT32,
                            DT_INT32, 0, RM_HALF_AWAY_FROM_ZERO, false);
          tpu_bdc_int_add(index, index, Wk, &flat, &d1, &d1, &d2, DT_INT32, DT_INT32, DT_INT32, 0,
                          RM_HALF_AWAY_FROM_ZERO, false);
          // Adding W + 1 before the multiplication and taking it off afterwards selects without a
          // branch. With W = 5, (x, y) = (3, 2) gives (13 + 6) * 1 - 6 = 13, while a flag of 0
          // gives 0 - 6 = -6.
          tpu_bdc_int_add_C(index, index, s32(input_w + 1), &flat, &d1, &d1, DT_INT32, DT_INT32,
                            DT_INT32, 0, RM_HALF_AWAY_FROM_ZERO, false);
          tpu_bdc_int_mul(index, index, flag, &flat, &d1, &d1, &d2, DT_INT32, DT_INT32, DT_INT32, 0,
                          RM_HALF_AWAY_FROM_ZERO, false);
          // The result overwrites the grid values, which are no longer needed, packed l per lane
          // as the store stage expects.
          tpu_bdc_int_add_C(G, index, s32(-(input_w + 1)), &flat, &d1, &d1, DT_INT32, DT_INT32,
                            DT_INT32, 0, RM_HALF_AWAY_FROM_ZERO, false);
        },
        [&](int64_t j) {
          int l, u;
          lanes(chunk_len(j), &l, &u);
          // Loading 2 * l columns per lane keeps the x and y of a point on the same lane.
          tpu_gdma_matrix_S2L(grid_buf[j % 2], grid0 + static_cast<uint64_t>(j * K) * 8, 1,
                              static_cast<int>(2 * chunk_len(j)), 2 * l, 1, DT_FP32);
        });
    // The gathers read the finished table, so they follow the whole pipeline and precede the next
    // group, which reuses the same table addresses.
    for (int64_t b = 0; b < items; ++b)
      for (int64_t c0 = 0; c0 < input_c; c0 += 65535) {
        const int cs = static_cast<int>(std::min<int64_t>(65535, input_c - c0));
        const dim4 shape{1, cs, static_cast<int>(plane), 1};
        const dim4 out{0, static_cast<int>(plane), 1, 1};
        const dim4 param{0, static_cast<int>(in_plane), 1, 1};
        // The zero channel stride makes all channels of an item share one index list.
        const dim4 idx{0, 0, 1, 1};
        const int64_t item = b0 + b;
        tpu_gdma_h_gather_S2S(
            output_addr + static_cast<uint64_t>((item * input_c + c0) * plane) * es,
            input_addr + static_cast<uint64_t>((item * input_c + c0) * in_plane) * es,
            kL2 + static_cast<uint64_t>(b * plane) * 4, false, s32(0), &shape,
            static_cast<int>(in_plane), &out, &param, &idx, dtype);
      }
  }
}
