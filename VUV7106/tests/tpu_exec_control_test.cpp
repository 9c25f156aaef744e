// Kernel execution control: command numbering under the current node, the
// BDC/GDMA node pair of a parallel section, the id restart past 60,000, the
// entries' check switch, the auxiliary engines' counters and polls, and the
// cache-line checks.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "backend_test_util.h"
#include "gen_cmd_utils.h"
#include "tpu_kernel.h"

namespace {

// What an encoder does to the node it is handed, followed by the wrapper's
// overflow check.
void emit_bdc() {
  // The id is raised before the check so that the check sees the command just counted: starting
  // from 60,000 it sees 60,001 and restarts.
  get_bdc_cmd_id_node()->bd_cmd_id += 1;
  check_bdc_overflow();
}
void emit_gdma() {
  // The node is fetched anew on every call. Outside a section both getters return one shared node,
  // inside one they return two, and the helper works in either state.
  get_gdma_cmd_id_node()->gdma_cmd_id += 1;
  check_gdma_overflow();
}

cmd_id_node node_with(uint32_t bd, uint32_t gdma, bool parallel) {
  cmd_id_node n;
  // Fields without a parameter, such as the cycle count and the prefix, start at zero, so tests
  // set just what they need.
  std::memset(&n, 0, sizeof(n));
  n.bd_cmd_id = bd;
  n.gdma_cmd_id = gdma;
  n.in_parallel_state = parallel;
  return n;
}

// Returns a snapshot; a test that edits it has to hand it back through tpu_set_id_node for the
// edit to count.
cmd_id_node current() {
  cmd_id_node n;
  tpu_get_id_node(&n);
  return n;
}

// The current node and the check switch persist between tests, so both are put into a known state
// before and after each one. Some tests end with the check off.
class TpuExecControl : public testing::Test {
 protected:
  void SetUp() override {
    // The parallel flag is clear, so a test starts outside a section, as tpu_parallel_start
    // demands.
    const cmd_id_node zero = node_with(0, 0, false);
    tpu_set_id_node(&zero);
    tpu_enable_check_id_node();
  }
  void TearDown() override {
    const cmd_id_node zero = node_with(0, 0, false);
    tpu_set_id_node(&zero);
    tpu_enable_check_id_node();
  }
};

// Every field gets a nonzero value first, so that a cleared field can be told from one that was
// zero all along.
TEST_F(TpuExecControl, InitializeClearsTheRunButKeepsTheCheckSwitch) {
  cmd_id_node n = node_with(7, 9, true);
  n.cmd_id_cycle = 1234;
  std::strcpy(n.id_prefix, "conv1");
  n.cur_cmd_cycle = 55;
  tpu_set_id_node(&n);
  // Turned off before tpu_initialize, since the last part of the test shows that initializing does
  // not turn it on again.
  tpu_disable_check_id_node();
  hau_count[HAU_SORT] = 3;
  tpu_initialize();
  const cmd_id_node got = current();
  EXPECT_EQ(0u, got.bd_cmd_id);
  EXPECT_EQ(0u, got.gdma_cmd_id);
  EXPECT_EQ(0u, got.cmd_id_cycle);
  EXPECT_EQ(0, got.in_parallel_state);
  EXPECT_EQ('\0', got.id_prefix[0]);
  EXPECT_EQ(55u, got.cur_cmd_cycle) << "only the run's fields are cleared";
  EXPECT_EQ(0, hau_count[HAU_SORT]);
  // The check stays off: an id past the limit is not restarted.
  cmd_id_node high = node_with(60000, 0, false);
  tpu_set_id_node(&high);
  // With the check on, this step from 60,000 to 60,001 would have cleared the id.
  emit_bdc();
  EXPECT_EQ(60001u, current().bd_cmd_id);
}

// Starts both engines at 5, then issues three BDC and two GDMA commands. Each section node
// advances its own id and keeps 5 for the other, so the maxima at the end are 8 and 7.
TEST_F(TpuExecControl, SectionNumbersEachEngineApartAndMergesToMaxima) {
  cmd_id_node start = node_with(5, 5, false);
  start.cmd_id_cycle = 100;
  std::strcpy(start.id_prefix, "layer");
  tpu_set_id_node(&start);
  EXPECT_FALSE(tpu_is_parallel_state());
  EXPECT_EQ(get_bdc_cmd_id_node(), get_gdma_cmd_id_node()) << "one node outside a section";

  tpu_parallel_start();
  EXPECT_TRUE(tpu_is_parallel_state());
  // Two separate nodes are what lets the engines count apart; with a shared one, every command
  // would be seen by both.
  EXPECT_NE(get_bdc_cmd_id_node(), get_gdma_cmd_id_node());
  cmd_id_node bd, gdma;
  tpu_get_parallel_id_node(&bd, &gdma);
  EXPECT_EQ(5u, bd.bd_cmd_id);
  EXPECT_EQ(5u, gdma.gdma_cmd_id);
  EXPECT_EQ(100u, gdma.cmd_id_cycle);
  EXPECT_STREQ("layer", bd.id_prefix);
  for (int i = 0; i < 3; ++i) emit_bdc();
  for (int i = 0; i < 2; ++i) emit_gdma();
  // The cycle count changes on the GDMA node alone; the BDC node still holds 100, so the merge has
  // to pick 250.
  get_gdma_cmd_id_node()->cmd_id_cycle = 250;
  EXPECT_EQ(5u, current().bd_cmd_id) << "the current node is left alone inside";
  tpu_parallel_end();

  const cmd_id_node got = current();
  EXPECT_EQ(8u, got.bd_cmd_id);
  EXPECT_EQ(7u, got.gdma_cmd_id);
  EXPECT_EQ(250u, got.cmd_id_cycle);
  EXPECT_EQ(0, got.in_parallel_state);
}

TEST_F(TpuExecControl, IdsRestartPast60000ForTheWrappersOwnEngineOutsideSections) {
  cmd_id_node n = node_with(60000, 70000, false);
  n.cmd_id_cycle = 99;
  std::strcpy(n.id_prefix, "x");
  tpu_set_id_node(&n);
  // A BDC command reaching exactly 60,000 does not restart; the GDMA id of
  // 70,000 is not looked at by a BDC command.
  n.bd_cmd_id = 59999;
  // Installed again after the edit, so the run starts one command below the limit with the GDMA id
  // already past it.
  tpu_set_id_node(&n);
  emit_bdc();
  EXPECT_EQ(60000u, current().bd_cmd_id);
  EXPECT_EQ(70000u, current().gdma_cmd_id);
  // The limit itself is allowed and one past it is not. The restart clears the whole run: both
  // ids, the cycle count and the prefix, though the BDC id alone caused it.
  emit_bdc();  // 60,001
  cmd_id_node got = current();
  EXPECT_EQ(0u, got.bd_cmd_id);
  EXPECT_EQ(0u, got.gdma_cmd_id);
  EXPECT_EQ(0u, got.cmd_id_cycle);
  EXPECT_EQ('\0', got.id_prefix[0]);

  // The mirror case: the BDC id is over the limit from the start, but the restart comes when the
  // GDMA id goes from 60,000 to 60,001.
  cmd_id_node g = node_with(70000, 60000, false);
  tpu_set_id_node(&g);
  emit_gdma();
  EXPECT_EQ(0u, current().gdma_cmd_id) << "a GDMA command restarts through its own id";
  EXPECT_EQ(0u, current().bd_cmd_id);
}

TEST_F(TpuExecControl, SectionsRestartOnlyAtTheirEnd) {
  cmd_id_node n = node_with(60000, 10, false);
  tpu_set_id_node(&n);
  tpu_parallel_start();
  emit_bdc();
  emit_bdc();
  cmd_id_node bd;
  // A null pointer skips that half of the pair, so one node can be read alone.
  tpu_get_parallel_id_node(&bd, nullptr);
  EXPECT_EQ(60002u, bd.bd_cmd_id) << "no restart inside a section";
  // The merged BDC id is 60,002, and the check that was held back inside the section now clears
  // both ids.
  tpu_parallel_end();
  EXPECT_EQ(0u, current().bd_cmd_id);
  EXPECT_EQ(0u, current().gdma_cmd_id);

  // Through the GDMA id alone, too.
  n = node_with(3, 60000, false);
  tpu_set_id_node(&n);
  tpu_parallel_start();
  emit_gdma();
  tpu_parallel_end();
  EXPECT_EQ(0u, current().bd_cmd_id);
}

// Follows both ids past the limit in the open and across a section: the BDC id stops at 60,001,
// and the GDMA id goes on to 60,002 through the section's merge.
TEST_F(TpuExecControl, CheckSwitchOffMeansNoRestartAnywhere) {
  tpu_disable_check_id_node();
  cmd_id_node n = node_with(60000, 60000, false);
  tpu_set_id_node(&n);
  emit_bdc();
  emit_gdma();
  EXPECT_EQ(60001u, current().bd_cmd_id);
  tpu_parallel_start();
  emit_gdma();
  tpu_parallel_end();
  EXPECT_EQ(60001u, current().bd_cmd_id);
  EXPECT_EQ(60002u, current().gdma_cmd_id);
  // Turning the check on leaves the ids as they are; the next command goes to 60,002 and restarts.
  // Had enabling cleared them itself, that command would leave 1 instead of 0.
  tpu_enable_check_id_node();
  emit_bdc();
  EXPECT_EQ(0u, current().bd_cmd_id);
}

// The entries' pattern: install the caller's parallel nodes with the check
// off, run, copy the nodes back, check on again.
TEST_F(TpuExecControl, EntryInstallsAndReturnsTheParallelPair) {
  cmd_id_node outer = node_with(1, 1, false);
  tpu_set_id_node(&outer);
  tpu_parallel_start();  // the caller's section
  // The pair must be ordered, each node at least level with the other in its own engine's id: 40
  // against 20 for BDC, 60,005 against 10 for GDMA.
  cmd_id_node bd = node_with(40, 10, true), gdma = node_with(20, 60005, true);
  tpu_set_parallel_id_node(&bd, &gdma);
  tpu_disable_check_id_node();
  emit_bdc();
  emit_gdma();
  cmd_id_node bd_back, gdma_back;
  tpu_get_parallel_id_node(&bd_back, &gdma_back);
  tpu_enable_check_id_node();
  EXPECT_EQ(41u, bd_back.bd_cmd_id);
  EXPECT_EQ(60006u, gdma_back.gdma_cmd_id);
  // The BDC node's view of the GDMA id stays at 10, as the GDMA command touched the other node.
  EXPECT_EQ(10u, bd_back.gdma_cmd_id);

  // Only a GDMA node: the BDC node is neither copied nor checked.
  cmd_id_node lone = node_with(0, 77, true);
  tpu_set_parallel_id_node(nullptr, &lone);
  tpu_get_parallel_id_node(&bd_back, &gdma_back);
  EXPECT_EQ(41u, bd_back.bd_cmd_id);
  EXPECT_EQ(77u, gdma_back.gdma_cmd_id);
  tpu_parallel_end();
}

// The pattern ends at the newline, before any stack trace. The dots in the conditions match any
// character, so they need no escaping here.
#define TPU_FAIL(func, cond) \
  "^firmware_core/src/atomic/tpu_kernel:[0-9]+: " func ": Assertion \"" cond "\" failed.\n"

// Each failing call runs in a child process, so the parent's state stays put and the test can move
// on between being outside and inside a section.
TEST_F(TpuExecControl, StateChecksDieInTheStandardForm) {
  EXPECT_EXIT(IN_CHILD(tpu_parallel_end()), testing::ExitedWithCode(233),
              TPU_FAIL("tpu_parallel_end", "id_node.in_parallel_state"));
  tpu_parallel_start();
  EXPECT_EXIT(IN_CHILD(tpu_parallel_start()), testing::ExitedWithCode(233),
              TPU_FAIL("tpu_parallel_start", "!id_node.in_parallel_state"));
  EXPECT_EXIT(IN_CHILD(tpu_poll()), testing::ExitedWithCode(233),
              TPU_FAIL("tpu_poll", "!id_node.in_parallel_state"));
  tpu_parallel_end();
  // The same call that died inside the section returns once it is closed.
  tpu_poll();

  // The GDMA node claims BDC id 6 while the BDC node is at 5, which breaks the first half of the
  // order rule. The second half holds, as 2 is not below 1.
  const cmd_id_node flat = node_with(1, 1, false), bd = node_with(5, 1, true),
                    gdma_ahead = node_with(6, 2, true);
  EXPECT_EXIT(IN_CHILD(tpu_set_parallel_id_node(&flat, nullptr)), testing::ExitedWithCode(233),
              TPU_FAIL("tpu_set_parallel_id_node", "bd_ptr->in_parallel_state"));
  EXPECT_EXIT(IN_CHILD(tpu_set_parallel_id_node(nullptr, &flat)), testing::ExitedWithCode(233),
              TPU_FAIL("tpu_set_parallel_id_node", "gdma_ptr->in_parallel_state"));
  EXPECT_EXIT(IN_CHILD(tpu_set_parallel_id_node(&bd, &gdma_ahead)), testing::ExitedWithCode(233),
              TPU_FAIL("tpu_set_parallel_id_node",
                       "bd_ptr->bd_cmd_id>=gdma_ptr->bd_cmd_id && "
                       "gdma_ptr->gdma_cmd_id>=bd_ptr->gdma_cmd_id"));
  AssertSwitchOff off;
  tpu_set_parallel_id_node(&bd, &gdma_ahead);
  cmd_id_node bd_back;
  tpu_get_parallel_id_node(&bd_back, nullptr);
  EXPECT_EQ(5u, bd_back.bd_cmd_id) << "copied although the check would fail";
}

// An engine is waited for when its count is nonzero, and the poll then clears the count. GDE and
// NMS are marked not done with nothing pending, so a poll that ignored the counts would hang here.
TEST(TpuHauPoll, WaitsOnlyForEnginesWithPendingCommands) {
  g_gde_engine_done = 0;  // would block a poll of the GDE engine
  g_nms_engine_done = 0;
  g_sort_engine_done = 1;
  hau_count[HAU_GDE] = 0;
  hau_count[HAU_SORT] = 2;
  hau_count[HAU_NMS] = 0;
  tpu_hau_poll();
  EXPECT_EQ(0, hau_count[HAU_GDE]);
  EXPECT_EQ(0, hau_count[HAU_SORT]);
  EXPECT_EQ(0, hau_count[HAU_NMS]);
  tpu_hau_poll();  // nothing pending: waits for nothing

  // A pending engine is waited for until its engine thread marks it done.
  hau_count[HAU_NMS] = 1;
  std::atomic<bool> returned{false};
  std::thread kernel([&] {
    tpu_hau_poll();
    returned = true;
  });
  std::this_thread::yield();
  // Thread timing cannot make this fail wrongly. It trips just when the poll has returned while
  // the flag is still 0, and the flag is not set until the next statement.
  EXPECT_FALSE(returned.load() && g_nms_engine_done.load() == 0);
  // Must come before the join, or the poll would keep waiting and the join with it.
  g_nms_engine_done.store(1, std::memory_order_release);
  kernel.join();
  EXPECT_TRUE(returned.load());
  EXPECT_EQ(0, hau_count[HAU_NMS]);
  // Undoes the 0 set at the start, which would block a later poll with a GDE command pending.
  g_gde_engine_done = 1;
}

TEST(TpuCacheDeath, LineChecksUseTheInlineHeaderForm) {
  tpu_flush_cache(128, 64);
  // Zero is a multiple of 64, so an empty range passes both checks.
  tpu_invalidate_cache(0, 0);
  EXPECT_EXIT(IN_CHILD(tpu_flush_cache(32, 64)), testing::ExitedWithCode(kAssertStatus),
              "^ASSERT firmware_core/include/firmware_common_inline: flush_cache: [0-9]+: "
              "address % 64 == 0\nASSERT info: none.\nObtained");
  // Address and size are both off here and the report names the size, so the size is checked
  // first. The case before has a good size and reaches the address check.
  EXPECT_EXIT(IN_CHILD(tpu_flush_cache(32, 32)), testing::ExitedWithCode(kAssertStatus),
              "^ASSERT firmware_core/include/firmware_common_inline: flush_cache: [0-9]+: "
              "size % 64 == 0\n");
  EXPECT_EXIT(IN_CHILD(tpu_invalidate_cache(0, 96)), testing::ExitedWithCode(kAssertStatus),
              "invalidate_cache: [0-9]+: size % 64 == 0\n");
  AssertSwitchOff off;
  tpu_invalidate_cache(3, 5);
}

}  // namespace

namespace {

// The section borders the core library also binds by name.
TEST(CmdIdSection, DivideCopiesIdsAndMergeTakesMaxima) {
  FILE* prof = std::tmpfile();
  ASSERT_NE(nullptr, prof);
  // Swallows what enable_profile prints to the console; the captured text is dropped, and the
  // profile lines are read from the temporary file instead.
  testing::internal::CaptureStdout();
  enable_profile(1, prof);
  testing::internal::GetCapturedStdout();

  // The two section nodes start with opposite parallel flags, so a divide that set or cleared them
  // would show on one of the two.
  cmd_id_node node = node_with(11, 22, false), bd = node_with(0, 0, false),
              gdma = node_with(0, 0, true);
  node.cmd_id_cycle = 333;
  std::strcpy(node.id_prefix, "prefix_of_layer");
  bd.cur_cmd_cycle = 9;
  cmd_id_divide(&node, &bd, &gdma);
  EXPECT_EQ(1, node.in_parallel_state);
  for (const cmd_id_node* n : {&bd, &gdma}) {
    EXPECT_EQ(11u, n->bd_cmd_id);
    EXPECT_EQ(22u, n->gdma_cmd_id);
    EXPECT_EQ(333u, n->cmd_id_cycle);
    EXPECT_STREQ("prefix_of_layer", n->id_prefix);
  }
  EXPECT_EQ(0, bd.in_parallel_state) << "the section nodes keep their own flags";
  EXPECT_EQ(1, gdma.in_parallel_state);
  EXPECT_EQ(9u, bd.cur_cmd_cycle);

  bd.bd_cmd_id = 15;
  gdma.gdma_cmd_id = 30;
  // Read as unsigned this would be the largest count there is and would win the merge; as -1 it
  // loses to 500.
  bd.cmd_id_cycle = ~uint64_t{0};  // -1 as a signed count
  gdma.cmd_id_cycle = 500;
  cmd_id_merge(&node, &bd, &gdma);
  EXPECT_EQ(15u, node.bd_cmd_id);
  EXPECT_EQ(30u, node.gdma_cmd_id);
  EXPECT_EQ(500u, node.cmd_id_cycle) << "cycle counts compare signed";
  EXPECT_EQ(0, node.in_parallel_state);

  // Ids compare unsigned.
  bd.bd_cmd_id = 0x80000000u;
  // The node's flag is already clear from the first merge, and merging again still works and logs
  // a second end line, which the expected text counts.
  cmd_id_merge(&node, &bd, &gdma);
  EXPECT_EQ(0x80000000u, node.bd_cmd_id);

  enable_profile(0, nullptr);
  // Profiling is off by now, so nothing more is written; the stream has to be repositioned before
  // it can switch from writing to reading.
  std::rewind(prof);
  char text[256] = {};
  const size_t n = std::fread(text, 1, sizeof(text) - 1, prof);
  std::fclose(prof);
  EXPECT_EQ(std::string("[qyprofile] start parallel.\n[qyprofile] end parallel.\n"
                        "[qyprofile] end parallel.\n"),
            std::string(text, n));
}

}  // namespace
