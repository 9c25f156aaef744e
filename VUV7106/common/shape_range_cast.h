// The value rules of the shape range and the shape cast, shared by the
// compiler's host inference (shapes known when compiling) and the dynamic-run
// interpreter (shapes of the run), so that both give the same words.
#ifndef SHAPE_RANGE_CAST_H_
#define SHAPE_RANGE_CAST_H_

#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace shape_values {

// Longest range either side makes.
constexpr int64_t kMaxRangeValues = int64_t{1} << 28;

// Outcome of a walk that did not end at the limit.
enum : int64_t { kRangeTooLong = -1, kRangeStuck = -2 };

// Calls emit(k, value) for start, start + step, ... while the value is below
// the limit (step > 0) or above it (step < 0); each value is the previous
// one plus the step in the element type (int32 counted in 64 bits, so that a
// limit near INT32_MAX cannot wrap). The caller has checked that the step is
// not 0 and that its sign leads from start to the limit. Returns the number
// of values; kRangeTooLong past kMaxRangeValues, kRangeStuck when a float
// step is lost in the rounding of a value (*stuck = that value).
template <typename T, typename Emit>
int64_t range_walk(T begin, T delta, T end, Emit&& emit, double* stuck) {
  static_assert(std::is_same<T, int32_t>::value || std::is_same<T, float>::value,
                "int32 or float32 ranges");
  using Acc = typename std::conditional<std::is_same<T, int32_t>::value, int64_t, T>::type;
  int64_t n = 0;
  for (Acc x = begin; delta > 0 ? x < end : x > end; x += delta) {
    if (n >= kMaxRangeValues) return kRangeTooLong;
    emit(n++, static_cast<T>(x));
    if (static_cast<Acc>(x + delta) == x) {
      if (stuck != nullptr) *stuck = static_cast<double>(x);
      return kRangeStuck;
    }
  }
  return n;
}

// One 32-bit word of a shape cast between float32 and int32: a float drops
// its fraction (NaN gives 0, values past the range the nearest limit), an
// integer becomes the nearest float.
inline int32_t cast_word(int32_t word, bool to_int) {
  if (to_int) {
    float f;
    std::memcpy(&f, &word, 4);
    if (std::isnan(f)) return 0;
    if (f <= -2147483648.0f) return INT32_MIN;
    if (f >= 2147483648.0f) return INT32_MAX;
    return static_cast<int32_t>(f);
  }
  const float f = static_cast<float>(word);
  int32_t r;
  std::memcpy(&r, &f, 4);
  return r;
}

}  // namespace shape_values

#endif  // SHAPE_RANGE_CAST_H_
