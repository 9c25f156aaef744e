// Requantisation under the three quantisation modes against a Python
// big-integer model, the TPU_DEBUG post-multiplication, saturation and the
// float-to-fixed helpers.
#include "quantize.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "data_cast.h"
#include "numerics_oracle.h"
#include "qylang_test_util.h"
#include "session.h"

using namespace qylang;

namespace {

// The quantisation mode is process-wide: each test sets it and puts the
// previous one back.
class QuantizeModeScope {
 public:
  // The member initialiser reads the old mode before the body overwrites it.
  explicit QuantizeModeScope(QyLangQuantizeMode mode) : saved_(qylang_quantize_mode) {
    qylang_quantize_mode = mode;
  }
  // Also runs when a failed ASSERT returns early, so one test's mode does not reach the next.
  ~QuantizeModeScope() { qylang_quantize_mode = saved_; }
  // Leaves saved_ alone: after several calls the destructor still restores the mode from before
  // the scope.
  void set(QyLangQuantizeMode mode) { qylang_quantize_mode = mode; }

 private:
  QyLangQuantizeMode saved_;
};

// strtod accepts hexadecimal floating text, which lets a table carry a double exactly, with no
// decimal rounding.
double hex_double(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

// Rows depend on their order: an "m" row sets the multiplier, shift and params, which live outside
// the loop, and the value rows after it are checked with them.
TEST(Quantize, TfliteMatchesTheBigIntegerModel) {
  NUMTEST_TABLE(table, "tflite.txt");
  QuantizeModeScope scope(TFLITE);
  QuantizeParams params;
  int32 multiplier = 0;
  int shift = 0;
  size_t rows = 0;
  for (const std::string& line : numtest::read_lines(table)) {
    const std::vector<std::string> w = numtest::words_of(line);
    if (w[0] == "m") {
      const double scale = hex_double(w[1]);
      TfliteQuantizeMultiplier(scale, &multiplier, &shift);
      ASSERT_EQ(multiplier, std::stoll(w[2])) << w[1];
      ASSERT_EQ(shift, std::stoi(w[3])) << w[1];
      // In TFLITE mode the general preprocessing must store the same pair as the direct helper, as
      // a single-element group.
      QuantizePreprocess(&params, scale);
      ASSERT_EQ(params.ele_num, 1);
      ASSERT_EQ(params.multiplier[0], multiplier);
      ASSERT_EQ(params.shift[0], shift);
      continue;
    }
    const int32 x = static_cast<int32>(std::stoll(w[1]));
    const int32 expected = static_cast<int32>(std::stoll(w[2]));
    ASSERT_EQ(TfliteScaleQuantize(multiplier, shift, &x), expected)
        << x << " m " << multiplier << " s " << shift;
    // The same value again through the entry that dispatches on the process-wide mode; index 0 is
    // the one scale.
    ASSERT_EQ(ScaleQuantize(params, &x, 0), expected);
    ++rows;
  }
  EXPECT_GT(rows, 5000u);
  // The nudge sends exact halves of the high multiplication toward +inf.
  const int32 minus_three = -3, three = 3;
  // 1073741824 is 2^30, or 0.5 as a 31-bit fraction: -1.5 becomes -1 and 1.5 becomes 2. A negative
  // shift divides afterwards (2 / 2 = 1), a positive one multiplies first (6 x 0.5 = 3).
  EXPECT_EQ(TfliteScaleQuantize(1073741824, 0, &minus_three), -1);
  EXPECT_EQ(TfliteScaleQuantize(1073741824, 0, &three), 2);
  EXPECT_EQ(TfliteScaleQuantize(1073741824, -1, &three), 1);
  EXPECT_EQ(TfliteScaleQuantize(1073741824, 1, &three), 3);
}

// A "g" row loads a group of scales into two parameter sets, one per mode; each later row holds a
// value, a channel index, four TPU_DEBUG results and one DEFAULT_QUANTIZE result. The mode is
// switched before each preprocessing and each scaling, since both depend on it.
TEST(Quantize, TpuDebugAndDefaultMatchTheModelPerChannel) {
  NUMTEST_TABLE(table, "scale_groups.txt");
  QuantizeModeScope scope(TPU_DEBUG);
  QuantizeParams tpu, dflt;
  size_t rows = 0;
  for (const std::string& line : numtest::read_lines(table)) {
    const std::vector<std::string> w = numtest::words_of(line);
    if (w[0] == "g") {
      const int k = std::stoi(w[1]);
      std::vector<double> scales;
      for (int i = 0; i < k; ++i) scales.push_back(hex_double(w[3 + i]));
      scope.set(TPU_DEBUG);
      QuantizePreprocess(&tpu, scales.data(), k);
      // The whole group shares one right shift. TPU_DEBUG keeps its scales at float precision,
      // while DEFAULT_QUANTIZE keeps the full doubles, hence the different comparisons below.
      ASSERT_EQ(tpu.right_shift, std::stoi(w[2])) << line;
      for (int i = 0; i < k; ++i) ASSERT_EQ(tpu.scale[i], static_cast<float>(scales[i]));
      scope.set(DEFAULT_QUANTIZE);
      QuantizePreprocess(&dflt, scales.data(), k);
      for (int i = 0; i < k; ++i) ASSERT_EQ(dflt.scale[i], scales[i]);
      continue;
    }
    const std::vector<long long> v = numtest::ints_of(line.substr(2));
    const int32 x = static_cast<int32>(v[0]);
    const int qidx = static_cast<int>(v[1]);
    scope.set(TPU_DEBUG);
    // The calibration mode is consulted when scaling, so one preprocessed set serves all four;
    // results sit in columns 2 to 5, and column 6 is for DEFAULT_QUANTIZE.
    for (int qcal = 0; qcal < 4; ++qcal) {
      tpu.mode = static_cast<QCalMode>(qcal);
      ASSERT_EQ(ScaleQuantize(tpu, &x, qidx), v[2 + qcal]) << line << " qcal " << qcal;
    }
    scope.set(DEFAULT_QUANTIZE);
    ASSERT_EQ(ScaleQuantize(dflt, &x, qidx), v[6]) << line;
    ++rows;
  }
  EXPECT_GT(rows, 1000u);
}

// Each row gives a scale, a signedness flag and 256 results, so every possible byte is covered.
// The post-process rewrites the tensor in place.
TEST(Quantize, LowPrecisionPostMultiplicationMatchesTheModel) {
  NUMTEST_TABLE(table, "post.txt");
  QuantizeModeScope scope(TPU_DEBUG);
  for (const std::string& line : numtest::read_lines(table)) {
    const std::vector<std::string> w = numtest::words_of(line);
    const bool is_signed = w[1] == "1";
    QuantizeParams params;
    QuantizePreprocess(&params, hex_double(w[0]));
    params.mode = LowPrecisionSymmetric;
    Tensor out(is_signed ? INT8 : UINT8, 256);
    for (int i = 0; i < 256; ++i) {
      // Index i stands for i - 128, so the signed results run from -128 to 127.
      if (is_signed) {
        static_cast<int8*>(out.get_memdata()->data())[i] = static_cast<int8>(i - 128);
      } else {
        static_cast<uint8*>(out.get_memdata()->data())[i] = static_cast<uint8>(i);
      }
    }
    QuantizePostProcess(out, params);
    std::vector<int32> got(256);
    // Widening to int32 lets signed and unsigned outputs share one comparison.
    cast_to_int32(out, got.data());
    for (int i = 0; i < 256; ++i)
      ASSERT_EQ(got[i], std::stoi(w[2 + i])) << line.substr(0, 30) << " at " << i;
  }
}

// 0.3 lies in [0.25, 0.5), which gives the right shift 2; 0.3 x 4 x 128 = 153.6 is cut to the
// multiplier 153.
TEST(Quantize, AccumulatorTenWithScalePointThree) {
  // DEFAULT_QUANTIZE and TFLITE round 3.0; TPU_DEBUG gives (10 + 2) >> 2 = 3
  // and the post-multiplication (3 * 153 + 64) >> 7 = 4.
  const int32 acc = 10;
  QuantizeModeScope scope(DEFAULT_QUANTIZE);
  for (QyLangQuantizeMode mode : {DEFAULT_QUANTIZE, TFLITE, TPU_DEBUG}) {
    scope.set(mode);
    QuantizeParams params;
    // Set before preprocessing here, so the 4 expected under TPU_DEBUG also needs the mode to be
    // LowPrecisionSymmetric after that call.
    params.mode = LowPrecisionSymmetric;
    QuantizePreprocess(&params, 0.3);
    Tensor out(INT8, 1);
    cast_from_int32(out, 0, ScaleQuantize(params, &acc, 0));
    QuantizePostProcess(out, params);
    EXPECT_EQ(cast_to_int32(out, 0), mode == TPU_DEBUG ? 4 : 3) << mode;
  }
  // Outside TPU_DEBUG and LowPrecisionSymmetric the post-process does nothing.
  scope.set(TPU_DEBUG);
  QuantizeParams params;
  QuantizePreprocess(&params, 0.3);
  params.mode = HighPrecisionSymmetric;
  Tensor out(INT8, 1);
  static_cast<int8*>(out.get_memdata()->data())[0] = 100;
  QuantizePostProcess(out, params);
  EXPECT_EQ(cast_to_int32(out, 0), 100);
  params.mode = LowPrecisionSymmetric;
  QuantizePostProcess(out, params);
  EXPECT_EQ(cast_to_int32(out, 0), 120);  // (15300 + 64) >> 7
}

// The clamp to 16 bits applies to an INT32 bias when the mode is TPU_DEBUG and the last argument
// is false; changing either one keeps 40000 whole.
TEST(Quantize, BiasReadsByTypeAndMode) {
  QuantizeModeScope scope(TPU_DEBUG);
  Tensor wide(INT32, 3);
  const int32 values[3] = {40000, -40000, 7};
  wide.set_data(reinterpret_cast<const char*>(values));
  int32 buffer[3];
  BiasQuantize(wide, buffer, false);  // the 16-bit bias path
  EXPECT_EQ(std::vector<int32>(buffer, buffer + 3), (std::vector<int32>{32767, -32768, 7}));
  BiasQuantize(wide, buffer, true);
  EXPECT_EQ(std::vector<int32>(buffer, buffer + 3), (std::vector<int32>{40000, -40000, 7}));
  for (QyLangQuantizeMode mode : {TFLITE, DEFAULT_QUANTIZE}) {
    scope.set(mode);
    BiasQuantize(wide, buffer, false);
    EXPECT_EQ(std::vector<int32>(buffer, buffer + 3), (std::vector<int32>{40000, -40000, 7}))
        << mode;
  }
  // An INT8 bias is sign-extended into the int32 buffer.
  Tensor narrow(INT8, 2);
  const int8 bytes[2] = {-128, 5};
  narrow.set_data(reinterpret_cast<const char*>(bytes));
  BiasQuantize(narrow, buffer, false);
  EXPECT_EQ(buffer[0], -128);
  EXPECT_EQ(buffer[1], 5);
  // A FLOAT32 bias is carried as raw bits in the int32 buffer, not converted to integers, so it is
  // read back through a float pointer.
  Tensor real(FLOAT32, 2);
  const float reals[2] = {1.25f, -2.5f};
  real.set_data(reinterpret_cast<const char*>(reals));
  BiasQuantize(real, buffer, false);
  EXPECT_EQ(reinterpret_cast<float*>(buffer)[0], 1.25f);
  EXPECT_EQ(reinterpret_cast<float*>(buffer)[1], -2.5f);
}

TEST(Quantize, SaturationAndFloatToFixed) {
  struct Sat {
    long long v;
    DataType type;
    long long out;
  };
  // Expected bounds by type: UINT32 stops at 2147483647, and FLOAT32 is held to the int32 range.
  const Sat table[] = {
      {300, UINT8, 255},
      {-1, UINT8, 0},
      {127, INT8, 127},
      {128, INT8, 127},
      {-129, INT8, -128},
      {-32769, INT16, -32768},
      {70000, UINT16, 65535},
      {-1, UINT32, 0},
      {4294967295LL, UINT32, 2147483647},
      {1LL << 40, INT32, 2147483647},
      {-(1LL << 40), FLOAT32, -2147483648LL},
      {5, BF16, 5},
  };
  for (const Sat& s : table) {
    bool flag = false;
    EXPECT_EQ(saturate<long long>(s.v, s.type, &flag), s.out) << s.v << " " << s.type;
    // The flag reports a changed value, so a value exactly on a bound, such as 127 for INT8,
    // leaves it clear.
    EXPECT_EQ(flag, s.v != s.out) << s.v;
    // int64_t and long long can be distinct types of equal size, so both instantiations are
    // exercised, and the flag pointer may be omitted.
    EXPECT_EQ(saturate<int64_t>(static_cast<int64_t>(s.v), s.type), s.out);
    EXPECT_EQ(saturate<long long>(s.v, s.type), s.out);
  }
  bool flag = true;  // never reset
  EXPECT_EQ(saturate<int32>(5, INT8, &flag), 5);
  EXPECT_TRUE(flag);
  // The flag is only ever raised, so it must be cleared by hand before each check that depends on
  // it.
  flag = false;
  EXPECT_EQ(saturate<int32>(300, UINT8, &flag), 255);
  EXPECT_TRUE(flag);
  flag = false;
  // The fraction is dropped toward zero, and that alone does not count as saturation.
  EXPECT_EQ(saturate<float>(-1.7f, INT8, &flag), -1);
  EXPECT_FALSE(flag);
  // 2^31 is one past the int32 maximum, which float cannot represent exactly.
  EXPECT_EQ(saturate<float>(2147483648.0f, INT32, &flag), 2147483647);
  EXPECT_TRUE(flag);
  flag = false;
  // NaN becomes 0 without raising the flag, unlike f32_to_i32 below, which maps it to the int32
  // maximum.
  EXPECT_EQ(saturate<float>(std::nanf(""), INT8, &flag), 0);
  EXPECT_FALSE(flag);

  // Halves go to the even neighbour. 0.49999997 and 8388609 would come out as 1 and 8388610 if
  // rounding were done by adding 0.5 in float.
  const struct {
    float in;
    int32 out;
  } rounding[] = {{2.5f, 2},
                  {3.5f, 4},
                  {-2.5f, -2},
                  {-3.5f, -4},
                  {3e9f, 2147483647},
                  {-3e9f, -2147483647 - 1},
                  {0.49999997f, 0},
                  {1.5f, 2},
                  {8388609.0f, 8388609},
                  {std::nanf(""), 2147483647},
                  {-0.5f, 0}};
  for (const auto& r : rounding) EXPECT_EQ(f32_to_i32(r.in), r.out) << r.in;
  uint64_t integer = 0;
  float fraction = 0;
  f32_to_i32_flt(5.75f, &integer, &fraction, false);
  EXPECT_EQ(integer, 5u);
  EXPECT_EQ(fraction, 0.75f);

  float v = 300.4f;
  int8 byte = 0;
  // With a last argument of 0 the old content is overwritten: 300.4 saturates to 127.
  f32_to_fix(&v, &byte, INT8, 0);
  EXPECT_EQ(byte, 127);
  byte = 100;
  // With 1 the result is added to the old content after saturation, and the sum wraps: 127 + 100 =
  // 227, which is -29 as int8.
  f32_to_fix(&v, &byte, INT8, 1);
  EXPECT_EQ(byte, -29);
  v = -7.5f;
  uint16 half_word = 3;
  f32_to_fix(&v, &half_word, UINT16, 1);
  EXPECT_EQ(half_word, 3);  // saturated to 0, then the previous value added
  int32 word = 0x7FFFFFFF;
  v = 2.0f;
  f32_to_fix(&v, &word, INT32, 1);
  EXPECT_EQ(word, -2147483647);  // wraps

  int32 buf[3] = {1, 2147483647, -5};
  // The offset is added in place to all three elements, and the middle one wraps to the int32
  // minimum.
  add_offset(buf, 1, 3);
  EXPECT_EQ(buf[0], 2);
  EXPECT_EQ(buf[1], -2147483647 - 1);
  EXPECT_EQ(buf[2], -4);
}

// Fatal errors end the process, so each body runs in a child, where assigning the mode directly
// cannot affect other tests.
TEST(Quantize, FailuresAreFatal) {
  // Preprocessing accepts two scales; the post-process is what refuses them. The body never sets
  // params.mode, so it relies on LowPrecisionSymmetric being in force by default.
  const qytest::ChildRun per_channel = qytest::run_child(
      [] {
        qylang_quantize_mode = TPU_DEBUG;
        double scales[2] = {0.3, 0.2};
        QuantizeParams params;
        QuantizePreprocess(&params, scales, 2);
        Tensor out(INT8, 1);
        QuantizePostProcess(out, params);
      },
      true);
  EXPECT_EQ(per_channel.status, 255);
  EXPECT_NE(per_channel.out.find("LowPrecisionSymmetric mode cannot support per-channel scale"),
            std::string::npos)
      << per_channel.out;

  struct Case {
    std::function<void()> body;
    std::string line;
  };
  // The right shift is minus the floor of log2 of the scale: 4 gives -2, 2.5 gives -1, 2^-33 gives
  // 33, each outside 0..31. In the last case a single scale makes 0 the only valid index, so 1 is
  // the first one refused.
  const std::vector<Case> cases = {
      {[] {
         qylang_quantize_mode = TPU_DEBUG;
         QuantizeParams params;
         QuantizePreprocess(&params, 4.0);
       },
       "TPU_DEBUG right shift -2 of scale 4 is outside 0..31\n"},
      {[] {
         qylang_quantize_mode = TPU_DEBUG;
         double scales[2] = {0.3, 2.5};
         QuantizeParams params;
         QuantizePreprocess(&params, scales, 2);
       },
       "TPU_DEBUG right shift -1 of scale 2.5 is outside 0..31\n"},
      {[] {
         qylang_quantize_mode = TPU_DEBUG;
         QuantizeParams params;
         QuantizePreprocess(&params, std::ldexp(1.0, -33));
       },
       "TPU_DEBUG right shift 33 of scale 1.16415e-10 is outside 0..31\n"},
      {[] {
         qylang_quantize_mode = DEFAULT_QUANTIZE;
         QuantizeParams params;
         QuantizePreprocess(&params, 0.5);
         const int32 x = 1;
         ScaleQuantize(params, &x, 1);
       },
       "qidx < quantize_param.ele_num\n"},
  };
  for (const Case& c : cases) {
    const qytest::ChildRun run = qytest::run_child(c.body);
    EXPECT_EQ(run.status, 255) << c.line;
    // The whole report line must match, including how the scale is printed.
    EXPECT_EQ(qytest::report_line(run.out), qytest::error_prefix() + c.line);
  }
}

}  // namespace
