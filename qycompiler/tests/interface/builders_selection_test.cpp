// Selection, masked, bitwise, 8-bit binary and binary-then-shift builders.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "builders_fixture.h"

namespace {

using namespace qycompiler;
using qytest::data_of;
using qytest::names_of;
using qytest::shape_of;

using SelectionBuilders = qytest::BuilderTest;

// Adds four select layers to one graph, one per combination of the two constant flags, then a
// fifth through the net-level builder, which also takes scales, shifts and data types. The names
// c, a and b are shared by the four layers. A constant choice must not appear among the inputs, as
// its value travels in the layer's record.
TEST_F(SelectionBuilders, SelectListsOnlyTheChoicesThatAreNotConstant) {
  const int cond[3] = {2, 1, 4};
  const int shape[3] = {2, 3, 4};
  struct Case {
    int s0_const, s1_const;
    std::vector<std::string> inputs;
  };
  // The condition comes first and the remaining choices keep their order, so flags {1, 0} drop a
  // and leave {"c", "b"}.
  const Case cases[] = {
      {0, 0, {"c", "a", "b"}}, {1, 0, {"c", "b"}}, {0, 1, {"c", "a"}}, {1, 1, {"c"}}};
  int n = 0;
  for (const Case& c : cases) {
    // producer() finds a layer by its output name, so the four layers need different names, sel0
    // to sel3.
    const std::string out = "sel" + std::to_string(n++);
    add_select_layer(handle_, "c", cond, "a", c.s0_const, 1.5f, "b", c.s1_const, -2.5f, out.c_str(),
                     shape, 3);
    GraphNode* l = producer(out);
    ASSERT_NE(l, nullptr) << out;
    EXPECT_EQ(l->get_type(), QYNET_SELECT);
    EXPECT_EQ(names_of(l->get_input_tensors()), c.inputs) << out;
    const select_layer_param& r = l->get_param().layer_param_u.select_param;
    EXPECT_EQ(
        std::vector<int>({r.s0_is_const, r.s1_is_const, r.scalea, r.nshifta, r.scaleb, r.nshiftb}),
        std::vector<int>({c.s0_const, c.s1_const, 0, 0, 0, 0}));
    // Both values are recorded even when the flags are 0 and the choices come from tensors.
    EXPECT_EQ(r.s0_value, 1.5f);
    EXPECT_EQ(r.s1_value, -2.5f);
    EXPECT_EQ(shape_of(tensor(out)), (std::vector<int>{2, 3, 4}));
  }
  // The condition keeps its own shape; the choices take the output's.
  EXPECT_EQ(shape_of(tensor("c")), (std::vector<int>{2, 1, 4}));
  EXPECT_EQ(shape_of(tensor("a")), (std::vector<int>{2, 3, 4}));

  // The scales, shifts and types are all different, so two arguments passed on in the wrong order
  // would show up: 3 and 4 belong to the first choice, 5 and 6 to the second, and the types run
  // condition, first choice, second choice, output.
  qycompiler_net_inf_select("c8", cond, "a8", 0, 0.0f, "b8", 0, 0.0f, "sel8", shape, 3, net_, 3, 4,
                            5, 6, DTYPE_UINT8, DTYPE_INT8, DTYPE_INT16, DTYPE_INT32);
  const select_layer_param& r = producer("sel8")->get_param().layer_param_u.select_param;
  EXPECT_EQ(std::vector<int>({r.scalea, r.nshifta, r.scaleb, r.nshiftb}),
            (std::vector<int>{3, 4, 5, 6}));
  const struct {
    const char* name;
    DATA_TYPE_T dtype;
  } types[] = {{"c8", DTYPE_UINT8}, {"a8", DTYPE_INT8}, {"b8", DTYPE_INT16}, {"sel8", DTYPE_INT32}};
  for (const auto& t : types) EXPECT_EQ(tensor(t.name)->get_data_type(), t.dtype) << t.name;
}

TEST_F(SelectionBuilders, WhereMaskedFillAndBitwiseRecords) {
  const int x[2] = {2, 3};
  const int idx[2] = {6, 2};
  // The index tensor has one row per element of x and one column per dimension: x is 2 x 3, hence
  // {6, 2}.
  add_where_layer(handle_, "x", "nz", x, idx, 2, 2);
  GraphNode* l = producer("nz");
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->get_type(), QYNET_WHERE);
  EXPECT_EQ(l->get_param().layer_param_u.where_param.dims, 2);
  // The call names no data type, so the input is described as FP32 and the indices as INT32.
  EXPECT_EQ(tensor("x")->get_data_type(), DTYPE_FP32);
  EXPECT_EQ(tensor("nz")->get_data_type(), DTYPE_INT32);
  EXPECT_EQ(shape_of(tensor("nz")), (std::vector<int>{6, 2}));

  const int in[3] = {2, 3, 4};
  const int mask[3] = {1, 3, 1};
  // The mask has its own shape and type. The output must follow the input q in both, so {2, 3, 4}
  // and INT8 are expected, not the mask's {1, 3, 1} and UINT8.
  add_masked_fill_layer(handle_, in, 3, DTYPE_INT8, "q", mask, 3, DTYPE_UINT8, "m", "mf", 1.5f);
  l = producer("mf");
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->get_type(), QYNET_MASKED_FILL);
  EXPECT_EQ(l->get_param().inplace_flag, 0);
  EXPECT_EQ(l->get_param().layer_param_u.masked_fill_param.value, 1.5f);
  EXPECT_EQ(names_of(l->get_input_tensors()), (std::vector<std::string>{"q", "m"}));
  EXPECT_EQ(shape_of(tensor("m")), (std::vector<int>{1, 3, 1}));
  EXPECT_EQ(tensor("m")->get_data_type(), DTYPE_UINT8);
  EXPECT_EQ(shape_of(tensor("mf")), (std::vector<int>{2, 3, 4}));
  EXPECT_EQ(tensor("mf")->get_data_type(), DTYPE_INT8);

  // NOT is XOR with -1.
  add_bitwise_not_layer(handle_, in, 3, "q", "not", DTYPE_INT8);
  l = producer("not");
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->get_type(), QYNET_BITWISE);
  const bitwise_layer_param& n = l->get_param().layer_param_u.bitwise_param;
  // In two's complement -1 has all bits set, so 5 XOR -1 is -6, which is NOT 5. The -1 sits in the
  // record with if_const 1, which is why q is the only input.
  EXPECT_EQ(std::vector<int>({n.bitwise_op, n.b_value, n.if_const}), (std::vector<int>{9, -1, 1}));
  EXPECT_EQ(names_of(l->get_input_tensors()), (std::vector<std::string>{"q"}));
  EXPECT_EQ(tensor("not")->get_data_type(), DTYPE_INT8);
  EXPECT_EQ(shape_of(tensor("not")), (std::vector<int>{2, 3, 4}));

  // With two tensor operands the constant fields stay 0 and both names become inputs. The single
  // type argument applies to both operands and the result, while ib keeps its own shape {1, 3}.
  qycompiler_net_inf_bitwise({2, 3}, "ia", {1, 3}, "ib", {2, 3}, "and", 7, DTYPE_INT32, net_);
  l = producer("and");
  const bitwise_layer_param& a = l->get_param().layer_param_u.bitwise_param;
  EXPECT_EQ(std::vector<int>({a.bitwise_op, a.b_value, a.if_const}), (std::vector<int>{7, 0, 0}));
  EXPECT_EQ(names_of(l->get_input_tensors()), (std::vector<std::string>{"ia", "ib"}));
  for (const char* name : {"ia", "ib", "and"}) {
    EXPECT_EQ(tensor(name)->get_data_type(), DTYPE_INT32) << name;
  }
  EXPECT_EQ(shape_of(tensor("ib")), (std::vector<int>{1, 3}));
}

TEST_F(SelectionBuilders, MaskedSelectAndEightBitBinary) {
  const int in[2] = {3, 4};
  const int mask[2] = {1, 4};
  const int out[1] = {12};
  const std::vector<float> data(12, 2.0f);
  // The first flag and data pointer make ms_in a coefficient tensor holding the 12 floats; false
  // and nullptr leave the mask an ordinary neuron. The output is declared with 12 entries, the
  // most that a 3 x 4 input can yield.
  qycompiler_net_inf_masked_select("ms_in", DTYPE_FP32, in, 2, true, data.data(), "ms_mask",
                                   DTYPE_UINT8, mask, 2, false, nullptr, "ms", DTYPE_FP32, out, 1,
                                   net_, true);
  GraphNode* l = producer("ms");
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->get_type(), QYNET_MASKED_SELECT);
  EXPECT_EQ(names_of(l->get_input_tensors()), (std::vector<std::string>{"ms_in", "ms_mask"}));
  EXPECT_EQ(tensor("ms_in")->get_type(), QYNET_COEFF_NEURON);
  EXPECT_EQ(data_of<float>(tensor("ms_in")), data);
  EXPECT_EQ(tensor("ms_mask")->get_type(), QYNET_NEURON);
  EXPECT_EQ(tensor("ms_mask")->get_data_type(), DTYPE_UINT8);
  EXPECT_EQ(shape_of(tensor("ms")), (std::vector<int>{12}));
  const masked_select_layer_param& m = l->get_param().layer_param_u.masked_select_param;
  EXPECT_EQ(m.bcast_from_begin, 1);
  // The call has no arguments for these four fields, so nothing but zero may be stored in them.
  EXPECT_EQ(m.input_dtype_bytes + m.input_store_mode + m.mask_dtype_bytes + m.mask_store_mode, 0);

  const int shape[4] = {1, 8, 4, 4};
  struct Case {
    // One entry for input a and one for b. Zero gives UINT8 and a nonzero value INT8, which the
    // second case shows with 2.
    std::vector<int> signs;
    int out_sign;
    std::vector<int> scales, shifts;
    DATA_TYPE_T a, b, out;
    std::vector<int> want;  // scales then shifts
  };
  // The second case passes no scales or shifts, and the record must then hold zeros in all four
  // places.
  const Case cases[] = {
      {{1, 0}, 1, {3, 4}, {5, 6}, DTYPE_INT8, DTYPE_UINT8, DTYPE_INT8, {3, 4, 5, 6}},
      {{0, 2}, 0, {}, {}, DTYPE_UINT8, DTYPE_INT8, DTYPE_UINT8, {0, 0, 0, 0}},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string k = std::to_string(n++);
    const std::string a = "ea" + k, b = "eb" + k, h = "eh" + k, o = "eo" + k;
    qycompiler_net_inf_eltwise_binary_ex(a.c_str(), b.c_str(), h.c_str(), o.c_str(), shape, 4, 2,
                                         net_, c.signs, c.scales, c.shifts, c.out_sign);
    l = producer(o);
    ASSERT_NE(l, nullptr) << o;
    EXPECT_EQ(l->get_type(), QYNET_ELTWISE_BINARY_EX);
    EXPECT_EQ(names_of(l->get_input_tensors()), (std::vector<std::string>{a, b, h}));
    const eltwise_binary_layer_param& r = l->get_param().layer_param_u.eltwise_binary_ex_param;
    // b_is_coeff is expected to be 1 although the call passes no such flag.
    EXPECT_EQ(std::vector<int>({r.binary_op, r.a_is_coeff, r.b_is_coeff}),
              (std::vector<int>{2, 0, 1}));
    EXPECT_EQ(
        std::vector<int>({r.bottom_scale[0], r.bottom_scale[1], r.rshift_num[0], r.rshift_num[1]}),
        c.want)
        << o;
    EXPECT_EQ(tensor(a)->get_data_type(), c.a) << o;
    EXPECT_EQ(tensor(b)->get_data_type(), c.b) << o;
    // The third input is UINT8 in both cases; the sign list covers only a and b.
    EXPECT_EQ(tensor(h)->get_data_type(), DTYPE_UINT8) << o;
    EXPECT_EQ(tensor(o)->get_data_type(), c.out) << o;
    EXPECT_EQ(shape_of(tensor(b)), (std::vector<int>{1, 8, 4, 4}));
  }
}

TEST_F(SelectionBuilders, BinaryShiftRecordAndConstantOperand) {
  // 1 * 4 * 2 * 2 is 16 elements, which is the length of both data vectors below.
  const std::vector<int> shape = {1, 4, 2, 2};
  std::vector<int8_t> a_data(16, 3);
  std::vector<int16_t> b_data(16, -5);
  struct Case {
    int a_coeff, b_coeff, b_const;
    std::vector<std::string> inputs;
  };
  const Case cases[] = {
      {0, 0, 0, {"a0", "b0"}},
      {1, 1, 0, {"a1", "b1"}},
      // A constant B is carried by the record whatever B is-coefficient says.
      {0, 1, 1, {"a2"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string k = std::to_string(n++);
    const std::string out = "bs" + k;
    // Both data pointers are passed in all three cases. The coefficient flags decide whether they
    // are used: a0 has to stay a plain neuron despite the pointer.
    qycompiler_net_inf_binary_shift(shape, shape, shape, "a" + k, "b" + k, out, c.a_coeff,
                                    c.b_coeff, a_data.data(), b_data.data(), 1, 3, c.b_const, 7, 1,
                                    ROUND_EVEN, true, net_, {DTYPE_INT8, DTYPE_INT16}, DTYPE_INT32);
    GraphNode* l = producer(out);
    ASSERT_NE(l, nullptr) << out;
    EXPECT_EQ(l->get_type(), QYNET_BINARY_SHIFT);
    EXPECT_EQ(names_of(l->get_input_tensors()), c.inputs) << out;
    const binary_shift_layer_param& r = l->get_param().layer_param_u.binary_shift_param;
    // The constant 7 is stored even when b_const is 0. The type of B is also kept in the record,
    // which matters in the third case, where no tensor for B exists to carry it.
    EXPECT_EQ(
        std::vector<int>({r.binary_op, r.rshift_num, r.b_is_const, r.b_const_val, r.a_is_coeff,
                          r.b_is_coeff, r.inversed, r.b_dtype, r.round_mode, r.flag}),
        std::vector<int>({1, 3, c.b_const, 7, c.a_coeff, c.b_coeff, 1, DTYPE_INT16, ROUND_EVEN, 1}))
        << out;
    EXPECT_EQ(tensor("a" + k)->get_data_type(), DTYPE_INT8);
    EXPECT_EQ(tensor(out)->get_data_type(), DTYPE_INT32);
  }
  EXPECT_EQ(tensor("a0")->get_type(), QYNET_NEURON);
  EXPECT_EQ(tensor("a1")->get_type(), QYNET_COEFF_NEURON);
  EXPECT_EQ(data_of<int8_t>(tensor("a1")), a_data);
  EXPECT_EQ(tensor("b1")->get_type(), QYNET_COEFF_NEURON);
  EXPECT_EQ(tensor("b1")->get_data_type(), DTYPE_INT16);
  EXPECT_EQ(data_of<int16_t>(tensor("b1")), b_data);
  // In the third case B is both a coefficient and a constant. The constant wins, so no tensor may
  // be created for it.
  EXPECT_EQ(tensor("b2"), nullptr);
}

// Each entry holds a label, a call that breaks one precondition and a pattern for the error text.
// The lambdas capture by reference, so shape and v have to live until the loop below has run them.
TEST_F(SelectionBuilders, FatalPaths) {
  const int shape[2] = {2, 2};
  const std::vector<int> v = {2, 2};
  struct Case {
    const char* what;
    std::function<void()> call;
    const char* message;
  };
  const Case cases[] = {
      {"eight-bit binary with three signs",
       [&] {
         qycompiler_net_inf_eltwise_binary_ex("a", "b", "c", "o", shape, 2, 0, net_, {1, 1, 1}, {},
                                              {}, 1);
       },
       "input_sign.size\\(\\) == 2.*\n.*ASSERT info: input_sign.size\\(\\):3 should be 2"},
      {"masked select changes the type",
       [&] {
         // Only the input and output types must agree, and here they are FP32 and INT8. The mask's
         // UINT8 plays no part in the check.
         qycompiler_net_inf_masked_select("a", DTYPE_FP32, shape, 2, false, nullptr, "m",
                                          DTYPE_UINT8, shape, 2, false, nullptr, "o", DTYPE_INT8,
                                          shape, 2, net_, false);
       },
       "dtype_in == dtype_out.*\n.*ASSERT info: masked_select, in and out data type should be the "
       "same\\.\n\n"},
      {"binary shift with one input type",
       [&] {
         qycompiler_net_inf_binary_shift(v, v, v, "a", "b", "o", 0, 0, nullptr, nullptr, 0, 0, 0, 0,
                                         0, ROUND_INF, false, net_, {DTYPE_INT8}, DTYPE_INT8);
       },
       "binary shift 'o': 1 input data types, expected 2"},
  };
  for (const Case& c : cases) {
    // The death test runs the statement in a child process, so the parent's graph is untouched and
    // names such as "a" and "o" can be reused by the next case. The child has to exit with code
    // 255 and print text matching the pattern.
    EXPECT_EXIT(
        {
          qytest::check_no_layer_added_at_exit(graph_->get_basic_graph());
          c.call();
        },
        ::testing::ExitedWithCode(255), c.message)
        << c.what;
  }
}

}  // namespace
