// Parameter records of the registered copy, crop, transpose, sort and colour
// kernels, laid out by the host that launches them by name. The launch
// payload sits at byte 68 of the message, so every record is read with
// alignment 1: the kernels copy it out with memcpy.
#ifndef CV_COPY_COLOUR_RECORDS_H_
#define CV_COPY_COLOUR_RECORDS_H_

#include <stddef.h>
#include <stdint.h>

#pragma pack(push, 1)

// wq_cv_copy_to: an image placed inside a larger canvas, the canvas filled
// first when fill_enable is non-zero. Strides are in elements.
typedef struct {
  uint64_t input_addr;
  uint64_t output_addr;  // where the source's first pixel goes
  uint64_t canvas_addr;  // first pixel of the canvas, start of the fill
  int32_t channels;
  int32_t input_stride;
  int32_t input_width;
  int32_t input_height;
  int32_t output_stride;
  int32_t output_width;
  int32_t output_height;
  int32_t data_format;  // 0 fp32, 1 uint8
  int32_t color_space;  // 0 gray, 1 (f0, f1, f2), 2 (f2, f1, f0)
  int32_t layout;       // 0 planar, 1 packed
  int32_t fill_0;       // only the low byte of each fill value is read
  int32_t fill_1;
  int32_t fill_2;
  int32_t fill_enable;
} cv_copy_to_param_t;

// cv_crop_: a strided byte copy; sizes and strides in bytes.
typedef struct {
  uint64_t input_addr;
  uint64_t output_addr;
  int32_t shape[4];  // n, c, h, w
  int32_t output_stride[4];
  int32_t input_stride[4];
} cv_crop_param_t;

// cv_width_align: a strided copy by element size; the w stride is 1.
typedef struct {
  uint64_t input_addr;
  uint64_t output_addr;
  int32_t shape[4];  // n, c, h, w
  int32_t input_stride[3];
  int32_t output_stride[3];
  int32_t element_bytes;  // 2 fp16, 4 fp32, anything else one byte
} cv_width_align_param_t;

// cv_transpose: c planes of h x w become c planes of w x h.
typedef struct {
  uint64_t input_addr;
  uint64_t output_addr;
  int32_t c, h, w;
  int32_t type;  // 1 uint8, anything else fp32
} cv_transpose_param_t;

// cv_min_max: both full sorts of len fp32 values.
typedef struct {
  uint64_t input_addr;
  uint64_t min_addr;
  uint64_t max_addr;
  int32_t len;
} cv_min_max_param_t;

// cv_sort: top k of len fp32 values, with optional indices.
typedef struct {
  uint64_t src_data_addr;
  uint64_t src_index_addr;  // read by the given-index form only
  int32_t len;
  uint64_t dst_data_addr;
  uint64_t dst_index_addr;
  int32_t k;
  int32_t order;  // non-zero: descending
  int32_t index_enable;
  int32_t natural_index;  // non-zero: indices 0 .. len - 1
} cv_sort_param_t;

// cv_rgb2yuv_: up to four images of three planes R, G, B. The U and V planes
// are height x width bytes each, like Y: both rows of a pair hold the same
// values (the even positions of the pair's two rows laid end to end), and an
// odd last row is not written.
typedef struct {
  uint64_t input_addr[4];
  uint64_t y_addr[4];
  uint64_t u_addr[4];
  uint64_t v_addr[4];
  int32_t height;
  int32_t width;
  int32_t img_num;  // 1 to 4
} cv_rgb2yuv_param_t;

// cv_yuv2rgb: one image to three planes R, G, B of height x width bytes.
typedef struct {
  uint64_t y_addr;
  uint64_t u_addr;  // U plane (format 0) or the interleaved U, V plane (3, 4)
  uint64_t v_addr;  // V plane (format 0)
  uint64_t output_addr;
  int32_t width;
  int32_t height;
  int32_t reserved[3];
  int32_t format;
} cv_yuv2rgb_param_t;

#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(cv_copy_to_param_t) == 80 && offsetof(cv_copy_to_param_t, channels) == 24 &&
                  offsetof(cv_copy_to_param_t, fill_enable) == 76,
              "wq_cv_copy_to record");
static_assert(sizeof(cv_crop_param_t) == 64 && offsetof(cv_crop_param_t, input_stride) == 48,
              "cv_crop_ record");
static_assert(sizeof(cv_width_align_param_t) == 60 &&
                  offsetof(cv_width_align_param_t, output_stride) == 44 &&
                  offsetof(cv_width_align_param_t, element_bytes) == 56,
              "cv_width_align record");
static_assert(sizeof(cv_transpose_param_t) == 32 && offsetof(cv_transpose_param_t, type) == 28,
              "cv_transpose record");
static_assert(sizeof(cv_min_max_param_t) == 28 && offsetof(cv_min_max_param_t, len) == 24,
              "cv_min_max record");
static_assert(sizeof(cv_sort_param_t) == 52 && offsetof(cv_sort_param_t, dst_data_addr) == 20 &&
                  offsetof(cv_sort_param_t, k) == 36 &&
                  offsetof(cv_sort_param_t, natural_index) == 48,
              "cv_sort record");
static_assert(sizeof(cv_rgb2yuv_param_t) == 140 && offsetof(cv_rgb2yuv_param_t, height) == 128,
              "cv_rgb2yuv_ record");
static_assert(sizeof(cv_yuv2rgb_param_t) == 56 && offsetof(cv_yuv2rgb_param_t, format) == 52,
              "cv_yuv2rgb record");
#endif

#endif  // CV_COPY_COLOUR_RECORDS_H_
