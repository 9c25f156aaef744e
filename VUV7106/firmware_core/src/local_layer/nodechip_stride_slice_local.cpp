// Local strided slice: one strided tensor-engine copy. Channels cannot be
// stepped over NPUs, so the channel begin must fall on a channel row (a
// multiple of the NPU count) and the channels are taken one after another.
#include <cstdint>

#include "backend_kernels.h"
#include "data_move_records.h"
#include "local_kernel_frame.h"
#include "strideslice_limits.h"

extern "C" {

// shape: n, c, h, w of the slice; begin, end and stride carry host
// pointers to the indices of the first dims dimensions.
void nodechip_stride_slice_local(int32_t input_addr, int32_t output_addr, const int32_t* shape,
                                 int32_t dims, int32_t begin_mask, int32_t end_mask, uint64_t begin,
                                 uint64_t end, uint64_t stride, data_type_t dtype) {
  const int32_t* begin_index = reinterpret_cast<const int32_t*>(begin);
  const int32_t* end_index = reinterpret_cast<const int32_t*>(end);
  const int32_t* steps = reinterpret_cast<const int32_t*>(stride);
  // Only the four axes of the slice exist here.
  QY_API_CHECK_ALWAYS(0 <= dims && dims <= 4);
  QY_API_CHECK_ALWAYS(dims == 0 ||
                      (begin_index != nullptr && end_index != nullptr && steps != nullptr));
  int bg[4] = {0, 0, 0, 0}, out[4] = {1, 1, 1, 1}, st[4] = {1, 1, 1, 1};
  int channel_begin = 0;
  bool empty = false;
  for (int i = 0; i < dims; ++i) {
    int b = begin_index[i], e = end_index[i];
    if (b < 0) b += shape[i];
    if (e < 0) e += shape[i];
    const int B = (begin_mask >> i) & 1 ? 0 : b;
    if (i == 1) channel_begin = B;
    const int E = (end_mask >> i) & 1 ? shape[i] : e;
    // A zero or negative step would divide by zero or walk backwards.
    QY_API_CHECK_ALWAYS(steps[i] > 0);
    st[i] = steps[i];
    bg[i] = B;
    out[i] = E > B ? static_cast<int>((static_cast<int64_t>(E) - B + st[i] - 1) / st[i]) : 0;
    if (out[i] == 0) {
      empty = true;
      continue;
    }
    // Everything read lies inside the axis, whatever the switch.
    QY_API_CHECK_ALWAYS(0 <= B && E <= shape[i]);
  }
  // The begin only moves whole channel rows: checked whatever the switch.
  if (dims >= 2 && !strideslice_limits::local_channel_begin_fits(channel_begin, tpu_npu_num()))
    backend_api_assert_fail(QY_ASSERT_SOURCE, __LINE__, __func__,
                            "begin_index[1] % tpu_npu_num() == 0");
  if (empty) return;
  // A channel step would skip channel rows, not channels.
  QY_API_CHECK_ALWAYS_AS(__func__, "st[1] == 1 || out[1] == 1",
                         strideslice_limits::local_channel_step_fits(st[1], out[1]));
  const dim4 ishape = {shape[0], shape[1], shape[2], shape[3]};
  const dim4 oshape = {out[0], out[1], out[2], out[3]};
  const uint32_t in = static_cast<uint32_t>(input_addr);
  const uint32_t dst = static_cast<uint32_t>(output_addr);
  dim4 is, os;
  tpu_aligned_stride(&is, tpu_npu_index(in), &ishape, dtype);
  tpu_aligned_stride(&os, tpu_npu_index(dst), &oshape, dtype);
  int64_t offset = static_cast<int64_t>(bg[0]) * is.n + static_cast<int64_t>(bg[2]) * is.h +
                   static_cast<int64_t>(bg[3]) * is.w;
  if (((begin_mask >> 1) & 1) == 0) offset += static_cast<int64_t>(bg[1] / tpu_npu_num()) * is.c;
  const dim4 src_stride = {is.n * st[0], is.c * st[1], ishape.w * st[2], st[3]};
  tpu_bdc_cpy(dst, in + static_cast<uint32_t>(offset * tpu_data_type_size(dtype)), &oshape, &os,
              &src_stride, dtype);
}

void api_strideslice_local(const local_sec_info* sec_info, const local_tensor_spec* inputs,
                           const local_tensor_spec* outputs, void* param) {
  const strideslice_common_spec_t* p = static_cast<const strideslice_common_spec_t*>(param);
  const dim4 s = local_slice_shape(sec_info, &inputs[0]);
  const int32_t shape[4] = {s.n, s.c, s.h, s.w};
  nodechip_stride_slice_local(
      static_cast<int32_t>(inputs[0].addr), static_cast<int32_t>(outputs[0].addr), shape,
      inputs[0].dims, p->begin_mask, p->end_mask, reinterpret_cast<uint64_t>(p->begin_index),
      reinterpret_cast<uint64_t>(p->end_index), reinterpret_cast<uint64_t>(p->stride),
      tpu_type_convert(inputs[0].dtype));
}

}  // extern "C"
