// The converters of the nodes the chip hands to the host (resize) and the
// host library's TensorFlow-semantics kinds, on graphs and values written by
// the venv's TensorFlow (host_converters_fixtures.py).
#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <tuple>

#include "qycpu_params.h"
#include "tf_test_util.h"

namespace {

using Names = std::vector<std::string>;

// The static local runs its lambda once per process, so the tests share one fixture directory. An
// empty string means the interpreter at QY_TF_PYTHON is not executable; QY_REQUIRE_HOST_FIXTURES
// turns that into a skip, so callers must go through the macro before they build a path.
std::string host_fixtures() {
  static const std::string dir = [] {
    if (access(QY_TF_PYTHON, X_OK) != 0) return std::string();
    std::string script = __FILE__;
    // Cutting __FILE__ at its last slash gives the directory of this source:
    // a/b/host_converters_test.cpp leads to a/b/host_converters_fixtures.py. The script must
    // therefore stay beside this source and still be readable there when the test runs.
    script = script.substr(0, script.rfind('/')) + "/host_converters_fixtures.py";
    return qytest::cached_python_dir(tftest::read_file(script), QY_TF_PYTHON);
  }();
  return dir;
}

// GTEST_SKIP returns from the function it stands in, so the macro has to be used directly in a
// test body; inside a helper it would end the helper and let the test go on. The do/while wrapper
// makes it one statement after an if.
#define QY_REQUIRE_HOST_FIXTURES()                                                        \
  do {                                                                                    \
    if (host_fixtures().empty())                                                          \
      GTEST_SKIP() << "no TensorFlow venv at " QY_TF_PYTHON " (scripts/install-deps.sh)"; \
  } while (0)

// Without fixtures the directory is empty and the result would be a path at the root, such as
// "/gather.pb", which is why the skip macro comes first in the tests.
std::string hfix(const std::string& file) { return host_fixtures() + "/" + file; }

// Reads one array per input, keyed by the input's name: graph "resize_nn" with input "x" is fed
// from resize_nn.in.x.npy. The fixture script has to write its files under the same pattern.
std::unordered_map<std::string, qy::Data> host_feeds(const std::string& name,
                                                     const Names& inputs) {
  std::unordered_map<std::string, qy::Data> m;
  for (const auto& in : inputs) m[in] = qy::readNpy(hfix(name + ".in." + in + ".npy"));
  return m;
}

// Loads the fixture graph, feeds it and converts it into a compiler handle that node_layers,
// interp_method and host_producer_of then inspect. A refused node ends the whole process with code
// 255, so the refusal tests call this inside EXPECT_EXIT.
void* host_convert(const std::string& name, const Names& inputs,
                   const std::unordered_set<std::string>& outputs) {
  const std::string dir = qytest::make_temp_dir();
  void* handle = create_qycompiler_dir("QY7104X", dir.c_str());
  static tensorflow::GraphDef graph;
  // The graph is static and so outlives this call together with the returned handle. A second call
  // in the same process overwrites the first call's graph, so finish with one handle before
  // converting again.
  graph = qy::loadPBFile(hfix(name + ".pb"));
  auto in = host_feeds(name, inputs);
  qy::convertGraph(graph, handle, in, outputs, false, {}, true);
  return handle;
}

// The layers that write the node's own tensors ("name" and "name@..."), in
// creation order.
std::vector<tftest::Layer> node_layers(void* handle, const std::string& node) {
  std::vector<tftest::Layer> out;
  for (const auto& l : tftest::layers_of(handle)) {
    for (const auto& o : l.outputs) {
      // The "@" in the prefix test matters: node "nms" must pick up "nms" and "nms@..." but not
      // its neighbour "nms5". An output such as "tk:1" does not match "tk" by itself; its layer is
      // found through the output "tk". QYNET_OUTPUT layers are left out because they would raise
      // the layer counts the tests assert.
      if (l.type != "QYNET_OUTPUT" && (o == node || o.rfind(node + "@", 0) == 0)) {
        out.push_back(l);
        // Stops at the first matching output, so a layer that writes several tensors of the node
        // is listed once.
        break;
      }
    }
  }
  return out;
}

// Joins the layer types into one line for failure messages, so that a wrong layer count shows what
// the converter really made.
std::string layer_types(void* handle) {
  std::string s;
  for (const auto& l : tftest::layers_of(handle)) s += l.type + " ";
  return s;
}

// The interpolation code of the (one) interpolation layer.
int interp_method(void* handle) {
  // Returns at the first interpolation layer the loop meets, so the result is meaningful for a
  // graph with a single one. With none it falls through to -1, which makes the caller's comparison
  // with 3 fail.
  for (const auto& kv : qytest::net_graph_of(handle)->get_basic_graph()->get_layers()) {
    const qycompiler::layer_param& p = kv.second->get_param();
    if (p.layer_type == qycompiler::QYNET_INTERP) return p.layer_param_u.interp_param.platform_sp;
  }
  return -1;
}

using tftest::npy_floats;

// ResizeNearestNeighbor [1,16,24,3] to [32,48] with align_corners: a host
// layer between the transposes when USING_CPU_INTERP is a non-zero number,
// the chip's interpolation fed by a computed shape when it is not a number.
TEST(ResizeConverters, HostRecordOrChipLayersByUsingCpuInterp) {
  QY_REQUIRE_HOST_FIXTURES();
  IN_CHILD({
    setenv("USING_CPU_INTERP", "2", 1);
    void* h = host_convert("resize_nn", {"x"}, {"rs"});
    const auto layers = node_layers(h, "rs");
    ASSERT_EQ(layers.size(), 3u) << layer_types(h);
    EXPECT_EQ(layers[0].type, "QYNET_TRANSPOSE");
    EXPECT_EQ(layers[1].type, "QYNET_CPU");
    EXPECT_EQ(layers[2].type, "QYNET_TRANSPOSE");
    EXPECT_EQ(layers[1].cpu_op, 18);
    EXPECT_EQ(qytest::hex_bytes(layers[1].cpu_param.data(), layers[1].cpu_param.size()),
              "01000000000000000100000000000000000000002000000030000000");
    EXPECT_EQ(layers[1].inputs[0], "rs@itrans");
    EXPECT_EQ(layers[1].outputs, Names{"rs@otrans"});
    EXPECT_EQ(layers[2].outputs, Names{"rs"});
    auto values = qy::QYOp::getDeviceValues();
    ASSERT_EQ(values.count("rs"), 1u);
    tftest::expect_values(values["rs"], hfix("resize_nn.rs.npy"), "rs");
    for (auto& [name, buffer] : values) delete[] buffer;
  });
  // With "abc" the target size is computed by layers of its own: shape, slice, and a concat whose
  // first input is rs@head. Their tensors carry the "rs@" prefix, so node_layers counts them and
  // the total is six. The interpolation writes rs@otrans, the same name the host layer writes in
  // the block above, and the closing transpose follows it.
  IN_CHILD({
    setenv("USING_CPU_INTERP", "abc", 1);
    void* h = host_convert("resize_nn", {"x"}, {"rs"});
    const auto layers = node_layers(h, "rs");
    ASSERT_EQ(layers.size(), 6u) << layer_types(h);
    const Names order = {"QYNET_TRANSPOSE", "QYNET_SHAPE_REF", "QYNET_STRIDESLICE",
                         "QYNET_CONCAT", "QYNET_INTERP", "QYNET_TRANSPOSE"};
    for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(layers[i].type, order[i]) << i;
    EXPECT_EQ(layers[4].outputs, Names{"rs@otrans"});
    EXPECT_EQ(layers[3].inputs[0], "rs@head");
    EXPECT_EQ(interp_method(h), 3);
  });
}

using init_t = void* (*)();
using reshape_t = int (*)(void*, int, void*, int, const std::vector<std::vector<int>>&,
                          std::vector<std::vector<int>>&);
using process_t = void (*)(void*, int, void*, int, const std::vector<float*>&,
                           const std::vector<std::vector<int>>&, std::vector<float*>&,
                           const std::vector<std::vector<int>>&);

// The host library's entry points, loaded once.
struct HostLib {
  // The four pointers start as null and stay null when the library, a symbol or the initialisation
  // fails. Tests assert handle, reshape and process before the first call, since calling through a
  // null entry point would crash the run.
  void* lib = nullptr;
  void* handle = nullptr;
  reshape_t reshape = nullptr;
  process_t process = nullptr;
};
// The library is opened and initialised on first use and then shared by the tests that call it
// directly. Nothing here shuts the handle down, so it stays usable for the rest of the process
// whatever order the tests run in.
const HostLib& host_lib() {
  static const HostLib h = [] {
    HostLib l;
    // RTLD_LOCAL keeps the library's symbols out of the global scope; the direct calls go through
    // dlsym and need no more. The compile tests open the same file with RTLD_GLOBAL instead,
    // because there the compiler has to find it.
    l.lib = dlopen(QY_PLATFORM_LIB_DIR "/libqycpu.so", RTLD_NOW | RTLD_LOCAL);
    // A failed load is returned as nulls and not asserted here: gtest's fatal assertions need a
    // function returning void, and this lambda returns a HostLib.
    if (l.lib == nullptr) return l;
    auto init = reinterpret_cast<init_t>(dlsym(l.lib, "qycpu_init"));
    l.reshape = reinterpret_cast<reshape_t>(dlsym(l.lib, "qycpu_reshape"));
    l.process = reinterpret_cast<process_t>(dlsym(l.lib, "qycpu_process"));
    if (init != nullptr) l.handle = init();
    return l;
  }();
  return h;
}

// GatherV2 along axis -1: one host layer of kind 9 holding the axis as the
// node gives it, whose host computation equals TensorFlow's.
TEST(GatherConverters, GatherV2NegativeAxisIsOneHostLayerEqualToTensorFlow) {
  QY_REQUIRE_HOST_FIXTURES();
  IN_CHILD({
    void* h = host_convert("gather", {"p"}, {"g"});
    const auto layers = node_layers(h, "g");
    ASSERT_EQ(layers.size(), 1u) << layer_types(h);
    EXPECT_EQ(layers[0].cpu_op, 9);
    EXPECT_EQ(qytest::hex_bytes(layers[0].cpu_param.data(), layers[0].cpu_param.size()),
              "ffffffff");
    ASSERT_EQ(layers[0].inputs.size(), 2u);
    EXPECT_EQ(layers[0].inputs[0], "p");
    auto values = qy::QYOp::getDeviceValues();
    ASSERT_EQ(values.count("g"), 1u);
    tftest::expect_values(values["g"], hfix("gather.g.npy"), "g");
    for (auto& [name, buffer] : values) delete[] buffer;
  });
  // The converted layer has been checked above; from here the host library is called directly with
  // a hand-built record on the same data. A failure in only one half tells whether the converter
  // or the computation is at fault.
  const HostLib& lib = host_lib();
  ASSERT_TRUE(lib.handle && lib.reshape && lib.process);
  std::vector<float> params = npy_floats(hfix("gather.in.p.npy"));
  const std::vector<float> want = npy_floats(hfix("gather.g.npy"));
  const int32_t idx[] = {4, 0, 2, 2};
  std::vector<float> idx_buf(4);
  // The interface takes float pointers for every input, so the integer indices are copied bit for
  // bit. Assigning them would convert the values: 4 would become 4.0f, whose bits are a different
  // integer.
  std::memcpy(idx_buf.data(), idx, sizeof(idx));
  ::cpu_gather p{-1};
  // Axis -1 of {3, 4, 5} is the dimension of size 5. The {2, 2} indices replace it, so reshape
  // must give {3, 4, 2, 2}, which is 48 values. The indices run from 0 to 4, so the last valid
  // one, 4, is covered, and 2 is taken twice.
  const std::vector<std::vector<int>> ins = {{3, 4, 5}, {2, 2}};
  std::vector<std::vector<int>> outs(1);
  ASSERT_EQ(lib.reshape(lib.handle, 9, &p, sizeof(p), ins, outs), 0);
  ASSERT_EQ(outs, (std::vector<std::vector<int>>{{3, 4, 2, 2}}));
  // The buffer is filled with -1 so that an element process leaves unwritten shows up against the
  // reference. The comparison below can be exact because a gather copies values and computes none.
  std::vector<float> got(want.size(), -1.0f);
  std::vector<float*> o{got.data()};
  lib.process(lib.handle, 9, &p, sizeof(p), {params.data(), idx_buf.data()}, ins, o, outs);
  EXPECT_EQ(got, want);
}

// The layer gathers without batch dimensions: a node with batch_dims is
// refused in one line naming it.
TEST(GatherConverters, GatherV2WithBatchDimsIsRefused) {
  QY_REQUIRE_HOST_FIXTURES();
  // EXPECT_EXIT runs the conversion in a child process, so the exit does not end the test program.
  // The pattern is anchored to the start of a line and ends in the node's name, which holds the
  // message to one line in that form.
  EXPECT_EXIT(host_convert("gather_bd", {"p"}, {"gb"}), ::testing::ExitedWithCode(255),
              "(^|\n)GatherV2 with batch_dims -?[0-9]+ is not supported \\[node gb\\]");
}

// DepthToSpace and SpaceToDepth in NHWC: one layer each, in the input's
// layout, TensorFlow's reference values kept.
TEST(DepthConverters, DepthToSpaceAndSpaceToDepthKeepTheLayoutInTheLayer) {
  QY_REQUIRE_HOST_FIXTURES();
  IN_CHILD({
    void* h = host_convert("depth", {"x", "y"}, {"d2s", "s2d"});
    for (const auto& [node, inversed] : {std::pair<std::string, int>{"d2s", 0}, {"s2d", 1}}) {
      const auto layers = node_layers(h, node);
      ASSERT_EQ(layers.size(), 1u) << node << ": " << layer_types(h);
      EXPECT_EQ(layers[0].type, "QYNET_DEPTH2SPACE") << node;
      for (const auto& kv : qytest::net_graph_of(h)->get_basic_graph()->get_layers()) {
        // Layers are matched by their first output, whose name is the node's own since the node
        // becomes a single layer with no transposes around it.
        if (kv.second->get_output_tensors()[0]->get_name() != node) continue;
        const auto& d = kv.second->get_param().layer_param_u.depth2space_param;
        EXPECT_EQ(d.block_sizes[0], 2);
        EXPECT_EQ(d.block_sizes[1], 2);
        EXPECT_EQ(d.in_is_nchw, 0) << node;
        // Both operations share one layer type, so this flag is what tells them apart: 0 for d2s
        // and 1 for s2d. Swapping it would leave the layer count and type checks passing.
        EXPECT_EQ(d.is_inversed, inversed) << node;
      }
    }
    auto values = qy::QYOp::getDeviceValues();
    for (const char* t : {"d2s", "s2d"}) {
      ASSERT_EQ(values.count(t), 1u) << t;
      tftest::expect_values(values[t], hfix(std::string("depth.") + t + ".npy"), t);
    }
    for (auto& [name, buffer] : values) delete[] buffer;
  });
}

// TopKV2 [3,4,10], k 5: one host layer of kind 17 with k -1 (read from its
// second input) over the last axis, the sorted flag from the node; the
// input gets its substitute reference.
TEST(TopKConverter, RecordOutputsAndSubstitutedInput) {
  QY_REQUIRE_HOST_FIXTURES();
  IN_CHILD({
    void* h = host_convert("topk", {"x"}, {"tk", "tk:1", "tu"});
    const auto tk = node_layers(h, "tk");
    ASSERT_EQ(tk.size(), 1u) << layer_types(h);
    EXPECT_EQ(tk[0].cpu_op, 17);
    EXPECT_EQ(qytest::hex_bytes(tk[0].cpu_param.data(), tk[0].cpu_param.size()),
              "ffffffff0200000001010000");
    EXPECT_EQ(tk[0].outputs, (Names{"tk", "tk:1"}));
    EXPECT_EQ(tk[0].inputs[0], "x");
    const auto tu = node_layers(h, "tu");
    ASSERT_EQ(tu.size(), 1u);
    EXPECT_EQ(qytest::hex_bytes(tu[0].cpu_param.data(), tu[0].cpu_param.size()),
              "ffffffff0200000000010000");
    auto values = qy::QYOp::getDeviceValues();
    // One substitute for x, though two top-k nodes read it.
    EXPECT_EQ(values.count("x@qyreplace"), 1u);
    EXPECT_EQ(values.count("x@qyreplace@qyreplace"), 0u);
    for (const char* t : {"tk", "tk:1"}) {
      std::string file = t;
      // Output names contain a colon, but the fixture files use an underscore: "tk:1" is compared
      // with topk.tk_1.npy. The lookup in the value table still uses the name with the colon.
      std::replace(file.begin(), file.end(), ':', '_');
      ASSERT_EQ(values.count(t), 1u) << t;
      tftest::expect_values(values[t], hfix("topk." + file + ".npy"), t);
    }
    for (auto& [name, buffer] : values) delete[] buffer;
  });
}

// Kind 17 with k from its second input equals TensorFlow's sorted top-k,
// ties taken lower index first.
TEST(HostTfKinds, TopKWithTiesEqualsTensorFlow) {
  QY_REQUIRE_HOST_FIXTURES();
  const HostLib& lib = host_lib();
  ASSERT_TRUE(lib.handle && lib.reshape && lib.process);
  std::vector<float> in = npy_floats(hfix("hostop.topk.in.npy"));
  const std::vector<float> want_v = npy_floats(hfix("hostop.topk.values.npy"));
  qy::Data want_i = qy::readNpy(hfix("hostop.topk.indices.npy"));
  ASSERT_NE(want_i.data, nullptr);
  ::cpu_topk_param p;
  // A k of -1 tells the library to take k from the second input, which holds 7. Over dimension 1
  // the {6, 12} input then gives {6, 7} for both the values and the indices.
  p.k = -1;
  p.dim = 1;
  int32_t k = 7;
  float k_buf = 0;
  // The library reads k as an integer from a float buffer, so its bits are copied. The scalar's
  // shape is the empty list in ins.
  std::memcpy(&k_buf, &k, sizeof(k));
  const std::vector<std::vector<int>> ins = {{6, 12}, {}};
  std::vector<std::vector<int>> outs = {{6, 7}, {6, 7}};
  ASSERT_EQ(lib.reshape(lib.handle, 17, &p, sizeof(p), ins, outs), 0);
  ASSERT_EQ(outs, (std::vector<std::vector<int>>{{6, 7}, {6, 7}}));
  std::vector<float> v(42, -1.0f);
  std::vector<int32_t> idx(42, -1);
  // Output 0 receives floats and output 1 int32 indices, but the interface has one pointer type
  // for both. The cast only changes the type of the pointer; idx is read back as int32 below.
  std::vector<float*> o{v.data(), reinterpret_cast<float*>(idx.data())};
  lib.process(lib.handle, 17, &p, sizeof(p), {in.data(), &k_buf}, ins, o, outs);
  EXPECT_EQ(v, want_v);
  const int32_t* wi = reinterpret_cast<const int32_t*>(want_i.data);
  EXPECT_EQ(idx, std::vector<int32_t>(wi, wi + 42));
  // readNpy hands back a raw buffer that the caller releases. The expected indices were copied
  // into a vector above, so this comes after their last use.
  delete[] want_i.data;
}

// NonMaxSuppressionV3 and V5 on computed boxes and scores: their records,
// the grid substituted for the boxes and the scores (the model's own values
// kept), and a second suppression on the same boxes leaving the table as it
// is.
TEST(NmsConverters, RecordsAndTheSubstitutedGrid) {
  // The substituted scores rise with the index, from 1.25 at 0 to 100.25 at 99, so the 20
  // selections must be 99, 98 and so on down to 80. Box 99 starts at float 396 of the grid, four
  // floats per box. The model's own boxes must survive under bx@qykeepref; an entry
  // bx@qyreplace@qykeepref would mean the second suppression had taken the grid for the model's
  // values.
  QY_REQUIRE_HOST_FIXTURES();
  IN_CHILD({
    void* h = host_convert("nms", {"b", "s"}, {"nms", "nms5", "nms5:1"});
    const auto v3 = node_layers(h, "nms");
    ASSERT_EQ(v3.size(), 1u) << layer_types(h);
    EXPECT_EQ(v3[0].cpu_op, 10);
    EXPECT_EQ(qytest::hex_bytes(v3[0].cpu_param.data(), v3[0].cpu_param.size()),
              "0000003f0000803e14000000");
    ASSERT_EQ(v3[0].inputs.size(), 3u);
    EXPECT_EQ(v3[0].inputs[0], "bx");
    EXPECT_EQ(v3[0].inputs[1], "sx");
    const auto v5 = node_layers(h, "nms5");
    ASSERT_EQ(v5.size(), 1u) << layer_types(h);
    EXPECT_EQ(v5[0].cpu_op, 31);
    EXPECT_EQ(qytest::hex_bytes(v5[0].cpu_param.data(), v5[0].cpu_param.size()),
              "0000003f0000803e000000000100000064000000");
    EXPECT_EQ(v5[0].outputs, (Names{"nms5", "nms5:1"}));
    auto values = qy::QYOp::getDeviceValues();
    ASSERT_EQ(values.count("bx@qyreplace"), 1u);
    ASSERT_EQ(values.count("bx@qykeepref"), 1u);
    ASSERT_EQ(values.count("sx@qyreplace"), 1u);
    EXPECT_EQ(values.count("bx@qyreplace@qykeepref"), 0u);
    const float* grid = reinterpret_cast<const float*>(values["bx@qyreplace"]);
    uint32_t bits[4];
    std::memcpy(bits, grid + 4 * 99, sizeof(bits));
    EXPECT_EQ(bits[0], 0x3f666668u);
    EXPECT_EQ(bits[1], 0x3f666668u);
    EXPECT_EQ(grid[4 * 99 + 2], 1.0f);
    EXPECT_EQ(grid[4 * 99 + 3], 1.0f);
    EXPECT_EQ(grid[0], 0.0f);
    const float* sc = reinterpret_cast<const float*>(values["sx@qyreplace"]);
    EXPECT_EQ(sc[0], 1.25f);
    EXPECT_EQ(sc[99], 100.25f);
    tftest::expect_values(values["bx@qykeepref"], hfix("nms.bx.npy"), "bx");
    const int32_t* sel = reinterpret_cast<const int32_t*>(values["nms"]);
    for (int k = 0; k < 20; ++k) EXPECT_EQ(sel[k], 99 - k) << k;
    for (auto& [name, buffer] : values) delete[] buffer;
  });
}

// A detection tail ending in NonMaxSuppressionV3 compiles for the QY7104X
// with the result check, the host layer between chip subnets.
TEST(NmsConverters, DetectionTailCompilesWithTheResultCheck) {
  QY_REQUIRE_HOST_FIXTURES();
  // The directory is made before the child starts, so parent and child know the same path and the
  // parent can look for the compiled file after the child has gone.
  const std::string dir = qytest::make_temp_dir();
  // The block runs in a child, so its environment and the globally opened library do not reach
  // other tests. Code 3 marks a library that did not load, as distinct from the 255 of a refusal.
  // _Exit does not flush stdio, hence the two fflush calls before it. The pattern is matched
  // against stderr and proves that the substitution took place during a real compile.
  EXPECT_EXIT(
      {
        setenv("CMODEL_GLOBAL_MEM_SIZE", "0x20000000", 1);
        if (dlopen(QY_PLATFORM_LIB_DIR "/libqycpu.so", RTLD_NOW | RTLD_GLOBAL) == nullptr)
          std::_Exit(3);
        auto in = host_feeds("nms_tail", {"b", "s"});
        qy::compile(hfix("nms_tail.pb"), "nms_tail", "QY7104X", dir, in, {"keep"}, true, 2, false,
                    false, false, qy::kCompile, {}, true);
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "Replace tensor bx@qyreplace");
  struct stat st {};
  // A clean exit alone would not show that anything was written, so the parent also checks that
  // the model file exists.
  EXPECT_EQ(stat((dir + "/compilation.qymodel").c_str(), &st), 0);
}

// A user's suppression that cannot be compiled ends in one line naming it.
TEST(NmsConverters, RefusalsNameTheNode) {
  QY_REQUIRE_HOST_FIXTURES();
  // This graph takes a third feed, t, and the pattern wants the failed constant check on input 4
  // followed by the node's name. The two cases below have the same form: the reason first, then
  // the node.
  EXPECT_EXIT(host_convert("nms_thr", {"b", "s", "t"}, {"nmst"}), ::testing::ExitedWithCode(255),
              "IS_CONST\\(4\\).*nmst");
  EXPECT_EXIT(host_convert("nms_empty", {"b", "s"}, {"nms0"}), ::testing::ExitedWithCode(255),
              "0 boxes.*nms0");
  // Half boxes and thresholds were read as floats: TensorFlow's type check aborted.
  EXPECT_EXIT(host_convert("nms_half", {"b", "s"}, {"nmsh"}), ::testing::ExitedWithCode(255),
              "boxes, scores and thresholds of type float only.*nmsh");
}

// Kinds 10 and 31 on overlapping random boxes equal tf.raw_ops' V3 and V5
// (soft-NMS decay and zero padding).
TEST(HostTfKinds, NmsEqualsTensorFlow) {
  QY_REQUIRE_HOST_FIXTURES();
  const HostLib& lib = host_lib();
  ASSERT_TRUE(lib.handle && lib.reshape && lib.process);
  std::vector<float> boxes = npy_floats(hfix("hostop.nms.boxes.npy"));
  std::vector<float> scores = npy_floats(hfix("hostop.nms.scores.npy"));
  // Reads an int32 file into a vector. Data.size counts bytes, so 80 bytes give 20 integers, and
  // the buffer is released once its contents have been copied.
  auto ints = [](const std::string& path) {
    qy::Data d = qy::readNpy(path);
    const int32_t* p = reinterpret_cast<const int32_t*>(d.data);
    std::vector<int32_t> v(p, p + d.size / 4);
    delete[] d.data;
    return v;
  };
  int32_t max_out = 20;
  float max_buf = 0;
  std::memcpy(&max_buf, &max_out, sizeof(max_out));
  const std::vector<std::vector<int>> ins = {{60, 4}, {60}, {}};
  {
    const std::vector<int32_t> want = ints(hfix("hostop.nms.v3.npy"));
    ::cpu_nms p{0.5f, 0.3f, 20};
    // How many boxes survive depends on the data, so the output is declared with the reference's
    // length and the buffer below gets the same size. The filler -7 is no possible box index, so
    // an unwritten slot cannot pass for a selection.
    std::vector<std::vector<int>> outs = {{static_cast<int>(want.size())}};
    ASSERT_EQ(lib.reshape(lib.handle, 10, &p, sizeof(p), ins, outs), 0);
    std::vector<int32_t> got(want.size(), -7);
    std::vector<float*> o{reinterpret_cast<float*>(got.data())};
    lib.process(lib.handle, 10, &p, sizeof(p), {boxes.data(), scores.data(), &max_buf}, ins, o,
                outs);
    EXPECT_EQ(got, want);
  }
  // Each pass switches on one feature: "soft" decays scores with sigma 0.5 and does not pad, while
  // "pad" has sigma 0 and pads the result. The tag is part of the file name, as in
  // hostop.nms.v5soft.indices.npy.
  for (const auto& [tag, sigma, pad] : {std::tuple<std::string, float, int>{"soft", 0.5f, 0},
                                        {"pad", 0.0f, 1}}) {
    const std::vector<int32_t> want_i = ints(hfix("hostop.nms.v5" + tag + ".indices.npy"));
    const std::vector<float> want_s = npy_floats(hfix("hostop.nms.v5" + tag + ".scores.npy"));
    ::cpu_tensorflow_nms_v5_param p{};
    p.iou_threshold = 0.4f;
    p.score_threshold = 0.2f;
    p.soft_nms_sigma = sigma;
    p.pad_to_max_output_size = static_cast<uint8_t>(pad);
    p.max_output_size = 50;
    // Both outputs share this length: entry k of the scores belongs to entry k of the indices.
    const int len = static_cast<int>(want_i.size());
    std::vector<std::vector<int>> outs = {{len}, {len}};
    ASSERT_EQ(lib.reshape(lib.handle, 31, &p, sizeof(p), ins, outs), 0) << tag;
    std::vector<int32_t> got_i(len, -7);
    std::vector<float> got_s(len, -7.0f);
    std::vector<float*> o{reinterpret_cast<float*>(got_i.data()), got_s.data()};
    lib.process(lib.handle, 31, &p, sizeof(p), {boxes.data(), scores.data(), &max_buf}, ins, o,
                outs);
    EXPECT_EQ(got_i, want_i) << tag;
    // Indices must match exactly, but scores get a tolerance: soft suppression multiplies them by
    // an exponential, where two implementations may round the last bits differently.
    for (int k = 0; k < len; ++k) EXPECT_NEAR(got_s[k], want_s[k], 1e-5) << tag << " " << k;
  }
}

// ReverseV2 along axis -1 is one reverse layer; several axes are refused.
// ReverseSequence of int32 data is a host layer of kind 53 in the data's
// type, whose host computation equals TensorFlow's.
TEST(ReverseConverters, ReverseLayersRecordsAndHostSequences) {
  QY_REQUIRE_HOST_FIXTURES();
  IN_CHILD({
    void* h = host_convert("reverse", {"x", "q"}, {"rv", "rsq"});
    const auto rv = node_layers(h, "rv");
    ASSERT_EQ(rv.size(), 1u) << layer_types(h);
    EXPECT_EQ(rv[0].type, "QYNET_REVERSE");
    const auto rsq = node_layers(h, "rsq");
    ASSERT_EQ(rsq.size(), 1u) << layer_types(h);
    EXPECT_EQ(rsq[0].cpu_op, 53);
    EXPECT_EQ(qytest::hex_bytes(rsq[0].cpu_param.data(), rsq[0].cpu_param.size()),
              "0200000000000000");
    for (const auto& kv : qytest::net_graph_of(h)->get_basic_graph()->get_layers()) {
      // Looks at the one layer whose first output is rsq, to check that the integer input is
      // declared int32 in the graph as well and not as the default float.
      if (kv.second->get_output_tensors()[0]->get_name() != "rsq") continue;
      EXPECT_EQ(kv.second->get_output_tensors()[0]->get_data_type(), DTYPE_INT32);
    }
    auto values = qy::QYOp::getDeviceValues();
    for (const char* t : {"rv", "rsq"}) {
      ASSERT_EQ(values.count(t), 1u) << t;
      tftest::expect_values(values[t], hfix(std::string("reverse.") + t + ".npy"), t);
    }
    for (auto& [name, buffer] : values) delete[] buffer;
  });
  EXPECT_EXIT(host_convert("reverse_axes", {"x"}, {"rv2"}), ::testing::ExitedWithCode(255),
              "one axis.*rv2");
  const HostLib& lib = host_lib();
  ASSERT_TRUE(lib.handle && lib.reshape && lib.process);
  qy::Data q = qy::readNpy(hfix("reverse.in.q.npy"));
  qy::Data want = qy::readNpy(hfix("reverse.rsq.npy"));
  ASSERT_TRUE(q.data && want.data);
  // One length for each entry of batch dimension 0. Along the last dimension, of size 6, the first
  // entry has its leading 2 elements swapped, the second is reversed completely, and the third,
  // with length 0, must come back unchanged. That covers a partial, a full and an empty reversal.
  const int32_t lengths[] = {2, 6, 0};
  ::cpu_reverse_sequence_param p{-1, 0};  // the host normalises a negative axis
  const std::vector<std::vector<int>> ins = {{3, 4, 6}, {3}};
  std::vector<std::vector<int>> outs(1);
  ASSERT_EQ(lib.reshape(lib.handle, 53, &p, sizeof(p), ins, outs), 0);
  ASSERT_EQ(outs, (std::vector<std::vector<int>>{{3, 4, 6}}));
  // 72 is 3 * 4 * 6, the number of elements in the data. They are integers, so the buffers are
  // cast to float pointers for the call and compared as int32 afterwards.
  std::vector<int32_t> got(72, 0);
  std::vector<float*> o{reinterpret_cast<float*>(got.data())};
  lib.process(lib.handle, 53, &p, sizeof(p),
              {reinterpret_cast<float*>(q.data),
               const_cast<float*>(reinterpret_cast<const float*>(lengths))},
              ins, o, outs);
  const int32_t* w = reinterpret_cast<const int32_t*>(want.data);
  EXPECT_EQ(got, std::vector<int32_t>(w, w + 72));
  // Equal sequence and batch dimensions are refused.
  ::cpu_reverse_sequence_param bad{0, 0};
  // The shapes are the valid ones used above, so the record alone can be the cause of the refusal.
  EXPECT_NE(lib.reshape(lib.handle, 53, &bad, sizeof(bad), ins, outs), 0);
  delete[] q.data;
  delete[] want.data;
}

// Kind 18 on random data equals tf.raw_ops' resize in every flag combination.
TEST(HostTfKinds, ResizeEqualsTensorFlow) {
  QY_REQUIRE_HOST_FIXTURES();
  using init_t = void* (*)();
  using reshape_t = int (*)(void*, int, void*, int, const std::vector<std::vector<int>>&,
                            std::vector<std::vector<int>>&);
  using process_t = void (*)(void*, int, void*, int, const std::vector<float*>&,
                             const std::vector<std::vector<int>>&, std::vector<float*>&,
                             const std::vector<std::vector<int>>&);
  // This test opens the library and creates a handle of its own, because it also shuts that handle
  // down at the end. Doing so with the shared one from host_lib would leave later tests holding a
  // finished handle.
  void* lib = dlopen(QY_PLATFORM_LIB_DIR "/libqycpu.so", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto init = reinterpret_cast<init_t>(dlsym(lib, "qycpu_init"));
  auto reshape = reinterpret_cast<reshape_t>(dlsym(lib, "qycpu_reshape"));
  auto process = reinterpret_cast<process_t>(dlsym(lib, "qycpu_process"));
  ASSERT_TRUE(init && reshape && process);
  void* h = init();
  std::vector<float> in = npy_floats(hfix("hostop.resize.in.npy"));
  // The second input is present but holds zeros. The expected shape {2, 3, 9, 4} follows output_h
  // and output_w in the record, so a library that took the size from this buffer would fail here.
  std::vector<float> size = {0, 0};
  const std::vector<std::vector<int>> in_shapes = {{2, 3, 5, 7}, {2}};
  for (int nearest = 0; nearest < 2; ++nearest) {
    // The first digit is align_corners and the second half_pixel_centers, and the pair also names
    // the reference file: nearest with "10" reads hostop.resize.nn.10.npy. "11" is absent because
    // TensorFlow does not accept both flags together.
    for (const char* flags : {"00", "10", "01"}) {
      ::cpu_resize_interpolation_param p{};
      p.align_corners = flags[0] - '0';
      p.half_pixel_centers = flags[1] - '0';
      p.nearest = nearest;
      p.output_h = 9;
      p.output_w = 4;
      std::vector<std::vector<int>> outs(1);
      ASSERT_EQ(reshape(h, 18, &p, sizeof(p), in_shapes, outs), 0);
      ASSERT_EQ(outs, (std::vector<std::vector<int>>{{2, 3, 9, 4}}));
      const std::vector<float> want = npy_floats(
          hfix(std::string("hostop.resize.") + (nearest ? "nn." : "bl.") + flags + ".npy"));
      // The size is asserted because the comparison loop runs over the reference: an empty file
      // would otherwise compare nothing and pass. The expected count is 216.
      ASSERT_EQ(want.size(), 2u * 3 * 9 * 4);
      std::vector<float> got(want.size(), -100.0f);
      std::vector<float*> o{got.data()};
      process(h, 18, &p, sizeof(p), {in.data(), size.data()}, in_shapes, o, outs);
      for (size_t i = 0; i < want.size(); ++i)
        ASSERT_NEAR(got[i], want[i], 1e-5) << nearest << flags << " at " << i;
    }
  }
  // A short record and a non-positive size are refused.
  ::cpu_resize_interpolation_param p{};
  std::vector<std::vector<int>> outs(1);
  EXPECT_NE(reshape(h, 18, &p, 20, in_shapes, outs), 0);
  // The record is zero-initialised, so with its full length given the output height and width of 0
  // are what must be refused.
  EXPECT_NE(reshape(h, 18, &p, sizeof(p), in_shapes, outs), 0);
  reinterpret_cast<void (*)(void*)>(dlsym(lib, "qycpu_uninit"))(h);
}

// Identity, resize, identity compiled for the QY7104X with the result
// check: bilinear on the host, nearest (twice the size) on the chip's
// interpolation.
TEST(ResizeConverters, ResizeCompilesWithTheResultCheckOnTheHostAndOnTheChip) {
  QY_REQUIRE_HOST_FIXTURES();
  // The second member is the value for USING_CPU_INTERP: "1" sends the bilinear graph to the host
  // layer and "0" sends the nearest one to the chip.
  for (const auto& [name, cpu] : {std::pair<std::string, const char*>{"resize_bl", "1"},
                                  {"resize_nn2", "0"}}) {
    // Each pass gets a fresh directory, so the file check at the end cannot be satisfied by the
    // model of the pass before.
    const std::string dir = qytest::make_temp_dir();
    // Both environment variables are set inside the child, so the choice made for one pass reaches
    // neither the next pass nor other tests. The empty pattern accepts any output; the exit code
    // decides.
    EXPECT_EXIT(
        {
          setenv("CMODEL_GLOBAL_MEM_SIZE", "0x20000000", 1);
          setenv("USING_CPU_INTERP", cpu, 1);
          // The compiler binds the host library already in the process.
          if (dlopen(QY_PLATFORM_LIB_DIR "/libqycpu.so", RTLD_NOW | RTLD_GLOBAL) == nullptr)
            std::_Exit(3);
          auto in = host_feeds(name, {"x"});
          qy::compile(hfix(name + ".pb"), name, "QY7104X", dir, in, {"y"}, true, 2,
                      false, false, false, qy::kCompile, {}, true);
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "")
        << name << " USING_CPU_INTERP=" << cpu;
    struct stat st {};
    EXPECT_EQ(stat((dir + "/compilation.qymodel").c_str(), &st), 0) << cpu;
  }
}

// The record bytes the fixture script packed with struct.pack, by node.
std::string host_packed_record(const std::string& node) {
  std::istringstream in(tftest::read_file(hfix("records.txt")));
  std::string name, hex;
  // The file is read as alternating words, a node name and then its hex record, with any
  // whitespace between them. A name without a record would shift the pairs that follow it.
  while (in >> name >> hex) {
    if (name == node) return hex;
  }
  // This text can equal no hex string, so a missing record fails the caller's comparison and says
  // which node it was.
  return "(no record for " + node + ")";
}

// Looks through all outputs of a layer, so a second output finds its producer too. The result
// points into the graph behind the handle and is null when no layer writes the tensor; callers
// assert on that before using it.
const qycompiler::GraphNode* host_producer_of(void* handle, const std::string& tensor) {
  for (const auto& kv : qytest::net_graph_of(handle)->get_basic_graph()->get_layers()) {
    for (const auto* t : kv.second->get_output_tensors())
      if (t->get_name() == tensor) return kv.second;
  }
  return nullptr;
}

// Reads a file as int32 without checking its type, so the fixture has to be stored in four-byte
// integers. The element count is the byte size over 4: 288 bytes give 72 values.
std::vector<int32_t> host_npy_ints(const std::string& path) {
  qy::Data d = qy::readNpy(path);
  const int32_t* p = reinterpret_cast<const int32_t*>(d.data);
  std::vector<int32_t> v(p, p + d.size / 4);
  delete[] d.data;
  return v;
}

// Raw 4-byte words of int32 host data in the float buffers the library takes.
std::vector<float> host_int_words(const std::vector<int32_t>& v) {
  std::vector<float> w(v.size());
  // Copies bits and does not convert: 7 stays the word 0x00000007, whereas 7.0f would be
  // 0x40e00000 and be read by the library as a huge index.
  std::memcpy(w.data(), v.data(), v.size() * sizeof(int32_t));
  return w;
}

// CropAndResize bilinear and nearest: the image transposed to NCHW, one
// host layer of kind 8 with the 16-byte record, the box indices declared
// int32, the crops transposed back; the reference values are TensorFlow's.
// A crop size computed in the graph is refused naming the node.
TEST(CropConverters, RecordsTransposesAndReferences) {
  QY_REQUIRE_HOST_FIXTURES();
  IN_CHILD({
    void* h = host_convert("crop", {"x"}, {"cr", "crn"});
    for (const std::string node : {"cr", "crn"}) {
      const auto layers = node_layers(h, node);
      ASSERT_EQ(layers.size(), 3u) << node << ": " << layer_types(h);
      EXPECT_EQ(layers[0].type, "QYNET_TRANSPOSE");
      EXPECT_EQ(layers[1].cpu_op, 8) << node;
      EXPECT_EQ(layers[2].type, "QYNET_TRANSPOSE");
      // The expected bytes come from the fixture script, not from this program's own structure, so
      // a change in field order or padding is caught as well as a wrong value.
      EXPECT_EQ(qytest::hex_bytes(layers[1].cpu_param.data(), layers[1].cpu_param.size()),
                host_packed_record(node))
          << node;
      ASSERT_EQ(layers[1].inputs.size(), 3u);
      EXPECT_EQ(layers[1].inputs[0], node + "@itrans");
      EXPECT_EQ(layers[1].outputs, Names{node + "@otrans"});
      EXPECT_EQ(layers[2].outputs, Names{node});
      const qycompiler::GraphNode* cpu = host_producer_of(h, node + "@otrans");
      ASSERT_NE(cpu, nullptr);
      EXPECT_EQ(cpu->get_input_tensors()[1]->get_data_type(), DTYPE_FP32) << node;
      // The box indices must be declared int32 while the boxes beside them stay float; the layer's
      // inputs differ in type and are told apart by position.
      EXPECT_EQ(cpu->get_input_tensors()[2]->get_data_type(), DTYPE_INT32) << node;
      int shape[4] = {};
      // The shape is read on the tensor before the closing transpose, so it is in NCHW order: 5
      // crops, 3 channels, 7 by 7.
      cpu->get_output_tensors()[0]->get_shape(shape, 4);
      EXPECT_EQ(std::vector<int>(shape, shape + 4), (std::vector<int>{5, 3, 7, 7})) << node;
    }
    auto values = qy::QYOp::getDeviceValues();
    for (const char* t : {"cr", "crn"}) {
      ASSERT_EQ(values.count(t), 1u) << t;
      tftest::expect_values(values[t], hfix(std::string("crop.") + t + ".npy"), t);
    }
    for (auto& [name, buffer] : values) delete[] buffer;
  });
  // Here the crop size depends on the fed input c, so it is not a constant and the conversion must
  // stop at that check with the node's name.
  EXPECT_EXIT(host_convert("crop_computed", {"x", "c"}, {"crc"}), ::testing::ExitedWithCode(255),
              "IS_CONST\\(3\\).*crc");
}

// Kind 8 on random images equals tf.raw_ops.CropAndResize: flipped boxes,
// boxes reaching outside the image (the extrapolation value), a one-pixel
// crop height (the box's centre), bilinear and nearest.
TEST(HostTfKinds, CropAndResizeEqualsTensorFlow) {
  QY_REQUIRE_HOST_FIXTURES();
  const HostLib& lib = host_lib();
  ASSERT_TRUE(lib.handle && lib.reshape && lib.process);
  std::vector<float> img = npy_floats(hfix("hostop.crop.in.npy"));
  std::vector<float> boxes = npy_floats(hfix("hostop.crop.boxes.npy"));
  std::vector<float> ind = host_int_words(host_npy_ints(hfix("hostop.crop.ind.npy")));
  // Image in NCHW, then four coordinates for each of 5 boxes, then the image number of each box.
  // The outputs are thus 5 crops of 3 channels: 300 values for the 4x5 crop and 45 for the 1x3
  // one.
  const std::vector<std::vector<int>> ins = {{2, 3, 6, 7}, {5, 4}, {5}};
  for (const auto& [method, name] :
       {std::pair<int, std::string>{0, "bilinear"}, {1, "nearest"}}) {
    for (const auto& [ch, cw] : {std::pair<int, int>{4, 5}, {1, 3}}) {
      // Builds the middle of the reference's file name: method 0 with a 4 by 5 crop reads
      // hostop.crop.bilinear.4x5.npy.
      const std::string tag = name + "." + std::to_string(ch) + "x" + std::to_string(cw);
      ::cpu_crop_resize_param p{method, 0.5f, ch, cw};
      std::vector<std::vector<int>> outs(1);
      ASSERT_EQ(lib.reshape(lib.handle, 8, &p, sizeof(p), ins, outs), 0) << tag;
      ASSERT_EQ(outs, (std::vector<std::vector<int>>{{5, 3, ch, cw}})) << tag;
      const std::vector<float> want = npy_floats(hfix("hostop.crop." + tag + ".npy"));
      ASSERT_EQ(want.size(), static_cast<size_t>(5 * 3 * ch * cw));
      std::vector<float> got(want.size(), -100.0f);
      std::vector<float*> o{got.data()};
      lib.process(lib.handle, 8, &p, sizeof(p), {img.data(), boxes.data(), ind.data()}, ins, o,
                  outs);
      for (size_t i = 0; i < want.size(); ++i)
        ASSERT_NEAR(got[i], want[i], 1e-5) << tag << " at " << i;
    }
  }
  // A NaN box reads no pixel: its crop is the extrapolation value.
  {
    // One box on image 0, with NaN as its first coordinate. The 2 by 2 crop over 3 channels has 12
    // values, and each must be the record's 0.75; the filler -1 would betray one left unwritten.
    std::vector<float> nan_box = {NAN, 0.1f, 0.5f, 0.9f};
    std::vector<float> zero = host_int_words({0});
    ::cpu_crop_resize_param p{0, 0.75f, 2, 2};
    const std::vector<std::vector<int>> one = {{2, 3, 6, 7}, {1, 4}, {1}};
    std::vector<std::vector<int>> outs = {{1, 3, 2, 2}};
    std::vector<float> got(12, -1.0f);
    std::vector<float*> o{got.data()};
    lib.process(lib.handle, 8, &p, sizeof(p), {img.data(), nan_box.data(), zero.data()}, one, o,
                outs);
    EXPECT_EQ(got, std::vector<float>(12, 0.75f));
  }
  // Boxes of another width and a crop size of zero are refused.
  ::cpu_crop_resize_param p{0, 0.0f, 0, 3};
  std::vector<std::vector<int>> outs(1);
  EXPECT_NE(lib.reshape(lib.handle, 8, &p, sizeof(p), ins, outs), 0);
  // Makes the crop size valid again, so the next refusal can come only from the boxes, which are 3
  // wide where 4 coordinates are needed.
  p.crop_height = 2;
  EXPECT_NE(lib.reshape(lib.handle, 8, &p, sizeof(p), {{2, 3, 6, 7}, {5, 3}, {5}}, outs), 0);
}

// Kinds 19, 27 and 56 on random data equal tf.raw_ops' GatherNd, ScatterNd
// (a duplicate index summed) and the five tensor scatters in float32 and
// int32.
TEST(HostTfKinds, NdGatherAndScattersEqualTensorFlow) {
  QY_REQUIRE_HOST_FIXTURES();
  const HostLib& lib = host_lib();
  ASSERT_TRUE(lib.handle && lib.reshape && lib.process);
  using Shapes = std::vector<std::vector<int>>;
  {
    std::vector<float> params = npy_floats(hfix("hostop.gathernd.params.npy"));
    std::vector<float> idx = host_int_words(host_npy_ints(hfix("hostop.gathernd.indices.npy")));
    const std::vector<float> want = npy_floats(hfix("hostop.gathernd.out.npy"));
    // The last index dimension, 2, addresses the first two dimensions of {4, 5, 3} and leaves
    // slices of 3. The output shape is the other index dimensions followed by the slice: {2, 3}
    // and {3} give {2, 3, 3}.
    const Shapes ins = {{4, 5, 3}, {2, 3, 2}};
    Shapes outs(1);
    ASSERT_EQ(lib.reshape(lib.handle, 19, nullptr, 0, ins, outs), 0);
    ASSERT_EQ(outs, (Shapes{{2, 3, 3}}));
    std::vector<float> got(want.size(), -1.0f);
    std::vector<float*> o{got.data()};
    lib.process(lib.handle, 19, nullptr, 0, {params.data(), idx.data()}, ins, o, outs);
    EXPECT_EQ(got, want);
    // An index of 4 coordinates is deeper than the three dimensions of the data, so reshape must
    // refuse it.
    EXPECT_NE(lib.reshape(lib.handle, 19, nullptr, 0, {{4, 5, 3}, {2, 4}}, outs), 0);
  }
  {
    std::vector<float> idx = host_int_words(host_npy_ints(hfix("hostop.scatternd.indices.npy")));
    std::vector<float> upd = npy_floats(hfix("hostop.scatternd.updates.npy"));
    const std::vector<float> want = npy_floats(hfix("hostop.scatternd.out.npy"));
    ::cpu_scatter_nd_param p{3, {2, 2, 5, 0, 0, 0, 0, 0}};
    std::vector<float> shape = host_int_words({2, 2, 5});
    // Five index pairs address the leading 2 by 2 of the output and each brings a row of 5
    // updates. There are only 4 distinct places for 5 rows, so at least one is hit twice and the
    // summing is exercised.
    const Shapes ins = {{5, 2}, {5, 5}, {3}};
    Shapes outs(1);
    ASSERT_EQ(lib.reshape(lib.handle, 27, &p, sizeof(p), ins, outs), 0);
    ASSERT_EQ(outs, (Shapes{{2, 2, 5}}));
    std::vector<float> got(want.size(), -1.0f);
    std::vector<float*> o{got.data()};
    lib.process(lib.handle, 27, &p, sizeof(p), {idx.data(), upd.data(), shape.data()}, ins, o,
                outs);
    EXPECT_EQ(got, want);
    // The rows of updates are cut to 4 values, while the output's last dimension needs 5, so the
    // shapes no longer agree.
    EXPECT_NE(lib.reshape(lib.handle, 27, &p, sizeof(p), {{5, 2}, {5, 4}, {3}}, outs), 0);
  }
  std::vector<float> idx = host_int_words(host_npy_ints(hfix("hostop.tscatter.idx.npy")));
  std::vector<float> idxu = host_int_words(host_npy_ints(hfix("hostop.tscatter.idxu.npy")));
  const char* ops[] = {"update", "add", "sub", "max", "min"};
  // The loop index is itself the operation code written to the record, so the order of the names
  // in ops has to follow the library's numbering; the name only selects the reference file.
  for (int op = 0; op < 5; ++op) {
    for (const std::string kind : {"float", "int"}) {
      const bool is_int = kind == "int";
      const std::string tag = std::string(ops[op]) + "." + kind;
      std::vector<float> t, upd;
      if (is_int) {
        t = host_int_words(host_npy_ints(hfix("hostop.tscatter.int.npy")));
        upd = host_int_words(host_npy_ints(hfix("hostop.tscatter.updint.npy")));
      } else {
        t = npy_floats(hfix("hostop.tscatter.float.npy"));
        upd = npy_floats(hfix("hostop.tscatter.updfloat.npy"));
      }
      const int rows = op == 0 ? 3 : 4;
      // The update file is shared by the five operations. Operation 0 runs with its own index list
      // of 3 rows and keeps 18 values, the others use 4 rows and 24 values; one row is a 3 by 2
      // slice, hence the 6.
      upd.resize(static_cast<size_t>(rows) * 6);
      const std::vector<float> want =
          is_int ? host_int_words(host_npy_ints(hfix("hostop.tscatter." + tag + ".npy")))
                 : npy_floats(hfix("hostop.tscatter." + tag + ".npy"));
      ::cpu_tensor_scatter_param p{is_int ? DTYPE_INT32 : DTYPE_FP32, op};
      const Shapes ins = {{4, 3, 2}, {rows, 1}, {rows, 3, 2}};
      Shapes outs(1);
      ASSERT_EQ(lib.reshape(lib.handle, 56, &p, sizeof(p), ins, outs), 0) << tag;
      ASSERT_EQ(outs, (Shapes{{4, 3, 2}})) << tag;
      std::vector<float> got(want.size(), -1.0f);
      std::vector<float*> o{got.data()};
      lib.process(lib.handle, 56, &p, sizeof(p),
                  {t.data(), op == 0 ? idxu.data() : idx.data(), upd.data()}, ins, o, outs);
      // The buffers may hold integers, so they are compared as bytes. As floats, a word such as -1
      // is a NaN pattern, which is unequal even to itself, and the check would fail on correct
      // data.
      EXPECT_EQ(0, std::memcmp(got.data(), want.data(), want.size() * sizeof(float))) << tag;
    }
  }
  ::cpu_tensor_scatter_param bad{DTYPE_FP32, 5};
  Shapes outs(1);
  // Operations run from 0 to 4, so 5 is the first code out of range. The shapes are valid, which
  // leaves the operation as the reason for the refusal.
  EXPECT_NE(lib.reshape(lib.handle, 56, &bad, sizeof(bad), {{4, 3, 2}, {4, 1}, {4, 3, 2}}, outs),
            0);
}

// Kind 17 with the sorted flag 0 gives tf.raw_ops.TopKV2(sorted=False)'s
// order (its bounded heap), values with ties, k 7 of 40.
TEST(HostTfKinds, UnsortedTopKFollowsTensorFlow) {
  QY_REQUIRE_HOST_FIXTURES();
  const HostLib& lib = host_lib();
  ASSERT_TRUE(lib.handle && lib.reshape && lib.process);
  std::vector<float> in = npy_floats(hfix("hostop.topku.in.npy"));
  const std::vector<float> want_v = npy_floats(hfix("hostop.topku.values.npy"));
  const std::vector<int32_t> want_i = host_npy_ints(hfix("hostop.topku.indices.npy"));
  ::cpu_topk_param p;
  // As in the sorted test, k is read from the second input. Here 7 of 40 values are taken in each
  // of 5 rows, giving 35 values and 35 indices.
  p.k = -1;
  p.dim = 1;
  p.flag = 0;
  std::vector<float> k = host_int_words({7});
  const std::vector<std::vector<int>> ins = {{5, 40}, {}};
  std::vector<std::vector<int>> outs = {{5, 7}, {5, 7}};
  ASSERT_EQ(lib.reshape(lib.handle, 17, &p, sizeof(p), ins, outs), 0);
  std::vector<float> v(35, -1.0f);
  std::vector<int32_t> idx(35, -1);
  std::vector<float*> o{v.data(), reinterpret_cast<float*>(idx.data())};
  lib.process(lib.handle, 17, &p, sizeof(p), {in.data(), k.data()}, ins, o, outs);
  // Compared position by position although the result is unsorted: the order itself is under test,
  // and with ties in the values the indices show which of the equal elements was taken.
  EXPECT_EQ(idx, want_i);
  EXPECT_EQ(v, want_v);
}

// GatherNd (kind 19, no record), ScatterNd into [2, 2, 5] (kind 27, its
// 36-byte record) and the five tensor scatters (kind 56, data type and
// operation): one host layer each, declared types as the node's, records
// as struct.pack lays them out, reference values TensorFlow's.
TEST(ScatterConverters, RecordsTypesAndReferences) {
  QY_REQUIRE_HOST_FIXTURES();
  IN_CHILD({
    const Names nodes = {"gnd", "snd", "tsu", "tsa", "tss", "tsx", "tsn", "tsx64"};
    void* h = host_convert("scatter", {"p", "u", "t", "v", "t64"},
                           std::unordered_set<std::string>(nodes.begin(), nodes.end()));
    for (const auto& node : nodes) {
      const auto layers = node_layers(h, node);
      ASSERT_EQ(layers.size(), 1u) << node << ": " << layer_types(h);
      // The three kinds split by node: gnd gathers, snd scatters into a new tensor, and the
      // remaining six update an existing tensor. That also fixes the input count below, two for
      // the gather and three for the rest.
      const int want_op = node == "gnd" ? 19 : node == "snd" ? 27 : 56;
      EXPECT_EQ(layers[0].cpu_op, want_op) << node;
      EXPECT_EQ(layers[0].inputs.size(), node == "gnd" ? 2u : 3u) << node;
      if (node == "gnd") {
        EXPECT_TRUE(layers[0].cpu_param.empty());
      } else {
        EXPECT_EQ(qytest::hex_bytes(layers[0].cpu_param.data(), layers[0].cpu_param.size()),
                  host_packed_record(node))
            << node;
      }
      const qycompiler::GraphNode* l = host_producer_of(h, node);
      ASSERT_NE(l, nullptr) << node;
      // The data of tsx64 must be declared int32 and that of the other nodes float. The expected
      // type is used for the output and, except for snd, for the first input too.
      const DATA_TYPE_T data = node == "tsx64" ? DTYPE_INT32 : DTYPE_FP32;
      EXPECT_EQ(l->get_output_tensors()[0]->get_data_type(), data) << node;
      const auto& in = l->get_input_tensors();
      // ScatterNd takes its indices first, then the updates and the output shape, while the other
      // nodes take the data first and the indices second. The types are therefore checked at
      // different positions.
      if (node == "snd") {
        EXPECT_EQ(in[0]->get_data_type(), DTYPE_INT32);
        EXPECT_EQ(in[1]->get_data_type(), DTYPE_FP32);
        EXPECT_EQ(in[2]->get_data_type(), DTYPE_INT32);
      } else {
        EXPECT_EQ(in[0]->get_data_type(), data) << node;
        EXPECT_EQ(in[1]->get_data_type(), DTYPE_INT32) << node;
      }
    }
    auto values = qy::QYOp::getDeviceValues();
    for (const auto& node : nodes) {
      ASSERT_EQ(values.count(node), 1u) << node;
      tftest::expect_values(values[node], hfix("scatter." + node + ".npy"), node);
    }
    for (auto& [name, buffer] : values) delete[] buffer;
  });
}

// A ScatterNd of int32 updates and one whose output has nine dimensions
// (the record holds eight) are refused naming the node, before any layer.
TEST(ScatterConverters, RefusalsNameTheNode) {
  QY_REQUIRE_HOST_FIXTURES();
  // The two graphs fail different checks, one on the type of the updates and one on the number of
  // output dimensions. Each pattern names its own reason, so one refusal cannot stand in for the
  // other.
  EXPECT_EXIT(host_convert("scatter_int", {"u"}, {"sndi"}), ::testing::ExitedWithCode(255),
              "t_ == DT_FLOAT.*sndi");
  EXPECT_EXIT(host_convert("scatter_9d", {"u"}, {"snd9"}), ::testing::ExitedWithCode(255),
              "9 dimensions, more than 8.*snd9");
}

// One expected layer of the test below. For s2bp, sides {1, 1, 2, 0} means one row before and one
// after, two columns before and none after.
struct HostSpaceCase {
  std::string node;
  // Selects the expected layer type and with it the parameter member to read. The two kinds keep
  // their sizes in different members of layer_param_u, so a wrong flag would read fields the layer
  // did not set.
  bool to_batch;
  std::vector<int> block, sides;  // sides empty: fed, read by name
  // The name of the tensor that carries the paddings or crops when sides is empty; otherwise it is
  // empty and not looked at.
  std::string side_input;
};

// SpaceToBatchND and BatchToSpaceND: transpose, the core's layer, transpose
// back; constant paddings and crops as numbers, fed ones by name with the
// dynamic flag; both intermediate tensors carry TensorFlow's values in NCHW.
TEST(SpaceConverters, LayersSizesAndReferences) {
  QY_REQUIRE_HOST_FIXTURES();
  IN_CHILD({
    const std::vector<HostSpaceCase> cases = {
        {"s2b", true, {2, 2}, {0, 0, 0, 0}, ""},
        {"s2bp", true, {2, 2}, {1, 1, 2, 0}, ""},
        {"s2bd", true, {2, 2}, {}, "pd"},
        {"b2s", false, {2, 2}, {0, 1, 1, 0}, ""},
        {"b2sd", false, {2, 2}, {}, "cr"},
    };
    std::unordered_set<std::string> outs;
    for (const auto& c : cases) outs.insert(c.node);
    void* h = host_convert("space", {"x", "pd", "z", "cr"}, outs);
    auto values = qy::QYOp::getDeviceValues();
    for (const auto& c : cases) {
      const auto layers = node_layers(h, c.node);
      ASSERT_EQ(layers.size(), 3u) << c.node << ": " << layer_types(h);
      EXPECT_EQ(layers[0].type, "QYNET_TRANSPOSE");
      EXPECT_EQ(layers[1].type, c.to_batch ? "QYNET_SPACE2BATCH" : "QYNET_BATCH2SPACE");
      EXPECT_EQ(layers[2].type, "QYNET_TRANSPOSE");
      EXPECT_EQ(layers[1].inputs[0], c.node + "@itrans");
      EXPECT_EQ(layers[1].outputs, Names{c.node + "@otrans"});
      EXPECT_EQ(layers[2].outputs, Names{c.node});
      const qycompiler::GraphNode* l = host_producer_of(h, c.node + "@otrans");
      ASSERT_NE(l, nullptr);
      const auto& u = l->get_param().layer_param_u;
      const int block_dyn = c.to_batch ? u.space2batch_param.block_is_dynamic
                                       : u.batch2space_param.block_is_dynamic;
      const int side_dyn =
          c.to_batch ? u.space2batch_param.pad_is_dynamic : u.batch2space_param.crop_is_dynamic;
      const int32_t* block =
          c.to_batch ? u.space2batch_param.block_sizes : u.batch2space_param.block_sizes;
      const int32_t* sides =
          c.to_batch ? u.space2batch_param.pad_sizes : u.batch2space_param.crop_sizes;
      EXPECT_EQ(block_dyn, 0) << c.node;
      EXPECT_EQ(std::vector<int>(block, block + 2), c.block) << c.node;
      // Empty sides in the case mean the dynamic flag must be 1, with the second input naming the
      // source. Otherwise the flag is 0, the layer has a single input, and the four numbers in the
      // record are compared.
      EXPECT_EQ(side_dyn, c.sides.empty() ? 1 : 0) << c.node;
      if (c.sides.empty()) {
        ASSERT_EQ(layers[1].inputs.size(), 2u) << c.node;
        EXPECT_EQ(layers[1].inputs[1], c.side_input);
      } else {
        EXPECT_EQ(layers[1].inputs.size(), 1u) << c.node;
        EXPECT_EQ(std::vector<int>(sides, sides + 4), c.sides) << c.node;
      }
      ASSERT_EQ(values.count(c.node), 1u) << c.node;
      tftest::expect_values(values[c.node], hfix("space." + c.node + ".npy"), c.node);
      // The tensor before the closing transpose is compared with a reference of its own, so an
      // error in the space or batch layer is told apart from one in the transpose.
      ASSERT_EQ(values.count(c.node + "@otrans"), 1u) << c.node;
      tftest::expect_values(values[c.node + "@otrans"], hfix("space." + c.node + ".nchw.npy"),
                            c.node + "@otrans");
    }
    for (auto& [name, buffer] : values) delete[] buffer;
  });
  EXPECT_EXIT(host_convert("space_3d", {"x"}, {"s2b3"}), ::testing::ExitedWithCode(255),
              "IDIM\\(0\\) == 4 .*s2b3");
}

// The recorded space and batch layers (and their transposes), run by the
// numpy layer interpreter on the feeds, give TensorFlow's outputs.
TEST(SpaceConverters, LayersThroughTheInterpreterEqualTensorFlow) {
  QY_REQUIRE_HOST_FIXTURES();
  const Names inputs = {"x", "pd", "z", "cr"};
  const Names nodes = {"s2b", "s2bp", "s2bd", "b2s", "b2sd"};
  // Made outside the child block, so that the layers the child dumps can be read afterwards by the
  // interpreter run from here.
  const std::string dump = qytest::make_temp_dir();
  IN_CHILD({
    void* h = host_convert("space", inputs,
                           std::unordered_set<std::string>(nodes.begin(), nodes.end()));
    ASSERT_TRUE(qytest::dump_layers(h, dump));
  });
  std::vector<std::pair<std::string, std::string>> in, expected;
  for (const auto& i : inputs) in.emplace_back(i, hfix("space.in." + i + ".npy"));
  for (const auto& n : nodes) expected.emplace_back(n, hfix("space." + n + ".npy"));
  // Pairs each feed and each expected output with its file. A tolerance of 0 fits because these
  // layers move values or pad with zeros and compute nothing that could round.
  ASSERT_TRUE(qytest::write_layer_interpreter_args(dump, in, expected, "--atol 0"));
  // One dump is passed, so the first entry is its status. On failure the interpreter's log is
  // added to the message.
  const std::vector<int> status = qytest::run_layer_interpreter_batch({dump});
  EXPECT_EQ(status[0], 0) << tftest::read_file(dump + "/interpreter.log");
}

// Identity, CropAndResize, TensorScatterAdd, identity compiled for the
// QY7104X with the result check: the host layers' outputs (int32 box
// indices among their inputs) agree with the stored references.
TEST(CropConverters, HostLayersCompileWithTheResultCheck) {
  QY_REQUIRE_HOST_FIXTURES();
  const std::string dir = qytest::make_temp_dir();
  // The whole compile runs in a child, as in the detection tail test. No output pattern is given,
  // so code 0 is the evidence that the result check passed, and the file check below shows that a
  // model was written.
  EXPECT_EXIT(
      {
        setenv("CMODEL_GLOBAL_MEM_SIZE", "0x20000000", 1);
        if (dlopen(QY_PLATFORM_LIB_DIR "/libqycpu.so", RTLD_NOW | RTLD_GLOBAL) == nullptr)
          std::_Exit(3);
        auto in = host_feeds("crop_tail", {"x"});
        qy::compile(hfix("crop_tail.pb"), "crop_tail", "QY7104X", dir, in, {"y"}, true, 2, false,
                    false, false, qy::kCompile, {}, true);
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  struct stat st {};
  EXPECT_EQ(stat((dir + "/compilation.qymodel").c_str(), &st), 0);
}

}  // namespace
