// ShapeAssign, ShapeCast, ShapeConst, ShapeExpandNDims, ShapeTile and
// ShapeUnary: libjfw's forwards and the emitted graph-language operations on
// its host reference against numpy; their refusals; and a small network whose
// reshape takes its dims through these layers, compiled for the QY7104X with
// the result check on the C model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <google/protobuf/text_format.h>

#include "interface/qycompiler_if.h"
#include "ir_builder.h"
#include "jfw/io.hpp"
#include "jfw/net.hpp"
#include "layer_rows.h"
#include "ops_shape.h"
#include "qynetu/base_op.h"
#include "qynetu/utils.h"
#include "qynetu_test_util.h"
#include "session.h"

namespace {

using ::testing::ExitedWithCode;
using qynetu_test::blob_values;
using qynetu_test::input;
using qynetu_test::json_list;
using qynetu_test::read_numbers;

// Builds repeated protobuf text fields, so list("shape", {4, 0, -1}) gives " shape: 4 shape: 0
// shape: -1". Whole doubles print without a decimal point, which lets one helper fill integer and
// float fields alike. The stream keeps its default six significant digits: an integer value of
// 1000000 would come out as 1e+06.
std::string list(const char* field, const std::vector<double>& v) {
  std::ostringstream t;
  for (double x : v) t << " " << field << ": " << x;
  return t.str();
}

// A ShapeConst layer "name": INT32 `shape` values, or with `fp32` a float top
// of the `fshape` values.
std::string shape_const(const std::string& name, const std::vector<double>& v, bool fp32 = false,
                        const std::string& other = "") {
  // The layer and its top share one name, so a later layer takes these values by naming the
  // constant as its bottom. Only the list that matches the chosen top type is written; `other` can
  // add more text inside shape_const_param.
  return "layer { name: \"" + name + "\" type: \"ShapeConst\" top: \"" + name + "\" " +
         (fp32 ? "output_is_float: true " : "") + "shape_const_param {" +
         list(fp32 ? "fshape" : "shape", v) + " " + other + " } }\n";
}

// The layer under test, "L", the network's last layer.
std::string layer(const char* type, const std::string& bottoms, const std::string& rest) {
  // `bottoms` is ready-made text with its own "bottom:" keys and may be empty, as for ShapeConst.
  // `rest` goes in after the top and holds the layer's parameters or flags.
  return "layer { name: \"L\" type: \"" + std::string(type) + "\" " + bottoms + " top: \"L\" " +
         rest + " }\n";
}

// One layer under test together with what the oracle needs to compute the same result. `text` is a
// whole net ending in layer "L"; `model` is a run of JSON members without braces, which the test
// completes. `top_type` is compared with the type string of L's top after the forward.
struct Row {
  const char* label;
  std::string text;
  std::string model;  // the oracle's case without "x" and "shape"
  const char* top_type;
  // A constant is only declared to the core, which the host reference does
  // not compute; its values reach the C model in the network test below.
  bool host = true;
};

// The values -2.5, -0.5, 0.5 and 2.5 tell rounding away from zero from rounding to even: 2.5 gives
// 3 in the first and 2 in the second. 1.5 and 3.5 give the same result in both. The values of both
// signs also separate floor, ceil and truncation, as -3.7 gives -4, -3 and -3.
const std::vector<double> kHalves = {-2.5, -1.5, -0.5, 0.5, 1.5, 2.5, -3.7, 7.2, 0, -0.2, 3.5, -4};

// Each parameter stands twice, in the layer text and in the oracle's JSON, and the two must be
// changed together. They differ on purpose where the layer should ignore something: the int32 tile
// lists 3, 9, 9 for a bottom of one axis while the oracle gets reps [3], and the constants also
// fill the field they should not read. The 0 and -1 of the first row go to the oracle as written,
// with the bottom's shape beside them to resolve them.
std::vector<Row> rows() {
  const std::string a = input("a", "dim: 2 dim: 3 dim: 4", "INT8");
  const std::string b = "bottom: \"a\"";
  const std::string halves = shape_const("f", kHalves, true);
  const std::string unary_bottom = "bottom: \"f\"";
  return {
      {"assign int8 by 4, 0, -1", a + shape_const("s", {4, 0, -1}) +
                                      layer("ShapeAssign", "bottom: \"a\" bottom: \"s\"", ""),
       "\"kind\":\"assign\",\"dims\":[4,0,-1]", "i8"},
      {"assign uint8 to two axes",
       input("a", "dim: 2 dim: 3 dim: 4", "UINT8") + shape_const("s", {6, 4}) +
           layer("ShapeAssign", "bottom: \"a\" bottom: \"s\"", ""),
       "\"kind\":\"assign\",\"dims\":[6,4]", "u8"},
      {"cast fp32 to int32, halves away from zero", halves + layer("ShapeCast", unary_bottom, ""),
       "\"kind\":\"cast\",\"to\":\"i32\"", "i32"},
      {"cast int32 to fp32", shape_const("k", {3, -7, 65536, 0}) +
                                 layer("ShapeCast", "bottom: \"k\"", "output_is_float: true"),
       "\"kind\":\"cast\",\"to\":\"fp32\"", "fp32"},
      {"const int32 takes shape", layer("ShapeConst", "", "shape_const_param { shape: 1 shape: 2 shape: 3 fshape: 9 }"),
       "\"kind\":\"const\",\"values\":[1,2,3]", "i32", false},
      {"const fp32 takes fshape",
       layer("ShapeConst", "",
             "output_is_float: true shape_const_param { shape: 4 shape: 5 shape: 6 fshape: 0.5 "
             "fshape: -2.5 fshape: 7 }"),
       "\"kind\":\"const\",\"values\":[0.5,-2.5,7]", "fp32", false},
      {"expand-ndims int8, axis 1, ndims 2",
       a + layer("ShapeExpandNDims", b, "shape_expand_ndims_param { axis: 1 ndims: 2 }"),
       "\"kind\":\"expand\",\"axis\":1,\"ndims\":2", "i8"},
      {"expand-ndims int8, axis -1 on two axes appends",
       input("a", "dim: 2 dim: 3", "INT8") +
           layer("ShapeExpandNDims", b, "shape_expand_ndims_param { axis: -1 ndims: 2 }"),
       "\"kind\":\"expand\",\"axis\":-1,\"ndims\":2", "i8"},
      {"expand-ndims int32 shape, axis 0",
       shape_const("k", {4, 5, 6}) +
           layer("ShapeExpandNDims", "bottom: \"k\"", "shape_expand_ndims_param { axis: 0 ndims: 1 }"),
       "\"kind\":\"expand\",\"axis\":0,\"ndims\":1", "i32"},
      {"tile int8 by 1, 2, 3",
       input("a", "dim: 2 dim: 3 dim: 2", "INT8") +
           layer("ShapeTile", b, "shape_tile_param { tile_coeff: 1 tile_coeff: 2 tile_coeff: 3 }"),
       "\"kind\":\"tile\",\"reps\":[1,2,3]", "i8"},
      {"tile int32 shape by 3, the values past its axes unread",
       shape_const("k", {4, 5, 6}) +
           layer("ShapeTile", "bottom: \"k\"",
                 "shape_tile_param { tile_coeff: 3 tile_coeff: 9 tile_coeff: 9 }"),
       "\"kind\":\"tile\",\"reps\":[3]", "i32"},
      {"unary round, halves away from zero",
       halves + layer("ShapeUnary", unary_bottom, "shape_unary_param { method: 10 }"),
       "\"kind\":\"unary\",\"method\":10", "fp32"},
      {"unary ceil", halves + layer("ShapeUnary", unary_bottom, "shape_unary_param { method: 11 }"),
       "\"kind\":\"unary\",\"method\":11", "fp32"},
      {"unary floor", halves + layer("ShapeUnary", unary_bottom, "shape_unary_param { method: 12 }"),
       "\"kind\":\"unary\",\"method\":12", "fp32"},
  };
}

// Widens the dims to double because the test passes them through the same json_list as the blob
// values.
std::vector<double> shape_of(const jfw::Blob<float>& b) {
  return std::vector<double>(b.shape().begin(), b.shape().end());
}

// The framework's 8-bit forward and the emitted operations (after the
// forward has filled the constant bottoms) against numpy.
TEST(QynetuShapeLang, RoadsMatchNumpy) {
  const std::vector<Row> table = rows();
  std::vector<qynetu_test::OracleRow> oracle_rows;
  // Keeps the oracle rows in the order of the table, since the callback below gets only an index k
  // and uses it to find its Row again.
  for (const Row& row : table) {
    qynetu_test::OracleRow o;
    o.label = row.label;
    o.net = row.text;
    o.host = row.host;
    o.forward_first = true;
    oracle_rows.push_back(o);
  }
  qynetu_test::expect_rows_match_oracle(
      qynetu_test::scratch_dir("shape_lang_values"), "shape_lang_oracle.py", oracle_rows,
      qynetu_test::fill_seeded,
      [&](size_t k, const qynetu_test::RowNet& r) {
        // Runs before the bottoms are read below: "f" and "k" are themselves tops of ShapeConst
        // layers, and their values go to the oracle as "x".
        r.net->Forward();
        EXPECT_EQ(qynetu::get_dtype_string(r.tops()[0]->get_blob_dtype()), table[k].top_type)
            << table[k].label;
        // Opens the JSON object that the return closes. A cast row becomes
        // {"kind":"cast","to":"i32","x":[...],"shape":[...]}.
        std::string c = "{" + table[k].model;
        // A ShapeConst has no bottom, so its case goes without "x" and "shape" and carries its
        // values in the model. For ShapeAssign only the data bottom is sent, as the dims already
        // stand in the model.
        if (!r.bottoms().empty()) {
          c += ",\"x\":" + json_list(blob_values(*r.bottoms()[0])) + ",\"shape\":" +
               json_list(shape_of(*r.bottoms()[0]));
        }
        return c + "}";
      },
      qynetu_test::OracleCompare());
}

// A blob made by hand: its shape, type and values.
struct HandBlob {
  std::vector<int> shape;
  jfw::blob_data_type dtype;
  std::vector<double> values;  // none: zeros
};

// Creates a blob the caller owns and writes the values through a pointer of the blob's own element
// type, so that its bytes are what a layer of that type reads.
std::unique_ptr<jfw::Blob<float>> make_blob(const HandBlob& h, const std::string& name) {
  auto b = std::make_unique<jfw::Blob<float>>(h.shape);
  b->set_blob_dtype(h.dtype);
  b->set_blob_name(name);
  // Stops at the shorter of the value list and the element count. A blob of shape {0} therefore
  // gets no writes, and surplus values cannot run past the buffer.
  for (size_t i = 0; i < h.values.size() && static_cast<int64_t>(i) < b->count(); ++i) {
    switch (h.dtype) {
      case jfw::DTYPE_FP32: b->mutable_cpu_data<float>()[i] = static_cast<float>(h.values[i]); break;
      case jfw::DTYPE_INT32: b->mutable_cpu_data<int32_t>()[i] = static_cast<int32_t>(h.values[i]); break;
      case jfw::DTYPE_UINT8: b->mutable_cpu_data<uint8_t>()[i] = static_cast<uint8_t>(h.values[i]); break;
      // Each type other than the three above is written as int8, so a new element type of another
      // width needs its own case here.
      default: b->mutable_cpu_data<int8_t>()[i] = static_cast<int8_t>(h.values[i]); break;
    }
  }
  return b;
}

// A layer "L" on bottoms "a", "s" made by hand (which the framework's set-up
// would refuse or shape otherwise), deployed in a child in `mode`; in BOTH
// mode the top's host values go to `file`.
struct HandLayer {
  // The top's shape and type are stated by the test and not derived from the layer, which lets a
  // row contradict its own parameters, such as a [5,5] top for a bottom of 24 elements.
  std::string layer;  // LayerParameter text
  std::vector<HandBlob> bottoms;
  HandBlob top;
  // Chooses the converter method: add_layer_fp32 when true, add_layer_fix8b when false. It does
  // not follow from the blob types; an int8 bottom may go with true.
  bool fp32;
};

// Never returns and changes process-wide state (the environment, the current compiler handle, the
// mode), so it belongs inside EXPECT_EXIT. The exit code tells what happened: 3 for layer text
// that does not parse, 4 when no host value of "L" exists, 5 when that value has the wrong size, 0
// on success.
[[noreturn]] void hand_layer_and_exit(const HandLayer& h, const std::string& dir,
                                      qylang::QyLangMode mode, const std::string& file) {
  setenv("QYLANG_DEBUG_MIDDLE_TENSORS", "1", 1);
  jfw::LayerParameter p;
  if (!google::protobuf::TextFormat::ParseFromString(h.layer, &p)) exit(3);
  // Owns the blobs that `bottoms` points to with raw pointers, so it has to live until the
  // converter call below is done.
  std::vector<std::unique_ptr<jfw::Blob<float>>> owned;
  qynetu::Blobs bottoms;
  const char* names[] = {"a", "s", "t"};
  // Names go by position, the first bottom being "a" and the second "s", and the bound of 3 keeps
  // the index inside `names`.
  for (size_t i = 0; i < h.bottoms.size() && i < 3; ++i) {
    owned.push_back(make_blob(h.bottoms[i], names[i]));
    bottoms.push_back(owned.back().get());
  }
  // The name "L" is also the key under which the host result is looked up further down.
  std::unique_ptr<jfw::Blob<float>> top = make_blob(h.top, "L");
  // The layer is only constructed from its parameter. No set-up or reshape is called on it here,
  // so the framework gets no chance to correct or refuse the shapes made by hand.
  auto layer = std::shared_ptr<jfw::Layer<float>>(jfw::LayerRegistry<float>::CreateLayer(p));
  qynetu_test::start_core_trace(dir, true);
  void* handle = create_qycompiler_dir("QY7104X", (dir + "/compilation").c_str());
  qylang::set_qycompiler(handle);
  qylang::set_mode(qylang::COMPUTE_CPU);
  qylang::set_mode(mode);
  auto op = qynetu::create_op(layer);
  if (h.fp32) {
    op->add_layer_fp32(handle, bottoms, {top.get()});
  } else {
    op->add_layer_fix8b(handle, bottoms, {top.get()});
  }
  // The refusal tests pass an empty name. Reaching this line means the converter accepted the
  // layer, and exit code 0 then fails their expectation of 255.
  if (file.empty()) exit(0);
  auto it = qylang::IRBuilder::ref_data.find("L");
  if (it == qylang::IRBuilder::ref_data.end()) exit(4);
  // The host values are read in the top's own type (a float top on the
  // float road).
  top->set_blob_dtype(h.top.dtype);
  // The reference is held as bytes, so the count is scaled by the element width: a [4,6] top needs
  // 96 bytes as FP32 and 24 as INT8. The check also protects the copy below, which trusts the
  // source's size.
  if (it->second.size() != static_cast<size_t>(top->count()) * jfw::dtype_width(top->get_blob_dtype()))
    exit(5);
  std::copy(it->second.begin(), it->second.end(), top->mutable_cpu_data<char>());
  std::ofstream out(file);
  // Nine significant digits are enough to bring any 32-bit float back unchanged, which the exact
  // comparison in the parent relies on.
  out.precision(9);
  for (double v : blob_values(*top)) out << v << " ";
  // exit() does not run the destructors of local objects, so without this close the buffered
  // numbers could be missing from the file.
  out.close();
  exit(0);
}

// ShapeAssign's float road and its empty shape bottom, which take the top's
// dims; the shape tensor stays INT32 (the graph language's reshape accepts
// no other).
TEST(QynetuShapeLang, AssignFloatRoadAndEmptyShapeBottom) {
  const std::string dir = qynetu_test::scratch_dir("shape_lang_assign");
  std::vector<double> x(24);
  // Gives -5.0 to 6.5 in steps of 0.5. These are exact in binary floating point, so going through
  // FP32 and text loses nothing.
  for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<double>(i) * 0.5 - 5.0;
  std::vector<double> x8(24);
  // Spreads 24 different values over the int8 range: i = 0 gives -128, and i = 7 gives 259 % 256 -
  // 128 = -125. A value moved to the wrong place therefore shows up.
  for (size_t i = 0; i < x8.size(); ++i) x8[i] = static_cast<double>((i * 37) % 256) - 128;
  const std::string assign = "name: 'L' type: 'ShapeAssign' bottom: 'a' bottom: 's' top: 'L'";
  const auto f32 = jfw::DTYPE_FP32, i32 = jfw::DTYPE_INT32, i8 = jfw::DTYPE_INT8;
  struct Case {
    const char* label;
    HandLayer h;
    std::string model;
  };
  // Where the shape bottom is {0} it has no elements, and the expected dims in the model are those
  // of the top. In the other rows the shape bottom, the top and the model all say [4,6].
  const std::vector<Case> table = {
      {"float road, dims from the shape bottom",
       {assign, {{{2, 3, 4}, f32, x}, {{2}, i32, {4, 6}}}, {{4, 6}, f32, {}}, true},
       "\"kind\":\"assign\",\"dims\":[4,6]"},
      {"float road, an empty shape bottom takes the top's dims",
       {assign, {{{2, 3, 4}, f32, x}, {{0}, i32, {}}}, {{3, 8}, f32, {}}, true},
       "\"kind\":\"assign\",\"dims\":[3,8]"},
      // A shape layer takes the float road whatever its bottoms hold: the
      // reshape moves an 8-bit bottom's bytes as 8-bit values.
      {"float road, an int8 bottom keeps its type",
       {assign, {{{2, 3, 4}, i8, x8}, {{2}, i32, {4, 6}}}, {{4, 6}, i8, {}}, true},
       "\"kind\":\"assign\",\"dims\":[4,6]"},
      {"int8, an empty shape bottom takes the top's dims",
       {assign, {{{2, 3, 4}, i8, x8}, {{0}, i32, {}}}, {{6, 2, 2}, i8, {}}, false},
       "\"kind\":\"assign\",\"dims\":[6,2,2]"},
  };
  std::string cases = "[";
  std::vector<std::vector<double>> host;
  for (size_t k = 0; k < table.size(); ++k) {
    SCOPED_TRACE(table[k].label);
    const HandBlob& in = table[k].h.bottoms[0];
    // The bottom's shape is written out as [2,3,4], so a new row must use that shape for its first
    // bottom or change this text.
    cases += std::string(k ? "," : "") + "{" + table[k].model + ",\"x\":" + json_list(in.values) +
             ",\"shape\":[2,3,4]}";
    const std::string file = dir + "/host" + std::to_string(k) + ".txt";
    // The statement runs in a child process, whose memory is lost to this one. The host values
    // come back through `file`, one file per case.
    EXPECT_EXIT(hand_layer_and_exit(table[k].h, dir, qylang::BOTH, file), ExitedWithCode(0), "");
    host.push_back(read_numbers(qynetu_test::read_file(file)));
  }
  qynetu_test::write_file(dir + "/cases.json", cases + "]");
  const std::string command = std::string(QY_TEST_PYTHON) + " " + QY_TEST_SOURCE_DIR +
                              "/shape_lang_oracle.py " + dir + "/cases.json " + dir +
                              "/results.txt";
  // Stops the test if the oracle fails, since the loop below would otherwise compare against
  // results that were not produced.
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::istringstream results(qynetu_test::read_file(dir + "/results.txt"));
  for (size_t k = 0; k < table.size(); ++k) {
    std::string line;
    // The oracle's output is read as one line per case, in the order in which the cases were
    // written.
    ASSERT_TRUE(static_cast<bool>(std::getline(results, line)));
    // Compares without a tolerance, because a reshape changes no value and the inputs were chosen
    // to be exact.
    EXPECT_EQ(host[k], read_numbers(line)) << table[k].label;
  }
}

TEST(QynetuShapeLang, RefusalsEndWithOneLine) {
  const std::string dir = qynetu_test::scratch_dir("shape_lang_refusals");
  const auto f32 = jfw::DTYPE_FP32, i32 = jfw::DTYPE_INT32, i8 = jfw::DTYPE_INT8,
             u8 = jfw::DTYPE_UINT8;
  // Holds no values, because the refusals that use it turn on shapes, types or the number of
  // bottoms.
  const HandBlob x = {{2, 3, 4}, i8, {}};
  struct Refusal {
    const char* label;
    HandLayer h;
    std::string line;
  };
  // `line` is a regular expression searched for in the child's standard error, hence the escaped
  // brackets. In the ShapeConst rows with too few values the other field lists four, enough for
  // the top: reading the wrong field would let the layer pass and the row fail.
  const std::vector<Refusal> table = {
      {"a tile with fewer tile_coeff values than axes",
       {"name: 'L' type: 'ShapeTile' bottom: 'a' top: 'L' shape_tile_param { tile_coeff: 2 tile_coeff: 2 }",
        {x}, {{4, 6, 4}, i8, {}}, false},
       "layer 'L' \\(ShapeTile\\): 2 tile_coeff values for a bottom of 3 axes"},
      {"an int32 constant of fewer values than its top",
       {"name: 'L' type: 'ShapeConst' top: 'L' shape_const_param { shape: 1 shape: 2 fshape: 1 "
        "fshape: 2 fshape: 3 fshape: 4 }",
        {}, {{4}, i32, {}}, false},
       "layer 'L' \\(ShapeConst\\): 2 values listed for a top \\[4\\] of 4 elements"},
      {"a float constant of fewer values than its top",
       {"name: 'L' type: 'ShapeConst' top: 'L' shape_const_param { fshape: 1 fshape: 2 fshape: 3 "
        "shape: 1 shape: 2 shape: 3 shape: 4 }",
        {}, {{2, 2}, f32, {}}, false},
       "layer 'L' \\(ShapeConst\\): 3 values listed for a top \\[2,2\\] of 4 elements"},
      {"an int8 constant has no values",
       {"name: 'L' type: 'ShapeConst' top: 'L' shape_const_param { shape: 1 shape: 2 }", {},
        {{2}, i8, {}}, false},
       // The graph language's "data_addr" goes to the lost standard output.
       "not supported blob dtype= 2"},
      {"an assign whose top holds another count",
       {"name: 'L' type: 'ShapeAssign' bottom: 'a' bottom: 's' top: 'L'",
        {x, {{2}, i32, {5, 5}}}, {{5, 5}, i8, {}}, false},
       "layer 'L' \\(ShapeAssign\\): the top \\[5,5\\] holds 25 elements, the bottom \\[2,3,4\\] 24"},
      {"an assign whose top holds another count, float road",
       {"name: 'L' type: 'ShapeAssign' bottom: 'a' bottom: 's' top: 'L'",
        {{{2, 3, 4}, f32, {}}, {{0}, i32, {}}}, {{5}, f32, {}}, true},
       "layer 'L' \\(ShapeAssign\\): the top \\[5\\] holds 5 elements"},
      {"an assign whose top is of another type",
       {"name: 'L' type: 'ShapeAssign' bottom: 'a' bottom: 's' top: 'L'",
        {x, {{2}, i32, {4, 6}}}, {{4, 6}, u8, {}}, false},
       "layer 'L' \\(ShapeAssign\\): the top is u8, the bottom i8"},
      {"an assign without its shape bottom",
       {"name: 'L' type: 'ShapeAssign' bottom: 'a' top: 'L'", {x}, {{2, 3, 4}, i8, {}}, false},
       "layer 'L' \\(ShapeAssign\\): 1 bottoms and 1 tops"},
      {"a unary of method 9",
       {"name: 'L' type: 'ShapeUnary' bottom: 'a' top: 'L' shape_unary_param { method: 9 }",
        {{{4}, f32, {}}}, {{4}, f32, {}}, false},
       "Not Supported Yetunary method=9"},
      {"a cast of two bottoms",
       {"name: 'L' type: 'ShapeCast' bottom: 'a' bottom: 's' top: 'L'",
        {{{4}, f32, {}}, {{4}, f32, {}}}, {{4}, i32, {}}, false},
       "layer 'L' \\(ShapeCast\\): 2 bottoms and 1 tops"},
      {"a tile on the float road",
       {"name: 'L' type: 'ShapeTile' bottom: 'a' top: 'L' shape_tile_param { tile_coeff: 1 }",
        {{{4}, i32, {}}}, {{4}, i32, {}}, true},
       "I am not supposed to be called. Please override add_layer_fp32\\(\\) in the derived class."},
  };
  for (const Refusal& r : table) {
    SCOPED_TRACE(r.label);
    EXPECT_EXIT(
        qynetu_test::as_program([&] { hand_layer_and_exit(r.h, dir, qylang::COMPILE_TPU, ""); }),
        ExitedWithCode(255), r.line);
  }
  // A converter made by type name holds a plain input layer.
  for (const char* type :
       {"ShapeAssign", "ShapeCast", "ShapeConst", "ShapeExpandNDims", "ShapeTile", "ShapeUnary"}) {
    // Here the converter is created from the type name alone, without a layer of that type. Its
    // cast to the expected layer class has to fail with the check's message, and the exit(0) after
    // the call marks the case where it did not.
    EXPECT_EXIT(
        [&]() {
          jfw::Blob<float> a(std::vector<int>{4});
          jfw::Blob<float> y(a.shape());
          // Only supplies a non-null address as the handle. The test expects the process to end at
          // the failed cast, so no real compiler is created.
          static int dummy = 0;
          qylang::set_qycompiler(&dummy);
          qynetu::create_op_by_name(type)->add_layer_fix8b(&dummy, {&a}, {&y});
          exit(0);
        }(),
        ExitedWithCode(255), "Check failed: p dynamic_cast fail")
        << type;
  }
}

// The framework refuses what it cannot compute, naming the layer.
TEST(QynetuShapeLang, FrameworkRefusesBadLayers) {
  const std::string dir = qynetu_test::scratch_dir("shape_lang_jfw_refusals");
  struct Case {
    const char* label;
    std::string text, line;
  };
  const std::string a = input("a", "dim: 2 dim: 3 dim: 4", "INT8");
  // The counts in the messages follow from the text: one tile_coeff for the 3 axes of [2,3,4], and
  // dims 5 x 5 = 25 against 2 x 3 x 4 = 24 elements.
  const std::vector<Case> cases = {
      {"fewer tile_coeff values than axes",
       a + layer("ShapeTile", "bottom: \"a\"", "shape_tile_param { tile_coeff: 2 }"),
       "layer 'L' \\(ShapeTile\\).*: 1 tile_coeff values for 3 axes"},
      {"dims of another count", a + shape_const("s", {5, 5}) +
                                    layer("ShapeAssign", "bottom: \"a\" bottom: \"s\"", ""),
       "layer 'L' \\(ShapeAssign\\).*: the dims \\[5,5\\] hold 25 elements, the input \\[2,3,4\\] 24"},
      {"a unary of method 9",
       shape_const("f", {1.5}, true) +
           layer("ShapeUnary", "bottom: \"f\"", "shape_unary_param { method: 9 }"),
       "layer 'L' \\(ShapeUnary\\).*: unary method 9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Takes the index from the address, which works only while `c` is a reference into the vector;
    // a copy would give a meaningless number. Each case gets its own directory, so the models do
    // not overwrite one another.
    const std::string rdir = dir + "/" + std::to_string(&c - cases.data());
    std::filesystem::create_directories(rdir);
    ASSERT_TRUE(qynetu_test::write_jmodel(rdir, "net", "name: \"r\"\n" + c.text));
    EXPECT_EXIT(
        [&]() {
          // Loading and running both happen in the child, so the refusal may come from either
          // step.
          qynetu_test::load(rdir, false).net->Forward();
          exit(0);
        }(),
        ExitedWithCode(255), c.line);
  }
}

// A reshape whose dims come from a float constant rounded, cast to INT32 and
// tiled ({1.6, 3.4} -> {2, 3, 2, 3}), then a permute: the shape tensors are
// folded on the host and the permuted data checked on the C model.
TEST(QynetuShapeLang, ShapeArithmeticNetCompilesWithTheResultCheck) {
  struct Net {
    const char* name;
    std::string text;
    // Trace lines that name the converter method and the layer. They tell the two roads apart,
    // which the data alone would not: both flagged nets must show add_layer_fp32.
    std::vector<const char*> entries;
  };
  // In the first net 1.6 rounds to 2 and 3.4 to 3, and the tiled dims 2 x 3 x 2 x 3 = 36 match the
  // 4 x 9 input. Without the rounding step, truncation would give 1 and 3, hence 9 elements, and
  // the reshape could not hold the data. The permute then turns [2,3,2,3] into [2,2,3,3].
  const std::vector<Net> nets = {
      {"rounded_cast_tiled",
       "name: \"s\"\n" + input("data", "dim: 4 dim: 9", "INT8") +
           shape_const("c", {1.6, 3.4}, true) +
           "layer { name: \"r\" type: \"ShapeUnary\" bottom: \"c\" top: \"r\" shape_unary_param { "
           "method: 10 } }\n"
           "layer { name: \"k\" type: \"ShapeCast\" bottom: \"r\" top: \"k\" }\n"
           "layer { name: \"t\" type: \"ShapeTile\" bottom: \"k\" top: \"t\" shape_tile_param { "
           "tile_coeff: 2 } }\n"
           "layer { name: \"a\" type: \"ShapeAssign\" bottom: \"data\" bottom: \"t\" top: \"a\" }\n"
           // Moves the data by the assigned dims: other dims would move it otherwise.
           "layer { name: \"p\" type: \"Permute\" bottom: \"a\" top: \"p\" permute_param { order: 0 "
           "order: 2 order: 1 order: 3 } }\n"
           "layer { name: \"out\" type: \"Output\" bottom: \"p\" }\n",
       {"qynetu: ShapeConst::add_layer_fix8b(): layer-name=c",
        "qynetu: ShapeUnary::add_layer_fix8b(): layer-name=r",
        "qynetu: ShapeCast::add_layer_fix8b(): layer-name=k",
        "qynetu: ShapeTile::add_layer_fix8b(): layer-name=t",
        "qynetu: ShapeAssign::add_layer_fix8b(): layer-name=a"}},
      // A flagged ShapeAssign takes the driver's float road.
      {"flagged_assign_of_float_data",
       "name: \"f\"\n" + input("data", "dim: 2 dim: 3 dim: 4", "FP32") +
           shape_const("c", {4, 6}) +
           "layer { name: \"a\" type: \"ShapeAssign\" bottom: \"data\" bottom: \"c\" top: \"a\" "
           "is_shape_layer: true }\n"
           "layer { name: \"out\" type: \"Output\" bottom: \"a\" }\n",
       {"qynetu: ShapeAssign::add_layer_fp32(): layer-name=a"}},
      // The float road of a flagged ShapeAssign over 8-bit data moves the
      // 8-bit values.
      {"flagged_assign_of_int8_data",
       "name: \"g\"\n" + input("data", "dim: 2 dim: 3 dim: 4", "INT8") +
           shape_const("c", {4, 6}) +
           "layer { name: \"a\" type: \"ShapeAssign\" bottom: \"data\" bottom: \"c\" top: \"a\" "
           "is_shape_layer: true }\n"
           "layer { name: \"out\" type: \"Output\" bottom: \"a\" }\n",
       {"qynetu: ShapeAssign::add_layer_fp32(): layer-name=a"}},
  };
  for (const Net& n : nets) {
    SCOPED_TRACE(n.name);
    const std::string dir = qynetu_test::scratch_dir(std::string("shape_lang_net_") + n.name);
    ASSERT_TRUE(qynetu_test::write_jmodel(dir, "net", n.text));
    // Uses the net's own directory, the same one the compile step below is given.
    qynetu_test::start_core_trace(dir, true);
    EXPECT_EXIT(qynetu_test::compile_checked_and_exit(dir, n.entries, 1), ExitedWithCode(0), "");
  }
}

// The core's expand-dims layer (of ShapeExpandNDims on a data tensor)
// exported to the float jmodel as ExpandDims, whose forward the export
// checks against the values it was given.
TEST(QynetuShapeLang, CoreExpandDimsExportsToItsKind) {
  const std::string dir = qynetu_test::scratch_dir("shape_lang_export");
  qynetu_test::start_core_trace(dir, true);
  std::vector<float> a(6);
  // Gives -2.0 to 1.75 in steps of 0.75, all exact as floats, so a largest difference of exactly 0
  // can be expected later.
  for (size_t i = 0; i < a.size(); ++i) a[i] = 0.75f * static_cast<float>(i) - 2.0f;
  void* h = create_qycompiler_dir("QY7104X", dir.c_str());
  qylang::set_qycompiler(h);
  qylang::set_mode(qylang::COMPUTE_CPU);
  qylang::set_mode(qylang::COMPILE_TPU);
  {
    // The inner block ends the lifetime of both tensors before the model is saved and the handle
    // deleted.
    qylang::Tensor ta("a", qylang::FLOAT32, qylang::DATA_TENSOR, {2, 3});
    // Axis -1 with ndims 2 appends two axes of size one, turning [2,3] into [2,3,1,1] with the
    // same 6 elements.
    qylang::Tensor te("e", qylang::FLOAT32, qylang::DATA_TENSOR, {2, 3, 1, 1});
    qylang::ExpandDimsParam param;
    param.axis = -1;
    param.ndims = 2;
    qylang::expand_dims(ta, te, param);
    qylang::add_output("e");
  }
  const char* in_names[] = {"a"};
  const void* in_data[] = {a.data()};
  const char* out_names[] = {"e"};
  // The input buffer serves as the expected output too: added axes of size one neither change nor
  // reorder the values.
  const void* out_data[] = {a.data()};
  // The outcome of the comparison is read from the printed text, so capturing must start before
  // the save call and end right after it.
  testing::internal::CaptureStdout();
  _qycompiler_save_jmodel_with_check(h, (dir + "/x.fp32jmodel").c_str(), in_names, in_data, 1,
                                     out_names, out_data, 1);
  const std::string out = testing::internal::GetCapturedStdout();
  delete_qycompiler(h);
  EXPECT_NE(out.find("save_jmodel: compared 1 tensors, largest difference 0"), std::string::npos)
      << out;
  jfw::NetParameter text;
  ASSERT_TRUE(jfw::ReadProtoFromTextFile(dir + "/x.prototxt", &text));
  std::vector<std::string> types;
  for (const auto& l : text.layer()) types.push_back(l.type());
  // An assertion and not an expectation, because the lines below index layer 1 and read its
  // ExpandDims parameter.
  ASSERT_EQ(types, (std::vector<std::string>{"Input", "ExpandDims", "Output"}));
  // The axis must be exported as given, -1, and not turned into the equivalent non-negative
  // position.
  EXPECT_EQ(text.layer(1).expand_dims_param().axis(), -1);
  EXPECT_EQ(text.layer(1).expand_dims_param().ndims(), 2);
}

}  // namespace
