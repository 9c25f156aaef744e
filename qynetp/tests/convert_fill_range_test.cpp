// Converters that create tensors (constant fills, arange, linspace) on
// scripted fixtures whose sizes are computed at run time: the layers and
// records each node emits, the recorded layers evaluated with numpy against
// torch's eager results, and the fatal checks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "layers/qycompiler_cpu_layer_type.h"
#include "nn_converter_fixtures.h"
#include "qynn/framework/handle.h"

namespace {

using namespace qycompiler;

// keep() sets the contract with the C++ helpers. It saves the scripted module as name.pt, and in
// name_values.pt it stores tensor arguments as in0, in1 and so on, and eager results as out0, out1
// and so on. The number is the argument's position, so an int or float argument leaves a gap:
// GatherComputedDim called with (x, 1, i) stores in0 and in2. Entries of extra are applied last
// and can replace a result. Models saved directly with torch.jit.script(...).save get no values
// file, so their tests must supply inputs or shapes themselves.
const char* kFillRangeScript = R"PY(
import numpy as np
from typing import List

# Test-only operators whose results are computed, never constant: they
# stand for sizes the network computes (converted to shape layers).
lib = torch.library.Library("qyfe", "DEF")
lib.define("sizes(Tensor x) -> int[]")
lib.impl("sizes", lambda x: list(x.shape), "CPU")
lib.define("dim(Tensor x, int d) -> int")
lib.impl("dim", lambda x, d: x.shape[d], "CPU")


def keep(name, module, args, extra=None):
    m = torch.jit.script(module.eval())
    m.save(out + "/" + name + ".pt")
    with torch.no_grad():
        res = module(*args)
    res = res if isinstance(res, tuple) else (res,)
    values = {"in%d" % i: a for i, a in enumerate(args) if isinstance(a, torch.Tensor)}
    values.update({"out%d" % i: r for i, r in enumerate(res)})
    values.update(extra or {})
    save_values(name + "_values.pt", values)


class Fills(torch.nn.Module):
    def forward(self, x, xi):
        s = torch.ops.qyfe.sizes(x)
        return (torch.zeros(s), torch.ones(s, dtype=torch.int64), torch.ones(s, dtype=torch.bool),
                torch.empty(s), x.new_zeros(s), x.new_full(s, 2.5), xi.new_full(s, 7),
                torch.zeros_like(x), torch.ones_like(xi), torch.relu(x).zero_(),
                torch.full(s, 3.0), torch.ones_like(x), x.new_full(s, 2.5, dtype=torch.bool))


class OnesLikeBool(torch.nn.Module):
    def forward(self, b):
        return torch.ones_like(b)


class FullLike(torch.nn.Module):
    def forward(self, x):
        return torch.full_like(x, 2.0)


class ScalarTensor(torch.nn.Module):
    def forward(self, x):
        return torch.scalar_tensor(torch.ops.qyfe.dim(x, 0))


class ScalarTensorTrunc(torch.nn.Module):
    def forward(self, x):
        # x is 1-D: the stand-in for dim is the whole shape, one element.
        n = torch.ops.qyfe.dim(x, 0)
        return (torch.scalar_tensor(n / 4, dtype=torch.int32).reshape(1),
                torch.scalar_tensor(-n / 4, dtype=torch.int32).reshape(1))


class NewFullComputed(torch.nn.Module):
    def forward(self, x, v: float):
        return x.new_full(torch.ops.qyfe.sizes(x), v)


class Ranges(torch.nn.Module):
    def forward(self, x):
        n = torch.ops.qyfe.dim(x, 0)
        return (torch.arange(n), torch.arange(2, n), torch.arange(2, n, dtype=torch.float32),
                torch.arange(1, n, 3), torch.arange(2.0, n), torch.arange(n, dtype=torch.float32))


class ArangeHalfStart(torch.nn.Module):
    def forward(self, x):
        return torch.arange(0.5, torch.ops.qyfe.dim(x, 0))


# Fractional starts: rising and falling, negative, by a step past one, and
# results of other element types: an integer result holds the truncated
# start and its steps, int32 counting them from the start as given, int64
# from the truncated start (arange(-0.5, 1) has two int32 values, one int64).
class FractionRanges(torch.nn.Module):
    def forward(self, x):
        n = torch.ops.qyfe.dim(x, 0)
        return (torch.arange(0.5, n), torch.arange(-0.5, n), torch.arange(-2.5, n, 2),
                torch.arange(2.5, -n, -1), torch.arange(-0.75, n, 3), torch.arange(0.25, -n, -2),
                torch.arange(1.5, n, dtype=torch.int32), torch.arange(-3.5, n, 1, dtype=torch.int64),
                torch.arange(-0.5, n, dtype=torch.int32), torch.arange(-0.5, n, dtype=torch.int64))


# Fractional starts with a step computed from the sizes (fixed when the
# shapes are): rising and falling, a computed start, integer results.
class FractionStepsOfSizes(torch.nn.Module):
    def forward(self, x):
        n = x.size(0)
        d = x.size(1)
        return (torch.arange(0.5, n, d), torch.arange(7.5, -n, -d), torch.arange(-2.25, n, d),
                torch.arange(x.size(0) / 4, 20, d), torch.arange(-x.size(0) / 4, -20, -d),
                torch.arange(1.5, n, d, dtype=torch.int32),
                torch.arange(-3.5, n, d, dtype=torch.int64),
                torch.arange(2.5, -n, -d, dtype=torch.int32))


# arange(0.5, 10, 1) with its end computed from the input's size, on the
# chip; a falling range and an int32 result beside it.
class ArangeExample(torch.nn.Module):
    def forward(self, x):
        n = x.size(0)
        r = torch.arange(0.5, n, 1)
        return (r, x + r.unsqueeze(1), torch.arange(2.5, -n, -1),
                torch.arange(-0.5, n, dtype=torch.int32))


# Ranges of the run's sizes, for a dynamic compile: the end-only form, a
# fractional start, steps of sizes rising and falling, integer and float
# results, and a range the chip adds to the input.
class RunRanges(torch.nn.Module):
    def forward(self, x):
        n = x.size(0)
        d = x.size(1)
        return (torch.arange(n), torch.arange(0.5, n, 1), torch.arange(2, n, d),
                torch.arange(0.5, n, d), torch.arange(7.5, -n, -d), torch.arange(-2.25, n, d),
                torch.arange(1.5, n, d, dtype=torch.int32),
                torch.arange(-3.5, n, d, dtype=torch.int64), torch.arange(n, dtype=torch.float32),
                x + torch.arange(0.5, n, 1).unsqueeze(1), torch.arange(2, n, d) * 3)


# Starts computed from the sizes, rounded by the converter toward the end:
# steps of sizes rising and falling, a step of 1, integer results.
class RunComputedStart(torch.nn.Module):
    def forward(self, x):
        n = x.size(0)
        d = x.size(1)
        return (torch.arange(n / 4, 20, d), torch.arange(-n / 4, -20, -d),
                torch.arange(d / 2, n, 1), torch.arange(-n / 3, n, d, dtype=torch.int32),
                torch.arange(n / 4, 20, d, dtype=torch.int64))


# A bound read from the run's data: no dynamic form.
class RunDataBound(torch.nn.Module):
    def forward(self, x, y):
        return x + torch.arange(0.5, int(y[0]), 1)[:4]


# A transformer's use of the run's length: position ids into an embedding
# and a causal mask made from a range, added to the attention scores.
class CausalAttention(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.tok = torch.nn.Linear(8, 16)
        self.pos = torch.nn.Embedding(32, 16)
        self.q = torch.nn.Linear(16, 16)
        self.k = torch.nn.Linear(16, 16)

    def forward(self, x):
        t = x.size(1)
        h = self.tok(x) + self.pos(torch.arange(t).unsqueeze(0))
        w = self.q(h) @ self.k(h).transpose(1, 2) * 0.25
        i = torch.arange(t)
        w = w + (i.unsqueeze(1) < i.unsqueeze(0)).float() * -10000.0
        return torch.softmax(w, -1) @ h


class ArangeHalfStep(torch.nn.Module):
    def forward(self, x):
        return torch.arange(0, torch.ops.qyfe.dim(x, 0), 0.5)


class ArangeFloatEnd(torch.nn.Module):
    def forward(self, x, v: float):
        return torch.arange(0, v)


class ArangeFloatEndOnly(torch.nn.Module):
    def forward(self, x, v: float):
        return torch.arange(v)


class Linspace(torch.nn.Module):
    def forward(self, x):
        return torch.linspace(0.0, 1.0, torch.ops.qyfe.dim(x, 0))


class LinspaceOne(torch.nn.Module):
    def forward(self, x):
        return torch.linspace(3.0, 7.0, torch.ops.qyfe.dim(x, 0))


class LinspaceOdd(torch.nn.Module):
    def forward(self, x):
        return torch.linspace(-1.3, 2.9, torch.ops.qyfe.dim(x, 0))


class LinspaceComputed(torch.nn.Module):
    def forward(self, x, v: float):
        return torch.linspace(v, 1.0, torch.ops.qyfe.dim(x, 0))


class Select(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.register_buffer("mask", torch.tensor([[True, False, True, True]]))
        self.register_buffer("rows", torch.tensor([2, 0]))

    def forward(self, x, i, j, m):
        return (torch.gather(x, 1, i), torch.gather(x, -1, i),
                torch.index_select(x, 0, self.rows), x.index_select(1, j),
                torch.masked_select(x, m), torch.masked_select(x, self.mask))


class GatherComputedDim(torch.nn.Module):
    def forward(self, x, d: int, i):
        return torch.gather(x, d, i)


class IndexSelectComputedDim(torch.nn.Module):
    def forward(self, x, d: int, i):
        return torch.index_select(x, d, i)


class Tri(torch.nn.Module):
    def forward(self, x, y, xi):
        return torch.tril(x), torch.triu(x, -1), torch.relu(y).tril_(2), torch.triu(xi, 1)


class TriPlain(torch.nn.Module):
    def forward(self, x):
        return torch.tril(x)


class TriComputed(torch.nn.Module):
    def forward(self, x, d: int):
        return torch.tril(x, d)


class Repeats(torch.nn.Module):
    def forward(self, x, c, c6):
        return (x.repeat_interleave(2), x.repeat_interleave(3, dim=-1), x.repeat_interleave(c, dim=1),
                x.repeat_interleave(c6))


class RepeatInt(torch.nn.Module):
    def forward(self, x):
        return x.repeat_interleave(2, dim=0)


class RepeatComputed(torch.nn.Module):
    def forward(self, x):
        return x.repeat_interleave(torch.ops.qyfe.dim(x, 0))


def formula(start, end, steps):
    # The float32 arithmetic of the converter.
    start, end = np.float32(start), np.float32(end)
    delta = (end - start) / (np.float32(steps) - np.float32(1.0)) if steps != 1 else np.float32(0)
    return torch.tensor([start if k == 0 else np.float32(k) * delta + start
                         for k in range(steps)], dtype=torch.float32)


x = torch.randn(2, 3)
# empty leaves memory as it was; the converted net fills zeros.
keep("fills", Fills(), (x, torch.tensor([[1, 2, 3], [4, 5, 6]])), {"out3": torch.zeros(2, 3)})
keep("ones_like_bool", OnesLikeBool(), (torch.tensor([True, False]),))
keep("full_like", FullLike(), (x,))
keep("scalar_tensor", ScalarTensor(), (x,))
keep("scalar_tensor_trunc", ScalarTensorTrunc(), (torch.randn(10),))
keep("new_full_computed", NewFullComputed(), (x, 1.5))
keep("ranges", Ranges(), (torch.randn(9, 2),))
for rows in (1, 2, 7, 16):
    keep("fraction_ranges_%d" % rows, FractionRanges(), (torch.randn(rows, 2),))
for rows, cols in ((1, 1), (7, 2), (16, 3), (5, 7)):
    keep("fraction_steps_%d_%d" % (rows, cols), FractionStepsOfSizes(), (torch.randn(rows, cols),))
keep("arange_example", ArangeExample(), (torch.randn(10, 3),))
torch.jit.script(RunRanges()).save(out + "/run_ranges.pt")
torch.jit.script(RunComputedStart()).save(out + "/run_computed_start.pt")
torch.jit.script(RunDataBound()).save(out + "/run_data_bound.pt")
torch.manual_seed(7)
torch.jit.script(CausalAttention().eval()).save(out + "/causal_attention.pt")
for k, m in enumerate([ArangeHalfStart(), ArangeHalfStep(), ArangeFloatEnd(), ArangeFloatEndOnly()]):
    torch.jit.script(m).save(out + "/arange_%d.pt" % k)
for name, m, start, end, steps in [("linspace", Linspace(), 0, 1, 5),
                                   ("linspace_one", LinspaceOne(), 3, 7, 1),
                                   ("linspace_none", LinspaceOne(), 3, 7, 0),
                                   ("linspace_odd", LinspaceOdd(), -1.3, 2.9, 7)]:
    keep(name, m, (torch.randn(steps, 2),), {"formula": formula(start, end, steps)})
x = torch.randn(3, 4)
keep("select", Select(), (x, torch.tensor([[0, 3], [1, 1], [3, 2]]), torch.tensor([3, 0, 0]),
                          torch.randn(3, 4) > 0))
keep("gather_dim", GatherComputedDim(), (x, 1, torch.tensor([[0, 1]])))
keep("index_select_dim", IndexSelectComputedDim(), (x, 1, torch.tensor([0])))
keep("tri", Tri(), (torch.randn(4, 5), torch.randn(2, 3, 4, 5), torch.randint(-9, 9, (3, 3))))
keep("tri_dim", TriComputed(), (torch.randn(3, 3), 0))
torch.jit.script(TriPlain()).save(out + "/tri_dim_const.pt")
keep("repeats", Repeats(), (torch.randn(2, 3), torch.tensor([1, 0, 2]),
                            torch.tensor([2, 1, 0, 3, 1, 1])))
keep("repeat_int", RepeatInt(), (torch.tensor([[1, 2]]),))
keep("repeat_computed", RepeatComputed(), (torch.randn(2, 3),))
keep("linspace_computed", LinspaceComputed(), (torch.randn(4), 0.0))
)PY";

const std::string& fill_range_dir() {
  // A function-local static runs the script once per process, on the first call, and later calls
  // share the same directory. The module probe comes first, so the script is not started where its
  // torch import would fail.
  static const std::string dir =
      qytest::python_has_module("torch") ? qytest::make_fixture_dir(kFillRangeScript) : "";
  return dir;
}

// Each call loads the file afresh and returns a module whose attributes are the saved tensors. It
// works only for names that went through keep(); for the others there is no file and torch's load
// throws.
torch::jit::Module values_of(const std::string& name) {
  return torch::jit::load(fill_range_dir() + "/" + name + "_values.pt");
}

// Explicit arguments bypass the values file, which is what models without one need, as well as
// models that take an int or a float, since keep() stores tensors only. With no arguments given,
// the saved inputs are used in order.
qytest::ConvertedForward convert(const std::string& name, std::vector<c10::IValue> args = {}) {
  if (args.empty()) {
    const torch::jit::Module values = values_of(name);
    // The scan stops at the first missing number. A model saved with in0 and in2 would therefore
    // be called with one argument, which is why the tests of such models pass their arguments
    // themselves.
    for (int i = 0; values.hasattr("in" + std::to_string(i)); ++i) {
      args.push_back(values.attr("in" + std::to_string(i)));
    }
  }
  return qytest::convert_forward(fill_range_dir() + "/" + name + ".pt", args);
}

// Null has two meanings here: no tensor has this name, or the tensor has no layer writing it, as
// with a constant. Tests of results that become constants look up the tensor directly instead of
// calling this.
const GraphNode* producer(const qytest::ConvertedForward& c, const std::string& name) {
  const GraphEdge* t = qytest::net_graph_of(c.handle)->get_tensor_by_name(name);
  return t == nullptr ? nullptr : t->get_src_layer();
}

// The recorded layers evaluated with numpy on the fixture's tensor inputs
// equal every eager output out0... (converted for a dynamic compile with
// `dynamic`, where sizes are the run's).
void expect_layers_equal_torch(const std::string& name, bool dynamic = false) {
  // The comparison goes through files: the converted net's layers are dumped, inputs and eager
  // results are written as .npy files, and the interpreter receives pairs of tensor name and file.
  // Status 0 is the pass, and its log becomes the failure message. Callers loop over several
  // fixtures, so the trace says which one failed.
  SCOPED_TRACE(name);
  QY_FRONT_END_CHILD({
    if (dynamic) qy::setDynamic(true);
    const qytest::ConvertedForward c = convert(name);
    const torch::jit::Module values = values_of(name);
    const std::string dir = qytest::make_temp_dir();
    ASSERT_TRUE(qytest::dump_layers(c.handle, dir + "/dump"));
    std::vector<std::pair<std::string, std::string>> inputs, expected;
    for (int i = 0; values.hasattr("in" + std::to_string(i)); ++i) {
      const std::string file = dir + "/in" + std::to_string(i) + ".npy";
      ASSERT_TRUE(qytest::write_npy(file, values.attr("in" + std::to_string(i)).toTensor()));
      // Input 0 of a TorchScript method's graph is the module itself, so the saved tensor in0
      // belongs to graph input 1, in1 to input 2, and so on.
      inputs.emplace_back(qy::input(c.graph, i + 1), file);
    }
    for (size_t k = 0; k < c.outputs.size(); ++k) {
      const std::string file = dir + "/out" + std::to_string(k) + ".npy";
      ASSERT_TRUE(qytest::write_npy(file, values.attr("out" + std::to_string(k)).toTensor()));
      // Results are paired by position: the k-th converted output is compared with the k-th
      // element of the tuple forward returned. Reordering a fixture's return values therefore also
      // means updating the layer tests that index c.outputs.
      expected.emplace_back(c.outputs[k], file);
    }
    const int status =
        qytest::run_layer_interpreter(dir + "/dump", inputs, expected, "", dir + "/log");
    EXPECT_EQ(status, 0) << qytest::read_text(dir + "/log");
  });
}

class FillRange : public ::testing::Test {
 protected:
  // The first test to run pays for generating all the fixtures here. Skipping in SetUp also keeps
  // the test body from running, so no body has to check for the directory before using its paths.
  void SetUp() override {
    if (fill_range_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch";
  }
};

// Fill layers: kind, the shape tensor's producer, value bits and type, per
// output of the "fills" fixture.
TEST_F(FillRange, FillsRecordValueAndType) {
  // The table leaves out output 10 because torch.full becomes a constant with no fill layer behind
  // it; that output is checked on its tensor instead.
  QY_FRONT_END_CHILD({
    const qytest::ConvertedForward c = convert("fills");
    ASSERT_EQ(c.outputs.size(), 13u);
    const uint32_t one_f = 0x3f800000u, two_half = 0x40200000u;
    struct Row {
      size_t out;
      // The raw 32-bit pattern, whose meaning depends on dtype: one is 0x1 for an INT32 fill but
      // 0x3f800000 for an FP32 fill. Comparing bits catches a number stored in the wrong
      // representation. Bool fills are recorded as FP32, and their value is made a truth value
      // first: output 12 asks for 2.5 as bool and must hold 1.0, not 2.5.
      uint32_t bits;
      // The net's type, not torch's: the int64 outputs 1, 6 and 8 are expected as INT32.
      int dtype;
      layer_type shape_from;  // what writes the shape tensor
    };
    const Row rows[] = {
        {0, 0, DTYPE_FP32, QYNET_SHAPE_REF},      {1, 1, DTYPE_INT32, QYNET_SHAPE_REF},
        {2, one_f, DTYPE_FP32, QYNET_SHAPE_REF},  {3, 0, DTYPE_FP32, QYNET_SHAPE_REF},
        {4, 0, DTYPE_FP32, QYNET_SHAPE_REF},      {5, two_half, DTYPE_FP32, QYNET_SHAPE_REF},
        {6, 7, DTYPE_INT32, QYNET_SHAPE_REF},     {7, 0, DTYPE_FP32, QYNET_SHAPE_REF},
        {8, 1, DTYPE_INT32, QYNET_SHAPE_REF},     {9, 0, DTYPE_FP32, QYNET_SHAPE_REF},
        {11, one_f, DTYPE_FP32, QYNET_SHAPE_REF}, {12, one_f, DTYPE_FP32, QYNET_SHAPE_REF},
    };
    for (const Row& r : rows) {
      SCOPED_TRACE(r.out);
      const GraphNode* l = producer(c, c.outputs[r.out]);
      ASSERT_NE(l, nullptr);
      ASSERT_EQ(l->get_type(), QYNET_CONSTANT_FILL);
      const constant_fill_layer_param& p = l->get_param().layer_param_u.constant_fill_param;
      EXPECT_EQ(p.value, r.bits);
      EXPECT_EQ(p.dtype, r.dtype);
      // Input 0 of a fill layer is the tensor holding the wanted shape. Its source layer shows
      // that the shape is still computed in the net and was not frozen into the fill.
      const GraphNode* s = l->get_input_tensors().at(0)->get_src_layer();
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(s->get_type(), r.shape_from);
    }
    // The like forms name their own shape tensor.
    EXPECT_NE(producer(c, c.outputs[7])->get_input_tensors().at(0)->get_name().find("shape"),
              std::string::npos);
    // full: a constant of the reference shape holding 3.0.
    const GraphEdge* f = qytest::net_graph_of(c.handle)->get_tensor_by_name(c.outputs[10]);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(qytest::shape_of(f), (std::vector<int>{2, 3}));
    EXPECT_EQ(qytest::data_of<float>(f), std::vector<float>(6, 3.0f));
  });
}

// Output 3 comes from torch.empty, whose contents are arbitrary, so its expected tensor is the
// zeros passed to keep() as extra and not the eager result.
TEST_F(FillRange, FillsEqualTorch) { expect_layers_equal_torch("fills"); }

// ones_like of a bool tensor fills 1 as the bool fills of "fills" do.
TEST_F(FillRange, OnesLikeOfABoolTensorEqualsTorch) { expect_layers_equal_torch("ones_like_bool"); }

// A float number made an integer tensor drops its fraction as PyTorch does
// (2.5 and -2.5 become 2 and -2).
TEST_F(FillRange, ScalarTensorOfAFractionTruncatesAsTorch) {
  // The input has 10 elements, so the two quotients are 2.5 and -2.5. The negative one is what
  // separates truncation from rounding down, which would give -3; the positive one gives 2 either
  // way.
  expect_layers_equal_torch("scalar_tensor_trunc");
}

// Ranges: the end-only form brings its own start and delta constants; an
// integer start writes INT32, converted when the node asks for floats.
TEST_F(FillRange, RangeLayers) {
  QY_FRONT_END_CHILD({
    const qytest::ConvertedForward c = convert("ranges");
    ASSERT_EQ(c.outputs.size(), 6u);
    const layer_type range = QYNET_SHAPE_RANGE, cvt = QYNET_DTYPE_CONVERT;
    const layer_type last[] = {range, range, cvt, range, cvt, cvt};
    for (size_t k = 0; k < 6; ++k) {
      // Outputs 2 and 5 ask for float32 and output 4 has the float start 2.0, so these three end
      // in a type conversion. The integer ones, 0, 1 and 3, end in the range layer itself.
      SCOPED_TRACE(k);
      const GraphNode* l = producer(c, c.outputs[k]);
      ASSERT_NE(l, nullptr);
      EXPECT_EQ(l->get_type(), last[k]);
      if (l->get_type() == cvt) {
        // A converted result must still come from a range layer directly, so the values are
        // counted in INT32 and become floats only afterwards.
        EXPECT_EQ(l->get_input_tensors().at(0)->get_src_layer()->get_type(), range);
        EXPECT_EQ(l->get_output_tensors().at(0)->get_data_type(), DTYPE_FP32);
      }
    }
    // arange(n): constants 0 and 1 as start and delta.
    const auto ins = producer(c, c.outputs[0])->get_input_tensors();
    ASSERT_EQ(ins.size(), 3u);
    EXPECT_EQ(qytest::data_of<int32_t>(ins[0]), std::vector<int32_t>{0});
    EXPECT_EQ(qytest::data_of<int32_t>(ins[1]), std::vector<int32_t>{1});
    // arange(2.0, n): the float start is converted to INT32 first.
    const GraphNode* r4 = producer(c, c.outputs[4])->get_input_tensors().at(0)->get_src_layer();
    EXPECT_EQ(r4->get_input_tensors().at(0)->get_src_layer()->get_type(), cvt);
  });
}

// The input has 9 rows, so arange(1, n, 3) must give 1, 4, 7 and arange(2, n) the seven values 2
// to 8. An end that is wrongly included would show up as an extra element.
TEST_F(FillRange, RangesEqualTorch) { expect_layers_equal_torch("ranges"); }

// A start with a fraction: the INT32 range from the start rounded toward the
// end, plus the fraction, at lengths 1, 2, a prime and 2^k; the integer
// results hold the truncated start's steps, counted as PyTorch counts them.
TEST_F(FillRange, FractionalStartsEqualTorch) {
  // The number in the name is the row count n that serves as the end. At n = 7, arange(0.5, n) has
  // the seven values 0.5 to 6.5 and arange(-0.75, n, 3) has three: -0.75, 2.25 and 5.25. For -0.5
  // the integer results differ in length: eight values for int32, seven for int64.
  for (const char* name :
       {"fraction_ranges_1", "fraction_ranges_2", "fraction_ranges_7", "fraction_ranges_16"}) {
    expect_layers_equal_torch(name);
  }
  // Equal values would not show how they were made, so this pins the layer chain for arange(0.5,
  // n), read backward from the output: add, conversion, range. The conversion has to come before
  // the add, since an INT32 tensor could not hold the fraction.
  QY_FRONT_END_CHILD({
    const qytest::ConvertedForward c = convert("fraction_ranges_7");
    ASSERT_EQ(c.outputs.size(), 10u);
    // The first result adds the fraction to the converted range.
    const GraphNode* add = producer(c, c.outputs[0]);
    ASSERT_NE(add, nullptr);
    const GraphNode* cvt = add->get_input_tensors().at(0)->get_src_layer();
    ASSERT_NE(cvt, nullptr);
    EXPECT_EQ(cvt->get_type(), QYNET_DTYPE_CONVERT);
    EXPECT_EQ(cvt->get_input_tensors().at(0)->get_src_layer()->get_type(), QYNET_SHAPE_RANGE);
    EXPECT_EQ(qytest::net_graph_of(c.handle)->get_tensor_by_name(c.outputs[0])->get_data_type(),
              DTYPE_FP32);
  });
}

// A fractional start with a step of sizes counts from the start rounded
// toward the end the step's sign gives.
TEST_F(FillRange, FractionalStartsWithComputedStepsEqualTorch) {
  // The names give rows n and columns d, and d is the step. For 7_2, arange(0.5, 7, 2) has four
  // values, 0.5 to 6.5, and arange(7.5, -7, -2) has eight, 7.5 down to -6.5.
  for (const char* name :
       {"fraction_steps_1_1", "fraction_steps_7_2", "fraction_steps_16_3", "fraction_steps_5_7"}) {
    expect_layers_equal_torch(name);
  }
  // The checks above evaluate only the converted layers with numpy; this one takes the saved model
  // through the whole compile. The shape string must agree with the 16 and 3 in the file name.
  const qytest::CommandResult r =
      qytest::compile_checked_on_c_model(fill_range_dir() + "/fraction_steps_16_3.pt", "[16,3]");
  // Only the last 6000 characters are printed. The size test is needed because the subtraction is
  // unsigned: for a shorter log it would wrap to a huge position and substr would throw.
  EXPECT_EQ(r.status, 0) << r.output.substr(r.output.size() > 6000 ? r.output.size() - 6000 : 0);
  // The exit status alone does not show that results were compared, so the log must also say so.
  EXPECT_NE(r.output.find("comparison passed"), std::string::npos) << r.output;
}

// The same in a dynamic compile, where the step of sizes is the run's: the
// start is rounded toward the end by the step's sign as the run finds it.
TEST_F(FillRange, FractionalStartsWithRunTimeStepsEqualTorch) {
  for (const char* name : {"fraction_steps_1_1", "fraction_steps_7_2", "fraction_steps_5_7"}) {
    // The same fixtures serve both modes because the inputs, and so torch's results, are the same.
    // Only the conversion differs: the helper switches to dynamic before it converts.
    expect_layers_equal_torch(name, true);
  }
}

// The example arange(0.5, 10, 1), its end the input's row count, a falling
// range and an int32 one: compiled for the QY7104X and checked on the C
// model against PyTorch.
TEST_F(FillRange, FractionalStartCompilesCheckedOnTheCModel) {
  // With 10 rows, arange(0.5, 10, 1) has ten values, 0.5 to 9.5, made a column and broadcast over
  // the three input columns. The falling range 2.5 to -9.5 has 13 values, and the int32 one has
  // 11, 0 to 10. The numpy check comes first, so a conversion error shows up apart from one in the
  // full compile.
  expect_layers_equal_torch("arange_example");
  const qytest::CommandResult r =
      qytest::compile_checked_on_c_model(fill_range_dir() + "/arange_example.pt", "[10,3]");
  EXPECT_EQ(r.status, 0) << r.output.substr(r.output.size() > 6000 ? r.output.size() - 6000 : 0);
  EXPECT_NE(r.output.find("comparison passed"), std::string::npos) << r.output;
}

// A dynamic compile of ranges of the run's sizes, compiled at lengths 2, a
// prime and 2^k (at [2,1] arange(2, n, d) and its product are empty), of
// starts computed from the sizes (whole, and fractions of either sign), and
// of a causal attention with position ids at three lengths: every run
// checked on the C model against PyTorch.
TEST_F(FillRange, RangesOfTheRunsSizesCompileDynamicCheckedOnTheCModel) {
  const struct {
    // These models are saved without values files, so they cannot go through
    // expect_layers_equal_torch and are checked only by the full compile.
    const char* net;
    // The shape picks the case: run_computed_start starts one range at n / 4, which is the whole
    // number 2 for 8 rows but 3.25 for 13 and 1.75 for 7. For causal_attention the middle number
    // is the sequence length, which must stay within the 32 rows of the position table; at length
    // 1 the mask hides nothing.
    const char* shapes;
  } cases[] = {
      {"run_ranges", "[7,2]"},           {"run_ranges", "[16,3]"},
      {"run_ranges", "[2,1]"},           {"run_computed_start", "[8,3]"},
      {"run_computed_start", "[13,2]"},  {"run_computed_start", "[7,5]"},
      {"causal_attention", "[1,5,8]"},
      {"causal_attention", "[2,12,8]"}, {"causal_attention", "[1,1,8]"},
  };
  for (const auto& c : cases) {
    // One model appears with several shapes, so the trace needs both to identify a failing case.
    SCOPED_TRACE(std::string(c.net) + " " + c.shapes);
    const qytest::CommandResult r = qytest::compile_checked_on_c_model(
        fill_range_dir() + "/" + c.net + ".pt", c.shapes, "", " --dyn=true");
    EXPECT_EQ(r.status, 0) << qytest::log_tail(r.output);
    EXPECT_NE(r.output.find("comparison passed"), std::string::npos) << qytest::log_tail(r.output);
  }
}

// Ranges without a dynamic form stop the compile before code generation,
// naming the layer: a bound read from the run's data (the layers after the
// range are laid out for its count when compiling: a slice of it was
// dropped as whole).
TEST_F(FillRange, RangesWithoutADynamicFormAreRefusedNamingTheLayer) {
  const struct {
    const char* net;
    // One bracketed shape per input: x has 4 elements and y has 3. The end of the range is y[0], a
    // value of the input and not a size.
    const char* shapes;
    // The two cases differ only in the dynamic switch: the model has to be refused with it and
    // without it.
    const char* flags;
    const char* line;
  } cases[] = {
      {"run_data_bound", "[4],[3]", " --dyn=true --descs='[1, int32, 4, 9]'",
       "type=QYNET_SHAPE_RANGE"},
      {"run_data_bound", "[4],[3]", " --descs='[1, int32, 4, 9]'", "type=QYNET_SHAPE_RANGE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.net) + c.flags);
    const qytest::CommandResult r = qytest::compile_checked_on_c_model(
        fill_range_dir() + "/" + c.net + ".pt", c.shapes, "", c.flags);
    const std::string tail = qytest::log_tail(r.output);
    // The exact status is required, not just a failure. Together with the text checks below, this
    // tells the intended refusal from some other error that ends the run.
    EXPECT_EQ(r.status, 255) << tail;
    EXPECT_NE(r.output.find(c.line), std::string::npos) << tail;
    // The message has to name the PyTorch operator as well as the layer kind, so that users can
    // find the place in their own model.
    EXPECT_NE(r.output.find("from aten::arange"), std::string::npos) << tail;
    // The absence of this text shows that the compile did not first report success and fail later.
    EXPECT_EQ(r.output.find("Compiling succeeded"), std::string::npos) << tail;
  }
}

// linspace: one constant of n floats equal to numpy's float32 evaluation of
// k * delta + start, and close to torch's own values.
TEST_F(FillRange, LinspaceIsOneConstant) {
  // The four cases take 5, 1, 0 and 7 steps. For one step the reference uses a delta of 0, since
  // dividing by steps - 1 would divide by zero; for none, the constant must have shape {0} and its
  // data is not read.
  for (const char* name : {"linspace", "linspace_one", "linspace_none", "linspace_odd"}) {
    SCOPED_TRACE(name);
    QY_FRONT_END_CHILD({
      const qytest::ConvertedForward c = convert(name);
      const GraphEdge* t = qytest::net_graph_of(c.handle)->get_tensor_by_name(c.outputs.at(0));
      ASSERT_NE(t, nullptr);
      const std::vector<float> want = qytest::floats_of(values_of(name).attr("formula").toTensor());
      EXPECT_EQ(qytest::shape_of(t), std::vector<int>{static_cast<int>(want.size())});
      EXPECT_EQ(t->get_data_type(), DTYPE_FP32);
      if (!want.empty()) { EXPECT_EQ(qytest::data_of<float>(t), want); }
    });
  }
  // The exact comparison above is with the fixture's own float32 formula, because torch may round
  // single elements differently. This case is then also compared with torch: its bounds -1.3 and
  // 2.9 and its step of about 0.7 have no exact binary form, unlike the 0.25 step of "linspace".
  expect_layers_equal_torch("linspace_odd");
}

// gather is a CPU layer of kind 29 whose record is the axis as written;
// index_select and masked_select are one layer each; constant indices and
// masks are emitted first.
TEST_F(FillRange, SelectionLayers) {
  // The masked_select lengths checked at the end depend on data. Output 4 uses the fourth
  // argument, saved as in3, so its length is that mask's count of true values. Output 5 uses the
  // stored mask [[True, False, True, True]], broadcast over the 3 rows of x: 3 per row, 9 in all.
  QY_FRONT_END_CHILD({
    const qytest::ConvertedForward c = convert("select");
    ASSERT_EQ(c.outputs.size(), 6u);
    for (int k = 0; k < 2; ++k) {
      SCOPED_TRACE(k);
      const GraphNode* l = producer(c, c.outputs[k]);
      ASSERT_NE(l, nullptr);
      ASSERT_EQ(l->get_type(), QYNET_CPU);
      const cpu_layer_param& p = l->get_param().layer_param_u.cpu_param;
      EXPECT_EQ(p.op_type, CPU_GATHER_PT);
      // This must be an ASSERT: the copy below reads 4 bytes of the block, and going on with a
      // shorter one would read past its end.
      ASSERT_EQ(p.param_size, 4);
      // Starting at 0, which neither gather expects, keeps a copy that wrote nothing from passing.
      int32_t axis = 0;
      std::memcpy(&axis, p.param, 4);
      // Both gathers work on the same dimension of a 2-D tensor, yet the second record must stay
      // -1 and not be normalized to 1.
      EXPECT_EQ(axis, k == 0 ? 1 : -1);
      const auto ins = l->get_input_tensors();
      ASSERT_EQ(ins.size(), 2u);
      EXPECT_EQ(qytest::shape_of(ins[0]), (std::vector<int>{3, 4}));
      EXPECT_EQ(qytest::shape_of(ins[1]), (std::vector<int>{3, 2}));
      EXPECT_EQ(ins[0]->get_data_type(), DTYPE_FP32);
      EXPECT_EQ(ins[1]->get_data_type(), DTYPE_INT32);
      // A gather result has the shape of its indices, 3 by 2, not that of the 3 by 4 data.
      EXPECT_EQ(qytest::shape_of(l->get_output_tensors().at(0)), (std::vector<int>{3, 2}));
    }
    const layer_type kinds[] = {QYNET_INDEX_SELECT, QYNET_INDEX_SELECT, QYNET_MASKED_SELECT,
                                QYNET_MASKED_SELECT};
    for (int k = 2; k < 6; ++k) {
      SCOPED_TRACE(k);
      const GraphNode* l = producer(c, c.outputs[k]);
      ASSERT_NE(l, nullptr);
      EXPECT_EQ(l->get_type(), kinds[k - 2]);
    }
    // The constant index [2, 0] is data of the layer's second input.
    const GraphEdge* index = producer(c, c.outputs[2])->get_input_tensors().at(1);
    EXPECT_EQ(qytest::data_of<int32_t>(index), (std::vector<int32_t>{2, 0}));
    EXPECT_EQ(producer(c, c.outputs[2])->get_param().layer_param_u.index_select_param.dim, 0);
    EXPECT_EQ(producer(c, c.outputs[3])->get_param().layer_param_u.index_select_param.dim, 1);
    // masked_select declares the length the reference mask selects.
    const at::Tensor m = values_of("select").attr("in3").toTensor();
    EXPECT_EQ(qytest::shape_of(producer(c, c.outputs[4])->get_output_tensors().at(0)),
              std::vector<int>{static_cast<int>(m.sum().item<int64_t>())});
    EXPECT_EQ(qytest::shape_of(producer(c, c.outputs[5])->get_output_tensors().at(0)),
              std::vector<int>{9});
  });
}

// The index [3, 0, 0] repeats a column and puts the last one first, so this also shows that order
// and duplicates are kept.
TEST_F(FillRange, SelectionEqualsTorch) { expect_layers_equal_torch("select"); }

// Leading dimensions fold into one batch around the triangularize layer.
TEST_F(FillRange, TriangularLayers) {
  QY_FRONT_END_CHILD({
    const qytest::ConvertedForward c = convert("tri");
    ASSERT_EQ(c.outputs.size(), 4u);
    const struct {
      // shape is what the closing reshape restores; s3 is the batch-and-matrix shape the
      // triangularize layer sees. For {2, 3, 4, 5} the leading 2 and 3 multiply to a batch of 6,
      // giving {6, 4, 5}. A plain matrix gets a batch of 1.
      std::vector<int> shape, s3;
      // upper is 1 for triu and 0 for tril. diagonal is the signed offset as PyTorch takes it:
      // triu with -1 also keeps the first diagonal below the main one.
      int upper, diagonal, dtype;
    } rows[] = {
        {{4, 5}, {1, 4, 5}, 0, 0, DTYPE_FP32},
        {{4, 5}, {1, 4, 5}, 1, -1, DTYPE_FP32},
        {{2, 3, 4, 5}, {6, 4, 5}, 0, 2, DTYPE_FP32},
        {{3, 3}, {1, 3, 3}, 1, 1, DTYPE_INT32},
    };
    for (size_t k = 0; k < 4; ++k) {
      SCOPED_TRACE(k);
      // The chain is checked backward from the output: the reshape that restores the shape, the
      // triangularize layer, then the reshape in front of it.
      const GraphNode* back = producer(c, c.outputs[k]);
      ASSERT_NE(back, nullptr);
      ASSERT_EQ(back->get_type(), QYNET_RESHAPE);
      const reshape_layer_param& rp = back->get_param().layer_param_u.reshape_param;
      EXPECT_EQ(std::vector<int>(rp.new_shape, rp.new_shape + rp.new_shape_size), rows[k].shape);
      const GraphNode* t = back->get_input_tensors().at(0)->get_src_layer();
      ASSERT_EQ(t->get_type(), QYNET_TRIANGULARIZE);
      const triangularize_layer_param& p = t->get_param().layer_param_u.triangularize_param;
      EXPECT_EQ(p.is_upper, rows[k].upper);
      EXPECT_EQ(p.diagonal, rows[k].diagonal);
      EXPECT_EQ(qytest::shape_of(t->get_input_tensors().at(0)), rows[k].s3);
      EXPECT_EQ(t->get_input_tensors().at(0)->get_data_type(), rows[k].dtype);
      // The leading reshape is expected for 2-D inputs too, where it only adds the batch of 1.
      EXPECT_EQ(t->get_input_tensors().at(0)->get_src_layer()->get_type(), QYNET_RESHAPE);
    }
  });
}

// The third output comes from tril_ applied in place to a relu result, so this also checks that
// the value of the in-place call reaches the output.
TEST_F(FillRange, TriangularEqualsTorch) { expect_layers_equal_torch("tri"); }

// One count is a tile layer (flattened first without a dim); per-element
// counts are a host CPU layer of kind 57 whose record is the axis.
TEST_F(FillRange, RepeatInterleaveLayers) {
  // The input is 2 by 3. Counts [1, 0, 2] along dim 1 add up to 3, so the third output is 2 by 3
  // again; that equals the input shape only by the choice of counts. The fourth call gives six
  // counts and no dim, so its input must first be flattened to 6 elements.
  QY_FRONT_END_CHILD({
    const qytest::ConvertedForward c = convert("repeats");
    ASSERT_EQ(c.outputs.size(), 4u);
    const GraphNode* flat = producer(c, c.outputs[0]);
    ASSERT_NE(flat, nullptr);
    EXPECT_EQ(flat->get_type(), QYNET_TILE);
    EXPECT_EQ(flat->get_input_tensors().at(0)->get_src_layer()->get_type(), QYNET_RESHAPE);
    EXPECT_EQ(producer(c, c.outputs[1])->get_type(), QYNET_TILE);
    const int axes[] = {1, 0};
    for (int k = 2; k < 4; ++k) {
      SCOPED_TRACE(k);
      const GraphNode* l = producer(c, c.outputs[k]);
      ASSERT_NE(l, nullptr);
      ASSERT_EQ(l->get_type(), QYNET_CPU);
      const cpu_layer_param& p = l->get_param().layer_param_u.cpu_param;
      EXPECT_EQ(p.op_type, CPU_REPEAT_INTERLEAVE);
      ASSERT_EQ(p.param_size, 4);
      // The starting value -1 differs from both expected axes, 1 and 0, so a copy that wrote
      // nothing would fail.
      int32_t axis = -1;
      std::memcpy(&axis, p.param, 4);
      // Without a dim, repetition runs over the flattened tensor, so the last output records axis
      // 0.
      EXPECT_EQ(axis, axes[k - 2]);
      EXPECT_EQ(l->get_input_tensors().at(1)->get_data_type(), DTYPE_INT32);
    }
    EXPECT_EQ(qytest::shape_of(producer(c, c.outputs[2])->get_output_tensors().at(0)),
              (std::vector<int>{2, 3}));
    EXPECT_EQ(qytest::shape_of(producer(c, c.outputs[3])->get_input_tensors().at(0)),
              std::vector<int>{6});
  });
}

// A count of 0 drops its element: with [1, 0, 2] a row a, b, c becomes a, c, c.
TEST_F(FillRange, RepeatInterleaveEqualsTorch) { expect_layers_equal_torch("repeats"); }

// Fatal checks with the converters' own texts.
TEST_F(FillRange, FatalChecks) {
  // Passed explicitly for most models here, because some have no values file and others take a
  // number that keep() does not store.
  const at::Tensor x = torch::randn({3, 2});
  const struct {
    const char* model;
    // Left empty, the saved inputs are used. For repeat_int that is an integer tensor, which is
    // exactly what its FP32 check has to reject.
    std::vector<c10::IValue> args;
    // A regular expression, so parentheses, bars and asterisks of the check's text are escaped.
    // For tri_dim_const the leading dimensions multiply to 65536 * 32768 = 2147483648, one more
    // than INT32_MAX. In the arange cases the index in the message is the operand that is not an
    // integer: step, end, or the sole argument.
    const char* message;
  } cases[] = {
      {"repeat_int", {}, "Check failed: IDT\\(0\\) == DTYPE_FP32 "},
      {"repeat_computed", {}, "Check failed: IS_CONST\\(1\\) \\|\\| IS_TENSOR\\(1\\) "},
      {"tri_dim", {x, c10::IValue(int64_t{0})}, "Check failed: IS_CONST\\(1\\) "},
      // 65536 x 32768 matrices (empty ones, so the reference run is cheap).
      {"tri_dim_const",
       {torch::zeros({65536, 32768, 0, 2})},
       "Check failed: N_ \\* shape\\[i\\] <= INT32_MAX "},
      {"gather_dim",
       {x, c10::IValue(int64_t{1}), torch::zeros({1, 2}, torch::kLong)},
       "Check failed: IS_CONST\\(1\\) "},
      {"index_select_dim",
       {x, c10::IValue(int64_t{1}), torch::zeros({1}, torch::kLong)},
       "Check failed: IS_CONST\\(1\\) "},
      {"new_full_computed", {x, c10::IValue(1.5)}, "Check failed: IS_CONST\\(2\\) "},
      {"linspace_computed", {x, c10::IValue(0.0)}, "Check failed: IS_CONST\\(i\\) "},
      {"arange_1", {x}, "Check failed: IVALUE\\(2\\)->isInt\\(\\) "},
      {"arange_2", {x, c10::IValue(4.5)}, "Check failed: IVALUE\\(1\\)->isInt\\(\\) "},
      {"arange_3", {x, c10::IValue(4.5)}, "Check failed: IVALUE\\(0\\)->isInt\\(\\) "},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.model);
    // A failed check ends the process, so each conversion runs in a death-test child and the loop
    // goes on to the next case. The message is matched against what the child wrote to stderr.
    EXPECT_DEATH({ const qytest::ConvertedForward c = convert(k.model, k.args); }, k.message);
  }
}

}  // namespace
