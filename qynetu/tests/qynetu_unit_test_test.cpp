// The single-converter unit test of the driver and the convolution's random
// test layers: the generated layers and the written test networks against a
// Python model that draws glibc's rand() itself, the dummy layers around
// some types, and compiles on the C model.
#include <glog/logging.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "jfw/common.hpp"
#include "jfw/jfw.pb.h"
#include "qynetu/base_op.h"
#include "qynetu/qynetu_compiler.h"
#include "qynetu_test_util.h"

namespace {

using ::testing::ExitedWithCode;

struct Generated {
  jfw::LayerParameter layer;
  std::vector<std::vector<int>> shapes;
  std::vector<jfw::blob_data_type> dtypes;
  std::vector<jfw::blob_type> types;
  std::vector<std::shared_ptr<float>> data;
  std::string brief;
};

Generated generate(const std::string& type, bool fast) {
  Generated g;
  auto op = qynetu::create_op_by_name(type);
  op->gen_test_layer_param(g.layer, g.shapes, g.dtypes, g.types, g.data, nullptr, nullptr, nullptr,
                           fast);
  g.brief = op->layer_param_brief_info(g.layer, g.shapes, g.dtypes, g.types);
  return g;
}

// The hook's name counter now: the number ending its last generated top.
int conv_counter() {
  const Generated g = generate("Convolution", true);
  const std::string& top = g.layer.top(0);
  return std::atoi(top.substr(top.rfind('_') + 1).c_str());
}

// Random weights and biases: their count is the shape's and the values lie in
// the type's range; the values themselves are left out of the comparison.
void expect_and_clear_random_values(jfw::LayerParameter* layer, const std::string& label) {
  for (jfw::BlobProto& b : *layer->mutable_blobs()) {
    int64_t count = 1;
    for (auto d : b.shape().dim()) count *= d;
    EXPECT_EQ(b.int32_data_size(), count) << label;
    const int lo = b.dtype() == jfw::BlobProto::INT8 ? -128 : -32768;
    const int hi = b.dtype() == jfw::BlobProto::INT8 ? 127 : 32767;
    for (int v : b.int32_data()) {
      if (v < lo || v > hi) {
        ADD_FAILURE() << label << ": value " << v << " outside the blob type";
        break;
      }
    }
    b.clear_int32_data();
  }
}

// Runs the model script with `args` (whose output file is <dir>/model.txt)
// and splits its output into records of a message text and a "#brief" line.
std::vector<std::pair<std::string, std::string>> run_model(const std::string& dir,
                                                           const std::string& args) {
  const std::string command =
      std::string(QY_TEST_PYTHON) + " " + QY_TEST_SOURCE_DIR + "/unit_test_oracle.py " + args;
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::vector<std::pair<std::string, std::string>> records;
  std::istringstream in(qynetu_test::read_file(dir + "/model.txt"));
  std::string text, brief;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("#brief ", 0) == 0) {
      brief = line.substr(7);
    } else if (line == "#end") {
      records.emplace_back(text, brief);
      text.clear();
    } else {
      text += line + "\n";
    }
  }
  return records;
}

template <typename Message>
void expect_same(const Message& got, const std::string& want_text, const std::string& label) {
  Message want;
  ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(want_text, &want))
      << label << ": " << want_text;
  std::string diff;
  google::protobuf::util::MessageDifferencer d;
  d.ReportDifferencesToString(&diff);
  EXPECT_TRUE(d.Compare(want, got)) << label << ": " << diff;
}

TEST(QynetuUnitTest, ConvolutionTestLayersFollowTheRandDraws) {
  const std::string dir = qynetu_test::scratch_dir("ut_conv_layers");
  // Fresh seeds with the fast flag on and off; the slow rows are 2-D draws
  // (a slow 3-D draw may hold billions of weights).
  const std::vector<std::pair<int, bool>> rows = {{1, false}, {4, false}, {5, false}, {2, true},
                                                  {3, true},  {6, true},  {7, true},  {8, true}};
  const int base = conv_counter();
  std::string args = "layers " + dir + "/model.txt " + std::to_string(base);
  std::vector<Generated> got;
  for (const auto& r : rows) {
    srand(static_cast<unsigned>(r.first));
    got.push_back(generate("Convolution", r.second));
    args += " " + std::to_string(r.first) + ":" + (r.second ? "1" : "0");
  }
  const auto want = run_model(dir, args);
  ASSERT_EQ(want.size(), rows.size());
  int three_d = 0;
  for (size_t k = 0; k < rows.size(); ++k) {
    const std::string label = "seed " + std::to_string(rows[k].first);
    Generated& g = got[k];
    three_d += g.shapes[0].size() == 5;
    EXPECT_EQ(g.types, std::vector<jfw::blob_type>{jfw::BLOB_NEURON}) << label;
    ASSERT_EQ(g.data.size(), 1u) << label;
    EXPECT_FALSE(g.data[0]) << label;
    EXPECT_EQ(g.brief, want[k].second) << label;
    expect_and_clear_random_values(&g.layer, label);
    expect_same(g.layer, want[k].first, label);
  }
  EXPECT_GE(three_d, 3);
}

TEST(QynetuUnitTest, ConvolutionTestLayerRequests) {
  // The example of the summary, written by hand.
  jfw::LayerParameter layer;
  ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(
      "convolution_param { num_output: 16 bias_term: true kernel_size: 3 kernel_size: 3 "
      "stride: 1 stride: 1 dilation: 1 dilation: 1 pad: 0 pad: 0 pad: 0 pad: 0 } "
      "blobs { shape { dim: 16 dim: 1 dim: 3 dim: 3 } } blobs { shape { dim: 16 } }",
      &layer));
  auto op = qynetu::create_op_by_name("Convolution");
  EXPECT_EQ(
      op->layer_param_brief_info(layer, {{1, 1, 8, 8}}, {jfw::DTYPE_INT8}, {jfw::BLOB_NEURON}),
      "2D; input: [1,1,8,8],i8; weight: [16,1,3,3],I8; bias_term=1,I16; output: [1,16,6,6]");

  // A requested rank decides 2-D or 3-D whatever the draw (seed 2 draws 3-D,
  // seed 1 2-D); requested names are used.
  struct Row {
    unsigned seed;
    std::vector<int> shape;
    int weight_dims;
  };
  for (const Row& r : {Row{1, {1, 2, 3, 4, 5}, 5}, Row{2, {2, 3, 6, 7}, 4}}) {
    Generated g;
    g.shapes = {r.shape};
    g.dtypes = {jfw::DTYPE_UINT8};
    const std::vector<std::string> bottoms{"x"}, tops{"y"};
    const std::string name = "named";
    srand(r.seed);
    op->gen_test_layer_param(g.layer, g.shapes, g.dtypes, g.types, g.data, &name, &bottoms, &tops,
                             true);
    EXPECT_EQ(g.layer.blobs(0).shape().dim_size(), r.weight_dims) << r.seed;
    EXPECT_EQ(g.shapes, std::vector<std::vector<int>>{r.shape});
    EXPECT_EQ(g.dtypes, std::vector<jfw::blob_data_type>{jfw::DTYPE_UINT8});
    EXPECT_EQ(g.layer.name(), "named");
    EXPECT_EQ(g.layer.bottom(0), "x");
    EXPECT_EQ(g.layer.top(0), "y");
    EXPECT_TRUE(g.layer.convolution_param().per_channel_en());
    EXPECT_EQ(g.layer.convolution_param().rshift_per_layer().size(),
              g.layer.convolution_param().num_output());
  }
  // Unnamed calls number bottom and top from the hook's own counter; the
  // deconvolution counts on its own.
  const int conv = conv_counter();
  const Generated deconv = generate("Deconvolution", true);
  const Generated next = generate("Convolution", true);
  EXPECT_EQ(next.layer.bottom(0), "Convolution_input_" + std::to_string(conv + 1));
  EXPECT_EQ(next.layer.top(0), "Convolution_output_" + std::to_string(conv + 2));
  const std::string& dtop = deconv.layer.top(0);
  const int d = std::atoi(dtop.substr(dtop.rfind('_') + 1).c_str());
  EXPECT_EQ(deconv.layer.bottom(0), "Deconvolution_input_" + std::to_string(d - 1));
  EXPECT_EQ(deconv.layer.version(), jfw::LayerParameter::VERSION_10);

  struct Refusal {
    const char* label;
    std::vector<std::vector<int>> shapes;
    std::vector<jfw::blob_data_type> dtypes;
    std::vector<jfw::blob_type> types;
    bool data;
    const char* message;
  };
  const std::vector<Refusal> refusals = {
      {"int16 bottom",
       {},
       {jfw::DTYPE_INT16},
       {},
       false,
       "Check failed: bottom_dtypes\\[0\\] == jfw::DTYPE_INT8 \\|\\| bottom_dtypes\\[0\\] == "
       "jfw::DTYPE_UINT8 "},
      {"rank 3", {{1, 2, 3}}, {}, {}, false, "Currently only support bottom of rank 4 or 5"},
      {"two shapes",
       {{1, 1, 4, 4}, {1, 1, 4, 4}},
       {},
       {},
       false,
       "Check failed: bottom_shapes.size\\(\\) == 1 "},
      {"a coefficient bottom",
       {},
       {},
       {jfw::BLOB_COEFF},
       false,
       "Check failed: bottom_types\\[0\\] == jfw::BLOB_NEURON "},
      {"bottom data", {}, {}, {}, true, "Check failed: bottom_data.empty\\(\\) "},
  };
  for (const Refusal& r : refusals) {
    EXPECT_EXIT(
        [&] {
          Generated g;
          g.shapes = r.shapes;
          g.dtypes = r.dtypes;
          g.types = r.types;
          if (r.data) g.data.emplace_back(new float[1], std::default_delete<float[]>());
          op->gen_test_layer_param(g.layer, g.shapes, g.dtypes, g.types, g.data, nullptr, nullptr,
                                   nullptr, true);
          std::exit(0);
        }(),
        ExitedWithCode(255), r.message)
        << r.label;
  }
}

// The driver whose compiles of the written test networks are only recorded:
// it keeps a copy of each loop's files as loop<n>.prototxt / .int8model in
// `keep`.
class RecordingCompiler : public qynetu_compiler {
 public:
  RecordingCompiler(std::string tmp, std::string keep)
      : tmp_(std::move(tmp)), keep_(std::move(keep)) {}
  int compile_one_model(int i) override {
    if (calls_++ == 0) return qynetu_compiler::compile_one_model(i);
    for (const auto& folder : std::filesystem::directory_iterator(tmp_)) {
      for (const auto& file : std::filesystem::directory_iterator(folder.path())) {
        const std::string name = file.path().filename().string();
        const std::string ending = name.substr(name.rfind('.'));
        std::filesystem::copy_file(file.path(),
                                   keep_ + "/loop" + std::to_string(calls_ - 1) + ending,
                                   std::filesystem::copy_options::overwrite_existing);
      }
    }
    return 0;
  }
  int calls() const { return calls_; }

 private:
  std::string tmp_, keep_;
  int calls_ = 0;
};

// In a child: the unit test of `op` with the given settings and TMPDIR at
// <dir>/tmp; writes the "### Unit test" and folder lines to <dir>/log.txt,
// the number of recorded compiles to <dir>/compiles and exits 0.
[[noreturn]] void record_unit_test(const std::string& dir, const std::string& op, int loops,
                                   unsigned seed, bool local) {
  std::filesystem::create_directories(dir + "/tmp");
  setenv("TMPDIR", (dir + "/tmp").c_str(), 1);
  qynetu_test::LogCapture log;
  RecordingCompiler compiler(dir + "/tmp", dir);
  compiler.insert_model("");
  compiler.insert_weight("");
  compiler.insert_net_param(net_param_t());
  compiler.set_ut_op(op);
  compiler.set_ut_loops(loops);
  compiler.set_ut_fast(true);
  compiler.set_ut_local(local);
  srand(seed);
  compiler.compile();
  std::string lines;
  for (const auto& l : log.with("### Unit test `"))
    lines += l.substr(l.find("### Unit test")) + "\n";
  for (const auto& l : log.with("### unit test files of")) lines += l + "\n";
  qynetu_test::write_file(dir + "/log.txt", lines);
  qynetu_test::write_file(dir + "/compiles", std::to_string(compiler.calls() - 1));
  std::exit(0);
}

jfw::NetParameter decode(const std::string& binary) {
  const std::string text = binary + ".decoded";
  const std::string command = std::string(QYNETU_PROTOC) + " -I" + QYNETU_PROTO_DIR +
                              " --decode=jfw.NetParameter jfw.proto < '" + binary + "' > '" + text +
                              "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  jfw::NetParameter net;
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(qynetu_test::read_file(text), &net))
      << binary;
  return net;
}

TEST(QynetuUnitTest, WritesEachLoopsNetworkInAPrivateFolder) {
  const std::string dir = qynetu_test::scratch_dir("ut_conv_nets");
  const int base = conv_counter();
  // Seed 3: a 3-D draw first, then two more loops of fresh shapes.
  EXPECT_EXIT(record_unit_test(dir, "Convolution", 3, 3, false), ExitedWithCode(0), "");
  EXPECT_EQ(qynetu_test::read_file(dir + "/compiles"), "3");
  const auto want = run_model(dir, "nets " + dir + "/model.txt " + std::to_string(base) + " 3 3 1");
  ASSERT_EQ(want.size(), 3u);
  std::istringstream log(qynetu_test::read_file(dir + "/log.txt"));
  std::vector<std::string> lines;
  for (std::string l; std::getline(log, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 4u) << qynetu_test::read_file(dir + "/log.txt");
  for (int k = 0; k < 3; ++k) {
    const std::string label = "loop " + std::to_string(k + 1);
    EXPECT_EQ(lines[k], want[k].second) << label;
    jfw::NetParameter net = decode(dir + "/loop" + std::to_string(k + 1) + ".int8model");
    ASSERT_EQ(net.layer_size(), 2) << label;
    expect_and_clear_random_values(net.mutable_layer(1), label);
    expect_same(net, want[k].first, label);
    // The text file holds the same network.
    jfw::NetParameter text;
    ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(
        qynetu_test::read_file(dir + "/loop" + std::to_string(k + 1) + ".prototxt"), &text));
    expect_and_clear_random_values(text.mutable_layer(1), label);
    expect_same(text, want[k].first, label);
  }
  // One private folder for the run, named in the log, mode 0700.
  std::vector<std::string> folders;
  for (const auto& f : std::filesystem::directory_iterator(dir + "/tmp"))
    folders.push_back(f.path().string());
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(folders[0].rfind(dir + "/tmp/ut_Convolution_", 0), 0u) << folders[0];
  EXPECT_NE(lines[3].find("`" + folders[0] + "`"), std::string::npos) << lines[3];
  struct stat st;
  ASSERT_EQ(stat(folders[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(std::filesystem::exists(folders[0] + "/ut_Convolution.prototxt"));
  EXPECT_TRUE(std::filesystem::exists(folders[0] + "/ut_Convolution.int8model"));
}

// A stand-in converter of types whose converters live elsewhere: one 8-bit
// neuron bottom, nothing deployed.
class StandIn : public qynetu::BaseOp {
 public:
  using BaseOp::BaseOp;
  int add_layer_fix8b(void*, const qynetu::Blobs&, const qynetu::Blobs&) override { return 0; }
  void gen_test_layer_param(jfw::LayerParameter& layer_param,
                            std::vector<std::vector<int>>& bottom_shapes,
                            std::vector<jfw::blob_data_type>& bottom_dtypes,
                            std::vector<jfw::blob_type>& bottom_types,
                            std::vector<std::shared_ptr<float>>& bottom_data,
                            const std::string* layer_name, const std::vector<std::string>*,
                            const std::vector<std::string>* top_names, bool) override {
    layer_param.Clear();
    qynetu::set_one_in_one_out_test_layer(layer_param, type_of(layer_param), {1, 3, 4, 4},
                                          jfw::DTYPE_INT8, layer_name, top_names, bottom_shapes,
                                          bottom_dtypes, bottom_types, bottom_data);
  }
  std::string layer_param_brief_info(const jfw::LayerParameter&,
                                     const std::vector<std::vector<int>>&,
                                     const std::vector<jfw::blob_data_type>&,
                                     const std::vector<jfw::blob_type>&) override {
    return "stand-in";
  }
  static std::string type_name;

 private:
  static std::string type_of(const jfw::LayerParameter&) { return type_name; }
};
std::string StandIn::type_name;

TEST(QynetuUnitTest, DummyLayersAroundSomeTypes) {
  struct Row {
    const char* op;
    bool local;
    bool stand_in;
    // name, type, bottom ("@" the test layer's top), id (-1: the test layer)
    std::vector<std::tuple<std::string, std::string, std::string, int>> after;
    int inputs = 1;  // Input layers before the test layer
  };
  const std::vector<Row> rows = {
      {"Tile",
       false,
       true,
       {{"dummy_input", "Input", "", 100},
        {"dummy_const_binary_add_1", "ConstBinary", "dummy_input", 3}}},
      {"ConstantFill",
       false,
       false,
       {{"dummy_input", "Input", "", 100},
        {"dummy_const_binary_add_1", "ConstBinary", "dummy_input", 3}}},
      {"Dropout",
       false,
       false,
       {{"dummy_input", "Input", "", 100},
        {"dummy_const_binary_add_1", "ConstBinary", "dummy_input", 3}}},
      // A Coeff layer has no bottom, so no Input layer comes first.
      {"Coeff",
       false,
       false,
       {{"dummy_const_binary_add_0", "ConstBinary", "@", 1},
        {"dummy_input", "Input", "", 100},
        {"dummy_const_binary_add_1", "ConstBinary", "dummy_input", 3}},
       0},
      {"ReLU", true, false, {{"dummy_const_binary_add_0", "ConstBinary", "@", 2}}},
      {"ReLU", false, false, {}},
  };
  int k = 0;
  for (const Row& r : rows) {
    const std::string label = std::string(r.op) + (r.local ? " ut_local" : "");
    const std::string dir = qynetu_test::scratch_dir("ut_dummy_" + std::to_string(k++));
    EXPECT_EXIT(
        [&] {
          if (r.stand_in) {
            StandIn::type_name = r.op;
            static qynetu::OpReg reg(r.op, [](const std::shared_ptr<jfw::Layer<float>>& l) {
              return std::unique_ptr<qynetu::BaseOp>(new StandIn(l));
            });
          }
          record_unit_test(dir, r.op, 1, 1, r.local);
        }(),
        ExitedWithCode(0), "")
        << label;
    const jfw::NetParameter net = decode(dir + "/loop1.int8model");
    ASSERT_EQ(net.layer_size(), static_cast<int>(r.inputs + 1 + r.after.size())) << label;
    if (r.inputs > 0) {
      EXPECT_EQ(net.layer(0).name(), "_ut_input_0") << label;
    }
    EXPECT_EQ(net.layer(r.inputs).type(), r.op) << label;
    for (size_t j = 0; j < r.after.size(); ++j) {
      const jfw::LayerParameter& l = net.layer(static_cast<int>(r.inputs + 1 + j));
      const auto& [name, type, bottom, id] = r.after[j];
      EXPECT_EQ(l.name(), name) << label;
      EXPECT_EQ(l.type(), type) << label;
      EXPECT_EQ(l.id(), id) << label;
      EXPECT_EQ(l.top(0), name) << label;
      if (type == "Input") {
        EXPECT_EQ(l.bottom_size(), 0) << label;
        EXPECT_EQ(l.input_param().shape(0).dim_size(), 1) << label;
        EXPECT_EQ(l.input_param().shape(0).dim(0), 1) << label;
        EXPECT_EQ(l.input_param().dtype(0), jfw::BlobProto::INT8) << label;
      } else {
        ASSERT_EQ(l.bottom_size(), 1) << label;
        EXPECT_EQ(l.bottom(0), bottom == "@" ? net.layer(r.inputs).top(0) : bottom) << label;
        EXPECT_FLOAT_EQ(l.const_binary_param().b_value(), 0.1f) << label;
      }
    }
  }
}

TEST(QynetuUnitTest, ConstBinaryBeforeExpandDims) {
  // The bottom of ExpandDims (like Flatten and SplitTF) comes from a dummy
  // ConstBinary layer over an Input of its own.
  const std::string dir = qynetu_test::scratch_dir("ut_expand_dims");
  EXPECT_EXIT(
      [&] {
        StandIn::type_name = "ExpandDims";
        static qynetu::OpReg reg("ExpandDims", [](const std::shared_ptr<jfw::Layer<float>>& l) {
          return std::unique_ptr<qynetu::BaseOp>(new StandIn(l));
        });
        record_unit_test(dir, "ExpandDims", 1, 1, false);
      }(),
      ExitedWithCode(0), "");
  const jfw::NetParameter net = decode(dir + "/loop1.int8model");
  // The built-in ExpandDims registered first, so its generator names the
  // bottom (the stand-in's registration is ignored).
  ASSERT_EQ(net.layer_size(), 3);
  EXPECT_EQ(net.layer(0).name(), "_ut_input_0");
  EXPECT_EQ(net.layer(0).top(0), "ExpandDims_input_1_4_cb");
  EXPECT_EQ(net.layer(1).type(), "ConstBinary");
  EXPECT_EQ(net.layer(1).name(), "ExpandDims_input_1");
  EXPECT_EQ(net.layer(1).bottom(0), "ExpandDims_input_1_4_cb");
  EXPECT_EQ(net.layer(1).top(0), "ExpandDims_input_1");
  EXPECT_EQ(net.layer(1).id(), 1);
  EXPECT_EQ(net.layer(2).type(), "ExpandDims");
  EXPECT_EQ(net.layer(2).bottom(0), "ExpandDims_input_1");
}

TEST(QynetuUnitTest, LoopCountsAndUnknownTypes) {
  const std::string dir = qynetu_test::scratch_dir("ut_zero_loops");
  EXPECT_EXIT(record_unit_test(dir, "Convolution", 0, 1, false), ExitedWithCode(0), "");
  EXPECT_EQ(qynetu_test::read_file(dir + "/compiles"), "0");
  EXPECT_TRUE(std::filesystem::is_empty(dir + "/tmp"));
  EXPECT_EXIT(record_unit_test(qynetu_test::scratch_dir("ut_unknown"), "NoSuchLayer", 1, 1, false),
              ExitedWithCode(255),
              "Check failed: is_op_supported\\(op_name\\) NoSuchLayer is not supported yet!");
}

// In a child: `loops` unit tests of `op` compiled for the QY7104X with the
// result check; exits 0 when every loop compiled and at least `loops`
// tensors were compared.
[[noreturn]] void compile_unit_tests(const std::string& dir, const std::string& op, int loops,
                                     unsigned seed) {
  if (chdir(dir.c_str()) != 0) std::exit(3);
  setenv("TMPDIR", dir.c_str(), 1);
  FLAGS_v = 4;
  qynetu_test::LogCapture log;
  qynetu_compiler compiler;
  compiler.insert_model("");
  compiler.insert_weight("");
  compiler.insert_net_param(net_param_t());
  compiler.set_target("QY7104X");
  compiler.set_ut_op(op);
  compiler.set_ut_loops(loops);
  compiler.set_ut_fast(true);
  srand(seed);
  compiler.compile();
  const int checks =
      log.count("success: check local tensor id = ") + log.count("Check global offset = ");
  if (log.count("### Unit test `" + op + "`: loop=") != loops) std::exit(4);
  std::exit(checks >= loops ? 0 : 6);
}

TEST(QynetuUnitTest, CompilesOnTheCModel) {
  const std::string dir = qynetu_test::scratch_dir("ut_relu_compile");
  qynetu_test::start_core_trace(dir, true);
  // Seed 5 draws shapes of ranks 2 to 4 for the ten loops.
  EXPECT_EXIT(compile_unit_tests(dir, "ReLU", 10, 5), ExitedWithCode(0), "");
  // The symmetric per-channel convolution the test layer always is stops
  // in the core on the QY7104X (no per-channel shift there).
  const std::string conv = qynetu_test::scratch_dir("ut_conv_compile");
  qynetu_test::start_core_trace(conv, true);
  EXPECT_EXIT(compile_unit_tests(conv, "Convolution", 1, 1), ExitedWithCode(255), "unkown QY TPU");
}

// A few kinds whose first loops (seed 1, as an unseeded run) all compile
// with the check; ReLU's third loop draws the five-axis bottom [7,3,7,4,4].
TEST(QynetuUnitTest, EveryLoopPassesOnTheCModel) {
  const struct {
    const char* op;
    int loops;
  } kinds[] = {{"ReLU", 3},         {"Active", 2},       {"Arg", 2},    {"Bias", 2},
               {"DtypeConvert", 2}, {"InnerProduct", 2}, {"Sigmoid", 2},
               // Seed 1 draws a 5-axis PReLU at loop 4 and a 3-D transposed
               // convolution at loop 5.
               {"PReLU", 4},        {"Deconvolution", 5}};
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.op);
    const std::string dir = qynetu_test::scratch_dir(std::string("ut_every_") + k.op);
    qynetu_test::start_core_trace(dir, true);
    EXPECT_EXIT(compile_unit_tests(dir, k.op, k.loops, 1), ExitedWithCode(0), "");
  }
}

}  // namespace
