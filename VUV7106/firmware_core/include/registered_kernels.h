// The kernels the backend offers by name: their rows in registration order,
// and the load-time constructor each unit defines for its own row.
#ifndef REGISTERED_KERNELS_H_
#define REGISTERED_KERNELS_H_

#include "tpu_kernel.h"

// row, name (the registered name and the kernel function are one string)
#define TPU_REGISTERED_KERNELS(X)     \
  X(1, cv_absdiff)                    \
  X(2, cv_add_weighted)               \
  X(3, cv_axpy)                       \
  X(4, cv_bitwise)                    \
  X(5, cv_calc_hist)                  \
  X(6, cv_cmulp)                      \
  X(7, cv_convert_to)                 \
  X(8, wq_cv_copy_to)                 \
  X(9, cv_crop_)                      \
  X(10, cv_distance)                  \
  X(11, cv_gemm)                      \
  X(12, cv_matmul)                    \
  X(13, cv_min_max)                   \
  X(14, cv_multi_crop_resize)         \
  X(15, cv_rgb2yuv_)                  \
  X(16, cv_sort)                      \
  X(17, cv_threshold)                 \
  X(18, cv_transpose)                 \
  X(19, wq_cv_warp_perspective_7104x) \
  X(20, cv_width_align)               \
  X(21, cv_yuv2rgb)                   \
  X(22, faiss_api_indexflatIP)        \
  X(23, faiss_api_indexflatL2)        \
  X(24, wq_cv_warp_affine_7104x)      \
  X(25, tpu_column_hash_v7)           \
  X(26, tpu_column_hash_v6)           \
  X(27, tpu_column_hash_v5)           \
  X(28, tpu_column_hash_v4)           \
  X(29, tpu_column_hash_v3)           \
  X(30, tpu_column_hash_v2)           \
  X(31, tpu_column_hash)

#define TPU_REGISTERED_KERNEL_ROW_(row, name) TPU_KERNEL_ROW_##name = row,
enum { TPU_REGISTERED_KERNELS(TPU_REGISTERED_KERNEL_ROW_) TPU_REGISTERED_KERNEL_NUM = 31 };
#undef TPU_REGISTERED_KERNEL_ROW_

#ifdef __cplusplus
extern "C" {
#endif
#define TPU_REGISTERED_KERNEL_DECL_(row, name) BACKEND_EXPORT void name(void* param);
TPU_REGISTERED_KERNELS(TPU_REGISTERED_KERNEL_DECL_)
#undef TPU_REGISTERED_KERNEL_DECL_
#ifdef __cplusplus
}
#endif

// The plug-in loader runs at priority 101; the rows follow it by their number,
// so the order does not depend on how the units are linked.
#define TPU_KERNEL_REGISTER(name)                                                        \
  extern "C" __attribute__((                                                             \
      visibility("default"),                                                             \
      constructor(101 + TPU_KERNEL_ROW_##name))) void tpu_kernel_register_##name(void) { \
    tpu_register_kernel_func(#name, name);                                               \
  }

#endif  // REGISTERED_KERNELS_H_
