// Element-wise gather-scatter encoders (task 6, ops 0-16). Each encoder
// composes its own header; the short forms carry addresses next to their
// precision, PL_gather_rec is written in the long form.
#include "atomic_sg_gen_cmd.h"

#include <algorithm>
#include <vector>

#include "atomic_bdc_emit.h"
#include "backend_assert.h"
#include "bdc_cmd_fields.h"
#include "cmd_field_bits.h"
#include "gen_cmd_utils.h"
#include "get_atomic_profile.h"
#include "sg_tensor_sizes.h"

// Builds the whole command in a zeroed local buffer, then writes its first word_num words through
// cmd_write and closes it with atomic_bdc_finish. The packs must use positions of the form that
// word_num selects: a field placed beyond word 11 of a 12-word command would be merged into the
// buffer and then left out. The buffer holds 32 words, so no position may reach past that.
void* atomic_sg_emit(cmd_id_node* node, const atomic_profile_t* profile, const char* op_name,
                     int op, const reg_pack_t* packs, int count, int word_num) {
  gen_cmd_t* g = atomic_bdc_begin(node, profile, op_name);
  uint32_t words[32] = {};
  auto put = [&words](uint32_t where, uint32_t len, uint64_t value) {
    // Cuts the value to its field so that spare high bits can't spill into a neighbour. The guard
    // is needed because shifting a 64-bit one by 64 is undefined; a full 64-bit field goes through
    // as it is.
    if (len < 64) value &= (1ull << len) - 1;
    cmd_field_merge([&words](uint32_t i) { return words[i]; },
                    [&words](uint32_t i, uint32_t x) { words[i] = x; }, where, len, value);
  };
  using namespace bdc_hdr;
  // Ids go in unchecked: the command store's grouping keeps them in 20 bits.
  put(kFields[SHORT_FLAG].short_bit, 1, word_num == 32 ? 0 : 1);
  // The header fields are placed by short_bit in both forms, unlike the operand fields, whose long
  // positions the caller has to choose.
  put(kFields[OWN_ID].short_bit, kFields[OWN_ID].len, node->bd_cmd_id);
  put(kFields[WAIT_ID].short_bit, kFields[WAIT_ID].len, node->gdma_cmd_id);
  put(kFields[TASK].short_bit, kFields[TASK].len, 6);
  // The op number goes in as the EU type, so the callers' op constants must have the values the
  // command expects.
  put(kFields[EU_TYPE].short_bit, kFields[EU_TYPE].len, static_cast<uint32_t>(op));
  put(kFields[WAIT_ENABLE].short_bit, kFields[WAIT_ENABLE].len, 1);
  for (int i = 0; i < count; ++i) put(packs[i].id.where, packs[i].id.len, packs[i].value);
  // Only word_num words leave the buffer, 12 for the short form and 32 for the long one.
  for (int i = 0; i < word_num; ++i) g->cmd_write(g->cmd, i, words[i]);
  return atomic_bdc_finish(node, g);
}

namespace {

// One argument set serves all the encoders in this file. Each encoder zero-initialises it and
// fills in what its own check table and field helper read. A range row added to a table for a
// member the encoder leaves out would see 0 and fail, so both have to change together.
struct sg_args {
  uint32_t tensorA_addr, tensorB_addr, tensorR_addr, mask_num_addr;
  int tensorA_n, tensorA_c, tensorA_h, tensorA_w;
  int tensorB_n, tensorB_c, tensorB_w;
  int tensorR_n, tensorR_c, tensorR_h, tensorR_w;
  int kh, kw;
  int if_fill_const, limit_enable, A_cstride_is0;
  uint32_t fill_value;
  int A_prec, B_prec, R_prec, op;
};

using check = encoder_check<sg_args>;

// Used by the PL ops, whose index tensor B must start on NPU 0; the PE ops require B on the same
// NPU as A instead.
bool b_npu0(const sg_args& a) { return a.tensorB_addr >> 18 == 0; }
// Bounds the value to what fits in three bits; it does not single out particular precisions.
bool r_prec_ok(const sg_args& a) { return a.R_prec < (1 << 3) && a.R_prec >= 0; }
bool b_prec_ok(const sg_args& a) { return a.B_prec == INT8 || a.B_prec == INT16; }
// Adds INT32 to the widths of b_prec_ok. It serves the mask-select table, where B may be that
// wide.
bool b_prec3_ok(const sg_args& a) {
  return a.B_prec == INT8 || a.B_prec == INT16 || a.B_prec == INT32;
}
bool fill_ok(const sg_args& a) { return a.if_fill_const == 0 || a.if_fill_const == 1; }
// Accepts the same values as fill_ok, 0 and 1, but pairs with a check text written as a range. The
// two stay apart so that each text keeps a test of the same form.
bool fill_bit_ok(const sg_args& a) { return a.if_fill_const < (1 << 1) && a.if_fill_const >= 0; }
// Scatter ops use this as a conditional row: a constant fill is refused for them and allowed for
// the gather ops of the same table.
bool no_fill(const sg_args& a) { return a.if_fill_const == 0; }
bool limit_ok(const sg_args& a) { return a.limit_enable == 0 || a.limit_enable == 1; }
bool cstride_ok(const sg_args& a) { return a.A_cstride_is0 == 0 || a.A_cstride_is0 == 1; }

// The argument becomes part of the reported text, so the member name in sg_args is also the name
// shown on failure. The text spells the alignment as 16 * 4 = 64 bytes.
#define SG_TEXT_ADDR(x) #x " % ((1<<(4)) * sizeof(float)) == 0"
// The name is used twice, as text and as a member pointer in the template argument. It must
// therefore be a uint32_t address member of sg_args, and the number given is the line to report.
#define SG_CHECK_ADDR(line, x) \
  { line, SG_TEXT_ADDR(x), nullptr, check_lane_aligned<sg_args, &sg_args::x> }
#define SG_CHECK_A(line) SG_CHECK_ADDR(line, tensorA_addr)
#define SG_CHECK_B(line) SG_CHECK_ADDR(line, tensorB_addr)
#define SG_CHECK_R(line) SG_CHECK_ADDR(line, tensorR_addr)
#define SG_CHECK_M(line) SG_CHECK_ADDR(line, mask_num_addr)
#define SG_CHECK_B0(line) \
  { line, "tensorB_addr >> 18 == 0", nullptr, b_npu0 }
// Compares the bits above the 18-bit offset, so two operands pass when they start on the same NPU
// even at different offsets.
#define SG_CHECK_NPU(line, x, y) \
  { line, #x " >> 18 == " #y " >> 18", nullptr, check_same_npu<sg_args, &sg_args::x, &sg_args::y> }
// Accepts 1 to 65535. Zero is refused, so none of the sizes listed through this macro may be
// empty.
#define SG_CHECK_RANGE(line, x) \
  { line, #x " < (1 << 16) && " #x " > 0", nullptr, check_count16<sg_args, &sg_args::x> }
#define SG_CHECK_RP(line) \
  { line, "R_prec < (1 << 3) && R_prec >= 0", nullptr, r_prec_ok }
#define SG_CHECK_BP(line) \
  { line, "B_prec == INT8 || B_prec == INT16", nullptr, b_prec_ok }
#define SG_CHECK_BP3(line) \
  { line, "B_prec == INT8 || B_prec == INT16 || B_prec == INT32", nullptr, b_prec3_ok }
#define SG_CHECK_F(line) \
  { line, "if_fill_const == 0 || if_fill_const == 1", nullptr, fill_ok }
#define SG_CHECK_F1(line) \
  { line, "if_fill_const < (1 << 1) && if_fill_const >= 0", nullptr, fill_bit_ok }
#define SG_CHECK_L(line) \
  { line, "limit_enable == 0 || limit_enable == 1", nullptr, limit_ok }
#define SG_CHECK_CS(line) \
  { line, "A_cstride_is0 == 0 || A_cstride_is0 == 1", nullptr, cstride_ok }

// clang-format off
const check kSgd1Checks[] = {
    {94, "op == PL_gather_d1coor || op == PL_scatter_d1coor",
     [](const sg_args& a) { return a.op != PL_gather_d1coor; },
     [](const sg_args& a) { return a.op == PL_scatter_d1coor; }},
    SG_CHECK_A(95), SG_CHECK_B(96), SG_CHECK_R(97), SG_CHECK_B0(98),
    SG_CHECK_NPU(99, tensorA_addr, tensorR_addr), SG_CHECK_RP(100), SG_CHECK_BP(101),
    SG_CHECK_F(102), SG_CHECK_RANGE(103, tensorR_n), SG_CHECK_RANGE(104, tensorR_c),
    SG_CHECK_RANGE(105, tensorR_w), SG_CHECK_RANGE(106, tensorA_w),
    SG_CHECK_RANGE(107, tensorB_c), SG_CHECK_L(108),
    {110, "if_fill_const == 0", [](const sg_args& a) { return a.op == PL_scatter_d1coor; }, no_fill},
};

// The direction decides which height is forced to 1: R for gather, A for scatter. The row on op
// lets the gather through by its filter and accepts only the scatter otherwise. There is no B
// precision row, because the encoder sets INT16 itself.
const check kSgd2Checks[] = {
    {214, "tensorR_h == 1", [](const sg_args& a) { return a.op == PL_gather_d2coor; },
     [](const sg_args& a) { return a.tensorR_h == 1; }},
    {212, "op == PL_gather_d2coor || op == PL_scatter_d2coor",
     [](const sg_args& a) { return a.op != PL_gather_d2coor; },
     [](const sg_args& a) { return a.op == PL_scatter_d2coor; }},
    {216, "tensorA_h == 1", [](const sg_args& a) { return a.op != PL_gather_d2coor; },
     [](const sg_args& a) { return a.tensorA_h == 1; }},
    SG_CHECK_A(218), SG_CHECK_B(219), SG_CHECK_R(220), SG_CHECK_B0(221),
    SG_CHECK_NPU(222, tensorA_addr, tensorR_addr), SG_CHECK_RP(223), SG_CHECK_F(224),
    SG_CHECK_RANGE(225, tensorR_n), SG_CHECK_RANGE(226, tensorR_c), SG_CHECK_RANGE(227, tensorR_h),
    SG_CHECK_RANGE(228, tensorR_w), SG_CHECK_RANGE(229, tensorA_h), SG_CHECK_RANGE(230, tensorA_w),
    SG_CHECK_RANGE(231, tensorB_c), SG_CHECK_L(232),
    {234, "if_fill_const == 0", [](const sg_args& a) { return a.op == PL_scatter_d2coor; }, no_fill},
};

// Neither op nor B_prec has a row, as the encoder fixes both. The R sizes it sends for N and C
// come from A, so the A rows cover them.
const check kGatherRecChecks[] = {
    SG_CHECK_A(343), SG_CHECK_B(344), SG_CHECK_R(345), SG_CHECK_B0(346),
    SG_CHECK_NPU(347, tensorA_addr, tensorR_addr), SG_CHECK_RP(348), SG_CHECK_F(349),
    SG_CHECK_RANGE(350, tensorA_n), SG_CHECK_RANGE(351, tensorA_c), SG_CHECK_RANGE(352, tensorA_h),
    SG_CHECK_RANGE(353, tensorA_w), SG_CHECK_RANGE(354, tensorR_w), SG_CHECK_RANGE(355, kh),
    SG_CHECK_RANGE(356, kw), SG_CHECK_L(357),
};

// Covers the plain and the hazard variants alike. The bank rule, which applies to the plain ones
// only, is tested separately in the encoder after this table.
const check kD1hzdChecks[] = {
    SG_CHECK_BP(436), SG_CHECK_RP(437), SG_CHECK_CS(438), SG_CHECK_F1(439), SG_CHECK_L(440),
    SG_CHECK_RANGE(441, tensorR_n), SG_CHECK_RANGE(442, tensorR_c), SG_CHECK_RANGE(443, tensorR_w),
    SG_CHECK_RANGE(444, tensorA_w),
    {446, "op == PE_S_gather_d1coor || op == PE_S_gather_hzd || op == PE_S_scatter_d1coor || "
          "op == PE_S_scatter_hzd", nullptr,
     [](const sg_args& a) {
       // Four ops share the encoder, and the last row of the table narrows the two scatter ops
       // further by refusing a constant fill.
       return a.op == PE_S_gather_d1coor || a.op == PE_S_gather_hzd ||
              a.op == PE_S_scatter_d1coor || a.op == PE_S_scatter_hzd;
     }},
    SG_CHECK_A(447), SG_CHECK_B(448), SG_CHECK_R(449), SG_CHECK_NPU(450, tensorA_addr, tensorB_addr),
    SG_CHECK_NPU(451, tensorA_addr, tensorR_addr),
    {453, "if_fill_const == 0",
     [](const sg_args& a) { return a.op == PE_S_scatter_d1coor || a.op == PE_S_scatter_hzd; },
     no_fill},
};

// R has no size rows because its shape is taken from B for N and C and from A for W. The mask_num
// operand must be aligned and lie on A's NPU like the other operands.
const check kMaskSelChecks[] = {
    SG_CHECK_RP(573), SG_CHECK_BP3(574),
    {575, "op == PE_S_mask_select || op == PE_S_mask_selhzd", nullptr,
     [](const sg_args& a) { return a.op == PE_S_mask_select || a.op == PE_S_mask_selhzd; }},
    SG_CHECK_CS(576), SG_CHECK_RANGE(577, tensorB_n), SG_CHECK_RANGE(578, tensorB_c),
    SG_CHECK_RANGE(579, tensorA_w), SG_CHECK_A(580), SG_CHECK_B(581), SG_CHECK_R(582),
    SG_CHECK_M(583), SG_CHECK_NPU(584, tensorA_addr, tensorB_addr),
    SG_CHECK_NPU(585, tensorA_addr, tensorR_addr), SG_CHECK_NPU(586, tensorA_addr, mask_num_addr),
};

// There is no B operand here. A and R have their own precision rows because this op may read one
// width and write another, for example INT8 in and INT32 out.
const check kNonzeroChecks[] = {
    {691, "A_prec == INT8 || A_prec == INT16 || A_prec == INT32", nullptr,
     [](const sg_args& a) { return a.A_prec == INT8 || a.A_prec == INT16 || a.A_prec == INT32; }},
    {692, "R_prec == INT16 || R_prec == INT32", nullptr,
     [](const sg_args& a) { return a.R_prec == INT16 || a.R_prec == INT32; }},
    {693, "op == PE_S_nonzero_hzd || op == PE_S_nonzero", nullptr,
     [](const sg_args& a) { return a.op == PE_S_nonzero_hzd || a.op == PE_S_nonzero; }},
    SG_CHECK_RANGE(694, tensorA_n), SG_CHECK_RANGE(695, tensorA_c), SG_CHECK_RANGE(696, tensorA_w),
    SG_CHECK_A(697), SG_CHECK_R(698), SG_CHECK_M(699), SG_CHECK_NPU(700, tensorA_addr, tensorR_addr),
    SG_CHECK_NPU(701, tensorA_addr, mask_num_addr),
};

// Result and input are the same tensor for this op, so only A and B are checked and no R row
// exists.
const check kScatterPpd1Checks[] = {
    SG_CHECK_A(789), SG_CHECK_B(790), SG_CHECK_NPU(791, tensorA_addr, tensorB_addr),
    SG_CHECK_BP(792), SG_CHECK_RANGE(793, tensorA_n), SG_CHECK_RANGE(794, tensorA_c),
    SG_CHECK_RANGE(795, tensorA_w), SG_CHECK_RANGE(796, tensorB_w), SG_CHECK_L(797),
};

// The four-copy layout: A in [0x20000, 0x28000), B below 0x10000 and R in
// [0x10000, 0x20000) of their NPUs.
uint64_t region_size(int w, int c, uint32_t addr, int prec) {
  // Bytes the operand takes within a lane: aligned width times lane groups times element size.
  // Batch and height don't enter, which fits the one caller, whose command sets both to 1.
  return sg_align(static_cast<uint64_t>(w), prec) * sg_lane_groups(static_cast<uint64_t>(c), addr) *
         static_cast<uint64_t>(sg_prec_size(prec));
}
// Drops the NPU index and keeps the offset inside the local memory. Masking with size minus one
// works only while LOCAL_MEM_SIZE is a power of two.
uint64_t npu_offset(uint32_t addr) { return addr & (LOCAL_MEM_SIZE - 1); }

// The last three rows tie each operand to its own part of the 256 KiB local memory, which also
// keeps the three from overlapping. They size B and R by tensorA_c, and R by tensorB_w, since the
// output takes its width from the index.
const check kPemGatherChecks[] = {
    SG_CHECK_A(897), SG_CHECK_B(898), SG_CHECK_R(899), SG_CHECK_NPU(900, tensorA_addr, tensorB_addr),
    SG_CHECK_NPU(901, tensorA_addr, tensorR_addr), SG_CHECK_RP(902), SG_CHECK_BP(903),
    SG_CHECK_RANGE(904, tensorA_c), SG_CHECK_RANGE(905, tensorA_w), SG_CHECK_RANGE(906, tensorB_w),
    SG_CHECK_F(907), SG_CHECK_L(908), SG_CHECK_CS(909),
    {914, "(A_offset >= (1<<18) / 2) && (A_offset + A_size) < ((1<<18) * 5 / 8)", nullptr,
     [](const sg_args& a) {
       // The bounds are 131072 and 163840. The end is compared with a strict less-than, so a
       // region starting at 131072 may hold at most 32767 bytes, and one that ends exactly on
       // 163840 fails.
       const uint64_t off = npu_offset(a.tensorA_addr);
       return off >= (1u << 18) / 2 &&
              off + region_size(a.tensorA_w, a.tensorA_c, a.tensorA_addr, a.R_prec) <
                  (1u << 18) * 5 / 8;
     }},
    {918, "B_offset >= 0 && (B_offset + B_size) < (1<<18) / 4", nullptr,
     [](const sg_args& a) {
       // No lower bound is tested because the offset is unsigned. The region must end below 65536.
       return npu_offset(a.tensorB_addr) +
                  region_size(a.tensorB_w, a.tensorA_c, a.tensorB_addr, a.B_prec) <
              (1u << 18) / 4;
     }},
    {922, "R_offset >= (1<<18) / 4 && (R_offset + R_size) < (1<<18) / 2", nullptr,
     [](const sg_args& a) {
       // R begins at 65536 at the earliest and must end below 131072, where the range for A
       // starts.
       const uint64_t off = npu_offset(a.tensorR_addr);
       return off >= (1u << 18) / 4 &&
              off + region_size(a.tensorB_w, a.tensorA_c, a.tensorR_addr, a.R_prec) <
                  (1u << 18) / 2;
     }},
};
// clang-format on

struct bank_operand {
  uint32_t addr;
  int shape[4];  // N, C, H, W
  // Nonzero when each channel's H * W is rounded up for the precision before sizing; the mask_num
  // operands pass 0 and count as packed.
  int aligned;
  int prec;
};

// Operands that start in a bank another operand begins or ends in would
// stall the engine; the hazard variants of the ops accept that.
void assert_diff_bank(const bank_operand* opds, int count) {
  // Does nothing when the model's asserts are switched off, so a bank conflict is then encoded
  // without a report.
  if (!get_atomic_cmodel_assert_enable()) return;
  struct placed {
    int64_t offset, size, esize;
  };
  std::vector<placed> order;
  for (int i = 0; i < count; ++i) {
    // The operand's size mirrors its layout: H * W, aligned if asked, times lane groups for the
    // channels, times batch, times element size. The lane groups depend on the start address as
    // well as on the channel count.
    const bank_operand& o = opds[i];
    uint64_t hw = static_cast<uint64_t>(o.shape[2]) * static_cast<uint64_t>(o.shape[3]);
    if (o.aligned) hw = sg_align(hw, o.prec);
    const int64_t esize = sg_prec_size(o.prec);
    const int64_t size =
        static_cast<int64_t>(hw * sg_lane_groups(static_cast<uint64_t>(o.shape[1]), o.addr) *
                             static_cast<uint64_t>(o.shape[0]) * static_cast<uint64_t>(esize));
    // Only the offset inside the NPU is kept, since banks are compared within one local memory.
    // The callers' tables have already required all the operands to share an NPU.
    order.push_back({static_cast<int64_t>(npu_offset(o.addr)), size, esize});
  }
  // Sorting by offset means each operand needs comparing only with those that start at or after
  // it. Equal offsets keep the caller's order, which fixes the order of the addresses in the
  // report.
  std::stable_sort(order.begin(), order.end(),
                   [](const placed& x, const placed& y) { return x.offset < y.offset; });
  for (size_t i = 0; i < order.size(); ++i) {
    // Banks are 16 KiB, so offset 0x4000 is in bank 1.
    const int64_t begin = order[i].offset >> 14;
    // Uses the start of the last element, not the byte past the end. With offset 0, size 16384 and
    // 2-byte elements this is 16382 >> 14 = 0, so a neighbour starting at 16384 in bank 1 passes;
    // one more element would put the end in bank 1 and clash.
    const int64_t end = (order[i].offset + order[i].size - order[i].esize) >> 14;
    for (size_t j = i + 1; j < order.size(); ++j) {
      const int64_t next = order[j].offset >> 14;
      if (next == begin || next == end)
        backend_assert_fail("ASSERT_FS", __FILE__, "assert_diff_bank", 54,
                            "begin != next && end != next",
                            "bank confilict: addr: %u vs. %u, %d vs. %d, %d vs. %d\n\n",
                            static_cast<unsigned>(order[i].offset),
                            static_cast<unsigned>(order[j].offset), static_cast<int>(begin),
                            static_cast<int>(next), static_cast<int>(end), static_cast<int>(next));
    }
  }
}

// The short-form fields of one command; addresses share their word with the
// precision, so they keep only 29 bits there.
struct sg_fields {
  // Starts at zero, so a field that an encoder does not set goes out as 0.
  uint64_t v[sg_f::NUM] = {};
  // A negative value becomes a wide unsigned one here; atomic_sg_emit later cuts it to the field's
  // length.
  void set(sg_f::id f, int64_t value) { v[f] = static_cast<uint64_t>(value); }
};

// Sets what the encoders with a fill option have in common. Sizes and A_SHORT_STR are left to the
// caller. The encoders without a fill option set their fields themselves.
void fill_common(sg_fields& f, const sg_args& a) {
  using namespace sg_f;
  f.set(LIMIT_ENABLE, a.limit_enable);
  f.set(IF_FILL_CONST, a.if_fill_const);
  // Without constant fill the caller's value is dropped and 0 is sent, so a leftover fill_value
  // does not change the command.
  f.set(FILL_VALUE, a.if_fill_const != 0 ? a.fill_value : 0);
  f.set(R_ADDR, a.tensorR_addr);
  f.set(A_ADDR, a.tensorA_addr);
  f.set(B_ADDR, a.tensorB_addr);
  f.set(R_PREC, a.R_prec);
  // A is given R's precision because these ops have no separate precision argument for A. The
  // nonzero encoder has one and so does not use this helper.
  f.set(A_PREC, a.R_prec);
  f.set(B_PREC, a.B_prec);
}

// Packs all NUM fields at their short positions and emits 12 words. The array index is the field
// id, so kFields must keep the order of sg_f::id.
void* emit_short(const sg_args& a, const sg_fields& f, const atomic_profile_t& profile,
                 cmd_id_node* node) {
  reg_pack_t packs[sg_f::NUM];
  for (int i = 0; i < sg_f::NUM; ++i) {
    packs[i].id = {sg_f::kFields[i].short_bit, sg_f::kFields[i].len};
    packs[i].value = f.v[i];
  }
  return atomic_sg_emit(node, &profile, "SG", a.op, packs, sg_f::NUM, 12);
}

const char* const kFile = __FILE__;

}  // namespace

extern "C" void* atomic_pl_sgd1_gen_cmd(uint32_t tensorA_addr, uint32_t tensorB_addr,
                                        uint32_t tensorR_addr, int tensorA_w, int tensorR_n,
                                        int tensorR_c, int tensorR_w, int if_fill_const,
                                        uint32_t fill_value, int limit_enable, int B_prec,
                                        int R_prec, int op, cmd_id_node* node) {
  sg_args a{};
  a.tensorA_addr = tensorA_addr, a.tensorB_addr = tensorB_addr, a.tensorR_addr = tensorR_addr;
  a.tensorA_w = tensorA_w, a.tensorR_n = tensorR_n, a.tensorR_c = tensorR_c;
  a.tensorR_w = tensorR_w, a.if_fill_const = if_fill_const, a.fill_value = fill_value;
  a.limit_enable = limit_enable, a.B_prec = B_prec, a.R_prec = R_prec, a.op = op;
  // The index count follows the side that is walked: the output width for a gather, the input
  // width for a scatter. With tensorR_w = 10 and tensorA_w = 100, a gather needs 10 indices and a
  // scatter 100. It must be set before the checks, which test it as a count.
  a.tensorB_c = op == PL_gather_d1coor ? tensorR_w : tensorA_w;
  run_encoder_checks(kFile, __func__, kSgd1Checks, a);
  // The cost is measured over the same width as the index count, not over the width of the tensor
  // being addressed.
  const int w = op == PL_gather_d1coor ? tensorR_w : tensorA_w;
  const atomic_profile_t profile =
      atomic_sg_get_profile(tensorR_n, tensorR_c, w, 0, op, R_prec, tensorR_addr);
  using namespace sg_f;
  sg_fields f;
  fill_common(f, a);
  f.set(R_N, tensorR_n), f.set(R_C, tensorR_c), f.set(R_H, 1), f.set(R_W, tensorR_w);
  // The indices lie along the channels of B, so its width is 1 and B_C carries their number.
  f.set(A_H, 1), f.set(A_W, tensorA_w), f.set(B_C, a.tensorB_c), f.set(B_W, 1);
  f.set(A_SHORT_STR, 0);
  return emit_short(a, f, profile, node);
}

extern "C" void* atomic_pl_sgd2_gen_cmd(uint32_t tensorA_addr, uint32_t tensorB_addr,
                                        uint32_t tensorR_addr, int tensorA_h, int tensorA_w,
                                        int tensorR_n, int tensorR_c, int tensorR_h, int tensorR_w,
                                        int if_fill_const, uint32_t fill_value, int limit_enable,
                                        int R_prec, int op, cmd_id_node* node) {
  sg_args a{};
  a.tensorA_addr = tensorA_addr, a.tensorB_addr = tensorB_addr, a.tensorR_addr = tensorR_addr;
  a.tensorA_h = tensorA_h, a.tensorA_w = tensorA_w, a.tensorR_n = tensorR_n;
  a.tensorR_c = tensorR_c, a.tensorR_h = tensorR_h, a.tensorR_w = tensorR_w;
  a.if_fill_const = if_fill_const, a.fill_value = fill_value, a.limit_enable = limit_enable;
  // The interface has no index precision for the two-coordinate ops; INT16 is put in here so that
  // fill_common sends it.
  a.B_prec = INT16, a.R_prec = R_prec, a.op = op;
  a.tensorB_c = op == PL_gather_d2coor ? tensorR_w : tensorA_w;
  run_encoder_checks(kFile, __func__, kSgd2Checks, a);
  const int w = op == PL_gather_d2coor ? tensorR_w : tensorA_w;
  const atomic_profile_t profile =
      atomic_sg_get_profile(tensorR_n, tensorR_c, w, 0, op, R_prec, tensorR_addr);
  using namespace sg_f;
  sg_fields f;
  fill_common(f, a);
  // Both heights are sent as given. The checks have held one of them to 1, R's for a gather and
  // A's for a scatter.
  f.set(R_N, tensorR_n), f.set(R_C, tensorR_c), f.set(R_H, tensorR_h), f.set(R_W, tensorR_w);
  f.set(A_H, tensorA_h), f.set(A_W, tensorA_w), f.set(B_C, a.tensorB_c), f.set(B_W, 1);
  f.set(A_SHORT_STR, 0);
  return emit_short(a, f, profile, node);
}

extern "C" void* atomic_pl_gather_rec_gen_cmd(uint32_t tensorA_addr, uint32_t tensorB_addr,
                                              uint32_t tensorR_addr, int tensorA_n, int tensorA_c,
                                              int tensorA_h, int tensorA_w, int tensorR_w,
                                              uint16_t kh, uint16_t kw, int if_fill_const,
                                              uint32_t fill_value, int limit_enable, int R_prec,
                                              cmd_id_node* node) {
  sg_args a{};
  a.tensorA_addr = tensorA_addr, a.tensorB_addr = tensorB_addr, a.tensorR_addr = tensorR_addr;
  a.tensorA_n = tensorA_n, a.tensorA_c = tensorA_c, a.tensorA_h = tensorA_h;
  // Both arrive as 16-bit values, so the only way they can fail their range rows is by being 0.
  a.tensorA_w = tensorA_w, a.tensorR_w = tensorR_w, a.kh = kh, a.kw = kw;
  a.if_fill_const = if_fill_const, a.fill_value = fill_value, a.limit_enable = limit_enable;
  a.B_prec = INT16, a.R_prec = R_prec, a.op = PL_gather_rec;
  run_encoder_checks(kFile, __func__, kGatherRecChecks, a);
  const atomic_profile_t profile =
      atomic_sg_get_profile(tensorA_n, tensorA_c, 1, 0, PL_gather_rec, R_prec, tensorR_addr);
  using namespace sg_f;
  sg_fields f;
  fill_common(f, a);
  // R takes its batch and channels from A and has height 1. Its width is the number of gathered
  // positions, which is also the channel count of B.
  f.set(R_N, tensorA_n), f.set(R_C, tensorA_c), f.set(R_H, 1), f.set(R_W, tensorR_w);
  f.set(A_H, tensorA_h), f.set(A_W, tensorA_w), f.set(B_C, tensorR_w), f.set(B_W, 1);
  // The long form: every field at its long position, addresses whole.
  reg_pack_t packs[NUM + 3];
  for (int i = 0; i < NUM; ++i) {
    // Addresses are singled out because the length in kFields is the short one of 29 bits; the
    // long form has room for kLongAddrLen. The other fields change position but keep their length.
    const bool addr = i == R_ADDR || i == A_ADDR || i == B_ADDR;
    packs[i].id = {kFields[i].long_bit, addr ? kLongAddrLen : kFields[i].len};
    packs[i].value = f.v[i];
  }
  // The last three packs have no place among the short fields, which is why this op needs the long
  // form and the array has NUM + 3 entries.
  packs[NUM] = {{kKw.long_bit, kKw.len}, kw};
  packs[NUM + 1] = {{kKh.long_bit, kKh.len}, kh};
  // The all-ones value is wider than the field; atomic_sg_emit cuts it to kLaneMask.len, leaving
  // each bit of the field set.
  packs[NUM + 2] = {{kLaneMask.long_bit, kLaneMask.len}, ~0ull};
  return atomic_sg_emit(node, &profile, "SG", PL_gather_rec, packs, NUM + 3, 32);
}

extern "C" void* atomic_pes_sg_d1hzd_gen_cmd(uint32_t tensorA_addr, uint32_t tensorB_addr,
                                             uint32_t tensorR_addr, int tensorA_w, int tensorR_n,
                                             int tensorR_c, int tensorR_w, int A_cstride_is0,
                                             int if_fill_const, uint32_t fill_value,
                                             int limit_enable, int B_prec, int R_prec, int op,
                                             cmd_id_node* node) {
  sg_args a{};
  a.tensorA_addr = tensorA_addr, a.tensorB_addr = tensorB_addr, a.tensorR_addr = tensorR_addr;
  a.tensorA_w = tensorA_w, a.tensorR_n = tensorR_n, a.tensorR_c = tensorR_c;
  a.tensorR_w = tensorR_w, a.A_cstride_is0 = A_cstride_is0, a.if_fill_const = if_fill_const;
  a.fill_value = fill_value, a.limit_enable = limit_enable, a.B_prec = B_prec, a.R_prec = R_prec;
  a.op = op;
  run_encoder_checks(kFile, __func__, kD1hzdChecks, a);
  const bool gather = op == PE_S_gather_d1coor || op == PE_S_gather_hzd;
  // B has one index per output element for a gather and per input element for a scatter, now along
  // the width and not along the channels as in the PL ops.
  const int B_w = gather ? tensorR_w : tensorA_w;
  // With A_cstride_is0 the channel count for the bank test runs from A's NPU to the last one, so A
  // at NPU 2 counts as NPU_NUM - 2 channels. Otherwise A has as many channels as R.
  const int C_A = A_cstride_is0 == 1 ? NPU_NUM - static_cast<int>(tensorA_addr >> 18) : tensorR_c;
  // The hazard variants skip this test, so they may be encoded with operands that share a bank.
  if (op == PE_S_gather_d1coor || op == PE_S_scatter_d1coor) {
    const bank_operand opds[] = {{tensorA_addr, {1, C_A, 1, tensorA_w}, 1, R_prec},
                                 {tensorB_addr, {tensorR_n, tensorR_c, 1, B_w}, 1, B_prec},
                                 {tensorR_addr, {tensorR_n, tensorR_c, 1, tensorR_w}, 1, R_prec}};
    assert_diff_bank(opds, 3);
  }
  const atomic_profile_t profile =
      atomic_sg_get_profile(tensorR_n, tensorR_c, B_w, 0, op, R_prec, tensorR_addr);
  using namespace sg_f;
  sg_fields f;
  fill_common(f, a);
  // Depends on the flag alone: 4 when A_cstride_is0 is 1 and 0 otherwise. The PE_M encoder sends 3
  // in the second case, so the two expressions are not interchangeable.
  f.set(A_SHORT_STR, A_cstride_is0 == 1 ? 4 : 0);
  f.set(R_N, tensorR_n), f.set(R_C, tensorR_c), f.set(R_H, 1), f.set(R_W, tensorR_w);
  f.set(A_H, 1), f.set(A_W, tensorA_w), f.set(B_C, tensorR_c), f.set(B_W, B_w);
  return emit_short(a, f, profile, node);
}

extern "C" void* atomic_pes_mask_sel_gen_cmd(uint32_t tensorA_addr, uint32_t tensorB_addr,
                                             uint32_t tensorR_addr, uint32_t mask_num_addr,
                                             int tensorA_w, int tensorB_n, int tensorB_c,
                                             int A_cstride_is0, int B_prec, int R_prec, int op,
                                             cmd_id_node* node) {
  sg_args a{};
  a.tensorA_addr = tensorA_addr, a.tensorB_addr = tensorB_addr, a.tensorR_addr = tensorR_addr;
  a.mask_num_addr = mask_num_addr, a.tensorA_w = tensorA_w, a.tensorB_n = tensorB_n;
  a.tensorB_c = tensorB_c, a.A_cstride_is0 = A_cstride_is0, a.B_prec = B_prec;
  a.R_prec = R_prec, a.op = op;
  run_encoder_checks(kFile, __func__, kMaskSelChecks, a);
  // Only the plain op is held to separate banks; PE_S_mask_selhzd goes straight on to the profile.
  if (op == PE_S_mask_select) {
    const int C_A = A_cstride_is0 == 1 ? NPU_NUM - static_cast<int>(tensorA_addr >> 18) : tensorB_c;
    // R is sized by the full width of A, the most that can be selected, because the real count is
    // not known while encoding. The mask_num operand is one INT16 per batch and channel, without
    // alignment.
    const bank_operand opds[] = {{tensorA_addr, {1, C_A, 1, tensorA_w}, 1, R_prec},
                                 {tensorB_addr, {tensorB_n, tensorB_c, 1, tensorA_w}, 1, B_prec},
                                 {tensorR_addr, {tensorB_n, tensorB_c, 1, tensorA_w}, 1, R_prec},
                                 {mask_num_addr, {tensorB_n, tensorB_c, 1, 1}, 0, INT16}};
    assert_diff_bank(opds, 4);
  }
  const atomic_profile_t profile =
      atomic_sg_get_profile(tensorB_n, tensorB_c, tensorA_w, 0, op, R_prec, tensorR_addr);
  using namespace sg_f;
  sg_fields f;
  // The fields are set here and not through fill_common, so the limit and fill fields stay 0; this
  // op takes no arguments for them.
  f.set(A_SHORT_STR, A_cstride_is0 == 1 ? 4 : 0);
  f.set(R_N, tensorB_n), f.set(R_C, tensorB_c), f.set(R_H, 1), f.set(R_W, tensorA_w);
  f.set(A_H, 1), f.set(A_W, tensorA_w), f.set(B_C, tensorB_c), f.set(B_W, tensorA_w);
  f.set(R_ADDR, tensorR_addr), f.set(A_ADDR, tensorA_addr), f.set(B_ADDR, tensorB_addr);
  f.set(R_PREC, R_prec), f.set(A_PREC, R_prec), f.set(B_PREC, B_prec);
  // The address takes a field of its own in addition to those of A, B and R, and the nonzero
  // encoder uses the same one.
  f.set(MASK_NUM_ADDR, mask_num_addr);
  return emit_short(a, f, profile, node);
}

extern "C" void* atomic_pes_nonzero_gen_cmd(uint32_t tensorA_addr, uint32_t tensorR_addr,
                                            uint32_t mask_num_addr, int tensorA_n, int tensorA_c,
                                            int tensorA_w, int A_prec, int R_prec, int op,
                                            cmd_id_node* node) {
  sg_args a{};
  a.tensorA_addr = tensorA_addr, a.tensorR_addr = tensorR_addr, a.mask_num_addr = mask_num_addr;
  a.tensorA_n = tensorA_n, a.tensorA_c = tensorA_c, a.tensorA_w = tensorA_w;
  a.A_prec = A_prec, a.R_prec = R_prec, a.op = op;
  run_encoder_checks(kFile, __func__, kNonzeroChecks, a);
  if (op == PE_S_nonzero) {
    // R is sized as if each element of A were nonzero. With INT8 input and INT32 output it can
    // span more banks than A, so each operand is measured with its own precision.
    const bank_operand opds[] = {{tensorA_addr, {tensorA_n, tensorA_c, 1, tensorA_w}, 1, A_prec},
                                 {tensorR_addr, {tensorA_n, tensorA_c, 1, tensorA_w}, 1, R_prec},
                                 {mask_num_addr, {tensorA_n, tensorA_c, 1, 1}, 0, INT16}};
    assert_diff_bank(opds, 3);
  }
  const atomic_profile_t profile =
      atomic_sg_get_profile(tensorA_n, tensorA_c, tensorA_w, 0, op, R_prec, tensorR_addr);
  using namespace sg_f;
  sg_fields f;
  // No B field is set, so its sizes, precision and address go out as 0. R gets the full shape of
  // A.
  f.set(R_N, tensorA_n), f.set(R_C, tensorA_c), f.set(R_H, 1), f.set(R_W, tensorA_w);
  f.set(A_H, 1), f.set(A_W, tensorA_w);
  f.set(R_PREC, R_prec), f.set(A_PREC, A_prec), f.set(R_ADDR, tensorR_addr);
  f.set(A_ADDR, tensorA_addr), f.set(MASK_NUM_ADDR, mask_num_addr);
  return emit_short(a, f, profile, node);
}

extern "C" void* atomic_pes_scatter_ppd1_gen_cmd(uint32_t tensorA_addr, uint32_t tensorB_addr,
                                                 int tensorA_n, int tensorA_c, int tensorA_w,
                                                 int tensorB_w, int limit_enable, int B_prec,
                                                 cmd_id_node* node) {
  sg_args a{};
  a.tensorA_addr = tensorA_addr, a.tensorB_addr = tensorB_addr, a.tensorA_n = tensorA_n;
  a.tensorA_c = tensorA_c, a.tensorA_w = tensorA_w, a.tensorB_w = tensorB_w;
  a.limit_enable = limit_enable, a.B_prec = B_prec, a.op = PE_S_scatter_pp_d1coor;
  run_encoder_checks(kFile, __func__, kScatterPpd1Checks, a);
  const atomic_profile_t profile = atomic_sg_get_profile(
      tensorA_n, tensorA_c, tensorA_w, 0, PE_S_scatter_pp_d1coor, INT16, tensorA_addr);
  using namespace sg_f;
  sg_fields f;
  // R and A get the same address and the INT16 precision, so the op updates A in place. Only the
  // index precision can be chosen by the caller.
  f.set(R_ADDR, tensorA_addr), f.set(A_ADDR, tensorA_addr), f.set(R_PREC, INT16);
  f.set(A_PREC, INT16), f.set(R_N, tensorA_n), f.set(R_C, tensorA_c), f.set(R_H, 1);
  f.set(R_W, tensorA_w), f.set(A_H, 1), f.set(A_W, tensorA_w), f.set(B_C, tensorA_c);
  f.set(B_W, tensorB_w), f.set(B_PREC, B_prec), f.set(B_ADDR, tensorB_addr);
  // The limit flag is passed on, but there is no fill argument, so the fill fields stay 0.
  f.set(LIMIT_ENABLE, limit_enable);
  return emit_short(a, f, profile, node);
}

extern "C" void* atomic_pem_gather_d1_gen_cmd(uint32_t tensorA_addr, uint32_t tensorB_addr,
                                              uint32_t tensorR_addr, int tensorA_c, int tensorA_w,
                                              int tensorB_w, int if_fill_const, uint32_t fill_value,
                                              int limit_enable, int A_cstride_is0, int B_prec,
                                              int R_prec, cmd_id_node* node) {
  sg_args a{};
  a.tensorA_addr = tensorA_addr, a.tensorB_addr = tensorB_addr, a.tensorR_addr = tensorR_addr;
  a.tensorA_c = tensorA_c, a.tensorA_w = tensorA_w, a.tensorB_w = tensorB_w;
  a.if_fill_const = if_fill_const, a.fill_value = fill_value, a.limit_enable = limit_enable;
  a.A_cstride_is0 = A_cstride_is0, a.B_prec = B_prec, a.R_prec = R_prec;
  a.op = PE_M_gather_d1coor;
  // Besides the usual rows, this table places the three operands in fixed parts of local memory,
  // so addresses that suit the PE_S gather can be refused here.
  run_encoder_checks(kFile, __func__, kPemGatherChecks, a);
  const atomic_profile_t profile =
      atomic_sg_get_profile(1, tensorA_c, tensorB_w, 0, PE_M_gather_d1coor, R_prec, tensorA_addr);
  using namespace sg_f;
  sg_fields f;
  fill_common(f, a);
  // Selects 4 when A_cstride_is0 is 1 and 3 otherwise; this is the one encoder in the file that
  // sends 3.
  f.set(A_SHORT_STR, A_cstride_is0 == 1 ? 4 : 3);
  // Batch is fixed at 1, in line with region_size, which has no batch factor. The output width is
  // that of the index tensor: tensorB_w = 8 gives 8 results per channel, whatever tensorA_w is.
  f.set(R_N, 1), f.set(R_C, tensorA_c), f.set(R_H, 1), f.set(R_W, tensorB_w);
  f.set(A_H, 1), f.set(A_W, tensorA_w), f.set(B_C, tensorA_c), f.set(B_W, tensorB_w);
  return emit_short(a, f, profile, node);
}
