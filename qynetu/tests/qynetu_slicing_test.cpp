// The slicing converters: StridedSlice's masks on the graph language's host
// reference and in libjfw against a numpy model (and numpy's own slicing
// where no mask is set), its form with begin, end and stride tensors;
// SliceLike's core layer and libjfw's cut against numpy slicing; their
// refusals, generated test layers (against a model drawing glibc's rand()),
// brief texts, and small networks compiled for the QY7104X with the result
// check.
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

#include <google/protobuf/text_format.h>

#include "graph/qycompiler_net_graph.h"
#include "interface/qycompiler_if.h"
#include "interface/qycompiler_if_shape.h"
#include "jfw/io.hpp"
#include "jfw/net.hpp"
#include "qycompiler.h"
#include "qycompiler_net.h"
#include "qynetu/base_op.h"
#include "qynetu/utils.h"
#include "qynetu_test_util.h"
#include "session.h"

namespace {

using ::testing::ExitedWithCode;
using qynetu_test::blob_values;
using qynetu_test::deploy_by_hand_and_exit;
using qynetu_test::deploy_into_core_and_exit;
using qynetu_test::json_list;
using qynetu_test::read_numbers;

// The StridedSlice "L" of input "a".
std::string strided_net(const std::string& dims, const char* dtype, const std::string& param) {
  // `dims` is a list of "dim: n" and `param` the inside of strided_slice_param, normally made by
  // strided_param. followedbyrelu goes with UINT8 inputs only.
  return "name: \"s\"\n" + qynetu_test::input("a", dims, dtype) +
         "layer { name: \"L\" type: \"StridedSlice\" bottom: \"a\" top: \"L\" " +
         (std::string(dtype) == "UINT8" ? "followedbyrelu: true " : "") +
         "strided_slice_param { " + param + " } }\n";
}

// The SliceLike "L" of inputs "a" and "b" (or "a" and the layer's blob).
std::string slicelike_net(const std::string& a, const std::string& b, const char* dtype,
                          const std::string& param, const std::string& blob = "") {
  // A non-empty `blob` means that the layer carries its own coefficient. The input "b" and the
  // second bottom are then left out, and the argument `b` is not used.
  const bool two = blob.empty();
  return "name: \"l\"\n" + qynetu_test::input("a", a, dtype) +
         (two ? qynetu_test::input("b", b, dtype) : "") +
         "layer { name: \"L\" type: \"SliceLike\" bottom: \"a\" " + (two ? "bottom: \"b\" " : "") +
         "top: \"L\" " + (std::string(dtype) == "UINT8" ? "followedbyrelu: true " : "") +
         "slice_like_param { " + param + " }" + blob + " }\n";
}

// For key "begin" and {0, -3} this gives "begin: 0 begin: -3 ". An empty vector leaves the field
// without entries, which the row with an empty slice list needs.
std::string list(const char* key, const std::vector<int>& v) {
  std::string s;
  for (int x : v) s += std::string(key) + ": " + std::to_string(x) + " ";
  return s;
}

struct StridedRow {
  const char* label;
  std::string dims;
  const char* dtype;
  // Entries follow the shape after new axes are added and shrunk axes removed, not the input's
  // own. With new-axis bit 0, [3,4,5] is read as [1,3,4,5] and needs four entries. With shrink bit
  // 1, [2,1,6,4] is read as [2,6,4] with three, where begin -5 on 6 means 1 and end -1 on 4 means
  // 3, so the top is [2,3,2].
  std::vector<int> begin, end, strides;
  // Bit i belongs to entry i. A mask of -5 has every bit set but bit 2: on [1,3,9,4] only axis 2
  // keeps its begin 1, the end mask -1 opens every end, and stride 2 picks 1, 3, 5, 7, which gives
  // [1,3,4,4].
  int begin_mask, end_mask, ellipsis_mask, new_axis_mask, shrink_axis_mask;
};

// Masks are signed 32-bit values as the converter stores them.
const std::vector<StridedRow> kStrided = {
    {"no mask, every axis with its own stride, int8", "dim: 2 dim: 3 dim: 5 dim: 6", "INT8",
     {0, 1, 1, 0}, {2, 3, 5, 6}, {1, 1, 2, 4}, 0, 0, 0, 0, 0},
    {"no mask, negative begins and ends counted from the end, uint8", "dim: 2 dim: 6 dim: 7",
     "UINT8", {-2, -5, -9}, {2, -1, -2}, {1, 2, 3}, 0, 0, 0, 0, 0},
    {"begin_mask -5 and end_mask -1: all but axis 2 whole, int8", "dim: 1 dim: 3 dim: 9 dim: 4",
     "INT8", {0, 2, 1, 3}, {-1, -1, -1, -1}, {1, 1, 2, 1}, -5, -1, 0, 0, 0},
    {"an ellipsis bit takes its axis whole with stride 1, float", "dim: 2 dim: 5 dim: 6", "FP32",
     {1, 2, 1}, {2, 4, 6}, {1, 3, 2}, 0, 0, 2, 0, 0},
    {"a new axis at 0 of a rank-3 input, four entries (a negative begin on the last), int8", "dim: 3 dim: 4 dim: 5", "INT8",
     {0, 1, 0, -3}, {1, 3, 4, 5}, {1, 1, 2, 1}, 0, 0, 0, 1, 0},
    {"a shrink bit squeezes axis 1 before the slice (negatives read on the squeezed axes), uint8", "dim: 2 dim: 1 dim: 6 dim: 4",
     "UINT8", {0, -5, 0}, {2, 6, -1}, {1, 2, 2}, 0, 0, 0, 0, 2},
    {"an empty slice list copies, float", "dim: 2 dim: 3 dim: 4", "FP32", {}, {}, {}, 0, 0, 0,
     0, 0},
    {"begin and end bits beside a negative end, float", "dim: 5 dim: 9", "FP32", {3, 2}, {-1, -7},
     {2, 3}, 1, 2, 0, 0, 0},
};

// The parameter's mask fields are unsigned and the text format takes no minus sign there, so the
// casts turn -5 into 4294967291, the same 32 bits.
std::string strided_param(const StridedRow& r) {
  return list("begin", r.begin) + list("end", r.end) + list("strides", r.strides) +
         "begin_mask: " + std::to_string(static_cast<uint32_t>(r.begin_mask)) +
         " end_mask: " + std::to_string(static_cast<uint32_t>(r.end_mask)) +
         " ellipsis_mask: " + std::to_string(static_cast<uint32_t>(r.ellipsis_mask)) +
         " new_axis_mask: " + std::to_string(static_cast<uint32_t>(r.new_axis_mask)) +
         " shrink_axis_mask: " + std::to_string(static_cast<uint32_t>(r.shrink_axis_mask));
}

// Goes through double for json_list, which loses nothing for an int.
std::string ints(const std::vector<int>& v) {
  return json_list(std::vector<double>(v.begin(), v.end()));
}

// Runs the oracle in `mode` over the cases and returns one line per case.
std::vector<std::vector<double>> oracle(const std::string& dir, const std::string& mode,
                                        const std::string& cases) {
  // Each call writes cases.json and results.txt in `dir` anew, so a test that needs two runs must
  // use another directory or other file names.
  qynetu_test::write_file(dir + "/cases.json", cases);
  const std::string command = std::string(QY_TEST_PYTHON) + " " + QY_TEST_SOURCE_DIR +
                              "/slicing_oracle.py " + mode + " " + dir + "/cases.json " + dir +
                              "/results.txt";
  // EXPECT and not ASSERT, because ASSERT can only be used in a function that returns void. On a
  // failure the result is too short, and the callers' size checks then stop the test.
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::istringstream results(qynetu_test::read_file(dir + "/results.txt"));
  std::vector<std::vector<double>> out;
  // A blank line still takes its place in the result, so case k stays at index k, and the callers
  // check that an entry is not empty.
  for (std::string line; std::getline(results, line);) out.push_back(read_numbers(line));
  return out;
}

// The tolerance is relative above 1 and absolute below: 1e-6 for a wanted 0.5 and 2e-4 for a
// wanted 200. A failed ASSERT leaves only this function, and the caller goes on with its next row.
void expect_near(const std::vector<double>& got, const std::vector<double>& want,
                 const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  // Host values pass through a text of nine digits.
  for (size_t i = 0; i < want.size(); ++i)
    ASSERT_NEAR(got[i], want[i], 1e-6 * std::max(1.0, std::abs(want[i]))) << what << " " << i;
}

TEST(QynetuSlicing, StridedSliceMasksMatchTheNumpyModel) {
  const std::string dir = qynetu_test::scratch_dir("slicing_strided_values");
  // Filled in the order of kStrided. The comparison waits until the loop has ended, when the model
  // has been run once over all cases.
  std::vector<std::vector<double>> framework, host;
  std::string cases = "[";
  for (size_t k = 0; k < kStrided.size(); ++k) {
    const StridedRow& row = kStrided[k];
    SCOPED_TRACE(row.label);
    const bool fp32 = std::string(row.dtype) == "FP32";
    const std::string rdir = dir + "/" + std::to_string(k);
    std::filesystem::create_directories(rdir);
    ASSERT_TRUE(qynetu_test::write_jmodel(rdir, "net", strided_net(row.dims, row.dtype, strided_param(row))));
    qynetu_test::Loaded r = qynetu_test::load(rdir, fp32);
    const jfw::Blob<float>& a = *r.net->bottom_vecs()[r.index][0];
    // The model receives the masks as signed numbers, -5 as -5, while the layer's text has the
    // same bits unsigned.
    cases += std::string(k ? "," : "") + "{\"v\":" + json_list(blob_values(a)) +
             ",\"shape\":" + ints(a.shape()) + ",\"begin\":" + ints(row.begin) +
             ",\"end\":" + ints(row.end) + ",\"strides\":" + ints(row.strides) +
             ",\"begin_mask\":" + std::to_string(row.begin_mask) +
             ",\"end_mask\":" + std::to_string(row.end_mask) +
             ",\"ellipsis_mask\":" + std::to_string(row.ellipsis_mask) +
             ",\"new_axis_mask\":" + std::to_string(row.new_axis_mask) +
             ",\"shrink_axis_mask\":" + std::to_string(row.shrink_axis_mask) + "}";
    r.net->Forward();
    const jfw::Blob<float>& top = *r.net->top_vecs()[r.index][0];
    // A slice only moves values, so the type must come out as it went in.
    EXPECT_EQ(top.get_blob_dtype(), a.get_blob_dtype());
    framework.push_back(blob_values(top));
    const std::string file = rdir + "/host.txt";
    // The host reference ends its process, so it runs in a child and hands its values over through
    // host.txt.
    EXPECT_EXIT(qynetu_test::host_values_and_exit(rdir, fp32, file), ExitedWithCode(0), "");
    host.push_back(read_numbers(qynetu_test::read_file(file)));
  }
  const std::vector<std::vector<double>> want = oracle(dir, "strided", cases + "]");
  ASSERT_EQ(want.size(), kStrided.size());
  for (size_t k = 0; k < kStrided.size(); ++k) {
    SCOPED_TRACE(kStrided[k].label);
    // Two empty lists would compare equal, so the wanted values must exist before they are used.
    EXPECT_FALSE(want[k].empty());
    // libjfw's values are compared exactly, since they are copies of the input's. Only the host's,
    // which have been through text, get a tolerance.
    EXPECT_EQ(framework[k], want[k]);
    expect_near(host[k], want[k], "host");
  }
}

// One refused layer with a single top, so the last shape is the top's and those before it are the
// bottoms'.
struct Refusal {
  const char* label;
  std::string text;
  std::vector<std::vector<int>> shapes;  // the bottoms', then the top's
  // A regular expression, so the literal brackets of a message are escaped.
  std::string line;
  bool fp32 = false;
};

TEST(QynetuSlicing, RefusalsEndWithOneLine) {
  const std::string ss = "name: \"L\" type: \"StridedSlice\" top: \"L\" ";
  // Already holds the first bottom "a", while `ss` above holds none. The slice-like rows add "b"
  // only where they want two bottoms.
  const std::string sl = "name: \"L\" type: \"SliceLike\" top: \"L\" bottom: \"a\" ";
  // The mask 3 sets bits 0 and 1, which makes two ellipses. An axis_num of 3 with two axis entries
  // is refused, though one below the number of entries is accepted, as a row of kSliceLikes shows.
  // The is_coeff rows need exactly two entries, since those flags decide whether one or two
  // bottoms are expected.
  const std::vector<Refusal> rows = {
      {"two ellipsis bits",
       ss + "bottom: \"a\" strided_slice_param { " + list("begin", {0, 0}) + list("end", {1, 1}) +
           list("strides", {1, 1}) + "ellipsis_mask: 3 }",
       {{2, 3}, {2, 3}},
       "Multiple ellipses in slice spec not allowed: layer 'L' \\(StridedSlice\\)"},
      {"two bottoms",
       ss + "bottom: \"a\" bottom: \"b\"",
       {{2, 3}, {2}, {2, 3}},
       "Check failed: 0 input size is invalid: 2 \\(layer 'L'"},
      {"fewer end entries than begin entries",
       ss + "bottom: \"a\" strided_slice_param { " + list("begin", {0, 0}) + list("end", {1}) +
           list("strides", {1, 1}) + "}",
       {{2, 3}, {1, 3}},
       "layer 'L' \\(StridedSlice\\): 2 begin, 1 end and 2 strides entries"},
      {"axis_num above its axis entries",
       sl +
           "bottom: \"b\" slice_like_param { axis: 2 axis: 3 axis_num: 3 is_coeff: 0 is_coeff: 0 }",
       {{1, 4, 6, 6}, {1, 4, 3, 3}, {1, 4, 3, 3}},
       "layer 'L' \\(SliceLike\\): axis_num 3 but 2 axis entries"},
      {"one is_coeff entry",
       sl + "bottom: \"b\" slice_like_param { axis: 2 axis_num: 1 is_coeff: 0 }",
       {{1, 4, 6, 6}, {1, 4, 3, 3}, {1, 4, 3, 3}},
       "Check failed: layer_param.slice_like_param\\(\\).is_coeff_size\\(\\) == 2 : layer 'L' "
       "\\(SliceLike\\): 1 is_coeff entries; it takes 2, one per bottom"},
      {"no coefficient and one bottom",
       sl + "slice_like_param { axis: 2 axis_num: 1 is_coeff: 0 is_coeff: 0 }",
       {{1, 4, 6, 6}, {1, 4, 3, 6}},
       "Check failed: \\(int\\)bottom.size\\(\\) >= 2 : the layer should have at least two "
       "bottoms"},
      {"a coefficient without a blob",
       sl + "slice_like_param { axis: 2 axis_num: 1 is_coeff: 0 is_coeff: 1 }",
       {{1, 4, 6, 6}, {1, 4, 3, 6}},
       "Check failed: \\(int\\)bottom.size\\(\\) >= 1 && p->blobs\\(\\).size\\(\\) >= 1 : the "
       "layer should have at least one bottom and one blob"},
      // The float constant would be read past the blob's 8-bit values.
      {"an 8-bit coefficient in the float form",
       sl + "slice_like_param { axis: 2 axis_num: 1 is_coeff: 0 is_coeff: 1 } blobs { shape { dim: "
            "2 dim: 3 } dtype: INT8 int32_data: [1, -2, 3, -4, 5, -6] }",
       {{1, 4, 6, 6}, {1, 4, 3, 6}},
       "layer 'L' \\(SliceLike\\): the float form takes a float coefficient, not i8",
       true},
  };
  for (const Refusal& r : rows) {
    SCOPED_TRACE(r.label);
    // The status 255 together with the message's own line keeps a row from passing on some other
    // failure.
    EXPECT_EXIT(deploy_by_hand_and_exit(r.text, r.shapes, r.fp32), ExitedWithCode(255),
                qynetu_test::own_line(r.line));
  }
}

// Keeps the order of the inputs. The order matters, since the first input of a slice-like layer is
// the data and the second its reference.
std::vector<std::string> input_names(qycompiler::GraphNode* layer) {
  std::vector<std::string> names;
  for (const qycompiler::GraphEdge* t : layer->get_input_tensors()) names.push_back(t->get_name());
  return names;
}

TEST(QynetuSlicing, StridedSliceWithTensorsPassesItsMasksToOneCoreLayer) {
  const std::string dir = qynetu_test::scratch_dir("slicing_strided_tensors");
  jfw::LayerParameter p;
  // Five different powers of two, one per mask, so that swapped fields cannot cancel out in the
  // comparison.
  ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(
      "name: \"L\" type: \"StridedSlice\" bottom: \"x\" bottom: \"b\" bottom: \"e\" bottom: \"s\" "
      "top: \"y\" strided_slice_param { begin_mask: 1 end_mask: 2 ellipsis_mask: 4 "
      "new_axis_mask: 8 shrink_axis_mask: 16 }",
      &p));
  // Made from the registry without a net. The layer is never reshaped or forwarded, so the
  // converter sees exactly the blobs given below.
  auto layer = std::shared_ptr<jfw::Layer<float>>(jfw::LayerRegistry<float>::CreateLayer(p));
  // Each index tensor has four entries for the four axes of x. Their contents are not set, as the
  // test looks only at the core layer's inputs and masks.
  jfw::Blob<float> x({1, 3, 4, 5}), b({4}), e({4}), s({4}), y({1, 3, 2, 2});
  auto op = qynetu::create_op(layer);
  EXPECT_EXIT(deploy_into_core_and_exit(dir, *op, {&x, &b, &e, &s}, {&y}, false,
                                        [](qycompiler::NetGraph& g) {
                                          // The begin and end entries are absent from the
                                          // parameters here, so the core layer has to take them
                                          // from the tensors "b", "e" and "s", in that order after
                                          // "x".
                                          return qynetu_test::one_stride_slice_layer(
                                              g, "y", {"x", "b", "e", "s"}, {1, 2, 4, 8, 16});
                                        }),
              ExitedWithCode(0), "");
}

// One SliceLike case: the data is cut from 0 to the reference's extent on each listed axis and
// left whole on the others.
struct SliceLikeRow {
  const char* label;
  std::string a, b;
  const char* dtype;
  // An empty `blob` means two bottoms. Otherwise it is the coefficient, and the is_coeff flags in
  // `param` say whether that is the data (first flag) or the reference (second).
  std::string param, blob;
  // In the order the core layer must take them. The coefficient appears under the layer's name
  // with "_coeff" added.
  std::vector<std::string> core_inputs;
  // What the core layer and the model get: the first axis_num entries of the parameter, with
  // negative ones left as they are. The row with three axis entries and axis_num 1 has just {1}
  // here.
  std::vector<int> axes;
};

// A seeded 8-bit (or float) blob of `dims`.
std::string blob_of(const std::string& dims, int count, const char* dtype) {
  std::string s = " blobs { shape { " + dims + " }";
  // FP32 is left to the blob's default type, so that only the 8-bit blobs name theirs.
  if (std::string(dtype) != "FP32") s += std::string(" dtype: ") + dtype;
  // `count` has to be the product of `dims`, 12 for [2,3,2] and 20 for [4,5], as nothing here
  // checks it.
  for (int i = 0; i < count; ++i) {
    // The values lie in -100..99 and so fit INT8. For float they are divided by 8, and the at most
    // three decimals this gives survive the six that to_string prints, so the text loses nothing.
    const int v = (i * 37 + 11) % 200 - 100;
    s += std::string(dtype) == "FP32" ? " data: " + std::to_string(v / 8.0)
                                      : " int32_data: " + std::to_string(v);
  }
  return s + " }";
}

// In the first row [1,4,7,8] is cut to the reference [1,6,3,5] on axes 2 and 3 and gives
// [1,4,3,5], the reference's 6 channels playing no part. In the last row the layer's own [4,5] is
// cut to the bottom's [3,2]. The compile test takes row 0 by its index.
const std::vector<SliceLikeRow> kSliceLikes = {
    {"int8, axes 2 and 3", "dim: 1 dim: 4 dim: 7 dim: 8", "dim: 1 dim: 6 dim: 3 dim: 5", "INT8",
     "axis: 2 axis: 3 axis_num: 2 is_coeff: 0 is_coeff: 0", "", {"a", "b"}, {2, 3}},
    {"uint8, axis_num 1 of three entries, rank 3", "dim: 3 dim: 9 dim: 5", "dim: 2 dim: 4 dim: 1",
     "UINT8", "axis: 1 axis: 0 axis: 2 axis_num: 1 is_coeff: 0 is_coeff: 0", "", {"a", "b"}, {1}},
    {"float, axis -1 counted from the reference's end, and axis 0", "dim: 4 dim: 3 dim: 6",
     "dim: 2 dim: 3 dim: 4", "FP32", "axis: -1 axis: 0 axis_num: 2 is_coeff: 0 is_coeff: 0", "",
     {"a", "b"}, {-1, 0}},
    {"int8, the reference a coefficient", "dim: 2 dim: 5 dim: 6", "", "INT8",
     "axis: 1 axis: 2 axis_num: 2 is_coeff: 0 is_coeff: 1",
     blob_of("dim: 2 dim: 3 dim: 2", 12, "INT8"), {"a", "L_coeff"}, {1, 2}},
    {"float, the data a coefficient cut to the bottom", "dim: 3 dim: 2", "", "FP32",
     "axis: 0 axis: 1 axis_num: 2 is_coeff: 1 is_coeff: 0",
     blob_of("dim: 4 dim: 5", 20, "FP32"), {"L_coeff", "a"}, {0, 1}},
};

TEST(QynetuSlicing, SliceLikeMatchesNumpySlicingAndMakesItsCoreLayer) {
  const std::string dir = qynetu_test::scratch_dir("slicing_slicelike_values");
  // Only libjfw's values are collected, and the core's side is checked through the layer it
  // builds.
  std::vector<std::vector<double>> framework;
  std::string cases = "[";
  for (size_t k = 0; k < kSliceLikes.size(); ++k) {
    const SliceLikeRow& row = kSliceLikes[k];
    SCOPED_TRACE(row.label);
    const bool fp32 = std::string(row.dtype) == "FP32";
    const std::string rdir = dir + "/" + std::to_string(k);
    std::filesystem::create_directories(rdir);
    ASSERT_TRUE(qynetu_test::write_jmodel(
        rdir, "net", slicelike_net(row.a, row.b, row.dtype, row.param, row.blob)));
    qynetu_test::Loaded r = qynetu_test::load(rdir, fp32);
    auto& layer = r.net->layers()[r.index];
    const qynetu::Blobs& bottoms = r.net->bottom_vecs()[r.index];
    // The first is_coeff flag alone tells whether the data is the coefficient. Whether the
    // reference is one follows from the row having a blob.
    const bool a_coeff = layer->layer_param().slice_like_param().is_coeff(0) != 0;
    // Data and reference are each either the layer's only blob or a bottom. When the data is the
    // blob, the reference moves up to bottom 0. With two bottoms the reference is bottom 1.
    const jfw::Blob<float>& a = a_coeff ? *layer->blobs()[0] : *bottoms[0];
    const jfw::Blob<float>& b = a_coeff ? *bottoms[0] : row.blob.empty() ? *bottoms[1] : *layer->blobs()[0];
    // The reference gives only its shape, because its values do not take part in the cut.
    cases += std::string(k ? "," : "") + "{\"v\":" + json_list(blob_values(a)) +
             ",\"shape\":" + ints(a.shape()) + ",\"ref\":" + ints(b.shape()) +
             ",\"axes\":" + ints(row.axes) + "}";
    r.net->Forward();
    const jfw::Blob<float>& top = *r.net->top_vecs()[r.index][0];
    framework.push_back(blob_values(top));
    // The core layer: its inputs, their types by sign, the axis list and
    // the output's shape; a coefficient also as a constant tensor.
    auto op = qynetu::create_op(layer);
    // Taken after the forward, because the top's shape is known only once the layer has been
    // reshaped to its inputs.
    const std::vector<int> out_shape = top.shape();
    // On the 8-bit road the sign comes from the data blob, so the same expected type serves rows
    // whose data is a coefficient.
    const DATA_TYPE_T want_type = fp32                      ? DTYPE_FP32
                                  : a.fixed_sign_type() == 1 ? DTYPE_INT8
                                                             : DTYPE_UINT8;
    // Each check in the callback returns its own number, so the exit status in a failure report
    // tells which one did not hold.
    EXPECT_EXIT(deploy_into_core_and_exit(
                    rdir, *op, bottoms, r.net->top_vecs()[r.index], fp32,
                    [&](qycompiler::NetGraph& g) {
                      qycompiler::GraphEdge* out = g.get_tensor_by_name("L");
                      if (out == nullptr || out->get_src_layer() == nullptr) return 6;
                      qycompiler::GraphNode* l = out->get_src_layer();
                      if (!l->is(qycompiler::QYNET_SLICELIKE)) return 7;
                      // Compared as an ordered list, so data and reference in exchanged places
                      // fail here even though both tensors are there.
                      if (input_names(l) != row.core_inputs) return 8;
                      const auto& sp = l->get_param().layer_param_u.slicelike_param;
                      // The core keeps a plain array with a separate count, so only the first
                      // axis_num elements may be read.
                      if (std::vector<int>(sp.axis, sp.axis + sp.axis_num) != row.axes) return 9;
                      if (out->get_data_type() != want_type) return 10;
                      if (!fp32) {
                        // Covers the reference too, and with it a constant one. On the float road
                        // the output's type alone is checked.
                        for (const qycompiler::GraphEdge* t : l->get_input_tensors())
                          if (t->get_data_type() != want_type) return 11;
                      }
                      // The shape is a fixed array of which the first `dims` entries count, so it
                      // is made into a vector before the comparison.
                      const auto& op_shape = out->get_param();
                      if (std::vector<int>(op_shape.shape, op_shape.shape + op_shape.dims) !=
                          out_shape)
                        return 12;
                      return 0;
                    }),
                ExitedWithCode(0), "");
  }
  const std::vector<std::vector<double>> want = oracle(dir, "slicelike", cases + "]");
  ASSERT_EQ(want.size(), kSliceLikes.size());
  for (size_t k = 0; k < kSliceLikes.size(); ++k) {
    SCOPED_TRACE(kSliceLikes[k].label);
    // Keeps a case without output from matching an empty top.
    EXPECT_FALSE(want[k].empty());
    EXPECT_EQ(framework[k], want[k]);
  }
}

// The generated slice-like layer is forwarded in float without 8-bit input
// flags: libjfw then reads the 8-bit bottoms' stored values as they are.
TEST(QynetuSlicing, SliceLikeFloatTopOverEightBitBottomsKeepsTheValues) {
  jfw::LayerParameter p;
  ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(
      "name: \"L\" type: \"SliceLike\" bottom: \"a\" bottom: \"b\" top: \"L\" "
      "slice_like_param { axis: 1 axis_num: 1 is_coeff: 0 is_coeff: 0 }",
      &p));
  auto layer = std::shared_ptr<jfw::Layer<float>>(jfw::LayerRegistry<float>::CreateLayer(p));
  // The top starts with a placeholder shape and gets its real one, [2,3], in Reshape. The values
  // of b are never set, as only its extent of 3 on axis 1 is used.
  jfw::Blob<float> a({2, 5}), b({2, 3}), top({1});
  a.set_blob_dtype(jfw::DTYPE_UINT8);
  b.set_blob_dtype(jfw::DTYPE_INT8);
  // Runs from 250 down to 70 and so stays within a byte. The values above 127 tell an unsigned
  // read from a signed one, which would turn 250 into -6.
  for (int i = 0; i < 10; ++i) a.mutable_cpu_data<uint8_t>()[i] = static_cast<uint8_t>(250 - 20 * i);
  // The top's type differs from both bottoms', so the forward has to convert and cannot just copy
  // bytes.
  top.set_blob_dtype(jfw::DTYPE_FP32);
  layer->Reshape({&a, &b}, {&top});
  layer->Forward_cpu({&a, &b}, {&top});
  ASSERT_EQ(top.shape(), (std::vector<int>{2, 3}));
  // The first three of each row of five: 250, 230, 210 from the first, and 150, 130, 110 from the
  // second, which starts at element 5.
  EXPECT_EQ(blob_values(top), (std::vector<double>{250, 230, 210, 150, 130, 110}));
}

TEST(QynetuSlicing, TestLayersFollowTheRandModel) {
  const qynetu_test::Seeds seeds = {{1, true}, {4, true}, {9, true}, {2, false}, {6, false}};
  // Returns the callback that turns one generated layer into text. Capturing the bare pointer is
  // fine because the callers pass string literals, which live as long as the program.
  const auto describe = [](const char* type) {
    return [type](const qynetu_test::Generated& g, qynetu::BaseOp& op, std::ostream& out) {
      const jfw::LayerParameter& p = g.p;
      // These properties do not depend on the seed, so they are checked here and not printed. The
      // equal lengths of the four vectors come first in importance, since the loops below index
      // all of them by the number of shapes.
      if (p.type() != type || p.phase() != jfw::TEST || p.name() != p.top(0) ||
          p.top_size() != 1 || g.types.size() != g.shapes.size() ||
          g.data.size() != g.shapes.size() || g.dtypes.size() != g.shapes.size() ||
          !p.forward_with_float() || !p.output_is_float() || p.blobs_size() != 0)
        return false;
      for (size_t i = 0; i < g.shapes.size(); ++i) {
        // Every input has to be an ordinary tensor without data of its own, as neither generated
        // layer has a coefficient.
        if (g.types[i] != jfw::BLOB_NEURON || g.data[i]) return false;
      }
      // The text has five lines: bottom names, top name, shapes, element types and the brief text.
      // The model prints the same, so separators count too: shapes [2,3] and [4] read "2,3;4".
      for (int i = 0; i < p.bottom_size(); ++i) out << (i ? " " : "") << p.bottom(i);
      out << "\n" << p.top(0) << "\n";
      for (size_t i = 0; i < g.shapes.size(); ++i) {
        out << (i ? ";" : "");
        for (size_t d = 0; d < g.shapes[i].size(); ++d) out << (d ? "," : "") << g.shapes[i][d];
      }
      out << "\n";
      for (size_t i = 0; i < g.dtypes.size(); ++i)
        out << (i ? " " : "") << qynetu::get_dtype_string(g.dtypes[i]);
      out << "\n" << op.layer_param_brief_info(p, g.shapes, g.dtypes, g.types) << "\n";
      return true;
    };
  };
  qynetu_test::expect_generated_like_the_model("StridedSlice", "strided_gen", seeds,
                                               describe("StridedSlice"), "slicing_oracle.py");
  qynetu_test::expect_generated_like_the_model("SliceLike", "slicelike_gen", seeds,
                                               describe("SliceLike"), "slicing_oracle.py");

  // The fixed parameters of both generated layers.
  auto generated = [](const char* type) {
    qynetu_test::Generated g;
    // Null name lists let the generator pick the names itself. Shapes, types and data start empty,
    // because the generators refuse ones that are already filled.
    qynetu::create_op_by_name(type)->gen_test_layer_param(g.p, g.shapes, g.dtypes, g.types,
                                                          g.data, nullptr, nullptr, nullptr, true);
    return g.p;
  };
  const jfw::LayerParameter ss = generated("StridedSlice");
  // All bits but bit 2 are set, so axis 2 is the only one whose begin entry is used, while the end
  // mask opens every axis.
  EXPECT_EQ(ss.strided_slice_param().begin_mask(), 0xfffffffbu);
  EXPECT_EQ(ss.strided_slice_param().end_mask(), 0xffffffffu);
  EXPECT_EQ(ss.input_tensor_is_float_size(), 1);
  EXPECT_FLOAT_EQ(ss.scaleconvertbacktofloat_input_mul(0), 0.007812f);
  const jfw::LayerParameter sl = generated("SliceLike");
  EXPECT_EQ(sl.mul_branch_size(), 2);
  EXPECT_EQ(sl.rshift_branch_size(), 2);
  EXPECT_EQ(sl.slice_like_param().axis_num(), 2);
  EXPECT_EQ(sl.scaleconvertbacktofloat_input_mul_size(), 2);
  EXPECT_FLOAT_EQ(sl.scaleconvertbacktofloat_output_mul(0), 0.003906f);

  // What the generators refuse.
  const std::vector<std::string> names = {"x"}, two = {"t", "u"};
  // The shapes are taken by value because the generator needs a vector it can change.
  auto generate = [](const char* type, std::vector<std::vector<int>> shapes,
                     const std::vector<std::string>* bottoms,
                     const std::vector<std::string>* tops) {
    jfw::LayerParameter p;
    std::vector<jfw::blob_data_type> dtypes;
    std::vector<jfw::blob_type> types;
    std::vector<std::shared_ptr<float>> data;
    // Gives SliceLike a non-empty data list, which is the very condition its row expects to be
    // refused. The other type starts with an empty one.
    if (std::string(type) == "SliceLike") data.resize(1);
    qynetu::create_op_by_name(type)->gen_test_layer_param(p, shapes, dtypes, types, data, nullptr,
                                                          bottoms, tops, true);
    // Reached only when the generator accepted its arguments, and status 0 then fails the
    // expectation of 255.
    exit(0);
  };
  // Each call breaks a single rule and leaves the other arguments acceptable: bottom names given,
  // shapes already there, two top names for one top, and data already there.
  EXPECT_EXIT(generate("StridedSlice", {}, &names, nullptr), ExitedWithCode(255),
              "Check failed: bottom_names == nullptr ");
  EXPECT_EXIT(generate("StridedSlice", {{1}}, nullptr, nullptr), ExitedWithCode(255),
              "Check failed: bottom_shapes.empty\\(\\) ");
  EXPECT_EXIT(generate("StridedSlice", {}, nullptr, &two), ExitedWithCode(255),
              "Check failed: top_names->size\\(\\) == num_tops");
  EXPECT_EXIT(generate("SliceLike", {}, nullptr, nullptr), ExitedWithCode(255),
              "Check failed: bottom_data.empty\\(\\) ");
}

TEST(QynetuSlicing, BriefTexts) {
  // `param` holds only the parameter message and no name or type, since the brief text is built
  // from the parameters and the shapes.
  struct Brief {
    const char* label;
    const char* type;
    std::string param;
    std::vector<std::vector<int>> shapes;
    std::string text;
  };
  // Masks print in hexadecimal without a prefix: 26 is 1a, 255 is ff, 4096 is 1000. A
  // coefficient's shape comes from the first shape_ndims entries of `shape`, so 4, 5, 6 with 2
  // reads [4,5], and the only bottom then supplies the other shape. The slice-like texts begin
  // with a blank.
  const std::vector<Brief> rows = {
      {"the generated strided slice", "StridedSlice",
       "strided_slice_param { begin: 0 begin: 0 begin: 1 begin: 0 end: -1 end: -1 end: -1 end: -1 "
       "strides: 1 strides: 1 strides: 2 strides: 1 begin_mask: 4294967291 end_mask: 4294967295 }",
       {{1, 3, 1280, 1280}},
       "input_shape=[1,3,1280,1280], begin=[0,0,1,0], end=[-1,-1,-1,-1], strides=[1,1,2,1], "
       "begin_mask=fffffffb, end_mask=ffffffff, ellipsis_mask=0, new_axis_mask=0, "
       "shrink_axis_mask=0"},
      {"a strided slice with the other masks", "StridedSlice",
       "strided_slice_param { begin: 2 end: 5 strides: 3 ellipsis_mask: 26 new_axis_mask: 255 "
       "shrink_axis_mask: 4096 }",
       {{9}},
       "input_shape=[9], begin=[2], end=[5], strides=[3], begin_mask=0, end_mask=0, "
       "ellipsis_mask=1a, new_axis_mask=ff, shrink_axis_mask=1000"},
      {"slice-like of two bottoms", "SliceLike", "slice_like_param { is_coeff: 0 is_coeff: 0 }",
       {{1, 256, 26, 26}, {1, 512, 26, 26}},
       " num_bottoms=2, a_is_coeff=0, b_is_coeff=0, a_shape=[1,256,26,26], b_shape=[1,512,26,26]"},
      {"slice-like, A the coefficient", "SliceLike",
       "slice_like_param { is_coeff: 1 is_coeff: 0 shape: 4 shape: 5 shape: 6 shape_ndims: 2 }",
       {{2, 3}},
       " num_bottoms=1, a_is_coeff=1, b_is_coeff=0, a_shape=[4,5], b_shape=[2,3]"},
      {"slice-like, B the coefficient", "SliceLike",
       "slice_like_param { is_coeff: 0 is_coeff: 1 shape: 7 shape: 1 shape_ndims: 2 }", {{2, 3}},
       " num_bottoms=1, a_is_coeff=0, b_is_coeff=1, a_shape=[2,3], b_shape=[7,1]"},
  };
  for (const Brief& b : rows) {
    SCOPED_TRACE(b.label);
    jfw::LayerParameter p;
    ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(b.param, &p));
    // The element types and blob types are passed empty, so these texts must not depend on them.
    EXPECT_EQ(qynetu::create_op_by_name(b.type)->layer_param_brief_info(p, b.shapes, {}, {}),
              b.text);
  }
}

// The core's strided slice (three entries on four axes, begin and end
// masks, a negative begin) and slice-like layers exported to the float
// jmodel: the framework's forward of the saved model must give numpy's
// values, and the layers keep their parameters.
TEST(QynetuSlicing, CoreSliceLayersExportToTheirKinds) {
  const std::string dir = qynetu_test::scratch_dir("slicing_export");
  // 2 x 5 x 6 x 4 is 240 elements and 1 x 2 x 3 x 4 is 24, the sizes of the two buffers below.
  const std::vector<int> shape = {2, 5, 6, 4}, ref = {1, 2, 3, 4};
  // The reference is all ones because only its shape matters to the cut.
  std::vector<float> x(240), r(24, 1.0f);
  // Halves from -9 to 21 are exact in float, in double and in the model's text, so rounding cannot
  // hide or cause a difference.
  for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(i % 61) * 0.5f - 9.0f;
  const int begin[] = {1, -4, 0}, end[] = {0, 5, 5}, stride[] = {1, 1, 2};
  // In numpy: axis 0 from its start (begin bit), axis 1 from -4 to 5, axis 2
  // 0:5:2, axis 3 whole; then the first 1 x 2 x 3 of that.
  std::vector<double> xv(x.begin(), x.end());
  // The model needs an entry for each of the four axes, while the core gets three. The fourth is
  // written as 0, 0, 1 with bit 3 set in both masks, so the core's masks of 1 become 1 + 8 = 9
  // here.
  const std::vector<std::vector<double>> want = oracle(
      dir, "strided",
      "[{\"v\":" + json_list(xv) + ",\"shape\":" + ints(shape) +
          ",\"begin\":[1,-4,0,0],\"end\":[0,5,5,0],\"strides\":[1,1,2,1],\"begin_mask\":9,"
          "\"end_mask\":9,\"ellipsis_mask\":0,\"new_axis_mask\":0,\"shrink_axis_mask\":0}]");
  ASSERT_EQ(want.size(), 1u);
  // Axis 0 keeps 2, axis 1 from -4 (that is 1) to 5 keeps 4, axis 2 takes 0, 2, 4 and so 3, and
  // axis 3 keeps 4.
  ASSERT_EQ(want[0].size(), 2u * 4 * 3 * 4);
  // The second model run works on the first one's result and uses file names of its own, beside
  // cases.json and results.txt.
  qynetu_test::write_file(dir + "/cut.json",
                          "[{\"v\":" + json_list(want[0]) + ",\"shape\":[2,4,3,4],\"ref\":" +
                              ints(ref) + ",\"axes\":[0,1,2]}]");
  const std::string command = std::string(QY_TEST_PYTHON) + " " + QY_TEST_SOURCE_DIR +
                              "/slicing_oracle.py slicelike " + dir + "/cut.json " + dir + "/cut.txt";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const std::vector<double> cut = read_numbers(qynetu_test::read_file(dir + "/cut.txt"));
  // Cutting [2,4,3,4] to the reference on axes 0, 1 and 2 leaves [1,2,3,4], which is 24 values.
  // Axis 2 already has 3, and axis 3 is not listed.
  ASSERT_EQ(cut.size(), 24u);
  std::vector<float> expected(cut.begin(), cut.end());

  qynetu_test::start_core_trace(dir, true);
  void* h = create_qycompiler_dir("QY7104X", dir.c_str());
  // Three entries for a rank of 4, followed by begin and end masks of 1, which open axis 0. The
  // end 0 given for that axis is therefore not used.
  add_stride_slice_layer_v2(h, "data", shape.data(), 4, "s", begin, end, stride, 3, 1, 1, 0, 0, 0);
  const std::vector<int> sliced = {2, 4, 3, 4};
  const int* shapes[] = {sliced.data(), ref.data()};
  const int ranks[] = {4, 4};
  const char* names[] = {"s", "ref"};
  const int axes[] = {0, 1, 2};
  // The shape of "s" has to be passed along with that of "ref". The output's shape is given as the
  // reference's, which is right because the one axis not cut has extent 4 in both.
  add_slice_like_layer(h, shapes, ranks, names, ref.data(), 4, "l", axes, 3);
  add_output_layer_v2(h, "l");
  // Names and buffers are matched by position, and "ref" is a second input of the net beside
  // "data".
  const char* in_names[] = {"data", "ref"};
  const void* in_data[] = {x.data(), r.data()};
  const char* out_names[] = {"l"};
  const void* out_data[] = {expected.data()};
  // The outcome of the comparison is read from the text the save prints, so standard output is
  // captured around this call and nothing else.
  testing::internal::CaptureStdout();
  _qycompiler_save_jmodel_with_check(h, (dir + "/e.fp32jmodel").c_str(), in_names, in_data, 2,
                                     out_names, out_data, 1);
  const std::string out = testing::internal::GetCapturedStdout();
  delete_qycompiler(h);
  // Looking for the count of one tensor makes sure that the comparison took place and did not just
  // find nothing to compare.
  EXPECT_NE(out.find("save_jmodel: compared 1 tensors, largest difference 0"), std::string::npos)
      << out;
  jfw::NetParameter text;
  ASSERT_TRUE(jfw::ReadProtoFromTextFile(dir + "/e.prototxt", &text));
  std::vector<std::string> types;
  for (const auto& l : text.layer()) types.push_back(l.type());
  // Has to hold before the lines below address the two slicing layers as 2 and 3.
  ASSERT_EQ(types, (std::vector<std::string>{"Input", "Input", "StridedSlice", "SliceLike",
                                             "Output"}));
  const jfw::StridedSliceParameter& sp = text.layer(2).strided_slice_param();
  // The missing fourth entry is filled in on export, with begin 0 here and stride 1 below, and the
  // negative begin -4 is kept as it was given.
  EXPECT_EQ(std::vector<int>(sp.begin().begin(), sp.begin().end()), (std::vector<int>{1, -4, 0, 0}));
  EXPECT_EQ(std::vector<int>(sp.strides().begin(), sp.strides().end()),
            (std::vector<int>{1, 1, 2, 1}));
  // The core's mask 1 comes back with bit 3 added for the axis that had no entry, so that this
  // axis stays whole.
  EXPECT_EQ(sp.begin_mask(), 9u);
  EXPECT_EQ(sp.end_mask(), 9u);
  const jfw::SliceLikeParameter& lp = text.layer(3).slice_like_param();
  // The reference stays a second bottom in the saved model and does not turn into a coefficient.
  EXPECT_EQ(text.layer(3).bottom_size(), 2);
  EXPECT_EQ(std::vector<int>(lp.axis().begin(), lp.axis().end()), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(lp.axis_num(), 3);
}

// Compiled for the QY7104X with every compared tensor checked on the C model.
// The core has no QY7104X code for its slice-like layer and stops the
// compile there (qycompiler_slicelikelayer.cpp, global_layer_proc).
TEST(QynetuSlicing, SmallNetworksCompileWithTheResultCheck) {
  const std::string out = "layer { name: \"out\" type: \"Output\" bottom: \"L\" }\n";
  // The row with masks -5 and -1, whose high bits are set, so the compile also sees masks that
  // reach beyond the input's four axes.
  const StridedRow& masks = kStrided[2];
  const SliceLikeRow& cut = kSliceLikes[0];
  // `entry` is the converter's line the run has to show, `status` the expected exit status and
  // `line` a pattern for its error text. An empty pattern matches any text.
  struct Net {
    const char* name;
    std::string text;
    const char* entry;
    int status;
    const char* line;
  };
  // The slice-like net has to reach its converter and then end with 255 in the core's code
  // generation, so the row checks how far it gets and not a finished compile.
  const std::vector<Net> nets = {
      {"strided_masks", strided_net(masks.dims, masks.dtype, strided_param(masks)) + out,
       "qynetu: StridedSlice::add_layer_fix8b(): layer-name=L", 0, ""},
      {"slice_like", slicelike_net(cut.a, cut.b, cut.dtype, cut.param) + out,
       "qynetu: SliceLike::add_layer_fix8b(): layer-name=L", 255,
       "unkown QY TPU\\s+code generation stopped in layer_id=0 type=QYNET_SLICELIKE"},
  };
  for (const auto& n : nets) {
    SCOPED_TRACE(n.name);
    const std::string dir = qynetu_test::scratch_dir(std::string("slicing_net_") + n.name);
    ASSERT_TRUE(qynetu_test::write_jmodel(dir, "net", n.text));
    qynetu_test::start_core_trace(dir, true);
    // The compile ends its process, so each net gets a child of its own, and the net that stops
    // with 255 does not end the test program.
    EXPECT_EXIT(qynetu_test::compile_checked_and_exit(dir, {n.entry}, 1),
                ExitedWithCode(n.status), n.line);
  }
}

}  // namespace
