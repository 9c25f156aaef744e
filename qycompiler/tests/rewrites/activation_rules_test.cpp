// Activation functions spelled as chains of primitive layers become the one
// layer the chips run; numpy evaluates every graph before and after, with
// each activation computed from its record.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "binary_op_codes.h"
#include "qycompiler_utils.h"
#include "rule_graph_fixture.h"

using namespace qycompiler;
using namespace qytest;

namespace {

// Takes the 32 bits of u as an IEEE 754 single; memcpy does it without the aliasing violation a
// pointer cast would bring. The hard-swish cases pass 0x3E2AAAAB, the single nearest to 1/6 (about
// 0.16666667), so the factor is fixed to the last bit and the near miss 0.1666 is clearly another
// number.
float bits(uint32_t u) {
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

// Helpers wire layers by tensor name, so the tensors a helper reads must be declared before it is
// called. They are public because the lambdas of the case tables call them from outside, through
// an ActiveRules reference.
class ActiveRules : public RuleGraphTest {
 public:
  // Coefficients are written from index 0 on and the rest of the array is left as the record had
  // it, so a caller can give just the leading ones. The list has to fit the array of the record.
  GraphNode* active(const std::string& in, const std::string& out, int type,
                    std::vector<float> coeffs = {}) {
    return L(QYNET_ACTIVE, {in}, {out}, [=](layer_param& p) {
      p.layer_param_u.active_param.active_type = type;
      for (size_t i = 0; i < coeffs.size(); ++i) p.layer_param_u.active_param.coeffs[i] = coeffs[i];
    });
  }
  // An upper of 0 gives the plain ReLU that prelu() needs for its positive part; hswish() passes
  // its clip value here.
  GraphNode* relu(const std::string& in, const std::string& out, float upper) {
    return L(QYNET_RELU, {in}, {out}, [=](layer_param& p) { p.relu_upper_limit = upper; });
  }
  // x * relu(x + 3, clip) * k, the product's other operand given. The sum
  // is written 3 + x: its `inversed` word lies where the new record keeps
  // its output scale, which must not inherit it.
  void hswish(const std::string& other, float clip, float k) {
    input("x", {2, 3, 4});
    cbin("x", "p", BINARY_ADD, 3.0f, 1);
    relu("p", "c", clip);
    // The clipped sum is operand 0 and the other factor operand 1. With other == "x" the net input
    // has two readers, the addition and this product.
    ebin("c", other, "m", BINARY_MUL);
    cbin("m", "y", BINARY_MUL, k);
  }
  // relu(x) + min(x, 0) * slope, the slope a constant or a tensor.
  void prelu(bool tensor_slope) {
    input("x", {2, 3, 4, 4});
    // One slope for each of the three channels of x, broadcast over batch, height and width.
    if (tensor_slope) input("k", {1, 3, 1, 1});
    relu("x", "r", 0.0f);
    // Keeps the negative part, as the ReLU above keeps the positive one, so one term of the final
    // sum is zero for any x. With slope 3, x = -2 gives 0 + (-2 * 3) = -6 and x = 2 gives 2 + 0 =
    // 2.
    cbin("x", "n", BINARY_MIN, 0.0f);
    L(QYNET_BINARY_SHIFT,
      tensor_slope ? std::vector<std::string>{"n", "k"} : std::vector<std::string>{"n"}, {"s"},
      [=](layer_param& p) {
        p.layer_param_u.binary_shift_param.binary_op = BINARY_MUL;
        // Has to agree with the input list above: 0 when "k" is the second input, 1 when the layer
        // has a single input and takes its factor from b_const_val.
        p.layer_param_u.binary_shift_param.b_is_const = tensor_slope ? 0 : 1;
        p.layer_param_u.binary_shift_param.b_const_val = 3;
      });
    // The shift's integer result type is not the float sum's; the sum
    // takes the ReLU's tensor description.
    GraphNode* add = uninferred(QYNET_ELTWISE_BINARY, {"r", "s"}, {"y"}, [](layer_param& p) {
      p.layer_param_u.eltwise_binary_param.binary_op = BINARY_ADD;
    });
    add->outs[0]->param = T("r")->param;
  }
  // x * tanh(softplus(x)).
  void mish(float beta, float threshold = 20.0f) {
    input("x", {2, 5});
    // beta goes to coeffs[0] and the threshold to coeffs[1]. Past the threshold soft-plus returns
    // x itself, which is why a low one changes the function: at x = 1 a threshold of 0.5 gives
    // tanh(1) = 0.762, where mish gives tanh(ln(1 + e)) = 0.865.
    active("x", "sp", ACTIVE_SOFT_PLUS, {beta, threshold});
    active("sp", "t", ACTIVE_TANH);
    ebin("t", "x", "y", BINARY_MUL);
  }
  // Begin and end axis are both 1, so a {2, 5} input is normalised over each row of five. The node
  // is returned so that a test can still change its record.
  GraphNode* softmax(const std::string& in, const std::string& out) {
    return L(QYNET_SOFTMAX, {in}, {out}, [](layer_param& p) {
      p.layer_param_u.softmax_param.begin_axis = 1;
      p.layer_param_u.softmax_param.end_axis = 1;
    });
  }
  // Goes from the tensor to its producer, so t must exist and must not be a net input. The record
  // has meaning only if that producer is a QYNET_ACTIVE layer, which the expected layer lists of
  // the callers ask for.
  const active_layer_param& active_of(const std::string& t) const {
    return T(t)->in->param.layer_param_u.active_param;
  }
};

using Case = RuleCase<ActiveRules>;

// A row holds a graph builder, the layer types expected after the rules ran, and a check of the
// result or nullptr. The type lists are in alphabetical order, not in graph order. Beside the
// chains that match stand near misses with one detail changed, which must keep their layers.
TEST(ActiveRulesTables, ChainsBecomeOneActivationLayer) {
  // The clip that does not match is merged into the addition by another rule.
  const std::vector<std::string> chain = {"QYNET_CONST_BINARY", "QYNET_CONST_BINARY",
                                          "QYNET_ELTWISE_BINARY"};
  const std::vector<Case> cases = {
      {"hard-swish",
       [](ActiveRules& f) { f.hswish("x", 6.0f, bits(0x3E2AAAAB)); },
       {"QYNET_ACTIVE"},
       [](ActiveRules& f) {
         const active_layer_param& a = f.active_of("y");
         EXPECT_EQ(a.active_type, ACTIVE_HSWISH);
         // All eight coefficients are compared, so a word left over in the unused five would show.
         // For x = 1 the chain gives 1 * min(1 + 3, 6) / 6 = 0.667.
         EXPECT_EQ(std::vector<float>(a.coeffs, a.coeffs + 8),
                   (std::vector<float>{3, 6, 6, 0, 0, 0, 0, 0}));
         EXPECT_EQ(a.input_scale_back2float, 0.0f);
         EXPECT_EQ(a.output_scale_back2float, 0.0f);
         // The activation reads the net input directly; the sum, the clip and the product between
         // them are gone.
         EXPECT_EQ(f.T("y")->in->ins[0]->name, "x");
         // The clip at 6 is part of the activation now. Left on the layer as a fused ReLU it would
         // also cut off the negative outputs hard-swish has between -3 and 0.
         EXPECT_EQ(f.T("y")->in->param.if_relu, 0);
       }},
      {"hard-swish with 0.1666", [](ActiveRules& f) { f.hswish("x", 6.0f, 0.1666f); }, chain,
       nullptr},
      {"hard-swish clipped at 6.5", [](ActiveRules& f) { f.hswish("x", 6.5f, bits(0x3E2AAAAB)); },
       chain, nullptr},
      {"hard-swish times another tensor",
       [](ActiveRules& f) {
         f.input("o", {2, 3, 4});
         f.hswish("o", 6.0f, bits(0x3E2AAAAB));
         // Gives x a second reader, as it has in a true hard-swish, so the foreign operand of the
         // product is what sets this graph apart and not the number of readers.
         f.relu("x", "z", 0.0f);
       },
       {"QYNET_CONST_BINARY", "QYNET_CONST_BINARY", "QYNET_ELTWISE_BINARY", "QYNET_RELU"},
       nullptr},
      // As a traced module hands it over: the product and the division
      // broadcasting. The clip joins the addition before the product turns
      // element-wise, so the chain stays three layers, computing the same.
      {"hard-swish with broadcasting binaries",
       [](ActiveRules& f) {
         f.input("x", {2, 3, 4});
         f.coeff("six", {1}, {6.0f});
         f.cbin("x", "p", BINARY_ADD, 3.0f);
         f.relu("p", "c", 6.0f);
         f.L(QYNET_BROADCAST_BINARY, {"x", "c"}, {"m"}, [](layer_param& p) {
           p.layer_param_u.broadcast_binary_param.binary_op = BINARY_MUL;
         });
         f.L(QYNET_BROADCAST_BINARY, {"m", "six"}, {"y"}, [](layer_param& p) {
           p.layer_param_u.broadcast_binary_param.binary_op = BINARY_DIV;
         });
       },
       chain,
       [](ActiveRules& f) {
         // x is read by the addition and by the product, in an order the check does not rely on;
         // the constant binary of the two is the addition.
         const GraphNode* add = f.T("x")->outs[0]->is(QYNET_CONST_BINARY) ? f.T("x")->outs[0]
                                                                         : f.T("x")->outs[1];
         EXPECT_EQ(add->param.if_relu, 1);
         EXPECT_EQ(add->param.relu_upper_limit, 6.0f);
       }},
      {"silu, sigmoid on input 1",

       [](ActiveRules& f) {
         f.input("x", {2, 6});
         f.active("x", "s", ACTIVE_SIGMOID, {0.5f, 0.25f});
         f.ebin("x", "s", "y", BINARY_MUL);
       },
       {"QYNET_ACTIVE"},
       [](ActiveRules& f) {
         EXPECT_EQ(f.active_of("y").active_type, ACTIVE_SILU);
         // The coefficients of the sigmoid must come along into the merged layer; 0.25 was its
         // second one.
         EXPECT_EQ(f.active_of("y").coeffs[1], 0.25f);
         EXPECT_EQ(f.T("s"), nullptr);
       }},
      {"silu, sigmoid on input 0",
       [](ActiveRules& f) {
         f.input("x", {2, 6});
         f.active("x", "s", ACTIVE_SIGMOID);
         // Same product with the operands swapped: the match must not depend on which input the
         // sigmoid feeds.
         f.ebin("s", "x", "y", BINARY_MUL);
       },
       {"QYNET_ACTIVE"},
       [](ActiveRules& f) { EXPECT_EQ(f.active_of("y").active_type, ACTIVE_SILU); }},
      {"silu with a third reader of x",
       [](ActiveRules& f) {
         f.input("x", {2, 6});
         f.active("x", "s", ACTIVE_SIGMOID);
         f.ebin("x", "s", "y", BINARY_MUL);
         // With this ReLU x has three readers instead of the two the pattern accounts for, and the
         // sigmoid and the product stay.
         f.relu("x", "z", 0.0f);
       },
       {"QYNET_ACTIVE", "QYNET_ELTWISE_BINARY", "QYNET_RELU"},
       nullptr},
      {"mish",
       [](ActiveRules& f) { f.mish(1.0f); },
       {"QYNET_ACTIVE"},
       [](ActiveRules& f) {
         EXPECT_EQ(f.active_of("y").active_type, ACTIVE_MISH);
         EXPECT_EQ(f.T("sp"), nullptr);
         EXPECT_EQ(f.T("t"), nullptr);
       }},
      {"soft-plus with beta 2",
       [](ActiveRules& f) { f.mish(2.0f); },
       {"QYNET_ACTIVE", "QYNET_ACTIVE", "QYNET_ELTWISE_BINARY"},
       nullptr},
      // x tanh(x) past the threshold, not mish
      {"soft-plus with threshold 0.5",
       [](ActiveRules& f) { f.mish(1.0f, 0.5f); },
       {"QYNET_ACTIVE", "QYNET_ACTIVE", "QYNET_ELTWISE_BINARY"},
       nullptr},
      {"log-softmax",
       [](ActiveRules& f) {
         f.input("x", {2, 5});
         f.softmax("x", "s");
         f.active("s", "y", ACTIVE_LN);
       },
       {"QYNET_SOFTMAX"},
       [](ActiveRules& f) { EXPECT_EQ(f.T("y")->in->param.layer_param_u.softmax_param.log, 1); }},
      {"softmax with a second reader",
       [](ActiveRules& f) {
         f.input("x", {2, 5});
         f.softmax("x", "s");
         f.active("s", "y", ACTIVE_LN);
         // z needs the plain probabilities. Were the softmax switched to logarithms for y, this
         // ReLU would read logarithms too.
         f.relu("s", "z", 0.0f);
       },
       {"QYNET_ACTIVE", "QYNET_RELU", "QYNET_SOFTMAX"},
       nullptr},
      {"prelu with a constant slope",
       [](ActiveRules& f) { f.prelu(false); },
       {"QYNET_PRELU"},
       [](ActiveRules& f) {
         const prelu_layer_param& p = f.T("y")->in->param.layer_param_u.prelu_param;
         EXPECT_EQ(p.channel_shared, 1);
         // The constant 3 of the shifted product moves into the record, so the layer keeps x as
         // its one input.
         EXPECT_EQ(p.shared_slope, 3.0f);
         EXPECT_EQ(f.T("y")->in->ins.size(), 1u);
       }},
      // A float trace multiplies the negative part by a float constant, not
      // by the 8-bit shifted product the pattern reads: left alone.
      {"prelu with a float constant slope",
       [](ActiveRules& f) {
         f.input("x", {2, 3, 4, 4});
         f.relu("x", "r", 0.0f);
         f.cbin("x", "n", BINARY_MIN, 0.0f);
         f.cbin("n", "s", BINARY_MUL, 0.25f);
         f.ebin("r", "s", "y", BINARY_ADD);
       },
       {"QYNET_CONST_BINARY", "QYNET_CONST_BINARY", "QYNET_ELTWISE_BINARY", "QYNET_RELU"},
       nullptr},
      {"prelu with a slope tensor",

       [](ActiveRules& f) { f.prelu(true); },
       {"QYNET_PRELU"},
       [](ActiveRules& f) {
         const GraphNode* l = f.T("y")->in;
         // Slopes per channel cannot sit in the single shared value; "k" stays in the graph as
         // input 1.
         EXPECT_EQ(l->param.layer_param_u.prelu_param.channel_shared, 0);
         ASSERT_EQ(l->ins.size(), 2u);
         EXPECT_EQ(l->ins[1]->name, "k");
       }},
  };
  run_rule_cases(cases);
}

TEST_F(ActiveRules, MishNeedsFloatInput) {
  mish(1.0f);
  // The type is changed after the graph was built, so the chain is the one that the table's mish
  // case rewrites and differs in the type of x alone. The filter is called directly on the
  // soft-plus, the head of the chain.
  T("x")->param.data_type = DTYPE_INT8;
  EXPECT_FALSE(qy_filter_active_mish(g, T("sp")->in));
}

TEST_F(ActiveRules, LogSoftmaxLeavesASoftmaxAlreadyLogarithmic) {
  input("x", {2, 5});
  // The softmax already returns logarithms, so the ln after it is a second logarithm. Folding it
  // in would lose that one, because the log flag can express just one.
  softmax("x", "s")->param.layer_param_u.softmax_param.log = 1;
  active("s", "y", ACTIVE_LN);
  EXPECT_FALSE(qy_filter_log_softmax(g, T("s")->in));
}

TEST(ActiveRulesTables, SoftmaxReadsEightBitDataWithItsScale) {
  const std::vector<Case> cases = {
      {"uint8 converted, scaled by 0.125",
       [](ActiveRules& f) {
         f.input("q", {2, 6}, DTYPE_UINT8);
         f.L(QYNET_DTYPE_CONVERT, {"q"}, {"d"}, [](layer_param& p) {
           p.layer_param_u.dtype_convert_param.dtype_i = DTYPE_UINT8;
           p.layer_param_u.dtype_convert_param.dtype_o = DTYPE_FP32;
         });
         // Conversion and scaling together mean value = q * 0.125, so a stored 8 stands for 1.0.
         // The softmax can take over that factor and read the bytes itself.
         f.cbin("d", "m", BINARY_MUL, 0.125f);
         f.softmax("m", "y");
       },
       {"QYNET_SOFTMAX"},
       [](ActiveRules& f) {
         const GraphNode* s = f.T("y")->in;
         EXPECT_EQ(s->param.layer_param_u.softmax_param.scale_val, 0.125f);
         // Reading "q" shows that both the conversion and the multiplication were bypassed.
         EXPECT_EQ(s->ins[0]->name, "q");
       }},
  };
  run_rule_cases(cases);
}

}  // namespace
