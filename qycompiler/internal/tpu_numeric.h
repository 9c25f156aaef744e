// Half-precision, bfloat16 and single-precision value types of the chip,
// stored in host buffers exactly as their bits, with their bit-exact
// conversions.
#ifndef TPU_NUMERIC_H_
#define TPU_NUMERIC_H_

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>

namespace tpu {

struct fp16 {
  uint16_t bits;
};

struct bf16 {
  uint16_t bits;
};

union fp32 {
  float fval;
  uint32_t bits;
};

static_assert(sizeof(fp16) == 2 && sizeof(bf16) == 2 && sizeof(fp32) == 4,
              "host buffers hold these values as their raw bits");

// Every NaN widens to the negative quiet NaN 0xFFC00000.
fp32 fp16_to_fp32(fp16 h);
// Round to nearest even; every NaN narrows to 0x7FFF.
fp16 fp32_to_fp16(fp32 f);
// Exact: the bf16 bits become the upper half.
fp32 bf16_to_fp32(bf16 h);
// Round to nearest even on the lower half; NaN gives 0x7FFF, zero and
// subnormal inputs flush to signed zero.
bf16 fp32_to_bf16(fp32 f);

inline fp32 make_fp32(float v) {
  fp32 r;
  r.fval = v;
  return r;
}

template <typename T>
struct converter;

template <>
struct converter<fp32> {
  static fp32 from(const fp16& v) { return fp16_to_fp32(v); }
  static fp32 from(const bf16& v) { return bf16_to_fp32(v); }
};

template <>
struct converter<float> {
  static float from(const fp16& v) { return fp16_to_fp32(v).fval; }
  static float from(const bf16& v) { return bf16_to_fp32(v).fval; }
  static float from(const fp32& v) { return v.fval; }
  static float from(const float& v) { return v; }
  // No error detection: text that is not a number gives 0.
  static float from(const std::string& s) { return strtof(s.c_str(), nullptr); }
};

template <>
struct converter<fp16> {
  static fp16 from(const fp32& v) { return fp32_to_fp16(v); }
  static fp16 from(const float& v) { return fp32_to_fp16(make_fp32(v)); }
  static fp16 from(const std::string& s) { return fp32_to_fp16(make_fp32(strtof(s.c_str(), nullptr))); }
};

template <>
struct converter<bf16> {
  static bf16 from(const fp32& v) { return fp32_to_bf16(v); }
  static bf16 from(const float& v) { return fp32_to_bf16(make_fp32(v)); }
  static bf16 from(const std::string& s) { return fp32_to_bf16(make_fp32(strtof(s.c_str(), nullptr))); }
};

// The one conversion entry point of the library: to<float>(h), to<fp16>(f), ...
template <typename T, typename S>
T to(const S& v) {
  return converter<T>::from(v);
}

inline std::ostream& operator<<(std::ostream& os, const fp16& v) { return os << to<float>(v); }
inline std::ostream& operator<<(std::ostream& os, const bf16& v) { return os << to<float>(v); }

}  // namespace tpu

#endif  // TPU_NUMERIC_H_
