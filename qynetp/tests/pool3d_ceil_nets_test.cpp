// 3-D average pools in ceil mode whose last window reaches past the padded
// input, where PyTorch divides by the part of the window inside it (the
// padding counted unless count_include_pad is off): traced in PyTorch and
// compiled by the qynetp program with every result compared with PyTorch's.
// The QY7104X 3-D pool counts every padded position or none, so a window
// past a counted padding is refused naming the node.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test_util.h"
#include "torch_fixtures.h"

namespace {

const char* kPool3dCeilScript = R"PY(
torch.manual_seed(5167)
F = torch.nn.functional


def trace(name, f, shape):
    torch.jit.trace(Fn(f).eval(), (torch.randn(*shape),)).save(out + "/" + name + ".pt")


trace("pad1", lambda m, x: F.avg_pool3d(x, 3, 2, 1, ceil_mode=True), (2, 3, 5, 8, 8))
trace("pad0", lambda m, x: F.avg_pool3d(x, 3, 2, 0, ceil_mode=True), (2, 3, 6, 8, 8))
trace("pad0_4d", lambda m, x: F.avg_pool3d(x, (2, 3, 3), 2, 0, ceil_mode=True), (3, 7, 9, 6))
trace("exact", lambda m, x: F.avg_pool3d(x, 3, 2, 1, ceil_mode=True), (2, 3, 5, 7, 7))
trace("pad1_uncounted",
      lambda m, x: F.avg_pool3d(x, 3, 2, 1, ceil_mode=True, count_include_pad=False), (1, 2, 5, 8, 8))
)PY";

const std::string& pool3d_dir() {
  static const std::string dir = [] {
    if (!qytest::python_has_module("torch")) return std::string();
    return qytest::make_fixture_dir(kPool3dCeilScript);
  }();
  return dir;
}

TEST(AveragePool3dCeilMode, ComparedWithPyTorchOrRefusedNamingTheNode) {
  if (pool3d_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
  const struct {
    const char* net;
    const char* shape;
    const char* mode;  // QYCOMPILER_LAYER_DTYPE_MODE
    bool refused;
  } cases[] = {{"pad0", "[2,3,6,8,8]", "", false},
               {"pad0", "[2,3,6,8,8]", "fp16", false},
               {"pad0_4d", "[3,7,9,6]", "", false},
               {"exact", "[2,3,5,7,7]", "", false},
               {"pad1_uncounted", "[1,2,5,8,8]", "bf16", false},
               {"pad1", "[2,3,5,8,8]", "", true},
               {"pad1", "[2,3,5,8,8]", "fp16", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.net) + " " + c.mode);
    const std::string work = qytest::make_temp_dir();
    ASSERT_FALSE(work.empty());
    const std::string mode =
        *c.mode != 0 ? "QYCOMPILER_LAYER_DTYPE_MODE=" + std::string(c.mode) + " " : "";
    const qytest::CommandResult r = qytest::run_command(
        "cd '" + work + "' && " + mode + QYNETP_TOOL + " --model=" + pool3d_dir() + "/" + c.net +
        ".pt --shapes=" + c.shape + " --target=QY7104X --cmp=true --outdir=" + work + "/out");
    if (!c.refused) {
      EXPECT_EQ(r.status, 0) << qytest::log_tail(r.output);
      EXPECT_NE(r.output.find("comparison passed"), std::string::npos) << qytest::log_tail(r.output);
      continue;
    }
    EXPECT_NE(r.status, 0) << qytest::log_tail(r.output);
    EXPECT_NE(r.output.find("aten::avg_pool3d"), std::string::npos) << qytest::log_tail(r.output);
    EXPECT_NE(r.output.find("past the padded input"), std::string::npos)
        << qytest::log_tail(r.output);
    EXPECT_FALSE(std::filesystem::exists(work + "/out/compilation.qymodel"))
        << qytest::log_tail(r.output);
  }
}

}  // namespace
