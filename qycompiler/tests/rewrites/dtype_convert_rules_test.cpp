// The data-type conversion rules: conversions cancel, fold, move across
// selecting layers and behind a concat, and producers absorb them. Graphs
// the numpy interpreter can run are compared before and after; the others
// are checked by what is left.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "../../../tools/tests/torch_narrow_casts.h"
#include "binary_op_codes.h"
#include "checked_compile_child.h"
#include "qycompiler_if.h"
#include "rule_graph_fixture.h"

namespace qytest {
namespace {

// The helpers wire layers by tensor name: the output name given to one call is the input name of
// the next, so a case reads as a chain. After the rules have run, the same names are used to find
// what now writes or reads a tensor.
struct DtypeRules : RuleGraphTest {
  // Both types go into the record as given and are not taken from the input tensor, so a case has
  // to pass as "from" the type that its input really has. The lambda captures by value.
  GraphNode* conv(const std::string& in, const std::string& out, DATA_TYPE_T from, DATA_TYPE_T to,
                  int round = 0) {
    return L(QYNET_DTYPE_CONVERT, {in}, {out}, [=](layer_param& p) {
      p.layer_param_u.dtype_convert_param.dtype_i = from;
      p.layer_param_u.dtype_convert_param.dtype_o = to;
      p.layer_param_u.dtype_convert_param.round_mode = round;
    });
  }
  // The lookup goes by output name, so after a rewrite it gives the record of whichever layer
  // writes that tensor now. It is meaningful only while that layer is still a conversion.
  const dtype_convert_layer_param& conv_record(const std::string& out) const {
    return record_of(out).dtype_convert_param;
  }
  // Narrow integer binaries keep the type their output was built with.
  void ebin16(const std::string& a, const std::string& b, const std::string& out, int op) {
    layer_param p(QYNET_ELTWISE_BINARY);
    p.layer_param_u.eltwise_binary_param.binary_op = op;
    // The output exists with its INT16 type before the layer is added, which lets int8 operands
    // have an int16 result. Its shape is fixed at 2x4, so the operands have to be 2x4 as well.
    GraphEdge* o = g->create_edge(out, rule_tensor(QYNET_NEURON, DTYPE_INT16, {2, 4}));
    EXPECT_TRUE(g->add_layer(p, {T(a), T(b)}, {o})->shape_infer());
  }
  // Small integers, so that an operation in a wider type gives the same values.
  void small_ints(const std::string& name, const char* np_type) {
    // This adds a line of Python that replaces the random feed of one input. The upper bound is
    // excluded, so values run from -20 to 19 and a sum of two from -40 to 38, which still fits
    // int8. The name has to be an input that already has a feed.
    feed_overrides += "feeds['" + name + "'] = rng.integers(-20, 20, size=feeds['" + name +
                      "'].shape).astype(np." + np_type + ")\n";
  }
};

using K = std::vector<std::string>;
// The expected kinds are listed alphabetically with repeats, not in graph order: a concat stands
// before the conversions that fed it. A layer left over or lost therefore changes the list.
const std::string CONV = "QYNET_DTYPE_CONVERT";

TEST(DtypeConvertRules, ConversionsFoldCancelAndMoveWithTheSameValues) {
  // Each case gives a title, a builder, the kinds left after the rules and a check of the wiring.
  // Where the check is null, the list of kinds is the only statement about the graph's structure.
  const std::vector<RuleCase<DtypeRules>> cases = {
      {"int8 -> fp32 -> int16 (round 3) becomes one int8 -> int16",
       [](DtypeRules& t) {
         t.input("x", {2, 3}, DTYPE_INT8);
         // FP32 holds each int8 value exactly, so the detour through it changes nothing and can be
         // dropped.
         t.conv("x", "f", DTYPE_INT8, DTYPE_FP32);
         t.conv("f", "y", DTYPE_FP32, DTYPE_INT16, 3);
       },
       {CONV},
       [](DtypeRules& t) {
         EXPECT_EQ(t.conv_record("y").dtype_i, DTYPE_INT8);
         EXPECT_EQ(t.conv_record("y").dtype_o, DTYPE_INT16);
         // The first conversion was built with mode 0 and the second with 3, so this shows that
         // the merged layer rounds as the second one did.
         EXPECT_EQ(t.conv_record("y").round_mode, 3);
         EXPECT_EQ(t.T("y")->in->ins[0], t.T("x"));
       }},
      {"int8 -> int32 -> int8 cancels",
       [](DtypeRules& t) {
         t.input("x", {2, 3}, DTYPE_INT8);
         t.conv("x", "w", DTYPE_INT8, DTYPE_INT32);
         t.conv("w", "n", DTYPE_INT32, DTYPE_INT8);
         // The ReLU leaves the graph with a layer once both conversions are gone, and its input
         // shows that the reader was moved to x itself.
         t.L(QYNET_RELU, {"n"}, {"y"});
       },
       {"QYNET_RELU"},
       [](DtypeRules& t) { EXPECT_EQ(t.T("y")->in->ins[0], t.T("x")); }},
      // The widened tensor's other reader keeps reading it: narrowed
      // again for one reader, it stays wide for the rest (an FP32 layer
      // beside a 16-bit one in the layer modes).
      {"int8 -> int32 -> int8 beside another int32 reader keeps the widening",
       [](DtypeRules& t) {
         t.input("x", {2, 3}, DTYPE_INT8);
         t.conv("x", "w", DTYPE_INT8, DTYPE_INT32);
         t.conv("w", "n", DTYPE_INT32, DTYPE_INT8);
         t.L(QYNET_RELU, {"n"}, {"y"});
         t.L(QYNET_RELU, {"w"}, {"z"});
       },
       {CONV, "QYNET_RELU", "QYNET_RELU"},
       [](DtypeRules& t) {
         EXPECT_EQ(t.T("y")->in->ins[0], t.T("x"));
         EXPECT_EQ(t.T("z")->in->ins[0], t.T("w"));
         // The widened tensor must keep both its type and its producer, or z would be computed
         // from int8 data where int32 was asked for.
         EXPECT_EQ(t.T("w")->get_data_type(), DTYPE_INT32);
         EXPECT_EQ(t.T("w")->in->ins[0], t.T("x"));
       }},
      {"int32 -> int8 -> int32 narrows first and stays",
       [](DtypeRules& t) {
         t.input("x", {2, 3}, DTYPE_INT32);
         // A value such as 300 does not fit int8, so the narrowing can change it. Dropping both
         // steps would hand 300 on unchanged and give another result.
         t.conv("x", "n", DTYPE_INT32, DTYPE_INT8);
         t.conv("n", "y", DTYPE_INT8, DTYPE_INT32);
       },
       {CONV, CONV},
       nullptr},
      {"an int16 ADD read only by int16 -> int8 writes int8",
       [](DtypeRules& t) {
         t.input("a", {2, 4}, DTYPE_INT16);
         t.input("b", {2, 4}, DTYPE_INT16);
         // With these ranges the sum is the same whether it is formed in int16 or in int8, so the
         // comparison before and after does not depend on overflow.
         t.small_ints("a", "int16");
         t.small_ints("b", "int16");
         t.ebin16("a", "b", "s", BINARY_ADD);
         t.conv("s", "y", DTYPE_INT16, DTYPE_INT8);
       },
       {"QYNET_ELTWISE_BINARY"},
       [](DtypeRules& t) {
         // The ADD now writes y directly: the conversion is gone, and the tensor keeps the name
         // and type that the conversion gave it.
         EXPECT_TRUE(t.T("y")->in->is(QYNET_ELTWISE_BINARY));
         EXPECT_EQ(t.T("y")->get_data_type(), DTYPE_INT8);
       }},
      {"an int8 SUB widened to int16 keeps its conversion to uint8",
       [](DtypeRules& t) {
         t.input("a", {2, 4}, DTYPE_INT8);
         t.input("b", {2, 4}, DTYPE_INT8);
         // Differences of two int8 values run from -255 to 255, so int16 holds them all, while
         // uint8 has no place for a negative one such as 3 - 5 = -2. The conversion has to stay a
         // step of its own.
         t.ebin16("a", "b", "s", BINARY_SUB);
         t.conv("s", "y", DTYPE_INT16, DTYPE_UINT8);
       },
       {CONV, "QYNET_ELTWISE_BINARY"},
       nullptr},
      {"an int16 MAX keeps its conversion",
       [](DtypeRules& t) {
         t.input("a", {2, 4}, DTYPE_INT16);
         t.input("b", {2, 4}, DTYPE_INT16);
         t.small_ints("a", "int16");
         t.small_ints("b", "int16");
         // A maximum, unlike a sum, cannot be formed from the low bytes of its operands: of 256
         // and 1 it is 256, with low byte 0, but the low bytes 0 and 1 give 1. The conversion
         // stays even though the values fed here are small.
         t.ebin16("a", "b", "s", BINARY_MAX);
         t.conv("s", "y", DTYPE_INT16, DTYPE_INT8);
       },
       {CONV, "QYNET_ELTWISE_BINARY"},
       nullptr},
      {"a conversion to fp32 moves above a strided slice",
       [](DtypeRules& t) {
         t.input("x", {4, 6}, DTYPE_INT8);
         t.L(QYNET_STRIDESLICE, {"x"}, {"s"}, [](layer_param& p) {
           stride_slice_layer_param& q = p.layer_param_u.stride_slice_param;
           q.shape_size = 2;
           // Rows 1 and 3 of the four are taken, so the slice's output has two rows and its input
           // four. The check uses this difference to tell on which side the conversion stands.
           q.begin_index[0] = 1;
           q.end_index[0] = 4;
           q.stride[0] = 2;
           q.end_index[1] = 6;
           q.stride[1] = 1;
         });
         t.conv("s", "y", DTYPE_INT8, DTYPE_FP32);
       },
       {CONV, "QYNET_STRIDESLICE"},
       [](DtypeRules& t) {
         // The kinds are the same before and after, so only the wiring shows the move: y is now
         // written by the slice, and the tensor between the two layers has the unsliced shape 4x6
         // and is already FP32.
         EXPECT_TRUE(t.T("y")->in->is(QYNET_STRIDESLICE));
         const GraphEdge* mid = t.T("y")->in->ins[0];
         EXPECT_EQ(std::vector<int>(mid->param.shape, mid->param.shape + mid->param.dims),
                   (std::vector<int>{4, 6}));
         EXPECT_EQ(mid->get_data_type(), DTYPE_FP32);
       }},
      {"a concat of conversions converts once behind it, a shared one stays",
       [](DtypeRules& t) {
         for (const char* x : {"x1", "x2", "x3"}) t.input(x, {1, 3}, DTYPE_INT8);
         t.conv("x1", "c1", DTYPE_INT8, DTYPE_FP32);
         t.conv("x2", "c2", DTYPE_INT8, DTYPE_FP32);
         t.conv("x3", "c3", DTYPE_INT8, DTYPE_FP32);
         t.L(QYNET_CONCAT, {"c1", "c2", "c3"}, {"y"},
             [](layer_param& p) { p.layer_param_u.concat_param.concat_axis = 0; });
         // This second reader of c1 stands outside the concat, so the conversion of x1 cannot go
         // away with the other two. Of three conversions two are left: this one and the new one
         // behind the concat.
         t.cbin("c1", "z", BINARY_MUL, 2.0f);
       },
       {"QYNET_CONCAT", "QYNET_CONST_BINARY", CONV, CONV},
       [](DtypeRules& t) {
         EXPECT_TRUE(t.T("y")->in->is(QYNET_DTYPE_CONVERT));
         // The output keeps its name y, now written by the conversion, while the concat writes a
         // new int8 tensor named y_dt. Readers of y, and the graph's output name, are thus left as
         // they were.
         EXPECT_EQ(t.T("y_dt")->get_data_type(), DTYPE_INT8);
         EXPECT_EQ(t.T("y_dt")->in->ins[0], t.T("x1"));
         EXPECT_TRUE(t.T("z")->in->ins[0]->in->is(QYNET_DTYPE_CONVERT));
       }},
      // A stack of one tensor reads the same conversion at every input.
      {"a concat reading one conversion twice converts once behind it",
       [](DtypeRules& t) {
         t.input("x", {2, 3}, DTYPE_INT8);
         t.conv("x", "c", DTYPE_INT8, DTYPE_FP32);
         t.L(QYNET_CONCAT, {"c", "c", "c"}, {"y"},
             [](layer_param& p) { p.layer_param_u.concat_param.concat_axis = 1; });
       },
       {"QYNET_CONCAT", CONV},
       [](DtypeRules& t) {
         const GraphNode* concat = t.T("y_dt")->in;
         // A failed ASSERT returns from this lambda only, so the remaining cases still run. The
         // count must stay three, because each repeated input adds its own three columns to the
         // result.
         ASSERT_EQ(concat->ins.size(), 3u);
         for (const GraphEdge* in : concat->ins) EXPECT_EQ(in, t.T("x"));
       }},
      {"a concat reading a shared conversion twice leaves it to its other reader",
       [](DtypeRules& t) {
         t.input("x", {2, 3}, DTYPE_INT8);
         t.conv("x", "c", DTYPE_INT8, DTYPE_FP32);
         t.L(QYNET_CONCAT, {"c", "c"}, {"y"},
             [](layer_param& p) { p.layer_param_u.concat_param.concat_axis = 0; });
         // The conversion is read twice by the concat and once here. Taking it away after counting
         // only the concat's reads would leave this layer without its FP32 input.
         t.cbin("c", "z", BINARY_MUL, 2.0f);
       },
       {"QYNET_CONCAT", "QYNET_CONST_BINARY", CONV, CONV},
       [](DtypeRules& t) {
         EXPECT_TRUE(t.T("z")->in->ins[0]->in->is(QYNET_DTYPE_CONVERT));
         EXPECT_EQ(t.T("z")->in->ins[0]->get_data_type(), DTYPE_FP32);
       }},
      {"an ARG followed by fp32 -> int32 writes int32 indices",
       [](DtypeRules& t) {
         t.input("x", {2, 5});
         t.L(QYNET_ARG, {"x"}, {"i"}, [](layer_param& p) { p.layer_param_u.arg_param.axis = 1; });
         t.conv("i", "y", DTYPE_FP32, DTYPE_INT32);
       },
       {"QYNET_ARG"},
       [](DtypeRules& t) {
         // The flag in the record and the type of the output tensor have to change together; with
         // only one of them changed, the indices would be written in one type and read in another.
         EXPECT_EQ(t.record_of("y").arg_param.is_index_int32, 1);
         EXPECT_EQ(t.T("y")->get_data_type(), DTYPE_INT32);
       }},
  };
  run_rule_cases(cases);
}

// Graphs with layers the interpreter does not run: checked by what is left.
struct ShapeCase {
  const char* what;
  std::function<void(DtypeRules&)> build;
  std::vector<std::string> kinds_after;
  std::function<void(DtypeRules&)> check;
};

TEST(DtypeConvertRules, ConversionsAroundPoolsLookupsConcatsAndArrays) {
  const ShapeCase cases[] = {
      {"uint8 -> int16 -> uint8 before a POOL vanishes",
       [](DtypeRules& t) {
         t.input("u", {1, 2, 4, 4}, DTYPE_UINT8);
         // Values from 0 to 255 all fit int16 and come back unchanged, so the pool can read u
         // directly.
         t.conv("u", "w", DTYPE_UINT8, DTYPE_INT16);
         t.conv("w", "n", DTYPE_INT16, DTYPE_UINT8);
         t.L(QYNET_POOL, {"n"}, {"y"}, [](layer_param& p) {
           pool_layer_param& q = p.layer_param_u.pool_param;
           q.kh = q.kw = 2;
           q.stride_h = q.stride_w = 2;
         });
       },
       {"QYNET_POOL"},
       [](DtypeRules& t) { EXPECT_EQ(t.T("y")->in->ins[0], t.T("u")); }},
      {"a LUT absorbs its conversion",
       [](DtypeRules& t) {
         t.input("x", {1, 8}, DTYPE_INT8);
         tensor_param table = rule_tensor(QYNET_COEFF, DTYPE_INT8, {256});
         // The 64 words of 32 bits make up the 256 bytes of the table, one int8 entry for each
         // value a byte can take. Zeros are enough, since only the graph is looked at here.
         std::vector<int32_t> zeros(64, 0);
         table.host_mem.raw_assign(zeros.data(), 256, DTYPE_INT8);
         t.g->add_tensor("table", table);
         t.L(QYNET_LUT, {"x", "table"}, {"l"});
         t.conv("l", "y", DTYPE_INT8, DTYPE_FP32);
       },
       {"QYNET_LUT"},
       [](DtypeRules& t) {
         EXPECT_TRUE(t.T("y")->in->is(QYNET_LUT));
         EXPECT_EQ(t.T("y")->get_data_type(), DTYPE_FP32);
       }},
      {"a concat of conversions to two types stays",
       [](DtypeRules& t) {
         t.input("x1", {1, 3}, DTYPE_INT8);
         t.input("x2", {1, 3}, DTYPE_INT8);
         t.conv("x1", "c1", DTYPE_INT8, DTYPE_FP32);
         t.conv("x2", "c2", DTYPE_INT8, DTYPE_FP16);
         t.uninferred(QYNET_CONCAT, {"c1", "c2"}, {"y"});
         // One conversion behind the concat could not serve both FP32 and FP16. The rule is called
         // directly to see that it declines, and the full run afterwards must leave the same three
         // layers.
         EXPECT_FALSE(qy_filter_dtypeconvert_concat(t.g, t.T("y")->in));
       },
       {"QYNET_CONCAT", CONV, CONV},
       nullptr},
      {"a conversion after every read moves before the write",
       [](DtypeRules& t) {
         t.input("v", {2, 3}, DTYPE_INT8);
         t.shape_const("n", {2});
         t.L(QYNET_TENSOR_ARRAY, {"n"}, {"a", "a.f"},
             [](layer_param& p) { p.layer_param_u.tensor_array_param.dtype = DTYPE_INT8; });
         t.shape_const("i", {0});
         t.L(QYNET_TA_WRITE, {"a", "i", "v", "a.f"}, {"w.f"});
         t.shape_const("j", {0});
         // The read takes the write's output w.f as its third input, which places it after the
         // write. The conversion sits behind the read, so moving it before the write changes the
         // type of everything in between.
         t.L(QYNET_TA_READ, {"a", "j", "w.f"}, {"r"});
         t.conv("r", "y", DTYPE_INT8, DTYPE_FP32);
         t.cbin("y", "z", BINARY_ADD, 1.0f);
       },
       {"QYNET_CONST_BINARY", CONV, "QYNET_SHAPE_CONST", "QYNET_SHAPE_CONST", "QYNET_SHAPE_CONST",
        "QYNET_TA_READ", "QYNET_TA_WRITE", "QYNET_TENSOR_ARRAY"},
       [](DtypeRules& t) {
         // The array's tensor and the type in its record must agree. Once the write stores FP32
         // values, an array still marked INT8 would no longer describe its elements.
         EXPECT_EQ(t.T("a")->get_data_type(), DTYPE_FP32);
         EXPECT_EQ(t.T("a")->in->param.layer_param_u.tensor_array_param.dtype, DTYPE_FP32);
         // The tensor y has changed places: it was the converted result of the read and is now the
         // converted value that goes into the write. Its former reader z therefore has to take r,
         // which is FP32 by now.
         EXPECT_EQ(t.T("y")->in->ins[0], t.T("v"));
         EXPECT_EQ(t.T("w.f")->in->ins[2], t.T("y"));
         EXPECT_EQ(t.T("z")->in->ins[0], t.T("r"));
         EXPECT_EQ(t.T("r")->get_data_type(), DTYPE_FP32);
       }},
  };
  for (const ShapeCase& c : cases) {
    SCOPED_TRACE(c.what);
    DtypeRules t;
    // The framework calls SetUp and TearDown only on fixtures it creates itself, so they are
    // called by hand here. A new fixture for each case keeps tensor names such as x and y from
    // meeting.
    t.SetUp();
    c.build(t);
    t.run_rules();
    EXPECT_EQ(t.kinds(), c.kinds_after);
    if (c.check) c.check(t);
    t.TearDown();
  }
}

// The reducible chains, by table: a third oracle for the rule's own table.
TEST(DtypeConvertRules, ReducibleChainsFollowTheValueRanges) {
  // X stands for a source whose type is not known. The row that uses it must be refused even
  // though its middle and last types are equal.
  const DATA_TYPE_T F = DTYPE_FP32, H = DTYPE_FP16, B = DTYPE_BFP16, I8 = DTYPE_INT8,
                    U8 = DTYPE_UINT8, I16 = DTYPE_INT16, U16 = DTYPE_UINT16, I32 = DTYPE_INT32,
                    U32 = DTYPE_UINT32, X = DTYPE_UNKNOWN;
  // A row is reducible when the step from src straight to dst may take the place of the two steps
  // through mid.
  struct Row {
    DATA_TYPE_T src, mid, dst;
    bool reducible;
  };
  // For U8, I16, U8 the middle type holds 0 to 255, so nothing is lost. I8 through U32 also comes
  // back: -1 becomes 4294967295, whose low byte is -1 again. F, I32, F is refused because 2.5
  // would lose its fraction, and I32, F, I8 because 16777217 has no exact FP32 form. Some refusals
  // are stricter than the ranges ask: U8, U32, I32 would keep its values.
  const Row rows[] = {
      {I8, I8, F, true},     {X, I8, I8, false},   {H, F, H, true},       {B, F, B, true},
      {H, I16, H, false},    {U8, I16, U8, true},  {I8, U32, I8, true},   {I16, I32, I16, true},
      {I16, I8, I16, false}, {F, I32, F, false},   {I32, I8, I32, false}, {F, I16, I16, true},
      {F, U16, I8, true},    {F, I16, I32, false}, {F, I32, U16, true},   {H, U32, U8, true},
      {I8, I16, U16, false}, {I8, I32, I16, true}, {U8, U32, I32, false}, {I16, I32, I32, true},
      {U16, U32, I8, false}, {F, F, I8, true},     {I32, F, I8, false},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(is_dtypeconvert_reducible(r.src, r.mid, r.dst), r.reducible)
        << r.src << " -> " << r.mid << " -> " << r.dst;
  }
}

// A flat-builder net whose first two conversions cancel: y = float(x) * 2
// after int8 -> int32 -> int8, checked on the QY7104X against the values
// computed here.
TEST(DtypeConvertRules, CancellingConversionsCompileWithTheResultCheck) {
  const int shape[4] = {1, 3, 4, 4};
  std::vector<int8_t> x(48);
  std::vector<float> y(48);
  for (size_t i = 0; i < x.size(); ++i) {
    // The factor 37 has no divisor in common with 255, so the 48 values differ; they lie between
    // -127 and 127. For i = 7, 259 % 255 = 4 gives -123. The inner cast makes the subtraction
    // signed, since i is unsigned.
    x[i] = static_cast<int8_t>(static_cast<int>(i * 37 % 255) - 127);
    y[i] = static_cast<float>(x[i]) * 2.0f;
  }
  const ChildCompile r = checked_compile_in_child([&](void* h) {
    add_dtype_convert_layer(h, shape, 4, "x", "w", DTYPE_INT8, DTYPE_INT32);
    add_dtype_convert_layer(h, shape, 4, "w", "n", DTYPE_INT32, DTYPE_INT8);
    add_dtype_convert_layer(h, shape, 4, "n", "f", DTYPE_INT8, DTYPE_FP32);
    // The tensor names passed here must be those given to the result check below: x is fed and y
    // is compared, while w, n and f stay inside the net.
    add_const_binary_layer(h, "f", shape, 4, "y", 2.0f, BINARY_MUL, 0);
    const char* in_names[1] = {"x"};
    const void* in_data[1] = {x.data()};
    const char* out_names[1] = {"y"};
    const void* out_data[1] = {y.data()};
    compile_with_result_check(h, in_names, in_data, 1, out_names, out_data, 1, "cancel_net");
  });
  ASSERT_EQ(r.status, 0) << log_tail(r.log);
  // Three conversions were added. The one left is int8 to FP32, which the multiplication needs; a
  // count of 3 would mean that the cancelling pair was compiled as well.
  EXPECT_EQ(count_in(r.dot, ":DTYPE_CONVERT"), 1u) << r.dot;
}

// The chip's own cast from FP32 into FP16 and BF16, one compiled layer, at
// the edges of the narrow types, against PyTorch's bits. A reference changed
// at one row from infinity or NaN to a number must stop the compile. (The
// check's bound lets a difference of one unit in the last place pass: the
// cast command's own bits are compared with torch's in the tensor-arithmetic
// tests.)
TEST(DtypeConvertRules, NarrowingCastsOfEdgeValuesMatchTorch) {
  const int n = static_cast<int>(std::size(kTorchNarrowCasts));
  const int shape[4] = {1, n, 1, 1};
  std::vector<float> x(n);
  std::vector<uint16_t> half(n), bf(n);
  for (int i = 0; i < n; ++i) {
    // The bytes are copied as they are, so that NaN, infinities and the values at the edges reach
    // the compiler with exactly the table's bits.
    std::memcpy(&x[i], &kTorchNarrowCasts[i].f32, 4);
    half[i] = kTorchNarrowCasts[i].f16;
    bf[i] = kTorchNarrowCasts[i].bf16;
  }
  struct Case {
    const char* what;
    DATA_TYPE_T to;
    const std::vector<uint16_t>* want;
    int spoil;         // the row whose reference is changed, or -1
    uint16_t spoiled;  // its changed bits
  };
  // The first two cases use the references unchanged; the others alter one row each. For instance,
  // 65520 lies halfway between 65504, the largest FP16 number, and 65536, and rounding to even
  // takes it to infinity; 0x7BFF puts 65504 in its place.
  const Case cases[] = {
      {"FP16", DTYPE_FP16, &half, -1, 0},
      {"BF16", DTYPE_BFP16, &bf, -1, 0},
      {"FP16, 65520 saturated", DTYPE_FP16, &half, kTorchNarrow65520, 0x7BFF},
      {"FP16, -inf saturated", DTYPE_FP16, &half, kTorchNarrowMinusInf, 0xFBFF},
      {"BF16, NaN as zero", DTYPE_BFP16, &bf, kTorchNarrowNaN, 0x0000},
      {"BF16, FLT_MAX saturated", DTYPE_BFP16, &bf, kTorchNarrowFltMax, 0x7F7F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The reference is copied for each case, so a changed row does not carry over into the next
    // one.
    std::vector<uint16_t> ref = *c.want;
    if (c.spoil >= 0) ref[static_cast<size_t>(c.spoil)] = c.spoiled;
    const ChildCompile r = checked_compile_in_child([&](void* h) {
      // The rounding mode is given explicitly because some inputs, such as 65520, lie on a tie,
      // where another mode could give other bits.
      add_dtype_convert_layer_v2(h, shape, 4, "x", "y", DTYPE_FP32, c.to, ROUND_EVEN);
      const char* in_names[1] = {"x"};
      const void* in_data[1] = {x.data()};
      const char* out_names[1] = {"y"};
      const void* out_data[1] = {ref.data()};
      compile_with_result_check(h, in_names, in_data, 1, out_names, out_data, 1, "cast_net");
    });
    if (c.spoil < 0) {
      // ASSERT ends the whole test here. The spoiled cases are thus reached only after the same
      // net has compiled with the true reference, which ties their failure to the one altered row.
      ASSERT_EQ(r.status, 0) << log_tail(r.log);
      EXPECT_EQ(count_in(r.dot, ":DTYPE_CONVERT"), 1u) << r.dot;
    } else {
      EXPECT_NE(r.status, 0) << log_tail(r.log);
    }
  }
}

}  // namespace
}  // namespace qytest
