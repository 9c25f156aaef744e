// The depth fold of the 3-D convolution kernels: the kd input planes under
// the depth taps of one output plane are loaded side by side into the
// channel dimension of local memory (tap t of channel c becomes local
// channel c * kd + t, on lane k mod 64 at slot k div 64), with a constant in
// the taps that fall on padding or inserted planes, so that one 2-D
// convolution computes the whole output plane.
#ifndef DEPTH_FOLD_GATHER_H_
#define DEPTH_FOLD_GATHER_H_

#include <cstdint>

#include "tpu_kernel.h"

namespace depth_fold {

inline int64_t div_up(int64_t a, int64_t b) { return a <= 0 ? 0 : (a - 1) / b + 1; }
inline int64_t align_to(int64_t a, int64_t b) { return div_up(a, b) * b; }

// tpu_aligned_feature_size in 64 bits: whole planes can pass 2 GiB.
inline int64_t feature_bytes(int64_t elems, data_type_t dt) {
  return align_to(elems, tpu_eu_num(dt)) * tpu_data_type_size(dt);
}

// A fill of taps with one constant.
inline auto constant_fill(scalar32_t value, data_type_t dt) {
  return [value, dt](int, int, int, uint32_t local, const dim4& shape) {
    tpu_gdma_set_C_local(local, value, &shape, nullptr, dt);
  };
}

// Slice j of a dimension of size S cut into k balanced slices.
inline int slice_start(int S, int k, int j) { return j * (S / k) + (j < S % k ? j : S % k); }

// Gathers the taps of `channels` input channels into the buffer at `buf`
// (lane 0). plane_of(t) is the input plane of tap t, or a negative code for
// a tap without one, which fill(c, code, k, local address, shape) fills
// (k: the local channel of the first such tap).
// chan_src(c) is the global address of channel c's first row and column at
// plane 0; planes are `plane_elems` apart. Taps on planes an even step apart
// come in one copy.
template <typename PlaneOf, typename ChanSrc, typename Fill>
void gather_taps(uint32_t buf, int channels, int kd, int rows, int cols, PlaneOf plane_of,
                 ChanSrc chan_src, int64_t plane_elems, const dim4& gstride, Fill fill,
                 data_type_t dt) {
  const int64_t lms = tpu_local_mem_size_per_npu();
  const int64_t chsize = feature_bytes(int64_t{rows} * cols, dt);
  const int esz = tpu_data_type_size(dt);
  auto local_of = [&](int k) {
    return static_cast<uint32_t>((k % 64) * lms + buf + (k / 64) * chsize);
  };
  for (int c = 0; c < channels; ++c) {
    int t = 0;
    while (t < kd) {
      int t1 = t + 1;
      const int p = plane_of(t);
      if (p < 0) {
        while (t1 < kd && plane_of(t1) == p) ++t1;
        const dim4 shape{1, t1 - t, rows, cols};
        fill(c, p, c * kd + t, local_of(c * kd + t), shape);
      } else {
        const int step = t1 < kd ? plane_of(t1) - p : 0;
        if (step > 0)
          while (t1 < kd && plane_of(t1) == p + (t1 - t) * step) ++t1;
        dim4 src_stride = gstride;
        src_stride.c = static_cast<int>(plane_elems * (step > 0 ? step : 1));
        const dim4 shape{1, t1 - t, rows, cols};
        tpu_gdma_cpy_S2L(local_of(c * kd + t),
                         chan_src(c) + static_cast<uint64_t>(p) * plane_elems * esz, &shape,
                         nullptr, &src_stride, dt);
      }
      t = t1;
    }
  }
}

}  // namespace depth_fold

#endif  // DEPTH_FOLD_GATHER_H_
