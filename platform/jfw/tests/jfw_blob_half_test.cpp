// Blob accessors and their checks; half-precision conversions with their
// rounding modes against a transcription of the rules in numpy.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "jfw/blob.hpp"
#include "jfw/fp16.hpp"
#include "jfw_test_support.hpp"

namespace {

using jfw::Blob;

TEST(JfwBlob, ShapeAccessorsAndDefaults) {
  Blob<float> fresh;
  EXPECT_EQ(fresh.rshiftNum(), 255);
  EXPECT_EQ(fresh.zeroPoint(), 0);
  EXPECT_EQ(fresh.get_blob_type(), jfw::BLOB_NEURON);
  EXPECT_EQ(fresh.get_blob_dtype(), jfw::DTYPE_FP32);
  // A blob without a shape holds nothing; its count is 0 and not the 1 of an empty product.
  EXPECT_EQ(fresh.count(), 0);

  Blob<float> b({2, 3, 4, 5});
  EXPECT_EQ(b.shape(-1), 5);
  // The end axis is excluded: count(1, 3) is 3 * 4 = 12, and count(2) runs to the last axis, 4 * 5
  // = 20.
  EXPECT_EQ(b.count(1, 3), 12);
  EXPECT_EQ(b.count(2), 20);
  // One step along the first axis passes 3 * 4 * 5 = 60 elements.
  EXPECT_EQ(b.offset(1, 0, 0, 0), 60);
  EXPECT_EQ(b.offset(2, 0, 0, 0), 120);  // the upper bounds are inclusive
  EXPECT_EQ(b.shape_string(), " [2 3 4 5] (120)");

  struct Legacy {
    std::vector<int> shape;
    int num, channels, height, width;
  };
  // Missing axes read as 1. With five axes height and width are the last two, so the 3 in the
  // middle appears in none of the four accessors.
  for (const Legacy& c : {Legacy{{8, 16}, 8, 16, 1, 1}, Legacy{{1, 2, 3, 4, 5}, 1, 2, 4, 5}}) {
    Blob<float> blob(c.shape);
    EXPECT_EQ(blob.num(), c.num);
    EXPECT_EQ(blob.channels(), c.channels);
    EXPECT_EQ(blob.height(), c.height);
    EXPECT_EQ(blob.width(), c.width);
  }
  // Every typed view points at the one buffer of count x 4 bytes.
  Blob<float> bias({3});
  // Element 1 covers bytes 4 to 7, and on a little-endian machine byte 4 is the lowest, 0x04.
  bias.mutable_cpu_int32_data()[1] = 0x01020304;
  EXPECT_EQ(static_cast<const void*>(bias.cpu_int8_data()), static_cast<const void*>(bias.cpu_data<float>()));
  EXPECT_EQ(bias.cpu_int8_data()[4], 0x04);
  EXPECT_EQ(bias.data()->size(), 12u);

  Blob<int> order;
  order.Reshape(1, 2, 3, 4);
  EXPECT_EQ(order.count(), 24);
  // An axis of length 0 is a legal shape that holds no elements.
  EXPECT_EQ(Blob<float>({0, 4}).shape_string(), " [0 4] (0)");
}

// The message is a regular expression, which is why brackets and carets in the expected texts are
// escaped.
struct FatalCase {
  const char* name;
  std::function<void()> action;
  const char* message;
};

TEST(JfwBlobDeathTest, ChecksStopWithTheirText) {
  // The axis cases sit just outside the valid range: 4 for four axes, -3 for two. The last shape
  // has 2^32 elements, a product that would wrap to 0 in 32 bits.
  const std::vector<FatalCase> cases = {
      {"no buffer", [] { Blob<float>().cpu_data<float>(); }, "Check failed: data_ "},
      {"buffer too small for floats",
       [] {
         // 10 elements over a 36-byte buffer: bytes pass, floats do not.
         Blob<float> small({9});
         Blob<float> ten({10});
         // Gives the 10-element blob the smaller buffer. 10 chars fit in its 36 bytes, whereas 10
         // floats need 40.
         const_cast<std::shared_ptr<jfw::SyncedMemory>&>(ten.data()) = small.data();
         ten.cpu_data<char>();
         ten.cpu_data<float>();
       },
       "Check failed: data_->size\\(\\) >= count_ \\* sizeof\\(T\\)"},
      {"axis past the end", [] { Blob<float>({2, 3, 4, 5}).shape(4); }, "Check failed: axis_index < num_axes\\(\\) axis 4 out of range"},
      {"axis before the start", [] { Blob<float>({2, 3}).shape(-3); },
       "axis_index >= -num_axes\\(\\) axis -3 out of range for 2-D Blob with shape  \\[2 3\\] \\(6\\)"},
      {"reversed count", [] { Blob<float>({2, 3, 4, 5}).count(3, 1); }, "start_axis <= end_axis"},
      {"six axes", [] { Blob<float>({1, 1, 1, 1, 1, 1}).num(); }, "num_axes\\(\\) <= 5"},
      {"more than 2^31-1 elements", [] { Blob<float>({65536, 65536}); }, "more than 2\\^31-1 elements"},
  };
  for (const FatalCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The action runs in a child process that has to leave with exit code 255, not by a signal,
    // and print the message to stderr.
    EXPECT_EXIT(c.action(), ::testing::ExitedWithCode(255), c.message);
  }
}

// The zero point is added before the clamp: -129 + 3 = -126 fits in int8, while clamping first
// would have given -125.
TEST(JfwBlob, SaturationAddsTheZeroPoint) {
  const int src[] = {-200, -129, -5, 0, 100, 127, 300};
  signed char s8[7];
  unsigned char u8[7];
  jfw::saturateToInt8(src, s8, 7, 3);
  jfw::saturateToUnInt8(src, u8, 7, 3);
  const int expect_s[] = {-128, -126, -2, 3, 103, 127, 127};
  // The unsigned form clamps the same sums to [0, 255], so 127 + 3 stays 130 and -5 + 3 becomes 0.
  const int expect_u[] = {0, 0, 0, 3, 103, 130, 255};
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(s8[i], expect_s[i]) << i;
    EXPECT_EQ(u8[i], expect_u[i]) << i;
  }
}

uint32_t bits_of(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

TEST(JfwHalf, EdgeCasesOfTheRoundingModes) {
  using namespace jfwtpu;
  auto nc = [](float f, int mode) { return fp32_to_fp16_nc(fp32{bits_of(f)}, mode).bits; };
  // Exactly halfway between the half-precision neighbours 0x3C00 (1) and 0x3C01 (1 + 2^-10), so
  // the result depends on the mode alone.
  const float tie = 1.0f + std::ldexp(1.0f, -11);
  struct Row {
    float value;
    int mode;
    uint16_t expect;
  };
  // On the tie, mode 0 goes to even, 1 away from zero, 2 toward zero, 3 down and 4 up. 65520 is
  // the midpoint of the largest half, 65504 (0x7BFF), and 65536, hence infinity in some modes.
  // 1e-7 and 2.5e-5 land among the subnormals, whose step is 2^-24: they are about 1.68 and 419.4
  // steps, so 0x01A3 (419) or, rounded up, 0x01A4.
  const std::vector<Row> rows = {
      {tie, 0, 0x3C00},      {tie, 1, 0x3C01},      {tie, 2, 0x3C00},      {tie, 3, 0x3C00},
      {tie, 4, 0x3C01},      {tie, 5, 0x3C01},      {tie, 6, 0x3C00},      {-tie, 0, 0xBC00},
      {-tie, 1, 0xBC01},     {-tie, 2, 0xBC00},     {-tie, 3, 0xBC01},     {-tie, 4, 0xBC00},
      {-tie, 5, 0xBC01},     {-tie, 6, 0xBC00},     {65520.0f, 0, 0x7C00}, {65520.0f, 1, 0x7C00},
      {65520.0f, 4, 0x7C00}, {65520.0f, 5, 0x7C00}, {65520.0f, 2, 0x7BFF}, {65520.0f, 3, 0x7BFF},
      {65520.0f, 6, 0x7BFF}, {1e-7f, 0, 0x0002},    {1e-7f, 2, 0x0001},    {1e-7f, 3, 0x0001},
      {-1e-7f, 0, 0x8002},   {-1e-7f, 2, 0x8001},   {-1e-7f, 4, 0x8001},   {2.5e-5f, 0, 0x01A3},
      {2.5e-5f, 4, 0x01A4},
  };
  for (const Row& r : rows) EXPECT_EQ(nc(r.value, r.mode), r.expect) << r.value << " mode " << r.mode;
  // Beyond the tie at 65520 the mode no longer matters: 70000 becomes infinity even in mode 2. A
  // NaN loses its sign and becomes 0x7FFF.
  for (int mode = 0; mode < 7; ++mode) {
    EXPECT_EQ(nc(70000.0f, mode), 0x7C00) << mode;
    EXPECT_EQ(nc(-NAN, mode), 0x7FFF) << mode;
  }
  // Widening a NaN drops its sign and payload as well: a negative and a positive one give the same
  // bits.
  EXPECT_EQ(fp16_to_fp32(fp16{0xFE01}).bits, 0xFFC00000u);
  EXPECT_EQ(fp16_to_fp32(fp16{0x7C01}).bits, 0xFFC00000u);

  // Halves between 2048 and 4096 lie 2 apart, so 2049 is a tie between 0x6800 (2048) and 0x6801
  // (2050).
  EXPECT_EQ(int32_to_fp16_nc(2049, 0).bits, 0x6800);
  EXPECT_EQ(int32_to_fp16_nc(2049, 1).bits, 0x6801);
  EXPECT_EQ(int32_to_fp16_nc(-2049, 3).bits, 0xE801);
  EXPECT_EQ(int32_to_fp16_nc(70000, 0).bits, 0x7C00);
  // Unlike the float conversion, the integer one stops at the largest finite half in modes 2 and
  // 5.
  EXPECT_EQ(int32_to_fp16_nc(70000, 2).bits, 0x7BFF);
  EXPECT_EQ(int32_to_fp16_nc(70000, 5).bits, 0x7BFF);

  // Shifted by one these are 2.5, -2.5, 3.5 and -3.5, all ties. Modes 4 and 5 therefore show the
  // same row, as do 3 and 6; mode 0 picks the even neighbour, 2 and 4.
  const long long values[] = {5, -5, 7, -7};
  const long long shifted[7][4] = {{2, -2, 4, -4}, {3, -3, 4, -4}, {2, -2, 3, -3}, {2, -3, 3, -4},
                                   {3, -2, 4, -3}, {3, -2, 4, -3}, {2, -3, 3, -4}};
  for (int mode = 0; mode < 7; ++mode) {
    for (int i = 0; i < 4; ++i) EXPECT_EQ(right_shift(values[i], 1, mode), shifted[mode][i]) << mode << " " << i;
  }

  // bf16 keeps 7 fraction bits, so both values are ties that go to the even pattern: the first
  // down to 0x3F80, the second up to 0x3F82.
  EXPECT_EQ(fp32_to_bf16(fp32{bits_of(1.0f + std::ldexp(1.0f, -8))}).bits, 0x3F80);
  EXPECT_EQ(fp32_to_bf16(fp32{bits_of(1.0f + 3 * std::ldexp(1.0f, -8))}).bits, 0x3F82);
  // 3.4e38 is a finite float but lies nearer to 2^128 than to the largest bf16, so it rounds to
  // infinity.
  EXPECT_EQ(fp32_to_bf16(fp32{bits_of(3.4e38f)}).bits, 0x7F80);
  // Subnormal floats become zero and keep only their sign.
  EXPECT_EQ(fp32_to_bf16(fp32{bits_of(1e-40f)}).bits, 0x0000);
  EXPECT_EQ(fp32_to_bf16(fp32{bits_of(-1e-40f)}).bits, 0x8000);
  EXPECT_EQ((fp16{0x3C00} * fp16{0x3C01}).bits, 0x3C01);
  EXPECT_EQ((fp16{0x3C01} - fp16{0x3C00}).bits, 0x1400);  // 2^-10
  // 0x3555 is the half nearest to 1/3, and a float holds it exactly.
  EXPECT_FLOAT_EQ(to<float>(fp16{0x3555}), 0.333251953125f);
  EXPECT_EQ(to<short>(short(-2049), 3).bits, 0xE801);
}

// 10^5 random and boundary values per conversion and mode, against the
// oracle's numpy transcription (checked there against numpy float16).
TEST(JfwHalf, RandomValuesMatchTheTranscription) {
  JFW_NEED_ORACLE(dir);
  const auto half_in = jfw_test::read_array<uint32_t>(dir + "/half_in.bin");
  const auto half_out = jfw_test::read_array<uint16_t>(dir + "/half_out.bin");
  const auto int_in = jfw_test::read_array<int64_t>(dir + "/int_in.bin");
  const auto int_out = jfw_test::read_array<uint16_t>(dir + "/int_out.bin");
  const auto rs_in = jfw_test::read_array<int64_t>(dir + "/rs_in.bin");
  const auto rs_shift = jfw_test::read_array<int32_t>(dir + "/rs_shift.bin");
  const auto rs_out = jfw_test::read_array<int64_t>(dir + "/rs_out.bin");
  const size_t n = half_in.size();
  ASSERT_EQ(n, 100000u);
  // The outputs lie mode after mode, the result for input i in mode m at m * n + i; these size
  // checks keep that index inside the arrays.
  ASSERT_EQ(half_out.size(), 7 * n);
  ASSERT_EQ(int_out.size(), 7 * int_in.size());
  ASSERT_EQ(rs_out.size(), 7 * rs_in.size());
  for (int mode = 0; mode < 7; ++mode) {
    // Shared by the three loops: a mode reports at most five differences, and once they are used
    // up its remaining loops do not run.
    int wrong = 0;
    for (size_t i = 0; i < n && wrong < 5; ++i) {
      const uint16_t got = jfwtpu::fp32_to_fp16_nc(jfwtpu::fp32{half_in[i]}, mode).bits;
      if (got != half_out[mode * n + i]) {
        ++wrong;
        ADD_FAILURE() << "fp32_to_fp16_nc(0x" << std::hex << half_in[i] << ", " << std::dec << mode << ") = 0x"
                      << std::hex << got << ", expected 0x" << half_out[mode * n + i];
      }
    }
    for (size_t i = 0; i < int_in.size() && wrong < 5; ++i) {
      const uint16_t got = jfwtpu::int32_to_fp16_nc(int_in[i], mode).bits;
      if (got != int_out[mode * int_in.size() + i]) {
        ++wrong;
        ADD_FAILURE() << "int32_to_fp16_nc(" << int_in[i] << ", " << mode << ") = 0x" << std::hex << got
                      << ", expected 0x" << int_out[mode * int_in.size() + i];
      }
    }
    for (size_t i = 0; i < rs_in.size() && wrong < 5; ++i) {
      // Each value comes with its own shift count.
      const long long got = jfwtpu::right_shift(rs_in[i], rs_shift[i], mode);
      if (got != rs_out[mode * rs_in.size() + i]) {
        ++wrong;
        ADD_FAILURE() << "right_shift(" << rs_in[i] << ", " << rs_shift[i] << ", " << mode << ") = " << got
                      << ", expected " << rs_out[mode * rs_in.size() + i];
      }
    }
  }
}

}  // namespace
