// Slice back-computation and the group helpers: trims of flagged input
// slices in both modes with their fatal paths, the window bisection over a
// test layer's forward height, section counts, per-lane channel sizes, the
// concatenation channel index and the dynamic IR data-size codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "backend_test_util.h"
#include "graph/qycompiler_layer.h"
#include "graph/qycompiler_net_graph.h"
#include "graph_test_layer.h"
#include "optimizer/layer_group/qycompiler_net_func.h"
#include "qycompiler_net_timestep.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qytest {
namespace {

// Forward height of a 3-row window without padding, for every layer kind;
// records each probe.
class WindowLayer : public qycompiler_layer {
 public:
  std::vector<std::pair<int, int>> probes;  // (layer id, input height)
  bool if_set_to_global_layer(int) override { return false; }
  int forward_height(int layer_id, int in_h) override {
    probes.emplace_back(layer_id, in_h);
    return std::max(in_h - 2, 0);
  }
};

class SliceHelpersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    new TPUInfo("QY7104X");
    net = std::make_unique<NetGraph>();
    g = net->get_basic_graph();
    window = std::make_shared<WindowLayer>();
    window->setParam(net.get());
    qycompiler_layer::qycompiler_layers_.assign(LAYER_UNKNOWN + 1, window);
  }
  void TearDown() override {
    net.reset();
    qycompiler_layer::qycompiler_layers_.clear();
  }

  // A one-input layer over an 8 x 8 input; its output holds the slice
  // [out_idx, out_idx + out_slice) on h and w.
  GraphNode* make_layer(layer_type type, int out_idx, int out_slice) {
    layer_param p(type);
    conv_layer_param& c = p.layer_param_u.conv_param;
    c.kh = c.kw = 3;
    c.dh = c.dw = 1;
    c.stride_h = c.stride_w = 1;
    c.pad_h = c.pad_w = 1;
    c.pad_h_after = c.pad_w_after = 1;
    c.groups = 1;
    GraphNode* l =
        g->add_layer(p, Named{{"in", neuron({1, 4, 8, 8})}, {"in2", neuron({1, 4, 8, 8})}},
                     Named{{"out", neuron({1, 4, 8, 8})}});
    tensor_param& o = l->outs[0]->param;
    o.h_idx = o.w_idx = out_idx;
    o.h_slice = o.w_slice = out_slice;
    return l;
  }
  void set_input(GraphNode* l, int i, int h_idx, int h_slice, int w_idx, int w_slice, int h_flag,
                 int w_flag) {
    tensor_param& t = l->ins[i]->param;
    t.h_idx = h_idx;
    t.h_slice = h_slice;
    t.w_idx = w_idx;
    t.w_slice = w_slice;
    net->set_hwslice_diff_flag(l->ins[i]->id, h_flag, w_flag);
  }

  std::unique_ptr<NetGraph> net;
  Graph* g = nullptr;
  std::shared_ptr<WindowLayer> window;
};

struct TrimCase {
  const char* what;
  layer_type type;
  int out_idx, out_slice;
  int in_idx, in_slice;  // same on h and w
  bool index_mode;
  int front, back;
};

TEST_F(SliceHelpersTest, TrimsOfFlaggedInputs) {
  const TrimCase cases[] = {
      {"conv, exact window", QYNET_CONV, 0, 8, -1, 10, true, 0, 0},
      {"conv, two spare rows", QYNET_CONV, 0, 8, -1, 12, true, 0, 2},
      {"conv, middle slice", QYNET_CONV, 2, 3, 0, 7, true, 1, 1},
      {"conv into bottom padding", QYNET_CONV, 0, 8, -1, 9, true, 0, -1},
      {"relu, size mode", QYNET_RELU, 2, 4, 0, 7, false, 1, 2},
      {"eltwise, index mode", QYNET_ELTWISE, 3, 2, 1, 6, true, 2, 2},
      {"conv, size mode", QYNET_CONV, 0, 4, -1, 9, false, 1, 2},
      {"outside the table, index", QYNET_POOL, 2, 3, -2, 5, true, 2, 3},
      {"outside the table, size", QYNET_POOL, 2, 3, 1, 5, false, 2, 3},
  };
  for (const TrimCase& c : cases) {
    GraphNode* l = make_layer(c.type, c.out_idx, c.out_slice);
    set_input(l, 0, c.in_idx, c.in_slice, c.in_idx, c.in_slice, 1, 1);
    set_input(l, 1, c.in_idx, c.in_slice, c.in_idx, c.in_slice, 0, 0);  // not flagged
    int hf[2] = {9, 9}, hb[2] = {9, 9}, wf[2] = {9, 9}, wb[2] = {9, 9};
    backslice_optimize_relate_cal(l, 2, hf, hb, wf, wb, c.index_mode, GROUP_NORMAL);
    EXPECT_EQ(hf[0], c.front) << c.what;
    EXPECT_EQ(hb[0], c.back) << c.what;
    EXPECT_EQ(wf[0], c.front) << c.what;
    EXPECT_EQ(wb[0], c.back) << c.what;
    EXPECT_EQ(hf[1] | hb[1] | wf[1] | wb[1], 0) << c.what << ": unflagged input";
  }
}

TEST_F(SliceHelpersTest, ThreeDimensionalGroupsMeasureHeightAndWidthAfterDepth) {
  // (n, c, d, h, w) = (1, 4, 2, 8, 6): in a 3-D group H is 8 and W is 6;
  // read as a plain group W would be 8 * 6 and the window would not fit.
  layer_param p(QYNET_CONV);
  conv_layer_param& c = p.layer_param_u.conv_param;
  c.kh = c.kw = 3;
  c.dh = c.dw = 1;
  c.stride_h = c.stride_w = 1;
  c.pad_h = c.pad_w = 1;
  c.groups = 1;
  GraphNode* l = g->add_layer(p, Named{{"in5", neuron({1, 4, 2, 8, 6})}},
                              Named{{"out5", neuron({1, 4, 2, 8, 6})}});
  tensor_param& o = l->outs[0]->param;
  o.h_idx = o.w_idx = 0;
  o.h_slice = o.w_slice = 10;  // clipped to the tensor
  set_input(l, 0, -1, 9, -1, 7, 1, 1);
  int hf[1], hb[1], wf[1], wb[1];
  backslice_optimize_relate_cal(l, 1, hf, hb, wf, wb, true, GROUP_3D);
  EXPECT_EQ(hf[0], 0);
  EXPECT_EQ(hb[0], -1);  // reaches one row into the bottom padding
  EXPECT_EQ(wf[0], 0);
  EXPECT_EQ(wb[0], -1);
}

TEST_F(SliceHelpersTest, OnlyTheFlaggedAxisIsTrimmed) {
  GraphNode* l = make_layer(QYNET_CONV, 0, 8);
  set_input(l, 0, -1, 12, -1, 12, 0, 1);
  int hf[1], hb[1], wf[1], wb[1];
  backslice_optimize_relate_cal(l, 1, hf, hb, wf, wb, true, GROUP_NORMAL);
  EXPECT_EQ(hf[0], 0);
  EXPECT_EQ(hb[0], 0);
  EXPECT_EQ(wf[0], 0);
  EXPECT_EQ(wb[0], 2);
}

struct TrimDeath {
  const char* what;
  layer_type type;
  int out_idx, out_slice;
  int h_idx, h_slice, w_idx, w_slice, h_flag, w_flag;
  bool index_mode;
  const char* pattern;
};

TEST_F(SliceHelpersTest, TrimChecksAreFatal) {
  const TrimDeath cases[] = {
      {"window starts above the slice", QYNET_CONV, 0, 8, 0, 9, 0, 9, 1, 0, true,
       "cal_h_idx >= h_idx(.|\n)*ASSERT info: cal_h_idx:-1 shouldn't less than h_idx: 0\n"},
      {"short slice of a relu", QYNET_RELU, 0, 8, 0, 6, 0, 6, 1, 0, true,
       "layer_type == QYNET_CONV(.|\n)*ASSERT info: layer_type:6 should be QYNET_CONV:0\n"},
      {"outside-table type below row 0", QYNET_POOL, 2, 3, 1, 5, 1, 5, 1, 0, true,
       "cal_h_idx >= h_idx(.|\n)*ASSERT info: cal_h_idx:0 shouldn't less than h_idx: 1\n"},
      {"short conv slice inside the input", QYNET_CONV, 0, 4, -1, 4, 0, 4, 1, 0, true,
       "cal_h_end > p_tensor_in_param->H\\(group_type\\)(.|\n)*ASSERT info: cal_h_end:5 should "
       "larger than p_tensor_in_param->H\\(group_type\\):8\n"},
      {"size mode, slice too short", QYNET_CONV, 0, 8, -1, 7, 0, 8, 1, 0, false,
       "cal_h_slice <= h_slice(.|\n)*ASSERT info: cal_h_slice: 10 shouldn't larger than h_slice: "
       "7\n"},
      {"w: window starts left of the slice", QYNET_CONV, 0, 8, 0, 8, 0, 9, 0, 1, true,
       "cal_w_idx >= w_idx(.|\n)*ASSERT info: cal_w_idx:-1 shouldn't less than w_idx:0\n"},
      {"w: short conv slice", QYNET_CONV, 0, 4, 0, 8, -1, 4, 0, 1, true,
       "cal_w_end > p_tensor_in_param->W\\(group_type\\)(.|\n)*ASSERT info: cal_w_end:5 should "
       "larger than p_tensor_in_param->W\\(group_type\\):8\n"},
      {"w: size mode", QYNET_ELTWISE, 0, 8, 0, 8, 0, 7, 0, 1, false,
       "cal_w_slice <= w_slice(.|\n)*ASSERT info: cal_w_slice:8 shouldn't larger than w_slice:7\n"},
  };
  for (const TrimDeath& c : cases) {
    GraphNode* l = make_layer(c.type, c.out_idx, c.out_slice);
    set_input(l, 0, c.h_idx, c.h_slice, c.w_idx, c.w_slice, c.h_flag, c.w_flag);
    int hf[1], hb[1], wf[1], wb[1];
    EXPECT_EXIT(backslice_optimize_relate_cal(l, 1, hf, hb, wf, wb, c.index_mode, GROUP_NORMAL),
                ::testing::ExitedWithCode(255), c.pattern)
        << c.what;
  }
}

TEST(ConvExtents, WinogradAndDilation) {
  conv_layer_param c{};
  c.kh = 5;
  c.kw = 2;
  c.dh = 2;
  c.dw = 3;
  c.groups = 4;
  EXPECT_EQ(get_conv_kh_consider_dh(&c), 9);
  EXPECT_EQ(get_conv_kw_consider_dw(&c), 4);
  int dims[4] = {8, 16, 3, 3};
  chang_winograd_coeff_dims(&c, dims);
  EXPECT_EQ(dims[0], 8);
  EXPECT_EQ(dims[1], 16);
  c.use_winograd = 1;
  EXPECT_EQ(get_conv_kh_consider_dh(&c), 3);
  EXPECT_EQ(get_conv_kh(&c), 3);
  chang_winograd_coeff_dims(&c, dims);
  EXPECT_EQ(dims[0], 32);
  EXPECT_EQ(dims[1], 4);
  EXPECT_EQ(dims[2], 3);
  c.groups = 0;  // would divide by zero
  EXPECT_EXIT(chang_winograd_coeff_dims(&c, dims), ::testing::ExitedWithCode(255),
              "param->groups > 0(.|\n)*ASSERT info: winograd conv groups:0 should be positive");
}

TEST(SectionCounts, NextSmallerSections) {
  struct Case {
    int size, secs, expect;
  } cases[] = {{10, 3, 4},  {10, 4, 5}, {8, 8, -1},    {8, 7, 8}, {1, 1, -1},
               {100, 1, 2}, {7, 2, 3},  {100, 34, 50}, {9, 5, 9}};
  for (const Case& c : cases)
    EXPECT_EQ(increase_nsecs(c.size, c.secs), c.expect) << c.size << " " << c.secs;
  EXPECT_EXIT(increase_nsecs(8, 0), ::testing::ExitedWithCode(255), "secs > 0");
}

TEST_F(SliceHelpersTest, WindowBisectionOverForwardHeight) {
  layer_param p(QYNET_CONV);
  GraphNode* conv =
      g->add_layer(p, Named{{"x", neuron({1, 1, 10, 10})}}, Named{{"y", neuron({1, 1, 8, 10})}});
  const int x = g->get_tensor_by_name("x")->id;
  const std::vector<int> group = {conv->id};
  EXPECT_EQ(get_group_global_pooling_kh(net.get(), group, x, 10, 1, 1), 5);
  const std::vector<std::pair<int, int>> expect = {{conv->id, 4}, {conv->id, 2}, {conv->id, 3}};
  EXPECT_EQ(window->probes, expect);

  window->probes.clear();
  EXPECT_EQ(get_group_global_pooling_kh(net.get(), group, x, 4, 1, 1), 4);  // a = 2: no probe
  EXPECT_EQ(get_group_global_pooling_kh(net.get(), group, x, 2, 1, 1), 2);  // a = 0
  EXPECT_TRUE(window->probes.empty());
  EXPECT_EQ(get_group_global_pooling_kh(net.get(), group, x, 3, 0, 0), 3);  // a = 3: probes 2
  EXPECT_EQ(window->probes, (std::vector<std::pair<int, int>>{{conv->id, 2}}));
}

TEST_F(SliceHelpersTest, WindowFollowsTheGroupOnly) {
  layer_param p(QYNET_CONV);
  GraphNode* a =
      g->add_layer(p, Named{{"x", neuron({1, 1, 20, 20})}}, Named{{"y", neuron({1, 1, 18, 20})}});
  GraphNode* b =
      g->add_layer(p, Named{{"y", neuron({1, 1, 18, 20})}}, Named{{"z", neuron({1, 1, 16, 20})}});
  GraphNode* outside =
      g->add_layer(p, Named{{"z", neuron({1, 1, 16, 20})}}, Named{{"q", neuron({1, 1, 14, 20})}});
  const int x = g->get_tensor_by_name("x")->id;
  // Two stacked 3-row windows need 5 rows; the third layer is not in the group.
  EXPECT_EQ(get_group_global_pooling_kh(net.get(), {a->id, b->id}, x, 20, 0, 0), 5);
  for (const auto& probe : window->probes) EXPECT_NE(probe.first, outside->id);
  EXPECT_EQ(get_forward_output_height(net.get(), b->id, 7), 5);
}

TEST(ChannelSizes, PerChipAndType) {
  QY_IN_CHILD(false, {
    struct Case {
      const char* chip;
      int h, w;
      DATA_TYPE_T dtype;
      int expect;
    } cases[] = {
        {"QY7104", 3, 5, DTYPE_INT8, 128},  // always laid out as FP32
        {"QY7104", 3, 5, DTYPE_FP16, 128},  {"QY7104", 6, 6, DTYPE_FP32, 256},
        {"QY7104X", 3, 5, DTYPE_FP32, 64},  {"QY7104X", 3, 5, DTYPE_FP16, 64},
        {"QY7104X", 9, 9, DTYPE_INT8, 128}, {"QY7104X", 9, 9, DTYPE_BFP16, 192},
        {"QY7104X", 9, 9, DTYPE_FP32, 384}, {"Corvid2", 3, 5, DTYPE_UINT8, 16},
        {"Corvid2", 3, 5, DTYPE_INT32, 64},
    };
    for (const Case& c : cases) {
      const TPUInfo* chip = new TPUInfo(c.chip);
      EXPECT_EQ(get_neuron_csize_local(*chip, c.h, c.w, c.dtype), c.expect)
          << c.chip << " " << c.h << "x" << c.w << " dtype " << c.dtype;
    }
  });
}

TEST_F(SliceHelpersTest, LocalConcatChannelIndex) {
  layer_param relu(QYNET_RELU), concat(QYNET_CONCAT);
  g->add_layer(relu, Named{{"t", neuron({1, 4, 2, 2})}}, Named{{"r", neuron({1, 4, 2, 2})}});
  GraphNode* cat = g->add_layer(
      concat,
      Named{{"a", neuron({1, 3, 2, 2})}, {"b", neuron({1, 5, 2, 2})}, {"r", neuron({1, 4, 2, 2})}},
      Named{{"cat", neuron({1, 12, 2, 2})}});
  const int t = g->get_tensor_by_name("t")->id, r = g->get_tensor_by_name("r")->id;
  NetTimeStep ts;
  EXPECT_EQ(get_st_localconcatway_cidx(net.get(), &ts, t), 0);  // r stored by itself
  ts.get_local_concat_tensor_info()[r] = cat->id;
  EXPECT_EQ(get_st_localconcatway_cidx(net.get(), &ts, t), 8);
  EXPECT_EQ(get_st_localconcatway_cidx(net.get(), &ts, g->get_tensor_by_name("cat")->id), 0);
}

TEST_F(SliceHelpersTest, DynamicIrDataSizeCodes) {
  const struct {
    DATA_TYPE_T dtype;
    int code;
  } cases[] = {{DTYPE_FP32, 0},   {DTYPE_FP16, 1},   {DTYPE_INT16, 1},
               {DTYPE_UINT16, 1}, {DTYPE_INT8, 2},   {DTYPE_UINT8, 2},
               {DTYPE_INT32, 3},  {DTYPE_UINT32, 3}, {DTYPE_BFP16, 0}};
  GraphEdge* t = g->add_tensor("t", neuron({1, 2, 3, 4}));
  for (const auto& c : cases) {
    t->param.data_type = c.dtype;
    EXPECT_EQ(get_dynamic_compiler_tensor_datasize(net.get(), t->id), c.code) << c.dtype;
  }
}

}  // namespace
}  // namespace qytest
