// The pooling operators: float pooling against torch, the chip's 8-bit
// reciprocal average, integer pooling against a Python model, the window
// counts, and the pooling layer handed to the core compiler (traced).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "numerics_oracle.h"
#include "ops_test_util.h"
#include "qylang.h"

using namespace qylang;
using numtest::float_of_bits;
using opstest::fill;
using opstest::values;

namespace {

class PoolOps : public opstest::HostOps {};

// Floor and ceil mode (the ceil mode of torch keeps a last window only when
// it starts inside the image or its leading pad); average with and without
// padding in the divisor.
TEST_F(PoolOps, MaxAndAverageMatchTorch) {
  NUMTEST_TABLE(table, "pool_op.txt");
  const std::vector<std::string> lines = numtest::read_lines(table);
  int cases = 0;
  for (size_t i = 0; i + 5 < lines.size(); i += 6, ++cases) {
    SCOPED_TRACE(lines[i]);
    const std::vector<long long> g = numtest::ints_of(lines[i].substr(5));
    const int h = g[0], w = g[1];
    std::vector<float> x;
    for (long long b : numtest::ints_of(lines[i + 1])) x.push_back(float_of_bits(b));
    PoolOp op(g[4], g[5], g[6], g[7], g[2], g[3], MAX, false, g[8] != 0);
    op.ensure_pool_image = true;
    {
      SetUp();
      Tensor in(FLOAT32, 1, 2, h, w), out(FLOAT32);
      fill(in, x);
      std::vector<const Tensor*> ins{&in};
      std::vector<Tensor*> outs{&out};
      PoolBuilder builder(ins, outs, op);
      builder.build();
      const std::vector<std::string> ref = numtest::words_of(lines[i + 2]);
      const std::vector<float> got = values<float>(out);
      ASSERT_EQ(got.size(), ref.size());
      for (size_t k = 0; k < got.size(); ++k) {
        EXPECT_EQ(got[k], static_cast<float>(std::strtod(ref[k].c_str(), nullptr))) << k;
      }
      EXPECT_EQ(values<int32>(builder.max_idx()),
                opstest::as<int32>(numtest::ints_of(lines[i + 3])));
    }
    for (int inc = 1; inc >= 0; --inc) {
      SetUp();
      op.pooling_type = AVE;
      op.is_ave_count_zero_pad = inc != 0;
      Tensor in(FLOAT32, 1, 2, h, w), out(FLOAT32);
      fill(in, x);
      pool(in, {&out}, op);
      const std::vector<std::string> ref = numtest::words_of(lines[i + 5 - inc]);
      const std::vector<float> got = values<float>(out);
      ASSERT_EQ(got.size(), ref.size()) << inc;
      for (size_t k = 0; k < got.size(); ++k) {
        EXPECT_NEAR(got[k], std::strtod(ref[k].c_str(), nullptr), 1e-6) << inc << " " << k;
      }
    }
  }
  EXPECT_EQ(cases, 10);
}

TEST_F(PoolOps, ReciprocalTablesAndEightBitAverages) {
  // Samples of 1/k ~ mantissa / 2^exponent.
  const int samples[][3] = {{0, 1, 0},    {1, 1, 0},     {2, 1, 1},     {3, 171, 9}, {4, 1, 2},
                            {5, 205, 10}, {6, 171, 10},  {7, 73, 9},    {9, 57, 9},  {12, 171, 11},
                            {25, 41, 10}, {49, 167, 13}, {225, 73, 14}, {226, 0, 0}, {255, 0, 0}};
  for (const auto& s : samples) {
    EXPECT_EQ(dev_table_i[s[0]], s[1]) << s[0];
    EXPECT_EQ(dev_table_e[s[0]], s[2]) << s[0];
  }
  struct Case {
    QyLangQuantizeMode mode;
    DataType dtype;
    std::vector<int> shape;  // h, w
    std::vector<int> x;
    int k;  // square window and stride
    std::vector<int> expected;
  };
  const std::vector<Case> cases = {
      // Window sums 5 and -5 over 2 elements: half up in TPU_DEBUG.
      {TPU_DEBUG, INT8, {2, 2}, {2, 3, -2, -3}, 0, {3, -2}},
      // 3 x 3 sums 10, 13, -13 (57 / 2^9), then 2295 = 9 x 255.
      {TPU_DEBUG,
       INT8,
       {3, 9},
       {10, 0, 0, 13, 0, 0, -13, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       3,
       {1, 1, -1}},
      {TPU_DEBUG, UINT8, {3, 3}, std::vector<int>(9, 255), 3, {255}},
      // Elsewhere positive halves round up, negative ones toward zero, and
      // -2.6 rounds to -3 (written out below).
      {DEFAULT_QUANTIZE, INT8, {1, 6}, {}, 0, {}},
      // 240 elements of 100: 1/240 by the table's rule (137 / 2^15).
      {TPU_DEBUG, UINT8, {16, 15}, std::vector<int>(240, 100), 16, {100}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SetUp();
    set_quantize_mode(c.mode);
    Tensor in(c.dtype, 1, 1, c.shape[0], c.shape[1]), out(c.dtype);
    std::vector<uint8> bytes;
    for (int v : c.x) bytes.push_back(static_cast<uint8>(v));
    if (i == 3) {
      // Two-element windows (2.5, -2.5, -6.5), then one of five: -13 / 5.
      bytes = {2,
               3,
               static_cast<uint8>(-2),
               static_cast<uint8>(-3),
               static_cast<uint8>(-5),
               static_cast<uint8>(-8)};
      in.reshape(1, 1, 1, 6);
      fill(in, bytes);
      pool(in, {&out}, PoolOp(2, 2, 0, 0, 0, 0, 1, 2, AVE));
      EXPECT_EQ(values<int8>(out), (std::vector<int8>{3, -2, -6})) << i;
      SetUp();
      Tensor in2(INT8, 1, 1, 1, 5), out2(INT8);
      fill<int8>(in2, {-5, -3, -2, -2, -1});
      pool(in2, {&out2}, PoolOp(1, 5, 0, 0, 1, 5, AVE));
      EXPECT_EQ(values<int8>(out2), (std::vector<int8>{-3})) << i;  // -13 / 5 = -2.6
      continue;
    }
    fill(in, bytes);
    const int kh = c.k ? c.k : 1, kw = c.k ? (c.k == 16 ? 15 : c.k) : 2;
    pool(in, {&out}, PoolOp(kh, kw, 0, 0, kh, kw, AVE));
    std::vector<int> got;
    for (uint8 b : values<uint8>(out)) {
      got.push_back(c.dtype == INT8 ? static_cast<int8>(b) : b);
    }
    EXPECT_EQ(got, c.expected) << i;
  }
}

TEST_F(PoolOps, Bf16MaxOverAnEmptyWindowIsMinusInfinity) {
  // Height 5, kernel 1, stride 3, ceil mode: the third window starts at 6.
  Tensor in(BF16, 1, 1, 5, 5), out(BF16);
  fill(in, std::vector<bf16>(25, bf16(1.5f)));
  pool(in, {&out}, PoolOp(3, 3, 0, 0, 1, 1, MAX));
  ASSERT_EQ(out.shape(), (std::vector<int>{1, 1, 3, 3}));
  const std::vector<uint16> bits = values<uint16>(out);
  EXPECT_EQ(bits[0], 0x3FC0);
  EXPECT_EQ(bits[2], 0xFF80);
  EXPECT_EQ(bits[8], 0xFF80);
}

TEST_F(PoolOps, PoolIntMatchesThePythonModel) {
  NUMTEST_TABLE(table, "pool_int.txt");
  const std::vector<std::string> lines = numtest::read_lines(table);
  int cases = 0;
  for (size_t i = 0; i + 3 < lines.size(); i += 4, ++cases) {
    SCOPED_TRACE(lines[i]);
    SetUp();
    const std::vector<long long> g = numtest::ints_of(lines[i].substr(5));
    const DataType dt = static_cast<DataType>(g[0]), ot = static_cast<DataType>(g[1]);
    Tensor in(dt, 1, 2, 5, 6), out(ot), pos(INT32);
    const std::vector<long long> x = numtest::ints_of(lines[i + 1]);
    if (dt == INT16) {
      fill(in, opstest::as<int16>(x));
    } else {
      std::vector<uint8> bytes;
      for (long long v : x) bytes.push_back(static_cast<uint8>(v));
      fill(in, bytes);
    }
    PoolIntParam p;
    p.kernel_h = g[2], p.kernel_w = g[3];
    p.pad_h_t = g[4], p.pad_h_b = g[5], p.pad_w_l = g[6], p.pad_w_r = g[7];
    p.stride_h = g[8], p.stride_w = g[9];
    p.out_ceil_mode = g[10];
    p.is_avg_pool = g[11] != 0;
    p.quant_mode = g[12];
    p.scale = g[13];
    p.rshift = g[14];
    p.avg_pooling_mode = 1;  // the model divides by the image's elements under the window
    std::vector<Tensor*> outs{&out};
    if (!p.is_avg_pool) outs.push_back(&pos);
    pool_int(in, outs, p);
    std::vector<long long> got;
    for (uint8 b : values<uint8>(out)) got.push_back(ot == INT8 ? static_cast<int8>(b) : b);
    EXPECT_EQ(got, numtest::ints_of(lines[i + 2]));
    if (!p.is_avg_pool) {
      EXPECT_EQ(values<int32>(pos), opstest::as<int32>(numtest::ints_of(lines[i + 3])));
    }
  }
  EXPECT_EQ(cases, 8);
}

// The rounded average's divisor follows avg_pooling_mode as the chip's layer
// does: 0 counts the padding inside the window (torch's count_include_pad),
// non-zero only the image's elements; windows added by the ceil mode count
// neither way past the padding.
TEST_F(PoolOps, PoolIntAverageDivisorFollowsTheMode) {
  NUMTEST_TABLE(table, "pool_int_torch.txt");
  const std::vector<std::string> lines = numtest::read_lines(table);
  int cases = 0;
  for (size_t i = 0; i + 2 < lines.size(); i += 3, ++cases) {
    SCOPED_TRACE(lines[i]);
    SetUp();
    const std::vector<long long> g = numtest::ints_of(lines[i].substr(5));
    Tensor in(INT8, 1, 2, 5, 6), out(INT8);
    std::vector<uint8> bytes;
    for (long long v : numtest::ints_of(lines[i + 1])) bytes.push_back(static_cast<uint8>(v));
    fill(in, bytes);
    PoolIntParam p;
    p.kernel_h = g[0], p.kernel_w = g[1];
    p.stride_h = g[2], p.stride_w = g[3];
    p.pad_h_t = p.pad_h_b = g[4];
    p.pad_w_l = p.pad_w_r = g[5];
    p.out_ceil_mode = g[6] != 0 ? 2 : 0;  // torch's ceil mode
    p.avg_pooling_mode = g[7] != 0 ? 0 : 1;
    p.is_avg_pool = true;
    p.quant_mode = 1;
    std::vector<Tensor*> outs{&out};
    pool_int(in, outs, p);
    std::vector<long long> got;
    for (uint8 b : values<uint8>(out)) got.push_back(static_cast<int8>(b));
    EXPECT_EQ(got, numtest::ints_of(lines[i + 2]));
  }
  EXPECT_EQ(cases, 20);
}

TEST_F(PoolOps, FilterCountsOfTheWindows) {
  struct Case {
    std::vector<int32> image;
    int k, stride, pad;
    std::vector<int> expected;
  };
  const std::vector<Case> cases = {
      {{4, 4}, 3, 2, 1, {4, 6, 6, 9}},
      {{1, 3, 5, 5}, 3, 1, 1, {4, 6, 6, 6, 4, 6, 9, 9, 9, 6, 6, 9, 9,
                               9, 6, 6, 9, 9, 9, 6, 4, 6, 6, 6, 4}},
      {{4, 4}, 2, 2, 0, {4, 4, 4, 4}},
  };
  for (const Case& c : cases) {
    SetUp();
    Tensor shape(INT32, static_cast<int>(c.image.size())), out(INT16);
    fill(shape, c.image);
    std::vector<const Tensor*> ins{&shape};
    std::vector<Tensor*> outs{&out};
    PoolFilterCountBuilder b(ins, outs, c.k, c.k, 1, 1, c.pad, c.pad, c.pad, c.pad, c.stride,
                             c.stride);
    b.build();
    const std::vector<int16> got = values<int16>(out);
    EXPECT_EQ(std::vector<int>(got.begin(), got.end()), c.expected);
  }
}

TEST(PoolEmission, EightBitAverageOfNinesPerQuantizeMode) {
  // A 3 x 3 window on 4 x 4 with stride 2: ceil mode adds a partial window.
  // TPU_DEBUG counts it as a whole window (divisor 9), elsewhere the divisor
  // is the padded extent of the image (6, 4); the layer gets pads 0.
  for (QyLangQuantizeMode mode : {TPU_DEBUG, DEFAULT_QUANTIZE}) {
    opstest::TracedChild child;
    const qytest::ChildRun run = child.run([&] {
      init(BOTH, "QY7104X", "o");
      set_quantize_mode(mode);
      Tensor x("x", INT8, 1, 1, 4, 4), y("y", INT8);
      fill(x, std::vector<int8>(16, 9));
      pool(x, {&y}, PoolOp(2, 2, 0, 0, 3, 3, AVE));
      for (int8 v : values<int8>(y)) printf("%d ", v);
    });
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out, mode == TPU_DEBUG ? "9 6 6 4 " : "9 9 9 9 ");
    EXPECT_EQ(
        child.calls("add_pooling_layer_unified"),
        std::vector<std::string>{
            R"({"entry":"add_pooling_layer_unified","args":[{"name":"x","shape":[1,1,4,4],)"
            R"("dim":4,"is_coeff":0,"data":"present","scale":1,"rshift_num":0,"data_type":2},)"
            R"([{"name":"y","shape":[1,1,2,2],"dim":4,"is_coeff":0,"data":null,"scale":1,)"
            R"("rshift_num":0,"data_type":2}],3,3,0,0,0,0,2,2,1,0,0,1,0]})"});
  }
}

TEST(PoolEmission, IntegerPoolingLayers) {
  opstest::TracedChild child;
  const qytest::ChildRun run = child.run([] {
    init(COMPILE_TPU, "QY7104X", "o");
    Tensor x("x", UINT8, 1, 1, 4, 4), a("a", INT8), m("m", UINT8), pos("pos", INT32);
    PoolIntParam p;
    p.kernel_h = 2, p.kernel_w = 3, p.stride_h = 2, p.stride_w = 1;
    p.pad_h_t = 1, p.pad_w_r = 1, p.out_ceil_mode = 2;
    p.is_avg_pool = true, p.scale = 0x139, p.rshift = 9, p.quant_mode = 2;
    pool_int(x, {&a}, p);
    p.is_avg_pool = false;
    pool_int(x, {&m, &pos}, p);
  });
  ASSERT_EQ(run.status, 0) << run.out;
  // The scale is cut to its low byte.
  EXPECT_EQ(child.calls("add_int8_quant_avg_pool_layer"),
            std::vector<std::string>{
                R"({"entry":"add_int8_quant_avg_pool_layer","args":[[1,1,4,4],"x",[1,1,3,3],"a",)"
                R"(2,3,1,0,0,1,2,1,1,1,57,9,0,2,1,2,3,2]})"});
  EXPECT_EQ(child.calls("add_pooling_layer_fix8b"),
            std::vector<std::string>{
                R"({"entry":"add_pooling_layer_fix8b","args":[[1,1,4,4],"x",[1,1,3,3],"m",)"
                R"(2,3,1,0,0,1,2,1,0,0,0,0,0,2]})"});
}

}  // namespace
