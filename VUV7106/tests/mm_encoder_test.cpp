// Matrix-multiply encoders: command words, derived fields, node bookkeeping
// and operand checks.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "atomic_mm_gen_cmd.h"
#include "chip_number.h"
#include "conv_mm_test_util.h"

namespace {

using Words = std::vector<uint32_t>;

// Hand-packed from the field tables, bit by bit.
TEST(MmEncoder, WordsMatchHandPackedFixtures) {
  // One encoder call with its expected result. A cycles value of 0 means the count is not pinned,
  // so a case without a worked cycle formula still has its words checked.
  struct Case {
    const char* name;
    std::function<void(cmd_id_node*)> issue;
    Words want;
    uint64_t cycles;
  };
  const Case cases[] = {
      {"float",
       [](cmd_id_node* n) {
         // 100 columns of 32 fill three channels and leave 4, which is the upper half of word 6.
         // Word 4 holds the 5 rows above the R width of 16.
         atomic_mm_gen_cmd(0x0, 0x40, 0x80, 0xC0, 32, 4, 16, 2, 5, 100, 0, 0, 0, 1, n);
       },
       {0x00000003, 0x00842400, 0x00000090, 0x00020000, 0x00050010, 0x00200004, 0x00040000,
        0x00000080, 0x00000000, 0x00000040, 0x000000C0, 0x00000000},
       510},  // 5 rows x 1 lane group x (K 100 + bias + add) x 1
      {"int",
       [](cmd_id_node* n) {
         // With L transposed the stored matrix has K = 20 rows and M = 3 columns, so word 4 starts
         // with 0x0014 and the last width in word 6 is 3.
         atomic_mm_int_gen_cmd(0x0, 0x40, 0x80, 0xC0, 16, 2, 16, 1, 3, 20, 1, 0, 0, 1, 0, INT32, 3,
                               n);
       },
       {0x00000003, 0x00882400, 0x00000725, 0x00010000, 0x00140010, 0x00100002, 0x00030000,
        0x00000080, 0x00000000, 0x00000040, 0x000000C0, 0x00000000},
       0},
      {"quant",
       [](cmd_id_node* n) {
         // The shifts 0x1FF and 7 share the last word, which reads 0x7FF: 7 above a low byte of
         // 0xFF. The ReLU form puts 3 in the five bits from bit 13 of word 1, where the float and
         // integer forms put 1.
         atomic_mm_quant_gen_cmd(0x0, 0x40, 0x80, 0, 64, 1, 32, 3, 2, 64, 0, 0, 1, 1, 1, 1, 0x1FF,
                                 7, 1, 1, INT16, n);
       },
       {0x00000003, 0x00A46400, 0x0000001B, 0x00030000, 0x00020020, 0x00400001, 0x00400000,
        0x00000080, 0x00000000, 0x00000040, 0x00000000, 0x000007FF},
       0},
      {"mm2 float TT",
       [](cmd_id_node* n) {
         // In TT form the low half of word 2 is N = 24, not M = 8, because the result is stored
         // transposed.
         atomic_mm2_gen_cmd(0x0, 0x40, 0x80, 8, 40, 24, 1, 1, 0, 0, 1, FP16, FP32, n);
       },
       {0x00000003, 0x00A0C400, 0x00080018, 0x00280018, 0x00002021, 0x00000000, 0x00000040,
        0x00000000},
       4},  // 1 x ceil(8 / 4) x ceil(40 / 32)
      {"mm2 fix8b NT",
       [](cmd_id_node* n) {
         // For NT the low half of word 2 is M = 4 and the upper half is N = 10. The constant
         // zero-point 3 travels in the address word at the end.
         atomic_mm2_fix8b_gen_cmd(0x0, 0x40, 0x80, 0x3, 4, 70, 10, 0, 1, 0, 0, 1, 1, 0, 0, n);
       },
       {0x00000003, 0x80C4A400, 0x000A0004, 0x0046000A, 0x00002000, 0x00000000, 0x00000040,
        0x00000003},
       0},
  };
  for (const Case& c : cases) {
    cmd_id_node after;
    EXPECT_EQ(c.want, stored_bdc_words(c.issue, &after)) << c.name;
    // rfind with start 0 matches at the very beginning, so it works as a prefix test: names
    // starting with "mm2" expect the MM2 op name, the others MM.
    EXPECT_STREQ(std::string(c.name).rfind("mm2", 0) == 0 ? "MM2" : "MM", after.op_name);
    EXPECT_EQ(after.profile.cycles, after.cur_cmd_cycle) << c.name;
    if (c.cycles) {
      EXPECT_EQ(c.cycles, after.cur_cmd_cycle) << c.name;
    }
  }
}

TEST(MmEncoder, LastWidthAndUncheckedOperands) {
  // L_last_W: 100 columns of 32 leave 4; 96 fill the last channel.
  auto last_w = [](int cols) {
    // The last width sits in the upper 16 bits of word 6, so the shift leaves it alone. The width
    // of 32 and the channel count of 4 stay fixed while cols varies.
    return stored_bdc_words([cols](cmd_id_node* n) {
             atomic_mm_gen_cmd(0, 0x40, 0x80, 0, 32, 4, 16, 1, 2, cols, 0, 0, 1, 0, n);
           })[6] >>
           16;
  };
  EXPECT_EQ(4u, last_w(100));
  EXPECT_EQ(32u, last_w(96));
  // INT8 integer MM never looks at the shift address.
  const Words w = stored_bdc_words([](cmd_id_node* n) {
    // 0x12345 is 5 past a multiple of 64 and the operand is not constant, so the INT32 form would
    // refuse it. The word must still carry the address unchanged.
    atomic_mm_int_gen_cmd(0, 0x40, 0x80, 0x12345, 64, 1, 64, 1, 2, 10, 0, 0, 0, 1, 1, INT8, 0, n);
  });
  EXPECT_EQ(0x12345u, w[10]);
  // MM_TT takes a zero-point address off the 64-byte grid.
  const Words tt = stored_bdc_words([](cmd_id_node* n) {
    // 0x101 is one byte past a multiple of 64. M is 4 and N is 8, so the dimension check below can
    // tell the two apart.
    atomic_mm2_fix8b_gen_cmd(0, 0x40, 0x80, 0x101, 4, 8, 8, 1, 1, 0, 0, 0, 0, 0, 0, n);
  });
  // The operation code is the five-bit field at bit 13 of word 1, and 6 there is TT.
  EXPECT_EQ(6u, (tt[1] >> 13) & 31u);
  EXPECT_EQ(8u, tt[2] & 0xFFFFu) << "dimension A is R_col_num";
}

// Joins the literals into the regex that stderr must contain. The position is pasted in as text,
// so moving an assertion within its encoder source means updating it here. cond is itself a regex,
// so its bars, stars and parentheses need escaping.
#define MM_DEATH_RE(file, func, line, cond) \
  "ASSERT firmware_core/src/atomic/" file ": " func ": " #line ": " cond "\nASSERT info: "

// Each call breaks one rule and keeps its other operands acceptable to the checks that run
// earlier, so the message shows which check fired.
TEST(MmEncoderDeath, OperandChecks) {
  const auto code = testing::ExitedWithCode(kAssertStatus);
  auto run = [](std::function<void(cmd_id_node*)> f) { stored_bdc_words(f); };
  EXPECT_EXIT(IN_CHILD(run([](cmd_id_node* n) {
                // L transposed with R as stored is the one transpose pairing MM2 refuses.
                atomic_mm2_gen_cmd(0, 0x40, 0x80, 4, 4, 4, 1, 0, 0, 0, 0, FP16, FP16, n);
              })),
              code, MM_DEATH_RE("atomic_mm2_gen_cmd", "atomic_mm2_gen_cmd", 44, "!is_L_trans"));
  EXPECT_EXIT(IN_CHILD(run([](cmd_id_node* n) {
                // BFP16 is refused as the result of FP16 operands, though BFP16 operands may give
                // a BFP16 result.
                atomic_mm2_gen_cmd(0, 0x40, 0x80, 4, 4, 4, 0, 0, 0, 0, 0, FP16, BFP16, n);
              })),
              code,
              MM_DEATH_RE("atomic_mm2_gen_cmd", "atomic_mm2_gen_cmd", 45,
                          "Y_prec == FP16 \\|\\| Y_prec == FP32"));
  EXPECT_EXIT(IN_CHILD(run([](cmd_id_node* n) {
                // The FP32 result satisfies the accumulation type rule, so what fails here is
                // accumulating in NT form.
                atomic_mm2_gen_cmd(0, 0x40, 0x80, 4, 4, 4, 0, 1, 0, 0, 1, FP16, FP32, n);
              })),
              code, MM_DEATH_RE("atomic_mm2_gen_cmd", "atomic_mm2_gen_cmd", 54, "mm_op != MM_NT"));
  // A 16-bit MM2 result cannot be accumulated: the old value is read as 32 bits.
  EXPECT_EXIT(IN_CHILD(run([](cmd_id_node* n) {
                atomic_mm2_gen_cmd(0, 0x40, 0x80, 4, 4, 4, 0, 0, 0, 0, 1, FP16, FP16, n);
              })),
              code,
              "atomic_mm2_gen_cmd: [0-9]+: !add_result \\|\\| Y_prec == FP32\n"
              "ASSERT info: add_result needs an FP32 result");
  // Likewise an INT8 quantised MM result: the old value is read as INT16.
  EXPECT_EXIT(IN_CHILD(run([](cmd_id_node* n) {
                atomic_mm_quant_gen_cmd(0, 0x40, 0x80, 0, 64, 1, 64, 1, 2, 8, 0, 0, 1, 1, 1, 1, 0,
                                        0, 1, 0, INT8, n);
              })),
              code,
              "atomic_mm_quant_gen_cmd: [0-9]+: !add_result \\|\\| Y_prec == INT16\n"
              "ASSERT info: add_result needs an INT16 result");
  EXPECT_EXIT(
      IN_CHILD(run([](cmd_id_node* n) {
        // 1 << 18 is the first address beyond the 18-bit range; 0x3FFFF would still pass this
        // check. TT form keeps the 64-byte grid rule out of the way.
        atomic_mm2_fix8b_gen_cmd(0, 0x40, 0x80, 1u << 18, 4, 8, 8, 1, 1, 0, 0, 0, 0, 0, 0, n);
      })),
      code,
      MM_DEATH_RE("atomic_mm2_gen_cmd", "atomic_mm2_fix8b_gen_cmd", 162, "zp_addr >> 18 == 0"));
  // A zero width is reported by its check, not divided by.
  EXPECT_EXIT(IN_CHILD(run([](cmd_id_node* n) {
                // The last width is a remainder by the L width, so the range check has to come
                // before that division.
                atomic_mm_gen_cmd(0, 0x40, 0x80, 0, 0, 1, 16, 1, 2, 8, 0, 0, 1, 0, n);
              })),
              code,
              MM_DEATH_RE("atomic_mm_gen_cmd", "atomic_mm_gen_cmd", 51,
                          "L_tensor_W < \\(1 << 16\\) && L_tensor_W > 0"));
  EXPECT_EXIT(
      IN_CHILD(run([](cmd_id_node* n) {
        // 0x41 is 65, one past the 64-byte grid. With INT32 operands the shift is really read, so
        // its address must be aligned.
        atomic_mm_int_gen_cmd(0, 0x40, 0x80, 0x41, 16, 1, 16, 1, 2, 8, 0, 0, 0, 1, 1, INT32, 0, n);
      })),
      code,
      MM_DEATH_RE("atomic_mm_gen_cmd", "atomic_mm_int_gen_cmd", 165,
                  "shift_addr % \\(get_eu_num\\(INT8\\) \\* get_bytesize\\(INT8\\)\\) == 0"));
  // The float MM2 encoder lets FP32 operands through; the cost estimate refuses them.
  EXPECT_EXIT(IN_CHILD(run([](cmd_id_node* n) {
                // The words are accepted first and the profile step then stops, so this message
                // names the profile function and not the encoder.
                atomic_mm2_gen_cmd(0, 0x40, 0x80, 4, 4, 4, 0, 0, 0, 0, 0, FP32, FP32, n);
              })),
              code,
              "ASSERT c_model/src/get_atomic_profile: atomic_mm2_get_profile: [0-9]+: 0\n"
              "ASSERT info: prec \\(0x2\\)");
}

}  // namespace
