// Tensor lists and the generic builders of the record interface, checked in
// the graph they fill.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "qycompiler.h"
#include "qycompiler_context.h"
#include "qycompiler_if.h"
#include "qycompiler_if_internal.h"
#include "qycompiler_net.h"
#include "qycompiler_net_config.h"
#include "qycompiler_net_interface.h"
#include "qylog.h"
#include "test_util.h"

namespace {

using namespace qycompiler;

// Gives each test a compiler of its own, writing to a fresh temporary directory. Layers are added
// through net_ and looked up through graph_. Both pointers come from handle_, and TearDown()
// deletes handle_ alone, so neither may be used after it.
class RecordInsertionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = qytest::make_temp_dir();
    handle_ = create_qycompiler_dir("QY7104X", dir_.c_str());
    net_ = static_cast<Qycompiler*>(handle_)->get_qycompiler_net();
    graph_ = net_->get_net_graph();
  }
  void TearDown() override { delete_qycompiler(handle_); }

  // Returns null for a name the graph does not hold, so a test can stop at ASSERT_NE instead of
  // crashing on a missing edge.
  GraphNode* producer(const std::string& tensor) const {
    GraphEdge* t = graph_->get_tensor_by_name(tensor);
    return t != nullptr ? t->get_src_layer() : nullptr;
  }

  std::string dir_;
  void* handle_ = nullptr;
  qycompiler_net* net_ = nullptr;
  NetGraph* graph_ = nullptr;
};

// An unknown entry must carry all three marks at once. The -1 matters: a fresh tensor_param has
// both unknown types too, but 4 dims.
bool is_unknown(const tensor_param& p) {
  return p.tensor_type == QYNET_TENSOR_UNKNOWN && p.data_type == DTYPE_UNKNOWN && p.dims == -1;
}

// One unknown argument among dims, data type and fc flag is enough to make the whole entry
// unknown, even where the others are valid: {2, 3, 5} with DTYPE_UNKNOWN loses its shape and reads
// dims -1.
TEST(NeuronEntries, CArrayFormTable) {
  const int shape[3] = {2, 3, 5};
  struct Case {
    const char* what;
    const int* shape;
    int dims;
    DATA_TYPE_T dtype;
    int fc_flag;
    // When true, is_unknown() decides the case, and kind and expect_dims are not compared.
    bool unknown;
    TENSOR_TYPE_T kind;
    int expect_dims;
  };
  const Case cases[] = {
      {"unknown dims", shape, -1, DTYPE_FP32, 0, true, QYNET_TENSOR_UNKNOWN, -1},
      {"unknown dtype", shape, 3, DTYPE_UNKNOWN, 0, true, QYNET_TENSOR_UNKNOWN, -1},
      {"unknown fc flag", shape, 3, DTYPE_FP32, -1, true, QYNET_TENSOR_UNKNOWN, -1},
      {"scalar", nullptr, 0, DTYPE_INT8, 0, false, QYNET_NEURON, 0},
      {"neuron", shape, 3, DTYPE_FP16, 0, false, QYNET_NEURON, 3},
      {"fc neuron", shape, 2, DTYPE_FP32, 1, false, QYNET_NEURON_FC, 2},
  };
  for (const Case& c : cases) {
    // A new list for each case keeps the entry under test at index 0.
    tensor_list_t list;
    insert_neuron_tensor_c(list, "t", c.shape, c.dims, c.dtype, c.fc_flag);
    ASSERT_EQ(list.size(), 1u) << c.what;
    const tensor_param& p = list[0].second;
    EXPECT_EQ(list[0].first, "t");
    if (c.unknown) {
      EXPECT_TRUE(is_unknown(p)) << c.what;
      continue;
    }
    EXPECT_EQ(p.tensor_type, c.kind) << c.what;
    EXPECT_EQ(p.data_type, c.dtype) << c.what;
    EXPECT_EQ(p.dims, c.expect_dims) << c.what;
    EXPECT_EQ(p.const_flag, 0) << c.what;
    // Entries past dims must read 1 and not what the caller's array holds there. For "fc neuron"
    // dims is 2, so the entry reads 2, 3, 1, 1 and so on, although shape[2] is 5.
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(p.shape[i], i < c.expect_dims ? shape[i] : 1) << c.what << " entry " << i;
    }
  }
}

// Eight dims are accepted and nine are fatal, in the vector form and the C array form alike. A
// failed assertion ends the process with status 255, so the failing calls run in children.
TEST(NeuronEntries, RankLimitIsEightDims) {
  tensor_list_t list;
  insert_neuron_tensor(list, std::vector<int>(8, 2), "eight", DTYPE_FP32, 0);
  EXPECT_EQ(list[0].second.dims, 8);
  EXPECT_EXIT(insert_neuron_tensor(list, std::vector<int>(9, 2), "nine", DTYPE_FP32, 0),
              ::testing::ExitedWithCode(255),
              "tensor_shape.size\\(\\)>=0 && tensor_shape.size\\(\\)<= MAX_SHAPE_DIMS.*\n.*"
              "ASSERT info: 0 <= tensor_shape dims:9 <= MAX_SHAPE_DIMS:8");
  // Really holds 16 entries, so that the count given below matches the array.
  const int big[16] = {};
  EXPECT_EXIT(insert_neuron_tensor_c(list, "c", big, 16, DTYPE_FP32, 0),
              ::testing::ExitedWithCode(255), "tensor_shape dims:16 <= MAX_SHAPE_DIMS:8");
  // A null shape is refused here because dims is 2; the "scalar" case above passes null with dims
  // 0 and is accepted.
  EXPECT_EXIT(insert_neuron_tensor_c(list, "x", nullptr, 2, DTYPE_FP32, 0),
              ::testing::ExitedWithCode(255),
              "dims==0 \\|\\| shape != nullptr.*\n.*ASSERT info: tensor 'x' has invalid shape");
}

TEST(ConstantEntries, KindsCopiesAndMissingData) {
  const std::vector<int> shape = {2, 3};
  float data[6] = {1, 2, 3, 4, 5, 6};
  // The index is the kind argument of insert_coefficient_tensor and the entry is the tensor type
  // it must give. Kinds 0 and 5 both end as QYNET_COEFF.
  const TENSOR_TYPE_T kinds[] = {QYNET_COEFF,        QYNET_COEFF_NEURON,   QYNET_COEFF_FC,
                                 QYNET_NEURON_CONST, QYNET_COEFF_WINOGRAD, QYNET_COEFF};
  for (int kind = 0; kind < 6; ++kind) {
    tensor_list_t list;
    insert_coefficient_tensor(list, shape, "c", DTYPE_FP32, kind, data);
    const tensor_param& p = list[0].second;
    EXPECT_EQ(p.tensor_type, kinds[kind]) << kind;
    EXPECT_EQ(p.const_flag, 1);
    EXPECT_EQ(p.dims, 2);
    // Six floats make 24 bytes. With no loan outstanding the bytes are copied, so the address
    // differs while the contents agree.
    ASSERT_EQ(p.host_mem.mem_size(), sizeof(data)) << kind;
    EXPECT_NE(p.host_mem.data(), static_cast<void*>(data));
    EXPECT_EQ(memcmp(p.host_mem.data(), data, sizeof(data)), 0);
  }
  tensor_list_t list;
  // Null data is no error: the entry keeps its type and shape but holds no host bytes, unlike
  // insert_shape_tensor, which fills with zeros.
  insert_coeff_tensor(list, shape, "nodata", DTYPE_FP32, nullptr);
  EXPECT_EQ(list[0].second.host_mem.mem_size(), 0u);
  EXPECT_EQ(list[0].second.tensor_type, QYNET_COEFF);
  EXPECT_EXIT(insert_coeff_tensor(list, std::vector<int>(9, 1), "nine", DTYPE_FP32, data),
              ::testing::ExitedWithCode(255), "tensor 'nine' has 9 dims");
  // The message gives the index of the bad dim, 1 here, and not its value, -3.
  EXPECT_EXIT(insert_coeff_tensor(list, {2, -3}, "neg", DTYPE_FP32, data),
              ::testing::ExitedWithCode(255), "constant tensor 'neg' has negative dim 1");
}

// A front end's loan of a coefficient's bytes: held by the entry made from
// exactly those bytes, else given back.
TEST(ConstantEntries, ALentBufferIsHeldByTheEntryOfItsBytesOnly) {
  // Static, so that the release lambda can reach it without a capture; a lambda with a capture
  // would not convert to a plain function pointer. It adds the number its context points to, so a
  // count of 1 also shows that the context came through unchanged.
  static int released = 0;
  auto release = [](void* c) { released += *static_cast<int*>(c); };
  int one = 1;
  float data[6] = {1, 2, 3, 4, 5, 6};
  {
    tensor_list_t list;
    // The loan names an address and a size. The next entry built from exactly those 24 bytes takes
    // the buffer over instead of copying it.
    qy_lend_host_data(data, sizeof(data), release, &one);
    insert_coefficient_tensor(list, {2, 3}, "c", DTYPE_FP32, 2, data);
    EXPECT_EQ(list[0].second.host_mem.data(), static_cast<void*>(data));
    // Taken: the next entry of the same bytes copies them.
    insert_coefficient_tensor(list, {2, 3}, "d", DTYPE_FP32, 2, data);
    EXPECT_NE(list[1].second.host_mem.data(), static_cast<void*>(data));
    // An empty loan replaces whatever loan is outstanding. Nothing is released by it here, because
    // the first entry already holds the buffer and will give it back itself.
    qy_lend_host_data(nullptr, 0, nullptr, nullptr);
    EXPECT_EQ(released, 0);
  }
  // The list is gone, and with it the entry that held the lent bytes: one release, though two
  // entries were made from them.
  EXPECT_EQ(released, 1);
  // Other bytes, another size, an 8-bit constant padded to four batch
  // items (32 bytes where 24 are lent): copied, and the loan given back by
  // the next call.
  struct Case {
    const void* from;
    std::vector<int> shape;
    DATA_TYPE_T dtype;
    int kind;
  };
  float other[6] = {};
  int8_t bytes[32] = {};
  // Each row misses the loan in one way: another address; five floats, 20 bytes where 24 are lent;
  // and batch 3 rounded up to 4, which makes 4 * 8 = 32 bytes.
  const Case cases[] = {{other, {2, 3}, DTYPE_FP32, 2},
                        {data, {5}, DTYPE_FP32, 2},
                        {bytes, {3, 8}, DTYPE_INT8, 3}};
  for (const Case& c : cases) {
    // The counter is shared by all cases, so it starts again at 0 for each.
    released = 0;
    tensor_list_t list;
    qy_lend_host_data(c.from == bytes ? static_cast<const void*>(bytes) : data,
                      c.from == bytes ? 24 : sizeof(data), release, &one);
    insert_coefficient_tensor(list, c.shape, "c", c.dtype, c.kind, c.from);
    EXPECT_NE(list[0].second.host_mem.data(), c.from);
    // A loan that did not match stays outstanding after the insertion; the empty loan that follows
    // is what ends it.
    EXPECT_EQ(released, 0);
    qy_lend_host_data(nullptr, 0, nullptr, nullptr);
    EXPECT_EQ(released, 1);
  }
  // Releasing the loan leaves the caller's array as it was.
  EXPECT_EQ(data[5], 6.0f);
}

TEST(ConstantEntries, EightBitNeuronConstantsUseThe4NLayout) {
  // Twenty elements although {3, 5} has fifteen: the batch is padded to 4 and 4 * 5 bytes are read
  // from the source, so a shorter array would be read past its end.
  std::vector<int8_t> bytes(20);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<int8_t>(i);
  tensor_list_t list;
  insert_neuron_const_tensor(list, {3, 5}, "q", DTYPE_INT8, bytes.data());
  EXPECT_EQ(list[0].second.host_mem.mem_size(), 20u);  // batch 3 rounded up to 4
  EXPECT_EQ(list[0].second.global_store_mode, STORE_MODE_4N);
  EXPECT_EQ(memcmp(list[0].second.host_mem.data(), bytes.data(), 20), 0);

  std::vector<float> floats(15, 0.5f);
  // Floats are not padded: 15 * 4 = 60 bytes, with the store mode of a fresh record.
  insert_neuron_const_tensor(list, {3, 5}, "f", DTYPE_FP32, floats.data());
  EXPECT_EQ(list[1].second.host_mem.mem_size(), 60u);
  EXPECT_EQ(list[1].second.global_store_mode, tensor_param().global_store_mode);

  // An empty batch has no elements rather than a division by zero.
  insert_neuron_const_tensor(list, {0, 5}, "empty", DTYPE_UINT8, bytes.data());
  EXPECT_EQ(list[2].second.host_mem.mem_size(), 0u);
}

// For a name already in the graph the existing tensor wins, and the data and shape passed in are
// ignored. For a new name the arguments are used. An existing tensor of another type is fatal.
TEST_F(RecordInsertionTest, ShapeTensorsAreReusedByName) {
  const int shape[1] = {3};
  const int32_t values[3] = {1, 2, 3};
  ASSERT_FALSE(qycompiler_net_inf_coeff_layer("s", shape, values, 1, DTYPE_INT32, net_));

  tensor_list_t list;
  const int32_t other[2] = {9, 9};
  const int other_shape[1] = {2};
  // Asks for "s" again with two nines. The list entry must still show the three values stored
  // first, in a shape of 3.
  tensor_param* p = insert_shape_tensor(list, "s", other, other_shape, 1, net_, DTYPE_INT32, true);
  ASSERT_EQ(list.size(), 1u);
  // The result points at the graph's own record and not at the copy in the list, so a change made
  // through it reaches the graph.
  EXPECT_EQ(p, &graph_->get_tensor_param(graph_->get_tensor_id_by_name("s")));
  const tensor_param& copy = list[0].second;
  EXPECT_EQ(copy.tensor_type, QYNET_NEURON_SHAPE);
  EXPECT_EQ(copy.shape[0], 3);
  ASSERT_EQ(copy.host_mem.mem_size(), sizeof(values));
  EXPECT_EQ(memcmp(copy.host_mem.data(), values, sizeof(values)), 0);

  // A new name: the given data, zero-filled without data.
  tensor_param* fresh =
      insert_shape_tensor(list, "z", nullptr, other_shape, 1, net_, DTYPE_INT32, false);
  EXPECT_EQ(fresh->tensor_type, QYNET_NEURON_SHAPE);
  EXPECT_EQ(fresh->const_flag, 0);
  // Two int32 elements make 8 bytes, present and zero although no data was given.
  ASSERT_EQ(fresh->host_mem.mem_size(), 8u);
  EXPECT_EQ(fresh->host_mem.int_data()[0], 0);
  EXPECT_EQ(fresh->host_mem.int_data()[1], 0);

  // Puts "x" in the graph as a plain neuron, the output of an identity layer without inputs, so
  // that its name is taken by the wrong type.
  tensor_list_t neurons;
  insert_neuron_tensor(neurons, {1}, "x", DTYPE_FP32, 0);
  layer_param in_param(QYNET_IDENTITY);
  tensor_list_t none;
  net_->net_graph_add_layer(in_param, none, neurons);
  EXPECT_EXIT(insert_shape_tensor(list, "x", values, shape, 1, net_, DTYPE_INT32, true),
              ::testing::ExitedWithCode(255),
              "exist_param->tensor_type == QYNET_NEURON_SHAPE.*\n.*ASSERT info: existed_tensor "
              "type:0 should be QYNET_NEURON_SHAPE:7, name:x");
}

// Asking twice for the same output adds a single layer, so a caller may repeat the request. The
// new layer reads "prob" and makes "prob@out"; "prob" itself stays the output of the identity
// layer.
TEST_F(RecordInsertionTest, OutputLayerIsAddedOncePerTensor) {
  const int shape[1] = {4};
  const float data[4] = {};
  ASSERT_FALSE(qycompiler_net_inf_coeff_layer("w", shape, data, 1, DTYPE_FP32, net_));
  qycompiler_net_inf_identity("w", "prob", net_);
  // Taken after the constant and the identity are in, so the difference below counts output layers
  // alone.
  int before = graph_->get_basic_graph()->layer_num();
  qycompiler_net_inf_output_v2("prob", net_);
  qycompiler_net_inf_output_v2("prob", net_);
  EXPECT_EQ(graph_->get_basic_graph()->layer_num(), before + 1);

  GraphNode* out = producer("prob@out");
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->get_type(), QYNET_OUTPUT);
  ASSERT_EQ(out->get_input_tensors().size(), 1u);
  EXPECT_EQ(out->get_input_tensors()[0], graph_->get_tensor_by_name("prob"));
  GraphNode* identity = producer("prob");
  ASSERT_NE(identity, nullptr);
  EXPECT_EQ(identity->get_type(), QYNET_IDENTITY);
  EXPECT_EQ(identity->get_input_tensors()[0], graph_->get_tensor_by_name("w"));
}

// The type argument overrides the one in the given record, while the rest of the record is kept
// byte for byte. The caller must therefore fill the parameters that belong to the type argument.
TEST_F(RecordInsertionTest, CommonBuilderKeepsTheRecordButTakesTheType) {
  layer_param given(QYNET_CONCAT);
  given.layer_param_u.concat_param.concat_axis = 3;
  given.mul_val = 7;
  qycompiler_net_inf_common(QYNET_SLICE, {"a", "b"}, {"c", "d"}, net_, &given);
  GraphNode* layer = producer("c");
  ASSERT_NE(layer, nullptr);
  EXPECT_EQ(layer->get_type(), QYNET_SLICE);
  // The layer is now a QYNET_SLICE, yet the union still holds what was written through
  // concat_param. Reading it back by that member shows that it was carried over.
  EXPECT_EQ(layer->get_param().layer_param_u.concat_param.concat_axis, 3);
  EXPECT_EQ(layer->get_param().mul_val, 7);
  ASSERT_EQ(layer->get_input_tensors().size(), 2u);
  EXPECT_EQ(layer->get_input_tensors()[0]->get_name(), "a");
  EXPECT_EQ(layer->get_input_tensors()[1]->get_name(), "b");
  ASSERT_EQ(layer->get_output_tensors().size(), 2u);
  EXPECT_EQ(layer->get_output_tensors()[1]->get_name(), "d");
  EXPECT_EQ(producer("d"), layer);

  std::vector<std::string> ins = {"c"};
  std::vector<std::string> outs = {"e"};
  // The form for vectors of names, called without a record. Its input is found by name and linked
  // to the slice's first output.
  qycompiler_net_inf_common<std::string>(QYNET_IDENTITY, ins, outs, net_);
  EXPECT_EQ(producer("e")->get_input_tensors()[0], graph_->get_tensor_by_name("c"));
}

// The flag is state outside the net, read when a layer is added: "b" is built while it is on and
// "c" after it is off.
TEST_F(RecordInsertionTest, LayersTakeTheGraphLanguageFlag) {
  set_layer_qylang_flag(true);
  qycompiler_net_inf_identity("a", "b", net_);
  // Also needed for what follows, since a flag left on would mark the layers of later tests in
  // this process.
  set_layer_qylang_flag(false);
  qycompiler_net_inf_identity("b", "c", net_);
  EXPECT_EQ(producer("b")->get_param().qylang_flag, 1);
  EXPECT_EQ(producer("c")->get_param().qylang_flag, 0);
}

// The first group counts how many elements fit in 32 bits, such as four 8-bit or two 16-bit ones.
// ceiling_func rounds a quotient up: 7 / 4 gives 2, and so does 8 / 4.
TEST(ValueHelpers, WidthsAndArithmetic) {
  EXPECT_EQ(get_data_num_in_32bit(DTYPE_FP32), 1);
  EXPECT_EQ(get_data_num_in_32bit(DTYPE_UINT8), 4);
  EXPECT_EQ(get_data_num_in_32bit(DTYPE_BFP16), 2);
  EXPECT_EQ(get_data_num_in_32bit(DTYPE_INT32), 1);
  EXPECT_EQ(lcm(4, 6), 12);
  EXPECT_EQ(gcd(12, 18), 6);
  EXPECT_EQ(gcd(0, 5), 5);
  EXPECT_EQ(ceiling_func(7, 4), 2);
  EXPECT_EQ(ceiling_func(8, 4), 2);

  const uint8_t src[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  struct {
    DATA_TYPE_T dtype;
    int bytes;  // copied for two elements
  } widths[] = {{DTYPE_INT8, 2}, {DTYPE_FP16, 4}, {DTYPE_UINT16, 4}, {DTYPE_UINT32, 8}};
  for (const auto& w : widths) {
    // Zeroed, and src holds no zero byte, so a copy that runs too far or stops short shows up. Two
    // DTYPE_FP16 elements must give 1, 2, 3, 4 and then four zeros.
    uint8_t dst[8] = {};
    qy_memcpy(dst, src, 2, w.dtype);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(dst[i], i < w.bytes ? src[i] : 0) << w.dtype;
  }

  float out = 0;
  const int8_t i8 = -5;
  qy_prompt_int_to_float(&out, &i8, DTYPE_INT8);
  EXPECT_EQ(out, -5.0f);
  // The largest 16-bit value; read as signed it would come out as -1.
  const uint16_t u16 = 65535;
  qy_prompt_int_to_float(&out, &u16, DTYPE_UINT16);
  EXPECT_EQ(out, 65535.0f);
  const int16_t i16 = -300;
  qy_prompt_int_to_float(&out, &i16, DTYPE_INT16);
  EXPECT_EQ(out, -300.0f);
  const uint16_t half = 0x3c00;
  // The 16-bit integer types convert, but a 16-bit float is fatal even though it has the same
  // width.
  EXPECT_EXIT(qy_prompt_int_to_float(&out, &half, DTYPE_FP16), ::testing::ExitedWithCode(255),
              "FP16 not implemented");
}

TEST(ArrayConversion, CopiesDimsAndNames) {
  const int in[3] = {1, 2, 3};
  const int out[2] = {6, 1};
  // Starts with an old entry, to show that the result replaces the vector's contents instead of
  // being appended.
  std::vector<int> in_shape = {9};
  std::vector<int> out_shape;
  std::string in_name, out_name;
  common_proc_io_info(in_shape, out_shape, in_name, out_name, in, 3, "x", out, 2, "y");
  EXPECT_EQ(in_shape, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(out_shape, (std::vector<int>{6, 1}));
  EXPECT_EQ(in_name, "x");
  EXPECT_EQ(out_name, "y");
  // With dims -1 the null array is not read, and the shape filled before is emptied.
  common_proc_tensor_info(in_shape, in_name, nullptr, -1, "u");
  EXPECT_TRUE(in_shape.empty());
}

// ---- the compiler object

#define CHECK_CHILD(cond)                                           \
  do {                                                              \
    if (!(cond)) {                                                  \
      fprintf(stderr, "check failed at %d: %s\n", __LINE__, #cond); \
      exit(1);                                                      \
    }                                                               \
  } while (0)

// Works in a child because it changes the working directory. Failed checks there end the child
// with status 1, so 7 is reached only when every step held. Two compilers live side by side, each
// with a staging folder of its own, found by the name of its output folder.
TEST(CompilerObject, DefaultOutputDirectoryIsRelative) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string dir = qytest::make_temp_dir();
  EXPECT_EXIT(
      {
        CHECK_CHILD(chdir(dir.c_str()) == 0);
        void* h = create_qycompiler("QY7104X");
        CHECK_CHILD(static_cast<Qycompiler*>(h)->get_out_dir() == "./compilation");
        void* named = create_qycompiler_dir("QY7104X", (dir + "/out").c_str());
        CHECK_CHILD(static_cast<Qycompiler*>(named)->get_out_dir() == dir + "/out");
        // Each writes beside its folder until it ends: "compilation" in the
        // working directory, and the named one.
        struct stat st;
        const char* relative = qycompiler_staged_folder("compilation");
        const char* absolute = qycompiler_staged_folder((dir + "/out").c_str());
        CHECK_CHILD(relative != nullptr && absolute != nullptr);
        CHECK_CHILD(stat((std::string(relative) + "/io_info.dat").c_str(), &st) == 0);
        CHECK_CHILD(stat((std::string(absolute) + "/io_info.dat").c_str(), &st) == 0);
        CHECK_CHILD(std::string(relative).rfind(dir + "/.compilation.qystage-", 0) == 0);
        // The first call for a tensor name wins, whatever the net.
        Context* ctx = static_cast<Qycompiler*>(h)->get_qycompiler_context();
        set_tensor_layer_name(h, "conv1", "data");
        set_tensor_layer_name(h, "conv2", "data");
        set_net_inout_layer_scale(h, "net", "fc", "prob", 0.5f);
        set_net_inout_layer_scale(h, "other_net", "fc2", "prob", 0.25f);
        CHECK_CHILD(ctx->m_tensor_layer_name.at("data") == "conv1");
        CHECK_CHILD(ctx->m_tensor_layer_name.at("prob") == "fc");
        CHECK_CHILD(ctx->m_tensor_scale.at("prob") == 0.5f);
        delete_qycompiler(named);
        delete_qycompiler(h);
        exit(7);
      },
      ::testing::ExitedWithCode(7), "");
  GTEST_FLAG_SET(death_test_style, "fast");
}

// in -> FLATTEN -> out: the least a compile accepts. Its global run issues
// nothing on every chip (an identity that reaches code generation is fatal).
void add_identity_net(void* h) {
  // A kind with a dynamic class: the IR compiles build its record.
  layer_param layer(QYNET_RELU);
  // Both tensors are {1, 4} floats, and the names "in" and "out" are the same on every call.
  tensor_list_t ins, outs;
  insert_neuron_tensor(ins, {1, 4}, "in", DTYPE_FP32, 0);
  insert_neuron_tensor(outs, {1, 4}, "out", DTYPE_FP32, 0);
  qycompiler_net* net = static_cast<Qycompiler*>(h)->get_qycompiler_net();
  // Kept: the built-in rules would otherwise remove the only layer.
  net->get_net_graph()->disable_filter(200, QYNET_IDENTITY, "qy_filter_simple");
  net->net_graph_add_layer(layer, ins, outs);
}

// The options are globals, so the whole sequence runs in one child and leaves the other tests
// alone. Order matters, since each check builds on what the calls before it left. Level 2 sets
// group_method to 4, and the unknown level 3 keeps that 4. USING_GENETIC counts even when its
// value is empty: config 1 then gives 5, and 2 once it is unset. A layer is added again before
// each compile.
TEST(CompilerObject, OptionsAreProcessWide) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        CHECK_CHILD(group_method == 2 && winograd_method == 0 && fixpoint_cmp_margin == 0);
        set_opt_level(2);
        CHECK_CHILD(group_method == 4 && data_split_method == 1 && default_reorder_layer);
        set_opt_level(3);  // unknown: logged, nothing changes
        CHECK_CHILD(group_method == 4 && default_reorder_layer);
        __qycompile_set_net_config(0);
        CHECK_CHILD(group_method == 2 && !use_backslice_optimize && !concat_local_layer_optimize);
        setenv("USING_GENETIC", "", 1);
        __qycompile_set_net_config(1);
        CHECK_CHILD(group_method == 5 && default_reorder_layer);
        unsetenv("USING_GENETIC");
        __qycompile_set_net_config(1);
        CHECK_CHILD(group_method == 2 && !default_reorder_layer && use_backslice_optimize);
        __qycompiler_set_winograd(1);
        CHECK_CHILD(winograd_method == 0);
        __qycompiler_set_winograd(2);
        CHECK_CHILD(winograd_method == 1);
        __qycompiler_set_winograd(0);
        CHECK_CHILD(winograd_method == 1);
        __qycompile_set_fixpoint_cmp_margin(3);
        CHECK_CHILD(fixpoint_cmp_margin == 3);
        // A compile entry with a level sets it first; the no-multistage form
        // leaves it alone. Each compile needs a net with an input and an output.
        setenv("CMODEL_GLOBAL_MEM_SIZE", "0x20000000", 1);
        const std::string dir = qytest::make_temp_dir();
        void* h = create_qycompiler_dir("QY7104X", dir.c_str());
        auto one_layer = [h] { add_identity_net(h); };
        one_layer();
        __qycompile_ir_opt_no_multistage(h, "net", 0);
        CHECK_CHILD(group_method == 2 && use_backslice_optimize);
        one_layer();
        __qycompile_opt(h, "net", 2);
        CHECK_CHILD(group_method == 4);
        one_layer();
        __qycompile_ir_opt(h, "net", 6);
        CHECK_CHILD(group_method == 2 && data_split_method == 1);
        ref_data_map_t none;
        one_layer();
        __compile_with_result_check_opt(h, &none, &none, "net", 0);
        CHECK_CHILD(!use_partial_coeff_reload);
        one_layer();
        __compile_ir_with_result_check_opt(h, &none, &none, "net", 2);
        CHECK_CHILD(group_method == 4);
        delete_qycompiler(h);
        exit(7);
      },
      ::testing::ExitedWithCode(7), "");
  GTEST_FLAG_SET(death_test_style, "fast");
}

TEST(CompilerObject, UnknownLevelIsReported) {
  // The message is logged at a raised verbosity, which the child inherits from here. Status 7
  // shows that an unknown level is reported without ending the process.
  qylog::set_v(2);
  EXPECT_EXIT(
      {
        set_opt_level(3);
        exit(7);
      },
      ::testing::ExitedWithCode(7), "Unknown optimation level 3, use the default.");
  // Puts the verbosity back, so that later tests do not log more than they expect.
  qylog::set_v(0);
}

// References are kept as pointers, so the checks compare addresses and not values, and the three
// floats must outlive the calls that use them.
TEST(CompilerObject, ExplicitReferenceWinsOverRegisteredOne) {
  const std::string dir = qytest::make_temp_dir();
  void* h = create_qycompiler_dir("QY7104X", dir.c_str());
  Qycompiler* qc = static_cast<Qycompiler*>(h);
  const float a = 1, b = 2, c = 3;
  qc->set_ref_data("x", &a);
  qc->set_ref_data("y", &b);
  qc->set_ref_data("y", &c);  // replaces
  // "x" is registered as &a but passed as &b, and the argument wins. "y" is not passed, so its
  // registered pointer fills in: &c, the later of the two.
  Qycompiler::ref_map_t merged = qc->merge_ref_data({{"x", &b}});
  EXPECT_EQ(merged.at("x"), &b);
  EXPECT_EQ(merged.at("y"), &c);
  EXPECT_EQ(merged.size(), 2u);
  delete_qycompiler(h);
}

}  // namespace
