// Converters of the reductions, the index searches and the overloaded
// maximum and minimum on scripted and traced fixtures: the layers and
// records they leave in the compiler's graph, the substituted reference of
// the index searches, the fatal checks, and the layers evaluated with numpy
// against eager PyTorch.
#include <gtest/gtest.h>
#include <torch/script.h>

#include <string>
#include <vector>

#include "nn_converter_fixtures.h"
#include "qynn/framework/net.h"

namespace {

using namespace qycompiler;
using qytest::Converted;

// Runs a Python script that saves small PyTorch modules, converts them one at a time, and compares
// the recorded layers, parameters and reference values with tables written in the order of each
// module's outputs. The script's keep() also saves inputs, eager results and flat positions;
// modules saved without it are given their arguments by the tests. The directory is made once and
// shared by value_of, convert and the fixture's skip check. Conversions that should succeed run
// inside QY_FRONT_END_CHILD, since the front end's tables are not reset. The script uses torch,
// out and save_values without defining them, so make_fixture_dir has to supply them.
const char* kReduceScript = R"PY(
from typing import List

import torch.nn.functional as F

torch.manual_seed(66)


def keep(name, module, args, traced=False):
    m = torch.jit.trace(module, args) if traced else torch.jit.script(module)
    m.save(out + "/" + name + ".pt")
    with torch.no_grad():
        res = module(*args)
    if not isinstance(res, (tuple, list)):
        res = (res,)
    values = {"in%d" % i: a for i, a in enumerate(args)}
    values.update({"out%d" % i: r for i, r in enumerate(res)})
    # The index searches' reference runs see each element's flat position.
    x = args[0]
    values["positions"] = torch.arange(x.numel(), dtype=torch.float32).reshape(x.shape)
    save_values(name + "_values.pt", values)


class Reductions(torch.nn.Module):
    def forward(self, x, y):
        return (torch.mean(x, [2, 3]), torch.mean(x, [-1], True), torch.sum(x),
                torch.sum(x, [1, 2]), torch.sum(x, [0], keepdim=True), torch.max(x),
                torch.min(x), torch.max(x, y), torch.min(x, y), torch.mean(x))


keep("reductions", Reductions(), (torch.randn(2, 3, 4, 5), torch.randn(2, 3, 4, 5)))


class Pooled(torch.nn.Module):
    def forward(self, x):
        return torch.relu(x).mean([2, 3])


keep("global_mean_trace", Pooled(), (torch.randn(1, 8, 7, 7),), traced=True)


class Args(torch.nn.Module):
    def forward(self, x):
        a = torch.argmax(x, 1)
        b = torch.argmax(x, -1, keepdim=True)
        c = torch.argmin(x, -2)
        return a, b, c


keep("args", Args(), (torch.randn(2, 3, 4),))


# Each search alone reads its input's data.
class ArgsAlone(torch.nn.Module):
    def forward(self, x):
        return torch.argmax(x + 1, 1), torch.argmax(x * 2, -1, keepdim=True), torch.argmin(x - 1, -2)


keep("args_alone", ArgsAlone(), (torch.randn(2, 3, 4),))


class MaxMinAlong(torch.nn.Module):
    def forward(self, x):
        v, i = torch.max(x, 1)
        w, j = torch.min(x, -1, keepdim=True)
        return v, i, w, j


keep("max_min_along", MaxMinAlong(), (torch.randn(2, 3, 4),))


class ComputedDims(torch.nn.Module):
    def forward(self, x, d: List[int], k: bool):
        return torch.mean(x, d, k)


torch.jit.script(ComputedDims()).save(out + "/computed_dims.pt")


class Selects(torch.nn.Module):
    def forward(self, x, y):
        c = x > 0
        a = torch.where(c, x, 0.0)
        b = torch.where(c, x, y)
        d = torch.masked_fill(x, y > 0.5, -10000.0)
        e = ((x > 0) & (y[:1] > 0)).float()
        return a, b, d, e


keep("selects", Selects(), (torch.randn(2, 3), torch.randn(2, 3)))


class TracedSelects(torch.nn.Module):
    def forward(self, x):
        return torch.where(x > 0, torch.tensor(1.0), torch.tensor(0.0))


keep("selects_trace", TracedSelects(), (torch.randn(2, 3),), traced=True)


class BroadcastWhere(torch.nn.Module):
    def forward(self, c, x):
        return torch.where(c, x, 0.0)


torch.jit.script(BroadcastWhere()).save(out + "/where_broadcast.pt")


class ComputedFill(torch.nn.Module):
    def forward(self, x, m, v: float):
        return torch.masked_fill(x, m, v)


torch.jit.script(ComputedFill()).save(out + "/masked_fill_computed.pt")


class IntAnd(torch.nn.Module):
    def forward(self, a, b):
        return a & b


torch.jit.script(IntAnd()).save(out + "/and_int.pt")


class Shrinks(torch.nn.Module):
    def forward(self, x):
        return (torch.threshold(x, 0.0, 0.0), torch.threshold(x, 0.25, 0.5), F.hardshrink(x, 0.5),
                F.softshrink(x, 0.5))


keep("shrinks", Shrinks(), (torch.randn(3, 5),))
)PY";

// An empty result means that python3 has no torch; SetUp turns it into a skip. SetUp makes the
// first call in each test, so the script has already run when a test body asks for a fixture.
const std::string& reduce_dir() {
  // A function-local static is initialised once per process, so later calls reuse the same
  // directory. The condition is tested first, so the script is not started where its torch calls
  // could not work.
  static const std::string dir =
      qytest::python_has_module("torch") ? qytest::make_fixture_dir(kReduceScript) : std::string();
  return dir;
}

// Works for modules saved through keep(), whose keys are "in0", "in1" and so on for the arguments,
// "out0" onwards for the results, and "positions". A module saved directly, such as
// where_broadcast, has no such values.
at::Tensor value_of(const std::string& name, const std::string& key) {
  return qytest::saved_value(reduce_dir(), name, key);
}

// Tests leave args empty for modules saved through keep() and pass them for the four saved
// directly. The arguments follow forward's order without self.
Converted convert(const std::string& name, std::vector<c10::IValue> args = {}) {
  return qytest::convert_saved(reduce_dir(), name, std::move(args));
}

// Copies just the first axis_num entries, so a count of zero gives an empty vector. A reduction
// over the whole tensor is still expected to list its axes: sum(x) of a rank 4 input gives {0, 1,
// 2, 3}.
std::vector<int> axes_of(const reduce_full_layer_param& p) {
  return std::vector<int>(p.axis_list, p.axis_list + p.axis_num);
}

class Reduce : public ::testing::Test {
 protected:
  // GTEST_SKIP in SetUp keeps the test body from running, so the bodies can use the directory
  // without testing it again.
  void SetUp() override {
    if (reduce_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
  }
};

// Each reduction and element-wise form is one layer writing the output.
TEST_F(Reduce, ReductionsAndElementWiseForms) {
  // The table below runs parallel to the tuple that Reductions.forward returns, so an output added
  // there needs a row at the same place. The final layer count equals the number of rows, which
  // rules out helper layers beside the ten expected ones.
  QY_FRONT_END_CHILD({
    Converted c = convert("reductions");
    struct Case {
      layer_type type;
      // As the rows pair with the outputs, reductions use 0 for mean, 1 for sum, 2 for max and 3
      // for min; the element-wise forms use 4 for max(x, y) and 10000 for min(x, y).
      int method;  // reduce method, or binary code of the element-wise forms
      // Counted from the front: -1 on the rank 4 input is expected as 3. Left empty for the
      // element-wise rows, where it is not compared.
      std::vector<int> axes;
      int keep;
    };
    // The builder records mean(x, [-1]) counted from the front.
    const Case cases[] = {
        {QYNET_REDUCE_FULL, 0, {2, 3}, 0},       {QYNET_REDUCE_FULL, 0, {3}, 1},
        {QYNET_REDUCE_FULL, 1, {0, 1, 2, 3}, 0}, {QYNET_REDUCE_FULL, 1, {1, 2}, 0},
        {QYNET_REDUCE_FULL, 1, {0}, 1},          {QYNET_REDUCE_FULL, 2, {0, 1, 2, 3}, 0},
        {QYNET_REDUCE_FULL, 3, {0, 1, 2, 3}, 0}, {QYNET_BROADCAST_BINARY, 4, {}, 0},
        {QYNET_BROADCAST_BINARY, 10000, {}, 0},  {QYNET_REDUCE_FULL, 0, {0, 1, 2, 3}, 0},
    };
    ASSERT_EQ(c.outputs.size(), std::size(cases));
    for (size_t k = 0; k < std::size(cases); ++k) {
      const GraphNode* l = c.producer(c.outputs[k]);
      // Stops here on a missing producer, because the following checks dereference the pointer.
      ASSERT_NE(l, nullptr) << k;
      EXPECT_EQ(l->get_type(), cases[k].type) << k;
      // The row's type picks which parameter record is compared; axes and keep have a meaning for
      // reductions alone.
      if (cases[k].type == QYNET_REDUCE_FULL) {
        const reduce_full_layer_param& p = l->get_param().layer_param_u.reduce_full_param;
        EXPECT_EQ(p.reduce_method, cases[k].method) << k;
        EXPECT_EQ(axes_of(p), cases[k].axes) << k;
        EXPECT_EQ(p.keep_dims, cases[k].keep) << k;
      } else {
        EXPECT_EQ(l->get_param().layer_param_u.broadcast_binary_param.binary_op, cases[k].method)
            << k;
      }
    }
    EXPECT_EQ(c.layers().size(), std::size(cases));
    for (const char* kind : {"aten::mean", "aten::sum", "aten::max", "aten::min"}) {
      for (int f : qytest::output_flags(c, kind)) EXPECT_EQ(f, 0x10) << kind;
    }
  });
}

// Arg layers write the output straight with keepdim, else a name followed
// by "$before_squeeze" that a squeeze of the normalised axis reads.
TEST_F(Reduce, ArgLayersAndSqueezes) {
  // Five layers are expected in total: argmax over axis 1 and argmin over axis -2 each take an arg
  // layer and a squeeze, while the keepdim argmax is a single arg layer.
  QY_FRONT_END_CHILD({
    Converted c = convert("args");
    struct Case {
      int method;
      // Stays as the module wrote it, so -1 and -2 are expected unchanged, unlike the axes of the
      // full reductions.
      int axis;      // as recorded by the arg layer
      // Counted from the front: axis -2 of the rank 3 input is squeezed as 3 - 2 = 1. The -1 here
      // is a marker for "no squeeze", not an axis.
      int squeezed;  // -1: keepdim
    };
    const Case cases[] = {{0, 1, 1}, {0, -1, -1}, {1, -2, 1}};
    ASSERT_EQ(c.outputs.size(), std::size(cases));
    for (size_t k = 0; k < std::size(cases); ++k) {
      const GraphNode* l = c.producer(c.outputs[k]);
      ASSERT_NE(l, nullptr) << k;
      // With keepdim the output's producer is the arg layer itself; otherwise the branch below
      // steps back through the squeeze's input name to reach it.
      const GraphNode* arg = l;
      if (cases[k].squeezed >= 0) {
        ASSERT_EQ(l->get_type(), QYNET_SQUEEZE_DIM) << k;
        const squeeze_dim_layer_param& s = l->get_param().layer_param_u.squeeze_dim_param;
        EXPECT_EQ(s.axis_num, 1) << k;
        EXPECT_EQ(s.axis_list[0], cases[k].squeezed) << k;
        const std::string before = l->get_input_tensors()[0]->get_name();
        EXPECT_EQ(before, c.outputs[k] + "$before_squeeze") << k;
        arg = c.producer(before);
        ASSERT_NE(arg, nullptr) << k;
      }
      EXPECT_EQ(arg->get_type(), QYNET_ARG) << k;
      const arg_layer_param& p = arg->get_param().layer_param_u.arg_param;
      EXPECT_EQ(p.method, cases[k].method) << k;
      EXPECT_EQ(p.axis, cases[k].axis) << k;
      EXPECT_EQ(p.is_index_int32, 1) << k;
    }
    EXPECT_EQ(c.layers().size(), 5u);
    for (int f : qytest::output_flags(c, "aten::argmax")) EXPECT_EQ(f, 0x10);
  });
}

// An index search that alone reads its input's data has its reference
// computed on the flat positions; searches of one net input shared by
// several readers keep the real data, and so does the input (the check
// writes the substitute where the chip's search reads it, which the other
// readers would read too). Max along an axis keeps the real input.
TEST_F(Reduce, ArgReferencesUseFlatPositions) {
  // The positions are 0 to 23 in shape [2, 3, 4] and grow along each axis, so the expected indices
  // are constant: 2 for argmax over axis 1, 3 for argmax over the last axis and 0 for argmin over
  // axis -2. References taken from the random input would hardly match that. The last check makes
  // sure that the net input itself keeps its real data.
  QY_FRONT_END_CHILD({
    Converted c = convert("args_alone");
    const at::Tensor positions = value_of("args_alone", "positions");
    const at::Tensor expected[] = {at::argmax(positions, 1), at::argmax(positions, -1, true),
                                   at::argmin(positions, -2)};
    for (size_t k = 0; k < std::size(expected); ++k) {
      const at::Tensor ref = qy::QYNet::getValues()->at(c.outputs[k]).val->toTensor();
      // at::argmax and at::argmin return 64-bit indices, so the reference is brought to that type
      // before the comparison.
      EXPECT_TRUE(at::equal(ref.to(at::kLong), expected[k])) << k;
    }
    const at::Tensor input = qy::QYNet::getValues()->at(qy::input(c.graph, 1)).val->toTensor();
    EXPECT_TRUE(at::equal(input, value_of("args_alone", "in0")));
  });
  // Here the three searches read the net input directly, so the expected indices come from the
  // saved input. The last check also requires that no "@qyreplace" entry was made for that input.
  // Graph input 1 is the first tensor, as input 0 is the module itself.
  QY_FRONT_END_CHILD({
    Converted c = convert("args");
    const at::Tensor x = value_of("args", "in0");
    const at::Tensor expected[] = {at::argmax(x, 1), at::argmax(x, -1, true), at::argmin(x, -2)};
    for (size_t k = 0; k < std::size(expected); ++k) {
      const at::Tensor ref = qy::QYNet::getValues()->at(c.outputs[k]).val->toTensor();
      EXPECT_TRUE(at::equal(ref.to(at::kLong), expected[k])) << k;
    }
    const at::Tensor input = qy::QYNet::getValues()->at(qy::input(c.graph, 1)).val->toTensor();
    EXPECT_TRUE(at::equal(input, x));
    EXPECT_EQ(qy::QYNet::getValues()->count(qy::input(c.graph, 1) + "@qyreplace"), 0u);
  });
  // This node returns values as well as indices, and the values would be wrong if positions stood
  // in for the data, so they are compared with the maxima of the real input.
  QY_FRONT_END_CHILD({
    Converted c = convert("max_min_along");
    const at::Tensor x = value_of("max_min_along", "in0");
    const at::Tensor v = qy::QYNet::getValues()->at(c.outputs[0]).val->toTensor();
    EXPECT_TRUE(at::equal(v, std::get<0>(at::max(x, 1))));
  });
}

// Values and indices along one axis: one arg layer with both results, each
// squeezed without keepdim.
TEST_F(Reduce, MaxMinAlongAnAxis) {
  // Comparing the two producer pointers proves that values and indices come from the same arg
  // layer rather than from two equal ones. Four layers result: one arg and two squeezes for the
  // max over axis 1, and one arg for the min with keepdim, which writes both outputs directly.
  QY_FRONT_END_CHILD({
    Converted c = convert("max_min_along");
    ASSERT_EQ(c.outputs.size(), 4u);
    const GraphNode* sv = c.producer(c.outputs[0]);
    const GraphNode* si = c.producer(c.outputs[1]);
    ASSERT_NE(sv, nullptr);
    ASSERT_NE(si, nullptr);
    EXPECT_EQ(sv->get_type(), QYNET_SQUEEZE_DIM);
    EXPECT_EQ(si->get_type(), QYNET_SQUEEZE_DIM);
    const GraphNode* arg = c.producer(c.outputs[0] + "$before_squeeze");
    ASSERT_NE(arg, nullptr);
    EXPECT_EQ(arg, c.producer(c.outputs[1] + "$before_squeeze"));
    EXPECT_EQ(arg->get_type(), QYNET_ARG);
    EXPECT_EQ(arg->get_param().layer_param_u.arg_param.method, 0);
    EXPECT_EQ(arg->get_param().layer_param_u.arg_param.axis, 1);
    const GraphNode* kept = c.producer(c.outputs[2]);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept, c.producer(c.outputs[3]));
    EXPECT_EQ(kept->get_type(), QYNET_ARG);
    EXPECT_EQ(kept->get_param().layer_param_u.arg_param.method, 1);
    EXPECT_EQ(kept->get_param().layer_param_u.arg_param.axis, -1);
    EXPECT_EQ(c.layers().size(), 4u);
  });
}

// Select layers carry constant branches as scalars; masked fill takes a
// boolean mask unconverted; the and of masks is one product layer.
TEST_F(Reduce, WhereMaskedFillAnd) {
  // In the select record, s0 is the branch taken where the condition holds and s1 the other. A
  // constant branch is no input tensor: where(c, x, 0.0) reads two tensors, where(c, x, y) three.
  QY_FRONT_END_CHILD({
    Converted c = convert("selects");
    ASSERT_EQ(c.outputs.size(), 4u);
    const GraphNode* a = c.producer(c.outputs[0]);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->get_type(), QYNET_SELECT);
    EXPECT_EQ(qytest::names_of(a->get_input_tensors()).size(), 2u);
    const select_layer_param& sa = a->get_param().layer_param_u.select_param;
    EXPECT_EQ(sa.s0_is_const, 0);
    EXPECT_EQ(sa.s0_value, 0.0f);
    EXPECT_EQ(sa.s1_is_const, 1);
    EXPECT_EQ(sa.s1_value, 0.0f);
    const GraphNode* b = c.producer(c.outputs[1]);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->get_type(), QYNET_SELECT);
    EXPECT_EQ(qytest::names_of(b->get_input_tensors()).size(), 3u);
    const GraphNode* d = c.producer(c.outputs[2]);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->get_type(), QYNET_MASKED_FILL);
    EXPECT_EQ(d->get_param().layer_param_u.masked_fill_param.value, -10000.0f);
    // A boolean mask is read as it is.
    ASSERT_EQ(d->get_input_tensors().size(), 2u);
    const GraphNode* mask = d->get_input_tensors()[1]->get_src_layer();
    ASSERT_NE(mask, nullptr);
    EXPECT_NE(mask->get_type(), QYNET_DTYPE_CONVERT);
    bool product = false;
    for (const GraphNode* l : c.layers()) {
      // The and feeds a float conversion in the module, so its layer is searched for in the whole
      // graph instead of being taken from an output. On masks of 0 and 1 the product is 1 just
      // where both are 1.
      product |= l->get_type() == QYNET_BROADCAST_BINARY &&
                 l->get_param().layer_param_u.broadcast_binary_param.binary_op == 2;
    }
    EXPECT_TRUE(product);
  });
  // A branch of other sizes than the condition's is broadcast to the
  // result's sizes first, as PyTorch broadcasts it.
  QY_FRONT_END_CHILD({
    Converted c = convert("where_broadcast", {at::randn({2, 3}) > 0, at::randn({1, 3})});
    const GraphNode* l = c.producer(c.outputs.at(0));
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->get_type(), QYNET_SELECT);
    ASSERT_EQ(l->get_input_tensors().size(), 2u);
    const GraphNode* x = l->get_input_tensors()[1]->get_src_layer();
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->get_type(), QYNET_EXPAND);
  });
  // Both branches are constant tensors in the trace, so the condition is the select's one
  // remaining input.
  QY_FRONT_END_CHILD({
    Converted c = convert("selects_trace");
    const GraphNode* l = c.producer(c.outputs.at(0));
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->get_type(), QYNET_SELECT);
    EXPECT_EQ(l->get_input_tensors().size(), 1u);
    const select_layer_param& p = l->get_param().layer_param_u.select_param;
    EXPECT_EQ(p.s0_is_const, 1);
    EXPECT_EQ(p.s0_value, 1.0f);
    EXPECT_EQ(p.s1_is_const, 1);
    EXPECT_EQ(p.s1_value, 0.0f);
  });
}

// Threshold 0 / value 0 is one ReLU; otherwise chains of comparison,
// select and arithmetic layers, counted per output.
TEST_F(Reduce, ThresholdAndShrinkChains) {
  // The second threshold has the limit 0.25 and the replacement 0.5, kept different so that mixing
  // them up would show: x passes through as s0 where it exceeds 0.25, and 0.5 is the constant s1
  // elsewhere.
  QY_FRONT_END_CHILD({
    Converted c = convert("shrinks");
    ASSERT_EQ(c.outputs.size(), 4u);
    const layer_type last[] = {QYNET_RELU, QYNET_SELECT, QYNET_SELECT, QYNET_BROADCAST_BINARY};
    for (size_t k = 0; k < 4; ++k) {
      // Only the last layer of each chain is looked at here; the total count below covers the
      // layers before it.
      const GraphNode* l = c.producer(c.outputs[k]);
      ASSERT_NE(l, nullptr) << k;
      EXPECT_EQ(l->get_type(), last[k]) << k;
    }
    const select_layer_param& p = c.producer(c.outputs[1])->get_param().layer_param_u.select_param;
    EXPECT_EQ(p.s0_is_const, 0);
    EXPECT_EQ(p.s1_is_const, 1);
    EXPECT_EQ(p.s1_value, 0.5f);
    // 1 + 2 + 4 + 5 layers.
    EXPECT_EQ(c.layers().size(), 12u);
    for (const char* kind : {"aten::threshold", "aten::hardshrink", "aten::softshrink"}) {
      for (int f : qytest::output_flags(c, kind)) EXPECT_EQ(f, 0x10) << kind;
    }
  });
}

// EXPECT_DEATH runs its statement in a child process, so these conversions need no
// QY_FRONT_END_CHILD around them. The patterns are regular expressions, hence the escaped
// parentheses.
TEST_F(Reduce, FatalChecks) {
  const std::vector<c10::IValue> dims = {at::randn({2, 3, 4}), c10::IValue(std::vector<int64_t>{1}),
                                         c10::IValue(false)};
  // The number in IS_CONST is the operand's place in the node, counted from 0: for mean, 0 is the
  // tensor and 1 the list of dims, which is a graph input here.
  EXPECT_DEATH({ convert("computed_dims", dims); }, "Check failed: IS_CONST\\(1\\) ");
  struct Case {
    const char* fixture;
    std::vector<c10::IValue> args;
    const char* pattern;
  };
  // The fill value is operand 2 of masked_fill, after the tensor and the mask. Integer operands of
  // & are refused because the product layer used for masks would not give a bitwise and: 6 & 3 is
  // 2, while 6 * 3 is 18.
  const Case cases[] = {
      {"masked_fill_computed",
       {at::randn({2, 3}), at::randn({2, 3}) > 0, c10::IValue(1.5)},
       "Check failed: IS_CONST\\(2\\) "},
      {"and_int",
       {at::ones({2, 3}, at::kLong), at::ones({2, 3}, at::kLong)},
       "aten::__and__ of integer operands"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.fixture);
    EXPECT_DEATH({ convert(k.fixture, k.args); }, k.pattern);
  }
}

// The recorded layers evaluated with numpy give what eager PyTorch gave.
TEST_F(Reduce, LayersEqualTorch) {
  // These are the modules saved through keep(), which alone have stored inputs and results to
  // compare with. A new keep() fixture has to be added to this list to be evaluated;
  // global_mean_trace is covered by this test only.
  qytest::expect_saved_layers_equal_torch_each(
      reduce_dir(), {"reductions", "global_mean_trace", "args", "args_alone", "max_min_along",
                     "selects", "selects_trace", "shrinks"});
}

}  // namespace
