// 8-bit reductions of a tensor in global memory over any set of axes (mean,
// sum, max, min): INT8 or UINT8 in, any type out, with an input and an
// output scale around FP32 intermediates. The pass planner follows the float
// family; the leaf kernels (w, h and h-and-w) have their own buffers, with
// FP32 work areas and cast buffers.
#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "backend_assert.h"
#include "backend_kernels.h"
#include "global_elementwise_kernels.h"
#include "global_reduce_common.h"
#include "local_reduce_util.h"
#include "tpu_kernel.h"
#include "tpu_utils.h"

// Plan failures guard local memory: they end the process whatever the switch.
#define FIX8B_CHECK_ALWAYS(func, cond_text, cond)                                      \
  do {                                                                                 \
    if (!(cond)) backend_api_assert_fail(QY_ASSERT_SOURCE, __LINE__, func, cond_text); \
  } while (0)

namespace {

constexpr int kMaxDims = kReduceMaxDims;
constexpr int64_t kMaxFoldedChannels = 65535;
constexpr ROUND_MODE kRound = RM_HALF_AWAY_FROM_ZERO;

int64_t cdiv(int64_t a, int64_t b) { return reduce_ceil_div(a, b); }
int64_t fs(int64_t h, int64_t w, data_type_t dtype) { return reduce_feature_bytes(h, w, dtype); }
int64_t A(int64_t bytes) { return reduce_bank_up(bytes); }

struct fix8b_io {
  int method;
  float input_scale, output_scale;
  data_type_t in, out;
};

// Type of the data between passes, and of the h-and-w kernel's partials.
data_type_t pass_type(int method, data_type_t in) {
  return method == REDUCE_MEAN || method == REDUCE_SUM ? DT_FP32 : in;
}
data_type_t partial_type(int method) { return method == REDUCE_MAX ? DT_INT8 : DT_FP32; }

// The local w reduction of an 8-bit maximum with w a multiple of EU above
// EU works in three steps through 2 * EU bytes per row.
bool max_three_steps(const fix8b_io& io, int w) {
  const int eu = tpu_eu_num(io.in);
  return io.method == REDUCE_MAX && io.in == io.out && w > eu && w % eu == 0;
}

// Buffers of one channel section of the w and h-and-w kernels: o channels
// per NPU, n rows per slice.
struct ch_buffers {
  int64_t in, out, work, work2, acc;
  int64_t total() const { return 2 * (A(in) + A(out)) + A(work) + A(work2) + A(acc); }
};

ch_buffers ch_sizes(const int shape[4], int64_t o, int64_t n, bool is_hw, bool h_split,
                    const fix8b_io& io) {
  const int64_t N = shape[0], H = shape[2], W = shape[3];
  const bool is_max = io.method == REDUCE_MAX;
  const data_type_t T = partial_type(io.method);
  ch_buffers b{};
  b.in = N * o * fs(n, W, io.in);
  b.out = N * o * fs(is_hw ? 1 : n, 1, io.out);
  b.work = is_max ? 0 : N * o * fs(n, W, DT_FP32);
  if (!is_hw) {
    if (!(is_max && io.in == io.out)) b.work2 = N * o * fs(n, 1, T);
    if (max_three_steps(io, shape[3])) b.work2 += o * n * 2 * tpu_eu_num(io.in);
    return b;
  }
  b.work2 = N * o * fs(h_split ? n : tpu_eu_num(T), 1, T);
  if (h_split) b.acc = N * o * fs(H, 1, T);
  if (is_max) {
    // The maximum's partials (rows cut) and its 8-bit result before a cast
    // get a place of their own instead of sharing the cast buffer.
    if (h_split)
      b.work = N * o * fs(n, 1, T);
    else if (io.in != io.out)
      b.work = N * o * fs(1, 1, T);
    if (h_split && max_three_steps(io, shape[3])) b.work2 += o * n * 2 * tpu_eu_num(io.in);
  }
  return b;
}

}  // namespace

// Channel and row sections of the w and h-and-w kernels: fewer channels per
// step first, then rows cut. secs[1] and secs[2] receive the counts.
static void split_ch_align_bank(const int shape[4], const fix8b_io& io, bool is_hw, int secs[4]) {
  const ch_sections r = search_ch_sections(
      cdiv(shape[1], tpu_npu_num()), shape[2], [&](int64_t o, int64_t n, bool h_split) {
        return ch_sizes(shape, o, n, is_hw, h_split, io).total();
      });
  secs[1] = static_cast<int>(r.csecs);
  FIX8B_CHECK_ALWAYS("split_ch_align_bank", "hslice > 0", r.fits);
  secs[2] = static_cast<int>(r.hsecs);
}

namespace {

// Per-NPU footprint of the h kernel with c channels per NPU and ws columns.
int64_t cw_total(const int shape[4], int64_t c, int64_t ws, const fix8b_io& io) {
  const int64_t N = shape[0], H = shape[2];
  const bool is_max = io.method == REDUCE_MAX;
  const int64_t in = N * fs(H, ws, io.in), out = N * fs(1, ws, io.out);
  const int64_t work = is_max ? 0 : N * fs(H, ws, DT_FP32);
  const int64_t cast =
      is_max ? (io.in != io.out ? N * fs(1, ws, DT_INT8) : 0) : N * fs(1, ws, DT_FP32);
  return 2 * (A(c * in) + A(c * out)) + A(c * work) + A(c * cast);
}

// Channel and column sections of the h kernel (it never cuts h): one channel
// per NPU first, columns cut until a slice fits, then as many channels per
// NPU as still fit.
void split_cw_align_bank(const int shape[4], const fix8b_io& io, int secs[4]) {
  const int64_t lms = tpu_local_mem_size_per_npu();
  const int64_t P = cdiv(shape[1], tpu_npu_num()), W = shape[3];
  secs[1] = 1;
  secs[3] = 1;
  if (cw_total(shape, P, W, io) <= lms) return;
  int64_t ws = W;
  if (cw_total(shape, 1, W, io) > lms) {
    ws = cdiv(W, cdiv(cw_total(shape, 1, W, io), lms));
    do {
      FIX8B_CHECK_ALWAYS("split_cw_align_bank", "wslice > 0", ws > 1);
      const int64_t count = cdiv(W, ws - 1);
      ws = cdiv(W, count);
    } while (cw_total(shape, 1, ws, io) > lms);
  }
  int64_t c = 1;
  while (c < P && cw_total(shape, c + 1, ws, io) <= lms) ++c;
  secs[1] = static_cast<int>(cdiv(P, c));
  secs[3] = static_cast<int>(cdiv(W, ws));
}

// One of the three leaf kernels over [N, C, H, W] in io.in: output
// [N, C, H, 1], [N, C, 1, W] or [N, C, 1, 1] in io.out, contiguous.
void reduce_leaf(leaf_kind kind, uint64_t input_addr, uint64_t output_addr, const int* shape,
                 const fix8b_io& io) {
  int64_t N = shape[0], C = shape[1], H = shape[2], W = shape[3];
  if (N * C <= kMaxFoldedChannels) {
    C *= N;
    N = 1;
  }
  const int npu = tpu_npu_num();
  const int P = static_cast<int>(cdiv(C, npu));
  const int view[4] = {static_cast<int>(N), static_cast<int>(C), static_cast<int>(H),
                       static_cast<int>(W)};
  int secs[4] = {1, 1, 1, 1};
  if (kind == leaf_kind::h)
    split_cw_align_bank(view, io, secs);
  else
    split_ch_align_bank(view, io, kind == leaf_kind::hw, secs);
  const int csecs = secs[1];
  const int isecs = kind == leaf_kind::h ? secs[3] : secs[2];
  const int inner = static_cast<int>(kind == leaf_kind::h ? W : H);
  printf("[DBG] csecs=%d  cslice_per_npu=%d\n", csecs, P / csecs);
  if (kind == leaf_kind::h)
    printf("[DBG] wsecs=%d  wslice=%d\n", isecs, inner / isecs);
  else
    printf("[DBG] hsecs=%d  hslice=%d\n", isecs, inner / isecs);
  fflush(stdout);

  const int64_t cs = cdiv(P, csecs), is = cdiv(inner, isecs);
  const bool h_split = kind == leaf_kind::hw && isecs > 1;
  const bool is_max = io.method == REDUCE_MAX;
  ch_buffers b{};
  if (kind == leaf_kind::h) {
    b.in = N * cs * fs(H, is, io.in);
    b.out = N * cs * fs(1, is, io.out);
    b.work = is_max ? 0 : N * cs * fs(H, is, DT_FP32);
    b.work2 =
        is_max ? (io.in != io.out ? N * cs * fs(1, is, DT_INT8) : 0) : N * cs * fs(1, is, DT_FP32);
  } else {
    b = ch_sizes(view, cs, is, kind == leaf_kind::hw, h_split, io);
  }
  const uint32_t in_buf[2] = {0, static_cast<uint32_t>(A(b.in))};
  const uint32_t out_base = static_cast<uint32_t>(2 * A(b.in));
  const uint32_t out_buf[2] = {out_base, out_base + static_cast<uint32_t>(A(b.out))};
  const uint32_t work_buf = out_base + static_cast<uint32_t>(2 * A(b.out));
  const uint32_t work2_buf = work_buf + static_cast<uint32_t>(A(b.work));
  const uint32_t acc_buf = work2_buf + static_cast<uint32_t>(A(b.work2));

  const data_type_t T = is_max ? io.in : DT_FP32;
  const int st = tpu_data_type_size(T);
  const bool in_fp32 = io.in == DT_FP32;

  auto compute = [&](const slice_t& sl, uint32_t in, uint32_t out) {
    const int n = static_cast<int>(N);
    if (kind == leaf_kind::w) {
      const dim4 sh{n, sl.c_len, sl.i_len, static_cast<int>(W)};
      nodechip_reduce_fix8b_onedim_local(in, work_buf, work2_buf, out, &sh, io.method,
                                         io.input_scale, io.output_scale, false, in_fp32, false, 0,
                                         kRound, io.in, io.out);
    } else if (kind == leaf_kind::h) {
      const dim4 sh{n, sl.c_len, static_cast<int>(H), sl.i_len};
      nodechip_reduce_fix8b_onedim_local(in, work_buf, work2_buf, out, &sh, io.method,
                                         io.input_scale, io.output_scale, true, in_fp32, false, 0,
                                         kRound, io.in, io.out);
    } else if (!h_split) {
      const dim4 sh{n, sl.c_len, static_cast<int>(H), static_cast<int>(W)};
      nodechip_reduce_fix8b_hw_local(in, work_buf, work2_buf, out, &sh, io.method, io.input_scale,
                                     io.output_scale, kRound, io.in, io.out);
    } else {
      // The rows' partials stay FP32 (the maximum: 8-bit) and scaled by the
      // input scale once; the last section reduces them over h.
      const dim4 sh{n, sl.c_len, sl.i_len, static_cast<int>(W)};
      const uint32_t part_buf = is_max ? work_buf : work2_buf;
      nodechip_reduce_fix8b_onedim_local(in, work_buf, work2_buf, part_buf, &sh, io.method,
                                         io.input_scale, io.output_scale, false, in_fp32, !is_max,
                                         0, kRound, io.in, is_max ? io.in : DT_FP32);
      const dim4 acc_shape{n, sl.c_len, static_cast<int>(H), 1};
      dim4 acc_stride;
      tpu_aligned_stride(&acc_stride, 0, &acc_shape, T);
      const dim4 part{n, sl.c_len, sl.i_len, 1};
      tpu_bdc_cpy(acc_buf + static_cast<uint32_t>(sl.i_start * st), part_buf, &part, &acc_stride,
                  nullptr, T);
      if (sl.closes_channels)
        nodechip_reduce_fix8b_onedim_local(acc_buf, acc_buf, work2_buf, out, &acc_shape, io.method,
                                           io.input_scale, io.output_scale, true, !is_max, false, 0,
                                           kRound, is_max ? io.in : DT_FP32, io.out);
    }
  };

  run_leaf_pipeline(kind, input_addr, output_addr, N, C, H, W, csecs, isecs, in_buf, out_buf, io.in,
                    io.out, compute);
}

}  // namespace

// One axis of a canonical shape; buffer_size non-null: only the buffer need.
// Batches and channels go through a permuted copy in the input type.
static void nodechip_reduce_fix8b_onedim(uint64_t input_addr, uint64_t buffer_addr,
                                         uint64_t output_addr, int shape[4], int axes[], int method,
                                         float input_scale, float output_scale,
                                         uint64_t* buffer_size, data_type_t input_dtype,
                                         data_type_t output_dtype) {
  if (buffer_size != nullptr) *buffer_size = 0;
  const fix8b_io io{method, input_scale, output_scale, input_dtype, output_dtype};
  reduce_one_axis(input_addr, buffer_addr, output_addr, shape, axes, buffer_size, input_dtype,
                  [&](leaf_kind kind, uint64_t in, uint64_t out, const int* s) {
                    reduce_leaf(kind, in, out, s, io);
                  });
}

// The pass into the buffer keeps the pass type and scales by the input
// scale only; the pass out of it scales by the output scale only.
static void nodechip_reduce_fix8b_twodims(uint64_t input_addr, uint64_t buffer_addr,
                                          uint64_t output_addr, int shape[4], int axes[2],
                                          int axis_num, float input_scale, float output_scale,
                                          int method, uint64_t* buffer_size,
                                          data_type_t input_dtype, data_type_t output_dtype) {
  if (buffer_size != nullptr) *buffer_size = 0;
  QY_API_ASSERT_AS("nodechip_reduce_fix8b_twodims", "shape_dims == 4 && axis_num == 2",
                   axis_num == 2);
  if (axis_num != 2) return;
  const data_type_t I = pass_type(method, input_dtype);
  reduce_two_axes(
      input_addr, buffer_addr, output_addr, shape, axes, buffer_size,
      [&](leaf_kind, uint64_t in, uint64_t out, const int* s) {
        nodechip_reduce_fix8b_hw(in, out, s, 4, method, kRound, input_scale, output_scale,
                                 input_dtype, output_dtype);
      },
      [&](uint64_t in, uint64_t buf, uint64_t out, int s[4], int a[], uint64_t* need, bool first) {
        nodechip_reduce_fix8b_onedim(in, buf, out, s, a, method, first ? input_scale : 1.f,
                                     first ? 1.f : output_scale, need, first ? input_dtype : I,
                                     first ? I : output_dtype);
      });
}

extern "C" void nodechip_reduce_fix8b_hw(uint64_t input_addr, uint64_t output_addr,
                                         const int* shape, int shape_dims, int method,
                                         int round_mode, float input_scale, float output_scale,
                                         data_type_t input_dtype, data_type_t output_dtype) {
  (void)round_mode;  // the family casts with round mode 1 throughout
  FIX8B_CHECK_ALWAYS("nodechip_reduce_fix8b_hw", "shape_dims == 4", shape_dims == 4);
  const fix8b_io io{method, input_scale, output_scale, input_dtype, output_dtype};
  reduce_leaf(leaf_kind::hw, input_addr, output_addr, shape, io);
}

extern "C" void nodechip_reduce_fix8b_full(uint64_t input_addr, uint64_t buffer_addr,
                                           uint64_t output_addr, const int* shape,
                                           const int* axis_list, int dims, float input_scale,
                                           float output_scale, int axis_num, int method,
                                           uint64_t* buffer_size, data_type_t input_dtype,
                                           data_type_t output_dtype) {
  if (buffer_size != nullptr) *buffer_size = 0;
  // Shapes and axes come from the layer's record: never index past them.
  FIX8B_CHECK_ALWAYS("nodechip_reduce_fix8b_full", "dims > 0 && dims <= FW_MAX_SHAPE_DIMS",
                     dims > 0 && dims <= kMaxDims);
  FIX8B_CHECK_ALWAYS("nodechip_reduce_fix8b_full", "axis_num >= 0 && axis_num <= FW_MAX_SHAPE_DIMS",
                     axis_num >= 0 && axis_num <= kMaxDims);
  // An integer mean is the sum (no division).
  if (method == REDUCE_MEAN && (output_dtype == DT_INT32 || output_dtype == DT_UINT32))
    method = REDUCE_SUM;
  int axes[kMaxDims];
  int kept = 0;
  for (int k = 0; k < axis_num; ++k) {
    const int a = axis_list[k];
    FIX8B_CHECK_ALWAYS("nodechip_reduce_fix8b_full", "axis_list[i] >= 0 && axis_list[i] < dims",
                       a >= 0 && a < dims);
    if (shape[a] != 1) axes[kept++] = a;
  }
  const bool scaled = method == REDUCE_MEAN || method == REDUCE_SUM || input_scale != output_scale;
  if (kept == 0 && !scaled) {
    if (buffer_size != nullptr) return;
    if (input_dtype == output_dtype)
      tpu_gdma_system_cpy(output_addr, input_addr,
                          static_cast<uint32_t>(reduce_volume(shape, dims)), input_dtype);
    else
      nodechip_cast(input_addr, output_addr, shape, dims, input_dtype, output_dtype, kRound);
    return;
  }
  int s8[kMaxDims];
  int d = process_shape(s8, axes, &kept, shape, dims);
  if (kept == 0) {
    // Nothing to reduce, but scales to apply: every element is its own
    // reduction over a last axis of extent 1.
    if (buffer_size != nullptr) return;
    const int view[4] = {s8[0] * s8[1], s8[2], s8[3], 1};
    reduce_leaf(leaf_kind::w, input_addr, output_addr, view,
                fix8b_io{method, input_scale, output_scale, input_dtype, output_dtype});
    return;
  }
  if (d > 4) {
    printf("[ERR] Not implement this process yet.\n");
    fflush(stdout);
    FIX8B_CHECK_ALWAYS("nodechip_reduce_fix8b_full", "0", false);
  }
  int S[4] = {s8[0], s8[1], s8[2], s8[3]};
  uint64_t* query = buffer_size;
  if (kept == 1) {
    nodechip_reduce_fix8b_onedim(input_addr, buffer_addr, output_addr, S, axes, method, input_scale,
                                 output_scale, query, input_dtype, output_dtype);
    return;
  }
  if (kept == 2) {
    nodechip_reduce_fix8b_twodims(input_addr, buffer_addr, output_addr, S, axes, 2, input_scale,
                                  output_scale, method, query, input_dtype, output_dtype);
    return;
  }
  // Three or four axes: the last two into the buffer (unscaled on output,
  // in the pass type), the rest from there.
  const data_type_t I = pass_type(method, input_dtype);
  reduce_many_axes(
      input_addr, buffer_addr, output_addr, S, axes, kept, query,
      [&](uint64_t in, uint64_t buf, uint64_t out, int s[4], int a[], uint64_t* need, bool) {
        // Only the pass out of the buffer takes one axis.
        nodechip_reduce_fix8b_onedim(in, buf, out, s, a, method, 1.f, output_scale, need, I,
                                     output_dtype);
      },
      [&](uint64_t in, uint64_t buf, uint64_t out, int s[4], int a[], int num, uint64_t* need,
          bool first) {
        nodechip_reduce_fix8b_twodims(in, buf, out, s, a, num, first ? input_scale : 1.f,
                                      first ? 1.f : output_scale, method, need,
                                      first ? input_dtype : I, first ? I : output_dtype);
      });
}
