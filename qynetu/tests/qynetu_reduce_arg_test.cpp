// The ReduceFull, Arg, Select and DtypeConvert converters: their roads on
// the graph language's host reference and libjfw's forwards against an
// int64 / float numpy model, the operations they emit, their refusals, the
// generated test layers and small networks compiled for the QY7104X with
// the result check.
#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "interface/qycompiler_if.h"
#include "interface/qycompiler_if_shape.h"
#include "interface/qycompiler_if_unified_datatype.h"
#include "ir_builder.h"
#include "jfw/io.hpp"
#include "jfw/net.hpp"
#include "qynetu/base_op.h"
#include "qynetu/utils.h"
#include "layer_rows.h"
#include "qynetu_test_util.h"
#include "session.h"

namespace {

using ::testing::ExitedWithCode;
using qynetu_test::json_list;
using qynetu_test::read_numbers;
using qynetu_test::blob_values;
using qynetu_test::deploy_row_layer;
using qynetu_test::load_row_net;
using qynetu_test::RowNet;

// Seeded input values of blob k: the type's range for 8-bit blobs, halves
// in [-8, 8] for float ones.
void fill(jfw::Blob<float>* b, int k) {
  // A fixed seed per blob index makes the values repeat from run to run, while two inputs of one
  // layer still get different streams. mt19937's output is laid down by the standard, so the
  // numbers do not depend on the platform.
  std::mt19937 rng(301 + k);
  for (int64_t i = 0; i < b->count(); ++i) {
    // One draw is taken per element, before the zero test, so element i uses the i-th draw
    // whatever the type and however many earlier elements became zero.
    const uint32_t v = rng();
    // A condition "c" and float values are 0 one time in three.
    if ((b->get_blob_name() == "c" || b->get_blob_dtype() == jfw::DTYPE_FP32) && v % 3 == 0) {
      // The index is scaled by the type's width because the pointer counts bytes. All-zero bytes
      // are the value 0 in the integer types and in float alike, so one memset serves a condition
      // of either kind.
      std::memset(b->mutable_cpu_data<char>() + i * jfw::dtype_width(b->get_blob_dtype()), 0,
                  static_cast<size_t>(jfw::dtype_width(b->get_blob_dtype())));
      continue;
    }
    switch (b->get_blob_dtype()) {
      case jfw::DTYPE_FP32:
        // The remainder becomes an int before 16 is taken off, because in uint32_t a remainder
        // below 16 would wrap to a huge number. For example v = 34 gives 34 % 33 = 1, then -15,
        // then -7.5. The .5 values give the float to int8 cast real ties to round.
        b->mutable_cpu_data<float>()[i] = static_cast<float>(static_cast<int>(v % 33) - 16) / 2.0f;
        break;
      case jfw::DTYPE_UINT8:
        b->mutable_cpu_data<uint8_t>()[i] = static_cast<uint8_t>(v);
        break;
      case jfw::DTYPE_INT32:
        // The whole 32-bit range is used, so many magnitudes exceed 2^24 and the int32 to float
        // row has something to round.
        b->mutable_cpu_data<int32_t>()[i] = static_cast<int32_t>(v);
        break;
      default:
        // INT8 blobs land here. The low byte of the draw is kept, so the value 200 becomes -56.
        b->mutable_cpu_data<int8_t>()[i] = static_cast<int8_t>(v);
        break;
    }
  }
}

// The layer, its top and therefore its blob share one name, which is how fill() recognises a
// condition called "c". The default extents 2, 3, 4 and 5 all differ, so a mixed-up axis changes
// the result's shape; they make 120 values. The dtype is spliced in unquoted, as an enumerator
// name.
std::string input(const std::string& name, const char* dtype,
                  const std::string& dims = "dim: 2 dim: 3 dim: 4 dim: 5") {
  return "layer { name: \"" + name + "\" type: \"Input\" top: \"" + name +
         "\" input_param { shape { " + dims + " } dtype: " + dtype + " } }\n";
}

// ---------------------------------------------------------------------------
// Values: libjfw's forward and the emitted operations on the host, against
// the oracle.

struct ValueRow {
  // The rows fill this struct by position, so the order of the fields matters, and a row that sets
  // a late field must spell out the ones before it, as in {"x"}, 8, false.
  const char* label;
  // Placed in front of the layer text when the net is written, since a bottom has to be produced
  // before the layer that reads it.
  std::string inputs;             // input layers
  std::string layer;              // the layer "L" under test; its tops "L" (and "V")
  // JSON fields without the outer braces. A mark such as %1 stands for the values of bottom 1 and
  // is filled in by oracle_case().
  std::string oracle;             // the oracle's fields of the case, but the data
  // The field name under which bottom i's values are sent. "-" sends no such field, for a bottom
  // whose values already go in through a %i mark.
  std::vector<std::string> data;  // the oracle's data fields: one per input
  int deploy = 8;                 // 8: add_layer_fix8b, 32: add_layer_fp32
  // False on the DtypeConvert rows; the flag is handed on to the oracle comparison with the row.
  bool host = true;               // the emitted operations compute on the host
  // Arg rows with a second top "V" set this to 2; the other rows have one result to compare.
  int tops = 1;
};


// The first argument goes inside reduce_full_param and the second beside it, at layer level, where
// the scales, the version and the multiplier and shift fields live. An empty first argument still
// writes an empty reduce_full_param record.
std::string reduce_layer(const std::string& param, const std::string& extra) {
  return "layer { name: \"L\" type: \"ReduceFull\" bottom: \"x\" top: \"L\" " + extra +
         " reduce_full_param { " + param + " } }\n";
}

// RoadsMatchTheOracle looks a row up again by its index, so its table has to keep this order and
// length.
std::vector<ValueRow> value_rows() {
  const std::string x8 = input("x", "INT8"), u8 = input("x", "UINT8");
  const std::string xf = input("x", "FP32");
  // Together the two scales multiply a reduced value by 0.5 / 0.25 = 2. A sum of 90 becomes 180
  // and saturates to 127, so the sum row exercises the clamp as well as the scaling.
  const std::string scales =
      "scaleconvertbacktofloat_input_mul: 0.5 scaleconvertbacktofloat_output_mul: 0.25";
  // The integer road takes the bias off, multiplies, shifts right and adds the zero point. With
  // bias 5 a sum of 261 gives 256 * 3 = 768, 768 / 128 = 6, and 6 - 3 = 3.
  const std::string v10 = "version: VERSION_10 mul_branch: 3 rshift_branch: 7 zero_point: -3";
  // The oracle's axes are written out already resolved: the layer's -1 appears as 3, its -2 as 2
  // and a missing list as [0,1,2,3]. That way the converter's handling of negative and absent axes
  // is compared with an independent statement of it. "op" carries the schema's operation number, 1
  // for mean, 2 for sum, 3 for max and 6 to 8 for L2, L1 and sum of squares. "out" is the range
  // the result is clamped to, null where the result is float.
  return {
      {"reduce 8-bit mean over H and W, kept", x8,
       reduce_layer("operation: REDUCE_MEAN axis: 2 axis: 3 need_keep_dims: true", scales),
       "\"kind\":\"reduce8\",\"op\":1,\"axes\":[2,3],\"keep\":true,\"s_in\":0.5,\"s_out\":0.25,"
       "\"out\":[-128,127]",
       {"x"}},
      {"reduce 8-bit max over the last axis, dropped, unsigned", u8,
       reduce_layer("operation: REDUCE_MAX axis: -1",
                    "scaleconvertbacktofloat_input_mul: 0.5 scaleconvertbacktofloat_output_mul: "
                    "0.75 followedbyrelu: true"),
       "\"kind\":\"reduce8\",\"op\":3,\"axes\":[3],\"keep\":false,\"s_in\":0.5,\"s_out\":0.75,"
       "\"out\":[0,255]",
       {"x"}},
      {"reduce 8-bit sum over C, into 8 bits by 2 (saturating)", x8,
       reduce_layer("operation: REDUCE_SUM axis: 1 need_keep_dims: true", scales),
       "\"kind\":\"reduce8\",\"op\":2,\"axes\":[1],\"keep\":true,\"s_in\":0.5,\"s_out\":0.25,"
       "\"out\":[-128,127]",
       {"x"}},
      {"reduce version 10 sum over C and W, bias 5", x8,
       reduce_layer("operation: REDUCE_SUM axis: 1 axis: 3 need_keep_dims: true bias_fix8b: 5", v10),
       "\"kind\":\"reduce8\",\"v10\":true,\"op\":2,\"axes\":[1,3],\"keep\":true,\"bias\":5,"
       "\"mul\":3,\"rshift\":7,\"zp\":-3,\"out\":[-128,127]",
       {"x"}},
      {"reduce version 10 mean of unsigned values (32-bit unsigned sums), no bias", u8,
       reduce_layer("operation: REDUCE_MEAN axis: 2 need_keep_dims: true",
                    "version: VERSION_10 mul_branch: 50 rshift_branch: 6 zero_point: 4 "
                    "followedbyrelu: true"),
       "\"kind\":\"reduce8\",\"v10\":true,\"op\":1,\"axes\":[2],\"keep\":true,\"bias\":0,"
       "\"mul\":50,\"rshift\":6,\"zp\":4,\"out\":[0,255]",
       {"x"}},
      {"reduce version 10 sum of unsigned values less a bias of 300", u8,
       reduce_layer("operation: REDUCE_SUM axis: 1 need_keep_dims: true bias_fix8b: 300",
                    "version: VERSION_10 mul_branch: 45 rshift_branch: 7 zero_point: 9 "
                    "followedbyrelu: true"),
       "\"kind\":\"reduce8\",\"v10\":true,\"op\":2,\"axes\":[1],\"keep\":true,\"bias\":300,"
       "\"mul\":45,\"rshift\":7,\"zp\":9,\"out\":[0,255]",
       {"x"}},
      {"reduce version 10 max over every axis", x8,
       reduce_layer("operation: REDUCE_MAX need_keep_dims: true bias_fix8b: -2",
                    "version: VERSION_10 mul_branch: 200 rshift_branch: 6"),
       "\"kind\":\"reduce8\",\"v10\":true,\"op\":3,\"axes\":[0,1,2,3],\"keep\":true,\"bias\":-2,"
       "\"mul\":200,\"rshift\":6,\"zp\":0,\"out\":[-128,127]",
       {"x"}},
      {"reduce float mean over H", xf,
       reduce_layer("operation: REDUCE_MEAN axis: 2 need_keep_dims: true", ""),
       "\"kind\":\"reduce_float\",\"op\":1,\"axes\":[2],\"keep\":true", {"x"}, 32},
      // Operations 6 to 8 are the schema's L2, L1 and sum of squares.
      {"reduce float sum of squares over C and H, dropped", xf,
       reduce_layer("operation: 8 axis: 1 axis: -2", ""),
       "\"kind\":\"reduce_float\",\"op\":8,\"axes\":[1,2],\"keep\":false", {"x"}, 32},
      {"reduce float L2 over W", xf, reduce_layer("operation: 6 axis: 3 need_keep_dims: true", ""),
       "\"kind\":\"reduce_float\",\"op\":6,\"axes\":[3],\"keep\":true", {"x"}, 32},
      {"reduce float REDUCE_L2 by name over C", xf,
       reduce_layer("operation: REDUCE_L2 axis: 1 need_keep_dims: true", ""),
       "\"kind\":\"reduce_float\",\"op\":6,\"axes\":[1],\"keep\":true", {"x"}, 32},
      {"reduce float REDUCE_L1 over H and W", xf,
       reduce_layer("operation: REDUCE_L1 axis: 2 axis: 3 need_keep_dims: true", ""),
       "\"kind\":\"reduce_float\",\"op\":7,\"axes\":[2,3],\"keep\":true", {"x"}, 32},
      {"reduce 8-bit REDUCE_L2 over W", x8,
       reduce_layer("operation: REDUCE_L2 axis: 3 need_keep_dims: true",
                    "scaleconvertbacktofloat_input_mul: 0.5 scaleconvertbacktofloat_output_mul: 2"),
       "\"kind\":\"reduce8\",\"op\":6,\"axes\":[3],\"keep\":true,\"s_in\":0.5,\"s_out\":2,"
       "\"out\":[-128,127]",
       {"x"}},
      {"reduce 8-bit REDUCE_SUMSQ over C", x8,
       reduce_layer("operation: REDUCE_SUMSQ axis: 1 need_keep_dims: true",
                    "scaleconvertbacktofloat_input_mul: 0.0625 "
                    "scaleconvertbacktofloat_output_mul: 2"),
       "\"kind\":\"reduce8\",\"op\":8,\"axes\":[1],\"keep\":true,\"s_in\":0.0625,"
       "\"s_out\":2,\"out\":[-128,127]",
       {"x"}},
      {"arg max along C, positions only", x8,
       "layer { name: \"L\" type: \"Arg\" bottom: \"x\" top: \"L\" arg_param { axis: 1 } }\n",
       "\"kind\":\"arg\",\"axis\":1,\"min\":false,\"tops\":1", {"x"}},
      {"arg min along the last axis of unsigned values, with the values", u8,
       "layer { name: \"L\" type: \"Arg\" bottom: \"x\" top: \"L\" top: \"V\" followedbyrelu: "
       "true arg_param { axis: -1 op_is_min: true out_val: true top_k: 3 } }\n",
       "\"kind\":\"arg\",\"axis\":3,\"min\":true,\"tops\":2", {"x"}, 8, true, 2},
      {"arg float max along H with the values", xf,
       "layer { name: \"L\" type: \"Arg\" bottom: \"x\" top: \"L\" top: \"V\" arg_param { axis: 2 "
       "} }\n",
       "\"kind\":\"arg\",\"axis\":2,\"min\":false,\"tops\":2", {"x"}, 32, true, 2},
      {"select, both branches constant (200 is the byte -56)", input("c", "INT8"),
       "layer { name: \"L\" type: \"Select\" bottom: \"c\" top: \"L\" select_param { s0_is_const: "
       "true s0_value_fix8b: 200 s1_is_const: true s1_value_fix8b: 7 } }\n",
       "\"kind\":\"select8\",\"b\":[{\"const\":200},{\"const\":7}],\"out\":[-128,127]", {"cond"}},
      {"select, s0 constant, s1 from bottom 1 with pair 0", input("c", "INT8") + input("a", "INT8"),
       "layer { name: \"L\" type: \"Select\" bottom: \"c\" bottom: \"a\" top: \"L\" mul_branch: 3 "
       "rshift_branch: 1 select_param { s0_is_const: true s0_value_fix8b: -5 } }\n",
       "\"kind\":\"select8\",\"b\":[{\"const\":-5},{\"signed\":true,\"mul\":3,\"rshift\":1,"
       "\"x\":%1}],\"out\":[-128,127]",
       {"cond", "-"}},
      {"select, both branches from bottoms, pairs 0 and 1",
       input("c", "INT8") + input("a", "INT8") + input("b", "INT8"),
       "layer { name: \"L\" type: \"Select\" bottom: \"c\" bottom: \"a\" bottom: \"b\" top: \"L\" "
       "mul_branch: 5 rshift_branch: 2 mul_branch: 255 rshift_branch: 8 }\n",
       "\"kind\":\"select8\",\"b\":[{\"signed\":true,\"mul\":5,\"rshift\":2,\"x\":%1},"
       "{\"signed\":true,\"mul\":255,\"rshift\":8,\"x\":%2}],\"out\":[-128,127]",
       {"cond", "-", "-"}},
      {"select float, s1 constant", input("c", "FP32") + input("a", "FP32"),
       "layer { name: \"L\" type: \"Select\" bottom: \"c\" bottom: \"a\" top: \"L\" select_param { "
       "s1_is_const: true s1_value: 2.75 } }\n",
       "\"kind\":\"select_float\",\"b\":[{\"x\":%1},{\"const\":2.75}]", {"cond", "-"}, 32},
      {"dtype convert float to int8: halves away from zero, saturated", xf,
       "layer { name: \"L\" type: \"DtypeConvert\" bottom: \"x\" top: \"L\" dtype_convert_param { "
       "dtype_i: 0 dtype_o: 2 } }\n",
       "\"kind\":\"cast\",\"out\":[-128,127]", {"x"}, 8, false},
      {"dtype convert uint8 to float", u8,
       "layer { name: \"L\" type: \"DtypeConvert\" bottom: \"x\" top: \"L\" dtype_convert_param { "
       "dtype_i: 3 dtype_o: 0 } }\n",
       "\"kind\":\"cast\",\"out\":null", {"x"}, 8, false},
      {"dtype convert int32 to float: 24 bits kept, halves away from zero",
       input("x", "INT32"),
       "layer { name: \"L\" type: \"DtypeConvert\" bottom: \"x\" top: \"L\" dtype_convert_param { "
       "dtype_i: 6 dtype_o: 0 } }\n",
       "\"kind\":\"cast\",\"out\":null", {"x"}, 8, false},
      {"dtype convert int8 to int16 (type 4)", x8,
       "layer { name: \"L\" type: \"DtypeConvert\" bottom: \"x\" top: \"L\" dtype_convert_param { "
       "dtype_i: 2 dtype_o: 4 } }\n",
       "\"kind\":\"cast\",\"out\":[-32768,32767]", {"x"}, 8, false},
  };
}

// The oracle's case of a row: its fields with the loaded inputs' values.
std::string oracle_case(const ValueRow& row, const RowNet& r) {
  // The bottoms are taken from the layer under test, in its own order, so bottom i lines up with
  // data[i] and with the mark %i.
  const qynetu::Blobs& bottoms = r.net->bottom_vecs()[r.index];
  // The object is opened here and closed by the return, once the input values and the shape have
  // been appended.
  std::string c = "{" + row.oracle;
  for (size_t i = 0; i < bottoms.size(); ++i) {
    // The values are read back from the loaded net rather than generated again, so the oracle
    // works on exactly what the forward saw.
    const std::string values = json_list(blob_values(*bottoms[i]));
    const std::string mark = "%" + std::to_string(i);
    const size_t at = c.find(mark);
    // One occurrence is replaced, which is enough because a row uses a given mark once. With
    // bottom 1 holding 4 and -7, "x":%1 turns into "x":[4,-7].
    if (at != std::string::npos) c.replace(at, mark.size(), values);
    // data needs an entry for every bottom of the row, since it is indexed without a length check.
    // A Select condition has the entry "cond" and is sent as that field; its branches have "-" and
    // are not sent twice.
    if (row.data[i] != "-") c += ",\"" + row.data[i] + "\":" + values;
  }
  // Bottom 0's shape stands for the whole case: in the Select rows the condition and the branches
  // have the same extents. It is copied into doubles to go through the same list formatter as the
  // values.
  std::vector<double> shape(bottoms[0]->shape().begin(), bottoms[0]->shape().end());
  return c + ",\"shape\":" + json_list(shape) + "}";
}

// Each row becomes a small net that is loaded, run and compared with what the Python oracle
// computes for the same inputs. The case text is built by a callback because the input values
// exist only once the row's net has been loaded.
TEST(QynetuReduceArg, RoadsMatchTheOracle) {
  // Kept in a local because the callback refers to it by index for as long as the comparison runs.
  const std::vector<ValueRow> rows = value_rows();
  std::vector<qynetu_test::OracleRow> table;
  // The deploy number is reduced to a flag here: 32 selects the float entry, and 8 the fix8b one.
  for (const ValueRow& row : rows)
    table.push_back({row.label, row.inputs + row.layer, row.deploy == 32, row.host, row.tops});
  // Values that are all alike show little.
  const auto spread = [](const std::vector<double>& want) {
    // The max over every axis leaves a single value, which cannot hold two distinct ones, so the
    // check is skipped for results of length one.
    if (want.size() > 1) {
      qynetu_test::more_distinct_than(1)(want);
    }
  };
  // fill and the lambda are called back from inside. k is the position in the table, which is also
  // the position in rows, since the table was built by walking rows in order.
  qynetu_test::expect_rows_match_oracle(
      qynetu_test::scratch_dir("reduce_arg_values"), "reduce_arg_oracle.py", table, fill,
      [&](size_t k, const RowNet& r) { return oracle_case(rows[k], r); }, {1e-5, true, spread});
}

// ---------------------------------------------------------------------------
// The operations each road emits, as the graph language's core calls.

struct OpRow {
  // Filled by position like ValueRow; a float row has to reach the last field to set deploy to 32.
  const char* label;
  std::string inputs, layer;
  // Compared as a whole list, so an extra, missing or reordered operation fails the row.
  std::vector<std::string> entries;   // core calls, in order
  // Fragments searched for in the layer calls of the trace. Their order and number of occurrences
  // are not checked; the entries list does that for the calls themselves.
  std::vector<std::string> in_trace;  // texts of the trace file
  int deploy = 8;
};

// The value test cannot tell two emissions apart that compute the same numbers. This one pins the
// sequence of core calls and their arguments, read back from the trace file.
TEST(QynetuReduceArg, EmittedOperations) {
  const std::string dir = qynetu_test::scratch_dir("reduce_arg_ops");
  const std::string x8 = input("x", "INT8"), u8 = input("x", "UINT8"), xf = input("x", "FP32");
  // The float road multiplies by the input scale and then by the inverse of the output scale, so
  // 0.25 shows up in the trace as a factor of 4.
  const std::string scales =
      "scaleconvertbacktofloat_input_mul: 0.5 scaleconvertbacktofloat_output_mul: 0.25";
  // Short names for the traced entry points that several rows expect: the cast, the operation with
  // a constant, and the reduction.
  const std::string cvt = "add_dtype_convert_layer_v2", cbin = "add_const_binary_layer_unified",
                    red = "add_reduce_full_layer_unified";
  // Constants appear in the trace as the hex of their little-endian bytes: 0.5f is 0000003f, 4.0f
  // is 00008040 and the int32 -5 is fbffffff. The reduction's arguments are keep_dims, the axis
  // count, the axis list and the core's method number. That number is not the schema's: mean, sum
  // and max are 0, 1 and 2 here but 1, 2 and 3 in a layer record.
  const std::vector<OpRow> rows = {
      {"reduce 8 bits: no axes is every axis in order, dropped; times 0.5 and 4", x8,
       reduce_layer("operation: REDUCE_SUM", scales),
       {cvt, cbin, red, cbin, cvt},
       {"\"args\":[0,4,[0,1,2,3],1,", "0000003f", "00008040"}},
      {"reduce version 10, bias 0: a copy of the unsigned sums", u8,
       reduce_layer("operation: REDUCE_MAX axis: -1 need_keep_dims: true",
                    "version: VERSION_10 mul_branch: 3 rshift_branch: 7 zero_point: 2 "
                    "followedbyrelu: true"),
       {red, "add_split_layer_unified", "add_int32_requant_layer"},
       // keep_dims, the axis count and list, the method; the sums unsigned
       // (7), the copy signed (6); multiplier 3, shift -7, offset 2.
       {"\"args\":[1,1,[3],2,", "\"data_type\":7}]", "\"data_type\":6}]",
        "[3,3,3],[-7,-7,-7],0,[2,2,2]"}},
      {"reduce version 10, bias 5: an add of -5", x8,
       reduce_layer("operation: REDUCE_MEAN axis: 2 axis: 1 need_keep_dims: true bias_fix8b: 5",
                    "version: VERSION_10 mul_branch: 3 rshift_branch: 7"),
       {red, cbin, "add_int32_requant_layer"},
       // The axes in the layer's order.
       {"\"args\":[1,2,[2,1],0,", "fbffffff"}},
      {"reduce float, [-1] is [3], kept", xf,
       reduce_layer("operation: REDUCE_PROD axis: -1 need_keep_dims: true", ""),
       {red},
       {"\"args\":[1,1,[3],4,"},
       32},
      {"arg int8, one top: positions in 32 bits", x8,
       "layer { name: \"L\" type: \"Arg\" bottom: \"x\" top: \"L\" arg_param { axis: -1 "
       "out_val: true top_k: 3 } }\n",
       {"add_arg_layer_unified"},
       {"\"args\":[3,0,"}},
      {"arg float, two tops, positions in their own type", xf,
       "layer { name: \"L\" type: \"Arg\" bottom: \"x\" top: \"L\" top: \"V\" arg_param { "
       "axis: 1 op_is_min: true is_index_int32: true } }\n",
       // The name-based two-top call is followed by its input's shape.
       {"qy_add_min_max_layer", "qy_set_input_param"},
       {"\"x\",[\"L\",\"V\"],0,1,1", "\"x\",0,0,[2,3,4,5]"},
       32},
      {"select int8, both constant", input("c", "INT8"),
       "layer { name: \"L\" type: \"Select\" bottom: \"c\" top: \"L\" select_param { "
       "s0_is_const: true s0_value_fix8b: 200 s1_is_const: true s1_value_fix8b: 7 } }\n",
       {"add_select_layer_unified"},
       {"\"c8\"", "\"07\""}},
      {"select int8, neither constant: two scaled bottoms",
       input("c", "INT8") + input("a", "INT8") + input("b", "INT8"),
       "layer { name: \"L\" type: \"Select\" bottom: \"c\" bottom: \"a\" bottom: \"b\" top: "
       "\"L\" mul_branch: 5 rshift_branch: 2 mul_branch: 4294967295 rshift_branch: 8 }\n",
       {"add_binary_shift_layer_unified", "add_binary_shift_layer_unified",
        "add_select_layer_unified"},
       {"ff"}},
      {"dtype convert: the layer's types, not the blobs'", x8,
       "layer { name: \"L\" type: \"DtypeConvert\" bottom: \"x\" top: \"L\" "
       "dtype_convert_param { dtype_i: 3 dtype_o: 9 } }\n",
       {cvt},
       // Types 3 and 0 (9 is float), rounding half away from zero (ROUND_INF 0).
       {"\"x\",\"L\",3,0,0]"}},
      {"dtype convert, float entry: the same cast", xf,
       "layer { name: \"L\" type: \"DtypeConvert\" bottom: \"x\" top: \"L\" "
       "dtype_convert_param { dtype_i: 0 dtype_o: 2 } }\n",
       {cvt},
       {"\"x\",\"L\",0,2,0]"},
       32},
  };
  for (const OpRow& row : rows) {
    // The label is attached to any failure below, since every row runs through the same lines.
    SCOPED_TRACE(row.label);
    // The rows share one directory, so each write replaces the net of the row before and has to
    // come before the load.
    ASSERT_TRUE(qynetu_test::write_jmodel(dir, "net", "name: \"o\"\n" + row.inputs + row.layer));
    RowNet r = load_row_net(dir, row.deploy == 32, fill);
    // The returned path names the trace written for this row's layer; it is parsed for the call
    // names first and read as text afterwards.
    const std::string trace = deploy_row_layer(dir, r, row.deploy == 32, qylang::COMPILE_TPU);
    const std::vector<std::string> entries = qynetu_test::traced_layer_entries(trace);
    // The layer calls of the trace.
    std::istringstream lines(qynetu_test::read_file(trace));
    std::string text;
    // Lines that mention qylang_flag are dropped, so an expected fragment must be found in a layer
    // call and cannot be met by a flag line.
    for (std::string line; std::getline(lines, line);) {
      if (line.find("qylang_flag") == std::string::npos) text += line + "\n";
    }
    // An EXPECT, so a wrong sequence in one row still lets its fragments and the later rows be
    // checked; the filtered trace is printed to show what was emitted.
    EXPECT_EQ(entries, row.entries) << text;
    for (const std::string& t : row.in_trace)
      EXPECT_NE(text.find(t), std::string::npos) << t << "\n" << text;
  }
}

// ---------------------------------------------------------------------------
// Small networks compiled for the QY7104X, each layer's result checked on
// the C model against libjfw's forward.

TEST(QynetuReduceArg, SmallNetworksCompileWithTheResultCheck) {
  // The batch is 1 here instead of the 2 used in the value rows; the other extents are the same.
  const std::string x = input("x", "INT8", "dim: 1 dim: 3 dim: 4 dim: 5");
  // Ends the nets at "L". The net of Arg with values adds a second Output of its own for "V".
  const std::string out = "layer { name: \"out\" type: \"Output\" bottom: \"L\" }\n";
  // Each case gives a name, the whole net text and the log lines that must appear. The two
  // ReduceFull lines show which road was taken: a record with the two scales goes through the v0
  // function, one marked VERSION_10 through v1.
  const std::vector<qynetu_test::NetCase> cases = {
      {"reduce_mean_8bit",
       "name: \"r\"\n" + x +
           reduce_layer("operation: REDUCE_MEAN axis: 2 axis: 3 need_keep_dims: true",
                        "scaleconvertbacktofloat_input_mul: 0.5 "
                        "scaleconvertbacktofloat_output_mul: 0.25") +
           out,
       {"qynetu: ReduceFull::add_layer_fix8b_v0()"}},
      {"reduce_sum_v10",
       "name: \"r\"\n" + x +
           reduce_layer("operation: REDUCE_SUM axis: 1 need_keep_dims: true bias_fix8b: 5",
                        "version: VERSION_10 mul_branch: 3 rshift_branch: 3 zero_point: -3") +
           out,
       {"qynetu: ReduceFull::add_layer_fix8b_v1()"}},
      {"arg_max",
       "name: \"a\"\n" + x +
           "layer { name: \"L\" type: \"Arg\" bottom: \"x\" top: \"L\" arg_param { axis: 1 } "
           "}\n" + out,
       {"qynetu: Arg::add_layer_fix8b(): layer-name=L"}},
      {"select_two_bottoms",
       "name: \"s\"\n" + input("c", "INT8", "dim: 1 dim: 3 dim: 4 dim: 5") +
           input("a", "INT8", "dim: 1 dim: 3 dim: 4 dim: 5") +
           input("b", "INT8", "dim: 1 dim: 3 dim: 4 dim: 5") +
           "layer { name: \"L\" type: \"Select\" bottom: \"c\" bottom: \"a\" bottom: \"b\" "
           "top: \"L\" mul_branch: 5 rshift_branch: 2 mul_branch: 3 rshift_branch: 1 }\n" + out,
       {"qynetu: Select::add_layer_fix8b(): layer-name=L"}},
      {"arg_min_with_values",
       "name: \"a\"\n" + input("x", "UINT8", "dim: 1 dim: 3 dim: 4 dim: 5") +
           "layer { name: \"L\" type: \"Arg\" bottom: \"x\" top: \"L\" top: \"V\" "
           "followedbyrelu: true arg_param { axis: -1 op_is_min: true } }\n" + out +
           "layer { name: \"out2\" type: \"Output\" bottom: \"V\" }\n",
       {"qynetu: Arg::add_layer_fix8b(): layer-name=L"}},
      {"select_constants",
       "name: \"s\"\n" + input("c", "INT8", "dim: 1 dim: 3 dim: 4 dim: 5") +
           input("a", "INT8", "dim: 1 dim: 3 dim: 4 dim: 5") +
           "layer { name: \"L\" type: \"Select\" bottom: \"c\" bottom: \"a\" top: \"L\" "
           "mul_branch: 3 rshift_branch: 1 select_param { s0_is_const: true s0_value_fix8b: 200 "
           "} }\n" + out,
       {"qynetu: Select::add_layer_fix8b(): layer-name=L"}},
      {"dtype_convert_float_to_int8",
       "name: \"d\"\n" + input("x", "FP32", "dim: 1 dim: 3 dim: 4 dim: 5") +
           "layer { name: \"L\" type: \"DtypeConvert\" bottom: \"x\" top: \"L\" "
           "dtype_convert_param { dtype_i: 0 dtype_o: 2 } }\n" + out,
       {"qynetu: DtypeConvert::add_layer_fix8b(): layer-name=L, top[0] name=L"}},
      {"dtype_convert_u8_to_float",
       "name: \"d\"\n" + input("x", "UINT8", "dim: 1 dim: 3 dim: 4 dim: 5") +
           "layer { name: \"L\" type: \"DtypeConvert\" bottom: \"x\" top: \"L\" "
           "dtype_convert_param { dtype_i: 3 dtype_o: 0 } }\n" + out,
       {"qynetu: DtypeConvert::add_layer_fix8b(): layer-name=L, top[0] name=L"}},
  };
  for (const auto& c : cases) {
    // The case name gives every net a directory of its own, so the files of one compilation cannot
    // be picked up by the next.
    const std::string dir = qynetu_test::scratch_dir(std::string("reduce_arg_") + c.name);
    ASSERT_TRUE(qynetu_test::write_jmodel(dir, "net", c.text));
    // True lets the traced calls go on to the core, which the compilation needs;
    // deploy_refused_and_exit() passes false to record them without forwarding.
    qynetu_test::start_core_trace(dir, true);
    // One layer alone is compared once, at its top in global memory.
    EXPECT_EXIT(qynetu_test::compile_checked_and_exit(dir, c.entries, 1), ExitedWithCode(0), "")
        << c.name;
  }
}

// ---------------------------------------------------------------------------
// Refusals: one line naming the layer (or the check text the converter keeps).

struct Refusal {
  // Rows are filled by position. One that sets held must also spell out deploy and zero_point, as
  // the "Arg" row does with 8, 0.
  const char* label;
  // The body of a layer record without the surrounding "layer { }", because it is parsed straight
  // into a LayerParameter.
  std::string layer;         // the layer record "L", in text
  std::vector<const char*> bottoms;  // the bottoms' types, each of shape 2x3x4x5
  // How many top blobs are made and handed over. It is independent of the tops named in the
  // record, since the converter receives the blobs as a list.
  int tops;
  // A regular expression matched against the child's error output, hence the escaped brackets. An
  // empty one matches whatever was printed, leaving the exit code as the test.
  std::string line;
  int deploy = 8;
  int zero_point = 0;        // of bottom 0
  const char* held = nullptr;  // the held layer's class when not the record's type
};

// In a child: the record's converter deployed on blobs made for it, the
// core calls traced but not forwarded; exits 0 when it returned.
[[noreturn]] void deploy_refused_and_exit(const std::string& dir, const Refusal& r) {
  jfw::LayerParameter lp;
  // Code 3 keeps a typing error in a row's record apart from a refusal, which must end with 255.
  if (!google::protobuf::TextFormat::ParseFromString(r.layer, &lp)) std::exit(3);
  std::shared_ptr<jfw::Layer<float>> layer;
  // The object is built as another class and its record's type is then set back. The layer calls
  // itself ReduceFull while being an Arg underneath, which is what makes the converter's
  // dynamic_cast fail.
  if (r.held != nullptr) {
    jfw::LayerParameter other = lp;
    other.set_type(r.held);
    layer = jfw::LayerRegistry<float>::CreateLayer(other);
    layer->mutable_layer_param()->set_type(lp.type());
  } else {
    layer = jfw::LayerRegistry<float>::CreateLayer(lp);
  }
  // The vector owns the blobs; bottoms and tops hold plain pointers into it and must not outlive
  // it.
  std::vector<std::unique_ptr<jfw::Blob<float>>> owned;
  qynetu::Blobs bottoms, tops;
  // One index runs over the bottoms and then the tops, and it also numbers the names: one bottom
  // and one top become b0 and t1, two bottoms and one top b0, b1 and t2.
  for (size_t i = 0; i < r.bottoms.size() + static_cast<size_t>(r.tops); ++i) {
    owned.push_back(std::make_unique<jfw::Blob<float>>(std::vector<int>{2, 3, 4, 5}));
    jfw::Blob<float>& b = *owned.back();
    const bool is_bottom = i < r.bottoms.size();
    const std::string t = is_bottom ? r.bottoms[i] : "INT8";
    // The type has to be set before the buffer is cleared, because the byte count comes from it:
    // 120 bytes for INT8, 480 for FP32. A type string other than UINT8 or FP32 gives INT8.
    b.set_blob_dtype(t == "UINT8" ? jfw::DTYPE_UINT8 : t == "FP32" ? jfw::DTYPE_FP32 : jfw::DTYPE_INT8);
    b.set_blob_name((is_bottom ? "b" : "t") + std::to_string(i));
    std::memset(b.mutable_cpu_data<char>(), 0,
                static_cast<size_t>(b.count() * jfw::dtype_width(b.get_blob_dtype())));
    (is_bottom ? bottoms : tops).push_back(&b);
  }
  // Needed for the version 10 row, which expects the check izp == 0 to fail with a zero point of
  // 1; the other rows set the default 0.
  if (!bottoms.empty()) bottoms[0]->set_zeroPoint(r.zero_point);
  qynetu_test::start_core_trace(dir, false);
  // Stands in for a compiler handle. With the calls recorded and not forwarded it serves as an
  // address to pass along, so no real compiler has to be created for a layer that is expected to
  // fail.
  static int dummy = 0;
  qylang::set_qycompiler(&dummy);
  qylang::set_mode(qylang::COMPUTE_CPU);
  qylang::set_mode(qylang::COMPILE_TPU);
  auto op = qynetu::create_op(layer);
  // The deploy number picks the entry point, so the repeated-axis row tests the float road's own
  // check and not the 8-bit one's.
  if (r.deploy == 8) {
    op->add_layer_fix8b(&dummy, bottoms, tops);
  } else {
    op->add_layer_fp32(&dummy, bottoms, tops);
  }
  // A converter that accepts the record reaches this line, and the exit code 0 then fails the
  // expectation of 255.
  std::exit(0);
}

// A refusal ends the process, so each row runs in a child of its own and is judged by its exit
// code and message.
TEST(QynetuReduceArg, RefusedLayersEndWithOneLine) {
  const std::string dir = qynetu_test::scratch_dir("reduce_arg_refusals");
  // The prefix is left open so that a row can append further fields, including a second top.
  const std::string reduce = "name: \"L\" type: \"ReduceFull\" bottom: \"b0\" top: \"t1\" ";
  const std::string scales =
      " scaleconvertbacktofloat_input_mul: 0.5 scaleconvertbacktofloat_output_mul: 0.25";
  const std::string arg = "name: \"L\" type: \"Arg\" bottom: \"b0\" top: \"t1\" ";
  const std::string select = "name: \"L\" type: \"Select\" bottom: \"b0\" top: \"t\" ";
  // Each row breaks one rule, except that the nine-axis record also repeats axes. It expects the
  // message about the count, so the count has to be checked before the duplicates. The rows with a
  // plain "Check failed" text pin the wording of the check itself; the others pin a message that
  // names the layer.
  const std::vector<Refusal> rows = {
      {"reduce over nine axes", reduce + "reduce_full_param { axis: [0, 1, 2, 3, 0, 1, 2, 3, 0] }" + scales,
       {"INT8"}, 1, "layer 'L' \\(ReduceFull\\): 9 axes; at most 8 can be reduced"},
      {"reduce over a repeated axis (float)", reduce + "reduce_full_param { axis: [1, 1] }",
       {"FP32"}, 1, "layer 'L' \\(ReduceFull\\): axis 1 listed twice", 32},
      {"reduce over an axis beyond the bottom", reduce + "reduce_full_param { axis: 4 }" + scales,
       {"INT8"}, 1, "axis 4 out of range for 4-D Blob with shape"},
      {"reduce in 8 bits without an input scale",
       reduce + "scaleconvertbacktofloat_output_mul: 0.25", {"INT8"}, 1,
       "Check failed: p->layer_param\\(\\).scaleconvertbacktofloat_input_mul_size\\(\\) > 0 "},
      {"reduce in 8 bits into two tops", reduce + "top: \"t2\"" + scales, {"INT8"}, 2,
       "Check failed: top.size\\(\\) == 1 "},
      {"reduce version 10 around an input zero point",
       reduce + "version: VERSION_10 mul_branch: 3 rshift_branch: 7", {"INT8"}, 1,
       "Check failed: izp == 0 ", 8, 1},
      {"reduce version 10 by L1 (no integer form)",
       reduce + "version: VERSION_10 mul_branch: 3 rshift_branch: 7 reduce_full_param { "
       "operation: REDUCE_L1 }", {"INT8"}, 1,
       "layer 'L' \\(ReduceFull\\): operation REDUCE_L1 has no 32-bit integer form"},
      {"reduce version 10 by sum of squares (no integer form)",
       reduce + "version: VERSION_10 mul_branch: 3 rshift_branch: 7 reduce_full_param { "
       "operation: REDUCE_SUMSQ }", {"INT8"}, 1,
       "layer 'L' \\(ReduceFull\\): operation REDUCE_SUMSQ has no 32-bit integer form"},
      {"reduce around a layer of another class", reduce + scales, {"INT8"}, 1,
       "Check failed: p dynamic_cast fail", 8, 0, "Arg"},
      {"arg without an axis", arg, {"INT8"}, 1,
       "Check failed: layer_param.arg_param\\(\\).has_axis\\(\\) "},
      {"arg into three tops", arg + "top: \"t2\" top: \"t3\" arg_param { axis: 1 }", {"INT8"}, 3,
       "Check failed: top.size\\(\\) <= 2 "},
      {"select with a multiplier beyond 8 bits",
       select + "bottom: \"b1\" mul_branch: 300 rshift_branch: 1 select_param { s0_is_const: true }",
       {"INT8", "INT8"}, 1, "layer 'L' \\(Select\\): multiplier 300 of bottom 1 does not fit 8 bits"},
      {"select with a branch bottom missing", select + "mul_branch: 3 rshift_branch: 1 select_param "
       "{ s0_is_const: true }", {"INT8"}, 1,
       "layer 'L' \\(Select\\): 1 bottoms and 1 tops; 2 bottoms and one top are needed"},
      {"select with a shift pair missing", select + "bottom: \"b1\" bottom: \"b2\" mul_branch: 3 "
       "rshift_branch: 1", {"INT8", "INT8", "INT8"}, 1,
       "layer 'L' \\(Select\\): 1 multipliers and 1 shifts; branch bottom 2 needs pair 1"},
      // The graph language's own check (its line goes to the standard
      // output): every operand of the choice in one type.
      {"select of an unsigned branch by a signed condition",
       select + "bottom: \"b1\" mul_branch: 3 rshift_branch: 1 select_param { s1_is_const: true }",
       {"INT8", "UINT8"}, 1, ""},
      {"dtype convert without a top",
       "name: \"L\" type: \"DtypeConvert\" bottom: \"b0\" dtype_convert_param { dtype_i: 2 }",
       {"INT8"}, 0, "layer 'L' \\(DtypeConvert\\): 1 bottoms and 0 tops; one of each is needed"},
  };
  for (const Refusal& r : rows) {
    SCOPED_TRACE(r.label);
    // The row is captured by reference, which works because the child runs to its end inside this
    // statement.
    EXPECT_EXIT(qynetu_test::as_program([&] { deploy_refused_and_exit(dir, r); }),
                ExitedWithCode(255), r.line);
  }
  // libjfw refuses the same reductions when it shapes the layer.
  ASSERT_TRUE(qynetu_test::write_jmodel(
      dir, "net", "name: \"n\"\n" + input("x", "INT8") +
                      reduce_layer("axis: 2 axis: -2", "") ));
  // Building the net is enough to trigger the refusal; no forward is needed. On a 4-D bottom axis
  // -2 means 4 - 2 = 2, so the pair 2 and -2 is reported as axis 2 listed twice. The mode is set
  // inside the child, leaving the parent's as it was.
  EXPECT_EXIT(
      {
        jfw::Jfw::set_mode(jfw::Jfw::INT8);
        jfw::Net<float> net(dir + "/net.prototxt", dir + "/net.int8jmodel", jfw::TEST, 0, nullptr);
        std::exit(0);
      },
      ExitedWithCode(255), "layer 'L' \\(ReduceFull\\): axis 2 listed twice");
}

// ---------------------------------------------------------------------------
// Generated test layers and their brief texts.

std::shared_ptr<jfw::Layer<float>> empty_layer(const char* type) {
  // A layer with just a name and a type is enough here, because the generator and the brief text
  // work on the records passed to them.
  jfw::LayerParameter holder;
  holder.set_name("g");
  holder.set_type(type);
  return jfw::LayerRegistry<float>::CreateLayer(holder);
}

// Covers the parts of an operation that serve generated tests: the one-line description, the
// random layer record, and the checks on arguments handed to the generator.
TEST(QynetuReduceArg, TestLayersAndBriefText) {
  auto arg = qynetu::create_op(empty_layer("Arg"));
  auto cvt = qynetu::create_op(empty_layer("DtypeConvert"));
  ASSERT_NE(arg, nullptr);
  ASSERT_NE(cvt, nullptr);
  jfw::LayerParameter p;
  ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(
      "type: \"Arg\" arg_param { axis: 1 out_val: true top_k: 4 }", &p));
  // Flags are printed as 0 or 1, and the shape comes from the list passed in, not from a blob.
  EXPECT_EQ(arg->layer_param_brief_info(p, {{3, 9}}, {}, {}),
            "bottom[0]: shape=[3,9], op_is_min=0, axis=1, out_val=1, top_k=4");
  // Clearing the field is different from setting it to 0: the text must then say "none", which
  // requires the presence bit to be read and not just the value. top_k stays 4 because the record
  // is edited and not parsed again.
  p.mutable_arg_param()->clear_axis();
  p.mutable_arg_param()->set_op_is_min(true);
  p.mutable_arg_param()->set_out_val(false);
  EXPECT_EQ(arg->layer_param_brief_info(p, {{2, 3, 4}}, {}, {}),
            "bottom[0]: shape=[2,3,4], op_is_min=1, axis=none, out_val=0, top_k=4");
  // ParseFromString clears the message first, so nothing of the Arg fields above is left in p.
  ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(
      "dtype_convert_param { dtype_i: 3 dtype_o: 0 }", &p));
  EXPECT_EQ(cvt->layer_param_brief_info(p, {{4, 16}}, {}, {}),
            "input_shape=[4,16], dtype_i=u8, dtype_o=fp32");

  // In a child, so that the name counter starts at 1: two layers after the
  // same seed draw the same values, in the order shape, type, out_val,
  // op_is_min, axis, top_k.
  auto arg_rounds = [&]() {
        // Counts the rounds that went wrong and becomes the exit code, so 0 means that every
        // comparison held.
        int failures = 0;
        // The second round shows two things: the same seed gives the same record again, and the
        // name counter goes on instead of restarting.
        for (int round = 0; round < 2; ++round) {
          // The expected values are drawn here by the same rand() calls the generator makes, after
          // the same seed. Changing the order or number of draws in the generator shifts all later
          // values and fails the test.
          srand(11);
          const std::vector<int> shape = qynetu::gen_random_shape(1, 4, 8, 8, 8, 2147483647u);
          const jfw::blob_data_type dt = rand() % 2 == 1 ? jfw::DTYPE_INT8 : jfw::DTYPE_UINT8;
          // The two declarators are evaluated from left to right, so out_val takes the earlier
          // draw and is_min the later one.
          const bool out_val = rand() % 2 == 1, is_min = rand() % 2 == 1;
          const int axis = rand() % static_cast<int>(shape.size());
          // Drawn last because its range depends on the axis: an extent of 5 gives 1 to 5, so the
          // result is neither 0 nor larger than the axis.
          const uint32_t top_k = static_cast<uint32_t>(rand() % shape[axis] + 1);
          // Rewinds the sequence so that the generator sees the same numbers as the draws above.
          srand(11);
          jfw::LayerParameter g;
          std::vector<std::vector<int>> shapes;
          std::vector<jfw::blob_data_type> dtypes;
          std::vector<jfw::blob_type> types;
          std::vector<std::shared_ptr<float>> data;
          arg->gen_test_layer_param(g, shapes, dtypes, types, data, nullptr, nullptr, nullptr,
                                    true);
          // One counter numbers inputs and outputs alike, two names per layer: round 0 expects
          // Arg_input_1 and Arg_output_2, round 1 Arg_input_3 and Arg_output_4.
          const std::string n = std::to_string(2 * round + 1), m = std::to_string(2 * round + 2);
          const jfw::ArgParameter& a = g.arg_param();
          // The data list must come back with one entry that is null, so a bottom of type neuron
          // has a slot but no values. The layer takes its name from its top when none is given.
          const bool ok = g.type() == "Arg" && g.phase() == jfw::TEST && g.bottom_size() == 1 &&
                          g.bottom(0) == "Arg_input_" + n && g.top_size() == 1 &&
                          g.top(0) == "Arg_output_" + m && g.name() == g.top(0) &&
                          shapes == std::vector<std::vector<int>>{shape} &&
                          dtypes == std::vector<jfw::blob_data_type>{dt} &&
                          types == std::vector<jfw::blob_type>{jfw::BLOB_NEURON} &&
                          data.size() == 1 && !data[0] && g.blobs_size() == 0 &&
                          a.out_val() == out_val && a.op_is_min() == is_min && a.has_axis() &&
                          a.axis() == axis && a.top_k() == top_k &&
                          g.scaleconvertbacktofloat_input_mul_size() == 0;
          failures += ok ? 0 : 1;
        }
        // Given names and a given name of the layer are used.
        jfw::LayerParameter g;
        // A shape handed in must be kept, and the axis must then be drawn from its rank: with {2,
        // 6} it has to be 0 or 1. The types are left empty for the generator to choose.
        std::vector<std::vector<int>> shapes = {{2, 6}};
        std::vector<jfw::blob_data_type> dtypes;
        std::vector<jfw::blob_type> types;
        std::vector<std::shared_ptr<float>> data;
        const std::vector<std::string> in = {"a"}, outs = {"b"};
        const std::string name = "named";
        // The given layer name differs from the given top, which shows that the name argument is
        // used and not the top's name as in the rounds above.
        arg->gen_test_layer_param(g, shapes, dtypes, types, data, &name, &in, &outs, false);
        failures += g.bottom(0) == "a" && g.top(0) == "b" && g.name() == "named" &&
                            shapes == std::vector<std::vector<int>>{{2, 6}} &&
                            g.arg_param().axis() < 2
                        ? 0
                        : 1;
        std::exit(failures);
  };
  // Run in a child because the generator's counter belongs to the process; names drawn earlier in
  // the parent would otherwise change the expected numbers.
  EXPECT_EXIT(arg_rounds(), ExitedWithCode(0), "");
  auto cvt_layer = [&]() {
        // The shape is the first thing drawn after the seed, so one call reproduces it before the
        // sequence is rewound.
        srand(5);
        const std::vector<int> shape = qynetu::gen_random_shape(2, 4, 32, 256, 4096, 2147483647u);
        srand(5);
        jfw::LayerParameter g;
        std::vector<std::vector<int>> shapes;
        std::vector<jfw::blob_data_type> dtypes;
        std::vector<jfw::blob_type> types;
        std::vector<std::shared_ptr<float>> data;
        // This generator keeps its fixed names: the layer name and top handed in must not appear
        // in the record. Unlike Arg's, its names carry no number.
        const std::vector<std::string> outs = {"ignored"};
        const std::string name = "ignored too";
        cvt->gen_test_layer_param(g, shapes, dtypes, types, data, &name, nullptr, &outs, false);
        const bool ok = g.type() == "DtypeConvert" && g.phase() == jfw::TEST &&
                        g.bottom(0) == "DtypeConvert_input" &&
                        g.top(0) == "DtypeConvert_output" && g.name() == "DtypeConvert_output" &&
                        shapes == std::vector<std::vector<int>>{shape} &&
                        dtypes == std::vector<jfw::blob_data_type>{jfw::DTYPE_UINT8} &&
                        types == std::vector<jfw::blob_type>{jfw::BLOB_NEURON} &&
                        data.size() == 1 && g.dtype_convert_param().dtype_i() == 3 &&
                        g.dtype_convert_param().dtype_o() == 0 && g.blobs_size() == 0;
        // Code 9 tells a mismatch in the record apart from a failed check inside the generator,
        // which ends with 255.
        std::exit(ok ? 0 : 9);
  };
  EXPECT_EXIT(cvt_layer(), ExitedWithCode(0), "");
  // Expectations of the generators, each a check of its own.
  struct Misuse {
    const char* label;
    // Borrowed from the shared pointers above, which live until the end of the test.
    qynetu::BaseOp* op;
    std::vector<std::vector<int>> shapes;
    std::vector<jfw::blob_data_type> dtypes;
    std::vector<jfw::blob_type> types;
    // The number of null entries put into the data list. One is enough to make the list non-empty,
    // which is what the check looks at.
    int data;
    // An empty list means that a null pointer is passed, so "no names given" and "names given" can
    // both be written in a row.
    std::vector<std::string> bottom_names;
    std::string line;
  };
  // An empty field leaves the matching argument at its accepted default, so each row fails on the
  // one argument it fills in. Arg accepts one shape from the caller, while DtypeConvert accepts
  // none.
  const std::vector<Misuse> misuses = {
      {"arg: two bottom names", arg.get(), {}, {}, {}, 0, {"a", "b"},
       "Check failed: bottom_names->size\\(\\) == 1"},
      {"arg: two shapes", arg.get(), {{1, 2}, {1, 2}}, {}, {}, 0, {},
       "Check failed: bottom_shapes.size\\(\\) == 1"},
      {"arg: a 16-bit bottom", arg.get(), {}, {jfw::DTYPE_INT16}, {}, 0, {},
       "Check failed: bottom_dtypes\\[0\\] == jfw::DTYPE_INT8 \\|\\| bottom_dtypes\\[0\\] == "
       "jfw::DTYPE_UINT8 "},
      {"arg: a coefficient bottom", arg.get(), {}, {}, {jfw::BLOB_COEFF}, 0, {},
       "Check failed: bottom_types\\[0\\] == jfw::BLOB_NEURON "},
      {"arg: data handed in", arg.get(), {}, {}, {}, 1, {}, "Check failed: bottom_data.empty\\(\\) "},
      {"dtype convert: a shape handed in", cvt.get(), {{1, 2}}, {}, {}, 0, {},
       "Check failed: bottom_shapes.empty\\(\\) "},
      {"dtype convert: bottom names handed in", cvt.get(), {}, {}, {}, 0, {"a"},
       "Check failed: bottom_names == nullptr "},
  };
  for (const Misuse& m : misuses) {
    SCOPED_TRACE(m.label);
    auto run = [&m]() {
      jfw::LayerParameter g;
      // The generator takes these lists as writable references and fills them, so it gets copies;
      // the rows are const.
      std::vector<std::vector<int>> shapes = m.shapes;
      std::vector<jfw::blob_data_type> dtypes = m.dtypes;
      std::vector<jfw::blob_type> types = m.types;
      std::vector<std::shared_ptr<float>> data(static_cast<size_t>(m.data));
      m.op->gen_test_layer_param(g, shapes, dtypes, types, data, nullptr,
                                 m.bottom_names.empty() ? nullptr : &m.bottom_names, nullptr,
                                 true);
      // Reached when the generator accepted the arguments; the expectation of 255 then fails.
      std::exit(0);
    };
    EXPECT_EXIT(run(), ExitedWithCode(255), m.line);
  }
}

// ---------------------------------------------------------------------------
// Calibration: a float reduction becomes the 8-bit one of two scales.

TEST(QynetuReduceArg, FloatReductionCalibratesAndCompiles) {
  const std::string dir = qynetu_test::scratch_dir("reduce_arg_calibration");
  ASSERT_TRUE(qynetu_test::write_jmodel(
      dir, "net",
      "name: \"net\"\nlayer { name: \"data\" type: \"Input\" top: \"data\" input_param { "
      "shape { dim: 1 dim: 3 dim: 8 dim: 8 } } }\n"
      "layer { name: \"mean\" type: \"ReduceFull\" bottom: \"data\" top: \"mean\" "
      "reduce_full_param { operation: REDUCE_MEAN axis: 3 need_keep_dims: true } }\n"
      "layer { name: \"out\" type: \"Output\" bottom: \"mean\" }\n"));
  // Must succeed before anything below, since it produces the net_int8 files that are read next.
  ASSERT_EQ(qynetu_test::calibrate_net_by_max(dir, 4), 0);
  jfw::NetParameter text;
  ASSERT_TRUE(jfw::ReadProtoFromTextFile(dir + "/net_int8.prototxt", &text));
  // The three layers are the input, the reduction and the output, so index 1 is the reduction. The
  // count is asserted before indexing.
  ASSERT_EQ(text.layer_size(), 3);
  const jfw::LayerParameter& l = text.layer(1);
  // The calibrated reduction must run in 8 bits. A layer left in float would compile and follow
  // the float values too, so the later steps would not notice.
  EXPECT_FALSE(l.forward_with_float());
  // One scale each way is what the reduction needs to go through the road that casts to float,
  // scales, reduces and scales back.
  ASSERT_EQ(l.scaleconvertbacktofloat_input_mul_size(), 1);
  ASSERT_EQ(l.scaleconvertbacktofloat_output_mul_size(), 1);
  // The road multiplies by the inverse of this scale, so zero could not be used.
  EXPECT_GT(l.scaleconvertbacktofloat_output_mul(0), 0.0f);
  qynetu_test::expect_follows_float(dir + "/net.prototxt", dir + "/net.fp32jmodel",
                                    dir + "/net_int8.prototxt", dir + "/net.int8jmodel");
  // Set up before the child is started, and with the calls forwarded, as the net is really
  // compiled here.
  qynetu_test::start_core_trace(dir, true);
  EXPECT_EXIT(
      qynetu_test::compile_qy7104x_and_exit(dir, dir + "/net_int8.prototxt",
                                            dir + "/net.int8jmodel", "[1,3,8,8]", dir + "/u", 1),
      ExitedWithCode(0), "");
}

// ---------------------------------------------------------------------------
// The float jmodel export of the core's reduction, arg, select and
// conversion layers: the saved model, run by libjfw, gives the converted
// layer's own float values.

// The schema has no ALL or ANY operation (its 6 and 7 are L2 and L1): the
// core's logical reductions are refused by the export, not written as those.
[[noreturn]] void export_logical_reduce_and_exit(const std::string& dir, int method) {
  void* h = create_qycompiler_dir("QY7104X", dir.c_str());
  // Reducing axis 1 of a 2x3 tensor without keeping it leaves the shape {2}.
  int in_shape[2] = {2, 3}, out_shape[1] = {2}, axes[1] = {1};
  // Kept as writable strings because the tensor records take pointers to their first characters.
  // They have to outlive the calls that read the records.
  std::string x = "x", y = "y";
  qycompiler::DataInfo in{}, out{};
  in.name = &x[0];
  in.shape = in_shape;
  in.dim = 2;
  in.scale = 1;
  in.data_type = DTYPE_FP32;
  // The output takes over the scale and the type; its name, shape and rank are then replaced, or
  // it would describe the input again.
  out = in;
  out.name = &y[0];
  out.shape = out_shape;
  out.dim = 1;
  // The arguments after the handle are keep_dims, the axis count, the axis list and the core's
  // method number.
  add_reduce_full_layer_unified(h, 0, 1, axes, method, in, out);
  add_output_layer_v2(h, "y");
  // With ones everywhere both ALL and ANY give 1, so the reference output is right for either
  // method and the refusal cannot be due to a difference in values.
  const std::vector<float> xs(6, 1.0f), ys(2, 1.0f);
  const char* in_names[] = {"x"};
  const void* in_data[] = {xs.data()};
  const char* out_names[] = {"y"};
  const void* out_data[] = {ys.data()};
  const std::string path = dir + "/logical.fp32jmodel";
  _qycompiler_save_jmodel_with_check(h, path.c_str(), in_names, in_data, 1, out_names, out_data,
                                     1);
  // Reached if the layer was written after all, which fails the expected exit code.
  std::exit(0);
}

TEST(QynetuReduceArg, ExportRefusesLogicalReductions) {
  const std::string dir = qynetu_test::scratch_dir("reduce_arg_export_logical");
  qynetu_test::start_core_trace(dir, true);
  // These are the core's numbers. In the schema 6 is L2, so a method copied over unchanged would
  // turn ANY into an L2 reduction.
  for (const int method : {5, 6}) {  // the core's ALL and ANY
    SCOPED_TRACE(method);
    EXPECT_EXIT(export_logical_reduce_and_exit(dir, method), ExitedWithCode(255),
                "save_jmodel: no jmodel form for layer");
    // The refusal must come before the file is created, so that no half-written model is left
    // behind.
    EXPECT_FALSE(std::filesystem::exists(dir + "/logical.fp32jmodel"));
  }
}

// Each layer goes from a record to core calls and back to a record. The check looks at both ends:
// the saved model's values against the forward's, and the written fields against the original
// ones.
TEST(QynetuReduceArg, ExportToAFloatJmodel) {
  const std::string dir = qynetu_test::scratch_dir("reduce_arg_export");
  const std::string xf = input("x", "FP32");
  struct Row {
    const char* label;
    std::string layer, type;
    // Placed between "x" and the layer, so Select's second bottom exists before it is read. The
    // default lets the other rows leave it out.
    std::string more_inputs = std::string();  // input layers beside "x"
  };
  // The rows cover both forms of the axis list, given and absent, and both values of
  // need_keep_dims. The comparison further down depends on this mix.
  const std::vector<Row> rows = {
      // The core's L2 goes back as the schema's REDUCE_L2 (6).
      {"reduce L2 over C and W, dropped",
       reduce_layer("operation: REDUCE_L2 axis: 1 axis: 3", ""), "ReduceFull"},
      {"reduce max over every axis, kept",
       reduce_layer("operation: REDUCE_MAX need_keep_dims: true", ""), "ReduceFull"},
      {"arg min along H",
       "layer { name: \"L\" type: \"Arg\" bottom: \"x\" top: \"L\" arg_param { axis: 2 "
       "op_is_min: true } }\n",
       "Arg"},
      {"select by a condition, s0 constant",
       "layer { name: \"L\" type: \"Select\" bottom: \"x\" bottom: \"a\" top: \"L\" "
       "select_param { s0_is_const: true s0_value: -1.5 } }\n",
       "Select", input("a", "FP32")},
      {"dtype convert of float values to int8",
       "layer { name: \"L\" type: \"DtypeConvert\" bottom: \"x\" top: \"L\" "
       "dtype_convert_param { dtype_i: 0 dtype_o: 2 } }\n",
       "DtypeConvert"},
  };
  for (size_t k = 0; k < rows.size(); ++k) {
    const Row& row = rows[k];
    SCOPED_TRACE(row.label);
    ASSERT_TRUE(qynetu_test::write_jmodel(dir, "net",
                                          "name: \"e\"\n" + xf + row.more_inputs + row.layer));
    RowNet r = load_row_net(dir, true, fill);
    // Has to run before the output's data pointer is passed on, because that blob is the reference
    // the saved model is compared with.
    r.net->Forward();
    void* h = nullptr;
    // With the last argument given, the compiler handle comes back to the caller, who goes on
    // using it and deletes it below.
    deploy_row_layer(dir, r, true, qylang::COMPILE_TPU, &h);
    // The row's net has no Output layer, so the result is declared directly on the handle.
    add_output_layer_v2(h, "L");
    // The names are collected completely before their character pointers are taken. Growing this
    // vector moves its strings, and a pointer to a short one would then dangle.
    std::vector<std::string> inputs;
    std::vector<const void*> in_data;
    for (const jfw::Blob<float>* b : r.net->input_blobs()) {
      inputs.push_back(b->get_blob_name());
      in_data.push_back(b->cpu_data<float>());
    }
    std::vector<const char*> in_names;
    for (const std::string& n : inputs) in_names.push_back(n.c_str());
    const char* out_names[] = {"L"};
    const void* out_data[] = {r.net->blob_by_name("L")->cpu_data<float>()};
    const std::string path = dir + "/e" + std::to_string(k) + ".fp32jmodel";
    // The export reports its comparison on the standard output, so the text is captured around
    // this one call.
    testing::internal::CaptureStdout();
    _qycompiler_save_jmodel_with_check(h, path.c_str(), in_names.data(), in_data.data(),
                                       static_cast<int>(in_names.size()), out_names, out_data, 1);
    const std::string out = testing::internal::GetCapturedStdout();
    // The language layer lets go of the handle before it is deleted, so it does not keep a pointer
    // to a compiler that is gone.
    qylang::set_qycompiler(nullptr);
    delete_qycompiler(h);
    EXPECT_NE(out.find("save_jmodel: compared 1 tensors, largest difference 0"), std::string::npos)
        << out;
    jfw::NetParameter text;
    ASSERT_TRUE(jfw::ReadProtoFromTextFile(dir + "/e" + std::to_string(k) + ".prototxt", &text));
    // The file holds the inputs, the layer and one output. For Select that is 2 + 2 = 4 records,
    // for the others 1 + 2 = 3.
    ASSERT_EQ(text.layer_size(), static_cast<int>(r.net->input_blobs().size()) + 2);
    // The layer stands just before the closing output, however many inputs come first.
    const jfw::LayerParameter& got = text.layer(text.layer_size() - 2);
    EXPECT_EQ(got.type(), row.type);
    // The record as the converter read it, the axes made non-negative.
    jfw::LayerParameter want = r.net->layers()[r.index]->layer_param();
    if (row.type == "ReduceFull") {
      jfw::ReduceFullParameter* p = want.mutable_reduce_full_param();
      // The input has four dimensions, so -1 becomes 3 while 2 gives 6 % 4 = 2 and stays as it is.
      for (int i = 0; i < p->axis_size(); ++i) p->set_axis(i, (p->axis(i) + 4) % 4);
      // An absent list means every axis, and the export writes the list out in full, so the
      // expected record gets 0 to 3.
      if (p->axis_size() == 0) {
        for (int a = 0; a < 4; ++a) p->add_axis(a);
      }
      // Setting the field to its own value looks idle, but it marks the field as present.
      // DebugString prints present fields, and the L2 row's record leaves this one out while the
      // exported record states it.
      p->set_need_keep_dims(p->need_keep_dims());
      // Comparing the printed form covers the operation, the axes and the flag at once and shows
      // both records when they differ.
      EXPECT_EQ(got.reduce_full_param().DebugString(), p->DebugString());
    } else if (row.type == "Arg") {
      EXPECT_EQ(got.arg_param().axis(), 2);
      EXPECT_TRUE(got.arg_param().op_is_min());
    } else if (row.type == "Select") {
      // One bottom is the condition and the other the branch that is not constant; the constant
      // branch must not become a bottom of its own.
      EXPECT_EQ(got.bottom_size(), 2);
      EXPECT_TRUE(got.select_param().s0_is_const());
      // -1.5 is exact in binary, so comparing with equality is correct here.
      EXPECT_EQ(got.select_param().s0_value(), -1.5f);
    } else {
      EXPECT_EQ(got.dtype_convert_param().dtype_o(), 2);
    }
  }
  // The mode belongs to the whole process, so it is set back to CPU for the tests that run
  // afterwards.
  jfw::Jfw::set_mode(jfw::Jfw::CPU);
}

}  // namespace
