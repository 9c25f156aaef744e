// The binary converters (BroadcastBinary, EltwiseBinary, ConstBinary): their
// 8-bit and float roads evaluated on the graph language's host reference and
// by libjfw's forwards, both against an int64 numpy model; the operations
// they emit, their refusals, their test layers and brief texts, and small
// networks compiled for the QY7104X with the result check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "interface/qycompiler_if.h"
#include "interface/qycompiler_if_shape.h"
#include "jfw/io.hpp"
#include "ir_builder.h"
#include "jfw/net.hpp"
#include "qynetu/base_op.h"
#include "qynetu/utils.h"
#include "layer_rows.h"
#include "../../tools/tests/command_result.h"
#include "qynetu_test_util.h"
#include "session.h"

namespace {

using qynetu_test::coeff_blob;

using ::testing::ExitedWithCode;

// Writes one Input layer as prototxt text. The name serves as layer name and as top at once, so
// later layers reach the tensor by naming it as their bottom. dims goes in verbatim and must
// already be a run of "dim: N" fields; dtype is an enum name and gets no quotes. The zero point is
// written even when it is 0.
std::string input(const std::string& name, const std::string& dims, const char* dtype,
                  int zero_point = 0) {
  return "layer { name: \"" + name + "\" type: \"Input\" top: \"" + name +
         "\" zero_point: " + std::to_string(zero_point) + " input_param { shape { " + dims +
         " } dtype: " + dtype + " } }\n";
}

// 1 * 3 * 4 * 5 = 60 elements. The coefficient blobs below carry matching counts by hand, 60 for
// this whole shape and 20 for its last two axes, so a change of these extents has to change those
// counts too.
const std::string kNchw = "dim: 1 dim: 3 dim: 4 dim: 5";

// A two-input layer "L" of `type` (BroadcastBinary or EltwiseBinary).
std::string pair_layer(const char* type, const std::string& bottoms, const std::string& param,
                       const std::string& extra, const std::string& blob = "") {
  // The type arrives as a C string, so it is wrapped in std::string to compare characters and not
  // addresses. Whatever is not "BroadcastBinary" gets the eltwise parameter field, which makes the
  // type name and the field agree as long as callers pass one of the two classes.
  const std::string field =
      std::string(type) == "BroadcastBinary" ? "broadcast_binary_param" : "eltwise_binary_param";
  // extra lands at layer level (multipliers, shifts, version, zero point) while param lands inside
  // the parameter message. The coefficient, when there is one, is a blob of the layer, so blob
  // follows the closed parameter message and still stands before the layer's own closing brace.
  return "layer { name: \"L\" type: \"" + std::string(type) + "\" " + bottoms +
         " top: \"L\" " + extra + " " + field + " { " + param + " }" + blob + " }\n";
}

// The one-bottom counterpart of pair_layer: the bottom is fixed to "a" and the top to "L", so a
// row's input must be named "a". B comes in through param, as b_value and b_value_fix8b, and not
// as a blob.
std::string const_layer(const std::string& param, const std::string& extra) {
  return "layer { name: \"L\" type: \"ConstBinary\" bottom: \"a\" top: \"L\" " + extra +
         " const_binary_param { " + param + " } }\n";
}

// Seeded values of blob k in its type's range, or floats in [-4, 4] that
// keep clear of zero (they divide).
void fill(jfw::Blob<float>* b, int k) {
  // The seed depends on the blob's number alone, so filling the same blob again gives the same
  // values, in whichever process it happens, while blobs 0 and 1 of one net get different
  // sequences.
  std::mt19937 rng(211 + k);
  for (int64_t i = 0; i < b->count(); ++i) {
    // One draw is taken per element whatever the type, so the sequence of raw draws does not
    // depend on the blob's type, only the way each draw is narrowed below.
    const uint32_t v = rng();
    switch (b->get_blob_dtype()) {
      case jfw::DTYPE_FP32: {
        // v % 3001 is 0..3000, which becomes 0..6 after the division and -3..3 after the
        // subtraction, in steps of 0.002.
        const float f = static_cast<float>(v % 3001) / 500.0f - 3.0f;
        // Pushes the value a quarter away from zero on its own side: a remainder of 1500 gives 0
        // and then 0.25, and 1499 gives -0.002 and then -0.252. The results lie in [-3.25, -0.25]
        // and [0.25, 3.25], so a quotient by them stays bounded.
        b->mutable_cpu_data<float>()[i] = f + (f < 0 ? -0.25f : 0.25f);
        break;
      }
      case jfw::DTYPE_UINT8:
        // The cast keeps the low eight bits of the draw, so the whole range 0..255 can occur,
        // including the ends where saturation shows.
        b->mutable_cpu_data<uint8_t>()[i] = static_cast<uint8_t>(v);
        break;
      // Every type other than FP32 and UINT8 is written here as one signed byte per element. The
      // rows that use this filler declare FP32, UINT8 and INT8 bottoms; a row with a wider bottom
      // needs a case of its own.
      default:
        b->mutable_cpu_data<int8_t>()[i] = static_cast<int8_t>(v);
        break;
    }
  }
}

using qynetu_test::json_list;
using qynetu_test::read_numbers;
using qynetu_test::blob_values;
using qynetu_test::deploy_row_layer;
using qynetu_test::load_row_net;
using qynetu_test::RowNet;


// json_list takes doubles, so the ints are widened first. A double holds each 32-bit int exactly,
// so no extent is changed on the way.
std::string json_ints(const std::vector<int>& v) {
  return json_list(std::vector<double>(v.begin(), v.end()));
}


// EltwiseBinary's comparisons and squared difference in BroadcastBinary's codes.
int pair_code(const jfw::LayerParameter& lp) {
  // BroadcastBinary's codes are the common numbering that the oracle is given, so they pass
  // through unchanged.
  if (lp.type() == "BroadcastBinary") return lp.broadcast_binary_param().operation();
  const int op = lp.eltwise_binary_param().operation();
  // The six comparisons sit at 6..11 in EltwiseBinary and at 10001..10006 in BroadcastBinary, in
  // the same order: 6 becomes 10001 and 11 becomes 10006.
  if (op >= 6 && op <= 11) return op - 6 + 10001;
  // 12, the squared difference, becomes 10007. The codes 0..5 mean the same in both classes and
  // stay as they are.
  return op == 12 ? 10007 : op;
}

// Entry k of a multiplier or shift list read as a signed 32-bit value (a
// float layer has none).
int32_t branch(const google::protobuf::RepeatedField<uint32_t>& list, int k, int32_t absent) {
  // The lists are unsigned in the message, so a negative multiplier is written as its 32-bit two's
  // complement: 4294967291 is read back here as -5. Past the end of the list the caller's neutral
  // value is returned, 1 for a multiplier and 0 for a shift.
  return k < list.size() ? static_cast<int32_t>(list.Get(k)) : absent;
}

// The oracle's view of the loaded layer.
std::string oracle_case(const RowNet& r, bool fp32) {
  // r.index is the position of the layer under test in the net. The net keeps its layers, bottoms
  // and tops in parallel lists, so the same index reaches all three.
  jfw::Layer<float>& l = *r.net->layers()[r.index];
  const jfw::LayerParameter& lp = l.layer_param();
  const qynetu::Blobs& bottoms = r.net->bottom_vecs()[r.index];
  // The layers under test have one top. Its data type, and not the bottoms', decides the range
  // that the model has to saturate to.
  const jfw::Blob<float>& y = *r.net->top_vecs()[r.index][0];
  // The JSON object is built up as text: the fields common to both kinds come first, and the
  // object is closed by whichever branch returns. A field added here therefore needs its leading
  // comma.
  std::string c = std::string("{\"float\":") + (fp32 ? "true" : "false") +
                  ",\"zt\":" + std::to_string(lp.zero_point()) +
                  ",\"version\":" + std::to_string(static_cast<int>(lp.version()));
  const jfw::blob_data_type t = y.get_blob_dtype();
  // The range the result is clamped to follows the top's type. A type that is neither UINT8 nor
  // INT16 takes the signed 8-bit range, and that includes a float top, for which the "float" field
  // already tells that the row is on a float road.
  c += t == jfw::DTYPE_UINT8   ? ",\"out\":[0,255]"
       : t == jfw::DTYPE_INT16 ? ",\"out\":[-32768,32767]"
                               : ",\"out\":[-128,127]";
  // A ConstBinary has one operand and a number, so it is described flat, with x, its multiplier
  // and its shift side by side, and returns early. The two-operand classes go on to the loop
  // below.
  if (lp.type() == "ConstBinary") {
    const jfw::ConstBinaryParameter& p = lp.const_binary_param();
    // B is passed in both forms, the fixed-point b_value_fix8b and the float b_value, since the
    // 8-bit and float roads read different ones. std::to_string writes six decimals, enough for
    // the float rows' 0.75, -1.5 and 0.3.
    return c + ",\"kind\":\"const\",\"op\":" + std::to_string(p.operation()) +
           ",\"x\":" + json_list(blob_values(*bottoms[0])) +
           ",\"signed\":" + (bottoms[0]->fixed_sign_type() == 1 ? "true" : "false") +
           ",\"m\":" + std::to_string(branch(lp.mul_branch(), 0, 1)) +
           ",\"r\":" + std::to_string(branch(lp.rshift_branch(), 0, 0)) +
           ",\"bfix\":" + std::to_string(p.b_value_fix8b()) +
           ",\"bfloat\":" + std::to_string(p.b_value()) +
           ",\"inversed\":" + (p.inversed() ? "true" : "false") + "}";
  }
  // Both classes carry an is_coeff list in operand order. The loop reads entries 0 and 1 without a
  // test of the size, so a row has to write both of them, which the strings nn, nc and cn of the
  // tables do.
  const auto& is_coeff = lp.type() == "BroadcastBinary" ? lp.broadcast_binary_param().is_coeff()
                                                        : lp.eltwise_binary_param().is_coeff();
  c += ",\"kind\":\"pair\",\"op\":" + std::to_string(pair_code(lp));
  // k counts the bottoms and p the operands. They part as soon as an operand is the coefficient:
  // with is_coeff 1, 0 the operand a is the blob and the operand b is bottom 0, with multiplier 0
  // and shift 0 of the lists.
  int k = 0;
  for (int p = 0; p < 2; ++p) {
    const bool coeff = is_coeff.Get(p) != 0;
    // The coefficient is the layer's blob 0. The net has no bottom for it, which is why bottoms is
    // indexed by k and not by p.
    const jfw::Blob<float>& b = coeff ? *l.blobs()[0] : *bottoms[k];
    // Values and shape go together, because a coefficient or a broadcast bottom can have a lower
    // rank than the top and the model has to align it itself.
    c += std::string(p ? ",\"b\":" : ",\"a\":") + "{\"coeff\":" + (coeff ? "true" : "false") +
         ",\"v\":" + json_list(blob_values(b)) + ",\"shape\":" + json_ints(b.shape());
    // A neuron brings its sign, multiplier, shift and zero point. The coefficient has none of
    // these, as its stored 16-bit values enter the operation unscaled, so the fields are left out
    // of its object.
    if (!coeff) {
      c += std::string(",\"signed\":") + (b.fixed_sign_type() == 1 ? "true" : "false") +
           ",\"m\":" + std::to_string(branch(lp.mul_branch(), k, 1)) +
           ",\"r\":" + std::to_string(branch(lp.rshift_branch(), k, 0)) +
           ",\"z\":" + std::to_string(b.zeroPoint());
      // Stepped for a neuron only, so that the next neuron finds its own entries in the bottom,
      // multiplier and shift lists.
      ++k;
    }
    c += "}";
  }
  return c + "}";
}

// One case of the value test. inputs and layer are kept apart for reading and joined into one net
// text by the test. The two flags have defaults and stand last, so most rows can leave them out.
struct ValueRow {
  const char* label;
  std::string inputs, layer;
  // Loads and runs the row as a float layer. The flag is also handed to the oracle, which then
  // computes in floating point and applies no multiplier, shift or saturation.
  bool fp32 = false;
  bool host = true;  // the emitted operations compute on the host
};

// Builds the cases of the value test. The order of the rows matters in one way: the oracle
// callback finds a row's fp32 flag by its position here. Labels start with bb, eb or cb for the
// class, and name the property that the row is there to reach.
std::vector<ValueRow> value_rows() {
  // Bottom a in both 8-bit types. Signed and unsigned bottoms take different intermediate types,
  // so most operations have rows with each.
  const std::string i8 = input("a", kNchw, "INT8"), u8 = input("a", kNchw, "UINT8");
  const std::string i8b = input("b", kNchw, "INT8"), u8b = input("b", kNchw, "UINT8");
  // b has rank 3 and is aligned to a's last axes: 3, 1, 5 against 3, 4, 5. Its middle axis is
  // repeated four times, which makes the float rows that use it real broadcasts.
  const std::string f32 = input("a", kNchw, "FP32") + input("b", "dim: 3 dim: 1 dim: 5", "FP32");
  const std::string two = "bottom: \"a\" bottom: \"b\"";
  // The two digits follow the order of the operands. nc is neuron then coefficient, cn is
  // coefficient then neuron; for a subtraction or an ordering comparison the two give different
  // answers, so both occur below.
  const std::string nn = "is_coeff: 0 is_coeff: 0", nc = "is_coeff: 0 is_coeff: 1",
                    cn = "is_coeff: 1 is_coeff: 0";
  // Twenty values for the last two axes, drawn from -300..300. The range goes past 8 bits on
  // purpose of the type, as the coefficient is held in 16 bits, and it makes sums with a scaled
  // neuron reach the saturation of the top.
  const std::string c16 = coeff_blob("dim: 4 dim: 5", 20, "INT16", 7, -300, 300);
  const std::string c16u = coeff_blob("dim: 4 dim: 5", 20, "INT16", 8, 0, 300);
  const std::string v10 = "version: VERSION_10";
  const char* bb = "BroadcastBinary";
  const char* eb = "EltwiseBinary";
  // Numbers are picked so that rounding and saturation both happen. For example, multiplier 20 and
  // shift 4 take a uint8 255 to 5100 / 16 = 318.75, far past an int8 top, while small inputs stay
  // in range. Where a product uses the first multiplier alone, the second is set to a different
  // value (2 and 9, 7 and 99), so that a road which applied it would give other results.
  return {
      // BroadcastBinary, two symmetric neurons (bottom b broadcast over a).
      {"bb add, int8 and a broadcast int8, multipliers 3 and 5, shifts 1 and 2",
       i8 + input("b", "dim: 3 dim: 1 dim: 5", "INT8"),
       pair_layer(bb, two, "operation: BINARY_ADD " + nn,
                  "mul_branch: 3 mul_branch: 5 rshift_branch: 1 rshift_branch: 2")},
      {"bb sub, uint8 minus int8", u8 + i8b,
       pair_layer(bb, two, "operation: BINARY_SUB " + nn,
                  "mul_branch: 20 mul_branch: 9 rshift_branch: 4 rshift_branch: 3")},
      {"bb add of neurons, a negative multiplier on uint8", u8 + i8b,
       pair_layer(bb, two, "operation: BINARY_ADD " + nn,
                  "mul_branch: 4294967291 mul_branch: 3 rshift_branch: 2 rshift_branch: 1")},
      {"bb greater-or-equal of neurons", i8 + u8b,
       pair_layer(bb, two, "operation: BINARY_GE " + nn,
                  "mul_branch: 2 mul_branch: 1 rshift_branch: 1 rshift_branch: 0")},
      {"bb mul of neurons: the first multiplier and shift only", i8 + i8b,
       pair_layer(bb, two, "operation: BINARY_MUL " + nn,
                  "mul_branch: 2 mul_branch: 9 rshift_branch: 8 rshift_branch: 2")},
      {"bb max of neurons, int8 and uint8, in one 16-bit type", i8 + u8b,
       pair_layer(bb, two, "operation: BINARY_MAX " + nn,
                  "mul_branch: 3 mul_branch: 1 rshift_branch: 2 rshift_branch: 0")},
      {"eb min of neurons past the top's range", i8 + i8b,
       pair_layer(eb, two, "operation: BINARY_MIN " + nn,
                  "mul_branch: 9 mul_branch: 5 rshift_branch: 1 rshift_branch: 0")},
      {"bb max of uint8 neurons", u8 + u8b,
       pair_layer(bb, two, "operation: BINARY_MAX " + nn,
                  "mul_branch: 40 mul_branch: 1 rshift_branch: 6 rshift_branch: 1")},
      {"eb squared difference of neurons, kept in 8 bits", i8 + u8b,
       pair_layer(eb, two, "operation: BINARY_SQUARED_DIFF " + nn,
                  "mul_branch: 1 mul_branch: 1 rshift_branch: 4 rshift_branch: 5")},
      // With the coefficient (rank 2, aligned to the top's rank 4).
      {"bb add of a neuron and the coefficient", i8,
       pair_layer(bb, "bottom: \"a\"", "operation: BINARY_ADD " + nc,
                  "mul_branch: 5 rshift_branch: 3", c16)},
      {"bb coefficient minus a uint8 neuron", u8,
       pair_layer(bb, "bottom: \"a\"", "operation: BINARY_SUB " + cn,
                  "mul_branch: 6 rshift_branch: 2", c16)},
      {"bb mul by the coefficient: the neuron's multiplier unused", i8,
       pair_layer(bb, "bottom: \"a\"", "operation: BINARY_MUL " + nc,
                  "mul_branch: 77 rshift_branch: 7", c16)},
      {"bb min with the coefficient in place, then a shift", i8,
       pair_layer(bb, "bottom: \"a\"", "operation: BINARY_MIN " + cn,
                  "mul_branch: 3 rshift_branch: 1", c16)},
      {"bb less-than: the scaled neuron left of the coefficient", i8,
       pair_layer(bb, "bottom: \"a\"", "operation: BINARY_LT " + nc,
                  "mul_branch: 2 rshift_branch: 0", c16)},
      {"bb greater-than: the coefficient left", i8,
       pair_layer(bb, "bottom: \"a\"", "operation: BINARY_GT " + cn,
                  "mul_branch: 2 rshift_branch: 0", c16)},
      // Version 10 around zero points.
      {"bb v10 add of neurons, uint8 around 128", input("a", kNchw, "UINT8", 128) + input("b", kNchw, "INT8", -7),
       pair_layer(bb, two, "operation: BINARY_ADD " + nn,
                  v10 + " zero_point: -3 mul_branch: 90 mul_branch: 70 rshift_branch: 7 "
                        "rshift_branch: 6")},
      {"bb v10 sub of neurons, uint8 zero point 200", input("a", kNchw, "UINT8", 200) + i8b,
       pair_layer(bb, two, "operation: BINARY_SUB " + nn,
                  v10 + " zero_point: 5 mul_branch: 40 mul_branch: 30 rshift_branch: 5 "
                        "rshift_branch: 5")},
      {"bb v10 coefficient minus a neuron", input("a", kNchw, "INT8", 4),
       pair_layer(bb, "bottom: \"a\"", "operation: BINARY_SUB " + cn,
                  v10 + " zero_point: -6 mul_branch: 3 rshift_branch: 4", c16)},
      // Version 10 products: each bottom less its zero point (in 16 bits),
      // the 32-bit product requantised around the top's zero point.
      {"bb v10 mul of neurons, int8 at -128 and a broadcast uint8 at 255",
       input("a", kNchw, "INT8", -128) + input("b", "dim: 3 dim: 1 dim: 5", "UINT8", 255),
       pair_layer(bb, two, "operation: BINARY_MUL " + nn,
                  v10 + " zero_point: 3 mul_branch: 7 mul_branch: 99 rshift_branch: 11 "
                        "rshift_branch: 1")},
      {"eb v10 mul of neurons, uint8 at 0 and int8 at 127, negative multiplier",
       u8 + input("b", kNchw, "INT8", 127),
       pair_layer(eb, two, "operation: BINARY_MUL " + nn,
                  v10 + " zero_point: -4 mul_branch: 4294967293 mul_branch: 1 rshift_branch: 10 "
                        "rshift_branch: 0")},
      {"eb v10 mul of neurons, zero points 0, the top's 5", i8 + u8b,
       pair_layer(eb, two, "operation: BINARY_MUL " + nn,
                  v10 + " zero_point: 5 mul_branch: 1 mul_branch: 1 rshift_branch: 7 "
                        "rshift_branch: 0")},
      {"bb v10 coefficient times a uint8 neuron at 200", input("a", kNchw, "UINT8", 200),
       pair_layer(bb, "bottom: \"a\"", "operation: BINARY_MUL " + cn,
                  v10 + " zero_point: -2 mul_branch: 1 rshift_branch: 9", c16)},
      {"bb v10 int8 neuron at -3 times the coefficient", input("a", kNchw, "INT8", -3),
       pair_layer(bb, "bottom: \"a\"", "operation: BINARY_MUL " + nc,
                  v10 + " zero_point: 0 mul_branch: 1 rshift_branch: 8", c16)},
      // Symmetric squared difference with the coefficient: the 8-bit
      // difference squared and shifted (past 7 bits a saturated difference
      // shows in an 8-bit top).
      {"bb squared difference with the coefficient", i8,
       pair_layer(bb, "bottom: \"a\"", "operation: BINARY_SQUARED_DIFF " + nc,
                  "mul_branch: 1 rshift_branch: 9",
                  coeff_blob("dim: 4 dim: 5", 20, "INT16", 5, -90, 90))},
      {"eb squared difference, the coefficient first, uint8 scaled",
       u8, pair_layer(eb, "bottom: \"a\"", "operation: BINARY_SQUARED_DIFF " + cn,
                      "mul_branch: 2 rshift_branch: 10",
                      coeff_blob(kNchw, 60, "INT16", 6, 100, 400))},
      // EltwiseBinary.
      {"eb less-than of neurons", i8 + i8b,
       pair_layer(eb, two, "operation: BINARY_LT " + nn,
                  "mul_branch: 3 mul_branch: 4 rshift_branch: 0 rshift_branch: 0")},
      {"eb v10 add of neurons", input("a", kNchw, "INT8", -5) + i8b,
       pair_layer(eb, two, "operation: BINARY_ADD " + nn,
                  v10 + " zero_point: 4 mul_branch: 100 mul_branch: 50 rshift_branch: 7 "
                        "rshift_branch: 6")},
      {"eb max with a coefficient of the input's shape", i8,
       pair_layer(eb, "bottom: \"a\"", "operation: BINARY_MAX " + nc,
                  "mul_branch: 5 rshift_branch: 2", coeff_blob(kNchw, 60, "INT16", 9, -400, 400))},
      // ConstBinary.
      {"cb add", i8, const_layer("operation: BINARY_ADD b_value: 0.5 b_value_fix8b: 300",
                                 "mul_branch: 9 rshift_branch: 3")},
      {"cb the unit-test driver's pass-through on uint8", u8,
       const_layer("operation: BINARY_ADD b_value: 0.1 b_value_fix8b: 0",
                   "mul_branch: 1 rshift_branch: 0 followedbyrelu: true")},
      {"cb B minus x", u8, const_layer("operation: BINARY_SUB inversed: true b_value: 1 "
                                       "b_value_fix8b: 900",
                                       "mul_branch: 7 rshift_branch: 2")},
      {"cb mul", i8, const_layer("operation: BINARY_MUL b_value: 1 b_value_fix8b: 1",
                                 "mul_branch: 37 rshift_branch: 5")},
      {"cb v10 sub, multiplier 200 kept unsigned", i8,
       const_layer("operation: BINARY_SUB b_value: 1 b_value_fix8b: 700",
                   v10 + " zero_point: -9 mul_branch: 200 rshift_branch: 7")},
      {"cb v10 B minus x", u8,
       const_layer("operation: BINARY_SUB inversed: true b_value: 1 b_value_fix8b: 5000",
                   v10 + " zero_point: 3 mul_branch: 4294967286 rshift_branch: 6")},
      // Maxima, minima and comparisons with B in the scaled bottom's 16-bit
      // type; a version-10 maximum takes the symmetric road.
      {"cb max of int8, B 300", i8, const_layer("operation: BINARY_MAX b_value: 1 "
                                                "b_value_fix8b: 300",
                                                "mul_branch: 9 rshift_branch: 3")},
      {"cb min of uint8, B 2000, into int8", u8,
       const_layer("operation: BINARY_MIN b_value: 1 b_value_fix8b: 2000",
                   "mul_branch: 20 rshift_branch: 4")},
      {"cb v10 max of uint8 past the signed range", u8,
       const_layer("operation: BINARY_MAX b_value: 1 b_value_fix8b: 40000",
                   v10 + " zero_point: 3 mul_branch: 200 rshift_branch: 9")},
      {"cb max of uint8 with a negative multiplier", u8,
       const_layer("operation: BINARY_MAX b_value: 1 b_value_fix8b: -600",
                   "mul_branch: 4294967291 rshift_branch: 2")},
      {"cb greater-than of int8", i8, const_layer("operation: BINARY_GT b_value: 1 "
                                                  "b_value_fix8b: 40",
                                                  "mul_branch: 3 rshift_branch: 5")},
      {"cb greater-or-equal of uint8", u8, const_layer("operation: BINARY_GE b_value: 1 "
                                                       "b_value_fix8b: 2550",
                                                       "mul_branch: 20 rshift_branch: 1")},
      {"cb less-than of int8", i8, const_layer("operation: BINARY_LT b_value: 1 "
                                               "b_value_fix8b: 0",
                                               "mul_branch: 7 rshift_branch: 0")},
      {"cb less-or-equal of uint8", u8, const_layer("operation: BINARY_LE b_value: 1 "
                                                    "b_value_fix8b: 128",
                                                    "mul_branch: 1 rshift_branch: 0")},
      {"cb equal of int8", i8, const_layer("operation: BINARY_EQ b_value: 1 b_value_fix8b: -98",
                                           "mul_branch: 1 rshift_branch: 0")},
      {"cb not-equal of uint8", u8, const_layer("operation: BINARY_NE b_value: 1 "
                                                "b_value_fix8b: 87",
                                                "mul_branch: 1 rshift_branch: 2")},
      {"cb v10 add without a zero point: the symmetric road", i8,
       const_layer("operation: BINARY_ADD b_value: 1 b_value_fix8b: -10",
                   v10 + " mul_branch: 5 rshift_branch: 2")},
      // Float roads.
      {"bb float squared difference, broadcast", f32,
       pair_layer(bb, two, "operation: BINARY_SQUARED_DIFF " + nn, ""), true},
      {"bb float divide by the coefficient", input("a", kNchw, "FP32"),
       pair_layer(bb, "bottom: \"a\"", "operation: BINARY_DIV " + nc, "",
                  coeff_blob("dim: 4 dim: 5", 20, "FP32", 3, 1, 40)),
       true},
      {"bb float floor division (the core's layer)", f32,
       pair_layer(bb, two, "operation: BINARY_FLOOR_DIV " + nn, ""), true, false},
      {"bb float floor modulo", f32, pair_layer(bb, two, "operation: BINARY_FLOOR_MOD " + nn, ""),
       true, false},
      {"eb float divide", input("a", kNchw, "FP32") + input("b", kNchw, "FP32"),
       pair_layer(eb, two, "operation: BINARY_DIV " + nn, ""), true},
      {"eb float less-or-equal", input("a", kNchw, "FP32") + input("b", kNchw, "FP32"),
       pair_layer(eb, two, "operation: BINARY_LE " + nn, ""), true},
      {"cb float B minus x", input("a", kNchw, "FP32"),
       const_layer("operation: BINARY_SUB inversed: true b_value: 0.75", ""), true},
      {"cb float B over x", input("a", kNchw, "FP32"),
       const_layer("operation: BINARY_DIV inversed: true b_value: -1.5", ""), true},
      {"cb float min", input("a", kNchw, "FP32"),
       const_layer("operation: BINARY_MIN b_value: 0.3", ""), true},
  };
}

TEST(QynetuBinary, RoadsMatchTheInt64Model) {
  // Kept in a named vector for the whole test, since the callback below refers to it by position
  // while the comparison runs.
  const std::vector<ValueRow> rows = value_rows();
  std::vector<qynetu_test::OracleRow> table;
  // The net text is the inputs followed by the layer, because a layer has to come after the layers
  // that make its bottoms. The table keeps the order of rows, which lets index k serve for both.
  for (const ValueRow& row : rows)
    table.push_back({row.label, row.inputs + row.layer, row.fp32, row.host});
  // A case whose values are nearly all alike shows little; comparisons give
  // two values.
  const auto spread = [](const std::vector<double>& want) {
    // Sorted on a copy, as the expected values arrive const and their order is the order of the
    // elements.
    std::vector<double> distinct = want;
    std::sort(distinct.begin(), distinct.end());
    // std::unique only drops neighbours that are equal, so it needs the sort before it; erase then
    // cuts off the leftover tail and the size is the number of different values.
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    // One single value would be matched by a road that ignores its input altogether, so a constant
    // result fails the row.
    EXPECT_GE(distinct.size(), 2u);
    // Exactly two values are accepted, for the comparisons. Three to eight fail: such a result is
    // no comparison and is too flat, for example because nearly everything saturated. A new row
    // that fails here needs other multipliers or shifts, not a lower bound.
    if (distinct.size() > 2) {
      EXPECT_GT(distinct.size(), 8u);
    }
  };
  // The roads are built by the QY7104X's rules, as the compiler builds them
  // for it (the host reference of each row is made in a child).
  const std::string chip = qylang::IRBuilder::chip_name_;
  // The chip name is state of the whole process and is read while the roads are built, so it is
  // set before the rows are run and put back afterwards.
  qylang::IRBuilder::set_chip_name("QY7104X");
  // For each row the layer is loaded with the bottoms from fill, and oracle_case describes that
  // loaded layer, so the oracle script works from the values, types and shapes the net really has
  // and not from the row's text. spread is applied to the expected values.
  qynetu_test::expect_rows_match_oracle(
      qynetu_test::scratch_dir("binary_values"), "binary_oracle.py", table, fill,
      [&](size_t k, const RowNet& r) { return oracle_case(r, rows[k].fp32); },
      {1e-5, true, spread});
  // Puts the earlier chip back, so that tests that run later in this process do not depend on
  // whether this one ran.
  qylang::IRBuilder::set_chip_name(chip);
}

// Compiled for the QY7104X with every compared tensor checked on the C model.
TEST(QynetuBinary, SmallNetworksCompileWithTheResultCheck) {
  // 192 elements. The 8 x 8 planes match the coefficient below, and the shape is shared by the
  // cases that are not about odd extents or more than four axes.
  const std::string dims = "dim: 1 dim: 3 dim: 8 dim: 8";
  // One 8 x 8 plane, repeated over the three channels. The same blob text is used by several
  // layers and cases, so a change to it reaches all of them.
  const std::string c88 = coeff_blob("dim: 8 dim: 8", 64, "INT16", 21, -200, 200);
  // Each case is a net, its name and the converter messages that belong to its layers. Numbers sit
  // at the edges: p4 of the zero-point products has differences down to -128 - 127 = -255 and
  // coefficients down to -32768, so 8355840 before shift 16 brings it to 127.5. Among the
  // constants, 127 * 9 = 1143 stays below B = 40000 and an unsigned bottom never goes below B =
  // -5, so those answers are the same for every element.
  const std::vector<qynetu_test::NetCase> cases = {
      {"binary_symmetric",
       "name: \"s\"\n" + input("data", dims, "INT8") +
           "layer { name: \"cb1\" type: \"ConstBinary\" bottom: \"data\" top: \"cb1\" "
           "mul_branch: 9 rshift_branch: 3 const_binary_param { operation: BINARY_ADD b_value: 1 "
           "b_value_fix8b: 20 } }\n"
           "layer { name: \"bb1\" type: \"BroadcastBinary\" bottom: \"data\" top: \"bb1\" "
           "mul_branch: 5 rshift_branch: 3 broadcast_binary_param { operation: BINARY_ADD "
           "is_coeff: 0 is_coeff: 1 }" +
           c88 +
           " }\n"
           "layer { name: \"eb1\" type: \"EltwiseBinary\" bottom: \"cb1\" bottom: \"bb1\" top: "
           "\"eb1\" mul_branch: 3 mul_branch: 4 rshift_branch: 2 rshift_branch: 2 "
           "eltwise_binary_param { operation: BINARY_SUB is_coeff: 0 is_coeff: 0 } }\n"
           "layer { name: \"out\" type: \"Output\" bottom: \"eb1\" }\n",
       {"qynetu: ConstBinary::add_layer_fix8b_v0()",
        "qynetu: BroadcastBinary::add_layer_fix8b(): layer-name=bb1",
        "qynetu: EltwiseBinary::add_layer_fix8b(): layer-name=eb1"}},
      // Maximum and minimum of two bottoms, one signed and one not.
      {"binary_two_bottom_max_min",
       "name: \"m\"\n" + input("data", dims, "INT8") + input("u", dims, "UINT8") +
           "layer { name: \"mx\" type: \"EltwiseBinary\" bottom: \"data\" bottom: \"u\" "
           "top: \"mx\" mul_branch: 3 mul_branch: 1 rshift_branch: 2 rshift_branch: 1 "
           "eltwise_binary_param { operation: BINARY_MAX is_coeff: 0 is_coeff: 0 } }\n"
           "layer { name: \"mn\" type: \"BroadcastBinary\" bottom: \"data\" bottom: "
           "\"u\" top: \"mn\" mul_branch: 9 mul_branch: 5 rshift_branch: 1 rshift_branch: 2 "
           "broadcast_binary_param { operation: BINARY_MIN is_coeff: 0 is_coeff: 0 } }\n"
           "layer { name: \"out1\" type: \"Output\" bottom: \"mx\" }\n"
           "layer { name: \"out2\" type: \"Output\" bottom: \"mn\" }\n",
       {"qynetu: EltwiseBinary::add_layer_fix8b(): layer-name=mx",
        "qynetu: BroadcastBinary::add_layer_fix8b(): layer-name=mn"}},
      // Maxima, minima and comparisons with a constant, B inside and outside
      // the scaled bottom's 16-bit range (answers the same for every element).
      {"const_binary_max_min_comparisons",
       "name: \"c\"\n" + input("data", dims, "INT8") + input("u", dims, "UINT8") +
           "layer { name: \"mx\" type: \"ConstBinary\" bottom: \"data\" top: \"mx\" "
           "mul_branch: 9 rshift_branch: 3 const_binary_param { operation: BINARY_MAX b_value: 1 "
           "b_value_fix8b: 300 } }\n"
           "layer { name: \"mn\" type: \"ConstBinary\" bottom: \"u\" top: \"mn\" "
           "mul_branch: 20 rshift_branch: 4 const_binary_param { operation: BINARY_MIN b_value: 1 "
           "b_value_fix8b: 2000 } }\n"
           "layer { name: \"gt\" type: \"ConstBinary\" bottom: \"data\" top: \"gt\" "
           "mul_branch: 3 rshift_branch: 0 const_binary_param { operation: BINARY_GT b_value: 1 "
           "b_value_fix8b: 40 } }\n"
           "layer { name: \"ne\" type: \"ConstBinary\" bottom: \"u\" top: \"ne\" "
           "mul_branch: 1 rshift_branch: 0 const_binary_param { operation: BINARY_NE b_value: 1 "
           "b_value_fix8b: 7 } }\n"
           "layer { name: \"big\" type: \"ConstBinary\" bottom: \"data\" top: \"big\" "
           "mul_branch: 9 rshift_branch: 8 const_binary_param { operation: BINARY_MAX b_value: 1 "
           "b_value_fix8b: 40000 } }\n"
           "layer { name: \"le\" type: \"ConstBinary\" bottom: \"data\" top: \"le\" "
           "mul_branch: 9 rshift_branch: 0 const_binary_param { operation: BINARY_LE b_value: 1 "
           "b_value_fix8b: 40000 } }\n"
           "layer { name: \"eq\" type: \"ConstBinary\" bottom: \"data\" top: \"eq\" "
           "mul_branch: 9 rshift_branch: 0 const_binary_param { operation: BINARY_EQ b_value: 1 "
           "b_value_fix8b: 40000 } }\n"
           "layer { name: \"lt\" type: \"ConstBinary\" bottom: \"u\" top: \"lt\" "
           "mul_branch: 1 rshift_branch: 0 const_binary_param { operation: BINARY_LT b_value: 1 "
           "b_value_fix8b: -5 } }\n"
           "layer { name: \"ge\" type: \"ConstBinary\" bottom: \"u\" top: \"ge\" "
           "mul_branch: 1 rshift_branch: 0 const_binary_param { operation: BINARY_GE b_value: 1 "
           "b_value_fix8b: -5 } }\n"
           "layer { name: \"lo\" type: \"ConstBinary\" bottom: \"u\" top: \"lo\" "
           "mul_branch: 3 rshift_branch: 1 const_binary_param { operation: BINARY_MIN b_value: 1 "
           "b_value_fix8b: -5 } }\n"
           "layer { name: \"o1\" type: \"Output\" bottom: \"mx\" }\n"
           "layer { name: \"o2\" type: \"Output\" bottom: \"mn\" }\n"
           "layer { name: \"o3\" type: \"Output\" bottom: \"gt\" }\n"
           "layer { name: \"o4\" type: \"Output\" bottom: \"ne\" }\n"
           "layer { name: \"o5\" type: \"Output\" bottom: \"big\" }\n"
           "layer { name: \"o6\" type: \"Output\" bottom: \"le\" }\n"
           "layer { name: \"o7\" type: \"Output\" bottom: \"eq\" }\n"
           "layer { name: \"o8\" type: \"Output\" bottom: \"lt\" }\n"
           "layer { name: \"o9\" type: \"Output\" bottom: \"ge\" }\n"
           "layer { name: \"o10\" type: \"Output\" bottom: \"lo\" }\n",
       {"qynetu: ConstBinary::add_layer_fix8b(): layer-name=mx",
        "qynetu: ConstBinary::add_layer_fix8b(): layer-name=lo"}},
      // Comparisons of a signed and an unsigned bottom (both rescaled into
      // one signed type; 255 * 200 saturates and still compares greater),
      // and five-axis bottoms, whole and broadcast, on merged four-axis views.
      {"binary_mixed_signs_and_five_axes",
       "name: \"x\"\n" + input("data", dims, "INT8") + input("u", dims, "UINT8") +
           input("p", "dim: 2 dim: 3 dim: 2 dim: 4 dim: 5", "INT8") +
           input("q", "dim: 2 dim: 3 dim: 2 dim: 4 dim: 5", "UINT8") +
           input("r", "dim: 1 dim: 3 dim: 1 dim: 4 dim: 5", "INT8") +
           "layer { name: \"lt\" type: \"EltwiseBinary\" bottom: \"u\" bottom: \"data\" "
           "top: \"lt\" mul_branch: 200 mul_branch: 255 rshift_branch: 0 rshift_branch: 0 "
           "eltwise_binary_param { operation: BINARY_LT is_coeff: 0 is_coeff: 0 } }\n"
           "layer { name: \"ge\" type: \"BroadcastBinary\" bottom: \"data\" bottom: \"u\" "
           "top: \"ge\" mul_branch: 3 mul_branch: 1 rshift_branch: 1 rshift_branch: 0 "
           "broadcast_binary_param { operation: BINARY_GE is_coeff: 0 is_coeff: 0 } }\n"
           "layer { name: \"e5\" type: \"EltwiseBinary\" bottom: \"p\" bottom: \"q\" "
           "top: \"e5\" mul_branch: 3 mul_branch: 5 rshift_branch: 2 rshift_branch: 3 "
           "eltwise_binary_param { operation: BINARY_ADD is_coeff: 0 is_coeff: 0 } }\n"
           "layer { name: \"b5\" type: \"BroadcastBinary\" bottom: \"p\" bottom: \"r\" "
           "top: \"b5\" mul_branch: 7 mul_branch: 2 rshift_branch: 3 rshift_branch: 1 "
           "broadcast_binary_param { operation: BINARY_MAX is_coeff: 0 is_coeff: 0 } }\n"
           "layer { name: \"c5\" type: \"EltwiseBinary\" bottom: \"q\" bottom: \"p\" "
           "top: \"c5\" mul_branch: 1 mul_branch: 1 rshift_branch: 0 rshift_branch: 0 "
           "eltwise_binary_param { operation: BINARY_NE is_coeff: 0 is_coeff: 0 } }\n"
           "layer { name: \"o1\" type: \"Output\" bottom: \"lt\" }\n"
           "layer { name: \"o2\" type: \"Output\" bottom: \"ge\" }\n"
           "layer { name: \"o3\" type: \"Output\" bottom: \"e5\" }\n"
           "layer { name: \"o4\" type: \"Output\" bottom: \"b5\" }\n"
           "layer { name: \"o5\" type: \"Output\" bottom: \"c5\" }\n",
       {"qynetu: EltwiseBinary::add_layer_fix8b(): layer-name=lt",
        "qynetu: BroadcastBinary::add_layer_fix8b(): layer-name=b5"}},
      // Version 10 products around zero points (0, small, the types' ends)
      // of int8 and uint8 bottoms and of a bottom and its coefficient, in
      // batch 2 with odd extents, whole and broadcast (extent-1 bottoms
      // too); a symmetric squared difference with the coefficient.
      {"binary_zero_point_products",
       "name: \"z\"\n" + input("x", "dim: 2 dim: 7 dim: 1 dim: 65", "INT8", -128) +
           input("y", "dim: 2 dim: 7 dim: 1 dim: 65", "UINT8", 255) +
           input("r", "dim: 1 dim: 7 dim: 1 dim: 1", "UINT8", 0) +
           input("one", "dim: 1 dim: 1 dim: 1 dim: 1", "UINT8", 128) +
           input("s", "dim: 2 dim: 1 dim: 1 dim: 65", "INT8", 0) +
           input("w", "dim: 2 dim: 7 dim: 1 dim: 65", "INT8", 127) +
           "layer { name: \"p1\" type: \"EltwiseBinary\" bottom: \"x\" bottom: \"y\" "
           "top: \"p1\" version: VERSION_10 zero_point: 3 mul_branch: 5 mul_branch: 1 "
           "rshift_branch: 12 rshift_branch: 0 eltwise_binary_param { operation: BINARY_MUL "
           "is_coeff: 0 is_coeff: 0 } }\n"
           "layer { name: \"p2\" type: \"BroadcastBinary\" bottom: \"x\" bottom: \"r\" "
           "top: \"p2\" version: VERSION_10 zero_point: -5 mul_branch: 1 mul_branch: 1 "
           "rshift_branch: 8 rshift_branch: 0 broadcast_binary_param { operation: BINARY_MUL "
           "is_coeff: 0 is_coeff: 0 } }\n"
           "layer { name: \"p3\" type: \"BroadcastBinary\" bottom: \"y\" top: \"p3\" "
           "version: VERSION_10 zero_point: 0 mul_branch: 1 rshift_branch: 10 "
           "broadcast_binary_param { operation: BINARY_MUL is_coeff: 1 is_coeff: 0 }" +
           coeff_blob("dim: 1 dim: 65", 65, "INT16", 31, -300, 300) +
           " }\n"
           "layer { name: \"p4\" type: \"EltwiseBinary\" bottom: \"w\" top: \"p4\" "
           "version: VERSION_10 zero_point: 7 mul_branch: 1 rshift_branch: 16 "
           "eltwise_binary_param { operation: BINARY_MUL is_coeff: 0 is_coeff: 1 }" +
           coeff_blob("dim: 2 dim: 7 dim: 1 dim: 65", 910, "INT16", 32, -32768, 32767) +
           " }\n"
           "layer { name: \"p5\" type: \"BroadcastBinary\" bottom: \"one\" bottom: \"w\" "
           "top: \"p5\" version: VERSION_10 zero_point: 0 mul_branch: 255 mul_branch: 1 "
           "rshift_branch: 13 rshift_branch: 0 broadcast_binary_param { operation: BINARY_MUL "
           "is_coeff: 0 is_coeff: 0 } }\n"
           "layer { name: \"q1\" type: \"BroadcastBinary\" bottom: \"s\" top: \"q1\" "
           "mul_branch: 2 rshift_branch: 10 broadcast_binary_param { operation: "
           "BINARY_SQUARED_DIFF is_coeff: 0 is_coeff: 1 }" +
           coeff_blob("dim: 7 dim: 1 dim: 1", 7, "INT16", 33, -150, 150) +
           " }\n"
           "layer { name: \"o1\" type: \"Output\" bottom: \"p1\" }\n"
           "layer { name: \"o2\" type: \"Output\" bottom: \"p2\" }\n"
           "layer { name: \"o3\" type: \"Output\" bottom: \"p3\" }\n"
           "layer { name: \"o4\" type: \"Output\" bottom: \"p4\" }\n"
           "layer { name: \"o5\" type: \"Output\" bottom: \"p5\" }\n"
           "layer { name: \"o6\" type: \"Output\" bottom: \"q1\" }\n",
       {"qynetu: EltwiseBinary::add_layer_fix8b(): layer-name=p1",
        "qynetu: BroadcastBinary::add_layer_fix8b(): layer-name=p2",
        "qynetu: BroadcastBinary::add_layer_fix8b(): layer-name=p3",
        "qynetu: EltwiseBinary::add_layer_fix8b(): layer-name=p4",
        "qynetu: BroadcastBinary::add_layer_fix8b(): layer-name=p5",
        "qynetu: BroadcastBinary::add_layer_fix8b(): layer-name=q1"}},
      // The layer the unit-test driver appends after a test layer.
      {"const_binary_pass_through",
       "name: \"p\"\n" + input("data", dims, "UINT8") +
           "layer { name: \"cb1\" type: \"ConstBinary\" bottom: \"data\" top: \"cb1\" "
           "mul_branch: 1 rshift_branch: 0 followedbyrelu: true const_binary_param { operation: "
           "BINARY_ADD b_value: 0.1 b_value_fix8b: 0 } }\n"
           "layer { name: \"out\" type: \"Output\" bottom: \"cb1\" }\n",
       {"qynetu: ConstBinary::add_layer_fix8b(): layer-name=cb1"}},
      // Five and seven axes: the 8-bit shift roads compute on a four-axis
      // view of the same elements.
      {"const_binary_on_five_and_seven_axes",
       "name: \"k\"\n" + input("data", "dim: 2 dim: 3 dim: 4 dim: 2 dim: 5", "INT8") +
           input("more", "dim: 2 dim: 1 dim: 2 dim: 2 dim: 3 dim: 3 dim: 2", "UINT8") +
           "layer { name: \"cb1\" type: \"ConstBinary\" bottom: \"data\" top: \"cb1\" "
           "mul_branch: 9 rshift_branch: 3 const_binary_param { operation: BINARY_SUB b_value: 1 "
           "b_value_fix8b: 20 } }\n"
           "layer { name: \"cb2\" type: \"ConstBinary\" bottom: \"more\" top: \"cb2\" "
           "mul_branch: 3 rshift_branch: 1 const_binary_param { operation: BINARY_MUL b_value: 1 "
           "b_value_fix8b: 1 } }\n"
           "layer { name: \"out\" type: \"Output\" bottom: \"cb1\" }\n"
           "layer { name: \"out2\" type: \"Output\" bottom: \"cb2\" }\n",
       {"qynetu: ConstBinary::add_layer_fix8b(): layer-name=cb1",
        "qynetu: ConstBinary::add_layer_fix8b(): layer-name=cb2"}},
      {"binary_version10",
       "name: \"v\"\n" + input("data", dims, "INT8", 3) + input("more", dims, "UINT8", 120) +
           "layer { name: \"bb1\" type: \"BroadcastBinary\" bottom: \"data\" bottom: \"more\" "
           "top: \"bb1\" version: VERSION_10 zero_point: -4 mul_branch: 60 mul_branch: 50 "
           "rshift_branch: 6 rshift_branch: 6 broadcast_binary_param { operation: BINARY_SUB "
           "is_coeff: 0 is_coeff: 0 } }\n"
           "layer { name: \"cb1\" type: \"ConstBinary\" bottom: \"bb1\" top: \"cb1\" version: "
           "VERSION_10 zero_point: 5 mul_branch: 200 rshift_branch: 8 const_binary_param { "
           "operation: BINARY_ADD b_value: 1 b_value_fix8b: 300 } }\n"
           "layer { name: \"out\" type: \"Output\" bottom: \"cb1\" }\n",
       {"qynetu: ConstBinary::add_layer_fix8b_v1()", "vesrion:10"}},
      // Comparisons, a maximum and a product with the coefficient, B - x and
      // x * B: the other symmetric roads the chip computes.
      {"binary_more_roads",
       "name: \"m\"\n" + input("data", dims, "INT8") + input("more", dims, "INT8") +
           "layer { name: \"ge\" type: \"BroadcastBinary\" bottom: \"data\" bottom: \"more\" "
           "top: \"ge\" mul_branch: 3 mul_branch: 2 rshift_branch: 1 rshift_branch: 1 "
           "broadcast_binary_param { operation: BINARY_GE is_coeff: 0 is_coeff: 0 } }\n"
           "layer { name: \"lt\" type: \"BroadcastBinary\" bottom: \"data\" top: \"lt\" "
           "mul_branch: 3 rshift_branch: 1 broadcast_binary_param { operation: BINARY_LT "
           "is_coeff: 0 is_coeff: 1 }" + c88 + " }\n"
           "layer { name: \"mx\" type: \"EltwiseBinary\" bottom: \"more\" top: \"mx\" "
           "mul_branch: 3 rshift_branch: 1 eltwise_binary_param { operation: BINARY_MAX "
           "is_coeff: 1 is_coeff: 0 }" + coeff_blob(dims, 192, "INT16", 23, -300, 300) + " }\n"
           "layer { name: \"mc\" type: \"BroadcastBinary\" bottom: \"mx\" top: \"mc\" "
           "mul_branch: 3 rshift_branch: 7 broadcast_binary_param { operation: BINARY_MUL "
           "is_coeff: 0 is_coeff: 1 }" + c88 + " }\n"
           "layer { name: \"rs\" type: \"ConstBinary\" bottom: \"mc\" top: \"rs\" mul_branch: 3 "
           "rshift_branch: 1 const_binary_param { operation: BINARY_SUB inversed: true b_value: 1 "
           "b_value_fix8b: 20 } }\n"
           "layer { name: \"cm\" type: \"ConstBinary\" bottom: \"rs\" top: \"cm\" mul_branch: 3 "
           "rshift_branch: 1 const_binary_param { operation: BINARY_MUL b_value: 1 b_value_fix8b: 1 "
           "} }\n"
           "layer { name: \"out\" type: \"Output\" bottom: \"ge\" }\n"
           "layer { name: \"out2\" type: \"Output\" bottom: \"lt\" }\n"
           "layer { name: \"out3\" type: \"Output\" bottom: \"cm\" }\n",
       {"qynetu: EltwiseBinary::add_layer_fix8b(): layer-name=mx",
        "qynetu: ConstBinary::add_layer_fix8b(): layer-name=cm"}},
      // A product of two bottoms (the first one's multiplier and shift) and
      // a squared difference of two bottoms through an 8-bit difference.
      {"binary_products_of_bottoms",
       "name: \"q\"\n" + input("data", dims, "INT8") + input("more", dims, "INT8") +
           "layer { name: \"pm\" type: \"BroadcastBinary\" bottom: \"data\" bottom: \"more\" "
           "top: \"pm\" mul_branch: 3 mul_branch: 9 rshift_branch: 6 rshift_branch: 2 "
           "broadcast_binary_param { operation: BINARY_MUL is_coeff: 0 is_coeff: 0 } }\n"
           "layer { name: \"sd\" type: \"EltwiseBinary\" bottom: \"pm\" bottom: \"more\" "
           "top: \"sd\" mul_branch: 3 mul_branch: 2 rshift_branch: 3 rshift_branch: 4 "
           "eltwise_binary_param { operation: BINARY_SQUARED_DIFF is_coeff: 0 is_coeff: 0 } }\n"
           "layer { name: \"out\" type: \"Output\" bottom: \"sd\" }\n",
       {"qynetu: BroadcastBinary::add_layer_fix8b(): layer-name=pm",
        "qynetu: EltwiseBinary::add_layer_fix8b(): layer-name=sd"}},
      // Sums of two unsigned bottoms into signed tops (no followedbyrelu),
      // as the unit-test driver writes them; values above 127 saturate.
      {"binary_unsigned_sums_into_int8",
       "name: \"u\"\n" + input("data", dims, "UINT8") + input("more", dims, "UINT8") +
           input("row", "dim: 1 dim: 1 dim: 1 dim: 8", "UINT8") +
           "layer { name: \"bb1\" type: \"BroadcastBinary\" bottom: \"data\" bottom: "
           "\"row\" top: \"bb1\" mul_branch: 1 mul_branch: 1 rshift_branch: 0 rshift_branch: 0 "
           "broadcast_binary_param { operation: BINARY_ADD is_coeff: 0 is_coeff: 0 } }\n"
           "layer { name: \"eb1\" type: \"EltwiseBinary\" bottom: \"data\" bottom: \"more\" "
           "top: \"eb1\" mul_branch: 3 mul_branch: 5 rshift_branch: 2 rshift_branch: 3 "
           "eltwise_binary_param { operation: BINARY_ADD is_coeff: 0 is_coeff: 0 } }\n"
           "layer { name: \"out\" type: \"Output\" bottom: \"bb1\" }\n"
           "layer { name: \"out2\" type: \"Output\" bottom: \"eb1\" }\n",
       {"qynetu: BroadcastBinary::add_layer_fix8b(): layer-name=bb1",
        "qynetu: EltwiseBinary::add_layer_fix8b(): layer-name=eb1"}},
      {"binary_float",
       "name: \"f\"\n" + input("data", dims, "INT8") +
           "layer { name: \"bb1\" type: \"BroadcastBinary\" bottom: \"data\" top: \"bb1\" "
           "forward_with_float: true input_tensor_is_float: false "
           "scaleconvertbacktofloat_input_mul: 0.05 scaleconvertbacktofloat_output_mul: 0.1 "
           "broadcast_binary_param { operation: BINARY_MAX is_coeff: 1 is_coeff: 0 }" +
           coeff_blob("dim: 8 dim: 8", 64, "FP32", 22, -30, 30) +
           " }\n"
           "layer { name: \"cb1\" type: \"ConstBinary\" bottom: \"bb1\" top: \"cb1\" "
           "forward_with_float: true input_tensor_is_float: false output_is_float: true "
           "scaleconvertbacktofloat_input_mul: 0.1 const_binary_param { operation: BINARY_SUB "
           "inversed: true b_value: 0.5 } }\n"
           "layer { name: \"out\" type: \"Output\" bottom: \"cb1\" }\n",
       {"qynetu: BroadcastBinary::add_layer_fp32(): layer-name=bb1",
        "qynetu: ConstBinary::add_layer_fp32(): layer-name=cb1"}},
  };
  // The cases are independent of one another. A net's layers are often chained, as cb1 and bb1
  // feed eb1 in the first one, so a wrong code in an early layer can also show in the tensors
  // after it.
  for (const auto& c : cases) qynetu_test::compile_checked(c);

  // Floor division goes to the core's own broadcast-binary layer, which the
  // QY7104X backend does not compute: the compile stops there (the
  // backend's assertion status; its line goes to standard output).
  const std::string dir = qynetu_test::scratch_dir("binary_floor_division");
  // Two int8 bottoms with scales 0.05 and 0.02 and a float top: the layer takes the float road
  // although its inputs are 8-bit. Without the model file the child below would end for another
  // reason, hence the assertion.
  ASSERT_TRUE(qynetu_test::write_jmodel(
      dir, "net",
      "name: \"d\"\n" + input("data", dims, "INT8") + input("more", dims, "INT8") +
          "layer { name: \"fd\" type: \"BroadcastBinary\" bottom: \"data\" bottom: \"more\" "
          "top: \"fd\" forward_with_float: true input_tensor_is_float: false "
          "input_tensor_is_float: false output_is_float: true "
          "scaleconvertbacktofloat_input_mul: 0.05 scaleconvertbacktofloat_input_mul: 0.02 "
          "broadcast_binary_param { operation: BINARY_FLOOR_DIV is_coeff: 0 is_coeff: 0 } }\n"
          "layer { name: \"out\" type: \"Output\" bottom: \"fd\" }\n"));
  // Set up in the parent before the child is started, as the child runs just the statement inside
  // EXPECT_EXIT.
  qynetu_test::start_core_trace(dir, true);
  // The status is the whole test here; the empty pattern accepts whatever is on standard error. If
  // the backend comes to compute floor division, this expectation has to turn into an ordinary
  // case of the list above.
  EXPECT_EXIT(qynetu_test::compile_checked_and_exit(
                  dir, {"qynetu: BroadcastBinary::add_layer_fp32(): layer-name=fd"}, 1),
              ExitedWithCode(233), "");
}

// ---------------------------------------------------------------------------
// The operations each road emits, as the graph language's core calls.

struct OpRow {
  // Shown through SCOPED_TRACE when the row fails. The labels give the expected calls in words, so
  // a change of entries should change the label with it.
  const char* label;
  // Joined behind a net name into the model text, with the inputs first.
  std::string inputs, layer;
  std::vector<std::string> entries;   // core calls, in order
  std::vector<std::string> in_trace;  // texts of the trace file
  // The rows are filled by position, so a row that names a chip has to write this flag as well,
  // even when it is false.
  bool fp32 = false;
  const char* chip = nullptr;  // the chip whose rules build the road, when not the default
};

// In a child: the row's layer deployed with the core calls traced; exits 0
// when they are the row's.
[[noreturn]] void expect_calls_and_exit(const std::string& dir, const OpRow& row) {
  // Loads the model written by the parent and fills its bottoms with the same seeded values as the
  // value test.
  RowNet r = load_row_net(dir, row.fp32, fill);
  // Deploying the layer makes the converter emit its operations; what comes back is the path of
  // the trace that the core wrote. The trace has to be read after this call, not before.
  const std::string trace = deploy_row_layer(dir, r, row.fp32, qylang::COMPILE_TPU);
  // The calls in the order they were made. The comparison below is of the whole list, so an extra,
  // missing or swapped call is a failure.
  const std::vector<std::string> got = qynetu_test::traced_layer_entries(trace);
  // The raw text is read as well, because the list of calls holds names only; shifts, offsets and
  // constants have to be found in the text.
  const std::string text = qynetu_test::read_file(trace);
  // 7 stands for a wrong list of calls. Both codes exist for the reader of a failed run; the
  // parent only accepts 0.
  int status = got == row.entries ? 0 : 7;
  // Each text must occur somewhere in the trace, in no particular order. A missing one sets 8,
  // also over an earlier 7, so 8 says nothing about the list of calls.
  for (const auto& t : row.in_trace) {
    if (text.find(t) == std::string::npos) {
      fprintf(stderr, "not in the trace: %s\n", t.c_str());
      status = 8;
    }
  }
  // On failure the calls and the full trace go to standard error, which the parent's death test
  // prints with its message. A passing row stays silent.
  if (status != 0) {
    for (const auto& g : got) fprintf(stderr, "call %s\n", g.c_str());
    fprintf(stderr, "%s\n", text.c_str());
  }
  // The function ends the process in every case, as its [[noreturn]] promises. Returning would
  // make the death test fail for not having exited, whatever the calls were.
  std::exit(status);
}

TEST(QynetuBinary, EmittedOperations) {
  const std::string dir = qynetu_test::scratch_dir("binary_ops");
  const std::string i8 = input("a", kNchw, "INT8"), u8 = input("a", kNchw, "UINT8");
  const std::string i8b = input("b", kNchw, "INT8");
  const std::string two = "bottom: \"a\" bottom: \"b\"", nn = "is_coeff: 0 is_coeff: 0";
  const std::string c16 = coeff_blob("dim: 4 dim: 5", 20, "INT16", 7, -300, 300);
  // Short names for the core calls, so that a row's list reads as the sequence of its operations.
  // shift multiplies or adds and then shifts, binary takes two tensors, scalar takes a tensor and
  // a number, and the last two move between 8-bit codes and 32-bit values.
  const std::string shift = "add_binary_shift_layer_unified", binary = "add_binary_layer_unified",
                    scalar = "add_const_binary_layer_unified", requant = "add_int32_requant_layer",
                    dequant = "add_int32_dequant_layer";
  const char* bb = "BroadcastBinary";
  // The rows show how the roads differ. Symmetric neurons are scaled first and then combined;
  // around zero points they are widened by dequant, combined in 32 bits and brought back by one
  // requant. In the requant texts a right shift appears negated: rshift_branch 3 is [-3,-3,-3] and
  // 7 is [-7,-7,-7]. The rows of products around zero points name the QY7104X, because they
  // multiply 16-bit operands and the QY7104 refuses that.
  const std::vector<OpRow> rows = {
      {"bb symmetric add of neurons: two multiply-shifts, then the add into the top", i8 + i8b,
       pair_layer(bb, two, "operation: BINARY_ADD " + nn,
                  "mul_branch: 3 mul_branch: 5 rshift_branch: 1 rshift_branch: 2"),
       {shift, shift, binary},
       {}},
      {"bb symmetric mul with the coefficient: one multiply-shift", i8,
       pair_layer(bb, "bottom: \"a\"", "operation: BINARY_MUL is_coeff: 1 is_coeff: 0",
                  "mul_branch: 77 rshift_branch: 7", c16),
       {shift},
       {"\"name\":\"L@coeff_input\",\"shape\":[1,1,4,5]"}},
      {"bb max with the coefficient: scaled neuron, max in place, shift of 0", i8,
       pair_layer(bb, "bottom: \"a\"", "operation: BINARY_MAX is_coeff: 0 is_coeff: 1",
                  "mul_branch: 3 rshift_branch: 1", c16),
       {scalar, binary, shift},
       {}},
      {"bb version 10 add of neurons: two dequantisations, the add, the requantisation",
       input("a", kNchw, "INT8", 3) + i8b,
       pair_layer(bb, two, "operation: BINARY_ADD " + nn,
                  "version: VERSION_10 zero_point: -2 mul_branch: 9 mul_branch: 8 "
                  "rshift_branch: 3 rshift_branch: 4"),
       {dequant, dequant, binary, requant},
       {}},
      {"bb version 10 coefficient minus a neuron", input("a", kNchw, "INT8", 3),
       pair_layer(bb, "bottom: \"a\"", "operation: BINARY_SUB is_coeff: 1 is_coeff: 0",
                  "version: VERSION_10 zero_point: -2 mul_branch: 9 rshift_branch: 3", c16),
       {dequant, binary, requant},
       {}},
      {"bb version 10 product of neurons: each less its zero point, the product, the "
       "requantisation by the first multiplier",
       input("a", kNchw, "UINT8", 200) + i8b,
       pair_layer(bb, two, "operation: BINARY_MUL " + nn,
                  "version: VERSION_10 zero_point: -2 mul_branch: 9 mul_branch: 8 "
                  "rshift_branch: 3 rshift_branch: 4"),
       {scalar, scalar, binary, requant},
       // The uint8 zero point 200 in the bottom's own type; shift -3, offset -2.
       {"\"name\":\"scalar_a\",\"shape\":[],\"dim\":1,\"is_coeff\":0,\"data\":\"present\","
        "\"scale\":1,\"rshift_num\":0,\"data_type\":3}",
        "\"c8000000\"]", "\"data_type\":6}]}", "\"L\",0,[9,9,9],[-3,-3,-3],0,[-2,-2,-2],6,2,2,1]"},
       false,
       "QY7104X"},
      {"bb version 10 product with the coefficient", input("a", kNchw, "INT8", -7),
       pair_layer(bb, "bottom: \"a\"", "operation: BINARY_MUL is_coeff: 0 is_coeff: 1",
                  "version: VERSION_10 zero_point: 4 mul_branch: 9 rshift_branch: 5", c16),
       {scalar, binary, requant},
       {"\"f9000000\"]", "\"L\",0,[1,1,1],[-5,-5,-5],0,[4,4,4],6,2,2,1]"},
       false,
       "QY7104X"},
      {"cb multiply: one multiply-shift", u8,
       const_layer("operation: BINARY_MUL b_value: 1 b_value_fix8b: 1",
                   "mul_branch: 37 rshift_branch: 5 followedbyrelu: true"),
       {shift},
       // Shift 5, multiply, by a constant 37 of the bottom's own type.
       {"\"args\":[5,2,1,37,0,", "\"data_type\":3},{\"name\":\"L\""}},
      {"cb version 10 subtract: 32-bit difference requantised", i8,
       const_layer("operation: BINARY_SUB b_value: 1 b_value_fix8b: 700",
                   "version: VERSION_10 zero_point: -9 mul_branch: 200 rshift_branch: 7"),
       {scalar, scalar, requant},
       // 200 stays an unsigned 8-bit multiplier; shift -7 and offset -9.
       {"\"name\":\"scalar_a\",\"shape\":[],\"dim\":1,\"is_coeff\":0,\"data\":\"present\","
        "\"scale\":1,\"rshift_num\":0,\"data_type\":3}",
        "\"c8000000\"]", "\"L\",0,[1,1,1],[-7,-7,-7],0,[-9,-9,-9],6,2,2,1]"}},
      {"bb float squared difference", input("a", kNchw, "FP32") + input("b", kNchw, "FP32"),
       pair_layer(bb, two, "operation: BINARY_SQUARED_DIFF " + nn, ""),
       {binary, binary},
       {},
       true},
      {"cb float B minus x", input("a", kNchw, "FP32"),
       const_layer("operation: BINARY_SUB inversed: true b_value: 0.75", ""),
       {scalar},
       {},
       true},
  };
  // Each row runs in its own child, so an emitted graph or an exit of one row cannot reach the
  // next.
  for (size_t k = 0; k < rows.size(); ++k) {
    SCOPED_TRACE(rows[k].label);
    // A directory per row, named by its index: the rows all call their model "net" and would
    // overwrite each other's model and trace in a shared one.
    const std::string rdir = dir + "/" + std::to_string(k);
    std::filesystem::create_directories(rdir);
    // The assertion leaves the test at once, as the child would otherwise fail on a missing model
    // and report that as a wrong list of calls.
    ASSERT_TRUE(qynetu_test::write_jmodel(rdir, "net", "name: \"o\"\n" + rows[k].inputs +
                                                           rows[k].layer));
    const std::string chip = qylang::IRBuilder::chip_name_;
    // Set in the parent, before the child starts, so the child already builds the road by this
    // chip's rules. Rows without a chip keep the one that was in force.
    if (rows[k].chip != nullptr) qylang::IRBuilder::set_chip_name(rows[k].chip);
    // Status 0 means that the calls and the texts both matched; 7 and 8 tell which of them did
    // not. As an EXPECT and not an ASSERT, a failure still lets the next line restore the chip.
    EXPECT_EXIT(expect_calls_and_exit(rdir, rows[k]), ExitedWithCode(0), "");
    // Restored after every row, since the name belongs to the process and a row without a chip
    // would otherwise inherit the one before it.
    qylang::IRBuilder::set_chip_name(chip);
  }
}

TEST(QynetuBinary, RefusedLayersEndWithOneLine) {
  const std::string dir = qynetu_test::scratch_dir("binary_refusals");
  // One refused layer. Unlike OpRow, it holds the message that must appear, and the expected exit
  // status is the same 255 for the whole table.
  struct Refusal {
    const char* label;
    // line is a regular expression and is searched in the child's standard error. Parentheses and
    // | have to be escaped, with the backslash doubled for the C++ string; an unescaped dot
    // matches any character, a dot itself included.
    std::string inputs, layer, line;
    // Filled by position, like OpRow: the row with a chip has to write this flag before it.
    bool fp32 = false;
    // The chip whose rules build the road, when the row is about one: the
    // builder's chip is process-wide and an earlier compile may have set it.
    const char* chip = nullptr;
  };
  // The rows take these well-formed inputs and change one thing about the layer, so that the named
  // rule is the one that is broken.
  const std::string i8 = input("a", kNchw, "INT8"), i8b = input("b", kNchw, "INT8");
  const std::string two = "bottom: \"a\" bottom: \"b\"", nn = "is_coeff: 0 is_coeff: 0";
  // A 16-bit coefficient, the type the 8-bit roads ask for. The row about a coefficient stored in
  // 8 bits builds its own instead.
  const std::string c16 = coeff_blob("dim: 4 dim: 5", 20, "INT16", 7, -300, 300);
  const char* bb = "BroadcastBinary";
  // A negative multiplier is again written unsigned: 4294967096 is 2^32 - 200, and the message
  // shows it as -200. In the row of five axes the extents of 1 alternate between a (2, 1, 3, 1, 4)
  // and b (1, 5, 1, 6, 1), so no two neighbouring axes are broadcast the same way and none can be
  // merged. Rows that expect "Check failed" quote the checked condition itself, so renaming a
  // variable in that check changes the text here.
  const std::vector<Refusal> rows = {
      {"a multiplier beyond 8 bits", i8 + i8b,
       pair_layer(bb, two, "operation: BINARY_ADD " + nn,
                  "mul_branch: 300 mul_branch: 2 rshift_branch: 1 rshift_branch: 1"),
       "layer 'L' \\(BroadcastBinary\\): multiplier 300 of input 0 fits no 8-bit scalar"},
      {"a negative multiplier below -128", i8,
       const_layer("operation: BINARY_ADD b_value: 1 b_value_fix8b: 3",
                   "mul_branch: 4294967096 rshift_branch: 1"),
       "layer 'L' \\(ConstBinary\\): multiplier -200 of input 0 fits no 8-bit scalar"},
      {"a zero point without version 10", input("a", kNchw, "INT8", 2) + i8b,
       pair_layer(bb, two, "operation: BINARY_ADD " + nn,
                  "mul_branch: 1 mul_branch: 1 rshift_branch: 0 rshift_branch: 0"),
       "Check failed: p->layer_param\\(\\).version\\(\\) == "
       "jfw::LayerParameter_LAYER_VERSION_VERSION_10 \\(0 vs. 10\\)"},
      {"an asymmetric maximum", i8 + i8b,
       pair_layer(bb, two, "operation: BINARY_MAX " + nn,
                  "version: VERSION_10 zero_point: 3 mul_branch: 1 mul_branch: 1 "
                  "rshift_branch: 0 rshift_branch: 0"),
       "Check failed: op_ == jfw::BroadcastBinaryParameter_BroadcastBinaryOp_BINARY_ADD \\|\\| "
       "op_ == jfw::BroadcastBinaryParameter_BroadcastBinaryOp_BINARY_SUB"},
      {"an asymmetric product whose multiplier leaves 32 bits", input("a", kNchw, "INT8", 1) + i8b,
       pair_layer(bb, two, "operation: BINARY_MUL " + nn,
                  "version: VERSION_10 mul_branch: 40000 mul_branch: 1 rshift_branch: 0 "
                  "rshift_branch: 0"),
       "layer 'L' \\(BroadcastBinary\\): a product around zero points of INT8 and INT8 times "
       "multiplier 40000 leaves 32 bits"},
      {"an asymmetric product for the QY7104, which multiplies no 16-bit operands",
       input("a", kNchw, "INT8", 1) + i8b,
       pair_layer(bb, two, "operation: BINARY_MUL " + nn,
                  "version: VERSION_10 mul_branch: 1 mul_branch: 1 rshift_branch: 0 "
                  "rshift_branch: 0"),
       "layer 'L' \\(BroadcastBinary\\): a product around zero points multiplies 16-bit "
       "operands, which the QY7104 does not",
       false, "QY7104"},
      {"a zero point outside the bottom's type", input("a", kNchw, "INT8", 200) + i8b,
       pair_layer(bb, two, "operation: BINARY_ADD " + nn,
                  "version: VERSION_10 mul_branch: 1 mul_branch: 1 rshift_branch: 0 "
                  "rshift_branch: 0"),
       "layer 'L' \\(BroadcastBinary\\): zero point 200 of input 0 outside its type's range"},
      {"an 8-bit division by the coefficient", i8,
       pair_layer(bb, "bottom: \"a\"", "operation: BINARY_DIV is_coeff: 0 is_coeff: 1",
                  "mul_branch: 1 rshift_branch: 0", c16),
       "layer 'L' \\(BroadcastBinary\\): operation 3 has no 8-bit form"},
      {"an 8-bit floor modulo", i8 + i8b,
       pair_layer(bb, two, "operation: BINARY_FLOOR_MOD " + nn,
                  "mul_branch: 1 mul_branch: 1 rshift_branch: 0 rshift_branch: 0"),
       "layer 'L' \\(BroadcastBinary\\): operation 10008 has no 8-bit form"},
      {"a coefficient stored in 8 bits", i8,
       pair_layer(bb, "bottom: \"a\"", "operation: BINARY_ADD is_coeff: 0 is_coeff: 1",
                  "mul_branch: 1 rshift_branch: 0",
                  coeff_blob("dim: 4 dim: 5", 20, "INT8", 7, -100, 100)),
       "layer 'L' \\(BroadcastBinary\\): the coefficient is stored as i8 where i16 is needed"},
      {"five axes a broadcast keeps apart", input("a", "dim: 2 dim: 1 dim: 3 dim: 1 dim: 4", "INT8") +
                                                  input("b", "dim: 1 dim: 5 dim: 1 dim: 6 dim: 1", "INT8"),
       pair_layer("BroadcastBinary", two, "operation: BINARY_ADD " + nn,
                  "mul_branch: 1 mul_branch: 1 rshift_branch: 0 rshift_branch: 0"),
       "layer 'L' \\(BroadcastBinary\\): the inputs' 5 axes merge into more than four"},
      {"an EltwiseBinary division in 8 bits", i8 + i8b,
       pair_layer("EltwiseBinary", two, "operation: BINARY_DIV " + nn,
                  "mul_branch: 1 mul_branch: 1 rshift_branch: 0 rshift_branch: 0"),
       "EltwiseBinary\\(DIV\\) layer should be processed with forward_with_float\\(\\)!"},
      {"a ConstBinary product with B other than 1", i8,
       const_layer("operation: BINARY_MUL b_value: 1 b_value_fix8b: 3",
                   "mul_branch: 5 rshift_branch: 1"),
       "Check failed: b_value_fix8b == 1 b value should be 1, and it has been merged to input "
       "scale"},
      {"a ConstBinary division in 8 bits", i8,
       const_layer("operation: BINARY_DIV inversed: true b_value: 1 b_value_fix8b: 3",
                   "mul_branch: 5 rshift_branch: 1"),
       "layer 'L' \\(ConstBinary\\): division has no 8-bit form"},
      {"a ConstBinary without B", i8,
       const_layer("operation: BINARY_ADD b_value_fix8b: 3", "mul_branch: 5 rshift_branch: 1"),
       "Check failed: p->layer_param\\(\\).const_binary_param\\(\\).has_b_value\\(\\)"},
      {"x / B in float", input("a", kNchw, "FP32"),
       const_layer("operation: BINARY_DIV b_value: 2", ""),
       "Check failed: binary_func_map.count\\(binary_op\\) != 0", true},
  };
  for (size_t k = 0; k < rows.size(); ++k) {
    const Refusal& r = rows[k];
    SCOPED_TRACE(r.label);
    // As in the operations test, each row gets its own directory for its own "net".
    const std::string rdir = dir + "/" + std::to_string(k);
    std::filesystem::create_directories(rdir);
    ASSERT_TRUE(qynetu_test::write_jmodel(rdir, "net", "name: \"r\"\n" + r.inputs + r.layer));
    // The statement is a lambda called on the spot, so loading, deploying and the change of chip
    // all happen in the child. The pattern must match as well as the status, which keeps a row
    // from passing on some other refusal.
    EXPECT_EXIT(
        [&]() {
          // Done inside the child, so there is nothing to restore: the change ends with that
          // process.
          if (r.chip != nullptr) qylang::IRBuilder::set_chip_name(r.chip);
          // The load is inside the child as well, so the row passes whether the refusal comes
          // while the net is loaded or while the layer is deployed.
          RowNet loaded = load_row_net(rdir, r.fp32, fill);
          deploy_row_layer(rdir, loaded, r.fp32, qylang::COMPILE_TPU);
          // Reached when nothing refused the layer. Status 0 then differs from the expected 255
          // and the row fails with a plain reason.
          std::exit(0);
        }(),
        ExitedWithCode(255), r.line);
  }
  // A layer of another class.
  EXPECT_EXIT(
      {
        auto op = qynetu::create_op_by_name("ConstBinary");
        op->add_layer_fix8b(nullptr, {}, {});
        std::exit(0);
      },
      ExitedWithCode(255), "Check failed: p dynamic_cast fail");
}

// ---------------------------------------------------------------------------
// Test layers and brief texts.

std::unique_ptr<qynetu::BaseOp> converter(const char* type) {
  // A new converter on each call, made through the same lookup by type name that a layer's type
  // goes through, so the tests also cover that the three names are known.
  auto op = qynetu::create_op_by_name(type);
  // The type is streamed into the failure, as the call site in a loop over types would not show
  // it.
  EXPECT_NE(op, nullptr) << type;
  return op;
}

using qynetu_test::Generated;

// Runs a converter's test-layer generator from a known seed and returns what it filled in. With
// tops given, the layer takes that name; with the default null pointer the generator makes up its
// names from its counter.
Generated generate(const char* type, unsigned seed, const std::vector<std::string>* tops = nullptr) {
  // Shapes and types start empty, which leaves them for the generator to draw. Filled ones are
  // taken as the caller's wish and are checked, as the refusals at the end of the next test show.
  Generated g;
  // Seeded right before the call, so the generator's first draw is the first number of the
  // sequence. The tests seed again with the same value and repeat the draws themselves.
  srand(seed);
  converter(type)->gen_test_layer_param(g.p, g.shapes, g.dtypes, g.types, g.data, nullptr,
                                        nullptr, tops, true);
  return g;
}

// Takes one number from rand(): odd gives INT8, even gives UINT8. Each call moves the sequence on,
// so the calls have to stand in the generator's order, and an unused call would shift every draw
// after it.
jfw::blob_data_type drawn_dtype() { return rand() % 2 == 1 ? jfw::DTYPE_INT8 : jfw::DTYPE_UINT8; }

// Checks the generators by replay. After each generated layer the same seed is set again, and the
// test draws in the generator's order and compares. The order, the number of draws and the ranges
// are all fixed by this; a generator that draws once more or in another order fails from the next
// value on.
TEST(QynetuBinary, TestLayersFollowTheirDraws) {
  const std::vector<std::string> top = {"t"};
  // Forty seeds, so that the special cases of the operations below are met and not just the common
  // path.
  for (unsigned seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    {
      const Generated g = generate("BroadcastBinary", seed, &top);
      // Back to the start of the sequence that generate used; without it the draws below would
      // continue after the generator's.
      srand(seed);
      // The shapes come before the types in the sequence, so this call has to stay above the two
      // draws of the next line.
      const std::vector<std::vector<int>> shapes = qynetu::gen_broadcast_binary_shapes(1, 4, true);
      // Two declarators in one declaration are evaluated from left to right, so d0 is surely the
      // first draw and d1 the second.
      const jfw::blob_data_type d0 = drawn_dtype(), d1 = drawn_dtype();
      EXPECT_EQ(g.shapes, shapes);
      EXPECT_EQ(g.dtypes, (std::vector<jfw::blob_data_type>{d0, d1}));
      // Both operands are neurons; the generated layer has no coefficient, in agreement with the
      // is_coeff check below.
      EXPECT_EQ(g.types, std::vector<jfw::blob_type>(2, jfw::BLOB_NEURON));
      EXPECT_EQ(g.data.size(), 2u);
      EXPECT_EQ(g.p.type(), "BroadcastBinary");
      // The layer takes the name of the top it was given, not a name of its own.
      EXPECT_EQ(g.p.name(), "t");
      EXPECT_EQ(g.p.phase(), jfw::TEST);
      // An ASSERT, because the following lines index into the lists. The values are the neutral
      // ones, multiplier 1 and shift 0, for every seed.
      ASSERT_EQ(g.p.mul_branch_size(), 2);
      EXPECT_EQ(g.p.mul_branch(1), 1u);
      EXPECT_EQ(g.p.rshift_branch(0), 0u);
      ASSERT_EQ(g.p.broadcast_binary_param().is_coeff_size(), 2);
      EXPECT_EQ(g.p.broadcast_binary_param().is_coeff(1), 0);
      // The operation is fixed at 0 and costs no draw, which is why none is replayed in this
      // block.
      EXPECT_EQ(g.p.broadcast_binary_param().operation(), 0);
    }
    {
      const Generated g = generate("EltwiseBinary", seed, &top);
      srand(seed);
      // The operation is the first draw here, before the shape, and ranges over EltwiseBinary's
      // codes 0..12.
      int op = rand() % 13;
      // 3 is the division, which has no 8-bit form, so the generator turns it into 1.
      if (op == 3) op = 1;
      // 12, the squared difference, is turned into 0. Both replacements happen after the draw, so
      // the sequence is the same for every operation, and 0 and 1 come up twice as often as the
      // others.
      if (op == 12) op = 0;
      // One shape is drawn and serves both bottoms, since EltwiseBinary does not broadcast here.
      const std::vector<int> shape = qynetu::gen_random_shape(1, 5, 8, 8, 8, 2147483647u);
      const jfw::blob_data_type d0 = drawn_dtype(), d1 = drawn_dtype();
      std::vector<uint32_t> mul, shift;
      // Multiplier and shift are drawn in turn, bottom by bottom: mul 0, shift 0, mul 1, shift 1.
      // Two separate loops would use the same four numbers in different places. Multipliers are
      // 1..32 and shifts 1..8.
      for (int i = 0; i < 2; ++i) {
        mul.push_back(static_cast<uint32_t>(rand() % 32 + 1));
        shift.push_back(static_cast<uint32_t>(rand() % 8 + 1));
      }
      // A product uses the first bottom's multiplier and shift alone, so the second pair is set to
      // the neutral 1 and 0. It was still drawn above.
      if (op == 2) mul[1] = 1, shift[1] = 0;
      // For the comparisons, codes 6..11, both shifts become 0 while the multipliers stay as
      // drawn.
      if (op >= 6 && op <= 11) shift = {0, 0};
      EXPECT_EQ(g.p.eltwise_binary_param().operation(), op);
      EXPECT_EQ(g.shapes, std::vector<std::vector<int>>(2, shape));
      EXPECT_EQ(g.dtypes, (std::vector<jfw::blob_data_type>{d0, d1}));
      // The message's repeated fields are copied into vectors, so that one comparison covers both
      // length and values and prints them on failure.
      EXPECT_EQ(std::vector<uint32_t>(g.p.mul_branch().begin(), g.p.mul_branch().end()), mul);
      EXPECT_EQ(std::vector<uint32_t>(g.p.rshift_branch().begin(), g.p.rshift_branch().end()),
                shift);
      EXPECT_EQ(g.p.eltwise_binary_param().is_coeff_size(), 2);
      // No coefficient, hence no coefficient shape, although is_coeff still has its two entries.
      EXPECT_EQ(g.p.eltwise_binary_param().coeff_shape_size(), 0);
    }
    {
      const Generated g = generate("ConstBinary", seed, &top);
      srand(seed);
      // For ConstBinary the shape comes first and the operation nearly last, another order than in
      // the block above.
      const std::vector<int> shape = qynetu::gen_random_shape(1, 4, 8, 8, 8, 2147483647u);
      const jfw::blob_data_type d = drawn_dtype();
      // 1..64, never 0, which would wipe out the input.
      const uint32_t m = static_cast<uint32_t>(rand() % 64 + 1);
      const uint32_t r = static_cast<uint32_t>(rand() % 8);
      // Hundredths from 0 to 0.99. The division is done in float, as in the generator, and the
      // comparison below allows for the last digits.
      const float b = static_cast<float>(rand() % 100) / 100;
      // The fixed-point B is a draw of its own and is not derived from the float b above, so the
      // two forms describe different numbers in a generated layer.
      int bfix = rand() % 128;
      // An index into the table of the next line and not a code: the codes jump from 5 to 10001,
      // so index 6 stands for 10001 and index 11 for 10006.
      const int index = rand() % 12;
      const int ops[12] = {0, 1, 2, 3, 4, 5, 10001, 10002, 10003, 10004, 10005, 10006};
      // The extra draw is taken only when the index is 1, the subtraction, because && stops at a
      // false left side. It is the last draw of the layer, so the uneven count disturbs nothing
      // after it.
      const bool inversed = index == 1 && (rand() & 1);
      // A product must have B = 1, since the 8-bit road expects B to be merged into the input's
      // multiplier and refuses another value. The number drawn for bfix is dropped, not skipped.
      if (index == 2) bfix = 1;
      const jfw::ConstBinaryParameter& cp = g.p.const_binary_param();
      EXPECT_EQ(g.shapes, std::vector<std::vector<int>>{shape});
      EXPECT_EQ(g.dtypes, std::vector<jfw::blob_data_type>{d});
      EXPECT_EQ(g.p.mul_branch(0), m);
      EXPECT_EQ(g.p.rshift_branch(0), r);
      EXPECT_FLOAT_EQ(cp.b_value(), b);
      EXPECT_EQ(cp.b_value_fix8b(), bfix);
      EXPECT_EQ(cp.operation(), ops[index]);
      EXPECT_EQ(cp.inversed(), inversed);
      EXPECT_EQ(g.p.bottom_size(), 1);
    }
  }
  // Names numbered by one counter of each generator, one step a name.
  const Generated b = generate("BroadcastBinary", 3), c = generate("ConstBinary", 3);
  // Takes the digits after the last underscore. The counter goes on from whatever the process has
  // generated so far, so the test reads the first number and checks the others relative to it.
  const std::string first = b.p.bottom(0).substr(b.p.bottom(0).rfind('_') + 1);
  const int n = std::atoi(first.c_str());
  // With n = 7, for instance, the names are input_7, input_8 and output_9: the bottoms are
  // numbered first and the top after them, without a gap.
  EXPECT_EQ(b.p.bottom(0), "BroadcastBinary_input_" + std::to_string(n));
  EXPECT_EQ(b.p.bottom(1), "BroadcastBinary_input_" + std::to_string(n + 1));
  EXPECT_EQ(b.p.top(0), "BroadcastBinary_output_" + std::to_string(n + 2));
  // Without a given top the layer is named after the one that was generated.
  EXPECT_EQ(b.p.name(), b.p.top(0));
  // ConstBinary's number is read afresh, as its counter is separate from BroadcastBinary's and the
  // two values have no relation.
  const int m = std::atoi(c.p.bottom(0).substr(c.p.bottom(0).rfind('_') + 1).c_str());
  EXPECT_EQ(c.p.bottom(0), "ConstBinary_input_" + std::to_string(m));
  EXPECT_EQ(c.p.top(0), "ConstBinary_output_" + std::to_string(m + 1));
  // Runs a generator with arguments it should refuse. Shapes and types are taken by value because
  // the generator can write into them, and the literals passed below need a copy to live in.
  const auto refuse = [](const char* type, std::vector<std::vector<int>> shapes,
                         std::vector<jfw::blob_data_type> dtypes,
                         const std::vector<std::string>* tops) {
    jfw::LayerParameter p;
    std::vector<jfw::blob_type> types;
    std::vector<std::shared_ptr<float>> data;
    converter(type)->gen_test_layer_param(p, shapes, dtypes, types, data, nullptr, nullptr, tops,
                                          true);
    // Reached only if the generator accepted the arguments; status 0 then fails the expectation of
    // 255.
    std::exit(0);
  };
  const std::vector<std::string> two_tops = {"t", "u"};
  // BroadcastBinary draws shapes that fit each other and takes none from outside, so even one
  // given shape is refused.
  EXPECT_EXIT(refuse("BroadcastBinary", {{1, 2}}, {}, nullptr), ExitedWithCode(255),
              "Check failed: bottom_shapes.empty\\(\\) ");
  // Two tops for a layer that makes one.
  EXPECT_EXIT(refuse("BroadcastBinary", {}, {}, &two_tops), ExitedWithCode(255),
              "Check failed: top_names->size\\(\\) == 1");
  // The first type is acceptable and the second is not, so this also shows that the check goes
  // through the whole list and does not stop at entry 0.
  EXPECT_EXIT(refuse("EltwiseBinary", {}, {jfw::DTYPE_INT8, jfw::DTYPE_INT16}, nullptr),
              ExitedWithCode(255), "Check failed: bottom_dtypes\\[i\\] == jfw::DTYPE_INT8");
  // ConstBinary does accept a given shape, but only as many as it has bottoms, which is one; two
  // are refused.
  EXPECT_EXIT(refuse("ConstBinary", {{1, 2}, {3}}, {}, nullptr), ExitedWithCode(255),
              "Check failed: bottom_shapes.size\\(\\) == num_bottoms");
}

// Compares the brief texts character by character, with the spacing and the missing separators
// they have now. A change of wording in a converter has to be made here as well.
TEST(QynetuBinary, BriefTexts) {
  jfw::LayerParameter bb;
  jfw::BroadcastBinaryParameter* bp = bb.mutable_broadcast_binary_param();
  bp->add_is_coeff(0);
  bp->add_is_coeff(1);
  // The coefficient's shape comes from the parameter message, as the shapes passed to the call
  // cover the bottoms only.
  bp->add_coeff_shape(4);
  bp->add_coeff_shape(5);
  bp->set_operation(jfw::BroadcastBinaryParameter_BroadcastBinaryOp_BINARY_LT);
  // One bottom and a coefficient as second operand: a_shape is the bottom's and b_shape is
  // coeff_shape. This text begins with a space, unlike EltwiseBinary's below.
  EXPECT_EQ(converter("BroadcastBinary")->layer_param_brief_info(bb, {{1, 3, 4, 5}}, {}, {}),
            " num_bottoms=1, a_is_coeff=0, b_is_coeff=1, a_shape=[1,3,4,5], b_shape=[4,5], op=LT");
  // The operands change places. a_shape now has to come from coeff_shape and b_shape from bottom
  // 0, though b is the second operand, so the text depends on counting bottoms apart from
  // operands.
  bp->set_is_coeff(0, 1);
  bp->set_is_coeff(1, 0);
  bp->set_operation(jfw::BroadcastBinaryParameter_BroadcastBinaryOp_BINARY_MIN);
  EXPECT_EQ(converter("BroadcastBinary")->layer_param_brief_info(bb, {{2, 4, 5}}, {}, {}),
            " num_bottoms=1, a_is_coeff=1, b_is_coeff=0, a_shape=[4,5], b_shape=[2,4,5], op=MIN");
  // Now neither operand is the coefficient. coeff_shape is still set in the message, and the
  // expected text shows that it is not used: b_shape is the second bottom's [3].
  bp->set_is_coeff(0, 0);
  bp->set_operation(jfw::BroadcastBinaryParameter_BroadcastBinaryOp_BINARY_FLOOR_DIV);
  EXPECT_EQ(converter("BroadcastBinary")->layer_param_brief_info(bb, {{2, 1}, {3}}, {}, {}),
            " num_bottoms=2, a_is_coeff=0, b_is_coeff=0, a_shape=[2,1], b_shape=[3], "
            "op=FLOOR_DIV");
  jfw::LayerParameter eb;
  eb.mutable_eltwise_binary_param()->set_operation(
      jfw::EltwiseBinaryParameter_EltwiseBinaryOp_BINARY_SQUARED_DIFF);
  // The bottoms share one shape, so it is printed once, while the types are listed for each
  // bottom, with a space after each one, also the last.
  EXPECT_EQ(converter("EltwiseBinary")
                ->layer_param_brief_info(eb, {{2, 3}, {2, 3}},
                                         {jfw::DTYPE_INT8, jfw::DTYPE_UINT8}, {}),
            "num_bottoms=2, op=SQUARED_DIFF, bottom_shapes=[2,3], bottom_dtypes={i8 u8 }");
  eb.mutable_eltwise_binary_param()->set_operation(
      jfw::EltwiseBinaryParameter_EltwiseBinaryOp_BINARY_GE);
  EXPECT_EQ(converter("EltwiseBinary")
                ->layer_param_brief_info(eb, {{7}, {7}}, {jfw::DTYPE_UINT8, jfw::DTYPE_UINT8}, {}),
            "num_bottoms=2, op=GE, bottom_shapes=[7], bottom_dtypes={u8 u8 }");
  // Multiplier and shift are printed as the scale and rshift of A, so they have to be present in
  // the message before the text is made.
  jfw::LayerParameter cb;
  cb.add_mul_branch(5);
  cb.add_rshift_branch(2);
  cb.mutable_const_binary_param()->set_b_value_fix8b(7);
  cb.mutable_const_binary_param()->set_operation(
      jfw::ConstBinaryParameter_ConstBinaryOp_BINARY_MIN);
  // The fields for A follow one another without a separator. B is shown in its fixed-point form,
  // and inversed as 0 or 1.
  EXPECT_EQ(converter("ConstBinary")->layer_param_brief_info(cb, {{1, 3}}, {}, {}),
            "A shape=[1,3]A scale=5A rshift=2, B value_fix8b=7, op=MIN, inversed=0");
  cb.mutable_const_binary_param()->set_operation(
      jfw::ConstBinaryParameter_ConstBinaryOp_BINARY_SUB);
  // Tells B - x from x - B; the operation's name is SUB for both, so the flag is the only
  // difference in the text.
  cb.mutable_const_binary_param()->set_inversed(true);
  EXPECT_EQ(converter("ConstBinary")->layer_param_brief_info(cb, {{4}}, {}, {}),
            "A shape=[4]A scale=5A rshift=2, B value_fix8b=7, op=SUB, inversed=1");
}

// The core's binary layers exported to the float jmodel: a broadcast
// subtraction of a coefficient, a minimum with a constant and a same-shape
// maximum, checked by the framework's forward against values computed here.
TEST(QynetuBinary, CoreBinaryLayersExportToTheirKinds) {
  const std::string dir = qynetu_test::scratch_dir("binary_export");
  // Turned on before the compiler object is created, so that the calls made through it fall under
  // the trace.
  qynetu_test::start_core_trace(dir, true);
  // w has the extents 1 x 2 x 2 against x's 2 x 2 x 2 behind the batch axis, so its four values
  // are used once for each of x's two channels.
  const int shape[] = {1, 2, 2, 2}, w_shape[] = {1, 1, 2, 2};
  const float x[] = {-1, 2, -3, 4, 0.5f, -0.5f, 6, -7};
  const float w[] = {0.25f, -1, 2, 0.75f};
  std::vector<float> want(8);
  // The same three steps as the layers: subtract, minimum with 0.5, maximum with x. i % 4 repeats
  // w over the channels. Element 5 is -0.5 + 1 = 0.5, capped at 0.5, and beats -0.5; in the other
  // seven elements x itself wins, as in element 0, where -1 - 0.25 = -1.25 loses to -1. Other
  // inputs should keep an element whose answer is not x.
  for (int i = 0; i < 8; ++i) want[i] = std::max(std::min(x[i] - w[i % 4], 0.5f), x[i]);
  void* h = create_qycompiler_dir("QY7104X", dir.c_str());
  // The 0 and null pointer after the first operand make it a tensor, the 1 and w after the second
  // make it a stored coefficient. The last number is the operation and comes out as BINARY_SUB
  // below.
  add_broadcast_binary_layer_v2(h, "data", shape, 4, 0, nullptr, "w", w_shape, 4, 1, w, "s", 1);
  // The core's code 10000 is the minimum; the exported layer must carry it as BINARY_MIN, not as a
  // copied number.
  add_const_binary_layer(h, "s", shape, 4, "c", 0.5f, 10000, 0);
  // data is used a second time here, so the net is not a plain chain: the exporter has to keep the
  // first tensor reachable for the last layer.
  add_eltwise_binary_layer(h, "c", 0, nullptr, "data", 0, nullptr, shape, 4, "e", 4);
  add_output_layer_v2(h, "e");
  // Names and data are parallel arrays, and the counts of 1 passed to the call below must match
  // their lengths.
  const char* in_names[] = {"data"};
  const void* in_data[] = {x};
  const char* out_names[] = {"e"};
  const void* out_data[] = {want.data()};
  // The result of the comparison is reported as a line on standard output, so the output has to be
  // caught before the call that prints it.
  testing::internal::CaptureStdout();
  // Writes the model and then runs the framework's forward on in_data, comparing tensor "e" with
  // the values computed above.
  _qycompiler_save_jmodel_with_check(h, (dir + "/b.fp32jmodel").c_str(), in_names, in_data, 1,
                                     out_names, out_data, 1);
  // Ends the capture before the first expectation, so later output is not swallowed. The text is
  // streamed into the failure below, as it would otherwise be lost.
  const std::string out = testing::internal::GetCapturedStdout();
  // Released before the checks, because an ASSERT below leaves the function at once.
  delete_qycompiler(h);
  EXPECT_NE(out.find("save_jmodel: compared 1 tensors, largest difference 0"), std::string::npos)
      << out;
  // The prototxt beside the model holds the layers as readable messages, without which the kinds
  // below could not be examined.
  jfw::NetParameter text;
  ASSERT_TRUE(jfw::ReadProtoFromTextFile(dir + "/b.prototxt", &text));
  std::vector<std::string> types;
  for (const auto& l : text.layer()) types.push_back(l.type());
  // The order is checked too, as the lines after this one address the layers by index. Hence an
  // ASSERT.
  ASSERT_EQ(types, (std::vector<std::string>{"Input", "BroadcastBinary", "ConstBinary",
                                             "EltwiseBinary", "Output"}));
  const jfw::BroadcastBinaryParameter& bp = text.layer(1).broadcast_binary_param();
  EXPECT_EQ(bp.operation(), jfw::BroadcastBinaryParameter_BroadcastBinaryOp_BINARY_SUB);
  // The second operand is the coefficient, and since it travels as a blob the layer is left with
  // one bottom, as the next line checks.
  EXPECT_EQ(std::vector<int>(bp.is_coeff().begin(), bp.is_coeff().end()),
            (std::vector<int>{0, 1}));
  EXPECT_EQ(text.layer(1).bottom_size(), 1);
  EXPECT_EQ(text.layer(2).const_binary_param().operation(),
            jfw::ConstBinaryParameter_ConstBinaryOp_BINARY_MIN);
  EXPECT_FLOAT_EQ(text.layer(2).const_binary_param().b_value(), 0.5f);
  EXPECT_EQ(text.layer(3).eltwise_binary_param().operation(),
            jfw::EltwiseBinaryParameter_EltwiseBinaryOp_BINARY_MAX);
  // Here both operands are tensors, so two bottoms remain.
  EXPECT_EQ(text.layer(3).bottom_size(), 2);
}

// A float model with binary sums and differences calibrates them in 8 bits
// (multipliers and shifts per bottom, ConstBinary's B in fixed point),
// follows the float model and compiles for the QY7104X with every layer
// checked.
TEST(QynetuBinary, FloatModelWithBinaryLayersCalibratesAndCompiles) {
  const std::string dir = qynetu_test::scratch_dir("binary_calibration");
  // Both convolutions read "data" and differ in their seeds alone. 108 is 4 * 3 * 3 * 3 weights.
  // The bias takes seed + 1, so callers leave a gap of two: seeds 3 and 5 give the four blobs the
  // seeds 3, 4, 5 and 6.
  const auto conv = [](const std::string& name, uint32_t seed) {
    return "layer { name: \"" + name + "\" type: \"Convolution\" bottom: \"data\" top: \"" + name +
           "\" convolution_param { num_output: 4 kernel_size: 3 pad: 1 bias_term: true }" +
           coeff_blob("dim: 4 dim: 3 dim: 3 dim: 3", 108, "FP32", seed, -3, 3) +
           coeff_blob("dim: 4", 4, "FP32", seed + 1, -1, 1) + " }\n";
  };
  // bb = conv1 - conv2, cb = bb + 0.25, eb = cb + conv1. conv1 is read by two layers, whose
  // multipliers have to be worked out from the same range of conv1 but for different partners.
  const std::string net =
      "name: \"net\"\n" + input("data", "dim: 1 dim: 3 dim: 16 dim: 16", "FP32") + conv("conv1", 3) +
      conv("conv2", 5) +
      "layer { name: \"bb\" type: \"BroadcastBinary\" bottom: \"conv1\" bottom: \"conv2\" top: "
      "\"bb\" broadcast_binary_param { operation: BINARY_SUB is_coeff: 0 is_coeff: 0 } }\n"
      "layer { name: \"cb\" type: \"ConstBinary\" bottom: \"bb\" top: \"cb\" const_binary_param { "
      "operation: BINARY_ADD b_value: 0.25 } }\n"
      "layer { name: \"eb\" type: \"EltwiseBinary\" bottom: \"cb\" bottom: \"conv1\" top: \"eb\" "
      "eltwise_binary_param { operation: BINARY_ADD is_coeff: 0 is_coeff: 0 } }\n"
      "layer { name: \"out\" type: \"Output\" bottom: \"eb\" }\n";
  // The text has no multipliers, shifts or fixed-point B. Whatever of these is found after
  // calibration was computed by it.
  ASSERT_TRUE(qynetu_test::write_jmodel(dir, "net", net));
  ASSERT_EQ(qynetu_test::calibrate_net_by_max(dir, 4), 0);
  jfw::NetParameter text;
  ASSERT_TRUE(jfw::ReadProtoFromTextFile(dir + "/net_int8.prototxt", &text));
  // data, conv1, conv2, bb, cb, eb and out. The indices used below depend on this count and order,
  // so a layer added to the net above moves them.
  ASSERT_EQ(text.layer_size(), 7);
  // The positions of bb, cb and eb, the three binary layers.
  for (int i : {3, 4, 5}) {
    const jfw::LayerParameter& l = text.layer(i);
    SCOPED_TRACE(l.name());
    // The calibration must choose the 8-bit road for them; a layer left in float would meet the
    // accuracy check without testing anything of it.
    EXPECT_FALSE(l.forward_with_float());
    // One multiplier and one shift per bottom: two for bb and eb, one for cb, whose constant has
    // none.
    EXPECT_EQ(l.mul_branch_size(), l.bottom_size());
    EXPECT_EQ(l.rshift_branch_size(), l.bottom_size());
    EXPECT_EQ(l.scaleconvertbacktofloat_output_mul_size(), 1);
  }
  // B = 0.25 is not zero, so a fixed-point value of 0 would mean that it was not converted or was
  // lost in rounding.
  EXPECT_NE(text.layer(4).const_binary_param().b_value_fix8b(), 0);
  // Compares the calibrated net with the float net it was made from. It comes before the compile,
  // so a bad calibration is told apart from a bad translation.
  qynetu_test::expect_follows_float(dir + "/net.prototxt", dir + "/net.fp32jmodel",
                                    dir + "/net_int8.prototxt", dir + "/net.int8jmodel");
  qynetu_test::start_core_trace(dir, true);
  // Compiled in a child, so that a failed check, which ends the process, is reported as this
  // test's failure and leaves the others running.
  EXPECT_EXIT(
      qynetu_test::compile_qy7104x_and_exit(dir, dir + "/net_int8.prototxt",
                                            dir + "/net.int8jmodel", "[1,3,16,16]", dir + "/u", 3),
      ExitedWithCode(0), "");
}

// The unit-test driver's random 8-bit ConstBinary layers (the default
// draws: every operation, B of 0..127, multipliers 1..64, shifts 0..7)
// compiled for the QY7104X with the result check; its first 31 draws hold
// no division, which has no 8-bit form.
TEST(QynetuBinary, UnitTestDriverLayersCompileWithTheResultCheck) {
  const std::string dir = qynetu_test::scratch_dir("binary_unit_test");
  // The tool runs inside the scratch directory, with TMPDIR there too, so its files do not mix
  // with those of other tests. 2>&1 puts standard error into the same output, which the searches
  // for messages below rely on.
  const qytest::CommandResult r = qytest::run_command(
      "cd '" + dir + "' && TMPDIR='" + dir + "' " + QYNETU_TOOL +
      " --ut_op=ConstBinary --ut_loops=31 --ut_fast=true --target=QY7104X --cmp=true 2>&1");
  // The last 3000 characters, for the failure text. The sizes are unsigned, so the difference is
  // taken only when the output is longer; a 500-character output starts at 0 and is shown whole.
  const std::string tail = r.output.substr(r.output.size() > 3000 ? r.output.size() - 3000 : 0);
  ASSERT_EQ(r.status, 0) << tail;
  // Each operation must have been drawn at least once, or the run would say nothing about it. The
  // trailing comma comes from the brief text, as in "op=MIN, inversed=0", and makes the search
  // match a whole name.
  for (const char* op : {"ADD", "SUB", "MUL", "MAX", "MIN", "GT", "GE", "LT", "LE", "EQ", "NE"})
    EXPECT_NE(r.output.find(std::string("op=") + op + ","), std::string::npos) << op;
  // Holds for the 31 draws of this run. A larger number of loops or a changed order of draws can
  // bring a division in and would fail here.
  EXPECT_EQ(r.output.find("op=DIV"), std::string::npos);
  EXPECT_EQ(r.output.find("Check failed"), std::string::npos) << tail;
}

// Version-20 ConstBinary layers compiled for the QY7104X with the result
// check, on inputs that reach the half-precision roundings. An 8-bit top
// made from half precision may differ by one code, so each difference is
// carried to two or more codes: every signed 8-bit value times 0.05 plus
// B = 1.7 (no half: the chip takes the half nearest to it) in a half top,
// from which 3 is subtracted and the rest scaled by 1024 (x = 27 gives 50
// from 3.048828125); and 16-bit values 2049, 2053, ... whose conversion to
// half is a tie (to the even half, as the reference dequantises them),
// brought near zero and scaled by 64 (2049 gives 0, the half 2050 would
// give 4); and single-precision tops 1 + x / 2048 of a layer of the single
// road, which the half layer takes as halves (the odd x are ties, to the
// even half), minus 1 and scaled by 4096 (x = 1 gives 0; 1 + 1 / 1024
// would give 4, the unrounded float 2); and a ReLU of slope 0.1 (no half)
// in a half top, from which -0.599609375 is subtracted and the rest scaled
// by 8192 (x = -120 gives 0 with the half nearest to the slope, -4 with
// the slope in single precision); and a convolution whose weights are
// stored as halves, as its half road reads them, and a matrix product
// with a stored operand and bias of halves, of a four- and of a three-axis
// bottom (the latter also in single precision); and the product of three
// bottoms, whose first product the chip rounds to half, minus 23.125 and
// scaled by 256 (x = 57 gives 0; the product rounded once would give 4).
TEST(QynetuBinary, HalfPrecisionLayersCompileWithTheResultCheck) {
  // Writes a half-precision ConstBinary over an integer bottom, with an Output of its own, so its
  // tensor is a result of the net even when another layer reads it too. input_tensor_is_float is
  // set to false here; a layer whose bottom is already float, such as cb3, is therefore written
  // out by hand.
  const auto half_layer = [](const std::string& name, const std::string& bottom,
                             const std::string& scales, const std::string& param) {
    return "layer { name: \"" + name + "\" type: \"ConstBinary\" bottom: \"" + bottom +
           "\" top: \"" + name + "\" version: VERSION_20 forward_with_float: true "
           "input_tensor_is_float: false " + scales + " const_binary_param { " + param + " } }\n" +
           "layer { name: \"" + name + "_out\" type: \"Output\" bottom: \"" + name + "\" }\n";
  };
  // One net with the exact bytes of its input. The values matter here, as they are chosen to land
  // on particular roundings, so they are given and not drawn.
  struct HalfCase {
    const char* name;
    std::string text;
    // Raw elements in order, without a header: the length has to be the element count times the
    // element size of the net's single Input layer.
    std::string input;  // the bytes of input0.bin
    std::vector<const char*> entries;
  };
  std::string all8, wide, conv_in, conv_weights, mm_weights;
  // 32 signed bytes from -128 to 120 in steps of 8. They fill both 2 x 4 x 4 for the convolution
  // and 4 x 8 for the matrix products.
  for (int k = 0; k < 32; ++k) conv_in += static_cast<char>(static_cast<int8_t>(8 * k - 128));
  // Halves 0.125, -0.25, 0.5, 1, -1, 0.375 in turn.
  const int half_bits[] = {12288, 46080, 14336, 15360, 48128, 13824};
  // 54 = 3 * 2 * 3 * 3 weights. A half is written in int32_data as the decimal value of its 16
  // bits, so 14336 is the number 0.5 and not a large integer.
  for (int k = 0; k < 54; ++k) conv_weights += " int32_data: " + std::to_string(half_bits[k % 6]);
  // 24 = 8 * 3, the stored operand of the matrix product. The cycle of six is the same, which lets
  // the single-precision matrix below repeat it.
  for (int k = 0; k < 24; ++k) mm_weights += " int32_data: " + std::to_string(half_bits[k % 6]);
  // The same values in single precision.
  const char* const singles[] = {"0.125", "-0.25", "0.5", "1", "-1", "0.375"};
  std::string mm_singles;
  for (int k = 0; k < 24; ++k) mm_singles += std::string(" data: ") + singles[k % 6];
  // Element i holds i - 128, so the 16 x 16 input carries each 8-bit value once. v is an int
  // because a signed byte would wrap before it could reach 128.
  for (int v = -128; v < 128; ++v) all8 += static_cast<char>(static_cast<int8_t>(v));
  for (int k = 0; k < 32; ++k) {
    // k / 2 picks the size and k % 2 the sign: 2049, -2049, 2053, -2053 and so on to 2109 and
    // -2109. Between 2048 and 4096 the halves are 2 apart, so every one of these odd numbers lies
    // midway between two of them, and the steps of 4 keep the even one on the side nearer to zero.
    const int16_t h = static_cast<int16_t>((k % 2 ? -1 : 1) * (2049 + 4 * (k / 2)));
    // Appended as the two bytes in memory, giving 64 bytes for the 32 elements of the INT16 input.
    wide.append(reinterpret_cast<const char*>(&h), 2);
  }
  // (x / 32 -/+ 64) * 64.
  const std::string wide_scales =
      "scaleconvertbacktofloat_input_mul: 0.03125 scaleconvertbacktofloat_output_mul: 0.015625";
  // The order matters once: cases[3] is reused after the loop. The product of three shows how the
  // roundings build up for x = 57: 57 * 0.05 is 2.849609375 as a half, its square 8.1203 becomes
  // 8.1171875, and times the first again 23.1308 becomes 23.125, which leaves 0. The layers that
  // subtract and rescale are there to turn such a last-bit difference into several 8-bit codes.
  const std::vector<HalfCase> cases = {
      {"half_const_binary",
       "name: \"h\"\n" + input("data", "dim: 1 dim: 1 dim: 16 dim: 16", "INT8") +
           half_layer("cb1", "data",
                      "output_is_float: true scaleconvertbacktofloat_input_mul: 0.05",
                      "operation: BINARY_ADD b_value: 1.7") +
           "layer { name: \"cb3\" type: \"ConstBinary\" bottom: \"cb1\" top: \"cb3\" "
           "version: VERSION_20 forward_with_float: true input_tensor_is_float: true "
           "scaleconvertbacktofloat_output_mul: 0.0009765625 const_binary_param { operation: "
           "BINARY_SUB b_value: 3 } }\n"
           "layer { name: \"cb3_out\" type: \"Output\" bottom: \"cb3\" }\n" +
           half_layer("cb2", "data",
                      "scaleconvertbacktofloat_input_mul: 0.05 "
                      "scaleconvertbacktofloat_output_mul: 0.1",
                      "operation: BINARY_SUB inversed: true b_value: 2.9"),
       all8,
       {"qynetu: ConstBinary::add_layer_fp16(): layer-name=cb1",
        "qynetu: ConstBinary::add_layer_fp16(): layer-name=cb2",
        "qynetu: ConstBinary::add_layer_fp16(): layer-name=cb3"}},
      {"half_from_float",
       "name: \"f\"\n" + input("data", "dim: 1 dim: 1 dim: 16 dim: 16", "INT8") +
           "layer { name: \"fa\" type: \"ConstBinary\" bottom: \"data\" top: \"fa\" "
           "forward_with_float: true input_tensor_is_float: false output_is_float: true "
           "scaleconvertbacktofloat_input_mul: 0.00048828125 const_binary_param { operation: "
           "BINARY_ADD b_value: 1 } }\n"
           "layer { name: \"fa_out\" type: \"Output\" bottom: \"fa\" }\n"
           "layer { name: \"fh\" type: \"ConstBinary\" bottom: \"fa\" top: \"fh\" "
           "version: VERSION_20 forward_with_float: true input_tensor_is_float: true "
           "scaleconvertbacktofloat_output_mul: 0.000244140625 const_binary_param { operation: "
           "BINARY_SUB b_value: 1 } }\n"
           "layer { name: \"fh_out\" type: \"Output\" bottom: \"fh\" }\n",
       all8,
       {"qynetu: ConstBinary::add_layer_fp32(): layer-name=fa",
        "qynetu: ConstBinary::add_layer_fp16(): layer-name=fh"}},
      {"half_relu_slope",
       "name: \"r\"\n" + input("data", "dim: 1 dim: 1 dim: 16 dim: 16", "INT8") +
           "layer { name: \"rl\" type: \"ReLU\" bottom: \"data\" top: \"rl\" "
           "version: VERSION_20 forward_with_float: true input_tensor_is_float: false "
           "output_is_float: true scaleconvertbacktofloat_input_mul: 0.05 relu_param { "
           "negative_slope: 0.1 } }\n"
           "layer { name: \"rl_out\" type: \"Output\" bottom: \"rl\" }\n"
           "layer { name: \"rc\" type: \"ConstBinary\" bottom: \"rl\" top: \"rc\" "
           "version: VERSION_20 forward_with_float: true input_tensor_is_float: true "
           "scaleconvertbacktofloat_output_mul: 0.0001220703125 const_binary_param { operation: "
           "BINARY_SUB b_value: -0.599609375 } }\n"
           "layer { name: \"rc_out\" type: \"Output\" bottom: \"rc\" }\n",
       all8,
       {"qynetu: ReLU::add_layer_fp16(): layer-name=rl",
        "qynetu: ConstBinary::add_layer_fp16(): layer-name=rc"}},
      {"half_convolution",
       "name: \"c\"\n" + input("data", "dim: 1 dim: 2 dim: 4 dim: 4", "INT8") +
           "layer { name: \"cv\" type: \"Convolution\" bottom: \"data\" top: \"cv\" "
           "version: VERSION_20 forward_with_float: true input_tensor_is_float: false "
           "output_is_float: true scaleconvertbacktofloat_input_mul: 0.0625 convolution_param { "
           "num_output: 3 kernel_size: 3 pad: 1 bias_term: true } blobs { shape { dim: 3 dim: 2 "
           "dim: 3 dim: 3 } dtype: FP16" + conv_weights +
           " } blobs { shape { dim: 3 } data: 0.5 data: -1.25 data: 2 } }\n"
           "layer { name: \"cv_out\" type: \"Output\" bottom: \"cv\" }\n",
       conv_in,
       {"qynetu: Convolution::add_layer_fp16(): layer-name=cv"}},
      {"half_batch_matmul",
       "name: \"m\"\n" + input("data", "dim: 1 dim: 1 dim: 4 dim: 8", "INT8") +
           "layer { name: \"mm\" type: \"BatchMatmul\" bottom: \"data\" top: \"mm\" "
           "input_is_blob: false input_is_blob: true version: VERSION_20 forward_with_float: "
           "true input_tensor_is_float: false output_is_float: true "
           "scaleconvertbacktofloat_input_mul: 0.0625 blobs { shape { dim: 8 dim: 3 } dtype: "
           "FP16" + mm_weights +
           " } blobs { shape { dim: 3 } dtype: FP16 int32_data: 14336 int32_data: 48128 "
           "int32_data: 15360 } }\n"
           "layer { name: \"mm_out\" type: \"Output\" bottom: \"mm\" }\n",
       conv_in,
       {"qynetu: BatchMatmul::add_layer_fp16(): layer-name=mm"}},
      {"half_batch_matmul_three_axes",
       "name: \"m3\"\n" + input("data", "dim: 1 dim: 4 dim: 8", "INT8") +
           "layer { name: \"mm\" type: \"BatchMatmul\" bottom: \"data\" top: \"mm\" "
           "input_is_blob: false input_is_blob: true version: VERSION_20 forward_with_float: "
           "true input_tensor_is_float: false output_is_float: true "
           "scaleconvertbacktofloat_input_mul: 0.0625 blobs { shape { dim: 8 dim: 3 } dtype: "
           "FP16" + mm_weights +
           " } blobs { shape { dim: 3 } dtype: FP16 int32_data: 14336 int32_data: 48128 "
           "int32_data: 15360 } }\n"
           "layer { name: \"mm_out\" type: \"Output\" bottom: \"mm\" }\n",
       conv_in,
       {"qynetu: BatchMatmul::add_layer_fp16(): layer-name=mm"}},
      {"float_batch_matmul_three_axes",
       "name: \"f3\"\n" + input("data", "dim: 1 dim: 4 dim: 8", "INT8") +
           "layer { name: \"mm\" type: \"BatchMatmul\" bottom: \"data\" top: \"mm\" "
           "input_is_blob: false input_is_blob: true forward_with_float: true "
           "input_tensor_is_float: false output_is_float: true "
           "scaleconvertbacktofloat_input_mul: 0.0625 blobs { shape { dim: 8 dim: 3 }" +
           mm_singles + " } blobs { shape { dim: 3 } data: 0.5 data: -1 data: 1 } }\n"
           "layer { name: \"mm_out\" type: \"Output\" bottom: \"mm\" }\n",
       conv_in,
       {"qynetu: BatchMatmul::add_layer_fp32(): layer-name=mm"}},
      {"half_eltwise",
       "name: \"e\"\n" + input("data", "dim: 1 dim: 1 dim: 16 dim: 16", "INT8") +
           "layer { name: \"el\" type: \"Eltwise\" bottom: \"data\" bottom: \"data\" "
           "bottom: \"data\" top: \"el\" version: VERSION_20 forward_with_float: true "
           "input_tensor_is_float: false input_tensor_is_float: false input_tensor_is_float: "
           "false output_is_float: true scaleconvertbacktofloat_input_mul: 0.05 "
           "scaleconvertbacktofloat_input_mul: 0.05 scaleconvertbacktofloat_input_mul: 0.05 "
           "eltwise_param { operation: PROD } }\n"
           "layer { name: \"el_out\" type: \"Output\" bottom: \"el\" }\n"
           "layer { name: \"ec\" type: \"ConstBinary\" bottom: \"el\" top: \"ec\" "
           "version: VERSION_20 forward_with_float: true input_tensor_is_float: true "
           "scaleconvertbacktofloat_output_mul: 0.00390625 const_binary_param { operation: "
           "BINARY_SUB b_value: 23.125 } }\n"
           "layer { name: \"ec_out\" type: \"Output\" bottom: \"ec\" }\n",
       all8,
       {"qynetu: Eltwise::add_layer_fp16(): layer-name=el",
        "qynetu: ConstBinary::add_layer_fp16(): layer-name=ec"}},
      {"half_from_int16",
       "name: \"w\"\n" + input("wide", "dim: 1 dim: 2 dim: 4 dim: 4", "INT16") +
           half_layer("cw1", "wide", wide_scales, "operation: BINARY_SUB b_value: 64") +
           half_layer("cw2", "wide", wide_scales, "operation: BINARY_ADD b_value: 64"),
       wide,
       {"qynetu: ConstBinary::add_layer_fp16(): layer-name=cw1",
        "qynetu: ConstBinary::add_layer_fp16(): layer-name=cw2"}},
  };
  for (const HalfCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A directory for each case, since the file names inside are the same for all: the model "net"
    // and inputs/input0.bin.
    const std::string dir = qynetu_test::scratch_dir(std::string("layers_") + c.name);
    ASSERT_TRUE(qynetu_test::write_jmodel(dir, "net", c.text));
    // The directory has to exist before the input is written into it.
    std::filesystem::create_directories(dir + "/inputs");
    qynetu_test::write_file(dir + "/inputs/input0.bin", c.input);
    qynetu_test::start_core_trace(dir, true);
    // Checks for the converter messages in entries as well as for the comparison, so a case cannot
    // pass by taking the single-precision road where the half one is meant.
    EXPECT_EXIT(qynetu_test::compile_checked_and_exit(dir, c.entries, 2), ExitedWithCode(0), "");
  }
  // Weights and bias stored in another float type than the road computes:
  // single-precision weights on the half road (narrowed at compile time, no
  // half holds 0.1 or -0.3), a bias of halves on either road, half weights
  // on the single-precision road. Each compiles with the result check
  // against the framework's float forward (the chip read the stored bytes
  // as the road's type, past the blob's end for halves read as floats).
  const std::string conv_text = cases[3].text;
  // The text was taken by index. This stops the test if a case was inserted before the
  // convolution, as the edits below fit its text alone.
  ASSERT_EQ(std::string(cases[3].name), "half_convolution");
  // A variant of the convolution, described by text replacements that are applied in order, and by
  // the converter entry it must reach.
  struct Stored {
    const char* name;
    std::vector<std::pair<std::string, std::string>> edits;
    const char* entry;
  };
  std::string single;
  // None of these has an exact half, so narrowing them really rounds. The exact values used above
  // would hide a wrong or missing conversion.
  const char* const odd_singles[] = {"0.1", "-0.3", "0.7", "1.3", "-0.9", "0.45"};
  for (int k = 0; k < 54; ++k) single += std::string(" data: ") + odd_singles[k % 6];
  // Has to repeat the piece of the case's text exactly, with its leading space, because it is
  // searched for as a whole.
  const std::string half_weights = " dtype: FP16" + conv_weights;
  // Each pair is the text to find and the text to put there. The single weights drop the dtype
  // field along with the halves. The half bias holds 0.5, -1 and 1, so it changes two of the
  // values as well as the type. Removing the version is what sends the layer to the
  // single-precision road.
  const std::pair<std::string, std::string> single_weights{half_weights, single},
      half_bias{"data: 0.5 data: -1.25 data: 2",
                "dtype: FP16 int32_data: 14336 int32_data: 48128 int32_data: 15360"},
      single_road{"version: VERSION_20 ", ""};
  // The combinations of stored type and road, without the one that the loop above has compiled.
  // The last row applies three edits; they touch separate parts of the text, so one does not spoil
  // the search of the next.
  const std::vector<Stored> stored = {
      {"single_weights_half_road", {single_weights}, "add_layer_fp16"},
      {"half_bias_half_road", {half_bias}, "add_layer_fp16"},
      {"both_half_road", {single_weights, half_bias}, "add_layer_fp16"},
      {"half_weights_single_road", {single_road}, "add_layer_fp32"},
      {"half_bias_single_road", {single_road, half_bias, single_weights}, "add_layer_fp32"},
  };
  for (const Stored& m : stored) {
    SCOPED_TRACE(m.name);
    // A fresh copy for each variant, so edits do not add up from one row to the next.
    std::string text = conv_text;
    for (const auto& e : m.edits) {
      // If the case's text changes and an edit no longer fits, the test stops here and prints the
      // piece it looked for. Without this, replace would be called with npos and throw.
      ASSERT_NE(text.find(e.first), std::string::npos) << e.first;
      text.replace(text.find(e.first), e.first.size(), e.second);
    }
    // Kept in a variable, because the pointer from c_str() below is valid only as long as this
    // string lives.
    const std::string entry =
        std::string("qynetu: Convolution::") + m.entry + "(): layer-name=cv";
    const std::string dir = qynetu_test::scratch_dir(std::string("layers_stored_") + m.name);
    ASSERT_TRUE(qynetu_test::write_jmodel(dir, "net", text));
    std::filesystem::create_directories(dir + "/inputs");
    // The same 32 input bytes as the original convolution, whose Input layer is untouched by the
    // edits.
    qynetu_test::write_file(dir + "/inputs/input0.bin", conv_in);
    qynetu_test::start_core_trace(dir, true);
    // The entry in the list tells that the intended road was taken, and status 0 that its results
    // agreed with the reference.
    EXPECT_EXIT(qynetu_test::compile_checked_and_exit(dir, {entry.c_str()}, 2), ExitedWithCode(0),
                "");
  }
}

}  // namespace
