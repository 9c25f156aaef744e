/*
 * Counts, for each position of a two-dimensional pooling window, how many of its taps fall on the
 * image, and writes the counts as a matrix. The image size comes from the values in the input
 * tensor rather than from its shape, so that data must be present before reshape. This is a host
 * computation, and pre_build raises a fatal error when compiling for the chip.
 */
#include "pool_filter_count_builder.h"

namespace qylang {

void PoolFilterCountBuilder::image_size(int* ih, int* iw) const {
  const int32* shape = static_cast<const int32*>(inputs_[0]->get_memdata()->data());
  // Two values are height and width; of four values, the last two are.
  const int first = inputs_[0]->count() == 2 ? 0 : 2;
  *ih = shape[first];
  *iw = shape[first + 1];
}

void PoolFilterCountBuilder::pre_build() {
  // The counts exist on the host only, and treat the window as adjacent
  // taps.
  if (is_compile_en()) {
    QYLANG_FATAL(
        "pool filter count: the operation has no chip form; build it in COMPUTE_CPU mode\n");
  }
  QYLANG_CHECK_GT(kh_, 0);
  QYLANG_CHECK_GT(kw_, 0);
  QYLANG_CHECK_GT(stride_h_, 0);
  QYLANG_CHECK_GT(stride_w_, 0);
  QYLANG_CHECK_GE(pad_h_t_, 0);
  QYLANG_CHECK_GE(pad_h_b_, 0);
  QYLANG_CHECK_GE(pad_w_l_, 0);
  QYLANG_CHECK_GE(pad_w_r_, 0);
  QYLANG_CHECK(inputs_[0]->get_dtype() == INT32);
  QYLANG_CHECK(inputs_[0]->num_axes() == 1);
  QYLANG_CHECK(inputs_[0]->count() == 2 || inputs_[0]->count() == 4);
  QYLANG_CHECK(dh_ == 1 && dw_ == 1);
  QYLANG_CHECK(outputs_[0]->get_dtype() == INT32 || outputs_[0]->get_dtype() == UINT32 ||
               outputs_[0]->get_dtype() == INT16 || outputs_[0]->get_dtype() == UINT16 ||
               outputs_[0]->get_dtype() == INT8 || outputs_[0]->get_dtype() == UINT8);
}

void PoolFilterCountBuilder::reshape() {
  int ih = 0, iw = 0;
  image_size(&ih, &iw);
  const int oh = (ih + pad_h_t_ + pad_h_b_ - (dh_ * (kh_ - 1) + 1)) / stride_h_ + 1;
  const int ow = (iw + pad_w_l_ + pad_w_r_ - (dw_ * (kw_ - 1) + 1)) / stride_w_ + 1;
  QYLANG_CHECK(oh > 0 && ow > 0);
  outputs_[0]->reshape(oh, ow);
}

void PoolFilterCountBuilder::compute() {
  int ih = 0, iw = 0;
  image_size(&ih, &iw);
  Tensor& out = *outputs_[0];
  const int oh = out.shape()[0], ow = out.shape()[1];
  void* d = out.get_memdata()->data();
  for (int y = 0; y < oh; ++y) {
    for (int x = 0; x < ow; ++x) {
      const int y0 = y * stride_h_ - pad_h_t_, x0 = x * stride_w_ - pad_w_l_;
      // Rows on the image: for ih = 5, kernel 3, stride 2 and padding 1 on both sides, the windows
      // start at -1, 1 and 3 and hold 2, 3 and 2 rows.
      const int rows = qylang_min(kh_, ih - y0) - qylang_max(0, -y0);
      const int cols = qylang_min(kw_, iw - x0) - qylang_max(0, -x0);
      // Both factors are tested, because two negative ones would multiply to a positive count.
      const int count = rows > 0 && cols > 0 ? rows * cols : 0;
      const int64 i = static_cast<int64>(y) * ow + x;
      switch (out.get_dtype()) {
        case INT32:
        case UINT32:
          // Signed and unsigned types of one width share a write, as the stored bits are the same.
          static_cast<int32*>(d)[i] = count;
          break;
        case INT16:
        case UINT16:
          static_cast<int16*>(d)[i] = static_cast<int16>(count);
          break;
        default:
          static_cast<int8*>(d)[i] = static_cast<int8>(count);
          break;
      }
    }
  }
}

void PoolFilterCountBuilder::build_for_npu() {}

}  // namespace qylang
