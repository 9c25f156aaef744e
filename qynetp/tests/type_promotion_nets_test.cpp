// The element type of each converted result is the one PyTorch computes it
// in: integer and boolean operands of float functions, true division and
// float arithmetic are computed as floats, comparisons compare in their
// operands' common type, and booleans counted or added to integers are
// integers. Each small traced net is compiled for the QY7104X with every
// compiled result compared with PyTorch's value of the same node; a kept
// integer type shows there (sqrt(128) is 11, not 11.31).
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "nn_converter_fixtures.h"
#include "test_util.h"
#include "torch_fixtures.h"

namespace {

// Models are saved by one Python script and then compiled by separate runs of the qynetp tool,
// whose exit status and printed text are what the tests judge. All the tests but the RAFT one
// share the directory promotion_dir() returns, and skip when it is empty. The table
// kPromotionCases drives the nets that must compile and agree with PyTorch. The
// TypePromotionLimits tests take the edges: spoiled results, counts and integers out of range,
// dynamic runs, and layers that must be refused before code generation. A model's name ties a
// trace() call in the script to its row in the tests, so the two change together.
const char *kPromotionScript = R"PY(
import math
import os
import warnings

import numpy as np
import torch.nn.functional as F

warnings.simplefilter("ignore")
torch.manual_seed(11)


class Fn(torch.nn.Module):
    def __init__(self, f):
        super().__init__()
        self.f = f

    def forward(self, *xs):
        return self.f(*xs)


def trace(name, f, *shapes):
    ex = tuple(torch.randn(*s) for s in shapes)
    torch.jit.trace(Fn(f).eval(), ex, check_trace=False).save(out + "/" + name + ".pt")


# The integer operand is made inside the net (`ints`), so that it is a
# computed integer tensor, as sizes, counts and indices are in real nets.
def ints(x, dtype=torch.int64):
    return (x * 4).floor().clamp(1, 9).to(dtype)


# torchvision's raft correlation scale: a size made a tensor, then sqrt.
trace("size_sqrt", lambda x: x / torch.sqrt(torch.tensor(x.shape[1])), (2, 128))
for op in ["sqrt", "rsqrt", "exp", "log", "sin", "sigmoid", "tanh"]:
    for t in ["int64", "int32"]:
        trace(t + "_" + op, lambda x, op=op, t=t: getattr(torch, op)(ints(x, getattr(torch, t))),
              (2, 8))
trace("int_div_int", lambda x: ints(x) / (ints(x) + 1), (2, 8))
trace("int_div_number", lambda x: ints(x) / 3, (3, 7))
trace("float_div_int", lambda x: x / ints(x), (2, 8))
trace("int_div_zero_dim_float", lambda x: ints(x) / x.sum(), (2, 8))
trace("float_mul_zero_dim_int", lambda x: x * ints(x)[0, 0], (2, 8))
trace("int_add_float", lambda x: x + ints(x, torch.int32), (2, 8))
trace("int_mul_number", lambda x: ints(x, torch.int32) * 1.5, (2, 8))
trace("int_sub_number", lambda x: ints(x) - 0.5, (2, 8))
trace("int_pow_number", lambda x: ints(x) ** 0.5, (2, 8))
trace("int_lt_number", lambda x: (ints(x) < 2.5) * x, (2, 8))
trace("int_eq_float", lambda x: (ints(x) == x * 4) * 1.0, (2, 8))
trace("int_gt_zero_dim_float", lambda x: (ints(x) > x.abs().sum() / 4) * x, (2, 8))
trace("bool_mul_number", lambda x: (x > 0) * 1.5, (2, 8))
trace("bool_add_int", lambda x: (x > 0) + ints(x), (2, 8))
trace("bool_sum", lambda x: (x > 0).sum(1) * 2, (2, 8))
# Booleans added to booleans stay booleans (a logical or); alpha only says
# whether the other operand counts.
trace("bool_add_bool", lambda x: (x > 0) + (x > -0.5), (2, 8))
trace("bool_add_bool_alpha", lambda x: torch.add(x > 0, x > -0.5, alpha=3).long() * 2, (2, 8))
trace("bool_add_bool_alpha_zero", lambda x: torch.add(x > 0, x > -0.5, alpha=0) * 1.5, (2, 8))
trace("bool_iadd_bool", lambda x: (x > 0).clone().add_(x > -0.5) * 1.5, (2, 8))
trace("bool_add_bool_broadcast", lambda x: (x > 0) + (x[:1] > -0.5), (3, 7))
trace("bool_add_true", lambda x: ((x > 0) + True) * 1.5, (2, 8))
trace("bool_sum_all", lambda x: (x > 0).sum() + ints(x), (3, 7))
trace("arange_div_size", lambda x: x * (torch.arange(x.shape[1]) / x.shape[1]), (2, 8))
trace("arange_exp", lambda x: x + torch.exp(-torch.arange(x.shape[1]) * 0.5), (2, 8))
trace("full_sqrt", lambda x: x * torch.full((2, 8), 3).sqrt(), (2, 8))
# Integer results below zero of negation and of bounds.
trace("int64_neg", lambda x: -ints(x), (2, 8))
trace("int32_neg", lambda x: -ints(x, torch.int32), (3, 7))
# Integer constants a float does not hold (past 2^24), either side.
trace("int32_add_large_number", lambda x: ints(x, torch.int32) + 2147483000, (2, 8))
trace("int32_large_number_sub", lambda x: 16777217 - ints(x, torch.int32), (3, 7))
trace("int_neg_exp", lambda x: torch.exp(-ints(x)), (1, 3, 65, 33))
trace("int_clamp_below_zero", lambda x: torch.clamp(ints(x) - 5, -3, 2) * 1, (2, 8))
trace("int_clamp_min_below_zero", lambda x: torch.clamp_min(ints(x) - 7, -2) * 1, (2, 8))
trace("int_hardtanh_below_zero", lambda x: F.hardtanh(ints(x) - 5, -2, 2) * 1, (2, 8))
trace("cat_int_float", lambda x: torch.cat([ints(x), x], 1) * 1, (2, 8))
trace("stack_int_float", lambda x: torch.stack([ints(x), x, ints(x)], 0) * 1, (2, 8))
trace("cat_bool_int", lambda x: torch.cat([x > 0, ints(x)], 1) * 1, (3, 7))
trace("clamp_int_number", lambda x: torch.clamp(ints(x), 2.5) * 1, (2, 8))
trace("clamp_int_max", lambda x: torch.clamp(ints(x), max=4.5) * 1, (2, 8))
trace("where_int_float", lambda x: torch.where(x > 0, ints(x), x), (2, 8))
trace("where_int_number", lambda x: torch.where(x > 0, ints(x), 0.5), (2, 8))
trace("int_sigmoid_batch", lambda x: torch.sigmoid(ints(x) - 5), (4, 3, 17))
trace("size_scaled", lambda x: x / (torch.tensor(x.shape[1]) * 1.0), (2, 8))
trace("row_sum_int_mul", lambda x: (x.sum(1) * 4).int() * 3, (2, 8))
# A causal softmax over one allowed key is a unit below 1 on the chip (its
# reciprocal of the sum), so times 4 it truncates to 3 where PyTorch has 4:
# the cast's allowance (its input's deviation) holds for the cast and for
# the net output that copies it while another layer reads it, and for an
# integer chain reading it (seed 5).
def causal(v0):
    T = v0.size(-1)
    return (v0[..., :1, :].expand(*v0.shape[:-2], T, T) + torch.full((T, T), -3.4028234663852886e+38)
            .masked_fill_(torch.arange(T) < (torch.arange(T) + 1).view(T, 1), 0)).softmax(-1)


def causal_cast(x):
    v1 = causal(x)
    v2 = (v1 * 4.0).to(torch.int64)
    return v1, v2, v2 * 2 + 1


trace("causal_softmax_cast", causal_cast, (1, 1, 3))
trace("causal_softmax_cast_batch2", causal_cast, (2, 1, 8))
# Values of the run computed on the host (an integer abs), or a count the
# run sets (a masked select), make a static compile's subnet dynamic-run IR.
trace("int_abs_sqrt", lambda x: torch.sqrt((x * 4).int().abs()) / 2.0, (2, 5))
trace("int_abs_float", lambda x: (x * 4).int().abs().float() * 0.5, (3, 7))
# A row of them over all of them (and all over a row), broadcast: the run's
# quotient took the row's element count.
# (A strided slice of one row.)
trace("int_row_div_ints", lambda x: (lambda v: v[9:10:2] / (v.abs() + 1))((x * 4).int()), (13,))
trace("int_rows_div_ints", lambda x: (lambda v: v[1:3:2] / (v.abs() + 1))((x * 4).int()), (3, 33))
trace("int_one_div_ints", lambda x: (lambda v: v[5:8:3] / (v.abs() + 1))((x * 4).int()), (33,))
trace("ints_div_int_one", lambda x: (lambda v: (v.abs() + 1) / (v[:1:2] - 9))((x * 4).int()), (17,))
trace("picked_sum_argmax",
      lambda x: torch.argmax(torch.masked_select(x, x.abs() < 10.0).view(2, -1).sum(0, True), -1),
      (2, 6))
trace("picked_sum_returned_and_read",
      lambda x: (lambda s: (s, s + 0.3))(torch.masked_select(x, x.abs() < 10.0).view(2, -1).sum(0)),
      (2, 6))


# int64 values made of sizes (folded by the compiler) and of an int64 input,
# past the int32 range the compiled net holds them in at some shapes.
trace("range_squared_beside_mask",
      lambda x: (x > 0, torch.arange((x > 0).size(-2)) * torch.arange((x > 0).size(-2))), (3, 4))
trace("range_pow", lambda x: (x * 2, torch.arange(x.size(0)) ** 2), (3, 4))
trace("range_mul_number", lambda x: (x * 2, torch.arange(x.size(1)) * 40000000), (3, 4))
trace("range_cumsum", lambda x: (x * 2, torch.arange(x.size(-1)).cumsum(0)), (3, 4))
trace("range_batch2_product",
      lambda x: (x * 2, torch.arange(x.size(1)).expand(x.size(0), -1) * 65536), (3, 4))
# T5's position buckets: the long of log(0) = -inf is past int32 (PyTorch
# leaves such a cast undefined), and a min and a where select it away.
def t5_buckets(x):
    t = x.size(1)
    rel = (torch.arange(t)[None, :] - torch.arange(t)[:, None]).abs()
    large = 8 + (torch.log(rel.float() / 8) / math.log(16) * 8).to(torch.long)
    large = torch.min(large, torch.full_like(large, 15))
    return x + torch.where(rel < 8, rel, large).float()[None]


trace("t5_position_buckets", t5_buckets, (2, 5, 5))
trace("full_sized", lambda x: x + torch.full((x.size(0), 1), 5000000000), (3, 4))
trace("full_constant", lambda x: x * torch.full((3, 4), 5000000000), (3, 4))
torch.jit.trace(Fn(lambda i: i + 1), torch.zeros(1, 4, dtype=torch.long)).save(out + "/ids_add_one.pt")
for name, v in [("ids_max", 2147483647), ("ids_past", 5000000000)]:
    os.makedirs(out + "/" + name, exist_ok=True)
    np.save(out + "/" + name + "/input0.npy", np.array([[1, v, -3, 0]], np.int64))

# Scripted graphs record no element types: the node run's values tell.
@torch.jit.script
def scripted(x):
    i = (x * 4).floor().clamp(1, 9).to(torch.int64)
    return torch.sqrt(i) + i / 2


class Scripted(torch.nn.Module):
    def forward(self, x):
        return scripted(x)


torch.jit.script(Scripted()).save(out + "/scripted_sqrt_div.pt")
)PY";

// Runs the script on the first call and hands every later caller the same string. The string is a
// function-local static, so the reference stays valid while tests run. An empty result means there
// is nothing to test with, and each caller checks for that before building a path from it.
const std::string &promotion_dir() {
  static const std::string dir = [] {
    // Only torch is asked for, as this script does not import torchvision; the RAFT test makes its
    // own check for that.
    if (!qytest::python_has_module("torch")) return std::string();
    // The prelude goes first and supplies torch and `out`. The script then defines Fn again, and
    // the later definition wins: the prelude's Fn calls f(self, *xs), while this one calls f(*xs),
    // which the one-argument lambdas need.
    return qytest::make_fixture_dir(kPromotionScript);
  }();
  return dir;
}

// One row of the table. Both pointers refer to string literals, so rows can be copied freely and
// nothing owns them.
struct PromotionCase {
  // The saved file's name without ".pt". It also becomes the test's name, so it must be unique in
  // the table and hold only letters, digits and underscores, or GoogleTest rejects the suite.
  const char *model;
  // The value for --shapes. Each row of the table repeats the shape its net was traced with;
  // full_sqrt, for one, multiplies by a tensor fixed at (2, 8).
  const char *shapes;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it has to stay
// in PromotionCase's namespace. Without it a failure would show the struct's raw bytes, which are
// just two pointers.
std::ostream &operator<<(std::ostream &os, const PromotionCase &c) { return os << c.model; }

// Every result compared with PyTorch's on the C model.
qytest::CommandResult compile_checked(const std::string &model, const std::string &shapes) {
  // The single quotes make the shapes one shell word: the brackets are not taken as a file
  // pattern, and a list for two inputs may hold a space after its comma.
  return qytest::compile_checked_on_c_model(model, "'" + shapes + "'");
}

// The skip sits in SetUp so that the fixture script runs when a test starts, not when the suite is
// registered: the table holds only names, and listing the tests needs no Python.
class TypePromotionNets : public ::testing::TestWithParam<PromotionCase> {
 protected:
  void SetUp() override {
    // GTEST_SKIP in SetUp also keeps the test body from running, so the body can use the directory
    // unchecked.
    if (promotion_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
  }
};

TEST_P(TypePromotionNets, ComputeInPyTorchsType) {
  const PromotionCase &c = GetParam();
  const qytest::CommandResult r =
      compile_checked(promotion_dir() + "/" + c.model + ".pt", c.shapes);
  // A failed compile ends the test here, so that its output is printed once and not again by the
  // search below.
  ASSERT_EQ(r.status, 0) << r.output;
  // Status 0 alone does not show that anything was compared, so the line that reports the
  // comparison is required too.
  EXPECT_NE(r.output.find("comparison passed"), std::string::npos) << r.output;
}

// No looser than the cast's allowance: the copied integer two units off
// stops, and so does the chain reading it.
TEST(TypePromotionLimits, CastCopiesOffByTwoUnitsFail) {
  // The same model at the same shape is a row of kPromotionCases and passes there, so a failure in
  // this test comes from the spoiled value and not from the net.
  if (promotion_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
  for (const char* spoil : {"OUTPUT:first:2u", "every:last:2u"}) {
    SCOPED_TRACE(spoil);
    // The third argument sets the environment variable for this one compile. Its value has its own
    // single quotes because it becomes part of a shell command.
    const qytest::CommandResult r = qytest::compile_checked_on_c_model(
        promotion_dir() + "/causal_softmax_cast.pt", "'[1,1,3]'",
        std::string("QYCOMPILER_CMP_MUTATE='") + spoil + "'");
    // Any nonzero status will do here, unlike the refusals below, which must end with 255: this
    // net is compiled and then fails its comparison.
    EXPECT_NE(r.status, 0) << r.output;
    EXPECT_EQ(r.output.find("comparison passed"), std::string::npos) << r.output;
  }
}

// Nets saved by the script but absent from this table are used by name in the TypePromotionLimits
// tests, with other shapes, options or expected results. The four division rows at the end depend
// on their sizes: v[9:10:2] of 13 values is the single element 9, and v[1:3:2] of 3 rows is row 1
// alone, so each is broadcast over the whole operand.
const PromotionCase kPromotionCases[] = {
    {"size_sqrt", "[2,128]"},
    {"causal_softmax_cast", "[1,1,3]"},
    {"causal_softmax_cast_batch2", "[2,1,8]"},
    {"int64_sqrt", "[2,8]"},
    {"int32_sqrt", "[2,8]"},
    {"int64_rsqrt", "[2,8]"},
    {"int32_rsqrt", "[2,8]"},
    {"int64_exp", "[2,8]"},
    {"int32_exp", "[2,8]"},
    {"int64_log", "[2,8]"},
    {"int32_log", "[2,8]"},
    {"int64_sin", "[2,8]"},
    {"int32_sin", "[2,8]"},
    {"int64_sigmoid", "[2,8]"},
    {"int32_sigmoid", "[2,8]"},
    {"int64_tanh", "[2,8]"},
    {"int32_tanh", "[2,8]"},
    {"int_div_int", "[2,8]"},
    {"int_div_number", "[3,7]"},
    {"float_div_int", "[2,8]"},
    {"int_div_zero_dim_float", "[2,8]"},
    {"float_mul_zero_dim_int", "[2,8]"},
    {"int_add_float", "[2,8]"},
    {"int_mul_number", "[2,8]"},
    {"int_sub_number", "[2,8]"},
    {"int_pow_number", "[2,8]"},
    {"int_lt_number", "[2,8]"},
    {"int_eq_float", "[2,8]"},
    {"int_gt_zero_dim_float", "[2,8]"},
    {"bool_mul_number", "[2,8]"},
    {"bool_add_int", "[2,8]"},
    {"bool_sum", "[2,8]"},
    {"bool_add_bool", "[2,8]"},
    {"bool_add_bool_alpha", "[2,8]"},
    {"bool_add_bool_alpha_zero", "[2,8]"},
    {"bool_iadd_bool", "[2,8]"},
    {"bool_add_bool_broadcast", "[3,7]"},
    {"bool_add_true", "[2,8]"},
    {"bool_sum_all", "[3,7]"},
    {"arange_div_size", "[2,8]"},
    {"arange_exp", "[2,8]"},
    {"full_sqrt", "[2,8]"},
    {"int64_neg", "[2,8]"},
    {"int32_neg", "[3,7]"},
    {"int32_add_large_number", "[2,8]"},
    {"int32_large_number_sub", "[3,7]"},
    {"int_neg_exp", "[1,3,65,33]"},
    {"int_clamp_below_zero", "[2,8]"},
    {"int_clamp_min_below_zero", "[2,8]"},
    {"int_hardtanh_below_zero", "[2,8]"},
    {"cat_int_float", "[2,8]"},
    {"stack_int_float", "[2,8]"},
    {"cat_bool_int", "[3,7]"},
    {"clamp_int_number", "[2,8]"},
    {"clamp_int_max", "[2,8]"},
    {"where_int_float", "[2,8]"},
    {"where_int_number", "[2,8]"},
    {"int_sigmoid_batch", "[4,3,17]"},
    {"size_scaled", "[2,8]"},
    {"scripted_sqrt_div", "[2,8]"},
    {"int_row_div_ints", "[13]"},
    {"int_rows_div_ints", "[3,33]"},
    {"int_one_div_ints", "[33]"},
    {"ints_div_int_one", "[17]"},
};
// The array has to be defined above this line, since ValuesIn copies its rows. Tests get names
// such as Ops/TypePromotionNets.ComputeInPyTorchsType/size_sqrt.
INSTANTIATE_TEST_SUITE_P(Ops, TypePromotionNets, ::testing::ValuesIn(kPromotionCases),
                         [](const ::testing::TestParamInfo<PromotionCase> &info) {
                           // Naming tests by model keeps a --gtest_filter valid when rows are
                           // added or moved; the default names are row indices.
                           return std::string(info.param.model);
                         });

// A boolean count past float's 24 bits would not be exact: the compile
// stops at the sum's node, before any code is made, and writes no model.
TEST(TypePromotionLimits, BooleanSumPastFloatsPrecisionIsRefused) {
  if (promotion_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
  const std::string work = qytest::make_temp_dir();
  // The net was traced at (3, 7) and --shapes replaces that. 4097 * 4097 is 16785409, just past
  // 2^24 = 16777216, while 4096 * 4096 would equal 2^24 and still be exact.
  const qytest::CommandResult r = qytest::run_command(
      "cd '" + work + "' && " + QYNETP_TOOL + " --model='" + promotion_dir() +
      "/bool_sum_all.pt' --target=QY7104X --outdir='" + work + "/out' --shapes='[4097,4097]'");
  EXPECT_EQ(r.status, 255) << r.output;
  EXPECT_NE(r.output.find("aten::sum"), std::string::npos) << r.output;
  // The number is the count of elements summed, the largest the result could be, and not how many
  // of them are true.
  EXPECT_NE(r.output.find("a sum of 16785409 booleans"), std::string::npos) << r.output;
  EXPECT_FALSE(std::filesystem::exists(work + "/out/compilation.qymodel"));
}

// In a dynamic run a row sum's output, viewed back to its own shape, is a
// net output made by a reshape: it had no reference there, so the run
// compared nothing and said so, with status 0. Its values are compared.
TEST(TypePromotionLimits, DynamicRunsCompareOutputsMadeByAView) {
  if (promotion_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
  // bool_sum also passes in the static table above, so what this adds for it is the dynamic run.
  for (const char *model : {"row_sum_int_mul", "bool_sum"}) {
    const std::string work = qytest::make_temp_dir();
    // No --cmp option is given although a comparison is expected, so the test relies on the tool
    // comparing by default.
    const qytest::CommandResult r = qytest::run_command(
        "cd '" + work + "' && " + QYNETP_TOOL + " --model='" + promotion_dir() + "/" + model +
        ".pt' --target=QY7104X --outdir='" + work + "/out' --shapes='[2,8]' --dyn=true");
    EXPECT_EQ(r.status, 0) << model << "\n" << r.output;
    EXPECT_NE(r.output.find("comparison passed"), std::string::npos) << model << "\n" << r.output;
    // This is the line that tells a run that checked its outputs from one that also ended with
    // status 0 but checked nothing.
    EXPECT_EQ(r.output.find("no comparison was made"), std::string::npos) << model;
  }
}

// A layer kind with no dynamic class in a subnet that runs as dynamic-run
// IR used to stop midway through code generation with an assertion; it is
// refused once the layer groups are formed, before any code, naming it.
TEST(TypePromotionLimits, StaticOnlyLayersOfADynamicSubnetAreRefusedBeforeCode) {
  if (promotion_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
  // `kind` is the layer kind as the message prints it, and `layer` is a piece of text that must
  // stand on the same line to identify the layer.
  struct Row {
    const char *model, *shapes, *kind, *layer;
  };
  const Row rows[] = {
      {"picked_sum_argmax", "[2,6]", "ARG", "from aten::argmax"},
      {"picked_sum_returned_and_read", "[2,6]", "OUTPUT", "@out"},
  };
  for (const Row &r : rows) {
    const std::string work = qytest::make_temp_dir();
    const qytest::CommandResult c = qytest::run_command(
        "cd '" + work + "' && " + QYNETP_TOOL + " --model='" + promotion_dir() + "/" + r.model +
        ".pt' --target=QY7104X --outdir='" + work + "/out' --shapes='" + r.shapes + "'");
    EXPECT_EQ(c.status, 255) << r.model << "\n" << c.output;
    // The " (" after the kind makes the match end at the whole word, so a longer kind that merely
    // begins with "ARG" is not accepted.
    const size_t at =
        c.output.find(std::string("Layer does not support dynamic inference ") + r.kind + " (");
    // This must be an ASSERT: with `at` equal to npos, the substr below would throw. It also ends
    // the whole test, so a failure at the first row leaves the second untried.
    ASSERT_NE(at, std::string::npos) << r.model << "\n" << c.output;
    // Cuts out the message's own line, so that the layer's name is not matched somewhere else in
    // the output. If no newline follows, npos - at is still larger than what remains, and substr
    // stops at the end of the text.
    const std::string line = c.output.substr(at, c.output.find('\n', at) - at);
    EXPECT_NE(line.find(r.layer), std::string::npos) << r.model << ": the line names no layer";
    EXPECT_NE(line.find("): its subnet runs as dynamic-run IR"), std::string::npos) << line;
    EXPECT_EQ(c.output.find("ASSERT info"), std::string::npos) << r.model << "\n" << c.output;
    // The status alone would not tell when the compile stopped; the absence of the generation
    // banner shows that it was before any code was made.
    EXPECT_EQ(c.output.find("*** Instruction generation process"), std::string::npos)
        << r.model << ": refused after code generation began";
    EXPECT_FALSE(std::filesystem::exists(work + "/out/compilation.qymodel")) << r.model;
  }
}

// Casts of host values the run reads from the chip (an int32 result made
// float again) run in the dynamic-run IR: each compile's check passes
// against PyTorch.
TEST(TypePromotionLimits, ShapeCastsOfTheRunsValuesPassTheCheck) {
  if (promotion_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
  // The struct has no name, so the loop below takes its rows by `const auto &`.
  const struct {
    const char *model, *shapes;
  } rows[] = {{"int_abs_sqrt", "[2,5]"}, {"int_abs_float", "[3,7]"}};
  // Each model gets a fresh directory, so neither compile can see files left by the other.
  for (const auto &r : rows) {
    const std::string work = qytest::make_temp_dir();
    const qytest::CommandResult c = qytest::run_command(
        "cd '" + work + "' && " + QYNETP_TOOL + " --model='" + promotion_dir() + "/" + r.model +
        ".pt' --target=QY7104X --outdir='" + work + "/out' --shapes='" + r.shapes + "'");
    EXPECT_EQ(c.status, 0) << r.model << "\n" << c.output;
    EXPECT_NE(c.output.find("comparison passed"), std::string::npos) << r.model << "\n" << c.output;
  }
}

// The compiled net holds int64 values as int32. A value past that range
// (made of sizes and folded, or computed from an int64 input) wrapped or
// saturated: silently wrong without the check, a stopped check with it. It
// is refused before any code, naming the node (or the input) and the range;
// the same forms one step inside the range compile and agree with PyTorch.
TEST(TypePromotionLimits, Int64ValuesPastTheInt32RangeAreRefusedNamingTheNode) {
  if (promotion_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
  const std::string &dir = promotion_dir();
  // `args` is the tail of the extra options, empty for nets with a float input. `where` is what
  // the refusal's line must name: the node that makes the value, or the input that holds it.
  struct Row {
    const char *model, *shapes, *args, *where;
  };
  // The quote opened before the directory is closed by the row's `args`, as in "/ids_max'". The
  // string is therefore only usable with a tail added, and is left out when `args` is empty.
  const std::string ids = " --descs=[0,int64,0,9] --input_folder='" + dir;
  // Each range row is just large enough to overflow, apart from the first, whose 65523^2 is
  // 4293263529. range_pow reaches 46341^2 = 2147488281, range_mul_number 54 * 40000000 =
  // 2160000000, range_cumsum 65536 * 65537 / 2 = 2147516416, and range_batch2_product 32768 *
  // 65536 = 2147483648, one past the maximum. In ids_max the input 2147483647 fits and adding 1
  // does not, so the add is named; in ids_past the input 5000000000 is itself too large, so the
  // input is named.
  const Row refused[] = {
      {"range_squared_beside_mask", "[65524,2]", "", "aten::mul"},
      {"range_pow", "[46342,1]", "", "aten::pow"},
      {"range_mul_number", "[1,55]", "", "aten::mul"},
      {"range_cumsum", "[1,65537]", "", "aten::cumsum"},
      {"range_batch2_product", "[2,32769]", "", "aten::mul"},
      {"full_sized", "[2,3]", "", "aten::full"},
      {"full_constant", "[3,4]", "", "aten::full"},
      {"ids_add_one", "[1,4]", "/ids_max'", "aten::add"},
      {"ids_add_one", "[1,4]", "/ids_past'", "input i.1"},
  };
  for (const Row &r : refused) {
    const std::string extra = r.args[0] != '\0' ? ids + r.args : std::string();
    // The refusal must not depend on the comparison: with it off, nothing later would notice a
    // wrapped value.
    for (const char *cmp : {"--cmp=false", "--cmp=true"}) {
      const std::string work = qytest::make_temp_dir();
      // 2>&1 joins the error stream to the output, so the message is found on whichever stream it
      // is printed.
      const qytest::CommandResult c = qytest::run_command(
          "cd '" + work + "' && " + QYNETP_TOOL + " --model='" + dir + "/" + r.model +
          ".pt' --target=QY7104X --outdir='" + work + "/out' --shapes='" + r.shapes + "' " + cmp +
          extra + " 2>&1");
      const std::string what = std::string(r.model) + " " + r.shapes + " " + cmp;
      EXPECT_EQ(c.status, 255) << what << "\n" << c.output;
      const size_t at = c.output.find("past the int32 range [-2147483648, 2147483647]");
      ASSERT_NE(at, std::string::npos) << what << "\n" << c.output;
      // When the message is on the very first line, rfind returns npos, and npos + 1 is 0, the
      // start of the text.
      const size_t begin = c.output.rfind('\n', at) + 1;
      const std::string line = c.output.substr(begin, c.output.find('\n', at) - begin);
      // The node is looked for on the refusal's own line, because its name could also appear
      // elsewhere in the output.
      EXPECT_NE(line.find(r.where), std::string::npos) << what << ": " << line;
      EXPECT_EQ(c.output.find("ASSERT info"), std::string::npos) << what << "\n" << c.output;
      EXPECT_EQ(c.output.find("*** Instruction generation process"), std::string::npos) << what;
      // Each turn of the loop has its own work directory, so a model found here could only come
      // from this compile.
      EXPECT_FALSE(std::filesystem::exists(work + "/out/compilation.qymodel")) << what;
    }
  }
  // T5's buckets, whose only values past the range come from a float cast
  // and are selected away; one step inside the range: 46340^2, 53 * 4e7,
  // the sum of 0..65535, 32767 * 65536.
  const Row held[] = {{"t5_position_buckets", "[2,9,9]", "", ""},
                      {"t5_position_buckets", "[1,33,33]", "", ""},
                      {"range_pow", "[46341,1]", "", ""},
                      {"range_mul_number", "[1,54]", "", ""},
                      {"range_cumsum", "[1,65536]", "", ""},
                      {"range_batch2_product", "[2,32768]", "", ""}};
  // The two t5_position_buckets shapes reach past the distance of 8 where the logarithm takes
  // over: 9 positions give a largest distance of 8 and 33 give 32, while the traced 5 give only 4.
  for (const Row &r : held) {
    const qytest::CommandResult c = compile_checked(dir + "/" + r.model + ".pt", r.shapes);
    EXPECT_EQ(c.status, 0) << r.model << " " << r.shapes << "\n" << c.output;
    EXPECT_NE(c.output.find("comparison passed"), std::string::npos) << r.model << "\n" << c.output;
  }
}

// torchvision's RAFT (small, untrained, seeded) scales its correlation
// volume by 1 / sqrt(feature channels), a size made a tensor: the whole
// net compiles and every result agrees with PyTorch's.
TEST(TypePromotionRealNets, RaftSmallPassesTheCheck) {
  if (!qytest::python_has_module("torchvision")) {
    GTEST_SKIP() << "Debian's python3 lacks torchvision (install-deps.sh)";
  }
  // The prelude supplies torch and `out` here as well. 128 is the smallest side torchvision's RAFT
  // accepts: it shrinks images eightfold, and its four-level correlation pyramid needs feature
  // maps of at least 16 by 16. The inputs are scaled to [-1, 1), the range the model expects.
  const std::string dir = qytest::make_fixture_dir(R"PY(
import torchvision
import warnings

warnings.simplefilter("ignore")
torch.manual_seed(0)
m = torchvision.models.optical_flow.raft_small(weights=None).eval()
a = torch.rand(1, 3, 128, 128) * 2 - 1
b = torch.rand(1, 3, 128, 128) * 2 - 1
with torch.no_grad():
    torch.jit.trace(m, (a, b), check_trace=False).save(out + "/raft_small.pt")
)PY");
  // An empty directory is a failure here and not a skip, because the module check above has
  // already passed.
  ASSERT_FALSE(dir.empty());
  // The net takes two images, so two shapes are given, in the order of the traced inputs.
  const qytest::CommandResult r =
      compile_checked(dir + "/raft_small.pt", "[1,3,128,128], [1,3,128,128]");
  // Only the last 4000 characters are printed, as a net of this size prints a lot. The size is
  // tested first because it is unsigned: 3000 - 4000 would wrap to a huge offset and substr would
  // throw.
  ASSERT_EQ(r.status, 0) << r.output.substr(r.output.size() > 4000 ? r.output.size() - 4000 : 0);
  EXPECT_NE(r.output.find("comparison passed"), std::string::npos);
}

}  // namespace
