// Row-wise gather-scatter encoders (task 6, ops 17-19): gather and scatter
// of whole rows by a per-row index, and the checks of the masked row select.
#include "atomic_bdc_emit.h"
#include "atomic_sg_gen_cmd.h"
#include "backend_assert.h"
#include "bdc_cmd_fields.h"
#include "get_atomic_profile.h"

namespace {

// Argument record shared by both encoders here, so that one check type can serve both tables. Each
// encoder copies in just the arguments it takes, and the others stay zero from the braces
// initialiser; a row added to a table must therefore read only fields that its own encoder fills.
struct sgl_args {
  uint32_t tensorA_addr, tensorB_addr, tensorR_addr, mask_num_addr;
  int tensorA_h, tensorA_w, tensorB_n, tensorB_c;
  int tensorR_n, tensorR_c, tensorR_h, tensorR_w;
  int A_cstride_is0, if_fill_const, limit_enable;
  int B_prec, R_prec, op;
};

using check = encoder_check<sgl_args>;

// Accepts 0 to 7, the codes that fit three bits. It does not prove that the code names a
// precision, and both tables share it.
bool r_prec_ok(const sgl_args& a) { return a.R_prec < (1 << 3) && a.R_prec >= 0; }
bool b_prec_bits_ok(const sgl_args& a) { return a.B_prec < (1 << 3) && a.B_prec >= 0; }

// Builds the condition text from the argument's name: 16 lanes of 4 bytes make a multiple of 64,
// so 0x1040 meets the text and 0x1020 does not.
#define SGL_TEXT_ADDR(x) #x " % ((1<<(4)) * sizeof(float)) == 0"
#define SGL_CHECK_ADDR(line, x) \
  { line, SGL_TEXT_ADDR(x), nullptr, check_lane_aligned<sgl_args, &sgl_args::x> }
// Two addresses agree when they lie in the same block of 2^18 bytes: 0x40000 and 0x7FFFF both
// shift down to 1, while 0x80000 gives 2 and fails against them.
#define SGL_CHECK_NPU(line, x, y)                            \
  {                                                          \
    line, #x " >> 18 == " #y " >> 18", nullptr,              \
        check_same_npu<sgl_args, &sgl_args::x, &sgl_args::y> \
  }
// The text puts the count between 1 and 65535, so an empty tensor is refused as well as one too
// large for 16 bits.
#define SGL_CHECK_RANGE(line, x) \
  { line, #x " < (1 << 16) && " #x " > 0", nullptr, check_count16<sgl_args, &sgl_args::x> }

// clang-format off
const check kSglChecks[] = {
    SGL_CHECK_ADDR(51, tensorA_addr), SGL_CHECK_ADDR(52, tensorB_addr),
    SGL_CHECK_ADDR(53, tensorR_addr), SGL_CHECK_NPU(54, tensorA_addr, tensorB_addr),
    SGL_CHECK_NPU(55, tensorA_addr, tensorR_addr),
    {56, "op == PE_S_scatter_line || op == PE_S_gather_line", nullptr,
     [](const sgl_args& a) { return a.op == PE_S_scatter_line || a.op == PE_S_gather_line; }},
    {57, "R_prec < (1 << 3) && R_prec >= 0", nullptr, r_prec_ok},
    {58, "B_prec < (1 << 3) && B_prec >= 0", nullptr, b_prec_bits_ok},
    {59, "B_prec == INT8 || B_prec == INT16", nullptr,
     [](const sgl_args& a) { return a.B_prec == INT8 || a.B_prec == INT16; }},
    {60, "if_fill_const < (1 << 1) && if_fill_const >= 0", nullptr,
     [](const sgl_args& a) { return a.if_fill_const < (1 << 1) && a.if_fill_const >= 0; }},
    {61, "A_cstride_is0 == 0 || A_cstride_is0 == 1", nullptr,
     [](const sgl_args& a) { return a.A_cstride_is0 == 0 || a.A_cstride_is0 == 1; }},
    SGL_CHECK_RANGE(62, tensorR_n), SGL_CHECK_RANGE(63, tensorR_c), SGL_CHECK_RANGE(64, tensorR_h),
    SGL_CHECK_RANGE(65, tensorR_w), SGL_CHECK_RANGE(66, tensorA_h),
    {67, "limit_enable == 0 || limit_enable == 1", nullptr,
     [](const sgl_args& a) { return a.limit_enable == 0 || a.limit_enable == 1; }},
    {69, "if_fill_const == 0", [](const sgl_args& a) { return a.op == PE_S_scatter_line; },
     [](const sgl_args& a) { return a.if_fill_const == 0; }},
};

// Compared with the table above, INT32 is also accepted for B, no operation code is tested, and
// the address of the mask count must be even and in the same 2^18-byte block as A.
const check kMaskSelineChecks[] = {
    SGL_CHECK_ADDR(171, tensorA_addr), SGL_CHECK_ADDR(172, tensorB_addr),
    SGL_CHECK_ADDR(173, tensorR_addr),
    {174, "mask_num_addr % get_bytesize(INT16) == 0", nullptr,
     [](const sgl_args& a) { return a.mask_num_addr % 2 == 0; }},
    SGL_CHECK_NPU(175, tensorA_addr, tensorB_addr), SGL_CHECK_NPU(176, tensorA_addr, tensorR_addr),
    SGL_CHECK_NPU(177, tensorA_addr, mask_num_addr),
    {178, "R_prec < (1 << 3) && R_prec >= 0", nullptr, r_prec_ok},
    {179, "B_prec < (1 << 3) && B_prec >= 0", nullptr, b_prec_bits_ok},
    {180, "B_prec == INT8 || B_prec == INT16 || B_prec == INT32", nullptr,
     [](const sgl_args& a) { return a.B_prec == INT8 || a.B_prec == INT16 || a.B_prec == INT32; }},
    SGL_CHECK_RANGE(182, tensorA_h), SGL_CHECK_RANGE(183, tensorA_w),
    SGL_CHECK_RANGE(184, tensorB_n), SGL_CHECK_RANGE(185, tensorB_c),
};
// clang-format on

}  // namespace

// Checks the arguments, estimates the cost, then fills one value per command field and hands the
// list to atomic_sg_emit, whose result is returned. B's own shape is not an argument.
extern "C" void* atomic_sgl_gen_cmd(uint32_t tensorA_addr, uint32_t tensorB_addr,
                                    uint32_t tensorR_addr, int tensorA_h, int tensorR_n,
                                    int tensorR_c, int tensorR_h, int tensorR_w, int A_cstride_is0,
                                    int if_fill_const, uint32_t fill_value, int limit_enable,
                                    int B_prec, int R_prec, int op, cmd_id_node* node) {
  sgl_args a{};
  a.tensorA_addr = tensorA_addr, a.tensorB_addr = tensorB_addr, a.tensorR_addr = tensorR_addr;
  a.tensorA_h = tensorA_h, a.tensorR_n = tensorR_n, a.tensorR_c = tensorR_c;
  a.tensorR_h = tensorR_h, a.tensorR_w = tensorR_w, a.A_cstride_is0 = A_cstride_is0;
  a.if_fill_const = if_fill_const, a.limit_enable = limit_enable, a.B_prec = B_prec;
  a.R_prec = R_prec, a.op = op;
  run_encoder_checks(__FILE__, __func__, kSglChecks, a);
  // The cost follows the rows that are walked: those of the result for a gather, those of the
  // source for a scatter. With tensorR_h 8 and tensorA_h 100, a gather is estimated for 8 rows and
  // a scatter for 100.
  const int h = op == PE_S_gather_line ? tensorR_h : tensorA_h;
  const atomic_profile_t profile =
      atomic_sgl_get_profile(tensorR_n, tensorR_c, tensorR_w, h, op, R_prec, tensorA_addr);

  using namespace sgl_f;
  // Indexed by the field enumerators of sgl_f. Starting from zero means that a field without an
  // assignment below goes out as 0 and not as stack contents.
  uint64_t v[NUM] = {};
  // Widens through a signed 64-bit type, so a negative argument becomes a value with its upper
  // bits all set: -1 turns into 64 one bits.
  auto u = [](int64_t x) { return static_cast<uint64_t>(x); };
  v[LIMIT_ENABLE] = u(limit_enable);
  v[IF_FILL_CONST] = u(if_fill_const);
  v[R_PREC] = u(R_prec);
  v[B_PREC] = u(B_prec);
  // A zero channel stride of A has its own layout code, 4; otherwise the code is 3.
  v[A_SHORT_STR] = A_cstride_is0 == 1 ? 4 : 3;
  v[R_N] = u(tensorR_n);
  v[R_C] = u(tensorR_c);
  v[R_H] = u(tensorR_h);
  v[R_W] = u(tensorR_w);
  v[A_H] = u(tensorA_h);
  v[R_ADDR] = tensorR_addr;
  v[A_ADDR] = tensorA_addr;
  v[B_ADDR] = tensorB_addr;
  // With the flag off, the caller's fill value is dropped, so the command does not vary with an
  // argument that has no use.
  v[FILL_VALUE] = if_fill_const != 0 ? fill_value : 0;
  v[MASK_NUM_ADDR] = 0;
  reg_pack_t packs[NUM];
  // Pairs the position and length of each field with the value of the same index, so kFields must
  // keep the order of the enumerators used above.
  for (int i = 0; i < NUM; ++i) packs[i] = {{kFields[i].short_bit, kFields[i].len}, v[i]};
  return atomic_sg_emit(node, &profile, "SGL", op, packs, NUM, 12);
}

// Runs the checks and returns; no command is built, which is why it takes no node and gives no
// result. The unnamed int keeps its place in the argument list and is not read.
extern "C" void atomic_mask_seline_gen_cmd(uint32_t tensorA_addr, uint32_t tensorB_addr,
                                           uint32_t tensorR_addr, uint32_t mask_num_addr,
                                           int tensorA_h, int tensorA_w, int tensorB_n,
                                           int tensorB_c, int, int B_prec, int R_prec) {
  sgl_args a{};
  a.tensorA_addr = tensorA_addr, a.tensorB_addr = tensorB_addr, a.tensorR_addr = tensorR_addr;
  a.mask_num_addr = mask_num_addr, a.tensorA_h = tensorA_h, a.tensorA_w = tensorA_w;
  a.tensorB_n = tensorB_n, a.tensorB_c = tensorB_c, a.B_prec = B_prec, a.R_prec = R_prec;
  run_encoder_checks(__FILE__, __func__, kMaskSelineChecks, a);
}
