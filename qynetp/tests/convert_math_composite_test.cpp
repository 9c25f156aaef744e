// Converters of sort and top-k, the exponential-linear family, softplus,
// pow, lerp and the element-wise erf composite on scripted and traced
// fixtures: the layers and host records they leave in the compiler's graph,
// the substituted reference of sort, the fatal checks, and the layers
// evaluated with numpy against eager PyTorch.
#include <gtest/gtest.h>
#include <torch/script.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "layers/qycompiler_cpu_layer_type.h"
#include "nn_converter_fixtures.h"
#include "qycompiler_utils.h"
#include "qycpu_params.h"
#include "qynn/framework/net.h"

namespace {

using namespace qycompiler;
using qytest::Converted;

const char* kMathScript = R"PY(
import torch.nn.functional as F

torch.manual_seed(67)

lib = torch.library.Library("qyfe", "DEF")
lib.define("erfx(Tensor x) -> Tensor")
lib.impl("erfx", torch.erf, "CPU")

def keep(name, module, args, traced=False, extra=None):
    m = torch.jit.trace(module, args) if traced else torch.jit.script(module)
    m.save(out + "/" + name + ".pt")
    with torch.no_grad():
        res = module(*args)
    if not isinstance(res, (tuple, list)):
        res = (res,)
    values = {"in%d" % i: a for i, a in enumerate(args)}
    values.update({"out%d" % i: r for i, r in enumerate(res)})
    values.update(extra or {})
    save_values(name + "_values.pt", values)

def script_only(name, module):
    torch.jit.script(module).save(out + "/" + name + ".pt")

class ExpLinear(torch.nn.Module):
    def forward(self, x):
        return (F.elu(x), F.elu(x, 0.5), F.elu(x, 0.0), F.celu(x), F.celu(x, 2.0), F.selu(x),
                F.softplus(x), F.softplus(x, 2.0, 10.0))

keep("exp_linear", ExpLinear(), (torch.randn(3, 4) * 3,), traced=True)

class EluScale(torch.nn.Module):
    def forward(self, x):
        return torch.ops.aten.elu(x, 1.0, 2.0, 1.0)

class EluInputScale(torch.nn.Module):
    def forward(self, x):
        return torch.ops.aten.elu(x, 1.0, 1.0, 2.0)

class EluNegative(torch.nn.Module):
    def forward(self, x):
        return F.elu(x, -0.5)

class EluComputedAlpha(torch.nn.Module):
    def forward(self, x, a: float):
        return F.elu(x, a)

class SoftplusComputedThreshold(torch.nn.Module):
    def forward(self, x, t: float):
        return F.softplus(x, 1.0, t)

script_only("elu_scale", EluScale())
script_only("elu_input_scale", EluInputScale())
script_only("elu_negative", EluNegative())
script_only("elu_computed_alpha", EluComputedAlpha())
script_only("softplus_computed_threshold", SoftplusComputedThreshold())

class Powers(torch.nn.Module):
    def forward(self, b, x, i):
        return (torch.pow(b, 2), torch.pow(b, 0.5), torch.pow(b, 3), torch.pow(x, 1.0),
                torch.pow(b, 2.0000001), torch.pow(b, 2.001), torch.pow(i, 2),
                torch.pow(b, torch.tensor(3.0)), torch.pow(b, torch.tensor(2)))

keep("powers", Powers(), (torch.rand(2, 3) + 0.5, torch.randn(2, 3), torch.randint(-3, 4, (2, 3))),
     traced=True)

class PowComputed(torch.nn.Module):
    def forward(self, x, e: float):
        return torch.pow(x, e)

class PowScalarBase(torch.nn.Module):
    def forward(self, x):
        return torch.pow(2.0, x)

class PowTensorExponent(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.e = torch.tensor([2.0, 3.0, 4.0])

    def forward(self, x):
        return torch.pow(x, self.e)

script_only("pow_computed", PowComputed())
script_only("pow_scalar_base", PowScalarBase())
script_only("pow_tensor_exponent", PowTensorExponent())

class Lerps(torch.nn.Module):
    def forward(self, a, b, w):
        return (torch.lerp(a, b, 0.25), torch.lerp(a, b, w),
                torch.lerp(torch.tensor([[1.0], [2.0], [3.0]]), b, 0.5))

keep("lerps", Lerps(), (torch.randn(3, 1), torch.randn(3, 1), torch.rand(1, 4)), traced=True)

class Sorts(torch.nn.Module):
    def forward(self, x):
        v, i = torch.sort(x, -1)
        w, j = torch.sort(x, 1, True)
        u, k = torch.sort(x, stable=True, dim=0, descending=True)
        return v, i, w, j, u, k

x = torch.randn(2, 3, 4)
positions = torch.arange(x.numel(), dtype=torch.float32).reshape(x.shape)
keep("sorts", Sorts(), (x,), extra={"positions": positions})

# Each sort alone reads its input's data.
class SortsAlone(torch.nn.Module):
    def forward(self, x):
        v, i = torch.sort(x + 1, -1)
        w, j = torch.sort(x * 2, 1, True)
        u, k = torch.sort(x - 1, stable=True, dim=0, descending=True)
        return v, i, w, j, u, k

keep("sorts_alone", SortsAlone(), (x,), extra={"positions": positions})

class TracedSort(torch.nn.Module):
    def forward(self, x):
        v, i = torch.sort(x * 2.0 + 1.0, 1)
        return v * 2.0, i

keep("sort_trace", TracedSort(), (torch.randn(3, 5),), traced=True)

class TopKs(torch.nn.Module):
    def forward(self, x):
        a, b = torch.topk(x, 2)
        c, d = torch.topk(x, 3, 1, True, False)
        e, f = torch.topk(x, 4, 1)
        return a, b, c, d, e, f

keep("topks", TopKs(), (torch.randn(2, 5, 4),))

class TracedTopK(torch.nn.Module):
    def forward(self, x):
        v, i = torch.topk(x * 2.0, 3, -1)
        return v + 1.0, i

keep("topk_trace", TracedTopK(), (torch.randn(2, 6),), traced=True)

class DivExactQuotients(torch.nn.Module):
    # Whole-number quotients of either sign, and fractions beside them: the
    # chip's division lands just short of some of the whole ones.
    def forward(self, x, y):
        b = torch.floor(y * 4) + 9
        a = torch.floor(x * 8) * b
        c = a + 0.5
        return (torch.div(a, b, rounding_mode="floor"), torch.div(a, b, rounding_mode="trunc"),
                torch.div(c, b, rounding_mode="floor"), torch.div(c, b, rounding_mode="trunc"),
                torch.div(a, -b, rounding_mode="trunc"))

script_only("div_exact", DivExactQuotients())

class SoftplusPastThreshold(torch.nn.Module):
    # 2 (4x) > 5 for about half of randn's values: x itself there.
    def forward(self, x):
        return F.softplus(x * 4.0, 2.0, 5.0)

script_only("softplus_threshold", SoftplusPastThreshold())

class TopKSmallest(torch.nn.Module):
    def forward(self, x):
        return torch.topk(x, 2, -1, False)

class TopKComputed(torch.nn.Module):
    def forward(self, x, k: int):
        return torch.topk(x, k, -1)

class SortComputedDim(torch.nn.Module):
    def forward(self, x, d: int):
        return torch.sort(x, d)

script_only("topk_smallest", TopKSmallest())
script_only("topk_computed", TopKComputed())
script_only("sort_computed_dim", SortComputedDim())

class Erf(torch.nn.Module):
    def forward(self, x):
        return torch.ops.qyfe.erfx(x)

keep("erfx", Erf(), (torch.cat([torch.linspace(-4, 4, 41), torch.tensor([0.0, 1e-3, -1e-3])]),))
)PY";

const std::string& math_dir() {
  static const std::string dir =
      qytest::python_has_module("torch") ? qytest::make_fixture_dir(kMathScript) : std::string();
  return dir;
}

at::Tensor value_of(const std::string& name, const std::string& key) {
  return qytest::saved_value(math_dir(), name, key);
}

Converted convert(const std::string& name, std::vector<c10::IValue> args = {}) {
  return qytest::convert_saved(math_dir(), name, std::move(args));
}

// The layers that lead to `name`, nearest first, until a layer reads a net
// input; `count` layers at most.
std::vector<const GraphNode*> chain(const Converted& c, std::string name, size_t count) {
  std::vector<const GraphNode*> out;
  while (out.size() < count) {
    const GraphNode* l = c.producer(name);
    if (l == nullptr) break;
    out.push_back(l);
    if (l->get_input_tensors().empty()) break;
    name = l->get_input_tensors()[0]->get_name();
  }
  return out;
}

int layers_named_with(const Converted& c, const std::string& text) {
  int n = 0;
  for (const GraphNode* l : c.layers()) {
    for (const GraphEdge* t : l->get_output_tensors())
      n += t->get_name().find(text) != std::string::npos;
  }
  return n;
}

const const_binary_layer_param& cbin(const GraphNode* l) {
  return l->get_param().layer_param_u.const_binary_param;
}

std::vector<int> shape_of(const GraphEdge* t) {
  const tensor_param& p = t->get_param();
  return std::vector<int>(p.shape, p.shape + (p.dims > 0 ? p.dims : 0));
}

// The host layer's parameter record, which must be exactly a T.
template <typename T>
T record_of(const GraphNode* l) {
  T r;
  const cpu_layer_param& p = l->get_param().layer_param_u.cpu_param;
  EXPECT_EQ(p.param_size, static_cast<int>(sizeof(T)));
  std::memcpy(&r, p.param, std::min(sizeof(T), static_cast<size_t>(p.param_size)));
  return r;
}

// Every layer that `name` depends on, itself included.
std::set<const GraphNode*> upstream(const Converted& c, const std::string& name) {
  std::set<const GraphNode*> seen;
  std::vector<const GraphNode*> todo;
  if (const GraphNode* l = c.producer(name)) todo.push_back(l);
  while (!todo.empty()) {
    const GraphNode* l = todo.back();
    todo.pop_back();
    if (!seen.insert(l).second) continue;
    for (const GraphEdge* t : l->get_input_tensors()) {
      if (const GraphNode* p = t->get_src_layer()) todo.push_back(p);
    }
  }
  return seen;
}

// Every recorded layer evaluated with numpy gives eager torch's outputs;
// `cpu_topk` the value of USING_CPU_TOPK, unset when null.
void expect_layers_equal_torch(const std::string& name, const std::string& tolerance = "",
                               const char* cpu_topk = nullptr) {
  qytest::expect_saved_layers_equal_torch(math_dir(), name, tolerance, [cpu_topk] {
    if (cpu_topk != nullptr) setenv("USING_CPU_TOPK", cpu_topk, 1);
  });
}

class MathComposite : public ::testing::Test {
 protected:
  void SetUp() override {
    if (math_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
  }
};

TEST_F(MathComposite, ExpLinearChains) {
  QY_FRONT_END_CHILD({
    Converted c = convert("exp_linear");
    ASSERT_EQ(c.outputs.size(), 8u);
    struct Case {
      size_t layers;            // of the whole chain
      layer_type last;          // the layer writing the output
      std::vector<float> muls;  // the scalars of the chain's multiplications, in order
    };
    const Case cases[] = {
        {5, QYNET_BROADCAST_BINARY, {}},
        {6, QYNET_BROADCAST_BINARY, {0.5f}},
        {1, QYNET_CONST_BINARY, {}},
        {5, QYNET_BROADCAST_BINARY, {}},
        {7, QYNET_BROADCAST_BINARY, {0.5f, 2.0f}},
        {7, QYNET_CONST_BINARY, {1.6732632f, 1.050701f}},
        {1, QYNET_ACTIVE, {}},
        {1, QYNET_ACTIVE, {}},
    };
    size_t total = 0;
    for (size_t k = 0; k < std::size(cases); ++k) {
      const GraphNode* out = c.producer(c.outputs[k]);
      ASSERT_NE(out, nullptr) << k;
      EXPECT_EQ(out->get_type(), cases[k].last) << k;
      total += cases[k].layers;
      const std::set<const GraphNode*> all = upstream(c, c.outputs[k]);
      std::vector<float> muls;
      const int count = static_cast<int>(all.size());
      for (const GraphNode* l : c.layers()) {
        if (all.count(l) && l->get_type() == QYNET_CONST_BINARY &&
            cbin(l).binary_op == BINARY_MUL) {
          muls.push_back(cbin(l).b_value);
        }
      }
      EXPECT_EQ(count, static_cast<int>(cases[k].layers)) << k;
      EXPECT_EQ(muls, cases[k].muls) << k;
    }
    EXPECT_EQ(c.layers().size(), total);
    // Alpha 0: max(x, 0) straight into the output.
    EXPECT_EQ(cbin(c.producer(c.outputs[2])).binary_op, BINARY_MAX);
    const active_layer_param& sp = c.producer(c.outputs[7])->get_param().layer_param_u.active_param;
    EXPECT_EQ(sp.active_type, ACTIVE_SOFT_PLUS);
    EXPECT_EQ(sp.coeffs[0], 2.0f);
    EXPECT_EQ(sp.coeffs[1], 10.0f);
    for (const char* kind : {"aten::elu", "aten::celu", "aten::selu", "aten::softplus"}) {
      for (int f : qytest::output_flags(c, kind)) EXPECT_EQ(f, 0x10) << kind;
    }
  });
}

TEST_F(MathComposite, PowerForms) {
  QY_FRONT_END_CHILD({
    Converted c = convert("powers");
    ASSERT_EQ(c.outputs.size(), 9u);
    struct Case {
      layer_type last;
      int active;   // activation of the last layer, -1 none
      size_t size;  // layers of the node
    };
    const Case cases[] = {
        // A whole exponent 3 multiplies: x * x, then times x.
        {QYNET_ACTIVE, ACTIVE_SQUARE, 1},   {QYNET_ACTIVE, ACTIVE_SQRT, 1},
        {QYNET_BROADCAST_BINARY, -1, 2},    {QYNET_IDENTITY, -1, 1},
        {QYNET_ACTIVE, ACTIVE_SQUARE, 1},   {QYNET_ACTIVE, ACTIVE_EXP, 3},
        {QYNET_BROADCAST_BINARY, -1, 1},    {QYNET_BROADCAST_BINARY, -1, 2},
        {QYNET_ACTIVE, ACTIVE_SQUARE, 1},
    };
    for (size_t k = 0; k < std::size(cases); ++k) {
      const std::vector<const GraphNode*> ls = chain(c, c.outputs[k], 8);
      ASSERT_FALSE(ls.empty()) << k;
      EXPECT_EQ(ls[0]->get_type(), cases[k].last) << k;
      if (cases[k].active >= 0) {
        EXPECT_EQ(ls[0]->get_param().layer_param_u.active_param.active_type, cases[k].active) << k;
      }
      EXPECT_EQ(ls.size(), cases[k].size) << k;
    }
    // exp(2.001 ln x): the multiplier sits between the two activations.
    const std::vector<const GraphNode*> odd = chain(c, c.outputs[5], 3);
    ASSERT_EQ(odd.size(), 3u);
    EXPECT_EQ(cbin(odd[1]).b_value, 2.001f);
    EXPECT_EQ(odd[2]->get_param().layer_param_u.active_param.active_type, ACTIVE_LN);
    // An integer base stays integer: its square is one product of itself.
    const std::vector<const GraphNode*> ints = chain(c, c.outputs[6], 2);
    ASSERT_EQ(ints.size(), 1u);
    EXPECT_EQ(ints[0]->get_input_tensors()[0], ints[0]->get_input_tensors()[1]);
  });
  expect_layers_equal_torch("powers", "--atol 1e-5 --rtol 1e-5");
}

TEST_F(MathComposite, Lerps) {
  QY_FRONT_END_CHILD({
    Converted c = convert("lerps");
    ASSERT_EQ(c.outputs.size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
      const std::vector<const GraphNode*> ls = chain(c, c.outputs[k], 1);
      ASSERT_EQ(ls.size(), 1u) << k;
      EXPECT_EQ(ls[0]->get_type(), QYNET_BROADCAST_BINARY) << k;
      EXPECT_EQ(ls[0]->get_param().layer_param_u.broadcast_binary_param.binary_op, BINARY_ADD);
    }
    // A number weight multiplies by its value; a tensor weight broadcasts.
    EXPECT_EQ(layers_named_with(c, "@w*len"), 3);
    EXPECT_EQ(layers_named_with(c, "@len"), 3);
    const GraphEdge* wl = c.producer(c.outputs[1])->get_input_tensors()[1];
    EXPECT_EQ(shape_of(wl), (std::vector<int>{3, 4}));
    // The literal start is a constant tensor.
    const GraphNode* sub = nullptr;
    for (const GraphNode* l : c.layers()) {
      if (l->get_type() == QYNET_BROADCAST_BINARY &&
          l->get_param().layer_param_u.broadcast_binary_param.binary_op == BINARY_SUB) {
        sub = l;
      }
    }
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(c.data(sub->get_input_tensors()[1]->get_name()),
              (std::vector<float>{1.0f, 2.0f, 3.0f}));
  });
  expect_layers_equal_torch("lerps");
}

// Sort keeps the whole axis: a shape layer and its sliced extent feed the
// top-k, on the chip along the last axis or, with USING_CPU_TOPK and along
// any other axis (the chip's top-k reads rows of contiguous elements), on
// the host.
TEST_F(MathComposite, SortPaths) {
  struct Case {
    const char* env;  // nullptr: unset
    bool cpu;
  };
  const Case cases[] = {{nullptr, false}, {"0", false}, {"abc", false},
                        {" +2x", true},   {"1", true},  {"-1", true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.env == nullptr ? "unset" : k.env);
    QY_FRONT_END_CHILD({
      if (k.env == nullptr) {
        unsetenv("USING_CPU_TOPK");
      } else {
        setenv("USING_CPU_TOPK", k.env, 1);
      }
      Converted c = convert("sorts");
      ASSERT_EQ(c.outputs.size(), 6u);
      const int axes[] = {2, 1, 0};
      const bool descending[] = {false, true, true};
      for (size_t n = 0; n < 3; ++n) {
        const GraphNode* l = c.producer(c.outputs[2 * n]);
        ASSERT_NE(l, nullptr) << n;
        EXPECT_EQ(l, c.producer(c.outputs[2 * n + 1])) << n;
        ASSERT_EQ(l->get_input_tensors().size(), 2u) << n;
        const GraphNode* slice = l->get_input_tensors()[1]->get_src_layer();
        ASSERT_NE(slice, nullptr);
        ASSERT_EQ(slice->get_type(), QYNET_STRIDESLICE) << n;
        const stride_slice_layer_param& s = slice->get_param().layer_param_u.stride_slice_param;
        EXPECT_EQ(s.begin_index[0], axes[n]) << n;
        EXPECT_EQ(s.end_index[0], axes[n] + 1) << n;
        EXPECT_EQ(s.shrink_axis_mask, 1) << n;
        EXPECT_NE(slice->get_output_tensors()[0]->get_name().find("@k"), std::string::npos);
        const GraphNode* shape = slice->get_input_tensors()[0]->get_src_layer();
        ASSERT_NE(shape, nullptr);
        EXPECT_EQ(shape->get_type(), QYNET_SHAPE_REF) << n;
        if (k.cpu || axes[n] != 2) {
          ASSERT_EQ(l->get_type(), QYNET_CPU) << n;
          EXPECT_EQ(l->get_param().layer_param_u.cpu_param.op_type,
                    descending[n] ? CPU_TOPK : CPU_TOPK_ASCENDING)
              << n;
          const cpu_topk_param p = record_of<cpu_topk_param>(l);
          EXPECT_EQ(p.k, -1);
          EXPECT_EQ(p.dim, axes[n]);
          EXPECT_EQ(p.flag, 1);
          EXPECT_EQ(p.descending, 1);
          EXPECT_EQ(c.tensor(c.outputs[2 * n])->get_data_type(), DTYPE_FP32);
          EXPECT_EQ(c.tensor(c.outputs[2 * n + 1])->get_data_type(), DTYPE_INT32);
        } else {
          ASSERT_EQ(l->get_type(), QYNET_TOPK) << n;
          const topk_layer_param& t = l->get_param().layer_param_u.topk_param;
          EXPECT_EQ(t.dim, axes[n]) << n;
          EXPECT_EQ(t.descending, descending[n] ? 1 : 0) << n;
        }
      }
      EXPECT_EQ(c.layers().size(), 9u);
      for (int f : qytest::output_flags(c, "aten::sort")) EXPECT_EQ(f, 0x10);
    });
  }
}

// A sort that alone reads its input's data has its reference run on the
// flat positions; sorts of one net input shared by several readers, and
// the input itself, keep the real data.
TEST_F(MathComposite, SortReferencesUseFlatPositions) {
  const auto check = [](const char* name, bool substituted) {
    Converted c = convert(name);
    const at::Tensor x = value_of(name, "in0");
    const at::Tensor data = substituted ? value_of(name, "positions") : x;
    const auto expect = [&](size_t k, const std::tuple<at::Tensor, at::Tensor>& r) {
      const at::Tensor v = qy::QYNet::getValues()->at(c.outputs[k]).val->toTensor();
      const at::Tensor i = qy::QYNet::getValues()->at(c.outputs[k + 1]).val->toTensor();
      EXPECT_TRUE(at::equal(v, std::get<0>(r))) << name << " " << k;
      EXPECT_TRUE(at::equal(i, std::get<1>(r))) << name << " " << k;
    };
    expect(0, at::sort(data, -1));
    expect(2, at::sort(data, 1, true));
    expect(4, at::sort(data, 0, true));
    const at::Tensor input = qy::QYNet::getValues()->at(qy::input(c.graph, 1)).val->toTensor();
    EXPECT_TRUE(at::equal(input, x)) << name;
  };
  QY_FRONT_END_CHILD({ check("sorts_alone", true); });
  QY_FRONT_END_CHILD({ check("sorts", false); });
}

TEST_F(MathComposite, TopKHostLayers) {
  QY_FRONT_END_CHILD({
    Converted c = convert("topks");
    ASSERT_EQ(c.outputs.size(), 6u);
    const int ks[] = {2, 3, 4};
    const int dims[] = {-1, 1, 1};
    // sorted=False too: PyTorch leaves that order open, the host layer sorts.
    const int sorted[] = {1, 1, 1};
    for (size_t n = 0; n < 3; ++n) {
      const GraphNode* l = c.producer(c.outputs[2 * n]);
      ASSERT_NE(l, nullptr);
      ASSERT_EQ(l->get_type(), QYNET_CPU) << n;
      EXPECT_EQ(l->get_param().layer_param_u.cpu_param.op_type, CPU_TOPK) << n;
      const cpu_topk_param p = record_of<cpu_topk_param>(l);
      EXPECT_EQ(p.k, -1) << n;
      EXPECT_EQ(p.dim, dims[n]) << n;
      EXPECT_EQ(p.flag, sorted[n]) << n;
      EXPECT_EQ(p.descending, 1) << n;
      // The constant k is a tensor of its own, the layer's second input.
      ASSERT_EQ(l->get_input_tensors().size(), 2u);
      EXPECT_EQ(c.data<int32_t>(l->get_input_tensors()[1]->get_name()),
                std::vector<int32_t>{ks[n]});
      EXPECT_EQ(c.tensor(c.outputs[2 * n + 1])->get_data_type(), DTYPE_INT32);
    }
    for (int f : qytest::output_flags(c, "aten::topk")) EXPECT_EQ(f, 0x10);
  });
}

TEST_F(MathComposite, ErfComposite) {
  QY_FRONT_END_CHILD({
    Converted c = convert("erfx");
    EXPECT_EQ(c.layers().size(), 40u);
    // Every intermediate carries the node's prefix "layer-<n>@".
    const std::string sgn = c.producer(c.outputs.at(0))->get_input_tensors()[0]->get_name();
    const std::string prefix = sgn.substr(0, sgn.find('@') + 1);
    ASSERT_EQ(prefix.rfind("layer-", 0), 0u) << sgn;
    int intermediates = 0;
    for (const GraphNode* l : c.layers()) {
      const std::string n = l->get_output_tensors()[0]->get_name();
      intermediates += n.rfind(prefix, 0) == 0;
    }
    EXPECT_EQ(intermediates, 39);
    for (const char* text : {"@sgn", "@t^9", "@at^9", "@order-9", "@1-texp"}) {
      EXPECT_EQ(layers_named_with(c, text), 1) << text;
    }
    EXPECT_EQ(c.producer(c.outputs[0])->get_param().layer_param_u.broadcast_binary_param.binary_op,
              BINARY_MUL);
  });
  // Numerical Recipes' bound: 1.2e-7 relative to erfc, a few float32 ulps.
  expect_layers_equal_torch("erfx", "--atol 1e-6 --rtol 0");
}

TEST_F(MathComposite, LayersEqualTorch) {
  for (const char* name : {"exp_linear", "sort_trace", "topk_trace"}) {
    SCOPED_TRACE(name);
    expect_layers_equal_torch(name);
  }
  // The sort on the host, ascending.
  expect_layers_equal_torch("sort_trace", "", "1");
}

// A host top-k between chip layers: compiled for the QY7104X, every result
// checked on the C model.
TEST_F(MathComposite, HostTopKCompilesCheckedOnTheCModel) {
  const qytest::CommandResult r =
      qytest::compile_checked_on_c_model(math_dir() + "/topk_trace.pt", "[2,6]");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("comparison passed"), std::string::npos) << r.output;
}

// Rounded float divisions whose quotients are whole numbers: compiled for
// the QY7104X and checked on the C model against PyTorch (the floor of a
// quotient one ulp short was one less).
TEST_F(MathComposite, RoundedDivisionsOfWholeQuotientsCheckedOnTheCModel) {
  const qytest::CommandResult r =
      qytest::compile_checked_on_c_model(math_dir() + "/div_exact.pt", "[4,64],[4,64]");
  EXPECT_EQ(r.status, 0) << r.output.substr(r.output.size() > 6000 ? r.output.size() - 6000 : 0);
  EXPECT_NE(r.output.find("comparison passed"), std::string::npos);
}

// The same in dynamic compiles, at two sizes: the floor of the quotient has
// a dynamic-run form.
TEST_F(MathComposite, RoundedDivisionsCompileDynamicCheckedOnTheCModel) {
  for (const char* shapes : {"[4,64],[4,64]", "[3,17],[3,17]"}) {
    SCOPED_TRACE(shapes);
    const qytest::CommandResult r = qytest::compile_checked_on_c_model(
        math_dir() + "/div_exact.pt", shapes, "", " --dyn=true");
    EXPECT_EQ(r.status, 0) << qytest::log_tail(r.output);
    EXPECT_NE(r.output.find("comparison passed"), std::string::npos) << qytest::log_tail(r.output);
  }
}

// Softplus past its threshold is x itself on the chip too: compiled for the
// QY7104X and checked on the C model against PyTorch (the chip computed
// ln(1 + e^(beta x)) / beta everywhere).
TEST_F(MathComposite, SoftplusPastItsThresholdCheckedOnTheCModel) {
  const qytest::CommandResult r =
      qytest::compile_checked_on_c_model(math_dir() + "/softplus_threshold.pt", "[4,64]");
  EXPECT_EQ(r.status, 0) << r.output.substr(r.output.size() > 6000 ? r.output.size() - 6000 : 0);
  EXPECT_NE(r.output.find("comparison passed"), std::string::npos);
}

TEST_F(MathComposite, FatalChecks) {
  const at::Tensor x = at::randn({2, 3});
  struct Case {
    const char* fixture;
    std::vector<c10::IValue> args;
    const char* pattern;
  };
  const Case cases[] = {
      {"elu_scale", {x}, "aten::elu with scale 2 is not supported"},
      {"elu_input_scale", {x}, "aten::elu with input scale 2 is not supported"},
      {"elu_negative", {x}, "aten::elu with the negative alpha -0.5 is not supported"},
      {"elu_computed_alpha", {x, c10::IValue(0.5)}, "Check failed: IS_CONST\\(1\\) "},
      {"softplus_computed_threshold", {x, c10::IValue(5.0)}, "Check failed: IS_CONST\\(2\\) "},
      {"pow_computed", {x, c10::IValue(3.0)}, "Check failed: IS_CONST\\(1\\) "},
      {"pow_scalar_base", {x}, "Check failed: IS_TENSOR\\(0\\) "},
      {"pow_tensor_exponent", {x}, "Check failed: ITENSOR\\(1\\).numel\\(\\) == 1 "},
      {"topk_smallest", {x}, "Check failed: TO_BOOL\\(3\\) "},
      {"topk_computed",
       {x, c10::IValue(int64_t{2})},
       "Check failed: TO_INT\\(1\\) == ISV\\(0\\)\\[TO_INT\\(2\\)\\] "},
      {"sort_computed_dim", {x, c10::IValue(int64_t{1})}, "Check failed: IS_CONST\\(1\\) "},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.fixture);
    EXPECT_DEATH({ convert(k.fixture, k.args); }, k.pattern);
  }
}

}  // namespace
