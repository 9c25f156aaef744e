// The layer deployment pass: coefficient inputs of reshapes, the settings it
// reads, the binding of CPU layers' constant inputs, and the float activation
// rewrites checked against PyTorch by evaluating the rewritten graph.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "deploy_test_fixture.h"
#include "graph/qycompiler_cpu_const.h"
#include "graph_pass_fixture.h"
#include "optimizer/deploy/graph_deploy.h"
#include "qycompiler_utils.h"
#include "test_util.h"

namespace qytest {
namespace {

// The tests add tensors and layers to the graph g, run net->deploy_layers() on it and then inspect
// that same graph. The helpers below build what the constant binding needs: a host layer to bind
// to, and constants for it to read.
class LayerDeployTest : public DeployPassTest {
 public:
  GraphNode* add_cpu(std::vector<std::string> ins, std::vector<std::string> outs) {
    GraphNode* l = add_layer(QYNET_CPU, ins, outs);
    // An op kind that every chip keeps on the host.
    l->param.layer_param_u.cpu_param.op_type = CPU_ARGSORT;
    return l;
  }
  // The tensor is one-dimensional with one float per value, so {1, 2, 3} gives shape {3} and 12
  // bytes of host memory. The byte sizes expected further down follow from this.
  GraphEdge* add_coeff(const std::string& name, std::vector<float> values) {
    return g->add_tensor(name, coeff({static_cast<int>(values.size())}, values));
  }
  int count(layer_type type) const {
    int n = 0;
    // is() gives a bool that is added as 0 or 1, so the result covers the layers in the graph at
    // the time of the call, including those a pass has inserted.
    for (const auto& kv : g->get_layers()) n += kv.second->is(type);
    return n;
  }
};

// ---- step 1: a reshape of a coefficient reads a neuron copy, on every chip

TEST_F(LayerDeployTest, ReshapeOfCoefficientGetsConversionOnEveryChip) {
  // The graph is rebuilt for each chip, because the pass changes it and a second run would start
  // from an already converted reshape. The chip is selected on both sides of the rebuild, so it is
  // in force while SetUp runs and also when the pass runs, whatever SetUp itself selects.
  for (const char* chip : {"QY7102", "QY7104", "QY7104X", "QY5180"}) {
    SCOPED_TRACE(chip);
    use_chip(chip);
    TearDown();
    SetUp();
    use_chip(chip);
    add_coeff("w", {1, 2, 3, 4});
    GraphNode* r = add_layer(QYNET_RESHAPE, {"w"}, {"r"});
    add_layer(QYNET_RESHAPE, {"x"}, {"rx"});  // a neuron input stays as it is
    net->deploy_layers();
    // A coefficient has no producer, so a non-null producer on the reshape's input already shows
    // that the input was replaced. The assertion also guards the dereferences that follow.
    ASSERT_NE(r->ins[0]->in, nullptr);
    EXPECT_TRUE(r->ins[0]->in->is(QYNET_COEFF2NEURON));
    EXPECT_EQ(r->ins[0]->in->ins[0], T("w"));
    EXPECT_EQ(producer("rx")->ins[0], T("x"));
    EXPECT_EQ(count(QYNET_COEFF2NEURON), 1);
    // Two reshapes plus the one conversion make three. The reshape of x contributes no conversion.
    EXPECT_EQ(g->layer_num(), 3);  // nothing else changes without CPU layers
  }
}

TEST_F(LayerDeployTest, ReshapeOfCoefficientWithTwoInputsIsFatal) {
  add_coeff("w", {1, 2});
  add_layer(QYNET_RESHAPE, {"w", "x"}, {"r"});
  // The failure ends the process, so the call runs in a child and the parent checks exit code 255
  // and the error text. The (.|\n)* part bridges the line break between the failed condition and
  // its detail line, where size 2 comes from the inputs w and x.
  EXPECT_EXIT(net->deploy_layers(), ::testing::ExitedWithCode(255),
              "in_tensors.size\\(\\) == 1(.|\n)*ASSERT info: in_tensors size:2 should be 1");
}

// ---- step 2: the settings are read on every call

struct SettingsCase {
  const char* offloading;  // null: unset
  const char* nms;         // null: unset
  // The op ids expected in disable_offloading. As a set it has no order and no duplicates, so "9
  // 17;3" and {3, 9, 17} agree.
  std::set<int> kept;
  bool all;
  bool nms_on;
};

TEST(DeploySettings, ParsedFromTheEnvironmentOnEveryCall) {
  // The rows fix the accepted syntax: comma, space and semicolon all separate ids, and the row
  // "a9" expects both id 9 and the flag for all. For the second variable "1" and "12" switch it
  // on, while "0", "abc" and an unset variable leave it off.
  const SettingsCase cases[] = {
      {nullptr, nullptr, {}, false, false},     {"9,17", nullptr, {9, 17}, false, false},
      {"9 17;3", "1", {3, 9, 17}, false, true}, {"all", "0", {}, true, false},
      {"a9", "abc", {9}, true, false},          {nullptr, "12", {}, false, true},
  };
  // The parent can't see variables of the child, so the child folds the comparison into its exit
  // code: 0 if all three settings match, 1 otherwise. The empty pattern asks nothing of the error
  // output.
  for (const SettingsCase& c : cases) {
    SCOPED_TRACE(c.offloading ? c.offloading : "(unset)");
    // Child processes: the environment of the test process stays untouched.
    EXPECT_EXIT(
        {
          // A first read under other values must not be what the second sees.
          setenv("QYCOMPILER_DISABLE_CPU_OFFLOADING", "all,1,2", 1);
          setenv("QYCOMPILER_ONNX_NMS_TPU_ENABLE", "7", 1);
          read_deploy_settings();
          if (c.offloading)
            setenv("QYCOMPILER_DISABLE_CPU_OFFLOADING", c.offloading, 1);
          else
            unsetenv("QYCOMPILER_DISABLE_CPU_OFFLOADING");
          if (c.nms)
            setenv("QYCOMPILER_ONNX_NMS_TPU_ENABLE", c.nms, 1);
          else
            unsetenv("QYCOMPILER_ONNX_NMS_TPU_ENABLE");
          deploy_settings_t s = read_deploy_settings();
          exit(s.disable_offloading == c.kept && s.disable_all_offloading == c.all &&
                       s.onnx_nms_tpu_enable == c.nms_on
                   ? 0
                   : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

// ---- step 4: CPU constant binding

TEST_F(LayerDeployTest, UnsharedCoefficientBecomesCpuConstant) {
  GraphEdge* anchors = add_coeff("anchors", {1, 2, 3, 4, 5, 6});
  // The address is noted before the pass runs, because afterwards the buffer is expected to hang
  // on the CPU layer's constant. Comparing the two addresses tells a handover from a copy with
  // equal contents.
  const void* data = anchors->param.host_mem.data();
  GraphNode* cpu = add_cpu({"x", "anchors"}, {"o"});
  net->deploy_layers();
  const cpu_layer_param& cp = cpu->param.layer_param_u.cpu_param;
  ASSERT_EQ(cp.cpu_const_num, 1);
  EXPECT_EQ(cpu->ins[1], anchors);
  // The tensor object stays the same and is renamed in place: its old name, the marker, then its
  // id. The id keeps the names of different constants apart.
  EXPECT_EQ(anchors->name, "anchors_CPU_CONST_" + std::to_string(anchors->id));
  EXPECT_TRUE(anchors->is(QYNET_CPU_CONST));
  EXPECT_EQ(cp.cpu_const[0].name, anchors->name);
  EXPECT_EQ(cp.cpu_const[0].size, 6u * 4u);
  EXPECT_EQ(cp.cpu_const[0].data, data);  // handed over, not copied
  EXPECT_TRUE(T("x")->is(QYNET_NEURON));
}

// Here w has two readers, so it can't be turned into a CPU constant without taking it from the
// chip layer. The pass has to give the CPU layer its own tensor and leave w as it was.
TEST_F(LayerDeployTest, SharedCoefficientGivesTheCpuLayerACopy) {
  GraphEdge* w = add_coeff("w", {1, 2, 3});
  GraphNode* chip = add_layer(QYNET_ELTWISE_BINARY, {"x", "w"}, {"e"}, {3});
  GraphNode* cpu = add_cpu({"w", "x"}, {"o"});
  net->deploy_layers();
  const cpu_layer_param& cp = cpu->param.layer_param_u.cpu_param;
  ASSERT_EQ(cp.cpu_const_num, 1);
  GraphEdge* copy = cpu->ins[0];
  ASSERT_NE(copy, w);
  // Unlike a constant bound in place, the copy carries no part of the original's name, only the
  // marker and its own id.
  EXPECT_EQ(copy->name, "_CPU_CONST_" + std::to_string(copy->id));
  EXPECT_TRUE(copy->is(QYNET_CPU_CONST));
  EXPECT_EQ(cp.cpu_const[0].size, 12u);
  ASSERT_NE(cp.cpu_const[0].data, nullptr);
  // Three floats take 12 bytes, and reading the last one checks that the contents came along and
  // not just the size.
  EXPECT_EQ(static_cast<float*>(cp.cpu_const[0].data)[2], 3.0f);
  EXPECT_EQ(chip->ins[1], w);
  EXPECT_EQ(w->name, "w");
  EXPECT_TRUE(w->is_coeff());
  // The CPU layer must also vanish from w's list of readers. A stale entry there would make w look
  // shared in any later step that counts its readers.
  EXPECT_EQ(w->outs, std::vector<GraphNode*>{chip});
}

TEST_F(LayerDeployTest, ProducersOfBoundConstantsAreDeleted) {
  add_coeff("w", {1, 2});
  GraphNode* c2n = add_layer(QYNET_COEFF2NEURON, {"w"}, {"wn"});
  GraphNode* sc = add_layer(QYNET_SHAPE_CONST, {}, {"s"});
  GraphNode* chip = add_layer(QYNET_ACTIVE, {"x"}, {"a"});
  // The constants sit at input positions 1 and 2, behind the chip-made neuron a. They are expected
  // in cpu_const slots 0 and 1, so that array is packed in input order and its index is not the
  // input position.
  GraphNode* cpu = add_cpu({"a", "wn", "s"}, {"o"});
  GraphNode* plain = add_cpu({"a"}, {"p"});
  // The tensor type is set by hand so that the output of SHAPE_CONST is a shape tensor when the
  // pass looks at it.
  T("s")->set_type(QYNET_NEURON_SHAPE);
  // Both producers are deleted by the pass, so their ids are saved first. Reading c2n->id or
  // sc->id afterwards would touch freed nodes.
  const int c2n_id = c2n->id, sc_id = sc->id;
  net->deploy_layers();
  const cpu_layer_param& cp = cpu->param.layer_param_u.cpu_param;
  ASSERT_EQ(cp.cpu_const_num, 2);
  EXPECT_EQ(cp.cpu_const[0].name, "wn_CPU_CONST_" + std::to_string(cpu->ins[1]->id));
  EXPECT_EQ(cp.cpu_const[1].name, "s_CPU_CONST_" + std::to_string(cpu->ins[2]->id));
  EXPECT_TRUE(cpu->ins[1]->is(QYNET_CPU_CONST));
  // The bound tensor has lost its producer: its data now comes from the constant array, so nothing
  // in the graph needs to compute it.
  EXPECT_EQ(cpu->ins[1]->in, nullptr);
  EXPECT_EQ(g->get_layer_by_id(c2n_id), nullptr);
  EXPECT_EQ(g->get_layer_by_id(sc_id), nullptr);
  EXPECT_EQ(T("w"), nullptr);  // the conversion's own input went with it
  // A neuron from a chip layer is no constant; a layer without constants
  // gets no array.
  EXPECT_EQ(g->get_layer_by_id(chip->id), chip);
  ASSERT_NE(T("a"), nullptr);
  EXPECT_FALSE(T("a")->is(QYNET_CPU_CONST));
  EXPECT_EQ(plain->param.layer_param_u.cpu_param.cpu_const_num, 0);
  EXPECT_EQ(plain->param.layer_param_u.cpu_param.cpu_const, nullptr);
}

// ---- float activations rewritten into elementary layers

// Evaluates the elementary layers the rewrites produce, in data-flow order.
std::map<const GraphEdge*, std::vector<float>> evaluate(const Graph* g, const GraphEdge* x,
                                                        const std::vector<float>& xv) {
  // Maps each tensor to its computed values, starting with x alone. A tensor missing from the map
  // has not been evaluated, and the code below uses that to decide which layers to skip.
  std::map<const GraphEdge*, std::vector<float>> v;
  v[x] = xv;
  g->foreach_layer_by_dataflow([&](GraphNode* l) {
    // Layers without inputs, and layers whose first input was not evaluated, are passed over. That
    // also skips whatever hangs below a layer this function doesn't handle.
    if (l->ins.empty() || v.count(l->ins[0]) == 0) return;
    // This reference stays valid when the layer's result is stored in v later, since inserting
    // into a std::map doesn't move its existing elements.
    const std::vector<float>& a = v[l->ins[0]];
    std::vector<float> out(a.size());
    const layer_param_u_t& p = l->param.layer_param_u;
    auto binary = [](int op, float a, float b) -> float {
      switch (op) {
        case BINARY_ADD:
          return a + b;
        case BINARY_SUB:
          return a - b;
        case BINARY_MUL:
          return a * b;
        case BINARY_DIV:
          return a / b;
        case BINARY_MAX:
          return std::max(a, b);
        case BINARY_MIN:
          return std::min(a, b);
        case BINARY_GT:
          // Comparisons give 1 or 0 as floats, so later layers can calculate with them. A sign,
          // for instance, is (x > 0) - (x < 0), which is -1 for x = -2 and 0 for x = 0.
          return a > b ? 1.0f : 0.0f;
        case BINARY_LT:
          return a < b ? 1.0f : 0.0f;
      }
      // An op outside the list fails the test but doesn't stop it; the 0 merely lets the
      // evaluation carry on.
      ADD_FAILURE() << "binary op " << op;
      return 0;
    };
    for (size_t i = 0; i < a.size(); ++i) {
      if (l->is(QYNET_CONST_BINARY)) {
        const const_binary_layer_param& c = p.const_binary_param;
        // inversed puts the constant on the left, which matters for SUB, DIV and the comparisons.
        // With b_value 1 and input 0.25, SUB gives 0.75 when inversed and -0.75 otherwise.
        out[i] = c.inversed ? binary(c.binary_op, c.b_value, a[i])
                            : binary(c.binary_op, a[i], c.b_value);
      } else if (l->is(QYNET_ELTWISE_BINARY)) {
        // The second operand is fetched with at(), which throws if it has no values yet. A chain
        // whose layers are visited in the wrong order therefore fails loudly instead of reading an
        // empty vector.
        out[i] = binary(p.eltwise_binary_param.binary_op, a[i], v.at(l->ins[1])[i]);
      } else if (l->is(QYNET_SELECT)) {
        // Both branches are already computed and one is picked per element. This matters for soft
        // plus at x = 100 with beta 1: exp overflows float32 to infinity, but the condition 100 >
        // 20 selects x itself.
        out[i] = a[i] != 0 ? v.at(l->ins[1])[i] : v.at(l->ins[2])[i];
      } else if (l->is(QYNET_ACTIVE)) {
        switch (p.active_param.active_type) {
          case ACTIVE_SIGMOID:
            out[i] = 1.0f / (1.0f + std::exp(-a[i]));
            break;
          case ACTIVE_EXP:
            out[i] = std::exp(a[i]);
            break;
          case ACTIVE_SQUARE:
            out[i] = a[i] * a[i];
            break;
          case ACTIVE_ABSVAL:
            out[i] = std::fabs(a[i]);
            break;
          case ACTIVE_LN:
            out[i] = std::log(a[i]);
            break;
          default:
            ADD_FAILURE() << "activation " << p.active_param.active_type;
        }
      } else {
        // Leaves before the output is stored, so the tensor gets no entry in v. The reshape that
        // reads y in these tests ends here.
        return;  // consumers outside the rewrite
      }
    }
    v[l->outs[0]] = out;
  });
  return v;
}

const std::vector<float>& activation_inputs() {
  static const std::vector<float> xs = [] {
    // Eleven values outside or near the edge of the grid, then 49 grid points from -6 to 6 in
    // steps of 0.25, 60 in total. All are exact in binary and print exactly in decimal, so the
    // graph and the Python script get identical inputs. Points such as 8, 8.5, 10 and 11 lie on
    // and just past the soft plus thresholds, for example 4 / 0.5 = 8 and 20 / 2 = 10.
    std::vector<float> v = {-20, -9, -8, 8, 8.5f, 9, 10, 11, 12, 20, 100};
    for (int i = -24; i <= 24; ++i) v.push_back(i * 0.25f);
    return v;
  }();
  return xs;
}

struct ActiveCase {
  int code;
  // Copied to the layer's coeffs from slot 0 on. Slots beyond the list keep what add_layer left
  // there.
  std::vector<float> coeffs;
  const char* torch_expr;  // of the float32 tensor x
};

// Where a code takes coefficients, one row uses values different from PyTorch's defaults so that
// swapped slots show. For HSWISH {3, 6, 6} the divisor and the upper limit are equal, but {1, 4,
// 2} means x * clamp(x + 1, 0, 2) / 4: shift, divisor, limit. HSIGMOID takes the offset before the
// slope, and SOFT_PLUS takes beta before the threshold.
const ActiveCase kActiveCases[] = {
    {ACTIVE_MISH, {}, "F.mish(x)"},
    {ACTIVE_SWISH, {}, "F.silu(x)"},
    {ACTIVE_HSWISH, {3, 6, 6}, "F.hardswish(x)"},
    {ACTIVE_HSWISH, {1, 4, 2}, "x * torch.clamp(x + 1, 0, 2) / 4"},
    {ACTIVE_SILU, {}, "F.silu(x)"},
    {ACTIVE_GELU, {}, "F.gelu(x)"},
    {ACTIVE_ERF, {}, "torch.erf(x)"},
    {ACTIVE_HSIGMOID, {0.5f, 1.0f / 6}, "F.hardsigmoid(x)"},
    {ACTIVE_HSIGMOID, {0.25f, 0.2f}, "torch.clamp(0.2 * x + 0.25, 0, 1)"},
    {ACTIVE_LOG_SIGMOID, {}, "F.logsigmoid(x)"},
    {ACTIVE_SOFT_PLUS, {1, 20}, "F.softplus(x, 1, 20)"},
    {ACTIVE_SOFT_PLUS, {2, 20}, "F.softplus(x, 2, 20)"},
    {ACTIVE_SOFT_PLUS, {0.5f, 4}, "F.softplus(x, 0.5, 4)"},
    // A negative beta turns the threshold's side: x is kept where beta * x > threshold.
    {ACTIVE_SOFT_PLUS, {-1, 5}, "F.softplus(x, -1, 5)"},
    {ACTIVE_SOFT_PLUS, {-2, 4}, "F.softplus(x, -2, 4)"},
    {ACTIVE_SOFT_PLUS, {-0.5f, 0}, "F.softplus(x, -0.5, 0)"},
    {ACTIVE_SOFT_SIGN, {}, "F.softsign(x)"},
};

class ActiveDeployTest : public GraphPassTest {
 public:
  // x -> ACTIVE -> y -> RESHAPE -> z
  GraphNode* build(const ActiveCase& c, DATA_TYPE_T dtype = DTYPE_FP32) {
    const int n = static_cast<int>(activation_inputs().size());
    g->add_tensor("x", tp(QYNET_NEURON, dtype, {1, n}));
    GraphNode* act = add_layer(QYNET_ACTIVE, {"x"}, {"y"});
    act->param.layer_param_u.active_param.active_type = c.code;
    for (size_t i = 0; i < c.coeffs.size(); ++i)
      act->param.layer_param_u.active_param.coeffs[i] = c.coeffs[i];
    // The shape of y is inferred before the reshape is attached, so the consumer is built on an
    // output whose shape is known.
    act->shape_infer();
    consumer = add_layer(QYNET_RESHAPE, {"y"}, {"z"});
    return act;
  }
  // Set anew by each build(). The tests use it to check that the reader of y is still connected
  // after the rewrite.
  GraphNode* consumer = nullptr;
};

TEST_F(ActiveDeployTest, ChainsMatchTorch) {
  if (!python_has_module("torch")) GTEST_SKIP() << "torch not available for " QY_TEST_PYTHON;
  const std::string dir = make_temp_dir();
  // One script computes the references for the whole table, so torch is imported once and not once
  // per case.
  std::ostringstream py;
  py << "import numpy as np, torch\nimport torch.nn.functional as F\n"
     << "x = torch.tensor([";
  for (float f : activation_inputs()) py << f << ",";
  py << "], dtype=torch.float32)\n";
  // The table index is the link between the two sides: row i is written to case<i>.bin here and
  // read back under the same number below.
  for (size_t i = 0; i < std::size(kActiveCases); ++i) {
    py << "(" << kActiveCases[i].torch_expr << ").numpy().astype(np.float32).tofile('case" << i
       << ".bin')\n";
  }
  ASSERT_EQ(run_python(dir, py.str()), 0);

  for (size_t i = 0; i < std::size(kActiveCases); ++i) {
    const ActiveCase& c = kActiveCases[i];
    SCOPED_TRACE("case " + std::to_string(i) + ": " + c.torch_expr);
    TearDown();
    SetUp();
    GraphNode* act = build(c);
    // The return value doesn't say whether a rewrite took place. SWISH and SOFT_SIGN also end up
    // on the same layer object, yet false is expected for them, as it is for the codes whose layer
    // is replaced.
    const bool in_place = c.code == ACTIVE_MISH || c.code == ACTIVE_HSWISH || c.code == ACTIVE_SILU;
    EXPECT_EQ(net->__special_active_layer_deploy(act), in_place);
    // The consumer still reads the tensor named y, now produced by the chain.
    GraphEdge* y = T("y");
    ASSERT_NE(y, nullptr);
    ASSERT_NE(y->in, nullptr);
    EXPECT_EQ(consumer->ins[0], y);
    EXPECT_EQ(check_links(*g), "");
    EXPECT_EQ(T("x")->in, nullptr);

    auto values = evaluate(g, T("x"), activation_inputs());
    // Checked before values[y] is used, because operator[] would insert an empty vector for a
    // missing tensor and the indexing below would run past its end.
    ASSERT_EQ(values.count(y), 1u);
    const std::vector<float> want = read_binary<float>(dir + "/case" + std::to_string(i) + ".bin");
    ASSERT_EQ(want.size(), activation_inputs().size());
    for (size_t k = 0; k < want.size(); ++k) {
      // The tolerance is absolute near zero and relative for large results: 2e-6 where the
      // reference is 0, about 2e-4 where it is 100.
      EXPECT_NEAR(values[y][k], want[k], 2e-6f + 2e-6f * std::fabs(want[k]))
          << "x=" << activation_inputs()[k];
    }
  }
}

TEST_F(ActiveDeployTest, ErfConstantsAreTheFloat32OfTheFit) {
  QY_REQUIRE_NUMPY();
  const std::string dir = make_temp_dir();
  // Python holds the constants as doubles and struct.pack rounds each to the nearest float32. The
  // expected bits thus don't depend on how the C++ side spells its literals.
  ASSERT_EQ(run_python(dir,
                       "import struct\n"
                       "c = [-1.26551223, 1.00002372, 0.374091953, 0.0967841819, -0.186288059,\n"
                       "     0.278868079, -1.13520396, 1.48851585, -0.822152257, 0.170872763,\n"
                       "     0.7071067811865476]\n"
                       "open('bits.bin', 'wb').write(b''.join(struct.pack('<f', v) for v in c))\n"),
            0);
  const std::vector<uint32_t> bits = read_binary<uint32_t>(dir + "/bits.bin");
  ASSERT_EQ(bits.size(), 11u);
  // GELU is built because its chain contains the erf fit and also the scaling of x by 1/sqrt(2),
  // so one graph covers all eleven constants.
  build({ACTIVE_GELU, {}, ""});
  net->__special_active_layer_deploy(producer("y"));
  auto b_bits = [&](const std::string& out) {
    uint32_t u;
    // The float is copied into an integer to compare exact bits. A constant that is off by the
    // last bit would pass a tolerance check but fails here.
    std::memcpy(&u, &producer(out)->param.layer_param_u.const_binary_param.b_value, 4);
    return u;
  };
  EXPECT_EQ(b_bits("y$order-0"), bits[0]);
  EXPECT_EQ(b_bits("y$at"), bits[1]);
  for (int k = 2; k <= 9; ++k) EXPECT_EQ(b_bits("y$at^" + std::to_string(k)), bits[k]) << k;
  EXPECT_EQ(b_bits("y$x/sqrt(2)"), bits[10]);
  EXPECT_EQ(b_bits("y$x/sqrt(2)"), 0x3F3504F3u);
  // Every intermediate name derives from y's: the chain's own tensors.
  for (const char* s : {"y$x>0", "y$x<0", "y$sgn", "y$x^2", "y$abs", "y$0.5|x|", "y$0.5|x|+1",
                        "y$t", "y$-x^2", "y$order-1", "y$t^9", "y$order-9", "y$exp", "y$texp",
                        "y$1-texp", "y$erf", "y$erf+1", "y$(efr+1)/2"}) {
    EXPECT_NE(T(s), nullptr) << s;
  }
}

TEST_F(ActiveDeployTest, InPlaceRewritesKeepTheLayerAndItsInputOrder) {
  struct Case {
    int code;
    int op;
    bool x_first;
  };
  // The op and the position of x are what remain on the layer itself. SWISH and SILU share a
  // PyTorch reference but end differently, one dividing x and the other multiplying it. For DIV
  // the order is essential, as x must be the numerator; MISH ends in an addition with x as the
  // second operand.
  const Case cases[] = {{ACTIVE_SWISH, BINARY_DIV, true},
                        {ACTIVE_SOFT_SIGN, BINARY_DIV, true},
                        {ACTIVE_SILU, BINARY_MUL, true},
                        {ACTIVE_HSWISH, BINARY_MUL, true},
                        {ACTIVE_MISH, BINARY_ADD, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    TearDown();
    SetUp();
    GraphNode* act = build({c.code, {3, 6, 6}, ""});
    net->__special_active_layer_deploy(act);
    // The layer must be the same object under the same id. Code that holds a pointer to it while
    // the pass runs can then go on using it.
    ASSERT_EQ(g->get_layer_by_id(act->id), act);
    EXPECT_TRUE(act->is(QYNET_ELTWISE_BINARY));
    const eltwise_binary_layer_param& p = act->param.layer_param_u.eltwise_binary_param;
    EXPECT_EQ(p.binary_op, c.op);
    EXPECT_EQ(p.a_is_coeff, 0);
    EXPECT_EQ(p.b_is_coeff, 0);  // the old coefficients shared this storage
    ASSERT_EQ(act->ins.size(), 2u);
    EXPECT_EQ(act->ins[0] == T("x"), c.x_first);
    EXPECT_EQ(act->outs[0], T("y"));
    EXPECT_EQ(check_links(*g), "");
  }
}

TEST_F(ActiveDeployTest, SoftPlusSelectTakesTheOutputName) {
  GraphNode* act = build({ACTIVE_SOFT_PLUS, {2, 20}, ""});
  GraphEdge* old_y = T("y");
  // The ids are taken before the rewrite because both the activation layer and its old output
  // tensor are gone afterwards. The new y is a different tensor that only takes over the name.
  const int old_y_id = old_y->id, act_id = act->id;
  net->__special_active_layer_deploy(act);
  EXPECT_EQ(g->get_layer_by_id(act_id), nullptr);
  EXPECT_EQ(g->get_tensor_by_id(old_y_id), nullptr);
  ASSERT_NE(T("y"), nullptr);
  EXPECT_TRUE(T("y")->in->is(QYNET_SELECT));
  // beta 2: both scalings, and the switch at threshold / beta
  int muls = 0;
  float gt = 0;
  for (const auto& kv : g->get_layers()) {
    const const_binary_layer_param& p = kv.second->param.layer_param_u.const_binary_param;
    // The parameters share storage between layer types, so the fields read through p mean
    // something only for CONST_BINARY layers. The type has to be tested before they are used.
    if (!kv.second->is(QYNET_CONST_BINARY)) continue;
    muls += p.binary_op == BINARY_MUL;
    if (p.binary_op == BINARY_GT) gt = p.b_value;
  }
  EXPECT_EQ(muls, 2);
  // The comparison is made on the unscaled x, so its constant is threshold / beta = 20 / 2 = 10.
  EXPECT_EQ(gt, 10.0f);
  TearDown();
  SetUp();
  net->__special_active_layer_deploy(build({ACTIVE_SOFT_PLUS, {1, 20}, ""}));
  int layers_beta1 = g->layer_num();
  EXPECT_EQ(layers_beta1, 6);  // EXP, +1, LN, GT, SELECT and the consumer
}

TEST_F(ActiveDeployTest, NonFloatInputsAndOtherCodesAreLeftAlone) {
  for (int code : {ACTIVE_MISH, ACTIVE_GELU, ACTIVE_ERF, ACTIVE_SOFT_PLUS, ACTIVE_RELU}) {
    for (DATA_TYPE_T dtype : {DTYPE_FP16, DTYPE_INT8, DTYPE_FP32}) {
      // The rewrites are for float32, so the four codes that have one are tried with the other two
      // types only. RELU has no rewrite and is tried with all three, which makes 11 combinations.
      if (dtype == DTYPE_FP32 && code != ACTIVE_RELU) continue;
      SCOPED_TRACE(std::to_string(code) + "/" + std::to_string(dtype));
      TearDown();
      SetUp();
      GraphNode* act = build({code, {1, 20}, ""}, dtype);
      EXPECT_FALSE(net->__special_active_layer_deploy(act));
      // The activation and its consumer: no layer was added or removed.
      EXPECT_EQ(g->layer_num(), 2);
      EXPECT_TRUE(act->is(QYNET_ACTIVE));
      EXPECT_EQ(act->param.layer_param_u.active_param.active_type, code);
    }
  }
}

// ---- convolution padding rewrites

class ConvDeployTest : public GraphPassTest {
 public:
  // Pads are given as top, bottom, left, right, and pads_of() and hw_pads() return them in that
  // order, so the three can be compared directly.
  GraphNode* conv(std::initializer_list<int> pads, std::initializer_list<int> shape = {1, 2, 8, 8},
                  int groups = 1, const std::string& in = "a") {
    GraphNode* c = add_layer(QYNET_CONV, {in}, {"y"}, shape);
    conv_layer_param& cp = c->param.layer_param_u.conv_param;
    cp.groups = groups;
    std::vector<int> p(pads);
    cp.pad_h = p[0];
    cp.pad_h_after = p[1];
    cp.pad_w = p[2];
    cp.pad_w_after = p[3];
    return c;
  }
  static std::vector<int> pads_of(const GraphNode* c) {
    const conv_layer_param& cp = c->param.layer_param_u.conv_param;
    return {cp.pad_h, cp.pad_h_after, cp.pad_w, cp.pad_w_after};
  }
  static std::vector<int> hw_pads(const GraphNode* pad) {
    const pad_layer_param& p = pad->param.layer_param_u.pad_param;
    // The first index is the axis and the second is before or after. The batch and channel axes
    // must stay unpadded, and the OR is 0 only if all four entries are.
    EXPECT_EQ(p.paddings[0][0] | p.paddings[0][1] | p.paddings[1][0] | p.paddings[1][1], 0);
    EXPECT_EQ(p.pad_mode, 0);
    EXPECT_EQ(p.pad_val, 0.0f);
    return {p.paddings[2][0], p.paddings[2][1], p.paddings[3][0], p.paddings[3][1]};
  }
};

TEST_F(ConvDeployTest, BigPadsArePeeledInChunksOfFifteen) {
  struct Case {
    std::vector<int> pads;
    std::vector<std::vector<int>> layers;  // per PAD layer, in chain order
    std::vector<int> rest;
    int plane = 32;  // the input's height and width
  };
  // Each inserted layer takes up to 15 from each side that still has padding, even from a side
  // that would fit by itself. For {31, 2, 0, 0} the first takes 15 and 2, the second 15, and 1
  // stays. For {30, 0, 20, 5} the second takes the remaining 15 and 5, so nothing stays in the
  // convolution.
  const Case cases[] = {
      {{15, 15, 15, 15}, {}, {15, 15, 15, 15}},
      {{16, 0, 0, 0}, {{15, 0, 0, 0}}, {1, 0, 0, 0}},
      {{31, 2, 0, 0}, {{15, 2, 0, 0}, {15, 0, 0, 0}}, {1, 0, 0, 0}},
      {{30, 0, 20, 5}, {{15, 0, 15, 5}, {15, 0, 5, 0}}, {0, 0, 0, 0}},
      // On a 6x6 plane no step pads more rows a side than the plane has:
      // 6 of 30, then 12 (the plane is 12 high), and 12 stay in the conv.
      {{30, 0, 0, 0}, {{6, 0, 0, 0}, {12, 0, 0, 0}}, {12, 0, 0, 0}, 6},
      {{0, 0, 20, 16}, {{0, 0, 6, 6}}, {0, 0, 14, 10}, 6},
      // A step of 2 rows on a 2-row plane, 4 on 4, 8, then the last 15.
      {{31, 0, 0, 0}, {{2, 0, 0, 0}, {4, 0, 0, 0}, {8, 0, 0, 0}, {15, 0, 0, 0}}, {2, 0, 0, 0}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.pads));
    TearDown();
    SetUp();
    GraphNode* cv = conv({c.pads[0], c.pads[1], c.pads[2], c.pads[3]}, {1, 2, c.plane, c.plane});
    EXPECT_EQ(fix_conv_big_pad(cv, g), !c.layers.empty());
    EXPECT_EQ(pads_of(cv), c.rest);
    std::string name = "a";
    for (size_t i = 0; i < c.layers.size(); ++i) {
      // Every PAD output extends the name of its input, so the second one is a$pad0$pad1. Walking
      // the names in this way also checks the order of the chain.
      name += "$pad" + std::to_string(i);
      ASSERT_NE(T(name), nullptr) << name;
      EXPECT_EQ(hw_pads(producer(name)), c.layers[i]);
    }
    EXPECT_EQ(cv->ins[0], T(name));
    EXPECT_EQ(g->layer_num(), 1 + static_cast<int>(c.layers.size()));
    EXPECT_EQ(check_links(*g), "");
  }
  TearDown();
  SetUp();
  GraphNode* same = conv({20, 20, 20, 20});
  // With this flag set, pads of 20 are left alone although they exceed 15.
  same->param.layer_param_u.conv_param.is_tf_same_pad = 1;
  EXPECT_FALSE(fix_conv_big_pad(same, g));
}

TEST_F(ConvDeployTest, SmallDepthwiseInputGetsItsPaddingInFront) {
  struct Case {
    std::initializer_list<int> shape;
    int groups;
    std::initializer_list<int> pads;
    bool changed;
  };
  // The first row meets all the conditions: groups equal to the 4 channels, a 3x3 plane and some
  // padding. Each other row breaks one of them, with a width of 4, no padding, or groups of 1 and
  // 2.
  const Case cases[] = {
      {{1, 4, 3, 3}, 4, {1, 2, 1, 0}, true},  {{1, 4, 3, 4}, 4, {1, 1, 1, 1}, false},
      {{1, 4, 3, 3}, 4, {0, 0, 0, 0}, false}, {{1, 4, 3, 3}, 1, {1, 1, 1, 1}, false},
      {{1, 4, 3, 3}, 2, {1, 1, 1, 1}, false},
  };
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    GraphNode* cv = conv(c.pads, c.shape, c.groups);
    const std::vector<int> before = pads_of(cv);
    EXPECT_EQ(fix_conv_small_input(cv, g), c.changed);
    if (!c.changed) {
      EXPECT_EQ(pads_of(cv), before);
      EXPECT_EQ(g->layer_num(), 1);
      continue;
    }
    EXPECT_EQ(pads_of(cv), (std::vector<int>{0, 0, 0, 0}));
    ASSERT_NE(T("a$pad"), nullptr);
    EXPECT_EQ(cv->ins[0], T("a$pad"));
    // The new layer takes over all four amounts unchanged, so the convolution sees the already
    // padded plane and pads nothing itself.
    EXPECT_EQ(hw_pads(producer("a$pad")), before);
  }
}

TEST_F(ConvDeployTest, ConstantPadLayerFoldsIntoTheConvolution) {
  // Rebuilds the graph as x -> PAD -> a -> CONV, with 2 rows on top and 3 columns on the right.
  // With shared set, a second layer reads a as well.
  auto build = [&](float pad_val, int ipad_value, bool shared) {
    TearDown();
    SetUp();
    GraphNode* pad = add_layer(QYNET_PAD, {"x"}, {"a"}, {1, 2, 8, 8});
    pad->param.layer_param_u.pad_param.paddings[2][0] = 2;
    pad->param.layer_param_u.pad_param.paddings[3][1] = 3;
    pad->param.layer_param_u.pad_param.pad_val = pad_val;
    GraphNode* cv = conv({0, 0, 0, 0});
    cv->param.layer_param_u.conv_param.ipad_is_const = 1;
    cv->param.layer_param_u.conv_param.ipad_value = ipad_value;
    if (shared) add_layer(QYNET_ACTIVE, {"a"}, {"other"});
    return cv;
  };
  GraphNode* cv = build(5.0f, 5, false);
  EXPECT_TRUE(fix_conv_nonzero_pad(cv, g));
  EXPECT_EQ(pads_of(cv), (std::vector<int>{2, 0, 0, 3}));
  EXPECT_EQ(cv->ins[0], T("x"));
  EXPECT_EQ(T("a"), nullptr);
  EXPECT_EQ(g->layer_num(), 1);
  // Folding needs the fill values to be equal. 5.5 against 5 guards the conversion: cut to an
  // integer, 5.5 would look like a match.
  for (auto args : {std::make_pair(5.0f, 4), std::make_pair(5.5f, 5)}) {
    cv = build(args.first, args.second, false);
    EXPECT_FALSE(fix_conv_nonzero_pad(cv, g));
    EXPECT_EQ(pads_of(cv), (std::vector<int>{0, 0, 0, 0}));
  }
  cv = build(5.0f, 5, true);  // the padded tensor feeds another layer too
  EXPECT_FALSE(fix_conv_nonzero_pad(cv, g));
  EXPECT_EQ(g->layer_num(), 3);
}

TEST_F(ConvDeployTest, RunTimeWeightIsPermutedToOutKernelInOrder) {
  struct Case {
    TENSOR_TYPE_T type;
    int in_channels;
    bool changed;
  };
  const Case cases[] = {
      {QYNET_NEURON, 2, true},
      {QYNET_COEFF, 2, false},  // constant weights are arranged at compile time
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.changed);
    TearDown();
    SetUp();
    g->add_tensor("w", tp(c.type, DTYPE_FP32, {4, c.in_channels, 3, 3}));
    g->add_tensor("a", tp(QYNET_NEURON, DTYPE_FP32, {1, 2, 8, 8}));
    GraphNode* cv = add_layer(QYNET_CONV, {"a", "w"}, {"y"});
    EXPECT_EQ(fix_conv_weight_layer(cv, g), c.changed);
    if (!c.changed) {
      EXPECT_EQ(g->layer_num(), 1);
      EXPECT_EQ(cv->ins[1], T("w"));
      continue;
    }
    // The convolution, the transpose, the shape reference and the shape assignment.
    EXPECT_EQ(g->layer_num(), 4);
    ASSERT_NE(T("w_shape_assign"), nullptr);
    EXPECT_EQ(cv->ins[1], T("w_shape_assign"));
    GraphNode* assign = producer("w_shape_assign");
    EXPECT_TRUE(assign->is(QYNET_SHAPE_ASSIGN));
    ASSERT_EQ(assign->ins.size(), 2u);
    EXPECT_EQ(assign->ins[0], T("w_transpose"));
    EXPECT_EQ(assign->ins[1], T("w_new_shape"));
    GraphNode* transpose = producer("w_transpose");
    EXPECT_TRUE(transpose->is(QYNET_TRANSPOSE));
    EXPECT_EQ(transpose->ins[0], T("w"));
    const int32_t* order = transpose->param.layer_param_u.transpose_param.order;
    // The order moves axis 1 to the end, so a weight of shape {4, 2, 3, 3} is laid out as {4, 3,
    // 3, 2}. The four unused entries of the array must be zero.
    EXPECT_EQ(std::vector<int>(order, order + 8), (std::vector<int>{0, 2, 3, 1, 0, 0, 0, 0}));
    EXPECT_TRUE(producer("w_new_shape")->is(QYNET_SHAPE_REF));
    EXPECT_EQ(producer("w_new_shape")->ins[0], T("w"));
    EXPECT_EQ(check_links(*g), "");
  }
  TearDown();
  SetUp();
  g->add_tensor("w", tp(QYNET_NEURON, DTYPE_FP32, {4, 3, 3, 3}));
  GraphNode* odd = add_layer(QYNET_CONV, {"a", "w"}, {"y"}, {1, 3, 8, 8});
  // Three input channels leave a remainder of 1 when divided by 2, which the pass refuses by
  // ending the process; hence the child process here too.
  EXPECT_EXIT(fix_conv_weight_layer(odd, g), ::testing::ExitedWithCode(255),
              "\\(\\(weight_tensor->param.shape\\[1\\]%2\\)\\) == \\(0\\)\n.*ASSERT info: "
              "\\(weight_tensor->param.shape\\[1\\]%2\\)=1 vs 0=0");
}

TEST_F(ConvDeployTest, DilatedEightBitDepthwiseKernelIsExpanded) {
  tensor_param wp = tp(QYNET_COEFF, DTYPE_INT8, {2, 1, 2, 3});
  const int8_t kernel[12] = {1, 2, 3, 4, 5, 6, -1, -2, -3, -4, -5, -6};
  wp.host_mem.raw_assign(kernel, 12, DTYPE_INT8);
  g->add_tensor("w", wp);
  g->add_tensor("a", tp(QYNET_NEURON, DTYPE_INT8, {1, 2, 8, 8}));
  GraphNode* cv = add_layer(QYNET_CONV, {"a", "w"}, {"y"});
  // Depthwise means as many output channels as groups, so the channel count of y is set to 2 by
  // hand to match.
  T("y")->param.shape[1] = 2;
  conv_layer_param& cp = cv->param.layer_param_u.conv_param;
  cp.groups = 2;
  cp.kh = 2;
  cp.kw = 3;
  cp.dh = cp.dw = 2;
  ASSERT_TRUE(fix_depthwise_dilation_for_int8(cv));
  // The new extent is (k - 1) * d + 1: (2 - 1) * 2 + 1 = 3 rows and (3 - 1) * 2 + 1 = 5 columns.
  // The dilation drops to 1 because the gaps are now zeros inside the kernel.
  EXPECT_EQ(std::vector<int>({cp.kh, cp.kw, cp.dh, cp.dw}), std::vector<int>({3, 5, 1, 1}));
  EXPECT_EQ(T("w")->param.shape[2], 3);
  EXPECT_EQ(T("w")->param.shape[3], 5);
  // Each group grows from 6 to 15 values. Row 1 is all gap, so the 4 that began the second row of
  // the kernel moves from index 3 to index 10.
  const std::vector<int8_t> want = {1,  0, 2,  0, 3,  0, 0, 0, 0, 0, 4,  0, 5,  0, 6,
                                    -1, 0, -2, 0, -3, 0, 0, 0, 0, 0, -4, 0, -5, 0, -6};
  EXPECT_EQ(T("w")->param.host_mem.to_vector<int8_t>(), want);
  EXPECT_FALSE(fix_depthwise_dilation_for_int8(cv));  // no dilation left
}

}  // namespace
}  // namespace qytest
