// The converters of the nodes the chip hands to the host (resize) and the
// host library's TensorFlow-semantics kinds, on graphs and values written by
// the venv's TensorFlow (host_converters_fixtures.py).
#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <tuple>

#include "qycpu_params.h"
#include "tf_test_util.h"

namespace {

using Names = std::vector<std::string>;

std::string host_fixtures() {
  static const std::string dir = [] {
    if (access(QY_TF_PYTHON, X_OK) != 0) return std::string();
    std::string script = __FILE__;
    script = script.substr(0, script.rfind('/')) + "/host_converters_fixtures.py";
    return qytest::cached_python_dir(tftest::read_file(script), QY_TF_PYTHON);
  }();
  return dir;
}

#define QY_REQUIRE_HOST_FIXTURES()                                                        \
  do {                                                                                    \
    if (host_fixtures().empty())                                                          \
      GTEST_SKIP() << "no TensorFlow venv at " QY_TF_PYTHON " (scripts/install-deps.sh)"; \
  } while (0)

std::string hfix(const std::string& file) { return host_fixtures() + "/" + file; }

std::unordered_map<std::string, qy::Data> host_feeds(const std::string& name,
                                                     const Names& inputs) {
  std::unordered_map<std::string, qy::Data> m;
  for (const auto& in : inputs) m[in] = qy::readNpy(hfix(name + ".in." + in + ".npy"));
  return m;
}

void* host_convert(const std::string& name, const Names& inputs,
                   const std::unordered_set<std::string>& outputs) {
  const std::string dir = qytest::make_temp_dir();
  void* handle = create_qycompiler_dir("QY7104X", dir.c_str());
  static tensorflow::GraphDef graph;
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
      if (l.type != "QYNET_OUTPUT" && (o == node || o.rfind(node + "@", 0) == 0)) {
        out.push_back(l);
        break;
      }
    }
  }
  return out;
}

std::string layer_types(void* handle) {
  std::string s;
  for (const auto& l : tftest::layers_of(handle)) s += l.type + " ";
  return s;
}

// The interpolation code of the (one) interpolation layer.
int interp_method(void* handle) {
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
  void* lib = nullptr;
  void* handle = nullptr;
  reshape_t reshape = nullptr;
  process_t process = nullptr;
};
const HostLib& host_lib() {
  static const HostLib h = [] {
    HostLib l;
    l.lib = dlopen(QY_PLATFORM_LIB_DIR "/libqycpu.so", RTLD_NOW | RTLD_LOCAL);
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
  const HostLib& lib = host_lib();
  ASSERT_TRUE(lib.handle && lib.reshape && lib.process);
  std::vector<float> params = npy_floats(hfix("gather.in.p.npy"));
  const std::vector<float> want = npy_floats(hfix("gather.g.npy"));
  const int32_t idx[] = {4, 0, 2, 2};
  std::vector<float> idx_buf(4);
  std::memcpy(idx_buf.data(), idx, sizeof(idx));
  ::cpu_gather p{-1};
  const std::vector<std::vector<int>> ins = {{3, 4, 5}, {2, 2}};
  std::vector<std::vector<int>> outs(1);
  ASSERT_EQ(lib.reshape(lib.handle, 9, &p, sizeof(p), ins, outs), 0);
  ASSERT_EQ(outs, (std::vector<std::vector<int>>{{3, 4, 2, 2}}));
  std::vector<float> got(want.size(), -1.0f);
  std::vector<float*> o{got.data()};
  lib.process(lib.handle, 9, &p, sizeof(p), {params.data(), idx_buf.data()}, ins, o, outs);
  EXPECT_EQ(got, want);
}

// The layer gathers without batch dimensions: a node with batch_dims is
// refused in one line naming it.
TEST(GatherConverters, GatherV2WithBatchDimsIsRefused) {
  QY_REQUIRE_HOST_FIXTURES();
  EXPECT_EXIT(host_convert("gather_bd", {"p"}, {"gb"}), ::testing::ExitedWithCode(255),
              "batch_dims_ == 0.*gb");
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
        if (kv.second->get_output_tensors()[0]->get_name() != node) continue;
        const auto& d = kv.second->get_param().layer_param_u.depth2space_param;
        EXPECT_EQ(d.block_sizes[0], 2);
        EXPECT_EQ(d.block_sizes[1], 2);
        EXPECT_EQ(d.in_is_nchw, 0) << node;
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
  p.k = -1;
  p.dim = 1;
  int32_t k = 7;
  float k_buf = 0;
  std::memcpy(&k_buf, &k, sizeof(k));
  const std::vector<std::vector<int>> ins = {{6, 12}, {}};
  std::vector<std::vector<int>> outs = {{6, 7}, {6, 7}};
  ASSERT_EQ(lib.reshape(lib.handle, 17, &p, sizeof(p), ins, outs), 0);
  ASSERT_EQ(outs, (std::vector<std::vector<int>>{{6, 7}, {6, 7}}));
  std::vector<float> v(42, -1.0f);
  std::vector<int32_t> idx(42, -1);
  std::vector<float*> o{v.data(), reinterpret_cast<float*>(idx.data())};
  lib.process(lib.handle, 17, &p, sizeof(p), {in.data(), &k_buf}, ins, o, outs);
  EXPECT_EQ(v, want_v);
  const int32_t* wi = reinterpret_cast<const int32_t*>(want_i.data);
  EXPECT_EQ(idx, std::vector<int32_t>(wi, wi + 42));
  delete[] want_i.data;
}

// NonMaxSuppressionV3 and V5 on computed boxes and scores: their records,
// the grid substituted for the boxes and the scores (the model's own values
// kept), and a second suppression on the same boxes leaving the table as it
// is.
TEST(NmsConverters, RecordsAndTheSubstitutedGrid) {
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
  const std::string dir = qytest::make_temp_dir();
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
  EXPECT_EQ(stat((dir + "/compilation.qymodel").c_str(), &st), 0);
}

// A user's suppression that cannot be compiled ends in one line naming it.
TEST(NmsConverters, RefusalsNameTheNode) {
  QY_REQUIRE_HOST_FIXTURES();
  EXPECT_EXIT(host_convert("nms_thr", {"b", "s", "t"}, {"nmst"}), ::testing::ExitedWithCode(255),
              "IS_CONST\\(4\\).*nmst");
  EXPECT_EXIT(host_convert("nms_empty", {"b", "s"}, {"nms0"}), ::testing::ExitedWithCode(255),
              "0 boxes.*nms0");
}

// Kinds 10 and 31 on overlapping random boxes equal tf.raw_ops' V3 and V5
// (soft-NMS decay and zero padding).
TEST(HostTfKinds, NmsEqualsTensorFlow) {
  QY_REQUIRE_HOST_FIXTURES();
  const HostLib& lib = host_lib();
  ASSERT_TRUE(lib.handle && lib.reshape && lib.process);
  std::vector<float> boxes = npy_floats(hfix("hostop.nms.boxes.npy"));
  std::vector<float> scores = npy_floats(hfix("hostop.nms.scores.npy"));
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
    std::vector<std::vector<int>> outs = {{static_cast<int>(want.size())}};
    ASSERT_EQ(lib.reshape(lib.handle, 10, &p, sizeof(p), ins, outs), 0);
    std::vector<int32_t> got(want.size(), -7);
    std::vector<float*> o{reinterpret_cast<float*>(got.data())};
    lib.process(lib.handle, 10, &p, sizeof(p), {boxes.data(), scores.data(), &max_buf}, ins, o,
                outs);
    EXPECT_EQ(got, want);
  }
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
    const int len = static_cast<int>(want_i.size());
    std::vector<std::vector<int>> outs = {{len}, {len}};
    ASSERT_EQ(lib.reshape(lib.handle, 31, &p, sizeof(p), ins, outs), 0) << tag;
    std::vector<int32_t> got_i(len, -7);
    std::vector<float> got_s(len, -7.0f);
    std::vector<float*> o{reinterpret_cast<float*>(got_i.data()), got_s.data()};
    lib.process(lib.handle, 31, &p, sizeof(p), {boxes.data(), scores.data(), &max_buf}, ins, o,
                outs);
    EXPECT_EQ(got_i, want_i) << tag;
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
  const int32_t lengths[] = {2, 6, 0};
  ::cpu_reverse_sequence_param p{-1, 0};  // the host normalises a negative axis
  const std::vector<std::vector<int>> ins = {{3, 4, 6}, {3}};
  std::vector<std::vector<int>> outs(1);
  ASSERT_EQ(lib.reshape(lib.handle, 53, &p, sizeof(p), ins, outs), 0);
  ASSERT_EQ(outs, (std::vector<std::vector<int>>{{3, 4, 6}}));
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
  void* lib = dlopen(QY_PLATFORM_LIB_DIR "/libqycpu.so", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto init = reinterpret_cast<init_t>(dlsym(lib, "qycpu_init"));
  auto reshape = reinterpret_cast<reshape_t>(dlsym(lib, "qycpu_reshape"));
  auto process = reinterpret_cast<process_t>(dlsym(lib, "qycpu_process"));
  ASSERT_TRUE(init && reshape && process);
  void* h = init();
  std::vector<float> in = npy_floats(hfix("hostop.resize.in.npy"));
  std::vector<float> size = {0, 0};
  const std::vector<std::vector<int>> in_shapes = {{2, 3, 5, 7}, {2}};
  for (int nearest = 0; nearest < 2; ++nearest) {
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
  EXPECT_NE(reshape(h, 18, &p, sizeof(p), in_shapes, outs), 0);
  reinterpret_cast<void (*)(void*)>(dlsym(lib, "qycpu_uninit"))(h);
}

// Identity, resize, identity compiled for the QY7104X with the result
// check: bilinear on the host, nearest (twice the size) on the chip's
// interpolation.
TEST(ResizeConverters, ResizeCompilesWithTheResultCheckOnTheHostAndOnTheChip) {
  QY_REQUIRE_HOST_FIXTURES();
  for (const auto& [name, cpu] : {std::pair<std::string, const char*>{"resize_bl", "1"},
                                  {"resize_nn2", "0"}}) {
    const std::string dir = qytest::make_temp_dir();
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

}  // namespace
