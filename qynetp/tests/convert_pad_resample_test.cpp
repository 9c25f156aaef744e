// Padding and resampling converters on traced and scripted fixtures: the
// PAD records built from PyTorch's pad lists, the upsampling size
// computation and interpolation, depth-to-space and unfold, and the fatal
// checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nn_converter_fixtures.h"

namespace {

using namespace qycompiler;
using qytest::Converted;

class PadResample : public ::testing::Test {
 protected:
  void SetUp() override { QY_REQUIRE_NN_FIXTURES(); }
};

struct PadCase {
  layer_type type;
  std::vector<std::vector<int>> pairs;  // begin/end per dimension, dimension 0 first
  float value;
  int mode;
};

// The PAD record keeps a row per dimension (PAD3D for five dimensions).
void expect_pad(const GraphNode* l, const PadCase& c) {
  ASSERT_NE(l, nullptr);
  ASSERT_EQ(l->get_type(), c.type);
  const layer_param& p = l->get_param();
  std::vector<std::vector<int>> rows;
  float value;
  int mode;
  if (c.type == QYNET_PAD) {
    for (size_t d = 0; d < c.pairs.size(); ++d) {
      rows.push_back(
          {p.layer_param_u.pad_param.paddings[d][0], p.layer_param_u.pad_param.paddings[d][1]});
    }
    value = p.layer_param_u.pad_param.pad_val;
    mode = p.layer_param_u.pad_param.pad_mode;
  } else {
    for (size_t d = 0; d < c.pairs.size(); ++d) {
      rows.push_back(
          {p.layer_param_u.pad3d_param.paddings[d][0], p.layer_param_u.pad3d_param.paddings[d][1]});
    }
    value = p.layer_param_u.pad3d_param.pad_val;
    mode = p.layer_param_u.pad3d_param.pad_mode;
  }
  EXPECT_EQ(rows, c.pairs);
  EXPECT_EQ(value, c.value);
  EXPECT_EQ(mode, c.mode);
}

// F.pad as traced ("aten::pad" with constant and reflect modes) and the
// padding modules.
TEST_F(PadResample, TracedPadsFollowThePadList) {
  QY_FRONT_END_CHILD({
    Converted c("pad_trace");
    const PadCase cases[] = {
        {QYNET_PAD, {{0, 0}, {0, 0}, {3, 4}, {1, 2}}, 2.5f, 0},
        {QYNET_PAD, {{0, 0}, {0, 0}, {2, 1}}, 0.0f, 0},
        {QYNET_PAD, {{0, 0}, {0, 0}, {1, 2}}, 0.0f, 1},
        {QYNET_PAD, {{0, 0}, {0, 0}, {0, 3}, {2, 1}}, 0.0f, 1},
        {QYNET_PAD, {{0, 0}, {0, 0}, {0, 3}}, -1.0f, 0},
    };
    ASSERT_EQ(c.outputs.size(), std::size(cases));
    for (size_t k = 0; k < std::size(cases); ++k) {
      SCOPED_TRACE(k);
      const GraphNode* l = c.producer(c.outputs[k]);
      expect_pad(l, cases[k]);
      EXPECT_EQ(
          qytest::shape_of(c.tensor(c.outputs[k])),
          qy::convertShapeType(qytest::nn_value("pad_trace", "out" + std::to_string(k)).sizes()));
    }
    EXPECT_EQ(c.layers().size(), std::size(cases));
  });
}

// The registered kinds called by name; an integer fill value arrives as
// a float; six pads on five dimensions.
TEST_F(PadResample, ScriptedPadKinds) {
  QY_FRONT_END_CHILD({
    Converted c("pad_script");
    const PadCase cases[] = {
        {QYNET_PAD, {{0, 0}, {0, 0}, {1, 1}}, 3.0f, 0},
        {QYNET_PAD3D, {{0, 0}, {0, 0}, {2, 0}, {0, 1}, {1, 2}}, 0.0f, 0},
        {QYNET_PAD, {{0, 0}, {0, 0}, {2, 3}}, 0.0f, 1},
        {QYNET_PAD, {{0, 0}, {0, 0}, {2, 1}, {1, 0}}, 0.0f, 1},
        {QYNET_PAD, {{2, 1}}, 0.0f, 0},
    };
    ASSERT_EQ(c.outputs.size(), std::size(cases));
    for (size_t k = 0; k < std::size(cases); ++k) {
      SCOPED_TRACE(k);
      expect_pad(c.producer(c.outputs[k]), cases[k]);
    }
  });
}

// A constant padded by a computed list: the constant is emitted first and
// the layer pads with the reference run's list.
TEST_F(PadResample, ConstantInputWithComputedPads) {
  QY_FRONT_END_CHILD({
    Converted c("pad_computed");
    ASSERT_EQ(c.outputs.size(), 1u);
    const GraphNode* l = c.producer(c.outputs[0]);
    expect_pad(l, {QYNET_PAD, {{0, 0}, {1, 2}}, 0.5f, 0});
    const GraphEdge* in = l->get_input_tensors().at(0);
    EXPECT_TRUE(in->is_const() || in->get_src_layer() != nullptr) << in->get_name();
    EXPECT_EQ(qytest::data_of<float>(in), qytest::floats_of(qytest::nn_value("pad_computed", "k")));
  });
}

TEST_F(PadResample, PadFatalChecks) {
  const std::pair<const char*, const char*> cases[] = {
      {"pad_six_4d", "Check failed: ID\\(0\\) == 5 "},
      {"pad_eight",
       "Check failed: padding.size\\(\\) == 2 \\|\\| padding.size\\(\\) == 4 \\|\\| "
       "padding.size\\(\\) == 6 "},
      {"pad_negative", "negative pads \\(cropping\\) are not supported"},
      {"pad_replicate", "mode \"replicate\" with 2 pads is not supported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    EXPECT_DEATH({ Converted converted(c.first); }, c.second);
  }
}

// Given output sizes: the shape of the input cut to [N, C], the size list
// as an INT32 constant, both joined into the interpolation's target.
TEST_F(PadResample, UpsamplingToAGivenSize) {
  QY_FRONT_END_CHILD({
    Converted c("upsample_size");
    ASSERT_EQ(c.outputs.size(), 2u);
    const std::vector<int> sizes[] = {{40, 60}, {9, 7}};
    const int methods[] = {5, 4};
    const int aligns[] = {0, 1};
    for (size_t k = 0; k < 2; ++k) {
      SCOPED_TRACE(k);
      const GraphNode* interp = c.producer(c.outputs[k]);
      ASSERT_NE(interp, nullptr);
      ASSERT_EQ(interp->get_type(), QYNET_INTERP);
      const interp_layer_param& r = interp->get_param().layer_param_u.interp_param;
      EXPECT_EQ(r.shape_is_fixed, 0);
      EXPECT_EQ(r.align_corners, aligns[k]);
      EXPECT_EQ(r.platform_sp, methods[k]);
      const auto ins = interp->get_input_tensors();
      ASSERT_EQ(ins.size(), 2u);
      EXPECT_EQ(ins[0]->get_name(), "x.1");
      EXPECT_EQ(ins[1]->get_name().substr(ins[1]->get_name().find('@')), "@oshape");
      const GraphNode* concat = ins[1]->get_src_layer();
      ASSERT_NE(concat, nullptr);
      EXPECT_EQ(concat->get_type(), QYNET_CONCAT);
      const auto parts = concat->get_input_tensors();
      ASSERT_EQ(parts.size(), 2u);
      EXPECT_EQ(parts[0]->get_name().substr(parts[0]->get_name().find('@')), "@head");
      EXPECT_EQ(parts[0]->get_src_layer()->get_type(), QYNET_STRIDESLICE);
      EXPECT_EQ(parts[0]->get_src_layer()->get_input_tensors()[0]->get_src_layer()->get_type(),
                QYNET_SHAPE_REF);
      // An INT32 constant is a shape constant over its data.
      const GraphNode* size = parts[1]->get_src_layer();
      ASSERT_NE(size, nullptr);
      ASSERT_EQ(size->get_type(), QYNET_SHAPE_CONST);
      EXPECT_EQ(qytest::data_of<int>(size->get_input_tensors().at(0)), sizes[k]);
    }
  });
}

// Scale factors: H and W cut from the input's shape, converted to float,
// multiplied by the constant factors, floored and converted back.
TEST_F(PadResample, UpsamplingByScaleFactors) {
  QY_FRONT_END_CHILD({
    Converted c("upsample_scale");
    ASSERT_EQ(c.outputs.size(), 9u);
    const std::vector<float> scales[] = {{2.0f, 2.0f}, {1.5f, 1.5f}, {0.5f, 0.5f},
                                         {1.3f, 2.7f}, {3.0f, 1.0f}, {0.75f, 1.25f},
                                         {1.1f, 0.9f}, {1.5f, 2.0f}, {0.5f, 1.5f}};
    for (size_t k = 0; k < 9; ++k) {
      SCOPED_TRACE(k);
      const GraphNode* interp = c.producer(c.outputs[k]);
      ASSERT_NE(interp, nullptr);
      ASSERT_EQ(interp->get_type(), QYNET_INTERP);
      EXPECT_EQ(interp->get_param().layer_param_u.interp_param.platform_sp, k < 7 ? 5 : 4);
      EXPECT_EQ(interp->get_param().layer_param_u.interp_param.align_corners, k == 7 ? 1 : 0);
      const GraphNode* concat = interp->get_input_tensors().at(1)->get_src_layer();
      ASSERT_NE(concat, nullptr);
      const GraphEdge* otail = concat->get_input_tensors().at(1);
      EXPECT_EQ(otail->get_name().substr(otail->get_name().find('@')), "@otail");
      const GraphNode* toInt = otail->get_src_layer();
      ASSERT_EQ(toInt->get_type(), QYNET_DTYPE_CONVERT);
      EXPECT_EQ(toInt->get_param().layer_param_u.dtype_convert_param.dtype_o, DTYPE_INT32);
      const GraphNode* floor = toInt->get_input_tensors()[0]->get_src_layer();
      ASSERT_EQ(floor->get_type(), QYNET_ACTIVE);
      EXPECT_EQ(floor->get_param().layer_param_u.active_param.active_type, 12);
      const GraphNode* mul = floor->get_input_tensors()[0]->get_src_layer();
      ASSERT_NE(mul, nullptr);
      const auto operands = mul->get_input_tensors();
      ASSERT_EQ(operands.size(), 2u);
      EXPECT_EQ(operands[0]->get_name().substr(operands[0]->get_name().find('@')), "@itailf");
      EXPECT_EQ(qytest::data_of<float>(operands[1]), scales[k]);
    }
  });
}

// A constant input resized to a computed size: the reference result is
// emitted as a constant, and no interpolation layer exists.
TEST_F(PadResample, ConstantInputUpsamplingFolds) {
  QY_FRONT_END_CHILD({
    Converted c("upsample_const");
    ASSERT_EQ(c.outputs.size(), 1u);
    for (const GraphNode* l : c.layers()) EXPECT_NE(l->get_type(), QYNET_INTERP);
    const GraphEdge* out = c.tensor(c.outputs[0]);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(qytest::shape_of(out), (std::vector<int>{1, 2, 6, 4}));
    EXPECT_EQ(qytest::data_of<float>(out),
              qytest::floats_of(qytest::nn_value("upsample_const", "out0")));
  });
}

TEST_F(PadResample, ShuffleAndUnfoldLayers) {
  QY_FRONT_END_CHILD({
    Converted c("shuffle");
    ASSERT_EQ(c.outputs.size(), 4u);
    for (size_t k = 0; k < 2; ++k) {
      const GraphNode* l = c.producer(c.outputs[k]);
      ASSERT_NE(l, nullptr);
      ASSERT_EQ(l->get_type(), QYNET_DEPTH2SPACE);
      const depth2space_layer_param& r = l->get_param().layer_param_u.depth2space_param;
      EXPECT_EQ(r.block_sizes[0], 2);
      EXPECT_EQ(r.block_sizes[1], 2);
      EXPECT_EQ(r.is_inversed, static_cast<int>(k));
    }
    const int axes[] = {-1, 1};
    const int sizes[] = {3, 2};
    const int steps[] = {2, 1};
    for (size_t k = 2; k < 4; ++k) {
      const GraphNode* l = c.producer(c.outputs[k]);
      ASSERT_NE(l, nullptr);
      ASSERT_EQ(l->get_type(), QYNET_UNFOLD);
      const unfold_layer_param& r = l->get_param().layer_param_u.unfold_param;
      EXPECT_EQ(r.axis, axes[k - 2]);
      EXPECT_EQ(r.size, sizes[k - 2]);
      EXPECT_EQ(r.step, steps[k - 2]);
    }
    for (size_t k = 2; k < 4; ++k) {
      EXPECT_EQ(
          qytest::shape_of(c.tensor(c.outputs[k])),
          qy::convertShapeType(qytest::nn_value("shuffle", "out" + std::to_string(k)).sizes()));
    }
  });
}

}  // namespace

namespace {

// The recorded layers, evaluated with numpy on the fixture's inputs, give
// what eager PyTorch gave.
TEST_F(PadResample, PaddingShuffleAndUnfoldEqualTorch) {
  for (const char* name : {"pad_trace", "pad_script", "pad_computed", "shuffle"}) {
    qytest::expect_layers_equal_torch(name);
  }
}

// One conversion, evaluated on inputs of other sizes: the target shapes
// the recorded layers compute equal the sizes torch gives, for every scale.
TEST_F(PadResample, UpsamplingTargetSizesFollowTheInput) {
  QY_FRONT_END_CHILD({
    Converted c("upsample_scale");
    for (int i = 0; i < 5; ++i) {
      const std::string values = "upsample_scale_" + std::to_string(i);
      const at::Tensor x = qytest::nn_value(values, "in0");
      SCOPED_TRACE(x.sizes());
      std::vector<std::pair<std::string, at::Tensor>> expected;
      for (size_t k = 0; k < c.outputs.size(); ++k) {
        const GraphNode* interp = c.producer(c.outputs[k]);
        ASSERT_NE(interp, nullptr);
        const std::vector<int64_t> sizes =
            qytest::nn_value(values, "out" + std::to_string(k)).sizes().vec();
        expected.emplace_back(interp->get_input_tensors().at(1)->get_name(),
                              at::tensor(sizes).to(at::kInt));
      }
      std::string log;
      EXPECT_EQ(qytest::evaluate_layers(c, {{qy::input(c.graph, 1), x}}, expected, &log), 0) << log;
    }
  });
}

// Given sizes: nearest and bilinear with aligned corners, as torch computes
// them from the input and output sizes.
TEST_F(PadResample, UpsamplingToAGivenSizeEqualsTorch) {
  qytest::expect_layers_equal_torch("upsample_size");
}

}  // namespace

namespace {

// Arguments the converters read at compile time, given as net inputs: each
// converter stops at its constness check.
TEST_F(PadResample, ComputedArgumentsAreRefused) {
  const c10::IValue x = at::randn({1, 4, 2, 2});
  const std::vector<c10::IValue> args = {x,
                                         c10::IValue(int64_t{1}),
                                         at::full({1}, 0.25),
                                         c10::IValue(int64_t{2}),
                                         c10::IValue(false),
                                         c10::IValue(0.5)};
  const char* patterns[] = {
      "softmax.*Check failed: IS_CONST\\(1\\) ",
      "log_softmax.*Check failed: IS_CONST\\(1\\) ",
      "prelu.*Check failed: IS_CONST\\(1\\) ",
      "glu.*Check failed: IS_CONST\\(1\\) ",
      "cumsum.*Check failed: IS_CONST\\(1\\) ",
      "pixel_shuffle.*Check failed: IS_CONST\\(1\\) ",
      "pixel_unshuffle.*Check failed: IS_CONST\\(1\\) ",
      "unfold.*Check failed: IS_CONST\\(i\\) ",
      "upsample.*Check failed: IS_CONST\\(2\\) ",
      "pad.*Check failed: IS_CONST\\(2\\) ",
      "dropout.*Check failed: IS_CONST\\(1\\) ",
  };
  for (size_t k = 0; k < std::size(patterns); ++k) {
    SCOPED_TRACE(k);
    EXPECT_DEATH({ Converted c("argument_" + std::to_string(k), args); }, patterns[k]);
  }
}

}  // namespace
