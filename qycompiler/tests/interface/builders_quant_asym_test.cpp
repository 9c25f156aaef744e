// Builders of the asymmetric quantisation family: one record table over all
// of them, the output types and zero-point counts against a Python
// transcription of the sign rules, and every fatal check.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "backend_test_util.h"
#include "builders_fixture.h"
#include "interface/qycompiler_net_interface_layers.h"
#include "interface/qycompiler_if_unified_datatype.h"
#include "qycompiler.h"
#include "qycompiler_if_quant.h"
#include "test_util.h"

namespace {

using namespace qycompiler;
using qytest::data_of;
using qytest::shape_of;

// Both lookups go through the fixture's tensor() and report a missing name as a failed expectation
// that prints the name. They then return a value that no table in this document expects,
// DTYPE_UNKNOWN or -1, so a wrong tensor name fails the comparison that asked for it while the
// remaining rows still run, instead of ending the process on a null pointer.
class QuantAsymBuilders : public qytest::BuilderTest {
 protected:
  DATA_TYPE_T dtype(const std::string& name) const {
    GraphEdge* t = tensor(name);
    EXPECT_NE(t, nullptr) << name;
    return t != nullptr ? t->get_param().data_type : DTYPE_UNKNOWN;
  }
  // Multiplies the dims starting from 1, so a tensor of zero dims counts as one element and [1, 4]
  // as 4. It counts elements and not bytes: the pad values, stored as one 16-bit pair per channel,
  // count 4 for four channels although they occupy 8 bytes.
  int64_t count(const std::string& name) const {
    GraphEdge* t = tensor(name);
    EXPECT_NE(t, nullptr) << name;
    if (t == nullptr) return -1;
    int64_t n = 1;
    for (int v : shape_of(t)) n *= v;
    return n;
  }
};

// Shapes the builders read through non-const pointers.
struct Shapes {
  // x4 and y4 agree in extent and channels, while y6 has six output channels, so that a builder
  // that mixed the input and output channel counts would size the weights or the bias differently.
  // kBias has six entries for this shape; layers with four outputs use its first four.
  std::vector<int> x4{1, 4, 4, 4}, y4{1, 4, 4, 4}, y6{1, 6, 4, 4};
  std::vector<int> x5{1, 4, 2, 4, 4}, y5{1, 4, 2, 4, 4};
  std::vector<int> fc_in{2, 4}, fc_out{2, 4};
  // The operands multiply as [2,3,4] by [2,4,5] into [2,3,5]. The last dims differ on purpose of
  // the counts below: a set of left zero points has 4 entries and a set of right ones 5, so
  // exchanging the two operands gives a wrong count.
  std::vector<int> l{2, 3, 4}, r{2, 4, 5}, bmm_out{2, 3, 5};
  std::vector<int> hw{2}, pool_out{1, 4, 1, 1}, pool_out2{1, 4, 2, 2};
};

// 4 * 6 * 27 = 648 ones, enough for the largest weight the builder tests pass, the 64 x 4 = 256 of
// the fully connected record below. A new case with a larger weight has to enlarge this buffer,
// because the builders get only a pointer and read as many elements as the shapes ask for. The
// tests that depend on values use that each weight is 1: a weight less its zero point is then 1 -
// kzp.
std::vector<int8_t> kWeight(4 * 6 * 3 * 3 * 3, 1);
// The second value is negative although some cases declare the bias unsigned. The type of the bias
// tensor has to come from the caller's flag, so the first row of the table expects UINT32 for
// these same bytes.
const int32_t kBias[6] = {1, -2, 3, 4, 5, 6};
const float kTable[256] = {1.0f};

// ---- records

TEST_F(QuantAsymBuilders, RecordTable) {
  // Each row holds a builder call and what it has to leave in the graph: the layer type, the names
  // of its inputs in order, its outputs and a check of the parameter record. The lambdas capture
  // the shapes and the zero-point arrays by reference and run only in the loop at the end, so
  // these locals have to be declared before the table and outlive it.
  Shapes s;
  const int kzp3 = 3, izp128 = 128, zero = 0;
  // The values match the operand types they are used with: -2 needs a signed weight, and 200 and
  // 255 need an unsigned input. The builders check zero points against the operand's range, so
  // flipping a sign flag in the per-channel row would stop the process instead of giving a record.
  const int kzp_pc[4] = {1, -2, 3, 4};
  const int izp_pc[4] = {0, 5, 200, 255};
  const int mul[1] = {77}, shift[1] = {5}, offset[1] = {-9};
  const float scale[1] = {0.5f};
  int shift_data[1] = {3};
  // `types` lists only the tensors whose data type the row is about; a tensor that is left out is
  // not compared. The layer part is checked first, since it is what runs the builder and puts the
  // tensors into the graph.
  struct Case {
    qytest::LayerCase layer;
    std::vector<std::pair<std::string, DATA_TYPE_T>> types;
  };
  const std::string CW = "y$qycompiler_conv_weight", CB = "y$qycompiler_conv_bias";
  const std::vector<Case> cases = {
      {{"conv, unsigned, uint8 input zero point 128, bias without its sign",
        [&](void* h) {
          // Every sign flag is clear and the kernel zero point is 0, so no term of the sum can be
          // negative and the result is UINT32. The input zero point of 128 does not enter that
          // decision. It is carried in the record as the pad value, and being a single constant it
          // adds no tensor to the inputs.
          add_int8_asym_quant_conv_layer(h, s.x4.data(), 4, "x", s.y6.data(), 4, "y", "ignored",
                                         kWeight.data(), kBias, 3, 3, 1, 1, 2, 0, 1, 1, 2, 1, 1,
                                         true, &zero, false, &izp128, false, false, false, false);
        },
        "y",
        QYNET_CONV,
        {"x", CW, CB},
        {"y"},
        [](const layer_param& p) {
          const conv_layer_param& c = p.layer_param_u.conv_param;
          // The record's order is not the call's. The call gives the kernel 3, 3, one group, the
          // pads 1, 2, 0, 1, the strides 1, 2 and the dilations 1, 1; the record ends with the
          // pads and then the strides and has the dilations before them. The unequal pads and
          // strides are what make an exchange visible here, so keep them unequal when changing
          // this row.
          EXPECT_EQ(std::vector<int>(c.geometry, c.geometry + 11),
                    (std::vector<int>{1, 3, 3, 1, 1, 1, 2, 0, 1, 1, 2}));
          EXPECT_EQ(p.if_relu, 0);
          // A negative bound stands for a ReLU without a cap, as in the nets below that pass -1
          // for a plain one. Here if_relu is clear as well, so the bound has no effect; the flat
          // record forms tested later keep the caller's bound instead, even when it is 0.
          EXPECT_EQ(p.relu_upper_limit, -1.0f);
          EXPECT_EQ(c.rshift_num, 0);
          EXPECT_EQ(c.have_bias, 1);
          EXPECT_EQ(c.is_asym, 1);
          EXPECT_EQ(c.kzp_is_const, 1);
          EXPECT_EQ(c.kzp_value, 0);
          EXPECT_EQ(c.ipad_is_const, 1);
          EXPECT_EQ(c.ipad_value, 128);
          EXPECT_EQ(c.out_dtype, DTYPE_UINT32);
        }},
       {{"x", DTYPE_UINT8}, {CW, DTYPE_UINT8}, {CB, DTYPE_UINT32}, {"y", DTYPE_UINT32}}},
      {{"conv, per-channel zero points, has_bias clear drops the bias",
        [&](void* h) {
          // The bias pointer is valid but has_bias is clear, and the flag wins: the expected
          // inputs hold no bias tensor. Zero points given per channel cannot be stored as one
          // value in the record, so both is_const fields are 0 and the two sets follow the weight
          // as tensors of their own.
          add_int8_asym_quant_conv_layer(h, s.x4.data(), 4, "x", s.y4.data(), 4, "y", "ignored",
                                         kWeight.data(), kBias, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1,
                                         false, kzp_pc, true, izp_pc, true, false, true, true);
        },
        "y",
        QYNET_CONV,
        {"x", CW, "y$qycompiler_conv_kzp", "y$qycompiler_conv_ipad"},
        {"y"},
        [](const layer_param& p) {
          const conv_layer_param& c = p.layer_param_u.conv_param;
          EXPECT_EQ(c.have_bias, 0);
          EXPECT_EQ(c.kzp_is_const, 0);
          EXPECT_EQ(c.ipad_is_const, 0);
          EXPECT_EQ(c.out_dtype, DTYPE_INT32);
        }},
       {{CW, DTYPE_INT8}, {"y", DTYPE_INT32}}},
      {{"conv3d: sixteen geometry integers in order",
        [&](void* h) {
          // The sixteen integers are the kernel (1, 3, 3), the groups, a before and after pad for
          // depth, height and width, three strides and three dilations. Depth is not padded while
          // height and width are padded by 1, so an order shifted by one pair would leave 0 in
          // pad_h. The extents agree: a depth of 2 under a kernel of 1 stays 2, and 4 + 2 - 3 + 1
          // = 4.
          add_int8_asym_quant_conv3d_layer(h, s.x5.data(), 5, "x", s.y5.data(), 5, "y", "ignored",
                                           kWeight.data(), kBias, 1, 3, 3, 1, 0, 0, 1, 1, 1, 1, 1,
                                           1, 1, 1, 1, 1, true, &kzp3, false, &zero, false, true,
                                           true, true);
        },
        "y",
        QYNET_CONV3D,
        {"x", "y$qycompiler_conv3d_weight", "y$qycompiler_conv3d_bias"},
        {"y"},
        [](const layer_param& p) {
          const conv3d_layer_param& c = p.layer_param_u.conv3d_param;
          EXPECT_EQ((std::vector<int>{c.kt, c.kh, c.kw, c.groups, c.pad_h, c.pad_h_after}),
                    (std::vector<int>{1, 3, 3, 1, 1, 1}));
          EXPECT_EQ(c.have_bias, 1);
          EXPECT_EQ(c.kzp_is_const, 1);
          EXPECT_EQ(c.kzp_value, 3);
          EXPECT_EQ(c.pad_is_const, 1);
          EXPECT_EQ(c.pad_value, 0);
        }},
       {{"x", DTYPE_INT8}, {"y", DTYPE_INT32}}},
      {{"deconv3d",
        [&](void* h) {
          // Both operands are unsigned and there is no bias, yet the result is INT32, because the
          // kernel zero point is 3: weight codes 0..255 less 3 span -3..252, and the sums may go
          // below zero. With a kernel zero point of 0 the same call would follow the unsigned
          // rule.
          add_int8_asym_quant_deconv3d_layer(h, s.x5.data(), 5, "x", s.y5.data(), 5, "y", "ignored",
                                             kWeight.data(), kBias, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1,
                                             1, 1, 1, 1, 1, false, &kzp3, false, &zero, false,
                                             false, false, false);
        },
        "y",
        QYNET_DECONV3D,
        {"x", "y$qycompiler_deconv3d_weight"},
        {"y"},
        [](const layer_param& p) {
          EXPECT_EQ(p.layer_param_u.deconv3d_param.kzp_value, 3);
          EXPECT_EQ(p.layer_param_u.deconv3d_param.have_bias, 0);
        }},
       {{"x", DTYPE_UINT8}, {"y", DTYPE_INT32}}},
      {{"deconv: the caller's four types, the bias pointer unchanged",
        [&](void* h) {
          // This builder takes the four data types in the order input, weight, bias, output and
          // derives nothing from them. The row asks for UINT32 sums from an INT8 weight with a
          // zero point of 3, which the sign rules would have made INT32, to show that the given
          // type is kept. It has no has_bias flag either: a bias pointer that is not null means a
          // bias.
          add_int8_asym_quant_deconv_layer(h, s.x4.data(), 4, "x", s.y6.data(), 4, "y",
                                           kWeight.data(), kBias, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1,
                                           &kzp3, false, &izp128, false, DTYPE_UINT8, DTYPE_INT8,
                                           DTYPE_INT32, DTYPE_UINT32);
        },
        "y",
        QYNET_DECONV,
        {"x", "y$deconv_weight", "y$deconv_bias"},
        {"y"},
        [](const layer_param& p) {
          const deconv_layer_param& d = p.layer_param_u.deconv_param;
          EXPECT_EQ(d.kzp_is_const, 1);
          EXPECT_EQ(d.kzp_value, 3);
          EXPECT_EQ(d.pad_value, 128);
          EXPECT_EQ(d.output_dtype, DTYPE_UINT32);
        }},
       {{"x", DTYPE_UINT8}, {"y$deconv_weight", DTYPE_INT8}, {"y", DTYPE_UINT32}}},
      {{"fc: bias sign without a bias still signs the output",
        [&](void* h) {
          // Input and weight are unsigned and the zero point is 0, so the bias sign is the one
          // thing that can make this result INT32, and it does although has_bias is clear. The
          // convolutions differ: there the bias sign counts only together with a bias. The rules
          // in the Python text below keep the same difference, so do not unify the two.
          add_int8_asym_quant_fc_layer(h, s.fc_in.data(), 2, "x", s.fc_out.data(), 2, "y",
                                       "ignored", kWeight.data(), kBias, false, &zero, false, false,
                                       false, true, true);
        },
        "y",
        QYNET_FC,
        {"x", "y$qycompiler_fc_weight"},
        {"y"},
        [](const layer_param& p) {
          const fc_layer_param& f = p.layer_param_u.fc_param;
          EXPECT_EQ(f.out_dtype, DTYPE_INT32);
          EXPECT_EQ(f.kzp_is_const, 1);
          EXPECT_EQ(f.kzp_value, 0);
          EXPECT_EQ(f.rshift_num, 0);
          EXPECT_EQ(p.if_relu, 0);
        }},
       {{"x", DTYPE_UINT8}, {"y", DTYPE_INT32}}},
      {{"batch matmul: constant right operand transposed",
        [&](void* h) {
          // The right operand is handed over as [2,5,4] with its transpose flag set. Being
          // constant, its data can be rearranged while the graph is built, so the layer sees
          // [2,4,5] and the record's own flag stays 0. A flag left at 1 would transpose it a
          // second time, and 3x4 by 5x4 does not multiply.
          std::vector<int> rt{2, 5, 4};
          add_int8_asym_quant_batch_matmul_layer(
              h, s.l.data(), 3, "a", nullptr, rt.data(), 3, "b", kWeight.data(), nullptr,
              s.bmm_out.data(), 3, "y", &kzp3, &zero, false, false, true, false, true, false);
        },
        "y",
        QYNET_BATCH_MATMUL,
        {"a", "b"},
        {"y"},
        [](const layer_param& p) {
          const batch_matmul_layer_param& b = p.layer_param_u.batch_matmul_param;
          EXPECT_EQ(b.L_zp_is_const, 1);
          EXPECT_EQ(b.L_zp_const_val, 3);
          EXPECT_EQ(b.R_zp_is_const, 1);
          EXPECT_EQ(b.R_zp_const_val, 0);
          EXPECT_EQ(b.R_trans, 0);  // transposed here
          EXPECT_EQ(b.has_bias, 0);
        }},
       {{"a", DTYPE_UINT8}, {"b", DTYPE_INT8}, {"y", DTYPE_INT32}}},
      {{"hybrid softmax: the output declared 8-bit",
        [&](void* h) {
          add_int8_hybrid_quant_softmax(h, s.x4.data(), 4, "x", s.y4.data(), 4, 0.125f, "y", kTable,
                                        1, 7, true);
        },
        "y",
        QYNET_SOFTMAX,
        {"x", "y$softmax_exp_table"},
        {"y"},
        [](const layer_param& p) {
          const softmax_layer_param& m = p.layer_param_u.softmax_param;
          EXPECT_EQ(m.begin_axis, 1);
          EXPECT_EQ(m.end_axis, 1);
          EXPECT_EQ(m.log, 0);
          EXPECT_EQ(m.scale_val, 0.125f);
          EXPECT_EQ(m.caller_value, 7);
        }},
       {{"x", DTYPE_INT8}, {"y", DTYPE_INT8}}},
      {{"hw product with value 3",
        [&](void* h) {
          // The input is a one-dim tensor with the height and the width in it, so reducing axis 0
          // without keeping dims leaves a scalar; the call therefore passes a null shape with zero
          // dims for the output. The last argument multiplies the product: a tensor of 4 and 5
          // would give 4 * 5 * 3 = 60.
          add_int32_hw_mul_layer(h, s.hw.data(), 1, "hw", nullptr, 0, "y", "ignored", 3);
        },
        "y",
        QYNET_SHAPE_REDUCE,
        {"hw"},
        {"y"},
        [](const layer_param& p) {
          const shape_reduce_layer_param& r = p.layer_param_u.shape_reduce_param;
          EXPECT_EQ(r.keep_dims, 0);
          EXPECT_EQ(r.reduce_method, 4);
          EXPECT_EQ(r.axis_num, 1);
          EXPECT_EQ(r.axis_list[0], 0);
          EXPECT_EQ(r.scale, 3.0f);
        }},
       {{"hw", DTYPE_INT32}, {"y", DTYPE_INT32}}},
      {{"int32 requant: arguments unchanged",
        [&](void* h) {
          // The shift is recorded with the sign it was given. In the nets compiled further down a
          // right shift is written as a negative number, -11 for a division by 2048, so a builder
          // that took the absolute value or turned the sign would change the direction of the
          // shift. One multiplier, shift and offset each go into the record itself, hence the
          // single input.
          add_int32_requant_layer(h, s.x4.data(), 4, "x", s.y4.data(), 4, "y", false, mul, shift,
                                  false, offset, DTYPE_INT32, DTYPE_INT8, 2, ROUND_EVEN);
        },
        "y",
        QYNET_INT32_REQUANT,
        {"x"},
        {"y"},
        [](const layer_param& p) {
          const int32_requant_layer_param& r = p.layer_param_u.int32_requant_param;
          EXPECT_EQ((std::vector<int>{r.mul_value, r.shift_value, r.offset_value, r.mode}),
                    (std::vector<int>{77, 5, -9, 2}));
          EXPECT_EQ(r.round_mode, ROUND_EVEN);
          EXPECT_EQ(r.out_dtype, DTYPE_INT8);
        }},
       {{"x", DTYPE_INT32}, {"y", DTYPE_INT8}}},
      {{"int32 dequant",
        [&](void* h) {
          add_int32_dequant_layer(h, s.x4.data(), 4, "x", s.y4.data(), 4, "y", 2, false, mul, shift,
                                  false, offset, DTYPE_INT8, DTYPE_INT32, 0, ROUND_INF);
        },
        "y",
        QYNET_DEQUANT_INT,
        {"x"},
        {"y"},
        [](const layer_param&) {}},
       {{"y", DTYPE_INT32}}},
      {{"fp32 requant",
        [&](void* h) {
          add_fp32_requant_layer(h, s.x4.data(), 4, "x", s.y4.data(), 4, "y", false, scale, false,
                                 offset, DTYPE_FP32, DTYPE_UINT8, 0, ROUND_INF);
        },
        "y",
        QYNET_FP32_REQUANT,
        {"x"},
        {"y"},
        [](const layer_param&) {}},
       {{"y", DTYPE_UINT8}}},
      {{"dequant fp",
        [&](void* h) {
          add_dequant_fp_layer(h, s.x4.data(), 4, "x", s.y4.data(), 4, "y", false, scale, false,
                               offset, DTYPE_INT8, DTYPE_FP32);
        },
        "y",
        QYNET_DEQUANT_FP32,
        {"x"},
        {"y"},
        [](const layer_param&) {}},
       {{"x", DTYPE_INT8}, {"y", DTYPE_FP32}}},
      {{"round: float in and out",
        [&](void* h) {
          add_round_fp_layer(h, s.x4.data(), 4, "x", s.y4.data(), 4, "y", ROUND_EVEN);
        },
        "y",
        QYNET_ROUND,
        {"x"},
        {"y"},
        [](const layer_param& p) {
          EXPECT_EQ(p.layer_param_u.round_param.round_mode, ROUND_EVEN);
        }},
       {{"x", DTYPE_FP32}, {"y", DTYPE_FP32}}},
      {{"shift",
        [&](void* h) {
          // The three types at the end are different from one another. The input has to become
          // INT32 and the output INT16, so a builder that gave the output the middle type would
          // produce INT8 and fail the row.
          add_shift_int_layer(h, s.x4.data(), 4, "x", s.y4.data(), 4, "y", false, shift_data,
                              ROUND_INF, DTYPE_INT32, DTYPE_INT8, DTYPE_INT16);
        },
        "y",
        QYNET_SHIFT,
        {"x"},
        {"y"},
        [](const layer_param& p) { EXPECT_EQ(p.layer_param_u.shift_param.shift_value, 3); }},
       {{"x", DTYPE_INT32}, {"y", DTYPE_INT16}}},
      {{"average pool over the whole extent is global",
        [&](void* h) {
          add_int8_quant_avg_pool_layer(h, s.x4.data(), 4, "x", s.pool_out.data(), 4, "y", 4, 4, 0,
                                        0, 0, 0, 1, 1, 1, 1, 9, 7, 1, 0, 1, 2, DTYPE_INT8,
                                        DTYPE_INT8);
        },
        "y",
        QYNET_POOL,
        {"x"},
        {"y"},
        [](const layer_param& p) {
          const pool_layer_param& q = p.layer_param_u.pool_param;
          EXPECT_EQ(q.is_avg_pool, 1);
          EXPECT_EQ(q.avg_pooling_mode, 1);
          // The global flag is derived and not passed by the caller: the 4x4 kernel covers the
          // whole 4x4 plane of the input. The next row has a 2x4 kernel that covers the width but
          // only half of the height, and expects 0, so both extents have to be compared.
          EXPECT_EQ(q.is_global_pool, 1);
          EXPECT_EQ((std::vector<int>{q.kh, q.kw, q.scale, q.rshift, q.rshift_mode, q.quant_mode}),
                    (std::vector<int>{4, 4, 9, 7, 1, 2}));
        }},
       {{"y", DTYPE_INT8}}},
      {{"average pool of a smaller kernel is not global",
        [&](void* h) {
          add_int8_quant_avg_pool_layer(h, s.x4.data(), 4, "x", s.pool_out2.data(), 4, "y", 2, 4, 0,
                                        0, 0, 0, 2, 1, 1, 1, 1, 0, 0, 0, 0, 1, DTYPE_UINT8,
                                        DTYPE_UINT8);
        },
        "y",
        QYNET_POOL,
        {"x"},
        {"y"},
        [](const layer_param& p) {
          EXPECT_EQ(p.layer_param_u.pool_param.is_global_pool, 0);
          EXPECT_EQ(p.layer_param_u.pool_param.avg_pooling_mode, 0);
        }},
       {{"y", DTYPE_UINT8}}},
  };
  // Rows run one at a time. The data types are read after the layer check has built the graph and
  // before the next turn opens a new one, since "y" then names another tensor. The trace adds the
  // row's title to a failure inside the shared checker.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layer.what);
    open("QY7104X");  // a fresh graph: every case names its output "y"
    check_layer_cases({c.layer}, false);
    for (const auto& t : c.types) EXPECT_EQ(dtype(t.first), t.second) << t.first;
  }
}

// The per-channel zero points become tensors of the operand's own 8-bit
// type, value for value; the pad values are (pad, insert) pairs, one 16-bit
// element per channel.
TEST_F(QuantAsymBuilders, PerChannelZeroPointsKeepTheirValues) {
  Shapes s;
  const int kzp[4] = {-128, -2, 3, 127};
  const int izp[4] = {0, 5, 200, 255};
  // A bias is absent, the input is unsigned and the weight signed, so the kernel zero points use
  // the whole INT8 range and the input ones the whole UINT8 range. Both ends of each range appear
  // in the arrays, which also makes this the widest set of values the range check lets through.
  add_int8_asym_quant_conv_layer(handle_, s.x4.data(), 4, "x", s.y4.data(), 4, "y", "",
                                 kWeight.data(), nullptr, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1, false,
                                 kzp, true, izp, true, false, true, false);
  // The kernel zero points are per input channel, the engine's per output
  // channel: 1 - kzp[c] = {129, 3, -2, -126} fits INT8 only less 2, which
  // becomes every output channel's zero point.
  EXPECT_EQ(data_of<int8_t>(tensor("y$qycompiler_conv_kzp")), (std::vector<int8_t>{-2, -2, -2, -2}));
  std::vector<int8_t> weights;
  // The stored weights are (1 - kzp[c]) - 2, repeated for each of the four output channels.
  // Subtracting the stored zero point -2 gives the old difference back: 127 + 2 = 129 and -128 + 2
  // = -126. The differences span 129 + 126 = 255 codes, which fills INT8 exactly, so -2 is the one
  // zero point that works; one code more would need the two-layer form tested next.
  for (int o = 0; o < 4; ++o) weights.insert(weights.end(), {127, 1, -4, -128});
  EXPECT_EQ(data_of<int8_t>(tensor("y$qycompiler_conv_weight")), weights);
  // Each channel's pad value stands twice in the bytes, first as the pad and then as the insert
  // value, so channel 2 reads 200, 200. A tensor with one byte per channel would make the second
  // channel take its pad from the third channel's slot.
  EXPECT_EQ(data_of<uint8_t>(tensor("y$qycompiler_conv_ipad")),
            (std::vector<uint8_t>{0, 0, 5, 5, 200, 200, 255, 255}));
}

// Weights less their per-input-channel zero points that span more than 255
// codes run as two layers of I32 sums added: a layer that shifts its sums
// or gives a narrower result has no such form and stops naming itself.
TEST_F(QuantAsymBuilders, WideZeroPointSpansSplitOnlyIntoI32Sums) {
  // Only output channel 0 is too wide. Channel 1 has two weights of 0, which give 0 + 128 = 128
  // and 0 - 127 = -127, a span of exactly 255 that still fits. One channel past the limit is
  // enough to send the whole layer to the two-layer form, here or with a refusal.
  const int xs[4] = {1, 2, 4, 4}, ys[4] = {1, 2, 4, 4};
  // 1x1: output channel 0 holds 127 - -128 = 255 and -128 - 127 = -255.
  const int8_t w[4] = {127, -128, 0, 0}, kzp[2] = {-128, 127};
  // Builds the same 1x1 layer with the two properties under test open: the type of its result and
  // the right shift of its sums. It passes the count 2 with the kernel zero points, one per input
  // channel, and a count of 0 for the pad values.
  const auto conv = [&](void* h, DATA_TYPE_T out, int rshift) {
    add_quant_conv_layer(h, "x", xs, 4, DTYPE_UINT8, w, DTYPE_INT8, nullptr, DTYPE_INT32, "y", ys,
                         4, out, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1, false, 0.0f, rshift, kzp, 2,
                         nullptr, 0);
  };
  const std::string line =
      "ASSERT info: quantized convolution 'y': weights less their per-input-channel zero points "
      "span more than 255 codes in an output channel; the QY7104X computes such a layer as two "
      "layers of exact I32 sums added, and this one gives ";
  // The texts are kept in named strings because the cases hold only the pointers from c_str(); a
  // temporary would be gone before the check reads it. The second text ends with a line break so
  // that the type has to be the last word of the message.
  const std::string shifted = line + "I32 after a ReLU or a right shift", narrow = line + "I16\n";
  check_fatal_cases({{"shifted", [&](void* h) { conv(h, DTYPE_INT32, 3); }, shifted.c_str()},
                     {"into INT16", [&](void* h) { conv(h, DTYPE_INT16, 0); }, narrow.c_str()}});
  // The accepted form on the fixture's own handle, after the two that stop. The name "y" now
  // belongs to the addition of the two partial layers, so its producer is a binary elementwise
  // layer and no longer a convolution. Code that looks up the convolution through the output name
  // has to expect this.
  conv(handle_, DTYPE_INT32, 0);
  EXPECT_EQ(producer("y")->get_type(), QYNET_ELTWISE_BINARY);
}

// The average is built as a chain: a reduction multiplies the entries of "hw" into a divisor, and
// a quantised divide takes "x" by it. The test walks the chain backwards from "y", since the
// divisor's name is derived from the output's.
TEST_F(QuantAsymBuilders, SpatialAverageChain) {
  Shapes s;
  // The divide mode picks the result type together with the last argument of the call, which is
  // set for mode 1 only: mode 0 gives a float, mode 1 with the flag INT32 and mode 2 without it
  // UINT32. The graph is reopened for each row because the tensor names repeat.
  const std::pair<int, DATA_TYPE_T> cases[] = {
      {0, DTYPE_FP32}, {1, DTYPE_INT32}, {2, DTYPE_UINT32}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    open("QY7104X");
    add_int32_hw_avg_layer(handle_, s.x4.data(), 4, "x", s.hw.data(), 1, "hw", s.y4.data(), 4, "y",
                           "ignored", c.first, c.first == 1);
    GraphNode* div = producer("y");
    ASSERT_NE(div, nullptr);
    EXPECT_EQ(div->get_type(), QYNET_QUANT_DIV);
    EXPECT_EQ(qytest::names_of(div->get_input_tensors()),
              (std::vector<std::string>{"x", "y$hw_avg_divisor"}));
    EXPECT_EQ(div->get_param().layer_param_u.quant_div_param.quant_mode, c.first);
    EXPECT_EQ(div->get_param().layer_param_u.quant_div_param.out_dtype, c.second);
    GraphNode* mul = producer("y$hw_avg_divisor");
    ASSERT_NE(mul, nullptr);
    EXPECT_EQ(mul->get_type(), QYNET_SHAPE_REDUCE);
    EXPECT_EQ(qytest::names_of(mul->get_input_tensors()), (std::vector<std::string>{"hw"}));
    EXPECT_EQ(mul->get_param().layer_param_u.shape_reduce_param.scale, 1.0f);
    EXPECT_EQ(dtype("x"), DTYPE_INT32);
    EXPECT_EQ(dtype("hw"), DTYPE_INT32);
    EXPECT_EQ(dtype("y$hw_avg_divisor"), DTYPE_INT32);
    // The divisor is a scalar, zero dims, so that it divides every element of a four-dim "x"
    // without a matching shape. Its scale of 1 means the plain product of height and width; the
    // row with value 3 in the record table covers the other case.
    EXPECT_EQ(tensor("y$hw_avg_divisor")->get_param().dims, 0);
    EXPECT_EQ(dtype("y"), c.second);
  }
}

// ---- output types and zero-point counts against the sign rules

// The rules as stated, in Python: each line is one call's flags and what
// it must produce.
const char* const kSignRules = R"PY(
import itertools, sys, os
out = open(os.path.join(sys.argv[1], 'cases.txt'), 'w')
def t32(signed): return 'INT32' if signed else 'UINT32'
# conv: in [1,4,4,4] -> out [1,4,4,4]; zero points and pads are both
# constants or both per channel (one pair per channel)
for i_s, w_s, b_s, has_b, kpc, ipc, k0 in itertools.product([0,1],[0,1],[0,1],[0,1],[0,1],[0,1],[0,3]):
    signed = i_s or w_s or (has_b and b_s) or kpc or k0 != 0
    n = 4 if kpc or ipc else 1
    out.write('conv %d %d %d %d %d %d %d %s %d %d\n' % (i_s, w_s, b_s, has_b, kpc, ipc, k0,
              t32(signed), n, n))
# fc: in [2,4] -> out [2,4]; has_bias does not enter
for i_s, w_s, b_s, has_b, kpc, k0 in itertools.product([0,1],[0,1],[0,1],[0,1],[0,1],[0,3]):
    signed = i_s or w_s or b_s or kpc or (k0 & 0xff) != 0
    out.write('fc %d %d %d %d %d 0 %d %s %d 1\n' % (i_s, w_s, b_s, has_b, kpc, k0, t32(signed),
              4 if kpc else 1))
# batch matmul: left [2,3,4], right [2,4,5]
for l_s, r_s, b_s, has_b, pc, lz, rz in itertools.product([0,1],[0,1],[0,1],[0,1],[0,1],[0,2],[0,2]):
    signed = l_s or r_s or (has_b and b_s) or pc or (lz & 0xff) != 0 or (rz & 0xff) != 0
    out.write('bmm %d %d %d %d %d %d %d %s %d %d\n' % (l_s, r_s, b_s, has_b, pc, lz, rz, t32(signed),
              4 if pc else 1, 5 if pc else 1))
)PY";

// Compares the builders with rules written a second time in another language, so that a mistake
// has to be made twice to pass. One line of the text file is one call. The three kinds share the
// same columns but give them different meanings, and all calls go into the one graph the fixture
// opened.
TEST_F(QuantAsymBuilders, OutputTypesAndZeroPointCountsFollowTheSignRules) {
  QY_REQUIRE_NUMPY();
  const std::string dir = qytest::cached_python_dir(kSignRules);
  // An empty path means the Python run gave no directory. A directory without the text file is not
  // caught here: the loop below would simply see no lines, and the count at the end of the test
  // would fail with 0 instead of 320.
  ASSERT_FALSE(dir.empty());
  std::ifstream f(dir + "/cases.txt");
  const std::map<std::string, DATA_TYPE_T> types = {{"INT32", DTYPE_INT32},
                                                    {"UINT32", DTYPE_UINT32}};
  Shapes s;
  std::string line;
  int n = 0;
  while (std::getline(f, line)) {
    std::istringstream in(line);
    std::string kind, type;
    // a, b and c are the sign flags of the first operand, the second operand and the bias. z0 and
    // z1 depend on the kind: for a convolution z0 is a per-channel flag and z1 a zero point, for a
    // fully connected layer z0 is a filler 0, and for a batch matmul they are the first left and
    // right zero points.
    int a, b, c, has_b, pc, z0, z1, count0, count1;
    in >> kind >> a >> b >> c >> has_b >> pc >> z0 >> z1 >> type >> count0 >> count1;
    SCOPED_TRACE(line);
    // The output gets a new name for each line, y0, y1 and so on, because the layers stay in one
    // graph and the names of their constant tensors are built from the output's name. With a
    // repeated name count() could read the zero points of an earlier line.
    const std::string y = "y" + std::to_string(n++);
    if (kind == "conv") {
      // z0: the input zero points' per-channel flag, z1 the first kernel zero point.
      const int kzp[4] = {z1, 1, 2, 3}, izp[4] = {5, 6, 7, 8};
      // The zero points lie between 0 and 8, inside the range of both 8-bit types, so each
      // combination of sign flags passes the range check. One per-channel flag is enough to give
      // both sets a tensor: the Python rule expects 4 and 4 when either flag is set, with the
      // constant one repeated over the channels.
      add_int8_asym_quant_conv_layer(handle_, s.x4.data(), 4, "x", s.y4.data(), 4, y.c_str(), "",
                                     kWeight.data(), kBias, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1, has_b,
                                     kzp, pc, izp, z0, a, b, c);
      const conv_layer_param& r = producer(y)->get_param().layer_param_u.conv_param;
      EXPECT_EQ(r.kzp_is_const ? 1 : count(y + "$qycompiler_conv_kzp"), count0);
      // A constant counts as one, so the comparison also covers the choice between the record
      // field and a tensor. The pad tensor has one 16-bit element per channel and therefore counts
      // 4, the same as the kernel zero points; stored as separate bytes it would count 8 and fail.
      EXPECT_EQ(r.ipad_is_const ? 1 : count(y + "$qycompiler_conv_ipad"), count1);
    } else if (kind == "fc") {
      const int kzp[4] = {z1, 1, 2, 3};
      add_int8_asym_quant_fc_layer(handle_, s.fc_in.data(), 2, "x", s.fc_out.data(), 2, y.c_str(),
                                   "", kWeight.data(), kBias, has_b, kzp, pc, a, b, c, false);
      const fc_layer_param& r = producer(y)->get_param().layer_param_u.fc_param;
      EXPECT_EQ(r.kzp_is_const ? 1 : count(y + "$qycompiler_fc_kzp"), count0);
    } else {
      // The sets are as long as the last dim of their operand, 4 on the left and 5 on the right,
      // and one flag switches both. The operands are not constant here, as their data pointers are
      // null, and their zero-point tensors carry the operand's name followed by "@zp", not the
      // output's name.
      const int lzp[4] = {z0, 1, 2, 3}, rzp[5] = {z1, 1, 2, 3, 4};
      const std::string l = "l" + y, r = "r" + y;
      add_int8_asym_quant_batch_matmul_layer(handle_, s.l.data(), 3, l.c_str(), nullptr, s.r.data(),
                                             3, r.c_str(), nullptr, has_b ? kBias : nullptr,
                                             s.bmm_out.data(), 3, y.c_str(), lzp, rzp, pc, false,
                                             false, a, b, c);
      const batch_matmul_layer_param& p = producer(y)->get_param().layer_param_u.batch_matmul_param;
      EXPECT_EQ(p.L_zp_is_const ? 1 : count(l + "@zp"), count0);
      EXPECT_EQ(p.R_zp_is_const ? 1 : count(r + "@zp"), count1);
    }
    EXPECT_EQ(dtype(y), types.at(type));
  }
  // The number of flag combinations: two to the 7th for the convolution, two to the 6th for the
  // fully connected layer and two to the 7th for the batch matmul. It catches a file that is
  // missing or cut short, which the loop alone would accept. Adding a flag to one of the Python
  // products changes the factor here.
  EXPECT_EQ(n, 128 + 64 + 128);
}

// ---- fatal checks

// The record forms of the convolution and fully connected layers keep what
// the caller gives (types, the relu flag and bound, the zero points) where
// the sign-flag forms derive them; a null handle is refused.
TEST_F(QuantAsymBuilders, RecordFormsKeepTheCallersFields) {
  const int xs[4] = {1, 4, 4, 4}, ys[4] = {1, 4, 4, 4};
  const int8_t kzp = 2, izp = 3;
  // The record form takes a bound of 0 with the relu flag clear, and the loop below expects that 0
  // and not the -1 which the sign-flag form writes. The zero points come as pointers with counts,
  // here one each.
  add_quant_conv_layer(handle_, "x", xs, 4, DTYPE_INT8, kWeight.data(), DTYPE_INT8, kBias,
                       DTYPE_INT32, "c", ys, 4, DTYPE_INT32, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, false,
                       0.0f, 0, &kzp, 1, &izp, 1);
  const int32_t fc_zp = 0;
  // Takes the output of the convolution before it, whose [1,4,4,4] is flattened into 4 * 4 * 4 =
  // 64 input features for 4 outputs. Its input stays INT32, although the weight is 8-bit and has a
  // zero point, because the caller's type is kept.
  add_quant_fc_layer(handle_, "c", ys, 4, DTYPE_INT32, kWeight.data(), DTYPE_INT8, true, kBias,
                     DTYPE_INT32, "f", DTYPE_INT32, 64, 4, true, 6.0f, 0, &fc_zp, 1);
  struct Case {
    const char* out;
    layer_type type;
    DATA_TYPE_T in;
    int if_relu;
    float bound;
  };
  for (const Case& c : {Case{"c", QYNET_CONV, DTYPE_INT8, 0, 0.0f},
                        Case{"f", QYNET_FC, DTYPE_INT32, 1, 6.0f}}) {
    GraphNode* layer = producer(c.out);
    ASSERT_NE(layer, nullptr) << c.out;
    EXPECT_EQ(layer->get_type(), c.type) << c.out;
    EXPECT_EQ(layer->get_param().if_relu, c.if_relu) << c.out;
    EXPECT_EQ(layer->get_param().relu_upper_limit, c.bound) << c.out;
    EXPECT_EQ(layer->get_input_tensors()[0]->get_param().data_type, c.in) << c.out;
    EXPECT_EQ(dtype(c.out), DTYPE_INT32) << c.out;
  }
  const conv_layer_param& conv = producer("c")->get_param().layer_param_u.conv_param;
  EXPECT_EQ(std::vector<int>({conv.kh, conv.kw, conv.groups, conv.have_bias}),
            (std::vector<int>{3, 3, 1, 1}));

  // The lambdas ignore the handle the checker gives them and pass null themselves. The remaining
  // arguments are the valid ones from above, with new output names, so the null handle is the only
  // thing that can stop the call.
  check_fatal_cases(
      {{"conv on a null handle",
        [&](void*) {
          add_quant_conv_layer(nullptr, "x", xs, 4, DTYPE_INT8, kWeight.data(), DTYPE_INT8, kBias,
                               DTYPE_INT32, "c2", ys, 4, DTYPE_INT32, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1,
                               1, false, 0.0f, 0, &kzp, 1, &izp, 1);
        },
        "add_quant_conv_layer: the compiler handle is null"},
       {"fc on a null handle",
        [&](void*) {
          add_quant_fc_layer(nullptr, "c", ys, 4, DTYPE_INT32, kWeight.data(), DTYPE_INT8, true,
                             kBias, DTYPE_INT32, "f2", DTYPE_INT32, 64, 4, false, 0.0f, 0, &fc_zp,
                             1);
        },
        "add_quant_fc_layer: the compiler handle is null"}});
}

// Each row breaks a single rule and keeps the rest of the call valid, so the expected text belongs
// to that rule. The texts are matched as patterns: brackets are escaped, and the ones with a line
// break in them expect the failed condition on one line and the explanation on the next.
TEST_F(QuantAsymBuilders, FatalChecks) {
  Shapes s;
  std::vector<int> one{4}, three{1, 4, 4}, two{2, 2};
  const int zero = 0, minus1 = -1, i128 = 128, i300 = 300;
  // The third entry is the one outside 0..255, between valid neighbours. The message has to name
  // index 2, which shows that the check walks the whole set and does not stop at the first entry.
  const int izp_pc[4] = {0, 1, 256, 2};
  check_fatal_cases({
      {"fc input of one dim",
       [&](void* h) {
         add_int8_asym_quant_fc_layer(h, one.data(), 1, "x", s.fc_out.data(), 2, "y", "",
                                      kWeight.data(), nullptr, false, &zero, false, false, false,
                                      false, false);
       },
       "input_dim >= 2.*\n.*ASSERT info: input_dim=1\n"},
      {"fc output of one dim",
       [&](void* h) {
         add_int8_asym_quant_fc_layer(h, s.fc_in.data(), 2, "x", one.data(), 1, "y", "",
                                      kWeight.data(), nullptr, false, &zero, false, false, false,
                                      false, false);
       },
       "output_dim >= 2.*\n.*ASSERT info: output_dim=1\n"},
      {"hw product over a two-dim tensor",
       [&](void* h) { add_int32_hw_mul_layer(h, two.data(), 2, "hw", nullptr, 0, "y", "", 1); },
       "input_dim == 1.*\n.*ASSERT info: tensor 'hw' must be 1 dim\n"},
      {"hw average over a two-dim hw tensor",
       [&](void* h) {
         add_int32_hw_avg_layer(h, s.x4.data(), 4, "x", two.data(), 2, "hw", s.y4.data(), 4, "y",
                                "", 1, true);
       },
       "input_dim == 1.*\n.*ASSERT info: tensor 'hw' must be 1 dim\n"},
      {"uint8 kernel zero point -1",
       [&](void* h) {
         add_int8_asym_quant_conv_layer(h, s.x4.data(), 4, "x", s.y4.data(), 4, "y", "",
                                        kWeight.data(), nullptr, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1,
                                        false, &minus1, false, &zero, false, false, false, false);
       },
       "ASSERT info: add_int8_asym_quant_conv_layer: layer 'y': kernel zero point \\[0\\] = -1 "
       "is outside 0..255 of its UINT8 operand"},
      {"int8 input zero point 128",
       [&](void* h) {
         // The same 128 that a UINT8 input accepts in the record table is refused here because the
         // input's sign flag is set. The limits follow the type of the operand and are not one
         // fixed range for all zero points.
         add_int8_asym_quant_conv3d_layer(h, s.x5.data(), 5, "x", s.y5.data(), 5, "y", "",
                                          kWeight.data(), nullptr, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1,
                                          1, 1, 1, 1, 1, false, &zero, false, &i128, false, true,
                                          false, false);
       },
       "input zero point \\[0\\] = 128 is outside -128..127 of its INT8 operand"},
      {"a per-channel input zero point of 256",
       [&](void* h) {
         add_int8_asym_quant_deconv_layer(h, s.x4.data(), 4, "x", s.y4.data(), 4, "y",
                                          kWeight.data(), nullptr, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1,
                                          &zero, false, izp_pc, true, DTYPE_UINT8, DTYPE_INT8,
                                          DTYPE_INT32, DTYPE_INT32);
       },
       "input zero point \\[2\\] = 256 is outside 0..255"},
      {"fc kernel zero point 300",
       [&](void* h) {
         add_int8_asym_quant_fc_layer(h, s.fc_in.data(), 2, "x", s.fc_out.data(), 2, "y", "",
                                      kWeight.data(), nullptr, false, &i300, false, false, false,
                                      false, false);
       },
       "kernel zero point \\[0\\] = 300 is outside 0..255"},
      {"batch matmul right zero point 128 of a signed operand",
       [&](void* h) {
         // The left zero point is 0 and valid, so the message has to speak of the right one. Its
         // limits come from the right operand's own sign flag, although the left operand of the
         // same call is unsigned.
         add_int8_asym_quant_batch_matmul_layer(h, s.l.data(), 3, "a", nullptr, s.r.data(), 3, "b",
                                                nullptr, nullptr, s.bmm_out.data(), 3, "y", &zero,
                                                &i128, false, false, false, false, true, false);
       },
       "right zero point \\[0\\] = 128 is outside -128..127"},
      {"null kernel zero points",
       [&](void* h) {
         add_int8_asym_quant_conv_layer(h, s.x4.data(), 4, "x", s.y4.data(), 4, "y", "",
                                        kWeight.data(), nullptr, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1,
                                        false, nullptr, false, &zero, false, false, false, false);
       },
       "ASSERT info: add_int8_asym_quant_conv_layer: layer 'y': the kernel zero points are null"},
      {"average pool over a three-dim input",
       [&](void* h) {
         add_int8_quant_avg_pool_layer(h, three.data(), 3, "x", three.data(), 3, "y", 1, 1, 0, 0, 0,
                                       0, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, DTYPE_INT8, DTYPE_INT8);
       },
       "ASSERT info: add_int8_quant_avg_pool_layer: layer 'y': the input 'x' has 3 dims, at "
       "least 4 expected"},
      {"softmax without its exp table",
       [&](void* h) {
         add_int8_hybrid_quant_softmax(h, s.x4.data(), 4, "x", s.y4.data(), 4, 1.0f, "y", nullptr,
                                       1, 0, true);
       },
       "ASSERT info: add_int8_hybrid_quant_softmax: layer 'y': the exp table is null"},
      // The divide rounds by modes 1 and 2 only: a mode 3 had no rounding on the chip.
      {"spatial average of quantised divide mode 3",
       [&](void* h) {
         add_int32_hw_avg_layer(h, s.x4.data(), 4, "x", s.hw.data(), 1, "hw", s.y4.data(), 4, "y",
                                "ignored", 3, true);
       },
       "ASSERT info: y: a quantised divide of mode 3 into type [0-9]+ has no kernel: the divide "
       "gives FP32 \\(mode 0\\) or INT32 or UINT32 \\(modes 1 and 2\\)"},
  });
}

// ---- on the C model

// Small nets of these builders compiled for the QY7104X with the result
// check at margin 0, against numpy models. Values are fixed functions of the
// index, written once by one Python run.
const char kCModelOracle[] = R"PY(
import numpy as np, sys, os
os.chdir(sys.argv[1])
# A 3x3 convolution over [1,8,16,16] UINT8 (pad value 128, padding 1) to 16
# channels of INT8 weights (zero point 3) with an INT32 bias: int64 sums. The
# layer pads with the input zero point and subtracts only the kernel's; the
# input's is left to the caller's compensation.
x = ((np.arange(8 * 16 * 16, dtype=np.int64) * 37 + 11) % 256).reshape(1, 8, 16, 16)
w = ((np.arange(16 * 8 * 9, dtype=np.int64) * 13 + 5) % 256 - 128).reshape(16, 8, 3, 3)
b = (np.arange(16, dtype=np.int64) * 1001 - 7000)
xp = np.pad(x, ((0, 0), (0, 0), (1, 1), (1, 1)), constant_values=128)
acc = np.zeros((1, 16, 16, 16), np.int64)
for i in range(3):
    for j in range(3):
        acc += np.einsum('nchw,oc->nohw', xp[:, :, i:i + 16, j:j + 16], w[:, :, i, j] - 3)
acc += b.reshape(1, 16, 1, 1)
x.astype(np.uint8).tofile('x.bin')
w.astype(np.int8).tofile('w.bin')
b.astype(np.int32).tofile('b.bin')
acc.astype(np.int32).tofile('y.bin')
# The sums requantised in integer mode 2 to INT16: times 32 in 64 bits,
# right shift by 11 rounding half away from zero or towards minus infinity,
# plus -5, saturated.
v = acc * 32
away = np.sign(v) * ((np.abs(v) + 1024) >> 11)
down = v >> 11
assert (away != down).mean() > 0.3
for name, t in (('q_away', away), ('q_down', down)):
    np.clip(np.clip(t, -2**31, 2**31 - 1) - 5, -32768, 32767).astype(np.int16).tofile(name + '.bin')
# 3x3 convolutions (padding 1) over [1,C,8,8] UINT8 with per-channel or
# constant kernel zero points (one per input channel, or per output channel
# for the depthwise form below) and pad values (one per input channel); a
# missing kernel zero point is 0.
def conv(x, w, kzp, izp, kzp_per_output=False):
    n, c, h, wd = x.shape
    o = w.shape[0]
    izp = np.broadcast_to(np.asarray(izp, np.int64), (c,))
    xp = np.empty((n, c, h + 2, wd + 2), np.int64)
    xp[...] = izp.reshape(1, c, 1, 1)
    xp[:, :, 1:-1, 1:-1] = x
    if kzp_per_output:
        wk = w - np.broadcast_to(np.asarray(kzp, np.int64), (o,)).reshape(o, 1, 1, 1)
    else:
        wk = w - np.broadcast_to(np.asarray(kzp, np.int64), (c,)).reshape(1, c, 1, 1)
    acc = np.zeros((n, o, h, wd), np.int64)
    for i in range(3):
        for j in range(3):
            acc += np.einsum('nchw,oc->nohw', xp[:, :, i:i + h, j:j + wd], wk[:, :, i, j])
    assert np.abs(acc).max() < 2**31
    return acc.astype(np.int32)
px = ((np.arange(32 * 64, dtype=np.int64) * 53 + 7) % 256).reshape(1, 32, 8, 8)
pw = ((np.arange(32 * 32 * 9, dtype=np.int64) * 29 + 3) % 256 - 128).reshape(32, 32, 3, 3)
pkzp = (np.arange(32, dtype=np.int64) * 41) % 256 - 128
pizp = (np.arange(32, dtype=np.int64) * 83 + 1) % 256
px.astype(np.uint8).tofile('px.bin')
pw.astype(np.int8).tofile('pw.bin')
pkzp.astype(np.int32).tofile('pkzp.bin')
pizp.astype(np.int32).tofile('pizp.bin')
# Per-input-channel kernel zero points go into each output channel's
# weights: weights in -100..100 and zero points in -20..20 keep w - kzp
# within the 255 codes of one output channel's INT8 weights.
pwn = (pw + 128) * 200 // 255 - 100
pkzpn = pkzp % 41 - 20
pwn.astype(np.int8).tofile('pwn.bin')
pkzpn.astype(np.int32).tofile('pkzpn.bin')
conv(px, pwn, pkzpn, pizp).tofile('pc_both.bin')
conv(px, pw, 3, pizp).tofile('pc_pad.bin')
conv(px, pwn, pkzpn, 128).tofile('pc_kzp.bin')
conv(px, pw, 0, 77).tofile('no_kzp.bin')
conv(px[:, :8], pw[:16, :8], 3, pizp[:8]).tofile('pc_pad_8ic.bin')
# Depthwise (32 groups): as a full convolution whose weights off the
# diagonal equal the zero point, so that they add nothing.
eye = np.eye(32, dtype=bool)[:, :, None, None]
conv(px, np.where(eye, pw[:, :1], pkzp.reshape(32, 1, 1, 1)), pkzp, pizp,
     kzp_per_output=True).tofile('pc_dw.bin')
# The same for a 3x3x3 3-D convolution (padding 1) over [1,8,4,6,6],
# constant zero point and pad.
def conv3d(x, w, kzp, izp):
    n, c, d, h, wd = x.shape
    o = w.shape[0]
    xp = np.empty((n, c, d + 2, h + 2, wd + 2), np.int64)
    xp[...] = np.asarray(izp, np.int64).reshape(1, c, 1, 1, 1)
    xp[:, :, 1:-1, 1:-1, 1:-1] = x
    wk = w - np.asarray(kzp, np.int64).reshape(o, 1, 1, 1, 1)
    acc = np.zeros((n, o, d, h, wd), np.int64)
    for t in range(3):
        for i in range(3):
            for j in range(3):
                acc += np.einsum('ncdhw,oc->nodhw', xp[:, :, t:t + d, i:i + h, j:j + wd], wk[:, :, t, i, j])
    return acc.astype(np.int32)
qx = ((np.arange(8 * 4 * 36, dtype=np.int64) * 61 + 5) % 256).reshape(1, 8, 4, 6, 6)
qw = ((np.arange(8 * 8 * 27, dtype=np.int64) * 17 + 9) % 256 - 128).reshape(8, 8, 3, 3, 3)
qx.astype(np.uint8).tofile('qx.bin')
qw.astype(np.int8).tofile('qw.bin')
conv3d(qx, qw, [3] * 8, [128] * 8).tofile('c3d.bin')
# Per-channel 3-D forms, 3x3x3 with padding 1: kernel zero points and pad
# values one per input channel, sums of (w - kzp[c]) * x over the input
# padded with izp[c], in int64. Weights and zero points keep each output
# channel's w - kzp within 255 codes; 'wide' passes that.
def conv3d_pc(x, w, kzp, izp, groups):
    n, c, d, h, wd = x.shape
    o = w.shape[0]
    icg, ocg = c // groups, o // groups
    xp = np.empty((n, c, d + 2, h + 2, wd + 2), np.int64)
    xp[...] = izp.reshape(1, c, 1, 1, 1)
    xp[:, :, 1:-1, 1:-1, 1:-1] = x
    acc = np.zeros((n, o, d, h, wd), np.int64)
    for g in range(groups):
        wk = w[g * ocg:(g + 1) * ocg] - kzp[g * icg:(g + 1) * icg].reshape(1, icg, 1, 1, 1)
        for t in range(3):
            for i in range(3):
                for j in range(3):
                    acc[:, g * ocg:(g + 1) * ocg] += np.einsum(
                        'ncdhw,oc->nodhw',
                        xp[:, g * icg:(g + 1) * icg, t:t + d, i:i + h, j:j + wd], wk[:, :, t, i, j])
    assert np.abs(acc).max() < 2**31
    return acc.astype(np.int32)
r3 = np.random.default_rng(31104)
def codes(lo, hi, shape, unsigned):
    base = 0 if unsigned else -128
    return r3.integers(base + lo, base + hi + 1, shape)
for tag, n, c, o, g, d, h, wd, xu, wu, kzp_pc, izp_pc, wide in (
        ('c1', 1, 1, 1, 1, 3, 5, 5, 1, 0, 1, 1, 0),
        ('c3_b2', 2, 3, 5, 1, 3, 4, 6, 0, 0, 1, 1, 0),
        ('c7_u8', 1, 7, 7, 1, 2, 5, 4, 1, 1, 1, 1, 0),
        ('c17_kzp', 1, 17, 3, 1, 3, 4, 4, 0, 1, 1, 0, 0),
        ('c31_izp', 1, 31, 2, 1, 2, 3, 5, 1, 0, 0, 1, 0),
        ('c65', 1, 65, 2, 1, 2, 4, 4, 1, 0, 1, 1, 0),
        ('c16_g2', 1, 16, 6, 2, 3, 4, 4, 1, 0, 1, 1, 0),
        ('wide', 1, 3, 2, 1, 2, 4, 4, 1, 0, 1, 1, 1)):
    x = codes(0, 255, (n, c, d, h, wd), xu)
    w = codes(0, 255, (o, c // g, 3, 3, 3), wu) if wide else codes(28, 228, (o, c // g, 3, 3, 3), wu)
    kzp = codes(0, 255, (c,), wu) if wide else codes(108, 148, (c,), wu)
    if wide:
        # Output channel 0 holds 255 - 0 and 0 - 255 (as codes of the type).
        base = 0 if wu else -128
        kzp[0], kzp[1] = base, base + 255
        w[0, 0, 0, 0, 0], w[0, 1, 0, 0, 0] = base + 255, base
    if not kzp_pc:
        kzp = np.full((c,), kzp[0])
    izp = codes(0, 255, (c,), xu) if izp_pc else np.full((c,), codes(0, 255, (1,), xu)[0])
    x.astype(np.uint8 if xu else np.int8).tofile('p3_%s_x.bin' % tag)
    w.astype(np.uint8 if wu else np.int8).tofile('p3_%s_w.bin' % tag)
    kzp.astype(np.int32).tofile('p3_%s_kzp.bin' % tag)
    izp.astype(np.int32).tofile('p3_%s_izp.bin' % tag)
    conv3d_pc(x, w, kzp, izp, g).tofile('p3_%s_y.bin' % tag)
# Kernel zero points one per input channel where the output has another
# channel count: kxk convolutions (padding k // 2), 3x3 and 3x3x3 transposed
# convolutions (stride 2, padding 1) whose stride-1 form pads and inserts
# izp[c]; sums of (w - kzp[c]) * x in int64, over groups.
def conv_pu(x, w, kzp, izp, groups):
    n, c, h, wd = x.shape
    o, k = w.shape[0], w.shape[2]
    icg, ocg = c // groups, o // groups
    p = k // 2
    xp = np.empty((n, c, h + 2 * p, wd + 2 * p), np.int64)
    xp[...] = izp.reshape(1, c, 1, 1)
    xp[:, :, p:p + h, p:p + wd] = x
    acc = np.zeros((n, o, h, wd), np.int64)
    for g in range(groups):
        wk = w[g * ocg:(g + 1) * ocg] - kzp[g * icg:(g + 1) * icg].reshape(1, icg, 1, 1)
        for i in range(k):
            for j in range(k):
                acc[:, g * ocg:(g + 1) * ocg] += np.einsum(
                    'nchw,oc->nohw', xp[:, g * icg:(g + 1) * icg, i:i + h, j:j + wd], wk[:, :, i, j])
    assert np.abs(acc).max() < 2**31
    return acc.astype(np.int32)
def deconv_pu(x, w, kzp, izp, groups):
    sp = x.shape[2:]
    k = w.shape[2:]
    c, ocg = w.shape[0], w.shape[1]
    icg = c // groups
    core = [(e - 1) * 2 + 1 for e in sp]
    lead = [kk - 2 for kk in k]
    full = [2 * l + e for l, e in zip(lead, core)]
    xp = np.empty(x.shape[:2] + tuple(full), np.int64)
    xp[...] = izp.reshape((1, c) + (1,) * len(sp))
    xp[(slice(None), slice(None)) + tuple(slice(l, l + e, 2) for l, e in zip(lead, core))] = x
    out = [f - kk + 1 for f, kk in zip(full, k)]
    flip = (slice(None), slice(None)) + (slice(None, None, -1),) * len(k)
    wr = (w - kzp.reshape((c, 1) + (1,) * len(k)))[flip]
    acc = np.zeros((x.shape[0], ocg * groups) + tuple(out), np.int64)
    for tap in np.ndindex(*k):
        win = xp[(slice(None), slice(None)) + tuple(slice(t, t + e) for t, e in zip(tap, out))]
        for g in range(groups):
            acc[:, g * ocg:(g + 1) * ocg] += np.einsum(
                'nc...,co->no...', win[:, g * icg:(g + 1) * icg],
                wr[(slice(g * icg, (g + 1) * icg), slice(None)) + tap])
    assert np.abs(acc).max() < 2**31
    return acc.astype(np.int32)
def pu_case(kind, tag, n, c, o, g, xu, wu, izp_pc, kk=3, edge=None):
    sp = (2, 3, 4) if kind == 'deconv3d' else (5, 4)
    k = (kk,) * len(sp)
    x = codes(0, 255, (n, c) + sp, xu)
    wshape = (c, o // g) + k if kind != 'conv' else (o, c // g) + k
    w = codes(0, 255, wshape, wu) if edge else codes(28, 228, wshape, wu)
    kzp = codes(0, 255, (c,), wu) if edge else codes(108, 148, (c,), wu)
    izp = codes(0, 255, (c,), xu) if izp_pc else np.full((c,), codes(0, 255, (1,), xu)[0])
    # Weights less their zero points past 255 codes in output channel 0:
    # 'extreme' holds 255 and -255, 'past' 128 and -128 with all others
    # within -128..128; 'full' draws weights and zero points of the whole
    # type.
    base = 0 if wu else -128
    a = (0, 0) + (0,) * len(k)
    b = ((0, 1) if kind == 'conv' else (1, 0)) + (0,) * len(k)
    if edge == 'extreme':
        kzp[0], kzp[1] = base, base + 255
        w[a], w[b] = base + 255, base
    elif edge == 'past':
        kzp[:] = base + 128
        kzp[0] = base + 127
        w[a], w[b] = base + 255, base
    p = 'pu_%s_%s_' % (kind, tag)
    x.astype(np.uint8 if xu else np.int8).tofile(p + 'x.bin')
    w.astype(np.uint8 if wu else np.int8).tofile(p + 'w.bin')
    kzp.astype(np.int32).tofile(p + 'kzp.bin')
    izp.astype(np.int32).tofile(p + 'izp.bin')
    y = conv_pu(x, w, kzp, izp, g) if kind == 'conv' else deconv_pu(x, w, kzp, izp, g)
    if edge:
        if g == 1:
            wk = w - kzp.reshape(((1, c) if kind == 'conv' else (c, 1)) + (1,) * len(k))
            assert (wk.max() - wk.min()) > 255
        # A bias, which only one of the layers may add.
        bias = r3.integers(-5000, 5001, (y.shape[1],))
        y = (y.astype(np.int64) + bias.reshape((1, -1) + (1,) * len(sp))).astype(np.int32)
        bias.astype(np.int32).tofile(p + 'b.bin')
    # The sums requantised to INT16 (times 1, no shift): a consumer the
    # planner may group with the layer.
    np.clip(y, -32768, 32767).astype(np.int16).tofile(p + 'q.bin')
    y.tofile(p + 'y.bin')
    np.array(y.shape, np.int32).tofile(p + 'shape.bin')
for row in (
        ('conv', 'c1_o3', 1, 1, 3, 1, 1, 0, 1),
        ('conv', 'c3_o7_b2', 2, 3, 7, 1, 0, 0, 1),
        ('conv', 'c7_o2', 1, 7, 2, 1, 1, 1, 0),
        ('conv', 'c17_o5', 1, 17, 5, 1, 0, 1, 1),
        ('conv', 'c31_o4', 1, 31, 4, 1, 1, 0, 1),
        ('conv', 'c3_o6_g3', 2, 3, 6, 3, 1, 0, 1),
        ('conv', 'c6_o4_g2', 1, 6, 4, 2, 0, 1, 0),
        ('deconv', 'c1_o3', 1, 1, 3, 1, 1, 0, 1),
        ('deconv', 'c3_o7_b2', 2, 3, 7, 1, 0, 0, 1),
        ('deconv', 'c17_o2', 1, 17, 2, 1, 1, 1, 0),
        ('deconv', 'c31_o5', 1, 31, 5, 1, 0, 1, 1),
        ('deconv', 'c4_o6_g2', 2, 4, 6, 2, 1, 0, 1),
        ('deconv3d', 'c3_o5', 1, 3, 5, 1, 1, 0, 1),
        ('deconv3d', 'c7_o2_b2', 2, 7, 2, 1, 0, 1, 1),
        ('deconv3d', 'c4_o6_g2', 1, 4, 6, 2, 1, 0, 0),
        ('conv', 'wide_k3_o1', 1, 4, 1, 1, 1, 0, 1, 3, 'extreme'),
        ('conv', 'wide_k1_o7_b2', 2, 5, 7, 1, 0, 1, 1, 1, 'past'),
        ('conv', 'wide_k3_o5_u8', 1, 3, 5, 1, 1, 1, 0, 3, 'extreme'),
        ('conv', 'wide_k3_g2_b2', 2, 4, 6, 2, 0, 0, 1, 3, 'full'),
        ('conv', 'wide_k1_c17_o1', 1, 17, 1, 1, 1, 0, 1, 1, 'full'),
        ('deconv', 'wide_c3_o5', 1, 3, 5, 1, 1, 0, 1, 3, 'extreme'),
        ('deconv', 'wide_c4_o6_g2_b2', 2, 4, 6, 2, 0, 1, 1, 3, 'full'),
        ('deconv3d', 'wide_c3_o2', 1, 3, 2, 1, 1, 1, 1, 3, 'past')):
    pu_case(*row)
# A 3-D transposed convolution (PyTorch's weight layout in, out, kd, kh, kw
# and padding) whose stride-1 form pads and inserts the value v.
def deconv3d(x, w, kzp, v, stride, pad):
    k = w.shape[2:]
    core = [(e - 1) * st + 1 for e, st in zip(x.shape[2:], stride)]
    lead = [kk - 1 - p for kk, p in zip(k, pad)]
    full = [2 * l + c for l, c in zip(lead, core)]
    xp = np.full(x.shape[:2] + tuple(full), v, np.int64)
    xp[:, :, lead[0]:lead[0] + core[0]:stride[0], lead[1]:lead[1] + core[1]:stride[1],
       lead[2]:lead[2] + core[2]:stride[2]] = x
    out = [f - kk + 1 for f, kk in zip(full, k)]
    wr = w[:, :, ::-1, ::-1, ::-1] - kzp
    acc = np.zeros((x.shape[0], w.shape[1]) + tuple(out), np.int64)
    for t in range(k[0]):
        for i in range(k[1]):
            for j in range(k[2]):
                acc += np.einsum('ncdhw,co->nodhw', xp[:, :, t:t + out[0], i:i + out[1], j:j + out[2]],
                                 wr[:, :, t, i, j])
    return acc.astype(np.int32)
dx = ((np.arange(4 * 3 * 36, dtype=np.int64) * 37 + 11) % 256).reshape(1, 4, 3, 6, 6)
dw = ((np.arange(4 * 8 * 27, dtype=np.int64) * 23 + 5) % 256 - 128).reshape(4, 8, 3, 3, 3)
dx.astype(np.uint8).tofile('dx.bin')
dw.astype(np.int8).tofile('dw.bin')
deconv3d(dx, dw, 0, 77, (2, 2, 2), (1, 1, 1)).tofile('d3_no_kzp.bin')
# A 3x3 convolution (8 in, 16 out, kernel zero point 3, pad 128) requantised
# per channel in mode 2 (times rmul, right shift 9 half away from zero,
# plus roff), with a ReLU on the sums before, or a ReLU capped at 100 after.
racc = conv(px[:, :8], pw[:16, :8], 3, 128).astype(np.int64)
rmul = (np.arange(16, dtype=np.int64) % 3 + 1).reshape(1, 16, 1, 1)
roff = (np.arange(16, dtype=np.int64) % 7 - 3).reshape(1, 16, 1, 1)
def rq(acc, lo, hi):
    v = acc * rmul
    t = np.sign(v) * ((np.abs(v) + 256) >> 9)
    return np.clip(np.clip(t, -2**31, 2**31 - 1) + roff, lo, hi)
relu_first = rq(np.maximum(racc, 0), -128, 127)
assert (relu_first != rq(racc, -128, 127)).mean() > 0.2
relu_first.astype(np.int8).tofile('rq_after_relu.bin')
# The same with the ReLU capped at 3000, which a third of the sums pass.
np.maximum(racc, 0).astype(np.int32).tofile('relu_sums.bin')
capped_sums = np.clip(racc, 0, 3000)
assert 0.2 < (capped_sums == 3000).mean() < 0.5
capped_sums.astype(np.int32).tofile('relu_cap_sums.bin')
assert (rq(capped_sums, -128, 127) != relu_first).mean() > 0.1
rq(capped_sums, -128, 127).astype(np.int8).tofile('rq_after_relu_cap.bin')
# An 8-bit fully connected layer ([4,16] UINT8 by [16,8] INT8 weights less
# the zero point 3) with a ReLU on its INT32 sums.
fx = px.reshape(-1)[:64].reshape(4, 16).astype(np.int64)
fw = pw.reshape(-1)[:128].reshape(16, 8).astype(np.int64)
fc_sums = fx @ (fw - 3)
assert 0.2 < (fc_sums < 0).mean() < 0.8
np.maximum(fc_sums, 0).astype(np.int32).tofile('fc_relu.bin')
# A depthwise 3x3 convolution of 16 channels (kernel zero point 3, pad 128)
# with a ReLU on its sums, requantised as above.
dwx = np.pad(px[:, :16].astype(np.int64), ((0, 0), (0, 0), (1, 1), (1, 1)), constant_values=128)
dww = pw[:16, :1].astype(np.int64) - 3
dwacc = np.zeros((1, 16, 8, 8), np.int64)
for i in range(3):
    for j in range(3):
        dwacc += dwx[:, :, i:i + 8, j:j + 8] * dww[:, 0, i, j].reshape(1, 16, 1, 1)
assert 0.2 < (dwacc < 0).mean() < 0.8
rq(np.maximum(dwacc, 0), -128, 127).astype(np.int8).tofile('rq_dw_after_relu.bin')
np.maximum(dwacc, 0).astype(np.int32).tofile('dw_relu_sums.bin')
capped = np.minimum(rq(racc, 0, 255), 100)
assert 0.05 < (capped == 100).mean() < 0.9
capped.astype(np.uint8).tofile('rq_then_relu_cap.bin')
# A symmetric depthwise convolution of unsigned input and weights (4
# channels, pad 1, no bias, no shift) into 32-bit sums, requantised per
# channel into INT8 as above.
uw = ((np.arange(36, dtype=np.int64) * 29 + 3) % 8).reshape(4, 1, 3, 3)
uxp = np.pad(px[:, :4], ((0, 0), (0, 0), (1, 1), (1, 1)))
uacc = np.zeros((1, 4, 8, 8), np.int64)
for i in range(3):
    for j in range(3):
        uacc += uxp[:, :, i:i + 8, j:j + 8] * uw[:, 0, i, j].reshape(1, 4, 1, 1)
uv = uacc * rmul[:, :4]
ur = np.clip(np.sign(uv) * ((np.abs(uv) + 256) >> 9) + roff[:, :4], -128, 127)
assert len(np.unique(ur)) > 10
ur.astype(np.int8).tofile('rq_dw_unsigned.bin')
# The ReLU before a requantisation into UINT8 with no offset above 0: the
# unsigned result's saturation does the same.
v0 = np.maximum(racc, 0) * rmul
roff0 = -(np.arange(16, dtype=np.int64) % 4).reshape(1, 16, 1, 1)
np.clip(np.sign(v0) * ((np.abs(v0) + 256) >> 9) + roff0, 0, 255).astype(np.uint8).tofile('rq_u8_after_relu.bin')
# The ReLU on the sums before one requantisation for the whole layer (times
# 2, right shift 9 half away from zero, plus -3, or times -1 plus 5): no
# fusion takes it, the two layers compute it.
for name, m, o, lo, hi, t in (('rq_layer_after_relu', 2, -3, -128, 127, np.int8),
                              ('rq_layer_neg_after_relu', -1, 5, -128, 127, np.int8),
                              ('rq_layer_u8_after_relu', 2, 3, 0, 255, np.uint8)):
    vl = np.maximum(racc, 0) * m
    r = np.clip(np.sign(vl) * ((np.abs(vl) + 256) >> 9) + o, lo, hi)
    assert (r != np.clip(np.sign(racc * m) * ((np.abs(racc * m) + 256) >> 9) + o, lo, hi)).mean() > 0.2
    r.astype(t).tofile(name + '.bin')
# A 3x3 convolution over [1,16,192,192] UINT8 (kernel zero point 3, pad 128)
# and a ReLU on its sums: a plane a layer group cuts into rows.
bx = ((np.arange(16 * 192 * 192, dtype=np.int64) * 41 + 3) % 256).reshape(1, 16, 192, 192)
bw = ((np.arange(16 * 16 * 9, dtype=np.int64) * 19 + 1) % 256 - 128).reshape(16, 16, 3, 3)
bacc = np.maximum(conv(bx, bw, 3, 128), 0)
assert 0.2 < (bacc == 0).mean() < 0.8
bx.astype(np.uint8).tofile('bx.bin')
bw.astype(np.int8).tofile('bw.bin')
bacc.astype(np.int32).tofile('b_relu.bin')
# A 16x16 convolution at stride 16 (patches), kernel zero point 3.
sx = ((np.arange(8 * 32 * 32, dtype=np.int64) * 59 + 13) % 256).reshape(1, 8, 32, 32)
sw = ((np.arange(16 * 8 * 256, dtype=np.int64) * 31 + 7) % 256 - 128).reshape(16, 8, 16, 16)
sacc = np.zeros((1, 16, 2, 2), np.int64)
for i in range(16):
    for j in range(16):
        sacc += np.einsum('nchw,oc->nohw', sx[:, :, i::16, j::16], sw[:, :, i, j] - 3)
sx.astype(np.uint8).tofile('sx.bin')
sw.astype(np.int8).tofile('sw.bin')
sacc.astype(np.int32).tofile('s16.bin')
# Asymmetric depthwise convolutions (3x3, pad 1) of unsigned input, weights
# and bias with the kernel zero point 0: unsigned sums over the input padded
# with its zero point, past 2^31 where the bias is large; into UINT32, or
# saturated at the top of INT32.
aw = ((np.arange(4 * 9, dtype=np.int64) * 37 + 11) % 256).reshape(4, 3, 3)
def adw_sums(izp, bias):
    axp = np.full((1, 4, 10, 10), izp, np.int64)
    axp[:, :, 1:-1, 1:-1] = px[:, :4]
    aacc = np.zeros((1, 4, 8, 8), np.int64)
    for i in range(3):
        for j in range(3):
            aacc += axp[:, :, i:i + 8, j:j + 8] * aw[:, i, j].reshape(1, 4, 1, 1)
    return aacc + np.array(bias, np.int64).reshape(1, 4, 1, 1)
for name, izp, bias, top in (('adw_u32_pad0', 0, (0, 0, 0, 0), 2**32 - 1),
                             ('adw_u32_pad77', 77, (5, 2**31 - 100000, 2**32 - 2**20, 70000), 2**32 - 1),
                             ('adw_i32_pad200', 200, (9, 2**31 - 300000, 3 * 10**9, 0), 2**31 - 1)):
    aacc = adw_sums(izp, bias)
    assert aacc.max() < 2**32
    if bias[1] > 0:
        assert (aacc >= 2**31).any() and (aacc < 2**31).any()
    np.minimum(aacc, top).astype(np.uint32).tofile(name + '.bin')
# The same sums (input zero points 0, 77 and 200) held in INT32, saturated
# at its top, with a per-channel requantisation into 8 bits fused into
# them: times 3, 1, 2, 5, right shifts 12, 13, 11, 14 rounding half away
# from zero, plus the offset.
fmul = np.array([3, 1, 2, 5], np.int64).reshape(1, 4, 1, 1)
fsh = np.array([12, 13, 11, 14], np.int64).reshape(1, 4, 1, 1)
for name, izp, bias, off, lo, hi, t in (
        ('adw_rq_i8_pad0', 0, (0, 0, 0, 0), (-3, 2, 0, -1), -128, 127, np.int8),
        ('adw_rq_u8_pad77', 77, (5, 70000, 123456, 0), (0, 3, 1, 6), 0, 255, np.uint8),
        ('adw_rq_i8_pad200', 200, (9, 300000, 3 * 10**9, 0), (-3, 2, 0, -1), -128, 127, np.int8)):
    v = np.minimum(adw_sums(izp, bias), 2**31 - 1) * fmul
    r = np.sign(v) * ((np.abs(v) + (1 << (fsh - 1))) >> fsh)
    r = np.clip(np.clip(r, -2**31, 2**31 - 1) + np.array(off, np.int64).reshape(1, 4, 1, 1), lo, hi)
    assert len(np.unique(r)) > 20 and 0 < ((r == lo) | (r == hi)).mean() < 0.6
    r.astype(t).tofile(name + '.bin')
# Paddings past 15 (top, bottom, left, right) of 3x3 convolutions over
# [1,4,8,8] UINT8 padded with the input's zero point 77: a full one with the
# kernel zero point 3 (INT8 weights), and the depthwise unsigned one above.
def padded_conv(x, w, kzp, izp, pads, groups):
    n, c, h, wd = x.shape
    t, b, l, r = pads
    xp = np.full((n, c, h + t + b, wd + l + r), izp, np.int64)
    xp[:, :, t:t + h, l:l + wd] = x
    oh, ow = h + t + b - 2, wd + l + r - 2
    wk = w - kzp
    acc = np.zeros((n, w.shape[0], oh, ow), np.int64)
    for i in range(3):
        for j in range(3):
            win = xp[:, :, i:i + oh, j:j + ow]
            if groups == 1:
                acc += np.einsum('nchw,oc->nohw', win, wk[:, :, i, j])
            else:
                acc += win * wk[:, 0, i, j].reshape(1, c, 1, 1)
    return acc
padded_conv(px[:, :4], pw[:4, :4], 3, 77, (16, 17, 1, 20), 1).astype(np.int32).tofile('pad16_full.bin')
padded_conv(px[:, :4], aw.reshape(4, 1, 3, 3), 0, 77, (16, 2, 18, 0), 4).astype(np.uint32).tofile('pad16_dw.bin')
# A PAD layer of 0 (top 2, bottom 1, left 1, right 3) in front of the full
# convolution above padding 1 with its input zero point 77: two borders.
padded_conv(np.pad(px[:, :4], ((0, 0), (0, 0), (2, 1), (1, 3))), pw[:4, :4], 3, 77, (1, 1, 1, 1),
            1).astype(np.int32).tofile('pad0_then_zp77.bin')
)PY";

// Shares the oracle's files and the ways to compile a net in a child process. A test reads its
// inputs and expected sums from the directory, describes the net as a function of the handle and
// passes both on; the child compiles and compares, and the parent sees only the exit status and
// the log. The net functions run in the child, so what they change in memory is lost to the test.
class QuantAsymCModel : public ::testing::Test {
 protected:
  // A skip or a failed assertion in SetUp keeps the test body from running, so the tests may use
  // dir_ without checking it. The directory is cached by the script: tests share the files of one
  // run, and their logs and status files go into the same place, which is why the tags have to
  // differ.
  void SetUp() override {
    if (!qytest::python_has_numpy()) GTEST_SKIP() << "numpy not available for " QY_TEST_PYTHON;
    dir_ = qytest::cached_python_dir(kCModelOracle);
    ASSERT_FALSE(dir_.empty());
  }
  // The files are bare numbers without a type or a shape. The caller has to name the element type
  // that Python wrote, or one of the same size where only the bytes matter, and the tests compare
  // the element count with the expected shape before they use the pointer.
  template <typename T>
  std::vector<T> read(const char* name) const {
    return qytest::read_binary<T>(dir_ + "/" + name + ".bin");
  }

  // Builds the net in a child process (the backend and the margin are
  // process-wide) and compiles it with the check, with the layers of
  // `force_global` (ids) kept out of local groups; returns the child's exit
  // status and its log. The log's name is fixed by `tag`: a freshly started
  // child must find the same path.
  int compile_in_child(const char* tag, const std::function<void(void*)>& net, const void* x,
                       const std::vector<std::pair<const char*, const void*>>& refs,
                       std::string& log, const char* force_global = nullptr) {
    const std::string log_path = dir_ + "/" + tag + ".log";
    const std::string status_path = dir_ + "/" + tag + ".status";
    // Removes the result of an earlier run under the same tag. Without this, a run in which no new
    // status gets written would be judged by the old one and could pass.
    remove(status_path.c_str());
    const auto compile = [&] {
      // Sends both output streams into the log: stderr is reopened on the file, and standard
      // output is then made a copy of it, so the order matters. The codes 3 and 4 mark a log or a
      // library that could not be opened and keep these failures apart from a compile that stops
      // with 255.
      if (freopen(log_path.c_str(), "w", stderr) == nullptr) std::_Exit(3);
      dup2(2, 1);
      // The environment is changed inside the child and before the compiler handle exists, so the
      // settings are in place for whatever reads them later and do not leak into the next test.
      // The value is 512 MiB.
      setenv("CMODEL_GLOBAL_MEM_SIZE", "0x20000000", 1);
      if (force_global != nullptr) setenv("QYCOMPILER_FORCE_GLOBAL_LAYER_BY_ID", force_global, 1);
      const std::string cpu_lib = qytest::stub_lib_dir() + "/libqycpu.so";
      // Loaded with global visibility, so that libraries loaded afterwards can resolve their
      // symbols against it. It has to come before the compile, and a failure ends the child at
      // once instead of showing up later as a missing function.
      if (dlopen(cpu_lib.c_str(), RTLD_NOW | RTLD_GLOBAL) == nullptr) std::_Exit(4);
      __qycompile_set_fixpoint_cmp_margin(0);
      const std::string out = qytest::make_temp_dir();
      void* h = create_qycompiler_dir("QY7104X", out.c_str());
      // The net comes first because it creates the tensor "x" that add_input then names. The
      // margin was set to 0 before, so the comparison in the compile accepts no difference at all
      // between the model's results and the references.
      net(h);
      add_input(h, "x");
      const char* in_names[1] = {"x"};
      const void* in_data[1] = {x};
      std::vector<const char*> out_names;
      std::vector<const void*> out_data;
      // Splits the pairs into two parallel arrays with the same order, names and data, as the
      // compile call expects. Only pointers are copied: the reference data stays with the test and
      // has to live until the child ends, which holds because the compile runs within this call.
      for (const auto& r : refs) {
        out_names.push_back(r.first);
        out_data.push_back(r.second);
      }
      compile_with_result_check(h, in_names, in_data, 1, out_names.data(), out_data.data(),
                                static_cast<int>(refs.size()), "asym_net");
      // _Exit runs no exit work: the unfinished output goes first.
      remove_qycompiler_started_files();
      // Status 0 is reached only if the compile and its comparison came back. A mismatch ends the
      // process inside the compile call, so this line also separates a passed check from a failed
      // one.
      std::_Exit(0);
    };
    // The predicate runs in the parent and accepts any status, so the macro itself does not judge
    // the result; the caller does. What it stores is the raw wait status, not the exit code, which
    // is why callers take it apart with WIFEXITED and WEXITSTATUS.
    EXPECT_EXIT(compile(),
                [&](int status) {
                  std::ofstream(status_path) << status;
                  return true;
                },
                "");
    std::ifstream f(log_path);
    log.assign((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // Stays -1 when the status file is missing, since reading from a stream that did not open
    // leaves the variable alone. WIFEXITED is false for -1, so callers treat it as a failure and
    // not as an exit with some code.
    int status = -1;
    std::ifstream(status_path) >> status;
    return status;
  }

  // px[:, :4] and pw[:4, :4]: four channels of the padding tests' input
  // and weights.
  std::vector<uint8_t> px_4() const {
    // The planes lie one after the other, 64 bytes for each 8x8 channel, so the first four
    // channels are simply the first 256 bytes.
    const std::vector<uint8_t> px = read<uint8_t>("px");
    return std::vector<uint8_t>(px.begin(), px.begin() + 4 * 64);
  }
  // The unsigned depthwise weights of the oracle's `aw`: 4 channels of 3x3.
  static std::vector<uint8_t> adw_weights() {
    // Has to stay in step with the formula for `aw` in the Python text, as the weights are
    // computed twice and not read from a file. Element 7, for instance, is 7 * 37 + 11 = 270,
    // which wraps to 14.
    std::vector<uint8_t> w(36);
    for (int i = 0; i < 36; ++i) w[i] = static_cast<uint8_t>((i * 37 + 11) % 256);
    return w;
  }
  std::vector<int8_t> pw_4x4() const {
    const std::vector<int8_t> pw = read<int8_t>("pw");
    std::vector<int8_t> wf;
    // The file holds 32 x 32 kernels of nine values. Output channel o therefore starts at o * 288,
    // and its first four input channels are the next 36 values; the rest of the row is skipped.
    // Taking the first 144 values in one piece would give sixteen input channels of output 0
    // instead.
    for (int o = 0; o < 4; ++o)
      wf.insert(wf.end(), pw.begin() + o * 32 * 9, pw.begin() + o * 32 * 9 + 4 * 9);
    return wf;
  }

  static std::string tail(const std::string& log) {
    // Keeps the end of the log, where the reason for a stop is printed. The size is compared
    // before the subtraction because it is unsigned: for a log of 100 characters the difference
    // would wrap to a huge start position, and substr throws for that.
    return log.substr(log.size() > 6000 ? log.size() - 6000 : 0);
  }

  // For nets left to the planner where only success matters. The log and the status are written
  // under one common tag, so the files of the next use replace them; a failure has to be read from
  // the message, which carries the tail of the log.
  void expect_compile_passes(const std::function<void(void*)>& net, const void* x,
                             const std::vector<std::pair<const char*, const void*>>& refs) {
    std::string log;
    const int status = compile_in_child("passes", net, x, refs, log);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << tail(log);
  }

  // A net the chip cannot compute: the compile stops with `line`, with the
  // check (against `ref` for output `out_name`) and without, and writes no
  // model.
  void expect_refused(const std::string& tag, const std::function<void(void*)>& net,
                      const void* x, const char* out_name, const void* ref,
                      const std::string& line) {
    // The refusal must not depend on the result check, as users compile without it. Both turns
    // build the same net in a new process, and the log name tells them apart. The reference is
    // only there to satisfy the call: the net is expected to stop before its values matter.
    for (const bool checked : {true, false}) {
      SCOPED_TRACE(tag + (checked ? " checked" : " unchecked"));
      // Created before the child starts, because the parent looks into it afterwards. A new
      // directory for each turn also means that a model file found at the end can only come from
      // this turn.
      const std::string out = qytest::make_temp_dir();
      const std::string log_path = dir_ + "/" + tag + (checked ? "_checked" : "") + ".log";
      const auto compile = [&] {
        if (freopen(log_path.c_str(), "w", stderr) == nullptr) std::_Exit(3);
        dup2(2, 1);
        setenv("CMODEL_GLOBAL_MEM_SIZE", "0x20000000", 1);
        const std::string cpu_lib = qytest::stub_lib_dir() + "/libqycpu.so";
        if (dlopen(cpu_lib.c_str(), RTLD_NOW | RTLD_GLOBAL) == nullptr) std::_Exit(4);
        void* h = create_qycompiler_dir("QY7104X", out.c_str());
        net(h);
        add_input(h, "x");
        if (checked) {
          const char* in_names[1] = {"x"};
          const void* in_data[1] = {x};
          const char* out_names[1] = {out_name};
          const void* out_data[1] = {ref};
          compile_with_result_check(h, in_names, in_data, 1, out_names, out_data, 1, "refused");
        } else {
          __qycompile(h, "refused");
        }
        finish_qycompiler(h);
        std::_Exit(0);
      };
      // Any status other than 0 will do, since the line in the log and the missing model decide
      // the rest. A net that compiles after all reaches the exit with 0 and fails here. The line
      // is searched as plain text, so brackets and dots in it need no escapes.
      EXPECT_EXIT(compile(), [](int status) { return status != 0; }, "");
      std::ifstream f(log_path);
      const std::string log((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      EXPECT_NE(log.find(line), std::string::npos) << tail(log);
      EXPECT_FALSE(std::filesystem::exists(out + "/compilation.qymodel"));
    }
  }

  std::string dir_;
};

// A 3x3 convolution to INT32 sums and their requantisations to INT16, one
// per rounding mode named in `modes`.
void build_conv_requant(void* h, const std::vector<int8_t>& w, const std::vector<int32_t>& b,
                        const std::vector<std::pair<const char*, ROUND_MODE_T>>& modes) {
  int xs[4] = {1, 8, 16, 16}, ys[4] = {1, 16, 16, 16};
  const int kzp = 3, izp = 128;
  // The kernel and a padding of 1 on each side keep the 16x16 plane. The input's sign flag is
  // clear and those of the weight and the bias are set, which matches the UINT8, INT8 and INT32
  // files the oracle writes.
  add_int8_asym_quant_conv_layer(h, xs, 4, "x", ys, 4, "y", "y", w.data(), b.data(), 3, 3, 1, 1,
                                 1, 1, 1, 1, 1, 1, 1, true, &kzp, false, &izp, false, false, true,
                                 true);
  // Together a division by 64, then minus 5. A sum of 100 becomes 3200; rounding half away from
  // zero gives (3200 + 1024) >> 11 = 2 and so -3, rounding down gives 3200 >> 11 = 1 and so -4.
  // The factor is not reduced, so that the multiply and the shift both have work to do, and the
  // two rounding modes give different results.
  const int mul = 32, shift = -11, offset = -5;
  // Each mode adds one more consumer of "y" under its own output name. With two modes the sums
  // have to stay available for both, so this also covers a convolution that is not absorbed by a
  // single follower.
  for (const auto& m : modes)
    add_int32_requant_layer(h, ys, 4, "y", ys, 4, m.first, false, &mul, &shift, false, &offset,
                            DTYPE_INT32, DTYPE_INT16, 2, m.second);
}

TEST_F(QuantAsymCModel, ConvolutionSumsAndRequantisationPassTheCheckAtMarginZero) {
  const std::vector<uint8_t> x = read<uint8_t>("x");
  const std::vector<int8_t> w = read<int8_t>("w");
  const std::vector<int32_t> b = read<int32_t>("b");
  const std::vector<int32_t> y = read<int32_t>("y");
  const std::vector<int16_t> q_away = read<int16_t>("q_away"), q_down = read<int16_t>("q_down");
  ASSERT_EQ(y.size(), 16u * 16 * 16);
  ASSERT_EQ(q_down.size(), y.size());
  // References are given for the sums as well as for the two requantised results. If only the last
  // results were compared, the shift by 11 could hide an error of a few units in the sums.
  expect_compile_passes(
      [&](void* h) { build_conv_requant(h, w, b, {{"q_away", ROUND_INF}, {"q_down", TRIM_DOWN}}); },
      x.data(), {{"y", y.data()}, {"q_away", q_away.data()}, {"q_down", q_down.data()}});
}

// One unit off in one element of a large 16-bit tensor is still highly
// similar to the result; at margin 0 it must stop the compile all the same,
// whether the tensor is checked in global memory (both layers kept global)
// or in local memory (the requantisation grouped with the convolution).
TEST_F(QuantAsymCModel, SixteenBitReferenceOffByOneStopsTheCompileNamingTheLayer) {
  // The switch that keeps layers global is read once per process: the
  // compile must run in a freshly started child, not a fork of this one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::vector<uint8_t> x = read<uint8_t>("x");
  const std::vector<int8_t> w = read<int8_t>("w");
  const std::vector<int32_t> b = read<int32_t>("b");
  std::vector<int16_t> q_away = read<int16_t>("q_away");
  ASSERT_EQ(q_away.size(), 16u * 16 * 16);
  int16_t& v = q_away[1234];
  // Moves the element by one unit and stays inside INT16: 32767 steps down because adding 1 would
  // wrap to -32768, which would be a large difference and no longer the case under test. Element
  // 1234 lies in channel 4, row 13, column 2, as 4 * 256 + 13 * 16 + 2.
  v = static_cast<int16_t>(v == 32767 ? v - 1 : v + 1);
  // `force_global` lists layer ids, here both layers, and null leaves the planner free.
  // `compare_line` is the text that shows in which memory the comparison took place, so the test
  // also fails if the planner no longer groups the two layers.
  struct Case {
    const char* tag;
    const char* force_global;
    const char* compare_line;
  };
  for (const Case& c :
       std::vector<Case>{{"off_by_one_global", "0,1", "global I16 tensor result compare"},
                         {"off_by_one_local", nullptr, "local fix16b tensor result compare"}}) {
    SCOPED_TRACE(c.tag);
    std::string log;
    const int status = compile_in_child(
        c.tag, [&](void* h) { build_conv_requant(h, w, b, {{"q_away", ROUND_INF}}); }, x.data(),
        {{"q_away", q_away.data()}}, log, c.force_global);
    // Asks for the compiler's own stop with 255 and not just for a failure, so a crash or a child
    // that could not open its log is not taken for a caught mismatch. The lines below then require
    // the layer to be named.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255) << tail(log);
    EXPECT_NE(log.find(c.compare_line), std::string::npos) << tail(log);
    EXPECT_NE(log.find("result check failed in layer_id="), std::string::npos) << tail(log);
    EXPECT_NE(log.find("type=QYNET_INT32_REQUANT"), std::string::npos) << tail(log);
    if (c.force_global != nullptr) continue;
    // The local line says where its index lies: the spoiled element 1234 of
    // the 16 x 16 x 16 result, found again from the slice it names.
    std::smatch m;
    // Takes the start of the slice, its size and the index of the first difference out of the log
    // line. The matches refer to the text in `log`, so that string must not change before they are
    // read.
    const std::regex line(
        "h_idx=(\\d+) w_idx=(\\d+); index in the C 16 x h (\\d+) x w (\\d+) slice\\][^\\n]*"
        "first at index (\\d+)");
    ASSERT_TRUE(std::regex_search(log, m, line)) << tail(log);
    const int h0 = std::stoi(m[1]), w0 = std::stoi(m[2]), hs = std::stoi(m[3]),
              ws = std::stoi(m[4]), k = std::stoi(m[5]);
    // Turns an index within the slice into one of the whole tensor. For a slice of 8 rows and 16
    // columns starting at row 8, the element has k = (4 * 8 + 5) * 16 + 2 = 594: 594 / 128 is
    // channel 4, 37 % 8 is row 5, 594 % 16 is column 2, and ((4 * 16 + 8 + 5) * 16 + 2) is 1234
    // again.
    EXPECT_EQ(((k / (hs * ws)) * 16 + h0 + k / ws % hs) * 16 + w0 + k % ws, 1234) << m[0];
  }
}

// Per-channel and mixed zero points and pad values of 3x3 convolutions,
// each compiled with the check at margin 0 with the layer kept global and
// left to the planner: one byte per channel read as a (pad, insert) pair, a
// constant zero point read from local address 0 or a missing zero-point
// tensor would each compute other sums.
TEST_F(QuantAsymCModel, PerChannelAndMixedZeroPointsAndPadsMatchTheIntegerModel) {
  // In this style the child starts the test program again and repeats the test up to its own
  // death-test statement. What comes before, such as the files read and the names made, has to
  // turn out the same in both processes, so use no time, random value or process id there.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::vector<uint8_t> x = read<uint8_t>("px");
  const std::vector<int8_t> w_full = read<int8_t>("pw"), w_narrow = read<int8_t>("pwn");
  const std::vector<int32_t> kzp = read<int32_t>("pkzp"), izp = read<int32_t>("pizp");
  const std::vector<int32_t> kzpn = read<int32_t>("pkzpn");
  ASSERT_EQ(kzp.size(), 32u);
  ASSERT_EQ(izp.size(), 32u);
  const int three = 3, i128 = 128;
  struct Case {
    const char* ref;
    int ic, oc;
    const int* kzp;  // null: no kernel zero point at all
    bool kzp_pc;
    const int* izp;
    bool izp_pc;
    int groups;
    bool narrow;  // the weights of -100..100
  };
  // The narrow weights go with per-channel kernel zero points over ungrouped channels, which are
  // folded into the weights: -100..100 less -20..20 stays within -120..120, a span of 240 codes.
  // The depthwise row can use the full ranges, because each of its output channels has one input
  // channel and thus one zero point of its own.
  const std::vector<Case> cases{
      {"pc_both", 32, 32, kzpn.data(), true, izp.data(), true, 1, true},
      {"pc_pad", 32, 32, &three, false, izp.data(), true, 1, false},
      {"pc_kzp", 32, 32, kzpn.data(), true, &i128, false, 1, true},
      {"pc_pad_8ic", 8, 16, &three, false, izp.data(), true, 1, false},
      {"no_kzp", 32, 32, nullptr, false, nullptr, false, 1, false},
      {"pc_dw", 32, 32, kzp.data(), true, izp.data(), true, 32, false},
  };
  for (const Case& c : cases) {
    const std::vector<int8_t>& w = c.narrow ? w_narrow : w_full;
    // The first ic channels of the shared input, the weights of the first oc
    // x ic block.
    std::vector<uint8_t> xin(x.begin(), x.begin() + c.ic * 64);
    // Cuts the kernels out of the 32 x 32 block. For the ungrouped rows each output takes its
    // first ic kernels; with 32 groups ic / groups is 1, so output o takes the kernel at (o, 0),
    // the same one the oracle puts on its diagonal.
    std::vector<int8_t> win;
    for (int o = 0; o < c.oc; ++o)
      for (int i = 0; i < c.ic / c.groups; ++i)
        win.insert(win.end(), w.begin() + (o * 32 + i) * 9, w.begin() + (o * 32 + i + 1) * 9);
    const std::vector<int32_t> y = read<int32_t>(c.ref);
    ASSERT_EQ(y.size(), static_cast<size_t>(c.oc) * 64) << c.ref;
    const auto net = [&](void* h) {
      int xs[4] = {1, c.ic, 8, 8}, ys[4] = {1, c.oc, 8, 8};
      if (c.kzp == nullptr) {
        // Only the flat form can leave the zero point out: a constant pad alone.
        const uint8_t pad = 77;
        // The pad value repeats the 77 the oracle used for this row, and the zero-point count of 0
        // is what says that there is none. A zero point given as the constant 0 would be another
        // record and would not cover this path.
        add_quant_conv_layer(h, "x", xs, 4, DTYPE_UINT8, win.data(), DTYPE_INT8, nullptr,
                             DTYPE_INT32, "y", ys, 4, DTYPE_INT32, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                             false, -1.0f, 0, nullptr, 0, &pad, 1);
      } else {
        add_int8_asym_quant_conv_layer(h, xs, 4, "x", ys, 4, "y", "y", win.data(), nullptr, 3, 3,
                                       c.groups, 1, 1, 1, 1, 1, 1, 1, 1, false, c.kzp, c.kzp_pc,
                                       c.izp, c.izp_pc, false, true, true);
      }
      // A consumer, so that the planner may group the convolution locally.
      const int mul = 1, shift = 0, offset = 0;
      // Multiplies by 1 and shifts by 0, so it only narrows the sums. The comparison is on "y",
      // which the planner would otherwise have no reason to keep next to another layer.
      add_int32_requant_layer(h, ys, 4, "y", ys, 4, "q", false, &mul, &shift, false, &offset,
                              DTYPE_INT32, DTYPE_INT16, 2, ROUND_INF);
    };
    // "0" is the id of the convolution, which is added first; null sets no variable and leaves the
    // choice to the planner. The cast is needed because the list needs one element type, and a
    // bare null pointer has a different one from the string.
    for (const char* force_global : {"0", static_cast<const char*>(nullptr)}) {
      SCOPED_TRACE(std::string(c.ref) + (force_global ? " global" : " planned"));
      std::string log;
      const int status = compile_in_child(
          (std::string(c.ref) + (force_global ? "_global" : "_planned")).c_str(), net, xin.data(),
          {{"y", y.data()}}, log, force_global);
      // An EXPECT and not an ASSERT on purpose of the restarted child: on its way to its own turn
      // it passes the earlier ones without running them and sees a status of -1 there. An ASSERT
      // would leave the test at that point, and the child would not reach its compile.
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << tail(log);
    }
  }
}

// The 3-D convolution with constant zero point and pad matches the integer
// model, global and planned.
TEST_F(QuantAsymCModel, Conv3dConstantsMatchTheIntegerModel) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::vector<uint8_t> x = read<uint8_t>("qx");
  const std::vector<int8_t> w = read<int8_t>("qw");
  const std::vector<int32_t> y = read<int32_t>("c3d");
  ASSERT_EQ(y.size(), 8u * 4 * 36);
  const int three = 3, i128 = 128;
  const auto net = [&](void* h) {
    int xs[5] = {1, 8, 4, 6, 6};
    // Three kernel extents, one group, six pads and then strides and dilations of 1, so the output
    // has the input's shape and one array serves for both. The zero point 3 and the pad 128 repeat
    // the constants of the oracle's call.
    add_int8_asym_quant_conv3d_layer(h, xs, 5, "x", xs, 5, "y", "y", w.data(), nullptr, 3, 3, 3, 1,
                                     1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, false, &three, false,
                                     &i128, false, false, true, true);
  };
  for (const char* force_global : {"0", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(force_global ? "global" : "planned");
    std::string log;
    const int status = compile_in_child(force_global ? "c3d_global" : "c3d_planned", net, x.data(),
                                        {{"y", y.data()}}, log, force_global);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << tail(log);
  }
}

// Kernel zero points and pad values one per input channel, alone or
// together, over 1, prime, 2^k +- 1 and 65 (past one lane row) channels, a
// batch of 2, two groups, signed and unsigned operands: the sums equal the
// int64 model, global and planned, also where an output channel's weights
// spread past 255 codes after their zero points.
TEST_F(QuantAsymCModel, Conv3dPerChannelZeroPointsAndPadsMatchTheIntegerModel) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Repeats the columns of the Python table in the same units, since the files carry no shapes.
  // The generator there draws the rows one after the other from a single seed: adding or moving a
  // row changes the data of the rows behind it, and a row changed on one side only shows up as a
  // wrong element count or a failed compare.
  struct Case {
    const char* tag;
    int n, c, o, g, d, h, w;
    bool xu, wu, kzp_pc, izp_pc, wide;
  };
  const Case cases[] = {
      {"c1", 1, 1, 1, 1, 3, 5, 5, true, false, true, true, false},
      {"c3_b2", 2, 3, 5, 1, 3, 4, 6, false, false, true, true, false},
      {"c7_u8", 1, 7, 7, 1, 2, 5, 4, true, true, true, true, false},
      {"c17_kzp", 1, 17, 3, 1, 3, 4, 4, false, true, true, false, false},
      {"c31_izp", 1, 31, 2, 1, 2, 3, 5, true, false, false, true, false},
      {"c65", 1, 65, 2, 1, 2, 4, 4, true, false, true, true, false},
      {"c16_g2", 1, 16, 6, 2, 3, 4, 4, true, false, true, true, false},
      {"wide", 1, 3, 2, 1, 2, 4, 4, true, false, true, true, true},
  };
  for (const Case& c : cases) {
    const std::string p = std::string("p3_") + c.tag + "_";
    // Operands are read as bytes whatever their sign, because the builder takes an untyped pointer
    // to the weight and learns the type from the flags. Those flags say signed, the table says
    // unsigned, hence the negations in the call.
    const std::vector<uint8_t> x = read<uint8_t>((p + "x").c_str());
    const std::vector<uint8_t> w = read<uint8_t>((p + "w").c_str());
    const std::vector<int32_t> kzp = read<int32_t>((p + "kzp").c_str());
    const std::vector<int32_t> izp = read<int32_t>((p + "izp").c_str());
    const std::vector<int32_t> y = read<int32_t>((p + "y").c_str());
    ASSERT_EQ(y.size(), static_cast<size_t>(c.n) * c.o * c.d * c.h * c.w) << c.tag;
    const auto net = [&](void* h) {
      int xs[5] = {c.n, c.c, c.d, c.h, c.w};
      int ys[5] = {c.n, c.o, c.d, c.h, c.w};
      // Where a set is constant, the file still has one entry per channel, filled with the same
      // value, so the pointer is valid for both forms and the flag alone decides how much is read.
      // The wide row holds differences of 255 and -255 in one output channel, a span of 510 that a
      // single 8-bit weight cannot hold.
      add_int8_asym_quant_conv3d_layer(h, xs, 5, "x", ys, 5, "y", "y", w.data(), nullptr, 3, 3, 3,
                                       c.g, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, false, kzp.data(),
                                       c.kzp_pc, izp.data(), c.izp_pc, !c.xu, !c.wu, true);
    };
    for (const char* force_global : {"0", static_cast<const char*>(nullptr)}) {
      SCOPED_TRACE(std::string(c.tag) + (force_global ? " global" : " planned"));
      std::string log;
      const int status = compile_in_child((p + (force_global ? "global" : "planned")).c_str(), net,
                                          x.data(), {{"y", y.data()}}, log, force_global);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << tail(log);
    }
  }
}

// Kernel zero points one per input channel (the graph language's form)
// where the output has another channel count: 2-D convolutions, 2-D and
// 3-D transposed convolutions over 1, prime and 2^k +- 1 input channels,
// groups (one input channel a group too), a batch of 2, signed and unsigned
// operands, pad values per channel or one: the sums equal the int64 model,
// global and planned (with a requantising consumer the planner may group
// with them). The `wide` ones, 1x1 and 3x3, with a bias, leave an output channel's weights less their zero points past
// 255 codes (just past, -255..255, or drawn from the whole type).
TEST_F(QuantAsymCModel, PerInputChannelZeroPointsWithOtherOutputCountsMatchTheIntegerModel) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The defaults let the ordinary rows stop after the pad flag: a kernel of 3 and no wide span.
  // `wide` also decides about the bias, which the oracle adds and writes only for those rows, so
  // the two tables have to agree on it.
  struct Case {
    const char* kind;
    const char* tag;
    int g;
    bool xu, wu, izp_pc;
    int k = 3;
    bool wide = false;
  };
  const Case cases[] = {
      {"conv", "c1_o3", 1, true, false, true},
      {"conv", "c3_o7_b2", 1, false, false, true},
      {"conv", "c7_o2", 1, true, true, false},
      {"conv", "c17_o5", 1, false, true, true},
      {"conv", "c31_o4", 1, true, false, true},
      {"conv", "c3_o6_g3", 3, true, false, true},
      {"conv", "c6_o4_g2", 2, false, true, false},
      {"deconv", "c1_o3", 1, true, false, true},
      {"deconv", "c3_o7_b2", 1, false, false, true},
      {"deconv", "c17_o2", 1, true, true, false},
      {"deconv", "c31_o5", 1, false, true, true},
      {"deconv", "c4_o6_g2", 2, true, false, true},
      {"deconv3d", "c3_o5", 1, true, false, true},
      {"deconv3d", "c7_o2_b2", 1, false, true, true},
      {"deconv3d", "c4_o6_g2", 2, true, false, false},
      {"conv", "wide_k3_o1", 1, true, false, true, 3, true},
      {"conv", "wide_k1_o7_b2", 1, false, true, true, 1, true},
      {"conv", "wide_k3_o5_u8", 1, true, true, false, 3, true},
      {"conv", "wide_k3_g2_b2", 2, false, false, true, 3, true},
      {"conv", "wide_k1_c17_o1", 1, true, false, true, 1, true},
      {"deconv", "wide_c3_o5", 1, true, false, true, 3, true},
      {"deconv", "wide_c4_o6_g2_b2", 2, false, true, true, 3, true},
      {"deconv3d", "wide_c3_o2", 1, true, true, true, 3, true},
  };
  for (const Case& c : cases) {
    const std::string p = std::string("pu_") + c.kind + "_" + c.tag + "_";
    const std::vector<uint8_t> x = read<uint8_t>((p + "x").c_str());
    const std::vector<uint8_t> w = read<uint8_t>((p + "w").c_str());
    const std::vector<int32_t> kzp = read<int32_t>((p + "kzp").c_str());
    const std::vector<int32_t> izp = read<int32_t>((p + "izp").c_str());
    const std::vector<int32_t> y = read<int32_t>((p + "y").c_str());
    std::vector<int> ys = read<int>((p + "shape").c_str());
    // Only the wide rows have a bias file. These layers run as two whose sums are added, and a
    // bias given to both halves would be counted twice, which the comparison at margin 0 would
    // show. The other rows pass null.
    const std::vector<int32_t> bias = c.wide ? read<int32_t>((p + "b").c_str()) : std::vector<int32_t>{};
    const std::vector<int16_t> q = read<int16_t>((p + "q").c_str());
    const void* b = c.wide ? bias.data() : nullptr;
    const std::string kind = c.kind;
    const int dims = static_cast<int>(ys.size());
    // The input: the output's batch, the zero points' channels, the
    // extents the oracle used.
    std::vector<int> xs{ys[0], static_cast<int>(kzp.size())};
    if (kind == "conv") {
      xs.insert(xs.end(), ys.begin() + 2, ys.end());
    } else {
      // Inverts the size rule of these transposed convolutions, kernel 3, stride 2 and padding 1:
      // the output extent is 2 * in - 1. Outputs of 9 and 7 lead back to inputs of 5 and 4. The
      // convolution branch copies the extents instead, as its padding of k / 2 keeps them.
      for (int a = 2; a < dims; ++a) xs.push_back((ys[a] + 1) / 2);
    }
    const auto net = [&](void* h) {
      const int pad = c.k / 2;
      if (kind == "conv") {
        add_int8_asym_quant_conv_layer(h, xs.data(), 4, "x", ys.data(), 4, "y", "y", w.data(), b,
                                       c.k, c.k, c.g, pad, pad, pad, pad, 1, 1, 1, 1, c.wide,
                                       kzp.data(), true, izp.data(), c.izp_pc, !c.xu, !c.wu, true);
      } else if (kind == "deconv") {
        // This builder has no has_bias flag, so the null pointer of the ordinary rows is what says
        // that there is no bias; the other two calls pass c.wide for it. It also takes types in
        // place of sign flags, and the result type is given as INT32 and not derived.
        add_int8_asym_quant_deconv_layer(h, xs.data(), 4, "x", ys.data(), 4, "y", w.data(), b, 3,
                                         3, c.g, 1, 1, 1, 1, 2, 2, 1, 1, kzp.data(), true,
                                         izp.data(), c.izp_pc, c.xu ? DTYPE_UINT8 : DTYPE_INT8,
                                         c.wu ? DTYPE_UINT8 : DTYPE_INT8, DTYPE_INT32, DTYPE_INT32);
      } else {
        add_int8_asym_quant_deconv3d_layer(h, xs.data(), 5, "x", ys.data(), 5, "y", "y", w.data(),
                                           b, 3, 3, 3, c.g, 1, 1, 1, 1, 1, 1, 2, 2, 2, 1, 1, 1,
                                           c.wide, kzp.data(), true, izp.data(), c.izp_pc, !c.xu,
                                           !c.wu, true);
      }
      const int mul = 1, shift = 0, offset = 0;
      add_int32_requant_layer(h, ys.data(), dims, "y", ys.data(), dims, "q", false, &mul, &shift,
                              false, &offset, DTYPE_INT32, DTYPE_INT16, 2, ROUND_INF);
    };
    // Both the sums and the narrowed values are compared. When the planner fuses or groups the two
    // layers, the second reference still checks the result that leaves the chip.
    const std::vector<std::pair<const char*, const void*>> refs{{"y", y.data()}, {"q", q.data()}};
    for (const char* force_global : {"0", static_cast<const char*>(nullptr)}) {
      SCOPED_TRACE(p + (force_global ? "global" : "planned"));
      std::string log;
      const int status = compile_in_child((p + (force_global ? "global" : "planned")).c_str(), net,
                                          x.data(), refs, log, force_global);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << tail(log);
    }
  }
}

// A 3-D transposed convolution built with a pad value and no kernel zero
// point (the exported layer entry takes a zero count): its weights count
// from 0, where the record pointed the kernel at zero points it does not
// have (local address 0, or a stop on the mixed constant flags).
TEST_F(QuantAsymCModel, Deconv3dWithoutKernelZeroPointMatchesTheIntegerModel) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::vector<uint8_t> x = read<uint8_t>("dx");
  const std::vector<int8_t> w = read<int8_t>("dw");
  const std::vector<int32_t> y = read<int32_t>("d3_no_kzp");
  // Eight output channels; each extent follows 2 * in - 1, so 3 becomes 5 and 6 becomes 11.
  ASSERT_EQ(y.size(), 8u * 5 * 11 * 11);
  const auto net = [&](void* h) {
    qycompiler_net* n = static_cast<Qycompiler*>(h)->get_qycompiler_net();
    const int xs[5] = {1, 4, 3, 6, 6}, ys[5] = {1, 8, 5, 11, 11};
    const uint8_t pad = 77;
    // Goes to the net object directly, because the builder used elsewhere takes a kernel zero
    // point with every call. The null pointer and the count 0 say that there is none, while the
    // pad value 77 comes with a count of 1; this mixture is the point of the test.
    qycompiler_net_inf_quant_deconv3d(n, "x", xs, 5, DTYPE_UINT8, w.data(), DTYPE_INT8, nullptr,
                                      DTYPE_INT32, "y", ys, 5, DTYPE_INT32, 3, 3, 3, 1, 1, 1, 1, 1,
                                      1, 1, 2, 2, 2, 1, 1, 1, nullptr, 0, &pad, 1);
  };
  for (const char* force_global : {"0", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(force_global ? "global" : "planned");
    std::string log;
    const int status = compile_in_child(force_global ? "d3_no_kzp_global" : "d3_no_kzp_planned",
                                        net, x.data(), {{"y", y.data()}}, log, force_global);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << tail(log);
  }
}

// A symmetric depthwise convolution of unsigned input and weights into
// 32-bit sums, requantised per channel into INT8 after it (the kernel
// writes the sums of unsigned operands unsigned): the result is the int64
// model's.
TEST_F(QuantAsymCModel, RequantisedUnsignedDepthwiseSumsMatchTheIntegerModel) {
  const std::vector<uint8_t> px = read<uint8_t>("px");
  const std::vector<uint8_t> x(px.begin(), px.begin() + 4 * 64);
  std::vector<uint8_t> w(36);
  for (int i = 0; i < 36; ++i) w[i] = static_cast<uint8_t>((i * 29 + 3) % 8);
  int mul[4], shift[4], offset[4];
  // The same constants as rmul and roff in the Python text: multipliers 1, 2, 3, 1, a right shift
  // by 9 and offsets -3, -2, -1, 0. They are computed on both sides, so a change here needs the
  // same change there.
  for (int c = 0; c < 4; ++c) mul[c] = c % 3 + 1, shift[c] = -9, offset[c] = c % 7 - 3;
  const std::vector<int8_t> want = read<int8_t>("rq_dw_unsigned");
  ASSERT_EQ(want.size(), 4u * 64);
  expect_compile_passes(
      [&](void* h) {
        qycompiler_net* n = static_cast<Qycompiler*>(h)->get_qycompiler_net();
        const int xs[4] = {1, 4, 8, 8};
        // Four groups over four channels, no ReLU, no shift and counts of 0 for both kinds of zero
        // points, which makes the layer symmetric. The sums are declared INT32 although both
        // operands are unsigned. They stay small, at most 9 * 255 * 7 = 16065, so the two readings
        // of the 32 bits agree in value.
        qycompiler_net_inf_quant_conv(n, "x", xs, 4, DTYPE_UINT8, w.data(), DTYPE_UINT8, nullptr,
                                      DTYPE_INT32, "s", xs, 4, DTYPE_INT32, 3, 3, 4, 1, 1, 1, 1, 1,
                                      1, 1, 1, false, 0.0f, 0, nullptr, 0, nullptr, 0);
        int ys[4] = {1, 4, 8, 8};
        char sums[] = "s", out[] = "q";
        add_int32_requant_layer(h, ys, 4, sums, ys, 4, out, true, mul, shift, true, offset,
                                DTYPE_INT32, DTYPE_INT8, 2, ROUND_INF);
      },
      x.data(), {{"q", want.data()}});
}

// An asymmetric 8-bit fully connected layer with its ReLU flag: the
// QY7104X asymmetric kernel applies none, so the ReLU is a layer of its own
// and the sums equal the int64 model's rectified ones.
TEST_F(QuantAsymCModel, AsymmetricFullyConnectedReluMatchesTheIntegerModel) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::vector<uint8_t> px = read<uint8_t>("px");
  const std::vector<int8_t> pw = read<int8_t>("pw");
  const std::vector<uint8_t> x(px.begin(), px.begin() + 64);
  const std::vector<int8_t> w(pw.begin(), pw.begin() + 128);
  const std::vector<int32_t> want = read<int32_t>("fc_relu");
  ASSERT_EQ(want.size(), 32u);
  const auto net = [&](void* h) {
    const int xs[2] = {4, 16};
    const int32_t kzp = 3;
    // Sixteen features in and eight out over four rows, with the ReLU flag set and a bound of -1,
    // which is no cap. The first 64 bytes of the shared input and the first 128 weights are
    // reshaped the same way in the oracle, so the slices have to stay at these lengths.
    add_quant_fc_layer(h, "x", xs, 2, DTYPE_UINT8, w.data(), DTYPE_INT8, false, nullptr,
                       DTYPE_INT32, "y", DTYPE_INT32, 16, 8, true, -1.0f, 0, &kzp, 1);
  };
  for (const char* force_global : {"0", static_cast<const char*>(nullptr)}) {
    const std::string tag = std::string("fc_relu_") + (force_global ? "global" : "planned");
    SCOPED_TRACE(tag);
    std::string log;
    const int status =
        compile_in_child(tag.c_str(), net, x.data(), {{"y", want.data()}}, log, force_global);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << tail(log);
  }
}

// A convolution whose requantisation the compile fuses into it: a ReLU
// capped at 100 on its unsigned 8-bit result stays computed (the fused form
// dropped the cap); a ReLU on the 32-bit sums before the requantisation,
// which neither the convolution nor the fused kernel applies, stays a layer
// of its own and the requantisation is not fused: it computes.
TEST_F(QuantAsymCModel, FusedRequantisationKeepsTheCapAfterItAndAReluBefore) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::vector<uint8_t> px = read<uint8_t>("px");
  const std::vector<int8_t> pw = read<int8_t>("pw");
  const std::vector<uint8_t> x(px.begin(), px.begin() + 8 * 64);
  // Sixteen output channels with the first eight of their 32 input kernels each, 16 * 8 * 9 = 1152
  // values. The start of a row moves by 32 kernels and not by 8, since the file keeps its full
  // width.
  std::vector<int8_t> w;
  for (int o = 0; o < 16; ++o)
    w.insert(w.end(), pw.begin() + o * 32 * 9, pw.begin() + (o * 32 + 8) * 9);
  int mul[16], shift[16], offset[16];
  // On channel 1 the multiplier is 2 and the offset -2, so a sum of 1000 gives (2000 + 256) >> 9 =
  // 4 and then 2. Different values per channel matter: the fusion takes per-channel
  // requantisations only, and equal ones would not show a channel read from the wrong place.
  for (int c = 0; c < 16; ++c) mul[c] = c % 3 + 1, shift[c] = -9, offset[c] = c % 7 - 3;
  // One function for both orders of the layers. With `relu_first` the ReLU works on the 32-bit
  // sums and "q" is the last result; otherwise the requantisation comes first, its type is set to
  // UINT8 whatever was passed, and the capped "r" is last. The reference has to be given for the
  // matching name.
  const auto net = [&](void* h, bool relu_first, DATA_TYPE_T rq_t = DTYPE_INT8) {
    int xs[4] = {1, 8, 8, 8}, ys[4] = {1, 16, 8, 8};
    const int three = 3, i128 = 128;
    add_int8_asym_quant_conv_layer(h, xs, 4, "x", ys, 4, "y", "y", w.data(), nullptr, 3, 3, 1, 1,
                                   1, 1, 1, 1, 1, 1, 1, false, &three, false, &i128, false, false,
                                   true, true);
    char sums[] = "y", relu_out[] = "r", rq_out[] = "q";
    if (!relu_first) rq_t = DTYPE_UINT8;
    const auto info = [&](char* name, DATA_TYPE_T t) {
      return DataInfo{name, ys, 4, 0, nullptr, 1, 0, t};
    };
    if (relu_first) {
      add_relu_layer_unified(h, 0.0f, -1.0f, info(sums, DTYPE_INT32), info(relu_out, DTYPE_INT32));
      add_int32_requant_layer(h, ys, 4, relu_out, ys, 4, rq_out, true, mul, shift, true, offset,
                              DTYPE_INT32, rq_t, 2, ROUND_INF);
    } else {
      add_int32_requant_layer(h, ys, 4, sums, ys, 4, rq_out, true, mul, shift, true, offset,
                              DTYPE_INT32, rq_t, 2, ROUND_INF);
      add_relu_layer_unified(h, 0.0f, 100.0f, info(rq_out, rq_t), info(relu_out, rq_t));
    }
  };
  const std::vector<uint8_t> capped = read<uint8_t>("rq_then_relu_cap");
  ASSERT_EQ(capped.size(), 16u * 64);
  for (const char* force_global : {"0", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(force_global ? "global" : "planned");
    std::string log;
    const int status = compile_in_child(
        force_global ? "rq_cap_global" : "rq_cap_planned", [&](void* h) { net(h, false); },
        x.data(), {{"r", capped.data()}}, log, force_global);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << tail(log);
  }
  // Into UINT8 with offsets 0, -1, -2, -3 the fused form computes the
  // same as with the ReLU.
  for (int c = 0; c < 16; ++c) offset[c] = -(c % 4);
  // With offsets not above 0, a negative sum ends at 0 with or without the ReLU. On channel 1 a
  // sum of -700 becomes -1400, rounds to -3 and ends at -4, which saturates to 0; with the ReLU it
  // is 0 - 1, also 0. An offset of 2 would break this: 2 with the ReLU and 0 without.
  const std::vector<uint8_t> u8 = read<uint8_t>("rq_u8_after_relu");
  ASSERT_EQ(u8.size(), 16u * 64);
  for (const char* force_global : {"0", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(std::string("unsigned ") + (force_global ? "global" : "planned"));
    std::string log;
    const int status = compile_in_child(
        force_global ? "rq_u8_global" : "rq_u8_planned",
        [&](void* h) { net(h, true, DTYPE_UINT8); }, x.data(), {{"q", u8.data()}}, log,
        force_global);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << tail(log);
  }
  // The net functions hold the three arrays by reference and read them when the child builds the
  // net, so each assignment here changes the nets compiled after it. The values go back to the
  // first set, which the remaining references of this test were computed with.
  for (int c = 0; c < 16; ++c) offset[c] = c % 7 - 3;
  const std::vector<uint8_t> relu_first = read<uint8_t>("rq_after_relu");
  ASSERT_EQ(relu_first.size(), 16u * 64);
  // The ReLU stays a layer of its own on the 32-bit sums (the convolution
  // cannot take it), so the requantisation is not fused and computes.
  for (const char* force_global : {"0", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(std::string("signed ") + (force_global ? "global" : "planned"));
    std::string log;
    const int status = compile_in_child(
        force_global ? "rq_relu_first_global" : "rq_relu_first_planned",
        [&](void* h) { net(h, true); }, x.data(), {{"q", relu_first.data()}}, log, force_global);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << tail(log);
  }
  // An asymmetric convolution that carries its own ReLU on the 32-bit sums
  // (plain or capped): the engines apply none (the depthwise one's flag
  // gives other values), so it becomes a layer of its own, and the fused
  // requantisation has no place for one, so the requantisation stays a
  // layer too. Sums and requantised values equal the int64 model.
  for (const float limit : {-1.0f, 3000.0f}) {
    const std::vector<int8_t> want =
        read<int8_t>(limit > 0 ? "rq_after_relu_cap" : "rq_after_relu");
    // The sums are compared in their rectified form, so "y" has to name the result after the ReLU
    // even though the compiler makes that ReLU a layer of its own. For the limit 3000 both files
    // come from sums clipped to 0..3000, and for -1 from sums clipped at 0 only.
    const std::vector<int32_t> sums = read<int32_t>(limit > 0 ? "relu_cap_sums" : "relu_sums");
    ASSERT_EQ(want.size(), 16u * 64);
    const auto own_net = [&](void* h) {
      int xs[4] = {1, 8, 8, 8}, ys[4] = {1, 16, 8, 8};
      const int8_t kzp = 3;
      const uint8_t pad = 128;
      add_quant_conv_layer(h, "x", xs, 4, DTYPE_UINT8, w.data(), DTYPE_INT8, nullptr, DTYPE_INT32,
                           "y", ys, 4, DTYPE_INT32, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, true, limit, 0,
                           &kzp, 1, &pad, 1);
      char sums[] = "y", out[] = "q";
      add_int32_requant_layer(h, ys, 4, sums, ys, 4, out, true, mul, shift, true, offset,
                              DTYPE_INT32, DTYPE_INT8, 2, ROUND_INF);
    };
    for (const char* force_global : {"0", static_cast<const char*>(nullptr)}) {
      const std::string tag = std::string(limit > 0 ? "own_relu_cap_" : "own_relu_") +
                              (force_global ? "global" : "planned");
      SCOPED_TRACE(tag);
      std::string log;
      const int status =
          compile_in_child(tag.c_str(), own_net, x.data(), {{"y", sums.data()}, {"q", want.data()}},
                           log, force_global);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << tail(log);
    }
  }
  // The depthwise engine applies the ReLU itself; the requantisation after
  // it is then not fused (the fused kernels have no ReLU on the sums).
  const std::vector<uint8_t> x16(px.begin(), px.begin() + 16 * 64);
  // One kernel per output channel, the first of each row of 32, which is pw[:16, :1] in the
  // oracle. The input takes sixteen channels here instead of eight, since a depthwise layer has as
  // many inputs as outputs.
  std::vector<int8_t> dw;
  for (int o = 0; o < 16; ++o)
    dw.insert(dw.end(), pw.begin() + o * 32 * 9, pw.begin() + o * 32 * 9 + 9);
  const std::vector<int8_t> dw_want = read<int8_t>("rq_dw_after_relu");
  const std::vector<int32_t> dw_sums = read<int32_t>("dw_relu_sums");
  const auto dw_net = [&](void* h) {
    int xs[4] = {1, 16, 8, 8};
    const int8_t kzp = 3;
    const uint8_t pad = 128;
    add_quant_conv_layer(h, "x", xs, 4, DTYPE_UINT8, dw.data(), DTYPE_INT8, nullptr, DTYPE_INT32,
                         "y", xs, 4, DTYPE_INT32, 3, 3, 16, 1, 1, 1, 1, 1, 1, 1, 1, true, -1.0f, 0,
                         &kzp, 1, &pad, 1);
    char sums[] = "y", out[] = "q";
    add_int32_requant_layer(h, xs, 4, sums, xs, 4, out, true, mul, shift, true, offset, DTYPE_INT32,
                            DTYPE_INT8, 2, ROUND_INF);
  };
  for (const char* force_global : {"0", static_cast<const char*>(nullptr)}) {
    const std::string tag = std::string("dw_own_relu_") + (force_global ? "global" : "planned");
    SCOPED_TRACE(tag);
    std::string log;
    const int status =
        compile_in_child(tag.c_str(), dw_net, x16.data(),
                         {{"y", dw_sums.data()}, {"q", dw_want.data()}}, log, force_global);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << tail(log);
  }
}

// A ReLU on the 32-bit sums of a convolution before a requantisation of the
// whole layer (one multiplier, shift and offset): the fusion takes only
// per-channel requantisations, so the convolution keeps the ReLU on its
// sums and the requantisation stays a layer of its own; signed and unsigned
// results, a negative multiplier, each against the integer model, planned
// and global.
TEST_F(QuantAsymCModel, ReluOnTheSumsBeforeALayerWideRequantisationComputes) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::vector<uint8_t> px = read<uint8_t>("px");
  const std::vector<int8_t> pw = read<int8_t>("pw");
  const std::vector<uint8_t> x(px.begin(), px.begin() + 8 * 64);
  std::vector<int8_t> w;
  for (int o = 0; o < 16; ++o)
    w.insert(w.end(), pw.begin() + o * 32 * 9, pw.begin() + (o * 32 + 8) * 9);
  // One multiplier and one offset for the whole layer, passed by address with their per-channel
  // flags clear. The shift is the same in the three rows, so it sits in the net.
  struct Row {
    const char* ref;
    int mul, offset;
    DATA_TYPE_T out;
  };
  for (const Row r : {Row{"rq_layer_after_relu", 2, -3, DTYPE_INT8},
                      Row{"rq_layer_neg_after_relu", -1, 5, DTYPE_INT8},
                      Row{"rq_layer_u8_after_relu", 2, 3, DTYPE_UINT8}}) {
    // Read as bytes also for the INT8 results, since only the pointer goes on. The negative
    // multiplier shows whether the ReLU was dropped: a sum of -1000 becomes 0 and ends at 5 with
    // it, while without it the product 1000 rounds to 2 and ends at 7.
    const std::vector<uint8_t> want = read<uint8_t>(r.ref);
    ASSERT_EQ(want.size(), 16u * 64) << r.ref;
    const auto net = [&](void* h) {
      int xs[4] = {1, 8, 8, 8}, ys[4] = {1, 16, 8, 8};
      const int three = 3, i128 = 128, shift = -9;
      add_int8_asym_quant_conv_layer(h, xs, 4, "x", ys, 4, "y", "y", w.data(), nullptr, 3, 3, 1,
                                     1, 1, 1, 1, 1, 1, 1, 1, false, &three, false, &i128, false,
                                     false, true, true);
      char sums[] = "y", relu_out[] = "r";
      const auto info = [&](char* name) { return DataInfo{name, ys, 4, 0, nullptr, 1, 0, DTYPE_INT32}; };
      add_relu_layer_unified(h, 0.0f, -1.0f, info(sums), info(relu_out));
      add_int32_requant_layer(h, ys, 4, relu_out, ys, 4, "q", false, &r.mul, &shift, false,
                              &r.offset, DTYPE_INT32, r.out, 2, ROUND_INF);
    };
    for (const char* force_global : {"0", static_cast<const char*>(nullptr)}) {
      SCOPED_TRACE(std::string(r.ref) + (force_global ? " global" : " planned"));
      std::string log;
      const int status =
          compile_in_child((std::string(r.ref) + (force_global ? "_global" : "_planned")).c_str(),
                           net, x.data(), {{"q", want.data()}}, log, force_global);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << tail(log);
    }
  }
}

// An 8-bit convolution over a 192x192 plane and a ReLU on its sums, left to
// the planner: the two layers run in one layer group, which is cut into rows
// (their two 32-bit planes take 144 KiB of each 256 KiB lane apiece), every
// row of each checked against the integer model (the 8-bit input is loaded
// at each slice's row offset, the 32-bit results stored at theirs).
TEST_F(QuantAsymCModel, EightBitPlaneCutIntoRowsMatchesTheIntegerModel) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::vector<uint8_t> x = read<uint8_t>("bx");
  const std::vector<int8_t> w = read<int8_t>("bw");
  const std::vector<int32_t> y = read<int32_t>("b_relu");
  ASSERT_EQ(y.size(), 16u * 192 * 192);
  const auto net = [&](void* h) {
    // A channel of 32-bit sums takes 192 * 192 * 4 = 147456 bytes, so the sums and the rectified
    // sums together need 288 KiB in a lane of 256 KiB. A smaller plane would fit in one piece, and
    // the test would no longer reach the cut into rows.
    int xs[4] = {1, 16, 192, 192}, ys[4] = {1, 16, 192, 192};
    const int three = 3, i128 = 128;
    add_int8_asym_quant_conv_layer(h, xs, 4, "x", ys, 4, "y", "y", w.data(), nullptr, 3, 3, 1, 1,
                                   1, 1, 1, 1, 1, 1, 1, false, &three, false, &i128, false, false,
                                   true, true);
    char sums[] = "y", relu_out[] = "r";
    const auto info = [&](char* name) { return DataInfo{name, ys, 4, 0, nullptr, 1, 0, DTYPE_INT32}; };
    add_relu_layer_unified(h, 0.0f, -1.0f, info(sums), info(relu_out));
  };
  std::string log;
  const int status = compile_in_child("rows_planned", net, x.data(), {{"r", y.data()}}, log);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << tail(log);
}

// An 8-bit convolution at stride 16, left to the planner with a consumer
// it could be grouped with: the local convolution command takes strides up
// to 15, so the layer runs alone (the split kernel) and matches the model.
TEST_F(QuantAsymCModel, StrideSixteenConvolutionMatchesTheIntegerModel) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::vector<uint8_t> x = read<uint8_t>("sx");
  const std::vector<int8_t> w = read<int8_t>("sw");
  const std::vector<int32_t> y = read<int32_t>("s16");
  ASSERT_EQ(y.size(), 16u * 4);
  const auto net = [&](void* h) {
    int xs[4] = {1, 8, 32, 32}, ys[4] = {1, 16, 2, 2};
    const int three = 3, i128 = 128;
    // The kernel and the stride are both 16 and nothing is padded, so the 32x32 plane falls into 2
    // x 2 patches that do not overlap. The arguments after the four zero pads are the strides,
    // then the dilations.
    add_int8_asym_quant_conv_layer(h, xs, 4, "x", ys, 4, "y", "y", w.data(), nullptr, 16, 16, 1,
                                   0, 0, 0, 0, 16, 16, 1, 1, false, &three, false, &i128, false,
                                   false, true, true);
    const int mul = 1, shift = 0, offset = 0;
    add_int32_requant_layer(h, ys, 4, "y", ys, 4, "q", false, &mul, &shift, false, &offset,
                            DTYPE_INT32, DTYPE_INT16, 2, ROUND_INF);
  };
  std::string log;
  const int status = compile_in_child("stride16_planned", net, x.data(), {{"y", y.data()}}, log);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << tail(log);
}

// Requantisations the QY7104X cannot compute stop the compile with one line
// naming the layer, with the check and without, and write no model: modes 0
// and 1 of an 8-bit input (the chip's 8-bit path multiplies, shifts and adds
// as mode 2 does, where modes 0 and 1 multiply high first), negative
// per-channel offsets into UINT16 and negative per-tensor offsets into an
// unsigned type (read as unsigned).
TEST_F(QuantAsymCModel, RequantFormsWithoutKernelAreRefused) {
  // `line` is the part of the message that has to appear, and `per_channel` switches the
  // multipliers, shifts and offsets together. The last two rows and the one before them share
  // their numbers and differ in this flag or in the result type, as the message names the channel
  // only in the per-channel form.
  struct Case {
    const char* tag;
    int mode;
    DATA_TYPE_T in_t, out_t;
    bool per_channel;
    const char* line;
  };
  const Case cases[] = {
      {"mode0_pc", 0, DTYPE_INT8, DTYPE_INT8, true,
       "name=q: requantisation mode 0 of an 8-bit input has no QY7104X kernel"},
      {"mode0", 0, DTYPE_UINT8, DTYPE_INT16, false,
       "name=q: requantisation mode 0 of an 8-bit input has no QY7104X kernel"},
      {"mode1_pc", 1, DTYPE_INT8, DTYPE_INT8, true,
       "name=q: requantisation mode 1 of an 8-bit input has no QY7104X kernel"},
      {"mode1", 1, DTYPE_INT8, DTYPE_INT32, false,
       "name=q: requantisation mode 1 of an 8-bit input has no QY7104X kernel"},
      {"uint16_negative_offset", 2, DTYPE_INT32, DTYPE_UINT16, true,
       "layer 'q': per-channel requantisation into UINT16 with offset -6 (channel 0) has no "
       "QY7104X kernel"},
      // One offset for the tensor is read as unsigned for both unsigned results.
      {"uint16_negative_offset_per_tensor", 2, DTYPE_INT32, DTYPE_UINT16, false,
       "layer 'q': requantisation into UINT16 with offset -6 has no QY7104X kernel"},
      {"uint8_negative_offset_per_tensor", 2, DTYPE_INT32, DTYPE_UINT8, false,
       "layer 'q': requantisation into UINT8 with offset -6 has no QY7104X kernel"},
  };
  // Large enough for the widest input, 64 elements of 32 bits; the rows with an 8-bit input need
  // only a quarter of it. The values and the zero reference do not matter, because the compile has
  // to stop before it computes anything.
  const std::vector<int32_t> x(64, 5);
  const std::vector<int32_t> ref(64, 0);
  for (const Case& c : cases) {
    const auto net = [&](void* h) {
      int xs[4] = {1, 4, 4, 4};
      // The first offset is the negative one. The per-channel rows meet it on channel 0, which the
      // expected text names, and the layer-wide rows read just this first entry, so both forms
      // report -6.
      const int mul[4] = {1518500250, 1300000000, 1073741824, 2000000000};
      const int shift[4] = {-2, -3, 0, -1}, offset[4] = {-6, 3, 0, 1};
      add_int32_requant_layer(h, xs, 4, "x", xs, 4, "q", c.per_channel, mul, shift, c.per_channel,
                              offset, c.in_t, c.out_t, c.mode, ROUND_INF);
    };
    expect_refused(std::string("refuse_") + c.tag, net, x.data(), "q", ref.data(), c.line);
  }
}

// One weight zero point is read as the weight's 8-bit type: with a wider
// weight no zero point reached the layer at all (neither its constant nor
// a tensor), so the compile stops naming the layer.
TEST_F(QuantAsymCModel, OneZeroPointOfAWideWeightIsRefused) {
  const std::vector<uint8_t> x(4 * 16, 9);
  const std::vector<int16_t> w(4 * 4 * 9, 2);
  const std::vector<int32_t> ref(4 * 16, 0);
  const auto net = [&](void* h) {
    int xs[4] = {1, 4, 4, 4};
    // The zero point is declared with the weight's 16-bit type, so the pointer is valid however
    // wide the reader takes it. Its value, 3, would matter to the sums, and leaving it out without
    // a word would give wrong ones.
    const int16_t kzp = 3;
    add_quant_conv_layer(h, "x", xs, 4, DTYPE_UINT8, w.data(), DTYPE_INT16, nullptr, DTYPE_INT32,
                         "y", xs, 4, DTYPE_INT32, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, false, -1.0f,
                         0, &kzp, 1, nullptr, 0);
  };
  expect_refused("refuse_wide_kzp", net, x.data(), "y", ref.data(),
                 "quantized convolution 'y': one weight zero point needs an 8-bit weight, not "
                 "I16");
}

// An asymmetric depthwise layer of unsigned input, weights and bias with a
// kernel zero point of 0 sums unsigned: the symmetric kernel's UINT32 sums
// over the input padded with its zero point, past 2^31 where the bias is
// large, into the layer's UINT32 result or saturated into an INT32 one. The
// result is the int64 model's, planned and global.
TEST_F(QuantAsymCModel, UnsignedDepthwiseSumsMatchTheIntegerModel) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::vector<uint8_t> x = px_4();
  const std::vector<uint8_t> w = adw_weights();
  // The biases sit close to the limits. 2147383648 is 100000 below 2^31, so larger sums cross it
  // and smaller ones do not. 4293918720 is 2^20 below 2^32, and nine products of 255 * 255 add at
  // most 585225, so it cannot wrap. For the INT32 row 3000000000 is already past the top, and its
  // channel has to read 2147483647.
  const struct {
    const char* ref;
    int izp;
    std::vector<uint32_t> bias;
    DATA_TYPE_T out_t;
    bool global;
  } cases[] = {
      {"adw_u32_pad0", 0, {}, DTYPE_UINT32, false},
      {"adw_u32_pad77", 77, {5, 2147383648u, 4293918720u, 70000}, DTYPE_UINT32, false},
      {"adw_u32_pad77", 77, {5, 2147383648u, 4293918720u, 70000}, DTYPE_UINT32, true},
      {"adw_i32_pad200", 200, {9, 2147183648u, 3000000000u, 0}, DTYPE_INT32, false},
  };
  for (const auto& c : cases) {
    const std::string tag = std::string(c.ref) + (c.global ? "_global" : "_planned");
    SCOPED_TRACE(tag);
    const std::vector<uint32_t> want = read<uint32_t>(c.ref);
    ASSERT_EQ(want.size(), 4u * 64);
    const auto net = [&](void* h) {
      int xs[4] = {1, 4, 8, 8};
      const int zero = 0;
      if (c.out_t == DTYPE_UINT32) {
        // With the three sign flags clear and a zero point of 0 this builder derives UINT32 by
        // itself. An empty bias vector becomes a null pointer together with a clear has_bias, as
        // the pointer of an empty vector should not stand for data.
        add_int8_asym_quant_conv_layer(h, xs, 4, "x", xs, 4, "y", "y", w.data(),
                                       c.bias.empty() ? nullptr : c.bias.data(), 3, 3, 4, 1, 1, 1,
                                       1, 1, 1, 1, 1, !c.bias.empty(), &zero, false, &c.izp, false,
                                       false, false, false);
        return;
      }
      // The flat builder takes the result's type as given.
      const uint8_t kzp = 0, izp = static_cast<uint8_t>(c.izp);
      qycompiler_net* n = static_cast<Qycompiler*>(h)->get_qycompiler_net();
      qycompiler_net_inf_quant_conv(n, "x", xs, 4, DTYPE_UINT8, w.data(), DTYPE_UINT8,
                                    c.bias.data(), DTYPE_UINT32, "y", xs, 4, c.out_t, 3, 3, 4, 1,
                                    1, 1, 1, 1, 1, 1, 1, false, 0.0f, 0, &kzp, 1, &izp, 1);
    };
    std::string log;
    const int status = compile_in_child(tag.c_str(), net, x.data(), {{"y", want.data()}}, log,
                                        c.global ? "0" : nullptr);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << tail(log);
  }
}

// The same unsigned depthwise layers into INT32 with a per-channel
// requantisation into 8 bits after them, which the compile fuses into the
// convolution: the layer runs as the symmetric kernel's UINT32 sums,
// saturated into INT32 and requantised per channel by a layer of its own.
// The result is the int64 model's, planned and global.
TEST_F(QuantAsymCModel, UnsignedDepthwiseWithAFusedRequantisationMatchesTheIntegerModel) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::vector<uint8_t> x = px_4();
  const std::vector<uint8_t> w = adw_weights();
  // The global row repeats the data of the one before it, so a difference between the two points
  // at the way the layer was placed and not at the numbers. The references were saturated to INT32
  // before the requantisation, and the order counts for the 3000000000 bias.
  const struct {
    const char* ref;
    int izp;
    std::vector<uint32_t> bias;
    std::vector<int> offset;
    DATA_TYPE_T out_t;
    bool global;
  } cases[] = {
      {"adw_rq_i8_pad0", 0, {}, {-3, 2, 0, -1}, DTYPE_INT8, false},
      {"adw_rq_u8_pad77", 77, {5, 70000, 123456, 0}, {0, 3, 1, 6}, DTYPE_UINT8, false},
      {"adw_rq_i8_pad200", 200, {9, 300000, 3000000000u, 0}, {-3, 2, 0, -1}, DTYPE_INT8, false},
      {"adw_rq_i8_pad200", 200, {9, 300000, 3000000000u, 0}, {-3, 2, 0, -1}, DTYPE_INT8, true},
  };
  for (const auto& c : cases) {
    const std::string tag = std::string(c.ref) + (c.global ? "_global" : "_planned");
    SCOPED_TRACE(tag);
    const std::vector<uint8_t> want = read<uint8_t>(c.ref);
    ASSERT_EQ(want.size(), 4u * 64);
    const auto net = [&](void* h) {
      int xs[4] = {1, 4, 8, 8};
      const uint8_t kzp = 0, izp = static_cast<uint8_t>(c.izp);
      qycompiler_net* n = static_cast<Qycompiler*>(h)->get_qycompiler_net();
      qycompiler_net_inf_quant_conv(n, "x", xs, 4, DTYPE_UINT8, w.data(), DTYPE_UINT8,
                                    c.bias.empty() ? nullptr : c.bias.data(), DTYPE_UINT32, "s", xs,
                                    4, DTYPE_INT32, 3, 3, 4, 1, 1, 1, 1, 1, 1, 1, 1, false, 0.0f, 0,
                                    &kzp, 1, &izp, 1);
      const int mul[4] = {3, 1, 2, 5}, shift[4] = {-12, -13, -11, -14};
      // On channel 2 the sum is held at 2147483647; times 2 and shifted by 11 that is far above
      // the range and ends at 127. Read as a signed number without the saturation, the same bits
      // would be negative and end at -128. The multipliers and shifts repeat fmul and fsh of the
      // Python text.
      add_int32_requant_layer(h, xs, 4, "s", xs, 4, "q", true, mul, shift, true, c.offset.data(),
                              DTYPE_INT32, c.out_t, 2, ROUND_INF);
    };
    std::string log;
    const int status = compile_in_child(tag.c_str(), net, x.data(), {{"q", want.data()}}, log,
                                        c.global ? "0" : nullptr);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << tail(log);
  }
}

// A padding past 15 rows or columns moves into PAD layers in front of the
// convolution: those pad with the input's zero point as the layer does, a
// full convolution's (kernel zero point 3) and the unsigned depthwise one's
// above alike; the sums are the int64 model's.
TEST_F(QuantAsymCModel, PaddingsPast15PadWithTheInputZeroPoint) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::vector<uint8_t> x = px_4();
  const std::vector<int8_t> wf = pw_4x4();
  const std::vector<uint8_t> wd = adw_weights();
  const std::vector<int32_t> full = read<int32_t>("pad16_full");
  const std::vector<uint32_t> dw = read<uint32_t>("pad16_dw");
  // The extents follow from the pads: 8 + 16 + 17 - 2 = 39 rows and 8 + 1 + 20 - 2 = 27 columns,
  // and for the depthwise layer 8 + 16 + 2 - 2 = 24 by 8 + 18 + 0 - 2 = 24. On each axis a pad
  // past 15 meets one that may be small, so the split has to treat the four sides separately.
  ASSERT_EQ(full.size(), 4u * 39 * 27);
  ASSERT_EQ(dw.size(), 4u * 24 * 24);
  const int zero = 0, kzp = 3, izp = 77;
  // Declared as std::function and not with auto, because the loop below picks one of the two nets
  // with a conditional expression, and two lambdas have no common type.
  const std::function<void(void*)> full_net = [&](void* h) {
    int xs[4] = {1, 4, 8, 8}, ys[4] = {1, 4, 39, 27};
    add_int8_asym_quant_conv_layer(h, xs, 4, "x", ys, 4, "y", "y", wf.data(), nullptr, 3, 3, 1, 16,
                                   17, 1, 20, 1, 1, 1, 1, false, &kzp, false, &izp, false, false,
                                   true, false);
  };
  const std::function<void(void*)> dw_net = [&](void* h) {
    int xs[4] = {1, 4, 8, 8}, ys[4] = {1, 4, 24, 24};
    add_int8_asym_quant_conv_layer(h, xs, 4, "x", ys, 4, "y", "y", wd.data(), nullptr, 3, 3, 4, 16,
                                   2, 18, 0, 1, 1, 1, 1, false, &zero, false, &izp, false, false,
                                   false, false);
  };
  for (const auto& c : {std::make_pair("pad16_full", static_cast<const void*>(full.data())),
                        std::make_pair("pad16_dw", static_cast<const void*>(dw.data()))}) {
    SCOPED_TRACE(c.first);
    std::string log;
    // The name serves three purposes: it is the tag of the log, the title in a failure and,
    // through its seventh character, the choice of the net. Renaming a reference has to keep an
    // "f" at that place for the full convolution.
    const int status = compile_in_child(c.first, c.first[6] == 'f' ? full_net : dw_net,
                                        x.data(), {{"y", c.second}}, log);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << tail(log);
  }
}

// A PAD layer of 0 in front of a convolution padding with its input zero
// point 77 stays a layer of its own: folded into the convolution's padding
// its rows would read 77.
TEST_F(QuantAsymCModel, APadOfZeroInFrontKeepsItsValue) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::vector<uint8_t> x = px_4();
  const std::vector<int8_t> wf = pw_4x4();
  const std::vector<int32_t> want = read<int32_t>("pad0_then_zp77");
  ASSERT_EQ(want.size(), 4u * 11 * 12);
  const int kzp = 3, izp = 77;
  const auto net = [&](void* h) {
    int xs[4] = {1, 4, 8, 8}, ps[4] = {1, 4, 11, 12}, ys[4] = {1, 4, 11, 12};
    const int pads[4] = {2, 1, 1, 3};
    // The pads are top 2, bottom 1, left 1 and right 3, which make 8 + 3 = 11 rows and 8 + 4 = 12
    // columns. Four different borders of zeros, with the convolution's own ring of 77 around them,
    // make a mixed-up side or value visible in the sums.
    add_pad_layer(h, xs, 4, "x", ps, 4, 0.0f, "xp", pads, 2, 0);
    // The flat pad types a tensor it meets first as FP32: these move codes.
    qycompiler_net* n = static_cast<Qycompiler*>(h)->get_qycompiler_net();
    // Has to come before the convolution is added, which takes "xp" as an unsigned 8-bit input.
    // Without it the pad layer would be handling floats while the data handed to the check is
    // bytes.
    for (const char* t : {"x", "xp"}) n->get_net_graph()->get_tensor_by_name(t)->set_data_type(DTYPE_UINT8);
    add_int8_asym_quant_conv_layer(h, ps, 4, "xp", ys, 4, "y", "y", wf.data(), nullptr, 3, 3, 1, 1,
                                   1, 1, 1, 1, 1, 1, 1, false, &kzp, false, &izp, false, false,
                                   true, false);
  };
  expect_compile_passes(net, x.data(), {{"y", want.data()}});
}

// The chip's batch-matmul kernels take no left zero point: one of a
// constant or a per-channel set stops the compile before any code, with
// one line naming the layer (it stopped in the kernel's record without).
TEST_F(QuantAsymCModel, LeftZeroPointOfABatchMatmulIsRefusedNamingTheLayer) {
  const std::vector<uint8_t> x(2 * 3 * 4, 9);
  const std::vector<int8_t> w(2 * 4 * 5, 2);
  const std::vector<int32_t> ref(2 * 3 * 5, 0);
  for (const bool per_channel : {false, true}) {
    const auto net = [&](void* h) {
      int l[3] = {2, 3, 4}, r[3] = {2, 4, 5}, o[3] = {2, 3, 5};
      // The constant form reads the first entry, 3, and the per-channel form the whole set. The
      // right zero points are zeros, so the left ones are the only cause for a refusal. The first
      // two entries are equal and not zero, and the last is 0, which a check of a single entry
      // could miss.
      const int lzp[4] = {3, 3, 1, 0}, rzp[5] = {0, 0, 0, 0, 0};
      add_int8_asym_quant_batch_matmul_layer(h, l, 3, "x", nullptr, r, 3, "w", w.data(), nullptr,
                                             o, 3, "y", lzp, rzp, per_channel, false, false,
                                             false, true, true);
    };
    expect_refused(per_channel ? "refuse_bmm_lzp_pc" : "refuse_bmm_lzp", net, x.data(), "y",
                   ref.data(),
                   std::string("type=QYNET_BATCH_MATMUL name=y: an 8-bit batch matmul with ") +
                       (per_channel ? "left zero points not given as the constant 0"
                                    : "the left zero point 3") +
                       " has no QY7104X kernel: the chip's kernels subtract zero points from the "
                       "right operand only");
  }
}

}  // namespace

namespace {

// The QY7102 computes in 32-bit float only: an asymmetric 8-bit fully
// connected layer (zero points 3 and 0) stops the compile with the
// generator's line naming the layer's output, and no model is written,
// instead of sums that ignore the zero point.
TEST(QuantAsymOlderChips, QY7102FullyConnectedWithZeroPointsStopsTheCompile) {
  // Has to be in place before the child is started, as the compile inside it needs this backend.
  // It lasts to the end of the test and covers both zero points.
  qytest::ChildProcessScope stubs(true);  // the QY7102's recording backend
  const std::string out = qytest::make_temp_dir();
  const std::vector<int8_t> w(16 * 8, 5);
  // The zero point 0 is refused like 3, since the reason is the 8-bit input and not the zero
  // point. This keeps the stop from depending on a value that could be taken for a plain symmetric
  // layer.
  for (const int32_t kzp : {3, 0}) {
    SCOPED_TRACE(kzp);
    const auto compile = [&] {
      void* h = create_qycompiler_dir("QY7102", out.c_str());
      const int xs[2] = {4, 16};
      add_quant_fc_layer(h, "x", xs, 2, DTYPE_UINT8, w.data(), DTYPE_INT8, false, nullptr,
                         DTYPE_INT32, "y", DTYPE_INT32, 16, 8, false, -1.0f, 0, &kzp, 1);
      add_input(h, "x");
      __qycompile(h, "fc");
      finish_qycompiler(h);
      std::_Exit(0);
    };
    // Unlike the helper above, this child keeps its stderr, so the macro can match the text itself
    // and no log file is needed. A compile that went through would leave with 0 and fail the test
    // for 255.
    EXPECT_EXIT(
        compile(), ::testing::ExitedWithCode(255),
        "layer of output \"y\": tensor \"x\" has data type 3; the QY7102 computes in 32-bit "
        "float only");
    // The directory is shared by both turns, so the second look also confirms that nothing was
    // left behind by the first.
    EXPECT_FALSE(std::filesystem::exists(out + "/compilation.qymodel"));
  }
}

}  // namespace
