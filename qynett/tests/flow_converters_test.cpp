// The data-movement converters (concatenation, tile, transpose, broadcast,
// slicing, splitting) on graphs written by TensorFlow (flow_fixtures.py):
// the recorded layers run by the numpy layer interpreter against
// TensorFlow's values, the refusals, and one net compiled for the QY7104X
// with the result check.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include <map>
#include <utility>

#include "tf_test_util.h"

namespace {

using Names = std::vector<std::string>;
using Feeds = std::unordered_map<std::string, qy::Data>;

// The fixtures of this file: one run of flow_fixtures.py (beside the
// front end's own fixture script) per build tree.
std::string flow_dir() {
  static const std::string dir = [] {
    if (access(QY_TF_PYTHON, X_OK) != 0) return std::string();
    std::string script = QYNETT_FIXTURES;
    script = script.substr(0, script.rfind('/')) + "/flow_fixtures.py";
    return qytest::cached_python_dir(tftest::read_file(script), QY_TF_PYTHON);
  }();
  return dir;
}

std::string flow_file(const std::string& file) { return flow_dir() + "/" + file; }

#define QY_REQUIRE_FLOW_FIXTURES()                                                        \
  do {                                                                                    \
    if (flow_dir().empty())                                                               \
      GTEST_SKIP() << "no TensorFlow venv at " QY_TF_PYTHON " (scripts/install-deps.sh)"; \
  } while (0)

std::string safe(std::string name) {
  for (char& ch : name)
    if (ch == ':' || ch == '/') ch = '_';
  return name;
}

Names lines_of(const std::string& path) {
  Names out;
  std::istringstream in(tftest::read_file(path));
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

// Inputs named in `bools` are bool tensors (stored as uint8).
tftest::Converted convert_flow(const std::string& name, const Names& inputs,
                               const std::unordered_set<std::string>& outputs,
                               const std::unordered_set<std::string>& bools = {}) {
  tftest::Converted c;
  c.dir = qytest::make_temp_dir();
  c.handle = create_qycompiler_dir("QY7104X", c.dir.c_str());
  c.graph = qy::loadPBFile(flow_file(name + ".pb"));
  std::unordered_map<std::string, qy::Data> in;
  for (const auto& i : inputs) {
    in[i] = qy::readNpy(flow_file(name + ".in." + i + ".npy"));
    if (bools.count(i) > 0) in[i].dtype = qy::kBOOL;
  }
  qy::convertGraph(c.graph, c.handle, in, outputs, false, {}, true);
  return c;
}

struct InterpreterCase {
  std::string name;
  Names inputs;
  std::map<std::string, size_t> layer_counts;  // layer type -> count
  std::unordered_set<std::string> bools = {};
  // Outputs compared with numpy's value (NAME.np.<output>.npy) instead of
  // TensorFlow's.
  std::unordered_set<std::string> numpy_oracle = {};
  // The outputs, when the case has no NAME.outputs.txt.
  Names outputs = {};
};

// Each graph converted in a child and dumped; the interpreter runs all the
// dumps at once against every tensor TensorFlow computed.
TEST(FlowConverters, RecordedLayersThroughTheInterpreterEqualTensorFlow) {
  QY_REQUIRE_FLOW_FIXTURES();
  const std::vector<InterpreterCase> cases = {
      {"move",
       {"x", "y", "p", "m", "v"},
       {{"QYNET_CONCAT", 3}, {"QYNET_TRANSPOSE", 2}, {"QYNET_TILE", 2}, {"QYNET_EXPAND", 1}}},
      {"slice", {"x", "b"}, {{"QYNET_SLICE", 2}, {"QYNET_STRIDESLICE", 15}}},
      {"split", {"x", "z"}, {{"QYNET_SPLIT_TF", 3}}},
      {"select",
       {"c", "a", "b", "cv", "p", "q", "cs", "s0"},
       {{"QYNET_IDENTITY", 1}},
       {"c", "cv", "cs"}},
      {"misc",
       {"ix", "m", "es_bmm_a", "es_bmm_b", "es_mat_a", "es_mat_b", "es_tr_a", "es_att_a",
        "es_att_b"},
       {{"QYNET_MATRIX_BAND_PART", 6}, {"QYNET_DTYPE_CONVERT", 1}},
       {},
       {"es_bmm", "es_mat", "es_tr", "es_att"}},
      // The recorded tensor-array layers through the array evaluators.
      {"ta", {"x", "y", "z"}, {{"QYNET_TA_WRITE", 3}, {"QYNET_TA_GATHER", 1}}},
      // A v1 while-loop writing two arrays per iteration, stacked after it:
      // one SWITCH and MERGE per loop variable.
      {"ta_loop",
       {"x"},
       {{"QYNET_MERGE", 4},
        {"QYNET_SWITCH", 4},
        {"QYNET_TA_SCATTER", 1},
        {"QYNET_TA_READ", 1},
        {"QYNET_TA_WRITE", 2},
        {"QYNET_TA_SIZE", 1},
        {"QYNET_TA_GATHER", 2}}},
      // DepthToSpace and SpaceToDepth on NHWC data.
      {"depth_space", {"x", "y"}, {{"QYNET_DEPTH2SPACE", 2}}},
      // Where in the host layer's form (one row per element, zero rows past
      // the true ones), alone and in a boolean mask (x[0] past the count).
      {"where_fed",
       {"c2", "xm"},
       {{"QYNET_CPU", 4}},
       {"c2"},
       {"wh2", "whx", "masked"},
       {"wh2", "whx", "masked"}},
  };
  std::vector<std::string> dumps;
  for (const auto& tc : cases) {
    const Names outs =
        tc.outputs.empty() ? lines_of(flow_file(tc.name + ".outputs.txt")) : tc.outputs;
    ASSERT_FALSE(outs.empty()) << tc.name;
    const std::string dump = qytest::make_temp_dir();
    IN_CHILD({
      auto c = convert_flow(tc.name, tc.inputs,
                            std::unordered_set<std::string>(outs.begin(), outs.end()), tc.bools);
      const auto layers = tftest::layers_of(c.handle);
      for (const auto& [type, n] : tc.layer_counts)
        EXPECT_EQ(tftest::of_type(layers, type).size(), n) << tc.name << " " << type;
      ASSERT_TRUE(qytest::dump_layers(c.handle, dump));
    });
    std::vector<std::pair<std::string, std::string>> inputs, expected;
    for (const auto& in : tc.inputs)
      inputs.emplace_back(in, flow_file(tc.name + ".in." + in + ".npy"));
    for (const auto& o : outs) {
      const std::string oracle = tc.numpy_oracle.count(o) > 0 ? ".np." : ".";
      expected.emplace_back(o, flow_file(tc.name + oracle + safe(o) + ".npy"));
    }
    ASSERT_TRUE(qytest::write_layer_interpreter_args(dump, inputs, expected, ""));
    dumps.push_back(dump);
  }
  const std::vector<int> status = qytest::run_layer_interpreter_batch(dumps);
  for (size_t i = 0; i < dumps.size(); ++i)
    EXPECT_EQ(status[i], 0) << cases[i].name << ": "
                            << tftest::read_file(dumps[i] + "/interpreter.log");
}

// The layers the converters emit: constants first and named like their
// inputs, the masks handed on unchanged, Split's one even size entry.
TEST(FlowConverters, ConstantOperandsComeFirstUnderTheirInputNames) {
  QY_REQUIRE_FLOW_FIXTURES();
  IN_CHILD({
    auto c = convert_flow("move", {"x", "y", "p", "m", "v"}, {"cat_v2", "tile_const", "tr_runtime"});
    const auto layers = tftest::layers_of(c.handle);
    auto producing = [&](const std::string& out) {
      for (const auto& l : layers)
        if (l.outputs == Names{out}) return l;
      ADD_FAILURE() << "no layer makes " << out;
      return tftest::Layer{};
    };
    const auto cat = producing("cat_v2");
    EXPECT_EQ(cat.type, "QYNET_CONCAT");
    ASSERT_EQ(cat.inputs.size(), 3u);
    EXPECT_EQ(cat.inputs[0], "x");
    EXPECT_EQ(cat.inputs[2], "y");
    const auto tile = producing("tile_const");
    EXPECT_EQ(tile.type, "QYNET_TILE");
    ASSERT_EQ(tile.inputs.size(), 2u);
    EXPECT_EQ(tile.inputs[0], "x");
    const auto tr = producing("tr_runtime");
    EXPECT_EQ(tr.type, "QYNET_TRANSPOSE");
    EXPECT_EQ(tr.inputs, (Names{"x", "p"}));
    // The constant value input and the multiples come from tensors named
    // like those inputs, made before their layers.
    EXPECT_EQ(cat.inputs[1].rfind("c", 0), 0u) << cat.inputs[1];
  });
}

// A model that trips a check ends with one line naming the node, status 255.
TEST(FlowConverters, RefusalsNameTheNodeWithStatus255) {
  QY_REQUIRE_FLOW_FIXTURES();
  struct Refusal {
    std::string name;
    Names inputs;
    std::string output;
    std::string message;  // a regular expression
  };
  const std::vector<Refusal> refusals = {
      {"splitv8", {"x"}, "spv8",
       "ASSERT info: split_num=8 must not be greater than max_output_num=8"},
      {"cat_rt", {"x", "a"}, "cat_rt", "Check failed: IS_CONST\\(N_\\)  \\[node cat_rt\\]"},
      {"cat1_rt", {"x", "a"}, "cat1_rt", "Check failed: IS_CONST\\(0\\)  \\[node cat1_rt\\]"},
      {"sp_rt", {"x", "a"}, "sp_rt", "Check failed: IS_CONST\\(0\\)  \\[node sp_rt\\]"},
      {"spv_rt", {"x", "s"}, "spv_rt", "Check failed: IS_CONST\\(1\\)  \\[node spv_rt\\]"},
      {"oh_axis0", {"ix"}, "oh0", "Check failed: axis_ == -1  \\[node oh0\\]"},
      // The reference run refuses the negative depth before the converter.
      {"oh_negdepth", {"ix"}, "ohn", "must be non-negative.* \\[node ohn\\]"},
      // Equations the einsum builder does not lower: refused before it asserts.
      {"es_bad", {"ea"}, "esb",
       "Einsum with the equation 'ij->j' \\(renamed 'ab->b'\\): the compiler lowers only "
       "\\.\\.\\.ab->\\.\\.\\.ba, .*; not converted \\[node esb\\]"},
      {"es_bad2", {"ea", "eb"}, "esk",
       "Einsum with the equation 'ij,kj->ik' \\(renamed 'ab,cb->ac'\\): .*; not converted "
       "\\[node esk\\]"},
      {"s2d_rt", {"si"}, "s2d", "SparseToDense on run-time values is not supported \\[node s2d\\]"},
      {"uniq_rt", {"ux"}, "uq", "Unique on run-time values is not supported \\[node uq\\]"},
      // Refused by the converter before TensorFlow's kernel fails the node.
      {"d2s_depth", {"dx"}, "d2s_odd",
       "a depth of 12 is not divisible by the block size squared \\(9\\) \\[node d2s_odd\\]"},
      {"d2s_depth_nchw", {"dx"}, "d2s_odd_c",
       "a depth of 12 is not divisible by the block size squared \\(9\\) "
       "\\[node d2s_odd_c\\]"},
      {"s2d_plane", {"dx"}, "s2d_odd",
       "a plane of 5 x 6 is not divisible by the block size 2 \\[node s2d_odd\\]"},
  };
  for (const auto& r : refusals) {
    EXPECT_EXIT(convert_flow(r.name, r.inputs, {r.output}), ::testing::ExitedWithCode(255),
                r.message)
        << r.name;
  }
}

// Where: a host layer of kind 14 over the fed condition; its reference is
// the host layer's form of TensorFlow's coordinates (one row per element,
// zero rows past the true ones: numpy's oracle), alone and inside a boolean
// mask, on a fed and on a computed condition.
TEST(FlowConverters, WhereIsAHostLayerOverTheFedCondition) {
  QY_REQUIRE_FLOW_FIXTURES();
  IN_CHILD({
    auto c = convert_flow("where", {"cond"}, {"wh"}, {"cond"});
    const auto cpu = tftest::of_type(tftest::layers_of(c.handle), "QYNET_CPU");
    ASSERT_EQ(cpu.size(), 1u);
    EXPECT_EQ(cpu[0].cpu_op, 14);
    EXPECT_EQ(cpu[0].inputs, Names{"cond"});
    EXPECT_EQ(cpu[0].outputs, Names{"wh"});
    EXPECT_TRUE(cpu[0].cpu_param.empty());
    const tensorflow::Tensor* ref = qy::QYOp::getTensorInfo("wh").tensor;
    ASSERT_NE(ref, nullptr);
    ASSERT_EQ(ref->shape(), tensorflow::TensorShape({4, 1}));
    const int64_t rows[4] = {0, 2, 0, 0};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(ref->flat<int64_t>()(i), rows[i]) << i;
    const tensorflow::Tensor* cond = qy::QYOp::getTensorInfo("cond").tensor;
    ASSERT_NE(cond, nullptr);
    const bool fed[4] = {true, false, true, false};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(cond->flat<bool>()(i), fed[i]) << i;
    EXPECT_FALSE(qy::QYOp::isTensorExisting("cond@qyreplace"));
    EXPECT_FALSE(qy::QYOp::isTensorExisting("cond@qykeepref"));
    auto values = qy::QYOp::getDeviceValues();
    for (auto& [name, buffer] : values) delete[] buffer;
    qy::QYOp::clear();
  });
  IN_CHILD({
    const Names outs = {"wh2", "whx", "masked"};
    auto c = convert_flow("where_fed", {"c2", "xm"},
                          std::unordered_set<std::string>(outs.begin(), outs.end()), {"c2"});
    for (const std::string& t : outs) {
      const auto& info = qy::QYOp::getTensorInfo(t);
      ASSERT_NE(info.tensor, nullptr) << t;
      qy::Data want = qy::readNpy(flow_file("where_fed.np." + t + ".npy"));
      const size_t width = want.dtype == qy::kINT64 ? 8 : 4;
      ASSERT_EQ(static_cast<size_t>(info.tensor->NumElements()), want.size / width) << t;
      delete[] want.data;
      qy::Data d = qy::QYOp::convert(info.tensor);
      tftest::expect_values(reinterpret_cast<const unsigned char*>(d.data),
                            flow_file("where_fed.np." + t + ".npy"), t, d.size);
      delete[] d.data;
    }
  });
}

// SparseToDense and Unique on constants fold: both of Unique's outputs leave
// the net as constants of TensorFlow's values. So does a Where on a constant
// condition (the coordinates of the true elements only), and the condition
// keeps its value for its other consumer.
TEST(FlowConverters, FoldOnlyNodesOnConstantsBecomeConstants) {
  QY_REQUIRE_FLOW_FIXTURES();
  IN_CHILD({
    const Names outs = {"s2d", "uq", "uq:1", "whc", "wc_int"};
    auto c = convert_flow("fold", {}, std::unordered_set<std::string>(outs.begin(), outs.end()));
    for (const std::string& t : outs) {
      const auto& info = qy::QYOp::getTensorInfo(t);
      ASSERT_NE(info.tensor, nullptr) << t;
      EXPECT_EQ(info.flags & qy::kConstMask, qy::kConstFlag) << t;
      qy::Data want = qy::readNpy(flow_file("fold." + safe(t) + ".npy"));
      const size_t width = want.dtype == qy::kINT64 || want.dtype == qy::kFP64 ? 8 : 4;
      ASSERT_EQ(static_cast<size_t>(info.tensor->NumElements()), want.size / width) << t;
      delete[] want.data;
      qy::Data d = qy::QYOp::convert(info.tensor);
      tftest::expect_values(reinterpret_cast<const unsigned char*>(d.data),
                            flow_file("fold." + safe(t) + ".npy"), t, d.size);
      delete[] d.data;
    }
  });
}

// Channel concatenation, transpose, strided crop and channel split compiled
// for the QY7104X; the compile checks the C model's result against the
// reference values.
TEST(FlowConverters, ImageTailCompilesForQY7104XWithTheResultCheck) {
  QY_REQUIRE_FLOW_FIXTURES();
  const std::string dir = qytest::make_temp_dir();
  EXPECT_EXIT(
      {
        setenv("CMODEL_GLOBAL_MEM_SIZE", "0x20000000", 1);
        Feeds in;
        for (const char* i : {"x", "y"})
          in[i] = qy::readNpy(flow_file(std::string("chip.in.") + i + ".npy"));
        qy::compile(flow_file("chip.pb"), "chip", "QY7104X", dir, in, {"out"}, true, 2, false,
                    false, false, qy::kCompile, {}, true);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  struct stat st {};
  EXPECT_EQ(stat((dir + "/compilation.qymodel").c_str(), &st), 0);
}

// The record of the layer that makes `out` (nullptr when none does).
const qycompiler::layer_param* param_of(void* handle, const std::string& out) {
  for (const auto& kv : qytest::net_graph_of(handle)->get_basic_graph()->get_layers()) {
    const qycompiler::GraphNode* n = kv.second;
    for (const auto* e : n->get_output_tensors())
      if (e->get_name() == out) return &n->get_param();
  }
  return nullptr;
}

size_t index_of(const std::vector<tftest::Layer>& layers, const std::string& out) {
  for (size_t i = 0; i < layers.size(); ++i)
    for (const auto& o : layers[i].outputs)
      if (o == out) return i;
  return layers.size();
}

// Tensor arrays on a graph whose reads are listed before the writes: the
// reads wait for their own array's writes, the arrays' flags are the
// nodes', and every flow of an array lands in its group.
TEST(TensorArrayConverters, ReadsWaitForTheirArraysWritesAndFlowsShareAGroup) {
  QY_REQUIRE_FLOW_FIXTURES();
  IN_CHILD({
    auto c = convert_flow("ta", {"x", "y", "z"}, {"stack", "read", "rb", "nb"});
    const auto layers = tftest::layers_of(c.handle);
    EXPECT_EQ(tftest::of_type(layers, "QYNET_TENSOR_ARRAY").size(), 2u);
    EXPECT_EQ(tftest::of_type(layers, "QYNET_TA_WRITE").size(), 3u);
    EXPECT_EQ(tftest::of_type(layers, "QYNET_TA_SCATTER").size(), 1u);
    EXPECT_EQ(tftest::of_type(layers, "QYNET_TA_GATHER").size(), 1u);
    EXPECT_EQ(tftest::of_type(layers, "QYNET_TA_READ").size(), 2u);
    EXPECT_EQ(tftest::of_type(layers, "QYNET_TA_SIZE").size(), 1u);
    // Each read comes after the last write of its own array.
    EXPECT_GT(index_of(layers, "stack"), index_of(layers, "w2"));
    EXPECT_GT(index_of(layers, "read"), index_of(layers, "w2"));
    EXPECT_GT(index_of(layers, "rb"), index_of(layers, "sb"));
    struct Flags {
      const char* array;
      int clear_after_read, dynamic_size, identical;
    };
    // "ta" has no identical_element_shapes: true.
    for (const Flags& f : {Flags{"ta", 0, 0, 1}, Flags{"tb", 1, 1, 0}}) {
      const qycompiler::layer_param* p = param_of(c.handle, f.array);
      ASSERT_NE(p, nullptr) << f.array;
      const auto& tp = p->layer_param_u.tensor_array_param;
      EXPECT_EQ(tp.elem_dims, 0) << f.array;
      EXPECT_EQ(tp.clear_after_read, f.clear_after_read) << f.array;
      EXPECT_EQ(tp.dynamic_size, f.dynamic_size) << f.array;
      EXPECT_EQ(tp.elem_identical, f.identical) << f.array;
    }
    for (const char* flow : {"ta:1", "w0", "w1", "w2"}) EXPECT_TRUE(qy::QYOp::isFlowValid(flow)) << flow;
    for (const char* flow : {"tb:1", "sb"}) EXPECT_TRUE(qy::QYOp::isFlowValid(flow)) << flow;
    EXPECT_EQ(qy::QYOp::getTensorInfo("ta").flags & qy::kKindMask, qy::kHandleFlag);
    EXPECT_EQ(qy::QYOp::getTensorInfo("ta:1").flags & qy::kKindMask, qy::kFlowFlag);
    EXPECT_EQ(qy::QYOp::getTensorInfo("w2").flags & qy::kKindMask, qy::kFlowFlag);
    // The reference values are TensorFlow's.
    for (const char* t : {"stack", "read", "rb", "nb"}) {
      qy::Data d = qy::QYOp::convert(qy::QYOp::getTensorInfo(t).tensor);
      tftest::expect_values(reinterpret_cast<const unsigned char*>(d.data),
                            flow_file(std::string("ta.") + t + ".npy"), t, d.size);
      delete[] d.data;
    }
  });
}

// The v1 while-loop: every flow of an array, through the loop's Enter,
// Merge, Switch, Identity, NextIteration and Exit, is in the group its write
// marked; the arrays' handles enter the loop as handles.
TEST(TensorArrayConverters, LoopFlowsStayInTheirArraysGroups) {
  QY_REQUIRE_FLOW_FIXTURES();
  IN_CHILD({
    auto c = convert_flow("ta_loop", {"x"}, {"sums", "twice"});
    const std::map<std::string, Names> flows = {
        {"xs", {"xs:1", "TensorArrayUnstack/TensorArrayScatter/TensorArrayScatterV3",
                "while/TensorArrayReadV3/Enter_1"}},
        {"acc", {"acc:1", "while/Enter_2", "while/Merge_2", "while/Switch_2", "while/Switch_2:1",
                 "while/Identity_2", "while/TensorArrayWrite/TensorArrayWriteV3",
                 "while/NextIteration_2", "while/Exit_2"}},
        {"dyn", {"dyn:1", "while/Enter_3", "while/Merge_3", "while/Switch_3", "while/Switch_3:1",
                 "while/Identity_3", "while/TensorArrayWrite_1/TensorArrayWriteV3",
                 "while/NextIteration_3", "while/Exit_3"}},
    };
    for (const auto& [array, names] : flows) {
      for (const auto& f : names) {
        EXPECT_TRUE(qy::QYOp::isFlowValid(f)) << array << " " << f;
        EXPECT_EQ(qy::QYOp::getTensorInfo(f).flags & qy::kKindMask, qy::kFlowFlag) << f;
      }
    }
    for (const char* h :
         {"while/TensorArrayReadV3/Enter", "while/TensorArrayWrite/TensorArrayWriteV3/Enter",
          "while/TensorArrayWrite_1/TensorArrayWriteV3/Enter"})
      EXPECT_EQ(qy::QYOp::getTensorInfo(h).flags & qy::kKindMask, qy::kHandleFlag) << h;
  });
}

TEST(TensorArrayConverters, ConcatBeforeAnyWriteAndScatterOfAConstantStop) {
  QY_REQUIRE_FLOW_FIXTURES();
  EXPECT_EXIT(convert_flow("ta_concat", {}, {"cat"}), ::testing::ExitedWithCode(255),
              "Check failed: isFlowValid\\(INAME_STR\\(1\\)\\)  \\[node cat\\]");
  EXPECT_EXIT(convert_flow("ta_scatter", {}, {"sc"}), ::testing::ExitedWithCode(255),
              "Check failed: !IS_CONST\\(2\\)  \\[node sc\\]");
  // A read of an array no node writes, beside a written array: the other
  // array's write does not release it, and it is named after the passes.
  EXPECT_EXIT(convert_flow("ta_two", {"x"}, {"ra", "rb"}), ::testing::ExitedWithCode(255),
              "First unconverted node rb \\(TensorArrayReadV3\\) waits for a write to its array "
              "\\(flow tb:1\\)(.|\n)*Outputs not found");
  // A consumer of the concat's lengths (no layer makes them) is named after
  // the passes.
  EXPECT_EXIT(convert_flow("ta_lengths", {"x"}, {"len"}), ::testing::ExitedWithCode(255),
              "First unconverted node len \\(Identity\\) waits for cat:1(.|\n)*Outputs not found");
}

// Nets whose Where meets the host stand-in compile with the result check,
// fed conditions and computed ones, alone and in a boolean mask: the chip
// runs on the fed values, and the check compares every row it writes (a
// reference moved by one unit in a zero row past the true ones stops the
// compile naming that tensor). The compile runs in this program started
// again, as a program of the build tree runs (the core library finds the
// host library beside itself, no loader path set): QY_FLOW_WHERE_COMPILE
// names the output folder, QY_FLOW_WHERE_CASE the graph, QY_FLOW_WHERE_DYN
// a dynamic compile. A dynamic compile of the boolean mask hands the
// reshaped data from the chip to the host layer: its rows are TensorFlow's
// true rows, then x[0] to one row per element.
TEST(FlowConverters, WhereOnTheHostPassesTheResultCheck) {
  QY_REQUIRE_FLOW_FIXTURES();
  struct Case {
    std::string name;
    Names inputs;  // the first is the bool condition
    std::unordered_set<std::string> outputs;
  };
  const std::vector<Case> cases = {
      {"where", {"cond"}, {"wh"}},
      {"where_fed", {"c2", "xm"}, {"wh2", "whx", "masked"}},
  };
  if (const char* out = std::getenv("QY_FLOW_WHERE_COMPILE")) {
    const std::string which = std::getenv("QY_FLOW_WHERE_CASE");
    for (const Case& c : cases) {
      if (c.name != which) continue;
      setenv("CMODEL_GLOBAL_MEM_SIZE", "0x20000000", 1);
      Feeds in;
      for (const auto& i : c.inputs) in[i] = qy::readNpy(flow_file(c.name + ".in." + i + ".npy"));
      in[c.inputs[0]].dtype = qy::kBOOL;
      const bool dyn = std::getenv("QY_FLOW_WHERE_DYN") != nullptr;
      qy::compile(flow_file(c.name + ".pb"), c.name, "QY7104X", out, in, c.outputs, true, 2,
                  dyn, false, false, qy::kCompile, {}, true);
    }
    // The restarted program ends here, like the other compile children: its
    // parent checks the status and the model file.
    std::fflush(nullptr);
    std::_Exit(0);
  }
  char self[4096] = {0};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
  // Without the shard variables: in a shard other than the first the
  // restarted program would run no test at all and end with status 0.
  std::string dir;
  const auto run = [&](const std::string& name, const std::string& mutate, std::string* log,
                       bool dyn = false) {
    dir = qytest::make_temp_dir();
    const std::string cmd =
        "env -u GTEST_SHARD_INDEX -u GTEST_TOTAL_SHARDS -u GTEST_SHARD_STATUS_FILE "
        "-u LD_LIBRARY_PATH " +
        (mutate.empty() ? std::string() : "QYCOMPILER_CMP_MUTATE='" + mutate + "' ") +
        (dyn ? "QY_FLOW_WHERE_DYN=1 " : "") + "QY_FLOW_WHERE_COMPILE='" + dir +
        "' QY_FLOW_WHERE_CASE='" + name + "' '" + self +
        "' --gtest_filter=FlowConverters.WhereOnTheHostPassesTheResultCheck > '" + dir +
        "/log.txt' 2>&1";
    const int status = std::system(cmd.c_str());
    *log = tftest::read_file(dir + "/log.txt");
    struct stat st {};
    return std::make_pair(status, stat((dir + "/compilation.qymodel").c_str(), &st) == 0);
  };
  for (const Case& c : cases) {
    std::string log;
    const auto [status, model] = run(c.name, "", &log);
    EXPECT_EQ(status, 0) << c.name << "\n" << log;
    EXPECT_TRUE(model) << c.name;
  }
  for (const char* t : {"wh2", "whx", "masked"}) {
    std::string log;
    const auto [status, model] = run("where_fed", std::string(t) + ":last:2b", &log);
    EXPECT_NE(status, 0) << t << "\n" << log;
    EXPECT_FALSE(model) << t;
    EXPECT_NE(log.find("tensor '" + std::string(t) + "' of layer"), std::string::npos)
        << t << "\n" << log;
  }
  // Dynamic: the compile passes, its masked output holds one row per
  // element, and the reference it passed holds TensorFlow's true rows
  // first, then x[0].
  {
    std::string log;
    const auto [status, model] = run("where_fed", "", &log, true);
    EXPECT_EQ(status, 0) << "dynamic\n" << log;
    EXPECT_TRUE(model) << "dynamic";
    std::vector<std::string> in_names, out_names;
    std::vector<std::vector<int>> in_shapes, out_shapes;
    qy::getIONames(dir, in_names, out_names);
    qy::getIOShapes(dir, in_shapes, out_shapes);
    qy::Data tf = qy::readNpy(flow_file("where_fed.tf.masked.npy"));
    qy::Data x = qy::readNpy(flow_file("where_fed.in.xm.npy"));
    const size_t rows = tf.size / 4, all = x.size / 4;
    ASSERT_EQ(rows, 3u);
    size_t at = 0, masked = out_names.size();
    for (size_t k = 0; k < out_names.size(); ++k) {
      if (out_names[k] == "masked") masked = k;
      int64_t n = 1;
      for (int d : out_shapes[k]) n *= d;
      if (masked == out_names.size()) at += static_cast<size_t>(n) * 4;
    }
    ASSERT_LT(masked, out_names.size());
    EXPECT_EQ(out_shapes[masked], std::vector<int>{static_cast<int>(all)});
    const std::string ref = tftest::read_file(dir + "/output_ref_data.dat");
    ASSERT_GE(ref.size(), at + all * 4);
    const float* got = reinterpret_cast<const float*>(ref.data() + at);
    const float* want = reinterpret_cast<const float*>(tf.data);
    const float* xs = reinterpret_cast<const float*>(x.data);
    for (size_t i = 0; i < all; ++i) EXPECT_EQ(got[i], i < rows ? want[i] : xs[0]) << i;
    delete[] tf.data;
    delete[] x.data;
    const auto [spoiled, spoiled_model] = run("where_fed", "masked:last:2b", &log, true);
    EXPECT_NE(spoiled, 0) << "dynamic\n" << log;
    EXPECT_FALSE(spoiled_model);
    EXPECT_NE(log.find("tensor 'masked' of layer"), std::string::npos) << log;
  }
}

#ifdef QYNETT_TOOL
// The program's rewritten output reference of a boolean mask is what the
// compiled model computes: TensorFlow's true rows, then x[0] to one row per
// element (the host layer's bound), with the comparison and without it, on
// the static road and the dynamic one.
TEST(FlowConverters, ToolWritesTheMaskOutputAsTheModelComputesIt) {
  QY_REQUIRE_FLOW_FIXTURES();
  const std::string in_dir = qytest::make_temp_dir();
  std::ofstream(in_dir + "/input0.npy", std::ios::binary)
      << tftest::read_file(flow_file("where_fed.in.xm.npy"));
  qy::Data tf = qy::readNpy(flow_file("where_fed.tf.masked.npy"));
  qy::Data x = qy::readNpy(flow_file("where_fed.in.xm.npy"));
  const size_t rows = tf.size / 4, all = x.size / 4;
  ASSERT_LT(rows, all);
  for (const char* run : {"--cmp=true", "--cmp=false", "--cmp=true --dyn=true",
                          "--cmp=false --dyn=true"}) {
    const std::string cmp = run;
    const std::string dir = qytest::make_temp_dir();
    const std::string cmd = "CMODEL_GLOBAL_MEM_SIZE=0x20000000 LD_LIBRARY_PATH='" QY_PLATFORM_LIB_DIR
                            "' " QYNETT_TOOL " --model='" + flow_file("where_fed.pb") +
                            "' --target=QY7104X --input_names=xm --shapes='[6]' "
                            "--output_names=masked " + cmp + " --outdir='" +
                            dir + "' --input_folder='" + in_dir + "' > '" + dir + "/log.txt' 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmp << "\n" << tftest::read_file(dir + "/log.txt");
    const std::string ref = tftest::read_file(dir + "/output_ref_data.dat");
    ASSERT_EQ(ref.size(), all * 4) << cmp;
    const float* got = reinterpret_cast<const float*>(ref.data());
    const float* want = reinterpret_cast<const float*>(tf.data);
    const float* xs = reinterpret_cast<const float*>(x.data);
    for (size_t i = 0; i < all; ++i)
      EXPECT_EQ(got[i], i < rows ? want[i] : xs[0]) << cmp << " row " << i;
  }
  delete[] tf.data;
  delete[] x.data;
}
#endif  // QYNETT_TOOL

}  // namespace
