// Encoders of the gather, SORT and NMS engines: the command words they
// build, their operand checks, and what they build when neither storing nor
// immediate simulation is on.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ar_test_util.h"
#include "atomic_hau_gen_cmd.h"
#include "backend_test_util.h"
#include "hau_test_util.h"

namespace {

// Builds commands without running them: storing on, no stream handed over.
class BuildOnly {
 public:
  // Pairs with the destructor, which restores fixed settings rather than the ones found here:
  // storing off, simulation on. Tests therefore have to start from that state, and a nested
  // instance would switch the outer one's mode off early.
  BuildOnly() {
    allow_store_cmd();
    forbid_atomic_cmodel();
  }
  ~BuildOnly() {
    forbid_store_cmd();
    use_atomic_cmodel();
  }
};

// Runs one encoder under BuildOnly and hands back the words it built. The guard is declared before
// the capture, so the capture is torn down first, while the build-only mode still holds. The start
// count must be exactly 1: an encoder that starts nothing, or splits its work over two commands,
// fails here before the words are compared.
Words capture(gen_cmd_t* g, const std::function<void()>& encode) {
  BuildOnly mode;
  StartCapture cap(g);
  encode();
  EXPECT_EQ(1, g_started);
  return g_captured;
}

// The common bits of the three engines: word 0 bit 0, word 16 bits 0, 16, 24.
Words with_header(size_t words) {
  // The size has to be at least 17, since word 16 is written unconditionally. Words left at zero
  // are compared too, so a stray bit in a field that the test does not set makes it fail.
  Words w(words, 0);
  w[0] = 1;
  w[16] = 0x01010001u;
  return w;
}

// The three addresses differ in both halves, so a swapped pair or a lost upper word shows. The
// argument order is source, index, destination, but the command holds the destination in words 28
// and 29, ahead of the index in words 30 and 31.
TEST(HauEncoder, GatherCommandWords) {
  const Words got = capture(gde_gen_cmd(), [] {
    atomic_gde_gen_cmd(0x100000040ull, 0x200000080ull, 0x3000000C0ull, 1, 10, 3, 4, 2, 7, 1, -1);
  });
  Words want = with_header(40);
  want[26] = 0x40;  // src bits 6-31 at bit 838
  want[27] = 1;     // src bits 32-63
  want[28] = 0xC0;  // dst
  want[29] = 3;
  want[30] = 0x80;  // index
  want[31] = 2;
  // Row count 10, row width 3, data type 1, index count 4, start 2, end 7, fill flag 1, constant
  // -1. The type comes after the two sizes here, although it precedes them in the call.
  const uint32_t tail[] = {10, 3, 1, 4, 2, 7, 1, 0xFFFFFFFFu};
  for (int i = 0; i < 8; ++i) want[32 + i] = tail[i];
  EXPECT_EQ(want, got);
}

// Each address is split: the low 32 bits get a word of their own, and bits 32 to 39 share word 30.
// For 0xAB12345678, word 29 holds 0x12345678 and the low byte of word 30 holds 0xAB.
TEST(HauEncoder, SortCommandWords) {
  const Words got = capture(sort_gen_cmd(), [] {
    atomic_sort_gen_cmd(0xAB12345678ull, 0xCD00000010ull, 0x0100000020ull, 0xFF00000030ull, 2, 9, 1,
                        1, 0, 5);
  });
  Words want = with_header(36);
  want[28] = 2u | 1u << 5 | 1u << 7 | 1u << 8 | 1u << 23;
  want[29] = 0x12345678u;
  // From the low byte up: source data, destination data, source index, destination index. This
  // differs from the argument order, where the source index comes second.
  want[30] = 0xABu | 0x01u << 8 | 0xCDu << 16 | 0xFFu << 24;
  want[31] = 0x20;
  // The top-k count (5) sits before the length (9), the reverse of the call. The two values differ
  // so that an exchange is caught.
  want[32] = 5;
  want[33] = 9;
  want[34] = 0x10;
  want[35] = 0x30;
  EXPECT_EQ(want, got);
}

// Unique, k-th value and mode go through the same generator and 36-word layout as a plain sort,
// and differ in the flag bits of word 28 and in which address words they fill. Unique places its
// count address in word 27 and in the top byte of word 28, as 0x5600000300 shows: 0x300 and 0x56.
TEST(HauEncoder, PackedSortEngineCommandWords) {
  struct Case {
    const char* name;
    std::function<void()> encode;
    Words tail;  // words 26 .. 35
  };
  const Case cases[] = {
      {"unique",
       [] { atomic_unique_gen_cmd(0x1200000100ull, 0x3400000200ull, 0x5600000300ull, 1, 7, 1, 1); },
       {0, 0x300, 1u | 1u << 4 | 1u << 5 | 1u << 21 | 1u << 23 | 0x56u << 24, 0x100,
        0x12u | 0x34u << 8, 0x200, 0, 7, 0, 0}},
      {"unique, unsorted, no counts",
       [] { atomic_unique_gen_cmd(0x100, 0x200, 0x300, 0, 7, 0, 0); },
       {0, 0x300, 1u << 4 | 1u << 21, 0x100, 0, 0x200, 0, 7, 0, 0}},
      {"k-th value",
       [] {
         atomic_kthvalue_gen_cmd(0x1100000100ull, 0x2200000200ull, 0x3300000300ull, 0x4400000400ull,
                                 2, 9, 1, 0, 4);
       },
       {0, 0, 2u | 1u << 5 | 1u << 8 | 1u << 17 | 1u << 21 | 1u << 23, 0x100,
        0x11u | 0x33u << 8 | 0x22u << 16 | 0x44u << 24, 0x300, 4, 9, 0x200, 0x400}},
      // A mode command carries unique_en too; the simulator tests mode_en first.
      {"mode",
       [] { atomic_mode_gen_cmd(0x100, 0x200, 0x300, 0x400, 6, 1, 1); },
       {0, 0, 1u << 4 | 1u << 5 | 1u << 8 | 1u << 9 | 1u << 16 | 1u << 20 | 1u << 21 | 1u << 23,
        0x100, 0, 0x300, 0, 6, 0x200, 0x400}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Words want = with_header(36);
    // A tail must hold exactly ten words: 26 + 10 = 36, the size of the command. A longer one
    // would write past the end of the vector.
    std::copy(c.tail.begin(), c.tail.end(), want.begin() + 26);
    EXPECT_EQ(want, capture(sort_gen_cmd(), c.encode));
  }
}

TEST(HauEncoder, NmsCommandWords) {
  {
    SCOPED_TRACE("hard");
    // An unaligned mask address is accepted.
    const Words got = capture(nms_gen_cmd(), [] {
      atomic_hard_nms_gen_cmd(0x7700000101ull, 0x8800000200ull, 0x123456, 0xAB0007);
    });
    Words want = with_header(33);
    // Counts are 24 bits wide and split 16 + 8. The keep count 0xAB0007 puts 0x0007 here and 0xAB
    // in the upper half of word 32; the box count 0x123456 puts 0x3456 in word 29 and 0x12 in word
    // 32.
    want[26] = 0x0007u | 0x77u << 16;
    want[27] = 0x101;
    want[29] = 0x88u | 0x3456u << 16;
    want[31] = 0x200;
    want[32] = 0x12u | 0xABu << 16;
    EXPECT_EQ(want, got);
  }
  {
    SCOPED_TRACE("soft");
    const Words got = capture(nms_gen_cmd(), [] {
      atomic_soft_nms_gen_cmd(0x0100000100ull, 0x0200000200ull, 0x0300000300ull, 5, 0, 77, 0.5f);
    });
    Words want = with_header(33);
    // Bit 31 is set for the soft form and clear for the hard one above. The argument 77 appears in
    // none of the expected words.
    want[26] = 1u << 31 | 0x01u << 16;
    want[27] = 0x100;
    // The threshold travels as its binary32 pattern, and 0.5f is 0x3F000000.
    want[28] = 0x3F000000u;
    want[29] = 0x03u | 0x02u << 8 | 5u << 16;
    want[30] = 0x200;
    want[31] = 0x300;
    EXPECT_EQ(want, got);
  }
}

// With storing and simulation both off the packing encoders build nothing;
// the sort encoder builds and starts its command, and the engine's idle flag
// stays set, since nothing would run the command to set it again.
TEST(HauEncoder, NothingBuiltWhenStoringAndSimulationAreOff) {
  // No guard object covers this pair of settings, so simulation is switched back on by hand at the
  // end. Storing is left off, as BuildOnly leaves it too.
  forbid_store_cmd();
  forbid_atomic_cmodel();
  struct Case {
    const char* name;
    // Kept as a function pointer so that the generator is fetched inside the loop, just before its
    // capture begins.
    gen_cmd_t* (*generator)();
    std::function<void()> encode;
  };
  const Case cases[] = {
      {"gather", gde_gen_cmd,
       [] {
         atomic_gde_gen_cmd(0x100000000ull, 0x100000040ull, 0x100000080ull, 0, 4, 4, 2, 0, 3, 0, 0);
       }},
      {"unique", sort_gen_cmd, [] { atomic_unique_gen_cmd(0x100, 0x200, 0x300, 0, 4, 1, 1); }},
      {"k-th value", sort_gen_cmd, [] { atomic_kthvalue_gen_cmd(0, 0, 0, 0, 0, 4, 0, 0, 2); }},
      {"mode", sort_gen_cmd, [] { atomic_mode_gen_cmd(0, 0, 0, 0, 4, 0, 0); }},
      {"hard NMS", nms_gen_cmd, [] { atomic_hard_nms_gen_cmd(0, 0, 4, 0); }},
      {"soft NMS", nms_gen_cmd, [] { atomic_soft_nms_gen_cmd(0, 0, 0, 4, 0, 0, 0.1f); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartCapture cap(c.generator());
    c.encode();
    EXPECT_EQ(0, g_started);
  }
  {
    StartCapture cap(sort_gen_cmd());
    // The operands satisfy every sort check exercised below, with a top-k equal to the length, so
    // the call gets past them and returns 0.
    EXPECT_EQ(0, atomic_sort_gen_cmd(0x100, 0, 0x200, 0, 0, 4, 0, 0, 0, 4));
    EXPECT_EQ(1, g_started);
  }
  EXPECT_EQ(1, g_sort_engine_done.load());
  EXPECT_EQ(1, g_gde_engine_done.load());
  EXPECT_EQ(1, g_nms_engine_done.load());
  use_atomic_cmodel();
  // The command started above must not leave a buffer attached to the generator, where a later
  // encoder would find it.
  EXPECT_EQ(nullptr, sort_gen_cmd()->cmd);
}

// Builds the regular expression for the assertion message. The condition goes through ar_literal
// because it is full of characters such as ( and * that have a meaning in a pattern, while the
// line is inserted raw so that a case can pass either a number or [0-9]+.
std::string check_re(const char* file, const char* func, const char* line, const char* cond) {
  return "ASSERT firmware_core/src/atomic/" + std::string(file) + ": " + func + ": " + line + ": " +
         ar_literal(cond) + "\nASSERT info: none\\.";
}

struct DeathCase {
  const char* file;
  const char* func;
  const char* line;  // regex
  const char* cond;
  std::function<void()> encode;
};

// Each encoder runs in a child process, because a failed check ends the process. The exit status
// and the message must both match, so a case that trips a different check from the one named
// fails.
void expect_deaths(const std::vector<DeathCase>& cases) {
  for (const DeathCase& c : cases) {
    SCOPED_TRACE(c.cond);
    EXPECT_EXIT(IN_CHILD(c.encode()), testing::ExitedWithCode(kAssertStatus),
                check_re(c.file, c.func, c.line, c.cond));
  }
}

// All three constants are multiples of 64, so an alignment case breaks only the address to which
// it adds an offset.
constexpr uint64_t G = 0x100000000ull;  // global memory
constexpr uint64_t L2 = 0x10000000ull;  // L2 SRAM
constexpr uint64_t L2_END = L2 + 0x1FB000ull;

// The range cases land exactly on the L2 end, which the strict comparison rejects. For the source,
// (2 - 0) * 16 * 4 = 0x80 added to L2_END - 0x80 gives L2_END. The destination case does the same
// with 2 * 32 * 2, and the index case with 16 * 4 = 0x40.
TEST(HauEncoderDeath, GatherChecks) {
  const char* f = "atomic_gde_gen_cmd";
  expect_deaths({
      {f, f, "29", "src_data_addr % 64 == 0",
       [] { atomic_gde_gen_cmd(G + 4, G, G, 0, 4, 4, 1, 0, 3, 0, 0); }},
      {f, f, "30", "index_addr % 64 == 0",
       [] { atomic_gde_gen_cmd(G, G + 8, G, 0, 4, 4, 1, 0, 3, 0, 0); }},
      {f, f, "31", "dst_data_addr % 64 == 0",
       [] { atomic_gde_gen_cmd(G, G, G + 1, 0, 4, 4, 1, 0, 3, 0, 0); }},
      {f, f, "32", "data_type == 0 || data_type == 1 || data_type == 2",
       [] { atomic_gde_gen_cmd(G, G, G, 3, 4, 4, 1, 0, 3, 0, 0); }},
      {f, f, "33", "is_fill_const == 0 || is_fill_const == 1",
       [] { atomic_gde_gen_cmd(G, G, G, 0, 4, 4, 1, 0, 3, 2, 0); }},
      // The constant must fit the element width even when no fill is asked.
      {f, f, "34",
       "(data_type == 0 && ((const_value & 0xffffff00) == 0 || (const_value & 0xffffff00) == "
       "0xffffff00)) || (data_type == 1 && ((const_value & 0xffff0000) == 0 || (const_value & "
       "0xffff0000) == 0xffff0000)) || (data_type == 2)",
       [] { atomic_gde_gen_cmd(G, G, G, 0, 4, 4, 1, 0, 3, 0, 0x100); }},
      {f, f, "35", "start_index >= 0 && start_index <= end_index && end_index < src_h",
       [] { atomic_gde_gen_cmd(G, G, G, 0, 4, 4, 1, 0, 4, 0, 0); }},
      {f, f, "35", "start_index >= 0 && start_index <= end_index && end_index < src_h",
       [] { atomic_gde_gen_cmd(G, G, G, 0, 4, 4, 1, 3, 2, 0, 0); }},
      // 3 rows of 64 bytes counted from 0x40 before the end: the third row ends exactly at it.
      {f, f, "38",
       "src_data_addr + (end_index - start_index) * src_w * type_size < (0x1FB000) + 0x10000000UL",
       [] { atomic_gde_gen_cmd(L2_END - 0x80, G, G, 2, 8, 16, 1, 0, 2, 0, 0); }},
      {f, f, "41", "dst_data_addr + index_size * src_w * type_size < (0x1FB000) + 0x10000000UL",
       [] { atomic_gde_gen_cmd(G, G, L2_END - 0x80, 1, 8, 32, 2, 0, 2, 0, 0); }},
      {f, f, "44", "index_addr + index_size * sizeof(int) < (0x1FB000) + 0x10000000UL",
       [] { atomic_gde_gen_cmd(G, L2_END - 0x40, G, 0, 8, 4, 16, 0, 2, 0, 0); }},
  });
}

TEST(HauEncoder, GatherChecksThatPass) {
  BuildOnly mode;
  StartCapture cap(gde_gen_cmd());
  atomic_gde_gen_cmd(G, G, G, 0, 4, 4, 1, 0, 3, 1, -1);              // -1 fits a byte
  atomic_gde_gen_cmd(G, G, G, 1, 4, 4, 1, 3, 3, 0, -2);              // start = end = src_h - 1
  atomic_gde_gen_cmd(L2_END - 0xC0, G, G, 2, 8, 32, 1, 0, 1, 0, 0);  // last row crosses the end
  // Global memory addresses lie far above the L2 end and still pass, even with sizes of 2^20, so
  // the L2 limit is not applied to them.
  atomic_gde_gen_cmd(0x200000000ull, 0x300000000ull, 0x400000000ull, 2, 1u << 20, 1u << 20,
                     1u << 20, 0, 5, 0, 0);
  // One capture spans all four calls, so the count adds up across them.
  EXPECT_EQ(4, g_started);
}

// The zero-length sort also has a top-k of 0, which breaks two conditions. Expecting the length
// message fixes the order in which the checks run. The four encoders report the same file, and the
// function name tells them apart.
TEST(HauEncoderDeath, SortEngineChecks) {
  const char* f = "atomic_sort_gen_cmd";
  const char* any = "[0-9]+";
  expect_deaths({
      {f, f, any, "src_data_addr % sizeof(float) == 0",
       [] { atomic_sort_gen_cmd(G + 2, 0, G, 0, 0, 4, 0, 0, 0, 4); }},
      {f, f, any, "src_idx_addr % sizeof(float) == 0",
       [] { atomic_sort_gen_cmd(G, 1, G, 0, 0, 4, 0, 0, 0, 4); }},
      {f, f, any, "dst_data_addr % sizeof(float) == 0",
       [] { atomic_sort_gen_cmd(G, 0, G + 3, 0, 0, 4, 0, 0, 0, 4); }},
      {f, f, any, "dst_idx_addr % sizeof(float) == 0",
       [] { atomic_sort_gen_cmd(G, 0, G, 6, 0, 4, 0, 0, 0, 4); }},
      {f, f, any, "data_type < 3 && data_type >= 0",
       [] { atomic_sort_gen_cmd(G, 0, G, 0, 3, 4, 0, 0, 0, 4); }},
      {f, f, any, "len > 0", [] { atomic_sort_gen_cmd(G, 0, G, 0, 0, 0, 0, 0, 0, 0); }},
      {f, f, any, "is_descend < 2 && is_descend >= 0",
       [] { atomic_sort_gen_cmd(G, 0, G, 0, 0, 4, -1, 0, 0, 4); }},
      {f, f, any, "idx_enable < 2 && idx_enable >= 0",
       [] { atomic_sort_gen_cmd(G, 0, G, 0, 0, 4, 0, 2, 0, 4); }},
      {f, f, any, "idx_auto < 2 && idx_auto >= 0",
       [] { atomic_sort_gen_cmd(G, 0, G, 0, 0, 4, 0, 0, 2, 4); }},
      {f, f, any, "topk <= len && topk > 0",
       [] { atomic_sort_gen_cmd(G, 0, G, 0, 0, 4, 0, 0, 0, 5); }},
      {f, "atomic_unique_gen_cmd", any, "cnt_addr % sizeof(int) == 0",
       [] { atomic_unique_gen_cmd(G, G, G + 2, 0, 4, 1, 1); }},
      {f, "atomic_unique_gen_cmd", any, "sorted < 2 && sorted >= 0",
       [] { atomic_unique_gen_cmd(G, G, G, 0, 4, 2, 1); }},
      {f, "atomic_unique_gen_cmd", any, "return_cnt < 2 && return_cnt >= 0",
       [] { atomic_unique_gen_cmd(G, G, G, 0, 4, 1, 2); }},
      {f, "atomic_kthvalue_gen_cmd", any, "len > 0 && kth <= len && kth > 0",
       [] { atomic_kthvalue_gen_cmd(G, 0, G, 0, 0, 4, 0, 0, 0); }},
      {f, "atomic_kthvalue_gen_cmd", any, "data_type < 3 && data_type >= 0",
       [] { atomic_kthvalue_gen_cmd(G, 0, G, 0, 3, 4, 0, 0, 1); }},
      {f, "atomic_mode_gen_cmd", any, "dst_idx_addr % sizeof(float) == 0",
       [] { atomic_mode_gen_cmd(G, 0, G, 2, 4, 1, 1); }},
      {f, "atomic_mode_gen_cmd", any, "len > 0", [] { atomic_mode_gen_cmd(G, 0, G, 0, 0, 1, 1); }},
  });
}

// The value 1 << 24 is the first that no longer fits the 24-bit count fields. A box count of 0 is
// refused, whereas a keep count of 0 is allowed.
TEST(HauEncoderDeath, NmsChecks) {
  const char* f = "atomic_nms_gen_cmd";
  const char* any = "[0-9]+";
  expect_deaths({
      {f, "atomic_hard_nms_gen_cmd", any, "dst_addr % sizeof(float) == 0",
       [] { atomic_hard_nms_gen_cmd(G, G + 1, 4, 0); }},
      {f, "atomic_hard_nms_gen_cmd", any, "box_num > 0 && box_num < (1 << 24)",
       [] { atomic_hard_nms_gen_cmd(G, G, 1u << 24, 0); }},
      {f, "atomic_hard_nms_gen_cmd", any, "box_num > 0 && box_num < (1 << 24)",
       [] { atomic_hard_nms_gen_cmd(G, G, 0, 0); }},
      {f, "atomic_hard_nms_gen_cmd", any, "keep_num >= 0 && keep_num < (1 << 24)",
       [] { atomic_hard_nms_gen_cmd(G, G, 4, 1u << 24); }},
      {f, "atomic_soft_nms_gen_cmd", any, "coeff_addr % sizeof(float) == 0",
       [] { atomic_soft_nms_gen_cmd(G + 2, G, G, 4, 0, 0, 0.f); }},
      {f, "atomic_soft_nms_gen_cmd", any, "score_addr % sizeof(float) == 0",
       [] { atomic_soft_nms_gen_cmd(G, G + 2, G, 4, 0, 0, 0.f); }},
      {f, "atomic_soft_nms_gen_cmd", any, "res_addr % sizeof(float) == 0",
       [] { atomic_soft_nms_gen_cmd(G, G, G + 2, 4, 0, 0, 0.f); }},
  });
}

}  // namespace
