// Global 2-D pooling: the entry that picks a kernel from the layer's record,
// and the float kernel. n and c are merged into one channel axis, cut into
// channel and row slices, and each slice is loaded into one of two input
// buffers while the previous one is pooled and stored.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "backend_assert.h"
#include "backend_kernels.h"
#include "kernel_not_built.h"
#include "layer_param_records.h"
#include "tpu_kernel.h"
#include "tpu_utils.h"

namespace {

int pool_in_banks(float ratio) {
  return std::max(1, static_cast<int>(tpu_bank_num() * ratio) / 2);
}

}  // namespace

extern "C" {

int global_pooling_data_split(int n, int c, int h, int w, int oh, int ow, int kh, int kw,
                              int /*dh*/, int /*dw*/, int pad_h, int pad_w, int stride_h,
                              data_type_t dtype, pooling_data_split_t* result) {
  if (pad_h > kh || pad_w > kw) return 0;
  const int lms = tpu_local_mem_size_per_npu(), banks = tpu_bank_num(), npu = tpu_npu_num();
  const int in_size = tpu_aligned_feature_size(h, w, dtype);
  const int out_size = tpu_aligned_feature_size(oh, ow, dtype);
  const int max_size = std::max(in_size, out_size);
  if (max_size <= 0 || stride_h <= 0) return 0;
  // The size ratios are taken in float: truncated to integers they are 0
  // whenever the output is smaller than the input, which left the output
  // buffer no room at all.
  const float s = stride_h < 3 ? 1.0f : 1.0f / static_cast<float>(stride_h - 1);
  const float r = std::max(static_cast<float>(ow) / static_cast<float>(w) *
                               std::max(s, static_cast<float>(oh) / static_cast<float>(h)),
                           static_cast<float>(out_size) / static_cast<float>(in_size));
  const float ratio = 2.0f / (r + 2.0f);
  const int in_banks = pool_in_banks(ratio);
  const float D = static_cast<float>(lms / max_size) * static_cast<float>(in_banks) /
                  static_cast<float>(banks);
  const int64_t nc = static_cast<int64_t>(n) * c;
  const int64_t C = (nc + npu - 1) / npu;
  int nc_slice = 0, h_slice = 0;
  if (static_cast<float>(C) <= D || D >= 1.0f) {
    const int64_t planes = static_cast<int64_t>(D) * npu;
    nc_slice = static_cast<int>(std::min<int64_t>(std::max<int64_t>(planes, npu), INT32_MAX));
    h_slice = oh * stride_h;
  } else {
    nc_slice = npu;
    const int64_t buffer = static_cast<int64_t>(in_banks) * lms / banks;
    int rows = static_cast<int>(static_cast<float>(h) * D);
    if (tpu_aligned_feature_size(rows, w, dtype) < buffer) rows -= 1;
    // Alignment can still round a row count up past the buffer.
    while (rows > 0 && tpu_aligned_feature_size(rows, w, dtype) > buffer) --rows;
    if (rows < kh) return 0;
    h_slice = ((rows - kh) / stride_h + 1) * stride_h;
  }
  result->nc_slice = nc_slice;
  result->h_slice = h_slice;
  result->ratio = ratio;
  return 1;
}

void nodechip_pooling_parallel(uint64_t input_addr, uint64_t output_addr, int n, int c, int h,
                               int w, float relu_upper_limit, float ratio, int oh, int ow, int kh,
                               int kw, int pad_h, int pad_w, int pad_h_after, int pad_w_after,
                               int stride_h, int stride_w, int dh, int dw, int is_avg_pool,
                               int avg_pooling_mode, int if_relu, data_type_t dtype, int nc_slice,
                               int h_slice) {
  QY_ASSERT_AS(__func__, "dilation_h == 1", dh == 1);
  QY_ASSERT_AS(__func__, "dilation_w == 1", dw == 1);
  if (kh == h && kw == w && pad_h == 0 && pad_w == 0 && pad_h_after == 0 && pad_w_after == 0)
    stride_h = stride_w = 1;
  const int pad_b = std::max(0, (oh - 1) * stride_h + kh - h - pad_h);
  const int lms = tpu_local_mem_size_per_npu(), banks = tpu_bank_num(), npu = tpu_npu_num();
  const uint32_t bank = static_cast<uint32_t>(lms / banks);
  const int in_banks = pool_in_banks(ratio);
  const uint32_t in_buf[2] = {0, static_cast<uint32_t>(in_banks) * bank};
  const uint32_t out_buf = 2u * static_cast<uint32_t>(in_banks) * bank;
  const int es = tpu_data_type_size(dtype);
  const dim4 in_shape_g{n, c, h, w}, out_shape_g{n, c, oh, ow};
  dim4 in_gs, out_gs;
  tpu_continuous_stride(&in_gs, &in_shape_g);
  tpu_continuous_stride(&out_gs, &out_shape_g);
  const int64_t N = static_cast<int64_t>(n) * c;
  if (N <= 0) return;
  // An unfilled plan (a failed search with the switch off) emits nothing.
  if (nc_slice <= 0 || h_slice <= 0 || stride_h <= 0 || stride_w <= 0) return;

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
    const int last = next - stride_h + kh - 1;
    int rows, bottom, oh_bottom;
    if (last < h) {
      rows = last - ih + 1;
      bottom = oh_bottom = 0;
    } else if (last < h + pad_h_after) {
      rows = h - ih;
      bottom = oh_bottom = last - h + 1;
    } else {
      rows = h - ih;
      bottom = pad_h_after;
      oh_bottom = pad_b;
    }
    const int oh_slice = (top + rows + oh_bottom - kh) / stride_h + 1;
    const int64_t out_end = (static_cast<int64_t>(nc_len) + npu - 1) / npu *
                                tpu_aligned_feature_size(oh_slice, ow, dtype) +
                            out_buf;
    QY_API_ASSERT_AS(__func__, "0", out_end <= lms);
    tpu_parallel_start();
    if (nc_len > 0) {
      const dim4 shape{1, nc_len, rows, w};
      tpu_gdma_cpy_S2L(in_buf[i % 2],
                       input_addr + static_cast<uint64_t>((nc_off * h + ih) * w) * es, &shape,
                       nullptr, &in_gs, dtype);
    }
    if (i == 0) {
      tpu_parallel_end();
    } else {
      int remaining = prev.nc_len, row = 0;
      while (remaining > 0) {
        int k = 1, chunk = remaining;
        if (remaining >= 65536) {
          k = 2;
          while (remaining / k > 65535) ++k;
          chunk = remaining / k / npu * npu;
          QY_API_ASSERT_AS(__func__, "__c > 0", chunk > 0);
          if (chunk <= 0) break;
        }
        const dim4 ishape{k, chunk, prev.rows, w}, oshape{k, chunk, prev.oh_slice, ow};
        nodechip_pooling_local(
            in_buf[prev.parity] + static_cast<uint32_t>(
                                      tpu_aligned_feature_size(prev.rows, w, dtype) * row),
            out_buf + static_cast<uint32_t>(tpu_aligned_feature_size(prev.oh_slice, ow, dtype) *
                                            row),
            &ishape, &oshape, kh, kw, relu_upper_limit, prev.top, pad_w, prev.bottom, pad_w_after,
            stride_h, stride_w, dh, dw, is_avg_pool, avg_pooling_mode, if_relu, dtype);
        remaining -= k * chunk;
        row += k * chunk / npu;
      }
      tpu_parallel_end();
      if (prev.nc_len > 0) {
        const dim4 shape{1, prev.nc_len, prev.oh_slice, ow};
        tpu_gdma_cpy_L2S(
            output_addr + static_cast<uint64_t>((prev.nc_off * oh + prev.oh_start) * ow) * es,
            out_buf, &shape, &out_gs, nullptr, dtype);
      }
    }
    if (nc_off >= N) break;
    prev = {nc_off, nc_len, rows, top, bottom, oh_slice, i % 2, (h_start + pad_h) / stride_h};
    if (next <= h + pad_b - kh) {
      h_start = next;
    } else {
      nc_off += nc_slice;
      h_start = -pad_h;
    }
  }
}

void nodechip_pooling_parallel_with_data_split(uint64_t input_addr, uint64_t output_addr, int n,
                                               int c, int h, int w, float relu_upper_limit, int oh,
                                               int ow, int kh, int kw, int pad_h, int pad_w,
                                               int pad_h_after, int pad_w_after, int stride_h,
                                               int stride_w, int dh, int dw, int is_avg_pool,
                                               int avg_pooling_mode, int if_relu,
                                               data_type_t dtype) {
  if (kh == h && kw == w && pad_h == 0 && pad_w == 0 && pad_h_after == 0 && pad_w_after == 0 &&
      stride_h == 1 && stride_w == 1 && dh == 1 && dw == 1) {
    if (h == 1 && w == 1) {
      const int64_t count = static_cast<int64_t>(n) * c;
      if (count > 0) tpu_gdma_system_cpy(output_addr, input_addr, static_cast<uint32_t>(count), dtype);
      return;
    }
    // Whole-plane sums and maxima belong to the float reduce kernel.
    kernel_not_built(__FILE__, "nodechip_reduce_hw");
  }
  if (stride_h > 15 || stride_w > 15) {
    QY_API_ASSERT_AS(__func__, "0", false);
    return;
  }
  pooling_data_split_t plan{};
  if (!global_pooling_data_split(n, c, h, w, oh, ow, kh, kw, dh, dw, pad_h, pad_w, stride_h, dtype,
                                 &plan)) {
    printf("Not supported pooling parameters.\n");
    fflush(stdout);
    QY_API_ASSERT_AS(__func__, "0", false);
    return;
  }
  nodechip_pooling_parallel(input_addr, output_addr, n, c, h, w, relu_upper_limit, plan.ratio, oh,
                            ow, kh, kw, pad_h, pad_w, pad_h_after, pad_w_after, stride_h, stride_w,
                            dh, dw, is_avg_pool, avg_pooling_mode, if_relu, dtype, plan.nc_slice,
                            plan.h_slice);
}

void api_pooling_global(const local_tensor_spec* inputs, const local_tensor_spec* outputs,
                        void* param) {
  auto* spec = static_cast<pooling_common_spec_t*>(param);
  const local_tensor_spec& in = inputs[0];
  if (spec->is_global_pool) {
    spec->kh = in.shape[2];
    spec->kw = in.shape[3];
  }
  const pooling_common_spec_t& p = *spec;
  const int n = in.shape[0], c = in.shape[1], h = in.shape[2], w = in.shape[3];
  const int oh = outputs[0].shape[2], ow = outputs[0].shape[3];
  if (in.dtype == 0 || in.dtype == 1 || in.dtype == 8) {
    const data_type_t dt = tpu_type_convert(in.dtype);
    if (p.with_mask == 1) {
      nodechip_max_pooling_with_mask_forward(
          in.addr, outputs[0].addr, outputs[1].addr, n, c, h, w, p.relu_limit, oh, ow, p.kh, p.kw,
          p.pad_h_t, p.pad_w_l, p.pad_h_b, p.pad_w_r, p.stride_h, p.stride_w, p.dh, p.dw,
          p.is_avg_pool, p.avg_pooling_mode, p.if_relu, dt);
    } else {
      nodechip_pooling_parallel_with_data_split(
          in.addr, outputs[0].addr, n, c, h, w, p.relu_limit, oh, ow, p.kh, p.kw, p.pad_h_t,
          p.pad_w_l, p.pad_h_b, p.pad_w_r, p.stride_h, p.stride_w, p.dh, p.dw, p.is_avg_pool,
          p.avg_pooling_mode, p.if_relu, dt);
    }
    return;
  }
  const data_type_t idt = tpu_type_convert(in.dtype);
  const data_type_t odt = tpu_type_convert(outputs[0].dtype);
  if (p.quant_mode != 0) {
    // Host arrays, read by the kernel during this call only.
    const int32_t shape[5] = {n, c, 1, h, w};
    const int32_t kernel[3] = {1, p.kh, p.kw}, stride[3] = {1, p.stride_h, p.stride_w};
    const int32_t dilation[3] = {1, p.dh, p.dw};
    const int32_t pad[6] = {0, 0, p.pad_h_t, p.pad_h_b, p.pad_w_l, p.pad_w_r};
    nodechip_pool3d_fix8b(in.addr, outputs[0].addr, shape, 1, oh, ow, p.quant_scale,
                          p.quant_offset, reinterpret_cast<uint64_t>(kernel),
                          reinterpret_cast<uint64_t>(stride), reinterpret_cast<uint64_t>(dilation),
                          reinterpret_cast<uint64_t>(pad), p.is_avg_pool != 0, p.avg_pooling_mode,
                          tpu_round_mode_convert(p.quant_mode_not_1), p.if_relu != 0,
                          static_cast<int32_t>(p.relu_limit), idt, odt, p.quant_mode,
                          p.quant_flag != 0);
    return;
  }
  nodechip_pooling_fix8b_parallel_with_data_split(
      in.addr, outputs[0].addr, n, c, h, w, p.kh, p.kw, p.pad_h_t, p.pad_h_b, p.pad_w_l, p.pad_w_r,
      p.stride_h, p.stride_w, p.dh, p.dw, odt, idt, p.is_avg_pool, p.avg_pooling_mode, p.ceil_mode,
      p.reserved0, p.reserved1);
}

}  // extern "C"

extern "C" void nodechip_max_pooling_with_mask_forward(
    uint64_t, uint64_t, uint64_t, int, int, int, int, float, int, int, int, int, int, int, int, int,
    int, int, int, int, int, int, int, data_type_t) {
  kernel_not_built(__FILE__, "nodechip_max_pooling_with_mask_forward");
}
