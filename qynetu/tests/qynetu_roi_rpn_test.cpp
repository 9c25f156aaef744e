// ROI pooling, PSROI pooling and RPN proposals: the framework's float
// forwards against numpy, the calls and core records the converters make
// against the records' field tables, their refusals, the calibration that
// keeps them in float, and small nets compiled for the QY7104X.
#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "graph/qycompiler_basics.h"
#include "interface/qycompiler_if.h"
#include "jfw/io.hpp"
#include "jfw/net.hpp"
#include "layer_rows.h"
#include "qynetu/base_op.h"
#include "qynetu/utils.h"
#include "qynetu_test_util.h"

namespace {

using qynetu_test::blob_values;
using qynetu_test::json_list;
using qynetu_test::RowNet;
using ::testing::ExitedWithCode;

// Each axis is written with a leading space, so {2, 3} becomes " dim: 2 dim: 3" and can follow an
// opening brace or another field directly. An empty shape gives an empty string.
std::string dims_of(const std::vector<int>& shape) {
  std::string s;
  for (int d : shape) s += " dim: " + std::to_string(d);
  return s;
}

// The axes are widened to double so that shapes go through the same list writer as the blob
// values, and the oracle script receives both in one format.
std::string shape_json(const jfw::Blob<float>& b) {
  return json_list(std::vector<double>(b.shape().begin(), b.shape().end()));
}

// Region rows (image i % 2, then corners in quarter steps, some past the
// map and some reversed); deltas a quarter of the seeded values; the image
// information 64 x 80 at scale 1; anything else seeded.
void fill_regions(jfw::Blob<float>* b, int k) {
  float* v = b->mutable_cpu_data<float>();
  // The shape alone decides how an input is filled: two axes with five columns means region rows.
  // An input of shape (3, 4), as in one refusal row below, is not taken for regions and ends up
  // with plain seeded values.
  if (b->num_axes() == 2 && b->shape(1) == 5) {
    // The seed depends only on the input's position, so a net gets the same regions on each run.
    // The raw draws are reduced with % because the standard fixes the output of mt19937 but not
    // that of its distributions.
    std::mt19937 rng(201 + k);
    for (int i = 0; i < b->shape(0); ++i) {
      float* r = v + 5 * i;
      // Rows alternate between images 0 and 1, so a net that is really run on these regions needs
      // a feature map with a batch of at least 2 as soon as it has two region rows.
      r[0] = static_cast<float>(i % 2);
      // The remainder is cast to int before 40 is taken off, because the generator yields unsigned
      // values and a remainder of 10 would otherwise wrap instead of giving -30. The result runs
      // from -10 to 39.75, and quarter steps are exact in float.
      r[1] = static_cast<float>(static_cast<int>(rng() % 200) - 40) / 4.0f;
      r[2] = static_cast<float>(static_cast<int>(rng() % 200) - 40) / 4.0f;
      // The far corner is the near one plus -5 to 39.75, so it depends on r[1] being set first. A
      // draw of 0 gives -5 and a reversed region; the forwards must handle that as the numpy model
      // does.
      r[3] = r[1] + static_cast<float>(static_cast<int>(rng() % 180) - 20) / 4.0f;
      r[4] = r[2] + static_cast<float>(static_cast<int>(rng() % 180) - 20) / 4.0f;
    }
    return;
  }
  // This is tested after the region rows and matches the (1, 3) image information of the RPN nets.
  // A 4 x 5 score map at stride 16 covers exactly 64 x 80, so the anchors of those nets span the
  // whole image.
  if (b->num_axes() == 2 && b->count() == 3) {
    v[0] = 64.0f;
    v[1] = 80.0f;
    v[2] = 1.0f;
    return;
  }
  qynetu_test::fill_seeded(b, k);
  // Region rows have already returned, so for the RPN nets input 1 here is the delta blob. Scaling
  // it to a quarter keeps the decoded boxes nearer to their anchors than the full seeded values
  // would.
  if (k == 1)
    for (int64_t i = 0; i < b->count(); ++i) v[i] *= 0.25f;
}

// ---------------------------------------------------------------------------
// The framework's float forwards against numpy.

struct ValueRow {
  const char* label;
  // The position in this list gives the input its name, its index k in fill_regions and its bottom
  // number, so the order must be the one the layer expects.
  std::vector<std::vector<int>> inputs;  // "in0", "in1", ...
  std::string layer;                     // type and parameters of "L"
};

// The bottoms are listed in the order of the inputs: two shapes give layers "in0" and "in1" and
// then a layer "L" with bottom "in0" followed by bottom "in1". No net name is written, so a caller
// may put one in front.
std::string value_net(const ValueRow& row) {
  std::string net, bottoms;
  for (size_t i = 0; i < row.inputs.size(); ++i) {
    const std::string name = "in" + std::to_string(i);
    net += qynetu_test::input(name, dims_of(row.inputs[i]), "FP32");
    bottoms += " bottom: \"" + name + "\"";
  }
  // The closing brace of the layer is added here, so row.layer must hold balanced text of its own:
  // a type and complete parameter blocks, without name, bottoms or top.
  return net + "layer { name: \"L\"" + bottoms + " top: \"L\" " + row.layer + " }\n";
}

// The case is read back from the loaded net, not from the row's text. The script therefore sees
// the values the forward really used, including parameters the row left at their defaults.
std::string value_case(const RowNet& r) {
  const jfw::LayerParameter& lp = r.layer().layer_param();
  const qynetu::Blobs& b = r.bottoms();
  // The proposals take three bottoms and share no fields with the two pooling kinds, so their case
  // is complete here and returns before the common "x" and "rois" part is built.
  if (lp.type() == "RPN") {
    const jfw::RPNParameter& p = lp.rpn_param();
    // std::to_string prints six decimals, so the float nearest to 0.7 arrives as 0.700000. Scales
    // such as 0.25 and 0.125 survive exactly; a parameter that needs more than six decimals would
    // reach the script rounded.
    return "{\"kind\":\"rpn\",\"scores\":" + json_list(blob_values(*b[0])) +
           ",\"sshape\":" + shape_json(*b[0]) + ",\"deltas\":" + json_list(blob_values(*b[1])) +
           ",\"dshape\":" + shape_json(*b[1]) + ",\"info\":" + json_list(blob_values(*b[2])) +
           ",\"feat_stride\":" + std::to_string(p.feat_stride()) +
           ",\"basesize\":" + std::to_string(p.basesize()) +
           ",\"boxminsize\":" + std::to_string(p.boxminsize()) +
           ",\"per_nms_topn\":" + std::to_string(p.per_nms_topn()) +
           ",\"post_nms_topn\":" + std::to_string(p.post_nms_topn()) +
           ",\"nms_thresh\":" + std::to_string(p.nms_thresh()) +
           ",\"score_thresh\":" + std::to_string(p.score_thresh()) + "}";
  }
  // The object is left open here and closed by whichever pooling branch follows. The regions are
  // sent without a shape, since a row is always five values and the length of the list gives their
  // number.
  std::string c = "{\"x\":" + json_list(blob_values(*b[0])) + ",\"xshape\":" + shape_json(*b[0]) +
                  ",\"rois\":" + json_list(blob_values(*b[1]));
  if (lp.type() == "ROIPooling") {
    const jfw::ROIPoolingParameter& p = lp.roi_pooling_param();
    return c + ",\"kind\":\"roi\",\"pooled_h\":" + std::to_string(p.pooled_h()) +
           ",\"pooled_w\":" + std::to_string(p.pooled_w()) +
           ",\"spatial_scale\":" + std::to_string(p.spatial_scale()) + "}";
  }
  // Whatever is neither RPN nor ROIPooling is read as PSROIPooling. A further kind in the table
  // needs its own branch above this line, or it would be described with default pooling
  // parameters.
  const jfw::PSROIPoolingParameter& p = lp.psroi_pooling_param();
  return c + ",\"kind\":\"psroi\",\"output_dim\":" + std::to_string(p.output_dim()) +
         ",\"group_size\":" + std::to_string(p.group_size()) +
         ",\"spatial_scale\":" + std::to_string(p.spatial_scale()) + "}";
}

TEST(QynetuRoiRpn, FloatForwardsMatchNumpy) {
  auto roi = [](const char* p) {
    return std::string("type: \"ROIPooling\" roi_pooling_param { ") + p + " }";
  };
  auto psroi = [](const char* p) {
    return std::string("type: \"PSROIPooling\" psroi_pooling_param { ") + p + " }";
  };
  auto rpn = [](const char* p) { return std::string("type: \"RPN\" rpn_param { ") + p + " }"; };
  // The shapes must agree with the parameters: position-sensitive pooling needs output_dim x
  // group_size^2 channels, so 3 x 2 x 2 = 12 and 1 x 3 x 3 = 9. The proposals use nine anchors per
  // cell, hence 2 x 9 = 18 score and 4 x 9 = 36 delta channels. The pooling rows have a batch of 2
  // because fill_regions names images 0 and 1.
  const std::vector<ValueRow> rows = {
      {"ROI 2x2 at scale 1/4",
       {{2, 3, 6, 8}, {6, 5}},
       roi("pooled_h: 2 pooled_w: 2 spatial_scale: 0.25")},
      {"ROI 3x2 at scale 1/4, regions past the map and empty bins",
       {{2, 2, 7, 9}, {8, 5}},
       roi("pooled_h: 3 pooled_w: 2 spatial_scale: 0.25")},
      {"ROI 1x1 over whole regions at scale 1/8",
       {{2, 4, 5, 6}, {6, 5}},
       roi("pooled_h: 1 pooled_w: 1 spatial_scale: 0.125")},
      {"PSROI group 2, three maps, scale 1/4",
       {{2, 12, 6, 6}, {6, 5}},
       psroi("output_dim: 3 group_size: 2 spatial_scale: 0.25")},
      {"PSROI group 3, one map, scale 1/8 (thin regions)",
       {{2, 9, 5, 5}, {5, 5}},
       psroi("output_dim: 1 group_size: 3 spatial_scale: 0.125")},
      {"RPN one image, 12 kept of 60",
       {{1, 18, 4, 5}, {1, 36, 4, 5}, {1, 3}},
       rpn("feat_stride: 16 basesize: 16 boxminsize: 16 per_nms_topn: 60 post_nms_topn: 12 "
           "nms_thresh: 0.7 score_thresh: -5")},
      {"RPN two images, no limits, score threshold 0.5",
       {{2, 18, 3, 4}, {2, 36, 3, 4}, {1, 3}},
       rpn("feat_stride: 16 basesize: 16 boxminsize: 8 per_nms_topn: 0 post_nms_topn: 0 "
           "nms_thresh: 0.5 score_thresh: 0.5")},
      {"RPN base 8, stride 8, tight suppression",
       {{1, 18, 4, 4}, {1, 36, 4, 4}, {1, 3}},
       rpn("feat_stride: 8 basesize: 8 boxminsize: 0 per_nms_topn: 30 post_nms_topn: 6 "
           "nms_thresh: 0.3 score_thresh: 0")},
  };
  std::vector<qynetu_test::OracleRow> table;
  // The two flags select the float road and switch off the evaluation of emitted operations on the
  // host, so these rows compare the framework's own forward with numpy.
  for (const ValueRow& row : rows) table.push_back({row.label, value_net(row), true, false});
  // The callback ignores the row index because value_case finds all it needs in the loaded net.
  // fill_regions is passed as the filler so that region rows and image information get usable
  // values instead of arbitrary ones.
  qynetu_test::expect_rows_match_oracle(qynetu_test::scratch_dir("roi_rpn_values"),
                                        "roi_rpn_oracle.py values", table, fill_regions,
                                        [](size_t, const RowNet& r) { return value_case(r); },
                                        {1e-5, true, qynetu_test::more_distinct_than(8)});
}

// ---------------------------------------------------------------------------
// The calls and the core records, each value by meaning.

struct DeployRow {
  const char* label;
  std::string layer;                     // "L", its bottoms and top named as the blobs are not
  std::vector<std::vector<int>> shapes;  // bottoms, then the top
  // One type per entry of shapes, read with the same index, so both lists must have the same
  // length.
  std::vector<jfw::blob_data_type> dtypes;
  // Chooses between add_layer_fp32 and add_layer_fix8b, and is also passed to the oracle script,
  // which has to expect a different record for each road.
  bool fp32;
  const char* entry;
  // This is compared character by character with the trace, without the outer brackets. Spacing
  // and number format count: the scale must be written 0.0625, not 0.062500.
  std::string args;              // the traced call's arguments
  std::vector<int> core_dtypes;  // the core's bottoms, then its top
};

// The node's type decides which parameter record is read, and just that record's own size is
// dumped. The script can then decode the bytes by its field table without linking against the
// core's headers.
std::string record_hex(const qycompiler::GraphNode& l) {
  const auto& u = l.get_param().layer_param_u;
  // For a node of another type the pointer stays null and the size 0, so the loop below does not
  // run and the result is an empty string.
  const unsigned char* bytes = nullptr;
  size_t size = 0;
  if (l.get_type() == qycompiler::QYNET_ROIPOOLING) {
    bytes = reinterpret_cast<const unsigned char*>(&u.roipooling_param);
    size = sizeof(u.roipooling_param);
  } else if (l.get_type() == qycompiler::QYNET_PSROIPOOLING) {
    bytes = reinterpret_cast<const unsigned char*>(&u.psroipooling_param);
    size = sizeof(u.psroipooling_param);
  } else if (l.get_type() == qycompiler::QYNET_RPN) {
    bytes = reinterpret_cast<const unsigned char*>(&u.rpn_param);
    size = sizeof(u.rpn_param);
  }
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (size_t i = 0; i < size; ++i) {
    // The high half of each byte comes first and bytes follow in memory order. On a little-endian
    // host a 32-bit field holding 16 is therefore written as 10000000.
    hex += digits[bytes[i] >> 4];
    hex += digits[bytes[i] & 15];
  }
  return hex;
}

// Each row is checked in three ways: the traced call's arguments, the data types of the core's
// tensors, and the raw bytes of the core's record. The bytes are collected over all rows and
// judged by one run of the oracle script at the end.
TEST(QynetuRoiRpn, CallsAndRecordsCarryTheLayersValues) {
  // The layer's names differ from the blob names "blob0", "blob1" and so on given below. An
  // expected argument such as "fm" thus proves that the converter takes tensor names from the
  // layer.
  const std::string roi2 = "bottom: \"fm\" bottom: \"rois\" top: \"pooled\" ";
  const std::string rpn3 = "bottom: \"s\" bottom: \"d\" bottom: \"info\" top: \"props\" ";
  // The five integers all differ, so two swapped arguments show up in the expected tail
  // 16,15,8,100,12. A basesize equal to the stride would hide such a swap.
  const std::string rpn_param =
      "rpn_param { feat_stride: 16 basesize: 15 boxminsize: 8 per_nms_topn: 100 "
      "post_nms_topn: 12 nms_thresh: 0.7 score_thresh: 0.05 }";
  // In the 8-bit calls the trailing flags tell signed (1) from unsigned (0): the PSROI row ends in
  // 1,0 for a signed map and an unsigned top. The delta scale of the RPN rows is the threshold of
  // bottom 1 over 128, so 64 gives 0.5 and 20 gives 0.15625. The number before the flags in the
  // pooling calls is the region count.
  const std::vector<DeployRow> rows = {
      {"ROI float",
       roi2 + "type: \"ROIPooling\" roi_pooling_param { pooled_h: 7 pooled_w: 6 "
              "spatial_scale: 0.0625 }",
       {{1, 16, 8, 8}, {3, 5}, {3, 16, 7, 6}},
       {jfw::DTYPE_FP32, jfw::DTYPE_FP32, jfw::DTYPE_FP32},
       true,
       "add_roipooling_layer",
       "[1,16,8,8],\"fm\",[3,5],0.0625,\"rois\",[3,16,7,6],\"pooled\",7,6,3",
       {DTYPE_FP32, DTYPE_FP32, DTYPE_FP32}},
      {"ROI 8-bit, an unsigned map, pooled 1x1",
       roi2 + "type: \"ROIPooling\" roi_pooling_param { pooled_h: 1 pooled_w: 1 "
              "spatial_scale: 0.5 }",
       {{2, 4, 6, 6}, {5, 5}, {5, 4, 1, 1}},
       {jfw::DTYPE_UINT8, jfw::DTYPE_FP32, jfw::DTYPE_UINT8},
       false,
       "add_roipooling_layer_fix8b",
       "[2,4,6,6],\"fm\",[5,5],0.5,\"rois\",[5,4,1,1],\"pooled\",1,1,5,0",
       {DTYPE_UINT8, DTYPE_FP32, DTYPE_UINT8}},
      {"ROI 8-bit, a signed map",
       roi2 + "type: \"ROIPooling\" roi_pooling_param { pooled_h: 2 pooled_w: 3 "
              "spatial_scale: 0.25 }",
       {{1, 4, 6, 6}, {2, 5}, {2, 4, 2, 3}},
       {jfw::DTYPE_INT8, jfw::DTYPE_FP32, jfw::DTYPE_INT8},
       false,
       "add_roipooling_layer_fix8b",
       "[1,4,6,6],\"fm\",[2,5],0.25,\"rois\",[2,4,2,3],\"pooled\",2,3,2,1",
       {DTYPE_INT8, DTYPE_FP32, DTYPE_INT8}},
      {"PSROI float",
       roi2 + "type: \"PSROIPooling\" psroi_pooling_param { output_dim: 2 group_size: 3 "
              "spatial_scale: 0.25 }",
       {{1, 18, 6, 6}, {4, 5}, {4, 2, 3, 3}},
       {jfw::DTYPE_FP32, jfw::DTYPE_FP32, jfw::DTYPE_FP32},
       true,
       "add_psroipooling_layer",
       "[1,18,6,6],\"fm\",[4,5],0.25,\"rois\",[4,2,3,3],\"pooled\",2,3,4",
       {DTYPE_FP32, DTYPE_FP32, DTYPE_FP32}},
      {"PSROI 8-bit, a signed map, an unsigned top",
       roi2 + "type: \"PSROIPooling\" psroi_pooling_param { output_dim: 1 group_size: 2 "
              "spatial_scale: 1 }",
       {{1, 4, 5, 5}, {3, 5}, {3, 1, 2, 2}},
       {jfw::DTYPE_INT8, jfw::DTYPE_FP32, jfw::DTYPE_UINT8},
       false,
       "add_psroipooling_layer_fix8b",
       "[1,4,5,5],\"fm\",[3,5],1,\"rois\",[3,1,2,2],\"pooled\",1,2,3,1,0",
       {DTYPE_INT8, DTYPE_FP32, DTYPE_UINT8}},
      {"RPN float",
       rpn3 + "type: \"RPN\" " + rpn_param,
       {{1, 18, 4, 5}, {1, 36, 4, 5}, {1, 3}, {12, 5}},
       {jfw::DTYPE_FP32, jfw::DTYPE_FP32, jfw::DTYPE_FP32, jfw::DTYPE_FP32},
       true,
       "add_rpnproposal_layer",
       "[1,18,4,5],\"s\",[1,36,4,5],0.7,0.05,\"d\",[1,3],\"info\",[12,5],\"props\",16,15,8,100,12",
       {DTYPE_FP32, DTYPE_FP32, DTYPE_FP32, DTYPE_FP32}},
      {"RPN 8-bit: threshold 64 gives the scale 0.5, unsigned deltas",
       rpn3 + "type: \"RPN\" th_input: 3 th_input: 64 th_input: 1 " + rpn_param,
       {{1, 18, 4, 5}, {1, 36, 4, 5}, {1, 3}, {12, 5}},
       {jfw::DTYPE_FP32, jfw::DTYPE_UINT8, jfw::DTYPE_FP32, jfw::DTYPE_FP32},
       false,
       "add_rpnproposal_layer_fix8b",
       "[1,18,4,5],\"s\",[1,36,4,5],0.7,0.05,0.5,\"d\",[1,3],\"info\",[12,5],\"props\",16,15,8,"
       "100,12,0",
       {DTYPE_FP32, DTYPE_UINT8, DTYPE_FP32, DTYPE_FP32}},
      {"RPN 8-bit: signed deltas",
       rpn3 + "type: \"RPN\" th_input: 3 th_input: 20 th_input: 1 " + rpn_param,
       {{1, 18, 4, 5}, {1, 36, 4, 5}, {1, 3}, {12, 5}},
       {jfw::DTYPE_FP32, jfw::DTYPE_INT8, jfw::DTYPE_FP32, jfw::DTYPE_FP32},
       false,
       "add_rpnproposal_layer_fix8b",
       "[1,18,4,5],\"s\",[1,36,4,5],0.7,0.05,0.15625,\"d\",[1,3],\"info\",[12,5],\"props\",16,15,"
       "8,100,12,1",
       {DTYPE_FP32, DTYPE_INT8, DTYPE_FP32, DTYPE_FP32}},
  };
  const std::string dir = qynetu_test::scratch_dir("roi_rpn_records");
  std::string cases = "[";
  for (size_t k = 0; k < rows.size(); ++k) {
    const DeployRow& row = rows[k];
    SCOPED_TRACE(row.label);
    jfw::LayerParameter p;
    ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString("name: \"L\" " + row.layer, &p))
        << row.layer;
    // The layer is only constructed, never set up, so nothing computes the top's shape. That is
    // why each row states the top's shape itself.
    auto layer = jfw::LayerRegistry<float>::CreateLayer(p);
    ASSERT_NE(layer, nullptr);
    // This vector owns the blobs, while bottoms and tops hold plain pointers into it. It has to
    // outlive the converter call.
    std::vector<std::unique_ptr<jfw::Blob<float>>> blobs;
    qynetu::Blobs bottoms, tops;
    // The last shape belongs to the top and the ones before it to the bottoms: with the four
    // shapes of an RPN row, indexes 0 to 2 are bottoms and 3 is the top.
    for (size_t i = 0; i < row.shapes.size(); ++i) {
      blobs.push_back(std::make_unique<jfw::Blob<float>>(row.shapes[i]));
      blobs.back()->set_blob_dtype(row.dtypes[i]);
      // The names handed over are the layer's, not the blobs'.
      blobs.back()->set_blob_name("blob" + std::to_string(i));
      (i + 1 < row.shapes.size() ? bottoms : tops).push_back(blobs.back().get());
    }
    // Tracing starts before the compiler is created, so that no call is missed. The calls also
    // have to reach the core here, because the graph node is looked up afterwards; the refusal
    // tests pass false instead.
    const std::string trace = qynetu_test::start_core_trace(dir, true);
    void* handle = create_qycompiler_dir("QY7104X", (dir + "/compilation").c_str());
    auto op = qynetu::create_op(layer);
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(row.fp32 ? op->add_layer_fp32(handle, bottoms, tops)
                       : op->add_layer_fix8b(handle, bottoms, tops),
              0);
    // The node is found by the name of the tensor it produces, which is the layer's top name and
    // not the blob's.
    const qycompiler::GraphNode* l = qynetu_test::producer(handle, p.top(0));
    ASSERT_NE(l, nullptr);
    // Inputs are appended before outputs, in the same order as core_dtypes in the row. These are
    // the core's own type constants, not those of jfw.
    std::vector<int> core_dtypes;
    for (const auto* t : l->get_input_tensors()) core_dtypes.push_back(t->get_data_type());
    for (const auto* t : l->get_output_tensors()) core_dtypes.push_back(t->get_data_type());
    EXPECT_EQ(core_dtypes, row.core_dtypes);
    // The node belongs to the compiler, so its bytes are copied out before the handle is deleted;
    // l must not be used after that.
    const std::string hex = record_hex(*l);
    delete_qycompiler(handle);
    const std::vector<std::string> calls = qynetu_test::traced_calls(trace, row.entry);
    // A converter that emitted the call twice, or under the other road's entry name, fails here,
    // before calls[0] is read.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0],
              std::string("{\"entry\":\"") + row.entry + "\",\"args\":[" + row.args + "]}");
    // Every row's type matches one of the three branches. A further kind needs one too, because an
    // empty string here would make the collected JSON invalid.
    std::string param;
    if (p.type() == "ROIPooling") param = qynetu::convert_pb_msg_to_json(p.roi_pooling_param());
    if (p.type() == "PSROIPooling") param = qynetu::convert_pb_msg_to_json(p.psroi_pooling_param());
    if (p.type() == "RPN") param = qynetu::convert_pb_msg_to_json(p.rpn_param());
    // The threshold that matters is the one of bottom 1, the deltas. Rows with fewer than two
    // thresholds send 0, which covers the pooling kinds and the float RPN row.
    const float th1 = p.th_input_size() > 1 ? p.th_input(1) : 0.0f;
    // The comma goes before each case but the first, and the closing bracket is added when the
    // script is called. roi_rows is the first axis of bottom 1: the number of regions for the
    // pooling kinds, and the batch of the deltas, 1, for the proposals.
    cases += std::string(k ? "," : "") + "{\"kind\":\"" + p.type() + "\",\"param\":" + param +
             ",\"record\":\"" + hex + "\",\"roi_rows\":" + std::to_string(row.shapes[1][0]) +
             ",\"out_dtype\":\"" +
             (row.dtypes.back() == jfw::DTYPE_FP32   ? "FP32"
              : row.dtypes.back() == jfw::DTYPE_INT8 ? "INT8"
                                                     : "UINT8") +
             "\",\"fix8b\":" + (row.fp32 ? "false" : "true") +
             ",\"th_input1\":" + std::to_string(th1) + "}";
  }
  // The labels are in the order of the cases, so that the script's verdict on case k can be
  // reported under the name of row k.
  std::vector<std::string> labels;
  for (const DeployRow& row : rows) labels.push_back(row.label);
  qynetu_test::expect_oracle_ok(dir, "roi_rpn_oracle.py records", cases + "]", labels);
}

// ---------------------------------------------------------------------------
// Refusals, before anything reaches the core.

struct RefusalRow {
  const char* label;
  std::string layer;  // name "L"
  int bottoms;
  bool fp32;
  const char* message;  // regular expression
};

// In a child: the row's layer over stand-in blobs deployed into a core
// compiler whose calls are only traced; a refusal ends the process first.
[[noreturn]] void deploy_refused_and_exit(const RefusalRow& row, const std::string& dir) {
  jfw::LayerParameter p;
  // Status 3 keeps a typing error in a row apart from a refusal, which ends with 255. Either way
  // the parent's expectation fails instead of passing by accident.
  if (!google::protobuf::TextFormat::ParseFromString("name: \"L\" " + row.layer, &p)) std::exit(3);
  auto layer = jfw::LayerRegistry<float>::CreateLayer(p);
  // One set of blobs serves all the kinds: an 18-channel map, a single region row and the image
  // information. They carry no values that matter, since the converter is expected to stop before
  // using them.
  jfw::Blob<float> a({1, 18, 2, 2}), b({1, 5}), c({1, 3}), t({1, 5});
  qynetu::Blobs bottoms = {&a, &b, &c};
  // Shrinking drops blobs from the end, so 2 leaves the map and the regions. A count above 3 would
  // append null pointers.
  bottoms.resize(row.bottoms);
  qynetu_test::start_core_trace(dir, false);
  void* handle = create_qycompiler_dir("QY7104X", (dir + "/compilation").c_str());
  auto op = qynetu::create_op(layer);
  if (row.fp32) {
    op->add_layer_fp32(handle, bottoms, {&t});
  } else {
    op->add_layer_fix8b(handle, bottoms, {&t});
  }
  // This is reached only if the converter accepted the layer. Status 0 then differs from the
  // expected 255 and fails the row.
  std::exit(0);
}

TEST(QynetuRoiRpn, BadLayersAreRefused) {
  const std::string roi = "type: \"ROIPooling\" bottom: \"f\" bottom: \"r\" top: \"t\" ";
  const std::string psroi = "type: \"PSROIPooling\" bottom: \"f\" bottom: \"r\" top: \"t\" ";
  const std::string rpn = "type: \"RPN\" bottom: \"a\" bottom: \"b\" bottom: \"c\" top: \"t\" ";
  // Each row has a single defect, so that the message can only come from the check under test. The
  // 8-bit RPN row with two bottoms still has two thresholds, for example, and the row without a
  // threshold for bottom 1 has all three bottoms.
  const std::vector<RefusalRow> rows = {
      {"ROI pooled_h 0", roi + "roi_pooling_param { pooled_h: 0 pooled_w: 2 }", 2, true,
       "layer 'L' \\(ROIPooling\\): pooled_h 0; it takes 1 or more"},
      {"ROI pooled_w 0 in 8 bits", roi + "roi_pooling_param { pooled_h: 2 pooled_w: 0 }", 2, false,
       "layer 'L' \\(ROIPooling\\): pooled_w 0; it takes 1 or more"},
      {"ROI with one bottom", roi + "roi_pooling_param { pooled_h: 2 pooled_w: 2 }", 1, true,
       "layer 'L' \\(ROIPooling\\): a feature map and its regions in, one top out"},
      {"PSROI output_dim 0", psroi + "psroi_pooling_param { output_dim: 0 group_size: 2 }", 2, true,
       "layer 'L' \\(PSROIPooling\\): output_dim 0; it takes 1 or more"},
      {"PSROI group_size 0 in 8 bits",
       psroi + "psroi_pooling_param { output_dim: 2 group_size: 0 }", 2, false,
       "layer 'L' \\(PSROIPooling\\): group_size 0; it takes 1 or more"},
      {"RPN with two bottoms", rpn + "rpn_param { feat_stride: 16 }", 2, true,
       "layer 'L' \\(RPN\\): [0-9]+ bottoms; it takes 3"},
      {"RPN with two bottoms in 8 bits", rpn + "th_input: 1 th_input: 1 rpn_param { }", 2, false,
       "layer 'L' \\(RPN\\): [0-9]+ bottoms; it takes 3"},
      {"RPN in 8 bits without a threshold for bottom 1", rpn + "th_input: 1 rpn_param { }", 3,
       false, "layer 'L' \\(RPN\\): no input threshold for bottom 1"},
  };
  for (size_t k = 0; k < rows.size(); ++k) {
    const RefusalRow& row = rows[k];
    SCOPED_TRACE(row.label);
    // A directory per row keeps one child's trace and compiler output from being mixed with
    // another's.
    const std::string dir = qynetu_test::scratch_dir("roi_rpn_refusal_" + std::to_string(k));
    // The macro runs the deployment in a child process, so the exit of a refusal does not end the
    // test program, and it checks both the exit status and the text on the error stream.
    EXPECT_EXIT(deploy_refused_and_exit(row, dir), ExitedWithCode(255),
                qynetu_test::own_line(row.message));
  }
  // A converter of one kind over a layer object of another.
  EXPECT_EXIT(
      [&]() {
        jfw::LayerParameter p;
        p.set_name("L");
        p.set_type("ROIPooling");
        // The parameter says ROIPooling, so create_op picks that converter, but the object behind
        // it is a PSROIPooling layer. The converter's cast has to fail before it looks at the null
        // handle or the empty blob lists passed below.
        auto layer = std::make_shared<jfw::PSROIPoolingLayer<float>>(p);
        qynetu::create_op(layer)->add_layer_fp32(nullptr, {}, {});
        std::exit(0);
      }(),
      ExitedWithCode(255), "Check failed: p dynamic_cast fail");
}

// The framework's layers refuse what they cannot compute, naming the layer:
// shapes when the net is set up, region rows when it runs.
TEST(QynetuRoiRpn, FrameworkRefusesBadRegionLayers) {
  struct Row {
    const char* label;
    ValueRow net;
    float first_image;  // written over region 0's image index; -1 keeps it
    const char* message;
  };
  const std::string roi = "type: \"ROIPooling\" roi_pooling_param { pooled_h: 2 pooled_w: 2 } ";
  // Two images allow the indexes 0 and 1, so 2 is the first one out of range. The value -0.5 would
  // become 0 if it were cut to an integer, so that row passes only if the fractional value itself
  // is checked. The PSROI row needs 2 x 2 x 2 = 8 channels and has 10.
  const std::vector<Row> rows = {
      {"ROI regions of four values",
       {"", {{1, 2, 4, 4}, {3, 4}}, roi},
       -1,
       "layer 'L' \\(ROIPooling\\): the regions are .*, rows of five values needed"},
      {"ROI region of image 2 of 2",
       {"", {{2, 2, 4, 4}, {3, 5}}, roi},
       2,
       "layer 'L' \\(ROIPooling\\): region 0 names image 2 of 2"},
      {"ROI region of image -0.5",
       {"", {{2, 2, 4, 4}, {3, 5}}, roi},
       -0.5f,
       "layer 'L' \\(ROIPooling\\): region 0 names image -0.5 of 2"},
      {"PSROI channels not output_dim x group_size^2",
       {"",
        {{1, 10, 4, 4}, {3, 5}},
        "type: \"PSROIPooling\" psroi_pooling_param { output_dim: 2 group_size: 2 }"},
       -1,
       "layer 'L' \\(PSROIPooling\\): 10 channels, output_dim x group_size\\^2 = 8 needed"},
      {"RPN scores of 16 channels",
       {"",
        {{1, 16, 4, 5}, {1, 36, 4, 5}, {1, 3}},
        "type: \"RPN\" rpn_param { feat_stride: 16 basesize: 16 }"},
       -1,
       "layer 'L' \\(RPN\\): scores .* and deltas .*, \\(N, 18, H, W\\) and \\(N, 36, H, W\\) "
       "needed"},
      {"RPN without its stride",
       {"", {{1, 18, 4, 5}, {1, 36, 4, 5}, {1, 3}}, "type: \"RPN\" rpn_param { basesize: 16 }"},
       -1,
       "layer 'L' \\(RPN\\): feat_stride 0, basesize 16"},
  };
  for (size_t k = 0; k < rows.size(); ++k) {
    const Row& row = rows[k];
    SCOPED_TRACE(row.label);
    const std::string dir = qynetu_test::scratch_dir("roi_rpn_framework_" + std::to_string(k));
    ASSERT_TRUE(qynetu_test::write_jmodel(dir, "net", "name: \"f\"\n" + value_net(row.net)));
    // Loading and running both happen in the child, because the shape refusals come while the net
    // is set up and the region refusals only in Forward.
    EXPECT_EXIT(
        [&]() {
          RowNet r = qynetu_test::load_row_net(dir, true, fill_regions);
          // Element 0 of input 1 is the image index of region 0. It is overwritten after the
          // filler has run and before the forward. As -1 means "leave it", this table cannot
          // express a test of image index -1 itself.
          if (row.first_image != -1.0f)
            r.net->input_blobs()[1]->mutable_cpu_data<float>()[0] = row.first_image;
          r.net->Forward();
          std::exit(0);
        }(),
        ExitedWithCode(255), row.message);
  }
}

// ---------------------------------------------------------------------------
// The calibration keeps the three kinds in float: a two-stage head of
// proposals pooled from the features.

TEST(QynetuRoiRpn, CalibrationLeavesTheLayersInFloat) {
  const std::string dir = qynetu_test::scratch_dir("roi_rpn_calibrated");
  auto conv = [](const std::string& name, int outputs, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string w;
    // A 1 x 1 kernel over three input channels needs outputs x 3 weights. A draw of 0 to 20 gives
    // -0.25 to 0.25 in steps of 0.025.
    for (int i = 0; i < outputs * 3; ++i)
      w += " data: " + std::to_string(static_cast<int>(rng() % 21) / 40.0 - 0.25);
    return "layer { name: \"" + name + "\" type: \"Convolution\" bottom: \"data\" top: \"" + name +
           "\"\n  convolution_param { num_output: " + std::to_string(outputs) +
           " kernel_size: 1 bias_term: false }\n  blobs { shape { dim: " + std::to_string(outputs) +
           " dim: 3 dim: 1 dim: 1 }" + w + " }\n}\n";
  };
  // The features have 8 = 2 x 2 x 2 channels to suit the position-sensitive pooling, and both
  // pooling scales are 1/16, the inverse of the proposals' stride. The minimum size 0 and the
  // threshold -9 leave the proposals little reason to drop boxes.
  const std::string net =
      "name: \"c\"\n" + qynetu_test::input("data", " dim: 1 dim: 3 dim: 4 dim: 5", "FP32") +
      qynetu_test::input("im_info", " dim: 1 dim: 3", "FP32") + conv("score", 18, 71) +
      conv("delta", 36, 72) + conv("feat", 8, 73) +
      "layer { name: \"rpn\" type: \"RPN\" bottom: \"score\" bottom: \"delta\" "
      "bottom: \"im_info\" top: \"rois\" rpn_param { feat_stride: 16 basesize: 16 "
      "boxminsize: 0 per_nms_topn: 20 post_nms_topn: 4 nms_thresh: 0.7 score_thresh: -9 } }\n"
      "layer { name: \"roi\" type: \"ROIPooling\" bottom: \"feat\" bottom: \"rois\" top: \"roi\" "
      "roi_pooling_param { pooled_h: 2 pooled_w: 2 spatial_scale: 0.0625 } }\n"
      "layer { name: \"psroi\" type: \"PSROIPooling\" bottom: \"feat\" bottom: \"rois\" "
      "top: \"psroi\" psroi_pooling_param { output_dim: 2 group_size: 2 spatial_scale: 0.0625 } "
      "}\n"
      "layer { name: \"out\" type: \"Output\" bottom: \"roi\" bottom: \"psroi\" }\n";
  ASSERT_TRUE(qynetu_test::write_jmodel(dir, "net", net));
  ASSERT_EQ(qynetu_test::calibrate_net_by_max(dir, 2), 0);
  jfw::NetParameter calibrated;
  ASSERT_TRUE(jfw::ReadProtoFromTextFile(dir + "/net_int8.prototxt", &calibrated));
  int float_layers = 0;
  for (const auto& l : calibrated.layer()) {
    if (l.type() == "Input" || l.type() == "Output") continue;
    const bool float_kind =
        l.type() == "RPN" || l.type() == "ROIPooling" || l.type() == "PSROIPooling";
    float_layers += float_kind;
    // The comparison works in both directions: the three region kinds must be marked as float, and
    // the convolutions around them must not be.
    EXPECT_EQ(l.forward_with_float(), float_kind) << l.name();
  }
  // Without this count the loop would also pass if the calibrated net had lost one of the three
  // layers.
  EXPECT_EQ(float_layers, 3);
}

// ---------------------------------------------------------------------------
// Small nets for the QY7104X, each kind computed in float inside an 8-bit
// net: ROI pooling and the proposals run in dynamic subnets and compile with
// the check; there is no position-sensitive pooling entry, and that compile
// ends with the backend's line instead of writing a model.

// An 8-bit input "data" (1, 3, h, w) and a 3x3 convolution of it per
// (name, outputs), then `rest`.
std::string conv_head(int h, int w, const std::vector<std::pair<std::string, int>>& convs,
                      const std::string& rest) {
  std::string net = "name: \"n\"\n" + qynetu_test::input("data", dims_of({1, 3, h, w}), "INT8");
  for (const auto& [name, outputs] : convs) {
    std::string weights;
    // The weights run from -127 to 127: i = 0 gives -127 and i = 7 gives 259 % 255 - 127 = -123.
    // Since 37 and 255 share no factor, all 255 values occur before the sequence repeats.
    for (int i = 0; i < outputs * 3 * 9; ++i)
      weights += " int32_data: " + std::to_string((i * 37) % 255 - 127);
    // With a 3 x 3 kernel, a pad of 1 keeps the map at h x w. The score and delta maps therefore
    // have the same size, as the proposals require.
    net += "layer { name: \"" + name + "\" type: \"Convolution\" bottom: \"data\" top: \"" + name +
           "\"\n  convolution_param { num_output: " + std::to_string(outputs) +
           " kernel_size: 3 pad: 1 bias_term: false }\n  blobs { shape { dim: " +
           std::to_string(outputs) + " dim: 3 dim: 3 dim: 3 } dtype: INT8 right_shift_num: 7" +
           weights + " }\n}\n";
  }
  return net + rest;
}

// Three regions of image 0 inside an 8 x 8 image, as net input 1.
void write_regions(const std::string& dir) {
  std::filesystem::create_directories(dir + "/inputs");
  // The rows hold the image index and two corners. The first region covers the whole 8 x 8 image
  // and the third has fractional corners. All name image 0, because the nets built by conv_head
  // have a batch of 1.
  const float rois[15] = {0, 0, 0, 7, 7, 0, 1, 2, 5, 4, 0, 3.5f, 0.5f, 6, 6.5f};
  // The values are written as raw floats in host byte order. The stream is a temporary, so the
  // file is flushed and closed at the end of this statement.
  std::ofstream(dir + "/inputs/input1.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(rois), sizeof(rois));
}

// The checked compile in a child with its standard output on the error
// stream, where the backend's stop lines reach the death test.
[[noreturn]] void compile_to_stderr_and_exit(const std::string& dir, const char* entry) {
  // Text already buffered is flushed before the descriptor changes, so it goes to the old standard
  // output and does not turn up in the stream the test matches.
  std::fflush(stdout);
  dup2(2, 1);
  qynetu_test::compile_checked_and_exit(dir, {entry}, 2);
}

TEST(QynetuRoiRpn, SmallNetsCompileOrStopAtTheChipsMissingKernels) {
  // The flags and multipliers are listed once per bottom: the map is 8-bit and turned to float by
  // 0.05, while the regions are float already and keep the multiplier 1.
  const std::string in_float =
      "forward_with_float: true input_tensor_is_float: false input_tensor_is_float: true "
      "output_is_float: true scaleconvertbacktofloat_input_mul: 0.05 "
      "scaleconvertbacktofloat_input_mul: 1 ";
  const std::string rois = qynetu_test::input("rois", " dim: 3 dim: 5", "FP32");
  struct Row {
    const char* name;
    std::string net;
    const char* entry;
    const char* stop;  // regular expression; null: compiles with the check passing
    int status = 255;
  };
  // The eight-row case of the proposals uses a 4 x 5 input so that stride 16 covers 64 x 80. The
  // map enters the pooling layers with 4 channels, which is 1 x 2 x 2 for the position-sensitive
  // one.
  const std::vector<Row> rows = {
      {"roi",
       conv_head(8, 8, {{"conv1", 4}},
                 rois +
                     "layer { name: \"roi\" type: \"ROIPooling\" bottom: \"conv1\" "
                     "bottom: \"rois\" top: \"roi\" " +
                     in_float +
                     "roi_pooling_param { pooled_h: 2 pooled_w: 3 spatial_scale: 0.5 } }\n"
                     "layer { name: \"out\" type: \"Output\" bottom: \"roi\" }\n"),
       "qynetu: ROIPooling::add_layer_fp32(): layer-name=roi", nullptr},
      {"psroi",
       conv_head(8, 8, {{"conv1", 4}},
                 rois +
                     "layer { name: \"psroi\" type: \"PSROIPooling\" bottom: \"conv1\" "
                     "bottom: \"rois\" top: \"psroi\" " +
                     in_float +
                     "psroi_pooling_param { output_dim: 1 group_size: 2 spatial_scale: 0.5 } }\n"
                     "layer { name: \"out\" type: \"Output\" bottom: \"psroi\" }\n"),
       "qynetu: PSROIPooling::add_layer_fp32(): layer-name=psroi",
       "layer [A-Z]+ \\(layer_id=[0-9]+\\): position-sensitive ROI pooling has no backend entry "
       "on this chip"},
      {"rpn",
       conv_head(4, 5, {{"score", 18}, {"delta", 36}},
                 qynetu_test::input("im_info", " dim: 1 dim: 3", "FP32") +
                     "layer { name: \"rpn\" type: \"RPN\" bottom: \"score\" bottom: \"delta\" "
                     "bottom: \"im_info\" top: \"props\" forward_with_float: true "
                     "input_tensor_is_float: false input_tensor_is_float: false "
                     "input_tensor_is_float: true output_is_float: true "
                     "scaleconvertbacktofloat_input_mul: 0.05 "
                     "scaleconvertbacktofloat_input_mul: 0.01 scaleconvertbacktofloat_input_mul: 1 "
                     "rpn_param { feat_stride: 16 basesize: 16 boxminsize: 4 per_nms_topn: 40 "
                     "post_nms_topn: 8 nms_thresh: 0.7 score_thresh: -9 } }\n"
                     "layer { name: \"out\" type: \"Output\" bottom: \"props\" }\n"),
       // The layer carries no anchors: the chip's record gets the nine the
       // framework uses, matching the 18 score and 36 delta channels.
       "qynetu: RPN::add_layer_fp32(): layer-name=rpn", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string dir = qynetu_test::scratch_dir(std::string("roi_rpn_net_") + row.name);
    ASSERT_TRUE(qynetu_test::write_jmodel(dir, "net", row.net));
    // Only the two pooling nets have an input named "rois". The proposal net calls its top
    // "props", so the search finds nothing there and no regions file is written for it.
    if (row.net.find("\"rois\"") != std::string::npos) write_regions(dir);
    qynetu_test::start_core_trace(dir, true);
    // A row without a stop text must end with status 0, and its empty pattern matches any output.
    // A row with one must end with 255 and show that text.
    EXPECT_EXIT(compile_to_stderr_and_exit(dir, row.entry),
                ExitedWithCode(row.stop != nullptr ? row.status : 0),
                row.stop != nullptr ? row.stop : "");
  }
}

}  // namespace
