// Transposes and squeezes sunk towards the outputs, on small graphs of the
// chip's layer classes; numpy evaluates every graph before and after.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "optimizer/rewrites/reorder_helper.h"
#include "rule_graph_fixture.h"

using namespace qycompiler;
using namespace qytest;

namespace {

// Each helper adds one layer between tensors given by name and fills in the part of the parameter
// union that its type reads. Cases chain these names into a graph, and run_rule_cases takes the
// finished tables. The refusal test instead creates the fixture as a plain object and calls the
// sinking rule directly on one layer.
class ReorderRules : public RuleGraphTest {
 public:
  // The axes count in the dims of the input, and axis_num tells how many list entries are valid.
  // Axes {0, 2} on {1,3,1,5} leave {3,5}.
  GraphNode* squeeze(const std::string& in, const std::string& out, std::vector<int> axes) {
    return L(QYNET_SQUEEZE_DIM, {in}, {out}, [=](layer_param& p) {
      std::copy(axes.begin(), axes.end(), p.layer_param_u.squeeze_dim_param.axis_list);
      p.layer_param_u.squeeze_dim_param.axis_num = static_cast<int>(axes.size());
    });
  }
  // Inserts ndims dims of size 1 starting at axis: axis 0 with ndims 2 turns {3,5} into {1,1,3,5}.
  GraphNode* expand(const std::string& in, const std::string& out, int axis, int ndims) {
    return L(QYNET_EXPAND_DIM, {in}, {out}, [=](layer_param& p) {
      p.layer_param_u.expand_dim_param.axis = axis;
      p.layer_param_u.expand_dim_param.ndims = ndims;
    });
  }
  GraphNode* relu(const std::string& in, const std::string& out) {
    return L(QYNET_RELU, {in}, {out});
  }
  GraphNode* concat(std::vector<std::string> ins, const std::string& out, int axis) {
    return L(QYNET_CONCAT, ins, {out},
             [=](layer_param& p) { p.layer_param_u.concat_param.concat_axis = axis; });
  }
  GraphNode* add(const std::string& a, const std::string& b, const std::string& out) {
    return L(QYNET_BROADCAST_BINARY, {a, b}, {out},
             [](layer_param& p) { p.layer_param_u.eltwise_binary_param.binary_op = 0; });
  }
  // Amounts in the record: a paddings tensor would come from a shape
  // constant, which no reorder crosses.
  GraphNode* pad(const std::string& in, const std::string& out, std::vector<int32_t> amounts) {
    // The amounts are written flat, two per dim in dim order, so a rank-4 input needs eight of
    // them. The list {0,0, 1,2, 0,3, 2,1} grows {1,3,5,4} to {1,6,8,7}.
    return L(QYNET_PAD, {in}, {out}, [=](layer_param& p) {
      std::copy(amounts.begin(), amounts.end(), &p.layer_param_u.pad_param.paddings[0][0]);
    });
  }
  // Seeded values, so that a wrong re-lay of the data shows.
  GraphEdge* ramp(const std::string& name, std::vector<int> shape) {
    int n = 1;
    for (int d : shape) n *= d;
    std::vector<float> v(n);
    // The values start -5, 2, 4, 5, 1. As 7 and 11 share no factor, 11 neighbouring elements all
    // differ, and the sequence repeats only after that.
    for (int i = 0; i < n; ++i) v[i] = static_cast<float>((i * 7) % 11) - 5.0f;
    return coeff(name, shape, v);
  }
  // Tensors named as copies of a moved layer.
  int copies() const {
    int n = 0;
    // Each comparison adds 0 or 1. Tensors are counted here, so a copied layer contributes one for
    // each of its outputs that carries the mark.
    for (const auto& kv : g->get_tensors()) n += kv.second->name.find("@copy") != std::string::npos;
    return n;
  }
};

using Case = RuleCase<ReorderRules>;

// Each case gives a title, a builder, the layer types expected to remain and an optional check of
// the details. The type lists are in alphabetical order rather than graph order, with one entry
// per layer, so a type that remains twice is listed twice.
TEST(ReorderRulesTables, TransposePairsCancelAcrossTheLayersBetweenThem) {
  const std::vector<Case> cases = {
      {"mean over the last axis of the permuted data",
       [](ReorderRules& f) {
         f.input("x", {1, 16, 8, 8});
         f.transpose("x", "t", {0, 2, 3, 1});
         f.L(QYNET_REDUCE_FULL, {"t"}, {"m"}, [](layer_param& p) {
           reduce_full_layer_param& r = p.layer_param_u.reduce_full_param;
           // The reduced dim has to stay as size 1, because the transpose that follows permutes
           // four dims.
           r.keep_dims = 1;
           r.reduce_method = 0;
           r.axis_num = 1;
           r.axis_list[0] = 3;
         });
         f.transpose("m", "y", {0, 3, 1, 2});
       },
       {"QYNET_REDUCE_FULL"},
       [](ReorderRules& f) {
         ASSERT_NE(f.T("y"), nullptr);
         EXPECT_EQ(f.T("y")->in->ins[0], f.T("x"));
         // Dim i of the permuted tensor is dim order[i] of x. With the order {0,2,3,1}, axis 3 is
         // therefore dim 1 of x, and reducing {1,16,8,8} there gives {1,1,8,8}.
         EXPECT_EQ(f.record_of("y").reduce_full_param.axis_list[0], 1);
         EXPECT_EQ(f.shape_of("y"), (std::vector<int>{1, 1, 8, 8}));
         EXPECT_EQ(f.copies(), 0);
       }},
      {"relu",
       [](ReorderRules& f) {
         f.input("x", {1, 4, 3, 5});
         f.transpose("x", "t", {0, 2, 3, 1});
         f.relu("t", "r");
         f.transpose("r", "y", {0, 3, 1, 2});
       },
       {"QYNET_RELU"},
       [](ReorderRules& f) { EXPECT_EQ(f.T("y")->in->ins[0], f.T("x")); }},
      {"concat of two identical transposes, axis renumbered",
       [](ReorderRules& f) {
         f.input("a", {1, 4, 3, 5});
         f.input("b", {1, 2, 3, 5});
         f.transpose("a", "ta", {0, 2, 3, 1});
         f.transpose("b", "tb", {0, 2, 3, 1});
         // The inputs meet here as {1,3,5,4} and {1,3,5,2}. Both went through the same order, so
         // one renumbered axis fits both: axis 3 becomes 1, and 4 + 2 channels give the 6 checked
         // below.
         f.concat({"ta", "tb"}, "c", 3);
         f.transpose("c", "y", {0, 3, 1, 2});
       },
       {"QYNET_CONCAT"},
       [](ReorderRules& f) {
         EXPECT_EQ(f.record_of("y").concat_param.concat_axis, 1);
         EXPECT_EQ(f.shape_of("y"), (std::vector<int>{1, 6, 3, 5}));
       }},
      {"pad, pairs re-laid",
       [](ReorderRules& f) {
         f.input("x", {1, 4, 3, 5});
         f.transpose("x", "t", {0, 2, 3, 1});
         // The pairs have to travel with their dims. In the layout of x the last pair (2,1)
         // belongs to dim 1, (1,2) to dim 2 and (0,3) to dim 3, so {1,4,3,5} grows to {1,7,6,8}.
         f.pad("t", "p", {0, 0, 1, 2, 0, 3, 2, 1});
         f.transpose("p", "y", {0, 3, 1, 2});
       },
       {"QYNET_PAD"},
       [](ReorderRules& f) { EXPECT_EQ(f.shape_of("y"), (std::vector<int>{1, 7, 6, 8})); }},
      {"softmax over the last axis",
       [](ReorderRules& f) {
         f.input("x", {1, 16, 8, 8});
         f.transpose("x", "t", {0, 2, 3, 1});
         f.L(QYNET_SOFTMAX, {"t"}, {"s"}, [](layer_param& p) {
           p.layer_param_u.softmax_param.begin_axis = 3;
           p.layer_param_u.softmax_param.end_axis = 3;
           p.layer_param_u.softmax_param.scale_val = 1.0f;
         });
         f.transpose("s", "y", {0, 3, 1, 2});
       },
       {"QYNET_SOFTMAX"},
       [](ReorderRules& f) {
         const softmax_layer_param& s = f.record_of("y").softmax_param;
         EXPECT_EQ(s.begin_axis, 1);
         EXPECT_EQ(s.end_axis, 1);
         // The record carries the length of the softmax dim as well as its position. The low bits
         // must hold 16, the size of dim 1 of x, alongside bit 28.
         EXPECT_EQ(s.softmax_dim, (1 << 28) | 16);
       }},
      {"softmax over the last axis counted from the end",
       [](ReorderRules& f) {
         f.input("x", {1, 16, 4, 4});
         f.transpose("x", "t", {0, 2, 3, 1});
         f.L(QYNET_SOFTMAX, {"t"}, {"s"}, [](layer_param& p) {
           // A negative axis has to be resolved against the rank before it is looked up in the
           // order: -1 + 4 = 3, and order[3] = 1. Both ends of the axis range are given this way.
           p.layer_param_u.softmax_param.begin_axis = -1;
           p.layer_param_u.softmax_param.end_axis = -1;
           p.layer_param_u.softmax_param.scale_val = 1.0f;
         });
         f.transpose("s", "y", {0, 3, 1, 2});
       },
       {"QYNET_SOFTMAX"},
       [](ReorderRules& f) { EXPECT_EQ(f.record_of("y").softmax_param.begin_axis, 1); }},
      {"broadcast additions of rank-1 and rank-2 coefficients, data re-laid",
       [](ReorderRules& f) {
         f.input("x", {1, 16, 4, 4});
         f.ramp("k1", {16});
         f.ramp("k2", {4, 16});
         f.transpose("x", "t", {0, 2, 3, 1});
         // Coefficients align with the last dims of t, which is {1,4,4,16}: k2 spans its last two
         // dims, and k1 spans only the last.
         f.add("t", "k2", "a");
         f.L(QYNET_BROADCAST_BINARY, {"a", "k1"}, {"b"}, [](layer_param& p) {
           p.layer_param_u.eltwise_binary_param.binary_op = 4;  // maximum
         });
         f.transpose("b", "y", {0, 3, 1, 2});
       },
       {"QYNET_BROADCAST_BINARY", "QYNET_BROADCAST_BINARY"},
       [](ReorderRules& f) {
         EXPECT_EQ(f.shape_of("a"), (std::vector<int>{1, 16, 4, 4}));
         // A coefficient is first filled up with leading ones to rank 4 and then permuted by
         // (0,3,1,2). So {16} becomes {1,1,1,16} and then {1,16,1,1}, while {4,16} becomes
         // {1,1,4,16} and then {1,16,1,4}.
         EXPECT_EQ(f.shape_of("k1"), (std::vector<int>{1, 16, 1, 1}));
         EXPECT_EQ(f.shape_of("k2"), (std::vector<int>{1, 16, 1, 4}));
       }},
      {"a converted output read by an uncrossable layer and a net output",
       [](ReorderRules& f) {
         f.input("x", {1, 4, 3, 5});
         f.transpose("x", "t", {0, 2, 3, 1});
         f.relu("t", "r");
         f.L(QYNET_RESHAPE, {"r"}, {"z"}, [](layer_param& p) {
           p.layer_param_u.reshape_param.new_shape_size = 2;
           // 15 * 4 covers the 3 * 5 * 4 elements of r. A reshape keeps the element order, so it
           // gives the right result only on the permuted layout.
           p.layer_param_u.reshape_param.new_shape[0] = 15;
           p.layer_param_u.reshape_param.new_shape[1] = 4;
         });
         f.L(QYNET_ACTIVE, {"t"}, {"w"},
             [](layer_param& p) { p.layer_param_u.active_param.active_type = 0; });
       },
       {"QYNET_ACTIVE", "QYNET_RELU", "QYNET_RESHAPE", "QYNET_TRANSPOSE", "QYNET_TRANSPOSE"},
       [](ReorderRules& f) {
         // The ReLU and the activation now run on the layout of x, but the reshape and the net
         // output w still need the permuted one. Each of them gets its own transpose, and w stays
         // the name of the transposed result.
         EXPECT_EQ(f.copies(), 2);
         EXPECT_TRUE(f.T("w")->in->is(QYNET_TRANSPOSE));
         EXPECT_TRUE(f.T("z")->in->ins[0]->in->is(QYNET_TRANSPOSE));
       }},
  };
  run_rule_cases(cases);
}

TEST(ReorderRulesTables, SqueezesFoldOrCancelAgainstExpands) {
  const std::vector<Case> cases = {
      {"squeeze, relu, expand restoring the dims",
       [](ReorderRules& f) {
         f.input("x", {1, 1, 3, 5});
         f.squeeze("x", "s", {0, 1});
         f.relu("s", "r");
         f.expand("r", "y", 0, 2);
       },
       {"QYNET_RELU"},
       [](ReorderRules& f) { EXPECT_EQ(f.shape_of("y"), (std::vector<int>{1, 1, 3, 5})); }},
      {"an expand to other positions stays",
       [](ReorderRules& f) {
         f.input("x", {1, 1, 3, 5});
         f.squeeze("x", "s", {0, 1});
         // The squeezed {3,5} becomes {3,1,1,5} here, which differs from {1,1,3,5}, so the two
         // layers do not undo each other and both have to stay.
         f.expand("s", "y", 1, 2);
       },
       {"QYNET_EXPAND_DIM", "QYNET_SQUEEZE_DIM"},
       nullptr},
      {"broadcast coefficient of rank 1 between squeeze and expand",
       [](ReorderRules& f) {
         f.input("x", {1, 1, 3, 5});
         f.ramp("k", {5});
         f.squeeze("x", "s", {0, 1});
         // Once the squeeze has moved past this addition, it runs on the full rank-4 shape, and k
         // has to be reshaped from {5} to {1,1,1,5} to keep its alignment with the last dim.
         f.add("s", "k", "a");
         f.expand("a", "y", 0, 2);
       },
       {"QYNET_BROADCAST_BINARY"},
       [](ReorderRules& f) { EXPECT_EQ(f.shape_of("k"), (std::vector<int>{1, 1, 1, 5})); }},
      {"two squeezes fold into one",
       [](ReorderRules& f) {
         f.input("x", {1, 3, 1, 5});
         f.squeeze("x", "s", {0});
         // This axis counts in the already squeezed {3,1,5}, where dim 1 is dim 2 of x. Folding
         // must translate it before joining the lists, which gives {0, 2} and not {0, 1}.
         f.squeeze("s", "y", {1});
       },
       {"QYNET_SQUEEZE_DIM"},
       [](ReorderRules& f) {
         const squeeze_dim_layer_param& s = f.record_of("y").squeeze_dim_param;
         EXPECT_EQ(std::vector<int>(s.axis_list, s.axis_list + s.axis_num),
                   (std::vector<int>{0, 2}));
         EXPECT_EQ(f.T("y")->in->ins[0], f.T("x"));
       }},
      {"concat on the full shape, a copy for the net output",
       [](ReorderRules& f) {
         f.input("x", {1, 3, 1, 5});
         f.squeeze("x", "s", {0, 2});
         // Axis 1 of the squeezed {3,5} is dim 3 of x, because dims 1 and 3 are the ones kept. The
         // concat then works on {1,3,1,5} twice and yields {1,3,1,10}.
         f.concat({"s", "s"}, "y", 1);
       },
       {"QYNET_CONCAT", "QYNET_SQUEEZE_DIM"},
       [](ReorderRules& f) {
         // The net output y must keep its rank-2 shape, so a squeeze has to produce it after the
         // concat, and the concat is found one layer further up.
         EXPECT_TRUE(f.T("y")->in->is(QYNET_SQUEEZE_DIM));
         EXPECT_EQ(f.T("y")->in->ins[0]->in->param.layer_param_u.concat_param.concat_axis, 3);
       }},
      {"pad pairs written at the kept dims",
       [](ReorderRules& f) {
         f.input("x", {1, 3, 1, 5});
         f.squeeze("x", "s", {0, 2});
         // The pairs belong to the kept dims 1 and 3 of x. Written for the full shape they become
         // {0,0, 1,0, 0,0, 2,3}, with zeros at the squeezed dims.
         f.pad("s", "p", {1, 0, 2, 3});
         f.L(QYNET_EXPAND_DIM, {"p"}, {"e"}, [](layer_param& p) {
           p.layer_param_u.expand_dim_param.axis = 0;
           p.layer_param_u.expand_dim_param.ndims = 1;
         });
         // The lost dims come back in two steps, {4,10} to {1,4,10} to {1,4,1,10}. Neither expand
         // alone restores both, so the squeeze does not cancel and both expands remain in the list
         // above the checks.
         f.expand("e", "y", 2, 1);
       },
       {"QYNET_EXPAND_DIM", "QYNET_EXPAND_DIM", "QYNET_PAD", "QYNET_SQUEEZE_DIM"},
       [](ReorderRules& f) {
         const pad_layer_param& p = f.T("p")->in->param.layer_param_u.pad_param;
         EXPECT_EQ(std::vector<int>(&p.paddings[0][0], &p.paddings[0][0] + 8),
                   (std::vector<int>{0, 0, 1, 0, 0, 0, 2, 3}));
         EXPECT_EQ(f.shape_of("y"), (std::vector<int>{1, 4, 1, 10}));
       }},
  };
  run_rule_cases(cases);
}

// Runs that cannot move the base layer leave the graph as it was.
TEST(ReorderRulesTables, RunsThatCannotMoveChangeNothing) {
  struct Refusal {
    const char* what;
    std::function<GraphNode*(ReorderRules&)> build;  // returns the base layer
  };
  const std::vector<Refusal> cases = {
      {"the transpose is the net output",
       [](ReorderRules& f) {
         f.input("x", {1, 4, 3, 5});
         return f.transpose("x", "y", {0, 2, 3, 1});
       }},
      {"its only reader cannot be crossed",
       [](ReorderRules& f) {
         f.input("x", {1, 4, 3, 5});
         // The builder returns this transpose, not the last layer added, because the rule is
         // started on the layer that would have to move.
         GraphNode* t = f.transpose("x", "t", {0, 2, 3, 1});
         f.L(QYNET_RESHAPE, {"t"}, {"y"}, [](layer_param& p) {
           p.layer_param_u.reshape_param.new_shape_size = 1;
           p.layer_param_u.reshape_param.new_shape[0] = 60;
         });
         return t;
       }},
      {"its reader also reads a net input",
       [](ReorderRules& f) {
         f.input("x", {1, 4, 3, 5});
         f.input("v", {1, 3, 5, 4});
         GraphNode* t = f.transpose("x", "t", {0, 2, 3, 1});
         // The other operand v is a net input already in the permuted layout. It has no transpose
         // to cancel and no constant data that could be re-laid, so moving t past the addition is
         // refused.
         f.ebin("t", "v", "y", 0);
         return t;
       }},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.what);
    // The table test is not tied to the fixture class, so every case makes its own object and
    // calls SetUp and TearDown by hand. This also gives each case a graph of its own.
    ReorderRules f;
    f.SetUp();
    GraphNode* base = c.build(f);
    // The return value alone would not reveal edits made before the rule gave up, so the graph is
    // described before the call and compared afterwards.
    const std::string before = graph_signature(*f.g);
    EXPECT_FALSE(qy_filter_transpose_move_down(f.g, base));
    EXPECT_EQ(graph_signature(*f.g), before);
    f.TearDown();
  }
}

}  // namespace
