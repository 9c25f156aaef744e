// The batch/space and depth/space converters and the resize converter:
// their tops by libjfw's forward (and, for the graph language's moves, by
// the emitted operations on its host reference) against numpy and torch,
// the core records they write, their refusals, their generated test layers
// and brief texts (against a model drawing glibc's rand()), and small
// networks compiled for the QY7104X with the result check.
#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "graph/qycompiler_net_graph.h"
#include "interface/qycompiler_if.h"
#include "interface/qycompiler_if_lite.h"
#include "interface/qycompiler_if_shape.h"
#include "interface/qycompiler_if_unified_datatype.h"
#include "jfw/io.hpp"
#include "jfw/net.hpp"
#include "qycompiler.h"
#include "qycompiler_net.h"
#include "qynetu/base_op.h"
#include "qynetu/utils.h"
#include "qynetu_test_util.h"
#include "session.h"

namespace {

using qynetu_test::blob_values;
using qynetu_test::input;
using qynetu_test::json_list;
using qynetu_test::read_numbers;
using ::testing::ExitedWithCode;

// Layer "L" of `type` on input "a".
std::string layer(const char* type, const std::string& dims, const char* dtype,
                  const std::string& param) {
  // The text is a network of an input "a" and the layer, with no Output layer, so a caller that
  // compiles it appends one. A UINT8 bottom also sets followedbyrelu on the layer. `dtype` is
  // turned into a std::string before the comparison because == on two char pointers would compare
  // addresses.
  return "name: \"s\"\n" + input("a", dims, dtype) + "layer { name: \"L\" type: \"" + type +
         "\" bottom: \"a\" top: \"L\" " +
         (std::string(dtype) == "UINT8" ? "followedbyrelu: true " : "") + param + " }\n";
}

// One case, used in two ways: the value test walks the whole table, and the compile test picks
// entries by their position. `model` must describe the same operation as `text`, since nothing
// derives one from the other. A tolerance of 0, the default, asks for exact equality.
struct Row {
  const char* label;
  std::string text;
  bool fp32;
  std::string model;  // the oracle's parameters, a JSON fragment
  bool host;          // graph-language operations: their host values are checked too
  double tolerance = 0;
};

// The batch of 8 divides by the 2 x 2 blocks of the batch-to-space rows: 8 / 4 leaves a batch of
// 2. With crops 0,1,0,1 the 5 x 7 plane grows to 10 x 14 and loses one row and one column, giving
// 2 x 3 x 9 x 13.
const std::string k4 = "dim: 8 dim: 3 dim: 5 dim: 7";

// The order of the rows matters: SmallNetworksCompileWithTheResultCheck refers to rows 0, 3, 6, 9,
// 11 and 17 by number. A row inserted before one of these shifts the later ones and makes that
// test compile another network, so new rows belong at the end.
std::vector<Row> rows() {
  const std::string b2s =
      "batch_to_space_param { blocks: 2 blocks: 2 crops: 0 crops: 1 crops: 0 crops: 1 }";
  // Pads come in pairs, begin and end of the height and then of the width. On the 2 x 3 x 5 x 4
  // bottoms below the height is 5 + 1 = 6, split by 2 into 3, the width is 4 + 2 = 6, split by 3
  // into 2, and the batch becomes 2 * 6 = 12.
  const std::string s2b =
      "space_to_batch_param { blocks: 2 blocks: 3 pads: 1 pads: 0 pads: 2 pads: 0 }";
  // Takes the same argument list as d2s_model, so a row can pass identical values to both and the
  // layer and its model stay in step. The booleans are written as words, as in the JSON built
  // there, while `mode` stays a number.
  const auto d2s = [](int bh, int bw, bool in_nchw, bool out_nchw, bool inversed, int mode) {
    return "depth_to_space_param { block_sizes: " + std::to_string(bh) +
           " block_sizes: " + std::to_string(bw) + " in_is_nchw: " + (in_nchw ? "true" : "false") +
           " out_is_nchw: " + (out_nchw ? "true" : "false") +
           " is_inversed: " + (inversed ? "true" : "false") + " mode: " + std::to_string(mode) +
           " }";
  };
  // Gives members of a JSON object without the braces, because the value test adds the bottom's
  // values and shape to the same object. A `mode` of 0 is the DCR order and any other value
  // becomes CRD.
  const auto d2s_model = [](int bh, int bw, bool in_nchw, bool out_nchw, bool inversed, int mode) {
    return "\"kind\":\"d2s\",\"blocks\":[" + std::to_string(bh) + "," + std::to_string(bw) +
           "],\"in_nchw\":" + (in_nchw ? "true" : "false") +
           ",\"out_nchw\":" + (out_nchw ? "true" : "false") +
           ",\"inversed\":" + (inversed ? "true" : "false") +
           ",\"crd\":" + (mode ? "true" : "false");
  };
  // `method` is pasted into the name of the enum value, so it must be a number for which an
  // INTERP_ name exists; otherwise the text does not parse.
  const auto interp = [](int h, int w, int method, int align) {
    return "interp_param { height: " + std::to_string(h) + " width: " + std::to_string(w) +
           " method: INTERP_" + std::to_string(method) +
           " align_corners: " + std::to_string(align) + " }";
  };
  // The expected mode and corners are passed apart from the layer's own, because they can differ.
  // The first int8 resize asks for method 2 with aligned corners but is modelled as nearest with
  // 0, and the method 0 row leaves align_corners at 0 but is modelled with 1.
  const auto interp_model = [](int h, int w, const char* mode, int align) {
    return std::string("\"kind\":\"interp\",\"size\":[") + std::to_string(h) + "," +
           std::to_string(w) + "],\"mode\":\"" + mode +
           "\",\"align_corners\":" + std::to_string(align);
  };
  // Shared by the int8 and float rows that use `b2s`; a change to the blocks or crops of that text
  // has to be repeated here, and likewise for `s2b` and the model below.
  const std::string b2s_model = "\"kind\":\"b2s\",\"blocks\":[2,2],\"crops\":[0,1,0,1]";
  const std::string s2b_model = "\"kind\":\"s2b\",\"blocks\":[2,3],\"pads\":[1,0,2,0]";
  // The shapes are chosen to divide evenly. For the NHWC space to depth, 2 x 6 x 4 x 3 with blocks
  // 3 x 2 gives a 2 x 2 plane and 3 * 6 = 18 channels. In the last row the batch of 24 over 6
  // gives 4, the height 2 * 3 - 4 = 2 and the width 3 * 2 - 3 = 3, so the crops exceed half of the
  // enlarged height.
  return {
      {"batch to space, int8, blocks 2x2, crops 0,1,0,1", layer("BatchToSpace", k4, "INT8", b2s),
       false, b2s_model, true},
      {"batch to space, float", layer("BatchToSpace", k4, "FP32", b2s), true, b2s_model, true},
      {"batch to space, uint8, blocks 1x3, crops on the width only",
       layer("BatchToSpace", "dim: 6 dim: 2 dim: 3 dim: 4", "UINT8",
             "batch_to_space_param { blocks: 1 blocks: 3 crops: 0 crops: 0 crops: 2 crops: 3 }"),
       false, "\"kind\":\"b2s\",\"blocks\":[1,3],\"crops\":[0,0,2,3]", true},
      {"space to batch, int8, blocks 2x3, pads 1,0,2,0",
       layer("SpaceToBatch", "dim: 2 dim: 3 dim: 5 dim: 4", "INT8", s2b), false, s2b_model, true},
      {"space to batch, float", layer("SpaceToBatch", "dim: 2 dim: 3 dim: 5 dim: 4", "FP32", s2b),
       true, s2b_model, true},
      {"space to batch, uint8, no pads",
       layer("SpaceToBatch", "dim: 1 dim: 2 dim: 4 dim: 6", "UINT8",
             "space_to_batch_param { blocks: 2 blocks: 2 pads: 0 pads: 0 pads: 0 pads: 0 }"),
       false, "\"kind\":\"s2b\",\"blocks\":[2,2],\"pads\":[0,0,0,0]", true},
      {"depth to space CRD NCHW, int8 (pixel shuffle)",
       layer("DepthToSpace", "dim: 2 dim: 8 dim: 3 dim: 4", "INT8",
             d2s(2, 2, true, true, false, 1)),
       false, d2s_model(2, 2, true, true, false, 1), false},
      {"depth to space DCR NCHW to NHWC, float, blocks 2x3",
       layer("DepthToSpace", "dim: 2 dim: 12 dim: 3 dim: 2", "FP32",
             d2s(2, 3, true, false, false, 0)),
       true, d2s_model(2, 3, true, false, false, 0), false},
      {"space to depth CRD NCHW, uint8 (pixel unshuffle)",
       layer("DepthToSpace", "dim: 1 dim: 3 dim: 6 dim: 4", "UINT8",
             d2s(2, 2, true, true, true, 1)),
       false, d2s_model(2, 2, true, true, true, 1), false},
      {"space to depth DCR NHWC to NCHW, int8, blocks 3x2",
       layer("DepthToSpace", "dim: 2 dim: 6 dim: 4 dim: 3", "INT8",
             d2s(3, 2, false, true, true, 0)),
       false, d2s_model(3, 2, false, true, true, 0), false},
      {"resize int8, twice, whatever the method", layer("Interp", k4, "INT8", interp(10, 14, 2, 1)),
       false, interp_model(10, 14, "nearest", 0), false},
      {"resize uint8, 5x7 to 8x11 nearest", layer("Interp", k4, "UINT8", interp(8, 11, 5, 0)),
       false, interp_model(8, 11, "nearest", 0), false},
      {"resize int8, 5x7 down to 3x4", layer("Interp", k4, "INT8", interp(3, 4, 5, 0)), false,
       interp_model(3, 4, "nearest", 0), false},
      {"resize float, nearest 5x7 to 9x12", layer("Interp", k4, "FP32", interp(9, 12, 5, 0)), true,
       interp_model(9, 12, "nearest", 0), false},
      {"resize float, bilinear with the corners aligned (method 0)",
       layer("Interp", k4, "FP32", interp(9, 12, 0, 0)), true, interp_model(9, 12, "bilinear", 1),
       false, 1e-5},
      {"resize float, bilinear by pixel centres (method 4)",
       layer("Interp", k4, "FP32", interp(8, 17, 4, 0)), true, interp_model(8, 17, "bilinear", 0),
       false, 1e-5},
      {"resize float, bilinear method 4 with align_corners",
       layer("Interp", k4, "FP32", interp(11, 6, 4, 1)), true, interp_model(11, 6, "bilinear", 1),
       false, 1e-5},
      // Crops of most of a moved axis (the unit-test driver's draw).
      {"batch to space, uint8, blocks 3x2, crops 0,4,0,3",
       layer("BatchToSpace", "dim: 24 dim: 5 dim: 2 dim: 3", "UINT8",
             "batch_to_space_param { blocks: 3 blocks: 2 crops: 0 crops: 4 crops: 0 crops: 3 }"),
       false, "\"kind\":\"b2s\",\"blocks\":[3,2],\"crops\":[0,4,0,3]", true},
  };
}

// Works in two passes so that the Python script starts once for the whole table. The first pass
// runs each network and collects its tops and its case for the script; the second reads one result
// line per row, in the same order, and compares.
TEST(QynetuSpaceInterp, TopsMatchNumpyAndTorch) {
  const std::string dir = qynetu_test::scratch_dir("space_interp_values");
  const std::vector<Row> table = rows();
  // Both vectors run parallel to `table`. Rows without host values still get an empty entry in
  // `host`, which keeps index k valid for both in the second pass.
  std::vector<std::vector<double>> framework, host;
  std::string cases = "[";
  for (size_t k = 0; k < table.size(); ++k) {
    const Row& row = table[k];
    SCOPED_TRACE(row.label);
    // Each row has its own numbered directory, so the network and host.txt of one row cannot
    // overwrite or be mistaken for those of another.
    const std::string rdir = dir + "/" + std::to_string(k);
    std::filesystem::create_directories(rdir);
    ASSERT_TRUE(qynetu_test::write_jmodel(rdir, "net", row.text));
    qynetu_test::Loaded r = qynetu_test::load(rdir, row.fp32);
    const jfw::Blob<float>& a = *r.net->bottom_vecs()[r.index][0];
    std::vector<double> shape(a.shape().begin(), a.shape().end());
    // The separator goes before each case but the first, which keeps the JSON list valid without a
    // trailing comma. The script receives the bottom's values as the framework holds them rather
    // than drawing its own.
    cases += std::string(k ? "," : "") + "{" + row.model + ",\"v\":" + json_list(blob_values(a)) +
             ",\"shape\":" + json_list(shape) + "}";
    r.net->Forward();
    const jfw::Blob<float>& top = *r.net->top_vecs()[r.index][0];
    // Moving or resizing values must not change their type. The values are compared as doubles
    // below, where such a change would go unnoticed, so the type is checked here.
    EXPECT_EQ(top.get_blob_dtype(), a.get_blob_dtype());
    framework.push_back(blob_values(top));
    host.emplace_back();
    if (row.host) {
      const std::string file = rdir + "/host.txt";
      // EXPECT_EXIT runs its statement in a child process, and memory written there is lost to the
      // test. The host values therefore come back through a file.
      EXPECT_EXIT(qynetu_test::host_values_and_exit(rdir, row.fp32, file), ExitedWithCode(0), "");
      host.back() = read_numbers(qynetu_test::read_file(file));
    }
  }
  qynetu_test::write_file(dir + "/cases.json", cases + "]");
  const std::string command = std::string(QY_TEST_PYTHON) + " " + QY_TEST_SOURCE_DIR +
                              "/space_interp_oracle.py values " + dir + "/cases.json " + dir +
                              "/results.txt";
  // std::system waits for the script to end, so results.txt is complete when it is opened. A
  // failure stops the test here and prints the command for running it by hand.
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::istringstream results(qynetu_test::read_file(dir + "/results.txt"));
  for (size_t k = 0; k < table.size(); ++k) {
    SCOPED_TRACE(table[k].label);
    std::string line;
    // A missing line ends the test, since going on would compare this row with no values at all.
    ASSERT_TRUE(static_cast<bool>(std::getline(results, line)));
    const std::vector<double> want = read_numbers(line);
    // The tolerance is relative for values above 1 in magnitude and absolute below, so results
    // near zero are not held to an impossible bound. With 1e-5, a value of 50 may be off by 0.0005
    // and a value of 0.01 by 0.00001. A failed ASSERT leaves this lambda only, so the remaining
    // rows are still compared.
    const auto near = [&](const std::vector<double>& got, const char* what, double tolerance) {
      ASSERT_EQ(got.size(), want.size()) << what;
      for (size_t i = 0; i < want.size(); ++i)
        ASSERT_NEAR(got[i], want[i], tolerance * std::max(1.0, std::abs(want[i])))
            << what << " element " << i;
    };
    // Rows without a tolerance only move or pick values and do no arithmetic on them, so the
    // doubles must be equal bit for value. Comparing whole vectors also catches a wrong element
    // count.
    if (table[k].tolerance == 0) {
      EXPECT_EQ(framework[k], want) << "framework";
    } else {
      // Bilinear weights are rounded differently by the two implementations, hence the tolerance
      // of the row.
      near(framework[k], "framework", table[k].tolerance);
    }
    // The host values pass through a text of nine digits.
    if (table[k].host) near(host[k], "host", 1e-6);
  }
}

// Converts the hand-made layer `text` (type, parameters, bottoms and top)
// over blobs of `shapes` (the last one the top's) in a child, in a core
// compiler, and hands the core record of the top's producer to `look`; the
// child exits 0 when `look` returns true and `entry` was logged.
void expect_core_record(const std::string& text, const std::vector<std::vector<int>>& shapes,
                        jfw::blob_data_type dtype, bool fp32, const std::string& entry,
                        const std::function<bool(const qycompiler::GraphNode&)>& look) {
  const std::string dir = qynetu_test::scratch_dir("space_interp_core");
  // The conversion runs in a child, which keeps its compiler object and global settings out of the
  // later tests. The exit code tells which step failed: 3 the layer text, 4 no top tensor or no
  // producer for it, 5 the record, 6 the log line.
  EXPECT_EXIT(
      [&]() {
        // The capture has to exist before the conversion starts, because the entry's log line is
        // counted from it at the end.
        qynetu_test::LogCapture log;
        jfw::LayerParameter p;
        if (!google::protobuf::TextFormat::ParseFromString(text, &p)) exit(3);
        auto l = std::shared_ptr<jfw::Layer<float>>(jfw::LayerRegistry<float>::CreateLayer(p));
        std::vector<std::unique_ptr<jfw::Blob<float>>> blobs;
        qynetu::Blobs bottoms;
        for (size_t i = 0; i < shapes.size(); ++i) {
          // Growing the vector moves the unique_ptrs and not the blobs they own, so the raw
          // pointers put into `bottoms` stay valid through the loop and the conversion.
          blobs.push_back(std::make_unique<jfw::Blob<float>>(shapes[i]));
          // The position alone decides the role: the last shape is the top's and the others go to
          // the bottoms in order. `shapes` therefore needs one entry more than the layer has
          // bottoms.
          const bool top = i + 1 == shapes.size();
          blobs.back()->set_blob_name(top ? p.top(0) : p.bottom(static_cast<int>(i)));
          // A second bottom carries the target shape as integers, not data, so it does not take
          // the type under test. With a single bottom, index 1 is the top, which the `!top`
          // condition keeps at `dtype`.
          blobs.back()->set_blob_dtype(i == 1 && !top ? jfw::DTYPE_INT32 : dtype);
          if (!top) bottoms.push_back(blobs.back().get());
        }
        qynetu_test::start_core_trace(dir, true);
        void* handle = create_qycompiler_dir("QY7104X", (dir + "/compilation").c_str());
        auto op = qynetu::create_op(l);
        const qynetu::Blobs tops = {blobs.back().get()};
        // `fp32` picks the entry and `dtype` types the blobs; the two are not checked against each
        // other, so a caller must pass a matching pair.
        if (fp32) {
          op->add_layer_fp32(handle, bottoms, tops);
        } else {
          op->add_layer_fix8b(handle, bottoms, tops);
        }
        qycompiler::NetGraph* g =
            static_cast<qycompiler::Qycompiler*>(handle)->get_qycompiler_net()->get_net_graph();
        // The lookup starts from the top's name and goes back to the node that produces it, so the
        // conversion must have given the core tensor the same name as the layer's top.
        qycompiler::GraphEdge* t = g->get_tensor_by_name(p.top(0));
        if (t == nullptr || t->get_src_layer() == nullptr) exit(4);
        if (!look(*t->get_src_layer())) exit(5);
        // Exactly one line is required: a road that logs nothing fails, and so does one that runs
        // the entry twice.
        if (log.count(entry) != 1) exit(6);
        exit(0);
      }(),
      ExitedWithCode(0), "");
}

TEST(QynetuSpaceInterp, CoreRecordsOfDepthToSpaceAndInterp) {
  // Every flag reaches the record: a DCR space to depth from NHWC and a CRD
  // depth to space between NCHW tensors (the chip's CRD forms).
  const struct {
    // The shapes follow from blocks of 2 x 3. The NHWC bottom 1 x 4 x 6 x 3 becomes 18 channels of
    // 2 x 2, and the NCHW bottom of 12 channels of 2 x 2 becomes 2 channels of 4 x 6.
    const char* flags;
    std::vector<std::vector<int>> shapes;
    // The values expected in the record, as the integers it holds. There is no field for
    // out_is_nchw because both forms set it, and the check below compares it with 1.
    int in_is_nchw, is_inversed, is_crd;
  } forms[] = {
      {"in_is_nchw: false out_is_nchw: true is_inversed: true mode: 0",
       {{1, 4, 6, 3}, {1, 18, 2, 2}},
       0,
       1,
       0},
      {"in_is_nchw: true out_is_nchw: true is_inversed: false mode: 1",
       {{1, 12, 2, 2}, {1, 2, 4, 6}},
       1,
       0,
       1},
  };
  // Both roads write the same record and log the 8-bit entry's text.
  for (const auto& f : forms) {
    // The two block sizes differ on purpose, so a record with height and width exchanged would
    // fail.
    const std::string d2s =
        "name: \"L\" type: \"DepthToSpace\" bottom: \"x\" top: \"L\" depth_to_space_param { "
        "block_sizes: 2 block_sizes: 3 " +
        std::string(f.flags) + " }";
    for (bool fp32 : {false, true}) {
      SCOPED_TRACE(std::string(f.flags) + (fp32 ? ", float" : ", int8"));
      expect_core_record(d2s, f.shapes, fp32 ? jfw::DTYPE_FP32 : jfw::DTYPE_INT8, fp32,
                         "qynetu: DepthToSpace::add_layer_fix8b(): layer-name=L",
                         [&f](const qycompiler::GraphNode& n) {
                           // The parameters sit in a union. Taking the reference reads nothing,
                           // and the fields are read only after `n.is` has confirmed the kind of
                           // node, so that test has to stay first in the condition.
                           const auto& d = n.get_param().layer_param_u.depth2space_param;
                           return n.is(qycompiler::QYNET_DEPTH2SPACE) && d.block_sizes[0] == 2 &&
                                  d.block_sizes[1] == 3 && d.in_is_nchw == f.in_is_nchw &&
                                  d.out_is_nchw == 1 && d.is_inversed == f.is_inversed &&
                                  d.is_crd == f.is_crd &&
                                  n.get_input_tensors().at(0)->get_name() == "x";
                         });
    }
  }
  // 8 bits: nearest (5) and the pads whatever the layer's method and corners.
  const std::string interp =
      "name: \"L\" type: \"Interp\" bottom: \"x\" top: \"L\" interp_param { method: INTERP_2 "
      "align_corners: 1 half_pixel_centers: 1 pad_beg: 1 pad_end: 2 height: 6 width: 8 }";
  // Both signs are run because the record has no field of its own for the sign here; it shows in
  // the type of the input tensor.
  for (jfw::blob_data_type t : {jfw::DTYPE_INT8, jfw::DTYPE_UINT8}) {
    expect_core_record(
        interp, {{1, 2, 3, 4}, {1, 2, 6, 8}}, t, false,
        "qynetu: Interp::add_layer_fix8b(): layer-name=L", [t](const qycompiler::GraphNode& n) {
          const auto& p = n.get_param().layer_param_u.interp_param;
          // The sign types the input; the output takes its type at inference.
          const qycompiler::GraphEdge* in = n.get_input_tensors().at(0);
          // The layer asks for method 2, aligned corners and half-pixel centres, and the record
          // must hold 5, 0 and 0 instead. The fixed shape has four dimensions, of which 6 and 8
          // are the height and width of the top.
          return n.is(qycompiler::QYNET_INTERP) && p.platform_sp == 5 && p.pad_bag == 1 &&
                 p.pad_end == 2 && p.align_corners == 0 && p.half_pixel_centers == 0 &&
                 p.shape_is_fixed == 1 && p.shape_dims == 4 && p.shape[2] == 6 && p.shape[3] == 8 &&
                 in->get_data_type() == (t == jfw::DTYPE_INT8 ? DTYPE_INT8 : DTYPE_UINT8);
        });
  }
  // Float: the layer's own method and flags; a second bottom names the shape.
  expect_core_record(
      interp, {{1, 2, 3, 4}, {1, 2, 6, 8}}, jfw::DTYPE_FP32, true,
      "qynetu: Interp::add_layer_fp32(): layer-name=L", [](const qycompiler::GraphNode& n) {
        const auto& p = n.get_param().layer_param_u.interp_param;
        // The same layer text as in the 8-bit check, now with its method and both flags kept. With
        // a single bottom the shape is still fixed in the record.
        return p.platform_sp == 2 && p.align_corners == 1 && p.half_pixel_centers == 1 &&
               p.pad_bag == 1 && p.shape_is_fixed == 1 && p.shape[2] == 6 && p.shape[3] == 8;
      });
  // No height or width is given, so the size can come from the second bottom, a blob of four
  // integers for the four dimensions.
  const std::string two =
      "name: \"L\" type: \"Interp\" bottom: \"x\" bottom: \"size\" top: \"L\" "
      "interp_param { method: INTERP_4 }";
  expect_core_record(
      two, {{1, 2, 3, 4}, {4}, {1, 2, 6, 8}}, jfw::DTYPE_FP32, true,
      "qynetu: Interp::add_layer_fp32(): layer-name=L", [](const qycompiler::GraphNode& n) {
        const auto& p = n.get_param().layer_param_u.interp_param;
        // With the shape supplied by a tensor, the record holds no dimensions of its own and the
        // node has to keep "size" as its second input, after the data.
        return p.platform_sp == 4 && p.shape_is_fixed == 0 && p.shape_dims == 0 &&
               n.get_input_tensors().size() == 2 && n.get_input_tensors()[1]->get_name() == "size";
      });
}

// In a child: the hand-made layer `text` deployed on one bottom of `in` and
// a top of `out`; a refusal ends the process before exit(0).
[[noreturn]] void refusal_and_exit(const std::string& text, const std::vector<int>& in,
                                   const std::vector<int>& out, bool fp32) {
  jfw::LayerParameter p;
  // A layer text that does not parse ends with 3, which cannot pass for the 255 of a refusal.
  if (!google::protobuf::TextFormat::ParseFromString(text, &p)) exit(3);
  jfw::Blob<float> x(in), y(out);
  x.set_blob_dtype(fp32 ? jfw::DTYPE_FP32 : jfw::DTYPE_INT8);
  // The top takes the bottom's type, so the two blobs agree and the refusal under test is the only
  // thing expected to end the conversion.
  y.set_blob_dtype(x.get_blob_dtype());
  auto l = std::shared_ptr<jfw::Layer<float>>(jfw::LayerRegistry<float>::CreateLayer(p));
  qynetu_test::start_core_trace(qynetu_test::scratch_dir("space_interp_refusals"), false);
  // The handle is just the address of an int and no compiler stands behind it. The checks on the
  // parameters must therefore end the process before anything uses the handle as one.
  static int dummy = 0;
  qylang::set_qycompiler(&dummy);
  qylang::set_mode(qylang::COMPUTE_CPU);
  qylang::set_mode(qylang::COMPILE_TPU);
  auto op = qynetu::create_op(l);
  if (fp32) {
    op->add_layer_fp32(&dummy, {&x}, {&y});
  } else {
    op->add_layer_fix8b(&dummy, {&x}, {&y});
  }
  // Reached when the layer was accepted; the test expects 255 and so fails on this 0.
  exit(0);
}

// In a child: an input layer carrying the type "BatchToSpace" deployed.
[[noreturn]] void other_class_and_exit() {
  jfw::LayerParameter p;
  p.set_name("L");
  p.set_type("Input");
  auto l = std::shared_ptr<jfw::Layer<float>>(jfw::LayerRegistry<float>::CreateLayer(p));
  // The type is changed after the layer object exists. The registry has already built an Input
  // layer, while create_op now meets the string "BatchToSpace", so the converter's cast to its own
  // layer class has to fail. Setting the type earlier would build a real BatchToSpace layer and
  // test nothing.
  l->mutable_layer_param()->set_type("BatchToSpace");
  jfw::Blob<float> x({4, 2, 4, 4}), y({1, 2, 8, 8});
  // A null handle is enough because the cast is checked before the handle is needed.
  qynetu::create_op(l)->add_layer_fix8b(nullptr, {&x}, {&y});
  exit(0);
}

// In a child: a test layer generated from a given shape of extents 1; its
// batch is made of the blocks, and an extent of 1 times a block of 1 leaves
// nothing to crop.
[[noreturn]] void given_shape_and_exit() {
  // A fixed seed makes rand() give the same draws on each run, so the outcome does not change from
  // one run to the next.
  srand(3);
  jfw::LayerParameter p;
  // `shapes` is both input and output: the generator replaces the batch of 5 in place, and the
  // check below reads the changed shape.
  std::vector<std::vector<int>> shapes = {{5, 2, 1, 1}};
  std::vector<jfw::blob_data_type> dtypes;
  std::vector<jfw::blob_type> types;
  std::vector<std::shared_ptr<float>> data;
  qynetu::create_op_by_name("BatchToSpace")
      ->gen_test_layer_param(p, shapes, dtypes, types, data, nullptr, nullptr, nullptr, true);
  const auto& b = p.batch_to_space_param();
  const int blocks = static_cast<int>(b.blocks(0) * b.blocks(1));
  // With a height block of 1 the height stays 1 * 1 = 1, and cropping a single row would leave an
  // empty top, so both height crops must be 0. A larger block leaves rows to spare, and crops are
  // then allowed.
  const bool ok = shapes[0][1] == 2 && shapes[0][2] == 1 && shapes[0][3] == 1 &&
                  shapes[0][0] % blocks == 0 &&
                  (b.blocks(0) > 1 || (b.crops(0) == 0 && b.crops(1) == 0));
  exit(ok ? 0 : 7);
}

TEST(QynetuSpaceInterp, RefusalsEndWithOneLine) {
  // `line` is a regular expression matched against what the child writes to stderr, which is why
  // the parentheses and brackets of the messages are escaped.
  struct Refusal {
    const char* label;
    std::string type, param, line;
  };
  // The rows cover both directions of a wrong count, too few and too many, and then values just
  // below each range. A crop may be 0 and is refused at -1, while a block must be at least 1 and
  // is refused at 0.
  const std::vector<Refusal> table = {
      {"batch to space, three blocks", "BatchToSpace",
       "batch_to_space_param { blocks: 2 blocks: 2 blocks: 2 crops: 0 crops: 0 crops: 0 crops: 0 }",
       "layer 'L' \\(BatchToSpace\\): 3 block sizes and 4 crops; the layer takes exactly 2 and 4"},
      {"batch to space, two crops", "BatchToSpace",
       "batch_to_space_param { blocks: 2 blocks: 2 crops: 0 crops: 1 }",
       "layer 'L' \\(BatchToSpace\\): 2 block sizes and 2 crops; the layer takes exactly 2 and 4"},
      {"space to batch, one block", "SpaceToBatch",
       "space_to_batch_param { blocks: 2 pads: 0 pads: 0 pads: 0 pads: 0 }",
       "layer 'L' \\(SpaceToBatch\\): 1 block sizes and 4 pads; the layer takes exactly 2 and 4"},
      {"space to batch, five pads", "SpaceToBatch",
       "space_to_batch_param { blocks: 2 blocks: 2 pads: 0 pads: 0 pads: 0 pads: 0 pads: 0 }",
       "layer 'L' \\(SpaceToBatch\\): 2 block sizes and 5 pads; the layer takes exactly 2 and 4"},
      {"batch to space, a negative crop", "BatchToSpace",
       "batch_to_space_param { blocks: 2 blocks: 2 crops: 0 crops: -1 crops: 0 crops: 0 }",
       "layer 'L' \\(BatchToSpace\\): crop -1 outside 0..2147483647"},
      {"space to batch, a block of 0", "SpaceToBatch",
       "space_to_batch_param { blocks: 2 blocks: 0 pads: 0 pads: 0 pads: 0 pads: 0 }",
       "layer 'L' \\(SpaceToBatch\\): block size 0 outside 1..2147483647"},
      {"depth to space, one block size", "DepthToSpace", "depth_to_space_param { block_sizes: 2 }",
       "Check failed: d2s_param.block_sizes\\(\\).size\\(\\) == 2 && \"should be two block_size in "
       "layer parameter\" layer 'L' \\(DepthToSpace\\)"},
  };
  // The float and 8-bit entries must each refuse with the same text, so every row is run through
  // both.
  for (const Refusal& r : table) {
    for (bool fp32 : {false, true}) {
      SCOPED_TRACE(std::string(r.label) + (fp32 ? ", float" : ", int8"));
      // The text is the inside of a layer, without "layer { }" around it, because the child parses
      // it straight into a LayerParameter and not into a network.
      const std::string text =
          "name: \"L\" type: \"" + r.type + "\" bottom: \"a\" top: \"L\" " + r.param;
      EXPECT_EXIT(refusal_and_exit(text, {4, 2, 4, 4}, {1, 2, 8, 8}, fp32), ExitedWithCode(255),
                  r.line);
    }
  }
  // A layer of another class carrying the type string.
  EXPECT_EXIT(other_class_and_exit(), ExitedWithCode(255), "Check failed: p dynamic_cast fail");
}

// Writes "2,3,5,7" for the four numbers 2, 3, 5 and 7, and an empty text for an empty list. The
// lines compared with the Python model use this form.
std::string joined(const std::vector<int>& v) {
  std::string s;
  for (size_t i = 0; i < v.size(); ++i) s += (i ? "," : "") + std::to_string(v[i]);
  return s;
}

// In a child: SpaceToBatch test layers of given shapes, after the first
// seed that draws blocks of 16 x 16: the pads bring each extent to the next
// multiple of 16 (20 to 32 by 6 and 6, 21 by 5 and 6, 32 and 16 by none).
[[noreturn]] void space_to_batch_pads_and_exit() {
  // Reseeds on each call, so the draws start from the same point for a given seed. That lets the
  // search below call it twice for one candidate and lets a found seed be used again with another
  // shape.
  const auto generate = [](unsigned seed, std::vector<int> shape) {
    srand(seed);
    jfw::LayerParameter p;
    std::vector<std::vector<int>> shapes = {shape};
    std::vector<jfw::blob_data_type> dtypes = {jfw::DTYPE_INT8};
    std::vector<jfw::blob_type> types;
    std::vector<std::shared_ptr<float>> data;
    qynetu::create_op_by_name("SpaceToBatch")
        ->gen_test_layer_param(p, shapes, dtypes, types, data, nullptr, nullptr, nullptr, true);
    return p.space_to_batch_param();
  };
  unsigned seed = 1;
  // The first call tests the height block and the second the width block. The limit turns an
  // endless search into exit code 7, should no seed up to a million draw two blocks of 16.
  while (generate(seed, {1, 1, 20, 21}).blocks(0) != 16 ||
         generate(seed, {1, 1, 20, 21}).blocks(1) != 16) {
    if (++seed > 1000000) exit(7);
  }
  const jfw::SpaceToBatchParameter a = generate(seed, {1, 1, 20, 21});
  // The same seed must draw the same 16 x 16 blocks for this shape too. Both extents are already
  // multiples of 16, so what is tested is that no full extra block of padding is added.
  const jfw::SpaceToBatchParameter b = generate(seed, {1, 1, 32, 16});
  const std::vector<uint32_t> pa(a.pads().begin(), a.pads().end()),
      pb(b.pads().begin(), b.pads().end());
  // The height pair comes first. 20 needs 12 more, split 6 and 6; 21 needs 11, an odd number, and
  // the larger half goes to the end.
  exit(pa == std::vector<uint32_t>{6, 6, 5, 6} && pb == std::vector<uint32_t>{0, 0, 0, 0} ? 0 : 8);
}

TEST(QynetuSpaceInterp, TestLayersFollowTheRandModel) {
  const qynetu_test::Seeds seeds = {{1, true}, {4, true}, {9, true}, {2, false}, {6, false}};
  // The conditions common to the three generators. The size tests stand before the indexed ones,
  // and && stops at the first failure, so an empty list is rejected without being read. The single
  // data entry must be null and the layer must carry no weights.
  const auto one_bottom = [](const qynetu_test::Generated& g, const char* type) {
    return g.p.type() == type && g.p.phase() == jfw::TEST && g.p.bottom_size() == 1 &&
           g.p.top_size() == 1 && g.p.name() == g.p.top(0) && g.shapes.size() == 1 &&
           g.shapes[0].size() == 4 && g.dtypes.size() == 1 && g.types.size() == 1 &&
           g.types[0] == jfw::BLOB_NEURON && g.data.size() == 1 && !g.data[0] &&
           g.p.blobs_size() == 0;
  };
  // The callback returns false for a layer of the wrong form, and otherwise writes its drawn
  // values as text to be compared with the Python model. The order of the lines and their
  // separators are thus shared with space_interp_oracle.py and have to be changed in both places.
  qynetu_test::expect_generated_like_the_model(
      "BatchToSpace", "b2s_gen", seeds,
      [&](const qynetu_test::Generated& g, qynetu::BaseOp& op, std::ostream& out) {
        const jfw::BatchToSpaceParameter& b = g.p.batch_to_space_param();
        // The has_ test asks that the field was written explicitly, even though its value is
        // false; reading the value alone could not tell the two apart.
        if (!one_bottom(g, "BatchToSpace") || !b.has_block_is_dynamic() || b.block_is_dynamic() ||
            b.crop_is_dynamic() || b.blocks_size() != 2 || b.crops_size() != 4)
          return false;
        out << g.p.bottom(0) << "\n"
            << g.p.top(0) << "\n"
            << joined(g.shapes[0]) << "\n"
            << b.blocks(0) << "," << b.blocks(1) << "\n"
            << joined(std::vector<int>(b.crops().begin(), b.crops().end())) << "\n"
            << op.layer_param_brief_info(g.p, g.shapes, g.dtypes, g.types) << "\n";
        return true;
      },
      "space_interp_oracle.py");
  qynetu_test::expect_generated_like_the_model(
      "SpaceToBatch", "s2b_gen", seeds,
      [&](const qynetu_test::Generated& g, qynetu::BaseOp& op, std::ostream& out) {
        const jfw::SpaceToBatchParameter& s = g.p.space_to_batch_param();
        // Here the field that must be written explicitly is pad_is_dynamic, where the
        // batch-to-space layer has block_is_dynamic.
        if (!one_bottom(g, "SpaceToBatch") || !s.has_pad_is_dynamic() || s.block_is_dynamic() ||
            s.pad_is_dynamic() || s.blocks_size() != 2 || s.pads_size() != 4)
          return false;
        out << g.p.bottom(0) << "\n"
            << g.p.top(0) << "\n"
            << joined(g.shapes[0]) << "\n"
            << s.blocks(0) << "," << s.blocks(1) << "\n"
            << joined(std::vector<int>(s.pads().begin(), s.pads().end())) << "\n"
            << op.layer_param_brief_info(g.p, g.shapes, g.dtypes, g.types) << "\n";
        return true;
      },
      "space_interp_oracle.py");
  qynetu_test::expect_generated_like_the_model(
      "Interp", "interp_gen", seeds,
      [&](const qynetu_test::Generated& g, qynetu::BaseOp& op, std::ostream& out) {
        const jfw::InterpParameter& p = g.p.interp_param();
        if (!one_bottom(g, "Interp") || p.method() != 5 || p.zoom_factor() != 2 ||
            !p.has_pad_beg() || !p.has_pad_end())
          return false;
        // Unlike the two callbacks above, the shape line also carries the data type, so the drawn
        // type is compared with the model as well.
        out << g.p.bottom(0) << "\n"
            << g.p.top(0) << "\n"
            << joined(g.shapes[0]) << " " << qynetu::get_dtype_string(g.dtypes[0]) << "\n"
            << p.height() << "," << p.width() << "\n"
            << p.pad_beg() << "," << p.pad_end() << "\n"
            << op.layer_param_brief_info(g.p, g.shapes, g.dtypes, g.types) << "\n";
        return true;
      },
      "space_interp_oracle.py");

  // What the generators refuse of what they are handed.
  const auto generate = [](const char* type, std::vector<std::vector<int>> shapes,
                           std::vector<jfw::blob_data_type> dtypes) {
    // Runs inside EXPECT_EXIT. Reaching exit(0) means that the generator accepted its arguments,
    // which fails an expectation of 255.
    jfw::LayerParameter p;
    std::vector<jfw::blob_type> types;
    std::vector<std::shared_ptr<float>> data;
    qynetu::create_op_by_name(type)->gen_test_layer_param(p, shapes, dtypes, types, data, nullptr,
                                                          nullptr, nullptr, true);
    exit(0);
  };
  // The resize generator takes no given shape at all, so even a well-formed one of rank 4 is
  // refused.
  EXPECT_EXIT(generate("Interp", {{1, 2, 3, 4}}, {}), ExitedWithCode(255),
              "Check failed: bottom_shapes.empty\\(\\) ");
  EXPECT_EXIT(
      generate("SpaceToBatch", {{1, 2, 3}}, {}), ExitedWithCode(255),
      "Check failed: bottom_shapes\\[0\\].size\\(\\) == 4 .*Currently only support bottom of "
      "rank 4");
  EXPECT_EXIT(generate("BatchToSpace", {{1, 2, 3, 4}, {1, 2, 3, 4}}, {}), ExitedWithCode(255),
              "Check failed: bottom_shapes.size\\(\\) == 1");
  // The list of shapes is empty, so the shape checks have nothing to object to and the float type
  // is what gets refused.
  EXPECT_EXIT(
      generate("BatchToSpace", {}, {jfw::DTYPE_FP32}), ExitedWithCode(255),
      "Check failed: bottom_dtypes\\[0\\] == jfw::DTYPE_INT8 \\|\\| bottom_dtypes\\[0\\] == "
      "jfw::DTYPE_UINT8 ");
  // A given shape is kept but for its batch, made of the blocks.
  EXPECT_EXIT(given_shape_and_exit(), ExitedWithCode(0), "");
  EXPECT_EXIT(space_to_batch_pads_and_exit(), ExitedWithCode(0), "");
}

// Compiled for the QY7104X with every compared tensor checked on the C model.
TEST(QynetuSpaceInterp, SmallNetworksCompileWithTheResultCheck) {
  // The networks come from the value test's table, so an operation whose result was compared with
  // numpy or torch is also compiled for the chip.
  const std::vector<Row> table = rows();
  const std::string out = "layer { name: \"out\" type: \"Output\" bottom: \"L\" }\n";
  struct Net {
    std::string name;
    // Position in rows(). The entries chosen below are all int8 or uint8, in line with the
    // add_layer_fix8b lines expected in the log.
    size_t row;
    const char* entry;
  };
  const std::vector<Net> nets = {
      {"batch_to_space", 0, "qynetu: BatchToSpace::add_layer_fix8b(): layer-name=L"},
      {"depth_to_space_crd", 6, "qynetu: DepthToSpace::add_layer_fix8b(): layer-name=L"},
      {"space_to_depth_nhwc", 9, "qynetu: DepthToSpace::add_layer_fix8b(): layer-name=L"},
      {"interp", 11, "qynetu: Interp::add_layer_fix8b(): layer-name=L"},
      {"batch_to_space_wide_crops", 17, "qynetu: BatchToSpace::add_layer_fix8b(): layer-name=L"},
  };
  for (const Net& n : nets) {
    SCOPED_TRACE(n.name);
    const std::string dir = qynetu_test::scratch_dir("space_interp_net_" + n.name);
    // The Output layer is appended because the row's text ends with layer "L".
    ASSERT_TRUE(qynetu_test::write_jmodel(dir, "net", table[n.row].text + out));
    qynetu_test::start_core_trace(dir, true);
    EXPECT_EXIT(qynetu_test::compile_checked_and_exit(dir, {n.entry}, 1), ExitedWithCode(0), "");
  }
  // A space-to-batch compiles inside the dilated-convolution pattern the
  // core folds into a pad and a dilated convolution (the output compared).
  {
    const std::string dir = qynetu_test::scratch_dir("space_interp_net_dilated");
    // Pads of 2 make the 8 x 8 plane 12 x 12, and blocks of 2 x 2 split it into a batch of 4
    // planes of 6 x 6. The 3 x 3 kernel leaves 4 x 4, and the batch-to-space joins them into 8 x 8
    // again. A convolution of dilation 2 with pad 2 gives the same size: its kernel spans 5, and
    // 12 - 5 + 1 = 8. The weights number 4 * 3 * 3 * 3 = 108.
    const std::string text =
        "name: \"d\"\n" + input("a", "dim: 1 dim: 3 dim: 8 dim: 8", "INT8") +
        "layer { name: \"s\" type: \"SpaceToBatch\" bottom: \"a\" top: \"s\" "
        "space_to_batch_param { blocks: 2 blocks: 2 pads: 2 pads: 2 pads: 2 pads: 2 } }\n"
        "layer { name: \"c\" type: \"Convolution\" bottom: \"s\" top: \"c\" "
        "convolution_param { num_output: 4 kernel_size: 3 stride: 1 pad: 0 bias_term: true }\n"
        "  blobs { shape { dim: 4 dim: 3 dim: 3 dim: 3 } dtype: INT8 right_shift_num: 7 " +
        qynetu_test::values(11, 108, -128, 127) + " }\n  blobs { shape { dim: 4 } dtype: INT16 " +
        qynetu_test::values(12, 4, -3000, 3000) + " }\n}\n" +
        "layer { name: \"L\" type: \"BatchToSpace\" bottom: \"c\" top: \"L\" "
        "batch_to_space_param { blocks: 2 blocks: 2 crops: 0 crops: 0 crops: 0 crops: 0 } }\n" +
        out;
    ASSERT_TRUE(qynetu_test::write_jmodel(dir, "net", text));
    qynetu_test::start_core_trace(dir, true);
    // Both converters have to log their entries, which shows that the network still reached the
    // core as two separate layers around the convolution.
    EXPECT_EXIT(qynetu_test::compile_checked_and_exit(
                    dir,
                    {"qynetu: SpaceToBatch::add_layer_fix8b(): layer-name=s",
                     "qynetu: BatchToSpace::add_layer_fix8b(): layer-name=L"},
                    1),
                ExitedWithCode(0), "");
  }
  // The backend has no kernel of its own for a space-to-batch outside that
  // pattern: the compile stops there.
  const std::string dir = qynetu_test::scratch_dir("space_interp_net_space_to_batch");
  // Row 3 is the int8 space-to-batch with no convolution after it, so the pattern of the block
  // above cannot apply.
  ASSERT_TRUE(qynetu_test::write_jmodel(dir, "net", table[3].text + out));
  qynetu_test::start_core_trace(dir, true);
  EXPECT_EXIT(qynetu_test::compile_checked_and_exit(dir, {}, 1), ExitedWithCode(255),
              "QYNET_SPACE2BATCH cannot support qyc_global_space2batch!");
}

// In a child: the core layers of the four kinds built through the flat
// entries and saved as a float jmodel, whose forward must give `want` at
// "s"; exits 0 when the save compared it.
[[noreturn]] void export_and_exit(const std::string& dir, const std::vector<float>& x,
                                  const std::vector<float>& want) {
  qynetu_test::start_core_trace(dir, true);
  void* h = create_qycompiler_dir("QY7104X", dir.c_str());
  // The shapes along the chain. The resize takes 3 x 4 to 5 x 7; the depth to space turns 4
  // channels into 1 and doubles the plane to 10 x 14; the batch-to-space joins 4 batches into 20 x
  // 28 and crops 1 row and 2 columns; the space-to-batch pads the width from 26 to 28 and halves
  // it to 14, doubling the batch.
  int in[] = {4, 4, 3, 4}, resized[] = {4, 4, 5, 7}, moved[] = {4, 1, 10, 14},
      joined[] = {1, 1, 19, 26}, split[] = {2, 1, 19, 14};
  add_interp_layer_v2(h, in, 4, "data", 1, resized, 4, nullptr, "i", 0, 0, 0, 0, 5);
  const int blocks[] = {2, 2};
  qy_add_depth_to_space_v3(h, "i", "d", blocks, 1, 1, 0, 1);
  // DataInfo takes a pointer that is not const, hence the cast of the name. It is given the
  // caller's shape array by address, so the arrays are declared in the enclosing function and
  // outlive the calls.
  const auto info = [](const char* name, int* shape) {
    return qycompiler::DataInfo{const_cast<char*>(name), shape, 4, 0, nullptr, 1, 0, DTYPE_FP32};
  };
  int b2s_blocks[] = {2, 2}, crops[] = {0, 1, 2, 0}, s2b_blocks[] = {1, 2}, pads[] = {0, 0, 1, 1};
  add_batch_to_space_layer_unified(h, b2s_blocks, crops, info("d", moved), info("b", joined));
  add_space_to_batch_layer_unified(h, s2b_blocks, pads, info("b", joined), info("s", split));
  add_output_layer_v2(h, "s");
  const char* in_names[] = {"data"};
  const void* in_data[] = {x.data()};
  const char* out_names[] = {"s"};
  const void* out_data[] = {want.data()};
  // The capture has to be open before the save, since the line proving that a comparison took
  // place is looked for in its output. Without that search, a save that skipped the comparison
  // would pass.
  testing::internal::CaptureStdout();
  _qycompiler_save_jmodel_with_check(h, (dir + "/e.fp32jmodel").c_str(), in_names, in_data, 1,
                                     out_names, out_data, 1);
  const std::string out = testing::internal::GetCapturedStdout();
  // The saved jmodel is in place once its compiler object has ended.
  delete_qycompiler(h);
  exit(out.find("save_jmodel: compared") != std::string::npos ? 0 : 6);
}

TEST(QynetuSpaceInterp, CoreLayersSaveAsJmodelLayersThatCompute) {
  const std::string dir = qynetu_test::scratch_dir("space_interp_export");
  std::vector<float> x(4 * 4 * 3 * 4);
  std::vector<double> xd;
  for (size_t i = 0; i < x.size(); ++i) {
    // The values run from -6 to 6.5 in steps of 1/8, which a float holds exactly, so the script
    // and the framework start from equal numbers. As 101 is prime, any 101 values in a row are
    // distinct and a misplaced element is likely to show; i = 1 gives 37 / 8 - 6 = -1.375.
    x[i] = static_cast<float>((i * 37) % 101) / 8.0f - 6.0f;
    xd.push_back(x[i]);
  }
  // The steps repeat the parameters used in export_and_exit and have to be changed together with
  // them. The resize is followed by the three moves, each working on the result of the one before.
  qynetu_test::write_file(
      dir + "/cases.json",
      "[{\"kind\":\"chain\",\"shape\":[4,4,3,4],\"v\":" + json_list(xd) +
          ",\"steps\":[{\"kind\":\"interp\",\"size\":[5,7],\"mode\":\"nearest\"},"
          "{\"kind\":\"d2s\",\"blocks\":[2,2],\"in_nchw\":true,\"out_nchw\":true,"
          "\"inversed\":false,\"crd\":true},"
          "{\"kind\":\"b2s\",\"blocks\":[2,2],\"crops\":[0,1,2,0]},"
          "{\"kind\":\"s2b\",\"blocks\":[1,2],\"pads\":[0,0,1,1]}]}]");
  const std::string command = std::string(QY_TEST_PYTHON) + " " + QY_TEST_SOURCE_DIR +
                              "/space_interp_oracle.py values " + dir + "/cases.json " + dir +
                              "/results.txt";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const std::vector<double> w = read_numbers(qynetu_test::read_file(dir + "/results.txt"));
  // Two batches of one 19 x 14 plane, 532 values. The count is checked first because the save is
  // handed a bare pointer to them, with no length beside it.
  ASSERT_EQ(w.size(), 2u * 19 * 14);
  const std::vector<float> want(w.begin(), w.end());
  EXPECT_EXIT(export_and_exit(dir, x, want), ExitedWithCode(0), "");
  // A changed value is caught by the save's comparison.
  std::vector<float> bad = want;
  // The change of 1 is far larger than any rounding, so the save must end the process. This shows
  // that the comparison in the run above can fail.
  bad[100] += 1;
  EXPECT_EXIT(export_and_exit(dir, x, bad), ExitedWithCode(255), "save_jmodel: compare failed");
  jfw::NetParameter text;
  // The child shares the file system with the test, so the text it saved next to the jmodel can be
  // read here after it has ended.
  ASSERT_TRUE(jfw::ReadProtoFromTextFile(dir + "/e.prototxt", &text));
  const std::vector<std::string> types = {"Input",        "Interp",       "DepthToSpace",
                                          "BatchToSpace", "SpaceToBatch", "Output"};
  // The count is asserted before the loop indexes the layers. It includes the Input and Output
  // layers around the four converted ones.
  ASSERT_EQ(text.layer_size(), static_cast<int>(types.size()));
  for (size_t i = 0; i < types.size(); ++i)
    EXPECT_EQ(text.layer(static_cast<int>(i)).type(), types[i]);
  // The fields picked here differ from zero, so a parameter dropped on the way to the saved text
  // would show. The crop and the pad are read at positions 1 and 3, which also depends on their
  // order being kept.
  EXPECT_EQ(text.layer(1).interp_param().method(), 5);
  EXPECT_EQ(text.layer(1).interp_param().height(), 5);
  EXPECT_EQ(text.layer(2).depth_to_space_param().mode(), 1);
  EXPECT_EQ(text.layer(3).batch_to_space_param().crops(1), 1);
  EXPECT_EQ(text.layer(4).space_to_batch_param().pads(3), 1);
}

}  // namespace
