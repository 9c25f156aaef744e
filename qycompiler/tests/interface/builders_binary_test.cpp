// Binary-operator builders: dispatch, broadcast, same-shape and constant.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "builders_fixture.h"

namespace {

using namespace qycompiler;
using qytest::data_of;
using qytest::names_of;
using qytest::shape_of;

using BinaryBuilders = qytest::BuilderTest;

// Each row calls add_binary_layer_v2 once and finds the resulting layer by its output name. The
// constant form is expected when exactly one operand is a one-element coefficient and both shapes
// have the same rank; the other three rows, including the one with two coefficients, expect the
// broadcast form.
TEST_F(BinaryBuilders, DispatchChoosesConstantOrBroadcast) {
  const int s4[4] = {1, 3, 2, 2};
  const int one4[4] = {1, 1, 1, 1};
  const int one1[1] = {1};
  const float a[1] = {2.5f};
  const float b[1] = {-4.0f};
  struct Case {
    const char* out;
    const int* a_shape;
    int a_dims;
    int a_coeff;
    const int* b_shape;
    int b_dims;
    int b_coeff;
    layer_type want;
    int inversed;  // CONST_BINARY only
    float value;
  };
  // In c_inv the constant is A, so inversed is 1 and the value is a[0], 2.5; in c_fwd it is B, so
  // inversed is 0 and the value is -4. The row rank_differs changes just the shape of A from
  // {1,1,1,1} to {1}, and that is enough to get a broadcast layer.
  const Case cases[] = {
      {"c_inv", one4, 4, 1, s4, 4, 0, QYNET_CONST_BINARY, 1, 2.5f},
      {"c_fwd", s4, 4, 0, one4, 4, 1, QYNET_CONST_BINARY, 0, -4.0f},
      {"rank_differs", one1, 1, 1, s4, 4, 0, QYNET_BROADCAST_BINARY, 0, 0},
      {"both_coeff", one4, 4, 1, one4, 4, 1, QYNET_BROADCAST_BINARY, 0, 0},
      {"neither", s4, 4, 0, s4, 4, 0, QYNET_BROADCAST_BINARY, 0, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Operand names carry the row index, and the checks after the loop use A2, B2, A3 and B3
    // literally. Inserting or moving a row means renumbering those names.
    const std::string an = "A" + std::to_string(n), bn = "B" + std::to_string(n);
    ++n;
    // Both data pointers are passed in all rows, even for operands whose coefficient flag is 0.
    // The row "neither" relies on this: A has data there, yet a_is_coeff must stay 0, so the flag
    // decides and not the pointer.
    add_binary_layer_v2(handle_, an.c_str(), c.a_shape, c.a_dims, c.a_coeff, a, bn.c_str(),
                        c.b_shape, c.b_dims, c.b_coeff, b, c.out, 10001);
    GraphNode* layer = producer(c.out);
    ASSERT_NE(layer, nullptr) << c.out;
    EXPECT_EQ(layer->get_type(), c.want) << c.out;
    if (c.want == QYNET_CONST_BINARY) {
      const const_binary_layer_param& r = layer->get_param().layer_param_u.const_binary_param;
      EXPECT_EQ(r.inversed, c.inversed);
      EXPECT_EQ(r.b_value, c.value);
      EXPECT_EQ(r.binary_op, 10001);
      // The constant record keeps scales of 0 on this path, while the broadcast branch below
      // expects 1 for both inputs.
      EXPECT_EQ(std::vector<int>({r.bottom_scale[0], r.bottom_scale[1]}), (std::vector<int>{0, 0}));
      // The constant side is not a tensor at all.
      EXPECT_EQ(tensor(c.a_coeff ? an : bn), nullptr) << c.out;
      EXPECT_EQ(names_of(layer->get_input_tensors()),
                (std::vector<std::string>{c.a_coeff ? bn : an}));
    } else {
      const eltwise_binary_layer_param& r = layer->get_param().layer_param_u.broadcast_binary_param;
      EXPECT_EQ(std::vector<int>({r.bottom_scale[0], r.bottom_scale[1]}), (std::vector<int>{1, 1}));
      // A folded expansion of a coefficient is a coefficient of the graph.
      EXPECT_EQ(r.a_is_coeff, std::string(c.out) == "neither" ? 0 : 1) << c.out;
      // Two operands of shape {1,1,1,1} give the same shape back. In the other two broadcast rows
      // at least one side is {1,3,2,2}, which is then the result, also when A starts as {1}.
      const std::vector<int> want_shape = std::string(c.out) == "both_coeff"
                                              ? std::vector<int>{1, 1, 1, 1}
                                              : std::vector<int>{1, 3, 2, 2};
      EXPECT_EQ(shape_of(tensor(c.out)), want_shape) << c.out;
    }
  }
  // Rank 1 against rank 4: A travels through its expanded tensor.
  ASSERT_NE(tensor("A2@expaned"), nullptr);
  // The rows build into one graph, so this total covers the whole table: c_inv and c_fwd give one
  // constant layer each.
  EXPECT_EQ(layer_count(QYNET_CONST_BINARY), 2);
  EXPECT_EQ(shape_of(tensor("A2@expaned")), (std::vector<int>{1, 1, 1, 1}));
  EXPECT_EQ(names_of(producer("rank_differs")->get_input_tensors()),
            (std::vector<std::string>{"A2@expaned", "B2"}));
  // Both one-element coefficients are inserted as coefficient neurons.
  for (const char* name : {"A3", "B3"}) {
    EXPECT_EQ(tensor(name)->get_type(), QYNET_COEFF_NEURON) << name;
  }
  EXPECT_EQ(data_of<float>(tensor("A3")), (std::vector<float>{2.5f}));
}

// The shapes computed by the builder are printed as Python calls, and numpy then works out the
// expected shapes itself. No expected result is written in C++, so a new row needs just its two
// input shapes.
TEST_F(BinaryBuilders, BroadcastShapesAgreeWithNumpy) {
  QY_REQUIRE_NUMPY();
  struct Case {
    std::vector<int> a, b;
  };
  // Shapes align at their last dimension: {2,1,4} with {3,1} gives {2,3,4}. The last row reaches
  // eight dimensions, where {7,1} is padded with six ones and the result is {8,1,1,1,1,1,7,2}.
  const Case cases[] = {{{2, 1, 4}, {3, 1}}, {{1, 3, 1, 5}, {3, 4, 5}},
                        {{6}, {2, 3, 1}},    {{1, 1}, {1}},
                        {{2, 3}, {2, 3}},    {{8, 1, 1, 1, 1, 1, 1, 2}, {7, 1}}};
  std::ostringstream py;
  int n = 0;
  for (const Case& c : cases) {
    const std::string out = "y" + std::to_string(n), an = "a" + std::to_string(n),
                      bn = "b" + std::to_string(n);
    ++n;
    add_broadcast_binary_layer_v2(handle_, an.c_str(), c.a.data(), static_cast<int>(c.a.size()), 0,
                                  nullptr, bn.c_str(), c.b.data(), static_cast<int>(c.b.size()), 0,
                                  nullptr, out.c_str(), 0);
    std::vector<int> got = shape_of(tensor(out));
    // A comma follows each number, which Python accepts at the end of a list. The first row
    // becomes check([2,1,4,], [3,1,], [2,3,4,]).
    py << "check([";
    for (int d : c.a) py << d << ",";
    py << "], [";
    for (int d : c.b) py << d << ",";
    py << "], [";
    for (int d : got) py << d << ",";
    py << "])\n";
  }
  // The shorter operand was expanded with ones in front.
  EXPECT_EQ(shape_of(tensor("b0@expaned")), (std::vector<int>{1, 3, 1}));
  EXPECT_EQ(shape_of(tensor("a2@expaned")), (std::vector<int>{1, 1, 6}));
  // The definition of check has to precede the generated calls, and sys.exit has to follow them.
  // The exit status is the number of mismatches, so 0 means that numpy agreed on all rows.
  const std::string script = R"(
import numpy as np, sys
bad = 0
def check(a, b, got):
    global bad
    want = list(np.broadcast_shapes(tuple(a), tuple(b)))
    if want != got:
        print('broadcast', a, b, 'want', want, 'got', got)
        bad += 1
)" + py.str() + "sys.exit(bad)\n";
  EXPECT_EQ(qytest::run_python(dir_, script), 0);
}

TEST_F(BinaryBuilders, ExistingCoefficientNameIsMarked) {
  const int s[2] = {2, 3};
  const float w[6] = {1, 2, 3, 4, 5, 6};
  ASSERT_FALSE(add_coeff_layer(handle_, "w", s, w, 2));
  // The flag for w is 0 and its data pointer is null, so a_is_coeff can become 1 only because the
  // graph already holds w as a coefficient. The name x is new and stays an ordinary input.
  add_broadcast_binary_layer(handle_, "w", s, 0, nullptr, "x", s, 0, nullptr, 2, "y", 2);
  const eltwise_binary_layer_param& r =
      producer("y")->get_param().layer_param_u.broadcast_binary_param;
  EXPECT_EQ(r.a_is_coeff, 1);
  EXPECT_EQ(r.b_is_coeff, 0);
  EXPECT_EQ(names_of(producer("y")->get_input_tensors()), (std::vector<std::string>{"w", "x"}));
}

TEST_F(BinaryBuilders, SameShapeAndConstantRecords) {
  const int s[3] = {2, 3, 4};
  const float b[24] = {};
  add_eltwise_binary_layer(handle_, "a", 0, nullptr, "b", 1, b, s, 3, "y", 3);
  GraphNode* layer = producer("y");
  ASSERT_NE(layer, nullptr);
  EXPECT_EQ(layer->get_type(), QYNET_ELTWISE_BINARY);
  const eltwise_binary_layer_param& r = layer->get_param().layer_param_u.eltwise_binary_param;
  // The operator 3 and the coefficient flag of B come from the call. Scales and shifts are 0 here,
  // since this builder takes none.
  EXPECT_EQ(std::vector<int>({r.binary_op, r.a_is_coeff, r.b_is_coeff, r.bottom_scale[0],
                              r.bottom_scale[1], r.rshift_num[0], r.rshift_num[1]}),
            (std::vector<int>{3, 0, 1, 0, 0, 0, 0}));
  EXPECT_EQ(tensor("b")->get_type(), QYNET_COEFF_NEURON);
  EXPECT_EQ(shape_of(tensor("y")), (std::vector<int>{2, 3, 4}));

  add_const_binary_layer(handle_, "a", s, 3, "c", 0.5f, 10007, 1);
  const const_binary_layer_param& c = producer("c")->get_param().layer_param_u.const_binary_param;
  EXPECT_EQ(c.b_value, 0.5f);
  EXPECT_EQ(c.binary_op, 10007);
  EXPECT_EQ(c.inversed, 1);
  // The typed families' scales and shifts.
  qycompiler_net_inf_const_binary("q", "cq", s, 3, 2.0f, 0, 0, net_, {DTYPE_INT8}, DTYPE_UINT8,
                                  {3, 4}, {5, 6});
  const const_binary_layer_param& q = producer("cq")->get_param().layer_param_u.const_binary_param;
  // The four values differ, so a swap between scales and shifts, or between the two inputs, would
  // show.
  EXPECT_EQ(
      std::vector<int>({q.bottom_scale[0], q.bottom_scale[1], q.rshift_num[0], q.rshift_num[1]}),
      (std::vector<int>{3, 4, 5, 6}));
  EXPECT_EQ(tensor("q")->get_data_type(), DTYPE_INT8);
  EXPECT_EQ(tensor("cq")->get_data_type(), DTYPE_UINT8);
}

TEST_F(BinaryBuilders, FatalPaths) {
  const int s9[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
  const int s2[2] = {2, 2};
  void* h = handle_;
  struct Case {
    const char* what;
    std::function<void()> call;
    const char* message;
  };
  // The messages are regular expressions, hence the escaped bars and brackets; the \n between the
  // parts puts the condition and its detail on separate lines. The third row passes 2 as the flag
  // of B: a nonzero value other than 1 also counts as a coefficient and is printed unchanged.
  const Case cases[] = {
      {"nine dims",
       [&] { add_binary_layer_v2(h, "a", s9, 9, 0, nullptr, "b", s2, 2, 0, nullptr, "y", 0); },
       "input_A_dim<=MAX_SHAPE_DIMS && input_B_dim <=MAX_SHAPE_DIMS.*\n.*ASSERT info: "
       "input_A_dim:9  and input_B_dim:2 shouldn't larger than MAX_SHAPE_DIMS"},
      {"A coefficient without data",
       [&] { add_binary_layer_v2(h, "a", s2, 2, 1, nullptr, "b", s2, 2, 1, nullptr, "y", 0); },
       "!A_is_coeff \\|\\| \\(A_is_coeff && A_data != NULL\\).*\n.*ASSERT info: A_is_coeff:1 "
       "should be false or A_data != NULL"},
      {"B coefficient without data",
       [&] { add_binary_layer_v2(h, "a", s2, 2, 0, nullptr, "b", s2, 2, 2, nullptr, "y", 0); },
       "!B_is_coeff \\|\\| \\(B_is_coeff && B_data != NULL\\).*\n.*ASSERT info: B_is_coeff:2 "
       "should be false or B_data != NULL"},
  };
  for (const Case& c : cases) {
    // EXPECT_EXIT runs the call in a child process, so the exit with status 255 does not end the
    // test program, and the next row starts from the parent's unchanged graph.
    EXPECT_EXIT(c.call(), ::testing::ExitedWithCode(255), c.message) << c.what;
  }
}

}  // namespace
