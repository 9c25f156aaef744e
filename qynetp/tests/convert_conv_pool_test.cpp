// Convolution, fixed-window and adaptive pooling converters on modules
// traced and scripted by PyTorch at test time: the layers they emit (kinds,
// names, records), the output shapes the core infers for them against
// PyTorch's, and their fatal checks.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "layers/qycompiler_layer_type.h"
#include "nn_convert_fixture.h"
#include "qynn/framework/op.h"

namespace {

using namespace qycompiler;
using qytest::ConvertedModule;
using qytest::input_names;
using qytest::node_prefix;
using qytest::output_names;
using qytest::shape_of;
using qytest::types_of;

using Ints = std::vector<int>;

// groups, kh, kw, dh, dw, pad_h, pad_h_after, pad_w, pad_w_after, stride_h, stride_w
Ints conv_geometry(const GraphNode* l) {
  const conv_layer_param& p = l->get_param().layer_param_u.conv_param;
  return Ints(p.geometry, p.geometry + 11);
}
Ints deconv_geometry(const GraphNode* l) {
  const deconv_layer_param& p = l->get_param().layer_param_u.deconv_param;
  return {p.groups,      p.kh,    p.kw,          p.dh,       p.dw,      p.pad_h,
          p.pad_h_after, p.pad_w, p.pad_w_after, p.stride_h, p.stride_w};
}
// kh, kw, pads (h, h after, w, w after), strides, is_avg_pool, avg_pooling_mode,
// is_global_pool, out_ceil_mode
Ints pool_record(const GraphNode* l) {
  const pool_layer_param& p = l->get_param().layer_param_u.pool_param;
  return {
      p.kh,       p.kw,       p.pad_h,       p.pad_h_after,      p.pad_w,          p.pad_w_after,
      p.stride_h, p.stride_w, p.is_avg_pool, p.avg_pooling_mode, p.is_global_pool, p.out_ceil_mode};
}
// kt, kh, kw, pads (t, h, w; front then after), strides, is_avg_pool,
// avg_pooling_mode, out_ceil_mode
Ints pool3d_record(const GraphNode* l) {
  const pool3d_layer_param& p = l->get_param().layer_param_u.pool3d_param;
  return {p.kt,           p.kh,
          p.kw,           p.pad_t,
          p.pad_t_after,  p.pad_h,
          p.pad_h_after,  p.pad_w,
          p.pad_w_after,  p.stride_t,
          p.stride_h,     p.stride_w,
          p.is_avg_pool,  p.avg_pooling_mode,
          p.out_ceil_mode};
}

std::vector<float> floats(const at::Tensor& t) {
  const at::Tensor c = t.contiguous().to(at::kFloat);
  return std::vector<float>(c.data_ptr<float>(), c.data_ptr<float>() + c.numel());
}
std::vector<float> floats(const GraphEdge* t) { return t->get_param().host_mem.to_vector<float>(); }
Ints ints(const GraphEdge* t) { return t->get_param().host_mem.to_vector<int>(); }

// The one layer of a node that has the given kind.
const GraphNode* only(const ConvertedModule& c, layer_type type) {
  const GraphNode* found = nullptr;
  for (const GraphNode* l : c.layers()) {
    if (!l->is(type)) continue;
    EXPECT_EQ(found, nullptr) << "two layers of kind " << type;
    found = l;
  }
  EXPECT_NE(found, nullptr) << "no layer of kind " << type;
  return found;
}

// A lifted node: expand of the input into <node>@input, the layer from
// there into <node>@output, a squeeze to the node's output.
void expect_lifted(const ConvertedModule& c, const GraphNode* main, int axis) {
  const std::string p = node_prefix(main);
  const std::vector<GraphNode*> all = c.layers();
  ASSERT_GE(all.size(), 3u);
  const GraphNode* expand = only(c, QYNET_EXPAND_DIM);
  ASSERT_NE(expand, nullptr);
  const GraphNode* squeeze = all.back();
  EXPECT_EQ(expand->get_type(), QYNET_EXPAND_DIM);
  EXPECT_EQ(output_names(expand), std::vector<std::string>{p + "@input"});
  EXPECT_EQ(expand->get_param().layer_param_u.expand_dim_param.axis, axis);
  EXPECT_EQ(input_names(main).at(0), p + "@input");
  EXPECT_EQ(output_names(main), std::vector<std::string>{p + "@output"});
  EXPECT_EQ(squeeze->get_type(), QYNET_SQUEEZE_DIM);
  EXPECT_EQ(input_names(squeeze), std::vector<std::string>{p + "@output"});
  EXPECT_EQ(output_names(squeeze), std::vector<std::string>{c.outputs.at(0)});
}

struct Case {
  const char* model;
  std::vector<layer_type> types;
  std::function<void(const ConvertedModule&)> check;
};

void run_cases(const std::vector<Case>& cases) {
  for (const Case& k : cases) {
    SCOPED_TRACE(k.model);
    QY_FRONT_END_CHILD({
      const ConvertedModule c(k.model);
      EXPECT_EQ(types_of(c.layers()), k.types);
      if (!::testing::Test::HasFailure()) k.check(c);
    });
  }
}

class ConvPoolConverters : public ::testing::Test {
 protected:
  void SetUp() override { QY_REQUIRE_NN_FIXTURES(); }
};

TEST_F(ConvPoolConverters, ConvolutionsCarryGeometryWeightsAndBias) {
  run_cases({
      // A traced nn.Conv2d: one layer named after its node, the module's
      // weight and bias as coefficients.
      {"conv2d",
       {QYNET_CONV},
       [](const ConvertedModule& c) {
         const GraphNode* l = only(c, QYNET_CONV);
         EXPECT_EQ(l->ins.at(1)->get_name().rfind(node_prefix(l), 0), 0u);
         EXPECT_EQ(conv_geometry(l), (Ints{1, 3, 3, 1, 1, 1, 1, 1, 1, 2, 2}));
         ASSERT_EQ(l->ins.size(), 3u);
         EXPECT_EQ(l->ins[0]->get_name(), qy::input(c.graph, 1));
         EXPECT_EQ(floats(l->ins[1]), floats(c.module.attr("weight").toTensor()));
         EXPECT_EQ(floats(l->ins[2]), floats(c.module.attr("bias").toTensor()));
         EXPECT_EQ(output_names(l), c.outputs);
       }},
      {"conv2d_group_dilated",
       {QYNET_CONV},
       [](const ConvertedModule& c) {
         const GraphNode* l = only(c, QYNET_CONV);
         EXPECT_EQ(conv_geometry(l), (Ints{2, 3, 3, 2, 2, 2, 2, 2, 2, 1, 1}));
         EXPECT_EQ(l->ins.size(), 2u);
         EXPECT_EQ(l->get_param().layer_param_u.conv_param.have_bias, 0);
       }},
      // Width stride 1, width pad 0, width dilation 1 for the lifted axis.
      {"conv1d",
       {QYNET_EXPAND_DIM, QYNET_CONV, QYNET_SQUEEZE_DIM},
       [](const ConvertedModule& c) {
         const GraphNode* l = only(c, QYNET_CONV);
         EXPECT_EQ(conv_geometry(l), (Ints{1, 3, 1, 1, 1, 1, 1, 0, 0, 2, 1}));
         EXPECT_EQ(shape_of(l->ins[0]), (Ints{2, 3, 10, 1}));
         EXPECT_EQ(shape_of(l->outs[0]), (Ints{2, 4, 5, 1}));
         expect_lifted(c, l, 3);
       }},
      {"conv3d",
       {QYNET_CONV3D},
       [](const ConvertedModule& c) {
         const conv3d_layer_param& p =
             only(c, QYNET_CONV3D)->get_param().layer_param_u.conv3d_param;
         EXPECT_EQ((Ints{p.groups, p.kt, p.kh, p.kw, p.pad_t, p.pad_t_after, p.pad_h, p.pad_h_after,
                         p.pad_w, p.pad_w_after, p.stride_t, p.stride_h, p.stride_w, p.dt, p.dh,
                         p.dw, p.have_bias}),
                   (Ints{1, 3, 2, 2, 1, 1, 0, 0, 1, 1, 1, 2, 2, 1, 1, 1, 1}));
       }},
      // The output padding reaches the layer through the output shape only.
      {"deconv2d",
       {QYNET_DECONV},
       [](const ConvertedModule& c) {
         const GraphNode* l = only(c, QYNET_DECONV);
         EXPECT_EQ(deconv_geometry(l), (Ints{1, 3, 3, 1, 1, 1, 1, 1, 1, 2, 2}));
         EXPECT_EQ(shape_of(l->outs[0]), (Ints{1, 2, 10, 10}));
       }},
      {"deconv1d",
       {QYNET_EXPAND_DIM, QYNET_DECONV, QYNET_SQUEEZE_DIM},
       [](const ConvertedModule& c) {
         const GraphNode* l = only(c, QYNET_DECONV);
         EXPECT_EQ(deconv_geometry(l), (Ints{1, 4, 1, 1, 1, 1, 1, 0, 0, 2, 1}));
         EXPECT_EQ(l->get_param().layer_param_u.deconv_param.have_bias, 0);
         expect_lifted(c, l, 3);
       }},
      {"deconv3d",
       {QYNET_DECONV3D},
       [](const ConvertedModule& c) {
         const deconv3d_layer_param& p =
             only(c, QYNET_DECONV3D)->get_param().layer_param_u.deconv3d_param;
         EXPECT_EQ((Ints{p.kt, p.kh, p.kw, p.stride_t, p.stride_h, p.stride_w, p.have_bias}),
                   (Ints{2, 2, 2, 2, 2, 2, 1}));
       }},
      // aten::_convolution_mode: "same" pads (dilation x (kernel - 1)) / 2.
      {"conv_same",
       {QYNET_CONV},
       [](const ConvertedModule& c) {
         EXPECT_EQ(conv_geometry(only(c, QYNET_CONV)), (Ints{1, 3, 5, 1, 2, 1, 1, 4, 4, 1, 1}));
       }},
      // Scripted modules give aten::conv2d and aten::conv_transpose2d.
      {"conv_scripted",
       {QYNET_CONV, QYNET_DECONV},
       [](const ConvertedModule& c) {
         EXPECT_EQ(conv_geometry(only(c, QYNET_CONV)), (Ints{1, 3, 3, 1, 1, 1, 1, 1, 1, 2, 2}));
         EXPECT_EQ(deconv_geometry(only(c, QYNET_DECONV)), (Ints{1, 3, 3, 1, 1, 0, 0, 0, 0, 2, 2}));
       }},
      {"conv_scripted_same",
       {QYNET_EXPAND_DIM, QYNET_CONV, QYNET_SQUEEZE_DIM},
       [](const ConvertedModule& c) {
         EXPECT_EQ(conv_geometry(only(c, QYNET_CONV)), (Ints{1, 5, 1, 1, 1, 2, 2, 0, 0, 1, 1}));
       }},
      // PyTorch applies a one-entry stride or padding list to both axes.
      {"conv_short_stride",
       {QYNET_CONV},
       [](const ConvertedModule& c) {
         EXPECT_EQ(conv_geometry(only(c, QYNET_CONV)), (Ints{1, 3, 3, 1, 1, 1, 1, 1, 1, 2, 2}));
       }},
  });
}

TEST_F(ConvPoolConverters, ComputedWeightsBecomeTheConvolutionsWeightInput) {
  run_cases({
      {"conv2d_weight",
       {QYNET_CONV},
       [](const ConvertedModule& c) {
         const GraphNode* l = only(c, QYNET_CONV);
         EXPECT_EQ(input_names(l),
                   (std::vector<std::string>{qy::input(c.graph, 1), qy::input(c.graph, 2)}));
         EXPECT_EQ(l->get_param().layer_param_u.conv_param.weight_is_tensor, 1);
         EXPECT_EQ(conv_geometry(l), (Ints{1, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1}));
       }},
      // The 1-D weight is lifted too; the constant bias stays a coefficient.
      {"conv1d_weight",
       {QYNET_EXPAND_DIM, QYNET_EXPAND_DIM, QYNET_CONV, QYNET_SQUEEZE_DIM},
       [](const ConvertedModule& c) {
         const std::vector<GraphNode*> all = c.layers();
         const std::string p = node_prefix(all[2]);
         EXPECT_EQ(output_names(all[1]), std::vector<std::string>{p + "@filter"});
         EXPECT_EQ(input_names(all[2]).at(1), p + "@filter");
         EXPECT_EQ(shape_of(all[2]->ins[1]), (Ints{4, 3, 3, 1}));
         EXPECT_EQ(conv_geometry(all[2]), (Ints{1, 3, 1, 1, 1, 0, 0, 0, 0, 2, 1}));
         EXPECT_EQ(all[2]->ins.size(), 3u);
       }},
  });
}

// torchvision's deformable convolution: one layer reading input, offsets
// and mask, the weight and bias as coefficients.
TEST_F(ConvPoolConverters, DeformableConvolutions) {
  auto record = [](const GraphNode* l) {
    const deform_conv_layer_param& p = l->get_param().layer_param_u.deform_conv_param;
    return Ints{p.modulated, p.groups, p.deform_groups, p.kh,       p.kw, p.pad_t, p.pad_b,
                p.pad_l,     p.pad_r,  p.stride_h,      p.stride_w, p.dh, p.dw,    p.trailing};
  };
  run_cases({
      {"deform_conv2d",
       {QYNET_DEFORM_CONV},
       [&](const ConvertedModule& c) {
         const GraphNode* l = only(c, QYNET_DEFORM_CONV);
         EXPECT_EQ(record(l), (Ints{1, 1, 1, 3, 3, 1, 1, 1, 1, 1, 2, 1, 1, 2}));
         EXPECT_EQ(input_names(l).at(0), qy::input(c.graph, 1));
         EXPECT_EQ(input_names(l).at(1), qy::input(c.graph, 2));
         EXPECT_EQ(input_names(l).at(2), qy::input(c.graph, 3));
         EXPECT_EQ(output_names(l), c.outputs);
       }},
  });
}

TEST_F(ConvPoolConverters, PoolingWindowsFollowPyTorchsReading) {
  run_cases({
      // resnet's stem pooling.
      {"max_pool2d",
       {QYNET_POOL},
       [](const ConvertedModule& c) {
         const GraphNode* l = only(c, QYNET_POOL);
         EXPECT_EQ(pool_record(l), (Ints{3, 3, 1, 1, 1, 1, 2, 2, 0, 0, 0, 0}));
         EXPECT_EQ(input_names(l), std::vector<std::string>{qy::input(c.graph, 1)});
         EXPECT_EQ(output_names(l), c.outputs);
       }},
      // Ceil mode is PyTorch's (2); padded positions not counted (1).
      {"avg_pool2d",
       {QYNET_POOL},
       [](const ConvertedModule& c) {
         EXPECT_EQ(pool_record(only(c, QYNET_POOL)), (Ints{3, 3, 1, 1, 1, 1, 2, 2, 1, 1, 0, 2}));
       }},
      {"avg_pool1d",
       {QYNET_EXPAND_DIM, QYNET_POOL, QYNET_SQUEEZE_DIM},
       [](const ConvertedModule& c) {
         const GraphNode* l = only(c, QYNET_POOL);
         EXPECT_EQ(pool_record(l), (Ints{3, 1, 1, 1, 0, 0, 2, 1, 1, 0, 0, 0}));
         expect_lifted(c, l, 3);
       }},
      {"max_pool1d",
       {QYNET_EXPAND_DIM, QYNET_POOL, QYNET_SQUEEZE_DIM},
       [](const ConvertedModule& c) {
         EXPECT_EQ(pool_record(only(c, QYNET_POOL)), (Ints{2, 1, 0, 0, 0, 0, 2, 1, 0, 0, 0, 0}));
       }},
      {"max_pool1d_indices",
       {QYNET_EXPAND_DIM, QYNET_POOL, QYNET_SQUEEZE_DIM},
       [](const ConvertedModule& c) {
         const GraphNode* l = only(c, QYNET_POOL);
         EXPECT_EQ(l->outs.size(), 1u);
         EXPECT_EQ(pool_record(l), (Ints{2, 1, 0, 0, 0, 0, 2, 1, 0, 0, 0, 0}));
       }},
      // The indices get no compiler tensor; both outputs are flagged.
      {"max_pool2d_indices",
       {QYNET_POOL},
       [](const ConvertedModule& c) {
         const GraphNode* l = only(c, QYNET_POOL);
         EXPECT_EQ(output_names(l), c.outputs);
         const torch::jit::Node* node = c.graph->outputs()[0]->node();
         ASSERT_EQ(std::string(node->kind().toQualString()), "aten::max_pool2d_with_indices");
         EXPECT_EQ(qy::QYNet::getValues()->at(node->output(1)->debugName()).flags, 0x10);
         EXPECT_EQ(c.tensor(node->output(1)->debugName()), nullptr);
       }},
      {"avg_pool3d",
       {QYNET_POOL3D},
       [](const ConvertedModule& c) {
         EXPECT_EQ(pool3d_record(only(c, QYNET_POOL3D)),
                   (Ints{2, 2, 2, 1, 1, 0, 0, 1, 1, 1, 2, 2, 1, 1, 0}));
       }},
      {"max_pool3d",
       {QYNET_POOL3D},
       [](const ConvertedModule& c) {
         EXPECT_EQ(pool3d_record(only(c, QYNET_POOL3D)),
                   (Ints{2, 2, 2, 0, 0, 0, 0, 0, 0, 2, 2, 2, 0, 0, 1}));
       }},
      // Unbatched [C, D, H, W]: each channel pooled as a batch item.
      {"max_pool3d_unbatched",
       {QYNET_EXPAND_DIM, QYNET_POOL3D, QYNET_SQUEEZE_DIM},
       [](const ConvertedModule& c) {
         const GraphNode* l = only(c, QYNET_POOL3D);
         EXPECT_EQ(shape_of(l->ins[0]), (Ints{3, 1, 4, 6, 6}));
         EXPECT_EQ(shape_of(l->outs[0]), (Ints{3, 1, 2, 3, 3}));
         expect_lifted(c, l, 1);
       }},
      // Unbatched [C, H, W]: a unit batch in front, not a unit width.
      {"max_pool2d_unbatched",
       {QYNET_EXPAND_DIM, QYNET_POOL, QYNET_SQUEEZE_DIM},
       [](const ConvertedModule& c) {
         const GraphNode* l = only(c, QYNET_POOL);
         EXPECT_EQ(shape_of(l->ins[0]), (Ints{1, 3, 6, 6}));
         EXPECT_EQ(pool_record(l), (Ints{2, 2, 0, 0, 0, 0, 2, 2, 0, 0, 0, 0}));
         expect_lifted(c, l, 0);
       }},
      // An empty stride is the kernel.
      {"pool_empty_stride",
       {QYNET_POOL},
       [](const ConvertedModule& c) {
         EXPECT_EQ(pool_record(only(c, QYNET_POOL)), (Ints{2, 3, 0, 0, 0, 0, 2, 3, 1, 0, 0, 0}));
       }},
      // A one-entry stride is PyTorch's stride of both axes.
      {"pool_short_stride",
       {QYNET_POOL},
       [](const ConvertedModule& c) {
         EXPECT_EQ(pool_record(only(c, QYNET_POOL)), (Ints{3, 3, 0, 0, 0, 0, 2, 2, 0, 0, 0, 0}));
       }},
  });
}

TEST_F(ConvPoolConverters, AdaptivePoolingIsGlobalPoolingOrAHostLayer) {
  auto cpu = [](const ConvertedModule& c, int kind, const Ints& size_shape) -> const GraphNode* {
    const GraphNode* l = only(c, QYNET_CPU);
    if (l == nullptr) return l;
    EXPECT_EQ(l->get_param().layer_param_u.cpu_param.op_type, kind);
    EXPECT_EQ(l->get_param().layer_param_u.cpu_param.param_size, 0);
    EXPECT_EQ(l->ins.size(), 2u);
    if (l == nullptr || l->ins.size() < 2) return l;
    EXPECT_EQ(shape_of(l->ins[1]), size_shape);
    // A size computed by the network gets its type at inference.
    const GraphNode* size = l->ins[1]->get_src_layer();
    if (size != nullptr && size->is(QYNET_SHAPE_CONST)) {
      EXPECT_EQ(l->ins[1]->get_data_type(), DTYPE_INT32);
    }
    return l;
  };
  run_cases({
      // resnet's head: a 7 x 7 global pooling and the size constant.
      {"adaptive_global",
       {QYNET_SHAPE_CONST, QYNET_POOL},
       [](const ConvertedModule& c) {
         const GraphNode* l = only(c, QYNET_POOL);
         EXPECT_EQ(pool_record(l), (Ints{7, 7, 0, 0, 0, 0, 1, 1, 1, 0, 1, 2}));
         EXPECT_EQ(output_names(l), c.outputs);
       }},
      // 65536 window positions are more than the global pooling takes.
      {"adaptive_large",
       {QYNET_SHAPE_CONST, QYNET_CPU},
       [&](const ConvertedModule& c) { cpu(c, 15, {2}); }},
      // The size [n, n]: n made a one-element tensor once, read twice (a
      // second layer of the same name would hide the first).
      {"adaptive_computed",
       {QYNET_EXPAND_DIM, QYNET_CONCAT, QYNET_CPU},
       [&](const ConvertedModule& c) {
         cpu(c, 15, {2});
         const GraphNode* concat = only(c, QYNET_CONCAT);
         ASSERT_EQ(concat->ins.size(), 2u);
         EXPECT_EQ(concat->ins[0], concat->ins[1]);
       }},
      {"adaptive_avg1d",
       {QYNET_SHAPE_CONST, QYNET_EXPAND_DIM, QYNET_SHAPE_CONST, QYNET_CONCAT, QYNET_CPU,
        QYNET_SQUEEZE_DIM},
       [&](const ConvertedModule& c) {
         const GraphNode* l = cpu(c, 15, {2});
         const std::string p = node_prefix(l);
         EXPECT_EQ(input_names(l), (std::vector<std::string>{p + "@input", p + "@add_one"}));
         // The size [3] gets the unit width: [3, 1].
         const GraphNode* concat = only(c, QYNET_CONCAT);
         EXPECT_EQ(input_names(concat).at(1), p + "@one");
         EXPECT_EQ(output_names(concat), std::vector<std::string>{p + "@add_one"});
         EXPECT_EQ(ints(concat->ins[0]), Ints{3});
         EXPECT_EQ(ints(concat->ins[1]), Ints{1});
         EXPECT_EQ(shape_of(l->outs[0]), (Ints{2, 3, 3, 1}));
         expect_lifted(c, l, 3);
       }},
      {"adaptive_avg1d_global",
       {QYNET_SHAPE_CONST, QYNET_EXPAND_DIM, QYNET_SHAPE_CONST, QYNET_CONCAT, QYNET_POOL,
        QYNET_SQUEEZE_DIM},
       [](const ConvertedModule& c) {
         EXPECT_EQ(pool_record(only(c, QYNET_POOL)), (Ints{10, 1, 0, 0, 0, 0, 1, 1, 1, 0, 1, 2}));
       }},
      {"adaptive_max1d",
       {QYNET_SHAPE_CONST, QYNET_EXPAND_DIM, QYNET_SHAPE_CONST, QYNET_CONCAT, QYNET_CPU,
        QYNET_SQUEEZE_DIM},
       [&](const ConvertedModule& c) {
         cpu(c, 16, {2});
         // The indices output is flagged as produced, though no tensor is.
         const torch::jit::Node* node = c.graph->outputs()[0]->node();
         ASSERT_EQ(node->outputs().size(), 2u);
         EXPECT_EQ(qy::QYNet::getValues()->at(node->output(1)->debugName()).flags, 0x10);
       }},
      {"adaptive_max2d",
       {QYNET_SHAPE_CONST, QYNET_CPU},
       [&](const ConvertedModule& c) {
         const GraphNode* l = cpu(c, 16, {2});
         EXPECT_EQ(l->outs.size(), 1u);
       }},
      {"adaptive_avg3d",
       {QYNET_SHAPE_CONST, QYNET_CPU},
       [&](const ConvertedModule& c) { cpu(c, 55, {3}); }},
      // Unbatched [C, D, H, W]: a unit batch around the host layer.
      {"adaptive_avg3d_unbatched",
       {QYNET_SHAPE_CONST, QYNET_EXPAND_DIM, QYNET_CPU, QYNET_SQUEEZE_DIM},
       [&](const ConvertedModule& c) {
         const GraphNode* l = cpu(c, 55, {3});
         EXPECT_EQ(shape_of(l->ins[0]), (Ints{1, 2, 4, 4, 4}));
         EXPECT_EQ(shape_of(l->outs[0]), (Ints{1, 2, 2, 2, 2}));
         expect_lifted(c, l, 0);
       }},
      // Unbatched [C, H, W]: a unit batch; the size keeps its two entries.
      {"adaptive_unbatched",
       {QYNET_SHAPE_CONST, QYNET_EXPAND_DIM, QYNET_CPU, QYNET_SQUEEZE_DIM},
       [&](const ConvertedModule& c) {
         const GraphNode* l = cpu(c, 15, {2});
         EXPECT_EQ(shape_of(l->ins[0]), (Ints{1, 3, 6, 6}));
         EXPECT_EQ(shape_of(l->outs[0]), (Ints{1, 3, 2, 3}));
         expect_lifted(c, l, 0);
       }},
  });
}

// The shapes the core infers for the layers equal PyTorch's over a table of
// kernels, strides, paddings, dilations, groups and ceil modes (the core
// has no inference of transposed convolutions).
TEST_F(ConvPoolConverters, CoreInfersPyTorchsOutputShapes) {
  for (const char* model : {"shape_table", "shape_table_1d"}) {
    SCOPED_TRACE(model);
    QY_FRONT_END_CHILD({
      const ConvertedModule c(model);
      int checked = 0;
      for (GraphNode* l : c.layers()) {
        if (!l->is(QYNET_CONV) && !l->is(QYNET_POOL)) continue;
        // PyTorch's size; a lifted 1-D node's layer sees it with a unit width.
        GraphEdge* out = l->outs[0];
        Ints expected;
        const std::string name = out->get_name();
        if (name.size() < 7 || name.compare(name.size() - 7, 7, "@output") != 0) {
          expected = c.reference_shape(name);
        } else {
          expected = c.reference_shape(out->outs[0]->outs[0]->get_name());
          expected.push_back(1);
        }
        SCOPED_TRACE(testing::Message()
                     << "layer type " << l->get_type() << " output " << out->get_name());
        const int unknown[1] = {0};
        out->set_shape(unknown, -1);
        ASSERT_FALSE(out->is_valid());
        EXPECT_TRUE(l->shape_infer());
        EXPECT_EQ(shape_of(out), expected);
        ++checked;
      }
      EXPECT_EQ(checked, static_cast<int>(c.outputs.size()));
    });
  }
}

TEST_F(ConvPoolConverters, FatalChecksEndWithTheirTexts) {
  qytest::expect_fatal_conversions({
      {"conv_bias_computed", "Check failed: IS_CONST\\(2\\) "},
      {"conv_computed_stride", "Check failed: IS_CONST\\(i\\) "},
      {"conv3d_weight", "3-D convolution whose weight the network computes"},
      {"deconv_weight", "transposed convolution whose weight the network computes"},
      {"conv_same_uneven", "padding \"same\" .* needs 3 padded positions on spatial axis 0"},
      {"pool_computed_kernel", "max_pool:12\\] Check failed: IS_CONST\\(i\\) "},
      {"pool_divisor", "the divisor override of .* is not supported"},
      {"pool_dilated", "Check failed: dilation\\[i\\] == 1 "},
      {"pool1d_rank2", "Check failed: ID\\(0\\) == 3 \\|\\| ID\\(0\\) == 4 "},
  });
}

}  // namespace
