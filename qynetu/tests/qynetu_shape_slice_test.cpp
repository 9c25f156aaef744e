// The shape slicing converters (ShapeSlice, ShapeSizeSlice, ShapeSplit): the
// emitted graph-language operations on the language's host reference and
// libjfw's forwards against a numpy model of the layers (itself checked
// against numpy's slicing and numpy.split where no mask is set), the core
// stride-slice layers and their arguments, the refusals, and small networks
// compiled for the QY7104X with the result check.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <google/protobuf/text_format.h>

#include "graph/qycompiler_net_graph.h"
#include "jfw/net.hpp"
#include "qynetu/base_op.h"
#include "qynetu_test_util.h"

namespace {

using ::testing::ExitedWithCode;
using qynetu_test::blob_values;
using qynetu_test::input;
using qynetu_test::json_list;

// The values pass through double because json_list takes doubles, and a double holds every 32-bit
// int exactly.
std::string ints(const std::vector<int>& v) {
  return json_list(std::vector<double>(v.begin(), v.end()));
}

// Writes a repeated protobuf field in text form: key "stride" with {1, 2} gives "stride: 1 stride:
// 2 ". An empty vector gives an empty string, so the field then has no entries at all.
std::string entries(const char* key, const std::vector<int>& v) {
  std::string s;
  for (int x : v) s += std::string(key) + ": " + std::to_string(x) + " ";
  return s;
}

// A constant layer `name` holding the INT32 vector `v`.
std::string int32_vector(const std::string& name, const std::vector<int>& v) {
  // The blob has a single axis of v.size() elements, because ShapeSizeSlice refuses begins or
  // sizes that are not INT32 or, for the begins, not of rank 1. For {-1, 2} the text holds "dim:
  // 2" and "int32_data: -1 int32_data: 2 ".
  return "layer { name: \"" + name + "\" type: \"Coeff\" top: \"" + name +
         "\" blobs { shape { dim: " + std::to_string(v.size()) + " } dtype: INT32 " +
         entries("int32_data", v) + "} }\n";
}

// The layer "L" under test; `tops` names its tops (the first is "L").
std::string layer(const char* type, const std::string& bottoms, const std::string& param,
                  int tops = 1) {
  std::string t = "top: \"L\" ";
  // Counting starts at 1 because the top "L" is already written: tops = 3 gives "L", "L1" and
  // "L2". Tests that look a tensor up by name rely on the first one being "L".
  for (int i = 1; i < tops; ++i) t += "top: \"L" + std::to_string(i) + "\" ";
  return "layer { name: \"L\" type: \"" + std::string(type) + "\" " + bottoms + " " + t + param +
         " }\n";
}

// 32-bit inputs (shape values) take small signed values, the others the
// rows' seeded fill.
void fill(jfw::Blob<float>* b, int k) {
  if (b->get_blob_dtype() != jfw::DTYPE_INT32) return qynetu_test::fill_seeded(b, k);
  // The remainder lies in 0..60, so the values lie in -30..30. For k = 0 they start -30, 7, -17.
  // As 37 and 61 share no factor, a value comes back only after 61 elements, and a slice that
  // picks a wrong nearby position shows up.
  for (int64_t i = 0; i < b->count(); ++i)
    b->mutable_cpu_data<int32_t>()[i] = static_cast<int32_t>((i * 37 + k * 11) % 61) - 30;
}

// One ShapeSlice case. The same row yields the layer's text (slice_param) and the model's
// arguments (slice_model), so both sides are asked for the same cut.
struct SliceRow {
  const char* label;
  const char* dims;
  const char* dtype;
  // The three lists have one entry per axis of the input, in the order of `dims`. The layer
  // refuses lists of unequal length, a count that differs from the input's rank, more than eight
  // entries and a stride of 0.
  std::vector<int> begin, end, stride;
  // Bit i of a mask speaks of entry i. In the second row, begin_mask 1 replaces the begin 3 of
  // axis 0 by its start and end_mask 2 replaces the end 2 of axis 1 by its end, so [4,6] gives
  // rows 0..3 and columns 1, 3, 5. Without the masks the same lists would give 3:4 and 1:2.
  int begin_mask, end_mask, ellipsis_mask, new_axis_mask, shrink_axis_mask;
};

// Other tests pick rows by index (0, 4, 5 and 6), so new rows belong at the end. The row at index
// 6 combines most rules: on [2,3,6,4] the begin -2 becomes 1, the slice gives [2,1,3,2], shrink
// bit 2 drops axis 1 to leave [2,3,2], and new-axis bit 1 puts an axis in front: [1,2,3,2].
const std::vector<SliceRow> kSlices = {
    {"[4,6] from (1,0) to (3,6) by (1,2), no mask, int8", "dim: 4 dim: 6", "INT8", {1, 0},
     {3, 6}, {1, 2}, 0, 0, 0, 0, 0},
    {"begin_mask 1 and end_mask 2 override their entries, uint8", "dim: 4 dim: 6", "UINT8",
     {3, 1}, {4, 2}, {1, 2}, 1, 2, 0, 0, 0},
    {"ellipsis_mask 2 takes axis 1 whole with stride 1, int32", "dim: 5 dim: 7", "INT32",
     {1, 5}, {4, 6}, {2, 3}, 0, 0, 2, 0, 0},
    {"negative begins and ends count from the end, no mask, int8", "dim: 6 dim: 8", "INT8",
     {-5, -7}, {-1, 8}, {2, 3}, 0, 0, 0, 0, 0},
    {"shrink_axis_mask 1 squeezes axis 0 after the slice, int8", "dim: 3 dim: 4 dim: 5", "INT8",
     {1, 0, 1}, {2, 4, 5}, {1, 1, 2}, 0, 0, 0, 0, 1},
    {"new_axis_mask 5 inserts axes at 0 and then at 2, int32", "dim: 2 dim: 3 dim: 4", "INT32",
     {0, 1, 0}, {2, 3, 4}, {1, 1, 2}, 0, 0, 0, 5, 0},
    {"shrink bit 2 and new-axis bit 1 on four axes, a negative begin, uint8",
     "dim: 2 dim: 3 dim: 6 dim: 4", "UINT8", {0, -2, 1, 0}, {2, 2, 6, 4}, {1, 1, 2, 3}, 0, 8, 0,
     1, 2},
    {"a shape vector cut by a negative end, int32", "dim: 7", "INT32", {1}, {-1}, {2}, 0, 0, 0,
     0, 0},
};

// Every mask is written, zeros included. They go out as plain decimals, which works because no
// mask in kSlices is negative.
std::string slice_param(const SliceRow& r) {
  return "shape_slice_param { " + entries("begin_index", r.begin) + entries("end_index", r.end) +
         entries("stride", r.stride) + "begin_mask: " + std::to_string(r.begin_mask) +
         " end_mask: " + std::to_string(r.end_mask) +
         " ellipsis_mask: " + std::to_string(r.ellipsis_mask) +
         " new_axis_mask: " + std::to_string(r.new_axis_mask) +
         " shrink_axis_mask: " + std::to_string(r.shrink_axis_mask) + " }";
}

// Returns the inside of a JSON object without its braces. The caller adds the input's values and
// shape, known only once the net is loaded. The model's key is "strides" although the layer's
// field is "stride".
std::string slice_model(const SliceRow& r) {
  return "\"op\":\"slice\",\"begin\":" + ints(r.begin) + ",\"end\":" + ints(r.end) +
         ",\"strides\":" + ints(r.stride) + ",\"begin_mask\":" + std::to_string(r.begin_mask) +
         ",\"end_mask\":" + std::to_string(r.end_mask) +
         ",\"ellipsis_mask\":" + std::to_string(r.ellipsis_mask) +
         ",\"new_axis_mask\":" + std::to_string(r.new_axis_mask) +
         ",\"shrink_axis_mask\":" + std::to_string(r.shrink_axis_mask);
}

// One ShapeSizeSlice case, where a window is given by its begin and its length instead of its end.
struct SizeRow {
  const char* label;
  const char* dims;
  const char* dtype;
  // A negative begin counts from the axis's end, and a size of -1 runs to the end. On [5,8],
  // begins (-1,2) with sizes (1,-1) take 4:5 and 2:8, so the top is [1,6]. A size that reaches
  // past the axis stops there: begin 2 and size 10 on 5 elements leave 3.
  std::vector<int> begins, sizes;
  // A set bit makes the layer ignore that axis's begin and size. With mask 1, the begin 3 and size
  // 1 of axis 0 have no effect and all 4 elements stay.
  int slice_mask;
};

// Row 0 is also used by the test of shapes, which expects [1,6] from it. The argument test runs
// every row on both roads, whatever element type the row names.
const std::vector<SizeRow> kSizes = {
    {"[5,8], begins (-1,2) and sizes (1,-1), int8", "dim: 5 dim: 8", "INT8", {-1, 2}, {1, -1}, 0},
    {"begin 2 and size 10 on an axis of 5 end at 5, uint8", "dim: 5 dim: 6", "UINT8", {2, 1},
     {10, 3}, 0},
    {"slice_mask 1 keeps axis 0 whole, int8", "dim: 4 dim: 6 dim: 3", "INT8", {3, 2, 0},
     {1, 2, 3}, 1},
    {"no mask, no negative value, float", "dim: 3 dim: 4 dim: 5", "FP32", {1, 0, 2}, {2, 3, 2},
     0},
};

// The begins and sizes are constant layers rather than parameters, since the layer reads them from
// its second and third bottoms. The bottoms' order is data, begins, sizes.
std::string size_net(const SizeRow& r) {
  return input("a", r.dims, r.dtype) + int32_vector("b", r.begins) + int32_vector("s", r.sizes) +
         layer("ShapeSizeSlice", "bottom: \"a\" bottom: \"b\" bottom: \"s\"",
               "shape_size_slice_param { slice_mask: " + std::to_string(r.slice_mask) + " }");
}

// Like slice_model, an object's inside without braces. The begins and sizes come from the row
// itself, so the model does not depend on what the net's constant layers deliver.
std::string size_model(const SizeRow& r) {
  return "\"op\":\"sizeslice\",\"begins\":" + ints(r.begins) + ",\"sizes\":" + ints(r.sizes) +
         ",\"slice_mask\":" + std::to_string(r.slice_mask);
}

// One ShapeSplit case, used for the layer's text, for the model and for the number of tops.
struct SplitRow {
  const char* label;
  const char* dims;
  const char* dtype;
  int axis;
  // The list has two meanings. With several entries each is a piece's length, and they must add up
  // to the axis. A single entry is the number of equal pieces: {3} on an axis of 9 gives three
  // pieces of 3, and {2} on an axis of 4 gives two of 2.
  std::vector<int> sizes;
  // Must equal the number of pieces, or the layer refuses. It is the list's length for several
  // entries and the entry itself for a single one.
  int tops;
};

// Row 2 is also used by the test of shapes, which expects three tops of [3,2] from [9,2].
const std::vector<SplitRow> kSplits = {
    {"split_size (2,3,5) on axis 1, int8", "dim: 2 dim: 10 dim: 3", "INT8", 1, {2, 3, 5}, 3},
    {"axis -1 is the last axis, uint8", "dim: 3 dim: 4", "UINT8", -1, {1, 3}, 2},
    {"one split_size 3 is three equal pieces, int32", "dim: 9 dim: 2", "INT32", 0, {3}, 3},
    {"one split_size 2 on axis 2, float", "dim: 2 dim: 3 dim: 4", "FP32", 2, {2}, 2},
};

// Gives only the layer, without its input "a", so that callers can declare "a" with an element
// type other than the row's.
std::string split_layer(const SplitRow& r) {
  return layer("ShapeSplit", "bottom: \"a\"",
               "shape_split_param { axis: " + std::to_string(r.axis) + " " +
                   entries("split_size", r.sizes) + "}",
               r.tops);
}

bool is_float(const char* dtype) { return std::string(dtype) == "FP32"; }

TEST(QynetuShapeSlice, RoadsMatchTheNumpyModel) {
  // `models` runs parallel to `rows`: the callback below finds a row's model by its index k, so
  // each loop must push to both vectors, in the same order.
  std::vector<qynetu_test::OracleRow> rows;
  std::vector<std::string> models;
  for (const SliceRow& s : kSlices) {
    // The first flag is false for every row here because ShapeSlice refuses the float road, and
    // kSlices therefore has no FP32 row.
    rows.push_back({std::string("ShapeSlice: ") + s.label,
                    input("a", s.dims, s.dtype) +
                        layer("ShapeSlice", "bottom: \"a\"", slice_param(s)),
                    false, true, 1, true});
    models.push_back(slice_model(s));
  }
  // The core's stride-slice layer has no host reference: libjfw only here,
  // the arguments below.
  for (const SizeRow& s : kSizes) {
    rows.push_back({std::string("ShapeSizeSlice: ") + s.label, size_net(s), is_float(s.dtype),
                    false});
    models.push_back(size_model(s));
  }
  // The split rows pass their own number of tops, so every piece is compared and not just the
  // first.
  for (const SplitRow& s : kSplits) {
    rows.push_back({std::string("ShapeSplit: ") + s.label,
                    input("a", s.dims, s.dtype) + split_layer(s), is_float(s.dtype), true, s.tops,
                    true});
    models.push_back("\"op\":\"split\",\"axis\":" + std::to_string(s.axis) +
                     ",\"sizes\":" + ints(s.sizes));
  }
  qynetu_test::OracleCompare compare;
  // An output whose values are all equal would match even if the wrong elements had been picked,
  // hence a condition on the spread of the values.
  compare.spread = qynetu_test::more_distinct_than(1);
  qynetu_test::expect_rows_match_oracle(
      qynetu_test::scratch_dir("shape_slice_values"), "shape_slice_oracle.py", rows, fill,
      [&](size_t k, const qynetu_test::RowNet& r) {
        // Only the data bottom goes to the model as values. For ShapeSizeSlice the other two
        // bottoms are already in models[k] as "begins" and "sizes".
        const jfw::Blob<float>& a = *r.bottoms()[0];
        return "{" + models[k] + ",\"v\":" + json_list(blob_values(a)) + ",\"shape\":" +
               ints(a.shape()) + "}";
      },
      compare);
}

// The one-bottom slice reaches the core as the operations its masks ask
// for, in order: the slice (negative begins read from the end), a squeeze of
// the shrink axes (else a copy), one expansion per new axis, and the copy
// into the top.
TEST(QynetuShapeSlice, OneBottomSliceEmitsTheOperationsOfItsMasks) {
  // Each row is deployed in a child process that writes the core's layers to a text file, one line
  // per layer, and the parent compares these lines with the expected list.
  const std::string dir = qynetu_test::scratch_dir("shape_slice_calls");
  // Copies reach the core as reshapes; the slice's begins, ends and
  // strides, the squeezed axes and each expansion's axis and count follow.
  const std::string copy = "QYNET_RESHAPE", slice = "QYNET_STRIDESLICE ";
  // The first member is an index into kSlices. In row 6 the begin -2 on an axis of 3 arrives as 1.
  // In row 5 the mask 5 has bits 0 and 2, and each expansion counts in the shape made by the one
  // before: [2,2,2] becomes [1,2,2,2] and then [1,2,1,2,2].
  const std::vector<std::pair<size_t, std::vector<std::string>>> rows = {
      {0, {slice + "1,0 3,6 1,2", copy, copy}},
      {4, {slice + "1,0,1 2,4,5 1,1,2", "QYNET_SQUEEZE_DIM 0", copy}},
      {5,
       {slice + "0,1,0 2,3,4 1,1,2", copy, "QYNET_EXPAND_DIM 0 1", "QYNET_EXPAND_DIM 2 1", copy}},
      {6, {slice + "0,1,1,0 2,2,6,4 1,1,2,3", "QYNET_SQUEEZE_DIM 1", "QYNET_EXPAND_DIM 0 1", copy}},
  };
  for (const auto& row : rows) {
    const SliceRow& s = kSlices[row.first];
    SCOPED_TRACE(s.label);
    // Named after the index in kSlices, so the rows do not overwrite each other's model and
    // calls.txt.
    const std::string rdir = dir + "/" + std::to_string(row.first);
    std::filesystem::create_directories(rdir);
    ASSERT_TRUE(qynetu_test::write_jmodel(
        rdir, "net",
        "name: \"c\"\n" + input("a", s.dims, s.dtype) +
            layer("ShapeSlice", "bottom: \"a\"", slice_param(s))));
    const std::string file = rdir + "/calls.txt";
    // EXPECT_EXIT runs its statement in a child process, so nothing stored in the parent's
    // variables there would be seen afterwards. The file is the way back for the layer list.
    EXPECT_EXIT(
        [&]() {
          // The net is loaded and forwarded inside the child, before the converter runs, so that
          // the blobs handed to it have the shapes and values of a finished forward.
          qynetu_test::RowNet r = qynetu_test::load_row_net(rdir, false, fill);
          r.net->Forward();
          auto op = qynetu::create_op(r.net->layers()[r.index]);
          // Both modes are set in the child only, so the parent's later tests do not inherit them.
          qylang::set_mode(qylang::COMPUTE_CPU);
          qylang::set_mode(qylang::COMPILE_TPU);
          qynetu_test::deploy_into_core_and_exit(
              rdir, *op, r.bottoms(), r.tops(), false, [&](qycompiler::NetGraph& g) {
                std::ofstream out(file);
                // The bound is inclusive because it is the largest id and not a count. Ids need
                // not be contiguous, so an id without a layer is skipped. Walking by id gives the
                // order that the expected lists rely on.
                for (int id = 0; id <= g.get_layer_max_id(); ++id) {
                  const qycompiler::GraphNode* l = g.get_layer_by_id(id);
                  if (l == nullptr) continue;
                  out << g.get_layer_name(l->get_type());
                  const auto& u = l->get_param().layer_param_u;
                  // Puts a blank before the first value and commas between the others: {1,0} gives
                  // " 1,0". Three calls in a row give " 1,0 3,6 1,2", which is why the constant
                  // `slice` above ends in a blank.
                  const auto join = [&](const int32_t* v, int n) {
                    for (int i = 0; i < n; ++i) out << (i ? "," : " ") << v[i];
                  };
                  // Which member of layer_param_u is meaningful depends on the layer's kind, so
                  // the kind is tested before a member is read. Other kinds, such as the copies,
                  // leave only their name on the line.
                  if (l->is(qycompiler::QYNET_STRIDESLICE)) {
                    const auto& p = u.stride_slice_param;
                    join(p.begin_index, p.shape_size);
                    join(p.end_index, p.shape_size);
                    join(p.stride, p.shape_size);
                  } else if (l->is(qycompiler::QYNET_SQUEEZE_DIM)) {
                    join(u.squeeze_dim_param.axis_list, u.squeeze_dim_param.axis_num);
                  } else if (l->is(qycompiler::QYNET_EXPAND_DIM)) {
                    out << " " << u.expand_dim_param.axis << " " << u.expand_dim_param.ndims;
                  }
                  out << "\n";
                }
                return 0;
              });
        }(),
        ExitedWithCode(0), "");
    std::istringstream lines(qynetu_test::read_file(file));
    std::vector<std::string> got;
    // The whole list is compared, so an additional layer fails the test just as a missing or
    // misplaced one does.
    for (std::string line; std::getline(lines, line);) got.push_back(line);
    EXPECT_EQ(got, row.second);
  }
}

// The tops keep the bottom's element type, a 32-bit shape vector included,
// and take the shapes the layers' rules give.
TEST(QynetuShapeSlice, FrameworkTopsKeepTheBottomsTypeAndShapes) {
  const std::string dir = qynetu_test::scratch_dir("shape_slice_shapes");
  // `net` lacks the net's name line, which the loop puts in front, and `shapes` has one entry per
  // top.
  struct Row {
    std::string net;
    std::vector<std::vector<int>> shapes;
  };
  // The element types are chosen here and not taken from the tables: the row at index 4 is INT8 in
  // kSlices but UINT8 here. That row cuts [3,4,5] to [1,4,2], and the squeeze of axis 0 leaves
  // [4,2].
  const std::vector<Row> rows = {
      {input("a", kSlices[5].dims, "INT32") +
           layer("ShapeSlice", "bottom: \"a\"", slice_param(kSlices[5])),
       {{1, 2, 1, 2, 2}}},
      {input("a", kSlices[4].dims, "UINT8") +
           layer("ShapeSlice", "bottom: \"a\"", slice_param(kSlices[4])),
       {{4, 2}}},
      {size_net(kSizes[0]), {{1, 6}}},
      {input("a", kSplits[2].dims, "INT32") + split_layer(kSplits[2]), {{3, 2}, {3, 2}, {3, 2}}},
  };
  for (size_t k = 0; k < rows.size(); ++k) {
    SCOPED_TRACE(k);
    const std::string rdir = dir + "/" + std::to_string(k);
    std::filesystem::create_directories(rdir);
    ASSERT_TRUE(qynetu_test::write_jmodel(rdir, "net", "name: \"t\"\n" + rows[k].net));
    qynetu_test::RowNet r = qynetu_test::load_row_net(rdir, false, fill);
    r.net->Forward();
    // Must stop the test on a mismatch, since the loop below indexes both lists with the same t.
    ASSERT_EQ(r.tops().size(), rows[k].shapes.size());
    for (size_t t = 0; t < r.tops().size(); ++t) {
      EXPECT_EQ(r.tops()[t]->shape(), rows[k].shapes[t]);
      // Compared with bottom 0, the data. In the slice by size the other bottoms are INT32 and say
      // nothing about the top's type.
      EXPECT_EQ(r.tops()[t]->get_blob_dtype(), r.bottoms()[0]->get_blob_dtype());
    }
  }
}

// The slice by size reaches the core as one stride-slice layer whose begins
// and ends are the model's, every stride 1 and every mask 0.
TEST(QynetuShapeSlice, SizeSliceArgumentsAreTheModels) {
  const std::string dir = qynetu_test::scratch_dir("shape_slice_size_args");
  // The cases are gathered into one JSON array over all rows, so the model runs once, after the
  // loop.
  std::string cases = "[";
  // Gets two lines per row, the 8-bit road first and then the float road, so row k is found at 2k
  // and 2k+1 in the final loop.
  std::vector<std::string> got;
  for (size_t k = 0; k < kSizes.size(); ++k) {
    const SizeRow& row = kSizes[k];
    SCOPED_TRACE(row.label);
    const std::string rdir = dir + "/" + std::to_string(k);
    std::filesystem::create_directories(rdir);
    ASSERT_TRUE(qynetu_test::write_jmodel(rdir, "net", "name: \"z\"\n" + size_net(row)));
    // The loaded net is a temporary that is gone after this statement, so the shape is copied into
    // a vector of its own.
    const std::vector<int> shape =
        qynetu_test::load_row_net(rdir, false, fill).bottoms()[0]->shape();
    cases += std::string(k ? "," : "") + "{" + size_model(row) + ",\"shape\":" + ints(shape) + "}";
    // Both roads write this same path. It has to be read back inside the inner loop, before the
    // second road overwrites it.
    const std::string file = rdir + "/args.txt";
    // The 8-bit road, and the float road of a layer computed in float.
    for (bool fp32 : {false, true}) {
      EXPECT_EXIT(
          [&]() {
            qynetu_test::RowNet r = qynetu_test::load_row_net(rdir, false, fill);
            r.net->Forward();
            auto op = qynetu::create_op(r.net->layers()[r.index]);
            qynetu_test::deploy_into_core_and_exit(
                rdir, *op, r.bottoms(), r.tops(), fp32, [&](qycompiler::NetGraph& g) {
                  // The layer is found from the top's tensor back to its source. A copy placed
                  // between the slice and the top would therefore end in code 7, which is how the
                  // test requires a single layer.
                  qycompiler::GraphEdge* out = g.get_tensor_by_name("L");
                  if (out == nullptr || out->get_src_layer() == nullptr) return 6;
                  qycompiler::GraphNode* l = out->get_src_layer();
                  if (!l->is(qycompiler::QYNET_STRIDESLICE)) return 7;
                  const auto& p = l->get_param().layer_param_u.stride_slice_param;
                  std::ofstream f(file);
                  // The blanks matter, because the line is compared as text with the model's:
                  // begins 4, 2 and ends 5, 8 print as "4 2 | 5 8".
                  for (int i = 0; i < p.shape_size; ++i) f << p.begin_index[i] << " ";
                  f << "|";
                  for (int i = 0; i < p.shape_size; ++i) f << " " << p.end_index[i];
                  f << "\n";
                  // The second line holds the strides and then the five masks, "1 1 0 0 0 0 0" for
                  // two axes.
                  for (int i = 0; i < p.shape_size; ++i) f << p.stride[i] << " ";
                  f << p.begin_mask << " " << p.end_mask << " " << p.shrink_axis_mask << " "
                    << p.new_axis_mask << " " << p.ellipsis_mask << "\n";
                  return 0;
                });
          }(),
          ExitedWithCode(0), "");
      std::istringstream lines(qynetu_test::read_file(file));
      std::string window, rest;
      std::getline(lines, window);
      std::getline(lines, rest);
      // Pushed even when the child wrote nothing and the line is empty, so the 2k and 2k+1
      // positions of later rows stay right.
      got.push_back(window);
      // One "1 " per axis of the input, so the comparison also checks that the core layer covers
      // the full rank.
      std::string ones;
      for (size_t i = 0; i < shape.size(); ++i) ones += "1 ";
      EXPECT_EQ(rest, ones + "0 0 0 0 0") << (fp32 ? "float" : "8-bit");
    }
  }
  qynetu_test::write_file(dir + "/cases.json", cases + "]");
  const std::string command = std::string(QY_TEST_PYTHON) + " " + QY_TEST_SOURCE_DIR +
                              "/shape_slice_oracle.py args " + dir + "/cases.json " + dir +
                              "/want.txt";
  // Going on without the model's output would only compare against missing lines.
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::istringstream want(qynetu_test::read_file(dir + "/want.txt"));
  // The model answers with one line per case, in the order the cases were written. Both roads of a
  // row are held against the same line.
  for (size_t k = 0; k < kSizes.size(); ++k) {
    std::string line;
    ASSERT_TRUE(static_cast<bool>(std::getline(want, line)));
    EXPECT_EQ(got[2 * k], line) << kSizes[k].label;
    EXPECT_EQ(got[2 * k + 1], line) << kSizes[k].label << " (float)";
  }
}

// With begin, end and stride tensors: one stride-slice layer of the four
// named bottoms, each mask in its own field; no begin_index list is needed.
TEST(QynetuShapeSlice, SliceByTensorsPassesItsMasksToOneCoreLayer) {
  const std::string dir = qynetu_test::scratch_dir("shape_slice_tensors");
  jfw::LayerParameter p;
  // Each mask gets a different power of two, so a value that lands in another mask's field cannot
  // go unnoticed.
  ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(
      "name: \"L\" type: \"ShapeSlice\" bottom: \"x\" bottom: \"b\" bottom: \"e\" bottom: \"s\" "
      "top: \"y\" shape_slice_param { begin_mask: 1 end_mask: 2 ellipsis_mask: 4 "
      "new_axis_mask: 8 shrink_axis_mask: 16 }",
      &p));
  // The layer comes straight from the registry, without a net. Nothing is reshaped or forwarded,
  // so the blobs below bring all the shapes. The name hides the helper function layer() for the
  // rest of this test.
  auto layer = std::shared_ptr<jfw::Layer<float>>(jfw::LayerRegistry<float>::CreateLayer(p));
  // The three index tensors have four entries, one per axis of x. The shape of y is simply given,
  // not worked out from their contents.
  jfw::Blob<float> x({1, 3, 4, 5}), b({4}), e({4}), s({4}), y({1, 3, 2, 2});
  auto op = qynetu::create_op(layer);
  EXPECT_EXIT(qynetu_test::deploy_into_core_and_exit(
                  dir, *op, {&x, &b, &e, &s}, {&y}, false,
                  [](qycompiler::NetGraph& g) {
                    return qynetu_test::one_stride_slice_layer(g, "y", {"x", "b", "e", "s"},
                                                               {1, 2, 4, 8, 16});
                  }),
              ExitedWithCode(0), "");
}

TEST(QynetuShapeSlice, RefusalsEndWithOneLineNamingTheLayer) {
  const auto slice = [](const std::string& param, const std::string& bottoms = "bottom: \"a\" ") {
    return "name: \"L\" type: \"ShapeSlice\" " + bottoms + "top: \"L\" shape_slice_param { " +
           param + " }";
  };
  const std::string size =
      "name: \"L\" type: \"ShapeSizeSlice\" bottom: \"a\" bottom: \"b\" bottom: \"s\" top: \"L\" ";
  // Names the tops "t0", "t1" and so on. Their number is separate from the split sizes, so that a
  // row can ask for a mismatch.
  const auto split = [](const std::string& param, int tops) {
    std::string t;
    for (int i = 0; i < tops; ++i) t += "top: \"t" + std::to_string(i) + "\" ";
    return "name: \"L\" type: \"ShapeSplit\" bottom: \"a\" " + t + "shape_split_param { " +
           param + " }";
  };
  // Begins and sizes of the given types, holding 0 and 1.
  const auto typed = [](jfw::blob_data_type begins, jfw::blob_data_type sizes) {
    // Captures by value, since the returned function is called after typed() has ended. The type
    // is set before the data is written, and only INT32 blobs are written because
    // mutable_cpu_data<int32_t> on an INT8 blob would write four bytes per element.
    return [begins, sizes](const qynetu::Blobs& b) {
      b[1]->set_blob_dtype(begins);
      b[2]->set_blob_dtype(sizes);
      for (int i = 1; i < 3; ++i)
        for (int64_t k = 0; k < b[i]->count(); ++k)
          if (b[i]->get_blob_dtype() == jfw::DTYPE_INT32)
            b[i]->mutable_cpu_data<int32_t>()[k] = static_cast<int32_t>(k);
    };
  };
  const auto int32s = typed(jfw::DTYPE_INT32, jfw::DTYPE_INT32);
  // One refused layer. The text is parsed as a layer and deployed on blobs of the given shapes
  // without a net, so shapes that no forward would produce are possible.
  struct Refusal {
    const char* label;
    std::string text;
    std::vector<std::vector<int>> shapes;  // the bottoms', then the tops'
    // A regular expression, hence the doubled backslashes before brackets and dots that the
    // message holds literally.
    std::string line;
    // Says how many shapes at the end of `shapes` belong to tops. The ones before them are the
    // bottoms.
    int tops = 1;
    // Called with the bottoms before the layer is deployed, to set types and values that the text
    // cannot give. Rows that leave it empty use the blobs as made.
    std::function<void(const qynetu::Blobs&)> prepare = {};
    bool fp32 = false;
  };
  // Nine entries are one more than the limit of 8, and the three lists have equal length so that
  // the length check cannot fire in its place.
  const std::string nine = entries("begin_index", {0, 0, 0, 0, 0, 0, 0, 0, 0}) +
                           entries("end_index", {1, 1, 1, 1, 1, 1, 1, 1, 1}) +
                           entries("stride", {1, 1, 1, 1, 1, 1, 1, 1, 1});
  // A row may break several rules, and its line then also fixes which check comes first: nine
  // entries on a 2-axis input must be refused for the limit, not for the rank. In the last row
  // 4294967295 becomes -1 as an int, and -1 + 7 is 6, the axis's length, so the sum alone would
  // let it pass and each piece has to be checked too.
  const std::vector<Refusal> rows = {
      {"nine begin_index values",
       slice(nine),
       {{1, 1}, {1, 1}},
       "layer 'L' \\(ShapeSlice\\): [0-9]+ begin indices; it takes 8 at most"},
      {"a zero stride",
       slice("begin_index: 0 begin_index: 0 end_index: 1 end_index: 2 stride: 1 "
             "stride: 0"),
       {{2, 3}, {1, 2}},
       "layer 'L' \\(ShapeSlice\\), entry 1: stride 0; it takes any other"},
      {"two bottoms",
       slice("", "bottom: \"a\" bottom: \"b\" "),
       {{2, 3}, {2}, {2, 3}},
       "Check failed: 0 input size is invalid: 2 \\(layer 'L', ShapeSlice\\)"},
      {"fewer end_index than begin_index values",
       slice("begin_index: 0 begin_index: 0 end_index: 1 stride: 1 stride: 1"),
       {{2, 3}, {1, 3}},
       "layer 'L' \\(ShapeSlice\\): 2 begin_index, 1 end_index and 2 stride entries"},
      {"fewer stride than begin_index values",
       slice("begin_index: 0 begin_index: 0 end_index: 1 end_index: 1 stride: 1"),
       {{2, 3}, {1, 1}},
       "layer 'L' \\(ShapeSlice\\): 2 begin_index, 2 end_index and 1 stride"},
      {"a begin count other than the input's rank",
       slice("begin_index: 0 begin_index: 0 end_index: 1 end_index: 1 stride: 1 stride: 1"),
       {{2, 3, 4}, {1, 1, 4}},
       "layer 'L' \\(ShapeSlice\\): 2 begin_index entries for an input of 3 axes"},
      {"two bottoms for the slice by size",
       size,
       {{5, 8}, {2}, {5, 8}},
       "Check failed: bottom.size\\(\\) == 3 num_bottoms must be 3! \\(layer 'L', "
       "ShapeSizeSlice\\)"},
      {"an INT8 begin bottom",
       size,
       {{5, 8}, {2}, {2}, {1, 1}},
       "Check failed: bottom\\[1\\]->get_blob_dtype\\(\\) == jfw::DTYPE_INT32 bottom\\[1\\] dtype "
       "must be INT32\\. \\(layer 'L'",
       1,
       typed(jfw::DTYPE_INT8, jfw::DTYPE_INT32)},
      {"a begin bottom of shape [1,2]",
       size,
       {{5, 8}, {1, 2}, {2}, {1, 1}},
       "Check failed: bottom\\[1\\]->shape\\(\\).size\\(\\) == 1 bottom\\[1\\]'s rank must be 1\\.",
       1,
       int32s},
      {"an INT8 size bottom",
       size,
       {{5, 8}, {2}, {2}, {1, 1}},
       "bottom\\[2\\] dtype mu7st be INT32\\. \\(layer 'L'",
       1,
       typed(jfw::DTYPE_INT32, jfw::DTYPE_INT8),
       true},
      {"three begins for two axes",
       size,
       {{5, 8}, {3}, {3}, {1, 1}},
       "Check failed: bottom\\[1\\]->count\\(\\) == input_rank bottom\\[1\\]'s count must equal "
       "to bottom\\[0\\]'s rank\\.",
       1,
       int32s},
      {"two begins and three sizes",
       size,
       {{5, 8}, {2}, {3}, {1, 1}},
       "bottom\\[1\\] and bottom\\[2\\]'s count must be equal\\. \\(layer 'L'",
       1,
       int32s},
      {"no split_size",
       split("axis: 0", 1),
       {{4, 2}, {4, 2}},
       "Check failed: shape_split_param.split_size\\(\\).size\\(\\) >= 1 Split size should be "
       "specified \\(layer 'L', ShapeSplit\\)"},
      // The framework's own axis check; the entry line before it names the layer.
      {"axis 2 of a 2-axis input",
       split("axis: 2 split_size: 1", 1),
       {{4, 2}, {4, 2}},
       "axis 2 out of range for 2-D Blob with shape"},
      {"three pieces for two tops",
       split("axis: 1 split_size: 2 split_size: 3 split_size: 5", 2),
       {{2, 10}, {2, 2}, {2, 3}},
       "layer 'L' \\(ShapeSplit\\): 3 pieces for 2 tops",
       2},
      {"one split_size 3 on an axis of 10",
       split("axis: 1 split_size: 3", 3),
       {{2, 10}, {2, 3}, {2, 3}, {2, 3}},
       "layer 'L' \\(ShapeSplit\\): 10 elements on axis 1 do not split into 3 equal pieces",
       3},
      {"one split_size 2 and three tops",
       split("axis: 0 split_size: 2", 3),
       {{6, 2}, {2, 2}, {2, 2}, {2, 2}},
       "layer 'L' \\(ShapeSplit\\): 2 pieces for 3 tops",
       3},
      {"a split_size 0",
       split("axis: 0 split_size: 0", 1),
       {{6, 2}, {6, 2}},
       "layer 'L' \\(ShapeSplit\\): 6 elements on axis 0 do not split into 0 equal pieces"},
      {"pieces not adding up to the axis",
       split("axis: 0 split_size: 2 split_size: 3", 2),
       {{6, 2}, {2, 2}, {3, 2}},
       "layer 'L' \\(ShapeSplit\\): the pieces \\[2,3\\] do not add up to axis 0 \\(6\\)",
       2,
       {},
       true},
      // The split copies in the input's width: a wider top would be overrun.
      {"an 8-bit input split into float tops",
       split("axis: 0 split_size: 2", 2),
       {{4, 2}, {2, 2}, {2, 2}},
       "layer 'L' \\(ShapeSplit\\): top '' is not of the input's element width",
       2,
       [](const qynetu::Blobs& b) { b[0]->set_blob_dtype(jfw::DTYPE_INT8); }},
      // A size past 2^31 would turn negative as an int.
      {"a piece larger than the axis",
       split("axis: 0 split_size: 4294967295 split_size: 7", 2),
       {{6, 2}, {2, 2}, {3, 2}},
       "layer 'L' \\(ShapeSplit\\): a piece of -1 on an axis of 6",
       2},
  };
  for (const Refusal& r : rows) {
    SCOPED_TRACE(r.label);
    // An exit status of 0 would mean that the layer was deployed after all. The line pattern ties
    // the refusal to its own reason, so that a different failure with the same status does not
    // count.
    EXPECT_EXIT(qynetu_test::deploy_by_hand_and_exit(r.text, r.shapes, r.fp32, r.tops, r.prepare),
                ExitedWithCode(255), qynetu_test::own_line(r.line));
  }
  // A layer of another class on each road; ShapeSlice has no float road.
  const std::vector<std::pair<const char*, bool>> roads = {
      {"ShapeSlice", false}, {"ShapeSizeSlice", false}, {"ShapeSizeSlice", true},
      {"ShapeSplit", false}, {"ShapeSplit", true}};
  for (const auto& road : roads) {
    SCOPED_TRACE(road.first);
    EXPECT_EXIT(
        [&]() {
          // An op made by name has no layer attached, so its cast to the layer class it expects
          // yields null, and that is what the message reports.
          auto op = qynetu::create_op_by_name(road.first);
          if (road.second) op->add_layer_fp32(nullptr, {}, {});
          op->add_layer_fix8b(nullptr, {}, {});
          // Reached only if no call refused, and then the status 0 fails the expectation of 255.
          std::exit(0);
        }(),
        ExitedWithCode(255), "Check failed: p dynamic_cast fail");
  }
  // With the same empty op, the float road of ShapeSlice must end in the base message for a
  // missing road and not in the failed cast.
  EXPECT_EXIT(
      [&]() {
        qynetu::create_op_by_name("ShapeSlice")->add_layer_fp32(nullptr, {}, {});
        std::exit(0);
      }(),
      ExitedWithCode(255), "I am not supposed to be called\\.");
}

// Compiled for the QY7104X with every compared tensor checked on the C model.
TEST(QynetuShapeSlice, SmallNetworksCompileWithTheResultCheck) {
  // Only the names, the channel counts and the seed differ between the convolutions. The remaining
  // settings are shared.
  const auto conv = [](const std::string& name, const std::string& bottom, int ic, int oc,
                       uint32_t seed) {
    return qynetu_test::conv_layer(name, bottom, {ic, oc, 3, 1, 1, 1, false, "", "", 6}, seed);
  };
  const auto out = [](const char* bottom) {
    return "layer { name: \"out_" + std::string(bottom) + "\" type: \"Output\" bottom: \"" +
           bottom + "\" }\n";
  };
  // In the first net, conv1 gives 4 channels, 1:4 keeps 3, and the split hands 1 to p0 and 2 to
  // p1, so conv2 must take 2. On a height of 8 the begin -7 means 1. In the second net the begin
  // -4 on a height of 6 means 2, and size -1 runs to the end. The strings after each net name the
  // converter calls its compile has to go through.
  const std::vector<qynetu_test::NetCase> nets = {
      {"shape_slice_shape_split",
       "name: \"s\"\n" + qynetu_test::input_layer(3, 8, 9) + conv("conv1", "data", 3, 4, 21) +
           "layer { name: \"cut\" type: \"ShapeSlice\" bottom: \"conv1\" top: \"cut\" "
           "shape_slice_param { " +
           entries("begin_index", {0, 1, -7, 0}) + entries("end_index", {1, 4, 8, 9}) +
           entries("stride", {1, 1, 1, 2}) + "begin_mask: 1 end_mask: 8 } }\n" +
           "layer { name: \"parts\" type: \"ShapeSplit\" bottom: \"cut\" top: \"p0\" top: "
           "\"p1\" shape_split_param { axis: 1 split_size: 1 split_size: 2 } }\n" +
           conv("conv2", "p1", 2, 2, 22) + out("p0") + out("conv2"),
       {"qynetu: ShapeSlice::add_layer_fix8b(): layer-name=cut",
        "qynetu: ShapeSplit::add_layer_fix8b(): layer-name=parts"}},
      // The slice's extents follow values its bottoms get in the forward, so
      // no layer that fixes its shape when the net is made may follow it.
      {"shape_size_slice",
       "name: \"z\"\n" + qynetu_test::input_layer(4, 6, 7) + conv("conv1", "data", 4, 4, 23) +
           int32_vector("begins", {0, 1, -4, 2}) + int32_vector("sizes", {1, 2, -1, 4}) +
           "layer { name: \"cut\" type: \"ShapeSizeSlice\" bottom: \"conv1\" bottom: \"begins\" "
           "bottom: \"sizes\" top: \"cut\" }\n" + out("cut"),
       {"qynetu: ShapeSizeSlice::add_layer_fix8b(): layer-name=cut"}},
  };
  for (const auto& n : nets) qynetu_test::compile_checked(n);
}

}  // namespace
