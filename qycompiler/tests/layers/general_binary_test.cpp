// Binary operators of the general layer: inference, host folding (numpy is
// the oracle), rewriting into shape operations and the placement answers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "backend_test_util.h"
#include "general_layer_fixture.h"
#include "qycompiler_utils.h"
#include "qyfunc/qyfunc.h"

namespace qytest {
namespace {

std::vector<float> float_values(int n, bool nonzero) {
  std::vector<float> v(n);
  for (int i = 0; i < n; ++i) v[i] = nonzero ? ((i * 5) % 7) + 0.5f : ((i * 7) % 11) - 5.25f;
  return v;
}
std::vector<int> int_values(int n, int seed) {
  std::vector<int> v(n);
  for (int i = 0; i < n; ++i) v[i] = ((i * seed) % 11) - 5;
  return v;
}
int count_of(const std::vector<int>& s) {
  int n = 1;
  for (int d : s) n *= d;
  return n;
}

enum Kind { BCAST, ELTWISE, CONST };

struct FoldCase {
  const char* name;
  Kind kind;
  int op;
  DATA_TYPE_T dtype;
  std::vector<int> a_shape;
  std::vector<int> b_shape;  // CONST: unused
  float b_value;             // CONST: the constant
  int inversed;              // CONST
  const char* expr;          // numpy over a and b
  DATA_TYPE_T out_dtype;     // of the output tensor
  DATA_TYPE_T host_dtype;    // recorded type of its host values
};

const FoldCase kFoldCases[] = {
    {"bc_add", BCAST, BINARY_ADD, DTYPE_FP32, {2, 3}, {3}, 0, 0, "a + b", DTYPE_FP32, DTYPE_FP32},
    {"bc_mul",
     BCAST,
     BINARY_MUL,
     DTYPE_FP32,
     {2, 1, 3},
     {4, 1},
     0,
     0,
     "a * b",
     DTYPE_FP32,
     DTYPE_FP32},
    {"bc_gt",
     BCAST,
     BINARY_GT,
     DTYPE_FP32,
     {2, 3},
     {1, 3},
     0,
     0,
     "(a > b).astype(np.float32)",
     DTYPE_FP32,
     DTYPE_FP32},
    {"bc_isub",
     BCAST,
     BINARY_SUB,
     DTYPE_INT32,
     {3, 4},
     {4},
     0,
     0,
     "a - b",
     DTYPE_INT32,
     DTYPE_INT32},
    {"bc_imax",
     BCAST,
     BINARY_MAX,
     DTYPE_INT32,
     {3, 4},
     {3, 1},
     0,
     0,
     "np.maximum(a, b)",
     DTYPE_INT32,
     DTYPE_INT32},
    {"bc_ilt",
     BCAST,
     BINARY_LT,
     DTYPE_INT32,
     {3, 4},
     {4},
     0,
     0,
     "(a < b).astype(np.float32)",
     DTYPE_FP32,
     DTYPE_FP32},
    {"el_div",
     ELTWISE,
     BINARY_DIV,
     DTYPE_FP32,
     {2, 3},
     {2, 3},
     0,
     0,
     "a / b",
     DTYPE_FP32,
     DTYPE_FP32},
    {"el_imin",
     ELTWISE,
     BINARY_MIN,
     DTYPE_INT32,
     {3, 3},
     {3, 3},
     0,
     0,
     "np.minimum(a, b)",
     DTYPE_INT32,
     DTYPE_INT32},
    {"el_ieq",
     ELTWISE,
     BINARY_EQ,
     DTYPE_INT32,
     {3, 3},
     {3, 3},
     0,
     0,
     "(a == b).astype(np.float32)",
     DTYPE_FP32,
     DTYPE_INT32},
    {"cb_isub",
     CONST,
     BINARY_SUB,
     DTYPE_INT32,
     {5},
     {},
     3.7f,
     0,
     "a - np.int32(3)",
     DTYPE_INT32,
     DTYPE_INT32},
    {"cb_isub_r",
     CONST,
     BINARY_SUB,
     DTYPE_INT32,
     {5},
     {},
     3.0f,
     1,
     "np.int32(3) - a",
     DTYPE_INT32,
     DTYPE_INT32},
    {"cb_fdiv_r",
     CONST,
     BINARY_DIV,
     DTYPE_FP32,
     {2, 2},
     {},
     1.5f,
     1,
     "np.float32(1.5) / a",
     DTYPE_FP32,
     DTYPE_FP32},
    {"cb_ige",
     CONST,
     BINARY_GE,
     DTYPE_INT32,
     {6},
     {},
     -2.9f,
     0,
     "(a >= np.int32(-2)).astype(np.float32)",
     DTYPE_FP32,
     DTYPE_INT32},
};

TEST(GeneralBinaryFold, HostResultsMatchNumpy) {
  QY_REQUIRE_NUMPY();
  GeneralGraph gg("QY7104");
  NumpyOracle oracle;
  std::vector<std::pair<const FoldCase*, GraphEdge*>> outs;
  for (const FoldCase& c : kFoldCases) {
    const bool is_float = c.dtype == DTYPE_FP32;
    const char* np_type = is_float ? "float32" : "int32";
    const std::string n = c.name;
    const int na = count_of(c.a_shape);
    GraphEdge* a;
    std::string a_py;
    if (is_float) {
      const std::vector<float> av = float_values(na, c.op == BINARY_DIV);
      a = gg.tensor<float>(n + "_a", QYNET_COEFF, c.dtype, c.a_shape, av);
      a_py = py_array(av, c.a_shape, np_type);
    } else {
      const std::vector<int> av = int_values(na, 7);
      a = gg.tensor<int>(n + "_a", QYNET_COEFF, c.dtype, c.a_shape, av);
      a_py = py_array(av, c.a_shape, np_type);
    }
    layer_param lp;
    std::vector<GraphEdge*> ins = {a};
    std::string b_py = "None";
    if (c.kind == CONST) {
      lp.layer_type = QYNET_CONST_BINARY;
      lp.layer_param_u.const_binary_param.binary_op = c.op;
      lp.layer_param_u.const_binary_param.b_value = c.b_value;
      lp.layer_param_u.const_binary_param.inversed = c.inversed;
    } else {
      lp.layer_type = c.kind == BCAST ? QYNET_BROADCAST_BINARY : QYNET_ELTWISE_BINARY;
      lp.layer_param_u.eltwise_binary_param.binary_op = c.op;
      const int nb = count_of(c.b_shape);
      if (is_float) {
        const std::vector<float> bv = float_values(nb, true);
        ins.push_back(gg.tensor<float>(n + "_b", QYNET_COEFF, c.dtype, c.b_shape, bv));
        b_py = py_array(bv, c.b_shape, np_type);
      } else {
        const std::vector<int> bv = int_values(nb, 5);
        ins.push_back(gg.tensor<int>(n + "_b", QYNET_COEFF, c.dtype, c.b_shape, bv));
        b_py = py_array(bv, c.b_shape, np_type);
      }
    }
    GraphNode* l = gg.layer(lp, ins, n + "_out");
    ASSERT_TRUE(gg.infer(l)) << n;
    outs.emplace_back(&c, l->outs[0]);
    oracle.add(n, "(lambda a, b: " + std::string(c.expr) + ")(" + a_py + ", " + b_py + ")");
  }
  ASSERT_TRUE(oracle.run());
  for (const auto& co : outs) {
    const FoldCase& c = *co.first;
    const GraphEdge* out = co.second;
    SCOPED_TRACE(c.name);
    EXPECT_EQ(out->get_data_type(), c.out_dtype);
    EXPECT_EQ(out->param.host_mem.data_type(), c.host_dtype);
    EXPECT_TRUE(out->is(QYNET_NEURON) || c.kind == CONST);
    const std::vector<uint8_t> want = oracle.get<uint8_t>(c.name);
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(host_values<uint8_t>(out), want);
  }
}

TEST(GeneralBinaryInfer, SmallHostIntegersBecomeShapeOperations) {
  GeneralGraph gg("QY7104");
  const std::vector<int> four = {1, 2, 3, 4};
  const std::vector<int> nine = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  layer_param lp(QYNET_BROADCAST_BINARY);
  lp.layer_param_u.broadcast_binary_param.binary_op = BINARY_MUL;

  // The shape operation now computes, so its operands must broadcast.
  GraphNode* host = gg.layer(lp, {gg.shape_tensor("s4", four), gg.shape_tensor("s1", {2})});
  gg.infer(host);
  EXPECT_EQ(host_values<int>(host->outs[0]), (std::vector<int>{2, 4, 6, 8}));
  EXPECT_EQ(host->get_type(), QYNET_SHAPE_OP);
  EXPECT_EQ(host->param.layer_param_u.shape_op_param.binary_op, BINARY_MUL);
  EXPECT_EQ(host->ins[0]->name, "s4");

  GraphNode* device =
      gg.layer(lp, {gg.shape_tensor("s9", nine), gg.shape_tensor("t1", {3})}, "dev_out");
  EXPECT_TRUE(gg.infer(device));
  EXPECT_EQ(device->get_type(), QYNET_BROADCAST_BINARY);
  EXPECT_EQ(device->ins[0]->name, "s9@h2d");
  EXPECT_EQ(device->ins[1]->name, "t1@h2d");
  EXPECT_TRUE(device->outs[0]->is(QYNET_NEURON));
  EXPECT_EQ(shape_of(device->outs[0]), std::vector<int>{9});
  EXPECT_EQ(device->outs[0]->get_data_type(), DTYPE_INT32);
  // Both operands are known: the device layer's result is computed here.
  const std::vector<int> tripled = {3, 6, 9, 12, 15, 18, 21, 24, 27};
  EXPECT_EQ(host_values<int>(device->outs[0]), tripled);

  layer_param el(QYNET_ELTWISE_BINARY);
  el.layer_param_u.eltwise_binary_param.binary_op = BINARY_ADD;
  GraphNode* eh = gg.layer(el, {gg.shape_tensor("e1", four), gg.shape_tensor("e2", four)}, "e");
  gg.infer(eh);
  EXPECT_EQ(eh->get_type(), QYNET_SHAPE_OP);
  EXPECT_EQ(eh->param.layer_param_u.shape_op_param.binary_op, BINARY_ADD);
}

TEST(GeneralBinaryInfer, ShapesCoefficientFlagsAndChecks) {
  GeneralGraph gg("QY7104");
  layer_param lp(QYNET_BROADCAST_BINARY);
  GraphNode* bc =
      gg.layer(lp, {gg.neuron("a", {2, 3}), gg.tensor("b", QYNET_COEFF, DTYPE_FP32, {3})});
  ASSERT_TRUE(gg.infer(bc));
  EXPECT_EQ(shape_of(bc->outs[0]), (std::vector<int>{2, 3}));
  EXPECT_EQ(bc->param.layer_param_u.broadcast_binary_param.a_is_coeff, 0);
  EXPECT_EQ(bc->param.layer_param_u.broadcast_binary_param.b_is_coeff, 1);
  EXPECT_FALSE(bc->outs[0]->has_host_data());

  // Binary shift: the larger size per axis, unless b is a constant.
  layer_param bs(QYNET_BINARY_SHIFT);
  GraphNode* sh = gg.layer(bs, {gg.neuron("p", {1, 3, 1, 5}), gg.neuron("q", {2, 3, 4, 1})}, "sh");
  ASSERT_TRUE(gg.infer(sh));
  EXPECT_EQ(shape_of(sh->outs[0]), (std::vector<int>{2, 3, 4, 5}));
  bs.layer_param_u.binary_shift_param.b_is_const = 1;
  GraphNode* shc = gg.layer(bs, {gg.neuron("r", {1, 3, 1, 5}, DTYPE_INT16)}, "shc");
  ASSERT_TRUE(gg.infer(shc));
  EXPECT_EQ(shape_of(shc->outs[0]), (std::vector<int>{1, 3, 1, 5}));
  EXPECT_EQ(shc->outs[0]->get_data_type(), DTYPE_INT16);

  // Broadcast-like, with axis pairs and in the implicit form.
  layer_param bl(QYNET_BROADCAST_LIKE);
  bl.layer_param_u.broadcast_like_param.axes_count = 1;
  bl.layer_param_u.broadcast_like_param.lhs_axes[0] = 1;
  bl.layer_param_u.broadcast_like_param.rhs_axes[0] = 2;
  GraphNode* like = gg.layer(bl, {gg.neuron("l", {1, 1, 4}), gg.neuron("rr", {7, 8, 5})}, "lk");
  ASSERT_TRUE(gg.infer(like));
  EXPECT_EQ(shape_of(like->outs[0]), (std::vector<int>{1, 5, 4}));
  bl.layer_param_u.broadcast_like_param.axes_count = 0;
  GraphNode* like2 = gg.layer(bl, {gg.neuron("l2", {1, 3, 1}), gg.neuron("r2", {2, 3, 4})}, "lk2");
  ASSERT_TRUE(gg.infer(like2));
  EXPECT_EQ(shape_of(like2->outs[0]), (std::vector<int>{2, 3, 4}));
}

TEST(GeneralBinaryInfer, FailedChecksAreFatal) {
  QY_CHILD_DIES(false, 255,
                "in0->param.shape\\[i\\] == in1->param.shape\\[i\\].*ASSERT info: "
                "shape0\\[1\\]=3, shape1\\[1\\]=4",
                {
                  GeneralGraph gg("QY7104");
                  GraphNode* l = gg.layer(layer_param(QYNET_ELTWISE_BINARY),
                                          {gg.neuron("a", {2, 3}), gg.neuron("b", {2, 4})});
                  gg.infer(l);
                });
  QY_CHILD_DIES(false, 255,
                "type=QYNET_BROADCAST_BINARY name=[^ :]+: output [^ ]+ of a binary operation on "
                "I8 data has no data type \\(ASSERT info: out->get_data_type\\(\\)=-1 vs "
                "DTYPE_UNKNOWN=-1\\)",
                {
    GeneralGraph gg("QY7104");
    GraphNode* l = gg.layer(layer_param(QYNET_BROADCAST_BINARY),
                            {gg.neuron("a", {2, 3}, DTYPE_INT8), gg.neuron("b", {3}, DTYPE_INT8)});
    gg.infer(l);
  });
  QY_CHILD_DIES(false, 255, "ASSERT info: layer_id: [0-9]+,lhs->param.shape\\[1\\]:3", {
    GeneralGraph gg("QY7104");
    layer_param bl(QYNET_BROADCAST_LIKE);
    bl.layer_param_u.broadcast_like_param.axes_count = 1;
    bl.layer_param_u.broadcast_like_param.lhs_axes[0] = -2;
    bl.layer_param_u.broadcast_like_param.rhs_axes[0] = 0;
    GraphNode* l = gg.layer(bl, {gg.neuron("l", {1, 3, 4}), gg.neuron("r", {7, 8, 5})});
    gg.infer(l);
  });
}

TEST(GeneralBinaryQueries, OpStringsReluAndReordering) {
  GeneralGraph gg("QY7104");
  layer_param bs(QYNET_BINARY_SHIFT);
  bs.layer_param_u.binary_shift_param.binary_op = BINARY_ADD;
  bs.layer_param_u.binary_shift_param.b_is_const = 1;
  GraphNode* sh = gg.layer(bs, {gg.neuron("p", {1, 4})}, "sh");
  EXPECT_EQ(gg.object(sh)->get_specific_op(sh->id), "(CONST_ADD)");
  sh->param.layer_param_u.binary_shift_param.b_is_const = 0;
  EXPECT_EQ(gg.object(sh)->get_specific_op(sh->id), "(ADD)");
  EXPECT_TRUE(gg.object(sh)->can_merge_relu(sh->id, 6.0f));

  struct OpCase {
    DATA_TYPE_T dtype;
    int op;
    float value;
    int inversed;
    const char* text;
  };
  const OpCase op_cases[] = {{DTYPE_FP32, BINARY_ADD, 1.5f, 1, "(ADD)R1.500000"},
                             {DTYPE_INT32, BINARY_SUB, -3.7f, 0, "(SUB)-3"},
                             {DTYPE_INT8, BINARY_MUL, 2.0f, 0, "(MUL)"}};
  int k = 0;
  for (const OpCase& c : op_cases) {
    layer_param cb(QYNET_CONST_BINARY);
    cb.layer_param_u.const_binary_param.binary_op = c.op;
    cb.layer_param_u.const_binary_param.b_value = c.value;
    cb.layer_param_u.const_binary_param.inversed = c.inversed;
    const std::string n = "c" + std::to_string(k++);
    GraphNode* l = gg.layer(cb, {gg.neuron(n, {1, 4}, c.dtype)}, n + "_out");
    EXPECT_EQ(gg.object(l)->get_specific_op(l->id), c.text);
    EXPECT_TRUE(gg.object(l)->if_convert_intop_to_fp32op(l->id));
    EXPECT_TRUE(gg.object(l)->may_support_reorder(l->id));
  }

  // 8-bit outputs cannot take a clamped ReLU.
  struct ReluCase {
    DATA_TYPE_T out;
    float limit;
    bool merge;
  };
  const ReluCase relu_cases[] = {{DTYPE_INT8, 6.0f, false},
                                 {DTYPE_UINT8, 1.0f, false},
                                 {DTYPE_INT8, 0.0f, true},
                                 {DTYPE_FP32, 6.0f, true}};
  for (const ReluCase& c : relu_cases) {
    for (layer_type type : {QYNET_ELTWISE_BINARY, QYNET_BROADCAST_BINARY, QYNET_CONST_BINARY}) {
      GraphNode* l = gg.layer(layer_param(type), {gg.neuron("x", {1, 4})}, "y");
      l->outs[0]->set_data_type(c.out);
      EXPECT_EQ(gg.object(l)->can_merge_relu(l->id, c.limit), c.merge)
          << get_layer_type_enum_name(type) << " " << c.out << " " << c.limit;
    }
  }
  GraphNode* el = gg.layer(layer_param(QYNET_ELTWISE_BINARY), {gg.neuron("x", {1, 4})}, "y");
  el->param.layer_param_u.eltwise_binary_param.binary_op = BINARY_GE;
  EXPECT_EQ(gg.object(el)->get_specific_op(el->id), "(GE)");
}

TEST(GeneralBinaryQueries, BinaryShiftKeepsBroadcastCoefficientsWhole) {
  GeneralGraph gg("QY7104");
  layer_param bs(QYNET_BINARY_SHIFT);
  bs.layer_param_u.binary_shift_param.b_is_coeff = 1;
  GraphNode* l = gg.layer(
      bs, {gg.neuron("a", {1, 8, 4, 4}), gg.tensor("b", QYNET_COEFF, DTYPE_INT8, {1, 1, 4, 4})});
  auto obj = gg.object(l);
  // A static net splits anywhere.
  EXPECT_TRUE(obj->allow_data_split(l->id, 0));
  EXPECT_TRUE(obj->allow_data_split(l->id, 1));
  gg.net->set_dynamic(true);
  EXPECT_TRUE(obj->allow_data_split(l->id, 0));  // both 1
  EXPECT_TRUE(obj->allow_data_split(l->id, 1));  // a is 8: b is not broadcast along it
  l->ins[0]->param.shape[1] = 1;
  l->ins[1]->param.shape[1] = 8;
  EXPECT_FALSE(obj->allow_data_split(l->id, 1));  // the coefficient b is cut
  EXPECT_TRUE(obj->allow_data_split(l->id, 4));   // beyond a's dims
  l->param.layer_param_u.binary_shift_param.b_is_const = 1;
  EXPECT_TRUE(obj->allow_data_split(l->id, 1));
}

// Placement needs the local kernels: asked with the stub backend bound.
TEST(GeneralBinaryQueries, PlacementPerChip) {
  struct Case {
    const char* chip;
    layer_type type;
    DATA_TYPE_T a;
    DATA_TYPE_T b;
    std::vector<int> a_shape;
    std::vector<int> b_shape;
    bool global;
  };
  const std::vector<Case> cases = {
      {"QY7104", QYNET_BROADCAST_BINARY, DTYPE_FP32, DTYPE_FP32, {1, 3, 4, 4}, {1, 3, 1, 1}, false},
      {"QY7104",
       QYNET_BROADCAST_BINARY,
       DTYPE_INT32,
       DTYPE_INT32,
       {1, 3, 4, 4},
       {1, 3, 1, 1},
       true},
      {"QY7104", QYNET_BROADCAST_BINARY, DTYPE_FP32, DTYPE_FP32, {1, 3, 4, 4}, {3, 4, 4}, true},
      {"QY7104",
       QYNET_BROADCAST_BINARY,
       DTYPE_FP32,
       DTYPE_FP32,
       {1, 3, 4, 4, 2},
       {1, 3, 1, 1, 2},
       true},
      {"QY7104", QYNET_BROADCAST_BINARY, DTYPE_INT8, DTYPE_INT16, {1, 3, 4, 4}, {1, 3, 1, 1}, true},
      {"QY7102",
       QYNET_BROADCAST_BINARY,
       DTYPE_INT8,
       DTYPE_INT16,
       {1, 3, 4, 4},
       {1, 3, 1, 1},
       false},
      {"QY7102",
       QYNET_BROADCAST_BINARY,
       DTYPE_FP32,
       DTYPE_FP32,
       {1, 70000, 1, 1},
       {1, 1, 1, 1},
       true},
      {"QY7104", QYNET_ELTWISE_BINARY, DTYPE_INT8, DTYPE_INT16, {1, 3}, {1, 3}, true},
      {"QY7104", QYNET_ELTWISE_BINARY, DTYPE_INT8, DTYPE_UINT8, {1, 3}, {1, 3}, false},
      {"QY7102", QYNET_ELTWISE_BINARY, DTYPE_INT8, DTYPE_INT16, {1, 3}, {1, 3}, false},
      {"QY7104", QYNET_ELTWISE_BINARY, DTYPE_INT32, DTYPE_INT32, {1, 3}, {1, 3}, true},
      {"QY7102", QYNET_CONST_BINARY, DTYPE_FP32, DTYPE_FP32, {1, 70000}, {}, true},
      {"QY7102", QYNET_CONST_BINARY, DTYPE_FP32, DTYPE_FP32, {1, 3}, {}, false},
      {"QY7104", QYNET_CONST_BINARY, DTYPE_FP32, DTYPE_FP32, {1, 70000}, {}, false},
      {"QY7104", QYNET_CONST_BINARY, DTYPE_INT32, DTYPE_INT32, {1, 3}, {}, true},
      {"QY7104", QYNET_BINARY_SHIFT, DTYPE_INT8, DTYPE_INT8, {1, 3}, {1, 3}, false},
  };
  for (const char* chip : {"QY7102", "QY7104"}) {
    QY_IN_CHILD(true, {
      GeneralGraph gg(chip);
      QYFunc::init(TPUInfo::current().get_qytpu_arch());
      gg.net->backend_init();
      int k = 0;
      for (const Case& c : cases) {
        if (std::string(c.chip) != chip) continue;
        const std::string n = std::to_string(k++);
        std::vector<GraphEdge*> ins = {gg.neuron("a" + n, c.a_shape, c.a)};
        if (!c.b_shape.empty()) ins.push_back(gg.neuron("b" + n, c.b_shape, c.b));
        GraphNode* l = gg.layer(layer_param(c.type), ins, "o" + n);
        EXPECT_EQ(gg.object(l)->if_set_to_global_layer(l->id), c.global)
            << chip << " case " << n << " " << get_layer_type_enum_name(c.type);
      }
    });
  }
}

}  // namespace
}  // namespace qytest
