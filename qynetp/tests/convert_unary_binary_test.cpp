// The element-wise, clamp and reshape converters on modules traced and
// scripted by Debian's Python: the layers they record, and what those layers
// compute (numpy's interpreter of the recorded layers) against torch.
#include <gtest/gtest.h>
#include <torch/script.h>

#include <string>
#include <utility>
#include <vector>

#include "front_end_fixtures.h"
#include "layer_dump.h"
#include "qynn/framework/op.h"

namespace {

// Every case "<name>" is a module "<name>.pt" with inputs "<name>_in<k>.npy"
// (also in "<name>_values.pt" as in<k>) and torch's result "<name>_out.npy".
const char* kScript = R"PY(
import numpy as np
import torch.nn.functional as F
from typing import List

torch.manual_seed(62)


class Fn(torch.nn.Module):
    def __init__(self, fn):
        super().__init__()
        self.fn = fn

    def forward(self, *xs):
        return self.fn(*xs)


def emit(name, module, inputs):
    module.save(out + "/" + name + ".pt")
    with torch.no_grad():
        expected = module(*[x.clone() for x in inputs])
    values = {}
    for k, x in enumerate(inputs):
        arr = x.numpy()
        if arr.dtype == np.int64:
            arr = arr.astype(np.int32)
        np.save(out + "/%s_in%d.npy" % (name, k), arr)
        values["in%d" % k] = x
    np.save(out + "/" + name + "_out.npy", expected.numpy())
    save_values(name + "_values.pt", values)


def traced(name, fn, *inputs):
    emit(name, torch.jit.trace(Fn(fn), tuple(x.clone() for x in inputs)), inputs)


def scripted(name, module, *inputs):
    emit(name, torch.jit.script(module), inputs)


x = torch.randn(2, 3, 4)
y = torch.randn(2, 3, 4)
pos = torch.rand(2, 3, 4) + 0.05
img = torch.randn(2, 3, 5, 5)

traced("relu", torch.relu, x)
traced("relu_", lambda t: torch.relu_(t), x)
traced("add_tensors", lambda a, b: a + b, x, y)
traced("add_", lambda a, b: a.add_(b), x, y)
traced("flatten", lambda t: torch.flatten(t, 1), img)
)PY";

const std::string& fixture_dir() {
  static const std::string dir =
      qytest::python_has_module("torch") ? qytest::make_fixture_dir(kScript) : std::string();
  return dir;
}

std::string fixture(const std::string& file) { return fixture_dir() + "/" + file; }

class ConvertElementwise : public ::testing::Test {
 protected:
  void SetUp() override {
    if (fixture_dir().empty()) GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
  }
};

// Converts case `name` with its saved inputs, dumps the layers and has the
// interpreter compare the forward's output with torch's within `tol`.
// Runs in the calling (child) process.
void expect_layers_compute_torch(const std::string& name, int inputs, double tol = 1e-5) {
  const torch::jit::Module values = torch::jit::load(fixture(name + "_values.pt"));
  std::vector<c10::IValue> args;
  for (int k = 0; k < inputs; ++k) args.emplace_back(values.attr("in" + std::to_string(k)));
  const qytest::ConvertedForward c = qytest::convert_forward(fixture(name + ".pt"), args);
  const std::string dir = qytest::make_temp_dir();
  ASSERT_TRUE(qytest::dump_layers(c.handle, dir));
  std::vector<std::pair<std::string, std::string>> ins;
  for (int k = 0; k < inputs; ++k) {
    ins.emplace_back(qy::input(c.graph, k + 1), fixture(name + "_in" + std::to_string(k) + ".npy"));
  }
  ASSERT_EQ(c.outputs.size(), 1u);
  const std::string tol_text = std::to_string(tol);
  const int status =
      qytest::run_layer_interpreter(dir, ins, {{c.outputs[0], fixture(name + "_out.npy")}},
                                    "--atol " + tol_text + " --rtol " + tol_text, dir + "/log");
  EXPECT_EQ(status, 0) << name << "\n" << qytest::read_text(dir + "/log") << "dump: " << dir;
  std::error_code ignored;
  if (status == 0) std::filesystem::remove_all(dir, ignored);
  std::filesystem::remove_all(c.dir, ignored);
}

struct OracleCase {
  const char* name;
  int inputs;
};

class LayersComputeTorch : public ConvertElementwise,
                           public ::testing::WithParamInterface<OracleCase> {};

TEST_P(LayersComputeTorch, Within1e5) {
  const OracleCase c = GetParam();
  QY_FRONT_END_CHILD(expect_layers_compute_torch(c.name, c.inputs));
}

const OracleCase kOracleCases[] = {
    {"relu", 1}, {"relu_", 1}, {"add_tensors", 2}, {"add_", 2}, {"flatten", 1},
};

INSTANTIATE_TEST_SUITE_P(Cases, LayersComputeTorch, ::testing::ValuesIn(kOracleCases),
                         [](const ::testing::TestParamInfo<OracleCase>& info) {
                           std::string n = info.param.name;
                           for (char& ch : n) {
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return n + "_" + std::to_string(info.index);
                         });

}  // namespace
