// The result check of qynetp's compiles cannot be fooled: a traced float
// CNN (convolution, batch norm, ReLU, max pooling, residual add, adaptive
// average pooling, linear) compiled for the QY7104X, statically and with
// --dyn, passes against PyTorch's values; one element of one reference per
// layer kind moved beyond its bound, or a reference scaled by 1.01, stops
// the compile naming that layer, with no model file (for --dyn: of each
// net output, the tensors a dynamic run compares by the element rule).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "cmp_mutation_harness.h"
#include "torch_fixtures.h"

namespace cmp_mutation_qynetp {

const char* kNets = R"PY(
import subprocess
subprocess.check_call([sys.executable, MAKER, "--arch", "small_cnn", "--out",
                       out + "/small_cnn.pt", "--size", "16"])
)PY";

const std::string& nets() {
  static const std::string dir = [] {
    if (!qytest::python_has_module("torchvision")) return std::string();
    const std::string script = std::string("MAKER = '") + QYNETP_MODEL_MAKER + "'\n" + kNets;
    return qytest::make_fixture_dir(script.c_str());
  }();
  return dir;
}

TEST(QynetpCmpMutation, EachLayerKindsSpoiledReferenceStopsTheCompile) {
  if (nets().empty()) GTEST_SKIP() << "Debian's python3 lacks torch or torchvision";
  const struct {
    const char* name;
    const char* flags;
    size_t min_kinds;
  } cases[] = {{"float CNN", "", 4},
               // A dynamic run compares its net outputs by the element rule
               // (the linear layer's result here).
               {"float CNN, dynamic", " --dyn=true", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const qytest::HarnessResult h = qytest::expect_every_mutation_fails(
        [&](const std::string& var, const std::string& value, const std::string& outdir) {
          const std::string env = qytest::env_prefix(var, value);
          return qytest::run_command(env + " " + QYNETP_TOOL + " --model=" + nets() +
                                     "/small_cnn.pt --shapes=[1,3,16,16] --target=QY7104X" +
                                     c.flags + " --cmp=true --outdir=" + outdir);
        },
        "compilation.qymodel");
    EXPECT_GE(h.picked.size(), c.min_kinds) << qytest::kinds_of(h.picked);
    if (*c.flags == 0) EXPECT_EQ(h.borders, 1);
    std::printf("[ %s ] spoiled %zu tensors of kinds %s\n", c.name, h.tried.size(),
                qytest::kinds_of(h.picked).c_str());
  }
}


// A net whose second convolution subtracts channel pairs that the first
// made equal up to 2^-10 (exact on the chip and in PyTorch): its results
// are 1e-3 of its input's range and carry the first convolution's rounding
// whole, then a ReLU and an add of the two. The check had refused it,
// statically (the convolution) and in the dynamic run (the layer hook of
// the convolution, the net output): the bound took only the layer's own
// arithmetic. It passes now on inputs of several seeds, and its output
// scaled by 1.01 still stops the compile.
const char* kCarriedNet = R"PY(
class Carried(torch.nn.Module):
    def __init__(self):
        super().__init__()
        g = torch.Generator().manual_seed(5)
        base = torch.randn(4, 3, 3, 3, generator=g) * 0.3
        w1 = torch.empty(8, 3, 3, 3)
        w1[0::2] = base
        w1[1::2] = base * (1 + 2 ** -10)
        self.c1 = torch.nn.Conv2d(3, 8, 3, padding=1, bias=False)
        self.c1.weight.data = w1
        w2 = torch.zeros(4, 8, 1, 1)
        for k in range(4):
            w2[k, 2 * k + 1], w2[k, 2 * k] = 1, -1
        self.c2 = torch.nn.Conv2d(8, 4, 1, bias=False)
        self.c2.weight.data = w2

    def forward(self, x):
        c = self.c2(self.c1(x))
        return c + torch.relu(c)


torch.jit.trace(Carried().eval(), torch.randn(1, 3, 16, 16)).save(out + "/carried.pt")
)PY";

TEST(QynetpCmpMutation, ALayerCarryingItsInputsDeviationIsNotRefused) {
  if (!qytest::python_has_module("torch")) GTEST_SKIP() << "Debian's python3 lacks torch";
  const std::string dir = qytest::make_fixture_dir(kCarriedNet);
  ASSERT_FALSE(dir.empty());
  for (const char* flags : {"", " --dyn=true"}) {
    for (const char* seed : {"1", "2", "3"}) {
      SCOPED_TRACE(std::string("flags '") + flags + "' seed " + seed);
      const std::string outdir = qytest::make_temp_dir();
      const std::string cmd = std::string(QYNETP_TOOL) + " --model=" + dir +
                              "/carried.pt --shapes=[1,3,16,16] --target=QY7104X --cmp=true" +
                              flags + " --seed=" + seed + " --outdir=" + outdir;
      const qytest::CommandResult r = qytest::run_command(cmd);
      EXPECT_EQ(r.status, 0) << r.output.substr(r.output.size() > 3000 ? r.output.size() - 3000 : 0);
      EXPECT_NE(r.output.find("Compiling succeeded."), std::string::npos);
      const qytest::CommandResult s =
          qytest::run_command(qytest::env_prefix("QYCOMPILER_CMP_MUTATE", "ELTWISE_BINARY:all:x1.01") +
                              " " + cmd + "_spoiled");
      EXPECT_NE(s.status, 0);
      EXPECT_NE(s.output.find("aten::add"), std::string::npos)
          << s.output.substr(s.output.size() > 3000 ? s.output.size() - 3000 : 0);
    }
  }
}

// Logits of about 1e4 with differences of order 1 (an FC whose weight rows
// are one common row times 3000 plus noise of 0.3) feed a softmax or a
// log-softmax: the FC's FP32 roundings (1e-3 of a logit) move the
// probabilities by 1e-4 of themselves, far beyond the softmax's own
// arithmetic. The dynamic run had refused them at the softmax while the
// static check passed; both pass now on inputs of two kinds and several
// seeds, and the output scaled by 1.01 or one element moved by 250 times
// its own rule (at most 1 % of the range) still stops the dynamic compile
// naming the softmax.
const char* kLargeLogitsNet = R"PY(
import os
import numpy as np
class LargeLogits(torch.nn.Module):
    def __init__(self, log):
        super().__init__()
        g = torch.Generator().manual_seed(11)
        row = torch.randn(16, generator=g) * 3000
        self.fc = torch.nn.Linear(16, 10)
        self.log = log
        with torch.no_grad():
            self.fc.weight.copy_(row + torch.randn(10, 16, generator=g) * 0.3)
            self.fc.bias.copy_(torch.randn(10, generator=g))

    def forward(self, x):
        y = self.fc(x)
        return torch.log_softmax(y, 1) if self.log else torch.softmax(y, 1)


for name, log in (("softmax", False), ("log_softmax", True)):
    torch.jit.trace(LargeLogits(log).eval(), torch.randn(4, 16)).save(out + "/" + name + ".pt")
for kind in ("normal", "uniform"):
    for seed in (0, 1, 2):
        g = np.random.default_rng(seed)
        x = g.standard_normal((4, 16)) if kind == "normal" else g.uniform(-1, 1, (4, 16))
        os.makedirs("%s/%s%d" % (out, kind, seed))
        np.save("%s/%s%d/input0.npy" % (out, kind, seed), x.astype(np.float32))
)PY";

TEST(QynetpCmpMutation, LargeLogitsSoftmaxCarriesItsInputsDeviationInTheDynamicRun) {
  if (!qytest::python_has_module("torch")) GTEST_SKIP() << "Debian's python3 lacks torch";
  const std::string dir = qytest::make_fixture_dir(kLargeLogitsNet);
  ASSERT_FALSE(dir.empty());
  auto tail = [](const std::string& s) { return s.substr(s.size() > 3000 ? s.size() - 3000 : 0); };
  for (const char* net : {"softmax", "log_softmax"}) {
    const std::string op = std::string("aten::") + net;
    for (const char* flags : {"", " --dyn=true"}) {
      for (const char* in : {"normal0", "normal1", "normal2", "uniform0", "uniform1", "uniform2"}) {
        SCOPED_TRACE(std::string(net) + " flags '" + flags + "' input " + in);
        const std::string outdir = qytest::make_temp_dir();
        const std::string cmd = std::string(QYNETP_TOOL) + " --model=" + dir + "/" + net +
                                ".pt --shapes=[4,16] --input_folder=" + dir + "/" + in +
                                " --target=QY7104X --cmp=true" + flags + " --outdir=" + outdir;
        const qytest::CommandResult r = qytest::run_command(cmd);
        EXPECT_EQ(r.status, 0) << tail(r.output);
        EXPECT_NE(r.output.find("Compiling succeeded."), std::string::npos);
        if (*flags == 0 || in[std::strlen(in) - 1] == '2') continue;
        for (const char* spoil :
             {"SOFTMAX:all:x1.01", "SOFTMAX:random:250b", "SOFTMAX:last:250b"}) {
          SCOPED_TRACE(spoil);
          const qytest::CommandResult s = qytest::run_command(
              qytest::env_prefix("QYCOMPILER_CMP_MUTATE", spoil) + " " + cmd + "_spoiled");
          EXPECT_NE(s.status, 0);
          EXPECT_NE(s.output.find("type=QYNET_SOFTMAX"), std::string::npos) << tail(s.output);
          EXPECT_NE(s.output.find(op), std::string::npos) << tail(s.output);
          EXPECT_EQ(s.output.find("Compiling succeeded."), std::string::npos);
        }
      }
    }
  }
}

// The checked compile lets go of each reference once no comparison is left
// to read it. Here the ReLU's result is read again by the last layer (the
// multiply) and the net's output is a flatten of that: the unchanged compile
// must find every reference where it was, and a spoiled early or late value
// must still stop it. The values (34 MB each) are larger than any block
// the C library keeps for reuse (32 MiB at most): a buffer let go too soon
// goes back to the system or is reused, so reading it fails the compile
// instead of passing on bytes that happened to survive.
const char* kLateReaderNet = R"PY(
class LateReader(torch.nn.Module):
    def forward(self, x):
        a = torch.relu(x)
        b = a * 0.5 + 1.0
        return torch.flatten(b * a, 2)


torch.jit.trace(LateReader().eval(), torch.randn(1, 4, 1536, 1400)).save(out + "/late_reader.pt")
)PY";

TEST(QynetpCmpMutation, AValueReadByALateLayerKeepsItsReferenceToItsLastReader) {
  if (!qytest::python_has_module("torch")) GTEST_SKIP() << "Debian's python3 lacks torch";
  const std::string dir = qytest::make_fixture_dir(kLateReaderNet);
  ASSERT_FALSE(dir.empty());
  auto tail = [](const std::string& s) { return s.substr(s.size() > 3000 ? s.size() - 3000 : 0); };
  const std::string outdir = qytest::make_temp_dir();
  const std::string cmd = std::string(QYNETP_TOOL) + " --model=" + dir +
                          "/late_reader.pt --shapes=[1,4,1536,1400] --target=QY7104X --cmp=true" +
                          " --outdir=" + outdir;
  const qytest::CommandResult r = qytest::run_command(cmd);
  EXPECT_EQ(r.status, 0) << tail(r.output);
  EXPECT_NE(r.output.find("Compiling succeeded."), std::string::npos) << tail(r.output);
  EXPECT_TRUE(std::filesystem::exists(outdir + "/compilation.qymodel"));
  const struct {
    const char* spoil;
    const char* layer;
  } spoils[] = {{"RELU:all:x1.01", "aten::relu"}, {"ELTWISE_BINARY:all:x1.01", "aten::mul"}};
  for (const auto& c : spoils) {
    SCOPED_TRACE(c.spoil);
    const std::string spoiled = outdir + "_spoiled";
    const qytest::CommandResult s = qytest::run_command(
        qytest::env_prefix("QYCOMPILER_CMP_MUTATE", c.spoil) + " " + cmd + "_spoiled");
    EXPECT_NE(s.status, 0);
    EXPECT_NE(s.output.find("result check failed"), std::string::npos) << tail(s.output);
    EXPECT_NE(s.output.find(c.layer), std::string::npos) << tail(s.output);
    EXPECT_EQ(s.output.find("Compiling succeeded."), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(spoiled + "/compilation.qymodel"));
  }
}

}  // namespace cmp_mutation_qynetp
