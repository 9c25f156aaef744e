// Fixed-point steps shared by the integer requantisation and
// dequantisation builders: 64-bit products and shifts with two's-complement
// wrap-around, the multiply-high step, output bounds and the expansion of
// per-tensor parameters into per-channel vectors.
#ifndef QYLANG_SRC_FIXED_POINT_H_
#define QYLANG_SRC_FIXED_POINT_H_

#include <cstdint>
#include <vector>

#include "fatal.h"
#include "rounding.h"
#include "tensor.h"

namespace qylang {
namespace fixed_point {

// a·b in 64-bit two's complement.
inline long long wrap_mul(long long a, long long b) {
  return static_cast<long long>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}

// a shifted left by n (0..63) in 64-bit two's complement.
inline long long wrap_lshift(long long a, int n) {
  return static_cast<long long>(static_cast<uint64_t>(a) << n);
}

inline long long clamp(long long v, long long lo, long long hi) {
  return v < lo ? lo : (v > hi ? hi : v);
}

// The 64-bit product x·m shifted right by 31 with halves rounded upwards,
// clamped to the int32 range.
inline long long multiply_high(long long x, long long m) {
  return clamp(RightShiftRound<long long>(wrap_mul(x, m), 31, ROUNDING_HALF_UP), INT32_MIN,
               INT32_MAX);
}

// x shifted right by -s with rounding; s is 0 or negative.
inline long long shift_right_by(long long x, int s, RoundingMode mode) {
  return RightShiftRound<long long>(x, -s, mode);
}

// [lo, hi] of an integer output type; another type is fatal.
inline void integer_bounds(DataType t, long long* lo, long long* hi) {
  switch (t) {
    case INT8:
      *lo = -128, *hi = 127;
      break;
    case UINT8:
      *lo = 0, *hi = 255;
      break;
    case INT16:
      *lo = -32768, *hi = 32767;
      break;
    case UINT16:
      *lo = 0, *hi = 65535;
      break;
    case INT32:
      *lo = INT32_MIN, *hi = INT32_MAX;
      break;
    default:
      QYLANG_CHECK(t == INT8 || t == UINT8 || t == INT16 || t == UINT16 || t == INT32);
  }
}

inline bool is_fixed_type(DataType t) {
  return t == INT8 || t == UINT8 || t == INT16 || t == UINT16 || t == INT32;
}

// Every value within [lo, hi].
inline void check_range(const std::vector<int32_t>& values, long long lo, long long hi) {
  for (const int32_t v : values) {
    QYLANG_CHECK_GE(static_cast<long long>(v), lo);
    QYLANG_CHECK_LE(static_cast<long long>(v), hi);
  }
}

// Offsets given once or one per channel, each within the range of type t.
inline void check_offsets(bool per_channel, const std::vector<int32_t>& vec, int32_t val,
                          size_t channels, DataType t) {
  long long lo = 0;
  long long hi = 0;
  integer_bounds(t, &lo, &hi);
  if (per_channel) QYLANG_CHECK_EQ(vec.size(), channels);
  check_range(per_channel ? vec : std::vector<int32_t>{val}, lo, hi);
}

// The first four axes of a tensor (missing ones count 1), and the offset
// of an output position clamped to them: an axis of extent 1 broadcasts.
struct ClampedView {
  int n, c, h, w;
  explicit ClampedView(const Tensor& t)
      : n(t.legacy_shape(0)), c(t.legacy_shape(1)), h(t.legacy_shape(2)), w(t.legacy_shape(3)) {}
  int64 at(int p, int q, int r, int s) const {
    p = p < n - 1 ? p : n - 1;
    q = q < c - 1 ? q : c - 1;
    r = r < h - 1 ? r : h - 1;
    s = s < w - 1 ? s : w - 1;
    return ((static_cast<int64>(p) * c + q) * h + r) * w + s;
  }
};

// C copies of value, written only while the vector is still empty: a
// builder run twice expands once.
template <typename T, typename V>
void expand_once(std::vector<T>& vec, V value, int channels) {
  if (vec.empty()) vec.assign(static_cast<size_t>(channels), static_cast<T>(value));
}

// Element (n, c, i) of a row-major tensor lies at (n·C + c)·I + i: the
// channel of element e is (e / I) % C.
struct ChannelWalk {
  int64 inner;
  int channels;
  explicit ChannelWalk(const Tensor& t)
      : inner(t.num() != 0 && t.channel() != 0
                  ? t.count() / (static_cast<int64>(t.num()) * t.channel())
                  : 1),
        channels(t.channel()) {}
  int of(int64 e) const { return static_cast<int>((e / inner) % channels); }
};

}  // namespace fixed_point
}  // namespace qylang

#endif  // QYLANG_SRC_FIXED_POINT_H_
