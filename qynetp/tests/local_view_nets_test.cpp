// Splits and joins of tensors of five and six axes between element-wise
// layers, so that they may run in a layer group, whose local view keeps
// only some axes apart: along every axis, each compiled by qynetp for the
// QY7104X with the check against PyTorch, in FP32 and FP16.
#include <gtest/gtest.h>

#include <string>

#include "torch_fixtures.h"

namespace {

const char* kNetsScript = R"PY(
class Split(torch.nn.Module):
    def __init__(self, axis):
        super().__init__()
        self.axis = axis

    def forward(self, x):
        a, b = torch.relu(x).split([1, x.size(self.axis) - 1], self.axis)
        return torch.relu(b) + 1, a * 2


class Cat(torch.nn.Module):
    def __init__(self, axis):
        super().__init__()
        self.axis = axis

    def forward(self, x):
        return torch.relu(torch.cat([torch.relu(x), x * 2], self.axis)) + 1


for axis in range(6):
    torch.jit.trace(Split(axis), torch.rand(2, 3, 4, 5, 6, 7)).save("%s/split_%d.pt" % (out, axis))
    torch.jit.trace(Cat(axis), torch.rand(2, 3, 4, 5, 6, 7)).save("%s/cat_%d.pt" % (out, axis))


# One long row read by several layers (the generator's net): the group
# folds the row over the lanes in a view of more elements than the row
# holds (32769 as 64 x 513), and the ceil's last slice ends inside it.
class LongRow(torch.nn.Module):
    def __init__(self, n):
        super().__init__()
        self.register_buffer("c", torch.randn(1, n, generator=torch.Generator().manual_seed(n)))

    def forward(self, x):
        y = torch.cumsum(x, -2)
        return (y, torch.nn.functional.adaptive_avg_pool1d(y, [1]), torch.lt(torch.ceil(x), 0.0),
                y * self.c, x + x)


for n in (4099, 32767, 32769, 40961):
    torch.jit.trace(LongRow(n), torch.rand(1, 1, n)).save("%s/long_row_%d.pt" % (out, n))


# Layers of a group reading a tensor of one axis (a single element too):
# the local view's channels are 1 there.
class OneAxis(torch.nn.Module):
    def __init__(self, form):
        super().__init__()
        self.form = form

    def forward(self, x, y):
        if self.form == "relu":
            return torch.relu(x) * 2.0
        if self.form == "relu_sum":
            return torch.relu(x) * x.sum()
        if self.form == "add":
            return (x + y) * 2.0
        return torch.relu(x).view(1, -1) * 2.0


for form in ("relu", "relu_sum", "add", "view"):
    for n in (1, 2, 7):
        torch.jit.trace(OneAxis(form), (torch.rand(n), torch.rand(n))).save(
            "%s/one_axis_%s_%d.pt" % (out, form, n))
)PY";

const std::string& nets() {
  static const std::string dir = [] {
    if (!qytest::python_has_module("torch")) return std::string();
    return qytest::make_fixture_dir(kNetsScript);
  }();
  return dir;
}

class LocalViewNets : public ::testing::Test {
 protected:
  void SetUp() override {
    if (nets().empty()) GTEST_SKIP() << "Debian's python3 lacks torch";
    work_ = qytest::make_temp_dir();
    ASSERT_FALSE(work_.empty());
  }
  void compile_checked(const std::string& name, const std::string& shape, const char* mode) {
    SCOPED_TRACE(name + " " + shape + " " + mode);
    const std::string out = work_ + "/out" + std::to_string(++runs_);
    const qytest::CommandResult r = qytest::run_command(
        "cd '" + work_ + "' && " + mode + QYNETP_TOOL + " --model=" + nets() + "/" + name +
        ".pt --shapes=" + shape + " --target=QY7104X --cmp=true --outdir=" + out);
    EXPECT_EQ(r.status, 0) << qytest::log_tail(r.output);
    EXPECT_NE(r.output.find("comparison passed"), std::string::npos) << qytest::log_tail(r.output);
  }

  std::string work_;
  int runs_ = 0;
};

// Every axis of five and six axes, 70 channels (two lane rounds, the last
// one short), batch 2.
TEST_F(LocalViewNets, SplitsAndJoinsAlongEveryAxisPassTheCheck) {
  const struct {
    int axes;
    const char* shape;
  } shapes[] = {{5, "[2,3,4,5,6]"}, {5, "[2,70,9,5,6]"}, {6, "[2,3,4,5,6,7]"}};
  for (const char* mode : {"", "QYCOMPILER_LAYER_DTYPE_MODE=fp16 "})
    for (const auto& s : shapes)
      for (int axis = 0; axis < s.axes; ++axis) {
        compile_checked("split_" + std::to_string(axis), s.shape, mode);
        compile_checked("cat_" + std::to_string(axis), s.shape, mode);
      }
}

// A view folded over more elements than the tensor holds ends inside the
// last slice: only the tensor's own elements are compared, none read past
// its end.
TEST_F(LocalViewNets, LongRowFoldedOverTheLanesPassesTheCheck) {
  for (const char* mode : {"", "QYCOMPILER_LAYER_DTYPE_MODE=fp16 "})
    for (int n : {4099, 32767, 32769, 40961})
      compile_checked("long_row_" + std::to_string(n), "[1,1," + std::to_string(n) + "]", mode);
}

// A tensor of one axis, of one, two and seven elements, through a relu,
// an element-wise sum and a reshape of a layer group.
TEST_F(LocalViewNets, OneAxisTensorsThroughGroupedLayersPassTheCheck) {
  for (const char* mode : {"", "QYCOMPILER_LAYER_DTYPE_MODE=fp16 "})
    for (const char* form : {"relu", "relu_sum", "add", "view"})
      for (int n : {1, 2, 7}) {
        const std::string s = "[" + std::to_string(n) + "]";
        compile_checked(std::string("one_axis_") + form + "_" + std::to_string(n), s + "," + s,
                        mode);
      }
}

}  // namespace
