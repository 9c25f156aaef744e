// Global 2-D integer pooling: the same channel and row slicing as the float
// kernel, with the output size taken from the ceil mode and four input
// banks per buffer.
#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "backend_assert.h"
#include "backend_kernels.h"
#include "split_util.h"
#include "tpu_kernel.h"

namespace {

// oh from the padded extent, with one more window in the ceil modes.
int pool_out_size(int h, int pad_before, int pad_after, int k, int stride, int ceil_mode) {
  const int t = h + pad_before + pad_after - k;
  // Rounds down for a negative t too: t = -1 with stride 2 gives -1, so before the ceil step an
  // input shorter than the kernel yields 0 windows, where plain division would yield 1.
  const int q = t >= 0 ? t / stride : -((-t + stride - 1) / stride);
  int o = q + 1;
  // In mode 2 the extra window must start before the trailing padding. With h = 5, pad_after = 1,
  // k = 2 and stride = 3, t is 4 and o is 2 with a remainder of 1: mode 1 gives 3, while mode 2
  // stays at 2 because 3 * 2 is not below 5.
  if (t % stride != 0 &&
      (ceil_mode == 1 ||
       (ceil_mode == 2 && static_cast<int64_t>(stride) * (q + 1) < h + pad_before)))
    ++o;
  return o;
}

// Rounds toward negative infinity. The row split relies on it: a row budget below kh must give a
// negative quotient, where plain division could give 0 and look like one window.
int floor_div(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

}  // namespace

extern "C" {

bool global_pooling_fix8b_data_split(int n, int c, int h, int w, int kh, int kw, int pad_h,
                                     int pad_h_after, int pad_w, int pad_w_after, int stride_h,
                                     int /*stride_w*/, int /*dh*/, int /*dw*/,
                                     data_type_t output_dtype, data_type_t input_dtype,
                                     int /*is_avg_pool*/, int out_ceil_mode,
                                     pooling_data_split_t* result) {
  if (pad_h > kh || pad_h_after > kh || pad_w > kw || pad_w_after > kw) return false;
  if (stride_h <= 0) return false;
  const int lms = tpu_local_mem_size_per_npu(), banks = tpu_bank_num(), npu = tpu_npu_num();
  const int oh = pool_out_size(h, pad_h, pad_h_after, kh, stride_h, out_ceil_mode);
  const int in_size = tpu_aligned_feature_size(h, w, input_dtype);
  // The output plane is estimated as oh x oh.
  const int out_size = tpu_aligned_feature_size(oh, oh, output_dtype);
  const int max_size = std::max(in_size, out_size);
  if (max_size <= 0) return false;
  // Half of the banks hold input, shared by two buffers: with 16 banks each gets 4 and the output
  // starts at bank 8. The kernel repeats this sum from ratio, so the 0.5f here and the one stored
  // in the plan must change together.
  const int in_banks = std::max(1, static_cast<int>(banks * 0.5f) / 2);
  // Whole planes while one fits; a larger plane takes the fraction of local
  // memory it fills (truncated to whole planes it would be 0, and its rows
  // never split).
  const int whole = lms / max_size;
  const float planes = whole > 0 ? static_cast<float>(whole)
                                 : static_cast<float>(lms) / static_cast<float>(max_size);
  // Planes per NPU that one input buffer holds: 8 planes in local memory and 4 of 16 banks give 2.
  const float D = planes * static_cast<float>(in_banks) / static_cast<float>(banks);
  const int64_t C = (static_cast<int64_t>(n) * c + npu - 1) / npu;
  int64_t nc_slice;
  int h_slice;
  if (static_cast<float>(C) <= D) {
    // Even when the whole input fits, it is cut by C / 8: C = 20 on 64 NPUs gives 128 channels a
    // slice. Below C = 8 the quotient is 0, hence the fallback to one plane per NPU.
    nc_slice = static_cast<int64_t>(npu) * (C / 8);
    if (nc_slice < 1) nc_slice = npu;
    // A step of oh windows puts the full height in one slice, so the kernel moves straight on to
    // the next channels.
    h_slice = oh * stride_h;
  } else if (D >= 1.0f) {
    nc_slice = static_cast<int64_t>(npu) * static_cast<int64_t>(D);
    h_slice = oh * stride_h;
  } else {
    nc_slice = npu;
    // Less than one plane fits, so count the windows that the row budget covers. With h = 1000, D
    // = 0.5, kh = 3 and stride 2, the budget is 490 rows, q is 243 and h_slice is 488; a slice
    // then loads up to 489 rows for 244 output rows.
    const int q = floor_div(static_cast<int>(static_cast<float>(h) * D * 0.98f) - kh, stride_h);
    QY_API_ASSERT_AS(__func__, "N_initial >= kh", kh + q * stride_h >= kh);
    h_slice = (q + 1) * stride_h;
    if (q < 0) return false;
  }
  result->nc_slice = static_cast<int>(std::min<int64_t>(nc_slice, INT32_MAX));
  result->h_slice = h_slice;
  result->ratio = 0.5f;
  return true;
}

// Runs as a two-stage pipeline: pass i loads slice i into one input buffer while slice i - 1 is
// pooled from the other, then stores that result. One extra pass loads nothing and drains the last
// slice.
void nodechip_pooling_fix8b_parallel(uint64_t input_addr, uint64_t output_addr, int n, int c, int h,
                                     int w, float ratio, int kh, int kw, int pad_h, int pad_h_after,
                                     int pad_w, int pad_w_after, int stride_h, int stride_w, int dh,
                                     int dw, int is_avg_pool, int avg_pooling_mode,
                                     int out_ceil_mode, int avg_scale, int avg_rshift,
                                     data_type_t output_dtype, data_type_t input_dtype,
                                     ROUND_MODE round_mode, int nc_slice, int h_slice) {
  QY_API_ASSERT_AS(__func__, "dilation_h == 1", dh == 1);
  QY_API_ASSERT_AS(__func__, "dilation_w == 1", dw == 1);
  // An unfilled plan (a failed search with the switch off) emits nothing.
  if (nc_slice <= 0 || h_slice <= 0 || stride_h <= 0 || stride_w <= 0) return;
  const int oh = pool_out_size(h, pad_h, pad_h_after, kh, stride_h, out_ceil_mode);
  const int ow = pool_out_size(w, pad_w, pad_w_after, kw, stride_w, out_ceil_mode);
  // Derived from the output size, not from the given trailing pads, so that a window added by the
  // ceil mode has somewhere to end. With h = 6, kh = 3, stride 2 and oh = 3, pad_b is 4 + 3 - 6 =
  // 1.
  const int pad_r = std::max(0, (ow - 1) * stride_w + kw - w - pad_w);
  const int pad_b = std::max(0, (oh - 1) * stride_h + kh - h - pad_h);
  const int lms = tpu_local_mem_size_per_npu(), banks = tpu_bank_num(), npu = tpu_npu_num();
  const uint32_t bank = static_cast<uint32_t>(lms / banks);
  const int in_banks = std::max(1, static_cast<int>(banks * ratio) / 2);
  const uint32_t in_buf[2] = {0, static_cast<uint32_t>(in_banks) * bank};
  const uint32_t out_buf = 2u * static_cast<uint32_t>(in_banks) * bank;
  const int ies = tpu_data_type_size(input_dtype), oes = tpu_data_type_size(output_dtype);
  const dim4 in_shape_g{n, c, h, w}, out_shape_g{n, c, oh, ow};
  dim4 in_gs, out_gs;
  tpu_continuous_stride(&in_gs, &in_shape_g);
  tpu_continuous_stride(&out_gs, &out_shape_g);
  const int64_t N = static_cast<int64_t>(n) * c;
  if (N <= 0 || oh <= 0 || ow <= 0) return;

  struct slice_t {
    int64_t nc_off;
    int nc_len, rows, top, bottom, oh_slice, parity, oh_start;
  } prev{};
  int64_t nc_off = 0;
  int h_start = -pad_h;
  for (int i = 0;; ++i) {
    const int nc_len = nc_off >= N ? 0 : static_cast<int>(std::min<int64_t>(nc_slice, N - nc_off));
    const int ih = std::max(h_start, 0), top = std::max(-h_start, 0);
    const int next = h_start + h_slice;
    // Last input row that the slice's final window reaches. For h_start = 0, h_slice = 4, kh = 3
    // and stride 2 it is 4: five rows make two windows, and the next slice, starting at row 4,
    // loads that row again.
    const int last = next - stride_h + kh - 1;
    int rows, bottom;
    if (last < h) {
      rows = last - ih + 1;
      bottom = 0;
    } else if (last < h + pad_b) {
      rows = h - ih;
      bottom = last - h + 1;
    } else {
      rows = h - ih;
      bottom = pad_b;
    }
    const int oh_slice = (top + rows + bottom - kh) / stride_h + 1;
    const int64_t offset_local_end = (static_cast<int64_t>(nc_len) + npu - 1) / npu *
                                         tpu_aligned_feature_size(oh_slice, ow, output_dtype) +
                                     out_buf;
    QY_API_ASSERT_AS(__func__, "offset_local_end <= LOCAL_MEM_SIZE", offset_local_end <= lms);
    tpu_parallel_start();
    if (nc_len > 0) {
      // n and c can be one axis here because the global strides are continuous: the channel after
      // the last of one batch is channel 0 of the next.
      const dim4 shape{1, nc_len, rows, w};
      tpu_gdma_cpy_S2L(in_buf[i % 2],
                       input_addr + static_cast<uint64_t>((nc_off * h + ih) * w) * ies, &shape,
                       nullptr, &in_gs, input_dtype);
    }
    if (i == 0) {
      tpu_parallel_end();
    } else {
      int remaining = prev.nc_len, row = 0;
      while (remaining > 0) {
        int k, chunk;
        if (!split_channel_chunks(remaining, npu, __func__, &k, &chunk)) break;
        const dim4 ishape{k, chunk, prev.rows, w}, oshape{k, chunk, prev.oh_slice, ow};
        nodechip_pooling_fix8b_local(
            in_buf[prev.parity] +
                static_cast<uint32_t>(tpu_aligned_feature_size(prev.rows, w, input_dtype) * row),
            out_buf + static_cast<uint32_t>(
                          tpu_aligned_feature_size(prev.oh_slice, ow, output_dtype) * row),
            &ishape, &oshape, kh, kw, prev.top, prev.bottom, pad_w, pad_r, stride_h, stride_w, dh,
            dw, is_avg_pool, avg_pooling_mode, out_ceil_mode, avg_scale, avg_rshift, output_dtype,
            input_dtype, round_mode);
        remaining -= k * chunk;
        row += k * chunk / npu;
      }
      tpu_parallel_end();
      if (prev.nc_len > 0) {
        const dim4 shape{1, prev.nc_len, prev.oh_slice, ow};
        tpu_gdma_cpy_L2S(
            output_addr + static_cast<uint64_t>((prev.nc_off * oh + prev.oh_start) * ow) * oes,
            out_buf, &shape, &out_gs, nullptr, output_dtype);
      }
    }
    if (nc_off >= N) break;
    prev = {nc_off, nc_len, rows, top, bottom, oh_slice, i % 2, (h_start + pad_h) / stride_h};
    // Another row slice follows only while a window can still start at next; otherwise the next
    // channel slice begins again at the top padding.
    if (next <= h + pad_b - kh) {
      h_start = next;
    } else {
      nc_off += nc_slice;
      h_start = -pad_h;
    }
  }
}

// Returns 0 on both paths, so a refused layer shows through the message and the assert, not
// through the result.
int nodechip_pooling_fix8b_parallel_with_data_split(
    uint64_t input_addr, uint64_t output_addr, int n, int c, int h, int w, int kh, int kw,
    int pad_h, int pad_h_after, int pad_w, int pad_w_after, int stride_h, int stride_w, int dh,
    int dw, data_type_t output_dtype, data_type_t input_dtype, int is_avg_pool,
    int avg_pooling_mode, int out_ceil_mode, int avg_scale, int avg_rshift) {
  pooling_data_split_t plan{};
  if (!global_pooling_fix8b_data_split(n, c, h, w, kh, kw, pad_h, pad_h_after, pad_w, pad_w_after,
                                       stride_h, stride_w, dh, dw, output_dtype, input_dtype,
                                       is_avg_pool, out_ceil_mode, &plan)) {
    printf("Not supported pooling_fix8b parameters.\n");
    fflush(stdout);
    QY_API_ASSERT_AS(__func__, "0", false);
    return 0;
  }
  nodechip_pooling_fix8b_parallel(input_addr, output_addr, n, c, h, w, plan.ratio, kh, kw, pad_h,
                                  pad_h_after, pad_w, pad_w_after, stride_h, stride_w, dh, dw,
                                  is_avg_pool, avg_pooling_mode, out_ceil_mode, avg_scale,
                                  avg_rshift, output_dtype, input_dtype, static_cast<ROUND_MODE>(5),
                                  plan.nc_slice, plan.h_slice);
  return 0;
}

}  // extern "C"
