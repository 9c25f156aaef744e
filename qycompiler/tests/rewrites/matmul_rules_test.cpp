// Rules folding transposes into reductions, arg layers and batch matmuls,
// and moving expands last, on small graphs of the chip's layer classes;
// numpy evaluates every graph before and after the rewrite.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rule_graph_fixture.h"

using namespace qycompiler;
using namespace qytest;

namespace {

// Graph builder for the tables below. The helpers take tensor names, fill the record of one layer
// class inside the callback given to L and return the new layer, so a case reads as a list of
// layers in order. The tests use TEST, not TEST_F: the tables go through run_rule_cases, and tests
// that build an instance themselves must call SetUp and TearDown around it.
class MatmulRules : public RuleGraphTest {
 public:
  // The axes go into the record exactly as given, negative ones included, so turning -1 into a
  // real axis is left to the code under test. The list must fit the record's axis_list, since
  // std::copy checks no bound.
  GraphNode* reduce(const std::string& in, const std::string& out, int method, bool keep,
                    std::vector<int> axes) {
    return L(QYNET_REDUCE_FULL, {in}, {out}, [=](layer_param& p) {
      reduce_full_layer_param& r = p.layer_param_u.reduce_full_param;
      r.keep_dims = keep;
      r.reduce_method = method;
      r.axis_num = static_cast<int>(axes.size());
      std::copy(axes.begin(), axes.end(), r.axis_list);
    });
  }
  // The shape is the full output shape, with the unchanged dimensions written out too: {4, 1, 8}
  // widened along axis 1 is given as {4, 5, 8}.
  GraphNode* expand(const std::string& in, const std::string& out, std::vector<int> shape) {
    return L(QYNET_EXPAND, {in}, {out}, [=](layer_param& p) {
      expand_layer_param& e = p.layer_param_u.expand_param;
      e.output_shape_is_fixed = 1;
      e.output_dim = static_cast<int>(shape.size());
      std::copy(shape.begin(), shape.end(), e.output_shape);
    });
  }
  // With l_trans the left operand is stored transposed: a {2, 8, 3} tensor then acts as two 3x8
  // matrices. The right flag is not set here, so an R_trans of 1 seen by a check was put there by
  // the rewrite.
  GraphNode* matmul(const std::string& l, const std::string& r, const std::string& out,
                    bool l_trans = false) {
    return L(QYNET_BATCH_MATMUL, {l, r}, {out},
             [=](layer_param& p) { p.layer_param_u.batch_matmul_param.L_trans = l_trans; });
  }
  // The indices are a constant tensor, which has to be in the graph before L names it as the
  // second input. Its name is built from the output's, so several selections in one graph do not
  // collide. index_num must equal the tensor's length.
  GraphNode* select(const std::string& in, const std::string& out, int dim,
                    std::vector<int32_t> idx) {
    tensor_param d = rule_tensor(QYNET_COEFF, DTYPE_INT32, {static_cast<int>(idx.size())});
    d.host_mem.assign_vector(idx);
    g->add_tensor(out + "_idx", d);
    return L(QYNET_INDEX_SELECT, {in, out + "_idx"}, {out}, [=](layer_param& p) {
      p.layer_param_u.index_select_param.dim = dim;
      p.layer_param_u.index_select_param.index_is_coeff = 1;
      p.layer_param_u.index_select_param.index_num = static_cast<int>(idx.size());
    });
  }
  // Reads the axes back as stored after the rewrite, in stored order, so a check sees whether
  // negative axes were resolved. The tensor must come from a reduction, because the record is read
  // as a reduction's without looking at the layer type.
  std::vector<int> axes_of(const std::string& t) const {
    const reduce_full_layer_param& r = record_of(t).reduce_full_param;
    return std::vector<int>(r.axis_list, r.axis_list + r.axis_num);
  }
};

using Case = RuleCase<MatmulRules>;

constexpr int kMean = 0, kMax = 2;

// A row holds a title, a graph builder, the layer types expected after the rewrite and an optional
// check on the result. The type names are listed alphabetically with repeats, not in execution
// order, so a row that cares about order has to check it through the producer of a tensor.
TEST(MatmulRulesTables, ReductionsAndArgThroughTransposes) {
  const std::vector<Case> cases = {
      {"two max reductions with kept dims",
       [](MatmulRules& f) {
         f.input("x", {2, 3, 4, 5});
         f.reduce("x", "a", kMax, true, {1});
         // Axis -1 of a four-dimensional tensor is axis 3. The first reduction keeps its
         // dimension, so axis numbers mean the same in a as in x and the merged list is {1, 3}.
         f.reduce("a", "y", kMax, true, {-1});
       },
       {"QYNET_REDUCE_FULL"},
       [](MatmulRules& f) { EXPECT_EQ(f.axes_of("y"), (std::vector<int>{1, 3})); }},
      {"max then mean stay",
       [](MatmulRules& f) {
         f.input("x", {2, 3, 4, 5});
         f.reduce("x", "a", kMax, true, {1});
         // Two different methods cannot become one reduction. For the rows {1, 3} and {5, 5} the
         // mean of the maxima is 4, while the maximum of the four values is 5 and their mean 3.5.
         f.reduce("a", "y", kMean, true, {3});
       },
       {"QYNET_REDUCE_FULL", "QYNET_REDUCE_FULL"},
       nullptr},
      {"a mean over a transposed axis",
       [](MatmulRules& f) {
         f.input("x", {2, 3, 4});
         f.transpose("x", "t", {0, 2, 1});
         // t has shape {2, 4, 3}, so -2 is its axis 1, which the order {0, 2, 1} takes from axis 2
         // of x. The axes left over, 0 and 1 of x, keep their order, so the transpose can go.
         f.reduce("t", "y", kMean, false, {-2});
       },
       {"QYNET_REDUCE_FULL"},
       [](MatmulRules& f) {
         EXPECT_EQ(f.axes_of("y"), (std::vector<int>{2}));
         // The reduction has to read x itself; the right axis list on top of a remaining transpose
         // would give wrong values.
         EXPECT_EQ(f.T("y")->in->ins[0], f.T("x"));
       }},
      {"an order that swaps the kept axes stays",
       [](MatmulRules& f) {
         f.input("x", {2, 3, 4});
         // Reducing axis 0 of t leaves axes 1 and 0 of x in that order, shape {3, 2}. Reducing x
         // directly over its axis 2 would give {2, 3}, so the transpose is still needed.
         f.transpose("x", "t", {2, 1, 0});
         f.reduce("t", "y", kMean, false, {0});
       },
       {"QYNET_REDUCE_FULL", "QYNET_TRANSPOSE"},
       nullptr},
      {"a sibling max over the arg's axis becomes its value output",
       [](MatmulRules& f) {
         f.input("x", {2, 5, 3});
         f.L(QYNET_ARG, {"x"}, {"i"}, [](layer_param& p) { p.layer_param_u.arg_param.axis = 1; });
         // Same input, same axis and a kept dimension: the maximum is the value found at the index
         // the arg layer already searches for. The check then expects v and i to be outputs of one
         // layer.
         f.reduce("x", "v", kMax, true, {1});
         f.L(QYNET_RELU, {"v"}, {"z"});
       },
       {"QYNET_ARG", "QYNET_RELU"},
       [](MatmulRules& f) { EXPECT_EQ(f.T("v")->in, f.T("i")->in); }},
      {"arg through a transpose",
       [](MatmulRules& f) {
         f.input("x", {2, 4, 3});
         f.transpose("x", "t", {0, 2, 1});
         // Axis 2 of t is axis 1 of x. Run on x, the arg layer yields {2, 1, 3}, but y must be {2,
         // 3, 1}: squeezing axis 1 gives {2, 3} and a new last dimension gives {2, 3, 1}, with no
         // transpose left.
         f.L(QYNET_ARG, {"t"}, {"y"},
             [](layer_param& p) { p.layer_param_u.arg_param.axis = 2; });
       },
       {"QYNET_ARG", "QYNET_EXPAND_DIM", "QYNET_SQUEEZE_DIM"},
       [](MatmulRules& f) {
         EXPECT_TRUE(f.T("y")->in->is(QYNET_EXPAND_DIM));
         EXPECT_EQ(f.shape_of("y"), (std::vector<int>{2, 3, 1}));
       }},
  };
  run_rule_cases(cases);
}

// Running the expand last lets the other layer work on the small tensor. The rows also cover the
// two ends of this: an expand that disappears because something else broadcasts, and one that has
// to stay.
TEST(MatmulRulesTables, ExpandsMoveBehindSelectionsTransposesAndMatmuls) {
  const std::vector<Case> cases = {
      {"selection along the broadcast axis",
       [](MatmulRules& f) {
         f.input("x", {4, 1, 8});
         f.expand("x", "e", {4, 5, 8});
         // Along axis 1 the five entries of e are copies of one another, so which ones are picked
         // does not matter, only how many. Three indices turn the expand's 5 into 3 and the
         // selection disappears.
         f.select("e", "y", 1, {4, 0, 2});
       },
       {"QYNET_EXPAND"},
       [](MatmulRules& f) { EXPECT_EQ(f.shape_of("y"), (std::vector<int>{4, 3, 8})); }},
      {"selection along another axis runs first",
       [](MatmulRules& f) {
         f.input("x", {4, 1, 8});
         f.expand("x", "e", {4, 5, 8});
         // Axis 0 is not the widened one, so the selection can run on x, giving {3, 1, 8}, and the
         // expand then gives {3, 5, 8}. It moves 24 elements instead of 120. Index 3 appears twice
         // to cover repeated picks.
         f.select("e", "y", 0, {3, 0, 3});
       },
       {"QYNET_EXPAND", "QYNET_INDEX_SELECT"},
       [](MatmulRules& f) {
         EXPECT_TRUE(f.T("y")->in->is(QYNET_EXPAND));
         EXPECT_EQ(f.shape_of("y"), (std::vector<int>{3, 5, 8}));
       }},
      {"transpose runs first",
       [](MatmulRules& f) {
         f.input("x", {2, 3, 1});
         f.expand("x", "e", {2, 3, 4});
         // Transposed first, x becomes {3, 2, 1} and is then widened to {3, 2, 4}, so the
         // transpose moves 6 elements instead of 24. The widened axis stays last under this order.
         f.transpose("e", "y", {1, 0, 2});
       },
       {"QYNET_EXPAND", "QYNET_TRANSPOSE"},
       [](MatmulRules& f) {
         EXPECT_TRUE(f.T("y")->in->is(QYNET_EXPAND));
         EXPECT_EQ(f.shape_of("y"), (std::vector<int>{3, 2, 4}));
       }},
      {"a batch matmul broadcasts the batch itself",
       [](MatmulRules& f) {
         f.input("x", {1, 4, 3});
         f.input("r", {2, 3, 5});
         f.expand("x", "e", {2, 4, 3});
         // r already has batch 2, so the product keeps shape {2, 4, 5} when the left operand goes
         // in with batch 1.
         f.matmul("e", "r", "y");
       },
       {"QYNET_BATCH_MATMUL"},
       nullptr},
      {"an expand that sets the product's batch stays",
       [](MatmulRules& f) {
         f.input("x", {1, 4, 3});
         f.input("r", {1, 3, 5});
         f.expand("x", "e", {2, 4, 3});
         // Here r has batch 1 as well. Without the expand the product would shrink from {2, 4, 5}
         // to {1, 4, 5}, which layers after it would see.
         f.matmul("e", "r", "y");
       },
       {"QYNET_BATCH_MATMUL", "QYNET_EXPAND"},
       nullptr},
  };
  run_rule_cases(cases);
}

TEST(MatmulRulesTables, OperandTransposesFoldIntoBatchMatmuls) {
  const std::vector<Case> cases = {
      {"narrow product computed transposed",
       [](MatmulRules& f) {
         f.input("x", {2, 8, 6});
         f.input("r0", {2, 8, 3});
         f.L(QYNET_RELU, {"r0"}, {"r"});
         f.transpose("x", "t", {0, 2, 1});
         // A 6x8 by 8x3 product is the transpose of a 3x8 by 8x6 one, and x is already stored as
         // 8x6. The transpose of x goes, and r and the product are transposed instead: 48 and 36
         // elements moved against 96.
         f.matmul("t", "r", "y");
         f.L(QYNET_RELU, {"y"}, {"z"});
       },
       {"QYNET_BATCH_MATMUL", "QYNET_RELU", "QYNET_RELU", "QYNET_TRANSPOSE", "QYNET_TRANSPOSE"},
       [](MatmulRules& f) { EXPECT_NE(f.T("r@trans"), nullptr); }},
      {"narrow product with a stored-transposed left operand",
       [](MatmulRules& f) {
         f.input("a0", {2, 8, 3});
         f.L(QYNET_RELU, {"a0"}, {"a"});
         f.input("x", {2, 2, 8});
         f.transpose("x", "t", {0, 2, 1});
         // The left operand acts as 3x8 through its flag and t is 8x2, so y is {2, 3, 2}.
         f.matmul("a", "t", "y", true);
         f.L(QYNET_RELU, {"y"}, {"z"});
       },
       {"QYNET_BATCH_MATMUL", "QYNET_RELU", "QYNET_RELU", "QYNET_TRANSPOSE", "QYNET_TRANSPOSE"},
       [](MatmulRules& f) {
         const batch_matmul_layer_param& p = f.T("y")->in->param.layer_param_u.batch_matmul_param;
         // The builder set the left flag and not the right one, so flags carried over unchanged
         // would fail both checks.
         EXPECT_EQ(p.L_trans, 0);
         EXPECT_EQ(p.R_trans, 1);
       }},
      // The 16-bit kernels compute a transposed 3-D left operand wrongly:
      // that transpose stays a layer.
      {"half-precision right transpose folds into the flags, the left one stays",
       [](MatmulRules& f) {
         f.input("xl", {2, 8, 4}, DTYPE_FP16);
         f.input("xr", {2, 5, 8}, DTYPE_FP16);
         f.transpose("xl", "l", {0, 2, 1});
         f.transpose("xr", "r", {0, 2, 1});
         // l is {2, 4, 8} and r is {2, 8, 5}. Only xr can be read in its stored {2, 5, 8} form
         // through R_trans, so one of the two transposes remains.
         f.matmul("l", "r", "y");
       },
       {"QYNET_BATCH_MATMUL", "QYNET_TRANSPOSE"},
       [](MatmulRules& f) {
         const batch_matmul_layer_param& p = f.record_of("y").batch_matmul_param;
         EXPECT_EQ(p.L_trans, 0);
         EXPECT_EQ(p.R_trans, 1);
       }},
      {"four-dimensional operands take the h axis as a batch",
       [](MatmulRules& f) {
         f.input("xl", {2, 3, 4, 6}, DTYPE_FP16);
         f.input("xr", {2, 5, 4, 6}, DTYPE_FP16);
         f.transpose("xl", "l", {0, 2, 1, 3});
         f.transpose("xr", "r", {0, 2, 3, 1});
         // l is {2, 4, 3, 6} and r is {2, 4, 6, 5}, so y is {2, 4, 3, 5}. With axis 2 as a second
         // batch, xl is read as 3x6 matrices and xr as 5x6 ones to be transposed. That product
         // comes out as {2, 3, 4, 5}, and the one transpose left restores y.
         f.matmul("l", "r", "y");
       },
       {"QYNET_BATCH_MATMUL", "QYNET_TRANSPOSE"},
       [](MatmulRules& f) {
         const batch_matmul_layer_param& p =
             f.T("y@transed")->in->param.layer_param_u.batch_matmul_param;
         EXPECT_EQ(p.hdim_is_batch, 1);
         EXPECT_EQ(p.L_trans, 0);
         EXPECT_EQ(p.R_trans, 1);
       }},
  };
  run_rule_cases(cases);
}

}  // namespace

namespace {

// Not in the built-in table: the rule runs where a caller registers it.
TEST(MatmulRulesTables, HalfPrecisionFullyConnectedBecomesBatchMatmul) {
  for (const InnerFilterRow& row : inner_filter_rows())
    EXPECT_STRNE(row.name, "qy_filter_fc_to_batch_matmul");
  // Both types build the same graph, so the data type alone decides whether the layer is
  // converted.
  for (const DATA_TYPE_T dtype : {DTYPE_FP16, DTYPE_FP32}) {
    SCOPED_TRACE(dtype);
    MatmulRules f;
    f.SetUp();
    f.input("x", {2, 3, 256}, dtype);
    f.coeff("w", {256, 10}, std::vector<float>(2560, 0.5f))->param.data_type = dtype;
    // The shape and type of y are set by hand in the lines that follow, before the rule looks at
    // the layer.
    GraphNode* fc = f.uninferred(QYNET_FC, {"x", "w"}, {"y"});
    const int y_shape[3] = {2, 3, 10};
    f.T("y")->set_shape(y_shape, 3);
    f.T("y")->param.data_type = dtype;
    f.T("y")->set_type(QYNET_NEURON);
    f.uninferred(QYNET_RELU, {"y"}, {"z"});
    // The rule is called directly on the layer, and its return value must agree with what happened
    // to the graph.
    const bool changed = qy_filter_fc_to_batch_matmul(f.g, fc);
    EXPECT_EQ(changed, dtype == DTYPE_FP16);
    if (changed) {
      EXPECT_TRUE(fc->is(QYNET_BATCH_MATMUL));
      // The weights gain a batch dimension of 1. The leading dimensions of x are folded to match,
      // 2 * 3 = 6 rows, so the product is {1, 6, 10} and a reshape has to bring back {2, 3, 10}.
      EXPECT_EQ(f.shape_of("w"), (std::vector<int>{1, 256, 10}));
      EXPECT_TRUE(f.T("w")->is(QYNET_COEFF_ALIGN));
      ASSERT_NE(f.T("x@reshaped"), nullptr);
      EXPECT_EQ(f.shape_of("x@reshaped"), (std::vector<int>{1, 6, 256}));
      EXPECT_EQ(f.shape_of("y"), (std::vector<int>{1, 6, 10}));
      // Walks back from z through the ReLU to the tensor it now reads and to that tensor's
      // producer, which must be the added reshape and no longer the product itself.
      GraphNode* back = f.T("z")->in->ins[0]->in;
      ASSERT_TRUE(back->is(QYNET_RESHAPE));
      EXPECT_EQ(f.shape_of(back->outs[0]->name), (std::vector<int>{2, 3, 10}));
    } else {
      EXPECT_TRUE(fc->is(QYNET_FC));
    }
    f.TearDown();
  }
}

}  // namespace

namespace {

// A following per-tensor requantisation is merged even when no operand
// transpose folds; the rule then reports that merge.
TEST(MatmulRulesTables, FollowingRequantisationMergesIntoTheBatchMatmul) {
  MatmulRules f;
  f.SetUp();
  f.input("l", {2, 4, 8}, DTYPE_INT8);
  f.input("r", {2, 8, 5}, DTYPE_INT8);
  // 4x8 by 8x5 with neither operand behind a transpose, so there is no flag for the rule to set.
  GraphNode* mm = f.uninferred(QYNET_BATCH_MATMUL, {"l", "r"}, {"y"});
  const int y_shape[3] = {2, 4, 5};
  f.T("y")->set_shape(y_shape, 3);
  f.T("y")->set_type(QYNET_NEURON);
  f.T("y")->param.data_type = DTYPE_INT32;
  f.uninferred(QYNET_INT32_REQUANT, {"y"}, {"q"}, [](layer_param& p) {
    int32_requant_layer_param& rq = p.layer_param_u.int32_requant_param;
    rq.mul_value = 77;
    rq.shift_value = -9;  // mode 1 shifts right only: [-64, 0]
    rq.offset_value = -3;
    rq.out_dtype = DTYPE_INT8;
    rq.mode = 1;
  });
  EXPECT_TRUE(qy_filter_batch_matmul(f.g, mm));
  const batch_matmul_layer_param& p = mm->param.layer_param_u.batch_matmul_param;
  EXPECT_EQ(p.requant_mode, 1);
  EXPECT_EQ(p.shift_val, -9);
  EXPECT_EQ(p.offset_val, -3);
  // Flags of 0 or 1 add up to 0 only when both are clear, which ties the true result above to the
  // requantisation alone.
  EXPECT_EQ(p.L_trans + p.R_trans, 0);
  // q now comes straight from the batch matmul; the requantisation and the int32 tensor between
  // them are bypassed.
  EXPECT_EQ(f.T("q")->in, mm);
  f.TearDown();
}

}  // namespace

namespace {

// An 8-bit product requantised to 8 bits: numpy's exact matmul followed by
// the 64-bit requantisation model before the rewrite, the batch matmul with
// the folded record after it, on the same seeded operands.
struct Requant {
  // Rows fill these by position, so the order matters: mode, multiplier, shift, offset, rounding,
  // then output type. A negative shift goes right and a positive one left.
  int mode, mul, shift, offset, round;
  DATA_TYPE_T out;
};

// Both forms give r the shape {2, 8, 5}; with transposed_right it is stored as {2, 5, 8} behind a
// transpose, so one row can test both folds together.
void requantised_product(MatmulRules& f, const Requant& rq, bool transposed_right) {
  f.input("l", {2, 4, 8}, DTYPE_INT8);
  if (transposed_right) {
    f.input("xr", {2, 5, 8}, DTYPE_INT8);
    f.transpose("xr", "r", {0, 2, 1});
  } else {
    f.input("r", {2, 8, 5}, DTYPE_INT8);
  }
  f.uninferred(QYNET_BATCH_MATMUL, {"l", "r"}, {"y"});
  const int shape[3] = {2, 4, 5};
  f.T("y")->set_shape(shape, 3);
  f.T("y")->set_type(QYNET_NEURON);
  // An entry sums eight products of 8-bit values, up to 8 * 128 * 128 = 131072 in size, which does
  // not fit 16 bits.
  f.T("y")->param.data_type = DTYPE_INT32;
  f.uninferred(QYNET_INT32_REQUANT, {"y"}, {"q"}, [rq](layer_param& p) {
    int32_requant_layer_param& r = p.layer_param_u.int32_requant_param;
    r.mode = rq.mode;
    r.mul_value = rq.mul;
    r.shift_value = rq.shift;
    r.offset_value = rq.offset;
    r.round_mode = rq.round;
    r.in_dtype = DTYPE_INT32;
    r.out_dtype = rq.out;
  });
  f.T("q")->set_shape(shape, 3);
  f.T("q")->set_type(QYNET_NEURON);
  f.T("q")->param.data_type = rq.out;
}

TEST(MatmulRulesTables, FoldedRequantisationKeepsTheProductsValues) {
  auto net = [](Requant rq, bool transposed_right) {
    // The builder captures by copy because it runs only later, inside run_rule_cases, when the
    // arguments of net are gone.
    return [=](MatmulRules& f) { requantised_product(f, rq, transposed_right); };
  };
  // Shared check of the folded rows. It does not suit the int32 row, where q is neither 8 bits
  // wide nor made by the batch matmul, so that row passes no check.
  auto folded = [](MatmulRules& f) {
    EXPECT_TRUE(f.T("q")->in->is(QYNET_BATCH_MATMUL));
    EXPECT_TRUE(f.T("q")->is(DTYPE_INT8) || f.T("q")->is(DTYPE_UINT8));
  };
  const std::vector<Case> cases = {
      {"mode 0, right shift rounding to even",
       net({0, 1518500250, -9, -3, ROUND_EVEN, DTYPE_INT8}, false), {"QYNET_BATCH_MATMUL"},
       folded},
      {"mode 0, left shift, unsigned output with an offset",
       net({0, 1 << 20, 3, 100, ROUND_INF, DTYPE_UINT8}, false), {"QYNET_BATCH_MATMUL"}, folded},
      {"mode 1 rounding down, the right operand's transpose folded as well",
       net({1, 1 << 30, -8, 5, TRIM_DOWN, DTYPE_INT8}, true), {"QYNET_BATCH_MATMUL"},
       [](MatmulRules& f) {
         EXPECT_EQ(f.record_of("q").batch_matmul_param.R_trans, 1);
       }},
      {"mode 2 rounding half up", net({2, 77, -15, -3, ROUND_UP, DTYPE_INT8}, false),
       {"QYNET_BATCH_MATMUL"}, folded},
      {"an int32 result stays a requantisation of its own",
       net({2, 3, -2, 1, ROUND_EVEN, DTYPE_INT32}, false),
       {"QYNET_BATCH_MATMUL", "QYNET_INT32_REQUANT"}, nullptr},
  };
  run_rule_cases(cases);
}

}  // namespace
