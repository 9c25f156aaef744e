// Rules around strided slices, transposes, concats and depth-to-space, on
// small graphs of the chip's layer classes; numpy evaluates every graph
// before and after the rewrite.
#include <glog/logging.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "qycompiler_log.h"
#include "rule_graph_fixture.h"

using namespace qycompiler;
using namespace qytest;

namespace {

// Adds one-call builders to the graph fixture. Most fill the parameters of a single layer and hand
// it to L. Tensors are addressed by name, so a name given as an output in one call is the input of
// a later one, and the checks look up the same names after the rewrite.
class LayoutRules : public RuleGraphTest {
 public:
  // begin, end and stride hold one entry per input axis. The layer's shape_size is taken from
  // begin alone, so the three vectors must have the same length. Bit i of a mask makes the slice
  // ignore begin or end on axis i.
  GraphNode* slice(const std::string& in, const std::string& out, std::vector<int> begin,
                   std::vector<int> end, std::vector<int> stride, int begin_mask = 0,
                   int end_mask = 0) {
    return L(QYNET_STRIDESLICE, {in}, {out}, [=](layer_param& p) {
      stride_slice_layer_param& s = p.layer_param_u.stride_slice_param;
      s.shape_size = static_cast<int>(begin.size());
      std::copy(begin.begin(), begin.end(), s.begin_index);
      std::copy(end.begin(), end.end(), s.end_index);
      std::copy(stride.begin(), stride.end(), s.stride);
      s.begin_mask = begin_mask;
      s.end_mask = end_mask;
    });
  }
  GraphNode* concat(std::vector<std::string> ins, const std::string& out, int axis) {
    return L(QYNET_CONCAT, ins, {out},
             [=](layer_param& p) { p.layer_param_u.concat_param.concat_axis = axis; });
  }
  // The input tensor must already exist with its dims set, because they are copied into shape_dim.
  // The sizes have to add up to the extent of the split axis, as 2 + 4 = 6 does in the cases
  // below.
  GraphNode* split(const std::string& in, std::vector<std::string> outs, int axis,
                   std::vector<int> sizes) {
    return L(QYNET_SPLIT_TF, {in}, outs, [=](layer_param& p) {
      split_tf_layer_param_t& s = p.layer_param_u.split_tf_layer_param;
      s.shape_dim = T(in)->param.dims;
      s.axis = axis;
      s.split_num = static_cast<int>(sizes.size());
      std::copy(sizes.begin(), sizes.end(), s.split_size);
    });
  }
  // Layers built here all carry the same active_type, which is what makes the activations of
  // several split pieces equal and lets them be fused into one.
  GraphNode* exp(const std::string& in, const std::string& out) {
    return L(QYNET_ACTIVE, {in}, {out},
             [](layer_param& p) { p.layer_param_u.active_param.active_type = 3; });
  }
  GraphNode* maximum(const std::string& a, const std::string& b, const std::string& out) {
    return L(QYNET_BROADCAST_BINARY, {a, b}, {out},
             [](layer_param& p) { p.layer_param_u.eltwise_binary_param.binary_op = 4; });
  }
  // keep_dims leaves the reduced axes in place with extent 1, so the other axes keep their numbers
  // and a concat on axis 1 still means axis 1 after the reduction. Negative axes are stored as
  // given, which leaves counting them from the end to the rule.
  GraphNode* mean(const std::string& in, const std::string& out, std::vector<int> axes) {
    return L(QYNET_REDUCE_FULL, {in}, {out}, [=](layer_param& p) {
      reduce_full_layer_param& r = p.layer_param_u.reduce_full_param;
      r.keep_dims = 1;
      r.axis_num = static_cast<int>(axes.size());
      std::copy(axes.begin(), axes.end(), r.axis_list);
    });
  }
  // A 1x1 convolution of the 8 phase channels to 3, with a bias.
  void conv_after(const std::string& in, const std::string& out) {
    std::vector<float> w(8 * 3), b{0.5f, -1.0f, 2.0f};
    // The 24 values are all different, for example w[0] = -3 and w[7] = -1.25. A rewrite that
    // pairs a channel with the wrong weights therefore changes the numeric result instead of
    // passing by chance.
    for (size_t i = 0; i < w.size(); ++i) w[i] = static_cast<float>(i % 7) - 3.0f + 0.25f * i;
    coeff(out + "_w", {8, 3, 1, 1}, w);
    coeff(out + "_b", {1, 3, 1, 1}, b);
    L(QYNET_CONV, {in, out + "_w", out + "_b"}, {out}, [](layer_param& p) {
      conv_layer_param& c = p.layer_param_u.conv_param;
      c.groups = c.kh = c.kw = c.dh = c.dw = c.stride_h = c.stride_w = 1;
      c.have_bias = 1;
    });
  }
  // The four stride-2 phases of x [1, 2, 4, 6] in the given (h, w) order,
  // concatenated on channels.
  void phases(std::vector<std::pair<int, int>> order) {
    input("x", {1, 2, 4, 6});
    std::vector<std::string> parts;
    for (const auto& o : order) {
      const std::string n = "ph" + std::to_string(o.first) + std::to_string(o.second);
      // The end stays at the full extent for odd starts too: rows 1, 3 of 4 and columns 1, 3, 5 of
      // 6 give the same 2x3 size as an even start. The four pieces of {1, 2, 2, 3} can thus be
      // joined to {1, 8, 2, 3}.
      slice("x", n, {0, 0, o.first, o.second}, {1, 2, 4, 6}, {1, 1, 2, 2});
      parts.push_back(n);
    }
    concat(parts, "y", 1);
  }
};

using Case = RuleCase<LayoutRules>;

TEST(LayoutRulesTables, StridedSlicesMergeFoldAndReverse) {
  const std::vector<Case> cases = {
      {"slices of disjoint axes merge",
       [](LayoutRules& f) {
         f.input("x", {1, 3, 8, 8});
         f.slice("x", "a", {0, 0, 1, 0}, {1, 3, 7, 8}, {1, 1, 1, 1});
         // The first slice crops rows 1 to 7 and leaves 6, the second takes every other column. No
         // axis is changed twice, so one slice can carry both and read x directly.
         f.slice("a", "y", {0, 0, 0, 0}, {1, 3, 6, 8}, {1, 1, 1, 2});
       },
       {"QYNET_STRIDESLICE"},
       [](LayoutRules& f) { EXPECT_EQ(f.T("y")->in->ins[0], f.T("x")); }},
      {"slices sharing an axis stay",
       [](LayoutRules& f) {
         f.input("x", {1, 3, 8, 8});
         f.slice("x", "a", {0, 0, 1, 0}, {1, 3, 7, 8}, {1, 1, 1, 1});
         // The end of 5 cuts the 6 rows left by the first slice once more, so both slices work on
         // axis 2.
         f.slice("a", "y", {0, 0, 0, 0}, {1, 3, 5, 8}, {1, 1, 1, 2});
       },
       {"QYNET_STRIDESLICE", "QYNET_STRIDESLICE"},
       nullptr},
      {"a whole reversed axis becomes REVERSE",
       [](LayoutRules& f) {
         f.input("x", {2, 3, 4});
         // Both masks are 4 = 1 << 2, so begin and end of axis 2 are ignored and stride -1 runs
         // from element 3 down to 0. Without the masks, going from 0 to 4 in steps of -1 would
         // select nothing.
         f.slice("x", "y", {0, 0, 0}, {2, 3, 4}, {1, 1, -1}, 4, 4);
       },
       {"QYNET_REVERSE"},
       [](LayoutRules& f) { EXPECT_EQ(f.record_of("y").reverse_param.axis, 2); }},
      {"a reversal that also crops another axis stays",
       [](LayoutRules& f) {
         f.input("x", {2, 3, 4});
         // Starting axis 1 at 1 leaves 2 of its 3 entries, and a plain reversal cannot drop
         // entries.
         f.slice("x", "y", {0, 1, 0}, {2, 3, 4}, {1, 1, -1}, 4, 4);
       },
       {"QYNET_STRIDESLICE"},
       nullptr},
      {"transpose, slice, inverse transpose: one slice",
       [](LayoutRules& f) {
         f.input("x", {1, 4, 3, 5});
         // The shapes run {1, 4, 3, 5}, {1, 3, 5, 4}, {1, 3, 5, 2} and back to {1, 2, 3, 5}. Axis
         // 3 of t is axis 1 of x, so the crop to 2 has to move to end_index[1] once the transposes
         // are gone.
         f.transpose("x", "t", {0, 2, 3, 1});
         f.slice("t", "s", {0, 0, 0, 0}, {1, 3, 5, 2}, {1, 1, 1, 1});
         f.transpose("s", "y", {0, 3, 1, 2});
       },
       {"QYNET_STRIDESLICE"},
       [](LayoutRules& f) {
         EXPECT_EQ(f.shape_of("y"), (std::vector<int>{1, 2, 3, 5}));
         EXPECT_EQ(f.record_of("y").stride_slice_param.end_index[1], 2);
       }},
  };
  run_rule_cases(cases);
}

TEST(LayoutRulesTables, TransposesBecomeReshapesOrMoveBehindBroadcasts) {
  const std::vector<Case> cases = {
      {"an order-keeping transpose becomes RESHAPE",
       [](LayoutRules& f) {
         f.input("x", {2, 1, 3});
         // Swapping extents 1 and 3 gives {2, 3, 1}. An axis of extent 1 can move without changing
         // the order of the elements in memory, so only the shape differs.
         f.transpose("x", "y", {0, 2, 1});
       },
       {"QYNET_RESHAPE"},
       [](LayoutRules& f) {
         const reshape_layer_param& r = f.record_of("y").reshape_param;
         EXPECT_EQ(r.new_shape_size, 3);
         // The first entry is 0 although the output extent there is 2, which equals the input's
         // extent at the same position.
         EXPECT_EQ(std::vector<int>(r.new_shape, r.new_shape + 3), (std::vector<int>{0, 3, 1}));
         EXPECT_EQ(r.reserved, -1);
       }},
      {"a transpose that moves two extents stays",
       [](LayoutRules& f) {
         f.input("x", {2, 3, 4});
         f.transpose("x", "y", {0, 2, 1});
       },
       {"QYNET_TRANSPOSE"},
       nullptr},
      {"behind a broadcast with a coefficient",
       [](LayoutRules& f) {
         f.input("x", {2, 3, 4});
         // k lines up with the last axis of t, which is axis 1 of x. When the broadcast moves in
         // front of the transpose, the coefficient itself must be reshaped to {1, 3, 1} or it
         // would no longer match.
         f.coeff("k", {1, 1, 3}, {0.5f, -1.0f, 2.0f});
         f.transpose("x", "t", {0, 2, 1});
         f.maximum("t", "k", "y");
       },
       {"QYNET_BROADCAST_BINARY", "QYNET_TRANSPOSE"},
       [](LayoutRules& f) {
         EXPECT_EQ(f.shape_of("k"), (std::vector<int>{1, 3, 1}));
         EXPECT_TRUE(f.T("y")->in->is(QYNET_TRANSPOSE));
       }},
      {"behind a broadcast with a computed operand",
       [](LayoutRules& f) {
         f.input("x", {2, 3, 4});
         f.input("v0", {1, 1, 3});
         // The RELU makes v a computed tensor rather than a coefficient, so it cannot be
         // rearranged at compile time and needs a layer of its own, whose output is v@pre_transed.
         f.L(QYNET_RELU, {"v0"}, {"v"});
         f.transpose("x", "t", {0, 2, 1});
         f.maximum("t", "v", "y");
       },
       // The operand's own transpose keeps the element order: a reshape.
       {"QYNET_BROADCAST_BINARY", "QYNET_RELU", "QYNET_RESHAPE", "QYNET_TRANSPOSE"},
       [](LayoutRules& f) { EXPECT_NE(f.T("v@pre_transed"), nullptr); }},
      {"before a broadcast whose operands would each need the other's transpose",
       [](LayoutRules& f) {
         f.input("x", {1, 1, 2, 1});
         f.input("v0", {1, 1, 2, 1});
         f.L(QYNET_RELU, {"v0"}, {"v"});
         // t is {1, 2, 1, 1} and v is {1, 1, 2, 1}, so both operands are stretched to y = {1, 2,
         // 2, 1}. The RESHAPE expected below is this transpose, which moves a single extent above
         // 1 past ones.
         f.transpose("x", "t", {0, 2, 1, 3});
         f.maximum("t", "v", "y");
       },
       // Moved, it would be moved back from the other operand for ever.
       {"QYNET_BROADCAST_BINARY", "QYNET_RELU", "QYNET_RESHAPE"},
       nullptr},
  };
  run_rule_cases(cases);
}

TEST(LayoutRulesTables, ConcatsSplitsReductionsAndPhases) {
  const std::vector<Case> cases = {
      {"a concat undone by a split",
       [](LayoutRules& f) {
         f.input("a0", {1, 2, 3});
         f.input("b", {1, 4, 3});
         // One concat input is computed and the other is a net input, so both ways of bypassing
         // the pair are covered. The activations on p and q read the pieces after the split.
         f.exp("a0", "a");
         f.concat({"a", "b"}, "c", 1);
         f.split("c", {"p", "q"}, 1, {2, 4});
         f.exp("p", "zp");
         f.exp("q", "zq");
       },
       {"QYNET_ACTIVE", "QYNET_ACTIVE", "QYNET_ACTIVE"},
       [](LayoutRules& f) {
         // A computed piece takes the split output's name, a net input keeps its own.
         EXPECT_TRUE(f.T("p")->in->is(QYNET_ACTIVE));
         EXPECT_EQ(f.T("zq")->in->ins[0], f.T("b"));
       }},
      {"a split undone by a concat",
       [](LayoutRules& f) {
         f.input("x", {1, 6, 3});
         f.split("x", {"p", "q"}, 1, {2, 4});
         f.concat({"p", "q"}, "c", 1);
         // This activation reads the joined tensor and is the one layer left once the split and
         // the concat cancel.
         f.exp("c", "y");
       },
       {"QYNET_ACTIVE"},
       nullptr},
      {"a split concatenated in another order stays",
       [](LayoutRules& f) {
         f.input("x", {1, 6, 3});
         f.split("x", {"p", "q"}, 1, {2, 4});
         // Putting the 4 channels of q before the 2 of p reorders the data, so the pair is not an
         // identity.
         f.concat({"q", "p"}, "c", 1);
         f.exp("c", "y");
       },
       {"QYNET_ACTIVE", "QYNET_CONCAT", "QYNET_SPLIT_TF"},
       nullptr},
      {"equal activations of every split piece",
       [](LayoutRules& f) {
         f.input("x", {1, 6, 3});
         f.split("x", {"p", "q", "r"}, 1, {1, 2, 3});
         f.exp("p", "ep");
         f.exp("q", "eq");
         f.exp("r", "er");
         // The pieces come back in split order, so activating x as a whole gives the same elements
         // in the same places.
         f.concat({"ep", "eq", "er"}, "y", 1);
       },
       {"QYNET_ACTIVE"},
       [](LayoutRules& f) { EXPECT_EQ(f.T("y")->in->ins[0], f.T("x")); }},
      {"a split piece read outside the pattern keeps the split",
       [](LayoutRules& f) {
         f.input("x", {1, 6, 3});
         f.split("x", {"p", "q"}, 1, {2, 4});
         f.exp("p", "ep");
         f.exp("q", "eq");
         f.concat({"ep", "eq"}, "y", 1);
         // w needs q before its activation. The split must survive for this reader, and fusing the
         // activations would then save nothing of it.
         f.L(QYNET_RELU, {"q"}, {"w"});
       },
       {"QYNET_ACTIVE", "QYNET_ACTIVE", "QYNET_CONCAT", "QYNET_RELU", "QYNET_SPLIT_TF"},
       nullptr},
      {"a reduction moves in front of the concat",
       [](LayoutRules& f) {
         f.input("a", {1, 2, 4, 4});
         f.input("b", {1, 3, 4, 4});
         f.concat({"a", "b"}, "c", 1);
         // With rank 4, -1 is axis 3, so neither reduced axis is the concat axis 1. The pieces
         // reduce to {1, 2, 1, 1} and {1, 3, 1, 1}, which still join to 5 channels.
         f.mean("c", "y", {2, -1});
       },
       {"QYNET_CONCAT", "QYNET_REDUCE_FULL", "QYNET_REDUCE_FULL"},
       [](LayoutRules& f) { EXPECT_NE(f.T("a_new"), nullptr); }},
      {"a reduction over the concat axis stays",
       [](LayoutRules& f) {
         f.input("a", {1, 2, 4, 4});
         f.input("b", {1, 3, 4, 4});
         f.concat({"a", "b"}, "c", 1);
         // -3 is axis 1 written from the end, the concat axis itself. The mean runs across the
         // channels of both inputs, and joining two separate means would give 2 values instead of
         // 1.
         f.mean("c", "y", {-3});
       },
       {"QYNET_CONCAT", "QYNET_REDUCE_FULL"},
       nullptr},
      {"phase slices in order become space-to-depth",
       [](LayoutRules& f) { f.phases({{0, 0}, {0, 1}, {1, 0}, {1, 1}}); },
       {"QYNET_DEPTH2SPACE"},
       [](LayoutRules& f) {
         const depth2space_layer_param& d = f.record_of("y").depth2space_param;
         EXPECT_EQ(d.block_sizes[0], 2);
         EXPECT_EQ(d.is_inversed, 1);
         EXPECT_EQ(f.T("y")->in->ins[0], f.T("x"));
       }},
      {"phase slices out of order without a convolution stay",
       [](LayoutRules& f) { f.phases({{0, 0}, {1, 0}, {0, 1}, {1, 1}}); },
       {"QYNET_CONCAT", "QYNET_STRIDESLICE", "QYNET_STRIDESLICE", "QYNET_STRIDESLICE",
        "QYNET_STRIDESLICE"},
       nullptr},
      // Concat block k holds phase idx[k]: the convolution's weights follow
      // the phases, also for an order that is not its own inverse.
      {"phases in the order (0,2,1,3) before a convolution",
       [](LayoutRules& f) {
         // This order swaps two blocks and is its own inverse, so it would pass even if the
         // weights were permuted in the wrong direction. The next case tells the directions apart.
         f.phases({{0, 0}, {1, 0}, {0, 1}, {1, 1}});
         f.conv_after("y", "z");
       },
       {"QYNET_CONV", "QYNET_DEPTH2SPACE"},
       nullptr},
      {"phases in the order (1,2,0,3) before a convolution",
       [](LayoutRules& f) {
         // By 2 * h + w the blocks hold phases 1, 2, 0, 3, while the inverse order is 2, 0, 1, 3.
         // Phase 0 sits in block 2, so its weights are those of input channels 4 and 5.
         f.phases({{0, 1}, {1, 0}, {0, 0}, {1, 1}});
         f.conv_after("y", "z");
       },
       {"QYNET_CONV", "QYNET_DEPTH2SPACE"},
       nullptr},
      {"a channels-first transpose in front of space-to-depth is absorbed",
       [](LayoutRules& f) {
         f.input("x", {1, 4, 6, 2});
         // x has its channels last and t is {1, 2, 4, 6}. Space-to-depth can read x directly once
         // in_is_nchw is cleared, which the check below expects.
         f.transpose("x", "t", {0, 3, 1, 2});
         f.L(QYNET_DEPTH2SPACE, {"t"}, {"y"}, [](layer_param& p) {
           depth2space_layer_param& d = p.layer_param_u.depth2space_param;
           d.block_sizes[0] = d.block_sizes[1] = 2;
           d.in_is_nchw = d.is_inversed = d.out_is_nchw = 1;
         });
       },
       {"QYNET_DEPTH2SPACE"},
       [](LayoutRules& f) { EXPECT_EQ(f.record_of("y").depth2space_param.in_is_nchw, 0); }},
      {"three phases of four stay",
       [](LayoutRules& f) {
         f.input("x", {1, 2, 4, 6});
         f.slice("x", "a", {0, 0, 0, 0}, {1, 2, 4, 6}, {1, 1, 2, 2});
         f.slice("x", "b", {0, 0, 0, 1}, {1, 2, 4, 6}, {1, 1, 2, 2});
         f.slice("x", "c", {0, 0, 1, 0}, {1, 2, 4, 6}, {1, 1, 2, 2});
         // Phase (1, 1) is absent, so the result has 6 channels, where a full space-to-depth of x
         // would have 8.
         f.concat({"a", "b", "c"}, "y", 1);
       },
       {"QYNET_CONCAT", "QYNET_STRIDESLICE", "QYNET_STRIDESLICE", "QYNET_STRIDESLICE"},
       nullptr},
  };
  run_rule_cases(cases);
}

// A chip without a transpose layer (the QY5180) cannot take the transpose
// the move puts on the broadcast's other operand: the compile ends with one
// line naming that layer, the missing kind and the chip that has it.
void move_a_transpose_on_the_qy5180() {
  // The death test matches what the child process writes to stderr, so the log has to go there.
  FLAGS_logtostderr = true;
  qylog::set_v(0);
  new TPUInfo("QY5180");
  auto net = std::make_unique<NetGraph>();
  Graph* g = net->get_basic_graph();
  auto neuron = [g](const char* name, std::vector<int> shape) {
    return g->add_tensor(name, rule_tensor(QYNET_NEURON, DTYPE_FP32, shape));
  };
  GraphEdge* x = neuron("x", {1, 8, 4, 4});
  GraphEdge* t = neuron("t", {1, 4, 4, 8});
  // v is a neuron, not a coefficient, so moving the transpose requires a new layer to turn {1, 1,
  // 1, 8} into {1, 8, 1, 1}. That added layer is the one the message names v@pre_transed.
  GraphEdge* v = neuron("v", {1, 1, 1, 8});
  GraphEdge* y = neuron("y", {1, 4, 4, 8});
  layer_param tp(QYNET_TRANSPOSE);
  const int order[4] = {0, 2, 3, 1};
  std::copy(order, order + 4, tp.layer_param_u.transpose_param.order);
  GraphNode* trans = g->add_layer(tp, {x}, {t});
  layer_param bp(QYNET_BROADCAST_BINARY);
  bp.layer_param_u.eltwise_binary_param.binary_op = 4;
  g->add_layer(bp, {t, v}, {y});
  // The rule is called directly on the one transpose, without the other rewrites. The test expects
  // the process to end inside this call.
  qy_filter_transpose_with_broadcast_binary(g, trans);
}

TEST(LayoutRulesDeath, AMovedTransposeOnAChipWithoutOneNamesTheLayerAndTheFix) {
  // EXPECT_EXIT runs the function in a child process, so its chip choice and log flags do not
  // reach other tests. Layer ids are matched as any number, while the closing \n$ demands that
  // nothing is printed after the message.
  EXPECT_EXIT(move_a_transpose_on_the_qy5180(), ::testing::ExitedWithCode(255),
              "\\] trans_layer->shape_infer\\(\\)\n.*\\] ASSERT info: layer_id=[0-9]+ "
              "type=QYNET_TRANSPOSE name=v@pre_transed \\(made by moving layer_id=[0-9]+ "
              "type=QYNET_TRANSPOSE name=t behind a broadcast\\) cannot infer its output shape: "
              "the QY5180 has no QYNET_TRANSPOSE layer; compile for the QY7104X "
              "\\(--target=QY7104X\\)\n$");
}

// A dynamic graph keeps its transposes: the reshape would fix the shape.
TEST(LayoutRulesTables, OrderKeepingTransposeStaysInADynamicGraph) {
  LayoutRules f;
  // A plain TEST does not run the fixture's hooks, so SetUp and TearDown are called by hand. The
  // checks are EXPECT_ rather than ASSERT_, since a failing ASSERT_ would return before TearDown.
  f.SetUp();
  f.input("x", {2, 1, 3});
  GraphNode* t = f.transpose("x", "y", {0, 2, 1});
  f.g->set_dynamic(true);
  EXPECT_FALSE(qy_filter_transpose_to_reshape(f.g, t));
  EXPECT_TRUE(t->is(QYNET_TRANSPOSE));
  f.g->set_dynamic(false);
  // Same node and same shapes, with just the dynamic flag cleared, so the refusal above came from
  // the flag. The rule changes the node in place, and t stays valid for the check that follows.
  EXPECT_TRUE(qy_filter_transpose_to_reshape(f.g, t));
  EXPECT_TRUE(t->is(QYNET_RESHAPE));
  f.TearDown();
}

}  // namespace
