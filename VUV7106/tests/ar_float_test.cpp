// Floating-point tensor arithmetic: FP32, FP16 and BF16 ops run as commands
// through the encoders, checked against numpy (with the chip's
// flush-to-zero) and against hand-worked cases of the chip's odd corners.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "ar_test_util.h"
#include "atomic_tensor_arithmetic_gen_cmd.h"
#include "cmodel_memory.h"
#include "mac_kernels.h"
#include "tensor_arithmetic_core.h"

namespace {

// The tensors start 0x4000 bytes apart. A larger shape must keep each one's share of local memory
// below that, or A runs into B and B into R.
constexpr uint32_t kA = 0x0, kB = 0x4000, kR = 0x8000;
constexpr int kZero4[4] = {0, 0, 0, 0};

// The tests fill this by position, so the order of the fields up to r_prec matters. Each vector
// holds n * c * h * w raw bit patterns, one word per element even for the 16-bit precisions.
struct FloatRun {
  int prec, op;
  std::vector<uint32_t> a, b, old;
  uint32_t sel = 0;
  int r_prec = -1;  // select ops: R's precision; else A's
  int iter = 1;
  int n = 1, c = 1, h = 1, w = 1;
};

// Runs one command through the encoder its op belongs to; returns R.
std::vector<uint32_t> run(ArEnv* env, const FloatRun& f) {
  const int rp = f.r_prec < 0 ? f.prec : f.r_prec;
  ar_put_words(f.a, f.n, f.c, f.h, f.w, kA, f.prec);
  // One-operand ops leave b empty, and then nothing is written at kB.
  if (!f.b.empty()) ar_put_words(f.b, f.n, f.c, f.h, f.w, kB, f.prec);
  // R is loaded before the command because multiply-accumulate adds to what is already there. It
  // also makes a second run of the same FloatRun start from the same state.
  ar_put_words(f.old, f.n, f.c, f.h, f.w, kR, rp);
  const int ss[3] = {0, 0, 0}, sign[2] = {0, 0};
  switch (f.op) {
    case AR_SG:
    case AR_SE:
    case AR_SL: {
      // A select names two precisions, A's and R's, and takes sel as a constant in place of a
      // third tensor.
      const int prec[2] = {f.prec, rp};
      atomic_tensor_arithmetic_select_gen_cmd(kA, kB, f.sel, kR, f.n, f.c, f.h, f.w, kZero4, kZero4,
                                              kZero4, 0, 0, ss, sign, prec, f.op, env->node);
      break;
    }
    case AR_COPY:
    case AR_ABS:
      atomic_tensor_arithmetic_single_opd_gen_cmd(kA, kR, f.n, f.c, f.h, f.w, kZero4, kZero4, 0, ss,
                                                  0, f.prec, f.op, env->node);
      break;
    case AR_DIV:
      // The divider has no precision argument and checks its addresses as FP32, so f.prec has to
      // be FP32 for the operands to be stored the way the command reads them.
      atomic_tensor_arithmetic_div_gen_cmd(kA, kB, kR, f.n, f.c, f.h, f.w, kZero4, kZero4, kZero4,
                                           0, 0, ss, f.iter, env->node);
      break;
    default: {
      const int prec[3] = {f.prec, f.prec, f.prec};
      atomic_tensor_arithmetic_gen_cmd(kA, kB, kR, f.n, f.c, f.h, f.w, kZero4, kZero4, kZero4, 0, 0,
                                       ss, sign, prec, f.op, env->node);
    }
  }
  return ar_get_words(f.n, f.c, f.h, f.w, kR, rp);
}

TEST(ArFloat, WorkedCorners) {
  ArEnv env;
  struct Case {
    const char* what;
    int prec, op;
    uint32_t a, b, old, want;
  };
  const uint32_t kNaN = 0x7FC00000, kTwo = 0x40000000;
  // Some rows worked out. BF16 0x3F78 * 0x0084 is 0.96875 * 1.03125 = 0.99902 times the smallest
  // normal, close enough to round up to 0x0080. For the FP32 multiply-accumulate, (1 + 2^-23)^2
  // rounds to 1 + 2^-22 before the old R cancels it to 0; a fused step would leave 2^-46. In the
  // last row A - B is a denormal that flushes to +0, which is not above zero, so B - A is taken
  // and flushes to -0.
  const Case cases[] = {
      {"fp16 1 + 2^-10", FP16, AR_ADD, 0x3C00, 0x1400, 0, 0x3C01},
      {"fp16 overflow", FP16, AR_ADD, 0x7BFF, 0x7BFF, 0, 0x7C00},
      {"fp16 NaN", FP16, AR_ADD, 0x7E00, 0x3C00, 0, 0x7FFF},
      {"bf16 just below normal rounds up", BFP16, AR_MUL, 0x3F78, 0x0084, 0, 0x0080},
      {"bf16 far below normal flushes", BFP16, AR_MUL, 0x3D80, 0x0080, 0, 0x0000},
      {"bf16 negative just below normal", BFP16, AR_MUL, 0xBF78, 0x0084, 0, 0x8080},
      {"max NaN, 2", FP32, AR_MAX, kNaN, kTwo, 0, kTwo},
      {"max 2, NaN", FP32, AR_MAX, kTwo, kNaN, 0, kNaN},
      {"min NaN, 2", FP32, AR_MIN, kNaN, kTwo, 0, kNaN},
      {"min 2, NaN", FP32, AR_MIN, kTwo, kNaN, 0, kTwo},
      {"max denormal, -0", FP32, AR_MAX, 0x00000001, 0x80000000, 0, 0x80000000},
      {"max denormal, -1 gives the flushed denormal", FP32, AR_MAX, 0x00000001, 0xBF800000, 0, 0},
      {"fp16 max keeps denormals", FP16, AR_MAX, 0x0001, 0x0000, 0, 0x0001},
      {"bf16 min flushes denormals", BFP16, AR_MIN, 0x8001, 0x3F80, 0, 0x8000},
      {"fp16 mac rounds the product first", FP16, AR_MAC, 0x3C01, 0x3C01, 0, 0x3C02},
      {"fp32 mac is not fused", FP32, AR_MAC, 0x3F800001, 0x3F800001, 0xBF800002, 0},
      {"mac adds the old R", FP32, AR_MAC, kTwo, kTwo, 0x3F800000, 0x40A00000},
      {"abs keeps NaN payloads", FP32, AR_ABS, 0xFFC00000, 0, 0, 0x7FC00000},
      {"fp16 abs", FP16, AR_ABS, 0xBC00, 0, 0, 0x3C00},
      {"copy", BFP16, AR_COPY, 0xFFC1, 0, 0, 0xFFC1},
      {"diff-abs", FP32, AR_DIFF_ABS, 0x3F800000, 0x40400000, 0, kTwo},
      {"diff-abs of NaN is B - A", FP16, AR_DIFF_ABS, 0x7E00, 0x3C00, 0, 0x7FFF},
      {"fp32 diff-abs flushed to zero gives the zero of B - A", FP32, AR_DIFF_ABS, 0x00800001,
       0x00800000, 0, 0x80000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The inner braces make one-element vectors, matching the default 1x1x1x1 shape.
    FloatRun f{c.prec, c.op, {c.a}, {c.b}, {c.old}};
    if (c.op == AR_ABS || c.op == AR_COPY) f.b.clear();
    // The streamed part is evaluated only on failure. It runs the command again, and since run()
    // reloads A, B and R it prints the value that failed.
    EXPECT_EQ(c.want, run(&env, f)[0]) << std::hex << "0x" << run(&env, f)[0];
  }
}

TEST(ArFloat, SelectsCompareAsTheChipDoes) {
  ArEnv env;
  struct Case {
    const char* what;
    int prec, op, r_prec;
    uint32_t a, b, sel, want;
  };
  // A select yields sel or 0. With a NaN on either side, equality compares the bit patterns, less
  // holds when the patterns differ, and greater never holds. An FP16 denormal is compared as the
  // nonzero value it is, while a BF16 one counts as zero. For an INT8 R, 0x1FF is cut to 0xFF.
  const Case cases[] = {
      {"+0 == -0", FP32, AR_SE, FP32, 0x00000000, 0x80000000, 0x12345678, 0x12345678},
      {"equal NaN patterns", FP32, AR_SE, FP32, 0x7FC00001, 0x7FC00001, 7, 7},
      {"different NaN patterns", FP32, AR_SE, FP32, 0x7FC00001, 0x7FC00002, 7, 0},
      {"greater with NaN", FP32, AR_SG, FP32, 0x7FC00000, 0x3F800000, 7, 0},
      {"less with NaN: patterns differ", FP32, AR_SL, FP32, 0x7FC00000, 0x3F800000, 7, 7},
      {"denormal equals zero", BFP16, AR_SE, BFP16, 0x0001, 0x0000, 0x3F80, 0x3F80},
      {"fp16 denormal is not zero", FP16, AR_SG, FP16, 0x0001, 0x0000, 0xABCD, 0xABCD},
      {"value cut to R's width", FP32, AR_SG, INT8, 0x40000000, 0x3F800000, 0x1FF, 0xFF},
      {"less", FP16, AR_SL, FP16, 0xC000, 0x3C00, 0x3C00, 0x3C00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FloatRun f{c.prec, c.op, {c.a}, {c.b}, {0}, c.sel, c.r_prec};
    EXPECT_EQ(c.want, run(&env, f)[0]);
  }
}

// The script repeats ops and precisions as bare numbers, which must equal the C++ enumerators
// written to in.bin. A record is six words (op, precision, count, iterations, sel, R precision)
// followed by A, B and the old R, and it yields count words in out.bin. narrow() also takes the
// step in binary64, where a product of two binary32 values is exact: a BF16 result just under the
// smallest normal rounds up to it, and others below flush to zero. Division estimates 1 /
// sqrt(|B|), refines it by Newton steps, squares it and multiplies by A with the combined sign.
const char kFloatOracle[] = R"PY(
import struct
import numpy as np

FP16, FP32, BFP16, INT8 = 1, 2, 5, 0

def f32(b):
    return np.array([b], dtype=np.uint32).view(np.float32)[0]

def bits(x):
    return int(np.array([x], dtype=np.float32).view(np.uint32)[0])

def is_nan(b):
    return (b >> 23) & 0xff == 0xff and b & 0x7fffff != 0

def flush(b):
    return b & 0x80000000 if (b >> 23) & 0xff == 0 else b

def widen(b, prec):
    if prec == FP32: return b
    if prec == BFP16: return b << 16
    f = np.array([b], dtype=np.uint16).view(np.float16).astype(np.float32)
    return 0xffc00000 if np.isnan(f[0]) else int(f.view(np.uint32)[0])

def to_bf16(b):
    e = (b >> 23) & 0xff
    if e == 0xff: return 0x7fff if b & 0x7fffff else b >> 16
    if e == 0: return (b >> 31) << 15
    hi, lo = b >> 16, b & 0xffff
    if lo > 0x8000 or (lo == 0x8000 and hi & 1): hi += 1
    return hi

def narrow(v, v64, prec):
    # v: binary32 result bits of one step, v64 the step in binary64
    if prec == FP32: return flush(v)
    if prec == FP16:
        if is_nan(v): return 0x7fff
        with np.errstate(all='ignore'):
            return int(np.array([f32(v)], dtype=np.float32).astype(np.float16).view(np.uint16)[0])
    if (v >> 23) & 0xff == 0:
        d = struct.unpack('<Q', struct.pack('<d', v64))[0]
        if (d >> 52) & 0x7ff == 896 and (d >> 44) & 0xff == 0xff:
            return 0x8080 if v >> 31 else 0x0080
    return to_bf16(v)

def step(op, a, b):
    fa, fb = f32(a), f32(b)
    with np.errstate(all='ignore'):
        if op == '*': r, d = fa * fb, float(fa) * float(fb)
        elif op == '+': r, d = fa + fb, float(fa) + float(fb)
        else: r, d = fa - fb, float(fa) - float(fb)
    return bits(r), d

def microp(x, n):
    with np.errstate(all='ignore'):
        y = (np.uint32(0x5f3759df) - (np.uint32(x) >> np.uint32(1))).view(np.float32)
        h = f32(x) * np.float32(0.5)
        for _ in range(n):
            y = y * (np.float32(1.5) - (h * y) * y)
    return y

def element(op, prec, ra, rb, rold, sel, r_prec, it):
    a, b = flush(widen(ra, prec)), flush(widen(rb, prec))  # denormals are zero
    nan = is_nan(a) or is_nan(b)
    fa, fb = f32(a), f32(b)
    if op in (0, 2, 3):
        v, d = step('*+-'[[0, 2, 3].index(op)], a, b)
        return narrow(v, d, prec)
    if op == 4:
        return narrow(b if nan else (a if fa > fb else b), 0.0, prec)
    if op == 5:
        return narrow((a if a != b else b) if nan else (a if fa < fb else b), 0.0, prec)
    if op in (10, 11, 13):
        ua, ub = widen(ra, prec), widen(rb, prec)
        if op == 10: hit = not nan and fa > fb
        elif op == 11: hit = (ua == ub) if nan else fa == fb
        else: hit = (ua != ub) if nan else fa < fb
        w = 0xff if r_prec == INT8 else 0xffff if r_prec in (FP16, BFP16, 3) else 0xffffffff
        return sel & w if hit else 0
    if op == 12:
        r = microp(b & 0x7fffffff, it)
        sa = f32((a & 0x7fffffff) | ((a ^ b) & 0x80000000))
        with np.errstate(all='ignore'):
            return flush(bits((r * r) * sa))
    if op == 18:
        old = flush(widen(rold, prec))
        p, d = step('*', a, b)
        if prec != FP32:
            p = flush(widen(narrow(p, d, prec), prec))
        v, d = step('+', p, old)
        return narrow(v, d, prec)
    if op == 27:
        if prec == FP32:
            v, d = step('-', a, b)
            return flush(v) if f32(flush(v)) > 0 else flush(step('-', b, a)[0])
        v, d = step('-', a, b) if fa > fb else step('-', b, a)
        return narrow(v, d, prec)
    raise SystemExit('op %d' % op)

data = np.fromfile('in.bin', dtype='<u4').tolist()
out = []
pos = 0
while pos < len(data):
    op, prec, count, it, sel, r_prec = data[pos:pos + 6]
    pos += 6
    a, b, old = data[pos:pos + count], data[pos + count:pos + 2 * count], data[pos + 2 * count:pos + 3 * count]
    pos += 3 * count
    out += [element(op, prec, a[i], b[i], old[i], sel, r_prec, it) for i in range(count)]
np.array(out, dtype='<u4').tofile('out.bin')
)PY";

// Operands: mostly moderate magnitudes (results stay clear of the denormal
// range, where the host's flush rules are not the model's subject), with
// specials, denormals and equal pairs mixed in.
std::vector<uint32_t> float_values(int prec, int count, std::mt19937* rng) {
  // Each table has ten entries, as the index r / 10 % 10 below runs from 0 to 9.
  static const uint32_t k32[] = {0,          0x80000000, 0x7F800000, 0xFF800000, 0x7FC00000,
                                 0xFFC00001, 0x00000001, 0x807FFFFF, 0x3F800000, 0xBF800000};
  static const uint32_t k16[] = {0,      0x8000, 0x7C00, 0xFC00, 0x7E00,
                                 0xFE01, 0x0001, 0x83FF, 0x3C00, 0x7BFF};
  static const uint32_t kb[] = {0,      0x8000, 0x7F80, 0xFF80, 0x7FC0,
                                0xFFC1, 0x0001, 0x807F, 0x3F80, 0x7F7F};
  std::vector<uint32_t> v;
  for (int i = 0; i < count; ++i) {
    const uint32_t r = (*rng)();
    // One draw in ten is a special value. Dividing by 10 before taking the index matters: r % 10
    // is already known to be 0 here and would pick the first entry each time.
    if (r % 10 == 0) {
      v.push_back(prec == FP32   ? k32[r / 10 % 10]
                  : prec == FP16 ? k16[r / 10 % 10]
                                 : kb[r / 10 % 10]);
    } else if (prec == FP32) {
      // Keeps the random sign and mantissa and sets a biased exponent of 110 to 145, so magnitudes
      // run from 2^-17 to just under 2^19.
      v.push_back((r & 0x807FFFFF) | ((110 + (*rng)() % 36) << 23));
    } else if (prec == FP16) {
      // The exponent is 3 to 28 of FP16's normal range of 1 to 30, so operands avoid both ends,
      // though products can still overflow.
      v.push_back(((r & 0x83FF) | ((3 + (*rng)() % 26) << 10)) & 0xFFFF);
    } else {
      v.push_back(((r & 0x807F) | ((110 + (*rng)() % 36) << 7)) & 0xFFFF);
    }
  }
  return v;
}

TEST(ArFloat, OpsMatchNumpyInEveryPrecision) {
  AR_REQUIRE_NUMPY();
  ArEnv env;
  std::mt19937 rng(5);
  // 2 * 3 * 2 * 7 = 84 elements per run. All the runs together go to the script in one batch.
  const int kN = 2, kC = 3, kH = 2, kW = 7, kCount = kN * kC * kH * kW;
  struct Planned {
    FloatRun run;
    std::vector<uint32_t> got;
  };
  std::vector<Planned> plan;
  const int ops[] = {AR_MUL, AR_ADD, AR_SUB, AR_MAX, AR_MIN,
                     AR_SG,  AR_SE,  AR_SL,  AR_MAC, AR_DIFF_ABS};
  for (int prec : {FP32, FP16, BFP16})
    for (int op : ops) {
      // Braced initialisers are evaluated left to right, so A, B and the old R draw from the
      // generator in a fixed order and the data is the same on each run.
      FloatRun f{prec, op, float_values(prec, kCount, &rng), float_values(prec, kCount, &rng),
                 float_values(prec, kCount, &rng)};
      // Random operands would hardly ever be equal, and then the select on equality and the ties
      // of max, min, greater and less would go untested.
      for (int i = 0; i < kCount; i += 5) f.b[i] = f.a[i];  // equal pairs
      f.sel = 0x5A5AC3C3;
      f.n = kN, f.c = kC, f.h = kH, f.w = kW;
      plan.push_back({f, {}});
    }
  for (int iter = 1; iter <= 4; ++iter) {
    FloatRun f{FP32, AR_DIV, float_values(FP32, kCount, &rng), float_values(FP32, kCount, &rng),
               std::vector<uint32_t>(kCount, 0)};
    f.iter = iter;
    f.n = kN, f.c = kC, f.h = kH, f.w = kW;
    plan.push_back({f, {}});
  }
  {
    // The one run whose R is narrower than A: 0x1A5 has nine bits, so a hit must store 0xA5.
    FloatRun f{FP32,
               AR_SL,
               float_values(FP32, kCount, &rng),
               float_values(FP32, kCount, &rng),
               std::vector<uint32_t>(kCount, 0),
               0x1A5,
               INT8};
    f.n = kN, f.c = kC, f.h = kH, f.w = kW;
    plan.push_back({f, {}});
  }
  std::vector<uint8_t> in;
  for (Planned& p : plan) {
    p.got = run(&env, p.run);
    const FloatRun& f = p.run;
    // The order is the one in which the script unpacks a record. An r_prec of -1 is replaced by
    // A's precision first, because the script compares it with real codes.
    for (uint32_t v : {static_cast<uint32_t>(f.op), static_cast<uint32_t>(f.prec),
                       static_cast<uint32_t>(kCount), static_cast<uint32_t>(f.iter), f.sel,
                       static_cast<uint32_t>(f.r_prec < 0 ? f.prec : f.r_prec)})
      ar_put_u32(&in, v);
    for (const auto* vec : {&f.a, &f.b, &f.old})
      for (uint32_t x : *vec) ar_put_u32(&in, x);
  }
  std::vector<uint8_t> out;
  ASSERT_TRUE(ar_run_oracle(kFloatOracle, in, &out));
  // Both checks must be fatal, since the loop below indexes out without a bound of its own. The
  // plan has 30 + 4 + 1 = 35 runs, so 35 * 84 * 4 = 11760 bytes are expected.
  ASSERT_EQ(plan.size() * kCount * 4, out.size());
  size_t k = 0;
  int failures = 0;
  for (const Planned& p : plan)
    for (int i = 0; i < kCount; ++i, ++k) {
      // Results come back in plan order, which is why k advances across runs without being reset.
      // For the 16-bit precisions NaNs must match exactly, as narrowing gives the fixed pattern
      // 0x7FFF; FP32 max and min must match too, because they hand on one chosen operand.
      const uint32_t want = ar_get_u32(out, k), got = p.got[i];
      // Which input NaN an FP32 step passes on depends on the host's operand
      // order; only that the result is a NaN is the chip's.
      const bool both_nan = p.run.prec == FP32 && std::isnan(ar_f(want)) && std::isnan(ar_f(got)) &&
                            p.run.op != AR_MAX && p.run.op != AR_MIN;
      // failures is counted last in the condition, so it goes up for real mismatches only. Twenty
      // are printed, but the final check sees the full number.
      if (want != got && !both_nan && failures++ < 20)
        ADD_FAILURE() << "prec " << p.run.prec << " op " << p.run.op << " element " << i << std::hex
                      << ": A 0x" << p.run.a[i] << " B 0x" << p.run.b[i] << " old 0x"
                      << p.run.old[i] << " gives 0x" << got << ", want 0x" << want;
    }
  EXPECT_EQ(0, failures);
}

// Operand form `form` (0 to 7) of the row tests: 0 both whole, 1 A
// constant, 2 B constant, 3 to 6 B broadcast along W, H, N, or W and H,
// 7 one operand.
void set_row_form(tensor_arithmetic_param* p, int form) {
  // Sets flags without clearing the others, so p must come in zeroed. Form 6, for example, turns
  // on the W and H broadcasts and leaves N whole.
  p->opd_num = form == 7 ? 1 : 2;
  p->A_is_const = form == 1;
  p->B_is_const = form == 2;
  if (form >= 3 && form <= 6) {
    // The broadcast forms describe B as strided, with layout 3; the remaining forms keep layout 0.
    p->B_short_str = 3;
    p->B_w_bcast = form == 3 || form == 6;
    p->B_h_bcast = form == 4 || form == 6;
    p->B_n_bcast = form == 5;
  }
}

// The element loop's binary32 ops a row at a time against the element loop
// itself (the scalar cores), bit for bit: row lengths around the vector
// width, constant, broadcast and whole operands, rows with and without NaNs
// (payloads of both signs), infinities, signed zeros and denormals, with and
// without the chip's floating-point mode.
TEST(ArFloat, Fp32RowsMatchTheElementLoop) {
  struct shape {
    int n, c, h, w;
  };
  // Widths sit on and beside multiples of four and eight: 3, 4, 5 and 7, 8, then 13 and 33, so
  // full vectors are followed by tails of different lengths.
  const shape kShapes[] = {{1, 1, 1, 1}, {1, 2, 3, 3}, {2, 3, 2, 4},  {1, 2, 2, 5},
                           {1, 1, 3, 7}, {2, 2, 1, 8}, {1, 3, 2, 13}, {1, 1, 1, 33}};
  const int kOps[] = {AR_ADD, AR_SUB, AR_MUL, AR_MAX, AR_MIN};
  std::mt19937 rng(41);
  // Percentages out of 100: nan_pct NaNs, then 5 infinities, 7 denormals, 6 signed zeros, and the
  // rest normals with exponents 107 to 146. With nan_pct 0 that leaves 82 normals.
  auto draw = [&rng](int nan_pct) -> uint32_t {
    const uint32_t sign = (rng() & 1u) << 31;
    const int pick = static_cast<int>(rng() % 100);
    // The final | 1u keeps the mantissa from being zero, which would turn the NaN into an
    // infinity. The random bit 22 decides between quiet and signalling.
    if (pick < nan_pct) return sign | 0x7F800000u | ((rng() & 1u) << 22) | (rng() & 0x3FFFFFu) | 1u;
    if (pick < nan_pct + 5) return sign | 0x7F800000u;
    if (pick < nan_pct + 12) return sign | (rng() & 0x7FFFFFu);  // denormal or zero
    if (pick < nan_pct + 18) return sign;
    return sign | ((rng() % 40 + 107) << 23) | (rng() & 0x7FFFFFu);
  };
  int cases = 0;
  for (int ftz = 0; ftz < 2; ++ftz) {
    // The guard lives until the end of this pass of the loop, so both cores run in the same
    // floating-point mode. When ftz is 0 the pointer is null and the mode is left as it was.
    std::unique_ptr<cmodel_fp_mode_guard> mode(ftz ? new cmodel_fp_mode_guard : nullptr);
    for (const shape& sh : kShapes)
      for (int op : kOps)
        for (int form = 0; form < 8; ++form) {
          tensor_arithmetic_param p{};
          p.N = sh.n, p.C = sh.c, p.H = sh.h, p.W = sh.w;
          p.A_prec = p.B_prec = p.R_prec = FP32;
          p.op = op;
          set_row_form(&p, form);
          // Rows free of NaNs take the vector lanes; a few NaNs send rows back.
          const int nan_pct = (form + op) % 3 == 0 ? 6 : 0;
          const size_t count = static_cast<size_t>(sh.n) * sh.c * sh.h * sh.w;
          // Both result buffers start with the same filler, so an element that just one of the two
          // paths fails to write shows up as a difference.
          std::vector<uint32_t> a(count), b(count), scalar(count, 0xA5A5A5A5u), fast = scalar;
          for (auto& x : a) x = draw(nan_pct);
          for (auto& x : b) x = draw(nan_pct);
          // For a constant operand the address field carries the value's bits. They are drawn in
          // each form, and the form decides whether they are used.
          p.A_addr = draw(nan_pct);
          p.B_addr = draw(nan_pct);
          // The switch affects later calls too, so it is turned on for the reference result and
          // off again before the run under test.
          set_cmodel_scalar_cores(true);
          ASSERT_EQ(1, tensor_calculate_core(a.data(), b.data(), scalar.data(), &p));
          set_cmodel_scalar_cores(false);
          ASSERT_EQ(1, tensor_calculate_core(a.data(), b.data(), fast.data(), &p));
          ++cases;
          for (size_t i = 0; i < count; ++i)
            ASSERT_EQ(scalar[i], fast[i])
                << std::hex << "op " << op << " form " << form << " shape " << sh.n << "x" << sh.c
                << "x" << sh.h << "x" << sh.w << " ftz " << ftz << " element " << i << ": A 0x"
                << a[i] << " B 0x" << b[i];
        }
  }
  // 2 modes, 8 shapes, 5 ops and 8 forms make 640 cases. Whoever adds a shape or an op has to
  // change this product as well.
  EXPECT_EQ(2 * 8 * 5 * 8, cases);
}

// The 16-bit add, subtract and multiply four elements at a time against the
// element loop (the scalar cores), bit for bit, FP16 and BF16: rows of 1,
// 7, 17, 65 and 300, constant, broadcast, whole and absent operands, codes
// mixing a band of normals with NaNs of both signs and any payload,
// infinities, signed zeros, subnormals and the largest values (sums and
// products past the range), and for BF16 products just below the smallest
// normal, which the element loop rounds up by their binary64 value, with
// and without the chip's flush-to-zero mode.
TEST(ArFloat, SixteenBitRowsMatchTheElementLoop) {
  std::mt19937 rng(53);
  int cases = 0;
  for (PREC prec : {FP16, BFP16}) {
    const bool bf16 = prec == BFP16;
    const std::vector<uint16_t> specials =
        bf16 ? std::vector<uint16_t>{0x0000, 0x8000, 0x0001, 0x807f, 0x7f80, 0xff80, 0x7fc0,
                                     0xffa1, 0x7fff, 0x7f7f, 0xff7f, 0x0080, 0x1ffe, 0x2001}
             : std::vector<uint16_t>{0x0000, 0x8000, 0x0001, 0x83ff, 0x7c00, 0xfc00,
                                     0x7e00, 0xfd01, 0x7fff, 0x7bff, 0xfbff, 0x0400};
    auto draw = [&]() -> uint32_t {
      if (rng() % 5 == 0) return specials[rng() % specials.size()];
      // The exponent lies within 8 of the bias: 119 to 135 for BF16 and 7 to 23 for FP16. Operands
      // that close together make sums that really round and cancel.
      const uint32_t mid = bf16 ? 127 : 15, man = bf16 ? 7 : 10;
      const uint32_t e = mid + rng() % 17 - 8;
      return ((rng() & 1u) << 15) | (e << man) | (rng() & ((1u << man) - 1));
    };
    for (int ftz = 0; ftz < 2; ++ftz) {
      std::unique_ptr<cmodel_fp_mode_guard> mode(ftz ? new cmodel_fp_mode_guard : nullptr);
      // Taken four at a time, these widths leave tails of 1, 3, 1, 1 and 0 elements.
      for (int W : {1, 7, 17, 65, 300})
        for (int op : {AR_ADD, AR_SUB, AR_MUL})
          for (int form = 0; form < 8; ++form) {
            tensor_arithmetic_param p{};
            p.N = 1, p.C = 2, p.H = 2, p.W = W;
            p.A_prec = p.B_prec = p.R_prec = prec;
            p.op = op;
            set_row_form(&p, form);
            const size_t count = static_cast<size_t>(p.C) * p.H * W;
            std::vector<uint16_t> a(count), b(count), scalar(count, 0xA5A5), fast = scalar;
            for (auto& v : a) v = static_cast<uint16_t>(draw());
            for (auto& v : b) v = static_cast<uint16_t>(draw());
            // Runs after the random fill and overwrites every third pair. 0x1ffe is 1.984375 *
            // 2^-64 and 0x2001 is 1.0078125 * 2^-63; their product is 0.99994 * 2^-126, just short
            // of the smallest normal. Since i steps by 3, its parity alternates and so does the
            // sign of A. The comma keeps both assignments inside the loop.
            if (bf16)
              for (size_t i = 1; i < count; i += 3)  // a product just below the smallest normal
                a[i] = i % 2 ? 0x1ffe : 0x9ffe, b[i] = 0x2001;
            p.A_addr = draw();
            p.B_addr = draw();
            set_cmodel_scalar_cores(true);
            ASSERT_EQ(1, tensor_calculate_core(a.data(), b.data(), scalar.data(), &p));
            set_cmodel_scalar_cores(false);
            ASSERT_EQ(1, tensor_calculate_core(a.data(), b.data(), fast.data(), &p));
            ++cases;
            for (size_t i = 0; i < count; ++i)
              ASSERT_EQ(scalar[i], fast[i])
                  << std::hex << (bf16 ? "BF16" : "FP16") << " op " << op << " form " << form
                  << " W " << std::dec << W << " ftz " << ftz << " element " << i << std::hex
                  << ": A 0x" << a[i] << " B 0x" << b[i] << " A const 0x" << p.A_addr
                  << " B const 0x" << p.B_addr;
          }
    }
  }
  // 2 precisions, 2 modes, 5 widths, 3 ops and 8 forms: 480 cases.
  EXPECT_EQ(2 * 2 * 5 * 3 * 8, cases);
}

// The binary32 ops (the divider with 1 to 4 steps, the copy and absolute
// value among them) over runs that span rows (B whole, constant, absent, or
// broadcast along any set of dimensions, extent-1 ones among them) against
// the element loop, bit for bit: every run length from 1 to 9 and longer
// ones, so that each tail length meets each lane; runs free of NaNs, runs
// with lanes of one NaN (its payload kept) and runs with a lane of two NaNs.
TEST(ArFloat, Fp32RunsAcrossRowsMatchTheElementLoop) {
  struct shape {
    int n, c, h, w;
  };
  // The first nine shapes hold 1 to 9 elements in that order, counted over all dimensions, since a
  // run may span rows. Several have extents of 1, where broadcasting along that dimension changes
  // nothing.
  const shape kShapes[] = {{1, 1, 1, 1}, {1, 1, 1, 2}, {1, 1, 1, 3}, {2, 1, 1, 2}, {1, 1, 5, 1},
                           {1, 2, 3, 1}, {1, 1, 1, 7}, {2, 1, 2, 2}, {1, 3, 1, 3}, {2, 3, 4, 2},
                           {3, 2, 1, 7}, {2, 1, 3, 9}, {1, 4, 2, 6}, {2, 2, 5, 1}, {1, 1, 1, 67}};
  const int kOps[] = {AR_ADD, AR_SUB, AR_MUL, AR_MAX, AR_MIN, AR_DIV, AR_COPY, AR_ABS};
  std::mt19937 rng(97);
  // Quiet and signalling NaNs of both signs with payloads, infinities,
  // zeros, denormals and ordinary values.
  auto draw = [&rng](int nan_pct) -> uint32_t {
    const uint32_t sign = (rng() & 1u) << 31;
    const int pick = static_cast<int>(rng() % 100);
    if (pick < nan_pct) return sign | 0x7F800000u | ((rng() & 1u) << 22) | (rng() & 0x3FFFFFu) | 1u;
    if (pick < nan_pct + 5) return sign | 0x7F800000u;
    if (pick < nan_pct + 12) return sign | (rng() & 0x7FFFFFu);
    if (pick < nan_pct + 18) return sign;
    // Exponents cover the whole normal range, 1 to 254, unlike the narrower bands of the tests
    // above, so results also overflow and fall below the normal range.
    return sign | ((rng() % 254 + 1) << 23) | (rng() & 0x7FFFFFu);
  };
  int cases = 0;
  for (int ftz = 0; ftz < 2; ++ftz) {
    std::unique_ptr<cmodel_fp_mode_guard> mode(ftz ? new cmodel_fp_mode_guard : nullptr);
    for (const shape& sh : kShapes)
      for (int op : kOps)
        // 0: B whole; 1: A constant; 2: B constant; 3: one operand;
        // 4 to 10: B broadcast along W (bit 0), H (bit 1), N (bit 2).
        for (int form = 0; form <= 10; ++form)
          for (int nan_pct : {0, 3, 40}) {
            tensor_arithmetic_param p{};
            p.N = sh.n, p.C = sh.c, p.H = sh.h, p.W = sh.w;
            p.A_prec = p.B_prec = p.R_prec = FP32;
            p.op = op;
            // Each op has 11 * 3 = 33 consecutive cases per shape, so the divider meets each step
            // count from 1 to 4 at least eight times per shape and mode.
            p.iter = 1 + cases % 4;  // the divider's Newton steps
            p.opd_num = form == 3 ? 1 : 2;
            p.A_is_const = form == 1;
            p.B_is_const = form == 2;
            if (form >= 4) {
              // Forms 4 to 10 become the bit sets 1 to 7: form 4 is W alone, form 7 is N alone,
              // and form 10 is all three, which repeats one B value per channel.
              const int bits = form - 3;
              p.B_short_str = 3;
              p.B_w_bcast = bits & 1;
              p.B_h_bcast = (bits >> 1) & 1;
              p.B_n_bcast = (bits >> 2) & 1;
            }
            const size_t count = static_cast<size_t>(sh.n) * sh.c * sh.h * sh.w;
            std::vector<uint32_t> a(count), b(count), scalar(count, 0xA5A5A5A5u), fast = scalar;
            for (auto& v : a) v = draw(nan_pct);
            for (auto& v : b) v = draw(nan_pct);
            p.A_addr = draw(nan_pct);
            p.B_addr = draw(nan_pct);
            set_cmodel_scalar_cores(true);
            ASSERT_EQ(1, tensor_calculate_core(a.data(), b.data(), scalar.data(), &p));
            set_cmodel_scalar_cores(false);
            ASSERT_EQ(1, tensor_calculate_core(a.data(), b.data(), fast.data(), &p));
            ++cases;
            // Compared as bit patterns, so the sign of a zero and the payload of a NaN count. The
            // first mismatch ends the test and prints what is needed to repeat the case.
            for (size_t i = 0; i < count; ++i)
              ASSERT_EQ(scalar[i], fast[i])
                  << std::hex << "op " << op << " form " << form << " nan% " << nan_pct << " shape "
                  << sh.n << "x" << sh.c << "x" << sh.h << "x" << sh.w << " ftz " << ftz
                  << " element " << i << ": A 0x" << a[i] << " B 0x" << b[i] << " A const 0x"
                  << p.A_addr << " B const 0x" << p.B_addr;
          }
  }
  // 2 modes, 15 shapes, 8 ops, 11 forms and 3 NaN rates: 7920 cases.
  EXPECT_EQ(2 * 15 * 8 * 11 * 3, cases);
}

}  // namespace
