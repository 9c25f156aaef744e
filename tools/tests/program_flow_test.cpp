// The steps the TorchScript, TensorFlow and PaddlePaddle compile programs
// share: which step a mode runs, the model every mode but the op list needs,
// and the chip's result check.
#include "common/program_flow.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/data.h"

namespace {

int run(int mode, const std::string& model, std::string* said) {
  const std::vector<qy_flow::mode_step> steps = {{qy::kCompile, [] { return 7; }},
                                                 {qy::kOpList, [] { return 4; }}};
  testing::internal::CaptureStdout();
  const int status = qy_flow::run_mode(mode, model, "No model file given.", steps);
  *said = testing::internal::GetCapturedStdout();
  return status;
}

TEST(ProgramFlow, AModeRunsItsStepAndAllButTheOpListNeedAModel) {
  std::string said;
  EXPECT_EQ(run(qy::kCompile, "m.pt", &said), 7);
  EXPECT_EQ(said, "");
  EXPECT_EQ(run(qy::kOpList, "", &said), 4);
  EXPECT_EQ(said, "");
  EXPECT_EQ(run(qy::kCompile, "", &said), -1);
  EXPECT_EQ(said, "No model file given.\n");
  // A mode the program has no step for ends the run with one line (the
  // child sends standard output to stderr).
  EXPECT_EXIT(
      {
        dup2(2, 1);
        qy_flow::run_mode(qy::kDump, "m.pt", "No model file given.",
                          {{qy::kCompile, [] { return 7; }}});
      },
      testing::ExitedWithCode(255), "^Unsupported mode.\n$");
}

// On a chip without a C model a check asked for is refused with one line and
// status 255; the default one is dropped; saving a jmodel checks on the host.
TEST(ProgramFlow, ACheckOnAChipWithoutACModel) {
  EXPECT_FALSE(qy_flow::lacks_comparison(true, qy::kCompile, "QY7104X", true));
  EXPECT_FALSE(qy_flow::lacks_comparison(false, qy::kCompile, "QY7104", true));
  EXPECT_FALSE(qy_flow::lacks_comparison(true, qy::kSaveJmodel, "QY7104", true));
  EXPECT_TRUE(qy_flow::lacks_comparison(true, qy::kCompile, "QY7104", false));
  EXPECT_EXIT(
      {
        dup2(2, 1);
        qy_flow::lacks_comparison(true, qy::kCompile, "QY7102", true);
      },
      testing::ExitedWithCode(255),
      "^--cmp=true needs the C model of the target chip, and QY7102 ");
}

}  // namespace
