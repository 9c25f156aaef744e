// The net graph facade: id-based access, the net's own bookkeeping, user
// tensors, reset between compilations.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include "graph/qycompiler_layer.h"
#include "graph/qycompiler_net_graph.h"
#include "graph/qycompiler_tensor_factory.h"
#include "graph_test_layer.h"
#include "layers/qycompiler_layer_factory.h"
#include "qycompiler_net_config.h"
#include "qyfunc/qytpu_arch_info.h"
#include "qylog.h"

namespace qytest {
namespace {

// Each test starts with a net made without a chip, so it follows whichever chip description was
// constructed last. Tests build their graph through layer() and then query it by id through net.
// The graph pointer g belongs to net and must not be used once TearDown has reset it.
class NetGraphTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Constructing a TPUInfo is what makes it the current description, so the object needs no name
    // here. It comes before the net so that the net starts out under QY7104X.
    new TPUInfo("QY7104X");
    net = std::make_unique<NetGraph>();
    g = net->get_basic_graph();
  }
  void TearDown() override { net.reset(); }

  // Adds one layer of the given type with otherwise default parameters. Layers are joined by
  // tensor name: an input whose name is already in the graph links to that tensor, so the shape
  // given with it can be a mere placeholder such as {1}.
  GraphNode* layer(layer_type type, Named ins, Named outs) {
    layer_param p(type);
    return g->add_layer(p, ins, outs);
  }
  // Only for names already in the graph. The lookup returns null for an unknown name and the
  // result is dereferenced here.
  int id(const char* name) const { return g->get_tensor_by_name(name)->id; }

  std::unique_ptr<NetGraph> net;
  Graph* g = nullptr;
};

// A graph made for a chip (as the compiler makes its own) keeps that chip
// when another description becomes current, and so do its basic graph and
// the layers and tensors it made; a graph made without one, and what it
// made, follow the current description.
TEST_F(NetGraphTest, AGraphMadeForAChipKeepsItsChip) {
  TPUInfo mine("QY7104");
  NetGraph own(mine);
  layer_param p(QYNET_ACTIVE);
  GraphNode* kept =
      own.get_basic_graph()->add_layer(p, {{"a", neuron({1, 4})}}, {{"b", neuron({1, 4})}});
  // Goes through the fixture's chipless graph, as the counterpart to the layer made in own.
  GraphNode* follows = layer(QYNET_ACTIVE, {{"x", neuron({1, 4})}}, {{"y", neuron({1, 4})}});
  // From here on QY5180 is current. The fixture's net moves from QY7104 to QY5180 without being
  // touched, while everything made through own must stay on QY7104.
  TPUInfo other("QY5180");
  EXPECT_EQ(own.chip().get_qytpu_arch(), QY7104);
  EXPECT_EQ(own.get_basic_graph()->chip().get_qytpu_arch(), QY7104);
  EXPECT_EQ(kept->chip().get_qytpu_arch(), QY7104);
  EXPECT_EQ(kept->ins[0]->chip().get_qytpu_arch(), QY7104);
  EXPECT_EQ(kept->outs[0]->chip().get_qytpu_arch(), QY7104);
  EXPECT_EQ(net->chip().get_qytpu_arch(), QY5180);
  EXPECT_EQ(g->chip().get_qytpu_arch(), QY5180);
  EXPECT_EQ(follows->chip().get_qytpu_arch(), QY5180);
  EXPECT_EQ(follows->outs[0]->chip().get_qytpu_arch(), QY5180);
  Graph alone;
  EXPECT_EQ(alone.chip().get_qytpu_arch(), QY5180);
  // A null graph has no chip to keep, so chip_of falls back to the current description. The cast
  // gives the null its type, which picks the overload.
  EXPECT_EQ(chip_of(static_cast<const Graph*>(nullptr)).get_qytpu_arch(), QY5180);
  EXPECT_EQ(chip_of(&own).get_qytpu_arch(), QY7104);
}

// The per-type layer objects a graph made for a chip binds are that chip's
// classes, whatever description is the newest when the graph is made.
TEST_F(NetGraphTest, AGraphMadeForAChipBindsThatChipsClasses) {
  TPUInfo mine("QY7104");
  // Made after mine, so it is the current description when own is built. If binding followed the
  // current description, the loop below would find QY7104X classes.
  TPUInfo newest("QY7104X");
  NetGraph own(mine);
  for (int type : {QYNET_CONV, QYNET_POOL, QYNET_ELTWISE}) {
    SCOPED_TRACE(type);
    const std::shared_ptr<qycompiler_layer> want_object =
        QycompilerLayerRegistry::createlayer(QY7104, type);
    const std::shared_ptr<qycompiler_layer> other_object =
        QycompilerLayerRegistry::createlayer(QY7104X, type);
    const std::shared_ptr<qycompiler_layer> bound_object =
        qycompiler_layer::get_qycompiler_layer(type);
    // typeid gives the dynamic class only when applied to the object itself. Applied to the shared
    // pointers it would give the same type for all three and the comparison would prove nothing.
    const qycompiler_layer& want = *want_object;
    const qycompiler_layer& other = *other_object;
    const qycompiler_layer& bound = *bound_object;
    // Guards the next check. If both chips used one class for this type, the bound object would
    // match whichever chip had been chosen.
    ASSERT_NE(std::type_index(typeid(want)), std::type_index(typeid(other)));
    EXPECT_EQ(std::type_index(typeid(bound)), std::type_index(typeid(want)));
  }
}

TEST_F(NetGraphTest, UnknownIdsAndEmptyLinks) {
  // A layer with no inputs, needed below to show where the layer's data type comes from when there
  // is no first input.
  GraphNode* c = layer(QYNET_COEFF_LAYER, {}, {{"k", tp(QYNET_COEFF, DTYPE_INT8, {4})}});
  layer(QYNET_ACTIVE, {{"x", tp(QYNET_NEURON, DTYPE_FP16, {1, 4})}}, {{"y", neuron({1, 4})}});
  // These queries answer an unknown id with a neutral value (an unknown type, null, 0 or false)
  // rather than ending the process.
  EXPECT_EQ(net->get_layer_type(12345), LAYER_UNKNOWN);
  EXPECT_EQ(net->get_tensor_type(12345), QYNET_TENSOR_UNKNOWN);
  // x is fed from outside the graph and so has no producer, which is reported as -1. The mirror
  // case follows: y has no reader, so its destination type is the unknown layer type.
  EXPECT_EQ(net->get_tensor_source_layer(id("x")), -1);
  EXPECT_EQ(net->get_tensor_source_layer(id("y")), g->get_tensor_by_name("y")->in->id);
  EXPECT_EQ(net->get_dst_layer_type(id("y")), LAYER_UNKNOWN);
  EXPECT_EQ(net->get_dst_layer_type(id("x")), QYNET_ACTIVE);
  EXPECT_EQ(net->get_layer_data_type(c), DTYPE_INT8);  // no inputs: its first output
  EXPECT_EQ(net->get_layer_data_type(g->get_tensor_by_name("y")->in), DTYPE_FP16);
  EXPECT_FALSE(net->is_fp32_layer(g->get_tensor_by_name("y")->in->id));
  // The objects of unknown ids: the unknown layer, and no tensor object.
  EXPECT_EQ(net->get_qycompiler_layer(12345),
            qycompiler_layer::get_qycompiler_layer(LAYER_UNKNOWN));
  EXPECT_EQ(net->get_qycompiler_tensor(12345), nullptr);
  EXPECT_EQ(net->get_qycompiler_tensor(id("k")),
            qycompiler_tensor::get_qycompiler_tensor(QYNET_COEFF));
  EXPECT_EQ(net->get_layer_imm_size(12345, nullptr), 0);
  EXPECT_FALSE(net->is_share_mem_layer(12345));
  EXPECT_FALSE(net->layer_is_caxis_concat(12345));
  EXPECT_FALSE(net->is_fix8b_winograd_layer(12345));
}

TEST_F(NetGraphTest, MustExistLookupsAreFatal) {
  // The exit happens in a child process, so net stays usable here. get_layer_param hands out a
  // reference to the node's own parameters and has no value that could stand for a missing layer,
  // so an unknown id ends the process with code 255 and the id in the message.
  EXPECT_EXIT(net->get_layer_param(777), ::testing::ExitedWithCode(255), "layer_id = 777");
  EXPECT_EXIT(net->get_tensor_data_type(778), ::testing::ExitedWithCode(255), "tensor id = 778");
}

TEST_F(NetGraphTest, TensorMemSizeDoesNotRoundTheBatch) {
  struct Case {
    DATA_TYPE_T type;
    STORE_MODE_T mode;
    int expect;
  };
  // The shape {2, 3} has 6 elements, so the size is 6 times the element width: 12 bytes for 16-bit
  // types, 24 for 32-bit ones. The INT8 4N row is the telling one: rounding the batch of 2 up to 4
  // would give 12 instead of 6.
  const Case cases[] = {{DTYPE_BFP16, STORE_MODE_1N, 12},  {DTYPE_UINT8, STORE_MODE_1N, 6},
                        {DTYPE_UINT32, STORE_MODE_1N, 24}, {DTYPE_INT8, STORE_MODE_4N, 6},
                        {DTYPE_INT16, STORE_MODE_2N, 12},  {DTYPE_FP32, STORE_MODE_1N, 24}};
  int n = 0;
  for (const Case& c : cases) {
    tensor_param p = tp(QYNET_NEURON, c.type, {2, 3});
    p.global_store_mode = c.mode;
    // The counter gives each tensor a name of its own, since adding a name twice creates a second
    // tensor instead of replacing the first.
    GraphEdge* t = g->add_tensor("t" + std::to_string(n++), p);
    EXPECT_EQ(net->get_tensor_mem_size(t), c.expect) << c.type;
  }
}

TEST_F(NetGraphTest, TensorsAreReadAndWrittenById) {
  layer(QYNET_ACTIVE, {{"x", neuron({2, 3, 4, 5})}}, {{"y", neuron({2, 3, 4, 5})}});
  const int x = id("x");
  int shape[4] = {0};
  // Returns the number of dimensions as well as filling the caller's array.
  EXPECT_EQ(net->get_tensor_dim(x, shape, 4, false), 4);
  EXPECT_EQ(std::vector<int>(shape, shape + 4), (std::vector<int>{2, 3, 4, 5}));
  EXPECT_EQ(net->get_tensor_count(x), 120);
  EXPECT_EQ(net->get_tensor_nums(x), 2);
  EXPECT_EQ(net->get_tensor_channels(x), 3);
  EXPECT_EQ(net->get_tensor_height(x, GROUP_NORMAL), 4);
  EXPECT_EQ(net->get_tensor_width(x, GROUP_NORMAL), 5);

  const int s[3] = {1, 6, 7};
  net->set_tensor_dim(x, s, 3, false);
  EXPECT_EQ(net->get_tensor_shape_size(x), 3);
  // The count follows the new shape: 1 * 6 * 7 = 42, where the old shape gave 2 * 3 * 4 * 5 = 120.
  EXPECT_EQ(net->get_tensor_count(x), 42);
  const int d[3] = {1, 2, 7};
  // The dynamic shape is set and read through its own pair of calls, and the dynamic element count
  // is set separately in turn: 1 * 2 * 7 = 14 is passed in by hand below.
  net->set_tensor_dim_dyn(x, d, 3);
  int got[3];
  net->get_tensor_dim_dyn(x, got, 3);
  EXPECT_EQ(got[1], 2);
  net->set_tensor_elem_num_dyn(x, 14);
  EXPECT_EQ(net->get_tensor_param(x).elem_num_dyn, 14);

  net->set_tensor_type(x, QYNET_NEURON_CPU);
  net->set_tensor_data_type(x, DTYPE_UINT16);
  EXPECT_EQ(net->get_tensor_type(x), QYNET_NEURON_CPU);
  EXPECT_EQ(net->get_tensor_data_type(x), DTYPE_UINT16);
  // The sign is derived from the data type, and UINT16 is unsigned.
  EXPECT_EQ(net->get_tensor_sign(x), 0);

  HostMem mem;
  mem.assign_vector(std::vector<float>{1, 2, 3});
  net->set_tensor_host_mem(x, mem);
  mem.float_data()[0] = 9;  // the tensor holds its own copy
  EXPECT_EQ(net->get_tensor_param(x).host_mem.float_data()[0], 1.0f);

  // The third member is the offset, 0x40, which is read back below. The getter then has to return
  // the address of the record inside the tensor's own parameters, not of a copy.
  qycompiler_mem_info gm{0x100000040, 256, 0x40};
  net->set_tensor_global_mem(&gm, x);
  EXPECT_EQ(net->get_tensor_global_mem(x)->offset, 0x40u);
  EXPECT_EQ(net->get_tensor_global_mem(x), &g->get_tensor_by_name("x")->param.global_mem);
  net->set_tensor_global_store_mode(x, STORE_MODE_4N);
  EXPECT_EQ(net->get_tensor_global_store_mode(x), STORE_MODE_4N);

  // The arguments come as index and slice pairs in the order n, d, h, w. Eight different values
  // make a swapped pair show up.
  net->set_tensor_slice(x, 1, 2, 3, 4, 5, 6, 7, 8);
  // p refers to the live parameters, which is why the slice flags set further down can be checked
  // through it without fetching it again.
  const tensor_param& p = net->get_tensor_param(x);
  EXPECT_EQ((std::vector<int>{p.n_idx, p.n_slice, p.d_idx, p.d_slice, p.h_idx, p.h_slice, p.w_idx,
                              p.w_slice}),
            (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
  net->set_hwslice_diff_flag(x, 1, 0);
  EXPECT_EQ(p.h_slice_diff, 1);
  EXPECT_EQ(p.w_slice_diff, 0);

  EXPECT_FALSE(net->is_tensor_alloc_global_mem(x));
  net->add_global_alloc_tensor(x);
  EXPECT_TRUE(net->is_tensor_alloc_global_mem(x));

  // Dynamic shapes start as the static ones.
  tensor_param& yp = net->get_tensor_param(id("y"));
  // Both values are planted to be told apart afterwards. Initialisation must overwrite
  // shape_dyn[2] with the static height of y, 4, and must take the dynamic element count from
  // reshape_elem_num, 77, rather than from the product of the shape, 120.
  yp.reshape_elem_num = 77;
  yp.shape_dyn[2] = 1;
  net->graph_init_tensor_dyn_shape();
  EXPECT_EQ(yp.shape_dyn[2], 4);
  EXPECT_EQ(yp.elem_num_dyn, 77);
}

TEST_F(NetGraphTest, LayersAreReadById) {
  GraphNode* l = layer(QYNET_ELTWISE, {{"a", neuron({1, 4})}, {"b", neuron({1, 4})}},
                       {{"c", neuron({1, 4})}, {"d", neuron({1, 4})}});
  EXPECT_EQ(net->get_layer_type(l->id), QYNET_ELTWISE);
  // Comparing addresses shows that the id lookup reaches the node's own parameters, so a write
  // through either one is seen by the other.
  EXPECT_EQ(&net->get_layer_param(l->id), &l->param);
  // Ids come back in the order in which the tensors were given to the layer, which matters for
  // layers whose inputs play different roles.
  EXPECT_EQ(net->get_layer_input_tensors(l->id), (std::vector<int>{id("a"), id("b")}));
  EXPECT_EQ(net->get_layer_output_tensors(l->id), (std::vector<int>{id("c"), id("d")}));
  EXPECT_EQ(net->get_layer_input_edges(l->id), l->ins);
  EXPECT_EQ(net->get_layer_output_edges(l->id), l->outs);
  EXPECT_EQ(net->get_tensor_dst_layers(id("a")), std::vector<int>{l->id});
  // Written directly on the node, then seen through the id-based query.
  l->param.inplace_flag = 1;
  EXPECT_TRUE(net->is_layer_inplace_compute(l->id));
  EXPECT_FALSE(net->is_layer_need_imm_buffer(l->id));
}

// The ids written into reused vectors: longer stale contents are cut to the
// layer's own, shorter ones grown, and binding a layer object to one layer
// after another leaves exactly the second one's tensors.
TEST_F(NetGraphTest, LayerTensorIdsFillTheCallersVectors) {
  GraphNode* wide =
      layer(QYNET_ELTWISE, {{"a", neuron({1, 4})}, {"b", neuron({1, 4})}, {"e", neuron({1, 4})}},
            {{"c", neuron({1, 4})}, {"d", neuron({1, 4})}});
  GraphNode* narrow = layer(QYNET_ACTIVE, {{"g", neuron({1, 4})}}, {{"f", neuron({1, 4})}});
  GraphNode* source = layer(QYNET_COEFF_LAYER, {}, {{"k", tp(QYNET_COEFF, DTYPE_INT8, {4})}});
  for (const GraphNode* l : {wide, narrow, source}) {
    // Seven stale entries are more than any of the three layers has inputs, so a leftover -3 would
    // break the comparison. For the source layer the vector must end up empty. outs starts empty
    // and has to grow.
    std::vector<int> ins(7, -3), outs;
    net->get_layer_tensor_ids(l->id, ins, outs);
    EXPECT_EQ(ins, net->get_layer_input_tensors(l->id)) << l->id;
    EXPECT_EQ(outs, net->get_layer_output_tensors(l->id)) << l->id;
  }
  std::vector<int> ins, outs;
  EXPECT_EXIT(net->get_layer_tensor_ids(777, ins, outs), ::testing::ExitedWithCode(255),
              "layer_id = 777");

  // A bare subclass that overrides nothing about binding, so the base class's own set_layer_id is
  // what runs.
  class Bound : public qycompiler_layer {
   public:
    bool if_set_to_global_layer(int) override { return false; }
  } obj;
  // The net has to be set first, because set_layer_id takes the layer's tensors and parameters
  // from it.
  obj.setParam(net.get());
  obj.set_layer_id(wide->id);
  // Going from three inputs and two outputs to one of each exposes any id that survives from the
  // earlier layer.
  obj.set_layer_id(narrow->id);
  EXPECT_EQ(obj.in_tensors, std::vector<int>{id("g")});
  EXPECT_EQ(obj.out_tensors, std::vector<int>{id("f")});
  // The object points at the node's parameters and holds no copy, so it depends on the node
  // staying alive.
  EXPECT_EQ(obj.param, &narrow->param);
  // A layer without inputs must empty in_tensors, not leave the previous layer's id in it.
  obj.set_layer_id(source->id);
  EXPECT_TRUE(obj.in_tensors.empty());
  EXPECT_EQ(obj.out_tensors, std::vector<int>{id("k")});
}

TEST_F(NetGraphTest, LayerKindQueries) {
  GraphNode* conv =
      layer(QYNET_CONV, {{"x", tp(QYNET_NEURON, DTYPE_INT8, {1, 4, 8, 8})}, {"w", coeff({4, 4})}},
            {{"y", tp(QYNET_NEURON, DTYPE_INT8, {1, 4, 8, 8})}});
  GraphNode* concat = layer(QYNET_CONCAT, {{"y", neuron({1})}, {"z", neuron({1, 4, 8, 8})}},
                            {{"cat", neuron({1, 8, 8, 8})}});
  GraphNode* cpu = layer(QYNET_CPU, {{"cat", neuron({1})}}, {{"out", neuron({1, 8, 8, 8})}});
  EXPECT_FALSE(net->is_fix8b_winograd_layer(conv->id));
  // Two conditions have to hold: the winograd flag and an 8-bit input. The flag alone flips the
  // answer here, and switching x to FP32 below flips it back with the flag still set.
  conv->param.layer_param_u.conv_param.use_winograd = 1;
  EXPECT_TRUE(net->is_fix8b_winograd_layer(conv->id));
  g->get_tensor_by_name("x")->set_data_type(DTYPE_FP32);
  EXPECT_FALSE(net->is_fix8b_winograd_layer(conv->id));

  EXPECT_FALSE(net->layer_is_caxis_concat(concat->id));
  // Axis 1 is the channel axis, the one this query asks about. A concat along another axis is not
  // reported.
  concat->param.layer_param_u.concat_param.concat_axis = 1;
  EXPECT_TRUE(net->layer_is_caxis_concat(concat->id));
  // 999 names no layer and is passed over, so a list may hold ids that do not exist. One concat in
  // the list is enough.
  EXPECT_TRUE(net->have_concat_layer({999, concat->id}));
  EXPECT_FALSE(net->have_concat_layer({999, conv->id}));

  EXPECT_TRUE(net->is_cpu_tensor(id("cat")));  // consumed by a CPU layer
  EXPECT_TRUE(net->is_cpu_tensor(id("out")));  // produced by one
  EXPECT_FALSE(net->is_cpu_tensor(id("y")));
  // The name must exist and belong to a coefficient: x exists but is a neuron, and the last name
  // is not in the graph.
  EXPECT_TRUE(net->is_existed_coeff("w"));
  EXPECT_FALSE(net->is_existed_coeff("x"));
  EXPECT_FALSE(net->is_existed_coeff("nothing"));
  (void)cpu;
}

TEST_F(NetGraphTest, ConcatMayBeLocal) {
  GraphNode* a = layer(QYNET_ACTIVE, {{"x", neuron({1, 4})}}, {{"p", neuron({1, 4})}});
  GraphNode* concat = layer(QYNET_CONCAT, {{"p", neuron({1})}, {"q_in", neuron({1, 4})}},
                            {{"cat", neuron({1, 8})}});
  // The switch is a global shared by the whole process, so its value is put back at the end. The
  // checks in between are EXPECT and not ASSERT, which lets the function reach that line even
  // after a failure.
  const bool saved = concat_local_layer_optimize;
  concat_local_layer_optimize = false;
  EXPECT_FALSE(net->can_concat_be_local_layer(concat->id));
  EXPECT_FALSE(net->can_concat_be_local_layer(424242));  // the id is not looked at
  concat_local_layer_optimize = true;
  EXPECT_FALSE(net->can_concat_be_local_layer(concat->id));  // q_in has no producer
  EXPECT_FALSE(net->can_concat_be_local_layer(a->id));       // not a concat
  // Takes away q_in, the second input. What remains is p, which layer a produces, so now every
  // input has a producer.
  concat->remove_input(1);
  EXPECT_TRUE(net->can_concat_be_local_layer(concat->id));
  concat_local_layer_optimize = saved;
}

TEST_F(NetGraphTest, GlobalConcatInfoAddsThePrecedingChannels) {
  GraphNode* concat =
      layer(QYNET_CONCAT,
            {{"a", neuron({1, 3, 2, 2})}, {"b", neuron({1, 5, 2, 2})}, {"c", neuron({1, 2, 2, 2})}},
            {{"cat", neuron({1, 10, 2, 2})}});
  tensor_param& c = net->get_tensor_param(id("c"));
  // The query relies on these two marks: the flag says the tensor is stored as part of a concat,
  // and concat_layer_id says which one.
  c.st_by_concatway_flag = 1;
  c.concat_layer_id = concat->id;
  int out = -1, offset = 0;
  net->get_tensor_to_global_concat_info(id("c"), out, offset);
  // The channels of a and b, 3 + 5 = 8, lie before c in the output. The 2 channels of c itself do
  // not count.
  EXPECT_EQ(offset, 8);
  EXPECT_EQ(out, id("cat"));
  EXPECT_EQ(net->get_st_by_concatway_flag(id("c")), 1);
  // Tensor a feeds the same concat, but its flag was not set, and the query insists on the flag.
  // The pattern allows line breaks between the failed condition and the info text.
  EXPECT_EXIT(net->get_tensor_to_global_concat_info(id("a"), out, offset),
              ::testing::ExitedWithCode(255),
              "get_st_by_concatway_flag\\(tensor\\) == 1(.|\n)*ASSERT info: none\\.");
}

TEST_F(NetGraphTest, TensorArrayReadSource) {
  tensor_param arr = tp(QYNET_NEURON_ARRAY, DTYPE_FP32, {4});
  arr.tensor_array_param = std::make_shared<tensor_array_param_t>();
  GraphNode* read =
      layer(QYNET_TA_READ, {{"idx", tp(QYNET_NEURON_SHAPE, DTYPE_INT32, {1})}, {"arr", arr}},
            {{"v", neuron({1, 4})}});
  GraphEdge* v0 = g->add_tensor("v0", neuron({4}));
  GraphEdge* v1 = g->add_tensor("v1", neuron({4}));
  GraphEdge* v1_new = g->add_tensor("v1_new", neuron({4}));
  // Readers are stored as pointers to integers and matched by the value pointed at, so these
  // variables must outlive the queries below.
  int i0 = 0, i1 = 1, i2 = 2;
  // Taken from the graph's tensor, since that is the array record the query will look at.
  auto& elems = g->get_tensor_by_name("arr")->param.tensor_array_param->tensors;
  elems.resize(2);
  elems[0].tensor = v0;
  // The position in this list has no meaning: reads 2 and 0 both resolve to v0. With no source
  // set, the element's own tensor is the answer.
  elems[0].readers = {&i2, &i0};
  elems[1].tensor = v1;
  elems[1].source = v1_new;  // a later write replaced the value
  elems[1].readers = {&i1};
  EXPECT_EQ(net->get_taread_layer_source_tensor(read->id, 0), v0->id);
  EXPECT_EQ(net->get_taread_layer_source_tensor(read->id, 2), v0->id);
  EXPECT_EQ(net->get_taread_layer_source_tensor(read->id, 1), v1_new->id);
  // No element lists 3 as a reader, so there is no source to name.
  EXPECT_EQ(net->get_taread_layer_source_tensor(read->id, 3), -1);
}

TEST_F(NetGraphTest, NamesAndNetDataType) {
  // The graph is still empty here, and without a neuron the net has no data type to give.
  EXPECT_EXIT(net->get_net_data_type(), ::testing::ExitedWithCode(255),
              "data_tensor(.|\n)*ASSERT info: There should be at least a neuron!");
  g->add_tensor("k", coeff({3, 3}));
  g->add_tensor("s", tp(QYNET_NEURON, DTYPE_INT8, {}));  // no dims: skipped
  // A constant neuron counts as a neuron. As the first one with dimensions it decides for the net:
  // type FP16 and batch 5, not the INT8 and 7 of the tensor added next.
  const int first_x = g->add_tensor("x", tp(QYNET_NEURON_CONST, DTYPE_FP16, {5, 2}))->id;
  const int last_x = g->add_tensor("x", tp(QYNET_NEURON, DTYPE_INT8, {7, 2}))->id;
  EXPECT_EQ(net->get_net_data_type(), DTYPE_FP16);
  EXPECT_EQ(net->get_net_batch_num(), 5);

  EXPECT_EQ(net->get_tensor_id_by_name("x"), last_x);  // the latest of the name
  EXPECT_EQ(net->try_to_get_tensor_id_by_name("x"), last_x);
  EXPECT_FALSE(net->is_final_tensor_with_same_name(first_x));
  EXPECT_TRUE(net->is_final_tensor_with_same_name(last_x));
  EXPECT_EQ(net->try_to_get_tensor_id_by_name("nope"), -1);
  // Both lookups return -1 for a missing name. This one also reports the name on stderr, which is
  // captured to check the message.
  testing::internal::CaptureStderr();
  EXPECT_EQ(net->get_tensor_id_by_name("nope"), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("cannot get tensor id of tensor name nope"),
            std::string::npos);
}

TEST_F(NetGraphTest, GroupTensors) {
  // The graph runs from x through l1 to a, then through l2 to b, with the coefficient w as a
  // second input of l2. A third layer outside the group also reads a.
  GraphNode* l1 = layer(QYNET_ACTIVE, {{"x", neuron({1, 4})}}, {{"a", neuron({1, 4})}});
  GraphNode* l2 =
      layer(QYNET_ELTWISE, {{"a", neuron({1})}, {"w", coeff({4})}}, {{"b", neuron({1, 4})}});
  layer(QYNET_ACTIVE, {{"a", neuron({1})}}, {{"c", neuron({1, 4})}});
  // The stale 42 must be gone afterwards: the result replaces the vector's contents and is not
  // appended.
  std::vector<int> out = {42};
  net->find_group_in_neuron_tensor({l1->id, l2->id}, out);
  EXPECT_EQ(out, std::vector<int>{id("x")});  // the coefficient is not a neuron
  net->find_group_out_tensor({l1->id, l2->id}, out);
  EXPECT_EQ(out, (std::vector<int>{id("a"), id("b")}));  // a is also read outside
  // The answer depends on where the producer sits. a is made by l1, which is outside {l2} but
  // inside {l1, l2}.
  EXPECT_TRUE(net->tensor_from_out_of_group({l2->id}, id("a")));
  EXPECT_FALSE(net->tensor_from_out_of_group({l1->id, l2->id}, id("a")));
  EXPECT_TRUE(net->tensor_point_out_of_group({l1->id, l2->id}, id("a")));
  // x has l1 as its one reader, and that layer is in the group.
  EXPECT_FALSE(net->tensor_point_out_of_group({l1->id}, id("x")));
}

TEST_F(NetGraphTest, UserTensorsInferOnceAndPointAtTheTensor) {
  // Puts counting layer objects into the process-wide table, so the test can tell how often
  // inference ran for a layer. The table is emptied at the end, as it would otherwise carry these
  // objects into later tests.
  auto layers = install_test_layers(g);
  GraphNode* l = layer(QYNET_ACTIVE, {{"in", neuron({1, 3, 8, 8})}}, {{"out", tensor_param()}});
  // Leaves the output without a usable shape, so the four dimensions reported below can only come
  // from inference.
  g->get_tensor_by_name("out")->param.dims = -1;
  ASSERT_TRUE(net->is_tensor_inference_pending());
  qy_user_tensor_t info{};
  // A query runs the pending inference first and clears the flag, so callers need not infer by
  // hand.
  net->get_user_tensor_info("out", &info);
  EXPECT_FALSE(net->is_tensor_inference_pending());
  const int calls = layers->infer_calls[l->id];
  EXPECT_GE(calls, 1);
  EXPECT_EQ(info.dims, 4);
  // The record points into the tensor's own shape array. It is valid only as long as the tensor
  // is, and later shape changes show through it.
  EXPECT_EQ(info.shape, g->get_tensor_by_name("out")->param.shape);
  EXPECT_EQ(info.data_type, DTYPE_FP32);
  EXPECT_EQ(info.tensor_type, QYNET_NEURON);
  net->get_user_tensor_info("in", &info);
  EXPECT_EQ(layers->infer_calls[l->id], calls);  // no second inference

  // An unknown name warns and leaves the pending flag alone.
  int shape[2] = {2, 5};
  qy_user_tensor_t in{QYNET_NEURON, DTYPE_FP16, shape, 2};
  testing::internal::CaptureStderr();
  net->set_user_tensor_info("ghost", &in);
  net->set_user_tensor_data("ghost", shape);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("tensor 'ghost' not existed!"), std::string::npos) << err;
  EXPECT_FALSE(net->is_tensor_inference_pending());

  // Changing a known tensor makes earlier inference results stale, so the flag is raised again.
  net->set_user_tensor_info("in", &in);
  EXPECT_TRUE(net->is_tensor_inference_pending());
  GraphEdge* t = g->get_tensor_by_name("in");
  EXPECT_EQ(t->get_data_type(), DTYPE_FP16);
  EXPECT_EQ(t->get_shape_size(), 2);
  EXPECT_EQ(t->param.shape[1], 5);
  qycompiler_layer::qycompiler_layers_.clear();
}

TEST_F(NetGraphTest, UserTensorDataCopiesTheElements) {
  g->add_tensor("d", tp(QYNET_NEURON, DTYPE_INT16, {2, 3}));
  const int16_t values[6] = {1, -2, 3, -4, 5, -6};
  // The call gets no length. The number of bytes follows from the tensor's type and shape: 2 * 3
  // elements of 2 bytes make 12, so the caller's buffer must hold at least that much.
  net->set_user_tensor_data("d", values);
  const HostMem& mem = g->get_tensor_by_name("d")->param.host_mem;
  ASSERT_EQ(mem.mem_size(), 12u);
  EXPECT_EQ(memcmp(mem.data(), values, 12), 0);

  // Without a known data type no byte count can be derived, so the tensor is rejected as invalid.
  g->add_tensor("bad", tp(QYNET_NEURON, DTYPE_UNKNOWN, {2}));
  EXPECT_EXIT(net->set_user_tensor_data("bad", values), ::testing::ExitedWithCode(255),
              "t->is_valid\\(\\)(.|\n)*ASSERT info: tensor is not valid,tensor name:bad");
}

TEST_F(NetGraphTest, ClearResetsTheNetAndKeepsIoTypesRulesAndObjects) {
  layer(QYNET_ACTIVE, {{"x", neuron({1, 4})}}, {{"y", neuron({1, 4})}});
  net->add_global_alloc_tensor(1);
  net->expand_dims_tensors.insert(1);
  // The set holds plain pointers to tensors of the graph, so entries kept past the reset would
  // point at tensors that are gone.
  net->extra_tensor_set.insert(g->get_tensor_by_name("x"));
  net->crop_shape_info[1] = {2, 3};
  net->ref_data_buffers.insert(new uint8_t[16]);
  net->named_ref_data["y"] = nullptr;
  net->io_dtype_infos["y"] = NetGraph::io_dtype_info_t();
  net->io_dtype_infos["y"].io_dtype = DTYPE_INT8;
  // Static, so the lambda can count its calls without capturing anything.
  static int rule_calls = 0;
  net->add_filter(
      1, -1 /* first on every layer */, [](Graph*, GraphNode*) { return ++rule_calls, false; },
      "probe", nullptr);
  auto conv_obj = qycompiler_layer::get_qycompiler_layer(QYNET_CONV);
  auto neuron_obj = qycompiler_tensor::get_qycompiler_tensor(QYNET_NEURON);

  net->clear();
  EXPECT_EQ(g->layer_num(), 0);
  // Ids start from zero again, so an id remembered from before the reset may later name a
  // different layer or tensor.
  EXPECT_EQ(net->get_layer_max_id(), 0);
  EXPECT_EQ(net->get_tensor_max_id(), 0);
  EXPECT_FALSE(net->is_tensor_alloc_global_mem(1));
  EXPECT_TRUE(net->expand_dims_tensors.empty());
  EXPECT_TRUE(net->extra_tensor_set.empty());
  EXPECT_TRUE(net->crop_shape_info.empty());
  EXPECT_TRUE(net->ref_data_buffers.empty());
  EXPECT_TRUE(net->named_ref_data.empty());
  EXPECT_TRUE(net->is_tensor_inference_pending());
  ASSERT_EQ(net->get_io_dtype_infos().count("y"), 1u);
  EXPECT_EQ(net->get_io_dtype_infos().at("y").io_dtype, DTYPE_INT8);
  // The per-type objects live outside the net, and the very same ones must still be bound after
  // the reset.
  EXPECT_EQ(qycompiler_layer::get_qycompiler_layer(QYNET_CONV), conv_obj);
  EXPECT_EQ(qycompiler_tensor::get_qycompiler_tensor(QYNET_NEURON), neuron_obj);
  // The rule registered before the reset still runs.
  layer(QYNET_ACTIVE, {{"x", neuron({1, 4})}}, {{"y", neuron({1, 4})}});
  // Set to zero so that only calls made by the filter run below are counted. The layer was added
  // again because the reset emptied the graph, leaving the rule nothing to run on.
  rule_calls = 0;
  net->filter();
  EXPECT_GE(rule_calls, 1);
}

TEST_F(NetGraphTest, InplaceIsDroppedForSharedInputs) {
  GraphNode* a = layer(QYNET_ACTIVE, {{"x", neuron({1, 4})}}, {{"y", neuron({1, 4})}});
  GraphNode* b = layer(QYNET_ACTIVE, {{"x", neuron({1})}}, {{"z", neuron({1, 4})}});
  GraphNode* c = layer(QYNET_ACTIVE, {{"y", neuron({1})}}, {{"w", neuron({1, 4})}});
  // All three ask for in-place computing, so the check itself decides which flags survive.
  a->param.inplace_flag = b->param.inplace_flag = c->param.inplace_flag = 1;
  // A layer working in place overwrites its input, which would spoil it for another reader. Both
  // readers of x therefore lose the flag, not just the first.
  net->check_inplace();
  EXPECT_EQ(a->param.inplace_flag, 0);  // x is also read by b
  EXPECT_EQ(b->param.inplace_flag, 0);
  EXPECT_EQ(c->param.inplace_flag, 1);  // y has one reader
}

TEST_F(NetGraphTest, CpuDebugLayersSitBetweenATensorAndItsReaders) {
  GraphNode* a = layer(QYNET_ACTIVE, {{"x", neuron({1, 4})}}, {{"y", neuron({1, 4})}});
  GraphNode* b = layer(QYNET_ACTIVE, {{"y", neuron({1})}}, {{"z", neuron({1, 4})}});
  const int y = id("y");
  // Runs in a child process, so neither the environment variable nor the inserted layer reaches
  // the parent, and the exit code carries the verdict. The listed id 9999 names no tensor and must
  // be ignored.
  EXPECT_EXIT(
      {
        setenv("QYCOMPILER_DUMP_TENSOR_BY_CPU", (std::to_string(y) + ",9999").c_str(), 1);
        net->add_cpu_debug_layers();
        GraphEdge* copy = g->get_tensor_by_name("y@cpu_debug");
        bool ok = copy != nullptr && b->ins[0] == copy && copy->in != nullptr &&
                  copy->in->is(QYNET_CPU) && copy->in->ins[0]->id == y;
        struct Block {
          // The four words of the debug layer's parameter block: tensor id, data type, id of the
          // producing layer and type of that layer, 16 bytes in all.
          int32_t v[4];
        };
        int size = 0;
        const int32_t* block = ok ? copy->in->cpu_param<Block>(&size)->v : nullptr;
        ok = ok && size == 16 && copy->in->param.layer_param_u.cpu_param.op_type == 88888 &&
             block[0] == y && block[1] == DTYPE_FP32 && block[2] == a->id &&
             block[3] == QYNET_ACTIVE;
        exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // Not set: nothing changes.
  net->add_cpu_debug_layers();
  // Also shows that the child's changes stayed there.
  EXPECT_EQ(g->get_tensor_by_name("y@cpu_debug"), nullptr);
}

TEST(NetGraphRecords, Defaults) {
  NetGraph::io_dtype_info_t r;
  EXPECT_TRUE(r.name.empty());
  EXPECT_EQ(static_cast<int>(r.net_dtype), 0);
  EXPECT_EQ(static_cast<int>(r.io_dtype), 0);
  EXPECT_EQ(r.scale, 0.0f);
  // The record shape of the name-based interface.
  EXPECT_EQ(offsetof(qy_user_tensor_t, shape), 8u);
  // Two 4-byte fields put the pointer at byte 8, and its own 8 bytes put dims at 16. Callers fill
  // this record directly, so moving a field would break them.
  EXPECT_EQ(offsetof(qy_user_tensor_t, dims), 16u);
}

// Records which per-type hooks the facade drives.
class HookLayer : public qycompiler_layer {
 public:
  int type = 0;
  // Shared by all hook objects and owned by the test. It must be set before backend_init, which
  // appends to it without checking for null.
  std::vector<int>* order = nullptr;
  // Stays null unless load_sub_layers is called, which is how the test tells which object got the
  // handle.
  void* handle = nullptr;
  bool if_set_to_global_layer(int) override { return false; }
  void backend_init() override { order->push_back(type); }
  void load_sub_layers(void* h) override { handle = h; }
};

TEST_F(NetGraphTest, BackendInitAndPluginLayersReachThePerTypeObjects) {
  std::vector<int> order;
  std::vector<std::shared_ptr<HookLayer>> hooks;
  // The loop includes LAYER_UNKNOWN itself, and each object lands at the index equal to its type,
  // as the table is indexed by type.
  for (int t = 0; t <= LAYER_UNKNOWN; ++t) {
    hooks.push_back(std::make_shared<HookLayer>());
    hooks.back()->type = t;
    hooks.back()->order = &order;
  }
  qycompiler_layer::qycompiler_layers_.assign(hooks.begin(), hooks.end());
  net->backend_init();
  // An ASSERT, because the loop that follows indexes order up to LAYER_UNKNOWN and would read past
  // the end of a shorter list.
  ASSERT_EQ(order.size(), 159u);
  for (int t = 0; t <= LAYER_UNKNOWN; ++t) EXPECT_EQ(order[t], t);
  int token = 0;
  // The handle goes to the TPU layer's object alone. The convolution object stands for the others,
  // which must not see it.
  net->load_tpu_layers(&token);
  EXPECT_EQ(hooks[QYNET_TPU]->handle, &token);
  EXPECT_EQ(hooks[QYNET_CONV]->handle, nullptr);
  // The hook objects point at the local vector order, so they must not stay in the process-wide
  // table after this test returns.
  qycompiler_layer::qycompiler_layers_.clear();
}

}  // namespace
}  // namespace qytest
