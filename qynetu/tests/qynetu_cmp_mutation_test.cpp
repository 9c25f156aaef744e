// The result check of qynetu's compiles cannot be fooled: the 8-bit
// calibration of a small net (convolution, ReLU, max pooling, convolution,
// eltwise sum) compiled by the qynetu program for the QY7104X passes against
// libjfw's forward; one element of one reference per layer kind moved one
// unit beyond its allowance (one unit off where the kind is exact) stops the
// compile naming that layer, with no model file.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "cmp_mutation_harness.h"
#include "qynetu_test_util.h"

namespace cmp_mutation_qynetu {

std::string net_text() {
  return std::string(
             "name: \"net\"\nlayer { name: \"data\" type: \"Input\" top: \"data\" "
             "input_param { shape { dim: 1 dim: 3 dim: 8 dim: 8 } } }\n") +
         qynetu_test::conv3x3_layer("c1", "data", 3, 29) +
         "layer { name: \"r1\" type: \"ReLU\" bottom: \"c1\" top: \"r1\" }\n"
         "layer { name: \"p1\" type: \"Pooling\" bottom: \"r1\" top: \"p1\" pooling_param { "
         "pool: MAX kernel_size: 2 stride: 2 } }\n" +
         qynetu_test::conv3x3_layer("c2", "p1", 4, 23) +
         "layer { name: \"s\" type: \"Eltwise\" bottom: \"c2\" bottom: \"p1\" top: \"s\" "
         "eltwise_param { operation: SUM } }\n"
         "layer { name: \"out\" type: \"Output\" bottom: \"s\" }\n";
}

TEST(QynetuCmpMutation, EachLayerKindsSpoiledReferenceStopsTheCompile) {
  const std::string dir = qynetu_test::scratch_dir("cmp_mutation");
  ASSERT_TRUE(qynetu_test::write_jmodel(dir, "net", net_text()));
  ASSERT_EQ(qynetu_test::calibrate_net_by_max(dir, 4, ""), 0);
  const struct {
    const char* name;
    std::string model, weight;
  } cases[] = {
      {"8-bit net", dir + "/net_int8.prototxt", dir + "/net.int8jmodel"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const qytest::HarnessResult h = qytest::expect_every_mutation_fails(
        [&](const std::string& var, const std::string& value, const std::string& outdir) {
          const std::string env = qytest::env_prefix(var, value);
          return qytest::run_command("cd '" + dir + "' && " + env + " " + QYNETU_TOOL +
                                     " --model='" + c.model + "' --weight='" + c.weight +
                                     "' --shapes=[1,3,8,8] --target=QY7104X --cmp=true --outdir='" +
                                     outdir + "'");
        },
        "compilation.qymodel");
    // Both convolutions, the pooling and the sum, each in 8 bits.
    EXPECT_GE(h.picked.size(), 4u) << qytest::kinds_of(h.picked);
    EXPECT_GE(h.borders, 1);
    for (const qytest::CheckedTensor& t : h.picked) EXPECT_FALSE(t.is_float()) << t.tensor;
    std::printf("[ %s ] spoiled %zu times, kinds %s\n", c.name, h.tried.size(),
                qytest::kinds_of(h.picked).c_str());
  }
}

}  // namespace cmp_mutation_qynetu
