// YOLO region layer on a global FP32 tensor: the sigmoid on every feature,
// then the box sizes (and a background score without softmax) copied back
// raw, the channels past the anchors passed through, and with softmax the
// class scores (with the background score) replaced by their softmax.
#include <cstdint>

#include "backend_assert.h"
#include "backend_kernels.h"
#include "yolo_limits.h"
#include "global_elementwise_kernels.h"
#include "tpu_kernel.h"

namespace {

constexpr int32_t kActiveSigmoid = 1;

// The kernel's checks report fixed lines. `always`: the check keeps global
// memory reads inside the input and holds whatever the switch says.
void yolo_check(bool ok, int line, const char* cond, bool always = false) {
  if (!ok && (always || get_atomic_cmodel_assert_enable()))
    backend_assert_fail("ASSERT", QY_ASSERT_SOURCE, "nodechip_yolo_parallel", line, cond, nullptr);
}

}  // namespace

extern "C" void nodechip_yolo_parallel(uint64_t input_addr, uint64_t output_addr,
                                       uint64_t buffer_addr, int32_t n, int32_t input_c, int32_t h,
                                       int32_t w, int32_t num, int32_t classes, int32_t coords,
                                       int32_t background, int32_t softmax, data_type_t dtype) {
  const int num_feat = static_cast<int>(yolo_limits::features(coords, classes));
  yolo_check(dtype == DT_FP32, 30, "dtype == DT_FP32");
  // A feature count of 0 or less would divide by zero.
  yolo_check(num_feat > 0, 31, "num_feat > 0", true);
  yolo_check(input_c % num_feat == 0, 32, "input_c % num_feat == 0");
  // The softmax copies read the class block of every anchor.
  yolo_check(input_c >= num * num_feat, 33, "input_c >= num * num_feat", softmax != 0);
  if (n <= 0 || input_c <= 0 || h <= 0 || w <= 0) return;
  const int hw = h * w;
  const int groups = input_c / num_feat;  // anchors of all images: n x groups
  const int A = n * groups;
  const dim4 feat_stride{num_feat * hw, hw, 1, 1};
  if (A > 0) {
    const int32_t shape[4] = {A, num_feat, hw, 1};
    nodechip_active(input_addr, output_addr, shape, 4, DT_FP32, kActiveSigmoid, nullptr);
    const int raw = coords - 2 + (softmax == 0 ? background : 0);
    if (raw > 0) {
      const uint64_t off = 2ull * static_cast<uint64_t>(hw) * 4;
      const dim4 s{A, raw, hw, 1};
      tpu_gdma_cpy_S2S(output_addr + off, input_addr + off, &s, &feat_stride, &feat_stride,
                       DT_FP32);
    }
  }
  const dim4 image_stride{groups * num_feat * hw, num_feat * hw, hw, 1};
  if (groups > num) {
    const uint64_t off = static_cast<uint64_t>(num) * num_feat * hw * 4;
    const dim4 s{n, groups - num, num_feat, hw};
    tpu_gdma_cpy_S2S(output_addr + off, input_addr + off, &s, &image_stride, &image_stride,
                     DT_FP32);
  }
  if (softmax != 0 && num > 0) {
    const int first = coords + (background == 0 ? 1 : 0);
    const int K = classes + background;
    const uint64_t off = static_cast<uint64_t>(first) * hw * 4;
    const dim4 s{n, num, K, hw};
    const dim4 dense{num * K * hw, K * hw, hw, 1};
    tpu_gdma_cpy_S2S(buffer_addr, input_addr + off, &s, &dense, &image_stride, DT_FP32);
    nodechip_softmax(buffer_addr, buffer_addr, n * num, K, hw, 1, 1.0f, false, DT_FP32);
    tpu_gdma_cpy_S2S(output_addr + off, buffer_addr, &s, &image_stride, &dense, DT_FP32);
  }
}
