// Records of the multi-crop-resize and warp kernels as hosts lay them out,
// and the steps the two warps share.
#ifndef CV_RESIZE_WARP_H_
#define CV_RESIZE_WARP_H_

#include <stddef.h>
#include <stdint.h>

#pragma pack(push, 1)
typedef struct {
  uint64_t input_addr;
  uint64_t input_u_addr;
  uint64_t input_v_addr;
  uint64_t staging_addr;     // fp32, 3 x height x width
  uint64_t crop_addr[10];    // fp32, 3 x crop_h x crop_w each
  uint64_t resize_addr[10];  // fp32, 3 x dst_h x dst_w each
  uint64_t output0_addr[10];
  uint64_t output1_addr[10];
  uint64_t output2_addr[10];
  int32_t height;
  int32_t width;
  int32_t dst_h;
  int32_t dst_w;
  int32_t box_num;
  int32_t crop_x[10];
  int32_t crop_y[10];
  int32_t crop_h;
  int32_t crop_w;
  int32_t input_format;
  int32_t output_format;
} cv_multi_crop_resize_param_t;

typedef struct {
  uint64_t input_addr;   // three planes of src_h x src_w bytes
  uint64_t output_addr;  // three planes of dst_h x dst_w bytes
  uint64_t index_addr;   // u32, dst_h x dst_w
  uint64_t plane_in_addr;
  uint64_t plane_out_addr;
  float m[9];
  int32_t reserved0[2];
  uint8_t reserved1[4];
  int32_t src_h;
  int32_t src_w;
  int32_t dst_h;
  int32_t dst_w;
} cv_warp_persp_param_t;

typedef struct {
  uint64_t input_addr;
  uint64_t output_addr;
  uint64_t index_addr;
  uint64_t plane_in_addr;
  uint64_t plane_out_addr;
  float m[6];
  int32_t reserved0[2];
  uint8_t reserved1[4];
  int32_t src_h;
  int32_t src_w;
  int32_t dst_h;
  int32_t dst_w;
} cv_warp_affine_param_t;
#pragma pack(pop)

static_assert(sizeof(cv_multi_crop_resize_param_t) == 548, "host layout");
static_assert(offsetof(cv_multi_crop_resize_param_t, height) == 432, "host layout");
static_assert(offsetof(cv_multi_crop_resize_param_t, crop_h) == 532, "host layout");
static_assert(sizeof(cv_warp_persp_param_t) == 104, "host layout");
static_assert(offsetof(cv_warp_persp_param_t, src_h) == 88, "host layout");
static_assert(sizeof(cv_warp_affine_param_t) == 92, "host layout");
static_assert(offsetof(cv_warp_affine_param_t, src_h) == 76, "host layout");

#ifdef __cplusplus
#include <vector>

#include "cv_scalar_bits.h"
#include "tpu_kernel.h"

// Local buffers of one grid pass: x and y (fp32 grid coordinates), two
// results; `rows` grid rows from `first_row`, `cols` columns each.
struct cv_warp_grid_t {
  uint32_t x, y, res0, res1;
  int first_row, rows, cols;
};

// The global buffers of a warp record.
struct cv_warp_planes_t {
  uint64_t input_addr, output_addr, index_addr, plane_in_addr, plane_out_addr;
};

// One pass of the index computation: `rows` output rows from `first_row`
// over a grid `cols` wide (G on the one-grid route, ALIGN(dst_w, 64) else).
struct cv_warp_pass_t {
  int first_row, rows, cols;
};

// The passes of a dst_h x dst_w output, none when the grid would pass 4096;
// four buffers of every pass fit one lane's local memory.
std::vector<cv_warp_pass_t> cv_warp_index_passes(int dst_h, int dst_w);

// Fills the pass's x (column numbers) and y (row numbers) buffers as fp32.
void gen_coordinate_perspective_bak(const cv_warp_grid_t& g);

// The matrix applied to the grid, 9 values (projective) or 6 (affine); each
// returns the local buffer holding the nearest source index (u32) per point.
typedef uint32_t (*cv_warp_transform_t)(const cv_warp_grid_t& g, const float* m, int src_h,
                                        int src_w);
uint32_t coordinates_transformation(const cv_warp_grid_t& g, const float* m, int src_h, int src_w);
uint32_t coordinates_transformation_(const cv_warp_grid_t& g, const float* m, int src_h, int src_w);

// The multi-crop-resize kernel's two routines over global fp32 planes:
// bilinear resize with half-pixel centres, and the pack into 8-bit formats.
void tpu_kernel_interp_resize(uint64_t dst, uint64_t src, int channels, int sh, int sw, int dh,
                              int dw);
void tpu_kernel_image_convert_from_float_to_dst_format(uint64_t src, const uint64_t out[3],
                                                       int rows, int cols, int format);

// Both stages of a warp: the index buffer, then the gather of the three planes.
void cv_warp_index_and_gather(const cv_warp_planes_t& p, const float* m,
                              cv_warp_transform_t transform, int src_h, int src_w, int dst_h,
                              int dst_w);

// A kernel's frame over its record: N matrix values, then the worker.
typedef void (*cv_warp_worker_t)(const cv_warp_planes_t& p, const float* m, int src_h, int src_w,
                                 int dst_h, int dst_w);
template <typename record_t, int N>
void cv_warp_from_record(const void* param, cv_warp_worker_t worker) {
  const auto* rec = static_cast<const record_t*>(param);
  tpu_initialize();
  float m[N];
  for (int k = 0; k < N; ++k) m[k] = rec->m[k];
  const cv_warp_planes_t p{rec->input_addr, rec->output_addr, rec->index_addr, rec->plane_in_addr,
                           rec->plane_out_addr};
  worker(p, m, rec->src_h, rec->src_w, rec->dst_h, rec->dst_w);
}
#endif

#endif  // CV_RESIZE_WARP_H_
