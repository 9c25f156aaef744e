// The arithmetic tests' oracle runs kept in the build tree: an answer is
// used again only for the same script and the same input bytes, and a
// failing script is run again rather than remembered.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ar_test_util.h"

namespace {

// A fresh folder under $TMPDIR for the run counter (removed by the test).
std::string ar_cache_test_dir() {
  const char* base = getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/ar_cache_test.XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  return mkdtemp(buf.data()) == nullptr ? std::string() : std::string(buf.data());
}

// Each run appends a line to a file outside its folder, so the test sees
// whether the Python ran; out.bin is the input reversed.
std::string counting_reverser(const std::string& counter) {
  return "open('" + counter + "', 'a').write('run\\n')\n"
         "open('out.bin', 'wb').write(open('in.bin', 'rb').read()[::-1])\n";
}

size_t runs_counted(const std::string& counter) {
  const std::string text = ar_read_file(counter);
  size_t n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

TEST(ArOracleCache, AnswersOnlyTheSameScriptAndInput) {
  AR_REQUIRE_NUMPY();
  const std::string dir = ar_cache_test_dir();
  ASSERT_FALSE(dir.empty());
  const std::string counter = dir + "/runs";
  // The script names this test's own counter: no earlier run of the suite
  // made the same folder.
  const std::string script = counting_reverser(counter);
  const std::vector<uint8_t> a = {1, 2, 3, 4}, b = {1, 2, 3, 5};
  struct Case {
    const char* what;
    std::string script;
    std::vector<uint8_t> input;
    std::vector<uint8_t> want;
    size_t runs_after;
  };
  const Case cases[] = {
      {"first run", script, a, {4, 3, 2, 1}, 1},
      {"same script and input: kept answer", script, a, {4, 3, 2, 1}, 1},
      {"one input byte changed", script, b, {5, 3, 2, 1}, 2},
      {"script changed", script + "# another oracle\n", a, {4, 3, 2, 1}, 3},
      {"empty input", script, {}, {}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> out;
    ASSERT_TRUE(ar_run_oracle(c.script, c.input, &out));
    EXPECT_EQ(out, c.want);
    EXPECT_EQ(runs_counted(counter), c.runs_after);
  }
  system(("rm -rf '" + dir + "'").c_str());
}

TEST(ArOracleCache, AFailingScriptIsNotKept) {
  AR_REQUIRE_NUMPY();
  const std::string dir = ar_cache_test_dir();
  ASSERT_FALSE(dir.empty());
  const std::string counter = dir + "/runs";
  const std::string script = counting_reverser(counter) + "raise SystemExit(3)\n";
  const std::vector<uint8_t> in = {9, 8};
  for (size_t run = 1; run <= 2; ++run) {
    std::vector<uint8_t> out;
    EXPECT_FALSE(ar_run_oracle(script, in, &out));
    EXPECT_EQ(runs_counted(counter), run);
  }
  system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
