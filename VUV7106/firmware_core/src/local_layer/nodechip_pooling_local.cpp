// 2-D max and average pooling of one slice in local memory: the float kernel
// (FP32, FP16, BF16) and the plain 8-bit kernel. Averages divide by the whole
// window and then rescale the border rows and columns that the count mode
// says must not count their padding.
#include <cmath>

#include "backend_kernels.h"
#include "local_kernel_frame.h"
#include "pooling_local_util.h"

namespace pooling_local {

namespace {

struct AvgTables {
  uint8_t i[256];
  uint8_t e[256];
};

constexpr int64_t rounded_multiplier(int e, int x) {
  return ((int64_t{1} << (e + 1)) + x) / (2 * int64_t{x});  // floor(2^e / x + 0.5)
}

constexpr avg_factor rule_factor(int x) {
  int e = 0;
  while (rounded_multiplier(e + 1, x) <= 255) ++e;
  int64_t m = rounded_multiplier(e, x);
  while (m % 2 == 0 && e > 0) {
    m /= 2;
    --e;
  }
  return avg_factor{static_cast<uint8_t>(m), static_cast<uint8_t>(e)};
}

constexpr AvgTables make_avg_tables() {
  AvgTables t{};
  t.i[0] = 1;
  t.e[0] = 0;
  for (int x = 1; x <= 225; ++x) {
    const avg_factor f = rule_factor(x);
    t.i[x] = f.m;
    t.e[x] = f.e;
  }
  return t;  // 226 to 255 stay 0: no entry
}

constexpr AvgTables kAvgTables = make_avg_tables();
// Hand-computed entries: (size, multiplier, shift).
constexpr int kKnownEntries[][3] = {
    {0, 1, 0},  {1, 1, 0},    {2, 1, 1},     {3, 171, 9},   {4, 1, 2},   {5, 205, 10}, {7, 73, 9},
    {9, 57, 9}, {25, 41, 10}, {49, 167, 13}, {225, 73, 14}, {226, 0, 0}, {255, 0, 0}};
constexpr bool tables_hold_known_entries() {
  for (const auto& k : kKnownEntries)
    if (kAvgTables.i[k[0]] != k[1] || kAvgTables.e[k[0]] != k[2]) return false;
  return true;
}
static_assert(tables_hold_known_entries(), "average tables");

}  // namespace

const uint8_t* const dev_table_i = kAvgTables.i;
const uint8_t* const dev_table_e = kAvgTables.e;

avg_factor avg_factor_by_rule(int x) { return x <= 0 ? avg_factor{1, 0} : rule_factor(x); }

avg_factor avg_factor_of(int x) {
  if (x >= 0 && x <= 255 && dev_table_i[x] != 0) return avg_factor{dev_table_i[x], dev_table_e[x]};
  return avg_factor_by_rule(x);
}

}  // namespace pooling_local

using namespace pooling_local;

extern "C" void nodechip_pooling_local(uint32_t input_addr, uint32_t output_addr,
                                       const dim4* input_shape, const dim4* output_shape, int kh,
                                       int kw, float relu_upper_limit, int pad_top, int pad_left,
                                       int pad_bottom, int pad_right, int stride_h, int stride_w,
                                       int dh, int dw, int is_avg_pool, int avg_pooling_mode,
                                       int if_relu, data_type_t dtype) {
  const int IH = input_shape->h, IW = input_shape->w;
  const int OH = output_shape->h, OW = output_shape->w;
  const int pad_bottom_eff = effective_after_pad(OH, stride_h, kh, IH, pad_top);
  const int pad_right_eff = effective_after_pad(OW, stride_w, kw, IW, pad_left);
  const dim2 kernel{kh, kw}, stride{stride_h, stride_w}, dilation{dh, dw};
  const padding_t pad{pad_top, pad_bottom_eff, pad_left, pad_right_eff};
  if (!is_avg_pool) {
    tpu_bdc_fp_max_pool2d(output_addr, input_addr, input_shape, &kernel, &pad, &stride, &dilation,
                          dtype, fp_max_pool_pad(dtype));
  } else {
    tpu_bdc_fp_avg_pool2d(output_addr, input_addr, input_shape, &kernel, &pad, &stride, &dilation,
                          dtype, fp_const(1.0f / static_cast<float>(kh * kw), dtype));
    dim4 ostride;
    tpu_aligned_stride(&ostride, 0, output_shape, dtype);
    const uint32_t esz = static_cast<uint32_t>(tpu_data_type_size(dtype));
    const dim4 row{output_shape->n, output_shape->c, 1, OW};
    const dim4 col{output_shape->n, output_shape->c, OH, 1};
    correct_average_axis(output_addr, static_cast<uint32_t>(OW) * esz, row, ostride,
                         axis_geometry{kh, stride_h, pad_top, pad_bottom, IH, OH}, avg_pooling_mode,
                         dtype);
    correct_average_axis(output_addr, esz, col, ostride,
                         axis_geometry{kw, stride_w, pad_left, pad_right, IW, OW}, avg_pooling_mode,
                         dtype);
  }
  if (if_relu) {
    tpu_bdc_relu(output_addr, output_addr, output_shape, nullptr, nullptr, dtype);
    if (relu_upper_limit > 0.0f)
      tpu_bdc_min_C(output_addr, output_addr, fp_const(relu_upper_limit, dtype), output_shape,
                    nullptr, nullptr, dtype);
  }
}

extern "C" void nodechip_pooling_fix8b_local(
    uint32_t input_addr, uint32_t output_addr, const dim4* input_shape, const dim4* output_shape,
    int kh, int kw, int pad_top, int pad_bottom, int pad_left, int pad_right, int stride_h,
    int stride_w, int dh, int dw, int is_avg_pool, int avg_pooling_mode, int out_ceil_mode,
    int avg_multiplier, int avg_rshift, data_type_t output_dtype, data_type_t input_dtype,
    ROUND_MODE round_mode) {
  (void)out_ceil_mode;
  const dim2 kernel{kh, kw}, stride{stride_h, stride_w}, dilation{dh, dw};
  const padding_t pad{pad_top, pad_bottom, pad_left, pad_right};
  if (!is_avg_pool) {
    tpu_bdc_int8_max_pool2d(output_addr, input_addr, input_shape, &kernel, &pad, &stride, &dilation,
                            output_dtype, int8_max_pool_pad(output_dtype));
    return;
  }
  uint8_t m = 0, e = 0;
  const int x = kh * kw;
  if (avg_multiplier != 0 || avg_rshift != 0) {
    m = static_cast<uint8_t>(avg_multiplier & 0xFF);
    e = static_cast<uint8_t>(avg_rshift & 0xFF);
  } else if (x <= 255) {
    // Sizes the tables hold no entry for (226 to 255) take the tables' rule
    // rather than a multiplier of 0.
    const avg_factor f = avg_factor_of(x > 0 ? x : 0);
    m = f.m;
    e = f.e;
  } else {
    // Only sizes whose log2 is (almost) whole divide by a pure shift.
    const double l = std::log2(static_cast<double>(x));
    KERNEL_ASSERT_AS("nodechip_pooling_fix8b_local", "fabs(x - floor(x + 0.5)) < 0.1",
                     std::fabs(l - std::floor(l + 0.5)) < 0.1);
    m = 1;
    e = static_cast<uint8_t>(std::floor(l + 0.5));
  }
  tpu_bdc_int8_avg_pool2d(output_addr, input_addr, input_shape, &kernel, &pad, &stride, &dilation,
                          output_dtype, input_dtype, m, e);
  if (avg_pooling_mode == 0) return;
  // Rescale each border average by about k / v so the divisor becomes the
  // number of input elements under the window.
  const int OH = output_shape->h, OW = output_shape->w;
  dim4 ostride;
  tpu_aligned_stride(&ostride, 0, output_shape, output_dtype);
  const uint32_t esz = static_cast<uint32_t>(tpu_data_type_size(output_dtype));
  auto rescale = [&](uint32_t addr, const dim4& shape, int k, int v) {
    const avg_factor f = avg_factor_of(v);
    scalar32_t c;
    c.u32 = static_cast<uint32_t>(k * f.m) & 0xFFFFu;
    tpu_bdc_int_mul_C(addr, addr, c, &shape, &ostride, &ostride, output_dtype, output_dtype,
                      DT_UINT16, static_cast<int8_t>(-static_cast<int>(f.e)), round_mode, true);
  };
  const dim4 row{output_shape->n, output_shape->c, 1, OW};
  const dim4 col{output_shape->n, output_shape->c, OH, 1};
  for (int r = 0; r < OH; ++r) {
    const int v = window_valid(r, stride_h, pad_top, kh, input_shape->h);
    if (v != kh && v > 0) rescale(output_addr + static_cast<uint32_t>(r * OW) * esz, row, kh, v);
  }
  for (int k = 0; k < OW; ++k) {
    const int v = window_valid(k, stride_w, pad_left, kw, input_shape->w);
    if (v != kw && v > 0) rescale(output_addr + static_cast<uint32_t>(k) * esz, col, kw, v);
  }
}
