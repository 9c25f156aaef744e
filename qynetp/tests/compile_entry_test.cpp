// The compile entry: the input structure, the data-type map, the reference
// split and whole compilations of scripted fixtures (each in a child
// process), checked against the values python torch computed.
#include <ATen/Parallel.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <torch/script.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "front_end_fixtures.h"
#include "qynn/framework/compiler.h"

namespace {

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::string bytes_of(const at::Tensor& t) {
  const at::Tensor c = t.contiguous().to(at::kFloat);
  return std::string(static_cast<const char*>(c.data_ptr()), c.numel() * sizeof(float));
}

// Four float inputs named i0..i3 over their own arrays.
struct Inputs {
  float data[4][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}};
  std::unordered_map<std::string, qy::Data> map;
  std::vector<std::string> names = {"i0", "i1", "i2", "i3"};
  Inputs() {
    for (int i = 0; i < 4; ++i) {
      qy::Data d;
      d.shape = {2};
      d.data = reinterpret_cast<char*>(data[i]);
      d.size = sizeof(data[i]);
      d.dtype = qy::kFP32;
      map[names[i]] = d;
    }
  }
  // T<k> for a tensor over input k's array, [..] lists, {k:..} dictionaries.
  std::string describe(const c10::IValue& v) const {
    if (v.isTensor()) {
      for (int i = 0; i < 4; ++i) {
        if (v.toTensor().data_ptr() == data[i]) return "T" + std::to_string(i);
      }
      return "T?";
    }
    std::string s;
    if (v.isList()) {
      s = v.isTensorList() ? "[" : "L[";
      for (const c10::IValue& e : v.toListRef()) s += describe(e) + " ";
      return s + "]";
    }
    if (v.isGenericDict()) {
      s = "{";
      for (const auto& kv : v.toGenericDict()) {
        s += std::to_string(kv.key().toInt()) + ":" + describe(kv.value()) + " ";
      }
      return s + "}";
    }
    return "?";
  }
  std::string describe(const std::vector<c10::IValue>& values) const {
    std::string s;
    for (const c10::IValue& v : values) s += describe(v) + " ";
    return s;
  }
};

TEST(InputStructure, ArrangesInputsIntoForwardArguments) {
  const Inputs in;
  const std::pair<const char*, const char*> cases[] = {
      {"0 1 2 ", "T0 T1 T2 "},
      {"0,1", "T0 T1 "},
      {"0 1", "T0 T1 "},
      {"0 (1 2)", "T0 [T1 T2 ] "},
      {"((0 1))", "L[[T0 T1 ] ] "},
      {"[0 1]", "{0:T0 1:T1 } "},
      {"[2]", "{2:T2 } "},
      {"0 (1 2) [3]", "T0 [T1 T2 ] T3 "},
      {"(0 1) (2 3)", "[T0 T1 T2 T3 ] "},
      {"[3,1]", "{3:T3 1:T1 } "},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(in.describe(qy::genInputValues(in.map, in.names, c.first)), c.second) << c.first;
  }
  EXPECT_EQ(qy::getStrings("  a\tbb \n c "), (std::vector<std::string>{"a", "bb", "c"}));
}

TEST(InputStructure, MalformedStructuresAreFatal) {
  const Inputs in;
  const std::pair<const char*, const char*> cases[] = {
      {"[(0 1)]", "compiler:97\\] Only tensor in dict is supported."},
      {"4", "compiler:73\\] Check failed: idx < dnames.size\\(\\) input number 4"},
      {"99999999999", "compiler:73\\] Check failed: idx < dnames.size\\(\\)"},
      {"()", "compiler:80\\] Check failed: !r.empty\\(\\) empty group \\(\\)"},
      {"[]", "compiler:80\\] Check failed: !r.empty\\(\\) empty group \\[\\]"},
  };
  for (const auto& c : cases) {
    EXPECT_DEATH(qy::genInputValues(in.map, in.names, c.first), c.second) << c.first;
  }
  std::unordered_map<std::string, qy::Data> fewer = in.map;
  fewer.erase("i1");
  EXPECT_DEATH(qy::genInputValues(fewer, in.names, "0 1"),
               "compiler:75\\] Check failed: map.count\\(dnames\\[idx\\]\\) > 0 ");
}

TEST(InputStructure, DataTypesMapToTheCompilers) {
  EXPECT_EQ(qy::convert_(qy::kFP32), 0);
  EXPECT_EQ(qy::convert_(qy::kINT32), 6);
  EXPECT_EQ(qy::convert_(qy::kUINT8), 3);
  EXPECT_EQ(qy::convert_(qy::kINT64), 6);
  EXPECT_DEATH(qy::convert_(qy::kFP64), "compiler:34\\] Unsupported input data type 4");
}

// Adjusted outputs are compared against the framework's result under their
// own name; substituted values travel under "@qyreplace", their former
// value under "@qykeepref".
TEST(ReferenceSplit, HandsOverTheFrameworksValues) {
  unsigned char b[8];
  const std::unordered_map<std::string, unsigned char*> refs = {
      {"x", b + 0}, {"y", b + 1},           {"h", b + 2},           {"h@hackout", b + 3},
      {"r", b + 4}, {"r@qyreplace", b + 5}, {"r@qykeepref", b + 6}, {"x@hackout@hackout", b + 7},
  };
  std::unordered_map<std::string, qy::Data> inputs = {{"x", qy::Data{}}};
  std::vector<std::string> in_names, out_names;
  std::vector<const void*> in_data, out_data;
  qy::splitReferences(refs, inputs, in_names, in_data, out_names, out_data);
  std::multimap<std::string, const void*> in, out;
  for (size_t i = 0; i < in_names.size(); ++i) in.emplace(in_names[i], in_data[i]);
  for (size_t i = 0; i < out_names.size(); ++i) out.emplace(out_names[i], out_data[i]);
  EXPECT_EQ(in, (std::multimap<std::string, const void*>{{"x", b + 0}}));
  EXPECT_EQ(out, (std::multimap<std::string, const void*>{{"y", b + 1},
                                                          {"h@qyreplace", b + 2},
                                                          {"h", b + 3},
                                                          {"r@qyreplace", b + 5},
                                                          {"r@qykeepref", b + 6},
                                                          {"x@hackout", b + 7}}));
}

class CompileEntry : public ::testing::Test {
 protected:
  void SetUp() override {
    QY_REQUIRE_FRONT_END_FIXTURES();
    dir_ = qytest::make_temp_dir();
    x_ = qytest::front_end_value("main", "x").contiguous();
    qy::Data d;
    d.shape = {1, 2, 8, 8};
    d.data = static_cast<char*>(x_.data_ptr());
    d.size = x_.numel() * sizeof(float);
    d.dtype = qy::kFP32;
    inputs_["x.1"] = d;
  }
  void compile(const std::string& model, bool cmp, qy::Mode mode,
               std::unordered_set<std::string> outputs = {"b.1", "c.1"},
               const std::string& structure = "0 ", bool dyn = false) {
    setenv("CMODEL_GLOBAL_MEM_SIZE", "0x20000000", 1);
    qy::compile(qytest::front_end_model(model), "net", "QY7104X", dir_, inputs_, {"x.1"}, outputs,
                cmp, 0, dyn, false, mode, structure);
  }
  std::string dir_;
  at::Tensor x_;
  std::unordered_map<std::string, qy::Data> inputs_;
};

// With comparison the core's reference files hold python torch's values of
// the input and the two requested outputs, in the net's output order.
TEST_F(CompileEntry, CompareWritesPythonsReferenceValues) {
  EXPECT_EXIT(
      {
        compile("main", true, qy::kCompile);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(read_file(dir_ + "/input_ref_data.dat"), bytes_of(x_));
  const std::string info = read_file(dir_ + "/io_info.dat");
  const std::string b = bytes_of(qytest::front_end_value("main", "b"));
  const std::string c = bytes_of(qytest::front_end_value("main", "c"));
  ASSERT_NE(info.find("b.1"), std::string::npos) << info;
  ASSERT_NE(info.find("c.1"), std::string::npos) << info;
  EXPECT_EQ(read_file(dir_ + "/output_ref_data.dat"),
            info.find("b.1") < info.find("c.1") ? b + c : c + b);
  EXPECT_TRUE(exists(dir_ + "/compilation.qymodel"));
}

TEST_F(CompileEntry, WithoutCompareTheModelIsStored) {
  EXPECT_EXIT(
      {
        compile("main", false, qy::kCompile);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_TRUE(exists(dir_ + "/compilation.qymodel"));
  EXPECT_FALSE(exists(dir_ + "/input_ref_data.dat"));
}

// A dynamic compile takes the run-time IR road: the net's output layer has
// no dynamic class on the QY7104X, the compiler names it, and nothing is
// stored.
TEST_F(CompileEntry, DynamicCompileTakesTheIrRoad) {
  EXPECT_EXIT(compile("main", false, qy::kCompile, {"b.1", "c.1"}, "0 ", true),
              ::testing::ExitedWithCode(255), "Layer does not support dynamic inference OUTPUT");
  EXPECT_FALSE(exists(dir_ + "/compilation.qymodel"));
}

// Saving a jmodel writes the float model and its structure where it was
// named, with and without the check against the framework's values, and no
// compiled model.
TEST_F(CompileEntry, SaveJmodelWritesTheNamedFiles) {
  for (bool cmp : {false, true}) {
    SCOPED_TRACE(cmp);
    EXPECT_EXIT(
        {
          compile("main", cmp, qy::kSaveJmodel);
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_TRUE(exists(dir_ + "/net_qynetp.fp32jmodel"));
    EXPECT_TRUE(exists(dir_ + "/net_qynetp.prototxt"));
    std::filesystem::remove(dir_ + "/net_qynetp.fp32jmodel");
    std::filesystem::remove(dir_ + "/net_qynetp.prototxt");
  }
  EXPECT_FALSE(exists(dir_ + "/compilation.qymodel"));
}

TEST_F(CompileEntry, FailuresEndTheCompilation) {
  EXPECT_DEATH(compile("main", false, static_cast<qy::Mode>(7)),
               "compiler:250\\] Unsupported mode 7");
  EXPECT_DEATH(compile("main", false, qy::kCompile, {"b.1", "nowhere"}),
               "compiler:149\\] Check failed: onames_left.empty\\(\\) ");
  EXPECT_DEATH(compile("main", false, qy::kCompile, {"b.1"}, ""),
               "compiler:144\\] Check failed: inputValues.size\\(\\) == graph->inputs\\(\\)."
               "size\\(\\) - 1 ");
  const std::vector<std::string> lost = qy::getOutputNames(qytest::front_end_model("lost"));
  EXPECT_EXIT(compile("lost", false, qy::kCompile, {lost.begin(), lost.end()}),
              ::testing::ExitedWithCode(255),
              "value y.1 is flagged as computed but no layer produces it; read by node .*"
              "qyfe::twice\\(%y.1\\)");
  EXPECT_EXIT(qy::compile(dir_ + "/missing.pt", "net", "QY7104X", dir_, inputs_, {"x.1"}, {"b"},
                          false, 0, false, false, qy::kCompile, "0 "),
              ::testing::ExitedWithCode(255),
              "cannot load the TorchScript model " + dir_ + "/missing.pt: .*");
  inputs_["x.1"].dtype = qy::kFP64;
  EXPECT_DEATH(compile("main", false, qy::kCompile), "util:136\\]");
}

}  // namespace

// Compiles the module's forward for the QY7104X, `x` (FP32) its one input.
void compile_with_input(const torch::jit::Module& m, const std::string& dir, const at::Tensor& x,
                        bool cmp) {
  const std::vector<std::string> in = qy::getInputNames(m);
  const std::vector<std::string> out = qy::getOutputNames(m);
  qy::Data d;
  d.shape.assign(x.sizes().begin(), x.sizes().end());
  d.data = static_cast<char*>(x.data_ptr());
  d.size = x.numel() * sizeof(float);
  d.dtype = qy::kFP32;
  qy::compile(m, "net", "QY7104X", dir, {{in[0], d}}, in, {out.begin(), out.end()}, cmp, 0,
              false, false, qy::kCompile, "0 ");
}

// Compiles the scripted forward for the QY7104X without comparison, the
// framework on `threads` threads, and checks what the compile kept against a
// run of the forward: 0 when they
// agree, 2 when it kept outputs though it should not have or none though it
// should, 3 when the kept values differ.
int compile_and_compare(const char* source, const std::string& dir, bool expect_kept,
                        int threads, bool cmp = false) {
  at::set_num_threads(threads);
  torch::jit::Module m("m");
  m.define(source);
  m.eval();
  torch::manual_seed(7);
  at::Tensor x = torch::randn({1, 2, 4, 4});
  compile_with_input(m, dir, x, cmp);
  const std::vector<std::string> out = qy::getOutputNames(m);
  const auto* kept = qy::lastForwardOutputs();
  if ((kept != nullptr) != expect_kept) return 2;
  if (kept == nullptr) return 0;
  const at::Tensor ran = m.forward({x.clone()}).toTensor();
  return bytes_of(ran) == bytes_of(kept->at(out[0]).toTensor()) ? 0 : 3;
}

// The outputs a compile keeps for the reference files are the forward's own
// values, bit for bit, and it keeps none where its node-by-node run could
// differ from the forward: the framework splits its kernels over several
// threads. A node that reads a tensor an earlier in-place node wrote reads
// the written value (the write is made out of place), or, where the write
// goes through a view of a base read after it, the compile stops there.
TEST(KeptOutputs, AreTheForwardsValuesOrNone) {
  struct Case {
    const char* name;
    const char* source;
    bool kept;
    int threads = 1;
    const char* stop = nullptr;
  };
  const char* inplace_chain =
      "def inner(self, a):\n"
      "    return torch.relu_(a)\n"
      "def forward(self, x):\n"
      "    a = x * 2.0\n"
      "    b = self.inner(a)\n"
      "    c = b.add_(x)\n"
      "    return torch.sigmoid(c) * 3.0\n";
  const Case cases[] = {
      // In-place nodes on values that nothing reads again, as torchvision's
      // ReLU(inplace) and residual additions are, in a called method too.
      {"inplace_chain", inplace_chain, true},
      {"inplace_chain_two_threads", inplace_chain, false, 2},
      // The forward reads a after relu_ rectified it; so does the walk,
      // which reads the rectified value.
      {"stale_read",
       "def forward(self, x):\n"
       "    a = x * 2.0\n"
       "    b = torch.relu_(a)\n"
       "    return a + b\n",
       true},
      // Written through a view of the same storage, its base read after.
      {"view_write",
       "def forward(self, x):\n"
       "    a = x * 2.0\n"
       "    v = a.view([32])\n"
       "    w = torch.relu_(v)\n"
       "    return a - w.view([1, 2, 4, 4])\n",
       false, 1, "aten::relu_ writes in place into a tensor that other values of the net share"},
  };
  setenv("CMODEL_GLOBAL_MEM_SIZE", "0x20000000", 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = qytest::make_temp_dir();
    EXPECT_EXIT(std::_Exit(compile_and_compare(c.source, dir, c.kept, c.threads)),
                ::testing::ExitedWithCode(c.stop != nullptr ? 255 : 0),
                c.stop != nullptr ? c.stop : "");
    std::filesystem::remove_all(dir);
  }
}

namespace {
// A model file's bytes with the compile's date (ctime's form) blanked.
std::string model_bytes_without_date(const std::string& file) {
  static const std::regex date(
      "[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}");
  return std::regex_replace(read_file(file), date, "-", std::regex_constants::format_first_only);
}
}  // namespace

// A plain compile keeps no value for the check and drops each one after its
// last reader; an in-place node writes a dropped value that nothing else
// holds without copying it first. The walk still reaches every reader,
// keeps what a call, a second name or a view still holds, and makes the
// model the checked compile (which keeps every value) makes.
TEST(PlainCompile, DropsValuesOnlyAfterTheirLastReader) {
  struct Case {
    const char* name;
    const char* source;
    bool kept;
  };
  const Case cases[] = {
      // a is read again by the last node, after nodes that do not read it.
      {"late_reader",
       "def forward(self, x):\n"
       "    a = x + 1.0\n"
       "    b = torch.sigmoid(x)\n"
       "    c = torch.relu(b * 3.0)\n"
       "    return c * a\n",
       true},
      // The callee gets a twice: its second name reads a after relu_ wrote
      // it, as the forward's does, so the walk's values are not the forward's.
      {"argument_given_twice",
       "def inner(self, a, b):\n"
       "    c = torch.relu_(a)\n"
       "    return c + b\n"
       "def forward(self, x):\n"
       "    a = x * 2.0\n"
       "    return self.inner(a, a) * 3.0\n",
       false},
      // v shares a's storage; a is dropped after its last reader, then v is
      // rectified in place.
      {"view_of_a_dropped_base",
       "def forward(self, x):\n"
       "    a = x * 2.0 - 1.0\n"
       "    v = a.view([32])\n"
       "    s = torch.sigmoid(a)\n"
       "    w = torch.relu_(v)\n"
       "    return w.view([1, 2, 4, 4]) * s\n",
       true},
      // A called method that returns its argument (as nn.Identity does),
      // alone or beside a value it computes from it: the caller reads it
      // under the call's output.
      {"callee_returns_its_argument",
       "def ident(self, t):\n"
       "    return t\n"
       "def both(self, t):\n"
       "    return t + 1.0, t\n"
       "def forward(self, x):\n"
       "    a = x * 2.0\n"
       "    c = self.ident(a)\n"
       "    d, e = self.both(c)\n"
       "    return torch.relu(d * e)\n",
       true},
      // c folds to a constant of the net, which the converter reads after
      // add_ wrote into it.
      {"constant_written_in_place",
       "def forward(self, x):\n"
       "    c = torch.zeros([1, 2, 4, 4]) + 1.0\n"
       "    d = c.add_(x)\n"
       "    return d * 2.0\n",
       true},
      // The callee drops b, which the caller hands over, after rectifying
      // it in place; a the caller reads again after the call.
      {"argument_handed_to_the_callee",
       "def inner(self, a, b):\n"
       "    c = torch.relu_(b)\n"
       "    d = c.add_(a)\n"
       "    return torch.relu_(d * 1.5)\n"
       "def forward(self, x):\n"
       "    a = x * 2.0\n"
       "    y = self.inner(a, x - 0.5)\n"
       "    return y * a\n",
       true},
  };
  setenv("CMODEL_GLOBAL_MEM_SIZE", "0x20000000", 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string models[2];
    for (bool cmp : {false, true}) {
      const std::string dir = qytest::make_temp_dir();
      EXPECT_EXIT(std::_Exit(compile_and_compare(c.source, dir, c.kept, 1, cmp)),
                  ::testing::ExitedWithCode(0), "");
      models[cmp ? 1 : 0] = model_bytes_without_date(dir + "/compilation.qymodel");
      std::filesystem::remove_all(dir);
    }
    EXPECT_FALSE(models[0].empty());
    EXPECT_TRUE(models[0] == models[1]) << "the plain compile's model differs from the checked one's";
  }
}

namespace {

// A value the walk drops leaves its memory to the values after it. Two
// things kept each intermediate value of a chain alive until the walk ended
// (a transformer's attention scores, layer after layer): the record of
// every product with a parameter for a backward pass (a parameter requires
// its gradient by default), and the C library's aligned allocation of a
// large block, which never fits a freed block of the same size. A longer
// chain of the same values must not need more memory.
TEST(WalkMemory, ALongerChainOfDroppedValuesNeedsNoMoreMemory) {
  const int64_t elems = 8 << 18;  // 8 MiB of FP32 per value
  const long value_kib = static_cast<long>(elems * 4 / 1024);
  setenv("CMODEL_GLOBAL_MEM_SIZE", "0x20000000", 1);
  const auto growth = [&](int steps) {
    std::string source = "def forward(self, x):\n    a = x * self.w\n";
    for (int i = 1; i < steps; ++i) source += "    a = a * self.w\n";
    source += "    return a\n";
    const std::string dir = qytest::make_temp_dir();
    const long kib = qytest::peak_growth_kib([&] {
      torch::jit::Module m("m");
      m.register_parameter("w", torch::full({1}, 1.0f).requires_grad_(), /*is_buffer=*/false);
      m.define(source);
      m.eval();
      compile_with_input(m, dir, torch::ones({1, 8, 512, 512}), false);
    });
    std::filesystem::remove_all(dir);
    return kib;
  };
  const long short_chain = growth(4);
  const long long_chain = growth(24);
  ASSERT_GE(short_chain, 0) << "the child could not compile the net";
  ASSERT_GE(long_chain, 0) << "the child could not compile the net";
  EXPECT_LT(long_chain - short_chain, value_kib * 3)
      << "peak growth " << short_chain << " KiB for 4 values of " << value_kib << " KiB, "
      << long_chain << " KiB for 24";
}

}  // namespace
