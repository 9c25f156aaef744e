// The slice plan limits of the QY7104X global scale kernels (float and
// 8-bit), one definition for the kernels' assertions and for the
// compiler's scale layer, which refuses before it emits what no plan
// holds. Both kernels keep every channel of a slice resident in a two-bank
// buffer and cut N and H (the float one channels too, in whole lane
// rounds), so the smallest slice is one row of the channels one lane holds.
// Sizes are a lane's: 16 banks of 16 KiB, 64-byte EU rows.
#ifndef SCALE_LIMITS_H_
#define SCALE_LIMITS_H_

#include <cstdint>

namespace scale_limits {

inline constexpr int64_t kLanes = 64;
inline constexpr int64_t kTwoBanks = 2 * 16384;
inline constexpr int64_t kEuBytes = 64;
// The 8-bit kernel runs more channels as pieces of this many.
inline constexpr int64_t kFix8bPiece = 8192;

inline constexpr int64_t per_lane(int64_t c) { return (c + kLanes - 1) / kLanes; }
inline constexpr int64_t aligned_bytes(int64_t elems, int64_t es) {
  return (elems * es + kEuBytes - 1) / kEuBytes * kEuBytes;
}

// The float kernel: one W row of one lane round fits two banks. Channels
// go in blocks of whole lane rounds whose rows fit together.
inline constexpr bool float_fits(int64_t w, int64_t es) {
  return w > 0 && es > 0 && aligned_bytes(w, es) <= kTwoBanks;
}

// The channels of one block of the float kernel (all of them when they fit).
inline constexpr int64_t float_block_channels(int64_t c, int64_t w, int64_t es) {
  const int64_t k = float_fits(w, es) ? kTwoBanks / aligned_bytes(w, es) : 0;
  return k >= per_lane(c) ? c : k * kLanes;
}

// The 8-bit kernel's rows of one item: (two banks / k - EU + 1) / W of them,
// k the channels a lane holds of its largest piece.
inline constexpr int64_t fix8b_rows(int64_t c, int64_t w) {
  const int64_t k = per_lane(c < kFix8bPiece ? c : kFix8bPiece);
  return k > 0 && w > 0 ? (kTwoBanks / k - kEuBytes + 1) / w : 0;
}

// The 8-bit kernel: a whole item of its largest piece fits two banks, or
// at least one row does.
inline constexpr bool fix8b_fits(int64_t c, int64_t h, int64_t w) {
  const int64_t k = per_lane(c < kFix8bPiece ? c : kFix8bPiece);
  return k > 0 && h > 0 && w > 0 &&
         (k * aligned_bytes(h * w, 1) <= kTwoBanks || fix8b_rows(c, w) > 0);
}

// The float local kernel reads a coefficient of the slice's extent or of 1
// on each axis (the graph's broadcast rule gives no other).
inline constexpr bool local_coeff_extent_fits(int64_t coeff, int64_t slice) {
  return coeff == slice || coeff == 1;
}

// The 8-bit kernel's forms (the global kernel runs it on its slices):
// signed scales and biases, the calibrator's; form 0, or form 10 with the
// shifts as per-channel coefficients.
inline constexpr bool fix8b_signs_fit(bool scale_signed, bool bias_signed) {
  return scale_signed && bias_signed;
}
inline constexpr bool fix8b_version_fits(int version, bool shift_coeff) {
  return version == 0 || (version == 10 && shift_coeff);
}

}  // namespace scale_limits

#endif  // SCALE_LIMITS_H_
