// Shape inference of the top-k and where classes against PyTorch and numpy,
// and the global scratch requests of the sort, where and
// where-squeeze-gather classes against hand tables of their size rules.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "general_layer_fixture.h"
#include "layer_hook_fixture.h"
#include "layers/index/qycompiler_sortlayer.h"
#include "layers/index/qycompiler_topklayer.h"
#include "layers/index/qycompiler_where_squeeze_gatherlayer.h"
#include "layers/index/qycompiler_wherelayer.h"
#include "python_oracle_util.h"
#include "test_util.h"

namespace qytest {
namespace {

using BufInfo = qycompiler_layer::intermedia_buf_info_st;

// ---- top-k

// How k reaches the layer.
enum KFrom { kFixed, kShapeConst, kConstShape, kRuntime };

TEST(TopkInference, ShapesAgreeWithTorchTopk) {
  if (!python_has_module("torch")) GTEST_SKIP() << "torch not available for " QY_TEST_PYTHON;
  struct Case {
    std::vector<int> shape;
    int dim, k;
    KFrom from;
    DATA_TYPE_T dtype;
  };
  const Case cases[] = {
      {{4, 10}, 1, 3, kFixed, DTYPE_FP32},     {{4, 10, 2}, 0, 2, kShapeConst, DTYPE_FP16},
      {{3, 7}, 1, 7, kConstShape, DTYPE_INT8}, {{2, 5, 6}, 2, 4, kRuntime, DTYPE_FP32},
      {{6, 3}, 0, 1, kRuntime, DTYPE_BFP16},
  };
  NumpyOracle np;
  std::vector<std::vector<int>> got;
  int n = 0;
  for (const Case& c : cases) {
    GeneralGraph gg("QY7104X");
    layer_param p(QYNET_TOPK);
    p.layer_param_u.topk_param.dim = c.dim;
    p.layer_param_u.topk_param.k = c.from == kFixed ? c.k : 99;
    std::vector<GraphEdge*> ins = {gg.neuron("x", c.shape, c.dtype)};
    GraphEdge* k = nullptr;
    if (c.from == kShapeConst) {
      // A constant with one reader turns into a shape-constant layer's output.
      k = gg.tensor<int>("k", QYNET_COEFF, DTYPE_INT32, {1}, {c.k});
    } else if (c.from == kConstShape) {
      k = gg.shape_tensor("k", {c.k});
      k->param.const_flag = 1;
    } else if (c.from == kRuntime) {
      k = gg.tensor<int>("k", QYNET_NEURON, DTYPE_INT32, {1}, {c.k});
    }
    if (k != nullptr) ins.push_back(k);
    tensor_param unknown;
    unknown.dims = -1;
    GraphNode* l = gg.g->add_layer(
        p, ins,
        std::vector<GraphEdge*>{gg.g->add_tensor("v", unknown), gg.g->add_tensor("i", unknown)});
    ASSERT_TRUE(bound_object<qycompiler_topklayer>(gg)->tensor_inference(l->id)) << n;
    EXPECT_EQ(l->param.layer_param_u.topk_param.k, c.k) << n;
    const bool fixed_now = c.from != kRuntime;
    EXPECT_EQ(l->ins.size(), fixed_now ? 1u : 2u) << n;
    if (c.from == kShapeConst || c.from == kConstShape) {
      const GraphEdge* host = gg.g->get_tensor_by_name("k");
      EXPECT_TRUE(gg.net->is_disabled_output(host->id)) << n;
    }
    if (c.from == kRuntime) {
      EXPECT_EQ(l->ins[1]->name, "k@d2h") << n;
    }
    for (const GraphEdge* o : l->outs) {
      got.push_back(shape_of(o));
      EXPECT_TRUE(o->is(QYNET_NEURON)) << n;
    }
    // The indices are INT32 whatever the values are.
    EXPECT_TRUE(l->outs[0]->is(c.dtype)) << n;
    EXPECT_TRUE(l->outs[1]->is(DTYPE_INT32)) << n;
    const std::string t = "torch.topk(torch.zeros(" + py_tuple(c.shape) + "), " +
                          std::to_string(c.k) + ", " + std::to_string(c.dim) + ")";
    np.add("v" + std::to_string(n), torch_shape(t + ".values"));
    np.add("i" + std::to_string(n), torch_shape(t + ".indices"));
    ++n;
  }
  ASSERT_TRUE(np.run());
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(got[2 * i], np.get<int>("v" + std::to_string(i))) << i;
    EXPECT_EQ(got[2 * i + 1], np.get<int>("i" + std::to_string(i))) << i;
  }
}

TEST(TopkInference, RuntimeKKeepsKnownOutputShapes) {
  GeneralGraph gg("QY7104X");
  layer_param p(QYNET_TOPK);
  p.layer_param_u.topk_param.dim = 1;
  GraphEdge* k = gg.tensor<int>("k", QYNET_NEURON, DTYPE_INT32, {1}, {2});
  tensor_param known = tensor_param(QYNET_NEURON, DTYPE_FP32);
  known.dims = 2;
  known.shape[0] = 4;
  known.shape[1] = 9;  // the builder's largest k
  GraphNode* l = gg.g->add_layer(
      p, std::vector<GraphEdge*>{gg.neuron("x", {4, 10}), k},
      std::vector<GraphEdge*>{gg.g->add_tensor("v", known), gg.g->add_tensor("i", known)});
  ASSERT_TRUE(bound_object<qycompiler_topklayer>(gg)->tensor_inference(l->id));
  EXPECT_EQ(l->param.layer_param_u.topk_param.k, 2);
  EXPECT_EQ(shape_of(l->outs[0]), std::vector<int>({4, 9}));
  EXPECT_EQ(shape_of(l->outs[1]), std::vector<int>({4, 9}));
  EXPECT_TRUE(l->outs[1]->is(DTYPE_INT32));
  // With one output still unknown both are written.
  l->outs[1]->param.dims = -1;
  ASSERT_TRUE(bound_object<qycompiler_topklayer>(gg)->tensor_inference(l->id));
  EXPECT_EQ(shape_of(l->outs[0]), std::vector<int>({4, 2}));
  EXPECT_EQ(shape_of(l->outs[1]), std::vector<int>({4, 2}));
}

// ---- sort

TEST(SortBuffer, RequestsPerDataTypeAndArgsort) {
  struct Case {
    std::vector<int> shape;
    DATA_TYPE_T dtype;
    bool argsort;
    uint64_t size;
  };
  const Case cases[] = {
      {{1000}, DTYPE_FP32, false, 8000},
      {{10, 100}, DTYPE_FP32, true, 12000},
      {{2, 500}, DTYPE_INT8, false, 12000},
      {{1000}, DTYPE_INT8, true, 13000},
      {{5, 4, 50}, DTYPE_UINT8, true, 13000},
      // 2^30 elements: 8 GiB, past what 32 bits hold.
      {{1024, 1024, 1024}, DTYPE_FP32, false, 8ull << 30},
      {{1024, 1024, 1024}, DTYPE_INT8, true, 13ull << 30},
  };
  for (const Case& c : cases) {
    GeneralGraph gg("QY7104");
    layer_param p(QYNET_SORT_PER_DIM);
    p.layer_param_u.sort_per_dim_param.is_argsort = c.argsort ? 1 : 0;
    GraphNode* l = gg.layer(p, {gg.neuron("x", c.shape, c.dtype)});
    BufInfo info{7, 7, true};
    gg.object(l)->get_global_buffer_size(l->id, info);
    EXPECT_EQ(info.size, c.size) << c.dtype << " " << c.argsort;
    EXPECT_EQ(info.size2, 0u);
    EXPECT_FALSE(info.use_arm_reserved);
  }
}

// ---- where

TEST(WhereInference, OneRowPerElementLikeArgwhere) {
  QY_REQUIRE_NUMPY();
  const std::vector<std::vector<int>> shapes = {{2, 3, 4}, {7}, {1, 5, 1, 2, 3}};
  NumpyOracle np;
  std::vector<std::vector<int>> got;
  for (size_t i = 0; i < shapes.size(); ++i) {
    GeneralGraph gg("QY7104X");
    GraphNode* l = gg.layer(layer_param(QYNET_WHERE), {gg.neuron("x", shapes[i], DTYPE_FP16)});
    ASSERT_TRUE(gg.infer(l));
    got.push_back(shape_of(l->outs[0]));
    EXPECT_TRUE(l->outs[0]->is(DTYPE_INT32));
    EXPECT_TRUE(l->outs[0]->is(QYNET_NEURON));
    // The largest result: every element non-zero.
    np.add("s" + std::to_string(i),
           "np.array(np.argwhere(np.ones(" + py_tuple(shapes[i]) + ")).shape, dtype=np.int32)");
  }
  ASSERT_TRUE(np.run());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], np.get<int>("s" + std::to_string(i)));
}

TEST(WhereBuffer, FourBytesPerElementAndAMargin) {
  struct Case {
    std::vector<int> shape;
    DATA_TYPE_T dtype;
    uint64_t size;
  };
  const Case cases[] = {{{2, 3, 4}, DTYPE_FP32, 608},
                        {{1}, DTYPE_INT32, 516},
                        {{1024, 1024, 1024}, DTYPE_INT32, (uint64_t{1} << 32) + 512}};
  for (const Case& c : cases) {
    GeneralGraph gg("QY5180");
    GraphNode* l = gg.layer(layer_param(QYNET_WHERE), {gg.neuron("x", c.shape, c.dtype)});
    BufInfo info{7, 7, true};
    gg.object(l)->get_global_buffer_size(l->id, info);
    EXPECT_EQ(info.size, c.size);
    EXPECT_EQ(info.size2, 0u);
    EXPECT_FALSE(info.use_arm_reserved);
  }
}

// ---- where-squeeze-gather
// (The generic rules; the QY7104X and corvid2 have a class with their own,
// and the QY7104 one that also refuses a zero extent.)

struct Operand {
  std::vector<int> shape;
  DATA_TYPE_T dtype;
  STORE_MODE_T mode;
};

TEST(WhereSqueezeGatherBuffer, HandTableOfTheSizeRules) {
  struct Case {
    const char* what;
    const char* chip;
    std::vector<Operand> data;
    Operand mask;
    std::vector<std::vector<int>> outs;
    int bcast_from_begin;
    uint64_t size, size2;
  };
  // The expected sizes are worked out by hand in the comments:
  // D, D4, Dmax, Dlen, Dmode of the largest data input; M, M4, Mmax, Mlen,
  // Mmode of the mask; O the element count of that input's output.
  const Case cases[] = {
      {"QY7102 asks for nothing",
       "QY7102",
       {{{4, 3, 8, 8}, DTYPE_INT8, STORE_MODE_4N}},
       {{4, 3}, DTYPE_INT8, STORE_MODE_4N},
       {{96}},
       0,
       0,
       0},
      // D 768 D4 768 Dmax 8 Dlen 1 4N; M 12 M4 12 Mmax 4 Mlen 1 4N; O 96,
      // cap min(64 x 0x80000 / 2, 384) = 384. The mask has fewer dims: it is
      // copied to 1N (extra 12). A 96, Abuf max(96, 768); B 96, Bbuf
      // max(96 / 8, 12).
      {"4N mask of fewer dims",
       "QY7104",
       {{{4, 3, 8, 8}, DTYPE_INT8, STORE_MODE_4N}},
       {{4, 3}, DTYPE_INT8, STORE_MODE_4N},
       {{96}},
       0,
       12 + 96 + 96,
       768},
      // As above, broadcast from the first axis: no copy, Bbuf max(96, 12).
      {"broadcast from the first axis",
       "QY7104",
       {{{4, 3, 8, 8}, DTYPE_INT8, STORE_MODE_4N}},
       {{4, 3}, DTYPE_INT8, STORE_MODE_4N},
       {{96}},
       1,
       96 + 96,
       768},
      // D 15 D4 24 Dmax 5 Dlen 1 4N; M 60 M4 96 Mmax 5 Mlen 1 1N; O 7, cap
      // 28. The data have fewer dims: copied to 1N (extra 15). Abuf
      // max(7 / 5, 15); Bbuf max(7 / 5, 60).
      {"4N data of fewer dims",
       "QY7104",
       {{{5, 3}, DTYPE_INT8, STORE_MODE_4N}},
       {{5, 3, 2, 2}, DTYPE_INT8, STORE_MODE_1N},
       {{7}},
       0,
       15 + 7 + 7,
       60},
      // Two data inputs: d is the last 32-bit type (INT32), the largest input
      // is the second (20 elements); O 9 from the second output. D 20 Dmax 5
      // Dlen 4; M 20 Mmax 5 Mlen 4; cap 36. Abuf 9 x 4 / 5; Bbuf 9 x 4 / 5.
      {"32-bit data, largest second",
       "QY7104",
       {{{2, 3}, DTYPE_FP32, STORE_MODE_1N}, {{4, 5}, DTYPE_INT32, STORE_MODE_1N}},
       {{4, 5}, DTYPE_FP32, STORE_MODE_2N},
       {{3}, {9}},
       0,
       36 + 36,
       36},
      // Equal counts: the first input stays the largest (O 3, not 100); d
      // UINT32. D 8 Dmax 4 Dlen 4; M 8 M4 16 Mmax 4 Mlen 1 4N (same dims:
      // no copy); cap 12. Abuf 12 / 4; Bbuf max(3, 16).
      {"ties keep the first input",
       "QY7104",
       {{{2, 4}, DTYPE_INT8, STORE_MODE_4N}, {{4, 2}, DTYPE_UINT32, STORE_MODE_1N}},
       {{2, 4}, DTYPE_INT8, STORE_MODE_4N},
       {{3}, {100}},
       0,
       12 + 3,
       16},
      // An empty mask: Mmax 0, so the data staging Ocount x 4 / Mmax is 0.
      // D 6 Dmax 3 Dlen 4; M 0 Mlen 1 1N; O 5, cap 20. B 5, Bbuf max(5 / 3, 0).
      // (The QY7104's own class refuses a zero extent.)
      {"empty mask",
       "QY5180",
       {{{3, 2}, DTYPE_FP32, STORE_MODE_1N}},
       {{0}, DTYPE_INT8, STORE_MODE_1N},
       {{5}},
       0,
       20 + 5,
       20},
      // Empty data: Dmax 0, so the mask staging Ocount / Dmax is 0. D4 0,
      // Dmode 4N; M 0 1N; O 6, cap min(32 x 0x10000 / 2, 24).
      {"empty data",
       "QY5180",
       {{{0}, DTYPE_INT8, STORE_MODE_4N}},
       {{0}, DTYPE_INT8, STORE_MODE_1N},
       {{6}},
       0,
       6 + 6,
       24},
      // The cap is bounded by local memory: min(32 x 0x10000 / 2, 4 x 2^20).
      {"cap from local memory",
       "QY5180",
       {{{1024, 1024}, DTYPE_FP32, STORE_MODE_1N}},
       {{1024, 1024}, DTYPE_FP32, STORE_MODE_1N},
       {{1 << 20}},
       0,
       8u << 20,
       1u << 20},
  };
  for (const Case& c : cases) {
    GeneralGraph gg(c.chip);
    std::vector<GraphEdge*> ins;
    int k = 0;
    for (const Operand& d : c.data) {
      GraphEdge* t = gg.neuron("d" + std::to_string(k++), d.shape, d.dtype);
      t->param.global_store_mode = d.mode;
      ins.push_back(t);
    }
    GraphEdge* mask = gg.neuron("mask", c.mask.shape, c.mask.dtype);
    mask->param.global_store_mode = c.mask.mode;
    ins.push_back(mask);
    std::vector<GraphEdge*> outs;
    for (size_t i = 0; i < c.outs.size(); ++i) {
      tensor_param o(QYNET_NEURON, c.data[i].dtype);
      o.dims = static_cast<int>(c.outs[i].size());
      for (int j = 0; j < o.dims; ++j) o.shape[j] = c.outs[i][j];
      outs.push_back(gg.g->add_tensor("o" + std::to_string(i), o));
    }
    layer_param p(QYNET_WHERE_SQUEEZE_GATHER);
    p.layer_param_u.where_squeeze_gather_param.bcast_from_begin = c.bcast_from_begin;
    p.layer_param_u.where_squeeze_gather_param.input_num = static_cast<int>(c.data.size());
    GraphNode* l = gg.g->add_layer(p, ins, outs);
    BufInfo info{7, 7, true};
    gg.object(l)->get_global_buffer_size(l->id, info);
    EXPECT_EQ(info.size, c.size) << c.what;
    EXPECT_EQ(info.size2, c.size2) << c.what;
    EXPECT_FALSE(info.use_arm_reserved) << c.what;
  }
}

}  // namespace
}  // namespace qytest
