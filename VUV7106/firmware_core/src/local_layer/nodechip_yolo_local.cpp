// YOLO region activation of one FP32 slice: the sigmoid on every feature,
// then the box sizes (and the objectness, with a background class) and the
// channels past the anchors copied back raw.
#include "backend_kernels.h"
#include "yolo_limits.h"
#include "local_kernel_frame.h"

namespace {

constexpr int32_t kActiveSigmoid = 1;

// Copies channels [k, k + count) of a (n, c, hw, 1) tensor from src to dst.
void copy_channels(uint32_t dst, uint32_t src, int k, int count, const dim4& V, const dim4& strides,
                   data_type_t dtype) {
  if (count <= 0) return;
  const int npu = tpu_npu_num();
  const uint32_t off =
      static_cast<uint32_t>(k % npu) * static_cast<uint32_t>(tpu_local_mem_size_per_npu()) +
      static_cast<uint32_t>(k / npu) * static_cast<uint32_t>(strides.c) *
          static_cast<uint32_t>(tpu_data_type_size(dtype));
  const dim4 shape{V.n, count, V.h, 1};
  tpu_bdc_cpy(dst + off, src + off, &shape, &strides, &strides, dtype);
}

}  // namespace

extern "C" void nodechip_yolo_local(int32_t input_addr, int32_t output_addr, int32_t buffer_addr,
                                    int32_t n, int32_t input_c, int32_t h, int32_t w, int32_t num,
                                    int32_t classes, int32_t coords, int32_t background,
                                    int32_t use_softmax, data_type_t dtype) {
  const int num_feat = static_cast<int>(yolo_limits::features(coords, classes));
  KERNEL_ASSERT_INFO(dtype == DT_FP32, nullptr);
  KERNEL_ASSERT_INFO(use_softmax == 0, nullptr);
  // A feature count of 0 or less would divide by zero whatever the switch says.
  QY_API_CHECK_ALWAYS(num_feat > 0);
  KERNEL_ASSERT_INFO(input_c % num_feat == 0, nullptr);
  KERNEL_ASSERT_INFO(input_c >= num * num_feat, nullptr);
  const uint32_t in = static_cast<uint32_t>(input_addr), out = static_cast<uint32_t>(output_addr);
  const dim4 V{n, input_c, h * w, 1};
  nodechip_active_local(in, out, static_cast<uint32_t>(buffer_addr), &V, dtype, kActiveSigmoid, 1,
                        nullptr);
  dim4 strides;
  tpu_aligned_stride(&strides, 0, &V, dtype);
  // Features 2 and 3 (box size), and 4 (objectness) with a background class.
  const int raw = coords + background - 2;
  for (int i = 0; i < num; ++i) copy_channels(out, in, 2 + i * num_feat, raw, V, strides, dtype);
  if (num * num_feat < input_c)
    copy_channels(out, in, num * num_feat, (input_c / num_feat - num) * num_feat, V, strides,
                  dtype);
}
