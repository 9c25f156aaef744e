// The forms trained models from the model hub hand the front end: element-
// wise nodes over operands PyTorch broadcasts (other ranks and sizes,
// tensors of no dimension, constant or computed), an attention's masked
// fill and where, and scripted modules whose prim::If nodes check their
// arguments. Each net is compiled by qynetp for the QY7104X with every
// result checked on the C model against PyTorch.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "torch_fixtures.h"

namespace {

// Every case is saved as its key plus .pt, and the C++ tables below find it by that key, so a
// rename has to be made in both places. The script uses torch, Fn and out without defining them;
// whoever runs it must supply them. Tracing happens after the loops have ended, so the inner
// (lambda f: ...)(f) is what ties each case to its own operator. The trace examples lie in [-0.5,
// 1.5): x + 1 stays positive for the 0.25 exponent, and x - 2 never reaches zero for the exponent
// -3.
const char* kFormsScript = R"PY(
import os

import numpy as np
import torchvision

torch.manual_seed(3)


# x is [1,3,4,5]; y [4,1]; s [1,1,4,5], a mask's source. m.c is a constant
# of no dimension.
X, Y, S = (1, 3, 4, 5), (4, 1), (1, 1, 4, 5)
binary = {
    "add": torch.add, "sub": torch.sub, "mul": torch.mul, "div": torch.div,
    "max": torch.max, "min": torch.min,
    "eq": lambda a, b: torch.eq(a.floor(), b.floor()),
    "ne": lambda a, b: torch.ne(a.floor(), b.floor()),
    "lt": torch.lt, "gt": torch.gt, "le": torch.le, "ge": torch.ge,
    "and": lambda a, b: (a > 0.2) & (b > 0.2),
}
cases = {}
for k, f in binary.items():
    cases[k + "_ranks"] = (lambda f: lambda m, x, y: f(x, y) * 1.0)(f), (X, Y)
    cases[k + "_computed_0dim"] = (lambda f: lambda m, x: f(x, x.mean()) * 1.0)(f), (X,)
    cases[k + "_const_0dim_first"] = (lambda f: lambda m, x: f(m.c, x) * 1.0)(f), (X,)
    # The lower rank first, both operands broadcast ([4,1] with [1,3,1,5]).
    cases[k + "_mutual_first"] = (lambda f: lambda m, x, y: f(y, x[:, :, :1, :]) * 1.0)(f), (X, Y)
    cases[k + "_computed_0dim_first"] = (lambda f: lambda m, x: f(x.mean(), x) * 1.0)(f), (X,)
    cases[k + "_both_0dim"] = (lambda f: lambda m, x: f(x.mean(), m.c) * 1.0 + x)(f), (X,)
cases["pow_const_0dim"] = lambda m, x: torch.pow(x + 1, m.c), (X,)
# Whole exponents of negative bases (GPT-2's gelu takes x ** 3.0).
cases["pow_whole_odd"] = lambda m, x: torch.pow(x - 1, 3.0), (X,)
cases["pow_whole_even"] = lambda m, x: torch.pow(x - 1, 4), (X,)
cases["pow_whole_negative"] = lambda m, x: torch.pow(x - 2, -3.0), (X,)
cases["pow_whole_large"] = lambda m, x: torch.pow(x - 1, 11.0), (X,)
cases["pow_broadcast_sum"] = lambda m, x: torch.pow(x[:, :1] - 1, 2) + x, (X,)
# No converter, or a form the converter refuses: each stops naming the node.
refused = {
    "maximum": lambda m, x: torch.maximum(x, x.t()),
    "minimum": lambda m, x: torch.minimum(x, m.c),
    "logical_and": lambda m, x: torch.logical_and(x > 0.5, x.t() > 0.5) * 1.0,
    "logical_or": lambda m, x: torch.logical_or(x > 0.5, x.t() > 0.5) * 1.0,
    "logical_xor": lambda m, x: torch.logical_xor(x > 0.5, x.t() > 0.5) * 1.0,
    "logical_not": lambda m, x: torch.logical_not(x > 0.5) * 1.0,
    "round": lambda m, x: torch.round(x * 4),
    "pow_computed_exponent": lambda m, x: torch.pow(x + 1, x.mean()),
    "pow_number_base": lambda m, x: torch.pow(2.0, x),
}
for k, f in refused.items():
    cases["refused_" + k] = f, ((4, 4),)
# distilbert's fill value: torch.tensor(torch.finfo(...).min), a constant.
cases["masked_fill_const_0dim"] = (
    lambda m, x, s: x.masked_fill(s > 0.5, torch.tensor(torch.finfo(torch.float32).min)), (X, S))
cases["masked_fill_computed_0dim"] = lambda m, x, s: x.masked_fill(s > 0.5, s.amax()), (X, S)
cases["masked_fill_lower_rank"] = lambda m, x, s: x.masked_fill(s[0, 0] > 0.5, -2.5), (X, S)
cases["where_cond_bcast"] = lambda m, x, s: torch.where(s > 0.5, x, torch.tensor(-3.0)), (X, S)
cases["where_all_bcast"] = (
    lambda m, x, s: torch.where(s[:, :, :, :1] > 0.5, x[:, :, :1, :], s.mean()), (X, S))
cases["where_number"] = lambda m, x, s: torch.where(s > 0.5, x, 0.0), (X, S)
cases["where_0dim_cond"] = lambda m, x, s: torch.where(x.sum() > 20, x, s), (X, S)
cases["where_0dim_x"] = lambda m, x, s: torch.where(s > 0.5, x.amax(), x), (X, S)
# distilgpt2's attention: a causal mask sliced from a constant buffer, the
# other branch a full of no size.
cases["where_const_cond"] = (
    lambda m, x: torch.where(m.tri[:, :, :4, :5], x,
                             torch.full([], torch.finfo(torch.float32).min)), (X,))
buffers = {"c": torch.tensor(0.25),
           "tri": torch.tril(torch.ones(8, 8, dtype=torch.bool)).view(1, 1, 8, 8)}
for name, (f, shapes) in cases.items():
    ex = tuple(torch.rand(*s) * 2 - 0.5 for s in shapes)
    torch.jit.trace(Fn(f, **buffers).eval(), ex).save("%s/%s.pt" % (out, name))


# Scripted modules: their argument checks are prim::If nodes without
# outputs whose raising block is the one not taken.
class TwoOutputs(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.wide = True

    def forward(self, x):
        if self.wide:
            a, b = x + 1, x * 2
        else:
            a, b = x, x
        return a * b


class RaiseOnData(torch.nn.Module):
    def forward(self, x):
        if bool(x.sum() > 1e9):
            raise ValueError("too large")
        return x * 2


# A scripted function returning a tuple, read by unpacking, by indexing
# (prim::TupleIndex), one item only, or kept whole as the net's output.
@torch.jit.script
def pair(x: torch.Tensor):
    return x + 1, x * 2


class CallUnpacked(torch.nn.Module):
    def forward(self, x):
        a, b = pair(x)
        return a * b - a


class CallIndexed(torch.nn.Module):
    def forward(self, x):
        t = pair(x)
        return t[1] - t[0] * 3


class CallOneItem(torch.nn.Module):
    def forward(self, x):
        return pair(x)[1] + 0.5


class CallLastItem(torch.nn.Module):
    def forward(self, x):
        return pair(x)[-1] * 3


@torch.jit.script
def nested(x: torch.Tensor):
    return (x + 1, x * 2), x - 3


class CallNestedIndexed(torch.nn.Module):
    def forward(self, x):
        t = nested(x)
        return t[1] * 2


class CallWhole(torch.nn.Module):
    def forward(self, x):
        return pair(x)




# Llama's causal mask: written up to the mask input's length, a size that
# the trace keeps as aten::size (aten::slice_scatter's end).
def llama_mask_write(m, x, s):
    c = x.clone()
    n = s.size(-1)
    c[:, :, :, :n] = c[:, :, :, :n].masked_fill(s[:, None, None, :] > 0.5, -2.0)
    return c


torch.jit.trace(Fn(llama_mask_write).eval(), (torch.rand(1, 1, 4, 7), torch.rand(1, 5))).save(
    out + "/slice_scatter_size_end.pt")


# Llama's rotary positions: an arange up to the input's length (computed on
# the host from the size) read by a matrix product or a linear layer.
class Positions(torch.nn.Module):
    def __init__(self, linear):
        super().__init__()
        self.register_buffer("inv", 1.0 / (10000 ** (torch.arange(0, 8, 2).float() / 8)))
        self.linear = torch.nn.Linear(6, 3) if linear else None

    def forward(self, x):
        pos = torch.arange(0, x.size(1)).unsqueeze(0)
        if self.linear is not None:
            return self.linear(pos.float()) + x[:, :3]
        inv = self.inv[None, :, None].float().expand(pos.shape[0], -1, 1)
        f = (inv @ pos[:, None, :].float()).transpose(1, 2)
        return x.unsqueeze(-1) * f.cos()


torch.jit.trace(Positions(False).eval(), (torch.rand(1, 6),)).save(out + "/rope_positions.pt")
torch.jit.trace(Positions(True).eval(), (torch.rand(1, 6),)).save(out + "/linear_positions.pt")


# BART's shift_tokens_right over int64 token ids (a masked fill of integers),
# read as they are or through an embedding.
class ShiftTokens(torch.nn.Module):
    def __init__(self, head):
        super().__init__()
        self.emb = torch.nn.Embedding(6, 4)
        self.head = head

    def forward(self, ids):
        sh = ids.new_zeros(ids.shape)
        sh[:, 1:] = ids[:, :-1].clone()
        sh[:, 0] = 2
        sh.masked_fill_(sh == 1, 5)
        if self.head == "ids":
            return sh
        return self.emb(sh)


ids = torch.tensor([[0, 1, 4, 3, 1, 1, 3, 4, 4]])
for head in ("ids", "embed"):
    torch.jit.trace(ShiftTokens(head).eval(), (ids,)).save(out + "/shift_tokens_%s.pt" % head)
    # The compile's input: these ids (ones for the fill to replace).
    os.makedirs(out + "/shift_tokens_%s_in" % head)
    np.save(out + "/shift_tokens_%s_in/input0.npy" % head, ids.numpy())
torch.jit.script(CallUnpacked()).save(out + "/call_tuple_unpacked_scripted.pt")
torch.jit.script(CallIndexed()).save(out + "/call_tuple_indexed_scripted.pt")
torch.jit.script(CallOneItem()).save(out + "/call_tuple_one_item_scripted.pt")
torch.jit.script(CallLastItem()).save(out + "/call_tuple_last_item_scripted.pt")
torch.jit.script(CallNestedIndexed()).save(out + "/call_nested_tuple_indexed_scripted.pt")
torch.jit.script(CallWhole()).save(out + "/call_tuple_whole_scripted.pt")
torch.jit.script(torchvision.models.resnet18().eval()).save(out + "/resnet18_scripted.pt")
torch.jit.script(torch.nn.AdaptiveAvgPool2d((1, 1))).save(out + "/adaptive_pool_scripted.pt")
torch.jit.script(TwoOutputs()).save(out + "/if_two_outputs_scripted.pt")
torch.jit.script(RaiseOnData()).save(out + "/if_raise_on_data_scripted.pt")
)PY";

// The function-local static runs the script on the first call only; later calls in the process
// reuse the same folder. An empty string means the Python modules are missing, which SetUp turns
// into a skip, so other callers may rely on a usable path.
const std::string& nets() {
  static const std::string dir = [] {
    // This has to come before the script runs, because the script imports torchvision at its top
    // and would stop there.
    if (!qytest::python_has_module("torchvision")) return std::string();
    return qytest::make_fixture_dir(kFormsScript);
  }();
  return dir;
}

// One row of a test table. It must stay an aggregate for the brace lists below to work, and it
// owns nothing: the strings must outlive the row.
struct Net {
  // Serves as the stem of the .pt file, the stem of an optional input folder and the GoogleTest
  // case name.
  const char* name;
  // One bracketed shape per input, in the order of the net's forward arguments.
  const char* shapes;
  // The null default lets most rows give two values; compile() then leaves the option out.
  const char* descs = nullptr;  // --descs (integer inputs) or none
};

// GoogleTest finds this by argument lookup when it prints a parameter; without it a failure would
// show the raw bytes of the pointers.
std::ostream& operator<<(std::ostream& os, const Net& n) { return os << n.name; }

// Both the parameterized test and the two TEST_F refusal tests use this fixture. The latter have
// no parameter, so GetParam() must not be called from SetUp, TearDown or the helpers; that is why
// compile() takes its net as an argument.
class HubModelForms : public ::testing::TestWithParam<Net> {
 protected:
  void SetUp() override {
    if (nets().empty()) GTEST_SKIP() << "Debian's python3 lacks torch or torchvision";
    work_ = qytest::make_temp_dir();
    // A fatal failure here keeps the test body from running. With an empty work_, out_dir() would
    // become "/out", at the root of the file system.
    ASSERT_FALSE(work_.empty());
  }
  void TearDown() override {
    // A failed test keeps its folder, so its output can still be inspected. TearDown also runs
    // after a skip; work_ is then empty and there is nothing to remove.
    if (!HasFailure()) std::filesystem::remove_all(work_);
  }
  // Returns status and output without judging them, since one test expects success and the others
  // a refusal.
  qytest::CommandResult compile(const Net& n) const {
    // A net's own input, where the fixture saved one.
    const std::string inputs = nets() + "/" + n.name + "_in";
    // Only the two shift_tokens nets have such a folder. Their saved ids 0 1 4 3 1 1 3 4 4 shift
    // to 2 0 1 4 3 1 1 3 4, and the fill turns that into 2 0 5 4 3 5 5 3 4. Without a 1 among the
    // ids the fill would change nothing and the case would prove little. The 5 is also the last
    // valid index of the six-row embedding.
    const std::string folder =
        std::filesystem::is_directory(inputs) ? " --input_folder=" + inputs : "";
    // The && keeps the tool from running in the wrong folder if cd fails. Shapes and descs are
    // quoted because they hold brackets and, as in "[0, int64, 0, 5]", blanks that the shell would
    // split.
    return qytest::run_command("cd '" + work_ + "' && QYNETP_LOG_LEVEL=1 " + QYNETP_TOOL +
                               " --model=" + nets() + "/" + n.name + ".pt --shapes='" + n.shapes +
                               "'" + (n.descs ? std::string(" --descs='") + n.descs + "'" : "") +
                               folder + " --target=QY7104X --cmp=true --outdir=" + out_dir());
  }
  // The compile and the checks that no model was written must agree on this path. The refusal
  // tests reuse it for all their rows, so a model left by one row can fail later rows too.
  std::string out_dir() const { return work_ + "/out"; }

 private:
  std::string work_;
};

// Keeps the last 4000 characters: a text of 4100 starts at 100. The size test comes first because
// the subtraction is unsigned; for a shorter text it would wrap around and substr would throw.
std::string tail(const std::string& s) { return s.substr(s.size() > 4000 ? s.size() - 4000 : 0); }

TEST_P(HubModelForms, PassTheCheck) {
  const qytest::CommandResult r = compile(GetParam());
  ASSERT_EQ(r.status, 0) << tail(r.output);
  // Status 0 alone is not enough, as the tool can also end with it after making no comparison.
  EXPECT_NE(r.output.find("comparison passed"), std::string::npos) << tail(r.output);
}

// GoogleTest accepts only letters, digits and underscores here and needs each name to be unique
// within an instantiation, so net names must keep to that.
std::string net_name(const ::testing::TestParamInfo<Net>& info) { return info.param.name; }

// Expands to the six rows that match the six keys the script's operator loop makes. The # operator
// keeps the argument's spelling, so even the C++ token and becomes "and_ranks". In the _ranks form
// [4,1] acts as [1,1,4,1] against [1,3,4,5]; in _mutual_first [4,1] and [1,3,1,5] both stretch to
// [1,3,4,5].
#define QY_BINARY_FORMS(op)                                                              \
  {#op "_ranks", "[1,3,4,5],[4,1]"}, {#op "_computed_0dim", "[1,3,4,5]"},                \
      {#op "_const_0dim_first", "[1,3,4,5]"}, {#op "_mutual_first", "[1,3,4,5],[4,1]"},  \
      {#op "_computed_0dim_first", "[1,3,4,5]"}, {                                       \
    #op "_both_0dim", "[1,3,4,5]"                                                        \
  }

// Thirteen operators with six forms each, plus the single rows. A case added to the script is
// compiled only once it has a row here. In where_all_bcast the condition [1,1,4,1], the branch
// [1,3,1,5] and a mean of no dimension together give [1,3,4,5].
const Net kBroadcastNets[] = {
    QY_BINARY_FORMS(add), QY_BINARY_FORMS(sub), QY_BINARY_FORMS(mul), QY_BINARY_FORMS(div),
    QY_BINARY_FORMS(max), QY_BINARY_FORMS(min), QY_BINARY_FORMS(eq),  QY_BINARY_FORMS(ne),
    QY_BINARY_FORMS(lt),  QY_BINARY_FORMS(gt),  QY_BINARY_FORMS(le),  QY_BINARY_FORMS(ge),
    QY_BINARY_FORMS(and),
    {"pow_const_0dim", "[1,3,4,5]"},
    {"pow_whole_odd", "[1,3,4,5]"},
    {"pow_whole_even", "[1,3,4,5]"},
    {"pow_whole_negative", "[1,3,4,5]"},
    {"pow_whole_large", "[1,3,4,5]"},
    {"pow_broadcast_sum", "[1,3,4,5]"},
    {"masked_fill_const_0dim", "[1,3,4,5],[1,1,4,5]"},
    {"masked_fill_computed_0dim", "[1,3,4,5],[1,1,4,5]"},
    {"masked_fill_lower_rank", "[1,3,4,5],[1,1,4,5]"},
    {"where_cond_bcast", "[1,3,4,5],[1,1,4,5]"},
    {"where_all_bcast", "[1,3,4,5],[1,1,4,5]"},
    {"where_number", "[1,3,4,5],[1,1,4,5]"},
    {"where_0dim_cond", "[1,3,4,5],[1,1,4,5]"},
    {"where_0dim_x", "[1,3,4,5],[1,1,4,5]"},
    {"where_const_cond", "[1,3,4,5]"},
};
#undef QY_BINARY_FORMS
INSTANTIATE_TEST_SUITE_P(Broadcast, HubModelForms, ::testing::ValuesIn(kBroadcastNets), net_name);

// The formulas tell a wrong branch or swapped tuple items apart. For x = 3, if_two_outputs gives 4
// * 6 = 24, where the other branch would give 9; call_tuple_indexed gives 6 - 4 * 3 = -6, where
// swapped items would give 4 - 6 * 3 = -14.
const Net kScriptedNets[] = {
    {"resnet18_scripted", "[1,3,64,64]"},
    {"adaptive_pool_scripted", "[1,4,6,6]"},
    {"if_two_outputs_scripted", "[2,3]"},
    {"call_tuple_unpacked_scripted", "[2,3]"},
    {"call_tuple_indexed_scripted", "[2,3]"},
    {"call_tuple_one_item_scripted", "[2,3]"},
    {"call_tuple_last_item_scripted", "[2,3]"},
};
INSTANTIATE_TEST_SUITE_P(Scripted, HubModelForms, ::testing::ValuesIn(kScriptedNets), net_name);

// Hub models' forms at fixed shapes: a slice written up to a size read from
// an input (SmolLM2's causal mask), positions made from a size read by a
// matrix product or a linear layer (its rotary embedding), a masked fill of
// int64 token ids (BART's shift_tokens_right).
const Net kFixedShapeNets[] = {
    {"slice_scatter_size_end", "[1,1,4,7],[1,5]"},
    {"rope_positions", "[1,6]"},
    {"linear_positions", "[1,6]"},
    {"shift_tokens_ids", "[1,9]", "[0, int64, 0, 5]"},
    {"shift_tokens_embed", "[1,9]", "[0, int64, 0, 5]"},
};
// These shapes depend on each other. The mask of length 5 can fill columns 0 to 4 of 7, leaving
// the last two as they were, and linear_positions needs length 6 because its layer takes six
// features.
INSTANTIATE_TEST_SUITE_P(FixedShapes, HubModelForms, ::testing::ValuesIn(kFixedShapeNets),
                         net_name);

// Scripted forms the walk cannot map, each stopped with one line naming the
// node, status 255 and no model:
// - a prim::If without outputs on a condition computed from the input: no
//   layer can choose between raising and going on;
// - a called function's tuple kept whole (here the net's own output): it has
//   no items the caller names;
// - a nested tuple read by index: indexing names the outer items only, which
//   do not line up with the leaves, so it is refused rather than mapped to
//   the wrong values.
TEST_F(HubModelForms, ScriptedFormsTheWalkCannotMapAreRefused) {
  const struct {
    const char* net;
    // A dot does not match a line break in these patterns, so the message and its node must stand
    // on the same line of output.
    const char* line;  // the line's pattern
  } cases[] = {
      {"if_raise_on_data_scripted",
       "prim::If without outputs on a condition computed from the input is not supported .*, at "
       "node .*prim::If"},
      {"call_tuple_whole_scripted",
       "a tuple returned by a called function is supported only when the caller unpacks or "
       "indexes it, at node .*prim::CallFunction"},
      {"call_nested_tuple_indexed_scripted",
       "a nested tuple returned by a called function is supported only when the caller unpacks "
       "all of it, at node .*prim::CallFunction"},
  };
  // The checks inside are EXPECT, so one failing row does not hide the rows after it.
  for (const auto& c : cases) {
    const qytest::CommandResult r = compile({c.net, "[2,3]"});
    // The exact value matters: a shell that cannot find the program ends with 127, which must not
    // pass for a refusal.
    EXPECT_EQ(r.status, 255) << c.net << "\n" << tail(r.output);
    EXPECT_TRUE(std::regex_search(r.output, std::regex(c.line)))
        << c.net << "\n" << tail(r.output);
    EXPECT_FALSE(std::filesystem::exists(out_dir() + "/compilation.qymodel")) << c.net;
  }
}

// Element-wise nodes without a converter (torch.maximum, minimum, the
// logical_* family, round) and the pow forms its converter refuses (an
// exponent computed from the input, a number base): the compile stops with
// one line naming the node, status 255, no model; --mode=3 names the kinds
// without a converter.
TEST_F(HubModelForms, UnconvertedElementwiseNodesAreRefused) {
  const struct {
    // Given without the script's "refused_" prefix. For rows without a converter it must also
    // equal the aten kind, since the last check builds the expected message from it.
    const char* net;
    const char* line;  // the line's pattern
    bool converter;    // the kind has a converter: --mode=3 passes it
  } cases[] = {
      {"maximum", "^Unsupported op aten::maximum$", false},
      {"minimum", "^Unsupported op aten::minimum$", false},
      {"logical_and", "^Unsupported op aten::logical_and$", false},
      {"logical_or", "^Unsupported op aten::logical_or$", false},
      {"logical_xor", "^Unsupported op aten::logical_xor$", false},
      {"logical_not", "^Unsupported op aten::logical_not$", false},
      {"round", "^Unsupported op aten::round$", false},
      {"pow_computed_exponent", "IS_CONST\\(1\\).*aten::pow at node .*aten::pow\\(", true},
      {"pow_number_base", "IS_TENSOR\\(0\\).*aten::pow at node .*aten::pow\\(", true},
  };
  for (const auto& c : cases) {
    // Has to be a named variable: the Net passed to compile() holds only a pointer into it.
    const std::string net = std::string("refused_") + c.net;
    const qytest::CommandResult r = compile({net.c_str(), "[4,4]"});
    EXPECT_EQ(r.status, 255) << c.net << "\n" << tail(r.output);
    std::smatch m;
    // With multiline, ^ and $ match at each line of the output; without it the pattern would have
    // to cover the whole text.
    EXPECT_TRUE(std::regex_search(r.output, m, std::regex(c.line, std::regex::multiline)))
        << c.net << "\n" << tail(r.output);
    EXPECT_EQ(r.output.find("comparison passed"), std::string::npos) << c.net;
    EXPECT_FALSE(std::filesystem::exists(out_dir() + "/compilation.qymodel")) << c.net;
    // This call only asks about operator kinds, so it gets no shapes and bypasses compile().
    const qytest::CommandResult check = qytest::run_command(
        std::string("QYNETP_LOG_LEVEL=1 ") + QYNETP_TOOL + " --mode=3 --model=" + nets() + "/" +
        net + ".pt");
    // Compares two truth values, so it checks both ways: the pow rows must show the sentence,
    // although their compile was refused, and the other rows must not.
    EXPECT_EQ(check.output.find("All ops supported.") != std::string::npos, c.converter)
        << c.net << "\n" << check.output;
    // The pow rows are left out because their names, such as pow_number_base, are not operator
    // kinds.
    if (!c.converter)
      EXPECT_NE(check.output.find(std::string("Unsupported op aten::") + (c.net)), std::string::npos)
          << check.output;
  }
}

}  // namespace
