// The hybrid forward: integer bottoms widened with their scales and zero
// points, the float forward, and the requantisation (or narrowing to half)
// of the tops.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "jfw/layers.hpp"
#include "jfw_test_support.hpp"

namespace {

// A layer with a float forward only: every built layer has a fixed-point one.
class FloatOnlyLayer : public jfw::Layer<float> {
 public:
  explicit FloatOnlyLayer(const jfw::LayerParameter& param) : jfw::Layer<float>(param) {}
  const char* type() const override { return "FloatOnly"; }
  // Reshape and Forward_cpu stay empty because the death test expects the process to exit in the
  // fixed-point path, before any output is needed. What matters is that Forward_FixPoint is not
  // overridden here.
  void Reshape(const Blobs&, const Blobs&) override {}
  void Forward_cpu(const Blobs&, const Blobs&) override {}
};

using jfw::Blob;

// A ReLU layer marked for float computation with integer inputs.
jfw::LayerParameter relu_param(int version, bool output_is_float, float s_in, float s_out, int tail_bit = 0) {
  // Describes a layer with one bottom and one top. Both scales are real value per integer step:
  // the bottom is multiplied by s_in, while the top is divided by s_out despite the "mul" in the
  // field name. With s_out = 0.5 a real 1.24 becomes 2.48 and is stored as 2.
  jfw::LayerParameter p;
  p.set_name("relu");
  p.set_type("ReLU");
  p.set_forward_with_float(true);
  p.set_version(static_cast<jfw::LayerParameter_LAYER_VERSION>(version));
  p.set_output_is_float(output_is_float);
  // This is entry 0 of a repeated field. A test that wants a float bottom has to clear the field
  // first, since another add would append entry 1 and leave bottom 0 marked as integer.
  p.add_input_tensor_is_float(false);
  p.add_scaleconvertbacktofloat_input_mul(s_in);
  p.add_scaleconvertbacktofloat_output_mul(s_out);
  p.set_tail_bit(tail_bit);
  return p;
}

// Owns both blobs, so a test can read the top after run_hybrid has returned and its local layer is
// gone.
struct HybridRun {
  std::unique_ptr<Blob<float>> bottom, top;
};

// One forward of a layer over an integer bottom of the given values.
HybridRun run_hybrid(const jfw::LayerParameter& param, jfw::blob_data_type in_type, const std::vector<int>& values,
               int zero_point, jfw::blob_data_type top_type, int top_zero_point) {
  HybridRun r;
  const int n = static_cast<int>(values.size());
  r.bottom = std::make_unique<Blob<float>>(std::vector<int>{n});
  r.bottom->set_blob_dtype(in_type);
  r.bottom->set_zeroPoint(zero_point);
  // At most one of the four branches matches in_type, and it narrows the value to the storage
  // type. Callers must pass values that fit, such as -128 to 127 for INT8, and one of these four
  // types, or the bottom is left unfilled.
  for (int i = 0; i < n; ++i) {
    if (in_type == jfw::DTYPE_INT8) r.bottom->mutable_cpu_int8_data()[i] = static_cast<signed char>(values[i]);
    if (in_type == jfw::DTYPE_UINT8) r.bottom->mutable_cpu_unint8_data()[i] = static_cast<unsigned char>(values[i]);
    if (in_type == jfw::DTYPE_INT16) r.bottom->mutable_cpu_int16_data()[i] = static_cast<short>(values[i]);
    if (in_type == jfw::DTYPE_FP32) r.bottom->mutable_cpu_data<float>()[i] = static_cast<float>(values[i]);
  }
  r.top = std::make_unique<Blob<float>>(std::vector<int>{n});
  // The type set here is a request: an 8-bit type asks for requantisation. A version 20 layer with
  // a float top is given FP32 and is expected to change it to FP16 itself.
  r.top->set_blob_dtype(top_type);
  r.top->set_zeroPoint(top_zero_point);
  jfw::ReLULayer<float> layer(param);
  // The mode is static state outside the layer, so it is set before the forward. Another test in
  // the same process may have left it at CPU, as the shape layer block does.
  jfw::Jfw::set_mode(jfw::Jfw::INT8);
  // Neither LayerSetUp nor Reshape is called, so the top must already have its n elements.
  layer.Forward_Hybrid({r.bottom.get()}, {r.top.get()});
  return r;
}

TEST(JfwHybrid, EdgeCases) {
  // Requantisation rounds halves away from zero before the 8-bit saturation.
  {
    jfw::LayerParameter p = relu_param(0, false, 1.0f, 0.5f);
    // relu_param has already added a false entry, which must go before the true one can take index
    // 0.
    p.clear_input_tensor_is_float();
    p.add_input_tensor_is_float(true);
    p.mutable_relu_param()->set_negative_slope(1.0f);  // identity
    Blob<float> in({5}), out({5});
    // With the output scale 0.5 these become 2.48, -2.5, 127.8, 2e9 and minus infinity. The second
    // is the tie that must go to -3 and not to -2; the last three test saturation at both ends of
    // the signed 8-bit range.
    const float values[] = {1.24f, -1.25f, 63.9f, 1e9f, -INFINITY};
    std::memcpy(in.mutable_cpu_data<float>(), values, sizeof values);
    out.set_blob_dtype(jfw::DTYPE_INT8);
    jfw::ReLULayer<float> layer(p);
    layer.Forward_Hybrid({&in}, {&out});
    const signed char expect[] = {2, -3, 127, 127, -128};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(out.cpu_int8_data()[i], expect[i]) << i;
    EXPECT_EQ(out.get_blob_dtype(), jfw::DTYPE_INT8);
    // This block does not set the mode itself, so the check is that Forward_Hybrid ends with INT8
    // as the current mode.
    EXPECT_EQ(jfw::Jfw::mode(), jfw::Jfw::INT8);
  }
  // Half-precision requantisation of 100.49 (scale 1): the half 100.5 gives
  // 101; single precision gives 100.
  for (int version : {0, 20}) {
    // Halves between 64 and 128 lie 1/16 apart, so the neighbours of 100.49 are 100.4375 and
    // 100.5. The nearer one is 100.5, a tie that rounds away from zero to 101. Version 0 rounds
    // 100.49 directly and gets 100.
    jfw::LayerParameter p = relu_param(version, false, 1.0f, 1.0f);
    p.clear_input_tensor_is_float();
    p.add_input_tensor_is_float(true);
    Blob<float> in({1}), out({1});
    in.mutable_cpu_data<float>()[0] = 100.49f;
    out.set_blob_dtype(jfw::DTYPE_INT8);
    jfw::ReLULayer<float> layer(p);
    layer.Forward_Hybrid({&in}, {&out});
    EXPECT_EQ(out.cpu_int8_data()[0], version == 20 ? 101 : 100);
  }
  // One widening case: value is q, zero_point is z, tail_bit is t and scale is s in the formulas
  // below. The three rows work out as (200 - 128) * 0.5 = 36, (-7 - 3) * 0.5 = -5 and (512 - 1 *
  // 256) / 256 * 2 = 2. In the last one the zero point is itself scaled by 2^8 before it is
  // subtracted.
  struct Dequant {
    const char* name;
    jfw::blob_data_type type;
    int value, zero_point, tail_bit;
    float scale, expect;
  };
  // real = (q - z) * s for both 8-bit kinds; (q - z * 2^t) / 2^t * s for INT16.
  const std::vector<Dequant> dequant = {
      {"unsigned 8-bit", jfw::DTYPE_UINT8, 200, 128, 0, 0.5f, 36.0f},
      {"signed 8-bit", jfw::DTYPE_INT8, -7, 3, 0, 0.5f, -5.0f},
      {"16-bit", jfw::DTYPE_INT16, 512, 1, 8, 2.0f, 2.0f},
  };
  for (const Dequant& d : dequant) {
    SCOPED_TRACE(d.name);
    jfw::LayerParameter p = relu_param(0, true, d.scale, 1.0f, d.tail_bit);
    // Slope 1 makes the ReLU an identity. With the default slope the signed case would come out as
    // 0 and its widened value of -5 could not be seen.
    p.mutable_relu_param()->set_negative_slope(1.0f);
    HybridRun r = run_hybrid(p, d.type, {d.value}, d.zero_point, jfw::DTYPE_FP32, 0);
    EXPECT_FLOAT_EQ(r.top->cpu_data<float>()[0], d.expect);
  }
  // Bottoms without an input scale use 1.0.
  {
    jfw::LayerParameter p = relu_param(0, true, 1.0f, 1.0f);
    p.clear_scaleconvertbacktofloat_input_mul();
    HybridRun r = run_hybrid(p, jfw::DTYPE_INT8, {-3, 9}, 0, jfw::DTYPE_FP32, 0);
    // Element 1 is checked because a positive value passes through the ReLU unchanged: 9 * 1.0 =
    // 9. The -3 at element 0 would be rectified and say nothing about the scale.
    EXPECT_FLOAT_EQ(r.top->cpu_data<float>()[1], 9.0f);
  }
}

TEST(JfwHybrid, RequantisedIntegerAndRouting) {
  // Before the 8-bit saturation: halves away from zero, infinities and large
  // products clamped to 32 bits, NaN as 0.
  EXPECT_EQ(jfw::requantize_to_int32(2.5f), 3);
  EXPECT_EQ(jfw::requantize_to_int32(-2.5f), -3);
  // 3.0e9 is above 2^31 - 1. Converting an out-of-range float to an integer is undefined in C++,
  // so the clamp has to come before the cast.
  EXPECT_EQ(jfw::requantize_to_int32(3.0e9f), 2147483647);
  EXPECT_EQ(jfw::requantize_to_int32(INFINITY), 2147483647);
  // The minimum is written as a subtraction because 2147483648 does not fit in an int, so negating
  // that literal would give a wider type.
  EXPECT_EQ(jfw::requantize_to_int32(-INFINITY), -2147483647 - 1);
  // NaN fails every ordered comparison, so it needs a defined result of its own rather than
  // whatever a range clamp happens to leave.
  EXPECT_EQ(jfw::requantize_to_int32(NAN), 0);

  // A shape layer runs its float forward directly: no conversion, no mode change.
  {
    // The scales are 0.5 and the flags ask for integer input and output, so a conversion would
    // show: 4.0 requantised with scale 0.5 would be stored as 8.
    jfw::LayerParameter p = relu_param(0, false, 0.5f, 0.5f);
    p.set_is_shape_layer(true);
    jfw::ReLULayer<float> layer(p);
    Blob<float> in({2}), out({2});
    in.mutable_cpu_data<float>()[0] = -4.0f;
    in.mutable_cpu_data<float>()[1] = 4.0f;
    // CPU is chosen because the ordinary hybrid path ends in INT8. Starting from INT8 would hide a
    // mode change.
    jfw::Jfw::set_mode(jfw::Jfw::CPU);
    layer.Forward_Hybrid({&in}, {&out});
    EXPECT_EQ(jfw::Jfw::mode(), jfw::Jfw::CPU);
    EXPECT_EQ(out.get_blob_dtype(), jfw::DTYPE_FP32);
    EXPECT_FLOAT_EQ(out.cpu_data<float>()[1], 4.0f);
  }
  // A "Split" layer with integer inputs: no bottom conversion, float tops kept.
  {
    jfw::LayerParameter p = relu_param(0, false, 0.5f, 0.5f);
    // The object is still a ReLULayer; just the type text in its parameter differs. The expected
    // routing therefore depends on that text and not on the C++ class.
    p.set_type("Split");
    jfw::ReLULayer<float> layer(p);
    Blob<float> in({1}), out({1});
    in.set_blob_dtype(jfw::DTYPE_FP32);
    in.mutable_cpu_data<float>()[0] = 6.0f;
    out.set_blob_dtype(jfw::DTYPE_INT8);
    layer.Forward_Hybrid({&in}, {&out});
    // The top keeps its INT8 tag while its storage holds a float, so it is read as float here.
    // Requantisation with scale 0.5 would have written the byte 12 instead.
    EXPECT_FLOAT_EQ(out.cpu_data<float>()[0], 6.0f);
    EXPECT_EQ(out.get_blob_dtype(), jfw::DTYPE_INT8);
    // The shape layer block above left the mode at CPU, so this also shows that a Split layer,
    // unlike a shape layer, goes through the path that changes the mode.
    EXPECT_EQ(jfw::Jfw::mode(), jfw::Jfw::INT8);
  }
}

// A layer with two tops: top 1 of type INT32 keeps its float data.
TEST(JfwHybrid, TopsOtherThanTheFirstConvertOnlyWhenEightBit) {
  jfw::LayerParameter p = relu_param(0, false, 1.0f, 0.5f);
  // Top 1 gets a scale of its own, so that its data staying as it was can be put down to its INT32
  // type and not to a missing scale.
  p.add_scaleconvertbacktofloat_output_mul(0.5f);
  jfw::ReLULayer<float> layer(p);
  Blob<float> a({1}), b({1});
  a.mutable_cpu_data<float>()[0] = 3.3f;
  b.mutable_cpu_data<float>()[0] = 3.3f;
  // The tags are set after the floats are written and name the type wanted. TopConvertBackToInt8
  // is called without a forward, so it finds float data under an integer tag: 3.3 / 0.5 = 6.6
  // becomes 7 in the first top.
  a.set_blob_dtype(jfw::DTYPE_INT8);
  b.set_blob_dtype(jfw::DTYPE_INT32);
  layer.TopConvertBackToInt8({&a, &b});
  EXPECT_EQ(a.cpu_int8_data()[0], 7);
  EXPECT_FLOAT_EQ(b.cpu_data<float>()[0], 3.3f);
  EXPECT_EQ(b.get_blob_dtype(), jfw::DTYPE_INT32);
}

TEST(JfwHybridDeathTest, MissingOutputScaleAndSameLists) {
  jfw::LayerParameter p = relu_param(0, false, 1.0f, 0.5f);
  p.clear_scaleconvertbacktofloat_output_mul();
  // EXPECT_EXIT runs the call in a child process and matches its error output against a regular
  // expression, hence the escaped parentheses. The input scale is present, so the run gets as far
  // as the top before it exits.
  EXPECT_EXIT(run_hybrid(p, jfw::DTYPE_INT8, {1}, 0, jfw::DTYPE_INT8, 0), ::testing::ExitedWithCode(255),
              "layer 'relu' \\(ReLU\\): no output scale for top 0");
  const auto same_lists = [] {
    jfw::ReLULayer<float> layer(relu_param(0, false, 1.0f, 1.0f));
    Blob<float> b({1});
    // The two arguments are separate temporary lists holding the same pointer, so the check has to
    // compare their contents and not their addresses.
    layer.BottomConvertBackToFloat({&b}, {&b});
  };
  EXPECT_EXIT(same_lists(), ::testing::ExitedWithCode(255), "Check failed: bottom!=out ");
  // The statements are wrapped in a lambda because the comma between b and t is outside
  // parentheses and would split the macro's arguments.
  const auto fixed_point = [] {
    jfw::LayerParameter q = relu_param(0, false, 1.0f, 1.0f);
    // With the flag off, Forward_Hybrid goes to Forward_FixPoint. FloatOnlyLayer has none, so the
    // base class version ends the process with the message expected below.
    q.set_forward_with_float(false);
    FloatOnlyLayer layer(q);
    Blob<float> b({1}), t({1});
    layer.Forward_Hybrid({&b}, {&t});
  };
  EXPECT_EXIT(fixed_point(), ::testing::ExitedWithCode(255),
              "Please override Forward_FixPoint\\(\\). Layer type: FloatOnly");
}

// Random INT8, UINT8 and INT16 bottoms at versions 0 and 20, with float and
// requantised tops, against numpy float32 and a numpy float16 model.
TEST(JfwHybrid, RandomBottomsMatchNumpy) {
  JFW_NEED_ORACLE(dir);
  const std::string cases = jfw_test::read_file(dir + "/hybrid_cases.bin");
  const auto in = jfw_test::read_array<int32_t>(dir + "/hybrid_in.bin");
  const auto floats = jfw_test::read_array<float>(dir + "/hybrid_float.bin");
  const auto ints = jfw_test::read_array<int32_t>(dir + "/hybrid_int.bin");
  // A record is seven 32-bit integers followed by two floats, 36 bytes in all. The file is read as
  // raw bytes because the two kinds are mixed.
  const size_t record = 9 * 4, count = cases.size() / record;
  // Three bottom types, two versions and two kinds of top make 12. The assertion also keeps the
  // division by count below from dividing by zero.
  ASSERT_EQ(count, 12u);
  const size_t n = in.size() / count;
  for (size_t c = 0; c < count; ++c) {
    // The order is bottom type, version, float top flag, bottom zero point, tail bit, signed top
    // flag and top zero point; the scales are input, then output. The program writing the file
    // must use the same order and the same numbers as blob_data_type.
    int32_t head[7];
    float scales[2];
    std::memcpy(head, cases.data() + c * record, sizeof head);
    std::memcpy(scales, cases.data() + c * record + sizeof head, sizeof scales);
    const auto type = static_cast<jfw::blob_data_type>(head[0]);
    const int version = head[1];
    const bool out_float = head[2] != 0;
    SCOPED_TRACE("type " + std::to_string(head[0]) + " version " + std::to_string(version) + " float top " +
                 std::to_string(out_float));
    const std::vector<int> values(in.begin() + c * n, in.begin() + (c + 1) * n);
    const jfw::LayerParameter p = relu_param(version, out_float, scales[0], scales[1], head[4]);
    const jfw::blob_data_type top_type = out_float ? jfw::DTYPE_FP32 : (head[5] ? jfw::DTYPE_INT8 : jfw::DTYPE_UINT8);
    HybridRun r = run_hybrid(p, type, values, head[3], top_type, head[6]);
    int wrong = 0;
    // The loop stops after five mismatches per case, so one wrong formula does not flood the log.
    for (size_t i = 0; i < n && wrong < 5; ++i) {
      bool same;
      std::string got;
      if (out_float && version == 20) {
        // Halves are compared by their bits, so a zero of the wrong sign counts as a mismatch. The
        // integer file has two uses: half bits for float tops at version 20 and plain 8-bit values
        // for requantised tops.
        same = r.top->cpu_fp16_data()[i].bits == uint16_t(ints[c * n + i]);
        got = std::to_string(r.top->cpu_fp16_data()[i].bits);
      } else if (out_float) {
        // The comparison is exact, with no tolerance: single-precision results must equal numpy's.
        // Unlike the bit comparison above, it takes -0 and +0 as equal.
        same = r.top->cpu_data<float>()[i] == floats[c * n + i];
        got = std::to_string(r.top->cpu_data<float>()[i]);
      } else {
        const int q = head[5] ? r.top->cpu_int8_data()[i] : r.top->cpu_unint8_data()[i];
        same = q == ints[c * n + i];
        got = std::to_string(q);
      }
      if (!same) {
        ++wrong;
        ADD_FAILURE() << "element " << i << " (input " << values[i] << "): " << got << ", expected "
                      << (out_float && version != 20 ? std::to_string(floats[c * n + i])
                                                     : std::to_string(ints[c * n + i]));
      }
    }
    EXPECT_EQ(r.top->get_blob_dtype(), out_float ? (version == 20 ? jfw::DTYPE_FP16 : jfw::DTYPE_FP32)
                                                 : (head[5] ? jfw::DTYPE_INT8 : jfw::DTYPE_UINT8));
  }
}

// ConstBinary layers of version 20 over every signed 8-bit value, or over
// 16-bit values that lie halfway between two halves: B takes part as a half,
// as the chip's half-precision operation takes it, and the 16-bit ties go to
// the even half; against a numpy float16 model.
TEST(JfwHybrid, HalfConstBinaryMatchesNumpy) {
  JFW_NEED_ORACLE(dir);
  const std::string cases = jfw_test::read_file(dir + "/constbinary_half_cases.bin");
  const auto ints = jfw_test::read_array<int32_t>(dir + "/constbinary_half_int.bin");
  const size_t record = 9 * 4, count = cases.size() / record, n = 256;
  ASSERT_EQ(count, 12u);
  ASSERT_EQ(ints.size(), count * n);
  for (size_t c = 0; c < count; ++c) {
    // The integers are bottom type, operation, inversed flag, float top flag, bottom zero point
    // and signed top flag; the floats are input scale, output scale and B.
    int32_t head[6];
    float f[3];
    std::memcpy(head, cases.data() + c * record, sizeof head);
    std::memcpy(f, cases.data() + c * record + sizeof head, sizeof f);
    const auto type = static_cast<jfw::blob_data_type>(head[0]);
    const bool out_float = head[3] != 0;
    SCOPED_TRACE("type " + std::to_string(head[0]) + " operation " + std::to_string(head[1]) +
                 (head[2] ? " inversed" : "") + " B " + std::to_string(f[2]) +
                 (out_float ? " float top" : " requantised"));
    jfw::LayerParameter p;
    p.set_name("cb");
    p.set_type("ConstBinary");
    p.set_forward_with_float(true);
    p.set_version(jfw::LayerParameter::VERSION_20);
    p.set_output_is_float(out_float);
    p.add_input_tensor_is_float(false);
    p.add_scaleconvertbacktofloat_input_mul(f[0]);
    p.add_scaleconvertbacktofloat_output_mul(f[1]);
    jfw::ConstBinaryParameter* cp = p.mutable_const_binary_param();
    cp->set_operation(static_cast<jfw::ConstBinaryParameter_ConstBinaryOp>(head[1]));
    cp->set_inversed(head[2] != 0);
    cp->set_b_value(f[2]);
    Blob<float> in({static_cast<int>(n)}), out({static_cast<int>(n)});
    in.set_blob_dtype(type);
    in.set_zeroPoint(head[4]);
    for (size_t i = 0; i < n; ++i) {
      const int k = static_cast<int>(i);
      if (type == jfw::DTYPE_INT8) {
        in.mutable_cpu_int8_data()[i] = static_cast<signed char>(k - 128);
      } else {
        // Halves are 2 apart from 2048 and 4 apart from 4096, so the odd values 2049 to 2303 and
        // the values -4098 to -4606 in steps of 4 are all ties. For example, 2049 goes to 2048 and
        // 2051 to 2052, the neighbours with an even significand, and -4098 goes to -4096.
        in.mutable_cpu_int16_data()[i] = static_cast<short>(k < 128 ? 2049 + 2 * k : -(4098 + 4 * (k - 128)));
      }
    }
    out.set_blob_dtype(out_float ? jfw::DTYPE_FP32 : head[5] ? jfw::DTYPE_INT8 : jfw::DTYPE_UINT8);
    jfw::ConstBinaryLayer<float> layer(p);
    jfw::Jfw::set_mode(jfw::Jfw::INT8);
    layer.Forward_Hybrid({&in}, {&out});
    int wrong = 0;
    for (size_t i = 0; i < n && wrong < 5; ++i) {
      // Half bits widen to a non-negative int, so the file must hold them unsigned: a negative
      // zero is 32768, not -32768.
      const int got = out_float ? out.cpu_fp16_data()[i].bits
                                : head[5] ? out.cpu_int8_data()[i] : out.cpu_unint8_data()[i];
      if (got != ints[c * n + i]) {
        ++wrong;
        ADD_FAILURE() << "element " << i << ": " << got << ", expected " << ints[c * n + i];
      }
    }
  }
}

// ConstBinary layers of version 20 over single-precision bottoms: floats
// halfway between two halves and random floats. The layer computes in half
// precision, so the bottom takes part as the half nearest to it (the even one
// on ties), as the chip casts it; against a numpy float16 model.
TEST(JfwHybrid, HalfLayerTakesFloatBottomsAsHalves) {
  JFW_NEED_ORACLE(dir);
  const auto x = jfw_test::read_array<float>(dir + "/float_bottom_half_in.bin");
  const std::string cases = jfw_test::read_file(dir + "/float_bottom_half_cases.bin");
  const auto ints = jfw_test::read_array<int32_t>(dir + "/float_bottom_half_int.bin");
  // A record here is four integers (operation, inversed flag, float top flag, signed top flag) and
  // two floats (output scale, B). All cases share the one set of 256 inputs, while the expected
  // values are stored per case.
  const size_t record = 6 * 4, count = cases.size() / record, n = x.size();
  ASSERT_EQ(n, 256u);
  ASSERT_EQ(count, 6u);
  ASSERT_EQ(ints.size(), count * n);
  for (size_t c = 0; c < count; ++c) {
    int32_t head[4];
    float f[2];
    std::memcpy(head, cases.data() + c * record, sizeof head);
    std::memcpy(f, cases.data() + c * record + sizeof head, sizeof f);
    const bool out_float = head[2] != 0;
    SCOPED_TRACE("operation " + std::to_string(head[0]) + (head[1] ? " inversed" : "") + " B " +
                 std::to_string(f[1]) + (out_float ? " float top" : " requantised"));
    jfw::LayerParameter p;
    p.set_name("cb");
    p.set_type("ConstBinary");
    p.set_forward_with_float(true);
    p.set_version(jfw::LayerParameter::VERSION_20);
    p.set_output_is_float(out_float);
    // A float bottom is not widened from integers, so no input scale is added.
    p.add_input_tensor_is_float(true);
    p.add_scaleconvertbacktofloat_output_mul(f[0]);
    jfw::ConstBinaryParameter* cp = p.mutable_const_binary_param();
    cp->set_operation(static_cast<jfw::ConstBinaryParameter_ConstBinaryOp>(head[0]));
    cp->set_inversed(head[1] != 0);
    cp->set_b_value(f[1]);
    Blob<float> in({static_cast<int>(n)}), out({static_cast<int>(n)});
    in.set_blob_dtype(jfw::DTYPE_FP32);
    std::memcpy(in.mutable_cpu_data<float>(), x.data(), n * sizeof(float));
    out.set_blob_dtype(out_float ? jfw::DTYPE_FP32 : head[3] ? jfw::DTYPE_INT8 : jfw::DTYPE_UINT8);
    jfw::ConstBinaryLayer<float> layer(p);
    jfw::Jfw::set_mode(jfw::Jfw::INT8);
    layer.Forward_Hybrid({&in}, {&out});
    int wrong = 0;
    for (size_t i = 0; i < n && wrong < 5; ++i) {
      const int got = out_float ? out.cpu_fp16_data()[i].bits
                                : head[3] ? out.cpu_int8_data()[i] : out.cpu_unint8_data()[i];
      if (got != ints[c * n + i]) {
        ++wrong;
        ADD_FAILURE() << "element " << i << " (" << x[i] << "): " << got << ", expected "
                      << ints[c * n + i];
      }
    }
    // The bottom is left as it was.
    EXPECT_EQ(std::memcmp(in.cpu_data<float>(), x.data(), n * sizeof(float)), 0);
  }
}

// ReLU layers of version 20 with a negative slope over every signed 8-bit
// value: the slope takes part as a half, as the chip's half multiplication
// takes it; against a numpy float16 model.
TEST(JfwHybrid, HalfReluTakesTheSlopeAsAHalf) {
  JFW_NEED_ORACLE(dir);
  const std::string cases = jfw_test::read_file(dir + "/relu_half_cases.bin");
  const auto ints = jfw_test::read_array<int32_t>(dir + "/relu_half_int.bin");
  const size_t record = 6 * 4, count = cases.size() / record, n = 256;
  ASSERT_EQ(count, 5u);
  ASSERT_EQ(ints.size(), count * n);
  std::vector<int> values;
  for (int v = -128; v < 128; ++v) values.push_back(v);
  for (size_t c = 0; c < count; ++c) {
    // The integers are the float top flag and the upper limit flag; the floats are input scale,
    // output scale, slope and upper limit.
    int32_t head[2];
    float f[4];
    std::memcpy(head, cases.data() + c * record, sizeof head);
    std::memcpy(f, cases.data() + c * record + sizeof head, sizeof f);
    const bool out_float = head[0] != 0;
    SCOPED_TRACE("slope " + std::to_string(f[2]) + (head[1] ? " upper " + std::to_string(f[3]) : "") +
                 (out_float ? " float top" : " requantised"));
    jfw::LayerParameter p = relu_param(20, out_float, f[0], f[1]);
    // Rounding the slope first changes results: 0.1, for instance, becomes 0.0999755859375 as a
    // half, and the product is then rounded from that.
    p.mutable_relu_param()->set_negative_slope(f[2]);
    // The limit is set just when its flag is on. The record holds a number in f[3] either way, and
    // setting it regardless would clip cases meant to have no limit.
    if (head[1]) p.mutable_relu_param()->set_upper_limit(f[3]);
    const HybridRun r =
        run_hybrid(p, jfw::DTYPE_INT8, values, 0, out_float ? jfw::DTYPE_FP32 : jfw::DTYPE_INT8, 0);
    int wrong = 0;
    for (size_t i = 0; i < n && wrong < 5; ++i) {
      const int got = out_float ? r.top->cpu_fp16_data()[i].bits : r.top->cpu_int8_data()[i];
      if (got != ints[c * n + i]) {
        ++wrong;
        ADD_FAILURE() << "x = " << values[i] << ": " << got << ", expected " << ints[c * n + i];
      }
    }
  }
}

// A convolution of version 20 whose weights are stored as halves (the form
// the chip's half convolution reads) and whose bias is single precision:
// the float forward computes with the weights' values; against numpy.
TEST(JfwHybrid, HalfConvolutionReadsHalfWeights) {
  JFW_NEED_ORACLE(dir);
  const auto x = jfw_test::read_array<int32_t>(dir + "/conv_half_x.bin");
  const auto w = jfw_test::read_array<int32_t>(dir + "/conv_half_w.bin");
  const auto bias = jfw_test::read_array<float>(dir + "/conv_half_b.bin");
  const auto y = jfw_test::read_array<int32_t>(dir + "/conv_half_y.bin");
  // The sizes follow from the shapes: 1 * 2 * 4 * 4 inputs, 3 * 2 * 3 * 3 weights, one bias per
  // output channel and 3 * 4 * 4 outputs. Padding 1 with a 3 by 3 kernel keeps the 4 by 4 size.
  ASSERT_EQ(x.size(), 32u);
  ASSERT_EQ(w.size(), 54u);
  ASSERT_EQ(bias.size(), 3u);
  ASSERT_EQ(y.size(), 48u);
  jfw::LayerParameter p;
  p.set_name("conv");
  p.set_type("Convolution");
  p.set_forward_with_float(true);
  p.set_version(jfw::LayerParameter::VERSION_20);
  p.set_output_is_float(true);
  p.add_input_tensor_is_float(false);
  // 0.0625 is 1/16, so a widened signed 8-bit value is exact as a half and the input adds no
  // rounding error.
  p.add_scaleconvertbacktofloat_input_mul(0.0625f);
  p.add_scaleconvertbacktofloat_output_mul(1.0f);
  jfw::ConvolutionParameter* cp = p.mutable_convolution_param();
  cp->set_num_output(3);
  cp->add_kernel_size(3);
  cp->add_pad(1);
  cp->set_bias_term(true);
  // Blob order matters: weights first, then bias.
  jfw::BlobProto* wb = p.add_blobs();
  for (int d : {3, 2, 3, 3}) wb->mutable_shape()->add_dim(d);
  wb->set_dtype(jfw::BlobProto::FP16);
  // The half bits travel one per 32-bit entry, as protobuf has no 16-bit field type. The dtype set
  // above marks them as bits; taken as plain numbers they would give huge weights.
  for (int32_t v : w) wb->add_int32_data(v);
  jfw::BlobProto* bb = p.add_blobs();
  bb->mutable_shape()->add_dim(3);
  for (float v : bias) bb->add_data(v);
  Blob<float> in({1, 2, 4, 4}), out({1, 3, 4, 4});
  in.set_blob_dtype(jfw::DTYPE_INT8);
  for (size_t i = 0; i < x.size(); ++i) in.mutable_cpu_int8_data()[i] = static_cast<signed char>(x[i]);
  out.set_blob_dtype(jfw::DTYPE_FP32);
  jfw::ConvolutionLayer<float> layer(p);
  layer.LayerSetUp({&in}, {&out});
  jfw::Jfw::set_mode(jfw::Jfw::INT8);
  layer.Forward_Hybrid({&in}, {&out});
  // A fatal check, since reading the top as halves below makes sense just when it was narrowed.
  ASSERT_EQ(out.get_blob_dtype(), jfw::DTYPE_FP16);
  int wrong = 0;
  for (size_t i = 0; i < y.size() && wrong < 5; ++i) {
    if (out.cpu_fp16_data()[i].bits != y[i]) {
      ++wrong;
      ADD_FAILURE() << "element " << i << ": " << out.cpu_fp16_data()[i].bits << ", expected " << y[i];
    }
  }
}

// Eltwise layers of version 20 over three 8-bit bottoms: the chip combines
// the first two in half precision and the third with that half result, so
// each operation is rounded to half; against a numpy float16 model.
TEST(JfwHybrid, HalfEltwiseRoundsEachOperation) {
  JFW_NEED_ORACLE(dir);
  const auto ops = jfw_test::read_array<int32_t>(dir + "/eltwise_half_cases.bin");
  const auto ints = jfw_test::read_array<int32_t>(dir + "/eltwise_half_int.bin");
  const int n = 256;
  ASSERT_EQ(ops.size(), 3u);
  ASSERT_EQ(ints.size(), ops.size() * n);
  // The scales differ so that the bottoms are not interchangeable. With rounding after each
  // operation, (a + b) + c can differ from a + (b + c), so the order of combination shows in the
  // bits.
  const float scales[] = {0.05f, 0.03f, 0.07f};
  for (size_t c = 0; c < ops.size(); ++c) {
    SCOPED_TRACE("operation " + std::to_string(ops[c]));
    jfw::LayerParameter p;
    p.set_name("el");
    p.set_type("Eltwise");
    p.set_forward_with_float(true);
    p.set_version(jfw::LayerParameter::VERSION_20);
    p.set_output_is_float(true);
    p.mutable_eltwise_param()->set_operation(static_cast<jfw::EltwiseParameter_EltwiseOp>(ops[c]));
    std::vector<std::unique_ptr<Blob<float>>> in;
    for (int b = 0; b < 3; ++b) {
      p.add_input_tensor_is_float(false);
      p.add_scaleconvertbacktofloat_input_mul(scales[b]);
      in.push_back(std::make_unique<Blob<float>>(std::vector<int>{n}));
      in.back()->set_blob_dtype(jfw::DTYPE_INT8);
      for (int i = 0; i < n; ++i) {
        // The bottoms run upwards, downwards and rotated by 77, so each holds every signed 8-bit
        // value once in a different order. Element 0 combines -128, 127 and 51. Adding n before
        // the remainder keeps the index from going negative for i below 77.
        const int k = b == 0 ? i : b == 1 ? n - 1 - i : (i - 77 + n) % n;
        in.back()->mutable_cpu_int8_data()[i] = static_cast<signed char>(k - 128);
      }
    }
    p.add_scaleconvertbacktofloat_output_mul(1.0f);
    Blob<float> out(std::vector<int>{n});
    out.set_blob_dtype(jfw::DTYPE_FP32);
    jfw::EltwiseLayer<float> layer(p);
    jfw::Jfw::set_mode(jfw::Jfw::INT8);
    // The order of the bottoms must match the order in which the input flags and scales were
    // added, as those are matched by index.
    layer.Forward_Hybrid({in[0].get(), in[1].get(), in[2].get()}, {&out});
    int wrong = 0;
    for (int i = 0; i < n && wrong < 5; ++i) {
      if (out.cpu_fp16_data()[i].bits != ints[c * n + i]) {
        ++wrong;
        ADD_FAILURE() << "element " << i << ": " << out.cpu_fp16_data()[i].bits << ", expected "
                      << ints[c * n + i];
      }
    }
  }
}

}  // namespace
