// A program's compile on a disk that fills: a good run into <root>/out
// first, then the same run under file-size limits that each stop one of its
// writes. Every such run fails with one last line naming the file by its
// place in the output folder, and leaves the earlier output byte for byte
// and nothing beside it.
#ifndef QYCOMPILER_TESTS_FULL_DISK_RUN_H_
#define QYCOMPILER_TESTS_FULL_DISK_RUN_H_

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <regex>
#include <string>

#include "stopped_run.h"

namespace qytest {

// `command` compiles into "<root>/out" (its own options name the folder);
// `other_files` matches the other files the program writes (a pattern).
inline void expect_full_disk_keeps_earlier_output(const std::string& root,
                                                  const std::string& command,
                                                  const std::string& other_files = "") {
  const LimitedRun good = run_with_file_limit(command, RLIM_INFINITY);
  ASSERT_EQ(good.status, 0) << good.output;
  const auto before = tree_listing(root);
  ASSERT_TRUE(before.count("out/compilation.qymodel")) << good.output;
  size_t largest = 0;
  std::string largest_name;
  for (const auto& entry : before) {
    if (entry.second.size() > largest) {
      largest = entry.second.size();
      largest_name = entry.first;
    }
  }
  // The model is the largest file: a limit just below it stops only that
  // write, whatever order the program writes its files in.
  ASSERT_EQ(largest_name, "out/compilation.qymodel");
  const std::regex names_an_output(
      ".*(" + root +
      "/(out|\\.out\\.qystage-[A-Za-z0-9]{6})/"
      "(compilation\\.qymodel|io_info\\.dat|input_ref_data\\.dat|output_ref_data\\.dat)" +
      (other_files.empty() ? "" : "|" + other_files) + ")\\b.*");
  struct Case {
    const char* label;
    rlim_t bytes;
    bool signal_ignored;
  };
  const Case cases[] = {
      {"one byte", 1, true},
      {"half the model", largest / 2, true},
      {"one byte short of the model", largest - 1, true},
      // The programs ignore the limit's signal themselves: a write past
      // the limit fails with EFBIG instead of killing the run mid-write.
      {"one byte, the limit's signal at its default", 1, false},
      {"one byte short of the model, the signal at its default", largest - 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const LimitedRun r = run_with_file_limit(command, c.bytes, c.signal_ignored);
    const std::string line = last_line(r.output);
    EXPECT_EQ(r.status, 255) << r.output;
    EXPECT_TRUE(std::regex_match(line, names_an_output)) << line;
    // Why it could not: the limit, in the system's words.
    EXPECT_NE(line.find(std::strerror(EFBIG)), std::string::npos) << line;
    // The file as the user knows it, not its place in the fresh folder.
    EXPECT_EQ(line.find(".qystage-"), std::string::npos) << line;
    if (c.bytes == largest - 1) {
      EXPECT_NE(line.find(root + "/out/compilation.qymodel"), std::string::npos) << line;
    }
    EXPECT_TRUE(tree_listing(root) == before);
  }
}

}  // namespace qytest

#endif  // QYCOMPILER_TESTS_FULL_DISK_RUN_H_
