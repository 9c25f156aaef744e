// Number formats and rounding of the C model, checked against an independent
// Python oracle (exact integer/rational arithmetic and numpy's IEEE float16)
// and against hand-worked edge cases.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "backend_7104x_api.h"
#include "chip_number.h"

namespace {

// Standalone Python script, run once per test by run_oracle. It takes a task name as its argument,
// reads the raw inputs from in.bin in the working directory and writes the expected results to
// out.bin, flattened in row order. Both sides use the host's byte order and carry no header, so
// the element type and the nesting of values, modes and formats in each task must match the loops
// of the test that reads them. An unknown task exits with an error, which run_oracle turns into
// false.
const char kOracleScript[] = R"PY(
import math
import struct
import sys
from fractions import Fraction

import numpy as np

HALF = Fraction(1, 2)


def f32(bits):
    return struct.unpack('<f', struct.pack('<I', bits))[0]


def round_signed(x, mode):
    """Rounds the rational x to an integer, by the mode, on the signed value."""
    if mode == 0:
        return round(x)  # ties to even
    if mode == 1:
        a = math.floor(abs(x) + HALF)
        return a if x >= 0 else -a
    if mode == 2:
        return math.trunc(x)
    if mode == 3:
        return math.floor(x)
    if mode == 4:
        return math.ceil(x)
    if mode == 5:
        return math.floor(x + HALF)
    if mode == 6:
        return math.ceil(x - HALF)
    return math.floor(x)


def decode32(b):
    b = np.asarray(b, dtype=np.uint32).astype(np.int64)
    return b >> 31, (b >> 23) & 0xff, b & 0x7fffff


def round_shifted(n, k, mode):
    """Rounds n / 2^k (int64 arrays, k >= 0) to an integer, by the mode, on
    the signed value: exact, as the floor and the remainder are."""
    k = np.minimum(k, 62)  # n < 2^25: further shifts keep 0 < |x| < 1/2
    fl = n >> k
    r = n - (fl << k)
    half = np.where(k > 0, np.left_shift(1, np.maximum(k - 1, 0)), 1)
    up = {0: (r > half) | ((r == half) & ((fl & 1) == 1)),
          1: np.where(n >= 0, r >= half, r > half),
          2: (n < 0) & (r != 0),
          4: r != 0,
          5: r >= half,
          6: r > half}.get(mode, np.zeros(n.shape, dtype=bool))
    return fl + up


def round_magnitude(m, k, mode, negative):
    """Rounds the magnitude m / 2^k >= 0; the directed modes look at the sign."""
    if mode == 3:
        return np.where(negative, round_shifted(m, k, 4), round_shifted(m, k, 3))
    if mode == 4:
        return np.where(negative, round_shifted(m, k, 3), round_shifted(m, k, 4))
    return round_shifted(m, k, {1: 5}.get(mode, mode if mode in (0, 5, 6) else 3))


def half_bits(value):
    # values are exactly representable in binary16
    return np.asarray(value, dtype=np.float64).astype(np.float16).view(np.uint16).astype(np.int64)


def f32_bits(value):
    # values are exactly representable in binary32
    with np.errstate(all='ignore'):
        return np.asarray(value, dtype=np.float64).astype(np.float32).view(np.uint32).astype(np.int64)


def model_fp16_all(b, mode):
    s, e, man = decode32(b)
    mant = man | (1 << 23)
    # binary16 subnormal range (below 2^-14): units of 2^-24, signed rounding
    n = round_shifted(np.where(s == 1, -mant, mant), 126 - np.minimum(e, 112), mode)
    sub = (s << 15) | half_bits(np.ldexp(np.abs(n).astype(np.float64), -24))
    r = np.ldexp(round_magnitude(mant, 13, mode, s == 1).astype(np.float64),
                 np.maximum(e, 1) - 137)
    norm = (s << 15) | np.where(r >= 65536, 0x7c00, half_bits(np.where(r >= 65536, 0, r)))
    special = np.where(man != 0, 0x7fff, np.where(s == 1, 0xfc00, 0x7c00))
    return np.select([e == 255, e == 0, e < 113], [special, s << 15, sub], norm)


def model_bf16_all(b, mode, flush_denormals=False):
    s, e, man = decode32(b)
    special = np.where(man != 0, 0x7fff, np.where(s == 1, 0xff80, 0x7f80))
    # the chip's own denormal rule has its own table test
    denormal = np.where((man == 0) | flush_denormals, s << 15, 0xffff)
    r = np.ldexp(round_magnitude(man | (1 << 23), 16, mode, s == 1).astype(np.float64),
                 np.maximum(e, 1) - 134)
    norm = (s << 15) | np.where(r >= 2.0 ** 128, 0x7f80, f32_bits(r) >> 16)
    return np.select([e == 255, e == 0], [special, denormal], norm)


# infinity -> largest finite value where the mode cannot reach infinity
REFINE = {
    (0x7c00, 2): 0x7bff, (0x7c00, 3): 0x7bff,
    (0xfc00, 2): 0xfbff, (0xfc00, 4): 0xfbff, (0xfc00, 5): 0xfbff,
    (0xfc00, 6): 0xfbff, (0xfc00, 7): 0xfbff,
}


def refine(h, mode):
    for (value, m), clamped in REFINE.items():
        if m == mode:
            h = np.where(h == value, clamped, h)
    return h


def int_to_float(v, mode, precision):
    bits = np.frexp(np.abs(v).astype(np.float64))[1]  # exact below 2^53
    k = np.maximum(bits - precision, 0)
    return round_shifted(v, k, mode) << k


def model_int32_to_fp16(v, mode):
    r = np.abs(int_to_float(v, mode, 11))
    h = np.where(v < 0, 0x8000, 0) | np.where(r >= 65536, 0x7c00,
                                               half_bits(np.where(r >= 65536, 0, r)))
    return refine(h, mode)


def integral32(b, mode):
    s, e, man = decode32(b)
    mant = man | (1 << 23)
    n = round_shifted(np.where(s == 1, -mant, mant), np.maximum(150 - e, 0), mode)
    res = (s << 31) | f32_bits(np.abs(n))
    return np.select([e >= 150, e == 0], [np.asarray(b, dtype=np.int64), s << 31], res)


def integral16(h, mode):
    s, e, man = h >> 15, (h >> 10) & 0x1f, h & 0x3ff
    num = np.where(e == 0, man, man + 1024)
    k = np.where(e == 0, 24, np.maximum(25 - e, 0))
    n = round_shifted(np.where(s == 1, -num, num), k, mode)
    res = (s << 15) | half_bits(np.abs(n))
    return np.where((e >= 25) | ((h & 0x7fff) == 0), h, res)


def integral_bf16(h, mode):
    s, e, man = h >> 15, (h >> 7) & 0xff, h & 0x7f
    num = man + 128
    n = round_shifted(np.where(s == 1, -num, num), np.maximum(134 - e, 0), mode)
    res = (s << 15) | (f32_bits(np.abs(n)) >> 16)
    return np.select([e >= 134, e == 0], [h, s << 15], res)


def rsr(v, k, mode):
    if k == 0:
        return v
    return round_signed(Fraction(v, 1 << min(k, 63)), mode)


def float_to_int(b, mode):
    x = f32(b)
    if x > 2147483647.0:
        i = 0x7fffffff
    elif x < -2147483648.0 or math.isnan(x):
        i = -(1 << 31)
    else:
        i = round_signed(Fraction(x), mode)
    if x > 4294967295.0:
        u = 0xffffffff
    elif x < 0.0 or math.isnan(x):
        u = 0
    else:
        u = round_signed(Fraction(x), mode) & 0xffffffff
    return i, u


def microp(xbits, n):
    with np.errstate(all='ignore'):
        y = (np.uint32(0x5f3759df) - (xbits >> np.uint32(1))).view(np.float32)
        h = xbits.view(np.float32) * np.float32(0.5)
        for _ in range(n):
            y = y * (np.float32(1.5) - (h * y) * y)
    return y


MODES = range(8)


def write(values, dtype):
    open('out.bin', 'wb').write(np.array(values, dtype=dtype).tobytes())


def main():
    task = sys.argv[1]
    data = open('in.bin', 'rb').read()
    out = []
    if task == 'widen16':
        f = np.frombuffer(data, dtype=np.uint16).view(np.float16).astype(np.float32)
        res = f.view(np.uint32).copy()
        res[np.isnan(f)] = 0xffc00000  # the chip's canonical NaN
        write(res, np.uint32)
    elif task == 'narrow_nearest':
        f = np.frombuffer(data, dtype=np.uint32).view(np.float32)
        with np.errstate(all='ignore'):
            res = f.astype(np.float16).view(np.uint16).copy()
        res[np.isnan(f)] = 0x7fff
        write(res, np.uint16)
    elif task == 'narrow_modes':
        # per pattern: plain bf16, then fp16_all and bf16_all for modes 0..7
        b = np.frombuffer(data, dtype=np.uint32)
        cols = [model_bf16_all(b, 0, flush_denormals=True)]
        cols += [model_fp16_all(b, m) for m in MODES]
        cols += [model_bf16_all(b, m) for m in MODES]
        write(np.stack(cols, axis=1), np.uint16)
    elif task == 'rsr':
        t = np.frombuffer(data, dtype=np.int64).reshape(-1, 3).tolist()
        write([rsr(v, k, m) for v, k, m in t], np.int64)
    elif task == 'float_to_int':
        for b in np.frombuffer(data, dtype=np.uint32).tolist():
            for m in range(5):
                i, u = float_to_int(b, m)
                out.extend((i & 0xffffffff, u))
        write(out, np.uint32)
    elif task == 'integral':
        # the fp32 patterns given, then every fp16 and every bf16 pattern
        b = np.frombuffer(data, dtype=np.uint32)
        h = np.arange(65536, dtype=np.int64)
        write(np.concatenate([np.stack([integral32(b, m) for m in MODES], axis=1).ravel(),
                              np.stack([integral16(h, m) for m in MODES], axis=1).ravel(),
                              np.stack([integral_bf16(h, m) for m in MODES], axis=1).ravel()]),
              np.uint32)
    elif task == 'int_to_float':
        # per value given: fp32, fp16, bf16 for modes 0..7; then for every
        # int16 value: int16_to_fp16 and int16_to_bf16 for modes 0..7
        v = np.frombuffer(data, dtype=np.int64)
        given = np.stack([np.stack([f32_bits(int_to_float(v, m, 24)),
                                    model_int32_to_fp16(v, m),
                                    f32_bits(int_to_float(v, m, 8)) >> 16], axis=1)
                          for m in MODES], axis=1)
        w = f32_bits(np.arange(-32768, 32768))
        sweep = np.stack([np.stack([refine(model_fp16_all(w, m), m), model_bf16_all(w, m)], axis=1)
                          for m in MODES], axis=1)
        write(np.concatenate([given.ravel(), sweep.ravel()]), np.uint32)
    elif task == 'newton':
        # records (b bits, a bits, n): microp_nr(b, n) and div_function(a, b, n)
        t = np.frombuffer(data, dtype=np.uint32).reshape(-1, 3)
        bb, ab, n = t[:, 0].copy(), t[:, 1].copy(), t[:, 2]
        res = np.zeros((t.shape[0], 2), dtype=np.uint32)
        for k in np.unique(n).tolist():
            sel = n == k
            res[sel, 0] = microp(bb[sel], k).view(np.uint32)
            r = microp(bb[sel] & np.uint32(0x7fffffff), k)
            signed_a = ((ab[sel] & np.uint32(0x7fffffff)) |
                        ((ab[sel] ^ bb[sel]) & np.uint32(0x80000000))).view(np.float32)
            with np.errstate(all='ignore'):
                res[sel, 1] = ((r * r) * signed_a).view(np.uint32)
        write(res, np.uint32)
    else:
        sys.exit('unknown task ' + task)


main()
)PY";

// The shell returns zero only if the interpreter starts and the import succeeds, so a missing
// interpreter and a missing numpy both come out as false. The result is not cached: each call
// starts a new interpreter.
bool python_has_numpy() {
  std::string cmd = std::string(QY_TEST_PYTHON) + " -c 'import numpy' >/dev/null 2>&1";
  return system(cmd.c_str()) == 0;
}

// Runs one task of the oracle on raw input bytes; returns false when the
// script fails.
template <typename In, typename Out>
bool run_oracle(const std::string& task, const std::vector<In>& input, std::vector<Out>* output) {
  // An empty TMPDIR counts as unset. Without that check the template would begin at the root
  // directory.
  const char* base = getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/number_format.XXXXXX";
  // mkdtemp replaces the trailing XXXXXX in place, so it needs a writable, NUL-terminated copy
  // instead of the string itself. The unique directory keeps tests that run at the same time from
  // overwriting each other's in.bin and out.bin.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) return false;
  const std::string dir(buf.data());
  {
    // The enclosing braces matter: both streams are flushed and closed at the end of this block,
    // before the interpreter opens the files. Left open, the script or its input could still be
    // partly in a buffer.
    std::ofstream f(dir + "/oracle.py");
    f << kOracleScript;
    std::ofstream in(dir + "/in.bin", std::ios::binary);
    in.write(reinterpret_cast<const char*>(input.data()), input.size() * sizeof(In));
  }
  // The commands are chained with &&, so a failed cd or a failed script gives a nonzero status.
  // The cd is what lets the script use plain relative names for its two files.
  const std::string cmd =
      "cd '" + dir + "' && " + QY_TEST_PYTHON + " oracle.py " + task + " && true";
  const bool ok = system(cmd.c_str()) == 0;
  std::ifstream f(dir + "/out.bin", std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // The length comes from the bytes actually written: a missing out.bin gives an empty vector and
  // a trailing partial element is dropped. Callers therefore check the size before they index, as
  // the return value speaks only for the exit status.
  output->assign(bytes.size() / sizeof(Out), Out());
  if (!output->empty()) memcpy(output->data(), bytes.data(), output->size() * sizeof(Out));
  // Runs after out.bin has been read into memory, and also when the script failed, so no directory
  // is left behind on either path.
  system(("rm -rf '" + dir + "'").c_str());
  return ok;
}

// This has to be a macro used directly in a test body: GTEST_SKIP returns from the function it is
// expanded in, so inside a helper it would leave only the helper and the test would carry on.
// QY_TEST_PYTHON must be a string literal, since it is joined to the message by literal
// concatenation.
#define REQUIRE_NUMPY()                                                                    \
  do {                                                                                     \
    if (!python_has_numpy()) GTEST_SKIP() << "numpy is not available for " QY_TEST_PYTHON; \
  } while (0)

// Sets the raw pattern without any float arithmetic, so NaN payloads, signalling NaNs, denormals
// and negative zero arrive unchanged. The tests write one member and read the other, which relies
// on bits and fval being two views of the same storage.
fp32 F(uint32_t bits) {
  fp32 r;
  r.bits = bits;
  return r;
}
// For inputs that are easier to read as decimal values. The literal has already been rounded to
// binary32 here, so -0.3f means the nearest float and not exactly -0.3.
fp32 Fv(float v) {
  fp32 r;
  r.fval = v;
  return r;
}
fp16 H(uint16_t bits) { return fp16{bits}; }
bf16 B(uint16_t bits) { return bf16{bits}; }
// Lets the loops run over modes 0 to 7. Modes 5 and 6 are ROUND_HALF_UP and ROUND_HALF_DOWN, while
// 7 is used as an unknown mode, to pin down what the functions do when no mode matches.
ROUND_MODE M(int m) { return static_cast<ROUND_MODE>(m); }

// Patterns that sit on every rounding boundary of the narrowings (ties and
// their neighbours at 13 and 16 fraction bits, carries, denormal limits) for
// every exponent and both signs, plus random patterns.
std::vector<uint32_t> boundary_patterns(size_t random_count, uint32_t seed) {
  // fp16 drops 13 fraction bits, so 0x1000 is a tie with an even kept part, 0x3000 a tie with an
  // odd one, and 0x0fff and 0x1001 are the neighbours of the first. bf16 drops 16 bits, where
  // 0x8000 and 0x18000 play the same roles. In 0x7ff000 and 0x7f8000 the kept bits are all ones,
  // so rounding up carries into the exponent.
  static const uint32_t kMantissas[] = {0,        1,        0x7fffff, 0x1000,   0x0fff,   0x1001,
                                        0x3000,   0x2000,   0x7fe000, 0x7ff000, 0x7fefff, 0x8000,
                                        0x7fff,   0x8001,   0x18000,  0x10000,  0x7f0000, 0x7f0001,
                                        0x7f8000, 0x7f8001, 0x7f7fff, 0x400000, 0x401000, 0x7ffeff};
  std::vector<uint32_t> out;
  // Exponent 0 yields zeros and denormals and exponent 255 infinities and NaNs, so the special
  // inputs need no list of their own. The loops give 2 * 256 * 24 = 12288 patterns, which come
  // before the random ones.
  for (uint32_t sign = 0; sign < 2; ++sign)
    for (uint32_t e = 0; e < 256; ++e)
      for (uint32_t m : kMantissas) out.push_back(sign << 31 | e << 23 | m);
  // With a fixed seed the generator gives the same sequence on every run, so a reported mismatch
  // can be reproduced. The raw 32-bit outputs are used as patterns, which spreads them over all
  // exponents, not over a range of values.
  std::mt19937 rng(seed);
  for (size_t i = 0; i < random_count; ++i) out.push_back(rng());
  return out;
}

// The longest result is "0x", sixteen digits and the terminator, 19 characters, so it fits the
// buffer. Leading zeros are not printed.
std::string hex(uint64_t v) {
  char b[24];
  snprintf(b, sizeof(b), "0x%llx", static_cast<unsigned long long>(v));
  return b;
}

// ---------------------------------------------------------------------------
// Integer rounding step

TEST(RightShiftRound, MatchesExactRationalRoundingInEveryMode) {
  REQUIRE_NUMPY();
  std::vector<int64_t> values = {0,
                                 1,
                                 -1,
                                 2,
                                 -2,
                                 3,
                                 -3,
                                 5,
                                 -5,
                                 6,
                                 -6,
                                 7,
                                 -7,
                                 8,
                                 -8,
                                 1023,
                                 -1023,
                                 1024,
                                 -1024,
                                 0x7fffffff,
                                 -0x7fffffffLL - 1,
                                 0x123456789LL,
                                 -0x123456789LL,
                                 (1LL << 62),
                                 -(1LL << 62),
                                 (1LL << 62) + 1,
                                 std::numeric_limits<int64_t>::max(),
                                 std::numeric_limits<int64_t>::min()};
  std::mt19937_64 rng(7);
  for (int i = 0; i < 300; ++i) {
    int64_t v = static_cast<int64_t>(rng());
    // Shifting by 0 to 62 spreads the magnitudes from the full 64 bits down to almost nothing, and
    // the sign survives. Unshifted random values would nearly all be huge and would seldom come
    // close to a tie at the small shifts.
    values.push_back(v >> (rng() % 63));
  }
  // Shifts of 64 and 100 are expected to act like 63, because the oracle caps the shift there. For
  // the int64 minimum the cap shows: -2^63 / 2^63 is -1 in every mode, whereas a true division by
  // 2^100 would round to 0 under nearest-even.
  const int shifts[] = {0, 1, 2, 3, 7, 13, 16, 31, 32, 33, 62, 63, 64, 100};
  std::vector<int64_t> in;
  // Each case is three consecutive integers (v, k, m), which the oracle reshapes into rows of
  // three and answers with one number. That is why the expected size is a third of the input and
  // why the check below reads in[3 * i] onwards.
  for (int64_t v : values)
    for (int k : shifts)
      for (int m = 0; m < 8; ++m) in.insert(in.end(), {v, k, m});
  std::vector<int64_t> expect;
  ASSERT_TRUE(run_oracle("rsr", in, &expect));
  ASSERT_EQ(expect.size(), in.size() / 3);
  // The loop condition stops the comparison at the tenth mismatch, so a mode that is wrong
  // throughout gives ten messages and not thousands.
  int failures = 0;
  for (size_t i = 0; i < expect.size() && failures < 10; ++i) {
    const int64_t v = in[3 * i], k = in[3 * i + 1], m = in[3 * i + 2];
    const int64_t got = RightShiftRound(v, static_cast<int>(k), M(static_cast<int>(m)));
    if (got != expect[i]) {
      ++failures;
      ADD_FAILURE() << "RightShiftRound(" << v << ", " << k << ", " << m << ") = " << got
                    << ", expected " << expect[i];
    }
  }
}

// -5 shifted by 1 is -2.5, a tie, and it separates the modes by how they treat the sign: half up
// goes towards plus infinity to -2, away from zero to -3, toward zero to -2 and down to -3. 5 and
// 7 give 2.5 and 3.5, which nearest-even sends to 2 and 4.
TEST(RightShiftRound, WorkedCases) {
  struct Case {
    int64_t v;
    int k;
    ROUND_MODE mode;
    int64_t expect;
  } cases[] = {
      {-5, 1, ROUND_HALF_UP, -2},
      {-5, 1, RM_HALF_AWAY_FROM_ZERO, -3},
      {5, 1, RM_HALF_TO_EVEN, 2},
      {7, 1, RM_HALF_TO_EVEN, 4},
      {-5, 1, ROUND_HALF_DOWN, -3},
      {-5, 1, RM_TOWARDS_ZERO, -2},
      {-5, 1, RM_DOWN, -3},
      {-5, 1, RM_UP, -2},
      {-5, 1, static_cast<ROUND_MODE>(7), -3},  // unknown modes floor
      {-5, -3, RM_UP, -5},                      // a negative shift is no shift
  };
  for (const Case& c : cases)
    EXPECT_EQ(RightShiftRound(c.v, c.k, c.mode), c.expect)
        << c.v << " >> " << c.k << " mode " << c.mode;
  // A shift of zero returns the value untouched in each mode, the unknown mode 7 included, as
  // there is no remainder to round.
  for (int m = 0; m < 8; ++m) EXPECT_EQ(RightShiftRound(-12345, 0, M(m)), -12345);
}

// The count starts at the top bit of the width chosen by the precision and stops at the first
// zero; all ones gives the width itself. Bits above the width are ignored, so 0xff00000000 gives 0
// under INT32. FP16 and FP32 are expected to use a width of 8: 0xf0 gives 4, and 0xffff gives 8
// and not 16.
TEST(GetFirstZero, CountsLeadingOnesWithinThePrecisionWidth) {
  struct Case {
    int64_t x;
    PREC prec;
    int expect;
  } cases[] = {
      {0, INT8, 0},           {0x80, INT8, 1},
      {0xff, INT8, 8},        {-1, INT8, 8},
      {0xf0, FP16, 4},        {0x7f, INT8, 0},
      {0xfff0, INT16, 12},    {0xffff, INT16, 16},
      {0x00ff, INT16, 0},     {-1, INT32, 32},
      {0xc0000000, INT32, 2}, {0x7fffffff, INT32, 0},
      {0xffff, FP32, 8},      {0xff00000000LL, INT32, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(get_first_zero(c.x, c.prec), c.expect) << hex(c.x);
}

// ---------------------------------------------------------------------------
// Plain conversions

TEST(PlainConversions, Fp16WideningMatchesNumpyOnEveryPattern) {
  REQUIRE_NUMPY();
  std::vector<uint16_t> in(65536);
  // The input is every 16-bit pattern in order, so the index doubles as the operand in the
  // comparison. Widening is exact and needs no mode; the one rule beyond numpy's own conversion is
  // that each NaN becomes 0xffc00000, whatever its sign or payload.
  for (uint32_t i = 0; i < 65536; ++i) in[i] = static_cast<uint16_t>(i);
  std::vector<uint32_t> expect;
  ASSERT_TRUE(run_oracle("widen16", in, &expect));
  ASSERT_EQ(expect.size(), in.size());
  int failures = 0;
  for (uint32_t i = 0; i < 65536 && failures < 10; ++i) {
    const uint32_t got = fp16_to_fp32(H(static_cast<uint16_t>(i))).bits;
    if (got != expect[i]) {
      ++failures;
      ADD_FAILURE() << "fp16_to_fp32(" << hex(i) << ") = " << hex(got) << ", expected "
                    << hex(expect[i]);
    }
  }
}

TEST(PlainConversions, Fp16NarrowingMatchesNumpyNearestEven) {
  REQUIRE_NUMPY();
  // About a million random patterns on top of the fixed boundary ones. The oracle takes numpy's
  // cast, which rounds to nearest even, and then overwrites NaN results with 0x7fff, so neither
  // the sign nor the payload of a NaN is carried over.
  std::vector<uint32_t> in = boundary_patterns(1 << 20, 11);
  std::vector<uint16_t> expect;
  ASSERT_TRUE(run_oracle("narrow_nearest", in, &expect));
  ASSERT_EQ(expect.size(), in.size());
  int failures = 0;
  for (size_t i = 0; i < in.size() && failures < 10; ++i) {
    const uint16_t plain = fp32_to_fp16(F(in[i])).bits;
    // The mode-driven narrowing in nearest-even agrees with the plain one.
    const uint16_t moded = fp32_to_fp16_all(F(in[i]), RM_HALF_TO_EVEN).bits;
    if (plain != expect[i] || moded != expect[i]) {
      ++failures;
      ADD_FAILURE() << "fp32 " << hex(in[i]) << ": fp32_to_fp16 " << hex(plain)
                    << ", fp32_to_fp16_all " << hex(moded) << ", expected " << hex(expect[i]);
    }
  }
}

TEST(PlainConversions, EdgeCases) {
  EXPECT_EQ(fp16_to_fp32(H(0x7e00)).bits, 0xffc00000u);
  EXPECT_EQ(fp16_to_fp32(H(0xfc01)).bits, 0xffc00000u);
  // 0x0001 is the smallest fp16 denormal, 2^-24. In binary32 that is a normal number, so widening
  // has to renormalise it and cannot just move the fields.
  EXPECT_EQ(fp16_to_fp32(H(0x0001)).fval, std::ldexp(1.0f, -24));
  EXPECT_EQ(fp16_to_fp32(H(0x8000)).bits, 0x80000000u);
  EXPECT_EQ(fp16_to_fp32(H(0xfc00)).bits, 0xff800000u);
  EXPECT_EQ(fp32_to_fp16(F(0xffc00001)).bits, 0x7fff);
  EXPECT_EQ(fp32_to_fp16(F(0x7f800001)).bits, 0x7fff);
  // The largest finite fp16 is 65504 and the next step would be 65536, so the overflow limit is
  // their midpoint, 65520. 65519 still rounds down to 0x7bff, while 65520 is a tie that goes to
  // the even side, which is infinity.
  EXPECT_EQ(fp32_to_fp16(Fv(65519.0f)).bits, 0x7bff);
  EXPECT_EQ(fp32_to_fp16(Fv(-65520.0f)).bits, 0xfc00);
  EXPECT_EQ(fp32_to_fp16(F(0x80000001)).bits, 0x8000);

  EXPECT_EQ(bf16_to_fp32(B(0xbf81)).bits, 0xbf810000u);
  // The plain bf16 narrowing treats denormals as signed zeros before it rounds: 0x007fffff gives
  // 0x0000 although the nearest bf16 would be 0x0080. For normal inputs it rounds ties to even, so
  // 0x3f808000 stays at 0x3f80 and 0x3f818000 goes up to 0x3f82.
  struct Case {
    uint32_t in;
    uint16_t expect;
  } bf[] = {
      {0x7fc00000, 0x7fff}, {0xff800001, 0x7fff}, {0xff800000, 0xff80}, {0x7f800000, 0x7f80},
      {0x80000001, 0x8000}, {0x007fffff, 0x0000}, {0x3f808000, 0x3f80}, {0x3f818000, 0x3f82},
      {0x3f808001, 0x3f81}, {0x7f7fffff, 0x7f80}, {0xff7f8000, 0xff80}, {0x00800000, 0x0080},
  };
  for (const Case& c : bf) EXPECT_EQ(fp32_to_bf16(F(c.in)).bits, c.expect) << hex(c.in);
}

// ---------------------------------------------------------------------------
// Narrowing under a rounding mode

TEST(ModeNarrowing, MatchesExactModelInEveryMode) {
  REQUIRE_NUMPY();
  std::vector<uint32_t> in = boundary_patterns(6000, 23);
  std::vector<uint16_t> expect;
  ASSERT_TRUE(run_oracle("narrow_modes", in, &expect));
  // Each pattern has 17 expected values: entry 0 for the plain bf16 narrowing, 1 to 8 for
  // fp32_to_fp16_all and 9 to 16 for fp32_to_bf16_all, both in mode order. A change to the columns
  // in the script must be matched by the offsets 1 + m and 9 + m below.
  ASSERT_EQ(expect.size(), in.size() * 17);
  int failures = 0;
  for (size_t i = 0; i < in.size() && failures < 10; ++i) {
    const uint16_t* e = &expect[i * 17];
    const fp32 x = F(in[i]);
    if (fp32_to_bf16(x).bits != e[0]) {
      ++failures;
      ADD_FAILURE() << "fp32_to_bf16(" << hex(in[i]) << ") = " << hex(fp32_to_bf16(x).bits)
                    << ", expected " << hex(e[0]);
    }
    for (int m = 0; m < 8; ++m) {
      const uint16_t h = fp32_to_fp16_all(x, M(m)).bits;
      if (h != e[1 + m]) {
        ++failures;
        ADD_FAILURE() << "fp32_to_fp16_all(" << hex(in[i]) << ", " << m << ") = " << hex(h)
                      << ", expected " << hex(e[1 + m]);
      }
      const uint16_t b = fp32_to_bf16_all(x, M(m)).bits;
      // The oracle writes 0xffff for nonzero denormal inputs, and those entries are not compared
      // here; fp32_to_bf16_denorm has its own table. The marker cannot hide a real expectation,
      // because the model gives NaN as 0x7fff and its other results are signed zeros, finite
      // values or infinities.
      if (e[9 + m] != 0xffff && b != e[9 + m]) {
        ++failures;
        ADD_FAILURE() << "fp32_to_bf16_all(" << hex(in[i]) << ", " << m << ") = " << hex(b)
                      << ", expected " << hex(e[9 + m]);
      }
    }
  }
}

TEST(ModeNarrowing, EdgeCases) {
  const uint32_t two_m25 = 0x33000000;    // 2^-25, half the smallest fp16 denormal
  const uint32_t one_p_2m8 = 0x3f808000;  // 1 + 2^-8: a bf16 tie
  // Two rules stand out. Overflow: 65520 toward zero is cut to 65504, but 1e6 is already out of
  // range and gives infinity even toward zero. Sign: in the fp16 denormal range the signed value
  // is rounded, so -2^-25 half up goes to -0, while the bf16 tie rounds its magnitude, so -(1 +
  // 2^-8) half up goes away from zero to 0xbf81.
  struct Case {
    const char* what;
    uint16_t got;
    uint16_t expect;
  } cases[] = {
      {"fp16_all 1e6 toward zero", fp32_to_fp16_all(Fv(1.0e6f), RM_TOWARDS_ZERO).bits, 0x7c00},
      {"fp16_all 2^-25 even", fp32_to_fp16_all(F(two_m25), RM_HALF_TO_EVEN).bits, 0x0000},
      {"fp16_all 2^-25 away", fp32_to_fp16_all(F(two_m25), RM_HALF_AWAY_FROM_ZERO).bits, 0x0001},
      {"fp16_all -2^-25 half up", fp32_to_fp16_all(F(two_m25 | 0x80000000), ROUND_HALF_UP).bits,
       0x8000},
      {"fp16_all -2^-25 half down", fp32_to_fp16_all(F(two_m25 | 0x80000000), ROUND_HALF_DOWN).bits,
       0x8001},
      {"fp16_all NaN", fp32_to_fp16_all(F(0xffc00000), RM_UP).bits, 0x7fff},
      {"fp16_all -inf", fp32_to_fp16_all(F(0xff800000), RM_UP).bits, 0xfc00},
      {"fp16_all -0", fp32_to_fp16_all(F(0x80000000), RM_DOWN).bits, 0x8000},
      {"fp16_all 65520 toward zero", fp32_to_fp16_all(Fv(65520.0f), RM_TOWARDS_ZERO).bits, 0x7bff},
      {"fp16_all 65505 up", fp32_to_fp16_all(Fv(65505.0f), RM_UP).bits, 0x7c00},
      {"bf16_all tie even", fp32_to_bf16_all(F(one_p_2m8), RM_HALF_TO_EVEN).bits, 0x3f80},
      {"bf16_all tie away", fp32_to_bf16_all(F(one_p_2m8), RM_HALF_AWAY_FROM_ZERO).bits, 0x3f81},
      {"bf16_all -tie half up", fp32_to_bf16_all(F(one_p_2m8 | 0x80000000), ROUND_HALF_UP).bits,
       0xbf81},
      {"bf16_all -tie half down", fp32_to_bf16_all(F(one_p_2m8 | 0x80000000), ROUND_HALF_DOWN).bits,
       0xbf80},
      {"bf16_all max even", fp32_to_bf16_all(F(0x7f7fffff), RM_HALF_TO_EVEN).bits, 0x7f80},
      {"bf16_all max toward zero", fp32_to_bf16_all(F(0x7f7fffff), RM_TOWARDS_ZERO).bits, 0x7f7f},
      {"bf16_all -max down", fp32_to_bf16_all(F(0xff7f0001), RM_DOWN).bits, 0xff80},
      {"bf16_all NaN", fp32_to_bf16_all(F(0xff800001), RM_DOWN).bits, 0x7fff},
      {"bf16_all -0", fp32_to_bf16_all(F(0x80000000), RM_UP).bits, 0x8000},
      {"bf16_all denormal", fp32_to_bf16_all(F(0x007f8001), RM_HALF_TO_EVEN).bits, 0x0080},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expect) << c.what;

  // The largest binary32 denormal narrows to fp16 as a signed zero in every mode.
  for (int m = 0; m < 8; ++m) {
    EXPECT_EQ(fp32_to_fp16_all(F(0x007fffff), M(m)).bits, 0x0000) << m;
    EXPECT_EQ(fp32_to_fp16_all(F(0x807fffff), M(m)).bits, 0x8000) << m;
  }
}

// The result is the smallest normal only when rounding carries 0x007f up to 0x0080; anything less
// is flushed to a signed zero. So 0x00000001 gives zero even when rounded up. Columns 4 to 7 agree
// in every row: modes 5, 6 and 7 act like rounding up here, and 0x007f0001 becomes 0x0080 although
// it lies far below the tie.
TEST(ModeNarrowing, Bf16DenormalsBecomeZeroOrTheSmallestNormal) {
  const uint32_t neg = 0x80000000;
  struct Case {
    uint32_t x;
    uint16_t expect[8];  // modes 0..7
  } cases[] = {
      {0x007f0000, {0, 0, 0, 0, 0, 0, 0, 0}},
      {0x807f0000, {0x8000, 0x8000, 0x8000, 0x8000, 0x8000, 0x8000, 0x8000, 0x8000}},
      {0x00000001, {0, 0, 0, 0, 0, 0, 0, 0}},
      {0x007f0001, {0, 0, 0, 0, 0x0080, 0x0080, 0x0080, 0x0080}},
      {neg | 0x7f0001, {0x8000, 0x8000, 0x8000, 0x8080, 0x8000, 0x8000, 0x8000, 0x8000}},
      {0x007f8001, {0x0080, 0x0080, 0, 0, 0x0080, 0x0080, 0x0080, 0x0080}},
      {0x007f8000, {0x0080, 0x0080, 0, 0, 0x0080, 0x0080, 0x0080, 0x0080}},
      {neg | 0x7fffff, {0x8080, 0x8080, 0x8000, 0x8080, 0x8000, 0x8000, 0x8000, 0x8000}},
  };
  for (const Case& c : cases)
    for (int m = 0; m < 8; ++m)
      EXPECT_EQ(fp32_to_bf16_denorm(F(c.x), M(m)).bits, c.expect[m]) << hex(c.x) << " mode " << m;
}

TEST(ModeNarrowing, RefineFp16ClampsInfinityWhereTheModeCannotReachIt) {
  // columns: modes 0..7
  const uint16_t pos[8] = {0x7c00, 0x7c00, 0x7bff, 0x7bff, 0x7c00, 0x7c00, 0x7c00, 0x7c00};
  // Toward zero clamps both infinities, down clamps only the positive one and up only the negative
  // one. Modes 5, 6 and 7 follow the column for up, so they keep positive infinity and turn the
  // negative one into 0xfbff, the largest finite magnitude.
  const uint16_t neg[8] = {0xfc00, 0xfc00, 0xfbff, 0xfc00, 0xfbff, 0xfbff, 0xfbff, 0xfbff};
  for (int m = 0; m < 8; ++m) {
    EXPECT_EQ(refine_fp16(H(0x7c00), M(m)).bits, pos[m]) << m;
    EXPECT_EQ(refine_fp16(H(0xfc00), M(m)).bits, neg[m]) << m;
    // The two infinities are the only patterns that may change. The largest finite values, a NaN,
    // zero and a denormal come back bit for bit in each mode.
    for (uint16_t other : {0x7bff, 0xfbff, 0x7e00, 0x0000, 0x8001})
      EXPECT_EQ(refine_fp16(H(other), M(m)).bits, other) << m;
  }
}

// ---------------------------------------------------------------------------
// Rounding to an integral value

TEST(IntegralRounding, MatchesExactModelInEveryMode) {
  REQUIRE_NUMPY();
  std::vector<uint32_t> in;
  // Every exponent that has a fraction, with ties and their neighbours.
  for (uint32_t e = 100; e < 152; ++e)
    for (uint32_t m : {0u, 1u, 0x400000u, 0x200000u, 0x600000u, 0x7fffffu, 0x3fffffu, 0x400001u})
      for (uint32_t s = 0; s < 2; ++s) in.push_back(s << 31 | e << 23 | m);
  // Two denormals, negative zero, a NaN with a payload, negative infinity and 2^23. The model
  // returns denormals as signed zeros and leaves exponents of 150 and above alone, since from 2^23
  // on a binary32 value has no fraction bits.
  for (uint32_t b : {0x00000001u, 0x807fffffu, 0x80000000u, 0x7fc00001u, 0xff800000u, 0x4b000000u})
    in.push_back(b);
  std::mt19937 rng(5);
  for (int i = 0; i < 4000; ++i) {
    // Exponents 110 to 154 run from 2^-17, where only the sign and the mode decide the result, to
    // a little past 2^23, where the value must come back unchanged.
    const uint32_t e = 110 + rng() % 45;
    in.push_back((rng() & 0x80000000u) | e << 23 | (rng() & 0x7fffff));
  }
  std::vector<uint32_t> expect;
  ASSERT_TRUE(run_oracle("integral", in, &expect));
  ASSERT_EQ(expect.size(), (in.size() + 2 * 65536) * 8);
  int failures = 0;
  // k runs through all three loops and is never reset: the oracle writes one block for the fp32
  // inputs, then one for the fp16 patterns and one for the bf16 patterns, each with eight modes
  // per value. The 16-bit results are stored as 32-bit words as well.
  size_t k = 0;
  for (size_t i = 0; i < in.size(); ++i)
    for (int m = 0; m < 8; ++m, ++k) {
      const uint32_t got = fp32_to_fp32(F(in[i]), M(m)).bits;
      // failures++ is evaluated only on a mismatch, so each one is counted but just the first ten
      // are printed. The loop cannot stop early without upsetting k, and the check after the last
      // loop turns the count into one final result.
      if (got != expect[k] && failures++ < 10)
        ADD_FAILURE() << "fp32_to_fp32(" << hex(in[i]) << ", " << m << ") = " << hex(got)
                      << ", expected " << hex(expect[k]);
    }
  for (uint32_t h = 0; h < 65536; ++h)
    for (int m = 0; m < 8; ++m, ++k) {
      const uint32_t got = fp16_to_fp16(H(static_cast<uint16_t>(h)), M(m)).bits;
      if (got != expect[k] && failures++ < 10)
        ADD_FAILURE() << "fp16_to_fp16(" << hex(h) << ", " << m << ") = " << hex(got)
                      << ", expected " << hex(expect[k]);
    }
  for (uint32_t h = 0; h < 65536; ++h)
    for (int m = 0; m < 8; ++m, ++k) {
      const uint32_t got = bf16_to_bf16(B(static_cast<uint16_t>(h)), M(m)).bits;
      if (got != expect[k] && failures++ < 10)
        ADD_FAILURE() << "bf16_to_bf16(" << hex(h) << ", " << m << ") = " << hex(got)
                      << ", expected " << hex(expect[k]);
    }
  EXPECT_EQ(failures, 0);
}

TEST(IntegralRounding, EdgeCases) {
  // 2.5 and -2.5 tell the tie rules apart on the signed value: half up gives 3 and -2, half down
  // gives 2 and -3. -0.3 rounded to nearest is zero but keeps its sign, hence 0x80000000.
  struct Case {
    float x;
    ROUND_MODE mode;
    uint32_t expect;
  } f32[] = {
      {-0.3f, RM_HALF_TO_EVEN, 0x80000000}, {-0.3f, RM_DOWN, 0xbf800000},
      {2.5f, RM_HALF_TO_EVEN, 0x40000000},  {2.5f, RM_HALF_AWAY_FROM_ZERO, 0x40400000},
      {2.5f, ROUND_HALF_UP, 0x40400000},    {2.5f, ROUND_HALF_DOWN, 0x40000000},
      {-2.5f, ROUND_HALF_UP, 0xc0000000},   {-2.5f, ROUND_HALF_DOWN, 0xc0400000},
  };
  for (const Case& c : f32) EXPECT_EQ(fp32_to_fp32(Fv(c.x), c.mode).bits, c.expect) << c.x;
  // A binary32 denormal is treated as zero before rounding, so even rounding up gives 0 and not 1.
  // The sign stays, as the next case shows.
  EXPECT_EQ(fp32_to_fp32(F(0x00000001), RM_UP).bits, 0u);
  EXPECT_EQ(fp32_to_fp32(F(0x80000001), RM_DOWN).bits, 0x80000000u);
  // A NaN passes through with its payload intact, unlike in the narrowing conversions, which
  // replace it with one fixed pattern.
  EXPECT_EQ(fp32_to_fp32(F(0xffc12345), RM_UP).bits, 0xffc12345u);
  EXPECT_EQ(fp32_to_fp32(F(0x7f800000), RM_DOWN).bits, 0x7f800000u);

  // fp16 denormals count as real values here: 2^-24 rounded up is 1.0, or 0x3c00. This differs
  // from the fp32 and bf16 functions, where a denormal operand yields a signed zero whatever the
  // mode.
  EXPECT_EQ(fp16_to_fp16(H(0x0001), RM_UP).bits, 0x3c00);
  EXPECT_EQ(fp16_to_fp16(H(0x0001), RM_HALF_TO_EVEN).bits, 0x0000);
  EXPECT_EQ(fp16_to_fp16(H(0x8001), RM_DOWN).bits, 0xbc00);
  EXPECT_EQ(fp16_to_fp16(H(0x8001), RM_HALF_TO_EVEN).bits, 0x8000);
  EXPECT_EQ(fp16_to_fp16(H(0x3800), RM_HALF_TO_EVEN).bits, 0x0000);
  EXPECT_EQ(fp16_to_fp16(H(0x3800), RM_HALF_AWAY_FROM_ZERO).bits, 0x3c00);
  EXPECT_EQ(fp16_to_fp16(H(0x7e01), RM_UP).bits, 0x7e01);
  EXPECT_EQ(fp16_to_fp16(H(0x8000), RM_DOWN).bits, 0x8000);

  EXPECT_EQ(bf16_to_bf16(B(0x0001), RM_UP).bits, 0x0000);
  EXPECT_EQ(bf16_to_bf16(B(0xbf00), RM_DOWN).bits, 0xbf80);  // -0.5 -> -1
  EXPECT_EQ(bf16_to_bf16(B(0xbf00), RM_HALF_TO_EVEN).bits, 0x8000);
  EXPECT_EQ(bf16_to_bf16(B(0x7fc1), RM_UP).bits, 0x7fc1);
}

// ---------------------------------------------------------------------------
// Float to integer

TEST(FloatToInteger, MatchesExactModelWithSaturation) {
  REQUIRE_NUMPY();
  // The limits lie between neighbouring floats. -2^31 (0xcf000000) still converts exactly while
  // 0xcf000001 saturates; 2^31 (0x4f000000) saturates the signed result but fits the unsigned one;
  // 0x4f7fffff is the last float below 2^32, and 0x4f800000 is 2^32 itself. 0x3effffff is just
  // below one half, where adding 0.5 in float arithmetic could round up to 1.
  std::vector<uint32_t> in = {0x00000000, 0x80000000, 0x00000001, 0x80000001, 0x3f000000,
                              0xbf000000, 0x3fc00000, 0xbfc00000, 0x4f000000, 0xcf000000,
                              0x4effffff, 0xcf000001, 0x4f7fffff, 0x4f800000, 0x7f800000,
                              0xff800000, 0x7fc00000, 0xffc00000, 0x7f800001, 0x3effffff};
  std::mt19937 rng(3);
  for (int i = 0; i < 6000; ++i) {
    const uint32_t e = 100 + rng() % 60;  // fractions up to beyond 2^32
    in.push_back((rng() & 0x80000000u) | e << 23 | (rng() & 0x7fffff));
  }
  for (uint32_t e = 120; e < 152; ++e)
    for (uint32_t m : {0x400000u, 0x200000u, 0x600000u})
      for (uint32_t s = 0; s < 2; ++s) in.push_back(s << 31 | e << 23 | m);
  std::vector<uint32_t> expect;
  ASSERT_TRUE(run_oracle("float_to_int", in, &expect));
  // Five modes times a signed and an unsigned result make ten words per input. Modes 5 to 7 are
  // left out because these conversions accept only modes 0 to 4 and end the process on others
  // while the assertion switch is on.
  ASSERT_EQ(expect.size(), in.size() * 10);
  int failures = 0;
  for (size_t i = 0; i < in.size(); ++i)
    for (int m = 0; m < 5; ++m) {
      const uint32_t si = static_cast<uint32_t>(fp32_to_int(F(in[i]), M(m)));
      const uint32_t u = fp32_to_u32(F(in[i]), M(m));
      const uint32_t* e = &expect[(i * 5 + m) * 2];
      if ((si != e[0] || u != e[1]) && failures++ < 10)
        ADD_FAILURE() << hex(in[i]) << " mode " << m << ": int " << hex(si) << " u32 " << hex(u)
                      << ", expected " << hex(e[0]) << " " << hex(e[1]);
    }
  EXPECT_EQ(failures, 0);
}

TEST(FloatToInteger, EdgeCasesAndNarrowTypes) {
  EXPECT_EQ(fp32_to_int(Fv(3.0e9f), RM_HALF_TO_EVEN), INT32_MAX);
  EXPECT_EQ(fp32_to_int(Fv(-3.0e9f), RM_HALF_TO_EVEN), INT32_MIN);
  EXPECT_EQ(fp32_to_int(F(0x7fc00000), RM_UP), INT32_MIN);
  // The ceiling of -0.5 is zero anyway, but the rule is wider: a negative input gives 0 before
  // rounding is considered. That matters for rounding down, where a tiny negative value would
  // become -1 and wrap to 0xffffffff.
  EXPECT_EQ(fp32_to_u32(Fv(-0.5f), RM_UP), 0u);
  EXPECT_EQ(fp32_to_u32(F(0x7fc00000), RM_UP), 0u);
  EXPECT_EQ(fp32_to_u32(F(0x00000001), RM_UP), 1u);  // a denormal's ceiling is one
  EXPECT_EQ(fp32_to_int(F(0x80000001), RM_DOWN), -1);
  EXPECT_EQ(fp32_to_u32(F(0x80000001), RM_DOWN), 0u);  // negative: never below zero
  // Saturated values never reach the mode check.
  EXPECT_EQ(fp32_to_int(Fv(3.0e9f), ROUND_HALF_UP), INT32_MAX);
  // A negative input counts as saturated for the unsigned conversion, so even a mode it does not
  // support returns 0 here. A NaN is handled differently, as the death test below shows.
  EXPECT_EQ(fp32_to_u32(Fv(-1.0f), ROUND_HALF_DOWN), 0u);

  EXPECT_EQ(fp16_to_int(H(0x7e00), RM_UP), INT32_MIN);
  EXPECT_EQ(fp16_to_u32(H(0x7e00), RM_UP), 0u);
  EXPECT_EQ(fp16_to_int(H(0xc100), RM_HALF_AWAY_FROM_ZERO), -3);  // -2.5
  EXPECT_EQ(fp16_to_int(H(0xfc00), RM_UP), INT32_MIN);
  // 0x7bff is the largest finite fp16, so a finite fp16 never saturates the signed result; only
  // its infinities and NaNs reach the limits. bf16 has the exponent range of binary32 and can
  // overflow with finite values such as 2^32.
  EXPECT_EQ(fp16_to_u32(H(0x7bff), RM_DOWN), 65504u);
  EXPECT_EQ(bf16_to_int(B(0xc020), RM_HALF_TO_EVEN), -2);  // -2.5
  EXPECT_EQ(bf16_to_int(B(0x7f80), RM_DOWN), INT32_MAX);
  EXPECT_EQ(bf16_to_u32(B(0x4f80), RM_DOWN), 0xffffffffu);  // 2^32
  EXPECT_EQ(bf16_to_u32(B(0x3fc0), RM_UP), 2u);             // 1.5
}

using FloatToIntegerDeathTest = ::testing::Test;

TEST_F(FloatToIntegerDeathTest, UnsupportedModeAssertsWhileTheSwitchIsOn) {
  // In this style the child re-runs the test binary from the start up to the death statement
  // instead of continuing straight from a fork, so it does not depend on which threads exist in
  // the parent.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The assertion lines go to standard output; send them where the death test looks.
  EXPECT_EXIT(
      {
        dup2(2, 1);
        fp32_to_int(Fv(1.5f), ROUND_HALF_UP);
      },
      ::testing::ExitedWithCode(255),
      "ASSERT c_model/src/cmodel_number: fp32_to_int: [0-9]+: 0\n"
      "ASSERT info: not supported round mode:5 for fp32 to int\n\n");
  // For fp32_to_u32 a NaN does reach the mode check, although with a supported mode it simply
  // gives 0. The order of the checks inside the conversion is therefore part of what is tested:
  // returning early for NaN would make this case fail.
  EXPECT_EXIT(
      {
        dup2(2, 1);
        fp32_to_u32(F(0x7fc00000), ROUND_HALF_DOWN);
      },
      ::testing::ExitedWithCode(255),
      "ASSERT info: not supported round mode:6 for fp32 to u32\n\n");
  // The expected text names fp32 to int although the call is fp16_to_int, and it must show the
  // number of the mode passed in. 1.0 is in range, so saturation cannot bypass the check.
  EXPECT_EXIT(
      {
        dup2(2, 1);
        fp16_to_int(H(0x3c00), static_cast<ROUND_MODE>(7));
      },
      ::testing::ExitedWithCode(255), "not supported round mode:7 for fp32 to int");
}

TEST_F(FloatToIntegerDeathTest, UnsupportedModeGivesZeroWhileTheSwitchIsOff) {
  // The switch is process-wide: flip it only in a child.
  EXPECT_EXIT(
      {
        forbid_atomic_cmodel_assert();
        const bool ok = fp32_to_int(Fv(7.5f), ROUND_HALF_UP) == 0 &&
                        fp32_to_u32(Fv(7.5f), ROUND_HALF_DOWN) == 0 &&
                        bf16_to_int(B(0x40f0), ROUND_HALF_UP) == 0;
        exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// ---------------------------------------------------------------------------
// Integer to float

TEST(IntegerToFloat, MatchesExactModelInEveryMode) {
  REQUIRE_NUMPY();
  // Several values are the first ones that do not fit a significand: 2049 is a tie for the 11 bits
  // of fp16, 257 for the 8 bits of bf16 and 16777217 for the 24 bits of fp32. 65519, 65520 and
  // 65535 lie around the fp16 overflow limit, and 0x80000000 and 0xffffffff are operands beyond
  // the signed 32-bit range.
  std::vector<int64_t> in = {0,
                             1,
                             -1,
                             2047,
                             2048,
                             2049,
                             -2049,
                             4097,
                             -4097,
                             65504,
                             65519,
                             65520,
                             65535,
                             -65535,
                             65536,
                             -65536,
                             16777216,
                             16777217,
                             -16777217,
                             16777219,
                             -16777219,
                             0x7fffffff,
                             -0x7fffffffLL - 1,
                             0xffffffffLL,
                             0x80000000LL,
                             255,
                             256,
                             257,
                             -257,
                             383,
                             -383,
                             385};
  std::mt19937 rng(9);
  for (int i = 0; i < 3000; ++i) {
    // The generator's result type may be wider than 32 bits, so the cast to int32_t is what makes
    // half of the values negative. The second push leaves the cast out and so covers operands from
    // 0 to 2^32 - 1.
    const int64_t v = static_cast<int32_t>(rng());
    in.push_back(v >> (rng() % 31));
    in.push_back(static_cast<int64_t>(rng()) >> (rng() % 31));  // unsigned operands
  }
  std::vector<uint32_t> expect;
  ASSERT_TRUE(run_oracle("int_to_float", in, &expect));
  // Each listed value has 8 modes with 3 formats, 24 words, and the int16 sweep adds 8 modes with
  // 2 formats for each of 65536 values. As in the integral test, k moves through both parts
  // without a reset.
  ASSERT_EQ(expect.size(), in.size() * 24 + 65536 * 16);
  int failures = 0;
  size_t k = 0;
  for (int64_t v : in)
    for (int m = 0; m < 8; ++m, k += 3) {
      const uint32_t a = int32_to_fp32(v, M(m)).bits;
      const uint32_t h = int32_to_fp16(v, M(m)).bits;
      const uint32_t b = int32_to_bf16(v, M(m)).bits;
      if ((a != expect[k] || h != expect[k + 1] || b != expect[k + 2]) && failures++ < 10)
        ADD_FAILURE() << "int32 " << v << " mode " << m << ": fp32 " << hex(a) << " fp16 " << hex(h)
                      << " bf16 " << hex(b) << ", expected " << hex(expect[k]) << " "
                      << hex(expect[k + 1]) << " " << hex(expect[k + 2]);
    }
  // The order -32768 to 32767 matches the oracle's range. For this part the model first takes the
  // integer as binary32, which is exact for 16 bits, and then narrows it under the mode, so there
  // is a single rounding. The infinity clamp is applied to the fp16 column only.
  for (int64_t v = -32768; v < 32768; ++v)
    for (int m = 0; m < 8; ++m, k += 2) {
      const uint32_t h = int16_to_fp16(v, M(m)).bits;
      const uint32_t b = int16_to_bf16(v, M(m)).bits;
      if ((h != expect[k] || b != expect[k + 1]) && failures++ < 10)
        ADD_FAILURE() << "int16 " << v << " mode " << m << ": fp16 " << hex(h) << " bf16 " << hex(b)
                      << ", expected " << hex(expect[k]) << " " << hex(expect[k + 1]);
    }
  EXPECT_EQ(failures, 0);
}

TEST(IntegerToFloat, EdgeCasesAndExactConversions) {
  const int64_t p24 = 1 << 24;
  // 2^24 + 1 needs 25 bits and lies exactly between 2^24 and 2^24 + 2. Nearest-even picks 2^24,
  // while the directed modes go to the neighbour on their side.
  EXPECT_EQ(int32_to_fp32(p24 + 1, RM_HALF_TO_EVEN).fval, 16777216.0f);
  EXPECT_EQ(int32_to_fp32(p24 + 1, RM_UP).fval, 16777218.0f);
  EXPECT_EQ(int32_to_fp32(-(p24 + 1), RM_DOWN).fval, -16777218.0f);
  EXPECT_EQ(int32_to_fp32(0xffffffffLL, RM_UP).fval, 4294967296.0f);  // a carry to 2^32
  // Near this limit fp16 values are 32 apart, so 65535 lies between 65504 and 65536. Rounding up
  // to 65536 overflows to infinity; a mode that points the other way ends at 65504, which is
  // 0x7bff, or 0xfbff for the negative operand.
  EXPECT_EQ(int32_to_fp16(65535, RM_HALF_TO_EVEN).bits, 0x7c00);
  EXPECT_EQ(int32_to_fp16(65535, RM_TOWARDS_ZERO).bits, 0x7bff);
  EXPECT_EQ(int32_to_fp16(-65535, RM_DOWN).bits, 0xfc00);
  EXPECT_EQ(int32_to_fp16(-65535, RM_UP).bits, 0xfbff);
  EXPECT_EQ(int32_to_fp16(0, RM_DOWN).bits, 0x0000);
  EXPECT_EQ(int32_to_bf16(0, RM_UP).bits, 0x0000);
  EXPECT_EQ(int32_to_bf16(-257, RM_DOWN).bits, 0xc381);  // -258
  EXPECT_EQ(int16_to_fp16(32767, RM_HALF_TO_EVEN).bits, 0x7800);
  EXPECT_EQ(int16_to_fp16(32767, RM_TOWARDS_ZERO).bits, 0x77ff);
  // Negative ties: int16 conversions round the magnitude, int32 ones the signed value.
  EXPECT_EQ(int16_to_fp16(-2049, ROUND_HALF_UP).bits, 0xe801);   // -2050
  EXPECT_EQ(int32_to_fp16(-2049, ROUND_HALF_UP).bits, 0xe800);   // -2048
  EXPECT_EQ(int16_to_bf16(-257, ROUND_HALF_DOWN).bits, 0xc380);  // -256
  EXPECT_EQ(int32_to_bf16(-257, ROUND_HALF_DOWN).bits, 0xc381);  // -258

  // The range covers signed as well as unsigned 8-bit operands. Each value needs at most eight
  // significant bits, which even bf16 can hold, so these conversions take no mode and must survive
  // the round trip exactly.
  for (int64_t v = -128; v < 256; ++v) {
    EXPECT_EQ(int8_to_fp32(v).fval, static_cast<float>(v));
    EXPECT_EQ(fp16_to_fp32(int8_to_fp16(v)).fval, static_cast<float>(v));
    EXPECT_EQ(bf16_to_fp32(int8_to_bf16(v)).fval, static_cast<float>(v));
  }
  for (int64_t v : {-32768LL, -1LL, 0LL, 12345LL, 65535LL})
    EXPECT_EQ(int16_to_fp32(v).fval, static_cast<float>(v));
}

// ---------------------------------------------------------------------------
// Newton iterations and the bf16 near-normal round-up

TEST(NewtonIterations, MatchNumpyBinary32Steps) {
  REQUIRE_NUMPY();
  std::vector<uint32_t> in;  // (b, a, n)
  std::mt19937 rng(13);
  for (int i = 0; i < 4000; ++i) {
    // Biased exponents 60 to 189 keep the operands normal and well away from both ends of the
    // range. Zeros, infinity and a denormal are added separately below, paired with a dividend of
    // 6.0.
    const uint32_t e = 60 + rng() % 130;
    const uint32_t b = static_cast<uint32_t>((rng() & 0x80000000u) | e << 23 | (rng() & 0x7fffff));
    in.insert(in.end(), {b, static_cast<uint32_t>(rng()), static_cast<uint32_t>(i % 5)});
  }
  for (uint32_t b : {0x40800000u, 0x00000000u, 0x7f800000u, 0x00000001u, 0x80000000u})
    for (uint32_t n = 0; n < 4; ++n) in.insert(in.end(), {b, 0x40c00000u, n});
  std::vector<uint32_t> expect;
  ASSERT_TRUE(run_oracle("newton", in, &expect));
  ASSERT_EQ(expect.size(), in.size() / 3 * 2);
  int failures = 0;
  for (size_t i = 0; i < in.size() / 3; ++i) {
    const uint32_t b = in[3 * i], a = in[3 * i + 1];
    const int n = static_cast<int>(in[3 * i + 2]);
    // The comparison is bit for bit, and the oracle rounds to binary32 after each operation.
    // Regrouping the product, keeping wider intermediates or fusing a multiply with the
    // subtraction can change the last bit and make this fail.
    const uint32_t r = microp_nr(F(b), n).bits;
    fp32 q;
    // The iteration approximates 1/sqrt(|b|); the division squares that and multiplies by a, whose
    // sign bit has been xored with the sign of b. For -6 / 3 the iterate nears 0.577, its square
    // 1/3, and the product -2.
    q.fval = div_function(F(a).fval, F(b).fval, n);
    // NaNs may differ in payload only through the host's arithmetic.
    const bool nan_ok = std::isnan(q.fval) && std::isnan(F(expect[2 * i + 1]).fval);
    if ((r != expect[2 * i] || (q.bits != expect[2 * i + 1] && !nan_ok)) && failures++ < 10)
      ADD_FAILURE() << "b " << hex(b) << " a " << hex(a) << " n " << n << ": microp_nr " << hex(r)
                    << " div " << hex(q.bits) << ", expected " << hex(expect[2 * i]) << " "
                    << hex(expect[2 * i + 1]);
  }
  EXPECT_EQ(failures, 0);
}

TEST(NewtonIterations, ConvergeAndCarryTheQuotientSign) {
  // With zero steps the result is the bare starting estimate, about 0.4831 for an exact 1/sqrt(4)
  // of 0.5. A negative step count must give the same, as it runs no iteration.
  const float y0 = microp_nr(Fv(4.0f), 0).fval;
  EXPECT_NEAR(y0, 0.4831f, 1e-4f);
  EXPECT_EQ(microp_nr(Fv(4.0f), -3).fval, y0);
  float prev = std::fabs(y0 - 0.5f);
  // Each added step must not increase the error. The bound is "not greater" because, once the
  // value has converged, another step may leave the error the same.
  for (int n = 1; n <= 3; ++n) {
    const float err = std::fabs(microp_nr(Fv(4.0f), n).fval - 0.5f);
    EXPECT_LE(err, prev) << n;
    prev = err;
  }
  EXPECT_LT(prev, 1e-6f);
  // The sign must be right even without iterations, as it comes from the operands' sign bits and
  // not from the estimate. Only the magnitude depends on n.
  for (int n = 0; n < 4; ++n) {
    EXPECT_LT(div_function(-6.0f, 3.0f, n), 0.0f) << n;
    EXPECT_GT(div_function(-6.0f, -3.0f, n), 0.0f) << n;
    EXPECT_LT(div_function(6.0f, -3.0f, n), 0.0f) << n;
  }
  EXPECT_NEAR(div_function(-6.0f, 3.0f, 3), -2.0f, 1e-5f);
}

// With eight significant bits and no lower exponent limit, 2^-126 * (1 - 2^-10) rounds up to
// 2^-126, whereas 2^-126 * (1 - 2^-8) is representable as it stands. Only the first may become the
// smallest normal 0x0080; the second stays below the normal range and is flushed to a signed zero.
TEST(Bf16NearNormalRoundUp, RoundsOnlyTheValuesJustBelowTheSmallestNormal) {
  struct Case {
    const char* what;
    uint16_t a, b;  // bf16 operands of a product
    uint16_t expect;
  } cases[] = {
      // 33 * 2^-70 times 31 * 2^-66 = 2^-126 * (1 - 2^-10)
      {"1 - 2^-10", 0x1f04, 0x20f8, 0x0080},
      {"-(1 - 2^-10)", 0x9f04, 0x20f8, 0x8080},
      // 15 * 2^-68 times 17 * 2^-66 = 2^-126 * (1 - 2^-8)
      {"1 - 2^-8", 0x1f70, 0x2088, 0x0000},
      {"-(1 - 2^-8)", 0x1f70, 0xa088, 0x8000},
      // a normal binary32 result goes through the plain narrowing
      {"normal", 0x3fc0, 0x3fc0, 0x4010},
      {"normal inexact", 0x3f81, 0x3f81, 0x3f82},
  };
  for (const Case& c : cases) {
    const float a = bf16_to_fp32(B(c.a)).fval, b = bf16_to_fp32(B(c.b)).fval;
    const float v = a * b;
    // Two bf16 significands multiply to at most 16 bits, so the double product is exact, and its
    // exponent is far from the limits of double. The binary32 product may already be denormal or
    // rounded, which is why the function is given both.
    const double v64 = static_cast<double>(a) * static_cast<double>(b);
    EXPECT_EQ(bf16_near_normal_round_up(Fv(v), v64).bits, c.expect) << c.what;
  }
  // A binary32 result flushed to zero still rounds up when the exact one is near normal.
  const double near = std::ldexp(1.0 - std::ldexp(1.0, -10), -126);
  EXPECT_EQ(bf16_near_normal_round_up(F(0x80000000), -near).bits, 0x8080);
  // A binary32 denormal result that equals the exact one.
  EXPECT_EQ(bf16_near_normal_round_up(Fv(static_cast<float>(near)), near).bits, 0x0080);
}

}  // namespace

// The simulators run with denormals-are-zero and flush-to-zero on; the
// float-to-unsigned conversion must not depend on that mode.
TEST(FloatToInteger, UnsignedResultIgnoresTheDenormalMode) {
  // The register is saved whole and written back later, so rounding mode and exception masks stay
  // as they were for the tests that follow in this thread.
  const unsigned saved = _mm_getcsr();
  _mm_setcsr(saved | 0x8040u);  // DAZ | FTZ
  // With denormals read as zero, a float comparison such as x < 0 is false for this tiny negative
  // operand. If the sign were decided that way, rounding down could give -1, or 0xffffffff as
  // unsigned, in place of 0.
  const uint32_t under_daz = fp32_to_u32(F(0x80000001), RM_DOWN);
  // 0x8001 widens to 0x80010000, which is still a binary32 denormal, so the bf16 route faces the
  // same condition.
  const uint32_t bf_under_daz = bf16_to_u32(B(0x8001), RM_DOWN);
  _mm_setcsr(saved);
  // The results are held in locals and compared only after the register is restored, so the test
  // framework itself does not run with the changed float mode.
  EXPECT_EQ(under_daz, 0u);
  EXPECT_EQ(bf_under_daz, 0u);
  EXPECT_EQ(fp32_to_u32(F(0x80000001), RM_DOWN), 0u);
}
