// The group post transforms: a lone convolution covering its input becomes a
// fully connected layer whose product equals the convolution's; the QY7104's
// Winograd weights are re-laid out for the backend's channel split, for a
// local concat's lanes and for double buffering, as numpy transliterations
// of those layouts say; 3-D weights take each chip's shapes and 8-bit
// per-channel coefficients are repeated over the depth (numpy.tile).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "backend_test_util.h"
#include "graph/qycompiler_net_graph.h"
#include "graph_test_layer.h"
#include "optimizer/layer_group/qycompiler_post_transform.h"
#include "qycompiler_net_timestep.h"
#include "qyfunc/qyfunc.h"
#include "qyfunc/qytpu_arch_info.h"
#include "test_util.h"

namespace qytest {
namespace {

// The fixed seed makes a run repeatable. Values are whole numbers from -100 to 100, so they fit
// int8_t without wrapping and are exact in float, which lets later checks compare for equality.
template <typename T>
std::vector<T> random_values(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<T> v(n);
  for (auto& x : v) x = static_cast<T>(std::uniform_int_distribution<int>(-100, 100)(gen));
  return v;
}

// The count handed over is in elements, not bytes, so T must have the width that dtype names:
// int16_t with DTYPE_INT16, float with DTYPE_FP32.
template <typename T>
void put_host(tensor_param& p, const std::vector<T>& values, DATA_TYPE_T dtype) {
  p.host_mem.raw_assign(values.data(), static_cast<int64_t>(values.size()), dtype);
}

// Looks the tensor up by id at the time of the call, so after a transform it yields the rewritten
// data. T must match the element type the tensor holds by then.
template <typename T>
std::vector<T> host_of(NetGraph& net, int id) {
  return net.get_tensor_param(id).host_mem.to_vector<T>();
}

void write_floats(const std::string& path, const std::vector<float>& v) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size() * 4));
}

// A ReLU after `out`, so that a group holds two layers.
int add_relu_after(NetGraph& net, const char* out) {
  // The descriptor is copied because it serves twice, for the existing tensor `out` and for the
  // new one named with "_relu" appended. Its host memory is emptied first so that the ReLU's
  // tensors bring no data along.
  Graph* g = net.get_basic_graph();
  tensor_param p = g->get_tensor_by_name(out)->param;
  p.host_mem = HostMem();
  layer_param relu(QYNET_RELU);
  return g->add_layer(relu, Named{{out, p}}, Named{{std::string(out) + "_relu", p}})->get_id();
}

// Ids rather than pointers are kept, so a test can look the layer and its weight up again after
// the transform has changed them. They stay -1 until build_conv fills them.
struct ConvNet {
  NetGraph net;
  int layer = -1, input = -1, weight = -1;
};

// A convolution of an [2, C, H, W] input by a [C, N, kh, kw]-shaped weight.
void build_conv(ConvNet& c, int C, int H, int W, int N, int kh, int kw, DATA_TYPE_T in_type,
                const std::vector<float>& weights, bool bias) {
  Graph* g = c.net.get_basic_graph();
  layer_param lp(QYNET_CONV);
  conv_layer_param& conv = lp.layer_param_u.conv_param;
  conv.groups = 1;
  conv.kh = kh;
  conv.kw = kw;
  // Unit strides and dilations are part of what lets the convolution become a fully connected
  // layer; the test of unqualified convolutions edits one of these fields after the build.
  conv.dh = conv.dw = conv.stride_h = conv.stride_w = 1;
  // An arbitrary mark: the conversion test expects to find the same 3 in the fully connected
  // parameters, which shows that the value is carried over.
  conv.rshift_num = 3;
  tensor_param w = tp(QYNET_COEFF, DTYPE_FP32, {C, N, kh, kw});
  put_host(w, weights, DTYPE_FP32);
  Named ins = {{"x", tp(QYNET_NEURON, in_type, {2, C, H, W})}, {"w", w}};
  // The bias is a third input with one value for each of the N outputs. The conversion test asks
  // for it and then expects have_bias to be 1.
  if (bias) ins.push_back({"b", coeff({1, N, 1, 1}, std::vector<float>(N, 1.0f))});
  // The output is 1x1 in space because callers pass a kernel as large as the input: with stride 1
  // and no pad, (H - kh) + 1 = 1, and likewise for the width.
  GraphNode* l = g->add_layer(lp, ins, Named{{"y", neuron({2, N, 1, 1})}});
  c.layer = l->get_id();
  c.input = g->get_tensor_by_name("x")->get_id();
  c.weight = g->get_tensor_by_name("w")->get_id();
}

// The weight as each chip's arranger leaves it: QY7102 [N][C][kh][kw];
// QY7104 [N][kh*kw][C] (C even here).
const char* kConvFcOracle = R"PY(
import numpy as np
fails = []
for chip in ('QY7102', 'QY7104'):
    C, H, W, N = 4, 3, 5, 6
    src = np.fromfile('w_%s.bin' % chip, np.float32)
    fc = np.fromfile('fc_%s.bin' % chip, np.float32).reshape(C * H * W, N)
    if chip == 'QY7102':
        wt = src.reshape(N, C, H, W)
    else:
        wt = src.reshape(N, H * W, C).transpose(0, 2, 1).reshape(N, C, H, W)
    x = np.random.default_rng(3).standard_normal((2, C, H, W)).astype(np.float64)
    conv = np.einsum('mchw,nchw->mn', x, wt.astype(np.float64))
    prod = x.reshape(2, -1) @ fc.astype(np.float64)
    if not np.allclose(conv, prod, rtol=1e-12, atol=1e-9):
        fails.append(chip + ': the FC product differs from the convolution')
open('fails.txt', 'w').write('\n'.join(fails))
)PY";

// Compares products instead of weight layouts: the original weights and the converted ones both go
// to numpy, which applies each to the same random input. A wrong transposition shows up as a
// different product even when the shape is right.
TEST(GroupPostTransform, LoneFullInputConvolutionBecomesAnEqualFullyConnectedLayer) {
  QY_REQUIRE_NUMPY();
  const std::string dir = make_temp_dir();
  const int C = 4, H = 3, W = 5, N = 6;
  for (const char* chip : {"QY7102", "QY7104"}) {
    // The pointer is not kept; what matters is that construction selects the chip the following
    // calls work for. It therefore comes before the graph is built and transformed.
    new TPUInfo(chip);
    ConvNet c;
    // 4 * 3 * 5 * 6 = 360 values. The four sizes all differ, so two axes swapped by mistake cannot
    // go unnoticed.
    const std::vector<float> weights = random_values<float>(size_t(C) * H * W * N, 11);
    build_conv(c, C, H, W, N, H, W, DTYPE_FP32, weights, true);
    // Enters through the whole group pass with a group of one layer, so this also covers the pass
    // reaching the conversion; the test of unqualified convolutions calls convert_conv_to_fc
    // directly.
    layer_group_post_transform(&c.net, {LgInfo{{c.layer}, GROUP_NORMAL}});
    const layer_param& lp = c.net.get_layer_param(c.layer);
    // Fatal on purpose: the parameters are a union, and reading fc_param below has a meaning only
    // once the layer type is QYNET_FC.
    ASSERT_EQ(lp.layer_type, QYNET_FC) << chip;
    EXPECT_EQ(lp.layer_param_u.fc_param.have_bias, 1);
    EXPECT_EQ(lp.layer_param_u.fc_param.transpose, 0);
    EXPECT_EQ(lp.layer_param_u.fc_param.if_activated, 0);
    EXPECT_EQ(lp.layer_param_u.fc_param.active_layer_type, LAYER_UNKNOWN);
    EXPECT_EQ(lp.layer_param_u.fc_param.rshift_num, 3);
    EXPECT_EQ(lp.layer_param_u.fc_param.requant_mode, -1);
    EXPECT_EQ(lp.layer_param_u.fc_param.out_dtype, 0) << "the union is cleared first";
    const tensor_param& w = c.net.get_tensor_param(c.weight);
    // The weight becomes a matrix with a row for each input element and a column for each output:
    // 4 * 3 * 5 = 60 rows by 6 columns, stored as {60, 1, 1, 6}. The oracle reshapes the converted
    // file the same way.
    EXPECT_EQ(std::vector<int>(w.shape, w.shape + w.dims), (std::vector<int>{C * H * W, 1, 1, N}));
    // The originals come from the test's own vector, since the tensor's host memory now holds the
    // converted weights.
    write_floats(dir + "/w_" + chip + ".bin", weights);
    write_floats(dir + "/fc_" + chip + ".bin", host_of<float>(c.net, c.weight));
  }
  ASSERT_EQ(run_python(dir, kConvFcOracle), 0);
  // The script writes this file even when nothing failed, and then it is empty. Comparing its text
  // with "" prints the names of the failing chips instead of a bare false.
  const std::vector<char> fails = read_binary<char>(dir + "/fails.txt");
  EXPECT_EQ(std::string(fails.begin(), fails.end()), "");
}

// Each row departs in one respect from a convolution that would be converted: C 4, input 3x5,
// kernel 3x5, FP32, alone in its group, on the QY7104 or the QY7102. A row that turns into a fully
// connected layer thus points at the one condition that was missed.
TEST(GroupPostTransform, ConvolutionsThatDoNotQualifyStay) {
  struct Case {
    const char* what;
    const char* chip;
    // Runs after the graph is built and before the conversion, so it can spoil a single field of
    // an otherwise fitting layer. Rows whose difference lies in the build arguments pass an empty
    // function.
    void (*edit)(ConvNet&);
    // The defaults from here on describe the fitting case, so a row spells out these members only
    // as far as it needs to differ.
    int C = 4;
    DATA_TYPE_T in = DTYPE_FP32;
    bool group_of_two = false;
  };
  const Case cases[] = {
      {"a pad", "QY7104",
       [](ConvNet& c) { c.net.get_layer_param(c.layer).layer_param_u.conv_param.pad_w = 1; }},
      {"a stride", "QY7104",
       [](ConvNet& c) { c.net.get_layer_param(c.layer).layer_param_u.conv_param.stride_h = 2; }},
      {"a dilation", "QY7102",
       [](ConvNet& c) { c.net.get_layer_param(c.layer).layer_param_u.conv_param.dw = 2; }},
      {"a fused scale", "QY7102", [](ConvNet& c) { c.net.get_layer_param(c.layer).if_scale = 1; }},
      {"a fused batch norm", "QY7104",
       [](ConvNet& c) { c.net.get_layer_param(c.layer).if_batchnorm = 1; }},
      {"a kernel smaller than the input", "QY7104",
       [](ConvNet& c) { c.net.get_layer_param(c.layer).layer_param_u.conv_param.kh = 2; }},
      {"groups equal to one input channel", "QY7104", [](ConvNet&) {}, 1},
      {"an FP16 input", "QY7104", [](ConvNet&) {}, 4, DTYPE_FP16},
      {"the QY7104X", "QY7104X", [](ConvNet&) {}},
      {"a group of two layers", "QY7104", [](ConvNet&) {}, 4, DTYPE_FP32, true},
  };
  for (const Case& c : cases) {
    new TPUInfo(c.chip);
    ConvNet net;
    // The count follows C: 4 * 3 * 5 * 6 = 360 normally and 90 for the row with a single input
    // channel. The weights stay FP32 even where the input is FP16.
    const std::vector<float> weights = random_values<float>(size_t(c.C) * 3 * 5 * 6, 5);
    build_conv(net, c.C, 3, 5, 6, 3, 5, c.in, weights, false);
    c.edit(net);
    std::vector<int> ids = {net.layer};
    // The ReLU joins the convolution's group, so the convolution is no longer alone although its
    // own parameters still fit.
    if (c.group_of_two) ids.push_back(add_relu_after(net.net, "y"));
    convert_conv_to_fc(&net.net, {ids});
    EXPECT_EQ(net.net.get_layer_param(net.layer).layer_type, QYNET_CONV) << c.what;
    // The layer type alone would miss a conversion that rearranged the weights and then backed
    // out, so the data must be unchanged as well.
    EXPECT_EQ(host_of<float>(net.net, net.weight), weights) << c.what;
  }
}

// ---- the QY7104's Winograd weights

struct WinogradNet {
  // The time step carries the local concat and double-buffer flags that the local transforms read.
  // The global transform takes only the graph, so the split cases leave it untouched.
  NetGraph net;
  NetTimeStep ts;
  int layer = -1, weight = -1, bias = -1, out = -1;
};

// A Winograd convolution (weights already in 4x4 tiles, 8-bit) of `groups`
// groups; the weight tensor's shape holds exactly the bytes of its layout.
void build_winograd(WinogradNet& w, int ic, int oc, int groups, bool merged, bool bias,
                    const std::vector<int>& wshape, const std::vector<int8_t>& wdata,
                    const std::vector<int16_t>& bdata) {
  Graph* g = w.net.get_basic_graph();
  layer_param lp(QYNET_CONV);
  conv_layer_param& conv = lp.layer_param_u.conv_param;
  conv.groups = groups;
  conv.kh = conv.kw = 3;
  conv.use_winograd = 2;
  // When merged, the 16-bit bias values lie inside the weight tensor, 2 bytes for each output
  // channel behind the lane's weights, and the layer gets no separate bias input. wshape must then
  // count those bytes too.
  conv.merge_weight_bias = merged ? 1 : 0;
  tensor_param wt(QYNET_COEFF, DTYPE_INT8);
  wt.dims = static_cast<int>(wshape.size());
  // The static and the dynamic shape are set alike, so whichever of them is read gives the same
  // size. The product of wshape must equal wdata.size(), because put_host stores the vector's own
  // length.
  for (size_t i = 0; i < wshape.size(); ++i) wt.shape[i] = wt.shape_dyn[i] = wshape[i];
  put_host(wt, wdata, DTYPE_INT8);
  Named ins = {{"x", tp(QYNET_NEURON, DTYPE_INT8, {1, ic, 8, 8})}, {"w", wt}};
  // bdata is used only when a separate bias is asked for; otherwise callers pass an empty vector
  // and w.bias stays -1.
  if (bias) {
    tensor_param bt = tp(QYNET_COEFF, DTYPE_INT16, {1, static_cast<int>(bdata.size()), 1, 1});
    put_host(bt, bdata, DTYPE_INT16);
    ins.push_back({"b", bt});
  }
  GraphNode* l = g->add_layer(lp, ins, Named{{"y", tp(QYNET_NEURON, DTYPE_INT8, {1, oc, 8, 8})}});
  w.layer = l->get_id();
  w.weight = g->get_tensor_by_name("w")->get_id();
  w.out = g->get_tensor_by_name("y")->get_id();
  if (bias) w.bias = g->get_tensor_by_name("b")->get_id();
}

// Transliterations of the three layouts, on the byte arrays the test wrote.
const char* kWinogradOracle = R"PY(
import numpy as np
NPU, E = 64, 64
def cd(a, b): return -(-a // b)
fails = []
for line in open('cases.txt'):
    v = line.split()
    name, kind = v[0], v[1]
    g, icg, ocg, merged, sb, S, c0, dbuf = map(int, v[2:10])
    w = np.fromfile(name + '.w', np.uint8)
    got = np.fromfile(name + '.w.out', np.uint8)
    q4 = cd(icg, 4)
    if kind == 'split':
        P, R = min(ocg, NPU), cd(ocg, NPU)
        mb = 2 if merged else 0
        blk = R * mb + q4 * R * E
        b = np.fromfile(name + '.b', np.uint8) if sb else None
        want, wantb = [], []
        for j in range(g):
            first = 0
            for k in range(S):
                rows = R // S + (1 if k < R % S else 0)
                for l in range(P):
                    base = (j * P + l) * blk
                    for m in range(q4):
                        for r in range(first, first + rows):
                            want.append(w[base + (m * R + r) * E: base + (m * R + r + 1) * E])
                    if mb:
                        for r in range(first, first + rows):
                            want.append(w[base + q4 * R * E + r * 2: base + q4 * R * E + r * 2 + 2])
                    if sb:
                        for r in range(first, first + rows):
                            o = ((j * P + l) * R + r) * 2
                            wantb.append(b[o:o + 2])
                first += rows
        want = np.concatenate(want)
        if not np.array_equal(got, want):
            fails.append(name + ': weights differ')
        if sorted(got.tolist()) != sorted(w.tolist()):
            fails.append(name + ': bytes lost or duplicated')
        if sb:
            gotb = np.fromfile(name + '.b.out', np.uint8)
            if not np.array_equal(gotb, np.concatenate(wantb)):
                fails.append(name + ': bias differs')
    else:
        Cw, Hw, Ww = map(int, v[10:13])
        src = w
        if c0 + ocg > NPU:
            R2 = cd(ocg + c0, NPU)
            dst = np.zeros(g * NPU * R2 * Ww, np.uint8)
            for i in range(g):
                for k in range(ocg):
                    fr = i * Cw * Hw * Ww + (k % NPU) * Hw * Ww
                    to = i * NPU * R2 * Ww + ((k + c0) % NPU) * R2 * Ww
                    for jj in range(q4):
                        s0 = fr + jj * Hw * E + (k // NPU) * E
                        d0 = to + jj * R2 * E + ((k + c0) // NPU) * E
                        dst[d0:d0 + E] = src[s0:s0 + E]
                    if merged:
                        s0 = fr + q4 * Hw * E + (k // NPU) * 2
                        d0 = to + q4 * R2 * E + ((k + c0) // NPU) * 2
                        dst[d0:d0 + 2] = src[s0:s0 + 2]
            src, Cw, Hw = dst, NPU, R2
        if dbuf:
            dst = np.zeros_like(src)
            for m in range(g):
                for n in range(Cw):
                    lane = (m * Cw + n) * Hw * Ww
                    for r in range(Hw):
                        for q in range(q4):
                            dst[lane + r * Ww + q * E: lane + r * Ww + (q + 1) * E] = \
                                src[lane + q * Hw * E + r * E: lane + q * Hw * E + (r + 1) * E]
                        if merged:
                            dst[lane + r * Ww + q4 * E: lane + r * Ww + q4 * E + 2] = \
                                src[lane + q4 * Hw * E + r * 2: lane + q4 * Hw * E + r * 2 + 2]
            src = dst
        if not np.array_equal(got, src):
            fails.append(name + ': weights differ')
open('fails.txt', 'w').write('\n'.join(fails))
)PY";

// Like write_floats but for elements of any width: the oracle reads these files as uint8 and steps
// over 16-bit bias values two bytes at a time.
template <typename T>
void write_bytes(const std::string& path, const std::vector<T>& v) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(v.data()),
             static_cast<std::streamsize>(v.size() * sizeof(T)));
}

// The test prepares inputs and results as files, adds a line to cases.txt for each case, and lets
// a single Python run check them all at the end. The split cases go through the global transform,
// the local ones through winograd_post_transform.
TEST(GroupPostTransform, Qy7104WinogradWeightsTakeTheLayoutsOfTheirModel) {
  QY_REQUIRE_NUMPY();
  // The children re-run this test up to their own statement: they find the
  // parent's folder through the environment they inherit.
  const char* kDirVar = "QY_POST_TRANSFORM_TEST_DIR";
  const char* inherited = getenv(kDirVar);
  const std::string dir = inherited != nullptr ? inherited : make_temp_dir();
  setenv(kDirVar, dir.c_str(), 1);
  // ic and oc are totals over the g groups. S is the split the stubbed backend answers with, and
  // the oracle cuts each lane's rows into S runs, the first ones taking the remainder: 4 rows
  // split by 3 become runs of 2, 1 and 1. With S 1 the bytes keep their order.
  struct Split {
    const char* name;
    int g, ic, oc, merged, bias, S;
  };
  // Global: ICg 5 (two tile columns), OCg 70 or 200 (2 or 4 rows per lane).
  const Split splits[] = {
      {"split2_bias", 2, 10, 140, 0, 1, 2},
      {"split3_merged", 1, 5, 200, 1, 0, 3},
      {"split1_kept", 1, 5, 200, 1, 0, 1},
  };
  std::ofstream cases(dir + "/cases.txt");
  for (const Split& s : splits) {
    const std::string base = dir + "/" + s.name;
    // Each case sets up the backend and its stubbed answer in a process of its own, so one case's
    // S cannot reach the next. For split3_merged, 200 outputs need 4 rows on 64 lanes, and a
    // lane's block is 4 * 2 + 2 * 4 * 64 = 520 bytes; for split2_bias it is 2 * 2 * 64 = 256.
    QY_IN_CHILD(true, {
      new TPUInfo("QY7104");
      QYFunc::init(QY7104);
      StubLog::set_result(s.S);
      const int ocg = s.oc / s.g, R = (ocg + 63) / 64, P = std::min(ocg, 64), q4 = 2;
      const int block = R * (s.merged ? 2 : 0) + q4 * R * 64;
      const std::vector<int8_t> w = random_values<int8_t>(size_t(s.g) * P * block, 17);
      const std::vector<int16_t> b = random_values<int16_t>(size_t(s.g) * P * R, 19);
      WinogradNet net;
      build_winograd(net, s.ic, s.oc, s.g, s.merged, s.bias, {s.g, P, block, 1}, w,
                     s.bias ? b : std::vector<int16_t>{});
      update_global_winograd_weight(&net.net, {{net.layer}});
      write_bytes(base + ".w", w);
      write_bytes(base + ".w.out", host_of<int8_t>(net.net, net.weight));
      if (s.bias) {
        // Written only for a separate bias; the oracle opens these two files only when the bias
        // size in cases.txt is not 0.
        write_bytes(base + ".b", b);
        write_bytes(base + ".b.out", host_of<int16_t>(net.net, net.bias));
      }
    });
    // The field order is the contract with the script: group count, inputs and outputs per group,
    // merged, bytes of a separate bias value, S, c0, double buffering. The first case reads
    // "split2_bias split 2 5 70 0 2 2 0 0".
    cases << s.name << " split " << s.g << " " << s.ic / s.g << " " << s.oc / s.g << " " << s.merged
          << " " << (s.bias ? 2 : 0) << " " << s.S << " 0 0\n";
  }
  // Local: the output stored at channel c0 of a local concat; double buffering.
  struct Local {
    const char* name;
    int g, ic, oc, merged, c0, dbuf;
  };
  // A shift matters only if c0 plus the outputs per group passes 64 lanes: 30 + 40 = 70 spills
  // into a second row, while 20 + 40 = 60 leaves the weights as they are. shift_then_regroup does
  // both steps, 10 + 60 = 70 and then the double-buffer order, so their sequence is tested too.
  const Local locals[] = {
      {"shift_merged", 1, 8, 40, 1, 30, 0},
      {"shift_kept", 1, 8, 40, 0, 20, 0},
      {"shift_then_regroup", 2, 16, 120, 1, 10, 1},
      {"regroup", 1, 8, 128, 0, 0, 1},
  };
  for (const Local& l : locals) {
    const std::string base = dir + "/" + l.name;
    new TPUInfo("QY7104");
    const int ocg = l.oc / l.g, icg = l.ic / l.g, q4 = (icg + 3) / 4;
    const int Cw = std::min(ocg, 64), Hw = (ocg + 63) / 64;
    // Bytes for all rows of a lane: in shift_then_regroup, 8 inputs per group give q4 = 2, and one
    // row gives 2 * 64 + 2 = 130. The script receives Cw, Hw and Ww and steps from lane to lane by
    // Hw * Ww, so both sides must use the same formula.
    const int Ww = q4 * Hw * 64 + (l.merged ? Hw * 2 : 0);
    const std::vector<int8_t> w = random_values<int8_t>(size_t(l.g) * Cw * Hw * Ww, 23);
    WinogradNet net;
    build_winograd(net, l.ic, l.oc, l.g, l.merged, false, {l.g, Cw, Hw, Ww}, w, {});
    Graph* g = net.net.get_basic_graph();
    // The concat puts "a" with its c0 channels ahead of "y", so "y" begins at channel c0. "y"
    // already exists in the graph, which is why an empty descriptor is enough for it here.
    if (l.c0 > 0) {
      layer_param concat(QYNET_CONCAT);
      GraphNode* cl = g->add_layer(
          concat,
          Named{{"a", tp(QYNET_NEURON, DTYPE_INT8, {1, l.c0, 8, 8})}, {"y", tensor_param()}},
          Named{{"cat", tp(QYNET_NEURON, DTYPE_INT8, {1, l.c0 + l.oc, 8, 8})}});
      // The flag ties the convolution's output to the concat layer, and the transform learns the
      // shift from that. The concat itself is not in the group passed below.
      net.ts.set_st_by_localconcatway_flag(net.out, cl->get_id());
    }
    if (l.dbuf) net.ts.set_use_double_buffer_flag(net.weight, net.layer);
    // Added after the concat, so "y" has two readers where c0 > 0. The ReLU brings the group to
    // two layers, which makes it a local one.
    const int relu = add_relu_after(net.net, "y");
    winograd_post_transform(&net.net, &net.ts, LgInfo{{net.layer, relu}, GROUP_NORMAL});
    write_bytes(base + ".w", w);
    write_bytes(base + ".w.out", host_of<int8_t>(net.net, net.weight));
    // The 0 and 1 in the middle stand in the places of the separate bias size and S, which local
    // cases do not use; the three lane sizes follow only on local lines.
    cases << l.name << " local " << l.g << " " << icg << " " << ocg << " " << l.merged << " 0 1 "
          << l.c0 << " " << l.dbuf << " " << Cw << " " << Hw << " " << Ww << "\n";
  }
  // Closing flushes the buffered lines; without it the script could read an incomplete list and
  // pass over cases.
  cases.close();
  // The variable would otherwise outlive this test, and a later run of it in the same process
  // would take the old folder for an inherited one.
  unsetenv(kDirVar);
  ASSERT_EQ(run_python(dir, kWinogradOracle), 0);
  const std::vector<char> fails = read_binary<char>(dir + "/fails.txt");
  EXPECT_EQ(std::string(fails.begin(), fails.end()), "");
}

// ---- 3-D groups

struct Net3d {
  NetGraph net;
  int layer = -1, weight = -1;
};

// method is stored only for a convolution; the deconvolution branch ignores it. groups must divide
// ic and oc, since the weight shapes use the quotients.
void build_3d(Net3d& n, layer_type type, DATA_TYPE_T wtype, int ic, int oc, int groups,
              int method) {
  Graph* g = n.net.get_basic_graph();
  layer_param lp(type);
  const int kt = 2, kh = 3, kw = 3;
  std::vector<int> wshape;
  if (type == QYNET_CONV3D) {
    conv3d_layer_param& p = lp.layer_param_u.conv3d_param;
    p.groups = groups;
    p.kt = kt;
    p.kh = kh;
    p.kw = kw;
    p.method = method;
    // The two types order their weights differently: with ic 6, oc 8 and 2 groups a convolution
    // has {8, 3, 2, 3, 3}, and the deconvolution below has {6, 4, 2, 3, 3}. Both hold 432
    // elements.
    wshape = {oc, ic / groups, kt, kh, kw};
  } else {
    deconv3d_layer_param& p = lp.layer_param_u.deconv3d_param;
    p.groups = groups;
    p.kt = kt;
    p.kh = kh;
    p.kw = kw;
    wshape = {ic, oc / groups, kt, kh, kw};
  }
  tensor_param w(QYNET_COEFF, wtype);
  w.dims = 5;
  int64_t count = 1;
  // One statement sets the static size, the dynamic size and the running product, so the element
  // count cannot drift from the shape.
  for (int i = 0; i < 5; ++i) count *= (w.shape[i] = w.shape_dyn[i] = wshape[i]);
  // The content is a mere filler, because the tests that use this builder look at shapes, sizes
  // and refusals and not at values.
  std::vector<uint8_t> bytes(size_t(count) * TPUInfo::get_data_byte_size(wtype), 1);
  w.host_mem.raw_assign(bytes.data(), count, wtype);
  GraphNode* l = g->add_layer(lp, Named{{"x", tp(QYNET_NEURON, wtype, {1, ic, 4, 6, 6})}, {"w", w}},
                              Named{{"y", tp(QYNET_NEURON, wtype, {1, oc, 4, 6, 6})}});
  n.layer = l->get_id();
  n.weight = g->get_tensor_by_name("w")->get_id();
}

// Checks the shape and the size of the data, not the order of the elements. The same weight can
// give different shapes for a group of one layer and for a local group, so many rows come in
// pairs.
TEST(GroupPostTransform, ThreeDimensionalWeightsTakeEachChipsShape) {
  struct Case {
    const char* chip;
    layer_type type;
    DATA_TYPE_T dtype;
    int method;
    bool local;
    std::vector<int> shape;  // ic 6, oc 8, groups 2: ICg 3, OCg 4; kt 2, kh kw 3
  };
  // clang-format off
  const Case cases[] = {
      {"QY7104", QYNET_CONV3D, DTYPE_INT8, 0, false, {1, 8, 9, 8, 1}},
      {"QY7104", QYNET_CONV3D, DTYPE_UINT8, 2, true, {1, 8, 9, 8, 1}},
      {"QY7104", QYNET_CONV3D, DTYPE_FP32, 0, false, {2, 8, 3, 10, 1}},
      {"QY7104", QYNET_CONV3D, DTYPE_FP32, 2, true, {2, 8, 9, 4, 1}},   // local: method 1
      {"QY7104", QYNET_CONV3D, DTYPE_FP32, 2, false, {8, 3, 3, 6, 1}},
      {"QY7104X", QYNET_CONV3D, DTYPE_FP32, 0, true, {2, 8, 3, 3, 3}},
      {"QY7104X", QYNET_CONV3D, DTYPE_FP32, 0, false, {8, 3, 2, 3, 3}},  // unchanged
      {"QY7104X", QYNET_CONV3D, DTYPE_FP16, 0, false, {1, 8, 1, 9, 32}},
      {"QY7104X", QYNET_CONV3D, DTYPE_BFP16, 0, true, {2, 8, 1, 9, 32}},
      {"QY7104X", QYNET_CONV3D, DTYPE_INT8, 0, false, {1, 8, 1, 9, 64}},
      {"QY7104X", QYNET_CONV3D, DTYPE_INT8, 0, true, {2, 8, 1, 9, 64}},
      {"QY7102", QYNET_CONV3D, DTYPE_FP32, 0, false, {8, 3, 2, 3, 3}},   // nothing done
      // Corvid2 runs the QY7104X classes on 32 lanes: runs of 32 channels.
      {"Corvid2", QYNET_CONV3D, DTYPE_FP32, 0, true, {2, 8, 3, 3, 3}},
      {"Corvid2", QYNET_CONV3D, DTYPE_FP16, 0, false, {1, 8, 1, 9, 32}},
      {"Corvid2", QYNET_CONV3D, DTYPE_INT8, 0, false, {1, 8, 1, 9, 32}},
      {"Corvid2", QYNET_CONV3D, DTYPE_UINT8, 0, true, {2, 8, 1, 9, 32}},
      {"Corvid2", QYNET_DECONV3D, DTYPE_BFP16, 0, false, {2, 4, 1, 9, 32}},
      {"Corvid2", QYNET_DECONV3D, DTYPE_INT8, 0, true, {2, 8, 1, 9, 32}},
      {"QY7104", QYNET_DECONV3D, DTYPE_FP32, 0, false, {2, 4, 9, 6, 1}},
      {"QY7104", QYNET_DECONV3D, DTYPE_FP32, 0, true, {2, 8, 9, 4, 1}},
      {"QY7104X", QYNET_DECONV3D, DTYPE_FP32, 0, false, {2, 4, 6, 3, 3}},
      {"QY7104X", QYNET_DECONV3D, DTYPE_FP16, 0, false, {2, 4, 1, 9, 32}},
      {"QY7104X", QYNET_DECONV3D, DTYPE_INT8, 0, false, {2, 4, 1, 9, 64}},
      {"QY7104X", QYNET_DECONV3D, DTYPE_INT8, 0, true, {2, 8, 1, 9, 64}},
  };
  // clang-format on
  for (const Case& c : cases) {
    new TPUInfo(c.chip);
    Net3d n;
    build_3d(n, c.type, c.dtype, 6, 8, 2, c.method);
    // The ReLU is appended only for local rows; a group with the layer alone stands for the global
    // case.
    const std::vector<int> ids =
        c.local ? std::vector<int>{n.layer, add_relu_after(n.net, "y")} : std::vector<int>{n.layer};
    _3D_group_post_transform(&n.net, {LgInfo{ids, GROUP_3D}});
    const tensor_param& w = n.net.get_tensor_param(n.weight);
    EXPECT_EQ(std::vector<int>(w.shape, w.shape + w.dims), c.shape)
        << c.chip << " type " << c.type << " dtype " << c.dtype << (c.local ? " local" : " global");
    int64_t count = 1;
    for (int d : c.shape) count *= d;
    // The host memory must have grown along with the shape, padding included. The element type is
    // expected to stay the same, so its width still comes from the case.
    EXPECT_EQ(w.host_mem.mem_size(), uint64_t(count) * TPUInfo::get_data_byte_size(c.dtype));
  }
}

// The input is {2, 5, 3, 4, 4}, that is 5 channels and depth 3. The local group ends with 5 * 3 =
// 15 coefficients, and the layer alone in its group keeps its 5.
TEST(GroupPostTransform, EightBitPerChannelCoefficientsRepeatOverTheDepth) {
  new TPUInfo("QY7104");
  for (bool local : {true, false}) {
    NetGraph net;
    Graph* g = net.get_basic_graph();
    const std::vector<int8_t> scale = {1, -2, 3, -4, 5};
    tensor_param s = tp(QYNET_COEFF, DTYPE_INT8, {1, 5, 1, 1});
    put_host(s, scale, DTYPE_INT8);
    layer_param lp(QYNET_SCALE);
    GraphNode* l =
        g->add_layer(lp, Named{{"x", tp(QYNET_NEURON, DTYPE_INT8, {2, 5, 3, 4, 4})}, {"s", s}},
                     Named{{"y", tp(QYNET_NEURON, DTYPE_INT8, {2, 5, 3, 4, 4})}});
    const int sid = g->get_tensor_by_name("s")->get_id();
    const std::vector<int> ids = local ? std::vector<int>{l->get_id(), add_relu_after(net, "y")}
                                       : std::vector<int>{l->get_id()};
    _3D_group_post_transform(&net, {LgInfo{ids, GROUP_3D}});
    // The whole vector is repeated once per depth step, 1 -2 3 -4 5 and then again, not each value
    // three times in a row. The five distinct values tell these two orders apart.
    std::vector<int8_t> want = scale;
    if (local)  // numpy.tile(scale, 3)
      want = {1, -2, 3, -4, 5, 1, -2, 3, -4, 5, 1, -2, 3, -4, 5};
    EXPECT_EQ(host_of<int8_t>(net, sid), want) << (local ? "local" : "global");
    EXPECT_EQ(net.get_tensor_param(sid).shape[1], local ? 15 : 5);
  }
}

// EXPECT_EXIT runs each block in a child process and matches its error output, so neither the chip
// chosen there nor the exit touches the other tests. Status 255 alone would not tell which check
// fired, hence the message patterns.
TEST(GroupPostTransform, RefusalsEndTheProcess) {
  // FP32 convolution weights on this chip pass with methods 0 and 2 in the shape table; method 3
  // has no arrangement.
  EXPECT_EXIT(
      {
        new TPUInfo("QY7104");
        Net3d n;
        build_3d(n, QYNET_CONV3D, DTYPE_FP32, 6, 8, 2, 3);
        _3D_group_post_transform(&n.net, {LgInfo{{n.layer}, GROUP_3D}});
      },
      ::testing::ExitedWithCode(255), "ASSERT info: not supports method=3 coeff arrange");
  EXPECT_EXIT(
      {
        new TPUInfo("QY7104");
        Net3d n;
        build_3d(n, QYNET_CONV3D, DTYPE_FP16, 6, 8, 2, 0);
        _3D_group_post_transform(&n.net, {LgInfo{{n.layer}, GROUP_3D}});
      },
      ::testing::ExitedWithCode(255), "ASSERT info: not support weight data_type:1");
  // INT8 works for a deconvolution on the QY7104X, but on the QY7104 only FP32 does. The pattern
  // accepts any number for the refused type and fixes the one that is expected.
  EXPECT_EXIT(
      {
        new TPUInfo("QY7104");
        Net3d n;
        build_3d(n, QYNET_DECONV3D, DTYPE_INT8, 6, 8, 2, 0);
        _3D_group_post_transform(&n.net, {LgInfo{{n.layer}, GROUP_3D}});
      },
      ::testing::ExitedWithCode(255),
      "ASSERT info: not support weight data_type:[0-9]+, should be DTYPE_FP32:0");
  // The same weight is accepted when the layer is alone in its group, as the shape table shows;
  // adding the ReLU makes the group local, and that is refused. The newline in the pattern makes
  // sure the message ends after the type, unlike the QY7104's longer one.
  EXPECT_EXIT(
      {
        new TPUInfo("QY7104X");
        Net3d n;
        build_3d(n, QYNET_DECONV3D, DTYPE_FP32, 6, 8, 2, 0);
        _3D_group_post_transform(&n.net, {LgInfo{{n.layer, add_relu_after(n.net, "y")}, GROUP_3D}});
      },
      ::testing::ExitedWithCode(255), "ASSERT info: not support weight data_type:0\n");
  // Calls the coefficient step directly with 4 coefficients for 5 input channels. The (.|\n)* in
  // the pattern bridges the line breaks between the failed condition and its explanation.
  EXPECT_EXIT(
      {
        new TPUInfo("QY7104");
        NetGraph net;
        Graph* g = net.get_basic_graph();
        layer_param lp(QYNET_BATCHNORM);
        tensor_param m = tp(QYNET_COEFF, DTYPE_INT8, {1, 4, 1, 1});
        put_host(m, std::vector<int8_t>(4, 1), DTYPE_INT8);
        GraphNode* l =
            g->add_layer(lp, Named{{"x", tp(QYNET_NEURON, DTYPE_INT8, {1, 5, 2, 4, 4})}, {"m", m}},
                         Named{{"y", tp(QYNET_NEURON, DTYPE_INT8, {1, 5, 2, 4, 4})}});
        bnscale3d_post_transform(&net, l->get_id(), true);
      },
      ::testing::ExitedWithCode(255),
      "channel == in_edge->get_channels\\(\\)(.|\n)*ASSERT info: cur_edge channel:4 and in_edge "
      "channel:5 should be equal");
  // The 4096 bytes are 32 lanes of 128: 8 inputs make two pieces of 64 bytes, with one row and no
  // merged bias. No local concat is flagged, so nothing spreads the weight over more lanes before
  // the double-buffer step checks it.
  EXPECT_EXIT(
      {
        new TPUInfo("QY7104");
        WinogradNet net;
        // 32 output channels on 32 lanes: a double-buffered weight needs all 64.
        build_winograd(net, 8, 32, 1, false, false, {1, 32, 1, 128}, std::vector<int8_t>(4096), {});
        net.ts.set_use_double_buffer_flag(net.weight, net.layer);
        update_local_winograd_weight(
            &net.net, &net.ts, LgInfo{{net.layer, add_relu_after(net.net, "y")}, GROUP_NORMAL});
      },
      ::testing::ExitedWithCode(255),
      "weight->get_channels\\(\\) == NPU_NUM(.|\n)*ASSERT info: weight channel:32 should be "
      "NPU_NUM:64");
}

}  // namespace
}  // namespace qytest
