// The optimisation driver: its order of passes, graph drawings, duplicate
// shape constants and constant-operation resolution.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "graph/graph_filter.h"
#include "graph_pass_fixture.h"
#include "qycompiler_log.h"
#include "test_util.h"

using namespace qycompiler;
using namespace qytest;

namespace {

// Adds nothing to GraphPassTest but a suite name. Tests that go through several cases in one body
// call TearDown() and SetUp() themselves, so that no layer or counter of the last case reaches the
// next.
class OptimizeDriverTest : public GraphPassTest {};

// Each case runs in a child process, since it changes the environment and the working directory
// and looks there for before.dot and after.dot. Status 7 means that both files are there or absent
// as expected, 1 that one is not, and 2 that the directory could not be set up. "tiny" counts as
// set, so the word need not be exactly "true".
TEST_F(OptimizeDriverTest, GraphDrawingsFollowTheVariable) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* value;  // null: unset
    bool drawn;
  } cases[] = {{nullptr, false}, {"", false}, {"0", false},   {"false", false},
               {"1", true},      {"T", true}, {"true", true}, {"tiny", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    EXPECT_EXIT(
        {
          const std::string dir = make_temp_dir();
          if (dir.empty() || chdir(dir.c_str()) != 0) exit(2);
          if (c.value != nullptr) {
            setenv("QYCOMPILER_EXPORT_GRAPH", c.value, 1);
          } else {
            // Drops a value inherited from the caller's environment, which would otherwise stand
            // in for the unset case.
            unsetenv("QYCOMPILER_EXPORT_GRAPH");
          }
          add_layer(QYNET_ACTIVE, {"x"}, {"y"});
          net->optimize();
          const bool before = access("before.dot", F_OK) == 0;
          const bool after = access("after.dot", F_OK) == 0;
          exit(before == c.drawn && after == c.drawn ? 7 : 1);
        },
        ::testing::ExitedWithCode(7), "");
  }
}

TEST_F(OptimizeDriverTest, InfersFirstOnlyWhenPending) {
  GraphNode* a = add_layer(QYNET_ACTIVE, {"x"}, {"y"});
  int applies = 0;
  // Counts how often the rules are applied, by a callback that changes nothing in the graph.
  net->filter_manager->register_pre([&applies](Graph*) { ++applies; });
  ::testing::internal::CaptureStdout();
  net->optimize();
  const std::string banner = ::testing::internal::GetCapturedStdout();
  const std::string rule(60, '=');
  EXPECT_NE(banner.find("\n" + rule + "\n*** Graph optimization\n" + rule + "\n"),
            std::string::npos);
  EXPECT_EQ(layers->infer_calls[a->id], 1);
  EXPECT_FALSE(net->tensor_inference_pending);
  EXPECT_EQ(applies, 2);  // the rewrite rules run twice

  // Starts again with a new net, this time inferred before optimize() is called.
  TearDown();
  SetUp();
  a = add_layer(QYNET_ACTIVE, {"x"}, {"y"});
  net->tensor_inference();
  // The baseline is whatever the explicit inference took, so the check below holds only if
  // optimize() adds no call of its own.
  const int calls = layers->infer_calls[a->id];
  ::testing::internal::CaptureStdout();
  net->optimize();
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(layers->infer_calls[a->id], calls);
}

TEST_F(OptimizeDriverTest, OutputLayersSwapTheirTensorNames) {
  add_layer(QYNET_ACTIVE, {"x"}, {"y"});
  GraphNode* out = add_layer(QYNET_OUTPUT, {"y"}, {"y_out"});
  // The layer reads "y" and makes "y_out" before this call. Afterwards its input edge carries the
  // name "y_out" and its output edge "y", so a lookup of "y" by name means the other edge.
  net->preprocess();
  EXPECT_EQ(out->ins[0]->name, "y_out");
  EXPECT_EQ(out->outs[0]->name, "y");
}

TEST_F(OptimizeDriverTest, EqualShapeConstantsMerge) {
  const int shape[] = {2};
  const int32_t ints[] = {3, 5};
  const int32_t other_ints[] = {3, 6};
  float floats[2];
  // Copies the bit patterns of 3 and 5; an assignment would convert the values and give other
  // bytes.
  memcpy(floats, ints, sizeof(ints));  // the same bytes as another type
  struct Case {
    const char* what;
    DATA_TYPE_T dtype;
    const void* data;
    bool merged;
  } cases[] = {
      {"same type and bytes", DTYPE_INT32, ints, true},
      {"same bytes, other type", DTYPE_FP32, floats, false},
      {"other bytes", DTYPE_INT32, other_ints, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    GraphNode* l1 = add_layer(QYNET_ACTIVE, {"x"}, {"o1"});
    GraphNode* l2 = add_layer(QYNET_ACTIVE, {"x"}, {"o2"});
    GraphEdge* k1 = g->add_shape_const_layer("k1", shape, 1, DTYPE_INT32, ints, l1->id);
    GraphEdge* k2 = g->add_shape_const_layer("k2", shape, 1, c.dtype, c.data, l2->id);
    // The consumer id -1 leaves this constant without a reader.
    g->add_shape_const_layer("unused", shape, 1, DTYPE_INT32, other_ints, -1);
    net->unique_shape_const_layers();

    EXPECT_EQ(T("unused"), nullptr);  // removed, duplicate or not
    EXPECT_EQ(l2->ins[1], c.merged ? k1 : k2);
    EXPECT_EQ(T("k2") == nullptr, c.merged);
    // After a merge k1 feeds both l1 and l2, hence two consumers; otherwise l1 alone.
    EXPECT_EQ(k1->outs.size(), c.merged ? 2u : 1u);
    EXPECT_EQ(check_links(*g), "");
  }
}

// "y" depends on a constant alone, so a static net works it out and its producer is no longer the
// QYNET_ACTIVE layer. With the dynamic flag set the layer must stay.
TEST_F(OptimizeDriverTest, DynamicGraphKeepsItsConstantOperations) {
  for (bool dynamic : {false, true}) {
    SCOPED_TRACE(dynamic ? "dynamic" : "static");
    TearDown();
    SetUp();
    Named in = {{"c", coeff({2}, {-1.0f, 2.0f})}};
    layer_param p(QYNET_ACTIVE);
    g->add_layer(p, in, Named{{"y", unknown_tensor()}});
    // Gives "y" a reader that also needs the non-constant "x", so this layer cannot be resolved
    // along with the first.
    add_layer(QYNET_ELTWISE_BINARY, {"y", "x"}, {"z"});
    net->set_dynamic(dynamic);
    net->resolve_const_ops();
    EXPECT_EQ(producer("y")->is(QYNET_ACTIVE), dynamic);
    EXPECT_EQ(check_links(*g), "");
  }
}

}  // namespace

namespace {

// The lookup-table folding and the data-type assignment run in the pipeline;
// a selecting variable makes the rewrite rules run a third time.
TEST_F(OptimizeDriverTest, LookupFoldingAndTypeAssignmentRun) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        FLAGS_logtostderr = true;
        qylog::set_v(4);
        setenv("QYCOMPILER_LAYER_DTYPE_MODE", "fp32", 1);
        g->add_tensor("x", tp(QYNET_NEURON, DTYPE_INT8, {1, 4, 2, 2}));
        GraphNode* cb = add_layer(QYNET_CONST_BINARY, {"x"}, {"s"});
        cb->param.layer_param_u.const_binary_param.bottom_scale[0] = 1;
        tensor_param table = tp(QYNET_COEFF, DTYPE_INT8, {1, 1, 256});
        table.host_mem.raw_assign(nullptr, 256, DTYPE_INT8);
        g->add_tensor("t", table);
        add_layer(QYNET_LUT, {"s", "t"}, {"y"});
        int applies = 0;
        net->filter_manager->register_pre([&applies](Graph*) { ++applies; });
        net->optimize();
        const bool folded =
            g->layer_num() == 1 && T("y")->in->is(QYNET_LUT) && T("y")->in->ins[0] == T("x");
        exit(folded && applies == 3 ? 7 : 1);
      },
      ::testing::ExitedWithCode(7), "Run LookUpTable op resolver pass");
}

}  // namespace
