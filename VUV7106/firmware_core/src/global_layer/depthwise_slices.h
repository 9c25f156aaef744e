// Slice bookkeeping shared by the global depthwise kernels: balanced
// sections and the input window of an output slice.
#ifndef DEPTHWISE_SLICES_H_
#define DEPTHWISE_SLICES_H_

#include <algorithm>
#include <cstdint>

#include "tpu_kernel.h"

namespace depthwise_slices {

inline int64_t div_up(int64_t a, int64_t b) { return (a + b - 1) / b; }
inline int64_t align_to(int64_t a, int64_t b) { return div_up(a, b) * b; }

// tpu_aligned_feature_size in 64 bits: planes of large images pass 2 GiB
// in the planners' products.
inline int64_t feature_bytes(int64_t h, int64_t w, data_type_t dt) {
  const int64_t eu = tpu_eu_num(dt);
  return div_up(h * w, eu) * eu * tpu_data_type_size(dt);
}

// First element of section k of a dimension of total t cut into s
// balanced sections (the first t mod s sections one element longer).
inline int section_start(int t, int s, int k) { return k * (t / s) + std::min(k, t % s); }

// The window along one axis of the output range idx .. idx + len - 1:
// first input line, line count and the range's own paddings.
struct window_1d {
  int first, count, pad0, pad1;
};
inline window_1d window_of(int idx, int len, int stride, int k_ext, int pad_before, int size) {
  window_1d r;
  const int64_t start = int64_t{stride} * idx;
  r.first = static_cast<int>(std::max<int64_t>(0, start - pad_before));
  r.pad0 = start <= pad_before ? static_cast<int>(pad_before - start) : 0;
  const int64_t e = int64_t{stride} * (idx + len - 1) + k_ext - pad_before;
  r.count = static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(e, size) - r.first));
  r.pad1 = e >= size ? static_cast<int>(e - size) : 0;
  return r;
}

// One output slice with the input window it reads.
struct dw_slice {
  int n_idx, n_len, c_idx, c_len, oh_idx, oh_len, ow_idx, ow_len;
  window_1d rows, cols;
  bool opens_section;
};

// The transfers of one slice: its output block from local memory into the
// [n, c, oh, ow] tensor at `addr`, and its input window from the [n, c, h, w]
// tensor at `addr` into local memory (none for a window wholly in the
// padding).
// view: element strides of a view of the tensor in global memory (a phase
// of the dilation split); null: the tensor's own.
inline uint64_t view_offset(const dim4& g, int n, int c, int h, int w) {
  return static_cast<uint64_t>(n) * g.n + static_cast<uint64_t>(c) * g.c +
         static_cast<uint64_t>(h) * g.h + static_cast<uint64_t>(w) * g.w;
}
inline void store_output_slice(uint64_t addr, uint32_t local, const dw_slice& s, int c, int oh,
                               int ow, data_type_t dt, const dim4* view = nullptr) {
  const dim4 shape{s.n_len, s.c_len, s.oh_len, s.ow_len};
  const dim4 gstride = view != nullptr ? *view : dim4{c * oh * ow, oh * ow, ow, 1};
  const uint64_t off = view_offset(gstride, s.n_idx, s.c_idx, s.oh_idx, s.ow_idx);
  tpu_gdma_cpy_L2S(addr + off * tpu_data_type_size(dt), local, &shape, &gstride, nullptr, dt);
}
inline void load_input_slice(uint32_t local, uint64_t addr, const dw_slice& s, int c, int h, int w,
                             data_type_t dt, const dim4* view = nullptr) {
  if (s.rows.count <= 0 || s.cols.count <= 0) return;
  const dim4 shape{s.n_len, s.c_len, s.rows.count, s.cols.count};
  const dim4 gstride = view != nullptr ? *view : dim4{c * h * w, h * w, w, 1};
  const uint64_t off = view_offset(gstride, s.n_idx, s.c_idx, s.rows.first, s.cols.first);
  tpu_gdma_cpy_S2L(local, addr + off * tpu_data_type_size(dt), &shape, nullptr, &gstride, dt);
}

}  // namespace depthwise_slices

#endif  // DEPTHWISE_SLICES_H_
