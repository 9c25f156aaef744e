// Binary operations whose last axis is wider than one row of the QY7104X
// broadcast-binary kernel (its slices cut only N and H): BART's logits bias
// add and its kind, traced in PyTorch and compiled by the qynetp program
// with every result compared with PyTorch's. Each passes the comparison at
// the sizes around the kernel's buffer, in the static and the dynamic run.
// Chains of element-wise layers over more channels than a local command's
// 16-bit field holds pass too (they run outside layer groups).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_util.h"
#include "torch_fixtures.h"

namespace {

const char* kWideScript = R"PY(
torch.manual_seed(236)


def trace(name, f, *shapes, **buffers):
    ex = tuple(torch.rand(*s) + 0.5 for s in shapes)
    torch.jit.trace(Fn(f, **buffers).eval(), ex).save(out + "/" + name + ".pt")


# lm_logits + final_logits_bias at every width around the kernel's row.
for w in (32767, 32768, 32769, 50264, 65535, 65536, 65537):
    trace("bias_add_%d" % w, lambda m, x: x + m.bias, (1, 2, w), bias=torch.randn(1, w))
w = 50264
ops = {
    "sub_bias_first": lambda m, x: m.bias - x,
    "mul": lambda m, x: x * m.bias,
    "div": lambda m, x: x / (m.bias.abs() + 1),
    "max": lambda m, x: torch.max(x, m.bias),
    "min": lambda m, x: torch.min(m.bias, x),
    "greater": lambda m, x: (x > m.bias).float(),
}
for k, f in ops.items():
    trace("wide_" + k, f, (1, 2, w), bias=torch.randn(1, w))
# Broadcast on the wide axis itself, and two inputs of one shape.
trace("wide_row_scale", lambda m, x, y: x * y, (1, 2, w), (1, 2, 1))
trace("wide_same_shape", lambda m, x, y: x - y, (2, 65535), (2, 65535))
# Broadcasts on alternating axes of five and six: no fold to four axes.
trace("alternate_add", lambda m, x, y: x + y, (4, 2, 8, 2, 8), (4, 1, 8, 1, 8))
trace("alternate_div", lambda m, x: m.c / (x.abs() + 1.0), (4, 2, 8, 2, 8),
      c=torch.randn(4, 1, 8, 1, 8))
# A float floor division rounds its quotient on the chip.
trace("floor_div", lambda m, x, y: torch.div(x * 7, y, rounding_mode="floor"), (1, 3, 5), (1, 3, 5))
# Chains a layer group would take, over many channels.
trace("chain_add_add", lambda m, x: (x + 1) + x, (1, 3, 5))
trace("chain_mul_add", lambda m, x: x * x + x, (1, 3, 5))
trace("chain_relu_mul", lambda m, x: torch.relu(x - 1) * x, (1, 3, 5))
trace("chain_sqrt_add", lambda m, x: x.sqrt() + x, (1, 3, 5))
# Sums that cancel to 0 in PyTorch, of a quotient by 1 the chip's division
# rounds (the generator's net: x - x / (|x - x| + 1), via alpha).
q = lambda x: x / ((x - x).abs() + 1.0)
trace("cancel_alpha_minus_one", lambda m, x: torch.add(x, q(x), alpha=-1), (1, 1, 1, 1))
trace("cancel_alpha_two", lambda m, x: torch.add(-2.0 * x, q(x), alpha=2), (1, 1, 1, 1))
trace("cancel_alpha_half", lambda m, x: torch.add(x * -0.5, q(x), alpha=0.5), (1, 1, 1, 1))
trace("cancel_sub", lambda m, x: torch.sub(x, q(x)), (1, 1, 1, 1))
# A maximum of 0 where the chip's tanh(0) is a unit of 1 off (seed 4), and
# a ReLU of the cancelling sum, read by the output's reshape.
trace("zero_max_of_tanh", lambda m, x: torch.max(m.c, torch.tanh((x - x).unsqueeze(0))), (2,),
      c=-0.5 * torch.ones(1, 1))
# Element-wise forms around the 65536 of a command's fields: a unary, a
# comparison, a where and a masked fill of two inputs of one shape.
trace("ew_tanh", lambda m, x: torch.tanh(x - 1.0), (2, 5))
trace("ew_greater", lambda m, x, y: x > y, (2, 5), (2, 5))
trace("ew_where", lambda m, x, y: torch.where(x > 1.0, x, y), (2, 5), (2, 5))
trace("ew_masked_fill", lambda m, x, y: x.masked_fill(y > 1.0, -1.0), (2, 5), (2, 5))
trace("zero_relu_of_sum", lambda m, x: torch.relu(torch.add(x, q(x), alpha=-1)).unsqueeze(0),
      (1, 1, 1, 1))
)PY";

const std::string& wide_dir() {
  static const std::string dir = [] {
    if (!qytest::python_has_module("torch")) return std::string();
    return qytest::make_fixture_dir(kWideScript);
  }();
  return dir;
}

struct WideNet {
  std::string model, shapes;
  std::string flags = "";  // "--dyn=true": the dynamic run plans its own calls
  std::string mode = "";   // a 16-bit layer mode: "fp16", "bf16"
};

std::ostream& operator<<(std::ostream& os, const WideNet& n) {
  return os << n.model << " " << n.shapes << " " << n.flags << " " << n.mode;
}

std::vector<WideNet> wide_nets() {
  std::vector<WideNet> nets;
  for (int w : {32767, 32768, 32769, 50264, 65535, 65536, 65537})
    for (int t : {1, 2, 16})
      nets.push_back({"bias_add_" + std::to_string(w),
                      "[1," + std::to_string(t) + "," + std::to_string(w) + "]"});
  for (const char* op : {"sub_bias_first", "mul", "div", "max", "min", "greater"})
    for (int t : {3, 16})
      nets.push_back({std::string("wide_") + op, "[1," + std::to_string(t) + ",50264]"});
  nets.push_back({"wide_row_scale", "[1,5,50264], [1,5,1]"});
  nets.push_back({"wide_same_shape", "[2,65535], [2,65535]"});
  for (const char* dyn : {"--dyn=true"}) {
    nets.push_back({"bias_add_50264", "[1,2,50264]", dyn});
    nets.push_back({"bias_add_65537", "[1,16,65537]", dyn});
    nets.push_back({"wide_row_scale", "[1,5,50264], [1,5,1]", dyn});
    nets.push_back({"wide_same_shape", "[2,65535], [2,65535]", dyn});
  }
  return nets;
}

class WideBinaryNets : public ::testing::TestWithParam<WideNet> {};

TEST_P(WideBinaryNets, CompiledAndComparedWithPyTorch) {
  if (wide_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
  const WideNet& n = GetParam();
  const std::string work = qytest::make_temp_dir();
  ASSERT_FALSE(work.empty());
  const qytest::CommandResult r =
      qytest::run_command("cd '" + work + "' && " +
                          (n.mode.empty() ? "" : "QYCOMPILER_LAYER_DTYPE_MODE=" + n.mode + " ") +
                          QYNETP_TOOL + " --model=" + wide_dir() + "/" +
                          n.model + ".pt --target=QY7104X --cmp=true --outdir=" + work +
                          "/out --shapes='" + n.shapes + "' " + n.flags);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("comparison passed"), std::string::npos) << r.output;
}

INSTANTIATE_TEST_SUITE_P(AroundTheRow, WideBinaryNets, ::testing::ValuesIn(wide_nets()));

std::vector<WideNet> many_channel_nets() {
  std::vector<WideNet> nets;
  for (const char* s : {"[1,65535,3]", "[1,65536,3]", "[1,65537,3]", "[1,70001,3]", "[70001,3]",
                        "[1,70001,1,3]", "[2,70001,2]"})
    nets.push_back({"chain_add_add", s});
  for (const char* m : {"chain_mul_add", "chain_relu_mul", "chain_sqrt_add"})
    nets.push_back({m, "[1,70001,3]"});
  // The quotient's rounding past the command's channels and columns.
  for (const char* s : {"[1,65535,3]", "[1,65537,3]", "[2,70001,1]", "[1,3,65537]", "[1,2,200003]",
                        "[2,3,65536,1]"})
    nets.push_back({"floor_div", std::string(s) + ", " + s});
  return nets;
}

INSTANTIATE_TEST_SUITE_P(ChannelsPastTheCommandField, WideBinaryNets,
                         ::testing::ValuesIn(many_channel_nets()));

// Element-wise unary, binary, comparison, where and masked fill at rows or
// columns of 65535 to 65537 and 131073, batch 2, in each float type. (A
// 16-bit unary output of a long row of no whole number of lanes, [1,65535]
// say, is spread over the lanes by a view of a rounded-up length, judged
// by the FP32 bound: a listed open fault of the check's movement rule.)
std::vector<WideNet> elementwise_field_nets() {
  const struct {
    const char* model;
    const char* shape;
    const char* mode;
  } cases[] = {
      {"ew_tanh", "[1,65535]", ""},          {"ew_tanh", "[2,65537]", "fp16"},
      {"ew_tanh", "[65536,1]", "bf16"},      {"ew_tanh", "[1,131073]", ""},  
      {"ew_greater", "[1,65536]", "fp16"},   {"ew_greater", "[2,65537]", "bf16"},
      {"ew_greater", "[131073,1]", ""},      {"ew_where", "[1,65537]", ""},
      {"ew_where", "[2,65536,1]", "fp16"},   {"ew_where", "[65535,2]", "bf16"},
      {"ew_masked_fill", "[1,65537]", "bf16"}, {"ew_masked_fill", "[2,65537]", ""},
      {"ew_masked_fill", "[65537,1]", "fp16"}, {"ew_masked_fill", "[1,131073]", "fp16"},
      {"wide_same_shape", "[2,65537]", "bf16"}, {"wide_same_shape", "[1,131073]", "fp16"},
  };
  std::vector<WideNet> nets;
  for (const auto& c : cases) {
    const std::string s = c.model == std::string("ew_tanh") ? c.shape
                                                            : std::string(c.shape) + ", " + c.shape;
    nets.push_back({c.model, s, "", c.mode});
  }
  return nets;
}

INSTANTIATE_TEST_SUITE_P(ElementWiseAroundTheField, WideBinaryNets,
                         ::testing::ValuesIn(elementwise_field_nets()));

// Each call takes one index of the outer axis until the rest folds.
std::vector<WideNet> alternating_nets() {
  std::vector<WideNet> nets;
  for (const char* s : {"[4,2,8,2,8], [4,1,8,1,8]", "[2,3,1,5,1], [1,3,7,1,2]",
                        "[3,1,5,1,7], [1,2,5,3,7]", "[2,1,3,1,2,1], [2,3,3,2,2,5]"})
    nets.push_back({"alternate_add", s});
  nets.push_back({"alternate_div", "[4,2,8,2,8]"});
  nets.push_back({"alternate_div", "[4,2,8,2,8]", "--dyn=true"});
  nets.push_back({"alternate_add", "[4,2,8,2,8], [4,1,8,1,8]", "--dyn=true"});
  return nets;
}

INSTANTIATE_TEST_SUITE_P(AlternatingBroadcasts, WideBinaryNets,
                         ::testing::ValuesIn(alternating_nets()));

// The sum's output range is 0: only the quotient's measured deviation,
// carried exactly through the scale by alpha (or a maximum, a ReLU, the
// output's reshape), bounds it.
std::vector<WideNet> cancelling_nets() {
  std::vector<WideNet> nets;
  for (const char* m : {"cancel_alpha_minus_one", "cancel_alpha_two", "cancel_alpha_half",
                        "cancel_sub"})
    for (const char* s : {"[1,1,1,1]", "[2,3,5,7]", "[1,17]", "[31]"}) nets.push_back({m, s});
  for (const char* m : {"zero_max_of_tanh", "zero_relu_of_sum"})
    for (const char* s : {"[2]", "[1,17]", "[3,5]", "[2,3,5,7]"}) nets.push_back({m, s});
  return nets;
}

INSTANTIATE_TEST_SUITE_P(CancellingSums, WideBinaryNets, ::testing::ValuesIn(cancelling_nets()));

// No looser than that: a zero moved by twice its bound stops.
TEST(CancellingSumLimits, SpoiledZerosFail) {
  if (wide_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
  const std::string work = qytest::make_temp_dir();
  ASSERT_FALSE(work.empty());
  for (const WideNet& n : {WideNet{"cancel_alpha_minus_one", "[1,1,1,1]"},
                           WideNet{"cancel_sub", "[1,17]"}, WideNet{"cancel_alpha_two", "[31]"},
                           WideNet{"zero_max_of_tanh", "[2]"}}) {
    SCOPED_TRACE(::testing::PrintToString(n));
    const qytest::CommandResult r = qytest::run_command(
        "cd '" + work + "' && QYCOMPILER_CMP_MUTATE='every:first:2b' " + QYNETP_TOOL +
        " --model=" + wide_dir() + "/" + n.model + ".pt --target=QY7104X --cmp=true --outdir=" +
        work + "/out --shapes='" + n.shapes + "'");
    EXPECT_NE(r.status, 0) << r.output;
    EXPECT_EQ(r.output.find("comparison passed"), std::string::npos) << r.output;
  }
}

}  // namespace
