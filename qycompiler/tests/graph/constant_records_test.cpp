// Constant, shape-reference and size-slice records: built through the
// public builders and the record interface, checked in the graph.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "qycompiler.h"
#include "qycompiler_if.h"
#include "qycompiler_net.h"
#include "qycompiler_net_interface.h"
#include "test_util.h"

namespace {

using namespace qycompiler;

// Adds constants, shape references and slices to a compiler by name, then looks the results up in
// the graph and checks layer kinds, tensor kinds and host data. Each test gets its own compiler on
// a fresh temporary folder. SetUp takes the net from the handle and the graph from the net, and
// TearDown releases only the handle, so both pointers are borrowed and must not be used after it.
// Most tests start from the output name and walk back through its producing layer to the inputs.
class ConstantRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = qytest::make_temp_dir();
    handle_ = create_qycompiler_dir("QY7104X", dir_.c_str());
    net_ = static_cast<Qycompiler*>(handle_)->get_qycompiler_net();
    graph_ = net_->get_net_graph();
  }
  void TearDown() override { delete_qycompiler(handle_); }

  GraphEdge* tensor(const std::string& name) const { return graph_->get_tensor_by_name(name); }
  // An unknown name gives null instead of a crash, so a test can assert on the result before it
  // reads the layer.
  GraphNode* producer(const std::string& name) const {
    GraphEdge* t = tensor(name);
    return t != nullptr ? t->get_src_layer() : nullptr;
  }
  template <typename T>
  static std::vector<T> host_values(const GraphEdge* t) {
    return t->get_param().host_mem.to_vector<T>();
  }

  std::string dir_;
  void* handle_ = nullptr;
  qycompiler_net* net_ = nullptr;
  NetGraph* graph_ = nullptr;
};

TEST_F(ConstantRecordsTest, PublicCoefficientLayerHoldsTheData) {
  const int shape[2] = {2, 3};
  const std::vector<float> data = {1.5f, -2, 3, 4, 5, 6.25f};
  // The builders return false on success. The second call reuses the name "w" and must return
  // true, and the layer count of 1 shows that the refused call left no layer behind.
  ASSERT_FALSE(add_coeff_layer(handle_, "w", shape, data.data(), 2));
  ASSERT_TRUE(add_coeff_layer(handle_, "w", shape, data.data(), 2));
  EXPECT_EQ(graph_->get_basic_graph()->layer_num(), 1);

  GraphNode* layer = producer("w");
  ASSERT_NE(layer, nullptr);
  EXPECT_EQ(layer->get_type(), QYNET_COEFF_LAYER);
  EXPECT_TRUE(layer->get_input_tensors().empty());
  const tensor_param& p = tensor("w")->get_param();
  EXPECT_EQ(p.tensor_type, QYNET_COEFF_NEURON);
  EXPECT_EQ(p.data_type, DTYPE_FP32);
  EXPECT_EQ(p.const_flag, 1);
  EXPECT_EQ(p.dims, 2);
  EXPECT_EQ(p.shape[0], 2);
  EXPECT_EQ(p.shape[1], 3);
  EXPECT_EQ(host_values<float>(tensor("w")), data);
}

// A large weight is held once more by the compiler, not twice: its bytes
// are copied in and the record moves them into the graph.
TEST_F(ConstantRecordsTest, ALargeConstantIsCopiedInOnce) {
  const int rows = 8192, cols = 4096;  // 128 MiB of FP32
  std::vector<float> data(static_cast<size_t>(rows) * cols);
  // Every 1024th element holds its own index. Multiples of 1024 in this range are exact in FP32,
  // so the child can compare element 7168 with 7168.0f without a tolerance.
  for (size_t i = 0; i < data.size(); i += 1024) data[i] = static_cast<float>(i);
  const long size_kib = static_cast<long>(data.size() * sizeof(float) / 1024);
  // The source vector is filled before the measurement starts, so the growth reflects what the
  // builder adds. The lambda reports a failure through its exit code, 2 for the add and 3 for the
  // read back, and the parent sees a failed child as a negative growth.
  const long growth = qytest::peak_growth_kib([&] {
    const int shape[2] = {rows, cols};
    if (qycompiler_net_inf_coeff_layer("big", shape, data.data(), 2, DTYPE_FP32, net_)) _exit(2);
    const GraphEdge* t = tensor("big");
    if (t == nullptr || t->get_param().host_mem.float_data()[1024 * 7] != 7168.0f) _exit(3);
  });
  ASSERT_GE(growth, 0) << "the child could not add the constant";
  // The constant takes 33554432 * 4 / 1024 = 131072 KiB, so the bound is 196608 KiB. One copy fits
  // with room for overhead, while two copies held at once would need 262144 KiB and fail.
  EXPECT_LT(growth, size_kib * 3 / 2) << "peak growth " << growth << " KiB for a constant of "
                                      << size_kib << " KiB";
}

TEST_F(ConstantRecordsTest, Int32DataBecomeAShapeConstant) {
  const int shape[1] = {3};
  const std::vector<int32_t> values = {4, 0, -1};
  // The data type alone selects this form: INT32 values become a shape constant with an input
  // "s_in" and an output "s". Both carry the values, but only the input is flagged constant. The
  // values include 0 and -1, which must come through unchanged.
  ASSERT_FALSE(qycompiler_net_inf_coeff_layer("s", shape, values.data(), 1, DTYPE_INT32, net_));
  GraphNode* layer = producer("s");
  ASSERT_NE(layer, nullptr);
  EXPECT_EQ(layer->get_type(), QYNET_SHAPE_CONST);
  ASSERT_EQ(layer->get_input_tensors().size(), 1u);
  GraphEdge* in = layer->get_input_tensors()[0];
  EXPECT_EQ(in->get_name(), "s_in");
  EXPECT_EQ(in->get_param().tensor_type, QYNET_NEURON_SHAPE);
  EXPECT_EQ(in->get_param().const_flag, 1);
  EXPECT_EQ(tensor("s")->get_param().tensor_type, QYNET_NEURON_SHAPE);
  EXPECT_EQ(tensor("s")->get_param().const_flag, 0);
  EXPECT_EQ(host_values<int32_t>(in), values);
  EXPECT_EQ(host_values<int32_t>(tensor("s")), values);
}

TEST_F(ConstantRecordsTest, ConstDataV2MakesANeuronConstant) {
  const int shape[1] = {2};
  const float data[2] = {7, 8};
  ASSERT_FALSE(qycompiler_net_inf_const_data_layer_v2("k", shape, data, 1, DTYPE_FP32, net_));
  EXPECT_TRUE(qycompiler_net_inf_const_data_layer_v2("k", shape, data, 1, DTYPE_FP32, net_));
  // The layer kind is the same as for a weight; only the tensor kind, QYNET_NEURON_CONST instead
  // of QYNET_COEFF_NEURON, tells the two apart.
  EXPECT_EQ(producer("k")->get_type(), QYNET_COEFF_LAYER);
  EXPECT_EQ(tensor("k")->get_param().tensor_type, QYNET_NEURON_CONST);
  EXPECT_EQ(host_values<float>(tensor("k")), (std::vector<float>{7, 8}));
}

TEST_F(ConstantRecordsTest, ShapeReferenceFoldsOnlyKnownShapes) {
  const int shape[2] = {2, 3};
  const float data[6] = {};
  ASSERT_FALSE(add_coeff_layer(handle_, "w", shape, data, 2));
  qycompiler_net_inf_shape_ref("w", shape, 2, DTYPE_FP32, "w_shape", net_, false);
  GraphNode* folded = producer("w_shape");
  ASSERT_NE(folded, nullptr);
  EXPECT_EQ(folded->get_type(), QYNET_SHAPE_CONST);
  EXPECT_EQ(folded->get_input_tensors()[0]->get_name(), "w_shape_in");
  EXPECT_EQ(host_values<int32_t>(folded->get_input_tensors()[0]), (std::vector<int32_t>{2, 3}));
  EXPECT_EQ(host_values<int32_t>(tensor("w_shape")), (std::vector<int32_t>{2, 3}));
  // The 2 is the number of dimensions of "w", which is the length of the shape tensor; it only
  // happens to equal the first dimension of "w".
  EXPECT_EQ(tensor("w_shape")->get_param().shape[0], 2);  // two values

  // A neuron's shape is known only at run time.
  qycompiler_net_inf_identity("w", "x", net_);
  qycompiler_net_inf_shape_ref("x", shape, 2, DTYPE_FP32, "x_shape", net_, false);
  GraphNode* ref = producer("x_shape");
  ASSERT_NE(ref, nullptr);
  EXPECT_EQ(ref->get_type(), QYNET_SHAPE_REF);
  EXPECT_EQ(ref->get_input_tensors()[0], tensor("x"));

  // The last argument set to true folds the shape passed in, even though "x" is the same neuron
  // that gave a QYNET_SHAPE_REF above.
  qycompiler_net_inf_shape_ref("x", shape, 2, DTYPE_FP32, "x_forced", net_, true);
  EXPECT_EQ(producer("x_forced")->get_type(), QYNET_SHAPE_CONST);
}

TEST_F(ConstantRecordsTest, ConstDataReshapeRecord) {
  const int shape[2] = {2, 2};
  const float data[4] = {1, 2, 3, 4};
  add_const_data_layer(handle_, "c", "c_out", shape, data, 2);
  GraphNode* layer = producer("c_out");
  ASSERT_NE(layer, nullptr);
  EXPECT_EQ(layer->get_type(), QYNET_RESHAPE);
  const reshape_layer_param& r = layer->get_param().layer_param_u.reshape_param;
  // The size field stays 0 although two entries are set, so the rank cannot be read from it; the
  // entry after the last dimension is 0.
  EXPECT_EQ(r.new_shape_size, 0);
  EXPECT_EQ(r.new_shape[0], 2);
  EXPECT_EQ(r.new_shape[1], 2);
  EXPECT_EQ(r.new_shape[2], 0);
  EXPECT_EQ(r.reserved, 0);
  GraphEdge* in = layer->get_input_tensors()[0];
  EXPECT_EQ(in->get_name(), "c");
  EXPECT_EQ(in->get_param().tensor_type, QYNET_NEURON_CONST);
  EXPECT_EQ(host_values<float>(in), (std::vector<float>{1, 2, 3, 4}));
  const tensor_param& out = tensor("c_out")->get_param();
  EXPECT_EQ(out.tensor_type, QYNET_NEURON);
  EXPECT_EQ(out.dims, 2);
  EXPECT_EQ(out.shape[1], 2);
}

TEST_F(ConstantRecordsTest, SizeSliceRecord) {
  // None of the three inputs was added before, so the builder has to accept names that are new to
  // the graph. Mask 5 has bits 0 and 2 set and must arrive unchanged, with the inputs in the order
  // given.
  qycompiler_net_inf_sizeslice({"x", "begin", "size"}, {"y"}, 5u, net_);
  GraphNode* layer = producer("y");
  ASSERT_NE(layer, nullptr);
  EXPECT_EQ(layer->get_type(), QYNET_SLICE);
  EXPECT_EQ(layer->get_param().layer_param_u.slice_param.slice_mask, 5u);
  ASSERT_EQ(layer->get_input_tensors().size(), 3u);
  EXPECT_EQ(layer->get_input_tensors()[1]->get_name(), "begin");
  EXPECT_EQ(layer->get_input_tensors()[2]->get_name(), "size");
}

TEST_F(ConstantRecordsTest, OversizedShapesEndTheProcessBeforeAnyCopy) {
  // All nine dimensions are 1, so the tensor holds a single element and only its rank can be the
  // reason for refusal.
  const int nine[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
  const int32_t values[9] = {};
  // Each call ends its own child process, so the next check still runs. The INT32 form is stopped
  // at its input tensor, hence the name "s9_in" in the message.
  EXPECT_EXIT(qycompiler_net_inf_coeff_layer("s9", nine, values, 9, DTYPE_INT32, net_),
              ::testing::ExitedWithCode(255), "tensor 's9_in' has 9 dims");
  EXPECT_EXIT(qycompiler_net_inf_const_data_layer("c9", "o9", nine, values, 9, DTYPE_FP32, net_),
              ::testing::ExitedWithCode(255), "tensor 'c9' has 9 dims");
  // A null shape with a rank of 2 must be reported as invalid rather than read.
  EXPECT_EXIT(qycompiler_net_inf_shape_ref("n", nullptr, 2, DTYPE_FP32, "n_shape", net_, false),
              ::testing::ExitedWithCode(255), "tensor 'n' has invalid shape");
}

}  // namespace
