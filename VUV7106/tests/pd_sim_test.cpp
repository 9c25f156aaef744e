// Pooling, depthwise and ROI commands run on the C model, against an
// independent numpy model of the cores and PyTorch's pooling and grouped
// convolution; the cores' own corner cases by hand.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "atomic_pooling_depthwise.h"
#include "atomic_pooling_depthwise_gen_cmd.h"
#include "bdc_cmd_fields.h"
#include "cmodel_common.h"
#include "cmodel_memory.h"
#include "cmodel_field_maps.h"
#include "cmodel_simulators.h"
#include "conv_mm_test_util.h"
#include "conv_oracle_py.h"
#include "mac_kernels.h"
#include "pd_oracle_py.h"
#include "check/narrow_engine.h"

namespace {

// ---------------------------------------------------------------- cores

uint32_t f32(float v) {
  uint32_t b;
  std::memcpy(&b, &v, 4);
  return b;
}

DataUnion du(uint32_t bits) {
  DataUnion d;
  d.u32 = bits;
  return d;
}

std::vector<uint32_t> pool_f32(const std::vector<uint32_t>& win, uint32_t k, bool avg) {
  std::vector<uint32_t> out(1);
  pooling_core_float(win.data(), out.data(), du(k), 1, 1, 1, static_cast<int>(win.size()), FP32,
                     avg);
  return out;
}

TEST(PoolingCoreFloat, TwoAccumulatorsMaxAndNan) {
  const uint32_t nan = 0x7fc00000u, mz = 0x80000000u;
  // (0.25 + 0.75) + (0.5 + 1.0)
  EXPECT_EQ(f32(2.5f), pool_f32({f32(1), f32(2), f32(3), f32(4)}, f32(0.25f), true)[0]);
  EXPECT_EQ(mz, pool_f32({mz, mz, mz, mz}, f32(1), true)[0]);
  EXPECT_EQ(f32(3), pool_f32({nan, f32(3), f32(1)}, 0, false)[0]);
  EXPECT_EQ(nan, pool_f32({f32(3), f32(1), nan}, 0, false)[0]);
  EXPECT_EQ(mz, pool_f32({0u, mz}, 0, false)[0]) << "equal values keep the later pattern";

  // 4096 FP16 ones: each accumulator reaches 2048 exactly.
  std::vector<uint16_t> ones(64 * 64, 0x3c00);
  uint16_t out = 0;
  pooling_core_float(ones.data(), &out, du(0x12343c00), 1, 1, 64, 64, FP16, true);
  EXPECT_EQ(0x6c00, out);
}

// Many FP32 windows at once (a softmax's rows) give each window what it gives
// alone, step for step: NaN payloads of the elements and of the multiplier,
// signed zeros, denormals, infinities and overflow, every window length up
// to a few groups of four and a tail of windows.
TEST(PoolingCoreFloat, Fp32WindowsTogetherEqualEachAlone) {
  const std::vector<uint32_t> edges = {
      0x7fc00000u, 0xffc00001u, 0x7f800001u, 0x7fa00000u, 0x7f800000u, 0xff800000u,
      0x00000000u, 0x80000000u, 0x00000001u, 0x807fffffu, 0x00800000u, 0x7f7fffffu,
      0xff7fffffu, 0x3f800000u, 0xbf800000u, 0x3f800001u, 0x4b000000u, 0x33800000u};
  std::mt19937 rng(17);
  const uint32_t mults[] = {f32(1.0f / 3), 0x7fc00123u, 0x80000000u, 0x00000005u, f32(1e30f)};
  for (int K : {1, 2, 3, 4, 5, 7, 8, 13, 1500}) {
    for (int P : {4, 5, 11}) {
      std::vector<uint32_t> win(static_cast<size_t>(P) * K);
      for (uint32_t& x : win) {
        const uint32_t r = rng();
        x = r % 4 == 0 ? edges[rng() % edges.size()] : f32(static_cast<float>(r % 2001) - 1000);
      }
      for (bool avg : {false, true})
        for (uint32_t k : mults) {
          std::vector<uint32_t> out(P, 0xdeadbeefu);
          pooling_core_float(win.data(), out.data(), du(k), 1, P, 1, K, FP32, avg);
          for (int p = 0; p < P; ++p) {
            uint32_t alone = 0xdeadbeefu;
            pooling_core_float(win.data() + static_cast<size_t>(p) * K, &alone, du(k), 1, 1, 1, K,
                               FP32, avg);
            ASSERT_EQ(alone, out[p]) << "K " << K << " P " << P << " avg " << avg << " k 0x"
                                     << std::hex << k << " window " << std::dec << p;
          }
        }
    }
  }
}

// A 16-bit code for the cores' tests: one in `one_in` a special code (zeros
// of both signs, subnormals, infinities, NaNs of any sign and payload, the
// largest finite values; for BF16 codes whose products fall near the
// smallest normal), else a normal of either sign within 8 binades of 1.
uint16_t draw_16bit(std::mt19937& rng, bool bf16, uint32_t one_in) {
  static const std::vector<uint16_t> bf16_specials = {0x0000, 0x8000, 0x0001, 0x807f, 0x7f80,
                                                      0xff80, 0x7fc0, 0xffa1, 0x7fff, 0x7f7f,
                                                      0xff7f, 0x0080, 0x00fe, 0x3f01};
  static const std::vector<uint16_t> fp16_specials = {0x0000, 0x8000, 0x0001, 0x83ff,
                                                      0x7c00, 0xfc00, 0x7e00, 0xfd01,
                                                      0x7fff, 0x7bff, 0xfbff, 0x0400};
  const std::vector<uint16_t>& specials = bf16 ? bf16_specials : fp16_specials;
  if (rng() % one_in == 0) return specials[rng() % specials.size()];
  const uint32_t mid = bf16 ? 127 : 15, man = bf16 ? 7 : 10;
  const uint32_t e = mid + rng() % 17 - 8;
  return static_cast<uint16_t>(((rng() & 1u) << 15) | (e << man) | (rng() & ((1u << man) - 1)));
}

// The 16-bit windows go four at a time: each gives what it gives alone
// (one window takes the element loop), for maxima and averages, window
// lengths 1 to 300, a tail of windows, elements mixing a wide band of
// normals with every special code (NaNs of both signs and any payload,
// infinities, signed zeros, subnormals, the largest finite values, whose
// sums overflow; for BF16 products near the smallest normal), and
// multipliers that are NaN, zero, subnormal or large.
TEST(PoolingCoreFloat, SixteenBitWindowsTogetherEqualEachAlone) {
  std::mt19937 rng(2027);
  for (PREC prec : {FP16, BFP16}) {
    const bool bf16 = prec == BFP16;
    const std::vector<uint32_t> mults =
        bf16 ? std::vector<uint32_t>{0x3eab, 0x7fc1, 0x8000, 0x0005, 0x7f00, 0x00fe}
             : std::vector<uint32_t>{0x3555, 0x7e01, 0x8000, 0x0003, 0x7800, 0x3c00};
    auto draw = [&]() { return draw_16bit(rng, bf16, 6); };
    // Windows of few values too: a maximum over equal values of other codes
    // (zeros of both signs) keeps the later one.
    const std::vector<uint16_t> few = bf16 ? std::vector<uint16_t>{0x0000, 0x8000, 0x3f80, 0xff7f}
                                           : std::vector<uint16_t>{0x0000, 0x8000, 0x3c00, 0xfbff};
    int mismatched = 0;
    for (int K : {1, 7, 17, 65, 300})
      for (int P : {4, 5, 11, 12}) {
        std::vector<uint16_t> win(static_cast<size_t>(P) * K);
        for (uint16_t& v : win) v = P == 12 ? few[rng() % few.size()] : draw();
        for (bool avg : {false, true})
          for (uint32_t k : mults) {
            std::vector<uint16_t> out(static_cast<size_t>(P), 0x1234);
            pooling_core_float(win.data(), out.data(), du(0xabcd0000u | k), 1, P, 1, K, prec, avg);
            for (int p = 0; p < P; ++p) {
              uint16_t alone = 0x1234;
              pooling_core_float(win.data() + static_cast<size_t>(p) * K, &alone,
                                 du(0xabcd0000u | k), 1, 1, 1, K, prec, avg);
              if (alone != out[p] && ++mismatched <= 5)
                ADD_FAILURE() << (bf16 ? "BF16" : "FP16") << " K " << K << " P " << P << " avg "
                              << avg << " k 0x" << std::hex << k << " window " << std::dec << p
                              << ": together 0x" << std::hex << out[p] << ", alone 0x" << alone;
            }
          }
      }
    EXPECT_EQ(mismatched, 0);
  }
}

// Under the chip's floating-point mode (flush to zero) a BF16 step whose
// binary32 result is a denormal becomes a zero before it is narrowed; the
// element loop still rounds it by its binary64 value, so a product just
// below the smallest normal rounds up to it. Windows four at a time give
// each window what it gives alone: 1.984375 x 2^-64 times 1.0078125 x
// 2^-63 is 1.99988 x 2^-127, of either sign, beside products that flush.
TEST(PoolingCoreFloat, Bf16StepsTheModeFlushesRoundAsTheElementLoop) {
  cmodel_fp_mode_guard mode;
  const std::vector<uint16_t> win = {0x1ffe, 0x9ffe, 0x1f00, 0x1ffe, 0x9ffe, 0x3f80, 0x1ffe};
  const uint16_t k = 0x2001;
  const int P = static_cast<int>(win.size());
  for (bool depthwise : {false, true}) {
    std::vector<uint16_t> out(win.size(), 0x1234);
    if (depthwise)
      depthwise_core_float(win.data(), &k, out.data(), false, nullptr, 1, P, 1, 1, BFP16);
    else
      pooling_core_float(win.data(), out.data(), du(k), 1, P, 1, 1, BFP16, true);
    for (int p = 0; p < P; ++p) {
      uint16_t alone = 0x1234;
      if (depthwise)
        depthwise_core_float(&win[p], &k, &alone, false, nullptr, 1, 1, 1, 1, BFP16);
      else
        pooling_core_float(&win[p], &alone, du(k), 1, 1, 1, 1, BFP16, true);
      EXPECT_EQ(alone, out[p]) << (depthwise ? "depthwise" : "average") << " window " << p
                               << std::hex << " 0x" << win[p];
    }
    EXPECT_EQ(out[0], 0x0080) << (depthwise ? "depthwise" : "average");
    EXPECT_EQ(out[1], 0x8080) << (depthwise ? "depthwise" : "average");
  }
}

TEST(PoolingCoreFloat, Bf16ProductNearSmallestNormal) {
  // One product through a 1x1 average window: (-0 + t) + -0.
  const struct {
    uint16_t a, k, want;
  } cases[] = {{0x3f01, 0x00fe, 0x0080}, {0x3f00, 0x0080, 0x0000}, {0xbf01, 0x00fe, 0x8080}};
  for (const auto& c : cases) {
    uint16_t out = 0;
    pooling_core_float(&c.a, &out, du(c.k), 1, 1, 1, 1, BFP16, true);
    EXPECT_EQ(c.want, out) << std::hex << c.a << " x " << c.k;
  }
}

TEST(PoolingCoreQuant, ShiftAndBounds) {
  const std::vector<uint8_t> w(4, 0x80);  // -128 signed
  struct {
    PREC op;
    uint32_t want;
  } cases[] = {{INT8, 0x80}, {INT16, 0x8080}, {INT32, 0xffff8080u}};  // -128, -32640
  for (const auto& c : cases) {
    uint32_t out = 0;
    pooling_core_quant(w.data(), &out, du(0xff), c.op, 1, 1, 2, 2, 2, true, false, ROUND_HALF_UP,
                       true, false);
    EXPECT_EQ(c.want, out) << "out prec " << c.op;
  }
  const uint8_t uw[2] = {200, 10};
  uint8_t out = 0;
  pooling_core_quant(uw, &out, du(0), INT8, 1, 1, 1, 2, 0, false, false, ROUND_HALF_UP, false,
                     false);
  EXPECT_EQ(200, out) << "unsigned max keeps unsigned bounds";
}

TEST(DepthwiseCoreQuant, ReluAndBoundsByOperandSigns) {
  struct Case {
    const char* name;
    std::vector<uint8_t> win;
    std::vector<int32_t> ker;
    bool has_bias;
    int bias;
    bool isign, wsign, bsign, relu, raw16;
    PREC op;
    uint32_t want;
  };
  const Case cases[] = {
      // unsigned operands, relu: a sum wrapped past 2^31 is not zeroed, stores 255
      {"unsigned_wrapped",
       {1},
       {int32_t(0x80000005u)},
       false,
       0,
       false,
       false,
       false,
       true,
       false,
       INT8,
       255},
      {"signed_relu_neg", {0xfb}, {1}, true, 0, true, false, false, true, false, INT8, 0},
      {"signed_relu_300", {100}, {3}, true, 0, true, true, true, true, false, INT8, 255},
      {"signed_300_no_relu", {100}, {3}, true, 0, true, true, true, false, false, INT8, 127},
      {"raw16_70000", {100}, {700}, false, 0, false, false, false, false, true, INT16, 4464},
      {"signed_bias_negative", {2}, {3}, true, -10, false, false, true, false, false, INT8, 0xfc},
  };
  for (const Case& c : cases) {
    uint32_t out = 0;
    depthwise_core_quant(c.win.data(), c.ker.data(), &out, c.has_bias, c.bias, 1, 1, 1,
                         static_cast<int>(c.win.size()), 0, RM_HALF_TO_EVEN, c.op, c.isign, c.wsign,
                         c.bsign, c.relu, c.raw16);
    EXPECT_EQ(c.want, out) << c.name;
  }
}

TEST(DepthwiseCoreFloat, BiasDealtToFirstAccumulator) {
  // bias 1e8: A = 1e8 + t1, B = t0 + t2 keeps the small terms apart.
  const std::vector<uint32_t> win = {f32(3), f32(1e8f), f32(5)}, ker = {f32(1), f32(-1), f32(1)};
  const uint32_t bias = f32(1e8f);
  uint32_t out = 0;
  depthwise_core_float(win.data(), ker.data(), &out, true, &bias, 1, 1, 1, 3, FP32);
  EXPECT_EQ(f32(8), out);
  depthwise_core_float(win.data(), ker.data(), &out, false, nullptr, 1, 1, 1, 3, FP32);
  EXPECT_EQ(f32((3.0f + 5.0f) + -1e8f), out);
}

// A 16-bit code's value (FP16 by the FP16 library, BF16 as the upper half).
float widen_16bit(uint16_t h, bool bf16) {
  if (!bf16) return fp16_ieee_to_fp32_value(h);
  const uint32_t b = static_cast<uint32_t>(h) << 16;
  float f;
  std::memcpy(&f, &b, 4);
  return f;
}

// The result check's host model of the 16-bit depthwise engine
// (check/narrow_engine.h) against the core, bit for bit, on random
// 16-bit patterns over wide exponent ranges (so that products and sums
// overflow, go subnormal and cancel), kernels of 1 to 25 positions and
// both types; zero weights stand for padded positions.
TEST(DepthwiseCoreFloat, TheResultChecksModelIsBitEqual) {
  std::mt19937 rng(2027);
  for (PREC prec : {FP16, BFP16}) {
    const bool bf16 = prec == BFP16;
    auto widen = [&](uint16_t h) { return widen_16bit(h, bf16); };
    // Finite patterns with the exponent drawn from a band around `mid`.
    auto draw = [&](int mid, int spread) {
      for (;;) {
        const uint32_t sign = rng() & 1u, frac = rng() & (bf16 ? 0x7fu : 0x3ffu);
        const int e = mid + static_cast<int>(rng() % (2 * spread + 1)) - spread;
        const int top = bf16 ? 254 : 30;
        if (e < 0 || e > top) continue;
        return static_cast<uint16_t>((sign << 15) |
                                     (static_cast<uint32_t>(e) << (bf16 ? 7 : 10)) | frac);
      }
    };
    const int bias_e = bf16 ? 127 : 15;  // the exponent of 1
    for (int K : {1, 4, 9, 25}) {
      for (int band : {2, 8, bf16 ? 70 : 12}) {
        SCOPED_TRACE((bf16 ? "bf16 K " : "fp16 K ") + std::to_string(K) + " band " +
                     std::to_string(band));
        const int P = 400;
        std::vector<uint16_t> win(static_cast<size_t>(P * K)), ker(static_cast<size_t>(K));
        for (uint16_t& v : win) v = draw(bias_e, band);
        for (uint16_t& v : ker) v = rng() % 8 == 0 ? 0 : draw(bias_e, band);
        uint16_t bias = draw(bias_e, band);
        if (bf16 && K <= 4) {
          // Products just below the smallest normal (0.504 x 1.98 2^-126
          // rounds up to it, 0.5 x 1.98 2^-126 does not), either sign.
          std::fill(ker.begin(), ker.end(), static_cast<uint16_t>(0x00fe));
          bias = 0x8000;
          const uint16_t near[4] = {0x3f01, 0xbf01, 0x3f00, 0x3f02};
          for (int p = 0; p < 8; ++p)
            for (int j = 0; j < K; ++j) win[p * K + j] = near[(p + j) % 4];
        }
        std::vector<uint16_t> out(static_cast<size_t>(P));
        depthwise_core_float(win.data(), ker.data(), out.data(), true, &bias, 1, P, 1, K, prec);
        int mismatched = 0;
        for (int p = 0; p < P; ++p) {
          const float model = qycompiler::narrow_engine::depthwise_sum(
              widen(bias), K, [&](int64_t j) { return widen(win[p * K + j]); },
              [&](int64_t j) { return widen(ker[j]); }, bf16);
          const float chip = widen(out[p]);
          const bool same = (std::isnan(model) && std::isnan(chip)) || model == chip;
          if (!same && ++mismatched <= 3)
            ADD_FAILURE() << "position " << p << ": model " << model << " core " << chip;
        }
        EXPECT_EQ(mismatched, 0);
      }
    }
  }
}

// The 16-bit cores take their outputs four at a time: every count of
// outputs (the four-wide part and the rest), with and without a bias, held
// bit for bit to the check's model, the inputs mixing normals of a wide
// exponent band with every kind of special code (zeros of both signs,
// subnormals, infinities, NaNs of any sign and payload, the largest finite
// values; for BF16 products just below the smallest normal as well).
TEST(DepthwiseCoreFloat, SixteenBitOutputsOfEveryCountAndSpecialCodes) {
  std::mt19937 rng(4099);
  for (PREC prec : {FP16, BFP16}) {
    const bool bf16 = prec == BFP16;
    auto widen = [&](uint16_t h) { return widen_16bit(h, bf16); };
    auto code_of = [&](float v) -> uint16_t {
      if (std::isnan(v)) return 0x7fff;
      if (!bf16) return fp16_ieee_from_fp32_value(v);
      uint32_t b;
      std::memcpy(&b, &v, 4);
      return static_cast<uint16_t>(b >> 16);  // the model's values are of the type
    };
    auto draw = [&]() { return draw_16bit(rng, bf16, 16); };
    int mismatched = 0;
    for (int K : {1, 2, 7, 49})
      for (int P : {1, 2, 3, 4, 5, 7, 8, 9, 63, 65})
        for (bool has_bias : {false, true}) {
          std::vector<uint16_t> win(static_cast<size_t>(P * K)), ker(static_cast<size_t>(K));
          for (uint16_t& v : win) v = draw();
          for (uint16_t& v : ker) v = draw();
          const uint16_t bias = draw();
          std::vector<uint16_t> out(static_cast<size_t>(P), 0x1234);
          depthwise_core_float(win.data(), ker.data(), out.data(), has_bias, &bias, 1, P, 1, K,
                               prec);
          for (int p = 0; p < P; ++p) {
            const float model = qycompiler::narrow_engine::depthwise_sum(
                has_bias ? widen(bias) : 0.0f, K, [&](int64_t j) { return widen(win[p * K + j]); },
                [&](int64_t j) { return widen(ker[j]); }, bf16);
            const uint16_t want = code_of(model);
            if (out[p] != want && ++mismatched <= 5)
              ADD_FAILURE() << (bf16 ? "BF16" : "FP16") << " K " << K << " P " << P << " bias "
                            << has_bias << " position " << p << ": core 0x" << std::hex << out[p]
                            << " model 0x" << want;
          }
        }
    EXPECT_EQ(mismatched, 0);
  }
}

// `core(out)` in the host's mode or the chip's flush-to-zero mode, once
// into `lanes` (the cores' lanes) and once into `loop` (their element loop,
// the scalar-cores switch).
template <class Core>
void lanes_and_loop(bool chip_mode, std::vector<uint16_t>* lanes, std::vector<uint16_t>* loop,
                    const Core& core) {
  std::unique_ptr<cmodel_fp_mode_guard> mode;
  if (chip_mode) mode.reset(new cmodel_fp_mode_guard);
  core(lanes->data());
  set_cmodel_scalar_cores(true);
  core(loop->data());
  set_cmodel_scalar_cores(false);
}

// The 16-bit depthwise core takes its outputs eight, then four at a time:
// rows of every count around those blocks give the element loop's codes
// (the cores' scalar switch), with and without a bias, kernels of 1 to 49
// taps, operands of a wide band mixed with every special code (NaNs of
// either sign and any payload, infinities, signed zeros, subnormals, the
// largest finite values; BF16 rows of products and sums near the smallest
// normal; rows of signed zeros and subnormals alone, biases -0.0 too), in
// the host's own mode and in the chip's flush-to-zero mode.
TEST(DepthwiseCoreFloat, SixteenBitLanesMatchTheElementLoop) {
  std::mt19937 rng(8191);
  int mismatched = 0, rows = 0;
  for (bool chip_mode : {false, true})
    for (PREC prec : {FP16, BFP16}) {
      const bool bf16 = prec == BFP16;
      for (int K : {1, 9, 49})
        for (int P : {1, 3, 4, 5, 7, 8, 15, 16, 17, 63, 64, 65, 300})
          for (int kind = 0; kind < 4; ++kind) {
            const bool has_bias = kind % 2 == 1;
            std::vector<uint16_t> win(static_cast<size_t>(P * K)), ker(static_cast<size_t>(K));
            for (uint16_t& v : win) v = draw_16bit(rng, bf16, 5);
            for (uint16_t& v : ker) v = draw_16bit(rng, bf16, 5);
            uint16_t bias = draw_16bit(rng, bf16, 5);
            if (kind == 3) {
              // Zeros of both signs and the smallest subnormals (zeros too
              // once denormals count as zero): the signs of zero sums.
              const uint16_t zeros[4] = {0x0000, 0x8000, 0x0001, 0x8001};
              for (uint16_t& v : win) v = zeros[rng() % 4];
              for (uint16_t& v : ker) v = zeros[rng() % 4];
              bias = zeros[rng() % 2 + 1];
            } else if (bf16 && kind == 2) {
              // Products and sums just below the smallest normal, on either
              // side of the point where they round up to it, in every lane.
              const uint16_t near[5] = {0x3f01, 0xbf01, 0x3f00, 0x3f02, 0x8000};
              std::fill(ker.begin(), ker.end(), static_cast<uint16_t>(0x00fe));
              for (uint16_t& v : win) v = near[rng() % 5];
              bias = 0x8000;
            }
            std::vector<uint16_t> lanes(static_cast<size_t>(P), 0x1234), loop = lanes;
            lanes_and_loop(chip_mode, &lanes, &loop, [&](uint16_t* out) {
              depthwise_core_float(win.data(), ker.data(), out, has_bias, &bias, 1, P, 1, K, prec);
            });
            ++rows;
            for (int p = 0; p < P; ++p)
              if (lanes[p] != loop[p] && ++mismatched <= 5)
                ADD_FAILURE() << (bf16 ? "BF16" : "FP16") << (chip_mode ? " chip mode" : "")
                              << " K " << K << " P " << P << " bias " << has_bias << " output "
                              << p << ": lanes 0x" << std::hex << lanes[p] << " loop 0x"
                              << loop[p];
          }
    }
  EXPECT_EQ(mismatched, 0);
  EXPECT_EQ(rows, 2 * 2 * 3 * 13 * 4);
}

// The 16-bit pooling core takes its windows eight, then four at a time:
// rows of every count around those blocks give the element loop's codes
// (the cores' scalar switch) for maxima and averages, windows of 1 to 49
// values mixing a wide band with every special code (NaNs of either sign
// and any payload, infinities, signed zeros, subnormals, the largest
// finite values), windows of zeros and subnormals alone, BF16 products
// near the smallest normal, and multipliers that are NaN, -0, subnormal or
// large, in the host's own mode and in the chip's flush-to-zero mode.
TEST(PoolingCoreFloat, SixteenBitLanesMatchTheElementLoop) {
  std::mt19937 rng(4093);
  int mismatched = 0, rows = 0;
  for (bool chip_mode : {false, true})
    for (PREC prec : {FP16, BFP16}) {
      const bool bf16 = prec == BFP16;
      const std::vector<uint32_t> mults =
          bf16 ? std::vector<uint32_t>{0x3eab, 0x7fc1, 0x8000, 0x0005, 0x7f00, 0x00fe}
               : std::vector<uint32_t>{0x3555, 0x7e01, 0x8000, 0x0003, 0x7800, 0x3c00};
      for (int K : {1, 9, 49})
        for (int P : {1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 63, 64, 65})
          for (int kind = 0; kind < 3; ++kind) {
            std::vector<uint16_t> win(static_cast<size_t>(P * K));
            for (uint16_t& v : win) v = draw_16bit(rng, bf16, 5);
            if (kind == 1) {
              const uint16_t zeros[4] = {0x0000, 0x8000, 0x0001, 0x8001};
              for (uint16_t& v : win) v = zeros[rng() % 4];
            } else if (kind == 2 && bf16) {
              const uint16_t near[5] = {0x3f01, 0xbf01, 0x3f00, 0x3f02, 0x8000};
              for (uint16_t& v : win) v = near[rng() % 5];
            }
            for (bool avg : {false, true})
              for (uint32_t k : mults) {
                if (!avg && k != mults[0]) continue;  // a maximum takes no multiplier
                std::vector<uint16_t> lanes(static_cast<size_t>(P), 0x1234), loop = lanes;
                lanes_and_loop(chip_mode, &lanes, &loop, [&](uint16_t* out) {
                  pooling_core_float(win.data(), out, du(0xabcd0000u | k), 1, P, 1, K, prec, avg);
                });
                ++rows;
                for (int p = 0; p < P; ++p)
                  if (lanes[p] != loop[p] && ++mismatched <= 5)
                    ADD_FAILURE() << (bf16 ? "BF16" : "FP16") << (chip_mode ? " chip mode" : "")
                                  << " K " << K << " P " << P << " avg " << avg << " k 0x"
                                  << std::hex << k << " window " << std::dec << p << ": lanes 0x"
                                  << std::hex << lanes[p] << " loop 0x" << loop[p];
              }
          }
    }
  EXPECT_EQ(mismatched, 0);
  EXPECT_EQ(rows, 2 * 2 * 3 * 13 * 3 * 7);
}

TEST(PdCoreDeath, UnsupportedPrecision) {
  uint8_t w[1] = {0};
  uint32_t out = 0;
  EXPECT_EXIT(IN_CHILD(pooling_core_float(w, &out, du(0), 1, 1, 1, 1, INT16, false)),
              testing::ExitedWithCode(kAssertStatus),
              "ASSERT c_model/src/atomic_pooling_depthwise_core: pooling_core_float: 156: 0\n"
              "ASSERT info: none.");
  EXPECT_EXIT(IN_CHILD(pooling_core_quant(w, &out, du(0), FP16, 1, 1, 1, 1, 0, false, false,
                                          ROUND_HALF_UP, false, false)),
              testing::ExitedWithCode(kAssertStatus), "pooling_core_quant: 219: 0");
  const int32_t k = 1;
  EXPECT_EXIT(IN_CHILD(depthwise_core_quant(w, &k, &out, false, 0, 1, 1, 1, 1, 0, RM_UP, FP32,
                                            false, false, false, false, false)),
              testing::ExitedWithCode(kAssertStatus), "depthwise_core_quant: 376: 0");
  EXPECT_EXIT(IN_CHILD(depthwise_core_float(w, &k, &out, false, nullptr, 1, 1, 1, 1, INT8)),
              testing::ExitedWithCode(kAssertStatus), "depthwise_core_float: 413: 0");
  AssertSwitchOff off;
  out = 0x5a5a5a5a;
  pooling_core_float(w, &out, du(0), 1, 1, 1, 1, INT16, false);
  EXPECT_EQ(0x5a5a5a5au, out) << "with the switch off the position is not written";
}

// ---------------------------------------------------------------- commands

enum { MAXP = 0, AVGP = 1, DW = 2 };

struct PdCase {
  const char* name;
  int kind;
  bool roi;
  int ip, op;
  int n, c, h, w, kh, kw, sh, sw, ins_h, ins_w, dh, dw, pt, pb, pl, pr, mode;
  int pconst, kconst, has_bias, bconst, rotate, rshift, round_mode, isign, wsign, bsign, relu;
  int ow;  // ROI: number of regions
};

// clang-format off
const PdCase kPdCases[] = {
    // name                 kind  roi    ip     op     n  c   h  w  kh kw sh sw ih iw dh dw pt pb pl pr mode pc kc hb bc rot rs rm is ws bs relu ow
    {"max_fp32_pad",        MAXP, false, FP32,  FP32,  2, 3,  6, 7, 3, 3, 2, 2, 0, 0, 1, 1, 1, 1, 1, 1, 0,   1, 0, 0, 0, 0,  0, 0, 0, 0, 0, 0,   0},
    {"max_fp16_reflect_dil",MAXP, false, FP16,  FP16,  1, 4,  7, 6, 2, 3, 1, 2, 0, 0, 2, 1, 1, 2, 2, 1, 1,   0, 0, 0, 0, 0,  0, 0, 0, 0, 0, 0,   0},
    {"max_bf16_ins_circ",   MAXP, false, BFP16, BFP16, 1, 3,  4, 5, 3, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 3,   0, 0, 0, 0, 0,  0, 0, 0, 0, 0, 0,   0},
    {"max_int8_signed_70c", MAXP, false, INT8,  INT8,  1, 70, 5, 5, 3, 3, 1, 1, 0, 0, 1, 1, 1, 1, 1, 1, 0,   0, 0, 0, 0, 0,  0, 0, 1, 0, 0, 0,   0},
    {"max_int8_unsigned",   MAXP, false, INT8,  INT8,  2, 2,  5, 6, 2, 2, 2, 1, 1, 0, 1, 2, 0, 1, 1, 0, 2,   1, 0, 0, 0, 0,  0, 0, 0, 0, 0, 0,   0},
    {"avg_fp32",            AVGP, false, FP32,  FP32,  1, 3,  6, 6, 3, 3, 1, 1, 0, 0, 1, 1, 1, 1, 1, 1, 0,   1, 0, 0, 0, 0,  0, 0, 0, 0, 0, 0,   0},
    {"avg_fp16_big_window", AVGP, false, FP16,  FP16,  1, 2,  9, 9, 9, 8, 1, 1, 0, 0, 1, 1, 0, 0, 1, 0, 2,   0, 0, 0, 0, 0,  0, 0, 0, 0, 0, 0,   0},
    {"avg_bf16_stride_ins", AVGP, false, BFP16, BFP16, 2, 3,  5, 4, 2, 3, 2, 1, 1, 1, 1, 1, 2, 1, 0, 1, 1,   1, 0, 0, 0, 0,  0, 0, 0, 0, 0, 0,   0},
    {"avg_int8_s_int8",     AVGP, false, INT8,  INT8,  1, 3,  5, 5, 3, 3, 1, 1, 0, 0, 1, 1, 1, 1, 1, 1, 0,   0, 0, 0, 0, 0,  5, 0, 1, 0, 0, 0,   0},
    {"avg_int8_u_int16",    AVGP, false, INT8,  INT16, 1, 2,  6, 5, 3, 2, 2, 2, 0, 1, 2, 1, 1, 2, 2, 1, 1,   1, 0, 0, 0, 0,  0, 0, 0, 0, 0, 0,   0},
    {"avg_int8_s_int32",    AVGP, false, INT8,  INT32, 1, 2,  4, 4, 2, 2, 1, 1, 0, 0, 1, 1, 0, 0, 0, 0, 0,   1, 0, 0, 0, 0,  3, 0, 1, 0, 0, 0,   0},
    {"max_fp32_whole_row",  MAXP, false, FP32,  FP32,  2, 5,  1, 37,1, 37,1, 1, 0, 0, 1, 1, 0, 0, 0, 0, 0,   1, 0, 0, 0, 0,  0, 0, 0, 0, 0, 0,   0},
    {"avg_fp32_whole_70c",  AVGP, false, FP32,  FP32,  1, 70, 3, 5, 3, 5, 1, 1, 0, 0, 1, 1, 0, 0, 0, 0, 0,   1, 0, 0, 0, 0,  0, 0, 0, 0, 0, 0,   0},
    {"avg_fp16_whole",      AVGP, false, FP16,  FP16,  2, 3,  4, 6, 4, 6, 2, 1, 0, 0, 1, 1, 0, 0, 0, 0, 0,   0, 0, 0, 0, 0,  0, 0, 0, 0, 0, 0,   0},
    {"avg_int8_whole",      AVGP, false, INT8,  INT8,  1, 3,  5, 5, 5, 5, 1, 1, 0, 0, 1, 1, 0, 0, 0, 0, 0,   0, 0, 0, 0, 0,  5, 0, 1, 0, 0, 0,   0},
    {"dw_fp32_bias_rot",    DW,   false, FP32,  FP32,  2, 3,  6, 5, 3, 3, 1, 1, 0, 0, 1, 1, 1, 1, 1, 1, 0,   0, 0, 1, 0, 1,  0, 0, 0, 0, 0, 0,   0},
    {"dw_fp32_nobias_dil",  DW,   false, FP32,  FP32,  1, 4,  7, 7, 2, 3, 2, 1, 0, 0, 2, 2, 2, 1, 1, 2, 1,   1, 0, 0, 0, 0,  0, 0, 0, 0, 0, 0,   0},
    {"dw_fp16_const_ins",   DW,   false, FP16,  FP16,  1, 3,  4, 4, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0,   1, 1, 1, 1, 1,  0, 0, 0, 0, 0, 0,   0},
    {"dw_bf16_replicate",   DW,   false, BFP16, BFP16, 1, 35, 5, 6, 3, 2, 1, 2, 0, 0, 1, 1, 2, 2, 1, 1, 2,   0, 0, 1, 0, 0,  0, 0, 0, 0, 0, 0,   0},
    {"dw_int8_shift_even",  DW,   false, INT8,  INT8,  2, 3,  5, 5, 3, 3, 1, 1, 0, 0, 1, 1, 1, 1, 1, 1, 0,   1, 0, 1, 0, 1,  4, 0, 1, 1, 1, 0,   0},
    {"dw_int8_relu",        DW,   false, INT8,  INT8,  1, 4,  6, 6, 3, 3, 2, 2, 1, 0, 1, 2, 1, 1, 2, 2, 1,   0, 0, 1, 0, 0,  2, 5, 1, 0, 1, 1,   0},
    {"dw_int8_u_int16",     DW,   false, INT8,  INT16, 1, 2,  5, 4, 2, 2, 1, 1, 0, 0, 1, 1, 1, 0, 0, 1, 3,   1, 1, 0, 0, 0,  1, 2, 0, 0, 0, 0,   0},
    {"dw_int8_int32_bias_c",DW,   false, INT8,  INT32, 1, 3,  4, 4, 2, 2, 1, 1, 0, 0, 1, 1, 0, 0, 0, 0, 0,   1, 0, 1, 1, 0,  0, 0, 0, 1, 1, 0,   0},
    {"roi_max_fp32",        MAXP, true,  FP32,  FP32,  2, 3,  6, 7, 2, 3, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0,   0, 0, 0, 0, 0,  0, 0, 0, 0, 0, 0,   9},
    {"roi_max_int8_70",     MAXP, true,  INT8,  INT8,  1, 2,  5, 5, 2, 2, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0,   0, 0, 0, 0, 0,  0, 0, 1, 0, 0, 0,  70},
    {"roi_avg_int8_int16",  AVGP, true,  INT8,  INT16, 1, 3,  6, 6, 3, 3, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0,   0, 0, 0, 0, 0,  0, 0, 0, 0, 0, 0,  12},
    {"roi_avg_fp16",        AVGP, true,  FP16,  FP16,  1, 2,  5, 6, 2, 2, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0,   0, 0, 0, 0, 0,  0, 0, 0, 0, 0, 0,   8},
    {"roi_dw_int8_int32",   DW,   true,  INT8,  INT32, 1, 3,  5, 5, 2, 3, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0,   0, 0, 0, 0, 1,  0, 0, 1, 1, 0, 0,  10},
    {"roi_dw_bf16_const",   DW,   true,  BFP16, BFP16, 2, 2,  4, 5, 2, 2, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0,   0, 1, 0, 0, 0,  0, 0, 0, 0, 0, 0,   6},
};
// clang-format on

constexpr uint32_t kIn = 0x0, kOut = 0x10000, kWeight = 0x20000, kBias = 0x30000, kPadIns = 0x38000,
                   kRoi = 0x3c000;

int out_dim(int in, int ins, int p0, int p1, int d, int k, int s) {
  return ((ins + 1) * (in - 1) + p0 + p1 - d * (k - 1)) / s + 1;
}

// Constants in command words carry junk above the bits the precision uses.
uint32_t junk_const(int prec, uint32_t low, uint32_t f32bits) {
  if (prec == FP32) return f32bits;
  return prec == INT8 ? (0xabcd1200u | (low & 0xff)) : (0xabcd0000u | (low & 0xffff));
}

template <typename T>
std::vector<T> narrow_vec(const std::vector<uint32_t>& v) {
  return std::vector<T>(v.begin(), v.end());
}

void put(const std::vector<uint32_t>& v, int esz, int n, int c, int h, int w, uint32_t addr,
         int layout, int prec) {
  std::vector<uint8_t> bytes(v.size() * esz);
  for (size_t i = 0; i < v.size(); ++i) std::memcpy(&bytes[i * esz], &v[i], esz);
  set_local_mem_tensor_data(bytes.data(), 0, n, c, h, w, addr, layout, nullptr, prec, ~0ull, false,
                            false);
}

void write_elems(const OracleDir& dir, const std::string& name, const std::vector<uint32_t>& v,
                 int esz) {
  if (esz == 1)
    dir.write(name, narrow_vec<uint8_t>(v));
  else if (esz == 2)
    dir.write(name, narrow_vec<uint16_t>(v));
  else
    dir.write(name, v);
}

std::vector<uint32_t> run_pd_case(const PdCase& k, const OracleDir& dir, int index,
                                  std::mt19937& rng) {
  const std::string cd = "pd" + std::to_string(100 + index) + "/";
  mkdir(dir.path(cd).c_str(), 0755);
  const int esz = get_bytesize(static_cast<PREC>(k.ip));
  const int osz = get_bytesize(static_cast<PREC>(k.op));
  const int oh = k.roi ? 1 : out_dim(k.h, k.ins_h, k.pt, k.pb, k.dh, k.kh, k.sh);
  const int ow = k.roi ? k.ow : out_dim(k.w, k.ins_w, k.pl, k.pr, k.dw, k.kw, k.sw);
  std::uniform_real_distribution<float> unit(-2.0f, 2.0f);
  std::uniform_int_distribution<uint32_t> byte(0, 255);
  auto rand_elem = [&](int prec) { return prec == INT8 ? byte(rng) : raw_of(unit(rng), prec); };
  const uint32_t emask = esz == 4 ? 0xffffffffu : (1u << (8 * esz)) - 1;

  std::vector<uint32_t> input(static_cast<size_t>(k.n) * k.c * k.h * k.w);
  for (auto& v : input) v = rand_elem(k.ip);
  put(input, esz, k.n, k.c, k.h, k.w, kIn, 0, k.ip);

  const uint32_t pad_c = junk_const(k.ip, 0x81, f32(-0.75f)),
                 ins_c = junk_const(k.ip, 0x33, f32(0.5f));
  std::vector<uint32_t> pad_ins(static_cast<size_t>(k.c) * 2);
  for (int c = 0; c < k.c; ++c) {
    pad_ins[2 * c] = k.pconst ? (pad_c & emask) : rand_elem(k.ip);
    pad_ins[2 * c + 1] = k.pconst ? (ins_c & emask) : rand_elem(k.ip);
  }
  if (!k.pconst) put(pad_ins, esz, 1, k.c, 1, 2, kPadIns, 1, k.ip);

  // Kernel [c][kh][kw] (depthwise), the multiplier (average), fill (ROI).
  const uint32_t kconst = junk_const(k.ip, 0xfd, f32(0.375f));
  std::vector<uint32_t> kernel(static_cast<size_t>(k.c) * k.kh * k.kw);
  for (auto& v : kernel) v = k.kconst ? (kconst & emask) : rand_elem(k.ip);
  if (k.kind == DW && !k.kconst) put(kernel, esz, 1, k.c, k.kh, k.kw, kWeight, 1, k.ip);
  const uint32_t mult =
      k.ip == INT8 ? 0xabcd12c3u : junk_const(k.ip, raw_of(0.1f, k.ip), f32(0.1f));

  // Bias: INT32 for int8 input, else the input precision.
  std::vector<uint32_t> bias(k.c, 0);
  const uint32_t bconst =
      k.ip == INT8 ? 0xfffff000u : junk_const(k.ip, raw_of(0.25f, k.ip), f32(0.25f));
  std::uniform_int_distribution<int> b32(-5000, 5000);
  for (auto& v : bias) {
    if (!k.has_bias)
      v = 0;
    else if (k.bconst)
      v = k.ip == INT8 || k.ip == FP32 ? bconst : (bconst & 0xffff);
    else
      v = k.ip == INT8 ? static_cast<uint32_t>(b32(rng)) : rand_elem(k.ip);
  }
  if (k.kind == DW && k.has_bias && !k.bconst)
    put(bias, k.ip == INT8 ? 4 : esz, 1, k.c, 1, 1, kBias, 1, k.ip == INT8 ? INT32 : k.ip);

  // Regions: inside, past x1/y1, x0 > x1, and windows reaching past the plane.
  std::vector<uint16_t> regions(static_cast<size_t>(k.ow) * 4);
  std::uniform_int_distribution<int> rx(0, k.w + 1), ry(0, k.h + 1), extra(-1, 3);
  for (int j = 0; j < k.ow; ++j) {
    const int x0 = rx(rng), y0 = ry(rng);
    regions[4 * j] = static_cast<uint16_t>(x0);
    regions[4 * j + 1] = static_cast<uint16_t>(y0);
    regions[4 * j + 2] = static_cast<uint16_t>(j % 5 == 4 ? 0xffff : std::max(0, x0 + extra(rng)));
    regions[4 * j + 3] = static_cast<uint16_t>(j % 5 == 4 ? 0xffff : std::max(0, y0 + extra(rng)));
  }
  if (k.roi)
    set_local_mem_tensor_data(regions.data(), 0, 1, k.ow, 1, 4, kRoi, 1, nullptr, INT16, ~0ull,
                              false, false);
  const uint32_t fill = junk_const(k.ip, 0x7e, f32(-1.5f));

  cmd_id_node* node = create_cmd_id_node();
  const uint32_t pad_arg = k.pconst ? pad_c : kPadIns;
  const uint32_t w_arg = k.kconst ? kconst : kWeight;
  const uint32_t b_arg = k.bconst ? bconst : kBias;
  if (k.roi && k.kind == MAXP)
    atomic_roi_max_pooling_gen_cmd(kIn, kRoi, kOut, k.n, k.c, k.h, k.w, k.ow, k.kh, k.kw, fill,
                                   k.isign, k.ip, node);
  else if (k.roi && k.kind == AVGP)
    atomic_roi_avg_pooling_gen_cmd(kIn, kRoi, kOut, k.n, k.c, k.h, k.w, k.ow, k.kh, k.kw, mult,
                                   fill, k.isign, k.ip, k.op, node);
  else if (k.roi)
    atomic_roi_depthwise_gen_cmd(kIn, w_arg, kRoi, kOut, k.n, k.c, k.h, k.w, k.ow, k.kh, k.kw, fill,
                                 k.kconst, k.rotate, k.isign, k.wsign, k.ip, k.op, node);
  else if (k.kind == MAXP)
    atomic_max_pooling_gen_cmd(kIn, pad_arg, kOut, k.n, k.c, k.h, k.w, k.kh, k.kw, k.sh, k.sw,
                               k.ins_h, k.ins_w, k.dh, k.dw, k.pt, k.pb, k.pl, k.pr, k.pconst,
                               ins_c, k.isign, k.ip, k.mode, node);
  else if (k.kind == AVGP)
    atomic_avg_pooling_gen_cmd(kIn, pad_arg, kOut, k.n, k.c, k.h, k.w, k.kh, k.kw, k.sh, k.sw,
                               k.ins_h, k.ins_w, k.dh, k.dw, k.pt, k.pb, k.pl, k.pr, k.pconst, mult,
                               ins_c, k.rshift, k.isign, k.ip, k.op, k.mode, node);
  else
    atomic_depthwise_gen_cmd(kIn, w_arg, b_arg, pad_arg, kOut, k.n, k.c, k.h, k.w, k.kh, k.kw, k.sh,
                             k.sw, k.ins_h, k.ins_w, k.dh, k.dw, k.pt, k.pb, k.pl, k.pr, k.kconst,
                             k.bconst, k.pconst, ins_c, k.rotate, k.rshift, k.isign, k.wsign,
                             k.bsign, k.has_bias, k.relu, k.ip, k.op, k.mode, k.round_mode, node);
  destroy_cmd_id_node(node);

  const size_t count = static_cast<size_t>(k.n) * k.c * oh * ow;
  std::vector<uint8_t> bytes(count * osz);
  get_local_mem_tensor_data(bytes.data(), 0, k.n, k.c, oh, ow, kOut, 0, nullptr, k.op, false);
  std::vector<uint32_t> got(count, 0);
  for (size_t i = 0; i < count; ++i) std::memcpy(&got[i], &bytes[i * osz], osz);

  // int8 depthwise takes only the low byte of the insert value.
  char text[1024];
  std::snprintf(text, sizeof(text),
                "kind %d\nroi %d\ninput_prec %d\noutput_prec %d\nn %d\nc %d\nh %d\nw %d\nkh %d\n"
                "kw %d\nsh %d\nsw %d\nins_h %d\nins_w %d\ndh %d\ndw %d\npt %d\npb %d\npl %d\n"
                "pr %d\npad_mode %d\nkernel_rotate %d\nkernel_const %d\nhas_bias %d\nrshift %d\n"
                "round_mode %d\ninput_sign %d\nweight_sign %d\nbias_sign %d\nrelu %d\nmult %u\n"
                "fill %u\n",
                k.kind, k.roi, k.ip, k.op, k.n, k.c, k.h, k.w, k.kh, k.kw, k.sh, k.sw, k.ins_h,
                k.ins_w, k.dh, k.dw, k.pt, k.pb, k.pl, k.pr, k.mode, k.rotate, k.kconst, k.has_bias,
                k.rshift, k.round_mode, k.isign, k.wsign, k.bsign, k.relu, mult, fill & emask);
  dir.write_text(cd + "params.txt", text);
  write_elems(dir, cd + "input.bin", input, esz);
  write_elems(dir, cd + "padins.bin", pad_ins, esz);
  write_elems(dir, cd + "kernel.bin", kernel, esz);
  write_elems(dir, cd + "bias.bin", bias, k.ip == INT8 ? 4 : esz);
  dir.write(cd + "regions.bin", regions);
  return got;
}

float widen_elem(uint32_t bits, int prec) { return widen_out(bits, prec); }

TEST(PdSim, CommandsMatchNumpyModelAndTorch) {
  REQUIRE_NUMPY();
  ensure_cmodel();
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  std::mt19937 rng(20261217);
  const int count = static_cast<int>(sizeof(kPdCases) / sizeof(kPdCases[0]));
  std::vector<std::vector<uint32_t>> got;
  for (int i = 0; i < count; ++i) got.push_back(run_pd_case(kPdCases[i], dir, i, rng));
  ASSERT_TRUE(dir.run((std::string(kConvOracle) + kPdOracle).c_str())) << "the numpy model failed";

  const bool torch = python_torch_available();
  int torch_cases = 0;
  for (int i = 0; i < count; ++i) {
    const PdCase& k = kPdCases[i];
    const std::string cd = "pd" + std::to_string(100 + i) + "/";
    const std::vector<uint32_t> want = dir.read<uint32_t>(cd + "expected.bin");
    ASSERT_EQ(want.size(), got[i].size()) << k.name;
    int bad = 0;
    for (size_t e = 0; e < want.size() && bad < 5; ++e)
      if (want[e] != got[i][e]) {
        ++bad;
        ADD_FAILURE() << k.name << " element " << e << ": model 0x" << std::hex << want[e]
                      << ", C model 0x" << got[i][e];
      }
    const std::vector<double> ref = dir.read<double>(cd + "torch.bin");
    if (ref.empty()) continue;
    ++torch_cases;
    ASSERT_EQ(ref.size(), got[i].size()) << k.name;
    const double eps = k.ip == FP16 ? 4e-3 : k.ip == BFP16 ? 3e-2 : 1e-5;
    const double terms = k.kind == MAXP ? 0 : k.kh * k.kw + 1;
    for (size_t e = 0; e < ref.size(); ++e) {
      const double v = widen_elem(got[i][e], k.ip);
      EXPECT_NEAR(ref[e], v, eps * (std::fabs(ref[e]) + 1) * (terms + 1)) << k.name << " " << e;
    }
  }
  if (torch)
    EXPECT_GE(torch_cases, 6) << "PyTorch compared too few cases";
  else
    std::printf("PyTorch is not available for %s: only the numpy model ran\n", QY_TEST_PYTHON);
}

std::vector<uint32_t> pd_long_cmd(uint32_t eu, int input_prec) {
  std::vector<uint32_t> cmd(32, 0);
  set_reg_id_val(cmd.data(), bdc_long_reg(bdc_hdr::kFields[bdc_hdr::TASK]), 1);
  set_reg_id_val(cmd.data(), bdc_long_reg(bdc_hdr::kFields[bdc_hdr::EU_TYPE]), eu);
  set_reg_id_val(cmd.data(), bdc_long_reg(pd_f::kFields[pd_f::INPUT_PREC]),
                 static_cast<uint32_t>(input_prec));
  return cmd;
}

TEST(PdSimDeath, DispatchReaderAndPrecisionChecks) {
  ensure_cmodel();
  const struct {
    uint32_t eu;
    int prec;
    void (*sim)(int, const uint32_t*);
    const char* msg;
  } cases[] = {
      {3, FP32, atomic_pooling_depthwise,
       "ASSERT c_model/src/atomic_pooling_depthwise: atomic_pooling_depthwise: 30: 0\n"
       "ASSERT info: none."},
      {PD_MAX, INT16, atomic_pooling_depthwise,
       "c_model/src/atomic_pooling: atomic_pooling: 466: 0"},
      {PD_DEPTHWISE, FP32, atomic_pooling,
       "c_model/src/atomic_pooling: read_pool_reg: 86: eu_type == PD_AVG \\|\\| eu_type == PD_MAX"},
      {PD_MAX, FP32, atomic_depthwise,
       "c_model/src/atomic_depthwise: read_depthwise_reg: 99: eu_type == PD_DEPTHWISE \\|\\| "
       "eu_type == PD_DEPTHWISE_RELU"},
      {PD_DEPTHWISE_RELU, INT32, atomic_pooling_depthwise,
       "c_model/src/atomic_depthwise: atomic_depthwise: 561: 0"},
      {PD_AVG, FP32, atomic_roi_pooling,
       "c_model/src/atomic_roi_pooling: read_roi_pool_reg: 54: eu_type == PD_ROI_AVG \\|\\| "
       "eu_type == PD_ROI_MAX"},
      {PD_ROI_MAX, 7, atomic_pooling_depthwise,
       "c_model/src/atomic_roi_pooling: atomic_roi_pooling: 352: 0"},
      {PD_ROI_DEPTHWISE, INT16, atomic_pooling_depthwise,
       "c_model/src/atomic_roi_depthwise: atomic_roi_depthwise: 439: 0"},
  };
  for (const auto& c : cases) {
    const std::vector<uint32_t> cmd = pd_long_cmd(c.eu, c.prec);
    EXPECT_EXIT(IN_CHILD(c.sim(0, cmd.data())), testing::ExitedWithCode(kAssertStatus), c.msg)
        << "eu " << c.eu << " prec " << c.prec;
  }
  // With the switch off an unknown EU type or precision does nothing.
  AssertSwitchOff off;
  for (uint32_t eu : {3u, static_cast<uint32_t>(PD_MAX)}) {
    const std::vector<uint32_t> cmd = pd_long_cmd(eu, INT16);
    atomic_pooling_depthwise(0, cmd.data());
  }
}

// A hand-made command whose output extent disagrees with its geometry would
// overrun the window buffer: refused whatever the switch says.
TEST(PdSimDeath, GeometryMismatchIsRefused) {
  ensure_cmodel();
  std::vector<uint32_t> cmd = pd_long_cmd(PD_MAX, FP32);
  auto set = [&cmd](pd_f::id f, uint64_t v) {
    set_reg_id_val(cmd.data(), bdc_long_reg(pd_f::kFields[f]), v);
  };
  for (pd_f::id f :
       {pd_f::INPUT_N, pd_f::INPUT_C, pd_f::KH, pd_f::KW, pd_f::STRIDE_H, pd_f::STRIDE_W})
    set(f, 1);
  set(pd_f::INPUT_H, 4), set(pd_f::INPUT_W, 4), set(pd_f::OUTPUT_H, 9), set(pd_f::OUTPUT_W, 4);
  AssertSwitchOff off;
  EXPECT_EXIT(IN_CHILD(atomic_pooling_depthwise(0, cmd.data())),
              testing::ExitedWithCode(kAssertStatus),
              "pooling/depthwise output 9 x 4 does not match its geometry \\(4 x 4\\)");
}

// Hand-made commands beyond the chip's limits stop with the limit they
// break before anything is sized from their fields: a tensor past its NPU's
// local memory, a window of more elements than a local memory holds, a
// zero stride.
TEST(PdSimDeath, CommandsBeyondTheChipAreRefused) {
  ensure_cmodel();
  struct Case {
    const char* name;
    uint32_t eu;
    int prec;
    int h, w, oh, ow, k, stride;
    const char* msg;
  };
  const Case cases[] = {
      {"INT8 input of 600 x 600 (360000 bytes)", PD_MAX, INT8, 600, 600, 600, 600, 1, 1,
       "input_end <= LOCAL_MEM_SIZE"},
      {"ROI window of 60000 x 60000", PD_ROI_MAX, FP32, 4, 4, 1, 1, 60000, 1,
       "window <= LOCAL_MEM_SIZE"},
      {"stride 0", PD_AVG, FP32, 4, 4, 1, 1, 1, 0, "stride_h > 0 && stride_h < 16"},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> cmd = pd_long_cmd(c.eu, c.prec);
    auto set = [&cmd](pd_f::id f, uint64_t v) {
      set_reg_id_val(cmd.data(), bdc_long_reg(pd_f::kFields[f]), v);
    };
    set(pd_f::INPUT_N, 1), set(pd_f::INPUT_C, 1), set(pd_f::INPUT_H, c.h), set(pd_f::INPUT_W, c.w);
    set(pd_f::OUTPUT_H, c.oh), set(pd_f::OUTPUT_W, c.ow), set(pd_f::KH, c.k), set(pd_f::KW, c.k);
    set(pd_f::STRIDE_H, c.stride), set(pd_f::STRIDE_W, 1), set(pd_f::OUTPUT_PREC, c.prec);
    AssertSwitchOff off;
    EXPECT_EXIT(IN_CHILD(atomic_pooling_depthwise(0, cmd.data())),
                testing::ExitedWithCode(kAssertStatus), c.msg)
        << c.name;
  }
}

// Only NPU 0's bit set: channels on other NPUs keep their memory.
TEST(PdSim, LaneMaskLeavesMaskedNpusUnchanged) {
  ensure_cmodel();
  const int c = 66;
  const std::vector<float> in(c, 3.0f), sentinel(c, -7.0f);
  set_local_mem_tensor_data(in.data(), 0, 1, c, 1, 1, kIn, 0, nullptr, FP32, ~0ull, false, false);
  set_local_mem_tensor_data(sentinel.data(), 0, 1, c, 1, 1, kOut, 0, nullptr, FP32, ~0ull, false,
                            false);
  set_lane_mask(1ull);
  set_sterm_valid(1);
  cmd_id_node* node = create_cmd_id_node();
  atomic_max_pooling_gen_cmd(kIn, 0, kOut, 1, c, 1, 1, 1, 1, 1, 1, 0, 0, 1, 1, 0, 0, 0, 0, 1, 0, 0,
                             FP32, 0, node);
  destroy_cmd_id_node(node);
  set_sterm_valid(0);
  reset_sys_reg();
  std::vector<float> got(c);
  get_local_mem_tensor_data(got.data(), 0, 1, c, 1, 1, kOut, 0, nullptr, FP32, false);
  for (int i = 0; i < c; ++i) EXPECT_EQ(i % 64 == 0 ? 3.0f : -7.0f, got[i]) << "channel " << i;
}

// QYCOMPILER_SAVE_ATOMIC_IO is read once per process: checked in a fresh
// child. The pooling drivers dump input and output; depthwise dumps nothing.
TEST(PdSimDeath, SaveAtomicIoWritesPoolingFiles) {
  const std::string saved_style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  auto child = [&dir]() {
    setenv("QYCOMPILER_SAVE_ATOMIC_IO", "1", 1);
    if (chdir(dir.path("").c_str()) != 0) std::exit(2);
    ensure_cmodel();
    cmd_id_node* node = create_cmd_id_node();
    node->bd_cmd_id = 11;  // the next command gets id 12
    atomic_max_pooling_gen_cmd(kIn, 0, kOut, 1, 2, 3, 3, 2, 2, 1, 1, 0, 0, 1, 1, 0, 0, 0, 0, 1, 0,
                               0, FP16, 0, node);
    atomic_depthwise_gen_cmd(kIn, 0x3c00, 0, 0, kOut, 1, 2, 3, 3, 2, 2, 1, 1, 0, 0, 1, 1, 0, 0, 0,
                             0, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, FP16, FP16, 0, 0, node);
    int dumps = 0;
    if (DIR* d = opendir(".")) {
      while (const dirent* e = readdir(d)) dumps += std::strncmp(e->d_name, "BD_", 3) == 0;
      closedir(d);
    }
    const bool ok =
        access("BD_12_POOL16_i", F_OK) == 0 && access("BD_12_POOL16_o", F_OK) == 0 && dumps == 2;
    destroy_cmd_id_node(node);
    if (chdir("/") != 0) std::exit(3);
    (void)!system(("rm -rf '" + dir.path("") + "'").c_str());
    std::exit(ok ? 0 : 1);
  };
  EXPECT_EXIT(child(), testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, saved_style);
}

// The field rows the encoders and simulators use and the expansion map
// agree row by row.
TEST(PdFields, RowsMatchExpansionMaps) {
  auto check = [](const bdc_field* rows, int count, int map_id, const char* name) {
    const field_map_t* map = get_field_map(map_id);
    for (int i = 0; i < count; ++i) {
      bool found = false;
      for (int e = 0; e < map->count; ++e)
        found |= map->entries[e].short_bit == rows[i].short_bit &&
                 map->entries[e].long_bit == rows[i].long_bit && map->entries[e].len == rows[i].len;
      EXPECT_TRUE(found) << name << " row " << i << " (short bit " << rows[i].short_bit << ")";
    }
  };
  check(pd_f::kFields, pd_f::NUM, FIELD_MAP_PD_map, "PD");
  check(trans_bc_f::kFields, trans_bc_f::NUM, FIELD_MAP_TRANS_BC_map, "TRANS_BC");
}

// Window positions past x1 or y1, and positions outside the plane (a window
// reaching past its last row), take the fill value; values are powers of two
// so each sum names the positions it took.
TEST(PdSim, RoiWindowsFillPastRegionAndPlane) {
  ensure_cmodel();
  std::vector<float> plane(12);
  for (int i = 0; i < 12; ++i) plane[i] = std::ldexp(1.0f, i);
  set_local_mem_tensor_data(plane.data(), 0, 1, 1, 3, 4, kIn, 0, nullptr, FP32, ~0ull, false,
                            false);
  const std::vector<uint16_t> regions = {2, 1, 3, 1, 3, 2, 0xffff, 0xffff, 3, 0, 1, 0};
  set_local_mem_tensor_data(regions.data(), 0, 1, 3, 1, 4, kRoi, 1, nullptr, INT16, ~0ull, false,
                            false);
  const float fill = std::ldexp(1.0f, 20);
  cmd_id_node* node = create_cmd_id_node();
  atomic_roi_avg_pooling_gen_cmd(kIn, kRoi, kOut, 1, 1, 3, 4, 3, 2, 3, f32(1.0f), f32(fill), 0,
                                 FP32, FP32, node);
  destroy_cmd_id_node(node);
  float got[3];
  get_local_mem_tensor_data(got, 0, 1, 1, 1, 3, kOut, 0, nullptr, FP32, false);
  EXPECT_EQ(64.0f + 128.0f + 4 * fill, got[0]) << "(1,2), (1,3), then fill";
  EXPECT_EQ(2048.0f + 5 * fill, got[1]) << "only (2,3) lies in the plane";
  EXPECT_EQ(6 * fill, got[2]) << "x0 > x1: fill only";
}

}  // namespace
