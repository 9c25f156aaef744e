// Operation counts: every formula against a Python model with explicit
// 32-bit wrapping, and the whole-graph sum over real layer records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "graph/qycompiler_net_graph.h"
#include "graph_test_layer.h"
#include "qycompiler_net_opnums.h"
#include "qyfunc/qytpu_arch_info.h"
#include "test_util.h"

namespace qytest {
namespace {

// The model computes every count from the formulas as the estimate states
// them; products marked 32-bit are reduced modulo 2**32 before dividing or
// adding, everything else is exact and then taken modulo 2**64.
const char kOpsModel[] = R"PY(
M32 = 0xFFFFFFFF
M64 = (1 << 64) - 1
def w(x): return x & M32
def prod(X, k):
    p = 1
    for i in range(max(0, min(k, 8))): p *= X[i]
    return p
def grp(g): return g if g > 0 else 1
def P(I, ph, pw):
    t = w(w(w(ph // 2) * pw) // 2)
    t = w(w(t * I[0] * I[1] * ph) // 2)
    t = w(w(pw * t) // 2)
    return w(w(I[0] * I[1] * ph * pw) + w(ph * t))
def cell(X, H, bias):
    x = prod(X, 4); h = prod(H, 4)
    return 3 * (h * (x + h + 1) + (2 * h if bias else 0)) + 4 * h
def rec(I, J, bias, bi, layers):
    s = cell(I, J, bias) * (2 if bi else 1)
    X2 = [J[i] * 2 if (bi and i < 4) else J[i] for i in range(8)]
    for _ in range(layers - 1): s += 2 * cell(X2, J, bias)
    return layers * s
def dim1(X, i): return X[i] if 0 <= i < 8 else 1
def count(name, d, I, J, O, p):
    o4 = prod(O, 4); o5 = prod(O, 5); i4 = prod(I, 4)
    if name == 'common': return prod(I, d)
    if name == 'conv':
        kh, kw, g, sc, bn, relu = p[:6]
        return o4 * I[1] * kh * kw * 2 // grp(g) + (2 * o4 if sc else 0) + (2 * o4 if bn else 0) + (o4 if relu else 0)
    if name == 'pool': return o4 * p[0] * p[1] + (o4 if p[2] else 0)
    if name == 'fc':
        A = w(O[1] * O[2] * O[3]); B = w(I[1] * I[2] * I[3])
        return I[0] * (2 * A * B + (A if p[0] else 0))
    if name == 'lstm':
        n = I[0]; X = w(I[1] * I[2] * I[3]); H = w(O[1] * O[2] * O[3])
        return p[0] * (w(4 * n * X * H) + w(4 * n * H * H) + w(10 * n * H) + w(w(12 * n * H) // 16 * 4) + w(3 * n * H))
    if name == 'normalize':
        E = i4 + w(2 * I[1] * I[1] * I[2] * I[3])
        F = 2 * (i4 + w(I[0] * I[1])) if p[0] else 3 * i4
        return E + F + i4 + (i4 if p[1] else 0)
    if name == 'softmax': return 2 * (2 * i4 + I[0] * I[2] * I[3])
    if name == 'active': return prod(I, d) * {0: 5, 1: 4, 4: 2, 5: 2}.get(p[0], 1)
    if name == 'deconv': return o4 * I[1] * p[0] * p[1] * 2 // grp(p[2]) + (i4 if p[3] else 0)
    if name in ('roi', 'psroi'): return P(I, p[0], p[1]) * p[2]
    if name == 'adaptive': return P(I, p[0], p[1])
    if name == 'pooltf': return 2 * o4 * p[0] * p[1] + 5 * o4
    if name == 'reverse': return O[p[0]] if 0 <= p[0] < 8 else 0
    if name == 'reduce_full':
        b = float(p[0]); t = float(p[1])
        return prod(I, d) + (prod(I, d) if int(b) != 1 else 0) + (prod(O, d) if int(t) != 1 else 0)
    if name == 'bmm':
        R = 1
        for i in range(d - 1): R = w(R * O[i])
        K = dim1(I, d - 1) if not p[0] else (dim1(I, d - 3) if p[1] else dim1(I, d - 2))
        return 2 * R * K * dim1(O, d - 1)
    if name in ('conv3d', 'deconv3d'):
        kh, kw, kt, g, b, relu = p[:6]
        return o5 * I[1] * kh * kw * kt * 2 // grp(g) + (o5 if b else 0) + (o5 if relu else 0)
    if name == 'pool3d': return o5 * p[0] * p[1] * p[2] + (o5 if p[3] else 0)
    if name in ('gru', 'plstm'): return rec(I, J, p[0], p[1], p[2])
    if name == 'deform':
        return O[0] * I[1] * p[0] * p[1] * O[1] * O[2] * O[3] * 2 // grp(p[2]) + O[0] * O[1] * O[2] * O[3]
    if name == 'group_norm':
        b = 2 if p[0] == 0 else (3 if p[0] in (1, 2) else 4)
        return prod(I, d) * (4 + b)
    raise SystemExit('unknown ' + name)
out = []
for line in open('cases.txt'):
    f = line.split()
    name, d = f[0], int(f[1])
    I = [int(v) for v in f[2:10]]; J = [int(v) for v in f[10:18]]; O = [int(v) for v in f[18:26]]
    p = [float(v) if '.' in v else int(v) for v in f[26:]]
    out.append(str(count(name, d, I, J, O, p) & M64))
open('counts.txt', 'w').write('\n'.join(out) + '\n')
)PY";

// One row, used twice: written to cases.txt for the model and passed to cpp_count for the library.
// The shapes hold eight entries because the model slices each line at fixed positions, while d
// says how many of them count.
struct OpsCase {
  std::string name;
  int d;
  std::vector<int> in, in2, out;
  std::vector<double> params;  // ints, or floats for the reduce scales
};

// Picks the library function by the same name the model's count() tests. A new formula needs a
// branch in both, with its parameters in the same order.
uint64_t cpp_count(const OpsCase& c) {
  using namespace qycompiler;
  // The operands only point into the vectors of c, so c must outlive s.
  const ops_operands s{c.in.data(), c.in2.data(), c.out.data(), c.d};
  // Truncates to int and does not check k, so a row must list every parameter its branch reads.
  auto i = [&](int k) { return static_cast<int>(c.params[k]); };
  const std::string& n = c.name;
  if (n == "common") return Cal_common_ops(c.in.data(), c.d);
  if (n == "conv") return Cal_CONV_ops(s, i(0), i(1), i(2), i(3), i(4), i(5));
  if (n == "pool") return Cal_Pool_ops(s, i(0), i(1), i(2));
  if (n == "fc") return Cal_FC_ops(s, i(0));
  if (n == "lstm") return Cal_Lstm_ops(s, i(0));
  if (n == "normalize") return Cal_Normalize_ops(s, i(0), i(1));
  if (n == "softmax") return Cal_SoftMax_ops(s);
  if (n == "active") return Cal_Active_ops(s, i(0));
  if (n == "deconv") return Cal_Deconv_ops(s, i(0), i(1), i(2), i(3));
  if (n == "roi") return Cal_Roipooling_ops(s, i(0), i(1), i(2));
  if (n == "psroi") return Cal_Psroipooling_ops(s, i(0), i(1), i(2));
  if (n == "adaptive") return Cal_Adaptove_pooling_ops(s, i(0), i(1));
  if (n == "pooltf") return Cal_PoolTf_ops(s, i(0), i(1));
  if (n == "reverse") return Cal_reverse_ops(s, i(0));
  // The scales go in as floats and not through i(), which would turn 1.75 into 1 and hide the
  // extra pass over the input.
  if (n == "reduce_full")
    return Cal_reduce_full_ops(s, static_cast<float>(c.params[0]), static_cast<float>(c.params[1]));
  if (n == "bmm") return Cal_BATCH_MATMUL_ops(s, i(0), i(1));
  if (n == "conv3d") return Cal_conv3d_ops(s, i(0), i(1), i(2), i(3), i(4), i(5));
  if (n == "deconv3d") return Cal_Deconv3d_ops(s, i(0), i(1), i(2), i(3), i(4), i(5));
  if (n == "pool3d") return Cal_Pool3d_ops(s, i(0), i(1), i(2), i(3));
  if (n == "gru") return Cal_gru_ops(s, i(0), i(1), i(2));
  if (n == "plstm") return Cal_pytorch_lstm_ops(s, i(0), i(1), i(2));
  if (n == "deform") return Cal_deform_conv_ops(s, i(0), i(1), i(2));
  if (n == "group_norm") return Cal_group_norm_ops(s, i(0));
  // An unknown name is recorded as a failure here. The 0 only satisfies the return type.
  ADD_FAILURE() << "no formula " << n;
  return 0;
}

// Missing dims become 1, which leaves every product unchanged: {6, 9} reads as 6 * 9 with six ones
// behind it. An empty list gives eight ones.
std::vector<int> dims8(std::initializer_list<int> v) {
  std::vector<int> r(v);
  r.resize(8, 1);
  return r;
}

TEST(OperationCounts, FormulasMatchPythonModel) {
  QY_REQUIRE_NUMPY();
  const std::vector<int> small = dims8({2, 3, 5, 7}), out4 = dims8({2, 16, 4, 6});
  // For instance, the model's normalize term 2 * 4000 * 4000 * 300 * 50 is 480000000000, which is
  // 3258630144 after reduction modulo 2^32.
  const std::vector<int> big = dims8({3, 4000, 300, 50});  // 32-bit terms wrap here
  const std::vector<int> five = dims8({2, 3, 4, 5, 6}), h0 = dims8({2, 1, 8});
  // Each row is name, d, input, second input, output, parameters. Traced for the grouped conv {3,
  // 2, 3, 1, 1, 1}: 768 outputs * 3 channels * 6 taps * 2 / 3 groups = 9216, then 1536 for scale,
  // 1536 for batchnorm and 768 for relu, 13056 in all. With d = 0 the product is empty and the
  // count is 1.
  std::vector<OpsCase> cases = {
      {"common", 4, small, h0, out4, {}},
      {"common", 0, small, h0, out4, {}},
      {"common", 2, dims8({6, 9}), h0, out4, {}},  // a two-dim input reads as [a, b, 1, 1]
      {"conv", 4, dims8({1, 3, 10, 10}), h0, dims8({1, 16, 8, 8}), {3, 3, 1, 0, 0, 0}},
      {"conv", 4, small, h0, out4, {3, 2, 3, 1, 1, 1}},
      {"conv", 4, small, h0, out4, {3, 3, 0, 0, 0, 1}},  // zero groups counts one group
      {"pool", 4, small, h0, out4, {2, 3, 1}},
      {"fc", 4, small, h0, dims8({2, 10, 1, 1}), {1}},
      {"fc", 4, big, h0, dims8({3, 100000, 100000, 1}), {1}},
      {"fc", 4, big, h0, dims8({3, 100000, 100000, 1}), {0}},
      {"lstm", 4, small, h0, out4, {9}},
      {"lstm", 4, big, h0, big, {7}},
      {"normalize", 4, small, h0, out4, {1, 1}},
      {"normalize", 4, big, h0, out4, {0, 0}},
      {"normalize", 4, big, h0, out4, {1, 0}},
      {"softmax", 4, small, h0, out4, {}},
      {"active", 3, small, h0, out4, {0}},
      {"active", 4, small, h0, out4, {1}},
      {"active", 4, small, h0, out4, {4}},
      {"active", 4, small, h0, out4, {5}},
      {"active", 4, small, h0, out4, {16}},
      {"deconv", 4, small, h0, out4, {4, 4, 3, 1}},
      {"roi", 4, small, h0, out4, {7, 7, 5}},
      {"roi", 4, big, h0, out4, {14, 9, 300}},
      {"psroi", 4, dims8({1, 490, 20, 20}), h0, out4, {7, 7, 100}},
      {"adaptive", 4, big, h0, out4, {6, 6}},
      {"pooltf", 4, small, h0, out4, {3, 3}},
      {"reverse", 4, small, h0, out4, {1}},
      {"reverse", 4, small, h0, out4, {9}},  // no such axis
      {"reduce_full", 4, small, h0, out4, {1.0, 1.0}},
      {"reduce_full", 4, small, h0, out4, {1.75, 0.5}},
      {"reduce_full", 3, small, h0, out4, {2.5, 1.25}},
      {"bmm", 3, dims8({4, 5, 6}), h0, dims8({4, 5, 7}), {0, 0}},
      {"bmm", 3, dims8({4, 6, 5}), h0, dims8({4, 5, 7}), {1, 0}},
      {"bmm", 4, dims8({2, 6, 3, 5}), h0, dims8({2, 5, 3, 7}), {1, 1}},
      {"bmm", 2, dims8({6, 5}), h0, dims8({6, 7}), {1, 1}},  // K from a dim before the shape
      {"bmm", 5, big, h0, dims8({3000, 4000, 3000, 50, 9}), {0, 0}},
      {"conv3d", 5, five, h0, five, {3, 3, 2, 1, 1, 1}},
      {"deconv3d", 5, five, h0, five, {2, 2, 2, 3, 0, 1}},
      {"pool3d", 5, five, h0, five, {2, 3, 2, 1}},
      {"gru", 3, dims8({5, 2, 16}), h0, out4, {1, 0, 1}},
      {"gru", 3, dims8({5, 2, 16}), h0, out4, {1, 1, 1}},
      {"gru", 3, dims8({5, 2, 16}), dims8({4, 2, 8}), out4, {0, 1, 3}},
      {"plstm", 3, dims8({5, 2, 16}), h0, out4, {1, 0, 2}},
      {"deform", 4, small, h0, out4, {3, 3, 1}},
      {"group_norm", 4, small, h0, out4, {0}},
      {"group_norm", 4, small, h0, out4, {2}},
      {"group_norm", 4, small, h0, out4, {5}},
  };
  const std::string dir = make_temp_dir();
  ASSERT_FALSE(dir.empty());
  {
    // The inner block closes the stream, and so flushes cases.txt, before Python opens it.
    std::ofstream f(dir + "/cases.txt");
    for (const OpsCase& c : cases) {
      f << c.name << " " << c.d;
      // The order in, in2, out is the order in which the model cuts the line: fields 2 to 9, 10 to
      // 17 and 18 to 25.
      for (const auto* v : {&c.in, &c.in2, &c.out})
        for (int x : *v) f << " " << x;
      for (double p : c.params) {
        // The model reads a value as float only if it contains a point. Whole values are written
        // without one so that they arrive as Python ints, which range(layers - 1) and the indexing
        // need.
        if (p == static_cast<int>(p)) {
          f << " " << static_cast<int>(p);
        } else {
          f << " " << p;
        }
      }
      f << "\n";
    }
  }
  // The model exits with a nonzero status on a name it does not know, so a row missing there stops
  // the test here.
  ASSERT_EQ(run_python(dir, kOpsModel), 0);
  std::ifstream f(dir + "/counts.txt");
  // counts.txt holds one count per row in the order of cases, with no names in it. Both loops must
  // walk the same unchanged vector.
  for (const OpsCase& c : cases) {
    uint64_t expect = 0;
    // A short or unreadable counts.txt stops the test at once, since all later comparisons would
    // be made against nothing.
    ASSERT_TRUE(static_cast<bool>(f >> expect)) << c.name;
    EXPECT_EQ(cpp_count(c), expect)
        << c.name << " d=" << c.d << " first param " << (c.params.empty() ? 0 : c.params[0]);
  }
}

// Needs no Python, so these two formulas are checked even where the model cannot run.
TEST(OperationCounts, SpotValuesByHand) {
  using namespace qycompiler;
  // The convolution of the estimate's own example.
  const std::vector<int> in = dims8({1, 3, 10, 10}), out = dims8({1, 16, 8, 8}), one = dims8({});
  // 1024 outputs * 3 input channels * 9 taps * 2 = 55296. The second operand is a filler of ones
  // that the convolution formula does not use.
  EXPECT_EQ(Cal_CONV_ops({in.data(), one.data(), out.data(), 4}, 3, 3, 1, false, false, false),
            55296u);
  // One-layer GRU: 3 * (h * (x + h + 1) + 2h) + 4h with x = 5*2*16, h = 2*8.
  const std::vector<int> x = dims8({5, 2, 16}), h = dims8({1, 2, 8});
  // x is 160 and h is 16, so this is 3 * (2832 + 32) + 64 = 8656.
  EXPECT_EQ(Cal_gru_ops({x.data(), h.data(), out.data(), 3}, true, false, 1),
            3u * (16 * (160 + 16 + 1) + 32) + 64);
}

// Gives each test an empty graph to fill. The count is then taken from the whole NetGraph, not
// from a single layer.
class OpsGraphTest : public ::testing::Test {
 protected:
  void SetUp() override {
    new TPUInfo("QY7104X");
    net = std::make_unique<NetGraph>();
    // g is obtained from net, so a test that replaces net has to fetch g again before using it.
    g = net->get_basic_graph();
  }
  std::unique_ptr<NetGraph> net;
  Graph* g = nullptr;
};

// Layers are chained by tensor name: the output "c" of the convolution is the input "c" of the
// activation. Every layer that counts adds a distinct amount, so a wrong sum hints at which one
// went astray.
TEST_F(OpsGraphTest, WholeGraphSumSkipsUnknownAndInputlessLayers) {
  using namespace qycompiler;
  layer_param conv(QYNET_CONV);
  conv.layer_param_u.conv_param.kh = 3;
  conv.layer_param_u.conv_param.kw = 3;
  conv.layer_param_u.conv_param.groups = 1;
  // 1024 outputs * 3 input channels * 9 taps * 2. No scale, batchnorm or relu flag is set, so
  // nothing is added to it.
  g->add_layer(conv, Named{{"x", neuron({1, 3, 10, 10})}}, Named{{"c", neuron({1, 16, 8, 8})}});
  // 55296
  layer_param act(QYNET_ACTIVE);
  act.layer_param_u.active_param.active_type = 1;  // SIGMOID: 4 per element
  g->add_layer(act, Named{{"c", neuron({1, 16, 8, 8})}}, Named{{"s", neuron({1, 16, 8, 8})}});
  // 4 * 1024
  layer_param two(QYNET_ELTWISE);  // counted once per output, from that output's shape
  // The two output shapes differ on purpose: counting the first shape twice would give 2048
  // instead of 1144.
  g->add_layer(two, Named{{"s", neuron({1, 16, 8, 8})}},
               Named{{"e0", neuron({1, 16, 8, 8})}, {"e1", neuron({2, 3, 4, 5})}});
  // 1024 + 120
  layer_param fc(QYNET_FC);
  fc.layer_param_u.fc_param.have_bias = 1;
  // Per batch there are 3 * 4 * 5 = 60 inputs and 10 outputs, the bias adds 10, and the batch of 2
  // doubles the sum. The two-dim output works because its absent dims count as 1.
  g->add_layer(fc, Named{{"e1", neuron({2, 3, 4, 5})}}, Named{{"f", neuron({2, 10})}});
  // 2 * (2 * 10 * 60 + 10) = 2420
  layer_param relu(QYNET_RELU);  // a two-dim input counts prod(I, 2)
  g->add_layer(relu, Named{{"f", neuron({2, 10})}}, Named{{"r", neuron({2, 10})}});
  // 20
  layer_param unknown(LAYER_UNKNOWN);
  // Has an input and an output like the relu before it, yet must add 0 and not the 20 elements of
  // its shape.
  g->add_layer(unknown, Named{{"r", neuron({2, 10})}}, Named{{"u", neuron({2, 10})}});
  layer_param lonely(QYNET_CONV);  // no inputs
  lonely.layer_param_u.conv_param.kh = 3;
  lonely.layer_param_u.conv_param.kw = 3;
  // The kernel and the 1024 outputs are given, but the formula also needs the input's channel
  // count. Without an input the layer adds 0.
  g->add_layer(lonely, Named{}, Named{{"z", neuron({1, 16, 8, 8})}});
  layer_param concat(QYNET_CONCAT);  // no formula
  g->add_layer(concat, Named{{"r", neuron({2, 10})}}, Named{{"k", neuron({2, 10})}});
  // 62976 in all. The last three layers have no term here, so any count from them breaks the
  // equality.
  EXPECT_EQ(get_layer_ops_count(net.get()), 55296u + 4096u + 1024u + 120u + 2420u + 20u);
}

// Checks the step from a layer record to the arguments of its formula, which the tests calling the
// formulas directly do not reach. The values are chosen so that a missed flag or a swapped field
// changes the count.
TEST_F(OpsGraphTest, RecordFieldsReachTheirFormulas) {
  using namespace qycompiler;
  struct Case {
    const char* what;
    layer_param param;
    tensor_param in, out;
    uint64_t expect;  // by hand
  };
  std::vector<Case> cases;
  {
    layer_param p(QYNET_BATCH_MATMUL);
    // With both flags set, K is the input's dim 1, which is 6, and the count is 2520. Losing
    // hdim_is_batch would take dim 2 and give 1260; losing L_trans would take the last dim and
    // give 2100.
    p.layer_param_u.batch_matmul_param.L_trans = 1;
    p.layer_param_u.batch_matmul_param.hdim_is_batch = 1;
    // R = 2*5*3, K = I[1] = 6, N = 7
    cases.push_back({"batch matmul, h dim as batch", p, neuron({2, 6, 3, 5}), neuron({2, 5, 3, 7}),
                     2 * 30 * 6 * 7});
  }
  {
    layer_param p(QYNET_REDUCE_FULL);
    // An input scale other than 1 adds a second pass over the 24 inputs, hence 48. Exchanging the
    // two scales would add the 8 outputs instead and give 32.
    p.layer_param_u.reduce_full_param.bottom_scale = 2.0f;
    p.layer_param_u.reduce_full_param.top_scale = 1.0f;
    cases.push_back({"reduce with an input scale", p, neuron({2, 3, 4}), neuron({2, 1, 4}), 48});
  }
  {
    layer_param p(QYNET_CONV3D);
    conv3d_layer_param& c = p.layer_param_u.conv3d_param;
    // 2 * 2 * 2 makes the 8 taps. The bias and the relu each add one operation per output, so the
    // total is 10800.
    c.kh = c.kw = c.kt = 2;
    c.groups = 1;
    c.have_bias = 1;
    p.if_relu = 1;
    // 216 outputs * 3 channels * 8 taps * 2, + bias + relu
    cases.push_back({"conv3d with bias and relu", p, neuron({1, 3, 4, 4, 4}),
                     neuron({1, 8, 3, 3, 3}), 10368 + 216 + 216});
  }
  {
    layer_param p(QYNET_DECONV);
    deconv_layer_param& d = p.layer_param_u.deconv_param;
    // 216 outputs * 4 input channels * 4 taps * 2 / 2 groups = 3456. The relu of a deconvolution
    // is counted on the 4 * 3 * 3 = 36 inputs, not on the 216 outputs.
    d.kh = d.kw = 2;
    d.groups = 2;
    p.if_relu = 1;
    cases.push_back(
        {"grouped deconv with relu", p, neuron({1, 4, 3, 3}), neuron({1, 6, 6, 6}), 3456 + 36});
  }
  {
    layer_param p(QYNET_DEFORM_CONV);
    deform_conv_layer_param& d = p.layer_param_u.deform_conv_param;
    // 2 input channels * 9 taps * 100 outputs * 2 = 3600, plus one more operation for each of the
    // 100 outputs.
    d.kh = d.kw = 3;
    d.groups = 1;
    cases.push_back({"deformable conv", p, neuron({1, 2, 5, 5}), neuron({1, 4, 5, 5}), 3700});
  }
  {
    layer_param p(QYNET_CONV);
    conv_layer_param& c = p.layer_param_u.conv_param;
    // A single tap on one channel keeps the base at 8 * 2 = 16. Scale and batchnorm add two
    // operations per output, relu one, which gives 56.
    c.kh = c.kw = c.groups = 1;
    p.if_scale = 1;
    p.if_batchnorm = 1;
    p.if_relu = 1;
    cases.push_back({"conv with fused scale, batchnorm and relu", p, neuron({1, 1, 2, 2}),
                     neuron({1, 2, 2, 2}), 16 + 16 + 16 + 8});
  }
  for (Case& c : cases) {
    // A new graph for each case keeps the count to one layer. The previous graph is destroyed
    // here, so g must be fetched again before add_layer.
    net = std::make_unique<NetGraph>();
    g = net->get_basic_graph();
    // A relu is fused by the graph's editing, never kept from the builder's record.
    const uint8_t relu = c.param.if_relu;
    // The flag is written through the returned pointer, onto the layer held in the graph, after
    // add_layer has finished.
    g->add_layer(c.param, Named{{"i", c.in}}, Named{{"o", c.out}})->param.if_relu = relu;
    EXPECT_EQ(get_layer_ops_count(net.get()), c.expect) << c.what;
  }
}

// Fills dims and both shape arrays from a vector, so the record carries the true number of dims
// and no padding. The copies are not bounded, so a shape must fit the arrays.
tensor_param neuron_of(const std::vector<int>& shape) {
  tensor_param p(QYNET_NEURON, DTYPE_FP32);
  p.dims = static_cast<int>(shape.size());
  std::copy(shape.begin(), shape.end(), p.shape);
  std::copy(shape.begin(), shape.end(), p.shape_dyn);
  return p;
}

// The pooling family, the recurrent layers, NORMALIZE, the ROI poolings,
// REVERSE and GROUP_NORM read their records through the graph: each layer
// alone, then all of them in one graph, against the Python model.
TEST_F(OpsGraphTest, RecordRowsOfPoolingRecurrentAndRoiLayersMatchPythonModel) {
  using namespace qycompiler;
  // A row holds both sides: the name and parameters for the model, and the layer record for the
  // library. The two are filled in by hand and have to describe the same layer.
  struct Case {
    const char* model;  // the model's formula and its integer parameters
    // Ordered as the model's p[] and not as the fields of the record. Must not be empty, since the
    // failure message prints its first entry.
    std::vector<int> model_params;
    layer_param param;
    std::vector<int> in, in2, out;  // in2 empty: one input
  };
  const std::vector<int> small = {2, 3, 5, 7}, out4 = {2, 3, 4, 6};
  const std::vector<int> big = {3, 4000, 300, 50};  // 32-bit terms wrap here
  std::vector<Case> cases;
  // Keeps a copy of p, so a block can change a field and add the same record again as another row.
  auto add_case = [&](const char* model, std::vector<int> mp, const layer_param& p,
                      std::vector<int> in, std::vector<int> in2, std::vector<int> out) {
    cases.push_back({model, std::move(mp), p, std::move(in), std::move(in2), std::move(out)});
  };
  {
    layer_param p(QYNET_POOL);
    p.layer_param_u.pool_param.kh = 2;
    p.layer_param_u.pool_param.kw = 3;
    p.if_relu = 1;
    // 144 outputs * 6 = 864, plus 144 for the relu, is 1008. The next row clears the flag and
    // expects 864, which shows that if_relu is really read.
    add_case("pool", {2, 3, 1}, p, small, {}, out4);
    p.if_relu = 0;
    add_case("pool", {2, 3, 0}, p, small, {}, out4);
  }
  {
    layer_param p(QYNET_POOLTF);
    p.layer_param_u.pooltf_param.kh = 3;
    p.layer_param_u.pooltf_param.kw = 2;
    // 2 * 144 * 6 + 5 * 144 = 2448.
    add_case("pooltf", {3, 2}, p, small, {}, out4);
  }
  {
    layer_param p(QYNET_POOL3D);
    p.layer_param_u.pool3d_param.kt = 2;
    p.layer_param_u.pool3d_param.kh = 3;
    p.layer_param_u.pool3d_param.kw = 2;
    p.if_relu = 1;
    // 360 outputs * 12 + 360 for the relu = 4680. The row has five dims, so a product over only
    // four would lose the last factor of 5.
    add_case("pool3d", {3, 2, 2, 1}, p, {2, 3, 4, 5, 6}, {}, {2, 3, 3, 4, 5});
  }
  {
    layer_param p(QYNET_ADAPTIVEPOOLING);
    p.layer_param_u.adaptivepooling_param.pooled_h = 6;
    p.layer_param_u.adaptivepooling_param.pooled_w = 5;
    add_case("adaptive", {6, 5}, p, big, {}, {3, 4000, 6, 5});
  }
  {
    layer_param p(QYNET_LSTM);
    // In the model seq_len multiplies the finished sum. Each term is reduced to 32 bits before
    // that, so multiplying first would give another result for the big shapes.
    p.layer_param_u.lstm_param.seq_len = 7;
    add_case("lstm", {7}, p, big, {}, big);
    add_case("lstm", {7}, p, small, {}, out4);
  }
  // Both types fill the same pytorch_lstm_param record and the model gives them the same formula,
  // so one loop serves both.
  for (const layer_type type : {QYNET_GRU, QYNET_PYTORCH_LSTM}) {
    const char* model = type == QYNET_GRU ? "gru" : "plstm";
    layer_param p(type);
    pytorch_lstm_layer_param& r = p.layer_param_u.pytorch_lstm_param;
    r.bias = 1;
    r.num_layers = 1;
    // The same sizes as the GRU worked by hand earlier: x = 160 and h = 16 give 8656.
    add_case(model, {1, 0, 1}, p, {5, 2, 16}, {1, 2, 8}, {5, 2, 8});
    r.bidirection = 1;  // one layer: the cell counted twice, no further layers
    add_case(model, {1, 1, 1}, p, {5, 2, 16}, {1, 2, 8}, {5, 2, 16});
    r.bias = 0;
    r.num_layers = 3;
    // h is 96, so the first layer costs 2 * 74400. For each further layer the model doubles the
    // first four dims of the state, including the padded one, so x becomes 16 * 96 = 1536 and the
    // layer costs 2 * 470688. The sum 2031552 is multiplied by the 3 layers once more: 6094656.
    add_case(model, {0, 1, 3}, p, {5, 2, 16}, {6, 2, 8}, {5, 2, 16});
  }
  {
    layer_param p(QYNET_NORMALIZE);
    p.layer_param_u.normalize_param.across_spatial = 1;
    p.if_relu = 1;
    // Traced: 210 + 630, then 2 * (210 + 6) = 432, then 210, and 210 for the relu, 1692 in all.
    add_case("normalize", {1, 1}, p, small, {}, small);
    p.layer_param_u.normalize_param.across_spatial = 0;
    p.if_relu = 0;
    add_case("normalize", {0, 0}, p, big, {}, big);
  }
  {
    layer_param p(QYNET_ROIPOOLING);
    p.layer_param_u.roipooling_param.pooled_h = 14;
    p.layer_param_u.roipooling_param.pooled_w = 9;
    // The model takes the number of regions from this field and does not look at the second input,
    // whose first dim merely agrees with it.
    p.layer_param_u.roipooling_param.roi_num = 300;
    add_case("roi", {14, 9, 300}, p, big, {300, 5}, {300, 4000, 14, 9});
  }
  {
    layer_param p(QYNET_PSROIPOOLING);
    p.layer_param_u.psroipooling_param.pooled_h = 7;
    p.layer_param_u.psroipooling_param.pooled_w = 7;
    p.layer_param_u.psroipooling_param.roi_num = 100;
    add_case("psroi", {7, 7, 100}, p, {1, 490, 20, 20}, {100, 5}, {100, 10, 7, 7});
  }
  {
    layer_param p(QYNET_REVERSE);
    p.layer_param_u.reverse_param.axis = 2;
    // The count is just the output's size along the axis: out4[2] = 4. The input has 5 there, so
    // reading the wrong shape shows.
    add_case("reverse", {2}, p, small, {}, out4);
  }
  {
    layer_param p(QYNET_GROUP_NORM);
    // The three values reach the model's three branches: 60 elements times 6, 7 and 8, so 360, 420
    // and 480.
    for (const int affine : {0, 2, 3}) {
      p.layer_param_u.group_norm_param.affine = affine;
      add_case("group_norm", {affine}, p, {2, 6, 5}, {}, {2, 6, 5});
    }
  }
  if (!python_has_module("numpy")) GTEST_SKIP() << "the test Python is missing";
  // One run of the model: the script writes the cases file it then reads.
  std::string lines;
  for (const Case& c : cases) {
    // d is the unpadded length of the input. It has to be taken before the shapes are filled up to
    // eight.
    lines += std::string(c.model) + " " + std::to_string(c.in.size());
    // The shapes are copied by value so that the padding stays out of the case, whose real dim
    // count the graph still needs. An empty in2 becomes eight ones.
    for (std::vector<int> v : {c.in, c.in2, c.out}) {
      v.resize(8, 1);
      for (int x : v) lines += " " + std::to_string(x);
    }
    for (int x : c.model_params) lines += " " + std::to_string(x);
    lines += "\n";
  }
  // The rows are part of the script's own text, so changing a row changes the script. They hold
  // only names, digits, spaces and newlines, which cannot end the triple quotes.
  const std::string dir =
      cached_python_dir("open('cases.txt', 'w').write('''" + lines + "''')\n" + kOpsModel);
  ASSERT_FALSE(dir.empty());
  std::ifstream f(dir + "/counts.txt");
  // The tag keeps tensor names apart. Without it, all layers in the common graph would read and
  // write the same "i" and "o".
  auto add_layer = [](Graph* graph, const Case& c, const std::string& tag) {
    Named ins{{"i" + tag, neuron_of(c.in)}};
    // Only rows that give a second shape get a second input. The others must be counted with one.
    if (!c.in2.empty()) ins.push_back({"j" + tag, neuron_of(c.in2)});
    layer_param p = c.param;
    // As in the hand-worked test, the relu flag is put on the stored layer once it has been added.
    graph->add_layer(p, ins, Named{{"o" + tag, neuron_of(c.out)}})->param.if_relu = c.param.if_relu;
  };
  uint64_t total = 0;
  for (const Case& c : cases) {
    uint64_t expect = 0;
    // The counts come back in row order, so a missing one ends the test before later rows are
    // compared with the wrong line.
    ASSERT_TRUE(static_cast<bool>(f >> expect)) << c.model;
    net = std::make_unique<NetGraph>();
    // A graph with this layer alone, so a wrong count points at its row. The empty tag is enough
    // here because no other layer shares the names.
    add_layer(net->get_basic_graph(), c, "");
    EXPECT_EQ(get_layer_ops_count(net.get()), expect) << c.model << " " << c.model_params[0];
    // Sums the model's counts and not the library's, so the last check does not rest on values the
    // library produced itself.
    total += expect;
  }
  // Layer ids count up over the whole process: the graph of all of them is
  // built in one go so that its ids follow each other.
  net = std::make_unique<NetGraph>();
  // The index serves as the tag, so the layers are not connected to each other and each keeps its
  // own shapes.
  for (size_t k = 0; k < cases.size(); ++k) {
    add_layer(net->get_basic_graph(), cases[k], std::to_string(k));
  }
  // Would catch a layer that counts correctly alone but is skipped, repeated or given another
  // layer's shapes once several share a graph.
  EXPECT_EQ(get_layer_ops_count(net.get()), total);
}

}  // namespace
}  // namespace qytest
