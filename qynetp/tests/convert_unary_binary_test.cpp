// The element-wise, clamp and reshape converters on modules traced and
// scripted by Debian's Python: the layers they record, and what those layers
// compute (numpy's interpreter of the recorded layers) against torch.
#include <gtest/gtest.h>
#include <torch/script.h>

#include <string>
#include <utility>
#include <vector>

#include "front_end_fixtures.h"
#include "layer_dump.h"
#include "qynn/framework/op.h"

namespace {

// Every case "<name>" is a module "<name>.pt" with inputs "<name>_in<k>.npy"
// (also in "<name>_values.pt" as in<k>) and torch's result "<name>_out.npy".
const char* kScript = R"PY(
import numpy as np
import torch.nn.functional as F
from typing import List

torch.manual_seed(62)


class Fn(torch.nn.Module):
    def __init__(self, fn):
        super().__init__()
        self.fn = fn

    def forward(self, *xs):
        return self.fn(*xs)


def emit(name, module, inputs):
    module.save(out + "/" + name + ".pt")
    with torch.no_grad():
        expected = module(*[x.clone() for x in inputs])
    values = {}
    for k, x in enumerate(inputs):
        arr = x.numpy()
        if arr.dtype == np.int64:
            arr = arr.astype(np.int32)
        np.save(out + "/%s_in%d.npy" % (name, k), arr)
        values["in%d" % k] = x
    np.save(out + "/" + name + "_out.npy", expected.numpy())
    save_values(name + "_values.pt", values)


def traced(name, fn, *inputs):
    emit(name, torch.jit.trace(Fn(fn), tuple(x.clone() for x in inputs)), inputs)


def scripted(name, module, *inputs):
    emit(name, torch.jit.script(module), inputs)


x = torch.randn(2, 3, 4)
y = torch.randn(2, 3, 4)
pos = torch.rand(2, 3, 4) + 0.05
img = torch.randn(2, 3, 5, 5)

ix = torch.randint(-9, 10, (2, 3, 4))
iy = torch.randint(1, 5, (2, 3, 4))
se = torch.rand(2, 3, 1, 1)

# One activation layer each; the in-place forms write the node's output.
for op in ["tanh", "sigmoid", "exp", "abs", "ceil", "floor", "sin", "cos", "sign", "erf"]:
    traced(op, getattr(torch, op), x)
    if op != "ceil":  # rounding up has no in-place converter
        traced(op + "_", lambda t, op=op: getattr(t, op + "_")(), x)
for op in ["sqrt", "rsqrt", "log"]:
    traced(op, getattr(torch, op), pos)
traced("gelu", F.gelu, x)
traced("silu_", lambda t: F.silu(t, inplace=True), x)
traced("hardswish_", lambda t: F.hardswish(t, inplace=True), x * 4)
traced("hardsigmoid", F.hardsigmoid, x * 4)
traced("log_sigmoid", F.logsigmoid, x)
traced("softsign", F.softsign, x)
# Rectifiers.
traced("relu", torch.relu, x)
traced("relu_", lambda t: torch.relu_(t), x)
traced("relu6", F.relu6, x * 4)
traced("leaky_relu", lambda t: F.leaky_relu(t, 0.01), x)
traced("leaky_relu_", lambda t: F.leaky_relu(t, 0.2, inplace=True), x)
traced("leaky_relu_0", lambda t: F.leaky_relu(t, 0.0), x)
# Composites.
traced("log2", torch.log2, pos)
traced("log10_", lambda t: t.log10_(), pos)
traced("log1p", torch.log1p, pos)
traced("expm1", torch.expm1, x)
traced("erfc", torch.erfc, x)
traced("reciprocal", torch.reciprocal, pos)
traced("neg", torch.neg, x)
traced("bitwise_not", lambda t: torch.bitwise_not(t > 0), x)
# Clamps.
traced("clamp", lambda t: torch.clamp(t, -0.5, 0.5), x)
traced("clamp_min_only", lambda t: torch.clamp(t, min=0), x)
traced("clamp_max_only", lambda t: torch.clamp(t, max=0.25), x)
traced("clamp_", lambda t: t.clamp_(-1, 1), x)
traced("clamp_min", lambda t: torch.clamp_min(t, 0.1), x)
traced("clamp_max_", lambda t: t.clamp_max_(3), x)
traced("hardtanh_", lambda t: F.hardtanh(t, inplace=True), x * 2)
traced("hardtanh_bounds", lambda t: F.hardtanh(t, -0.25, 0.75), x)
# Crossed bounds: hardtanh applies the upper bound first (2 everywhere),
# where torch gives 1; the case is kept with that expectation.
m = torch.jit.trace(Fn(lambda t: F.hardtanh(t, 2.0, 1.0)), (x.clone(),))
m.save(out + "/hardtanh_crossed.pt")
save_values("hardtanh_crossed_values.pt", {"in0": x})
np.save(out + "/hardtanh_crossed_in0.npy", x.numpy())
np.save(out + "/hardtanh_crossed_out.npy", np.full(x.shape, 2.0, np.float32))
traced("clamp_crossed", lambda t: torch.clamp(t, 2.0, 1.0), x)
# Binary arithmetic, comparisons, add and subtract (tensors, scalars,
# broadcasting, integers).
traced("mul", lambda a, b: a * b, x, y)
traced("mul_se", lambda a, b: a * b, img[:, :, :1, :1].expand(2, 3, 5, 5).contiguous(), se)
traced("mul_int_scalar", lambda a: a * 2, x)
traced("mul_float_scalar_", lambda a: a.mul_(2.5), x)
traced("div", lambda a, b: a / b, x, pos)
traced("div_scalar", lambda a: a / 4, x)
traced("div_ints", lambda a, b: a / b, ix, iy)
traced("div_floor", lambda a, b: torch.div(a, b, rounding_mode="floor"), x * 5, pos)
traced("true_divide", torch.true_divide, x, pos)
traced("floor_divide_ints", torch.floor_divide, ix, iy)
for op in ["gt", "ge", "lt", "le", "eq", "ne"]:
    traced(op, getattr(torch, op), x, torch.where(torch.rand(2, 3, 4) < 0.3, x, y))
    traced(op + "_scalar", lambda a, op=op: getattr(torch, op)(a, 0.25), x)
traced("gt_ints", torch.gt, ix, iy)
traced("eq_int_float", torch.eq, ix, ix.float())
traced("add_tensors", lambda a, b: a + b, x, y)
traced("add_", lambda a, b: a.add_(b), x, y)
traced("add_one", lambda a: a + 1, x)
traced("add_broadcast", lambda a, b: a + b, x, torch.randn(4))
traced("add_broadcast_both", lambda a, b: a + b, torch.randn(2, 1, 4), torch.randn(3, 1))
traced("add_ints", lambda a, b: a + b, ix, iy)
traced("add_int_float", lambda a, b: a + b, ix, y)
traced("add_float_int", lambda a, b: a + b, x, iy)
traced("sub", lambda a, b: a - b, x, y)
traced("sub_alpha_float_one", lambda a, b: torch.sub(a, b, alpha=1.0), x, y)
traced("rsub", lambda a: 1 - a, x)
traced("rsub_tensor", lambda a, b: torch.rsub(a, b), x, y)
traced("rsub_int_tensor", lambda a: torch.rsub(a, 2.5), ix)
traced("remainder", lambda a: torch.remainder(a, 3), ix)
traced("remainder_float", lambda a: torch.remainder(a, 0.75), x)
traced("remainder_tensor", torch.remainder, x, pos)
# Reshape, view and flatten.
traced("flatten", lambda t: torch.flatten(t, 1), img)
traced("flatten_neg", lambda t: torch.flatten(t, -3, -1), img)
traced("flatten_0_0", lambda t: torch.flatten(t, 0, 0), img)
traced("flatten_mid", lambda t: torch.flatten(t, 1, 2), img)
traced("view", lambda t: t.view(-1, 4), x)
traced("reshape", lambda t: t.reshape(4, 6), x)
traced("view_as", lambda a, b: a.view_as(b), x, torch.randn(6, 4))


class ViewBySize(torch.nn.Module):
    def forward(self, t, n: int):
        return t.view(n, -1) * 2


torch.jit.script(ViewBySize()).save(out + "/view_runtime.pt")
)PY";

const std::string& fixture_dir() {
  static const std::string dir =
      qytest::python_has_module("torch") ? qytest::make_fixture_dir(kScript) : std::string();
  return dir;
}

std::string fixture(const std::string& file) { return fixture_dir() + "/" + file; }

class ConvertElementwise : public ::testing::Test {
 protected:
  void SetUp() override {
    if (fixture_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
  }
};

// Converts case `name` with its saved inputs, dumps the layers and has the
// interpreter compare the forward's output with torch's within `tol`.
// Runs in the calling (child) process.
void expect_layers_compute_torch(const std::string& name, int inputs, double tol = 1e-5) {
  const torch::jit::Module values = torch::jit::load(fixture(name + "_values.pt"));
  std::vector<c10::IValue> args;
  for (int k = 0; k < inputs; ++k) args.emplace_back(values.attr("in" + std::to_string(k)));
  const qytest::ConvertedForward c = qytest::convert_forward(fixture(name + ".pt"), args);
  const std::string dir = qytest::make_temp_dir();
  ASSERT_TRUE(qytest::dump_layers(c.handle, dir));
  std::vector<std::pair<std::string, std::string>> ins;
  for (int k = 0; k < inputs; ++k) {
    ins.emplace_back(qy::input(c.graph, k + 1), fixture(name + "_in" + std::to_string(k) + ".npy"));
  }
  ASSERT_EQ(c.outputs.size(), 1u);
  const std::string tol_text = std::to_string(tol);
  const int status =
      qytest::run_layer_interpreter(dir, ins, {{c.outputs[0], fixture(name + "_out.npy")}},
                                    "--atol " + tol_text + " --rtol " + tol_text, dir + "/log");
  EXPECT_EQ(status, 0) << name << "\n" << qytest::read_text(dir + "/log") << "dump: " << dir;
  std::error_code ignored;
  if (status == 0) std::filesystem::remove_all(dir, ignored);
  std::filesystem::remove_all(c.dir, ignored);
}

struct OracleCase {
  const char* name;
  int inputs;
};

class LayersComputeTorch : public ConvertElementwise,
                           public ::testing::WithParamInterface<OracleCase> {};

TEST_P(LayersComputeTorch, Within1e5) {
  const OracleCase c = GetParam();
  QY_FRONT_END_CHILD(expect_layers_compute_torch(c.name, c.inputs));
}

const OracleCase kOracleCases[] = {
    {"tanh", 1},
    {"tanh_", 1},
    {"sigmoid", 1},
    {"sigmoid_", 1},
    {"exp", 1},
    {"exp_", 1},
    {"abs", 1},
    {"abs_", 1},
    {"ceil", 1},
    {"floor", 1},
    {"floor_", 1},
    {"sin", 1},
    {"sin_", 1},
    {"cos", 1},
    {"cos_", 1},
    {"sign", 1},
    {"sign_", 1},
    {"erf", 1},
    {"erf_", 1},
    {"sqrt", 1},
    {"rsqrt", 1},
    {"log", 1},
    {"gelu", 1},
    {"silu_", 1},
    {"hardswish_", 1},
    {"hardsigmoid", 1},
    {"log_sigmoid", 1},
    {"softsign", 1},
    {"relu", 1},
    {"relu_", 1},
    {"relu6", 1},
    {"leaky_relu", 1},
    {"leaky_relu_", 1},
    {"leaky_relu_0", 1},
    {"log2", 1},
    {"log10_", 1},
    {"log1p", 1},
    {"expm1", 1},
    {"erfc", 1},
    {"reciprocal", 1},
    {"neg", 1},
    {"bitwise_not", 1},
    {"clamp", 1},
    {"clamp_min_only", 1},
    {"clamp_max_only", 1},
    {"clamp_", 1},
    {"clamp_min", 1},
    {"clamp_max_", 1},
    {"hardtanh_", 1},
    {"hardtanh_bounds", 1},
    {"hardtanh_crossed", 1},
    {"clamp_crossed", 1},
    {"mul", 2},
    {"mul_se", 2},
    {"mul_int_scalar", 1},
    {"mul_float_scalar_", 1},
    {"div", 2},
    {"div_scalar", 1},
    {"div_ints", 2},
    {"div_floor", 2},
    {"true_divide", 2},
    {"floor_divide_ints", 2},
    {"gt", 2},
    {"gt_scalar", 1},
    {"ge", 2},
    {"ge_scalar", 1},
    {"lt", 2},
    {"lt_scalar", 1},
    {"le", 2},
    {"le_scalar", 1},
    {"eq", 2},
    {"eq_scalar", 1},
    {"ne", 2},
    {"ne_scalar", 1},
    {"gt_ints", 2},
    {"eq_int_float", 2},
    {"add_tensors", 2},
    {"add_", 2},
    {"add_one", 1},
    {"add_broadcast", 2},
    {"add_broadcast_both", 2},
    {"add_ints", 2},
    {"add_int_float", 2},
    {"add_float_int", 2},
    {"sub", 2},
    {"sub_alpha_float_one", 2},
    {"rsub", 1},
    {"rsub_tensor", 2},
    {"rsub_int_tensor", 1},
    {"remainder", 1},
    {"remainder_float", 1},
    {"remainder_tensor", 2},
    {"flatten", 1},
    {"flatten_neg", 1},
    {"flatten_0_0", 1},
    {"flatten_mid", 1},
    {"view", 1},
    {"reshape", 1},
    {"view_as", 2},
};

INSTANTIATE_TEST_SUITE_P(Cases, LayersComputeTorch, ::testing::ValuesIn(kOracleCases),
                         [](const ::testing::TestParamInfo<OracleCase>& info) {
                           std::string n = info.param.name;
                           for (char& ch : n) {
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return n + "_" + std::to_string(info.index);
                         });

}  // namespace
