// The layers the transposed and 3-D convolutions, 3-D pooling and the
// normalizations hand the core compiler, read back from the call trace.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ops_test_util.h"
#include "qylang.h"

using namespace qylang;
using opstest::fill;
using opstest::trace_of;
using opstest::Traced;

namespace {

// Runs volume convolutions, pooling and normalizations on small tensors and checks which core
// layers they emit, with which names and arguments. Each test builds its tensors inside a lambda,
// trace_of runs it and fills a Traced, and calls(name) then returns the recorded lines for one
// core entry. This helper matches a fragment of such a line, so a test pins only the arguments it
// is about. The status must be checked before the calls are, and their number before the first is
// indexed.
bool has(const std::string& line, const std::string& part) {
  return line.find(part) != std::string::npos;
}

// Runs the same one-element kernel for each scale, so that differences in the emitted layers come
// from the scale alone.
void int8_conv3d(double scale) {
  Tensor x("x", INT8, {1, 1, 2, 2, 2}), w("w", INT8, COEFF_TENSOR, {1, 1, 1, 1, 1}), y("y", INT8);
  fill(x, std::vector<int8>(8, 4));
  fill(w, std::vector<int8>{3});
  conv3d({&x, &w}, y, Conv3dParam(1, nullptr, nullptr, nullptr, scale));
}

TEST(VolumeOpsEmission, Conv3dEightBitShiftsAndMultipliesTheRemainder) {
  Traced t;
  // 0.3 is not a power of two, so a shift can't express it. The convolution writes to y@midname,
  // and a second layer multiplies that into y.
  trace_of(&t, [] { int8_conv3d(0.3); });
  ASSERT_EQ(t.status, 0) << t.out;
  const std::vector<std::string> conv = t.calls("add_conv3d_layer_fix8b");
  ASSERT_EQ(conv.size(), 1u);
  EXPECT_TRUE(has(
      conv[0], R"(,"y@midname","Conv3d_x_y",null,1,1,1,1,0,0,0,0,0,0,1,1,1,1,1,1,0,1,1,1,0,2]})"))
      << conv[0];
  const std::vector<std::string> mul = t.calls("add_binary_shift_layer_unified");
  ASSERT_EQ(mul.size(), 1u);
  EXPECT_TRUE(has(mul[0], R"("args":[7,2,1,153,0,{"name":"y@midname","shape":[1,1,2,2,2])"))
      << mul[0];
  // The second operand is an empty description with no name, shape or data, since the multiplier
  // is passed as a number.
  EXPECT_TRUE(has(mul[0], R"({"name":null,"shape":[],"dim":0,"is_coeff":0,"data":null,)"
                          R"("scale":0,"rshift_num":0,"data_type":6},{"name":"y",)"))
      << mul[0];
  EXPECT_TRUE(has(mul[0], R"(},0,1]})")) << mul[0];

  Traced pow2;
  // 0.25 is 2 to the power -2, so a shift covers it: the convolution writes y directly and no
  // multiply layer may appear.
  trace_of(&pow2, [] { int8_conv3d(0.25); });
  ASSERT_EQ(pow2.status, 0) << pow2.out;
  ASSERT_EQ(pow2.calls("add_conv3d_layer_fix8b").size(), 1u);
  EXPECT_TRUE(has(pow2.calls("add_conv3d_layer_fix8b")[0], R"(,"y","Conv3d_x_y",)"));
  EXPECT_TRUE(pow2.calls("add_binary_shift_layer_unified").empty());
}

TEST(VolumeOpsEmission, FloatConvolutionsOfThreeAxes) {
  Traced t;
  trace_of(&t, [] {
    // The first kernel axis matches the two input channels and the second gives the single output
    // channel, the reverse of a forward convolution.
    Tensor x("x", FLOAT32, {1, 2, 2, 2, 2}), w("w", FLOAT32, COEFF_TENSOR, {2, 1, 1, 2, 2}),
        b("b", FLOAT32, COEFF_TENSOR, std::vector<int>{1}), y("y", FLOAT32);
    fill(x, std::vector<float>(16, 1.0f));
    fill(w, std::vector<float>(8, 0.5f));
    fill(b, std::vector<float>{0.25f});
    Conv3DV2Param p(1);
    p.has_bias = true;
    // weight [ic=2, oc=1, 1, 2, 2]
    deconv3d({&x, &w, &b}, y, p);
  });
  ASSERT_EQ(t.status, 0) << t.out;
  const std::vector<std::string> d = t.calls("add_deconv3d_layer");
  ASSERT_EQ(d.size(), 1u);
  // With stride 1 and no padding each axis grows by the kernel size minus 1: height and width go
  // from 2 to 2 + 2 - 1 = 3, while depth stays 2. The bias is handed over as values, not as a
  // tensor name.
  EXPECT_TRUE(has(d[0], R"("args":[[1,2,2,2,2],"x",[1,1,2,3,3],"y","y@layer",[0.25],1,2,2,1,)"))
      << d[0];
}

void max_pool3d(DataType dtype) {
  Tensor x("x", dtype, {1, 1, 2, 2, 2}), y("y", dtype), idx("idx", INT32);
  // The buffer is sized in bytes, 8 elements times the element size, so one helper serves every
  // type. The values don't matter, because only the emitted layer is checked.
  fill(x, std::vector<char>(8 * x.get_dtype_size(), 1));
  Pool3dParam q;
  // Kernel and stride equal the 2 by 2 by 2 input, so there is exactly one window.
  q.kernel_t = q.kernel_h = q.kernel_w = 2;
  q.pad_t = q.pad_t_after = q.pad_h = q.pad_h_after = q.pad_w = q.pad_w_after = 0;
  q.stride_t = q.stride_h = q.stride_w = 2;
  q.is_avg_pool = false;
  pool3d(x, {&y, &idx}, q);
}

TEST(VolumeOpsEmission, MaxPool3dNamesItsLayerByType) {
  Traced f;
  trace_of(&f, [] { max_pool3d(FLOAT32); });
  ASSERT_EQ(f.status, 0) << f.out;
  const std::vector<std::string> fl = f.calls("add_pooling3d_layer_v2");
  ASSERT_EQ(fl.size(), 1u);
  // The float layer takes its name from the index output, the INT8 layer below from the value
  // output y.
  EXPECT_TRUE(has(fl[0], R"(,["y","idx"],2,2,2,0,0,0,0,0,0,2,2,2,0,0,0,0,"idx",0,0,0]})")) << fl[0];
  Traced i;
  trace_of(&i, [] { max_pool3d(INT8); });
  ASSERT_EQ(i.status, 0) << i.out;
  const std::vector<std::string> il = i.calls("add_pooling3d_layer_fix8b_v2");
  ASSERT_EQ(il.size(), 1u);
  EXPECT_TRUE(has(il[0], R"(,["y","idx"],2,2,2,0,0,0,0,0,0,2,2,2,0,0,1,0,2,2,"y",0]})")) << il[0];
}

TEST(VolumeOpsEmission, NormalizationLayers) {
  Traced t;
  trace_of(&t, [] {
    Tensor x("x", FLOAT32, 1, 2, 1, 1), mean("mean", FLOAT32, COEFF_TENSOR, std::vector<int>{2}),
        var("var", FLOAT32, COEFF_TENSOR, std::vector<int>{2}),
        g("g", FLOAT32, COEFF_TENSOR, std::vector<int>{2}),
        b("b", FLOAT32, COEFF_TENSOR, std::vector<int>{2}), y("y", FLOAT32), m("m", FLOAT32),
        v("v", FLOAT32);
    fill<float>(x, {1, 3});
    fill<float>(mean, {0, 1});
    fill<float>(var, {1, 4});
    fill<float>(g, {2, 3});
    fill<float>(b, {0.5f, -1});
    NormParam p;
    p.use_global_stats = true;
    p.scale = 2;
    // With scale and bias given, this becomes two layers: the first normalizes x with mean and var
    // into y_mid, the second applies g and b and writes y.
    batch_norm({&x, &mean, &var, &g, &b}, {&y, &m, &v}, p);
    Tensor gy("gy", FLOAT32);
    // A fresh parameter set keeps the batch settings, such as the global statistics, out of the
    // group normalization.
    NormParam gp;
    gp.method = GROUP_NORM;
    // Only the input is passed, so the trace shows null for both the weight and the bias.
    group_norm({&y}, {&gy}, 1, gp);
  });
  ASSERT_EQ(t.status, 0) << t.out;
  const std::vector<std::string> bn = t.calls("add_batchnorm_layer");
  ASSERT_EQ(bn.size(), 1u);
  EXPECT_TRUE(has(bn[0], R"("args":[[1,2,1,1],"x",[1,2,1,1],"y_mid","bn_x_y_mid",[0,1],[1,4],2,)"))
      << bn[0];
  EXPECT_TRUE(has(bn[0], R"(,0,1]})")) << bn[0];
  const std::vector<std::string> sc = t.calls("add_scale_layer");
  ASSERT_EQ(sc.size(), 1u);
  EXPECT_TRUE(has(sc[0], R"("args":[1,[[1,2,1,1]],["y_mid"],[1,2,1,1],"y","bn_scale_y_mid_y",)"
                         R"([2,3],[0.5,-1],1,1,1]})"))
      << sc[0];
  const std::vector<std::string> gn = t.calls("add_group_norm_layer");
  ASSERT_EQ(gn.size(), 1u);
  EXPECT_TRUE(has(gn[0], R"("args":[[1,2,1,1],"y",[1,2,1,1],"gy","gn_y_gy",null,null,1,)"))
      << gn[0];
}

// Covers both ways a missing bias is handled: a nonzero input zero point makes the operation build
// one, while zero points of 0 leave the argument null.
TEST(VolumeOpsEmission, AsymmetricFormsFoldTheInputZeroPoint) {
  // UINT8 input with zero point 128, INT8 kernel without one, no bias: the
  // layer's bias is -128 times each output channel's kernel sum.
  Traced t;
  trace_of(&t, [] {
    Tensor x("x", UINT8, 1, 1, 2, 2), w("w", INT8, COEFF_TENSOR, {1, 2, 1, 2}), y("y", INT32);
    fill(x, std::vector<uint8>{130, 128, 0, 255});
    // The kernel has two output channels, with sums 1 + 2 = 3 and -3 + 5 = 2.
    fill(w, std::vector<int8>{1, 2, -3, 5});
    // Passed by pointer, so it has to live until the call returns.
    ValueParam iz(128);
    deconv_v2({&x, &w}, y, ConvV2Param(1, nullptr, nullptr, nullptr, &iz));
    // UINT8 operands with zero points 0 and no bias: an unsigned result, and
    // no bias handed over.
    Tensor x3("x3", UINT8, {1, 1, 1, 2, 2}), w3("w3", UINT8, COEFF_TENSOR, {1, 1, 1, 1, 1}),
        y3("y3", UINT32), z3("z3", UINT32);
    fill(x3, std::vector<uint8>{1, 2, 3, 4});
    fill(w3, std::vector<uint8>{7});
    conv3d_v2({&x3, &w3}, y3, Conv3DV2Param());
    deconv3d({&x3, &w3}, z3, Conv3DV2Param());
  });
  ASSERT_EQ(t.status, 0) << t.out;
  const std::vector<std::string> d = t.calls("add_int8_asym_quant_deconv_layer");
  ASSERT_EQ(d.size(), 1u);
  // -128 * 3 = -384 and -128 * 2 = -256, one bias value for each output channel.
  EXPECT_TRUE(has(d[0], R"("y",[-384,-256],1,2,1,0,0,0,0,1,1,1,1,[0],0,[128],0,3,2,6,6]})"))
      << d[0];
  // Both directions share the same trailing arguments, since the kernel has one element and
  // everything else is at its default.
  for (const char* entry :
       {"add_int8_asym_quant_conv3d_layer", "add_int8_asym_quant_deconv3d_layer"}) {
    const std::vector<std::string> c = t.calls(entry);
    ASSERT_EQ(c.size(), 1u) << entry;
    EXPECT_TRUE(has(c[0], R"(,null,1,1,1,1,0,0,0,0,0,0,1,1,1,1,1,1,0,[0],0,[0],0,0,0,0]})"))
        << c[0];
  }
}

TEST(VolumeOpsEmission, DeconvHandsOverTheStoredKernel) {
  Traced t;
  trace_of(&t, [] {
    Tensor x("x", FLOAT32, 1, 1, 2, 2), w("w", FLOAT32, COEFF_TENSOR, {1, 1, 2, 2}),
        y("y", FLOAT32);
    fill<float>(x, {1, 2, 3, 4});
    // Four different weights make the order visible; with equal ones a rotated kernel would look
    // the same.
    fill<float>(w, {1, 2, 3, 4});
    deconv({&x, &w}, y, ConvParam(1, 1, 1, 1, 1, 1, 2, 2));
  });
  ASSERT_EQ(t.status, 0) << t.out;
  const std::vector<std::string> d = t.calls("add_deconv_layer_unified");
  ASSERT_EQ(d.size(), 1u);
  // 1, 2, 3, 4 as float32, unrotated.
  EXPECT_TRUE(has(d[0], R"({"name":"w","shape":[1,1,2,2],"dim":4,"is_coeff":1,)"
                        R"("data":"0000803f000000400000404000008040",)"))
      << d[0];
  // The null before the parameters is the bias slot, in line with have_bias 0.
  EXPECT_TRUE(has(d[0], R"(,null,{"kh":2,"kw":2,"pads":[1,1,1,1],"strides":[2,2],)"
                        R"("dilations":[1,1],"have_bias":0,"groups":1,"scale":1,"mode":0}]})"))
      << d[0];
}

}  // namespace
