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
#include "split_util.h"
#include "binary_op_codes.h"
#include "global_elementwise_kernels.h"
#include "layer_param_records.h"
#include "local_reduce_util.h"
#include "reduce_full_limits.h"
#include "tpu_kernel.h"
#include "tpu_utils.h"

namespace {

// Banks for one of the two input buffers, at least one. The split and the kernel both call it, so
// they agree on where the output buffer starts. With 16 banks and ratio 0.8 it is 12 / 2 = 6,
// leaving 4 banks for output.
int pool_in_banks(float ratio) { return std::max(1, static_cast<int>(tpu_bank_num() * ratio) / 2); }

}  // namespace

extern "C" {

// Returns 1 with result filled, or 0 with result untouched, for example when not even one window
// of rows fits a buffer.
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
  // Estimates the output size against the input size, taking the larger of a shrink estimate and
  // the ratio of aligned plane sizes. s is the least row factor: 1 for strides 1 and 2, then 1 /
  // (stride_h - 1), so 1/2 for stride 3.
  const float r = std::max(static_cast<float>(ow) / static_cast<float>(w) *
                               std::max(s, static_cast<float>(oh) / static_cast<float>(h)),
                           static_cast<float>(out_size) / static_cast<float>(in_size));
  // Local memory is shared as two input buffers of weight 1 and an output of weight r. Halving
  // width and height with stride 2 gives r = 0.5, because s is 1, and so ratio = 0.8.
  const float ratio = 2.0f / (r + 2.0f);
  const int in_banks = pool_in_banks(ratio);
  // Planes per input buffer. A plane larger than local memory takes the
  // fraction of it that fits (the whole count truncated to 0 left the row
  // split below no rows at all).
  const int whole = lms / max_size;
  const float planes = whole > 0 ? static_cast<float>(whole)
                                 : static_cast<float>(lms) / static_cast<float>(max_size);
  const float D = planes * static_cast<float>(in_banks) / static_cast<float>(banks);
  const int64_t nc = static_cast<int64_t>(n) * c;
  const int64_t C = (nc + npu - 1) / npu;
  int nc_slice = 0, h_slice = 0;
  if (static_cast<float>(C) <= D || D >= 1.0f) {
    // This planes counts channels over all NPUs, unlike the float above. The lower bound of npu
    // matters when n * c is 0, since C <= D then holds even for a D below 1.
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
    // Counts whole windows. With rows = 49, kh = 3 and stride 2 there are 24, so h_slice is 48 and
    // a slice needs 23 * 2 + 3 = 49 rows.
    h_slice = ((rows - kh) / stride_h + 1) * stride_h;
  }
  result->nc_slice = nc_slice;
  result->h_slice = h_slice;
  result->ratio = ratio;
  return 1;
}

// ratio, nc_slice and h_slice must come from one plan: the buffer starts depend on ratio, and the
// slice sizes were chosen to fit them.
void nodechip_pooling_parallel(uint64_t input_addr, uint64_t output_addr, int n, int c, int h,
                               int w, float relu_upper_limit, float ratio, int oh, int ow, int kh,
                               int kw, int pad_h, int pad_w, int pad_h_after, int pad_w_after,
                               int stride_h, int stride_w, int dh, int dw, int is_avg_pool,
                               int avg_pooling_mode, int if_relu, data_type_t dtype, int nc_slice,
                               int h_slice) {
  QY_ASSERT_AS(__func__, "dilation_h == 1", dh == 1);
  QY_ASSERT_AS(__func__, "dilation_w == 1", dw == 1);
  // One window covers the plane, so the stride moves nothing and can be 1 whatever the layer says.
  if (kh == h && kw == w && pad_h == 0 && pad_w == 0 && pad_h_after == 0 && pad_w_after == 0)
    stride_h = stride_w = 1;
  // Rows that the last window runs past the input. It can exceed pad_h_after when oh was rounded
  // up: h = 6, kh = 3, stride 2, oh = 3 and no padding give 1.
  const int pad_b = std::max(0, (oh - 1) * stride_h + kh - h - pad_h);
  const int lms = tpu_local_mem_size_per_npu(), banks = tpu_bank_num(), npu = tpu_npu_num();
  const uint32_t bank = static_cast<uint32_t>(lms / banks);
  const int in_banks = pool_in_banks(ratio);
  // Buffers start on bank boundaries, so the load into one input buffer, the read from the other
  // and the output writes use separate banks while they overlap in the parallel section.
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

  // What the previous pass loaded. Pooling and storing lag one pass behind loading, so they must
  // use these values and not those of the current slice.
  struct slice_t {
    int64_t nc_off;
    int nc_len, rows, top, bottom, oh_slice, parity, oh_start;
  } prev{};
  int64_t nc_off = 0;
  int h_start = -pad_h;
  for (int i = 0;; ++i) {
    const int nc_len = nc_off >= N ? 0 : static_cast<int>(std::min<int64_t>(nc_slice, N - nc_off));
    // h_start counts from the first input row and is negative inside the top padding: with pad_h =
    // 1 the first slice has ih = 0 and top = 1.
    const int ih = std::max(h_start, 0), top = std::max(-h_start, 0);
    const int next = h_start + h_slice;
    const int last = next - stride_h + kh - 1;
    int rows, bottom, oh_bottom;
    // The slice ends inside the input, inside the bottom padding, or beyond both. bottom is the
    // padding handed to the local kernel, while oh_bottom serves to count output rows, so a
    // rounded-up oh adds rows without raising the padding passed on.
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
      // row counts the planes per NPU already pooled and moves both buffer addresses: with 64
      // NPUs, k = 2 and chunk = 128 it grows by 4. The division drops a remainder, so a k * chunk
      // that is not a multiple of npu may only come last.
      while (remaining > 0) {
        int k, chunk;
        if (!split_channel_chunks(remaining, npu, __func__, &k, &chunk)) break;
        const dim4 ishape{k, chunk, prev.rows, w}, oshape{k, chunk, prev.oh_slice, ow};
        nodechip_pooling_local(
            in_buf[prev.parity] +
                static_cast<uint32_t>(tpu_aligned_feature_size(prev.rows, w, dtype) * row),
            out_buf +
                static_cast<uint32_t>(tpu_aligned_feature_size(prev.oh_slice, ow, dtype) * row),
            &ishape, &oshape, kh, kw, relu_upper_limit, prev.top, pad_w, prev.bottom, pad_w_after,
            stride_h, stride_w, dh, dw, is_avg_pool, avg_pooling_mode, if_relu, dtype);
        remaining -= k * chunk;
        row += k * chunk / npu;
      }
      tpu_parallel_end();
      if (prev.nc_len > 0) {
        const dim4 shape{1, prev.nc_len, prev.oh_slice, ow};
        // The store waits for the parallel section to end, so it reads finished output, and the
        // next pass overwrites out_buf only afterwards.
        tpu_gdma_cpy_L2S(
            output_addr + static_cast<uint64_t>((prev.nc_off * oh + prev.oh_start) * ow) * es,
            out_buf, &shape, &out_gs, nullptr, dtype);
      }
    }
    if (nc_off >= N) break;
    // h_start + pad_h is a multiple of stride_h because h_slice is, so the output row is exact.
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
  // This shortcut needs stride 1. A whole-plane window with a larger stride, up to 15, takes the
  // sliced path, where the kernel resets the stride itself.
  if (kh == h && kw == w && pad_h == 0 && pad_w == 0 && pad_h_after == 0 && pad_w_after == 0 &&
      stride_h == 1 && stride_w == 1 && dh == 1 && dw == 1) {
    if (h == 1 && w == 1) {
      const int64_t count = static_cast<int64_t>(n) * c;
      if (count > 0)
        tpu_gdma_system_cpy(output_addr, input_addr, static_cast<uint32_t>(count), dtype);
      return;
    }
    // Whole-plane windows are reductions over h and w; an average is the sum
    // scaled afterwards (with ReLU there), a maximum takes no ReLU. A plane
    // the h-and-w kernel cannot hold as it is goes as another of its count.
    const int32_t plane[4] = {n, c, h, w};
    int32_t shape[4];
    reduce_full_limits::whole_plane_view(plane, tpu_data_type_size(dtype), shape);
    if (is_avg_pool) {
      nodechip_reduce_hw(input_addr, output_addr, shape, 16, REDUCE_SUM, dtype);
      // The sum leaves one value per channel, so the scaling runs in place on that shape. The
      // factor uses the real h and w, not the view: a 7 x 7 plane gives 1 / 49, worked out in
      // double before narrowing.
      const int32_t out_shape[4] = {n, c, 1, 1};
      nodechip_const_binary_fp(output_addr, output_addr, out_shape, 4, 0, BINARY_MUL,
                               static_cast<float>(1.0 / (static_cast<double>(h) * w)),
                               relu_upper_limit, dtype, if_relu);
    } else {
      nodechip_reduce_hw(input_addr, output_addr, shape, 16, REDUCE_MAX, dtype);
    }
    return;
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
  // A global pool takes its window from the input shape. The sizes are written into the caller's
  // record, so they stay there after the call.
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
      nodechip_pooling_parallel_with_data_split(in.addr, outputs[0].addr, n, c, h, w, p.relu_limit,
                                                oh, ow, p.kh, p.kw, p.pad_h_t, p.pad_w_l, p.pad_h_b,
                                                p.pad_w_r, p.stride_h, p.stride_w, p.dh, p.dw,
                                                p.is_avg_pool, p.avg_pooling_mode, p.if_relu, dt);
    }
    return;
  }
  const data_type_t idt = tpu_type_convert(in.dtype);
  const data_type_t odt = tpu_type_convert(outputs[0].dtype);
  if (p.quant_mode != 0) {
    // Host arrays, read by the kernel during this call only.
    const int32_t shape[5] = {n, c, 1, h, w};
    // The 2-D layer is passed as 3-D with depth 1, so kernel, stride and dilation are 1 and both
    // pads 0 on that axis. Pads go in as before and after pairs per axis.
    const int32_t kernel[3] = {1, p.kh, p.kw}, stride[3] = {1, p.stride_h, p.stride_w};
    const int32_t dilation[3] = {1, p.dh, p.dw};
    const int32_t pad[6] = {0, 0, p.pad_h_t, p.pad_h_b, p.pad_w_l, p.pad_w_r};
    nodechip_pool3d_fix8b(
        in.addr, outputs[0].addr, shape, 1, oh, ow, p.quant_scale, p.quant_offset,
        reinterpret_cast<uint64_t>(kernel), reinterpret_cast<uint64_t>(stride),
        reinterpret_cast<uint64_t>(dilation), reinterpret_cast<uint64_t>(pad), p.is_avg_pool != 0,
        p.avg_pooling_mode, tpu_round_mode_convert(p.quant_mode_not_1), p.if_relu != 0,
        static_cast<int32_t>(p.relu_limit), idt, odt, p.quant_mode, p.quant_flag != 0);
    return;
  }
  // This entry takes both height pads and then both width pads, while the float entry takes top,
  // left, bottom, right; the types match, so a swap would still compile. reserved0 and reserved1
  // arrive there as avg_scale and avg_rshift.
  nodechip_pooling_fix8b_parallel_with_data_split(
      in.addr, outputs[0].addr, n, c, h, w, p.kh, p.kw, p.pad_h_t, p.pad_h_b, p.pad_w_l, p.pad_w_r,
      p.stride_h, p.stride_w, p.dh, p.dw, odt, idt, p.is_avg_pool, p.avg_pooling_mode, p.ceil_mode,
      p.reserved0, p.reserved1);
}

}  // extern "C"

namespace {

// Rounds an element count up to a multiple of tpu_eu_num: x = 35 with 16 gives 48.
int64_t eu_align(int64_t x, data_type_t dt) {
  const int eu = tpu_eu_num(dt);
  return (x + eu - 1) / eu * eu;
}

// Packs v in the bit pattern of dt. The word is cleared first, so the upper half is 0 for the
// 16-bit formats; a dt other than DT_FP32 and DT_FP16 is treated as bfloat16.
scalar32_t fp_scalar(float v, data_type_t dt) {
  scalar32_t s;
  s.u32 = 0;
  if (dt == DT_FP32) {
    s.f32 = v;
  } else {
    fp32 x;
    x.fval = v;
    s.u32 = dt == DT_FP16 ? fp32_to_fp16(x).bits : fp32_to_bf16(x).bits;
  }
  return s;
}

// One slice of the max pooling with mask: nb batches of cs channels,
// `rows` input rows from input row r0, orows output rows from output row o0.
void pool_with_mask_slice(uint64_t input_addr, uint64_t output_addr, uint64_t mask_addr, int64_t b0,
                          int nb, int c0, int cs, int c, int h, int w, int r0, int rows, int o0,
                          int orows, int oh, int ow, int kh, int kw, int stride_h, int stride_w,
                          int if_relu, float relu_upper_limit, data_type_t dtype) {
  const int npu = tpu_npu_num(), es = tpu_data_type_size(dtype);
  const int64_t lanes = (cs + npu - 1) / npu;
  const int64_t a_size = nb * lanes * eu_align(static_cast<int64_t>(rows) * w, dtype) * es;
  const int64_t b_size = nb * lanes * eu_align(static_cast<int64_t>(orows) * ow, dtype) * es;
  // Three regions have the input's shape (the input, the index map and the spread maxima) and one
  // has the output's; size_c in the caller counts the same four.
  const int64_t local_all_offset = 3 * a_size + b_size;
  QY_API_ASSERT_AS("nodechip_max_pooling_with_mask_forward", "local_all_offset <= LOCAL_MEM_SIZE",
                   local_all_offset <= tpu_local_mem_size_per_npu());
  const uint32_t A = 0, B = static_cast<uint32_t>(a_size),
                 I = static_cast<uint32_t>(a_size + b_size),
                 U = static_cast<uint32_t>(2 * a_size + b_size);
  const dim4 ishape{nb, cs, rows, w}, oshape{nb, cs, orows, ow};
  const dim4 in_gs{c * h * w, h * w, w, 1}, out_gs{c * oh * ow, oh * ow, ow, 1};
  const uint64_t in_off = static_cast<uint64_t>(((b0 * c + c0) * h + r0) * w) * es;
  const uint64_t out_off = static_cast<uint64_t>(((b0 * c + c0) * oh + o0) * ow) * es;
  const dim2 kernel{kh, kw}, stride{stride_h, stride_w}, one{1, 1};
  const padding_t no_pad{0, 0, 0, 0};

  // The index map comes first: its INT32 ramp may run past its own region
  // into U, which is written only afterwards. Each position holds
  // K - (its index), K = h.w - r0.w, so that h.w minus the pooled value is
  // the flat index in the whole plane.
  const int first_lanes = static_cast<int>(std::min<int64_t>(cs, npu));
  const dim4 ramp{1, first_lanes, rows, w};
  tpu_bdc_arithmetic_sequence_bcast(I, first_lanes, 0, 1, rows * w);
  tpu_bdc_cast(I, I, &ramp, nullptr, nullptr, dtype, DT_INT32, RM_HALF_TO_EVEN);
  // Subtracts from the constant. With h = w = 4 and r0 = 2 the first position holds 8, and 16 - 8
  // gives its flat index 8. Values start at 1 or more, above the 0 given to rejected positions.
  tpu_bdc_fp_C_sub(I, I, fp_scalar(static_cast<float>((h - r0) * w), dtype), &ramp, nullptr,
                   nullptr, dtype);
  if (cs > npu || nb > 1) {
    // Every further lane row and batch repeats the first lanes' map.
    const dim4 src_stride{0, 0, w, 1};
    tpu_gdma_cpy_L2L(I, I, &ishape, nullptr, &src_stride, dtype);
  }

  tpu_gdma_cpy_S2L(A, input_addr + in_off, &ishape, nullptr, &in_gs, dtype);
  tpu_bdc_fp_max_pool2d(B, A, &ishape, &kernel, &no_pad, &stride, &one, dtype, fp_scalar(0, dtype));
  // Spread each maximum back over its window; the extra bottom and right
  // padding covers rows and columns no window reaches, so that U keeps the
  // input's layout (they receive 0).
  const padding_t spread_pad{kh - 1, kh - 1 + rows - orows * kh, kw - 1, kw - 1 + w - ow * kw};
  // With kh - 1 zeros between the maxima and a scale of 1, the averaging window sums at most one
  // maximum and zeros, which copies it. For kh = 2, maxima a and b and rows = 5, the padded column
  // 0 a 0 b 0 0 gives a a b b 0.
  const dim2 ins{kh - 1, kw - 1};
  tpu_bdc_fp_ins_avg_pool2d(U, B, &oshape, &kernel, &spread_pad, &one, &one, &ins, dtype,
                            fp_scalar(1.0f, dtype));
  // Applied after the spread, since the comparison below needs the maxima as they were before
  // clipping.
  if (if_relu) nodechip_relu_local(B, B, nb, cs, orows, ow, relu_upper_limit, dtype);
  tpu_gdma_cpy_L2S(output_addr + out_off, B, &oshape, &out_gs, nullptr, dtype);

  const cmp_operand_t u{0, U}, a{0, A}, zero{1, 0}, idx{0, I};
  // Positions whose window maximum is greater than the input become 0 and the others keep their
  // index value. Those values fall as the flat index grows, so on a tie the max pool below picks
  // the first position in row order.
  tpu_bdc_greater_select(U, &u, &a, &zero, &idx, &ishape, dtype, dtype);
  // B is reused here, so the pooled output has to be stored before this.
  tpu_bdc_fp_max_pool2d(B, U, &ishape, &kernel, &no_pad, &stride, &one, dtype, fp_scalar(0, dtype));
  tpu_bdc_fp_C_sub(U, B, fp_scalar(static_cast<float>(h * w), dtype), &oshape, nullptr, nullptr,
                   dtype);
  tpu_gdma_cpy_L2S(mask_addr + out_off, U, &oshape, &out_gs, nullptr, dtype);
}

}  // namespace

extern "C" void nodechip_max_pooling_with_mask_forward(
    uint64_t input_addr, uint64_t output_addr, uint64_t mask_addr, int n, int c, int h, int w,
    float relu_upper_limit, int oh, int ow, int kh, int kw, int pad_h, int pad_w, int pad_h_after,
    int pad_w_after, int stride_h, int stride_w, int dh, int dw, int /*is_avg_pool*/,
    int /*avg_pooling_mode*/, int if_relu, data_type_t dtype) {
  const char* const func = "nodechip_max_pooling_with_mask_forward";
  QY_API_ASSERT_AS(func, "0", stride_h <= 15 && stride_w <= 15);
  QY_API_ASSERT_AS(func, "dilation_h == 1", dh == 1);
  QY_API_ASSERT_AS(func, "dilation_w == 1", dw == 1);
  // The masks point at the window's maximum only for windows that tile the
  // plane without overlap or padding; other parameters are refused rather
  // than answered with wrong positions.
  QY_API_CHECK_ALWAYS(stride_h == kh && stride_w == kw && pad_h == 0 && pad_w == 0 &&
                      pad_h_after == 0 && pad_w_after == 0);
  QY_API_CHECK_ALWAYS(kh > 0 && kw > 0 && oh == h / kh && ow == w / kw);
  if (static_cast<int64_t>(n) * c <= 0 || oh <= 0 || ow <= 0) return;
  const int lms = tpu_local_mem_size_per_npu(), npu = tpu_npu_num();
  const int es = tpu_data_type_size(dtype);
  // Output size estimate of the plan (the ceil form).
  auto estimate = [](int x, int pb, int pa, int k, int s) {
    // Can come out one above oh, which makes size_c larger than the slice needs: x = 5 with k = s
    // = 2 gives 3 where oh is 2.
    const int t = x + pb + pa - k;
    int o = t / s + 1;
    if (t % s != 0 && s * (t / s + 1) < x + pa) ++o;
    return o;
  };
  const int64_t oh_e = estimate(h, pad_h, pad_h_after, kh, stride_h);
  const int64_t ow_e = estimate(w, pad_w, pad_w_after, kw, stride_w);
  const int64_t size_c =
      3 * eu_align(static_cast<int64_t>(h) * w, dtype) * es + eu_align(oh_e * ow_e, dtype) * es;
  const int64_t cpn = lms / size_c;
  // Shares differ by at most one, with the larger ones first: 10 in 4 parts is 3, 3, 2, 2.
  auto part = [](int total, int secs, int k) { return total / secs + (k < total % secs ? 1 : 0); };
  if (cpn >= 1) {
    const int cneed = (c + npu - 1) / npu;
    int csecs = 1, nsecs;
    // Too many channels for one pass are split, one batch at a time. Otherwise batches are
    // grouped: cpn = 10 and cneed = 3 allow 3 batches, so n = 8 runs as 3, 3 and 2.
    if (cpn < cneed) {
      csecs = static_cast<int>((cneed + cpn - 1) / cpn);
      nsecs = n;
    } else {
      const int64_t per = cpn / cneed;
      nsecs = static_cast<int>((n + per - 1) / per);
    }
    int64_t b0 = 0;
    for (int i = 0; i < nsecs; ++i) {
      const int nb = part(n, nsecs, i);
      int c0 = 0;
      for (int j = 0; j < csecs; ++j) {
        const int cs = part(c, csecs, j);
        if (nb > 0 && cs > 0)
          pool_with_mask_slice(input_addr, output_addr, mask_addr, b0, nb, c0, cs, c, h, w, 0, h, 0,
                               oh, oh, ow, kh, kw, stride_h, stride_w, if_relu, relu_upper_limit,
                               dtype);
        c0 += cs;
      }
      b0 += nb;
    }
    return;
  }
  // Output rows per slice, with a tenth held back because aligning a slice by itself can take more
  // than its share. When half a plane fits, oh = 100 gives 45.
  const int top_h_step = static_cast<int>(
      static_cast<double>(static_cast<float>(lms) / static_cast<float>(size_c)) * oh * 0.9);
  QY_API_ASSERT_AS(func, "top_h_step > 0", top_h_step > 0);
  if (top_h_step <= 0) return;
  for (int b = 0; b < n; ++b)
    for (int c0 = 0; c0 < c; c0 += npu) {
      const int cs = std::min(npu, c - c0);
      for (int o0 = 0; o0 < oh; o0 += top_h_step) {
        const int k = std::min(top_h_step, oh - o0);
        // Stride equals kernel here, so output row o0 starts at input row o0 * stride_h, k output
        // rows need k * kh input rows, and slices share none.
        pool_with_mask_slice(input_addr, output_addr, mask_addr, b, 1, c0, cs, c, h, w,
                             o0 * stride_h, k * kh, o0, k, oh, ow, kh, kw, stride_h, stride_w,
                             if_relu, relu_upper_limit, dtype);
      }
    }
}
