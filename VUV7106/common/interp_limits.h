// The resize kernels' limits a layer can break, one definition for the
// kernels' assertions (nodechip_interp_parallel.cpp, nodechip_interp_local.cpp)
// and for the compiler's resize layer, which refuses what does not fit
// before any code, naming the node.
#ifndef INTERP_LIMITS_H_
#define INTERP_LIMITS_H_

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace interp_limits {

// Heights and widths, in and out, are kept in 16-bit signed fields.
inline constexpr int kMaxExtent = 32767;

inline constexpr bool extent_fits(int h, int w) { return h <= kMaxExtent && w <= kMaxExtent; }

// The local kernel's one form, a whole-number nearest enlargement without
// pads, in the conventions whose rounding it follows: code 5 (nearest),
// 3 without aligned corners, 7 with neither aligned corners nor half-pixel
// centres.
inline constexpr bool local_code_fits(int platform_sp, bool align_corners,
                                      bool half_pixel_centers) {
  return platform_sp == 5 || (platform_sp == 3 && !align_corners) ||
         (platform_sp == 7 && !half_pixel_centers && !align_corners);
}

inline constexpr bool local_form_fits(int pad_bag, int pad_end, int ih, int iw, int oh, int ow,
                                      int platform_sp, bool align_corners,
                                      bool half_pixel_centers) {
  return extent_fits(ih, iw) && extent_fits(oh, ow) && pad_bag == 0 && pad_end == 0 && ih > 0 &&
         iw > 0 && oh % ih == 0 && ow % iw == 0 &&
         local_code_fits(platform_sp, align_corners, half_pixel_centers);
}

inline constexpr int kLanes = 64;
inline constexpr int64_t kBankBytes = 16384;
inline constexpr int eu_num(int bytes) { return 64 / bytes; }

// A whole-number bilinear enlargement keeps a batch item's output in two
// banks a lane, or else slices of whole output rows of it: c channels, an
// output of oh x ow elements of `bytes` each.
inline constexpr bool bilinear_enlarge_fits(int64_t c, int64_t oh, int64_t ow, int bytes) {
  const int64_t eu = eu_num(bytes);
  const int64_t cpn = (c + kLanes - 1) / kLanes;
  const int64_t need = (oh * ow + eu - 1) / eu * eu * cpn * bytes;
  if (need <= 2 * kBankBytes) return true;
  return (2 * kBankBytes / cpn) / eu * eu / (bytes * ow) > 0;
}

// Whether the FP32 scale in / out is exact. The whole bilinear
// enlargements weigh their phases by exact fractions, which are PyTorch's
// (its FP32 scale times the index) only then; other sizes take the general
// path, which has no such row limit.
inline bool scale_exact(int64_t in, int64_t out) {
  if (out <= 0) return in == 0;
  const float s = static_cast<float>(in) / static_cast<float>(out);
  return static_cast<double>(s) * static_cast<double>(out) == static_cast<double>(in);
}

// Whether a whole (integer factor) bilinear enlargement takes its own
// path, the one whose row limit bilinear_enlarge_fits states.
inline bool bilinear_enlarge_taken(int64_t ih, int64_t iw, int64_t oh, int64_t ow,
                                   bool align_corners) {
  const int64_t a = align_corners ? 1 : 0;
  return scale_exact(ih - a, oh - a) && scale_exact(iw - a, ow - a);
}

// The scale as three parts of at most 8 significant bits each: a part times
// an index of at most 16 significant bits (an output index or one plus a
// half, below 32768) is exact in FP32. The general bilinear path sums the
// integer parts and fractions of those products apart.
inline std::array<float, 3> scale_parts(float s) {
  std::array<float, 3> p{};
  float rest = s;
  for (int k = 0; k < 2; ++k) {
    int e = 0;
    const float m = std::frexp(rest, &e);
    p[static_cast<size_t>(k)] =
        rest == 0.0f ? 0.0f : std::ldexp(std::floor(std::ldexp(m, 8)), e - 8);
    rest -= p[static_cast<size_t>(k)];  // the low bits: exact
  }
  p[2] = rest;
  return p;
}

// The widest output row of such an enlargement that fits, for c channels.
inline constexpr int64_t bilinear_enlarge_widest(int64_t c, int bytes) {
  const int64_t eu = eu_num(bytes);
  const int64_t cpn = (c + kLanes - 1) / kLanes;
  return (2 * kBankBytes / cpn) / eu * eu / bytes;
}

}  // namespace interp_limits

#endif  // INTERP_LIMITS_H_
