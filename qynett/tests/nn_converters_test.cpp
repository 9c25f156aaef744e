// The network-layer converters (convolutions, pooling, batch normalisation,
// matrix products) on graphs written by the venv's TensorFlow
// (tf_nn_fixtures.py): window arithmetic against TensorFlow's shape
// inference, the layers and weights they record, compiles for the QY7104X
// with the result check, and the refused nodes.
#include <cmath>
#include <cstdio>
#include <sstream>

#include "layers/qycompiler_layer_type.h"
#include "ops/nn_window.h"
#include "qycompiler_utils.h"
#include "tf_test_util.h"

namespace {

using qy::QYOp;
using Names = std::vector<std::string>;
using Ints = std::vector<int>;

// The fixture folder is worked out once per process, by the initializer of the static, and every
// later call returns the same string. The script is handed over as its text, read from beside this
// source file by cutting __FILE__ at its last slash. An empty result means the Python interpreter
// is not executable; tests turn that into a skip.
std::string nn_dir() {
  static const std::string dir = [] {
    if (access(QY_TF_PYTHON, X_OK) != 0) return std::string();
    std::string here = __FILE__;
    here.resize(here.rfind('/'));
    return qytest::cached_python_dir(tftest::read_file(here + "/tf_nn_fixtures.py"),
                                     QY_TF_PYTHON);
  }();
  return dir;
}

// GTEST_SKIP returns from the function it stands in, so this must be used directly in a test body;
// inside a helper it would only leave the helper. It comes first in each test because fx() would
// otherwise build paths from an empty folder, such as "/w_conv.npy". The do/while(0) makes it a
// single statement.
#define QY_REQUIRE_NN_FIXTURES()                                                           \
  do {                                                                                     \
    if (nn_dir().empty())                                                                  \
      GTEST_SKIP() << "no TensorFlow venv at " QY_TF_PYTHON " (scripts/install-deps.sh)"; \
  } while (0)

std::string fx(const std::string& file) { return nn_dir() + "/" + file; }

// Fixture inputs follow the pattern <graph>.in.<input>.npy, and the map key is the bare input
// name, so the names passed here must match both the files and the graph's placeholders.
std::unordered_map<std::string, qy::Data> nn_feeds(const std::string& name, const Names& inputs) {
  std::unordered_map<std::string, qy::Data> m;
  for (const auto& in : inputs) m[in] = qy::readNpy(fx(name + ".in." + in + ".npy"));
  return m;
}

// Runs only the front end: it loads <name>.pb, feeds the stored inputs and records the layers in a
// new compiler context without compiling them. The returned handle is what producer() and
// layers_of() inspect, while the computed values are fetched separately through
// QYOp::getDeviceValues().
void* nn_convert(const std::string& name, const Names& inputs,
                 const std::unordered_set<std::string>& outputs) {
  const std::string dir = qytest::make_temp_dir();
  void* handle = create_qycompiler_dir("QY7104X", dir.c_str());
  static std::vector<tensorflow::GraphDef> graphs;  // alive as the tables refer to nodes
  // The graph is stored before the conversion so that convertGraph works on the element that stays
  // in the static vector, not on a temporary that would be gone when the tests look at the tables.
  graphs.push_back(qy::loadPBFile(fx(name + ".pb")));
  auto in = nn_feeds(name, inputs);
  qy::convertGraph(graphs.back(), handle, in, outputs, false, {}, true);
  return handle;
}

using tftest::npy_floats;

// Compares a raw float buffer with a stored array. The array sets the number of elements read, so
// the buffer must hold at least that many floats; its own length is not known here. A tolerance of
// 0 demands equal values.
void expect_near(const unsigned char* buffer, const std::string& npy, const std::string& what,
                 double tol = 1e-4) {
  const std::vector<float> want = npy_floats(npy);
  const float* got = reinterpret_cast<const float*>(buffer);
  int bad = 0;
  // Reporting stops after five differences, so a wholly wrong tensor does not flood the log.
  for (size_t i = 0; i < want.size() && bad < 5; ++i) {
    // The comparison is written negated so that a NaN on either side counts as a difference: NaN
    // <= tol is false, whereas testing for > tol would let it pass.
    if (!(std::fabs(got[i] - want[i]) <= tol)) {
      ADD_FAILURE() << what << "[" << i << "]: " << got[i] << " vs " << want[i];
      ++bad;
    }
  }
}

// The layer that writes `output`.
const qycompiler::GraphNode* producer(void* handle, const std::string& output) {
  // A linear search over every output of every layer, which also finds intermediate tensors such
  // as "c@otrans" that are not outputs of the graph.
  for (const auto& kv : qytest::net_graph_of(handle)->get_basic_graph()->get_layers())
    for (const auto* e : kv.second->get_output_tensors())
      if (e->get_name() == output) return kv.second;
  // A null result is an answer the tests use, not only an error: several of them expect it to
  // prove that no transpose layer was recorded.
  return nullptr;
}

std::string type_of(const qycompiler::GraphNode* n) {
  const char* t = qycompiler::get_layer_type_enum_name(static_cast<int>(n->get_param().layer_type));
  // An unknown type becomes an empty string, so a comparison fails with a readable message instead
  // of building a string from null. The node itself is dereferenced above and must not be null.
  return t != nullptr ? t : "";
}

// groups, kh, kw, dh, dw, pad_h, pad_h_after, pad_w, pad_w_after, stride_h, stride_w
Ints conv_geometry(const qycompiler::GraphNode* n) {
  const auto& p = n->get_param().layer_param_u.conv_param;
  // Copies the eleven consecutive ints in the order listed above. For example {1, 2, 2, 1, 1, 0,
  // 1, 0, 1, 1, 1} is one group, a 2x2 kernel, no dilation, a pad of 0 before and 1 after on both
  // axes, and stride 1. Transposed convolutions keep named fields instead, so their test builds
  // the same list by hand.
  return Ints(p.geometry, p.geometry + 11);
}

std::vector<float> weights_of(const qycompiler::GraphNode* n) {
  // The filter is the layer's second input, after the data. at() throws if a layer was recorded
  // without one, and the values are read as floats in the layer's own order, not TensorFlow's.
  return n->get_input_tensors().at(1)->get_param().host_mem.to_vector<float>();
}

Ints shape_of(const qycompiler::GraphEdge* e) {
  // The edge fills a buffer of eight dimensions, which is then cut to the real rank so that it
  // compares equal to a literal such as {1, 4, 4, 4}.
  Ints s(8);
  e->get_shape(s.data(), 8);
  s.resize(e->get_shape_size());
  return s;
}

// ---- window arithmetic

TEST(NNWindowTable, PadsAndTheCoreOutputSizeEqualTensorFlow) {
  QY_REQUIRE_NN_FIXTURES();
  std::ifstream table(fx("window_table.txt"));
  std::string op, pad;
  int in = 0, k = 0, s = 0, d = 0, want = 0, rows = 0, tf_mod_cases = 0;
  // Each row gives the operator, input size, kernel, stride, dilation, padding and TensorFlow's
  // output size. The loop ends at the first field that cannot be read, so a missing or damaged
  // table would simply yield fewer rows; the row count at the end catches that.
  while (table >> op >> in >> k >> s >> d >> pad >> want) {
    ++rows;
    const std::string what = op + " in " + std::to_string(in) + " k " + std::to_string(k) +
                             " s " + std::to_string(s) + " d " + std::to_string(d) + " " + pad;
    // Rows that are neither of these two are poolings: they have no dilation in their extent and
    // skip padCheck.
    const bool conv = op == "Conv2D", dw = op == "DepthwiseConv2dNative";
    const bool same = pad == "SAME";
    const tensorflow::Padding padding = same ? tensorflow::SAME : tensorflow::VALID;
    // The window the converter computes: depthwise ignores the dilation.
    const int wd = conv ? d : 1;
    // The span of input cells that one window covers: a kernel of 3 with dilation 2 covers (3 - 1)
    // * 2 + 1 = 5. Depthwise rows use the bare kernel here, matching wd above.
    const int extent = conv ? (k - 1) * d + 1 : k;
    qy::Window w;
    const bool ok = qy::windowOf(in, k, wd, s, padding, &w);
    if (want <= 0) {
      // TensorFlow refuses the node: so does the converter (an empty
      // window), unless only the layer's dilation makes it too short.
      if (!dw || d == 1) {
        // Either form of refusal is accepted: windowOf returning false, or a window without
        // outputs.
        EXPECT_TRUE(!ok || w.out <= 0) << what;
      }
      continue;
    }
    ASSERT_TRUE(ok) << what;
    ASSERT_GT(w.out, 0) << what;
    // The window goes in by pointer, and the pads below are read from it only after this call, so
    // the two steps must stay in this order.
    if (conv || dw) qy::padCheck(in, extent, s, &w);
    // What the core then makes of the layer.
    const int layer_e = conv || dw ? (k - 1) * d + 1 : k;
    int pb = static_cast<int>(w.pad_before), pa = static_cast<int>(w.pad_after);
    if (same) {
      int cb = 0, ca = 0;
      // For SAME padding the core works out its own pads, and those replace the converter's in the
      // size computed below. The two must agree except for a dilated depthwise row: with input 7,
      // kernel 3, stride 1 and dilation 2, the plain window needs 2 cells of padding in total and
      // the dilated one 4.
      qycompiler::same_pad_calc(in, s, k, conv || dw ? d : 1, cb, ca);
      if (!dw || d == 1) {
        EXPECT_EQ(cb, pb) << what;
        EXPECT_EQ(ca, pa) << what;
      }
      pb = cb;
      pa = ca;
      // An example is input 5, kernel 3, stride 4: 5 mod 4 is 1, below the kernel, which is below
      // the stride. Two outputs need (2 - 1) * 4 + 3 - 5 = 2 cells of padding, one on each side.
      if (conv && d == 1 && in % s > 0 && in % s < k && k < s) ++tf_mod_cases;
    }
    // The division rounds down, dropping cells too few for another step. For input 5, kernel 3,
    // stride 4 and pads 1 and 1 this is (5 + 2 - 3) / 4 + 1 = 2.
    const int core_out = (in + pb + pa - layer_e) / s + 1;
    EXPECT_EQ(core_out, want) << what;
    // A dilated depthwise row is left out because its window was computed without the dilation:
    // with VALID padding, input 7, kernel 3 and stride 1, the window gives 5 outputs where
    // dilation 2 leaves 3.
    if (!dw || d == 1) {
      EXPECT_EQ(w.out, want) << what;
    }
  }
  // Both counts are tied to the fixture script's table. They prove that the loop read all of it
  // and that the rare SAME cases occurred, so they change whenever the table's combinations do.
  EXPECT_EQ(rows, 4560);
  // 0 < in mod s < e < s with dilation 1: the cases an older SAME rule failed.
  EXPECT_EQ(tf_mod_cases, 22);
}

// ---- recorded structure and weights

TEST(NNConvStructure, ChannelsLastWrapsTheConvolutionInTwoTransposes) {
  // The channels-first fixture supplies the expected intermediate tensors, so conv_nhwc and
  // conv_nchw must hold the same data in their two layouts. The input transpose only moves values
  // and is compared exactly; the convolution's results get the default tolerance.
  QY_REQUIRE_NN_FIXTURES();
  IN_CHILD({
    void* h = nn_convert("conv_nhwc", {"x"}, {"c", "dw"});
    const auto layers = tftest::layers_of(h);
    std::vector<std::string> seq;
    for (const auto& l : layers)
      if (l.type != "QYNET_OUTPUT" && !l.outputs.empty() && l.outputs[0].rfind("c", 0) == 0 &&
          l.outputs[0] != "c_weight")
        seq.push_back(l.type + ">" + l.outputs[0]);
    EXPECT_EQ(seq, (Names{"QYNET_TRANSPOSE>c@itrans", "QYNET_CONV>c@otrans",
                          "QYNET_TRANSPOSE>c"}));
    const auto* conv = producer(h, "c@otrans");
    ASSERT_NE(conv, nullptr);
    EXPECT_EQ(conv->get_input_tensors().at(0)->get_name(), "c@itrans");
    // SAME, input 5, kernel 2, stride 1: the odd pixel after.
    EXPECT_EQ(conv_geometry(conv), (Ints{1, 2, 2, 1, 1, 0, 1, 0, 1, 1, 1}));
    EXPECT_EQ(conv->get_param().layer_param_u.conv_param.is_tf_same_pad, 1);
    EXPECT_EQ(weights_of(conv), npy_floats(fx("w_conv.npy")));
    // Depthwise, multiplier 2 on 3 channels: groups 3, outputs of a channel adjacent.
    const auto* dw = producer(h, "dw@otrans");
    ASSERT_NE(dw, nullptr);
    EXPECT_EQ(conv_geometry(dw)[0], 3);
    EXPECT_EQ(shape_of(dw->get_output_tensors().at(0)), (Ints{1, 6, 3, 3}));
    EXPECT_EQ(weights_of(dw), npy_floats(fx("w_dw.npy")));
    auto values = QYOp::getDeviceValues();
    expect_near(values["c@itrans"], fx("conv_nchw.in.x.npy"), "c@itrans", 0);
    expect_near(values["c@otrans"], fx("conv_nchw.c.npy"), "c@otrans");
    expect_near(values["c"], fx("conv_nhwc.c.npy"), "c");
    for (auto& [name, buffer] : values) delete[] buffer;
  });
}

// The weight check shows the reordering to output and input channels first. TensorFlow's [1,1,2,3]
// filter holds 0, 1, 2 for input channel 0 and 3, 4, 5 for channel 1; taking both inputs of each
// output in turn gives 0, 3, 1, 4, 2, 5. For c7 the extent is 5 and the output is 4, so SAME needs
// (4 - 1) * 2 + 5 - 7 = 4 cells, two on each side.
TEST(NNConvStructure, ChannelsFirstIsOneLayerAndConstantsFold) {
  QY_REQUIRE_NN_FIXTURES();
  IN_CHILD({
    void* h = nn_convert("conv_struct", {"x", "x7"}, {"c", "folded", "folded_nchw", "c7", "dw7"});
    const auto* conv = producer(h, "c");
    ASSERT_NE(conv, nullptr);
    EXPECT_EQ(type_of(conv), "QYNET_CONV");
    EXPECT_EQ(conv->get_input_tensors().at(0)->get_name(), "x");
    EXPECT_EQ(producer(h, "c@itrans"), nullptr);
    // A [1,1,2,3] filter holding 0..5.
    EXPECT_EQ(weights_of(conv), (std::vector<float>{0, 3, 1, 4, 2, 5}));
    EXPECT_EQ(weights_of(conv), npy_floats(fx("w_small.npy")));
    // All inputs constant: folded, no layer of its own.
    const auto* folded = producer(h, "folded");
    EXPECT_TRUE(folded == nullptr || type_of(folded) != "QYNET_CONV");
    EXPECT_EQ(QYOp::getTensorInfo("folded").flags & qy::kConstMask, qy::kConstFlag);
    // A folded channels-first node holds the channels-first result.
    const tensorflow::Tensor* f = QYOp::getTensorInfo("folded_nchw").tensor;
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->shape().DebugString(), "[1,3,3,3]");
    const std::vector<float> want = npy_floats(fx("folded_nchw_want.npy"));
    ASSERT_EQ(static_cast<size_t>(f->NumElements()), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(f->flat<float>()(i), want[i], 1e-5) << i;
    // x [1,7,7,2], filter [3,3,2,4], strides and dilations 2, SAME.
    const auto* c7 = producer(h, "c7@otrans");
    ASSERT_NE(c7, nullptr);
    EXPECT_EQ(conv_geometry(c7), (Ints{1, 3, 3, 2, 2, 2, 2, 2, 2, 2, 2}));
    EXPECT_EQ(shape_of(c7->get_output_tensors().at(0)), (Ints{1, 4, 4, 4}));
    const auto* dw7 = producer(h, "dw7@otrans");
    ASSERT_NE(dw7, nullptr);
    EXPECT_EQ(conv_geometry(dw7), (Ints{2, 3, 3, 1, 1, 1, 1, 1, 1, 2, 2}));
  });
}

// The pads of a transposed convolution are those of the forward convolution over its result: from
// 8 cells with kernel 3 and stride 2 to 4 outputs takes (4 - 1) * 2 + 3 - 8 = 1 cell of padding,
// and SAME puts the odd one after.
TEST(NNDeconvAndLRN, LayersWeightsAndParameters) {
  QY_REQUIRE_NN_FIXTURES();
  IN_CHILD({
    void* h = nn_convert("deconv_nhwc", {"x", "sizes"}, {"t"});
    const auto* t = producer(h, "t@otrans");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(type_of(t), "QYNET_DECONV");
    EXPECT_EQ(t->get_input_tensors().at(0)->get_name(), "t@itrans");
    EXPECT_EQ(type_of(producer(h, "t@itrans")), "QYNET_TRANSPOSE");
    EXPECT_EQ(type_of(producer(h, "t")), "QYNET_TRANSPOSE");
    // SAME, stride 2, kernel 3, 4x4 to 8x8: the forward rule over 8 pads 0/1.
    const auto& p = t->get_param().layer_param_u.deconv_param;
    EXPECT_EQ((Ints{p.groups, p.kh, p.kw, p.dh, p.dw, p.pad_h, p.pad_h_after, p.pad_w,
                    p.pad_w_after, p.stride_h, p.stride_w}),
              (Ints{1, 3, 3, 1, 1, 0, 1, 0, 1, 2, 2}));
    EXPECT_EQ(shape_of(t->get_output_tensors().at(0)), (Ints{1, 2, 8, 8}));
    EXPECT_EQ(weights_of(t), npy_floats(fx("w_deconv.npy")));
  });
  IN_CHILD({
    // A [1,1,2,3] filter holding 0..5 is handed as [0,3,1,4,2,5] (input
    // channels first); the core swaps the two channel indices back into the
    // convolution's order, which for this filter is 0..5 again.
    void* h = nn_convert("deconv_small", {"x"}, {"t"});
    const auto* t = producer(h, "t@otrans");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(weights_of(t), (std::vector<float>{0, 1, 2, 3, 4, 5}));
  });
  // The normalisation is wrapped in the same pair of transposes as a channels-last convolution.
  // Alpha is compared as its four bytes in memory, so a difference in the last bit fails.
  IN_CHILD({
    void* h = nn_convert("lrn", {"x"}, {"lrn"});
    std::vector<std::string> seq;
    for (const auto& l : tftest::layers_of(h))
      if (l.type != "QYNET_OUTPUT") seq.push_back(l.type + ">" + l.outputs.at(0));
    EXPECT_EQ(seq, (Names{"QYNET_TRANSPOSE>lrn@itrans", "QYNET_LRN>lrn@otrans",
                          "QYNET_TRANSPOSE>lrn"}));
    const auto& p = producer(h, "lrn@otrans")->get_param().layer_param_u.lrn_param;
    EXPECT_EQ(p.size, 6);
    EXPECT_EQ(qytest::hex_bytes(&p.alpha, 4), tftest::read_file(fx("lrn.alpha.hex")));
    EXPECT_EQ(qytest::hex_bytes(&p.alpha, 4), "51491d3a");
    EXPECT_EQ(p.beta, 0.5f);
    EXPECT_EQ(p.k, 2.0f);
  });
}

// The names ending in @otrans are the channels-first results before the closing transpose, which
// is why the expected shapes carry the channels second. For ap3, window 3 over 4 cells at stride 1
// needs (4 - 1) + 3 - 4 = 2 cells of padding, one on each side of every axis.
TEST(NN3D, ConvolutionPoolingAndTransposedConvolution) {
  QY_REQUIRE_NN_FIXTURES();
  IN_CHILD({
    void* h = nn_convert("nd3", {"x"}, {"c3", "mp3", "ap3", "t3"});
    const auto* c3 = producer(h, "c3@otrans");
    ASSERT_NE(c3, nullptr);
    EXPECT_EQ(type_of(c3), "QYNET_CONV3D");
    EXPECT_EQ(c3->get_input_tensors().at(0)->get_name(), "c3@itrans");
    EXPECT_EQ(type_of(producer(h, "c3")), "QYNET_TRANSPOSE");
    EXPECT_EQ(weights_of(c3), npy_floats(fx("w_conv3d.npy")));
    EXPECT_EQ(shape_of(c3->get_output_tensors().at(0)), (Ints{1, 3, 4, 4, 4}));
    const auto* mp3 = producer(h, "mp3@otrans");
    ASSERT_NE(mp3, nullptr);
    const auto& m = mp3->get_param().layer_param_u.pool3d_param;
    EXPECT_EQ((Ints{m.kt, m.kh, m.kw, m.stride_t, m.is_avg_pool, m.avg_pooling_mode}),
              (Ints{2, 2, 2, 2, 0, 0}));
    const auto& a = producer(h, "ap3@otrans")->get_param().layer_param_u.pool3d_param;
    // SAME window 3, stride 1: one cell each side, padded cells not counted.
    EXPECT_EQ((Ints{a.pad_t, a.pad_t_after, a.pad_h, a.pad_h_after, a.pad_w, a.pad_w_after,
                    a.is_avg_pool, a.avg_pooling_mode, a.out_ceil_mode}),
              (Ints{1, 1, 1, 1, 1, 1, 1, 1, 0}));
    // int64 result sizes: 4 to 8 with stride 2, kernel 3, SAME.
    const auto* t3 = producer(h, "t3@otrans");
    ASSERT_NE(t3, nullptr);
    EXPECT_EQ(type_of(t3), "QYNET_DECONV3D");
    EXPECT_EQ(shape_of(t3->get_output_tensors().at(0)), (Ints{1, 2, 8, 8, 8}));
    EXPECT_EQ(weights_of(t3), npy_floats(fx("w_deconv3d.npy")));
    // Exact: the fixture's values come from the same TensorFlow library, in
    // this build, with its Eigen kernels on one thread on both sides (the
    // oneDNN kernels, which round otherwise and are on by default on some
    // CPUs, are off in the fixture script and in this program).
    auto values = QYOp::getDeviceValues();
    for (const char* o : {"c3", "mp3", "ap3", "t3"})
      expect_near(values[o], fx(std::string("nd3.") + o + ".npy"), o, 0);
    for (auto& [name, buffer] : values) delete[] buffer;
  });
}

// ---- batch normalisation: which layers each scale/offset case gives

TEST(NNBatchNorm, ScaleAndOffsetCasesCompareExactly) {
  QY_REQUIRE_NN_FIXTURES();
  IN_CHILD({
    void* h = nn_convert("bn_nchw", {"x", "m", "off"},
                         {"bn_plain", "bn_near_one", "bn_neg_zero", "bn_bias_only", "bn_affine",
                          "bn_computed", "bn_offset_in", "bn_train"});
    struct Case {
      const char* node;
      const char* final_type;  // the layer writing the node's output
      bool batchnorm;          // a BATCHNORM layer into node@batchnorm
    };
    const Case cases[] = {
        {"bn_plain", "QYNET_BATCHNORM", false},   {"bn_near_one", "QYNET_SCALE", true},
        {"bn_neg_zero", "QYNET_BATCHNORM", false}, {"bn_bias_only", "QYNET_BIASADD", true},
        {"bn_affine", "QYNET_SCALE", true},
    };
    for (const Case& c : cases) {
      const auto* last = producer(h, c.node);
      ASSERT_NE(last, nullptr) << c.node;
      // The layer that writes the node's own name is the last one of its chain. If a scale or an
      // offset remains to be applied, that is the SCALE or BIASADD layer and the normalisation
      // writes node@batchnorm; otherwise the BATCHNORM layer writes the node directly.
      EXPECT_EQ(type_of(last), c.final_type) << c.node;
      const auto* bn = producer(h, std::string(c.node) + "@batchnorm");
      // Checked in both directions: an intermediate tensor that should not exist fails just like a
      // missing one.
      EXPECT_EQ(bn != nullptr, c.batchnorm) << c.node;
      if (bn != nullptr) {
        EXPECT_EQ(type_of(bn), "QYNET_BATCHNORM") << c.node;
      }
    }
    // Computed mean: the broadcast chain.
    for (const char* t : {"expand_mean", "sub", "var+eps", "1/stdvar", "expand_var", "batchnorm"})
      EXPECT_NE(producer(h, std::string("bn_computed@") + t), nullptr) << t;
    // Computed offset: the scale as a constant, the broadcast affine step.
    for (const char* t : {"expand_scale", "scale", "expand_bias"})
      EXPECT_NE(producer(h, std::string("bn_offset_in@") + t), nullptr) << t;
    // Training: reductions for the batch statistics.
    const auto* mean = producer(h, "bn_train@mean");
    ASSERT_NE(mean, nullptr);
    EXPECT_EQ(type_of(mean), "QYNET_REDUCE_FULL");
    EXPECT_EQ(type_of(producer(h, "bn_train@var")), "QYNET_REDUCE_FULL");
    // No transposes for a channels-first node.
    EXPECT_EQ(producer(h, "bn_plain@itrans"), nullptr);
  });
  IN_CHILD({
    void* h = nn_convert("bn_nan", {"x"}, {"bn_nan", "bn_v1"});
    EXPECT_EQ(type_of(producer(h, "bn_nan")), "QYNET_SCALE");
    EXPECT_EQ(type_of(producer(h, "bn_v1")), "QYNET_BATCHNORM");
  });
  // TensorFlow's training form normalises with the biased variance.
  const std::vector<float> tf = npy_floats(fx("bn_nhwc.bn_train.npy"));
  // Both arrays are read from fixture files, so this part does not involve the converter; it
  // checks the rule that the training case relies on. The biased variance divides by the number of
  // values: for 1 and 3 it is 1, where the unbiased one is 2.
  const std::vector<float> np = npy_floats(fx("bn_train_numpy.npy"));
  // The loop indexes both arrays by the first one's size, so unequal lengths must end the test
  // here.
  ASSERT_EQ(tf.size(), np.size());
  for (size_t i = 0; i < tf.size(); ++i) ASSERT_NEAR(tf[i], np[i], 1e-4) << i;
}

// The prod node becomes an elementwise product followed by a reduction, as entry (i, j) of a
// matrix product is the sum over k of left(i, k) * right(k, j). The adjoint of bmm's second
// operand is a transpose layer of its own, turning [2,5,3] into [2,3,5], and the product must read
// that layer's output; bmmc must do without one.
TEST(NNMatMul, FullyConnectedBroadcastProductAndAdjoint) {
  QY_REQUIRE_NN_FIXTURES();
  IN_CHILD({
    void* h = nn_convert("matmul", {"a", "b", "p", "q"}, {"fc", "fct", "prod", "bmm", "bmmc"});
    EXPECT_EQ(type_of(producer(h, "fc")), "QYNET_FC");
    EXPECT_EQ(type_of(producer(h, "fct")), "QYNET_FC");
    for (const char* t : {"prod@left", "prod@right", "prod@mul"})
      EXPECT_NE(producer(h, t), nullptr) << t;
    EXPECT_EQ(type_of(producer(h, "prod")), "QYNET_REDUCE_FULL");
    const auto* adj = producer(h, "bmm@adj_y");
    ASSERT_NE(adj, nullptr);
    EXPECT_EQ(type_of(adj), "QYNET_TRANSPOSE");
    EXPECT_EQ(shape_of(adj->get_output_tensors().at(0)), (Ints{2, 3, 5}));
    const auto* bmm = producer(h, "bmm");
    ASSERT_NE(bmm, nullptr);
    EXPECT_EQ(type_of(bmm), "QYNET_BATCH_MATMUL");
    EXPECT_EQ(bmm->get_input_tensors().at(1)->get_name(), "bmm@adj_y");
    EXPECT_EQ(producer(h, "bmmc@adj_y"), nullptr);
    EXPECT_EQ(type_of(producer(h, "bmmc")), "QYNET_BATCH_MATMUL");
  });
}

// ---- numbers on the C model

struct CompileCase {
  // Names the .pb file and the input files, and is also passed to the compile as the net's name.
  const char* graph;
  Names inputs;
  // Only these nodes are asked for, so one graph can appear in several rows that each compile a
  // different part of it.
  Names outputs;
  const char* values;  // the fixture whose values the references must equal
};

// The position of a row becomes part of its test's name, so inserting one in the middle renames
// all the tests after it; new rows are best added at the end.
const CompileCase kCompiles[] = {
    {"conv_nhwc", {"x"}, {"c", "s2", "dil", "dw"}, "conv_nhwc"},
    {"conv_nchw", {"x"}, {"c", "s2", "dil", "dw"}, "conv_nchw"},
    {"pool_nhwc", {"x"}, {"max", "avg", "avgv", "max1"}, "pool_nhwc"},
    {"pool_nchw", {"x"}, {"max", "avg", "avgv", "max1"}, "pool_nchw"},
    {"bn_nhwc", {"x", "m", "off"}, {"bn_plain", "bn_near_one", "bn_neg_zero"}, "bn_nhwc"},
    {"bn_nhwc", {"x", "m", "off"}, {"bn_bias_only", "bn_affine"}, "bn_nhwc"},
    {"bn_nhwc", {"x", "m", "off"}, {"bn_computed", "bn_offset_in"}, "bn_nhwc"},
    {"bn_nhwc", {"x", "m", "off"}, {"bn_train"}, "bn_nhwc"},
    {"bn_nchw", {"x", "m", "off"}, {"bn_plain", "bn_near_one", "bn_neg_zero"}, "bn_nchw"},
    {"bn_nchw", {"x", "m", "off"}, {"bn_bias_only", "bn_affine"}, "bn_nchw"},
    {"bn_nchw", {"x", "m", "off"}, {"bn_computed", "bn_offset_in"}, "bn_nchw"},
    {"bn_nchw", {"x", "m", "off"}, {"bn_train"}, "bn_nchw"},
    {"deconv_nhwc", {"x", "sizes"}, {"t"}, "deconv_nhwc"},
    {"deconv_nchw", {"x", "sizes"}, {"t"}, "deconv_nchw"},
    {"lrn", {"x"}, {"lrn"}, "lrn"},
    {"nd3", {"x"}, {"c3", "mp3", "ap3", "t3"}, "nd3"},
    {"dw_dilated", {"x"}, {"dd2", "dd3", "ddv"}, "dw_dilated"},
    {"matmul", {"a", "b", "p", "q"}, {"fc", "fct", "prod", "bmm", "bmmc"}, "matmul"},
    // All eight batch-norm outputs in one net (the time-step combine once
    // left a load beside its consumer here).
    {"bn_nhwc", {"x", "m", "off"},
     {"bn_plain", "bn_near_one", "bn_neg_zero", "bn_bias_only", "bn_affine", "bn_computed",
      "bn_offset_in", "bn_train"},
     "bn_nhwc"},
    {"bn_nchw", {"x", "m", "off"},
     {"bn_plain", "bn_near_one", "bn_neg_zero", "bn_bias_only", "bn_affine", "bn_computed",
      "bn_offset_in", "bn_train"},
     "bn_nchw"},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// CompileCase. Without it, a failing case would be printed as the raw bytes of the struct.
void PrintTo(const CompileCase& c, std::ostream* os) { *os << c.graph; }

class NNCompile : public ::testing::TestWithParam<CompileCase> {};

// Two separate runs of the same row: first the front end alone, whose values are compared with the
// fixture, then a full compile that checks the compiled net's results. A failure in the first part
// therefore points at the conversion or its references rather than at the compiled model.
TEST_P(NNCompile, ReferencesEqualTensorFlowAndTheResultCheckPasses) {
  QY_REQUIRE_NN_FIXTURES();
  const CompileCase& c = GetParam();
  // The references the front end stores (channels-first ones from the
  // channels-last kernels) against TensorFlow's outputs.
  IN_CHILD({
    std::unordered_set<std::string> outs(c.outputs.begin(), c.outputs.end());
    nn_convert(c.graph, c.inputs, outs);
    auto values = QYOp::getDeviceValues();
    for (const auto& o : c.outputs) {
      // This must stop before the next line: operator[] on a missing output would insert a null
      // buffer, and expect_near would read through it.
      ASSERT_EQ(values.count(o), 1u) << o;
      expect_near(values[o], fx(std::string(c.values) + "." + o + ".npy"), o);
    }
    for (auto& [name, buffer] : values) delete[] buffer;
  });
  const std::string dir = qytest::make_temp_dir();
  // The death test runs the statement in a child process, so the environment variable set there
  // does not reach other tests. Status 0 is reached only if compile returns; a refusal that ends
  // the process with another status fails the test. The empty pattern matches any output, leaving
  // the status as the sole criterion.
  EXPECT_EXIT(
      {
        setenv("CMODEL_GLOBAL_MEM_SIZE", "0x20000000", 1);
        auto in = nn_feeds(c.graph, c.inputs);
        std::unordered_set<std::string> outs(c.outputs.begin(), c.outputs.end());
        qy::compile(fx(std::string(c.graph) + ".pb"), c.graph, "QY7104X", dir, in, outs, true,
                    2, false, false, false, qy::kCompile, {}, true);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Graphs, NNCompile, ::testing::ValuesIn(kCompiles),
                         [](const ::testing::TestParamInfo<CompileCase>& i) {
                           // Test names must be unique, and the batch-norm graphs occur in several
                           // rows, so the index is appended: the first bn_nhwc row is number 4 and
                           // becomes bn_nhwc_4.
                           return std::string(i.param.graph) + "_" + std::to_string(i.index);
                         });

// ---- refusals: one line naming the node, status 255

TEST(NNRefusals, EachNamesTheNode) {
  QY_REQUIRE_NN_FIXTURES();
  // Each pair is the fixture's name without its refuse_ prefix and the expected message. The
  // message is a regular expression, hence the escaped parentheses in the failed conditions.
  const std::pair<const char*, const char*> cases[] = {
      {"computed_filter", "Check failed: IS_CONST\\(1\\)"},
      {"grouped", "grouped convolution"},
      {"empty", "empty output window"},
      {"avg_factor", "exponential_avg_factor_ == 1.f"},
      {"bn5d", "data format NDHWC"},
      {"transpose_a", "Check failed: !transpose_a_"},
      {"adj_const", "Check failed: !adj_y_"},
      {"conv3d_stride16",
       "3-D convolution of height and width stride 16x16: 3-D convolutions "
       "take strides up to 15"},
  };
  for (const auto& [name, text] : cases) {
    // The computed filter is itself a placeholder, w, and needs a stored input of its own; the
    // other graphs have x alone.
    const Names inputs = std::string(name) == "computed_filter" ? Names{"x", "w"} : Names{"x"};
    // The fixtures give the refused node the name y, so one pattern serves every case: the reason,
    // then the node in brackets at some point after it. The conversion runs in the death test's
    // child process, whose exit status must be 255; a conversion that returns normally fails the
    // case.
    EXPECT_EXIT(nn_convert(std::string("refuse_") + name, inputs, {"y"}),
                ::testing::ExitedWithCode(255), std::string(text) + ".*\\[node y\\]")
        << name;
  }
}

}  // namespace
