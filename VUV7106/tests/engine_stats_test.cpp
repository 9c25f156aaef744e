// Engine statistics and the profile file. The statistics are process-wide
// and read the environment and the working directory, so every case runs in
// a child process inside its own temporary directory.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "backend_test_util.h"
#include "conv_mm_test_util.h"
#include "wq_stas_gen_util.h"
#include "wq_stas_vec.h"

namespace {

// A missing or unreadable file gives an empty string, so a profile that was not written shows up
// as a text mismatch and not as a separate error.
std::string slurp(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Counts hidden names as well, skipping only the two directory links. A directory that cannot be
// opened counts as 0.
int entries_in(const std::string& dir) {
  int n = 0;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) ++n;
    closedir(d);
  }
  return n;
}

// A child's clean start: its own working directory, no inherited prefix
// sources, no entries left by earlier tests of the process.
void child_start(const std::string& dir) {
  // Status 3 differs from the statuses the tests expect, so a child that cannot enter its
  // directory fails the test and does not write somewhere else.
  if (chdir(dir.c_str()) != 0) std::exit(3);
  // Cases that need the variable must set it after child_start, because it is cleared here.
  unsetenv("STAS_GEN_LOG_PATH");
  wq_stas_reset();
}

// What the encoders' id step does for one command.
void emit(cmd_id_node* n, int engine, const char* name, uint64_t cycles,
          std::initializer_list<uint32_t> gdma = {}) {
  // Clearing the whole field and copying at most one byte less than its size keeps the name
  // terminated, even when a long name is cut.
  std::memset(n->op_name, 0, sizeof(n->op_name));
  std::strncpy(n->op_name, name, sizeof(n->op_name) - 1);
  n->cur_cmd_cycle = cycles;
  if (engine == ENGINE_GDMA) {
    // A GDMA call must pass all seven values, in the order n, c, h, w, direction, source type,
    // destination type. The empty default list is only for BD calls, which never read it.
    const uint32_t* g = gdma.begin();
    n->gdma_n = g[0];
    n->gdma_c = g[1];
    n->gdma_h = g[2];
    n->gdma_w = g[3];
    n->gdma_direction = g[4];
    n->gdma_src_dtype = g[5];
    n->gdma_dst_dtype = g[6];
    n->gdma_info_valid = 1;
    n->gdma_cmd_id += 1;
  } else {
    n->bd_cmd_id += 1;
  }
  // The order matters: the id has already been advanced, so the first command gets id 1, while the
  // running cycle count still holds the command's start. With 64 cycles from 0 the entry covers 0
  // to 63, and the next command starts at 64.
  wq_stas_add_node(n, engine);
  n->cmd_id_cycle += cycles;
}

// Widest entry: 23 characters of numbers and names, so lines are 2 x 23 + 96
// wide with the GDMA cell at column 71.
std::string row(const std::string& bd, const std::string& gdma) {
  // Both cells overwrite blanks in place, so the line stays 142 wide (2 x 23 + 96) and the second
  // cell starts halfway, at 71. An empty cell leaves its blanks, which is why trailing spaces
  // count in the comparison.
  std::string line(142, ' ');
  line.replace(0, bd.size(), bd);
  line.replace(71, gdma.size(), gdma);
  return line + "\n";
}

const char kDashes[] = "--------------------------------------\n";
const char kLegend[] =
    "s: start time, b: bd_id, g: gdma_id, e: end time, t: cmd cost time, dr: direction, sz: "
    "memsize, bw: bandwidth\n";

// Compares the whole file with the expected text, so the calls marked as doing nothing are checked
// too: a single character written by them would break the match.
TEST(EngineStatsDeathTest, ProfileFileMatchesTheHandCheckedFixture) {
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string d = dir.path("");
  EXPECT_EXIT(
      {
        IN_CHILD(child_start(d));
        wq_set_profile_path(d.c_str());
        wq_set_profile_dump(1);
        wq_stas_info_insert(4);
        wq_stas_info_insert(1);  // nothing
        cmd_id_node n;
        std::memset(&n, 0, sizeof(n));
        std::strcpy(n.id_prefix, "L0");
        emit(&n, ENGINE_GDMA, "GDMA_TENSOR", 64, {1, 1, 1, 64, 0, 2, 2});
        emit(&n, ENGINE_BD, "CONV", 100);
        emit(&n, ENGINE_GDMA, "GDMA_TENSOR", 30, {1, 2, 4, 8, 1, 0, 1});
        emit(&n, ENGINE_BD, "CONV", 10);
        n.bd_cmd_id = n.gdma_cmd_id = 0;  // a new id group
        emit(&n, ENGINE_GDMA, "GDMA_TENSOR", 20, {1, 1, 2, 16, 2, 3, 3});
        emit(&n, ENGINE_BD, "CONV", 5);
        wq_stas_show(0, 0, 5);  // nothing
        wq_stas_dump(&n);
        wq_flops_dump(1000000, &n);
        wq_stas_gen_deinit(0);
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
  std::string want = "#######################################\nAPI WQ_API_ID_ARITHMETIC  START\n";
  want += std::string(kDashes) + kLegend + kDashes;
  want += row("ENGINE_BD", "ENGINE_GDMA");
  // 1 x 1 x 1 x 64 elements of 4 bytes make 256 bytes. Over 64 cycles that is 4 bytes per cycle,
  // and at 1 ns per cycle 4e9 / 2^30 = 3.73.
  want += row("", "L0|GDMA_TENSOR|s:0|b:0|g:1|e:63|t:64|dr:0|sz:256|bw:3.73");
  want += row("L0|CONV|s:64|b:1|g:1|e:163|t:100", "");
  // 64 elements of 2 bytes are 128 bytes in 30 cycles, which gives 3.97. The entry carries b:1
  // because one BD command was issued before it.
  want += row("", "L0|GDMA_TENSOR|s:164|b:1|g:2|e:193|t:30|dr:1|sz:128|bw:3.97");
  // The BD entry waits for GDMA id 2 while the GDMA engine's ids restart.
  want += row("", "");
  want += row("L0|CONV|s:194|b:2|g:2|e:203|t:10", "");
  // Only the ids restart with the new group. Time runs on, so this copy starts at 204, right after
  // the BD entry that ended at 203.
  want += row("", "L0|GDMA_TENSOR|s:204|b:0|g:1|e:223|t:20|dr:2|sz:64|bw:2.98");
  want += row("L0|CONV|s:224|b:1|g:1|e:228|t:5", "");
  want += kDashes;
  // The total is the sum of all six costs: 64 + 100 + 30 + 10 + 20 + 5 = 229. The ids are those of
  // the last group, one command on each engine.
  want += "API_END total_cycle:229|b:1|g:1\nTCYC : 229\n";
  // Each direction sums the sz values of its own copies; no copy used direction 3, yet its zero is
  // still printed.
  want += "GDMA SUMMARY : |dr[0] S2L:256|dr[1] L2S:128|dr[2] S2S:64|dr[3] L2L:0\n";
  want += "DDR BW USAGE : 3.25352864%\n";
  want += "#######################################\n\n\n";
  // 229 cycles at 1 ns are 0.000229 ms, and 1000000 operations in 229 ns are about 4.366812e12 per
  // second.
  want += "flops: 1000000, runtime: 0.000229ms, ComputationAbility: 4.366812T\n";
  EXPECT_EQ(want, slurp(dir.path("compiler_profile_0.txt")));
}

TEST(EngineStatsDeathTest, EnginesWaitingForEachOtherStopTheTable) {
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string d = dir.path("");
  EXPECT_EXIT(
      {
        IN_CHILD(child_start(d));
        wq_set_profile_path(d.c_str());
        wq_set_profile_dump(1);
        cmd_id_node n;
        std::memset(&n, 0, sizeof(n));
        n.gdma_cmd_id = 1;  // BD command 1 waits for GDMA id 1 ...
        emit(&n, ENGINE_BD, "CONV", 4);
        n.gdma_cmd_id = 0;  // ... and GDMA command 1 for BD id 2
        n.bd_cmd_id = 2;
        emit(&n, ENGINE_GDMA, "GDMA_TENSOR", 4, {1, 1, 1, 1, 0, 0, 0});
        wq_stas_show(1, 1, 8);
        wq_stas_gen_deinit(0);
        std::exit(0);
      },
      testing::ExitedWithCode(0), "BD entry 0 and GDMA entry 0 wait for each other");
  const std::string text = slurp(dir.path("compiler_profile_0.txt"));
  // The error must be in the file as well as on stderr, where the exit check looks for it. The
  // dashes and API_END after it show that the closing part is still written once the table stops.
  EXPECT_NE(std::string::npos,
            text.find("ERROR: BD entry 0 and GDMA entry 0 wait for each other; the detail table "
                      "stops here\n--------------------------------------\nAPI_END "));
}

TEST(EngineStatsDeathTest, WithDumpOffNothingIsOpenedOrWritten) {
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string d = dir.path("");
  EXPECT_EXIT(
      {
        IN_CHILD(child_start(d));
        wq_set_profile_path(nullptr);
        wq_set_profile_dump(0);
        cmd_id_node n;
        std::memset(&n, 0, sizeof(n));
        emit(&n, ENGINE_BD, "CONV", 4);
        emit(&n, ENGINE_GDMA, "GDMA_TENSOR", 4, {1, 1, 1, 1, 0, 0, 0});
        wq_stas_info_insert(4);
        wq_stas_dump(&n);
        wq_flops_dump(100, &n);
        wq_stas_gen_deinit(0);
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
  // Counting entries, not looking for one name, also catches a file created under an unexpected
  // name. The directory was the child's working directory, so a default path would land here too.
  EXPECT_EQ(0, entries_in(d));
}

struct prefix_case {
  const char* name;
  // Null and "" differ: an empty file still takes precedence over the environment and the
  // argument, and leads to the working directory.
  const char* config;  // first token of compiler_profile_path.config, relative to the
                       // directory ("" an empty file, null no file)
  const char* env;     // STAS_GEN_LOG_PATH relative to the directory, null unset
  const char* arg;     // the argument relative to the directory, null a null path
  const char* file;    // the file expected, relative to the directory
  // A regular expression searched for in the child's stderr, hence the escaped brackets and dots.
  // An empty one accepts whatever is printed.
  const char* line;    // what is printed
};

TEST(EngineStatsDeathTest, FilePrefixComesFromConfigThenEnvironmentThenArgument) {
  const prefix_case cases[] = {
      {"environment, no slash added", nullptr, "x", "out", "xcompiler_profile_0.txt",
       "The env variable\\(STAS_GEN_LOG_PATH\\) value is \"[^\"]*/x\""},
      {"config wins over the environment", "cfg", "x", "out", "cfg/compiler_profile_0.txt",
       "The pre-defined stas profile log path is \"[^\"]*/cfg\" in compiler_profile_path.config"},
      {"config without a token: working directory", "", "x", "out", "compiler_profile_0.txt", ""},
      {"argument", nullptr, nullptr, "out", "out/compiler_profile_0.txt",
       "The dir path of compiler_profile is \"[^\"]*/out/\""},
      {"nothing: the working directory", nullptr, nullptr, nullptr, "compiler_profile_0.txt",
       "The dir path of compiler_profile is \"\\./\""},
  };
  for (const prefix_case& c : cases) {
    SCOPED_TRACE(c.name);
    OracleDir dir;
    ASSERT_TRUE(dir.ok());
    // The path ends in a slash, so the names of the case can be appended to it directly.
    const std::string d = dir.path("");
    // Both target directories must exist before the child opens its file. There is none for "x",
    // since that value is a bare prefix that runs straight into the file name.
    for (const char* sub : {"cfg", "out"}) mkdir(dir.path(sub).c_str(), 0700);
    if (c.config)
      dir.write_text("compiler_profile_path.config",
                     *c.config ? d + c.config + "\n" : std::string());
    EXPECT_EXIT(
        {
          IN_CHILD(child_start(d));
          if (c.env) setenv("STAS_GEN_LOG_PATH", (d + c.env).c_str(), 1);
          wq_set_profile_path(c.arg ? (d + c.arg).c_str() : nullptr);
          wq_set_profile_dump(1);
          wq_stas_gen_deinit(0);
          std::exit(0);
        },
        testing::ExitedWithCode(0), c.line);
    EXPECT_TRUE(exists(dir.path(c.file))) << c.file;
  }
}

TEST(EngineStatsDeathTest, AFileThatCannotBeOpenedFailsOnlyWithTheSwitchOn) {
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  // The parent directories do not exist either, and fopen creates none, so opening for writing has
  // to fail.
  const std::string missing = dir.path("no/such/dir");
  // If the assertion did not end the child, the statement would run to its end without exiting and
  // the test would fail. The source line is matched as a number only, so moving the code does not
  // break it.
  EXPECT_EXIT(
      {
        IN_CHILD(wq_set_profile_path(missing.c_str()));
        wq_set_profile_dump(1);
      },
      testing::ExitedWithCode(kAssertStatus),
      "ASSERT c_model/src/wq_stas_gen_util: wq_set_profile_dump: [0-9]+: "
      "\\(g_stas_file\\[node_idx\\] = fopen\\(file_name, \"wt\"\\)\\) != NULL\nASSERT info: "
      "none\\.");
  // Switch off: no file, and the writers write nothing instead of failing.
  EXPECT_EXIT(
      {
        IN_CHILD(child_start(dir.path("")));
        forbid_atomic_cmodel_assert();
        wq_set_profile_path(missing.c_str());
        wq_set_profile_dump(1);
        cmd_id_node n;
        std::memset(&n, 0, sizeof(n));
        emit(&n, ENGINE_BD, "CONV", 4);
        wq_stas_info_insert(4);
        wq_stas_dump(&n);
        wq_flops_dump(100, &n);
        wq_stas_gen_deinit(0);
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
  // The second child worked in this directory, so an empty one shows that the failed open did not
  // fall back to a file there.
  EXPECT_EQ(0, entries_in(dir.path("")));
}

TEST(EngineStatsDeathTest, EntryIdOfAnotherEngine) {
  cmd_id_node n;
  std::memset(&n, 0, sizeof(n));
  n.bd_cmd_id = 3;
  n.gdma_cmd_id = 4;
  n.cmd_id_cycle = 10;
  n.cur_cmd_cycle = 5;
  const sta_node e(&n);
  EXPECT_EQ(3, e[0]);
  EXPECT_EQ(4, e[1]);
  // The end is the last cycle occupied, not the first free one: 10 + 5 - 1 = 14.
  EXPECT_EQ(14u, e.end);
  {
    // Lives only for this block, so the same index yields 0 here and ends the child in the check
    // that follows.
    AssertSwitchOff off;
    EXPECT_EQ(0, e[2]);
  }
  EXPECT_EXIT(IN_CHILD((void)e[2]), testing::ExitedWithCode(kAssertStatus),
              "ASSERT c_model/src/wq_stas_vec: operator\\[\\]: [0-9]+: 0\nASSERT info: none\\.");
}

}  // namespace
