// Float reductions of a tensor in global memory over any set of axes (mean,
// sum, max, min): the entry, the pass planner over a four-dimension view,
// and the h, w and h-and-w kernels that stream channel and row slices
// through local memory in a load / compute / store pipeline.
#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "backend_assert.h"
#include "backend_kernels.h"
#include "global_reduce_common.h"
#include "layer_param_records.h"
#include "local_reduce_util.h"
#include "reduce_full_limits.h"
#include "tpu_kernel.h"
#include "tpu_utils.h"

namespace {

constexpr int kMaxDims = kReduceMaxDims;
// Rows of fewer bytes use the DMA bus only partly.
constexpr int64_t kFullRateRowBytes = 256;

int64_t ceil_div64(int64_t a, int64_t b) { return reduce_ceil_div(a, b); }
int64_t volume(const int* shape, int dims) { return reduce_volume(shape, dims); }
int64_t feature_bytes(int64_t h, int64_t w, data_type_t dtype) {
  return reduce_feature_bytes(h, w, dtype);
}
int64_t bank_up(int64_t bytes) { return reduce_bank_up(bytes); }

bool min_needs_tail(int method, int w, data_type_t dtype) {
  return reduce_full_limits::min_needs_tail(method == REDUCE_MIN, w, tpu_data_type_size(dtype));
}

}  // namespace

// Channel and row sections of the w and h-and-w kernels: fewer channels per
// step first, then rows cut. secs[1] and secs[2] receive the counts.
static void split_ch_align_bank(const int shape[4], int method, data_type_t dtype, bool is_hw,
                                int secs[4]) {
  const int64_t view[4] = {shape[0], shape[1], shape[2], shape[3]};
  const ch_sections r = search_ch_sections(
      ceil_div64(shape[1], tpu_npu_num()), shape[2], [&](int64_t o, int64_t n, bool h_split) {
        return reduce_full_limits::ch_total(view, o, n, is_hw, h_split, method == REDUCE_MIN,
                                            tpu_data_type_size(dtype));
      });
  secs[1] = static_cast<int>(r.csecs);
  QY_API_ASSERT_AS("split_ch_align_bank", "hslice > 0", r.fits);
  secs[2] = r.fits ? static_cast<int>(r.hsecs) : 0;
}

namespace {

// W sections of the h kernel (it never cuts h): one channel per NPU per
// step, then fewer columns per slice until a slice fits.
void split_cw_align_bank(const int shape[4], data_type_t dtype, int secs[4]) {
  const int64_t lms = tpu_local_mem_size_per_npu();
  const int64_t N = shape[0], P = ceil_div64(shape[1], tpu_npu_num()), H = shape[2], W = shape[3];
  auto total = [&](int64_t o, int64_t ws) {
    return 2 * (bank_up(N * o * feature_bytes(H, ws, dtype)) +
                bank_up(N * o * feature_bytes(1, ws, dtype)));
  };
  secs[1] = 1;
  secs[3] = 1;
  if (total(P, W) <= lms) return;
  secs[1] = static_cast<int>(P);
  int64_t k = ceil_div64(total(1, W), lms);
  while (total(1, ceil_div64(W, k)) > lms) {
    if (k > W) {
      ++k;
      break;
    }
    ++k;
  }
  QY_API_ASSERT_AS("split_cw_align_bank", "wsecs <= input_shape[3]", k <= W);
  secs[3] = k <= W ? static_cast<int>(k) : 0;
}

// One of the three leaf kernels over [N, C, H, W]: output [N, C, H, 1],
// [N, C, 1, W] or [N, C, 1, 1], contiguous.
void reduce_leaf(leaf_kind kind, uint64_t input_addr, uint64_t output_addr, const int* shape,
                 int method, data_type_t dtype) {
  int64_t v[4];
  reduce_full_limits::leaf_view(kind == leaf_kind::hw, shape, v);
  const int64_t N = v[0], C = v[1], H = v[2], W = v[3];
  const int npu = tpu_npu_num();
  const int P = static_cast<int>(ceil_div64(C, npu));
  const int view[4] = {static_cast<int>(N), static_cast<int>(C), static_cast<int>(H),
                       static_cast<int>(W)};
  int secs[4] = {1, 1, 1, 1};
  if (kind == leaf_kind::h)
    split_cw_align_bank(view, dtype, secs);
  else
    split_ch_align_bank(view, method, dtype, kind == leaf_kind::hw, secs);
  const int csecs = secs[1];
  const int isecs = kind == leaf_kind::h ? secs[3] : secs[2];
  const int inner = static_cast<int>(kind == leaf_kind::h ? W : H);
  printf("[DBG] csecs=%d  cslice_per_npu=%d\n", csecs, P / csecs);
  if (kind == leaf_kind::h)
    printf("[DBG] wsecs=%d  wslice=%d\n", isecs, isecs > 0 ? inner / isecs : 0);
  else
    printf("[DBG] hsecs=%d  hslice=%d\n", isecs, isecs > 0 ? inner / isecs : 0);
  fflush(stdout);
  if (isecs <= 0 || csecs <= 0) return;  // no plan (assertions off)

  const int s = tpu_data_type_size(dtype), eu = tpu_eu_num(dtype);
  const int64_t cs = ceil_div64(P, csecs), is = ceil_div64(inner, isecs);
  const bool h_split = kind == leaf_kind::hw && isecs > 1;
  int64_t in_bytes, out_bytes, work_bytes = 0;
  switch (kind) {
    case leaf_kind::w:
      in_bytes = N * cs * feature_bytes(is, W, dtype);
      if (min_needs_tail(method, view[3], dtype)) in_bytes += N * cs * feature_bytes(is, eu, dtype);
      out_bytes = N * cs * feature_bytes(is, 1, dtype);
      break;
    case leaf_kind::h:
      in_bytes = N * cs * feature_bytes(H, is, dtype);
      out_bytes = N * cs * feature_bytes(1, is, dtype);
      break;
    default:
      in_bytes = N * cs * feature_bytes(is, W, dtype);
      if (h_split && min_needs_tail(method, view[3], dtype))
        in_bytes += N * cs * feature_bytes(is, eu, dtype);
      out_bytes = N * cs * feature_bytes(1, 1, dtype);
      work_bytes = N * cs * feature_bytes(h_split ? is : eu, 1, dtype);
      break;
  }
  const uint32_t in_buf[2] = {0, static_cast<uint32_t>(bank_up(in_bytes))};
  const uint32_t out_base = static_cast<uint32_t>(2 * bank_up(in_bytes));
  const uint32_t out_buf[2] = {out_base, out_base + static_cast<uint32_t>(bank_up(out_bytes))};
  const uint32_t work_buf = out_base + static_cast<uint32_t>(2 * bank_up(out_bytes));
  const uint32_t acc_buf = work_buf + static_cast<uint32_t>(bank_up(work_bytes));

  auto compute = [&](const slice_t& sl, uint32_t in, uint32_t out) {
    const int n = static_cast<int>(N);
    if (kind == leaf_kind::w) {
      const dim4 sh{n, sl.c_len, sl.i_len, static_cast<int>(W)};
      nodechip_reduce_onedim_local(in, in, out, &sh, method, false, dtype);
    } else if (kind == leaf_kind::h) {
      const dim4 sh{n, sl.c_len, static_cast<int>(H), sl.i_len};
      nodechip_reduce_onedim_local(in, in, out, &sh, method, true, dtype);
    } else if (!h_split) {
      const dim4 sh{n, sl.c_len, static_cast<int>(H), static_cast<int>(W)};
      nodechip_reduce_hw_local(in, work_buf, in, out, &sh, method, dtype);
    } else {
      // A mean over h and w is the mean over h of the means over w.
      const dim4 sh{n, sl.c_len, sl.i_len, static_cast<int>(W)};
      nodechip_reduce_onedim_local(in, in, work_buf, &sh, method, false, dtype);
      const dim4 acc_shape{n, sl.c_len, static_cast<int>(H), 1};
      dim4 acc_stride;
      tpu_aligned_stride(&acc_stride, 0, &acc_shape, dtype);
      const dim4 part{n, sl.c_len, sl.i_len, 1};
      tpu_bdc_cpy(acc_buf + static_cast<uint32_t>(sl.i_start * s), work_buf, &part, &acc_stride,
                  nullptr, dtype);
      if (sl.closes_channels)
        nodechip_reduce_onedim_local(acc_buf, acc_buf, out, &acc_shape, method, true, dtype);
    }
  };

  if (kind == leaf_kind::hw && N == 1 && csecs == 1 && isecs == 1 && P > 1 && C % npu == 0 &&
      H * W * s < kFullRateRowBytes) {
    // Short planes in one slice (a global pooling's 7 x 7 input): lane l
    // takes the P planes l * P .. l * P + P - 1, one run in global memory,
    // so the load moves one row of P planes a lane where the plain layout
    // moves a row a plane. The tensor engine spreads the planes to the
    // aligned layout the h-and-w kernel reads (the same arithmetic plane by
    // plane). The lane's P results are packed and transposed (lane j then
    // holds result j of every lane), so that a C/W transposed store writes
    // all of them as one row.
    const int hw = static_cast<int>(H * W), p = P, lanes = npu, c = static_cast<int>(C);
    const int slot = static_cast<int>(feature_bytes(1, hw, dtype) / s);
    const dim4 planes{1, lanes, p, hw}, packed_planes_stride{p * hw, p * hw, hw, 1},
        spread_stride{p * slot, p * slot, slot, 1}, global_in{c * hw, p * hw, hw, 1};
    const dim4 results{1, lanes, p, 1}, result_slots{p * eu, p * eu, eu, 1},
        packed_results{p, p, 1, 1};
    const dim4 lane_runs{1, lanes, 1, p}, transposed{1, p, 1, lanes}, global_out{c, p, p, 1};
    const slice_t whole{0, c, 0, static_cast<int>(H), true};
    row_slice_pipeline(
        1,
        [&](int64_t) {
          tpu_gdma_cpy_cw_trans_L2S(output_addr, out_buf[0], &lane_runs, &global_out, nullptr,
                                    dtype);
        },
        [&](int64_t) {
          tpu_bdc_cpy(in_buf[0], in_buf[1], &planes, &spread_stride, &packed_planes_stride, dtype);
          compute(whole, in_buf[0], out_buf[0]);
          tpu_bdc_cpy(out_buf[1], out_buf[0], &results, &packed_results, &result_slots, dtype);
          tpu_bdc_cw_trans(out_buf[0], out_buf[1], &transposed, dtype);
        },
        [&](int64_t) {
          tpu_gdma_cpy_S2L(in_buf[1], input_addr, &planes, &packed_planes_stride, &global_in,
                           dtype);
        });
    return;
  }
  run_leaf_pipeline(kind, input_addr, output_addr, N, C, H, W, csecs, isecs, in_buf, out_buf, dtype,
                    dtype, compute);
}

}  // namespace

// One axis of a canonical shape; buffer_size non-null: only the buffer need.
static void nodechip_reduce_onedim(uint64_t input_addr, uint64_t buffer_addr, uint64_t output_addr,
                                   int shape[4], int axes[], int method, uint64_t* buffer_size,
                                   data_type_t dtype) {
  if (buffer_size != nullptr) *buffer_size = 0;
  reduce_one_axis(input_addr, buffer_addr, output_addr, shape, axes, buffer_size, dtype,
                  [&](leaf_kind kind, uint64_t in, uint64_t out, const int* s) {
                    // Rows that do not fit one lane together go one a lane.
                    int view[4] = {s[0], s[1], s[2], s[3]};
                    if (kind == leaf_kind::w)
                      reduce_full_limits::w_leaf_view(s, method == REDUCE_MIN,
                                                      tpu_data_type_size(dtype), view);
                    reduce_leaf(kind, in, out, view, method, dtype);
                  });
}

static void nodechip_reduce_twodims(uint64_t input_addr, uint64_t buffer_addr, uint64_t output_addr,
                                    int shape[4], int axes[2], int axis_num, int method,
                                    uint64_t* buffer_size, data_type_t dtype) {
  if (buffer_size != nullptr) *buffer_size = 0;
  QY_API_ASSERT_AS("nodechip_reduce_twodims", "shape_dims == 4 && axis_num == 2", axis_num == 2);
  if (axis_num != 2) return;
  // H and W too long for the h-and-w kernel go in two passes, W first.
  const bool hw_leaf =
      reduce_full_limits::hw_plan(shape, method == REDUCE_MIN, tpu_data_type_size(dtype)) !=
      reduce_full_limits::kHwTwoPasses;
  reduce_two_axes(
      input_addr, buffer_addr, output_addr, shape, axes, buffer_size,
      [&](leaf_kind kind, uint64_t in, uint64_t out, const int* s) {
        reduce_leaf(kind, in, out, s, method, dtype);
      },
      [&](uint64_t in, uint64_t buf, uint64_t out, int s[4], int a[], uint64_t* need, bool) {
        nodechip_reduce_onedim(in, buf, out, s, a, method, need, dtype);
      },
      hw_leaf);
}

extern "C" void nodechip_reduce_h(uint64_t input_addr, uint64_t output_addr, const int* shape,
                                  int dims, int method, data_type_t dtype) {
  (void)dims;
  reduce_leaf(leaf_kind::h, input_addr, output_addr, shape, method, dtype);
}

extern "C" void nodechip_reduce_w(uint64_t input_addr, uint64_t output_addr, const int* shape,
                                  int dims, int method, data_type_t dtype) {
  (void)dims;
  reduce_leaf(leaf_kind::w, input_addr, output_addr, shape, method, dtype);
}

extern "C" void nodechip_reduce_hw(uint64_t input_addr, uint64_t output_addr, const int* shape,
                                   int dims, int method, data_type_t dtype) {
  (void)dims;
  reduce_leaf(leaf_kind::hw, input_addr, output_addr, shape, method, dtype);
}

extern "C" void nodechip_reduce_full(uint64_t input_addr, uint64_t buffer_addr,
                                     uint64_t output_addr, const int* shape, const int* axis_list,
                                     int dims, int axis_num, int method, uint64_t* buffer_size,
                                     data_type_t dtype) {
  if (buffer_size != nullptr) *buffer_size = 0;
  // Shapes and axes come from the layer's record: never index past them.
  QY_API_ASSERT_AS("nodechip_reduce_full", "dims > 0 && dims <= FW_MAX_SHAPE_DIMS",
                   dims > 0 && dims <= kMaxDims);
  QY_API_ASSERT_AS("nodechip_reduce_full", "axis_num <= FW_MAX_SHAPE_DIMS", axis_num <= kMaxDims);
  if (dims <= 0 || dims > kMaxDims || axis_num > kMaxDims) return;
  int axes[kMaxDims];
  int kept = 0;
  for (int k = 0; k < axis_num; ++k) {
    const int a = axis_list[k];
    QY_API_ASSERT_AS("nodechip_reduce_full", "axis_list[i] >= 0 && axis_list[i] < dims",
                     a >= 0 && a < dims);
    if (a < 0 || a >= dims) return;
    if (shape[a] != 1) axes[kept++] = a;
  }
  if (kept == 0) {
    if (buffer_size == nullptr)
      tpu_gdma_system_cpy(output_addr, input_addr, static_cast<uint32_t>(volume(shape, dims)),
                          dtype);
    return;
  }
  int s8[kMaxDims];
  int d = process_shape(s8, axes, &kept, shape, dims);
  if (d < 4) {
    const int shift = 4 - d;
    for (int i = 3; i >= 0; --i) s8[i] = i >= shift ? s8[i - shift] : 1;
    for (int k = 0; k < kept; ++k) axes[k] += shift;
    d = 4;
  }
  if (d > 4) {
    printf("[ERR] Not implement this process yet.\n");
    fflush(stdout);
    QY_API_ASSERT_AS("nodechip_reduce_full", "0", false);
  }
  QY_API_ASSERT_AS("nodechip_reduce_full", "dims == 4", d == 4);
  if (d != 4) return;
  int S[4] = {s8[0], s8[1], s8[2], s8[3]};
  uint64_t* query = buffer_size;
  if (kept == 1 && axes[0] == 3) {
    // A last axis wider than the w leaf's rows is reduced as rows of b
    // columns (the h-and-w leaf); the result is the same.
    const int64_t b =
        reduce_full_limits::wide_row_fold(S, method == REDUCE_MIN, tpu_data_type_size(dtype));
    if (b > 0) {
      int folded[5] = {S[0], S[1], S[2], S[3] / static_cast<int>(b), static_cast<int>(b)};
      const int two[2] = {3, 4};
      nodechip_reduce_full(input_addr, buffer_addr, output_addr, folded, two, 5, 2, method,
                           buffer_size, dtype);
      return;
    }
  }
  if (kept == 1) {
    nodechip_reduce_onedim(input_addr, buffer_addr, output_addr, S, axes, method, query, dtype);
    return;
  }
  if (kept == 2) {
    nodechip_reduce_twodims(input_addr, buffer_addr, output_addr, S, axes, 2, method, query, dtype);
    return;
  }
  reduce_many_axes(
      input_addr, buffer_addr, output_addr, S, axes, kept, query,
      [&](uint64_t in, uint64_t buf, uint64_t out, int s[4], int a[], uint64_t* need, bool) {
        nodechip_reduce_onedim(in, buf, out, s, a, method, need, dtype);
      },
      [&](uint64_t in, uint64_t buf, uint64_t out, int s[4], int a[], int num, uint64_t* need,
          bool) { nodechip_reduce_twodims(in, buf, out, s, a, num, method, need, dtype); });
}

extern "C" void api_reduce_full_global(const local_tensor_spec* inputs,
                                       const local_tensor_spec* outputs, void* param_ptr) {
  const auto* param = static_cast<const reduce_full_global_param_t*>(param_ptr);
  const reduce_full_global_spec_t& spec = param->spec;
  const local_tensor_spec& in = inputs[0];
  uint64_t* size_ptr =
      param->if_getting_buffer_size ? reinterpret_cast<uint64_t*>(param->buffer_size_ptr) : nullptr;
  switch (in.dtype) {
    case 0:
    case 1:
    case 8:
      nodechip_reduce_full(in.addr, spec.buffer_addr, outputs[0].addr, in.shape, spec.axis_list,
                           in.dims, spec.axis_num, spec.method, size_ptr,
                           tpu_type_convert(in.dtype));
      return;
    case 2:
    case 3:
      // 8-bit inputs have their own family (scaled around FP32 reductions).
      nodechip_reduce_fix8b_full(in.addr, spec.buffer_addr, outputs[0].addr, in.shape,
                                 spec.axis_list, in.dims, spec.input_scale, spec.output_scale,
                                 spec.axis_num, spec.method, size_ptr, tpu_type_convert(in.dtype),
                                 tpu_type_convert(outputs[0].dtype));
      return;
    default:
      QY_API_ASSERT_AS("api_reduce_full_global", "0", false);
      return;
  }
}
