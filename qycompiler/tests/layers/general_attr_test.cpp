// Attribute functions of the general layout, conversion and value layers:
// shape inference, host computation (numpy is the oracle), rewriting into
// shape or coefficient layers, the other answers and the failed checks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "backend_test_util.h"
#include "general_layer_fixture.h"
#include "qycompiler_utils.h"
#include "qyfunc/qyfunc.h"

namespace qytest {
namespace {

void set_ints(int32_t* dst, std::initializer_list<int> v) { std::copy(v.begin(), v.end(), dst); }

std::vector<float> float_values_for_reduce() {
  std::vector<float> v(24);
  for (int i = 0; i < 24; ++i) v[i] = ((i * 13) % 17) - 8 + 0.25f;
  return v;
}

uint32_t float_bits(float f) {
  uint32_t u;
  memcpy(&u, &f, 4);
  return u;
}

struct InferCase {
  const char* name;
  std::function<GraphNode*(GeneralGraph&)> build;
  std::vector<int> shape;
  DATA_TYPE_T dtype;
};

layer_param with_type(layer_type t, std::function<void(layer_param_u_t&)> fill) {
  layer_param p(t);
  fill(p.layer_param_u);
  return p;
}

const std::vector<InferCase>& infer_cases() {
  static const std::vector<InferCase> cases = {
      {"b2s static",
       [](GeneralGraph& gg) {
         return gg.layer(with_type(QYNET_BATCH2SPACE,
                                   [](layer_param_u_t& u) {
                                     set_ints(u.batch2space_param.block_sizes, {2, 2});
                                   }),
                         {gg.neuron("x", {8, 3, 4, 5})});
       },
       {2, 3, 8, 10},
       DTYPE_FP32},
      {"b2s dynamic block and crop",
       [](GeneralGraph& gg) {
         return gg.layer(with_type(QYNET_BATCH2SPACE,
                                   [](layer_param_u_t& u) {
                                     u.batch2space_param.block_is_dynamic = 1;
                                     u.batch2space_param.crop_is_dynamic = 1;
                                   }),
                         {gg.neuron("x", {8, 3, 4, 5}), gg.shape_tensor("blk", {2, 2}),
                          gg.shape_tensor("crop", {0, 1, 1, 0})});
       },
       {2, 3, 7, 9},
       DTYPE_FP32},
      {"batch matmul",
       [](GeneralGraph& gg) {
         return gg.layer(layer_param(QYNET_BATCH_MATMUL),
                         {gg.neuron("l", {2, 1, 3, 4}), gg.neuron("r", {5, 4, 6})});
       },
       {2, 5, 3, 6},
       DTYPE_FP32},
      {"d2s nchw",
       [](GeneralGraph& gg) {
         return gg.layer(with_type(QYNET_DEPTH2SPACE,
                                   [](layer_param_u_t& u) {
                                     set_ints(u.depth2space_param.block_sizes, {2, 2});
                                     u.depth2space_param.in_is_nchw = 1;
                                     u.depth2space_param.out_is_nchw = 1;
                                   }),
                         {gg.neuron("x", {1, 16, 3, 3})});
       },
       {1, 4, 6, 6},
       DTYPE_FP32},
      {"s2d nchw",
       [](GeneralGraph& gg) {
         return gg.layer(with_type(QYNET_DEPTH2SPACE,
                                   [](layer_param_u_t& u) {
                                     set_ints(u.depth2space_param.block_sizes, {2, 2});
                                     u.depth2space_param.in_is_nchw = 1;
                                     u.depth2space_param.out_is_nchw = 1;
                                     u.depth2space_param.is_inversed = 1;
                                   }),
                         {gg.neuron("x", {1, 4, 6, 6})});
       },
       {1, 16, 3, 3},
       DTYPE_FP32},
      {"d2s nhwc",
       [](GeneralGraph& gg) {
         return gg.layer(with_type(QYNET_DEPTH2SPACE,
                                   [](layer_param_u_t& u) {
                                     set_ints(u.depth2space_param.block_sizes, {2, 1});
                                   }),
                         {gg.neuron("x", {1, 3, 5, 16}, DTYPE_FP16)});
       },
       {1, 6, 5, 8},
       DTYPE_FP16},
      {"s2d nhwc to nchw",
       [](GeneralGraph& gg) {
         return gg.layer(with_type(QYNET_DEPTH2SPACE,
                                   [](layer_param_u_t& u) {
                                     set_ints(u.depth2space_param.block_sizes, {2, 2});
                                     u.depth2space_param.is_inversed = 1;
                                     u.depth2space_param.out_is_nchw = 1;
                                   }),
                         {gg.neuron("x", {1, 6, 6, 4})});
       },
       {1, 16, 3, 3},
       DTYPE_FP32},
      {"dtype convert",
       [](GeneralGraph& gg) {
         return gg.layer(
             with_type(QYNET_DTYPE_CONVERT,
                       [](layer_param_u_t& u) { u.dtype_convert_param.dtype_o = DTYPE_INT16; }),
             {gg.neuron("x", {2, 3})});
       },
       {2, 3},
       DTYPE_INT16},
      {"expand fixed",
       [](GeneralGraph& gg) {
         return gg.layer(with_type(QYNET_EXPAND,
                                   [](layer_param_u_t& u) {
                                     u.expand_param.output_shape_is_fixed = 1;
                                     set_ints(u.expand_param.output_shape, {2, -1, 4});
                                     u.expand_param.output_dim = 3;
                                   }),
                         {gg.neuron("x", {3, 1}, DTYPE_INT16)});
       },
       {2, 3, 4},
       DTYPE_INT16},
      {"expand by shape input",
       [](GeneralGraph& gg) {
         return gg.layer(layer_param(QYNET_EXPAND),
                         {gg.neuron("x", {3, 1}), gg.shape_tensor("s", {1, -1, 5})});
       },
       {1, 3, 5},
       DTYPE_FP32},
      {"expand keeps a trailing 0",
       [](GeneralGraph& gg) {
         return gg.layer(layer_param(QYNET_EXPAND),
                         {gg.neuron("x", {2, 3}), gg.shape_tensor("s", {2, 0})});
       },
       {2, 0},
       DTYPE_FP32},
      {"tile fixed",
       [](GeneralGraph& gg) {
         return gg.layer(with_type(QYNET_TILE,
                                   [](layer_param_u_t& u) {
                                     u.tile_param.coeff_is_fixed = 1;
                                     set_ints(u.tile_param.tile_coeff, {1, 2, 1, 1});
                                   }),
                         {gg.neuron("x", {1, 3, 8, 8})});
       },
       {1, 6, 8, 8},
       DTYPE_FP32},
      {"tile by input",
       [](GeneralGraph& gg) {
         return gg.layer(layer_param(QYNET_TILE),
                         {gg.neuron("x", {2, 3}, DTYPE_INT8), gg.shape_tensor("reps", {2, 1})});
       },
       {4, 3},
       DTYPE_INT8},
      {"transpose negative order",
       [](GeneralGraph& gg) {
         return gg.layer(with_type(QYNET_TRANSPOSE,
                                   [](layer_param_u_t& u) {
                                     set_ints(u.transpose_param.order, {0, 2, -1, 1});
                                   }),
                         {gg.neuron("x", {1, 2, 3, 4})});
       },
       {1, 3, 4, 2},
       DTYPE_FP32},
      {"transpose by input",
       [](GeneralGraph& gg) {
         return gg.layer(layer_param(QYNET_TRANSPOSE),
                         {gg.neuron("x", {2, 5}), gg.shape_tensor("ord", {1, 0})});
       },
       {5, 2},
       DTYPE_FP32},
      {"s2b static",
       [](GeneralGraph& gg) {
         return gg.layer(with_type(QYNET_SPACE2BATCH,
                                   [](layer_param_u_t& u) {
                                     set_ints(u.space2batch_param.block_sizes, {2, 2});
                                     set_ints(u.space2batch_param.pad_sizes, {0, 0, 1, 1});
                                   }),
                         {gg.neuron("x", {1, 3, 4, 6})});
       },
       {4, 3, 2, 4},
       DTYPE_FP32},
      {"s2b dynamic",
       [](GeneralGraph& gg) {
         return gg.layer(with_type(QYNET_SPACE2BATCH,
                                   [](layer_param_u_t& u) {
                                     u.space2batch_param.block_is_dynamic = 1;
                                     u.space2batch_param.pad_is_dynamic = 1;
                                   }),
                         {gg.neuron("x", {1, 3, 5, 6}), gg.shape_tensor("blk", {3, 2}),
                          gg.shape_tensor("pad", {1, 0, 0, 2})});
       },
       {6, 3, 2, 4},
       DTYPE_FP32},
      {"ref crop",
       [](GeneralGraph& gg) {
         return gg.layer(layer_param(QYNET_REF_CROP),
                         {gg.neuron("x", {1, 3, 10, 12}), gg.shape_tensor("a", {1, 2, 3, 4})});
       },
       {1, 3, 7, 5},
       DTYPE_FP32},
      {"ref pad",
       [](GeneralGraph& gg) {
         return gg.layer(layer_param(QYNET_REF_PAD),
                         {gg.neuron("x", {1, 3, 10, 12}), gg.shape_tensor("a", {1, 2, 3, 4})});
       },
       {1, 3, 13, 19},
       DTYPE_FP32},
      {"simple crop",
       [](GeneralGraph& gg) {
         return gg.layer(
             with_type(QYNET_SIMPLE_CROP,
                       [](layer_param_u_t& u) {
                         set_ints(u.simple_crop_param.crop_sizes, {0, 0, 1, 0, 1, 1, 2, 0});
                       }),
             {gg.neuron("x", {2, 4, 8, 8})});
       },
       {2, 3, 6, 6},
       DTYPE_FP32},
      {"reduce w",
       [](GeneralGraph& gg) {
         return gg.layer(with_type(QYNET_REDUCE,
                                   [](layer_param_u_t& u) {
                                     u.reduce_param.reduce_w = 1;
                                     u.reduce_param.reduce_method = REDUCE_MAX;
                                   }),
                         {gg.neuron("x", {2, 3, 4, 5})});
       },
       {2, 3, 4, 1},
       DTYPE_FP32},
      {"reduce nhw",
       [](GeneralGraph& gg) {
         return gg.layer(layer_param(QYNET_REDUCE), {gg.neuron("x", {2, 3, 4, 5})});
       },
       {1, 3, 1, 1},
       DTYPE_FP32},
      {"full reduce last axis kept",
       [](GeneralGraph& gg) {
         return gg.layer(with_type(QYNET_REDUCE_FULL,
                                   [](layer_param_u_t& u) {
                                     u.reduce_full_param.keep_dims = 1;
                                     u.reduce_full_param.axis_num = 1;
                                     u.reduce_full_param.axis_list[0] = -1;
                                     u.reduce_full_param.out_dtype = DTYPE_FP16;
                                   }),
                         {gg.neuron("x", {2, 3, 4})});
       },
       {2, 3, 1},
       DTYPE_FP16},
      {"full reduce last axis removed",
       [](GeneralGraph& gg) {
         return gg.layer(with_type(QYNET_REDUCE_FULL,
                                   [](layer_param_u_t& u) {
                                     u.reduce_full_param.axis_num = 1;
                                     u.reduce_full_param.axis_list[0] = -1;
                                   }),
                         {gg.neuron("x", {2, 3, 4})});
       },
       {2, 3},
       DTYPE_FP32},
      {"full reduce of all axes",
       [](GeneralGraph& gg) {
         return gg.layer(layer_param(QYNET_REDUCE_FULL), {gg.neuron("x", {2, 3, 4})});
       },
       {},
       DTYPE_FP32},
      {"full reduce of all axes kept",
       [](GeneralGraph& gg) {
         return gg.layer(with_type(QYNET_REDUCE_FULL,
                                   [](layer_param_u_t& u) { u.reduce_full_param.keep_dims = 1; }),
                         {gg.neuron("x", {2, 3, 4})});
       },
       {1, 1, 1},
       DTYPE_FP32},
      {"select constant true value",
       [](GeneralGraph& gg) {
         return gg.layer(
             with_type(QYNET_SELECT, [](layer_param_u_t& u) { u.select_param.s0_is_const = 1; }),
             {gg.neuron("c", {2, 3}), gg.neuron("f", {2, 3}, DTYPE_INT32)});
       },
       {2, 3},
       DTYPE_INT32},
      {"select two tensors",
       [](GeneralGraph& gg) {
         return gg.layer(layer_param(QYNET_SELECT),
                         {gg.neuron("c", {1, 3}), gg.neuron("t", {2, 3}, DTYPE_FP16),
                          gg.neuron("f", {2, 3}, DTYPE_FP16)});
       },
       {2, 3},
       DTYPE_FP16},
      {"embedding",
       [](GeneralGraph& gg) {
         return gg.layer(layer_param(QYNET_EMBEDDING),
                         {gg.shape_tensor("idx", {4, 7}),
                          gg.tensor("table", QYNET_COEFF, DTYPE_FP16, {10, 7})});
       },
       {4, 7},
       DTYPE_FP16},
  };
  return cases;
}

TEST(GeneralAttrInfer, OutputShapesAndTypes) {
  for (const char* chip : {"QY7102", "QY7104"}) {
    for (const InferCase& c : infer_cases()) {
      SCOPED_TRACE(std::string(chip) + ": " + c.name);
      GeneralGraph gg(chip);
      GraphNode* l = c.build(gg);
      ASSERT_TRUE(gg.infer(l));
      const GraphEdge* out = l->outs[0];
      EXPECT_EQ(shape_of(out), c.shape);
      EXPECT_EQ(out->get_data_type(), c.dtype);
      EXPECT_TRUE(out->is_neuron());
    }
  }
}

TEST(GeneralAttrInfer, ValuesFromShapeInputsStayInTheRecord) {
  GeneralGraph gg("QY7104");
  GraphNode* b2s = infer_cases()[1].build(gg);
  ASSERT_TRUE(gg.infer(b2s));
  const batch2space_layer_param& bp = b2s->param.layer_param_u.batch2space_param;
  EXPECT_EQ(std::vector<int>(bp.block_sizes, bp.block_sizes + 2), (std::vector<int>{2, 2}));
  EXPECT_EQ(std::vector<int>(bp.crop_sizes, bp.crop_sizes + 4), (std::vector<int>{0, 1, 1, 0}));

  GraphNode* ex = gg.layer(layer_param(QYNET_EXPAND),
                           {gg.neuron("x", {3, 1}), gg.shape_tensor("s", {1, -1, 5})}, "e");
  ASSERT_TRUE(gg.infer(ex));
  ASSERT_TRUE(gg.infer(ex));  // a second run reaches the same result
  EXPECT_EQ(ex->param.layer_param_u.expand_param.output_dim, 3);
  EXPECT_EQ(ex->param.layer_param_u.expand_param.output_shape[1], -1);
  EXPECT_EQ(shape_of(ex->outs[0]), (std::vector<int>{1, 3, 5}));

  GraphNode* tr = gg.layer(layer_param(QYNET_TRANSPOSE),
                           {gg.neuron("y", {2, 5}), gg.shape_tensor("ord", {-1, 0})}, "t");
  ASSERT_TRUE(gg.infer(tr));
  EXPECT_EQ(tr->param.layer_param_u.transpose_param.order[0], -1);
  EXPECT_EQ(shape_of(tr->outs[0]), (std::vector<int>{5, 2}));

  // The tile record keeps its own counts: the input supplies them.
  GraphNode* ti = gg.layer(layer_param(QYNET_TILE),
                           {gg.neuron("z", {2, 3}), gg.shape_tensor("reps", {3, 1})}, "ti");
  ASSERT_TRUE(gg.infer(ti));
  EXPECT_EQ(ti->param.layer_param_u.tile_param.tile_coeff[0], 0);
  EXPECT_EQ(shape_of(ti->outs[0]), (std::vector<int>{6, 3}));
}

TEST(GeneralAttrFold, HostResultsMatchNumpy) {
  QY_REQUIRE_NUMPY();
  GeneralGraph gg("QY7104");
  NumpyOracle oracle;
  struct Check {
    std::string name;
    GraphNode* layer;
    bool folded;
  };
  std::vector<Check> checks;

  const std::vector<float> halves = {2.5f, -2.5f, 0.5f, -1.5f, 3.49f, -0.51f, 7.0f, -7.5f};
  for (int mode : {ROUND_INF, TRIM_ZERO}) {
    const std::string n = mode == ROUND_INF ? "cvt_round_inf" : "cvt_trim_zero";
    GraphEdge* x = gg.tensor<float>(n + "_x", QYNET_COEFF, DTYPE_FP32, {2, 4}, halves);
    layer_param p(QYNET_DTYPE_CONVERT);
    p.layer_param_u.dtype_convert_param.dtype_o = DTYPE_INT32;
    p.layer_param_u.dtype_convert_param.round_mode = mode;
    checks.push_back({n, gg.layer(p, {x}, n), true});
    const std::string xs = py_array(halves, {2, 4}, "float32");
    oracle.add(n, mode == ROUND_INF
                      ? "(np.sign(" + xs + ")*np.floor(np.abs(" + xs + ")+0.5)).astype(np.int32)"
                      : "np.trunc(" + xs + ").astype(np.int32)");
  }
  {
    // 8-bit data stored with four batch items interleaved.
    std::vector<int8_t> raw(8 * 3);
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<int8_t>(i * 37 - 100);
    tensor_param tp(QYNET_COEFF, DTYPE_INT8);
    tp.dims = 2;
    tp.shape[0] = 5;
    tp.shape[1] = 3;
    tp.global_store_mode = STORE_MODE_4N;
    tp.host_mem.raw_assign(raw.data(), 15, DTYPE_INT8);
    GraphEdge* x = gg.g->add_tensor("cvt_4n_x", tp);
    layer_param p(QYNET_DTYPE_CONVERT);
    p.layer_param_u.dtype_convert_param.dtype_o = DTYPE_FP32;
    checks.push_back({"cvt_4n", gg.layer(p, {x}, "cvt_4n"), true});
    std::vector<int> first15(raw.begin(), raw.begin() + 15);
    first15.resize(24, 0);
    oracle.add("cvt_4n", py_array(first15, {2, 3, 4}, "int32") +
                             ".transpose(0, 2, 1).reshape(8, 3)[:5].astype(np.float32)");
  }
  {
    const std::vector<float> v = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                  12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23};
    GraphEdge* x = gg.tensor<float>("tr_x", QYNET_COEFF, DTYPE_FP32, {2, 3, 4}, v);
    layer_param p(QYNET_TRANSPOSE);
    set_ints(p.layer_param_u.transpose_param.order, {2, 0, 1});
    checks.push_back({"transpose", gg.layer(p, {x}, "transpose"), true});
    oracle.add("transpose", "np.transpose(" + py_array(v, {2, 3, 4}, "float32") + ", (2, 0, 1))");
  }
  for (int type : {0, 1}) {
    const std::string n = type == 0 ? "tile_whole" : "tile_inplace";
    const std::vector<int> v = {1, -2, 3, 40, 5, 6};
    GraphEdge* x = gg.tensor<int>(n + "_x", QYNET_COEFF, DTYPE_INT32, {2, 3}, v);
    layer_param p(QYNET_TILE);
    p.layer_param_u.tile_param.type = type;
    p.layer_param_u.tile_param.coeff_is_fixed = 1;
    set_ints(p.layer_param_u.tile_param.tile_coeff, {2, 3});
    checks.push_back({n, gg.layer(p, {x}, n), true});
    const std::string xs = py_array(v, {2, 3}, "int32");
    oracle.add(n, type == 0 ? "np.tile(" + xs + ", (2, 3))"
                            : "np.repeat(np.repeat(" + xs + ", 2, axis=0), 3, axis=1)");
  }
  {
    const std::vector<int> v = {7, -8, 9};
    GraphEdge* x = gg.tensor<int>("expand_x", QYNET_COEFF, DTYPE_INT32, {3, 1}, v);
    layer_param p(QYNET_EXPAND);
    p.layer_param_u.expand_param.output_shape_is_fixed = 1;
    set_ints(p.layer_param_u.expand_param.output_shape, {2, -1, 4});
    p.layer_param_u.expand_param.output_dim = 3;
    checks.push_back({"expand", gg.layer(p, {x}, "expand"), false});
    oracle.add("expand", "np.broadcast_to(" + py_array(v, {3, 1}, "int32") + ", (2, 3, 4))");
  }
  struct ReduceCase {
    const char* name;
    int method;
    int keep;
    std::vector<int> axes;
    const char* expr;
  };
  const ReduceCase reduce_cases[] = {
      {"rf_mean_keep", REDUCE_MEAN, 1, {0, 2}, "np.mean(x, axis=(0, 2), keepdims=True)"},
      {"rf_sum", REDUCE_SUM, 0, {1}, "np.sum(x, axis=1)"},
      {"rf_max_last", REDUCE_MAX, 0, {-1}, "np.max(x, axis=-1)"},
      {"rf_min_all", REDUCE_MIN, 1, {}, "np.min(x, keepdims=True)"},
  };
  const std::vector<float> rv = float_values_for_reduce();
  for (const ReduceCase& c : reduce_cases) {
    // Only neurons reduce here (other kinds go to the shape layer): a constant neuron.
    GraphEdge* x =
        gg.tensor<float>(std::string(c.name) + "_x", QYNET_NEURON_CONST, DTYPE_FP32, {2, 3, 4}, rv);
    layer_param p(QYNET_REDUCE_FULL);
    reduce_full_layer_param& r = p.layer_param_u.reduce_full_param;
    r.reduce_method = c.method;
    r.keep_dims = c.keep;
    r.axis_num = static_cast<int>(c.axes.size());
    std::copy(c.axes.begin(), c.axes.end(), r.axis_list);
    r.out_dtype = DTYPE_FP32;
    checks.push_back({c.name, gg.layer(p, {x}, c.name), true});
    oracle.add(c.name, std::string("(lambda x: ") + c.expr + ")(" +
                           py_array(rv, {2, 3, 4}, "float32") + ")");
  }
  {
    const std::vector<int> cond = {1, 0, 0, 5, -1, 0};
    const std::vector<float> t = {0.5f, 1.5f, 2.5f, 3.5f, 4.5f, 5.5f};
    layer_param p(QYNET_SELECT);
    p.layer_param_u.select_param.s1_is_const = 1;
    p.layer_param_u.select_param.s1_value = -2.0f;
    checks.push_back({"select",
                      gg.layer(p,
                               {gg.tensor<int>("sel_c", QYNET_COEFF, DTYPE_INT32, {2, 3}, cond),
                                gg.tensor<float>("sel_t", QYNET_COEFF, DTYPE_FP32, {2, 3}, t)},
                               "select"),
                      false});
    oracle.add("select", "np.where(" + py_array(cond, {2, 3}, "int32") + " != 0, " +
                             py_array(t, {2, 3}, "float32") + ", np.float32(-2.0))");
  }

  for (const Check& c : checks) ASSERT_TRUE(gg.infer(c.layer)) << c.name;
  ASSERT_TRUE(oracle.run());
  for (const Check& c : checks) {
    SCOPED_TRACE(c.name);
    const GraphEdge* out = c.layer->outs[0];
    const std::vector<uint8_t> want = oracle.get<uint8_t>(c.name);
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(host_values<uint8_t>(out), want);
    if (c.folded) {
      EXPECT_EQ(c.layer->get_type(), QYNET_COEFF_LAYER);
      EXPECT_TRUE(c.layer->ins.empty());
      EXPECT_TRUE(out->is_const());  // the kind of the folded input
    } else {
      EXPECT_NE(c.layer->get_type(), QYNET_COEFF_LAYER);
    }
  }
}

TEST(GeneralAttrFold, SmallHostResults) {
  GeneralGraph gg("QY7104");
  // Constant fill: every element gets the value's bits.
  layer_param fill(QYNET_CONSTANT_FILL);
  fill.layer_param_u.constant_fill_param.value = float_bits(1.0f);
  fill.layer_param_u.constant_fill_param.dtype = DTYPE_FP32;
  GraphNode* f = gg.layer(fill, {gg.shape_tensor("dims", {2, 3})}, "fill");
  ASSERT_TRUE(gg.infer(f));
  EXPECT_EQ(shape_of(f->outs[0]), (std::vector<int>{2, 3}));
  EXPECT_EQ(host_values<float>(f->outs[0]), std::vector<float>(6, 1.0f));
  fill.layer_param_u.constant_fill_param.value = 0xABCD;
  fill.layer_param_u.constant_fill_param.dtype = DTYPE_INT16;
  GraphNode* f16 = gg.layer(fill, {gg.shape_tensor("dims16", {3})}, "fill16");
  ASSERT_TRUE(gg.infer(f16));
  EXPECT_EQ(host_values<uint16_t>(f16->outs[0]), std::vector<uint16_t>(3, 0xABCD));

  // Select of two constants moves the 32 bits of the values, also into INT32.
  layer_param sel(QYNET_SELECT);
  sel.layer_param_u.select_param.s0_is_const = 1;
  sel.layer_param_u.select_param.s0_value = 1.5f;
  sel.layer_param_u.select_param.s1_is_const = 1;
  sel.layer_param_u.select_param.s1_value = 0.0f;
  GraphNode* s =
      gg.layer(sel, {gg.tensor<int>("cond", QYNET_COEFF, DTYPE_INT32, {4}, {1, 0, 0, 5})}, "sel");
  ASSERT_TRUE(gg.infer(s));
  EXPECT_EQ(s->ins.size(), 1u);
  EXPECT_EQ(s->outs[0]->get_data_type(), DTYPE_INT32);
  EXPECT_EQ(host_values<uint32_t>(s->outs[0]),
            (std::vector<uint32_t>{float_bits(1.5f), 0, 0, float_bits(1.5f)}));

  // Shape cast converts in place, or becomes an identity.
  layer_param sc(QYNET_SHAPE_CAST);
  sc.layer_param_u.shape_cast_param.dtype_o = DTYPE_INT32;
  GraphNode* c1 = gg.layer(
      sc, {gg.tensor<float>("fs", QYNET_NEURON_SHAPE, DTYPE_FP32, {2}, {2.7f, -2.7f})}, "c1");
  ASSERT_TRUE(gg.infer(c1));
  EXPECT_TRUE(c1->outs[0]->is(QYNET_NEURON_SHAPE));
  EXPECT_EQ(host_values<int>(c1->outs[0]), (std::vector<int>{2, -2}));
  EXPECT_EQ(c1->outs[0]->param.host_mem.data_type(), DTYPE_INT32);
  sc.layer_param_u.shape_cast_param.dtype_o = DTYPE_FP32;
  GraphNode* c2 = gg.layer(
      sc, {gg.tensor<float>("fs2", QYNET_NEURON_SHAPE, DTYPE_FP32, {2}, {2.7f, -2.7f})}, "c2");
  ASSERT_TRUE(gg.infer(c2));
  EXPECT_EQ(c2->get_type(), QYNET_IDENTITY);
  EXPECT_EQ(host_values<float>(c2->outs[0]), (std::vector<float>{2.7f, -2.7f}));
  GraphNode* c3 = gg.layer(
      sc, {gg.tensor<int>("is", QYNET_NEURON_SHAPE, DTYPE_INT32, {2}, {16777217, -3})}, "c3");
  ASSERT_TRUE(gg.infer(c3));
  EXPECT_EQ(host_values<float>(c3->outs[0]), (std::vector<float>{16777216.0f, -3.0f}));

  // An 8-bit constant converted to another narrow type is left to the device.
  layer_param cv(QYNET_DTYPE_CONVERT);
  cv.layer_param_u.dtype_convert_param.dtype_o = DTYPE_INT16;
  GraphNode* n8 =
      gg.layer(cv, {gg.tensor<int8_t>("i8", QYNET_COEFF, DTYPE_INT8, {4}, {1, -2, 3, -4})}, "n8");
  ASSERT_TRUE(gg.infer(n8));
  EXPECT_FALSE(n8->outs[0]->has_host_data());
  EXPECT_EQ(n8->get_type(), QYNET_DTYPE_CONVERT);
  cv.layer_param_u.dtype_convert_param.dtype_o = DTYPE_INT32;
  GraphNode* u8 =
      gg.layer(cv, {gg.tensor<uint8_t>("u8", QYNET_COEFF, DTYPE_UINT8, {3}, {1, 200, 255})}, "u8o");
  ASSERT_TRUE(gg.infer(u8));
  EXPECT_EQ(host_values<int>(u8->outs[0]), (std::vector<int>{1, 200, 255}));
  EXPECT_EQ(u8->get_type(), QYNET_COEFF_LAYER);
}

TEST(GeneralAttrRewrite, ShapeInputsTurnLayersIntoShapeLayers) {
  GeneralGraph gg("QY7104");
  layer_param cv(QYNET_DTYPE_CONVERT);
  cv.layer_param_u.dtype_convert_param.dtype_o = DTYPE_FP32;
  GraphNode* c = gg.layer(cv, {gg.shape_tensor("s", {2, 3})}, "c");
  gg.infer(c);
  EXPECT_EQ(c->get_type(), QYNET_SHAPE_CAST);
  EXPECT_EQ(c->param.layer_param_u.shape_cast_param.dtype_o, DTYPE_FP32);

  layer_param tile(QYNET_TILE);
  tile.layer_param_u.tile_param.coeff_is_fixed = 1;
  tile.layer_param_u.tile_param.tile_coeff[0] = 4;
  GraphNode* t4 = gg.layer(tile, {gg.shape_tensor("v", {5, 6})}, "t4");
  EXPECT_TRUE(gg.infer(t4));
  EXPECT_EQ(t4->get_type(), QYNET_SHAPE_TILE);
  EXPECT_EQ(t4->param.layer_param_u.shape_tile_param.tile_coeff[0], 4);
  // Ten values do not fit a shape tensor: tiled on the device.
  tile.layer_param_u.tile_param.tile_coeff[0] = 5;
  GraphNode* t5 = gg.layer(tile, {gg.shape_tensor("w", {5, 6})}, "t5");
  EXPECT_TRUE(gg.infer(t5));
  EXPECT_EQ(t5->get_type(), QYNET_TILE);
  EXPECT_EQ(t5->ins[0]->name, "w@h2d");
  EXPECT_TRUE(t5->outs[0]->is(QYNET_NEURON));
  EXPECT_EQ(host_values<int>(t5->outs[0]), (std::vector<int>{5, 6, 5, 6, 5, 6, 5, 6, 5, 6}));
  // Repeating elements in place never takes the shape path.
  tile.layer_param_u.tile_param.type = 1;
  tile.layer_param_u.tile_param.tile_coeff[0] = 2;
  GraphNode* t1 = gg.layer(tile, {gg.shape_tensor("u", {5, 6})}, "t1");
  EXPECT_TRUE(gg.infer(t1));
  EXPECT_EQ(t1->get_type(), QYNET_TILE);
  EXPECT_EQ(host_values<int>(t1->outs[0]), (std::vector<int>{5, 5, 6, 6}));

  layer_param rf(QYNET_REDUCE_FULL);
  rf.layer_param_u.reduce_full_param.keep_dims = 1;
  rf.layer_param_u.reduce_full_param.reduce_method = REDUCE_PROD;
  rf.layer_param_u.reduce_full_param.axis_num = 1;
  rf.layer_param_u.reduce_full_param.axis_list[0] = 1;
  GraphNode* r = gg.layer(rf, {gg.neuron("i32", {2, 3}, DTYPE_INT32)}, "r");
  EXPECT_TRUE(gg.infer(r));
  EXPECT_EQ(r->get_type(), QYNET_SHAPE_REDUCE);
  const shape_reduce_layer_param& sr = r->param.layer_param_u.shape_reduce_param;
  EXPECT_EQ(sr.keep_dims, 1);
  EXPECT_EQ(sr.reduce_method, REDUCE_PROD);
  EXPECT_EQ(sr.axis_num, 1);
  EXPECT_EQ(sr.axis_list[0], 1);

  GraphNode* s = gg.layer(
      layer_param(QYNET_SELECT),
      {gg.shape_tensor("cond", {1, 0}), gg.shape_tensor("a", {2, 3}), gg.shape_tensor("b", {4, 5})},
      "s");
  gg.infer(s);
  EXPECT_EQ(s->get_type(), QYNET_SHAPE_SELECT);
  EXPECT_EQ(host_values<int>(s->outs[0]), (std::vector<int>{2, 5}));
  // A condition of the sizes selecting device tensors: selected on the
  // device, its result a device tensor (a host select would make the data
  // a shape value).
  GraphNode* d =
      gg.layer(layer_param(QYNET_SELECT),
               {gg.shape_tensor("dcond", {1, 0}), gg.neuron("da", {2}), gg.neuron("db", {2})}, "d");
  gg.infer(d);
  EXPECT_EQ(d->get_type(), QYNET_SELECT);
  EXPECT_EQ(d->ins[0]->name, "dcond@h2d");
  EXPECT_TRUE(d->outs[0]->is(QYNET_NEURON));
}

TEST(GeneralAttrQueries, AnswersBesidesInference) {
  GeneralGraph gg("QY7104");
  auto ask_split = [&](GraphNode* l, int dim) {
    return gg.object(l)->allow_data_split(l->id, dim);
  };

  layer_param tile(QYNET_TILE);
  tile.layer_param_u.tile_param.coeff_is_fixed = 1;
  set_ints(tile.layer_param_u.tile_param.tile_coeff, {1, 2, 1, 1});
  GraphNode* t = gg.layer(tile, {gg.neuron("x", {1, 3, 8, 8})}, "t");
  EXPECT_FALSE(ask_split(t, 1));
  EXPECT_TRUE(ask_split(t, 2));
  t->param.layer_param_u.tile_param.coeff_is_fixed = 0;
  EXPECT_FALSE(ask_split(t, 2));
  fix8b_store_mode_layer_info_t info;
  gg.object(t)->get_fix8b_store_mode_info(t->id, &info);
  EXPECT_EQ(std::vector<int>({info.info0, info.info1, info.info2}), std::vector<int>({1, 1, 1}));

  GraphNode* tr = gg.layer(layer_param(QYNET_TRANSPOSE), {gg.neuron("y", {2, 3})}, "tr");
  EXPECT_FALSE(ask_split(tr, 0));
  EXPECT_TRUE(gg.object(tr)->if_set_to_global_layer(tr->id));

  layer_param rf(QYNET_REDUCE_FULL);
  rf.layer_param_u.reduce_full_param.axis_num = 1;
  rf.layer_param_u.reduce_full_param.axis_list[0] = 1;
  rf.layer_param_u.reduce_full_param.reduce_method = REDUCE_SUM;
  GraphNode* r = gg.layer(rf, {gg.neuron("z", {1, 3, 8, 8})}, "r");
  EXPECT_FALSE(ask_split(r, 1));
  EXPECT_TRUE(ask_split(r, 2));
  EXPECT_EQ(gg.object(r)->get_specific_op(r->id), get_reduce_op_string(REDUCE_SUM));
  EXPECT_FALSE(gg.object(r)->may_support_reorder(r->id));
  r->param.layer_param_u.reduce_full_param.keep_dims = 1;
  EXPECT_TRUE(gg.object(r)->may_support_reorder(r->id));

  GraphNode* bm = gg.layer(layer_param(QYNET_BATCH_MATMUL),
                           {gg.neuron("l", {2, 3}), gg.neuron("rr", {3, 2})}, "bm");
  EXPECT_FALSE(gg.object(bm)->can_merge_relu(bm->id, 0));
  GraphNode* sel = gg.layer(layer_param(QYNET_SELECT),
                            {gg.neuron("c", {2}), gg.neuron("a", {2}), gg.neuron("b", {2})}, "s");
  EXPECT_TRUE(gg.object(sel)->can_merge_relu(sel->id, 6.0f));

  // Simple crop infers on any query and answers nothing else.
  layer_param sc(QYNET_SIMPLE_CROP);
  set_ints(sc.layer_param_u.simple_crop_param.crop_sizes, {1, 0, 0, 0, 0, 0, 0, 0});
  GraphNode* crop = gg.layer(sc, {gg.neuron("w", {3, 2, 2, 2})}, "crop");
  EXPECT_FALSE(gg.object(crop)->can_merge_relu(crop->id, 0));
  EXPECT_EQ(shape_of(crop->outs[0]), (std::vector<int>{2, 2, 2, 2}));

  // Data-type conversion.
  layer_param cv(QYNET_DTYPE_CONVERT);
  cv.layer_param_u.dtype_convert_param.dtype_o = DTYPE_UINT8;
  GraphNode* c = gg.layer(cv, {gg.neuron("f", {1, 4})}, "c");
  ASSERT_TRUE(gg.infer(c));
  EXPECT_TRUE(gg.object(c)->can_merge_relu(c->id, 6.0f));
  EXPECT_FALSE(gg.object(c)->may_support_reorder(c->id));
  gg.object(c)->get_fix8b_store_mode_info(c->id, &info);
  EXPECT_EQ(std::vector<int>({info.info0, info.info1, info.info2}), std::vector<int>({4, 2, 0}));
  c->param.layer_param_u.dtype_convert_param.dtype_i = DTYPE_INT8;
  c->param.layer_param_u.dtype_convert_param.dtype_o = DTYPE_INT32;
  gg.object(c)->get_fix8b_store_mode_info(c->id, &info);
  EXPECT_EQ(std::vector<int>({info.info0, info.info1, info.info2}), std::vector<int>({2, 4, 0}));
  EXPECT_TRUE(gg.object(c)->may_support_reorder(c->id));
  c->outs[0]->set_data_type(DTYPE_FP32);
  EXPECT_FALSE(gg.object(c)->can_merge_relu(c->id, 6.0f));
}

// Placement needs the local kernels: asked with the stub backend bound.
TEST(GeneralAttrQueries, PlacementPerChip) {
  QY_IN_CHILD(true, {
    GeneralGraph gg("QY7104");
    QYFunc::init(QY7104);
    gg.net->backend_init();
    auto global = [&](GraphNode* l) { return gg.object(l)->if_set_to_global_layer(l->id); };

    // dtype conversion: pairs with a local form, channels, 8-bit store modes.
    auto convert = [&](DATA_TYPE_T in, DATA_TYPE_T out, int c, int out_mode) {
      layer_param p(QYNET_DTYPE_CONVERT);
      p.layer_param_u.dtype_convert_param.dtype_o = out;
      GraphEdge* x = gg.neuron("x", {1, c, 4, 4}, in);
      x->param.global_store_mode = STORE_MODE_4N;
      GraphNode* l = gg.layer(p, {x}, "y");
      gg.infer(l);
      l->outs[0]->param.global_store_mode = out_mode;
      return l;
    };
    EXPECT_FALSE(global(convert(DTYPE_FP32, DTYPE_INT8, 3, STORE_MODE_4N)));
    EXPECT_TRUE(global(convert(DTYPE_FP32, DTYPE_INT8, 3, STORE_MODE_1N)));
    EXPECT_TRUE(global(convert(DTYPE_FP32, DTYPE_INT8, 4096, STORE_MODE_4N)));
    EXPECT_FALSE(global(convert(DTYPE_INT16, DTYPE_FP32, 4095, STORE_MODE_1N)));
    EXPECT_TRUE(global(convert(DTYPE_FP32, DTYPE_FP16, 3, STORE_MODE_1N)));
    EXPECT_TRUE(global(convert(DTYPE_INT32, DTYPE_FP32, 3, STORE_MODE_1N)));

    // tile on 64 lanes
    auto tile = [&](std::vector<int> shape, std::vector<int> reps, DATA_TYPE_T dt) {
      layer_param p(QYNET_TILE);
      p.layer_param_u.tile_param.coeff_is_fixed = 1;
      std::copy(reps.begin(), reps.end(), p.layer_param_u.tile_param.tile_coeff);
      GraphEdge* x = gg.neuron("x", shape, dt);
      x->param.global_store_mode = STORE_MODE_4N;
      GraphNode* l = gg.layer(p, {x}, "y");
      gg.infer(l);
      l->outs[0]->param.global_store_mode = STORE_MODE_4N;
      return l;
    };
    EXPECT_TRUE(global(tile({1, 3, 8, 8}, {1, 2, 1, 1}, DTYPE_FP32)));
    EXPECT_FALSE(global(tile({1, 3, 8, 8}, {1, 1, 2, 2}, DTYPE_FP32)));
    EXPECT_FALSE(global(tile({1, 64, 8, 8}, {1, 2, 1, 1}, DTYPE_INT8)));
    EXPECT_TRUE(global(tile({1, 64, 8, 8}, {1, 2, 1, 1}, DTYPE_INT16)));
    EXPECT_TRUE(global(tile({1, 64, 8, 4097}, {1, 1, 1, 1}, DTYPE_FP32)));
    EXPECT_TRUE(global(tile({1, 2, 2, 2, 2}, {1, 1, 1, 1, 1}, DTYPE_FP32)));

    // full reduce on the QY7104
    auto reduce = [&](std::vector<int> shape, std::vector<int> axes, int keep, int method) {
      layer_param p(QYNET_REDUCE_FULL);
      reduce_full_layer_param& r = p.layer_param_u.reduce_full_param;
      r.keep_dims = keep;
      r.reduce_method = method;
      r.axis_num = static_cast<int>(axes.size());
      std::copy(axes.begin(), axes.end(), r.axis_list);
      return gg.layer(p, {gg.neuron("x", shape)}, "y");
    };
    EXPECT_FALSE(global(reduce({1, 64, 32, 32}, {2, 3}, 1, REDUCE_MEAN)));
    EXPECT_TRUE(global(reduce({1, 64, 32, 32}, {0}, 1, REDUCE_MEAN)));
    EXPECT_TRUE(global(reduce({1, 64, 32, 32}, {1}, 1, REDUCE_MAX)));
    EXPECT_FALSE(global(reduce({1, 64, 32, 32}, {1}, 1, REDUCE_SUM)));
    EXPECT_TRUE(global(reduce({1, 64, 32, 32}, {2, 3}, 0, REDUCE_MEAN)));
    EXPECT_TRUE(global(reduce({1, 64, 2048, 32}, {2, 3}, 1, REDUCE_MEAN)));

    // select: channels
    auto select = [&](int c, DATA_TYPE_T dt) {
      return gg.layer(layer_param(QYNET_SELECT),
                      {gg.neuron("c", {1, c}, dt), gg.neuron("a", {1, c}), gg.neuron("b", {1, c})},
                      "y");
    };
    EXPECT_FALSE(global(select(4095, DTYPE_INT32)));
    EXPECT_TRUE(global(select(4096, DTYPE_FP32)));
  });
  QY_IN_CHILD(true, {
    GeneralGraph gg("QY7102");
    QYFunc::init(QY7102);
    gg.net->backend_init();
    auto global = [&](GraphNode* l) { return gg.object(l)->if_set_to_global_layer(l->id); };
    auto reduce = [&](std::vector<int> shape, std::vector<int> axes) {
      layer_param p(QYNET_REDUCE_FULL);
      p.layer_param_u.reduce_full_param.axis_num = static_cast<int>(axes.size());
      std::copy(axes.begin(), axes.end(), p.layer_param_u.reduce_full_param.axis_list);
      return gg.layer(p, {gg.neuron("x", shape)}, "y");
    };
    EXPECT_FALSE(global(reduce({1, 8, 16, 16}, {2, 3})));
    EXPECT_FALSE(global(reduce({8, 16, 16}, {2})));
    EXPECT_TRUE(global(reduce({1, 8, 16, 16}, {1, 2})));
    gg.net->set_dynamic(true);
    EXPECT_TRUE(global(reduce({1, 8, 16, 16}, {2, 3})));
    gg.net->set_dynamic(false);
    auto select = [&](DATA_TYPE_T dt) {
      return gg.layer(
          layer_param(QYNET_SELECT),
          {gg.neuron("c", {1, 5000}, dt), gg.neuron("a", {1, 5000}), gg.neuron("b", {1, 5000})},
          "y");
    };
    EXPECT_TRUE(global(select(DTYPE_INT32)));
    EXPECT_FALSE(global(select(DTYPE_FP32)));
    // No local conversion kernel, and tile is not placed on this chip.
    GraphNode* cv = gg.layer(layer_param(QYNET_DTYPE_CONVERT), {gg.neuron("x", {1, 4})}, "y");
    EXPECT_TRUE(global(cv));
    layer_param tile(QYNET_TILE);
    tile.layer_param_u.tile_param.coeff_is_fixed = 1;
    set_ints(tile.layer_param_u.tile_param.tile_coeff, {1, 2});
    EXPECT_FALSE(global(gg.layer(tile, {gg.neuron("x", {1, 3}, DTYPE_INT16)}, "y")));
  });
}

struct DeathCase {
  const char* name;
  const char* pattern;
  std::function<void(GeneralGraph&)> body;
};

TEST(GeneralAttrChecks, FailedChecksAreFatal) {
  const DeathCase cases[] = {
      {"batch matmul batch sizes",
       "dim0 == dim1 \\|\\| dim0==1 \\|\\| dim1==1.*ASSERT info: dim0:2 and dim1:3 should be equal or be equal to 1",
       [](GeneralGraph& gg) {
         gg.infer(gg.layer(layer_param(QYNET_BATCH_MATMUL),
                           {gg.neuron("l", {2, 3, 4}), gg.neuron("r", {3, 4, 5})}));
       }},
      {"round mode", "ASSERT info: not supported round_mode = 3",
       [](GeneralGraph& gg) {
         layer_param p(QYNET_DTYPE_CONVERT);
         p.layer_param_u.dtype_convert_param.dtype_o = DTYPE_INT32;
         p.layer_param_u.dtype_convert_param.round_mode = ROUND_EVEN;
         gg.infer(gg.layer(p, {gg.tensor<float>("x", QYNET_COEFF, DTYPE_FP32, {1}, {2.5f})}));
       }},
      {"fix8b pair", "ASSERT info: unknown dtype_convert scenario: from I8 to I16!",
       [](GeneralGraph& gg) {
         layer_param p(QYNET_DTYPE_CONVERT);
         p.layer_param_u.dtype_convert_param.dtype_i = DTYPE_INT8;
         p.layer_param_u.dtype_convert_param.dtype_o = DTYPE_INT16;
         GraphNode* l = gg.layer(p, {gg.neuron("x", {1, 4})});
         fix8b_store_mode_layer_info_t info;
         gg.object(l)->get_fix8b_store_mode_info(l->id, &info);
       }},
      {"expand leading size",
       "lp.output_shape\\[i\\]>0.*ASSERT info: lp.output_shape\\[0\\]: 0 > 0",
       [](GeneralGraph& gg) {
         gg.infer(gg.layer(layer_param(QYNET_EXPAND),
                           {gg.neuron("x", {3}), gg.shape_tensor("s", {0, 3})}));
       }},
      {"expand shape input too long", "holds 9 values, at most 8 fit",
       [](GeneralGraph& gg) {
         gg.infer(
             gg.layer(layer_param(QYNET_EXPAND),
                      {gg.neuron("x", {3}), gg.shape_tensor("s", {1, 1, 1, 1, 1, 1, 1, 1, 3})}));
       }},
      {"full reduce axis", "axis>=0 && axis < in->param.dims.*ASSERT info: 0 <= axis:3 < ins\\[0\\] dims:3 ,layer_id:",
       [](GeneralGraph& gg) {
         layer_param p(QYNET_REDUCE_FULL);
         p.layer_param_u.reduce_full_param.axis_num = 1;
         p.layer_param_u.reduce_full_param.axis_list[0] = 3;
         gg.infer(gg.layer(p, {gg.neuron("x", {2, 3, 4})}));
       }},
      {"embedding of 8 sizes", "has 8 axes; the compiler holds at most 7: reshape it to fewer axes",
       [](GeneralGraph& gg) {
         gg.infer(gg.layer(layer_param(QYNET_EMBEDDING),
                           {gg.shape_tensor("idx", {1, 1, 1, 1, 1, 1, 1, 1}),
                            gg.tensor("t", QYNET_COEFF, DTYPE_FP32, {4, 4})}));
       }},
      {"space-to-batch inputs",
       "\\(int\\)ins.size\\(\\) == 1 \\+ pad_is_dynamic \\+ block_is_dynamic.*ASSERT info: "
       "layer_id:[0-9]+, input_edges ins.size\\(\\):1, \\(1 \\+ pad_is_dynamic \\+ "
       "block_is_dynamic\\):3",
       [](GeneralGraph& gg) {
         layer_param p(QYNET_SPACE2BATCH);
         p.layer_param_u.space2batch_param.block_is_dynamic = 1;
         p.layer_param_u.space2batch_param.pad_is_dynamic = 1;
         gg.infer(gg.layer(p, {gg.neuron("x", {1, 3, 4, 4})}));
       }},
      {"reference pad amounts", "holds 3 values, 4 are needed",
       [](GeneralGraph& gg) {
         gg.infer(gg.layer(layer_param(QYNET_REF_PAD),
                           {gg.neuron("x", {1, 3, 4, 4}), gg.shape_tensor("a", {1, 2, 3})}));
       }},
      {"shape cast input type",
       "ASSERT info: layer_id:[0-9]+, ins\\[0\\] data_type:2 should be DTYPE_FP32:0 or "
       "DTYPE_INT32:6",
       [](GeneralGraph& gg) {
         layer_param p(QYNET_SHAPE_CAST);
         p.layer_param_u.shape_cast_param.dtype_o = DTYPE_INT32;
         gg.infer(
             gg.layer(p, {gg.tensor<int8_t>("x", QYNET_NEURON_SHAPE, DTYPE_INT8, {2}, {1, 2})}));
       }},
      {"constant fill input", "ASSERT info: layer_id: [0-9]+, ins\\[0\\] dims:2 should be 1",
       [](GeneralGraph& gg) {
         gg.infer(gg.layer(layer_param(QYNET_CONSTANT_FILL),
                           {gg.tensor<int>("d", QYNET_NEURON_SHAPE, DTYPE_INT32, {1, 2}, {2, 3})}));
       }},
  };
  for (const DeathCase& c : cases) {
    SCOPED_TRACE(c.name);
    QY_CHILD_DIES(false, 255, c.pattern, {
      GeneralGraph gg("QY7104");
      c.body(gg);
    });
  }
}

}  // namespace
}  // namespace qytest
