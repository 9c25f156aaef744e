// Arg max and arg min along one axis of a four-dimension tensor in global
// memory, with the extreme value on request: slices of the view
// [outer, len, inner] stream through local memory in a load / compute /
// store pipeline around the local arg kernel, which works in float32.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "arg_limits.h"
#include "backend_assert.h"
#include "backend_kernels.h"
#include "chip_number.h"
#include "row_slice_pipeline.h"
#include "tpu_device.h"
#include "tpu_kernel.h"

namespace {

using arg_limits::arg_plan_t;
using arg_limits::arg_view_before_w;
using arg_limits::arg_view_t;
using arg_limits::ceil_div;
using arg_limits::plan_slices;
using arg_limits::round_down16;
using arg_limits::round_up16;
constexpr int kEu = arg_limits::kEu;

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
  const arg_view_t view =
      axis >= 0 && axis <= 2 ? arg_view_before_w(axis, N, C, H, W) : arg_view_t{N * C * H, 1, W};
  const int64_t outer = view.outer, len = view.len, inner = view.inner;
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
  // Column blocks of each row block, at least one slice.
  std::vector<arg_slice_t> slices;
  for (int64_t o_start = 0, i_start = 0;;) {
    const arg_slice_t sl{o_start, std::min(rows_per_slice, outer - o_start), i_start,
                         std::min(plan.s, inner - i_start)};
    slices.push_back(sl);
    i_start += sl.cols;
    if (i_start >= inner) {
      i_start = 0;
      o_start += sl.rows;
      if (o_start >= outer) break;
    }
  }
  row_slice_pipeline(
      static_cast<int64_t>(slices.size()), [&](int64_t k) { store(slices[k], k % 2); },
      [&](int64_t k) { compute(slices[k], k % 2); },
      [&](int64_t k) { load(slices[k], in_buf[k % 2]); });
}

namespace {

// Plans of the first-version kernel: slices over a [n, c, h, width] view
// whose c channels spread over the NPUs, width the reduced axis.
struct arg_slice_plan_t {
  int nslice, nsecs;
  int kslice, ksecs;  // channels per NPU per slice, channel sections
  int hslice, hsecs;
  int wslice, wsecs;
  bool is_valid;
};

struct arg_split_plan_t {
  int shape_n, shape_c, shape_h;
  arg_slice_plan_t info;
};

int64_t plan_cost(const arg_slice_plan_t& p) {
  return int64_t(p.nsecs) * p.ksecs * p.hsecs * p.wsecs;
}

// One dimension's new section count and slice for a slice limit q.
void take(int64_t extent, int64_t q, int* slice, int* secs) {
  *secs = static_cast<int>(ceil_div(extent, q));
  *slice = static_cast<int>(ceil_div(extent, *secs));
}

// Fewest slices for [n, c, h, Wi] in M bytes per NPU and buffer, greedily:
// one dimension per round, the cheapest candidate, at most five changes.
arg_slice_plan_t get_optimized_slice__c_known(int M, int n, int c, int h, int Wi, bool split_w) {
  const int64_t E = M / 4;
  const int npu = tpu_npu_num();
  const int r = c == 0 ? 0 : static_cast<int>(ceil_div(c, npu));
  const int max_rows = 65535 / npu;
  if (E < kEu) return arg_slice_plan_t{1, n, 1, r, 1, h, 0, 0, false};
  if (n <= 65535 && r <= max_rows && h <= 65535 && Wi <= 65535 &&
      int64_t(n) * r * round_up16(int64_t(h) * Wi) <= E)
    return arg_slice_plan_t{n, 1, r, 1, h, 1, Wi, 1, true};
  if (!split_w && E < round_up16(Wi)) return arg_slice_plan_t{1, n, 1, r, 1, h, Wi, 1, false};
  arg_slice_plan_t p{1, n, 1, r, 1, h, split_w ? 1 : Wi, split_w ? Wi : 1, true};
  int64_t cost = plan_cost(p);
  enum { kBatch, kWidth, kHeight, kChannel, kDims };
  for (int change = 0; change < 5; ++change) {
    arg_slice_plan_t cand[kDims];
    bool usable[kDims] = {};
    int64_t costs[kDims] = {};
    const int64_t row = round_up16(int64_t(p.hslice) * p.wslice);
    auto offer = [&](int d, int64_t extent, int64_t q, int64_t q_max, int arg_slice_plan_t::*slice,
                     int arg_slice_plan_t::*secs) {
      if (extent <= 1 || q < 1 || q > q_max) return;
      cand[d] = p;
      take(extent, q, &(cand[d].*slice), &(cand[d].*secs));
      usable[d] = true;
      costs[d] = plan_cost(cand[d]);
    };
    offer(kBatch, n, E / (int64_t(p.kslice) * row), 65535, &arg_slice_plan_t::nslice,
          &arg_slice_plan_t::nsecs);
    offer(kChannel, r, E / (int64_t(p.nslice) * row), max_rows, &arg_slice_plan_t::kslice,
          &arg_slice_plan_t::ksecs);
    const int64_t per_row = E / (int64_t(p.nslice) * p.kslice);
    if (split_w) {
      offer(kHeight, h, round_down16(per_row / p.wslice), 65535, &arg_slice_plan_t::hslice,
            &arg_slice_plan_t::hsecs);
      offer(kWidth, Wi, round_down16(per_row / p.hslice), 65535, &arg_slice_plan_t::wslice,
            &arg_slice_plan_t::wsecs);
    } else {
      offer(kHeight, h, round_down16(per_row) / Wi, 65535, &arg_slice_plan_t::hslice,
            &arg_slice_plan_t::hsecs);
    }
    int64_t best = INT64_MAX;
    for (int d = 0; d < kDims; ++d)
      if (usable[d]) best = std::min(best, costs[d]);
    if (best >= cost) break;
    // Ties: batch, then width, height, channel (the order of the enum).
    for (int d = 0; d < kDims; ++d) {
      if (usable[d] && costs[d] == best) {
        p = cand[d];
        break;
      }
    }
    cost = best;
    if (split_w)
      QY_ASSERT_AS("get_optimized_slice__c_known",
                   "info.kslice * (((info.hslice * info.wslice) + ((__typeof__(info.hslice * "
                   "info.wslice))(eu_num)-1)) & ~((__typeof__(info.hslice * "
                   "info.wslice))(eu_num)-1)) <= M",
                   p.kslice * round_up16(int64_t(p.hslice) * p.wslice) <= E);
    else
      QY_ASSERT_AS(
          "get_optimized_slice__c_known",
          "info.kslice * (((info.hslice * Wi) + ((__typeof__(info.hslice * Wi))(eu_num)-1)) "
          "& ~((__typeof__(info.hslice * Wi))(eu_num)-1)) <= M",
          p.kslice * round_up16(int64_t(p.hslice) * Wi) <= E);
  }
  return p;
}

// Folds the view [Ci, Hi] into [n, c, h] (Hi's divisors from Hi down to the
// NPU count as channel extents, or Ci itself) and plans the fold with the
// fewest slices.
arg_split_plan_t get_optimized_slice__c_unknown_split(int M, int Ci, int Hi, int Wi, bool split_w) {
  QY_ASSERT_AS_INFO("get_optimized_slice__c_unknown_split", "(int64_t)Ci * Hi * Wi <= INT32_MAX",
                    int64_t(Ci) * Hi * Wi <= INT32_MAX, "%s", "use bigger int to calculate");
  arg_split_plan_t out{};
  const int64_t E = M / 4;
  if (!split_w && E < round_up16(Wi)) return out;
  const int npu = tpu_npu_num();
  auto plan = [&](int n, int c, int h) {
    return arg_split_plan_t{n, c, h, get_optimized_slice__c_known(M, n, c, h, Wi, split_w)};
  };
  if (Ci < npu && Hi < npu) return Ci < Hi ? plan(Ci, Hi, 1) : plan(1, Ci, Hi);
  bool have = false;
  if (Ci >= npu) {
    out = plan(1, Ci, Hi);
    have = true;
  }
  if (Hi >= npu) {
    for (int i = Hi; i >= npu; --i) {
      if (Hi % i != 0 || i == Ci) continue;
      const arg_split_plan_t cand = plan(Ci, i, Hi / i);
      if (!cand.info.is_valid) continue;
      if (!have || plan_cost(cand.info) < plan_cost(out.info)) {
        out = cand;
        have = true;
      }
      if (plan_cost(out.info) == 1) break;
    }
  }
  return out;
}

// Where the slices of a plan live in global memory and how they are copied.
struct v1_layout_t {
  bool exchange;          // copies exchange C and W
  bool h_layout;          // reduced axis on the local H dimension
  int64_t bs, cs, hs;     // input element strides of batch, channel, height
  int64_t obs, ocs, ohs;  // the same for the outputs
  int64_t len_stride;     // input element stride along the reduced axis
  dim4 in_view, out_view;
};

v1_layout_t v1_layout(int axis, int64_t outer, int64_t len, const arg_split_plan_t& a) {
  v1_layout_t l{};
  const int n = a.shape_n, c = a.shape_c, h = a.shape_h, L = static_cast<int>(len);
  l.h_layout = (axis == 1 || axis == 2) && c == outer;
  // Axis 0 always exchanges: with a single channel the copies agree.
  l.exchange = axis != 3 && !l.h_layout;
  if (axis == 3) {
    l.in_view = dim4{n, c, h, L};
    l.out_view = dim4{n, c, h, 1};
    l.bs = int64_t(c) * h * len, l.cs = int64_t(h) * len, l.hs = len;
    l.obs = int64_t(c) * h, l.ocs = h, l.ohs = 1;
    l.len_stride = 1;
  } else if (l.exchange) {
    l.in_view = dim4{n, L, h, c};
    l.out_view = dim4{n, 1, h, c};
    l.bs = len * h * c, l.cs = 1, l.hs = c;
    l.obs = int64_t(h) * c, l.ocs = 1, l.ohs = c;
    l.len_stride = int64_t(h) * c;
  } else {
    l.in_view = dim4{n, c, L, h};
    l.out_view = dim4{n, c, 1, h};
    l.bs = int64_t(c) * len * h, l.cs = len * h, l.hs = 1;
    l.obs = int64_t(c) * h, l.ocs = h, l.ohs = 1;
    l.len_stride = h;
  }
  return l;
}

struct v1_slice_t {
  int sn, sc, sh;
  int64_t in_off, out_off;  // element offsets
};

dim4 continuous(const dim4& v) {
  dim4 s;
  tpu_continuous_stride(&s, &v);
  return s;
}

}  // namespace

extern "C" void nontrivial_arg_parallel_v1(uint64_t input_addr, uint64_t index_addr,
                                           uint64_t value_addr, int input_n, int input_c,
                                           int input_h, int input_w, int axis, int method,
                                           int is_index_int32, int need_value, data_type_t dtype) {
  QY_ASSERT(dtype == DT_FP32 || dtype == DT_INT8);
  if (dtype != DT_FP32 && dtype != DT_INT8) return;  // switch off: nothing emitted
  const int64_t N = input_n, C = input_c, H = input_h, W = input_w;
  if (axis < 0 || axis > 3) return;  // outside the contract
  const arg_view_t view =
      axis <= 2 ? arg_view_before_w(axis, N, C, H, W) : arg_view_t{1, W, N * C * H};
  const int64_t outer = view.outer, len = view.len, inner = view.inner;
  // The planner's own count check, made before the extents are narrowed.
  const bool count_ok = outer * len * inner <= INT32_MAX;
  QY_ASSERT_AS_INFO("get_optimized_slice__c_unknown_split", "(int64_t)Ci * Hi * Wi <= INT32_MAX",
                    count_ok, "%s", "use bigger int to calculate");
  if (!count_ok) return;
  const int npu = tpu_npu_num();
  const uint32_t bank = static_cast<uint32_t>(tpu_local_mem_size_per_npu() / tpu_bank_num());
  const uint32_t area = need_value ? bank * 5 / 2 : bank * 4;
  const data_type_t index_dtype = is_index_int32 ? DT_INT32 : DT_FP32;
  const int64_t in_size = tpu_data_type_size(dtype);
  const arg_split_plan_t p1 =
      get_optimized_slice__c_unknown_split(static_cast<int>(area), static_cast<int>(outer),
                                           static_cast<int>(inner), static_cast<int>(len), false);
  const bool split = !p1.info.is_valid;
  if (split) {
    // Only float32 chunks combine; an 8-bit axis this long has no path.
    QY_ASSERT(dtype == DT_FP32);
    if (dtype != DT_FP32) return;
  }
  const arg_split_plan_t a = split ? get_optimized_slice__c_unknown_split(
                                         2 * static_cast<int>(bank), static_cast<int>(outer),
                                         static_cast<int>(inner), static_cast<int>(len), true)
                                   : p1;
  const arg_slice_plan_t& info = a.info;
  if (info.nsecs < 1 || !info.is_valid) return;
  const v1_layout_t lay = v1_layout(axis, outer, len, a);
  const dim4 in_gstride = continuous(lay.in_view), out_gstride = continuous(lay.out_view);

  auto slice_at = [&](int i_n, int i_c, int i_h) {
    v1_slice_t s;
    const int64_t n0 = int64_t(i_n) * info.nslice, c0 = int64_t(i_c) * npu * info.kslice,
                  h0 = int64_t(i_h) * info.hslice;
    s.sn = static_cast<int>(std::min<int64_t>(info.nslice, a.shape_n - n0));
    s.sc = static_cast<int>(std::min<int64_t>(int64_t(npu) * info.kslice, a.shape_c - c0));
    s.sh = static_cast<int>(std::min<int64_t>(info.hslice, a.shape_h - h0));
    s.in_off = n0 * lay.bs + c0 * lay.cs + h0 * lay.hs;
    s.out_off = n0 * lay.obs + c0 * lay.ocs + h0 * lay.ohs;
    return s;
  };
  // The local shape of a slice with `w` elements of the reduced axis, and
  // of its result.
  auto local_shape = [&](const v1_slice_t& s, int w) {
    return lay.h_layout ? dim4{1, s.sc, w, s.sh} : dim4{s.sn, s.sc, s.sh, w};
  };
  auto result_shape = [&](const v1_slice_t& s) {
    return lay.h_layout ? dim4{1, s.sc, 1, s.sh} : dim4{s.sn, s.sc, s.sh, 1};
  };
  auto load = [&](uint32_t dst, uint64_t src, const dim4& shape, const dim4* dst_stride,
                  data_type_t dt) {
    if (lay.exchange)
      tpu_gdma_cpy_cw_trans_S2L(dst, src, &shape, dst_stride, &in_gstride, dt);
    else
      tpu_gdma_cpy_S2L(dst, src, &shape, dst_stride, &in_gstride, dt);
  };
  auto store = [&](uint64_t dst, uint32_t src, const v1_slice_t& s, data_type_t dt) {
    if (lay.exchange) {
      const dim4 g{s.sn, 1, s.sh, s.sc};
      tpu_gdma_cpy_cw_trans_L2S(dst, src, &g, &out_gstride, nullptr, dt);
    } else {
      const dim4 r = result_shape(s);
      tpu_gdma_cpy_L2S(dst, src, &r, &out_gstride, nullptr, dt);
    }
  };
  const int mode = lay.h_layout ? 2 : 3;
  auto local_arg = [&](uint32_t X, uint32_t K, uint32_t V, uint32_t seq, uint32_t mask,
                       const v1_slice_t& s, int w, bool fresh_sequence) {
    if (lay.h_layout)
      nodechip_arg_loc_glb_switch(X, K, V, seq, mask, UINT32_MAX, 1, s.sc, w, s.sh, mode, method,
                                  is_index_int32 != 0, need_value != 0, DT_FP32, fresh_sequence,
                                  fresh_sequence);
    else
      nodechip_arg_loc_glb_switch(X, K, V, seq, mask, UINT32_MAX, s.sn, s.sc, s.sh, w, mode, method,
                                  is_index_int32 != 0, need_value != 0, DT_FP32, fresh_sequence,
                                  fresh_sequence);
  };

  if (!split) {
    const uint32_t in_buf[2] = {0, area};
    const uint32_t idx_buf[2] = {2 * area, 3 * area};
    const uint32_t val_buf[2] = {need_value ? 4 * area : UINT32_MAX,
                                 need_value ? 5 * area : 65535u};
    const int L = static_cast<int>(len);
    // H sections innermost, then channel sections, then items.
    std::vector<v1_slice_t> slices;
    for (int i_n = 0, i_c = 0, i_h = 0;;) {
      slices.push_back(slice_at(i_n, i_c, i_h));
      if (++i_h == info.hsecs) {
        i_h = 0;
        if (++i_c == info.ksecs) {
          i_c = 0;
          if (++i_n == info.nsecs) break;
        }
      }
    }
    row_slice_pipeline(
        static_cast<int64_t>(slices.size()),
        [&](int64_t k) {
          const v1_slice_t& s = slices[k];
          store(index_addr + s.out_off * 4, idx_buf[k % 2], s, index_dtype);
          if (need_value) store(value_addr + s.out_off * in_size, val_buf[k % 2], s, dtype);
        },
        [&](int64_t k) {
          const int par = static_cast<int>(k % 2);
          const v1_slice_t& s = slices[k];
          const uint32_t J = in_buf[par], K = idx_buf[par], V = val_buf[par];
          const dim4 sh = local_shape(s, L), rs = result_shape(s);
          if (dtype == DT_INT8) {
            tpu_bdc_cast(K, J, &sh, nullptr, nullptr, DT_FP32, DT_INT8, RM_HALF_AWAY_FROM_ZERO);
            tpu_bdc_cpy(J, K, &sh, nullptr, nullptr, DT_FP32);
          }
          local_arg(J, K, V, K, J, s, L, true);
          if (dtype == DT_INT8 && need_value) {
            tpu_bdc_cast(J, V, &rs, nullptr, nullptr, DT_INT8, DT_FP32, RM_HALF_AWAY_FROM_ZERO);
            tpu_bdc_cpy(V, J, &rs, nullptr, nullptr, DT_INT8);
          }
        },
        [&](int64_t k) {
          const v1_slice_t& s = slices[k];
          load(in_buf[k % 2], input_addr + s.in_off * in_size, local_shape(s, L), nullptr, dtype);
        });
    return;
  }

  // Length split: chunks of the reduced axis, combined into a running
  // extreme (X) and index (I) by fused compare-select; R holds the chunk's
  // positions, Y the next chunk and at the end the index.
  const uint32_t X = 0, Y = 4 * bank, I = 8 * bank, R = 12 * bank;
  const uint32_t V = X + 2 * bank;  // the row's extreme, beside X
  const int ws = info.wslice;
  {
    simple_arithmetic_sequence_bcast(0, 1, ws);
    const dim4 ramp{1, 1, 1, ws};
    tpu_gdma_cpy_L2S(L2_SRAM_START_ADDR, 0, &ramp, nullptr, nullptr, DT_FP32);
  }
  scalar32_t pad;
  pad.u32 = method == 0 ? 0xFF800000u : 0x7F800000u;
  scalar32_t step;
  step.f32 = static_cast<float>(ws);
  scalar32_t last;
  if (is_index_int32)
    last.u32 = static_cast<uint32_t>(len - 1);
  else
    last.f32 = static_cast<float>(len - 1);
  for (int i_n = 0; i_n < info.nsecs; ++i_n) {
    for (int i_c = 0; i_c < info.ksecs; ++i_c) {
      for (int i_h = 0; i_h < info.hsecs; ++i_h) {
        const v1_slice_t s = slice_at(i_n, i_c, i_h);
        const dim4 S = local_shape(s, ws);
        dim4 S_stride;
        tpu_aligned_stride(&S_stride, 0, &S, DT_FP32);
        // The chunk's positions along its axis, the same in every row. A
        // plan this long has one row per NPU (hslice 1), so the W stride of
        // the H layout (which the DMA needs nonzero) never repeats a value.
        QY_CHECK_ALWAYS(s.sh == 1 || !lay.h_layout, "%s", "one row per slice");
        const dim4 ramp_stride = lay.h_layout ? dim4{0, 0, 1, 1} : dim4{0, 0, 0, 1};
        tpu_gdma_cpy_S2L(I, L2_SRAM_START_ADDR, &S, nullptr, &ramp_stride, DT_FP32);
        tpu_bdc_cpy(R, I, &S, nullptr, nullptr, DT_FP32);
        for (int k = 0; k < info.wsecs; ++k) {
          const int cl = static_cast<int>(std::min<int64_t>(ws, len - int64_t(k) * ws));
          const uint32_t B = k == 0 ? X : Y;
          if (cl < ws) tpu_bdc_set_C(B, pad, &S, &S_stride, DT_FP32);
          load(B, input_addr + (s.in_off + int64_t(k) * ws * lay.len_stride) * 4,
               local_shape(s, cl), &S_stride, DT_FP32);
          if (k >= 1) {
            tpu_bdc_fp_add_C(R, R, step, &S, nullptr, nullptr, DT_FP32);
            // The whole chunk: a padded position never beats a real one,
            // and one that ties a row of infinities is clamped below. Only
            // a strictly better value of the chunk takes over, so equal
            // values keep the earlier chunk's position.
            const cmp_operand_t x{0, X}, y{0, Y}, idx{0, I}, pos{0, R};
            if (method == 0)
              tpu_bdc_maximum_greater_select(X, I, &y, &x, &pos, &idx, &S, DT_FP32, DT_FP32);
            else
              tpu_bdc_minimum_less_select(X, I, &y, &x, &pos, &idx, &S, DT_FP32, DT_FP32);
          }
        }
        local_arg(X, Y, V, I, R, s, ws, false);
        const dim4 rs = result_shape(s);
        // The last position bounds every index: padded positions of a short
        // last chunk, and a row that keeps no position (its index counted
        // down from the kernel's top).
        tpu_bdc_min_C(Y, Y, last, &rs, nullptr, nullptr, index_dtype);
        store(index_addr + s.out_off * 4, Y, s, index_dtype);
        if (need_value) store(value_addr + s.out_off * 4, V, s, DT_FP32);
      }
    }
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
