/*
 * Sums a small set of floats as an adder tree does: the inputs are aligned to the largest
 * exponent, added as integers and rounded once at the end. float_addtree sorts out special values
 * and does the aligned addition, then float_addtree_finish turns the integer sum and that exponent
 * back into a float. Alignment drops low bits, so the result may differ from adding floats one by
 * one, but it does not depend on the order of the inputs.
 */
#include "cmodel_addtree.h"

#include <cstdint>
#include <cstring>

#include "backend_assert.h"

namespace {

inline uint32_t bits_of(float f) {
  uint32_t b;
  std::memcpy(&b, &f, sizeof(b));
  return b;
}

inline float float_of(uint32_t b) {
  float f;
  std::memcpy(&f, &b, sizeof(f));
  return f;
}

}  // namespace

extern "C" float float_addtree(const float* values, int count) {
  // The tree has 32 inputs; more would read past the copy below.
  QY_CHECK_ALWAYS(count >= 0 && count <= FLOAT_ADDTREE_MAX_NUM,
                  "float_addtree sums at most %d values, got %d", FLOAT_ADDTREE_MAX_NUM, count);
  uint32_t v[FLOAT_ADDTREE_MAX_NUM];
  bool has_nan = false, has_pos_inf = false, has_neg_inf = false;
  uint32_t emax = 0;
  for (int i = 0; i < count; ++i) {
    uint32_t b = bits_of(values[i]);
    const uint32_t e = (b >> 23) & 0xFF;
    if (e == 0) b &= 0x80000000u;  // denormals enter the tree as signed zeros
    if (e == 0xFF) {
      if ((b & 0x7FFFFF) != 0)
        has_nan = true;
      else if (b >> 31)
        has_neg_inf = true;
      else
        has_pos_inf = true;
    }
    if (e > emax) emax = e;
    v[i] = b;
  }
  // An emax of zero means that the list is empty or holds only zeros and denormals.
  if (has_pos_inf || has_neg_inf || has_nan || emax == 0)
    return float_addtree_finish(0, emax, has_nan, has_pos_inf, has_neg_inf);
  // Fixed point with one guard bit; at most 32 x 2^25, so 32 bits suffice.
  int32_t sum = 0;
  for (int i = 0; i < count; ++i) {
    const uint32_t e = (v[i] >> 23) & 0xFF;
    if (e == 0) continue;
    const uint32_t shift = emax - e;
    // The significand with its guard bit has 25 bits, so larger shifts leave nothing, and the test
    // also keeps the shift count below 32. Truncating before the sign is applied rounds toward
    // zero.
    const int32_t m =
        shift > 25 ? 0 : static_cast<int32_t>((((v[i] & 0x7FFFFF) + (1u << 23)) << 1) >> shift);
    sum += (v[i] >> 31) ? -m : m;
  }
  return float_addtree_finish(sum, emax, false, false, false);
}

float float_addtree_finish(int32_t sum, uint32_t emax, bool has_nan, bool has_pos_inf,
                           bool has_neg_inf) {
  // A lone kind of infinity wins even over a NaN input; both kinds together give NaN.
  if (has_pos_inf && !has_neg_inf) return float_of(0x7F800000u);
  if (has_neg_inf && !has_pos_inf) return float_of(0xFF800000u);
  if (has_pos_inf || has_nan) return float_of(0xFFC00000u);
  if (emax == 0 || sum == 0) return 0.0f;
  const uint32_t sign = sum < 0 ? 0x80000000u : 0u;
  uint32_t mag = sum < 0 ? 0u - static_cast<uint32_t>(sum) : static_cast<uint32_t>(sum);
  const int p = 31 - __builtin_clz(mag);  // mag is not zero
  // For 1.0 + 0.5 the sum is 2^24 + 2^23 with emax 127, so p = 24 and exp = 127; dropping one bit
  // leaves 0xC00000, which is 1.5.
  int exp = p + static_cast<int>(emax) - 24;
  uint32_t frac;
  if (p <= 23) {
    // Results below the normal range become signed zeros. The other branch needs no such test,
    // because p >= 24 keeps exp at emax or above.
    if (exp <= 0) return float_of(sign);
    frac = mag << (23 - p);
  } else {
    const int drop = p - 23;
    const uint32_t rest = mag & ((1u << drop) - 1u), half = 1u << (drop - 1);
    frac = mag >> drop;
    // Rounds to nearest, with ties going to the even significand.
    if (rest > half || (rest == half && (frac & 1u) != 0)) ++frac;
    if (frac >> 24) {  // carry out of the 24-bit significand
      frac >>= 1;
      ++exp;
    }
  }
  if (exp > 254) return float_of(sign | 0x7F800000u);
  return float_of(sign | (static_cast<uint32_t>(exp) << 23) | (frac & 0x7FFFFFu));
}
