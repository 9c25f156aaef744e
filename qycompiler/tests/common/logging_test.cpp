// The logging wrapper and the fatal-assertion convention of the library.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <string>

#include "qycompiler_log.h"
#include "test_util.h"

using ::testing::AllOf;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

void log_to_stderr(int v, bool prefix = true) {
  FLAGS_logtostderr = true;
  FLAGS_log_prefix = prefix;
  qylog::set_v(v);
}

void failing_lookup(int id) {
  void* layer = nullptr;
  QY_ASSERT(layer != nullptr, "layer_id = %d", id);
}

TEST(FatalAssertionDeath, TwoLinesTraceAndStatus255) {
  // Condition line, message line with the prefix once; the call stack only
  // at the debug level: the programs' default level 3 shows the lines alone.
  EXPECT_EXIT(
      {
        log_to_stderr(4);
        failing_lookup(7);
      },
      ExitedWithCode(255),
      "\\[QYCompiler:F\\] layer != nullptr\n.*\\[QYCompiler:F\\] ASSERT info: layer_id = 7\n"
      "(.|\n)*\\[QYCompiler:D\\] Obtained [0-9]+ stack frames\\.");
  EXPECT_EXIT(
      {
        log_to_stderr(3);
        failing_lookup(8);
      },
      ExitedWithCode(255),
      AllOf(HasSubstr("] layer != nullptr\n"), HasSubstr("] ASSERT info: layer_id = 8\n"),
            Not(HasSubstr("stack frames"))));
}

TEST(FatalAssertionDeath, VerbosityZeroHasNoTrace) {
  EXPECT_EXIT(
      {
        log_to_stderr(0);
        failing_lookup(1);
      },
      ExitedWithCode(255),
      AllOf(HasSubstr("] layer != nullptr\n"), HasSubstr("] ASSERT info: layer_id = 1\n"),
            Not(HasSubstr("stack frames"))));
}

TEST(FatalAssertionDeath, NoMessageAndAlwaysFailing) {
  EXPECT_EXIT(
      {
        log_to_stderr(0);
        QY_ASSERT(0);
      },
      ExitedWithCode(255), "\\] 0\n.*ASSERT info: none\\.\n");
}

TEST(FatalAssertionDeath, AMessageWithThePrefixKeepsOneOfIt) {
  // Callers that wrote the whole information line themselves: the prefix is
  // not doubled ("ASSERT info: ASSERT info: axis 9").
  EXPECT_EXIT(
      {
        log_to_stderr(0);
        QY_ASSERT(1 == 2, "ASSERT info: axis %d", 9);
      },
      ExitedWithCode(255),
      AllOf(HasSubstr("] ASSERT info: axis 9\n"), Not(HasSubstr("ASSERT info: ASSERT info"))));
}

TEST(FatalAssertionDeath, LongMessageIsWrittenWhole) {
  // A message of any length, never cut at a buffer's end.
  std::string long_text(400, 'x');
  std::string want = "ASSERT info: " + long_text + " end";
  EXPECT_EXIT(
      {
        log_to_stderr(0);
        QY_ASSERT(1 == 2, "%s end", long_text.c_str());
      },
      ExitedWithCode(255), want + "\n");
}

TEST(FatalAssertionDeath, BufferedOutputIsWrittenBeforeTheLines) {
  // Standard output held in its buffer would be written at exit, after the
  // assertion's lines, burying them when both go to one file.
  EXPECT_EXIT(
      {
        log_to_stderr(0);
        dup2(2, 1);
        setvbuf(stdout, nullptr, _IOFBF, 4096);
        printf("earlier output\n");
        QY_ASSERT(1 == 2, "the stop");
      },
      ExitedWithCode(255), "earlier output\n(.|\n)*ASSERT info: the stop\n$");
}

TEST(FatalAssertionDeath, FatalWithoutTrace) {
  EXPECT_EXIT(
      {
        log_to_stderr(3);
        QY_FATAL_NO_TRACE("invalid binary_op=%d", 99);
      },
      ExitedWithCode(255), "\\[QYCompiler:F\\] invalid binary_op=99\n$");
}

// The logging settings are the process's: each test gives them back, so the
// tests that share the process with these see their own verbosity.
class Logging : public ::testing::Test {
 protected:
  void TearDown() override {
    FLAGS_v = v_;
    FLAGS_logtostderr = to_stderr_;
    FLAGS_log_prefix = prefix_;
    FLAGS_log_dir = dir_;
  }

 private:
  const int v_ = FLAGS_v;
  const bool to_stderr_ = FLAGS_logtostderr;
  const bool prefix_ = FLAGS_log_prefix;
  const std::string dir_ = FLAGS_log_dir;
};

TEST_F(Logging, PrefixOnAndOff) {
  log_to_stderr(3, true);
  ::testing::internal::CaptureStderr();
  QYLOG(2) << "careful " << 1;
  std::string with = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::regex_search(with, std::regex("\\] \\[QYCompiler:W\\] careful 1\n$"))) << with;

  log_to_stderr(3, false);
  ::testing::internal::CaptureStderr();
  QYLOG(2) << "careful " << 2;
  std::string without = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(without, "careful 2\n");
  FLAGS_log_prefix = true;
}

TEST_F(Logging, LevelsAboveVerbosityAreNotEvaluated) {
  int evaluated = 0;
  auto part = [&]() {
    ++evaluated;
    return "x";
  };
  log_to_stderr(2, false);
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 2; ++i) {
    QYLOG(3) << part();
    QYLOG(4) << part();
    QYLOG(2) << part();
    if (i == 0) qylog::set_v(4);  // takes effect at statements already run
  }
  std::string out = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(evaluated, 4);
  EXPECT_EQ(out, "x\nx\nx\nx\n");
  log_to_stderr(0, true);
}

TEST_F(Logging, SetLogDir) {
  log_to_stderr(2, true);
  ::testing::internal::CaptureStderr();
  qylog::set_log_dir("");
  std::string empty = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(FLAGS_logtostderr);
  EXPECT_NE(empty.find("[QYLOG:W] log_dir () not exist, print log to stderr...\n"), std::string::npos)
      << empty;

  ::testing::internal::CaptureStderr();
  qylog::set_log_dir("/no/such/dir");
  std::string missing = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(missing.find("log_dir (/no/such/dir) not exist"), std::string::npos);

  std::string dir = qytest::make_temp_dir();
  ::testing::internal::CaptureStderr();
  qylog::set_log_dir(dir);
  std::string ok = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(ok, "");
  EXPECT_FALSE(FLAGS_logtostderr);
  EXPECT_EQ(FLAGS_log_dir, dir);
  EXPECT_TRUE(qylog::is_dir(dir));
  EXPECT_FALSE(qylog::is_dir(dir + "/nothing"));
  FLAGS_logtostderr = true;
  rmdir(dir.c_str());
  log_to_stderr(0, true);
}

}  // namespace
