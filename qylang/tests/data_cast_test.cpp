// Host data casts: reading every element type into int32, int64 and float,
// writing back with saturation, and the rounding that moves a few floats.
#include "data_cast.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "half_types.h"
#include "qylang_test_util.h"

using namespace qylang;

namespace {

template <typename T>
void fill(Tensor& t, const std::vector<T>& values) {
  std::memcpy(t.get_memdata()->data(), values.data(), values.size() * sizeof(T));
}

template <typename T>
std::vector<T> contents(const Tensor& t) {
  const T* p = static_cast<const T*>(t.get_memdata()->data());
  return std::vector<T>(p, p + t.count());
}

const float kNan = std::numeric_limits<float>::quiet_NaN();

TEST(DataCast, FloatsRoundHalfAwayThroughSinglePrecision) {
  Tensor t(FLOAT32, 12);
  fill<float>(t, {2.5f, -2.5f, 0.5f, -0.5f, 0.0f, 1.4999999f, 0.49999997f, 8388609.0f, 16777217.0f,
                  kNan, 3e9f, -3e9f});
  std::vector<int32> i32(12);
  cast_to_int32(t, i32.data());
  // 0.0 is not above 0, so it becomes -0.5 and truncates to 0.
  EXPECT_EQ(i32, (std::vector<int32>{3, -3, 1, -1, 0, 1, 1, 8388610, 16777216, 0, 2147483647,
                                     -2147483647 - 1}));
  std::vector<int64> i64(12);
  cast_to_int64(t, i64.data());
  EXPECT_EQ(i64, (std::vector<int64>{3, -3, 1, -1, 0, 1, 1, 8388610, 16777216, 0, 3000000000LL,
                                     -3000000000LL}));
  EXPECT_EQ(cast_to_int32(t, 6), 1);

  // 16-bit floats are widened first, then rounded the same way.
  Tensor h(FLOAT16, 3);
  fill<fp16>(h, {fp16(2.5f), fp16(-1.5f), fp16_from_bits(0x7E00)});
  std::vector<int32> hi(3);
  cast_to_int32(h, hi.data());
  EXPECT_EQ(hi, (std::vector<int32>{3, -2, 0}));
  Tensor b(BF16, 2);
  fill<bf16>(b, {bf16(-2.5f), bf16_from_bits(0x7F80)});
  std::vector<int64> bi(2);
  cast_to_int64(b, bi.data());
  EXPECT_EQ(bi, (std::vector<int64>{-3, std::numeric_limits<int64>::max()}));
  std::vector<float> bf(2);
  cast_to_fp32(b, bf.data());
  EXPECT_EQ(bf[0], -2.5f);
  EXPECT_TRUE(std::isinf(bf[1]));
}

TEST(DataCast, IntegersReadByTheirWidthAndSign) {
  Tensor u32(UINT32, 3);
  fill<uint32>(u32, {4294967295u, 2147483648u, 7u});
  std::vector<int32> a(3);
  cast_to_int32(u32, a.data());
  EXPECT_EQ(a, (std::vector<int32>{2147483647, 2147483647, 7}));
  std::vector<int64> b(3);
  cast_to_int64(u32, b.data());
  EXPECT_EQ(b, (std::vector<int64>{4294967295LL, 2147483648LL, 7}));
  std::vector<float> f(3);
  cast_to_fp32(u32, f.data());
  EXPECT_EQ(f[0], 4294967296.0f);

  Tensor i32(INT32, 2);
  fill<int32>(i32, {16777217, -5});
  cast_to_fp32(i32, f.data());
  EXPECT_EQ(f[0], 16777216.0f);
  EXPECT_EQ(f[1], -5.0f);

  const struct {
    DataType type;
    std::vector<uint8_t> bytes;
    std::vector<int64> values;
  } narrow[] = {
      {INT8, {0xFF, 0x80}, {-1, -128}},
      {UINT8, {0xFF, 0x80}, {255, 128}},
      {INT16, {0xFF, 0xFF, 0x00, 0x80}, {-1, -32768}},
      {UINT16, {0xFF, 0xFF, 0x00, 0x80}, {65535, 32768}},
  };
  for (const auto& c : narrow) {
    Tensor t(c.type, 2);
    fill<uint8_t>(t, c.bytes);
    std::vector<int32> r32(2);
    std::vector<int64> r64(2);
    std::vector<float> rf(2);
    cast_to_int32(t, r32.data());
    cast_to_int64(t, r64.data());
    cast_to_fp32(t, rf.data());
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(r32[i], c.values[i]) << c.type;
      EXPECT_EQ(r64[i], c.values[i]) << c.type;
      EXPECT_EQ(rf[i], static_cast<float>(c.values[i])) << c.type;
    }
  }
}

TEST(DataCast, WritersSaturateOrWrapByTheirTable) {
  std::vector<int32> src{300, -300, -5, -1, 2049};
  Tensor i8(INT8, 5), u8(UINT8, 5), u32(UINT32, 5), f16(FLOAT16, 5), b16(BF16, 5), f32(FLOAT32, 5);
  for (Tensor* t : {&i8, &u8, &u32, &f16, &b16, &f32}) cast_from_int32(*t, src.data());
  EXPECT_EQ(contents<int8>(i8), (std::vector<int8>{127, -128, -5, -1, 127}));
  EXPECT_EQ(contents<uint8>(u8), (std::vector<uint8>{255, 0, 0, 0, 255}));
  EXPECT_EQ(contents<uint32>(u32), (std::vector<uint32>{300, 0, 0, 0, 2049}));
  EXPECT_EQ(contents<fp16>(f16)[4].get_bits(), 0x6800);  // 2049 to 2048
  EXPECT_EQ(contents<bf16>(b16)[0].get_bits(), 0x4396);  // 300
  EXPECT_EQ(contents<float>(f32)[1], -300.0f);
  cast_from_int32(i8, 2, 1000);
  EXPECT_EQ(contents<int8>(i8)[2], 127);

  std::vector<float> floats{127.9f, -128.9f, -0.9f, 1e10f, kNan};
  Tensor fi8(INT8, 5), fu8(UINT8, 5), fu32(UINT32, 5), fi32(INT32, 5), fh(FLOAT16, 5);
  for (Tensor* t : {&fi8, &fu8, &fu32, &fi32, &fh}) cast_from_fp32(*t, floats.data());
  EXPECT_EQ(contents<int8>(fi8), (std::vector<int8>{127, -128, 0, 127, 0}));
  EXPECT_EQ(contents<uint8>(fu8), (std::vector<uint8>{127, 0, 0, 255, 0}));
  EXPECT_EQ(contents<uint32>(fu32), (std::vector<uint32>{127, 0, 0, 2147483647u, 0}));
  EXPECT_EQ(contents<int32>(fi32), (std::vector<int32>{127, -128, 0, 2147483647, 0}));
  EXPECT_EQ(contents<fp16>(fh)[3].get_bits(), 0x7C00);
  EXPECT_EQ(contents<fp16>(fh)[4].get_bits(), 0x7FFF);

  std::vector<int64> wide{300, 4294967296LL, -1, 16777217};
  Tensor wi8(INT8, 4), wi32(INT32, 4), wf(FLOAT32, 4);
  cast_from_int64(wi8, wide.data(), false);
  EXPECT_EQ(contents<int8>(wi8), (std::vector<int8>{44, 0, -1, 1}));
  cast_from_int64(wi8, wide.data(), true);
  EXPECT_EQ(contents<int8>(wi8), (std::vector<int8>{127, 127, -1, 127}));
  cast_from_int64(wi32, wide.data(), false);
  EXPECT_EQ(contents<int32>(wi32), (std::vector<int32>{300, 0, -1, 16777217}));
  cast_from_int64(wi32, wide.data(), true);
  EXPECT_EQ(contents<int32>(wi32), (std::vector<int32>{300, 2147483647, -1, 16777217}));
  cast_from_int64(wf, wide.data(), true);
  EXPECT_EQ(contents<float>(wf)[3], 16777216.0f);

  Tensor bias(INT32, 3);
  fill<int32>(bias, {40000, -40000, 12});
  std::vector<int32> limited(3);
  bias_cast_to_int16_back_to_int32(bias, limited.data());
  EXPECT_EQ(limited, (std::vector<int32>{32767, -32768, 12}));
  Tensor bias16(INT16, 1);
  fill<int16>(bias16, {-7});
  bias_cast_to_int16_back_to_int32(bias16, limited.data());
  EXPECT_EQ(limited[0], -7);
}

TEST(DataCast, UnsupportedTypesAreFatal) {
  struct Case {
    std::function<void()> body;
    std::string text;
  };
  static int32 i32[4];
  static float f32[4];
  static int64 i64[4];
  const std::vector<Case> cases = {
      {[] { cast_to_int32(Tensor(DOUBLE, 2), i32); }, "unsupported data type."},
      {[] { cast_to_int64(Tensor(DOUBLE, 2), i64); }, "unsupported data type."},
      {[] { cast_to_fp32(Tensor(DOUBLE, 2), f32); }, "unsupported data type."},
      {[] { cast_from_int32(Tensor(DOUBLE, 2), i32); }, "unsupported data type."},
      {[] { cast_from_fp32(Tensor(FLOAT32, 2), f32); }, "unsupported data type."},
      {[] { cast_from_int64(Tensor(DOUBLE, 2), i64, true); }, "unsupported data type."},
      {[] { bias_cast_to_int16_back_to_int32(Tensor(INT8, 2), i32); },
       "bias unsupported data type."},
  };
  for (const Case& c : cases) {
    const qytest::ChildRun run = qytest::run_child(c.body, true);
    EXPECT_EQ(run.status, 255) << c.text;
    EXPECT_NE(run.out.find(c.text), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("QYLang"), std::string::npos) << run.out;
  }
}

}  // namespace
