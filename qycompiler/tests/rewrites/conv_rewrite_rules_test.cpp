// The rules that move padding and cropping into convolution pads, turn
// space-to-batch convolutions into dilated ones and replace convolution
// structures (split groups, im2sequence, 1x1 CONV3D): rewritten structure,
// and the rewritten parameters checked against PyTorch and numpy.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "graph_pass_fixture.h"
#include "optimizer/rewrites/inner_filters.h"
#include "python_batch.h"
#include "test_util.h"

using namespace qycompiler;
using namespace qytest;

namespace {

std::vector<float> random_values(size_t n, unsigned seed) { return random_floats(n, seed); }

// A negative dimension count gives an empty vector instead of an end pointer before the start.
std::vector<int> shape_of(const GraphEdge* t) {
  return std::vector<int>(t->param.shape, t->param.shape + std::max(t->param.dims, 0));
}

// Writes a Python tuple such as "(2,4,2,4,)". The trailing comma is valid Python and makes even a
// single value a tuple.
std::string list(std::initializer_list<int> v) {
  std::string s = "(";
  for (int x : v) s += std::to_string(x) + ",";
  return s + ")";
}

// Fixture whose helpers add layers that are connected by tensor names: a layer that reads "p" is
// fed by the one that writes "p". Tests build a small graph, call run() and look at the node
// pointers they kept.
class ConvRewriteRulesTest : public GraphPassTest {
 public:
  void SetUp() override {
    GraphPassTest::SetUp();
    dir = make_temp_dir();
  }
  GraphNode* L(layer_type type, std::vector<std::string> ins, std::vector<std::string> outs,
               std::initializer_list<int> shape = {1, 2, 8, 8}) {
    return add(*g, type, ins, outs, shape);
  }
  // A 3 x 3 convolution with stride and dilation 1. `pads` must hold four values, before and after
  // for H and then for W, since they are read by pointer without a length check.
  GraphNode* conv(const std::string& in, const std::string& out, std::initializer_list<int> pads,
                  std::initializer_list<int> shape = {1, 2, 8, 8}) {
    GraphNode* c = L(QYNET_CONV, {in}, {out}, shape);
    conv_layer_param& cp = c->param.layer_param_u.conv_param;
    cp.groups = 1;
    cp.kh = cp.kw = 3;
    cp.dh = cp.dw = cp.stride_h = cp.stride_w = 1;
    const int* p = pads.begin();
    cp.pad_h = p[0];
    cp.pad_h_after = p[1];
    cp.pad_w = p[2];
    cp.pad_w_after = p[3];
    return c;
  }
  // Pair i is the (before, after) padding of axis i, starting at axis 0. What the axes mean
  // depends on the layout the test chooses, and each pair needs two values.
  GraphNode* pad(const std::string& in, const std::string& out,
                 std::initializer_list<std::initializer_list<int>> pairs,
                 std::initializer_list<int> shape = {1, 2, 8, 8}) {
    GraphNode* p = L(QYNET_PAD, {in}, {out}, shape);
    int i = 0;
    for (auto pr : pairs) {
      p->param.layer_param_u.pad_param.paddings[i][0] = pr.begin()[0];
      p->param.layer_param_u.pad_param.paddings[i][1] = pr.begin()[1];
      ++i;
    }
    return p;
  }
  // Same order as the `pads` argument of conv(): H before, H after, W before, W after.
  std::vector<int> pads_of(const GraphNode* c) const {
    const conv_layer_param& cp = c->param.layer_param_u.conv_param;
    return {cp.pad_h, cp.pad_h_after, cp.pad_w, cp.pad_w_after};
  }
  // One sweep of the rules, followed by a check that producers and consumers still point at each
  // other. A rewrite that exposes a further one may need a second call.
  void run() {
    net->filter();
    EXPECT_EQ(check_links(*g), "");
  }
  std::string dir;
};

// A PAD in front of a convolution goes away when its H and W padding can be added to the
// convolution's own pads. Otherwise the convolution must still read the PAD with its pads
// unchanged.
TEST_F(ConvRewriteRulesTest, PadFoldsIntoConvPads) {
  struct Case {
    const char* what;
    const char* chip;
    // This member and `conv_pads` refer to arrays that live as long as the `cases` table, so a
    // Case must not be kept beyond it.
    std::initializer_list<std::initializer_list<int>> paddings;
    std::initializer_list<int> conv_pads;
    std::function<void(ConvRewriteRulesTest&, GraphNode*)> tweak;
    std::vector<int> pads;  // empty: the PAD stays
  };
  // Pads add up side by side: H (1, 0) and W (0, 3) on pads of 1 give 2, 1, 1, 4. The limit
  // depends on the chip: 14 + 2 = 16 is refused on QY7104 but taken on QY7102, and 14 + 1 = 15 is
  // taken on QY7104X. A nonzero fill, a reflected border, channel padding or a second reader of
  // the PAD's output also keeps the layer.
  const Case cases[] = {
      {"h and w", "QY7104X", {{0, 0}, {0, 0}, {1, 1}, {2, 2}}, {0, 0, 0, 0}, nullptr, {1, 1, 2, 2}},
      {"added to existing pads",
       "QY7104",
       {{0, 0}, {0, 0}, {1, 0}, {0, 3}},
       {1, 1, 1, 1},
       nullptr,
       {2, 1, 1, 4}},
      {"pad value",
       "QY7104X",
       {{0, 0}, {0, 0}, {1, 1}, {1, 1}},
       {0, 0, 0, 0},
       [](ConvRewriteRulesTest&, GraphNode* p) { p->param.layer_param_u.pad_param.pad_val = 1; },
       {}},
      {"reflect mode",
       "QY7104X",
       {{0, 0}, {0, 0}, {1, 1}, {1, 1}},
       {0, 0, 0, 0},
       [](ConvRewriteRulesTest&, GraphNode* p) { p->param.layer_param_u.pad_param.pad_mode = 1; },
       {}},
      {"channel padding", "QY7104X", {{0, 0}, {1, 0}, {1, 1}, {1, 1}}, {0, 0, 0, 0}, nullptr, {}},
      {"above 15 on QY7104",
       "QY7104",
       {{0, 0}, {0, 0}, {2, 0}, {0, 0}},
       {14, 0, 0, 0},
       nullptr,
       {}},
      {"15 on QY7104X",
       "QY7104X",
       {{0, 0}, {0, 0}, {1, 0}, {0, 0}},
       {14, 0, 0, 0},
       nullptr,
       {15, 0, 0, 0}},
      {"above 15 on QY7102",
       "QY7102",
       {{0, 0}, {0, 0}, {2, 0}, {0, 0}},
       {14, 0, 0, 0},
       nullptr,
       {16, 0, 0, 0}},
      {"narrow input on QY7102",
       "QY7102",
       {{0, 0}, {0, 0}, {1, 1}, {1, 1}},
       {0, 0, 0, 0},
       [](ConvRewriteRulesTest& t, GraphNode*) { t.T("x")->param.shape[3] = 3; },
       {}},
      {"pad read by another layer",
       "QY7104X",
       {{0, 0}, {0, 0}, {1, 1}, {1, 1}},
       {0, 0, 0, 0},
       [](ConvRewriteRulesTest& t, GraphNode*) { t.L(QYNET_ACTIVE, {"p"}, {"a"}); },
       {}},
      {"paddings input",
       "QY7104X",
       {{0, 0}, {0, 0}, {1, 1}, {1, 1}},
       {0, 0, 0, 0},
       [](ConvRewriteRulesTest& t, GraphNode* p) {
         // Gives the PAD a second input for its paddings. In front of this 2-D convolution such a
         // PAD is left alone, even with usable paddings in its record.
         p->add_input(t.g->add_tensor("pd", coeff({8}, std::vector<float>(8, 0.0f))), -1);
       },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The chip is chosen before the sweep because the pad limits depend on it. Clearing the graph
    // lets each case use the names "x", "p" and "y" again.
    use_chip(c.chip);
    g->clear();
    GraphNode* p = pad("x", "p", c.paddings);
    GraphNode* cv = conv("p", "y", c.conv_pads);
    if (c.tweak) c.tweak(*this, p);
    // Read after the tweak and before the sweep, so it is the state a refused fold must leave.
    const std::vector<int> before = pads_of(cv);
    run();
    // The layer count is not checked here, since one of the tweaks adds a layer of its own.
    if (c.pads.empty()) {
      EXPECT_EQ(cv->ins[0], T("p"));
      EXPECT_EQ(pads_of(cv), before);
      continue;
    }
    EXPECT_EQ(cv->ins[0], T("x"));
    EXPECT_EQ(pads_of(cv), c.pads);
    EXPECT_EQ(g->layer_num(), 1);
  }
}

// A PAD with a paddings tensor in front of a 3-D convolution folds into the
// convolution's pads only where the convolution pads with what the PAD
// writes: a constant 0 (for an asymmetric 8-bit convolution, a pad value of
// 0). A fill value, a reflected or replicated border, a channel pad or a
// zero-point pad stays a PAD layer.
TEST_F(ConvRewriteRulesTest, PadFoldsIntoConv3dPadsOnlyAsZeros) {
  struct Case {
    const char* what;
    std::vector<int32_t> paddings;  // before/after of N, C, D, H, W
    std::function<void(GraphNode* pad, GraphNode* conv)> tweak;
    std::vector<int> pads;  // the convolution's six pads; empty: the PAD stays
  };
  // The pairs are D (1, 0), H (1, 2) and W (2, 1). Added to the convolution's pads of 1, they give
  // 2, 1 for depth, 2, 3 for height and 3, 2 for width.
  const std::vector<int32_t> dhw = {0, 0, 0, 0, 1, 0, 1, 2, 2, 1};
  const Case cases[] = {
      {"zeros fold", dhw, nullptr, {2, 1, 2, 3, 3, 2}},
      {"fill value 2.5",
       dhw,
       [](GraphNode* p, GraphNode*) { p->param.layer_param_u.pad_param.pad_val = 2.5f; },
       {}},
      {"fill value -0.0 is a zero",
       dhw,
       [](GraphNode* p, GraphNode*) { p->param.layer_param_u.pad_param.pad_val = -0.0f; },
       {2, 1, 2, 3, 3, 2}},
      {"reflect",
       dhw,
       [](GraphNode* p, GraphNode*) { p->param.layer_param_u.pad_param.pad_mode = 1; },
       {}},
      {"replicate",
       dhw,
       [](GraphNode* p, GraphNode*) { p->param.layer_param_u.pad_param.pad_mode = 2; },
       {}},
      {"channel pad", {0, 0, 1, 0, 1, 0, 1, 2, 2, 1}, nullptr, {}},
      {"8-bit input, zero point 3 as pad value",
       dhw,
       [](GraphNode* p, GraphNode* c) {
         p->ins[0]->set_data_type(DTYPE_INT8);
         p->outs[0]->set_data_type(DTYPE_INT8);
         // The convolution now pads with 3 while the PAD writes 0. Merged pads would fill the
         // border with the wrong value, so the PAD has to stay.
         c->param.layer_param_u.conv3d_param.pad_is_const = 1;
         c->param.layer_param_u.conv3d_param.pad_value = 3;
       },
       {}},
      {"8-bit input, pad value 0",
       dhw,
       [](GraphNode* p, GraphNode* c) {
         p->ins[0]->set_data_type(DTYPE_INT8);
         p->outs[0]->set_data_type(DTYPE_INT8);
         // Only the constant marker is set. The pad value keeps its initial 0, which matches what
         // the PAD writes, and the fold is allowed.
         c->param.layer_param_u.conv3d_param.pad_is_const = 1;
       },
       {2, 1, 2, 3, 3, 2}},
      {"8-bit input, pad value an input",
       dhw,
       [this](GraphNode* p, GraphNode* c) {
         p->ins[0]->set_data_type(DTYPE_INT8);
         p->outs[0]->set_data_type(DTYPE_INT8);
         // The pad value arrives as a tensor without data, so the rule cannot tell that it is 0
         // and must keep the PAD.
         c->add_input(g->add_tensor("kzp", tp(QYNET_COEFF, DTYPE_INT32, {1})), -1);
         c->add_input(g->add_tensor("ipad", tp(QYNET_COEFF, DTYPE_INT32, {1})), -1);
       },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g->clear();
    Named pin = {{"x", neuron({1, 2, 4, 6, 6})}, {"pd", tp(QYNET_COEFF, DTYPE_INT32, {10})}};
    // The paddings have to be in the tensor before the layer is added. pin[1] is "pd", the PAD's
    // second input.
    pin[1].second.host_mem.assign_vector(c.paddings);
    layer_param pp(QYNET_PAD);
    // The output shape follows from the paddings: 4 + 1 = 5, 6 + 1 + 2 = 9 and 6 + 2 + 1 = 9. The
    // convolution below, 3 wide with pads of 1, keeps that size.
    GraphNode* p = g->add_layer(pp, pin, {{"p", neuron({1, 2, 5, 9, 9})}});
    layer_param cp(QYNET_CONV3D);
    conv3d_layer_param& q = cp.layer_param_u.conv3d_param;
    q.groups = 1;
    q.kt = q.kh = q.kw = 3;
    q.dt = q.dh = q.dw = 1;
    q.stride_t = q.stride_h = q.stride_w = 1;
    q.pad_t = q.pad_h = q.pad_w = 1;
    q.pad_t_after = q.pad_h_after = q.pad_w_after = 1;
    GraphNode* cv = g->add_layer(
        cp, {{"p", unknown_tensor()}, {"w", tp(QYNET_COEFF, DTYPE_FP32, {3, 2, 3, 3, 3})}},
        {{"y", neuron({1, 3, 5, 9, 9})}});
    if (c.tweak) c.tweak(p, cv);
    run();
    const conv3d_layer_param& r = cv->param.layer_param_u.conv3d_param;
    // Collected as before and after for depth, height and width, the order used in the table.
    const std::vector<int> got = {r.pad_t,       r.pad_t_after, r.pad_h,
                                  r.pad_h_after, r.pad_w,       r.pad_w_after};
    if (c.pads.empty()) {
      EXPECT_EQ(cv->ins[0], T("p"));
      // All six pads still have the 1 set above, so a refused fold has not changed part of them.
      EXPECT_EQ(got, std::vector<int>(6, 1));
      continue;
    }
    EXPECT_EQ(cv->ins[0], T("x"));
    EXPECT_EQ(got, c.pads);
  }
}

// The PAD works on NHWC data and a transpose to NCHW stands between it and the convolution. The
// padding must pass through the transpose, which stays and then reads "x" directly.
TEST_F(ConvRewriteRulesTest, NhwcPadThroughTransposeFoldsIntoConv) {
  for (bool nchw_order : {true, false}) {
    SCOPED_TRACE(nchw_order);
    g->clear();
    pad("x", "p", {{0, 0}, {1, 2}, {3, 0}, {0, 0}}, {1, 8, 8, 2});
    GraphNode* tr = L(QYNET_TRANSPOSE, {"p"}, {"t"});
    // Order 0, 3, 1, 2 brings axes 1 and 2 to the places of H and W, so the pairs (1, 2) and (3,
    // 0) become the pads 1, 2, 3, 0. With the other order axis 1 lands on the channels, and all
    // three layers remain.
    const int nchw[4] = {0, 3, 1, 2}, other[4] = {0, 1, 3, 2};
    for (int i = 0; i < 4; ++i)
      tr->param.layer_param_u.transpose_param.order[i] = nchw_order ? nchw[i] : other[i];
    GraphNode* cv = conv("t", "y", {0, 0, 0, 0});
    run();
    if (!nchw_order) {
      EXPECT_EQ(g->layer_num(), 3);
      continue;
    }
    EXPECT_EQ(g->layer_num(), 2);
    EXPECT_EQ(tr->ins[0], T("x"));
    EXPECT_EQ(pads_of(cv), (std::vector<int>{1, 2, 3, 0}));
    // The transpose output no longer contains the padding, so it differs from the tensor of that
    // name in the source graph and is marked to be skipped when tensors are compared.
    EXPECT_TRUE(g->is_tensor_compare_ignored(T("t")->id));
  }
}

// The folded pads give PyTorch's result of the padded input.
TEST_F(ConvRewriteRulesTest, FoldedPadsAgreeWithTorch) {
  if (!python_has_module("torch")) GTEST_SKIP() << "torch not available";
  // H (2, 1) and W (0, 3) join the convolution's 1, 0 and 0, 1, which should give pads of 3, 1, 0,
  // 4.
  pad("x", "p", {{0, 0}, {0, 0}, {2, 1}, {0, 3}});
  GraphNode* cv = conv("p", "y", {1, 0, 0, 1});
  run();
  ASSERT_EQ(cv->ins[0], T("x"));
  const std::vector<int> p = pads_of(cv);
  // F.pad lists the last axis first, so the W pads p[2] and p[3] come before the H pads p[0] and
  // p[1]. The reference applies the two paddings one after the other.
  const std::string script = R"(
import torch, sys
import torch.nn.functional as F
torch.manual_seed(0)
x = torch.randn(1, 2, 8, 8); w = torch.randn(3, 2, 3, 3)
# the PAD's (before, after) pairs of H and W, then the conv's own pads
ref = F.conv2d(F.pad(F.pad(x, (0, 3, 2, 1)), (0, 1, 1, 0)), w)
got = F.conv2d(F.pad(x, ()" + std::to_string(p[2]) +
                             "," + std::to_string(p[3]) + "," + std::to_string(p[0]) + "," +
                             std::to_string(p[1]) + R"()), w)
sys.exit(0 if ref.shape == got.shape and torch.allclose(ref, got) else 1)
)";
  EXPECT_EQ(run_python(dir, script), 0);
}

// Cutting border rows and columns from a convolution's result is the same as padding less, as long
// as the cut is no deeper than the pad on that side and stride is 1.
TEST_F(ConvRewriteRulesTest, BorderSliceAfterConvTrimsItsPads) {
  struct Case {
    const char* what;
    std::initializer_list<int> begin, end;
    // A set bit i leaves the end of axis i open. 3 opens N and C, and 0xf opens all four axes.
    int end_mask;
    std::vector<int> pads;  // empty: unchanged
  };
  // Begin 1 takes one from the pad before, and end -1 one from the pad after. The positive end 5
  // is not taken as a border trim, and begin 2 would need a pad of 2 where there is 1, so both
  // leave the slice in place.
  const Case cases[] = {
      {"one row and column each side", {0, 0, 1, 1}, {0, 0, -1, -1}, 3, {0, 0, 0, 0}},
      {"top only, open end", {0, 0, 1, 0}, {0, 0, 0, 0}, 0xf, {0, 1, 1, 1}},
      {"absolute end", {0, 0, 1, 1}, {0, 0, 5, 5}, 3, {}},
      {"deeper than the pad", {0, 0, 2, 0}, {0, 0, 0, 0}, 0xf, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g->clear();
    // With pads of 1 the 3 x 3 convolution keeps 8 x 8, and cutting one row or column on each side
    // leaves the 6 x 6 of the slice.
    GraphNode* cv = conv("x", "c", {1, 1, 1, 1});
    GraphNode* ss = L(QYNET_STRIDESLICE, {"c"}, {"y"}, {1, 2, 6, 6});
    stride_slice_layer_param& sp = ss->param.layer_param_u.stride_slice_param;
    sp.shape_size = 4;
    sp.begin_mask = 3;
    sp.end_mask = c.end_mask;
    for (int i = 0; i < 4; ++i) {
      sp.begin_index[i] = c.begin.begin()[i];
      sp.end_index[i] = c.end.begin()[i];
      sp.stride[i] = 1;
    }
    run();
    run();  // the identity left behind goes in a second sweep
    if (c.pads.empty()) {
      EXPECT_EQ(producer("y"), ss);
      EXPECT_EQ(pads_of(cv), (std::vector<int>{1, 1, 1, 1}));
      continue;
    }
    // The convolution now writes the slice's output tensor and must keep its name and its smaller
    // shape.
    EXPECT_EQ(producer("y"), cv);
    EXPECT_EQ(pads_of(cv), c.pads);
    EXPECT_EQ(shape_of(T("y")), (std::vector<int>{1, 2, 6, 6}));
  }
}

// Shows how begin and end are resolved: a mask bit overrides the stored index, a negative index
// counts from the end of the axis, and an end of 0 means the axis length. The last argument
// selects end instead of begin.
TEST_F(ConvRewriteRulesTest, StrideIndexTable) {
  stride_slice_layer_param p{};
  // Bit 0 masks the begin of axis 0, so its stored 4 is ignored and 0 comes back. Below, bit 1
  // masks the end of axis 1, where the stored -1 gives way to the length 7.
  p.begin_mask = 1;
  p.end_mask = 2;
  const int begin[3] = {4, -2, 0};
  const int end[3] = {1, -1, 0};
  for (int i = 0; i < 3; ++i) {
    p.begin_index[i] = begin[i];
    p.end_index[i] = end[i];
  }
  const int shape[3] = {6, 7, 8};
  EXPECT_EQ(get_stride_index(p, shape, 0, false), 0);  // masked begin
  EXPECT_EQ(get_stride_index(p, shape, 1, false), 5);  // -2 + 7
  EXPECT_EQ(get_stride_index(p, shape, 0, true), 1);
  EXPECT_EQ(get_stride_index(p, shape, 1, true), 7);  // masked end
  EXPECT_EQ(get_stride_index(p, shape, 2, true), 8);  // 0 means the whole extent
}

// space-to-batch, convolution and batch-to-space computed literally by
// PyTorch equal the dilated convolution the rules leave.
TEST_F(ConvRewriteRulesTest, SpaceToBatchBecomesADilatedConvEqualToTorch) {
  struct Case {
    const char* what;
    int block;
    std::initializer_list<int> pads, crops;
    bool rewritten;
  };
  // With crops, 6 + 2 + 4 = 12 splits into blocks of 6, the convolution leaves 4, joining gives 8
  // and cropping 2 gives 6. The dilated form gets there with pads of 2, because the crop of 2
  // cancels part of the pad of 4. Block 16 must be left alone.
  const Case cases[] = {
      {"block 2, no crops", 2, {2, 2, 2, 2}, {0, 0, 0, 0}, true},
      {"block 2, crops", 2, {2, 4, 2, 4}, {0, 2, 0, 2}, true},
      {"block 16", 16, {0, 0, 0, 0}, {0, 0, 0, 0}, false},
  };
  // Without torch the checks on the graph still run, and just the numeric comparison is left out.
  const bool have_torch = python_has_module("torch");
  qytest::PythonBatch batch;  // the torch checks, run at once
  std::vector<const char*> checked;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g->clear();
    const int b = c.block;
    GraphNode* s2b = L(QYNET_SPACE2BATCH, {"x"}, {"s"}, {4, 2, 6, 6});
    space2batch_layer_param& sp = s2b->param.layer_param_u.space2batch_param;
    sp.block_sizes[0] = sp.block_sizes[1] = b;
    for (int i = 0; i < 4; ++i) sp.pad_sizes[i] = c.pads.begin()[i];
    GraphNode* cv = conv("s", "z", {0, 0, 0, 0}, {4, 3, 4, 4});
    // Both crops leave a 6 x 6 result.
    GraphNode* b2s = L(QYNET_BATCH2SPACE, {"z"}, {"y"}, {1, 3, 6, 6});
    batch2space_layer_param& bp = b2s->param.layer_param_u.batch2space_param;
    bp.block_sizes[0] = bp.block_sizes[1] = b;
    for (int i = 0; i < 4; ++i) bp.crop_sizes[i] = c.crops.begin()[i];
    run();
    run();  // the identity left behind goes in a second sweep
    if (!c.rewritten) {
      EXPECT_EQ(g->layer_num(), 3);
      EXPECT_TRUE(s2b->is(QYNET_SPACE2BATCH));
      continue;
    }
    // The pad folds on into the convolution and so does the border crop.
    EXPECT_EQ(producer("y"), cv);
    EXPECT_EQ(g->layer_num(), 1);
    // Neighbours inside one batch of blocks lie b apart in the original image, so the kernel needs
    // dilation b to read the same pixels.
    EXPECT_EQ(cv->param.layer_param_u.conv_param.dh, b);
    EXPECT_EQ(cv->param.layer_param_u.conv_param.dw, b);
    if (!have_torch) continue;
    const std::vector<int> p = pads_of(cv);
    // `pads` and `crops` hold before and after for H, then for W, and the script reorders them for
    // F.pad. It computes the three original steps by reshape and permute and compares the result
    // with one dilated convolution using the graph's pads.
    const std::string script = R"(
import torch, sys
import torch.nn.functional as F
torch.manual_seed(1)
b = )" + std::to_string(b) + R"(
pads = )" + list(c.pads) + R"(
crops = )" + list(c.crops) + R"(
x = torch.randn(1, 2, 6, 6); w = torch.randn(3, 2, 3, 3)
xp = F.pad(x, (pads[2], pads[3], pads[0], pads[1]))
n, ch, H, W = xp.shape
# space to batch: block offsets become the batch
s = xp.reshape(n, ch, H // b, b, W // b, b).permute(3, 5, 0, 1, 2, 4).reshape(b * b * n, ch, H // b, W // b)
z = F.conv2d(s, w)
oc, h, ww = z.shape[1:]
y = z.reshape(b, b, n, oc, h, ww).permute(2, 3, 4, 0, 5, 1).reshape(n, oc, h * b, ww * b)
y = y[:, :, crops[0]:y.shape[2] - crops[1], crops[2]:y.shape[3] - crops[3]]
got = F.conv2d(F.pad(x, )" + list({p[2], p[3], p[0], p[1]}) +
                               R"(), w, dilation=b)
sys.exit(0 if y.shape == got.shape and torch.allclose(y, got, atol=1e-5) else 1)
)";
    batch.add(qytest::make_temp_dir(), script);
    // A case that is not rewritten adds no script, so status values do not line up with `cases`.
    // This list keeps the matching names.
    checked.push_back(c.what);
  }
  const std::vector<int> status = batch.run();
  for (size_t i = 0; i < status.size(); ++i) EXPECT_EQ(status[i], 0) << checked[i];
}

// Calls the helper directly. It returns the number of values moved, 0 if the layer has another
// input count than expected, and ~0u if the constant holds more values than the destination can
// take.
TEST_F(ConvRewriteRulesTest, ShapeConstantsMoveIntoTheRecordOnlyWhenTheyFit) {
  struct Case {
    const char* what;
    std::vector<int> values;
    int inputs;
    unsigned result;
  };
  const Case cases[] = {
      {"two block sizes", {3, 4}, 3, 2},
      {"another input count", {3, 4}, 2, 0},
      {"more values than fit", {3, 4, 5}, 3, ~0u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g->clear();
    const int n = static_cast<int>(c.values.size());
    GraphEdge* k = g->add_shape_const_layer("k", &n, 1, DTYPE_INT32, c.values.data(), -1);
    GraphNode* s2b = L(QYNET_SPACE2BATCH, {"x"}, {"s"});
    s2b->add_input(k, -1);
    // Leaving this input out gives the layer two inputs where the call below expects three.
    if (c.inputs == 3) s2b->add_input(g->add_tensor("pd", coeff({4}, {0, 0, 0, 0})), -1);
    // -7 is in none of the constants, so a changed entry shows that the helper wrote to the
    // destination.
    int dst[2] = {-7, -7};
    bool changed = false;
    // Arguments 1 and 3 are the input to read and the required input count, and the final 2 is the
    // room in `dst`.
    EXPECT_EQ(remove_shape_const_layer(g, s2b, 1, 3, dst, changed, 2), c.result);
    EXPECT_EQ(changed, c.result == 2);
    // On success the constant is cut off from the layer that produced it and becomes a plain
    // constant tensor. After a refusal it keeps its producer.
    EXPECT_EQ(k->in == nullptr, c.result == 2);
    if (c.result == 2) {
      EXPECT_EQ(dst[0], 3);
      EXPECT_EQ(dst[1], 4);
      EXPECT_TRUE(k->is_const());
    } else {
      EXPECT_EQ(dst[0], -7);
    }
  }
}

// A split into channels, one convolution for each part and a concat equal one grouped convolution,
// provided that the convolutions have the same parameters and the parts are joined along the
// channels in the order of the split.
TEST_F(ConvRewriteRulesTest, SplitConvsConcatBecomeOneGroupedConvEqualToTorch) {
  struct Case {
    const char* what;
    std::function<void(ConvRewriteRulesTest&)> tweak;
    bool rewritten;
  };
  const Case cases[] = {
      {"three single-channel convs", nullptr, true},
      {"different strides",
       [](ConvRewriteRulesTest& t) {
         // One group with another stride cannot share the single parameter record of a grouped
         // convolution.
         t.producer("c1")->param.layer_param_u.conv_param.stride_h = 2;
       },
       false},
      {"concat on axis 2",
       [](ConvRewriteRulesTest& t) {
         t.producer("y")->param.layer_param_u.concat_param.concat_axis = 2;
       },
       false},
      {"concat order differs from the split",
       [](ConvRewriteRulesTest& t) {
         GraphNode* cat = t.producer("y");
         // Output channels of a grouped convolution follow the order of its input channels.
         // Joining c1, c0, c2 would need a reordering it cannot express.
         std::swap(cat->ins[0], cat->ins[1]);
       },
       false},
  };
  const bool have_torch = python_has_module("torch");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g->clear();
    GraphNode* sp = L(QYNET_SPLIT_TF, {"x"}, {"p0", "p1", "p2"}, {1, 3, 5, 5});
    sp->param.layer_param_u.split_tf_layer_param.axis = 1;
    std::vector<float> all_w, all_b;
    for (int k = 0; k < 3; ++k) {
      const std::string i = std::to_string(k);
      // The split was created with one shape for all outputs, so each part is cut down to its
      // single channel here.
      T("p" + i)->param.shape[1] = 1;
      GraphNode* cv = conv("p" + i, "c" + i, {1, 1, 1, 1}, {1, 1, 5, 5});
      const std::vector<float> w = random_values(9, 10 + k), b = random_values(1, 20 + k);
      cv->add_input(g->add_tensor("w" + i, coeff({1, 1, 3, 3}, w)), -1);
      cv->add_input(g->add_tensor("b" + i, coeff({1, 1, 1, 1}, b)), -1);
      // The original coefficients are collected in split order, which is also the group order the
      // script uses when it slices w[k] and b[k].
      all_w.insert(all_w.end(), w.begin(), w.end());
      all_b.insert(all_b.end(), b.begin(), b.end());
    }
    GraphNode* cat = L(QYNET_CONCAT, {"c0", "c1", "c2"}, {"y"}, {1, 3, 5, 5});
    cat->param.layer_param_u.concat_param.concat_axis = 1;
    // Runs after the whole graph exists, because the tweaks find their layers through the tensors
    // "c1" and "y".
    if (c.tweak) c.tweak(*this);
    run();
    GraphNode* cv = producer("y");
    ASSERT_NE(cv, nullptr);
    if (!c.rewritten) {
      EXPECT_TRUE(cv->is(QYNET_CONCAT));
      // The split, three convolutions and the concat are still there.
      EXPECT_EQ(g->layer_num(), 5);
      continue;
    }
    EXPECT_TRUE(cv->is(QYNET_CONV));
    EXPECT_EQ(g->layer_num(), 1);
    EXPECT_EQ(cv->ins[0], T("x"));
    EXPECT_EQ(cv->param.layer_param_u.conv_param.groups, 3);
    ASSERT_EQ(names_of(cv->ins), (std::vector<std::string>{"x", "y_conv_weight", "y_conv_bias"}));
    // One input channel per group and three outputs, so the weights are the three 3 x 3 kernels
    // one after another.
    EXPECT_EQ(shape_of(cv->ins[1]), (std::vector<int>{1, 3, 3, 3}));
    EXPECT_EQ(shape_of(cv->ins[2]), (std::vector<int>{1, 3, 1, 1}));
    if (!have_torch) continue;
    write_floats(dir + "/w.bin", all_w);
    write_floats(dir + "/b.bin", all_b);
    write_floats(dir + "/gw.bin", cv->ins[1]->param.host_mem.to_vector<float>());
    write_floats(dir + "/gb.bin", cv->ins[2]->param.host_mem.to_vector<float>());
    const std::string script = R"(
import numpy as np, torch, sys
import torch.nn.functional as F
r = lambda n: torch.from_numpy(np.fromfile(n + '.bin', dtype=np.float32))
torch.manual_seed(2)
x = torch.randn(1, 3, 5, 5)
w, b = r('w').reshape(3, 1, 3, 3), r('b')
ref = torch.cat([F.conv2d(x[:, k:k + 1], w[k:k + 1], b[k:k + 1], padding=1) for k in range(3)], 1)
got = F.conv2d(x, r('gw').reshape(3, 1, 3, 3), r('gb'), padding=1, groups=3)
sys.exit(0 if torch.allclose(ref, got) else 1)
)";
    EXPECT_EQ(run_python(dir, script), 0);
  }
}

// Taking each window as a row and multiplying it by a matrix is a convolution. The rules turn the
// FC layer into one and add a transpose and a reshape to give back the H * W rows of OC values.
TEST_F(ConvRewriteRulesTest, Im2SequenceFcBecomesConvEqualToNumpyIm2col) {
  QY_REQUIRE_NUMPY();
  const int C = 2, OC = 3, H = 4, W = 5, K = 3;
  for (bool with_bias : {true, false}) {
    SCOPED_TRACE(with_bias);
    g->clear();
    GraphNode* im = L(static_cast<layer_type>(151), {"x"}, {"q"}, {1, C, H, W});
    im2sequence_layer_param_t& ip = im->param.layer_param_u.im2sequence_param;
    // A 3 x 3 window with pad 1 and stride 1 gives one row for each pixel: 4 * 5 = 20 rows of 3 *
    // 3 * 2 = 18 values.
    ip.kernel_h = ip.kernel_w = K;
    ip.pad_up = ip.pad_left = ip.pad_down = ip.pad_right = 1;
    ip.stride_h = ip.stride_w = 1;
    ip.trailing[0] = ip.trailing[1] = 1;
    GraphNode* fc = L(QYNET_FC, {"q"}, {"o"}, {H * W, OC});
    const std::vector<float> w = random_values(K * K * C * OC, 5);
    const std::vector<float> b = random_values(OC, 6);
    // The FC weight runs over the outputs fastest and the convolution weight over them slowest, so
    // the rewrite must transpose the data. With 18 inputs and 3 outputs, input 1 of output 2 moves
    // from index 1 * 3 + 2 = 5 to 2 * 18 + 1 = 37.
    fc->add_input(g->add_tensor("w", coeff({K, K, C, OC}, w)), -1);
    if (with_bias) {
      // The addition after the FC layer is taken in as the convolution's bias, so the rewritten
      // chain ends in "y". Without it an ACTIVE layer reads "o", and the chain ends there.
      GraphNode* bb = L(QYNET_BROADCAST_BINARY, {"o"}, {"y"}, {H * W, OC});
      bb->add_input(g->add_tensor("b", coeff({OC}, b)), -1);
    } else {
      L(QYNET_ACTIVE, {"o"}, {"y"}, {H * W, OC});
    }
    run();
    GraphNode* cv = g->find_layer([](GraphNode* l) { return l->is(QYNET_CONV); });
    // The FC node itself is changed into the convolution, so pointers to it stay valid and now
    // refer to a CONV layer.
    ASSERT_EQ(cv, fc);
    EXPECT_EQ(cv->ins[0], T("x"));
    EXPECT_EQ(T("q"), nullptr);
    EXPECT_EQ(cv->ins.size(), with_bias ? 3u : 2u);
    EXPECT_EQ(shape_of(cv->ins[1]), (std::vector<int>{C, OC, K, K}));
    const std::string f = with_bias ? "y" : "o";
    GraphNode* rs = producer(f);
    ASSERT_TRUE(rs->is(QYNET_RESHAPE));
    EXPECT_EQ(shape_of(T(f)), (std::vector<int>{H * W, OC}));
    // Walks back from the result through the reshape and the transpose to the convolution, which
    // proves the order of the new layers.
    GraphNode* tr = rs->ins[0]->in;
    ASSERT_TRUE(tr->is(QYNET_TRANSPOSE));
    EXPECT_EQ(tr->ins[0]->in, cv);
    EXPECT_EQ(tr->ins[0]->name, "o.conv");
    const int* order = tr->param.layer_param_u.transpose_param.order;
    // Moves the channels last, so that the reshape finds the OC values of one window next to each
    // other.
    EXPECT_EQ(std::vector<int>(order, order + 4), (std::vector<int>{0, 2, 3, 1}));
    // conv -> transpose(0,2,3,1) -> reshape(-1, OC) against the im2col
    // product of the original FC weight.
    write_floats(dir + "/w.bin", w);
    write_floats(dir + "/b.bin", with_bias ? b : std::vector<float>(OC, 0.0f));
    write_floats(dir + "/cw.bin", cv->ins[1]->param.host_mem.to_vector<float>());
    write_floats(dir + "/cb.bin", with_bias ? cv->ins[2]->param.host_mem.to_vector<float>()
                                            : std::vector<float>(OC, 0.0f));
    // The convolution is written out as loops, so this check needs numpy but not torch. Both sides
    // use the same padded input, and the rows are flattened channel by channel to match the FC
    // weight.
    const std::string script = R"(
import numpy as np, sys
r = lambda n: np.fromfile(n + '.bin', dtype=np.float32)
C, OC, H, W, K = )" + list({C, OC, H, W, K}) +
                               R"(
rng = np.random.default_rng(3)
x = rng.standard_normal((1, C, H, W)).astype(np.float32)
xp = np.pad(x, ((0, 0), (0, 0), (1, 1), (1, 1)))
# one row per window, its values channel by channel
cols = np.stack([xp[0, :, i:i + K, j:j + K].reshape(-1)
                 for i in range(H) for j in range(W)])
ref = cols @ r('w').reshape(K * K * C, OC) + r('b')
cw = r('cw').reshape(OC, C, K, K)
conv = np.zeros((OC, H, W), np.float32)
for o in range(OC):
    for i in range(H):
        for j in range(W):
            conv[o, i, j] = (xp[0, :, i:i + K, j:j + K] * cw[o]).sum()
conv += r('cb')[:, None, None]
got = conv.transpose(1, 2, 0).reshape(-1, OC)
sys.exit(0 if np.allclose(ref, got, atol=1e-4) else 1)
)";
    EXPECT_EQ(run_python(dir, script), 0);
  }
}

// 5 values with window 2 and step 2 leave 3 to cover, which rounds up to 2 further steps and so 3
// windows. With pads, 4 + 1 + 1 - 3 = 3 gives 4. A window longer than the padded input ends the
// process, which the exit check observes in a child process.
TEST_F(ConvRewriteRulesTest, WindowLengthCountsAPartialLastStep) {
  EXPECT_EQ(forward_shape(5, 0, 0, 2, 2), 3u);
  EXPECT_EQ(forward_shape(4, 1, 1, 3, 1), 4u);
  EXPECT_EXIT(forward_shape(1, 0, 0, 5, 1), ::testing::ExitedWithCode(255),
              "minuend >= subtrahend");
}

// A CONV3D whose kernel is 1 x 1 in H and W can run as a 2-D convolution over depth and the
// flattened plane. The cases change chip, channel count, type or plane size one at a time, and
// just the first is rewritten.
TEST_F(ConvRewriteRulesTest, WideInt8Conv3dBecomesReshapeConvShapeAssign) {
  struct Case {
    const char* what;
    const char* chip;
    int channels;
    DATA_TYPE_T dtype;
    int hw;
    bool rewritten;
  };
  const Case cases[] = {
      {"2048 channels", "QY7104", 2048, DTYPE_INT8, 16, true},
      {"1024 channels", "QY7104", 1024, DTYPE_INT8, 16, false},
      {"float input", "QY7104", 2048, DTYPE_FP32, 16, false},
      {"QY7104X", "QY7104X", 2048, DTYPE_INT8, 16, false},
      {"48 x 48", "QY7104", 2048, DTYPE_INT8, 48, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    use_chip(c.chip);
    g->clear();
    layers->refuse_types = {QYNET_SHAPE_ASSIGN};  // its class is not part of this build
    // No pads are set, so the depth kernel of 3 turns 8 frames into 6, while H and W keep their
    // size.
    Named in = {{"x", tp(QYNET_NEURON, c.dtype, {1, c.channels, 8, c.hw, c.hw})},
                {"w", tp(QYNET_COEFF, DTYPE_INT8, {c.channels, 4, 3, 1, 1})}};
    Named out = {{"y", tp(QYNET_NEURON, c.dtype, {1, 4, 6, c.hw, c.hw})}};
    layer_param p(QYNET_CONV3D);
    conv3d_layer_param& cp = p.layer_param_u.conv3d_param;
    cp.groups = 1;
    cp.kt = 3;
    cp.kh = cp.kw = 1;
    cp.dt = cp.dh = cp.dw = 1;
    cp.stride_t = cp.stride_h = cp.stride_w = 1;
    cp.rshift_num = 6;
    GraphNode* l = g->add_layer(p, in, out);
    run();
    if (!c.rewritten) {
      EXPECT_TRUE(l->is(QYNET_CONV3D));
      EXPECT_EQ(g->layer_num(), 1);
      continue;
    }
    // The node is converted in place, so `l` is still valid. The depth kernel becomes `kh`, and
    // the right shift must be carried over.
    ASSERT_TRUE(l->is(QYNET_CONV));
    const conv_layer_param& cv = l->param.layer_param_u.conv_param;
    EXPECT_EQ(cv.kh, 3);
    EXPECT_EQ(cv.kw, 1);
    EXPECT_EQ(cv.rshift_num, 6);
    EXPECT_EQ(cv.have_bias, 0);
    EXPECT_EQ(names_of(l->ins), (std::vector<std::string>{"x@conv3d_pre", "w"}));
    // The weight keeps its name and loses the last kernel axis of 1, which does not change its
    // element count.
    EXPECT_EQ(shape_of(T("w")), (std::vector<int>{c.channels, 4, 3, 1}));
    EXPECT_TRUE(producer("x@conv3d_pre")->is(QYNET_RESHAPE));
    EXPECT_EQ(l->outs[0]->name, "y@post");
    // The plane is one axis now: 16 * 16 = 256 columns beside the 6 frames.
    EXPECT_EQ(shape_of(T("y@post")), (std::vector<int>{1, 4, 6, c.hw * c.hw}));
    GraphNode* sa = producer("y");
    ASSERT_TRUE(sa->is(QYNET_SHAPE_ASSIGN));
    // The second input supplies the 5-D shape, which is built from the shape of "x" by the
    // reference, slice and pack layers checked below, since the flattened result no longer shows H
    // and W separately.
    EXPECT_EQ(names_of(sa->ins), (std::vector<std::string>{"y@post", "x@shape@slice@concat"}));
    EXPECT_EQ(shape_of(T("y")), (std::vector<int>{1, 4, 6, c.hw, c.hw}));
    EXPECT_TRUE(producer("x@shape@slice@concat")->is(QYNET_SHAPE_PACK));
    EXPECT_EQ(names_of(producer("x@shape@slice")->ins),
              (std::vector<std::string>{"x@shape", "three_value", "two_value"}));
    EXPECT_TRUE(producer("x@shape")->is(QYNET_SHAPE_REF));
  }
}

}  // namespace
