// Requantisation, dequantisation, rounding and shift builders: records,
// per-channel tensors against struct.pack byte images, and the fatal checks.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "builders_fixture.h"
#include "test_util.h"

namespace {

using namespace qycompiler;
using qytest::data_of;
using qytest::names_of;
using qytest::shape_of;

using RequantBuilders = qytest::BuilderTest;

// The fatal-case callables receive an opaque void* handle, while the qycompiler_net_inf_ builders
// want the net inside it.
qycompiler_net* net_of(void* h) { return static_cast<Qycompiler*>(h)->get_qycompiler_net(); }

// Bytes the numpy-side struct.pack expression gives.
std::vector<uint8_t> packed(const std::string& dir, const std::string& expr) {
  // The script writes p.bin by relative name and the file is read back from dir, so the script has
  // to run in dir. Each call overwrites the last image. A failed script is reported but does not
  // stop the function, which goes on to read the file.
  EXPECT_EQ(qytest::run_python(dir, "import struct\nopen('p.bin','wb').write(" + expr + ")\n"), 0);
  return qytest::read_binary<uint8_t>(dir + "/p.bin");
}

// The values within each array are distinct, so a swapped channel changes the bytes. Where a
// setting is not per channel, the builders are expected to use element 0: 100, 4 and -7.
const int kMul[3] = {100, 200, 300};
const int kShift[3] = {4, 5, 6};
const int kOffset[3] = {-7, 8, 9};

TEST_F(RequantBuilders, PerChannelTablesMatchPackedBytes) {
  QY_REQUIRE_NUMPY();
  const std::string dir = qytest::make_temp_dir();
  const int shape[4] = {1, 3, 2, 2};
  struct Case {
    const char* what;
    std::function<void(qycompiler_net*)> build;
    const char* tensor;
    std::vector<int> shape;
    std::string pack;
  };
  // All of these are exact in binary floating point, so Python's packing and the C++ floats give
  // the same bytes.
  const float scales[3] = {0.5f, 0.25f, -2.0f};
  const float fp_offsets[3] = {1.5f, -1.0f, 3.0f};
  const Case cases[] = {
      {"int32 requant, scalar offset",
       [&](qycompiler_net* n) {
         // One table row for each channel: multiplier, shift, offset. The scalar offset -7 is
         // repeated, so channel 1 reads 200, 5, -7. The last size of the shape is the 3 columns,
         // and < in the pack string means little-endian without padding.
         qycompiler_net_inf_int32_requant(n, shape, 4, "x", shape, 4, "y", true, kMul, kShift,
                                          false, kOffset, DTYPE_INT32, DTYPE_INT8, 0, ROUND_INF);
       },
       "y$i32_requant_perchannel",
       {1, 3, 1, 3},
       "struct.pack('<9i', 100, 4, -7, 200, 5, -7, 300, 6, -7)"},
      {"int32 dequant, scalar multiplier",
       [&](qycompiler_net* n) {
         // Here the offset comes first, then multiplier and shift, unlike the requant table. A
         // per-channel offset alone is enough to need a table, and the scalar 100 and 4 fill every
         // row. The left shift 2 has no column.
         qycompiler_net_inf_int32_dequant(n, shape, 4, "x", shape, 4, "y", 2, false, kMul, kShift,
                                          true, kOffset, DTYPE_INT8, DTYPE_INT32, 0, ROUND_EVEN);
       },
       "y$i32_dequant_perchannel",
       {1, 3, 1, 3},
       "struct.pack('<9i', -7, 100, 4, 8, 100, 4, 9, 100, 4)"},
      {"fp32 requant mode 0: int32 offset bits",
       [&](qycompiler_net* n) {
         // In mode 0 the offset is an integer: its int32 bits sit beside the float scale, so
         // channel 0 is the float 0.5 followed by the int -7.
         qycompiler_net_inf_fp32_requant(n, shape, 4, "x", shape, 4, "y", true, scales, true,
                                         kOffset, DTYPE_FP32, DTYPE_UINT8, 0, ROUND_INF);
       },
       "y$fp32_requant_perchannel",
       {1, 3, 1, 2},
       "struct.pack('<fififi', 0.5, -7, 0.25, 8, -2.0, 9)"},
      {"fp32 requant mode 1: float offsets",
       [&](qycompiler_net* n) {
         // In mode 1 the same argument points to floats and is stored as floats. The scale is
         // scalar this time, so 0.5 is repeated in all three rows.
         qycompiler_net_inf_fp32_requant(n, shape, 4, "x", shape, 4, "y", false, scales, true,
                                         fp_offsets, DTYPE_INT32, DTYPE_INT8, 1, ROUND_INF);
       },
       "y$fp32_requant_perchannel",
       {1, 3, 1, 2},
       "struct.pack('<6f', 0.5, 1.5, 0.5, -1.0, 0.5, 3.0)"},
      {"dequant fp, named after the input",
       [&](qycompiler_net* n) {
         // The table takes its name from x, where the other cases take theirs from y, and holds
         // the offset before the scale.
         qycompiler_net_inf_dequant_fp(n, shape, 4, "x", shape, 4, "y", true, scales, false,
                                       kOffset, DTYPE_INT8, DTYPE_FP32);
       },
       "x$offset&scale",
       {1, 3, 1, 2},
       "struct.pack('<ififif', -7, 0.5, -7, 0.25, -7, -2.0)"},
      {"shift per channel",
       [&](qycompiler_net* n) {
         // A single column, so the last size is 1. The negative shift keeps its sign.
         int shifts[3] = {-3, 1, 2};
         qycompiler_net_inf_shift(n, shape, 4, "x", shape, 4, "y", true, shifts, ROUND_INF,
                                  DTYPE_INT8, DTYPE_INT32, DTYPE_INT8);
       },
       "y$shift",
       {1, 3, 1, 1},
       "struct.pack('<3i', -3, 1, 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh graph for each case lets all of them reuse the names x and y.
    open("QY7104X");
    c.build(net_);
    const GraphEdge* t = tensor(c.tensor);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(shape_of(t), c.shape);
    // Read as raw bytes because some tables mix int32 and float columns, which have no common
    // element type to compare by.
    EXPECT_EQ(data_of<uint8_t>(t), packed(dir, c.pack));
    EXPECT_EQ(names_of(producer("y")->get_input_tensors()),
              (std::vector<std::string>{"x", c.tensor}));
  }
}

TEST_F(RequantBuilders, ScalarRecords) {
  const int one_c[4] = {1, 1, 2, 2};
  const int three_c[4] = {1, 3, 2, 2};
  const int flat[2] = {4, 8};
  {
    SCOPED_TRACE("int32 requant, one channel with both flags: scalar");
    // Both per-channel flags are true, but axis 1 has size 1, so the builder must fall back to the
    // scalar values and add no table input.
    qycompiler_net_inf_int32_requant(net_, one_c, 4, "x", one_c, 4, "y", true, kMul, kShift, true,
                                     kOffset, DTYPE_INT16, DTYPE_INT16, 0, ROUND_DOWN);
    GraphNode* l = producer("y");
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->get_type(), QYNET_INT32_REQUANT);
    EXPECT_EQ(names_of(l->get_input_tensors()), std::vector<std::string>{"x"});
    const int32_requant_layer_param& r = l->get_param().layer_param_u.int32_requant_param;
    // The fifth value, in_dtype, is 0 for this INT16 input and again for the INT8 input of the
    // dequant record below, so the field does not tell the input type.
    EXPECT_EQ(std::vector<int>({r.is_perchannel, r.mul_value, r.shift_value, r.offset_value,
                                r.in_dtype, r.out_dtype, r.mode, r.round_mode}),
              std::vector<int>({0, 100, 4, -7, 0, DTYPE_INT16, 0, ROUND_DOWN}));
  }
  {
    SCOPED_TRACE("fp32 requant mode 0, scalar offset 3");
    open("QY7104X");
    // Mode 0 reads the offset as an int, and the record holds it as the float 3.0. Taking the bits
    // of int 3 as a float would give about 4.2e-45 instead.
    const int three = 3;
    const float scale = 0.125f;
    qycompiler_net_inf_fp32_requant(net_, flat, 2, "x", flat, 2, "y", false, &scale, false, &three,
                                    DTYPE_FP32, DTYPE_INT8, 0, ROUND_ODD);
    const fp32_requant_layer_param& r = producer("y")->get_param().layer_param_u.fp32_requant_param;
    EXPECT_EQ(r.is_perchannel, 0);
    EXPECT_FLOAT_EQ(r.scale_value, 0.125f);
    EXPECT_FLOAT_EQ(r.offset_value, 3.0f);
    EXPECT_EQ(std::vector<int>({r.in_dtype, r.out_dtype, r.mode, r.round_mode}),
              std::vector<int>({DTYPE_FP32, DTYPE_INT8, 0, ROUND_ODD}));
  }
  {
    SCOPED_TRACE("fp32 requant on [N, 8] per channel: [1, 8, 1, 2]");
    open("QY7104X");
    // On a rank 2 shape the channels are still axis 1, here 8, and the table keeps four sizes: 1,
    // channels, 1, then the scale and offset pair.
    const float scales[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const float offs[8] = {};
    qycompiler_net_inf_fp32_requant(net_, flat, 2, "x", flat, 2, "y", true, scales, false, offs,
                                    DTYPE_INT32, DTYPE_INT8, 1, ROUND_INF);
    EXPECT_EQ(shape_of(tensor("y$fp32_requant_perchannel")), (std::vector<int>{1, 8, 1, 2}));
  }
  {
    SCOPED_TRACE("int32 dequant scalar, lshift recorded");
    open("QY7104X");
    // Three channels but both flags false: element 0 of each array goes into the record, and the
    // left shift 5 is stored with them.
    qycompiler_net_inf_int32_dequant(net_, three_c, 4, "x", three_c, 4, "y", 5, false, kMul, kShift,
                                     false, kOffset, DTYPE_INT8, DTYPE_INT32, 1, ROUND_UP);
    const dequant_int_layer_param& r = producer("y")->get_param().layer_param_u.dequant_int_param;
    EXPECT_EQ(std::vector<int>({r.lshift, r.is_perchannel, r.mul_value, r.shift_value,
                                r.offset_value, r.in_dtype, r.out_dtype, r.mode, r.round_mode}),
              std::vector<int>({5, 0, 100, 4, -7, 0, DTYPE_INT32, 1, ROUND_UP}));
  }
  {
    SCOPED_TRACE("dequant fp with one channel: no tensor");
    open("QY7104X");
    const float scale = 0.5f;
    // One channel overrides the per-channel flag here as well, so scale and offset go into the
    // record.
    qycompiler_net_inf_dequant_fp(net_, one_c, 4, "x", one_c, 4, "y", true, &scale, true, kOffset,
                                  DTYPE_UINT8, DTYPE_FP32);
    GraphNode* l = producer("y");
    EXPECT_EQ(l->get_type(), QYNET_DEQUANT_FP32);
    EXPECT_EQ(names_of(l->get_input_tensors()), std::vector<std::string>{"x"});
    const dequant_fp32_layer_param& r = l->get_param().layer_param_u.dequant_fp32_param;
    EXPECT_EQ(r.is_perchannel, 0);
    EXPECT_FLOAT_EQ(r.scale_value, 0.5f);
    EXPECT_EQ(r.offset_value, -7);
  }
  {
    SCOPED_TRACE("round");
    open("QY7104X");
    qycompiler_net_inf_round(net_, "x", three_c, 4, DTYPE_FP32, "y", three_c, 4, DTYPE_FP32,
                             ROUND_ZERO);
    EXPECT_EQ(producer("y")->get_type(), QYNET_ROUND);
    EXPECT_EQ(producer("y")->get_param().layer_param_u.round_param.round_mode, ROUND_ZERO);
  }
  // The record's shift is the first value in a signed byte; a value the
  // byte cannot hold is refused (its low byte would shift by another count,
  // or the other way: 300 by 44, 128 and -200 left).
  const struct { int value, recorded; } shifts[] = {{-3, -3}, {127, 127}, {-128, -128}};
  // 128 and -129 lie just outside the signed byte's range of -128 to 127; 300 and -200 lie further
  // out.
  for (int value : {300, 128, -200, -129}) {
    SCOPED_TRACE(value);
    open("QY7104X");
    int v = value;
    EXPECT_EXIT(qycompiler_net_inf_shift(net_, three_c, 4, "x", three_c, 4, "y", false, &v,
                                         ROUND_DOWN, DTYPE_INT32, DTYPE_INT32, DTYPE_INT16),
                ::testing::ExitedWithCode(255), "shift 'y': a shift of -?[0-9]+ does not fit");
  }
  // The accepted values include both limits of the signed byte. Of the three types in the call,
  // the last is the output type that the record keeps.
  for (const auto& s : shifts) {
    SCOPED_TRACE(s.value);
    open("QY7104X");
    int v = s.value;
    qycompiler_net_inf_shift(net_, three_c, 4, "x", three_c, 4, "y", false, &v, ROUND_DOWN,
                             DTYPE_INT32, DTYPE_INT32, DTYPE_INT16);
    GraphNode* l = producer("y");
    EXPECT_EQ(names_of(l->get_input_tensors()), std::vector<std::string>{"x"});
    const shift_layer_param& r = l->get_param().layer_param_u.shift_param;
    EXPECT_EQ(std::vector<int>({r.is_shift_pc, r.shift_value, r.round_mode, r.out_dtype}),
              std::vector<int>({0, s.recorded, ROUND_DOWN, DTYPE_INT16}));
  }
}

TEST_F(RequantBuilders, DataTypeChecksByMode) {
  const int shape[4] = {1, 2, 2, 2};
  struct Case {
    int mode;
    DATA_TYPE_T in, out;
    bool ok;
  };
  // Modes 0 to 2 each get one allowed pair, and mode 3 takes FP32 on both sides, which mode 0
  // refuses as an input. The last row fails because mode 2 has no INT32 output.
  const Case cases[] = {
      {0, DTYPE_INT32, DTYPE_INT16, true},  {1, DTYPE_UINT8, DTYPE_INT8, true},
      {2, DTYPE_INT16, DTYPE_UINT8, true},  {3, DTYPE_FP32, DTYPE_FP32, true},
      {2, DTYPE_INT32, DTYPE_INT32, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    open("QY7104X");
    // Offsets that every output type holds: a negative one into an unsigned
    // type is refused on its own.
    const int offsets[3] = {7, 8, 9};
    // Shared by both branches: called directly when it should succeed, and inside the child
    // process of EXPECT_EXIT when it should end the process.
    auto call = [&] {
      qycompiler_net_inf_int32_requant(net_, shape, 4, "x", shape, 4, "y", false, kMul, kShift,
                                       false, offsets, c.in, c.out, c.mode, ROUND_INF);
    };
    if (c.ok) {
      call();
      EXPECT_NE(producer("y"), nullptr);
    } else {
      EXPECT_EXIT(call(), ::testing::ExitedWithCode(255),
                  "out_dtype == DTYPE_INT16 \\|\\| out_dtype == DTYPE_UINT16 \\|\\| out_dtype == "
                  "DTYPE_INT8 \\|\\| out_dtype == DTYPE_UINT8.*\n.*ASSERT info: none\\.");
    }
  }
}

TEST_F(RequantBuilders, FatalPathsEndWithTheirCondition) {
  // Static, so that lambdas without a capture can name them and the pointers stay valid for
  // callables that run later. s3 differs from s4 in rank, s4b in axis 2 alone.
  static const int s4[4] = {1, 2, 2, 2}, s3[3] = {1, 2, 2}, s4b[4] = {1, 2, 3, 2};
  // Each of the three factories fixes the input shape s4 and varies the types and the output
  // shape, and the first two also the mode. The returned callable captures by copy, since it runs
  // after the factory has returned.
  auto i32 = [](DATA_TYPE_T in, DATA_TYPE_T out, int mode, const int* os, int od) {
    return [=](void* h) {
      qycompiler_net_inf_int32_requant(net_of(h), s4, 4, "x", os, od, "y", false, kMul, kShift,
                                       false, kOffset, in, out, mode, ROUND_INF);
    };
  };
  auto fp = [](DATA_TYPE_T in, DATA_TYPE_T out, int mode, const int* os, int od) {
    return [=](void* h) {
      const float scale = 1.0f;
      qycompiler_net_inf_fp32_requant(net_of(h), s4, 4, "x", os, od, "y", false, &scale, false,
                                      kOffset, in, out, mode, ROUND_INF);
    };
  };
  auto deq = [](DATA_TYPE_T in, DATA_TYPE_T out, const int* os, int od) {
    return [=](void* h) {
      qycompiler_net_inf_int32_dequant(net_of(h), s4, 4, "x", os, od, "y", 0, false, kMul, kShift,
                                       false, kOffset, in, out, 0, ROUND_INF);
    };
  };
  // Shared tail of the type checks: the failed condition stands on one line, and the next line
  // carries the info text, which for them is none.
  const std::string none = ".*\n.*ASSERT info: none\\.";
  const std::string in5 =
      "in_dtype == DTYPE_INT32 \\|\\| in_dtype == DTYPE_INT16 \\|\\| in_dtype == DTYPE_UINT16 "
      "\\|\\| in_dtype == DTYPE_INT8 \\|\\| in_dtype == DTYPE_UINT8" +
      none;
  const std::string out3 =
      "out_dtype == DTYPE_INT32 \\|\\| out_dtype == DTYPE_INT16 \\|\\| out_dtype == DTYPE_INT8" +
      none;
  const std::string in3 =
      "in_dtype == DTYPE_INT32 \\|\\| in_dtype == DTYPE_INT16 \\|\\| in_dtype == DTYPE_UINT16" +
      none;
  const std::string out4 =
      "out_dtype == DTYPE_INT16 \\|\\| out_dtype == DTYPE_UINT16 \\|\\| out_dtype == DTYPE_INT8 "
      "\\|\\| out_dtype == DTYPE_UINT8" +
      none;
  const std::string fp0 = "in_dtype == DTYPE_FP32" + none;
  const std::string fp1 =
      "in_dtype == DTYPE_UINT32 \\|\\| in_dtype == DTYPE_INT32 \\|\\| in_dtype == DTYPE_INT16 "
      "\\|\\| in_dtype == DTYPE_UINT16" +
      none;
  const std::string out5 =
      "out_dtype == DTYPE_INT32 \\|\\| out_dtype == DTYPE_INT16 \\|\\| out_dtype == DTYPE_UINT16 "
      "\\|\\| out_dtype == DTYPE_INT8 \\|\\| out_dtype == DTYPE_UINT8" +
      none;
  const std::string dims = "input_dim == output_dim.*\n.*ASSERT info: dims0=4, dims1=3";
  // s4 and s4b agree on axes 0 and 1, so axis 2 must be the one reported, with size 2 against 3.
  const std::string axis =
      "input_shape\\[i\\] == output_shape\\[i\\].*\n.*ASSERT info: shape0\\[2\\]=2, "
      "shape1\\[2\\]=3";
  // The shape rows use allowed types, so the shape alone is at fault there. The mode 1 output row
  // pairs UINT8 with the offset -7, so the type condition has to fire before the refusal of
  // negative offsets into unsigned types.
  const std::vector<FatalCase> cases = {
      {"requant mode 0 input", i32(DTYPE_FP32, DTYPE_INT8, 0, s4, 4), in5.c_str()},
      {"requant mode 1 output", i32(DTYPE_INT8, DTYPE_UINT8, 1, s4, 4), out3.c_str()},
      {"requant mode 2 input", i32(DTYPE_INT8, DTYPE_INT8, 2, s4, 4), in3.c_str()},
      {"requant mode 2 output", i32(DTYPE_INT32, DTYPE_INT32, 2, s4, 4), out4.c_str()},
      {"requant dims", i32(DTYPE_INT32, DTYPE_INT8, 0, s3, 3), dims.c_str()},
      {"requant axis", i32(DTYPE_INT32, DTYPE_INT8, 0, s4b, 4), axis.c_str()},
      {"fp requant mode 0 input", fp(DTYPE_INT32, DTYPE_INT8, 0, s4, 4), fp0.c_str()},
      {"fp requant mode 1 input", fp(DTYPE_FP32, DTYPE_INT8, 1, s4, 4), fp1.c_str()},
      {"fp requant output", fp(DTYPE_FP32, DTYPE_INT32, 0, s4, 4), out4.c_str()},
      {"fp requant dims", fp(DTYPE_FP32, DTYPE_INT8, 0, s3, 3), dims.c_str()},
      {"fp requant axis", fp(DTYPE_FP32, DTYPE_INT8, 0, s4b, 4), axis.c_str()},
      {"dequant input", deq(DTYPE_FP32, DTYPE_INT32, s4, 4), in5.c_str()},
      {"dequant output", deq(DTYPE_INT8, DTYPE_FP32, s4, 4), out5.c_str()},
      {"dequant dims", deq(DTYPE_INT8, DTYPE_INT32, s3, 3), dims.c_str()},
      {"dequant axis", deq(DTYPE_INT8, DTYPE_INT32, s4b, 4), axis.c_str()},
      {"per-channel shift on one axis",
       [](void* h) {
         // Channels are axis 1, which a rank 1 shape does not have, so there is no channel count
         // to size a table with.
         static const int s1[1] = {4};
         int v[4] = {1, 1, 1, 1};
         qycompiler_net_inf_shift(net_of(h), s1, 1, "x", s1, 1, "y", true, v, ROUND_INF, DTYPE_INT8,
                                  DTYPE_INT32, DTYPE_INT8);
       },
       "ASSERT info: shift 'y': per-channel shifts need input_dim >= 2, got 1"},
  };
  check_fatal_cases(cases);
}

// ---- quantised fully connected and batch matmul

TEST_F(RequantBuilders, QuantFcRecordsAndTransposedWeight) {
  // The axes after the first are flattened: 3 * 4 * 4 = 48 input neurons, which gives the output
  // shape [2, 10].
  const int in[4] = {2, 3, 4, 4};
  struct Case {
    const char* what;
    int kzp;
    DATA_TYPE_T out_t;
    int asymmetric;
  };
  // The expected flag is 0 just for zero point 0 with INT8 output. A zero point of 5, or an INT32
  // output even with zero point 0, gives 1.
  const Case cases[] = {
      {"zero point 0, int8 out", 0, DTYPE_INT8, 0},
      {"zero point 0, int32 out", 0, DTYPE_INT32, 1},
      {"zero point 5", 5, DTYPE_INT8, 1},
  };
  std::vector<int8_t> w(48 * 10);
  // 7 and 251 share no factor, so values repeat only at distances that are multiples of 251 and a
  // wrong transpose shows. Results above 127 wrap to negative int8 values, such as 128 to -128.
  for (size_t i = 0; i < w.size(); ++i) w[i] = static_cast<int8_t>(i * 7 % 251);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    open("QY7104X");
    const int32_t kzp = c.kzp;
    qycompiler_net_inf_quant_fc(net_, "x", in, 4, DTYPE_INT8, w.data(), DTYPE_INT8, true, nullptr,
                                DTYPE_INT32, "y", c.out_t, 48, 10, true, 0.0f, 3, &kzp, 1);
    GraphNode* l = producer("y");
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(shape_of(tensor("y")), (std::vector<int>{2, 10}));
    EXPECT_EQ(names_of(l->get_input_tensors()),
              (std::vector<std::string>{"x", "y$qycompiler_fc_weight"}));
    const fc_layer_param& r = l->get_param().layer_param_u.fc_param;
    // transpose is 0 although the call passes true: the weights are rearranged when they are
    // stored, as checked below, so the layer has nothing left to transpose. The leading 3 is the
    // right shift from the call.
    EXPECT_EQ(std::vector<int>({r.rshift_num, r.asymmetric, r.out_dtype, r.kzp_is_const,
                                r.kzp_value, r.requant_mode, r.have_bias, r.transpose}),
              std::vector<int>({3, c.asymmetric, c.out_t, 1, c.kzp, -1, 0, 0}));
    // [out][in] stored as [in][out].
    const std::vector<int8_t> stored = data_of<int8_t>(tensor("y$qycompiler_fc_weight"));
    // Must stop on a size mismatch, since the loops below index all 480 elements.
    ASSERT_EQ(stored.size(), w.size());
    bool same = true;
    for (int i = 0; i < 48; ++i)
      for (int o = 0; o < 10; ++o) same &= stored[i * 10 + o] == w[o * 48 + i];
    EXPECT_TRUE(same);
  }
  {
    SCOPED_TRACE("per-input zero points and a bias");
    open("QY7104X");
    // One zero point for each of the 48 inputs cannot go into the single kzp_value, so they become
    // a tensor, placed after weight and bias. Without the transpose flag the weights are stored as
    // given.
    std::vector<int8_t> zps(48, 3);
    const int32_t bias[10] = {};
    qycompiler_net_inf_quant_fc(net_, "x", in, 4, DTYPE_INT8, w.data(), DTYPE_INT8, false, bias,
                                DTYPE_INT32, "y", DTYPE_INT8, 48, 10, false, 0.0f, 0, zps.data(),
                                48);
    EXPECT_EQ(names_of(producer("y")->get_input_tensors()),
              (std::vector<std::string>{"x", "y$qycompiler_fc_weight", "y$qycompiler_fc_bias",
                                        "y$qycompiler_fc_kzp"}));
    EXPECT_EQ(data_of<int8_t>(tensor("y$qycompiler_fc_kzp")), zps);
    EXPECT_EQ(data_of<int8_t>(tensor("y$qycompiler_fc_weight")), w);
  }
}

TEST_F(RequantBuilders, QuantBatchMatmulOperands) {
  QY_REQUIRE_NUMPY();
  // The left operand is multiplied as its transpose: [3, 4] becomes [4, 3], and times [3, 5] that
  // gives [4, 5].
  const int left[4] = {1, 2, 3, 4}, right[4] = {1, 2, 3, 5}, out[4] = {1, 2, 4, 5};
  std::vector<int8_t> ldata(24);
  // i - 12 wraps around in size_t for the first 12 elements, and the cast to int8_t keeps the low
  // byte, giving -12 to 11.
  for (size_t i = 0; i < ldata.size(); ++i) ldata[i] = static_cast<int8_t>(i - 12);
  // The same byte means -16 for the INT8 left side and 240 for the UINT8 right side, so the record
  // shows whether each is widened with its own signedness.
  const uint8_t lzp = 0xF0, rzp = 0xF0;
  qycompiler_net_inf_quant_batch_matmul(net_, left, 4, "A", DTYPE_INT8, ldata.data(), right, 4, "B",
                                        DTYPE_UINT8, nullptr, nullptr, DTYPE_INT32, out, 4, "y",
                                        DTYPE_INT32, &lzp, 1, &rzp, 1, true, true);
  GraphNode* l = producer("y");
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->get_type(), QYNET_BATCH_MATMUL);
  const batch_matmul_layer_param& r = l->get_param().layer_param_u.batch_matmul_param;
  // Both operands are passed as transposed, but the left one has constant data, which is
  // transposed while building, so its flag is 0. The right one has no data and leaves the work to
  // the layer, so its flag stays 1.
  EXPECT_EQ(std::vector<int>({r.L_trans, r.R_trans, r.has_bias, r.L_zp_is_const, r.R_zp_is_const,
                              r.L_zp_const_val, r.R_zp_const_val, r.requant_mode}),
            std::vector<int>({0, 1, 0, 1, 1, -16, 240, -1}));
  EXPECT_EQ(shape_of(tensor("A")), (std::vector<int>{1, 2, 4, 3}));
  const std::string dir = qytest::make_temp_dir();
  EXPECT_EQ(data_of<uint8_t>(tensor("A")),
            packed(dir,
                   "bytes(__import__('numpy').arange(-12, 12, dtype='int8')"
                   ".reshape(1, 2, 3, 4).transpose(0, 1, 3, 2).tobytes())"));

  open("QY7104X");
  const int8_t lzps[4] = {1, 2, 3, 4};
  const uint8_t rzps[5] = {5, 6, 7, 8, 9};
  const int32_t bias[5] = {};
  // Null operand names make the builder derive them from the output name z. Zero point counts of 4
  // and 5 equal the operands' last sizes, and each list becomes a tensor named after its operand
  // with @zp added.
  qycompiler_net_inf_quant_batch_matmul(net_, left, 4, nullptr, DTYPE_INT8, nullptr, right, 4,
                                        nullptr, DTYPE_UINT8, nullptr, bias, DTYPE_INT32, right, 4,
                                        "z", DTYPE_INT32, lzps, 4, rzps, 5, false, false);
  const std::string L = "z@batch_matmul_input0", R = "z@batch_matmul_input1";
  // The input order is both operands, the bias, then the left and the right zero points.
  EXPECT_EQ(names_of(producer("z")->get_input_tensors()),
            (std::vector<std::string>{L, R, "z@batch_matmul_bias", L + "@zp", R + "@zp"}));
  EXPECT_EQ(shape_of(tensor("z@batch_matmul_bias")), (std::vector<int>{1, 1, 1, 5}));
  EXPECT_EQ(shape_of(tensor(R + "@zp")), (std::vector<int>{1, 1, 1, 5}));
  EXPECT_EQ(data_of<uint8_t>(tensor(R + "@zp")), std::vector<uint8_t>(rzps, rzps + 5));
}

TEST_F(RequantBuilders, ArithShiftOverloadInputs) {
  const std::vector<int> s{1, 2, 2, 2};
  const int8_t shifts[8] = {1, 2, 1, 2, 1, 2, 1, 2};
  struct Case {
    int is_num_neuron, shift_is_const;
    DATA_TYPE_T in, out;
    std::vector<std::string> ins;
    int sign, round_out;
  };
  // A constant shift leaves x as the sole input; otherwise s is added. The sign is 0 for the UINT8
  // input and 1 for the signed ones. In these rows the last flag is 1 for the 16-bit outputs and 0
  // for UINT8.
  const Case cases[] = {
      {0, 1, DTYPE_INT32, DTYPE_INT16, {"x"}, 1, 1},
      {1, 0, DTYPE_UINT8, DTYPE_UINT8, {"x", "s"}, 0, 0},
      {0, 0, DTYPE_INT8, DTYPE_UINT16, {"x", "s"}, 1, 1},
  };
  for (const Case& c : cases) {
    // Gives 1, 2 and 0 for the three rows, so a failure can be traced to its row.
    SCOPED_TRACE(c.is_num_neuron * 2 + c.shift_is_const);
    open("QY7104X");
    // The numbers 3, 1 and 2 are shift_num, shift_mode and shift_type, with shift_is_const between
    // the last two.
    qycompiler_net_inf_shift({s, s}, s, {"x", "s"}, "y", c.is_num_neuron, shifts, 3, 1,
                             c.shift_is_const, 2, net_, c.in, c.out);
    GraphNode* l = producer("y");
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->get_type(), QYNET_ARITH_SHIFT);
    EXPECT_EQ(names_of(l->get_input_tensors()), c.ins);
    const arith_shift_layer_param& r = l->get_param().layer_param_u.arith_shift_param;
    EXPECT_EQ(std::vector<int>({r.input_sign, r.shift_type, r.shift_num, r.shift_mode,
                                r.shift_is_const, r.is_num_neuron, r.ROUND_RSHIFT_OUTDTYPE}),
              std::vector<int>({c.sign, 2, 3, 1, c.shift_is_const, c.is_num_neuron, c.round_out}));
    // Just the last row gets here. Its eight shifts, one for each element of [1, 2, 2, 2], must be
    // stored in s as given.
    if (c.ins.size() == 2 && c.is_num_neuron == 0) {
      EXPECT_EQ(data_of<int8_t>(tensor("s")), std::vector<int8_t>(shifts, shifts + 8));
    }
  }
}

TEST_F(RequantBuilders, QuantFcAndMatmulFatalPaths) {
  static const int in[2] = {2, 8}, one[1] = {8}, l[3] = {1, 3, 4}, r[3] = {1, 4, 5},
                   o[3] = {1, 3, 5};
  static const int8_t w[16] = {};
  static const int8_t zps[5] = {};
  // Varies the input shape and the zero points. The fixed part describes 8 inputs and 2 outputs,
  // which matches the 16 weights.
  auto fc = [](const int* shape, int dim, const void* kzp, int kzp_len) {
    return [=](void* h) {
      qycompiler_net_inf_quant_fc(net_of(h), "x", shape, dim, DTYPE_INT8, w, DTYPE_INT8, false,
                                  nullptr, DTYPE_INT32, "y", DTYPE_INT8, 8, 2, false, 0.0f, 0, kzp,
                                  kzp_len);
    };
  };
  // The two counts select which side is at fault: with 0 on the left, the call gets past the left
  // check and reaches the right one. Both sides share zps, whose 5 values cover the largest count
  // used.
  auto mm = [](int lzp_len, int rzp_len) {
    return [=](void* h) {
      qycompiler_net_inf_quant_batch_matmul(net_of(h), l, 3, "A", DTYPE_INT8, nullptr, r, 3, "B",
                                            DTYPE_INT8, nullptr, nullptr, DTYPE_INT32, o, 3, "y",
                                            DTYPE_INT32, zps, lzp_len, zps, rzp_len, false, false);
    };
  };
  // The counts miss the sizes they must match: 5 zero points for 8 inputs, 3 for the left
  // operand's last size of 4, and 4 for the right operand's 5. The null case announces one zero
  // point without data, and rank 1 lies below the allowed 2 to 4.
  check_fatal_cases({
      {"fc input dims", fc(one, 1, nullptr, 0),
       "\\(input_dim\\)>=\\(2\\) && \\(input_dim\\)<\\(5\\).*\n.*ASSERT info: input_dim=1 should "
       "in range \\[2,5\\)"},
      {"fc kzp null", fc(in, 2, nullptr, 1), "kzp_len==0 \\|\\| kzp_val.*\n.*ASSERT info: none\\."},
      {"fc kzp count", fc(in, 2, zps, 5),
       "\\(kzp_len\\) == \\(in_neuron_num\\).*\n.*ASSERT info: kzp_len=5 vs in_neuron_num=8"},
      {"matmul left zp count", mm(3, 0),
       "input0_zp_len == input0_shape\\[input0_dim - 1\\] && \"perchannel zp must have same "
       "length with input\".*\n.*ASSERT info: none\\."},
      {"matmul right zp count", mm(0, 4),
       "input1_zp_len == input1_shape\\[input1_dim - 1\\] && \"perchannel zp must have same "
       "length with input\".*\n.*ASSERT info: none\\."},
  });
}

}  // namespace
