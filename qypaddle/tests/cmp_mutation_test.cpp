// The result check of qypaddle's compiles cannot be fooled: the Paddle
// small CNN compiled for the QY7104X passes against Paddle's values; one
// element of one reference per layer kind moved beyond its bound, or a
// reference scaled by 1.01, stops the compile naming that layer, with no
// model file.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cmp_mutation_harness.h"
#include "paddle_test_util.h"

namespace cmp_mutation_qypaddle {

TEST(QypaddleCmpMutation, EachLayerKindsSpoiledReferenceStopsTheCompile) {
  if (pdtest::converter_fixtures().empty())
    GTEST_SKIP() << "no PaddlePaddle venv at " QY_PADDLE_PYTHON " (install-deps.sh)";
  const std::string model = pdtest::converter_fixtures() + "/small_cnn";
  const std::vector<std::string> names = pdtest::read_lines(model + "/names.txt");
  ASSERT_EQ(names.size(), 2u);
  const qytest::HarnessResult h = qytest::expect_every_mutation_fails(
      [&](const std::string& var, const std::string& value, const std::string& outdir) {
        const std::string env = qytest::env_prefix(var, value);
        return qytest::run_command(
            env + " CMODEL_GLOBAL_MEM_SIZE=0x20000000 " QYPADDLE_TOOL " --model=" + model +
            " --shapes='[1,3,16,16]' --target=QY7104X "
            "--cmp=true --output_names='" +
            names[1] + "," + names[0] + "' --outdir=" + outdir);
      },
      "compilation.qymodel");
  EXPECT_GE(h.picked.size(), 3u) << qytest::kinds_of(h.picked);
  EXPECT_GE(h.borders, 1);
  std::printf("[ small_cnn ] spoiled %zu times, kinds %s\n", h.tried.size(),
              qytest::kinds_of(h.picked).c_str());
}

// The same for batch norms over more channels than the chip has lanes in
// the 16-bit float modes: their results are held to the layer on the
// chip's input, and a spoiled reference still stops the compile.
TEST(QypaddleCmpMutation, WideHalfPrecisionBatchNormsSpoiledReferencesStopTheCompile) {
  if (pdtest::converter_fixtures().empty())
    GTEST_SKIP() << "no PaddlePaddle venv at " QY_PADDLE_PYTHON " (install-deps.sh)";
  const std::string model = pdtest::converter_fixtures() + "/wide_bn128";
  for (const char* mode : {"fp16", "bf16"}) {
    const qytest::HarnessResult h = qytest::expect_every_mutation_fails(
        [&](const std::string& var, const std::string& value, const std::string& outdir) {
          return qytest::run_command(
              qytest::env_prefix(var, value) + " QYCOMPILER_LAYER_DTYPE_MODE=" + mode +
              " CMODEL_GLOBAL_MEM_SIZE=0x20000000 " QYPADDLE_TOOL " --model=" + model +
              " --shapes='[1,128,8,8]' --target=QY7104X --cmp=true --outdir=" + outdir);
        },
        "compilation.qymodel");
    EXPECT_GE(h.picked.size(), 1u) << mode << " " << qytest::kinds_of(h.picked);
    std::printf("[ wide_bn128 %s ] spoiled %zu times, kinds %s\n", mode, h.tried.size(),
                qytest::kinds_of(h.picked).c_str());
  }
}

// The classifier heads' matrix product and adaptive average pool in the
// 16-bit modes, judged on the chip's input: their spoiled references (an
// element moved by twice its bound, the whole scaled by 1.01) still stop
// the compile naming them.
TEST(QypaddleCmpMutation, SixteenBitClassifierHeadsSpoiledReferencesStopTheCompile) {
  if (pdtest::converter_fixtures().empty())
    GTEST_SKIP() << "no PaddlePaddle venv at " QY_PADDLE_PYTHON " (install-deps.sh)";
  const struct {
    const char* model;
    const char* shape;
    const char* kind;  // the kind judged on the chip's input that must be spoiled
  } heads[] = {{"head", "[1,32,8,8]", "QYNET_BATCH_MATMUL"},
               {"adaptive_head", "[1,16,4,4]", "QYNET_ADAPTIVEPOOLING"}};
  for (const auto& head : heads)
    for (const char* mode : {"bf16", "fp16"}) {
      const std::string model = pdtest::converter_fixtures() + "/" + head.model;
      const qytest::HarnessResult h = qytest::expect_every_mutation_fails(
          [&](const std::string& var, const std::string& value, const std::string& outdir) {
            return qytest::run_command(
                qytest::env_prefix(var, value) + " QYCOMPILER_LAYER_DTYPE_MODE=" + mode +
                " CMODEL_GLOBAL_MEM_SIZE=0x20000000 " QYPADDLE_TOOL " --model=" + model +
                " --shapes='" + head.shape + "' --target=QY7104X --cmp=true --outdir=" + outdir);
          },
          "compilation.qymodel");
      EXPECT_NE(qytest::kinds_of(h.picked).find(head.kind), std::string::npos)
          << head.model << " " << mode << " " << qytest::kinds_of(h.picked);
      std::printf("[ %s %s ] spoiled %zu times, kinds %s\n", head.model, mode, h.tried.size(),
                  qytest::kinds_of(h.picked).c_str());
    }
}

}  // namespace cmp_mutation_qypaddle
