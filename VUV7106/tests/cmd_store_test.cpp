// Storing commands into the compiler's streams: groups, end commands,
// padding, id-overflow grouping and the optional text and profile streams.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "backend_test_util.h"
#include "cmd_id_node.h"
#include "store_cmd.h"

namespace {

using Words = std::vector<uint32_t>;

// A short sequence-generation BDC command (16 bytes) with its own id and the
// GDMA id it waits for: short flag, ids, task 3, EU type 24, wait enable 1.
Words bdc_seq(uint32_t id, uint32_t wait_gdma, uint32_t data) {
  // The awaited id is split: its low 11 bits fill bits 21 to 31 of word 0 and the rest starts at
  // bit 0 of word 1. Id 1 waiting for 0 gives 0x00000003; an awaited id of 2048 would leave word 0
  // alone and set bit 0 of word 1.
  return {1u | (id << 1) | ((wait_gdma & 0x7FFu) << 21), (wait_gdma >> 11) | 0x00830600u, data,
          0x00000011u};
}

// A short GDMA general copy (type 3, 48 bytes) waiting for a BDC id.
Words gdma_general(uint32_t id, uint32_t wait_bdc) {
  Words w(12, 0);
  // Short flag at bit 3, wait enable at bit 5 and the own id from bit 9: id 1 gives 0x228.
  w[0] = 0x8u | 0x20u | (id << 9);
  w[1] = 3u;
  w[2] = wait_bdc;
  w[4] = 0x100u;  // element count
  w[6] = 0x80000000u;
  return w;
}

// Plays the part of the compiler: it owns the counters, group vectors and buffers and hands their
// addresses to the storing module, whose store_cmd and store_cmd_end then write into them
// directly. A test issues commands through store_bdc and store_gdma, closes the group with
// store_cmd_end and compares the members with words built by hand. Ids must rise by one within a
// group, because the store checks them against the group's count.
class CmdStore : public testing::Test {
 protected:
  void SetUp() override {
    node_ = create_cmd_id_node();
    // Group 1 needs its entry before the first store; a group number without an entry ends the
    // process.
    gdma_group_ = {0};
    bdc_group_ = {0};
    set_total_id_ptr(&gdma_total_, &bdc_total_, node_, &gdma_group_, &bdc_group_, &group_num_);
    set_cmd_len_ptr(&gdma_len_, &bdc_len_);
    set_cmd_buffer_ptr(&gdma_buf_, &bdc_buf_);
    set_cmd_file_ptr(nullptr, nullptr);
    // Comes last, once the targets for ids, lengths and words are in place.
    allow_store_cmd();
  }
  void TearDown() override {
    // Storing stops first, then the module's pointers are cleared, because they refer to members
    // and a node that are about to go away.
    forbid_store_cmd();
    set_total_id_ptr(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    set_cmd_len_ptr(nullptr, nullptr);
    set_cmd_buffer_ptr(nullptr, nullptr);
    set_cmd_file_ptr(nullptr, nullptr);
    destroy_cmd_id_node(node_);
  }

  // Issue through the node the way an encoder does, then store.
  void store_bdc(uint32_t data) {
    // The id is raised before the command is built, so the first command carries id 1. It waits
    // for the latest GDMA id, which is 0 as long as none has been issued.
    node_->bd_cmd_id += 1;
    store_cmd(bdc_seq(node_->bd_cmd_id, node_->gdma_cmd_id, data).data(), ENGINE_BD);
  }
  void store_gdma() {
    node_->gdma_cmd_id += 1;
    store_cmd(gdma_general(node_->gdma_cmd_id, node_->bd_cmd_id).data(), ENGINE_GDMA);
  }

  cmd_id_node* node_ = nullptr;
  uint32_t gdma_total_ = 0, bdc_total_ = 0;
  // Groups are counted from 1, so the current one sits at index group_num_ - 1 of the vectors.
  int group_num_ = 1;
  Words gdma_group_, bdc_group_, gdma_len_, bdc_len_, gdma_buf_, bdc_buf_;
};

TEST_F(CmdStore, GroupGetsEndCommandsAndPadding) {
  store_bdc(0xAAAA5555u);
  store_gdma();
  store_cmd_end();

  // Waits for GDMA id 0, since the BDC command was stored first; the GDMA command below waits for
  // BDC id 1.
  Words want_bdc = bdc_seq(1, 0, 0xAAAA5555u);
  const Words bdc_end = {0x00000004u, 0x0003FE00u, 0, 0};  // id 2, task 15, EU type 31, no wait
  want_bdc.insert(want_bdc.end(), bdc_end.begin(), bdc_end.end());
  want_bdc.resize(32, 0);  // 32 bytes of commands, 96 bytes of zeros
  EXPECT_EQ(want_bdc, bdc_buf_);

  Words want_gdma = gdma_general(1, 1);
  const Words gdma_end = {0x00000428u, 0x00000006u, 0, 0};  // short, wait enable, id 2, system type
  want_gdma.insert(want_gdma.end(), gdma_end.begin(), gdma_end.end());
  // 48 bytes of copy and 16 of end command make 64, padded with zeros to 128 bytes, which is 32
  // words.
  want_gdma.resize(32, 0);
  EXPECT_EQ(want_gdma, gdma_buf_);

  // The end command counts as a command of the group, so one stored command gives 2 here, in the
  // totals and in the node.
  EXPECT_EQ(Words{2}, bdc_group_);
  EXPECT_EQ(Words{2}, gdma_group_);
  EXPECT_EQ(Words{128}, bdc_len_);
  EXPECT_EQ(Words{128}, gdma_len_);
  EXPECT_EQ(2u, bdc_total_);
  EXPECT_EQ(2u, gdma_total_);
  EXPECT_EQ(2u, node_->bd_cmd_id);
}

TEST_F(CmdStore, FullGroupGetsNoPadding) {
  for (int i = 0; i < 7; ++i) store_bdc(i);  // 7 x 16 bytes + 16-byte end = 128
  store_cmd_end();
  EXPECT_EQ(32u, bdc_buf_.size());
  EXPECT_EQ(Words{128}, bdc_len_);
  EXPECT_EQ(Words{8}, bdc_group_);
  // Seven commands of four words put the end command at word 28, and id 8 shifted by one is 0x10.
  EXPECT_EQ(0x10u, bdc_buf_[28]) << "the end command closes the buffer with id 8";
  EXPECT_EQ(Words{128}, gdma_len_) << "an empty GDMA group still gets its end command, padded";
}

TEST_F(CmdStore, IdOverflowStartsANewGroup) {
  // The node and the group entry must start equal, otherwise the id check would refuse the next
  // command.
  node_->bd_cmd_id = 1045000;
  bdc_group_[0] = 1045000;
  // The group is presented as already under way, so its length entry has to exist; for a fresh
  // group the first store creates it.
  bdc_len_ = {0};
  store_bdc(1);  // id 1,045,001 passes the limit: this store closes the group
  ASSERT_EQ(2, group_num_);
  // 1045000 plus the stored command plus its end command; the 0 is the entry of the new group.
  // GDMA stored nothing, so its count of 1 is the end command alone.
  EXPECT_EQ((Words{1045002, 0}), bdc_group_);
  EXPECT_EQ((Words{1, 0}), gdma_group_);
  EXPECT_EQ((Words{128, 0}), bdc_len_);
  EXPECT_EQ((Words{128, 0}), gdma_len_);
  EXPECT_EQ(0u, node_->bd_cmd_id);
  EXPECT_EQ(0u, node_->gdma_cmd_id);
  // The end command follows the single four-word command, hence index 4.
  EXPECT_EQ(1045002u << 1, bdc_buf_[4]) << "end command id";
  EXPECT_EQ(0x0003FE00u, bdc_buf_[5]);

  store_bdc(2);
  EXPECT_EQ((Words{1045002, 1}), bdc_group_);
  // The first group fills 128 bytes, so the second begins at word 32.
  EXPECT_EQ(bdc_seq(1, 0, 2), Words(bdc_buf_.begin() + 32, bdc_buf_.begin() + 36))
      << "group 2 starts at id 1";
  // The open group counts only its 16 bytes; padding is added when a group is closed.
  EXPECT_EQ((Words{128, 16}), bdc_len_);
}

TEST_F(CmdStore, NoGroupingWhileStoringIsOffOrInParallel) {
  // Both ids lie far above the limit, so only the switch or the parallel state can hold the new
  // group back.
  node_->bd_cmd_id = 2000000;
  node_->gdma_cmd_id = 2000000;
  forbid_store_cmd();
  cmdid_overflow_reset(node_);
  EXPECT_EQ(1, group_num_);
  allow_store_cmd();
  node_->in_parallel_state = 1;
  cmdid_overflow_reset(node_);
  EXPECT_EQ(1, group_num_);
  EXPECT_TRUE(bdc_buf_.empty());
}

TEST_F(CmdStore, WrongGdmaIdIsReportedThenStoredWithChecksOff) {
  // A fresh group expects id 1, and this command carries 5.
  const Words bad = gdma_general(5, 0);
  EXPECT_EXIT(IN_CHILD(store_cmd(bad.data(), ENGINE_GDMA)), testing::ExitedWithCode(kAssertStatus),
              "gdma should be 1 actural 5\n"
              "ASSERT c_model/src/store_cmd: gdma_des_mapping: [0-9]+: "
              "\\(\\*\\(vector < u32>\\*\\)m_gdma_group_id\\)\\[group_idx\\] == gdma_id\n"
              "ASSERT info: none.\n");
  // With assertions off the mismatch is only reported, and the command reaches the buffer
  // unchanged.
  AssertSwitchOff off;
  testing::internal::CaptureStdout();
  store_cmd(bad.data(), ENGINE_GDMA);
  EXPECT_EQ("gdma should be 1 actural 5\n", testing::internal::GetCapturedStdout());
  EXPECT_EQ(bad, gdma_buf_);
}

TEST_F(CmdStore, OtherEnginesAndMissingCountersAreRefused) {
  const uint32_t sort[36] = {};
  EXPECT_EXIT(IN_CHILD(store_cmd(sort, ENGINE_SORT)), testing::ExitedWithCode(kAssertStatus),
              "unknown engine id\nASSERT c_model/src/store_cmd: store_cmd_inst: [0-9]+: 0\n");
  set_total_id_ptr(&gdma_total_, nullptr, node_, &gdma_group_, &bdc_group_, &group_num_);
  const Words cmd = bdc_seq(1, 0, 0);
  EXPECT_EXIT(IN_CHILD(store_cmd(cmd.data(), ENGINE_BD)), testing::ExitedWithCode(kAssertStatus),
              "bdc_des_mapping: [0-9]+: m_bdc_total_id != __null");
  // Even with assertions off a missing counter ends the process, with a different message.
  AssertSwitchOff off;
  EXPECT_EXIT(IN_CHILD(store_cmd(cmd.data(), ENGINE_BD)), testing::ExitedWithCode(kAssertStatus),
              "no command counter handed over");
  // Valid pointers again, so that the check on the group number is the one reached.
  set_total_id_ptr(&gdma_total_, &bdc_total_, node_, &gdma_group_, &bdc_group_, &group_num_);
  group_num_ = 3;  // no entry for group 3
  EXPECT_EXIT(IN_CHILD(store_cmd(cmd.data(), ENGINE_BD)), testing::ExitedWithCode(kAssertStatus),
              "command group 3 has no entry in the group id vector");
}

std::vector<std::string> lines_of(FILE* f) {
  std::vector<std::string> out;
  // The stream was just written and stands at its end. Repositioning is also what C requires
  // between writing and reading the same stream.
  std::rewind(f);
  char buf[256];
  while (std::fgets(buf, sizeof(buf), f)) out.emplace_back(buf);
  return out;
}

TEST_F(CmdStore, TextStreamsOnlyGetEveryWordWithoutPadding) {
  // Without buffers the text streams are the only destination, which shows that they work on their
  // own.
  set_cmd_buffer_ptr(nullptr, nullptr);
  FILE* gdma_txt = std::tmpfile();
  FILE* bdc_txt = std::tmpfile();
  set_cmd_file_ptr(gdma_txt, bdc_txt);
  store_bdc(0xDEADBEEFu);
  store_cmd_end();
  const std::vector<std::string> want = {"00000003\n", "00830600\n", "deadbeef\n", "00000011\n",
                                         "00000004\n", "0003fe00\n", "00000000\n", "00000000\n"};
  EXPECT_EQ(want, lines_of(bdc_txt));
  // No GDMA command was stored, so these four lines are its end command.
  EXPECT_EQ(4u, lines_of(gdma_txt).size());
  EXPECT_EQ(Words{128}, bdc_len_) << "lengths still count the padding";
  std::fclose(gdma_txt);
  std::fclose(bdc_txt);
}

TEST_F(CmdStore, ProfileLinePerStoredCommand) {
  FILE* prof = std::tmpfile();
  testing::internal::CaptureStdout();
  enable_profile(1, prof);
  EXPECT_EQ("in cmodel, enable profile.\n", testing::internal::GetCapturedStdout());
  EXPECT_EQ(1, get_enable_profile());
  EXPECT_EQ(prof, get_profile_file());
  store_bdc(0);
  store_gdma();
  // Profiling is switched off before the stream is read and closed, so nothing can write to it
  // afterwards.
  enable_profile(0, nullptr);
  // Each line shows both ids at the time of the store: the BDC line still has gdma_id 0, the GDMA
  // line has 1 for both.
  const std::vector<std::string> want = {
      "[qyprofile] bd cmd_id bd_id=1 gdma_id=0 bd_func=3\n",
      "[qyprofile] gdma cmd_id bd_id=1 gdma_id=1 gdma_dir=0 gdma_func=3\n"};
  EXPECT_EQ(want, lines_of(prof));
  std::fclose(prof);
}

// Runs outside the fixture to see the defaults. It relies on other tests leaving storing switched
// off, as TearDown does, and switches the atomic C model on again itself.
TEST(StoreSwitches, InitialValuesAndToggles) {
  EXPECT_EQ(0, get_store_cmd_enable());
  EXPECT_EQ(1, get_atomic_cmodel_enable());
  EXPECT_EQ(1, get_atomic_cmodel_assert_enable());
  forbid_atomic_cmodel();
  EXPECT_EQ(0, get_atomic_cmodel_enable());
  use_atomic_cmodel();
  EXPECT_EQ(1, get_atomic_cmodel_enable());
  // Storing without buffers or streams does nothing.
  const Words cmd = bdc_seq(1, 0, 0);
  store_cmd(cmd.data(), ENGINE_BD);
}

}  // namespace
