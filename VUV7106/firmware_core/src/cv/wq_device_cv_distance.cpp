// Registered kernel "cv_distance": the Euclidean distance of every point
// (dim fp32 coordinates, 1 to 8) to one reference point.
#include "backend_assert.h"
#include "cv_row_slices.h"
#include "registered_kernels.h"

// Works through the points in batches that fit local memory, each laid out as J rows of l points
// over the lanes. A batch is loaded, has the reference coordinates subtracted in place, is squared
// and summed into a separate area at YADDR, and its roots overwrite the points before being
// stored. Batches reuse the same local addresses, and done carries the position in both global
// arrays. A len of 0 or less issues no copy or arithmetic.
extern "C" void cv_distance(void* raw) {
  const cv_distance_param_t* param = static_cast<const cv_distance_param_t*>(raw);
  const int Q = tpu_local_mem_size_per_npu() / 4;
  const uint32_t local_mem_size = static_cast<uint32_t>(tpu_local_mem_size_per_npu());
  const int align_byte = 64;
  const int dim = param->dim;
  tpu_initialize();
  // pnt holds eight coordinates; a larger dim would read past the record.
  QY_API_CHECK_ALWAYS(param->dim >= 1 && param->dim <= 8);
  for (int done = 0; done < param->len;) {
    const int N = param->len - done;
    // Sixty-four rows of ceil(N / 64) points cover the rest when memory allows: 1000 points give l
    // = 16. The loop below lowers l until a row of points and its row of sums fit one lane
    // together.
    int l = std::min(Q / dim, cv_rows::ceil_div(N, 64));
    if (l > 32767) l = 32768;
    while (cv_rows::align(l * dim, 64) + cv_rows::align(l, 64) > Q) --l;
    const int W = l;
    const int J = std::min(cv_rows::ceil_div(N, l),
                           Q / (cv_rows::align(dim * l, 64) + cv_rows::align(l, 64)) * 64);
    const uint32_t YADDR = static_cast<uint32_t>(cv_rows::align(l * dim, 64) * 4);
    QY_API_ASSERT_AS(__func__, "YADDR + ALIGN(W, align_byte) * 4 <= LOCAL_MEM_SIZE",
                     YADDR + cv_rows::align(W, align_byte) * 4 <= local_mem_size);
    const uint64_t src = param->input + static_cast<uint64_t>(done) * dim * 4;
    const uint64_t dst = param->output + static_cast<uint64_t>(done) * 4;
    // Points keep their global layout, l of them a row; sums and distances
    // take rows of ALIGN(l, 64).
    const int tail = N < J * l ? N % l : 0;
    // For 1000 points with l = 16 and J = 63 there are 1008 slots, so tail is 8 and full is 62.
    // Copying row 62 separately keeps the load from reading past the input.
    const int full = tail != 0 ? J - 1 : J;
    const dim4 pts_stride = {0, l * dim, dim, 1};
    const dim4 full_pts = {1, full, l, dim};
    const dim4 tail_pts = {1, 1, tail, dim};
    const uint32_t tail_local =
        cv_rows::npu_addr((J - 1) % 64, static_cast<uint32_t>((J - 1) / 64 * l * dim * 4));
    if (full > 0) tpu_gdma_cpy_S2L(0, src, &full_pts, &pts_stride, &pts_stride, DT_FP32);
    if (tail > 0)
      tpu_gdma_cpy_S2L(tail_local, src + static_cast<uint64_t>(full) * l * dim * 4, &tail_pts,
                       &pts_stride, &pts_stride, DT_FP32);
    // The arithmetic covers all J rows at full width, so slots past the tail hold meaningless
    // values; tail_out keeps them out of global memory.
    const dim4 coord = {1, J, 1, l};
    const dim4 coord_stride = {0, l * dim, l * dim, dim};
    for (int j = 0; j < dim; ++j)
      tpu_bdc_fp_sub_C(4 * j, 4 * j, cv_f32_bits(param->pnt[j]), &coord, &coord_stride,
                       &coord_stride, DT_FP32);
    const dim4 sum_stride = {0, cv_rows::align(l, 64), l, 1};
    // A single coordinate has no neighbour at byte 4 to add, so its square goes straight to YADDR.
    if (dim == 1) {
      tpu_bdc_fp_mul(YADDR, 0, 0, &coord, &sum_stride, &coord_stride, &coord_stride, DT_FP32);
    } else {
      const dim4 all = {1, J, 1, l * dim};
      const dim4 all_stride = {0, l * dim, l * dim, 1};
      tpu_bdc_fp_mul(0, 0, 0, &all, &all_stride, &all_stride, &all_stride, DT_FP32);
      tpu_bdc_fp_add(YADDR, 0, 4, &coord, &sum_stride, &coord_stride, &coord_stride, DT_FP32);
      for (int j = 2; j < dim; ++j)
        tpu_bdc_fp_add(YADDR, YADDR, 4 * j, &coord, &sum_stride, &sum_stride, &coord_stride,
                       DT_FP32);
    }
    tpu_bdc_fp32_sqrt(0, YADDR, &coord);
    // The root lands in the default aligned layout.
    dim4 root_stride;
    tpu_aligned_stride(&root_stride, 0, &coord, DT_FP32);
    const dim4 out_stride = {0, l, l, 1};
    const dim4 full_out = {1, full, 1, l};
    const dim4 tail_out = {1, 1, 1, tail};
    if (full > 0) tpu_gdma_cpy_L2S(dst, 0, &full_out, &out_stride, &root_stride, DT_FP32);
    if (tail > 0)
      tpu_gdma_cpy_L2S(dst + static_cast<uint64_t>(full) * l * 4,
                       cv_rows::npu_addr((J - 1) % 64, (J - 1) / 64 * root_stride.c * 4), &tail_out,
                       &out_stride, &root_stride, DT_FP32);
    done += std::min(J * l, N);
  }
  tpu_poll();
}

TPU_KERNEL_REGISTER(cv_distance)
