// QY7102 element-wise and normalising classes: the activation's global
// kernel choice and placement, the PReLU scratch sizes (hand table from the
// chip's layout: n x ceil(c / 64) x ceil(h x w / 32) x 32 x 4 bytes), and the
// global hooks reaching the QY7102 kernels of their types. Also the local
// hooks of convolution, concat and strided slice (their kernel arguments
// against hand tables) and where a strided slice may run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "backend_test_util.h"
#include "graph/qycompiler_net_graph.h"
#include "graph_test_layer.h"
#include "layer_hook_fixture.h"
#include "qycompiler_context.h"
#include "qycompiler_net_timestep.h"
#include "qyfunc/qyfunc.h"
#include "qyfunc/qytpu_arch_info.h"
#include "test_util.h"

namespace qytest {
namespace {

tensor_param fp32_tensor(const std::vector<int>& shape) {
  tensor_param p(QYNET_NEURON, DTYPE_FP32);
  p.dims = static_cast<int>(shape.size());
  std::copy(shape.begin(), shape.end(), p.shape);
  std::copy(shape.begin(), shape.end(), p.shape_dyn);
  return p;
}

struct Chip7102First {
  Chip7102First() { new TPUInfo("QY7102"); }
};

// One layer of `type` on an FP32 input of `shape`; `extra_consumer` adds a
// second layer reading the same input.
struct ClassWorld : Chip7102First {
  ClassWorld(const layer_param& p, const std::vector<int>& shape, int inputs = 1,
             bool extra_consumer = false) {
    lp = p;
    Graph* g = net.get_basic_graph();
    Named in{{"x", fp32_tensor(shape)}};
    for (int i = 1; i < inputs; ++i) {
      in.push_back({"c" + std::to_string(i), tp(QYNET_COEFF, DTYPE_FP32, {shape[1]})});
    }
    id = g->add_layer(lp, in, Named{{"y", fp32_tensor(shape)}})->get_id();
    if (extra_consumer) {
      layer_param r(QYNET_RELU);
      g->add_layer(r, Named{{"x", fp32_tensor(shape)}}, Named{{"z", fp32_tensor(shape)}});
    }
  }
  std::shared_ptr<qycompiler_layer> layer() { return net.get_qycompiler_layer(id); }

  NetGraph net;
  Context ctx;
  layer_param lp;
  int id = -1;
};

layer_param active_of(int type) {
  layer_param p(QYNET_ACTIVE);
  p.layer_param_u.active_param.active_type = type;
  return p;
}

TEST(Qy7102LayerClasses, ActivationPlacementFollowsConsumersAndChannels) {
  struct Row {
    const char* what;
    std::vector<int> shape;
    bool shared;
    bool global;
  };
  const Row rows[] = {
      {"65535 channels, one consumer, stays local", {1, 65535, 1, 1}, false, false},
      {"65536 channels goes global", {1, 65536, 1, 1}, false, true},
      {"an input read by two layers goes global", {1, 8, 4, 4}, true, true},
  };
  for (const Row& r : rows) {
    ClassWorld w(active_of(3), r.shape, 1, r.shared);
    EXPECT_EQ(w.layer()->if_set_to_global_layer(w.id), r.global) << r.what;
  }
}

TEST(Qy7102LayerClasses, PreluScratchIsTheAlignedSliceUnlessTheSharedSlopeIsZero) {
  struct Row {
    const char* what;
    int shared;
    float slope;
    int slice[4];
    int bytes;
  };
  const Row rows[] = {
      {"shared zero slope", 1, 0.0f, {2, 70, 3, 5}, 0},
      {"shared 0.25", 1, 0.25f, {2, 70, 3, 5}, 2 * 2 * 32 * 4},
      {"per channel", 0, 0.0f, {1, 64, 6, 6}, 1 * 1 * 64 * 4},
  };
  for (const Row& r : rows) {
    layer_param p(QYNET_PRELU);
    p.layer_param_u.prelu_param.channel_shared = static_cast<uint8_t>(r.shared);
    p.layer_param_u.prelu_param.shared_slope = r.slope;
    ClassWorld w(p, {r.slice[0], r.slice[1], r.slice[2], r.slice[3]}, r.shared ? 1 : 2);
    const int* shapes[] = {r.slice};
    EXPECT_EQ(w.layer()->get_local_buffer_size(w.id, shapes), r.bytes) << r.what;
  }
}

// The global hooks reach the QY7102 kernel of their type (the argument
// lists are checked by the generator tests).
TEST(Qy7102LayerClasses, GlobalHooksReachTheirKernels) {
  struct Row {
    const char* what;
    layer_param p;
    int inputs;
    const char* symbol;
  };
  layer_param bn(QYNET_BATCHNORM);
  const Row rows[] = {
      {"sigmoid", active_of(1), 1, "nodechip_sigmoid_forward_parallel"},
      {"active type 0", active_of(0), 1, "nodechip_active_forward"},
      {"relu", layer_param(QYNET_RELU), 1, "nodechip_relu_forward_parallel"},
      {"prelu", layer_param(QYNET_PRELU), 2, "nodechip_prelu_forward"},
      {"eltwise", layer_param(QYNET_ELTWISE), 1, "nodechip_eltwise_inference_qyc"},
      {"batch norm", bn, 3, "nodechip_batchnorm_inference_qyc"},
      {"scale", layer_param(QYNET_SCALE), 2, "nodechip_scale_inference_qyc"},
      {"normalize", layer_param(QYNET_NORMALIZE), 1, "nodechip_normalize_forward_new"},
      {"softmax", layer_param(QYNET_SOFTMAX), 1, "nodechip_softmax_forward_parallel"},
  };
  QY_IN_CHILD(true, {
    new TPUInfo("QY7102");
    QYFunc::init(QY7102);
    for (const Row& r : rows) {
      ClassWorld w(r.p, {1, 4, 3, 3}, r.inputs);
      StubLog::reset();
      w.layer()->global_layer_proc_with_param(&w.ctx, w.id);
      ASSERT_EQ(StubLog::count(), 1) << r.what;
      EXPECT_EQ(std::string(StubLog::at(0)->symbol), r.symbol) << r.what;
    }
  });
}

TEST(Qy7102LayerClasses, ConvolutionScratchFollowsWidthPaddingAndDepthwise) {
  struct Row {
    const char* what;
    int groups, pad_w, pad_w_after;
    int slice[4];
    int bytes;
  };
  // The layer's tensors have the slice's shape.
  const Row rows[] = {
      {"width 3 with pad_w 1", 1, 1, 1, {1, 16, 6, 3}, 1 * 1 * 32 * 4},
      {"width 3 with pad_w 1, 70 channels", 1, 1, 1, {2, 70, 10, 3}, 2 * 2 * 64 * 4},
      {"width 4 with pad_w 1", 1, 1, 1, {1, 16, 6, 4}, 0},
      {"width 3 without horizontal pads", 1, 0, 0, {1, 16, 6, 3}, 0},
      {"depthwise, from the output slice", 16, 1, 1, {1, 16, 6, 8}, 1 * 1 * 64 * 4},
  };
  for (const Row& r : rows) {
    layer_param p(QYNET_CONV);
    conv_layer_param& c = p.layer_param_u.conv_param;
    c.groups = r.groups;
    c.kh = c.kw = 3;
    c.dh = c.dw = 1;
    c.stride_h = c.stride_w = 1;
    c.pad_h = c.pad_h_after = 1;
    c.pad_w = r.pad_w;
    c.pad_w_after = r.pad_w_after;
    ClassWorld w(p, {r.slice[0], r.slice[1], r.slice[2], r.slice[3]}, 2);
    const int* shapes[] = {r.slice};
    EXPECT_EQ(w.layer()->get_local_buffer_size(w.id, shapes), r.bytes) << r.what;
  }
}

TEST(Qy7102LayerClasses, FullyConnectedStaysGlobalAndFoldsOnlyAnUnlimitedRelu) {
  ClassWorld w(layer_param(QYNET_FC), {2, 8}, 2);
  EXPECT_TRUE(w.layer()->if_set_to_global_layer(w.id));
  const struct {
    float limit;
    bool merge;
  } rows[] = {{6.0f, false}, {0.0f, true}, {-1.0f, true}, {std::nanf(""), false}};
  for (const auto& r : rows) {
    EXPECT_EQ(w.layer()->can_merge_relu(w.id, r.limit), r.merge) << r.limit;
  }
}

TEST(Qy7102LayerClasses, ReorgAndTopkScratchSizesMatchTheHandTable) {
  struct ReorgRow {
    const char* what;
    int reverse, h;
    int bytes;  // n x ceil(c / 64) x ceil(h x 8 / 32) x 32 x 4 times the factor
  };
  const ReorgRow reorgs[] = {
      {"height 6: lcm(6, 4) / 6 - 1 = 1", 0, 6, 256 * 1},
      {"height 4: lcm(4, 4) / 4 - 1 = 0", 0, 4, 0},
      {"reverse: 2 x 2 - 1 = 3", 1, 6, 256 * 3},
  };
  for (const ReorgRow& r : reorgs) {
    layer_param p(QYNET_REORG);
    p.layer_param_u.reorg_param.stride = 2;
    p.layer_param_u.reorg_param.reverse = r.reverse;
    const int slice[4] = {1, 16, r.h, 8};
    ClassWorld w(p, {1, 16, r.h, 8});
    const int* shapes[] = {slice};
    EXPECT_EQ(w.layer()->get_local_buffer_size(w.id, shapes), r.bytes) << r.what;
  }
  struct TopkRow {
    const char* what;
    std::vector<int> shape;
    int k, dim;
    uint64_t bytes;
  };
  const TopkRow topks[] = {
      {"last axis 1000, k 5: fast", {2, 1000}, 5, 1, 8 * (1000 + 2 * 5)},
      {"last axis 300000, k 5: slow", {1, 300000}, 5, 1, 12 * 1 * 10000},
      {"last axis 300000, k 20000: slow", {1, 300000}, 20000, 1, 12 * 1 * 40000},
      {"k equal to the extent is fast", {1, 300000}, 300000, 1, 8 * (300000 + 300000)},
      {"another axis: 16 bytes per element", {4, 10}, 2, 0, 16 * 40},
      {"another axis, k equal to dim", {4, 10}, 0, 0, 16 * 40},
  };
  for (const TopkRow& r : topks) {
    layer_param p(QYNET_TOPK);
    p.layer_param_u.topk_param.k = r.k;
    p.layer_param_u.topk_param.dim = r.dim;
    ClassWorld w(p, r.shape);
    qycompiler_layer::intermedia_buf_info_st info;
    w.layer()->get_global_buffer_size(w.id, info);
    EXPECT_EQ(info.size, r.bytes) << r.what;
    EXPECT_EQ(info.size2, 0u) << r.what;
  }
}

// Local offsets of the convolution hook's tensors: data, weights, the
// coefficient inputs from index 2 on, output, the concat output, work buffer.
constexpr int kOffX = 0x1000, kOffW = 0x2000, kOffY = 0x5000, kOffCat = 0x6000, kOffImm = 0x7000;
constexpr int coeff_offset(int k) { return 0x3000 + 0x400 * (k - 2); }

// A 3x3 convolution of stride 1 and pad 1 with the given flags.
layer_param conv_3x3(bool merged, bool bn, bool scale, bool scale_bias) {
  layer_param p(QYNET_CONV);
  conv_layer_param& c = p.layer_param_u.conv_param;
  c.groups = 1;
  c.kh = c.kw = 3;
  c.dh = c.dw = c.stride_h = c.stride_w = 1;
  c.pad_h = c.pad_h_after = c.pad_w = c.pad_w_after = 1;
  c.merge_weight_bias = merged ? 1 : 0;
  p.if_batchnorm = bn;
  p.if_scale = scale;
  p.if_scale_bias = scale_bias;
  return p;
}

// The local hook of a (1, 6, 6, 8) -> (1, 10, 6, 8) convolution with
// `coeffs` inputs of `coeff_type` after data and weights, in a time step
// holding every buffer; `at70`: the output starts at channel 70 of a local
// concat.
void run_conv_hook(layer_param p, int coeffs, bool at70, TENSOR_TYPE_T coeff_type) {
  NetGraph net;
  Named in{{"x", fp32_tensor({1, 6, 6, 8})}, {"w", tp(QYNET_COEFF, DTYPE_FP32, {10, 6, 3, 3})}};
  for (int k = 0; k < coeffs; ++k) {
    in.push_back({"c" + std::to_string(k), tp(coeff_type, DTYPE_FP32, {1, 10, 1, 1})});
  }
  Graph* g = net.get_basic_graph();
  GraphNode* l = g->add_layer(p, in, Named{{"y", fp32_tensor({1, 10, 6, 8})}});
  set_slice(l->ins[0], 1, 0, 6, 0, 8);
  set_slice(l->outs[0], 1, 0, 6, 0, 8);
  NetTimeStep ts;
  put_hook_buffer(ts, l->ins[0]->id, kOffX);
  put_hook_buffer(ts, l->ins[1]->id, kOffW);
  for (int k = 2; k < 2 + coeffs; ++k) {
    put_hook_buffer(ts, l->ins[k]->id, coeff_offset(k));
    set_slice(l->ins[k], 1, 0, 1, 0, 1);
  }
  put_hook_buffer(ts, l->outs[0]->id, kOffY);
  put_hook_buffer(ts, l->id, kOffImm, true);
  if (at70) {
    GraphEdge* z = g->add_tensor("z", fp32_tensor({1, 70, 6, 8}));
    GraphEdge* cat = g->add_tensor("cat", fp32_tensor({1, 80, 6, 8}));
    layer_param concat(QYNET_CONCAT);
    GraphNode* cl =
        g->add_layer(concat, std::vector<GraphEdge*>{z, l->outs[0]}, std::vector<GraphEdge*>{cat});
    put_hook_buffer(ts, cat->id, kOffCat);
    ts.get_local_concat_tensor_info()[l->outs[0]->id] = cl->id;
  }
  run_hook(*net.get_qycompiler_layer(l->id), l->id, &ts);
}

// The refusals of the classes end the compile with their lines.
TEST(Qy7102LayerClasses, RefusalsEndTheCompile) {
  struct Row {
    const char* what;
    void (*run)();
    const char* pattern;
  };
  const Row rows[] = {
      {"top-k of fp16",
       [] {
         layer_param p(QYNET_TOPK);
         p.layer_param_u.topk_param.k = 2;
         p.layer_param_u.topk_param.dim = 1;
         ClassWorld w(p, {2, 10});
         w.net.get_basic_graph()->get_tensor_by_name("x")->param.data_type = DTYPE_FP16;
         qycompiler_layer::intermedia_buf_info_st info;
         w.layer()->get_global_buffer_size(w.id, info);
       },
       "data_type == DTYPE_FP32.*ASSERT info: in_tensor_id:[0-9]+, tensor data_type:1 should be "
       "DTYPE_FP32: 0"},
      {"YOLOv3 output, the generic form",
       [] {
         ClassWorld w(layer_param(QYNET_YOLOV3_DETECT_OUT), {1, 4, 4, 4});
         w.layer()->global_layer_proc_with_param(&w.ctx, w.id);
       },
       "layer id [0-9]+ unkown layer process!"},
      {"convolution with only scale inputs",
       [] {
         new TPUInfo("QY7102");
         run_conv_hook(conv_3x3(false, false, true, true), 0, false, QYNET_COEFF);
       },
       "non_scale_tensors_size > 0.*ASSERT info: non_scale_tensors_size:0 should larger than 0. "
       "layer_id:[0-9]+"},
      {"convolution whose bias is no coefficient",
       [] {
         new TPUInfo("QY7102");
         run_conv_hook(conv_3x3(false, false, false, false), 1, false, QYNET_NEURON);
       },
       "net_graph_->get_tensor_type\\(layer_in_tensors\\[2\\]\\) == QYNET_COEFF.*ASSERT info: "
       "layer_in_tensors\\[2\\] tensor type:0 should be QYNET_COEFF:1"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    QY_CHILD_DIES(false, 255, r.pattern, { r.run(); });
  }
}

// Where a strided slice runs: local only on 4 dims with non-negative
// strides, a unit channel stride and a channel start on a lane group.
TEST(Qy7102LayerClasses, StrideSliceStaysLocalOnlyOnWholeLaneGroups) {
  struct Row {
    const char* what;
    std::vector<int> shape;
    int begin_c, stride_c, stride_h;
    bool dynamic, shape_input;
    bool global;
  };
  const Row rows[] = {
      {"begin 64, unit strides: local", {1, 128, 4, 4}, 64, 1, 1, false, false, false},
      {"begin 0: local", {1, 128, 4, 4}, 0, 1, 1, false, false, false},
      {"begin 3", {1, 128, 4, 4}, 3, 1, 1, false, false, true},
      {"channel stride 2", {1, 128, 4, 4}, 0, 2, 1, false, false, true},
      {"negative height stride", {1, 128, 4, 4}, 0, 1, -1, false, false, true},
      {"3 dims", {1, 128, 4}, 64, 1, 1, false, false, true},
      {"dynamic graph", {1, 128, 4, 4}, 64, 1, 1, true, false, true},
      {"shape tensor input", {1, 128, 4, 4}, 64, 1, 1, false, true, true},
  };
  for (const Row& r : rows) {
    layer_param p(QYNET_STRIDESLICE);
    stride_slice_layer_param& q = p.layer_param_u.stride_slice_param;
    q.shape_size = static_cast<int>(r.shape.size());
    for (int i = 0; i < 8; ++i) q.stride[i] = 1;
    q.begin_index[1] = r.begin_c;
    q.stride[1] = r.stride_c;
    q.stride[2] = r.stride_h;
    ClassWorld w(p, r.shape);
    w.net.set_dynamic(r.dynamic);
    if (r.shape_input) {
      w.net.get_basic_graph()->get_tensor_by_name("x")->param.tensor_type = QYNET_NEURON_SHAPE;
    }
    EXPECT_EQ(w.layer()->if_set_to_global_layer(w.id), r.global) << r.what;
  }
}

// The ints the stand-in kept from the array arguments of call `index`.
std::vector<int> kept_ints(int index) {
  auto blob_of = reinterpret_cast<stub_call_blob_fn>(QYFunc::get_func_ptr_check("stub_call_blob"));
  int size = 0;
  const int* p = static_cast<const int*>(blob_of(index, &size));
  return p != nullptr ? std::vector<int>(p, p + size / 4) : std::vector<int>();
}

// The convolution's local hook: bias mode and the coefficient offsets it
// looks up (bias, batch-norm pair, scale and its bias), moved by the lanes
// of the output's start channel, and the scale's slice shape; hand table
// from the chip's rules (64 lanes of 0x40000 bytes, 32 floats per row).
TEST(Qy7102LayerClasses, ConvolutionLocalHookPassesBiasModeAndLaneOffsets) {
  constexpr int kLane = 0x40000;
  struct Row {
    const char* what;
    int coeffs;  // inputs after data and weights
    bool bn, scale, scale_bias, merged, at70;
    // bias, output, bn0, bn1, scale, scale bias, bias mode; weight offset
    int want[8];
  };
  const int C2 = coeff_offset(2), C3 = coeff_offset(3), C4 = coeff_offset(4);
  // A 6-channel input: weights of (6 + 3) / 4 x 4 = 8 channels per tap.
  const int merged_bias = kOffW + 3 * 8 * 3;
  // Output channel 70: lane 6, one 6 x 8 plane (two rows of 32 floats) in.
  const int at70 = 6 * kLane, out70 = kOffCat + at70 + 64 * 4;
  // clang-format off
  const Row rows[] = {
      {"data, weights, bias: mode 1, bias at input 2", 1, false, false, false, false, false,
       {C2, kOffY, 0, 0, 0, 0, 1, kOffW}},
      {"merged bias: mode 2 inside the weights", 1, false, false, false, true, false,
       {merged_bias, kOffY, 0, 0, 0, 0, 2, kOffW}},
      {"data and weights: mode 0", 0, false, false, false, false, false,
       {0, kOffY, 0, 0, 0, 0, 0, kOffW}},
      {"batch norm after a bias", 3, true, false, false, false, false,
       {C2, kOffY, C3, C4, 0, 0, 1, kOffW}},
      {"batch norm without bias: mode 0", 2, true, false, false, false, false,
       {0, kOffY, C2, C3, 0, 0, 0, kOffW}},
      {"scale and its bias after a bias", 3, false, true, true, false, false,
       {C2, kOffY, 0, 0, C3, C4, 1, kOffW}},
      {"scale without bias takes input 2", 1, false, true, false, false, false,
       {0, kOffY, 0, 0, C2, 0, 0, kOffW}},
      {"output at channel 70 of a local concat", 1, false, false, false, false, true,
       {C2 + at70, out70, 0, 0, 0, 0, 1, kOffW + at70}},
  };
  // clang-format on
  QY_IN_CHILD(true, {
    new TPUInfo("QY7102");
    QYFunc::init(QY7102);
    for (const Row& r : rows) {
      SCOPED_TRACE(r.what);
      layer_param p = conv_3x3(r.merged, r.bn, r.scale, r.scale_bias);
      StubLog::reset();
      run_conv_hook(p, r.coeffs, r.at70, QYNET_COEFF);
      ASSERT_EQ(StubLog::count(), 1);
      const stub_call* call = StubLog::at(0);
      EXPECT_EQ(std::string(call->symbol), "nodechip_conv_forward_local");
      auto arg = [&](int i) { return static_cast<int32_t>(call->args[i].bits); };
      EXPECT_EQ(arg(0), kOffX);
      EXPECT_EQ(arg(1), r.want[7]);
      EXPECT_EQ((std::vector<int>{arg(2), arg(3), arg(4), arg(5), arg(6), arg(7), arg(24)}),
                (std::vector<int>{r.want[0], r.want[1], r.want[2], r.want[3], r.want[4], r.want[5],
                                  r.want[6]}));
      // Input, output and scale shapes, as the kernel read them.
      const int s = r.scale ? 1 : 0;
      EXPECT_EQ(kept_ints(0), (std::vector<int>{1, 6, 6, 8, 1, 10, 6, 8, s, 10 * s, s, s}));
    }
  });
}

// The concat's local hook: every input's own offset and its local-concat
// flag (set: the input already sits in the output, the second from channel
// 70 on, lane 6 of the second lane group), the output's offset and shape,
// the axis and both command nodes.
TEST(Qy7102LayerClasses, ConcatLocalHookPassesOffsetsFlagsAndBothNodes) {
  struct Row {
    const char* what;
    int in_place[2];
  };
  const Row rows[] = {
      {"both inputs written in place", {1, 1}},
      {"only the input at channel 70 in place", {0, 1}},
      {"both copied", {0, 0}},
  };
  QY_IN_CHILD(true, {
    new TPUInfo("QY7102");
    QYFunc::init(QY7102);
    void* const bdc = reinterpret_cast<void*>(0x11);
    void* const gdma = reinterpret_cast<void*>(0x22);
    for (const Row& r : rows) {
      SCOPED_TRACE(r.what);
      NetGraph net;
      layer_param p(QYNET_CONCAT);
      p.layer_param_u.concat_param.concat_axis = 1;
      GraphNode* l = net.get_basic_graph()->add_layer(
          p, Named{{"a", fp32_tensor({2, 70, 4, 5})}, {"b", fp32_tensor({2, 10, 4, 5})}},
          Named{{"cat", fp32_tensor({2, 80, 4, 5})}});
      NetTimeStep ts;
      const int offsets[2] = {0x1000, 0x9000};
      for (int i = 0; i < 2; ++i) {
        set_slice(l->ins[i], 2, 0, 4, 0, 5);
        put_hook_buffer(ts, l->ins[i]->id, offsets[i]);
        if (r.in_place[i]) ts.get_local_concat_tensor_info()[l->ins[i]->id] = l->id;
      }
      set_slice(l->outs[0], 2, 0, 4, 0, 5);
      put_hook_buffer(ts, l->outs[0]->id, 0x20000);
      StubLog::reset();
      int ext[2] = {0, 0};
      net.get_qycompiler_layer(l->id)->local_layer_proc_with_param(
          bdc, gdma, l->id, &ts, kHookStep, false, false, false, ext, ext, ext, ext, GROUP_NORMAL);
      ASSERT_EQ(StubLog::count(), 1);
      const stub_call* call = StubLog::at(0);
      EXPECT_EQ(std::string(call->symbol), "nodechip_concat_local_v2");
      ASSERT_EQ(call->nargs, 9);
      EXPECT_EQ(call->args[1].bits, 0x20000u);
      EXPECT_EQ(call->args[3].bits, 2u);
      EXPECT_EQ(call->args[6].bits, 1u);
      EXPECT_EQ(call->args[7].bits, reinterpret_cast<uintptr_t>(bdc));
      EXPECT_EQ(call->args[8].bits, reinterpret_cast<uintptr_t>(gdma));
      // Offsets, flags, output shape.
      EXPECT_EQ(kept_ints(0), (std::vector<int>{offsets[0], offsets[1], r.in_place[0],
                                                r.in_place[1], 2, 80, 4, 5}));
    }
  });
}

// The strided slice's local hook hands the kernel the slice held in local
// memory: its shape and the dense begins, ends and strides.
TEST(Qy7102LayerClasses, StrideSliceLocalHookPassesTheDenseSlice) {
  QY_IN_CHILD(true, {
    new TPUInfo("QY7102");
    QYFunc::init(QY7102);
    NetGraph net;
    layer_param p(QYNET_STRIDESLICE);
    stride_slice_layer_param& q = p.layer_param_u.stride_slice_param;
    q.shape_size = 4;
    const int begin[4] = {0, 64, 1, 0}, end[4] = {2, 128, 5, 6}, stride[4] = {1, 1, 2, 3};
    for (int i = 0; i < 4; ++i) {
      q.begin_index[i] = begin[i];
      q.end_index[i] = end[i];
      q.stride[i] = stride[i];
    }
    GraphNode* l = net.get_basic_graph()->add_layer(p, Named{{"x", fp32_tensor({2, 128, 6, 6})}},
                                                    Named{{"y", fp32_tensor({2, 64, 2, 2})}});
    set_slice(l->ins[0], 2, 0, 6, 0, 6);
    set_slice(l->outs[0], 2, 0, 2, 0, 2);
    NetTimeStep ts;
    put_hook_buffer(ts, l->ins[0]->id, 0x1000);
    put_hook_buffer(ts, l->outs[0]->id, 0x8000);
    StubLog::reset();
    run_hook(*net.get_qycompiler_layer(l->id), l->id, &ts);
    ASSERT_EQ(StubLog::count(), 1);
    const stub_call* call = StubLog::at(0);
    EXPECT_EQ(std::string(call->symbol), "nodechip_stride_slice_local");
    EXPECT_EQ(call->args[0].bits, 0x1000u);
    EXPECT_EQ(call->args[1].bits, 0x8000u);
    EXPECT_EQ(kept_ints(0),
              (std::vector<int>{2, 128, 6, 6, 0, 64, 1, 0, 2, 128, 5, 6, 1, 1, 2, 3}));
  });
}

// Global forms of the data classes: concat and strided slice reach their
// QY7102 kernels, a prior box emits nothing (its values are constants).
TEST(Qy7102LayerClasses, DataClassesGlobalForms) {
  QY_IN_CHILD(true, {
    new TPUInfo("QY7102");
    QYFunc::init(QY7102);
    struct Row {
      const char* what;
      layer_param p;
      const char* symbol;  // null: no call
    };
    layer_param concat(QYNET_CONCAT);
    concat.layer_param_u.concat_param.concat_axis = 1;
    layer_param slice(QYNET_STRIDESLICE);
    stride_slice_layer_param& q = slice.layer_param_u.stride_slice_param;
    q.shape_size = 4;
    for (int i = 0; i < 4; ++i) {
      q.end_index[i] = 4;
      q.stride[i] = 1;
    }
    const Row rows[] = {
        {"concat", concat, "nodechip_concat_md"},
        {"strided slice", slice, "nodechip_stride_slice_md"},
        {"prior box", layer_param(QYNET_PRIORBOX), nullptr},
    };
    for (const Row& r : rows) {
      ClassWorld w(r.p, {1, 4, 4, 4});
      StubLog::reset();
      w.layer()->global_layer_proc_with_param(&w.ctx, w.id);
      if (r.symbol == nullptr) {
        EXPECT_EQ(StubLog::count(), 0) << r.what;
        continue;
      }
      ASSERT_EQ(StubLog::count(), 1) << r.what;
      EXPECT_EQ(std::string(StubLog::at(0)->symbol), r.symbol) << r.what;
    }
  });
}

}  // namespace
}  // namespace qytest
