// Unified element-wise builders: which layer the binary dispatch picks,
// constants read by their data type, the 8-bit constant multiply moved into
// the tensor's scale, and the records of the single-layer builders.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "builders_fixture.h"
#include "qycompiler_if_unified_datatype.h"

namespace {

using namespace qycompiler;
using qytest::names_of;
using ints = std::vector<int>;
using strings = std::vector<std::string>;

// A DataInfo over storage of its own; `bytes` non-empty makes it constant.
struct Rec {
  // Tests brace-initialise Rec by position, so the order of these fields is part of its use:
  // {name, shape, type, {}, 3, 1} means no constant bytes, scale 3 and shift 1. A new field
  // belongs at the end, with a default.
  std::string name;
  ints shape;
  DATA_TYPE_T dtype;
  std::vector<uint8_t> bytes;
  int scale = 1;
  int rshift = 0;
  // Marks the record as a coefficient although it has no bytes, which gives is_coeff 1 with a null
  // data pointer. The fatal checks rely on that combination.
  bool coeff_without_data = false;
  // The returned DataInfo points into this record's name, shape and bytes, so the Rec must outlive
  // every use of it and must not be resized in between.
  DataInfo info() {
    DataInfo d{};
    d.name = &name[0];
    d.shape = shape.data();
    d.dim = static_cast<int>(shape.size());
    // The conditional applies to the whole && expression: 0 only when there are no bytes and the
    // flag is off, otherwise 1.
    d.is_coeff = bytes.empty() && !coeff_without_data ? 0 : 1;
    d.data = bytes.empty() ? nullptr : bytes.data();
    d.scale = scale;
    d.rshift_num = rshift;
    d.data_type = dtype;
    return d;
  }
};

// Copies the values' object representation, so T must have the width of the data type it is paired
// with. For example, raw<int16_t>({-300}) yields two bytes, in the host's byte order.
template <typename T>
std::vector<uint8_t> raw(std::initializer_list<T> v) {
  std::vector<uint8_t> b(v.size() * sizeof(T));
  memcpy(b.data(), v.begin(), b.size());
  return b;
}

class UnifiedEltwise : public qytest::BuilderTest {
 protected:
  // Keeps the order of the tensor list, so one comparison checks both the number of tensors and
  // the type of each.
  std::vector<DATA_TYPE_T> dtypes(const std::vector<GraphEdge*>& tensors) const {
    std::vector<DATA_TYPE_T> v;
    for (const GraphEdge* t : tensors) v.push_back(t->get_data_type());
    return v;
  }
};

// All cases build into the same graph. Each derives its operand names from its output name, so
// that layers and tensors of earlier cases cannot be mistaken for its own.
TEST_F(UnifiedEltwise, BinaryDispatchPicksConstantEltwiseOrBroadcast) {
  struct Case {
    const char* out;
    ints a_shape;
    bool a_const;
    ints b_shape;
    bool b_const;
    layer_type want;
    strings ins;
    // 1 when the constant is operand A, so the layer's only input is B; 0 when the constant is B.
    int inversed;  // constant binary only
    // Layers the call adds to the graph: 2 where a rank 1 operand is expanded in a layer of its
    // own before the binary.
    int layers = 1;
  };
  const std::vector<Case> cases = {
      {"c_rev", {1, 1}, true, {2, 3}, false, QYNET_CONST_BINARY, {"B_c_rev"}, 1},
      {"c_fwd", {2, 3}, false, {1, 1}, true, QYNET_CONST_BINARY, {"A_c_fwd"}, 0},
      // Neither rule applies to two constants: an element-wise binary of both.
      {"both", {1, 1}, true, {1, 1}, true, QYNET_ELTWISE_BINARY, {"A_both", "B_both"}, 0},
      {"same", {2, 3}, false, {2, 3}, false, QYNET_ELTWISE_BINARY, {"A_same", "B_same"}, 0},
      {"rowb", {2, 3}, false, {1, 3}, false, QYNET_BROADCAST_BINARY, {"A_rowb", "B_rowb"}, 0},
      // The layer function first expands an operand of lower rank.
      {"rank",
       {2, 3},
       false,
       {3},
       false,
       QYNET_BROADCAST_BINARY,
       {"A_rank", "B_rank@expaned"},
       0,
       2},
      // A constant single element of another rank is broadcast, not a scalar.
      {"rank1",
       {1},
       true,
       {2, 3},
       false,
       QYNET_BROADCAST_BINARY,
       {"A_rank1@expaned", "B_rank1"},
       0,
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    // Element count for rank 1 or 2 only: {2, 3} gives 6, {3} gives 3. A case of higher rank would
    // need a full product here.
    const int n_a =
        static_cast<int>(c.a_shape.size() == 2 ? c.a_shape[0] * c.a_shape[1] : c.a_shape[0]);
    const int n_b =
        static_cast<int>(c.b_shape.size() == 2 ? c.b_shape[0] * c.b_shape[1] : c.b_shape[0]);
    // Scale and shift differ between the operands (3 and 1 against 5 and 2), so a swapped pair
    // shows up in the checks below.
    Rec a{std::string("A_") + c.out, c.a_shape, DTYPE_INT8, {}, 3, 1};
    Rec b{std::string("B_") + c.out, c.b_shape, DTYPE_INT8, {}, 5, 2};
    // One byte per element suffices because both operands are INT8. Filling the bytes is what
    // makes info() report a constant, so this has to precede the builder call.
    if (c.a_const) a.bytes.assign(static_cast<size_t>(n_a), 7);
    if (c.b_const) b.bytes.assign(static_cast<size_t>(n_b), 9);
    Rec out{c.out, {2, 3}, DTYPE_INT16, {}};
    // Taken anew for each case, since the graph keeps the layers of the cases before it.
    const int before = graph_->get_basic_graph()->layer_num();
    add_binary_layer_unified(handle_, 10001, a.info(), b.info(), out.info());
    EXPECT_EQ(graph_->get_basic_graph()->layer_num(), before + c.layers);
    GraphNode* l = producer(c.out);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->get_type(), c.want);
    EXPECT_EQ(names_of(l->get_input_tensors()), c.ins);
    // The operands are INT8, so INT16 here can only come from the output record.
    EXPECT_EQ(tensor(c.out)->get_data_type(), DTYPE_INT16);
    const layer_param& p = l->get_param();
    // The parameters sit in a union, so the layer type decides which member may be read.
    if (c.want == QYNET_CONST_BINARY) {
      const const_binary_layer_param& r = p.layer_param_u.const_binary_param;
      EXPECT_EQ(r.inversed, c.inversed);
      EXPECT_EQ(r.binary_op, 10001);
      // The tensor's requantisation first, the scalar's second.
      const bool tensor_is_a = c.inversed == 0;
      // c_fwd has its constant in B and expects 9; c_rev has it in A and expects 7.
      EXPECT_EQ(r.b_value, tensor_is_a ? 9.0f : 7.0f);
      // For c_rev the tensor is B, so its scale 5 comes before the constant's 3, and likewise
      // shift 2 before 1.
      EXPECT_EQ(ints({r.bottom_scale[0], r.bottom_scale[1]}),
                tensor_is_a ? ints({3, 5}) : ints({5, 3}));
      EXPECT_EQ(ints({r.rshift_num[0], r.rshift_num[1]}),
                tensor_is_a ? ints({1, 2}) : ints({2, 1}));
    } else {
      const eltwise_binary_layer_param& r = c.want == QYNET_ELTWISE_BINARY
                                                ? p.layer_param_u.eltwise_binary_param
                                                : p.layer_param_u.broadcast_binary_param;
      EXPECT_EQ(r.binary_op, 10001);
      // Here the values stay in A, B order, whichever operand is constant or was expanded.
      EXPECT_EQ(ints({r.bottom_scale[0], r.bottom_scale[1]}), (ints{3, 5}));
      EXPECT_EQ(ints({r.rshift_num[0], r.rshift_num[1]}), (ints{1, 2}));
      for (const GraphEdge* t : l->get_input_tensors()) {
        // A prefix match is needed because expansion appends to the name: "A_rank1@expaned" still
        // starts with "A_rank1". Any input that does not match is taken to be B. The constant flag
        // must survive the expansion as well.
        const bool is_const = t->get_name().rfind(a.name, 0) == 0 ? c.a_const : c.b_const;
        EXPECT_EQ(is_COEFF(t->get_type()), is_const) << t->get_name();
      }
    }
  }
}

// The folding cases are bracketed by near misses: the same 8-bit types with an add, and multiplies
// where just one side is 8-bit. In those the constant stays in b_value and the scale stays 1.
TEST_F(UnifiedEltwise, ConstantScalarsReadByTypeAndEightBitMultiplyMovesIntoScale) {
  struct Case {
    const char* out;
    DATA_TYPE_T tensor_type;
    DATA_TYPE_T scalar_type;
    std::vector<uint8_t> scalar;
    int op;
    float value;       // the layer's constant
    int tensor_scale;  // the tensor operand's scale in the layer
  };
  // Several values change if read with the wrong sign or width: UINT16 60000 would become -5536 as
  // INT16, UINT8 200 would become -56 as INT8, and UINT32 4000000000 does not fit INT32. All
  // expected values are exactly representable as float, so they can be compared with plain
  // equality.
  const std::vector<Case> cases = {
      {"f32", DTYPE_FP32, DTYPE_FP32, raw<float>({2.5f}), 2, 2.5f, 1},
      {"i32", DTYPE_INT32, DTYPE_INT32, raw<int32_t>({-7}), 2, -7.0f, 1},
      {"u32", DTYPE_FP32, DTYPE_UINT32, raw<uint32_t>({4000000000u}), 0, 4e9f, 1},
      {"i16", DTYPE_INT16, DTYPE_INT16, raw<int16_t>({-300}), 2, -300.0f, 1},
      {"u16", DTYPE_INT16, DTYPE_UINT16, raw<uint16_t>({60000}), 0, 60000.0f, 1},
      {"i8add", DTYPE_INT8, DTYPE_INT8, raw<int8_t>({-3}), 0, -3.0f, 1},
      // Half types by value: 0x3e00 is 1.5 in FP16, 0x4049 3.140625 in BF16.
      {"f16", DTYPE_FP16, DTYPE_FP16, raw<uint16_t>({0x3e00}), 2, 1.5f, 1},
      {"bf16", DTYPE_BFP16, DTYPE_BFP16, raw<uint16_t>({0x4049}), 2, 3.140625f, 1},
      // An 8-bit tensor times an 8-bit constant: the constant becomes the
      // tensor's scale and the layer multiplies by 1.
      {"i8mul_u8", DTYPE_INT8, DTYPE_UINT8, raw<uint8_t>({200}), 2, 1.0f, 200},
      {"u8mul_i8", DTYPE_UINT8, DTYPE_INT8, raw<int8_t>({-3}), 2, 1.0f, -3},
      {"i8add_u8", DTYPE_INT8, DTYPE_UINT8, raw<uint8_t>({200}), 0, 200.0f, 1},
      {"i16mul_u8", DTYPE_INT16, DTYPE_UINT8, raw<uint8_t>({200}), 2, 200.0f, 1},
      {"i8mul_i16", DTYPE_INT8, DTYPE_INT16, raw<int16_t>({200}), 2, 200.0f, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    // The tensor starts with scale 1 and shift 2. In i8mul_u8 the scale becomes 200 while the
    // shift remains 2, so folding must touch the scale alone.
    Rec t{std::string("t_") + c.out, {1, 4}, c.tensor_type, {}, 1, 2};
    Rec s{std::string("s_") + c.out, {1}, c.scalar_type, c.scalar, 1, 0};
    Rec o{c.out, {1, 4}, DTYPE_FP32, {}};
    // The literal 1 is the inversed flag, which must reach the layer unchanged, also when the
    // constant is folded away.
    add_const_binary_layer_unified(handle_, 1, c.op, t.info(), s.info(), o.info());
    GraphNode* l = producer(c.out);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->get_type(), QYNET_CONST_BINARY);
    EXPECT_EQ(names_of(l->get_input_tensors()), (strings{t.name}));
    // The value lives only in the layer's parameters, so no tensor may be registered under the
    // scalar's name.
    EXPECT_EQ(tensor(s.name), nullptr);  // the scalar is no tensor
    const const_binary_layer_param& r = l->get_param().layer_param_u.const_binary_param;
    EXPECT_EQ(r.b_value, c.value);
    EXPECT_EQ(r.binary_op, c.op);
    EXPECT_EQ(r.inversed, 1);
    // The second entry belongs to the scalar and stays 1 even when its value moves into the first.
    // A negative constant gives a negative scale, as in u8mul_i8 with -3.
    EXPECT_EQ(ints({r.bottom_scale[0], r.bottom_scale[1]}), (ints{c.tensor_scale, 1}));
    EXPECT_EQ(ints({r.rshift_num[0], r.rshift_num[1]}), (ints{2, 0}));
    EXPECT_EQ(dtypes(l->get_input_tensors()), (std::vector<DATA_TYPE_T>{c.tensor_type}));
  }
}

TEST_F(UnifiedEltwise, ActivationReluSelectAndLookup) {
  // Shift 3 is there for the PRELU check further down, which expects it as rshift_bit.
  Rec x{"x", {1, 2, 3}, DTYPE_INT8, {}, 1, 3};
  Rec y{"y_relu", {1, 2, 3}, DTYPE_INT8, {}};
  // Activation type 2 is turned into a RELU layer of its own, with an upper limit of -1, whereas
  // type 0 below stays a generic ACTIVE layer that records the type.
  add_active_layer_unified(handle_, 2, x.info(), y.info());
  GraphNode* l = producer("y_relu");
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->get_type(), QYNET_RELU);
  EXPECT_EQ(l->get_param().relu_upper_limit, -1.0f);

  // An FP16 output for an INT8 input shows that the output type is taken from the output record
  // and not from x.
  Rec ya{"y_act", {1, 2, 3}, DTYPE_FP16, {}};
  add_active_layer_unified(handle_, 0, x.info(), ya.info());
  l = producer("y_act");
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->get_type(), QYNET_ACTIVE);
  EXPECT_EQ(l->get_param().layer_param_u.active_param.active_type, 0);
  EXPECT_EQ(tensor("y_act")->get_data_type(), DTYPE_FP16);

  // A slope makes a shared-slope PRELU carrying the input's shift.
  Rec yp{"y_prelu", {1, 2, 3}, DTYPE_INT8, {}};
  add_relu_layer_unified(handle_, 0.125f, 0.0f, x.info(), yp.info());
  l = producer("y_prelu");
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->get_type(), QYNET_PRELU);
  const prelu_layer_param& pr = l->get_param().layer_param_u.prelu_param;
  EXPECT_EQ(pr.channel_shared, 1);
  EXPECT_EQ(pr.shared_slope, 0.125f);
  EXPECT_EQ(pr.rshift_bit, 3);

  // Constant branches are scalars read by their type: INT8 -3, UINT8 200.
  struct SelectCase {
    const char* out;
    DATA_TYPE_T then_type;
    std::vector<uint8_t> then_bytes;
    DATA_TYPE_T else_type;
    std::vector<uint8_t> else_bytes;
    // The condition always comes first, followed by those branches that are tensors; a constant
    // branch is missing from the list.
    strings ins;
    // Expected scalar for each branch, 0 where the branch is a tensor.
    float s0, s1;
  };
  // The cases cover a constant else, a constant then, and both constant with different types.
  // 70000 does not fit in 16 bits, so the INT32 branch has to be read at full width.
  const std::vector<SelectCase> selects = {
      {"sel_e", DTYPE_INT8, {}, DTYPE_INT8, raw<int8_t>({-3}), {"cond", "then_sel_e"}, 0, -3.0f},
      {"sel_t",
       DTYPE_UINT8,
       raw<uint8_t>({200}),
       DTYPE_INT8,
       {},
       {"cond", "else_sel_t"},
       200.0f,
       0},
      {"sel_h",
       DTYPE_FP16,
       raw<uint16_t>({0x3e00}),
       DTYPE_INT32,
       raw<int32_t>({70000}),
       {"cond"},
       1.5f,
       70000.0f},
  };
  Rec cond{"cond", {1, 2, 3}, DTYPE_UINT8, {}};
  for (const SelectCase& c : selects) {
    SCOPED_TRACE(c.out);
    // A constant branch is declared with six elements but owns the bytes of just one, because it
    // is recorded as a single scalar. Code that copied the whole shape would read past the
    // storage.
    Rec th{std::string("then_") + c.out, {1, 2, 3}, c.then_type, c.then_bytes, 2, 1};
    Rec el{std::string("else_") + c.out, {1, 2, 3}, c.else_type, c.else_bytes, 4, 3};
    Rec o{c.out, {1, 2, 3}, DTYPE_INT8, {}};
    add_select_layer_unified(handle_, cond.info(), th.info(), el.info(), o.info());
    l = producer(c.out);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->get_type(), QYNET_SELECT);
    EXPECT_EQ(names_of(l->get_input_tensors()), c.ins);
    const select_layer_param& s = l->get_param().layer_param_u.select_param;
    EXPECT_EQ(s.s0_is_const, c.then_bytes.empty() ? 0 : 1);
    EXPECT_EQ(s.s1_is_const, c.else_bytes.empty() ? 0 : 1);
    EXPECT_EQ(s.s0_value, c.s0);
    EXPECT_EQ(s.s1_value, c.s1);
    // Scales and shifts of both branches are recorded even if a branch is constant, so the
    // expected list is the same for all cases.
    EXPECT_EQ(ints({s.scalea, s.nshifta, s.scaleb, s.nshiftb}), (ints{2, 1, 4, 3}));
  }

  // A constant look-up input becomes a neuron first.
  Rec in{"lut_in", {1, 4}, DTYPE_UINT8, raw<uint8_t>({0, 1, 2, 255})};
  // One INT8 entry for each of the 256 values a UINT8 input can take.
  Rec table{"lut_table", {1, 256}, DTYPE_INT8, std::vector<uint8_t>(256, 1)};
  Rec lo{"lut_out", {1, 4}, DTYPE_INT8, {}};
  const int before = graph_->get_basic_graph()->layer_num();
  add_lut_layer_unified(handle_, in.info(), table.info(), lo.info());
  // Two layers: the conversion of the constant input and the look-up itself.
  EXPECT_EQ(graph_->get_basic_graph()->layer_num(), before + 2);
  GraphNode* c2n = producer("lut_in_coeff2neuron");
  ASSERT_NE(c2n, nullptr);
  EXPECT_EQ(c2n->get_type(), QYNET_COEFF2NEURON);
  EXPECT_EQ(dtypes(c2n->get_output_tensors()), (std::vector<DATA_TYPE_T>{DTYPE_UINT8}));
  l = producer("lut_out");
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->get_type(), QYNET_LUT);
  // The data input comes first in the list, so index 0 must name the converted tensor instead of
  // the original coefficient.
  EXPECT_EQ(names_of(l->get_input_tensors())[0], "lut_in_coeff2neuron");
  // A neuron input is read directly.
  Rec nin{"lut_nin", {1, 4}, DTYPE_UINT8, {}};
  Rec nout{"lut_nout", {1, 4}, DTYPE_INT8, {}};
  add_lut_layer_unified(handle_, nin.info(), table.info(), nout.info());
  EXPECT_EQ(names_of(producer("lut_nout")->get_input_tensors())[0], "lut_nin");
}

TEST_F(UnifiedEltwise, BitwiseShiftAndStridedRecords) {
  // The three records have three different types, so the INT16 expected for the output can come
  // only from operand a, not from the FP32 its own record asks for.
  Rec a{"ba", {2, 4}, DTYPE_INT16, {}};
  Rec b{"bb", {2, 4}, DTYPE_UINT8, {}};
  Rec o{"band", {2, 4}, DTYPE_FP32, {}};
  add_bitwise_layer_unified(handle_, 8, a.info(), b.info(), o.info());
  GraphNode* l = producer("band");
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->get_type(), QYNET_BITWISE);
  EXPECT_EQ(names_of(l->get_input_tensors()), (strings{"ba", "bb"}));
  // a's type for every tensor.
  EXPECT_EQ(tensor("band")->get_data_type(), DTYPE_INT16);
  EXPECT_EQ(l->get_param().layer_param_u.bitwise_param.bitwise_op, 8);

  // The constant must be INT32, a rule FatalChecks covers with an INT8 one. Its value goes into
  // b_value and it does not become an input.
  Rec k{"bk", {1}, DTYPE_INT32, raw<int32_t>({0x0f0f})};
  Rec oc{"bconst", {2, 4}, DTYPE_INT16, {}};
  add_const_bitwise_layer_unified(handle_, 9, a.info(), k.info(), oc.info());
  l = producer("bconst");
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->get_type(), QYNET_BITWISE);
  EXPECT_EQ(names_of(l->get_input_tensors()), (strings{"ba"}));
  const bitwise_layer_param& bw = l->get_param().layer_param_u.bitwise_param;
  EXPECT_EQ(ints({bw.bitwise_op, bw.b_value}), (ints{9, 0x0f0f}));

  // Shift by a tensor, by constant data (a coefficient input) and by a number.
  struct ShiftCase {
    const char* out;
    int shift_is_const;
    std::vector<uint8_t> shift_bytes;
    strings ins;
    // Expected to be 0 only when the shift amounts come as constant data; a neuron tensor and a
    // plain number both give 1.
    int is_num_neuron;
  };
  // sh_c leaves shift_is_const at 0 although its data is constant: the flag means a shift by the
  // number, while constant data still enters as a second input. Its eight int16 values fill the
  // {2, 4} shape.
  const std::vector<ShiftCase> shifts = {
      {"sh_t", 0, {}, {"sx", "shv_sh_t"}, 1},
      {"sh_c", 0, raw<int16_t>({1, 2, 3, 4, 1, 2, 3, 4}), {"sx", "shv_sh_c"}, 0},
      {"sh_n", 1, {}, {"sx"}, 1},
  };
  Rec sx{"sx", {2, 4}, DTYPE_INT16, {}};
  for (const ShiftCase& c : shifts) {
    SCOPED_TRACE(c.out);
    Rec sv{std::string("shv_") + c.out, {2, 4}, DTYPE_INT16, c.shift_bytes};
    Rec so{c.out, {2, 4}, DTYPE_INT8, {}};
    // 2, 3 and 1 are shift type, shift number and shift mode. The number is recorded in all three
    // cases, also where a tensor supplies the shift.
    add_elementwise_shift_layer_unified(handle_, 2, 3, 1, c.shift_is_const, sx.info(), sv.info(),
                                        so.info());
    l = producer(c.out);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->get_type(), QYNET_ARITH_SHIFT);
    EXPECT_EQ(names_of(l->get_input_tensors()), c.ins);
    const arith_shift_layer_param& r = l->get_param().layer_param_u.arith_shift_param;
    EXPECT_EQ(ints({r.shift_type, r.shift_num, r.shift_mode, r.shift_is_const, r.is_num_neuron}),
              (ints{2, 3, 1, c.shift_is_const, c.is_num_neuron}));
  }

  // Binary with shift: a constant B leaves A as the only input.
  Rec bs_b{"bs_b", {2, 4}, DTYPE_INT8, {}};
  Rec bs_o{"bs_o", {2, 4}, DTYPE_INT8, {}};
  // The numbers are, in order, right shift 4, binary op 2, B not constant, constant value 0 and
  // inversed 1. Shift and op are neighbouring ints, so swapping them would still compile; the
  // differing values catch it.
  add_binary_shift_layer_unified(handle_, 4, 2, 0, 0, 1, sx.info(), bs_b.info(), bs_o.info(),
                                 ROUND_EVEN, true);
  l = producer("bs_o");
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->get_type(), QYNET_BINARY_SHIFT);
  EXPECT_EQ(names_of(l->get_input_tensors()), (strings{"sx", "bs_b"}));
  const binary_shift_layer_param& bsr = l->get_param().layer_param_u.binary_shift_param;
  EXPECT_EQ(ints({bsr.binary_op, bsr.rshift_num, bsr.b_is_const, bsr.inversed, bsr.b_dtype,
                  bsr.round_mode, bsr.flag}),
            (ints{2, 4, 0, 1, DTYPE_INT8, ROUND_EVEN, 1}));
  Rec bs_oc{"bs_oc", {2, 4}, DTYPE_INT8, {}};
  // B is now the number -5. The record bs_b is still passed, but it must not appear among the
  // inputs.
  add_binary_shift_layer_unified(handle_, 1, 0, 1, -5, 0, sx.info(), bs_b.info(), bs_oc.info(),
                                 ROUND_INF, false);
  l = producer("bs_oc");
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(names_of(l->get_input_tensors()), (strings{"sx"}));
  EXPECT_EQ(l->get_param().layer_param_u.binary_shift_param.b_const_val, -5);

  // Strided copy reads one operand; offsets and strides take the output's rank.
  int offset[2] = {0, 1}, st0[2] = {4, 2}, st1[2] = {4, 1};
  Rec sa{"sa", {2, 4}, DTYPE_FP32, {}};
  Rec sb{"sb", {2, 4}, DTYPE_FP32, {}};
  Rec sc{"scopy", {2, 2}, DTYPE_FP32, {}};
  // Op 5 is the copy. The second operand is dropped because of the op, although sb is an ordinary
  // tensor here.
  add_stridecalc_layer_unified(handle_, 5, offset, st0, st1, 0, 0.0f, sa.info(), sb.info(),
                               sc.info(), 0, DTYPE_FP32, 0);
  l = producer("scopy");
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->get_type(), QYNET_STRIDECALC);
  EXPECT_EQ(names_of(l->get_input_tensors()), (strings{"sa"}));
  Rec sm{"smul", {2, 2}, DTYPE_FP32, {}};
  // For op 2 the second operand is dropped for another reason: B is the constant 1.5, recorded
  // together with its own data type.
  add_stridecalc_layer_unified(handle_, 2, offset, st0, st1, 0, 1.5f, sa.info(), sb.info(),
                               sm.info(), 1, DTYPE_INT8, 1);
  l = producer("smul");
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(names_of(l->get_input_tensors()), (strings{"sa"}));
  const stridecalc_layer_param& sr = l->get_param().layer_param_u.stridecalc_param;
  // The output has rank 2, so just two entries of each array are supplied; offset[2] checks that
  // the entry after them stays 0.
  EXPECT_EQ(ints({sr.op_code, sr.offset[0], sr.offset[1], sr.a_stride[0], sr.a_stride[1],
                  sr.b_stride[0], sr.b_stride[1], sr.offset[2], sr.b_is_const, sr.const_dtype}),
            (ints{2, 0, 1, 4, 2, 4, 1, 0, 1, DTYPE_INT8}));
  EXPECT_EQ(sr.const_val, 1.5f);
}

TEST_F(UnifiedEltwise, FatalChecks) {
  // The records are static because the lambdas below capture nothing and can name only objects of
  // static storage. This also keeps the memory behind each info() alive while the cases run.
  static Rec a{"fa", {2, 3}, DTYPE_INT8, {}};
  static Rec b{"fb", {2, 3}, DTYPE_INT8, {}};
  static Rec b1{"fb1", {3}, DTYPE_INT8, {}};
  static Rec o{"fo", {2, 3}, DTYPE_INT8, {}};
  // No bytes and the last flag set: a coefficient with a null data pointer.
  static Rec nodata{"fnd", {1}, DTYPE_INT8, {}, 1, 0, true};
  static Rec i8k{"fk", {1}, DTYPE_INT8, raw<int8_t>({3})};
  // The expected texts are regular expressions, hence the escaped bars and parentheses. Where
  // ".*\n.*" appears, the failed condition and its ASSERT info stand on consecutive lines. The
  // numbers 2 and 6 in the constant bitwise message are the enum values of DTYPE_INT8 and
  // DTYPE_INT32, so renumbering the enum would break that match.
  const std::vector<FatalCase> cases = {
      {"A constant without data",
       [](void* h) { add_binary_layer_unified(h, 0, nodata.info(), b.info(), o.info()); },
       "!A_is_coeff \\|\\| \\(A_is_coeff && A_data != NULL\\).*\n.*ASSERT info: A_is_coeff:1 "
       "should be false or A_data != NULL"},
      {"B constant without data",
       [](void* h) { add_binary_layer_unified(h, 0, a.info(), nodata.info(), o.info()); },
       "!B_is_coeff \\|\\| \\(B_is_coeff && B_data != NULL\\).*\n.*ASSERT info: B_is_coeff:1 "
       "should be false or B_data != NULL"},
      {"bitwise ranks differ",
       [](void* h) { add_bitwise_layer_unified(h, 7, a.info(), b1.info(), o.info()); },
       "a_data.dim == b_data.dim.*\n.*ASSERT info: a_data.dim:2 and b_data.dim:1 should be "
       "equal"},
      {"constant bitwise of INT8",
       [](void* h) { add_const_bitwise_layer_unified(h, 7, a.info(), i8k.info(), o.info()); },
       "b_data.data_type == DTYPE_INT32.*\n.*ASSERT info: b_data data_type:2 should be "
       "DTYPE_INT32:6"},
      {"scalar without data",
       [](void* h) { add_const_binary_layer_unified(h, 0, 0, a.info(), nodata.info(), o.info()); },
       "ASSERT info: add_const_binary_layer_unified: the scalar 'fnd' is constant but has no "
       "data"},
      {"select branch without data",
       [](void* h) { add_select_layer_unified(h, a.info(), b.info(), nodata.info(), o.info()); },
       "ASSERT info: add_select_layer_unified: the else branch 'fnd' is constant but has no "
       "data"},
  };
  check_fatal_cases(cases);
}

}  // namespace
