// The vectorised 16-bit widening and narrowing of the convolution core
// against the scalar conversions the reference core calls element by
// element: every 16-bit pattern, and binary32 values of every exponent with
// the mantissas where rounding turns (ties, one either side, carries into
// the next binade, the half subnormals' shifts), NaNs with payloads.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "cmodel_memory.h"
#include "cmodel_number.h"
#include "mac_kernels.h"

namespace {

// Each instruction-set build this host can run, with and without the C
// model's denormal mode.
void for_each_convert_build(const std::function<void(const char*)>& check) {
  const bool has_avx2 = mac_kernels_use_avx2();
  for (int ftz = 0; ftz < 2; ++ftz) {
    std::unique_ptr<cmodel_fp_mode_guard> mode(ftz ? new cmodel_fp_mode_guard : nullptr);
    check(ftz ? "ftz, best build" : "best build");
    if (!has_avx2) continue;
    set_mac_kernels_avx2_allowed(false);
    check(ftz ? "ftz, baseline build" : "baseline build");
    set_mac_kernels_avx2_allowed(true);
  }
}

uint32_t float_bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

TEST(HalfConvertKernels, WideningMatchesTheScalarConversionOnEveryPattern) {
  // One element more than 65536 and a start off the vector grid: both the
  // vector body and the tail see every pattern.
  std::vector<uint16_t> all(65537);
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint16_t>(i + 65535);
  for_each_convert_build([&](const char* what) {
    for (const bool is_bf16 : {false, true}) {
      for (const size_t start : {size_t{0}, size_t{1}}) {
        const int64_t n = static_cast<int64_t>(all.size() - start);
        std::vector<float> got(static_cast<size_t>(n));
        widen_16bit(all.data() + start, n, is_bf16, got.data());
        int shown = 0;
        for (int64_t i = 0; i < n && shown < 5; ++i) {
          const uint16_t h = all[start + static_cast<size_t>(i)];
          const uint32_t want =
              is_bf16 ? bf16_to_fp32(bf16{h}).bits : fp16_to_fp32(fp16{h}).bits;
          if (want != float_bits(got[static_cast<size_t>(i)])) {
            ++shown;
            ADD_FAILURE() << what << (is_bf16 ? " bf16" : " fp16") << " pattern 0x" << std::hex
                          << h << ": scalar 0x" << want << ", vector 0x"
                          << float_bits(got[static_cast<size_t>(i)]);
          }
        }
      }
    }
  });
}

// Binary32 patterns of all 512 signs and exponents: mantissas with every
// low-bit tie pattern (bit k-1 alone, with one below, one less), all ones,
// and random ones.
std::vector<uint32_t> narrowing_inputs() {
  std::vector<uint32_t> mant = {0, 1, 0x7FFFFFu, 0x400000u, 0x3FFFFFu, 0x7FE000u, 0x7FF000u,
                                0x7FEFFFu, 0x7FF001u};
  for (int k = 1; k <= 23; ++k) {
    const uint32_t tie = 1u << (k - 1);
    for (const uint32_t low : {tie, tie - 1, tie + 1, (1u << k) - 1})
      for (const uint32_t high : {0u, 1u << k, 3u << k, 0x7FFFFFu & ~((1u << k) - 1)})
        mant.push_back((high | low) & 0x7FFFFFu);
  }
  std::mt19937 rng(93);
  for (int i = 0; i < 300; ++i) mant.push_back(rng() & 0x7FFFFFu);
  std::vector<uint32_t> out;
  for (uint32_t se = 0; se < 512; ++se)
    for (const uint32_t m : mant) out.push_back(se << 23 | m);
  // Exactly halfway past the largest half, beside it, and the largest half.
  for (const uint32_t b : {0x477FF000u, 0x477FEFFFu, 0x477FE000u, 0xC77FF000u}) out.push_back(b);
  return out;
}

TEST(HalfConvertKernels, NarrowingMatchesTheScalarConversion) {
  const std::vector<uint32_t> bits = narrowing_inputs();
  std::vector<float> src(bits.size());
  std::memcpy(src.data(), bits.data(), bits.size() * 4);
  for_each_convert_build([&](const char* what) {
    for (const bool is_bf16 : {false, true}) {
      // Odd count: the scalar tail runs too.
      const int64_t n = static_cast<int64_t>(src.size()) - 3;
      std::vector<uint16_t> got(src.size(), 0xABCDu);
      (is_bf16 ? narrow_bf16 : narrow_fp16)(src.data(), n, got.data());
      int shown = 0;
      for (int64_t i = 0; i < n && shown < 5; ++i) {
        fp32 x;
        x.bits = bits[static_cast<size_t>(i)];
        const uint16_t want = is_bf16 ? fp32_to_bf16(x).bits : fp32_to_fp16(x).bits;
        if (want != got[static_cast<size_t>(i)]) {
          ++shown;
          ADD_FAILURE() << what << (is_bf16 ? " bf16" : " fp16") << " from 0x" << std::hex
                        << x.bits << ": scalar 0x" << want << ", vector 0x"
                        << got[static_cast<size_t>(i)];
        }
      }
      for (size_t i = static_cast<size_t>(n); i < got.size(); ++i)
        EXPECT_EQ(0xABCDu, got[i]) << what << ": wrote past the count";
    }
  });
}

}  // namespace
