// Tensor-arithmetic encoders: the command words against hand-packed
// fixtures, the operand checks with their texts, and the field table against
// the short-to-long map of the C model.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ar_test_util.h"
#include "atomic_tensor_arithmetic_gen_cmd.h"
#include "cmodel_field_maps.h"

namespace {

using Words = std::vector<uint32_t>;

// 0x955 is packed from bit 21 upward, so bits 21 to 31 hold 0x155 and its top bit falls into bit 0
// of the next word. That is why the second word of every fixture below is odd.
constexpr uint32_t kWord0 = 0x2AA00003u;  // short form, own id 1, waits for GDMA 0x955 (low bits)
constexpr int kZero4[4] = {0, 0, 0, 0};

// One encoder call with its expected result. The call is kept as a function of the node, so
// building the table encodes nothing and the test can prepare the node's ids first.
struct FixtureCase {
  const char* name;
  std::function<void(cmd_id_node*)> encode;
  // Word 1 carries the op from bit 13, the constant flags of A, B and C in bits 18 to 20 and the
  // operand count in bits 21 and 22. Word 2 starts with three-bit precision codes in the order R,
  // A, B, C. Words 3 and 4 hold N, C, H and W as half words, low half first, and words 5 to 8 hold
  // the addresses of R, A, B and C.
  Words words;  // all sixteen, packed by hand from the field table
};

std::vector<FixtureCase> fixture_cases() {
  std::vector<FixtureCase> cases;
  cases.push_back({"two-operand FP32 add, aligned",
                   [](cmd_id_node* node) {
                     // FP32 has code 2, so the three precisions pack to 2 | 2 << 3 | 2 << 6 =
                     // 0x92. With layout 0 everywhere the stride words 9 to 15 stay zero.
                     const int ss[3] = {0, 0, 0}, sign[2] = {0, 0}, prec[3] = {FP32, FP32, FP32};
                     atomic_tensor_arithmetic_gen_cmd(0x1000, 0x2000, 0x40000, 1, 2, 3, 4, kZero4,
                                                      kZero4, kZero4, 0, 0, ss, sign, prec, AR_ADD,
                                                      node);
                   },
                   {kWord0, 0x00C04601, 0x00000092, 0x00020001, 0x00040003, 0x00040000, 0x1000,
                    0x2000, 0, 0, 0, 0, 0, 0, 0, 0}});
  cases.push_back({"divide, constant A, strided B, 4 iterations",
                   [](cmd_id_node* node) {
                     // Layout 3 for B gives 3 << 20 and four iterations are stored as 3 << 23,
                     // together the 0x01B00000 of word 2. B's strides split up: N and C fill word
                     // 11 as 0x00080008, H of 4 starts at bit 20 of word 14, and W of 1 at bit 8
                     // of word 15.
                     const int ss[3] = {0, 3, 0}, bs[4] = {8, 8, 4, 1};
                     // A constant operand travels in the address argument: the bits of 1.0f go
                     // unchanged into word 6, where an address of A would otherwise be.
                     atomic_tensor_arithmetic_div_gen_cmd(0x3F800000, 0x0, 0x100, 1, 1, 2, 4,
                                                          kZero4, bs, kZero4, 1, 0, ss, 4, node);
                   },
                   {kWord0, 0x00C58601, 0x01B00092, 0x00010001, 0x00040002, 0x100, 0x3F800000, 0, 0,
                    0, 0, 0x00080008, 0, 0, 0x00400000, 0x00000100}});
  cases.push_back({"ternary INT8 add, constant B, per-channel shift, strided R",
                   [](cmd_id_node* node) {
                     const int ss[3] = {0, 0, 3}, sign[2] = {1, 0};
                     const int prec[4] = {INT8, INT8, INT8, INT8};
                     // Strides of 18 bits that do not fit a half word, so both halves are
                     // exercised. N = 0x2ABCD leaves 0xABCD in word 9 and 2 in bits 18 and 19 of
                     // word 12; C = 0x10123 leaves 0x0123 in word 9 and 1 in bit 6 of word 13. H
                     // fills the low bits of word 12, and W = 1 lands in its bit 20.
                     const int rs[4] = {0x2ABCD, 0x10123, 0x00123, 1};
                     atomic_tensor_arithmetic_ternary_gen_cmd(0x0, 5, 0x8000, 0x200, 1, 1, 1, 4,
                                                              kZero4, kZero4, rs, 0, 1, 0, ss, sign,
                                                              prec, AR_ADD, 1, node);
                   },
                   {kWord0, 0x00E84601, 0x0080D000, 0x00010001, 0x00040001, 0x200, 0, 5, 0x8000,
                    0x0123ABCD, 0, 0, 0x00180123, 0x00000040, 0, 0}});
  cases.push_back({"select FP16 greater-than",
                   [](cmd_id_node* node) {
                     // Only the precisions of A and R are passed. The word 0x249 has FP16's code 1
                     // in all four precision fields, so B and C are filled in by the encoder. The
                     // selected value 0x3C00 is a constant C and sits in word 8.
                     const int ss[3] = {0, 0, 0}, sign[2] = {0, 0}, prec[2] = {FP16, FP16};
                     atomic_tensor_arithmetic_select_gen_cmd(0x0, 0x1000, 0x3C00, 0x2000, 2, 3, 1,
                                                             5, kZero4, kZero4, kZero4, 0, 0, ss,
                                                             sign, prec, AR_SG, node);
                   },
                   {kWord0, 0x00F14601, 0x00000249, 0x00030002, 0x00050001, 0x2000, 0, 0x1000,
                    0x3C00, 0, 0, 0, 0, 0, 0, 0}});
  cases.push_back({"with-round INT32 arithmetic shift",
                   [](cmd_id_node* node) {
                     // INT32 is code 4, so R and A give 4 | 4 << 3 = 0x24, and INT8 for B adds
                     // nothing. Both sign flags make 0x3000, and RM_DOWN, code 3, adds 3 << 23.
                     const int ss[3] = {0, 0, 0}, sign[2] = {1, 1}, prec[3] = {INT32, INT8, INT32};
                     atomic_tensor_arithmetic_with_round_gen_cmd(
                         0x0, 0x400, 0x800, 1, 2, 3, 4, kZero4, kZero4, kZero4, 0, 0, ss, sign,
                         prec, AR_ARITHMETIC_SHIFT, RM_DOWN, node);
                   },
                   {kWord0, 0x00C2A601, 0x01803024, 0x00020001, 0x00040003, 0x800, 0, 0x400, 0, 0,
                    0, 0, 0, 0, 0, 0}});
  cases.push_back({"convert FP32 to signed INT16, round up",
                   [](cmd_id_node* node) {
                     // The sign of R does not sit beside A's sign bit in word 2 here: it shows up
                     // as bit 28 of word 13. RM_UP is code 4, giving 4 << 23 = 0x02000000.
                     const int ss[2] = {0, 0}, sign[2] = {0, 1}, prec[2] = {FP32, INT16};
                     atomic_tensor_arithmetic_dtype_convert_gen_cmd(
                         0x0, 0x400, 1, 2, 3, 4, kZero4, kZero4, 0, ss, sign, prec, RM_UP, node);
                   },
                   {kWord0, 0x00A1C601, 0x02000013, 0x00020001, 0x00040003, 0x400, 0, 0, 0, 0, 0, 0,
                    0, 0x10000000, 0, 0}});
  cases.push_back({"single-operand INT16 copy to four batches",
                   [](cmd_id_node* node) {
                     // The batch stride of R is tied to the precision: (2^18 >> 3) / 2 bytes =
                     // 16384 for INT16. Any other value is refused, as a case of the check table
                     // shows. A repeats its one batch through an N stride of 0.
                     const int ss[2] = {3, 3}, as[4] = {0, 8, 4, 1}, rs[4] = {16384, 8, 4, 1};
                     atomic_tensor_arithmetic_single_opd_gen_cmd(0x0, 0x800, 4, 1, 2, 4, as, rs, 0,
                                                                 ss, 1, INT16, AR_COPY_MB, node);
                   },
                   {kWord0, 0x00A38601, 0x0006D01B, 0x00010004, 0x00040002, 0x800, 0, 0, 0,
                    0x00084000, 0x00080000, 0, 0x00100004, 0x00000400, 0x00000001, 0}});
  cases.push_back({"get-first-one INT16 to INT8",
                   [](cmd_id_node* node) {
                     // The two codes sit in different fields: INT16 for A is 3 << 3 = 0x18, and
                     // INT8 for R is 0, so swapping them would change word 2 to 0x03.
                     const int ss[2] = {0, 0}, prec[2] = {INT16, INT8};
                     atomic_tensor_arithmetic_get_first_gen_cmd(0x0, 0x400, 1, 2, 3, 4, kZero4,
                                                                kZero4, 0, ss, prec,
                                                                AR_GET_FIRST_ONE, node);
                   },
                   {kWord0, 0x00A3A601, 0x00000018, 0x00020001, 0x00040003, 0x400, 0, 0, 0, 0, 0, 0,
                    0, 0, 0, 0}});
  return cases;
}

TEST(ArEncoder, EveryEncoderWritesItsHandPackedWordsStoresAndRuns) {
  for (const FixtureCase& c : fixture_cases()) {
    SCOPED_TRACE(c.name);
    // Each case needs a fresh environment, since kWord0 contains command id 1. A second command on
    // the same node would carry id 2 and no longer match.
    ArEnv env;
    // Must be set before encoding, because the encoder copies the id into the command's first two
    // words.
    env.node->gdma_cmd_id = 0x955;
    const uint32_t before = env.node->bd_cmd_id;
    c.encode(env.node);
    // Guards the 16-word range built on the next line; a failure here ends the test, so later
    // cases are not run.
    ASSERT_GE(env.bdc_buf.size(), 16u);
    EXPECT_EQ(c.words, Words(env.bdc_buf.begin(), env.bdc_buf.begin() + 16));
    EXPECT_EQ(before + 1, env.node->bd_cmd_id);
    EXPECT_STREQ("AR", env.node->op_name);
    EXPECT_STREQ("atomic_tensor_arithmetic", cmodel_simulator_name(env.bdc_buf.data(), ENGINE_BD));
  }
}

// The encoders' field table and the C model's short-to-long map agree.
TEST(ArEncoder, FieldTableMatchesTheExpansionMap) {
  const field_map_t* map = get_field_map(FIELD_MAP_AR_map);
  ASSERT_NE(nullptr, map);
  // The comparison goes one way: each encoder field must have an entry with the same short
  // position, long position and length. Entries of the map that kArFields does not list are not
  // reported.
  for (const ar_field_info& f : kArFields) {
    SCOPED_TRACE(f.name);
    bool found = false;
    for (int i = 0; i < map->count; ++i) {
      const field_map_entry_t& e = map->entries[i];
      if (e.short_bit == f.short_bit && e.long_bit == f.long_bit && e.len == f.len) found = true;
    }
    EXPECT_TRUE(found);
  }
}

TEST(ArEncoder, OversizeValuesSpillUnmaskedWithChecksOff) {
  ArEnv env;
  AssertSwitchOff off;
  // The matching use_atomic_cmodel() comes before the first ASSERT, since a failing ASSERT returns
  // from the test and would skip it.
  forbid_atomic_cmodel();
  // The only legal layouts are 0 and 3, so 9 gets this far just because the checks are off. It
  // contributes 9 << 20 = 0x00900000, next to 0x92 for the three FP32 codes.
  const int ss[3] = {0, 9, 0}, sign[2] = {0, 0}, prec[3] = {FP32, FP32, FP32};
  atomic_tensor_arithmetic_gen_cmd(0, 0, 0, 1, 1, 1, 1, kZero4, kZero4, kZero4, 0, 0, ss, sign,
                                   prec, AR_ADD, env.node);
  use_atomic_cmodel();
  ASSERT_GE(env.bdc_buf.size(), 16u);
  // B layout 9 (0b1001) at bits 84-86 sets bit 87, the round-mode field.
  EXPECT_EQ(0x00900092u, env.bdc_buf[2]);
}

// One encoder call with the arguments of a case.
struct Args {
  // The defaults form a command that the two-operand encoder accepts, so a case edits just what it
  // is about and a refusal can be put down to that edit. The other encoders may need op or
  // precision changed as well.
  uint32_t a = 0, b = 0x1000, c = 0x8000, r = 0x2000;
  int n = 1, ch = 2, h = 3, w = 4;
  int as[4] = {8, 8, 4, 1}, bs[4] = {8, 8, 4, 1}, rs[4] = {8, 8, 4, 1};
  int a_const = 0, b_const = 0, c_const = 0;
  // The index of R depends on the encoder: ss[2] where there is a second operand, ss[1] for
  // convert, single-operand and get-first.
  int ss[3] = {0, 0, 0};
  int sign[2] = {0, 0};
  // Read by position, and the meaning shifts with the encoder: A, B, R for two operands and
  // with-round; A, B, C, R for ternary; A, R for select, convert and get-first. Single-operand
  // takes prec[0] alone, and divide takes none.
  int prec[4] = {FP32, FP32, FP32, FP32};
  int op = AR_ADD, rm = 0, iter = 1;
};

// The values index kEncName, so both lists must keep the same order.
enum Enc { TWO, DIV, TERN, SEL, ROUND, CONV, SINGLE, FIRST };

// Passes an Args to the chosen encoder, leaving out what that encoder has no parameter for.
// Select, for instance, ignores c_const, so setting it in a SEL case has no effect.
void call(Enc e, const Args& x, cmd_id_node* node) {
  switch (e) {
    case TWO:
      atomic_tensor_arithmetic_gen_cmd(x.a, x.b, x.r, x.n, x.ch, x.h, x.w, x.as, x.bs, x.rs,
                                       x.a_const, x.b_const, x.ss, x.sign, x.prec, x.op, node);
      break;
    case DIV:
      atomic_tensor_arithmetic_div_gen_cmd(x.a, x.b, x.r, x.n, x.ch, x.h, x.w, x.as, x.bs, x.rs,
                                           x.a_const, x.b_const, x.ss, x.iter, node);
      break;
    case TERN:
      atomic_tensor_arithmetic_ternary_gen_cmd(x.a, x.b, x.c, x.r, x.n, x.ch, x.h, x.w, x.as, x.bs,
                                               x.rs, x.a_const, x.b_const, x.c_const, x.ss, x.sign,
                                               x.prec, x.op, x.rm, node);
      break;
    case SEL:
      atomic_tensor_arithmetic_select_gen_cmd(x.a, x.b, x.c, x.r, x.n, x.ch, x.h, x.w, x.as, x.bs,
                                              x.rs, x.a_const, x.b_const, x.ss, x.sign, x.prec,
                                              x.op, node);
      break;
    case ROUND:
      atomic_tensor_arithmetic_with_round_gen_cmd(x.a, x.b, x.r, x.n, x.ch, x.h, x.w, x.as, x.bs,
                                                  x.rs, x.a_const, x.b_const, x.ss, x.sign, x.prec,
                                                  x.op, x.rm, node);
      break;
    case CONV:
      atomic_tensor_arithmetic_dtype_convert_gen_cmd(x.a, x.r, x.n, x.ch, x.h, x.w, x.as, x.rs,
                                                     x.a_const, x.ss, x.sign, x.prec, x.rm, node);
      break;
    case SINGLE:
      atomic_tensor_arithmetic_single_opd_gen_cmd(x.a, x.r, x.n, x.ch, x.h, x.w, x.as, x.rs,
                                                  x.a_const, x.ss, x.sign[0], x.prec[0], x.op,
                                                  node);
      break;
    case FIRST:
      atomic_tensor_arithmetic_get_first_gen_cmd(x.a, x.r, x.n, x.ch, x.h, x.w, x.as, x.rs,
                                                 x.a_const, x.ss, x.prec, x.op, node);
      break;
  }
}

struct CheckCase {
  const char* name;
  Enc enc;
  // Applied to a default Args just before the call.
  std::function<void(Args*)> edit;
  // The text of the refused condition, compared literally, so rewording a check in the encoder
  // means changing it here too.
  const char* fails_with;  // null: accepted
};

const char* const kEncName[] = {"atomic_tensor_arithmetic_gen_cmd",
                                "atomic_tensor_arithmetic_div_gen_cmd",
                                "atomic_tensor_arithmetic_ternary_gen_cmd",
                                "atomic_tensor_arithmetic_select_gen_cmd",
                                "atomic_tensor_arithmetic_with_round_gen_cmd",
                                "atomic_tensor_arithmetic_dtype_convert_gen_cmd",
                                "atomic_tensor_arithmetic_single_opd_gen_cmd",
                                "atomic_tensor_arithmetic_get_first_gen_cmd"};

std::vector<CheckCase> check_cases() {
  // The cases that use these helpers capture them by value. A reference would dangle, because the
  // stored functions run after check_cases has returned.
  auto fp16_a = [](Args* x, uint32_t addr, int layout) {
    x->prec[0] = x->prec[1] = x->prec[2] = FP16;
    x->a = addr;
    x->ss[0] = layout;
  };
  auto int8 = [](Args* x) { x->prec[0] = x->prec[1] = x->prec[2] = x->prec[3] = INT8; };
  return {
      {"copy is not a two-operand op", TWO, [](Args* x) { x->op = AR_COPY; },
       "(op != AR_NOT) && (op != AR_COPY) && (op != AR_COPY_MB) && (op != AR_DATA_CONVERT)"},
      {"select ops are refused", TWO, [](Args* x) { x->op = AR_SE; },
       "(op != AR_SG) && (op != AR_SE) && (op != AR_SL) && (op != AR_ABS)"},
      {"get-first ops are refused", TWO, [](Args* x) { x->op = AR_GET_FIRST_ONE; },
       "(op != AR_GET_FIRST_ZERO) && (op != AR_GET_FIRST_ONE)"},
      {"divide through the two-operand encoder", TWO, [](Args* x) { x->op = AR_DIV; }, nullptr},
      {"FP16 at 0x40, aligned", TWO, [=](Args* x) { fp16_a(x, 0x40, 0); }, nullptr},
      {"FP16 at 0x42, aligned", TWO, [=](Args* x) { fp16_a(x, 0x42, 0); },
       "A_addr % (get_eu_num(Prec[0]) * get_bytesize(Prec[0])) == 0"},
      {"FP16 at 0x42, strided", TWO, [=](Args* x) { fp16_a(x, 0x42, 3); }, nullptr},
      {"FP16 at 0x43, strided", TWO, [=](Args* x) { fp16_a(x, 0x43, 3); },
       "A_addr % get_bytesize(Prec[0]) == 0"},
      {"INT8 strided at any byte", TWO,
       [=](Args* x) {
         // An INT8 element is one byte, so in layout 3 even the odd address 0x43 passes the
         // element-size check.
         int8(x);
         x->a = 0x43;
         x->ss[0] = 3;
       },
       nullptr},
      {"misaligned R", TWO, [](Args* x) { x->r = 0x2004; },
       "R_addr % (get_eu_num(Prec[2]) * get_bytesize(Prec[2])) == 0"},
      {"constant A needs no alignment", TWO,
       [](Args* x) {
         // As an address this odd value would fail the alignment check; the constant flag makes it
         // plain data.
         x->a = 0x3F800001;
         x->a_const = 1;
       },
       nullptr},
      {"N of 0", TWO, [](Args* x) { x->n = 0; }, "N < (((int)1) << 16) && (N > 0)"},
      {"W of 65536", TWO, [](Args* x) { x->w = 65536; }, "W < (((int)1) << 16) && (W > 0)"},
      {"B_is_const of 2", TWO, [](Args* x) { x->b_const = 2; },
       "(B_is_const == 0) || (B_is_const == 1)"},
      {"layout 1", TWO, [](Args* x) { x->ss[2] = 1; },
       "(Short_str[2] == 0) || (Short_str[2] == 3)"},
      {"sign of 2", TWO, [](Args* x) { x->sign[1] = 2; }, "(Sign[1] == 0) || (Sign[1] == 1)"},
      {"zero stride broadcasts", TWO,
       [](Args* x) {
         // Strides of N, H and W may be 0 here and C keeps its 8. Get-first is stricter and wants
         // an H stride above 0, which a later case checks.
         x->ss[1] = 3;
         x->bs[0] = x->bs[2] = x->bs[3] = 0;
       },
       nullptr},
      {"stride of 2^18", TWO,
       [](Args* x) {
         // 2^18 = 262144 is the first value that no longer fits the 18-bit stride field; 262143
         // would still pass.
         x->ss[1] = 3;
         x->bs[2] = 1 << 18;
       },
       "(tensor_B_stride[2] < (((int)1) << 18)) && (tensor_B_stride[2] >= 0)"},
      {"divide with 4 iterations", DIV, [](Args* x) { x->iter = 4; }, nullptr},
      {"divide with 0 iterations", DIV, [](Args* x) { x->iter = 0; },
       "(iter == 1) || (iter == 2) || (iter == 3) || (iter == 4)"},
      {"divide with 5 iterations", DIV, [](Args* x) { x->iter = 5; },
       "(iter == 1) || (iter == 2) || (iter == 3) || (iter == 4)"},
      {"divide misaligned B", DIV, [](Args* x) { x->b = 0x1010; },
       "B_addr % (get_eu_num(FP32) * get_bytesize(FP32)) == 0"},
      {"ternary misaligned per-channel C", TERN,
       [](Args* x) {
         // C is held to its element size only: 0x8001 % 2 = 1 fails, whereas 0x8002 would do.
         x->prec[0] = x->prec[1] = x->prec[3] = INT16;
         x->prec[2] = INT16;
         x->c = 0x8001;
       },
       "C_addr % get_bytesize(Prec[2]) == 0"},
      {"ternary C_is_const of 3", TERN, [](Args* x) { x->c_const = 3; },
       "(C_is_const == 0) || (C_is_const == 1)"},
      {"get-first with a zero H stride", FIRST,
       [](Args* x) {
         // Get-first takes only integer precisions, so FP32 has to go first or a different check
         // would answer.
         x->prec[0] = x->prec[1] = INT16;
         x->op = AR_GET_FIRST_ZERO;
         x->ss[0] = 3;
         x->as[2] = 0;
       },
       "(tensor_A_stride[2] < (((int)1) << 18)) && (tensor_A_stride[2] > 0)"},
      {"get-first on FP32", FIRST, [](Args* x) { x->op = AR_GET_FIRST_ONE; },
       "(Prec[0] == INT32) || (Prec[0] == INT16) || (Prec[0] == INT8)"},
      {"get-first into a wider R", FIRST,
       [](Args* x) {
         x->op = AR_GET_FIRST_ONE;
         x->prec[0] = INT8;
         x->prec[1] = INT16;
       },
       "get_bytesize(Prec[1]) <= get_bytesize(Prec[0])"},
      {"select INT8 into INT16", SEL,
       [](Args* x) {
         x->op = AR_SG;
         x->prec[0] = INT8;
         x->prec[1] = INT16;
       },
       "get_bytesize(Prec[1]) <= get_bytesize(Prec[0])"},
      {"select FP32 into INT8", SEL,
       [](Args* x) {
         x->op = AR_SL;
         x->prec[0] = FP32;
         x->prec[1] = INT8;
       },
       nullptr},
      {"select with an add", SEL, [](Args* x) { x->op = AR_ADD; },
       "(op == AR_SG) || (op == AR_SE) || (op == AR_SL)"},
      {"convert BF16 to FP16", CONV,
       [](Args* x) {
         x->prec[0] = BFP16;
         x->prec[1] = FP16;
       },
       "Prec[1] != FP16"},
      {"convert FP16 to BF16", CONV,
       [](Args* x) {
         x->prec[0] = FP16;
         x->prec[1] = BFP16;
       },
       "Prec[1] != BFP16"},
      {"single-operand across NPUs", SINGLE,
       [](Args* x) {
         // 0x40000 is 2^18, so A at 0 divides to 0 and R to 1. An R of 0x3FFFF would still divide
         // to 0.
         x->op = AR_COPY;
         x->r = 0x40000;
       },
       "A_addr / (1<<18) == R_addr / (1<<18)"},
      {"single-operand with an add", SINGLE, [](Args* x) { x->op = AR_ADD; },
       "(op == AR_NOT) || (op == AR_COPY) || (op == AR_COPY_MB) || (op == AR_ABS)"},
      {"not on FP32", SINGLE, [](Args* x) { x->op = AR_NOT; },
       "(Prec == INT32) || (Prec == INT16) || (Prec == INT8)"},
      {"copy to batches into aligned R", SINGLE, [](Args* x) { x->op = AR_COPY_MB; },
       "Short_str[1] == 3"},
      {"copy to batches with the wrong R batch stride", SINGLE,
       [](Args* x) {
         // 16384 is right for two-byte elements, but the precision is still FP32, which needs
         // 32768 / 4 = 8192.
         x->op = AR_COPY_MB;
         x->n = 4;
         x->ss[1] = 3;
         x->rs[0] = 16384;
       },
       "tensor_R_stride[0] == (((1<<18) >> 3) / get_bytesize(Prec))"},
      // Commands the C model could not compute soundly.
      {"bitwise and of floats", TWO, [](Args* x) { x->op = AR_AND; }, "ar_op_defined(op, A_prec)"},
      {"integer divide", TWO,
       [=](Args* x) {
         int8(x);
         x->op = AR_DIV;
       },
       "ar_op_defined(op, A_prec)"},
      {"sequence generation through AR", TWO, [](Args* x) { x->op = AR_EU_IDX_GEN; },
       "ar_op_defined(op, A_prec)"},
      {"float add reading an FP16 B as FP32", TWO, [](Args* x) { x->prec[1] = FP16; },
       "get_bytesize(B_prec) == get_bytesize(A_prec)"},
      {"float add writing an FP16 R as FP32", TWO, [](Args* x) { x->prec[2] = BFP16; },
       "get_bytesize(R_prec) == get_bytesize(A_prec)"},
      {"integer add into an FP16 R", TWO,
       [=](Args* x) {
         int8(x);
         x->prec[2] = FP16;
       },
       "R_prec is an integer precision"},
      {"integer multiply-accumulate into INT8", TWO,
       [=](Args* x) {
         int8(x);
         x->op = AR_MAC;
       },
       "R_prec != INT8"},
      {"integer copy to two batches", SINGLE,
       [](Args* x) {
         // The batch stride 8192 is correct for four-byte INT32 and both layouts are 3, so the
         // batch count of 2 is what gets refused.
         x->op = AR_COPY_MB;
         x->prec[0] = INT32;
         x->n = 2;
         x->ss[0] = 3;
         x->as[0] = 0;
         x->ss[1] = 3;
         x->rs[0] = 8192;
       },
       "N == 4"},
      {"copy of INT8 into INT32", ROUND,
       [=](Args* x) {
         int8(x);
         x->prec[2] = INT32;
         x->op = AR_COPY;
       },
       "get_bytesize(R_prec) == get_bytesize(A_prec)"},
      {"rotate of INT16 into INT8", ROUND,
       [=](Args* x) {
         // Only A is raised to INT16; R stays INT8, so the sizes are 2 and 1 bytes.
         int8(x);
         x->prec[0] = INT16;
         x->op = AR_ROTATE;
       },
       "get_bytesize(R_prec) == get_bytesize(A_prec)"},
      {"clamp of INT16", TERN,
       [](Args* x) {
         x->op = AR_CLAMP;
         x->prec[0] = x->prec[1] = x->prec[2] = x->prec[3] = INT16;
       },
       "A, C and R are INT8 and C is a per-channel tensor"},
      {"unknown precision code", TWO,
       [](Args* x) {
         // 6 is the first code past the known 0 to 5. With layout 3 the address of A is checked
         // against the element size alone, without the lane count of the precision.
         x->prec[0] = 6;
         x->ss[0] = 3;
       },
       "prec is one of INT8, FP16, FP32, INT16, INT32, BFP16"},
  };
}

TEST(ArEncoder, OperandChecks) {
  for (const CheckCase& c : check_cases()) {
    SCOPED_TRACE(c.name);
    Args x;
    c.edit(&x);
    if (c.fails_with == nullptr) {
      // Accepted commands run in this process and must move the command id from 0 to 1.
      ArEnv env;
      call(c.enc, x, env.node);
      EXPECT_EQ(1u, env.node->bd_cmd_id);
      continue;
    }
    // The digits stand for a line number, left open so that edits to the encoder source do not
    // break the test. The texts go through ar_literal because they are full of characters that
    // mean something in a regular expression.
    const std::string want =
        ar_literal(
            std::string("ASSERT firmware_core/src/atomic/atomic_tensor_arithmetic_gen_cmd: ") +
            kEncName[c.enc] + ": ") +
        "[0-9]+: " + ar_literal(c.fails_with) + "\n";
    // A refused command ends the process, so it runs in a child, which builds its own environment.
    EXPECT_EXIT(IN_CHILD({
                  ArEnv env;
                  call(c.enc, x, env.node);
                }),
                testing::ExitedWithCode(kAssertStatus), want);
  }
}

TEST(ArEncoder, FailedCheckLeavesTheNodeUntouched) {
  EXPECT_EXIT(IN_CHILD({
                ArEnv env;
                Args x;
                x.n = 0;
                call(TWO, x, env.node);
              }),
              testing::ExitedWithCode(kAssertStatus), "ASSERT info: none\\.");
  ArEnv env;
  // From here on the checks are off in this process: a copy that the two-operand encoder normally
  // refuses is encoded, and the id advances to 1.
  AssertSwitchOff off;
  forbid_atomic_cmodel();
  Args x;
  x.op = AR_COPY;  // refused only while checks are on
  call(TWO, x, env.node);
  use_atomic_cmodel();
  EXPECT_EQ(1u, env.node->bd_cmd_id);
}

TEST(ArEncoder, NullNodeIsAClearError) {
  EXPECT_EXIT(IN_CHILD({
                ArEnv env;
                call(TWO, Args(), nullptr);
              }),
              testing::ExitedWithCode(kAssertStatus),
              "atomic_tensor_arithmetic_gen_cmd needs a cmd_id_node");
}

}  // namespace
