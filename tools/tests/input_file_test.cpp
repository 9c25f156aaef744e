// The check of a model, weight or input file before a program reads it:
// regular files within the bound pass; devices, FIFOs, folders, empty,
// missing and oversized (sparse) files are refused with one line naming
// the file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "common/input_file.h"
#include "test_util.h"

namespace {

TEST(InputFile, OnlyRegularFilesWithinTheBoundAreRead) {
  const std::string dir = qytest::make_temp_dir();
  const std::string plain = dir + "/model.bin", empty = dir + "/empty.bin",
                    fifo = dir + "/fifo", sparse = dir + "/sparse.bin";
  std::ofstream(plain) << "abc";
  std::ofstream(empty).flush();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // 4 GB without a block written: larger than any protocol-buffer message.
  std::ofstream(sparse).flush();
  ASSERT_EQ(truncate(sparse.c_str(), off_t{4} << 30), 0);
  const struct {
    std::string path;
    uint64_t limit;
    const char* refusal;  // null: accepted
  } cases[] = {
      {plain, qy::kProtobufFileLimit, nullptr},
      {plain, 3, nullptr},
      {plain, 2, " has 3 bytes, more than the 2 bytes this program reads of one file"},
      {empty, qy::kProtobufFileLimit, " is empty"},
      {dir, qy::kProtobufFileLimit, " is a folder, not a file"},
      {fifo, qy::kProtobufFileLimit, " is not a regular file (a device, FIFO or socket)"},
      {"/dev/zero", qy::kProtobufFileLimit, " is not a regular file (a device, FIFO or socket)"},
      {sparse, qy::kProtobufFileLimit,
       " has 4294967296 bytes, more than the 2147483647 bytes this program reads of one file"},
      {dir + "/missing", qy::kProtobufFileLimit, " cannot be read: No such file or directory"},
      {"", qy::kProtobufFileLimit, " cannot be read: No such file or directory"},
  };
  for (const auto& c : cases) {
    const std::string line = qy::input_file_problem("the model file", c.path, c.limit);
    if (c.refusal == nullptr) {
      EXPECT_EQ(line, "") << c.path;
      continue;
    }
    const std::string named = "the model file " + (c.path.empty() ? "(no name)" : c.path);
    EXPECT_EQ(line, named + c.refusal) << c.path;
    EXPECT_EQ(line.find('\n'), std::string::npos) << c.path;
  }
  // The machine's memory bounds what is read without a bound of its own.
  EXPECT_GT(qy::input_file_limit(), uint64_t{1} << 24);
  EXPECT_EQ(qy::input_file_problem("the model file", plain), "");
}

TEST(InputFile, ARefusedFileEndsTheProgramWithItsLine) {
  EXPECT_EXIT(qy::require_input_file("the weight file", "/dev/zero"),
              ::testing::ExitedWithCode(255),
              "^the weight file /dev/zero is not a regular file \\(a device, FIFO or socket\\)\n$");
}

}  // namespace
