// The types the QY7104X softmax kernels (global and local) take, one
// definition for the kernels' assertions and for the compiler's softmax
// layer, which keeps a softmax named in a 16-bit layer list in FP32: the
// kernels compute in FP32 (8-bit data is widened first) and would read
// FP16 or BF16 data as FP32.
#ifndef SOFTMAX_LIMITS_H_
#define SOFTMAX_LIMITS_H_

#include <algorithm>
#include <cstdint>

namespace softmax_limits {

inline constexpr bool takes_dtype(bool fp32, bool fix8b) { return fp32 || fix8b; }

// The 8-bit softmax by the compiler's table of 256 FP32 weights. Small
// channel counts go on the lanes (any plane); others go rows on the lanes,
// c_slice channels at a time, rows_per_call rows a call, in one lane's
// 262144 bytes beside the table: past 1391616 channels the per-row column
// of the slices' sums leaves no room for the table.
inline constexpr int64_t kTfliteLocalBytes = 262144;
inline constexpr int64_t kTfliteBudget = 261120;  // less the table
inline constexpr int64_t kTfliteTableBytes = 256 * 4;
inline constexpr int64_t kTfliteLanes = 64;

inline constexpr int64_t r64(int64_t x) { return (x + 63) / 64 * 64; }
inline constexpr int64_t r128(int64_t x) { return (x + 127) / 128 * 128; }

inline constexpr bool tflite_on_lanes(int64_t c, int64_t h, int64_t w) {
  return !(h == 1 && w == 1) && 128 * c + 64 <= kTfliteBudget - 1;
}

struct tflite_slice {
  int c_slice = 0, rows_per_call = 0;
};

inline tflite_slice tflite_slice_of(int c) {
  int64_t b = r128(8 * int64_t(c)) + r64(c) + 64;
  int64_t rows = kTfliteBudget / b * 64;
  // A slice of more than budget / 9 channels never fits (its 16-bit and
  // FP32 rows alone pass the budget): the search starts below them.
  int s = static_cast<int>(std::min<int64_t>(c, kTfliteBudget / 9 + 1));
  while (rows == 0 && s > 1) {
    --s;
    b = r64(s) + r128(8 * int64_t(s)) + r64((c + s - 1) / s);
    rows = kTfliteBudget / b * 64;
  }
  return tflite_slice{s, static_cast<int>(rows)};
}

// Where the table lands after a call's areas of `rows` rows.
inline constexpr int64_t tflite_table_at(int64_t rows, int64_t c_slice, int64_t c) {
  const int64_t o = (rows + kTfliteLanes - 1) / kTfliteLanes, slices = (c + c_slice - 1) / c_slice;
  const int64_t area = o * r64(c_slice) + o * r64(4 * c_slice) + o * r64(4 * slices);
  const int64_t tail = o * r64(4 * c_slice) > o * 128 ? o * r64(4 * c_slice) : o * 128;
  return r64(area + tail);
}

// Whether the kernel takes an [n, c, h, w] softmax over c.
inline bool tflite_fits(int n, int c, int h, int w) {
  if (n <= 0 || c <= 1 || h <= 0 || w <= 0 || tflite_on_lanes(c, h, w)) return true;
  const tflite_slice s = tflite_slice_of(c);
  if (s.rows_per_call <= 0) return false;
  const int64_t rows = std::min<int64_t>(h == 1 && w == 1 ? kTfliteLanes : s.rows_per_call, n);
  return tflite_table_at(rows, s.c_slice, c) + kTfliteTableBytes <= kTfliteLocalBytes;
}

}  // namespace softmax_limits

#endif  // SOFTMAX_LIMITS_H_
