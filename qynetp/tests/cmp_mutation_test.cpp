// The result check of qynetp's compiles cannot be fooled: a traced float
// CNN (convolution, batch norm, ReLU, max pooling, residual add, adaptive
// average pooling, linear) compiled for the QY7104X, statically and with
// --dyn, passes against PyTorch's values; one element of one reference per
// layer kind moved beyond its bound, or a reference scaled by 1.01, stops
// the compile naming that layer, with no model file (for --dyn: of each
// net output, the tensors a dynamic run compares by the element rule).
#include <gtest/gtest.h>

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

}  // namespace cmp_mutation_qynetp
