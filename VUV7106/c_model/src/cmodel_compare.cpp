// Comparison of chip results with reference data, and text dumps of arrays.
#define QY_ASSERT_SOURCE "VUV7106/c_model/src/cmodel_common.cpp"
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "backend_assert.h"
#include "cmodel_common.h"
#include "half_number.h"

namespace {

uint32_t float_bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

// Element-wise comparison of integers of type S (signed) or U (unsigned).
template <class S, class U>
int cmp_fixed(const void* expected, const void* got, bool is_signed, int count, const char* label,
              int delta, bool write_files) {
  // The result is 0 when each difference is within delta and -1 at the first one beyond it. An
  // empty array counts as equal.
  if (count <= 0) return 0;
  // Widening to 64 bits keeps the subtraction exact: INT32_MAX against INT32_MIN differs by 2^32 -
  // 1, which an int could not hold.
  auto value = [is_signed](const void* p, int i) -> long long {
    return is_signed ? static_cast<long long>(static_cast<const S*>(p)[i])
                     : static_cast<long long>(static_cast<const U*>(p)[i]);
  };
  int mismatches = 0, first = -1, max_idx = -1;
  long long max_d = 0;
  for (int i = 0; i < count; ++i) {
    const long long e = value(expected, i), g = value(got, i);
    const long long d = e > g ? e - g : g - e;
    if (d == 0) continue;
    // Differences within delta are counted as well. With delta 1, 5 against 6 is noted and the
    // loop goes on, while 5 against 7 ends the comparison.
    ++mismatches;
    if (first < 0) first = i;
    if (d > max_d) {
      max_d = d;
      max_idx = i;
    }
    if (d > delta) {
      std::printf("%s     error      at index %d exp %d got %d\n", label, i, static_cast<int>(e),
                  static_cast<int>(g));
      // The first mismatch may be an earlier element that was still within delta, so it can differ
      // from the index printed above.
      std::printf("%s first mismatch at index %d exp %d got %d (delta %d)\n", label, first,
                  static_cast<int>(value(expected, first)), static_cast<int>(value(got, first)),
                  delta);
      // The loop stops at this element, so the count covers the array only up to here.
      std::printf("%s total mismatch count %d (delta %d) \n", label, mismatches, delta);
      std::fflush(stdout);
      // Both arrays go to files only when the data dumps are asked for
      // (QYCOMPILER_SAVE_ATOMIC_IO): a compile must not leave files in the
      // user's working directory on every mismatch.
      if (write_files && get_save_atomic_io_enable()) {
        FILE* out = std::fopen("out.dat", "w");
        FILE* ref = std::fopen("ref.dat", "w");
        // Writes one byte per element, which suits 8-bit data only; array_cmp_fix8b is the one
        // caller that asks for it. Either file may fail to open without stopping the other.
        for (int k = 0; k < count; ++k) {
          if (out) std::fprintf(out, "0x%02x\n", static_cast<const uint8_t*>(got)[k]);
          if (ref) std::fprintf(ref, "0x%02x\n", static_cast<const uint8_t*>(expected)[k]);
        }
        if (out) std::fclose(out);
        if (ref) std::fclose(ref);
      }
      return -1;
    }
  }
  // Reached when no difference exceeded delta: the mismatches are printed, yet the arrays still
  // pass.
  if (mismatches > 0) {
    std::printf("%s first mismatch at index %d exp %d got %d (delta %d)\n", label, first,
                static_cast<int>(value(expected, first)), static_cast<int>(value(got, first)),
                delta);
    std::printf("%s  max  mismatch at index %d exp %d got %d (delta %d)\n", label, max_idx,
                static_cast<int>(value(expected, max_idx)), static_cast<int>(value(got, max_idx)),
                delta);
    std::printf("%s total mismatch count %d (delta %d) \n", label, mismatches, delta);
    std::fflush(stdout);
  }
  return 0;
}

const char* source_path() {
  static char buf[256];
  return backend_assert_source_name(QY_ASSERT_SOURCE, buf, sizeof(buf));
}

}  // namespace

// Returns 0 for a match, -1 for differences and -2 for a NaN where a number was expected. A
// tolerance of 10000 or more selects a report-only mode: warnings are judged against 0.01 and do
// not fail the comparison, but an unexpected NaN still does.
extern "C" int array_cmp(const float* expected, const float* got, int count, const char* label,
                         float tolerance) {
  const bool never_fail = tolerance >= 10000.0f;
  const float tol = never_fail ? 0.01f : tolerance;
  int warnings = 0;
  for (int i = 0; i < count; ++i) {
    const float a = expected[i], b = got[i];
    // A NaN or an infinity matches only itself: the tolerance tests below
    // are false for such pairs and would let them pass. A NaN result for a
    // number has its own report below.
    if (!std::isfinite(a) || !std::isfinite(b)) {
      // The equality test lets infinities of the same sign match.
      if ((std::isnan(a) && std::isnan(b)) || a == b) continue;
      // An unexpected NaN falls through. The comparisons below are false for it, so it adds no
      // warning and reaches the NaN report at the end of the loop body.
      if (!std::isnan(b)) {
        std::printf("%s:%s(): %s non-finite warning at index %d exp %f got %f\n", source_path(),
                    "array_cmp", label, i, a, b);
        if (++warnings > 128 && !never_fail) return -1;
        continue;
      }
    }
    const float fa = std::fabs(a), fb = std::fabs(b);
    bool warned = false;
    // Above magnitude 1 the difference is taken relative to the smaller value, otherwise as it is.
    // With a tolerance of 0.01, 100 against 102 gives 0.02 and warns, while 0.5 against 0.505
    // differs by 0.005 and passes.
    if (std::max(fa, fb) > 1.0f) {
      const float lo = std::min(fa, fb);
      // A nearly zero partner would make the quotient blow up or divide by zero, so it warns
      // without dividing.
      if (lo < 1e-20f) {
        std::printf("%s:%s(): %s rel warning at index %d exp %.20f got %.20f\n", source_path(),
                    "array_cmp", label, i, a, b);
        warned = true;
      } else if (std::fabs(static_cast<double>(a) - static_cast<double>(b)) /
                     static_cast<double>(lo) >
                 tol) {
        std::printf(
            "%s:%s(): %s rel warning at index %d exp %.20f(0x%08X) got %.20f(0x%08X), diff=%.20f\n",
            source_path(), "array_cmp", label, i, a, float_bits(a), b, float_bits(b), a - b);
        warned = true;
      }
    } else if (std::fabs(a - b) > tol) {
      std::printf(
          "%s:%s(): %s abs warning at index %d exp %.20f(0x%08X) got %.20f(0x%08X), diff=%.20f\n",
          source_path(), "array_cmp", label, i, a, float_bits(a), b, float_bits(b), a - b);
      warned = true;
    }
    // Gives up at the 129th warning, counted together with the non-finite ones, to bound the
    // output. Report-only mode prints them all.
    if (warned && ++warnings > 128 && !never_fail) return -1;
    if (std::isnan(b) && !std::isnan(a)) {
      std::printf("There are nans in %s idx %d\n", label, i);
      std::printf("floating form exp %.10f got %.10f\n", a, b);
      std::printf("hex form exp %8.8x got %8.8x\n", float_bits(a), float_bits(b));
      return -2;
    }
  }
  // Even one warning fails the comparison outside report-only mode.
  return (never_fail || warnings == 0) ? 0 : -1;
}

extern "C" int array_cmp_fix8b(const void* expected, const void* got, int is_signed, int count,
                               const char* label, int delta) {
  return cmp_fixed<int8_t, uint8_t>(expected, got, is_signed != 0, count, label, delta, true);
}

extern "C" int array_cmp_fix16b(const void* expected, const void* got, int is_signed, int count,
                                const char* label, int delta) {
  return cmp_fixed<int16_t, uint16_t>(expected, got, is_signed != 0, count, label, delta, false);
}

extern "C" int array_cmp_int32(const int32_t* expected, const int32_t* got, int count,
                               const char* label, int delta) {
  // Both type arguments are int32_t, so the signedness flag makes no difference here.
  return cmp_fixed<int32_t, int32_t>(expected, got, true, count, label, delta, false);
}

// Writes one decimal value per line. If the file cannot be opened it returns silently. Elements
// are copied out with memcpy, so data needs no particular alignment.
extern "C" void save_data_to_file(const char* path, const void* data, int count, PREC prec,
                                  bool is_signed) {
  FILE* f = std::fopen(path, "w");
  if (f == nullptr) return;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  for (int i = 0; i < count; ++i) {
    switch (prec) {
      case FP32: {
        float v;
        std::memcpy(&v, p + 4 * i, 4);
        std::fprintf(f, "%f\n", v);
        break;
      }
      case FP16: {
        uint16_t h;
        std::memcpy(&h, p + 2 * i, 2);
        const uint32_t bits = half_number::fp16_ieee_widen(h);
        float v;
        std::memcpy(&v, &bits, 4);
        std::fprintf(f, "%f\n", v);
        break;
      }
      case BFP16: {
        uint16_t h;
        std::memcpy(&h, p + 2 * i, 2);
        // BFP16 is the upper half of an FP32, so a shift widens it exactly: 0x3F80 becomes
        // 0x3F800000, which is 1.0.
        const uint32_t bits = static_cast<uint32_t>(h) << 16;
        float v;
        std::memcpy(&v, &bits, 4);
        std::fprintf(f, "%f\n", v);
        break;
      }
      // INT32 is printed as signed whatever is_signed says.
      case INT32: {
        int32_t v;
        std::memcpy(&v, p + 4 * i, 4);
        std::fprintf(f, "%d\n", v);
        break;
      }
      case INT16: {
        uint16_t v;
        std::memcpy(&v, p + 2 * i, 2);
        std::fprintf(f, "%d\n",
                     is_signed ? static_cast<int>(static_cast<int16_t>(v)) : static_cast<int>(v));
        break;
      }
      case INT8: {
        const uint8_t v = p[i];
        std::fprintf(f, "%d\n",
                     is_signed ? static_cast<int>(static_cast<int8_t>(v)) : static_cast<int>(v));
        break;
      }
      // Other precisions produce an empty file.
      default:
        break;
    }
  }
  std::fclose(f);
}

// Integer codes come in pairs, even for signed and odd for unsigned, so unsigned INT16 gives 3.
// The float codes ignore is_signed, and 9 stands for any other precision.
extern "C" int get_dtype(PREC prec, int is_signed) {
  switch (prec) {
    case INT8:
      return is_signed ? 0 : 1;
    case INT16:
      return is_signed ? 2 : 3;
    case INT32:
      return is_signed ? 4 : 5;
    case FP16:
      return 6;
    case BFP16:
      return 7;
    case FP32:
      return 8;
    default:
      return 9;
  }
}
