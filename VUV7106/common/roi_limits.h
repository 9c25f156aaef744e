// The limits of the QY7104X ROI pooling and ROI align kernels that the
// feature map's shape and the layer's attributes fix, one definition for
// the kernels' checks (nodechip_roi_pooling.cpp, nodechip_roi_align.cpp)
// and for the compiler's layers, which refuse what breaks them before code
// generation. What depends on the boxes' values (a bin's window, a batch
// id) is only known when the net runs and stays the kernels' own check.
#ifndef ROI_LIMITS_H_
#define ROI_LIMITS_H_

#include <cstdint>

namespace roi_limits {

// Rows and columns of the map are 16-bit fields of the copies.
inline constexpr int64_t kMaxMapExtent = 65535;
// ROI pooling writes the bin records of one box (8 bytes a bin) to the
// L2 SRAM (0x1FB000 bytes).
inline constexpr int64_t kL2Bytes = 0x1FB000;
inline constexpr int64_t kBinRecordBytes = 8;

inline constexpr bool map_extent_fits(int64_t e) { return 0 < e && e <= kMaxMapExtent; }

// One image's channel stride of the copies is 32-bit.
inline constexpr bool map_strides_fit(int64_t c, int64_t h, int64_t w) {
  return c * h * w <= INT32_MAX;
}

inline constexpr bool scale_fits(float s) { return 0.0f < s && s <= 1.0f; }

inline constexpr bool box_length_fits(int64_t len) { return len == 4 || len == 5; }

inline constexpr bool pooled_fits(int64_t ph, int64_t pw) { return ph > 0 && pw > 0; }

inline constexpr bool pooling_bins_fit(int64_t ph, int64_t pw) {
  return ph * pw * kBinRecordBytes <= kL2Bytes;
}

// The first limit of the map and the attributes a layer breaks: the words
// for the refusal line and the size that breaks it; limit == nullptr when
// every one holds.
struct broken {
  const char* limit = nullptr;
  double size = 0;
};

inline broken first_broken(bool pooling, int64_t n, int64_t c, int64_t h, int64_t w,
                           int64_t box_num, int64_t box_len, int64_t ph, int64_t pw, float scale) {
  auto no = [](const char* limit, double size) { return broken{limit, size}; };
  if (!(n > 0)) return no("at least one image", n);
  if (!(c > 0)) return no("at least one channel", c);
  if (!map_extent_fits(h)) return no("a feature map of at most 65535 rows", h);
  if (!map_extent_fits(w)) return no("a feature map of at most 65535 columns", w);
  if (!map_strides_fit(c, h, w))
    return no("a feature map of at most 2147483647 elements an image", c * h * w);
  if (!box_length_fits(box_len)) return no("boxes of 4 or 5 values", box_len);
  // Boxes without a batch id take one image each.
  if (box_len == 4 && box_num > n) return no("at most one box of 4 values an image", box_num);
  if (!pooled_fits(ph, pw)) return no("at least one output bin each way", ph < 1 ? ph : pw);
  if (pooling && !pooling_bins_fit(ph, pw))
    return no("at most 259584 output bins a box (their records fill the L2 SRAM)", ph * pw);
  if (!scale_fits(scale)) return no("a spatial scale in (0, 1]", scale);
  return {};
}

}  // namespace roi_limits

#endif  // ROI_LIMITS_H_
