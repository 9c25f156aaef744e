// Index searches and picks in small traced nets: argmax / argmin, sort and
// top-k beside other readers of the same tensor, of a net input among
// several and behind the third axis of inputs of more than four axes (and
// a cumulative sum there), and index_select along negative dims. Each net
// is compiled for the QY7104X by the qynetp program in FP32, FP16 and BF16
// with every result compared with PyTorch's value of the same node.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "test_util.h"
#include "torch_fixtures.h"

namespace {

const char* kSearchScript = R"PY(
torch.manual_seed(104)


def trace(name, f, *shapes):
    ex = tuple(torch.randn(*s) for s in shapes)
    torch.jit.trace(Fn(f).eval(), ex, check_trace=False).save(out + "/" + name + ".pt")


# The search's tie-free reference data must reach the search only: the
# other readers of its input keep the real data.
beside = {
    "relu": lambda x: torch.relu(x),
    "tanh": lambda x: torch.tanh(x),
    "div": lambda x: x / 3.0,
    "gt": lambda x: (x > 0.1).float(),
}
for k, g in beside.items():
    trace("argmax_beside_" + k, lambda m, x, g=g: (g(x), torch.argmax(x, -1)), (2,))
trace("argmax_after_relu", lambda m, x: (torch.argmax(x, -1), torch.relu(x)), (2,))
trace("argmin_beside_relu", lambda m, x: (torch.relu(x), torch.argmin(x, 1)), (2, 3, 17))
trace("argmax_dim0_beside_relu", lambda m, x: (torch.relu(x), torch.argmax(x, 0)), (5, 7))
# Two equal sums, which the compiler folds into one layer.
trace("argmax_of_sum_beside_relu",
      lambda m, x: (torch.relu(x + 1), torch.argmax(x + 1, -1, keepdim=True)), (3, 33))
# A view of the searched input may share its memory.
trace("argmax_of_view_beside_relu",
      lambda m, x: (torch.relu(x), torch.argmax(x.reshape(3, 2, 4), -1)), (6, 4))
trace("argmax_of_sum_view_beside_relu",
      lambda m, x: (torch.relu(x + 1), torch.argmax((x + 1).reshape(-1), 0)), (3, 5))
trace("topk_beside_relu", lambda m, x: (torch.relu(x), torch.topk(x, 2, -1)[1]), (3, 7))
trace("sort_beside_relu", lambda m, x: (torch.relu(x), torch.sort(x, -1)[1]), (3, 7))
# Sorts along an axis other than the last.
trace("sort_dim1", lambda m, x: torch.sort(x, 1)[0] * 1.0, (3, 5, 4))
trace("sort_dim0_descending", lambda m, x: torch.sort(x, 0, True)[1], (4, 3, 2, 3, 5))
# A search of the second net input beside a result of the first.
trace("argmax_of_second_input", lambda m, x, y: (torch.argmax(y, -2, keepdim=True), x + x),
      (1, 1, 1), (1, 1, 1))
trace("argmin_of_second_input", lambda m, x, y: (x * 2, torch.argmin(y, -1)), (2, 3), (2, 5))
# Searches behind the third axis of inputs of more than four axes.
trace("argmax_rank5_last", lambda m, x: torch.argmax(x, -1), (2, 3, 2, 3, 5))
trace("argmin_rank5_dim3", lambda m, x: torch.argmin(x, 3, keepdim=True), (2, 3, 4, 5, 2))
trace("argmax_rank6_dim4", lambda m, x: torch.relu(x) + torch.argmax(x, 4, keepdim=True),
      (1, 2, 1, 3, 7, 2))
# Searches along the depth or the batch of a 5-D tensor, the axis counted
# from the end, that a 3-D convolution reading the same tensor would take
# into its layer group (which splits those axes).
w3d, b3d = torch.randn(3, 1, 2, 2, 2) * 0.35, torch.randn(3) * 0.1
for d in (-3, -5):
    trace("argmin_axis%d_beside_conv3d" % -d, lambda m, x, d=d: (lambda v: (
        torch.nn.functional.conv3d(v, w3d, b3d, padding=2), v * v, torch.argmin(v, d)))(
            torch.nn.functional.elu(x).view(1, 1, 4, 16, 2)), (128,))
# A cumulative sum there runs on the same view.
for d in (3, -1):
    trace("cumsum_rank5_dim%d" % (d % 5), lambda m, x, d=d: torch.cumsum(x, d), (2, 3, 2, 3, 5))
trace("cumsum_rank6_dim4", lambda m, x: torch.cumsum(x, 4) * 0.5, (1, 2, 1, 3, 7, 2))
# Searches of a result the 16-bit modes narrow (x * 2), along every axis.
for d in (0, 1, 2, -1):
    trace("argmax_of_double_dim%d" % (d % 3), lambda m, x, d=d: torch.argmax(x * 2, d), (2, 7, 65))
trace("argmax_of_double_keepdim", lambda m, x: torch.argmax(x * 2, -1, keepdim=True), (1, 3, 5, 64))
trace("argmin_of_double_h", lambda m, x: torch.argmin(x * 2, 2), (2, 6, 40, 7))
trace("argmin_of_double_dim1", lambda m, x: torch.argmin(x * 2, 1, keepdim=True), (1, 1, 7))
# index_select along dims counted from the end.
for d, shape in ((-4, (1, 1, 1, 1)), (-1, (2, 3, 5)), (-2, (3, 4, 5)), (-3, (2, 3, 4, 5))):
    trace("index_select_dim%d" % -d,
          lambda m, x, d=d: x.index_select(d, torch.tensor([x.shape[d] - 1, 0])), shape)


# Sorts and top-k of many equal values (the integers -4..4 as floats) and of
# standard-normal data. PyTorch's CPU sort and top-k are not stable: among
# equal values its order is its own.
def tied(x):
    return torch.clamp(torch.floor(x * 2.0), -4.0, 4.0)


for n in (13, 4097, 65537):
    for data, g in (("tied", tied), ("normal", lambda x: x * 1.0)):
        for desc in (False, True):
            trace("sort_%s_%s_%d" % ("desc" if desc else "asc", data, n),
                  lambda m, x, g=g, d=desc: torch.sort(g(x), -1, d)[1], (2, n))
        for k in (1, 5, n):
            trace("topk%d_%s_%d" % (k, data, n),
                  lambda m, x, g=g, k=k: torch.topk(g(x), k, -1)[1], (2, n))
)PY";

const std::string& search_dir() {
  static const std::string dir = [] {
    if (!qytest::python_has_module("torch")) return std::string();
    return qytest::make_fixture_dir(kSearchScript);
  }();
  return dir;
}

struct SearchNet {
  std::string model, shapes;
  std::string mode;  // QYCOMPILER_LAYER_DTYPE_MODE; empty: FP32
};

std::ostream& operator<<(std::ostream& os, const SearchNet& n) {
  return os << n.model << " " << n.shapes << " " << n.mode;
}

std::vector<SearchNet> search_nets() {
  const std::vector<std::pair<std::string, std::string>> nets = {
      {"argmax_beside_relu", "[2]"},
      {"argmax_beside_relu", "[1,2]"},
      {"argmax_beside_relu", "[1,1,1,2]"},
      {"argmax_beside_relu", "[3,17]"},
      {"argmax_beside_relu", "[2,3,65]"},
      {"argmax_beside_tanh", "[1,1,2]"},
      {"argmax_beside_div", "[2]"},
      {"argmax_beside_gt", "[2]"},
      {"argmax_after_relu", "[2]"},
      {"argmin_beside_relu", "[2,3,17]"},
      {"argmax_dim0_beside_relu", "[5,7]"},
      {"argmax_of_sum_beside_relu", "[3,33]"},
      {"argmax_of_view_beside_relu", "[6,4]"},
      {"argmax_of_sum_view_beside_relu", "[3,5]"},
      {"topk_beside_relu", "[3,7]"},
      {"sort_beside_relu", "[3,7]"},
      {"sort_dim1", "[3,5,4]"},
      {"sort_dim0_descending", "[4,3,2,3,5]"},
      {"argmax_of_second_input", "[1,1,1], [1,1,1]"},
      {"argmax_of_second_input", "[2,3,4], [2,3,4]"},
      {"argmin_of_second_input", "[2,3], [2,5]"},
      {"argmax_rank5_last", "[2,3,2,3,5]"},
      {"argmin_rank5_dim3", "[2,3,4,5,2]"},
      {"argmax_rank6_dim4", "[1,2,1,3,7,2]"},
      {"argmin_axis3_beside_conv3d", "[128]"},
      {"argmin_axis5_beside_conv3d", "[128]"},
      {"cumsum_rank5_dim3", "[2,3,2,3,5]"},
      {"cumsum_rank5_dim4", "[2,3,2,3,5]"},
      {"cumsum_rank6_dim4", "[1,2,1,3,7,2]"},
      {"index_select_dim4", "[1,1,1,1]"},
      {"index_select_dim1", "[2,3,5]"},
      {"index_select_dim2", "[3,4,5]"},
      {"index_select_dim3", "[2,3,4,5]"},
  };
  std::vector<SearchNet> out;
  for (const auto& n : nets)
    for (const std::string mode : {"", "fp16", "bf16"}) {
      // A BF16 cumulative sum stops the check at any rank (its rounding
      // against the check's bound), apart from the view.
      if (mode == "bf16" && n.first.rfind("cumsum", 0) == 0) continue;
      out.push_back({n.first, n.second, mode});
    }
  return out;
}

// The qynetp program on one fixture net with the check, in a fresh folder;
// `env` holds variable assignments (may be empty).
qytest::CommandResult compile_checked(const std::string& env, const std::string& model,
                                      const std::string& shapes) {
  const std::string work = qytest::make_temp_dir();
  if (work.empty()) return qytest::CommandResult{-1, "no temporary folder"};
  return qytest::run_command("cd '" + work + "' && " + env + " " + QYNETP_TOOL +
                             " --model=" + search_dir() + "/" + model +
                             ".pt --target=QY7104X --cmp=true --outdir=" + work +
                             "/out --shapes='" + shapes + "'");
}

class IndexSearchNets : public ::testing::TestWithParam<SearchNet> {};

TEST_P(IndexSearchNets, CompiledAndComparedWithPyTorch) {
  if (search_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
  const SearchNet& n = GetParam();
  const std::string env = n.mode.empty() ? "" : "QYCOMPILER_LAYER_DTYPE_MODE=" + n.mode;
  const qytest::CommandResult r = compile_checked(env, n.model, n.shapes);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("comparison passed"), std::string::npos) << r.output;
}

INSTANTIATE_TEST_SUITE_P(BesideOtherReaders, IndexSearchNets, ::testing::ValuesIn(search_nets()));

// A search typed apart from its narrowed producer reads it through a
// converter, and a search named in a 16-bit list keeps integer positions:
// the check's substitute must reach the converted input, and the positions
// must be those of the framework. In BF16 the lists take inputs of at most
// 256 elements, whose substituted positions the type holds exactly.
struct TypedSearch {
  std::string model, shapes, env;
};

std::ostream& operator<<(std::ostream& os, const TypedSearch& n) {
  return os << n.model << " " << n.shapes << " " << n.env;
}

std::vector<TypedSearch> typed_searches() {
  const std::vector<std::pair<std::string, std::string>> any_size = {
      {"argmax_of_double_dim0", "[2,7,65]"},   {"argmax_of_double_dim1", "[2,7,65]"},
      {"argmax_of_double_dim2", "[2,7,65]"},   {"argmax_of_double_keepdim", "[1,3,5,64]"},
      {"argmin_of_double_h", "[2,6,40,7]"},    {"argmin_of_double_dim1", "[1,1,7]"},
      {"argmax_beside_relu", "[2,3,65]"},      {"argmin_beside_relu", "[2,3,17]"},
  };
  const std::vector<std::pair<std::string, std::string>> small = {
      {"argmax_of_double_dim2", "[1,2,65]"}, {"argmax_of_double_dim0", "[2,64]"},
      {"argmax_of_double_keepdim", "[1,1,1,64]"}, {"argmin_of_double_dim1", "[1,1,7]"},
      {"argmin_of_double_h", "[1,1,7,1]"},
  };
  std::vector<TypedSearch> out;
  for (const auto& n : any_size)
    for (const std::string env :
         {"QYCOMPILER_LAYER_DTYPE_MODE=fp16", "QYCOMPILER_LAYER_DTYPE_MODE=bf16",
          "QYCOMPILER_FLOAT16_LAYER_TYPES=ARG", "QYCOMPILER_FLOAT16_LAYER_TYPES=CONST_BINARY,ARG"}) {
      // 3360 positions: more than FP16 holds exactly (see the case below).
      if (n.first == "argmin_of_double_h" && env == "QYCOMPILER_FLOAT16_LAYER_TYPES=ARG") continue;
      out.push_back({n.first, n.second, env});
    }
  for (const auto& n : small)
    for (const std::string env :
         {"QYCOMPILER_BFLOAT16_LAYER_TYPES=ARG", "QYCOMPILER_BFLOAT16_LAYER_TYPES=CONST_BINARY,ARG"})
      out.push_back({n.first, n.second, env});
  return out;
}

class TypedIndexSearchNets : public ::testing::TestWithParam<TypedSearch> {};

TEST_P(TypedIndexSearchNets, CompiledAndComparedWithPyTorch) {
  if (search_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
  const TypedSearch& n = GetParam();
  const qytest::CommandResult r = compile_checked(n.env, n.model, n.shapes);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("comparison passed"), std::string::npos) << r.output;
}

// More positions than a 16-bit search's type holds exactly: the substitute
// cannot reach the chip, which searched the real data, so its positions are
// not compared (rather than refused against positions of other data).
TEST(TypedIndexSearchNets, SubstituteTheTypeCannotHoldIsNotCompared) {
  if (search_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
  for (const std::string env :
       {"QYCOMPILER_FLOAT16_LAYER_TYPES=ARG", "QYCOMPILER_BFLOAT16_LAYER_TYPES=ARG"}) {
    const qytest::CommandResult r = compile_checked(env, "argmin_of_double_h", "[2,6,40,7]");
    ASSERT_EQ(r.status, 0) << env << "\n" << r.output;
    EXPECT_NE(r.output.find("no comparison was made"), std::string::npos) << env << r.output;
  }
}

INSTANTIATE_TEST_SUITE_P(SixteenBitModes, TypedIndexSearchNets,
                         ::testing::ValuesIn(typed_searches()));

// Still refused, so not among the cases: the host's top-k finds no
// reference of its input in these forms and compares its positions exactly
// ("no reference of the input"), and the dynamic run's FP16 sort of tied
// values fails in its layer hook.
bool open_tied_case(const SearchNet& n) {
  if (n.model.find("_tied_") == std::string::npos) return false;
  if (n.mode == "fp16") return true;
  return n.model.rfind("topk", 0) == 0 && n.shapes.rfind("[1,", 0) == 0;
}

// Positions of sorts and top-k over runs of equal values: any order within
// a run is right, so long as each position is one of its own and the values
// they point at are the framework's. Batch 1 and 2, FP32 and FP16.
std::vector<SearchNet> tied_searches() {
  std::vector<SearchNet> out;
  for (const int n : {13, 4097, 65537})
    for (const std::string data : {"tied", "normal"}) {
      std::vector<std::string> models = {"sort_asc_", "sort_desc_", "topk1_", "topk5_",
                                         "topk" + std::to_string(n) + "_"};
      for (const std::string& m : models)
        for (const int batch : {1, 2})
          for (const std::string mode : {"", "fp16"}) {
            // The largest size once per form: its compiles are the slow ones.
            if (n == 65537 && (batch == 2 || (mode == "fp16" && data == "normal"))) continue;
            const SearchNet net{m + data + "_" + std::to_string(n),
                                "[" + std::to_string(batch) + "," + std::to_string(n) + "]", mode};
            if (!open_tied_case(net)) out.push_back(net);
          }
    }
  return out;
}

class TiedSearchNets : public ::testing::TestWithParam<SearchNet> {};

TEST_P(TiedSearchNets, CompiledAndComparedWithPyTorch) {
  if (search_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
  const SearchNet& n = GetParam();
  const std::string env = n.mode.empty() ? "" : "QYCOMPILER_LAYER_DTYPE_MODE=" + n.mode;
  const qytest::CommandResult r = compile_checked(env, n.model, n.shapes);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("comparison passed"), std::string::npos) << r.output;
}

INSTANTIATE_TEST_SUITE_P(EqualValues, TiedSearchNets, ::testing::ValuesIn(tied_searches()));

// A position moved by one on distinct values points at a different value
// (and repeats its neighbour's for a whole sort): it still stops the
// compile. (On tied data such a move may land on an equal value, which is
// as right as the framework's.)
TEST(TiedSearchNets, SpoiledPositionStopsTheCompile) {
  if (search_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
  const std::pair<std::string, std::string> nets[] = {{"sort_asc_normal_13", "[2,13]"},
                                                        {"topk13_normal_13", "[2,13]"},
                                                        {"topk5_normal_4097", "[1,4097]"},
                                                        {"sort_desc_normal_4097", "[1,4097]"}};
  for (const auto& [model, shapes] : nets)
    for (const std::string where : {"first", "last", "random"}) {
      SCOPED_TRACE(model + " " + where);
      const qytest::CommandResult r =
          compile_checked("QYCOMPILER_CMP_MUTATE=every:" + where + ":1u", model, shapes);
      EXPECT_NE(r.status, 0) << r.output;
      EXPECT_EQ(r.output.find("comparison passed"), std::string::npos) << r.output;
    }
}

}  // namespace
