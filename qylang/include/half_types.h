// The language's 16-bit floating-point element types. They hold nothing but
// the bit pattern, so arrays of them alias tensor buffers; every operation
// widens to single precision, computes once and rounds back, which is how
// the chip's reference rounds each step of a half-precision kernel.
#ifndef QYLANG_HALF_TYPES_H_
#define QYLANG_HALF_TYPES_H_

#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <type_traits>

#include "qylang_export.h"

namespace qylang {

union fp32 {
  float fval;
  uint32_t bits;
  struct {
    uint32_t frac : 23;
    uint32_t exp : 8;
    uint32_t sign : 1;
  } format;
};
static_assert(sizeof(fp32) == 4, "fp32 is 4 bytes");

union IntFloatUnion {
  int32_t ival;
  float fval;
};

float fp32_from_bits(uint32_t bits);
uint32_t fp32_to_bits(float value);
// Exact widening of a binary16 pattern (NaN payloads shifted, not canonical).
QYLANG_API uint32_t fp16_ieee_to_fp32_bits(uint16_t h);
// Nearest binary16 pattern, ties to even; 0x7E00 for NaN.
QYLANG_API uint16_t fp16_ieee_from_fp32_value(float f);

struct fp16;
struct bf16;

QYLANG_API fp32 fp16_to_fp32(const fp16& h);
QYLANG_API fp16 fp32_to_fp16(const fp32& f);
QYLANG_API fp32 bf16_to_fp32(const bf16& h);
QYLANG_API bf16 fp32_to_bf16(const fp32& f);

namespace half_detail {

// Float to integer for the 16-bit types: truncation toward zero, NaN gives
// 0 and values beyond the target's range give its limits.
template <typename I>
I float_to_int(float v) {
  if (std::isnan(v)) return 0;
  const double t = std::trunc(static_cast<double>(v));
  if (t <= static_cast<double>(std::numeric_limits<I>::min())) return std::numeric_limits<I>::min();
  if (t >= static_cast<double>(std::numeric_limits<I>::max())) return std::numeric_limits<I>::max();
  return static_cast<I>(t);
}

struct Fp16Format {
  struct Fields {
    uint16_t frac : 10;
    uint16_t exp : 5;
    uint16_t sign : 1;
  };
  static constexpr uint16_t kInf = 0x7C00;
};
struct Bf16Format {
  struct Fields {
    uint16_t frac : 7;
    uint16_t exp : 8;
    uint16_t sign : 1;
  };
  static constexpr uint16_t kInf = 0x7F80;
};

// The operations shared by fp16 and bf16; Derived supplies the two
// conversions (widen, narrow).
template <typename Derived, typename Format>
struct Half16 {
  union {
    uint16_t bits;
    typename Format::Fields format;
  } data;

  Half16() { data.bits = 0; }
  Half16(int v) { set(static_cast<float>(v)); }
  Half16(float v) { set(v); }
  Half16(double v) { set(static_cast<float>(v)); }
  Half16(bool v) { set(v ? 1.0f : 0.0f); }

  Derived& operator=(int v) { return set(static_cast<float>(v)); }
  Derived& operator=(long long v) { return set(static_cast<float>(v)); }
  Derived& operator=(float v) { return set(v); }
  Derived& operator=(double v) { return set(static_cast<float>(v)); }
  Derived& operator=(bool v) { return set(v ? 1.0f : 0.0f); }

  operator float() const { return wide(); }
  operator double() const { return static_cast<double>(wide()); }
  operator int() const { return float_to_int<int>(wide()); }
  operator long long() const { return float_to_int<long long>(wide()); }

  uint16_t get_bits() const { return data.bits; }

  Derived& operator+=(int v) { return set(wide() + static_cast<float>(v)); }
  Derived& operator+=(const Derived& v) { return set(wide() + v.wide()); }
  Derived& operator*=(unsigned char v) { return set(wide() * static_cast<float>(v)); }
  Derived& operator*=(const Derived& v) { return set(wide() * v.wide()); }
  Derived& operator++() { return *this += 1; }
  Derived operator++(int) {
    Derived old = self();
    ++*this;
    return old;
  }

  friend Derived operator+(const Derived& a, const Derived& b) {
    return Derived(a.wide() + b.wide());
  }
  friend Derived operator-(const Derived& a, const Derived& b) {
    return Derived(a.wide() - b.wide());
  }
  friend Derived operator*(const Derived& a, const Derived& b) {
    return Derived(a.wide() * b.wide());
  }
  friend Derived operator/(const Derived& a, const Derived& b) {
    return Derived(a.wide() / b.wide());
  }
  // 0 - x: the negation of either zero is +0 and of a NaN the canonical NaN.
  friend Derived operator-(const Derived& a) { return Derived(0) - a; }
  friend bool operator==(const Derived& a, const Derived& b) { return a.data.bits == b.data.bits; }
  friend bool operator!=(const Derived& a, const Derived& b) { return !(a == b); }
  friend bool operator<(const Derived& a, const Derived& b) { return a.wide() < b.wide(); }
  friend bool operator>(const Derived& a, const Derived& b) { return a.wide() > b.wide(); }
  friend bool operator>=(const Derived& a, const Derived& b) { return !(a < b); }
  friend bool operator<=(const Derived& a, const Derived& b) { return !(a > b); }
  friend std::ostream& operator<<(std::ostream& os, const Derived& a) { return os << a.wide(); }

  // Math helpers, found by argument-dependent lookup only, so that they
  // never hide the float overloads of the standard library.
  friend Derived ceil(const Derived& a) { return Derived(std::ceil(a.wide())); }
  friend Derived floor(const Derived& a) { return Derived(std::floor(a.wide())); }
  friend Derived log(const Derived& a) { return Derived(std::log(a.wide())); }
  friend Derived exp(const Derived& a) { return Derived(std::exp(a.wide())); }
  friend Derived tanh(const Derived& a) { return Derived(std::tanh(a.wide())); }
  friend Derived fabs(const Derived& a) { return Derived(std::fabs(a.wide())); }
  friend Derived abs(const Derived& a) { return Derived(std::fabs(a.wide())); }
  friend Derived sqrt(const Derived& a) { return Derived(std::sqrt(a.wide())); }
  friend Derived sin(const Derived& a) { return Derived(std::sin(a.wide())); }
  friend Derived cos(const Derived& a) { return Derived(std::cos(a.wide())); }
  friend Derived round(const Derived& a) { return Derived(std::round(a.wide())); }
  friend Derived pow(const Derived& a, const Derived& b) {
    return Derived(std::pow(a.wide(), b.wide()));
  }
  friend Derived min(const Derived& a, const Derived& b) {
    const float x = a.wide(), y = b.wide();
    return Derived(y < x ? y : x);
  }
  friend Derived max(const Derived& a, const Derived& b) {
    const float x = a.wide(), y = b.wide();
    return Derived(x < y ? y : x);
  }
  friend bool isinf(const Derived& a) { return (a.data.bits & 0x7FFF) == Format::kInf; }
  friend bool isnan(const Derived& a) { return (a.data.bits & 0x7FFF) > Format::kInf; }
  friend bool isfinite(const Derived& a) { return !isinf(a) && !isnan(a); }

 private:
  Derived& self() { return static_cast<Derived&>(*this); }
  float wide() const { return Derived::widen(self_c()).fval; }
  const Derived& self_c() const { return static_cast<const Derived&>(*this); }
  Derived& set(float v) {
    fp32 f;
    f.fval = v;
    data.bits = Derived::narrow(f).data.bits;
    return self();
  }
};

}  // namespace half_detail

struct QYLANG_API fp16 : half_detail::Half16<fp16, half_detail::Fp16Format> {
  using Half16::Half16;
  using Half16::operator=;
  static fp32 widen(const fp16& h) { return fp16_to_fp32(h); }
  static fp16 narrow(const fp32& f) { return fp32_to_fp16(f); }
};

struct QYLANG_API bf16 : half_detail::Half16<bf16, half_detail::Bf16Format> {
  using Half16::Half16;
  using Half16::operator=;
  static fp32 widen(const bf16& h) { return bf16_to_fp32(h); }
  static bf16 narrow(const fp32& f) { return fp32_to_bf16(f); }
};

typedef fp16 float16;

static_assert(sizeof(fp16) == 2 && sizeof(bf16) == 2, "16-bit types hold only their bits");
static_assert(std::is_trivially_copyable<fp16>::value && std::is_trivially_copyable<bf16>::value,
              "16-bit types live in tensor buffers");

// A value from its bit pattern.
inline fp16 fp16_from_bits(uint16_t bits) {
  fp16 h;
  h.data.bits = bits;
  return h;
}
inline bf16 bf16_from_bits(uint16_t bits) {
  bf16 h;
  h.data.bits = bits;
  return h;
}

}  // namespace qylang

#endif  // QYLANG_HALF_TYPES_H_
