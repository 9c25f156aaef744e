// Registered kernel "wq_cv_copy_to": places an image inside a larger canvas,
// planar or packed, after filling the canvas with one value per channel when
// asked to. Global-to-global moves only.
#include <cstdio>
#include <cstring>

#include "cv_copy_colour_records.h"
#include "registered_kernels.h"

namespace {

constexpr int kCopyToLayoutPlanar = 0;
constexpr int kCopyToLayoutPacked = 1;

// A stride or length from record fields, wrapped to 32 bits rather than
// overflowing: one that large fails the engine's range check.
int32_t copy_to_product(int32_t a, int32_t b, int32_t c = 1) {
  const uint64_t v = static_cast<uint64_t>(static_cast<int64_t>(a)) *
                     static_cast<uint64_t>(static_cast<int64_t>(b)) *
                     static_cast<uint64_t>(static_cast<int64_t>(c));
  return static_cast<int32_t>(static_cast<uint32_t>(v));
}

}  // namespace

extern "C" void wq_cv_copy_to(void* param) {
  cv_copy_to_param_t p;
  std::memcpy(&p, param, sizeof(p));
  tpu_initialize();

  data_type_t dtype = DT_UINT8;
  const uint32_t bytes[3] = {static_cast<uint32_t>(p.fill_0) & 0xFF,
                             static_cast<uint32_t>(p.fill_1) & 0xFF,
                             static_cast<uint32_t>(p.fill_2) & 0xFF};
  scalar32_t fill[3];
  for (int i = 0; i < 3; ++i) fill[i].u32 = 0;
  if (p.data_format == 0) {
    dtype = DT_FP32;
    for (int i = 0; i < 3; ++i) fill[i].f32 = static_cast<float>(bytes[i]);
  } else if (p.data_format == 1) {
    for (int i = 0; i < 3; ++i) fill[i].u32 = bytes[i];
  } else {
    printf("not support data format");
  }
  const uint64_t esize = static_cast<uint64_t>(tpu_data_type_size(dtype));

  if (p.fill_enable != 0) {
    // Channels past the three values (or past the one of gray) are filled with 0.
    scalar32_t value[3];
    for (int i = 0; i < 3; ++i) value[i].u32 = 0;
    if (p.color_space == 0) {
      value[0] = fill[0];
    } else if (p.color_space == 1) {
      for (int i = 0; i < 3; ++i) value[i] = fill[i];
    } else if (p.color_space == 2) {
      for (int i = 0; i < 3; ++i) value[i] = fill[2 - i];
    } else {
      printf("not support color space");
    }
    const dim4 shape = {1, 1, p.output_height, p.output_width};
    for (int i = 0; i < p.channels; ++i) {
      const scalar32_t c = i < 3 ? value[i] : scalar32_t{0};
      if (p.layout == kCopyToLayoutPlanar) {
        const int32_t plane_stride = copy_to_product(p.output_stride, p.output_height);
        const dim4 stride = {plane_stride, plane_stride, p.output_stride, 1};
        const uint64_t plane =
            static_cast<uint64_t>(p.output_stride) * static_cast<uint64_t>(p.output_height) * esize;
        tpu_gdma_set_C_system(p.canvas_addr + static_cast<uint64_t>(i) * plane, c, &shape, &stride,
                              dtype);
      } else if (p.layout == kCopyToLayoutPacked) {
        const int32_t plane_stride = copy_to_product(p.output_stride, p.output_height);
        const dim4 stride = {plane_stride, plane_stride, p.output_stride, 3};
        tpu_gdma_set_C_system(p.canvas_addr + static_cast<uint64_t>(i) * esize, c, &shape, &stride,
                              dtype);
      } else {
        printf("not support data format");
      }
    }
  }

  if (p.layout == kCopyToLayoutPlanar) {
    const dim4 shape = {1, p.channels, p.input_height, p.input_width};
    const dim4 src = {copy_to_product(p.channels, p.input_height, p.input_stride),
                      copy_to_product(p.input_height, p.input_stride), p.input_stride, 1};
    const dim4 dst = {copy_to_product(p.channels, p.output_height, p.output_stride),
                      copy_to_product(p.output_height, p.output_stride), p.output_stride, 1};
    tpu_gdma_cpy_S2S(p.output_addr, p.input_addr, &shape, &dst, &src, dtype);
  } else if (p.layout == kCopyToLayoutPacked) {
    const dim4 shape = {1, 1, p.input_height, copy_to_product(3, p.input_width)};
    const int32_t src_plane = copy_to_product(p.input_height, p.input_stride);
    const int32_t dst_plane = copy_to_product(p.output_height, p.output_stride);
    const dim4 src = {src_plane, src_plane, p.input_stride, 1};
    const dim4 dst = {dst_plane, dst_plane, p.output_stride, 1};
    tpu_gdma_cpy_S2S(p.output_addr, p.input_addr, &shape, &dst, &src, dtype);
  } else {
    printf("not support data format");
  }
  tpu_poll();
}

TPU_KERNEL_REGISTER(wq_cv_copy_to)
