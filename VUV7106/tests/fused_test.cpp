// Fused compare-select and fused linear commands: encoder words, operand
// checks, the compare predicates on NaN, zero and denormal patterns against a
// Python model, and fused linear against numpy step by step.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "ar_test_util.h"
#include "atomic_fused_gen_cmd.h"
#include "bf16_oracle_py.h"
#include "float_test_util.h"

namespace {

using Words = std::vector<uint32_t>;
// The waited id crosses a word boundary. 0x955 is 0x800 + 0x155: its low 11 bits start at bit 21
// (0x155 << 21 = 0x2AA00000) and the twelfth bit becomes bit 0 of word 1, which is why the second
// word of each fixture below is odd. An encoder that lost the carry would still match this
// constant and fail on word 1.
constexpr uint32_t kShortWord0 = 0x2AA00003u;  // own id 1, waits for GDMA 0x955

// Encodes one command per case into a fresh environment and compares the whole stored buffer, so
// an extra or missing word fails as surely as a wrong bit.
TEST(FusedEncoder, HandPackedWords) {
  struct Case {
    const char* name;
    std::function<void(cmd_id_node*)> encode;
    const char* op_name;
    Words words;
  } cases[] = {
      {"compare op 22, constant B and D, one A value per lane",
       [](cmd_id_node* n) {
         // Sizes share words in pairs: N 1 and C 2 give 0x00020001, H 3 and W 4 give 0x00040003.
         // The results come first in the address words, R0 0x100 and R1 0x140, then A to D,
         // although R0 and R1 are the last addresses in the argument list.
         atomic_fused_cmp_gen_cmd(0x0, 0x40, 0x80, 0xC0, 0x100, 0x140, 1, 2, 3, 4, 0, 1, 0, 1, 1, 3,
                                  0, INT16, INT16, CMP_MAX_GT_SEL, n);
       },
       "FUSED_CMP",
       {kShortWord0, 0x00AADA01, 0xDB, 0x80000000, 0x00020001, 0x00040003, 0x100, 0x140, 0x0, 0x40,
        0x80, 0xC0}},
      {"compare op 23 still carries the R1 word",
       [](cmd_id_node* n) {
         // R1 is deliberately unaligned. Op 23 has no second result, yet 0x12345 must reach the
         // command unchanged and without an alignment failure. The INT8 operands with INT16 C and
         // D also pin down that this op takes a wider result type.
         atomic_fused_cmp_gen_cmd(0x0, 0x40, 0x80, 0xC0, 0x100, 0x12345, 1, 2, 3, 4, 0, 0, 0, 0, 0,
                                  0, 0, INT8, INT16, CMP_GT_SEL, n);
       },
       "FUSED_CMP",
       {kShortWord0, 0x0082FA01, 0x18, 0, 0x00020001, 0x00040003, 0x100, 0x12345, 0x0, 0x40, 0x80,
        0xC0}},
      {"linear FP16 multiply-add, constant B, per-channel C",
       [](cmd_id_node* n) {
         // B is constant, so 0x3C00 (FP16 1.0) is a value in the address slot, while C's 0x40 is a
         // real address. The four address words run R, A, B, C, not in argument order.
         atomic_fused_linear_gen_cmd(0x0, 0x3C00, 0x40, 0x1000, 1, 2, 3, 4, 1, 0, FP16, LIN_MAC, n);
       },
       "FUSED_LINEAR",
       {kShortWord0, 0x00943401, 0x00020001, 0x00040003, 0x1000, 0x0, 0x3C00, 0x40}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ArEnv env;
    // Must be set before the encoder runs, since the command records the GDMA id current at that
    // moment. A nonzero id with its top bit set exercises both parts of the split field.
    env.node->gdma_cmd_id = 0x955;
    c.encode(env.node);
    // Stops the test on a wrong length, before the length decoder below reads a buffer that may be
    // too short for it.
    ASSERT_EQ(c.words.size(), env.bdc_buf.size());
    EXPECT_EQ(c.words, env.bdc_buf);
    // Ties the encoder to the stream parser: 12 compare words must parse as 48 bytes and 8 linear
    // words as 32. A disagreement would make a reader of the stream lose its place at the next
    // command.
    EXPECT_EQ(c.words.size() * 4, get_cmd_bytesize(env.bdc_buf.data(), ENGINE_BD));
    EXPECT_STREQ(c.op_name, env.node->op_name);
    EXPECT_EQ(1u, env.node->bd_cmd_id);
  }
}

// Defaults form a valid op 23 call, so a case that changes one field fails for that reason alone.
// The addresses lie 0x40 apart because the alignment unit is (1<<4) * sizeof(float) = 64 bytes.
// Changing a default can move several cases onto a different check.
struct CmpArgs {
  uint32_t addr[6] = {0x0, 0x40, 0x80, 0xC0, 0x100, 0x140};
  int N = 1, C = 2, H = 1, W = 4, is_const[4] = {0, 0, 0, 0}, sign = 1, ss_a = 0, ss_b = 0;
  int ab = INT16, cd = INT16, op = CMP_GT_SEL;
};

// The valid FP16 baseline for the linear cases. B and C hold values, 1.0 and 0, because call_lin
// marks both as constants.
struct LinArgs {
  uint32_t A = 0x0, B = 0x3C00, C = 0x0, R = 0x1000;
  int n = 1, c = 2, h = 1, w = 4, prec = FP16, op = LIN_MAC;
};

// Spreads the fields over the positional argument list. The is_const entries go in the order A, B,
// C, D, and ab and cd are the two data types, so a swapped pair here would compile and quietly
// test something else.
void call_cmp(const CmpArgs& a, cmd_id_node* n) {
  atomic_fused_cmp_gen_cmd(a.addr[0], a.addr[1], a.addr[2], a.addr[3], a.addr[4], a.addr[5], a.N,
                           a.C, a.H, a.W, a.is_const[0], a.is_const[1], a.is_const[2],
                           a.is_const[3], a.sign, a.ss_a, a.ss_b, a.ab, a.cd, a.op, n);
}

// The two literal 1s mark B and C as constant, which leaves A and R as the only addresses whose
// alignment a linear case can break.
void call_lin(const LinArgs& a, cmd_id_node* n) {
  atomic_fused_linear_gen_cmd(a.A, a.B, a.C, a.R, a.n, a.c, a.h, a.w, 1, 1, a.prec, a.op, n);
}

TEST(FusedEncoder, OperandChecks) {
  struct Case {
    const char* name;
    std::function<void(CmpArgs*)> cmp;  // null: a linear case
    // Exactly one of cmp and lin is set in each row; run below picks the encoder by testing cmp.
    std::function<void(LinArgs*)> lin;
    // The failing condition as the assertion prints it, or null when the encoder must accept the
    // operands. The text shows macros already expanded, such as (((int)1) << 16), so even an
    // equivalent rewrite of a condition in the encoder changes what has to stand here.
    const char* fails_with;
  };
  // Accepting rows sit beside rejecting ones to mark where a check stops. A at 2 fails as a normal
  // tensor but passes with stride mode 3. R1 at 0x12345 passes for op 23, while 0x144 fails for op
  // 25, since 0x144 % 64 is 4. Op 23 takes INT8 into INT16 but not FP16 into FP32, and op 22
  // refuses even INT8 into INT16.
  const Case cases[] = {
      {"valid compare", [](CmpArgs*) {}, nullptr, nullptr},
      {"N 0", [](CmpArgs* a) { a->N = 0; }, nullptr, "(N) < (((int)1) << 16) && ((N) > 0)"},
      {"D constant 2", [](CmpArgs* a) { a->is_const[3] = 2; }, nullptr,
       "(D_is_constant == 0) || (D_is_constant == 1)"},
      {"sign 2", [](CmpArgs* a) { a->sign = 2; }, nullptr, "(sign) == 0 || (sign) == 1"},
      {"op 21", [](CmpArgs* a) { a->op = 21; }, nullptr, "((op) <= 26) && ((op) >= 22)"},
      {"B stride mode 1", [](CmpArgs* a) { a->ss_b = 1; }, nullptr,
       "(B_short_str) == 0 || (B_short_str) == 3"},
      {"AB_dtype 6", [](CmpArgs* a) { a->ab = 6; }, nullptr,
       "(((int)AB_dtype) <= 5) && (((int)AB_dtype) >= 0)"},
      {"A at 2, one value per lane", [](CmpArgs* a) { a->addr[0] = 2, a->ss_a = 3; }, nullptr,
       nullptr},
      {"A at 2, normal tensor", [](CmpArgs* a) { a->addr[0] = 2; }, nullptr,
       "tensorA_addr % A_align_num == 0"},
      {"constant C skips its check", [](CmpArgs* a) { a->addr[2] = 3, a->is_const[2] = 1; },
       nullptr, nullptr},
      {"D unaligned", [](CmpArgs* a) { a->addr[3] = 0x44; }, nullptr,
       "tensorD_addr % ((1<<(4)) * sizeof(float)) == 0"},
      {"R0 unaligned", [](CmpArgs* a) { a->addr[4] = 0x104; }, nullptr,
       "tensorR0_addr % ((1<<(4)) * sizeof(float)) == 0"},
      {"R1 unchecked for op 23", [](CmpArgs* a) { a->addr[5] = 0x12345; }, nullptr, nullptr},
      {"R1 unaligned for op 25", [](CmpArgs* a) { a->addr[5] = 0x144, a->op = CMP_MIN_LT_SEL; },
       nullptr, "tensorR1_addr % ((1<<(4)) * sizeof(float)) == 0"},
      {"op 23 INT8 into INT16 accepted", [](CmpArgs* a) { a->ab = INT8; }, nullptr, nullptr},
      {"op 23 FP16 into FP32", [](CmpArgs* a) { a->ab = FP16, a->cd = FP32; }, nullptr,
       "AB_type_size == CD_type_size"},
      {"op 22 INT8 into INT16", [](CmpArgs* a) { a->ab = INT8, a->op = CMP_MAX_GT_SEL; }, nullptr,
       "AB_type_size == CD_type_size"},
      {"op 24 INT16 into INT8", [](CmpArgs* a) { a->cd = INT8, a->op = CMP_EQ_SEL; }, nullptr,
       "AB_type_size <= CD_type_size"},
      {"valid linear", nullptr, [](LinArgs*) {}, nullptr},
      {"linear A unaligned", nullptr, [](LinArgs* a) { a->A = 0x20; },
       "A_addr % (get_eu_num(prec) * get_bytesize(prec)) == 0"},
      {"linear R unaligned", nullptr, [](LinArgs* a) { a->R = 0x1020; },
       "R_addr % (get_eu_num(prec) * get_bytesize(prec)) == 0"},
      {"linear op 2", nullptr, [](LinArgs* a) { a->op = 2; },
       "op == LIN_MAC || op == LIN_ADD_SQR || op == LIN_SUB_SQR"},
      {"linear width 65536", nullptr, [](LinArgs* a) { a->w = 65536; },
       "(input_w) < (((int)1) << 16) && ((input_w) > 0)"},
      {"linear INT8", nullptr, [](LinArgs* a) { a->prec = INT8; },
       "prec == FP32 || prec == FP16 || prec == BFP16"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CmpArgs ca;
    LinArgs la;
    if (c.cmp) c.cmp(&ca);
    if (c.lin) c.lin(&la);
    // Captures the argument structs by reference after the case has changed them, so the accepting
    // path and the child process issue the same call.
    auto run = [&](cmd_id_node* n) {
      if (c.cmp)
        call_cmp(ca, n);
      else
        call_lin(la, n);
    };
    // An accepted call stays in this process, where the id count proves that a command was really
    // issued rather than skipped.
    if (c.fails_with == nullptr) {
      ArEnv env;
      run(env.node);
      EXPECT_EQ(1u, env.node->bd_cmd_id);
      continue;
    }
    const std::string fn = c.cmp ? "atomic_fused_cmp_gen_cmd" : "atomic_fused_linear_gen_cmd";
    // The function name appears twice because the message gives it as the file name and again as
    // the function. The line number is left as [0-9]+ so that edits to the encoder don't break the
    // match, and ar_literal wraps the parts that must match as text, as conditions are full of
    // regex characters.
    const std::string want =
        ar_literal("ASSERT firmware_core/src/atomic/" + fn + ": " + fn + ": ") +
        "[0-9]+: " + ar_literal(c.fails_with) + "\nASSERT info: none\\.";
    // A failed assertion ends the process, so the call runs in a child. The environment is built
    // there too, and the exit status and the message must both match.
    EXPECT_EXIT(IN_CHILD({
                  ArEnv env;
                  run(env.node);
                }),
                testing::ExitedWithCode(kAssertStatus), want);
  }
}

// The chip's predicates, written from their description on Python numbers.
const char kCmpModelPy[] = R"PY(
import struct
data = open('in.bin', 'rb').read()
w = list(struct.unpack('<%dI' % (len(data) // 4), data))
pos = 0
def take(n):
    global pos
    v = w[pos:pos + n]; pos += n
    return v
def decode(b, prec):
    if prec == 2:
        s, e, m = b >> 31, (b >> 23) & 0xFF, b & 0x7FFFFF; E, M, bias = 0xFF, 23, 127
    elif prec == 1:
        s, e, m = b >> 15, (b >> 10) & 0x1F, b & 0x3FF; E, M, bias = 0x1F, 10, 15
    else:
        s, e, m = b >> 15, (b >> 7) & 0xFF, b & 0x7F; E, M, bias = 0xFF, 7, 127
    if e == E: return ('nan', None) if m else ('num', float('-inf') if s else float('inf'))
    v = (m / 2**M) * 2.0**(1 - bias) if e == 0 else (1 + m / 2**M) * 2.0**(e - bias)
    return ('num', -v if s else v)
def ival(b, prec, sign):
    bits = {0: 8, 3: 16, 4: 32}[prec]
    b &= (1 << bits) - 1
    return b - (1 << bits) if sign and b >> (bits - 1) else b
def preds(a, b, prec, sign):
    if prec in (1, 2, 5):
        ka, va = decode(a, prec); kb, vb = decode(b, prec)
        if ka == 'nan' or kb == 'nan':
            return False, a != b, a == b
        return va > vb, va < vb, va == vb
    x, y = ival(a, prec, sign), ival(b, prec, sign)
    return x > y, x < y, x == y
def flush(b, prec):
    if prec == 2 and (b >> 23) & 0xFF == 0: return b & 0x80000000
    if prec == 5 and (b >> 7) & 0xFF == 0: return b & 0x8000
    return b
out = []
ncase = take(1)[0]
for _ in range(ncase):
    prec, sign, op, cv, dv, count = take(6)
    A = take(count); B = take(count)
    for a, b in zip(A, B):
        gt, lt, eq = preds(a, b, prec, sign)
        fa, fb = flush(a, prec), flush(b, prec)
        fgt, flt, _ = preds(fa, fb, prec, sign)
        if op == 22: out += [fa if fgt else fb, cv if gt else dv]
        elif op == 25: out += [fa if flt else fb, cv if lt else dv]
        elif op == 23: out += [cv if gt else dv, 0]
        elif op == 24: out += [cv if eq else dv, 0]
        else: out += [cv if lt else dv, 0]
open('out.bin', 'wb').write(struct.pack('<%dI' % len(out), *out))
)PY";

// Raw bit patterns to pair up under one type. The sign flag changes only integer compares; the
// model ignores it for the float types.
struct PrecValues {
  int prec, sign;
  Words values;
};

// Float tables hold both zeros, denormals, the smallest normal, infinities and several NaNs. The
// NaNs differ in pattern because the model's less-than on a NaN means "patterns differ" and its
// equal means "patterns match". Integer tables sit on the sign boundary: 0x80 against 0x7F is less
// as signed INT8 and greater as unsigned. The test walks this list twice and relies on the same
// order both times.
std::vector<PrecValues> compare_tables() {
  return {
      {FP32,
       1,
       {0x0, 0x80000000, 0x000116C2 /* 1e-40 */, 0x800116C2, 0x1, 0x00000002, 0x00800000,
        0x3F800000, 0xBF800000, 0x40000000, 0x7F800000, 0xFF800000, 0x7FC00000, 0x7F800001,
        0xFFC00000}},
      {FP16,
       1,
       {0x0, 0x8000, 0x0001, 0x8001, 0x03FF, 0x0400, 0x3C00, 0xBC00, 0x7C00, 0xFC00, 0x7E00, 0x7C01,
        0xFE00}},
      {BFP16,
       1,
       {0x0, 0x8000, 0x0001, 0x8001, 0x007F, 0x0080, 0x3F80, 0xBF80, 0x7F80, 0xFF80, 0x7FC0, 0x7F81,
        0xFFC0}},
      {INT8, 1, {0, 1, 0x7F, 0x80, 0xFF}},
      {INT8, 0, {0, 1, 0x7F, 0x80, 0xFF}},
      {INT16, 1, {0, 1, 0x7FFF, 0x8000, 0xFFFF}},
      {INT16, 0, {0, 1, 0x7FFF, 0x8000, 0xFFFF}},
      {INT32, 1, {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF}},
      {INT32, 0, {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF}},
  };
}

// Every pair of a table's patterns through ops 22-26, constant C and D.
TEST(FusedCmpSimulator, PredicatesOnNanZeroAndDenormalPatterns) {
  AR_REQUIRE_NUMPY();
  ArEnv env;
  // The regions are 4096 bytes apart. The largest table has 15 patterns, so 225 pairs of 4 bytes
  // take 900 bytes in one lane and no tensor reaches the next. A table of 33 four-byte patterns
  // would need 4356 bytes and overlap.
  constexpr uint32_t kA = 0x0, kB = 0x1000, kR0 = 0x2000, kR1 = 0x3000;
  std::vector<uint8_t> in;
  std::vector<Words> got;
  // Nine tables times ops 22 to 26 make 45 records. The model reads exactly this many, so the
  // factor 5 has to follow the op loop below.
  const int ncase = static_cast<int>(compare_tables().size()) * 5;
  ar_put_u32(&in, static_cast<uint32_t>(ncase));
  for (const PrecValues& t : compare_tables()) {
    const int bytes = ar_bytes_of(t.prec);
    // Four-byte types need their own branch because shifting a 32-bit value by 32 is undefined in
    // C++. One byte gives (1 << 8) - 1 = 0xFF.
    const uint32_t mask = bytes == 4 ? ~0u : (1u << (8 * bytes)) - 1u;
    // C and D differ in their bytes so the result shows which one was selected. They are cut to
    // the element width because the model writes them back unchanged, and results read from memory
    // have only that many bits.
    const uint32_t cv = 0x0C0C0C0Cu & mask, dv = 0x0D0D0D0Du & mask;
    Words a, b;
    // Builds the full cross product with x in A and y in B, so each pair is met in both orders and
    // each pattern also meets itself; five values give 25 elements.
    for (uint32_t x : t.values)
      for (uint32_t y : t.values) a.push_back(x), b.push_back(y);
    const int count = static_cast<int>(a.size());
    for (int op = 22; op <= 26; ++op) {
      SCOPED_TRACE(testing::Message() << "prec " << t.prec << " sign " << t.sign << " op " << op);
      ar_put_words(a, 1, 1, 1, count, kA, t.prec);
      ar_put_words(b, 1, 1, 1, count, kB, t.prec);
      atomic_fused_cmp_gen_cmd(kA, kB, cv, dv, kR0, kR1, 1, 1, 1, count, 0, 0, 1, 1, t.sign, 0, 0,
                               t.prec, t.prec, op, env.node);
      const Words r0 = ar_get_words(1, 1, 1, count, kR0, t.prec);
      // Ops without a second result get zeros here, the same filler the model emits. For 22 and
      // 25, R0 picks between operands whose FP32 and BFP16 denormals were flushed to signed zero,
      // while R1 picks C or D from the unflushed compare, so the two can disagree.
      const Words r1 =
          (op == 22 || op == 25) ? ar_get_words(1, 1, 1, count, kR1, t.prec) : Words(count, 0);
      Words both;
      // Interleaves R0 and R1 per element, the order in which the model appends its output.
      for (int i = 0; i < count; ++i) both.push_back(r0[i]), both.push_back(r1[i]);
      got.push_back(both);
      // The record header must keep the order of the model's take(6), with A and then B following.
      // A changed order would be read as other fields without any error.
      for (uint32_t v : {static_cast<uint32_t>(t.prec), static_cast<uint32_t>(t.sign),
                         static_cast<uint32_t>(op), cv, dv, static_cast<uint32_t>(count)})
        ar_put_u32(&in, v);
      for (uint32_t v : a) ar_put_u32(&in, v);
      for (uint32_t v : b) ar_put_u32(&in, v);
    }
  }
  std::vector<uint8_t> out;
  ASSERT_TRUE(ar_run_oracle(kCmpModelPy, in, &out));
  // pos counts words, not bytes, and k counts records. Both run on across tables, so this loop
  // nest has to visit the cases in the order they were issued.
  size_t pos = 0, k = 0;
  for (const PrecValues& t : compare_tables()) {
    for (int op = 22; op <= 26; ++op, ++k) {
      SCOPED_TRACE(testing::Message() << "prec " << t.prec << " sign " << t.sign << " op " << op);
      // Guards the reads below against short output. The first record has 225 pairs with two
      // results each, 450 words or 1800 bytes.
      ASSERT_LE((pos + got[k].size()) * 4, out.size());
      Words want(got[k].size());
      for (size_t i = 0; i < want.size(); ++i) want[i] = ar_get_u32(out, pos + i);
      pos += want.size();
      EXPECT_EQ(want, got[k]);
    }
  }
}

// The edge cases the chip's description singles out, by hand.
TEST(FusedCmpSimulator, DenormalsCompareExactly) {
  ArEnv env;
  // The rows tell exact compares from flushed ones: pattern 1 against 0 under op 24 expects 0xD,
  // but would give 0xC if denormals became zero before the predicate.
  struct Case {
    int op;
    uint32_t a, b, r0, r1;  // r1 checked for ops 22 and 25
  } cases[] = {
      {22, 0x000116C2, 0x80000000, 0x80000000, 0xC},  // flushed max is -0; unflushed a > b
      {23, 0x00000002, 0x00000001, 0xC, 0},           // two different denormals
      {23, 0x00000001, 0x00000000, 0xC, 0},           // denormal against zero
      {24, 0x00000001, 0x00000001, 0xC, 0},           // equal denormals
      {24, 0x00000001, 0x00000000, 0xD, 0},
      {24, 0x00000000, 0x80000000, 0xC, 0},  // both zeros
      {26, 0x80000001, 0x00000000, 0xC, 0},
      {26, 0x7FC00000, 0x3F800000, 0xC, 0},  // NaN: the patterns differ
      {26, 0x7FC00000, 0x7FC00000, 0xD, 0},
      {23, 0x7FC00000, 0x3F800000, 0xD, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "op " << c.op << " a " << std::hex << c.a << " b " << c.b);
    ar_put_words({c.a}, 1, 1, 1, 1, 0x0, FP32);
    ar_put_words({c.b}, 1, 1, 1, 1, 0x40, FP32);
    atomic_fused_cmp_gen_cmd(0x0, 0x40, 0xC, 0xD, 0x80, 0xC0, 1, 1, 1, 1, 0, 0, 1, 1, 1, 0, 0, FP32,
                             FP32, c.op, env.node);
    EXPECT_EQ(c.r0, ar_get_words(1, 1, 1, 1, 0x80, FP32)[0]);
    // In the other rows r1 is only a placeholder 0, so R1 is read for just the two ops that write
    // it.
    if (c.op == 22 || c.op == 25) {
      EXPECT_EQ(c.r1, ar_get_words(1, 1, 1, 1, 0xC0, FP32)[0]);
    }
  }
}

// A one-value-per-lane A against a tensor B, tensor C and D.
TEST(FusedCmpSimulator, OneValuePerLaneOperand) {
  ArEnv env;
  ar_put_words({5, 0}, 1, 2, 1, 1, 0x2, INT16, 1);  // channel c's value at 0x2 of its NPU
  ar_put_words({1, 9, 5, 4, 1, 9, 5, 4}, 1, 2, 1, 4, 0x40, INT16);
  ar_put_words({10, 11, 12, 13, 14, 15, 16, 17}, 1, 2, 1, 4, 0x80, INT16);
  ar_put_words({20, 21, 22, 23, 24, 25, 26, 27}, 1, 2, 1, 4, 0xC0, INT16);
  // Stride mode 3 repeats A's single value along its lane. Channel 0 compares 5 with 1, 9, 5, 4
  // and takes C, D, D, C, the equal pair falling to D. Channel 1 compares 0 and takes D
  // throughout.
  atomic_fused_cmp_gen_cmd(0x2, 0x40, 0x80, 0xC0, 0x100, 0x140, 1, 2, 1, 4, 0, 0, 0, 0, 1, 3, 0,
                           INT16, INT16, CMP_GT_SEL, env.node);
  EXPECT_EQ((Words{10, 21, 22, 13, 24, 25, 26, 27}), ar_get_words(1, 2, 1, 4, 0x100, INT16));
}

// numpy float32 with separate multiply and add, numpy float16 per step, and
// bfloat16 narrowing with the near-normal round-up.
const char kLinModelPy[] = R"PY(
import numpy as np, struct
data = open('in.bin', 'rb').read()
w = list(struct.unpack('<%dI' % (len(data) // 4), data))
pos = 0
def take(n):
    global pos
    v = w[pos:pos + n]; pos += n
    return v
def f32(b): return np.frombuffer(struct.pack('<I', b), dtype='<f4')[0]
def bits32(f): return struct.unpack('<I', np.float32(f).tobytes())[0]
def widen(b, prec):
    if prec == 1: return np.frombuffer(struct.pack('<H', b & 0xFFFF), dtype='<f2')[0].astype(np.float32)
    if prec == 5: return f32((b & 0xFFFF) << 16)
    return f32(b)
def step(x, y, kind, prec):
    a, b = widen(x, prec), widen(y, prec)
    with np.errstate(all='ignore'):
        r = np.float32(a * b) if kind == 'mul' else np.float32(a + b) if kind == 'add' else np.float32(a - b)
    if prec == 1: return struct.unpack('<H', np.float16(r).tobytes())[0]
    if prec == 5:
        e = float(a) * float(b) if kind == 'mul' else float(a) + float(b) if kind == 'add' else float(a) - float(b)
        return bf16_narrow(r, e)
    return bits32(r)
out = []
ncase = take(1)[0]
for _ in range(ncase):
    prec, op, C, hw, count = take(5)
    B = take(C); E = take(C); A = take(count)
    for i, a in enumerate(A):
        c = (i // hw) % C
        if op == 1: out.append(step(step(a, B[c], 'mul', prec), E[c], 'add', prec))
        else:
            s = step(a, B[c], 'add' if op == 20 else 'sub', prec)
            out.append(step(s, s, 'mul', prec))
open('out.bin', 'wb').write(struct.pack('<%dI' % len(out), *out))
)PY";

TEST(FusedLinearSimulator, RandomDataEqualsNumpyStepByStep) {
  AR_REQUIRE_NUMPY();
  ArEnv env;
  // The fixed seed repeats the data from run to run. All cases draw from one generator, so adding
  // a case shifts the values of those after it.
  std::mt19937 rng(7);
  const int N = 2, C = 3, H = 2, W = 8, hw = H * W, count = N * C * hw;
  constexpr uint32_t kA = 0x0, kB = 0x1000, kC = 0x1040, kR = 0x2000;
  std::vector<uint8_t> in;
  std::vector<Words> got;
  struct Case {
    int prec, op, b_const, c_const;
  };
  // Exactly one of B and C is constant in each case, and k swaps the roles, so mixed-up constant
  // flags can't cancel out. Three types, three ops and two layouts give 18 cases.
  std::vector<Case> cases;
  for (int prec : {FP32, FP16, BFP16})
    for (int op : {LIN_MAC, LIN_ADD_SQR, LIN_SUB_SQR})
      for (int k = 0; k < 2; ++k) cases.push_back({prec, op, k, 1 - k});
  ar_put_u32(&in, static_cast<uint32_t>(cases.size()));
  for (const Case& c : cases) {
    Words a(count), b(C), e(C);
    // Exponent 6 keeps FP16 finite. The largest sum is 2 * 127.9375 = 255.875, whose square is
    // about 65472, just under the largest FP16 value 65504; exponent 7 could overflow to infinity.
    for (uint32_t& x : a) x = random_float(rng, c.prec, 6);
    for (uint32_t& x : b) x = random_float(rng, c.prec, 6);
    for (uint32_t& x : e) x = random_float(rng, c.prec, 6);
    // The model indexes B and C by channel in all cases, so a constant is copied to each channel
    // to give it the same operand.
    if (c.b_const) b.assign(C, b[0]);
    if (c.c_const) e.assign(C, e[0]);
    ar_put_words(a, N, C, H, W, kA, c.prec);
    if (!c.b_const) ar_put_words(b, 1, C, 1, 1, kB, c.prec, 1);
    if (!c.c_const) ar_put_words(e, 1, C, 1, 1, kC, c.prec, 1);
    // A constant travels with junk above its element bits.
    const uint32_t junk = c.prec == FP32 ? 0 : 0xABCD0000u;
    // An FP16 1.0 goes out as 0xABCD3C00 while the model gets plain 0x3C00, so the results agree
    // only if the upper half is ignored. FP32 uses all 32 bits and has no room for junk.
    atomic_fused_linear_gen_cmd(kA, c.b_const ? (b[0] | junk) : kB, c.c_const ? (e[0] | junk) : kC,
                                kR, N, C, H, W, c.b_const, c.c_const, c.prec, c.op, env.node);
    got.push_back(ar_get_words(N, C, H, W, kR, c.prec));
    for (uint32_t v :
         {static_cast<uint32_t>(c.prec), static_cast<uint32_t>(c.op), static_cast<uint32_t>(C),
          static_cast<uint32_t>(hw), static_cast<uint32_t>(count)})
      ar_put_u32(&in, v);
    // The order B, C, A matches the model's reads; the first two have C entries each and the last
    // has count.
    for (const Words* v : {&b, &e, &a})
      for (uint32_t x : *v) ar_put_u32(&in, x);
  }
  std::vector<uint8_t> out;
  // The linear model calls bf16_narrow without defining it, so the script text that supplies it
  // has to come first.
  ASSERT_TRUE(ar_run_oracle(std::string(kBf16NarrowPy) + kLinModelPy, in, &out));
  // Each case returns count = 2 * 3 * 16 = 96 words, so the reads below can index by k * count
  // once the total size is known to be right.
  ASSERT_EQ(cases.size() * count * 4, out.size());
  for (size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(testing::Message() << "prec " << cases[k].prec << " op " << cases[k].op
                                    << " B constant " << cases[k].b_const);
    Words want(count);
    for (int i = 0; i < count; ++i) want[i] = ar_get_u32(out, k * count + i);
    EXPECT_EQ(want, got[k]);
  }
}

TEST(FusedLinearSimulator, TwoRoundingsAndTheBf16NearNormalRoundUp) {
  ArEnv env;
  // Runs a single multiply-add with B and C as constants and returns the raw result pattern, so
  // signed zeros stay distinguishable.
  auto lin = [&](int prec, uint32_t a, uint32_t b, uint32_t c) {
    ar_put_words({a}, 1, 1, 1, 1, 0x0, prec);
    atomic_fused_linear_gen_cmd(0x0, b, c, 0x40, 1, 1, 1, 1, 1, 1, prec, LIN_MAC, env.node);
    return ar_get_words(1, 1, 1, 1, 0x40, prec)[0];
  };
  // (1 + 2^-23)(1 - 2^-23) - 1: 0 with two roundings, -2^-46 fused.
  EXPECT_EQ(0u, lin(FP32, 0x3F800001, 0x3F7FFFFF, 0xBF800000));
  // 1.75 * 2^-63 times 1.140625 * 2^-64 is (1 - 2^-9) * 2^-126: rounds up to
  // the smallest normal. C is -0, which keeps the sign of a zero product.
  EXPECT_EQ(0x0080u, lin(BFP16, 0x2060, 0x1F92, 0x8000));
  EXPECT_EQ(0x8080u, lin(BFP16, 0xA060, 0x1F92, 0x8000));
  // 2^-63 times 2^-64 is 2^-127: a signed zero.
  EXPECT_EQ(0x0000u, lin(BFP16, 0x2000, 0x1F80, 0x8000));
  // Adding -0 to -0 stays -0, whereas a C of +0 would turn the result into +0 and hide a lost
  // product sign.
  EXPECT_EQ(0x8000u, lin(BFP16, 0xA000, 0x1F80, 0x8000));
  // Only the low 16 bits of a constant FP16 B.
  EXPECT_EQ(0x4000u, lin(FP16, 0x4000, 0xABCD3C00, 0));
}

}  // namespace
