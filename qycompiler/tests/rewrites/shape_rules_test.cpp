// The rewrite rules over shape tensors, on small graphs of the chip's layer
// classes; numpy evaluates every graph before and after the rewrite.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "rule_graph_fixture.h"

using namespace qycompiler;
using namespace qytest;

namespace {

class ShapeRules : public RuleGraphTest {
 public:
  GraphNode* active(const std::string& in, const std::string& out) {
    return L(QYNET_ACTIVE, {in}, {out},
             [](layer_param& p) { p.layer_param_u.active_param.active_type = 3; });
  }
  GraphNode* slice(layer_type type, std::vector<std::string> ins, const std::string& out,
                   std::vector<int> begin, std::vector<int> end, std::vector<int> stride) {
    return L(type, ins, {out}, [=](layer_param& p) {
      stride_slice_layer_param& s = p.layer_param_u.stride_slice_param;
      s.shape_size = static_cast<int>(begin.size());
      std::copy(begin.begin(), begin.end(), s.begin_index);
      std::copy(end.begin(), end.end(), s.end_index);
      std::copy(stride.begin(), stride.end(), s.stride);
    });
  }
  const layer_param_u_t& record_of(const std::string& t) const {
    return T(t)->in->param.layer_param_u;
  }
};

using Case = RuleCase<ShapeRules>;

TEST(ShapeRulesTables, ConstantShapesOrdersSizesAndBoundsBecomeRecords) {
  const std::vector<Case> cases = {
      {"shape of a coefficient, sliced, assigned",
       [](ShapeRules& f) {
         f.input("x", {12});
         f.coeff("c", {2, 3, 4}, std::vector<float>(24, 1.0f));
         f.L(QYNET_SHAPE_REF, {"c"}, {"s"});
         f.slice(QYNET_SHAPE_SLICE, {"s"}, "s2", {1}, {3}, {1});
         f.L(QYNET_SHAPE_ASSIGN, {"x", "s2"}, {"y"});
         f.active("y", "z");
       },
       {"QYNET_ACTIVE", "QYNET_RESHAPE"},
       [](ShapeRules& f) {
         const reshape_layer_param& r = f.record_of("y").reshape_param;
         EXPECT_EQ(r.new_shape_size, 2);
         EXPECT_EQ(std::vector<int>(r.new_shape, r.new_shape + 2), (std::vector<int>{3, 4}));
       }},
      {"transpose order from a shape constant",
       [](ShapeRules& f) {
         f.input("x", {2, 3, 4});
         f.shape_const("o", {2, 0, 1});
         f.L(QYNET_TRANSPOSE, {"x", "o"}, {"y"});
         f.active("y", "z");
       },
       {"QYNET_ACTIVE", "QYNET_TRANSPOSE"},
       [](ShapeRules& f) {
         // The transpose has moved below the activation, onto the output.
         const int* o = f.record_of("z").transpose_param.order;
         EXPECT_EQ(std::vector<int>(o, o + 3), (std::vector<int>{2, 0, 1}));
       }},
      {"split sizes from a shape constant",
       [](ShapeRules& f) {
         f.input("x", {2, 4});
         f.shape_const("n", {1, 3});
         f.L(QYNET_SPLIT_TF, {"x", "n"}, {"a", "b"}, [](layer_param& p) {
           p.layer_param_u.split_tf_layer_param.axis = 1;
           p.layer_param_u.split_tf_layer_param.split_num = 2;
         });
         f.active("a", "za");
         f.active("b", "zb");
       },
       {"QYNET_ACTIVE", "QYNET_ACTIVE", "QYNET_SPLIT_TF"},
       [](ShapeRules& f) {
         const split_tf_layer_param_t& s = f.record_of("a").split_tf_layer_param;
         EXPECT_EQ(s.split_num, 2);
         EXPECT_EQ(s.split_size[1], 3);
       }},
      {"strided-slice bounds from shape constants",
       [](ShapeRules& f) {
         f.input("x", {4, 6});
         f.shape_const("b", {1, 0});
         f.shape_const("e", {3, 6});
         f.shape_const("s", {1, 2});
         f.slice(QYNET_STRIDESLICE, {"x", "b", "e", "s"}, "y", {0, 0}, {0, 0}, {1, 1});
         f.active("y", "z");
       },
       {"QYNET_ACTIVE", "QYNET_STRIDESLICE"},
       [](ShapeRules& f) {
         const stride_slice_layer_param& s = f.record_of("y").stride_slice_param;
         EXPECT_EQ(std::vector<int>(s.end_index, s.end_index + 2), (std::vector<int>{3, 6}));
         EXPECT_EQ(std::vector<int>(s.stride, s.stride + 2), (std::vector<int>{1, 2}));
       }},
      {"transpose read only by a shape reference",
       [](ShapeRules& f) {
         f.input("x", {2, 3, 4});
         f.L(QYNET_TRANSPOSE, {"x"}, {"t"}, [](layer_param& p) {
           p.layer_param_u.transpose_param.order[1] = 2;
           p.layer_param_u.transpose_param.order[2] = 1;
         });
         f.L(QYNET_SHAPE_REF, {"t"}, {"s"});
       },
       {"QYNET_SHAPE_REF", "QYNET_SHAPE_REORDER"},
       nullptr},
      {"transpose read by a shape reference and another layer",
       [](ShapeRules& f) {
         f.input("x", {2, 3, 4});
         f.L(QYNET_TRANSPOSE, {"x"}, {"t"}, [](layer_param& p) {
           p.layer_param_u.transpose_param.order[1] = 2;
           p.layer_param_u.transpose_param.order[2] = 1;
         });
         f.L(QYNET_SHAPE_REF, {"t"}, {"s"});
         f.active("t", "z");
       },
       {"QYNET_ACTIVE", "QYNET_SHAPE_REF", "QYNET_SHAPE_REORDER", "QYNET_TRANSPOSE"},
       [](ShapeRules& f) { EXPECT_NE(f.T("s@shape_reorder"), nullptr); }},
  };
  run_rule_cases(cases);
}

TEST(ShapeRulesTables, ShapeComputationsMoveAndFold) {
  auto squeeze0 = [](layer_param& p) {
    p.layer_param_u.squeeze_dim_param.axis_num = 1;
    p.layer_param_u.squeeze_dim_param.axis_list[0] = 0;
  };
  auto order = [](std::vector<int> o) {
    return [o](layer_param& p) {
      std::copy(o.begin(), o.end(), p.layer_param_u.transpose_param.order);
    };
  };
  const std::vector<Case> cases = {
      {"a shrinking slice then an expansion of the same axis",
       [](ShapeRules& f) {
         f.input("x", {2, 3, 4});
         f.L(QYNET_SHAPE_REF, {"x"}, {"s"});
         f.L(QYNET_SHAPE_SLICE, {"s"}, {"v"}, [](layer_param& p) {
           stride_slice_layer_param& s = p.layer_param_u.stride_slice_param;
           s.shape_size = 1;
           s.begin_index[0] = 2;
           s.end_index[0] = 3;
           s.stride[0] = 1;
           s.shrink_axis_mask = 1;
         });
         f.L(QYNET_SHAPE_EXPAND_NDIMS, {"v"}, {"e"}, [](layer_param& p) {
           p.layer_param_u.expand_dim_param.axis = 0;
           p.layer_param_u.expand_dim_param.ndims = 1;
         });
       },
       {"QYNET_SHAPE_REF", "QYNET_SHAPE_SLICE"},
       [](ShapeRules& f) { EXPECT_EQ(f.record_of("e").stride_slice_param.shrink_axis_mask, 0); }},
      {"the shape of a squeezed tensor read through the unsqueezed one",
       [squeeze0](ShapeRules& f) {
         f.input("x", {1, 3, 4});
         f.L(QYNET_SQUEEZE_DIM, {"x"}, {"q"}, squeeze0);
         f.L(QYNET_SHAPE_REF, {"q"}, {"s"});
         f.slice(QYNET_SHAPE_SLICE, {"s"}, "v", {1}, {2}, {1});
       },
       {"QYNET_SHAPE_REF", "QYNET_SHAPE_SLICE"},
       [](ShapeRules& f) {
         const stride_slice_layer_param& s = f.record_of("v").stride_slice_param;
         EXPECT_EQ(s.begin_index[0], 2);
         EXPECT_EQ(s.end_index[0], 3);
       }},
      {"transpose, two shape assigns, transpose back",
       [order](ShapeRules& f) {
         f.input("x", {2, 3, 4, 5});
         f.L(QYNET_RELU, {"x"}, {"r"});
         f.L(QYNET_TRANSPOSE, {"r"}, {"t"}, order({0, 2, 3, 1}));
         f.shape_const("s1", {2, 4, 5, 3});
         f.L(QYNET_SHAPE_ASSIGN, {"t", "s1"}, {"a1"});
         f.L(QYNET_SHAPE_ASSIGN, {"a1", "s1"}, {"a2"});
         f.L(QYNET_TRANSPOSE, {"a2"}, {"y"}, order({0, 3, 1, 2}));
         f.active("y", "z");
       },
       {"QYNET_ACTIVE", "QYNET_RELU"},
       nullptr},
      {"an activation after a shape assign moves before it",
       [](ShapeRules& f) {
         f.input("x", {2, 6});
         f.shape_const("s", {3, 4});
         f.L(QYNET_SHAPE_ASSIGN, {"x", "s"}, {"a"});
         f.L(QYNET_RELU, {"a"}, {"r"});
         f.active("r", "z");
       },
       {"QYNET_ACTIVE", "QYNET_RELU", "QYNET_RESHAPE"},
       [](ShapeRules& f) { EXPECT_EQ(f.T("r")->in->ins[0]->name, "x"); }},
      {"a split whose parts are all reshaped alike",
       [](ShapeRules& f) {
         f.input("x", {6, 4});
         f.L(QYNET_SPLIT_TF, {"x"}, {"a", "b"}, [](layer_param& p) {
           split_tf_layer_param_t& s = p.layer_param_u.split_tf_layer_param;
           s.axis = 0;
           s.split_num = 2;
           s.split_size[0] = 2;
           s.split_size[1] = 4;
         });
         f.L(QYNET_RESHAPE, {"a"}, {"ra"}, [](layer_param& p) {
           p.layer_param_u.reshape_param.new_shape_size = 3;
           p.layer_param_u.reshape_param.new_shape[0] = 1;
           p.layer_param_u.reshape_param.new_shape[1] = 2;
           p.layer_param_u.reshape_param.new_shape[2] = 4;
         });
         f.L(QYNET_RESHAPE, {"b"}, {"rb"}, [](layer_param& p) {
           p.layer_param_u.reshape_param.new_shape_size = 3;
           p.layer_param_u.reshape_param.new_shape[0] = 1;
           p.layer_param_u.reshape_param.new_shape[1] = 4;
           p.layer_param_u.reshape_param.new_shape[2] = 4;
         });
         f.active("ra", "za");
         f.active("rb", "zb");
       },
       {"QYNET_ACTIVE", "QYNET_ACTIVE", "QYNET_RESHAPE", "QYNET_SPLIT_TF"},
       [](ShapeRules& f) {
         EXPECT_NE(f.T("x@reshaped"), nullptr);
         EXPECT_EQ(f.record_of("ra").split_tf_layer_param.axis, 1);
       }},
      {"an identity shape reshape",
       [](ShapeRules& f) {
         f.input("x", {2, 3});
         f.L(QYNET_RELU, {"x"}, {"r"});
         f.shape_const("s", {2, 3});
         f.L(QYNET_SHAPE_RESHAPE, {"r", "s"}, {"y"});
         f.active("y", "z");
       },
       {"QYNET_ACTIVE", "QYNET_RELU"},
       nullptr},
      {"two shape reshapes giving the shape back",
       [](ShapeRules& f) {
         f.input("x", {2, 3});
         f.L(QYNET_RELU, {"x"}, {"r"});
         f.shape_const("s1", {6});
         f.shape_const("s2", {2, 3});
         f.L(QYNET_SHAPE_RESHAPE, {"r", "s1"}, {"f"});
         f.L(QYNET_SHAPE_RESHAPE, {"f", "s2"}, {"y"});
         f.active("y", "z");
       },
       {"QYNET_ACTIVE", "QYNET_RELU"},
       nullptr},
      {"a concat with a constant fill becomes a pad",
       [](ShapeRules& f) {
         f.input("x", {1, 3, 4});
         f.shape_const("fs", {1, 2, 4});
         f.L(QYNET_CONSTANT_FILL, {"fs"}, {"fill"}, [](layer_param& p) {
           const float v = 1.5f;
           std::memcpy(&p.layer_param_u.constant_fill_param.value, &v, 4);
           p.layer_param_u.constant_fill_param.type_len = 4;
           p.layer_param_u.constant_fill_param.dtype = DTYPE_FP32;
         });
         f.L(QYNET_CONCAT, {"x", "fill"}, {"y"},
             [](layer_param& p) { p.layer_param_u.concat_param.concat_axis = 1; });
       },
       {"QYNET_PAD", "QYNET_SHAPE_CONST"},
       [](ShapeRules& f) { EXPECT_EQ(f.record_of("y").pad_param.pad_val, 1.5f); }},
  };
  run_rule_cases(cases);
}

TEST_F(ShapeRules, ConstantsBeyondTheRecordOrWithoutValuesAreLeftAlone) {
  input("x", {4, 6});
  std::vector<int32_t> nine(9, 1);
  shape_const("b", nine);
  shape_const("e", nine);
  shape_const("s", nine);
  GraphNode* s = uninferred(QYNET_STRIDESLICE, {"x", "b", "e", "s"}, {"y"});
  const std::string before = graph_signature(*g);
  EXPECT_FALSE(qy_filter_strideslice_const(g, s));
  EXPECT_EQ(graph_signature(*g), before);

  // A shape constant whose values are gone.
  input("w", {12});
  shape_const("t", {3, 4});
  T("t")->param.host_mem.free();
  GraphNode* a = uninferred(QYNET_SHAPE_ASSIGN, {"w", "t"}, {"u"});
  EXPECT_FALSE(qy_filter_const_shape_assign(g, a));
  EXPECT_TRUE(a->is(QYNET_SHAPE_ASSIGN));
}

TEST_F(ShapeRules, EightSplitSizesStopTheCompile) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  input("x", {2, 8});
  shape_const("n", std::vector<int32_t>(8, 1));
  GraphNode* split = uninferred(QYNET_SPLIT_TF, {"x", "n"}, {"o"});
  EXPECT_EXIT(qy_filter_splittf_param(g, split), testing::ExitedWithCode(255),
              "split_tensor elem num:8 should less than MAX_SPLIT_OUTPUT_NUM: 8");
}

}  // namespace
