// Yolo and YOLOv3 detection output: what the converters hand to the core
// (the CPU parameter block against struct.pack of its field table), the
// graph-language decode and the framework's Yolo forward against numpy,
// the test layers against a model drawing glibc's rand(), the descriptions,
// the refusals, and a small net compiled for the QY7104X with the check.
#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "interface/qycompiler_if.h"
#include "ir_builder.h"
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

// json_list takes doubles, so the dimensions are widened first; every int is exact in a double.
std::string dims_json(const std::vector<int>& s) {
  return json_list(std::vector<double>(s.begin(), s.end()));
}

// A layer of the given text with bottoms of the given shapes and types and
// one top of `top` dims.
struct Layer {
  std::shared_ptr<jfw::Layer<float>> layer;
  // Owns the bottoms and, as the last entry, the top. The blobs are allocated one by one on the
  // heap, so the raw pointers in `bottoms` and `tops` stay valid when this vector grows and when
  // the whole struct is moved to the caller.
  std::vector<std::unique_ptr<jfw::Blob<float>>> blobs;
  qynetu::Blobs bottoms, tops;
};

// Parses the text, creates the layer through the registry and wires up blobs for it without
// building a net. `dtypes` is indexed along with `shapes` and must be at least as long. A parse
// error is only recorded here, as the fatal gtest macros cannot be used in a function that returns
// a value.
Layer make_layer(const std::string& text, const std::vector<std::vector<int>>& shapes,
                 const std::vector<jfw::blob_data_type>& dtypes, const std::vector<int>& top) {
  Layer l;
  jfw::LayerParameter p;
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &p)) << text;
  l.layer = jfw::LayerRegistry<float>::CreateLayer(p);
  for (size_t i = 0; i < shapes.size(); ++i) {
    l.blobs.emplace_back(new jfw::Blob<float>(shapes[i]));
    l.blobs.back()->set_blob_dtype(dtypes[i]);
    l.bottoms.push_back(l.blobs.back().get());
  }
  // The top is appended after the bottoms and given no type here; it keeps the one a new blob has.
  l.blobs.emplace_back(new jfw::Blob<float>(top));
  l.tops.push_back(l.blobs.back().get());
  return l;
}

// The traced calls whose entry starts with `prefix`.
std::vector<std::string> traced_calls(const std::string& trace, const std::string& prefix) {
  // The trace holds one JSON object a line, with the entry's name first, so a test of the line's
  // start is enough. The prefix carries no closing quote: "add_cpu_layer" also finds
  // "add_cpu_layer_fix8b". Callers that need the exact name compare it themselves.
  std::vector<std::string> calls;
  std::istringstream lines(qynetu_test::read_file(trace));
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("{\"entry\":\"" + prefix, 0) == 0) calls.push_back(line);
  return calls;
}

// The layer converted into a QY7104X compiler, the core calls recorded, not
// run; the recorded calls of `entry`.
std::vector<std::string> deploy_traced(const std::string& dir, const Layer& l, bool fp32,
                                       const std::string& entry) {
  // The trace is started before the compiler exists and the layer is converted, so that the calls
  // of the whole conversion land in it.
  const std::string trace = qynetu_test::start_core_trace(dir, false);
  void* handle = create_qycompiler_dir("QY7104X", (dir + "/compilation").c_str());
  auto op = qynetu::create_op(l.layer);
  // The flag picks the converter's float or 8-bit method and must agree with the types given to
  // the bottoms. Both methods report success as 0.
  EXPECT_EQ(fp32 ? op->add_layer_fp32(handle, l.bottoms, l.tops)
                 : op->add_layer_fix8b(handle, l.bottoms, l.tops),
            0);
  delete_qycompiler(handle);
  return traced_calls(trace, entry);
}

// Layer text up to its parameters: for two heads it ends in bottom: "h0" bottom: "h1" and a space,
// so that more fields can be appended directly. The closing brace is left to the caller. Nets that
// use it must name their inputs h0, h1 and so on, and find the result under "det".
std::string io_names(int heads) {
  std::string s = "name: \"L\" type: \"Yolov3DetectionOutput\" top: \"det\" ";
  for (int k = 0; k < heads; ++k) s += "bottom: \"h" + std::to_string(k) + "\" ";
  return s;
}

// Eighteen numbers, read as nine pairs; mask entry k names the numbers at 2k and 2k+1. Masks 6, 7
// and 8 therefore stand for (32,32), (24,48) and (48,12), and mask 0 for (8,8).
const char* kBiases =
    "biases: 8 biases: 8 biases: 6 biases: 12 biases: 12 biases: 6 biases: 16 biases: 16 "
    "biases: 12 biases: 24 biases: 24 biases: 12 biases: 32 biases: 32 biases: 24 biases: 48 "
    "biases: 48 biases: 12 ";

// ---------------------------------------------------------------------------
// The YOLOv3 detection output's core calls: the CPU block against
// struct.pack, the core form's anchors selected through the mask.

struct CallRow {
  const char* label;
  std::string param;  // yolov3_detection_output_param and quantisation
  std::vector<std::vector<int>> shapes;
  std::vector<jfw::blob_data_type> dtypes;  // FP32 for the float deploy
  // Given by hand instead of being computed by the layer, so a row can hand the converter a top
  // that does not match batch x 200.
  std::vector<int> top;
  bool fp32;
  // The core function that the row must call exactly once.
  const char* entry;
};

// Each row is converted with its core calls recorded. The one call expected is then put into a
// JSON case next to the layer's parameters, shapes, signs and scales. The Python oracle works
// through all the cases in one run and answers one line for each, in the same order, so the
// results are matched to the rows by position.
TEST(QynetuYolo, DetectionOutputCallsFollowTheFieldTable) {
  const std::vector<int> one = {1, 18, 4, 4};
  // The channels follow num_box * (num_classes + 5): 3 * (1 + 5) = 18 here, 2 * 6 = 12 in the rows
  // with two boxes, and 3 * (2 + 5) = 21 in the last one, whose top has 3 * 200 = 600 rows for its
  // batch of 3. The rows' order matters: the second CPU row has shorter lists than the first, so
  // values left over from it would show.
  const std::vector<CallRow> rows = {
      {"float CPU form, one head of anchors 6-8, the whole bias list",
       "yolov3_detection_output_param { num_classes: 1 num_box: 3 confidence_threshold: 0.25 "
       "nms_threshold: 0.45 " +
           std::string(kBiases) +
           "anchors_scale: 32 mask_group_num: 1 mask: 6 mask: 7 mask: 8 cpu_forward: 1 }",
       {one},
       {jfw::DTYPE_FP32},
       {1, 1, 200, 7},
       true,
       "add_cpu_layer"},
      // Converted after the first: nothing of its longer lists survives.
      {"float CPU form after it: four biases, a top whose rows are not batch x 200",
       "yolov3_detection_output_param { num_classes: 1 num_box: 2 confidence_threshold: 0.5 "
       "nms_threshold: 0.3 biases: 10 biases: 13 biases: 16 biases: 30 anchors_scale: 8 "
       "mask_group_num: 1 mask: 0 mask: 1 cpu_forward: 2 }",
       {{2, 12, 3, 5}},
       {jfw::DTYPE_FP32},
       {1, 1, 7, 7},
       true,
       "add_cpu_layer"},
      {"float core form: anchors 6-8 handed as the first three, the mask renumbered",
       "yolov3_detection_output_param { num_classes: 1 num_box: 3 confidence_threshold: 0.25 "
       "nms_threshold: 0.45 " +
           std::string(kBiases) +
           "anchors_scale: 32 mask_group_num: 1 mask: 6 mask: 7 mask: 8 cpu_forward: 0 }",
       {one},
       {jfw::DTYPE_FP32},
       {1, 1, 200, 7},
       true,
       "add_yolov3_detect_out_layer"},
      {"8-bit core form: seven mask entries in three groups, signs per bottom",
       "scaleconvertbacktofloat_input_mul: 0.5 scaleconvertbacktofloat_input_mul: 0.25 "
       "scaleconvertbacktofloat_input_mul: 0.125 scaleconvertbacktofloat_output_mul: 2 "
       "yolov3_detection_output_param { num_classes: 1 num_box: 2 confidence_threshold: 0.3 "
       "nms_threshold: 0.6 " +
           std::string(kBiases) +
           "anchors_scale: 32 anchors_scale: 16 anchors_scale: 8 mask_group_num: 3 mask: 8 "
           "mask: 7 mask: 5 mask: 4 mask: 2 mask: 1 mask: 0 cpu_forward: 0 }",
       {{1, 12, 2, 2}, {1, 12, 4, 4}, {1, 12, 8, 8}},
       {jfw::DTYPE_INT8, jfw::DTYPE_UINT8, jfw::DTYPE_INT8},
       {1, 1, 200, 7},
       false,
       "add_yolov3_detect_out_layer_fix8b"},
      {"8-bit CPU form: two heads, batch 3, twelve biases",
       "scaleconvertbacktofloat_input_mul: 0.5 scaleconvertbacktofloat_input_mul: 0.75 "
       "scaleconvertbacktofloat_output_mul: 0.0625 "
       "yolov3_detection_output_param { num_classes: 2 num_box: 3 confidence_threshold: 0.1 "
       "nms_threshold: 0.7 biases: 1 biases: 2 biases: 3 biases: 4 biases: 5 biases: 6 biases: 7 "
       "biases: 8 biases: 9 biases: 10 biases: 11 biases: 12 anchors_scale: 16 anchors_scale: 8 "
       "mask_group_num: 2 mask: 3 mask: 4 mask: 5 mask: 0 mask: 1 mask: 2 cpu_forward: 1 }",
       {{3, 21, 2, 3}, {3, 21, 4, 6}},
       {jfw::DTYPE_UINT8, jfw::DTYPE_INT8},
       {1, 1, 600, 7},
       false,
       "add_cpu_layer_fix8b"},
  };
  // The rows share one folder. deploy_traced starts the trace anew for each of them; with a trace
  // that went on growing, the second CPU row would find two calls.
  const std::string dir = qynetu_test::scratch_dir("yolo_calls");
  std::string cases = "[";
  for (size_t k = 0; k < rows.size(); ++k) {
    const CallRow& row = rows[k];
    SCOPED_TRACE(row.label);
    const std::string text = io_names(static_cast<int>(row.shapes.size())) + row.param;
    Layer l = make_layer(text, row.shapes, row.dtypes, row.top);
    ASSERT_NE(l.layer, nullptr);
    const std::vector<std::string> calls = deploy_traced(dir, l, row.fp32, row.entry);
    ASSERT_EQ(calls.size(), 1u);
    // The search above matched a prefix only; with the closing quote in place the float entry can
    // no longer be mistaken for its longer 8-bit name.
    ASSERT_EQ(calls[0].rfind(std::string("{\"entry\":\"") + row.entry + "\"", 0), 0u);
    const jfw::LayerParameter& lp = l.layer->layer_param();
    // The recorded call is itself a JSON object and is pasted in without quotes. num_classes is
    // passed separately beside the converted message, and "det" repeats the top's name from
    // io_names.
    std::string c =
        "{\"param\":" + qynetu::convert_pb_msg_to_json(lp.yolov3_detection_output_param()) +
        ",\"num_classes\":" + std::to_string(lp.yolov3_detection_output_param().num_classes()) +
        ",\"call\":" + calls[0] + ",\"b0\":" + dims_json(row.shapes[0]) +
        ",\"top_shape\":" + dims_json(row.top) + ",\"top\":\"det\",\"shapes\":[";
    std::string names, signs, scales;
    for (size_t b = 0; b < row.shapes.size(); ++b) {
      c += (b ? "," : "") + dims_json(row.shapes[b]);
      names += std::string(b ? "," : "") + "\"h" + std::to_string(b) + "\"";
      // Only UINT8 counts as unsigned; every other type, FP32 included, is written as 1.
      signs += std::string(b ? "," : "") + (row.dtypes[b] == jfw::DTYPE_UINT8 ? "0" : "1");
    }
    // Float rows have no multipliers, which gives an empty list here and 0 for the output scale.
    // std::to_string prints six decimals, enough to write the scales of this table exactly: 0.0625
    // becomes 0.062500. A scale with more digits would reach the oracle rounded.
    for (int s = 0; s < lp.scaleconvertbacktofloat_input_mul_size(); ++s)
      scales += (s ? "," : "") + std::to_string(lp.scaleconvertbacktofloat_input_mul(s));
    c += "],\"bottoms\":[" + names + "],\"signs\":[" + signs + "],\"in_scales\":[" + scales +
         "],\"out_scale\":" +
         std::to_string(lp.scaleconvertbacktofloat_output_mul_size()
                            ? lp.scaleconvertbacktofloat_output_mul(0)
                            : 0.0f) +
         "}";
    cases += (k ? "," : "") + c;
  }
  qynetu_test::write_file(dir + "/cases.json", cases + "]");
  const std::string command = std::string(QY_TEST_PYTHON) + " " + QY_TEST_SOURCE_DIR +
                              "/yolo_oracle.py calls " + dir + "/cases.json " + dir +
                              "/results.txt";
  // The assertion stops the test when the script fails, before a results file that may be absent
  // or half written is read.
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::istringstream results(qynetu_test::read_file(dir + "/results.txt"));
  for (const CallRow& row : rows) {
    std::string line;
    // Reading line by line also catches a script that answered fewer cases than it was given.
    ASSERT_TRUE(static_cast<bool>(std::getline(results, line)));
    EXPECT_EQ(line, "ok") << row.label;
  }
}

// ---------------------------------------------------------------------------
// The Yolo converter's core calls, each value by meaning.

TEST(QynetuYolo, YoloCallsCarryTheLayersValues) {
  struct Row {
    const char* label;
    std::string param;
    bool fp32;
    jfw::blob_data_type in;
    const char* entry;
    // The whole argument list as the trace prints it, compared as text, so order and number format
    // count too.
    std::string args;
  };
  const std::string io = "name: \"L\" type: \"Yolo\" bottom: \"x\" top: \"y\" ";
  const std::string q = "scaleconvertbacktofloat_input_mul: 0.125 ";
  // In 8 bits the arguments are bottom shape, name, sign and scale, then top shape and name, then
  // n, classes, coords, background and softmax. The first row asks for n 5 and coords 6 but must
  // hand over 3,1,4,0,0, while the float call passes 5,1,6,0,0. The third row has softmax on and
  // an unsigned bottom, so its sign is 0 and its counts come through as given.
  const std::vector<Row> rows = {
      {"8-bit yolo layer: three anchors of four coordinates whatever it says",
       io + q + "yolo_param { classes: 1 n: 5 coords: 6 background: 0 softmax: 0 }", false,
       jfw::DTYPE_INT8, "add_yolo_fix8b_to_fp32_layer",
       "[1,18,2,3],\"x\",1,0.125,[1,18,2,3],\"y\",3,1,4,0,0"},
      {"the same layer in float keeps 5 and 6",
       io + "yolo_param { classes: 1 n: 5 coords: 6 background: 0 softmax: 0 }", true,
       jfw::DTYPE_FP32, "add_yolo_layer", "[1,18,2,3],\"x\",[1,18,2,3],\"y\",5,1,6,0,0"},
      {"8-bit region layer from an unsigned bottom keeps its counts",
       io + q + "yolo_param { classes: 1 n: 3 coords: 4 background: 1 softmax: 1 }", false,
       jfw::DTYPE_UINT8, "add_yolo_fix8b_to_fp32_layer",
       "[1,18,2,3],\"x\",0,0.125,[1,18,2,3],\"y\",3,1,4,1,1"},
  };
  const std::string dir = qynetu_test::scratch_dir("yolo_deploy");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    Layer l = make_layer(row.param, {{1, 18, 2, 3}}, {row.in}, {1, 18, 2, 3});
    const std::vector<std::string> calls = deploy_traced(dir, l, row.fp32, row.entry);
    ASSERT_EQ(calls.size(), 1u);
    // Comparing the complete line makes a missing, additional or swapped argument fail alike.
    EXPECT_EQ(calls[0],
              std::string("{\"entry\":\"") + row.entry + "\",\"args\":[" + row.args + "]}");
  }
}

// ---------------------------------------------------------------------------
// The graph-language decode on the host reference against numpy.

TEST(QynetuYolo, DecodeMatchesNumpy) {
  // Batch, the smallest head's height and width, and the number of classes; the other two heads
  // are derived from these. The threshold is kept as text because it is pasted into the net
  // description.
  struct Row {
    const char* label;
    int batch, h0, w0, classes;
    const char* conf;
  };
  // The logit of a threshold t is ln(t / (1 - t)): 0 for 0.5 and about -0.85 for 0.3. The second
  // row thus tells a comparison with the logit from one with plain 0, and its two images show
  // whether the grid offsets are applied to every image.
  const std::vector<Row> rows = {
      {"threshold 0.5 (logit 0), one image, two classes", 1, 1, 2, 2, "0.5"},
      {"threshold 0.3, two images share the grid offsets, one class", 2, 2, 1, 1, "0.3"},
  };
  const std::string dir = qynetu_test::scratch_dir("yolo_decode");
  std::string cases = "[";
  std::vector<std::string> got;
  for (size_t k = 0; k < rows.size(); ++k) {
    const Row& row = rows[k];
    SCOPED_TRACE(row.label);
    const std::string rdir = dir + "/" + std::to_string(k);
    std::filesystem::create_directories(rdir);
    // Three anchors for each cell, each with four box values, one objectness and the class scores:
    // 3 * (2 + 5) = 21 for two classes and 18 for one.
    const int c = 3 * (row.classes + 5);
    std::string net = "name: \"d\"\n";
    // Each head has twice the height and width of the one before: the second row gives 2x1, 4x2
    // and 8x4. The middle head is unsigned so that both ways of reading a byte are used in one
    // decode.
    for (int i = 0; i < 3; ++i) {
      const int f = 1 << i;
      net += qynetu_test::input("h" + std::to_string(i),
                                "dim: " + std::to_string(row.batch) + " dim: " + std::to_string(c) +
                                    " dim: " + std::to_string(row.h0 * f) +
                                    " dim: " + std::to_string(row.w0 * f),
                                i == 1 ? "UINT8" : "INT8");
    }
    // cpu_forward 2 selects the decode in the 8-bit converter. The three input multipliers differ,
    // so using one head's scale for another changes the values.
    net += "layer { " + io_names(3) +
           "scaleconvertbacktofloat_input_mul: 0.05 scaleconvertbacktofloat_input_mul: 0.02 "
           "scaleconvertbacktofloat_input_mul: 0.04 scaleconvertbacktofloat_output_mul: 1 "
           "output_is_float: true yolov3_detection_output_param { num_classes: " +
           std::to_string(row.classes) + " num_box: 3 confidence_threshold: " + row.conf +
           " nms_threshold: 0.45 " + kBiases +
           "anchors_scale: 32 anchors_scale: 16 anchors_scale: 8 mask_group_num: 3 mask: 6 "
           "mask: 7 mask: 8 mask: 3 mask: 4 mask: 5 mask: 0 mask: 1 mask: 2 cpu_forward: 2 } }\n";
    ASSERT_TRUE(qynetu_test::write_jmodel(rdir, "net", net));
    // The decoded top has its own shape, not the detections' of the
    // framework's blob: its host values are read as they are.
    EXPECT_EXIT(
        [&]() {
          // Set in the child alone, so the parent's environment and the other tests are
          // unaffected. It must come before the deploy, whose host values are looked up below.
          setenv("QYLANG_DEBUG_MIDDLE_TENSORS", "1", 1);
          RowNet r = qynetu_test::load(rdir, false);
          qynetu_test::deploy(rdir, r, false, qylang::BOTH);
          auto it = qylang::IRBuilder::ref_data.find("det");
          // A missing "det" ends the child with a status of its own, which the expected 0 turns
          // into a failure.
          if (it == qylang::IRBuilder::ref_data.end()) std::exit(4);
          std::vector<float> v(it->second.size() / sizeof(float));
          // The reference is kept as raw bytes. Copying them into floats avoids reading them
          // through a pointer of another type, and the element count is the byte count divided by
          // four.
          std::memcpy(v.data(), it->second.data(), v.size() * sizeof(float));
          std::ofstream out(rdir + "/host.txt");
          // Nine significant digits are enough to bring any float back unchanged from text, so
          // writing the file adds no error to the comparison.
          out.precision(9);
          for (float e : v) out << e << " ";
          // std::exit does not destroy local objects, so without this close the last buffered
          // numbers would never reach the file.
          out.close();
          std::exit(0);
        }(),
        ExitedWithCode(0), "");
    // The child's memory is gone once it has exited; the file is the only way back for its values.
    got.push_back(qynetu_test::read_file(rdir + "/host.txt"));
    // The net is loaded again in this process to get at the inputs. The comparison relies on this
    // load giving the same input values as the child's.
    RowNet r = qynetu_test::load(rdir, false);
    const jfw::LayerParameter& lp = r.layer().layer_param();
    std::string cs =
        "{\"param\":" + qynetu::convert_pb_msg_to_json(lp.yolov3_detection_output_param()) +
        ",\"in_scales\":[0.05,0.02,0.04],\"inputs\":[";
    std::string shapes;
    for (int i = 0; i < 3; ++i) {
      cs += (i ? "," : "") + json_list(blob_values(*r.bottoms()[i]));
      shapes += (i ? "," : "") + dims_json(r.bottoms()[i]->shape());
    }
    cases += (k ? "," : "") + cs + "],\"shapes\":[" + shapes + "]}";
  }
  qynetu_test::write_file(dir + "/cases.json", cases + "]");
  const std::string command = std::string(QY_TEST_PYTHON) + " " + QY_TEST_SOURCE_DIR +
                              "/yolo_oracle.py decode " + dir + "/cases.json " + dir +
                              "/results.txt";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::istringstream results(qynetu_test::read_file(dir + "/results.txt"));
  for (size_t k = 0; k < rows.size(); ++k) {
    SCOPED_TRACE(rows[k].label);
    std::string line;
    ASSERT_TRUE(static_cast<bool>(std::getline(results, line)));
    const std::vector<double> want = qynetu_test::read_numbers(line);
    const std::vector<double> host = qynetu_test::read_numbers(got[k]);
    ASSERT_EQ(host.size(), want.size());
    size_t zeros = 0;
    for (size_t i = 0; i < want.size(); ++i) {
      // The tolerance is relative for values above 1 and absolute below: 200 may be off by 0.002,
      // 0.01 by 0.00001.
      EXPECT_NEAR(host[i], want[i], 1e-5 * std::max(1.0, std::abs(want[i]))) << i;
      // Counts exact zeros in numpy's answer, which stand for gated objectness. The bounds after
      // the loop keep the row meaningful: with none, the threshold would go untested, and with
      // half or more, too little of the decode would be compared.
      zeros += want[i] == 0.0;
    }
    // Some objectness is gated, some passes.
    EXPECT_GT(zeros, 0u);
    EXPECT_LT(zeros, want.size() / 2);
  }
}

// ---------------------------------------------------------------------------
// The framework's float Yolo forward against numpy.

TEST(QynetuYolo, FloatYoloForwardMatchesNumpy) {
  auto yolo = [](const std::string& p) {
    return "layer { name: \"L\" type: \"Yolo\" bottom: \"data\" top: \"L\" yolo_param { " + p +
           " } }\n";
  };
  struct Row {
    const char* label;
    std::string dims, layer;
  };
  // The channels are n * (coords + 1 + classes): 3 * (4 + 1 + 2) = 21 in the first row and 3 * (4
  // + 1 + 4) = 27 in the last. The background flag adds no channel. The second row has 28, which
  // is four anchors of 7, while n says 3, so the last 7 channels belong to no anchor that the
  // layer handles.
  const std::vector<Row> rows = {
      {"yolo layer: logistic per class, sizes raw", "dim: 2 dim: 21 dim: 2 dim: 3",
       yolo("classes: 2 n: 3 coords: 4 background: 0 softmax: 0")},
      {"yolo layer with a raw background score and a fourth anchor passed through",
       "dim: 1 dim: 28 dim: 3 dim: 2", yolo("classes: 2 n: 3 coords: 4 background: 1 softmax: 0")},
      {"region layer: softmax over the classes", "dim: 1 dim: 24 dim: 2 dim: 2",
       yolo("classes: 3 n: 3 coords: 4 background: 0 softmax: 1")},
      {"region layer: softmax over background and classes", "dim: 1 dim: 27 dim: 2 dim: 2",
       yolo("classes: 4 n: 3 coords: 4 background: 1 softmax: 1")},
  };
  std::vector<qynetu_test::OracleRow> table;
  for (const Row& row : rows)
    table.push_back(
        {row.label, qynetu_test::input("data", row.dims, "FP32") + row.layer, true, false});
  // The helper runs every net of the table and the oracle. The callback describes the filled net
  // to the script: the layer's parameters, the flat input values and the shape needed to fold them
  // back.
  qynetu_test::expect_rows_match_oracle(
      qynetu_test::scratch_dir("yolo_values"), "yolo_oracle.py yolo", table,
      qynetu_test::fill_seeded,
      [](size_t, const RowNet& r) {
        return "{\"param\":" +
               qynetu::convert_pb_msg_to_json(r.layer().layer_param().yolo_param()) +
               ",\"x\":" + json_list(blob_values(*r.bottoms()[0])) +
               ",\"xshape\":" + dims_json(r.bottoms()[0]->shape()) + "}";
      },
      {1e-5, true, qynetu_test::more_distinct_than(8)});
}

// ---------------------------------------------------------------------------
// The framework's float YOLOv3 detection output against numpy.

TEST(QynetuYolo, FloatDetectionOutputMatchesNumpy) {
  struct Row {
    const char* label;
    std::vector<std::string> dims;
    std::string param;
  };
  // The scales undo the grid sizes of the first row: 2 * 32, 4 * 16 and 8 * 8 are all 64, so the
  // three heads describe one image size. The masks are listed in the same order, the largest
  // anchors going to the coarsest grid.
  const std::string three = std::string(kBiases) +
                            "anchors_scale: 32 anchors_scale: 16 anchors_scale: 8 "
                            "mask_group_num: 3 mask: 6 mask: 7 mask: 8 mask: 3 mask: 4 mask: 5 "
                            "mask: 0 mask: 1 mask: 2 ";
  // An overlap ratio cannot exceed 1, so nms_threshold 1 suppresses nothing and the second row
  // tests selection by confidence alone. The third needs just one box and one pair of biases,
  // giving 1 * (1 + 5) = 6 channels, and expects two rows of -1 for its two images.
  const std::vector<Row> rows = {
      {"three heads, two images, overlapping boxes suppressed",
       {"dim: 2 dim: 21 dim: 2 dim: 2", "dim: 2 dim: 21 dim: 4 dim: 4",
        "dim: 2 dim: 21 dim: 8 dim: 8"},
       "num_classes: 2 num_box: 3 confidence_threshold: 0.3 nms_threshold: 0.45 " + three},
      {"one head of anchors 6-8, a threshold only some boxes pass, no suppression",
       {"dim: 1 dim: 24 dim: 3 dim: 5"},
       "num_classes: 3 num_box: 3 confidence_threshold: 0.35 nms_threshold: 1 " +
           std::string(kBiases) + "anchors_scale: 32 mask_group_num: 1 mask: 6 mask: 7 mask: 8 "},
      {"a threshold no box passes: one row of -1 per image",
       {"dim: 2 dim: 6 dim: 2 dim: 2"},
       "num_classes: 1 num_box: 1 confidence_threshold: 0.99 nms_threshold: 0.5 biases: 10 "
       "biases: 14 anchors_scale: 8 mask_group_num: 1 mask: 0 "},
  };
  std::vector<qynetu_test::OracleRow> table;
  for (const Row& row : rows) {
    std::string net;
    // The inputs take the names h0, h1 and so on that io_names uses for the layer's bottoms; with
    // other names the layer would not be connected to them.
    for (size_t k = 0; k < row.dims.size(); ++k)
      net += qynetu_test::input("h" + std::to_string(k), row.dims[k], "FP32");
    net += "layer { " + io_names(static_cast<int>(row.dims.size())) +
           "yolov3_detection_output_param { " + row.param + " } }\n";
    table.push_back({row.label, net, true, false});
  }
  qynetu_test::expect_rows_match_oracle(
      qynetu_test::scratch_dir("yolo_detect"), "yolo_oracle.py detect", table,
      qynetu_test::fill_seeded,
      [](size_t, const RowNet& r) {
        const jfw::LayerParameter& lp = r.layer().layer_param();
        std::string c =
            "{\"param\":" + qynetu::convert_pb_msg_to_json(lp.yolov3_detection_output_param()) +
            ",\"inputs\":[";
        std::string shapes;
        // Values and shapes go into two lists in the same head order, because the values are
        // written flat.
        for (size_t i = 0; i < r.bottoms().size(); ++i) {
          c += (i ? "," : "") + json_list(blob_values(*r.bottoms()[i]));
          shapes += (i ? "," : "") + dims_json(r.bottoms()[i]->shape());
        }
        return c + "],\"shapes\":[" + shapes + "]}";
      },
      {1e-5, true, {}});
}

// ---------------------------------------------------------------------------
// Test layers and their descriptions.

using qynetu_test::Generated;
// Both layer types are generated from the same list of seeds.
const qynetu_test::Seeds kSeeds = {{1, true}, {5, true}, {1, false}, {3, false}};

// Plain comma-separated dimensions without brackets, "1,24,2,3", as compared with the oracle's
// text; an empty shape gives an empty text.
std::string shape_text(const std::vector<int>& s) {
  std::string t;
  for (size_t d = 0; d < s.size(); ++d) t += (d ? "," : "") + std::to_string(s[d]);
  return t;
}

// The checks are split in two. What must hold for every seed is tested in the callback, which
// returns false when it does not. What depends on the random draws is written to the stream and
// compared with the text of the Python model. A new field in a generator belongs in one of the two
// places, and a change to the printed format must be made in the script as well.
TEST(QynetuYolo, TestLayersFollowTheRandModel) {
  qynetu_test::expect_generated_like_the_model(
      "Yolo", "yolo_gen", kSeeds,
      [](const Generated& g, qynetu::BaseOp& op, std::ostream& out) {
        const jfw::LayerParameter& p = g.p;
        const jfw::YoloParameter& y = p.yolo_param();
        // The layer is named after its top, has one signed 8-bit bottom and marks its output, but
        // not its input, as float. The data pointer must be null. The multipliers can be compared
        // for equality because both sides are the same float literal.
        if (p.type() != "Yolo" || p.phase() != jfw::TEST || p.bottom_size() != 1 ||
            p.top_size() != 1 || p.name() != p.top(0) || g.shapes.size() != 1 ||
            g.dtypes != std::vector<jfw::blob_data_type>{jfw::DTYPE_INT8} ||
            g.types != std::vector<jfw::blob_type>{jfw::BLOB_NEURON} || g.data.size() != 1 ||
            g.data[0] || p.forward_with_float() || !p.output_is_float() ||
            p.input_tensor_is_float_size() != 1 || p.input_tensor_is_float(0) ||
            p.scaleconvertbacktofloat_input_mul_size() != 1 ||
            p.scaleconvertbacktofloat_input_mul(0) != 0.003906f ||
            p.scaleconvertbacktofloat_output_mul_size() != 1 ||
            p.scaleconvertbacktofloat_output_mul(0) != 0.003906f)
          return false;
        out << p.bottom(0) << " " << p.top(0) << " " << shape_text(g.shapes[0])
            << " classes=" << y.classes() << " n=" << y.n() << " coords=" << y.coords()
            << " background=" << y.background() << " softmax=" << y.softmax() << "\n"
            << op.layer_param_brief_info(p, g.shapes, g.dtypes, g.types) << "\n";
        return true;
      },
      "yolo_oracle.py");
  qynetu_test::expect_generated_like_the_model(
      "Yolov3DetectionOutput", "yolov3_gen", kSeeds,
      [](const Generated& g, qynetu::BaseOp& op, std::ostream& out) {
        const jfw::LayerParameter& p = g.p;
        const jfw::Yolov3DetectionOutputParameter& y = p.yolov3_detection_output_param();
        // The repeated fields are copied into vectors so that length, order and values are
        // compared in one step.
        const std::vector<uint32_t> mask(y.mask().begin(), y.mask().end());
        const std::vector<uint32_t> scales(y.anchors_scale().begin(), y.anchors_scale().end());
        // As with Yolo, but for three bottoms. The mask groups run from the largest anchors to the
        // smallest, in step with the scales 32, 16 and 8, so a permuted list fails even when it
        // holds the same numbers.
        if (p.type() != "Yolov3DetectionOutput" || p.phase() != jfw::TEST || p.bottom_size() != 3 ||
            p.top_size() != 1 || p.name() != p.top(0) || g.shapes.size() != 3 ||
            g.dtypes != std::vector<jfw::blob_data_type>(3, jfw::DTYPE_INT8) ||
            g.types != std::vector<jfw::blob_type>(3, jfw::BLOB_NEURON) || g.data.size() != 3 ||
            g.data[0] || g.data[1] || g.data[2] || y.num_box() != 3 || y.mask_group_num() != 3 ||
            mask != std::vector<uint32_t>{6, 7, 8, 3, 4, 5, 0, 1, 2} ||
            scales != std::vector<uint32_t>{32, 16, 8} || !p.output_is_float() ||
            p.input_tensor_is_float_size() != 3 ||
            p.scaleconvertbacktofloat_input_mul_size() != 3 ||
            p.scaleconvertbacktofloat_input_mul(2) != 0.003906f ||
            p.scaleconvertbacktofloat_output_mul_size() != 1 ||
            p.scaleconvertbacktofloat_input() != 0.003906f ||
            p.scaleconvertbacktofloat_output() != 0.003906f)
          return false;
        std::string biases;
        // Biases are stored as floating-point numbers; without the cast std::to_string would write
        // 8.000000 where 8 is compared.
        for (int i = 0; i < y.biases_size(); ++i)
          biases += (i ? "," : "") + std::to_string(static_cast<int>(y.biases(i)));
        char conf[64];
        // A fixed six decimals makes the text independent of stream settings, so it can be
        // compared with the script's character by character.
        snprintf(conf, sizeof(conf), "conf=%.6f nms=%.6f", y.confidence_threshold(),
                 y.nms_threshold());
        out << p.bottom(0) << " " << p.bottom(1) << " " << p.bottom(2) << " " << p.top(0) << " "
            << shape_text(g.shapes[0]) << " " << shape_text(g.shapes[1]) << " "
            << shape_text(g.shapes[2]) << " classes=" << y.num_classes() << " " << conf
            << " biases=" << biases << "\n"
            << op.layer_param_brief_info(p, g.shapes, g.dtypes, g.types) << "\n";
        return true;
      },
      "yolo_oracle.py");
}

TEST(QynetuYolo, BriefTextsAndCallerGivenLists) {
  jfw::LayerParameter p;
  // forward_with_float is not set in this text, and the description must still show it, with its
  // default of 0.
  ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(
      "yolov3_detection_output_param { num_classes: 3 num_box: 3 cpu_forward: 1 }", &p));
  auto op = qynetu::create_op_by_name("Yolov3DetectionOutput");
  EXPECT_EQ(op->layer_param_brief_info(p, {{1, 24, 2, 3}, {1, 24, 4, 6}, {1, 24, 8, 12}},
                                       std::vector<jfw::blob_data_type>(3, jfw::DTYPE_INT8),
                                       std::vector<jfw::blob_type>(3, jfw::BLOB_NEURON)),
            "fmap0 shape=[1,24,2,3],i8, fmap1 shape=[1,24,4,6],i8, fmap2 shape=[1,24,8,12],i8, "
            "num_classes=3, num_box=3, cpu_forward=1, forward_with_float=0");
  jfw::LayerParameter q;
  ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(
      "yolo_param { classes: 3 n: 3 coords: 4 background: 0 softmax: 1 }", &q));
  EXPECT_EQ(qynetu::create_op_by_name("Yolo")->layer_param_brief_info(
                q, {{2, 24, 7, 5}}, {jfw::DTYPE_INT8}, {jfw::BLOB_NEURON}),
            "fmap shape=[2,24,7,5],i8, classes=3, n=3, background=0, softmax=1");
  // Caller-given shapes are used unchanged, names and the layer name too.
  Generated g;
  // Nine channels do not fit three boxes of any class count, which would need a multiple of 3 * 5
  // plus the classes; the generator must still leave given shapes as they are.
  g.shapes = {{1, 9, 1, 1}, {1, 9, 2, 2}, {1, 9, 4, 4}};
  const std::string name = "det";
  const std::vector<std::string> bottoms = {"a", "b", "c"}, tops = {"t"};
  op->gen_test_layer_param(g.p, g.shapes, g.dtypes, g.types, g.data, &name, &bottoms, &tops, true);
  EXPECT_EQ(g.shapes, (std::vector<std::vector<int>>{{1, 9, 1, 1}, {1, 9, 2, 2}, {1, 9, 4, 4}}));
  EXPECT_EQ(g.p.name(), "det");
  EXPECT_EQ(g.p.bottom(2), "c");
  EXPECT_EQ(g.p.top(0), "t");
  // A given type list with an unsigned second entry is refused there.
  const std::vector<jfw::blob_data_type> mixed = {jfw::DTYPE_INT8, jfw::DTYPE_UINT8,
                                                  jfw::DTYPE_INT8};
  EXPECT_EXIT(
      [&]() {
        Generated h;
        h.dtypes = mixed;
        op->gen_test_layer_param(h.p, h.shapes, h.dtypes, h.types, h.data, nullptr, nullptr,
                                 nullptr, true);
        std::exit(0);
      }(),
      ExitedWithCode(255), "Check failed: bottom_dtypes\\[1\\] == jfw::DTYPE_INT8 ");
}

// ---------------------------------------------------------------------------
// Refusals: one line naming the layer or the failed check.

TEST(QynetuYolo, BadLayersAreRefused) {
  struct Row {
    const char* label;
    std::string text;
    // How many bottom blobs the converter is given. It is kept apart from the bottoms named in the
    // text and must be set along with them.
    int heads;
    bool fp32;
    const char* message;
  };
  // Two bases for the rows: `y` starts a Yolo layer with one bottom, and `q3` supplies one input
  // multiplier for each of three bottoms, so that an 8-bit row gets past the check of their number
  // and fails where it is meant to.
  const std::string y = "name: \"L\" type: \"Yolo\" bottom: \"x\" top: \"y\" ";
  const std::string q3 =
      "scaleconvertbacktofloat_input_mul: 1 scaleconvertbacktofloat_input_mul: 1 "
      "scaleconvertbacktofloat_input_mul: 1 scaleconvertbacktofloat_output_mul: 1 ";
  // Left open on purpose: the rows add mask_group_num, or a nineteenth bias first, and then the
  // closing brace. All else in it is complete, so the added field is the only thing that can be
  // refused.
  const std::string v = "yolov3_detection_output_param { num_classes: 1 num_box: 3 " +
                        std::string(kBiases) +
                        "anchors_scale: 32 anchors_scale: 16 "
                        "anchors_scale: 8 mask: 6 mask: 7 mask: 8 mask: 3 mask: 4 mask: 5 mask: 0 "
                        "mask: 1 mask: 2 ";
  // Each row breaks one rule in a layer that is otherwise complete enough to reach that check. In
  // the row with a mask entry past the biases, entry 1 needs the numbers at 2 and 3, but two
  // biases make up pair 0 only. The messages are regular expressions, so brackets and bars are
  // escaped.
  const std::vector<Row> rows = {
      {"Yolo background 2", y + "yolo_param { classes: 1 n: 3 coords: 4 background: 2 }", 1, true,
       "Check failed: background == 0 \\|\\| background == 1 background should be either 0 or 1 "
       "\\(i.e., bool\\)! layer 'L'"},
      {"Yolo background 2 in 8 bits",
       y + "scaleconvertbacktofloat_input_mul: 1 yolo_param { classes: 1 n: 3 coords: 4 "
           "background: 2 }",
       1, false, "Check failed: background == 0 \\|\\| background == 1 background should be"},
      {"Yolo softmax 3 in 8 bits",
       y + "scaleconvertbacktofloat_input_mul: 1 yolo_param { classes: 1 n: 3 coords: 4 "
           "softmax: 3 }",
       1, false, "Check failed: softmax == 0 \\|\\| softmax == 1 softmax should be either"},
      {"Yolo in 8 bits with two bottoms",
       y + "bottom: \"x2\" scaleconvertbacktofloat_input_mul: 1 yolo_param { classes: 1 n: 3 "
           "coords: 4 }",
       2, false, "Check failed: bottom.size\\(\\) == 1 layer 'L'"},
      {"no num_classes", io_names(3) + "yolov3_detection_output_param { mask_group_num: 3 }", 3,
       true, "Must specify num_classes; layer 'L'"},
      {"mask_group_num 0", io_names(3) + v + "mask_group_num: 0 }", 3, true,
       "layer 'L' \\(Yolov3DetectionOutput\\): mask_group_num must be positive"},
      {"nineteen biases", io_names(3) + v + "biases: 1 mask_group_num: 3 }", 3, true,
       "layer 'L' \\(Yolov3DetectionOutput\\): 19 biases, 3 anchor scales and 9 mask entries"},
      {"two bottoms for three mask groups", io_names(2) + v + "mask_group_num: 3 }", 2, true,
       "Check failed: \\(int\\)bottom.size\\(\\) == mask_group_num_ layer 'L'"},
      {"8 bits with two input scales for three bottoms",
       io_names(3) +
           "scaleconvertbacktofloat_input_mul: 1 scaleconvertbacktofloat_input_mul: 1 "
           "scaleconvertbacktofloat_output_mul: 1 " +
           v + "mask_group_num: 3 }",
       3, false,
       "Check failed: p->layer_param\\(\\).scaleconvertbacktofloat_input_mul_size\\(\\) == "
       "bottom.size\\(\\) layer 'L'"},
      {"the decode with two heads",
       io_names(2) +
           "scaleconvertbacktofloat_input_mul: 1 scaleconvertbacktofloat_input_mul: 1 "
           "scaleconvertbacktofloat_output_mul: 1 yolov3_detection_output_param { num_classes: 1 "
           "num_box: 3 biases: 1 biases: 2 mask: 0 mask: 0 mask: 0 mask: 0 mask: 0 mask: 0 "
           "mask_group_num: 2 cpu_forward: 2 }",
       2, false, "Check failed: ins.size\\(\\) == 3 layer 'L'"},
      {"core form with a mask entry past the biases",
       io_names(1) + "yolov3_detection_output_param { num_classes: 1 num_box: 1 biases: 1 "
                     "biases: 2 anchors_scale: 8 mask: 1 mask_group_num: 1 cpu_forward: 0 }",
       1, true,
       "layer 'L' \\(Yolov3DetectionOutput\\): mask entry 1 names no pair of the 2 biases"},
      {"the decode with a stride list of two",
       io_names(3) + q3 + "yolov3_detection_output_param { num_classes: 1 num_box: 3 " + kBiases +
           "anchors_scale: 32 anchors_scale: 16 mask: 6 mask: 7 mask: 8 mask: 3 mask: 4 mask: 5 "
           "mask: 0 mask: 1 mask: 2 mask_group_num: 3 cpu_forward: 2 }",
       3, false, "the decode needs 9 mask entries and 3 anchor scales, not 9 and 2"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // Every bottom gets the same 18-channel shape; the refusals depend on counts and parameters,
    // not on the grids.
    const std::vector<std::vector<int>> shapes(row.heads, std::vector<int>{1, 18, 2, 2});
    const std::vector<jfw::blob_data_type> dtypes(row.heads,
                                                  row.fp32 ? jfw::DTYPE_FP32 : jfw::DTYPE_INT8);
    const std::vector<int> top = {1, 1, 200, 7};
    EXPECT_EXIT(
        [&]() {
          // The layer is created within the child, so that a refusal made while it is being
          // created also counts, not only one from the converter.
          Layer l = make_layer(row.text, shapes, dtypes, top);
          qynetu_test::start_core_trace(qynetu_test::scratch_dir("yolo_refusal"), false);
          // The address serves merely as a handle that is not null. The core calls are recorded,
          // not run, so nothing needs a real compiler behind it.
          static int dummy = 0;
          qylang::set_qycompiler(&dummy);
          // Handle and mode are global to the graph language and are set before the converter
          // runs; being set in the child, they do not leak into other tests.
          qylang::set_mode(qylang::COMPILE_TPU);
          auto op = qynetu::create_op(l.layer);
          if (row.fp32) {
            op->add_layer_fp32(&dummy, l.bottoms, l.tops);
          } else {
            op->add_layer_fix8b(&dummy, l.bottoms, l.tops);
          }
          // Reached only when nothing was refused; status 0 then fails the row.
          std::exit(0);
        }(),
        ExitedWithCode(255), row.message);
  }
}

// ---------------------------------------------------------------------------
// A detector's head compiled for the QY7104X with the result check: an
// 8-bit convolution whose map the Yolo layer reads in float.

TEST(QynetuYolo, SmallNetCompilesWithTheResultCheck) {
  // One weight for each of 18 outputs, 3 inputs and 3x3 kernel places, 486 in all. As 37 and 255
  // share no factor, the values go through all of -127 to 127 before they repeat: i=0 gives -127,
  // i=7 gives 259 % 255 - 127 = -123.
  std::string weights;
  for (int i = 0; i < 18 * 3 * 9; ++i)
    weights += " int32_data: " + std::to_string((i * 37) % 255 - 127);
  // Eighteen outputs are what three anchors of one class need, 3 * (4 + 1 + 1). Padding of 1 with
  // a 3x3 kernel keeps the 6x6 grid.
  const std::string head =
      "name: \"y\"\n" + qynetu_test::input("data", "dim: 1 dim: 3 dim: 6 dim: 6", "INT8") +
      "layer { name: \"conv1\" type: \"Convolution\" bottom: \"data\" top: \"conv1\"\n"
      "  convolution_param { num_output: 18 kernel_size: 3 pad: 1 bias_term: false }\n"
      "  blobs { shape { dim: 18 dim: 3 dim: 3 dim: 3 } dtype: INT8 right_shift_num: 7" +
      weights + " }\n}\n";
  // `road` holds the layer fields that decide between the float and the 8-bit converter and may be
  // empty; `p` is the body of yolo_param. The multiplier 0.05 is present in both cases, since the
  // convolution's map is 8-bit either way.
  auto yolo = [&](const std::string& road, const std::string& p) {
    return head + "layer { name: \"yolo\" type: \"Yolo\" bottom: \"conv1\" top: \"yolo\" " + road +
           "output_is_float: true scaleconvertbacktofloat_input_mul: 0.05 yolo_param { " + p +
           " } }\nlayer { name: \"out\" type: \"Output\" bottom: \"yolo\" }\n";
  };
  // The float road (as the calibration leaves the layer) and the core's
  // 8-bit composite.
  const std::vector<qynetu_test::NetCase> cases = {
      {"yolo_head_float",
       yolo("forward_with_float: true input_tensor_is_float: false ",
            "classes: 1 n: 3 coords: 4 background: 0 softmax: 0"),
       {"qynetu: Yolo::add_layer_fp32(): layer-name=yolo"}},
      {"region_head_int8",
       yolo("", "classes: 1 n: 3 coords: 4 background: 1 softmax: 1"),
       {"qynetu: Yolo::add_layer_fix8b(): layer-name=yolo",
        "Yolov2: Region layer, softmax on classes' confidences."}},
  };
  for (const auto& c : cases) qynetu_test::compile_checked(c);
}

// A float detector head calibrated to 8 bits: the Yolo layer is left in
// float, the convolution quantised, and the result compiles with the check.
TEST(QynetuYolo, CalibrationLeavesYoloInFloat) {
  const std::string dir = qynetu_test::scratch_dir("yolo_calibrated");
  // Weights from -0.25 to 0.25 in steps of 1/40: i=1 gives (37 % 21 - 10) / 40 = 0.15.
  std::string weights;
  for (int i = 0; i < 18 * 3 * 9; ++i)
    weights += " data: " + std::to_string(((i * 37) % 21 - 10) / 40.0);
  const std::string net =
      "name: \"c\"\n" + qynetu_test::input("data", "dim: 1 dim: 3 dim: 6 dim: 6", "FP32") +
      "layer { name: \"conv1\" type: \"Convolution\" bottom: \"data\" top: \"conv1\"\n"
      "  convolution_param { num_output: 18 kernel_size: 3 pad: 1 bias_term: false }\n"
      "  blobs { shape { dim: 18 dim: 3 dim: 3 dim: 3 }" +
      weights +
      " }\n}\n"
      "layer { name: \"yolo\" type: \"Yolo\" bottom: \"conv1\" top: \"yolo\" "
      "yolo_param { classes: 1 n: 3 coords: 4 background: 0 softmax: 0 } }\n"
      "layer { name: \"out\" type: \"Output\" bottom: \"yolo\" }\n";
  ASSERT_TRUE(qynetu_test::write_jmodel(dir, "net", net));
  // write_jmodel names its weights net.int8jmodel whatever they hold. The float weights are moved
  // to the name the calibration reads, which also frees the old name for the calibrated weights
  // compiled below.
  std::filesystem::rename(dir + "/net.int8jmodel", dir + "/net.fp32jmodel");
  ASSERT_EQ(qynetu_test::calibrate_net_by_max(dir, 2), 0);
  jfw::NetParameter calibrated;
  ASSERT_TRUE(jfw::ReadProtoFromTextFile(dir + "/net_int8.prototxt", &calibrated));
  for (const auto& l : calibrated.layer()) {
    // Input and Output layers carry no computation, so the rule below is not asked of them.
    if (l.type() == "Input" || l.type() == "Output") continue;
    // One comparison for both directions: the Yolo layer must be marked as float and every other
    // layer must not be.
    EXPECT_EQ(l.forward_with_float(), l.type() == "Yolo") << l.name();
    if (l.type() == "Yolo") {
      EXPECT_TRUE(l.output_is_float());
    }
  }
  // Started after the calibration, so the trace covers the compilation and not the calibration's
  // own work.
  qynetu_test::start_core_trace(dir, true);
  EXPECT_EXIT(qynetu_test::compile_qy7104x_and_exit(dir, dir + "/net_int8.prototxt",
                                                    dir + "/net.int8jmodel", "", dir + "/u", 2),
              ExitedWithCode(0), "");
}

// The detection output as a host CPU layer: the core hands it to the chip's
// detection-output layer, which runs in a dynamic subnet. The heads' values
// come from files; numpy's model of the layer gives the rows, which must be
// the check's reference, and their number, which must be the kernel's (the
// check compares only the rows the kernel wrote).
TEST(QynetuYolo, DetectionOutputCompilesWithTheResultCheck) {
  const std::string dir = qynetu_test::scratch_dir("yolo_detect_compile");
  const std::string param =
      "num_classes: 1 num_box: 3 confidence_threshold: 0.3 nms_threshold: 0.45 " +
      std::string(kBiases) +
      "anchors_scale: 32 anchors_scale: 16 anchors_scale: 8 mask_group_num: 3 mask: 6 mask: 7 "
      "mask: 8 mask: 3 mask: 4 mask: 5 mask: 0 mask: 1 mask: 2 cpu_forward: 1";
  std::string net = "name: \"v\"\n", inputs, shapes;
  std::filesystem::create_directories(dir + "/inputs");
  for (int k = 0; k < 3; ++k) {
    // The grids are 2, 4 and 8 wide, matching the scales 32, 16 and 8 of an image of 64.
    const int side = 2 << k;
    net += qynetu_test::input(
        "h" + std::to_string(k),
        "dim: 1 dim: 18 dim: " + std::to_string(side) + " dim: " + std::to_string(side), "INT8");
    // Spread 8-bit values; the layer reads them times 0.05.
    std::string bytes;
    std::vector<double> values;
    for (int i = 0; i < 18 * side * side; ++i) {
      // The values go through all of -127 to 127, and k * 29 shifts the start so the heads do not
      // repeat each other: i=0 gives -116 for the first head and -87 for the second.
      const int v = (i * 73 + k * 29 + 11) % 255 - 127;
      bytes += static_cast<char>(static_cast<int8_t>(v));
      // The product is taken in single precision, as the layer does it, and only then widened. A
      // product in double would differ in the last digits and could move a box across a threshold.
      values.push_back(static_cast<double>(static_cast<float>(v) * 0.05f));
    }
    qynetu_test::write_file(dir + "/inputs/input" + std::to_string(k) + ".bin", bytes);
    // The same numbers go two ways: as bytes into the net's input files and, already scaled, into
    // numpy's case. The oracle is therefore given no multipliers.
    inputs += (k ? "," : "") + json_list(values);
    shapes += (k ? "," : "") + dims_json({1, 18, side, side});
  }
  net += "layer { " + io_names(3) +
         "output_is_float: true "
         "scaleconvertbacktofloat_input_mul: 0.05 scaleconvertbacktofloat_input_mul: 0.05 "
         "scaleconvertbacktofloat_input_mul: 0.05 scaleconvertbacktofloat_output_mul: 1 "
         "yolov3_detection_output_param { " +
         param +
         " } }\n"
         "layer { name: \"out\" type: \"Output\" bottom: \"det\" }\n";
  ASSERT_TRUE(qynetu_test::write_jmodel(dir, "net", net));

  // Parsed from the very string placed in the net, so the compiled layer and numpy's model cannot
  // drift apart in their parameters.
  jfw::Yolov3DetectionOutputParameter p;
  ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(param, &p));
  qynetu_test::write_file(dir + "/cases.json", "[{\"param\":" + qynetu::convert_pb_msg_to_json(p) +
                                                   ",\"inputs\":[" + inputs + "],\"shapes\":[" +
                                                   shapes + "]}]");
  const std::string command = std::string(QY_TEST_PYTHON) + " " + QY_TEST_SOURCE_DIR +
                              "/yolo_oracle.py detect " + dir + "/cases.json " + dir +
                              "/results.txt";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::istringstream line(qynetu_test::read_file(dir + "/results.txt"));
  std::vector<double> want;
  for (double v; line >> v;) want.push_back(v);
  // 200 rows of seven numbers for the single image, detections first and zeros after them.
  ASSERT_EQ(want.size(), 200u * 7);
  // The third number of a row is its score. A detection has passed the threshold of 0.3, so the
  // first 0 there marks the end of the detections. The limit of 200 is tested first and keeps the
  // index within the list when every row is used.
  int rows = 0;
  while (rows < 200 && want[rows * 7 + 2] != 0.0) ++rows;
  // Enough boxes pass, and some are suppressed, for the check to mean much.
  ASSERT_GT(rows, 10);

  qynetu_test::start_core_trace(dir, true);
  // With 25 detections, for example, the output must contain "shape=[ 1 1 25 7 ]". The string is a
  // local of the parent test and outlives the child's use of the pointer taken from it.
  const std::string count = "shape=[ 1 1 " + std::to_string(rows) + " 7 ]";
  EXPECT_EXIT(
      qynetu_test::compile_checked_and_exit(
          dir, {"qynetu: Yolov3DetectionOutput::add_layer_fix8b(): layer-name=L", count.c_str()},
          1),
      ExitedWithCode(0), "");
  // The child's check leaves its reference on disk. It has the full 200 rows, so comparing the
  // size first ensures the copy below fills `got` exactly.
  const std::string ref = qynetu_test::read_file(dir + "/out/output_ref_data.dat");
  ASSERT_EQ(ref.size(), want.size() * sizeof(float));
  std::vector<float> got(want.size());
  std::memcpy(got.data(), ref.data(), ref.size());
  // Stops at the first difference, as one shifted row would make all later ones differ too.
  // Dividing the index by seven names the row in the message.
  for (size_t i = 0; i < want.size(); ++i)
    ASSERT_NEAR(got[i], want[i], 1e-5 * (1 + std::abs(want[i]))) << "row " << i / 7;
}

}  // namespace
