// The element-wise, clamp and reshape converters on modules traced and
// scripted by Debian's Python: the layers they record, and what those layers
// compute (numpy's interpreter of the recorded layers) against torch.
#include <gtest/gtest.h>
#include <torch/script.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "front_end_fixtures.h"
#include "layer_dump.h"
#include "qycompiler_utils.h"
#include "qynn/framework/op.h"

namespace {

using namespace qycompiler;  // the activation codes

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
    m = torch.jit.trace(Fn(fn), tuple(x.clone() for x in inputs))
    emit(name, m, inputs)
    return m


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
# Crossed bounds: the lower bound first, then the upper one (1 everywhere),
# as torch gives.
traced("hardtanh_crossed", lambda t: F.hardtanh(t, 2.0, 1.0), x)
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
traced("sub_alpha_2", lambda a, b: torch.sub(a, b, alpha=2), x, y)
traced("add_alpha_half", lambda a, b: torch.add(a, b, alpha=0.5), x, y)
traced("alpha_ints", lambda a, b: torch.add(a, b, alpha=3) - torch.rsub(b, 7, alpha=-2),
       torch.randint(-(1 << 26), 1 << 26, (2, 3, 4)), torch.randint(-(1 << 26), 1 << 26, (2, 3, 4)))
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
traced("reshape_like_view", lambda t: t.reshape(-1, 4), x)
traced("view_as", lambda a, b: a.view_as(b), x, torch.randn(6, 4))


# Scripted: in-place forms, None bounds and rsub as TorchScript keeps them.
class Chain(torch.nn.Module):
    def forward(self, a, b):
        c = torch.relu_(a * b)
        d = c.add_(b)
        e = torch.clamp(d, min=None, max=0.5)
        f = F.hardtanh(e, -0.25, 0.25)
        g = torch.rsub(f, b)
        h = torch.flatten(g, -2, -1)
        return torch.sigmoid(h).reshape(-1, 2) - torch.remainder(h, 0.2).view(-1, 2)


scripted("scripted_chain", Chain(), x, y)

# Operand data types: every pair of float and integer tensors, scalars and
# constant tensors for each family; torch's result type and output are the
# oracle of the conversions and of the layers' values.
kinds = {"f": x, "i": ix, "si": 2, "sf": 0.5, "cf": torch.full((2, 3, 4), 1.5),
         "ci": torch.full((2, 3, 4), 3, dtype=torch.int64)}
pairs = [("f", "f"), ("f", "i"), ("i", "f"), ("i", "i"), ("f", "si"), ("i", "si"),
         ("i", "sf"), ("f", "sf"), ("cf", "i"), ("ci", "f")]
ops = {"add": (torch.add, False), "sub": (torch.sub, False), "rsub": (torch.rsub, False),
       "mul": (torch.mul, True), "div": (torch.div, True), "floor_divide": (torch.floor_divide, True),
       "gt": (torch.gt, True), "eq": (torch.eq, True)}


def is_int(v):
    return isinstance(v, int) or (torch.is_tensor(v) and not v.is_floating_point())


with open(out + "/types.txt", "w") as f:
    for op, (fn, ints_to_float) in ops.items():
        for ka, kb in pairs:
            a = kinds[ka]
            b = iy if kb == "i" else kinds[kb]  # no integer division by zero
            name = "types_%s_%s_%s" % (op, ka, kb)
            inputs = [v for k, v in ((ka, a), (kb, b)) if k in ("f", "i")]
            if ka in ("f", "i") and kb in ("f", "i"):
                m = traced(name, lambda p, q, fn=fn: fn(p, q), a, b)
            elif ka in ("f", "i"):
                m = traced(name, lambda p, fn=fn, b=b: fn(p, b), a)
            else:
                m = traced(name, lambda q, fn=fn, a=a: fn(a, q), b)
            result = fn(a if torch.is_tensor(a) else a, b)
            promoted = torch.result_type(a if torch.is_tensor(a) else torch.tensor(a),
                                         b if torch.is_tensor(b) else b)
            float_out = result.is_floating_point() or result.dtype == torch.bool
            mixed = is_int(a) != is_int(b)
            a2f = is_int(a) and (mixed or (ints_to_float and float_out))
            b2f = is_int(b) and (mixed or (ints_to_float and float_out))
            # The tracer records rsub of two tensors as sub with the operands
            # exchanged: the node's input 0 is then `b`.
            if "aten::sub" in [n.kind() for n in m.graph.nodes()] and op == "rsub":
                a2f, b2f = b2f, a2f
            assert promoted.is_floating_point or not mixed
            f.write("%s %d %d %d\n" % (name, len(inputs), a2f, b2f))

# The float scalars the composites and clamps hand over, as numpy's float32
# bits.
traced("clamp_min_big", lambda t: torch.clamp_min(t, 16777217), x)
with open(out + "/floats.txt", "w") as f:
    for name, v in [("log2", 1 / np.log(2)), ("log10_", 1 / np.log(10)),
                    ("clamp_min_big", 16777217), ("hardtanh_bounds", 0.75)]:
        f.write("%s %d\n" % (name, np.float32(v).view(np.uint32)))


# Fatal checks: arguments the converters need as constants arrive at run
# time, and refused operand kinds.
class LeakyVar(torch.nn.Module):
    def forward(self, t, s: float):
        return F.leaky_relu(t, s)


class ClampMinVar(torch.nn.Module):
    def forward(self, t, s: float):
        return torch.clamp_min(t, s)


class ClampMaxVar(torch.nn.Module):
    def forward(self, t, s: float):
        return torch.clamp_max_(t, s)


class HardtanhVar(torch.nn.Module):
    def forward(self, t, lo: float, hi: float):
        return F.hardtanh(t, lo, hi)


class HardtanhHiVar(torch.nn.Module):
    def forward(self, t, hi: float):
        return F.hardtanh(t, -1.0, hi)


class FlattenStartVar(torch.nn.Module):
    def forward(self, t, d: int):
        return torch.flatten(t, d)


class FlattenEndVar(torch.nn.Module):
    def forward(self, t, d: int):
        return torch.flatten(t, 0, d)


class AlphaVar(torch.nn.Module):
    def forward(self, a, b, k: int):
        return torch.add(a, b, alpha=k)


class DivTrunc(torch.nn.Module):
    def forward(self, a, b):
        return torch.div(a, b, rounding_mode="trunc")


class NotInt(torch.nn.Module):
    def forward(self, a):
        return torch.bitwise_not(a)


class ClampTensor(torch.nn.Module):
    def forward(self, a, lo):
        return torch.clamp(a, min=lo)


for name, m in [("leaky_var", LeakyVar()), ("clamp_min_var", ClampMinVar()),
                ("clamp_max_var", ClampMaxVar()), ("hardtanh_var", HardtanhVar()),
                ("hardtanh_hi_var", HardtanhHiVar()), ("flatten_start_var", FlattenStartVar()),
                ("flatten_end_var", FlattenEndVar()), ("alpha_var", AlphaVar()),
                ("div_trunc", DivTrunc()), ("not_int", NotInt()), ("clamp_tensor", ClampTensor())]:
    torch.jit.script(m).save(out + "/" + name + ".pt")
torch.jit.trace(Fn(lambda a, b: torch.sub(a, b, alpha=2)), (x, y)).save(out + "/alpha_2.pt")
torch.jit.trace(Fn(lambda a, b: torch.add(a, b, alpha=0.5)), (x, y)).save(out + "/alpha_half.pt")
torch.jit.trace(Fn(lambda a, b: torch.add(a, b, alpha=1 << 40)),
                (torch.randint(-5, 5, (2, 3, 4)), torch.randint(-5, 5, (2, 3, 4)))).save(
    out + "/alpha_int_wide.pt")


class ViewBySize(torch.nn.Module):
    def forward(self, t, n: int):
        return t.view(n, -1) * 2


torch.jit.script(ViewBySize()).save(out + "/view_runtime.pt")


class ListOperand(torch.nn.Module):
    def forward(self, n: int):
        return [n, 2] == [3, 2]


torch.jit.script(ListOperand()).save(out + "/list_operand.pt")


# The element-wise steps of the classifiers' blocks in one traced chain:
# residual adds, rectifiers, squeeze-excitation scaling and the head.
def block(a, s):
    h = torch.relu_(a * 1.5)
    h = F.hardtanh(h - 0.5, 0.0, 6.0, inplace=True)
    h = F.hardswish(h, inplace=True)
    e = F.hardsigmoid(s)
    h = h * e
    h = F.silu(h, inplace=True) * torch.sigmoid(s)
    h.add_(a)
    return torch.flatten(torch.relu(h), 1)


traced("classifier_block", block, img, torch.randn(2, 3, 1, 1))
)PY";

// The script runs at most once per process: the function-local static is filled on the first call,
// and later calls return the same path. When Python has no torch module the string stays empty,
// and SetUp takes that as the signal to skip, so an empty result must not be turned into file
// paths.
const std::string& fixture_dir() {
  static const std::string dir =
      qytest::python_has_module("torch") ? qytest::make_fixture_dir(kScript) : std::string();
  return dir;
}

// Joins without checking that the file exists. With an empty fixture directory the result would be
// a path at the file system root, so it may only be called from test bodies, which SetUp has
// already guarded.
std::string fixture(const std::string& file) { return fixture_dir() + "/" + file; }

class ConvertElementwise : public ::testing::Test {
 protected:
  // A skip raised in SetUp keeps gtest from running the test body, which is why no test below
  // checks for the fixtures itself. The first test to get here also pays for generating all the
  // models.
  void SetUp() override {
    if (fixture_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
  }
};

// Dumps the layers of case `name` to `dir` with the interpreter's
// arguments that compare the forward's output with torch's within `tol`.
void dump_for_interpreter(const qytest::ConvertedForward& c, const std::string& name, int inputs,
                          const std::string& dir, double tol = 1e-5) {
  // An ASSERT in a helper only leaves the helper, not its caller. Both callers therefore make this
  // their last step, so nothing goes on to use a dump that was cut short.
  ASSERT_TRUE(qytest::dump_layers(c.handle, dir));
  std::vector<std::pair<std::string, std::string>> ins;
  // Input 0 of a module's graph is the module itself, so the tensors start at 1: for k = 0 the
  // name of graph input 1 is paired with "<name>_in0.npy", for k = 1 input 2 with
  // "<name>_in1.npy".
  for (int k = 0; k < inputs; ++k) {
    ins.emplace_back(qy::input(c.graph, k + 1), fixture(name + "_in" + std::to_string(k) + ".npy"));
  }
  // There is one expected file per case, "<name>_out.npy", so a forward with several results could
  // not be compared in full and is rejected here.
  ASSERT_EQ(c.outputs.size(), 1u);
  // std::to_string prints a double with six decimals: the default 1e-5 becomes "0.000010". A
  // tolerance below 5e-7 would become "0.000000" and demand exact equality, so a tighter one needs
  // another way of formatting.
  const std::string tol_text = std::to_string(tol);
  // This only stores the arguments beside the dump. The comparison itself happens later in
  // expect_dumps_compute_torch, which lets many dumps share one Python process. The same figure
  // serves as absolute and relative tolerance, so it covers values near zero as well as large
  // ones.
  ASSERT_TRUE(qytest::write_layer_interpreter_args(dir, ins,
                                                   {{c.outputs[0], fixture(name + "_out.npy")}},
                                                   "--atol " + tol_text + " --rtol " + tol_text));
}

// The interpreter's verdicts on dumps made by dump_for_interpreter, from
// one Python process; `names` name the cases in the failures.
void expect_dumps_compute_torch(const std::vector<std::string>& dirs,
                                const std::vector<std::string>& names) {
  // The results come back by position: status[i] belongs to dirs[i], and names[i] must describe
  // the same case. Callers keep the two vectors in step by pushing to both after each child.
  const std::vector<int> status = qytest::run_layer_interpreter_batch(dirs);
  for (size_t i = 0; i < dirs.size(); ++i) {
    // An EXPECT, so one differing case does not hide the verdicts on the rest. The message carries
    // the interpreter's own log and the path of the dump, which is kept for a case that fails.
    EXPECT_EQ(status[i], 0) << names[i] << "\n"
                            << qytest::read_text(dirs[i] + "/interpreter.log")
                            << "dump: " << dirs[i];
    // The overload with an error code does not throw on a file system error, so a temporary
    // directory that cannot be removed does not turn a passing case into a failing one.
    std::error_code ignored;
    if (status[i] == 0) std::filesystem::remove_all(dirs[i], ignored);
  }
}

// Converts case `name` on its saved inputs and dumps the layers to `dir`
// for the interpreter. Runs in the calling (child) process.
void convert_and_dump(const std::string& name, int inputs, const std::string& dir) {
  // The converter gets the inputs with torch's own data types, while the interpreter reads the
  // .npy copies, in which the script has narrowed int64 to int32. The script runs each module on
  // clones, so the in-place cases such as "relu_" do not overwrite the inputs saved here.
  const torch::jit::Module values = torch::jit::load(fixture(name + "_values.pt"));
  std::vector<c10::IValue> args;
  for (int k = 0; k < inputs; ++k) args.emplace_back(values.attr("in" + std::to_string(k)));
  const qytest::ConvertedForward c = qytest::convert_forward(fixture(name + ".pt"), args);
  dump_for_interpreter(c, name, inputs, dir);
}

// One row of the comparison with torch. `inputs` counts the tensors passed to forward, not the
// operands of the operator: "mul_int_scalar" multiplies by 2, but the 2 is baked into the trace,
// so its count is 1.
struct OracleCase {
  const char* name;
  int inputs;
};

// Each row needs a traced() or scripted() call of the same name in kScript, because the three
// kinds of file (model, values, result) are found by that name. Bounds, scalars and alpha are part
// of the graph and do not count as inputs: "sub_alpha_2" has 2 for its two tensors, "clamp" has 1.
const OracleCase kOracleCases[] = {
    // A scale factor other than 1 scales the other operand first.
    {"sub_alpha_2", 2},
    {"add_alpha_half", 2},
    {"alpha_ints", 2},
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
    {"scripted_chain", 2},
    {"classifier_block", 2},
    {"clamp_min_big", 1},
};

// Each case is converted in a child process of its own (the front end's
// tables are never reset) and dumped; one interpreter run then compares
// every case's output with torch's within 1e-5. The cases share one test:
// a process of this program takes most of a second to start (libtorch's
// registrations) and the interpreter a third of one.
TEST_F(ConvertElementwise, LayersComputeTorchWithin1e5) {
  std::vector<std::string> dirs, names;
  for (const OracleCase& c : kOracleCases) {
    if (HasFailure()) break;  // a child inherits the failures so far
    SCOPED_TRACE(c.name);
    // The directory is made in the parent so that both processes know its path. What the child
    // builds in memory is gone when it ends; the files it leaves here are what the later
    // interpreter run works on.
    const std::string dir = qytest::make_temp_dir();
    QY_FRONT_END_CHILD(convert_and_dump(c.name, c.inputs, dir));
    dirs.push_back(dir);
    names.push_back(c.name);
  }
  // Catches a loop that stopped early, which would otherwise look like a shorter but successful
  // run. As an EXPECT it still lets the dumps gathered so far go to the interpreter.
  EXPECT_EQ(dirs.size(), std::size(kOracleCases));
  expect_dumps_compute_torch(dirs, names);
}

// The layers of a conversion, in creation order, without the output marks.
struct LayerView {
  // The type is kept as its enumerator's name rather than its number, so that a failed comparison
  // prints something readable such as QYNET_RELU.
  std::string type;
  std::vector<std::string> ins, outs;
  std::string tag;
  // Borrowed from the net graph, not owned. The names above are copies, but this pointer is good
  // only while the graph behind the handle exists, so a view must not be kept beyond it.
  const qycompiler::GraphNode* node;
};

// Flattens the graph into plain values the tests can index and compare. Several tests take
// layers[0] and layers[1] as the first and second step of a chain, so the iteration order of the
// graph must be kept here.
std::vector<LayerView> layers_of(void* handle) {
  std::vector<LayerView> out;
  for (const auto& kv : qytest::net_graph_of(handle)->get_basic_graph()->get_layers()) {
    const qycompiler::GraphNode* n = kv.second;
    // The output marks are layers of the graph too. Left in, they would upset the checks on exact
    // layer counts, such as the single layer expected of "relu" or the two expected of "log2".
    if (n->is(qycompiler::QYNET_OUTPUT)) continue;
    LayerView l{qycompiler::get_layer_type_enum_name(n->get_type()), {}, {}, n->tag1, n};
    for (const auto* t : n->get_input_tensors()) l.ins.push_back(t->get_name());
    for (const auto* t : n->get_output_tensors()) l.outs.push_back(t->get_name());
    out.push_back(l);
  }
  return out;
}

// Gives the first layer that writes the named tensor, or null if none does, as with graph inputs
// and constants. The tests use both answers: null proves that no conversion was inserted. The
// pointer refers to an element of `layers`, so that vector must stay alive and unchanged while it
// is used; do not pass a temporary.
const LayerView* producer_of(const std::vector<LayerView>& layers, const std::string& name) {
  for (const LayerView& l : layers) {
    for (const std::string& o : l.outs) {
      if (o == name) return &l;
    }
  }
  return nullptr;
}

// "layer-7@" of a layer tagged "layer-7@#aten::add".
std::string node_prefix(const LayerView& l) { return l.tag.substr(0, l.tag.find('#')); }

// The member to read depends on the layer's type: active_param for QYNET_ACTIVE,
// const_binary_param for QYNET_CONST_BINARY, and so on. The upper limit of a rectifier is not in
// this record but beside it, in get_param().relu_upper_limit.
const qycompiler::layer_param_u_t& record(const LayerView& l) {
  return l.node->get_param().layer_param_u;
}

qytest::ConvertedForward convert(const std::string& name, const std::vector<c10::IValue>& args) {
  return qytest::convert_forward(fixture(name + ".pt"), args);
}

// Works for cases the script writes through emit(), which also saves "<name>_values.pt". Models
// saved directly, such as "view_runtime" and "list_operand", have no such file and loading it
// would throw, so their tests build the arguments by hand.
std::vector<c10::IValue> saved_inputs(const std::string& name, int inputs) {
  const torch::jit::Module values = torch::jit::load(fixture(name + "_values.pt"));
  std::vector<c10::IValue> args;
  for (int k = 0; k < inputs; ++k) args.emplace_back(values.attr("in" + std::to_string(k)));
  return args;
}

// The road of one node: a float computed by an earlier layer plus the
// integer constant 1 with alpha 1.
TEST_F(ConvertElementwise, AddOfAComputedFloatAndTheIntegerOne) {
  // Follows x + 1 through the layers: the int32 constant goes into a convert layer that writes
  // "<prefix>b2f", that result is widened to "<prefix>b2f@expaned", and the binary layer reads x
  // and the widened tensor. The suffix must be spelled as the graph records it. The extra
  // parentheses around the two-element vector are needed because the preprocessor would take its
  // comma as a macro argument separator.
  QY_FRONT_END_CHILD({
    const qytest::ConvertedForward c = convert("add_one", saved_inputs("add_one", 1));
    const std::vector<LayerView> layers = layers_of(c.handle);
    const LayerView* add = producer_of(layers, c.outputs[0]);
    ASSERT_NE(add, nullptr);
    const std::string p = node_prefix(*add);
    EXPECT_EQ(add->tag, p + "#aten::add");
    const std::string one = c.graph->outputs()[0]->node()->input(1)->debugName();
    // The constant: a zero-dimension int32 tensor under input 1's name.
    const qycompiler::GraphEdge* k = qytest::net_graph_of(c.handle)->get_tensor_by_name(one);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->get_data_type(), DTYPE_INT32);
    EXPECT_EQ(k->get_param().dims, 0);
    EXPECT_EQ(k->get_param().host_mem.int_data()[0], 1);
    const LayerView* conv = producer_of(layers, p + "b2f");
    ASSERT_NE(conv, nullptr);
    EXPECT_EQ(conv->type, "QYNET_DTYPE_CONVERT");
    EXPECT_EQ(conv->ins, std::vector<std::string>{one});
    EXPECT_EQ(record(*conv).dtype_convert_param.dtype_i, DTYPE_INT32);
    EXPECT_EQ(record(*conv).dtype_convert_param.dtype_o, DTYPE_FP32);
    // The compiler widens the scalar operand before the binary layer.
    EXPECT_EQ(add->type, "QYNET_BROADCAST_BINARY");
    EXPECT_EQ(record(*add).broadcast_binary_param.binary_op, BINARY_ADD);
    EXPECT_EQ(add->ins, (std::vector<std::string>{qy::input(c.graph, 1), p + "b2f@expaned"}));
    EXPECT_EQ(qy::QYNet::getValues()->at(c.outputs[0]).flags, 0x10);
  });
}

// Each case of the table: the conversions inserted follow torch's result
// type and output, and the values agree with torch's.
struct TypesCase {
  // The flags say which inputs of the recorded node must be converted to float: a2f for input 0,
  // b2f for input 1. They follow the node and not the Python call. For "types_rsub_f_i" the
  // integer is the second argument, but the trace holds a sub with the operands exchanged, so the
  // script swaps the flags and a2f is the one set.
  std::string name;
  int inputs;
  bool a2f, b2f;
};

// Reads lines of four fields, for example a name followed by "2 0 1". Reading ends at the first
// line that does not parse, and a missing file gives an empty table; neither is reported here, so
// the caller has to check the number of cases.
std::vector<TypesCase> types_cases() {
  std::vector<TypesCase> cases;
  std::ifstream f(fixture("types.txt"));
  TypesCase c;
  int a, b;
  while (f >> c.name >> c.inputs >> a >> b) {
    c.a2f = a != 0;
    c.b2f = b != 0;
    cases.push_back(c);
  }
  return cases;
}

// The rule under test: a mix of integer and float converts the integer side; two integers are
// converted only where the operator computes in float. So add of two integer tensors needs no
// conversion, div converts both because its result is float, gt converts both because its result
// is boolean, and floor_divide converts neither because its result stays an integer.
TEST_F(ConvertElementwise, OperandTypesAreReconciledAsTorchPromotes) {
  const std::vector<TypesCase> cases = types_cases();
  // Eight operators times ten operand pairs. An ASSERT, because with a missing or truncated table
  // the loop would run few or no cases and the test would pass without having checked them.
  ASSERT_EQ(cases.size(), 80u);
  // The children convert and dump; one interpreter run checks every dump.
  std::vector<std::string> dirs, names;
  for (const TypesCase& t : cases) {
    if (HasFailure()) break;  // a child inherits the failures so far
    SCOPED_TRACE(t.name);
    const std::string dir = qytest::make_temp_dir();
    QY_FRONT_END_CHILD({
      const qytest::ConvertedForward c = convert(t.name, saved_inputs(t.name, t.inputs));
      const std::vector<LayerView> layers = layers_of(c.handle);
      const LayerView* op = producer_of(layers, c.outputs[0]);
      ASSERT_NE(op, nullptr);
      const std::string p = node_prefix(*op);
      for (const auto& side : {std::make_pair(t.a2f, "a2f"), std::make_pair(t.b2f, "b2f")}) {
        // A conversion is found by its output name, the node's prefix plus the side. The check
        // works both ways: the layer must be there when the table asks for it and absent when it
        // does not. The total counted below then rules out conversions under any other name.
        const LayerView* conv = producer_of(layers, p + side.second);
        EXPECT_EQ(conv != nullptr, side.first) << side.second;
        if (conv != nullptr) { EXPECT_EQ(conv->type, "QYNET_DTYPE_CONVERT"); }
      }
      int converted = 0;
      for (const LayerView& l : layers) converted += l.type == "QYNET_DTYPE_CONVERT";
      EXPECT_EQ(converted, t.a2f + t.b2f);
      dump_for_interpreter(c, t.name, t.inputs, dir);
    });
    dirs.push_back(dir);
    names.push_back(t.name);
  }
  // Dumping is the last step in the child, so a child that stopped at an earlier check leaves an
  // empty directory. After any failure the interpreter run is left out, since it would only add
  // errors that follow from the first one.
  if (!HasFailure()) expect_dumps_compute_torch(dirs, names);
}

// Compares bit patterns, so a scalar that is off by one unit in the last place is noticed.
// 16777217 is 2^24 + 1, which float32 cannot hold; numpy rounds it to 16777216 and the recorded
// layer must hold the same. For "hardtanh_bounds" the layer looked at is the last one, so the
// value is the upper bound, 0.75.
TEST_F(ConvertElementwise, FloatScalarsAreNumpysFloat32) {
  std::ifstream f(fixture("floats.txt"));
  std::string name;
  uint32_t bits;
  int n = 0;
  while (f >> name >> bits) {
    if (HasFailure()) break;  // a child inherits the failures so far
    ++n;
    SCOPED_TRACE(name);
    QY_FRONT_END_CHILD({
      const qytest::ConvertedForward c = convert(name, saved_inputs(name, 1));
      const std::vector<LayerView> layers = layers_of(c.handle);
      const LayerView* last = producer_of(layers, c.outputs[0]);
      ASSERT_NE(last, nullptr);
      ASSERT_EQ(last->type, "QYNET_CONST_BINARY");
      const float v = record(*last).const_binary_param.b_value;
      uint32_t got;
      std::memcpy(&got, &v, 4);
      EXPECT_EQ(got, bits) << v;
    });
  }
  // Counts the lines read in the parent. Without it a missing or shortened floats.txt would end
  // the loop at once and the test would pass with nothing compared.
  EXPECT_EQ(n, 4);
}

// What each two-layer chain records: codes, scalars, operand order and the
// intermediate name.
TEST_F(ConvertElementwise, CompositeChainsRecordTheirSteps) {
  // One expected layer. `code` is an activation code or a binary code depending on `type`, and the
  // two fields after it are compared only for tensor-scalar steps; activation rows fill them with
  // 0.
  struct Step {
    const char* type;
    int code;     // activation or binary code
    float value;  // the scalar of a tensor-scalar step
    // With 0 the layer computes tensor op scalar, with 1 scalar op tensor. That separates expm1,
    // which is exp(x) - 1, from erfc, which is 1 - erf(x): at x = 0 the first gives 1 - 1 = 0 and
    // the second 1 - 0 = 1.
    int inversed;
  };
  struct Case {
    const char* name;
    // The suffix of the tensor between the two layers. The full name is the node's prefix followed
    // by this text, which keeps the intermediates of different nodes apart.
    const char* middle;
    Step first, second;
  };
  // The scalars are compared for exact equality, so each literal must round to the same float32
  // the converter stores. For the clamps the order of the steps matters too: with bounds 2 and 1,
  // x = 0 becomes max(0, 2) = 2 and then min(2, 1) = 1, whereas the other order would end at 2.
  const Case cases[] = {
      {"log2",
       "log",
       {"QYNET_ACTIVE", ACTIVE_LN, 0, 0},
       {"QYNET_CONST_BINARY", BINARY_MUL, 1.442695f, 0}},
      {"log10_",
       "log",
       {"QYNET_ACTIVE", ACTIVE_LN, 0, 0},
       {"QYNET_CONST_BINARY", BINARY_MUL, 0.4342945f, 0}},
      {"log1p",
       "x+1",
       {"QYNET_CONST_BINARY", BINARY_ADD, 1.0f, 0},
       {"QYNET_ACTIVE", ACTIVE_LN, 0, 0}},
      {"expm1",
       "exp",
       {"QYNET_ACTIVE", ACTIVE_EXP, 0, 0},
       {"QYNET_CONST_BINARY", BINARY_SUB, 1.0f, 0}},
      {"erfc",
       "erf",
       {"QYNET_ACTIVE", ACTIVE_ERF, 0, 0},
       {"QYNET_CONST_BINARY", BINARY_SUB, 1.0f, 1}},
      {"clamp",
       "max",
       {"QYNET_CONST_BINARY", BINARY_MAX, -0.5f, 0},
       {"QYNET_CONST_BINARY", BINARY_MIN, 0.5f, 0}},
      {"hardtanh_",
       "max",
       {"QYNET_CONST_BINARY", BINARY_MAX, -1.0f, 0},
       {"QYNET_CONST_BINARY", BINARY_MIN, 1.0f, 0}},
  };
  for (const Case& k : cases) {
    if (HasFailure()) break;  // a child inherits the failures so far
    SCOPED_TRACE(k.name);
    QY_FRONT_END_CHILD({
      const qytest::ConvertedForward c = convert(k.name, saved_inputs(k.name, 1));
      const std::vector<LayerView> layers = layers_of(c.handle);
      ASSERT_EQ(layers.size(), 2u);
      const std::string m = node_prefix(layers[0]) + k.middle;
      EXPECT_EQ(layers[0].ins, std::vector<std::string>{qy::input(c.graph, 1)});
      EXPECT_EQ(layers[0].outs, std::vector<std::string>{m});
      EXPECT_EQ(layers[1].ins, std::vector<std::string>{m});
      EXPECT_EQ(layers[1].outs, std::vector<std::string>{c.outputs[0]});
      for (int i = 0; i < 2; ++i) {
        const Step& s = i == 0 ? k.first : k.second;
        EXPECT_EQ(layers[i].type, s.type) << i;
        // Branches on the type that was recorded, not on the expected one. If they differ, the
        // check above has already failed without leaving the loop, and the member read here still
        // fits the layer at hand.
        if (layers[i].type == "QYNET_ACTIVE") {
          EXPECT_EQ(record(layers[i]).active_param.active_type, s.code) << i;
        } else {
          const auto& r = record(layers[i]).const_binary_param;
          EXPECT_EQ(r.binary_op, s.code) << i;
          EXPECT_EQ(r.b_value, s.value) << i;
          EXPECT_EQ(r.inversed, s.inversed) << i;
        }
      }
    });
  }
}

// One layer each: the activation code or the rectifier's slope and limit.
TEST_F(ConvertElementwise, SingleLayerConvertersRecordTheirCodes) {
  // Expects the whole node to become one layer that reads the graph input and writes the graph
  // output directly, with no intermediate tensor.
  struct Case {
    const char* name;
    const char* type;
    int code;      // activation code, binary code, or -1
    // What it means follows from the type: the upper limit for QYNET_RELU, the slope for
    // QYNET_PRELU, the scalar operand for QYNET_CONST_BINARY. Activation rows leave it at 0 and it
    // is not compared.
    float scalar;  // slope, limit or scalar
  };
  // An upper limit of zero or less stands for no limit, which is why plain relu has 0, the slope-0
  // leaky form has -1 and relu6 has 6. Negation is recorded as 0 - x and the reciprocal as 1 / x,
  // so both take the scalar as the left operand.
  const Case cases[] = {
      {"tanh_", "QYNET_ACTIVE", ACTIVE_TANH, 0},
      {"sigmoid", "QYNET_ACTIVE", ACTIVE_SIGMOID, 0},
      {"exp", "QYNET_ACTIVE", ACTIVE_EXP, 0},
      {"sqrt", "QYNET_ACTIVE", ACTIVE_SQRT, 0},
      {"rsqrt", "QYNET_ACTIVE", ACTIVE_RSQRT, 0},
      {"abs_", "QYNET_ACTIVE", ACTIVE_ABSVAL, 0},
      {"log", "QYNET_ACTIVE", ACTIVE_LN, 0},
      {"ceil", "QYNET_ACTIVE", ACTIVE_CEIL, 0},
      {"floor_", "QYNET_ACTIVE", ACTIVE_FLOOR, 0},
      {"sin", "QYNET_ACTIVE", ACTIVE_SIN, 0},
      {"cos_", "QYNET_ACTIVE", ACTIVE_COS, 0},
      {"hardswish_", "QYNET_ACTIVE", ACTIVE_HSWISH, 0},
      {"silu_", "QYNET_ACTIVE", ACTIVE_SILU, 0},
      {"sign", "QYNET_ACTIVE", ACTIVE_SIGN, 0},
      {"gelu", "QYNET_ACTIVE", ACTIVE_GELU, 0},
      {"erf_", "QYNET_ACTIVE", ACTIVE_ERF, 0},
      {"hardsigmoid", "QYNET_ACTIVE", ACTIVE_HSIGMOID, 0},
      {"log_sigmoid", "QYNET_ACTIVE", ACTIVE_LOG_SIGMOID, 0},
      {"relu", "QYNET_RELU", -1, 0.0f},
      {"relu_", "QYNET_RELU", -1, 0.0f},
      {"relu6", "QYNET_RELU", -1, 6.0f},
      {"leaky_relu", "QYNET_PRELU", -1, 0.01f},
      {"leaky_relu_", "QYNET_PRELU", -1, 0.2f},
      {"leaky_relu_0", "QYNET_RELU", -1, -1.0f},  // slope 0: a plain ReLU
      {"neg", "QYNET_CONST_BINARY", BINARY_SUB, 0.0f},
      {"reciprocal", "QYNET_CONST_BINARY", BINARY_DIV, 1.0f},
      {"clamp_min_only", "QYNET_CONST_BINARY", BINARY_MAX, 0.0f},
      {"clamp_max_only", "QYNET_CONST_BINARY", BINARY_MIN, 0.25f},
      {"clamp_min", "QYNET_CONST_BINARY", BINARY_MAX, 0.1f},
      {"clamp_max_", "QYNET_CONST_BINARY", BINARY_MIN, 3.0f},
  };
  for (const Case& k : cases) {
    if (HasFailure()) break;  // a child inherits the failures so far
    SCOPED_TRACE(k.name);
    QY_FRONT_END_CHILD({
      const qytest::ConvertedForward c = convert(k.name, saved_inputs(k.name, 1));
      const std::vector<LayerView> layers = layers_of(c.handle);
      ASSERT_EQ(layers.size(), 1u);
      const LayerView& l = layers[0];
      EXPECT_EQ(l.type, k.type);
      EXPECT_EQ(l.ins, std::vector<std::string>{qy::input(c.graph, 1)});
      EXPECT_EQ(l.outs, std::vector<std::string>{c.outputs[0]});
      const float upper = l.node->get_param().relu_upper_limit;
      if (l.type == "QYNET_ACTIVE") {
        EXPECT_EQ(record(l).active_param.active_type, k.code);
      } else if (l.type == "QYNET_RELU") {
        EXPECT_EQ(upper, k.scalar);
      } else if (l.type == "QYNET_PRELU") {
        EXPECT_EQ(record(l).prelu_param.shared_slope, k.scalar);
        // One slope serves all channels, as F.leaky_relu takes a single number. The limit checked
        // next must not be positive, or it would cap the positive side that leaky ReLU passes
        // through unchanged.
        EXPECT_EQ(record(l).prelu_param.channel_shared, 1);
        EXPECT_LE(upper, 0.0f);
      } else {
        const auto& r = record(l).const_binary_param;
        EXPECT_EQ(r.binary_op, k.code);
        EXPECT_EQ(r.b_value, k.scalar);
        // Subtraction and division depend on the order of the operands: for x = 4, neg must give 0
        // - 4 = -4 and reciprocal 1 / 4 = 0.25. The maximum and minimum rows give the same result
        // either way and are expected to keep the flag at 0.
        EXPECT_EQ(r.inversed, k.code == BINARY_SUB || k.code == BINARY_DIV);
      }
    });
  }
}

// A constant target list becomes an int32 constant; one computed at run
// time is read by its name; view and reshape record the same layers.
TEST_F(ConvertElementwise, ViewAndReshapeAssignShapesFromTensors) {
  // The traced view(-1, 4) has a list known at conversion time, so the layer's second input must
  // be a constant holding {-1, 4}, still with the -1. On the 24 elements of the input it is
  // resolved to 6 rows.
  QY_FRONT_END_CHILD({
    const qytest::ConvertedForward c = convert("view", saved_inputs("view", 1));
    const std::vector<LayerView> layers = layers_of(c.handle);
    const LayerView* assign = producer_of(layers, c.outputs[0]);
    ASSERT_NE(assign, nullptr);
    EXPECT_EQ(assign->type, "QYNET_SHAPE_ASSIGN");
    const std::string list = c.graph->outputs()[0]->node()->input(1)->debugName();
    EXPECT_EQ(assign->ins, (std::vector<std::string>{qy::input(c.graph, 1), list}));
    const qycompiler::GraphEdge* k = qytest::net_graph_of(c.handle)->get_tensor_by_name(list);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->get_data_type(), DTYPE_INT32);
    EXPECT_EQ(k->get_param().host_mem.to_vector<int32_t>(), (std::vector<int32_t>{-1, 4}));
  });
  // Here the first entry of the list is an argument of forward; with n = 4 the view is 4 by 6. The
  // module multiplies the view by 2, so the graph output belongs to that product and the view node
  // has to be looked up in the graph by its kind.
  QY_FRONT_END_CHILD({
    const qytest::ConvertedForward c =
        convert("view_runtime", {at::randn({2, 3, 4}), c10::IValue(int64_t{4})});
    const std::vector<LayerView> layers = layers_of(c.handle);
    const torch::jit::Node* view = nullptr;
    for (const torch::jit::Node* n : c.graph->nodes()) {
      if (n->kind() == c10::Symbol::fromQualString("aten::view")) view = n;
    }
    ASSERT_NE(view, nullptr);
    const LayerView* assign = producer_of(layers, view->output(0)->debugName());
    ASSERT_NE(assign, nullptr);
    EXPECT_EQ(assign->type, "QYNET_SHAPE_ASSIGN");
    const std::string list = view->input(1)->debugName();
    EXPECT_EQ(assign->ins, (std::vector<std::string>{qy::input(c.graph, 1), list}));
    // The list comes from the list converter's layers, not from a constant.
    const LayerView* made = producer_of(layers, list);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->type, "QYNET_CONCAT");
  });
  // Index 0 holds the lines for "view" and index 1 those for "reshape_like_view", which ask for
  // the same target shape. Each model is converted in its own child, so the layer lists reach the
  // parent through text files.
  std::vector<std::string> records[2];
  int i = 0;
  for (const char* name : {"view", "reshape_like_view"}) {
    // Each child writes its layer list; the parent compares them.
    const std::string file = qytest::make_temp_dir() + "/layers.txt";
    QY_FRONT_END_CHILD({
      const qytest::ConvertedForward c = convert(name, saved_inputs(name, 1));
      std::ofstream f(file);
      for (const LayerView& l : layers_of(c.handle)) {
        // Drops the part of the tag before '#', the layer prefix, and keeps the operator name.
        // Every layer listed here needs a '#' in its tag, since substr throws when find returns
        // npos.
        f << l.type << " " << l.tag.substr(l.tag.find('#'));
        for (const std::string& n : l.ins) f << " " << n;
        for (const std::string& n : l.outs) f << " " << n;
        f << "\n";
      }
    });
    std::ifstream f(file);
    for (std::string line; std::getline(f, line);) records[i].push_back(line);
    ++i;
  }
  // An ASSERT, because the next line indexes the second record. The 18 characters compared there
  // are exactly the length of "QYNET_SHAPE_ASSIGN", the type each line starts with.
  ASSERT_EQ(records[0].size(), 2u);
  EXPECT_EQ(records[0][1].substr(0, 18), "QYNET_SHAPE_ASSIGN");
  for (size_t k = 0; k < records[0].size() && k < records[1].size(); ++k) {
    std::string a = records[0][k], b = records[1][k];
    const size_t pa = a.find("#aten::view"), pb = b.find("#aten::reshape");
    // The operator name is the one difference allowed between the two lists, so both are replaced
    // by "#op" before comparing. The lengths 11 and 14 are those of "#aten::view" and
    // "#aten::reshape" and must change with the search strings.
    if (pa != std::string::npos) a.replace(pa, 11, "#op");
    if (pb != std::string::npos) b.replace(pb, 14, "#op");
    EXPECT_EQ(a, b);
  }
  // The loop stops at the shorter list, so a surplus layer at the end of either one is caught only
  // here.
  EXPECT_EQ(records[0].size(), records[1].size());
}

// Flatten's dims: negative ones count from the end, the end is exclusive.
TEST_F(ConvertElementwise, FlattenHandsOverNormalisedDims) {
  struct Case {
    const char* name;
    std::vector<int> spec;  // the target shape the compiler records
  };
  // In a target shape 0 keeps the input's size at that position and -1 takes what is left. For the
  // 2x3x5x5 input, {0, -1} gives 2x75 and {0, -1, 5} gives 2x15x5. Torch's end dim is inclusive,
  // so end -1 means dim 3 and is handed over as 4, and end 2 as 3.
  const Case cases[] = {
      {"flatten", {0, -1}},            // start 1, end 4
      {"flatten_neg", {0, -1}},        // start -3, end -1: 1 and 4
      {"flatten_0_0", {-1, 3, 5, 5}},  // start 0, end 1
      {"flatten_mid", {0, -1, 5}},     // start 1, end 3
  };
  for (const Case& k : cases) {
    if (HasFailure()) break;  // a child inherits the failures so far
    SCOPED_TRACE(k.name);
    QY_FRONT_END_CHILD({
      const qytest::ConvertedForward c = convert(k.name, saved_inputs(k.name, 1));
      const std::vector<LayerView> layers = layers_of(c.handle);
      ASSERT_EQ(layers.size(), 1u);
      EXPECT_EQ(layers[0].type, "QYNET_RESHAPE");
      const auto& r = record(layers[0]).reshape_param;
      EXPECT_EQ(std::vector<int>(r.new_shape, r.new_shape + r.new_shape_size), k.spec);
    });
  }
}

// A constant integer list operand becomes a one-dimension int32 constant
// under its own name, read like any other operand.
TEST_F(ConvertElementwise, AConstantListOperandIsAnInt32Constant) {
  // The module compares [n, 2] with [3, 2]: the left list is built at run time from n, the right
  // one is known at conversion time. Both are integers and the result is boolean, so both sides
  // pass through a conversion, and the constant is seen as the input of "b2f" rather than of the
  // comparison itself.
  QY_FRONT_END_CHILD({
    const qytest::ConvertedForward c = convert("list_operand", {c10::IValue(int64_t{3})});
    const torch::jit::Node* eq = nullptr;
    for (const torch::jit::Node* n : c.graph->nodes()) {
      if (n->kind() == c10::Symbol::fromQualString("aten::eq")) eq = n;
    }
    ASSERT_NE(eq, nullptr);
    const std::vector<LayerView> layers = layers_of(c.handle);
    const LayerView* op = producer_of(layers, eq->output(0)->debugName());
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(record(*op).broadcast_binary_param.binary_op, BINARY_EQ);
    const std::string list = eq->input(1)->debugName();
    // Two integer operands of a boolean result are compared as floats.
    const std::string p = node_prefix(*op);
    EXPECT_EQ(op->ins, (std::vector<std::string>{p + "a2f", p + "b2f"}));
    const LayerView* conv = producer_of(layers, p + "b2f");
    ASSERT_NE(conv, nullptr);
    EXPECT_EQ(conv->ins, std::vector<std::string>{list});
    const qycompiler::GraphEdge* k = qytest::net_graph_of(c.handle)->get_tensor_by_name(list);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->get_data_type(), DTYPE_INT32);
    EXPECT_EQ(k->get_param().host_mem.to_vector<int32_t>(), (std::vector<int32_t>{3, 2}));
  });
}

// The interpreter itself: a wrong expectation and a tensor nothing computes
// are reported, never passed.
TEST_F(ConvertElementwise, TheInterpreterReportsWhatDiffers) {
  // One dump is run four times with different arguments, which pins down the exit codes the batch
  // check relies on: 0 for a match, 1 for a differing value or shape, 2 when a layer cannot run.
  // The log text is checked as well, so a failure for some other reason is not mistaken for the
  // expected one. The shape case expects 2x75 because flatten joins 3 * 5 * 5.
  QY_FRONT_END_CHILD({
    const qytest::ConvertedForward c = convert("relu", saved_inputs("relu", 1));
    const std::string dir = qytest::make_temp_dir();
    ASSERT_TRUE(qytest::dump_layers(c.handle, dir));
    const std::pair<std::string, std::string> in{qy::input(c.graph, 1), fixture("relu_in0.npy")};
    const std::string out = c.outputs[0];
    EXPECT_EQ(qytest::run_layer_interpreter(dir, {in}, {{out, fixture("relu_out.npy")}}, "",
                                            dir + "/log"),
              0);
    EXPECT_NE(qytest::read_text(dir + "/log").find(out + ": ok"), std::string::npos);
    // The input in place of the result: its negative elements differ.
    EXPECT_EQ(qytest::run_layer_interpreter(dir, {in}, {{out, fixture("relu_in0.npy")}}, "",
                                            dir + "/log"),
              1);
    EXPECT_NE(qytest::read_text(dir + "/log").find(out + ": DIFFERS"), std::string::npos);
    EXPECT_EQ(qytest::run_layer_interpreter(dir, {in}, {{out, fixture("flatten_out.npy")}}, "",
                                            dir + "/log"),
              1);
    EXPECT_NE(qytest::read_text(dir + "/log").find("shape (2, 3, 4), expected (2, 75)"),
              std::string::npos);
    // Without the input the first layer cannot run.
    EXPECT_EQ(
        qytest::run_layer_interpreter(dir, {}, {{out, fixture("relu_out.npy")}}, "", dir + "/log"),
        2);
    EXPECT_NE(qytest::read_text(dir + "/log").find("which nothing computed"), std::string::npos);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  });
}

// The converters end the process instead of returning an error, so each case is a death test. It
// passes only if the child dies and its error output matches the pattern; a crash elsewhere would
// not match.
TEST_F(ConvertElementwise, RefusedNodesEndTheProcess) {
  const at::Tensor t = at::randn({2, 3, 4});
  const at::Tensor u = at::randn({2, 3, 4});
  struct Case {
    const char* model;
    std::vector<c10::IValue> args;
    const char* pattern;
  };
  // The number in IS_CONST is the position of the node input that has to be a constant.
  // "hardtanh_var" has both bounds at run time and stops at input 1; "hardtanh_hi_var" has a
  // constant lower bound, so it gets as far as input 2. "alpha_var" is refused although the value
  // passed is 1, because the graph does not hold it. The wide alpha is 1 << 40, beyond int32.
  const Case cases[] = {
      {"leaky_var", {t, 0.1}, "leaky_relu:8\\] Check failed: IS_CONST\\(1\\) "},
      {"clamp_min_var", {t, 0.1}, "\\] Check failed: IS_CONST\\(1\\) "},
      {"clamp_max_var", {t, 0.1}, "\\] Check failed: IS_CONST\\(1\\) "},
      {"hardtanh_var", {t, -1.0, 1.0}, "\\] Check failed: IS_CONST\\(1\\) "},
      {"hardtanh_hi_var", {t, 1.0}, "\\] Check failed: IS_CONST\\(2\\) "},
      {"flatten_start_var", {t, int64_t{1}}, "flatten:8\\] Check failed: IS_CONST\\(1\\) "},
      {"flatten_end_var", {t, int64_t{1}}, "flatten:9\\] Check failed: IS_CONST\\(2\\) "},
      {"alpha_var", {t, u, int64_t{1}}, "\\] Check failed: IS_CONST\\(2\\) "},
      // A whole alpha of an integer result is multiplied in int32.
      {"alpha_int_wide",
       {at::randint(-5, 5, {2, 3, 4}), at::randint(-5, 5, {2, 3, 4})},
       "\\] node %[0-9]+ : Tensor = aten::add\\(.*: alpha 1099511627776 of an integer result is no "
       "32-bit whole number; not converted"},
      {"not_int",
       {at::randint(0, 5, {2, 3})},
       "aten::bitwise_not is converted for boolean tensors only, not for Long"},
      {"clamp_tensor",
       {t, u},
       "aten::clamp with a tensor bound \\(input 1, .*\\) is not supported"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.model);
    // EXPECT_DEATH runs its statement in a child process, so the parent survives each refusal and
    // the loop reaches every model, even after one that fails. Loading the model is part of the
    // statement, so a missing fixture file would also end up as a message that does not match the
    // pattern.
    EXPECT_DEATH(
        {
          const qytest::ConvertedForward c =
              qytest::convert_forward(fixture(std::string(k.model) + ".pt"), k.args);
          // A refused node must not get as far as a layer of its own.
          (void)c;
        },
        k.pattern);
  }
}

}  // namespace
