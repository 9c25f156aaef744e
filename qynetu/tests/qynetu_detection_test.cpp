// Host CPU layers and the single-shot detector's DetectionOutput head: the
// shapes the host CPU-operator library gives, the calls and parameter
// records handed to the core (against struct.pack of the record's field
// table), libjfw's detection forward against a numpy model, the refusals,
// the generated test layers against a model drawing glibc's rand(), and an
// SSD head compiled for the QY7104X with the result check.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "jfw/io.hpp"
#include "jfw/net.hpp"
#include "layer_rows.h"
#include "qynetu/base_op.h"
#include "qynetu/utils.h"
#include "qynetu_test_util.h"

namespace qynetu_detection_test {

using qynetu_test::blob_values;
using qynetu_test::input;
using qynetu_test::json_list;
using ::testing::ExitedWithCode;
using ::testing::KilledBySignal;

// The tree's host library is not beside libqycompiler in the build folder:
// loaded into the process, where the binding looks first.
void load_host_library() {
  // The function-local static makes dlopen run once per process, however many tests call this; the
  // handle is never closed. RTLD_GLOBAL puts the library's symbols in the process-wide scope, and
  // the child processes of the exit tests start with it already loaded.
  static void* lib = dlopen((std::string(QY_BINARY_DIR) + "/platform-lib/libqycpu.so").c_str(),
                            RTLD_NOW | RTLD_GLOBAL);
  ASSERT_NE(lib, nullptr) << dlerror();
}

// The last traced call of `entry` (a JSON line), empty when none.
std::string traced_call(const std::string& dir, const std::string& entry) {
  // Each match overwrites the one before, so the last call wins, and a trace without the entry
  // leaves the string empty.
  std::string call;
  std::istringstream lines(qynetu_test::read_file(dir + "/core_trace.jsonl"));
  for (std::string line; std::getline(lines, line);) {
    // The pattern ends with the closing quote of the name and must sit at position 0. So
    // "add_cpu_layer" does not pick up lines of "add_cpu_layer_v2" or "add_cpu_layer_fix8b".
    if (line.find("{\"entry\":\"" + entry + "\"") == 0) call = line;
  }
  return call;
}

// Runs the oracle in `mode` on `cases` and expects "ok" for each label.
void expect_oracle_ok(const std::string& dir, const std::string& mode, const std::string& cases,
                      const std::vector<std::string>& labels) {
  // Cases go to the oracle in one JSON file, and it answers with one line per case. The lines
  // carry no label, so `labels` must be in the same order as the cases in the JSON array.
  qynetu_test::write_file(dir + "/cases.json", cases);
  const std::string command = std::string(QY_TEST_PYTHON) + " " + QY_TEST_SOURCE_DIR +
                              "/detection_oracle.py " + mode + " " + dir + "/cases.json " + dir +
                              "/results.txt";
  // Zero means that the interpreter was found and the script ended normally. Anything else stops
  // here, before a results file left by a failed run is read.
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::istringstream results(qynetu_test::read_file(dir + "/results.txt"));
  for (const std::string& label : labels) {
    std::string line;
    // A results file that ends early stops at the first label without an answer. A line other than
    // "ok" is reported under its label, and the remaining cases are still checked.
    ASSERT_TRUE(static_cast<bool>(std::getline(results, line))) << label;
    EXPECT_EQ(line, "ok") << label;
  }
}

// json_list takes doubles; the dimensions are ints, which a double holds exactly.
std::string dims_json(const std::vector<int>& s) {
  return json_list(std::vector<double>(s.begin(), s.end()));
}

// A CPU layer "L" of `kind` with the parameter block in protobuf text
// escapes.
std::string cpu_layer(const std::string& bottoms, int kind, const std::string& block,
                      const std::string& extra = "") {
  // The block reaches the prototxt as text: the C++ literal "\\001\\000\\000\\000" is written as
  // \001\000\000\000, which the protobuf text parser turns into the four bytes 01 00 00 00. An
  // empty block leaves the params field out altogether. `extra` holds fields of the layer itself,
  // such as scales, so it stands before cpu_param.
  return "layer { name: \"L\" type: \"CPU\" " + bottoms + " top: \"L\" " + extra +
         " cpu_param { op_type: " + std::to_string(kind) +
         (block.empty() ? "" : " params: \"" + block + "\"") + " } }\n";
}

// ---------------------------------------------------------------------------
// CPU layers: the output shapes the host library gives, the element types
// and the parameter block as stored.

struct CpuRow {
  const char* label;
  std::string net;  // "L" is the CPU layer
  // Selects both how the net is loaded and which conversion runs: add_layer_fp32 when true,
  // add_layer_fix8b when false.
  bool fp32;
  // Empty leaves the shape the top got at loading.
  std::vector<int> top_before;    // the top blob reshaped to this before the conversion
  jfw::blob_data_type top_dtype;  // the top blob's type at the conversion (float road)
  std::string entry;
  // Compared as exact text, so spacing and number format count. In the 8-bit row the output type
  // is replaced before the comparison.
  std::string want;  // the traced arguments after the handle
};

// Each row is converted in a child process, which leaves the core trace and the top blob's type in
// the row's own folder. The parent then compares the traced line with the expected text.
TEST(QynetuDetection, CpuLayerShapesComeFromTheHostLibrary) {
  load_host_library();
  const std::string x = input("x", "dim: 2 dim: 5 dim: 3", "FP32");
  const std::string idx = input("i", "dim: 4", "INT32");
  const std::string two = "bottom: \"x\" bottom: \"i\"";
  // Two input scales in bottom order and one output scale, as the layer has two bottoms and one
  // top. They return in the 8-bit row's trace as [0.5,1] and [0.25].
  const std::string scales =
      "scaleconvertbacktofloat_input_mul: 0.5 "
      "scaleconvertbacktofloat_input_mul: 1 "
      "scaleconvertbacktofloat_output_mul: 0.25";
  // Gather puts the number of indices in place of the chosen dimension. With x of {2,5,3} and four
  // indices, axis 1 gives {2,4,3}, axis 0 gives {4,5,3} and axis 2 gives {2,5,4}. The "where" row
  // turns {3,4} into {12,2}: room for all 12 elements, with two coordinates each. The float gather
  // rows expect type 0 for both inputs although i is declared INT32, while the 8-bit row expects
  // the two types apart, as [2,6].
  const std::vector<CpuRow> rows = {
      {"gather along axis 1, float",
       x + idx + cpu_layer(two, 9, "\\001\\000\\000\\000"),
       true,
       {},
       jfw::DTYPE_FP32,
       "add_cpu_layer_v2",
       "2,[\"x\",\"i\"],[[2,5,3],[4]],[0,0],1,[\"L\"],[[2,4,3]],[0],9,\"01000000\",4"},
      // The library's shape wins over the one the top blob holds.
      {"gather along axis 0, the top blob reshaped before",
       x + idx + cpu_layer(two, 9, "\\000\\000\\000\\000"),
       true,
       {7},
       jfw::DTYPE_FP32,
       "add_cpu_layer_v2",
       "2,[\"x\",\"i\"],[[2,5,3],[4]],[0,0],1,[\"L\"],[[4,5,3]],[0],9,\"00000000\",4"},
      {"debug with an empty block: a null block of size 0",
       x + cpu_layer("bottom: \"x\"", 88888, ""),
       true,
       {},
       jfw::DTYPE_FP32,
       "add_cpu_layer_v2",
       "1,[\"x\"],[[2,5,3]],[0],1,[\"L\"],[[2,5,3]],[0],88888,\"\",0"},
      {"where in float keeps its int32 top",
       input("m", "dim: 3 dim: 4", "FP32") + cpu_layer("bottom: \"m\"", 14, ""),
       true,
       {},
       jfw::DTYPE_INT32,
       "add_cpu_layer_v2",
       "1,[\"m\"],[[3,4]],[0],1,[\"L\"],[[12,2]],[6],14,\"\",0"},
      {"gather in 8 bits: the blobs' types and the scales",
       input("x", "dim: 2 dim: 5 dim: 3", "INT8") + idx +
           cpu_layer(two, 9, "\\002\\000\\000\\000", scales),
       false,
       {},
       jfw::DTYPE_FP32,
       "add_cpu_layer_fix8b",
       "2,[[2,5,3],[4]],[\"x\",\"i\"],1,[[2,5,4]],[\"L\"],[2,6],[2],[0.5,1],[0.25],9,"
       "\"02000000\",4"},
  };
  for (size_t k = 0; k < rows.size(); ++k) {
    const CpuRow& row = rows[k];
    SCOPED_TRACE(row.label);
    // A folder per row keeps one row's trace from being read as another's.
    const std::string dir = qynetu_test::scratch_dir("detection_cpu_" + std::to_string(k));
    ASSERT_TRUE(qynetu_test::write_jmodel(dir, "net", "name: \"c\"\n" + row.net));
    // The lambda runs in a child process, so the changed blobs and the running trace never reach
    // the parent; only the files do. std::exit hands the conversion's return code to the exit
    // status, and any result but 0 fails the row.
    EXPECT_EXIT(
        [&]() {
          qynetu_test::RowNet r =
              qynetu_test::load_row_net(dir, row.fp32, qynetu_test::fill_seeded);
          jfw::Blob<float>* top = r.tops()[0];
          // Gives the top a stale shape such as {7}. The traced call must still show {4,5,3},
          // which proves that the shape is not taken from the blob.
          if (!row.top_before.empty()) top->Reshape(row.top_before);
          // Only float rows force a type. The 8-bit row keeps the one set at loading, which is why
          // it has to be read back through the file.
          if (row.fp32) top->set_blob_dtype(row.top_dtype);
          // The 8-bit top's type is the blob's: written for the check below.
          qynetu_test::write_file(dir + "/top_dtype.txt", std::to_string(top->get_blob_dtype()));
          // Tracing starts after the net is loaded and before the conversion, the order needed for
          // the conversion's call to be recorded.
          qynetu_test::start_core_trace(dir, false);
          // Its address serves as the core handle; the expected arguments start after the handle,
          // so the address itself is never compared.
          static int dummy = 0;
          auto op = qynetu::create_op(r.net->layers()[r.index]);
          const int rc = row.fp32 ? op->add_layer_fp32(&dummy, r.bottoms(), r.tops())
                                  : op->add_layer_fix8b(&dummy, r.bottoms(), r.tops());
          std::exit(rc);
        }(),
        ExitedWithCode(0), "");
    std::string want = row.want;
    if (!row.fp32) {
      // The output type is the top blob's own.
      const std::string t = qynetu_test::read_file(dir + "/top_dtype.txt");
      // Only the three characters "[2]" are replaced. Searching for the longer "[2],[0.5" pins the
      // place: the output type list is the one directly before the input scales. A type of 3, for
      // example, would turn "[2],[0.5,1]" into "[3],[0.5,1]".
      want.replace(want.find("[2],[0.5"), 3, "[" + t + "]");
    }
    // The whole line is compared, so an extra, missing or reordered argument fails as well as a
    // wrong value. When no call was traced the left side is empty and the row fails.
    EXPECT_EQ(traced_call(dir, row.entry),
              "{\"entry\":\"" + row.entry + "\",\"args\":[" + want + "]}");
  }
}

// ---------------------------------------------------------------------------
// Refusals: one line naming the layer or the failed check.

struct RefusalRow {
  const char* label;
  std::string net;  // "L" is deployed
  bool fp32;
  // The net text is valid and loads; the bad value is put in afterwards, so it is the conversion
  // that meets it. An empty function stands for rows whose net text is already what the conversion
  // must refuse.
  std::function<void(jfw::LayerParameter&)> edit;  // after loading, before the conversion
  // Searched for in the child's standard error, so it may match part of a line. Parentheses in the
  // expected text have to be escaped.
  const char* message;                             // regular expression
  // Decides how the child must end: killed by SIGABRT when true, exit status 255 when false.
  bool aborts;  // an always-on assertion (abort) rather than a fatal check
};

// The three inputs describe 3 priors and 3 classes: 3 x 4 = 12 location values, 3 x 3 = 9
// confidences, and a prior blob with one plane of 12 box coordinates and one of 12 variances.
// Changing one size means changing the others.
const std::string kLoc = input("loc", "dim: 1 dim: 12", "INT8");
// Same blob name as the 8-bit one, so either can stand before the layer text from detection(); a
// net may hold only one of the two.
const std::string kLocF = input("loc", "dim: 1 dim: 12", "FP32");
const std::string kConf = input("conf", "dim: 1 dim: 9", "FP32");
const std::string kPrior = input("prior", "dim: 1 dim: 2 dim: 12", "FP32");
// The order is fixed: locations, confidences, priors. Scales and input types are listed in the
// same order.
const std::string kThree = "bottom: \"loc\" bottom: \"conf\" bottom: \"prior\"";

// `param` goes inside detection_output_param, while `extra` is for fields of the layer itself,
// such as the scales.
std::string detection(const std::string& param, const std::string& extra = "") {
  return "layer { name: \"L\" type: \"DetectionOutput\" " + kThree + " top: \"L\" " + extra +
         " detection_output_param { " + param + " } }\n";
}

TEST(QynetuDetection, BadLayersAreRefused) {
  load_host_library();
  const std::string x = input("x", "dim: 2 dim: 5 dim: 3", "INT8");
  const std::string idx = input("i", "dim: 4", "INT32");
  // A complete set for three bottoms and one top, so that the net loads. The 8-bit rows then
  // remove one input scale or the output scale by their edit.
  const std::string three_scales =
      "scaleconvertbacktofloat_input_mul: 0.5 "
      "scaleconvertbacktofloat_input_mul: 1 "
      "scaleconvertbacktofloat_input_mul: 1 "
      "scaleconvertbacktofloat_output_mul: 1";
  // Builds an edit that sets both values, so that each row breaks one and keeps the other valid:
  // (-0.1, 1) for the threshold, (0.3, 0) and (0.3, 1.5) for the two ends of eta's range. The
  // values are captured by copy because the edit runs after this call has returned.
  auto nms = [](float threshold, float eta) {
    return [=](jfw::LayerParameter& p) {
      p.mutable_detection_output_param()->mutable_nms_param()->set_nms_threshold(threshold);
      p.mutable_detection_output_param()->mutable_nms_param()->set_eta(eta);
    };
  };
  const std::vector<RefusalRow> rows = {
      {"CPU in 8 bits: one input scale for two bottoms",
       x + idx +
           cpu_layer("bottom: \"x\" bottom: \"i\"", 9, "\\001\\000\\000\\000",
                     "scaleconvertbacktofloat_input_mul: 0.5 "
                     "scaleconvertbacktofloat_output_mul: 1"),
       false,
       {},
       "Check failed: param_iscale.size\\(\\) == \\(int\\)bottom.size\\(\\) Expected input "
       "scales: 2, but we got: 1",
       false},
      {"CPU in 8 bits: two output scales for one top",
       x + idx +
           cpu_layer("bottom: \"x\" bottom: \"i\"", 9, "\\001\\000\\000\\000",
                     "scaleconvertbacktofloat_input_mul: 0.5 scaleconvertbacktofloat_input_mul: 1 "
                     "scaleconvertbacktofloat_output_mul: 1 scaleconvertbacktofloat_output_mul: 1"),
       false,
       {},
       "Expected output scales: 1, but we got: 2",
       false},
      {"CPU whose block the host library refuses",
       input("x", "dim: 2 dim: 5 dim: 3", "FP32") + idx +
           cpu_layer("bottom: \"x\" bottom: \"i\"", 9, "\\001\\000\\000\\000"),
       true,
       [](jfw::LayerParameter& p) {
         // The length is given because the literal contains zero bytes; without it the string
         // would end after the first byte. The block then asks for axis 7 of a three-dimensional
         // input, while the net text held axis 1.
         p.mutable_cpu_param()->set_params(std::string("\7\0\0\0", 4));
       },
       "layer 'L' \\(CPU\\): the host CPU-operator library refuses operator kind 9 for these "
       "inputs \\(result -1\\)",
       false},
      {"CPU of a kind the host library does not know",
       input("x", "dim: 2 dim: 5 dim: 3", "FP32") + cpu_layer("bottom: \"x\"", 88888, ""), true,
       [](jfw::LayerParameter& p) { p.mutable_cpu_param()->set_op_type(88000); },
       "layer 'L' \\(CPU\\): the host CPU-operator library refuses operator kind 88000", false},
      {"DetectionOutput without num_classes", kLocF + kConf + kPrior + detection("num_classes: 3"),
       true,
       [](jfw::LayerParameter& p) { p.mutable_detection_output_param()->clear_num_classes(); },
       "Assertion `detection_output_param.has_num_classes\\(\\)' failed", true},
      {"DetectionOutput with nms_threshold -0.1",
       kLocF + kConf + kPrior + detection("num_classes: 3"), true, nms(-0.1f, 1.0f),
       "Assertion `nms_threshold_ >= 0.' failed", true},
      {"DetectionOutput with eta 0", kLocF + kConf + kPrior + detection("num_classes: 3"), true,
       nms(0.3f, 0.0f), "Assertion `\\(eta_ > 0.\\) && \\(eta_ <= 1.\\)' failed", true},
      {"DetectionOutput with eta 1.5", kLocF + kConf + kPrior + detection("num_classes: 3"), true,
       nms(0.3f, 1.5f), "Assertion `\\(eta_ > 0.\\) && \\(eta_ <= 1.\\)' failed", true},
      {"DetectionOutput in 8 bits: two input scales for three bottoms",
       kLoc + kConf + kPrior + detection("num_classes: 3", three_scales), false,
       [](jfw::LayerParameter& p) { p.mutable_scaleconvertbacktofloat_input_mul()->RemoveLast(); },
       "Assertion `param_iscales.size\\(\\) == \\(int\\)bottom.size\\(\\)' failed", true},
      {"DetectionOutput in 8 bits: no output scale",
       kLoc + kConf + kPrior + detection("num_classes: 3", three_scales), false,
       [](jfw::LayerParameter& p) { p.clear_scaleconvertbacktofloat_output_mul(); },
       "Assertion `param_oscales.size\\(\\) == \\(int\\)top.size\\(\\)' failed", true},
  };
  for (size_t k = 0; k < rows.size(); ++k) {
    const RefusalRow& row = rows[k];
    SCOPED_TRACE(row.label);
    const std::string dir = qynetu_test::scratch_dir("detection_refusal_" + std::to_string(k));
    ASSERT_TRUE(qynetu_test::write_jmodel(dir, "net", "name: \"r\"\n" + row.net));
    // The two kinds of refusal end the process differently, so the expected message alone is not
    // enough: a failed assertion raises SIGABRT, a fatal check exits with 255.
    if (row.aborts) {
      EXPECT_EXIT(qynetu_test::deploy_and_exit(dir, row.fp32, row.edit), KilledBySignal(SIGABRT),
                  row.message);
    } else {
      EXPECT_EXIT(qynetu_test::deploy_and_exit(dir, row.fp32, row.edit), ExitedWithCode(255),
                  row.message);
    }
  }
}

// ---------------------------------------------------------------------------
// DetectionOutput: the 52-byte record and the input types handed to the
// core, against struct.pack of the record's field table; the settings as
// JSON for the oracle (absent fields take the schema's defaults there).

struct RecordRow {
  const char* label;
  // Must begin with "num_classes: " and the number, because the test reads the class count from
  // that fixed place.
  std::string param;  // detection_output_param text
  // Written by hand beside `param`, so a change to one needs the same change to the other.
  // Enumerations appear as numbers here: CORNER_SIZE is 3 and CENTER_SIZE is 2.
  std::string json;   // the same settings
  bool fp32;
  const char* loc_dtype;  // 8-bit rows: the locations' type
  // 3 priors x 4 coordinates = 12 when the classes share their locations, multiplied by the class
  // count when they do not: 60 for 5 classes, 24 for 2.
  int loc_width;          // location values per image
};

// Each row is converted in a child process that leaves a trace. The parent gathers the traced
// call, the settings and the shapes of all rows into one JSON array, and a single oracle run
// judges them.
TEST(QynetuDetection, RecordAndInputTypesHandedToTheCore) {
  load_host_library();
  // The same numbers are written again as "iscales" and "oscales" in each case of the JSON; the
  // two places must agree.
  const std::string scales =
      "scaleconvertbacktofloat_input_mul: 0.125 "
      "scaleconvertbacktofloat_input_mul: 1 "
      "scaleconvertbacktofloat_input_mul: 1 "
      "scaleconvertbacktofloat_output_mul: 2";
  const std::vector<RecordRow> rows = {
      {"float, only num_classes: the lowest threshold, top_k -1", "num_classes: 3",
       "{\"num_classes\":3}", true, "FP32", 12},
      {"float, locations per class, centre-size, variance in the target",
       "num_classes: 5 share_location: false background_label_id: 2 code_type: CENTER_SIZE "
       "variance_encoded_in_target: true keep_top_k: 20 confidence_threshold: 0.25 "
       "nms_param { nms_threshold: 0.45 top_k: 100 eta: 1 }",
       "{\"num_classes\":5,\"share_location\":false,\"background_label_id\":2,\"code_type\":2,"
       "\"variance_encoded_in_target\":true,\"keep_top_k\":20,\"confidence_threshold\":0.25,"
       "\"nms_param\":{\"nms_threshold\":0.45,\"top_k\":100,\"eta\":1.0}}",
       true, "FP32", 60},
      {"8 bits, signed locations, corner-size, adaptive eta",
       "num_classes: 4 code_type: CORNER_SIZE keep_top_k: 7 confidence_threshold: 0.01 "
       "nms_param { nms_threshold: 0.5 eta: 0.7 }",
       "{\"num_classes\":4,\"code_type\":3,\"keep_top_k\":7,\"confidence_threshold\":0.01,"
       "\"nms_param\":{\"nms_threshold\":0.5,\"eta\":0.7}}",
       false, "INT8", 12},
      {"8 bits, unsigned locations per class, no background",
       "num_classes: 2 share_location: false background_label_id: -1 nms_param { top_k: 3 }",
       "{\"num_classes\":2,\"share_location\":false,\"background_label_id\":-1,"
       "\"nms_param\":{\"top_k\":3}}",
       false, "UINT8", 24},
  };
  const std::string dir = qynetu_test::scratch_dir("detection_records");
  std::string cases = "[";
  std::vector<std::string> labels;
  for (size_t k = 0; k < rows.size(); ++k) {
    const RecordRow& row = rows[k];
    SCOPED_TRACE(row.label);
    const std::string rdir = dir + "/" + std::to_string(k);
    std::filesystem::create_directories(rdir);
    // "num_classes: " is 13 characters long, so the substring starts at the digits, and stoi stops
    // at the first character that is not one: "5 share_location: ..." gives 5. The confidence
    // width follows as 3 priors x 5 classes = 15.
    const int classes = std::stoi(row.param.substr(13));
    const std::string net =
        "name: \"d\"\n" +
        input("loc", "dim: 1 dim: " + std::to_string(row.loc_width), row.loc_dtype) +
        input("conf", "dim: 1 dim: " + std::to_string(3 * classes), "FP32") + kPrior +
        detection(row.param, row.fp32 ? "" : scales);
    ASSERT_TRUE(qynetu_test::write_jmodel(rdir, "net", net));
    EXPECT_EXIT(qynetu_test::deploy_and_exit(rdir, row.fp32), ExitedWithCode(0), "");
    // In float this layer goes through add_cpu_layer, not the add_cpu_layer_v2 of the CPU layers;
    // in 8 bits both kinds use add_cpu_layer_fix8b.
    const std::string call = traced_call(rdir, row.fp32 ? "add_cpu_layer" : "add_cpu_layer_fix8b");
    // The call is pasted into the JSON as it is, so an empty one would spoil the whole case file
    // and hide which row was at fault.
    ASSERT_FALSE(call.empty());
    // The child's net is gone with the child. The parent loads the same model again, only to read
    // the blob shapes.
    qynetu_test::RowNet r = qynetu_test::load_row_net(rdir, row.fp32, qynetu_test::fill_seeded);
    std::string shapes = "[";
    for (size_t b = 0; b < r.bottoms().size(); ++b)
      shapes += (b ? "," : "") + dims_json(r.bottoms()[b]->shape());
    // The traced call is already a JSON object and goes in without quotes. A comma is written
    // before every case but the first; the closing bracket is added when the oracle is called.
    cases += std::string(k ? "," : "") + "{\"param\":" + row.json + ",\"call\":" + call +
             ",\"fp32\":" + (row.fp32 ? "true" : "false") +
             ",\"signed\":" + (std::string(row.loc_dtype) == "INT8" ? "true" : "false") +
             ",\"bottoms\":[\"loc\","
             "\"conf\",\"prior\"],\"shapes\":" +
             shapes + "],\"top\":\"L\",\"top_shape\":" + dims_json(r.tops()[0]->shape()) +
             ",\"iscales\":[0.125,1,1],\"oscales\":[2]}";
    labels.push_back(row.label);
  }
  expect_oracle_ok(dir, "records", cases + "]", labels);
}

// ---------------------------------------------------------------------------
// libjfw's DetectionOutput forward against the numpy model: two images of
// 24 priors and 4 classes, seeded locations, confidences and boxes.

struct ForwardRow {
  const char* label;
  std::string param;
  std::string json;
  // Whether all classes use one set of boxes. It must match share_location in `param`, since it
  // sets the width of the location input.
  bool share = true;
  // Bounds on the detections, passed to the oracle so that a case cannot agree by finding nothing.
  // They cover both images: keep_top_k 15 gives 15 to 30, and keep_top_k 5 filled in both images
  // gives exactly 10. The default upper bound is too high to matter.
  int min_rows = 1, max_rows = 1 << 20;  // what the case must exercise
};

// Fills one bottom, chosen by k: 0 locations, 1 confidences, 2 priors.
void fill_detection(jfw::Blob<float>* b, int k) {
  // Each input has its own fixed seed, so runs repeat and the inputs are not copies of each other.
  // The standard does not fix the output of uniform_real_distribution across libraries, which does
  // no harm here: the filled values themselves are sent to the oracle.
  std::mt19937 rng(301 + static_cast<uint32_t>(k));
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  float* v = b->mutable_cpu_data<float>();
  const int64_t n = b->count();
  // The prior blob is {1, 2, priors x 4}, so n / 8 is the number of priors: 192 values give 24.
  // The first half holds the boxes and the second half the variances.
  if (k == 2) {
    // Boxes around a few centres so that many overlap, then variances.
    const int64_t priors = n / 8;
    for (int64_t p = 0; p < priors; ++p) {
      // p % 3 and p % 2 together give six centres, so 24 priors put four boxes around each, close
      // enough for suppression to have work. Prior 4, for example, lies near (0.5, 0.3). With
      // sides from 0.1 to 0.4 each box has a positive area and stays inside the unit square.
      const float cx = 0.25f + 0.25f * static_cast<float>(p % 3) + 0.05f * u(rng);
      const float cy = 0.3f + 0.4f * static_cast<float>(p % 2) + 0.05f * u(rng);
      const float w = 0.1f + 0.3f * u(rng), h = 0.1f + 0.3f * u(rng);
      const float box[4] = {cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2};
      const float var[4] = {0.1f, 0.1f, 0.2f, 0.2f};
      for (int j = 0; j < 4; ++j) {
        v[p * 4 + j] = box[j];
        // The variances start after all the boxes, at priors x 4, and follow the same order of
        // four per prior.
        v[priors * 4 + p * 4 + j] = var[j];
      }
    }
    return;
  }
  // Locations lie in [-0.5, 0.5), so boxes move both ways; confidences lie in [0, 1) and are not
  // normalised over the classes.
  for (int64_t i = 0; i < n; ++i) v[i] = k == 0 ? u(rng) - 0.5f : u(rng);
}

// Runs the layer's forward in this process and sends inputs, settings and result to the oracle,
// which works out its own detections from the same numbers.
TEST(QynetuDetection, FrameworkForwardMatchesNumpy) {
  // These must agree with the texts below: each row states num_classes: 4, and the inputs are
  // written with a batch of 2.
  const int images = 2, priors = 24, classes = 4;
  const std::vector<ForwardRow> rows = {
      {"corner, top_k 10, keep_top_k 15",
       "num_classes: 4 code_type: CORNER keep_top_k: 15 confidence_threshold: 0.3 "
       "nms_param { nms_threshold: 0.45 top_k: 10 }",
       "{\"num_classes\":4,\"code_type\":1,\"keep_top_k\":15,\"confidence_threshold\":0.3,"
       "\"nms_param\":{\"nms_threshold\":0.45,\"top_k\":10}}",
       true, 15, 30},
      {"centre-size, adaptive eta, every detection kept",
       "num_classes: 4 code_type: CENTER_SIZE confidence_threshold: 0.5 "
       "nms_param { nms_threshold: 0.6 eta: 0.8 }",
       "{\"num_classes\":4,\"code_type\":2,\"confidence_threshold\":0.5,"
       "\"nms_param\":{\"nms_threshold\":0.6,\"eta\":0.8}}",
       true, 2},
      {"corner-size, boxes per class, variance in the target, background 1",
       "num_classes: 4 share_location: false background_label_id: 1 code_type: CORNER_SIZE "
       "variance_encoded_in_target: true keep_top_k: 5 confidence_threshold: 0.2 "
       "nms_param { nms_threshold: 0.5 top_k: 6 }",
       "{\"num_classes\":4,\"share_location\":false,\"background_label_id\":1,\"code_type\":3,"
       "\"variance_encoded_in_target\":true,\"keep_top_k\":5,\"confidence_threshold\":0.2,"
       "\"nms_param\":{\"nms_threshold\":0.5,\"top_k\":6}}",
       false, 10, 10},
      {"no background, no threshold: every class suppressed, keep_top_k 7",
       "num_classes: 4 background_label_id: -1 code_type: CENTER_SIZE keep_top_k: 7 "
       "nms_param { nms_threshold: 0.3 }",
       "{\"num_classes\":4,\"background_label_id\":-1,\"code_type\":2,\"keep_top_k\":7,"
       "\"nms_param\":{\"nms_threshold\":0.3}}",
       true, 14, 14},
      {"nothing above the threshold: one row per image",
       "num_classes: 4 confidence_threshold: 0.9999 keep_top_k: 3",
       "{\"num_classes\":4,\"confidence_threshold\":0.9999,\"keep_top_k\":3}", true, 0, 0},
  };
  const std::string dir = qynetu_test::scratch_dir("detection_forward");
  std::string cases = "[";
  std::vector<std::string> labels;
  for (size_t k = 0; k < rows.size(); ++k) {
    const ForwardRow& row = rows[k];
    SCOPED_TRACE(row.label);
    const std::string rdir = dir + "/" + std::to_string(k);
    std::filesystem::create_directories(rdir);
    // 24 x 4 = 96 values per image with shared boxes, 384 when each of the 4 classes has its own.
    const int loc_width = priors * 4 * (row.share ? 1 : classes);
    const std::string net =
        "name: \"f\"\n" + input("loc", "dim: 2 dim: " + std::to_string(loc_width), "FP32") +
        input("conf", "dim: 2 dim: " + std::to_string(priors * classes), "FP32") +
        input("prior", "dim: 1 dim: 2 dim: " + std::to_string(priors * 4), "FP32") +
        detection(row.param);
    ASSERT_TRUE(qynetu_test::write_jmodel(rdir, "net", net));
    qynetu_test::RowNet r = qynetu_test::load_row_net(rdir, true, fill_detection);
    r.net->Forward();
    // Bottoms in layer order: 0 locations, 1 confidences, 2 priors, each flattened to one list.
    auto values = [&](int b) { return json_list(blob_values(*r.bottoms()[b])); };
    cases += std::string(k ? "," : "") + "{\"param\":" + row.json +
             ",\"n\":" + std::to_string(images) + ",\"loc\":" + values(0) +
             ",\"conf\":" + values(1) + ",\"prior\":" + values(2) +
             ",\"got\":" + json_list(blob_values(*r.tops()[0])) +
             ",\"min_rows\":" + std::to_string(row.min_rows) +
             ",\"max_rows\":" + std::to_string(row.max_rows) + "}";
    labels.push_back(row.label);
  }
  expect_oracle_ok(dir, "forward", cases + "]", labels);
}

// ---------------------------------------------------------------------------
// Generated test layers and brief texts.

TEST(QynetuDetection, TestLayersFollowTheRandModel) {
  // For each seed the callback checks a generated layer. It returns false when the layer breaks a
  // structural rule; otherwise it writes the drawn values as text for the comparison with the
  // model.
  const qynetu_test::Seeds seeds = {{1, true}, {7, false}, {23, true}, {1234, false}};
  qynetu_test::expect_generated_like_the_model(
      "DetectionOutput", "gen", seeds,
      [](const qynetu_test::Generated& g, qynetu::BaseOp& op, std::ostream& out) {
        const jfw::LayerParameter& p = g.p;
        const jfw::DetectionOutputParameter& d = p.detection_output_param();
        const jfw::NonMaximumSuppressionParameter& n = d.nms_param();
        // The order of the conditions matters: sizes are tested before the elements they guard, as
        // with top_size() before top(0) and data.size() before data[0]. The locations come as a
        // neuron blob without data, while confidences and priors are coefficients and must bring
        // theirs.
        if (p.type() != "DetectionOutput" || p.phase() != jfw::TEST || p.bottom_size() != 3 ||
            p.top_size() != 1 || p.name() != p.top(0) || g.shapes.size() != 3 ||
            g.dtypes != std::vector<jfw::blob_data_type>(3, jfw::DTYPE_FP32) ||
            g.types !=
                std::vector<jfw::blob_type>{jfw::BLOB_NEURON, jfw::BLOB_COEFF, jfw::BLOB_COEFF} ||
            g.data.size() != 3 || g.data[0] || !g.data[1] || !g.data[2] || p.blobs_size() != 0 ||
            p.input_tensor_is_float_size() != 3 || !p.input_tensor_is_float(0) ||
            !p.forward_with_float() || !p.output_is_float() || d.has_save_output_param() ||
            d.has_visualize() || d.has_save_file())
          return false;
        // Confidences: no negative value; priors: boxes in the first plane,
        // the zero variances in the second.
        const int64_t conf_count = int64_t(g.shapes[1][0]) * g.shapes[1][1];
        for (int64_t i = 0; i < conf_count; ++i) {
          if (g.data[1].get()[i] < 0) return false;
        }
        // Length of one plane of the prior blob, four values per prior; the second plane starts at
        // this offset.
        const int64_t plane = g.shapes[2][2];
        for (int64_t i = 0; i < plane; ++i) {
          if (g.data[2].get()[plane + i] != 0.0f) return false;
        }
        auto sh = [](const std::vector<int>& s) { return qynetu::get_shape_string(s, "[", "]"); };
        // Fractions are printed as whole hundredths, so that float rounding cannot make the texts
        // differ: 0.45f times 100 rounds to 45. The background label is printed as "-" when the
        // field is absent, which keeps absent apart from a set value equal to the default.
        out << p.bottom(0) << " " << p.bottom(1) << " " << p.bottom(2) << " " << p.top(0) << " "
            << p.name() << "\n"
            << "classes=" << d.num_classes() << " share=" << d.share_location() << " bg="
            << (d.has_background_label_id() ? std::to_string(d.background_label_id()) : "-")
            << " nms=" << std::lround(n.nms_threshold() * 100) << " top_k=" << n.top_k()
            << " eta=" << std::lround(n.eta() * 100) << " code=" << d.code_type()
            << " var=" << d.variance_encoded_in_target() << " keep=" << d.keep_top_k()
            << " conf=" << std::lround(d.confidence_threshold() * 100) << "\n"
            << "shapes=" << sh(g.shapes[0]) << ";" << sh(g.shapes[1]) << ";" << sh(g.shapes[2])
            << "\n"
            << op.layer_param_brief_info(p, g.shapes, g.dtypes, g.types) << "\n";
        // The first box of the first cell and the last box of the last one:
        // image, map and step extents each in their own axis.
        const float* priors = g.data[2].get();
        out << "boxes=";
        // Indices 0 to 3 are the first box; plane - 4 to plane - 1 are the last one. The last
        // index ends the line.
        for (int64_t i : {int64_t(0), int64_t(1), int64_t(2), int64_t(3), plane - 4, plane - 3,
                          plane - 2, plane - 1})
          out << priors[i] << (i == plane - 1 ? "\n" : ",");
        return true;
      },
      "detection_oracle.py");
}

// Needs no net: the text is built from the parameters, shapes and types passed in. The names loc,
// conf and priorbox come from the position of the input, and the blob types do not show in the
// text.
TEST(QynetuDetection, BriefText) {
  jfw::LayerParameter p;
  p.mutable_detection_output_param()->set_num_classes(3);
  p.mutable_detection_output_param()->set_keep_top_k(20);
  auto op = qynetu::create_op_by_name("DetectionOutput");
  ASSERT_NE(op, nullptr);
  EXPECT_EQ(op->layer_param_brief_info(p, {{1, 4}, {1, 3}, {1, 2, 4}},
                                       {jfw::DTYPE_FP32, jfw::DTYPE_FP32, jfw::DTYPE_FP32},
                                       {jfw::BLOB_NEURON, jfw::BLOB_COEFF, jfw::BLOB_COEFF}),
            "loc shape=[1,4],fp32, conf shape=[1,3],fp32, priorbox shape=[1,2,4],fp32, "
            "num_classes=3, keep_top_k=20");
}

// ---------------------------------------------------------------------------
// The head of a single-shot detector compiled for the QY7104X with the
// result check: normalised features, their default boxes and the detection
// output as a host layer computed in float inside an 8-bit net.

TEST(QynetuDetection, SsdHeadCompilesWithTheResultCheck) {
  load_host_library();
  std::string weights;
  // 3 x 6 x 9 = 162 weights, for 6 outputs, 3 inputs and a 3 x 3 kernel. The formula spreads them
  // over -127 to 127 without a random source: i = 0 gives -127, i = 1 gives -90 and i = 7 wraps to
  // -123.
  for (int i = 0; i < 3 * 6 * 9; ++i)
    weights += " int32_data: " + std::to_string((i * 37) % 255 - 127);
  // The sizes depend on each other. Padding 1 keeps the 6 x 6 map, so there are 36 cells. Each has
  // four default boxes: one for min_size, one for max_size, and two for aspect ratio 2 and its
  // flip. That makes 144 priors, hence 144 x 4 = 576 locations and 144 x 3 classes = 432
  // confidences. In each layer the input_tensor_is_float flags and input scales follow the
  // bottoms: for "det" only the first, the 8-bit locations, is not float.
  const std::string net =
      "name: \"ssd\"\n" + input("data", "dim: 1 dim: 3 dim: 6 dim: 6", "INT8") +
      input("loc", "dim: 1 dim: 576", "INT8") + input("conf", "dim: 1 dim: 432", "FP32") +
      "layer { name: \"conv1\" type: \"Convolution\" bottom: \"data\" top: \"conv1\"\n"
      "  convolution_param { num_output: 6 kernel_size: 3 pad: 1 bias_term: false }\n"
      "  blobs { shape { dim: 6 dim: 3 dim: 3 dim: 3 } dtype: INT8 right_shift_num: 7" +
      weights +
      " }\n}\n"
      "layer { name: \"norm\" type: \"Normalize\" bottom: \"conv1\" top: \"norm\" "
      "forward_with_float: true input_tensor_is_float: false output_is_float: true "
      "scaleconvertbacktofloat_input_mul: 0.05\n"
      "  norm_param { across_spatial: true channel_shared: true }\n"
      "  blobs { shape { dim: 1 } data: 3 }\n}\n"
      "layer { name: \"prior\" type: \"PriorBox\" bottom: \"conv1\" bottom: \"data\" "
      "top: \"prior\" forward_with_float: true input_tensor_is_float: false "
      "input_tensor_is_float: false output_is_float: true "
      "scaleconvertbacktofloat_input_mul: 0.05 scaleconvertbacktofloat_input_mul: 1\n"
      "  prior_box_param { min_size: 2.5 max_size: 5 aspect_ratio: 2 flip: true clip: true "
      "variance: 0.1 variance: 0.1 variance: 0.2 variance: 0.2 } }\n"
      "layer { name: \"det\" type: \"DetectionOutput\" bottom: \"loc\" bottom: \"conf\" "
      "bottom: \"prior\" top: \"det\" forward_with_float: true input_tensor_is_float: false "
      "input_tensor_is_float: true input_tensor_is_float: true output_is_float: true "
      "scaleconvertbacktofloat_input_mul: 0.01 scaleconvertbacktofloat_input_mul: 1 "
      "scaleconvertbacktofloat_input_mul: 1 scaleconvertbacktofloat_output_mul: 1\n"
      "  detection_output_param { num_classes: 3 code_type: CENTER_SIZE keep_top_k: 10 "
      "confidence_threshold: 0.3 nms_param { nms_threshold: 0.45 top_k: 50 } } }\n"
      "layer { name: \"out\" type: \"Output\" bottom: \"norm\" bottom: \"det\" }\n";
  // The front end converts the whole net; the core puts its chip layer in
  // place of the host layer, and that layer runs in the dynamic-run program,
  // whose result is checked against the reference like the others.
  const std::string dir = qynetu_test::scratch_dir("detection_ssd_head");
  ASSERT_TRUE(qynetu_test::write_jmodel(dir, "net", net));
  // Started before the child process is made, so that the compilation inside it is traced to this
  // folder and the parent can read the calls afterwards.
  qynetu_test::start_core_trace(dir, true);
  // The backend writes its line to the standard output.
  EXPECT_EXIT(
      [&]() {
        // Death tests capture the standard error only, so the child's standard output is pointed
        // at it. The parent's output is not touched.
        dup2(2, 1);
        qynetu_test::compile_checked_and_exit(
            dir, {"qynetu: Normalize::add_layer_fp32(): layer-name=norm",
                  "qynetu: DetectionOutput::add_layer_fp32(): layer-name=det"});
      }(),
      ExitedWithCode(0), "");
  // What reached the core: one host layer of kind 0 with its 52-byte record.
  const std::string call = traced_call(dir, "add_cpu_layer");
  // The pattern covers the end of the output name list, the kind and the opening quote of the
  // record, so the 0 cannot be taken from another argument.
  EXPECT_NE(call.find("[\"det\"],0,\""), std::string::npos) << call;
  // The record's size is the last argument, so the line has to end with it.
  EXPECT_EQ(call.substr(call.size() - 5), ",52]}") << call;
}

// A float model calibrated to 8 bits: the host layers have no 8-bit form
// and are left in float.
TEST(QynetuDetection, CalibrationLeavesTheHostLayersInFloat) {
  load_host_library();
  const std::string dir = qynetu_test::scratch_dir("detection_calibrated");
  // The CPU layer stands between the locations and the detection layer, so both kinds of host
  // layer appear in one calibrated net.
  const std::string net =
      "name: \"c\"\n" + kLocF + kConf + kPrior +
      "layer { name: \"dbg\" type: \"CPU\" bottom: \"loc\" top: \"dbg\" "
      "cpu_param { op_type: 88888 } }\n" +
      "layer { name: \"L\" type: \"DetectionOutput\" bottom: \"dbg\" bottom: \"conf\" "
      "bottom: \"prior\" top: \"L\" detection_output_param { num_classes: 3 keep_top_k: 4 } }\n"
      "layer { name: \"out\" type: \"Output\" bottom: \"L\" }\n";
  ASSERT_TRUE(qynetu_test::write_jmodel(dir, "net", net));
  ASSERT_EQ(qynetu_test::calibrate_net_by_max(dir, 2), 0);
  jfw::NetParameter calibrated;
  ASSERT_TRUE(jfw::ReadProtoFromTextFile(dir + "/net_int8.prototxt", &calibrated));
  // Counted so that the test cannot pass by finding no host layer: the loop would then check
  // nothing.
  int host_layers = 0;
  for (const auto& l : calibrated.layer()) {
    if (l.type() != "CPU" && l.type() != "DetectionOutput") continue;
    ++host_layers;
    EXPECT_TRUE(l.forward_with_float()) << l.name();
  }
  EXPECT_EQ(host_layers, 2);
}

// A host layer the host library computes (floor), in float after an 8-bit
// convolution, compiled for the QY7104X with the result check.
TEST(QynetuDetection, CpuLayerNetCompilesWithTheResultCheck) {
  load_host_library();
  std::string weights;
  for (int i = 0; i < 3 * 6 * 9; ++i)
    weights += " int32_data: " + std::to_string((i * 37) % 255 - 127);
  const std::string net =
      "name: \"h\"\n" + input("data", "dim: 1 dim: 3 dim: 6 dim: 6", "INT8") +
      "layer { name: \"conv1\" type: \"Convolution\" bottom: \"data\" top: \"conv1\"\n"
      "  convolution_param { num_output: 6 kernel_size: 3 pad: 1 bias_term: false }\n"
      "  blobs { shape { dim: 6 dim: 3 dim: 3 dim: 3 } dtype: INT8 right_shift_num: 7" +
      weights +
      " }\n}\n"
      "layer { name: \"fl\" type: \"CPU\" bottom: \"conv1\" top: \"fl\" forward_with_float: true "
      "input_tensor_is_float: false output_is_float: true scaleconvertbacktofloat_input_mul: 0.05 "
      "cpu_param { op_type: 23 params: \"\\004\\000\\000\\000\" } }\n"
      "layer { name: \"out\" type: \"Output\" bottom: \"conv1\" bottom: \"fl\" }\n";
  qynetu_test::compile_checked(
      {"cpu_floor", net, {"qynetu: CPU::add_layer_fp32(): layer-name=fl"}});
}

}  // namespace qynetu_detection_test
