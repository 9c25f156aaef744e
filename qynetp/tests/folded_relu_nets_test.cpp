// A rectifier after a binary layer whose operands the compiler computes on
// the host (rows of a constant picked by the input's size): the ReLU merges
// into the binary layer, and the host's result must carry it, as the
// layer's chip run would. Traced in PyTorch and compiled by the qynetp
// program with every result compared with PyTorch's.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "test_util.h"
#include "torch_fixtures.h"

namespace {

const char* kFoldedReluScript = R"PY(
torch.manual_seed(4391)
F = torch.nn.functional


def trace(name, f, shape, **buffers):
    torch.jit.trace(Fn(f, **buffers).eval(), (torch.randn(*shape),)).save(out + "/" + name + ".pt")


w = torch.randn(17, 8)
w2 = torch.randn(17, 8)
b = torch.randn(1, 8)
# The generator's net: the embedding of a size-derived range, scaled, then
# ReLU6; the data output beside it keeps the net from folding whole.
trace("embedding_scaled_relu6",
      lambda m, x: (x + 1.0, F.relu6(F.embedding(torch.arange(x.size(0)), m.w) * 4.0)),
      (2, 3, 4, 4), w=w)
# A constant operand, a broadcast one and two picked operands.
trace("const_relu", lambda m, x: (x * 2.0, torch.relu(m.w[:x.size(0)] - 0.5)), (3, 5), w=w)
trace("broadcast_relu6",
      lambda m, x: (x * 2.0, F.relu6((m.w[:x.size(0)] + m.b) * 4.0)), (5, 5), w=w, b=b)
trace("eltwise_relu", lambda m, x: (x * 2.0, torch.relu(m.w[:x.size(0)] * m.w2[:x.size(0)])),
      (1, 5), w=w, w2=w2)
)PY";

const std::string& folded_relu_dir() {
  static const std::string dir = [] {
    if (!qytest::python_has_module("torch")) return std::string();
    return qytest::make_fixture_dir(kFoldedReluScript);
  }();
  return dir;
}

struct FoldedReluNet {
  const char* net;
  const char* shape;
};

std::ostream& operator<<(std::ostream& os, const FoldedReluNet& n) {
  return os << n.net << " " << n.shape;
}

class FoldedReluNets : public ::testing::TestWithParam<FoldedReluNet> {};

TEST_P(FoldedReluNets, HostFoldsKeepTheRectifier) {
  if (folded_relu_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
  const FoldedReluNet& n = GetParam();
  const std::string work = qytest::make_temp_dir();
  ASSERT_FALSE(work.empty());
  const qytest::CommandResult r = qytest::run_command(
      "cd '" + work + "' && " + QYNETP_TOOL + " --model=" + folded_relu_dir() + "/" + n.net +
      ".pt --shapes=" + n.shape + " --target=QY7104X --cmp=true --outdir=" + work + "/out");
  EXPECT_EQ(r.status, 0) << qytest::log_tail(r.output);
  EXPECT_NE(r.output.find("comparison passed"), std::string::npos) << qytest::log_tail(r.output);
}

INSTANTIATE_TEST_SUITE_P(PickedConstantRows, FoldedReluNets,
                         ::testing::Values(FoldedReluNet{"embedding_scaled_relu6", "[2,3,4,4]"},
                                           FoldedReluNet{"const_relu", "[3,5]"},
                                           FoldedReluNet{"broadcast_relu6", "[5,5]"},
                                           FoldedReluNet{"eltwise_relu", "[1,5]"}));

}  // namespace
