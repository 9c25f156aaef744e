// The convolution operators: host results against torch and the term-order
// emulation, the 8-bit requantisation under each quantisation mode, and the
// layers they hand the core compiler (traced).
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

class ConvOp : public opstest::HostOps {};

// The tables store inputs as bit patterns of 32-bit floats, also for the 16-bit types. Each
// pattern becomes a float first and is then converted to T; 1065353216, for instance, is 1.0.
template <typename T>
std::vector<T> typed(const std::vector<long long>& bits) {
  std::vector<T> out;
  for (long long b : bits) out.push_back(T(float_of_bits(static_cast<uint32_t>(b))));
  return out;
}

// Runs one table case on the host. g holds groups, input channels, output channels, input height
// and width, then kernel height and width; g[7] to g[14] go to ConvParam in their stored order,
// and g[15] tells whether there is a bias. The result is widened to float, so one return type
// serves all three element types.
template <typename T>
std::vector<float> run_float_conv(DataType dtype, const std::vector<long long>& g,
                                  const std::vector<std::string>& rows) {
  const int grp = g[0], c = g[1], oc = g[2], h = g[3], w = g[4], kh = g[5], kw = g[6];
  Tensor x(dtype, 1, c, h, w), k(dtype, oc, c / grp, kh, kw), b(dtype, oc), y(dtype);
  fill(x, typed<T>(numtest::ints_of(rows[0])));
  fill(k, typed<T>(numtest::ints_of(rows[1])));
  std::vector<Tensor*> in{&x, &k};
  // The bias row has its place in rows either way, but it is read and passed only when the flag is
  // set.
  if (g[15]) {
    fill(b, typed<T>(numtest::ints_of(rows[2])));
    in.push_back(&b);
  }
  conv(in, y, ConvParam(g[7], g[8], g[9], g[10], g[11], g[12], g[13], g[14], 1.0, grp));
  std::vector<float> out;
  for (const T& v : values<T>(y)) out.push_back(static_cast<float>(v));
  return out;
}

// Groups (depthwise too), dilations, asymmetric pads and strides.
TEST_F(ConvOp, FloatTypesMatchTorchAndTheEmulation) {
  NUMTEST_TABLE(table, "conv_op.txt");
  const std::vector<std::string> lines = numtest::read_lines(table);
  int cases = 0;
  // A case takes five lines: header, input, kernel, bias and expected output. The bound i + 4
  // keeps an incomplete last case from being read.
  for (size_t i = 0; i + 4 < lines.size(); i += 5, ++cases) {
    SCOPED_TRACE(lines[i]);
    const std::vector<std::string> head = numtest::words_of(lines[i]);
    // The search from position 5 finds the space that ends the type word; the numbers follow it.
    const std::vector<long long> g = numtest::ints_of(lines[i].substr(lines[i].find(' ', 5)));
    const std::vector<std::string> rows(lines.begin() + i + 1, lines.begin() + i + 4);
    // FLOAT32 results are compared with decimal references within 1e-5, whereas the 16-bit types
    // below must match bit for bit.
    if (head[1] == "f32") {
      const std::vector<float> got = run_float_conv<float>(FLOAT32, g, rows);
      const std::vector<std::string> ref = numtest::words_of(lines[i + 4]);
      // The sizes are asserted first because the loop indexes both vectors.
      ASSERT_EQ(got.size(), ref.size());
      for (size_t k = 0; k < got.size(); ++k) {
        ASSERT_NEAR(got[k], std::strtod(ref[k].c_str(), nullptr), 1e-5) << k;
      }
      continue;
    }
    const std::vector<float> got = head[1] == "f16" ? run_float_conv<fp16>(FLOAT16, g, rows)
                                                    : run_float_conv<bf16>(BF16, g, rows);
    const std::vector<long long> expected = numtest::ints_of(lines[i + 4]);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t k = 0; k < got.size(); ++k) {
      // Comparing patterns instead of values also tells 0.0 from -0.0.
      ASSERT_EQ(numtest::bits_of_float(got[k]), static_cast<uint32_t>(expected[k])) << k;
    }
  }
  // A shortened or empty table would otherwise pass with fewer cases, or with none.
  EXPECT_EQ(cases, 15);
}

TEST_F(ConvOp, EightBitRequantisationFollowsTheQuantizeMode) {
  // 10 x 1 x 0.3: 3 by rounding; TPU_DEBUG keeps 16 bits after a right
  // shift of 2 and rescales by 4 x 0.3 in float: round(3.6) = 4.
  const struct {
    QyLangQuantizeMode mode;
    int expected;
  } cases[] = {{DEFAULT_QUANTIZE, 3}, {TFLITE, 3}, {TPU_DEBUG, 4}};
  for (const auto& c : cases) {
    // The framework runs SetUp() once per test, so the loop calls it again for each row, before
    // setting that row's mode.
    SetUp();
    set_quantize_mode(c.mode);
    Tensor x(INT8, 1, 1, 1, 1), k(INT8, 1, 1, 1, 1), y(INT8);
    fill<int8>(x, {10});
    fill<int8>(k, {1});
    // In the TPU_DEBUG row, 10 / 4 = 2.5 rounds to 3 before the rescale, and 3 x 1.2 gives the
    // 3.6. A single multiplication by 0.3 would give 3, so the row tells the two paths apart.
    conv({&x, &k}, y, ConvParam(1, 1, 0, 0, 0, 0, 1, 1, 0.3, 1, HighPrecisionSymmetric));
    EXPECT_EQ(values<int8>(y), std::vector<int8>{static_cast<int8>(c.expected)}) << c.mode;
  }
  // Low precision with output zero point 128: computed as int8, moved +128.
  SetUp();
  Tensor x(INT8, 1, 1, 1, 3), k(INT8, 1, 1, 1, 1), y(UINT8);
  fill<int8>(x, {10, -20, -128});
  fill<int8>(k, {1});
  conv({&x, &k}, y, ConvParam(1, 1, 0, 0, 0, 0, 1, 1, 1.0, 1, LowPrecisionSymmetric, 0, 0, 128));
  // With scale 1 the int8 results equal the inputs, and adding 128 gives 138, 108 and 0. The
  // lowest INT8 value lands on the lowest UINT8 value.
  EXPECT_EQ(values<uint8>(y), (std::vector<uint8>{138, 108, 0}));
}

TEST_F(ConvOp, ConvV2IsTheExactConvolutionOfShiftedValues) {
  NUMTEST_TABLE(table, "conv_v2.txt");
  const std::vector<std::string> lines = numtest::read_lines(table);
  int cases = 0, per_channel = 0;
  // A case takes seven lines: header, input, kernel, input zero points, kernel zero points, bias
  // and expected output.
  for (size_t i = 0; i + 6 < lines.size(); i += 7, ++cases) {
    SCOPED_TRACE(lines[i]);
    SetUp();
    const std::vector<long long> g = numtest::ints_of(lines[i].substr(5));
    const int grp = g[0], c = g[1], oc = g[2], h = g[3], w = g[4], kh = g[5], kw = g[6];
    // The flags differ from those in the float table: here g[15] and g[16] choose unsigned input
    // and kernel, g[17] chooses zero points per channel, and g[18] tells whether there is a bias.
    const DataType xt = g[15] ? UINT8 : INT8, wt = g[16] ? UINT8 : INT8;
    Tensor x(xt, 1, c, h, w), k(wt, oc, c / grp, kh, kw), b(INT32, 1, oc, 1, 1), y(INT32);
    if (g[15]) {
      fill(x, opstest::as<uint8>(numtest::ints_of(lines[i + 1])));
    } else {
      fill(x, opstest::as<int8>(numtest::ints_of(lines[i + 1])));
    }
    if (g[16]) {
      fill(k, opstest::as<uint8>(numtest::ints_of(lines[i + 2])));
    } else {
      fill(k, opstest::as<int8>(numtest::ints_of(lines[i + 2])));
    }
    const std::vector<int> izp = opstest::as<int>(numtest::ints_of(lines[i + 3]));
    const std::vector<int> kzp = opstest::as<int>(numtest::ints_of(lines[i + 4]));
    const std::vector<int> stride{static_cast<int>(g[13]), static_cast<int>(g[14])};
    const std::vector<int> pad{static_cast<int>(g[9]), static_cast<int>(g[10]),
                               static_cast<int>(g[11]), static_cast<int>(g[12])};
    const std::vector<int> dil{static_cast<int>(g[7]), static_cast<int>(g[8])};
    // The parameters are built from the addresses of these local vectors, so the vectors must stay
    // alive until conv_v2 has run. Without the per-channel flag only the first zero point of each
    // row is used.
    ValueParam iv = g[17] ? ValueParam(&izp) : ValueParam(izp[0]);
    ValueParam kv = g[17] ? ValueParam(&kzp) : ValueParam(kzp[0]);
    per_channel += g[17] ? 1 : 0;
    ConvV2Param p(grp, &stride, &pad, &dil, &iv, &kv);
    // Keep this flag in step with the input list: the bias is appended below only when it is set.
    p.has_bias = g[18] != 0;
    std::vector<Tensor*> in{&x, &k};
    if (p.has_bias) {
      fill(b, opstest::as<int32>(numtest::ints_of(lines[i + 5])));
      in.push_back(&b);
    }
    conv_v2(in, y, p);
    EXPECT_EQ(values<int32>(y), opstest::as<int32>(numtest::ints_of(lines[i + 6])));
  }
  EXPECT_EQ(cases, 6);
  // Of the six cases, three must use zero points per channel, which leaves three with a single
  // value, so both forms stay covered.
  EXPECT_EQ(per_channel, 3);
}

// Emission: one layer call per operator, read back from the trace.
struct Emitted {
  int status;
  std::string host;  // what the child printed
  // The traced calls to the requested entry, one string per call.
  std::vector<std::string> layer;
};

// Runs body in a traced child after init, then collects the calls made to entry. Host values come
// back as printed text, so a body prints what its test wants to compare. The calls are read after
// the run, when the trace has been written.
Emitted emitted(const std::string& entry, const std::function<void()>& body) {
  opstest::TracedChild child;
  const qytest::ChildRun run = child.run([&] {
    init(BOTH, "QY7104X", "o");
    body();
  });
  return {run.status, run.out, child.calls(entry)};
}

bool has(const std::string& line, const std::string& part) {
  return line.find(part) != std::string::npos;
}

TEST(ConvEmission, InputZeroPointFoldsIntoBiasOrOffsets) {
  // Two input channels, no pad: -5 x (2 x 18 taps) = -180 becomes a bias
  // named after the input.
  Emitted e = emitted("add_conv_layer_unified", [] {
    Tensor x("x", INT8, 1, 2, 3, 3), k("k", INT8, COEFF_TENSOR, {1, 2, 3, 3}), y("y", INT8);
    fill(x, std::vector<int8>(18, 7));
    fill(k, std::vector<int8>(18, 2));
    // Host value: 18 taps of 7 x 2 give 252, and the zero point takes off 180, leaving 72.
    conv({&x, &k}, y, ConvParam(1, 1, 0, 0, 0, 0, 1, 1, 1.0, 1, HighPrecisionAsymmetric, 5));
    printf("%d", values<int8>(y)[0]);
  });
  ASSERT_EQ(e.status, 0) << e.host;
  EXPECT_EQ(e.host, "72");
  ASSERT_EQ(e.layer.size(), 1u);
  EXPECT_TRUE(has(e.layer[0],
                  R"({"name":"x@bias","shape":[1,1,1,1],"dim":4,"is_coeff":1,"data":"4cffffff",)"
                  R"("scale":1,"rshift_num":0,"data_type":6})"))
      << e.layer[0];
  EXPECT_TRUE(has(e.layer[0], R"("have_bias":1,)")) << e.layer[0];
  // The layer still carries the input zero point 5, even though the bias already holds its
  // correction.
  EXPECT_TRUE(has(e.layer[0], R"("zero_point":[[5],[0],[0]])")) << e.layer[0];

  // One channel, one group: the depthwise form applies the zero point
  // itself, so nothing is folded. Host: (7 - 5) x 2 x 9.
  e = emitted("add_conv_layer_unified", [] {
    Tensor x("x", INT8, 1, 1, 3, 3), k("k", INT8, COEFF_TENSOR, {1, 1, 3, 3}), y("y", INT8);
    fill(x, std::vector<int8>(9, 7));
    fill(k, std::vector<int8>(9, 2));
    conv({&x, &k}, y, ConvParam(1, 1, 0, 0, 0, 0, 1, 1, 1.0, 1, HighPrecisionAsymmetric, 5));
    printf("%d", values<int8>(y)[0]);
  });
  ASSERT_EQ(e.status, 0) << e.host;
  EXPECT_EQ(e.host, "36");
  ASSERT_EQ(e.layer.size(), 1u);
  EXPECT_TRUE(has(e.layer[0], R"("have_bias":0,)") && has(e.layer[0], "[[5],[0],[0]]"))
      << e.layer[0];

  // Pad 1 with an INT32 bias of 100: the per-position offsets carry the
  // bias, -5 x 2 x (taps inside the image) + 100, and the layer has none.
  e = emitted("add_conv_layer_unified", [] {
    Tensor x("x", INT8, 1, 2, 3, 3), k("k", INT8, COEFF_TENSOR, {1, 2, 3, 3}),
        b("b", INT32, COEFF_TENSOR, std::vector<int>{1}), y("y", INT8);
    fill(x, std::vector<int8>(18, 7));
    fill(k, std::vector<int8>(18, 2));
    fill(b, std::vector<int32>{100});
    conv({&x, &k, &b}, y, ConvParam(1, 1, 1, 1, 1, 1, 1, 1, 1.0, 1, HighPrecisionAsymmetric, 5));
  });
  ASSERT_EQ(e.status, 0) << e.host;
  ASSERT_EQ(e.layer.size(), 1u);
  EXPECT_TRUE(has(e.layer[0], R"("have_bias":0,)")) << e.layer[0];
  // A corner sees 4 taps in each of 2 channels: -10 x 8 + 100 = 20. An edge sees 12 taps in total,
  // giving -20, and the centre sees all 18, giving -80.
  EXPECT_TRUE(has(e.layer[0], "[20,-20,20,-20,-80,-20,20,-20,20]]}")) << e.layer[0];

  // UINT8 with zero point 128 is the INT8 input with none: no correction.
  e = emitted("add_conv_layer_unified", [] {
    // Subtracting 128 turns the UINT8 range into the INT8 range and the zero point into 0. The
    // tensors are left unfilled, as this case reads only the layer and no host value.
    Tensor x("x", UINT8, 1, 2, 3, 3), k("k", INT8, COEFF_TENSOR, {1, 2, 3, 3}), y("y", UINT8);
    conv({&x, &k}, y, ConvParam(1, 1, 0, 0, 0, 0, 1, 1, 1.0, 1, HighPrecisionAsymmetric, 128));
  });
  ASSERT_EQ(e.layer.size(), 1u);
  EXPECT_TRUE(has(e.layer[0], R"("have_bias":0,)") && has(e.layer[0], "[[0],[0],[0]]"))
      << e.layer[0];
}

TEST(ConvEmission, ComputedFloatKernelGoesToTheWeightLayerWithItsBias) {
  Emitted e = emitted("add_conv_weight_layer", [] {
    // Unlike in the other emission tests, k is not a COEFF_TENSOR, so its values are not constants
    // of the model. That sends the convolution to the entry that takes the kernel as a named
    // tensor.
    Tensor x("x", FLOAT32, 1, 1, 2, 2), k("k", FLOAT32, 2, 1, 1, 1),
        b("b", FLOAT32, COEFF_TENSOR, std::vector<int>{2}), y("y", FLOAT32);
    fill(b, std::vector<float>{0.5f, -1.5f});
    conv({&x, &k, &b}, y, ConvParam(1, 1, 0, 0, 0, 0, 1, 1));
  });
  ASSERT_EQ(e.status, 0) << e.host;
  ASSERT_EQ(e.layer.size(), 1u);
  // The whole call is compared, so a change to any argument shows. The kernel appears by shape and
  // name, while the constant bias appears by its values.
  EXPECT_EQ(e.layer[0], R"({"entry":"add_conv_weight_layer","args":[[1,1,2,2],"x",[1,2,2,2],"y",)"
                        R"("x@neuronweight",[2,1,1,1],"k",[0.5,-1.5],1,0,0,0,0,1,1,1,1,1]})");
}

TEST(ConvEmission, ConvV2FoldsTheInputZeroPointIntoANewBias) {
  // UINT8, izp 128, kzp 1, no bias: -128 x sum(w - 1) per channel.
  Emitted e = emitted("add_int8_asym_quant_conv_layer", [] {
    // The kernel is one row high and two columns wide with two output channels, so the 2 x 2 input
    // gives two values per channel.
    Tensor x("x", UINT8, 1, 1, 2, 2), k("k", UINT8, COEFF_TENSOR, {2, 1, 1, 2}), y("y", INT32);
    fill(x, std::vector<uint8>{128, 129, 130, 0});
    fill(k, std::vector<uint8>{1, 2, 3, 4});
    ValueParam izp(128), kzp(1);
    conv_v2({&x, &k}, y, ConvV2Param(1, nullptr, nullptr, nullptr, &izp, &kzp));
    // Values print channel by channel: both rows of channel 0, then both rows of channel 1.
    for (int32 v : values<int32>(y)) printf("%d ", v);
  });
  ASSERT_EQ(e.status, 0) << e.host;
  // Host: (x - 128) . (w - 1) along the row: [0*0 + 1*1, 2*0 + (-128)*1]
  // for channel 0 and [0*2 + 1*3, 2*2 + (-128)*3] for channel 1.
  EXPECT_EQ(e.host, "1 -128 3 -380 ");
  ASSERT_EQ(e.layer.size(), 1u);
  // The new bias follows from the kernel less its zero point: channel 0 sums 0 + 1 = 1 and gives
  // -128, channel 1 sums 2 + 3 = 5 and gives -640. The null stride, pad and dilation arguments
  // show up as strides and dilations of 1 and pads of 0.
  EXPECT_EQ(e.layer[0],
            R"({"entry":"add_int8_asym_quant_conv_layer","args":[[1,1,2,2],"x",[1,2,2,1],"y",)"
            R"("y",[-128,-640],1,2,1,0,0,0,0,1,1,1,1,1,[1],0,[128],0,0,0,1]})");
}

}  // namespace
