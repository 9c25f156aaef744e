// A traced net with a matmul of a transposed operand and a mean over
// permuted axes, compiled by qynetp for the QY7104X with every result
// checked on the C model against PyTorch: the rewrite rules leave no
// transpose in the optimised graph.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "torch_fixtures.h"

namespace {

const char* kNetsScript = R"PY(
torch.manual_seed(3)


class PermutedMatmulMean(torch.nn.Module):
    def forward(self, x):
        # A mean over the last axis of the channels-last view is a mean over
        # the channels.
        m = x.permute(0, 2, 3, 1).mean(dim=3, keepdim=True).permute(0, 3, 1, 2)
        rows = torch.relu(x).reshape(1, 16, 32)
        cols = torch.sigmoid(x).reshape(1, 8, 64)[:, :, :16].transpose(1, 2)
        p = torch.matmul(rows.transpose(1, 2), cols)
        return m * 2 + 1, p.transpose(1, 2) * 3


with torch.no_grad():
    torch.jit.trace(PermutedMatmulMean().eval(), torch.rand(1, 16, 4, 8)).save(
        "%s/permuted_matmul_mean.pt" % out)
)PY";

const std::string& nets() {
  static const std::string dir = [] {
    if (!qytest::python_has_module("torch")) return std::string();
    return qytest::make_fixture_dir(kNetsScript);
  }();
  return dir;
}

TEST(ReorderNets, PermutedMatmulAndMeanPassTheCheckWithoutTransposes) {
  if (nets().empty()) GTEST_SKIP() << "Debian's python3 lacks torch";
  const std::filesystem::path work =
      std::filesystem::temp_directory_path() / ("qynetp_reorder_" + std::to_string(getpid()));
  std::filesystem::remove_all(work);
  std::filesystem::create_directories(work);
  const qytest::CommandResult r = qytest::run_command(
      "cd '" + work.string() + "' && QYCOMPILER_EXPORT_GRAPH=1 QYNETP_LOG_LEVEL=1 " + QYNETP_TOOL +
      " --model=" + nets() + "/permuted_matmul_mean.pt --shapes=[1,16,4,8] --target=QY7104X" +
      " --cmp=true --outdir=" + (work / "out").string());
  const std::string tail = r.output.substr(r.output.size() > 4000 ? r.output.size() - 4000 : 0);
  EXPECT_EQ(r.status, 0) << tail;
  EXPECT_NE(r.output.find("comparison passed"), std::string::npos) << tail;
  std::ifstream in(work / "out" / "after.dot");
  const std::string dot((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(dot.empty());
  EXPECT_EQ(dot.find(":TRANSPOSE"), std::string::npos) << dot;
  if (!HasFailure()) std::filesystem::remove_all(work);
}

}  // namespace
