// Layers of small flat-interface nets that a QY7104X kernel cannot take are
// refused once the layers are grouped or the memory is planned: status 255
// and one line naming the layer, before any group's code or IR is made,
// with no kernel assertion and no note of a code generation that never ran.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "checked_compile_child.h"
#include "layers/qycompiler_cpu_layer_type.h"
#include "qycpu_params.h"
#include "qycompiler_if.h"
#include "qycompiler_if_fix8b.h"
#include "qycompiler_if_lite.h"
#include "qycompiler_if_quant.h"
#include "qycompiler_if_shape.h"
#include "qycompiler_if_unified_datatype.h"

namespace {

using qytest::checked_compile_in_child;
using qytest::ChildCompile;
using qytest::log_tail;

// Compiles the net `build` makes on the FP32 input "x" of `elems` elements
// into "y", with the result check (never reached where a layer refuses).
ChildCompile compile_net(int elems, const std::function<void(void*)>& build,
                         const std::vector<float>& want = {}) {
  return checked_compile_in_child([&](void* h) {
    build(h);
    std::vector<float> x(elems), y = want;
    for (int i = 0; i < elems; ++i) x[i] = static_cast<float>(i % 7) - 3.0f;
    if (y.empty()) y.assign(elems, 0.0f);
    const char* in_names[1] = {"x"};
    const void* in_data[1] = {x.data()};
    const char* out_names[1] = {"y"};
    const void* out_data[1] = {y.data()};
    compile_with_result_check(h, in_names, in_data, 1, out_names, out_data, 1, "refused_net");
  });
}

void expect_refused_before_code(const ChildCompile& r, const std::string& line) {
  EXPECT_EQ(r.status, 255) << log_tail(r.log);
  EXPECT_TRUE(std::regex_search(r.log, std::regex("name=[^ :]+: " + line))) << log_tail(r.log);
  EXPECT_EQ(r.log.find("*** Instruction generation"), std::string::npos) << log_tail(r.log);
  EXPECT_EQ(r.log.find("Generate qycompiler IR"), std::string::npos) << log_tail(r.log);
  EXPECT_EQ(r.log.find("code generation stopped"), std::string::npos) << log_tail(r.log);
  EXPECT_EQ(r.log.find("ASSERT"), std::string::npos) << log_tail(r.log);
  EXPECT_EQ(r.log.find("succeeded"), std::string::npos) << log_tail(r.log);
}

TEST(QY7104XRefusedBeforeCode, EachLayerNamedBeforeAnyCode) {
  const struct {
    const char* what;
    int elems;
    std::function<void(void*)> build;
    const char* line;  // a regular expression
  } cases[] = {
      // A constant or edge pad past the input goes as pads that each fit;
      // the mirrors have no such split, and read their border from the
      // input on every axis: a reflection less than its extent, a
      // symmetric pad at most that.
      {"a symmetric pad of 4 rows below a map of 3", 9,
       [](void* h) {
         const int in[4] = {1, 1, 3, 3}, out[4] = {1, 1, 7, 3};
         const int pads[4] = {0, 4, 0, 0};
         add_pad_layer(h, in, 4, "x", out, 4, 0.0f, "y", pads, 2, 2);
       },
       "a pad of 4 after axis 2 of 3 elements has no QY7104X kernel"},
      {"a reflection of 3 rows below a map of 3", 9,
       [](void* h) {
         const int in[4] = {1, 1, 3, 3}, out[4] = {1, 1, 6, 3};
         const int pads[4] = {0, 3, 0, 0};
         add_pad_layer(h, in, 4, "x", out, 4, 0.0f, "y", pads, 2, 1);
       },
       "a reflection pad of 3 after axis 2 of 3 elements has no QY7104X kernel"},
      {"a reflection of 2 channels before 2", 18,
       [](void* h) {
         const int in[4] = {1, 2, 3, 3}, out[4] = {1, 4, 3, 3};
         const int pads[6] = {2, 0, 0, 0, 0, 0};
         add_pad_layer(h, in, 4, "x", out, 4, 0.0f, "y", pads, 3, 1);
       },
       "a reflection pad of 2 before axis 1 of 2 elements has no QY7104X kernel"},
      {"a symmetric pad of 3 channels after 2", 18,
       [](void* h) {
         const int in[4] = {1, 2, 3, 3}, out[4] = {1, 5, 3, 3};
         const int pads[6] = {0, 3, 0, 0, 0, 0};
         add_pad_layer(h, in, 4, "x", out, 4, 0.0f, "y", pads, 3, 2);
       },
       "a symmetric pad of 3 after axis 1 of 2 elements has no QY7104X kernel"},
      {"a 5-D pad of the channels", 16,
       [](void* h) {
         const int in[5] = {1, 2, 2, 2, 2}, out[5] = {1, 3, 2, 2, 2};
         const int pads[10] = {0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
         add_pad_layer(h, in, 5, "x", out, 5, 0.0f, "y", pads, 5, 0);
       },
       "a 5-D pad of axis 1 \\(1 before, 0 after\\) has no QY7104X kernel"},
      // Starts and ends the input's shape gives (not shape constants) keep
      // the axes slice, which has no kernel.
      {"an axes slice of the input's shape", 16,
       [](void* h) {
         const int s[4] = {1, 1, 4, 4}, axis3[1] = {3};
         add_shape_ref_layer(h, "x", s, 4, "xs");
         add_shape_slice_layer(h, "xs", 1, 2, 1, "b");
         add_shape_slice_layer(h, "xs", 2, 3, 1, "e");
         add_axes_slice_layer(h, "x", "y", "b", nullptr, "e", nullptr, axis3, 1);
       },
       "an axes slice with non-constant starts or ends has no kernel"},
      // Starts computed from the input leave the output's shape unknown.
      {"an axes slice of computed starts", 16,
       [](void* h) {
         const int s[4] = {1, 1, 4, 4}, flat[1] = {16}, axis0[1] = {0}, axis3[1] = {3};
         const int three[1] = {3}, four[1] = {4};
         add_dtype_convert_layer_v2(h, s, 4, "x", "xi", DTYPE_FP32, DTYPE_INT32, ROUND_INF);
         add_reshape_layer(h, s, 4, "xi", flat, 1, "xf", flat);
         add_axes_slice_layer(h, "xf", "b", nullptr, three, nullptr, four, axis0, 1);
         add_axes_slice_layer(h, "x", "y", "b", nullptr, nullptr, four, axis3, 1);
       },
       "an axes slice whose starts \\(b\\) are computed on the device has no static output "
       "shape"},
      {"a batch norm of 8-bit data", 16,
       [](void* h) {
         const int s[4] = {1, 2, 2, 2};
         const int8_t mean[2] = {1, 2}, var[2] = {1, 1};
         const int rshift[2] = {0, 0};
         add_dtype_convert_layer_v2(h, s, 4, "x", "q", DTYPE_FP32, DTYPE_INT8, ROUND_INF);
         add_batchnorm_layer_fix8b(h, s, 4, "q", s, 4, "y", "bn", mean, var, 1, 1, 1, 1, rshift);
       },
       "a batch norm of [A-Za-z0-9_]+ data has no QY7104X kernel"},
      {"a YOLO region of 254 channels", 254 * 4,
       [](void* h) {
         const int s[4] = {1, 254, 2, 2};
         add_yolo_layer(h, s, 4, "x", s, 4, "y", 3, 80, 4, 0, 0);
       },
       "a YOLO region of 254 channels has no QY7104X kernel"},
      {"a ROI pooling at a spatial scale of 2", 64,
       [](void* h) {
         const int feat[4] = {1, 2, 4, 8}, rois[2] = {1, 5}, out[4] = {1, 2, 2, 2};
         const float box[5] = {0, 0.5f, 0.5f, 3.0f, 2.5f};
         qy_add_const_tensor(h, "rois", rois, 2, DTYPE_FP32, box);
         add_roipooling_layer(h, feat, 4, "x", rois, 2, 2.0f, "rois", out, 4, "y", 2, 2, 0);
       },
       "the QY7104X ROI pooling kernel takes a spatial scale in \\(0, 1\\], not 2"},
      // The ROI align kernel reads its boxes as FP32 words: 16-bit boxes
      // (a CPU layer of a 16-bit net) are refused, not misread.
      {"a ROI align of FP16 boxes", 64,
       [](void* h) {
         const int feat[4] = {1, 2, 4, 8}, rois[2] = {1, 5}, out[4] = {1, 2, 2, 2};
         const uint16_t box[5] = {0x0000, 0x3800, 0x3800, 0x4200, 0x4100};  // 0 .5 .5 3 2.5
         qy_add_const_tensor(h, "rois", rois, 2, DTYPE_FP16, box);
         const cpu_roi_align_param_t p = {2, 2, 1.0f, 2, 0};
         const char* in_names[2] = {"x", "rois"};
         const int* in_shapes[2] = {feat, rois};
         const int in_dims[2] = {4, 2}, in_dtypes[2] = {DTYPE_FP32, DTYPE_FP16};
         const char* out_names[1] = {"y"};
         const int* out_shapes[1] = {out};
         const int out_dims[1] = {4}, out_dtypes[1] = {DTYPE_FP32};
         add_cpu_layer_v2(h, 2, in_names, in_shapes, in_dims, in_dtypes, 1, out_names, out_shapes,
                          out_dims, out_dtypes, CPU_ROIALIGN, &p, sizeof(p));
       },
       "the QY7104X ROI align kernel takes FP32 boxes, not data type [0-9]+"},
      {"a GLU halving an axis of 5", 20,
       [](void* h) {
         const int in[4] = {1, 5, 2, 2}, out[4] = {1, 2, 2, 2};
         add_glu_layer(h, in, 4, "x", out, 4, "y", 1);
       },
       "a GLU halves an axis of even extent, not 5"},
      // 8-bit inputs are requantised through the zero-point kernel, which
      // multiplies, shifts and adds as mode 2 does.
      {"a mode-0 requantisation of 8-bit data", 16,
       [](void* h) {
         int s[4] = {1, 4, 2, 2};
         const int mul = 3, shift = 1, offset = 0;
         add_dtype_convert_layer_v2(h, s, 4, "x", "q", DTYPE_FP32, DTYPE_INT8, ROUND_INF);
         add_int32_requant_layer(h, s, 4, "q", s, 4, "r", false, &mul, &shift, false, &offset,
                                 DTYPE_INT8, DTYPE_INT8, 0, ROUND_INF);
         add_dtype_convert_layer_v2(h, s, 4, "r", "y", DTYPE_INT8, DTYPE_FP32, ROUND_INF);
       },
       "requantisation mode 0 of an 8-bit input has no QY7104X kernel"},
      // The kernels read a per-tensor shift as a signed byte: 300 is no
      // shift by 44.
      {"a requantisation shift of 300", 16,
       [](void* h) {
         int s[4] = {1, 4, 2, 2};
         const int mul = 3, shift = 300, offset = 0;
         add_dtype_convert_layer_v2(h, s, 4, "x", "q", DTYPE_FP32, DTYPE_INT32, ROUND_INF);
         add_int32_requant_layer(h, s, 4, "q", s, 4, "r", false, &mul, &shift, false, &offset,
                                 DTYPE_INT32, DTYPE_INT8, 2, ROUND_INF);
         add_dtype_convert_layer_v2(h, s, 4, "r", "y", DTYPE_INT8, DTYPE_FP32, ROUND_INF);
       },
       "a requantisation shift of 300 has no QY7104X kernel"},
      // Three FP32 buffers of a whole sample in one lane: 21856 columns are
      // 262272 bytes, one 16-column step past the lane's 262144.
      {"an L2 normalisation of a sample past a lane", 21856,
       [](void* h) {
         const int s[4] = {1, 1, 1, 21856};
         const float scale = 1.0f;
         add_normalize_layer(h, s, 4, "x", s, 4, "y", "N", 1, 1, &scale, 1e-5f);
       },
       "an L2 normalisation of samples \\[1, 1, 21856\\] has no QY7104X plan"},
      {"a quantised divide by a constant 0", 16,
       [](void* h) {
         const int s[4] = {1, 4, 2, 2}, one[1] = {1};
         const int32_t zero = 0;
         add_dtype_convert_layer_v2(h, s, 4, "x", "q", DTYPE_FP32, DTYPE_INT32, ROUND_INF);
         qy_add_const_tensor(h, "d", one, 1, DTYPE_INT32, &zero);
         qycompiler::add_quant_div_layer(h, "q", "d", "y", DTYPE_INT32, 1);
       },
       "a quantised divide by a constant 0 has no value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expect_refused_before_code(compile_net(c.elems, c.build), c.line);
  }
}

// A pad of the FP32 4-D "x" into "y" through the unified builder.
void add_unified_pad(void* h, const int* in, const int* out, int* pairs, float value, int mode) {
  std::vector<int> is(in, in + 4), os(out, out + 4);
  std::string x = "x", y = "y";
  const qycompiler::DataInfo X{&x[0], is.data(), 4, 0, nullptr, 1, 0, DTYPE_FP32};
  const qycompiler::DataInfo Y{&y[0], os.data(), 4, 0, nullptr, 1, 0, DTYPE_FP32};
  add_pad_layer_unified(h, pairs, value, mode, 1, X, qycompiler::DataInfo{}, Y);
}

// The pad kernels take a pad of the input's extent: one past it is refused
// above, the edge itself is computed.
TEST(QY7104XRefusedBeforeCode, APadOfTheInputsExtentCompiles) {
  std::vector<float> want(18, 0.0f);
  for (int i = 0; i < 9; ++i) want[i] = static_cast<float>(i % 7) - 3.0f;
  const ChildCompile r = compile_net(
      9,
      [](void* h) {
        const int in[4] = {1, 1, 3, 3}, out[4] = {1, 1, 6, 3};
        const int pads[4] = {0, 3, 0, 0};
        add_pad_layer(h, in, 4, "x", out, 4, 0.0f, "y", pads, 2, 0);
      },
      want);
  EXPECT_EQ(r.status, 0) << log_tail(r.log);
}

// An edge pad past the input goes as edge pads that each fit: every part
// repeats the border element the first one did. Values of PyTorch's
// F.pad(x, (3, 0, 1, 7), mode="replicate") on the 3 x 2 map below, and on
// the same map through the unified builder, whose constant pads split so.
TEST(QY7104XRefusedBeforeCode, AnEdgePadPastTheInputCompilesInParts) {
  // x = [[-3, -2], [-1, 0], [1, 2]] (the inputs' i % 7 - 3).
  const std::vector<float> edge = {
      -3, -3, -3, -3, -2, -3, -3, -3, -3, -2, -1, -1, -1, -1, 0, 1, 1, 1, 1, 2, 1, 1,
      1,  1,  2,  1,  1,  1,  1,  2,  1,  1,  1,  1,  2,  1, 1, 1, 1, 2,  1, 1, 1, 1,
      2,  1,  1,  1,  1,  2,  1,  1,  1,  1,  2};
  const int in[4] = {1, 1, 3, 2}, out[4] = {1, 1, 11, 5};
  const int pads[4] = {1, 7, 3, 0};
  ChildCompile r = compile_net(
      6, [&](void* h) { add_pad_layer(h, in, 4, "x", out, 4, 0.0f, "y", pads, 2, 3); }, edge);
  EXPECT_EQ(r.status, 0) << log_tail(r.log);
  std::vector<float> constant(edge.size(), 0.5f);
  for (int h = 0; h < 3; ++h)
    for (int w = 0; w < 2; ++w) constant[(h + 1) * 5 + w + 3] = static_cast<float>(h * 2 + w) - 3;
  r = compile_net(
      6,
      [&](void* h) {
        int pairs[8] = {0, 0, 0, 0, 1, 7, 3, 0};
        add_unified_pad(h, in, out, pairs, 0.5f, 0);
      },
      constant);
  EXPECT_EQ(r.status, 0) << log_tail(r.log);
}

// A GLU on the last axis of five is halved as the axes fold: the leading
// axes merge so the halved one keeps its place, and the values are a plain
// a * sigmoid(b) of the two halves.
TEST(QY7104XRefusedBeforeCode, AGluOnTheLastOfFiveAxesCompiles) {
  const int half = 3, rows = 2 * 3 * 2;
  std::vector<float> want(rows * half);
  for (int r = 0; r < rows; ++r) {
    for (int j = 0; j < half; ++j) {
      const float a = static_cast<float>((r * 2 * half + j) % 7) - 3.0f;
      const float b = static_cast<float>((r * 2 * half + half + j) % 7) - 3.0f;
      want[r * half + j] = a / (1.0f + std::exp(-b));
    }
  }
  const ChildCompile r = compile_net(
      rows * 2 * half,
      [](void* h) {
        const int in[5] = {1, 2, 3, 2, 6}, out[5] = {1, 2, 3, 2, 3};
        add_glu_layer(h, in, 5, "x", out, 5, "y", -1);
      },
      want);
  EXPECT_EQ(r.status, 0) << log_tail(r.log);
}

// An 8-bit fixed-point 3-D convolution runs as 32-bit sums and a
// requantisation by its shift; a ReLU6 fused into it (a limit in the
// output's units) is a ReLU layer after the requantisation. The values: an
// int64 model of sum + bias, shifted right by 2 rounding half up, saturated
// to INT8 and clipped to [0, 6].
TEST(QY7104XRefusedBeforeCode, AnEightBitConv3dWithAReluLimitCompiles) {
  static std::vector<int8_t> w(2 * 2 * 18);
  for (size_t i = 0; i < w.size(); ++i) w[i] = static_cast<int8_t>(static_cast<int>(i * 5 % 9) - 4);
  static const std::vector<int16_t> b = {3, -5};
  const int upper = 6;
  std::vector<float> want(128);
  int clipped_low = 0, clipped_high = 0;
  for (int o = 0; o < 2; ++o)
    for (int d = 0; d < 4; ++d)
      for (int oh = 0; oh < 4; ++oh)
        for (int ow = 0; ow < 4; ++ow) {
          int64_t sum = b[o];
          for (int c = 0; c < 2; ++c)
            for (int t = 0; t < 2; ++t)
              for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) {
                  const int id = d + t - 1, ih = oh + i - 1, iw = ow + j - 1;
                  if (id < 0 || id >= 3 || ih < 0 || ih >= 4 || iw < 0 || iw >= 4) continue;
                  const int xi = ((c * 3 + id) * 4 + ih) * 4 + iw;
                  sum += static_cast<int64_t>(xi % 7 - 3) *
                         w[(((o * 2 + c) * 2 + t) * 3 + i) * 3 + j];
                }
          const int64_t r = std::min<int64_t>(127, std::max<int64_t>(-128, (sum + 2) >> 2));
          clipped_low += r < 0;
          clipped_high += r > upper;
          want[((o * 4 + d) * 4 + oh) * 4 + ow] =
              static_cast<float>(std::min<int64_t>(upper, std::max<int64_t>(0, r)));
        }
  ASSERT_GT(clipped_low, 0);
  ASSERT_GT(clipped_high, 0);
  const ChildCompile r = compile_net(
      96,
      [&](void* h) {
        const int in[5] = {1, 2, 3, 4, 4}, out[5] = {1, 2, 4, 4, 4};
        add_dtype_convert_layer_v2(h, in, 5, "x", "q", DTYPE_FP32, DTYPE_INT8, ROUND_INF);
        add_conv3d_layer_fix8b(h, in, 5, "q", out, 5, "c", "c3", w.data(), b.data(), 2, 3, 3, 1,
                               1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2);
        add_relu_layer_fix8b(h, out, 5, "c", out, 5, "r", 0, upper, 0, 1, 1);
        add_dtype_convert_layer_v2(h, out, 5, "r", "y", DTYPE_INT8, DTYPE_FP32, ROUND_INF);
      },
      want);
  EXPECT_EQ(r.status, 0) << log_tail(r.log);
}

}  // namespace

// A pad of the map x (i % 7 - 3) of in_shape, alone (the global kernel) or
// grouped with a ReLU after it (the local kernel).
void add_pad_net(void* h, const int* in, const int* out, int dims, const int* pads, int pad_num,
                 int mode, bool grouped) {
  add_pad_layer(h, in, dims, "x", out, dims, 0.0f, grouped ? "p" : "y", pads, pad_num, mode);
  if (grouped) add_relu_layer(h, out, dims, "p", out, dims, "y", 0.0f, -1.0f);
}

// The pad kernels compute modes 0 to 3 alike; mode 4 wraps around in the
// local kernel (numpy's "wrap") but repeats the edge in the global one, so
// a net's values would hang on how its layers are grouped, and no kernel
// knows another mode. Every road that passes a mode through (the flat and
// the unified builder, the 5-D pad) is refused, alone and grouped.
TEST(QY7104XRefusedBeforeCode, APadModeWithoutOneMeaningIsRefused) {
  const int in[4] = {1, 1, 3, 4}, out[4] = {1, 1, 6, 8};
  const int pads[4] = {1, 2, 3, 1};
  for (const int mode : {4, 5, -1}) {
    for (const bool grouped : {false, true}) {
      SCOPED_TRACE(std::to_string(mode) + (grouped ? " grouped" : " alone"));
      expect_refused_before_code(
          compile_net(12, [&](void* h) { add_pad_net(h, in, out, 4, pads, 2, mode, grouped); }),
          "a pad of mode " + std::to_string(mode) + " has no QY7104X kernel");
    }
  }
  expect_refused_before_code(
      compile_net(12,
                  [&](void* h) {
                    int pairs[8] = {0, 0, 0, 0, 1, 2, 3, 1};
                    add_unified_pad(h, in, out, pairs, 0.0f, 4);
                  }),
      "a pad of mode 4 has no QY7104X kernel: .*wraps around in the local kernel but repeats "
      "the edge in the global one");
  for (const int mode : {4, 7}) {
    SCOPED_TRACE(mode);
    expect_refused_before_code(compile_net(16,
                                           [&](void* h) {
                                             const int i5[5] = {1, 2, 2, 2, 2};
                                             const int o5[5] = {1, 2, 4, 2, 2};
                                             const int p5[6] = {1, 1, 0, 0, 0, 0};
                                             add_pad_layer(h, i5, 5, "x", o5, 5, 0.0f, "y", p5, 3,
                                                           mode);
                                           }),
                               "a pad of mode " + std::to_string(mode) + " has no QY7104X kernel");
  }
}

// The reduction kernels take four axes once neighbouring kept axes merge
// and axes of extent 1 drop: kept and reduced axes that alternate over five
// have no kernel and are refused, naming the layer. No rewrite makes such
// axes of reductions that have a kernel: a transpose of axes 1 and 3 before
// a mean of the last three (an adaptive 3-D pooling; kept or dropped dims)
// stays before it, with numpy's x.transpose(0, 3, 2, 1, 4).mean((2, 3, 4)),
// and a max over axis 1 then over axis 3 stays two, x.max((1, 3)).
// "x" (FP32, 4-D of `elems` as [1, 1, 1, elems]) as INT16, plus the
// constant c by the unified binary shift into INT32, back to FP32 "y";
// with `grouped` a ReLU follows the shift so it runs in a layer group.
void add_int16_plus_constant(void* h, int elems, int c, bool grouped) {
  int shape[4] = {1, 1, 1, elems};
  add_dtype_convert_layer_v2(h, shape, 4, "x", "x16", DTYPE_FP32, DTYPE_INT16, ROUND_EVEN);
  std::string a = "x16", o = "s32";
  const qycompiler::DataInfo A{&a[0], shape, 4, 0, nullptr, 1, 0, DTYPE_INT16};
  const qycompiler::DataInfo O{&o[0], shape, 4, 0, nullptr, 1, 0, DTYPE_INT32};
  add_binary_shift_layer_unified(h, 0, 0, 1, c, 0, A, qycompiler::DataInfo{}, O,
                                 ROUND_UP, true);
  std::string from = "s32";
  if (grouped) {
    add_relu_layer(h, shape, 4, "s32", shape, 4, "r32", 0.0f, -1.0f);
    from = "r32";
  }
  add_dtype_convert_layer_v2(h, shape, 4, from.c_str(), "y", DTYPE_INT32, DTYPE_FP32,
                             ROUND_EVEN);
}

// The binary shift's kernels read a constant operand in the narrowest
// 8- or 16-bit type of its value: the ends of that range compile with the
// exact sums, a constant past them is refused naming the layer (65536 was
// read as 0).
TEST(QY7104XRefusedBeforeCode, BinaryShiftConstantsPastSixteenBits) {
  for (const bool grouped : {false, true}) {
    for (const int c : {65535, -32768, 127, -129}) {
      SCOPED_TRACE(std::to_string(c) + (grouped ? " grouped" : ""));
      std::vector<float> want(16);
      for (int i = 0; i < 16; ++i) {
        const int64_t v = int64_t{i % 7} - 3 + c;
        want[i] = static_cast<float>(grouped ? std::max<int64_t>(v, 0) : v);
      }
      const ChildCompile r =
          compile_net(16, [&](void* h) { add_int16_plus_constant(h, 16, c, grouped); }, want);
      EXPECT_EQ(r.status, 0) << log_tail(r.log);
    }
    for (const int c : {65536, -32769, 1 << 20}) {
      SCOPED_TRACE(std::to_string(c) + (grouped ? " grouped" : ""));
      expect_refused_before_code(
          compile_net(16, [&](void* h) { add_int16_plus_constant(h, 16, c, grouped); }),
          "a binary shift by the constant " + std::to_string(c) + " has no QY7104X kernel");
    }
  }
}

// A reduction over `axes` of the harness's input (i % 7 - 3) by its
// definition, in double: method 0 mean, 1 sum, 2 max, 3 min.
std::vector<float> reduced_by_definition(const std::vector<int>& shape, const std::vector<int>& axes,
                                         int method) {
  const int dims = static_cast<int>(shape.size());
  std::vector<bool> reduced(dims, false);
  for (int a : axes) reduced[a] = true;
  int64_t total = 1, outs = 1;
  for (int d = 0; d < dims; ++d) {
    total *= shape[d];
    if (!reduced[d]) outs *= shape[d];
  }
  std::vector<double> acc(outs, method >= 2 ? std::nan("") : 0.0);
  std::vector<int64_t> count(outs, 0);
  for (int64_t i = 0; i < total; ++i) {
    int64_t rest = i, o = 0, scale = 1;
    for (int d = dims - 1; d >= 0; --d) {
      const int64_t c = rest % shape[d];
      rest /= shape[d];
      if (!reduced[d]) {
        o += c * scale;
        scale *= shape[d];
      }
    }
    const double v = static_cast<double>(i % 7) - 3.0;
    if (method < 2)
      acc[o] += v;
    else if (std::isnan(acc[o]) || (method == 2 ? v > acc[o] : v < acc[o]))
      acc[o] = v;
    ++count[o];
  }
  std::vector<float> out(outs);
  for (int64_t o = 0; o < outs; ++o)
    out[o] = static_cast<float>(method == 0 ? acc[o] / static_cast<double>(count[o]) : acc[o]);
  return out;
}

// The kernels reduce at most four axes once extents of 1 drop and kept
// neighbours merge: a reduction whose kept and reduced axes alternate past
// that goes as reductions of groups that fit (any method, kept dims or
// not), and a rewrite does not move a transpose past a reduction into
// such a form.
TEST(QY7104XRefusedBeforeCode, AReductionOfAlternatingAxes) {
  const struct {
    std::vector<int> shape, axes;
  } cases[] = {
      {{2, 2, 2, 2, 2}, {1, 3}},
      {{2, 3, 2, 3, 2, 2}, {1, 3, 5}},
      {{3, 2, 5, 1, 2, 3}, {0, 2, 5}},
      {{2, 2, 3, 2, 2, 2, 2}, {0, 2, 4, 6}},
  };
  for (const auto& c : cases) {
    for (const int method : {0, 1, 2, 3}) {
      for (const int keep : {1, 0}) {
        SCOPED_TRACE(::testing::PrintToString(c.shape) + " axes " +
                     ::testing::PrintToString(c.axes) + " method " + std::to_string(method) +
                     " keep " + std::to_string(keep));
        int elems = 1;
        for (int d : c.shape) elems *= d;
        const ChildCompile r = compile_net(
            elems,
            [&](void* h) {
              add_reduce_full_layer(h, "x", "y", c.shape.data(), static_cast<int>(c.shape.size()),
                                    c.axes.data(), static_cast<int>(c.axes.size()), method, keep);
            },
            reduced_by_definition(c.shape, c.axes, method));
        EXPECT_EQ(r.status, 0) << log_tail(r.log);
      }
    }
  }
  const int s[5] = {2, 2, 2, 2, 2};
  for (const int keep : {1, 0}) {
    SCOPED_TRACE(keep);
    const ChildCompile r = compile_net(32,
                                       [&](void* h) {
                                         const int order[5] = {0, 3, 2, 1, 4}, axes[3] = {2, 3, 4};
                                         add_transpose_layer(h, "x", "t", s, order, 5);
                                         add_reduce_full_layer(h, "t", "y", s, 5, axes, 3, 0, keep);
                                       },
                                       {0.0f, -0.625f, -0.625f, 0.5f});
    EXPECT_EQ(r.status, 0) << log_tail(r.log);
  }
  const ChildCompile r =
      compile_net(32,
                  [&](void* h) {
                    const int one[1] = {1}, three[1] = {3}, m[5] = {2, 1, 2, 2, 2};
                    add_reduce_full_layer(h, "x", "m", s, 5, one, 1, 2, 1);
                    add_reduce_full_layer(h, "m", "y", m, 5, three, 1, 2, 1);
                  },
                  {0, 1, 3, 3, 2, 3, 3, 0});
  EXPECT_EQ(r.status, 0) << log_tail(r.log);
}

// numpy.pad's source index along an axis of `size` for output position i
// with `before` padded first: -1 for the constant, else the element read.
// The pads are at most a mirror's bound, so one reflection reaches the data.
int np_pad_source(int i, int size, int before, int mode) {
  const int p = i - before;
  if (p >= 0 && p < size) return p;
  switch (mode) {
    case 1:  // "reflect": the edge not repeated
      return p < 0 ? -p : 2 * (size - 1) - p;
    case 2:  // "symmetric": the edge repeated
      return p < 0 ? -p - 1 : 2 * size - 1 - p;
    case 3:  // "edge"
      return p < 0 ? 0 : size - 1;
    default:
      return -1;
  }
}

// The mirror pads' bounds (pad_limits::mirror_fits and the kernels' own
// checks, global and local) held together: at every axis the kernels pad,
// a reflection of extent - 1 and a symmetric pad of the extent compile with
// numpy's values, alone and grouped with a ReLU after the pad, and one more
// is refused before code; extents 1, primes and a power of two.
TEST(QY7104XRefusedBeforeCode, MirrorPadsCompileToTheirBoundAndNoFurther) {
  {
    // The reference is numpy's: rows a b c d padded (2, 1).
    std::string reflect, symmetric;
    for (int i = 0; i < 7; ++i) {
      reflect += static_cast<char>('a' + np_pad_source(i, 4, 2, 1));
      symmetric += static_cast<char>('a' + np_pad_source(i, 4, 2, 2));
    }
    ASSERT_EQ(reflect, "cbabcdc");
    ASSERT_EQ(symmetric, "baabcdd");
  }
  struct Road {
    int axis;
    bool grouped;
  };
  // Batch and channel pads run in the global kernel only.
  const Road roads[] = {{2, false}, {2, true}, {3, false}, {3, true}, {1, false}, {0, false}};
  for (const Road& road : roads) {
    for (const int mode : {1, 2}) {
      for (const int size : {1, 2, 7, 16}) {
        const int bound = mode == 1 ? size - 1 : size;
        for (const int pad : {bound, bound + 1}) {
          if (pad == 0) continue;
          SCOPED_TRACE("axis " + std::to_string(road.axis) + (road.grouped ? " grouped" : "") +
                       " mode " + std::to_string(mode) + " size " + std::to_string(size) + " pad " +
                       std::to_string(pad));
          int in[4] = {1, 2, 3, 2}, out[4];
          in[road.axis] = size;
          std::copy(in, in + 4, out);
          out[road.axis] += 2 * pad;
          int pads[8] = {};
          pads[2 * road.axis] = pads[2 * road.axis + 1] = pad;
          const int elems = in[0] * in[1] * in[2] * in[3];
          const auto build = [&](void* h) {
            add_pad_net(h, in, out, 4, pads, 4, mode, road.grouped);
          };
          if (pad > bound) {
            expect_refused_before_code(compile_net(elems, build),
                                       "a (reflection |symmetric )?pad of " + std::to_string(pad) +
                                           " (before|after) axis " + std::to_string(road.axis) +
                                           " of " + std::to_string(size) +
                                           " elements has no QY7104X kernel");
            continue;
          }
          std::vector<float> want;
          int at[4];
          for (at[0] = 0; at[0] < out[0]; ++at[0])
            for (at[1] = 0; at[1] < out[1]; ++at[1])
              for (at[2] = 0; at[2] < out[2]; ++at[2])
                for (at[3] = 0; at[3] < out[3]; ++at[3]) {
                  int flat = 0;
                  for (int a = 0; a < 4; ++a)
                    flat = flat * in[a] +
                           (a == road.axis ? np_pad_source(at[a], size, pad, mode) : at[a]);
                  const float v = static_cast<float>(flat % 7) - 3.0f;
                  want.push_back(road.grouped ? std::max(v, 0.0f) : v);
                }
          const ChildCompile r = compile_net(elems, build, want);
          EXPECT_EQ(r.status, 0) << log_tail(r.log);
        }
      }
    }
  }
}
