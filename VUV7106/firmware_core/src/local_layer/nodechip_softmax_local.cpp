// Local softmax and log-softmax over h, w or both, in FP32 one batch item at
// a time: subtract the maximum, exponentiate, sum, then divide or subtract
// the logarithm of the sum. 8-bit input is scaled into FP32 first.
#include "backend_kernels.h"
#include "layer_param_records.h"
#include "local_kernel_frame.h"
#include "local_reduce_util.h"
#include "softmax_limits.h"

using namespace local_reduce;

namespace {

constexpr uint32_t kNoBuffer = 0xFFFFFFFFu;
constexpr int kExpCoeffBytes = 32 * 4;
constexpr int kExpTableBytes = 192 * 4;

// Aligned strides of the reduced tensor with 0 on the reduced axes, so it
// reads back over the item's shape.
dim4 reduced_bcast_stride(const dim4& reduced, bool over_h, bool over_w) {
  dim4 s;
  tpu_aligned_stride(&s, 0, &reduced, DT_FP32);
  s.n = 0;
  if (over_h) s.h = 0;
  if (over_w) s.w = 0;
  return s;
}

}  // namespace

extern "C" void softmax_axis_reduce(uint32_t input_addr, uint32_t output_addr,
                                    uint32_t scratch_addr, const dim4* shape, int begin_axis,
                                    int end_axis, int method) {
  const int eu = tpu_eu_num(DT_FP32), npu = tpu_npu_num();
  const int c = shape->c, h = shape->h, w = shape->w;
  if (begin_axis == end_axis && h > 1 && w > 1) {
    if (begin_axis == 3 && w % eu == 0 && w > w / eu + eu) {
      // Per group of 64 channels, so each group's view has one channel row
      // per NPU.
      KERNEL_ASSERT_AS("softmax_axis_reduce", "shape->n == 1", shape->n == 1);
      for (int j = 0; j < ceil_div(c, npu); ++j) {
        const int cj = c - npu * j < npu ? c - npu * j : npu;
        const dim4 view{h, cj, w / eu, eu};
        nodechip_reduce_onedim_local(
            input_addr + static_cast<uint32_t>(j * align_up(h * w, eu) * 4), kNoBuffer,
            scratch_addr + static_cast<uint32_t>(j * align_up(eu * h, eu) * 4), &view, method, true,
            DT_FP32);
      }
      const dim4 lanes{1, c, h, eu};
      nodechip_reduce_onedim_local(scratch_addr, kNoBuffer, output_addr, &lanes, method, false,
                                   DT_FP32);
    } else {
      nodechip_reduce_onedim_local(input_addr, kNoBuffer, output_addr, shape, method,
                                   begin_axis == 2, DT_FP32);
    }
    return;
  }
  nodechip_reduce_hw_local(input_addr, scratch_addr, kNoBuffer, output_addr, shape, method,
                           DT_FP32);
}

extern "C" void nodechip_softmax_local(uint32_t input_addr, uint32_t output_addr,
                                       uint32_t buffer_addr, int n, int c, int h, int w,
                                       float input_scale, bool log, int begin_axis, int end_axis,
                                       data_type_t dtype) {
  const bool is_8bit = dtype == DT_INT8 || dtype == DT_UINT8;
  // FP16 and BF16 would be read as FP32: refuse them.
  KERNEL_ASSERT_AS("nodechip_softmax_local",
                   "dtype == DT_FP32 || dtype == DT_INT8 || dtype == DT_UINT8",
                   softmax_limits::takes_dtype(dtype == DT_FP32, is_8bit));
  if (!softmax_limits::takes_dtype(dtype == DT_FP32, is_8bit)) return;
  const int eu = tpu_eu_num(DT_FP32), npu = tpu_npu_num(), cpn = ceil_div(c, npu);
  const bool over_h = begin_axis <= 2, over_w = end_axis >= 3;
  const dim4 item{1, c, h, w};
  const dim4 reduced{1, c, over_h ? 1 : h, over_w ? 1 : w};
  const uint32_t item_bytes = static_cast<uint32_t>(cpn * align_up(h * w, eu) * 4);
  const uint32_t reduced_bytes =
      static_cast<uint32_t>(cpn * align_up(reduced.h * reduced.w, eu) * 4);

  uint32_t at = buffer_addr;
  const uint32_t F = is_8bit ? at : kNoBuffer;
  if (is_8bit) at += item_bytes;
  const uint32_t R = at;
  at += reduced_bytes;
  const uint32_t coeff = at;
  const uint32_t table = coeff + kExpCoeffBytes;
  at = table + kExpTableBytes;
  const uint32_t W1 = at, W2 = at + item_bytes, W3 = at + 2 * item_bytes;

  const dim4 r_stride = reduced_bcast_stride(reduced, over_h, over_w);
  const uint32_t in_batch =
      static_cast<uint32_t>(cpn * align_up(h * w, tpu_eu_num(dtype)) * tpu_data_type_size(dtype));
  for (int i = 0; i < n; ++i) {
    KERNEL_ASSERT_AS("softmax_local_perbatch",
                     "begin_axis >= 2 && begin_axis <= end_axis && end_axis <= 3 && \"local "
                     "softmax only support h/w dim\"",
                     begin_axis >= 2 && begin_axis <= end_axis && end_axis <= 3);
    if (!(begin_axis >= 2 && begin_axis <= end_axis && end_axis <= 3)) return;
    uint32_t X = input_addr + i * in_batch;
    const uint32_t Y = output_addr + i * item_bytes;
    // Over one element the result is fixed: 1, or 0 for log-softmax.
    if (begin_axis == end_axis && (begin_axis == 2 ? h : w) == 1) {
      scalar32_t v;
      v.f32 = log ? 0.f : 1.f;
      tpu_bdc_set_C(Y, v, &item, nullptr, DT_FP32);
      continue;
    }
    if (is_8bit) {
      tpu_bdc_cast(F, X, &item, nullptr, nullptr, DT_FP32, dtype, RM_HALF_AWAY_FROM_ZERO);
      scalar32_t s;
      s.f32 = input_scale;
      tpu_bdc_fp_mul_C(F, F, s, &item, nullptr, nullptr, DT_FP32);
      X = F;
    }
    // The plane reduction fills each channel's tail past h * w: done on the
    // input, that would write a tensor a store of the same step may still
    // read, so a short plane is reduced from a copy (W2 is free until exp).
    uint32_t maxed = X;
    const bool by_plane = !(begin_axis == end_axis && h > 1 && w > 1);
    if (!is_8bit && by_plane && (h * w) % eu != 0) {
      tpu_bdc_cpy(W2, X, &item, nullptr, nullptr, DT_FP32);
      maxed = W2;
    }
    softmax_axis_reduce(maxed, R, Y, &item, begin_axis, end_axis, REDUCE_MAX);
    tpu_bdc_fp_sub(Y, X, R, &item, nullptr, nullptr, &r_stride, DT_FP32);
    tpu_bdc_load_fp32_exp_coeff(coeff);
    tpu_bdc_load_fp32_exp_table(table);
    if (!log) {
      tpu_bdc_fp32_exp(Y, Y, W1, is_8bit ? F : W2, coeff, table, &item);
      softmax_axis_reduce(Y, R, W1, &item, begin_axis, end_axis, REDUCE_SUM);
      tpu_bdc_fp32_tunable_div(Y, Y, R, &item, nullptr, nullptr, &r_stride, 3);
    } else {
      const uint32_t E = is_8bit ? W2 : W3;
      tpu_bdc_fp32_exp(E, Y, W1, is_8bit ? F : W2, coeff, table, &item);
      softmax_axis_reduce(E, R, W1, &item, begin_axis, end_axis, REDUCE_SUM);
      tpu_bdc_load_fp32_log_coeff(coeff);
      tpu_bdc_fp32_log(R, R, W1, coeff, &reduced);
      tpu_bdc_fp_sub(Y, Y, R, &item, nullptr, nullptr, &r_stride, DT_FP32);
    }
  }
}

extern "C" void api_softmax_local(const local_sec_info* /*sec_info*/,
                                  const local_tensor_spec* inputs, const local_tensor_spec* outputs,
                                  void* param_ptr) {
  const softmax_local_param_t* p = static_cast<const softmax_local_param_t*>(param_ptr);
  nodechip_softmax_local(static_cast<uint32_t>(inputs[0].addr),
                         static_cast<uint32_t>(outputs[0].addr), p->buffer_addr, p->n, p->c, p->h,
                         p->w, p->input_scale, p->log != 0, p->begin_axis, p->end_axis,
                         tpu_type_convert(p->dtype));
}
