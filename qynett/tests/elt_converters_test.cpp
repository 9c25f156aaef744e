// The element-wise, activation, reduction, shape and padding converters on
// small graphs written by TensorFlow (elt_fixtures.py): the recorded layers,
// run by the shared numpy layer interpreter, give TensorFlow's values; a
// small classifier head compiles for the QY7104X with the result check.
#include <sys/stat.h>

#include <algorithm>
#include <sstream>

#include "tf_test_util.h"

namespace {

using Names = std::vector<std::string>;

// The fixture folder of this file's script (beside the shared one).
const std::string& elt_dir() {
  static const std::string dir = [] {
    if (access(QY_TF_PYTHON, X_OK) != 0) return std::string();
    std::string shared = QYNETT_FIXTURES;
    const std::string script = shared.substr(0, shared.rfind('/')) + "/elt_fixtures.py";
    return qytest::cached_python_dir(tftest::read_file(script), QY_TF_PYTHON);
  }();
  return dir;
}

#define QY_REQUIRE_ELT_FIXTURES()                                                         \
  do {                                                                                    \
    if (elt_dir().empty())                                                                \
      GTEST_SKIP() << "no TensorFlow venv at " QY_TF_PYTHON " (scripts/install-deps.sh)"; \
  } while (0)

std::string elt(const std::string& file) { return elt_dir() + "/" + file; }

std::string file_name(std::string t) {
  std::replace(t.begin(), t.end(), ':', '_');
  std::replace(t.begin(), t.end(), '/', '_');
  return t;
}

struct Case {
  std::string name;
  Names inputs;
  std::unordered_set<std::string> bools;
};

// The case's outputs as the fixture script lists them.
Names outputs_of(const std::string& name) {
  std::istringstream in(tftest::read_file(elt(name + ".outputs")));
  Names out;
  for (std::string l; std::getline(in, l);)
    if (!l.empty()) out.push_back(l);
  return out;
}

std::unordered_map<std::string, qy::Data> elt_feeds(const Case& c) {
  std::unordered_map<std::string, qy::Data> m;
  for (const auto& in : c.inputs) {
    m[in] = qy::readNpy(elt(c.name + ".in." + in + ".npy"));
    if (c.bools.count(in) > 0) m[in].dtype = qy::kBOOL;
  }
  return m;
}

// Converts a case in a child process into a fresh QY7104X compiler object
// and dumps its layers into `dump` for the interpreter.
void convert_and_dump(const Case& c, const std::string& dump) {
  const Names outs = outputs_of(c.name);
  IN_CHILD({
    const std::string dir = qytest::make_temp_dir();
    void* handle = create_qycompiler_dir("QY7104X", dir.c_str());
    tensorflow::GraphDef graph = qy::loadPBFile(elt(c.name + ".pb"));
    auto feeds = elt_feeds(c);
    qy::convertGraph(graph, handle, feeds,
                     std::unordered_set<std::string>(outs.begin(), outs.end()), false, {}, true);
    ASSERT_TRUE(qytest::dump_layers(handle, dump));
  });
  std::vector<std::pair<std::string, std::string>> inputs, expected;
  for (const auto& in : c.inputs) inputs.emplace_back(in, elt(c.name + ".in." + in + ".npy"));
  for (const auto& out : outs) expected.emplace_back(out, elt(c.name + "." + file_name(out) + ".npy"));
  ASSERT_TRUE(qytest::write_layer_interpreter_args(dump, inputs, expected, "--atol 1e-5"));
}

// Every case's layers in one interpreter run.
TEST(EltConverters, LayersThroughTheInterpreterEqualTensorFlow) {
  QY_REQUIRE_ELT_FIXTURES();
  const std::vector<Case> cases = {
      {"act", {"x"}, {}},
      {"bin", {"a", "b", "c", "p", "q"}, {"p", "q"}},
      {"bias", {"x4", "x2", "x3", "x5", "x4c"}, {}},
      {"red", {"x", "b", "xi"}, {"b"}},
      {"shp", {"x", "y", "z", "u"}, {}},
      {"pad", {"x"}, {}},
      {"una", {"x", "u", "pos", "big", "f", "xi"}, {}},
  };
  std::vector<std::string> dumps;
  for (const auto& c : cases) {
    dumps.push_back(qytest::make_temp_dir());
    convert_and_dump(c, dumps.back());
  }
  const std::vector<int> status = qytest::run_layer_interpreter_batch(dumps);
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(status[i], 0) << cases[i].name << ":\n"
                            << tftest::read_file(dumps[i] + "/interpreter.log");
}

TEST(EltConverters, LayerShapesOfTheConverters) {
  QY_REQUIRE_ELT_FIXTURES();
  IN_CHILD({
    const std::string dir = qytest::make_temp_dir();
    void* handle = create_qycompiler_dir("QY7104X", dir.c_str());
    tensorflow::GraphDef graph = qy::loadPBFile(elt("shp.pb"));
    Case c{"shp", {"x", "y", "z", "u"}, {}};
    auto feeds = elt_feeds(c);
    const Names outs = outputs_of("shp");
    qy::convertGraph(graph, handle, feeds,
                     std::unordered_set<std::string>(outs.begin(), outs.end()), false, {}, true);
    const auto layers = tftest::layers_of(handle);
    // Unpack of [3, 2] on axis 1: one even split, then a squeeze per output
    // into the node's outputs.
    const auto split = tftest::of_type(layers, "QYNET_SPLIT_TF");
    ASSERT_EQ(split.size(), 1u);
    EXPECT_EQ(split[0].inputs, Names{"u"});
    Names squeezed;
    for (const auto& l : tftest::of_type(layers, "QYNET_SQUEEZE_DIM"))
      squeezed.insert(squeezed.end(), l.outputs.begin(), l.outputs.end());
    for (const char* n : {"n", "n:1"})
      EXPECT_NE(std::find(squeezed.begin(), squeezed.end(), n), squeezed.end()) << n;
  });
}

// The classifier head compiled for the QY7104X; the compile checks its
// C-model results against the reference values and stops when they differ.
TEST(EltConverters, SmallNetsCompileForQY7104XWithTheResultCheck) {
  QY_REQUIRE_ELT_FIXTURES();
  for (const auto& [net, outs] : std::vector<std::pair<std::string, Names>>{
           {"net", {"prob"}}, {"mirror", {"mirrored"}}, {"ipad", {"ipad", "ipadm"}}}) {
    const std::string dir = qytest::make_temp_dir();
    EXPECT_EXIT(
        {
          setenv("CMODEL_GLOBAL_MEM_SIZE", "0x20000000", 1);
          auto in = elt_feeds({net, {"x"}, {}});
          qy::compile(elt(net + ".pb"), net, "QY7104X", dir, in,
                      std::unordered_set<std::string>(outs.begin(), outs.end()), true, 2, false, false,
                      false, qy::kCompile, {}, true);
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "")
        << net;
    struct stat st {};
    EXPECT_EQ(stat((dir + "/compilation.qymodel").c_str(), &st), 0) << net;
  }
}

// Refusals of a user's graph: one line naming the check and the node,
// status 255.
TEST(EltConverters, RefusalsNameTheNode) {
  QY_REQUIRE_ELT_FIXTURES();
  struct Refusal {
    Case c;
    const char* line;
  };
  const std::vector<Refusal> refusals = {
      {{"bad_relu", {"xi"}, {}}, "Check failed: t_ == DT_FLOAT .*relu_int"},
      {{"bad_expand", {"x", "d"}, {}}, "Check failed: IS_CONST\\(1\\) .*expand_rt"},
      {{"bad_reduce", {"x", "axes"}, {}}, "Check failed: IS_CONST\\(1\\) .*sum_rt"},
      {{"bad_bias", {"x", "b"}, {}}, "Check failed: IS_CONST\\(1\\) .*bias_rt"},
      {{"bad_padv2", {"x", "v"}, {}}, "Check failed: IS_CONST\\(2\\) .*padv2_rt"},
  };
  for (const auto& r : refusals) {
    const Names outs = outputs_of(r.c.name);
    EXPECT_EXIT(
        {
          const std::string dir = qytest::make_temp_dir();
          void* handle = create_qycompiler_dir("QY7104X", dir.c_str());
          tensorflow::GraphDef graph = qy::loadPBFile(elt(r.c.name + ".pb"));
          auto feeds = elt_feeds(r.c);
          qy::convertGraph(graph, handle, feeds,
                           std::unordered_set<std::string>(outs.begin(), outs.end()), false, {},
                           true);
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(255), r.line)
        << r.c.name;
  }
}

}  // namespace
