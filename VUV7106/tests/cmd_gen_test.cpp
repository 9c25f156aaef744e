// Command-id node and the per-engine command generators.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "backend_test_util.h"
#include "cmd_id_node.h"
#include "gen_cmd_utils.h"

namespace {

// Checks the command-id node and the words that gen() writes, bit by bit. A function such as
// bd_gen_cmd() returns the calling thread's generator, and gen() fills a buffer with the header
// and the packed fields and leaves the caller to free it. BDC and GDMA commands also take their
// ids from a node and wait for the other engine's latest id, so issue order shows in the words.
// Lane masks and the interrupt flag are per-thread state, which tests change in a thread of their
// own or put back. The sort, gde and nms done flags are cleared by gen() and set again by the
// tests.
struct NodeDeleter {
  void operator()(cmd_id_node* n) const { destroy_cmd_id_node(n); }
};
using NodePtr = std::unique_ptr<cmd_id_node, NodeDeleter>;

// Ownership passes to the pointer, whose deleter returns the node through destroy_cmd_id_node.
NodePtr new_node() { return NodePtr(create_cmd_id_node()); }

// Command buffers are released with free, so a plain unique_ptr, which would call delete, does not
// fit.
struct CmdFree {
  void operator()(uint32_t* p) const { std::free(p); }
};
using CmdPtr = std::unique_ptr<uint32_t, CmdFree>;

// Separates two kinds of clearing: init_cmd_id_node zeroes the ids and cycle counts but keeps the
// parallel state and the operation name, while reset_cmd_id returns the whole record to zero.
TEST(CmdIdNode, CreatedZeroAndInitKeepsNames) {
  NodePtr node = new_node();
  const cmd_id_node zero{};
  EXPECT_EQ(0, std::memcmp(node.get(), &zero, sizeof(zero)));
  // Distinct non-zero values make a counter that is skipped by the clearing visible.
  node->bd_cmd_id = 5;
  node->gdma_cmd_id = 6;
  node->cmd_id_cycle = 7;
  node->cur_cmd_cycle = 8;
  node->in_parallel_state = 1;
  std::strcpy(node->op_name, "LANE_COPY");
  init_cmd_id_node(node.get());
  EXPECT_EQ(0u, node->bd_cmd_id);
  EXPECT_EQ(0u, node->gdma_cmd_id);
  EXPECT_EQ(0u, node->cmd_id_cycle);
  EXPECT_EQ(0u, node->cur_cmd_cycle);
  EXPECT_EQ(1, node->in_parallel_state);
  EXPECT_STREQ("LANE_COPY", node->op_name);
  reset_cmd_id(node.get());
  EXPECT_EQ(0, std::memcmp(node.get(), &zero, sizeof(zero)));
  set_cmd_id_cycle(node.get(), 1234);
  EXPECT_EQ(1234u, get_cmd_id_cycle(node.get()));
  EXPECT_EQ(0x7106, get_chip_id());
}

TEST(CmdIdNode, PrefixIsPaddedOrCutAndAlwaysTerminated) {
  NodePtr node = new_node();
  // Filling with 'x' first exposes bytes that the call leaves untouched behind the new text.
  std::memset(node->id_prefix, 'x', sizeof(node->id_prefix));
  set_cmd_id_prefix(node.get(), "LAYER_12");
  EXPECT_STREQ("LAYER_12", node->id_prefix);
  for (size_t i = 8; i < sizeof(node->id_prefix); ++i) EXPECT_EQ('\0', node->id_prefix[i]) << i;

  // 70 characters do not fit: 63 are kept and index 63 holds the terminator.
  const std::string longer(70, 'a');
  set_cmd_id_prefix(node.get(), longer.c_str());
  EXPECT_EQ(std::string(63, 'a'), std::string(node->id_prefix));
  EXPECT_EQ('\0', node->id_prefix[63]);
  EXPECT_EQ(0, node->gdma_n) << "the cut must not spill into the next field";
}

// Issue order BDC, GDMA, BDC through a fresh node; exact header words.
TEST(Generators, IdsAndHeadersOfInterleavedCommands) {
  NodePtr node = new_node();
  // Three commands at 10 cycles each must add up to the 30 checked at the end.
  node->cur_cmd_cycle = 10;
  CmdPtr b1(gen(bd_gen_cmd(), nullptr, 0, node.get()));
  CmdPtr g1(gen(gdma_gen_cmd(), nullptr, 0, node.get()));
  CmdPtr b2(gen(bd_gen_cmd(), nullptr, 0, node.get()));

  // BDC 1 waits GDMA 0: own id bits 1-20, wait enable bits 55-58, all lanes.
  uint32_t want_b1[32] = {0x00000002u, 0x00800000u, 0, 0, 0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu};
  // Id 1 at bit 1 gives 0x2, and bit 55 is bit 23 of word 1, which gives 0x00800000.
  EXPECT_EQ(0, std::memcmp(want_b1, b1.get(), sizeof(want_b1)));
  // GDMA 1 waits BDC 1: wait enable bits 5-8, own id bits 9-28, waited id word 2.
  uint32_t want_g1[24] = {0x00000220u, 0, 0x00000001u};
  // The GDMA command keeps its lane mask in its last two words, 22 and 23, where the BDC command
  // has it in words 6 and 7.
  want_g1[22] = want_g1[23] = 0xFFFFFFFFu;
  // Word 0 is (1 << 9) | (1 << 5) = 0x220: own id 1 and the wait enable.
  EXPECT_EQ(0, std::memcmp(want_g1, g1.get(), sizeof(want_g1)));
  // BDC 2 waits GDMA 1: waited id bits 21-40.
  uint32_t want_b2[32] = {0x00200004u, 0x00800000u, 0, 0, 0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu};
  // Word 0 is (1 << 21) | (2 << 1) = 0x00200004: waits for GDMA id 1, own id 2.
  EXPECT_EQ(0, std::memcmp(want_b2, b2.get(), sizeof(want_b2)));

  EXPECT_EQ(2u, node->bd_cmd_id);
  EXPECT_EQ(1u, node->gdma_cmd_id);
  EXPECT_EQ(30u, node->cmd_id_cycle);
  EXPECT_EQ(nullptr, bd_gen_cmd()->cmd) << "no buffer is left behind between commands";
}

TEST(Generators, LaneMaskAndInterruptFlagGoIntoTheHeader) {
  NodePtr node = new_node();
  // The masks and the flag belong to the thread and vanish with it, so later tests keep the
  // defaults. Joining at once keeps the captured node alive for as long as the thread uses it.
  std::thread([&] {
    // The low half of the 64-bit mask goes to word 6 and the high half to word 7; for GDMA the two
    // halves are set separately by index.
    set_bd_lane(0x0123456789ABCDEFull);
    set_gdma_lane(0x0000FFFFu, 0);
    set_gdma_lane(0xF0000000u, 1);
    set_gdma_des_intr_enable(1);
    CmdPtr b(gen(bd_gen_cmd(), nullptr, 0, node.get()));
    CmdPtr g(gen(gdma_gen_cmd(), nullptr, 0, node.get()));
    EXPECT_EQ(0x89ABCDEFu, b.get()[6]);
    EXPECT_EQ(0x01234567u, b.get()[7]);
    EXPECT_EQ(1u, g.get()[0] & 1u);
    EXPECT_EQ(0x0000FFFFu, g.get()[22]);
    EXPECT_EQ(0xF0000000u, g.get()[23]);
  }).join();
}

TEST(Generators, ThreadStateStartsFreshPerThread) {
  gen_cmd_t* mine = bd_gen_cmd();
  set_bd_lane(1);
  set_gdma_des_intr_enable(1);
  std::thread([mine] {
    EXPECT_NE(mine, bd_gen_cmd());
    EXPECT_EQ(~0ull, get_bd_lane());
    EXPECT_EQ(0xFFFFFFFFu, get_gdma_lane(0));
    EXPECT_EQ(0xFFFFFFFFu, get_gdma_lane(1));
    EXPECT_EQ(0, get_gdma_des_intr_enable());
  }).join();
  // These were changed on the main thread, which the other tests share, so the defaults must be
  // put back.
  set_bd_lane(~0ull);
  set_gdma_des_intr_enable(0);
}

// Each engine keeps its own buffer size and fixed bits.
TEST(Generators, EngineTable) {
  struct Case {
    gen_cmd_t* (*generator)(void);
    uint32_t words;
  };
  const Case cases[] = {{bd_gen_cmd, 32},
                        {gdma_gen_cmd, 24},
                        {sort_gen_cmd, 36},
                        {gde_gen_cmd, 40},
                        {nms_gen_cmd, 33}};
  for (const Case& c : cases) {
    gen_cmd_t* g = c.generator();
    EXPECT_EQ(c.words, g->word_num);
    EXPECT_EQ(g, c.generator()) << "filled once per thread";
    // cmd_buf() gives a zeroed buffer of word_num words, which the caller has to free.
    CmdPtr buf(g->cmd_buf());
    for (uint32_t i = 0; i < c.words; ++i) EXPECT_EQ(0u, buf.get()[i]);
  }
  // Ties a generator to the done flag that gen() clears for its engine.
  struct Hau {
    gen_cmd_t* (*generator)(void);
    std::atomic<unsigned char>* done;
  };
  const Hau haus[] = {{sort_gen_cmd, &g_sort_engine_done},
                      {gde_gen_cmd, &g_gde_engine_done},
                      {nms_gen_cmd, &g_nms_engine_done}};
  for (const Hau& h : haus) {
    *h.done = 1;
    // These engines carry no command id, so a null node is accepted here, unlike for BDC.
    CmdPtr cmd(gen(h.generator(), nullptr, 0, nullptr));
    EXPECT_EQ(0x1u, cmd.get()[0]);          // bit 0 set, bit 1 clear
    EXPECT_EQ(0x01010001u, cmd.get()[16]);  // bits 24, 16 and (start) 0
    EXPECT_EQ(0, *h.done) << "the packer marks the engine busy";
    *h.done = 1;
  }
}

TEST(Generators, PackerPlacesFieldsAcrossWords) {
  const reg_pack_t packs[] = {
      {{32, 32}, 0xFFFFFFFFull},           // word 1 all ones
      {{21, 20}, 0xABCDEull},              // straddles words 0 and 1
      {{200, 64}, 0x1122334455667788ull},  // 64-bit: whole words 6 and 7
      {{96, 8}, 0xAAull},
      {{96, 4}, 0x5ull},  // later packs override earlier ones
  };
  CmdPtr cmd(gen(sort_gen_cmd(), packs, 5, nullptr));
  const uint32_t* w = cmd.get();
  // The low 11 bits of 0xABCDE are 0x4DE; shifted left by 21 they give 0x9BC00000, and the common
  // bit adds 1.
  EXPECT_EQ(0x9BC00001u, w[0]);  // common bit 0, value bits 0-10 at 21-31
  // The upper 9 bits are 0x157, which replace the low 9 bits of the all-ones word and give
  // 0xFFFFFF57.
  EXPECT_EQ(0xFFFFFF57u, w[1]);  // value bits 11-19 at 0-8, bits 9-31 kept
  EXPECT_EQ(0x55667788u, w[6]);
  EXPECT_EQ(0x11223344u, w[7]);
  // 0xAA is written first, then 0x5 replaces only its low four bits.
  EXPECT_EQ(0xA5u, w[3]);
  g_sort_engine_done = 1;
}

TEST(GeneratorsDeath, OversizeFieldValue) {
  // A 20-bit field holds at most 1048575, so this value is one too large and needs bit 20. The
  // field starts at bit 64, which is bit 0 of word 2.
  const reg_pack_t pack = {{64, 20}, 1ull << 20};
  EXPECT_EXIT(IN_CHILD(gen(sort_gen_cmd(), &pack, 1, nullptr)),
              testing::ExitedWithCode(kAssertStatus),
              "\\[FW ERR\\] val = 1048576, bit len = 20 bit where is 64\n"
              "ASSERT firmware_core/src/atomic/gen_cmd_utils: write_cmd: [0-9]+: 0\n"
              "ASSERT info: none.\n"
              "Obtained [0-9]+ stack frames");
  // With assertions off for the rest of the test, the message is still printed but the command is
  // built all the same.
  AssertSwitchOff off;
  testing::internal::CaptureStdout();
  CmdPtr cmd(gen(sort_gen_cmd(), &pack, 1, nullptr));
  EXPECT_EQ("[FW ERR] val = 1048576, bit len = 20 bit where is 64\n",
            testing::internal::GetCapturedStdout());
  EXPECT_EQ(1u << 20, cmd.get()[2]) << "the oversize bit merges above the field";
  g_sort_engine_done = 1;
}

TEST(GeneratorsDeath, BadFieldLengthAndLaneIndex) {
  // Lengths of 1 to 32 and exactly 64 are allowed; 33 is the first one refused.
  const reg_pack_t pack = {{0, 33}, 1};
  EXPECT_EXIT(IN_CHILD(gen(sort_gen_cmd(), &pack, 1, nullptr)),
              testing::ExitedWithCode(kAssertStatus),
              "write_cmd: [0-9]+: pack->id.len > 0 && \\(pack->id.len <= \\(32\\) \\|\\| "
              "pack->id.len == \\(64\\)\\)");
  // Starts at bit 1144 and ends at 1159, while the last bit of a 36-word command is 1151.
  const reg_pack_t outside = {{36 * 32 - 8, 16}, 1};
  EXPECT_EXIT(IN_CHILD(gen(sort_gen_cmd(), &outside, 1, nullptr)),
              testing::ExitedWithCode(kAssertStatus), "outside the 36-word command");
  EXPECT_EXIT(IN_CHILD(get_gdma_lane(2)), testing::ExitedWithCode(kAssertStatus),
              "gdma lane index 2");
  // A BDC command takes its ids from the node, so it cannot be built without one.
  EXPECT_EXIT(IN_CHILD(gen(bd_gen_cmd(), nullptr, 0, nullptr)),
              testing::ExitedWithCode(kAssertStatus), "needs a cmd_id_node");
}

}  // namespace
