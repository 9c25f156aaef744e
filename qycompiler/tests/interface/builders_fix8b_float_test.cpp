// Eight-bit layers computed in float: the recorded chain of conversions,
// scalings and the float layer, and a numpy interpreter of that chain
// against the direct formula.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iomanip>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "builders_fixture.h"
#include "qycompiler_if_fix8b.h"
#include "test_util.h"

namespace {

using namespace qycompiler;
using qytest::data_of;
using qytest::names_of;
using qytest::shape_of;

using Fix8bFloatBuilders = qytest::BuilderTest;

// Writes bare bytes with no header, which is what np.fromfile expects in the script. The count n
// is in bytes, so callers pass the element count times 4 for floats.
void write_raw(const std::string& path, const void* data, size_t n) {
  std::ofstream f(path, std::ios::binary);
  f.write(static_cast<const char*>(data), static_cast<std::streamsize>(n));
}

// Each case adds one set of layers, checks the records, then appends Python to a single script
// that runs once after the loop. The script computes the output twice, as got from the recorded
// parameters and tensors and as ref from the caller's arguments, and demands equal integers.
TEST_F(Fix8bFloatBuilders, ConvChainEqualsScaledFloatConvolution) {
  // Checked first because the script imports torch for both convolutions; GTEST_SKIP returns
  // before anything is built.
  if (!qytest::python_has_module("torch"))
    GTEST_SKIP() << "torch not available for " QY_TEST_PYTHON;
  struct Case {
    int in_sign, out_sign;
    float in_scale, out_scale;
    int groups, kh, pad, stride;
    bool bias;
  };
  // Output scales are powers of two, so their reciprocals (2, 4 and 0.5) are exact. The chain
  // multiplies by the reciprocal while the reference divides; with a scale like 0.1 the two could
  // differ in the last bit and flip a rounding, breaking the exact comparison.
  const Case cases[] = {
      {1, 1, 0.05f, 0.5f, 1, 3, 1, 1, true},
      {0, 1, 0.02f, 0.25f, 2, 3, 0, 1, false},
      {1, 0, 0.1f, 2.0f, 1, 1, 0, 2, true},
  };
  const std::string dir = qytest::make_temp_dir();
  std::ostringstream py;
  // Nine significant digits let a float survive the trip through text; the default six could turn
  // 1/out_scale or in_scale into a neighbouring value.
  py << std::setprecision(9);
  // conv_to rounds halves away from zero, so -2.5 gives -3 where np.round would give -2. It clips
  // before the cast, since astype alone does not saturate: 300 becomes 127 for int8 and 255 for
  // uint8. A recorded round mode other than 0 trips the assert and fails the run.
  py << "import numpy as np, torch\nimport torch.nn.functional as F\nok = True\n"
     << "def conv_to(v, dt, mode):\n"
     << "    assert mode == 0\n"  // half away from zero
     << "    r = np.sign(v) * np.floor(np.abs(v) + 0.5)\n"
     << "    info = np.iinfo(dt)\n"
     << "    return np.clip(r, info.min, info.max).astype(dt)\n"
     << "TYPES = {" << DTYPE_INT8 << ": np.int8, " << DTYPE_UINT8 << ": np.uint8}\n";
  // One generator serves all cases, so reordering or inserting a case changes the weights of those
  // after it.
  std::mt19937 gen(11);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    // Opened anew per case, since the tensor names repeat and the layer count below is expected to
    // be five each time.
    open("QY7104X");
    const int IC = 4, OC = 4, H = 5, W = 5;
    // Gives 5, 3 and 3 for the three cases; the last is (5 + 0 - 1) / 2 + 1. Height and width
    // share the result because input, kernel, padding and stride are all square.
    const int OH = (H + 2 * c.pad - c.kh) / c.stride + 1;
    const int in[4] = {1, IC, H, W}, out[4] = {1, OC, OH, OH};
    // Each output channel sees only IC / groups inputs, so the grouped case holds 4 * 2 * 3 * 3 =
    // 72 weights.
    std::vector<float> w(static_cast<size_t>(OC) * (IC / c.groups) * c.kh * c.kh), b(OC);
    std::uniform_real_distribution<float> wd(-1.0f, 1.0f);
    for (float& v : w) v = wd(gen);
    for (float& v : b) v = wd(gen);
    // The bias pointer and the bias flag are switched together; without bias the pointer is null
    // and the flag 0.
    add_conv_fix8b_to_fp32_layer(handle_, in, 4, "x", out, 4, c.in_scale, c.out_scale, "y", "L",
                                 w.data(), c.bias ? b.data() : nullptr, c.kh, c.kh, c.groups, c.pad,
                                 c.pad, c.pad, c.pad, c.stride, c.stride, 1, 1, c.bias ? 1 : 0,
                                 c.in_sign, c.out_sign);
    // The chain in order, each layer reading the one before.
    const std::vector<std::string> chain = {"x_convert", "x_after_scale", "y_before_scale",
                                            "y_convert", "y"};
    const layer_type types[] = {QYNET_DTYPE_CONVERT, QYNET_CONST_BINARY, QYNET_CONV,
                                QYNET_CONST_BINARY, QYNET_DTYPE_CONVERT};
    std::string prev = "x";
    for (size_t i = 0; i < chain.size(); ++i) {
      GraphNode* l = producer(chain[i]);
      // Ends the test on a missing node, so the lookups after the loop can dereference the same
      // names.
      ASSERT_NE(l, nullptr) << chain[i];
      EXPECT_EQ(l->get_type(), types[i]) << chain[i];
      EXPECT_EQ(names_of(l->get_input_tensors())[0], prev) << chain[i];
      prev = chain[i];
    }
    // The walk above would not notice an extra layer hanging beside the chain; the total does.
    EXPECT_EQ(graph_->get_basic_graph()->layer_num(), 5);
    const auto& cv_in = producer("x_convert")->get_param().layer_param_u.dtype_convert_param;
    const auto& sc_in = producer("x_after_scale")->get_param().layer_param_u.const_binary_param;
    const auto& sc_out = producer("y_convert")->get_param().layer_param_u.const_binary_param;
    const auto& cv_out = producer("y")->get_param().layer_param_u.dtype_convert_param;
    const conv_layer_param& cp = producer("y_before_scale")->get_param().layer_param_u.conv_param;
    EXPECT_EQ(cv_in.dtype_i, c.in_sign == 1 ? DTYPE_INT8 : DTYPE_UINT8);
    EXPECT_EQ(cv_out.dtype_o, c.out_sign == 1 ? DTYPE_INT8 : DTYPE_UINT8);
    // The interpreter multiplies by b_value without looking at the operation, so the recorded
    // operation must be pinned here.
    EXPECT_EQ(std::vector<int>({sc_in.binary_op, sc_in.inversed, sc_out.binary_op, sc_out.inversed,
                                cv_in.dtype_o, cv_out.dtype_i}),
              std::vector<int>({2, 0, 2, 0, DTYPE_FP32, DTYPE_FP32}));
    EXPECT_FLOAT_EQ(sc_out.b_value, 1.0f / c.out_scale);

    // The interpreter reads everything from the records and tensors.
    const std::vector<std::string> conv_ins =
        names_of(producer("y_before_scale")->get_input_tensors());
    const std::vector<float> stored_w = data_of<float>(tensor(conv_ins[1]));
    // A convolution recorded with only data and weights gets a zero bias, letting the script
    // always pass one.
    const std::vector<float> stored_b =
        conv_ins.size() > 2 ? data_of<float>(tensor(conv_ins[2])) : std::vector<float>(OC, 0.0f);
    const std::string p = dir + "/c" + std::to_string(n);
    write_raw(p + "w.bin", stored_w.data(), stored_w.size() * 4);
    write_raw(p + "b.bin", stored_b.data(), stored_b.size() * 4);
    write_raw(p + "w0.bin", w.data(), w.size() * 4);
    write_raw(p + "b0.bin", b.data(), b.size() * 4);
    const int conv_oc = shape_of(tensor("y_before_scale"))[1];
    // The upper bound of rng.integers is exclusive, so inputs cover -128 to 127 or 0 to 255. The
    // -1 in the reshape infers channels per group from the stored weights. Multiplying b0 by 0
    // drops the random bias that was generated but not passed to the layer.
    py << "rng = np.random.default_rng(" << n << ")\n"
       << "x = rng.integers(-128 if " << c.in_sign << " == 1 else 0, 128 if " << c.in_sign
       << " == 1 else 256, (1, " << IC << ", " << H << ", " << W << "))\n"
       << "x = x.astype(np.int8 if " << c.in_sign << " == 1 else np.uint8)\n"
       << "w = np.fromfile('" << p << "w.bin', dtype=np.float32).reshape(" << conv_oc << ", -1, "
       << cp.kh << ", " << cp.kw << ")\n"
       << "b = np.fromfile('" << p << "b.bin', dtype=np.float32)\n"
       << "v = x.astype(np.float32) * np.float32(" << sc_in.b_value << ")\n"
       << "v = F.conv2d(torch.from_numpy(v), torch.from_numpy(w), torch.from_numpy(b), stride=("
       << cp.stride_h << ", " << cp.stride_w << "), padding=(" << cp.pad_h << ", " << cp.pad_w
       << "), dilation=(" << cp.dh << ", " << cp.dw << "), groups=" << cp.groups << ").numpy()\n"
       << "v = v * np.float32(" << sc_out.b_value << ")\n"
       << "got = conv_to(v, TYPES[" << cv_out.dtype_o << "], " << cv_out.round_mode
       << ")\n"
       // The direct formula from the caller's arguments.
       << "w0 = np.fromfile('" << p << "w0.bin', dtype=np.float32).reshape(" << OC << ", "
       << IC / c.groups << ", " << c.kh << ", " << c.kh << ")\n"
       << "b0 = np.fromfile('" << p << "b0.bin', dtype=np.float32) * " << (c.bias ? 1 : 0) << "\n"
       << "ref = F.conv2d(torch.from_numpy(x.astype(np.float32) * np.float32(" << c.in_scale
       << ")), torch.from_numpy(w0), torch.from_numpy(b0), stride=" << c.stride
       << ", padding=" << c.pad << ", groups=" << c.groups << ").numpy() / np.float32("
       << c.out_scale << ")\n"
       << "ref = conv_to(ref, np.int8 if " << c.out_sign << " == 1 else np.uint8, 0)\n"
       << "ok &= got.shape == (1, " << OC << ", " << OH << ", " << OH << ")\n"
       << "ok &= np.array_equal(got, ref)\n";
    ++n;
  }
  py << "raise SystemExit(0 if ok else 1)\n";
  // Failures accumulate in ok, so a nonzero exit says that some case failed, not which one.
  EXPECT_EQ(qytest::run_python(dir, py.str()), 0);
}

TEST_F(Fix8bFloatBuilders, YoloChainConvertsScalesAndReads) {
  // The 255 channels are 3 * (80 + 4 + 1): per anchor, the classes, the box coordinates and one
  // objectness score.
  const int shape[4] = {1, 255, 13, 13};
  add_yolo_fix8b_to_fp32_layer(handle_, shape, 4, "feat", 0, 0.125f, shape, 4, "det", 3, 80, 4, 0,
                               0);
  // Only the input side is converted and scaled; the detection layer reads floats and no
  // conversion follows it.
  EXPECT_EQ(graph_->get_basic_graph()->layer_num(), 3);
  GraphNode* cv = producer("feat_convert");
  GraphNode* sc = producer("feat_after_scale");
  GraphNode* yolo = producer("det");
  ASSERT_TRUE(cv != nullptr && sc != nullptr && yolo != nullptr);
  EXPECT_EQ(cv->get_type(), QYNET_DTYPE_CONVERT);
  EXPECT_EQ(cv->get_param().layer_param_u.dtype_convert_param.dtype_i, DTYPE_UINT8);
  EXPECT_EQ(cv->get_param().layer_param_u.dtype_convert_param.dtype_o, DTYPE_FP32);
  EXPECT_EQ(sc->get_type(), QYNET_CONST_BINARY);
  EXPECT_EQ(names_of(sc->get_input_tensors()), std::vector<std::string>{"feat_convert"});
  // The input scale is used as the factor itself, not its reciprocal: a raw 200 becomes 25.0.
  EXPECT_FLOAT_EQ(sc->get_param().layer_param_u.const_binary_param.b_value, 0.125f);
  EXPECT_EQ(sc->get_param().layer_param_u.const_binary_param.binary_op, 2);
  EXPECT_EQ(yolo->get_type(), QYNET_YOLO);
  EXPECT_EQ(names_of(yolo->get_input_tensors()), std::vector<std::string>{"feat_after_scale"});
  const yolo_layer_param& y = yolo->get_param().layer_param_u.yolo_param;
  EXPECT_EQ(std::vector<int>({y.n, y.classes, y.coords, y.background, y.softmax}),
            std::vector<int>({3, 80, 4, 0, 0}));
}

// Derived names longer than the name buffers are refused, not cut.
TEST_F(Fix8bFloatBuilders, OverlongDerivedNameIsRefused) {
  // With the suffixes seen in the previous test, 505 characters grow to 513 for _convert and 517
  // for _after_scale.
  const std::string name(505, 'a');
  const int shape[4] = {1, 3, 4, 4};
  // EXPECT_EXIT runs the call in a child process, so the exit does not end the test run, and
  // matches the message against the child's stderr.
  EXPECT_EXIT(add_yolo_fix8b_to_fp32_layer(handle_, shape, 4, name.c_str(), 1, 1.0f, shape, 4, "d",
                                           1, 1, 4, 0, 0),
              ::testing::ExitedWithCode(255), "ASSERT info: add_yolo_fix8b_to_fp32_layer: name");
}

}  // namespace
