// The group norm and matrix kernels' limits met by the layers before code
// generation: group norms whose groups straddle the last lane run global,
// groups too large for the global kernel are refused naming the node, and
// matrix products wider than one command are sliced; GRUs and LSTMs whose
// weights do not fit are refused. Traced in PyTorch and
// compiled by the qynetp program with every result compared with PyTorch.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "cmp_mutation_harness.h"
#include "nn_converter_fixtures.h"
#include "test_util.h"
#include "torch_fixtures.h"

namespace {

const char* kLimitsScript = R"PY(
torch.manual_seed(236)


# The group norm between two chunks along the channels, as the generator
# found it: the chunks put the norm into a layer group.
class ChunkedGroupNorm(torch.nn.Module):
    def __init__(self, c, g, affine):
        super().__init__()
        self.g = g
        self.w = torch.nn.Parameter(torch.rand(c) + 0.5) if affine else None
        self.b = torch.nn.Parameter(torch.rand(c) - 0.5) if affine else None

    def forward(self, x):
        y = torch.chunk(x, 2, -2)[1]
        y = torch.nn.functional.group_norm(y, self.g, self.w, self.b)
        return torch.chunk(y, 2, -2)[0]


cases = [(64, 1, 0), (65, 1, 0), (128, 1, 0), (128, 1, 1), (128, 2, 1), (96, 32, 1),
         (127, 127, 0), (130, 2, 1), (5440, 1, 1), (5441, 1, 1), (16352, 1, 0),
         (16353, 1, 0)]
for c, g, affine in cases:
    torch.jit.trace(ChunkedGroupNorm(c, g, affine).eval(), torch.randn(1, 2 * c, 3)).save(
        "%s/gn_%d_%d_%d.pt" % (out, c, g, affine))

torch.jit.trace(Fn(lambda m, a, b: torch.matmul(a, b)), (torch.randn(2, 8, 5), torch.randn(2, 5, 7))
                ).save(out + "/matmul.pt")
# Products of permuted 4-D operands, whose transposes the compiler folds
# into the product's flags where a kernel has that form.
perms = {"lt": ((0, 2, 3, 1), (0, 2, 1, 3)), "rt": ((0, 2, 1, 3), (0, 2, 3, 1)),
         "both": ((0, 2, 3, 1), (0, 2, 3, 1)), "none": ((0, 2, 1, 3), (0, 2, 1, 3))}
for k, (pa, pb) in perms.items():
    torch.jit.trace(Fn(lambda m, a, b, pa=pa, pb=pb: torch.matmul(a.permute(*pa), b.permute(*pb))),
                    (torch.randn(2, 4, 3, 5) if pa[1] == 2 and pa[2] == 3 else torch.randn(2, 5, 3, 4),
                     torch.randn(2, 4, 3, 6) if pb[2] == 1 else torch.randn(2, 6, 3, 4))
                    ).save(out + "/matmul_permuted_" + k + ".pt")

# Products of transposed 3-D operands (x.transpose(-1, -2) @ ...), and the
# product read by a later layer.
for k, (ta, tb) in {"lt": (True, False), "rt": (False, True), "both": (True, True)}.items():
    f = lambda m, a, b, ta=ta, tb=tb: torch.matmul(a.transpose(-1, -2) if ta else a,
                                                   b.transpose(-1, -2) if tb else b)
    torch.jit.trace(Fn(f), (torch.randn(2, 5, 8) if ta else torch.randn(2, 8, 5),
                            torch.randn(2, 7, 5) if tb else torch.randn(2, 5, 7))
                    ).save(out + "/matmul3_" + k + ".pt")
    torch.jit.trace(Fn(lambda m, a, b, f=f: f(m, a, b) * 2.0 + 0.5),
                    (torch.randn(2, 5, 8) if ta else torch.randn(2, 8, 5),
                     torch.randn(2, 7, 5) if tb else torch.randn(2, 5, 7))
                    ).save(out + "/matmul3_" + k + "_read.pt")


class Recurrent(torch.nn.Module):
    def __init__(self, kind, i, h):
        super().__init__()
        self.r = (torch.nn.GRU if kind == "gru" else torch.nn.LSTM)(i, h, batch_first=True)

    def forward(self, x):
        return self.r(x)[0]


for kind, i, h in [("gru", 8, 1024), ("gru", 8, 1025), ("gru", 1346, 4), ("gru", 1350, 4),
                   ("gru", 1351, 4), ("gru", 1, 1), ("lstm", 4054, 4), ("lstm", 4065, 4),
                   ("lstm", 4066, 4), ("lstm", 1, 1)]:
    torch.jit.trace(Recurrent(kind, i, h).eval(), torch.randn(1, 3, i)).save(
        "%s/%s_%d_%d.pt" % (out, kind, i, h))
for k, n in [(3, 70001), (70001, 3)]:
    torch.jit.trace(torch.nn.Linear(k, n).eval(), torch.randn(2, k)).save(
        "%s/linear_%d_%d.pt" % (out, k, n))
)PY";

const std::string& limits_dir() {
  static const std::string dir = [] {
    if (!qytest::python_has_module("torch")) return std::string();
    return qytest::make_fixture_dir(kLimitsScript);
  }();
  return dir;
}

struct GroupNormCase {
  int c, g, affine, n, w;
  bool fits;  // false: refused naming the node
};

std::ostream& operator<<(std::ostream& os, const GroupNormCase& k) {
  return os << "c=" << k.c << " g=" << k.g << " affine=" << k.affine << " n=" << k.n
            << " w=" << k.w;
}

// The local kernel sums a group over lanes (64): 128 and 65 channels in one
// group, 96 in groups of 3 and 130 in groups of 65 straddle the last lane.
// The global kernel keeps a column of a group beside its statistics (and
// coefficients): 5440 channels a group with a weight fit, 5441 do not;
// 16352 without one fit, 16353 do not (a single column of 16352 just
// misses the kernel's whole-slice path).
const GroupNormCase kGroupNormCases[] = {
    {64, 1, 0, 1, 3, true},     {65, 1, 0, 1, 3, true},    {128, 1, 0, 1, 3, true},
    {128, 1, 1, 2, 3, true},    {128, 2, 1, 1, 3, true},   {96, 32, 1, 2, 3, true},
    {127, 127, 0, 1, 3, true},  {130, 2, 1, 2, 3, true},   {5440, 1, 1, 1, 3, true},
    {5441, 1, 1, 1, 3, false},  {16352, 1, 0, 1, 3, true}, {16352, 1, 0, 1, 1, true},
    {16353, 1, 0, 1, 1, false},
};

class GroupNormLimitNets : public ::testing::TestWithParam<GroupNormCase> {};

TEST_P(GroupNormLimitNets, RunWhereAKernelFitsOrAreRefusedNamingTheNode) {
  if (limits_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
  const GroupNormCase& k = GetParam();
  const std::string model = limits_dir() + "/gn_" + std::to_string(k.c) + "_" +
                            std::to_string(k.g) + "_" + std::to_string(k.affine) + ".pt";
  const std::string shape =
      "[" + std::to_string(k.n) + "," + std::to_string(2 * k.c) + "," + std::to_string(k.w) + "]";
  const qytest::CommandResult r = qytest::compile_checked_on_c_model(model, shape);
  if (k.fits) {
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("comparison passed"), std::string::npos) << r.output;
    return;
  }
  EXPECT_EQ(r.status, 255) << r.output;
  EXPECT_NE(r.output.find("aten::group_norm"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("channels a group"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("ASSERT"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("Compiling succeeded"), std::string::npos) << r.output;
}

INSTANTIATE_TEST_SUITE_P(AroundTheKernelsLimits, GroupNormLimitNets,
                         ::testing::ValuesIn(kGroupNormCases));

// Matrix products whose output rows pass one matrix command's 65535
// columns: the kernel cuts its slices to the command's fields.
TEST(MatrixLimitNets, ColumnsPastOneCommandAreSliced) {
  if (limits_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
  const struct {
    const char *model, *shapes, *mode;
  } cases[] = {{"matmul", "[2,8,5],[2,5,70001]", ""},     {"matmul", "[2,8,5],[2,5,70001]", "fp16"},
               {"matmul", "[1,3,7],[1,7,65536]", "bf16"}, {"matmul", "[4,2,3],[4,3,65535]", ""},
               {"matmul", "[2,1,70001],[2,70001,1]", ""}, {"linear_3_70001", "[2,3]", ""},
               {"linear_3_70001", "[1,3]", "fp16"},       {"linear_70001_3", "[8,70001]", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.model) + " " + c.shapes + " " + c.mode);
    const qytest::CommandResult r = qytest::compile_checked_on_c_model(
        limits_dir() + "/" + c.model + ".pt", c.shapes,
        *c.mode ? qytest::env_prefix("QYCOMPILER_LAYER_DTYPE_MODE", c.mode) : "");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("comparison passed"), std::string::npos) << r.output;
  }
}

// A product of the fixtures at a batch (for B in the shapes) in a layer mode
// ("" FP32) compiles with the check passing.
void expect_product_passes(const std::string& model, std::string shapes, const char* batch,
                           const char* mode) {
  for (size_t at = shapes.find('B'); at != std::string::npos; at = shapes.find('B'))
    shapes.replace(at, 1, batch);
  SCOPED_TRACE(model + " " + shapes + " " + mode);
  const qytest::CommandResult r = qytest::compile_checked_on_c_model(
      limits_dir() + "/" + model + ".pt", shapes,
      *mode ? qytest::env_prefix("QYCOMPILER_LAYER_DTYPE_MODE", mode) : "");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("comparison passed"), std::string::npos) << r.output;
}

// A product of a permuted left operand by a plainly permuted right one: no
// kernel transposes the left operand alone, so that transpose stays a
// layer of its own; the other forms fold into the product's flags.
TEST(MatrixLimitNets, PermutedOperandsFoldOnlyIntoFormsAKernelHas) {
  if (limits_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
  // The folded forms in the 16-bit modes are left out: the check measures
  // their closing transpose as FP32 data.
  const struct {
    const char *model, *shapes;
    bool sixteen_bit;
  } cases[] = {{"lt", "[B,4,3,5],[B,4,3,6]", true},
               {"rt", "[B,5,3,4],[B,6,3,4]", false},
               {"both", "[B,4,3,5],[B,6,3,4]", false},
               {"none", "[B,5,3,4],[B,4,3,6]", false}};
  for (const auto& c : cases)
    for (const char* batch : {"1", "2"})
      for (const char* mode : {"", "fp16", "bf16"}) {
        if (*mode && !c.sixteen_bit) continue;
        expect_product_passes(std::string("matmul_permuted_") + c.model, c.shapes, batch, mode);
      }
}

// Transposed 3-D operands in every type, at sizes of one layer group and
// of a global product: a transpose the kernels cannot take stays a layer.
TEST(MatrixLimitNets, TransposedThreeAxisOperandsComputeInEveryType) {
  if (limits_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
  const struct {
    const char* model;
    const char* shapes;  // B the batch
  } cases[] = {{"lt", "[B,40,24],[B,40,32]"},        {"rt", "[B,24,40],[B,32,40]"},
               {"both", "[B,40,24],[B,32,40]"},      {"both", "[B,400,240],[B,320,400]"},
               {"both", "[B,1,1],[B,1,1]"},          {"both", "[B,17,3],[B,5,17]"},
               {"both_read", "[B,40,24],[B,32,40]"}, {"lt_read", "[B,40,24],[B,40,32]"}};
  for (const auto& c : cases)
    for (const char* batch : {"1", "2"})
      for (const char* mode : {"", "fp16", "bf16"}) {
        expect_product_passes(std::string("matmul3_") + c.model, c.shapes, batch, mode);
      }
}

// The GRU and FP32 LSTM kernels keep the weights of a layer and direction
// (the LSTM: of a slice of gate columns) in one lane: the GRU fits hidden
// 1024 at input 8 and input 1350 at hidden 4 (1346 at batch 2), the LSTM
// input 4065 at hidden 4 (4054 at batch 2); one more is refused naming the
// node.
TEST(RecurrentLimitNets, RunWhereTheWeightsFitOrAreRefused) {
  if (limits_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
  const struct {
    const char* kind;
    int i, h, batch;
    bool fits;
  } cases[] = {{"gru", 8, 1024, 1, true},  {"gru", 8, 1024, 2, true},   {"gru", 8, 1025, 1, false},
               {"gru", 1346, 4, 2, true},  {"gru", 1350, 4, 1, true},   {"gru", 1350, 4, 2, false},
               {"gru", 1351, 4, 1, false}, {"gru", 1, 1, 2, true},      {"lstm", 4065, 4, 1, true},
               {"lstm", 4054, 4, 2, true}, {"lstm", 4066, 4, 1, false}, {"lstm", 4065, 4, 2, false},
               {"lstm", 1, 1, 2, true}};
  for (const auto& c : cases) {
    const std::string name =
        std::string(c.kind) + "_" + std::to_string(c.i) + "_" + std::to_string(c.h);
    const std::string shape = "[" + std::to_string(c.batch) + ",3," + std::to_string(c.i) + "]";
    SCOPED_TRACE(name + " " + shape);
    const qytest::CommandResult r =
        qytest::compile_checked_on_c_model(limits_dir() + "/" + name + ".pt", shape);
    if (c.fits) {
      EXPECT_EQ(r.status, 0) << r.output;
      EXPECT_NE(r.output.find("comparison passed"), std::string::npos) << r.output;
      continue;
    }
    EXPECT_EQ(r.status, 255) << r.output;
    EXPECT_NE(r.output.find(std::string("aten::") + c.kind), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("has no QY7104X plan"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("ASSERT firmware_core"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Assertion"), std::string::npos) << r.output;
    // Refused before any code is generated.
    EXPECT_EQ(r.output.find("*** Instruction generation"), std::string::npos) << r.output;
  }
}

}  // namespace
