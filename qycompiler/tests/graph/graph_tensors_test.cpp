// Graph tensors and layers: shapes, sizes, kinds, links, names, CPU
// parameters, printing and dumps.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "graph_test_layer.h"
#include "qycompiler_if.h"
#include "qyfunc/qytpu_arch_info.h"
#include "qylog.h"
#include "test_util.h"

using namespace qycompiler;
using namespace qytest;

namespace {

// Every test here builds a small graph by hand, then checks both what a call returns and what it
// did to the links. The helpers make tensors and layers with no links; the tests join them with
// add_input and add_output, compare the order through ids_of, and ask check_links whether the two
// ends of the links still agree. Checks of fatal errors run in a child process that must end with
// code 255, so the parent's graph is unchanged by them and the test can go on using it.
class GraphTensorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g.clear();
    obj = install_test_layers(&g);
  }
  // The layer table is a static that outlives the fixture, so it is emptied here; otherwise the
  // next test would start with the layers this one installed.
  void TearDown() override { qycompiler_layer::qycompiler_layers_.clear(); }

  // Makes a tensor with neither producer nor consumer. The default name "t" is shared by many
  // tensors of one test, so tests that depend on a name pass their own.
  GraphEdge* edge(std::initializer_list<int> shape, TENSOR_TYPE_T type = QYNET_NEURON,
                  DATA_TYPE_T dtype = DTYPE_FP32, const std::string& name = "t") {
    return g.create_edge(name, tp(type, dtype, shape));
  }
  GraphNode* node(layer_type t = QYNET_ACTIVE) { return g.create_node(layer_param(t)); }

  // Whether a layer may run in a group asks the chip's command fields.
  const TPUInfo chip{"QY7104X"};
  Graph g;
  // The installed test layer. Putting a layer type into its global_types makes can_be_local()
  // answer false for layers of that type.
  std::shared_ptr<TestLayer> obj;
};

// Tensors and layers count separately, which is why the first of each gets 0 here. Ids are
// therefore unique only within one kind, and only until the next clear().
TEST_F(GraphTensorsTest, IdsComeFromTwoCountersResetByClear) {
  GraphEdge* a = edge({1});
  GraphNode* n = node();
  GraphEdge* b = edge({1});
  EXPECT_EQ(a->get_id(), 0);
  EXPECT_EQ(n->get_id(), 0);
  EXPECT_EQ(b->get_id(), 1);
  g.release_edge(a);
  EXPECT_EQ(edge({1})->get_id(), 2);  // ids are never reused
  g.clear();
  EXPECT_EQ(g.get_layer_max_id(), 0);
  EXPECT_EQ(g.get_tensor_max_id(), 0);
  EXPECT_EQ(edge({1})->get_id(), 0);
}

// Asking for fewer axes than the tensor has folds the trailing ones into the last: [2,3,4,5] seen
// as two axes is [2, 3*4*5] = [2,60]. Asking for more appends ones, and a count of zero or below
// gives the shape as it is. The return value is the number of axes written.
TEST_F(GraphTensorsTest, ShapeViews) {
  struct Case {
    int n;
    bool dyn;
    int ret;
    std::vector<int> out;
  } cases[] = {
      {2, false, 2, {2, 60}},      {6, false, 6, {2, 3, 4, 5, 1, 1}},
      {0, false, 4, {2, 3, 4, 5}}, {-1, false, 4, {2, 3, 4, 5}},
      {1, false, 1, {120}},        {3, true, 3, {7, 8, 1}},
  };
  GraphEdge* t = edge({2, 3, 4, 5});
  const int dyn[] = {7, 8};
  memcpy(t->param.shape_dyn, dyn, sizeof(dyn));
  // The rank is still four, so the three-axis dynamic view folds entries 2 and 3; with both at 1
  // the expected last axis is 1*1 = 1.
  t->param.shape_dyn[2] = t->param.shape_dyn[3] = 1;
  for (const Case& c : cases) {
    // The filler -9 cannot occur in an expected shape, so an entry that get_shape counts but does
    // not write makes the comparison fail.
    int out[8] = {-9, -9, -9, -9, -9, -9, -9, -9};
    EXPECT_EQ(t->get_shape(out, c.n, c.dyn), c.ret) << c.n;
    EXPECT_EQ(std::vector<int>(out, out + c.ret), c.out) << c.n;
  }
}

// Static and dynamic shapes have separate entries but share one rank: setting a dynamic shape of
// three axes turns the rank from 7 to 3 while shape[] keeps its old numbers.
TEST_F(GraphTensorsTest, SetShapeLimitsAndModes) {
  GraphEdge* t = edge({2, 3});
  const int s7[] = {1, 2, 3, 4, 5, 6, 7};
  t->set_shape(s7, 7);
  EXPECT_TRUE(t->is_same_shape(s7, 7));
  // 1*2*3*4*5*6*7 = 5040.
  EXPECT_EQ(t->get_elem_num(), 5040);
  const int s3[] = {9, 8, 7};
  t->set_shape_dyn(s3, 3);
  EXPECT_EQ(t->get_shape_size(), 3);
  EXPECT_EQ(t->param.shape[0], 1);  // static entries untouched
  EXPECT_EQ(t->param.shape_dyn[0], 9);
  // A rank of -1 stands for an unknown shape and needs no array. The element count is then 1, so a
  // count of 1 does not prove that the shape is known.
  t->set_shape(nullptr, -1);
  EXPECT_EQ(t->param.dims, -1);
  EXPECT_EQ(t->get_elem_num(), 1);
  // The limit is on the number of axes, not on elements: eight axes of 1 hold a single element and
  // are still refused.
  const int s8[] = {1, 1, 1, 1, 1, 1, 1, 1};
  EXPECT_EXIT(t->set_shape(s8, 8), ::testing::ExitedWithCode(255),
              "has 8 axes; the compiler holds at most 7: reshape it to fewer axes");
}

// The 4N and 2N modes round the first axis up to a multiple of 4 or 2 before multiplying. INT8
// [3,5,7,7] in 4N takes 4*5*7*7 = 980 bytes, and INT16 [3,8] in 2N takes 4*8*2 = 64. A first axis
// of 0 stays 0 and gives no bytes.
TEST_F(GraphTensorsTest, MemorySizes) {
  struct Case {
    DATA_TYPE_T dtype;
    int mode;
    std::vector<int> shape;
    int64_t bytes;
  } cases[] = {
      {DTYPE_INT8, STORE_MODE_4N, {3, 5, 7, 7}, 980},
      {DTYPE_INT16, STORE_MODE_2N, {3, 8}, 64},
      {DTYPE_FP32, STORE_MODE_1N, {3, 8}, 96},
      {DTYPE_FP32, STORE_MODE_1N, {0, 8}, 0},
      {DTYPE_INT8, STORE_MODE_4N, {0, 8}, 0},
      // Beyond 2 GiB: 64-bit arithmetic.
      {DTYPE_FP32, STORE_MODE_1N, {1024, 1024, 1024}, 4294967296LL},
      {DTYPE_INT8, STORE_MODE_4N, {5, 1024, 1024, 1024}, 8589934592LL},
  };
  for (const Case& c : cases) {
    GraphEdge* t = edge({1}, QYNET_NEURON, c.dtype);
    t->set_shape(c.shape.data(), static_cast<int>(c.shape.size()));
    t->param.global_store_mode = c.mode;
    EXPECT_EQ(t->get_mem_size(), c.bytes) << c.shape[0];
  }
  // 65536*65536 is 2^32 elements, which would wrap to 0 in a 32-bit int. The element count ends
  // the process instead of returning a wrong number.
  GraphEdge* huge = edge({65536, 65536});
  EXPECT_EXIT(huge->get_elem_num(), ::testing::ExitedWithCode(255), "exceeds int");
}

// Sign 0 picks the unsigned type of the same width and 1 the signed one. Another value, such as 2,
// changes nothing, and floating types ignore the call.
TEST_F(GraphTensorsTest, SignSwitchesIntegerTypes) {
  struct Case {
    DATA_TYPE_T in;
    int sign;
    DATA_TYPE_T out;
  } cases[] = {
      {DTYPE_INT8, 0, DTYPE_UINT8}, {DTYPE_INT16, 0, DTYPE_UINT16}, {DTYPE_INT32, 0, DTYPE_UINT32},
      {DTYPE_UINT8, 1, DTYPE_INT8}, {DTYPE_UINT32, 1, DTYPE_INT32}, {DTYPE_UINT8, 0, DTYPE_UINT8},
      {DTYPE_FP32, 0, DTYPE_FP32},  {DTYPE_INT8, 2, DTYPE_INT8},    {DTYPE_FP16, 1, DTYPE_FP16},
  };
  for (const Case& c : cases) {
    GraphEdge* t = edge({1}, QYNET_NEURON, c.in);
    t->set_sign(c.sign);
    EXPECT_EQ(t->get_data_type(), c.out) << c.in << " " << c.sign;
    // Types that are not unsigned report sign 1, floats included, so FP32 still answers 1 after
    // set_sign(0).
    EXPECT_EQ(t->get_sign(), is_unsigned_data_type(c.out) ? 0 : 1);
  }
}

// The answers depend on links as well as on the tensor's own type, so the order of the steps
// matters: the same tensor is asked again after a producer or a flag has been added.
TEST_F(GraphTensorsTest, KindQuestions) {
  GraphEdge* w = edge({2}, QYNET_COEFF);
  EXPECT_TRUE(w->is_const());
  EXPECT_FALSE(w->is_input());  // a constant is no net input
  GraphNode* prior = node(QYNET_PRIORBOX);
  prior->add_output(w);
  EXPECT_FALSE(w->is_const());  // prior boxes are computed at run time
  EXPECT_TRUE(w->is_output());

  GraphEdge* x = edge({2});
  EXPECT_TRUE(x->is_input());
  EXPECT_TRUE(x->is_output());
  // The flag alone turns an ordinary neuron tensor into a constant, without changing its type.
  x->param.const_flag = 1;
  EXPECT_TRUE(x->is_const());
  for (TENSOR_TYPE_T t : {QYNET_NEURON_CONST, QYNET_CPU_CONST, QYNET_COEFF_ALIGN}) {
    EXPECT_TRUE(edge({1}, t)->is_const()) << t;
  }

  // A flow tensor carries no data: it is valid without a data type, and it is no net output
  // although nothing consumes it. The other kinds below need a known tensor type, data type and
  // rank to be valid.
  GraphEdge* flow = edge({1}, QYNET_NEURON_FLOW, DTYPE_UNKNOWN);
  EXPECT_FALSE(flow->is_output());
  EXPECT_TRUE(flow->is_valid());
  EXPECT_FALSE(edge({1}, QYNET_TENSOR_UNKNOWN)->is_valid());
  EXPECT_FALSE(edge({1}, QYNET_NEURON, DTYPE_UNKNOWN)->is_valid());
  GraphEdge* unknown_shape = edge({1});
  unknown_shape->param.dims = -1;
  EXPECT_FALSE(unknown_shape->is_valid());

  // Winograd weight: input 1 of a convolution using Winograd.
  GraphNode* conv = node(QYNET_CONV);
  GraphEdge* in = edge({1, 3, 8, 8});
  GraphEdge* weight = edge({8, 3, 3, 3}, QYNET_COEFF);
  // The question looks at input position 1 of the consumer, so it has to cope with a convolution
  // that has just one input so far.
  conv->add_input(in);
  EXPECT_FALSE(in->is_winograd_weight());  // fewer than two inputs
  conv->add_input(weight);
  EXPECT_FALSE(weight->is_winograd_weight());
  conv->param.layer_param_u.conv_param.use_winograd = 1;
  EXPECT_TRUE(weight->is_winograd_weight());
  EXPECT_FALSE(in->is_winograd_weight());
  // With no consumer there is no convolution to ask, and the answer is false.
  EXPECT_FALSE(edge({1}, QYNET_COEFF)->is_winograd_weight());
}

// Inserting at a position shifts the later inputs: [a,b] with t put at 0 becomes [t,a,b]. A
// position equal to the size appends, which gives [t,a,b,t]; one beyond the size is fatal. A null
// tensor is ignored, and removing by an index out of range returns null and changes nothing.
TEST_F(GraphTensorsTest, InputLinks) {
  GraphNode* l = node();
  GraphEdge *a = edge({1}), *b = edge({1}), *t = edge({1});
  l->add_input(a);
  l->add_input(b);
  l->add_input(t, 0);
  EXPECT_EQ(ids_of(l->ins), (std::vector<int>{t->id, a->id, b->id}));
  l->add_input(t, 3);
  EXPECT_EQ(ids_of(l->ins), (std::vector<int>{t->id, a->id, b->id, t->id}));
  // The layer reads t at two positions but is listed once among t's consumers. Removing t must
  // therefore clear both positions before that one entry may go.
  EXPECT_EQ(t->outs.size(), 1u);
  l->add_input(nullptr);
  EXPECT_EQ(l->ins.size(), 4u);
  EXPECT_EQ(check_links(g), "");

  EXPECT_EQ(l->remove_input(5), nullptr);
  EXPECT_EQ(l->remove_input(-1), nullptr);
  EXPECT_EQ(l->ins.size(), 4u);
  EXPECT_EQ(l->remove_input(t), t);  // every position
  EXPECT_EQ(ids_of(l->ins), (std::vector<int>{a->id, b->id}));
  EXPECT_TRUE(t->outs.empty());
  EXPECT_EQ(l->remove_input(1), b);
  EXPECT_TRUE(b->outs.empty());
  EXPECT_EQ(check_links(g), "");

  // One input is left by now, so the highest position allowed is 1 and 3 is refused.
  EXPECT_EXIT(l->add_input(t, 3), ::testing::ExitedWithCode(255),
              "pos<=\\(int\\)ins.size\\(\\)(.|\n)*ASSERT info: pos=3, ins.size\\(\\)=1");
}

// Every position that held the old tensor gets the new one: [a,b,a] becomes [c,b,c]. The layer
// moves from a's consumers to c's and is entered there once, in spite of the two uses.
TEST_F(GraphTensorsTest, ReplaceInputMovesTheConsumer) {
  GraphNode* l = node();
  GraphEdge *a = edge({1}), *b = edge({1}), *c = edge({1});
  l->add_input(a);
  l->add_input(b);
  l->add_input(a);
  l->replace_input(a, c);
  EXPECT_EQ(ids_of(l->ins), (std::vector<int>{c->id, b->id, c->id}));
  EXPECT_TRUE(a->outs.empty());
  EXPECT_EQ(c->outs.size(), 1u);
  l->replace_input(a, b);  // not an input: nothing changes
  EXPECT_EQ(ids_of(l->ins), (std::vector<int>{c->id, b->id, c->id}));
  EXPECT_EQ(check_links(g), "");
}

// A tensor has at most one producer. Adding it as an output of a second layer takes it out of the
// first one's list, so the two lists cannot both claim it.
TEST_F(GraphTensorsTest, OutputLinks) {
  GraphNode* p4 = node();
  GraphNode* p9 = node();
  GraphEdge *t = edge({1}), *u = edge({1}), *fresh = edge({1});
  p4->add_output(t);
  p4->add_output(u);
  p9->add_output(t);  // the producer changes
  EXPECT_EQ(t->in, p9);
  EXPECT_EQ(ids_of(p4->outs), std::vector<int>{u->id});
  EXPECT_EQ(ids_of(p9->outs), std::vector<int>{t->id});
  EXPECT_EQ(check_links(g), "");

  GraphEdge* w = edge({1});
  // Inserted at 0, so the outputs are [w,u] and the replacement must end up before u: [fresh,u].
  p4->add_output(w, 0);
  EXPECT_EQ(p4->replace_output(w, fresh), fresh);  // keeps the position
  EXPECT_EQ(ids_of(p4->outs), (std::vector<int>{fresh->id, u->id}));
  EXPECT_EQ(w->in, nullptr);
  EXPECT_EQ(check_links(g), "");

  EXPECT_EQ(p4->remove_output(5), nullptr);
  EXPECT_EQ(p4->remove_output(0), fresh);
  EXPECT_EQ(fresh->in, nullptr);
  // Removing a tensor that another layer produces leaves that producer.
  p4->remove_output(t);
  EXPECT_EQ(t->in, p9);
  EXPECT_EQ(check_links(g), "");

  EXPECT_EXIT(p9->add_output(w, 2), ::testing::ExitedWithCode(255),
              "pos<=\\(int\\)outs.size\\(\\)(.|\n)*pos=2, outs.size\\(\\)=1");
  // u still belongs to p4. A replacement must have no producer, otherwise it would stay in p4's
  // list as well.
  EXPECT_EXIT(p9->replace_output(t, u), ::testing::ExitedWithCode(255), "new_out->in == nullptr");
  EXPECT_EXIT(p9->replace_output(nullptr, w), ::testing::ExitedWithCode(255),
              "old_out(.|\n)*ASSERT info: none.");
  // w has no producer and so is accepted as the new output; what fails is the search for fresh
  // among the outputs of p9.
  EXPECT_EXIT(p9->replace_output(fresh, w), ::testing::ExitedWithCode(255),
              "ASSERT info: Not find old_out tensor_id=" + std::to_string(fresh->id));
}

// Only the names change places; the links stay as they are. The layer must have exactly one input
// and one output, since the partner would otherwise be unclear.
TEST_F(GraphTensorsTest, SwapIoName) {
  GraphNode* l = node();
  GraphEdge *a = edge({1}, QYNET_NEURON, DTYPE_FP32, "a"),
            *b = edge({1}, QYNET_NEURON, DTYPE_FP32, "b");
  l->add_input(a);
  l->add_output(b);
  l->swap_io_name();
  EXPECT_EQ(a->name, "b");
  EXPECT_EQ(b->name, "a");
  // A second input breaks that condition.
  l->add_input(b);
  EXPECT_EXIT(l->swap_io_name(), ::testing::ExitedWithCode(255),
              "ins.size\\(\\) == 1 && outs.size\\(\\) == 1(.|\n)*ASSERT info: none.");
}

// The flag is a process-wide default that a layer takes over when it is created. Switching it off
// afterwards leaves the tag on the first convolution, while the second is plain CONV.
TEST_F(GraphTensorsTest, DisplayNameAndPerTypeQuestions) {
  set_layer_qylang_flag(true);
  EXPECT_TRUE(get_layer_qylang_flag());
  GraphNode* conv = add(g, QYNET_CONV, {"x"}, {"y"});
  set_layer_qylang_flag(false);
  EXPECT_EQ(add(g, QYNET_CONV, {"y"}, {"z"})->get_name(), "CONV");
  EXPECT_EQ(conv->get_name(), "CONV{QYLANG}");
  EXPECT_EQ(conv->get_specific_op(), "{QYLANG}");
  EXPECT_EQ(node(QYNET_ACTIVE)->get_name(), "ACTIVE");
  EXPECT_TRUE(conv->can_be_local());
  obj->global_types.insert(QYNET_CONV);
  EXPECT_FALSE(conv->can_be_local());
  EXPECT_EQ(conv->get_imm_size(nullptr), 0);

  // With the layer table empty there is nothing to answer a per-type question, and asking one is
  // fatal.
  qycompiler_layer::qycompiler_layers_.clear();
  EXPECT_EXIT(conv->can_merge_relu(0), ::testing::ExitedWithCode(255),
              "qycompiler_layers_.size\\(\\) > 0");
}

// Environment sets are read once per process: child processes only.
TEST_F(GraphTensorsTest, ForceGlobalByEnvironment) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, nothing cached
  GraphNode* l = node();
  l->add_output(edge({1}, QYNET_NEURON, DTYPE_FP32, "keep_me_global"));
  GraphNode* other = node();
  other->add_output(edge({1}, QYNET_NEURON, DTYPE_FP32, "free"));
  // Code 7 tells the expected answer from a plain failure, which exits with 1. The second layer
  // must stay local, which shows that the list affects just the tensor it names.
  EXPECT_EXIT(
      {
        setenv("QYCOMPILER_FORCE_GLOBAL_LAYER_BY_NAME", "keep_me_global", 1);
        exit((!l->can_be_local() && other->can_be_local()) ? 7 : 1);
      },
      ::testing::ExitedWithCode(7), "");
  // The threadsafe style runs this test again from its start in the child. The graph is rebuilt in
  // the same order, so the id means the same layer there.
  const std::string id = std::to_string(other->id);
  EXPECT_EXIT(
      {
        setenv("QYCOMPILER_FORCE_GLOBAL_LAYER_BY_ID", id.c_str(), 1);
        exit((l->can_be_local() && !other->can_be_local()) ? 7 : 1);
      },
      ::testing::ExitedWithCode(7), "");
}

// The line gives the id, shape, kind, data type and any host values, then the ending passed by the
// caller. At most eight values are printed, followed by "..." if there are more. Flow and untyped
// tensors show no shape or data type.
TEST_F(GraphTensorsTest, OneLineText) {
  struct Case {
    std::string expect;
    GraphEdge* t;
  };
  GraphEdge* s = edge({1, 3}, QYNET_NEURON_SHAPE, DTYPE_INT32);
  s->param.host_mem.assign_vector(std::vector<int>{7, 8, 9});
  GraphEdge* many = edge({20}, QYNET_COEFF, DTYPE_FP32);
  std::vector<float> v(20);
  for (int i = 0; i < 20; ++i) v[i] = static_cast<float>(i);
  many->param.host_mem.assign_vector(v);
  GraphEdge* unknown = edge({1});
  unknown->param.dims = -1;
  GraphEdge* flow = edge({1}, QYNET_NEURON_FLOW);
  GraphEdge* untyped = edge({1}, QYNET_TENSOR_UNKNOWN);
  GraphEdge* array = edge({2, 3}, QYNET_NEURON_ARRAY, DTYPE_FP32);
  // Without array parameters the element count is blank and a star leads the shape, as in [][* 2
  // 3]. With five tensors marked as identical the text is [5][4].
  auto ta = std::make_shared<tensor_array_param_t>();
  ta->elem_identical = 1;
  ta->tensors.resize(5);
  GraphEdge* array2 = edge({4}, QYNET_NEURON_ARRAY, DTYPE_INT8);
  array2->param.tensor_array_param = ta;
  const Case cases[] = {
      {std::to_string(s->id) + " [1 3] S I32<7 8 9>;", s},
      {std::to_string(many->id) + " [20] C F32<0 1 2 3 4 5 6 7...>;", many},
      {std::to_string(unknown->id) + " [UNKNOWN] N F32;", unknown},
      {std::to_string(flow->id) + " FLOW;", flow},
      {std::to_string(untyped->id) + " UNKNOWN_TENSOR;", untyped},
      {std::to_string(array->id) + " ARRAY[][* 2 3] F32;", array},
      {std::to_string(array2->id) + " ARRAY[5][4] I8;", array2},
  };
  for (const Case& c : cases) {
    std::stringstream ss;
    c.t->print(ss, ";");
    EXPECT_EQ(ss.str(), c.expect);
  }
}

// Dumps go to the working directory, so the test moves into a fresh folder and must return at the
// end; later tests would otherwise run there. The second argument chooses between a .bin and a
// .txt file.
TEST_F(GraphTensorsTest, DataDumps) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  const std::string dir = make_temp_dir();
  ASSERT_EQ(chdir(dir.c_str()), 0);
  GraphEdge* s = edge({3}, QYNET_NEURON_SHAPE, DTYPE_INT32);
  // Without host data no file is made. With a null name the file is called after the tensor's id.
  s->dump_data(nullptr, false);
  const std::string file = "tensor_" + std::to_string(s->id) + "_data.txt";
  EXPECT_FALSE(std::ifstream(file).good());
  s->param.host_mem.assign_vector(std::vector<int>{4, 5, 6});
  s->dump_data(nullptr, false);
  EXPECT_TRUE(std::ifstream(file).good());

  // A host buffer smaller than the shape is refused, not overrun.
  GraphEdge* short_data = edge({100}, QYNET_COEFF, DTYPE_FP32);
  short_data->param.host_mem.assign_vector(std::vector<float>{1, 2});
  short_data->dump_data("short", true);
  EXPECT_FALSE(std::ifstream("short.bin").good());

  GraphEdge* w = edge({2, 2}, QYNET_COEFF, DTYPE_FP32, "w");
  w->param.host_mem.assign_vector(std::vector<float>{1, 2, 3, 4});
  GraphNode* l = node();
  l->add_input(w);
  // References are matched to tensors by name. This is a bare pointer that carries no length, so
  // it must hold as many values as the tensor, here 2*2 = 4.
  const float ref[] = {5, 6, 7, 8};
  l->dump_global_data({{"w", ref}}, true);
  const std::string base = "layer" + std::to_string(l->id) + "_in" + std::to_string(w->id);
  EXPECT_EQ(read_binary<float>(base + "_data.bin"), (std::vector<float>{1, 2, 3, 4}));
  EXPECT_EQ(read_binary<float>(base + "_refdata.bin"), (std::vector<float>{5, 6, 7, 8}));
  ASSERT_EQ(chdir(cwd), 0);
}

// The reference beside a layer's dump, written where the disk refuses it
// (a file-size limit): one line naming the file and why, no cut file, and
// the run goes on.
TEST_F(GraphTensorsTest, AFailedReferenceDumpIsOneLineAndLeavesNoCutFile) {
  const std::string dir = make_temp_dir();
  GraphEdge* w = edge({64, 64}, QYNET_COEFF, DTYPE_FP32, "w");
  w->param.host_mem.assign_vector(std::vector<float>(64 * 64, 1.0f));
  GraphNode* l = node();
  l->add_input(w);
  const std::vector<float> ref(64 * 64, 2.0f);
  const std::string base = "layer" + std::to_string(l->id) + "_in" + std::to_string(w->id);
  for (const bool binary : {false, true}) {
    const std::string file = base + "_refdata" + (binary ? ".bin" : ".txt");
    // The limit of 1000 bytes is far below what 4096 values need in either form. SIGXFSZ has to be
    // ignored first, because its default action kills the process; once ignored, the write fails
    // with "File too large" instead. The limits are lowered in the child alone, since a process
    // without privileges cannot raise a hard limit again.
    EXPECT_EXIT(
        {
          if (chdir(dir.c_str()) != 0) exit(3);
          qylog::set_v(1);
          signal(SIGXFSZ, SIG_IGN);
          struct rlimit small;
          small.rlim_cur = small.rlim_max = 1000;
          setrlimit(RLIMIT_FSIZE, &small);
          l->dump_global_data({{"w", ref.data()}}, binary);
          fprintf(stderr, "went on\n");
          exit(0);
        },
        ::testing::ExitedWithCode(0),
        "WARNING: cannot write dump file " + file + ": File too large\n(.|\n)*went on");
    // The parent did not change its directory, hence the full path.
    EXPECT_FALSE(std::ifstream(dir + "/" + file).good()) << file;
  }
}

// Copying out before there is host data is fatal. The buffer is sized by alloc_host_data from the
// shape and data type, four floats here, and convert_to changes the recorded type and the values
// together.
TEST_F(GraphTensorsTest, HostDataAndDeviceMemoryChecks) {
  GraphEdge* t = edge({2, 2}, QYNET_NEURON, DTYPE_FP32);
  EXPECT_EQ(t->get_hostmem_addr(true), nullptr);
  EXPECT_EXIT(t->mem_copyto(nullptr), ::testing::ExitedWithCode(255), "param.host_mem.data\\(\\)");
  float* p = static_cast<float*>(t->alloc_host_data());
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 4; ++i) p[i] = i * 1.5f;
  EXPECT_EQ(t->get_hostmem_addr(false), nullptr);
  EXPECT_EQ(t->bool_ptr(), p);
  float out[4];
  t->mem_copyto(out);
  EXPECT_EQ(out[3], 4.5f);
  t->convert_to(DTYPE_INT32);
  EXPECT_EQ(t->get_data_type(), DTYPE_INT32);
  EXPECT_EQ(t->param.host_mem.to_vector<int>()[3], 4);  // 4.5 rounds to even

  // The address does not fit in 32 bits, so a cut to 32 bits anywhere on the way would show.
  qycompiler_mem_info mem{0x100001000ULL, 64, 0x1000};
  t->set_global_mem(&mem);
  uint64_t size = 0;
  EXPECT_EQ(t->get_globalmem_addr(&size), 0x100001000ULL);
  EXPECT_EQ(size, 64u);
  // A shape tensor is neither neuron nor coefficient, and asking for its device address is fatal.
  GraphEdge* s = edge({1}, QYNET_NEURON_SHAPE, DTYPE_INT32);
  EXPECT_EXIT(s->get_globalmem_addr(nullptr), ::testing::ExitedWithCode(255),
              "is_neuron\\(\\) \\|\\| is_coeff\\(\\)");
  EXPECT_EQ(edge({1})->get_globalmem_ptr(), nullptr);  // no address yet
}

// Three plain ints, 12 bytes, with no pointers inside: a copy of the bytes is a complete copy of
// the record.
struct cpu_rec {
  int a, b, c;
};

// to_cpu_layer stores a copy of the record with the layer, so the caller's local may go away.
// cpu_param<T> returns a pointer into that copy, valid as long as the layer keeps it, and reports
// its size if a size pointer is given.
TEST_F(GraphTensorsTest, CpuParametersAreOwnedPerLayer) {
  GraphNode* l = node(QYNET_CONV);
  EXPECT_EXIT(l->cpu_type(), ::testing::ExitedWithCode(255), "is_cpu\\(\\)");
  l->param.layer_param_u.conv_param.geometry[0] = 0x1234;  // overlaps the pointer slot
  cpu_rec r{1, 2, 3};
  l->to_cpu_layer(CPU_TOPK, r);
  EXPECT_TRUE(l->is_cpu());
  EXPECT_TRUE(l->is(CPU_TOPK));
  EXPECT_FALSE(l->is(CPU_NMS));
  EXPECT_EQ(l->cpu_type(), CPU_TOPK);
  int size = 0;
  cpu_rec* got = l->cpu_param<cpu_rec>(&size);
  EXPECT_EQ(size, 12);
  EXPECT_EQ(got->c, 3);
  EXPECT_NE(static_cast<void*>(got), static_cast<void*>(&r));

  // A copy owns its own bytes: releasing the source leaves them readable.
  GraphNode* copy = g.copy_layer(l, 0);
  cpu_rec* copied = copy->cpu_param<cpu_rec>(nullptr);
  EXPECT_NE(copied, got);
  g.release_node(l);
  EXPECT_EQ(copied->b, 2);

  // A null record of size 0 drops the parameters. A typed read must then fail, because the stored
  // size 0 differs from the 12 bytes of cpu_rec.
  copy->set_cpu_param(nullptr, 0);
  EXPECT_EQ(copy->param.layer_param_u.cpu_param.param_size, 0);
  EXPECT_EQ(copy->param.layer_param_u.cpu_param.param, nullptr);
  EXPECT_DEATH(copy->cpu_param<cpu_rec>(nullptr),
               "param.layer_param_u.cpu_param.param_size == sizeof\\(T\\)");
}

}  // namespace
