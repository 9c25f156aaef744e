// Tensor-engine wrappers of the kernel interface: the operands, descriptors,
// constants and op codes each wrapper puts in its command (decoded through
// the command fields), the results on the C model against hand-computed
// values, and the wrappers' type checks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "ar_test_util.h"
#include "backend_test_util.h"
#include "cmodel_common.h"
#include "kernel_test_util.h"
#include "tensor_arithmetic_format.h"
#include "tpu_kernel.h"

namespace {

// System-memory staging addresses: the typed helpers upload through G0 and download through G1.
// They sit 0x3F0000 bytes apart, so a buffer placed at G0 must stay below that size or it runs
// into G1.
constexpr uint64_t G0 = 0x100010000ull;
constexpr uint64_t G1 = 0x100400000ull;

// The NPU index sits above bit 18, which gives an NPU a window of 0x40000 bytes. The offset is
// OR-ed in, so it must stay below 0x40000 or it would alter the index. For example, lmem(3,
// 0x1000) is 0xC1000.
uint32_t lmem(int npu, uint32_t offset) { return (static_cast<uint32_t>(npu) << 18) | offset; }
// Constants travel to the wrappers as raw 32-bit patterns, so a float must be reinterpreted, not
// converted: 1.0f becomes 0x3F800000, while a numeric cast would give 1. memcpy does this without
// breaking the aliasing rules.
uint32_t fbits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

// Takes the field's length and its position in the short command form from kArFields, indexed by
// the enum value. The words passed in must therefore be a short command.
uint64_t ar_field(const Words& cmd, AR_FIELD f) {
  return get_reg_id_val(cmd.data(), REG_ID_VAL(kArFields[f].len, kArFields[f].short_bit));
}

using ArFields = std::map<AR_FIELD, uint64_t>;
// Holds one map per expected command, in the order of emission. A field left out of a map is not
// compared, so a case lists just what it is about.
struct BdcCase {
  const char* name;
  std::function<void()> call;
  std::vector<ArFields> cmds;
};

const dim4 kShape{1, 2, 3, 4};
// Strides in n, c, h, w order. Rows are packed (4 and 1), c is 3 * 4 = 12, and n is 48. The min
// case looks for 48 and 12 in the command, so a change here must be repeated there.
const dim4 kStride{48, 12, 4, 1};
// The addresses all differ, so an operand that lands in the wrong field shows up as a mismatch.
const uint32_t D = lmem(0, 0x1000), S0 = lmem(0, 0x2000), S1 = lmem(0, 0x3000),
               SH = lmem(0, 0x4000);

// Descriptors of a two-source command: addresses, layouts, signs, precisions.
ArFields ar(int op, uint32_t a, uint32_t b, int a_str, int b_str, int sign, int prec) {
  // Both sources share one sign, and all three operands share one precision code. The expectations
  // below pair code 0 with 8-bit integers, 1 with FP16, 2 with FP32, 3 with 16-bit integers, 4
  // with INT32 and 5 with BFP16. A short_str of 0 goes with a null stride pointer and 3 with an
  // explicit stride.
  return {{AR_FIELD_op, static_cast<uint64_t>(op)},
          {AR_FIELD_A_addr, a},
          {AR_FIELD_B_addr, b},
          {AR_FIELD_R_addr, D},
          {AR_FIELD_A_short_str, static_cast<uint64_t>(a_str)},
          {AR_FIELD_B_short_str, static_cast<uint64_t>(b_str)},
          {AR_FIELD_A_sign, static_cast<uint64_t>(sign)},
          {AR_FIELD_B_sign, static_cast<uint64_t>(sign)},
          {AR_FIELD_A_prec, static_cast<uint64_t>(prec)},
          {AR_FIELD_B_prec, static_cast<uint64_t>(prec)},
          {AR_FIELD_R_prec, static_cast<uint64_t>(prec)}};
}
// Takes the map by value, so the caller's copy stays as it was. An entry in `more` replaces one
// with the same key and is added otherwise.
ArFields with(ArFields f, const ArFields& more) {
  for (const auto& kv : more) f[kv.first] = kv.second;
  return f;
}

TEST(KernelBdcCommands, EachWrapperEmitsItsOperandsAndDescriptors) {
  const dim4* st = &kStride;
  // Many of these cases turn on operand order. When src1 alone has strides, the commutative
  // wrappers move it to A, so A gets short_str 3 and B gets 0. Subtraction can't be reordered and
  // leaves the strided source in B.
  const std::vector<BdcCase> cases = {
      {"min swaps when only src1 has strides",
       [st] { tpu_bdc_min(D, S0, S1, &kShape, nullptr, nullptr, st, DT_INT16); },
       {with(ar(AR_MIN, S1, S0, 3, 0, 1, 3),
             {{AR_FIELD_A_n_stride_lo, 48}, {AR_FIELD_A_c_stride_lo, 12}})}},
      {"fp_sub keeps src0 first",
       [st] { tpu_bdc_fp_sub(D, S0, S1, &kShape, nullptr, nullptr, st, DT_FP32); },
       {ar(AR_SUB, S0, S1, 0, 3, 1, 2)}},
      {"fp_mul swaps",
       [st] { tpu_bdc_fp_mul(D, S0, S1, &kShape, nullptr, nullptr, st, DT_FP16); },
       {ar(AR_MUL, S1, S0, 3, 0, 1, 1)}},
      {"fp_add_C never swaps: constant in B",
       [] { tpu_bdc_fp_add_C(D, S0, scalar32_t{fbits(1.5f)}, &kShape, nullptr, nullptr, DT_FP32); },
       {with(ar(AR_ADD, S0, fbits(1.5f), 0, 0, 1, 2),
             {{AR_FIELD_B_is_const, 1}, {AR_FIELD_A_is_const, 0}})}},
      {"fp_C_sub: constant in A",
       [st] { tpu_bdc_fp_C_sub(D, S0, scalar32_t{fbits(1.0f)}, &kShape, nullptr, st, DT_FP32); },
       {with(ar(AR_SUB, fbits(1.0f), S0, 0, 3, 1, 2),
             {{AR_FIELD_A_is_const, 1}, {AR_FIELD_B_is_const, 0}})}},
      {"and on FP32 works on INT32 patterns",
       [] { tpu_bdc_and(D, S0, S1, &kShape, nullptr, nullptr, nullptr, DT_FP32); },
       {ar(AR_AND, S0, S1, 0, 0, 1, 4)}},
      {"or on BFP16 works on INT16 patterns",
       [] { tpu_bdc_or(D, S0, S1, &kShape, nullptr, nullptr, nullptr, DT_BFP16); },
       {ar(AR_OR, S0, S1, 0, 0, 1, 3)}},
      {"xor_C on UINT8 keeps its type",
       [] { tpu_bdc_xor_C(D, S0, scalar32_t{0x5A}, &kShape, nullptr, nullptr, DT_UINT8); },
       {ar(AR_XOR, S0, 0x5A, 0, 0, 0, 0)}},
      {"fp32_mac: FP32 throughout, swaps",
       [st] { tpu_bdc_fp32_mac(D, S0, S1, &kShape, nullptr, nullptr, st); },
       {ar(AR_MAC, S1, S0, 3, 0, 1, 2)}},
      {"abs of UINT16 is a copy",
       [] { tpu_bdc_abs(D, S0, &kShape, nullptr, nullptr, DT_UINT16); },
       {{{AR_FIELD_op, AR_COPY}, {AR_FIELD_A_prec, 3}, {AR_FIELD_A_sign, 0}}}},
      {"abs of INT16",
       [] { tpu_bdc_abs(D, S0, &kShape, nullptr, nullptr, DT_INT16); },
       {{{AR_FIELD_op, AR_ABS}}}},
      {"set_C: constant A",
       [] { tpu_bdc_set_C(D, scalar32_t{0x3C00}, &kShape, nullptr, DT_FP16); },
       {{{AR_FIELD_op, AR_COPY}, {AR_FIELD_A_is_const, 1}, {AR_FIELD_A_addr, 0x3C00}}}},
      {"cast to the same type is a copy",
       [] { tpu_bdc_cast(D, S0, &kShape, nullptr, nullptr, DT_INT32, DT_INT32, RM_DOWN); },
       {{{AR_FIELD_op, AR_COPY}, {AR_FIELD_A_prec, 4}}}},
      {"cast INT8 to UINT8 converts",
       [] { tpu_bdc_cast(D, S0, &kShape, nullptr, nullptr, DT_UINT8, DT_INT8, RM_UP); },
       {{{AR_FIELD_op, AR_DATA_CONVERT},
         {AR_FIELD_A_sign, 1},
         {AR_FIELD_B_sign, 0},
         {AR_FIELD_round_mode, RM_UP}}}},
      {"fp_floor rounds down in place of type",
       [] { tpu_bdc_fp_floor(D, S0, &kShape, nullptr, nullptr, DT_BFP16); },
       {{{AR_FIELD_op, AR_DATA_CONVERT},
         {AR_FIELD_A_prec, 5},
         {AR_FIELD_R_prec, 5},
         {AR_FIELD_round_mode, RM_DOWN}}}},
      {"int_add without shift: two operands",
       [] {
         // With shift 0 the command is a plain two-operand add and the C address stays 0. The
         // sources differ in sign, INT8 in A and UINT8 in B, so a single shared sign would fail
         // here.
         tpu_bdc_int_add(D, S0, S1, &kShape, nullptr, nullptr, nullptr, DT_INT16, DT_INT8, DT_UINT8,
                         0, RM_UP, false);
       },
       {{{AR_FIELD_op, AR_ADD},
         {AR_FIELD_A_prec, 0},
         {AR_FIELD_R_prec, 3},
         {AR_FIELD_A_sign, 1},
         {AR_FIELD_B_sign, 0},
         {AR_FIELD_C_addr, 0}}}},
      {"int_add shift -3: the count's byte in C",
       [] {
         // The shift count travels as a constant 8-bit C operand: -3 is 256 - 3 = 0xFD. Asking for
         // saturation changes the op code from AR_ADD to AR_ADD_SAT.
         tpu_bdc_int_add(D, S0, S1, &kShape, nullptr, nullptr, nullptr, DT_INT8, DT_INT8, DT_INT8,
                         -3, RM_HALF_AWAY_FROM_ZERO, true);
       },
       {{{AR_FIELD_op, AR_ADD_SAT},
         {AR_FIELD_C_addr, 0xFD},
         {AR_FIELD_C_is_const, 1},
         {AR_FIELD_C_prec, 0},
         {AR_FIELD_round_mode, RM_HALF_AWAY_FROM_ZERO}}}},
      {"int_mul swaps sources with their types",
       [st] {
         // Precision and sign have to move with the address. src1 is INT16 and strided, so A must
         // end up with S1, precision 3 and sign 1, and the UINT8 src0 goes to B. Swapping
         // addresses alone would read both tensors with the wrong type.
         tpu_bdc_int_mul(D, S0, S1, &kShape, nullptr, nullptr, st, DT_INT32, DT_UINT8, DT_INT16, 0,
                         RM_UP, false);
       },
       {{{AR_FIELD_op, AR_MUL},
         {AR_FIELD_A_addr, S1},
         {AR_FIELD_A_prec, 3},
         {AR_FIELD_A_sign, 1},
         {AR_FIELD_B_addr, S0},
         {AR_FIELD_B_prec, 0},
         {AR_FIELD_B_sign, 0},
         {AR_FIELD_A_short_str, 3}}}},
      {"int_sub never swaps",
       [st] {
         // The stride pattern is the one that makes int_mul swap, but here S0 must stay in A,
         // since exchanging the sources would negate the result.
         tpu_bdc_int_sub(D, S0, S1, &kShape, nullptr, nullptr, st, DT_INT32, DT_INT32, DT_INT32, 0,
                         RM_UP, true);
       },
       {{{AR_FIELD_op, AR_SUB_SAT}, {AR_FIELD_A_addr, S0}, {AR_FIELD_B_short_str, 3}}}},
      {"int_C_sub: constant in A with its own type",
       [] {
         // The type arguments run destination, tensor, constant. The INT8 constant gives A its
         // sign of 1 and the UINT8 tensor gives B its sign of 0, so mixing up the last two types
         // would be caught.
         tpu_bdc_int_C_sub(D, S0, scalar32_t{7}, &kShape, nullptr, nullptr, DT_INT16, DT_UINT8,
                           DT_INT8, 0, RM_UP, false);
       },
       {{{AR_FIELD_op, AR_SUB},
         {AR_FIELD_A_addr, 7},
         {AR_FIELD_A_is_const, 1},
         {AR_FIELD_A_sign, 1},
         {AR_FIELD_B_addr, S0},
         {AR_FIELD_B_sign, 0}}}},
      {"int_pcs_add_C: shift tensor third, constant fourth",
       [] {
         // The call passes the shift tensor before the constant, while the command puts the
         // constant in B and the shift in C. C is flagged as a tensor, unlike the fixed-shift
         // wrappers, where it holds the count itself.
         tpu_bdc_int_pcs_add_C(D, S0, SH, scalar32_t{9}, &kShape, nullptr, nullptr, DT_INT32,
                               DT_INT32, DT_INT8, RM_DOWN, false);
       },
       {{{AR_FIELD_op, AR_ADD},
         {AR_FIELD_B_addr, 9},
         {AR_FIELD_B_is_const, 1},
         {AR_FIELD_C_addr, SH},
         {AR_FIELD_C_is_const, 0},
         {AR_FIELD_C_prec, 0},
         {AR_FIELD_round_mode, RM_DOWN}}}},
      {"int_pcs_sub: shift tensor after both sources",
       [] {
         tpu_bdc_int_pcs_sub(D, S0, S1, SH, &kShape, nullptr, nullptr, nullptr, DT_INT32, DT_INT32,
                             DT_INT32, RM_UP, true);
       },
       {{{AR_FIELD_op, AR_SUB_SAT},
         {AR_FIELD_A_addr, S0},
         {AR_FIELD_B_addr, S1},
         {AR_FIELD_C_addr, SH},
         {AR_FIELD_C_is_const, 0}}}},
      {"int8_mac packs lshift low, rshift high",
       [] {
         // Both shifts share the constant C: (1 << 8) | 2 = 0x0102, with the left shift in the low
         // byte. The two counts differ so that exchanged bytes would be noticed. The result is 16
         // bits wide although both sources are 8 bits.
         tpu_bdc_int8_mac(D, S0, S1, &kShape, nullptr, nullptr, nullptr, DT_INT8, DT_UINT8, 2, 1,
                          RM_DOWN);
       },
       {{{AR_FIELD_op, AR_MAC},
         {AR_FIELD_C_addr, 0x0102},
         {AR_FIELD_C_is_const, 1},
         {AR_FIELD_R_prec, 3},
         {AR_FIELD_A_sign, 1},
         {AR_FIELD_B_sign, 0}}}},
      {"arithmetic_shift_C: count as a constant INT8 B",
       [] {
         // -32 is the lowest count the wrapper accepts, and as a byte it is 256 - 32 = 0xE0. B has
         // to be marked signed, otherwise that byte would read as 224.
         tpu_bdc_arithmetic_shift_C(D, S0, -32, &kShape, nullptr, nullptr, DT_INT32, DT_INT32,
                                    RM_HALF_TO_EVEN);
       },
       {{{AR_FIELD_op, AR_ARITHMETIC_SHIFT},
         {AR_FIELD_B_addr, 0xE0},
         {AR_FIELD_B_is_const, 1},
         {AR_FIELD_B_prec, 0},
         {AR_FIELD_B_sign, 1}}}},
      {"logical_shift: sources unsigned",
       [] {
         // The data is unsigned but the count stays signed, because its sign gives the direction
         // of the shift.
         tpu_bdc_logical_shift(D, S0, SH, &kShape, nullptr, nullptr, nullptr, DT_UINT16, DT_UINT16,
                               DT_INT8, RM_DOWN);
       },
       {{{AR_FIELD_op, AR_LOGICAL_SHIFT},
         {AR_FIELD_A_sign, 0},
         {AR_FIELD_B_sign, 1},
         {AR_FIELD_B_addr, SH}}}},
      {"greater_equal: less, then xor with the true value",
       [] {
         // Takes two commands: "less" writes the true value where a < b, then an xor with the same
         // value flips the mask in place. With true value 1, a marked element goes 1 ^ 1 = 0 and
         // an unmarked one 0 ^ 1 = 1. The compare reads INT32 sources, while the xor works on the
         // INT8 mask.
         tpu_bdc_greater_equal(D, S0, S1, scalar32_t{1}, &kShape, nullptr, nullptr, nullptr,
                               DT_INT8, DT_INT32);
       },
       {{{AR_FIELD_op, AR_SL}, {AR_FIELD_A_addr, S0}, {AR_FIELD_A_prec, 4}, {AR_FIELD_R_prec, 0}},
        with(ar(AR_XOR, D, 1, 0, 0, 1, 0), {{AR_FIELD_B_is_const, 1}})}},
      {"not_equal swaps its first command; the xor uses dst_stride twice",
       [st] {
         // Equality is symmetric, so the strided src1 may move to A. The xor reads and writes D,
         // so its A and R layouts both follow dst_stride. It runs on INT32 patterns even for an
         // FP32 mask: the bits of 1.0f xor themselves give 0.
         tpu_bdc_not_equal(D, S0, S1, scalar32_t{fbits(1.0f)}, &kShape, st, nullptr, st, DT_FP32,
                           DT_FP32);
       },
       {{{AR_FIELD_op, AR_SE}, {AR_FIELD_A_addr, S1}, {AR_FIELD_B_addr, S0}},
        with(ar(AR_XOR, D, fbits(1.0f), 3, 0, 1, 4), {{AR_FIELD_R_short_str, 3}})}},
      {"less_equal_C: greater_C then xor",
       [] {
         // x <= 5 is built as x > 5 followed by an xor with 0xFF. The comparison constant 5
         // belongs to the first command and the true value 0xFF to the second.
         tpu_bdc_less_equal_C(D, S0, scalar32_t{5}, scalar32_t{0xFF}, &kShape, nullptr, nullptr,
                              DT_UINT8, DT_INT16);
       },
       {{{AR_FIELD_op, AR_SG}, {AR_FIELD_B_addr, 5}, {AR_FIELD_B_is_const, 1}},
        {{AR_FIELD_op, AR_XOR}, {AR_FIELD_B_addr, 0xFF}}}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // A fresh Capture for each case, created before the call, keeps the commands of one wrapper
    // apart from those of the next.
    Capture cap;
    tc.call();
    const auto cmds = cap.bdc(AR_SHORT_CMD_WORDS);
    // This must be an ASSERT: the loop below indexes the expected maps by command number, so an
    // extra command would read past their end.
    ASSERT_EQ(tc.cmds.size(), cmds.size());
    for (size_t i = 0; i < cmds.size(); ++i) {
      SCOPED_TRACE(i);
      for (const auto& f : tc.cmds[i])
        EXPECT_EQ(f.second, ar_field(cmds[i], f.first)) << kArFields[f.first].name;
    }
  }
}

// ---- Results on the C model ----

template <typename T>
void put(uint64_t addr, const std::vector<T>& v) {
  // The size is passed in bytes, so the element type matters. Callers that give a braced list must
  // name T, as in put<int8_t>.
  host_dma_copy_s2d_cmodel(addr, v.data(), v.size() * sizeof(T), 0);
}
template <typename T>
std::vector<T> get(uint64_t addr, size_t n) {
  std::vector<T> v(n);
  host_dma_copy_d2s_cmodel(v.data(), addr, n * sizeof(T), 0);
  return v;
}
// The cast comes first so that the whole product is computed in size_t.
size_t count(const dim4& s) { return static_cast<size_t>(s.n) * s.c * s.h * s.w; }

// Stages the values at G0 and copies them to local memory, so whatever G0 held before is lost. The
// vector should hold count(s) elements; with fewer, the copy would also pick up old bytes behind
// them.
template <typename T>
void load(uint32_t local, const dim4& s, const std::vector<T>& v, data_type_t t) {
  put(G0, v);
  tpu_gdma_cpy_S2L(local, G0, &s, nullptr, nullptr, t);
}
template <typename T>
std::vector<T> read(uint32_t local, const dim4& s, data_type_t t) {
  // Clears the download area first, so that a copy which wrote nothing would show zeros and not
  // the values of an earlier read.
  put(G1, std::vector<T>(count(s), 0));
  tpu_gdma_cpy_L2S(G1, local, &s, nullptr, nullptr, t);
  return get<T>(G1, count(s));
}

class KernelBdcData : public OnCmodel {};

// One channel of four elements, so the whole tensor lies on a single NPU.
const dim4 k1x4{1, 1, 1, 4};
// The operands start on NPU 3, not 0, which also exercises addresses with a nonzero NPU index.
// They are 0x1000 bytes apart, so a tensor used here must take less than that on an NPU.
const uint32_t A = lmem(3, 0x1000), B = lmem(3, 0x2000), R = lmem(3, 0x3000), R2 = lmem(3, 0x4000);

TEST_F(KernelBdcData, IntegerShiftRoundingAndSaturation) {
  {
    SCOPED_TRACE("add, shift -3, half away from zero");
    load<int8_t>(A, k1x4, {5, 6, -6, 100}, DT_INT8);
    load<int8_t>(B, k1x4, {6, 6, -6, 100}, DT_INT8);
    // The last element shows that the shift comes before the clamp: 200 / 8 = 25 fits INT8,
    // whereas clamping 200 to 127 first would give 16. The two middle elements are exact halves,
    // 1.5 and -1.5, and both move away from zero.
    tpu_bdc_int_add(R, A, B, &k1x4, nullptr, nullptr, nullptr, DT_INT8, DT_INT8, DT_INT8, -3,
                    RM_HALF_AWAY_FROM_ZERO, true);
    // 11/8 -> 1, 12/8 -> 2, -12/8 -> -2, 200/8 = 25
    EXPECT_EQ((std::vector<int8_t>{1, 2, -2, 25}), read<int8_t>(R, k1x4, DT_INT8));
  }
  {
    SCOPED_TRACE("INT32 add past the range, with and without saturation");
    // The lowest INT32 is written as -2147483647 - 1 because 2147483648 doesn't fit an int
    // literal. The sums go one past the top, one past the bottom, stay in range, and reach 2^31
    // exactly.
    load<int32_t>(A, k1x4, {2147483647, -2147483647 - 1, 5, 1 << 30}, DT_INT32);
    load<int32_t>(B, k1x4, {1, -1, -7, 1 << 30}, DT_INT32);
    tpu_bdc_int_add(R, A, B, &k1x4, nullptr, nullptr, nullptr, DT_INT32, DT_INT32, DT_INT32, 0,
                    RM_HALF_TO_EVEN, true);
    EXPECT_EQ((std::vector<int32_t>{2147483647, -2147483647 - 1, -2, 2147483647}),
              read<int32_t>(R, k1x4, DT_INT32));
    // Same inputs without saturation: the sums wrap modulo 2^32, so 2147483647 + 1 becomes the
    // lowest value and the lowest value - 1 becomes the highest.
    tpu_bdc_int_add(R, A, B, &k1x4, nullptr, nullptr, nullptr, DT_INT32, DT_INT32, DT_INT32, 0,
                    RM_HALF_TO_EVEN, false);
    EXPECT_EQ((std::vector<int32_t>{-2147483647 - 1, 2147483647, -2, -2147483647 - 1}),
              read<int32_t>(R, k1x4, DT_INT32));
    // Narrowing to INT8 must start from the exact sum. 2147483647 + 1 clamps to 127; had it
    // wrapped to 32 bits first, it would be negative and clamp to -128.
    tpu_bdc_int_add(R, A, B, &k1x4, nullptr, nullptr, nullptr, DT_INT8, DT_INT32, DT_INT32, 0,
                    RM_HALF_TO_EVEN, true);
    EXPECT_EQ((std::vector<int8_t>{127, -128, -2, 127}), read<int8_t>(R, k1x4, DT_INT8));
  }
  {
    SCOPED_TRACE("fixed-point multiply: shift -31, half up, saturation");
    // The third pair is the overflow case: (-2^31)^2 = 2^62, and shifted right by 31 that is 2^31,
    // one more than INT32 can hold. The first pair gives 2^60 >> 31 = 2^29, and the last covers a
    // negative product.
    const std::vector<int32_t> a{1 << 30, 2147483647, -2147483647 - 1, 123456789};
    const std::vector<int32_t> b{1 << 30, 2147483647, -2147483647 - 1, -987654321};
    load(A, k1x4, a, DT_INT32);
    load(B, k1x4, b, DT_INT32);
    // Rounding mode 5 is checked as half up, which the loop below models by adding half of the
    // divisor before a flooring shift.
    tpu_bdc_int_mul(R, A, B, &k1x4, nullptr, nullptr, nullptr, DT_INT32, DT_INT32, DT_INT32, -31,
                    static_cast<ROUND_MODE>(5), true);
    std::vector<int32_t> want;
    for (int i = 0; i < 4; ++i) {
      // 2^30 is half of 2^31, the divisor of the shift. The wide type keeps the product and this
      // addition exact.
      const __int128 p = static_cast<__int128>(a[i]) * b[i] + (static_cast<__int128>(1) << 30);
      const __int128 q = p >> 31;
      // An upper clamp is enough: the most negative INT32 product, -2^31 * (2^31 - 1), is still
      // above -2^31 after the shift by 31.
      want.push_back(q > 2147483647 ? 2147483647 : static_cast<int32_t>(q));
    }
    EXPECT_EQ(want, read<int32_t>(R, k1x4, DT_INT32));
  }
  {
    SCOPED_TRACE("per-channel shift, constant first subtract");
    const dim4 s{1, 3, 1, 4};  // channels on NPUs 3, 4, 5
    load<int16_t>(A, s, {8, 9, 10, 11, 8, 9, 10, 11, 8, 9, 10, 11}, DT_INT16);
    // One shift count per channel, so h and w are 1. The counts are loaded from NPU 3 on, like the
    // data, which puts each count on the NPU of its channel.
    const dim4 sh{1, 3, 1, 1};
    put<int8_t>(G0, {0, -1, 2});
    tpu_gdma_compact_S2L(lmem(3, 0x5000), G0, &sh, DT_INT8);
    // The subtraction comes before the shift. In the second channel 100 - 9 = 91, and 91 / 2 =
    // 45.5 rounds down to 45; in the third 100 - 8 = 92 becomes 92 * 4 = 368.
    tpu_bdc_int_pcs_C_sub(R, A, lmem(3, 0x5000), scalar32_t{100}, &s, nullptr, nullptr, DT_INT16,
                          DT_INT16, DT_INT16, RM_DOWN, false);
    // 100 - x, shifted per channel: none, >> 1 (floor), << 2
    EXPECT_EQ((std::vector<int16_t>{92, 91, 90, 89, 46, 45, 45, 44, 368, 364, 360, 356}),
              read<int16_t>(R, s, DT_INT16));
  }
  {
    SCOPED_TRACE("8-bit multiply-accumulate into 16 bits");
    load<int8_t>(A, k1x4, {3, -4, 100, -128}, DT_INT8);
    load<int8_t>(B, k1x4, {5, 5, 100, -128}, DT_INT8);
    // The accumulator is an input too, so R needs known values before the call.
    load<int16_t>(R, k1x4, {1, 1, 1, 10000}, DT_INT16);
    // First element: (1 << 2) + 3 * 5 = 19, and 19 >> 1 = 9. Last element: 40000 + 16384 = 56384,
    // and halved that is 28192. The intermediate sum exceeds INT16 though the result fits, so
    // narrowing must wait until after the right shift.
    tpu_bdc_int8_mac(R, A, B, &k1x4, nullptr, nullptr, nullptr, DT_INT8, DT_INT8, 2, 1, RM_DOWN);
    // ((r << 2) + a * b) >> 1, clamped to INT16
    EXPECT_EQ((std::vector<int16_t>{9, -8, 5002, 28192}), read<int16_t>(R, k1x4, DT_INT16));
  }
}

TEST_F(KernelBdcData, FloatRoundingSubtractsCompareAndSelect) {
  // The halves tell the rounding modes apart: 2.5 gives 2 for floor and half to even but 3 for
  // ceil, and -1.5 gives -2, -1 and -2. The value 5.0 must come through rounding unchanged.
  const std::vector<float> x{-1.5f, 2.5f, -2.5f, 5.0f};
  load(A, k1x4, x, DT_FP32);
  // All these cases read x from A and write to R, so the input is loaded once and their order
  // doesn't matter. A new case must leave A as it is.
  const struct {
    const char* name;
    std::function<void()> run;
    std::vector<float> want;
  } cases[] = {
      {"floor",
       [] { tpu_bdc_fp_floor(R, A, &k1x4, nullptr, nullptr, DT_FP32); },
       {-2.0f, 2.0f, -3.0f, 5.0f}},
      {"ceil",
       [] { tpu_bdc_fp_ceil(R, A, &k1x4, nullptr, nullptr, DT_FP32); },
       {-1.0f, 3.0f, -2.0f, 5.0f}},
      {"round half to even",
       [] { tpu_bdc_fp_round(R, A, &k1x4, nullptr, nullptr, DT_FP32, RM_HALF_TO_EVEN); },
       {-2.0f, 2.0f, -2.0f, 5.0f}},
      {"C - x",
       [] { tpu_bdc_fp_C_sub(R, A, scalar32_t{fbits(1.0f)}, &k1x4, nullptr, nullptr, DT_FP32); },
       {2.5f, -1.5f, 3.5f, -4.0f}},
      {"x - C",
       [] { tpu_bdc_fp_sub_C(R, A, scalar32_t{fbits(1.0f)}, &k1x4, nullptr, nullptr, DT_FP32); },
       {-2.5f, 1.5f, -3.5f, 4.0f}},
      {"(x - 2)^2",
       [] { tpu_bdc_fp_sub_C_sqr(R, A, scalar32_t{fbits(2.0f)}, &k1x4, DT_FP32); },
       {12.25f, 0.25f, 20.25f, 9.0f}},
      {"x >= -1.5 as 1.0",
       [] {
         // The threshold equals the first input, so -1.5 >= -1.5 must give 1.0. A strict
         // comparison would give 0 there.
         tpu_bdc_greater_equal_C(R, A, scalar32_t{fbits(-1.5f)}, scalar32_t{fbits(1.0f)}, &k1x4,
                                 nullptr, nullptr, DT_FP32, DT_FP32);
       },
       {1.0f, 1.0f, 0.0f, 1.0f}},
      {"x > 0 ? x : 0.5 (fused select)",
       [] {
         // A first member of 0 marks a tensor address and 1 marks a constant given as raw bits, so
         // a float constant has to go through fbits.
         const cmp_operand_t a{0, A}, zero{1, 0}, half{1, fbits(0.5f)};
         // The first two operands are compared, and the third or fourth is written. With -1.5 the
         // test against 0 fails and 0.5 is chosen; with 2.5 the input itself is kept.
         tpu_bdc_greater_select(R, &a, &zero, &a, &half, &k1x4, DT_FP32, DT_FP32);
       },
       {0.5f, 2.5f, 0.5f, 5.0f}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    tc.run();
    // Exact comparison of floats works because the inputs and expected values are small binary
    // fractions with no rounding error.
    EXPECT_EQ(tc.want, read<float>(R, k1x4, DT_FP32));
  }
  {
    SCOPED_TRACE("equal inputs: greater_equal writes the true value");
    // Reuses A for INT32 data, which ends the life of x. The pairs cover equal, less, greater and
    // equal negative values.
    load<int32_t>(A, k1x4, {4, 5, 6, -1}, DT_INT32);
    load<int32_t>(B, k1x4, {4, 6, 5, -1}, DT_INT32);
    tpu_bdc_greater_equal(R, A, B, scalar32_t{1}, &k1x4, nullptr, nullptr, nullptr, DT_INT8,
                          DT_INT32);
    EXPECT_EQ((std::vector<int8_t>{1, 0, 1, 1}), read<int8_t>(R, k1x4, DT_INT8));
    // Equal pairs must give 0 and the others 0xFF, the reverse of "equal". The mask is 8 bits wide
    // although the sources are 32.
    tpu_bdc_not_equal(R, A, B, scalar32_t{0xFF}, &k1x4, nullptr, nullptr, nullptr, DT_UINT8,
                      DT_INT32);
    EXPECT_EQ((std::vector<uint8_t>{0, 0xFF, 0xFF, 0}), read<uint8_t>(R, k1x4, DT_UINT8));
  }
  {
    SCOPED_TRACE("maximum and index in one pass");
    load<float>(A, k1x4, {1.0f, -2.0f, 3.0f, 0.0f}, DT_FP32);
    load<float>(B, k1x4, {0.5f, 7.0f, -3.0f, -1.0f}, DT_FP32);
    const cmp_operand_t a{0, A}, b{0, B}, one{1, 1}, two{1, 2};
    // One comparison drives two results: R receives the larger value and R2 the constant for the
    // side it came from. In the second element -2 > 7 fails, so R gets 7 and R2 gets 2. Both
    // result types are 32 bits wide, as the wrapper requires.
    tpu_bdc_maximum_greater_select(R, R2, &a, &b, &one, &two, &k1x4, DT_FP32, DT_INT32);
    EXPECT_EQ((std::vector<float>{1.0f, 7.0f, 3.0f, 0.0f}), read<float>(R, k1x4, DT_FP32));
    EXPECT_EQ((std::vector<int32_t>{1, 2, 1, 1}), read<int32_t>(R2, k1x4, DT_INT32));
  }
  {
    SCOPED_TRACE("per-channel scale and bias");
    const dim4 s{1, 2, 1, 4};
    load<float>(A, s, {1, 2, 3, 4, 5, 6, 7, 8}, DT_FP32);
    const dim4 pc{1, 2, 1, 1};
    put<float>(G0, {2.0f, -1.0f});
    // Stores one scale per channel. The bias goes 0x40 bytes further on the same NPUs, so the two
    // don't overlap.
    tpu_gdma_compact_S2L(lmem(3, 0x5000), G0, &pc, DT_FP32);
    // Reuses G0, so the copy of the scales must have read it by this point.
    put<float>(G0, {0.5f, 10.0f});
    tpu_gdma_compact_S2L(lmem(3, 0x5040), G0, &pc, DT_FP32);
    // The scale is applied before the bias: 1 * 2 + 0.5 = 2.5 in the first channel and 5 * -1 + 10
    // = 5 in the second.
    tpu_bdc_fp_scale_bias(R, A, lmem(3, 0x5000), lmem(3, 0x5040), &s, DT_FP32);
    EXPECT_EQ((std::vector<float>{2.5f, 4.5f, 6.5f, 8.5f, 5, 4, 3, 2}), read<float>(R, s, DT_FP32));
    // Reads A again, which the previous call left unchanged, and adds the bias alone: 5 + 10 = 15
    // at the start of the second channel.
    tpu_bdc_fp_bias(R, A, lmem(3, 0x5040), &s, DT_FP32);
    EXPECT_EQ((std::vector<float>{1.5f, 2.5f, 3.5f, 4.5f, 15, 16, 17, 18}),
              read<float>(R, s, DT_FP32));
  }
}

TEST_F(KernelBdcData, LaneCopyAndConstantFills) {
  const dim4 s{2, 5, 3, 7};
  std::vector<int16_t> v(count(s));
  // The 210 values run from -1000 to 6733. They fit INT16 and are all different, so a misplaced
  // element can't go unnoticed.
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<int16_t>(i * 37 - 1000);
  load(A, s, v, DT_INT16);
  // Channels move from NPU 3 on to NPU 60 on; the logical tensor is unchanged.
  tpu_bdc_cpy_cross_npu(lmem(60, 0x8000), A, &s, DT_INT16);
  EXPECT_EQ(v, read<int16_t>(lmem(60, 0x8000), s, DT_INT16));

  // A strided fill writes exactly the strided elements.
  const dim4 one{1, 1, 1, 8}, every_other{1, 1, 1, 4}, st{8, 8, 8, 2};
  // The background value makes untouched elements recognisable after the fill.
  load<uint16_t>(R, one, std::vector<uint16_t>(8, 0x1111), DT_UINT16);
  // Four elements with a w stride of 2 land at positions 0, 2, 4 and 6. The other strides have no
  // effect, because those dimensions are 1.
  tpu_bdc_set_C(R, scalar32_t{0xBEEF}, &every_other, &st, DT_UINT16);
  EXPECT_EQ((std::vector<uint16_t>{0xBEEF, 0x1111, 0xBEEF, 0x1111, 0xBEEF, 0x1111, 0xBEEF, 0x1111}),
            read<uint16_t>(R, one, DT_UINT16));
}

TEST_F(KernelBdcData, VectorCorrelations) {
  // A: 5 values in channels of 2; B: 7 values in channels of 4.
  const std::vector<float> a{1, 5, -2, 3, 0};
  const std::vector<float> b{2, -1, 5, 0, 3, 4, -3, 9};  // the 8th lies past the length
  // The result has one batch for each of the 5 values of A and keeps B's layout of 2 channels by 4
  // within it.
  const dim4 as{1, 3, 1, 2}, bs{1, 2, 1, 4}, rs{5, 2, 1, 4};
  std::vector<float> a_pad = a;
  // Three channels of 2 hold 6 elements, so the 5 values need a filler. Without it the load would
  // copy a leftover from G0.
  a_pad.push_back(0);
  load(A, as, a_pad, DT_FP32);
  load(B, bs, b, DT_FP32);
  // The arguments after the addresses are the two lengths, then the elements per channel of A and
  // of B.
  tpu_bdc_vc_max(R, A, B, 5, 7, 2, 4, DT_FP32);
  std::vector<float> want;
  // j runs to 8, not 7: the result is expected for the whole last channel of B, including the
  // element past its length. For i = 0 and j = 7 that is max(1, 9) = 9.
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 8; ++j) want.push_back(std::max(a[i], b[j]));
  EXPECT_EQ(want, read<float>(R, rs, DT_FP32));

  tpu_bdc_fp_vc_sub(R, A, B, 5, 7, 2, 4, DT_FP32);
  want.clear();
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 8; ++j) want.push_back(a[i] - b[j]);
  EXPECT_EQ(want, read<float>(R, rs, DT_FP32));

  // Equality has to count as true: a[1] and b[2] are both 5, so that position holds 1.
  tpu_bdc_vc_less_equal(R, A, B, scalar32_t{1}, 5, 7, 2, 4, DT_INT8, DT_FP32);
  std::vector<int8_t> mask;
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 8; ++j) mask.push_back(a[i] <= b[j] ? 1 : 0);
  EXPECT_EQ(mask, read<int8_t>(R, rs, DT_INT8));
}

// Exact integer model of add, subtract and multiply with a result shift,
// rounding and narrowing, on random data of every operand type.
static const char kIntWrapperOracle[] = R"PY(
import numpy as np
from fractions import Fraction
raw = np.fromfile('in.bin', dtype=np.int64)
out, k = [], 0
while k < len(raw):
    kind, dst_bits, dst_signed, shift, rm, sat, n = [int(v) for v in raw[k:k + 7]]
    k += 7
    a, b = raw[k:k + n], raw[k + n:k + 2 * n]
    k += 2 * n
    lo = -(1 << (dst_bits - 1)) if dst_signed else 0
    hi = (1 << (dst_bits - 1)) - 1 if dst_signed else (1 << dst_bits) - 1
    for x, y in zip(a.tolist(), b.tolist()):
        v = x + y if kind == 0 else x - y if kind == 1 else x * y
        if shift > 0: v <<= shift
        elif shift < 0: v = round_signed(Fraction(v, 1 << -shift), rm)
        if sat: v = min(max(v, lo), hi)
        else:
            v &= (1 << dst_bits) - 1
            if dst_signed and v > hi: v -= 1 << dst_bits
        out.append(v)
np.array(out, dtype=np.int64).tofile('out.bin')
)PY";

// Widens a stored element to int64_t by its type: the byte 0xFF gives -1 as INT8 and 255 as UINT8.
// memcpy allows unaligned addresses. The default branch reads 4 unsigned bytes, so it suits 32-bit
// unsigned data and would misread a narrower type.
int64_t read_elem(const uint8_t* p, data_type_t t) {
  switch (t) {
    case DT_INT8:
      return static_cast<int8_t>(*p);
    case DT_UINT8:
      return *p;
    case DT_INT16: {
      int16_t v;
      std::memcpy(&v, p, 2);
      return v;
    }
    case DT_UINT16: {
      uint16_t v;
      std::memcpy(&v, p, 2);
      return v;
    }
    case DT_INT32: {
      int32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
    default: {
      uint32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
  }
}

// The loop runs each wrapper, keeps its result in `got` and appends the operands to `in`. The
// Python model then computes the expected values for all cases in one run, and these are compared
// case by case.
TEST_F(KernelBdcData, IntegerArithmeticMatchesTheExactModelOnRandomData) {
  AR_REQUIRE_NUMPY();
  enum Form { TT, TC, CT };  // tensor-tensor, tensor-constant, constant-tensor
  // a and b are the types of the left and right operands of the operation, so in the CT form a is
  // the constant's type. A negative shift goes right and a positive one left; the model uses rm
  // for right shifts alone.
  struct Case {
    Form form;
    int kind;  // 0 add, 1 sub, 2 mul
    data_type_t dst, a, b;
    int shift;
    int rm;
    bool sat;
  };
  // Each result type follows the sign rules that the death test below checks, for example a signed
  // result for a subtraction even of two UINT8 operands. The rounding codes 0 to 6 all appear.
  const Case cases[] = {
      {TT, 0, DT_INT8, DT_INT8, DT_INT8, -3, 1, true},
      {TT, 0, DT_INT16, DT_INT8, DT_UINT8, 0, 0, false},
      {TT, 0, DT_INT32, DT_INT32, DT_INT32, 0, 0, true},
      {TT, 0, DT_INT32, DT_INT32, DT_INT32, 0, 0, false},
      {TT, 0, DT_INT8, DT_INT16, DT_INT16, -2, 0, false},
      {TT, 1, DT_INT32, DT_INT32, DT_INT32, -5, 3, true},
      {TT, 1, DT_INT16, DT_UINT8, DT_UINT8, 2, 0, true},
      {TT, 2, DT_INT32, DT_INT32, DT_INT32, -31, 5, true},
      {TT, 2, DT_INT32, DT_INT16, DT_UINT16, -7, 2, false},
      {TT, 2, DT_UINT16, DT_UINT8, DT_UINT8, -1, 4, true},
      {TC, 0, DT_INT16, DT_INT16, DT_INT8, -1, 0, true},
      {TC, 2, DT_INT8, DT_INT8, DT_INT8, -4, 6, true},
      {CT, 1, DT_INT16, DT_INT8, DT_INT16, 1, 0, true},
  };
  const dim4 s{1, 3, 2, 8};
  const size_t n = count(s);
  // The fixed seed lets a failure be repeated under the case number it was reported with.
  std::mt19937 rng(2024);
  std::vector<int64_t> in;
  std::vector<std::vector<int64_t>> got;
  for (const Case& c : cases) {
    // The constant's type is the one on its side of the operation.
    const data_type_t ta = c.form == CT ? c.b : c.a, tb = c.form == CT ? c.a : c.b;
    // Keeps the low bits that fit the type and reads them back with its sign, so the whole range
    // can occur: for INT8 the byte 0xF0 becomes -16. The mask needs a type narrower than 64 bits,
    // and the byte copy relies on a little-endian host.
    auto random_of = [&](data_type_t t) {
      const int bits = 8 * tpu_data_type_size(t);
      const uint64_t r = (static_cast<uint64_t>(rng()) << 32 | rng()) & ((1ull << bits) - 1);
      uint8_t bytes[8];
      std::memcpy(bytes, &r, 8);
      return read_elem(bytes, t);
    };
    // `a` holds the tensor's values and `b` the other operand. For CT that is the reverse of the
    // mathematical order until the swap further down.
    std::vector<int64_t> a(n), b(n);
    for (auto& v : a) v = random_of(ta);
    const int64_t k = random_of(tb);
    // A constant is repeated n times, so the model can treat all forms element by element.
    for (auto& v : b) v = c.form == TT ? random_of(tb) : k;
    // Stores the low bytes of each int64_t. Nothing is lost, because the values were drawn from
    // the range of t.
    auto put_typed = [&](uint32_t local, const std::vector<int64_t>& v, data_type_t t) {
      std::vector<uint8_t> bytes(n * tpu_data_type_size(t));
      for (size_t i = 0; i < n; ++i)
        std::memcpy(&bytes[i * tpu_data_type_size(t)], &v[i], tpu_data_type_size(t));
      put(G0, bytes);
      tpu_gdma_cpy_S2L(local, G0, &s, nullptr, nullptr, t);
    };
    // A negative constant arrives sign-extended to 32 bits, so an INT8 value of -1 is passed as
    // 0xFFFFFFFF.
    const scalar32_t C{static_cast<uint32_t>(k)};
    const auto rm = static_cast<ROUND_MODE>(c.rm);
    const auto shift = static_cast<int8_t>(c.shift);
    if (c.form == TT) {
      put_typed(A, a, c.a);
      put_typed(B, b, c.b);
      // The choice works because the three wrappers have the same signature; the constant forms
      // below depend on this too.
      auto* f = c.kind == 0 ? tpu_bdc_int_add : c.kind == 1 ? tpu_bdc_int_sub : tpu_bdc_int_mul;
      f(R, A, B, &s, nullptr, nullptr, nullptr, c.dst, c.a, c.b, shift, rm, c.sat);
    } else if (c.form == TC) {
      put_typed(A, a, c.a);
      auto* f = c.kind == 0   ? tpu_bdc_int_add_C
                : c.kind == 1 ? tpu_bdc_int_sub_C
                              : tpu_bdc_int_mul_C;
      f(R, A, C, &s, nullptr, nullptr, c.dst, c.a, c.b, shift, rm, c.sat);
    } else {
      put_typed(A, a, c.b);  // the tensor operand of C - src
      // The wrapper takes the tensor's type before the constant's, so c.b comes before c.a here,
      // unlike in the other two calls.
      tpu_bdc_int_C_sub(R, A, C, &s, nullptr, nullptr, c.dst, c.b, c.a, shift, rm, c.sat);
      std::swap(a, b);  // the model computes a - b with a the constant
    }
    const int es = tpu_data_type_size(c.dst);
    // Clears the download area, so a missing copy can't pass on the previous case's result.
    put(G1, std::vector<uint8_t>(n * es, 0));
    tpu_gdma_cpy_L2S(G1, R, &s, nullptr, nullptr, c.dst);
    const auto bytes = get<uint8_t>(G1, n * es);
    std::vector<int64_t> r(n);
    for (size_t i = 0; i < n; ++i) r[i] = read_elem(&bytes[i * es], c.dst);
    got.push_back(r);
    // The header order must match what the script unpacks: kind, result bits, signedness, shift,
    // rounding, saturation, count. The lowest bit of a type code is its sign, so an INT16 result
    // gives 16 and 1. The n left and n right operands follow, all as int64.
    for (int64_t v :
         {static_cast<int64_t>(c.kind), static_cast<int64_t>(8 * es),
          static_cast<int64_t>(c.dst & 1), static_cast<int64_t>(c.shift),
          static_cast<int64_t>(c.rm), static_cast<int64_t>(c.sat), static_cast<int64_t>(n)})
      in.push_back(v);
    in.insert(in.end(), a.begin(), a.end());
    in.insert(in.end(), b.begin(), b.end());
  }
  std::vector<uint8_t> in_bytes(in.size() * 8), out;
  std::memcpy(in_bytes.data(), in.data(), in_bytes.size());
  // The rounding source goes in front because the script calls round_signed without defining it.
  ASSERT_TRUE(ar_run_oracle(std::string(kArRoundingPy) + kIntWrapperOracle, in_bytes, &out));
  // Expects one int64 per element. It has to be an ASSERT, since the copies below would otherwise
  // read past a short output.
  ASSERT_EQ(got.size() * n * 8, out.size());
  for (size_t i = 0; i < got.size(); ++i) {
    std::vector<int64_t> want(n);
    // The results come back in case order, so case i starts at i * 48 * 8 bytes.
    std::memcpy(want.data(), &out[i * n * 8], n * 8);
    EXPECT_EQ(want, got[i]) << "case " << i;
  }
}

// The wrappers' own checks end with 233 and the condition's text.
TEST(KernelBdcDeathTest, TypeChecksEndWith233) {
  const dim4* s = &kShape;
  struct Case {
    const char* name;
    std::function<void()> call;
    const char* text;
  };
  // The texts are regular expressions, so the parentheses and bars of a condition must be escaped.
  // They repeat the condition as the wrapper spells it, and rewording a check there means changing
  // the text here.
  const std::vector<Case> cases = {
      {"fp_add on INT8", [s] { tpu_bdc_fp_add(D, S0, S1, s, nullptr, nullptr, nullptr, DT_INT8); },
       "tpu_bdc_fp_add: Assertion \"tpu_is_data_type_fp\\(dtype\\)\" failed"},
      {"cast FP16 to BFP16",
       [s] { tpu_bdc_cast(D, S0, s, nullptr, nullptr, DT_BFP16, DT_FP16, RM_UP); },
       "Assertion \"src_dtype != DT_FP16\" failed"},
      {"cast in place to a wider type",
       [s] { tpu_bdc_cast(S0, S0, s, nullptr, nullptr, DT_FP32, DT_INT8, RM_UP); },
       "Assertion \"tpu_data_type_size\\(dst_dtype\\) <= tpu_data_type_size\\(src_dtype\\)\""},
      {"round with half up",
       [s] { tpu_bdc_fp_round(D, S0, s, nullptr, nullptr, DT_FP32, static_cast<ROUND_MODE>(5)); },
       "Assertion \"mode == RM_HALF_TO_EVEN \\|\\| mode == RM_HALF_AWAY_FROM_ZERO \\|\\| mode == "
       "RM_TOWARDS_ZERO \\|\\| mode == RM_DOWN \\|\\| mode == RM_UP\""},
      {"int_add UINT8 + INT8 into UINT16",
       [s] {
         // One signed source is enough to require a signed result, so INT8 makes UINT16 invalid
         // even though the other source is unsigned.
         tpu_bdc_int_add(D, S0, S1, s, nullptr, nullptr, nullptr, DT_UINT16, DT_UINT8, DT_INT8, 0,
                         RM_UP, false);
       },
       "tpu_bdc_int_add: Assertion \"SIGN\\(dst_dtype\\) == \\(SIGN\\(src0_dtype\\) \\| "
       "SIGN\\(src1_dtype\\)\\)\""},
      {"int_sub into unsigned",
       [s] {
         // A difference can be negative, so the result type must be signed.
         tpu_bdc_int_sub(D, S0, S1, s, nullptr, nullptr, nullptr, DT_UINT32, DT_INT32, DT_INT32, 0,
                         RM_UP, false);
       },
       "Assertion \"SIGN\\(dst_dtype\\)\" failed"},
      {"int_mul_C sign rule",
       [s] {
         // The rule works in both directions: two unsigned operands need an unsigned result, so
         // INT16 is refused although it is signed.
         tpu_bdc_int_mul_C(D, S0, scalar32_t{1}, s, nullptr, nullptr, DT_INT16, DT_UINT8, DT_UINT8,
                           0, RM_UP, false);
       },
       "Assertion \"\\(\\(dst_dtype\\) & 0x1\\) == \\(\\(\\(src_dtype\\) & 0x1\\) \\| "
       "\\(\\(C_dtype\\) & 0x1\\)\\)\""},
      {"int8_mac with INT16",
       [s] {
         tpu_bdc_int8_mac(D, S0, S1, s, nullptr, nullptr, nullptr, DT_INT16, DT_INT8, 0, 0, RM_UP);
       },
       "Assertion \"src0_dtype == DT_INT8 \\|\\| src0_dtype == DT_UINT8\""},
      {"shift constant 33",
       [s] {
         // 33 is one past the accepted range of -32 to 32.
         tpu_bdc_arithmetic_shift_C(D, S0, 33, s, nullptr, nullptr, DT_INT32, DT_INT32, RM_UP);
       },
       "Assertion \"C <= 32 && C >= -32\""},
      {"logical shift of signed data",
       [s] {
         tpu_bdc_logical_shift(D, S0, SH, s, nullptr, nullptr, nullptr, DT_INT32, DT_INT32, DT_INT8,
                               RM_UP);
       },
       "Assertion \"tpu_is_data_type_unsigned_int\\(dst_dtype\\)\""},
      {"shift tensor wider than the source",
       [s] {
         // The count may be as wide as the data or narrower; an INT32 count for INT16 data is
         // refused.
         tpu_bdc_arithmetic_shift(D, S0, SH, s, nullptr, nullptr, nullptr, DT_INT16, DT_INT16,
                                  DT_INT32, RM_UP);
       },
       "Assertion \"WIDTH\\(src_dtype\\) >= WIDTH\\(shift_dtype\\)\""},
      {"greater into a wider mask",
       [s] {
         // The mask may not be wider than the compared data, so INT8 sources can't produce an
         // INT16 mask.
         tpu_bdc_greater(D, S0, S1, scalar32_t{1}, s, nullptr, nullptr, nullptr, DT_INT16, DT_INT8);
       },
       "tpu_bdc_greater: Assertion \"WIDTH\\(src_dtype\\) >= WIDTH\\(dst_dtype\\)\""},
      {"maximum with an index of another width",
       [s] {
         const cmp_operand_t o{0, S0};
         tpu_bdc_maximum_greater_select(D, S1, &o, &o, &o, &o, s, DT_FP32, DT_INT16);
       },
       "Assertion \"WIDTH\\(dst0_dtype\\) == WIDTH\\(dst1_dtype\\)\""},
      {"bias on integers", [s] { tpu_bdc_fp_bias(D, S0, S1, s, DT_INT32); },
       "tpu_bdc_fp_bias: Assertion \"tpu_is_data_type_fp\\(dtype\\)\""},
      {"vector add into an unsigned result",
       [] { tpu_bdc_int_vc_add(D, S0, S1, 4, 4, 4, 4, DT_UINT16, DT_INT8, DT_INT8, false); },
       "Assertion \"\\(\\(dst_dtype\\) & 0x1\\) == \\(\\(\\(src0_dtype\\) & 0x1\\) \\| "
       "\\(\\(src1_dtype\\) & 0x1\\)\\)\""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // The wrapper ends its process, so the call runs in a child and the remaining cases still
    // execute. The line number in the message is matched as any digits, so edits to the wrappers
    // don't break the test, and the `.*` lets a text leave out the function name.
    EXPECT_EXIT(IN_CHILD(tc.call()), testing::ExitedWithCode(233),
                std::string("firmware_core/src/atomic/tpu_kernel:[0-9]+: .*") + tc.text);
  }
}

}  // namespace
