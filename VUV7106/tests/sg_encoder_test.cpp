// Gather-scatter encoders: command words of every encoder, node bookkeeping,
// operand checks and the bank-conflict check.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "atomic_sg_gen_cmd.h"
#include "bdc_cmd_fields.h"
#include "cmd_field_bits.h"
#include "cmodel_field_maps.h"
#include "chip_number.h"
#include "conv_mm_test_util.h"
#include "gen_cmd_utils.h"
#include "get_atomic_profile.h"

namespace {

using Words = std::vector<uint32_t>;

// Each value selects one call in Enc::issue, whose switch has no default. A value added here
// without a case there would issue no command at all, so the two must grow together.
enum Kind { SGD1, SGD2, REC, D1HZD, MASK_SEL, NONZERO, PPD1, PEM, SGL };

// Every argument any encoder of the family takes; `kind` picks the encoder.
struct Enc {
  Kind kind;
  // The four defaults start in four different 16 KiB banks (0x4000 is bank 1, 0x10000 is bank 4)
  // and all shift down to NPU 0 with >> 18. A case that leaves them alone therefore passes the
  // alignment, NPU and bank checks, so it can break exactly one rule by changing one operand.
  uint32_t A = 0x4000, B = 0x8000, R = 0xC000, M = 0x10000;
  int A_n = 1, A_c = 1, A_h = 1, A_w = 1, B_n = 1, B_c = 1, B_w = 1;
  int R_n = 1, R_c = 1, R_h = 1, R_w = 1, kh = 1, kw = 1;
  int fill = 0, limit = 0, cs0 = 0;
  uint32_t fill_value = 0;
  // Op 0 and INT8 suit the one-coordinate gather of SGD1. Other kinds that take an op must set
  // their own, and an accepted NONZERO case also has to change R_prec, because that encoder
  // rejects INT8 results.
  int A_prec = INT8, B_prec = INT8, R_prec = INT8, op = 0;

  // Passes on only what the chosen encoder takes; a field it has no parameter for is ignored
  // without notice. Setting op on a REC, PPD1 or PEM case, for example, has no effect, because
  // those encoders write their own op number.
  void issue(cmd_id_node* node) const {
    switch (kind) {
      case SGD1:
        atomic_pl_sgd1_gen_cmd(A, B, R, A_w, R_n, R_c, R_w, fill, fill_value, limit, B_prec, R_prec,
                               op, node);
        break;
      case SGD2:
        atomic_pl_sgd2_gen_cmd(A, B, R, A_h, A_w, R_n, R_c, R_h, R_w, fill, fill_value, limit,
                               R_prec, op, node);
        break;
      case REC:
        // The casts happen before the encoder sees the sizes, so a kh of 65536 would arrive as 0.
        // The kernel range checks can thus be tested with 0, but not with a value that is too
        // large.
        atomic_pl_gather_rec_gen_cmd(A, B, R, A_n, A_c, A_h, A_w, R_w, static_cast<uint16_t>(kh),
                                     static_cast<uint16_t>(kw), fill, fill_value, limit, R_prec,
                                     node);
        break;
      case D1HZD:
        atomic_pes_sg_d1hzd_gen_cmd(A, B, R, A_w, R_n, R_c, R_w, cs0, fill, fill_value, limit,
                                    B_prec, R_prec, op, node);
        break;
      case MASK_SEL:
        atomic_pes_mask_sel_gen_cmd(A, B, R, M, A_w, B_n, B_c, cs0, B_prec, R_prec, op, node);
        break;
      case NONZERO:
        atomic_pes_nonzero_gen_cmd(A, R, M, A_n, A_c, A_w, A_prec, R_prec, op, node);
        break;
      case PPD1:
        // This encoder takes neither R nor a result type. It counts in place, so the command
        // carries address A as both operand and result, and the type of both is INT16 whatever
        // R_prec says.
        atomic_pes_scatter_ppd1_gen_cmd(A, B, A_n, A_c, A_w, B_w, limit, B_prec, node);
        break;
      case PEM:
        atomic_pem_gather_d1_gen_cmd(A, B, R, A_c, A_w, B_w, fill, fill_value, limit, cs0, B_prec,
                                     R_prec, node);
        break;
      case SGL:
        atomic_sgl_gen_cmd(A, B, R, A_h, R_n, R_c, R_h, R_w, cs0, fill, fill_value, limit, B_prec,
                           R_prec, op, node);
        break;
    }
  }
  // Issues the command through the capture helper and returns its stored words. A caller that also
  // wants the counters, op name and profile left in the node passes `after`.
  Words words(cmd_id_node* after = nullptr) const {
    return stored_bdc_words([this](cmd_id_node* node) { issue(node); }, after);
  }
};

// `where` counts from bit 0 of word 0, so the op field at bit 45 is bit 13 of word 1. Words past
// the end read as zero, which means an expected value of 0 would also pass on a command that is
// too short; check the word count first.
uint64_t bits(const Words& w, uint32_t where, uint32_t len) {
  return cmd_field_extract([&w](uint32_t i) { return i < w.size() ? w[i] : 0u; }, where, len);
}

// Asserted conditions are full of parentheses, stars and bars that a regular expression would
// interpret. Putting a backslash before each makes the condition match literally.
std::string re_escape(const std::string& s) {
  std::string out;
  for (char ch : s) {
    if (std::strchr("\\^$.|?*+()[]{}", ch)) out += '\\';
    out += ch;
  }
  return out;
}

// Only the condition is escaped; file and function names go in raw, so they must stay free of
// regex characters. The colon straight after the file means the message has to print the path
// without an extension, as the two constants below spell it.
std::string death_re(const char* file, const char* func, int line, const std::string& cond) {
  return "ASSERT " + std::string(file) + ": " + func + ": " + std::to_string(line) + ": " +
         re_escape(cond) + "\nASSERT info: none\\.";
}

const char kSgFile[] = "firmware_core/src/atomic/atomic_sg_gen_cmd";
const char kSglFile[] = "firmware_core/src/atomic/atomic_sgl_gen_cmd";

// Pins whole words instead of single fields, so a stray bit anywhere in the command fails the
// test, including bits that no field case looks at.
TEST(SgEncoder, WorkedExampleWords) {
  Enc e{SGD1};
  e.A = 0x2000, e.B = 0x3000, e.R = 0x1000, e.A_w = 32, e.R_n = 1, e.R_c = 64, e.R_w = 16;
  e.B_prec = INT8, e.R_prec = FP32, e.op = 3;
  cmd_id_node after;
  const Words w = e.words(&after);
  // The words can be rebuilt from the operands. R_c = 64 in the upper half of word 2 gives 1 <<
  // 22, and R_w = 16 in word 3 gives 1 << 20. Addresses sit above a 3-bit type, so R = 0x1000
  // becomes 0x1000 << 3 = 1 << 15, next to FP32 = 2. Word 5 holds 32 indices because a scatter
  // reads one per column of A.
  const Words want = {3,
                      (1u << 23) | (3u << 13) | (6u << 9),
                      (1u << 22) | 1,
                      (1u << 20) | 1,
                      (1u << 21) | 1,
                      (1u << 16) | 32,
                      (1u << 15) | 2,
                      (1u << 16) | 2,
                      3u << 15,
                      0,
                      0,
                      0};
  EXPECT_EQ(want, w);
  EXPECT_EQ(1u, after.bd_cmd_id);
  EXPECT_EQ(0u, after.gdma_cmd_id);
  EXPECT_STREQ("SG", after.op_name);
  // The width handed to the profile is A_w = 32 and not R_w = 16, since op 3 is a scatter and its
  // work follows the source columns.
  const atomic_profile_t p = atomic_sg_get_profile(1, 64, 32, 0, 3, FP32, 0x1000);
  EXPECT_EQ(0, std::memcmp(&p, &after.profile, sizeof(p)));
  EXPECT_EQ(p.cycles, after.cur_cmd_cycle);
}

// One field of a command: first bit, length, expected value.
struct F {
  // `where` is a position in the form that the case expects, so the same field has different
  // numbers in 12-word and 32-word commands. A length may reach 64 bits, hence the wide value.
  uint32_t where, len;
  uint64_t value;
};

struct FieldCase {
  const char* name;
  Enc enc;
  // 12 means the short form and 32 the long one; the test also derives the expected value of bit 0
  // from this number.
  size_t words;
  const char* op_name;
  std::vector<F> fields;
  // Recomputes the profile from literal sizes, so a wrong width choice inside an encoder shows up.
  // Null skips the comparison.
  atomic_profile_t (*profile)(const Enc&);
};

Enc make(Kind k, void (*set)(Enc&)) {
  // Starts from the defaults and lets the setter change what matters to the case. Because the
  // parameter is a plain function pointer, only lambdas without captures can be passed.
  Enc e{k};
  set(e);
  return e;
}

// Short-form positions of the element-wise layout.
constexpr uint32_t kOp = 45, kLim = 50, kStr = 52, kFill = 63, kRn = 64, kRc = 80, kRh = 96,
                   kRw = 112, kAh = 128, kAw = 144, kBc = 160, kBw = 176, kRp = 192, kRa = 195,
                   kAp = 224, kAa = 227, kBp = 256, kBa = 259, kFv = 288, kMa = 320;

// Sizes within a case mostly differ from each other so that swapped fields are noticed. Fields a
// row does not list go unchecked apart from the ones the test loop reads for every row.
const FieldCase kFieldCases[] = {
    {"sgd1_gather_fill",
     make(SGD1,
          [](Enc& e) {
            // With A_w = 20 and R_w = 7 the index count kBc must come out as 7, because a gather
            // reads one index per result column. The fill value is encoded only while fill is on:
            // the next case sets 0x55 with fill off and expects 0.
            e.A_w = 20, e.R_n = 2, e.R_c = 3, e.R_w = 7, e.fill = 1, e.fill_value = 0xABCD1234;
            e.limit = 1, e.B_prec = INT16, e.R_prec = FP16, e.op = 0;
          }),
     12,
     "SG",
     {{kOp, 5, 0},       {kLim, 1, 1},    {kStr, 3, 0},      {kFill, 1, 1},         {kRn, 16, 2},
      {kRc, 16, 3},      {kRh, 16, 1},    {kRw, 16, 7},      {kAh, 16, 1},          {kAw, 16, 20},
      {kBc, 16, 7},      {kBw, 16, 1},    {kRp, 3, FP16},    {kRa, 29, 0xC000},     {kAp, 3, FP16},
      {kAa, 29, 0x4000}, {kBp, 3, INT16}, {kBa, 29, 0x8000}, {kFv, 32, 0xABCD1234}, {kMa, 64, 0}},
     [](const Enc& e) { return atomic_sg_get_profile(2, 3, 7, 0, 0, e.R_prec, e.R); }},
    {"sgd1_fill_value_dropped_without_fill",
     make(SGD1, [](Enc& e) { e.A_w = 9, e.R_w = 4, e.fill = 0, e.fill_value = 0x55, e.op = 0; }),
     12,
     "SG",
     {{kFill, 1, 0}, {kFv, 32, 0}, {kBc, 16, 4}},
     nullptr},
    {"sgd2_gather",
     make(SGD2,
          [](Enc& e) {
            // The encoder has no index type parameter and writes INT16 itself, although the
            // default B_prec is INT8. The index count follows the direction: R_w = 8 for this
            // gather, and A_w = 6 for the scatter after it.
            e.A_h = 5, e.A_w = 6, e.R_n = 2, e.R_c = 70, e.R_h = 1, e.R_w = 8, e.fill = 1;
            e.fill_value = 0x7, e.limit = 1, e.R_prec = INT32, e.op = 1;
          }),
     12,
     "SG",
     {{kOp, 5, 1},
      {kRh, 16, 1},
      {kAh, 16, 5},
      {kAw, 16, 6},
      {kBc, 16, 8},
      {kBw, 16, 1},
      {kBp, 3, INT16},
      {kRp, 3, INT32},
      {kAp, 3, INT32},
      {kFv, 32, 7}},
     [](const Enc& e) { return atomic_sg_get_profile(2, 70, 8, 0, 1, e.R_prec, e.R); }},
    {"sgd2_scatter",
     make(SGD2, [](Enc& e) { e.A_h = 1, e.A_w = 6, e.R_h = 4, e.R_w = 8, e.op = 4; }),
     12,
     "SG",
     {{kOp, 5, 4}, {kRh, 16, 4}, {kBc, 16, 6}, {kBp, 3, INT16}},
     [](const Enc& e) { return atomic_sg_get_profile(1, 1, 6, 0, 4, e.R_prec, e.R); }},
    {"gather_rec_long_form",
     make(REC,
          [](Enc& e) {
            // kh and kw are expected at bits 1008 and 992, far beyond the 384 bits of a 12-word
            // command, so this op needs the long form. A and R both lie on NPU 5 (0x140000 >> 18 =
            // 5), while the index table B stays on NPU 0.
            e.A = 0x140000, e.R = 0x144000, e.B = 0x1000, e.A_n = 2, e.A_c = 9, e.A_h = 7,
            e.A_w = 5;
            e.R_w = 3, e.kh = 2, e.kw = 3, e.fill = 1, e.fill_value = 0xCAFE, e.limit = 1;
            e.R_prec = INT16;
          }),
     32,
     "SG",
     {{0, 1, 0},         {kOp, 5, 2},      {256, 16, 2},   {272, 16, 9},        {288, 16, 1},
      {304, 16, 3},      {352, 16, 7},     {368, 16, 5},   {400, 16, 3},        {432, 16, 1},
      {72, 3, INT16},    {75, 3, INT16},   {78, 3, INT16}, {576, 32, 0x144000}, {608, 32, 0x140000},
      {640, 32, 0x1000}, {126, 1, 1},      {86, 1, 1},     {672, 32, 0xCAFE},   {992, 16, 3},
      {1008, 16, 2},     {192, 64, ~0ull}, {55, 4, 1},     {41, 4, 6},          {50, 5, 0},
      {59, 4, 0},        {90, 3, 0}},
     [](const Enc& e) { return atomic_sg_get_profile(2, 9, 1, 0, 2, e.R_prec, e.R); }},
    {"d1hzd_gather_shared_table",
     make(D1HZD,
          [](Enc& e) {
            // cs0 = 1 turns the stride field kStr into 4, and 0 leaves it 0 as in the next case. B
            // has one index row per channel, so kBc is R_c = 5; its width is R_w = 11 when
            // gathering and A_w = 30 when scattering.
            e.A_w = 30, e.R_n = 2, e.R_c = 5, e.R_w = 11, e.cs0 = 1, e.B_prec = INT16;
            e.R_prec = FP32, e.op = 5;
          }),
     12,
     "SG",
     {{kOp, 5, 5}, {kStr, 3, 4}, {kBc, 16, 5}, {kBw, 16, 11}, {kAw, 16, 30}},
     [](const Enc& e) { return atomic_sg_get_profile(2, 5, 11, 0, 5, e.R_prec, e.R); }},
    {"d1hzd_scatter_hazard",
     make(D1HZD, [](Enc& e) { e.A_w = 30, e.R_c = 5, e.R_w = 11, e.cs0 = 0, e.op = 14; }),
     12,
     "SG",
     {{kOp, 5, 14}, {kStr, 3, 0}, {kBc, 16, 5}, {kBw, 16, 30}},
     [](const Enc& e) { return atomic_sg_get_profile(1, 5, 30, 0, 14, e.R_prec, e.R); }},
    {"mask_sel",
     make(MASK_SEL,
          [](Enc& e) {
            // The result shape is not an operand here: n and c come from B (3 and 4), and the
            // width from A_w = 12, the largest number of elements the mask can select. The address
            // of the counts goes into kMa.
            e.A_w = 12, e.B_n = 3, e.B_c = 4, e.cs0 = 1, e.B_prec = INT32, e.R_prec = INT16,
            e.op = 15;
          }),
     12,
     "SG",
     {{kOp, 5, 15},
      {kStr, 3, 4},
      {kRn, 16, 3},
      {kRc, 16, 4},
      {kRh, 16, 1},
      {kRw, 16, 12},
      {kAh, 16, 1},
      {kAw, 16, 12},
      {kBc, 16, 4},
      {kBw, 16, 12},
      {kBp, 3, INT32},
      {kMa, 32, 0x10000},
      {kLim, 1, 0},
      {kFill, 1, 0},
      {kFv, 32, 0}},
     [](const Enc& e) { return atomic_sg_get_profile(3, 4, 12, 0, 15, e.R_prec, e.R); }},
    {"nonzero_no_b_fields",
     make(NONZERO,
          [](Enc& e) {
            // This op has no B operand, so the B shape, type and address must stay zero even
            // though Enc holds a nonzero default B. The result takes its n, c and w from A.
            e.A_n = 2, e.A_c = 3, e.A_w = 10, e.A_prec = INT32, e.R_prec = INT16, e.op = 16;
          }),
     12,
     "SG",
     {{kOp, 5, 16},
      {kRn, 16, 2},
      {kRc, 16, 3},
      {kRw, 16, 10},
      {kAw, 16, 10},
      {kBc, 32, 0},
      {kBp, 32, 0},
      {kRp, 3, INT16},
      {kAp, 3, INT32},
      {kMa, 32, 0x10000}},
     [](const Enc& e) { return atomic_sg_get_profile(2, 3, 10, 0, 16, e.R_prec, e.R); }},
    {"counting_scatter_in_place",
     make(
         PPD1,
         [](Enc& e) { e.A_n = 2, e.A_c = 3, e.A_w = 10, e.B_w = 7, e.limit = 1, e.B_prec = INT8; }),
     12,
     "SG",
     {{kOp, 5, 10},
      {kRa, 29, 0x4000},
      {kAa, 29, 0x4000},
      {kRp, 3, INT16},
      {kAp, 3, INT16},
      {kBc, 16, 3},
      {kBw, 16, 7},
      {kLim, 1, 1},
      {kRw, 16, 10}},
     [](const Enc& e) { return atomic_sg_get_profile(2, 3, 10, 0, 10, INT16, e.A); }},
    {"four_copy_gather",
     make(PEM,
          [](Enc& e) {
            // The addresses are the lower ends of the regions this encoder demands: B from 0, R
            // from 0x10000 and A from 0x20000. With cs0 = 0 the stride field is 3 here, unlike the
            // 0 of the d1hzd ops, and the result width is B_w = 9.
            e.A = 0x20000, e.B = 0x0, e.R = 0x10000, e.A_c = 6, e.A_w = 16, e.B_w = 9, e.cs0 = 0;
            e.R_prec = FP16, e.B_prec = INT16;
          }),
     12,
     "SG",
     {{kOp, 5, 7},
      {kStr, 3, 3},
      {kRn, 16, 1},
      {kRc, 16, 6},
      {kRw, 16, 9},
      {kAw, 16, 16},
      {kBc, 16, 6},
      {kBw, 16, 9}},
     [](const Enc& e) { return atomic_sg_get_profile(1, 6, 9, 0, 7, e.R_prec, e.A); }},
    {"sgl_gather_strided",
     make(SGL,
          [](Enc& e) {
            // The SGL layout differs from the shared constants, so positions are written out.
            // Addresses fill whole 32-bit words, with the types packed together at bit 64. The
            // profile gets the number of index rows, which is R_h = 4 for this gather and A_h = 6
            // for the scatter below.
            e.A_h = 6, e.R_n = 2, e.R_c = 3, e.R_h = 4, e.R_w = 5, e.cs0 = 0, e.fill = 1;
            e.fill_value = 0x1234, e.limit = 1, e.B_prec = INT16, e.R_prec = FP16, e.op = 17;
          }),
     12,
     "SGL",
     {{kOp, 5, 17},      {50, 3, 0},        {53, 1, 1},        {54, 1, 0},   {63, 1, 1},
      {64, 3, FP16},     {67, 3, INT16},    {70, 3, 3},        {73, 7, 0},   {80, 16, 2},
      {96, 16, 3},       {112, 16, 4},      {128, 16, 5},      {144, 16, 6}, {160, 32, 0xC000},
      {192, 32, 0x4000}, {224, 32, 0x8000}, {256, 32, 0x1234}, {288, 32, 0}, {320, 64, 0}},
     [](const Enc& e) { return atomic_sgl_get_profile(2, 3, 5, 4, 17, e.R_prec, e.A); }},
    {"sgl_scatter_shared_table",
     make(SGL, [](Enc& e) { e.A_h = 6, e.R_h = 4, e.R_w = 5, e.cs0 = 1, e.op = 18; }),
     12,
     "SGL",
     {{kOp, 5, 18}, {70, 3, 4}},
     [](const Enc& e) { return atomic_sgl_get_profile(1, 1, 5, 6, 18, e.R_prec, e.A); }},
};

TEST(SgEncoder, FieldsOfEveryEncoder) {
  for (const FieldCase& k : kFieldCases) {
    SCOPED_TRACE(k.name);
    cmd_id_node after;
    const Words w = k.enc.words(&after);
    // Has to be fatal: w[0] is read next, and bits() would hide missing words as zeros. The price
    // is that a wrong size ends the whole loop, so later rows are not run.
    ASSERT_EQ(k.words, w.size());
    // Bit 0 marks the short form. The two checks after it hold for both forms and for both op
    // names, which is why they are here and not in the table rows.
    EXPECT_EQ(k.words == 12 ? 1u : 0u, w[0] & 1u);
    EXPECT_EQ(6u, bits(w, 41, 4));
    EXPECT_EQ(1u, bits(w, 55, 4));
    for (const F& f : k.fields)
      EXPECT_EQ(f.value, bits(w, f.where, f.len)) << "field at bit " << f.where;
    EXPECT_STREQ(k.op_name, after.op_name);
    if (k.profile) {
      const atomic_profile_t p = k.profile(k.enc);
      EXPECT_EQ(0, std::memcmp(&p, &after.profile, sizeof(p)));
    }
  }
}

// The short form written by the encoders lands, after expansion, where the
// simulators read it.
TEST(SgEncoder, FieldTablesAgreeWithExpansionMaps) {
  // Gives the two generated-command layouts one shape so that a single loop can compare both with
  // their expansion maps.
  struct Table {
    const bdc_field* rows;
    int count;
    int map;
  };
  const Table tables[] = {{sg_f::kFields, sg_f::NUM, FIELD_MAP_SG_map},
                          {sgl_f::kFields, sgl_f::NUM, FIELD_MAP_SGL_map}};
  for (const Table& t : tables) {
    const field_map_t* map = get_field_map(t.map);
    // Checks one direction: each encoder field needs a map entry with the same short bit, long bit
    // and length, all in that one entry. Map entries that no encoder field uses are not reported.
    for (int i = 0; i < t.count; ++i) {
      bool found = false;
      for (int j = 0; j < map->count; ++j)
        found |= map->entries[j].short_bit == t.rows[i].short_bit &&
                 map->entries[j].long_bit == t.rows[i].long_bit &&
                 map->entries[j].len == t.rows[i].len;
      EXPECT_TRUE(found) << map->name << " lacks the field at short bit " << t.rows[i].short_bit;
    }
  }
}

TEST(SgEncoder, AssertionsOffEncodeScatterFillAsGiven) {
  // Must be in place before words() runs. The same operands, a scatter with fill on, end the
  // process in the death table below; with the checks off they have to reach the command
  // unchanged.
  AssertSwitchOff off;
  Enc e{SGD1};
  e.op = 3, e.fill = 1, e.fill_value = 0x99;
  const Words w = e.words();
  EXPECT_EQ(1u, bits(w, kFill, 1));
  EXPECT_EQ(0x99u, bits(w, kFv, 32));
}

struct DeathCase {
  const char* name;
  Enc enc;
  const char* file;
  const char* func;
  // The exact source line of the check is part of the match, so inserting or removing lines above
  // a check in the encoder file means updating the numbers here.
  int line;
  // Written as the message prints it, with macros expanded: (1<<(4)) * sizeof(float) is 64, the
  // alignment that 0x4010 misses by 16. Likewise >> 18 gives the NPU, so 0x48000 is on NPU 1.
  const char* cond;
};

// clang-format off
const DeathCase kDeathCases[] = {
    {"sgd1_bad_op", make(SGD1, [](Enc& e) { e.op = 1; }), kSgFile, "atomic_pl_sgd1_gen_cmd", 94,
     "op == PL_gather_d1coor || op == PL_scatter_d1coor"},
    {"sgd1_misaligned_A", make(SGD1, [](Enc& e) { e.A = 0x4010; }), kSgFile,
     "atomic_pl_sgd1_gen_cmd", 95, "tensorA_addr % ((1<<(4)) * sizeof(float)) == 0"},
    {"sgd1_B_off_npu0", make(SGD1, [](Enc& e) { e.B = 0x48000; }), kSgFile,
     "atomic_pl_sgd1_gen_cmd", 98, "tensorB_addr >> 18 == 0"},
    {"sgd1_A_R_npus", make(SGD1, [](Enc& e) { e.R = 0x4C000; }), kSgFile,
     "atomic_pl_sgd1_gen_cmd", 99, "tensorA_addr >> 18 == tensorR_addr >> 18"},
    {"sgd1_B_prec", make(SGD1, [](Enc& e) { e.B_prec = INT32; }), kSgFile,
     "atomic_pl_sgd1_gen_cmd", 101, "B_prec == INT8 || B_prec == INT16"},
    {"sgd1_R_w_zero", make(SGD1, [](Enc& e) { e.R_w = 0; }), kSgFile, "atomic_pl_sgd1_gen_cmd",
     105, "tensorR_w < (1 << 16) && tensorR_w > 0"},
    {"sgd1_A_w_wide", make(SGD1, [](Enc& e) { e.A_w = 65536; }), kSgFile,
     "atomic_pl_sgd1_gen_cmd", 106, "tensorA_w < (1 << 16) && tensorA_w > 0"},
    {"sgd1_limit", make(SGD1, [](Enc& e) { e.limit = 2; }), kSgFile, "atomic_pl_sgd1_gen_cmd",
     108, "limit_enable == 0 || limit_enable == 1"},
    {"sgd1_scatter_fill", make(SGD1, [](Enc& e) { e.op = 3, e.fill = 1; }), kSgFile,
     "atomic_pl_sgd1_gen_cmd", 110, "if_fill_const == 0"},
    {"sgd2_gather_tall_R", make(SGD2, [](Enc& e) { e.op = 1, e.R_h = 2; }), kSgFile,
     "atomic_pl_sgd2_gen_cmd", 214, "tensorR_h == 1"},
    {"sgd2_bad_op", make(SGD2, [](Enc& e) { e.op = 3; }), kSgFile, "atomic_pl_sgd2_gen_cmd", 212,
     "op == PL_gather_d2coor || op == PL_scatter_d2coor"},
    {"sgd2_scatter_tall_A", make(SGD2, [](Enc& e) { e.op = 4, e.A_h = 2; }), kSgFile,
     "atomic_pl_sgd2_gen_cmd", 216, "tensorA_h == 1"},
    {"sgd2_scatter_fill", make(SGD2, [](Enc& e) { e.op = 4, e.fill = 1; }), kSgFile,
     "atomic_pl_sgd2_gen_cmd", 234, "if_fill_const == 0"},
    {"rec_kh_zero", make(REC, [](Enc& e) { e.kh = 0; }), kSgFile, "atomic_pl_gather_rec_gen_cmd",
     355, "kh < (1 << 16) && kh > 0"},
    {"rec_kw_zero", make(REC, [](Enc& e) { e.kw = 0; }), kSgFile, "atomic_pl_gather_rec_gen_cmd",
     356, "kw < (1 << 16) && kw > 0"},
    {"d1hzd_cstride", make(D1HZD, [](Enc& e) { e.op = 5, e.cs0 = 2; }), kSgFile,
     "atomic_pes_sg_d1hzd_gen_cmd", 438, "A_cstride_is0 == 0 || A_cstride_is0 == 1"},
    {"d1hzd_bad_op", make(D1HZD, [](Enc& e) { e.op = 7; }), kSgFile,
     "atomic_pes_sg_d1hzd_gen_cmd", 446,
     "op == PE_S_gather_d1coor || op == PE_S_gather_hzd || op == PE_S_scatter_d1coor || "
     "op == PE_S_scatter_hzd"},
    {"d1hzd_A_B_npus", make(D1HZD, [](Enc& e) { e.op = 13, e.B = 0x48000; }), kSgFile,
     "atomic_pes_sg_d1hzd_gen_cmd", 450, "tensorA_addr >> 18 == tensorB_addr >> 18"},
    {"d1hzd_scatter_fill", make(D1HZD, [](Enc& e) { e.op = 14, e.fill = 1; }), kSgFile,
     "atomic_pes_sg_d1hzd_gen_cmd", 453, "if_fill_const == 0"},
    {"mask_sel_B_prec_fp16", make(MASK_SEL, [](Enc& e) { e.op = 15, e.B_prec = FP16; }), kSgFile,
     "atomic_pes_mask_sel_gen_cmd", 574, "B_prec == INT8 || B_prec == INT16 || B_prec == INT32"},
    {"mask_sel_B_prec_fp32", make(MASK_SEL, [](Enc& e) { e.op = 15, e.B_prec = FP32; }), kSgFile,
     "atomic_pes_mask_sel_gen_cmd", 574, "B_prec == INT8 || B_prec == INT16 || B_prec == INT32"},
    {"mask_sel_B_prec_bf16", make(MASK_SEL, [](Enc& e) { e.op = 15, e.B_prec = BFP16; }),
     kSgFile, "atomic_pes_mask_sel_gen_cmd", 574,
     "B_prec == INT8 || B_prec == INT16 || B_prec == INT32"},
    {"mask_sel_counts_misaligned", make(MASK_SEL, [](Enc& e) { e.op = 15, e.M = 0x10002; }),
     kSgFile, "atomic_pes_mask_sel_gen_cmd", 583,
     "mask_num_addr % ((1<<(4)) * sizeof(float)) == 0"},
    {"mask_sel_counts_npu", make(MASK_SEL, [](Enc& e) { e.op = 15, e.M = 0x50000; }), kSgFile,
     "atomic_pes_mask_sel_gen_cmd", 586, "tensorA_addr >> 18 == mask_num_addr >> 18"},
    {"nonzero_A_prec", make(NONZERO, [](Enc& e) { e.op = 16, e.A_prec = FP32, e.R_prec = INT16; }),
     kSgFile, "atomic_pes_nonzero_gen_cmd", 691,
     "A_prec == INT8 || A_prec == INT16 || A_prec == INT32"},
    {"nonzero_R_prec", make(NONZERO, [](Enc& e) { e.op = 16, e.R_prec = INT8; }), kSgFile,
     "atomic_pes_nonzero_gen_cmd", 692, "R_prec == INT16 || R_prec == INT32"},
    {"ppd1_B_npu", make(PPD1, [](Enc& e) { e.B = 0x48000; }), kSgFile,
     "atomic_pes_scatter_ppd1_gen_cmd", 791, "tensorA_addr >> 18 == tensorB_addr >> 18"},
    {"ppd1_B_w", make(PPD1, [](Enc& e) { e.B_w = 0; }), kSgFile,
     "atomic_pes_scatter_ppd1_gen_cmd", 796, "tensorB_w < (1 << 16) && tensorB_w > 0"},
    {"pem_A_below_region", make(PEM, [](Enc& e) {
       // 0x1FFC0 is 64 bytes below the region start (1<<18) / 2 = 0x20000. It keeps the alignment
       // valid, so the region check is the one to fire.
       e.A = 0x1FFC0, e.B = 0, e.R = 0x10000, e.A_w = 16, e.B_w = 4;
     }), kSgFile, "atomic_pem_gather_d1_gen_cmd", 914,
     "(A_offset >= (1<<18) / 2) && (A_offset + A_size) < ((1<<18) * 5 / 8)"},
    {"pem_A_past_region", make(PEM, [](Enc& e) {
       // 17 elements of 4 bytes from 0x27FC0 reach 0x28004, past the upper bound (1<<18) * 5 / 8 =
       // 0x28000.
       e.A = 0x27FC0, e.B = 0, e.R = 0x10000, e.A_w = 17, e.B_w = 4, e.R_prec = INT32;
     }), kSgFile, "atomic_pem_gather_d1_gen_cmd", 914,
     "(A_offset >= (1<<18) / 2) && (A_offset + A_size) < ((1<<18) * 5 / 8)"},
    {"pem_B_reaches_0x10000", make(PEM, [](Enc& e) {
       // 64 one-byte indices from 0xFFC0 end at exactly 0x10000. The bound is strict, so touching
       // it is already rejected.
       e.A = 0x20000, e.B = 0xFFC0, e.R = 0x10000, e.A_w = 16, e.B_w = 64;
     }), kSgFile, "atomic_pem_gather_d1_gen_cmd", 918,
     "B_offset >= 0 && (B_offset + B_size) < (1<<18) / 4"},
    {"pem_R_below_region", make(PEM, [](Enc& e) {
       // R starts 64 bytes short of its lower bound of 0x10000.
       e.A = 0x20000, e.B = 0, e.R = 0xFFC0, e.A_w = 16, e.B_w = 4;
     }), kSgFile, "atomic_pem_gather_d1_gen_cmd", 922,
     "R_offset >= (1<<18) / 4 && (R_offset + R_size) < (1<<18) / 2"},
    {"sgl_bad_op", make(SGL, [](Enc& e) { e.op = 19; }), kSglFile, "atomic_sgl_gen_cmd", 56,
     "op == PE_S_scatter_line || op == PE_S_gather_line"},
    {"sgl_B_prec", make(SGL, [](Enc& e) { e.op = 17, e.B_prec = INT32; }), kSglFile,
     "atomic_sgl_gen_cmd", 59, "B_prec == INT8 || B_prec == INT16"},
    {"sgl_R_h", make(SGL, [](Enc& e) { e.op = 17, e.R_h = 0; }), kSglFile, "atomic_sgl_gen_cmd",
     64, "tensorR_h < (1 << 16) && tensorR_h > 0"},
    {"sgl_scatter_fill", make(SGL, [](Enc& e) { e.op = 18, e.fill = 1; }), kSglFile,
     "atomic_sgl_gen_cmd", 69, "if_fill_const == 0"},
};
// clang-format on

TEST(SgEncoderDeathTest, ChecksEndTheProcessWithTheirLine) {
  for (const DeathCase& k : kDeathCases) {
    SCOPED_TRACE(k.name);
    // The encoder runs in a child process because a failed check exits. Both the exit status and
    // the message must match, so a different check firing first is reported as a failure.
    EXPECT_EXIT(IN_CHILD(k.enc.words()), testing::ExitedWithCode(kAssertStatus),
                death_re(k.file, k.func, k.line, k.cond));
  }
}

TEST(SgEncoderDeathTest, NodeIsRequired) {
  // Apart from the null node the operands are valid, so no other check can account for the exit.
  // The second call does the same for the SGL encoder.
  EXPECT_EXIT(IN_CHILD(atomic_pl_sgd1_gen_cmd(0x4000, 0x8000, 0xC000, 1, 1, 1, 1, 0, 0, 0, INT8,
                                              INT8, 0, nullptr)),
              testing::ExitedWithCode(kAssertStatus), "needs a cmd_id_node");
  EXPECT_EXIT(IN_CHILD(atomic_sgl_gen_cmd(0x4000, 0x8000, 0xC000, 1, 1, 1, 1, 1, 0, 0, 0, 0, INT8,
                                          INT8, 17, nullptr)),
              testing::ExitedWithCode(kAssertStatus), "needs a cmd_id_node");
}

TEST(SgEncoder, AcceptedOperandsOfTheCheckedRanges) {
  // Counterpart of the mask_sel_B_prec rows, which reject FP16, FP32 and BFP16: the three integer
  // types must get through the same check.
  for (int prec : {INT8, INT16, INT32}) {
    Enc e = make(MASK_SEL, [](Enc& x) { x.op = 15; });
    e.B_prec = prec;
    EXPECT_EQ(12u, e.words().size()) << prec;
  }
  // A and R sit on the inclusive lower bounds of their regions, which shows that the first byte of
  // each region is allowed.
  Enc pem = make(PEM, [](Enc& e) { e.A = 0x20000, e.B = 0, e.R = 0x10000, e.A_w = 16, e.B_w = 4; });
  EXPECT_EQ(12u, pem.words().size());
}

// Placements for the bank-conflict check: A, B, R (and the counts) at
// their offsets; the hazard ops never check.
struct BankCase {
  const char* name;
  Enc enc;
  // Reads as the pair of addresses, then the begin bank of the first against the bank of the next,
  // then the end bank of the first against it. A bank is 16384 bytes, so "0 vs. 1, 1 vs. 1" means
  // the first tensor starts in bank 0 but runs into bank 1, where the next one begins.
  const char* info;  // null: accepted
};

// clang-format off
const BankCase kBankCases[] = {
    {"A_ends_in_bank0", make(D1HZD, [](Enc& e) {
       // 4096 elements of 4 bytes are 16384 bytes, so A fills bank 0 to its last byte without
       // entering bank 1. This guards against an off-by-one in the end bank.
       e.A = 0, e.R = 0x4000, e.B = 0x8000, e.A_w = 4096, e.R_w = 16, e.R_prec = FP32;
       e.B_prec = INT16, e.op = 5;
     }), nullptr},
    {"A_ends_in_R_bank", make(D1HZD, [](Enc& e) {
       // One element more than above: 16388 bytes put the end of A in bank 1, where R starts.
       e.A = 0, e.R = 0x4000, e.B = 0x8000, e.A_w = 4097, e.R_w = 16, e.R_prec = FP32;
       e.B_prec = INT16, e.op = 5;
     }), "addr: 0 vs. 16384, 0 vs. 1, 1 vs. 1"},
    {"hazard_gather_skips_check", make(D1HZD, [](Enc& e) {
       // Same overlap as the rejected case, but op 13 is a hazard op, so the command must still be
       // encoded.
       e.A = 0, e.R = 0x4000, e.B = 0x8000, e.A_w = 4097, e.R_w = 16, e.R_prec = FP32;
       e.B_prec = INT16, e.op = 13;
     }), nullptr},
    {"scatter_checks", make(D1HZD, [](Enc& e) {
       e.A = 0, e.R = 0x4000, e.B = 0x8000, e.A_w = 4097, e.R_w = 16, e.R_prec = FP32;
       e.B_prec = INT16, e.op = 6;
     }), "addr: 0 vs. 16384, 0 vs. 1, 1 vs. 1"},
    {"hazard_scatter_skips_check", make(D1HZD, [](Enc& e) {
       e.A = 0, e.R = 0x4000, e.B = 0x8000, e.A_w = 4097, e.R_w = 16, e.R_prec = FP32;
       e.B_prec = INT16, e.op = 14;
     }), nullptr},
    {"B_starts_in_A_bank", make(D1HZD, [](Enc& e) {
       // Here the starts collide: 0x2000 is still inside bank 0, together with A.
       e.A = 0, e.B = 0x2000, e.R = 0x8000, e.A_w = 16, e.R_w = 16, e.op = 5;
     }), "addr: 0 vs. 8192, 0 vs. 0, 0 vs. 0"},
    {"ordered_by_offset", make(D1HZD, [](Enc& e) {
       // R lies lowest and spills into the bank of A. The check has to order tensors by offset,
       // not by role, to compare R's end with A's start.
       e.R = 0, e.A = 0x4000, e.B = 0x8000, e.A_w = 16, e.R_w = 4097, e.R_prec = FP32;
       e.B_prec = INT16, e.op = 5;
     }), "addr: 0 vs. 16384, 0 vs. 1, 1 vs. 1"},
    {"channel_groups_of_A", make(D1HZD, [](Enc& e) {
       // 65 channels on 64 lanes need two channel groups, which doubles the 16384 bytes of A and
       // pushes its end into bank 1.
       e.A = 0, e.R = 0x4000, e.B = 0xC000, e.A_w = 4096, e.R_c = 65, e.R_w = 16;
       e.R_prec = FP32, e.op = 5, e.cs0 = 0;
     }), "addr: 0 vs. 16384, 0 vs. 1, 1 vs. 1"},
    {"shared_table_one_group", make(D1HZD, [](Enc& e) {
       // With a shared table A occupies one group however many channels R has, so the same sizes
       // fit in bank 0.
       e.A = 0, e.R = 0x4000, e.B = 0xC000, e.A_w = 4096, e.R_c = 65, e.R_w = 16;
       e.R_prec = FP32, e.op = 5, e.cs0 = 1;
     }), nullptr},
    {"mask_sel_counts_in_R_bank", make(MASK_SEL, [](Enc& e) {
       // The counts are a fourth tensor in the check: 0x8040 falls into bank 2 with R. The next
       // two cases pass, one through the hazard op 15 and one by moving the counts to bank 3.
       e.A = 0, e.B = 0x4000, e.R = 0x8000, e.M = 0x8040, e.A_w = 16, e.op = 8;
     }), "addr: 32768 vs. 32832, 2 vs. 2, 2 vs. 2"},
    {"mask_sel_hazard", make(MASK_SEL, [](Enc& e) {
       e.A = 0, e.B = 0x4000, e.R = 0x8000, e.M = 0x8040, e.A_w = 16, e.op = 15;
     }), nullptr},
    {"mask_sel_apart", make(MASK_SEL, [](Enc& e) {
       e.A = 0, e.B = 0x4000, e.R = 0x8000, e.M = 0xC000, e.A_w = 16, e.op = 8;
     }), nullptr},
    {"nonzero_counts_in_A_bank", make(NONZERO, [](Enc& e) {
       // 0x3FC0 is the last 64 bytes of bank 0, where A starts, so the counts conflict although
       // the data do not overlap.
       e.A = 0, e.R = 0x4000, e.M = 0x3FC0, e.A_w = 16, e.R_prec = INT16, e.op = 9;
     }), "addr: 0 vs. 16320, 0 vs. 0, 0 vs. 0"},
    {"nonzero_hazard", make(NONZERO, [](Enc& e) {
       e.A = 0, e.R = 0x4000, e.M = 0x3FC0, e.A_w = 16, e.R_prec = INT16, e.op = 16;
     }), nullptr},
};
// clang-format on

TEST(SgEncoderDeathTest, BankConflictCheck) {
  for (const BankCase& k : kBankCases) {
    SCOPED_TRACE(k.name);
    if (k.info == nullptr) {
      // Runs in the test process itself, so a conflict reported by mistake would exit the whole
      // test run instead of failing one case.
      EXPECT_EQ(12u, k.enc.words().size());
      continue;
    }
    EXPECT_EXIT(IN_CHILD(k.enc.words()), testing::ExitedWithCode(kAssertStatus),
                "ASSERT_FS " + std::string(kSgFile) +
                    ": assert_diff_bank: 54: begin != next && end != next\nASSERT info: bank "
                    "confilict: " +
                    re_escape(k.info) + "\n\nObtained");
  }
}

TEST(SgEncoder, MaskSelineChecksOnly) {
  cmd_id_node after;
  gen_cmd_t* g = bd_gen_cmd();
  // The callback ignores its node because this encoder takes none. Empty words, a null g->cmd and
  // an untouched node together show that valid operands produce no command and no bookkeeping.
  const Words w = stored_bdc_words(
      [](cmd_id_node*) {
        // The count address 0xC002 is deliberately just 2-byte aligned: this encoder asks for a
        // multiple of the INT16 size, where atomic_pes_mask_sel_gen_cmd wants 64 bytes.
        atomic_mask_seline_gen_cmd(0x0, 0x4000, 0x8000, 0xC002, 4, 16, 2, 3, 12345, INT16, FP32);
      },
      &after);
  EXPECT_TRUE(w.empty());
  EXPECT_EQ(nullptr, g->cmd);
  EXPECT_EQ(0u, after.bd_cmd_id);
  EXPECT_EQ(0u, after.cmd_id_cycle);
  EXPECT_STREQ("", after.op_name);
}

TEST(SgEncoderDeathTest, MaskSelineChecks) {
  // 0xC001 is odd, so it leaves 1 when divided by the 2 bytes of INT16. The two checks after this
  // use a valid count address, so that a floating-point mask type and a zero A_h are what stops
  // them.
  EXPECT_EXIT(
      IN_CHILD(atomic_mask_seline_gen_cmd(0, 0x4000, 0x8000, 0xC001, 4, 16, 2, 3, 0, INT16, FP32)),
      testing::ExitedWithCode(kAssertStatus),
      death_re(kSglFile, "atomic_mask_seline_gen_cmd", 174,
               "mask_num_addr % get_bytesize(INT16) == 0"));
  EXPECT_EXIT(
      IN_CHILD(atomic_mask_seline_gen_cmd(0, 0x4000, 0x8000, 0xC000, 4, 16, 2, 3, 0, FP16, FP32)),
      testing::ExitedWithCode(kAssertStatus),
      death_re(kSglFile, "atomic_mask_seline_gen_cmd", 180,
               "B_prec == INT8 || B_prec == INT16 || B_prec == INT32"));
  EXPECT_EXIT(
      IN_CHILD(atomic_mask_seline_gen_cmd(0, 0x4000, 0x8000, 0xC000, 0, 16, 2, 3, 0, INT8, FP32)),
      testing::ExitedWithCode(kAssertStatus),
      death_re(kSglFile, "atomic_mask_seline_gen_cmd", 182,
               "tensorA_h < (1 << 16) && tensorA_h > 0"));
}

}  // namespace
