// The constant-shape resolver: marking, deletion of shape computation,
// attribute resolution and SHAPE_CONST producers.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "graph/const_ops_resolver.h"
#include "graph_pass_fixture.h"
#include "test_util.h"

using namespace qycompiler;
using namespace qytest;

namespace {

// A compile-time constant shape tensor holding `values`.
tensor_param shape_const(std::vector<int32_t> values, std::initializer_list<int> shape = {}) {
  // Without an explicit shape the tensor is one-dimensional, as long as the list. A shape such as
  // {2, 2} turns the four values 1, 2, 3, 4 into the rows (1, 2) and (3, 4); its product has to
  // equal the number of values.
  tensor_param p = tp(QYNET_NEURON_SHAPE, DTYPE_INT32, {static_cast<int>(values.size())});
  if (shape.size() != 0) p = tp(QYNET_NEURON_SHAPE, DTYPE_INT32, shape);
  // Several tests clear this flag again to get a tensor whose values are known but which is not
  // itself a constant.
  p.const_flag = 1;
  p.host_mem.assign_vector(values);
  return p;
}

// Builds small graphs by tensor name and runs the whole resolver on them. Tests that need a shape
// tensor with known values as an output attach it by hand, because layer() describes new outputs
// as plain neurons.
class ConstOpsResolverTest : public GraphPassTest {
 public:
  GraphNode* layer(layer_param p, Named ins, std::vector<std::string> outs) {
    Named o;
    // An output name already in the graph is passed as unknown_tensor(), the same placeholder the
    // tests use for inputs that exist; a new name gets a {1, 4} neuron.
    for (auto& n : outs) o.emplace_back(n, T(n) != nullptr ? unknown_tensor() : neuron({1, 4}));
    return g->add_layer(p, ins, o);
  }
  void run() {
    ConstantOpsResolver r(g);
    r.Run();
  }
};

// The chain is x -> SHAPE_REF -> s = {2, 3}, then s * k = {2 * 1, 3 * 2} = {2, 6} = r, which the
// tile reads as its counts. After the pass the counts are in the tile's record and the arithmetic
// is gone.
TEST_F(ConstOpsResolverTest, ShapeArithmeticOnANetInputBecomesTheTileCounts) {
  g->add_tensor("x", neuron({2, 3}));
  tensor_param s = tp(QYNET_NEURON_SHAPE, DTYPE_INT32, {2});
  s.host_mem.assign_vector(std::vector<int32_t>{2, 3});
  layer(layer_param(QYNET_SHAPE_REF), {{"x", unknown_tensor()}}, {});
  // The layer was added without outputs so that s can keep its shape type and its values. It is
  // fetched as the last entry of the layer map, so this must come before another layer is added.
  g->get_layers().rbegin()->second->add_output(g->add_tensor("s", s));
  layer_param mul(QYNET_SHAPE_OP);
  mul.layer_param_u.shape_op_param.binary_op = 1;
  tensor_param r = s;
  r.host_mem.assign_vector(std::vector<int32_t>{2, 6});  // as inference computed it
  GraphNode* op = g->add_layer(mul, Named{{"s", unknown_tensor()}, {"k", shape_const({1, 2})}},
                               Named{{"r", r}});
  GraphNode* tile = layer(layer_param(QYNET_TILE), {{"x", unknown_tensor()}, {"r", unknown_tensor()}},
                          {"y"});
  // The id is kept because the pass deletes this layer; op must not be dereferenced after run().
  const int op_id = op->id;
  run();

  EXPECT_EQ(g->get_layer_by_id(op_id), nullptr);
  for (const char* gone : {"s", "r", "k"}) EXPECT_EQ(T(gone), nullptr) << gone;
  ASSERT_EQ(tile->ins.size(), 1u);
  EXPECT_EQ(tile->ins[0], T("x"));
  EXPECT_EQ(tile->param.layer_param_u.tile_param.coeff_is_fixed, 1);
  EXPECT_EQ(tile->param.layer_param_u.tile_param.tile_coeff[0], 2);
  EXPECT_EQ(tile->param.layer_param_u.tile_param.tile_coeff[1], 6);
  // Only the tile is left, so the SHAPE_REF went as well as the multiplication.
  EXPECT_EQ(g->layer_num(), 1);
  EXPECT_EQ(check_links(*g), "");
}

// Once the SHAPE_REF is deleted, x has neither producer nor reader. A tensor without readers would
// look like a result of the net, so the pass has to mark x as disabled for output.
TEST_F(ConstOpsResolverTest, InputReadOnlyByShapeRefIsNoOutput) {
  g->add_tensor("x", neuron({2, 3}));
  GraphNode* ref = layer(layer_param(QYNET_SHAPE_REF), {{"x", unknown_tensor()}}, {});
  tensor_param s = shape_const({2, 3});
  s.const_flag = 0;
  ref->add_output(g->add_tensor("s", s));
  // The tile takes its data from y0, not from x, which leaves the SHAPE_REF as the sole reader of
  // x.
  layer(layer_param(QYNET_TILE), {{"y0", neuron({1, 4})}, {"s", unknown_tensor()}}, {"y"});
  run();
  EXPECT_TRUE(g->is_disabled_output("x"));
  EXPECT_TRUE(T("x")->outs.empty());
  std::vector<GraphEdge*> ins, outs;
  g->get_subnet_input_output_tensors(ins, outs);
  for (GraphEdge* t : outs) EXPECT_NE(t->name, "x");
}

// Every resolver over a fixed constant: the attribute, the type and one input left.
TEST_F(ConstOpsResolverTest, ResolversWriteTheirAttributes) {
  // consts become the inputs k0, k1 and so on after the data input x; prepare may be null and sets
  // attributes before the pass; result is the layer type afterwards. The initializer_list member
  // does not own its numbers: they live as long as the array because each case is
  // brace-initialised as an aggregate in place. A constructor, or copies that outlive the array,
  // would leave it dangling.
  struct Case {
    const char* what;
    layer_type type;
    std::function<void(layer_param&)> prepare;
    std::vector<tensor_param> consts;
    std::initializer_list<int> data_shape;
    layer_type result;
    std::function<void(const layer_param_u_t&)> check;
  };
  auto ints = [](const int32_t* a, int n) { return std::vector<int32_t>(a, a + n); };
  using V = std::vector<int32_t>;
  const Case cases[] = {
      {"pad, flat", QYNET_PAD, nullptr, {shape_const({1, 2, 3, 4})}, {1, 2, 3, 4}, QYNET_PAD,
       [&](const layer_param_u_t& u) {
         // The flat list is read as (before, after) pairs for the last dimensions. Four values are
         // two pairs, so with 4-D data they go to dimensions 2 and 3 and the first two rows stay
         // zero.
         EXPECT_EQ(ints(&u.pad_param.paddings[0][0], 8), (V{0, 0, 0, 0, 1, 2, 3, 4}));
       }},
      {"pad, rows", QYNET_PAD, nullptr, {shape_const({1, 2, 3, 4}, {2, 2})}, {1, 2, 3},
       QYNET_PAD,
       [&](const layer_param_u_t& u) {
         // Two rows on 3-D data begin at dimension 3 - 2 = 1. The last two zeros are the fourth
         // row of the table, which this data does not use.
         EXPECT_EQ(ints(&u.pad_param.paddings[0][0], 8), (V{0, 0, 1, 2, 3, 4, 0, 0}));
       }},
      {"ref pad", QYNET_REF_PAD,
       [](layer_param& p) {
         p.layer_param_u.ref_pad_param.pad_val = 0.5f;
         p.layer_param_u.ref_pad_param.pad_mode = 1;
       },
       {shape_const({1, 2, 3, 4})}, {1, 2, 3, 4}, QYNET_PAD,
       [&](const layer_param_u_t& u) {
         EXPECT_EQ(ints(&u.pad_param.paddings[0][0], 8), (V{0, 0, 0, 0, 1, 2, 3, 4}));
         // The layer changes its type from REF_PAD to PAD, so value and mode must be carried from
         // one record to the other.
         EXPECT_EQ(u.pad_param.pad_val, 0.5f);
         EXPECT_EQ(u.pad_param.pad_mode, 1);
       }},
      {"ref crop", QYNET_REF_CROP, nullptr, {shape_const({1, 2, 3, 4}, {2, 2})}, {1, 2, 3, 4},
       QYNET_SIMPLE_CROP,
       [&](const layer_param_u_t& u) {
         // Crops follow the same rule as paddings: two rows on 4-D data belong to dimensions 2 and
         // 3.
         EXPECT_EQ(ints(u.simple_crop_param.crop_sizes, 8), (V{0, 0, 0, 0, 1, 2, 3, 4}));
       }},
      {"strided slice", QYNET_STRIDESLICE,
       [](layer_param& p) { p.layer_param_u.stride_slice_param.end_mask = 3; },
       {shape_const({0, 1}), shape_const({2, 3}), shape_const({1, 2})}, {4, 4},
       QYNET_STRIDESLICE,
       [&](const layer_param_u_t& u) {
         const auto& s = u.stride_slice_param;
         EXPECT_EQ(s.shape_size, 2);
         EXPECT_EQ(ints(s.begin_index, 2), (V{0, 1}));
         EXPECT_EQ(ints(s.end_index, 2), (V{2, 3}));
         EXPECT_EQ(ints(s.stride, 2), (V{1, 2}));
         // The mask was set before the pass and must survive the filling in of begin, end and
         // stride.
         EXPECT_EQ(s.end_mask, 3);
       }},
      {"slice", QYNET_SLICE, nullptr, {shape_const({0, 1}), shape_const({2, -1})}, {4, 4},
       QYNET_STRIDESLICE,
       [&](const layer_param_u_t& u) {
         const auto& s = u.stride_slice_param;
         EXPECT_EQ(s.shape_size, 2);
         EXPECT_EQ(ints(s.begin_index, 2), (V{0, 1}));
         // The second constant holds sizes, not ends. Dimension 0 ends at 0 + 2 = 2; the size -1
         // of dimension 1 means up to the end, written as end 0 together with bit 1 of end_mask (1
         // << 1 = 2).
         EXPECT_EQ(ints(s.end_index, 2), (V{2, 0}));
         EXPECT_EQ(ints(s.stride, 2), (V{1, 1}));
         EXPECT_EQ(s.begin_mask, 0);
         EXPECT_EQ(s.end_mask, 2);
       }},
      {"interp x2", QYNET_INTERP,
       [](layer_param& p) { p.layer_param_u.interp_param.platform_sp = 5; },
       {shape_const({1, 3, 20, 40})}, {1, 3, 10, 20}, QYNET_UPSAMPLE,
       [](const layer_param_u_t& u) { EXPECT_EQ(u.upsample_param.size, 2); }},
      {"interp x1", QYNET_INTERP,
       [](layer_param& p) { p.layer_param_u.interp_param.platform_sp = 5; },
       {shape_const({1, 3, 10, 20})}, {1, 3, 10, 20}, QYNET_UPSAMPLE,
       [](const layer_param_u_t& u) { EXPECT_EQ(u.upsample_param.size, 1); }},
      {"interp uneven", QYNET_INTERP,
       [](layer_param& p) { p.layer_param_u.interp_param.platform_sp = 5; },
       {shape_const({1, 3, 20, 60})}, {1, 3, 10, 20}, QYNET_INTERP,
       [&](const layer_param_u_t& u) {
         // The height grows by 20 / 10 = 2 but the width by 60 / 20 = 3. An upsample has one
         // factor for both, so the layer stays an INTERP with a fixed target shape; the cases
         // above with equal factors 2 and 1 turn into UPSAMPLE.
         EXPECT_EQ(u.interp_param.shape_is_fixed, 1);
         EXPECT_EQ(u.interp_param.shape_dims, 4);
         EXPECT_EQ(ints(u.interp_param.shape, 4), (V{1, 3, 20, 60}));
       }},
      {"tile", QYNET_TILE, nullptr, {shape_const({2, 3})}, {4, 4}, QYNET_TILE,
       [&](const layer_param_u_t& u) {
         EXPECT_EQ(u.tile_param.coeff_is_fixed, 1);
         EXPECT_EQ(ints(u.tile_param.tile_coeff, 2), (V{2, 3}));
       }},
      {"transpose", QYNET_TRANSPOSE, nullptr, {shape_const({1, 0})}, {4, 4}, QYNET_TRANSPOSE,
       [&](const layer_param_u_t& u) { EXPECT_EQ(ints(u.transpose_param.order, 2), (V{1, 0})); }},
      {"expand", QYNET_EXPAND, nullptr, {shape_const({3, 4, 4})}, {4, 4}, QYNET_EXPAND,
       [&](const layer_param_u_t& u) {
         EXPECT_EQ(u.expand_param.output_shape_is_fixed, 1);
         // The rank comes from the length of the constant, 3, and not from the 2-D data.
         EXPECT_EQ(u.expand_param.output_dim, 3);
         EXPECT_EQ(ints(u.expand_param.output_shape, 3), (V{3, 4, 4}));
       }},
      {"topk", QYNET_TOPK, nullptr, {shape_const({7})}, {4, 8}, QYNET_TOPK,
       [](const layer_param_u_t& u) { EXPECT_EQ(u.topk_param.k, 7); }},
      {"space2batch", QYNET_SPACE2BATCH,
       [](layer_param& p) {
         p.layer_param_u.space2batch_param.block_is_dynamic = 1;
         p.layer_param_u.space2batch_param.pad_is_dynamic = 1;
       },
       {shape_const({2, 2}), shape_const({0, 1, 2, 3})}, {1, 3, 8, 8}, QYNET_SPACE2BATCH,
       [&](const layer_param_u_t& u) {
         const auto& p = u.space2batch_param;
         // Clearing the flags goes with removing the inputs: a flag left at 1 would announce an
         // input the layer no longer has.
         EXPECT_EQ(p.block_is_dynamic, 0);
         EXPECT_EQ(p.pad_is_dynamic, 0);
         EXPECT_EQ(ints(p.block_sizes, 2), (V{2, 2}));
         EXPECT_EQ(ints(p.pad_sizes, 4), (V{0, 1, 2, 3}));
       }},
      {"batch2space", QYNET_BATCH2SPACE,
       [](layer_param& p) { p.layer_param_u.batch2space_param.crop_is_dynamic = 1; },
       {shape_const({1, 0, 0, 1})}, {4, 3, 4, 4}, QYNET_BATCH2SPACE,
       [&](const layer_param_u_t& u) {
         EXPECT_EQ(u.batch2space_param.crop_is_dynamic, 0);
         EXPECT_EQ(ints(u.batch2space_param.crop_sizes, 4), (V{1, 0, 0, 1}));
       }},
      {"shape assign", QYNET_SHAPE_ASSIGN, nullptr, {shape_const({2, -1})}, {4, 4}, QYNET_RESHAPE,
       [&](const layer_param_u_t& u) {
         EXPECT_EQ(u.reshape_param.new_shape_size, 2);
         // The -1 is copied as it is and not worked out from the data shape.
         EXPECT_EQ(ints(u.reshape_param.new_shape, 2), (V{2, -1}));
         EXPECT_EQ(u.reshape_param.reserved, -1);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one test body and the names x, k0 and y, so each needs a fresh graph;
    // otherwise layer() would find the tensors of the case before.
    TearDown();
    SetUp();
    layer_param p(c.type);
    if (c.prepare) c.prepare(p);
    Named ins{{"x", neuron(c.data_shape)}};
    for (size_t i = 0; i < c.consts.size(); ++i) ins.emplace_back("k" + std::to_string(i), c.consts[i]);
    GraphNode* l = layer(p, ins, {"y"});
    run();
    // l is still valid here because a resolved layer is rewritten in place, even where its type
    // changes.
    EXPECT_EQ(l->get_type(), c.result);
    ASSERT_EQ(l->ins.size(), 1u);
    EXPECT_EQ(l->ins[0], T("x"));
    for (size_t i = 0; i < c.consts.size(); ++i) EXPECT_EQ(T("k" + std::to_string(i)), nullptr);
    c.check(l->param.layer_param_u);
    EXPECT_EQ(check_links(*g), "");
  }
}

TEST_F(ConstOpsResolverTest, InputsComputedFromDataStayInputs) {
  // The paddings depend on the net input's values: nothing is resolved.
  layer_param act(QYNET_ACTIVE);
  // The tensor has values in host memory, yet its const_flag is not set and an ACTIVE layer
  // produces it. Known values alone must not make the resolver treat it as fixed.
  tensor_param pads = tp(QYNET_NEURON_SHAPE, DTYPE_INT32, {4});
  pads.host_mem.assign_vector(std::vector<int32_t>{1, 1, 1, 1});
  g->add_layer(act, Named{{"x", neuron({4})}}, Named{{"pd", pads}});
  GraphNode* pad = layer(layer_param(QYNET_PAD), {{"d", neuron({2, 2})}, {"pd", unknown_tensor()}},
                         {"y"});
  // Not resolved either: an AXES_SLICE with a constant input, and a
  // SPACE2BATCH whose block input is not fixed while its pad input is.
  GraphNode* axes = layer(layer_param(QYNET_AXES_SLICE),
                          {{"d", unknown_tensor()}, {"a", shape_const({1})}}, {"z"});
  layer_param s2b(QYNET_SPACE2BATCH);
  s2b.layer_param_u.space2batch_param.block_is_dynamic = 1;
  s2b.layer_param_u.space2batch_param.pad_is_dynamic = 1;
  // The block input comes from the computed "pd" and the pad input from the constant "pz", so the
  // two halves of one layer must be decided separately.
  GraphNode* sb = layer(s2b, {{"d", unknown_tensor()}, {"pd", unknown_tensor()},
                              {"pz", shape_const({0, 1, 2, 3})}},
                        {"w"});
  run();
  EXPECT_EQ(pad->ins.size(), 2u);
  // Still zero although "pd" holds ones: nothing was copied into the record.
  EXPECT_EQ(pad->param.layer_param_u.pad_param.paddings[0][0], 0);
  EXPECT_EQ(axes->ins.size(), 2u);
  ASSERT_EQ(sb->ins.size(), 2u);
  EXPECT_EQ(sb->ins[1], T("pd"));
  EXPECT_EQ(sb->param.layer_param_u.space2batch_param.block_is_dynamic, 1);
  // The pad half was resolved: its flag is cleared, its values are stored and "pz" has left the
  // inputs, while the block half keeps its flag and its input "pd".
  EXPECT_EQ(sb->param.layer_param_u.space2batch_param.pad_is_dynamic, 0);
  EXPECT_EQ(sb->param.layer_param_u.space2batch_param.pad_sizes[3], 3);
  EXPECT_NE(producer("pd"), nullptr);  // the computation stays
  EXPECT_EQ(check_links(*g), "");
}

// Calls the steps of the pass one by one, to look at the graph between the two readers.
TEST_F(ConstOpsResolverTest, SharedConstantLeavesWithItsLastReader) {
  GraphNode* t1 = layer(layer_param(QYNET_TILE), {{"x", neuron({2, 2})}, {"k", shape_const({2, 2})}},
                        {"y1"});
  GraphNode* t2 = layer(layer_param(QYNET_TILE), {{"x", unknown_tensor()}, {"k", unknown_tensor()}},
                        {"y2"});
  ConstantOpsResolver r(g);
  // Must run first: it finds the fixed shape tensors on which ResolveOpsAttributes relies.
  r.SearchFixedShapeEdge();
  ASSERT_TRUE(r.ResolveOpsAttributes(t1));
  ASSERT_NE(T("k"), nullptr);
  // Resolving t1 unhooks t1 alone. Deleting the constant at this point would leave t2 with a dead
  // input.
  EXPECT_EQ(T("k")->outs, std::vector<GraphNode*>{t2});
  ASSERT_TRUE(r.ResolveOpsAttributes(t2));
  EXPECT_EQ(T("k"), nullptr);
  EXPECT_EQ(check_links(*g), "");
}

// Constants of other kinds and control-flow loops: the pass ends.
TEST_F(ConstOpsResolverTest, EndsOnCoefficientsAndMergeLoops) {
  // The counts come as a coefficient instead of a shape tensor, with the type set to INT32 to
  // match the values. The resolver has to accept this kind of constant too.
  tensor_param counts = coeff({2});
  counts.data_type = DTYPE_INT32;
  counts.host_mem.assign_vector(std::vector<int32_t>{3, 1});
  GraphNode* tile = layer(layer_param(QYNET_TILE), {{"x", neuron({2, 2})}, {"c", counts}}, {"y"});
  // y -> MERGE(y, back) -> m -> ACTIVE -> back: a loop through the merge.
  layer(layer_param(QYNET_MERGE), {{"y", unknown_tensor()}, {"back", neuron({2, 2})}}, {"m"});
  GraphNode* act = layer(layer_param(QYNET_ACTIVE), {{"m", unknown_tensor()}}, {});
  // "back" was created as an input of the MERGE; giving it the ACTIVE layer as producer closes the
  // loop. That run() returns at all is half of this test, since a walk that follows readers
  // without noting where it has been would not end.
  act->add_output(T("back"));
  run();
  ASSERT_EQ(tile->ins.size(), 1u);
  EXPECT_EQ(T("c"), nullptr);
  EXPECT_EQ(tile->param.layer_param_u.tile_param.tile_coeff[0], 3);
  EXPECT_EQ(check_links(*g), "");
}

TEST_F(ConstOpsResolverTest, ProducerlessShapeTensorsGetOneShapeConst) {
  // A net-output shape computed from constants only.
  layer_param op(QYNET_SHAPE_OP);
  tensor_param o = shape_const({4, 6});
  // o is computed by a layer, so it is no constant itself; its values are known and its inputs are
  // constant.
  o.const_flag = 0;
  g->add_layer(op, Named{{"a", shape_const({2, 3})}, {"b", shape_const({2, 2})}},
               Named{{"o", o}});
  // A producer-less shape read by two layers and by a SEQUENCE_GEN.
  tensor_param s = shape_const({5});
  s.const_flag = 0;
  g->add_tensor("s", s);
  for (const char* out : {"u1", "u2"})
    layer(layer_param(QYNET_ACTIVE), {{"s", unknown_tensor()}}, {out});
  // Same values as s, but the single reader is a SEQUENCE_GEN, and for that no producer is to be
  // inserted.
  g->add_tensor("q", s);
  layer(layer_param(QYNET_SEQUENCE_GEN), {{"q", unknown_tensor()}}, {"seq"});
  run();

  for (const char* name : {"o", "s"}) {
    SCOPED_TRACE(name);
    // For "o" the SHAPE_CONST takes the place of the SHAPE_OP, for "s" it is added where there was
    // no producer.
    GraphNode* p = producer(name);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->is(QYNET_SHAPE_CONST));
    ASSERT_EQ(p->ins.size(), 1u);
    // The values move to a new constant named after the tensor, "o_in" or "s_in", while the tensor
    // keeps its name, so its readers need no change.
    EXPECT_EQ(p->ins[0]->name, std::string(name) + "_in");
    EXPECT_TRUE(p->ins[0]->is_const());
    EXPECT_TRUE(p->ins[0]->param.host_mem == T(name)->param.host_mem);
  }
  EXPECT_EQ(T("a"), nullptr);
  EXPECT_EQ(producer("q"), nullptr);
  int shape_consts = 0;
  for (auto& kv : g->get_layers()) shape_consts += kv.second->is(QYNET_SHAPE_CONST);
  // One for o and one for s. Although s has two readers it gets a single producer, and q gets
  // none.
  EXPECT_EQ(shape_consts, 2);
  EXPECT_EQ(check_links(*g), "");
}

// Here h is a device copy of a constant and its values are known, so the operation on h and b
// could pass for constant arithmetic like the one that becomes a SHAPE_CONST in the test before.
// It must stay a SHAPE_OP.
TEST_F(ConstOpsResolverTest, DeviceCopiedFloorDivStays) {
  layer(layer_param(QYNET_DEVICE2HOST), {{"x", shape_const({6, 4})}}, {});
  GraphNode* d2h = g->get_layers().rbegin()->second;
  tensor_param h = shape_const({6, 4});
  h.const_flag = 0;
  d2h->add_output(g->add_tensor("h", h));
  // A data output keeps the copy itself from counting as a constant layer.
  d2h->add_output(g->add_tensor("copied", neuron({6, 4})));
  layer_param fd(QYNET_SHAPE_OP);
  fd.layer_param_u.shape_op_param.binary_op = 10009;
  const int op_id = g->add_layer(fd, Named{{"h", unknown_tensor()}, {"b", shape_const({2, 2})}},
                                 Named{{"o", h}})
                        ->id;
  run();
  // Compared by id: a deleted layer's address can be reused by its replacement.
  ASSERT_NE(producer("o"), nullptr);
  // The same id means the layer itself survived, not a new one that writes the same tensor.
  EXPECT_EQ(producer("o")->id, op_id);
  EXPECT_TRUE(producer("o")->is(QYNET_SHAPE_OP));
}

TEST_F(ConstOpsResolverTest, ConstantFillBecomesACoefficient) {
  layer_param p(QYNET_CONSTANT_FILL);
  p.layer_param_u.constant_fill_param.dtype = DTYPE_INT8;
  // Size of one element in bytes; it has to go with the dtype, 1 for INT8 here and 2 for FP16 in
  // the numpy test.
  p.layer_param_u.constant_fill_param.type_len = 1;
  p.layer_param_u.constant_fill_param.value = 5;
  const int id = layer(p, {{"shp", shape_const({2, 3})}}, {"y"})->id;
  run();
  EXPECT_EQ(g->get_layer_by_id(id), nullptr);
  EXPECT_EQ(T("shp"), nullptr);
  // y remains a neuron for its readers. The filled data sits in a coefficient named after y, and a
  // COEFF2NEURON layer between them replaces the fill.
  GraphNode* c2n = producer("y");
  ASSERT_NE(c2n, nullptr);
  EXPECT_TRUE(c2n->is(QYNET_COEFF2NEURON));
  ASSERT_EQ(c2n->ins.size(), 1u);
  EXPECT_EQ(c2n->ins[0]->name, "y@coeff2neuron");
  EXPECT_TRUE(c2n->ins[0]->is(QYNET_COEFF));
  const GraphEdge* c = c2n->ins[0];
  // 2 * 3 elements of one byte make 6. The check is an ASSERT because the loop below reads that
  // many bytes.
  ASSERT_EQ(c->param.host_mem.mem_size(), 6u);
  const int8_t* v = static_cast<const int8_t*>(c->param.host_mem.data());
  for (int i = 0; i < 6; ++i) EXPECT_EQ(v[i], 5);
  EXPECT_EQ(check_links(*g), "");
}

// numpy says what the constants meant: a begin/size slice, rows of paddings
// for the last dimensions, and a fill in the output type.
TEST_F(ConstOpsResolverTest, ResolvedAttributesMeanWhatNumpyDoes) {
  QY_REQUIRE_NUMPY();
  // Writes a Python list; the comma after the last number is legal there.
  auto list = [](const int32_t* v, int n) {
    std::string s = "[";
    for (int i = 0; i < n; ++i) s += std::to_string(v[i]) + ",";
    return s + "]";
  };
  // Begin {1, 2} with size {2, -1} should mean x[1:3, 2:]. The resolved form is begin 1, 2, end 3,
  // 0 and end_mask 2.
  GraphNode* slice = layer(layer_param(QYNET_SLICE),
                           {{"x", neuron({4, 5})}, {"b", shape_const({1, 2})},
                            {"s", shape_const({2, -1})}},
                           {"y"});
  GraphNode* pad = layer(layer_param(QYNET_PAD),
                         {{"d", neuron({1, 2, 3, 4})}, {"p", shape_const({1, 2, 3, 4}, {2, 2})}},
                         {"z"});
  layer_param fp(QYNET_CONSTANT_FILL);
  fp.layer_param_u.constant_fill_param.dtype = DTYPE_FP16;
  fp.layer_param_u.constant_fill_param.type_len = 2;
  fp.layer_param_u.constant_fill_param.value = 0x3e00;  // 1.5 in half precision
  layer(fp, {{"shp", shape_const({3, 2})}}, {"f"});
  run();
  // Stops the test if the type did not change, since the next line reads the record as that of a
  // strided slice.
  ASSERT_TRUE(slice->is(QYNET_STRIDESLICE));
  const auto& ss = slice->param.layer_param_u.stride_slice_param;
  const auto& pp = pad->param.layer_param_u.pad_param;
  // Read from the output "f" itself: 3 * 2 elements of 2 bytes, 12 bytes in all.
  const HostMem& fill = T("f")->param.host_mem;
  std::string fill_bytes = "bytes([";
  // Going through uint8_t keeps each number within 0 to 255, the range Python's bytes() accepts; a
  // signed byte could print as negative.
  for (uint64_t i = 0; i < fill.mem_size(); ++i)
    fill_bytes += std::to_string(static_cast<const uint8_t*>(fill.data())[i]) + ",";
  fill_bytes += "])";
  const std::string dir = make_temp_dir();
  // The script applies the resolved attributes and compares with the plain numpy expression. A set
  // bit in the mask turns the end into None; without it the end 0 of dimension 1 would select
  // nothing. The fill is compared byte by byte, which also covers the element type.
  const std::string script =
      "import numpy as np, sys\n"
      "x = np.arange(20).reshape(4, 5)\n"
      "b, e, st, em = " + list(ss.begin_index, 2) + ", " + list(ss.end_index, 2) + ", " +
      list(ss.stride, 2) + ", " + std::to_string(ss.end_mask) + "\n"
      "idx = tuple(slice(b[j], None if em >> j & 1 else e[j], st[j]) for j in range(2))\n"
      "ok = np.array_equal(x[idx], x[1:3, 2:])\n"
      "d = np.arange(24).reshape(1, 2, 3, 4)\n"
      "p = " + list(&pp.paddings[0][0], 8) + "\n"
      "ours = np.pad(d, [(p[2*i], p[2*i+1]) for i in range(4)])\n"
      "ok &= np.array_equal(ours, np.pad(d, [(0, 0), (0, 0), (1, 2), (3, 4)]))\n"
      "ok &= np.full((3, 2), 1.5, dtype=np.float16).tobytes() == " + fill_bytes + "\n"
      "sys.exit(0 if ok else 1)\n";
  // The exit code carries the verdict, 0 when all three comparisons hold; the script is printed on
  // failure so it can be rerun by hand.
  EXPECT_EQ(run_python(dir, script), 0) << script;
}

TEST_F(ConstOpsResolverTest, BrokenConstantsAreFatal) {
  // The threadsafe style starts the test binary anew for each death test instead of only forking,
  // so threads alive in the parent cannot leave the child with a held lock.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Each case breaks one precondition, such as three values that form no pairs or one slice size
  // where two begins are given. message is a regular expression matched against what the child
  // prints to stderr, hence the escaped brackets.
  struct Case {
    const char* what;
    layer_type type;
    std::vector<tensor_param> consts;
    std::initializer_list<int> data_shape;
    const char* message;
  } cases[] = {
      {"pad with three inputs", QYNET_PAD, {shape_const({1, 1}), shape_const({1})}, {2, 2},
       "node ins.size:3 should be 2"},
      {"flat pad over 8", QYNET_PAD, {shape_const({1, 1, 1, 1, 1, 1, 1, 1, 1, 1})}, {2, 2},
       "padding shape\\[0\\]:10 shouldn't larger than 8"},
      {"odd flat pad", QYNET_PAD, {shape_const({1, 1, 1})}, {2, 2}, "not pairs"},
      {"pad rows over dims", QYNET_PAD, {shape_const({1, 1, 1, 1, 1, 1}, {3, 2})}, {2, 2},
       "do not fit data of 2 dims"},
      {"crop rows over dims", QYNET_REF_CROP, {shape_const({1, 1, 1, 1, 1, 1}, {3, 2})}, {2, 2},
       "do not fit data of 2 dims"},
      {"tile counts over 8", QYNET_TILE, {shape_const({1, 1, 1, 1, 1, 1, 1, 1, 1})}, {2, 2},
       "holds 9 values, the attribute 8"},
      {"slice sizes short", QYNET_SLICE, {shape_const({0, 0}), shape_const({1})}, {2, 2},
       "holds 1 values, 2 are read"},
      {"strided slice inputs", QYNET_STRIDESLICE, {shape_const({0})}, {2, 2},
       "node ins.size:2 should be 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Building and running are one lambda because both happen in the child process. The parent's
    // graph stays untouched, so the cases need no TearDown and SetUp between them.
    auto build_and_run = [this, &c] {
      Named ins{{"x", neuron(c.data_shape)}};
      for (size_t i = 0; i < c.consts.size(); ++i)
        ins.emplace_back("k" + std::to_string(i), c.consts[i]);
      layer(layer_param(c.type), ins, {"y"});
      run();
    };
    EXPECT_EXIT(build_and_run(), ::testing::ExitedWithCode(255), c.message);
  }
  auto float_fill = [this] {
    tensor_param f = shape_const({2});
    // The values stay integers and only the declared type is wrong, which the fill must refuse
    // before it uses them as a shape.
    f.data_type = DTYPE_FP32;
    layer(layer_param(QYNET_CONSTANT_FILL), {{"shp", f}}, {"y"});
    run();
  };
  EXPECT_EXIT(float_fill(), ::testing::ExitedWithCode(255),
              "in_tensor data_type:0 should be DTYPE_INT32:6");
  auto bad_index = [this] {
    // An array of two tensors has the valid indices 0 and 1. The constant index 2 below is the
    // first one outside and checks the edge of the range.
    auto arr = std::make_shared<tensor_array_param_t>();
    arr->tensors.resize(2);
    tensor_param a = tp(QYNET_NEURON, DTYPE_FP32, {});
    a.dims = 0;
    a.tensor_array_param = arr;
    layer(layer_param(QYNET_TA_READ), {{"arr", a}, {"i", shape_const({2})}}, {"e"});
    run();
  };
  EXPECT_EXIT(bad_index(), ::testing::ExitedWithCode(255),
              "idx:2 should less than ins\\[0\\] tensor size:2");
}

}  // namespace
