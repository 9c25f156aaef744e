// The CPU layer class: names, flags, the GATHER-to-shape-slice rewrite, and
// inference through the host CPU-operator library (bound in child processes,
// since the binding is process-wide).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "backend_test_util.h"
#include "graph/qycompiler_layer.h"
#include "graph/qycompiler_net_graph.h"
#include "graph_test_layer.h"
#include "layers/qycompiler_cpulayer.h"
#include "qycpu_binding.h"
#include "qycpu_params.h"
#include "qyfunc/qytpu_arch_info.h"
#include "qylog.h"
#include "test_util.h"

namespace qytest {
namespace {

// Answers for SHAPE_SLICE layers: counts its inference calls.
class SliceProbe : public qycompiler_layer {
 public:
  // Counts how often inference is handed to the slice layer. Tests compare it with an earlier
  // reading, or with zero where no rewrite may happen.
  int calls = 0;
  bool if_set_to_global_layer(int) override { return true; }
  // Gives the first output the shape {1} whatever the slice parameters say, so the rewrite tests
  // check the parameters on the layer and not the shape that comes out.
  bool tensor_inference(int id) override {
    ++calls;
    const int one = 1;
    net_graph->get_layer_output_edges(id)[0]->set_shape(&one, 1);
    return true;
  }
};

// Takes the tensor by value, so the caller's parameter stays as it was. The length of v has to fit
// the declared shape; nothing here compares the two.
tensor_param with_values(tensor_param p, const std::vector<float>& v) {
  p.host_mem.assign_vector(v);
  return p;
}

tensor_param with_ints(tensor_param p, const std::vector<int32_t>& v) {
  p.host_mem.assign_vector(v);
  return p;
}

// An output whose shape and tensor type inference still has to fill in. The rank of -1 is what
// separates it from a scalar, whose rank is 0.
tensor_param unknown_output() {
  tensor_param p;
  p.dims = -1;
  p.tensor_type = QYNET_TENSOR_UNKNOWN;
  return p;
}

class CpuLayerTest : public ::testing::Test {
 protected:
  // Order matters: the chip is chosen before the graph is built, and the probe is given the graph
  // before it is registered. Some tests call TearDown and SetUp by hand to start again with an
  // empty graph, so this has to work more than once in a process.
  void SetUp() override {
    new TPUInfo("QY7104X");
    net = std::make_unique<NetGraph>();
    g = net->get_basic_graph();
    probe = std::make_shared<SliceProbe>();
    // The probe's tensor_inference reaches its output edges through net_graph, so it must be
    // attached to this test's graph.
    probe->setParam(net.get());
    // The layer table is static and outlives the test. Each SetUp therefore puts in a new probe,
    // tied to the current graph and with its count back at zero.
    qycompiler_layer::qycompiler_layers_[QYNET_SHAPE_SLICE] = probe;
  }
  // Once the graph is gone, g and the node or edge pointers taken from it must not be used until
  // SetUp has run again and the layers have been added anew.
  void TearDown() override { net.reset(); }

  // Adds a CPU layer whose parameter block is any plain record. The block's size comes from T, so
  // the pointer must have the exact record type: a cpu_gather gives a param_size of 4, and a null
  // block gives 0. With a null pointer T cannot be deduced and has to be spelled out, as in
  // cpu<int>.
  template <typename T>
  GraphNode* cpu(int op, const Named& ins, const Named& outs, const T* block) {
    layer_param p(QYNET_CPU);
    p.layer_param_u.cpu_param.op_type = op;
    p.layer_param_u.cpu_param.param = const_cast<T*>(block);
    p.layer_param_u.cpu_param.param_size = block != nullptr ? sizeof(T) : 0;
    return g->add_layer(p, ins, outs);
  }
  // For tests that care about the operator number alone. Repeated calls use the tensor names x and
  // y again in the same graph.
  GraphNode* cpu(int op) {
    return cpu<int>(op, {{"x", neuron({1, 4})}}, {{"y", neuron({1, 4})}}, nullptr);
  }
  GraphEdge* T(const std::string& name) const { return g->get_tensor_by_name(name); }
  std::shared_ptr<qycompiler_layer> object(const GraphNode* l) const {
    return net->get_qycompiler_layer(l->get_id());
  }
  // A shape constant read by `consumer`.
  GraphEdge* shape_const(const std::string& name, std::vector<int> shape, std::vector<int32_t> v,
                         const GraphNode* consumer) {
    // The consumer must already be in the graph, since it is named by its layer id. The constant
    // becomes a further input after those the consumer was created with. An empty shape with one
    // value makes a scalar.
    return net->add_shape_const_layer(name, shape.data(), static_cast<int>(shape.size()),
                                      DTYPE_INT32, v.data(), consumer->get_id());
  }
  std::vector<int> shape_of(const std::string& name) const {
    // A rank of -1 is clamped to 0, so an uninferred tensor and a scalar both give an empty
    // vector. A test that must tell them apart has to look at the rank itself.
    const tensor_param& p = T(name)->get_param();
    return std::vector<int>(p.shape, p.shape + std::max(p.dims, 0));
  }

  // Owns the graph. The g below is a borrowed pointer obtained from it and is valid only as long
  // as it lives.
  std::unique_ptr<NetGraph> net;
  Graph* g = nullptr;
  std::shared_ptr<SliceProbe> probe;
};

TEST_F(CpuLayerTest, RegisteredForEveryChipAsGlobalOnly) {
  GraphNode* l = cpu(CPU_TOPK);
  auto obj = object(l);
  ASSERT_NE(dynamic_cast<qycompiler_cpulayer*>(obj.get()), nullptr);
  EXPECT_EQ(obj->get_layer_name(l->get_id()), "QYNET_CPU");
  EXPECT_FALSE(obj->has_local_layer(l->get_id()));
  EXPECT_TRUE(obj->if_set_to_global_layer(l->get_id()));
  // The node's own name joins the layer kind with the operator name that get_specific_op returns,
  // parentheses included.
  EXPECT_EQ(l->get_name(), "CPU(TOPK)");
  // The any-chip registration serves the other chips too.
  new TPUInfo("QY7102");
  // Built after the chip was switched, so the lookup below runs with the second chip selected and
  // must still yield the CPU layer.
  NetGraph other;
  EXPECT_NE(
      dynamic_cast<qycompiler_cpulayer*>(qycompiler_layer::get_qycompiler_layer(QYNET_CPU).get()),
      nullptr);
}

TEST_F(CpuLayerTest, SpecificOpNamesAndDynamicShapes) {
  struct Case {
    int op;
    const char* name;
    bool dynamic;
  };
  // The numbers are written out, not taken from the enum, so renumbering an operator shows up
  // here. Number 55 lies between named operators and 1000 lies beyond them; both must fall back to
  // UNKNOWN and count as not dynamic.
  const Case cases[] = {
      {0, "(SSD_DETECT_OUT)", true},
      {1, "(ANAKIN_DETECT_OUT)", true},
      {2, "(RPN)", true},
      {9, "(GATHER)", false},
      {10, "(NMS)", true},
      {14, "(WHERE)", true},
      {16, "(ADAPTIVE_MAXPOOL)", false},
      {17, "(TOPK)", false},
      {21, "(WHERE_SQUEEZE_GATHER)", true},
      {22, "(MASKED_SELECT)", true},
      {37, "(DISTRIBUTE_FPN_PROPOSALS_ROI_ALIGN_CONCAT)", false},
      {46, "(ONNX_NMS)", true},
      {50, "(PADDLE_MULTICLASS_NMS)", true},
      {52, "(PADDLE_MATRIX_NMS)", true},
      {54, "(INDEX)", false},
      {55, "(UNKNOWN)", false},
      {56, "(TENSOR_SCATTER_OP)", false},
      {58, "(PADDLE_DENSITY_PRIOR_BOX)", false},
      {59, "(PADDLE_BOX_CODER)", false},
      {1000, "(UNKNOWN)", false},
      {88888, "(DEBUG)", false},
  };
  for (const Case& c : cases) {
    GraphNode* l = cpu(c.op);
    EXPECT_EQ(object(l)->get_specific_op(l->get_id()), c.name) << c.op;
    EXPECT_EQ(object(l)->output_shape_is_dynamic(l->get_id()), c.dynamic) << c.op;
  }
  // Exactly ten kinds have a data-dependent output shape: the nine of the
  // layer's own list and the fused WHERE->SQUEEZE->GATHER, which keeps as
  // many rows as its WHERE finds.
  int dynamic = 0;
  // Adds up the true answers over 0 to 58. The table above has exactly ten dynamic rows in that
  // range, so a total of ten means that no operator left out of the table is dynamic.
  for (int op = 0; op <= 58; ++op) {
    GraphNode* l = cpu(op);
    dynamic += object(l)->output_shape_is_dynamic(l->get_id());
  }
  EXPECT_EQ(dynamic, 10);
}

TEST_F(CpuLayerTest, FatalPaths) {
  layer_param conv_param(QYNET_CONV);
  GraphNode* conv =
      g->add_layer(conv_param, Named{{"a", neuron({1, 4})}}, Named{{"b", neuron({1, 4})}});
  GraphNode* l = cpu(CPU_TOPK);
  // Fetched by layer type and not through a node, which makes it possible to hand this object the
  // id of a layer that is not a CPU layer.
  auto cpu_obj = qycompiler_layer::get_qycompiler_layer(QYNET_CPU);
  const std::string conv_msg =
      "lp->layer_type == QYNET_CPU.*ASSERT info: layer_id:" + std::to_string(conv->get_id()) +
      ", layer type:0 should be QYNET_CPU:76";
  // The death checks run their statement in a child process, so the fixture's graph stays usable
  // for the next check. Code 255 pins an orderly exit, as opposed to death by a signal.
  EXPECT_EXIT(cpu_obj->get_specific_op(conv->get_id()), ::testing::ExitedWithCode(255), conv_msg);
  // The two proc calls take no argument and work on the layer id stored in the object, which is
  // why it is set first. Both messages must then show this id.
  cpu_obj->set_layer_id(l->get_id());
  EXPECT_EXIT(cpu_obj->local_layer_proc(), ::testing::ExitedWithCode(255),
              "layer id " + std::to_string(l->get_id()) +
                  " unkown local layer process!(.|\n)*ASSERT info: none\\.");
  EXPECT_EXIT(cpu_obj->global_layer_proc(), ::testing::ExitedWithCode(255),
              "layer id " + std::to_string(l->get_id()) + " unkown global layer process!");
}

TEST_F(CpuLayerTest, OnnxNmsRecordIsTwoZeroWords) {
  GraphNode* l = cpu(CPU_ONNX_NMS);
  cpu_onnx_nms_param rec;
  // The setter is given just the record, so the stored size follows from its type; the read below
  // reports that size as 8 bytes.
  l->set_cpu_param(rec);
  int size = 0;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(l->cpu_param<cpu_onnx_nms_param>(&size));
  EXPECT_EQ(size, 8);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 8), std::vector<uint8_t>(8, 0));
  // Storing a record of another size makes the typed read fail its size check. The check compares
  // sizes only, so it can tell two record types apart only when their sizes differ.
  l->set_cpu_param(cpu_nms{});
  EXPECT_DEATH(l->cpu_param<cpu_onnx_nms_param>(nullptr),
               "param.layer_param_u.cpu_param.param_size == sizeof\\(T\\)");
}

// GATHER of one element of a shape vector by a constant index: a shape
// slice, decided without the CPU-operator library (none is bound here).
TEST_F(CpuLayerTest, ShapeGatherBecomesShapeSlice) {
  struct Case {
    std::vector<int> index_shape;
    int32_t index;
    int begin;
    int shrink;
  };
  // The input holds four elements, so a negative index has 4 added: -1 becomes 3 and -4 becomes 0.
  // A scalar index removes the axis from the result, which the slice expresses with shrink mask 1.
  // An index of shape {1} keeps the axis, so the mask is 0.
  const Case cases[] = {{{}, 2, 2, 1}, {{1}, 2, 2, 0}, {{}, -1, 3, 1}, {{1}, -4, 0, 0}};
  for (const Case& c : cases) {
    const cpu_gather axis{0};
    GraphNode* l =
        cpu(CPU_GATHER, {{"s", with_ints(tp(QYNET_NEURON_SHAPE, DTYPE_INT32, {4}), {5, 6, 7, 8})}},
            {{"o", unknown_output()}}, &axis);
    // All cases share one graph, so the layer id goes into the name to keep each index constant a
    // tensor of its own.
    GraphEdge* idx = shape_const("i" + std::to_string(l->get_id()), c.index_shape, {c.index}, l);
    // The probe is shared by the cases as well, so only the increase during this case counts.
    const int before = probe->calls;
    ASSERT_TRUE(net->layer_inference(l->get_id())) << c.index;
    // One inference call on the CPU layer must both rewrite it and infer the resulting slice,
    // exactly once. Without the second step the output would still have unknown shape.
    EXPECT_EQ(probe->calls, before + 1);
    ASSERT_TRUE(l->is(QYNET_SHAPE_SLICE));
    // These parameters mean something only for a slice layer, hence the fatal type check just
    // before.
    const stride_slice_layer_param& sp = l->get_param().layer_param_u.stride_slice_param;
    EXPECT_EQ(sp.shape_size, 1);
    EXPECT_EQ(sp.begin_index[0], c.begin);
    EXPECT_EQ(sp.end_index[0], c.begin + 1);
    EXPECT_EQ(sp.stride[0], 1);
    EXPECT_EQ(sp.shrink_axis_mask, c.shrink);
    EXPECT_EQ(sp.begin_mask | sp.end_mask | sp.new_axis_mask | sp.ellipsis_mask, 0);
    // The index now lives in the slice parameters, so its edge must be cut on both sides: the
    // layer keeps only the data input, and the constant is left without a reader.
    ASSERT_EQ(l->get_input_tensors().size(), 1u);
    EXPECT_EQ(l->get_input_tensors()[0]->get_name(), "s");
    EXPECT_TRUE(idx->get_dst_layers().empty());
  }
}

// Layers that do not qualify stay CPU layers; without the library they
// stay uninferred and untouched.
TEST_F(CpuLayerTest, OtherGathersNeedTheLibrary) {
  const cpu_gather axis{0};
  const tensor_param vec = with_ints(tp(QYNET_NEURON_SHAPE, DTYPE_INT32, {4}), {5, 6, 7, 8});
  // An index of two elements picks {5, 6}, which a slice of a single element cannot express.
  GraphNode* two = cpu(CPU_GATHER, {{"s", vec}}, {{"o1", unknown_output()}}, &axis);
  shape_const("i2", {2}, {0, 1}, two);
  // Here the index is a single value and that value is even present, but the tensor does not come
  // from a constant layer, so it must not be folded.
  GraphNode* computed =
      cpu(CPU_GATHER, {{"s", vec}, {"k", with_ints(tp(QYNET_NEURON_SHAPE, DTYPE_INT32, {}), {1})}},
          {{"o2", unknown_output()}}, &axis);
  // The index qualifies, but the data has two dimensions: gathering row 0 would yield {1, 2} and
  // not one element.
  GraphNode* matrix =
      cpu(CPU_GATHER, {{"m", with_ints(tp(QYNET_NEURON_SHAPE, DTYPE_INT32, {2, 2}), {1, 2, 3, 4})}},
          {{"o3", unknown_output()}}, &axis);
  shape_const("i3", {}, {0}, matrix);
  // Valid indices for four elements run from -4 to 3, so 4 is the first one past the end.
  GraphNode* out_of_range = cpu(CPU_GATHER, {{"s", vec}}, {{"o4", unknown_output()}}, &axis);
  shape_const("i4", {}, {4}, out_of_range);
  // A refused inference must leave no trace: same operator, same inputs, and the 4-byte axis
  // record still in place, so that the layer can be inferred later once a library is bound.
  for (GraphNode* l : {two, computed, matrix, out_of_range}) {
    const size_t inputs = l->get_input_tensors().size();
    EXPECT_FALSE(net->layer_inference(l->get_id())) << l->get_name();
    EXPECT_TRUE(l->is(CPU_GATHER));
    EXPECT_EQ(l->get_input_tensors().size(), inputs);
    EXPECT_EQ(l->get_param().layer_param_u.cpu_param.param_size, 4);
  }
  EXPECT_EQ(probe->calls, 0);
}

TEST_F(CpuLayerTest, CoefficientInputWithoutLibraryIsLeftAlone) {
  GraphNode* l = cpu<int>(CPU_USER, {{"x", neuron({1, 4})}, {"w", coeff({4}, {1, 2, 3, 4})}},
                          {{"y", unknown_output()}}, nullptr);
  // An unchanged layer count shows that no conversion layer was inserted for the coefficient input
  // w before inference gave up.
  const int layers = g->layer_num();
  EXPECT_FALSE(net->layer_inference(l->get_id()));
  EXPECT_EQ(g->layer_num(), layers);
  EXPECT_EQ(l->get_input_tensors()[1]->get_name(), "w");
}

// ---- with the library (child processes)

// Runs numpy on the named float inputs; returns the named outputs.
std::map<std::string, std::vector<float>> numpy(const std::map<std::string, std::vector<float>>& in,
                                                const std::string& body,
                                                const std::vector<std::string>& outs) {
  // Every call gets its own directory. The script opens files by bare name, so it has to run with
  // that directory as its working directory.
  const std::string dir = make_temp_dir();
  std::string script = "import numpy as np\n";
  for (const auto& kv : in) {
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before Python starts. Each value takes 4 bytes, matching np.float32 on the reading side.
    std::ofstream(dir + "/" + kv.first + ".bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(kv.second.data()), kv.second.size() * 4);
    // The map key serves as both file name and Python variable, so it must be a valid identifier.
    script += kv.first + " = np.fromfile('" + kv.first + ".bin', dtype=np.float32)\n";
  }
  // The body has to end in a newline, because the lines that save the outputs are appended
  // directly to it.
  script += body;
  // Outputs always come back as float32, integer results such as indices included. Callers convert
  // their own integers to float before comparing, which is exact for the small values used here.
  for (const auto& o : outs) script += o + ".astype(np.float32).tofile('" + o + ".out')\n";
  EXPECT_EQ(run_python(dir, script), 0);
  std::map<std::string, std::vector<float>> result;
  for (const auto& o : outs) result[o] = read_binary<float>(dir + "/" + o + ".out");
  return result;
}

// Repeatable test data with a scrambled order and repeated values. With n=10, scale 1 and modulus
// 4 it gives 0, 3, 2, 1, 0, 3, 2, 1, 0, 3. The scales in use are powers of two, so the values are
// exact in float.
std::vector<float> ramp(int n, float scale, int modulus) {
  std::vector<float> v(n);
  for (int i = 0; i < n; ++i) v[i] = static_cast<float>((i * 7) % modulus) * scale;
  return v;
}

TEST_F(CpuLayerTest, BindingFindsTheLibraryOnTheSearchPath) {
  // The second call passes null for all four results, which must be accepted: a caller may ask for
  // only the entry points it wants.
  QY_CHILD_DIES(true, 0, "Load libqycpu.so", {
    qylog::set_v(3);
    qycpu_setup();
    void *process = nullptr, *handle = nullptr, *reshape = nullptr, *dtype = nullptr;
    get_cpulayer_handler(&process, &handle, &reshape, &dtype);
    get_cpulayer_handler(nullptr, nullptr, nullptr, nullptr);
    exit(process && handle && reshape && dtype && get_cpulayer_uninit() ? 0 : 1);
  });
  // Both pointers start out non-null, so finding them null afterwards proves that the call cleared
  // them and did not merely leave them alone.
  QY_CHILD_DIES(false, 0, "No cpu op lib found!", {
    qylog::set_v(3);
    qycpu_setup();
    void* process = &process;
    void* handle = &handle;
    get_cpulayer_handler(&process, &handle, nullptr, nullptr);
    exit(process == nullptr && handle == nullptr ? 0 : 1);
  });
  // Entry points the program already has are used as they are.
  QY_CHILD_DIES(false, 0, "cpu.so already exist, don't dlopen", {
    qylog::set_v(3);
    const std::string path = stub_lib_dir() + "/libqycpu.so";
    if (dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL) == nullptr) exit(2);
    qycpu_setup();
    void* process = nullptr;
    get_cpulayer_handler(&process, nullptr, nullptr, nullptr);
    exit(process == dlsym(RTLD_DEFAULT, "qycpu_process") ? 0 : 1);
  });
}

// Indices 3 and -4 on the last axis of a 3x4 input pick the last and the first column, giving
// shape {3, 2}. Row 0 is 0, 3.5, 1.5, 5, so its result is {5, 0}. The layer has to remain a CPU
// gather, with its values computed during inference.
TEST_F(CpuLayerTest, GatherOfValuesThroughTheLibrary) {
  QY_REQUIRE_NUMPY();
  QY_IN_CHILD(true, {
    qycpu_setup();
    const std::vector<float> x = ramp(12, 0.5f, 11);
    const cpu_gather axis{-1};
    GraphNode* l = cpu(CPU_GATHER,
                       {{"x", with_values(neuron({3, 4}), x)},
                        {"i", with_ints(tp(QYNET_NEURON, DTYPE_INT32, {2}), {3, -4})}},
                       {{"y", unknown_output()}}, &axis);
    ASSERT_TRUE(net->layer_inference(l->get_id()));
    EXPECT_TRUE(l->is(CPU_GATHER));
    EXPECT_EQ(shape_of("y"), (std::vector<int>{3, 2}));
    EXPECT_EQ(T("y")->get_data_type(), DTYPE_FP32);
    EXPECT_EQ(T("y")->get_type(), QYNET_NEURON);
    auto want = numpy({{"x", x}}, "y = np.take(x.reshape(3, 4), [3, -4], axis=-1)\n", {"y"});
    EXPECT_EQ(T("y")->get_param().host_mem.to_vector<float>(), want["y"]);
  });
}

// The rounding and floor-division operators that layer deployment moves to
// the host, computed by the library and checked against numpy.
TEST_F(CpuLayerTest, UnaryAndFloorDivisionThroughTheLibrary) {
  QY_REQUIRE_NUMPY();
  QY_IN_CHILD(true, {
    qycpu_setup();
    const std::vector<float> x = {-2.5f, -1.5f, -0.5f, 0.5f, 1.5f, 2.5f, -7.25f, 7.75f};
    const std::vector<float> d = {3.0f, -3.0f};
    struct Case {
      int op;
      int code;
      // The rounding case is spelled out because np.round sends halves to the even neighbour. The
      // operator is expected to move them away from zero: 2.5 becomes 3 and -0.5 becomes -1.
      const char* expr;
    };
    const Case cases[] = {
        {CPU_UNARY, CPU_UNARY_CEIL, "np.ceil(x)"},
        {CPU_UNARY, CPU_UNARY_FLOOR, "np.floor(x)"},
        {CPU_UNARY, CPU_UNARY_ROUND, "np.sign(x) * np.floor(np.abs(x) + 0.5)"},
        {CPU_BINARY, CPU_BINARY_FLOOR_MOD, "np.mod(x.reshape(4, 2), d)"},
        {CPU_BINARY, CPU_BINARY_FLOOR_DIV, "np.floor_divide(x.reshape(4, 2), d)"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.expr);
      // Each case reuses the names x, d and y, so it needs a fresh graph; otherwise it would meet
      // the tensors of the case before.
      TearDown();
      SetUp();
      GraphNode* l;
      const cpu_unary_param_t u{c.code};
      const cpu_binary_param_t b{c.code, DTYPE_FP32};
      if (c.op == CPU_UNARY) {
        l = cpu(c.op, {{"x", with_values(neuron({4, 2}), x)}}, {{"y", unknown_output()}}, &u);
      } else {
        // The divisor {3, -3} is broadcast over the rows, so column 0 is divided by 3 and column 1
        // by -3. This covers both signs on both sides: -2.5 by 3 gives quotient -1 and remainder
        // 0.5, while -1.5 by -3 gives 0 and -1.5.
        l = cpu(c.op, {{"x", with_values(neuron({4, 2}), x)}, {"d", with_values(neuron({2}), d)}},
                {{"y", unknown_output()}}, &b);
      }
      ASSERT_TRUE(net->layer_inference(l->get_id()));
      EXPECT_EQ(shape_of("y"), (std::vector<int>{4, 2}));
      EXPECT_EQ(T("y")->get_data_type(), DTYPE_FP32);
      auto want = numpy({{"x", x}, {"d", d}}, std::string("y = ") + c.expr + "\n", {"y"});
      // The comparison is exact. Negative zero, as in the ceiling of -0.5, still compares equal to
      // zero.
      EXPECT_EQ(T("y")->get_param().host_mem.to_vector<float>(), want["y"]);
    }
    // Integers floor toward minus infinity; INT32_MIN / -1 wraps (numpy's
    // int32 result) instead of trapping.
    const int32_t lo = INT32_MIN;
    const std::vector<int32_t> xi = {lo, lo, -7, 7, 7, -7, 0, 5}, di = {-1, 2};
    const struct {
      int code;
      // Values are in row order, with column 0 divided by -1 and column 1 by 2. For -7 and 2 the
      // quotient is floored to -4, not cut to -3, and the remainder is -7 + 8 = 1, so it takes the
      // sign of the divisor.
      std::vector<int32_t> want;
    } ints[] = {{CPU_BINARY_FLOOR_DIV, {lo, lo / 2, 7, 3, -7, -4, 0, 2}},
                {CPU_BINARY_FLOOR_MOD, {0, 0, 0, 1, 0, 1, 0, 1}}};
    for (const auto& c : ints) {
      SCOPED_TRACE(c.code);
      TearDown();
      SetUp();
      // The record carries the element type next to the operation code, and it has to agree with
      // the integer tensors below.
      const cpu_binary_param_t b{c.code, DTYPE_INT32};
      GraphNode* l = cpu(CPU_BINARY,
                         {{"x", with_ints(tp(QYNET_NEURON, DTYPE_INT32, {4, 2}), xi)},
                          {"d", with_ints(tp(QYNET_NEURON, DTYPE_INT32, {2}), di)}},
                         {{"y", unknown_output()}}, &b);
      ASSERT_TRUE(net->layer_inference(l->get_id()));
      EXPECT_EQ(T("y")->get_param().host_mem.to_vector<int32_t>(), c.want);
    }
  });
}

// Embedding bags of every mode, with an empty bag, against torch's own
// embedding_bag.
TEST_F(CpuLayerTest, EmbeddingBagThroughTheLibrary) {
  // Checked before the child is started, because the script imports torch there and would fail,
  // not skip.
  if (!python_has_module("torch")) GTEST_SKIP() << "the test Python lacks torch";
  QY_IN_CHILD(true, {
    qycpu_setup();
    const std::vector<float> table = ramp(18, 0.25f, 13);
    const std::vector<int32_t> index = {1, 2, 4, 5, 4, 3, 0, 2};
    const std::vector<int32_t> offsets = {0, 3, 3, 6};
    std::vector<std::vector<float>> got;
    std::string body;  // torch's bags of every mode, in one Python run
    for (int mode = 0; mode < 3; ++mode) {
      SCOPED_TRACE(mode);
      TearDown();
      SetUp();
      // The block holds the table's rows and columns and then the mode, where 0, 1 and 2 stand for
      // sum, mean and max in the order of the Python list below.
      const cpu_embedding_bag_param_t block{{6, 3, mode}};
      // Each offset starts a bag that ends at the next offset, and the last one runs to the end of
      // the indices. Offsets 0, 3, 3, 6 give the bags {1, 2, 4}, {}, {5, 4, 3} and {0, 2}, hence
      // four output rows of three columns.
      GraphNode* l = cpu(CPU_EMBEDDING_BAG,
                         {{"t", with_values(neuron({6, 3}), table)},
                          {"i", with_ints(tp(QYNET_NEURON, DTYPE_INT32, {8}), index)},
                          {"o", with_ints(tp(QYNET_NEURON, DTYPE_INT32, {4}), offsets)}},
                         {{"y", unknown_output()}}, &block);
      ASSERT_TRUE(net->layer_inference(l->get_id()));
      EXPECT_EQ(shape_of("y"), (std::vector<int>{4, 3}));
      EXPECT_EQ(T("y")->get_data_type(), DTYPE_FP32);
      // Kept until after the loop, since the next SetUp throws this graph away and torch is run
      // only once for all three modes.
      got.push_back(T("y")->get_param().host_mem.to_vector<float>());
      const std::string m = std::to_string(mode);
      body += "y" + m +
              " = torch.nn.functional.embedding_bag(\n"
              "    torch.from_numpy(i.astype(np.int64)), torch.from_numpy(t.reshape(6, 3)),\n"
              "    torch.from_numpy(o.astype(np.int64)),\n"
              "    mode=['sum', 'mean', 'max'][" +
              m + "]).numpy()\n";
    }
    auto want = numpy({{"t", table},
                       {"i", std::vector<float>(index.begin(), index.end())},
                       {"o", std::vector<float>(offsets.begin(), offsets.end())}},
                      "import torch\n" + body, {"y0", "y1", "y2"});
    for (int mode = 0; mode < 3; ++mode) {
      SCOPED_TRACE(mode);
      EXPECT_EQ(got[mode], want["y" + std::to_string(mode)]);
    }
  });
}

// A constant k is moved into the layer's record, its edge is dropped and its output disabled. Row
// 0 is 0, 3, 2, 1, 0 and gives 3, 2, 1 at 1, 2, 3. Row 1 is 3, 2, 1, 0, 3 and gives 3, 3, 2 at 0,
// 4, 1: of equal values the lower index comes first, which is why the numpy sort must be stable.
TEST_F(CpuLayerTest, TopkFoldsConstantK) {
  QY_REQUIRE_NUMPY();
  QY_IN_CHILD(true, {
    qycpu_setup();
    const std::vector<float> x = ramp(10, 1.0f, 4);  // ties between equal values
    cpu_topk_param rec;
    rec.dim = -1;
    rec.descending = 1;
    GraphNode* l = cpu(CPU_TOPK, {{"x", with_values(neuron({2, 5}), x)}},
                       {{"v", unknown_output()}, {"ix", unknown_output()}}, &rec);
    GraphEdge* k = shape_const("k", {}, {3}, l);
    ASSERT_TRUE(net->layer_inference(l->get_id()));
    EXPECT_EQ(l->get_input_tensors().size(), 1u);
    EXPECT_TRUE(k->get_dst_layers().empty());
    EXPECT_TRUE(g->is_disabled_output("k"));
    EXPECT_EQ(l->cpu_param<cpu_topk_param>(nullptr)->k, 3);
    EXPECT_EQ(shape_of("v"), (std::vector<int>{2, 3}));
    EXPECT_EQ(shape_of("ix"), (std::vector<int>{2, 3}));
    EXPECT_EQ(T("ix")->get_data_type(), DTYPE_INT32);
    auto want = numpy({{"x", x}},
                      "a = x.reshape(2, 5)\n"
                      "ix = np.argsort(-a, axis=-1, kind='stable')[:, :3]\n"
                      "v = np.take_along_axis(a, ix, axis=-1)\n",
                      {"v", "ix"});
    EXPECT_EQ(T("v")->get_param().host_mem.to_vector<float>(), want["v"]);
    std::vector<int32_t> got_ix = T("ix")->get_param().host_mem.to_vector<int32_t>();
    EXPECT_EQ(std::vector<float>(got_ix.begin(), got_ix.end()), want["ix"]);
  });
}

// When k is produced by another layer its value is unknown at this point, so it stays an input and
// the output rank stays -1, although the index type is already set. For RPN the declared shape {1,
// 5} is kept while the declared INT8 type is replaced by FP32.
TEST_F(CpuLayerTest, ComputedKAndRpnKeepTheirShapes) {
  QY_IN_CHILD(true, {
    qycpu_setup();
    cpu_topk_param rec;
    rec.dim = 1;
    layer_param active(QYNET_ACTIVE);
    g->add_layer(active, Named{{"a", neuron({1})}},
                 Named{{"kk", tp(QYNET_NEURON, DTYPE_INT32, {1})}});
    GraphNode* l =
        cpu(CPU_TOPK, {{"x", neuron({2, 5})}, {"kk", tp(QYNET_NEURON, DTYPE_INT32, {1})}},
            {{"v", unknown_output()}, {"ix", unknown_output()}}, &rec);
    ASSERT_TRUE(net->layer_inference(l->get_id()));
    EXPECT_EQ(l->get_input_tensors().size(), 2u);
    EXPECT_EQ(T("v")->get_shape_size(), -1);  // not asked of the library
    EXPECT_EQ(T("ix")->get_data_type(), DTYPE_INT32);

    const int32_t rpn_block[19] = {};
    GraphNode* rpn = cpu(CPU_RPN, {{"scores", neuron({1, 4})}},
                         {{"rois", tp(QYNET_NEURON, DTYPE_INT8, {1, 5})}}, &rpn_block);
    ASSERT_TRUE(net->layer_inference(rpn->get_id()));
    EXPECT_EQ(shape_of("rois"), (std::vector<int>{1, 5}));
    EXPECT_EQ(T("rois")->get_data_type(), DTYPE_FP32);
  });
}

// The two constant sizes go into the first two of the record's three slots and the third stays 0.
// Cells may overlap: 5 rows into 2 gives [0, 3) and [2, 5), and 7 columns into 3 gives [0, 3), [2,
// 5) and [4, 7). The reference averages in double precision, so the results are compared with a
// float tolerance and not exactly.
TEST_F(CpuLayerTest, AdaptivePoolingFoldsOutputSizes) {
  QY_REQUIRE_NUMPY();
  QY_IN_CHILD(true, {
    qycpu_setup();
    const std::vector<float> x = ramp(2 * 5 * 7, 0.25f, 13);
    const cpu_adaptive_pool_param_t none = {};
    GraphNode* l = cpu(CPU_ADAPTIVE_AVGPOOL, {{"x", with_values(neuron({1, 2, 5, 7}), x)}},
                       {{"y", unknown_output()}}, &none);
    shape_const("size", {2}, {2, 3}, l);
    ASSERT_TRUE(net->layer_inference(l->get_id()));
    int size = 0;
    const cpu_adaptive_pool_param_t* rec = l->cpu_param<cpu_adaptive_pool_param_t>(&size);
    EXPECT_EQ(size, 12);
    EXPECT_EQ(std::vector<int>(rec->output_size, rec->output_size + 3),
              (std::vector<int>{2, 3, 0}));
    EXPECT_EQ(l->get_input_tensors().size(), 1u);
    EXPECT_TRUE(g->is_disabled_output("size"));
    EXPECT_EQ(shape_of("y"), (std::vector<int>{1, 2, 2, 3}));
    // Cell i of an axis covers [floor(i*n/m), ceil((i+1)*n/m)).
    auto want =
        numpy({{"x", x}},
              "a = x.reshape(1, 2, 5, 7)\n"
              "y = np.zeros((1, 2, 2, 3))\n"
              "for i in range(2):\n"
              "  for j in range(3):\n"
              "    h0, h1 = (i*5)//2, -((-(i+1)*5)//2)\n"
              "    w0, w1 = (j*7)//3, -((-(j+1)*7)//3)\n"
              "    y[:, :, i, j] = a[:, :, h0:h1, w0:w1].astype(np.float64).mean(axis=(2, 3))\n",
              {"y"});
    std::vector<float> got = T("y")->get_param().host_mem.to_vector<float>();
    ASSERT_EQ(got.size(), want["y"].size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_FLOAT_EQ(got[i], want["y"][i]) << i;
  });
  // A size constant with three values where two are expected must end the process, not be cut
  // short or read as something else.
  QY_CHILD_DIES(true, 255,
                "\\(shape_tensor->get_elem_num\\(\\)\\) == \\(out_shape_num\\)(.|\n)*ASSERT info: "
                "shape_tensor->get_elem_num\\(\\)=3 vs out_shape_num=2",
                {
                  qycpu_setup();
                  const cpu_adaptive_pool_param_t none = {};
                  GraphNode* l = cpu(CPU_ADAPTIVE_MAXPOOL, {{"x", neuron({1, 2, 5, 7})}},
                                     {{"y", unknown_output()}}, &none);
                  shape_const("size", {3}, {2, 3, 4}, l);
                  net->layer_inference(l->get_id());
                });
}

// Unlike the case without a library, the layer's input is replaced by a neuron named after the
// coefficient with @c2n added, and an inserted COEFF2NEURON layer produces it.
TEST_F(CpuLayerTest, CoefficientInputGetsANeuronCopy) {
  QY_IN_CHILD(true, {
    qycpu_setup();
    GraphNode* l =
        cpu<int>(CPU_DEBUG, {{"w", coeff({4}, {1, 2, 3, 4})}}, {{"y", unknown_output()}}, nullptr);
    ASSERT_TRUE(net->layer_inference(l->get_id()));
    GraphEdge* in = l->get_input_tensors()[0];
    EXPECT_EQ(in->get_name(), "w@c2n");
    ASSERT_NE(in->get_src_layer(), nullptr);
    EXPECT_TRUE(in->get_src_layer()->is(QYNET_COEFF2NEURON));
    EXPECT_EQ(shape_of("y"), (std::vector<int>{4}));
  });
}

// A table read by host gathers (an embedding, shared by an encoder and a
// decoder) is held once: the neuron the gathers read shares the
// coefficient's values instead of copying them, and a later rewrite of the
// coefficient leaves the neuron's values as they were.
TEST_F(CpuLayerTest, ALargeTableReadByHostGathersIsHeldOnce) {
  QY_IN_CHILD(true, {
    qycpu_setup();
    const int rows = 16384, cols = 1024;  // 64 MiB of FP32
    const cpu_gather axis{0};
    GraphNode* l = cpu(CPU_GATHER,
                       {{"w", coeff({rows, cols})}, {"i", tp(QYNET_NEURON, DTYPE_INT32, {1, 8})}},
                       {{"y", unknown_output()}}, &axis);
    GraphNode* other =
        cpu(CPU_GATHER, {{"w", coeff({rows, cols})}, {"j", tp(QYNET_NEURON, DTYPE_INT32, {2})}},
            {{"z", unknown_output()}}, &axis);
    ASSERT_EQ(T("w")->get_dst_layers().size(), 2u);
    HostMem& table = T("w")->param.host_mem;
    table.alloc(static_cast<int64_t>(rows) * cols, DTYPE_FP32);
    for (int64_t k = 0; k < static_cast<int64_t>(rows) * cols; ++k) {
      // 4099 is not a multiple of the row length, so neighbouring rows differ and a wrong offset
      // is noticed. The probed element is 5 * 1024 + 7 = 5127, which holds 5127 - 4099 = 1028.
      table.float_data()[k] = static_cast<float>(k % 4099);
    }
    const int64_t at = 5 * cols + 7;
    const float want = static_cast<float>(at % 4099);
    const long size_kib = static_cast<long>(rows) * cols * 4 / 1024;
    const long growth = peak_growth_kib([&] {
      // The table takes 65536 KiB and the limit is a quarter of that, so even one full copy would
      // exceed it. A failure here leaves through _exit and shows up as negative growth. Both
      // inferences are repeated after the measurement, because the checks that follow need their
      // results in this process's graph.
      if (!net->layer_inference(l->get_id()) || !net->layer_inference(other->get_id())) _exit(2);
      const GraphEdge* in = l->get_input_tensors()[0];
      // Both gathers must read the very same edge, not two neurons with equal contents. The size
      // and one sampled value confirm that the shared neuron really exposes the table.
      if (in->get_name() != "w@c2n" || other->get_input_tensors()[0] != in ||
          in->get_param().host_mem.mem_size() != table.mem_size() ||
          in->get_param().host_mem.float_data()[at] != want)
        _exit(3);
    });
    ASSERT_GE(growth, 0) << "the child could not infer the gather";
    EXPECT_LT(growth, size_kib / 4)
        << "peak growth " << growth << " KiB for a table of " << size_kib << " KiB";

    ASSERT_TRUE(net->layer_inference(l->get_id()));
    ASSERT_TRUE(net->layer_inference(other->get_id()));
    EXPECT_EQ(shape_of("y"), (std::vector<int>{1, 8, cols}));
    EXPECT_EQ(shape_of("z"), (std::vector<int>{2, cols}));
    const HostMem& seen = T("w@c2n")->get_param().host_mem;
    ASSERT_EQ(seen.mem_size(), table.mem_size());
    EXPECT_EQ(seen.float_data()[at], want);
    // The coefficient rewritten through its holder, as a conversion does.
    table.alloc(static_cast<int64_t>(rows) * cols, DTYPE_FP32);
    table.float_data()[at] = -1.0f;
    EXPECT_EQ(seen.float_data()[at], want);
    EXPECT_EQ(T("w")->get_param().host_mem.float_data()[at], -1.0f);
  });
}

}  // namespace
}  // namespace qytest
