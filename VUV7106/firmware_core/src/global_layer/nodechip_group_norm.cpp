// Global FP32 group norm: the tensor is viewed as n.G groups of (c / G) x
// (h.w) values, one group per lane row; slices of whole groups pass through
// a three-stage pipeline, normalised in place with their group statistics
// and, when present, the per-channel weight and bias.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "backend_assert.h"
#include "backend_kernels.h"
#include "fp32_kernel_limits.h"
#include "group_norm_limits.h"
#include "row_slice_pipeline.h"
#include "tpu_kernel.h"

namespace {

// Rounds up to whole blocks of 16 FP32 values, or 64 bytes: 16 stays 16 and 17 becomes 32. The
// buffer sizes and the channel strides below both rely on this rounding.
int64_t a16(int64_t x) { return (x + 15) / 16 * 16; }

scalar32_t f32(float v) {
  scalar32_t s;
  s.f32 = v;
  return s;
}

// Per-channel weight or bias of groups g0 .. g0 + gn - 1 into `base`: one
// copy per run of groups whose (g mod G) is contiguous, starting on the
// lane of the run's first group.
void load_group_coeff(uint64_t addr, uint32_t base, int64_t g0, int gn, int G, int C) {
  // The coefficients cover G groups and repeat for each batch item, so a run ends where g mod G
  // wraps. With G = 8, g0 = 5 and gn = 10, the first run takes groups 5 .. 7 and the second takes
  // 8 .. 14 from coefficient group 0, starting at j = 3.
  const int npu = tpu_npu_num();
  const dim4 dst_stride{static_cast<int>(a16(C)), static_cast<int>(a16(C)), 1, 1};
  for (int64_t g = g0; g < g0 + gn;) {
    const int64_t j = g - g0, first = g % G;
    const int len = static_cast<int>(std::min<int64_t>(G - first, g0 + gn - g));
    // Groups are dealt out one per lane, so j % npu picks the lane and j / npu the row within it,
    // a16(C) values further on for each round.
    const uint32_t local = static_cast<uint32_t>((j % npu) * tpu_local_mem_size_per_npu()) |
                           (base + static_cast<uint32_t>((j / npu) * a16(C) * 4));
    const dim4 shape{1, len, C, 1};
    tpu_gdma_cpy_S2L(local, addr + static_cast<uint64_t>(first * C * 4), &shape, &dst_stride,
                     nullptr, DT_FP32);
    g += len;
  }
}

// Groups too large for one slice: 64 groups at a time (one per NPU), a
// first pass over W sections sums x and x^2 per group, a second pass
// reloads each section and normalises it. Sequential: the sums must be
// complete before the second pass.
void group_norm_w_sections(uint64_t input_addr, uint64_t weight_addr, uint64_t bias_addr,
                           uint64_t output_addr, int64_t NG, int G, int C, int64_t W, int wcut,
                           float eps, float inv, bool has_weight, bool has_bias) {
  const int npu = tpu_npu_num();
  const uint32_t sec_bytes = static_cast<uint32_t>(4 * a16(int64_t(C) * wcut));
  // X and T hold one section each. S1, S2 and P take 64 bytes apiece because a lane holds at most
  // one group here, and Wt and B have room for C values rounded up to 16.
  const uint32_t X = 0, T = sec_bytes, S1 = 2 * sec_bytes, S2 = S1 + 64, P = S2 + 64, Wt = P + 64,
                 B = Wt + static_cast<uint32_t>(4 * a16(C));
  QY_API_CHECK_ALWAYS(int64_t(B) + 4 * a16(C) <= tpu_local_mem_size_per_npu());
  const dim4 gview{1, static_cast<int>(NG), C, static_cast<int>(W)};
  dim4 gs;
  // The strides are those of the full width W, since a section covers just ws of the W columns in
  // global memory.
  tpu_continuous_stride(&gs, &gview);
  // Zero height and width strides spread one statistic over a whole group. per_channel below steps
  // along the C rows instead and repeats its value across the width.
  const dim4 per_group{0, 16, 0, 0};
  const dim4 per_channel{0, static_cast<int>(a16(C)), 1, 0};
  const padding_t no_pad{0, 0, 0, 0};
  const dim2 one{1, 1};
  for (int64_t g0 = 0; g0 < NG; g0 += npu) {
    const int gn = static_cast<int>(std::min<int64_t>(npu, NG - g0));
    const dim4 stat{1, gn, 1, 1}, cshape{1, gn, C, 1};
    // The sums accumulate over the sections, so they restart at zero for each batch of groups.
    tpu_bdc_set_C(S1, f32(0.0f), &stat, nullptr, DT_FP32);
    tpu_bdc_set_C(S2, f32(0.0f), &stat, nullptr, DT_FP32);
    for (int64_t w0 = 0; w0 < W; w0 += wcut) {
      const int ws = static_cast<int>(std::min<int64_t>(wcut, W - w0));
      const dim4 shape{1, gn, C, ws};
      const dim2 kernel{C, ws};
      tpu_gdma_cpy_S2L(X, input_addr + static_cast<uint64_t>((g0 * C * W + w0) * 4), &shape,
                       nullptr, &gs, DT_FP32);
      // The kernel covers the whole section and the scale is 1, so the pool returns a plain sum,
      // which can be added across sections of different widths.
      tpu_bdc_fp_avg_pool2d(P, X, &shape, &kernel, &no_pad, &one, &one, DT_FP32, f32(1.0f));
      tpu_bdc_fp_add(S1, S1, P, &stat, nullptr, nullptr, nullptr, DT_FP32);
      tpu_bdc_fp_mul(T, X, X, &shape, nullptr, nullptr, nullptr, DT_FP32);
      tpu_bdc_fp_avg_pool2d(P, T, &shape, &kernel, &no_pad, &one, &one, DT_FP32, f32(1.0f));
      tpu_bdc_fp_add(S2, S2, P, &stat, nullptr, nullptr, nullptr, DT_FP32);
    }
    // mean = S1 / (C W); rstd = 1 / sqrt(S2 / (C W) - mean^2 + eps).
    tpu_bdc_fp_mul_C(S1, S1, f32(inv), &stat, nullptr, nullptr, DT_FP32);
    // The second moment minus the squared mean is used because the mean is unknown until the last
    // section is summed. For values 1 and 3, S1 = 4 and S2 = 10 become 2 and 5, and the variance
    // is 5 - 4 = 1.
    tpu_bdc_fp_mul_C(S2, S2, f32(inv), &stat, nullptr, nullptr, DT_FP32);
    tpu_bdc_fp_mul(P, S1, S1, &stat, nullptr, nullptr, nullptr, DT_FP32);
    tpu_bdc_fp_sub(S2, S2, P, &stat, nullptr, nullptr, nullptr, DT_FP32);
    // eps goes in before the reciprocal root, so a constant group, whose variance is 0, gives 1 /
    // sqrt(eps) rather than a division by zero.
    tpu_bdc_fp_add_C(S2, S2, f32(eps), &stat, nullptr, nullptr, DT_FP32);
    tpu_bdc_fp32_rsqrt(S2, S2, &stat);
    if (has_weight) {
      load_group_coeff(weight_addr, Wt, g0, gn, G, C);
      // Folding the reciprocal deviation into the weight once leaves a single multiplication per
      // section in the second pass.
      tpu_bdc_fp_mul(Wt, Wt, S2, &cshape, nullptr, nullptr, &per_group, DT_FP32);
    }
    if (has_bias) load_group_coeff(bias_addr, B, g0, gn, G, C);
    for (int64_t w0 = 0; w0 < W; w0 += wcut) {
      const int ws = static_cast<int>(std::min<int64_t>(wcut, W - w0));
      const dim4 shape{1, gn, C, ws};
      const uint64_t off = static_cast<uint64_t>((g0 * C * W + w0) * 4);
      // The first pass overwrote X with each section in turn, so the data has to be read again.
      tpu_gdma_cpy_S2L(X, input_addr + off, &shape, nullptr, &gs, DT_FP32);
      tpu_bdc_fp_sub(X, X, S1, &shape, nullptr, nullptr, &per_group, DT_FP32);
      if (has_weight)
        tpu_bdc_fp_mul(X, X, Wt, &shape, nullptr, nullptr, &per_channel, DT_FP32);
      else
        tpu_bdc_fp_mul(X, X, S2, &shape, nullptr, nullptr, &per_group, DT_FP32);
      if (has_bias) tpu_bdc_fp_add(X, X, B, &shape, nullptr, nullptr, &per_channel, DT_FP32);
      tpu_gdma_cpy_L2S(output_addr + off, X, &shape, &gs, nullptr, DT_FP32);
    }
  }
}

}  // namespace

extern "C" void nodechip_group_norm(uint64_t input_addr, uint64_t weight_addr, uint64_t bias_addr,
                                    uint64_t output_addr, int32_t n, int32_t c, float eps,
                                    int32_t h, int32_t w, int32_t group_num, int32_t affine,
                                    data_type_t dtype) {
  QY_API_ASSERT_AS("nodechip_group_norm", "dtype == DT_FP32",
                   fp32_kernel_limits::takes_dtype(dtype == DT_FP32));
  // This check has to precede the remainder below, which would divide by zero for a group_num of
  // 0.
  QY_API_CHECK_ALWAYS(group_num > 0);
  const int input_c = c;
  QY_API_ASSERT(input_c % group_num == 0);
  // The conditions are tested again because the assertions above can be switched off; the call
  // then returns without writing output.
  if (!fp32_kernel_limits::takes_dtype(dtype == DT_FP32) || c % group_num != 0) return;
  if (n <= 0 || c <= 0 || h <= 0 || w <= 0) return;
  const int G = group_num, C = c / G, npu = tpu_npu_num();
  const int64_t W = int64_t(h) * w, NG = int64_t(n) * G;
  // Both values are narrowed to 32-bit shape fields further down.
  QY_API_CHECK_ALWAYS(W <= INT32_MAX && NG <= INT32_MAX);
  // Bit 0 of affine selects the weight and bit 1 the bias, so 3 means both.
  const bool has_weight = (affine & 1) != 0, has_bias = (affine & 2) != 0;
  // The product is formed in double because a float would round it above 2^24.
  const float inv = static_cast<float>(1.0 / (static_cast<double>(C) * static_cast<double>(W)));
  // A slice may use a quarter of a 16-bank local memory, which leaves room for three rotating
  // regions and one scratch area.
  const int64_t budget = 4 * static_cast<int64_t>(tpu_local_mem_size_per_npu() / tpu_bank_num());
  // The statistics and the coefficients are both live while a slice is
  // normalised, so each slice keeps room for both.
  auto data_of = [&](int64_t kk) { return 4 * kk * a16(int64_t(C) * W); };
  // Two statistics of 16 FP32 values per group make 128 bytes. Either coefficient reserves room
  // for both tables, which keeps the offsets below the same in all cases.
  auto req_of = [&](int64_t kk) {
    return 8 * 16 * kk + ((has_weight || has_bias) ? 8 * kk * a16(C) : 0);
  };
  // kk counts the groups per lane. It starts with all groups in one slice and shrinks until data
  // and side tables fit the budget.
  int64_t kk = (NG + npu - 1) / npu;
  while (kk > 1 && !(req_of(kk) < budget - data_of(kk))) --kk;
  if (!(req_of(kk) < budget - data_of(kk))) {
    // Groups larger than a slice: two passes over W sections.
    // A single column (W of 1) that misses the slice path by its strict
    // bound still runs as one section.
    int64_t wcut = std::max<int64_t>(W - 1, 1);
    while (wcut > 1 && budget - 4 * a16(int64_t(C) * wcut) < req_of(1)) --wcut;
    // The loop above can stop at a wcut of 1 without having found enough room, so C is tested
    // before any transfer starts.
    QY_API_ASSERT_AS("nodechip_group_norm", "rest_size >= req_size",
                     group_norm_limits::global_fits(C, has_weight || has_bias));
    if (!group_norm_limits::global_fits(C, has_weight || has_bias)) return;
    group_norm_w_sections(input_addr, weight_addr, bias_addr, output_addr, NG, G, C, W,
                          static_cast<int>(wcut), eps, inv, has_weight, has_bias);
    return;
  }
  const uint32_t bank = static_cast<uint32_t>(budget / 4);
  // Regions rotate by slice number modulo 3, so storing one slice, computing the next and loading
  // the one after touch different memory. temp needs no rotation because the compute stage alone
  // uses it.
  const uint32_t region[3] = {0, 4 * bank, 8 * bank}, temp = 12 * bank;
  const uint32_t data = static_cast<uint32_t>(data_of(kk));
  // A region holds data, means, variances, weights and biases in that order. For C = 32, W = 100
  // and kk = 2 they start at 0, 25600, 25728, 25856 and 26112 and end at 26368, which is data_of +
  // req_of.
  const uint32_t mean_off = data, var_off = data + static_cast<uint32_t>(4 * 16 * kk);
  const uint32_t wt_off = data + static_cast<uint32_t>(8 * 16 * kk);
  const uint32_t bi_off = wt_off + static_cast<uint32_t>(4 * kk * a16(C));
  const dim4 gview{1, static_cast<int>(NG), C, static_cast<int>(W)};
  dim4 gs;
  tpu_continuous_stride(&gs, &gview);
  const int per_slice = static_cast<int>(std::min<int64_t>(kk * npu, NG));

  struct slice_t {
    int64_t g0;
    int gn;
  };
  std::vector<slice_t> slices;
  // The last slice takes what remains: with kk = 2, 64 lanes and NG = 200, the slices hold 128 and
  // 72 groups.
  for (int64_t g0 = 0; g0 < NG; g0 += per_slice)
    slices.push_back({g0, static_cast<int>(std::min<int64_t>(per_slice, NG - g0))});
  auto load_coeff = [&](uint64_t addr, uint32_t base, const slice_t& t) {
    load_group_coeff(addr, base, t.g0, t.gn, G, C);
  };
  const int total = static_cast<int>(slices.size());
  row_slice_pipeline(
      total,
      [&](int64_t j) {
        const slice_t& t = slices[j];
        const dim4 shape{1, t.gn, C, static_cast<int>(W)};
        tpu_gdma_cpy_L2S(output_addr + static_cast<uint64_t>(t.g0 * C * W * 4), region[j % 3],
                         &shape, &gs, nullptr, DT_FP32);
      },
      [&](int64_t j) {
        const slice_t& t = slices[j];
        const uint32_t X = region[j % 3];
        const uint32_t M = X + mean_off, V = X + var_off, Wt = X + wt_off, B = X + bi_off;
        const dim4 shape{1, t.gn, C, static_cast<int>(W)}, stat{1, t.gn, 1, 1};
        const dim4 cshape{1, t.gn, C, 1};
        const dim2 kernel{C, static_cast<int>(W)}, one{1, 1};
        const padding_t no_pad{0, 0, 0, 0};
        const dim4 per_group{0, 16, 0, 0};
        const dim4 per_channel{0, static_cast<int>(a16(C)), 1, 0};
        // With inv as the scale, the pool over the full C x W group yields the mean directly.
        tpu_bdc_fp_avg_pool2d(M, X, &shape, &kernel, &no_pad, &one, &one, DT_FP32, f32(inv));
        tpu_bdc_fp_sub(X, X, M, &shape, nullptr, nullptr, &per_group, DT_FP32);
        // X is already centred, so its squares average to the variance. They go to temp because X
        // itself is still to be scaled.
        tpu_bdc_fp_mul(temp, X, X, &shape, nullptr, nullptr, nullptr, DT_FP32);
        tpu_bdc_fp_avg_pool2d(V, temp, &shape, &kernel, &no_pad, &one, &one, DT_FP32, f32(inv));
        tpu_bdc_fp_add_C(V, V, f32(eps), &stat, nullptr, nullptr, DT_FP32);
        tpu_bdc_fp32_rsqrt(V, V, &stat);
        if (has_weight) {
          tpu_bdc_fp_mul(Wt, Wt, V, &cshape, nullptr, nullptr, &per_group, DT_FP32);
          tpu_bdc_fp_mul(X, X, Wt, &shape, nullptr, nullptr, &per_channel, DT_FP32);
        } else {
          tpu_bdc_fp_mul(X, X, V, &shape, nullptr, nullptr, &per_group, DT_FP32);
        }
        // The bias comes after the scaling, so it is not multiplied by the weight or the
        // reciprocal deviation.
        if (has_bias) tpu_bdc_fp_add(X, X, B, &shape, nullptr, nullptr, &per_channel, DT_FP32);
      },
      [&](int64_t j) {
        const slice_t& t = slices[j];
        const uint32_t X = region[j % 3];
        const dim4 shape{1, t.gn, C, static_cast<int>(W)};
        tpu_gdma_cpy_S2L(X, input_addr + static_cast<uint64_t>(t.g0 * C * W * 4), &shape, nullptr,
                         &gs, DT_FP32);
        // The compute stage overwrites the weights with scaled ones, so each slice loads a fresh
        // copy into its own region along with the data.
        if (has_weight) load_coeff(weight_addr, X + wt_off, t);
        if (has_bias) load_coeff(bias_addr, X + bi_off, t);
      });
}
