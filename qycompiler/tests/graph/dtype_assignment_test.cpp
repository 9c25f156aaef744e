// Mixed-precision data-type assignment. The environment is read once per
// process, so every case runs in a child process that sets its variables,
// builds its graph, runs and reports its findings on stderr.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "binary_op_codes.h"
#include "graph/graph_filter.h"
#include "graph_pass_fixture.h"
#include "optimizer/graph/graph_dtype.h"
#include "qycompiler_log.h"
#include "test_util.h"
#include "tpu_numeric.h"

namespace qytest {
namespace {

using ::testing::ExitedWithCode;

// in_child and the conversion name death test unset these before setting their own, so a variable
// exported in the caller's shell cannot change a case. The two KEEP flags are cleared as well,
// because their unset state is itself under test. A new variable that steers the pass belongs in
// this list too.
const char* const kVariables[] = {
    "QYCOMPILER_LAYER_DTYPE_CONFIG",      "QYCOMPILER_LAYER_DTYPE_FILE",
    "QYCOMPILER_BFLOAT16_LAYER_IDS",      "QYCOMPILER_FLOAT16_LAYER_IDS",
    "QYCOMPILER_BFLOAT16_LAYER_NAMES",    "QYCOMPILER_FLOAT16_LAYER_NAMES",
    "QYCOMPILER_BFLOAT16_LAYER_TYPES",    "QYCOMPILER_FLOAT16_LAYER_TYPES",
    "QYCOMPILER_LAYER_DTYPE_MODE",        "QYCOMPILER_KEEP_GRAPH_INPUT_DTYPE",
    "QYCOMPILER_KEEP_GRAPH_OUTPUT_DTYPE",
};

// The layer class of these tests: per-layer operation suffixes, refusing
// types, and the default answer (true only on the QY7104X and corvid2).
class DtypeTestLayer : public PassTestLayer {
 public:
  // Keyed by layer id and filled by DtypeTest::add. A layer without an entry answers with an empty
  // suffix, so its type name stands alone, as in CONV against ACTIVE(TANH).
  std::map<int, std::string> ops;
  // Layer types that decline a new data type whatever the chip says. assign_dtype looks here
  // before it asks the base class.
  std::set<int> refuse_dtype_types;
  std::string get_specific_op(int id) override {
    auto it = ops.find(id);
    return it != ops.end() ? it->second : "";
  }
  // Returning false tells the pass that the layer stays in its present type.
  // RefusalsAndSkippedLayers relies on this to place a refusing RELU right behind a convolution
  // that switches.
  bool assign_dtype(GraphNode* node, DATA_TYPE_T dtype,
                    const std::map<std::string, DATA_TYPE_T>& dtypes) override {
    if (refuse_dtype_types.count(node->get_type())) return false;
    return qycompiler_layer::assign_dtype(node, dtype, dtypes);
  }
};

// Fixture that builds small FP32 graphs. Tests put the graph together in the parent process and
// run the pass on it inside a child. Cases that need a fresh graph call TearDown and SetUp
// themselves.
class DtypeTest : public GraphPassTest {
 public:
  // The base SetUp runs first because the layer object takes the graph pointer g from it. The
  // layer object is new each time, so suffixes and refusals from an earlier case do not carry over
  // to layers of the next one.
  void SetUp() override {
    GraphPassTest::SetUp();
    layer = std::make_shared<DtypeTestLayer>();
    layer->graph = g;
    // One object serves every layer type. The extra slot makes LAYER_UNKNOWN itself a valid index.
    qycompiler_layer::qycompiler_layers_.assign(LAYER_UNKNOWN + 1, layer);
  }

  // Every output is an FP32 neuron tensor of shape {1, 4}, whatever the layer type, so these
  // graphs exercise types and links and not shape inference. The suffix is stored last because the
  // layer's id is known only once add_layer has returned.
  GraphNode* add(layer_type type, std::vector<GraphEdge*> ins, const std::string& out,
                 const std::string& op = "") {
    layer_param p(type);
    GraphEdge* o = g->add_tensor(out, tp(QYNET_NEURON, DTYPE_FP32, {1, 4}));
    GraphNode* l = g->add_layer(p, ins, std::vector<GraphEdge*>{o});
    if (!op.empty()) layer->ops[l->id] = op;
    return l;
  }
  GraphEdge* input(const std::string& name, DATA_TYPE_T t = DTYPE_FP32) {
    return g->add_tensor(name, tp(QYNET_NEURON, t, {1, 4}));
  }
  // Makes a one-dimensional FP32 tensor whose shape is the number of values and whose host memory
  // holds them. The conversions under test rewrite that host memory.
  GraphEdge* weights(const std::string& name, const std::vector<float>& v,
                     TENSOR_TYPE_T type = QYNET_COEFF) {
    tensor_param p = tp(type, DTYPE_FP32, {static_cast<int>(v.size())});
    p.host_mem.assign_vector(v);
    return g->add_tensor(name, p);
  }

  std::shared_ptr<DtypeTestLayer> layer;
};

// Runs `body` in a child process with the selecting variables cleared and
// `env` set; the body returns its findings, empty when all hold.
void in_child(const std::vector<std::pair<std::string, std::string>>& env,
              const std::function<std::string()>& body, const std::string& log = "") {
  // What the body does to the graph or the environment stays in the child, so it must make its
  // checks there and return them as text. Empty text gives exit code 0. Anything else is printed
  // and gives 1, which fails the expectation. `log` is a regular expression matched against the
  // child's stderr, and the empty default accepts any output.
  EXPECT_EXIT(
      {
        for (const char* v : kVariables) unsetenv(v);
        for (const auto& e : env) setenv(e.first.c_str(), e.second.c_str(), 1);
        FLAGS_logtostderr = true;
        qylog::set_v(2);
        const std::string findings = body();
        fprintf(stderr, "%s\n", findings.c_str());
        fflush(stderr);
        exit(findings.empty() ? 0 : 1);
      },
      ExitedWithCode(0), log);
}

// Adds one line to the findings on a mismatch and nothing on a match. It takes the place of
// EXPECT_EQ inside a child, where a recorded gtest failure would not reach the parent. The values
// need only == and <<.
template <typename A, typename B>
void expect_eq(std::ostringstream& os, const A& got, const B& want, const std::string& what) {
  if (!(got == want)) os << what << ": got " << got << ", want " << want << "\n";
}

// Gives, for example, "3:8[conv2_w=8] " for layer 3 with output type 8 and one tensor override.
// The trailing space is part of the form, and the tests compare the whole string, so the expected
// text has to be built the same way.
std::string table_text(const layer_dtype_table& t) {
  std::ostringstream os;
  for (const auto& kv : t) {
    os << kv.first << ":" << kv.second.first;
    for (const auto& m : kv.second.second) os << "[" << m.first << "=" << m.second << "]";
    os << " ";
  }
  return os.str();
}

// ---- the table

// conv1 <- CONV, sq <- ACTIVE(SQUARE), th <- ACTIVE(TANH), cb <-
// CONST_BINARY(ADD)xyz, p3 <- POOL3D, rs <- RESHAPE, prob <- POOL, fc1 <- FC.
struct TableGraph {
  // Maps the output tensor's name to the id of the layer that writes it. Cases use it to turn
  // names into ids.
  std::map<std::string, int> id;
};

// Links the layers into one chain, each reading the output of the one before. They carry no
// weights, because the table depends on ids, names and types alone.
TableGraph build_table_graph(DtypeTest& f) {
  TableGraph tg;
  GraphEdge* t = f.input("x");
  const std::vector<std::tuple<layer_type, const char*, const char*>> chain = {
      {QYNET_CONV, "conv1", ""},      {QYNET_ACTIVE, "sq", "(SQUARE)"},
      {QYNET_ACTIVE, "th", "(TANH)"}, {QYNET_CONST_BINARY, "cb", "(ADD)xyz"},
      {QYNET_POOL3D, "p3", ""},       {QYNET_RESHAPE, "rs", ""},
      {QYNET_POOL, "prob", ""},       {QYNET_FC, "fc1", ""},
  };
  for (const auto& c : chain) {
    GraphNode* l = f.add(std::get<0>(c), {t}, std::get<1>(c), std::get<2>(c));
    tg.id[std::get<1>(c)] = l->id;
    t = l->outs[0];
  }
  return tg;
}

// Type names are found regardless of case, and an unlisted or empty name gives DTYPE_UNKNOWN
// instead of stopping.
TEST_F(DtypeTest, NamesOfLayersAndTypes) {
  EXPECT_EQ(string_to_dtype("FP16"), DTYPE_FP16);
  EXPECT_EQ(string_to_dtype("bfloat16"), DTYPE_BFP16);
  EXPECT_EQ(string_to_dtype("Byte"), DTYPE_UINT8);
  EXPECT_EQ(string_to_dtype("i32"), DTYPE_INT32);
  EXPECT_EQ(string_to_dtype("f64"), DTYPE_UNKNOWN);
  EXPECT_EQ(string_to_dtype(""), DTYPE_UNKNOWN);
  struct Case {
    const char* a;
    const char* b;
    bool match;
  };
  // A bare CONV covers CONV(3x3), but a bare ACTIVE does not cover ACTIVE(TANH): an activation has
  // to be named with its function. Text after the closing parenthesis is ignored, as "tail" shows,
  // and POOL is not taken as a prefix of POOL3D.
  const Case cases[] = {
      {"CONV", "conv", true},
      {"CONV", "CONV(3x3)", true},
      {"CONST_BINARY", "CONST_BINARY(ADD)tail", true},
      {"const_binary(add)", "CONST_BINARY(ADD)tail", true},
      {"ACTIVE(SQUARE)", "active(square)", true},
      {"ACTIVE(SQUARE)", "ACTIVE(TANH)", false},
      {"ACTIVE", "ACTIVE(TANH)", false},
      {"POOL", "POOL3D", false},
      {"prob", "PROB", true},
  };
  for (const Case& c : cases) {
    // Both argument orders are checked, since the match is expected to be symmetric.
    EXPECT_EQ(layer_type_name_match(c.a, c.b), c.match) << c.a << " vs " << c.b;
    EXPECT_EQ(layer_type_name_match(c.b, c.a), c.match) << c.b << " vs " << c.a;
  }
}

// Each case sets some variables, loads the table in a child and compares its full text. An entry
// that should not be there fails a case just as a missing one does.
TEST_F(DtypeTest, TableFromEachSourceAndPrecedence) {
  // The numbers that table_text prints for the data types. -1 marks an entry without an output
  // type, which is what the RESHAPE layer rs gets in each case here.
  const char *const F32 = "0", *F16 = "1", *BF16 = "8", *NONE = "-1";
  struct Case {
    const char* what;
    // Values may name layers as {conv1} ...: replaced by their ids.
    std::vector<std::pair<std::string, std::string>> env;
    std::vector<std::pair<std::string, std::string>> want;  // layer or id -> "type[tensor=type]"
    // Text written to a temporary file whose path then goes into the variable. When empty, the
    // variable is left as `env` has it.
    std::string file = "";                                  // QYCOMPILER_LAYER_DTYPE_FILE
  };
  // Held as std::string so that the cases can append overrides, as in bf16 + "[conv2_w=8]". Two
  // character pointers could not be added.
  const std::string f16 = F16, bf16 = BF16, f32 = F32, none = NONE;
  // In "names beat types, ids beat names", prob gets fp16 from the mode, bf16 from the name list
  // and fp16 again from the id list, so it ends as 1. fc1 has no name or id entry and keeps the
  // type list's bf16, 8. Under the single-type modes p3 has no entry, while auto selects it. th
  // gets an entry only when its id is listed. In configuration lines, a repeated type=FC takes the
  // later line, yet type=CONV followed by type=conv keeps the first one's fp16.
  const Case cases[] = {
      {"mode auto",
       {{"QYCOMPILER_LAYER_DTYPE_MODE", "auto"}},
       {{"conv1", f16},
        {"sq", f16},
        {"cb", f16},
        {"p3", f16},
        {"rs", none},
        {"prob", f16},
        {"fc1", f16}}},
      {"mode AUTO is no alias", {{"QYCOMPILER_LAYER_DTYPE_MODE", "AUTO"}}, {{"rs", none}}},
      {"mode fp16 leaves 3D pooling",
       {{"QYCOMPILER_LAYER_DTYPE_MODE", "Float16"}},
       {{"conv1", f16}, {"sq", f16}, {"cb", f16}, {"rs", none}, {"prob", f16}, {"fc1", f16}}},
      {"mode bf16",
       {{"QYCOMPILER_LAYER_DTYPE_MODE", "bf16"}},
       {{"conv1", bf16}, {"sq", bf16}, {"cb", bf16}, {"rs", none}, {"prob", bf16}, {"fc1", bf16}}},
      {"mode fp32 selects nothing", {{"QYCOMPILER_LAYER_DTYPE_MODE", "fp32"}}, {{"rs", none}}},
      {"type lists",
       {{"QYCOMPILER_FLOAT16_LAYER_TYPES", " conv, active(square),ACTIVE"},
        {"QYCOMPILER_BFLOAT16_LAYER_TYPES", "POOL"}},
       {{"conv1", f16}, {"sq", f16}, {"rs", none}, {"prob", bf16}}},
      {"name lists",
       {{"QYCOMPILER_FLOAT16_LAYER_NAMES", "CONV1,prob"},
        {"QYCOMPILER_BFLOAT16_LAYER_NAMES", "fc1"}},
       {{"conv1", f16}, {"rs", none}, {"prob", f16}, {"fc1", bf16}}},
      {"id lists",
       {{"QYCOMPILER_FLOAT16_LAYER_IDS", "[{th};999999]"},
        {"QYCOMPILER_BFLOAT16_LAYER_IDS", "{conv1} 888888.7"}},
       {{"conv1", bf16}, {"th", f16}, {"rs", none}, {"999999", f16}, {"888888", bf16}}},
      {"names beat types, ids beat names",
       {{"QYCOMPILER_LAYER_DTYPE_MODE", "fp16"},
        {"QYCOMPILER_BFLOAT16_LAYER_TYPES", "CONV,FC"},
        {"QYCOMPILER_FLOAT16_LAYER_NAMES", "conv1"},
        {"QYCOMPILER_BFLOAT16_LAYER_NAMES", "prob"},
        {"QYCOMPILER_FLOAT16_LAYER_IDS", "{prob}"}},
       {{"conv1", f16}, {"sq", f16}, {"cb", f16}, {"rs", none}, {"prob", f16}, {"fc1", bf16}}},
      {"configuration string",
       {{"QYCOMPILER_LAYER_DTYPE_CONFIG",
         "type=CONV,out=fp16;name=prob,out=fp32;id={fc1},out=bf16,conv2_w=bf16;type=conv,out="
         "bf16"}},
       {{"conv1", f16}, {"rs", none}, {"prob", f32}, {"fc1", bf16 + "[conv2_w=8]"}}},
      {"configuration beats mode; a line without out keeps the type",
       {{"QYCOMPILER_LAYER_DTYPE_MODE", "fp16"},
        {"QYCOMPILER_LAYER_DTYPE_CONFIG", " id={conv1},out=fp32 ; ;id={sq},w=bf16, b = fp16"}},
       {{"conv1", f32},
        {"sq", f16 + "[b=1][w=8]"},
        {"cb", f16},
        {"rs", none},
        {"prob", f16},
        {"fc1", f16}}},
      {"id beats name beats type within a source",
       {{"QYCOMPILER_LAYER_DTYPE_CONFIG",
         "id={conv1},out=fp32;name=conv1,out=bf16;type=CONV,out=fp16;"
         "name=prob,out=bf16;type=POOL,out=fp16;type=FC,out=fp16;type=FC,out=bf16"}},
       {{"conv1", f32}, {"rs", none}, {"prob", bf16}, {"fc1", bf16}}},
      {"configuration beats the file, the file beats the lists",
       {{"QYCOMPILER_FLOAT16_LAYER_IDS", "{fc1}"},
        {"QYCOMPILER_LAYER_DTYPE_CONFIG", "type=CONV,out=fp32"}},
       {{"conv1", f32}, {"rs", none}, {"prob", bf16}, {"fc1", bf16}},
       "type=CONV,out=fp16\n\nname=prob,out=bf16\nid={fc1},out=bf16\n"},
      {"a file that does not open",
       {{"QYCOMPILER_LAYER_DTYPE_FILE", "/nonexistent/dtype.cfg"}},
       {{"rs", none}}},
      {"an entry of type -1 is replaced whole",
       {{"QYCOMPILER_LAYER_DTYPE_CONFIG", "name=rs,x=fp16;id=999,out=f16;invalid,out=fp16"}},
       {{"rs", none + "[x=1]"}, {"999", f16}}},
  };
  // The graph is built in the parent, so the ids are known before the environment and the expected
  // text are written.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // gtest calls SetUp once per test, not per case. Tearing down first and setting up again gives
    // each case a new graph and leaves the calls paired with gtest's own final TearDown.
    TearDown();
    SetUp();
    const TableGraph tg = build_table_graph(*this);
    // Replaces every {name} by that layer's id. If conv1 had id 5, "{conv1} 888888.7" would become
    // "5 888888.7". The inner loop ends because the digits put in contain no braces.
    auto ids = [&](std::string s) {
      for (const auto& kv : tg.id) {
        const std::string key = "{" + kv.first + "}";
        for (size_t p; (p = s.find(key)) != std::string::npos;) {
          s.replace(p, key.size(), std::to_string(kv.second));
        }
      }
      return s;
    };
    std::vector<std::pair<std::string, std::string>> env;
    for (const auto& e : c.env) env.emplace_back(e.first, ids(e.second));
    // Written in the parent before the child starts. The stream is a temporary, so the file is
    // closed and complete at the end of its statement.
    if (!c.file.empty()) {
      const std::string path = make_temp_dir() + "/dtype.cfg";
      std::ofstream(path) << ids(c.file);
      env.emplace_back("QYCOMPILER_LAYER_DTYPE_FILE", path);
    }
    // table_text's form: id:type[tensor=type] ...
    std::ostringstream want;
    // Sorted by id, as the expected text must list its entries in the order in which the table is
    // walked.
    std::map<int, std::string> by_id;
    for (const auto& w : c.want) {
      auto it = tg.id.find(w.first);
      // A key that names no layer of the chain has to be a number, such as "999999", since
      // std::stoi throws on other text. Such ids stand for entries whose layer does not exist in
      // the graph; the table keeps them all the same.
      by_id[it != tg.id.end() ? it->second : std::stoi(w.first)] = w.second;
    }
    for (const auto& kv : by_id) want << kv.first << ":" << kv.second << " ";
    const std::string expected = want.str();
    in_child(env, [&] {
      // Checked for each case, including those that select no layer, such as mode fp32 or a file
      // that cannot be opened: a variable that is set enables the pass even when it picks nothing.
      if (!should_assign_dtypes()) return std::string("pass not enabled");
      const std::string got = table_text(load_dtype_info_from_env(g));
      return got == expected ? std::string() : "table " + got + "\nwant  " + expected;
    });
  }
}

// The bodies return no findings, so the child exits with 0 and the log pattern is the real check.
// Each pattern expects two messages in a fixed order and lets other log lines come between them.
TEST_F(DtypeTest, LogLinesOfTheTable) {
  build_table_graph(*this);
  // An unknown mode goes through the alias table twice.
  in_child(
      {{"QYCOMPILER_LAYER_DTYPE_MODE", "AUTO"}},
      [&] {
        load_dtype_info_from_env(g);
        return std::string();
      },
      "unknown dtype str:AUTO\n(.|\n)*unknown dtype str:AUTO\n");
  // The first line lacks an id, name or type to say which layers it is for and is reported whole.
  // The second has a valid selector but an unknown type name, and only that name is reported.
  in_child(
      {{"QYCOMPILER_LAYER_DTYPE_CONFIG", "out=fp16;type=FC,out=half"}},
      [&] {
        load_dtype_info_from_env(g);
        return std::string();
      },
      "Invalid line for dtype config: out=fp16\n(.|\n)*unknown dtype str:half");
}

TEST_F(DtypeTest, SwitchesAndKeepFlags) {
  // Set, even empty, a selecting variable enables the pass; the keep flags
  // alone do not.
  struct Case {
    std::vector<std::pair<std::string, std::string>> env;
    // The expected answers for this environment. An unset keep flag counts as true, and both "0"
    // and "false" switch it off.
    bool enabled, keep_in, keep_out;
  };
  const Case cases[] = {
      {{}, false, true, true},
      {{{"QYCOMPILER_KEEP_GRAPH_INPUT_DTYPE", "0"}, {"QYCOMPILER_KEEP_GRAPH_OUTPUT_DTYPE", "1"}},
       false,
       false,
       true},
      {{{"QYCOMPILER_LAYER_DTYPE_MODE", ""}}, true, true, true},
      {{{"QYCOMPILER_FLOAT16_LAYER_IDS", "1"}, {"QYCOMPILER_KEEP_GRAPH_OUTPUT_DTYPE", "false"}},
       true,
       true,
       false},
      {{{"QYCOMPILER_LAYER_DTYPE_FILE", ""}}, true, true, true},
  };
  for (const Case& c : cases) {
    in_child(c.env, [&] {
      std::ostringstream os;
      expect_eq(os, should_assign_dtypes(), c.enabled, "enabled");
      load_dtype_info_from_env(g);
      expect_eq(os, keep_graph_input_dtype(), c.keep_in, "keep input");
      expect_eq(os, keep_graph_output_dtype(), c.keep_out, "keep output");
      return os.str();
    });
  }
}

// ---- applying the table on QY7104X graphs

int rule_runs = 0;
// Counts how often the graph rules are run and leaves the graph alone. The count grows in the
// child alone, so each child starts from the parent's 0.
bool count_rule(Graph*, GraphNode*) {
  ++rule_runs;
  return false;
}

// With both keep flags off, the pass would be free to retype x and y, so unchanged types show that
// it did not run. The second round sets mode fp32, which selects no layer but still enables the
// pass: the rules run then, and must not run in the first round.
TEST_F(DtypeTest, NothingSetChangesNothing) {
  GraphNode* conv = add(QYNET_CONV, {input("x"), weights("w", {1.5f, -2})}, "c1");
  add(QYNET_POOL, {conv->outs[0]}, "y");
  net->add_filter(0, LAYER_FIRST, count_rule, "count", "");
  for (bool set : {false, true}) {
    std::vector<std::pair<std::string, std::string>> env = {
        {"QYCOMPILER_KEEP_GRAPH_INPUT_DTYPE", "0"}, {"QYCOMPILER_KEEP_GRAPH_OUTPUT_DTYPE", "0"}};
    if (set) env.emplace_back("QYCOMPILER_LAYER_DTYPE_MODE", "fp32");
    in_child(env, [&] {
      std::ostringstream os;
      // Pairs of tensor id and type in the order of the tensor map. Comparing the two lists
      // catches added and removed tensors as well as changed types.
      std::vector<std::pair<int, int>> before;
      for (auto& kv : g->get_tensors()) before.emplace_back(kv.first, kv.second->get_data_type());
      const int layers = g->layer_num();
      const std::vector<float> w = T("w")->param.host_mem.to_vector<float>();
      // Calls the net's own entry, which honours the enabling variables and runs the rules. Most
      // tests below call __assign_dtypes directly and so look at the type assignment alone.
      net->assign_dtypes();
      std::vector<std::pair<int, int>> after;
      for (auto& kv : g->get_tensors()) after.emplace_back(kv.first, kv.second->get_data_type());
      expect_eq(os, rule_runs > 0, set, "rules ran");
      if (set) return os.str();  // the rules may rewrite the graph
      expect_eq(os, after == before, true, "tensors and types unchanged");
      expect_eq(os, g->layer_num(), layers, "layers");
      expect_eq(os, T("w")->param.host_mem.to_vector<float>() == w, true, "weights");
      expect_eq(os, net->get_io_dtype_infos().size(), 0u, "io records");
      return os.str();
    });
  }
}

// The coefficient values of the conversion tests, with their numpy images.
const std::vector<float> kWeights = {
    1.0f,        0.1f,        -2.5f,    65504.0f,       65519.99f,     1e-6f,     3e-8f,
    -0.0f,       1e-40f,      3.14159f, 1.00048828125f, 1.0009765625f, -65519.0f, 255.9f,
    1.00390625f, 1.01171875f, NAN};

// Has numpy narrow kWeights and returns the 16-bit codes in order. `model` is Python text that
// reads the float32 array w and must leave its codes in h. A failed run gives an empty vector,
// which the caller has to check.
std::vector<uint16_t> numpy_halves(const char* model) {
  // float.fromhex reads the exact values back.
  std::ostringstream script;
  script << "import numpy as np\nw = np.array([";
  // Hexadecimal text carries each float without decimal rounding, keeps the sign of -0.0, and
  // spells NaN in a way that fromhex accepts.
  for (float v : kWeights) {
    std::ostringstream h;
    h << std::hexfloat << v;
    script << "float.fromhex('" << h.str() << "'),";
  }
  // The codes may sit in a wider integer array, so they are cut to little-endian 16-bit words
  // before they are written.
  script << "], dtype=np.float32)\n"
         << model << "\nopen('out.bin','wb').write(h.astype('<u2').tobytes())\n";
  const std::string dir = make_temp_dir();
  if (run_python(dir, script.str()) != 0) return {};
  return read_binary<uint16_t>(dir + "/out.bin");
}

// Round to nearest even on the upper half; NaN gives 0x7FFF, zero and
// subnormal inputs a signed zero.
const char* const kBf16Model =
    "b = w.view(np.uint32).astype(np.uint64)\n"
    "h = ((b + 0x7FFF + ((b >> 16) & 1)) >> 16).astype(np.uint32)\n"
    "exp = (b >> 23) & 0xFF\n"
    "h = np.where(exp == 0, (b >> 16) & 0x8000, h)\n"
    "h = np.where(np.isnan(w), 0x7FFF, h)";
// numpy's cast already rounds to nearest even, so 65519.99 becomes 65504, just under the midpoint
// 65520. Only the NaN code is overridden.
const char* const kFp16Model =
    "h = w.astype(np.float16).view(np.uint16)\n"
    "h = np.where(np.isnan(w), 0x7FFF, h)";

// One target type together with the variable that selects it and the numpy text that predicts its
// bytes. The last two must belong to the type named between them.
struct ApplyCase {
  const char* what;
  const char* var;  // the name list variable
  DATA_TYPE_T type;
  const char* model;
};

// x -> CONV(w) -> c1 -> RELU -> r ; x -> FC(w) -> f. The convolution and the
// fully connected layer switch; they share x and w.
TEST_F(DtypeTest, ConvertersCopiesAndBytes) {
  QY_REQUIRE_NUMPY();
  const ApplyCase cases[] = {
      {"float16", "QYCOMPILER_FLOAT16_LAYER_NAMES", DTYPE_FP16, kFp16Model},
      {"bfloat16", "QYCOMPILER_BFLOAT16_LAYER_NAMES", DTYPE_BFP16, kBf16Model},
  };
  for (const ApplyCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Two bfloat16 ties show the rounding. 1.00390625 is 0x3F808000, whose upper half is even, so
    // adding 0x7FFF leaves 0x3F80. 1.01171875 is 0x3F818000, whose upper half is odd, so adding
    // 0x8000 carries to 0x3F82. For float16, 1.00048828125 is the tie that goes down to 0x3C00.
    const std::vector<uint16_t> want = numpy_halves(c.model);
    // numpy_halves returns nothing when Python fails. Stopping here keeps that apart from a wrong
    // conversion.
    ASSERT_EQ(want.size(), kWeights.size());
    TearDown();
    SetUp();
    GraphEdge* x = input("x");
    GraphEdge* w = weights("w", kWeights);
    // The convolution is added before the fully connected layer, and the checks depend on that
    // order: the first reader gets the private copy of w and stands first among the converter's
    // readers.
    GraphNode* conv = add(QYNET_CONV, {x, w}, "c1");
    GraphNode* relu = add(QYNET_RELU, {conv->outs[0]}, "r");
    GraphNode* fc = add(QYNET_FC, {x, w}, "f");
    const std::string s = get_data_type_string(c.type);
    // The list is matched without regard to case and allows a space after the comma, so "F"
    // selects the layer that writes f. The RELU is left out on purpose.
    in_child({{c.var, "c1, F"}}, [&] {
      std::ostringstream os;
      __assign_dtypes(net.get());
      auto bits = [](const GraphEdge* t) { return t->param.host_mem.to_vector<uint16_t>(); };
      // One converter of x per target type, shared by both layers.
      GraphEdge* xc = T("x$assign_dtypes_" + s);
      // The checks below follow xc->in, so a missing converter has to end the body here.
      if (xc == nullptr) return std::string("no converter of x");
      expect_eq(os, xc->in->is(QYNET_DTYPE_CONVERT) && xc->in->ins[0] == x, true, "x converter");
      expect_eq(os, xc->in->param.layer_param_u.dtype_convert_param.dtype_o, c.type, "dtype_o");
      expect_eq(os, xc->in->param.layer_param_u.dtype_convert_param.round_mode, 0, "round");
      expect_eq(os, xc->outs == std::vector<GraphNode*>({conv, fc}), true, "shared converter");
      expect_eq(os, x->get_data_type(), DTYPE_FP32, "x type");
      // The convolution got a private copy; the shared weights were
      // converted when the fully connected layer was their only reader.
      GraphEdge* wc = conv->ins[1];
      // The copy has no name, which leaves "w" pointing at the original tensor.
      expect_eq(os, wc != w && wc->name.empty(), true, "private copy");
      expect_eq(os, wc->get_data_type(), c.type, "copy type");
      expect_eq(os, bits(wc) == want, true, "copy bytes");
      expect_eq(os, fc->ins[1] == w, true, "fc weights");
      expect_eq(os, w->outs == std::vector<GraphNode*>({fc}), true, "weights readers");
      expect_eq(os, w->get_data_type(), c.type, "weights type");
      expect_eq(os, bits(w) == want, true, "weights bytes");
      // c1 changed type: the RELU without entry reads a conversion back.
      GraphEdge* c1 = T("c1");
      expect_eq(os, c1->get_data_type(), c.type, "c1 type");
      expect_eq(os, relu->ins[0]->name, "c1$assign_dtypes_F32", "relu input");
      expect_eq(os, relu->ins[0]->in->ins[0] == c1, true, "relu converter input");
      auto rec = net->get_io_dtype_infos().find("c1");
      expect_eq(os, rec != net->get_io_dtype_infos().end(), true, "c1 record");
      if (rec != net->get_io_dtype_infos().end()) {
        // io_dtype is the type the tensor has now and net_dtype the one it was built with. c1 is
        // no net output, yet it is recorded because its type changed under its old name.
        expect_eq(os, rec->second.io_dtype, c.type, "c1 record type");
        expect_eq(os, rec->second.net_dtype, DTYPE_FP32, "c1 record origin");
        expect_eq(os, rec->second.scale, 1.0f, "c1 record scale");
      }
      // The net output keeps its name and type behind a conversion.
      GraphEdge* f = T("f");
      // The name f moves to the converter's output, and the layer now writes a renamed tensor.
      // Whoever looks up f still finds FP32 data, which is why no record is expected for it.
      expect_eq(os, f->get_data_type(), DTYPE_FP32, "f type");
      expect_eq(os, f->in->is(QYNET_DTYPE_CONVERT), true, "f converter");
      expect_eq(os, fc->outs[0]->name, "f$assign_dtypes_F32", "fc output name");
      expect_eq(os, fc->outs[0]->get_data_type(), c.type, "fc output type");
      expect_eq(os, f->in->ins[0] == fc->outs[0], true, "f converter input");
      expect_eq(os, net->get_io_dtype_infos().count("f"), 0u, "no f record");
      expect_eq(os, check_links(*g), "", "links");
      return os.str();
    });
  }
}

// A finite constant that the chosen type cannot hold (it would become an
// infinity, and 0 * inf NaN) leaves its layer in FP32, its neighbours
// reading it through converters; within the range the layer switches.
TEST_F(DtypeTest, ConstantsPastTheTypesRangeKeepTheLayerInFp32) {
  const float lowest = -std::numeric_limits<float>::max();
  // Builds a float from its exact bits, for codes such as 0x7f7f8000 that are hard to write as
  // decimals. memcpy avoids reading an integer through a float pointer.
  auto bits_float = [](uint32_t b) {
    float f;
    std::memcpy(&f, &b, sizeof f);
    return f;
  };
  // The limit is judged after rounding. 65520 lies midway between 65504 and 65536 and would round
  // to infinity, so its layer stays, while -65519.99 rounds to -65504 and switches. For bfloat16,
  // 0x7f7f8000 carries to 0x7f80, an infinity, and 0x7f7f7fff still gives 0x7f7f. Constants that
  // are already infinite or NaN lose nothing and do not hold a layer back.
  const struct {
    const char* var;
    DATA_TYPE_T type;
    float weight;     // a convolution's coefficient
    float constant;   // a constant binary's operand
    bool switches;
  } cases[] = {
      {"QYCOMPILER_FLOAT16_LAYER_IDS", DTYPE_FP16, 70000.0f, -65520.0f, false},
      {"QYCOMPILER_FLOAT16_LAYER_IDS", DTYPE_FP16, 65504.0f, -65519.99f, true},
      {"QYCOMPILER_BFLOAT16_LAYER_IDS", DTYPE_BFP16, lowest, lowest, false},
      {"QYCOMPILER_BFLOAT16_LAYER_IDS", DTYPE_BFP16, 70000.0f, -3.38e38f, true},
      {"QYCOMPILER_FLOAT16_LAYER_IDS", DTYPE_FP16, INFINITY, -INFINITY, true},
      // The edges: FP16's largest finite value, the midpoint to infinity
      // and the codes beside it, NaN and FP32 denormals (they become 0).
      {"QYCOMPILER_FLOAT16_LAYER_IDS", DTYPE_FP16, -65504.0f, std::nextafter(65520.0f, 0.0f), true},
      {"QYCOMPILER_FLOAT16_LAYER_IDS", DTYPE_FP16, 65520.0f, std::nextafter(65520.0f, 1e6f), false},
      {"QYCOMPILER_FLOAT16_LAYER_IDS", DTYPE_FP16, NAN, -NAN, true},
      {"QYCOMPILER_FLOAT16_LAYER_IDS", DTYPE_FP16, -1e-40f, 1.0f, true},
      {"QYCOMPILER_BFLOAT16_LAYER_IDS", DTYPE_BFP16, bits_float(0x7f7f0000u), bits_float(0xff7f7fffu), true},
      {"QYCOMPILER_BFLOAT16_LAYER_IDS", DTYPE_BFP16, bits_float(0xff7f8000u), bits_float(0x7f7f8000u), false},
      {"QYCOMPILER_BFLOAT16_LAYER_IDS", DTYPE_BFP16, bits_float(0x80000001u), NAN, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.weight) + " " + std::to_string(c.constant));
    TearDown();
    SetUp();
    GraphEdge* x = input("x");
    // One value out of range is enough to keep the layer, so the oversized weight sits next to a
    // harmless 1.0.
    GraphNode* conv = add(QYNET_CONV, {x, weights("w", {1.0f, c.weight})}, "c1");
    GraphNode* cb = add(QYNET_CONST_BINARY, {conv->outs[0]}, "m");
    cb->param.layer_param_u.const_binary_param.binary_op = BINARY_MUL;
    cb->param.layer_param_u.const_binary_param.b_value = c.constant;
    in_child({{c.var, std::to_string(conv->id) + "," + std::to_string(cb->id)}}, [&] {
      std::ostringstream os;
      __assign_dtypes(net.get());
      // Within a case both constants fit or neither does, so the convolution and the product share
      // one expected type.
      const DATA_TYPE_T want = c.switches ? c.type : DTYPE_FP32;
      expect_eq(os, conv->ins[1]->get_data_type(), want, "weights type");
      expect_eq(os, conv->outs[0]->get_data_type(), want, "convolution type");
      expect_eq(os, cb->outs[0]->get_data_type(), want, "product type");
      // m is the net output and the keep flag is unset, so it reads FP32 whether or not the
      // product switched.
      expect_eq(os, T("m")->get_data_type(), DTYPE_FP32, "output type");
      expect_eq(os, check_links(*g), "", "links");
      return os.str();
    });
  }
  // Only the layer whose constant overflows stays: the convolution before
  // it switches, and the product reads it through a converter.
  TearDown();
  SetUp();
  GraphEdge* x = input("x");
  GraphNode* conv = add(QYNET_CONV, {x, weights("w", {1.0f, 2.0f})}, "c1");
  GraphNode* cb = add(QYNET_CONST_BINARY, {conv->outs[0]}, "m");
  cb->param.layer_param_u.const_binary_param.binary_op = BINARY_MUL;
  // About -3.4e38, far past FP16, while the convolution's weights 1.0 and 2.0 fit. Both layers are
  // selected, so only the constant can make them differ.
  cb->param.layer_param_u.const_binary_param.b_value = lowest;
  in_child({{"QYCOMPILER_FLOAT16_LAYER_IDS", std::to_string(conv->id) + "," + std::to_string(cb->id)}},
           [&] {
             std::ostringstream os;
             __assign_dtypes(net.get());
             expect_eq(os, conv->outs[0]->get_data_type(), DTYPE_FP16, "convolution type");
             expect_eq(os, cb->ins[0]->get_data_type(), DTYPE_FP32, "product input type");
             expect_eq(os, cb->ins[0]->in->is(QYNET_DTYPE_CONVERT), true, "product converter");
             expect_eq(os, cb->outs[0]->get_data_type(), DTYPE_FP32, "product type");
             expect_eq(os, check_links(*g), "", "links");
             return os.str();
           });
}

// With both keep flags off, the single switched layer needs no converter: x and y take FP16
// themselves. The records are then the one place that still tells the FP32 type they were built
// with.
TEST_F(DtypeTest, KeepFlagsOff) {
  GraphEdge* x = input("x");
  GraphNode* conv = add(QYNET_CONV, {x, weights("w", {1, 2})}, "y");
  in_child({{"QYCOMPILER_FLOAT16_LAYER_IDS", std::to_string(conv->id)},
            {"QYCOMPILER_KEEP_GRAPH_INPUT_DTYPE", "0"},
            {"QYCOMPILER_KEEP_GRAPH_OUTPUT_DTYPE", "false"}},
           [&] {
             std::ostringstream os;
             __assign_dtypes(net.get());
             // The convolution alone. A converter on either side would raise the count.
             expect_eq(os, g->layer_num(), 1, "no converters");
             expect_eq(os, conv->ins[0] == x, true, "reads x");
             expect_eq(os, x->get_data_type(), DTYPE_FP16, "x type");
             expect_eq(os, T("y")->get_data_type(), DTYPE_FP16, "y type");
             for (const char* n : {"x", "y"}) {
               auto rec = net->get_io_dtype_infos().find(n);
               // A missing record becomes a finding, and the loop moves on before the iterator is
               // dereferenced.
               if (rec == net->get_io_dtype_infos().end()) {
                 os << "no record of " << n << "\n";
                 continue;
               }
               expect_eq(os, rec->second.io_dtype, DTYPE_FP16, std::string(n) + " record");
               expect_eq(os, rec->second.net_dtype, DTYPE_FP32, std::string(n) + " origin");
             }
             return os.str();
           });
}

// A net input retyped for its FP16 reader: a reader without a type entry
// still gets the FP32 values it was built for, through a converter.
TEST_F(DtypeTest, RetypedNetInputKeepsOtherReadersOnTheirType) {
  GraphEdge* x = input("x");
  GraphNode* conv = add(QYNET_CONV, {x, weights("w", {1, 2})}, "y");
  GraphNode* pool = add(QYNET_POOL, {x}, "p");
  in_child({{"QYCOMPILER_FLOAT16_LAYER_IDS", std::to_string(conv->id)},
            {"QYCOMPILER_KEEP_GRAPH_INPUT_DTYPE", "0"}},
           [&] {
             std::ostringstream os;
             __assign_dtypes(net.get());
             expect_eq(os, conv->ins[0] == x, true, "conv reads x");
             expect_eq(os, x->get_data_type(), DTYPE_FP16, "x type");
             // Fetched after the pass, since the pool's input link is what should have been
             // replaced.
             const GraphEdge* read = pool->ins[0];
             expect_eq(os, read != x, true, "pool reads a converter");
             expect_eq(os, read->get_data_type(), DTYPE_FP32, "pool input type");
             // A net input has no producing layer, so `in` is tested first in case the pool still
             // reads x.
             expect_eq(os, read->in != nullptr && read->in->is(QYNET_DTYPE_CONVERT), true,
                       "converter layer");
             expect_eq(os, read->in != nullptr && read->in->ins[0] == x, true, "converts x");
             return os.str();
           });
}

// A layer that is selected but cannot switch has to stay in FP32 and keep its neighbours correct.
// The names c1, r and g are all listed, so what holds a layer back is the chip, the refusing type
// or the integer input, not a missing entry.
TEST_F(DtypeTest, RefusalsAndSkippedLayers) {
  struct Case {
    const char* what;
    const char* chip;
    bool relu_refuses;
  };
  const Case cases[] = {
      {"older chip: every layer refuses", "QY7104", false},
      {"a refusing layer behind a switched one", "QY7104X", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    use_chip(c.chip);
    if (c.relu_refuses) layer->refuse_dtype_types.insert(QYNET_RELU);
    GraphEdge* x = input("x");
    GraphNode* conv = add(QYNET_CONV, {x, weights("w", {1, 2})}, "c1");
    GraphNode* relu = add(QYNET_RELU, {conv->outs[0]}, "r");
    // An INT32 index input keeps a layer out even when selected by id.
    GraphNode* gather = add(QYNET_INDEX_SELECT, {relu->outs[0], input("idx", DTYPE_INT32)}, "g");
    in_child({{"QYCOMPILER_FLOAT16_LAYER_NAMES", "c1,r,g"}}, [&] {
      std::ostringstream os;
      // Taken before the pass, so that the layers added can be counted.
      const int before = g->layer_num();
      __assign_dtypes(net.get());
      expect_eq(os, T("g")->get_data_type(), DTYPE_FP32, "g type");
      // Both r and g stay in FP32, so no converter may come between them.
      expect_eq(os, gather->ins[0] == relu->outs[0], true, "gather input");
      expect_eq(os, T("r")->get_data_type(), DTYPE_FP32, "r type");
      // On the older chip nothing switches, so the graph must come out as it went in. The checks
      // after this return are for the case where the convolution does switch.
      if (!c.relu_refuses) {
        expect_eq(os, g->layer_num(), before, "no converters");
        expect_eq(os, T("c1")->get_data_type(), DTYPE_FP32, "c1 type");
        expect_eq(os, T("w")->get_data_type(), DTYPE_FP32, "w type");
        return os.str();
      }
      // The RELU meets FP16 and refuses: it reads a conversion back to FP32.
      expect_eq(os, T("c1")->get_data_type(), DTYPE_FP16, "c1 type");
      expect_eq(os, relu->ins[0]->name, "c1$assign_dtypes_F32", "relu input");
      expect_eq(os, relu->ins[0]->in->ins[0] == T("c1"), true, "converter input");
      // One converter brings x to FP16 for the convolution and one brings c1 back to FP32 for the
      // RELU. r never leaves FP32 and needs none.
      expect_eq(os, g->layer_num(), before + 2, "x and c1 converters");
      expect_eq(os, check_links(*g), "", "links");
      return os.str();
    });
  }
}

// The convolution reads its weights through a COEFF2NEURON layer. Converting wn alone would leave
// that layer with FP32 in and FP16 out, so the constant w0 behind it has to change as well, both
// its type and its bytes.
TEST_F(DtypeTest, CoefficientBehindCoeffToNeuron) {
  GraphEdge* w0 = weights("w0", {0.5f, 3.0f});
  // Starts from w0's parameters so that both ends of the COEFF2NEURON layer agree in shape, type
  // and data. Only the tensor kind differs.
  tensor_param wn_p = w0->param;
  wn_p.tensor_type = QYNET_COEFF_NEURON;
  layer_param c2n(QYNET_COEFF2NEURON);
  GraphEdge* wn = g->add_tensor("wn", wn_p);
  g->add_layer(c2n, std::vector<GraphEdge*>{w0}, std::vector<GraphEdge*>{wn});
  GraphNode* conv = add(QYNET_CONV, {input("x"), wn}, "y");
  in_child({{"QYCOMPILER_FLOAT16_LAYER_IDS", std::to_string(conv->id)}}, [&] {
    std::ostringstream os;
    __assign_dtypes(net.get());
    // In FP16, 3.0 is 1.5 times 2: the biased exponent 16 gives 0x4000 and the fraction one half
    // adds 0x0200.
    const std::vector<uint16_t> half = {0x3800, 0x4200};  // 0.5 and 3.0
    expect_eq(os, conv->ins[1] == wn, true, "conv reads wn");
    expect_eq(os, wn->get_data_type(), DTYPE_FP16, "wn type");
    expect_eq(os, wn->param.host_mem.to_vector<uint16_t>() == half, true, "wn bytes");
    expect_eq(os, w0->get_data_type(), DTYPE_FP16, "w0 type");
    expect_eq(os, w0->get_type(), QYNET_COEFF, "w0 kind");
    expect_eq(os, w0->param.host_mem.to_vector<uint16_t>() == half, true, "w0 bytes");
    return os.str();
  });
}

using DtypeDeathTest = DtypeTest;

// Converter outputs are found again by name. If another tensor already holds that name, the pass
// must stop and not wire a layer to unrelated data.
TEST_F(DtypeDeathTest, ConversionNameTakenByAnotherTensor) {
  GraphEdge* x = input("x");
  GraphNode* conv = add(QYNET_CONV, {x, weights("w", {1})}, "c1");
  add(QYNET_RELU, {conv->outs[0]}, "r");
  struct Case {
    const char* taken;
    // The end of the asserted condition, which tells the two checks apart: "== in" for a converter
    // in front of a switched layer, "== out" for the one that converts its output back.
    const char* cond;
    int converted;  // tensor the message names second
  };
  const Case cases[] = {
      {"x$assign_dtypes_F16", "== in", x->id},
      {"c1$assign_dtypes_F32", "== out", conv->outs[0]->id},
  };
  for (const Case& c : cases) {
    // in_child expects exit code 0, so this case clears and sets the variables itself. The tensor
    // with the taken name is created in the child, so the parent's graph does not carry the first
    // case's name into the second.
    EXPECT_EXIT(
        {
          for (const char* v : kVariables) unsetenv(v);
          setenv("QYCOMPILER_FLOAT16_LAYER_NAMES", "c1", 1);
          input(c.taken);
          __assign_dtypes(net.get());
        },
        ExitedWithCode(255),
        std::string("new_tensor->in && new_tensor->in->is\\(QYNET_DTYPE_CONVERT\\) && "
                    "new_tensor->in->ins\\[0\\] ") +
            c.cond +
            "\n(.|\n)*ASSERT info: new tensor_id=[0-9]+ must be converted from tensor_id=" +
            std::to_string(c.converted) + "\n");
  }
}

TEST_F(DtypeDeathTest, HostDataConversionStops) {
  // A folded shape may count more elements than its constant holds (a row
  // rounded up to the lanes): the values held are converted, the padding
  // has none.
  GraphEdge* w = weights("w", {1, 2});
  // The shape now claims 4 elements while the host memory still holds 2 floats.
  w->param.shape[0] = 4;
  convert_tensor_host_data(w, DTYPE_FP32, DTYPE_FP16, ROUND_INF);
  // Two values of 2 bytes each, not the four that the shape counts. This is asserted because the
  // copy below reads exactly 4 bytes.
  ASSERT_EQ(w->param.host_mem.mem_size(), 4u);
  uint16_t halves[2];
  std::memcpy(halves, w->param.host_mem.data(), sizeof(halves));
  EXPECT_EQ(halves[0], 0x3C00);  // 1.0
  EXPECT_EQ(halves[1], 0x4000);  // 2.0
  // A new tensor, as the first one already holds FP16 data. Each of the next two calls has one
  // unsupported type, first the source and then the target, and the message gives its number.
  w = weights("v", {1, 2});
  EXPECT_EXIT(convert_tensor_host_data(w, DTYPE_INT8, DTYPE_FP16, ROUND_INF), ExitedWithCode(255),
              " 0\n(.|\n)*ASSERT info: not support from_type=2\n");
  EXPECT_EXIT(convert_tensor_host_data(w, DTYPE_FP32, DTYPE_INT16, ROUND_INF), ExitedWithCode(255),
              " 0\n(.|\n)*ASSERT info: not support to_type=4\n");
}

// FP32 weights narrowed to FP16 in blocks give every element the scalar
// narrowing's bits: edges of the range and of the subnormals, ties, NaNs
// with payloads of both signs, FP32 denormals, random codes, in every
// position of a block and in the tail past the last whole block.
TEST_F(DtypeTest, HostDataNarrowingToFp16KeepsTheScalarBits) {
  // Written as bit patterns because many have no handy decimal form. 0x33000000 is 2^-25, half of
  // FP16's smallest subnormal. 0x3F801000 lies midway between the halves 0x3C00 and 0x3C01, and
  // 0x477FF000 is 65520, the midpoint above 65504.
  std::vector<uint32_t> codes = {0x00000000u, 0x80000000u, 0x00000001u, 0x807FFFFFu, 0x33000000u,
                                 0x33000001u, 0xB3800000u, 0x38800000u, 0x387FE000u, 0x387FF000u,
                                 0x3F800000u, 0x3F801000u, 0x3F803000u, 0x477FE000u, 0x477FEFFFu,
                                 0x477FF000u, 0xC77FF000u, 0x7F7FFFFFu, 0x7F800000u, 0xFF800000u,
                                 0x7F800001u, 0xFFC00000u, 0x7FC12345u, 0xFFBFFFFFu};
  // A fixed seed and unsigned arithmetic that wraps give the same codes on every run, so a failure
  // can be repeated. With the 24 codes above they make 227 elements, an odd number that leaves a
  // tail behind blocks of any even size.
  uint32_t x = 12345;
  for (int i = 0; i < 203; ++i) {
    x = x * 1664525u + 1013904223u;
    codes.push_back(x);
  }
  // The full list, then just its first 1 and first 7 codes as short inputs.
  for (size_t n : {codes.size(), size_t{1}, size_t{7}}) {
    std::vector<float> v(n);
    std::memcpy(v.data(), codes.data(), n * sizeof(float));
    // The size goes into the name because all three tensors live in the same graph.
    GraphEdge* w = weights("w" + std::to_string(n), v);
    convert_tensor_host_data(w, DTYPE_FP32, DTYPE_FP16, ROUND_INF);
    const std::vector<uint16_t> got = w->param.host_mem.to_vector<uint16_t>();
    ASSERT_EQ(got.size(), n);
    // The codes are compared as integers. Compared as floats, NaNs would never be equal, and zeros
    // of opposite sign would be.
    for (size_t i = 0; i < n; ++i)
      EXPECT_EQ(got[i], tpu::fp32_to_fp16(tpu::make_fp32(v[i])).bits)
          << "code 0x" << std::hex << codes[i] << " at " << std::dec << i << " of " << n;
  }
}

// The source type is the argument passed in, not the tensor's own field, and the field is left as
// it was. A caller that wants the two to agree has to set the type itself. The chain FP32, BFP16,
// FP16 and back uses values that all these types hold exactly, so the last step returns the first
// values.
TEST_F(DtypeTest, HostDataConversionKeepsTheField) {
  GraphEdge* w = weights("w", {1.5f, -0.25f});
  convert_tensor_host_data(w, DTYPE_FP32, DTYPE_BFP16, ROUND_INF);
  // Still FP32 although the bytes are now bfloat16: 1.5 is 0x3FC00000, and its upper half is
  // 0x3FC0.
  EXPECT_EQ(w->get_data_type(), DTYPE_FP32);
  EXPECT_EQ(w->param.host_mem.to_vector<uint16_t>(), (std::vector<uint16_t>{0x3FC0, 0xBE80}));
  // Reads the bfloat16 codes that the previous call left, so the order of these calls matters. 1.5
  // goes from 0x3FC0 to 0x3E00.
  convert_tensor_host_data(w, DTYPE_BFP16, DTYPE_FP16, ROUND_INF);
  EXPECT_EQ(w->param.host_mem.to_vector<uint16_t>(), (std::vector<uint16_t>{0x3E00, 0xB400}));
  convert_tensor_host_data(w, DTYPE_FP16, DTYPE_FP32, ROUND_INF);
  EXPECT_EQ(w->param.host_mem.to_vector<float>(), (std::vector<float>{1.5f, -0.25f}));
  // Has a shape but no host data. The call returns before the types matter, even though INT8 as a
  // source stops the process when there is data.
  GraphEdge* empty = g->add_tensor("e", tp(QYNET_COEFF, DTYPE_FP32, {2}));
  convert_tensor_host_data(empty, DTYPE_INT8, DTYPE_INT16, ROUND_INF);  // no data: nothing
  EXPECT_FALSE(empty->has_host_data());
}

}  // namespace
}  // namespace qytest
