// Arg max and arg min along one axis of a four-dimension tensor in global
// memory, with the extreme value on request: slices of the view
// [outer, len, inner] stream through local memory in a load / compute /
// store pipeline around the local arg kernel, which works in float32.
#include <algorithm>
#include <cstdint>

#include "backend_assert.h"
#include "backend_kernels.h"
#include "tpu_kernel.h"

namespace {

constexpr int64_t kInnerCap = 65535;
constexpr int kMaxRowsPerNpu = 1023;
constexpr int kEu = 16;  // float32 elements per EU row

int64_t ceil_div(int64_t a, int64_t b) { return (a + b - 1) / b; }
int64_t round_up16(int64_t x) { return ceil_div(x, kEu) * kEu; }
int64_t round_down16(int64_t x) { return x / kEu * kEu; }

struct arg_plan_t {
  bool is_valid = false;
  bool transposed = false;
  int64_t t = 0;  // rows of outer per NPU
  int64_t s = 0;  // columns of inner per slice
};

// The fewest slices: rows per NPU t and columns s, transposed candidates
// first; a later candidate must be strictly cheaper to replace the best.
arg_plan_t plan_slices(int64_t outer, int64_t len, int64_t inner, bool w_mode, int64_t E, int npu) {
  arg_plan_t best;
  int64_t best_cost = INT64_MAX;
  const int64_t t_max = std::min<int64_t>(ceil_div(outer, npu), kMaxRowsPerNpu);
  auto offer = [&](int64_t t, int64_t s, bool transposed) {
    const int64_t cost = ceil_div(inner, s) * ceil_div(outer, npu * t);
    if (cost < best_cost) {
      best_cost = cost;
      best = arg_plan_t{true, transposed, t, s};
    }
  };
  if (w_mode) {
    for (int64_t t = 1; t <= t_max; ++t) {
      if (inner > round_down16(E / t)) break;
      offer(t, inner, false);
    }
    return best;
  }
  const int64_t cap = std::min(inner, kInnerCap);
  auto direct_cols = [&](int64_t t) { return std::min(cap, round_down16(E / t) / len); };
  for (int64_t t = 1; t <= t_max; ++t) {
    const int64_t a = direct_cols(t);
    const int64_t b = std::min(cap, E / round_up16(npu * t * len));
    auto fits = [&](int64_t s) {
      return s >= 1 && round_up16(len * s) * t <= E && npu * t * len * s <= E;
    };
    int64_t s;
    if (fits(std::max(a, b)))
      s = std::max(a, b);
    else if (fits(std::min(a, b)))
      s = std::min(a, b);
    else
      break;
    offer(t, s, true);
  }
  for (int64_t t = 1; t <= t_max; ++t) {
    const int64_t s = direct_cols(t);
    if (s < 1) break;
    offer(t, s, false);
  }
  return best;
}

struct arg_slice_t {
  int64_t o_start, rows, i_start, cols;
};

}  // namespace

extern "C" void nontrivial_arg_parallel_v2(uint64_t input_addr, uint64_t index_addr,
                                           uint64_t value_addr, int input_n, int input_c,
                                           int input_h, int input_w, int axis, int method,
                                           int is_index_int32, int need_value, data_type_t dtype) {
  const int64_t N = input_n, C = input_c, H = input_h, W = input_w;
  const bool w_mode = axis == 3;
  int64_t outer, len, inner;
  switch (axis) {
    case 0:
      outer = 1, len = N, inner = C * H * W;
      break;
    case 1:
      outer = N, len = C, inner = H * W;
      break;
    case 2:
      outer = N * C, len = H, inner = W;
      break;
    default:
      outer = N * C * H, len = 1, inner = W;
      break;
  }
  const int npu = tpu_npu_num();
  const uint32_t bank = static_cast<uint32_t>(tpu_local_mem_size_per_npu() / tpu_bank_num());
  const uint32_t area = need_value ? bank * 5 / 2 : bank * 4;
  const int64_t E = area / 4;
  const arg_plan_t plan = plan_slices(outer, len, inner, w_mode, E, npu);
  // Without a plan the slices would not fit their buffers.
  if (!plan.is_valid)
    backend_assert_fail("ASSERT", QY_ASSERT_SOURCE, __func__, __LINE__, "info.is_valid", nullptr);

  const uint32_t in_buf[2] = {0, area};
  const uint32_t idx_buf[2] = {2 * area, 3 * area};
  const uint32_t val_buf[2] = {4 * area, 5 * area};
  const data_type_t index_dtype = is_index_int32 ? DT_INT32 : DT_FP32;
  const int64_t in_size = tpu_data_type_size(dtype);
  const dim4 in_gstride{static_cast<int>(outer * len * inner), static_cast<int>(len * inner),
                        static_cast<int>(inner), 1};
  const int64_t out_inner = w_mode ? 1 : inner;
  const dim4 out_gstride{static_cast<int>(outer * out_inner), static_cast<int>(out_inner),
                         static_cast<int>(out_inner), 1};

  auto load = [&](const arg_slice_t& sl, uint32_t J) {
    const dim4 shape{1, static_cast<int>(sl.rows), static_cast<int>(len),
                     static_cast<int>(sl.cols)};
    tpu_gdma_cpy_S2L(
        J, input_addr + static_cast<uint64_t>((sl.o_start * len * inner + sl.i_start) * in_size),
        &shape, nullptr, &in_gstride, dtype);
  };
  auto store = [&](const arg_slice_t& sl, int parity) {
    const dim4 shape{1, static_cast<int>(sl.rows), 1, static_cast<int>(w_mode ? 1 : sl.cols)};
    const uint64_t offset =
        static_cast<uint64_t>(sl.o_start * out_inner + (w_mode ? 0 : sl.i_start));
    tpu_gdma_cpy_L2S(index_addr + offset * 4, idx_buf[parity], &shape, &out_gstride, nullptr,
                     index_dtype);
    if (need_value)
      tpu_gdma_cpy_L2S(value_addr + offset * in_size, val_buf[parity], &shape, &out_gstride,
                       nullptr, dtype);
  };
  auto compute = [&](const arg_slice_t& sl, int parity) {
    const uint32_t J = in_buf[parity], K = idx_buf[parity], L = val_buf[parity];
    const int rows = static_cast<int>(sl.rows), cols = static_cast<int>(sl.cols);
    const int ln = static_cast<int>(len);
    const dim4 shape{1, rows, ln, cols};
    if (dtype != DT_FP32) {
      tpu_bdc_cast(K, J, &shape, nullptr, nullptr, DT_FP32, dtype, RM_HALF_AWAY_FROM_ZERO);
      tpu_bdc_cpy(J, K, &shape, nullptr, nullptr, DT_FP32);
    }
    const dim4 result{1, rows, 1, w_mode ? 1 : cols};
    if (plan.transposed) {
      const dim4 swapped{1, cols, ln, rows};
      tpu_bdc_wc_trans(K, J, &swapped, DT_FP32);
      tpu_bdc_cpy(J, K, &swapped, nullptr, nullptr, DT_FP32);
      nodechip_arg_loc_glb_switch(J, K, L, K, J, UINT32_MAX, 1, cols, ln, rows, 2, method,
                                  is_index_int32 != 0, need_value != 0, DT_FP32, true, true);
      tpu_bdc_wc_trans(J, K, &result, index_dtype);
      tpu_bdc_cpy(K, J, &result, nullptr, nullptr, index_dtype);
      if (need_value) {
        tpu_bdc_wc_trans(J, L, &result, DT_FP32);
        tpu_bdc_cpy(L, J, &result, nullptr, nullptr, DT_FP32);
      }
    } else {
      nodechip_arg_loc_glb_switch(J, K, L, K, J, UINT32_MAX, 1, rows, ln, cols, w_mode ? 3 : 2,
                                  method, is_index_int32 != 0, need_value != 0, DT_FP32, true,
                                  true);
    }
    if (need_value && dtype != DT_FP32) {
      // The narrow values go through the free input buffer: the widths differ.
      tpu_bdc_cast(J, L, &result, nullptr, nullptr, dtype, DT_FP32, RM_HALF_AWAY_FROM_ZERO);
      tpu_bdc_cpy(L, J, &result, nullptr, nullptr, dtype);
    }
  };

  const int64_t rows_per_slice = npu * plan.t;
  arg_slice_t ring[3] = {};
  int64_t o_start = 0, i_start = 0;
  for (int i = 0, j = 0;; ++i) {
    tpu_parallel_start();
    if (i > 1) store(ring[(i - 2) % 3], i % 2);
    if (i > 0 && j <= 1) compute(ring[(i - 1) % 3], (i - 1) % 2);
    if (j == 0) {
      arg_slice_t& sl = ring[i % 3];
      sl.o_start = o_start;
      sl.rows = std::min(rows_per_slice, outer - o_start);
      sl.i_start = i_start;
      sl.cols = std::min(plan.s, inner - i_start);
      load(sl, in_buf[i % 2]);
      i_start += sl.cols;
      if (i_start >= inner) {
        i_start = 0;
        o_start += sl.rows;
        if (o_start >= outer) j = 1;
      }
    } else {
      ++j;
    }
    tpu_parallel_end();
    if (j > 2) break;
  }
}

extern "C" void nodechip_arg_parallel(uint64_t input_addr, uint64_t index_addr, uint64_t value_addr,
                                      int32_t input_n, int32_t input_c, int32_t input_h,
                                      int32_t input_w, int32_t axis, int32_t method,
                                      int32_t is_index_int32, int32_t need_value,
                                      data_type_t dtype) {
  const char* bigger = "use bigger int to calculate";
  const bool dims_ok = input_n > 0 && input_c > 0 && input_h > 0 && input_w > 0;
  QY_ASSERT(input_n > 0 && input_c > 0 && input_h > 0 && input_w > 0);
  const int64_t nc = int64_t(input_n) * input_c, nch = nc * input_h, nchw = nch * input_w;
  QY_ASSERT_AS_INFO(__func__, "(int64_t)input_n * input_c <= INT32_MAX", nc <= INT32_MAX, "%s",
                    bigger);
  QY_ASSERT_AS_INFO(__func__, "(int64_t)input_n * input_c * input_h <= INT32_MAX", nch <= INT32_MAX,
                    "%s", bigger);
  QY_ASSERT_AS_INFO(__func__, "(int64_t)input_n * input_c * input_h * input_w <= INT32_MAX",
                    nchw <= INT32_MAX, "%s", bigger);
  QY_ASSERT(0 <= axis && axis < 4);
  QY_ASSERT(method == 0 || method == 1);
  const bool type_ok = dtype == DT_FP32 || dtype == DT_FP16 || dtype == DT_BFP16 ||
                       dtype == DT_INT8 || dtype == DT_UINT8;
  QY_ASSERT(dtype == DT_FP32 || dtype == DT_FP16 || dtype == DT_BFP16 || dtype == DT_INT8 ||
            dtype == DT_UINT8);
  // With the switch off, arguments outside the kernel's range emit nothing.
  if (!dims_ok || nchw > INT32_MAX || axis < 0 || axis > 3 || (method != 0 && method != 1) ||
      !type_ok)
    return;
  const int32_t dims[4] = {input_n, input_c, input_h, input_w};
  if (dims[axis] == 1) {
    const dim4 shape{input_n, input_c, input_h, input_w};
    scalar32_t zero;
    zero.u32 = 0;
    tpu_gdma_set_C_system(index_addr, zero, &shape, nullptr, is_index_int32 ? DT_INT32 : DT_FP32);
    if (need_value) tpu_gdma_cpy_S2S(value_addr, input_addr, &shape, nullptr, nullptr, dtype);
    return;
  }
  nontrivial_arg_parallel_v2(input_addr, index_addr, value_addr, input_n, input_c, input_h, input_w,
                             axis, method, is_index_int32, need_value, dtype);
}
