// The oracles' cache in the build tree (oracle_cache.h): an answer is used
// again only for the same script, arguments and math libraries.
#include "oracle_cache.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>

#include "test_util.h"

namespace {

int count_lines(const std::string& path) {
  std::ifstream in(path);
  int lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  return lines;
}

// A product of numpy or torch changes its last bits with the BLAS it runs
// on: a folder of LD_LIBRARY_PATH with its own libblas.so.3 (another BLAS
// for the interpreter), or that file replaced by another build, is a new
// answer; the same libraries keep the first one.
TEST(OracleCache, AnAnswerIsUsedAgainOnlyUnderTheSameMathLibraries) {
  const std::string dir = qytest::make_temp_dir();
  ASSERT_FALSE(dir.empty());
  const std::string script = dir + "/oracle.py", runs = dir + "/runs", libs = dir + "/libs";
  std::ofstream(script) << "import os, sys\n"
                           "open(sys.argv[2], 'a').write('run\\n')\n"
                           "open(os.path.join(sys.argv[1], 'ok'), 'w').close()\n";
  std::filesystem::create_directories(libs);
  std::ofstream(libs + "/libblas.so.3") << "one build";
  const qyoracle::Oracle oracle{QY_TEST_PYTHON, script,    "'" + runs + "'", dir + "/cache",
                                "t_",           "python3", "no ok"};
  std::string why;
  ASSERT_FALSE(qyoracle::run_cached(oracle, &why).empty()) << why;
  ASSERT_FALSE(qyoracle::run_cached(oracle, &why).empty()) << why;
  EXPECT_EQ(count_lines(runs), 1);

  // Environment variables in a child of their own.
  const auto run_under = [&](const char* new_contents) {
    if (new_contents != nullptr) std::ofstream(libs + "/libblas.so.3") << new_contents;
    setenv("LD_LIBRARY_PATH", libs.c_str(), 1);
    const bool ran = !qyoracle::run_cached(oracle, nullptr).empty();
    std::exit(ran ? count_lines(runs) : 100);
  };
  EXPECT_EXIT(run_under(nullptr), testing::ExitedWithCode(2), "");
  EXPECT_EXIT(run_under(nullptr), testing::ExitedWithCode(2), "");
  EXPECT_EXIT(run_under("another, longer build"), testing::ExitedWithCode(3), "");

  // The parent's own libraries still find their first answer.
  ASSERT_FALSE(qyoracle::run_cached(oracle, &why).empty()) << why;
  EXPECT_EQ(count_lines(runs), 3);
}

}  // namespace
