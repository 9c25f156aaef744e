// The generic layer classes that the framework settles itself: their
// answers, the reshape family's memory sharing and global form, the
// axes-slice parameters and the shape-constant inference.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "graph/qycompiler_net_graph.h"
#include "graph_test_layer.h"
#include "layers/active/qycompiler_activelayer.h"
#include "layers/slice/qycompiler_axesslicelayer.h"
#include "layers/eltwise/qycompiler_binaryshiftlayer.h"
#include "layers/quant/qycompiler_quantdivlayer.h"
#include "layers/movement/qycompiler_reshapelayer.h"
#include "layers/shape/qycompiler_shapeconstlayer.h"
#include "qycompiler_context.h"
#include "qyfunc/qytpu_arch_info.h"
#include "qylog.h"

namespace qytest {
namespace {

// The classes leave if_set_to_global_layer to their chip class.
class AxesSlice : public qycompiler_axesslicelayer {
 public:
  // The table in AnswersOfEachClass expects this false back, so for QYNET_AXES_SLICE that column
  // checks this stub and not the generic class.
  bool if_set_to_global_layer(int) override { return false; }
};
// The chip classes supply the reshape's local copy.
class Reshape : public qycompiler_reshapelayer {
 public:
  // The empty body serves tests that ask questions or run the global form; the local copy itself
  // is not tested here.
  void qytpu_forward_local() override {}
};
// Chip classes with an empty hook.
class Active : public qycompiler_activelayer {
 public:
  void qytpu_forward_local() override {}
};
// Adds no answers of its own, so whatever the tests read from it comes from the generic class.
class BinaryShift : public qycompiler_binaryshiftlayer {
 public:
  void qytpu_forward_local() override {}
};
// A chip class without a local form.
class GlobalOnlyActive : public Active {
 public:
  // Overrides this one answer and nothing else. The table then expects if_set_to_global_layer to
  // turn from false to true, which shows that the generic class derives it from has_local_layer.
  bool has_local_layer(int) const override { return false; }
};

// Holds one graph for the current chip, and helpers to add layers to it and to bind layer objects
// to it. The order is chip and graph first, then layers, then bound objects.
class GenericLayersTest : public ::testing::Test {
 protected:
  // Selects the chip before the new graph is created. Assigning the new graph destroys the old
  // one, so nodes, edges and layer objects obtained before this call must not be used afterwards.
  void use_chip(const char* chip) {
    new TPUInfo(chip);
    net = std::make_unique<NetGraph>();
  }
  // The default chip for tests that do not name one; a test that depends on the chip calls
  // use_chip again.
  void SetUp() override { use_chip("QY7104X"); }
  // Creates a layer object of class T, which must not be abstract, and hands it the current graph
  // as a bare pointer. The object is therefore good until the next use_chip.
  template <typename T>
  std::shared_ptr<T> bound() {
    auto obj = std::make_shared<T>();
    obj->setParam(net.get());
    return obj;
  }
  // Adds a layer whose parameters hold nothing but the type; tests fill in the rest through the
  // returned node. Tensors are linked by name, so giving one layer's output name as an input of
  // the next makes the second a consumer of the first.
  GraphNode* add(layer_type type, Named ins, Named outs) {
    layer_param p(type);
    return net->get_basic_graph()->add_layer(p, ins, outs);
  }
  int id(const char* name) { return net->get_tensor_id_by_name(name); }

  std::unique_ptr<NetGraph> net;
};

// One QYNET_ACTIVE layer serves as the subject for every object, since these answers depend on the
// class asked and not on the kind of the layer.
TEST_F(GenericLayersTest, AnswersOfEachClass) {
  GraphNode* l = add(QYNET_ACTIVE, Named{{"x", neuron({1, 4})}}, Named{{"y", neuron({1, 4})}});
  struct Row {
    std::shared_ptr<qycompiler_layer> obj;
    // A null also selects the expected text "qycompiler_layer" further down.
    const char* name;  // null: the base's name
    // Expected answers in the order in which the loop asks: local kernel, forced global, reorder,
    // reshape.
    bool local, global, reorder, reshape;
  };
  // Local and global are opposites in every row except QYNET_AXES_SLICE, where both are false
  // because the stub class above answers the second one itself.
  const Row rows[] = {
      {bound<Active>(), "QYNET_ACTIVE", true, false, true, false},
      {bound<GlobalOnlyActive>(), "QYNET_ACTIVE", false, true, true, false},
      {bound<qycompiler_reshape_base_layer>(), nullptr, false, true, false, true},
      {bound<Reshape>(), "QYNET_RESHAPE", false, true, false, true},
      {bound<AxesSlice>(), "QYNET_AXES_SLICE", false, false, false, false},
      {bound<BinaryShift>(), "QYNET_BINARY_SHIFT", true, false, true, false},
      {bound<qycompiler_quantdivlayer>(), "QYNET_QUANT_DIV", true, false, false, false},
      {bound<qycompiler_shape_base_layer>(), nullptr, false, true, false, false},
      {bound<qycompiler_shapeconstlayer>(), "QYNET_SHAPE_CONST", false, true, false, false},
  };
  for (const Row& r : rows) {
    // A std::string must not be built from a null pointer, so the rows without a name get a label
    // of their own.
    const std::string what = r.name ? r.name : "base";
    qycompiler_layer& o = *r.obj;
    EXPECT_EQ(o.get_layer_name(l->id), r.name ? r.name : "qycompiler_layer") << what;
    EXPECT_EQ(o.has_local_layer(l->id), r.local) << what;
    EXPECT_EQ(o.if_set_to_global_layer(l->id), r.global) << what;
    EXPECT_EQ(o.may_support_reorder(l->id), r.reorder) << what;
    EXPECT_EQ(o.is_reshape_layer(l->id), r.reshape) << what;
  }
  // RESHAPE refuses every split; the reshape base and the others keep the default.
  for (int dim = 0; dim < 4; ++dim) {
    // Dimensions 0 to 3 are asked one by one, so a refusal limited to some of them would not pass.
    EXPECT_FALSE(bound<Reshape>()->allow_data_split(l->id, dim));
    EXPECT_TRUE(bound<qycompiler_reshape_base_layer>()->allow_data_split(l->id, dim));
  }
}

TEST_F(GenericLayersTest, GlobalBufferOfTheReshapeFamily) {
  GraphNode* l = add(QYNET_RESHAPE, Named{{"a", tp(QYNET_NEURON, DTYPE_INT16, {2, 3, 4})}},
                     Named{{"b", tp(QYNET_NEURON, DTYPE_INT16, {6, 4})}});
  // All three fields start with values other than the expected ones, so a field that the call
  // leaves alone is noticed.
  qycompiler_layer::intermedia_buf_info_st info{1, 2, true};
  bound<qycompiler_reshape_base_layer>()->get_global_buffer_size(l->id, info);
  // INT16 takes 2 bytes and the input {2, 3, 4} has 24 elements, which makes 48 bytes.
  EXPECT_EQ(info.size, 2u * 24u);  // bytes of input 0
  EXPECT_EQ(info.size2, 0u);
  EXPECT_FALSE(info.use_arm_reserved);
  // Set again, because the first call has already brought size2 and the flag to the values
  // expected of the second.
  info = {1, 2, true};
  // The derived class replaces the base's answer: the same layer that needs 48 bytes there needs
  // none here.
  bound<Reshape>()->get_global_buffer_size(l->id, info);
  EXPECT_EQ(info.size, 0u);
  EXPECT_EQ(info.size2, 0u);
  EXPECT_FALSE(info.use_arm_reserved);
}

// The operation code 2 is turned into "(MUL)", and the graph-language flag adds its suffix to that
// text without changing it.
TEST_F(GenericLayersTest, BinaryShiftNamesItsOperation) {
  GraphNode* l = add(QYNET_BINARY_SHIFT, Named{{"a", neuron({4})}, {"b", neuron({4})}},
                     Named{{"c", neuron({4})}});
  auto obj = bound<BinaryShift>();
  l->param.layer_param_u.binary_shift_param.binary_op = 2;  // MUL
  EXPECT_EQ(obj->get_specific_op(l->id), "(MUL)");
  l->param.qylang_flag = 1;
  EXPECT_EQ(obj->get_specific_op(l->id), "(MUL){QYLANG}");
}

// All four calls end in the same assertion, so a single pattern serves them. EXPECT_EXIT runs its
// statement in a child process, which is why the next line can still be reached.
TEST_F(GenericLayersTest, CodeOfBinaryShiftAndQuantDivBelongsToTheChipClass) {
  GraphNode* l = add(QYNET_QUANT_DIV, Named{{"a", neuron({4})}}, Named{{"c", neuron({4})}});
  auto shift = bound<BinaryShift>();
  auto div = bound<qycompiler_quantdivlayer>();
  // Looks for the failed condition, printed as 0 at the end of a line, and later the text for an
  // assertion without a message. The group (.|\n)* bridges the lines between the two, since they
  // do not follow each other directly.
  const char* pattern = "\\] 0\n(.|\n)*ASSERT info: none\\.";
  EXPECT_EXIT(shift->global_layer_proc(), ::testing::ExitedWithCode(255), pattern);
  // The null slice list is never looked into, as the call is expected to stop at the assertion.
  EXPECT_EXIT(shift->get_local_buffer_size(l->id, nullptr), ::testing::ExitedWithCode(255),
              pattern);
  EXPECT_EXIT(div->global_layer_proc(), ::testing::ExitedWithCode(255), pattern);
  EXPECT_EXIT(div->local_layer_proc(), ::testing::ExitedWithCode(255), pattern);
}

// Two tensors of the same layer get different answers, so the decision follows the tensor's type:
// no for the shape tensor "s", yes for the ordinary neuron "n".
TEST_F(GenericLayersTest, ShapeLayersKeepShapeTensorsOnTheHost) {
  add(QYNET_SHAPE_CONST, Named{{"s", tp(QYNET_NEURON_SHAPE, DTYPE_INT32, {2})}},
      Named{{"n", neuron({2})}});
  auto obj = bound<qycompiler_shape_base_layer>();
  EXPECT_FALSE(obj->need_alloc_global_memory(id("s")));
  EXPECT_TRUE(obj->need_alloc_global_memory(id("n")));
}

TEST_F(GenericLayersTest, ShapeConstOutputIsNeverConstant) {
  // The constant flag and the three host values both matter: the flag passes the is_const check of
  // the inference, and the values are what the output has to carry.
  tensor_param s = tp(QYNET_NEURON_SHAPE, DTYPE_INT32, {3});
  s.const_flag = 1;
  s.host_mem.assign_vector(std::vector<int32_t>{2, 3, 4});
  // The output starts as an FP32 neuron of shape {1}, so the type, data type and length checked
  // below must have been written by the inference.
  GraphNode* l =
      add(QYNET_SHAPE_CONST, Named{{"s", s}}, Named{{"o", tp(QYNET_NEURON, DTYPE_FP32, {1})}});
  auto obj = bound<qycompiler_shapeconstlayer>();
  ASSERT_TRUE(obj->tensor_inference(l->id));
  const GraphEdge* o = l->outs[0];
  EXPECT_TRUE(o->is(QYNET_NEURON_SHAPE));
  EXPECT_TRUE(o->is(DTYPE_INT32));
  EXPECT_EQ(o->get_shape_size(), 1);
  // The input holds three values, so the output is a one-dimensional tensor of length 3, and its
  // last value is 4.
  EXPECT_EQ(o->param.shape[0], 3);
  // Guards the next line, which indexes into the host data.
  ASSERT_TRUE(o->has_host_data());
  EXPECT_EQ(o->param.host_mem.int_data()[2], 4);
  EXPECT_FALSE(o->is_const());
  // The output loses the constant mark while the input keeps its own, so the mark is not simply
  // moved or cleared on both.
  EXPECT_TRUE(l->ins[0]->is_const());

  struct Bad {
    Named ins;
    // The source text of the expected failed condition, escaped for use as a regular expression.
    const char* condition;
  };
  // The right type but without the constant flag, so that it gets past the type check and fails at
  // the next one.
  tensor_param not_const = tp(QYNET_NEURON_SHAPE, DTYPE_INT32, {3});
  // Each row breaks one condition: two inputs instead of one, then an ordinary neuron, then a
  // shape tensor that is not constant.
  const Bad bad[] = {
      {{{"s", s}, {"s", s}}, "ins\\.size\\(\\)==1"},
      {{{"n1", neuron({3})}}, "ins\\[0\\]->is\\(QYNET_NEURON_SHAPE\\)"},
      {{{"s3", not_const}}, "ins\\[0\\]->is_const\\(\\)"},
  };
  for (const Bad& b : bad) {
    GraphNode* bl = add(QYNET_SHAPE_CONST, b.ins, Named{{"bo", neuron({1})}});
    EXPECT_EXIT(obj->tensor_inference(bl->id), ::testing::ExitedWithCode(255),
                std::string(b.condition) + "\n(.|\n)*ASSERT info: none\\.");
  }
}

TEST_F(GenericLayersTest, AxesSliceParameters) {
  auto obj = bound<AxesSlice>();
  // Builds a shape tensor, and with an empty list leaves it without host data. The last case of
  // this test needs exactly that.
  auto ints = [](std::initializer_list<int> shape, std::vector<int32_t> v) {
    tensor_param p = tp(QYNET_NEURON_SHAPE, DTYPE_INT32, shape);
    if (!v.empty()) p.host_mem.assign_vector(v);
    return p;
  };
  // Axes with their starts and ends go in; the full begin and end lists over every dimension come
  // out, with one mask expected for both.
  struct Case {
    std::vector<int> axes;
    std::vector<int32_t> starts, ends;
    std::vector<int> begin, end;
    // A set bit marks a dimension that is not sliced, so the bits of the named axes are the ones
    // cleared.
    int mask;
  };
  // On four dimensions axis -1 becomes 3: its start 1 and end 3 land in the last place, the other
  // places hold 0, and clearing bit 3 gives ~8 = -9. Axes 0 and 2 fill places 0 and 2, and
  // clearing their bits gives ~5 = -6.
  const Case cases[] = {
      {{-1}, {1}, {3}, {0, 0, 0, 1}, {0, 0, 0, 3}, ~(1 << 3)},
      {{0, 2}, {1, 2}, {5, 6}, {1, 0, 2, 0}, {5, 0, 6, 0}, ~((1 << 0) | (1 << 2))},
  };
  int n = 0;
  for (const Case& c : cases) {
    // The number is appended to the tensor names, because the cases share one graph and equal
    // names would tie their layers together.
    const std::string k = std::to_string(n++);
    const int cnt = static_cast<int>(c.axes.size());
    tensor_param st = ints({cnt}, c.starts), en = ints({cnt}, c.ends);
    GraphNode* l =
        add(QYNET_AXES_SLICE, Named{{"d" + k, neuron({2, 3, 4, 5})}, {"b" + k, st}, {"e" + k, en}},
            Named{{"o" + k, neuron({1})}});
    axes_slice_layer_param_t lp{};
    for (int i = 0; i < cnt; ++i) lp.axes[i] = c.axes[i];
    lp.axis_num = cnt;
    std::vector<GraphEdge*> ins = l->ins;
    std::vector<int> begin, end, stride;
    int bm = 0, em = 0;
    obj->calc_slice_param(ins, lp, begin, end, stride, bm, em);
    EXPECT_EQ(begin, c.begin) << k;
    EXPECT_EQ(end, c.end) << k;
    // The layer has no stride input, so every one of the four dimensions gets stride 1.
    EXPECT_EQ(stride, std::vector<int>(4, 1)) << k;
    EXPECT_EQ(bm, c.mask) << k;
    EXPECT_EQ(em, c.mask) << k;
  }

  // Two starts but a single end. With axis_num 2 the starts have the right count, so it is the
  // check of the ends that fails.
  GraphNode* l =
      add(QYNET_AXES_SLICE,
          Named{{"dx", neuron({2, 3})}, {"bx", ints({2}, {0, 1})}, {"ex", ints({1}, {2})}},
          Named{{"ox", neuron({1})}});
  // The element counts are right here, but the starts carry no host data.
  GraphNode* nodata =
      add(QYNET_AXES_SLICE,
          Named{{"dy", neuron({2, 3})}, {"by", ints({1}, {})}, {"ey", ints({1}, {1})}},
          Named{{"oy", neuron({1})}});
  axes_slice_layer_param_t lp{};
  lp.axes[0] = 1;
  lp.axis_num = 2;
  std::vector<int> b, e, s;
  int bm, em;
  std::vector<GraphEdge*> ins = l->ins;
  EXPECT_EXIT(obj->calc_slice_param(ins, lp, b, e, s, bm, em), ::testing::ExitedWithCode(255),
              "\\(ins\\[2\\]->get_elem_num\\(\\)\\) == \\(lp\\.axis_num\\)(.|\n)*"
              "ASSERT info: ins\\[2\\]->get_elem_num\\(\\)=1 vs lp\\.axis_num=2");
  // Brought back to 1 to match the single start and end of this layer; otherwise the count check
  // could fail before the one for host data is reached.
  lp.axis_num = 1;
  ins = nodata->ins;
  EXPECT_EXIT(obj->calc_slice_param(ins, lp, b, e, s, bm, em), ::testing::ExitedWithCode(255),
              "ins\\[1\\]->has_host_data\\(\\)\n(.|\n)*ASSERT info: none\\.");
}

// ---- memory sharing of the reshape family

TEST_F(GenericLayersTest, ReshapeSharesMemoryUnlessLayoutsDiffer) {
  // One reshape layer and what surrounds it: chip, data type, store modes and batch sizes of both
  // sides, whether the net is dynamic, and what reads the output. The consumer's kind has no
  // effect when with_consumer is false.
  struct Case {
    const char* what;
    const char* chip;
    DATA_TYPE_T dtype;
    STORE_MODE_T in_mode, out_mode;
    int in_n, out_n;
    bool dynamic, consumer_is_cpu, with_consumer;
    bool expect;
  };
  // On the QY7104, 8-bit data in 4N shares memory when the batch stays 4 but not when it goes from
  // 4 to 2, whereas 1N shares even from 2 to 4. INT16 in 2N follows the same rule. FP32, and the
  // QY7104X, disregard the modes. In a dynamic net the reshape of a net input does not share,
  // whoever reads the output.
  const Case cases[] = {
      {"QY7104 INT8 1N to 1N", "QY7104", DTYPE_INT8, STORE_MODE_1N, STORE_MODE_1N, 2, 4, false,
       false, true, true},
      {"QY7104 INT8 4N to 1N", "QY7104", DTYPE_INT8, STORE_MODE_4N, STORE_MODE_1N, 2, 2, false,
       false, true, false},
      {"QY7104 INT8 4N batch change", "QY7104", DTYPE_UINT8, STORE_MODE_4N, STORE_MODE_4N, 4, 2,
       false, false, true, false},
      {"QY7104 INT8 4N same batch", "QY7104", DTYPE_INT8, STORE_MODE_4N, STORE_MODE_4N, 4, 4, false,
       false, true, true},
      {"QY7104 INT16 2N batch change", "QY7104", DTYPE_INT16, STORE_MODE_2N, STORE_MODE_2N, 2, 4,
       false, false, true, false},
      {"QY7104 FP32 ignores store modes", "QY7104", DTYPE_FP32, STORE_MODE_4N, STORE_MODE_1N, 2, 4,
       false, false, true, true},
      {"QY7104X INT8 ignores store modes", "QY7104X", DTYPE_INT8, STORE_MODE_4N, STORE_MODE_1N, 2,
       2, false, false, true, true},
      {"dynamic net input feeding a CPU layer", "QY7104X", DTYPE_FP32, STORE_MODE_1N, STORE_MODE_1N,
       1, 1, true, true, true, false},
      {"dynamic net input, output unused", "QY7104X", DTYPE_FP32, STORE_MODE_1N, STORE_MODE_1N, 1,
       1, true, false, false, false},
      // Its address is known only at run time: a shared output would carry 0.
      {"dynamic net input feeding a TPU layer", "QY7104X", DTYPE_FP32, STORE_MODE_1N, STORE_MODE_1N,
       1, 1, true, false, true, false},
      {"static net input feeding a CPU layer", "QY7104X", DTYPE_FP32, STORE_MODE_1N, STORE_MODE_1N,
       1, 1, false, true, true, true},
  };
  for (const Case& c : cases) {
    // Gives every case an empty graph, so the names "in" and "out" can be used again, and it has
    // to come before set_dynamic, which acts on that new graph.
    use_chip(c.chip);
    net->set_dynamic(c.dynamic);
    // The second dimensions are fixed at 12 and 6, so the element counts often differ between
    // input and output; sharing is still expected in such cases, for example {2, 12} to {2, 6} on
    // the QY7104X.
    tensor_param in = tp(QYNET_NEURON, c.dtype, {c.in_n, 12});
    tensor_param out = tp(QYNET_NEURON, c.dtype, {c.out_n, 6});
    in.global_store_mode = c.in_mode;
    out.global_store_mode = c.out_mode;
    GraphNode* l = add(QYNET_RESHAPE, Named{{"in", in}}, Named{{"out", out}});
    // The repeated name "out" makes the second layer a reader of the reshape's output. "in" has no
    // producer, which is what makes it a net input.
    if (c.with_consumer) {
      add(c.consumer_is_cpu ? QYNET_CPU : QYNET_ACTIVE, Named{{"out", out}},
          Named{{"next", neuron({1})}});
    }
    EXPECT_EQ(bound<Reshape>()->is_share_mem_layer(l->id), c.expect) << c.what;
  }
}

TEST_F(GenericLayersTest, ReshapeLayoutChecksOnTheQY7104) {
  use_chip("QY7104");
  // Numbers the tensors, because the three layers are built in the same graph and need separate
  // names.
  int n = 0;
  // Returns the layer's id instead of the node, since the id is what is_share_mem_layer takes and
  // what the first message prints.
  auto reshape = [&](DATA_TYPE_T a, DATA_TYPE_T b, STORE_MODE_T ma, STORE_MODE_T mb) {
    tensor_param in = tp(QYNET_NEURON, a, {4, 6});
    tensor_param out = tp(QYNET_NEURON, b, {4, 6});
    in.global_store_mode = ma;
    out.global_store_mode = mb;
    ++n;
    return add(QYNET_RESHAPE, Named{{"in" + std::to_string(n), in}},
               Named{{"out" + std::to_string(n), out}})
        ->id;
  };
  auto obj = bound<Reshape>();
  // Store mode 2N is refused for 8-bit data on the input side, where 1N and 4N are accepted.
  int l = reshape(DTYPE_INT8, DTYPE_INT8, STORE_MODE_2N, STORE_MODE_1N);
  EXPECT_EXIT(obj->is_share_mem_layer(l), ::testing::ExitedWithCode(255),
              "in_store_mode == STORE_MODE_1N \\|\\| in_store_mode == STORE_MODE_4N\n(.|\n)*"
              "ASSERT info: \\[layer_id=" +
                  std::to_string(l) + "\\]: in_store_mode=2N is invalid!");
  // For INT16 the accepted pair is 1N and 2N. The input is valid here, so the check of the output
  // is the one that fails.
  l = reshape(DTYPE_INT16, DTYPE_INT16, STORE_MODE_1N, STORE_MODE_4N);
  EXPECT_EXIT(obj->is_share_mem_layer(l), ::testing::ExitedWithCode(255),
              "out_store_mode == STORE_MODE_1N \\|\\| out_store_mode == STORE_MODE_2N\n(.|\n)*"
              "out_store_mode=4N is invalid!");
  // Both types are 8-bit and both modes are 1N, which leaves the difference between the types as
  // the reason to stop.
  l = reshape(DTYPE_INT8, DTYPE_UINT8, STORE_MODE_1N, STORE_MODE_1N);
  EXPECT_EXIT(obj->is_share_mem_layer(l), ::testing::ExitedWithCode(255),
              "in_data_type == out_data_type\n(.|\n)*in_data_type=2 != out_data_type=3!");
}

// ---- the global form of the reshape family

TEST_F(GenericLayersTest, ReshapeGlobalFormPerChip) {
  // A reshape with fixed addresses on both sides, and how running its global form must end.
  struct Case {
    const char* chip;
    DATA_TYPE_T dtype;
    STORE_MODE_T in_mode, out_mode;
    uint64_t in_addr, out_addr;
    // Any value from 0 up is an expected exit code and sends the case through EXPECT_EXIT.
    int status;           // -1: returns normally
    // For a fatal case this is matched by EXPECT_EXIT, otherwise against the captured log, where
    // an empty pattern matches anything.
    const char* pattern;  // of the log
  };
  // Addresses are printed in decimal, so 0x1000 appears as 4096 and 0x3000 as 12288. Differing
  // addresses are fatal for FP32 on the QY7104X and for INT8 on the QY5180, but the QY7102 accepts
  // them for FP32 and its empty pattern checks nothing beyond the return. The name "Corvid2" gets
  // through use_chip and is rejected by the layer call.
  const Case cases[] = {
      {"QY7104X", DTYPE_FP32, STORE_MODE_1N, STORE_MODE_1N, 0x1000, 0x1000, -1,
       "Reshape of F32: in_addr=4096, out_addr=4096"},
      {"QY7104X", DTYPE_FP32, STORE_MODE_1N, STORE_MODE_1N, 0x1000, 0x2000, 255,
       "in_addr == out_addr && \"Reshape for FP32 tensors should do nothing\\.\"\n(.|\n)*"
       "ASSERT info: none\\."},
      {"QY7102", DTYPE_FP32, STORE_MODE_1N, STORE_MODE_1N, 0x1000, 0x2000, -1, ""},
      {"QY7104", DTYPE_INT16, STORE_MODE_1N, STORE_MODE_2N, 0x1000, 0x1000, 255,
       "Reshape for the data type \\(I16\\) is not supported yet!"},
      {"QY7104", DTYPE_INT8, STORE_MODE_4N, STORE_MODE_1N, 0x1000, 0x1000, -1,
       "net_compiler qycompiler reshape(.|\n)*do nothing!"},
      {"QY7104", DTYPE_FP32, STORE_MODE_1N, STORE_MODE_1N, 0x3000, 0x3000, -1,
       "Reshape of F32: in_addr=12288"},
      // The QY5180's reshape shares its input's memory and emits nothing,
      // 8-bit data included.
      {"QY5180", DTYPE_INT8, STORE_MODE_1N, STORE_MODE_1N, 0x1000, 0x1000, -1,
       "Reshape of I8: in_addr=4096, out_addr=4096"},
      {"QY5180", DTYPE_INT8, STORE_MODE_1N, STORE_MODE_1N, 0x1000, 0x2000, 255,
       "in_addr == out_addr"},
      {"Corvid2", DTYPE_FP32, STORE_MODE_1N, STORE_MODE_1N, 0x1000, 0x1000, 255, "unkown QY TPU"},
  };
  for (const Case& c : cases) {
    use_chip(c.chip);
    tensor_param in = tp(QYNET_NEURON, c.dtype, {4, 6});
    tensor_param out = tp(QYNET_NEURON, c.dtype, {4, 6});
    in.global_store_mode = c.in_mode;
    out.global_store_mode = c.out_mode;
    // The addresses are put into the records before add() receives them, so the layer's edges
    // start out with them.
    in.global_mem.address = c.in_addr;
    out.global_mem.address = c.out_addr;
    GraphNode* l = add(QYNET_RESHAPE, Named{{"in", in}}, Named{{"out", out}});
    auto obj = bound<Reshape>();
    Context ctx;
    const std::string what = std::string(c.chip) + " " + get_data_type_string(c.dtype);
    // Fatal cases run in the child process of EXPECT_EXIT and skip the capture below, which is for
    // calls that return.
    if (c.status >= 0) {
      EXPECT_EXIT(obj->global_layer_proc_with_param(&ctx, l->id),
                  ::testing::ExitedWithCode(c.status), c.pattern)
          << what;
      continue;
    }
    // Raises the log level so that the messages to be matched are written at all; it is set back
    // to 0 after the call so that later cases and tests are not affected.
    qylog::set_v(4);
    ::testing::internal::CaptureStderr();
    obj->global_layer_proc_with_param(&ctx, l->id);
    // Ends the capture and takes the text, before the level is lowered and the result is checked.
    const std::string log = ::testing::internal::GetCapturedStderr();
    qylog::set_v(0);
    // A partial match, since the log holds more around the expected text, such as line prefixes;
    // the whole log is printed when the match fails.
    EXPECT_TRUE(::testing::internal::RE::PartialMatch(log, ::testing::internal::RE(c.pattern)))
        << what << "\n"
        << log;
  }
}

}  // namespace
}  // namespace qytest
