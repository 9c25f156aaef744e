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

#include "cmodel_addtree.h"
#include "cmodel_memory.h"
#include "chip_number.h"
#include "mac_kernels.h"

namespace {

// Each instruction-set build this host can run (the AVX-512 trees, the
// AVX2 kernels, the baseline ones), with and without the C model's
// denormal mode.
void for_each_convert_build(const std::function<void(const char*)>& check) {
  const bool has_avx2 = mac_kernels_use_avx2(), has_avx512 = mac_kernels_use_avx512();
  for (int ftz = 0; ftz < 2; ++ftz) {
    std::unique_ptr<cmodel_fp_mode_guard> mode(ftz ? new cmodel_fp_mode_guard : nullptr);
    check(ftz ? "ftz, best build" : "best build");
    if (has_avx512) {
      set_mac_kernels_avx512_allowed(false);
      check(ftz ? "ftz, AVX2 build" : "AVX2 build");
      set_mac_kernels_avx512_allowed(true);
    }
    if (!has_avx2) continue;
    set_mac_kernels_avx2_allowed(false);
    check(ftz ? "ftz, baseline build" : "baseline build");
    set_mac_kernels_avx2_allowed(true);
  }
}

uint32_t convert_bits_of(float f) {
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
          if (want != convert_bits_of(got[static_cast<size_t>(i)])) {
            ++shown;
            ADD_FAILURE() << what << (is_bf16 ? " bf16" : " fp16") << " pattern 0x" << std::hex
                          << h << ": scalar 0x" << want << ", vector 0x"
                          << convert_bits_of(got[static_cast<size_t>(i)]);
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

// The vectorised trees' last step (the rounding of the exact sum and the
// exponent's limits) against float_addtree tree by tree: for every largest
// exponent 1..254, operands up to 27 binades below it with short or full
// significands, of mixed signs, so that the sums take every length, tie,
// carry into the next binade, overflow, cancel to zero and fall below the
// normals. Each output is one tree onto -0.0, which leaves its bits as they are.
TEST(HalfConvertKernels, TreeSumsRoundLikeTheScalarTreeAtEveryExponent) {
  std::mt19937 rng(254);
  const int ic = 6, n_rows = 254, n_cols = 19;
  std::vector<float> rows(n_rows * ic), cols(n_cols * 32, 0.0f);
  for (int r = 0; r < n_rows; ++r) {
    const uint32_t emax = static_cast<uint32_t>(r) + 1;
    for (int t = 0; t < ic; ++t) {
      const uint32_t d = t == 0 ? 0 : rng() % 28;
      const uint32_t e = emax > d ? emax - d : 0;
      const uint32_t low = (1u << (rng() % 24)) - 1;
      const uint32_t b = (rng() & 1u) << 31 | e << 23 | (rng() & 0x7FFFFFu & ~low);
      std::memcpy(&rows[r * ic + t], &b, 4);
    }
  }
  for (int c = 0; c < n_cols; ++c)
    for (int t = 0; t < ic; ++t) cols[c * 32 + t] = rng() % 3 ? 1.0f : -1.0f;
  for_each_convert_build([&](const char* what) {
    std::vector<float> acc(n_cols * n_rows, -0.0f);
    tree_mac(rows.data(), n_rows, cols.data(), n_cols, ic, 1, acc.data());
    int shown = 0;
    for (int c = 0; c < n_cols && shown < 5; ++c)
      for (int r = 0; r < n_rows && shown < 5; ++r) {
        float vals[32];
        for (int t = 0; t < ic; ++t) vals[t] = rows[r * ic + t] * cols[c * 32 + t];
        const float tree = float_addtree(vals, ic);
        const float want = fp32_add_ordered(-0.0f, tree);
        if (convert_bits_of(want) != convert_bits_of(acc[c * n_rows + r])) {
          ++shown;
          ADD_FAILURE() << what << " largest exponent " << r + 1 << " column " << c
                        << ": scalar 0x" << std::hex << convert_bits_of(want) << ", vector 0x"
                        << convert_bits_of(acc[c * n_rows + r]);
        }
      }
  });
}

}  // namespace
