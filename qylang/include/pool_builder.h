// 2-D max and average pooling of float, fp16, bf16 and one-byte integer
// tensors, with the ceil-mode output rules and the chip's 8-bit reciprocal
// average.
#ifndef QYLANG_POOL_BUILDER_H_
#define QYLANG_POOL_BUILDER_H_

#include <cstdint>
#include <vector>

#include "ir_builder.h"
#include "qylang_export.h"

namespace qylang {

// Describes a pooling window in a plain struct and hands it to a builder that works through the
// IRBuilder steps. pool() and the PoolBuilder constructor take the same PoolParam, so one filled
// struct serves both. The builder has its own fields for the window, image and output sizes, which
// its argument-free steps share, and a tensor of maximum positions read through max_idx().
enum PoolType { MAX = 0, AVE = 1, STOCHASTIC = 2, UNKNOWN = 3 };

struct PoolOp {
  int32_t stride_h;
  int32_t stride_w;
  int32_t pad_h;
  int32_t pad_w;
  int32_t pad_h_offset;
  int32_t pad_w_offset;
  int32_t kernel_h;
  int32_t kernel_w;
  PoolType pooling_type;
  bool is_global_pooling;
  bool is_ceil_mode;
  bool is_ave_count_zero_pad;
  bool ensure_pool_image;

  // Leaves the strides and kernel sizes uninitialised, so assign all four before use.
  PoolOp()
      : pad_h(0),
        pad_w(0),
        pad_h_offset(0),
        pad_w_offset(0),
        pooling_type(MAX),
        is_global_pooling(false),
        is_ceil_mode(true),
        is_ave_count_zero_pad(true),
        ensure_pool_image(false) {}
  PoolOp(int32_t stride_h, int32_t stride_w, int32_t pad_h, int32_t pad_w, int32_t pad_h_offset,
         int32_t pad_w_offset, int32_t kernel_h, int32_t kernel_w, PoolType pooling_type)
      : stride_h(stride_h),
        stride_w(stride_w),
        pad_h(pad_h),
        pad_w(pad_w),
        pad_h_offset(pad_h_offset),
        pad_w_offset(pad_w_offset),
        kernel_h(kernel_h),
        kernel_w(kernel_w),
        pooling_type(pooling_type),
        is_global_pooling(false),
        is_ceil_mode(true),
        is_ave_count_zero_pad(true),
        ensure_pool_image(false) {}
  // The seventh argument picks the overload: a PoolType selects this one, an int the one above,
  // since an int does not convert implicitly to an enum. Six ints alone also land here, giving MAX
  // with ceil mode on and both offsets 0.
  PoolOp(int32_t stride_h, int32_t stride_w, int32_t pad_h, int32_t pad_w, int32_t kernel_h,
         int32_t kernel_w, PoolType pooling_type = MAX, bool is_global_pooling = false,
         bool is_ceil_mode = true, bool is_ave_count_zero_pad = true)
      : stride_h(stride_h),
        stride_w(stride_w),
        pad_h(pad_h),
        pad_w(pad_w),
        pad_h_offset(0),
        pad_w_offset(0),
        kernel_h(kernel_h),
        kernel_w(kernel_w),
        pooling_type(pooling_type),
        is_global_pooling(is_global_pooling),
        is_ceil_mode(is_ceil_mode),
        is_ave_count_zero_pad(is_ave_count_zero_pad),
        ensure_pool_image(false) {}
};
typedef PoolOp PoolParam;

// Mantissa and exponent of 1/k for k in 0..255 (k = 0 and 226..255 hold
// mantissa 1 or 0 and exponent 0).
QYLANG_API extern const uint8_t dev_table_i[256];
QYLANG_API extern const uint8_t dev_table_e[256];

class QYLANG_API PoolBuilder : public IRBuilder {
 public:
  PoolBuilder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs,
              const PoolParam& pool_param);

  void pre_build() override;
  void reshape() override;
  void compute() override;
  void build_for_npu() override;

  // T is deduced from both pointers, so input and output must have the same element type.
  template <typename T>
  void compute(const T* bottom_data, T* top_data);

  // The in-plane position of each maximum (-1 for an empty window).
  const Tensor& max_idx() const { return max_idx_; }

 private:
  int32_t nums_, channels_, height_, width_;
  int32_t stride_h_, stride_w_, pad_h_, pad_w_, kernel_h_, kernel_w_;
  PoolType pooling_type_;
  bool is_global_pooling_, is_ave_count_zero_pad_;
  int32_t pooled_height_, pooled_width_;
  // Held by value, so the reference from max_idx() is valid only while the builder lives.
  Tensor max_idx_;
  int32_t pad_h_offset_, pad_w_offset_;
  bool ensure_pool_image_;
  int32_t out_ceil_mode_;
};

// Passing the vector by value copies only pointers, so the outputs remain the caller's tensors.
QYLANG_API void pool(const Tensor& tensor_i, std::vector<Tensor*> tensor_o,
                     const PoolParam& pool_param);

}  // namespace qylang

#endif  // QYLANG_POOL_BUILDER_H_
