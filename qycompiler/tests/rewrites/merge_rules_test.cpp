// The rules that merge a bias addition, PReLU, requantisation, ReLU or
// multiply-shift into the layer before it, run through the rule engine on
// small graphs whose layer classes answer the merge questions per type.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "graph_pass_fixture.h"
#include "optimizer/rewrites/inner_filters.h"

using namespace qycompiler;
using namespace qytest;

namespace {

// One object answers for every layer type, so what a producer accepts is decided by sets of types
// that a test fills in before it runs the rules.
class MergeTestLayer : public PassTestLayer {
 public:
  std::set<int> mulshift_types;  // can_merge_mulshift answers true for these
  // Looks up the layer's current type. With an empty set no producer takes a multiply-shift, so a
  // test has to opt in.
  bool can_merge_mulshift(int id) override {
    return mulshift_types.count(node(id)->get_type()) != 0;
  }
};

// Builds small graphs by tensor name, runs the rules over them and looks at what is left. Most
// tests loop over a table and reuse the names h for the tensor between two layers and y for the
// result, so that y being produced by the first layer means the second one was merged away.
class MergeRulesTest : public GraphPassTest {
 public:
  // The base set-up comes first because g is used right after it. The layer table is then filled
  // with LAYER_UNKNOWN + 1 pointers to the same object, so a lookup by any type up to
  // LAYER_UNKNOWN lands on merge_layers.
  void SetUp() override {
    GraphPassTest::SetUp();
    merge_layers = std::make_shared<MergeTestLayer>();
    merge_layers->graph = g;
    qycompiler_layer::qycompiler_layers_.assign(LAYER_UNKNOWN + 1, merge_layers);
  }
  // Tensors need not exist beforehand: x and w appear only as names here. The default shape has
  // two channels, which is why the constants below are mostly {1, 2, 1, 1}, one value per channel.
  GraphNode* L(layer_type type, std::vector<std::string> ins, std::vector<std::string> outs,
               std::initializer_list<int> shape = {1, 2, 2, 2}) {
    return add(*g, type, ins, outs, shape);
  }
  // Add the constant before the layer that reads it, as the tests do, so that the name already
  // stands for a coefficient tensor when the layer is linked.
  GraphEdge* constant(const std::string& name, std::initializer_list<int> shape,
                      std::vector<float> values) {
    return g->add_tensor(name, coeff(shape, values));
  }
  // Gives an existing layer one more input. The tensor must already be in the graph, since it is
  // looked up by name.
  void reads(GraphNode* layer, const std::string& tensor) { layer->add_input(T(tensor), -1); }
  // The links between layers and tensors are checked after the rules, so a merge that leaves them
  // inconsistent fails in any test, whatever that test itself looks at.
  void run() {
    net->filter();
    EXPECT_EQ(check_links(*g), "");
  }
  std::shared_ptr<MergeTestLayer> merge_layers;
};

// A bias can be absorbed only while the producer has none, does nothing after its sum and has no
// other reader. The refusing rows break one of these conditions at a time.
TEST_F(MergeRulesTest, BiasAddMergesIntoFcConvOrAConstantAdd) {
  struct Case {
    const char* what;
    layer_type producer;
    std::function<void(MergeRulesTest&, GraphNode*)> tweak;
    bool merged;
  };
  const Case cases[] = {
      {"fc without bias", QYNET_FC, nullptr, true},
      {"fc with a bias already", QYNET_FC,
       [](MergeRulesTest&, GraphNode* p) { p->param.layer_param_u.fc_param.have_bias = 1; }, false},
      {"conv without bias", QYNET_CONV, nullptr, true},
      {"conv with a bias input", QYNET_CONV,
       [](MergeRulesTest& t, GraphNode* p) {
         // For the convolution the third input tensor is what marks an existing bias, while the
         // fully connected row above sets the have_bias field.
         t.constant("b0", {1, 2, 1, 1}, {1, 1});
         t.reads(p, "b0");
       },
       false},
      {"conv3d", QYNET_CONV3D, nullptr, true},
      {"producer carries a relu", QYNET_CONV,
       [](MergeRulesTest&, GraphNode* p) { p->param.if_relu = 1; }, false},
      {"input read twice", QYNET_CONV,
       [](MergeRulesTest& t, GraphNode*) { t.L(QYNET_ACTIVE, {"h"}, {"other"}); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share tensor names, so the graph is emptied before the next one is built.
    g->clear();
    GraphNode* p = L(c.producer, {"x", "w"}, {"h"});
    // Runs on the finished producer but before the bias addition is added; a null tweak leaves the
    // producer plain.
    if (c.tweak) c.tweak(*this, p);
    constant("bias", {1, 2, 1, 1}, {1.0f, 2.0f});
    GraphNode* ba = L(QYNET_BIASADD, {"h", "bias"}, {"y"});
    (void)ba;
    run();
    // When merged, the producer has taken over y as its own output.
    EXPECT_EQ(producer("y") == p, c.merged);
    if (!c.merged) continue;
    // The producer started with x and w, so the bias has to be its third input. The assertion also
    // guards the access to ins[2].
    ASSERT_EQ(p->ins.size(), 3u);
    EXPECT_EQ(p->ins[2]->name, "bias");
    if (c.producer == QYNET_FC) {
      EXPECT_EQ(p->param.layer_param_u.fc_param.have_bias, 1);
      EXPECT_EQ(T("bias")->get_type(), QYNET_COEFF);
    } else {
      EXPECT_EQ(T("bias")->get_type(), QYNET_COEFF);
      // Convolution and 3-D convolution keep the flag in different records, so the record is
      // chosen by the producer's type.
      EXPECT_EQ(c.producer == QYNET_CONV ? p->param.layer_param_u.conv_param.have_bias
                                         : p->param.layer_param_u.conv3d_param.have_bias,
                1);
    }
  }
}

// Folds the constant into the bias values, so (x - 0.5) + {1, 2} becomes x + {0.5, 1.5}.
TEST_F(MergeRulesTest, ConstantAddOrSubJoinsTheBias) {
  struct Case {
    int op;
    int inversed;
    std::vector<float> bias;  // empty: unchanged graph
  };
  // Operation 0 adds and 1 subtracts. With inversed set on the subtraction, x itself would be
  // negated, which no change of the bias can express, and operation 2 is neither addition nor
  // subtraction; both must leave the graph alone.
  const Case cases[] = {{1, 0, {0.5f, 1.5f}}, {0, 0, {1.5f, 2.5f}}, {1, 1, {}}, {2, 0, {}}};
  for (const Case& c : cases) {
    // A failure prints the two fields as digits: 11 is the inversed subtraction, 20 is operation
    // 2.
    SCOPED_TRACE(c.op * 10 + c.inversed);
    g->clear();
    GraphNode* cb = L(QYNET_CONST_BINARY, {"x"}, {"h"});
    cb->param.layer_param_u.const_binary_param.b_value = 0.5f;
    cb->param.layer_param_u.const_binary_param.binary_op = c.op;
    cb->param.layer_param_u.const_binary_param.inversed = c.inversed;
    constant("bias", {1, 2, 1, 1}, {1.0f, 2.0f});
    GraphNode* ba = L(QYNET_BIASADD, {"h", "bias"}, {"y"});
    run();
    if (c.bias.empty()) {
      // Checking the values as well as the layer count catches a rule that changes the bias and
      // then gives up.
      EXPECT_EQ(g->layer_num(), 2);
      EXPECT_EQ(T("bias")->param.host_mem.to_vector<float>(), (std::vector<float>{1.0f, 2.0f}));
      continue;
    }
    EXPECT_EQ(g->layer_num(), 1);
    // Here the bias addition is the layer that survives, and it must read x directly.
    EXPECT_EQ(ba->ins[0], T("x"));
    EXPECT_EQ(T("bias")->param.host_mem.to_vector<float>(), c.bias);
  }
}

// Which layer may absorb a requantisation depends on the producer. In these rows the fully
// connected layer and the batch matmul take per-tensor ones, and the convolution takes a
// per-channel one in mode 2.
TEST_F(MergeRulesTest, PreluAndRequantMergesFollowTheProducerKind) {
  struct Case {
    const char* what;
    layer_type producer;
    layer_type merged_type;
    std::function<void(GraphNode*)> set;  // on the merged layer
    DATA_TYPE_T in_dtype;
    bool merged;
  };
  // Returns a function that fills the requantisation record. Multiplier 7, shift 3, offset -2 and
  // rounding 4 all differ, so a value copied into the wrong field shows up in the checks.
  auto requant = [](int perchannel, int mode, int out_dtype) {
    return [=](GraphNode* l) {
      auto& r = l->param.layer_param_u.int32_requant_param;
      r.is_perchannel = perchannel;
      r.mode = mode;
      r.out_dtype = out_dtype;
      r.mul_value = 7;
      r.shift_value = 3;
      r.offset_value = -2;
      r.round_mode = 4;
    };
  };
  const Case cases[] = {
      {"prelu after fc", QYNET_FC, QYNET_PRELU, nullptr, DTYPE_FP32, true},
      {"prelu after conv", QYNET_CONV, QYNET_PRELU, nullptr, DTYPE_FP32, false},
      {"prelu on int8", QYNET_FC, QYNET_PRELU, nullptr, DTYPE_INT8, false},
      {"per-tensor requant after fc", QYNET_FC, QYNET_INT32_REQUANT, requant(0, 1, DTYPE_INT8),
       DTYPE_INT32, true},
      {"per-channel requant after fc", QYNET_FC, QYNET_INT32_REQUANT, requant(1, 2, DTYPE_INT8),
       DTYPE_INT32, false},
      {"per-tensor requant after batch matmul", QYNET_BATCH_MATMUL, QYNET_INT32_REQUANT,
       requant(0, 1, DTYPE_UINT8), DTYPE_INT32, true},
      {"requant to int16", QYNET_FC, QYNET_INT32_REQUANT, requant(0, 1, DTYPE_INT16), DTYPE_INT32,
       false},
      {"per-channel mode 2 requant after conv", QYNET_CONV, QYNET_INT32_REQUANT,
       requant(1, 2, DTYPE_INT8), DTYPE_INT32, true},
      {"per-channel mode 1 requant after conv", QYNET_CONV, QYNET_INT32_REQUANT,
       requant(1, 1, DTYPE_INT8), DTYPE_INT32, false},
      {"per-tensor requant after conv", QYNET_CONV, QYNET_INT32_REQUANT, requant(0, 2, DTYPE_INT8),
       DTYPE_INT32, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g->clear();
    GraphNode* p = L(c.producer, {"x", "w"}, {"h"});
    // This sets the type of the tensor between the two layers. It is all that separates the int8
    // PReLU row from the one that merges.
    T("h")->set_data_type(c.in_dtype);
    // Second input of the merged layer in all rows: the slopes for a PReLU, the per-channel data
    // for a requantisation.
    constant("k", {1, 2, 1, 1}, {0.25f, 0.5f});
    GraphNode* m = L(c.merged_type, {"h", "k"}, {"y"});
    // Written for the requantisation rows too. The row's own function runs after these lines, so
    // its fields win should the two records share storage.
    m->param.layer_param_u.prelu_param.channel_shared = 0;
    m->param.layer_param_u.prelu_param.shared_slope = 0.125f;
    if (c.set) c.set(m);
    run();
    // An assertion, because the checks below read fields that mean something only after a merge.
    ASSERT_EQ(producer("y") == p, c.merged);
    if (!c.merged) continue;
    const layer_param& pp = p->param;
    if (c.merged_type == QYNET_PRELU) {
      EXPECT_EQ(pp.layer_param_u.fc_param.if_activated, 1);
      EXPECT_EQ(pp.layer_param_u.fc_param.active_layer_type, QYNET_PRELU);
      EXPECT_EQ(pp.layer_param_u.fc_param.shared_slope, 0.125f);
      // The slopes are per channel, so the tensor k has to move to the producer along with the
      // scalar fields.
      EXPECT_EQ(names_of(p->ins), (std::vector<std::string>{"x", "w", "k"}));
    } else if (c.producer == QYNET_FC) {
      const fc_layer_param& fc = pp.layer_param_u.fc_param;
      EXPECT_EQ(fc.asymmetric, 1);
      EXPECT_EQ(fc.requant_mode, 1);
      EXPECT_EQ(fc.mul_val, 7);
      EXPECT_EQ(fc.shift_val, 3);
      EXPECT_EQ(fc.offset_val, -2);
      EXPECT_EQ(fc.round_mode, 4);
    } else if (c.producer == QYNET_BATCH_MATMUL) {
      const batch_matmul_layer_param& bm = pp.layer_param_u.batch_matmul_param;
      EXPECT_EQ(bm.requant_mode, 1);
      // The batch matmul record has no fields named for these two values: the multiplier is kept
      // in reserved_i32 and the rounding mode in reserved_tail.
      EXPECT_EQ(bm.reserved_i32, 7);
      EXPECT_EQ(bm.shift_val, 3);
      EXPECT_EQ(bm.offset_val, -2);
      EXPECT_EQ(bm.reserved_tail, 4);
    } else {
      EXPECT_EQ(pp.layer_param_u.conv_param.requant_merged, 1);
      EXPECT_EQ(pp.layer_param_u.conv_param.requant_round_mode, 4);
      EXPECT_EQ(names_of(p->ins), (std::vector<std::string>{"x", "w", "k"}));
      // The per-channel data is retyped when it moves to the convolution, unlike a merged bias,
      // which stays QYNET_COEFF.
      EXPECT_EQ(T("k")->get_type(), QYNET_COEFF_ALIGN);
    }
  }
}

TEST_F(MergeRulesTest, FloatRequantMergesIntoIntegerAveragePools) {
  struct Case {
    layer_type pool;
    int quant_mode, mode, perchannel;
    bool merged;
  };
  // The two merging rows differ only in the pool type. The others change one thing from the first
  // row: quant_mode, the requantisation mode, the per-channel flag, or the producer.
  const Case cases[] = {{QYNET_POOL, 2, 1, 0, true},  {QYNET_POOL3D, 2, 1, 0, true},
                        {QYNET_POOL, 1, 1, 0, false}, {QYNET_POOL, 2, 0, 0, false},
                        {QYNET_POOL, 2, 1, 1, false}, {QYNET_CONV, 2, 1, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pool << " " << c.quant_mode << c.mode << c.perchannel);
    g->clear();
    GraphNode* p = L(c.pool, {"x"}, {"h"});
    // Both pool records are filled, so the same lines serve either pool type.
    p->param.layer_param_u.pool_param.quant_mode = c.quant_mode;
    p->param.layer_param_u.pool3d_param.quant_mode = c.quant_mode;
    GraphNode* rq = L(QYNET_FP32_REQUANT, {"h"}, {"y"});
    auto& r = rq->param.layer_param_u.fp32_requant_param;
    r.mode = c.mode;
    r.is_perchannel = c.perchannel;
    r.scale_value = 0.5f;
    r.offset_value = 3.0f;
    r.round_mode = 2;
    // The output type is given on the tensor y and not in the requantisation record, and the
    // pool's out_dtype is checked against it below.
    T("y")->set_data_type(DTYPE_INT8);
    run();
    ASSERT_EQ(producer("y") == p, c.merged);
    if (!c.merged) continue;
    if (c.pool == QYNET_POOL) {
      const pool_layer_param& pp = p->param.layer_param_u.pool_param;
      EXPECT_EQ(pp.quant_flag, 1);
      EXPECT_EQ(pp.out_dtype, DTYPE_INT8);
      EXPECT_EQ(pp.quant_scale, 0.5f);
      EXPECT_EQ(pp.quant_offset, 3.0f);
      EXPECT_EQ(pp.round_mode, 2);
    } else {
      const pool3d_layer_param& pp = p->param.layer_param_u.pool3d_param;
      EXPECT_EQ(pp.quant_flag, 1);
      EXPECT_EQ(pp.quant_scale, 0.5f);
      EXPECT_EQ(pp.quant_offset, 3.0f);
      EXPECT_EQ(pp.round_mode, 2);
    }
  }
}

// A limit of 0 means no upper limit. An unsigned value is never negative, so an unlimited ReLU on
// it changes nothing and may go even when the producer refuses one. With limit 6 a value of 200
// would become 6, so that ReLU has to find a producer that takes it.
TEST_F(MergeRulesTest, ReluMergesWhereTheProducerTakesIt) {
  struct Case {
    const char* what;
    DATA_TYPE_T dtype;
    float limit;
    bool producer_accepts;
    bool removed;
    bool producer_relu;
  };
  const Case cases[] = {
      {"accepting producer", DTYPE_FP32, 0.0f, true, true, true},
      {"refusing producer", DTYPE_FP32, 0.0f, false, false, false},
      {"unsigned input, no limit, refusing producer", DTYPE_UINT8, 0.0f, false, true, false},
      {"unsigned input, limit 6, refusing producer", DTYPE_UINT8, 6.0f, false, false, false},
      {"unsigned input, limit 6, accepting producer", DTYPE_UINT8, 6.0f, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g->clear();
    // The set belongs to the fixture and outlives g->clear(), so a refusal from the previous case
    // has to be removed here.
    merge_layers->refuse_relu_types.clear();
    if (!c.producer_accepts) merge_layers->refuse_relu_types.insert(QYNET_ACTIVE);
    GraphNode* p = L(QYNET_ACTIVE, {"x"}, {"h"});
    T("h")->set_data_type(c.dtype);
    GraphNode* r = L(QYNET_RELU, {"h"}, {"y"});
    r->param.relu_upper_limit = c.limit;
    run();
    EXPECT_EQ(producer("y") == p, c.removed);
    if (!c.removed) continue;
    // A ReLU dropped because it had no effect must leave the producer's flag at 0; the flag is set
    // only when the producer really takes it over.
    EXPECT_EQ(p->param.if_relu, c.producer_relu ? 1 : 0);
    if (c.producer_relu) { EXPECT_EQ(p->param.relu_upper_limit, c.limit); }
  }
}

// Rectifying a concatenation equals concatenating rectified inputs, so the ReLU may move to the
// inputs, but only to all of them. If one refuses, the others must stay unrectified too.
TEST_F(MergeRulesTest, ReluAfterConcatGoesToEveryConcatInput) {
  for (bool all_accept : {true, false}) {
    SCOPED_TRACE(all_accept);
    g->clear();
    merge_layers->refuse_relu_types.clear();
    // In the second round b comes from a pool and only pools refuse, so the convolution behind a
    // would accept on its own. Its flag staying 0 shows that nothing is applied halfway.
    if (!all_accept) merge_layers->refuse_relu_types.insert(QYNET_POOL);
    GraphNode* a = L(QYNET_CONV, {"x"}, {"a"});
    GraphNode* b = L(all_accept ? QYNET_CONV : QYNET_POOL, {"x2"}, {"b"});
    L(QYNET_CONCAT, {"a", "b"}, {"h"});
    L(QYNET_RELU, {"h"}, {"y"});
    run();
    EXPECT_EQ(producer("y")->is(QYNET_CONCAT), all_accept);
    EXPECT_EQ(a->param.if_relu, all_accept ? 1 : 0);
    EXPECT_EQ(b->param.if_relu, all_accept ? 1 : 0);
    // After the move a and b hold rectified values under their old names, so they no longer match
    // the values expected for those tensors and are left out of the comparison.
    EXPECT_EQ(g->is_tensor_compare_ignored(T("a")->id), all_accept);
    EXPECT_EQ(g->is_tensor_compare_ignored(T("b")->id), all_accept);
  }
}

// A join that cannot rectify itself (the QY7104X's) still loses the ReLU
// once its inputs rectify: kept, the join's tensor would hold rectified
// values under the unrectified name and its check would fail.
TEST_F(MergeRulesTest, ReluAfterAJoinThatTakesNoReluGoesWhole) {
  g->clear();
  // Only the concatenation refuses here; both convolutions still accept.
  merge_layers->refuse_relu_types = {QYNET_CONCAT};
  GraphNode* a = L(QYNET_CONV, {"x"}, {"a"});
  GraphNode* b = L(QYNET_CONV, {"x2"}, {"b"});
  GraphNode* cat = L(QYNET_CONCAT, {"a", "b"}, {"h"});
  L(QYNET_RELU, {"h"}, {"y"});
  run();
  // The concatenation writes y directly although its own flag stays 0, since its inputs are
  // already rectified.
  EXPECT_EQ(producer("y"), cat);
  EXPECT_EQ(cat->param.if_relu, 0);
  EXPECT_EQ(a->param.if_relu, 1);
  EXPECT_EQ(b->param.if_relu, 1);
}

// The merge depends on the producer accepting it and on h having a single reader, not on the signs
// of the two types.
TEST_F(MergeRulesTest, MulShiftMergesIntoProducersThatTakeIt) {
  struct Case {
    const char* what;
    bool accepts;
    bool shared_input;
    DATA_TYPE_T in, out;
    bool merged;
  };
  const Case cases[] = {
      {"signed to unsigned", true, false, DTYPE_INT8, DTYPE_UINT8, true},
      {"signed to signed", true, false, DTYPE_INT8, DTYPE_INT8, true},
      {"producer refuses", false, false, DTYPE_INT8, DTYPE_UINT8, false},
      {"input read twice", true, true, DTYPE_INT8, DTYPE_UINT8, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g->clear();
    merge_layers->mulshift_types.clear();
    if (c.accepts) merge_layers->mulshift_types.insert(QYNET_CONV);
    GraphNode* p = L(QYNET_CONV, {"x"}, {"h"});
    T("h")->set_data_type(c.in);
    GraphNode* m = L(QYNET_MULSHIFT, {"h"}, {"y"});
    T("y")->set_data_type(c.out);
    m->param.mul_val = 19;
    m->param.rshift_num = 5;
    // A second reader of h. It needs the values from before the multiply-shift, which would no
    // longer exist if the convolution applied it.
    if (c.shared_input) L(QYNET_ACTIVE, {"h"}, {"z"});
    run();
    ASSERT_EQ(producer("y") == p, c.merged);
    if (!c.merged) continue;
    EXPECT_EQ(p->param.if_mulshift, 1);
    EXPECT_EQ(p->param.mul_val, 19);
    EXPECT_EQ(p->param.rshift_num, 5);
    // Going from signed input to unsigned output is recorded in the producer's imm_buffer_flag;
    // int8 to int8 leaves it at 0.
    const bool sign_flip = c.in == DTYPE_INT8 && c.out == DTYPE_UINT8;
    EXPECT_EQ(p->param.imm_buffer_flag, sign_flip ? 1 : 0);
    // y keeps its own type after the change of producer and does not take over that of h.
    EXPECT_EQ(T("y")->get_data_type(), c.out);
  }
}

// Only an addition of one value per channel, shape {1, C, 1, 1}, is a bias. The refusing rows vary
// the batch, use operation 1, or give the constant a height of 2.
TEST_F(MergeRulesTest, PerChannelCoeffAddBecomesABiasAdd) {
  struct Case {
    std::initializer_list<int> b_shape;
    int op;
    bool retyped;
  };
  const Case cases[] = {{{1, 2, 1, 1}, 0, true},
                        {{2, 1, 1, 1}, 0, false},
                        {{1, 2, 1, 1}, 1, false},
                        {{1, 2, 2, 1}, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.op);
    g->clear();
    // An input without producer: nothing merges the new bias-add further.
    g->add_tensor("b", coeff(c.b_shape, {1, 2, 3, 4}));
    GraphNode* e = L(QYNET_ELTWISE_BINARY, {"x", "b"}, {"y"});
    auto& eb = e->param.layer_param_u.eltwise_binary_param;
    eb.binary_op = c.op;
    // Scale and shift of the first input, x. They have to survive the change of type, where the
    // bias addition keeps them as bottom_coeff and in_rshift_num.
    eb.bottom_scale[0] = 3;
    eb.rshift_num[0] = 2;
    run();
    // The layer is retyped in place, so e still points to it afterwards and its record is read as
    // that of a bias addition.
    EXPECT_EQ(e->is(QYNET_BIASADD), c.retyped);
    if (!c.retyped) continue;
    EXPECT_EQ(e->param.layer_param_u.biasadd_param.bottom_coeff, 3);
    EXPECT_EQ(e->param.layer_param_u.biasadd_param.in_rshift_num, 2);
  }
}

}  // namespace
