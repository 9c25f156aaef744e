// The tensor-array layers: inference over small arrays (a table of the
// operations' edge cases), the checks that end a compile, and generation on
// the QY7104 and QY7102 recording stand-ins, where scatter and split alias
// slices of their value and gather, concat and CONCAT record the one concat
// call a Python model of the kernel arguments predicts. On the QY7104X reads
// alias the written elements, and a net with an array stops at its dynamic
// subnet with a line naming the array layer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "backend_test_util.h"
#include "checked_compile_child.h"
#include "chips/qy7102/qy7102_global_layer_ctrl.h"
#include "chips/qy7104/qy7104_global_layer_ctrl.h"
#include "optimizer/memory/qycompiler_gmem_alloc.h"
#include "qycompiler_context.h"
#include "qycompiler_if.h"
#include "qycompiler_if_lite.h"
#include "qyfunc/qyfunc.h"
#include "rule_graph_fixture.h"
#include "tensor_array_net.h"

namespace qytest {
namespace {

// A graph of real layer classes on a chosen chip, with builders of the
// tensor-array operations. Flows are named after the operation's output.
struct TaNet : RuleGraphTest {
  // The default chip serves the inference and death tables, whose cases name no chip. Tests that
  // need a kernel call recorded or a slice's address checked pass the QY7104 or QY7102 instead.
  explicit TaNet(const char* chip_name = "QY7104X") : chip(chip_name) {}
  // The tests build a TaNet as a plain local inside TEST bodies, so gtest does not run this hook.
  // Each user calls it by hand before adding a tensor, and every builder below relies on the graph
  // it sets up.
  void SetUp() override {
    new TPUInfo(chip);
    net = std::make_unique<NetGraph>();
    // The graph pointer is borrowed from net, so it must not be used once net is replaced or
    // destroyed.
    g = net->get_basic_graph();
  }

  // The length of the list becomes the element count the layers check: {2} passes as a single size
  // or index, while {2, 2} is refused with elem_num:2.
  GraphEdge* ints(const std::string& name, std::vector<int32_t> v) { return shape_const(name, v); }
  // An array and its first flow "<name>.f".
  GraphNode* array(const std::string& name, int size, DATA_TYPE_T dtype, int dynamic, int clear = 0,
                   int identical = 0, std::vector<int> elem = {}) {
    // The slot count reaches the layer as a one-value constant tensor, not as a parameter. Its
    // name "<name>.n" is also handy as a tensor that is not a flow, which one of the death cases
    // uses.
    ints(name + ".n", {size});
    // The lambda captures by value, so the element shape and the flags are copied into the layer
    // parameters. The output order matters: the array comes first, its flow second.
    return L(QYNET_TENSOR_ARRAY, {name + ".n"}, {name, name + ".f"}, [=](layer_param& p) {
      tensor_array_layer_param& t = p.layer_param_u.tensor_array_param;
      t.dtype = dtype;
      t.elem_dims = static_cast<int>(elem.size());
      for (size_t i = 0; i < elem.size(); ++i) t.elem_shape[i] = elem[i];
      t.clear_after_read = clear;
      t.dynamic_size = dynamic;
      t.elem_identical = identical;
    });
  }
  // Operations taking the flow `flow`; writers return their new flow's name.
  std::string write(const std::string& a, const std::string& flow, int index,
                    const std::string& value) {
    // The output's name comes from the value, so writing "v" gives the flow "v.w" and the index
    // constant "v.w.i". A net therefore needs a differently named value for each write, or the
    // names collide.
    const std::string out = value + ".w";
    ints(out + ".i", {index});
    // The incoming flow is the last input and the new flow is the output. Passing each returned
    // name to the next operation is what puts the operations in order.
    L(QYNET_TA_WRITE, {a, out + ".i", value, flow}, {out});
    return out;
  }
  // A read produces data instead of a flow, so the caller names the output, and later reads can go
  // on using the same flow.
  GraphNode* read(const std::string& a, const std::string& flow, int index,
                  const std::string& out) {
    ints(out + ".i", {index});
    return L(QYNET_TA_READ, {a, out + ".i", flow}, {out});
  }
  std::string scatter(const std::string& a, const std::string& flow, std::vector<int> idx,
                      const std::string& value) {
    const std::string out = value + ".s";
    ints(out + ".i", idx);
    // Slice k of the value goes to slot idx[k]. The inputs follow the write's order, with the
    // index list ahead of the value.
    L(QYNET_TA_SCATTER, {a, out + ".i", value, flow}, {out});
    return out;
  }
  std::string split(const std::string& a, const std::string& flow, const std::string& value,
                    std::vector<int> lengths, const std::string& lengths_name) {
    const std::string out = value + ".p";
    // The caller chooses the lengths' name because split elements are named after it: lengths
    // called "len" give "len:0", "len:1" and so on. Scatter elements take the value's name
    // instead.
    ints(lengths_name, lengths);
    // Here the value comes before the lengths, the reverse of scatter, where the indices come
    // first.
    L(QYNET_TA_SPLIT, {a, value, lengths_name, flow}, {out});
    return out;
  }
  GraphNode* gather(const std::string& a, const std::string& flow, std::vector<int> idx,
                    const std::string& out) {
    ints(out + ".i", idx);
    return L(QYNET_TA_GATHER, {a, out + ".i", flow}, {out});
  }
  // There is no index list: the operation joins all slots in slot order, so each of them must hold
  // an element.
  GraphNode* concat(const std::string& a, const std::string& flow, const std::string& out) {
    return L(QYNET_TA_CONCAT, {a, flow}, {out});
  }
  GraphNode* size(const std::string& a, const std::string& flow, const std::string& out) {
    return L(QYNET_TA_SIZE, {a, flow}, {out});
  }
  // Generation of one layer as a global layer.
  void generate(GraphNode* l) {
    net->get_qycompiler_layer(l->id)->global_layer_proc_with_param(&ctx, l->id);
  }
  // Finds the layer by its output's name, which suits the writers, since they return a flow name
  // and not a node.
  void generate(const std::string& out) { generate(T(out)->in); }

  // The slots live in the array tensor's own parameters, not in a layer or a flow. All operations
  // naming the array therefore see and change the same state, whichever flow they take.
  tensor_array_param_t& state(const std::string& a) { return *T(a)->param.tensor_array_param; }
  // An empty slot is reported as {-1}, which no real shape equals, so a comparison fails readably
  // instead of following a null pointer. An index beyond the slots throws from at().
  std::vector<int> slot_shape(const std::string& a, int i) {
    const GraphEdge* e = state(a).tensors.at(i).tensor;
    return e == nullptr ? std::vector<int>{-1}
                        : std::vector<int>(e->param.shape, e->param.shape + e->param.dims);
  }
  // Places a tensor by hand where no allocator runs. The tensor must exist already, so outputs are
  // placed after their layer is added and before it is generated.
  void at(const std::string& t, uint64_t address) { T(t)->param.global_mem.address = address; }

  const char* chip;
  Context ctx;
};

using V = std::vector<int>;

// One row of the inference table. The function gets a net that is set up but empty, and makes its
// own checks.
struct InferCase {
  const char* what;
  std::function<void(TaNet&)> run;
};

const InferCase kInferCases[] = {
    {"write past a dynamic array's end, size, reads",
     [](TaNet& t) {
       // The array starts with 2 slots and may grow. The write at index 4 extends it to 5, which
       // is the value the size operation has to report.
       t.array("a", 2, DTYPE_FP32, 1);
       t.input("v", {3, 5});
       const std::string f = t.write("a", "a.f", 4, "v");
       GraphNode* s = t.size("a", f, "n");
       EXPECT_EQ(t.T("n")->get_type(), QYNET_NEURON_SHAPE);
       EXPECT_EQ(t.T("n")->get_data_type(), DTYPE_INT32);
       // The size is a scalar: it has no dims, yet still holds one host value.
       EXPECT_EQ(t.T("n")->param.dims, 0);
       EXPECT_EQ(t.T("n")->param.host_mem.int_data()[0], 5);
       EXPECT_EQ(t.shape_of("a"), (V{3, 5}));
       t.read("a", f, 4, "r4");
       EXPECT_EQ(t.shape_of("r4"), (V{3, 5}));
       EXPECT_EQ(t.T("r4")->get_type(), QYNET_NEURON);
       // Slot 2 exists only because the write at 4 passed over it, so it has no element and the
       // output must equal a default tensor_param.
       t.read("a", f, 2, "r2");
       EXPECT_EQ(t.T("r2")->param.toString(), tensor_param().toString())
           << "an unrecorded element leaves the read undescribed";
       // Repeated inference enters a reader once.
       EXPECT_TRUE(t.T("r4")->in->shape_infer());
       EXPECT_EQ(t.state("a").tensors[4].readers.size(), 1u);
       // Generation refreshes the size.
       t.generate(s);
       EXPECT_EQ(t.T("n")->param.host_mem.int_data()[0], 5);
       EXPECT_EQ(t.net->get_qycompiler_layer(s->id)->get_layer_name(s->id), "QYNET_TA_SIZE");
       EXPECT_TRUE(t.net->get_qycompiler_layer(s->id)->must_dynamic_run(s->id));
       // The size result stays in host memory and asks for no device memory, while the array
       // tensor does.
       EXPECT_FALSE(t.net->get_qycompiler_layer(s->id)->need_alloc_global_memory(t.T("n")->id));
       EXPECT_TRUE(t.net->get_qycompiler_layer(s->id)->need_alloc_global_memory(t.T("a")->id));
     }},
    {"a write at 7 into 3 dynamic slots grows them to 8",
     [](TaNet& t) {
       t.array("a", 3, DTYPE_FP32, 1);
       t.input("v", {2});
       t.write("a", "a.f", 7, "v");
       EXPECT_EQ(t.state("a").tensors.size(), 8u);
       // Growing must leave spare room: at least 16 places for 8 slots, twice what this write
       // needs.
       EXPECT_GE(t.state("a").tensors.capacity(), 16u);
       for (int i = 3; i < 7; ++i) EXPECT_EQ(t.state("a").tensors[i].tensor, nullptr);
       EXPECT_EQ(t.state("a").tensors[7].tensor, t.T("v"));
     }},
    {"element shapes grow by writes, also when identical",
     [](TaNet& t) {
       // The last argument marks the elements as identical. Even so, writes of different shapes
       // are accepted here; a split into unequal elements is refused in the death table.
       t.array("a", 3, DTYPE_FP32, 0, 0, 1);
       t.input("x", {2, 3});
       t.input("y", {1, 3});
       t.input("z", {4, 4});
       std::string f = t.write("a", "a.f", 0, "x");
       EXPECT_EQ(t.shape_of("a"), (V{2, 3}));
       // The smaller {1, 3} must not shrink the recorded {2, 3}. The {4, 4} that follows raises
       // both extents.
       f = t.write("a", f, 1, "y");
       EXPECT_EQ(t.shape_of("a"), (V{2, 3}));
       f = t.write("a", f, 2, "z");
       EXPECT_EQ(t.shape_of("a"), (V{4, 4}));
       t.read("a", f, 1, "r");
       EXPECT_EQ(t.shape_of("r"), (V{1, 3})) << "a read takes the element's own shape";
     }},
    {"split by lengths",
     [](TaNet& t) {
       t.array("a", 2, DTYPE_FP32, 0);
       t.input("v", {5, 3});
       // The lengths 2 and 3 cut the first extent, 5, and the second extent stays 3, which gives
       // {2, 3} and {3, 3}.
       t.split("a", "a.f", "v", {2, 3}, "len");
       EXPECT_EQ(t.slot_shape("a", 0), (V{2, 3}));
       EXPECT_EQ(t.slot_shape("a", 1), (V{3, 3}));
       EXPECT_EQ(t.state("a").tensors[1].tensor->name, "len:1");
       // The element remembers the tensor it was cut from.
       EXPECT_EQ(t.state("a").tensors[1].source, t.T("v"));
       // Repeated inference reuses the elements instead of adding new ones.
       const int tensors = t.g->tensor_num();
       EXPECT_TRUE(t.T("v.p")->in->shape_infer());
       EXPECT_EQ(t.g->tensor_num(), tensors);
     }},
    {"scatter into a dynamic array, with host data",
     [](TaNet& t) {
       // The array has 2 slots but may grow, and four slices are scattered, so it must end with 4.
       t.array("a", 2, DTYPE_FP32, 1, 0, 1);
       t.coeff("v", {4, 2, 3}, [] {
         std::vector<float> v(24);
         for (int i = 0; i < 24; ++i) v[i] = static_cast<float>(i);
         return v;
       }());
       t.scatter("a", "a.f", {3, 0, 1, 2}, "v");
       EXPECT_EQ(t.state("a").tensors.size(), 4u);
       EXPECT_EQ(t.state("a").tensors[3].tensor->name, "v:0");
       EXPECT_EQ(t.state("a").tensors[0].tensor->name, "v:1");
       EXPECT_EQ(t.slot_shape("a", 2), (V{2, 3}));
       EXPECT_EQ(t.shape_of("a"), (V{2, 3}));
       // Slot 1 receives slice 2, because indices[2] is 1. A slice holds 2 * 3 = 6 values and v
       // counts up from 0, so the slice starts at 2 * 6 = 12.
       EXPECT_EQ(t.state("a").tensors[1].tensor->param.host_mem.float_data()[0], 12.0f);
     }},
    {"scatter without identical elements takes the whole value's shape",
     [](TaNet& t) {
       t.array("a", 4, DTYPE_FP32, 0);
       t.input("v", {4, 2, 3});
       t.scatter("a", "a.f", {3, 0, 1, 2}, "v");
       // With the identical flag off, the array's shape keeps the leading 4. In the case above,
       // with the flag on, it is the slice's {2, 3}.
       EXPECT_EQ(t.shape_of("a"), (V{4, 2, 3}));
       // An input has no host values, so its slices must not claim any.
       EXPECT_FALSE(t.state("a").tensors[0].tensor->has_host_data());
     }},
    {"gather and concat",
     [](TaNet& t) {
       t.array("a", 3, DTYPE_FP32, 0);
       t.input("x", {2, 3});
       t.input("y", {1, 3});
       t.input("z", {4, 3});
       std::string f = t.write("a", "a.f", 0, "x");
       f = t.write("a", f, 1, "y");
       f = t.write("a", f, 2, "z");
       t.concat("a", f, "c");
       // Only the first extents add up, 2 + 1 + 4 = 7. The remaining extent is shared.
       EXPECT_EQ(t.shape_of("c"), (V{7, 3}));
       t.array("b", 3, DTYPE_FP32, 0);
       t.input("p", {2, 3});
       t.input("q", {2, 3});
       f = t.write("b", "b.f", 0, "p");
       // Slot 1 stays empty on purpose: a gather needs just the slots it names, unlike a concat.
       // Its result gains a leading extent equal to the number of indices, here 2.
       f = t.write("b", f, 2, "q");
       t.gather("b", f, {2, 0}, "g");
       EXPECT_EQ(t.shape_of("g"), (V{2, 2, 3}));
     }},
    // A flow carries no data: it does not make the read an 8-bit layer
    // whose narrow output types stay as they were.
    {"a read takes the element's type, whatever type its output held",
     [](TaNet& t) {
       t.array("a", 2, DTYPE_FP32, 0);
       t.input("v", {2, 3});
       const std::string f = t.write("a", "a.f", 1, "v");
       GraphNode* r = t.read("a", f, 1, "r");
       EXPECT_EQ(t.T("r")->get_data_type(), DTYPE_FP32);
       // Plants a wrong type on the output before inferring again, so that keeping the old type
       // can be told apart from taking the element's.
       t.T("r")->set_data_type(DTYPE_INT8);
       EXPECT_TRUE(r->shape_infer());
       EXPECT_EQ(t.T("r")->get_data_type(), DTYPE_FP32) << "a stale INT8 stays on the FP32 read";
     }},
    {"a size of 0 gives no slots; elem_dims set the array shape",
     [](TaNet& t) {
       // The trailing list gives the element shape up front, so the array is described although no
       // element is ever written.
       t.array("a", 0, DTYPE_INT8, 0, 0, 0, {2, 5});
       EXPECT_TRUE(t.state("a").tensors.empty());
       EXPECT_EQ(t.shape_of("a"), (V{2, 5}));
       EXPECT_EQ(t.T("a")->get_data_type(), DTYPE_INT8);
       EXPECT_EQ(t.T("a.f")->get_type(), QYNET_NEURON_FLOW);
     }},
};

// Each row gets its own net, so the repeated names "a" and "v" do not clash and no slot state
// carries over.
TEST(TensorArrayLayers, InferenceFollowsTheOperations) {
  for (const InferCase& c : kInferCases) {
    SCOPED_TRACE(c.what);
    TaNet t;
    t.SetUp();
    c.run(t);
    t.TearDown();
  }
}

// One fatal condition and the message it must end with. The pattern is matched against the child's
// error output, so text taken from source expressions has its brackets and dots escaped.
struct DeathCase {
  const char* what;
  std::function<void(TaNet&)> run;
  const char* line;  // regular expression of the fatal line
};

// Cases that go through the normal builders die while the layer is being added. Those using
// uninferred add the layer first and start inference themselves, which allows inputs the builders
// would not produce.
const DeathCase kDeathCases[] = {
    // The size checks in the order kind, count, type.
    {"size on the device",
     [](TaNet& t) {
       // The count and the type are both right, so only the kind of tensor can be the cause.
       t.input("n", {1}, DTYPE_INT32);
       t.uninferred(QYNET_TENSOR_ARRAY, {"n"}, {"a", "f"})->shape_infer();
     },
     "ASSERT info: layer_id:[0-9]+ input_edges\\[0\\] is not QYNET_NEURON_SHAPE:7"},
    {"size of two values",
     [](TaNet& t) {
       t.ints("n", {2, 2});
       t.uninferred(QYNET_TENSOR_ARRAY, {"n"}, {"a", "f"})->shape_infer();
     },
     "ASSERT info: layer_id:[0-9]+ input_edges\\[0\\] elem_num:2 should be 1"},
    {"size of floats",
     [](TaNet& t) {
       t.ints("n", {2});
       // The type is changed after the constant is made, leaving its kind and count valid, so the
       // check reached is the type check.
       t.T("n")->param.data_type = DTYPE_FP32;
       t.uninferred(QYNET_TENSOR_ARRAY, {"n"}, {"a", "f"})->shape_infer();
     },
     "ASSERT info: layer_id:[0-9]+ input_edges\\[0\\] data_type:0 should be DTYPE_INT32: 6"},
    {"size without host data",
     [](TaNet& t) {
       t.ints("n", {2});
       // The descriptor stays correct and just the values are dropped. All three earlier checks
       // pass, and the failure comes from reading the size.
       t.T("n")->param.host_mem.free();
       t.uninferred(QYNET_TENSOR_ARRAY, {"n"}, {"a", "f"})->shape_infer();
     },
     "type=QYNET_TENSOR_ARRAY.*tensor n holds no host values"},
    // The index checks of the write, in the same order.
    {"index of two values",
     [](TaNet& t) {
       t.array("a", 2, DTYPE_FP32, 0);
       t.input("v", {2});
       t.ints("i", {0, 1});
       t.uninferred(QYNET_TA_WRITE, {"a", "i", "v", "a.f"}, {"w"})->shape_infer();
     },
     "ASSERT info: input_edges elem_num:2 should be expect_len:1"},
    {"index of floats",
     [](TaNet& t) {
       t.array("a", 2, DTYPE_FP32, 0);
       t.input("v", {2});
       t.ints("i", {0});
       t.T("i")->param.data_type = DTYPE_FP32;
       t.uninferred(QYNET_TA_WRITE, {"a", "i", "v", "a.f"}, {"w"})->shape_infer();
     },
     "ASSERT info: input_edges data_type:0 should be DTYPE_INT32: 6"},
    {"a write past a fixed array's end",
     [](TaNet& t) {
       // The same write, index 7 into 3 slots, succeeds in the inference table. The difference is
       // the dynamic flag, which is 0 here.
       t.array("a", 3, DTYPE_FP32, 0);
       t.input("v", {2});
       t.write("a", "a.f", 7, "v");
     },
     "ASSERT info: 0 <= index:7 < tensor size\\(\\):3"},
    {"a read of two inputs",
     [](TaNet& t) {
       t.array("a", 1, DTYPE_FP32, 0);
       t.uninferred(QYNET_TA_READ, {"a", "a.f"}, {"r"})->shape_infer();
     },
     "ins\\.size\\(\\) == 3\n.*ASSERT info: layer_id:[0-9]+, ins\\.size\\(\\):2 should be 3"},
    {"a size without its flow",
     [](TaNet& t) {
       t.array("a", 1, DTYPE_FP32, 0);
       // The array's size constant takes the flow's place. The input count stays right, so the
       // kind of the second input is what fails.
       t.uninferred(QYNET_TA_SIZE, {"a", "a.n"}, {"n"})->shape_infer();
     },
     "ins\\[1\\]->is\\(QYNET_NEURON_FLOW\\)\n.*ASSERT info: layer_id:[0-9]+, ins\\[1\\] is not "
     "QYNET_NEURON_FLOW:10"},
    {"a negative read",
     [](TaNet& t) {
       // The array may grow, but that does not help a negative index.
       t.array("a", 3, DTYPE_FP32, 1);
       t.read("a", "a.f", -1, "r");
     },
     "ASSERT info: index:-1 < ins\\[0\\] tensor size\\(\\):3"},
    {"a second read of a clear-after-read element",
     [](TaNet& t) {
       // The fourth argument turns on clear-after-read. Generating r1 must mark the slot cleared
       // before r2 is generated, because the second read dies on finding that mark.
       t.array("a", 1, DTYPE_FP32, 0, 1);
       t.input("v", {2});
       const std::string f = t.write("a", "a.f", 0, "v");
       t.generate(t.read("a", f, 0, "r1"));
       t.generate(t.read("a", f, 0, "r2"));
     },
     "ins\\[0\\]->param\\.tensor_array_param->tensors\\[index\\]\\.cleared==false\n.*ASSERT info: "
     "none\\."},
    {"identical split elements of two shapes",
     [](TaNet& t) {
       // The lengths 2 and 3 would give {2, 3} and {3, 3}, which contradicts the identical flag
       // set here.
       t.array("a", 2, DTYPE_FP32, 0, 0, 1);
       t.input("v", {5, 3});
       t.split("a", "a.f", "v", {2, 3}, "len");
     },
     "ASSERT info: none\\."},
    {"a split value of another type",
     [](TaNet& t) {
       t.array("a", 2, DTYPE_FP32, 0);
       t.input("v", {5, 3}, DTYPE_INT8);
       t.split("a", "a.f", "v", {2, 3}, "len");
     },
     "ASSERT info: layer_id:[0-9]+,input_edges ins\\[0\\] data_type:0 and ins\\[1\\] data_type:2 "
     "should be equal"},
    {"split lengths short of the value",
     [](TaNet& t) {
       t.array("a", 2, DTYPE_FP32, 0);
       t.input("v", {5, 3});
       t.split("a", "a.f", "v", {2, 2}, "len");
     },
     "ASSERT info: total_lengths:4, ins\\[1\\] shape\\[0\\]:5"},
    {"a scatter value of another type",
     [](TaNet& t) {
       t.array("a", 2, DTYPE_FP32, 0);
       t.input("v", {2, 3}, DTYPE_INT8);
       t.scatter("a", "a.f", {0, 1}, "v");
     },
     "ins\\[0\\]->get_data_type\\(\\)==ins\\[2\\]->get_data_type\\(\\)\n.*ASSERT info: "
     "layer_id:[0-9]+,input_edges ins\\[0\\] data_type:0 and ins\\[2\\] data_type:2 should be "
     "equal"},
    {"a scatter index past the slots",
     [](TaNet& t) {
       // Five slices raise the slot count from 2 to 5, and index 5 is still one past the end. A
       // scatter grows the array to the number of slices, not to the largest index as a write
       // does.
       t.array("a", 2, DTYPE_FP32, 1);
       t.input("v", {5, 3});
       t.scatter("a", "a.f", {0, 1, 2, 3, 5}, "v");
     },
     "ASSERT info: indices\\[4\\]:5, size:5"},
    {"a negative scatter index",
     [](TaNet& t) {
       t.array("a", 2, DTYPE_FP32, 0);
       t.input("v", {2, 3});
       t.scatter("a", "a.f", {0, -1}, "v");
     },
     "type=QYNET_TA_SCATTER.*indices\\[1\\] is -1, outside \\[0, 2\\)"},
    {"a gather from four dims",
     [](TaNet& t) {
       // A gather adds a leading extent, and the element shape already has 4. Declaring that shape
       // on the array reaches the check without writing an element.
       t.array("a", 1, DTYPE_FP32, 0, 0, 0, {1, 2, 3, 4});
       t.gather("a", "a.f", {0}, "g");
     },
     "ASSERT info: layer_id: [0-9]+, ins\\[0\\] dims:4 shouldn't larger than 3"},
    {"a concat of four dims",
     [](TaNet& t) {
       t.array("a", 1, DTYPE_FP32, 0, 0, 0, {1, 2, 3, 4});
       t.concat("a", "a.f", "c");
     },
     "ASSERT info: layer_id: [0-9]+, ins\\[0\\] dims:4 shouldn't larger than 3"},
    {"a gather outside the slots",
     [](TaNet& t) {
       t.array("a", 2, DTYPE_FP32, 0);
       t.gather("a", "a.f", {2, 0}, "g");
     },
     "type=QYNET_TA_GATHER.*index 2 is outside the array's 2 slots"},
    {"a concat of an empty array",
     [](TaNet& t) {
       t.array("a", 0, DTYPE_FP32, 1);
       t.concat("a", "a.f", "c");
     },
     "type=QYNET_TA_CONCAT.*concat of an empty array"},
    {"a concat over an unrecorded slot",
     [](TaNet& t) {
       t.array("a", 2, DTYPE_FP32, 0);
       t.input("v", {2, 3});
       // Only slot 0 is filled, and a concat reads every slot, so it stops at slot 1.
       t.concat("a", t.write("a", "a.f", 0, "v"), "c");
     },
     "type=QYNET_TA_CONCAT.*slot 1 of the array holds no element"},
    {"a concat element of another width",
     [](TaNet& t) {
       t.array("a", 2, DTYPE_FP32, 0, 0, 0, {2, 3});
       t.input("x", {2, 3});
       t.input("y", {2, 4});
       std::string f = t.write("a", "a.f", 0, "x");
       f = t.write("a", f, 1, "y");
       // Writing y widened the array's shape to {2, 4}. Setting the width back to 3 lets x agree
       // with it and makes y, at index 1, the element that differs.
       t.T("a")->param.shape[1] = 3;
       t.concat("a", f, "c");
     },
     "ASSERT info: index:1, shapes\\[i\\]:3, tensor->param.shape\\[i\\]:4 "},
    {"a generated read of an unrecorded slot",
     [](TaNet& t) {
       t.array("a", 2, DTYPE_FP32, 0);
       // Inference accepts the empty slot and leaves the output undescribed, so the failure
       // belongs to generation.
       t.generate(t.read("a", "a.f", 1, "r"));
     },
     "type=QYNET_TA_READ.*slot 1 of the array holds no element"},
    {"a second generation of a scatter",
     [](TaNet& t) {
       t.array("a", 2, DTYPE_FP32, 0);
       t.input("v", {2, 3});
       const std::string f = t.scatter("a", "a.f", {0, 1}, "v");
       // The first run marks both slots as written. The second finds the mark and dies, so a
       // scatter can be generated once per net.
       t.generate(f);
       t.generate(f);
     },
     "tensors\\[indices\\[i\\]\\]\\.written==false\n.*ASSERT info: none\\."},
    {"a static gather on the QY7104X",
     [](TaNet& t) {
       t.array("a", 1, DTYPE_FP32, 0);
       t.input("v", {2});
       t.generate(t.gather("a", t.write("a", "a.f", 0, "v"), {0}, "g"));
     },
     "unkown QY TPU: layer_id=[0-9]+ type=QYNET_TA_GATHER.* runs only in a dynamic subnet"},
    {"a static concat on the QY7104X",
     [](TaNet& t) {
       t.array("a", 1, DTYPE_FP32, 0);
       t.input("v", {2});
       t.generate(t.concat("a", t.write("a", "a.f", 0, "v"), "c"));
     },
     "unkown QY TPU: layer_id=[0-9]+ type=QYNET_TA_CONCAT.* runs only in a dynamic subnet"},
};

TEST(TensorArrayLayersDeath, BadOperationsEndTheCompileNamingTheLayer) {
  // The threadsafe style runs the test binary again for the child instead of continuing from a
  // plain fork, so the child does not inherit threads in an unknown state.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const DeathCase& c : kDeathCases) {
    SCOPED_TRACE(c.what);
    // The net is built inside the statement, so chip and graph exist in the child alone. The child
    // has to leave with code 255; a crash or a normal return fails the case even if the text
    // matches.
    EXPECT_EXIT(
        {
          TaNet t;
          t.SetUp();
          c.run(t);
        },
        ::testing::ExitedWithCode(255), c.line);
  }
}

// ---- generation on the recording stand-ins

// One concat call as text: the symbol, the scalar arguments (axis, output
// dims, input count, output address, store modes) and the kept arrays
// (addresses, input shapes, output shape, flags) in hex.
std::string concat_calls() {
  // All calls in the log are joined, one line each, so a missing or an extra call shows up as a
  // difference from the model's single line.
  std::string text;
  // The accessor is looked up by name in the loaded kernel library, as the kernel functions are,
  // and then cast to its known signature.
  auto blob_of = reinterpret_cast<stub_call_blob_fn>(QYFunc::get_func_ptr_check("stub_call_blob"));
  for (int i = 0; i < StubLog::count(); ++i) {
    const stub_call* call = StubLog::at(i);
    text += call->symbol;
    const bool fix8b = std::string(call->symbol) == "nodechip_concat_md_fix8b";
    // These are the positions of the plain numbers: axis, output dims, input count and output
    // address. Arrays are compared through the kept bytes instead, so their positions are left
    // out.
    std::vector<int> scalars = {0, 1, 2, 4};
    if (call->nargs == 10) scalars = {1, 2, 3, 5};  // the QY7102's leading 0 first
    // The two store modes sit at the end of the 8-bit kernel's arguments. They are appended after
    // the address, the order in which the model lists them.
    if (fix8b) scalars.insert(scalars.end(), {8, 9});
    if (call->nargs == 10) text += " lead:" + std::to_string(call->args[0].bits);
    for (int a : scalars) text += " " + std::to_string(call->args[a].bits);
    int size = 0;
    const uint8_t* blob = static_cast<const uint8_t*>(blob_of(i, &size));
    text += " |";
    // Room for two hex digits and the terminating zero of one byte.
    char hex[3];
    // A call without kept bytes adds nothing after the bar, which cannot match the model's
    // non-empty blob.
    for (int b = 0; blob != nullptr && b < size; ++b) {
      snprintf(hex, sizeof(hex), "%02x", blob[b]);
      text += hex;
    }
    text += "\n";
  }
  return text;
}

// The kernel arguments of a concat, from the generators' description: the
// 32-bit kernel for FP32 and INT32 inputs, else the 8-bit one with the
// store modes of the first input and of the output; an input stored by
// concat way passes address 0; shapes fold to 8 extents filled with 1, the
// output's own extents come first and zeros follow.
const char* kConcatModel = R"PY(
import json, struct
fails = []
for line in open("cases.txt"):
    c = json.loads(line)
    ins, out = c["ins"], c["out"]
    fix8b = c["chip"] == "QY7104" and ins[0]["dtype"] not in ("FP32", "INT32")
    sym = "nodechip_concat_md_fix8b" if fix8b else "nodechip_concat_md"
    scalars = [c["axis"], len(out["shape"]), len(ins), out["addr"]]
    if fix8b:
        scalars += [ins[0]["mode"], out["mode"]]
    head = sym + (" lead:0" if c["chip"] == "QY7102" else "")
    blob = b"".join(struct.pack("<Q", 0 if e["flag"] else e["addr"]) for e in ins)
    for e in ins:
        blob += struct.pack("<8i", *(e["shape"] + [1] * (8 - len(e["shape"]))))
    blob += struct.pack("<8i", *(out["shape"] + [0] * (8 - len(out["shape"]))))
    blob += b"".join(struct.pack("<i", e["flag"]) for e in ins)
    want = head + "".join(" %d" % v for v in scalars) + " |" + blob.hex() + "\n"
    got = open("got%d.txt" % c["k"]).read()
    if got != want:
        fails.append("%s:\n got  %s want %s" % (c["what"], got, want))
open("fails.txt", "w").write("".join(fails))
)PY";

// One row of the concat table. The function returns the expected call as JSON members, which the
// Python model turns into the exact text of the log.
struct ConcatCase {
  const char* what;
  const char* chip;
  // Builds the graph, generates, and describes the expected call.
  std::function<std::string(TaNet&)> run;
};

// Describes one tensor for the model. It is read after generation, so it shows the addresses,
// modes and flags the generator worked with. A type other than FP32 and INT32 is reported as INT8,
// which is enough for the types used in this table.
std::string port_json(const TaNet& t, const std::string& name) {
  const GraphEdge* e = t.T(name);
  std::string s = "{\"addr\": " + std::to_string(e->param.global_mem.address) +
                  ", \"flag\": " + std::to_string(e->param.st_by_concatway_flag) +
                  ", \"mode\": " + std::to_string(e->param.global_store_mode) + ", \"dtype\": \"" +
                  (e->is(DTYPE_FP32)    ? "FP32"
                   : e->is(DTYPE_INT32) ? "INT32"
                                        : "INT8") +
                  "\", \"shape\": [";
  for (int i = 0; i < e->param.dims; ++i) s += (i ? ", " : "") + std::to_string(e->param.shape[i]);
  return s + "]}";
}

// The text has no opening brace, because the caller writes the case number and title in front of
// it. The order of ins is the order in which the kernel must receive the inputs.
std::string call_json(const TaNet& t, int axis, const std::vector<std::string>& ins,
                      const std::string& out) {
  std::string s = "\"chip\": \"" + std::string(t.chip) + "\", \"axis\": " + std::to_string(axis) +
                  ", \"ins\": [";
  for (size_t i = 0; i < ins.size(); ++i) s += (i ? ", " : "") + port_json(t, ins[i]);
  return s + "], \"out\": " + port_json(t, out);
}

// A CONCAT layer along the channels with the second input stored by
// concat way, generated by the chip's concat generator.
std::string channel_concat(TaNet& t, DATA_TYPE_T dtype) {
  // The inputs differ only in channels, 2 and 3, so they can be joined along axis 1.
  t.input("x", {1, 2, 3, 4}, dtype);
  t.input("y", {1, 3, 3, 4}, dtype);
  t.at("x", 0x1000);
  t.at("y", 0x2000);
  // The model expects address 0 for y in place of 0x2000, together with a flag of 1, while x keeps
  // its address.
  t.T("y")->param.st_by_concatway_flag = 1;
  GraphNode* l = t.L(QYNET_CONCAT, {"x", "y"}, {"c"},
                     [](layer_param& p) { p.layer_param_u.concat_param.concat_axis = 1; });
  t.at("c", 0x8000);
  // Input and output get different modes, so swapping the two trailing arguments of the 8-bit
  // kernel would be noticed.
  if (dtype == DTYPE_INT8) {
    t.T("x")->param.global_store_mode = STORE_MODE_4N;
    t.T("c")->param.global_store_mode = STORE_MODE_1N;
  }
  const std::vector<int> ins = {t.T("x")->id, t.T("y")->id}, outs = {t.T("c")->id};
  // The chip's generator is called directly with tensor ids, so the case covers the function
  // itself and not the layer's dispatch to it.
  if (std::string(t.chip) == "QY7102") {
    qy7102_global_concat_ctrl(t.net.get(), &t.ctx, ins, outs, &l->param);
  } else {
    qy7104_global_concat_ctrl(t.net.get(), &t.ctx, ins, outs, &l->param);
  }
  return call_json(t, 1, {"x", "y"}, "c");
}

// An array of three written elements; the elements sit at distinct addresses.
std::string written_three(TaNet& t, DATA_TYPE_T dtype, std::vector<std::vector<int>> shapes) {
  t.array("a", 3, dtype, 0);
  std::string f = "a.f";
  const char* names[] = {"x", "y", "z"};
  for (int i = 0; i < 3; ++i) {
    t.input(names[i], shapes[i], dtype);
    // Gives 0x10000, 0x20000 and 0x30000, so an input in the wrong place changes the recorded
    // addresses.
    t.at(names[i], 0x10000 * (i + 1));
    // Each write takes the flow of the one before. The value returned at the end is the last flow,
    // which depends on all three writes.
    f = t.write("a", f, i, names[i]);
  }
  return f;
}

const ConcatCase kConcatCases[] = {
    {"gather [2, 0] of FP32 elements", "QY7104",
     [](TaNet& t) {
       // The middle element has another shape and is not gathered, so using it by mistake would
       // change both the shapes and the addresses.
       const std::string f = written_three(t, DTYPE_FP32, {{2, 3}, {4, 3}, {2, 3}});
       t.gather("a", f, {2, 0}, "g");
       t.at("g", 0x90000);
       t.generate("g");
       // Generation marks just the gathered slots as read; slot 1 must stay unmarked.
       EXPECT_TRUE(t.state("a").tensors[2].read && t.state("a").tensors[0].read);
       EXPECT_FALSE(t.state("a").tensors[1].read);
       return call_json(t, 0, {"z", "x"}, "g");
     }},
    {"concat of INT8 elements with store modes", "QY7104",
     [](TaNet& t) {
       const std::string f = written_three(t, DTYPE_INT8, {{2, 3}, {1, 3}, {4, 3}});
       // The mode is set on x because the kernel is given the first input's mode alone.
       t.T("x")->param.global_store_mode = STORE_MODE_4N;
       t.concat("a", f, "c");
       t.at("c", 0x90000);
       t.T("c")->param.global_store_mode = STORE_MODE_1N;
       t.generate("c");
       return call_json(t, 0, {"x", "y", "z"}, "c");
     }},
    {"concat of INT32 elements", "QY7104",
     [](TaNet& t) {
       // INT32 elements are as wide as FP32 ones and must take the 32-bit kernel, with no store
       // modes in the call.
       const std::string f = written_three(t, DTYPE_INT32, {{1, 2}, {3, 2}, {1, 2}});
       t.concat("a", f, "c");
       t.at("c", 0x90000);
       t.generate("c");
       return call_json(t, 0, {"x", "y", "z"}, "c");
     }},
    {"CONCAT FP32 on the QY7104", "QY7104", [](TaNet& t) { return channel_concat(t, DTYPE_FP32); }},
    {"CONCAT INT8 on the QY7104", "QY7104", [](TaNet& t) { return channel_concat(t, DTYPE_INT8); }},
    {"CONCAT FP32 on the QY7102", "QY7102", [](TaNet& t) { return channel_concat(t, DTYPE_FP32); }},
    {"concat of FP32 elements on the QY7102", "QY7102",
     [](TaNet& t) {
       const std::string f = written_three(t, DTYPE_FP32, {{2, 3}, {1, 3}, {4, 3}});
       t.concat("a", f, "c");
       t.at("c", 0x90000);
       t.generate("c");
       return call_json(t, 0, {"x", "y", "z"}, "c");
     }},
};

// Each chip's binding is process-wide: one child per chip runs its cases.
void run_concat_cases(const std::string& dir, const char* chip, qytpu_arch arch) {
  // The parent never binds a kernel library, so the second chip's child starts without the first
  // one's binding. Results come back through files in dir.
  QY_IN_CHILD(true, {
    new TPUInfo(chip);
    QYFunc::init(arch);
    int k = 0;
    std::ofstream cases(dir + "/cases" + chip + ".txt");
    for (const ConcatCase& c : kConcatCases) {
      // The number is taken before the chip filter, so it counts over the whole table. The QY7102
      // cases become 5 and 6 and do not overwrite the QY7104's files 0 to 4.
      const int case_k = k++;
      if (std::string(c.chip) != chip) continue;
      // The log belongs to the process, not to the net, so calls of an earlier case would
      // otherwise appear in this one's text.
      StubLog::reset();
      TaNet t(chip);
      t.SetUp();
      // Running the case both generates the call and describes it, so the log must be read after
      // this line.
      const std::string json = c.run(t);
      cases << "{\"k\": " << case_k << ", \"what\": \"" << c.what << "\", " << json << "}\n";
      std::ofstream(dir + "/got" + std::to_string(case_k) + ".txt") << concat_calls();
      t.TearDown();
    }
  });
}

TEST(TensorArrayGeneration, GatherConcatAndConcatLayersRecordTheConcatOfTheModel) {
  QY_REQUIRE_NUMPY();
  const char* kDirVar = "TA_CONCAT_TEST_DIR";
  const std::string dir = shared_dir(kDirVar);
  run_concat_cases(dir, "QY7104", QY7104);
  run_concat_cases(dir, "QY7102", QY7102);
  {
    // The inner block closes the merged file before Python opens it. Both chips' cases go to one
    // run of the model.
    std::ofstream all(dir + "/cases.txt");
    all << std::ifstream(dir + "/casesQY7104.txt").rdbuf();
    all << std::ifstream(dir + "/casesQY7102.txt").rdbuf();
  }
  unsetenv(kDirVar);
  // A zero exit says that the script got through all cases. Mismatches do not change the exit
  // code; they are written to fails.txt and shown by the last check.
  ASSERT_EQ(run_python(dir, kConcatModel), 0);
  const std::vector<char> fails = read_binary<char>(dir + "/fails.txt");
  EXPECT_EQ(std::string(fails.begin(), fails.end()), "");
}

// The elements get no memory of their own: each must point into the value at its slice's offset,
// with a size that covers just that slice.
TEST(TensorArrayGeneration, ScatterAndSplitAliasSlicesOfTheirValue) {
  struct Alias {
    const char* what;
    DATA_TYPE_T dtype;
    std::vector<int> value, indices;  // scatter indices, or split lengths
    bool split;
    std::vector<int64_t> offsets;  // per slot, from the value's address
  };
  // In the INT8 scatter a slice has 2 * 2 = 4 bytes, and slot 0 gets slice 2, so its offset is 8.
  // In the FP32 split the first part takes 2 * 3 * 4 = 24 bytes, where slot 1 begins. In the INT8
  // split the parts start after 0, 1 and 4 rows of 4 bytes.
  const Alias cases[] = {
      {"INT8 scatter", DTYPE_INT8, {3, 2, 2}, {1, 2, 0}, false, {8, 0, 4}},
      {"FP32 scatter", DTYPE_FP32, {4, 2, 3}, {3, 0, 1, 2}, false, {24, 48, 72, 0}},
      {"FP32 split", DTYPE_FP32, {5, 3}, {2, 3}, true, {0, 24}},
      {"INT8 split", DTYPE_INT8, {6, 4}, {1, 3, 2}, true, {0, 4, 16}},
  };
  // The address does not fit in 32 bits, so cutting it short anywhere along the way would show.
  const uint64_t base = 0x123400000ull;
  for (const Alias& c : cases) {
    SCOPED_TRACE(c.what);
    TaNet t("QY7104");
    t.SetUp();
    const int slots = static_cast<int>(c.indices.size());
    t.array("a", slots, c.dtype, 0);
    t.input("v", c.value, c.dtype);
    // The value is placed before generation, since the slices' addresses are computed from it at
    // that point.
    t.at("v", base);
    const std::string f = c.split ? t.split("a", "a.f", "v", c.indices, "len")
                                  : t.scatter("a", "a.f", c.indices, "v");
    t.generate(f);
    for (int i = 0; i < slots; ++i) {
      const tensor_and_state& s = t.state("a").tensors[i];
      ASSERT_NE(s.tensor, nullptr);
      EXPECT_EQ(s.tensor->param.global_mem.address, base + c.offsets[i]) << "slot " << i;
      // The expected size is the slice's element count times the element width, 1 byte for INT8
      // and 4 for FP32.
      EXPECT_EQ(s.tensor->param.global_mem.size,
                static_cast<uint64_t>(s.tensor->get_elem_num()) * (c.dtype == DTYPE_INT8 ? 1 : 4));
      EXPECT_TRUE(s.written);
    }
    // The offsets show where a slot points, and the names show which slice it holds: slice i must
    // be in slot indices[i]. Split elements are named after the lengths, so they are left out.
    if (!c.split) {
      for (int i = 0; i < slots; ++i) {
        EXPECT_EQ(t.state("a").tensors[c.indices[i]].tensor->name, "v:" + std::to_string(i));
      }
    }
    t.TearDown();
  }
}

// Two written elements read back on the QY7104X: the allocator gives each
// read the memory of the element it reads, and generation points the read
// at it without a command (the context has no command-id node to take one).
TEST(TensorArrayGeneration, ReadsTakeTheMemoryOfTheWrittenElements) {
  TaNet t("QY7104X");
  t.SetUp();
  t.array("a", 2, DTYPE_FP32, 0);
  t.input("v0", {2, 3});
  t.input("v1", {1, 3});
  // The sizes match the FP32 shapes, 2 * 3 * 4 = 24 bytes and 1 * 3 * 4 = 12. They differ, so a
  // read that took the other element's record would be caught by its size too.
  t.T("v0")->param.global_mem = qycompiler_mem_info{0x40000, 24, 0};
  t.T("v1")->param.global_mem = qycompiler_mem_info{0x50000, 12, 0};
  const std::string f0 = t.write("a", "a.f", 0, "v0");
  const std::string f1 = t.write("a", f0, 1, "v1");
  // The reads are added in the reverse order of the writes, so pairing them by position instead of
  // by index would give the wrong element.
  GraphNode* r1 = t.read("a", f1, 1, "r1");
  GraphNode* r0 = t.read("a", f1, 0, "r0");
  // Gives r1 a consumer, while r0 stays an output of the net. Sharing must work in both
  // situations.
  t.L(QYNET_RELU, {"r1"}, {"y"});
  EXPECT_EQ(t.shape_of("r1"), (V{1, 3}));

  // The allocator is made once the graph is complete, since its answers depend on the reads and
  // writes already recorded on the array.
  qycompiler_gmem_alloc alloc(t.net.get());
  EXPECT_EQ(alloc.get_share_mem_tensor_id(t.T("r1")->id), t.T("v1")->id);
  EXPECT_EQ(alloc.get_share_mem_tensor_id(t.T("r0")->id), t.T("v0")->id);
  // A read kept for a later subnet keeps memory of its own.
  alloc.set_not_reused_tensors({t.T("r1")->id});
  EXPECT_EQ(alloc.get_share_mem_tensor_id(t.T("r1")->id), t.T("r1")->id);

  // Generation replaces whatever record the read's output had.
  t.T("r1")->param.global_mem = qycompiler_mem_info{0x90000, 4, 0};
  ASSERT_EQ(t.ctx.get_cmd_id_node(), nullptr);
  // The writes are generated first, in flow order, and the reads after them, as the flows demand.
  t.generate(f0);
  t.generate(f1);
  t.generate(r1);
  t.generate(r0);
  for (const char* r : {"r1", "r0"}) {
    const qycompiler_mem_info& got = t.T(r)->param.global_mem;
    // One side is turned into a std::string so that the text is compared and not the pointers.
    const qycompiler_mem_info& want = t.T(r == std::string("r1") ? "v1" : "v0")->param.global_mem;
    EXPECT_EQ(got.address, want.address) << r;
    EXPECT_EQ(got.size, want.size) << r;
    EXPECT_EQ(got.offset, want.offset) << r;
  }
  EXPECT_TRUE(t.state("a").tensors[0].written && t.state("a").tensors[1].written);
  EXPECT_TRUE(t.state("a").tensors[0].read && t.state("a").tensors[1].read);
  t.TearDown();
}

// conv -> array -> two writes -> read -> ReLU through the flat builders,
// compiled for the QY7104X with the result check. The array layers must run
// in a dynamic subnet, and the QY7104X writes a dynamic subnet only from
// layer classes with a dynamic-IR form, which the array layers lack: the
// compile ends with a line naming the first array layer, not a crash or a
// wrong result, once the layer groups are formed and before any subnet's
// code is generated.
TEST(TensorArrayCompile, Qy7104xNetStopsAtTheFirstArrayLayerOfItsDynamicSubnet) {
  // The read takes a scalar index, which is not merged with the write's
  // [1] (a shape constant read by two layers would land in the static conv
  // subnet: the transfer layers' test has that form).
  expect_array_layer_refused_before_code(compile_conv_array_relu_net(0, "ta_net"));
}

}  // namespace
}  // namespace qytest
