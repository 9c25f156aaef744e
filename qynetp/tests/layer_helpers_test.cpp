// Each layer helper adds exactly the layer of its builder, with the
// arguments it computes (softmax counts, concat shape, select flags, ...).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "builders_fixture.h"
#include "qynn/framework/handle.h"
#include "qynn/framework/wrapper.h"

namespace {

using namespace qycompiler;
using qytest::LayerCase;
using qytest::names_of;
using qytest::shape_of;

// Drives the layer helpers in the qy namespace one at a time against a live compiler graph and
// reads back the layer each call added. Most tests hold a table of cases: check_layer_cases() gets
// the call, the output name, the expected layer type, the input and output names, and a callback
// that checks the parameters. The others call a helper directly, find its layer with producer()
// and its tensors with tensor(). Tensors stay in the graph for the length of a test, so cases use
// their own names unless they mean to share one. Shape and equation errors are checked as fatal
// exits that match a message.
class LayerHelpers : public qytest::BuilderTest {
 protected:
  // The helpers take no compiler argument. They work on the handle given to qy::setHandle(), so it
  // must be set before the first helper call, and it must be the fixture's own handle_ for
  // producer() and tensor() to see the added layers. The base set-up runs first because handle_
  // belongs to the base class.
  void SetUp() override {
    BuilderTest::SetUp();
    qy::setHandle(handle_);
  }
};

// Coefficients big enough for every layer of the tables.
const std::vector<float>& coeff() {
  // The vector is static so that the raw pointers the tests take from it stay valid until the
  // process ends. A new case must not read more than 8192 values: a 3-D convolution from 4 to 4
  // channels with a 3x3x3 kernel reads 4 * 4 * 27 = 432. All values are equal, so this data cannot
  // show a wrong weight layout; a layout check needs distinct values, as in
  // FcPassesItsNeuronCounts.
  static const std::vector<float> c(8192, 0.5f);
  return c;
}

// For rows that make no claim about the parameters; such a row still states its layer type and its
// tensor names.
const auto kAny = [](const layer_param&) {};

TEST_F(LayerHelpers, ElementwiseAndSelectionHelpersAddTheirLayer) {
  const std::vector<int> s{2, 3, 4};
  // A row reads: label, helper call, output whose producer is looked up, layer type, input names
  // in order, output names in order, parameter check. The void* passed to the call is ignored,
  // because the helpers find the compiler through qy::setHandle().
  const std::vector<LayerCase> cases = {
      {"addConstBinary", [&](void*) { qy::addConstBinary("cb_in", "cb_out", s, 2.5f, 1, true); },
       "cb_out", QYNET_CONST_BINARY, {"cb_in"}, {"cb_out"},
       [](const layer_param& p) {
         // The scalar operand is stored in the layer's parameters and not as a tensor, which is
         // why cb_in is the sole input.
         const auto& r = p.layer_param_u.const_binary_param;
         EXPECT_EQ(r.b_value, 2.5f);
         EXPECT_EQ(r.binary_op, 1);
         EXPECT_EQ(r.inversed, 1);
       }},
      // The builder widens the shorter operand first.
      {"addBinary", [&](void*) { qy::addBinary("b_a", s, "b_b", {4}, "b_out", 2); }, "b_out",
       QYNET_BROADCAST_BINARY, {"b_a", "b_b@expaned"}, {"b_out"},
       [](const layer_param& p) {
         // b_b has shape {4} against {2,3,4}, so the layer reads the widened tensor, whose derived
         // name must be spelled b_b@expaned exactly as the builder forms it. Neither operand is
         // constant data, hence both coefficient flags are 0.
         EXPECT_EQ(p.layer_param_u.broadcast_binary_param.binary_op, 2);
         EXPECT_EQ(p.layer_param_u.broadcast_binary_param.a_is_coeff, 0);
         EXPECT_EQ(p.layer_param_u.broadcast_binary_param.b_is_coeff, 0);
       }},
      {"addUnary", [&](void*) { qy::addUnary("u_in", "u_out", s, 35, {0.25f}); }, "u_out",
       QYNET_ACTIVE, {"u_in"}, {"u_out"},
       [](const layer_param& p) {
         EXPECT_EQ(p.layer_param_u.active_param.active_type, 35);
         EXPECT_EQ(p.layer_param_u.active_param.coeffs[0], 0.25f);
       }},
      {"addRelu", [&](void*) { qy::addRelu("r_in", "r_out", s, 0.0f, 6.0f); }, "r_out",
       QYNET_RELU, {"r_in"}, {"r_out"},
       [](const layer_param& p) { EXPECT_EQ(p.relu_upper_limit, 6.0f); }},
      {"addRelu leaky", [&](void*) { qy::addRelu("lr_in", "lr_out", s, 0.125f, 6.0f); }, "lr_out",
       QYNET_PRELU, {"lr_in"}, {"lr_out"},
       [](const layer_param& p) {
         // The slope selects the layer: 0.0 gave QYNET_RELU in the row above, while 0.125 gives
         // QYNET_PRELU with one shared slope. The upper limit lives outside layer_param_u, so it
         // is kept in both cases.
         EXPECT_EQ(p.layer_param_u.prelu_param.shared_slope, 0.125f);
         EXPECT_EQ(p.relu_upper_limit, 6.0f);
       }},
      {"addGlu", [&](void*) { qy::addGlu("g_in", "g_out", {2, 4}, {2, 2}, 1); }, "g_out", QYNET_GLU,
       {"g_in"}, {"g_out"}, kAny},
      {"addWhere",
       [&](void*) {
         // Each branch is a name, a scalar flag and a value. w_b is flagged as a scalar, so its
         // name does not appear among the layer inputs and its -1.5 goes to s1_value; w_a is a
         // tensor and stays an input after the condition.
         qy::addWhere("w_c", {2, 1, 4}, "w_a", false, 0.0f, "w_b", true, -1.5f, "w_out", s, 3);
       },
       "w_out", QYNET_SELECT, {"w_c", "w_a"}, {"w_out"},
       [](const layer_param& p) {
         const auto& r = p.layer_param_u.select_param;
         EXPECT_EQ(r.s0_is_const, 0);
         EXPECT_EQ(r.s1_is_const, 1);
         EXPECT_EQ(r.s1_value, -1.5f);
       }},
      {"addMaskedFill",
       [&](void*) {
         // Names, shapes and types are parallel lists, so entry 1 of each describes mf_mask: shape
         // {2,3,1}, type INT32. The type is checked after the table has run.
         qy::addMaskedFill({"mf_in", "mf_mask"}, {s, {2, 3, 1}}, {DTYPE_FP32, DTYPE_INT32},
                           "mf_out", 7.0f);
       },
       "mf_out", QYNET_MASKED_FILL, {"mf_in", "mf_mask"}, {"mf_out"},
       [](const layer_param& p) { EXPECT_EQ(p.layer_param_u.masked_fill_param.value, 7.0f); }},
      {"addBitwiseNot", [&](void*) { qy::addBitwiseNot("bn_in", s, DTYPE_INT32, "bn_out"); },
       "bn_out", QYNET_BITWISE, {"bn_in"}, {"bn_out"}, kAny},
      {"addDtypeConvert",
       [&](void*) { qy::addDtypeConvert("dc_in", "dc_out", s, DTYPE_INT32, DTYPE_FP32); },
       "dc_out", QYNET_DTYPE_CONVERT, {"dc_in"}, {"dc_out"},
       [](const layer_param& p) {
         EXPECT_EQ(p.layer_param_u.dtype_convert_param.dtype_i, DTYPE_INT32);
         EXPECT_EQ(p.layer_param_u.dtype_convert_param.dtype_o, DTYPE_FP32);
       }},
      {"addIdentity", [&](void*) { qy::addIdentity("id_in", "id_out"); }, "id_out", QYNET_IDENTITY,
       {"id_in"}, {"id_out"}, kAny},
  };
  check_layer_cases(cases, false);
  // These tensors exist only once the table's calls have been made, so the checks must follow
  // check_layer_cases(). b_out has the broadcast shape of {2,3,4} and {4}, which is {2,3,4}.
  EXPECT_EQ(tensor("mf_mask")->get_data_type(), DTYPE_INT32);
  EXPECT_EQ(shape_of(tensor("b_out")), s);
}

// An empty branch name is a scalar: null name, flag 1 and the caller's value;
// a named branch passes 0.0 whatever the caller gave.
TEST_F(LayerHelpers, SelectTurnsEmptyBranchNamesIntoScalars) {
  const std::vector<int> s{2, 3};
  struct Case {
    std::string then_name, else_name;
    std::vector<std::string> inputs;
    int then_const, else_const;
    float then_value, else_value;
  };
  // The four rows cover each mix of named and empty branches; the call below always passes 3.0 and
  // 0.5. In the first row the then branch is the tensor t, so its 3.0 is replaced by 0.0, while
  // the empty else branch keeps 0.5 and sets its flag. The condition comes first in the inputs,
  // and scalar branches leave no gap in the list.
  const Case cases[] = {
      {"t", "", {"c", "t"}, 0, 1, 0.0f, 0.5f},
      {"", "e", {"c", "e"}, 1, 0, 3.0f, 0.0f},
      {"", "", {"c"}, 1, 1, 3.0f, 0.5f},
      {"t", "e", {"c", "t", "e"}, 0, 0, 0.0f, 0.0f},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string out = "sel" + std::to_string(n++);
    // c, t and e are shared by all rounds, with the same shape each time. Only the output name
    // changes (sel0, sel1, ...), so producer(out) finds the layer of this round.
    qy::addSelect("c", out, c.then_name, c.else_name, s, 3.0f, 0.5f);
    GraphNode* l = producer(out);
    // The ASSERT form leaves the test at once, which keeps the lines below from reading through a
    // null layer; the EXPECT checks that follow let the remaining ones run.
    ASSERT_NE(l, nullptr) << out;
    EXPECT_EQ(l->get_type(), QYNET_SELECT);
    EXPECT_EQ(names_of(l->get_input_tensors()), c.inputs) << out;
    const auto& r = l->get_param().layer_param_u.select_param;
    EXPECT_EQ(r.s0_is_const, c.then_const) << out;
    EXPECT_EQ(r.s1_is_const, c.else_const) << out;
    EXPECT_EQ(r.s0_value, c.then_value) << out;
    EXPECT_EQ(r.s1_value, c.else_value) << out;
    EXPECT_EQ(shape_of(tensor(out)), s);
  }
  // The helper receives a single shape, that of the output, and declares the condition with it
  // too.
  EXPECT_EQ(shape_of(tensor("c")), s);
}

TEST_F(LayerHelpers, ReductionAndArgHelpersAddTheirLayer) {
  const std::vector<int> s{2, 3, 4};
  // addTopK takes its count as the tensor tk_k, so the count is a second input of the layer. Its
  // layer has two outputs and is looked up through the first of them, tk_v.
  const std::vector<LayerCase> cases = {
      {"addReduce", [&](void*) { qy::addReduce("rd_in", "rd_out", s, {0, 2}, 1, true); }, "rd_out",
       QYNET_REDUCE_FULL, {"rd_in"}, {"rd_out"},
       [](const layer_param& p) {
         // The axis list {0, 2} is stored as a count and a fixed array, so only the first axis_num
         // entries of axis_list carry meaning.
         const auto& r = p.layer_param_u.reduce_full_param;
         EXPECT_EQ(r.keep_dims, 1);
         EXPECT_EQ(r.reduce_method, 1);
         EXPECT_EQ(r.axis_num, 2);
         EXPECT_EQ(r.axis_list[0], 0);
         EXPECT_EQ(r.axis_list[1], 2);
       }},
      {"addArg", [&](void*) { qy::addArg("ag_in", "ag_out", 1, 0, DTYPE_INT32); }, "ag_out",
       QYNET_ARG, {"ag_in"}, {"ag_out"},
       [](const layer_param& p) {
         // The helper takes the axis before the method; the unequal values 1 and 0 would expose a
         // swap.
         EXPECT_EQ(p.layer_param_u.arg_param.axis, 1);
         EXPECT_EQ(p.layer_param_u.arg_param.method, 0);
       }},
      {"addCumsum", [&](void*) { qy::addCumsum("cs_in", s, "cs_out", s, 2); }, "cs_out",
       QYNET_CUMSUM, {"cs_in"}, {"cs_out"}, kAny},
      {"addTopK", [&](void*) { qy::addTopK("tk_in", "tk_k", "tk_v", "tk_i", 1, true); }, "tk_v",
       QYNET_TOPK, {"tk_in", "tk_k"}, {"tk_v", "tk_i"}, kAny},
  };
  check_layer_cases(cases, false);
}

// The round and the integer cumsum keep the caller's type on both tensors;
// a call that reads a tensor with another element count stops with the
// layer builder's own line.
TEST_F(LayerHelpers, TypedRoundAndCumsumKeepTheirTypeAndTheirFailureLines) {
  const std::vector<int> s{2, 3, 4};
  const std::vector<LayerCase> cases = {
      {"addRound", [&](void*) { qy::addRound("rn_in", "rn_out", s, DTYPE_INT32, TRIM_DOWN); },
       "rn_out", QYNET_ROUND, {"rn_in"}, {"rn_out"},
       [](const layer_param& p) { EXPECT_EQ(p.layer_param_u.round_param.round_mode, TRIM_DOWN); }},
      {"addCumsum in INT32",
       [&](void*) { qy::addCumsum("ci_in", s, "ci_out", s, 1, DTYPE_INT32); }, "ci_out",
       QYNET_CUMSUM, {"ci_in"}, {"ci_out"},
       [](const layer_param& p) { EXPECT_EQ(p.layer_param_u.cumsum_param.dim, 1); }},
  };
  check_layer_cases(cases, false);
  // The input is checked as well as the output: a helper that declared only its result as INT32
  // would leave the source tensor with another type.
  for (const char* name : {"rn_in", "rn_out", "ci_in", "ci_out"}) {
    EXPECT_EQ(tensor(name)->get_data_type(), DTYPE_INT32) << name;
    EXPECT_EQ(shape_of(tensor(name)), s) << name;
  }
  // These calls read rn_out and ci_out, which the table above created with 2 * 3 * 4 = 24
  // elements, so the table has to run first. Reading them as {5} or {6} changes the element count
  // and stops the call. The expected text is a regular expression, hence the escaped brackets
  // around the shapes.
  check_fatal_cases(
      {{"addRound", [&](void*) { qy::addRound("rn_out", "rn2", {5}, DTYPE_INT32, TRIM_ZERO); },
        "ASSERT info: net_graph_add_layer: layer 'rn2': input 'rn_out' of shape \\[2,3,4\\] is "
        "read as \\[5\\]"},
       {"addCumsum in INT32",
        [&](void*) { qy::addCumsum("ci_out", {6}, "ci2", {6}, 0, DTYPE_INT32); },
        "ASSERT info: net_graph_add_layer: layer 'ci2': input 'ci_out' of shape \\[2,3,4\\] is "
        "read as \\[6\\]"}});
}

// The converter's outputs (values, indices) reach the builder swapped.
TEST_F(LayerHelpers, MinMaxSwapsItsOutputNames) {
  // The caller's order is {"a", "b"} and the layer's output list is {"b", "a"}. Looking the layer
  // up through either name gives the same node, so the swap shows only in the order of the output
  // list.
  qy::addMinMax("mm_in", {"a", "b"}, 1, 2, DTYPE_INT32);
  GraphNode* l = producer("a");
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(names_of(l->get_output_tensors()), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(names_of(l->get_input_tensors()), (std::vector<std::string>{"mm_in"}));
}

TEST_F(LayerHelpers, SoftmaxPassesInnerOuterAndAxisSize) {
  struct Case {
    std::vector<int> shape;
    int axis;
    bool log;
  };
  // The helper turns shape and axis into counts: {2,3,4} with axis 1 has outer count 2, axis size
  // 3 and inner count 4. With {2,2,2} all extents are equal, so the axis can be recovered only
  // from the counts. With {5} both the outer and the inner count are empty products, that is 1.
  const Case cases[] = {
      {{2, 3, 4}, 0, false}, {{2, 3, 4}, 1, true}, {{2, 3, 4}, 2, false}, {{5}, 0, true},
      {{2, 2, 2}, 1, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string out = "sm" + std::to_string(n++);
    // The input name includes the output name because the shapes differ between rounds; a shared
    // input would be read as {2,3,4} and later as {5}, with another element count.
    qy::addSoftmax("sm_in" + out, out, c.shape, c.axis, c.log);
    GraphNode* l = producer(out);
    ASSERT_NE(l, nullptr) << out;
    EXPECT_EQ(l->get_type(), QYNET_SOFTMAX);
    const auto& r = l->get_param().layer_param_u.softmax_param;
    // The builder finds the axis back from the inner and outer counts.
    EXPECT_EQ(r.begin_axis, c.axis) << out;
    EXPECT_EQ(r.end_axis, c.axis) << out;
    EXPECT_EQ(r.log, c.log ? 1 : 0) << out;
    // The axis sits in the bits from 28 up and its extent in the bits below. For {2,3,4} with axis
    // 1 this is (1 << 28) | 3 = 268435459. An extent must stay below 1 << 28 or it would run into
    // the axis bits.
    EXPECT_EQ(r.softmax_dim, (c.axis << 28) | c.shape[c.axis]) << out;
  }
}

TEST_F(LayerHelpers, SoftmaxAxisOutsideTheShapeIsFatal) {
  // For rank 2 the valid axes are 0 and 1, so 2 is the first value past the end. The call runs in
  // a child process, and the message is matched against what that process writes to stderr.
  EXPECT_DEATH(qy::addSoftmax("x", "y", {2, 3}, 2, false), "addSoftmax: axis 2 outside");
}

TEST_F(LayerHelpers, ShapeAndDataMovementHelpersAddTheirLayer) {
  const std::vector<int> s{2, 3, 4};
  // The arrays here are passed as bare pointers, so each needs one entry for each axis of s. The
  // rows capture them by reference, which means they must live until check_layer_cases() has made
  // the calls.
  const int order[3] = {2, 0, 1};
  const int begin[3] = {0, 1, 0}, end[3] = {2, 3, 4}, stride[3] = {1, 1, 2};
  const int sizes[2] = {1, 3};
  // Some helpers share a layer type. Flatten and reshape both give QYNET_RESHAPE, and the depth
  // and space pair both give QYNET_DEPTH2SPACE, told apart only by is_inversed. addStridedSlice
  // has two forms: constant bounds go into the parameters and leave one input, while bounds held
  // in tensors become three more inputs.
  const std::vector<LayerCase> cases = {
      {"addExpandDim", [&](void*) { qy::addExpandDim("ed_in", "ed_out", s, 1, 2); }, "ed_out",
       QYNET_EXPAND_DIM, {"ed_in"}, {"ed_out"}, kAny},
      {"addSqueeze", [&](void*) { qy::addSqueeze("sq_in", "sq_out", {2, 1, 4}, {1}); }, "sq_out",
       QYNET_SQUEEZE_DIM, {"sq_in"}, {"sq_out"}, kAny},
      {"addFlatten", [&](void*) { qy::addFlatten("fl_in", "fl_out", s, 1, 2); }, "fl_out",
       QYNET_RESHAPE, {"fl_in"}, {"fl_out"}, kAny},
      {"addReshape", [&](void*) { qy::addReshape("rs_in", s, "rs_out", {6, 4}); }, "rs_out",
       QYNET_RESHAPE, {"rs_in"}, {"rs_out"}, kAny},
      {"addShapeRef", [&](void*) { qy::addShapeRef("sr_in", "sr_out", s); }, "sr_out",
       QYNET_SHAPE_REF, {"sr_in"}, {"sr_out"}, kAny},
      {"addShapeAssign", [&](void*) { qy::addShapeAssign("sa_in", "sa_shape", "sa_out", s); },
       "sa_out", QYNET_SHAPE_ASSIGN, {"sa_in", "sa_shape"}, {"sa_out"}, kAny},
      {"addTranspose", [&](void*) { qy::addTranspose("tr_in", "tr_out", s, order); }, "tr_out",
       QYNET_TRANSPOSE, {"tr_in"}, {"tr_out"}, kAny},
      {"addTile", [&](void*) { qy::addTile("ti_in", "ti_rep", "ti_out"); }, "ti_out", QYNET_TILE,
       {"ti_in", "ti_rep"}, {"ti_out"}, kAny},
      {"addSplit", [&](void*) { qy::addSplit("sp_in", {"sp_a", "sp_b"}, 1, sizes, 2); }, "sp_a",
       QYNET_SPLIT_TF, {"sp_in"}, {"sp_a", "sp_b"}, kAny},
      {"addStridedSlice (constant)",
       [&](void*) { qy::addStridedSlice("ss_in", "ss_out", s, begin, end, stride, 1, 2, 4); },
       "ss_out", QYNET_STRIDESLICE, {"ss_in"}, {"ss_out"},
       [](const layer_param& p) {
         const auto& r = p.layer_param_u.stride_slice_param;
         EXPECT_EQ(r.shape_size, 3);
         EXPECT_EQ(std::vector<int>(r.begin_index, r.begin_index + 3), (std::vector<int>{0, 1, 0}));
         EXPECT_EQ(std::vector<int>(r.end_index, r.end_index + 3), (std::vector<int>{2, 3, 4}));
         EXPECT_EQ(std::vector<int>(r.stride, r.stride + 3), (std::vector<int>{1, 1, 2}));
         // The call passes three masks with different values, 1, 2 and 4, so that a mix-up between
         // the fields would show. It gives no new-axis or ellipsis mask, and those fields must be
         // 0.
         EXPECT_EQ(std::vector<int>({r.begin_mask, r.end_mask, r.shrink_axis_mask, r.new_axis_mask,
                                     r.ellipsis_mask}),
                   (std::vector<int>{1, 2, 4, 0, 0}));
       }},
      {"addStridedSlice (tensors)",
       [&](void*) { qy::addStridedSlice("st_in", "st_out", "st_b", "st_e", "st_s", 1, 2, 4); },
       "st_out", QYNET_STRIDESLICE, {"st_in", "st_b", "st_e", "st_s"}, {"st_out"}, kAny},
      {"addSlice", [&](void*) { qy::addSlice("sl_in", "sl_b", "sl_s", "sl_out"); }, "sl_out",
       QYNET_SLICE, {"sl_in", "sl_b", "sl_s"}, {"sl_out"}, kAny},
      {"addPad", [&](void*) { qy::addPad("pd_in", s, "pd_out", {2, 6, 7}, {0, 0, 1, 2, 3, 0}, 0.5f, 0); },
       "pd_out", QYNET_PAD, {"pd_in"}, {"pd_out"},
       [](const layer_param& p) {
         // The flat pad list holds a before and after pair for each axis, first axis first. {0,0,
         // 1,2, 3,0} on {2,3,4} gives 2 + 0 + 0 = 2, 3 + 1 + 2 = 6 and 4 + 3 + 0 = 7, the declared
         // output {2,6,7}.
         const auto& r = p.layer_param_u.pad_param;
         EXPECT_EQ(r.pad_val, 0.5f);
         EXPECT_EQ(std::vector<int>({r.paddings[0][0], r.paddings[0][1], r.paddings[1][0],
                                     r.paddings[1][1], r.paddings[2][0], r.paddings[2][1]}),
                   (std::vector<int>{0, 0, 1, 2, 3, 0}));
       }},
      {"addRefPad", [&](void*) { qy::addRefPad("rp_in", s, "rp_out", "rp_pads", 0.5f, 0); },
       "rp_out", QYNET_REF_PAD, {"rp_in", "rp_pads"}, {"rp_out"}, kAny},
      {"addInterp",
       [&](void*) { qy::addInterp("ip_in", {1, 2, 3, 4}, "ip_size", "ip_out", {1, 2, 6, 8}, true, 2); },
       "ip_out", QYNET_INTERP, {"ip_in", "ip_size"}, {"ip_out"},
       [](const layer_param& p) {
         // The target size comes from the tensor ip_size, so the layer must not treat its shape as
         // fixed, even though the call also declares the output as {1,2,6,8}.
         EXPECT_EQ(p.layer_param_u.interp_param.shape_is_fixed, 0);
         EXPECT_EQ(p.layer_param_u.interp_param.align_corners, 1);
       }},
      {"addDepth2Space", [&](void*) { qy::addDepth2Space("d2s_in", "d2s_out", {2, 2}); },
       "d2s_out", QYNET_DEPTH2SPACE, {"d2s_in"}, {"d2s_out"},
       [](const layer_param& p) { EXPECT_EQ(p.layer_param_u.depth2space_param.is_inversed, 0); }},
      {"addSpace2Depth", [&](void*) { qy::addSpace2Depth("s2d_in", "s2d_out", {2, 2}); },
       "s2d_out", QYNET_DEPTH2SPACE, {"s2d_in"}, {"s2d_out"},
       [](const layer_param& p) { EXPECT_EQ(p.layer_param_u.depth2space_param.is_inversed, 1); }},
      {"addArange", [&](void*) { qy::addArange("ar_out", "ar_start", "ar_step", "ar_end"); },
       "ar_out", QYNET_SHAPE_RANGE, {"ar_start", "ar_step", "ar_end"}, {"ar_out"}, kAny},
      {"addConstFill",
       [&](void*) {
         const float v = 1.5f;
         qy::addConstFill("cf_shape", "cf_out", &v, DTYPE_FP32);
       },
       "cf_out", QYNET_CONSTANT_FILL, {"cf_shape"}, {"cf_out"}, kAny},
  };
  check_layer_cases(cases, false);
}

// The output shape is the first input's with the axis entry summed.
TEST_F(LayerHelpers, ConcatDeclaresTheSummedOutputShape) {
  struct Case {
    std::vector<std::vector<int>> shapes;
    int axis;
    std::vector<int> out;
  };
  // Extents off the axis agree within each row. The sums are 3 + 5 = 8 on axis 1, 2 + 3 + 1 = 6 on
  // axis 0 and 1 + 2 = 3 on axis 2; the second row shows that more than two inputs are added up.
  const Case cases[] = {
      {{{1, 3, 8}, {1, 5, 8}}, 1, {1, 8, 8}},
      {{{2, 4}, {3, 4}, {1, 4}}, 0, {6, 4}},
      {{{2, 3, 1}, {2, 3, 2}}, 2, {2, 3, 3}},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string out = "cat" + std::to_string(n++);
    std::vector<std::string> names;
    // Input names carry the round's output name, as in cat0_in0 and cat0_in1, because the shapes
    // change from round to round.
    for (size_t i = 0; i < c.shapes.size(); ++i) names.push_back(out + "_in" + std::to_string(i));
    qy::addConcat(names, out, c.shapes, c.axis);
    GraphNode* l = producer(out);
    ASSERT_NE(l, nullptr) << out;
    EXPECT_EQ(l->get_type(), QYNET_CONCAT);
    EXPECT_EQ(names_of(l->get_input_tensors()), names);
    EXPECT_EQ(l->get_param().layer_param_u.concat_param.concat_axis, c.axis);
    EXPECT_EQ(shape_of(tensor(out)), c.out) << out;
  }
}

TEST_F(LayerHelpers, LinearAndNormalisationHelpersAddTheirLayer) {
  const std::vector<int> s{1, 4, 3, 3};
  const float* w = coeff().data();
  // The constant inputs are named from the layer name argument plus a suffix, so "bn" gives
  // bn_mean_param and "sc" gives sc_scale_factor. Layer names must therefore be unique in a graph,
  // just as tensor names are.
  const std::vector<LayerCase> cases = {
      {"addBatchMatmul", [&](void*) { qy::addBatchMatmul("bm_a", {2, 3, 4}, "bm_b", {2, 4, 5}, "bm_out"); },
       "bm_out", QYNET_BATCH_MATMUL, {"bm_a", "bm_b"}, {"bm_out"}, kAny},
      {"addBatchnorm", [&](void*) { qy::addBatchnorm("bn_in", "bn_out", "bn", s, w, w, 1e-3f); },
       "bn_out", QYNET_BATCHNORM, {"bn_in", "bn_mean_param", "bn_variance_param"}, {"bn_out"},
       [](const layer_param& p) {
         // The caller passes only eps; the scale of 1.0 is filled in on the way to the layer.
         EXPECT_EQ(p.layer_param_u.batchnorm_param.scale_ma, 1.0f);
         EXPECT_EQ(p.layer_param_u.batchnorm_param.eps, 1e-3f);
       }},
      {"addScale", [&](void*) { qy::addScale("sc_in", "sc_out", "sc", s, w, w); }, "sc_out",
       QYNET_SCALE, {"sc_in", "sc_scale_factor", "sc_bias_factor"}, {"sc_out"}, kAny},
      {"addBias", [&](void*) { qy::addBias("bi_in", "bi_out", "bi", s, w); }, "bi_out",
       QYNET_BIASADD, {"bi_in", "bi_bias"}, {"bi_out"}, kAny},
      {"addPrelu", [&](void*) { qy::addPrelu("pr_in", "pr_out", "pr", s, false, w); }, "pr_out",
       QYNET_PRELU, {"pr_in", "pr_slope_param"}, {"pr_out"}, kAny},
      {"addGroupNorm", [&](void*) { qy::addGroupNorm("gn_in", "gn_out", "gn", s, 2, 1e-5f, w, w); },
       "gn_out", QYNET_GROUP_NORM, {"gn_in", "gn_weight_param", "gn_bias_param"}, {"gn_out"},
       [](const layer_param& p) {
         EXPECT_EQ(p.layer_param_u.group_norm_param.group_num, 2);
         EXPECT_EQ(p.layer_param_u.group_norm_param.eps, 1e-5f);
       }},
  };
  check_layer_cases(cases, false);
}

// Input count: last input extent; output count: first output extent when
// transposed, last otherwise; no bias passes has-bias 0. A transposed
// constant weight ([out][in], as PyTorch stores it) is laid out [in][out].
TEST_F(LayerHelpers, FcPassesItsNeuronCounts) {
  // 48 is 8 inputs times 6 outputs. Each value equals its own index, so any reordering of the
  // weight can be read directly from the tensor's data.
  std::vector<float> w(48);
  for (size_t i = 0; i < w.size(); ++i) w[i] = static_cast<float>(i);
  qy::addFc("fc0_in", {2, 8}, "fc0", {2, 6}, "fc0", w.data(), w.data(), false);
  // With the transposed flag the output {6,2} has its 6 neurons in the first extent, while the
  // input {2,8} still has its 8 in the last. The null bias leaves the layer with two inputs and
  // have_bias 0.
  qy::addFc("fc1_in", {2, 8}, "fc1", {6, 2}, "fc1", w.data(), nullptr, true);
  struct Case {
    const char* out;
    std::vector<std::string> ins;
    int have_bias;
  };
  const Case cases[] = {{"fc0", {"fc0_in", "fc0_weight", "fc0_bias"}, 1},
                        {"fc1", {"fc1_in", "fc1_weight"}, 0}};
  for (const Case& c : cases) {
    GraphNode* l = producer(c.out);
    ASSERT_NE(l, nullptr) << c.out;
    EXPECT_EQ(l->get_type(), QYNET_FC);
    EXPECT_EQ(names_of(l->get_input_tensors()), c.ins) << c.out;
    EXPECT_EQ(l->get_param().layer_param_u.fc_param.have_bias, c.have_bias) << c.out;
  }
  // Without the flag the weight must arrive in the order in which it was passed.
  EXPECT_EQ(qytest::data_of<float>(tensor("fc0_weight")), w);
  std::vector<float> transposed(48);
  for (int k = 0; k < 8; ++k) {
    // Source element [m][k] is at m * 8 + k and lands at k * 6 + m. For k = 1 and m = 2, position
    // 8 of the stored weight holds 2 * 8 + 1 = 17.
    for (int m = 0; m < 6; ++m) transposed[k * 6 + m] = static_cast<float>(m * 8 + k);
  }
  EXPECT_EQ(qytest::data_of<float>(tensor("fc1_weight")), transposed);
}

TEST_F(LayerHelpers, ConvolutionAndPoolingHelpersPassPadsTwice) {
  const float* w = coeff().data();
  const std::vector<int> in4{1, 4, 8, 8}, out4{1, 4, 8, 8}, in5{1, 4, 4, 8, 8}, out5{1, 4, 4, 8, 8};
  const auto conv_check = [](int pad_h, int pad_w) {
    // The pads are captured by value because this inner function is called from the table after
    // conv_check has returned and its arguments are gone.
    return [=](const layer_param& p) {
      const auto& r = p.layer_param_u.conv_param;
      EXPECT_EQ(r.pad_h, pad_h);
      EXPECT_EQ(r.pad_h_after, pad_h);
      EXPECT_EQ(r.pad_w, pad_w);
      EXPECT_EQ(r.pad_w_after, pad_w);
    };
  };
  const std::vector<LayerCase> cases = {
      {"addConv 2-D",
       [&](void*) { qy::addConv("cv_in", in4, "cv_out", out4, "cv", 1, 3, 3, 1, 1, 1, 1, 1, 1, w, w); },
       "cv_out", QYNET_CONV, {"cv_in", "cv_weight", "cv_bias"}, {"cv_out"}, conv_check(1, 1)},
      {"addConv 2-D without bias",
       [&](void*) {
         // The two pads differ here, so a swap of height and width would show. Height becomes 8 +
         // 0 - 3 + 1 = 6 and width 8 + 2 - 3 + 1 = 8, which matches the declared {1,4,6,8}.
         qy::addConv("cn_in", in4, "cn_out", {1, 4, 6, 8}, "cn", 1, 3, 3, 0, 1, 1, 1, 1, 1, w, nullptr);
       },
       "cn_out", QYNET_CONV, {"cn_in", "cn_weight"}, {"cn_out"}, conv_check(0, 1)},
      {"addDeconv 2-D",
       [&](void*) { qy::addDeconv("dv_in", in4, "dv_out", out4, "dv", 1, 3, 3, 1, 1, 1, 1, 1, 1, w, w); },
       "dv_out", QYNET_DECONV, {"dv_in", "dv_weight", "dv_bias"}, {"dv_out"}, kAny},
      {"addConv 3-D",
       [&](void*) {
         // The 3-D form takes three kernel extents, then three values each for padding, stride and
         // dilation. A kernel of 3 with padding 1 and stride 1 keeps all spatial extents, so the
         // output shape equals the input shape.
         qy::addConv("c3_in", in5, "c3_out", out5, "c3", 1, 3, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, w, w);
       },
       "c3_out", QYNET_CONV3D, {"c3_in", "c3_weight", "c3_bias"}, {"c3_out"}, kAny},
      {"addDeconv 3-D",
       [&](void*) {
         qy::addDeconv("d3_in", in5, "d3_out", out5, "d3", 1, 3, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, w, w);
       },
       "d3_out", QYNET_DECONV3D, {"d3_in", "d3_weight", "d3_bias"}, {"d3_out"}, kAny},
      {"addConv weight tensor",
       [&](void*) {
         // No kernel size is passed, as the weight tensor's shape {4,4,3,3} already holds it. The
         // weight keeps the caller's name cw_w, while the constant bias still gets a name made
         // from the layer name, cw_bias.
         qy::addConv("cw_in", in4, "cw_w", {4, 4, 3, 3}, "cw_out", out4, "cw", 1, 1, 1, 1, 1, 1, 1, w);
       },
       "cw_out", QYNET_CONV, {"cw_in", "cw_w", "cw_bias"}, {"cw_out"}, conv_check(1, 1)},
      {"addPool 2-D",
       [&](void*) {
         qy::addPool("pl_in", in4, "pl_out", {1, 4, 5, 4}, "pl", 2, 3, 1, 0, 2, 2, true, 0, false, true);
       },
       "pl_out", QYNET_POOL, {"pl_in"}, {"pl_out"},
       [](const layer_param& p) {
         const auto& r = p.layer_param_u.pool_param;
         // Each pad appears twice, before and after. The declared output follows from these
         // numbers: height (8 + 2 - 2) / 2 + 1 = 5, and width (8 - 3) / 2 = 2.5, rounded up to 3,
         // plus 1 = 4. Rounding down would give a width of 3, so the shape depends on
         // out_ceil_mode.
         EXPECT_EQ(std::vector<int>({r.kh, r.kw, r.pad_h, r.pad_h_after, r.pad_w, r.pad_w_after,
                                     r.stride_h, r.stride_w, r.is_avg_pool, r.out_ceil_mode}),
                   (std::vector<int>{2, 3, 1, 1, 0, 0, 2, 2, 1, 1}));
       }},
      {"addPool 3-D",
       [&](void*) {
         qy::addPool("p3_in", in5, "p3_out", {1, 4, 2, 4, 4}, "p3", 2, 2, 2, 0, 0, 0, 2, 2, 2, false,
                     0, false, false);
       },
       "p3_out", QYNET_POOL3D, {"p3_in"}, {"p3_out"}, kAny},
  };
  check_layer_cases(cases, false);
}

TEST_F(LayerHelpers, DeformConvPassesWeightGroupsBeforeOffsetGroups) {
  const float* w = coeff().data();
  // The helper takes the offset groups (1) before the weight groups (2), the reverse of the
  // builder's order. The shapes fit these counts: the weight's second extent is 4 / 2 = 2, the
  // offsets have 2 * 3 * 3 * 1 = 18 channels and the mask has 3 * 3 * 1 = 9.
  qy::addDeformConv("df_in", {1, 4, 8, 8}, "df_w", {4, 2, 3, 3}, "df_off", {1, 18, 8, 8}, "df_mask",
                    {1, 9, 8, 8}, "df_out", {1, 4, 8, 8}, "df", true, 1, 2, 1, 1, 1, 1, 1, 1, w, w,
                    7);
  GraphNode* l = producer("df_out");
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->get_type(), QYNET_DEFORM_CONV);
  EXPECT_EQ(names_of(l->get_input_tensors()).at(0), "df_in");
  const auto& r = l->get_param().layer_param_u.deform_conv_param;
  // groups must be 2 and deform_groups 1; exchanged values would mean the helper forwarded its
  // arguments in the order it received them. The kernel extents of 3 come from the weight shape,
  // since the call does not pass them.
  EXPECT_EQ(std::vector<int>({r.modulated, r.groups, r.deform_groups, r.kh, r.kw, r.pad_t, r.pad_b,
                              r.pad_l, r.pad_r, r.trailing}),
            (std::vector<int>{1, 2, 1, 3, 3, 1, 1, 1, 1, 7}));
}

TEST_F(LayerHelpers, ConstCpuAndMergeHelpers) {
  const float data[6] = {1, 2, 3, 4, 5, 6};
  // A constant has no producing layer to look up, so the tensor itself is checked: it must exist,
  // be marked as coefficient data and hold the six values in order.
  qy::addConst("k", {2, 3}, DTYPE_FP32, data);
  ASSERT_NE(tensor("k"), nullptr);
  EXPECT_TRUE(tensor("k")->is_coeff());
  EXPECT_EQ(qytest::data_of<float>(tensor("k")), std::vector<float>(data, data + 6));

  const int block[2] = {7, 9};
  // Names, shapes and types are parallel lists for the inputs and again for the outputs. The
  // operation's own parameters travel as a raw block with its size in bytes, so sizeof must be
  // taken from the array and not from a pointer to it.
  qy::addCpu({"cpu_a", "cpu_b"}, {{2, 3}, {3}}, {DTYPE_FP32, DTYPE_INT32}, {"cpu_out"}, {{2, 3}},
             {DTYPE_FP32}, 12, block, sizeof block);
  GraphNode* cpu = producer("cpu_out");
  ASSERT_NE(cpu, nullptr);
  EXPECT_EQ(cpu->get_type(), QYNET_CPU);
  EXPECT_EQ(names_of(cpu->get_input_tensors()), (std::vector<std::string>{"cpu_a", "cpu_b"}));
  // The second input differs from the first in both type and shape, so these checks show that each
  // list entry reaches its own tensor.
  EXPECT_EQ(tensor("cpu_b")->get_data_type(), DTYPE_INT32);
  EXPECT_EQ(shape_of(tensor("cpu_b")), std::vector<int>{3});

  qy::addMerge({"mg_a", "mg_b"}, "mg_out");
  GraphNode* merge = producer("mg_out");
  ASSERT_NE(merge, nullptr);
  EXPECT_EQ(merge->get_type(), QYNET_MERGE);
  EXPECT_EQ(names_of(merge->get_input_tensors()), (std::vector<std::string>{"mg_a", "mg_b"}));
}

// The helpers over the tile, expand, recurrent, einsum and unified
// selection builders of the core library add their layers.
TEST_F(LayerHelpers, RearrangeRecurrentAndSelectionHelpersAddTheirLayer) {
  const std::vector<int> s{2, 3, 4};
  const std::vector<int> s3{2, 3, 4};
  const float* w = coeff().data();
  // Declared shapes follow from the arguments. addUnfold takes windows of 2 with step 2 along the
  // last extent, 4, so there are (4 - 2) / 2 + 1 = 2 windows of 2 values and the output is
  // {2,3,2,2}. The einsum with batch letter b is an ordinary batched product, so it becomes
  // QYNET_BATCH_MATMUL.
  const std::vector<LayerCase> cases = {
      {"addExpand", [&](void*) { qy::addExpand("e_in", "e_shape", "e_out", s); }, "e_out",
       QYNET_EXPAND, {"e_in", "e_shape"}, {"e_out"}, kAny},
      {"addRepeat1d", [&](void*) { qy::addRepeat1d("r_in", "r_out", s, 0, 3, 2); }, "r_out",
       QYNET_TILE, {"r_in"}, {"r_out"},
       [](const layer_param& p) {
         // 3 repeats along axis 2, each element repeated in place.
         const tile_layer_param& t = p.layer_param_u.tile_param;
         EXPECT_EQ(t.type, 1);
         // The repeat counts are stored in the parameters, so r_in is the only input; addTile, in
         // contrast, reads its counts from a second tensor.
         EXPECT_EQ(t.coeff_is_fixed, 1);
         EXPECT_EQ(std::vector<int>(t.tile_coeff, t.tile_coeff + 3), (std::vector<int>{1, 1, 3}));
       }},
      {"addUnfold", [&](void*) { qy::addUnfold("u_in", s, "u_out", {2, 3, 2, 2}, 2, 2, 2); },
       "u_out", QYNET_UNFOLD, {"u_in"}, {"u_out"}, kAny},
      {"addTri", [&](void*) { qy::addTri("t_in", s, DTYPE_FP32, "t_out", true, 0); }, "t_out",
       QYNET_TRIANGULARIZE, {"t_in"}, {"t_out"}, kAny},
      {"addEinsum",
       [&](void*) { qy::addEinsum({"a", "b"}, {s, {2, 4, 5}}, "o", "bij,bjk->bik"); }, "o",
       QYNET_BATCH_MATMUL, {"a", "b"}, {"o"}, kAny},
      {"addGru",
       [&](void*) { qy::addGru("i", s3, "h", s3, "go", s3, "hy", s3, w, w, false, false, 1, "gru"); },
       "go", QYNET_GRU, {"i", "h", "gru_weight", "gru_bias"}, {"go", "hy"}, kAny},
      {"addLstm",
       [&](void*) {
         qy::addLstm("li", s3, "lh", s3, "lc", s3, "lo", s3, "lhy", s3, "lcy", s3, w, w, false,
                     false, 1, "lstm");
       },
       "lo", QYNET_PYTORCH_LSTM, {"li", "lh", "lc", "lstm_weight", "lstm_bias"},
       {"lo", "lhy", "lcy"}, kAny},
      {"addIndexSelect",
       [&](void*) {
         // Two indices along axis 1 replace the extent 3, so {2,3,4} becomes {2,2,4}.
         qy::addIndexSelect({"is_in", "is_idx"}, {s, {2}}, {DTYPE_FP32, DTYPE_INT32}, "is_out",
                            {2, 2, 4}, DTYPE_FP32, 1);
       },
       "is_out", QYNET_INDEX_SELECT, {"is_in", "is_idx"}, {"is_out"}, kAny},
      {"addMaskedSelect",
       [&](void*) {
         // How many elements are selected depends on the mask's data, so the output is declared at
         // its upper bound of 2 * 3 * 4 = 24.
         qy::addMaskedSelect({"ms_in", "ms_mask"}, {s, s}, {DTYPE_FP32, DTYPE_FP32}, false, false,
                             "ms_out", {24}, DTYPE_FP32);
       },
       "ms_out", QYNET_MASKED_SELECT, {"ms_in", "ms_mask"}, {"ms_out"}, kAny},
      {"addNMS on the host",
       [&](void*) {
         // This helper has no layer type of its own here: it adds a QYNET_CPU layer, and op_type
         // tells which host operation runs. keep is declared with 5 entries, one for each box, the
         // most that can be kept.
         qy::addNMS({"boxes", "scores"}, {{5, 4}, {5}}, {DTYPE_FP32, DTYPE_FP32}, "keep", {5},
                    DTYPE_INT32, 0.5f);
       },
       "keep", QYNET_CPU, {"boxes", "scores"}, {"keep"},
       [](const layer_param& p) { EXPECT_EQ(p.layer_param_u.cpu_param.op_type, 10); }},
  };
  check_layer_cases(cases, false);
  // This equation has no batch letter, unlike the one in the table. The message shows it with
  // letters renamed in order of first appearance, i to a, j to b and k to c, so the pattern must
  // use ab,bc->ac and not the text passed in.
  check_fatal_cases({{"addEinsum of an equation without a lowering",
                      [&](void*) { qy::addEinsum({"a", "b"}, {{2, 3}, {3, 4}}, "o2", "ij,jk->ik"); },
                      "ASSERT info: equation=ab,bc->ac"}});
}

// Shapes shorter than the extents a builder reads stop before the call.
TEST_F(LayerHelpers, ShortFixedShapesAreFatal) {
  const float* w = coeff().data();
  // Here the input shape is the short one, with 3 extents. The helper reads 4 by index, so without
  // the stop it would read past the end of the vector.
  EXPECT_DEATH(qy::addConv("i", {1, 4, 8}, "o", {1, 4, 8, 8}, "c", 1, 3, 3, 1, 1, 1, 1, 1, 1, w, w),
               "addConv: shape of rank 3 where 4 extents are read");
  // Here the input has its 4 extents and the output {6, 8} is short, so the check has to cover
  // output shapes too; the full {1,2,6,8} form is the one accepted in the data movement table.
  EXPECT_DEATH(qy::addInterp("i", {1, 2, 3, 4}, "s", "o", {6, 8}, false, 0),
               "addInterp: shape of rank 2 where 4 extents are read");
}

}  // namespace
