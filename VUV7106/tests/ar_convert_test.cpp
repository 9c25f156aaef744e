// Data conversion of the tensor-arithmetic simulator: every pair of source
// and destination precisions, both signednesses, every rounding mode, run as
// commands through the encoder and checked against an exact Python model.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "../../tools/tests/torch_narrow_casts.h"
#include "ar_test_util.h"
#include "atomic_tensor_arithmetic_gen_cmd.h"

namespace {

// Runs after kArRoundingPy (math, Fraction, HALF, round_signed).
const char kConvertOracle[] = R"PY(
import struct
import numpy as np

def f32(b):
    return struct.unpack('<f', struct.pack('<I', b))[0]

def f32_bits(v):
    return struct.unpack('<I', struct.pack('<f', v))[0]

def half_bits(v):
    return struct.unpack('<H', struct.pack('<e', v))[0]

def round_magnitude(m, mode, negative):
    if mode == 0: return round(m)
    if mode in (1, 5): return math.floor(m + HALF)
    if mode == 6: return math.ceil(m - HALF)
    if mode == 3: return math.ceil(m) if negative else math.floor(m)
    if mode == 4: return math.floor(m) if negative else math.ceil(m)
    return math.floor(m)

def magnitude32(e, man):
    if e == 0: return Fraction(man, 1 << 149)
    return Fraction(man + (1 << 23)) * Fraction(2) ** (e - 150)

def fp16_all(b, mode):
    s, e, man = b >> 31, (b >> 23) & 0xff, b & 0x7fffff
    if e == 255: return 0x7fff if man else (0xfc00 if s else 0x7c00)
    if e == 0: return s << 15
    val = magnitude32(e, man)
    if val < Fraction(1, 1 << 14):
        n = round_signed((-val if s else val) * (1 << 24), mode)
        return (s << 15) | half_bits(abs(n) / 2.0 ** 24)
    q = Fraction(2) ** (e - 137)
    r = round_magnitude(val / q, mode, s == 1) * q
    if r >= 65536: return (s << 15) | 0x7c00
    return (s << 15) | half_bits(float(r))

def bf16_denorm(b, mode):
    s, man = b >> 31, b & 0x7fffff
    if man <= 0x7f0000: return s << 15
    if mode in (0, 1): return (s << 15) | 0x80 if man >= 0x7f8000 else s << 15
    if mode == 2: return s << 15
    if mode == 3: return 0x8080 if s else 0
    return 0x8000 if s else 0x0080

def bf16_all(b, mode):
    s, e, man = b >> 31, (b >> 23) & 0xff, b & 0x7fffff
    if e == 255: return 0x7fff if man else (0xff80 if s else 0x7f80)
    if e == 0: return s << 15 if man == 0 else bf16_denorm(b, mode)
    val = magnitude32(e, man)
    q = Fraction(2) ** (e - 134)
    r = round_magnitude(val / q, mode, s == 1) * q
    if r >= Fraction(2) ** 128: return (s << 15) | 0x7f80
    return (s << 15) | (f32_bits(float(r)) >> 16)

REFINE = {(0x7c00, 2): 0x7bff, (0x7c00, 3): 0x7bff, (0xfc00, 2): 0xfbff, (0xfc00, 4): 0xfbff,
          (0xfc00, 5): 0xfbff, (0xfc00, 6): 0xfbff, (0xfc00, 7): 0xfbff}

def refine(h, mode):
    return REFINE.get((h, mode), h)

def int_to_float(v, mode, precision):
    bits = abs(v).bit_length()
    if bits <= precision: return v
    s = bits - precision
    return round_signed(Fraction(v, 1 << s), mode) << s

def integral32(b, mode):
    s, e, man = b >> 31, (b >> 23) & 0xff, b & 0x7fffff
    if e >= 150: return b
    if e == 0: return s << 31
    val = magnitude32(e, man)
    return (s << 31) | f32_bits(float(abs(round_signed(-val if s else val, mode))))

def integral16(h, mode):
    s, e, man = h >> 15, (h >> 10) & 0x1f, h & 0x3ff
    if e >= 25 or (h & 0x7fff) == 0: return h
    val = Fraction(man, 1 << 24) if e == 0 else Fraction(man + 1024) * Fraction(2) ** (e - 25)
    return (s << 15) | half_bits(float(abs(round_signed(-val if s else val, mode))))

def integral_bf16(h, mode):
    s, e, man = h >> 15, (h >> 7) & 0xff, h & 0x7f
    if e >= 134: return h
    if e == 0: return s << 15
    val = Fraction(man + 128) * Fraction(2) ** (e - 134)
    return (s << 15) | (f32_bits(float(abs(round_signed(-val if s else val, mode)))) >> 16)

def widen16(h):
    f = np.array([h], dtype=np.uint16).view(np.float16).astype(np.float32)
    return 0xffc00000 if np.isnan(f[0]) else int(f.view(np.uint32)[0])

def float_to_int(b, mode, signed):
    x = f32(b)
    if signed:
        if x > 2147483647.0: return 0x7fffffff
        if x < -2147483648.0 or math.isnan(x): return -(1 << 31)
        return round_signed(Fraction(x), mode)
    if x > 4294967295.0: return 0xffffffff
    if x < 0.0 or math.isnan(x): return 0
    return round_signed(Fraction(x), mode) & 0xffffffff

INT8, FP16, FP32, INT16, INT32, BFP16 = 0, 1, 2, 3, 4, 5
WIDTH = {INT8: 8, INT16: 16, INT32: 32}

def extend(bits, width, signed):
    bits &= (1 << width) - 1
    if signed and bits >> (width - 1): return bits - (1 << width)
    return bits

def saturate(v, dst, signed):
    w = WIDTH[dst]
    lo, hi = (-(1 << (w - 1)), (1 << (w - 1)) - 1) if signed else (0, (1 << w) - 1)
    return min(max(v, lo), hi) & 0xffffffff

def convert(x, src, a_sign, dst, r_sign, mode):
    if src in WIDTH:
        v = extend(x, WIDTH[src], a_sign)
        if dst in WIDTH: return saturate(v, dst, r_sign)
        if dst == FP32: return f32_bits(float(int_to_float(v, mode, 24) if src == INT32 else v))
        if dst == FP16:
            if src == INT8: return half_bits(float(v))
            if src == INT16: return refine(fp16_all(f32_bits(float(v)), mode), mode)
            r = int_to_float(v, mode, 11)
            h = (0x8000 if v < 0 else 0) | (0x7c00 if abs(r) >= 65536 else half_bits(float(abs(r))))
            return refine(h, mode)
        if src == INT8: return f32_bits(float(v)) >> 16
        if src == INT16: return bf16_all(f32_bits(float(v)), mode)
        return f32_bits(float(int_to_float(v, mode, 8))) >> 16
    if src == FP32:
        if dst == FP32: return integral32(x, mode)
        if dst == FP16: return fp16_all(x, mode)
        if dst == BFP16: return bf16_all(x, mode)
        return saturate(float_to_int(x, mode, r_sign), dst, r_sign)
    if src == FP16:
        if dst == FP32: return widen16(x)
        if dst == FP16: return integral16(x, mode)
        return saturate(float_to_int(widen16(x), mode, r_sign), dst, r_sign)
    if dst == FP32: return x << 16
    if dst == BFP16: return integral_bf16(x, mode)
    return saturate(float_to_int(x << 16, mode, r_sign), dst, r_sign)

data = np.fromfile('in.bin', dtype='<u4').tolist()
out = []
pos = 0
while pos < len(data):
    src, a_sign, dst, r_sign, mode, count = data[pos:pos + 6]
    vals = data[pos + 6:pos + 6 + count]
    pos += 6 + count
    mask = 0xff if dst == INT8 else 0xffff if dst in (INT16, FP16, BFP16) else 0xffffffff
    out += [convert(x, src, a_sign, dst, r_sign, mode) & mask for x in vals]
np.array(out, dtype='<u4').tofile('out.bin')
)PY";

// 4 * 4 * 16 = 256 elements, just enough to hold every INT8 pattern once. Source lists are filled
// up to this size, and run_convert expects inputs of exactly this length.
constexpr int kC = 4, kH = 4, kW = 16, kCount = kC * kH * kW;
// The source and result regions start 64 KiB apart, while the widest source data takes 256 * 4 =
// 1024 bytes, so a result does not overwrite its own input.
constexpr uint32_t kAAddr = 0x0, kRAddr = 0x10000;

// Source patterns: boundaries and specials first, random patterns after.
std::vector<uint32_t> source_values(int prec, std::mt19937* rng) {
  // Values are raw bit patterns in the low bits of a uint32_t. The same pattern is later read as
  // signed or unsigned, depending on the case: 0x9C40 in INT16 is 40000 or -25536.
  std::vector<uint32_t> v;
  switch (prec) {
    case INT8:
      // This already fills the tensor, so the random loop below adds nothing for INT8.
      for (uint32_t i = 0; i < 256; ++i) v.push_back(i);
      break;
    case INT16:
      v = {0,      1,      0x7F,   0x80,   0xFF,   0x100,  0x7FFF, 0x8000,
           0xFFFF, 0xFF80, 0xFF7F, 0x9C40, 0xFFFB, 0x0801, 0x0FFF, 0x1001};
      break;
    case INT32:
      // Several entries sit where a float runs out of bits. 0x1000001 is 2^24 + 1, a tie in FP32.
      // 0xFFF0 is 65520, which in FP16 steps of 32 is 2047.5: half to even rounds it to 2048 * 32
      // = 65536, past the largest finite FP16 value, so it becomes infinity.
      v = {0,          1,      0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x7F,   0x80,    0xFFFFFF80,
           0xFFFFFF7F, 0x7FFF, 0x8000,     0xFFFF8000, 0xFFFF7FFF, 0xFFFF, 0x10000, 0x1000001,
           0xFEFFFFFF, 0xFFE1, 0xFFF0,     0x10001,    0x7FF,      0x801,  0x8003};
      break;
    case FP32:
      // Besides ties such as 2.5 and integer limits such as 2^31, this covers the narrow float
      // edges. 0x477FF000 (65520) rounds half to even to FP16 infinity, and 0x477FEFFF just below
      // it gives 65504. 0x33000000 is 2^-25, half the smallest FP16 denormal. 0x007F8001 is an
      // FP32 denormal that the nearest modes lift to the smallest normal BF16 value, 0x0080.
      v = {0x40200000, 0xBE99999A, 0x40066666, 0x43965999, 0xBFC00000, 0x3F000000, 0xBF000000,
           0x3FC00000, 0xC0200000, 0x00000000, 0x80000000, 0x00000001, 0x807FFFFF, 0x007F8001,
           0x807F0001, 0x7F800000, 0xFF800000, 0x7FC00000, 0xFFC00001, 0x4F000000, 0xCF000000,
           0x4F800000, 0x477FF000, 0x477FEFFF, 0x477FFFFF, 0x7F7FFFFF, 0x3F808000, 0xBF808000,
           0x33000000, 0x4B000001, 0xCB000001, 0x38800000, 0x387FFFFF, 0x437F8000, 0x437FC000,
           0xC3000000, 0xC3008000, 0x46FFFE00, 0xC7000100};
      break;
    case FP16:
      // 0x63FF is 1023.5, in the highest binade where FP16 still has a fraction bit; 0x6400 is
      // 1024, from where rounding to an integer changes nothing. 0x5BF8 and 0x5C00 are 255 and
      // 256, either side of the unsigned INT8 limit.
      v = {0x0000, 0x8000, 0x0001, 0x8001, 0x03FF, 0x3800, 0xB800, 0x3C00, 0x4100, 0xC100,
           0x7BFF, 0xFBFF, 0x7C00, 0xFC00, 0x7E00, 0xFE01, 0x5BF8, 0x5C00, 0x6400, 0x63FF};
      break;
    case BFP16:
      // BF16 has 8 significant bits, so 0x437F is 255 and 0xC300 and 0xC301 are -128 and -129: the
      // last value that fits INT8 and the first that saturates.
      v = {0x0000, 0x8000, 0x0001, 0x807F, 0x3F00, 0xBF00, 0x3FC0, 0xC020, 0x7F7F, 0xFF7F, 0x7F80,
           0xFF80, 0x7FC0, 0xFFC1, 0x4300, 0x437F, 0xC300, 0xC301, 0x4F00, 0xCF00, 0x4780};
      break;
  }
  // Random words are cut to the element width, as the model and the expected results also work on
  // zero-extended patterns.
  const uint32_t mask = ar_bytes_of(prec) == 1   ? 0xFF
                        : ar_bytes_of(prec) == 2 ? 0xFFFF
                                                 : 0xFFFFFFFF;
  while (v.size() < static_cast<size_t>(kCount)) {
    uint32_t x = (*rng)() & mask;
    // Float sources: mostly moderate magnitudes, where rounding matters.
    if (prec == FP32 && (*rng)() % 4 != 0) x = (x & 0x807FFFFF) | ((120 + (*rng)() % 40) << 23);
    // The same idea with the FP16 bias of 15: exponents 8 to 27 span 2^-7 to 2^12.
    if (prec == FP16 && (*rng)() % 4 != 0) x = (x & 0x83FF) | ((8 + (*rng)() % 20) << 10);
    if (prec == BFP16 && (*rng)() % 4 != 0) x = (x & 0x807F) | ((120 + (*rng)() % 40) << 7);
    v.push_back(x);
  }
  return v;
}

// One command with its input and output. in and got hold one zero-extended element per word in the
// same order, so index i in one belongs to index i in the other.
struct ConvertCase {
  int src, a_sign, dst, r_sign, mode;
  std::vector<uint32_t> in, got;
};

std::vector<uint32_t> run_convert(ArEnv* env, const ConvertCase& c) {
  // In the sign and precision pairs, index 0 describes the source and index 1 the result. in must
  // hold kCount elements.
  const int ss[2] = {0, 0}, sign[2] = {c.a_sign, c.r_sign}, prec[2] = {c.src, c.dst};
  const int zero[4] = {0, 0, 0, 0};
  ar_put_words(c.in, 1, kC, kH, kW, kAAddr, c.src);
  atomic_tensor_arithmetic_dtype_convert_gen_cmd(kAAddr, kRAddr, 1, kC, kH, kW, zero, zero, 0, ss,
                                                 sign, prec, c.mode, env->node);
  return ar_get_words(1, kC, kH, kW, kRAddr, c.dst);
}

bool is_int(int p) { return p == INT8 || p == INT16 || p == INT32; }

TEST(ArConvert, EveryPairSignednessAndRoundingModeMatchesTheModel) {
  AR_REQUIRE_NUMPY();
  ArEnv env;
  std::mt19937 rng(11);
  const int precs[] = {INT8, INT16, INT32, FP32, FP16, BFP16};
  std::vector<ConvertCase> cases;
  for (int src : precs) {
    // Drawn once per source precision, so that all destinations, signs and modes of that source
    // see the same inputs.
    const std::vector<uint32_t> values = source_values(src, &rng);
    // Signedness is varied for integers only; a float side runs once, with sign 0.
    for (int a_sign = 0; a_sign <= (is_int(src) ? 1 : 0); ++a_sign)
      for (int dst : precs)
        for (int r_sign = 0; r_sign <= (is_int(dst) ? 1 : 0); ++r_sign) {
          // The command is not run between the two 16-bit float formats, and convert in the model
          // has no branch for these pairs either.
          if ((src == FP16 && dst == BFP16) || (src == BFP16 && dst == FP16)) continue;
          // Float-to-integer conversions take the five IEEE-style modes only.
          const int modes = !is_int(src) && is_int(dst) ? 5 : 7;
          // With these limits the loops give 517 commands of 256 elements each. The mode is varied
          // even where nothing is rounded, as between integers, to check that it has no effect
          // there.
          for (int mode = 0; mode < modes; ++mode) {
            ConvertCase c{src, a_sign, dst, r_sign, mode, values, {}};
            // Each command reuses the same addresses, so the result must be read back before the
            // next one runs. The model is started only once, after all commands, with the whole
            // batch as input.
            c.got = run_convert(&env, c);
            cases.push_back(c);
          }
        }
  }
  std::vector<uint8_t> in;
  for (const ConvertCase& c : cases) {
    // Header order must match the six names the script unpacks: src, a_sign, dst, r_sign, mode,
    // count. The count tells it where the next record begins.
    for (int v : {c.src, c.a_sign, c.dst, c.r_sign, c.mode, kCount})
      ar_put_u32(&in, static_cast<uint32_t>(v));
    for (uint32_t x : c.in) ar_put_u32(&in, x);
  }
  std::vector<uint8_t> out;
  ASSERT_TRUE(ar_run_oracle(std::string(kArRoundingPy) + kConvertOracle, in, &out));
  // The script writes a full 32-bit word per element even for 8-bit and 16-bit results, masked to
  // the destination width.
  ASSERT_EQ(cases.size() * kCount * 4, out.size());
  // k runs on across the cases without being reset, since the model's output is one flat list in
  // the order the cases were pushed.
  size_t k = 0, failures = 0;
  for (const ConvertCase& c : cases)
    for (int i = 0; i < kCount; ++i, ++k) {
      const uint32_t want = ar_get_u32(out, k);
      // failures is incremented on each mismatch but only the first 20 are printed; the final
      // check still reports the full count.
      if (want != c.got[i] && failures++ < 20)
        ADD_FAILURE() << "src " << c.src << (c.a_sign ? " signed" : "") << " -> dst " << c.dst
                      << (c.r_sign ? " signed" : "") << " mode " << c.mode << ": 0x" << std::hex
                      << c.in[i] << " gives 0x" << c.got[i] << ", want 0x" << want;
    }
  EXPECT_EQ(0u, failures);
}

// The worked examples of the conversion rules.
TEST(ArConvert, WorkedExamples) {
  ArEnv env;
  struct Case {
    int src, a_sign, dst, r_sign, mode;
    uint32_t in, want;
  };
  // FP32 to FP32 is not a copy: it rounds to an integral value and keeps the sign, so -0.3 becomes
  // -0.0. For integer results rounding comes first and saturation second: 300.7 truncates to 300
  // and then clamps to 255. Narrow results are compared zero-extended, so -2 in INT8 reads 0xFE.
  const Case cases[] = {
      {FP32, 0, FP32, 0, RM_HALF_TO_EVEN, 0x40200000, 0x40000000},  // 2.5 -> 2.0
      {FP32, 0, FP32, 0, RM_HALF_TO_EVEN, 0xBE99999A, 0x80000000},  // -0.3 -> -0.0
      {FP32, 0, FP32, 0, RM_UP, 0x40066666, 0x40400000},            // 2.1 -> 3.0
      {INT16, 0, INT16, 1, 0, 40000, 32767},
      {INT16, 1, INT32, 0, 0, 0xFFFB, 0},                            // -5 -> unsigned 0
      {FP32, 0, INT8, 0, RM_TOWARDS_ZERO, 0x43965999, 255},          // 300.7
      {FP32, 0, INT8, 1, RM_HALF_AWAY_FROM_ZERO, 0xBFC00000, 0xFE},  // -1.5 -> -2
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "0x" << c.in);
    // The value fills the whole tensor and the last element is checked, which is reached only if
    // the command covers the full shape.
    ConvertCase cc{c.src, c.a_sign, c.dst, c.r_sign, c.mode, std::vector<uint32_t>(kCount, c.in),
                   {}};
    EXPECT_EQ(c.want, run_convert(&env, cc)[kCount - 1]);
  }
}

// FP32 into FP16 and BF16 rounding half to even gives PyTorch's bits at the
// edges of the narrow types. NaN is compared as NaN (the chip writes 0x7FFF).
TEST(ArConvert, NarrowingEdgeValuesMatchTorch) {
  ArEnv env;
  // A NaN has all exponent bits set and a nonzero mantissa; with a zero mantissa it would be an
  // infinity. 0x7FFF meets the test in both formats.
  const auto is_nan = [](int dst, uint32_t h) {
    return dst == FP16 ? (h & 0x7C00) == 0x7C00 && (h & 0x03FF) != 0
                       : (h & 0x7F80) == 0x7F80 && (h & 0x007F) != 0;
  };
  for (const int dst : {FP16, BFP16}) {
    for (const qytest::TorchNarrowCast& r : qytest::kTorchNarrowCasts) {
      SCOPED_TRACE(testing::Message()
                   << (dst == FP16 ? "FP16" : "BF16") << " of 0x" << std::hex << r.f32);
      ConvertCase c{FP32, 0, dst, 0, RM_HALF_TO_EVEN, std::vector<uint32_t>(kCount, r.f32), {}};
      const uint32_t got = run_convert(&env, c)[kCount - 1];
      const uint32_t want = dst == FP16 ? r.f16 : r.bf16;
      // Only the NaN payload and sign are left open. Everything else must agree bit for bit,
      // including the sign of zero and infinity, and a NaN where a number is wanted fails the
      // comparison.
      if (is_nan(dst, want)) {
        EXPECT_TRUE(is_nan(dst, got)) << std::hex << got;
      } else {
        EXPECT_EQ(want, got) << std::hex << got;
      }
    }
  }
}

TEST(ArConvert, ConstantSourceFillsEveryElement) {
  ArEnv env;
  // The source sign matters here: read as signed, 0xFE is -2, or 0xC0000000 in FP32; read as
  // unsigned it would be 254. The constant is passed in place of the source address, with the flag
  // after the strides set to 1 instead of 0.
  const int ss[2] = {0, 0}, sign[2] = {1, 1}, prec[2] = {INT8, FP32};
  const int zero[4] = {0, 0, 0, 0};
  // Only the low byte of the constant counts: 0xFE is -2.
  atomic_tensor_arithmetic_dtype_convert_gen_cmd(0x123456FE, kRAddr, 2, 3, 1, 5, zero, zero, 1, ss,
                                                 sign, prec, 0, env.node);
  for (uint32_t v : ar_get_tensor<uint32_t>(2, 3, 1, 5, kRAddr, FP32)) EXPECT_EQ(0xC0000000u, v);
}

// Kept as a function of its own so that the whole sequence, environment included, runs inside the
// child process of the death test. The input is 1.5, a plain in-range tie, so the mode is the only
// thing to object to.
void convert_with_round_half_up() {
  ArEnv env;
  ConvertCase c{FP32, 0, INT32, 1, ROUND_HALF_UP, std::vector<uint32_t>(kCount, 0x3FC00000), {}};
  run_convert(&env, c);
}

TEST(ArConvert, UnsupportedRoundingOfFloatToIntegerIsFatal) {
  // This is the reason the large test stops at mode 4 for float to integer: mode 5 ends the
  // process instead of giving a result. The same mode is accepted when the destination is a float.
  EXPECT_EXIT(IN_CHILD(convert_with_round_half_up()), testing::ExitedWithCode(kAssertStatus),
              "not supported round mode:5 for fp32 to int");
}

}  // namespace
