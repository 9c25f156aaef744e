// Nets that real TorchScript models hand the front end: small traced (or
// scripted) modules, each compiled by the qynetp program for the QY7104X
// with every compiled result compared with the value PyTorch computes for
// the same node. A case passes the comparison, or stops with status 255
// and the line it names; never a signal, never a silent wrong net.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "torch_fixtures.h"

namespace {

// All fixtures in one Python run; cached in the build tree per script.
const char* kFaultsScript = R"PY(
import torch.nn.functional as F

torch.manual_seed(7)


class Fn(torch.nn.Module):
    def __init__(self, f, **buffers):
        super().__init__()
        self.f = f
        for k, v in buffers.items():
            self.register_buffer(k, v)

    def forward(self, *xs):
        return self.f(self, *xs)


def example(shape, dtype):
    if dtype == torch.float32:
        return torch.rand(*shape)
    return torch.randint(0, 9, shape, dtype=dtype)


def trace(name, f, *shapes, dtype=torch.float32, strict=True, **buffers):
    ex = tuple(example(s, dtype) for s in shapes)
    torch.jit.trace(Fn(f, **buffers).eval(), ex, strict=strict).save(out + "/" + name + ".pt")


def save(name, module):
    module.save(out + "/" + name + ".pt")


# Narrow from the end: a negative start, and start + length == 0.
trace("narrow_negative", lambda m, x: (x.narrow(-1, -3, 2) * 1, x.narrow(1, -2, 2) * 1), (2, 7))
# Reductions over negative axes.
trace("reduce_negative", lambda m, x: (x.mean(-1), x.sum(dim=(-2, -1)), x.amax(-1),
                                       x.amin(dim=(0, -1), keepdim=True)), (2, 3, 4))
# Every converter that takes an axis, with a negative one.
axis_cases = {
    "cat": lambda m, x: torch.cat([x, x * 2], -1),
    "stack": lambda m, x: torch.stack([x, x * 2], -1),
    "softmax": lambda m, x: torch.softmax(x, -1),
    "log_softmax": lambda m, x: torch.log_softmax(x, -2),
    "split": lambda m, x: tuple(t * 1 for t in x.split(3, -1)),
    "chunk": lambda m, x: tuple(t * 1 for t in x.chunk(3, -1)),
    "unbind": lambda m, x: tuple(t * 1 for t in x.unbind(-2)),
    "flatten": lambda m, x: x.flatten(-2, -1) * 1,
    "transpose": lambda m, x: x.transpose(-1, -3) * 1,
    "permute": lambda m, x: x.permute(-1, 0, -2) * 1,
    "squeeze": lambda m, x: (x.unsqueeze(-1) * 2).squeeze(-1),
    "select": lambda m, x: x.select(-1, -2) * 1,
    "gather": lambda m, x: torch.gather(x, -1, m.i),
    "cumsum": lambda m, x: x.cumsum(-1),
    "argmax": lambda m, x: (x + 1).argmax(-1),
    "glu": lambda m, x: F.glu(x, -2),
}
for name, f in axis_cases.items():
    trace("axis_" + name, f, (2, 4, 5), i=torch.randint(0, 5, (2, 4, 3)))
# Integer sums beyond 2^24 stay exact.
trace("cumsum_int", lambda m, x: x.cumsum(-1), (1, 2, 8), dtype=torch.int32)
# Crossed bounds: PyTorch gives max everywhere.
trace("hardtanh_crossed", lambda m, x: F.hardtanh(x, 2.0, 1.0) * 1, (2, 3))
# Divisions with rounding, on tensors and on integer sizes.
trace("div_modes", lambda m, x, y: (torch.div(x, y, rounding_mode="trunc"),
                                    torch.div(x, y, rounding_mode="floor"),
                                    torch.div(x, -1.5, rounding_mode="trunc")), (2, 5), (2, 5))
trace("div_sizes", lambda m, x: x.reshape(torch.div(x.size(1), 2, rounding_mode="trunc"),
                                          torch.div(x.size(0) * 2, 1, rounding_mode="floor"), 2),
      (3, 4, 2))
trace("remainder_floor_divide", lambda m, x: (torch.remainder(x, 3), torch.floor_divide(x, 3),
                                              torch.remainder(x, -2.5), x // 1.5), (2, 5))


def put_two(m, x):
    y = x.clone()
    y[m.i, m.j] = (x * 2).mean((0, 1))
    return y * 1


trace("index_put_two", put_two, (2, 4, 3), i=torch.tensor([0, 1, -1]), j=torch.tensor([2, 3, 0]))
trace("identity", lambda m, x: x, (2, 3))
trace("full_like", lambda m, x: x + torch.full_like(x, 3.5), (2, 3))
trace("nonzero_numpy", lambda m, x: tuple(t * 1 for t in torch.nonzero(x > 0.5, as_tuple=True)),
      (2, 3))


class ScalarTensor(torch.nn.Module):
    def forward(self, x):
        return x * torch.scalar_tensor(x.size(1))


class MaxPool(torch.nn.Module):
    def forward(self, x):
        return F.max_pool2d(x, [2, 2], [2, 2])


save("scalar_tensor", torch.jit.script(ScalarTensor()))
save("max_pool_scripted", torch.jit.script(MaxPool()))
save("conv_transpose_scripted", torch.jit.script(torch.nn.ConvTranspose2d(3, 4, 3, stride=2).eval()))
)PY";

const std::string& faults_dir() {
  static const std::string dir = [] {
    if (!qytest::python_has_module("torch")) return std::string();
    return qytest::make_fixture_dir(kFaultsScript);
  }();
  return dir;
}

struct FaultCase {
  const char* model;
  const char* shapes;
  const char* descs;  // empty: the program's default inputs
  // Empty: the compile passes the comparison; else the one line of a stop
  // with status 255.
  const char* stop;
};

std::ostream& operator<<(std::ostream& os, const FaultCase& c) { return os << c.model; }

class RealModelFaults : public ::testing::TestWithParam<FaultCase> {
 protected:
  void SetUp() override {
    if (faults_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
    work_ = qytest::make_temp_dir();
    ASSERT_FALSE(work_.empty());
  }

  qytest::CommandResult compile(const FaultCase& c) const {
    std::string args = std::string("--model=") + faults_dir() + "/" + c.model +
                       ".pt --target=QY7104X --cmp=true --outdir=" + work_ + "/out --shapes='" +
                       c.shapes + "'";
    if (*c.descs != '\0') args += std::string(" --descs='") + c.descs + "'";
    return qytest::run_command("cd '" + work_ + "' && LD_LIBRARY_PATH='" + QY_BINARY_DIR +
                               "/platform-lib' " + QYNETP_TOOL + " " + args);
  }

 private:
  std::string work_;
};

TEST_P(RealModelFaults, ComparedWithPyTorch) {
  const FaultCase& c = GetParam();
  const qytest::CommandResult r = compile(c);
  if (*c.stop == '\0') {
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("comparison passed"), std::string::npos) << r.output;
  } else {
    ASSERT_EQ(r.status, 255) << r.output;
    EXPECT_NE(r.output.find(c.stop), std::string::npos) << r.output;
  }
}

const char* kSigned = "[0, fp32, -10, 10], [1, fp32, 0.5, 3]";

const FaultCase kWrongNets[] = {
    {"narrow_negative", "[2,7]", "", ""},
    {"reduce_negative", "[2,3,4]", "", ""},
    {"axis_cat", "[2,4,5]", "", ""},
    {"axis_stack", "[2,4,5]", "", ""},
    {"axis_softmax", "[2,4,5]", "", ""},
    {"axis_log_softmax", "[2,4,5]", "", ""},
    {"axis_split", "[2,4,5]", "", ""},
    {"axis_chunk", "[2,4,5]", "", ""},
    {"axis_unbind", "[2,4,5]", "", ""},
    {"axis_flatten", "[2,4,5]", "", ""},
    {"axis_transpose", "[2,4,5]", "", ""},
    {"axis_permute", "[2,4,5]", "", ""},
    {"axis_squeeze", "[2,4,5]", "", ""},
    {"axis_select", "[2,4,5]", "", ""},
    {"axis_gather", "[2,4,5]", "", ""},
    {"axis_cumsum", "[2,4,5]", "", ""},
    {"axis_argmax", "[2,4,5]", "", ""},
    {"axis_glu", "[2,4,5]", "", ""},
    {"cumsum_int", "[1,2,8]", "[0, int32, 0, 67108864]", ""},
    {"hardtanh_crossed", "[2,3]", "[0, fp32, -3, 3]", ""},
};
INSTANTIATE_TEST_SUITE_P(WrongNets, RealModelFaults, ::testing::ValuesIn(kWrongNets),
                         [](const auto& info) { return std::string(info.param.model); });

const FaultCase kAborts[] = {
    {"div_modes", "[2,5], [2,5]", kSigned, ""},
    {"div_sizes", "[3,4,2]", "", ""},
    {"remainder_floor_divide", "[2,5]", kSigned, ""},
    {"index_put_two", "[2,4,3]", "", ""},
    {"identity", "[2,3]", "", ""},
    {"full_like", "[2,3]", "", ""},
    {"scalar_tensor", "[2,3]", "", ""},
    {"nonzero_numpy", "[2,3]", "", ""},
    {"max_pool_scripted", "[1,3,8,8]", "", ""},
    {"conv_transpose_scripted", "[1,3,5,5]", "", ""},
};
INSTANTIATE_TEST_SUITE_P(Aborts, RealModelFaults, ::testing::ValuesIn(kAborts),
                         [](const auto& info) { return std::string(info.param.model); });

}  // namespace
