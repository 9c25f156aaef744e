// Requested data types of net inputs and outputs, FP32 conversions around
// integer operations, and the transfer layers between device, host and
// coefficient tensors.
#include <gtest/gtest.h>

#include "graph_pass_fixture.h"
#include "qycompiler_utils.h"

using namespace qycompiler;
using namespace qytest;

namespace {

class IoDtypeTest : public GraphPassTest {
 public:
  int count_layers(layer_type type) const {
    int n = 0;
    for (auto& kv : g->get_layers()) n += kv.second->is(type);
    return n;
  }
  const dtype_convert_layer_param& convert_of(const GraphNode* l) const {
    return l->param.layer_param_u.dtype_convert_param;
  }
};

// ---- net outputs and inputs

TEST_F(IoDtypeTest, OutputBecomesInt8WithOptionalScale) {
  struct Case {
    float scale;
    bool output_layer;
  } cases[] = {{1.0f, true}, {0.5f, true}, {1.0f, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "scale " << c.scale << " output layer " << c.output_layer);
    TearDown();
    SetUp();
    add_layer(QYNET_ACTIVE, {"x"}, {"prob"});
    GraphNode* out = c.output_layer ? add_layer(QYNET_OUTPUT, {"prob"}, {"prob_out"}) : nullptr;
    GraphEdge* computed = T("prob");
    net->set_io_dtype("prob", DTYPE_INT8, c.scale, static_cast<DATA_TYPE_T>(-1));
    net->tensor_inference();

    GraphEdge* user = T("prob");
    ASSERT_NE(user, computed);
    EXPECT_TRUE(user->is(DTYPE_INT8));
    GraphNode* convert = user->in;
    ASSERT_TRUE(convert->is(QYNET_DTYPE_CONVERT));
    EXPECT_EQ(convert_of(convert).round_mode, ROUND_INF);
    EXPECT_EQ(convert_of(convert).dtype_o, DTYPE_INT8);
    GraphEdge* convert_in = convert->ins[0];
    if (c.scale == 1.0f) {
      EXPECT_EQ(convert_in, computed);
    } else {
      GraphNode* mul = convert_in->in;
      ASSERT_TRUE(mul->is(QYNET_CONST_BINARY));
      EXPECT_EQ(mul->param.layer_param_u.const_binary_param.binary_op, BINARY_MUL);
      EXPECT_EQ(mul->param.layer_param_u.const_binary_param.b_value, 0.5f);
      EXPECT_EQ(mul->param.layer_param_u.const_binary_param.inversed, 0);
      EXPECT_EQ(mul->ins, std::vector<GraphEdge*>{computed});
    }
    if (out != nullptr) {
      EXPECT_EQ(out->ins, std::vector<GraphEdge*>{user});
    }
    const NetGraph::io_dtype_info_t& info = net->io_dtype_infos.at("prob");
    EXPECT_EQ(info.name, computed->name);  // the tensor that keeps FP32
    EXPECT_TRUE(computed->is(DTYPE_FP32));
    EXPECT_EQ(info.net_dtype, DTYPE_FP32);
    EXPECT_EQ(info.io_dtype, DTYPE_INT8);
    EXPECT_EQ(check_links(*g), "");
  }
}

TEST_F(IoDtypeTest, InputBecomesUint8FollowedByConversionAndScale) {
  GraphNode* consumer = add_layer(QYNET_ACTIVE, {"data"}, {"y"});
  GraphEdge* computed = T("data");
  net->set_io_dtype("data", DTYPE_UINT8, 2.0f, static_cast<DATA_TYPE_T>(-1));
  net->tensor_inference();

  GraphEdge* user = T("data");
  ASSERT_NE(user, computed);
  EXPECT_TRUE(user->is(DTYPE_UINT8));
  EXPECT_EQ(user->in, nullptr);
  ASSERT_EQ(user->outs.size(), 1u);
  GraphNode* convert = user->outs[0];
  ASSERT_TRUE(convert->is(QYNET_DTYPE_CONVERT));
  EXPECT_EQ(convert_of(convert).dtype_o, DTYPE_FP32);
  GraphNode* mul = convert->outs[0]->outs[0];
  ASSERT_TRUE(mul->is(QYNET_CONST_BINARY));
  EXPECT_EQ(mul->param.layer_param_u.const_binary_param.b_value, 2.0f);
  EXPECT_EQ(mul->outs, std::vector<GraphEdge*>{computed});
  EXPECT_EQ(computed->name, "data_U8");
  EXPECT_TRUE(computed->is(DTYPE_FP32));
  EXPECT_EQ(consumer->ins, std::vector<GraphEdge*>{computed});
  const NetGraph::io_dtype_info_t& info = net->io_dtype_infos.at("data");
  EXPECT_EQ(info.name, "data_U8");
  EXPECT_EQ(info.scale, 0.5f);
  EXPECT_EQ(info.net_dtype, DTYPE_FP32);
  EXPECT_EQ(check_links(*g), "");
}

TEST_F(IoDtypeTest, RequestingTheComputedTypeErasesTheRecord) {
  add_layer(QYNET_ACTIVE, {"x"}, {"prob"});
  net->set_io_dtype("prob", DTYPE_FP32, 1.0f, static_cast<DATA_TYPE_T>(-1));
  net->tensor_inference();
  EXPECT_EQ(net->io_dtype_infos.count("prob"), 0u);
  EXPECT_EQ(count_layers(QYNET_DTYPE_CONVERT), 0);
}

TEST_F(IoDtypeTest, UnsupportedPairsAreFatal) {
  EXPECT_EXIT(
      {
        add_layer(QYNET_ACTIVE, {"x"}, {"prob"});
        net->set_io_dtype("prob", DTYPE_FP16, 1.0f, static_cast<DATA_TYPE_T>(-1));
        net->tensor_inference();
      },
      ::testing::ExitedWithCode(255),
      "ASSERT info: not support i/o dtype convert: tensor_name=prob, origin_dtype=F32, "
      "target_dtype=F16");
  EXPECT_EXIT(
      {
        layer_param p(QYNET_ACTIVE);
        g->add_layer(p, Named{{"x", tp(QYNET_NEURON, DTYPE_INT32, {4})}},
                     Named{{"y", unknown_tensor()}});
        net->set_io_dtype("x", DTYPE_INT8, 1.0f, static_cast<DATA_TYPE_T>(-1));
        net->tensor_inference();
      },
      ::testing::ExitedWithCode(255),
      "ASSERT info: not support i/o dtype convert: tensor_name=x_I8, origin_dtype=I8, "
      "target_dtype=I32");
}

// ---- integer operations computed in FP32

TEST_F(IoDtypeTest, IntegerOperationsGetFp32Operands) {
  struct Case {
    const char* chip;
    layer_type type;
    int op;
    bool converted;
    int round_mode;
  } cases[] = {
      {"QY7104X", QYNET_BROADCAST_BINARY, BINARY_DIV, true, TRIM_ZERO},
      {"QY7104X", QYNET_ELTWISE_BINARY, BINARY_DIV, true, TRIM_ZERO},
      {"QY7104X", QYNET_ELTWISE_BINARY, BINARY_ADD, true, ROUND_INF},
      {"QY7104", QYNET_CONST_BINARY, BINARY_DIV, true, TRIM_ZERO},
      {"Corvid2", QYNET_CONST_BINARY, BINARY_MUL, true, ROUND_INF},
      {"QY7102", QYNET_BROADCAST_BINARY, BINARY_DIV, false, 0},
      {"QY5180", QYNET_BROADCAST_BINARY, BINARY_DIV, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.chip << " type " << c.type << " op " << c.op);
    TearDown();
    SetUp();
    use_chip(c.chip);
    const bool binary = c.type != QYNET_CONST_BINARY;
    Named in = {{"a", tp(QYNET_NEURON, DTYPE_INT32, {4})}};
    if (binary) in.emplace_back("b", tp(QYNET_NEURON, DTYPE_INT32, {4}));
    layer_param p(c.type);
    if (binary) {
      p.layer_param_u.eltwise_binary_param.binary_op = c.op;
    } else {
      p.layer_param_u.const_binary_param.binary_op = c.op;
    }
    GraphNode* op = g->add_layer(p, in, Named{{"c", tp(QYNET_NEURON, DTYPE_INT32, {4})}});
    // A second reader of "a" shares its conversion.
    GraphNode* other = g->add_layer(p, in, Named{{"d", tp(QYNET_NEURON, DTYPE_INT32, {4})}});
    layers->fp32_int_types = {c.type};
    GraphEdge* result = T("c");
    net->insert_dtype_convert_layers();

    if (!c.converted) {
      EXPECT_EQ(names_of(op->ins),
                (binary ? std::vector<std::string>{"a", "b"} : std::vector<std::string>{"a"}));
      EXPECT_EQ(count_layers(QYNET_DTYPE_CONVERT), 0);
      continue;
    }
    EXPECT_EQ(names_of(op->ins), (binary ? std::vector<std::string>{"a@in_fp32", "b@in_fp32"}
                                         : std::vector<std::string>{"a@in_fp32"}));
    EXPECT_EQ(other->ins[0], op->ins[0]);
    for (GraphEdge* t : op->ins) {
      EXPECT_TRUE(t->is(DTYPE_FP32));
      EXPECT_EQ(convert_of(t->in).dtype_i, DTYPE_INT32);
      EXPECT_EQ(convert_of(t->in).round_mode, ROUND_INF);
    }
    ASSERT_EQ(op->outs.size(), 1u);
    EXPECT_EQ(op->outs[0]->name, "c@out_fp32");
    EXPECT_TRUE(op->outs[0]->is(DTYPE_FP32));
    GraphNode* back = result->in;
    ASSERT_TRUE(back->is(QYNET_DTYPE_CONVERT));
    EXPECT_EQ(back->ins, op->outs);
    EXPECT_EQ(convert_of(back).dtype_i, DTYPE_FP32);
    EXPECT_EQ(convert_of(back).dtype_o, DTYPE_INT32);
    EXPECT_EQ(convert_of(back).round_mode, c.round_mode);
    EXPECT_TRUE(result->is(DTYPE_INT32));
    EXPECT_EQ(check_links(*g), "");
  }
}

TEST_F(IoDtypeTest, LayersThatKeepIntegersAreLeftAlone) {
  // The class does not ask, or (for a float result) an operand is a
  // constant with values.
  Named in = {{"a", tp(QYNET_NEURON, DTYPE_INT32, {4})}, {"b", tp(QYNET_NEURON, DTYPE_INT32, {4})}};
  layer_param p(QYNET_ELTWISE_BINARY);
  GraphNode* plain = g->add_layer(p, in, Named{{"c", tp(QYNET_NEURON, DTYPE_INT32, {4})}});
  layer_param q(QYNET_BROADCAST_BINARY);
  tensor_param k = tp(QYNET_NEURON, DTYPE_INT32, {4});
  k.host_mem.assign_vector(std::vector<int32_t>{1, 2, 3, 4});
  GraphNode* with_const =
      g->add_layer(q, Named{{"a", tp(QYNET_NEURON, DTYPE_INT32, {4})}, {"k", k}},
                   Named{{"e", tp(QYNET_NEURON, DTYPE_FP32, {4})}});
  layers->fp32_int_types = {QYNET_BROADCAST_BINARY};
  net->insert_dtype_convert_layers();
  EXPECT_EQ(names_of(plain->ins), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(names_of(with_const->ins), (std::vector<std::string>{"a", "k"}));
  EXPECT_EQ(count_layers(QYNET_DTYPE_CONVERT), 0);
}

// An integer result is converted even with a constant operand; a
// coefficient operand keeps its values, now in FP32.
TEST_F(IoDtypeTest, CoefficientOperandKeepsItsValues) {
  tensor_param w = tp(QYNET_COEFF, DTYPE_INT32, {4});
  w.host_mem.assign_vector(std::vector<int32_t>{1, -2, 3, 4});
  layer_param p(QYNET_BROADCAST_BINARY);
  p.layer_param_u.eltwise_binary_param.binary_op = BINARY_DIV;
  GraphNode* op = g->add_layer(p, Named{{"a", tp(QYNET_NEURON, DTYPE_INT32, {4})}, {"w", w}},
                               Named{{"c", tp(QYNET_NEURON, DTYPE_INT32, {4})}});
  layers->fp32_int_types = {QYNET_BROADCAST_BINARY};
  net->insert_dtype_convert_layers();
  EXPECT_EQ(names_of(op->ins), (std::vector<std::string>{"a@in_fp32", "w"}));
  GraphEdge* wt = T("w");
  EXPECT_TRUE(wt->is(DTYPE_FP32));
  EXPECT_EQ(wt->param.host_mem.to_vector<float>(), (std::vector<float>{1, -2, 3, 4}));
  EXPECT_EQ(T("c")->in->param.layer_param_u.dtype_convert_param.round_mode, TRIM_ZERO);
}

// ---- transfers for a layer's input

TEST_F(IoDtypeTest, HostInputOfDeviceLayers) {
  // A shape tensor computed on the host, read by two device layers.
  Named shape_in = {{"x", neuron({1, 4})}};
  layer_param sp(QYNET_SHAPE_OP);
  g->add_layer(sp, shape_in, Named{{"s", tp(QYNET_NEURON_SHAPE, DTYPE_INT32, {2})}});
  T("s")->param.host_mem.assign_vector(std::vector<int32_t>{7, 9});
  GraphNode* l1 = add_layer(QYNET_ACTIVE, {"s"}, {"o1"});
  GraphNode* l2 = add_layer(QYNET_ACTIVE, {"s"}, {"o2"});
  GraphEdge* s = T("s");

  GraphEdge* d1 = net->insert_host2device_layer_for_input(s, l1);
  GraphEdge* d2 = net->insert_host2device_layer_for_input(s, l2->id);
  EXPECT_EQ(d1, d2);
  EXPECT_EQ(d1->name, "s@h2d");
  EXPECT_TRUE(d1->is(QYNET_NEURON));
  EXPECT_TRUE(d1->is(DTYPE_INT32));
  EXPECT_EQ(d1->param.toString(), "{2}");
  EXPECT_EQ(d1->param.host_mem.to_vector<int32_t>(), (std::vector<int32_t>{7, 9}));
  EXPECT_TRUE(d1->in->is(QYNET_HOST2DEVICE));
  EXPECT_EQ(l1->ins, std::vector<GraphEdge*>{d1});
  EXPECT_EQ(l2->ins, std::vector<GraphEdge*>{d1});
  EXPECT_EQ(count_layers(QYNET_HOST2DEVICE), 1);

  // A device tensor needs nothing.
  EXPECT_EQ(net->insert_host2device_layer_for_input(T("x"), l1), T("x"));

  // A host copy goes back to the device tensor it came from.
  add_layer(QYNET_ACTIVE, {"x"}, {"dev"});
  Named host_in = {{"dev", unknown_tensor()}};
  layer_param dp(QYNET_DEVICE2HOST);
  g->add_layer(dp, host_in, Named{{"dev@d2h", tp(QYNET_NEURON_SHAPE, DTYPE_INT32, {2})}});
  GraphNode* l3 = add_layer(QYNET_ACTIVE, {"dev@d2h"}, {"o3"});
  EXPECT_EQ(net->insert_host2device_layer_for_input(T("dev@d2h"), l3), T("dev"));
  EXPECT_EQ(l3->ins, std::vector<GraphEdge*>{T("dev")});
  EXPECT_EQ(check_links(*g), "");
}

TEST_F(IoDtypeTest, ShapeConstantWithOneReaderMovesToTheDevice) {
  const int shape[] = {2};
  const int32_t data[] = {3, 5};
  GraphEdge* k = g->add_shape_const_layer("k", shape, 1, DTYPE_INT32, data, -1);
  GraphNode* reader = add_layer(QYNET_ACTIVE, {"k"}, {"o"});
  EXPECT_EQ(net->insert_host2device_layer_for_input(k, reader), k);
  EXPECT_TRUE(k->is(QYNET_NEURON));
  EXPECT_TRUE(k->in->is(QYNET_COEFF2NEURON));
  EXPECT_TRUE(k->in->ins[0]->is(QYNET_COEFF));
  EXPECT_EQ(reader->ins, std::vector<GraphEdge*>{k});
  EXPECT_EQ(count_layers(QYNET_HOST2DEVICE), 0);
}

TEST_F(IoDtypeTest, DeviceInputOfHostLayers) {
  add_layer(QYNET_ACTIVE, {"x"}, {"y"});
  GraphNode* h1 = add_layer(QYNET_SHAPE_OP, {"y"}, {"o1"});
  GraphNode* h2 = add_layer(QYNET_SHAPE_OP, {"y"}, {"o2"});
  GraphEdge* y = T("y");
  GraphEdge* host = net->insert_device2host_layer_for_input(y, h1);
  EXPECT_EQ(host->name, "y@d2h");
  EXPECT_TRUE(host->in->is(QYNET_DEVICE2HOST));
  EXPECT_EQ(host->in->ins, std::vector<GraphEdge*>{y});
  EXPECT_EQ(net->insert_device2host_layer_for_input(y, h2->id), host);
  EXPECT_EQ(h2->ins, std::vector<GraphEdge*>{host});
  EXPECT_EQ(count_layers(QYNET_DEVICE2HOST), 1);
  // A shape tensor needs nothing.
  EXPECT_EQ(net->insert_device2host_layer_for_input(host, h1), host);

  // A device tensor made from a host tensor goes back to that one.
  Named hin = {{"h", tp(QYNET_NEURON_SHAPE, DTYPE_INT32, {2})}};
  layer_param hp(QYNET_HOST2DEVICE);
  g->add_layer(hp, hin, Named{{"hd", tp(QYNET_NEURON, DTYPE_INT32, {2})}});
  GraphNode* h3 = add_layer(QYNET_SHAPE_OP, {"hd"}, {"o3"});
  EXPECT_EQ(net->insert_device2host_layer_for_input(T("hd"), h3), T("h"));
  // "hd" lost its only reader: its transfer layer went with it.
  EXPECT_EQ(T("hd"), nullptr);
  EXPECT_EQ(check_links(*g), "");
}

TEST_F(IoDtypeTest, ConstantInputOfHostLayers) {
  // One reader: the constant itself becomes a shape constant.
  Named w = {{"w", coeff({2}, {1.0f, 2.0f})}};
  layer_param p(QYNET_SHAPE_OP);
  GraphNode* h1 = g->add_layer(p, w, Named{{"o1", unknown_tensor()}});
  GraphEdge* wt = T("w");
  EXPECT_EQ(net->insert_device2host_layer_for_input(wt, h1), wt);
  EXPECT_TRUE(wt->is(QYNET_NEURON_SHAPE));
  EXPECT_EQ(wt->param.const_flag, 0);
  ASSERT_NE(wt->in, nullptr);
  EXPECT_TRUE(wt->in->is(QYNET_SHAPE_CONST));
  ASSERT_EQ(wt->in->ins.size(), 1u);
  EXPECT_EQ(wt->in->ins[0]->name, "w_in");
  EXPECT_TRUE(wt->in->ins[0]->is_const());

  // Two readers: a shape constant beside it.
  Named v = {{"v", coeff({2}, {3.0f, 4.0f})}};
  GraphNode* h2 = g->add_layer(p, v, Named{{"o2", unknown_tensor()}});
  g->add_layer(p, v, Named{{"o3", unknown_tensor()}});
  GraphEdge* host = net->insert_device2host_layer_for_input(T("v"), h2);
  EXPECT_EQ(host->name, "v@d2h");
  EXPECT_TRUE(host->in->is(QYNET_SHAPE_CONST));
  EXPECT_EQ(host->in->ins[0]->name, "v@d2h_in");
  EXPECT_EQ(host->in->ins[0]->param.host_mem.to_vector<float>(), (std::vector<float>{3, 4}));
  EXPECT_EQ(h2->ins, std::vector<GraphEdge*>{host});
  EXPECT_EQ(check_links(*g), "");
}

TEST_F(IoDtypeTest, CoefficientInputThatMustBeANeuron) {
  Named w = {{"x", neuron({2})}, {"w", coeff({2}, {1.0f, 2.0f})}};
  layer_param p(QYNET_ELTWISE_BINARY);
  GraphNode* a = g->add_layer(p, w, Named{{"o1", unknown_tensor()}});
  GraphNode* b = g->add_layer(p, w, Named{{"o2", unknown_tensor()}});
  GraphEdge* wt = T("w");
  GraphEdge* n1 = net->insert_coeff2neuron_for_input(wt, a);
  GraphEdge* n2 = net->insert_coeff2neuron_for_input(wt, b->id);
  EXPECT_EQ(n1, n2);
  EXPECT_EQ(n1->name, "w@c2n");
  EXPECT_TRUE(n1->is(QYNET_NEURON));
  EXPECT_EQ(n1->param.const_flag, 0);
  EXPECT_TRUE(n1->in->is(QYNET_COEFF2NEURON));
  EXPECT_EQ(names_of(a->ins), (std::vector<std::string>{"x", "w@c2n"}));
  EXPECT_EQ(net->insert_coeff2neuron_for_input(T("x"), a), T("x"));
  EXPECT_EQ(count_layers(QYNET_COEFF2NEURON), 1);
}

// ---- transfers for a net or subnet output

TEST_F(IoDtypeTest, HostOutputLeavesOnTheDevice) {
  Named in = {{"x", neuron({1})}};
  layer_param sp(QYNET_SHAPE_OP);
  g->add_layer(sp, in, Named{{"s", tp(QYNET_NEURON_SHAPE, DTYPE_INT32, {2})}});
  GraphEdge* s = T("s");
  EXPECT_EQ(net->insert_host2device_layer_for_output(T("x"), false), nullptr);  // not host-side
  GraphNode* h2d = net->insert_host2device_layer_for_output(s, false);
  ASSERT_NE(h2d, nullptr);
  EXPECT_TRUE(h2d->is(QYNET_HOST2DEVICE));
  EXPECT_EQ(h2d->outs[0]->name, "s@h2d");
  EXPECT_TRUE(h2d->outs[0]->is(QYNET_NEURON));
  EXPECT_EQ(net->insert_host2device_layer_for_output(s, false), h2d);  // reused

  g->add_layer(sp, in, Named{{"t", tp(QYNET_NEURON_SHAPE, DTYPE_INT32, {2})}});
  GraphEdge* t = T("t");
  GraphNode* swapped = net->insert_host2device_layer_for_output(t, true);
  EXPECT_EQ(swapped->outs[0]->name, "t");  // the device tensor keeps the name
  EXPECT_EQ(t->name, "t@h2d");

  // An output layer becomes the transfer itself.
  layer_param op(QYNET_OUTPUT);
  GraphNode* out_layer = g->add_layer(op, Named{{"u", tp(QYNET_NEURON_SHAPE, DTYPE_INT32, {2})}},
                                      Named{{"u_out", tp(QYNET_NEURON_SHAPE, DTYPE_INT32, {2})}});
  GraphEdge* u_out = T("u_out");
  EXPECT_EQ(net->insert_host2device_layer_for_output(u_out, false), nullptr);
  EXPECT_TRUE(out_layer->is(QYNET_HOST2DEVICE));
  EXPECT_TRUE(u_out->is(QYNET_NEURON));
  EXPECT_EQ(u_out->name, "u");
  EXPECT_EQ(check_links(*g), "");

  g->add_tensor("c", tp(QYNET_NEURON_SHAPE, DTYPE_INT32, {2}))->param.const_flag = 1;
  EXPECT_EXIT(net->insert_host2device_layer_for_output(T("c"), false),
              ::testing::ExitedWithCode(255),
              "!tensor->is_const\\(\\).*ASSERT info: data is immutable");
}

TEST_F(IoDtypeTest, DeviceOutputReadOnTheHost) {
  add_layer(QYNET_ACTIVE, {"x"}, {"y"});
  GraphEdge* y = T("y");
  GraphNode* d2h = net->insert_device2host_layer_for_output(y, 3, QYNET_NEURON_ARRAY);
  ASSERT_NE(d2h, nullptr);
  EXPECT_TRUE(d2h->is(QYNET_DEVICE2HOST));
  EXPECT_EQ(d2h->outs[0]->name, "y@d2h3");
  EXPECT_TRUE(d2h->outs[0]->is(QYNET_NEURON_ARRAY));
  EXPECT_EQ(net->insert_device2host_layer_for_output(y, 3, QYNET_NEURON_ARRAY), nullptr);
  EXPECT_NE(net->insert_device2host_layer_for_output(y, 4, QYNET_NEURON_SHAPE), nullptr);
  EXPECT_EQ(net->insert_device2host_layer_for_output(T("y@d2h3"), 0, QYNET_NEURON), nullptr);

  g->add_tensor("c", coeff({2}, {1.0f, 2.0f}));
  EXPECT_EXIT(net->insert_device2host_layer_for_output(T("c"), 0, QYNET_NEURON_SHAPE),
              ::testing::ExitedWithCode(255), "ASSERT info: tensor data is immutable");
}

}  // namespace
