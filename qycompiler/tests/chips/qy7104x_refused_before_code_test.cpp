// Layers of small flat-interface nets that a QY7104X kernel cannot take are
// refused once the layers are grouped or the memory is planned: status 255
// and one line naming the layer, before any group's code or IR is made,
// with no kernel assertion and no note of a code generation that never ran.
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "checked_compile_child.h"
#include "qycompiler_if.h"
#include "qycompiler_if_fix8b.h"
#include "qycompiler_if_lite.h"
#include "qycompiler_if_quant.h"
#include "qycompiler_if_shape.h"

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
      // A constant pad past the input goes as pads that each fit; an edge
      // pad has no such split.
      {"an edge pad of 4 rows below a map of 3", 9,
       [](void* h) {
         const int in[4] = {1, 1, 3, 3}, out[4] = {1, 1, 7, 3};
         const int pads[4] = {0, 4, 0, 0};
         add_pad_layer(h, in, 4, "x", out, 4, 0.0f, "y", pads, 2, 2);
       },
       "a pad of 4 after axis 2 of 3 elements has no QY7104X kernel"},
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

}  // namespace
