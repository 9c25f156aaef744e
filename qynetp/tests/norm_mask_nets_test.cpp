// Small traced nets of the normalisation, mask, cast and softmax layers, a
// linear layer over a rank-3 input (a self-attention block's projections), and
// densenet121 (its batch norms before the convolutions stay unfolded), each
// compiled by qynetp for the QY7104X with every result checked on the C
// model against PyTorch. One Python run makes all the models.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "torch_fixtures.h"

namespace {

const char* kNetsScript = R"PY(
import subprocess

torch.manual_seed(1)


class InstanceNorm(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.n = torch.nn.InstanceNorm2d(6, affine=True)
        with torch.no_grad():
            self.n.weight.uniform_(0.5, 1.5)
            self.n.bias.uniform_(-0.5, 0.5)

    def forward(self, x):
        return self.n(x)


class GroupNorm(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.n = torch.nn.GroupNorm(4, 16)
        with torch.no_grad():
            self.n.weight.uniform_(0.5, 1.5)
            self.n.bias.uniform_(-0.5, 0.5)

    def forward(self, x):
        return self.n(x)


class Triangles(torch.nn.Module):
    def forward(self, x):
        return torch.triu(x, 1) + torch.tril(x, -2)


class ToInt32(torch.nn.Module):
    def forward(self, x):
        return (x * 10).to(torch.int32)


# torch.nn.Linear acts on the last dimension of any rank.
class RowsLinear(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.fc = torch.nn.Linear(64, 48)

    def forward(self, x):
        return self.fc(x)


class SoftmaxOverChannels(torch.nn.Module):
    def forward(self, x):
        return torch.softmax(x, dim=1)


for name, m, shape in [("instance_norm", InstanceNorm(), (1, 6, 8, 8)),
                       ("group_norm", GroupNorm(), (2, 16, 5, 5)),
                       ("triangles", Triangles(), (2, 7, 9)),
                       ("to_int32", ToInt32(), (1, 3, 4, 4)),
                       ("softmax_channels", SoftmaxOverChannels(), (2, 10, 4, 4)),
                       ("linear_rank3", RowsLinear(), (1, 10, 64))]:
    with torch.no_grad():
        torch.jit.trace(m.eval(), torch.rand(*shape)).save("%s/%s.pt" % (out, name))
subprocess.check_call([sys.executable, MAKER, "--arch", "densenet121", "--out",
                       out + "/densenet121.pt", "--size", "64"])
)PY";

const std::string& nets() {
  static const std::string dir = [] {
    if (!qytest::python_has_module("torchvision")) return std::string();
    const std::string script = std::string("MAKER = '") + QYNETP_MODEL_MAKER + "'\n" + kNetsScript;
    return qytest::make_fixture_dir(script.c_str());
  }();
  return dir;
}

class NormMaskNets : public ::testing::Test {
 protected:
  void SetUp() override {
    if (nets().empty()) GTEST_SKIP() << "Debian's python3 lacks torch or torchvision";
    work_ = std::filesystem::temp_directory_path() /
            ("qynetp_norm_mask_" + std::to_string(getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(work_);
    std::filesystem::create_directories(work_);
  }
  void TearDown() override {
    if (!HasFailure()) std::filesystem::remove_all(work_);
  }
  // Compiles one net with the comparison on; the output's tail on failure.
  void compile_checked(const std::string& name, const std::string& shapes) {
    SCOPED_TRACE(name);
    const std::string out = (work_ / name).string();
    const qytest::CommandResult r = qytest::run_command(
        "cd '" + work_.string() + "' && QYNETP_LOG_LEVEL=1 " + QYNETP_TOOL + " --model=" + nets() +
        "/" + name + ".pt --shapes=" + shapes + " --target=QY7104X --cmp=true --outdir=" + out);
    const std::string tail = r.output.substr(r.output.size() > 4000 ? r.output.size() - 4000 : 0);
    EXPECT_EQ(r.status, 0) << tail;
    EXPECT_NE(r.output.find("comparison passed"), std::string::npos) << tail;
  }

 private:
  std::filesystem::path work_;
};

TEST_F(NormMaskNets, SmallNetsPassTheCheck) {
  compile_checked("instance_norm", "[1,6,8,8]");
  compile_checked("group_norm", "[2,16,5,5]");
  compile_checked("triangles", "[2,7,9]");
  compile_checked("to_int32", "[1,3,4,4]");
  compile_checked("softmax_channels", "[2,10,4,4]");
  compile_checked("linear_rank3", "[1,10,64]");
}

TEST_F(NormMaskNets, Densenet121PassesTheCheck) { compile_checked("densenet121", "[1,3,64,64]"); }

}  // namespace
