// Pad, Tile, Upsample and UpsampleCopy: their 8-bit and float roads,
// evaluated on the graph language's host reference and by libjfw's forward,
// against numpy (np.pad, np.tile, np.repeat and an unpooling model); their
// refusals; their generated test layers and brief texts against a model
// drawing glibc's rand(); and small networks compiled for the QY7104X with
// the result check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <google/protobuf/text_format.h>

#include "interface/qycompiler_if.h"
#include "interface/qycompiler_if_shape.h"
#include "ir_builder.h"
#include "jfw/io.hpp"
#include "jfw/net.hpp"
#include "ops_resample.h"
#include "ops_shape.h"
#include "qynetu/base_op.h"
#include "qynetu/model_edit.h"
#include "qynetu/utils.h"
#include "qynetu_test_util.h"
#include "session.h"

namespace {

using ::testing::ExitedWithCode;
using qynetu_test::blob_values;
using qynetu_test::Generated;
using qynetu_test::input;
using qynetu_test::json_list;
using qynetu_test::read_numbers;

// The four extents differ, so an amount or count applied to the wrong axis changes the top's shape
// or values. The product, 120, is also the number of targets the masks below must supply.
const std::string kX = "dim: 2 dim: 3 dim: 4 dim: 5";

// A constant layer "name" of INT32 `values` (shape [count]) or of any
// stored blob text.
std::string coeff(const std::string& name, const std::string& blob) {
  // The name serves as both layer name and top name, so a row refers to the constant simply as
  // bottom "p", "m" or "mask". The blob text goes in unchanged and must carry its own shape and
  // dtype.
  return "layer { name: \"" + name + "\" type: \"Coeff\" top: \"" + name + "\" blobs { " + blob +
         " } }\n";
}
std::string int32s(const std::vector<int>& v) {
  // The shape has one axis whose extent is the number of values: {1, 3, 1, 2} becomes "shape {
  // dim: 4 } dtype: INT32" followed by four int32_data entries. The text has no enclosing "blobs {
  // }", so it fits both coeff() and a layer's own weight blob.
  std::string t = "shape { dim: " + std::to_string(v.size()) + " } dtype: INT32";
  for (int x : v) t += " int32_data: " + std::to_string(x);
  return t;
}

// The layer under test, "L", the network's last layer.
std::string layer(const char* type, const std::string& bottoms, const std::string& rest) {
  // The rest argument is put at layer level, not inside a parameter message. That is why rows can
  // pass followedbyrelu, input_is_blob and blobs through it next to pad_param or tile_param. The
  // caller writes the layers that produce the bottoms in front of this text.
  return "layer { name: \"L\" type: \"" + std::string(type) + "\" " + bottoms + " top: \"L\" " +
         rest + " }\n";
}

// One case of the value test. The layer text and the oracle's model are written by hand side by
// side, so a change of an amount, a count or a scale in one has to be made in the other too.
struct Row {
  const char* label;
  // Holds the layers that make the bottoms first and "L" after them; the test adds the network's
  // name line in front.
  std::string text;
  // Chooses the road for both evaluations: the load for the framework's forward and the deployment
  // on the host reference. The input's dtype in the text has to agree with it.
  bool fp32;
  // The oracle's case without its operand: kind and parameters as JSON
  // members.
  std::string model;
  // Where the operand comes from: bottom 0 or 1, or the layer's blob 0.
  enum { B0, B1, BLOB } operand = B0;
  // When set, the values of bottom 1 are sent to the oracle as "mask". Counts and amounts on
  // bottom 1 are not sent, since the model text already spells them out.
  bool mask = false;  // bottom 1 is an unpooling mask
  // The graph language's host reference pads no edge mode; such a row is
  // checked through libjfw here and on the C model below.
  bool host = true;
};

std::vector<Row> rows() {
  // The same shape in three dtypes. All three layers are named "a", so any of them can be put in
  // front of a layer whose bottom is "a".
  const std::string a = input("a", kX, "INT8"), u = input("a", kX, "UINT8"),
                    f = input("a", kX, "FP32");
  // Every axis gets a different pair, so swapped axes or swapped low and high ends show. On 2 x 3
  // x 4 x 5 the top is 3 x 6 x 7 x 11, for instance 5 + 4 + 2 = 11 on the last axis.
  const std::string pads4 = "paddings { padding_low: 1 padding_high: 0 } paddings { padding_low: 2 "
                            "padding_high: 1 } paddings { padding_low: 0 padding_high: 3 } "
                            "paddings { padding_low: 4 padding_high: 2 }";
  // The same amounts as pads4, as [low, high] pairs for the oracle; the two texts must be kept
  // equal.
  const std::string pads_json = "\"pads\":[[1,0],[2,1],[0,3],[4,2]]";
  const std::string b = "bottom: \"a\"";
  // Each axis has one side at its extent minus 1, the most a single reflection can supply: 1 of 2,
  // 2 of 3, 3 of 4 and 4 of 5. One more on any of these would ask for an element past the far end.
  // The top is 4 x 5 x 9 x 9.
  const std::string mirror = "paddings { padding_low: 1 padding_high: 1 } paddings { padding_low: "
                             "2 padding_high: 0 } paddings { padding_low: 3 padding_high: 2 } "
                             "paddings { padding_low: 0 padding_high: 4 }";
  const std::string mirror_json = "\"pads\":[[1,1],[2,0],[3,2],[0,4]]";
  const auto masks = [](bool fp32) {
    // Row-major targets on the 8 x 10 plane of a 2 x 2 enlargement of 4 x 5:
    // most inside their block, some outside it (that block stays 0).
    std::string t = std::string("shape { dim: 2 dim: 3 dim: 4 dim: 5 } dtype: ") +
                    (fp32 ? "FP32" : "INT8");
    for (int n = 0; n < 2; ++n)
      for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 4; ++i)
          for (int j = 0; j < 5; ++j) {
            // A running number over all 120 elements, 0 to 119. The position inside the block and
            // the choice of stray targets derive from it, so the pattern differs from channel to
            // channel.
            const int k = (n * 3 + c) * 20 + i * 5 + j;
            // The offset inside the 2 x 2 block runs through all four positions as k grows: (0,0),
            // (1,0), (0,1), (1,1) for k = 0 to 3.
            const int dy = k % 2, dx = (k / 2) % 2;
            // Element k = 7 is at i = 1, j = 2 with dy = dx = 1, so its target is 3 * 10 + 5 = 35,
            // inside its block. For k = 3 (i = 0, j = 3) the stray branch gives 10 + (6 + 1 + 2) %
            // 10 = 19, one block to the right. The % 10 wraps a stray target round to the start of
            // its own row: k = 24 (j = 4) gives column 0. No target exceeds 79, so the index stays
            // on the plane.
            const int target = k % 7 == 3 ? (2 * i + dy) * 10 + (2 * j + dx + 2) % 10
                                          : (2 * i + dy) * 10 + 2 * j + dx;
            // FP32 blobs carry their values in data, while the INT8 form puts them in int32_data.
            // The largest target, 79, fits the INT8 range, which is what lets the same pattern
            // serve both forms.
            t += (fp32 ? " data: " : " int32_data: ") + std::to_string(target);
          }
    return t;
  };
  // The FP32 mask is shared by three upsample rows. In the row of scale 3 the plane is 12 x 15, so
  // the same numbers, made for rows of 10, land in other places but still below 180.
  const std::string mask_values = masks(true);
  // Three axes, 2 x 3 x 2, and the count of 12 values must stay their product. The rows that use
  // it as operand give three counts, one for each of its axes.
  const std::string i8_blob = "shape { dim: 2 dim: 3 dim: 2 } dtype: INT8" +
                              qynetu_test::values(5, 12, -128, 127);
  // Where a layer text holds competing settings, the model states which one must win:
  // pad_value_fix8b over pad_value on the 8-bit road and the reverse on the float road, padding_h
  // over the paddings list, scale 2 over scale_h 3 and scale_w 4. The competing values always
  // differ, so reading the wrong one changes the result. A 2-axis bottom with four paddings
  // entries is modelled with the first two only, the other two being empty.
  return {
      {"pad int8, constant with the 8-bit value", a + layer("Pad", b, "pad_param { " + pads4 +
                                                                   " pad_value: 0.5 pad_value_fix8b: -7 }"),
       false, "\"kind\":\"pad\",\"mode\":\"constant\",\"value\":-7," + pads_json},
      {"pad uint8, reflect", u + layer("Pad", b, "followedbyrelu: true pad_param { pad_op: 1 " + mirror + " }"),
       false, "\"kind\":\"pad\",\"mode\":\"reflect\"," + mirror_json},
      {"pad int8, symmetric up to the extent",
       a + layer("Pad", b,
                 "pad_param { pad_op: 2 paddings { padding_low: 2 padding_high: 2 } paddings { "
                 "padding_low: 3 padding_high: 0 } paddings { padding_low: 4 padding_high: 1 } "
                 "paddings { padding_low: 5 padding_high: 5 } }"),
       false, "\"kind\":\"pad\",\"mode\":\"symmetric\",\"pads\":[[2,2],[3,0],[4,1],[5,5]]"},
      {"pad int8, edge", a + layer("Pad", b, "pad_param { pad_op: 3 " + pads4 + " }"), false,
       "\"kind\":\"pad\",\"mode\":\"edge\"," + pads_json, Row::B0, false, false},
      {"pad int8, mode 7 pads with the constant",
       a + layer("Pad", b, "pad_param { pad_op: 7 pad_value_fix8b: 9 " + pads4 + " }"), false,
       "\"kind\":\"pad\",\"mode\":\"constant\",\"value\":9," + pads_json},
      {"pad int8, legacy padding_h wins over the list",
       a + layer("Pad", b, "pad_param { padding_h { padding_low: 2 padding_high: 1 } " + pads4 +
                               " pad_value_fix8b: 3 }"),
       false, "\"kind\":\"pad\",\"mode\":\"constant\",\"value\":3,\"pads\":[[0,0],[0,0],[2,1],[0,0]]"},
      {"pad uint8, legacy padding_w only",
       u + layer("Pad", b, "followedbyrelu: true pad_param { padding_w { padding_low: 0 padding_high: 3 } pad_value_fix8b: 200 }"),
       false, "\"kind\":\"pad\",\"mode\":\"constant\",\"value\":200,\"pads\":[[0,0],[0,0],[0,0],[0,3]]"},
      {"pad int8, a 2-axis bottom with four entries",
       input("a", "dim: 3 dim: 6", "INT8") +
           layer("Pad", b, "pad_param { paddings { padding_low: 1 padding_high: 2 } paddings { "
                           "padding_low: 0 padding_high: 3 } paddings { } paddings { } }"),
       false, "\"kind\":\"pad\",\"mode\":\"constant\",\"value\":0,\"pads\":[[1,2],[0,3]]"},
      {"pad_v2 int8, amounts from the second bottom",
       a + coeff("p", int32s({0, 1, 1, 0, 2, 2, 3, 1})) +
           layer("Pad", "bottom: \"a\" bottom: \"p\"", "pad_param { pad_op: 2 pad_value_fix8b: 5 }"),
       false, "\"kind\":\"pad\",\"mode\":\"symmetric\",\"pads\":[[0,1],[1,0],[2,2],[3,1]]"},
      {"pad float, constant with the float value",
       f + layer("Pad", b, "pad_param { " + pads4 + " pad_value: 0.5 pad_value_fix8b: 7 }"), true,
       "\"kind\":\"pad\",\"mode\":\"constant\",\"value\":0.5," + pads_json},
      {"pad float, reflect", f + layer("Pad", b, "pad_param { pad_op: 1 " + mirror + " }"), true,
       "\"kind\":\"pad\",\"mode\":\"reflect\"," + mirror_json},
      {"tile int8, fixed counts", a + layer("Tile", b, "tile_param { type: 0 coeff_is_fixed: 1 tiles: 2 tiles: 1 tiles: 3 tiles: 1 }"),
       false, "\"kind\":\"tile\",\"reps\":[2,1,3,1]"},
      {"repeat uint8, fixed counts",
       u + layer("Tile", b, "followedbyrelu: true tile_param { type: 1 coeff_is_fixed: 1 tiles: 1 tiles: 2 tiles: 1 tiles: 3 }"),
       false, "\"kind\":\"repeat\",\"reps\":[1,2,1,3]"},
      {"tile float, fixed counts", f + layer("Tile", b, "tile_param { type: 0 coeff_is_fixed: 1 tiles: 1 tiles: 2 tiles: 2 tiles: 1 }"),
       true, "\"kind\":\"tile\",\"reps\":[1,2,2,1]"},
      {"repeat float, fixed counts", f + layer("Tile", b, "tile_param { type: 1 coeff_is_fixed: 1 tiles: 2 tiles: 1 tiles: 1 tiles: 2 }"),
       true, "\"kind\":\"repeat\",\"reps\":[2,1,1,2]"},
      {"tile int8, counts from a second bottom",
       a + coeff("m", int32s({1, 2, 1, 2})) +
           layer("Tile", "bottom: \"a\" bottom: \"m\"", "tile_param { type: 0 }"),
       false, "\"kind\":\"tile\",\"reps\":[1,2,1,2]"},
      {"repeat int8, counts first and operand second (input_is_blob)",
       coeff("m", int32s({2, 1, 2, 1})) + a +
           layer("Tile", "bottom: \"m\" bottom: \"a\"",
                 "input_is_blob: true input_is_blob: false tile_param { type: 1 }"),
       false, "\"kind\":\"repeat\",\"reps\":[2,1,2,1]", Row::B1},
      {"tile int8, counts from the weight blob",
       a + layer("Tile", b, "tile_param { type: 0 } blobs { " + int32s({1, 3, 1, 2}) + " }"), false,
       "\"kind\":\"tile\",\"reps\":[1,3,1,2]"},
      {"repeat float, counts from the weight blob",
       f + layer("Tile", b, "tile_param { type: 1 } blobs { " + int32s({2, 1, 3, 1}) + " }"), true,
       "\"kind\":\"repeat\",\"reps\":[2,1,3,1]"},
      {"tile int8, operand from the weight blob (input_is_blob)",
       coeff("m", int32s({2, 1, 3})) +
           layer("Tile", "bottom: \"m\"",
                 "input_is_blob: true input_is_blob: false tile_param { type: 0 } blobs { " +
                     i8_blob + " }"),
       false, "\"kind\":\"tile\",\"reps\":[2,1,3]", Row::BLOB},
      {"repeat int8, operand from the weight blob (its rank)",
       coeff("m", int32s({1, 2, 2})) +
           layer("Tile", "bottom: \"m\"", "tile_param { type: 1 } blobs { " + i8_blob + " }"),
       false, "\"kind\":\"repeat\",\"reps\":[1,2,2]", Row::BLOB},
      {"upsample int8 by its mask, scale 2",
       a + coeff("mask", mask_values) +
           layer("Upsample", "bottom: \"a\" bottom: \"mask\"", "upsample_param { scale: 2 }"),
       false, "\"kind\":\"unpool\",\"scale\":2", Row::B0, true},
      {"upsample uint8 by its mask, scale 2 over scale_h 3 and scale_w 4",
       u + coeff("mask", mask_values) +
           layer("Upsample", "bottom: \"a\" bottom: \"mask\"",
                 "followedbyrelu: true upsample_param { scale: 2 scale_h: 3 scale_w: 4 }"),
       false, "\"kind\":\"unpool\",\"scale\":2", Row::B0, true},
      {"upsample int8 by its mask, scale_h and scale_w 3",
       a + coeff("mask", mask_values) +
           layer("Upsample", "bottom: \"a\" bottom: \"mask\"",
                 "upsample_param { scale_h: 3 scale_w: 3 }"),
       false, "\"kind\":\"unpool\",\"scale\":3", Row::B0, true},
      {"upsample int8 by an int8 mask",
       a + coeff("mask", masks(false)) +
           layer("Upsample", "bottom: \"a\" bottom: \"mask\"", "upsample_param { scale: 2 }"),
       false, "\"kind\":\"unpool\",\"scale\":2", Row::B0, true},
      {"pad int8, five axes",
       input("a", "dim: 2 dim: 2 dim: 3 dim: 2 dim: 3", "INT8") +
           layer("Pad", b,
                 "pad_param { pad_value_fix8b: 11 paddings { padding_high: 1 } paddings { "
                 "padding_low: 1 } paddings { padding_low: 2 padding_high: 1 } paddings { } "
                 "paddings { padding_low: 1 padding_high: 3 } }"),
       false,
       "\"kind\":\"pad\",\"mode\":\"constant\",\"value\":11,\"pads\":[[0,1],[1,0],[2,1],[0,0],[1,3]]"},
      {"upsample-copy int8, scale 3", a + layer("UpsampleCopy", b, "upsamplecopy_param { scale: 3 }"),
       false, "\"kind\":\"copy\",\"scale\":3"},
      {"upsample-copy float, scale 2", f + layer("UpsampleCopy", b, "upsamplecopy_param { scale: 2 }"),
       true, "\"kind\":\"copy\",\"scale\":2"},
  };
}

std::vector<double> shape_of(const jfw::Blob<float>& b) {
  // The extents become doubles because json_list is used here on vectors of double, the type that
  // blob_values and read_numbers deliver.
  return std::vector<double>(b.shape().begin(), b.shape().end());
}

// Each row is evaluated three times: by the framework's forward in this process, by the host
// reference in a child that returns its values through a file, and by numpy in one script run over
// all rows. The comparison waits for a second loop because the script needs the complete case
// list.
TEST(QynetuPadTile, RoadsMatchNumpy) {
  const std::string dir = qynetu_test::scratch_dir("pad_tile_values");
  const std::vector<Row> table = rows();
  // Both vectors and the JSON array get exactly one entry per row, in table order. The second loop
  // relies on this when it pairs them with the script's output lines by index alone.
  std::vector<std::vector<double>> framework, host;
  std::string cases = "[";
  for (size_t k = 0; k < table.size(); ++k) {
    const Row& row = table[k];
    SCOPED_TRACE(row.label);
    // The directory is named by the row's index, since the labels hold spaces and commas. Each row
    // needs its own one because the model files are called "net" in all of them.
    const std::string rdir = dir + "/" + std::to_string(k);
    std::filesystem::create_directories(rdir);
    ASSERT_TRUE(qynetu_test::write_jmodel(rdir, "net", "name: \"v\"\n" + row.text));
    qynetu_test::Loaded r = qynetu_test::load(rdir, row.fp32);
    // Forward has to run before the blobs are read, as the top gets its values from it.
    r.net->Forward();
    const qynetu::Blobs& bottoms = r.net->bottom_vecs()[r.index];
    // The oracle must see the tensor that is really padded or tiled. In the input_is_blob rows
    // that is bottom 1 or the layer's weight blob, while bottom 0 holds the counts.
    const jfw::Blob<float>& operand = row.operand == Row::BLOB ? *r.net->layers()[r.index]->blobs()[0]
                                      : row.operand == Row::B1 ? *bottoms[1]
                                                               : *bottoms[0];
    // One JSON object per row, with a comma in front of all but the first. The operand's values
    // and shape are read back from the loaded network, so the generated inputs need not be known
    // here.
    cases += std::string(k ? "," : "") + "{" + row.model + ",\"x\":" +
             json_list(blob_values(operand)) + ",\"shape\":" + json_list(shape_of(operand)) +
             (row.mask ? ",\"mask\":" + json_list(blob_values(*bottoms[1])) : "") + "}";
    const jfw::Blob<float>& top = *r.net->top_vecs()[r.index][0];
    // These layers only move or fill in elements, so an 8-bit top has to keep its operand's
    // signedness. A UINT8 operand that came out as INT8 would fail here.
    if (!row.fp32) {
      EXPECT_EQ(top.get_blob_dtype(), operand.get_blob_dtype());
    }
    framework.push_back(blob_values(top));
    const std::string file = rdir + "/host.txt";
    // The edge row must stop the host reference with its own message and status 255. If the
    // reference ever learns this mode, this expectation fails and the row can drop its host flag.
    if (!row.host) {
      EXPECT_EXIT(qynetu_test::as_program(
                      [&] { qynetu_test::host_values_and_exit(rdir, row.fp32, file, 0, true); }),
                  ExitedWithCode(255), "Unsupported Pad Mode!");
      // The empty entry keeps host[k] in step with table[k] for the rows that follow.
      host.emplace_back();
      continue;
    }
    EXPECT_EXIT(qynetu_test::as_program(
                    [&] { qynetu_test::host_values_and_exit(rdir, row.fp32, file, 0, true); }),
                ExitedWithCode(0), "");
    // The child has ended by now, so its file is complete. Nothing the child changed in memory
    // reaches this process, which is why the values travel as text.
    host.push_back(read_numbers(qynetu_test::read_file(file)));
  }
  // The array is closed only here, after the last row has been added.
  qynetu_test::write_file(dir + "/cases.json", cases + "]");
  const std::string command = std::string(QY_TEST_PYTHON) + " " + QY_TEST_SOURCE_DIR +
                              "/pad_tile_oracle.py values " + dir + "/cases.json " + dir +
                              "/results.txt";
  // The run stops here on a non-zero status: without the results file every comparison below would
  // fail for the wrong reason. The command is printed so that it can be repeated by hand.
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::istringstream results(qynetu_test::read_file(dir + "/results.txt"));
  // The script's line k belongs to row k. The line is taken before the test of the host flag, so a
  // row without host values still uses up its line and the later rows stay aligned.
  for (size_t k = 0; k < table.size(); ++k) {
    SCOPED_TRACE(table[k].label);
    std::string line;
    ASSERT_TRUE(static_cast<bool>(std::getline(results, line)));
    const std::vector<double> want = read_numbers(line);
    // Comparing whole vectors checks the number of elements as well as each value, with no
    // tolerance. Padding, tiling and unpooling do no arithmetic on the elements, so exact equality
    // can be asked on the float road too.
    EXPECT_EQ(framework[k], want) << "framework";
    if (!table[k].host) continue;
    // The host values pass through a text of nine digits.
    ASSERT_EQ(host[k].size(), want.size()) << "host";
    // The size check before the loop keeps host[k][i] in range. The tolerance is relative above 1
    // and absolute below it: for -7 it is 7e-6, and for -128 it is 1.28e-4, so two different 8-bit
    // values can never pass as equal.
    for (size_t i = 0; i < want.size(); ++i)
      ASSERT_NEAR(host[k][i], want[i], 1e-6 * std::max(1.0, std::abs(want[i]))) << "host " << i;
  }
}

// The float roads of the two-bottom forms on blobs made by hand: the
// framework's float mode holds every blob in FP32, the graph language wants
// INT32 amounts and counts.
struct FloatPair {
  const char* label;
  std::string layer;                 // LayerParameter text of "L" on bottoms "x", "c"
  // The extents must multiply to 24, because the test makes 24 values for each operand and writes
  // the shape [2,3,4] into each oracle case.
  std::vector<int> shape;            // of the operand x
  jfw::blob_data_type operand_type;  // FP32 or INT32
  std::vector<int> counts;           // bottom c, INT32
  std::string model;                 // the oracle's case without "x" and "shape"
};

// In a child: `f` deployed on the float road with the host reference on,
// the top's values written to `file`.
[[noreturn]] void float_pair_and_exit(const FloatPair& f, const std::vector<double>& x,
                                      const std::string& dir, const std::string& file) {
  // The variable is set in the child only, so the other tests of this process do not see it.
  setenv("QYLANG_DEBUG_MIDDLE_TENSORS", "1", 1);
  jfw::LayerParameter p;
  // The statuses 3 and 4 tell a layer text that does not parse from a missing host result; the
  // parent accepts only 0.
  if (!google::protobuf::TextFormat::ParseFromString(f.layer, &p)) exit(3);
  // The blob c has a single axis as long as the list of counts. The top y is given the operand's
  // shape although the layer enlarges it; the results are read from the graph language's table by
  // name and not from y.
  jfw::Blob<float> a(f.shape), c(std::vector<int>{static_cast<int>(f.counts.size())}), y(f.shape);
  a.set_blob_dtype(f.operand_type);
  a.set_blob_name("x");
  for (size_t i = 0; i < x.size(); ++i) {
    // An INT32 operand is written as integers. Storing the float pattern in the same four bytes
    // would give the layer entirely different numbers.
    if (f.operand_type == jfw::DTYPE_INT32) {
      a.mutable_cpu_data<int32_t>()[i] = static_cast<int32_t>(x[i]);
    } else {
      a.mutable_cpu_data<float>()[i] = static_cast<float>(x[i]);
    }
  }
  c.set_blob_dtype(jfw::DTYPE_INT32);
  c.set_blob_name("c");
  for (size_t i = 0; i < f.counts.size(); ++i) c.mutable_cpu_data<int32_t>()[i] = f.counts[i];
  y.set_blob_name("L");
  y.set_blob_dtype(f.operand_type);
  auto layer = std::shared_ptr<jfw::Layer<float>>(jfw::LayerRegistry<float>::CreateLayer(p));
  qynetu_test::start_core_trace(dir, true);
  // The handle goes to the graph language first and then to the converter below, so that both work
  // on the same compiler object.
  void* handle = create_qycompiler_dir("QY7104X", (dir + "/compilation").c_str());
  qylang::set_qycompiler(handle);
  qylang::set_mode(qylang::COMPUTE_CPU);
  qylang::set_mode(qylang::BOTH);
  // The bottoms are passed in the layer's order, operand first and counts second, matching 'x' and
  // 'c' in the layer text.
  qynetu::create_op(layer)->add_layer_fp32(handle, {&a, &c}, {&y});
  // The host results are looked up by tensor name, here the "L" given to y above. A missing entry
  // means that the reference produced nothing for the top, and it ends the child with status 4.
  auto it = qylang::IRBuilder::ref_data.find("L");
  if (it == qylang::IRBuilder::ref_data.end()) exit(4);
  std::ofstream out(file);
  // Nine significant digits are enough to identify any 32-bit float.
  out.precision(9);
  // The stored result is raw bytes, and both possible types, FP32 and INT32, take four bytes per
  // element. Another operand type would need its own size and its own cast below.
  const size_t n = it->second.size() / 4;
  for (size_t i = 0; i < n; ++i) {
    if (f.operand_type == jfw::DTYPE_INT32) {
      out << reinterpret_cast<const int32_t*>(it->second.data())[i] << " ";
    } else {
      out << reinterpret_cast<const float*>(it->second.data())[i] << " ";
    }
  }
  // exit() does not destroy local objects, so without this close the text still in the stream's
  // buffer would be lost and the parent would read a short file.
  out.close();
  exit(0);
}

TEST(QynetuPadTile, FloatTwoBottomRoadsReadInt32Counts) {
  const std::string dir = qynetu_test::scratch_dir("pad_tile_float_pairs");
  // The six amounts of the pad row are low and high ends per axis: {1, 0, 0, 2, 3, 1} stands for
  // [1,0], [0,2], [3,1]. Tile and repeat differ in order, not in size: a count of 2 turns (a, b)
  // into (a, b, a, b) for tile and into (a, a, b, b) for repeat, so the two models cannot stand in
  // for one another.
  const std::vector<FloatPair> rows = {
      {"pad_v2 float, constant", "name: 'L' type: 'Pad' bottom: 'x' bottom: 'c' top: 'L' pad_param { pad_value: -2.5 }",
       {2, 3, 4}, jfw::DTYPE_FP32, {1, 0, 0, 2, 3, 1},
       "\"kind\":\"pad\",\"mode\":\"constant\",\"value\":-2.5,\"pads\":[[1,0],[0,2],[3,1]]"},
      {"tile_v2 float", "name: 'L' type: 'Tile' bottom: 'x' bottom: 'c' top: 'L' tile_param { type: 0 }",
       {2, 3, 4}, jfw::DTYPE_FP32, {2, 1, 3}, "\"kind\":\"tile\",\"reps\":[2,1,3]"},
      {"repeat_v2 of an INT32 operand keeps its type",
       "name: 'L' type: 'Tile' bottom: 'x' bottom: 'c' top: 'L' tile_param { type: 1 }",
       {2, 3, 4}, jfw::DTYPE_INT32, {1, 3, 2}, "\"kind\":\"repeat\",\"reps\":[1,3,2]"},
  };
  std::string cases = "[";
  std::vector<std::vector<double>> host;
  for (size_t k = 0; k < rows.size(); ++k) {
    SCOPED_TRACE(rows[k].label);
    // 24 is the number of elements of the 2 x 3 x 4 operand used by each row.
    std::vector<double> x(24);
    // The integers are scattered between -500 and 499, well past the 8-bit range: i = 1 gives 919
    // - 500 = 419 and i = 2 gives 838 - 500 = 338. The floats run from -3 in steps of 0.375, which
    // binary floats and a short decimal text both hold exactly.
    for (size_t i = 0; i < x.size(); ++i)
      x[i] = rows[k].operand_type == jfw::DTYPE_INT32 ? static_cast<double>(i * 7919 % 1000) - 500
                                                      : static_cast<double>(i) * 0.375 - 3.0;
    cases += std::string(k ? "," : "") + "{" + rows[k].model + ",\"x\":" + json_list(x) +
             ",\"shape\":[2,3,4]}";
    const std::string file = dir + "/host" + std::to_string(k) + ".txt";
    EXPECT_EXIT(float_pair_and_exit(rows[k], x, dir, file), ExitedWithCode(0), "");
    host.push_back(read_numbers(qynetu_test::read_file(file)));
  }
  qynetu_test::write_file(dir + "/cases.json", cases + "]");
  const std::string command = std::string(QY_TEST_PYTHON) + " " + QY_TEST_SOURCE_DIR +
                              "/pad_tile_oracle.py values " + dir + "/cases.json " + dir +
                              "/results.txt";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::istringstream results(qynetu_test::read_file(dir + "/results.txt"));
  for (size_t k = 0; k < rows.size(); ++k) {
    std::string line;
    ASSERT_TRUE(static_cast<bool>(std::getline(results, line)));
    // Exact equality works here although the values passed through text, because each operand
    // value and the pad value -2.5 need far fewer than nine digits.
    EXPECT_EQ(host[k], read_numbers(line)) << rows[k].label;
  }
}

// A layer "L" on bottoms made by hand (the framework's set-up refuses many
// of these layers first), deployed in a child.
struct Refusal {
  // Describes one layer that a converter must refuse. shapes and dtypes run in parallel with one
  // entry per bottom, and the layer text has to name at least as many bottoms.
  const char* label;
  std::string layer;  // LayerParameter text
  std::vector<std::vector<int>> shapes;
  std::vector<jfw::blob_data_type> dtypes;
  bool fp32;
  // A regular expression looked for in the child's error output, so the brackets, bars and
  // parentheses of the quoted checks are escaped.
  std::string line;
};

// Hands the layer straight to its converter without building a network, so the refusal seen is the
// converter's own. Coming back from the converter ends with status 0, which the parent counts as a
// failure because it expects 255.
[[noreturn]] void refusal_and_exit(const Refusal& r) {
  jfw::LayerParameter p;
  if (!google::protobuf::TextFormat::ParseFromString(r.layer, &p)) exit(3);
  // This vector owns the blobs and bottoms holds plain pointers to them, so it has to live until
  // the converter has been called. The blobs are allocated one by one, so growing the vector does
  // not move them.
  std::vector<std::unique_ptr<jfw::Blob<float>>> blobs;
  qynetu::Blobs bottoms;
  for (size_t i = 0; i < r.shapes.size(); ++i) {
    blobs.push_back(std::make_unique<jfw::Blob<float>>(r.shapes[i]));
    blobs.back()->set_blob_dtype(r.dtypes[i]);
    blobs.back()->set_blob_name(p.bottom(static_cast<int>(i)));
    bottoms.push_back(blobs.back().get());
  }
  // The top simply copies the shape and dtype of the first bottom. The rows are about refusals, so
  // no correct output shape is worked out.
  jfw::Blob<float> top(r.shapes[0]);
  top.set_blob_dtype(r.dtypes[0]);
  top.set_blob_name("L");
  auto layer = std::shared_ptr<jfw::Layer<float>>(jfw::LayerRegistry<float>::CreateLayer(p));
  qynetu_test::start_core_trace(qynetu_test::scratch_dir("pad_tile_refusals"), false);
  // No compiler is created: the address of a static int stands in the handle's place. A row
  // therefore belongs in this table only if its layer is turned down before the handle is put to
  // real use.
  static int dummy = 0;
  qylang::set_qycompiler(&dummy);
  qylang::set_mode(qylang::COMPUTE_CPU);
  qylang::set_mode(qylang::COMPILE_TPU);
  auto op = qynetu::create_op(layer);
  // The road is part of the case: the float operand of the upsample on the float road and the INT8
  // ones must each meet the converter method meant for them.
  if (r.fp32) {
    op->add_layer_fp32(&dummy, bottoms, {&top});
  } else {
    op->add_layer_fix8b(&dummy, bottoms, {&top});
  }
  exit(0);
}

TEST(QynetuPadTile, RefusalsEndWithOneLine) {
  const std::vector<int> x = {2, 3, 4, 5};
  const auto i8 = jfw::DTYPE_INT8, i32 = jfw::DTYPE_INT32, f32 = jfw::DTYPE_FP32;
  // Three entries fit neither the four axes of x nor the legacy forms. Both roads are tried with
  // it; the 8-bit message also names the layer and the two numbers.
  const std::string three = "paddings { } paddings { } paddings { padding_low: 1 }";
  // Each row breaks one condition and keeps the rest in order, so that the expected line is the
  // first one reached. For example the counts bottom {4} has one count per axis of x, and only its
  // INT8 type is wrong in the row that asks for INT32.
  const std::vector<Refusal> rows = {
      {"an upsample without its mask",
       "name: 'L' type: 'Upsample' bottom: 'a' top: 'L' upsample_param { scale: 2 }", {x}, {i8},
       false, "layer 'L' \\(Upsample\\): 1 bottom\\(s\\); it needs the data and the mask"},
      {"an upsample of unequal scales",
       "name: 'L' type: 'Upsample' bottom: 'a' bottom: 'm' top: 'L' upsample_param { scale_h: 2 "
       "scale_w: 3 }",
       {x, x}, {i8, f32}, false,
       "Check failed: upsample_param.has_scale\\(\\) \\|\\| \\(upsample_param.has_scale_h\\(\\) && "
       "upsample_param.has_scale_w\\(\\) && upsample_param.scale_h\\(\\) == "
       "upsample_param.scale_w\\(\\)\\) Only support deprecated UpsampleParameter, i.e., a "
       "single`scale` parameter \\(or scale_h==scale_w\\)."},
      {"an upsample on the float road",
       "name: 'L' type: 'Upsample' bottom: 'a' bottom: 'm' top: 'L' upsample_param { scale: 2 }",
       {x, x}, {f32, f32}, true,
       "I am not supposed to be called. Please override add_layer_fp32\\(\\) in the derived class."},
      {"a tile of form C without its weight blob",
       "name: 'L' type: 'Tile' bottom: 'a' top: 'L' tile_param { type: 0 }", {x}, {i8}, false,
       "layer 'L' \\(Tile\\): coeff_is_fixed is 0 with one bottom, and the layer has no weight blob"},
      {"a tile of type 2", "name: 'L' type: 'Tile' bottom: 'a' top: 'L' tile_param { type: 2 }",
       {x}, {i8}, false, "Check failed: tile_type_ == TYPE_TILE \\|\\| tile_type_ == TYPE_REPEAT "},
      {"a tile of two bottoms and fixed counts",
       "name: 'L' type: 'Tile' bottom: 'a' bottom: 'm' top: 'L' tile_param { coeff_is_fixed: 1 }",
       {x, {4}}, {i8, i32}, false,
       "Check failed: !coeff_is_fixed_ `coeff_is_fixed` must be False when `num_bottoms=2`"},
      {"a tile whose counts bottom is not INT32",
       "name: 'L' type: 'Tile' bottom: 'a' bottom: 'm' top: 'L' tile_param { }", {x, {4}},
       {i8, i8}, false, "Check failed: bottom\\[midx\\]->get_blob_dtype\\(\\) == jfw::DTYPE_INT32"},
      {"an int8 tile of a float operand",
       "name: 'L' type: 'Tile' bottom: 'a' bottom: 'm' top: 'L' tile_param { }", {x, {4}},
       {f32, i32}, false,
       "Check failed: bottom\\[oidx\\]->get_blob_dtype\\(\\) == jfw::DTYPE_INT8 \\|\\| "
       "bottom\\[oidx\\]->get_blob_dtype\\(\\) == jfw::DTYPE_UINT8 "},
      {"three paddings on four axes",
       "name: 'L' type: 'Pad' bottom: 'a' top: 'L' pad_param { " + three + " }", {x}, {i8}, false,
       "dimensions of input and paddings must be matching \\(layer 'L': 3 paddings for 4 axes\\)"},
      {"three paddings on four axes, float road",
       "name: 'L' type: 'Pad' bottom: 'a' top: 'L' pad_param { " + three + " }", {x}, {f32}, true,
       "dimensions of input and paddings must be matching"},
      {"legacy padding_h on one axis",
       "name: 'L' type: 'Pad' bottom: 'a' top: 'L' pad_param { padding_h { padding_low: 1 } }",
       {{6}}, {i8}, false, "layer 'L' \\(Pad\\): padding_h and padding_w need 2 axes, the bottom has 1"},
      {"a 2-axis bottom padded on its legacy width",
       "name: 'L' type: 'Pad' bottom: 'a' top: 'L' pad_param { paddings { } paddings { } "
       "paddings { } paddings { padding_high: 1 } }",
       {{3, 6}}, {i8}, false, "layer 'L' \\(Pad\\): a 2-axis bottom cannot be padded on its legacy axis 3"},
      // The graph language's count check writes its line to the lost
      // standard output.
      {"a pad without amounts",
       "name: 'L' type: 'Pad' bottom: 'a' top: 'L' pad_param { pad_value_fix8b: 1 }", {x}, {i8},
       false, ""},
      {"a pad of three bottoms",
       "name: 'L' type: 'Pad' bottom: 'a' bottom: 'b' bottom: 'c' top: 'L' pad_param { }",
       {x, {8}, {8}}, {i8, i32, i32}, false, "Check failed: lp.bottom_size\\(\\)==1 layer 'L'"},
  };
  // Each row runs in its own child, since a refusal ends the whole process.
  for (const Refusal& r : rows) {
    SCOPED_TRACE(r.label);
    EXPECT_EXIT(qynetu_test::as_program([&] { refusal_and_exit(r); }), ExitedWithCode(255), r.line);
  }
  // A converter made by type name holds a plain input layer.
  for (const char* type : {"Pad", "Tile", "Upsample", "UpsampleCopy"}) {
    EXPECT_EXIT(
        [&]() {
          // The blobs are made inside the lambda and so exist only in the child. The exit(0) after
          // the call marks a converter that went on without complaint, which fails the
          // expectation.
          jfw::Blob<float> a(std::vector<int>{2, 3, 4, 5});
          jfw::Blob<float> y(a.shape());
          static int dummy = 0;
          qylang::set_qycompiler(&dummy);
          qynetu::create_op_by_name(type)->add_layer_fix8b(&dummy, {&a}, {&y});
          exit(0);
        }(),
        ExitedWithCode(255), "Check failed: p dynamic_cast fail")
        << type;
  }
}

// The framework refuses what would read outside its bottoms.
TEST(QynetuPadTile, FrameworkRefusesAmountsPastTheExtent) {
  // These cases go through a model on disk and the normal load, because it is the framework's
  // set-up of the layer that must turn them down, before any converter is involved.
  const std::string dir = qynetu_test::scratch_dir("pad_tile_jfw_refusals");
  struct Case {
    const char* label;
    std::string text, line;
  };
  // Reflecting 2 on an extent of 2 is the smallest amount that is too large, since only 1 element
  // lies beyond the edge element. The second case gives one count for two axes. Each expression
  // allows for text between the layer's name and the reason with ".*".
  const std::vector<Case> cases = {
      {"reflecting the whole extent",
       input("a", "dim: 1 dim: 1 dim: 2 dim: 3", "INT8") +
           layer("Pad", "bottom: \"a\"",
                 "pad_param { pad_op: 1 paddings { } paddings { } paddings { padding_low: 2 } "
                 "paddings { } }"),
       "layer 'L' \\(Pad\\).*: reflecting 2, 0 on axis 2 of extent 2"},
      {"counts of another rank",
       input("a", "dim: 2 dim: 3", "INT8") +
           layer("Tile", "bottom: \"a\"", "tile_param { coeff_is_fixed: 1 tiles: 2 }"),
       "layer 'L' \\(Tile\\).*: 1 counts for 2 axes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The index is the distance of c from the start of the vector, 0 for the first case. This
    // needs c to be a reference to the element itself; a copy would make the subtraction
    // meaningless.
    const std::string rdir = dir + "/" + std::to_string(&c - cases.data());
    std::filesystem::create_directories(rdir);
    ASSERT_TRUE(qynetu_test::write_jmodel(rdir, "net", "name: \"r\"\n" + c.text));
    EXPECT_EXIT(
        [&]() {
          // Only the load is needed to bring out the refusal. If it returns, status 0 fails the
          // expectation.
          qynetu_test::load(rdir, false);
          exit(0);
        }(),
        ExitedWithCode(255), c.line);
  }
}

TEST(QynetuPadTile, PadTestLayersFollowTheRandModel) {
  const qynetu_test::Seeds seeds = {{1, true}, {4, true}, {9, true}, {13, true}, {2, false}};
  qynetu_test::expect_generated_like_the_model(
      "Pad", "pad_gen", seeds,
      [](const Generated& g, qynetu::BaseOp& op, std::ostream& out) {
        // This part checks what must hold for every seed and returns false otherwise; the values
        // that depend on the random draws are written out instead. The sizes are tested before the
        // first elements are read, so an empty list ends the condition instead of being indexed.
        // The one data entry has to be null.
        const jfw::LayerParameter& p = g.p;
        if (p.type() != "Pad" || p.phase() != jfw::TEST || p.bottom_size() != 1 ||
            p.top_size() != 1 || p.name() != p.top(0) || g.shapes.size() != 1 ||
            g.dtypes.size() != 1 || g.types.size() != 1 || g.types[0] != jfw::BLOB_NEURON ||
            g.data.size() != 1 || g.data[0] || p.blobs_size() != 0 ||
            p.pad_param().paddings_size() != 4)
          return false;
        // Two lines are written: names, extents, dtype and relu flag on the first, the brief text
        // on the second. The layout is compared with the text of the "pad_gen" model, so fields
        // and separators cannot be changed on this side alone.
        out << p.bottom(0) << " " << p.top(0) << " ";
        // The extents are joined by commas without brackets, for example 1,3,4,5, so the shape
        // stays one word of the line.
        for (size_t d = 0; d < g.shapes[0].size(); ++d) out << (d ? "," : "") << g.shapes[0][d];
        out << " " << qynetu::get_dtype_string(g.dtypes[0]) << " " << p.followedbyrelu() << "\n"
            << op.layer_param_brief_info(p, g.shapes, g.dtypes, g.types) << "\n";
        return true;
      },
      "pad_tile_oracle.py");
  auto op = qynetu::create_op_by_name("Pad");
  // The brief text of the documented example.
  jfw::LayerParameter p;
  ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(
      "pad_param { pad_op: 0 pad_value: 0.5 pad_value_fix8b: 7 paddings { padding_low: 0 "
      "padding_high: 0 } paddings { padding_low: 2 padding_high: 0 } paddings { padding_low: 1 "
      "padding_high: 1 } paddings { padding_low: 0 padding_high: 3 } }",
      &p));
  // The paddings are printed as one flat list, low before high for each axis: the second entry,
  // low 2 and high 0, is the third and fourth number. Both pad values are shown whichever road
  // will be used.
  EXPECT_EQ(op->layer_param_brief_info(p, {{1, 3, 4, 5}}, {jfw::DTYPE_INT8}, {jfw::BLOB_NEURON}),
            "bottom shape=[1,3,4,5],i8, pad_op=0, paddings={0,0,2,0,1,1,0,3}, pad_value=0.500000, "
            "pad_value_fix8b=7");
  // Calls the generator with one preset that it must refuse and leaves the other lists empty. The
  // lists are taken by value, so the generator has variables of its own to work on. Returning
  // normally ends with status 0 and fails the expectation.
  auto generate = [&](std::vector<std::vector<int>> shapes, std::vector<jfw::blob_data_type> dtypes,
                      std::vector<jfw::blob_type> types, const std::vector<std::string>* tops) {
    jfw::LayerParameter q;
    std::vector<std::shared_ptr<float>> data;
    op->gen_test_layer_param(q, shapes, dtypes, types, data, nullptr, nullptr, tops, true);
    exit(0);
  };
  // Passed by address below, because a null pointer is how a caller says that it gives no names.
  const std::vector<std::string> two = {"t", "u"};
  EXPECT_EXIT(generate({{1, 2, 3, 4}, {1}}, {}, {}, nullptr), ExitedWithCode(255),
              "Check failed: num_bottoms == bottom_shapes.size\\(\\)");
  EXPECT_EXIT(generate({{1, 2, 3}}, {}, {}, nullptr), ExitedWithCode(255),
              "Pad test layer: a bottom of 3 axes; it takes 4");
  // The number of axes is right here, so the refusal comes from the zero extent alone.
  EXPECT_EXIT(generate({{1, 0, 3, 2}}, {}, {}, nullptr), ExitedWithCode(255),
              "Pad test layer: a bottom extent of 0");
  // The generated layer is an 8-bit one, so a preset FP32 is turned down although Pad itself also
  // has a float road.
  EXPECT_EXIT(generate({}, {jfw::DTYPE_FP32}, {}, nullptr), ExitedWithCode(255),
              "Check failed: bottom_dtypes\\[0\\] == jfw::DTYPE_INT8 \\|\\| bottom_dtypes\\[0\\] == "
              "jfw::DTYPE_UINT8 ");
  EXPECT_EXIT(generate({}, {}, {jfw::BLOB_COEFF}, nullptr), ExitedWithCode(255),
              "Check failed: bottom_types\\[i\\] == jfw::BLOB_NEURON ");
  EXPECT_EXIT(generate({}, {}, {}, &two), ExitedWithCode(255),
              "Check failed: top_names->size\\(\\) == 1");
}

TEST(QynetuPadTile, TileTestLayersFollowTheRandModel) {
  const qynetu_test::Seeds seeds = {{1, true}, {2, true}, {3, true}, {6, true}, {10, true},
                                    {4, false}};
  qynetu_test::expect_generated_like_the_model(
      "Tile", "tile_gen", seeds,
      [](const Generated& g, qynetu::BaseOp& op, std::ostream& out) {
        // As for Pad, the fixed properties are tested here and the drawn ones are written out. A
        // Tile layer must also state type and coeff_is_fixed explicitly, even where the value
        // equals the default.
        const jfw::LayerParameter& p = g.p;
        if (p.type() != "Tile" || p.phase() != jfw::TEST || p.bottom_size() != 1 ||
            p.name() != p.top(0) || g.shapes.size() != 1 || g.dtypes.size() != 1 ||
            g.types.size() != 1 || g.types[0] != jfw::BLOB_NEURON || g.data.size() != 1 ||
            g.data[0] || !p.tile_param().has_type() || !p.tile_param().has_coeff_is_fixed())
          return false;
        const jfw::TileParameter& t = p.tile_param();
        // The dashes hold the places of the two optional fields, so a layer without a weight blob
        // still writes the same number of words.
        std::string blob = "-", flags = "-";
        if (p.blobs_size() == 1) {
          // The blob's shape is stored twice in such a layer, in the blob and in tile_param's
          // coeff_shape; a layer in which the two disagree is rejected.
          const std::vector<int> dims(p.blobs(0).shape().dim().begin(), p.blobs(0).shape().dim().end());
          if (std::vector<int>(t.coeff_shape().begin(), t.coeff_shape().end()) != dims) return false;
          blob = qynetu::get_shape_string(dims, "[", "]") +
                 qynetu::get_dtype_string(qynetu::blob_proto_dtype_to_blob_dtype(p.blobs(0).dtype()));
          // The dash is removed before the flags are added one digit each: input_is_blob true,
          // false gives "10".
          flags.clear();
          for (bool b : p.input_is_blob()) flags += b ? "1" : "0";
        } else if (p.blobs_size() != 0 || p.input_is_blob_size() != 0) {
          // Reached with two or more weight blobs, or with input_is_blob flags but no weight blob.
          // Neither is a form this test accepts from the generator.
          return false;
        }
        // Three lines per layer: the two names, the drawn properties, and the brief text. They
        // have to keep the order and spacing of the "tile_gen" model.
        out << p.bottom(0) << " " << p.top(0) << "\n"
            << qynetu::get_shape_string(g.shapes[0], "[", "]") << " "
            << qynetu::get_dtype_string(g.dtypes[0]) << " " << t.type() << " "
            << t.coeff_is_fixed() << " "
            << qynetu::get_shape_string(std::vector<int>(t.tiles().begin(), t.tiles().end()), "{", "}")
            << " " << blob << " " << flags << " " << p.followedbyrelu() << "\n"
            << op.layer_param_brief_info(p, g.shapes, g.dtypes, g.types) << "\n";
        return true;
      },
      "pad_tile_oracle.py");
  auto op = qynetu::create_op_by_name("Tile");
  jfw::LayerParameter p;
  ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(
      "tile_param { type: 1 coeff_is_fixed: 1 tiles: 2 tiles: 7 }", &p));
  // With coeff_is_fixed 1 the multiples come from the tiles list. Type and counts are chosen so
  // that no two printed numbers of the parameters are the same.
  EXPECT_EQ(op->layer_param_brief_info(p, {{3, 5}}, {jfw::DTYPE_INT8}, {jfw::BLOB_NEURON}),
            "num_bottoms=1, input_shape=[3,5],i8, type=1, coeff_is_fixed=1, multiples={2,7}");
  // Counts in the weight blob, one per bottom axis.
  ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(
      "tile_param { type: 0 coeff_is_fixed: 0 } blobs { shape { dim: 2 } dtype: INT32 "
      "int32_data: 4 int32_data: 1 }",
      &p));
  // Parsing replaces the whole message, so the tiles 2 and 7 of the first example are gone and
  // {4,1} can only come from the weight blob.
  EXPECT_EQ(op->layer_param_brief_info(p, {{3, 5}}, {jfw::DTYPE_UINT8}, {jfw::BLOB_NEURON}),
            "num_bottoms=1, input_shape=[3,5],u8, type=0, coeff_is_fixed=0, multiples={4,1}");
  // The same parameters with a bottom of three axes: two counts no longer cover it, and the text
  // function stops instead of printing a partial list.
  EXPECT_EXIT(op->layer_param_brief_info(p, {{3, 5, 2}}, {jfw::DTYPE_UINT8}, {}), ExitedWithCode(255),
              "Tile: 2 counts in the weight blob for 3 axes");
  EXPECT_EXIT(op->layer_param_brief_info(p, {}, {}, {}), ExitedWithCode(255),
              "Check failed: bottom_shapes.size\\(\\) == 1");
  // Unlike Pad's generator, this one accepts neither bottom names nor shapes from its caller. The
  // lambda therefore takes just these two, and each call below sets one of them.
  auto generate = [&](std::vector<std::vector<int>> shapes, const std::vector<std::string>* bottoms) {
    jfw::LayerParameter q;
    std::vector<jfw::blob_data_type> dtypes;
    std::vector<jfw::blob_type> types;
    std::vector<std::shared_ptr<float>> data;
    op->gen_test_layer_param(q, shapes, dtypes, types, data, nullptr, bottoms, nullptr, true);
    exit(0);
  };
  const std::vector<std::string> names = {"x"};
  EXPECT_EXIT(generate({}, &names), ExitedWithCode(255), "Check failed: !bottom_names ");
  EXPECT_EXIT(generate({{1, 2}}, nullptr), ExitedWithCode(255),
              "Check failed: bottom_shapes.empty\\(\\) ");
}

// Targets of a 2 x 2 unpooling of a 1 x 2 x 3 x 4 input: a varying position
// of each block, one target outside its block.
std::string mask_plane() {
  // The element counts are written out here and must agree with the loops below, which add 2 * 3 *
  // 4 = 24 targets. The enlarged plane is 6 x 8, hence the factor 8 in the target.
  std::string t = "shape { dim: 1 dim: 2 dim: 3 dim: 4 } dtype: FP32";
  for (int c = 0; c < 2; ++c)
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 4; ++j) {
        const int k = c * 12 + i * 4 + j;
        // Element k = 7 (i = 1, j = 3) gets (2 + 1) * 8 + 6 + 0 = 30, that is row 3, column 6,
        // inside its block. Element k = 5 (i = 1, j = 1) covers rows 2 to 3 and columns 2 to 3,
        // but is sent to 0, the corner of the first block.
        const int target = k == 5 ? 0 : (2 * i + k % 2) * 8 + 2 * j + (k / 3) % 2;
        t += " data: " + std::to_string(target);
      }
  return t;
}

// Compiled for the QY7104X with every compared tensor checked on the C model.
TEST(QynetuPadTile, SmallNetworksCompileWithTheResultCheck) {
  const auto conv = [](const std::string& name, const std::string& bottom, int ic, int oc,
                       uint32_t seed) {
    // Kernel 3 with stride 1 and pad 1 keeps height and width, so only the layer under test
    // changes them. The weight count oc * ic * 9 follows from the 3 x 3 kernel, and ic has to
    // equal the channels that the preceding layer delivers.
    return "layer { name: \"" + name + "\" type: \"Convolution\" bottom: \"" + bottom +
           "\" top: \"" + name + "\"\n  convolution_param { num_output: " + std::to_string(oc) +
           " kernel_size: 3 stride: 1 pad: 1 bias_term: false }\n  blobs { shape { dim: " +
           std::to_string(oc) + " dim: " + std::to_string(ic) +
           " dim: 3 dim: 3 } dtype: INT8 right_shift_num: 6 " +
           qynetu_test::values(seed, oc * ic * 9, -128, 127) + " }\n}\n";
  };
  // Shared by the networks that end in a convolution, which therefore must call their last one
  // "conv2".
  const std::string out = "layer { name: \"out\" type: \"Output\" bottom: \"conv2\" }\n";
  struct Net {
    // The name also becomes part of the scratch directory, so two networks with the same name
    // would share their files.
    std::string name, text;
    // Used in two ways: the networks that compile hand the whole list to the checking helper,
    // while a network that must stop gives a regular expression for the error output as its first
    // entry.
    std::vector<const char*> entries;
    int compared = 2;
  };
  // The channel count given to conv2 follows from the layers before it. In the first network pad
  // makes 3 x 6 x 7 into 3 x 9 x 10, and edge turns that into 4 x 12 x 13, so conv2 reads 4
  // channels. In the tile network conv1's 3 channels become 6 x 4 x 6 and then 6 x 8 x 18, so it
  // reads 6.
  const std::vector<Net> nets = {
      {"pad_conv_edge_pad_conv",
       "name: \"p\"\n" + qynetu_test::input_layer(3, 6, 7) +
           "layer { name: \"pad\" type: \"Pad\" bottom: \"data\" top: \"pad\" pad_param { "
           "pad_value_fix8b: 5 paddings { } paddings { } paddings { padding_low: 1 padding_high: 2 "
           "} paddings { padding_low: 2 padding_high: 1 } } }\n" +
           conv("conv1", "pad", 3, 3, 3) +
           "layer { name: \"edge\" type: \"Pad\" bottom: \"conv1\" top: \"edge\" pad_param { "
           "pad_op: 3 paddings { } paddings { padding_low: 1 } paddings { padding_low: 2 "
           "padding_high: 1 } paddings { padding_high: 3 } } }\n" +
           conv("conv2", "edge", 4, 2, 6) + out,
       {"qynetu: Pad::add_layer_fix8b(): layer-name=pad",
        "qynetu: Pad::add_layer_fix8b(): layer-name=edge"}},
      {"conv_upsample_copy_conv",
       "name: \"u\"\n" + qynetu_test::input_layer(3, 5, 4) + conv("conv1", "data", 3, 4, 7) +
           "layer { name: \"up\" type: \"UpsampleCopy\" bottom: \"conv1\" top: \"up\" "
           "upsamplecopy_param { scale: 2 } }\n" +
           conv("conv2", "up", 4, 2, 9) + out,
       {"qynetu: UpsampleCopy::add_layer_fix8b(): layer-name=up"}},
      {"conv_unpool_conv",
       "name: \"m\"\n" + qynetu_test::input_layer(2, 3, 4) + conv("conv1", "data", 2, 2, 15) +
           coeff("mask", mask_plane()) +
           "layer { name: \"up\" type: \"Upsample\" bottom: \"conv1\" bottom: \"mask\" "
           "top: \"up\" upsample_param { scale: 2 } }\n" +
           conv("conv2", "up", 2, 3, 16) + out,
       {"qynetu: Upsample::add_layer_fix8b(): layer-name=up"}},
      {"conv_tile_tile_by_blob_counts_conv",
       "name: \"t\"\n" + qynetu_test::input_layer(2, 4, 3) + conv("conv1", "data", 2, 3, 11) +
           "layer { name: \"tile\" type: \"Tile\" bottom: \"conv1\" top: \"tile\" tile_param { "
           "type: 0 coeff_is_fixed: 1 tiles: 1 tiles: 2 tiles: 1 tiles: 2 } }\n"
           "layer { name: \"rep\" type: \"Tile\" bottom: \"tile\" top: \"rep\" tile_param { "
           "type: 0 } blobs { " + int32s({1, 1, 2, 3}) + " } }\n" +
           conv("conv2", "rep", 6, 2, 13) + out,
       {"qynetu: Tile::add_layer_fix8b(): layer-name=tile",
        "qynetu: Tile::add_layer_fix8b(): layer-name=rep"}},
      {"repeat_by_blob_counts",
       "name: \"q\"\n" + qynetu_test::input_layer(2, 3, 4) +
           "layer { name: \"rep\" type: \"Tile\" bottom: \"data\" top: \"rep\" tile_param { "
           "type: 1 } blobs { " + int32s({1, 1, 2, 3}) + " } }\n"
           "layer { name: \"out\" type: \"Output\" bottom: \"rep\" }\n",
       {"qynetu: Tile::add_layer_fix8b(): layer-name=rep"}, 1},
      // A repeat of each element in a row between two convolutions: the
      // local repeat takes only axes of extent 1, so this one runs global.
      {"conv_repeat_conv",
       "name: \"g\"\n" + qynetu_test::input_layer(2, 3, 4) + conv("conv1", "data", 2, 2, 17) +
           "layer { name: \"rep\" type: \"Tile\" bottom: \"conv1\" top: \"rep\" tile_param { "
           "type: 1 coeff_is_fixed: 1 tiles: 1 tiles: 1 tiles: 2 tiles: 3 } }\n" +
           conv("conv2", "rep", 2, 2, 18) + out,
       {"qynetu: Tile::add_layer_fix8b(): layer-name=rep"}},
      // Amounts and counts from constants shape their tops only when the
      // network runs, so these layers end the network.
      {"pad_v2_and_tile_v2_from_constants",
       "name: \"v\"\n" + qynetu_test::input_layer(2, 3, 4) +
           coeff("p", int32s({0, 1, 1, 0, 2, 1, 0, 3})) + coeff("m", int32s({2, 1, 1, 2})) +
           "layer { name: \"pad\" type: \"Pad\" bottom: \"data\" bottom: \"p\" top: \"pad\" "
           "pad_param { pad_value_fix8b: -4 } }\n"
           "layer { name: \"tile\" type: \"Tile\" bottom: \"data\" bottom: \"m\" top: "
           "\"tile\" tile_param { type: 0 } }\n"
           "layer { name: \"out\" type: \"Output\" bottom: \"pad\" }\n"
           "layer { name: \"out2\" type: \"Output\" bottom: \"tile\" }\n",
       {"qynetu: Pad::add_layer_fix8b(): layer-name=pad",
        "qynetu: Tile::add_layer_fix8b(): layer-name=tile"}},
  };
  for (const Net& n : nets) {
    SCOPED_TRACE(n.name);
    const std::string dir = qynetu_test::scratch_dir("pad_tile_net_" + n.name);
    ASSERT_TRUE(qynetu_test::write_jmodel(dir, "net", n.text));
    qynetu_test::start_core_trace(dir, true);
    // Compiling ends in exit, so each network runs in a child, and status 0 is the only outcome
    // accepted.
    EXPECT_EXIT(qynetu_test::compile_checked_and_exit(dir, n.entries, n.compared),
                ExitedWithCode(0), "");
  }
  // Where the core stops: counts that arrive with the input (the generated
  // test layer of the blob-operand form; the driver feeds "Tile_input_"
  // counts of 1 to 16) shape the top at run time, which its tile does not
  // do.
  const std::vector<Net> stops = {
      {"dynamic_counts",
       "name: \"d\"\n" + input("Tile_input_1", "dim: 3", "INT32") +
           "layer { name: \"tile\" type: \"Tile\" bottom: \"Tile_input_1\" top: \"tile\" "
           "input_is_blob: true input_is_blob: false tile_param { type: 0 } blobs { shape { dim: 2 "
           "dim: 3 dim: 2 } dtype: INT8" + qynetu_test::values(3, 12, -128, 127) + " } }\n"
           "layer { name: \"out\" type: \"Output\" bottom: \"tile\" }\n",
       {"Layer does not support dynamic inference TILE\\{QYLANG\\}"}},
  };
  for (const Net& n : stops) {
    SCOPED_TRACE(n.name);
    const std::string dir = qynetu_test::scratch_dir("pad_tile_stop_" + n.name);
    ASSERT_TRUE(qynetu_test::write_jmodel(dir, "net", n.text));
    qynetu_test::start_core_trace(dir, true);
    // No entries are asked for, since the compilation is meant to end early; the first entry
    // serves as the message to look for, with its braces escaped.
    EXPECT_EXIT(qynetu_test::compile_checked_and_exit(dir, {}, 1), ExitedWithCode(255),
                n.entries[0]);
  }
}

// In a child: the chain of the core's layers built through the graph
// language, exported with its output checked against `want`.
[[noreturn]] void export_chain_and_exit(const std::string& dir, const std::vector<float>& x,
                                        const std::vector<double>& want) {
    // The reference has to be FP32 like the tensor "u" it is compared with, so the doubles read
    // from the script's text are narrowed here. The vector must live until the save call has used
    // its pointer.
    std::vector<float> ref(want.begin(), want.end());
    qynetu_test::start_core_trace(dir, true);
    void* h = create_qycompiler_dir("QY7104X", dir.c_str());
    qylang::set_qycompiler(h);
    qylang::set_mode(qylang::COMPUTE_CPU);
    qylang::set_mode(qylang::COMPILE_TPU);
    // Only the input is given a shape; the other tensors are declared by name and type and are
    // filled in as tops of the operations below.
    qylang::Tensor in("data", qylang::FLOAT32, std::vector<int>{1, 2, 2, 3});
    qylang::Tensor p1("p1", qylang::FLOAT32), p2("p2", qylang::FLOAT32);
    qylang::Tensor r("r", qylang::FLOAT32), t("t", qylang::FLOAT32), u("u", qylang::FLOAT32);
    // The amounts are a flat list of low and high per axis, so {0, 0, 0, 1, 1, 0, 0, 2} takes 1 x
    // 2 x 2 x 3 to 1 x 3 x 3 x 5. This chain and the "steps" text in the test below describe the
    // same operations and must be changed together.
    qylang::pad(in, p1, qylang::Scalar(1.5f, qylang::FLOAT32), {0, 0, 0, 1, 1, 0, 0, 2},
                qylang::PAD_CONSTANT);
    // Reflecting 1 and 1 on height 3 and 2 on width 5 gives 1 x 3 x 5 x 7. The fill value plays no
    // part in this mode.
    qylang::pad(p1, p2, qylang::Scalar(0.0f, qylang::FLOAT32), {0, 0, 0, 0, 1, 1, 2, 0},
                qylang::PAD_REFLECT);
    // Height doubles to 10 here, the tile then doubles the channels to 6, and the upsample doubles
    // both plane axes: 1 x 6 x 20 x 14 at the end.
    qylang::repeat(p2, r, {1, 1, 2, 1});
    std::vector<int> reps = {1, 2, 1, 1};
    qylang::tile(r, t, reps);
    qylang::upsample(t, u, 2);
    add_output_layer_v2(h, "u");
    // Names and data pointers are parallel arrays, and the counts of 1 in the save call are their
    // lengths.
    const char* in_names[] = {"data"};
    const void* in_data[] = {x.data()};
    const char* out_names[] = {"u"};
    const void* out_data[] = {ref.data()};
    _qycompiler_save_jmodel_with_check(h, (dir + "/e.fp32jmodel").c_str(), in_names, in_data,
                                       1, out_names, out_data, 1);
    // The saved jmodel is in place once its compiler object has ended.
    delete_qycompiler(h);
    jfw::NetParameter text;
    if (!jfw::ReadProtoFromTextFile(dir + "/e.prototxt", &text)) exit(3);
    std::string types;
    // The exported layers are compared by type, in order. Repeat and tile both come out as Tile,
    // and the upsample by 2 as UpsampleCopy. An extra, missing or reordered layer ends the child
    // with status 4, which tells it from a text file that cannot be read.
    for (const auto& l : text.layer()) types += l.type() + " ";
    if (types != "Input Pad Pad Tile Tile UpsampleCopy Output ") exit(4);
    exit(0);
}

// The core's pad, tile and upsample layers exported as a float jmodel,
// whose forward must give numpy's values for the chain.
TEST(QynetuPadTile, CoreLayersExportToAFloatJmodel) {
  const std::string dir = qynetu_test::scratch_dir("pad_tile_export");
  std::vector<float> x(12);
  // The values run from -4 to 4.25 in steps of 0.75, all exact in FP32, so neither the JSON text
  // nor the narrowing of the reference rounds them.
  for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(i) * 0.75f - 4.0f;
  // The oracle works out the chain independently of the graph language. Its pads are pairs per
  // axis, so [[0,0],[0,1],[1,0],[0,2]] equals the flat list given to the first pad.
  qynetu_test::write_file(
      dir + "/chain.json",
      "{\"x\":" + json_list(std::vector<double>(x.begin(), x.end())) +
          ",\"shape\":[1,2,2,3],\"steps\":[{\"kind\":\"pad\",\"mode\":\"constant\","
          "\"value\":1.5,\"pads\":[[0,0],[0,1],[1,0],[0,2]]},{\"kind\":\"pad\",\"mode\":"
          "\"reflect\",\"pads\":[[0,0],[0,0],[1,1],[2,0]]},{\"kind\":\"repeat\",\"reps\":[1,1,2,1]},"
          "{\"kind\":\"tile\",\"reps\":[1,2,1,1]},{\"kind\":\"copy\",\"scale\":2}]}");
  const std::string command = std::string(QY_TEST_PYTHON) + " " + QY_TEST_SOURCE_DIR +
                              "/pad_tile_oracle.py chain " + dir + "/chain.json " + dir +
                              "/want.txt";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const std::vector<double> want = read_numbers(qynetu_test::read_file(dir + "/want.txt"));
  // The save call gets just a pointer to the reference and no length, so the number of values has
  // to be settled first. The 6 * 20 * 14 = 1680 elements are the shape at the end of the chain; a
  // shorter list would be read past its end.
  ASSERT_EQ(want.size(), 1u * 6 * 20 * 14);
  EXPECT_EXIT(export_chain_and_exit(dir, x, want), ExitedWithCode(0), "");
}

}  // namespace
