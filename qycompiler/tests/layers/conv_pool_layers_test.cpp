// The convolution and pooling layer classes: output shapes against PyTorch
// and hand-computed rows, the slicing answers of layer grouping, the global
// decision, and the local gathering that their chip hooks receive on a
// hand-filled time-step table, checked against a small Python model of the
// slice clipping.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "graph/qycompiler_net_graph.h"
#include "graph_test_layer.h"
#include "layers/conv/qycompiler_convlayer.h"
#include "layers/qycompiler_layer_factory.h"
#include "layers/pool/qycompiler_pooling3dlayer.h"
#include "layers/pool/qycompiler_poolinglayer.h"
#include "qycompiler_net_config.h"
#include "qycompiler_net_timestep.h"
#include "qyfunc/qytpu_arch_info.h"
#include "qylog.h"
#include "test_util.h"

namespace qytest {
namespace {

// Chip classes stand-ins: the hook only counts its calls; the members it
// reads stay as local_layer_proc left them.
class HookConv : public qycompiler_convlayer {
 public:
  void qytpu_forward_local() override { ++calls; }
  // The gathering tests demand a count of 1, so a run that returned before the hook, or called it
  // twice, would show.
  int calls = 0;
};
class HookPool : public qycompiler_poolinglayer {
 public:
  void qytpu_forward_local() override { ++calls; }
  int calls = 0;
};
class HookPool3d : public qycompiler_pooling3dlayer {
 public:
  void qytpu_forward_local() override { ++calls; }
  int calls = 0;
};

// Gives each test a net on the chip QY7104X and lets it move to another chip halfway.
class ConvPoolTest : public ::testing::Test {
 protected:
  // The chip is installed first and the net built after it. Replacing the net destroys the old
  // one, so layer objects from bound and nodes added earlier must not be used afterwards; tests
  // that switch chips make both again.
  void use_chip(const char* chip) {
    new TPUInfo(chip);
    net = std::make_unique<NetGraph>();
  }
  void SetUp() override { use_chip("QY7104X"); }
  template <typename T>
  std::shared_ptr<T> bound() {
    auto obj = std::make_shared<T>();
    obj->setParam(net.get());
    return obj;
  }
  // Takes the record by non-const reference, so callers need a named layer_param and cannot pass
  // the result of pool_record directly.
  GraphNode* add(layer_param& p, Named ins, Named outs) {
    return net->get_basic_graph()->add_layer(p, ins, outs);
  }
  int id(const std::string& name) { return net->get_tensor_id_by_name(name); }

  std::unique_ptr<NetGraph> net;
};

// Runs `script` with Python and reads one line of integers per case from
// "out.txt"; empty when Python or the module is missing or the script fails.
std::vector<std::vector<long long>> run_oracle(const std::string& script) {
  // The script has to write its results to out.txt in the current directory, which run_python is
  // given as this temporary one.
  const std::string dir = make_temp_dir();
  // No exception or assertion here: callers compare the number of rows with their case table
  // before indexing, so an empty result ends the test there.
  if (dir.empty() || run_python(dir, script) != 0) return {};
  std::ifstream f(dir + "/out.txt");
  std::vector<std::vector<long long>> rows;
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream is(line);
    std::vector<long long> row;
    long long v;
    while (is >> v) row.push_back(v);
    // A row is kept even if it is empty, so that row k of the result stays matched to line k of
    // the file.
    rows.push_back(row);
  }
  return rows;
}

// ---------------------------------------------------------------------------
// Convolution shapes

struct ConvShape {
  // Batch, channels, height and width, output channels, groups, then kernel, stride and dilation
  // as height and width pairs, and the pads as top, bottom, left, right.
  int n, c, h, w, oc, groups, kh, kw, sh, sw, dh, dw, pt, pb, pl, pr;
};

// The second row shows uneven pads: height (9 + 0 + 2 - 3) / 2 + 1 = 5 and width (11 + 1 + 0 - 5)
// / 3 + 1 = 3, rounded down. In the last row dilations 4 and 5 stretch the kernel of 3 to 9 and
// 11.
const ConvShape kConvShapes[] = {
    {1, 3, 7, 7, 8, 1, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1},
    {2, 4, 9, 11, 6, 2, 3, 5, 2, 3, 1, 1, 0, 2, 1, 0},
    {1, 8, 16, 13, 8, 8, 3, 3, 2, 2, 2, 3, 2, 1, 3, 3},
    {1, 2, 5, 5, 3, 1, 5, 5, 1, 1, 1, 1, 0, 0, 0, 0},
    {3, 6, 20, 9, 6, 3, 4, 2, 5, 4, 2, 1, 1, 0, 0, 1},
    {1, 1, 12, 12, 1, 1, 1, 1, 7, 7, 1, 1, 0, 0, 0, 0},  // stride above the kernel
    {1, 4, 30, 30, 2, 1, 3, 3, 3, 2, 4, 5, 4, 4, 0, 0},
};

// Copies just the layer attributes. The n, c, h, w and oc values of the row describe tensors and
// are passed to add_conv separately. Value initialisation clears the flags that are not assigned
// here, such as use_winograd and is_tf_same_pad.
conv_layer_param conv_record(const ConvShape& s) {
  conv_layer_param p{};
  p.groups = s.groups;
  p.kh = s.kh;
  p.kw = s.kw;
  p.dh = s.dh;
  p.dw = s.dw;
  p.pad_h = s.pt;
  p.pad_h_after = s.pb;
  p.pad_w = s.pl;
  p.pad_w_after = s.pr;
  p.stride_h = s.sh;
  p.stride_w = s.sw;
  p.out_dtype = DTYPE_FP32;
  return p;
}

// Adds a node x, w to y with the tag appended to the names. The output is a one-element
// placeholder, so a test either runs tensor_inference or assigns the output parameters by hand
// before it asks anything that depends on the output shape.
GraphNode* add_conv(NetGraph& net, const conv_layer_param& cp, std::initializer_list<int> in,
                    int oc, const std::string& tag, DATA_TYPE_T in_dtype = DTYPE_FP32) {
  layer_param p(QYNET_CONV);
  p.layer_param_u.conv_param = cp;
  std::vector<int> is(in);
  // The weight holds the input channels of one group. The guard avoids a division by zero for a
  // record whose group count was never set.
  const int gc = is[1] / (cp.groups > 0 ? cp.groups : 1);
  tensor_param x = tp(QYNET_NEURON, in_dtype, in);
  // Input channels per group come before output channels, the reverse of the torch.zeros(oc, c //
  // g, kh, kw) used by the shape script.
  tensor_param w = tp(QYNET_COEFF, DTYPE_FP32, {gc, oc, cp.kh, cp.kw});
  return net.get_basic_graph()->add_layer(p, Named{{"x" + tag, x}, {"w" + tag, w}},
                                          Named{{"y" + tag, neuron({1})}});
}

TEST_F(ConvPoolTest, ConvolutionShapesAgreeWithPyTorch) {
  if (!python_has_module("torch")) GTEST_SKIP() << "torch not available for " QY_TEST_PYTHON;
  std::ostringstream py;
  py << "import torch\nimport torch.nn.functional as F\ncases = [\n";
  for (const ConvShape& s : kConvShapes) {
    py << "  (" << s.n << "," << s.c << "," << s.h << "," << s.w << "," << s.oc << "," << s.groups
       << "," << s.kh << "," << s.kw << "," << s.sh << "," << s.sw << "," << s.dh << "," << s.dw
       << "," << s.pt << "," << s.pb << "," << s.pl << "," << s.pr << "),\n";
  }
  py << R"PY(]
with open("out.txt", "w") as f:
    for n, c, h, w, oc, g, kh, kw, sh, sw, dh, dw, pt, pb, pl, pr in cases:
        x = F.pad(torch.zeros(n, c, h, w), (pl, pr, pt, pb))
        y = F.conv2d(x, torch.zeros(oc, c // g, kh, kw), stride=(sh, sw), dilation=(dh, dw), groups=g)
        f.write(" ".join(str(v) for v in y.shape) + "\n")
)PY";
  const auto want = run_oracle(py.str());
  ASSERT_EQ(want.size(), std::size(kConvShapes));
  auto obj = bound<HookConv>();
  int k = 0;
  for (const ConvShape& s : kConvShapes) {
    GraphNode* l = add_conv(*net, conv_record(s), {s.n, s.c, s.h, s.w}, s.oc, std::to_string(k));
    // Changed on the node after it was added, while the input stays FP32: inference has to read
    // the node's own record for the output type.
    l->param.layer_param_u.conv_param.out_dtype = DTYPE_FP16;
    ASSERT_TRUE(obj->tensor_inference(l->id));
    const GraphEdge* y = l->outs[0];
    ASSERT_EQ(y->param.dims, 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(y->param.shape[i], want[k][i]) << "case " << k;
    EXPECT_EQ(y->get_data_type(), DTYPE_FP16);
    EXPECT_EQ(y->get_type(), QYNET_NEURON);
    // Grouping's forward answer is the same height.
    EXPECT_EQ(obj->forward_height(l->id, s.h), want[k][2]) << "case " << k;
    ++k;
  }
}

TEST_F(ConvPoolTest, ConvolutionTfSameAndWinograd) {
  auto obj = bound<HookConv>();
  struct Row {
    int h, stride, k, d, winograd;
    int pad_before, pad_after, out;
  };
  // SAME padding aims at ceil(h / stride) outputs and puts an odd surplus behind. For 8 rows,
  // stride 2 and kernel 3 that is 4 outputs, a total of 3 * 2 + 3 - 8 = 1, split into 0 and 1. In
  // the Winograd row the pads 2 and 2 come from kernel 5, then 9 + 4 - 3 + 1 = 11.
  const Row rows[] = {
      {7, 2, 3, 1, 0, 1, 1, 4},    // extent 3, total 3 - 1 = 2
      {8, 2, 3, 1, 0, 0, 1, 4},    // total 3 - 2 = 1
      {6, 4, 3, 1, 0, 0, 1, 2},    // extent below the stride: TensorFlow still pads to 2 outputs
      {10, 1, 3, 2, 0, 2, 2, 10},  // dilated extent 5
      {9, 1, 5, 1, 1, 2, 2, 11},   // Winograd: pads from the stored 5, window 3
  };
  int k = 0;
  for (const Row& r : rows) {
    // The pads start at 9, a value no row expects, so the checks below can see that inference
    // replaced them.
    conv_layer_param cp =
        conv_record({1, 2, r.h, r.h, 2, 1, r.k, r.k, r.stride, r.stride, r.d, r.d, 9, 9, 9, 9});
    cp.is_tf_same_pad = 1;
    cp.use_winograd = r.winograd;
    GraphNode* l = add_conv(*net, cp, {1, 2, r.h, r.h}, 2, "s" + std::to_string(k++));
    ASSERT_TRUE(obj->tensor_inference(l->id));
    // Read from the node and not from cp: inference writes the computed pads back into the stored
    // record.
    const conv_layer_param& got = l->param.layer_param_u.conv_param;
    EXPECT_EQ(got.pad_h, r.pad_before) << "h " << r.h;
    EXPECT_EQ(got.pad_h_after, r.pad_after) << "h " << r.h;
    EXPECT_EQ(got.pad_w, r.pad_before);
    EXPECT_EQ(got.pad_w_after, r.pad_after);
    EXPECT_EQ(l->outs[0]->param.shape[2], r.out) << "h " << r.h;
    EXPECT_EQ(l->outs[0]->param.shape[3], r.out) << "h " << r.h;
  }
}

TEST_F(ConvPoolTest, ConvolutionBiasIsWidenedToFp32) {
  auto obj = bound<HookConv>();
  layer_param p(QYNET_CONV);
  p.layer_param_u.conv_param = conv_record({1, 2, 4, 4, 3, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0});
  // These three values have an exact FP16 form, so going down to FP16 and back to FP32 loses
  // nothing and the final comparison can be exact.
  tensor_param bias = tp(QYNET_COEFF, DTYPE_FP32, {3});
  bias.host_mem.assign_vector(std::vector<float>{0.5f, -2.0f, 3.25f});
  GraphNode* l = add(p,
                     Named{{"bx", neuron({1, 2, 4, 4})},
                           {"bw", tp(QYNET_COEFF, DTYPE_FP32, {2, 3, 1, 1})},
                           {"bb", bias}},
                     Named{{"by", neuron({1})}});
  // Narrowed after the layer exists, so that inference meets a bias that really needs widening,
  // data included.
  l->ins[2]->convert_to(DTYPE_FP16);
  ASSERT_TRUE(l->ins[2]->is(DTYPE_FP16));
  ASSERT_TRUE(obj->tensor_inference(l->id));
  ASSERT_TRUE(l->ins[2]->is(DTYPE_FP32));
  EXPECT_EQ(l->ins[2]->param.host_mem.to_vector<float>(), (std::vector<float>{0.5f, -2.0f, 3.25f}));
}

TEST_F(ConvPoolTest, ConvolutionRefusesWhatItCannotShape) {
  auto obj = bound<HookConv>();
  struct Bad {
    int dh, stride, h, k;
    const char* text;
  };
  // Each row breaks one condition. The dilations 0 and 256 sit just outside the range, and the
  // last row puts a kernel of 5 over 2 unpadded rows.
  const Bad bad[] = {
      {0, 1, 8, 3, "dilation dh:0 dw:0 should be within \\[1, 255\\]"},
      {256, 1, 8, 3, "dilation dh:256 dw:256 should be within \\[1, 255\\]"},
      {1, 0, 8, 3, "stride_h:0 stride_w:0 should be at least 1"},
      {1, 1, 2, 5, "padded input 2x2 is smaller than the dilated kernel 5x5"},
  };
  int k = 0;
  for (const Bad& b : bad) {
    // The same numbers are used for height and width, which is why the expected texts show equal
    // pairs.
    const ConvShape s{1, 1, b.h, b.h, 1, 1, b.k, b.k, b.stride, b.stride, b.dh, b.dh, 0, 0, 0, 0};
    GraphNode* l = add_conv(*net, conv_record(s), {1, 1, b.h, b.h}, 1, "bad" + std::to_string(k++));
    EXPECT_EXIT(obj->tensor_inference(l->id), ::testing::ExitedWithCode(255), b.text);
  }
}

TEST_F(ConvPoolTest, ConvolutionSlicingAnswers) {
  auto obj = bound<HookConv>();
  // kh 3, dh 2 (extent 5), stride 2, pads 1 / 2.
  conv_layer_param cp = conv_record({1, 2, 20, 20, 2, 1, 3, 3, 2, 3, 2, 1, 1, 2, 0, 1});
  GraphNode* l = add_conv(*net, cp, {1, 2, 20, 20}, 2, "a");
  const int id = l->id;
  // Four output rows need three strides and one window, 3 * 2 + 5 = 11. The index 99 would lie far
  // outside the tensor and must not influence the length.
  EXPECT_EQ(obj->backward_hslice(id, 4, 99), 3 * 2 + 5);
  EXPECT_EQ(obj->backward_wslice(id, 4, 99), 3 * 3 + 3);  // extent 3 equals the stride
  // The output index times the stride, less the top pad: 3 * 2 - 1 = 5. In width the left pad is
  // 0, so column 3 maps to 9.
  EXPECT_EQ(obj->backward_hidx(id, 3), 3 * 2 - 1);
  EXPECT_EQ(obj->backward_widx(id, 3), 9);
  // A kernel of 2 rows on the output covers one stride plus the dilated kernel on the input, 2 + 5
  // = 7.
  EXPECT_EQ(obj->backward_kh(id, 2), 2 + 5);
  EXPECT_EQ(obj->backward_stride_h(id, 3), 6);
  // Padding of 2 output rows equals 2 * 2 input rows; the layer's own pad, 1 above and 2 below, is
  // added to it.
  EXPECT_EQ(obj->backward_up_pad_h(id, 2), 1 + 4);
  EXPECT_EQ(obj->backward_down_pad_h(id, 2), 2 + 4);
  EXPECT_EQ(obj->forward_height(id, 20), (20 + 3 - 5) / 2 + 1);
  EXPECT_EQ(obj->forward_height(id, 1), 0);  // 1 + 3 < 5
  // A 2-D convolution does not touch depth, so the length is handed through.
  EXPECT_EQ(obj->backward_dslice(id, 4, 0), 4);
  // A stride above the kernel: each output row spans a whole stride.
  GraphNode* s = add_conv(*net, conv_record({1, 1, 20, 20, 1, 1, 2, 2, 5, 5, 1, 1, 0, 0, 0, 0}),
                          {1, 1, 20, 20}, 1, "b");
  // The window is counted as max(kernel 2, stride 5), so three output rows take 2 * 5 + 5 = 15
  // input rows and not 12.
  EXPECT_EQ(obj->backward_hslice(s->id, 3, 0), 2 * 5 + 5);
  EXPECT_EQ(obj->backward_kh(s->id, 1), 5);
  // Winograd answers with extent 3 whatever the stored kernel.
  cp.use_winograd = 1;
  cp.stride_h = 1;
  GraphNode* wg = add_conv(*net, cp, {1, 2, 20, 20}, 2, "c");
  // The record still stores kernel 3 with dilation 2, an extent of 5, yet the answer is 3 * 1 + 3
  // = 6. In the same way forward_height adds the pads 1 and 2 to the 10 rows and subtracts 3, not
  // 5.
  EXPECT_EQ(obj->backward_hslice(wg->id, 4, 0), 3 + 3);
  EXPECT_EQ(obj->forward_height(wg->id, 10), 10 + 3 - 3 + 1);
  for (int dim = 0; dim < 5; ++dim) EXPECT_TRUE(obj->allow_data_split(id, dim));
  EXPECT_TRUE(obj->can_merge_relu(id, 6.0f));
  EXPECT_FALSE(obj->if_set_to_global_layer(id));
  EXPECT_EQ(obj->get_layer_name(id), "QYNET_CONV");
}

TEST_F(ConvPoolTest, ConvolutionDepthwiseMulshiftAndBackslice) {
  struct Row {
    const char* chip;
    int c, oc, groups;
    DATA_TYPE_T out;
    bool w_split_opt;
    const char* op;
    bool backslice;
  };
  // Depthwise is expected when groups is above 1 and equals both channel counts, so 8 inputs with
  // 4 outputs in 8 groups is not. The last two rows differ only in the width-split switch, which
  // turns the back-slicing answer from true to false.
  const Row rows[] = {
      {"QY7104X", 8, 8, 8, DTYPE_FP16, false, "(DEPTHWISE)", false},
      {"QY7102", 8, 8, 8, DTYPE_FP32, false, "(DEPTHWISE)", true},
      {"QY7104", 1, 1, 1, DTYPE_INT8, false, "", true},  // groups 1 is never depthwise
      {"QY7104", 8, 4, 8, DTYPE_INT8, false, "", true},
      {"QY7104", 4, 4, 1, DTYPE_INT16, true, "", false},
      {"QY7104", 4, 4, 1, DTYPE_INT16, false, "", true},
  };
  // A global switch shared with the other tests in the process. It is saved here and put back
  // after the loop.
  const bool saved = use_w_split_optimize;
  int k = 0;
  for (const Row& r : rows) {
    use_chip(r.chip);
    use_w_split_optimize = r.w_split_opt;
    // Bound after use_chip, because the earlier net is gone by then.
    auto obj = bound<HookConv>();
    conv_layer_param cp = conv_record({1, r.c, 4, 4, r.oc, r.groups, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0});
    GraphNode* l = add_conv(*net, cp, {1, r.c, 4, 4}, r.oc, std::to_string(k));
    // Inference is not run in this test, so the output's type and channel count, which differ from
    // row to row, are set by hand.
    l->outs[0]->param = tp(QYNET_NEURON, r.out, {1, r.oc, 4, 4});
    EXPECT_EQ(obj->get_specific_op(l->id), r.op) << "row " << k;
    EXPECT_EQ(obj->is_backslice_optimize_support_layer(l->id), r.backslice) << "row " << k;
    // The suffix is appended to whatever name the layer already has, so it also appears alone when
    // the operation name is empty.
    l->param.qylang_flag = 1;
    EXPECT_EQ(obj->get_specific_op(l->id), std::string(r.op) + "{QYLANG}");
    ++k;
  }
  use_w_split_optimize = saved;

  // MULSHIFT: only a sole MULSHIFT consumer; a signed, un-ReLUed result cut
  // to unsigned cannot be merged.
  struct Ms {
    DATA_TYPE_T conv_out, ms_out;
    int relu;
    bool second_consumer, mulshift;
    bool merge;
  };
  // The first two rows differ only in the ReLU: a signed result may hold negative values that an
  // unsigned output would lose, while after a ReLU there are none. The last two fail because of
  // the consumers, once a second one and once a sole consumer of another type.
  const Ms ms[] = {
      {DTYPE_INT8, DTYPE_UINT8, 0, false, true, false},
      {DTYPE_INT8, DTYPE_UINT8, 1, false, true, true},
      {DTYPE_INT8, DTYPE_INT8, 0, false, true, true},
      {DTYPE_UINT8, DTYPE_UINT8, 0, false, true, true},
      {DTYPE_INT8, DTYPE_INT8, 0, true, true, false},
      {DTYPE_INT8, DTYPE_INT8, 0, false, false, false},
  };
  use_chip("QY7104");
  auto obj = bound<HookConv>();
  for (const Ms& m : ms) {
    const std::string t = std::to_string(k++);
    GraphNode* l = add_conv(*net, conv_record({1, 2, 4, 4, 2, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0}),
                            {1, 2, 4, 4}, 2, t);
    l->param.if_relu = m.relu;
    // The multiplication's input type is the convolution's output type, and the merge answer
    // depends on the pair of the two, so it is set before the consumer is attached.
    l->outs[0]->param.data_type = m.conv_out;
    Graph* g = net->get_basic_graph();
    layer_param mp(m.mulshift ? QYNET_MULSHIFT : QYNET_ACTIVE);
    // The consumer is attached to the same edge object, not to a copy with the same name. That is
    // how the layer finds out who reads its output and how many readers there are.
    g->add_layer(
        mp, std::vector<GraphEdge*>{l->outs[0]},
        std::vector<GraphEdge*>{g->add_tensor("ms" + t, tp(QYNET_NEURON, m.ms_out, {1, 2, 4, 4}))});
    if (m.second_consumer) {
      layer_param op(QYNET_ACTIVE);
      g->add_layer(op, std::vector<GraphEdge*>{l->outs[0]},
                   std::vector<GraphEdge*>{g->add_tensor("other" + t, neuron({1, 2, 4, 4}))});
    }
    EXPECT_EQ(obj->can_merge_mulshift(l->id), m.merge) << "case " << t;
  }
}

// ---------------------------------------------------------------------------
// Pooling shapes

struct PoolShape {
  // Input height and width, kernel, stride, pads as top, bottom, left, right, and the rounding
  // mode for out_ceil_mode. Batch and channels are chosen by each test.
  int h, w, kh, kw, sh, sw, pt, pb, pl, pr, mode;
};

// Sets the window, pads, rounding and output type. Other fields, such as is_global_pool, stay as
// the layer_param constructor leaves them, and the test that needs one sets it afterwards.
layer_param pool_record(const PoolShape& s, DATA_TYPE_T out = DTYPE_FP32) {
  layer_param p(QYNET_POOL);
  pool_layer_param& pp = p.layer_param_u.pool_param;
  pp.kh = s.kh;
  pp.kw = s.kw;
  pp.stride_h = s.sh;
  pp.stride_w = s.sw;
  pp.pad_h = s.pt;
  pp.pad_h_after = s.pb;
  pp.pad_w = s.pl;
  pp.pad_w_after = s.pr;
  pp.out_ceil_mode = s.mode;
  pp.out_dtype = out;
  return p;
}

// Modes 0 (any pads) and 2 (PyTorch's ceil_mode, symmetric pads).
const PoolShape kPoolShapes[] = {
    {6, 6, 3, 3, 2, 2, 0, 0, 0, 0, 0},   {6, 6, 3, 3, 2, 2, 0, 0, 0, 0, 2},
    {5, 5, 2, 2, 2, 2, 1, 1, 1, 1, 2},   {13, 9, 3, 2, 2, 3, 1, 1, 1, 1, 2},
    {14, 15, 4, 3, 3, 2, 2, 2, 1, 1, 2}, {11, 10, 3, 3, 3, 3, 1, 0, 2, 1, 0},
    {7, 7, 7, 7, 1, 1, 0, 0, 0, 0, 2},   {20, 17, 5, 4, 4, 3, 2, 2, 2, 2, 2},
    {9, 9, 2, 2, 2, 2, 0, 0, 0, 0, 2},
};

TEST_F(ConvPoolTest, PoolingShapesAgreeWithPyTorch) {
  if (!python_has_module("torch")) GTEST_SKIP() << "torch not available for " QY_TEST_PYTHON;
  std::ostringstream py;
  py << "import torch\nimport torch.nn.functional as F\ncases = [\n";
  for (const PoolShape& s : kPoolShapes) {
    py << "  (" << s.h << "," << s.w << "," << s.kh << "," << s.kw << "," << s.sh << "," << s.sw
       << "," << s.pt << "," << s.pb << "," << s.pl << "," << s.pr << "," << s.mode << "),\n";
  }
  // Mode 2 hands the pads to max_pool2d, because torch's ceil rule has to know where the padding
  // begins. Mode 0 pads beforehand so that the sides may differ. The padded values are zeros,
  // which is harmless as just the shape is written.
  py << R"PY(]
with open("out.txt", "w") as f:
    for h, w, kh, kw, sh, sw, pt, pb, pl, pr, mode in cases:
        x = torch.zeros(1, 2, h, w)
        if mode == 2:
            y = F.max_pool2d(x, (kh, kw), (sh, sw), (pt, pl), ceil_mode=True)
        else:
            y = F.max_pool2d(F.pad(x, (pl, pr, pt, pb)), (kh, kw), (sh, sw))
        f.write(" ".join(str(v) for v in y.shape) + "\n")
)PY";
  const auto want = run_oracle(py.str());
  ASSERT_EQ(want.size(), std::size(kPoolShapes));
  auto obj = bound<HookPool>();
  int k = 0;
  for (const PoolShape& s : kPoolShapes) {
    const std::string t = std::to_string(k);
    // INT8 is asked for although the input is FP32, and the input is a CPU neuron. The checks
    // below then show that neither the type nor the tensor kind is copied from the input.
    layer_param p = pool_record(s, DTYPE_INT8);
    GraphNode* l = add(p, Named{{"x" + t, tp(QYNET_NEURON_CPU, DTYPE_FP32, {1, 2, s.h, s.w})}},
                       Named{{"y" + t, neuron({1})}});
    ASSERT_TRUE(obj->tensor_inference(l->id));
    const GraphEdge* y = l->outs[0];
    ASSERT_EQ(y->param.dims, 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(y->param.shape[i], want[k][i]) << "case " << k;
    EXPECT_EQ(y->get_type(), QYNET_NEURON);
    EXPECT_EQ(y->get_data_type(), DTYPE_INT8);
    // forward_height follows the rounding of mode 2, so the rows of mode 0 are left out of this
    // comparison.
    if (s.mode == 2 && s.pt == s.pb) {
      EXPECT_EQ(obj->forward_height(l->id, s.h), want[k][2]) << "case " << k;
    }
    ++k;
  }
}

TEST_F(ConvPoolTest, PoolingModesByHand) {
  auto obj = bound<HookPool>();
  struct Row {
    PoolShape s;
    int out_h;
  };
  // Five rows with kernel 2, stride 2 and pads of 1 show the modes: (7 - 2) / 2 is 2.5, so mode 0
  // gives 3 outputs and mode 1 gives 4. In mode 2 the fourth window would start at row 6, which
  // lies in the bottom padding, and it is dropped. Mode 3 gives ceil(h / stride) whatever the
  // pads, so 7 rows become 4 even with pads of 4.
  const Row rows[] = {
      {{6, 6, 3, 3, 2, 2, 0, 0, 0, 0, 0}, 2}, {{6, 6, 3, 3, 2, 2, 0, 0, 0, 0, 1}, 3},
      {{6, 6, 3, 3, 2, 2, 0, 0, 0, 0, 2}, 3}, {{6, 6, 3, 3, 2, 2, 0, 0, 0, 0, 3}, 3},
      {{5, 5, 2, 2, 2, 2, 1, 1, 1, 1, 0}, 3}, {{5, 5, 2, 2, 2, 2, 1, 1, 1, 1, 1}, 4},
      {{5, 5, 2, 2, 2, 2, 1, 1, 1, 1, 2}, 3}, {{4, 4, 5, 5, 1, 1, 0, 1, 0, 1, 0}, 1},
      {{3, 3, 3, 3, 2, 2, 0, 0, 0, 0, 1}, 1}, {{7, 7, 3, 3, 2, 2, 4, 4, 4, 4, 3}, 4},
      {{8, 8, 2, 2, 2, 2, 0, 1, 0, 1, 2}, 4},  // the extra window would start in the bottom padding
  };
  int k = 0;
  for (const Row& r : rows) {
    const std::string t = std::to_string(k++);
    layer_param p = pool_record(r.s);
    // Batch 2 and channels 3 differ from each other and from the placeholder, so the checks below
    // show that both are carried over unswapped.
    GraphNode* l =
        add(p, Named{{"x" + t, neuron({2, 3, r.s.h, r.s.w})}}, Named{{"y" + t, neuron({1})}});
    ASSERT_TRUE(obj->tensor_inference(l->id));
    EXPECT_EQ(l->outs[0]->param.shape[2], r.out_h) << "row " << t;
    EXPECT_EQ(l->outs[0]->param.shape[3], r.out_h) << "row " << t;
    EXPECT_EQ(l->outs[0]->param.shape[0], 2);
    EXPECT_EQ(l->outs[0]->param.shape[1], 3);
    // The record keeps its own paddings in TF SAME mode.
    EXPECT_EQ(l->param.layer_param_u.pool_param.pad_h, r.s.pt);
  }
}

// A window larger than the padded input has no output position: PyTorch
// refuses such a pooling ("Output size is too small") in floor and ceil mode
// alike, and so does shape inference, with one line naming the layer, rather
// than give a 1 x 1 output.
TEST_F(ConvPoolTest, PoolingWindowLargerThanThePaddedInputIsRefused) {
  const PoolShape shapes[] = {
      {4, 4, 7, 7, 1, 1, 0, 0, 0, 0, 0},  // the 7 x 7 window on an unpadded 4 x 4 input
      {4, 4, 7, 7, 1, 1, 0, 0, 0, 0, 2},  // ... in ceil mode
      {4, 4, 7, 7, 1, 1, 1, 1, 1, 1, 1},  // padded to 6 x 6
      {3, 3, 5, 5, 1, 1, 0, 1, 0, 1, 0},  // 4 rows under a window of 5
      {6, 3, 3, 5, 2, 2, 0, 0, 0, 0, 2},  // the width alone
      {3, 3, 5, 5, 2, 2, 0, 0, 0, 0, 1},
  };
  // Torch is optional here. Without it the reference part is skipped, and the layer's own refusals
  // are still tested below.
  if (python_has_module("torch")) {
    std::ostringstream py;
    py << "import torch\nimport torch.nn.functional as F\ncases = [\n";
    for (const PoolShape& s : shapes) {
      py << "  (" << s.h << "," << s.w << "," << s.kh << "," << s.kw << "," << s.sh << "," << s.sw
         << "," << s.pt << "," << s.pb << "," << s.pl << "," << s.pr << "," << s.mode << "),\n";
    }
    // Writes 1 only for the expected message and 2 for another runtime error, so that a refusal
    // for some unrelated reason does not count as agreement.
    py << R"PY(]
with open("out.txt", "w") as f:
    for h, w, kh, kw, sh, sw, pt, pb, pl, pr, mode in cases:
        x = F.pad(torch.zeros(1, 2, h, w), (pl, pr, pt, pb))
        try:
            F.max_pool2d(x, (kh, kw), (sh, sw), ceil_mode=mode != 0)
            f.write("0\n")
        except RuntimeError as e:
            f.write("1\n" if "Output size is too small" in str(e) else "2\n")
)PY";
    const auto refused = run_oracle(py.str());
    ASSERT_EQ(refused.size(), std::size(shapes));
    for (size_t k = 0; k < refused.size(); ++k)
      EXPECT_EQ(refused[k], std::vector<long long>{1}) << k;
  }
  auto obj = bound<HookPool>();
  int k = 0;
  for (const PoolShape& s : shapes) {
    const std::string t = "big" + std::to_string(k++);
    layer_param p = pool_record(s);
    GraphNode* l = add(p, Named{{"x" + t, neuron({1, 2, s.h, s.w})}}, Named{{t, neuron({1})}});
    // When both axes are too short the message names the height; the fifth shape, with 6 rows but
    // 3 columns under a window of 5, is the one that names the width.
    const bool h_short = s.h + s.pt + s.pb < s.kh;
    // The text is used as a regular expression, hence the escaped parentheses. The name in it is
    // that of the output tensor, which is why t is both the output name and the expected layer
    // name.
    const std::string want =
        "layer_id=" + std::to_string(l->id) + " type=QYNET_POOL name=" + t +
        ": the pooling window " + std::to_string(s.kh) + "x" + std::to_string(s.kw) +
        " is larger than the padded input " + std::to_string(s.h + s.pt + s.pb) + "x" +
        std::to_string(s.w + s.pl + s.pr) + " \\(" + (h_short ? "height" : "width") + "\\)";
    // The output name is attached to the failure text, since six shapes pass through the same
    // line.
    EXPECT_EXIT(obj->tensor_inference(l->id), ::testing::ExitedWithCode(255), want) << t;
  }
}

TEST_F(ConvPoolTest, PoolingInferenceChecks) {
  auto obj = bound<HookPool>();
  // One broken precondition per row: input and output counts, tensor kind, rank, and strides of 0
  // and 256 on either side of the permitted range.
  struct Bad {
    Named ins;
    int outs;
    int stride;
    const char* text;
  };
  const Bad bad[] = {
      {{{"a", neuron({1, 1, 4, 4})}, {"b", neuron({1, 1, 4, 4})}},
       1,
       1,
       "ins.size\\(\\) == 1 \\|\\| \\(ins.size\\(\\) == 2 && outs.size\\(\\) == 2\\)\n(.|\n)*"
       "ASSERT info: none\\."},
      {{{"c", coeff({1, 1, 4, 4})}},
       1,
       1,
       "ins\\[0\\]->is_neuron\\(\\)\n(.|\n)*ASSERT info: none\\."},
      {{{"d", neuron({1, 4, 4})}},
       1,
       1,
       "ins\\[0\\]->param.dims == 4\n(.|\n)*ASSERT info: none\\."},
      {{{"e", neuron({1, 1, 4, 4})}}, 1, 0, "stride_h:0 stride_w:0 should be within \\[1, 255\\]"},
      {{{"f", neuron({1, 1, 4, 4})}},
       1,
       256,
       "stride_h:256 stride_w:256 should be within \\[1, 255\\]"},
  };
  int k = 0;
  for (const Bad& b : bad) {
    layer_param p = pool_record({4, 4, 2, 2, b.stride, b.stride, 0, 0, 0, 0, 0});
    Named outs;
    // The counter runs over outputs and not over rows, so each output has its own name in the
    // shared net.
    for (int i = 0; i < b.outs; ++i) outs.emplace_back("o" + std::to_string(k++), neuron({1}));
    GraphNode* l = add(p, b.ins, outs);
    EXPECT_EXIT(obj->tensor_inference(l->id), ::testing::ExitedWithCode(255), b.text);
  }
  // Two inputs with two outputs (the mask form) give both outputs the shape.
  layer_param p = pool_record({4, 4, 2, 2, 2, 2, 0, 0, 0, 0, 0});
  // The second input is a coefficient tensor, not a neuron. It is accepted because two outputs
  // come with it; the first row of the table above has two inputs with one output and is refused.
  GraphNode* l = add(p, Named{{"g", neuron({1, 3, 4, 4})}, {"g_mask_coeff", coeff({1, 3, 4, 4})}},
                     Named{{"h1", neuron({1})}, {"h2", neuron({1})}});
  ASSERT_TRUE(obj->tensor_inference(l->id));
  EXPECT_EQ(l->outs[1]->param.shape[2], 2);
  EXPECT_EQ(l->outs[1]->param.shape[1], 3);
}

TEST_F(ConvPoolTest, PoolingSlicingAnswers) {
  auto obj = bound<HookPool>();
  // Kernel 3 x 2, stride 2 x 3, pads 1 and 2 in height and 0 and 1 in width, in that order of
  // fields.
  layer_param p = pool_record({20, 20, 3, 2, 2, 3, 1, 2, 0, 1, 0});
  GraphNode* l = add(p, Named{{"x", neuron({1, 1, 20, 20})}}, Named{{"y", neuron({1})}});
  const int id = l->id;
  // One window of 3 plus three strides of 2 gives 9 input rows. The index 7 plays no part.
  EXPECT_EQ(obj->backward_hslice(id, 4, 7), 3 + 3 * 2);
  // The kernel 2 is smaller than the stride 3, and the result is 2 + 9 = 11. A convolution would
  // count a full stride for the window and answer 12, so the two classes must not share this
  // formula.
  EXPECT_EQ(obj->backward_wslice(id, 4, 7), 2 + 3 * 3);  // no maximum with the stride
  EXPECT_EQ(obj->backward_hidx(id, 3), 6 - 1);
  EXPECT_EQ(obj->backward_widx(id, 3), 9);
  // A kernel of 2 output rows needs this layer's 3 rows and one more stride of 2.
  EXPECT_EQ(obj->backward_kh(id, 2), 3 + 2);
  EXPECT_EQ(obj->backward_stride_h(id, 3), 6);
  // The pad of 2 output rows is scaled by the stride to 4 and added to the layer's own 1 above, or
  // 2 below.
  EXPECT_EQ(obj->backward_up_pad_h(id, 2), 1 + 4);
  EXPECT_EQ(obj->backward_down_pad_h(id, 2), 2 + 4);
  EXPECT_EQ(obj->get_layer_name(id), "QYNET_POOL");
  EXPECT_TRUE(obj->has_local_layer(id));
  EXPECT_EQ(obj->backward_dslice(id, 3, 0), 3);  // depth keeps the base answer
  // forward_height always rounds by mode 2, whatever the record says.
  struct Fwd {
    int h, k, s, pt, pb, out;
  };
  // The third entry has 1 row and 1 row of padding under a window of 3 and answers 0 without
  // stopping. In the last, 8 + 1 - 2 = 7 halves to 3.5; the fifth window would start at row 8, in
  // the padding, so 4 remain.
  const Fwd fwd[] = {
      {6, 3, 2, 0, 0, 3}, {5, 2, 2, 1, 1, 3}, {1, 3, 1, 0, 1, 0}, {8, 2, 2, 0, 1, 4}};
  for (const Fwd& f : fwd) {
    layer_param q = pool_record({f.h, f.h, f.k, f.k, f.s, f.s, f.pt, f.pb, 0, 0, 0});
    GraphNode* ql = add(q, Named{{"q", neuron({1, 1, f.h, f.h})}}, Named{{"qo", neuron({1})}});
    EXPECT_EQ(obj->forward_height(ql->id, f.h), f.out) << "h " << f.h;
  }
}

TEST_F(ConvPoolTest, PoolingGlobalDecisionPerChip) {
  struct Row {
    const char* chip;
    PoolShape s;
    int channels;
    bool global_pool, two_outputs;
    bool want;
  };
  const PoolShape plain{8, 8, 2, 2, 2, 2, 0, 0, 0, 0, 0};
  // A stride of 16 is the first value above the limit of 15. This shape has it in height and the
  // next one in width, since either is enough.
  const PoolShape big_stride{40, 40, 2, 2, 16, 1, 0, 0, 0, 0, 0};
  const PoolShape big_stride_w{40, 40, 2, 2, 1, 16, 0, 0, 0, 0, 0};
  // Six rows with kernel 3 and stride 2 leave a remainder: 2 outputs when rounded down, 3 in mode
  // 2. The shape after it has 5 rows, which divide evenly, so mode 2 changes nothing there.
  const PoolShape ceil2{6, 6, 3, 3, 2, 2, 0, 0, 0, 0, 2};  // rounding adds a row
  const PoolShape ceil2_even{5, 5, 3, 3, 2, 2, 0, 0, 0, 0, 2};
  // The pair 4096 and 4095 marks the channel limit on QY7104. QY7104X accepts 4096 channels
  // locally and is not affected by the extra ceil row either, which sends QY7104 and QY5180 to
  // global.
  const Row rows[] = {
      {"QY7104X", plain, 4, false, false, false},
      {"QY7102", big_stride, 4, false, false, true},
      {"QY7104X", big_stride_w, 4, false, false, true},
      {"Corvid2", plain, 4, true, false, true},
      {"QY7102", plain, 4, false, true, true},
      {"QY7104", plain, 4096, false, false, true},
      {"QY5180", plain, 4096, false, false, true},
      {"QY7104", plain, 4095, false, false, false},
      {"QY7104X", plain, 4096, false, false, false},
      {"QY7104", ceil2, 4, false, false, true},
      {"QY5180", ceil2, 4, false, false, true},
      {"QY7102", ceil2, 4, false, false, false},
      {"QY7104X", ceil2, 4, false, false, false},
      {"QY7104", ceil2_even, 4, false, false, false},
  };
  int k = 0;
  for (const Row& r : rows) {
    use_chip(r.chip);
    auto obj = bound<HookPool>();
    layer_param p = pool_record(r.s);
    p.layer_param_u.pool_param.is_global_pool = r.global_pool;
    Named ins{{"x", neuron({1, r.channels, r.s.h, r.s.w})}};
    Named outs{{"y", neuron({1})}};
    // The mask form needs its second input together with the second output, or inference would
    // stop on the count of inputs.
    if (r.two_outputs) {
      ins.emplace_back("x_mask_coeff", coeff({1, r.channels, r.s.h, r.s.w}));
      outs.emplace_back("y2", neuron({1}));
    }
    GraphNode* l = add(p, ins, outs);
    // Runs before the question, because the output is a placeholder until then and carries no
    // rounded extent.
    ASSERT_TRUE(obj->tensor_inference(l->id));
    EXPECT_EQ(obj->if_set_to_global_layer(l->id), r.want) << "row " << k;
    ++k;
  }
  // Run in a child since the log level and the chip are process-wide settings. The answer is
  // turned into the exit code, 0 for global, and the log line is matched on standard error with
  // the spelling the layer prints.
  EXPECT_EXIT(
      {
        qylog::set_v(3);
        use_chip("QY7104X");
        auto obj = bound<HookPool>();
        layer_param p = pool_record(big_stride);
        GraphNode* l = add(p, Named{{"x", neuron({1, 1, 40, 40})}}, Named{{"y", neuron({1})}});
        exit(obj->if_set_to_global_layer(l->id) ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "set pooling layer as global if strde h w larger than 15");
}

// ---------------------------------------------------------------------------
// Local gathering on a hand-filled time-step table

constexpr int kOffX = 0x1000, kOffW = 0x2000, kOffY = 0x3000, kOffCat = 0x4000, kOffImm = 0x5000;
// The step in which the layer under test runs, inside the life of the tensor buffers from step 1
// to step 3.
constexpr int kTs = 2;

// Registers a tensor buffer alive from step 1 to step 3, or a layer's work
// buffer, which is keyed by the step that uses it.
void put_buffer(NetTimeStep& ts, int id, int offset, bool layer_buffer = false) {
  // The key consists of the first step, the id and the kind. A layer id can equal a tensor id, so
  // without is_layer_imm a work buffer could be taken for a tensor.
  mem_buffer_key key;
  key.start_ts = layer_buffer ? kTs : 1;
  key.id = id;
  key.is_layer_imm = layer_buffer ? 1 : 0;
  mem_buffer_value v;
  v.end_ts = 3;
  // The tests give each buffer its own round offset, so an address in a failed comparison shows
  // which buffer it was derived from.
  v.local_mem_offset = offset;
  v.local_mem_size = 0x100;
  ts.get_lmem_buffer()[key] = v;
}

// Arguments are the batch length, then start and length for height, then for width. The batch
// always starts at 0, and depth is not touched, so 3-D tests have to set it themselves.
void set_slice(GraphEdge* t, int n, int hi, int hl, int wi, int wl) {
  t->param.n_idx = 0;
  t->param.n_slice = n;
  t->param.h_idx = hi;
  t->param.h_slice = hl;
  t->param.w_idx = wi;
  t->param.w_slice = wl;
}

// The slice clipping written as sets of rows, apart from the classes'
// arithmetic: rows held, rows this layer uses, rows inside the tensor.
const char* const kClipModel = R"PY(
def clip(s, l, a, b, full):
    held = range(s, s + l)
    used = range(s + a, s + l - b)
    inside = [r for r in held if 0 <= r < full]
    return (sum(1 for r in used if r < 0), sum(1 for r in used if r >= full),
            sum(1 for r in inside if r < s + a), sum(1 for r in inside if r >= s + l - b),
            len(inside))

def out_rows(s, l, full):
    return sum(1 for r in range(s, s + l) if 0 <= r < full)

def ceil_to(v, unit):
    return -(-v // unit) * unit
)PY";

struct ConvLocal {
  const char* chip;
  DATA_TYPE_T out_dtype;
  int H, W, k, stride, pt, pb, pl, pr;
  // An axis whose flag is false keeps the record's pads and the slice length as given, without
  // clipping.
  bool h_split, w_split;
  int hs, hl, ha, hb, ws, wl, wa, wb;  // input slice and trims
  int ohs, ohl, ows, owl;              // output slice
  int concat_c;                        // channels before the output in its concat; -1 none
  // imm asks for a work buffer, dbuf marks the weight as double buffered, and count runs the
  // gathering for cycle counting instead of code generation.
  bool imm, dbuf, count;
};

// In the third case rows 3 to 8 are held and 1 and 2 are trimmed, which leaves rows 4 to 6 in use.
// Row 8 is outside the 8-row tensor, so five rows remain and one is skipped at each end, although
// two were trimmed at the bottom.
const ConvLocal kConvLocal[] = {
    {"QY7104X", DTYPE_FP16, 8, 8, 3, 1, 1, 1, 1, 1, false, false,  //
     0,         8,          0, 0, 0, 8, 0, 0, 0, 8, 0,     8,     -1, true, false, false},
    {"QY7104X", DTYPE_FP16, 8, 8, 3, 1, 2, 2, 1, 1, true, false,  // starts two rows above
     -2,        8,          0, 0, 0, 8, 0, 0, 0, 4, 0,    8,     70, true, true, false},
    {"QY7104", DTYPE_INT8, 8, 6, 3,  1, 1, 1, 1, 1, true, true,  // surplus rows become skips
     3,        6,          1, 2, -1, 5, 2, 0, 3, 3, 0,    3,    3, false, false, false},
    {"QY7104", DTYPE_INT8, 8, 8, 3, 1, 0, 3, 0, 0, true, false,  // runs past the bottom
     5,        6,          0, 0, 0, 8, 0, 0, 5, 3, 0,    6,     130, true, true, false},
    {"QY7104X", DTYPE_FP32, 8, 8, 3, 1, 0, 3, 0, 0, true, true, 5,     6,
     0,         1,          4, 6, 1, 0, 5, 3, 3, 5, 130,  true, false, false},
    {"QY7104", DTYPE_INT8, 8, 8, 3, 1, 1, 1, 1, 1, true, false,  // counting only
     -1,       5,          0, 0, 0, 8, 0, 0, 0, 3, 0,    8,     70, true, true, true},
};

TEST_F(ConvPoolTest, ConvolutionLocalGatheringMatchesTheModel) {
  QY_REQUIRE_NUMPY();
  std::ostringstream py;
  py << kClipModel << "cases = [\n";
  for (const ConvLocal& c : kConvLocal) {
    // The chip must be current before the lane count, memory sizes and unit counts are read from
    // it for the script; each case may name another chip.
    new TPUInfo(c.chip);
    const bool is7104 = std::string(c.chip) == "QY7104";
    // The model sizes the stored output in 32-bit units on QY7104 whatever the output type, and by
    // the output type itself on the other chip.
    const DATA_TYPE_T unit = is7104 ? DTYPE_FP32 : c.out_dtype;
    const int oh = (c.H + c.pt + c.pb - c.k) / c.stride + 1;
    const int ow = (c.W + c.pl + c.pr - c.k) / c.stride + 1;
    py << "dict(H=" << c.H << ",W=" << c.W << ",OH=" << oh << ",OW=" << ow << ",pads=(" << c.pt
       << "," << c.pb << "," << c.pl << "," << c.pr << "),hsp=" << c.h_split << ",wsp=" << c.w_split
       << ",h=(" << c.hs << "," << c.hl << "," << c.ha << "," << c.hb << "),w=(" << c.ws << ","
       << c.wl << "," << c.wa << "," << c.wb << "),oh=(" << c.ohs << "," << c.ohl << "),ow=("
       << c.ows << "," << c.owl << "),concat=" << c.concat_c << ",imm=" << c.imm
       << ",dbuf=" << c.dbuf << ",count=" << c.count << ",npu=" << TPUInfo::current().get_npu_num()
       << ",lmem=" << TPUInfo::current().get_lmem_size()
       << ",bank=" << TPUInfo::current().get_lmem_bank_size()
       << ",eu=" << TPUInfo::current().get_eu_num(unit)
       << ",bytes=" << TPUInfo::get_data_byte_size(unit)
       << ",eu32=" << TPUInfo::current().get_eu_num(DTYPE_FP32) << ",k=" << c.k << "),\n";
  }
  // A concat start is split into a lane, start % npu, and a number of whole channel rows below it,
  // start // npu. With 64 lanes, channel 70 would be lane 6, one row down. The weight second
  // buffer takes the front of the work buffer, and the rest begins after the aligned kernel size.
  // Counting ignores the concat and the work buffer and stores at three banks.
  py << "]\n"
     << R"PY(
X, WT, Y, CAT, IMM = 0x1000, 0x2000, 0x3000, 0x4000, 0x5000
with open("out.txt", "w") as f:
    for c in cases:
        pt, pb, pl, pr = c["pads"]
        skips = [0, 0, 0, 0]
        in_h, in_w = c["h"][1], c["w"][1]
        if c["hsp"]:
            pt, pb, skips[0], skips[1], in_h = clip(*c["h"], c["H"])
        if c["wsp"]:
            pl, pr, skips[2], skips[3], in_w = clip(*c["w"], c["W"])
        out_h = out_rows(*c["oh"], c["OH"]) if c["hsp"] else c["oh"][1]
        out_w = out_rows(*c["ow"], c["OW"]) if c["wsp"] else c["ow"][1]
        start = 0 if c["count"] or c["concat"] < 0 else c["concat"]
        lane = (start % c["npu"]) * c["lmem"]
        use_imm = c["imm"] and not c["count"]
        imm = IMM + lane if use_imm else 0
        second = 0
        if c["dbuf"]:
            second = imm
            imm += ceil_to(c["k"], 4 * c["eu32"])
        if c["count"]:
            out_addr = 3 * c["bank"]
        else:
            store = CAT if c["concat"] >= 0 else Y
            out_addr = store + lane + (start // c["npu"]) * ceil_to(out_h * out_w, c["eu"]) * c["bytes"]
        row = [pt, pb, pl, pr] + skips + [in_h, in_w, out_h, out_w, WT + lane, int(use_imm), imm,
               int(c["dbuf"]), second, out_addr, start]
        f.write(" ".join(str(v) for v in row) + "\n")
)PY";
  const auto want = run_oracle(py.str());
  // Checked before the loop, which indexes want by case.
  ASSERT_EQ(want.size(), std::size(kConvLocal));

  int k = 0;
  for (const ConvLocal& c : kConvLocal) {
    SCOPED_TRACE("case " + std::to_string(k));
    // Sets the case's chip again, since the loop that wrote the script left the last one
    // installed, and starts with an empty net, so the tag may be empty for each case.
    use_chip(c.chip);
    const int oh = (c.H + c.pt + c.pb - c.k) / c.stride + 1;
    const int ow = (c.W + c.pl + c.pr - c.k) / c.stride + 1;
    conv_layer_param cp = conv_record(
        {2, 6, c.H, c.W, 5, 1, c.k, c.k, c.stride, c.stride, 1, 1, c.pt, c.pb, c.pl, c.pr});
    // The INT8 input is what makes input_sign 1 in the checks below; the output type comes from
    // the case.
    GraphNode* l = add_conv(*net, cp, {2, 6, c.H, c.W}, 5, "", DTYPE_INT8);
    GraphEdge* x = l->ins[0];
    GraphEdge* w = l->ins[1];
    GraphEdge* y = l->outs[0];
    // Inference is not called, so the full output shape is assigned here. The gathering needs it
    // to clip the output slice.
    y->param = tp(QYNET_NEURON, c.out_dtype, {2, 5, oh, ow});
    // Larger than 32 bits on purpose: the comparison below fails if the address is cut to a 32-bit
    // value on its way to the hook.
    w->param.global_mem.address = 0x123450000ULL;
    l->param.imm_buffer_flag = c.imm;
    // One of the two batches is held, while the channels have no slice. The hook must see batch 1
    // with the full 6 and 5 channels.
    set_slice(x, 1, c.hs, c.hl, c.ws, c.wl);
    set_slice(y, 1, c.ohs, c.ohl, c.ows, c.owl);

    NetTimeStep ts;
    put_buffer(ts, x->id, kOffX);
    put_buffer(ts, w->id, kOffW);
    put_buffer(ts, y->id, kOffY);
    // Left out when counting, although the layer still asks for a work buffer. A lookup in that
    // mode would then stop the process.
    if (c.imm && !c.count) put_buffer(ts, l->id, kOffImm, true);
    if (c.dbuf) ts.get_double_buffer_tensor_info()[w->id] = 1;
    if (c.concat_c >= 0) {
      // y is stored after the c.concat_c channels of z.
      Graph* g = net->get_basic_graph();
      // z comes first in the concat, so its channel count is the start channel of y.
      GraphEdge* z = g->add_tensor("z", neuron({2, c.concat_c, oh, ow}));
      GraphEdge* cat_out = g->add_tensor("cat", neuron({2, 5 + c.concat_c, oh, ow}));
      layer_param cat(QYNET_CONCAT);
      GraphNode* cl =
          g->add_layer(cat, std::vector<GraphEdge*>{z, y}, std::vector<GraphEdge*>{cat_out});
      put_buffer(ts, id("cat"), kOffCat);
      // Maps the output tensor to the concat layer. The store then goes to the buffer of cat and
      // not to the one registered for y.
      ts.get_local_concat_tensor_info()[y->id] = cl->id;
    }

    auto obj = bound<HookConv>();
    // One entry each, for input 0. The values are rows or columns held in the slice but not used
    // by this layer.
    int top[1] = {c.ha}, bottom[1] = {c.hb}, left[1] = {c.wa}, right[1] = {c.wb};
    // Counting has to be switched on between setParam and proc, so the call is split in two here.
    // The other branch uses the combined call, and so both routes are covered.
    if (c.count) {
      obj->local_layer_setParam(nullptr, nullptr, l->id, &ts, kTs, false, c.h_split, c.w_split, top,
                                bottom, left, right, GROUP_NORMAL);
      obj->count_only = true;
      obj->local_layer_proc();
    } else {
      obj->local_layer_proc_with_param(nullptr, nullptr, l->id, &ts, kTs, false, c.h_split,
                                       c.w_split, top, bottom, left, right, GROUP_NORMAL);
    }
    ASSERT_EQ(obj->calls, 1);
    // The order must match the row list in the script, value for value: pads, skips, extents,
    // addresses, start channel.
    const std::vector<long long> got = {obj->pad[0],
                                        obj->pad[1],
                                        obj->pad[2],
                                        obj->pad[3],
                                        obj->h_skip_top,
                                        obj->h_skip_bottom,
                                        obj->w_skip_left,
                                        obj->w_skip_right,
                                        obj->input_shape[2],
                                        obj->input_shape[3],
                                        obj->output_shape[2],
                                        obj->output_shape[3],
                                        obj->weight_local_addr,
                                        obj->use_imm_buffer,
                                        obj->imm_buffer_local_addr,
                                        obj->weight_double_buffer,
                                        obj->weight_second_buffer_addr,
                                        obj->output_local_addr,
                                        obj->start_channel};
    EXPECT_EQ(got, want[k]);
    EXPECT_EQ(obj->input_shape[0], 1);
    EXPECT_EQ(obj->input_shape[1], 6);  // channels stay whole
    EXPECT_EQ(obj->output_shape[0], 1);
    EXPECT_EQ(obj->output_shape[1], 5);
    EXPECT_EQ(obj->input_local_addr, static_cast<uint32_t>(kOffX));
    EXPECT_EQ(obj->weight_global_addr, 0x123450000ULL);
    EXPECT_EQ(obj->output_dtype, c.out_dtype);
    EXPECT_EQ(obj->input_sign, 1);
    EXPECT_EQ(obj->weight_sign, 1);
    EXPECT_EQ(obj->output_sign, c.out_dtype == DTYPE_UINT8 ? 0 : 1);
    // The node has no bias input, so mode and address stay 0.
    EXPECT_EQ(obj->bias_mode, 0);
    EXPECT_EQ(obj->bias_local_addr, 0);
    ++k;
  }
}

// Counting needs no table at all: nothing of the work buffer or the store
// target is looked up.
TEST_F(ConvPoolTest, CountingAsksTheTableNothing) {
  conv_layer_param cp = conv_record({1, 4, 8, 8, 4, 1, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1});
  GraphNode* l = add_conv(*net, cp, {1, 4, 8, 8}, 4, "");
  l->outs[0]->param = neuron({1, 4, 8, 8});
  // Asks for a work buffer that neither table can supply, so use_imm_buffer must come out false
  // below.
  l->param.imm_buffer_flag = 1;
  set_slice(l->ins[0], 1, 0, 8, 0, 8);
  set_slice(l->outs[0], 1, 0, 8, 0, 8);
  auto conv = bound<HookConv>();
  NetTimeStep empty;  // no work-buffer key: a lookup would be fatal
  // An empty table and no table at all have to behave alike; the second would crash on any access.
  for (NetTimeStep* ts : {&empty, static_cast<NetTimeStep*>(nullptr)}) {
    conv->local_layer_setParam(nullptr, nullptr, l->id, ts, kTs, false, false, false, nullptr,
                               nullptr, nullptr, nullptr, GROUP_NORMAL);
    conv->count_only = true;
    conv->local_layer_proc();
    EXPECT_FALSE(conv->use_imm_buffer);
    // While counting, the output is placed at the start of the fourth bank, a fixed address that
    // depends on no buffer.
    EXPECT_EQ(conv->output_local_addr,
              static_cast<uint32_t>(3 * TPUInfo::current().get_lmem_bank_size()));
  }
  EXPECT_EQ(conv->calls, 2);
  // Not counting, the missing work buffer is fatal.
  EXPECT_EXIT(
      conv->local_layer_proc_with_param(nullptr, nullptr, l->id, &empty, kTs, false, false, false,
                                        nullptr, nullptr, nullptr, nullptr, GROUP_NORMAL),
      ::testing::ExitedWithCode(255), "No key in mem buffer");

  // The same demand on 3-D pooling: flag set, table without the key. Its work buffer address must
  // be 0 after counting.
  layer_param p3(QYNET_POOL3D);
  p3.imm_buffer_flag = 1;
  GraphNode* l3 =
      add(p3, Named{{"a", neuron({1, 2, 4, 4, 4})}}, Named{{"b", neuron({1, 2, 4, 4, 4})}});
  auto pool3d = bound<HookPool3d>();
  pool3d->local_layer_setParam(nullptr, nullptr, l3->id, &empty, kTs, false, false, false, nullptr,
                               nullptr, nullptr, nullptr, GROUP_3D);
  pool3d->count_only = true;
  pool3d->local_layer_proc();
  EXPECT_EQ(pool3d->imm_buffer_local_addr, 0);
  EXPECT_EQ(pool3d->calls, 1);
}

// As in ConvLocal, but without trims, concat or buffers: a pool keeps no surplus rows here, so the
// model calls clip with zero trims.
struct PoolLocal {
  DATA_TYPE_T in_dtype;
  int H, W, k, stride, pt, pb, pl, pr;
  bool h_split, w_split;
  int hs, hl, ws, wl;      // input slice
  int ohs, ohl, ows, owl;  // output slice
};

// In the first row the last of 3 windows ends at 2 * 2 + 3 = 7, two past the 5 held rows. INT8
// raises the bottom pad to 2, while the same shape in FP32 keeps 0. The fourth row needs 3 + 16 -
// 4 = 15 more rows, the largest number that is still accepted.
const PoolLocal kPoolLocal[] = {
    // The last window reaches 2 rows past a 5-row slice: 8-bit data pads them.
    {DTYPE_INT8, 5, 5, 3, 2, 0, 0, 0, 0, false, false, 0, 5, 0, 5, 0, 3, 0, 3},
    {DTYPE_FP32, 5, 5, 3, 2, 0, 0, 0, 0, false, false, 0, 5, 0, 5, 0, 3, 0, 3},
    {DTYPE_UINT8, 9, 9, 2, 2, 0, 1, 0, 0, false, false, 0, 9, 0, 9, 0, 5, 0, 5},
    {DTYPE_UINT8, 20, 20, 16, 1, 0, 0, 0, 0, false, false, 0, 4, 0, 6, 0, 4, 0, 1},  // need 15
    // Split slices clipped to the tensor.
    {DTYPE_FP32, 8, 8, 3, 1, 1, 1, 1, 1, true, true, -1, 6, 4, 6, 0, 4, 4, 4},
    {DTYPE_INT8, 8, 8, 3, 2, 1, 0, 1, 0, true, false, 5, 4, 0, 8, 3, 2, 0, 4},
};

TEST_F(ConvPoolTest, PoolingLocalGatheringMatchesTheModel) {
  QY_REQUIRE_NUMPY();
  std::ostringstream py;
  py << kClipModel << "cases = [\n";
  for (const PoolLocal& c : kPoolLocal) {
    const int oh = (c.H + c.pt + c.pb - c.k) / c.stride + 1;
    const int ow = (c.W + c.pl + c.pr - c.k) / c.stride + 1;
    py << "dict(fix8b=" << (c.in_dtype == DTYPE_INT8 || c.in_dtype == DTYPE_UINT8) << ",H=" << c.H
       << ",W=" << c.W << ",OH=" << oh << ",OW=" << ow << ",k=" << c.k << ",s=" << c.stride
       << ",pads=(" << c.pt << "," << c.pb << "," << c.pl << "," << c.pr << "),hsp=" << c.h_split
       << ",wsp=" << c.w_split << ",h=(" << c.hs << "," << c.hl << "),w=(" << c.ws << "," << c.wl
       << "),oh=(" << c.ohs << "," << c.ohl << "),ow=(" << c.ows << "," << c.owl << ")),\n";
  }
  // The widening for 8-bit data comes first and the clipping second. On a split axis the clipped
  // pads replace the widened ones, so the order of the two loops decides the result.
  py << "]\n"
     << R"PY(
with open("out.txt", "w") as f:
    for c in cases:
        pads = list(c["pads"])
        dims = [("h", "oh", "H", "OH", 0), ("w", "ow", "W", "OW", 2)]
        ins, outs = [c["h"][1], c["w"][1]], [c["oh"][1], c["ow"][1]]
        for i, (a, o, full, ofull, slot) in enumerate(dims):
            # rows the last window reads beyond the slice, counted from its start
            reach = (outs[i] - 1) * c["s"] + c["k"] - pads[slot]
            if c["fix8b"] and reach > ins[i] + pads[slot + 1]:
                pads[slot + 1] = reach - ins[i]
        for i, (a, o, full, ofull, slot) in enumerate(dims):
            if c["hsp" if a == "h" else "wsp"]:
                pads[slot], pads[slot + 1], _, _, ins[i] = clip(c[a][0], c[a][1], 0, 0, c[full])
                outs[i] = out_rows(c[o][0], c[o][1], c[ofull])
        f.write(" ".join(str(v) for v in pads + ins + outs) + "\n")
)PY";
  const auto want = run_oracle(py.str());
  ASSERT_EQ(want.size(), std::size(kPoolLocal));
  int k = 0;
  for (const PoolLocal& c : kPoolLocal) {
    SCOPED_TRACE("case " + std::to_string(k));
    const std::string t = std::to_string(k);
    const int oh = (c.H + c.pt + c.pb - c.k) / c.stride + 1;
    const int ow = (c.W + c.pl + c.pr - c.k) / c.stride + 1;
    layer_param p =
        pool_record({c.H, c.W, c.k, c.k, c.stride, c.stride, c.pt, c.pb, c.pl, c.pr, 0});
    // The output has the full extent from the floor formula, while the output slice set below may
    // be longer, as in the first row with 3 against 2.
    GraphNode* l = add(p, Named{{"x" + t, tp(QYNET_NEURON, c.in_dtype, {2, 3, c.H, c.W})}},
                       Named{{"y" + t, tp(QYNET_NEURON, c.in_dtype, {2, 3, oh, ow})}});
    set_slice(l->ins[0], 1, c.hs, c.hl, c.ws, c.wl);
    set_slice(l->outs[0], 1, c.ohs, c.ohl, c.ows, c.owl);
    auto obj = bound<HookPool>();
    // No table is needed even when generating, since the pool asks for no work buffer and the
    // addresses are not checked in this test.
    obj->local_layer_proc_with_param(nullptr, nullptr, l->id, nullptr, kTs, false, c.h_split,
                                     c.w_split, nullptr, nullptr, nullptr, nullptr, GROUP_NORMAL);
    ASSERT_EQ(obj->calls, 1);
    const std::vector<long long> got = {
        obj->pad[0],         obj->pad[1],         obj->pad[2],          obj->pad[3],
        obj->input_shape[2], obj->input_shape[3], obj->output_shape[2], obj->output_shape[3]};
    EXPECT_EQ(got, want[k]);
    EXPECT_EQ(obj->input_shape[0], 1);
    EXPECT_EQ(obj->input_shape[1], 3);
    ++k;
  }

  // Sixteen missing rows (columns) stop the compilation.
  struct Far {
    int H, W, kh, kw, out_h, out_w;
    const char* condition;
  };
  // Four output rows of a 17-row window over 4 input rows lack 3 + 17 - 4 = 16 rows, one more than
  // permitted. The second entry does the same for columns. The expected text is the failed
  // condition itself, escaped as a regular expression.
  const Far far[] = {
      {20, 6, 17, 1, 4, 6,
       "stride_h \\* \\(top_dim\\[2\\] - 1\\) \\+ kh - bottom_dim\\[2\\] - "
       "layer_param->layer_param_u.pool_param.pad_h < 16"},
      {6, 20, 1, 17, 6, 4,
       "stride_w \\* \\(top_dim\\[3\\] - 1\\) \\+ kw - bottom_dim\\[3\\] - "
       "layer_param->layer_param_u.pool_param.pad_w < 16"},
  };
  for (const Far& f : far) {
    const std::string t = "far" + std::to_string(k++);
    layer_param p = pool_record({f.H, f.W, f.kh, f.kw, 1, 1, 0, 0, 0, 0, 0});
    GraphNode* l = add(p, Named{{"x" + t, tp(QYNET_NEURON, DTYPE_FP32, {1, 1, f.H, f.W})}},
                       Named{{"y" + t, tp(QYNET_NEURON, DTYPE_FP32, {1, 1, 4, 4})}});
    // The axis with the kernel of 17 holds 4 positions and the other, with kernel 1, holds 6, so
    // just one of the two conditions can fail.
    set_slice(l->ins[0], 1, 0, f.kh == 17 ? 4 : 6, 0, f.kw == 17 ? 4 : 6);
    set_slice(l->outs[0], 1, 0, f.out_h, 0, f.out_w);
    auto obj = bound<HookPool>();
    EXPECT_EXIT(
        obj->local_layer_proc_with_param(nullptr, nullptr, l->id, nullptr, kTs, false, false, false,
                                         nullptr, nullptr, nullptr, nullptr, GROUP_NORMAL),
        ::testing::ExitedWithCode(255), std::string(f.condition) + "\n(.|\n)*ASSERT info: none\\.");
  }
}

// The layer-group search counts a pool's cycles before the slices of its
// input are set (extents -1; seen in 16-bit modes: a max pool of
// [1, 1, 3, 15], split, filled and joined). That count has no window to
// judge; code generation still stops on an unset slice.
TEST_F(ConvPoolTest, PoolingCycleCountOfAnUnsetSliceDoesNotStop) {
  for (DATA_TYPE_T dt : {DTYPE_FP32, DTYPE_FP16, DTYPE_BFP16}) {
    const std::string t = "unset" + std::to_string(static_cast<int>(dt));
    layer_param p = pool_record({3, 15, 3, 3, 2, 2, 1, 1, 1, 1, 0});
    GraphNode* l = add(p, Named{{"x" + t, tp(QYNET_NEURON, dt, {1, 1, 3, 15})}},
                       Named{{"y" + t, tp(QYNET_NEURON, dt, {1, 1, 2, 8})}});
    // Extents of -1 stand for a slice that has not been filled in. In width the code would see 7 *
    // 2 + 3 + 1 - 1 = 17 missing columns, above the limit, which is why the stop below names
    // pad_w; the height gives 5 and passes.
    set_slice(l->ins[0], -1, -1, -1, -1, -1);
    set_slice(l->outs[0], 1, 0, 2, 0, 8);
    auto obj = bound<HookPool>();
    obj->local_layer_setParam(nullptr, nullptr, l->id, nullptr, kTs, false, true, true, nullptr,
                              nullptr, nullptr, nullptr, GROUP_NORMAL);
    // The same object and the same unset slice are used twice: with counting the hook is reached,
    // and the later call without it must stop.
    obj->count_only = true;
    obj->local_layer_proc();
    EXPECT_EQ(obj->calls, 1) << t;
    EXPECT_EXIT(obj->local_layer_proc_with_param(nullptr, nullptr, l->id, nullptr, kTs, false, true,
                                                 true, nullptr, nullptr, nullptr, nullptr,
                                                 GROUP_NORMAL),
                ::testing::ExitedWithCode(255), "pad_w < 16\n(.|\n)*ASSERT info: none\\.")
        << t;
  }
}

TEST_F(ConvPoolTest, Pooling3dLocalGatheringMatchesTheModel) {
  QY_REQUIRE_NUMPY();
  // [N, C, D, H, W] = [2, 3, 6, 7, 8]; kernel 3, stride 1, pads 1 everywhere.
  struct Case {
    bool d_split, h_split, w_split;
    int ds, dl, hs, hl, ws, wl;
    bool imm, count;
  };
  // The second case crosses several edges: planes -1 to 2 give one leading pad and 3 planes, rows
  // 5 to 8 of 7 give two trailing pads and 2 rows, and columns -1 to 8 give one pad on each side
  // of all 8.
  const Case cases[] = {
      {false, false, false, 0, 6, 0, 7, 0, 8, true, false},
      {true, true, true, -1, 4, 5, 4, -1, 10, true, false},
      {true, false, true, 4, 3, 0, 7, 2, 3, true, true},
  };
  std::ostringstream py;
  py << kClipModel << "cases = [\n";
  for (const Case& c : cases) {
    py << "dict(sp=(" << c.d_split << "," << c.h_split << "," << c.w_split << "),sl=((" << c.ds
       << "," << c.dl << "),(" << c.hs << "," << c.hl << "),(" << c.ws << "," << c.wl
       << ")),imm=" << c.imm << ",count=" << c.count << "),\n";
  }
  py << "]\n"
     << R"PY(
with open("out.txt", "w") as f:
    for c in cases:
        full = (6, 7, 8)
        pads = [1] * 6
        shape = [c["sl"][i][1] for i in range(3)]
        outs = list(shape)
        for i in range(3):
            if c["sp"][i]:
                s, l = c["sl"][i]
                pads[2 * i], pads[2 * i + 1], _, _, shape[i] = clip(s, l, 0, 0, full[i])
                outs[i] = out_rows(s, l, full[i])
        imm = 0x5000 if c["imm"] and not c["count"] else 0
        f.write(" ".join(str(v) for v in pads + shape + outs + [imm]) + "\n")
)PY";
  const auto want = run_oracle(py.str());
  ASSERT_EQ(want.size(), std::size(cases));
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("case " + std::to_string(k));
    const std::string t = std::to_string(k++);
    layer_param p(QYNET_POOL3D);
    pool3d_layer_param& pp = p.layer_param_u.pool3d_param;
    pp.kt = pp.kh = pp.kw = 3;
    pp.stride_t = pp.stride_h = pp.stride_w = 1;
    pp.pad_t = pp.pad_t_after = pp.pad_h = pp.pad_h_after = pp.pad_w = pp.pad_w_after = 1;
    p.imm_buffer_flag = c.imm;
    GraphNode* l = add(p, Named{{"x" + t, tp(QYNET_NEURON, DTYPE_FP16, {2, 3, 6, 7, 8})}},
                       Named{{"y" + t, tp(QYNET_NEURON, DTYPE_FP32, {2, 3, 6, 7, 8})}});
    // The output slice mirrors the input's (stride 1, pads 1).
    for (GraphEdge* e : {l->ins[0], l->outs[0]}) {
      // set_slice does not know about depth, so index and length of d are added after it.
      set_slice(e, 1, c.hs, c.hl, c.ws, c.wl);
      e->param.d_idx = c.ds;
      e->param.d_slice = c.dl;
    }
    NetTimeStep ts;
    put_buffer(ts, l->ins[0]->id, kOffX);
    put_buffer(ts, l->outs[0]->id, kOffY);
    // As in the convolution test, the key is missing when counting, and the expected address is
    // then 0.
    if (c.imm && !c.count) put_buffer(ts, l->id, kOffImm, true);
    auto obj = bound<HookPool3d>();
    // Here the two-step form serves both modes, with count_only set explicitly to false for code
    // generation.
    obj->local_layer_setParam(nullptr, nullptr, l->id, &ts, kTs, c.d_split, c.h_split, c.w_split,
                              nullptr, nullptr, nullptr, nullptr, GROUP_3D);
    obj->count_only = c.count;
    obj->local_layer_proc();
    ASSERT_EQ(obj->calls, 1);
    std::vector<long long> got(obj->pad, obj->pad + 6);
    for (int i = 2; i < 5; ++i) got.push_back(obj->input_shape[i]);
    // The input extents go in before the output extents, then the work buffer address, the order
    // of the script's output line.
    for (int i = 2; i < 5; ++i) got.push_back(obj->output_shape[i]);
    got.push_back(obj->imm_buffer_local_addr);
    // k was already advanced when the tensor names were made, so the current case is k - 1.
    EXPECT_EQ(got, want[k - 1]);
    EXPECT_EQ(obj->input_shape[0], 1);
    EXPECT_EQ(obj->input_shape[1], 3);
    EXPECT_EQ(obj->input_local_addr, kOffX);
    EXPECT_EQ(obj->output_local_addr, kOffY);
    EXPECT_EQ(obj->input_dtype, DTYPE_FP16);
    EXPECT_EQ(obj->output_dtype, DTYPE_FP32);
  }
}

TEST(LocalSliceHelpers, RealSliceKeepsTheRowsInsideTheTensor) {
  // Tensor extent, first row and length of the slice, and the number of its rows that really
  // exist. Rows 8 to 12 of 10 leave 2, for example.
  struct Row {
    int full, index, slice, want;
  };
  const Row rows[] = {
      {10, -2, 5, 3},    // starts in the top padding
      {10, -2, 20, 10},  // covers the whole tensor and both paddings
      {10, 8, 5, 2},     // runs into the bottom padding
      {10, 3, 4, 4},    {10, 0, 10, 10},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(get_real_slice(r.full, r.index, r.slice), r.want) << r.index << "+" << r.slice;
  }
}

// A chip class registered for one chip serves CONV (and POOL) there only,
// and its hook runs from the shared object of the net graph.
std::vector<int>* g_seen_pads = nullptr;
// The registry creates this object itself, so the test cannot hand it a place to write to. The
// hook goes through the global pointer instead, which must be set before the hook runs.
class SeenConv : public qycompiler_convlayer {
 public:
  void qytpu_forward_local() override { g_seen_pads->assign(pad, pad + 4); }
};
class SeenPool : public qycompiler_poolinglayer {
 public:
  void qytpu_forward_local() override { g_seen_pads->assign(pad, pad + 4); }
};
// Plain functions without arguments, in the form in which addCreator takes them.
std::shared_ptr<qycompiler_layer> make_seen_conv() { return std::make_shared<SeenConv>(); }
std::shared_ptr<qycompiler_layer> make_seen_pool() { return std::make_shared<SeenPool>(); }

// Runs in a child process because it changes the process-wide registry; in the test process the
// registered classes remain. The child folds its checks into one flag, since a failed EXPECT there
// would not change the exit code by itself.
TEST(ChipLayerClasses, RegisteredForOneChipTheyServeThatChip) {
  EXPECT_EXIT(
      {
        // The real QY7104X classes registered at load: the first creator wins.
        QycompilerLayerRegistry::Registry()[QY7104X].erase(QYNET_CONV);
        QycompilerLayerRegistry::Registry()[QY7104X].erase(QYNET_POOL);
        QycompilerLayerRegistry::addCreator(QY7104X, QYNET_CONV, make_seen_conv);
        QycompilerLayerRegistry::addCreator(QY7104X, QYNET_POOL, make_seen_pool);
        bool ok = true;
        std::vector<int> seen;
        g_seen_pads = &seen;
        for (const char* chip : {"QY7104X", "QY7104"}) {
          // Comes before the net and the factory calls, as the factory chooses the class by the
          // current chip.
          new TPUInfo(chip);
          NetGraph net;
          const bool mine = std::string(chip) == "QY7104X";
          auto conv = qycompiler_layer::get_qycompiler_layer(QYNET_CONV);
          auto pool = qycompiler_layer::get_qycompiler_layer(QYNET_POOL);
          // Both directions are tested with one comparison: the class must appear on QY7104X and
          // must not appear on QY7104.
          ok &= (dynamic_cast<SeenConv*>(conv.get()) != nullptr) == mine;
          ok &= (dynamic_cast<SeenPool*>(pool.get()) != nullptr) == mine;
          if (!mine) continue;
          layer_param p = pool_record({6, 6, 3, 3, 1, 1, 1, 2, 0, 1, 0});
          GraphNode* l = net.get_basic_graph()->add_layer(p, Named{{"x", neuron({1, 1, 6, 6})}},
                                                          Named{{"y", neuron({1, 1, 6, 5})}});
          set_slice(l->ins[0], 1, 0, 6, 0, 6);
          set_slice(l->outs[0], 1, 0, 6, 0, 5);
          pool->local_layer_proc_with_param(nullptr, nullptr, l->id, nullptr, kTs, false, false,
                                            false, nullptr, nullptr, nullptr, nullptr,
                                            GROUP_NORMAL);
          // No axis is split, so the record's pads reach the hook unchanged, as top 1, bottom 2,
          // left 0, right 1.
          ok &= seen == std::vector<int>({1, 2, 0, 1});
          ok &= net.get_layer_name(QYNET_CONV) == "QYNET_CONV";
        }
        exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(ConvPoolTest, Pooling3dAnswers) {
  auto obj = bound<HookPool3d>();
  layer_param p(QYNET_POOL3D);
  // Each axis has its own kernel, stride and pad, so that an answer computed from the wrong axis
  // gives a different number.
  pool3d_layer_param& pp = p.layer_param_u.pool3d_param;
  pp.kt = 2;
  pp.stride_t = 2;
  pp.pad_t = 1;
  pp.kh = 3;
  pp.stride_h = 3;
  pp.pad_h = 2;
  pp.pad_h_after = 1;
  pp.kw = 4;
  pp.stride_w = 1;
  pp.pad_w = 0;
  GraphNode* l = add(p, Named{{"x", neuron({1, 1, 4, 9, 9})}}, Named{{"y", neuron({1})}});
  const int id = l->id;
  // One window of 2 planes plus two strides of 2 makes 6.
  EXPECT_EQ(obj->backward_dslice(id, 3, 0), 2 + 2 * 2);
  // Output plane 2 starts at 2 * 2, less the front pad of 1, so at 3.
  EXPECT_EQ(obj->backward_didx(id, 2), 4 - 1);
  EXPECT_EQ(obj->backward_hslice(id, 3, 0), 3 + 2 * 3);
  EXPECT_EQ(obj->backward_hidx(id, 2), 6 - 2);
  EXPECT_EQ(obj->backward_wslice(id, 3, 0), 4 + 2);
  EXPECT_EQ(obj->backward_widx(id, 2), 2);
  // A kernel of 2 output rows becomes one stride of 3 plus the window of 3.
  EXPECT_EQ(obj->backward_kh(id, 2), 6);
  EXPECT_EQ(obj->backward_stride_h(id, 2), 6);
  // One output row of padding is worth a stride of 3; the layer's own pads, 2 above and 1 below,
  // make it 5 and 4.
  EXPECT_EQ(obj->backward_up_pad_h(id, 1), 5);
  EXPECT_EQ(obj->backward_down_pad_h(id, 1), 4);
  EXPECT_EQ(obj->forward_height(id, 9), 4);  // 12 - 3 = 9, /3 + 1 = 4
  EXPECT_TRUE(obj->can_merge_relu(id, 0.0f));
  EXPECT_FALSE(obj->if_set_to_global_layer(id));
  EXPECT_TRUE(obj->has_local_layer(id));
  // This class does not infer a shape and says so by returning false. The other 3-D pooling tests
  // therefore give the output its full shape when they add the layer.
  EXPECT_FALSE(obj->tensor_inference(id));
  EXPECT_EQ(obj->get_layer_name(id), "QYNET_POOL3D");
}

}  // namespace
}  // namespace qytest
