// The rules that fold batch normalisation, scale, bias additions and
// constant arithmetic into the convolution before them: graphs built
// through the flat interface, rewritten by the rule engine, and checked
// against the unfolded chain computed by PyTorch.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "builders_fixture.h"
#include "optimizer/rewrites/inner_filters.h"
#include "python_batch.h"
#include "qycompiler_net_config.h"

namespace {

using namespace qycompiler;
using qytest::data_of;
using qytest::names_of;
using qytest::shape_of;

using qytest::write_floats;

// Every use in this file passes its own seed: 1 to 3 for weights, bias and input, then 10, 20, 30,
// 40 or 50 plus the step index. Coefficients of different steps therefore differ as long as a
// chain has fewer than ten steps.
std::vector<float> random_values(size_t n, unsigned seed, float lo = -1.0f, float hi = 1.0f) {
  return qytest::random_floats(n, seed, lo, hi);
}

bool python_has_torch() { return qytest::python_has_module("torch"); }

// GTEST_SKIP returns from the function it stands in, so the macro has to be used directly in a
// test body. The do/while keeps it a single statement.
#define QY_REQUIRE_TORCH()                                                              \
  do {                                                                                  \
    if (!python_has_torch()) GTEST_SKIP() << "torch not available for " QY_TEST_PYTHON; \
  } while (0)

// One step after the convolution.
struct Step {
  // BN computes (y + mean) * variance with the stored parameters, SCALE and SCALE_BIAS multiply
  // per channel, and BIAS adds one value per channel. MUL, ADD and SUB take the single constant in
  // `value`.
  enum Kind { BN, SCALE, SCALE_BIAS, MUL, ADD, SUB, BIAS } kind;
  float value = 0.0f;  // MUL, ADD, SUB
};

// Fixture that builds a convolution followed by a list of steps and writes the original
// coefficients to files. The same steps are collected as Python lines, so the folded graph can be
// compared with the chain it came from.
class ConvFoldRules : public qytest::BuilderTest {
 protected:
  void SetUp() override {
    BuilderTest::SetUp();
    // The option is a global that outlives the test, and one test clears it, so its old value is
    // kept here and put back in TearDown.
    saved_flag_ = conv_batchnorm_scale_layer_optimize;
    conv_batchnorm_scale_layer_optimize = true;
  }
  void TearDown() override {
    conv_batchnorm_scale_layer_optimize = saved_flag_;
    BuilderTest::TearDown();
  }

  // Counts what is left after a sweep. A complete fold leaves 1, and each step that stays adds
  // one.
  int layer_total() const { return graph_->get_basic_graph()->layer_num(); }

  // Builds x -> CONV (or CONV3D) -> steps and returns the name of the last
  // output; the Python lines that apply each step to `y` go to `steps`.
  std::string build_chain(bool conv3d, bool conv_bias, const std::vector<Step>& chain,
                          std::ostringstream& steps) {
    // A 3-wide kernel with pad 1 and stride 1 keeps the spatial size, so 6 x 5 stays 6 x 5 and the
    // single `out` shape serves the convolution and each step after it.
    const int C = 3, OC = 4;
    const std::vector<int> in4 = {1, C, 6, 5}, out4 = {1, OC, 6, 5};
    const std::vector<int> in5 = {1, C, 3, 6, 5}, out5 = {1, OC, 3, 6, 5};
    const std::vector<int>& in = conv3d ? in5 : in4;
    const std::vector<int>& out = conv3d ? out5 : out4;
    // The kernel holds 3 * 3 = 9 or 3 * 3 * 3 = 27 positions, which gives 4 * 3 * 9 = 108 weights
    // for CONV and 4 * 3 * 27 = 324 for CONV3D.
    const int kvol = conv3d ? 27 : 9;
    const std::vector<float> w = random_values(static_cast<size_t>(OC) * C * kvol, 1);
    const std::vector<float> b = random_values(OC, 2);
    write_floats(dir_ + "/x.bin",
                 random_values(static_cast<size_t>(C) * 6 * 5 * (conv3d ? 3 : 1), 3));
    write_floats(dir_ + "/w0.bin", w);
    // The script reads b0 in both variants, so a convolution without a bias gets a file of zeros
    // although `b` is still passed to the builder.
    write_floats(dir_ + "/b0.bin", conv_bias ? b : std::vector<float>(OC, 0.0f));
    if (conv3d) {
      add_conv3d_layer(handle_, in.data(), 5, "x", out.data(), 5, "c", "conv", w.data(), b.data(),
                       3, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, conv_bias);
    } else {
      add_conv_layer(handle_, in.data(), 4, "x", out.data(), 4, "c", "conv", w.data(), b.data(), 3,
                     3, 1, 1, 1, 1, 1, 1, 1, 1, 1, conv_bias);
    }
    std::string cur = "c";
    const int dims = static_cast<int>(out.size());
    const int* shapes[1] = {out.data()};
    for (size_t i = 0; i < chain.size(); ++i) {
      const Step& s = chain[i];
      // Step i writes tensor "s<i>" from layer "L<i>". Tests rely on these names, for example "s1"
      // for the output of a two-step chain and "L0_mean_param" for the first batchnorm.
      const std::string next = "s" + std::to_string(i);
      const std::string layer = "L" + std::to_string(i);
      const std::string f = dir_ + "/" + layer;
      switch (s.kind) {
        case Step::BN: {
          const std::vector<float> mean = random_values(OC, 10 + i);
          const std::vector<float> var = random_values(OC, 20 + i, 0.5f, 2.0f);
          add_batchnorm_layer(handle_, out.data(), dims, cur.c_str(), out.data(), dims,
                              next.c_str(), layer.c_str(), mean.data(), var.data(), 1.0f, 1e-3f, 0,
                              1);
          // The script must use the parameters as the builder stored them, not `mean` and `var`.
          // They are read back now because the sweep rescales the mean and removes the variance
          // tensor.
          const std::vector<float> m = data_of<float>(tensor(layer + "_mean_param"));
          const std::vector<float> v = data_of<float>(tensor(layer + "_variance_param"));
          write_floats(f + "_a.bin", m);
          write_floats(f + "_b.bin", v);
          // (y + a) * b equals y * b + a * b, so a fold multiplies the weights and any existing
          // bias by b per output channel and adds a * b to the bias.
          steps << "y = (y + c('" << layer << "_a')) * c('" << layer << "_b')\n";
          break;
        }
        case Step::SCALE:
        case Step::SCALE_BIAS: {
          const bool with_bias = s.kind == Step::SCALE_BIAS;
          const std::vector<float> sc = random_values(OC, 30 + i, 0.5f, 1.5f);
          const std::vector<float> sb = random_values(OC, 40 + i);
          const char* names[1] = {cur.c_str()};
          add_scale_layer(handle_, 1, shapes, &dims, names, out.data(), dims, next.c_str(),
                          layer.c_str(), sc.data(), sb.data(), 1, 1, with_bias);
          write_floats(f + "_a.bin", sc);
          // Zeros stand for the absent bias, which lets one Python line describe SCALE and
          // SCALE_BIAS alike. The builder gets `sb` in both cases and is told by `with_bias`
          // whether to use it.
          write_floats(f + "_b.bin", with_bias ? sb : std::vector<float>(OC, 0.0f));
          steps << "y = y * c('" << layer << "_a') + c('" << layer << "_b')\n";
          break;
        }
        case Step::MUL:
        case Step::ADD:
        case Step::SUB: {
          // Operation codes of the constant layer: 0 adds, 1 subtracts, 2 multiplies. The last
          // argument of the call below is 0, which keeps the constant on the right, as in y -
          // 0.75.
          const int op = s.kind == Step::MUL ? 2 : s.kind == Step::ADD ? 0 : 1;
          add_const_binary_layer(handle_, cur.c_str(), out.data(), dims, next.c_str(), s.value, op,
                                 0);
          const char* sym = s.kind == Step::MUL ? "*" : s.kind == Step::ADD ? "+" : "-";
          // The constant goes into the script as text, not through a file. The values used, 0.25,
          // 0.5 and 0.75, print exactly with the default stream precision.
          steps << "y = y " << sym << " np.float32(" << s.value << ")\n";
          break;
        }
        case Step::BIAS: {
          const std::vector<float> bias = random_values(OC, 50 + i);
          add_biasadd_layer(handle_, out.data(), dims, cur.c_str(), out.data(), dims, next.c_str(),
                            layer.c_str(), OC, bias.data(), false);
          write_floats(f + "_a.bin", bias);
          steps << "y = y + c('" << layer << "_a')\n";
          break;
        }
      }
      cur = next;
    }
    // With an empty chain this is "c", the output of the convolution itself, to which a test can
    // attach its own layers.
    return cur;
  }

  // The chain computed by PyTorch from the original coefficients equals
  // the folded convolution: the check is added to `batch`, whose scripts
  // run in one Python process.
  void expect_torch_agrees(bool conv3d, const GraphNode* conv, const std::ostringstream& steps,
                           qytest::PythonBatch& batch) {
    // After the fold, input 0 is the data, input 1 the weights and input 2, if there is one, the
    // bias.
    const std::vector<GraphEdge*>& ins = conv->get_input_tensors();
    write_floats(dir_ + "/w1.bin", data_of<float>(ins[1]));
    const int OC = 4;
    const bool has_bias = ins.size() > 2;
    write_floats(dir_ + "/b1.bin",
                 has_bias ? data_of<float>(ins[2]) : std::vector<float>(OC, 0.0f));
    // These shapes repeat the sizes fixed in build_chain, with weights as (outputs, inputs,
    // kernel). Changing a size there without changing it here makes the reshape in the script
    // fail.
    const std::string shape = conv3d ? "(1, 3, 3, 6, 5)" : "(1, 3, 6, 5)";
    const std::string wshape = conv3d ? "(4, 3, 3, 3, 3)" : "(4, 3, 3, 3)";
    const std::string cshape = conv3d ? "(1, 4, 1, 1, 1)" : "(1, 4, 1, 1)";
    const std::string fn = conv3d ? "F.conv3d" : "F.conv2d";
    const std::string script = R"(
import numpy as np, torch, sys
import torch.nn.functional as F
def f(n): return np.fromfile(n + '.bin', dtype=np.float32)
def c(n): return torch.from_numpy(f(n).reshape()" +
                               cshape + R"())
x = torch.from_numpy(f('x').reshape()" +
                               shape + R"())
def conv(w, b):
    return )" + fn + R"((x, torch.from_numpy(f(w).reshape()" +
                               wshape + R"()), torch.from_numpy(f(b)), padding=1)
y = conv('w0', 'b0')
)" + steps.str() + R"(
z = conv('w1', 'b1')
err = (y - z).abs().max().item()
ok = torch.allclose(y, z, rtol=1e-4, atol=1e-4)
print('max error', err)
sys.exit(0 if ok else 1)
)";
    // This only queues the script. It reads its .bin files when the batch runs, so the files in
    // `dir_` must stay as they are until then.
    batch.add(dir_, script);
  }

  bool saved_flag_ = false;
};

// Each chain must shrink to one convolution that writes the last step's output, and the new
// weights and bias must give PyTorch's result of the whole chain within 1e-4.
TEST_F(ConvFoldRules, ChainsFoldIntoOneConvolutionEqualToTorch) {
  QY_REQUIRE_TORCH();
  struct Case {
    const char* what;
    bool conv3d, conv_bias;
    std::vector<Step> chain;
    bool bias_after;  // the folded convolution has a bias input
  };
  // `bias_after` is false just for the chains that only multiply after a convolution without bias.
  // An added constant creates a bias: ADD 0.25, then SCALE by a, then BIAS b leaves 0.25 * a + b
  // for each channel.
  const std::vector<Case> cases = {
      {"conv, batchnorm", false, false, {{Step::BN}}, true},
      {"conv with bias, batchnorm", false, true, {{Step::BN}}, true},
      {"conv, batchnorm, scale with bias", false, true, {{Step::BN}, {Step::SCALE_BIAS}}, true},
      {"conv, scale", false, false, {{Step::SCALE}}, false},
      {"conv, scale with bias", false, false, {{Step::SCALE_BIAS}}, true},
      {"conv with bias, scale with bias", false, true, {{Step::SCALE_BIAS}}, true},
      {"conv, mul, scale", false, false, {{Step::MUL, 0.5f}, {Step::SCALE}}, false},
      {"conv, add, scale, biasadd",
       false,
       false,
       {{Step::ADD, 0.25f}, {Step::SCALE}, {Step::BIAS}},
       true},
      {"conv, sub, biasadd", false, false, {{Step::SUB, 0.75f}, {Step::BIAS}}, true},
      {"conv, biasadd", false, false, {{Step::BIAS}}, true},
      {"conv3d, batchnorm, scale", true, false, {{Step::BN}, {Step::SCALE_BIAS}}, true},
      {"conv3d with bias, scale", true, true, {{Step::SCALE}}, true},
  };
  qytest::PythonBatch batch;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    open("QY7104");
    std::ostringstream steps;
    const std::string out = build_chain(c.conv3d, c.conv_bias, c.chain, steps);
    graph_->filter();
    // The fold keeps the name of the chain's last output, so the convolution is found as the
    // producer of that tensor.
    GraphNode* conv = producer(out);
    ASSERT_NE(conv, nullptr);
    EXPECT_EQ(conv->get_type(), c.conv3d ? QYNET_CONV3D : QYNET_CONV);
    EXPECT_EQ(layer_total(), 1);
    EXPECT_EQ(conv->get_input_tensors().size(), c.bias_after ? 3u : 2u);
    const layer_param& p = conv->get_param();
    // Here the coefficients are multiplied into the weights. A flag left at 1 would announce
    // batchnorm or scale inputs that the layer no longer has.
    EXPECT_EQ(p.if_batchnorm, 0);
    EXPECT_EQ(p.if_scale, 0);
    // The bias flag has to agree with the input count checked above, and it is read from the
    // record that belongs to the layer's own type.
    EXPECT_EQ(
        c.conv3d ? p.layer_param_u.conv3d_param.have_bias : p.layer_param_u.conv_param.have_bias,
        c.bias_after ? 1 : 0);
    expect_torch_agrees(c.conv3d, conv, steps, batch);
  }
  const std::vector<int> status = batch.run();
  ASSERT_EQ(status.size(), cases.size());
  // Every case adds one script in order, so status[i] belongs to cases[i]. The size is asserted
  // first to keep the index in range.
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(status[i], 0) << cases[i].what;
}

TEST_F(ConvFoldRules, BatchnormFoldPrintsTheVarianceLine) {
  open("QY7104");
  std::ostringstream steps;
  build_chain(false, false, {{Step::BN}}, steps);
  // The expected line needs the tensor's id, and the tensor is gone after the sweep, so the text
  // is built before filter() and `var` must not be used afterwards.
  const GraphEdge* var = tensor("L0_variance_param");
  ASSERT_NE(var, nullptr);
  const std::string expected =
      "id:" + std::to_string(var->get_id()) + " name:L0_variance_param outnum:0 out:-1\n";
  testing::internal::CaptureStdout();
  graph_->filter();
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find(expected), std::string::npos) << printed;
  // The mean, scaled, is the bias under its own name.
  EXPECT_EQ(names_of(producer("s0")->get_input_tensors()),
            (std::vector<std::string>{"x", "conv_weight", "L0_mean_param"}));
  EXPECT_EQ(tensor("L0_variance_param"), nullptr);
}

// On QY7102 the fold does no arithmetic. Batchnorm and scale coefficients become further inputs of
// the convolution in a fixed order, the flags say which are present, and the weights stay as they
// were.
TEST_F(ConvFoldRules, Qy7102KeepsTheCoefficientsWithTheFlags) {
  open("QY7102");
  std::ostringstream steps;
  build_chain(false, false, {{Step::BN}, {Step::SCALE_BIAS}}, steps);
  // A copy taken before the sweep, to show at the end that no factor was multiplied into the
  // weights.
  const std::vector<float> w = data_of<float>(tensor("conv_weight"));
  graph_->filter();
  GraphNode* conv = producer("s1");
  ASSERT_NE(conv, nullptr);
  EXPECT_TRUE(conv->is(QYNET_CONV));
  EXPECT_EQ(names_of(conv->get_input_tensors()),
            (std::vector<std::string>{"x", "conv_weight", "L0_mean_param", "L0_variance_param",
                                      "L1_scale_factor", "L1_bias_factor"}));
  EXPECT_EQ(conv->get_param().if_batchnorm, 1);
  EXPECT_EQ(conv->get_param().if_scale, 1);
  EXPECT_EQ(conv->get_param().if_scale_bias, 1);
  EXPECT_EQ(tensor("L0_mean_param")->get_type(), QYNET_COEFF);
  EXPECT_EQ(data_of<float>(tensor("conv_weight")), w);
}

// Each case breaks one condition of the fold and states how many layers must survive. The graph is
// built by a closure, which runs after the loop has opened the graph and reset the option.
TEST_F(ConvFoldRules, NothingMergesWhereTheRulesMustNotFire) {
  struct Case {
    const char* what;
    std::function<void()> build;
    int layers;  // left after the sweep
  };
  const int s[4] = {1, 4, 6, 5};
  const int* shapes[1] = {s};
  const int dims = 4;
  const std::vector<float> k(4, 2.0f);
  const std::vector<Case> cases = {
      {"option flag off",
       [&]() {
         // Cleared before the sweep, so convolution, batchnorm and scale all remain. The loop sets
         // the option again for the next case.
         conv_batchnorm_scale_layer_optimize = false;
         std::ostringstream steps;
         build_chain(false, false, {{Step::BN}, {Step::SCALE}}, steps);
       },
       3},
      {"scale over two axes",
       [&]() {
         std::ostringstream steps;
         build_chain(false, false, {}, steps);
         // 4 * 6 = 24 factors, one for each channel and row. A convolution uses the same weights
         // in every row, so a factor that changes by row cannot be moved into them.
         const std::vector<float> sc(4 * 6, 1.5f);
         const char* names[1] = {"c"};
         add_scale_layer(handle_, 1, shapes, &dims, names, s, 4, "y", "sc", sc.data(), nullptr, 2,
                         1, 0);
       },
       2},
      {"conv output read twice",
       [&]() {
         std::ostringstream steps;
         build_chain(false, false, {{Step::BN}}, steps);
         // The relu also reads "c". Folding the batchnorm into the convolution would change the
         // values this second reader gets, so convolution, batchnorm and relu stay.
         add_relu_layer(handle_, s, 4, "c", s, 4, "r", 0.0f, 0.0f);
       },
       3},
      {"conv carries a relu",
       [&]() {
         std::ostringstream steps;
         build_chain(false, false, {{Step::BN}}, steps);
         // The relu acts on the convolution's result before the batchnorm. Folded, the
         // normalisation would come first, and clipping at zero does not commute with adding a
         // mean.
         producer("c")->param.if_relu = 1;
       },
       2},
      {"inversed constant before the bias",
       [&]() {
         std::ostringstream steps;
         build_chain(false, true, {}, steps);
         // The last argument 1 puts the constant on the left, 0.5 - c. That negates the
         // convolution's result, so it is not a plain bias addition.
         add_const_binary_layer(handle_, "c", s, 4, "y", 0.5f, 1, 1);
         add_biasadd_layer(handle_, s, 4, "y", s, 4, "z", "ba", 4, k.data(), false);
       },
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    open("QY7104");
    // Needed in each round, because the first case turns the option off and would otherwise keep
    // the later ones from testing their own condition.
    conv_batchnorm_scale_layer_optimize = true;
    c.build();
    graph_->filter();
    EXPECT_EQ(layer_total(), c.layers);
  }
}

// A SCALE after a BATCHNORM with no convolution before it folds into the
// statistics; products near zero take the +-1e20 stand-ins.
TEST_F(ConvFoldRules, ScaleFoldsIntoBatchnormStatistics) {
  QY_REQUIRE_NUMPY();
  open("QY7104");
  const int s[4] = {1, 4, 2, 3};
  const int* shapes[1] = {s};
  const int dims = 4;
  const std::vector<float> mean = {0.5f, -1.0f, 2.0f, 0.25f};
  const std::vector<float> var = {1.0f, 2.0f, 0.5f, 1e-4f};
  // The factors 0.0 and -0.0 give two zero products, the two `tiny` entries the script counts.
  // Since -0.0 >= 0 holds, both take +1e-20. The last factor is small, but its product must not
  // count as tiny.
  const std::vector<float> sc = {2.0f, 0.0f, -0.0f, -1e-3f};
  const std::vector<float> sb = {0.1f, 0.2f, -0.3f, 0.4f};
  add_batchnorm_layer(handle_, s, 4, "x", s, 4, "bn", "bn", mean.data(), var.data(), 1.0f, 0.0f, 0,
                      1);
  // Taken before the sweep, because the fold writes its results under the same two tensor names.
  const std::vector<float> m0 = data_of<float>(tensor("bn_mean_param"));
  const std::vector<float> v0 = data_of<float>(tensor("bn_variance_param"));
  const char* names[1] = {"bn"};
  add_scale_layer(handle_, 1, shapes, &dims, names, s, 4, "y", "sc", sc.data(), sb.data(), 1, 1, 1);
  graph_->filter();
  GraphNode* bn = producer("y");
  ASSERT_NE(bn, nullptr);
  EXPECT_TRUE(bn->is(QYNET_BATCHNORM));
  EXPECT_EQ(bn->get_input_tensors().size(), 3u);
  EXPECT_EQ(bn->get_param().if_scale, 0);
  EXPECT_EQ(bn->get_param().if_scale_bias, 0);
  // The folded scale leaves no flags and no extra inputs. Its trace is this record of the layer
  // type that was absorbed.
  EXPECT_EQ(bn->get_param().layer_param_u.batchnorm_param.active_layer_type, QYNET_SCALE);
  write_floats(dir_ + "/m0.bin", m0);
  write_floats(dir_ + "/v0.bin", v0);
  write_floats(dir_ + "/s.bin", sc);
  write_floats(dir_ + "/sb.bin", sb);
  write_floats(dir_ + "/m1.bin", data_of<float>(tensor("bn_mean_param")));
  write_floats(dir_ + "/v1.bin", data_of<float>(tensor("bn_variance_param")));
  // The fold needs v1 = v0 * s and m1 = m0 + sb / v1, which has no value for a zero product. With
  // v1 = 1e-20 and sb = 0.2, a mean near 2e19 still gives 0.2 for every x.
  const std::string script = R"(
import numpy as np, sys
r = lambda n: np.fromfile(n + '.bin', dtype=np.float32)
m0, v0, s, sb, m1, v1 = (r(n) for n in ('m0', 'v0', 's', 'sb', 'm1', 'v1'))
x = np.linspace(-3, 3, 50, dtype=np.float32)[:, None]
want = ((x + m0) * v0) * s + sb
got = (x + m1) * v1
f = v0 * s
tiny = np.abs(f.astype(np.float64)) <= 1e-6
ok = np.allclose(got, want, rtol=1e-4, atol=1e-4)
ok = ok and np.all(v1[tiny] == np.where(f[tiny] >= 0, np.float32(1e-20), np.float32(-1e-20)))
ok = ok and tiny.sum() == 2
sys.exit(0 if ok else 1)
)";
  EXPECT_EQ(qytest::run_python(dir_, script), 0);
}

// With 8-bit data the scale layer is removed without folding: the batchnorm takes over the output
// "y", and the coefficient tensor goes with the layer.
TEST_F(ConvFoldRules, Fix8bScaleAfterBatchnormIsDropped) {
  open("QY7104");
  const int s[4] = {1, 4, 2, 3};
  const std::vector<float> mean(4, 0.5f), var(4, 2.0f);
  add_batchnorm_layer(handle_, s, 4, "x", s, 4, "bn", "bn", mean.data(), var.data(), 1.0f, 0.0f, 0,
                      1);
  layer_param sp(QYNET_SCALE);
  sp.layer_param_u.scale_param.shape_axis = 1;
  sp.layer_param_u.scale_param.shape_axis_num = 1;
  Graph* g = graph_->get_basic_graph();
  GraphEdge* bn = tensor("bn");
  // Set before "y" is created from bn->param below, so that both ends of the scale are 8-bit.
  bn->set_data_type(DTYPE_INT8);
  tensor_param coeff(QYNET_COEFF, DTYPE_INT8);
  coeff.dims = 1;
  coeff.shape[0] = 4;
  GraphEdge* k = g->add_tensor("k", coeff);
  k->param.host_mem.raw_assign(nullptr, 4, DTYPE_INT8);
  GraphEdge* y = g->add_tensor("y", bn->param);
  g->add_layer(sp, std::vector<GraphEdge*>{bn, k}, std::vector<GraphEdge*>{y});
  graph_->filter();
  EXPECT_TRUE(producer("y")->is(QYNET_BATCHNORM));
  EXPECT_EQ(tensor("k"), nullptr);
  EXPECT_EQ(layer_total(), 1);
}

}  // namespace
