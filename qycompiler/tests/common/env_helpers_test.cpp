// Cached environment readers, list/map parsers, directory helpers and the
// text output of host arrays.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "qycompiler_common.h"
#include "qycompiler_log.h"
#include "qycompiler_utils.h"
#include "test_util.h"
#include "tpu_numeric.h"

using ::testing::AllOf;
using ::testing::ContainsRegex;
using ::testing::ElementsAre;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

namespace qycompiler {
namespace {

// Checks environment readers, text parsers, array printers and directory helpers against exact
// values and exact log text. Logging goes to stderr, where a death test can match it with a
// pattern. Cached reads run inside EXPECT_EXIT children, so a value cached for one case is gone
// for the next. A child reports a wrong value through exit status 1, and the fatal paths end with
// 255. Parsers and printers run in the test process itself, where the log level is shared by the
// tests and has to be set back after use.
void log_to_stderr(int v) {
  FLAGS_logtostderr = true;
  FLAGS_log_prefix = true;
  qylog::set_v(v);
}

// Environment readers are process-wide: every case runs in a child process
// that sets its variables, reads them and reports through its exit status.

// Children that start afresh (this program executed again) instead of
// forks: a variable that other tests of the program read as well (the C
// model's memory size) is already cached in this process when they ran
// first, and a fork would inherit that value.
class FreshChildren {
 public:
  // Stores the style in force before replacing it, so the change lasts only as long as this
  // object.
  FreshChildren() : old_(GTEST_FLAG_GET(death_test_style)) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
  // Runs on every way out of the test, so later death tests get their former style back.
  ~FreshChildren() { GTEST_FLAG_SET(death_test_style, old_); }

 private:
  std::string old_;
};

// Each default is the opposite of the wanted result, so a reader that fell back to the default
// would fail on every row. "yes" and "on" count as false, while "1", "t" and "True" count as true.
TEST(EnvReaderDeath, BoolTextsAndLogLine) {
  struct Case {
    const char* text;
    bool def;
    bool want;
  } cases[] = {{"True", false, true}, {"yes", true, false}, {"", true, false},
               {"1", false, true},    {"t", false, true},   {"on", true, false},
               {"false", true, false}};
  for (const Case& c : cases) {
    // One child per text: the first read of QYT_BOOL is cached, so a single process could test
    // only one of them.
    EXPECT_EXIT(
        {
          log_to_stderr(3);
          setenv("QYT_BOOL", c.text, 1);
          bool v = getenv_bool("QYT_BOOL", c.def);
          exit(v == c.want ? 0 : 1);
        },
        ExitedWithCode(0), std::string("ENV QYT_BOOL='") + c.text + "' to type bool\n")
        << "text '" << c.text << "'";
  }
}

// The pattern is anchored at both ends, so a single log line before "done" would fail the test.
// Four different names make each call a first read, the only kind that could log.
TEST(EnvReaderDeath, UnsetGivesDefaultWithoutLog) {
  EXPECT_EXIT(
      {
        log_to_stderr(3);
        unsetenv("QYT_UNSET");
        bool ok = getenv_bool("QYT_UNSET", true) && getenv_int("QYT_UNSET2", 42) == 42 &&
                  getenv_str("QYT_UNSET3", "d") == "d" &&
                  getenv_value<unsigned long long>("QYT_UNSET4", 7ULL) == 7ULL;
        fprintf(stderr, "done\n");
        exit(ok ? 0 : 1);
      },
      ExitedWithCode(0), "^done\n$");
}

// The second read changes both the variable and the default, yet still gives 12, so neither is
// looked at again. "12abc" reads as 12 because conversion stops at the first character that is no
// digit. The log shows the raw text "  a b  ", while the returned string is trimmed at its ends
// and keeps the inner space.
TEST(EnvReaderDeath, FirstReadIsCachedForTheProcess) {
  EXPECT_EXIT(
      {
        log_to_stderr(3);
        setenv("QYT_INT", "12abc", 1);
        int first = getenv_int("QYT_INT", 5);
        setenv("QYT_INT", "99", 1);
        int second = getenv_int("QYT_INT", 6);
        setenv("QYT_STR", "  a b  ", 1);
        std::string s1 = getenv_str("QYT_STR", "x");
        unsetenv("QYT_STR");
        std::string s2 = getenv_str("QYT_STR", "y");
        fprintf(stderr, "first=%d second=%d s1=[%s] s2=[%s]\n", first, second, s1.c_str(),
                s2.c_str());
        exit(0);
      },
      ExitedWithCode(0),
      AllOf(ContainsRegex("ENV QYT_INT='12abc' to type int\n(.|\n)*ENV QYT_STR='  a b  ' to "
                          "type std::string\n"
                          "first=12 second=12 s1=\\[a b\\] s2=\\[a b\\]\n$"),
            // Only the first read of each name is logged.
            Not(HasSubstr("QYT_INT='99'")), Not(ContainsRegex("QYT_STR(.|\n)*QYT_STR"))));
}

// The empty set of an unset variable is cached like any other result, so "1,2" set afterwards
// still reads as size 0. In "0.5,1e-3" the exponent isn't understood: the pieces are 0.5, 1 and 3.
TEST(EnvReaderDeath, SetOfUnsetVariableIsCachedEmpty) {
  // The wanted sets are built outside the macro because the preprocessor would take the comma
  // inside their braces as a separator of macro arguments.
  const std::set<std::string> want_names = {"conv1", "fc"};
  const std::set<float> want_floats = {0.5f, 1.0f, 3.0f};
  EXPECT_EXIT(
      {
        log_to_stderr(3);
        unsetenv("QYT_SET");
        size_t before = getenv_set<int>("QYT_SET").size();
        setenv("QYT_SET", "1,2", 1);
        size_t after = getenv_set<int>("QYT_SET").size();
        setenv("QYT_NAMES", "conv1, fc ,,", 1);
        const std::set<std::string>& names = getenv_set<std::string>("QYT_NAMES");
        setenv("QYT_FLOATS", "0.5,1e-3", 1);
        const std::set<float>& floats = getenv_set<float>("QYT_FLOATS");
        bool ok = before == 0 && after == 0 && names == want_names && floats == want_floats;
        exit(ok ? 0 : 1);
      },
      ExitedWithCode(0),
      "LIST ENV QYT_NAMES='conv1, fc ,,'\n(.|\n)*LIST ENV QYT_FLOATS='0.5,1e-3'\n");
}

// The last row is the largest 64-bit value, 2^64 - 1; one more is fatal in the next test. The
// default passed below differs from every wanted value, so falling back to it would show.
TEST(EnvReaderDeath, UnsignedSizeDecimalAndHex) {
  struct Case {
    const char* text;
    unsigned long long want;
  } cases[] = {{"0x20000000", 0x20000000ULL},
               {"536870912", 536870912ULL},
               {"0X1f", 31ULL},
               {"010", 10ULL},  // a leading zero is not octal
               {" 4096 ", 4096ULL},
               {"18446744073709551615", 18446744073709551615ULL}};
  // Has to be alive during the whole loop. In this style the child runs the test again from its
  // start up to the death statement, so code before that point must be repeatable.
  FreshChildren fresh;
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          log_to_stderr(0);
          setenv("CMODEL_GLOBAL_MEM_SIZE", c.text, 1);
          unsigned long long v =
              getenv_value<unsigned long long>("CMODEL_GLOBAL_MEM_SIZE", 0x100000000ULL);
          exit(v == c.want ? 0 : 1);
        },
        ExitedWithCode(0), "")
        << c.text;
  }
}

// The texts are a unit suffix, no text, a prefix without digits, a sign, 2^64 and a fraction. This
// strictness belongs to the environment reader: string_to_value turns "123abc" into 123 without
// complaint. The exit(0) in the child is reached only if the reader accepts the text, and then the
// expected status 255 fails the test.
TEST(EnvReaderDeath, MalformedUnsignedSizeIsFatal) {
  FreshChildren fresh;
  for (const char* text : {"512M", "", "0x", "-1", "18446744073709551616", "1.5"}) {
    EXPECT_EXIT(
        {
          log_to_stderr(0);
          setenv("CMODEL_GLOBAL_MEM_SIZE", text, 1);
          getenv_value<unsigned long long>("CMODEL_GLOBAL_MEM_SIZE", 0x100000000ULL);
          exit(0);
        },
        ExitedWithCode(255),
        std::string("invalid value of environment variable CMODEL_GLOBAL_MEM_SIZE='") + text + "'")
        << text;
  }
}

// Numbers skip leading spaces and stop at the first character that doesn't fit; text without
// digits gives 0. trim removes spaces only, so a tab or newline at the end of the text also
// shields the spaces behind it.
TEST(TextConversions, ValuesAndTrim) {
  EXPECT_EQ(string_to_value<int>("  -17x"), -17);
  EXPECT_EQ(string_to_value<int>("abc"), 0);
  EXPECT_EQ(string_to_value<unsigned long long>("123abc"), 123ULL);
  EXPECT_EQ(string_to_value<unsigned long long>("0x10"), 16ULL);
  EXPECT_EQ(string_to_value<std::string>("  a b  "), "a b");
  EXPECT_EQ(trim("\t x \n"), "\t x \n");
  EXPECT_EQ(trim("   "), "");
}

// The number scan knows no minus sign, so "-1" gives 1. An int set from "1.5,2" holds just 1:
// nothing after the decimal point comes through, not even the 2.
TEST(TextConversions, NumberSets) {
  EXPECT_EQ(string_to_set<int>("1,2, 3"), (std::set<int>{1, 2, 3}));
  EXPECT_EQ(string_to_set<int>("-1"), (std::set<int>{1}));
  EXPECT_EQ(string_to_set<int>("1.5,2"), (std::set<int>{1}));
  EXPECT_EQ(string_to_set<int>(""), (std::set<int>{}));
  EXPECT_EQ(string_to_set<float>("0.5,1e-3"), (std::set<float>{0.5f, 1.0f, 3.0f}));
  // A piece made of one space is trimmed to an empty string and kept, while a piece with no
  // characters at all is dropped. That is why this text gives "" and the next one doesn't.
  EXPECT_EQ(string_to_set<std::string>(" a ,b , ,,c"), (std::set<std::string>{"a", "b", "", "c"}));
  EXPECT_EQ(string_to_set<std::string>(" a , b ,,c"), (std::set<std::string>{"a", "b", "c"}));
}

// Each character of the list separates pieces, so ',' and ';' can be mixed. The result follows the
// text, not the value: ",3;;1, 2," gives 3, 1, 2.
TEST(TextConversions, VectorsKeepOrderAndSkipEmptyPieces) {
  EXPECT_THAT(string_to_vector<int>(",3;;1, 2,", {',', ';'}), ElementsAre(3, 1, 2));
  EXPECT_THAT(string_to_vector<std::string>(" b ,a,,", {','}), ElementsAre("b", "a"));
  EXPECT_THAT(string_to_vector<int>("", {','}), IsEmpty());
}

TEST(TextConversions, MapsWarnOnItemsWithoutKey) {
  // This runs in the test process, so the raised level has to be put back to 0 once the log is
  // captured, or later tests would log more.
  log_to_stderr(2);
  ::testing::internal::CaptureStderr();
  // "c" has no separator and maps to itself with a warning. " :x" has a blank key that trims to
  // "". "a : 3 " trims to the key "a" and replaces the earlier value 1.
  auto m = string_to_map<std::string>("a:1;b:2;c; :x;a : 3 ", ';', ':');
  std::string log = ::testing::internal::GetCapturedStderr();
  log_to_stderr(0);
  EXPECT_EQ(m, (std::map<std::string, std::string>{{"a", "3"}, {"b", "2"}, {"c", "c"}, {"", "x"}}));
  EXPECT_NE(log.find("invalid item: c\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("invalid item: a"), std::string::npos) << log;

  // Key and value are trimmed before the conversion, so " y = 2" becomes y and 2.
  auto ints = string_to_map<int>("x=1, y = 2", ',', '=');
  EXPECT_EQ(ints, (std::map<std::string, int>{{"x", 1}, {"y", 2}}));
}

// The last argument caps how many elements are printed, and "..." appears only if some were left
// out: cap 2 of 3 gives "[1,2...]", cap 3 of 3 has no dots.
TEST(TextOutput, ArrayToString) {
  int v[] = {1, 2, 3};
  EXPECT_EQ(array_to_string<int>(v, 3, ",", "[", "]", 2), "[1,2...]");
  EXPECT_EQ(array_to_string<int>(v, 3, ",", "[", "]", 3), "[1,2,3]");
  EXPECT_EQ(array_to_string<int>(v, 0, ",", "[", "]", 2), "[]");
  EXPECT_EQ(array_to_string<int>(v, 3, ",", "[", "]", 0), "[...]");

  // With a data type given, 8-bit values print as numbers padded to four characters: "  -5", then
  // the separator, then " 100". The overload without a data type doesn't pad.
  signed char s8[] = {-5, 100};
  unsigned char u8[] = {200, 7};
  char c8[] = {'A', -1};
  EXPECT_EQ(array_to_string(s8, DTYPE_INT8, 2, " ", "<", ">", 8), "<  -5  100>");
  EXPECT_EQ(array_to_string(u8, DTYPE_UINT8, 2, " ", "<", ">", 8), "< 200    7>");
  EXPECT_EQ(array_to_string<char>(c8, 2, " ", "", "", 8), "65 -1");
  // Floats print with six significant digits, so 1234567 becomes 1.23457e+06.
  float f[] = {0.1f, 1234567.0f};
  EXPECT_EQ(array_to_string(f, DTYPE_FP32, 2, " ", "", "", 8), "0.1 1.23457e+06");
  tpu::fp16 h[] = {tpu::to<tpu::fp16>(1.5f)};
  EXPECT_EQ(array_to_string(h, DTYPE_FP16, 1, "", "", "", 8), "1.5");
  // The value lies above the int maximum, so reading it as signed would print a negative number.
  unsigned int u32[] = {4000000000u};
  EXPECT_EQ(array_to_string(u32, DTYPE_UINT32, 1, "", "", "", 8), "4000000000");
  // An unknown type gives an empty string, without even the brackets.
  EXPECT_EQ(array_to_string(u32, DTYPE_UNKNOWN, 1, "", "<", ">", 8), "");

  // Each character is streamed as its number, so the parts are -3, 32 and 250 with nothing between
  // them.
  std::ostringstream os;
  os << static_cast<signed char>(-3) << ' ' << static_cast<unsigned char>(250);
  EXPECT_EQ(os.str(), "-332250");  // the space char is written as 32
}

// The bracket text is cut in the middle: "<<>>" opens with "<<" and closes with ">>". A single
// character has an empty first half, so "[" lands at the end.
TEST(TextOutput, VectorToStringSplitsBrackets) {
  std::vector<int> v = {1, 2, 3};
  EXPECT_EQ(vector_to_string(v, "(]", " ", 8), "(1 2 3]");
  EXPECT_EQ(vector_to_string(v, "<<>>", ",", 2), "<<1,2...>>");
  EXPECT_EQ(vector_to_string(v, "[", " ", 8), "1 2 3[");
  EXPECT_EQ(vector_to_string(std::vector<int>{}, "[]", " ", 8), "[]");
  EXPECT_EQ(vector_to_string(std::vector<float>{0.5f}, "", " ", 8), "0.5");
}

// Text form is a type line, then one line per innermost row, labelled with the outer indices.
// Shape {2,3,2} gives 2 x 3 = 6 lines of two values.
TEST(TextOutput, PrintTensorTextAndBinary) {
  int data[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  int shape[] = {2, 3, 2};
  std::ostringstream text;
  print_tensor<int>(data, shape, 3, text, false);
  EXPECT_EQ(text.str(),
            "int\n"
            "( 0 0 ):[     0     1 ]\n( 0 1 ):[     2     3 ]\n( 0 2 ):[     4     5 ]\n"
            "( 1 0 ):[     6     7 ]\n( 1 1 ):[     8     9 ]\n( 1 2 ):[    10    11 ]\n");

  std::ostringstream bin;
  print_tensor<int>(data, shape, 3, bin, true);
  // Binary form is the raw data alone, 12 x 4 = 48 bytes, without a type line. The size is
  // asserted first so that the compare can't read past the written text.
  ASSERT_EQ(bin.str().size(), sizeof(data));
  EXPECT_EQ(memcmp(bin.str().data(), data, sizeof(data)), 0);

  // With one dimension there are no outer indices, so the label is an empty "( )".
  signed char s8[] = {-1, 2};
  int one[] = {2};
  std::ostringstream t8;
  print_tensor<signed char>(s8, one, 1, t8, false);
  EXPECT_EQ(t8.str(), "signed char\n( ):[   -1    2 ]\n");

  // Zero dimensions mean one scalar, and the shape pointer may then be null. The 17 digits show
  // the exact float near 0.1 instead of a rounded 0.1.
  float f = 0.1f;
  std::ostringstream scalar;
  print_tensor<float>(&f, nullptr, 0, scalar, false);
  EXPECT_EQ(scalar.str(), "float\n0.10000000149011612\n");
  tpu::fp16 h[] = {tpu::to<tpu::fp16>(0.5f), tpu::to<tpu::fp16>(-2.0f)};
  std::ostringstream hp;
  // An unusual precision is set first, so the check below can tell a restored setting from the
  // stream's default of 6.
  hp.precision(3);
  print_tensor<tpu::fp16>(h, one, 1, hp, false);
  EXPECT_EQ(hp.str(), "tpu::fp16\n( ):[   0.5    -2 ]\n");
  EXPECT_EQ(hp.precision(), 3);  // the caller's formatting is restored

  // An empty tensor writes only its type line, and nothing in binary mode.
  int empty_shape[] = {0, 3};
  std::ostringstream none, none_bin;
  print_tensor<int>(data, empty_shape, 2, none, false);
  print_tensor<int>(data, empty_shape, 2, none_bin, true);
  EXPECT_EQ(none.str(), "int\n");
  EXPECT_EQ(none_bin.str(), "");
}

// The result says whether something was created, not whether the directory exists: false for the
// existing root and for the finished path with extra slashes.
TEST(Directories, MkdirCreatesParentsOnce) {
  std::string root = qytest::make_temp_dir();
  EXPECT_FALSE(qy_mkdir(root.c_str()));
  std::string deep = root + "/a/b/c";
  EXPECT_TRUE(qy_mkdir(deep.c_str()));
  EXPECT_TRUE(qylog::is_dir(root + "/a/b"));
  EXPECT_TRUE(qylog::is_dir(deep));
  EXPECT_FALSE(qy_mkdir((deep + "//").c_str()));
}

// A regular file can't be the parent of a directory, so creation must fail. The pattern ends right
// after the message, so further output such as a stack trace would fail the test.
TEST(DirectoriesDeath, MkdirFailureEndsWithoutTrace) {
  std::string root = qytest::make_temp_dir();
  std::string file = root + "/plain";
  // The temporary stream is destroyed at the end of the statement, so the file is on disk before
  // the child starts.
  std::ofstream(file) << "x";
  std::string target = file + "/sub";
  EXPECT_EXIT(
      {
        log_to_stderr(3);
        qy_mkdir(target.c_str());
      },
      ExitedWithCode(255),
      "\\[QYCompiler:F\\] Failed to create directory " + root + "/plain/sub/\n$");
}

// A link to a file is visited under its own path, not its target's. The dangling link, the
// directory and the file inside it are left out.
TEST(Directories, ForeachFileOneLevelNoDirectories) {
  std::string root = qytest::make_temp_dir();
  std::ofstream(root + "/f1") << "1";
  std::ofstream(root + "/f2") << "2";
  ASSERT_EQ(mkdir((root + "/d").c_str(), 0755), 0);
  std::ofstream(root + "/d/inner") << "3";
  ASSERT_EQ(symlink((root + "/missing").c_str(), (root + "/broken").c_str()), 0);
  ASSERT_EQ(symlink((root + "/f1").c_str(), (root + "/link").c_str()), 0);

  std::vector<std::string> seen;
  auto collect = [&](const std::string& p) { seen.push_back(p); };
  foreach_file(root, collect);
  // Directory order isn't fixed, so the paths are sorted before comparing.
  std::sort(seen.begin(), seen.end());
  EXPECT_THAT(seen, ElementsAre(root + "/f1", root + "/f2", root + "/link"));

  seen.clear();
  // A path that names a file visits just that file.
  foreach_file(root + "/f2", collect);
  EXPECT_THAT(seen, ElementsAre(root + "/f2"));

  seen.clear();
  // A missing path, an empty path and a null callback all return normally without a visit.
  foreach_file(root + "/nothing", collect);
  foreach_file("", collect);
  foreach_file(root, nullptr);
  EXPECT_THAT(seen, IsEmpty());
}

}  // namespace
}  // namespace qycompiler
