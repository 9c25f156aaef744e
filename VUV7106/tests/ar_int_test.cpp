// Integer tensor arithmetic: the chip's widths, signedness, shifts with
// rounding, wrap and saturation, run as commands through the encoders and
// checked against an exact Python integer model and hand-worked cases.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "ar_test_util.h"
#include "atomic_tensor_arithmetic_gen_cmd.h"
#include "tensor_arithmetic_core.h"

namespace {

// The four operands sit at fixed offsets, with 0x4000 bytes for A and 0x2000 each for B and C
// before the next one starts. A larger test shape has to fit those gaps, or writing one operand
// would overwrite another before the command runs.
constexpr uint32_t kA = 0x0, kB = 0x4000, kCAddr = 0x6000, kR = 0x8000;
constexpr int kZero4[4] = {0, 0, 0, 0};

// One command with its data. The helpers and tests fill this by position, so reordering the
// leading int fields would still compile and quietly swap widths, signs and modes. The members
// with defaults are set by name afterwards.
struct IntRun {
  int op;
  int a_prec, b_prec, c_prec, r_prec;
  int a_sign, b_sign;
  int rm;
  int opd;  // 1, 2 or 3
  // Raw bit patterns, one word per element in n, ch, h, w order, so -7 in INT8 is written 0xF9.
  // The old values are put in R before the command, which gives an accumulate a known starting
  // value.
  std::vector<uint32_t> a, b, old;
  std::vector<uint32_t> c;  // per-channel values (two per channel for a clamp)
  int c_const = 0;
  uint32_t c_addr = 0;  // constant C, select value or the accumulate control word
  int n = 1, ch = 1, h = 1, w = 1;
};

// These three carry their result value in c_addr and have an encoder of their own, so both run()
// and the random plan must tell them apart.
bool is_select(int op) { return op == AR_SG || op == AR_SE || op == AR_SL; }

// Writes the operands, picks the encoder that fits the op, and reads R back at its own width. The
// order of the branches matters: the random plan gives selects an opd of 3 and the first-bit
// searches an opd of 1, so both must be caught before the general tests on opd.
std::vector<uint32_t> run(ArEnv* env, const IntRun& r) {
  ar_put_words(r.a, r.n, r.ch, r.h, r.w, kA, r.a_prec);
  if (r.opd > 1) ar_put_words(r.b, r.n, r.ch, r.h, r.w, kB, r.b_prec);
  ar_put_words(r.old, r.n, r.ch, r.h, r.w, kR, r.r_prec);
  const int ss[3] = {0, 0, 0}, sign[2] = {r.a_sign, r.b_sign};
  if (is_select(r.op)) {
    const int prec[2] = {r.a_prec, r.r_prec};
    atomic_tensor_arithmetic_select_gen_cmd(kA, kB, r.c_addr, kR, r.n, r.ch, r.h, r.w, kZero4,
                                            kZero4, kZero4, 0, 0, ss, sign, prec, r.op, env->node);
  } else if (r.op == AR_GET_FIRST_ONE || r.op == AR_GET_FIRST_ZERO) {
    // A first-bit search may write an R narrower than A, so it passes two widths where the plain
    // one-operand encoder takes only A's.
    const int prec[2] = {r.a_prec, r.r_prec};
    atomic_tensor_arithmetic_get_first_gen_cmd(kA, kR, r.n, r.ch, r.h, r.w, kZero4, kZero4, 0, ss,
                                               prec, r.op, env->node);
  } else if (r.opd == 1) {
    atomic_tensor_arithmetic_single_opd_gen_cmd(kA, kR, r.n, r.ch, r.h, r.w, kZero4, kZero4, 0, ss,
                                                r.a_sign, r.a_prec, r.op, env->node);
  } else if (r.opd == 3) {
    // The number of C values per channel becomes C's width: one shift amount per channel gives w =
    // 1, and a clamp with four values over two channels gives w = 2. With a constant C nothing is
    // written and c_addr itself goes to the encoder.
    if (!r.c_const)
      ar_put_words(r.c, 1, r.ch, 1, static_cast<int>(r.c.size()) / r.ch, kCAddr, r.c_prec, 1);
    const int prec[4] = {r.a_prec, r.b_prec, r.c_prec, r.r_prec};
    atomic_tensor_arithmetic_ternary_gen_cmd(kA, kB, r.c_const ? r.c_addr : kCAddr, kR, r.n, r.ch,
                                             r.h, r.w, kZero4, kZero4, kZero4, 0, 0, r.c_const, ss,
                                             sign, prec, r.op, r.rm, env->node);
  } else if (r.op == AR_MAC && r.c_addr != 0) {
    // The accumulate control word travels in C_addr, which the two-operand
    // encoders leave 0: encode, set the word by hand, then run.
    const int prec[3] = {r.a_prec, r.b_prec, r.r_prec};
    // Keeps the encoder from executing the command at once. Otherwise it would run with a control
    // word of 0 and change R before the patched copy accumulates onto it.
    forbid_atomic_cmodel();
    atomic_tensor_arithmetic_with_round_gen_cmd(kA, kB, kR, r.n, r.ch, r.h, r.w, kZero4, kZero4,
                                                kZero4, 0, 0, ss, sign, prec, r.op, r.rm,
                                                env->node);
    use_atomic_cmodel();
    // The command just encoded is the last 16 words of the buffer. It is patched in a copy, and
    // word 8 is the right one because 8 * 32 = 256, the first bit of C_addr.
    std::vector<uint32_t> cmd(env->bdc_buf.end() - 16, env->bdc_buf.end());
    cmd[8] = r.c_addr;  // C_addr: short bits 256-287
    cmodel_call_atomic(0, cmd.data(), ENGINE_BD);
  } else {
    const int prec[3] = {r.a_prec, r.b_prec, r.r_prec};
    atomic_tensor_arithmetic_with_round_gen_cmd(kA, kB, kR, r.n, r.ch, r.h, r.w, kZero4, kZero4,
                                                kZero4, 0, 0, ss, sign, prec, r.op, r.rm,
                                                env->node);
  }
  return ar_get_words(r.n, r.ch, r.h, r.w, kR, r.r_prec);
}

// Builds a two-operand run on a single element. A two-operand command has no C, so C's width is
// just a filler.
IntRun two(int op, int ap, int bp, int rp, int as, int bs, int rm, uint32_t a, uint32_t b,
           uint32_t old = 0) {
  return IntRun{op, ap, bp, INT8, rp, as, bs, rm, 2, {a}, {b}, {old}, {}};
}

// Builds a single-element run where A, B and R share one width and C is an INT8 shift amount. A
// positive s shifts left and a negative one shifts right with rounding; the mask stores -1 as
// 0xFF.
IntRun tern(int op, int p, int as, int bs, int rm, uint32_t a, uint32_t b, int s) {
  return IntRun{op, p, p, INT8, p, as, bs, rm, 3, {a}, {b}, {0}, {static_cast<uint32_t>(s) & 0xFF}};
}

// A negative rp means R has A's width. Zero could not serve as that marker, because INT8 is itself
// 0.
IntRun one(int op, int p, int as, uint32_t a, int rp = -1) {
  return IntRun{op, p, p, INT8, rp < 0 ? p : rp, as, 0, 0, 1, {a}, {}, {0}, {}};
}

TEST(ArInt, WorkedCases) {
  ArEnv env;
  struct Case {
    const char* what;
    IntRun run;
    // Compared with R's bits without sign extension, so a negative result is written as its
    // pattern: 100 + 100 in INT8 is 0xC8, not -56.
    uint32_t want;
  };
  // 5 > 3 selects 0x7F. The copy with A = 3 compares 3 > 3, so it also pins down that a tie gives
  // 0.
  IntRun sg = two(AR_SG, INT8, INT8, INT8, 1, 1, 0, 5, 3);
  sg.c_addr = 0x7F;
  IntRun sg_no = sg;
  sg_no.a = {3};
  // Some of the arithmetic: 10 - 200 = -190 clamps to -128 (0x80) even for unsigned operands.
  // Halves go to the even neighbour, so 5 / 2 = 2.5 gives 2 and 7 / 2 = 3.5 gives 4. A left shift
  // counts modulo 32, so 33 turns 3 + 2 into 10. Mul high on INT32 drops 31 bits: 2^30 * 2^30
  // becomes 2^29, while the square of -2^31 becomes 2^31 and saturates. The accumulates reach
  // 30000 + 10000 = 40000, which either clamps to 32767 or wraps to 40000 - 65536 = -25536.
  const Case cases[] = {
      {"add wraps", two(AR_ADD, INT8, INT8, INT8, 1, 1, 0, 100, 100), 0xC8},
      {"signed add saturates", two(AR_ADD_SAT, INT8, INT8, INT8, 1, 1, 0, 100, 100), 127},
      {"unsigned add saturates", two(AR_ADD_SAT, INT8, INT8, INT8, 0, 0, 0, 100, 100), 200},
      {"unsigned sub saturates signed", two(AR_SUB_SAT, INT8, INT8, INT8, 0, 0, 0, 10, 200), 0x80},
      {"5 >> 1 to even", tern(AR_ADD, INT8, 1, 1, RM_HALF_TO_EVEN, 3, 2, -1), 2},
      {"7 >> 1 to even", tern(AR_ADD, INT8, 1, 1, RM_HALF_TO_EVEN, 3, 4, -1), 4},
      {"shift 33 is 1", tern(AR_ADD, INT8, 1, 1, RM_HALF_TO_EVEN, 3, 2, 33), 10},
      {"mul sat into INT16", two(AR_MUL_SAT, INT16, INT16, INT16, 1, 1, 0, 300, 300), 32767},
      {"mul sat into INT32", two(AR_MUL_SAT, INT16, INT16, INT32, 1, 1, 0, 300, 300), 90000},
      {"mul high", two(AR_MUL_HIGH, INT32, INT32, INT32, 1, 1, 0, 0x40000000, 0x40000000),
       0x20000000},
      {"mul high saturates", two(AR_MUL_HIGH, INT32, INT32, INT32, 1, 1, 0, 0x80000000, 0x80000000),
       0x7FFFFFFF},
      {"-7 >> 1 toward zero",
       two(AR_ARITHMETIC_SHIFT, INT8, INT8, INT8, 1, 1, RM_TOWARDS_ZERO, 0xF9, 0xFF), 0xFD},
      {"-7 >> 1 down", two(AR_ARITHMETIC_SHIFT, INT8, INT8, INT8, 1, 1, RM_DOWN, 0xF9, 0xFF), 0xFC},
      {"logical shift ignores A's sign",
       two(AR_LOGICAL_SHIFT, INT8, INT8, INT8, 1, 1, 0, 0xF0, 0xFC), 0x0F},
      {"rotate left", two(AR_ROTATE, INT8, INT8, INT8, 0, 1, 0, 0x81, 1), 0x03},
      {"rotate right", two(AR_ROTATE, INT8, INT8, INT8, 0, 1, 0, 0x81, 0xFF), 0xC0},
      {"first one of 0x0100", one(AR_GET_FIRST_ONE, INT16, 0, 0x0100), 7},
      {"first one of 0", one(AR_GET_FIRST_ONE, INT16, 0, 0), 16},
      {"first zero of 0xE0", one(AR_GET_FIRST_ZERO, INT8, 0, 0xE0), 3},
      {"abs of -128", one(AR_ABS, INT8, 1, 0x80), 0x80},
      {"abs of -5", one(AR_ABS, INT16, 1, 0xFFFB), 5},
      {"not", one(AR_NOT, INT16, 1, 0x00F0), 0xFF0F},
      {"select greater", sg, 0x7F},
      {"select not greater", sg_no, 0},
      {"mac saturates INT8 products into INT16",
       two(AR_MAC, INT8, INT8, INT16, 1, 1, 0, 100, 100, 30000), 32767},
      {"mac of INT16 operands wraps", two(AR_MAC, INT16, INT16, INT16, 1, 1, 0, 100, 100, 30000),
       static_cast<uint16_t>(-25536)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.want, run(&env, c.run)[0]);
  }
}

TEST(ArInt, ClampUsesTheChannelsPairOfBounds) {
  ArEnv env;
  IntRun r{AR_CLAMP, INT8, INT8, INT8, INT8, 1, 1, 0, 3, {}, {}, {}, {}};
  r.ch = 2, r.w = 4;
  r.a = {0xF6, 0, 5, 100, 0xF6, 0, 5, 100};  // -10, 0, 5, 100 in both channels
  // run() writes B for every opd above 1, so a clamp still needs one word of B per element.
  r.b = std::vector<uint32_t>(8, 0);
  r.old = std::vector<uint32_t>(8, 0);
  // The bounds are signed here because A is, which makes 0xFE mean -2. The same four A values then
  // come out as -2, 0, 3, 3 in channel 0 and 1, 1, 5, 50 in channel 1.
  r.c = {0xFE, 3, 1, 50};  // channel 0: [-2, 3]; channel 1: [1, 50]
  EXPECT_EQ((std::vector<uint32_t>{0xFE, 0, 3, 3, 1, 1, 5, 50}), run(&env, r));
}

TEST(ArInt, ClampWithCrossedBoundsIsFatal) {
  auto clamp = [] {
    ArEnv env;
    // The operands have to be unsigned for this pair to be crossed: 200 > 100. Read as signed
    // INT8, 200 would be -56 and the bounds would be in order.
    IntRun r{AR_CLAMP, INT8, INT8, INT8, INT8, 0, 0, 0, 3, {1, 2}, {0, 0}, {0, 0}, {200, 100}};
    r.w = 2;
    run(&env, r);
  };
  // The pattern accepts any digits after the function name, but it quotes the function and the
  // asserted expression, so renaming either one means changing this text too.
  EXPECT_EXIT(IN_CHILD(clamp()), testing::ExitedWithCode(kAssertStatus),
              "tensor_calculate_core_fixed_point: [0-9]+: pu8_C\\[c1_idx\\] <= pu8_C\\[c2_idx\\]");
}

TEST(ArInt, MaxOfMixedSignsIsFatal) {
  auto max = [] {
    ArEnv env;
    // A is signed and B is not. The random plan below adds max and min only for equal signs, since
    // a mixed pair would end the whole test program there.
    run(&env, two(AR_MAX, INT8, INT8, INT8, 1, 0, 0, 1, 2));
  };
  EXPECT_EXIT(IN_CHILD(max()), testing::ExitedWithCode(kAssertStatus),
              "p_param->A_sign == p_param->B_sign");
}

// Runs after kArRoundingPy (math, Fraction, HALF, round_signed).
const char kIntOracle[] = R"PY(
import numpy as np

INT8, INT16, INT32 = 0, 3, 4

def width(p): return 8 if p == INT8 else 16 if p == INT16 else 32
def mask(w): return (1 << w) - 1
def ext(v, w, s):
    v &= mask(w)
    return v - (1 << w) if s and v >> (w - 1) else v
def sat(v, w, signed):
    lo, hi = (-(1 << (w - 1)), (1 << (w - 1)) - 1) if signed else (0, mask(w))
    return min(max(v, lo), hi)
def rshift(v, k, mode):
    return v if k <= 0 else round_signed(Fraction(v, 1 << min(k, 63)), mode)
def shift(v, s, mode):
    return v << (s % 32) if s >= 1 else rshift(v, -s, mode)
def s8(v): return ext(v, 8, True)

def element(op, ap, bp, cp, rp, asg, bsg, rm, opd, cconst, caddr, ra, rb, rold, s):
    wa, wb, wr = width(ap), width(bp), width(rp)
    a, b = ext(ra, wa, asg), ext(rb, wb, bsg)
    ua = ra & mask(wa)
    signed = bool(asg or bsg)
    tern = opd == 3
    if op in (0, 2, 3, 15, 16):
        v = a * b if op == 0 else a + b if op in (2, 15) else a - b
        if tern: v = shift(v, s, rm)
        if op == 15: v = sat(v, wr, signed)
        if op == 16: v = sat(v, wr, True)
        return v & mask(wr)
    if op == 20:
        p = a * b
        if tern and not (s >= 1 and abs(p) >= 0xffffffff): p = shift(p, s, rm)
        return sat(p, wr, signed) & mask(wr)
    if op == 4: return max(a, b) & mask(wr)
    if op == 5: return min(a, b) & mask(wr)
    if op == 7: return (ra & rb) & mask(wa)
    if op == 8: return (ra | rb) & mask(wa)
    if op == 9: return (ra ^ rb) & mask(wa)
    if op == 1: return ~ra & mask(wa)
    if op == 6: return shift(ua, s8(rb), rm) & mask(wr)
    if op == 21: return shift(a, s8(rb), rm) & mask(wr)
    if op == 22:
        w = 8 if rp == INT8 else 32 if rp in (INT32, 2) else 16
        x, k = a & mask(w), s8(rb) % w
        return ((x << k) | (x >> (w - k))) & mask(w)
    if op == 23:
        wh = 32 if rp == INT32 else 16 if rp == INT16 else 8
        return sat(rshift(a * b, wh - 1, rm), wr, signed) & mask(wr)
    if op == 18:
        r16 = rp == INT16
        old = ext(rold, 16 if r16 else 32, signed)
        if r16: old <<= caddr & 0x3f
        z = rshift(old + a * b, (caddr >> 8) & 0xff, rm)
        if r16 and ap == INT8 and bp == INT8: z = sat(z, 16, signed)
        return z & mask(16 if r16 else 32)
    if op in (10, 11, 13):
        hit = a > b if op == 10 else a == b if op == 11 else a < b
        w = 8 if rp == INT8 else 32 if rp in (INT32, 2) else 16
        return caddr & mask(w) if hit else 0
    if op == 19: return ua
    if op == 26: return (abs(a) if asg else a) & mask(wa)
    if op == 29: return wa - ua.bit_length()
    if op == 30: return wa - ((~ua) & mask(wa)).bit_length()
    raise SystemExit('op %d' % op)

data = np.fromfile('in.bin', dtype='<u4').tolist()
out = []
pos = 0
while pos < len(data):
    op, ap, bp, cp, rp, asg, bsg, rm, opd, cconst, caddr, count, ch, hw = data[pos:pos + 14]
    pos += 14
    a, b, old = data[pos:pos + count], data[pos + count:pos + 2 * count], data[pos + 2 * count:pos + 3 * count]
    pos += 3 * count
    cv = data[pos:pos + ch]
    pos += ch
    for i in range(count):
        c = i // hw % ch
        s = s8(caddr if cconst else cv[c]) if opd == 3 else 0
        out.append(element(op, ap, bp, cp, rp, asg, bsg, rm, opd, cconst, caddr, a[i], b[i], old[i], s))
np.array(out, dtype='<u4').tofile('out.bin')
)PY";

// Builds a plan of random commands, runs each one, and packs inputs and settings into one file, so
// a single Python process judges them all. The seed is fixed, but a new entry in the middle of the
// plan changes the random data and rounding modes of those after it.
TEST(ArInt, OpsMatchTheIntegerModel) {
  AR_REQUIRE_NUMPY();
  ArEnv env;
  std::mt19937 rng(3);
  const int kN = 2, kCh = 3, kH = 2, kW = 6, kCount = kN * kCh * kH * kW;
  auto values = [&](int prec, bool small_shift) {
    std::vector<uint32_t> v(kCount);
    for (uint32_t& x : v) {
      x = rng();
      // A quarter of the draws are edge values: either 0 to 3, or 0x7FFFFFFF to 0x80000001. After
      // the mask below, the second group straddles the sign change in INT32 and becomes all ones,
      // 0 or 1 in the narrower widths.
      if (rng() % 4 == 0) x = (rng() % 2) ? 0x7FFFFFFF + (rng() % 3) : rng() % 4;  // edges
      // Amounts from -40 to 40 go past 32 both ways, covering left counts that wrap and right
      // shifts longer than the value. The cast to int comes before the subtraction so that it can
      // go negative.
      if (small_shift) x = static_cast<uint32_t>(static_cast<int>(rng() % 81) - 40);
      x &= prec == INT8 ? 0xFF : prec == INT16 ? 0xFFFF : 0xFFFFFFFF;
    }
    return v;
  };
  std::vector<IntRun> plan;
  // Appends one command with fresh data. The rounding mode comes from the entry's position in the
  // plan, so successive entries cycle through modes 0 to 6. The values() calls stand in a braced
  // list, which fixes their order and keeps the data repeatable.
  auto add = [&](int op, int ap, int bp, int cp, int rp, int as, int bs, int opd, bool shift_b) {
    IntRun r{op,
             ap,
             bp,
             cp,
             rp,
             as,
             bs,
             static_cast<int>(plan.size() % 7),
             opd,
             values(ap, false),
             values(bp, shift_b),
             values(rp, false),
             {}};
    // Makes B equal to A's low bits at every seventh element, 11 of the 72. Random wide values
    // hardly ever match, so without this the equal select would seldom be seen to hit. In the
    // shift ops it replaces the small amount with an arbitrary one.
    for (int i = 0; i < kCount; i += 7)
      r.b[i] = r.a[i] & (bp == INT8 ? 0xFF : bp == INT16 ? 0xFFFF : ~0u);
    r.n = kN, r.ch = kCh, r.h = kH, r.w = kW;
    for (int c = 0; c < kCh; ++c)
      r.c.push_back(static_cast<uint32_t>(static_cast<int>(rng() % 81) - 40) &
                    (cp == INT8    ? 0xFF
                     : cp == INT16 ? 0xFFFF
                                   : ~0u));
    // For an accumulate the low six bits shift the old value left, which the model applies only to
    // an INT16 R, and the bits from 8 up shift the sum right. For example, 0x0203 means old << 3,
    // then the sum >> 2. A word of 0 takes the ordinary encoder path in run().
    r.c_addr = is_select(op) ? rng() : op == AR_MAC ? (rng() % 48) | ((rng() % 12) << 8) : 0;
    plan.push_back(r);
  };
  const int precs[] = {INT8, INT16, INT32};
  const int signs[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  for (const auto& s : signs) {
    for (int p : precs) {
      // R's width varies independently of the operands', so narrowing, equal and widening results
      // are all covered.
      for (int op : {AR_MUL, AR_ADD, AR_SUB, AR_ADD_SAT, AR_SUB_SAT, AR_MUL_SAT, AR_MUL_HIGH})
        for (int rp : precs) add(op, p, p, INT8, rp, s[0], s[1], 2, false);
      if (s[0] == s[1])
        for (int op : {AR_MAX, AR_MIN}) add(op, p, p, INT8, p, s[0], s[1], 2, false);
      for (int op : {AR_AND, AR_OR, AR_XOR}) add(op, p, p, INT8, p, s[0], s[1], 2, false);
      for (int op : {AR_LOGICAL_SHIFT, AR_ARITHMETIC_SHIFT})
        for (int rp : precs) add(op, p, INT8, INT8, rp, s[0], s[1], 2, true);
      add(AR_ROTATE, p, INT8, INT8, p, s[0], s[1], 2, true);
      for (int bp : precs) add(AR_MUL, p, bp, INT8, INT32, s[0], s[1], 2, false);
      // Here it is the width of the shift amounts in C that varies. The model reads just their low
      // 8 bits as a signed number, whatever that width is.
      for (int cp : precs)
        for (int op : {AR_MUL, AR_ADD, AR_SUB, AR_ADD_SAT, AR_SUB_SAT, AR_MUL_SAT})
          add(op, p, p, cp, p, s[0], s[1], 3, false);
      // Selects are planned only with an R no wider than A. They pass opd 3, but run() recognises
      // them by op first, so the per-channel C is not written for them.
      for (int rp : precs)
        if (ar_bytes_of(rp) <= ar_bytes_of(p))
          for (int op : {AR_SG, AR_SE, AR_SL}) add(op, p, p, rp, rp, s[0], s[1], 3, false);
      add(AR_MAC, p, p, INT8, INT16, s[0], s[1], 2, false);
      add(AR_MAC, p, INT8, INT8, INT32, s[0], s[1], 2, false);
    }
    // Draws another set of data for INT8 products summed into INT16, the one accumulate that
    // saturates instead of wrapping.
    add(AR_MAC, INT8, INT8, INT8, INT16, s[0], s[1], 2, false);
  }
  for (int p : precs)
    for (int as : {0, 1}) {
      for (int op : {AR_NOT, AR_COPY, AR_ABS}) add(op, p, p, INT8, p, as, 0, 1, false);
      for (int rp : precs)
        if (ar_bytes_of(rp) <= ar_bytes_of(p))
          for (int op : {AR_GET_FIRST_ONE, AR_GET_FIRST_ZERO})
            add(op, p, p, INT8, rp, 0, 0, 1, false);
    }
  {
    // Copies the first entry, which is an INT8 multiply, and turns it into an add with a constant
    // C. The shift amount is the low byte of c_addr, 0xFD = -3, so each sum is shifted right by 3
    // and rounded up. The upper bytes are set to show that they are ignored.
    IntRun r = plan[0];  // a constant shift amount
    r.op = AR_ADD, r.opd = 3, r.c_const = 1, r.c_addr = 0xABCDEFFD, r.a_sign = 1, r.rm = RM_UP;
    plan.push_back(r);
  }

  std::vector<std::vector<uint32_t>> got;
  std::vector<uint8_t> in;
  for (IntRun& r : plan) {
    // Each record is ten settings, c_addr and three counts, 14 words in all, followed by A, B, the
    // old R and one C value per channel. The Python reader slices by these exact sizes, so a field
    // added here must be added there in the same place.
    got.push_back(run(&env, r));
    for (uint32_t v :
         {r.op, r.a_prec, r.b_prec, r.c_prec, r.r_prec, r.a_sign, r.b_sign, r.rm, r.opd, r.c_const})
      ar_put_u32(&in, static_cast<uint32_t>(v));
    ar_put_u32(&in, r.c_addr);
    for (int v : {kCount, kCh, kH * kW}) ar_put_u32(&in, static_cast<uint32_t>(v));
    for (const auto* vec : {&r.a, &r.b, &r.old})
      for (uint32_t x : *vec) ar_put_u32(&in, x);
    for (int c = 0; c < kCh; ++c) ar_put_u32(&in, r.c.empty() ? 0 : r.c[c]);
  }
  std::vector<uint8_t> out;
  ASSERT_TRUE(ar_run_oracle(std::string(kArRoundingPy) + kIntOracle, in, &out));
  // Each element comes back as one 4-byte word. Checking the total first keeps the indexing below
  // inside the output.
  ASSERT_EQ(plan.size() * kCount * 4, out.size());
  size_t k = 0;
  int failures = 0;
  for (size_t p = 0; p < plan.size(); ++p)
    for (int i = 0; i < kCount; ++i, ++k) {
      const uint32_t want = ar_get_u32(out, k);
      const IntRun& r = plan[p];
      // Only the first 20 mismatches are printed, but the counter goes on, so the final check
      // reports the full number.
      if (want != got[p][i] && failures++ < 20)
        ADD_FAILURE() << "op " << r.op << " precs " << r.a_prec << "," << r.b_prec << ","
                      << r.c_prec << "," << r.r_prec << " signs " << r.a_sign << r.b_sign << " rm "
                      << r.rm << " opd " << r.opd << " element " << i << std::hex << ": A 0x"
                      << r.a[i] << " B 0x" << r.b[i] << " old 0x" << r.old[i] << " gives 0x"
                      << got[p][i] << ", want 0x" << want;
    }
  EXPECT_EQ(0, failures);
}

}  // namespace

// B's dense index under every combination of broadcast dimensions, for every
// element of R's shape, against the index with one division per dimension
// (n mod N_B, h mod H_B, w mod W_B) that the element loops used before.
TEST(ArInt, BroadcastIndexOfBMatchesTheDivisionForm) {
  // The shapes mix extents of 1, where broadcasting changes nothing, with odd extents and a
  // 64-channel case, so that a wrong stride in any dimension shows up.
  const int shapes[][4] = {{1, 1, 1, 1}, {3, 2, 4, 5}, {2, 64, 1, 7}, {5, 1, 3, 1}};
  for (const auto& s : shapes)
    for (int bits = 0; bits < 8; ++bits) {
      tensor_arithmetic_param p;
      std::memset(&p, 0, sizeof(p));
      p.N = s[0];
      p.C = s[1];
      p.H = s[2];
      p.W = s[3];
      p.B_n_bcast = bits & 1;
      p.B_h_bcast = (bits >> 1) & 1;
      p.B_w_bcast = (bits >> 2) & 1;
      // A broadcast dimension of B has extent 1. Channels have no such flag here, so C stays at
      // full size in the index.
      const uint64_t nb = p.B_n_bcast ? 1 : p.N, hb = p.B_h_bcast ? 1 : p.H,
                     wb = p.B_w_bcast ? 1 : p.W;
      for (int n = 0; n < p.N; ++n)
        for (int c = 0; c < p.C; ++c)
          for (int h = 0; h < p.H; ++h)
            for (int w = 0; w < p.W; ++w) {
              // For shape 3x2x4x5 with only h broadcast, the element n=1, c=1, h=2, w=3 gives ((1
              // * 2 + 1) * 1 + 0) * 5 + 3 = 18.
              const uint64_t want =
                  ((static_cast<uint64_t>(n) % nb * p.C + c) * hb + static_cast<uint64_t>(h) % hb) *
                      wb +
                  static_cast<uint64_t>(w) % wb;
              ASSERT_EQ(want, ar_b_index(&p, n, c, h, w))
                  << "shape " << s[0] << "x" << s[1] << "x" << s[2] << "x" << s[3] << " broadcast "
                  << bits << " at " << n << "," << c << "," << h << "," << w;
            }
    }
}

// The integer element loop itself (running indexes, compiled per op) under
// every combination of B's broadcast dimensions: each element of R is A's
// element plus, or XOR, B's element at the division-form index, with the
// 32-bit wrap.
TEST(ArInt, ElementLoopReadsBroadcastBAtTheDivisionIndex) {
  const int shapes[][4] = {{3, 2, 4, 5}, {2, 3, 1, 7}, {1, 64, 1, 1}, {2, 1, 3, 1}};
  std::mt19937 rng(11);
  for (const auto& s : shapes)
    for (int bits = 0; bits < 8; ++bits)
      for (int op : {AR_ADD, AR_XOR}) {
        tensor_arithmetic_param p;
        std::memset(&p, 0, sizeof(p));
        p.N = s[0], p.C = s[1], p.H = s[2], p.W = s[3];
        // With every width at 32 bits, the uint32_t arrays below can be handed over directly as
        // the packed element data.
        p.A_prec = p.B_prec = p.C_prec = p.R_prec = INT32;
        p.A_sign = p.B_sign = 1;
        p.opd_num = 2;
        p.op = op;
        p.B_n_bcast = bits & 1, p.B_h_bcast = (bits >> 1) & 1, p.B_w_bcast = (bits >> 2) & 1;
        const uint64_t nb = p.B_n_bcast ? 1 : p.N, hb = p.B_h_bcast ? 1 : p.H,
                       wb = p.B_w_bcast ? 1 : p.W;
        // B is allocated at its broadcast size, not at R's, and R starts with a fixed pattern so
        // that an element the loop skips stands out.
        std::vector<uint32_t> a(static_cast<size_t>(p.N) * p.C * p.H * p.W),
            b(nb * p.C * hb * wb), r(a.size(), 0xDEADBEEFu);
        for (uint32_t& x : a) x = rng();
        for (uint32_t& x : b) x = rng();
        ASSERT_EQ(1, tensor_calculate_core_fixed_point(a.data(), b.data(), nullptr, r.data(), &p));
        size_t i = 0;
        for (int n = 0; n < p.N; ++n)
          for (int c = 0; c < p.C; ++c)
            for (int h = 0; h < p.H; ++h)
              for (int w = 0; w < p.W; ++w, ++i) {
                const uint64_t j = ((n % nb * p.C + c) * hb + h % hb) * wb + w % wb;
                // Unsigned addition wraps modulo 2^32, the same bits a signed 32-bit wrap gives,
                // so the sign flags need no separate expectation.
                const uint32_t want = op == AR_ADD ? a[i] + b[j] : a[i] ^ b[j];
                ASSERT_EQ(want, r[i]) << "op " << op << " shape " << s[0] << "x" << s[1] << "x"
                                      << s[2] << "x" << s[3] << " broadcast " << bits << " at "
                                      << n << "," << c << "," << h << "," << w;
              }
      }
}

// Sums and differences at each width, A, B and R of one width (the loop of
// that width) or R wider: every sign pair, B constant, dense or broadcast
// along w, each word of R the integer model's value modulo R's width, and
// nothing written past R.
TEST(ArInt, AddAndSubtractWrapAtEveryWidth) {
  std::mt19937 rng(29);
  const int widths[] = {8, 16, 32};
  auto prec_of = [](int w) { return w == 8 ? INT8 : w == 16 ? INT16 : INT32; };
  for (int wa : widths)
    for (int wr : widths) {
      // Only results at least as wide as the operands are tested, which leaves six width pairs.
      if (wr < wa) continue;
      for (int op : {AR_ADD, AR_SUB})
        for (int signs = 0; signs < 4; ++signs)
          for (int b_kind = 0; b_kind < 3; ++b_kind) {  // constant, dense, broadcast along w
            tensor_arithmetic_param p;
            std::memset(&p, 0, sizeof(p));
            // An odd width of 37 leaves a remainder for any loop that works in blocks of 2, 4, 8
            // or more elements.
            p.N = 2, p.C = 3, p.H = 1, p.W = 37;
            p.A_prec = p.B_prec = prec_of(wa);
            p.C_prec = INT8;
            p.R_prec = prec_of(wr);
            p.A_sign = signs & 1, p.B_sign = signs >> 1;
            p.opd_num = 2;
            p.op = op;
            p.B_is_const = b_kind == 0;
            p.B_w_bcast = b_kind == 2;
            const size_t count = static_cast<size_t>(p.N) * p.C * p.H * p.W;
            // Shifting a 32-bit value by 32 is undefined, so the full-width mask is a case of its
            // own.
            const uint32_t am = wa == 32 ? ~0u : (1u << wa) - 1u;
            std::vector<uint32_t> a(count), b(count);
            // About a third of A is all ones or the largest positive value, and a third of B is
            // all ones or the most negative. In INT8 this produces pairs such as 127 - (-128) =
            // 255, which needs a ninth bit when signed: it wraps to -1 in an INT8 R but stays 255
            // in an INT16 one.
            for (uint32_t& x : a) x = rng() % 3 == 0 ? (rng() % 2 ? am : am >> 1) : rng() & am;
            for (uint32_t& x : b)
              x = rng() % 3 == 0 ? (rng() % 2 ? am : (am >> 1) + 1) : rng() & am;
            p.B_addr = rng();  // a constant B takes its low bits only
            // The host arrays hold each element in its own width.
            auto packed = [wa](const std::vector<uint32_t>& v) {
              // The buffer has room for four bytes per element plus four more, whatever the width,
              // and the bytes are laid down low one first.
              std::vector<uint8_t> bytes(v.size() * 4 + 4);
              for (size_t i = 0; i < v.size(); ++i)
                for (int k = 0; k < wa / 8; ++k)
                  bytes[i * (wa / 8) + k] = static_cast<uint8_t>(v[i] >> (8 * k));
              return bytes;
            };
            const std::vector<uint8_t> ab = packed(a), bb = packed(b);
            // R is sized for 32-bit elements plus 8 guard bytes and filled with 0xEE, so a narrow
            // R leaves a long stretch in which stray writes can be seen.
            std::vector<uint8_t> r(count * 4 + 8, 0xEE);
            ASSERT_EQ(1,
                      tensor_calculate_core_fixed_point(ab.data(), bb.data(), nullptr, r.data(), &p));
            auto ext = [](uint32_t v, int w, bool s) {
              const uint64_t m = w == 32 ? 0xFFFFFFFFull : (1ull << w) - 1;
              v &= static_cast<uint32_t>(m);
              // Subtracts 2^w when the top bit is set: 0xFF at width 8 becomes 255 - 255 - 1 = -1.
              // The 64-bit type leaves room for the exact sum or difference of two 32-bit values.
              return s && (v >> (w - 1)) ? static_cast<int64_t>(v) - static_cast<int64_t>(m) - 1
                                         : static_cast<int64_t>(v);
            };
            const int rb = wr / 8;
            for (size_t i = 0; i < count; ++i) {
              // Broadcast along w, B has one element per row of 37, so element 40 of A pairs with
              // b[1].
              const uint32_t bw = b_kind == 0 ? p.B_addr : b_kind == 1 ? b[i] : b[i / p.W];
              const int64_t x = ext(a[i], wa, p.A_sign), y = ext(bw, wa, p.B_sign);
              // Converting a negative result to uint64_t keeps it modulo 2^64, so masking to R's
              // width gives the wrapped value: 10 - 200 = -190 becomes 0x42 in 8 bits.
              const uint64_t want = static_cast<uint64_t>(op == AR_ADD ? x + y : x - y);
              uint64_t got = 0;
              // Puts the element together byte by byte, so one comparison serves all three widths
              // of R.
              for (int k = 0; k < rb; ++k) got |= static_cast<uint64_t>(r[i * rb + k]) << (8 * k);
              ASSERT_EQ(want & (wr == 32 ? 0xFFFFFFFFull : (1ull << wr) - 1), got)
                  << "op " << op << " widths " << wa << "," << wr << " signs " << signs
                  << " B kind " << b_kind << " element " << i;
            }
            // With INT8 results the check starts at byte 222 of 896, so it also catches a loop
            // that stores elements wider than R's.
            for (size_t k = count * rb; k < r.size(); ++k) ASSERT_EQ(0xEE, r[k]) << "byte " << k;
          }
    }
}
