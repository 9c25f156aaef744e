// The four primitive conversions against numpy (fp16) and an independent
// integer model of the bf16 rule, on every 16-bit pattern and a large sample
// of 32-bit patterns.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "test_util.h"
#include "tpu_numeric.h"

namespace {

using tpu::bf16;
using tpu::fp16;
using tpu::fp32;

// Sets the raw pattern through the bits member, so NaN payloads, subnormals and both zeros reach a
// conversion exactly as listed.
fp32 bits32(uint32_t b) {
  fp32 f;
  f.bits = b;
  return f;
}

// The Python script runs once for the suite. Each test then reads the files it needs from dir_.
class NumericOracle : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Without numpy, dir_ stays empty and ok_ stays false. The tests therefore put
    // QY_REQUIRE_NUMPY before ASSERT_TRUE(ok_), since the other order would report a missing numpy
    // as a failed conversion.
    if (!qytest::python_has_numpy()) return;
    dir_ = qytest::make_temp_dir();
    // Inputs: every 16-bit pattern; fixed edge patterns plus 2^21 seeded
    // random 32-bit patterns. Outputs from numpy and a plain-int bf16 model.
    const char* script = R"PY(
import numpy as np
h = np.arange(65536, dtype=np.uint32).astype(np.uint16)
np.asarray(h.view(np.float16).astype(np.float32)).view(np.uint32).tofile("h2f.bin")
edges = [0, 1, 0x80000001, 0x7F7FFFFF, 0xFF7FFFFF, 0x7F800000, 0xFF800000, 0x7FC00000,
         0xFFC00001, 0x00800000, 0x477FF000, 0x477FEFFF, 0x33800000, 0x33000000, 0x33000001,
         0x80000000, 0x3F808000, 0x3F818000, 0x3F808001, 0x387FC000, 0x38800000]
rng = np.random.default_rng(12345)
r = rng.integers(0, 2**32, size=2**21, dtype=np.uint64).astype(np.uint32)
a = np.concatenate([np.array(edges, dtype=np.uint32), r])
a.tofile("f_in.bin")
with np.errstate(over="ignore", invalid="ignore"):
    f16 = a.view(np.float32).astype(np.float16).view(np.uint16)
f16.tofile("f2h.bin")
# bf16 model on Python integers, written apart from the library's rule.
out = np.empty(a.shape, dtype=np.uint16)
exp = (a >> 23) & 0xFF
frac = a & 0x7FFFFF
upper = (a >> 16).astype(np.uint64)
lower = (a & 0xFFFF).astype(np.uint64)
round_up = (lower > 0x8000) | ((lower == 0x8000) & ((upper & 1) == 1))
rounded = (upper + round_up.astype(np.uint64)).astype(np.uint16)
out[:] = rounded
out[exp == 0] = ((a[exp == 0] >> 31) << 15).astype(np.uint16)
inf = (exp == 255) & (frac == 0)
out[inf] = (a[inf] >> 16).astype(np.uint16)
out[(exp == 255) & (frac != 0)] = 0x7FFF
out.tofile("f2bf.bin")
)PY";
    // Only exit status 0 counts as success. The script opens its files by bare name and the tests
    // look under dir_, so it has to run with dir_ as its working directory.
    ok_ = qytest::run_python(dir_, script) == 0;
  }
  // Static because gtest builds a new fixture object for each test, while the script's results
  // must outlast them all.
  static std::string dir_;
  static bool ok_;
};
std::string NumericOracle::dir_;
bool NumericOracle::ok_ = false;

TEST_F(NumericOracle, Fp16ToFp32EveryPattern) {
  QY_REQUIRE_NUMPY();
  ASSERT_TRUE(ok_);
  auto want = qytest::read_binary<uint32_t>(dir_ + "/h2f.bin");
  ASSERT_EQ(want.size(), 65536u);
  // The counter is 32 bits wide: a uint16_t would wrap to 0 after 65535 and the loop would not
  // end.
  for (uint32_t h = 0; h < 65536; ++h) {
    // An exponent of all ones is a NaN only with a nonzero fraction; 0x7C00 and 0xFC00 are the
    // infinities.
    bool nan = (h & 0x7C00) == 0x7C00 && (h & 0x3FF) != 0;
    uint32_t got = tpu::fp16_to_fp32(fp16{static_cast<uint16_t>(h)}).bits;
    // The library gives one NaN for all fp16 NaNs, so numpy's answer is replaced there: numpy
    // widens 0x7E00 to 0x7FC00000, the library to 0xFFC00000.
    ASSERT_EQ(got, nan ? 0xFFC00000u : want[h]) << std::hex << "h=0x" << h;
  }
}

TEST_F(NumericOracle, Fp32ToFp16Sample) {
  QY_REQUIRE_NUMPY();
  ASSERT_TRUE(ok_);
  auto in = qytest::read_binary<uint32_t>(dir_ + "/f_in.bin");
  auto want = qytest::read_binary<uint16_t>(dir_ + "/f2h.bin");
  ASSERT_EQ(in.size(), want.size());
  // The script writes 21 edge patterns plus 2097152 random ones. Without this bound, two empty
  // files would pass with nothing compared.
  ASSERT_GT(in.size(), 1000000u);
  for (size_t i = 0; i < in.size(); ++i) {
    uint32_t a = in[i];
    bool nan = (a & 0x7F800000u) == 0x7F800000u && (a & 0x7FFFFFu) != 0;
    uint16_t got = tpu::fp32_to_fp16(bits32(a)).bits;
    // Every NaN narrows to 0x7FFF whatever its sign, where numpy would keep the sign and part of
    // the payload.
    ASSERT_EQ(got, nan ? 0x7FFF : want[i]) << std::hex << "a=0x" << a;
  }
}

TEST_F(NumericOracle, Fp32ToBf16Sample) {
  QY_REQUIRE_NUMPY();
  ASSERT_TRUE(ok_);
  auto in = qytest::read_binary<uint32_t>(dir_ + "/f_in.bin");
  auto want = qytest::read_binary<uint16_t>(dir_ + "/f2bf.bin");
  // No NaN override is needed in this test, because the bf16 model already writes 0x7FFF for them.
  ASSERT_EQ(in.size(), want.size());
  for (size_t i = 0; i < in.size(); ++i) {
    ASSERT_EQ(tpu::fp32_to_bf16(bits32(in[i])).bits, want[i]) << std::hex << "a=0x" << in[i];
  }
}

TEST(Numeric, Bf16ToFp32EveryPatternIsUpperHalf) {
  for (uint32_t h = 0; h < 65536; ++h) {
    // Widening is a plain shift with no NaN case, unlike fp16 widening: 0x7FA5 becomes 0x7FA50000.
    ASSERT_EQ(tpu::bf16_to_fp32(bf16{static_cast<uint16_t>(h)}).bits, h << 16);
  }
}

struct BitCase {
  uint32_t in;
  uint16_t out;
};

TEST(Numeric, Fp32ToBf16EdgeCases) {
  const BitCase cases[] = {
      {0x3F808000, 0x3F80},  // tie, even upper half stays
      {0x3F818000, 0x3F82},  // tie, odd upper half rounds up
      {0x3F808001, 0x3F81},  // above the tie
      {0x7F7FFFFF, 0x7F80},  // largest finite rounds to infinity
      {0x00000001, 0x0000},  {0x80000001, 0x8000},  // subnormals flush
      {0x7FC00000, 0x7FFF},  {0xFFC12345, 0x7FFF},  // any NaN
      {0xFF800000, 0xFF80},  {0x7F800000, 0x7F80},
  };
  // The rounding carry may run into the exponent: 0x7F7FFFFF has lower half 0xFFFF, above 0x8000,
  // so 0x7F7F + 1 gives 0x7F80, which is infinity.
  for (const auto& c : cases) {
    EXPECT_EQ(tpu::fp32_to_bf16(bits32(c.in)).bits, c.out) << std::hex << c.in;
  }
}

TEST(Numeric, Fp16EdgeCases) {
  // 65520 lies halfway between 65504, the largest finite fp16 (0x7BFF), and 65536. The tie goes to
  // the even pattern 0x7C00, infinity, while 65519 still rounds down.
  EXPECT_EQ(tpu::fp32_to_fp16(tpu::make_fp32(65520.0f)).bits, 0x7C00);
  EXPECT_EQ(tpu::fp32_to_fp16(tpu::make_fp32(65519.0f)).bits, 0x7BFF);
  // 2^-24 is the smallest fp16 subnormal. 2^-26 is a quarter of it, below the halfway point, and
  // rounds to zero.
  EXPECT_EQ(tpu::fp32_to_fp16(tpu::make_fp32(std::ldexp(1.0f, -24))).bits, 0x0001);
  EXPECT_EQ(tpu::fp32_to_fp16(tpu::make_fp32(std::ldexp(1.0f, -26))).bits, 0x0000);
  EXPECT_EQ(tpu::fp32_to_fp16(tpu::make_fp32(-0.0f)).bits, 0x8000);
  EXPECT_EQ(tpu::fp32_to_fp16(bits32(0xFFC00001)).bits, 0x7FFF);
  EXPECT_EQ(tpu::fp16_to_fp32(fp16{0x7E00}).bits, 0xFFC00000u);
  EXPECT_EQ(tpu::fp16_to_fp32(fp16{0xFC01}).bits, 0xFFC00000u);
  EXPECT_EQ(tpu::fp16_to_fp32(fp16{0x0001}).fval, std::ldexp(1.0f, -24));
  EXPECT_EQ(tpu::fp16_to_fp32(fp16{0xFC00}).fval, -INFINITY);
  EXPECT_EQ(tpu::bf16_to_fp32(bf16{0x7FA5}).bits, 0x7FA50000u);  // NaN payload kept
}

TEST(Numeric, ToEntryPointAndStreams) {
  EXPECT_EQ(tpu::to<float>(fp16{0x3C00}), 1.0f);
  EXPECT_EQ(tpu::to<tpu::fp32>(bf16{0x4000}).fval, 2.0f);
  EXPECT_EQ(tpu::to<fp16>(1.5f).bits, 0x3E00);
  EXPECT_EQ(tpu::to<bf16>(tpu::make_fp32(-2.0f)).bits, 0xC000);
  // Text is read as far as it forms a number: "2.5xyz" gives 2.5, and text without a leading
  // number gives 0 instead of an error.
  EXPECT_EQ(tpu::to<float>(std::string("2.5xyz")), 2.5f);
  EXPECT_EQ(tpu::to<float>(std::string("abc")), 0.0f);
  EXPECT_EQ(tpu::to<fp16>(std::string("-1")).bits, 0xBC00);
  EXPECT_EQ(tpu::to<bf16>(std::string("1")).bits, 0x3F80);
  std::ostringstream os;
  // The streams print the value, not the bits: 0xC040 widens to 0xC0400000, which is -3.
  os << fp16{0x3E00} << " " << bf16{0xC040};
  EXPECT_EQ(os.str(), "1.5 -3");
}

}  // namespace
