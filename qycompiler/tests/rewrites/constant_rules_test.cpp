// The rewrite rules that remove constant holders and identity layers and
// simplify arithmetic with constants, on small graphs of the chip's layer
// classes; numpy evaluates every graph before and after the rewrite.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "binary_op_codes.h"
#include "rule_graph_fixture.h"

using namespace qycompiler;
using namespace qytest;

namespace {

// Builds small graphs, lets the rewrite rules work on them and checks which layers remain. The
// table tests collect cases and hand them to run_rule_cases; a case holds a name, a function that
// builds the graph, the layer types expected afterwards in alphabetical order with repeats, and an
// optional check on the result. The later tests call a single rule directly on layers whose tensor
// types are set by hand, then inspect the rewritten layer and its links. Where a rule must refuse,
// they compare the graph's signature before and after, so that a partial change is noticed as
// well.
class ConstantRules : public RuleGraphTest {
 public:
  // With inv set to 1 the constant becomes the left operand: BINARY_SUB with b = 5 computes 5-x
  // instead of x-5.
  GraphNode* cb(const std::string& in, const std::string& out, int op, float b, int inv = 0) {
    return L(QYNET_CONST_BINARY, {in}, {out}, [=](layer_param& p) {
      p.layer_param_u.const_binary_param.binary_op = op;
      p.layer_param_u.const_binary_param.b_value = b;
      p.layer_param_u.const_binary_param.inversed = inv;
    });
  }
  // The operation is stored through the elementwise record for broadcast layers too. Both records
  // have the same struct type, and they need to share storage for a broadcast layer to see the
  // value.
  GraphNode* binary(layer_type type, const std::string& a, const std::string& b,
                    const std::string& out, int op) {
    return L(type, {a, b}, {out},
             [=](layer_param& p) { p.layer_param_u.eltwise_binary_param.binary_op = op; });
  }
  GraphNode* relu(const std::string& in, const std::string& out) {
    return L(QYNET_RELU, {in}, {out});
  }
  // Serves as the last reader in many cases. It makes the tensor before it an inner one that a
  // rule may drop, whereas a net output has to keep its name.
  GraphNode* active(const std::string& in, const std::string& out) {
    return L(QYNET_ACTIVE, {in}, {out},
             [](layer_param& p) { p.layer_param_u.active_param.active_type = 3; });
  }
  // The whole vector is copied without a bound, so it must not be longer than the record's array.
  // It may be longer than the tensor's rank.
  GraphNode* transpose(const std::string& in, const std::string& out, std::vector<int> order) {
    return L(QYNET_TRANSPOSE, {in}, {out}, [=](layer_param& p) {
      std::copy(order.begin(), order.end(), p.layer_param_u.transpose_param.order);
    });
  }
  // A 0 in the shape keeps the input's dimension at that position and a -1 is worked out from the
  // element count, so for an input of [2,5] both [2,0] and [2,-1] mean [2,5].
  GraphNode* reshape(const std::string& in, const std::string& out, std::vector<int> shape) {
    return L(QYNET_RESHAPE, {in}, {out}, [=](layer_param& p) {
      p.layer_param_u.reshape_param.new_shape_size = static_cast<int>(shape.size());
      std::copy(shape.begin(), shape.end(), p.layer_param_u.reshape_param.new_shape);
      p.layer_param_u.reshape_param.reserved = -1;
    });
  }
  // Returns a reference into the producing layer, so the tensor must have a producer and the
  // reference must not outlive that layer.
  const layer_param& producer_param(const std::string& t) const { return T(t)->in->param; }
};

using Case = RuleCase<ConstantRules>;
using strings = std::vector<std::string>;

// ---- identity layers

// x -> RELU -> RESHAPE(t0) -> RESHAPE(t1) ... -> ACTIVE; the i-th reshape
// writes "y<i>".
std::function<void(ConstantRules&)> reshapes(std::vector<int> in,
                                             std::vector<std::vector<int>> targets) {
  // The arguments are captured by value because the returned function runs later, after this call
  // has ended.
  return [in, targets](ConstantRules& f) {
    f.input("x", in);
    f.relu("x", "r");
    std::string t = "r";
    for (size_t i = 0; i < targets.size(); ++i) {
      const std::string out = "y" + std::to_string(i);
      f.reshape(t, out, targets[i]);
      // The next reshape reads the one just added, so the targets form a chain and not a set of
      // branches.
      t = out;
    }
    // Even the last reshape is followed by a reader, so it can vanish completely and need not stay
    // to provide a net output.
    f.active(t, "z");
  };
}

TEST(ConstantRulesTables, IdentityTransposesReshapesAndSqueezesVanish) {
  const std::vector<Case> cases = {
      {"identity transpose at a net output",
       [](ConstantRules& f) {
         f.input("x", {2, 3, 4, 5});
         f.relu("x", "r");
         // Only the first four entries count for a tensor of rank four; the sevens behind them
         // must not keep the order from being recognised as the identity. The relu then writes the
         // net output "y" itself.
         f.transpose("r", "y", {0, 1, 2, 3, 7, 7, 7, 7});
       },
       {"QYNET_RELU"},
       [](ConstantRules& f) { EXPECT_TRUE(f.T("y")->in->is(QYNET_RELU)); }},
      {"two transposes composing to the identity",
       [](ConstantRules& f) {
         f.input("x", {2, 3, 4, 5});
         f.relu("x", "r");
         // This order turns [2,3,4,5] into [2,4,5,3]. The next one picks dimensions 0, 3, 1 and 2
         // of that, which gives [2,3,4,5] again.
         f.transpose("r", "t", {0, 2, 3, 1});
         f.transpose("t", "y", {0, 3, 1, 2});
       },
       {"QYNET_RELU"},
       nullptr},
      {"two equal transposes merge",
       [](ConstantRules& f) {
         f.input("x", {2, 3, 4, 5});
         f.relu("x", "r");
         f.transpose("r", "t", {0, 2, 3, 1});
         f.transpose("t", "y", {0, 2, 3, 1});
       },
       {"QYNET_RELU", "QYNET_TRANSPOSE"},
       [](ConstantRules& f) {
         // The merged order is the first order indexed by the second: entries 0, 2, 3 and 1 of
         // {0,2,3,1} are 0, 3, 1 and 2.
         const int* o = f.producer_param("y").layer_param_u.transpose_param.order;
         EXPECT_EQ(std::vector<int>(o, o + 4), (std::vector<int>{0, 3, 1, 2}));
       }},
      {"a transpose whose input is read twice is not merged",
       [](ConstantRules& f) {
         f.input("x", {2, 3, 4, 5});
         f.relu("x", "r");
         f.transpose("r", "t", {0, 2, 3, 1});
         f.transpose("t", "y", {0, 3, 1, 2});
         f.active("t", "z");
       },
       // The pair cancels once the first transpose sinks below the
       // activation; the second keeps the net output "y" as an identity
       // layer, which becomes a reshape.
       {"QYNET_ACTIVE", "QYNET_RELU", "QYNET_RESHAPE", "QYNET_TRANSPOSE"},
       nullptr},
      {"reshape [2,5] to [2,0]",
       reshapes({2, 5}, {{2, 0}}),
       {"QYNET_ACTIVE", "QYNET_RELU"},
       nullptr},
      {"reshape [2,5] to [2,-1]",
       reshapes({2, 5}, {{2, -1}}),
       {"QYNET_ACTIVE", "QYNET_RELU"},
       nullptr},
      {"reshape [2,5] to [2,5]",
       reshapes({2, 5}, {{2, 5}}),
       {"QYNET_ACTIVE", "QYNET_RELU"},
       nullptr},
      {"reshape [2,5] to [5,2] stays",
       reshapes({2, 5}, {{5, 2}}),
       {"QYNET_ACTIVE", "QYNET_RELU", "QYNET_RESHAPE"},
       nullptr},
      {"reshape [16] then [4,-1]: the upper one goes",
       reshapes({2, 8}, {{16}, {4, -1}}),
       {"QYNET_ACTIVE", "QYNET_RELU", "QYNET_RESHAPE"},
       [](ConstantRules& f) { EXPECT_EQ(f.T("y1")->in->ins[0]->name, "r"); }},
      {"reshape [16] then [-1,4]: both stay",
       reshapes({2, 8}, {{16}, {-1, 4}}),
       {"QYNET_ACTIVE", "QYNET_RELU", "QYNET_RESHAPE", "QYNET_RESHAPE"},
       nullptr},
      {"squeeze restoring a reshape's input",
       [](ConstantRules& f) {
         f.input("x", {2, 3});
         f.relu("x", "r");
         // The reshape adds a trailing dimension of 1 and the squeeze on axis 2 removes it, so
         // [2,3] comes back and both layers can go. The surviving tensor is "s", which the
         // activation still reads by that name.
         f.reshape("r", "a", {2, 3, 1});
         f.L(QYNET_SQUEEZE_DIM, {"a"}, {"s"}, [](layer_param& p) {
           p.layer_param_u.squeeze_dim_param.axis_list[0] = 2;
           p.layer_param_u.squeeze_dim_param.axis_num = 1;
         });
         f.active("s", "z");
       },
       {"QYNET_ACTIVE", "QYNET_RELU"},
       [](ConstantRules& f) { EXPECT_EQ(f.T("z")->in->ins[0]->name, "s"); }},
      {"squeeze restoring a reshape's input at a net output",
       [](ConstantRules& f) {
         // These are the same shapes as in the case before, but nothing reads "s". It is now a net
         // output and must keep its name, so one layer stays to produce it from "r".
         f.input("x", {2, 3});
         f.relu("x", "r");
         f.reshape("r", "a", {2, 3, 1});
         f.L(QYNET_SQUEEZE_DIM, {"a"}, {"s"}, [](layer_param& p) {
           p.layer_param_u.squeeze_dim_param.axis_list[0] = 2;
           p.layer_param_u.squeeze_dim_param.axis_num = 1;
         });
       },
       // The identity left at the output is marked as the output layer.
       {"QYNET_OUTPUT", "QYNET_RELU"},
       [](ConstantRules& f) { EXPECT_EQ(f.T("s")->in->ins[0]->name, "r"); }},
      {"squeeze of a coefficient folds into it",
       [](ConstantRules& f) {
         f.input("x", {2, 4});
         // Squeezing axis 2 turns the shape [1,4,1] into [1,4] without moving a value. The
         // constant then has one value per column of "x", and the addition can become a bias
         // layer.
         f.coeff("c", {1, 4, 1}, {1, -2, 3, 0.5f});
         f.L(QYNET_SQUEEZE_DIM, {"c"}, {"cs"}, [](layer_param& p) {
           p.layer_param_u.squeeze_dim_param.axis_list[0] = 2;
           p.layer_param_u.squeeze_dim_param.axis_num = 1;
         });
         f.binary(QYNET_BROADCAST_BINARY, "x", "cs", "y", BINARY_ADD);
       },
       {"QYNET_BIASADD"},
       [](ConstantRules& f) { EXPECT_TRUE(f.T("cs")->is_coeff()); }},
  };
  run_rule_cases(cases);
}

TEST_F(ConstantRules, ShapeConstFeedingHostToDeviceBecomesACoefficient) {
  GraphEdge* s = shape_const("s", {2, 3});
  GraphNode* h2d = L(QYNET_HOST2DEVICE, {"s"}, {"h"});
  // The holder is fetched before the rule runs, because afterwards "s" has no producer to reach it
  // through.
  GraphNode* holder = s->in;
  EXPECT_TRUE(qy_filter_coeff(g, holder));
  EXPECT_EQ(T("s")->in, nullptr);
  EXPECT_TRUE(T("s")->is(QYNET_COEFF));
  // The reading layer is converted in place, so the pointer taken earlier still names it.
  EXPECT_TRUE(h2d->is(QYNET_COEFF2NEURON));
  EXPECT_EQ(T("s_in"), nullptr);
  // A second reader keeps the shape constant as it is.
  GraphEdge* s2 = shape_const("s2", {4});
  L(QYNET_HOST2DEVICE, {"s2"}, {"h2"});
  L(QYNET_HOST2DEVICE, {"s2"}, {"h3"});
  // Turning the tensor into a coefficient would change it for both readers, so the rule refuses
  // here.
  EXPECT_FALSE(qy_filter_coeff(g, s2->in));
  // Without a reader the holder goes with its tensors.
  GraphEdge* s3 = shape_const("s3", {4});
  // The rule removes the tensor along with its holder, so s3 must not be used after this call; the
  // check looks the name up instead.
  EXPECT_TRUE(qy_filter_coeff(g, s3->in));
  EXPECT_EQ(T("s3"), nullptr);
}

// ---- constant arithmetic

struct Op {
  // Becomes part of the case name. The digits in it have to match the constants 2 and 3 that the
  // loops below pass to the layers.
  const char* text;
  int op;
  int inv;
};

// Adding to, subtracting from or being subtracted from a constant always gives x or -x plus a
// constant, and one layer can express both. For example, 2-x followed by 3-(...) is 3-(2-x), which
// equals x+1.
TEST(ConstantRulesTables, AdditionChainsFoldToOneAffineConstant) {
  const Op pre[] = {{"x+2", BINARY_ADD, 0},
                    {"x-2", BINARY_SUB, 0},
                    {"2-x", BINARY_SUB, 1},
                    {"2+x", BINARY_ADD, 1}};
  const Op post[] = {{"+3", BINARY_ADD, 0}, {"-3", BINARY_SUB, 0}, {"3-", BINARY_SUB, 1}};
  std::vector<Case> cases;
  // A case keeps only a pointer to its name, so the strings must live as long as the cases do. The
  // list is also filled completely before the first c_str call, because a later push_back could
  // move the strings and leave the pointers dangling.
  static std::vector<std::string> names;
  // A static list survives a repeated run of the test, so without this the twelve names would pile
  // up.
  names.clear();
  for (const Op& p : pre) {
    for (const Op& q : post) names.push_back(std::string(p.text) + " then " + q.text);
  }
  // Steps through the names in step with the loops below, which therefore must nest in the same
  // order as the loops that filled the list.
  size_t k = 0;
  for (const Op& p : pre) {
    for (const Op& q : post) {
      cases.push_back(
          {names[k++].c_str(),
           [p, q](ConstantRules& f) {
             // The functions run only inside run_rule_cases, after these loops have ended, which
             // is why p and q are captured by value.
             f.input("x", {2, 3});
             f.cb("x", "a", p.op, 2.0f, p.inv);
             f.cb("a", "b", q.op, 3.0f, q.inv);
             f.active("b", "z");
           },
           {"QYNET_ACTIVE", "QYNET_CONST_BINARY"},
           [](ConstantRules& f) { EXPECT_EQ(f.T("z")->in->ins[0]->in->ins[0]->name, "x"); }});
    }
  }
  cases.push_back({"x-2 then 5-(...) is 7-x",
                   [](ConstantRules& f) {
                     f.input("x", {2, 3});
                     f.cb("x", "a", BINARY_SUB, 2.0f);
                     f.cb("a", "b", BINARY_SUB, 5.0f, 1);
                     f.active("b", "z");
                   },
                   {"QYNET_ACTIVE", "QYNET_CONST_BINARY"},
                   [](ConstantRules& f) {
                     const const_binary_layer_param& c =
                         f.T("z")->in->ins[0]->in->param.layer_param_u.const_binary_param;
                     // Expanding 5-(x-2) gives 5+2-x. The sign of x is negative, so the result has
                     // to be a subtraction with the constant on the left.
                     EXPECT_EQ(c.binary_op, BINARY_SUB);
                     EXPECT_EQ(c.b_value, 7.0f);
                     EXPECT_EQ(c.inversed, 1);
                   }});
  cases.push_back({"3-(2+x) is 1-x",
                   [](ConstantRules& f) {
                     f.input("x", {2, 3});
                     // The flag changes nothing for an addition, so 2+x must not be folded as if x
                     // were negated: 3-(2+x) is 1-x, not 1+x.
                     f.cb("x", "a", BINARY_ADD, 2.0f, 1);
                     f.cb("a", "b", BINARY_SUB, 3.0f, 1);
                     f.active("b", "z");
                   },
                   {"QYNET_ACTIVE", "QYNET_CONST_BINARY"},
                   [](ConstantRules& f) {
                     const const_binary_layer_param& c =
                         f.T("z")->in->ins[0]->in->param.layer_param_u.const_binary_param;
                     EXPECT_EQ(c.b_value, 1.0f);
                     EXPECT_EQ(c.inversed, 1);
                   }});
  run_rule_cases(cases);
}

TEST(ConstantRulesTables, MultiplicationsMaximaAndIdentities) {
  // Pairs ops[i] with values[i], so both lists need the same length. The i-th layer writes "c<i>",
  // the name by which the checks below find it.
  auto chain = [](std::vector<Op> ops, std::vector<float> values) {
    return [ops, values](ConstantRules& f) {
      f.input("x", {2, 3});
      f.relu("x", "r");
      std::string in = "r";
      for (size_t i = 0; i < ops.size(); ++i) {
        const std::string out = "c" + std::to_string(i);
        f.cb(in, out, ops[i].op, values[i], ops[i].inv);
        in = out;
      }
      f.active(in, "z");
    };
  };
  const Op mul{"*", BINARY_MUL, 0}, add{"+", BINARY_ADD, 0}, sub{"-", BINARY_SUB, 0},
      rsub{"r-", BINARY_SUB, 1}, max{"max", BINARY_MAX, 0}, min{"min", BINARY_MIN, 0},
      div{"/", BINARY_DIV, 0}, rdiv{"r/", BINARY_DIV, 1};
  // A chain of scales and offsets needs one multiplication and one addition at most. (x+2)*3+1
  // becomes 3x+7, (x-2)*3*5 becomes 15x-30 and (2-x)*3-1 becomes 5-3x.
  const strings two_cb = {"QYNET_ACTIVE", "QYNET_CONST_BINARY", "QYNET_CONST_BINARY", "QYNET_RELU"};
  const strings one_cb = {"QYNET_ACTIVE", "QYNET_CONST_BINARY", "QYNET_RELU"};
  // Bounds depend on their order. With crossed bounds min(max(x,2),1) is always 1, while the
  // swapped form max(min(x,1),2) is always 2, so that pair is left alone. A clipped relu fits only
  // when the lower bound is 0 and the upper one lies above it, which is why bounds of 6 and 1, or
  // of 0 and 0, keep both layers.
  const std::vector<Case> cases = {
      {"x*1 goes", chain({mul}, {1}), {"QYNET_ACTIVE", "QYNET_RELU"}, nullptr},
      {"x+0 goes", chain({add}, {0}), {"QYNET_ACTIVE", "QYNET_RELU"}, nullptr},
      {"0-x stays", chain({rsub}, {0}), one_cb, nullptr},
      {"x/4 is x*0.25", chain({div}, {4}), one_cb,
       [](ConstantRules& f) {
         // Dividing by 4 can be written as multiplying by its reciprocal because the constant is
         // the divisor. In 4/x the divisor is the input, so no such constant exists.
         const const_binary_layer_param& c = f.T("c0")->in->param.layer_param_u.const_binary_param;
         EXPECT_EQ(c.binary_op, BINARY_MUL);
         EXPECT_EQ(c.b_value, 0.25f);
       }},
      {"4/x stays a division", chain({rdiv}, {4}), one_cb, nullptr},
      {"(x*2)*3 is x*6", chain({mul, mul}, {2, 3}), one_cb, nullptr},
      {"(x+2)*3 then +1 folds", chain({add, mul, add}, {2, 3, 1}), two_cb, nullptr},
      {"(x-2)*3 then *5 folds", chain({sub, mul, mul}, {2, 3, 5}), two_cb, nullptr},
      {"(2-x)*3 then -1 folds", chain({rsub, mul, sub}, {2, 3, 1}), two_cb, nullptr},
      {"max(min(x,6),0) is a clipped relu",
       chain({min, max}, {6, 0}),
       {"QYNET_ACTIVE", "QYNET_RELU", "QYNET_RELU"},
       [](ConstantRules& f) {
         EXPECT_TRUE(f.T("c1")->in->is(QYNET_RELU));
         EXPECT_EQ(f.T("c1")->in->param.relu_upper_limit, 6.0f);
       }},
      {"max(min(x,6),1) stays", chain({min, max}, {6, 1}), two_cb, nullptr},
      {"max(min(x,0),0) stays", chain({min, max}, {0, 0}), two_cb, nullptr},
      {"max(max(x,1),3) is max(x,3)", chain({max, max}, {1, 3}), one_cb, nullptr},
      {"min(min(x,1),3) is min(x,1)", chain({min, min}, {1, 3}), one_cb, nullptr},
      {"min(max(x,2),1) with crossed bounds stays", chain({max, min}, {2, 1}), two_cb, nullptr},
      {"x*0 is a zero constant",
       chain({mul}, {0}),
       {"QYNET_ACTIVE", "QYNET_COEFF2NEURON"},
       [](ConstantRules& f) { EXPECT_NE(f.T("c0_coeff_in"), nullptr); }},
  };
  // The case x*0 also loses its relu: the zero constant no longer depends on "r", and a layer
  // whose output nobody reads is removed.
  run_rule_cases(cases);
}

TEST(ConstantRulesTables, WeightedSumsDivisionsAndBroadcasts) {
  auto scaled = [](ConstantRules& f, const std::string& in, const std::string& out, float w) {
    f.cb(in, out, BINARY_MUL, w);
  };
  const std::vector<Case> cases = {
      {"y=2a; y+y",
       [scaled](ConstantRules& f) {
         f.input("a", {2, 3});
         scaled(f, "a", "y", 2);
         // Both operands are the same tensor, so "y" is read twice by one layer. The scaling can
         // still be absorbed, since no other layer reads it.
         f.binary(QYNET_ELTWISE_BINARY, "y", "y", "s", BINARY_ADD);
         f.active("s", "z");
       },
       {"QYNET_ACTIVE", "QYNET_ELTWISE"},
       nullptr},
      {"2a-3b",
       [scaled](ConstantRules& f) {
         f.input("a", {2, 3});
         f.input("b", {2, 3});
         scaled(f, "a", "p", 2);
         scaled(f, "b", "q", 3);
         f.binary(QYNET_ELTWISE_BINARY, "p", "q", "s", BINARY_SUB);
         f.active("s", "z");
       },
       {"QYNET_ACTIVE", "QYNET_ELTWISE"},
       [](ConstantRules& f) {
         // The subtraction turns into a sum by negating the second weight, and the weights follow
         // the order of the operands.
         const float* w = f.T("s")->in->param.layer_param_u.eltwise_param.bottom_coeff;
         EXPECT_EQ(std::vector<float>(w, w + 2), (std::vector<float>{2, -3}));
       }},
      {"division by a shared coefficient",
       [](ConstantRules& f) {
         f.input("x", {2, 4});
         f.coeff("c", {2, 4}, {1, 2, 4, 8, -1, -2, 0.5f, 3});
         f.binary(QYNET_ELTWISE_BINARY, "x", "c", "y", BINARY_DIV);
         // This second reader is the point of the case. Replacing the values of "c" by their
         // reciprocals would suit the division but spoil c-x, so the element 2 must not have
         // become 0.5.
         f.binary(QYNET_ELTWISE_BINARY, "c", "x", "w", BINARY_SUB);
         f.active("y", "z");
       },
       {"QYNET_ACTIVE", "QYNET_ELTWISE_BINARY", "QYNET_ELTWISE_BINARY"},
       [](ConstantRules& f) { EXPECT_EQ(f.T("c")->param.host_mem.float_data()[1], 2.0f); }},
      {"x+5 with a one-element constant",
       [](ConstantRules& f) {
         f.input("x", {2, 3});
         f.coeff("k", {1}, {5});
         // One element applies to the whole input, so the operand can move into the layer's own
         // constant and "k" is no longer needed.
         f.binary(QYNET_BROADCAST_BINARY, "x", "k", "y", BINARY_ADD);
         f.active("y", "z");
       },
       {"QYNET_ACTIVE", "QYNET_CONST_BINARY"},
       nullptr},
      {"5-x with a one-element constant",
       [](ConstantRules& f) {
         f.input("x", {2, 3});
         f.coeff("k", {1}, {5});
         // The constant is the first operand here, and subtraction does not commute, so the
         // position has to survive as the inversed flag.
         f.binary(QYNET_BROADCAST_BINARY, "k", "x", "y", BINARY_SUB);
         f.active("y", "z");
       },
       {"QYNET_ACTIVE", "QYNET_CONST_BINARY"},
       [](ConstantRules& f) {
         EXPECT_EQ(f.T("y")->in->param.layer_param_u.const_binary_param.inversed, 1);
       }},
      {"channel bias and scale, then *2 and +1 fold into them",
       [](ConstantRules& f) {
         f.input("x", {2, 3, 2, 2});
         f.coeff("s", {1, 3, 1, 1}, {1, 2, 3});
         f.coeff("b", {1, 3, 1, 1}, {-1, 0, 1});
         f.binary(QYNET_BROADCAST_BINARY, "x", "s", "m", BINARY_MUL);
         // The factor goes into the channel scales, {1,2,3} becoming {2,4,6}, and the later +1
         // goes into the bias, {-1,0,1} becoming {0,1,2}. Two layers then do the work of four.
         f.cb("m", "m2", BINARY_MUL, 2);
         f.binary(QYNET_BROADCAST_BINARY, "m2", "b", "a", BINARY_ADD);
         f.cb("a", "a2", BINARY_ADD, 1);
         f.active("a2", "z");
       },
       {"QYNET_ACTIVE", "QYNET_BIASADD", "QYNET_SCALE"},
       nullptr},
      {"the maximum of a pair",
       [](ConstantRules& f) {
         f.input("a", {2, 3});
         f.input("b", {2, 3});
         // With exactly two inputs the maximum can be expressed by the two-operand layer, which is
         // what the check expects.
         f.L(QYNET_ELTWISE, {"a", "b"}, {"m"},
             [](layer_param& p) { p.layer_param_u.eltwise_param.op_code = 2; });
       },
       {"QYNET_ELTWISE_BINARY"},
       [](ConstantRules& f) {
         EXPECT_EQ(f.T("m")->in->param.layer_param_u.eltwise_binary_param.binary_op, BINARY_MAX);
       }},
      {"constant operands are computed",
       [](ConstantRules& f) {
         f.input("x", {2, 3});
         f.coeff("c", {2, 3}, {1, 2, 3, 4, 5, 6});
         // Both inputs of this product are known, so "k" is computed as {3,6,9,12,15,18} and
         // stored as a new coefficient. After that nothing reads "c" and it goes.
         f.cb("c", "k", BINARY_MUL, 3);
         f.binary(QYNET_ELTWISE_BINARY, "x", "k", "y", BINARY_ADD);
       },
       {"QYNET_COEFF2NEURON", "QYNET_ELTWISE_BINARY"},
       [](ConstantRules& f) {
         EXPECT_EQ(f.T("c"), nullptr);
         EXPECT_TRUE(f.T("k_coeff_in")->is_coeff());
       }},
  };
  run_rule_cases(cases);
}

}  // namespace

namespace {

// Makes a one-dimensional coefficient whose length comes from the value list, with the values in
// place before the tensor joins the graph.
GraphEdge* int_coeff(Graph* g, const std::string& name, std::vector<int32_t> v) {
  tensor_param p = rule_tensor(QYNET_COEFF, DTYPE_INT32, {static_cast<int>(v.size())});
  p.host_mem.assign_vector(v);
  return g->add_tensor(name, p);
}

// An 8-bit multiplier moves into the next constant operation as its
// integer scale; the multiplication goes.
TEST_F(ConstantRules, IntegerMultiplierBecomesTheNextScale) {
  input("x", {2, 3}, DTYPE_INT8);
  GraphNode* mul = uninferred(QYNET_CONST_BINARY, {"x"}, {"m"}, [](layer_param& p) {
    p.layer_param_u.const_binary_param.binary_op = BINARY_MUL;
    p.layer_param_u.const_binary_param.b_value = 3.0f;
  });
  // The product needs the wider type: 127*3 is 381, which does not fit in 8 bits. The type is set
  // by hand because the rule looks at the tensors as they are.
  T("m")->param = rule_tensor(QYNET_NEURON, DTYPE_INT16, {2, 3});
  GraphNode* add = uninferred(QYNET_CONST_BINARY, {"m"}, {"y"}, [](layer_param& p) {
    p.layer_param_u.const_binary_param.binary_op = BINARY_ADD;
    p.layer_param_u.const_binary_param.b_value = 1.0f;
  });
  EXPECT_TRUE(qy_filter_const_binary(g, mul));
  EXPECT_EQ(add->ins[0]->name, "x");
  // The addition now computes x*3+1 directly from "x", with the factor kept as an integer scale on
  // its first input.
  EXPECT_EQ(add->param.layer_param_u.const_binary_param.bottom_scale[0], 3);
  EXPECT_EQ(check_links(*g), "");
}

// A 16-bit constant multiplication feeding a multiply-and-shift becomes one
// broadcast multiplication with both scales and the shift.
TEST_F(ConstantRules, ConstantScaleAndShiftMergeIntoABroadcastMultiplication) {
  input("x", {2, 3}, DTYPE_INT16);
  GraphNode* c = uninferred(QYNET_CONST_BINARY, {"x"}, {"c"}, [](layer_param& p) {
    p.layer_param_u.const_binary_param.binary_op = BINARY_MUL;
    p.layer_param_u.const_binary_param.b_value = 3.0f;
    // The integer scales are what the merged layer must take over, one for each operand.
    p.layer_param_u.const_binary_param.bottom_scale[0] = 3;
    p.layer_param_u.const_binary_param.bottom_scale[1] = 1;
  });
  T("c")->param = rule_tensor(QYNET_NEURON, DTYPE_INT16, {2, 3});
  GraphNode* s = uninferred(QYNET_BINARY_SHIFT, {"c"}, {"s"}, [](layer_param& p) {
    p.layer_param_u.binary_shift_param.binary_op = BINARY_MUL;
    p.layer_param_u.binary_shift_param.rshift_num = 2;
    p.layer_param_u.binary_shift_param.b_is_const = 1;
    p.layer_param_u.binary_shift_param.b_is_coeff = 1;
  });
  // Gives "s" a reader, so it is an inner tensor of the graph.
  uninferred(QYNET_RELU, {"s"}, {"z"});
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(qy_filte_merge_constbinary_binaryshift_to_broadcastbinary(g, s));
  // The shift layer is rewritten in place and reads "x" directly, so the pointer s stays usable
  // while the separate multiplication drops out of the path.
  EXPECT_TRUE(s->is(QYNET_BROADCAST_BINARY));
  EXPECT_EQ(s->ins[0]->name, "x");
  const eltwise_binary_layer_param& e = s->param.layer_param_u.broadcast_binary_param;
  EXPECT_EQ(e.binary_op, BINARY_MUL);
  EXPECT_EQ(e.b_is_coeff, 1);
  EXPECT_EQ(e.bottom_scale[0], 3);
  EXPECT_EQ(e.bottom_scale[1], 1);
  // The shift by 2 moves to the first entry; the second entry stays 0 because there was no further
  // shift to carry over.
  EXPECT_EQ(e.rshift_num[0], 2);
  EXPECT_EQ(e.rshift_num[1], 0);
  EXPECT_EQ(check_links(*g), "");
}

// Nine weights do not fit the weighted sum's record.
TEST_F(ConstantRules, WeightedSumOfNineIsLeftAlone) {
  std::vector<std::string> ins;
  for (int i = 0; i < 8; ++i) {
    ins.push_back("x" + std::to_string(i));
    input(ins.back(), {2, 3});
  }
  uninferred(QYNET_ELTWISE, ins, {"s"}, [](layer_param& p) {
    p.layer_param_u.eltwise_param.op_code = 1;
    // Fills eight weights, one for each input, so the sum is already full before "b2" is offered
    // as the ninth.
    std::fill(p.layer_param_u.eltwise_param.bottom_coeff,
              p.layer_param_u.eltwise_param.bottom_coeff + 8, 1.0f);
  });
  input("b", {2, 3});
  cb("b", "b2", BINARY_MUL, 2);
  GraphNode* sum = uninferred(QYNET_ELTWISE_BINARY, {"s", "b2"}, {"y"}, [](layer_param& p) {
    p.layer_param_u.eltwise_binary_param.binary_op = BINARY_ADD;
  });
  // The rule has to find out that the weights do not fit before it touches anything. An unchanged
  // signature shows that a refusal leaves no half-merged graph behind.
  const std::string before = graph_signature(*g);
  EXPECT_FALSE(qy_filter_eltwise_add(g, sum));
  EXPECT_EQ(graph_signature(*g), before);
}

// An 8-bit sum of scaled operands keeps its layers: the 8-bit weighted sum
// reads each coefficient's word as an integer multiplier with its input's
// shift, so float weights (3.0 read as 1077936128) and the dropped shifts
// and scales of the operands would compute other values. Float sums merge.
TEST_F(ConstantRules, EightBitScaledSumsAreNotMergedIntoAWeightedSum) {
  struct Form {
    const char* what;
    DATA_TYPE_T dtype;
    // Also the value that the rule must return for this type.
    bool merged;
  };
  const Form forms[] = {{"int8", DTYPE_INT8, false},
                        {"uint8", DTYPE_UINT8, false},
                        {"fp16", DTYPE_FP16, true},
                        {"fp32", DTYPE_FP32, true}};
  for (const Form& f : forms) {
    SCOPED_TRACE(f.what);
    // Each form reuses the same tensor names, so the graph of the previous one has to go first.
    g->clear();
    input("a", {2, 3}, f.dtype);
    input("b", {2, 3}, f.dtype);
    for (const char* n : {"p", "q"}) {
      const char* in = n[0] == 'p' ? "a" : "b";
      uninferred(QYNET_CONST_BINARY, {in}, {n}, [](layer_param& p) {
        p.layer_param_u.const_binary_param.binary_op = BINARY_MUL;
        p.layer_param_u.const_binary_param.b_value = 3.0f;
        // The shift is set for the float forms too, but the weights expected there are plain 3 and
        // -3, so it does not enter a merged float sum.
        p.layer_param_u.const_binary_param.rshift_num[0] = 1;
      });
      // The output type has to match the form being tested, since the type decides whether the
      // rule merges.
      T(n)->param = rule_tensor(QYNET_NEURON, f.dtype, {2, 3});
    }
    GraphNode* sum = uninferred(QYNET_ELTWISE_BINARY, {"p", "q"}, {"y"}, [](layer_param& p) {
      p.layer_param_u.eltwise_binary_param.binary_op = BINARY_SUB;
    });
    T("y")->param = rule_tensor(QYNET_NEURON, f.dtype, {2, 3});
    const std::string before = graph_signature(*g);
    EXPECT_EQ(qy_filter_eltwise_add(g, sum), f.merged);
    if (!f.merged) {
      EXPECT_EQ(graph_signature(*g), before);
      continue;
    }
    EXPECT_TRUE(sum->is(QYNET_ELTWISE));
    const float* w = sum->param.layer_param_u.eltwise_param.bottom_coeff;
    // The second weight is negative because the layer was a subtraction: 3a-3b.
    EXPECT_EQ(std::vector<float>(w, w + 2), (std::vector<float>{3, -3}));
    EXPECT_EQ(check_links(*g), "");
  }
}

// Integer division and remainder by zero, and INT_MIN / -1, between two
// constants: the folding never traps, whatever it leaves.
TEST_F(ConstantRules, IntegerConstantFoldingOfUndefinedQuotientsDoesNotTrap) {
  for (int op : {BINARY_DIV, BINARY_FLOOR_DIV, BINARY_FLOOR_MOD}) {
    SCOPED_TRACE(op);
    // Running the rules changes the graph, so each operation starts from a fresh fixture. Calling
    // the pair in this order leaves one SetUp open for the framework's own TearDown at the end.
    TearDown();
    SetUp();
    int_coeff(g, "a", {INT32_MIN, 7, 7});
    // The three pairs are INT32_MIN with -1, whose quotient 2147483648 exceeds the 32-bit range, 7
    // with 0, and 7 with -1 as an ordinary quotient of -7. The first two are undefined in C++ and
    // can stop the process on common processors.
    int_coeff(g, "b", {-1, 0, -1});
    GraphNode* l = uninferred(QYNET_ELTWISE_BINARY, {"a", "b"}, {"y"}, [op](layer_param& p) {
      p.layer_param_u.eltwise_binary_param.binary_op = op;
    });
    l->shape_infer();
    // No result is compared; the test passes when this call returns for all three operations.
    run_rules();
  }
}

}  // namespace
