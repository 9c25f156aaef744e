/*
 * Builds small models as protobuf text, takes them through the framework, the converters and the
 * compiler, and checks what comes out. The text helpers return layers that write_jmodel turns into
 * a model pair in a scratch folder, from which the loading, compiling and calibrating helpers
 * start. Helpers ending in "_and_exit" finish the process with a status code, 0 for success, so a
 * test runs them in a death test's child and learns the outcome from that status. The language's
 * mode and compiler handle, the framework's mode, the log sinks and the trace's environment
 * variables belong to the whole process, so each helper sets what it needs before it loads or
 * deploys. The core's calls are observed through a trace file that start_core_trace names and the
 * traced_ functions read back.
 */
#include "qynetu_test_util.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <google/protobuf/text_format.h>

#include "graph/qycompiler_net_graph.h"
#include "interface/qycompiler_if.h"
#include "ir_builder.h"
#include "jfw/io.hpp"
#include "jfw/net.hpp"
#include "qynetu/base_op.h"
#include "qycompiler.h"
#include "qycompiler_net.h"
#include "qynetu/qynetu_compiler.h"
#include "session.h"
#include "test_util.h"

namespace qynetu_test {

namespace {

// The tests share a process in their shards: the graph language's record of
// the tensors built so far (kept until its mode changes) starts empty for
// each test, so that no test reads a tensor another one declared.
class FreshBuiltTensors : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    qylang::IRBuilder::clear_built_tensors();
  }
};

// The value is not read: the constant exists so that its initialiser runs during static
// initialisation and registers the listener before the tests start. Append hands the listener to
// googletest, which deletes it.
const bool kFreshBuiltTensors = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new FreshBuiltTensors);
  return true;
}();

}  // namespace

// The layer and its top share `name`, so a later layer names this input as its bottom by the same
// string. `dims` is protobuf text such as "dim: 1 dim: 4", pasted in as it stands.
std::string input(const std::string& name, const std::string& dims, const char* dtype,
                  int zero_point) {
  return "layer { name: \"" + name + "\" type: \"Input\" top: \"" + name +
         "\" zero_point: " + std::to_string(zero_point) + " input_param { shape { " + dims +
         " } dtype: " + dtype + " } }\n";
}

namespace {

// Seeded values over each input's whole range (floats in [-4, 4]).
void fill_whole_range(jfw::Blob<float>* b, int k) {
  // Each `k` has its own fixed seed, so inputs differ from one another but repeat from run to run.
  std::mt19937 rng(97 + static_cast<uint32_t>(k));
  for (int64_t i = 0; i < b->count(); ++i) {
    const uint32_t v = rng();
    if (b->get_blob_dtype() == jfw::DTYPE_FP32) {
      // The remainder runs from 0 to 8000, which gives steps of 0.001 from -4 to 4: 0 becomes -4,
      // 5500 becomes 1.5 and 8000 becomes 4.
      b->mutable_cpu_data<float>()[i] = static_cast<float>(v % 8001) / 1000.0f - 4.0f;
    } else if (b->get_blob_dtype() == jfw::DTYPE_UINT8) {
      // The cast keeps the low byte, so every value of the type can occur: a low byte of 200 is
      // 200 here and -56 in the signed case below.
      b->mutable_cpu_data<uint8_t>()[i] = static_cast<uint8_t>(v);
    } else {
      b->mutable_cpu_data<int8_t>()[i] = static_cast<int8_t>(v);
    }
  }
}

}  // namespace

Loaded load(const std::string& dir, bool fp32) { return load_row_net(dir, fp32, fill_whole_range); }

void deploy(const std::string& dir, const Loaded& r, bool fp32, qylang::QyLangMode mode) {
  // The compiler stays bound to the language (the host values read it).
  void* compiler = nullptr;
  deploy_row_layer(dir, r, fp32, mode, &compiler);
}

// Joins load, deploy and write_host_top in one process. Mode BOTH is what lets the emitted
// operations also be computed on the host, where the values written come from.
[[noreturn]] void host_values_and_exit(const std::string& dir, bool fp32,
                                       const std::string& file, int top_index,
                                       bool forward_first) {
  // Set before the net is loaded and deployed, so that the language finds it whenever it first
  // looks during either step.
  setenv("QYLANG_DEBUG_MIDDLE_TENSORS", "1", 1);
  Loaded r = load(dir, fp32);
  if (forward_first) r.net->Forward();
  deploy(dir, r, fp32, qylang::BOTH);
  std::ofstream out(file);
  // Nine significant digits are enough to get the same 32-bit float back from its text.
  out.precision(9);
  write_host_top(r, top_index, fp32, out);
  // std::exit does not destroy local objects, so without this close the stream's buffered tail
  // would not reach the file.
  out.close();
  std::exit(0);
}

// Builds the layer straight from its registry, with no net around it, so neither shapes nor values
// are computed by a framework pass: the tops have the shapes the caller gives.
[[noreturn]] void deploy_by_hand_and_exit(
    const std::string& text, const std::vector<std::vector<int>>& shapes, bool fp32, int tops,
    const std::function<void(const qynetu::Blobs&)>& prepare) {
  jfw::LayerParameter p;
  // Status 3 keeps a typing error in the test's own text apart from a finished deployment, which
  // ends with 0.
  if (!google::protobuf::TextFormat::ParseFromString(text, &p)) exit(3);
  // Owns the blobs; `bottoms` and `top_blobs` hold plain pointers into it, so it has to outlive
  // the deployment.
  std::vector<std::unique_ptr<jfw::Blob<float>>> blobs;
  qynetu::Blobs bottoms, top_blobs;
  for (size_t i = 0; i < shapes.size(); ++i) {
    blobs.push_back(std::make_unique<jfw::Blob<float>>(shapes[i]));
    (i + tops < shapes.size() ? bottoms : top_blobs).push_back(blobs.back().get());
  }
  // Comes before the layer is converted, so that a converter which looks at the bottoms' types or
  // values finds the prepared ones.
  if (prepare) prepare(bottoms);
  auto layer = std::shared_ptr<jfw::Layer<float>>(jfw::LayerRegistry<float>::CreateLayer(p));
  start_core_trace(scratch_dir("slicing_refusals"), false);
  // Stands in for a compiler handle: the trace was started without forwarding, so the calls are
  // recorded and not handed to a core that would need a real object.
  static int dummy = 0;
  qylang::set_qycompiler(&dummy);
  // The language keeps its record of built tensors until the mode changes. Passing through another
  // mode makes the next line a change even when COMPILE_TPU was already set.
  qylang::set_mode(qylang::COMPUTE_CPU);
  qylang::set_mode(qylang::COMPILE_TPU);
  auto op = qynetu::create_op(layer);
  if (fp32) {
    op->add_layer_fp32(&dummy, bottoms, top_blobs);
  } else {
    op->add_layer_fix8b(&dummy, bottoms, top_blobs);
  }
  exit(0);
}

// Unlike deploy_by_hand_and_exit this forwards the traced calls to a real compiler object, because
// `check` reads the graph that the core builds from them. The caller has made `op` and the blobs
// already.
[[noreturn]] void deploy_into_core_and_exit(
    const std::string& dir, qynetu::BaseOp& op, const qynetu::Blobs& bottoms,
    const qynetu::Blobs& tops, bool fp32,
    const std::function<int(qycompiler::NetGraph&)>& check) {
  // Forwarding has to be on before the compiler is created and the layer added, or the core's
  // graph would lack the layer.
  start_core_trace(dir, true);
  void* handle = create_qycompiler_dir("QY7104X", (dir + "/compilation").c_str());
  qylang::set_qycompiler(handle);
  if (fp32) {
    op.add_layer_fp32(handle, bottoms, tops);
  } else {
    op.add_layer_fix8b(handle, bottoms, tops);
  }
  auto* net = static_cast<qycompiler::Qycompiler*>(handle)->get_qycompiler_net();
  // The status is whatever `check` returns, so a check should use values that tell its failures
  // apart, as one_stride_slice_layer does.
  exit(check(*net->get_net_graph()));
}

// The parts are checked in a fixed order and the first difference decides the status: 6 layer
// count, 7 no producer of `top`, 8 layer type, 9 input names or their order, 10 masks.
int one_stride_slice_layer(qycompiler::NetGraph& g, const std::string& top,
                           const std::vector<std::string>& inputs, const std::vector<int>& masks) {
  if (g.get_basic_graph()->layer_num() != 1) return 6;
  qycompiler::GraphEdge* out = g.get_tensor_by_name(top);
  if (out == nullptr || out->get_src_layer() == nullptr) return 7;
  qycompiler::GraphNode* l = out->get_src_layer();
  if (!l->is(qycompiler::QYNET_STRIDESLICE)) return 8;
  std::vector<std::string> names;
  for (const qycompiler::GraphEdge* t : l->get_input_tensors()) names.push_back(t->get_name());
  if (names != inputs) return 9;
  const auto& r = l->get_param().layer_param_u.stride_slice_param;
  const std::vector<int> got = {r.begin_mask, r.end_mask, r.ellipsis_mask, r.new_axis_mask,
                                r.shrink_axis_mask};
  // Vectors of different lengths are unequal, so `masks` needs all five entries in the order
  // listed above, zeros included.
  return got == masks ? 0 : 10;
}

// In a child (so that the name counter starts at 0), the converter of
// `type` generates one layer per seed, which `describe` checks (false ends
// the child) and writes; the text must equal what layout_oracle.py `mode`
// writes for the same seeds.
void expect_generated_like_the_model(
    const std::string& type, const std::string& mode, const Seeds& seeds,
    const std::function<bool(const Generated&, qynetu::BaseOp&, std::ostream&)>& describe,
    const std::string& script) {
  const std::string dir = qynetu_test::scratch_dir("layout_gen_" + type);
  EXPECT_EXIT(
      [&]() {
        auto op = qynetu::create_op_by_name(type);
        std::ofstream out(dir + "/got.txt");
        for (const auto& s : seeds) {
          // Reseeded for every layer, so a layer's random draws depend on its own seed and not on
          // how many draws the layers before it made.
          srand(s.first);
          Generated g;
          op->gen_test_layer_param(g.p, g.shapes, g.dtypes, g.types, g.data, nullptr, nullptr,
                                   nullptr, s.second);
          if (!describe(g, *op, out)) exit(8);
        }
        // Needed before exit, which leaves local streams undestroyed; the parent reads this file
        // once the child has ended.
        out.close();
        exit(0);
      }(),
      ::testing::ExitedWithCode(0), "");
  std::string command = std::string(QY_TEST_PYTHON) + " " + QY_TEST_SOURCE_DIR +
                        "/" + script + " " + mode + " " + dir + "/want.txt";
  // Each seed goes to the script with its fast flag: the pair (7, true) is written as " 7:1".
  for (const auto& s : seeds) command += " " + std::to_string(s.first) + ":" + (s.second ? "1" : "0");
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  EXPECT_EQ(qynetu_test::read_file(dir + "/got.txt"), qynetu_test::read_file(dir + "/want.txt"));
}

// Reads through the pointer type that matches the blob's dtype, since the template argument float
// says nothing about what the blob holds. A double represents every value of the types handled
// here exactly.
std::vector<double> blob_values(const jfw::Blob<float>& b) {
  std::vector<double> v(static_cast<size_t>(b.count()));
  for (int64_t i = 0; i < b.count(); ++i) {
    switch (b.get_blob_dtype()) {
      case jfw::DTYPE_FP32:
        v[i] = b.cpu_data<float>()[i];
        break;
      case jfw::DTYPE_UINT8:
        v[i] = b.cpu_data<uint8_t>()[i];
        break;
      case jfw::DTYPE_INT16:
        v[i] = b.cpu_data<int16_t>()[i];
        break;
      case jfw::DTYPE_UINT16:
        v[i] = b.cpu_data<uint16_t>()[i];
        break;
      case jfw::DTYPE_INT32:
        v[i] = b.cpu_data<int32_t>()[i];
        break;
      case jfw::DTYPE_UINT32:
        v[i] = b.cpu_data<uint32_t>()[i];
        break;
      default:
        v[i] = b.cpu_data<int8_t>()[i];
        break;
    }
  }
  return v;
}

std::string json_list(const std::vector<double>& v) {
  std::ostringstream out;
  // Every double, 32-bit integers included, exactly.
  out.precision(17);
  out << "[";
  // The comma goes before every element but the first, so an empty vector gives "[]".
  for (size_t i = 0; i < v.size(); ++i) out << (i ? "," : "") << v[i];
  return out.str() + "]";
}

// Stops at the first word that is not a number: "1 2 x 3" gives 1 and 2.
std::vector<double> read_numbers(const std::string& line) {
  std::istringstream in(line);
  std::vector<double> v;
  for (double d; in >> d;) v.push_back(d);
  return v;
}

// The optional group takes one word without blanks followed by ": ", so "net.prototxt: layer 'L'
// ..." matches, while a log prefix, which holds blanks, does not.
std::string own_line(const std::string& line) {
  // libjfw's refusals at set-up name the model file before the layer.
  return line.rfind("layer '", 0) == 0 ? "(^|\n)([^ \n]+: )?" + line : line;
}

std::string scratch_dir(const std::string& name) {
  // Made once, at the first call, and kept for the life of the process. Calls with the same name
  // therefore give the same folder, with whatever the earlier call's user left in it.
  static const std::string root = qytest::make_temp_dir();
  const std::string dir = root + "/" + name;
  std::filesystem::create_directories(dir);
  return dir;
}

// The stream closes on return, so a command started afterwards sees the whole file. Earlier
// content is replaced.
void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A file that cannot be opened reads as empty text, which the trace readers turn into an empty
// list.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The name is split at its first underscore, so `rest` may hold underscores itself: for
// "12_conv_out.txt" and the rest "conv_out.txt" the result is 12.
int dump_number(const std::string& dir, const std::string& rest) {
  // With an error code the iterator does not throw for a missing folder; the loop then has no
  // entries and the result is -1.
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ignored)) {
    const std::string name = entry.path().filename().string();
    const size_t underscore = name.find('_');
    if (underscore != std::string::npos && name.substr(underscore + 1) == rest) {
      return std::atoi(name.substr(0, underscore).c_str());
    }
  }
  return -1;
}

// The two files can differ on purpose: the prototxt may describe the layers alone while
// `binary_text` adds their weights. protoc reads the text on its standard input and writes the
// encoded message to its standard output.
bool write_jmodel(const std::string& dir, const std::string& stem, const std::string& text,
                  const std::string& binary_text) {
  write_file(dir + "/" + stem + ".prototxt", text);
  write_file(dir + "/" + stem + ".binary.pbtxt", binary_text.empty() ? text : binary_text);
  const std::string command = std::string(QYNETU_PROTOC) + " -I" + QYNETU_PROTO_DIR +
                              " --encode=jfw.NetParameter jfw.proto < '" + dir + "/" + stem +
                              ".binary.pbtxt' > '" + dir + "/" + stem + ".int8jmodel'";
  // The shell creates the output file before protoc runs, so the file's existence proves nothing;
  // the command's status does.
  return std::system(command.c_str()) == 0;
}

namespace {

// In `dir`, compiles the jmodel for the QY7104X with the comparison on (at
// `shapes` unless empty) into `outdir`, then ends the process: 0 when every
// line of `entries` was logged, the core compared at least `min_checks`
// tensors and the model file was written.
[[noreturn]] void compile_and_exit(const std::string& dir, const std::string& prototxt,
                                   const std::string& weights, const std::string& shapes,
                                   const std::string& outdir,
                                   const std::vector<const char*>& entries, int min_checks) {
  // Relative paths, such as an `outdir` given without a leading folder, are resolved in `dir` from
  // here on. The statuses differ by cause: 3 for this step, 4 a missing log line, 6 too few
  // comparisons, 5 no model file.
  if (chdir(dir.c_str()) != 0) std::exit(3);
  if (min_checks > 0) FLAGS_v = 4;  // the core's lines of each compared tensor
  // Registered before the compiler is made, so that lines logged while the model is set up are
  // captured too.
  LogCapture log;
  qynetu_compiler compiler;
  compiler.insert_model(prototxt);
  compiler.insert_weight(weights);
  compiler.insert_net_param(net_param_t());
  compiler.set_target("QY7104X");
  if (!shapes.empty()) compiler.set_shapes(shapes);
  compiler.set_outdir(outdir);
  // Inputs whose values must be valid (regions, image sizes) come from files.
  if (std::filesystem::is_directory(dir + "/inputs")) compiler.set_input_folder(dir + "/inputs");
  compiler.compile();
  for (const char* e : entries) {
    if (log.count(e) == 0) {
      fprintf(stderr, "missing log line: %s\n", e);
      std::exit(4);
    }
  }
  // The core reports each compared tensor; it may compute a layer together
  // with the next one, whose top then stands for both. A layer computed
  // alone in global memory is compared there (a mismatch ends the process).
  const int checks =
      log.count("success: check local tensor id = ") + log.count("Check global offset = ");
  if (checks < min_checks) {
    fprintf(stderr, "%d tensors compared on the C model, %d expected\n", checks, min_checks);
    std::exit(6);
  }
  std::exit(std::filesystem::exists(outdir + "/compilation.qymodel") ? 0 : 5);
}

}  // namespace

// No log lines are asked for. With `min_checks` 0 the log verbosity stays as it was and the count
// of compared tensors cannot fail, so the model file alone decides the result.
void compile_qy7104x_and_exit(const std::string& dir, const std::string& prototxt,
                              const std::string& weights, const std::string& shapes,
                              const std::string& outdir, int min_checks) {
  compile_and_exit(dir, prototxt, weights, shapes, outdir, {}, min_checks);
}

void deploy_fix8b_and_exit(const std::string& dir) {
  // The framework's mode is set before the net is built, so that its layers are set up for 8 bits.
  jfw::Jfw::set_mode(jfw::Jfw::INT8);
  jfw::Net<float> net(dir + "/net.prototxt", dir + "/net.int8jmodel", jfw::TEST, 0, nullptr);
  start_core_trace(dir, false);
  static int dummy = 0;
  qylang::set_qycompiler(&dummy);
  qylang::set_mode(qylang::COMPUTE_CPU);
  qylang::set_mode(qylang::COMPILE_TPU);
  // Index 1 is the second layer of the net, so the model has to begin with exactly one layer,
  // normally its Input, ahead of the layer under test.
  qynetu::create_op(net.layers()[1])
      ->add_layer_fix8b(&dummy, net.bottom_vecs()[1], net.top_vecs()[1]);
  std::exit(0);
}

// Reading stops at the first entry that is not a name and two numbers. A line `"conv1" -1.5 2`
// gives the key conv1 with the pair (-1.5, 2); a repeated name keeps its last range.
std::map<std::string, std::pair<double, double>> read_dist_ranges(const std::string& path) {
  std::map<std::string, std::pair<double, double>> ranges;
  std::istringstream lines(read_file(path));
  std::string name;
  double lo = 0, hi = 0;
  while (lines >> name >> lo >> hi) {
    // The length check keeps a name that is a single quote character from passing as both the
    // opening and the closing quote.
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
      name = name.substr(1, name.size() - 2);
    ranges[name] = {lo, hi};
  }
  return ranges;
}

int calibrate_net_by_max(const std::string& dir, int iterations, const std::string& dump_dist) {
  // The calibration writes its result to net.int8jmodel, the name write_jmodel gave the float
  // weights, so these are moved aside first. Calibrating the same folder again needs write_jmodel
  // to be run anew.
  std::rename((dir + "/net.int8jmodel").c_str(), (dir + "/net.fp32jmodel").c_str());
  jfw::QuantParam quant;
  quant.iterations = iterations;
  quant.th_method = "MAX";
  return jfw::calibration_int8(dir + "/net.prototxt", dir + "/net.fp32jmodel", "", dump_dist, 0,
                               quant, jfw::TransformerParam());
}

// A linear congruential generator in unsigned arithmetic, which wraps modulo 2^32 by definition,
// so a seed gives the same text everywhere. `hi` must not be below `lo`, since the size of the
// range is the divisor.
std::string values(uint32_t seed, int count, int lo, int hi) {
  std::ostringstream out;
  uint32_t s = seed;
  for (int i = 0; i < count; ++i) {
    s = s * 1664525u + 1013904223u;
    // The low 8 bits are dropped because they repeat with short periods. With seed 0 and the range
    // -128 to 127, s is 1013904223, s >> 8 is 3960563, the remainder by 256 is 243 and the value
    // is 115.
    out << " int32_data: "
        << (lo + static_cast<int>((s >> 8) % static_cast<uint32_t>(hi - lo + 1)));
  }
  return out.str();
}

std::string input_layer(int c, int h, int w, const std::string& extra) {
  std::ostringstream out;
  out << "layer { name: \"data\" type: \"Input\" top: \"data\" " << extra
      << " input_param { shape { dim: 1 dim: " << c << " dim: " << h << " dim: " << w
      << " } dtype: INT8 } }\n";
  return out.str();
}

// The folder is named after the case, so cases in one test program need different names. The trace
// settings are made in the parent and the child inherits them.
void compile_checked(const NetCase& c) {
  const std::string dir = scratch_dir(std::string("layers_") + c.name);
  ASSERT_TRUE(write_jmodel(dir, "net", c.text));
  // Every graph-language call reaches the core.
  start_core_trace(dir, true);
  EXPECT_EXIT(compile_checked_and_exit(dir, c.entries, 2), ::testing::ExitedWithCode(0), "")
      << c.name;
}

void compile_checked_and_exit(const std::string& dir, const std::vector<const char*>& entries,
                              int compared) {
  compile_and_exit(dir, dir + "/net.prototxt", dir + "/net.int8jmodel", "", dir + "/out", entries,
                   compared);
}

// The logger keeps a pointer to this object, so the destructor must withdraw it before the memory
// is reused.
LogCapture::LogCapture() { google::AddLogSink(this); }
LogCapture::~LogCapture() { google::RemoveLogSink(this); }

// The text is taken by its length, not up to a terminating zero. Both vectors grow together, so
// severities[i] belongs to lines[i].
void LogCapture::send(google::LogSeverity severity, const char*, const char*, int,
                      const struct ::tm*, const char* message, size_t message_len) {
  lines.emplace_back(message, message_len);
  severities.push_back(severity);
}

// Plain substring search, not a pattern. A line counts once however often it holds `text`, which
// is what count() relies on.
std::vector<std::string> LogCapture::with(const std::string& text) const {
  std::vector<std::string> found;
  for (const auto& l : lines) {
    if (l.find(text) != std::string::npos) found.push_back(l);
  }
  return found;
}

// The script writes one result line per case, and lines are matched to labels by position, so
// `labels` must follow the order of `cases`. `script` is pasted into the command unquoted, which
// lets it carry a mode after the file name.
void expect_oracle_ok(const std::string& dir, const std::string& script, const std::string& cases,
                      const std::vector<std::string>& labels) {
  write_file(dir + "/cases.json", cases);
  const std::string command = std::string(QY_TEST_PYTHON) + " " + QY_TEST_SOURCE_DIR + "/" +
                              script + " " + dir + "/cases.json " + dir + "/results.txt";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::istringstream results(read_file(dir + "/results.txt"));
  for (const std::string& label : labels) {
    std::string line;
    // Stops at the first missing line, since a script that ended early leaves nothing to compare
    // for the labels after it.
    ASSERT_TRUE(static_cast<bool>(std::getline(results, line))) << label;
    EXPECT_EQ(line, "ok") << label;
  }
}

qycompiler::GraphNode* producer(void* handle, const std::string& top) {
  qycompiler::NetGraph* g =
      static_cast<qycompiler::Qycompiler*>(handle)->get_qycompiler_net()->get_net_graph();
  qycompiler::GraphEdge* t = g->get_tensor_by_name(top);
  // Null covers both a tensor the graph does not know and one that no layer writes, such as a
  // network input.
  return t != nullptr ? t->get_src_layer() : nullptr;
}

// The variables stay set for the process and its children until the next call replaces them, so
// starting a second trace redirects the calls that follow.
std::string start_core_trace(const std::string& dir, bool forward) {
  const std::string path = dir + "/core_trace.jsonl";
  // A reused scratch folder may hold an earlier trace, whose lines would otherwise be taken for
  // this run's.
  std::remove(path.c_str());
  setenv("QYLANG_TRACE_FILE", path.c_str(), 1);
  setenv("QYLANG_TRACE_FORWARD", forward ? "1" : "0", 1);
  return path;
}

std::vector<std::string> traced_calls(const std::string& trace_file, const std::string& entry) {
  // The closing quote is part of the key, so asking for "add" does not also return the calls of
  // "add_layer".
  const std::string key = "{\"entry\":\"" + entry + "\"";
  std::vector<std::string> calls;
  std::istringstream lines(read_file(trace_file));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(key, 0) == 0) calls.push_back(line);
  }
  return calls;
}

std::vector<std::string> traced_entries(const std::string& trace_file) {
  std::vector<std::string> entries;
  std::istringstream in(read_file(trace_file));
  const std::string key = "{\"entry\":\"";
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key, 0) != 0) continue;
    // The name runs from the end of the key to the next quote. The key has 10 characters, so in
    // {"entry":"abc" the closing quote is at 13 and the length is 3.
    const std::string entry = line.substr(key.size(), line.find('"', key.size()) - key.size());
    // The language asks and sets its layer flag around every operation.
    if (entry == "get_layer_qylang_flag" || entry == "set_layer_qylang_flag") continue;
    entries.push_back(entry);
  }
  return entries;
}

std::vector<std::string> traced_layer_entries(const std::string& trace_file) {
  std::vector<std::string> entries = traced_entries(trace_file);
  for (const char* own :
       {"create_qycompiler_dir", "delete_qycompiler", "qycpu_init", "qycpu_uninit"})
    entries.erase(std::remove(entries.begin(), entries.end(), own), entries.end());
  return entries;
}

// The text model is checked for its scales and the binary one for its weights; only then are both
// run against the float model. A failed ASSERT returns from this function alone, so the calling
// test goes on.
void expect_calibrated(const std::string& float_proto, const std::string& float_weights,
                       const std::string& int8_proto, const std::string& int8_weights) {
  jfw::NetParameter text, binary;
  ASSERT_TRUE(jfw::ReadProtoFromTextFile(int8_proto, &text));
  ASSERT_TRUE(jfw::ReadProtoFromBinaryFile(int8_weights, &binary));
  std::string output;
  for (const auto& l : text.layer()) {
    SCOPED_TRACE(l.name());
    if (l.type() == "Output") {
      ASSERT_EQ(l.bottom_size(), 1);
      output = l.bottom(0);
      continue;
    }
    EXPECT_EQ(l.scaleconvertbacktofloat_output_mul_size(), l.top_size());
    EXPECT_EQ(l.scaleconvertbacktofloat_input_mul_size(), l.bottom_size());
    for (float s : l.scaleconvertbacktofloat_output_mul()) EXPECT_GT(s, 0.0f);
    EXPECT_FALSE(l.forward_with_float());
    // The weights belong in the binary model; the text one describes the layers without them.
    EXPECT_EQ(l.blobs_size(), 0);
  }
  ASSERT_FALSE(output.empty()) << "no Output layer in " << int8_proto;
  int convolutions = 0;
  for (const auto& l : binary.layer()) {
    if (l.type() != "Convolution") continue;
    SCOPED_TRACE(l.name());
    ++convolutions;
    ASSERT_EQ(l.blobs_size(), 2);
    EXPECT_EQ(l.blobs(0).dtype(), jfw::BlobProto::INT8);
    EXPECT_TRUE(l.blobs(0).has_right_shift_num());
    // Compared by absolute value, which is why the upper limit is 128 and not 127: -128 is a valid
    // 8-bit weight.
    int largest = 0;
    for (int v : l.blobs(0).int32_data()) largest = std::max(largest, std::abs(v));
    // The largest shift that keeps every weight in range uses the range.
    EXPECT_LE(largest, 128);
    // With a largest value of 63 or less, one more shift would still fit: 60 would become 120.
    // From 64 on, doubling gives 128 or more, beyond the positive limit of 127.
    EXPECT_GT(largest, 63);
    EXPECT_EQ(l.blobs(1).dtype(), jfw::BlobProto::INT16);
    EXPECT_TRUE(l.followedbyrelu());
  }
  // Without a convolution the loop above would check nothing and still pass.
  EXPECT_GT(convolutions, 0);

  expect_follows_float(float_proto, float_weights, int8_proto, int8_weights);
}

// Feeds the same random values to both nets, quantised for the 8-bit one, and compares their
// outputs by cosine similarity. The `output` name is read from the 8-bit model, so the float model
// must use the same blob name.
void expect_follows_float(const std::string& float_proto, const std::string& float_weights,
                          const std::string& int8_proto, const std::string& int8_weights,
                          bool each_channel) {
  jfw::NetParameter text;
  ASSERT_TRUE(jfw::ReadProtoFromTextFile(int8_proto, &text));
  std::string output;
  for (const auto& l : text.layer()) {
    if (l.type() == "Output" && l.bottom_size() == 1) output = l.bottom(0);
  }
  ASSERT_FALSE(output.empty()) << "no Output layer in " << int8_proto;
  const jfw::JfwModeScope scope(jfw::Jfw::CPU);
  jfw::Net<float> fnet(float_proto, float_weights, jfw::TEST, 0, nullptr);
  // The mode is switched between the two constructions, so that each net is set up in the mode it
  // later runs in.
  jfw::Jfw::set_mode(jfw::Jfw::INT8);
  jfw::Net<float> qnet(int8_proto, int8_weights, jfw::TEST, 0, nullptr);
  ASSERT_EQ(fnet.input_blobs().size(), 1u);
  ASSERT_EQ(qnet.input_blobs().size(), 1u);
  // The first layer of the text is taken to be the Input layer; its top's scale and zero point
  // define how inputs are quantised.
  const float s_in = text.layer(0).scaleconvertbacktofloat_output_mul(0);
  const int z_in = text.layer(0).zero_point();
  float s_out = 0;
  for (const auto& l : text.layer()) {
    for (int t = 0; t < l.top_size(); ++t) {
      // The last layer that writes the blob decides, which matters when a layer works in place and
      // its top has the name of its bottom.
      if (l.top(t) == output) s_out = l.scaleconvertbacktofloat_output_mul(t);
    }
  }
  std::mt19937 rng(8);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  for (int k = 0; k < 8; ++k) {
    jfw::Blob<float>* fin = fnet.input_blobs()[0];
    jfw::Blob<float>* qin = qnet.input_blobs()[0];
    // The values are written below through an int8_t pointer, so any other input type has to stop
    // the check here.
    ASSERT_EQ(qin->get_blob_dtype(), jfw::DTYPE_INT8);
    for (int64_t i = 0; i < fin->count(); ++i) {
      const float x = uniform(rng);
      fin->mutable_cpu_data<float>()[i] = x;
      // With scale 1/128 and zero point 0, x = 0.5 becomes 64, and x = 1 would be 128, which the
      // clamp turns into 127. Clamping comes before the cast because a float outside the type's
      // range has no defined conversion.
      qin->mutable_cpu_data<int8_t>()[i] =
          static_cast<int8_t>(std::max(-128.0f, std::min(127.0f, std::round(x / s_in) + z_in)));
    }
    // The mode is the framework's, read at every forward.
    jfw::Jfw::set_mode(jfw::Jfw::CPU);
    fnet.Forward();
    jfw::Jfw::set_mode(jfw::Jfw::INT8);
    qnet.Forward();
    const auto f = fnet.blob_by_name(output);
    const auto q = qnet.blob_by_name(output);
    ASSERT_EQ(f->count(), q->count());
    const jfw::blob_data_type dt = q->get_blob_dtype();
    ASSERT_TRUE(dt == jfw::DTYPE_UINT8 || dt == jfw::DTYPE_INT8 || dt == jfw::DTYPE_FP32) << dt;
    double dot = 0, ff = 0, qq = 0;
    // Per channel (axis 1) too, when asked.
    const int channels = each_channel && f->num_axes() >= 2 ? f->shape(1) : 1;
    // Elements per channel of one batch item. Shape 2 x 4 x 2 x 2 has 32 elements, so the plane is
    // 32 / (2 * 4) = 4. The maximum keeps the divisor from being 0.
    const int64_t plane = f->count() / std::max<int64_t>(1, int64_t(f->shape(0)) * channels);
    std::vector<double> cdot(channels), cff(channels), cqq(channels);
    for (int64_t i = 0; i < f->count(); ++i) {
      double b = 0;
      if (dt == jfw::DTYPE_FP32) {
        b = q->cpu_data<float>()[i];
      } else {
        const int v = dt == jfw::DTYPE_UINT8 ? q->cpu_data<uint8_t>()[i] : q->cpu_data<int8_t>()[i];
        // Undoes the quantisation so that both outputs are in the same unit. A float output is
        // taken as it is, without scale or zero point.
        b = (v - q->zeroPoint()) * double(s_out);
      }
      const double a = f->cpu_data<float>()[i];
      dot += a * b, ff += a * a, qq += b * b;
      // In that 2 x 4 x 2 x 2 shape, element 20 is in plane 5, and 5 % 4 gives channel 1 of the
      // second batch item; a channel's sums thus cover the whole batch.
      const int64_t c = (i / plane) % channels;
      cdot[c] += a * b, cff[c] += a * a, cqq[c] += b * b;
    }
    // The cosine compares direction, not size, so a common factor between the outputs does not
    // show. If either output is all zeros the quotient is not a number and the comparison fails.
    EXPECT_GE(dot / std::sqrt(ff * qq), 0.99) << "input " << k;
    for (int c = 0; c < channels && each_channel; ++c)
      EXPECT_GE(cdot[c] / std::sqrt(cff[c] * cqq[c]), 0.99) << "input " << k << " channel " << c;
  }
}

// Weights are laid out as [oc][ic / group][k][k], so `group` must divide `ic`. With ic 8, oc 4,
// group 2 and k 3 the blob is 4 x 4 x 3 x 3 and takes 144 values.
std::string conv_layer(const std::string& name, const std::string& bottom, const ConvSpec& c,
                       uint32_t seed, const std::string& weight_extra,
                       const char* bias_type) {
  std::ostringstream out;
  out << "layer { name: \"" << name << "\" type: \"Convolution\" bottom: \"" << bottom
      << "\" top: \"" << name << "\" " << c.extra << "\n  convolution_param { num_output: " << c.oc
      << " kernel_size: " << c.k << " stride: " << c.stride << " pad: " << c.pad
      << " group: " << c.group << " bias_term: " << (c.bias ? "true" : "false") << " "
      << c.conv_param << " }\n"
      << "  blobs { shape { dim: " << c.oc << " dim: " << c.ic / c.group << " dim: " << c.k
      << " dim: " << c.k << " } dtype: INT8 right_shift_num: " << c.shift << " " << weight_extra
      << values(seed, c.oc * (c.ic / c.group) * c.k * c.k, -128, 127) << " }\n";
  if (c.bias) {
    out << "  blobs { shape { dim: " << c.oc << " } dtype: " << bias_type
        << values(seed + 7, c.oc, -3000, 3000) << " }\n";
  }
  out << "}\n";
  return out.str();
}

// A null `bias_type` switches the bias off in both places, the bias_term field and the second
// blob, which have to agree. The weight blob states no dtype of its own; `weight_extra` is where
// one is given.
std::string fc_layer(const std::string& name, const std::string& bottom, int k, int n,
                     uint32_t seed, const std::string& extra, const std::string& param,
                     const std::string& weight_extra, const char* bias_type,
                     bool transpose) {
  std::ostringstream out;
  const bool bias = bias_type != nullptr;
  out << "layer { name: \"" << name << "\" type: \"InnerProduct\" bottom: \"" << bottom
      << "\" top: \"" << name << "\" " << extra << "\n  inner_product_param { num_output: " << n
      << " bias_term: " << (bias ? "true" : "false")
      << " transpose: " << (transpose ? "true" : "false") << " " << param << " }\n"
      << "  blobs { shape { dim: " << (transpose ? k : n) << " dim: " << (transpose ? n : k)
      << " } " << weight_extra << values(seed, k * n, -128, 127) << " }\n";
  if (bias) {
    out << "  blobs { shape { dim: " << n << " } dtype: " << bias_type
        << values(seed + 3, n, -3000, 3000) << " }\n";
  }
  out << "}\n";
  return out.str();
}

void deploy_and_exit(const std::string& dir, bool fp32,
                     const std::function<void(jfw::LayerParameter&)>& edit) {
  Loaded r = load(dir, fp32);
  // The net was set up with the unedited parameters, so its shapes come from those. The edit has
  // to come before create_op, which is handed the edited layer.
  if (edit) edit(*r.net->layers()[r.index]->mutable_layer_param());
  qynetu_test::start_core_trace(dir, false);
  static int dummy = 0;
  qylang::set_qycompiler(&dummy);
  qylang::set_mode(qylang::COMPUTE_CPU);
  qylang::set_mode(qylang::COMPILE_TPU);
  auto op = qynetu::create_op(r.net->layers()[r.index]);
  if (fp32) {
    op->add_layer_fp32(&dummy, r.net->bottom_vecs()[r.index], r.net->top_vecs()[r.index]);
  } else {
    op->add_layer_fix8b(&dummy, r.net->bottom_vecs()[r.index], r.net->top_vecs()[r.index]);
  }
  exit(0);
}

// The field that holds the values depends on the type: `data` for FP32, `int32_data` for the
// integer types. Both ends of the range can be drawn.
std::string coeff_blob(const std::string& dims, int count, const char* dtype, uint32_t seed,
                       int lo, int hi) {
  std::ostringstream out;
  out << " blobs { shape { " << dims << " }";
  if (std::string(dtype) != "FP32") out << " dtype: " << dtype;
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> v(lo, hi);
  for (int i = 0; i < count; ++i) {
    if (std::string(dtype) == "FP32") {
      // Eighths have short decimal forms and are exact in binary, so small values survive the trip
      // through text: a draw of -7 is written as -0.875.
      out << " data: " << v(rng) / 8.0;
    } else {
      out << " int32_data: " << v(rng);
    }
  }
  return out.str() + " }";
}

// The weights have shape 4 x ic x 3 x 3, so `ic` 3 takes 108 values. Draws from -8 to 8 in eighths
// give weights in [-1, 1] and those from -2 to 2 give biases in [-0.25, 0.25]. `seed + 1` goes to
// the bias, so layers seeded one apart share a random sequence between bias and weights.
std::string conv3x3_layer(const std::string& name, const std::string& bottom, int ic,
                          uint32_t seed) {
  return "layer { name: \"" + name + "\" type: \"Convolution\" bottom: \"" + bottom +
         "\" top: \"" + name +
         "\" convolution_param { num_output: 4 kernel_size: 3 pad: 1 bias_term: true }" +
         coeff_blob("dim: 4 dim: " + std::to_string(ic) + " dim: 3 dim: 3", 4 * ic * 9, "FP32",
                    seed, -8, 8) +
         coeff_blob("dim: 4", 4, "FP32", seed + 1, -2, 2) + " }\n";
}

}  // namespace qynetu_test
