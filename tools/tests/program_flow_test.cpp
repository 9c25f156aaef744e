// The steps the TorchScript, TensorFlow and PaddlePaddle compile programs
// share: which step a mode runs, the model every mode but the op list needs,
// and the chip's result check.
#include "common/program_flow.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "common/data.h"
#include "interface/qycompiler_if.h"
#include "test_util.h"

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
  // A mode the program has no step for ends the run with one line that
  // gives the modes it has (the child sends standard output to stderr).
  EXPECT_EXIT(
      {
        dup2(2, 1);
        qy_flow::run_mode(qy::kDump, "m.pt", "No model file given.",
                          {{qy::kCompile, [] { return 7; }}});
      },
      testing::ExitedWithCode(255),
      "^Unsupported mode. --mode=2 is none of this program's modes: give 0\n$");
  const std::vector<qy_flow::mode_step> steps = {
      {qy::kCompile, [] {}}, {qy::kSaveJmodel, [] {}}, {qy::kOpList, [] {}}};
  EXPECT_EQ(qy_flow::mode_choices(9, steps),
            "--mode=9 is none of this program's modes: give 0, 1 or 4");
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

// The end of a finished run skips the frameworks' static destructors, not
// ours: what an unfinished compile started is removed as at a plain exit,
// and every buffered line (the C and C++ streams, a file left open) reaches
// its file; the status is 0.
TEST(ProgramFlow, AFinishedRunEndsWithTheProgramsOwnExitWorkDone) {
  const std::string dir = qytest::make_temp_dir();
  const std::string said = dir + "/said.txt", kept = dir + "/kept.txt", unfinished = dir + "/c";
  EXPECT_EXIT(
      {
        if (std::freopen(said.c_str(), "w", stdout) == nullptr) _exit(3);
        if (create_qycompiler_dir("QY7104X", unfinished.c_str()) == nullptr) _exit(4);
        // Written beside the output folder until the compile has ended.
        const char* fresh = qycompiler_staged_folder(unfinished.c_str());
        if (fresh == nullptr || !std::filesystem::exists(std::string(fresh) + "/io_info.dat"))
          _exit(5);
        std::FILE* open_file = std::fopen(kept.c_str(), "w");
        if (open_file == nullptr) _exit(6);
        std::fputs("left open", open_file);
        std::printf("printf, ");
        std::cout << "cout";
        qy_flow::end_finished_run();
      },
      testing::ExitedWithCode(0), "");
  EXPECT_FALSE(std::filesystem::exists(unfinished + "/io_info.dat"));
  // The run made the folder: it goes with what the run wrote.
  EXPECT_FALSE(std::filesystem::exists(unfinished));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir),
                          std::filesystem::directory_iterator()),
            2);  // said.txt and kept.txt
  const auto text = [](const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(text(said), "printf, cout");
  EXPECT_EQ(text(kept), "left open");
}

// The output folder's io_info.dat, copied into the run's stage before a
// mode rewrites it: a copy that cannot be written ends the run with one line
// naming the file and why, and the earlier file stays.
TEST(ProgramFlow, ACopyOfIoInfoThatCannotBeWrittenSaysWhy) {
  const std::string dir = qytest::make_temp_dir();
  const std::string out = dir + "/out", said = dir + "/said.txt";
  std::filesystem::create_directories(out);
  const std::string earlier(4096, 'x');
  std::ofstream(out + "/io_info.dat", std::ios::binary) << earlier;
  struct rlimit small;
  small.rlim_cur = small.rlim_max = 1024;
  EXPECT_EXIT(
      {
        if (std::freopen(said.c_str(), "w", stdout) == nullptr) _exit(3);
        signal(SIGXFSZ, SIG_IGN);
        setrlimit(RLIMIT_FSIZE, &small);
        qy_flow::rewritten_output output(out);
        _exit(4);
      },
      testing::ExitedWithCode(255), "");
  std::ifstream in(said);
  const std::string text(std::istreambuf_iterator<char>(in), {});
  EXPECT_EQ(text, "cannot write " + out + "/io_info.dat: File too large\n");
  std::ifstream kept(out + "/io_info.dat", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), earlier);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir),
                          std::filesystem::directory_iterator()),
            2);  // out and said.txt
}

// A net name that names the unified model's file is refused before anything
// runs when it holds a line break or begins with a dash (a listing or a
// command line would take it for two names or an option); the compile, which
// writes no file of that name, takes it.
TEST(ProgramFlow, ANetNameThatCannotNameAFileIsRefused) {
  const std::string dir = qytest::make_temp_dir();
  const std::string said = dir + "/said.txt";
  const struct {
    std::string name;
    int mode;
    std::string line;  // empty: taken
  } cases[] = {
      {"a\nb", qy::kSaveJmodel,
       "the net name a\\nb holds a line break: it names the file of the unified model; "
       "give a name without one\n"},
      {"-x", qy::kSaveJmodel,
       "the net name -x begins with a dash: it names the file of the unified model; "
       "give a name without one\n"},
      {"a-b", qy::kSaveJmodel, ""},
      {"-x", qy::kCompile, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " mode " + std::to_string(c.mode));
    char arg0[] = "program";
    char* argv[] = {arg0, nullptr};
    qy_flow::shared_flags flags;
    flags.mode = c.mode;
    flags.outdir = dir + "/out";
    flags.net_name = c.name;
    EXPECT_EXIT(
        {
          if (std::freopen(said.c_str(), "w", stdout) == nullptr) _exit(3);
          qy_flow::check_shared_flags(1, argv, flags);
          std::fflush(stdout);
          _exit(0);
        },
        testing::ExitedWithCode(c.line.empty() ? 0 : 255), "");
    std::ifstream in(said);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.line);
  }
}

}  // namespace
