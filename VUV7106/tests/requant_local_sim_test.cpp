// The local requantisation kernels on the C model, bit-exact against an
// int64 numpy model of each mode's arithmetic.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "backend_kernels.h"
#include "backend_test_util.h"
#include "conv_mm_test_util.h"
#include "kernel_test_util.h"
#include "tpu_kernel.h"

namespace {

using Ints = std::vector<int64_t>;
// Input, output, per-channel rows and work area lie 0x10000 bytes apart, far more than the 60
// elements of kShape need. The cases reuse them, so each reads its result back before it returns.
constexpr uint32_t IN = 0x0, OUT = 0x10000, DATA = 0x20000, BUF = 0x30000;
// The same extents are written out in the kernel calls and in the reshape of the Python model, so
// a new shape has to be entered there as well as in kCount.
const dim4 kShape{2, 3, 2, 5};
constexpr size_t kCount = 2 * 3 * 2 * 5;

// Elements travel as raw bits: each value is cut to 32 bits and its low bytes are stored, so -5 as
// INT16 becomes the bytes FB FF on a little-endian host. This also lets float bit patterns and
// mixed rows pass through the same path. The vector must hold exactly n * c * h * w elements, as
// its size is not compared with the shape.
void put_raw(uint32_t addr, const dim4& s, int layout, data_type_t t, const Ints& v) {
  const int esz = tpu_data_type_size(t);
  std::vector<uint8_t> bytes(v.size() * esz);
  for (size_t i = 0; i < v.size(); ++i) {
    const uint32_t r = static_cast<uint32_t>(v[i]);
    std::memcpy(&bytes[i * esz], &r, esz);
  }
  // Bit 0 of the type code is the sign flag that get_int tests. It is shifted out here, so signed
  // and unsigned types of one width are transferred alike.
  set_local_mem_tensor_data(bytes.data(), 0, s.n, s.c, s.h, s.w, addr, layout, nullptr,
                            static_cast<int>(t) >> 1, ~0ull, false, false);
}

// Counterpart of put_raw for integer results, with the layout fixed at 0. It widens each element
// to int64 so that signed and unsigned outputs can be compared with the model in one format.
Ints get_int(uint32_t addr, const dim4& s, data_type_t t) {
  const int esz = tpu_data_type_size(t);
  const size_t count = static_cast<size_t>(s.n) * s.c * s.h * s.w;
  std::vector<uint8_t> bytes(count * esz);
  get_local_mem_tensor_data(bytes.data(), 0, s.n, s.c, s.h, s.w, addr, 0, nullptr,
                            static_cast<int>(t) >> 1, false);
  Ints v(count);
  for (size_t i = 0; i < count; ++i) {
    // Cleared first because a 1- or 2-byte copy leaves the upper bytes untouched.
    uint32_t r = 0;
    std::memcpy(&r, &bytes[i * esz], esz);
    // Skipped for 4-byte types, where the shift by 32 would be undefined.
    if (esz < 4) r &= (1u << (8 * esz)) - 1;
    const bool sign = (t & 1) != 0;
    // The narrowing cast restores the sign: the byte F9 reads as -7 for INT8 but stays 249 for
    // UINT8.
    v[i] = !sign ? static_cast<int64_t>(r)
           : esz == 1 ? static_cast<int8_t>(r)
           : esz == 2 ? static_cast<int16_t>(r)
                      : static_cast<int32_t>(r);
  }
  return v;
}

// Both bounds are inclusive.
Ints rand_ints(std::mt19937& rng, size_t count, int64_t lo, int64_t hi) {
  std::uniform_int_distribution<int64_t> u(lo, hi);
  Ints v(count);
  for (auto& x : v) x = u(rng);
  return v;
}

// Copies the bits and does not convert the number, so 1.0f becomes 0x3F800000. This lets put_raw
// carry floats in an integer vector.
uint32_t f32_bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

// Rounding codes are the chip's: 0 half to even, 1 half away from zero,
// 2 towards zero, 3 down, 4 up, 5 half up, 6 half down.
const char kRequantModel[] = R"PY(
fails = []
def sat(v, bits, signed):
    lo, hi = (-(1 << (bits - 1)), (1 << (bits - 1)) - 1) if signed else (0, (1 << bits) - 1)
    return np.clip(v, lo, hi)
def rround(v, s, mode):
    v = np.asarray(v, np.int64)
    if s <= 0:
        return v << -s if s < 0 else v
    q, r = v >> s, v & ((1 << s) - 1)
    half = 1 << (s - 1)
    up = {0: (r > half) | ((r == half) & (q & 1 == 1)), 1: (r > half) | ((r == half) & (v >= 0)),
          2: (r != 0) & (v < 0), 3: np.zeros_like(r, bool), 4: r != 0, 5: r >= half,
          6: r > half}[mode]
    return q + up.astype(np.int64)
def high(x, m):
    return sat(rround(np.asarray(x, np.int64) * m, 31, 5), 32, True)
def shift(x, s, mode):
    return sat(rround(x, -s, mode), 32, True)
def native(x, m, s, off, bits, signed, mode):
    v = sat(shift(np.asarray(x, np.int64) * m, s, mode), 32, True)
    return sat(sat(v + off, 32, True), bits, signed)
for d in sorted(x for x in os.listdir('.') if x.startswith('case')):
    ns = {'np': np, 'sat': sat, 'rround': rround, 'high': high, 'shift': shift,
          'native': native}
    for f in os.listdir(d):
        if f.endswith('.i64'):
            ns[f[:-4]] = np.fromfile(os.path.join(d, f), np.int64)
    ns['x'] = ns['x'].reshape(2, 3, 2, 5)
    exec(open(os.path.join(d, 'model.txt')).read(), ns)
    want = np.asarray(ns['want'], np.int64).ravel()
    got = ns['got']
    if (want != got).any():
        i = int(np.argmax(want != got))
        fails.append('%s: %d differ; first at %d: C model %d, model %d'
                     % (open(os.path.join(d, 'name.txt')).read(), int((want != got).sum()), i,
                        got[i], want[i]))
open('fails.txt', 'w').write('\n'.join(fails))
)PY";

// The run function writes the inputs, calls the kernel and returns the result; model is Python
// that must leave its answer in a variable named want. In that code high(x, m) is x * m / 2^31
// rounded half up, and shift moves left for positive counts and right, with rounding, for negative
// ones. Rounding -5 / 2 shows the codes: 0, 2, 4 and 5 give -2, while 1, 3 and 6 give -3.
struct RequantCase {
  const char* name;
  std::function<Ints(std::mt19937&, OracleDir&, const std::string&)> run;  // returns the result
  const char* model;
};

// The file's base name becomes a variable in the model's namespace, so saving under "m" makes m
// available to the model text.
void save(OracleDir& dir, const std::string& cd, const char* name, const Ints& v) {
  dir.write(cd + name + ".i64", v);
}

// Per-channel integer rows: multiplier, shift, offset, 16 words apart.
void put_int_rows(const Ints& m, const Ints& s, const Ints& o) {
  // The words are interleaved by channel, so a lane finds its multiplier at DATA, its shift at
  // DATA + 4 and its offset at DATA + 8. The three vectors must have equal length, as the loop
  // runs over m alone.
  Ints rows;
  for (size_t c = 0; c < m.size(); ++c) {
    rows.push_back(m[c]);
    rows.push_back(s[c]);
    rows.push_back(o[c]);
  }
  put_raw(DATA, dim4{1, static_cast<int>(m.size()), 1, 3}, 0, DT_INT32, rows);
}

class RequantLocalSim : public OnCmodel {};

// Each case uses its own slice of one random sequence and is judged together with the others at
// the end. The arguments after the shape are the per-channel flag, multiplier, shift, offset, the
// two types, the mode and the rounding; per-channel cases pass zeros for the three scalars and use
// the rows at DATA.
TEST_F(RequantLocalSim, ModesMatchTheIntegerModel) {
  REQUIRE_NUMPY();
  const std::vector<RequantCase> cases = {
      {"mode 0 per tensor, shift 3, INT32 out",
       [](std::mt19937& r, OracleDir& d, const std::string& cd) {
         // In mode 0 a positive shift comes before the multiplication. For x = 1000: 8000 *
         // 1518500250 / 2^31 = 5656.9, rounded to 5657, plus 17 gives 5674.
         const Ints x = rand_ints(r, kCount, -100000, 100000);
         put_raw(IN, kShape, 0, DT_INT32, x);
         save(d, cd, "x", x);
         nodechip_requant_int_local(IN, OUT, 0, BUF, 2, 3, 2, 5, 0, 1518500250, 3, 17, DT_INT32,
                                    DT_INT32, 0, RM_HALF_AWAY_FROM_ZERO);
         return get_int(OUT, kShape, DT_INT32);
       },
       "want = sat(high(x << 3, 1518500250) + 17, 32, True)\n"},
      {"mode 0 per tensor, shift 2, INT16 out",
       [](std::mt19937& r, OracleDir& d, const std::string& cd) {
         Ints x = rand_ints(r, kCount, -100000, 100000);
         // A fixed negative value with a known path: -4296 shifted left by 2 is -17184, the
         // multiplication gives -800, and the offset -5 makes -805. Were the offset taken as 65531
         // instead, the sum would saturate at 32767.
         x[0] = -4296;
         put_raw(IN, kShape, 0, DT_INT32, x);
         save(d, cd, "x", x);
         // The entry hands the offset over as its low 16 bits, zero-extended.
         nodechip_requant_int_local(IN, OUT, 0, BUF, 2, 3, 2, 5, 0, 100000000, 2, 0xFFFB,
                                    DT_INT32, DT_INT16, 0, RM_HALF_AWAY_FROM_ZERO);
         return get_int(OUT, kShape, DT_INT16);
       },
       "want = native(high(x << 2, 100000000), 1, 0, -5, 16, True, 1)\n"},
      {"mode 1 per tensor, INT8 out, offset -7 as its low 8 bits",
       [](std::mt19937& r, OracleDir& d, const std::string& cd) {
         // Mode 1 multiplies first and shifts afterwards. For x = 1000 the product is 884.8,
         // rounded to 885; 885 / 64 = 13.8 becomes 14, and 14 - 7 = 7. Large inputs test
         // saturation: 100000 ends at 127.
         const Ints x = rand_ints(r, kCount, -3000000, 3000000);
         put_raw(IN, kShape, 0, DT_INT32, x);
         save(d, cd, "x", x);
         nodechip_requant_int_local(IN, OUT, 0, BUF, 2, 3, 2, 5, 0, 1900000000, -6, 0xF9,
                                    DT_INT32, DT_INT8, 1, ROUND_HALF_UP);
         return get_int(OUT, kShape, DT_INT8);
       },
       "want = native(high(x, 1900000000), 1, -6, -7, 8, True, 5)\n"},
      {"mode 0 per tensor, shift -3 half away from zero, INT8 out",
       [](std::mt19937& r, OracleDir& d, const std::string& cd) {
         // A negative shift in mode 0 comes after the multiplication, and ties move away from
         // zero. The multiplier is just above one half, so x = 40 gives 20, then 2.5, then 3, and
         // with the offset -2; x = -40 gives -3 and then -8.
         const Ints x = rand_ints(r, kCount, -20000, 20000);
         put_raw(IN, kShape, 0, DT_INT32, x);
         save(d, cd, "x", x);
         nodechip_requant_int_local(IN, OUT, 0, BUF, 2, 3, 2, 5, 0, 1073741824 + 12345, -3, -5,
                                    DT_INT32, DT_INT8, 0, RM_HALF_AWAY_FROM_ZERO);
         return get_int(OUT, kShape, DT_INT8);
       },
       "want = native(high(x, 1073741824 + 12345), 1, -3, -5, 8, True, 1)\n"},
      {"mode 0 per channel, shifts of mixed sign, INT8 out, rounding down",
       [](std::mt19937& r, OracleDir& d, const std::string& cd) {
         const Ints x = rand_ints(r, kCount, -30000, 30000);
         // One channel shifts left before the multiplication, one shifts right after it and one
         // does not shift, so the kernel has to split the shifts by sign. In channel 1, x = 100
         // gives 88, then 5.5 rounded down to 5, then -2; x = -100 gives -88, then -6, then -13.
         const Ints m = {1500000000, 1900000000, 1200000000}, s = {2, -4, 0}, o = {3, -7, 0};
         put_raw(IN, kShape, 0, DT_INT32, x);
         put_int_rows(m, s, o);
         save(d, cd, "x", x);
         save(d, cd, "m", m);
         save(d, cd, "s", s);
         save(d, cd, "o", o);
         nodechip_requant_int_local(IN, OUT, DATA, BUF, 2, 3, 2, 5, 1, 0, 0, 0, DT_INT32, DT_INT8,
                                    0, RM_DOWN);
         return get_int(OUT, kShape, DT_INT8);
       },
       "want = np.empty(x.shape, np.int64)\n"
       "for c in range(3):\n"
       "    v = high(shift(x[:, c], max(int(s[c]), 0), 0), int(m[c]))\n"
       "    want[:, c] = sat(shift(v, min(int(s[c]), 0), 3) + o[c], 8, True)\n"},
      {"mode 1 per channel, INT16 out, half to even",
       [](std::mt19937& r, OracleDir& d, const std::string& cd) {
         const Ints x = rand_ints(r, kCount, -2000000, 2000000);
         // Channel 1 has a positive shift, which mode 1 still applies after the multiplication.
         // For x = 3 the product 1.54 rounds to 2 and doubles to 4; shifting first, as mode 0
         // does, would give 3. The offset -3 then leaves 1.
         const Ints m = {2000000000, 1100000000, 1700000000}, s = {-2, 1, -6}, o = {100, -3, 9};
         put_raw(IN, kShape, 0, DT_INT32, x);
         put_int_rows(m, s, o);
         save(d, cd, "x", x);
         save(d, cd, "m", m);
         save(d, cd, "s", s);
         save(d, cd, "o", o);
         nodechip_requant_int_local(IN, OUT, DATA, BUF, 2, 3, 2, 5, 1, 0, 0, 0, DT_INT32, DT_INT16,
                                    1, RM_HALF_TO_EVEN);
         return get_int(OUT, kShape, DT_INT16);
       },
       "want = np.empty(x.shape, np.int64)\n"
       "for c in range(3):\n"
       "    v = shift(high(x[:, c], int(m[c])), int(s[c]), 0)\n"
       "    want[:, c] = sat(v + o[c], 16, True)\n"},
      {"mode 1 per tensor, UINT8 out, half up",
       [](std::mt19937& r, OracleDir& d, const std::string& cd) {
         // The range reaches both ends of UINT8. For x = 60000 the steps are 36322, 284 and 288,
         // clipped to 255; for x = -5000 they are -3027, -24 and -20, clipped to 0.
         const Ints x = rand_ints(r, kCount, -5000, 60000);
         put_raw(IN, kShape, 0, DT_INT32, x);
         save(d, cd, "x", x);
         nodechip_requant_int_local(IN, OUT, 0, BUF, 2, 3, 2, 5, 0, 1300000000, -7, 4, DT_INT32,
                                    DT_UINT8, 1, ROUND_HALF_UP);
         return get_int(OUT, kShape, DT_UINT8);
       },
       "want = native(high(x, 1300000000), 1, -7, 4, 8, False, 5)\n"},
      {"mode 2 per channel, INT8 out, half away from zero: one native command",
       [](std::mt19937& r, OracleDir& d, const std::string& cd) {
         const Ints x = rand_ints(r, kCount, -30000, 30000);
         // Mode 2 has no division by 2^31: the full product x * m is shifted, rounded and offset.
         // In channel 2, x = 3 gives 15 / 2 = 7.5, rounded to 8, then 11; x = -3 gives -8 and then
         // -5.
         const Ints m = {77, 1234, 5}, s = {-6, -12, -1}, o = {1, -2, 3};
         put_raw(IN, kShape, 0, DT_INT32, x);
         put_int_rows(m, s, o);
         save(d, cd, "x", x);
         save(d, cd, "m", m);
         save(d, cd, "s", s);
         save(d, cd, "o", o);
         nodechip_requant_int_local(IN, OUT, DATA, BUF, 2, 3, 2, 5, 1, 0, 0, 0, DT_INT32, DT_INT8,
                                    2, RM_HALF_AWAY_FROM_ZERO);
         return get_int(OUT, kShape, DT_INT8);
       },
       "want = np.empty(x.shape, np.int64)\n"
       "for c in range(3):\n"
       "    want[:, c] = native(x[:, c], int(m[c]), int(s[c]), int(o[c]), 8, True, 1)\n"},
      {"mode 2 per tensor, INT16 out, towards zero",
       [](std::mt19937& r, OracleDir& d, const std::string& cd) {
         // Negative inputs tell this rounding from rounding down: x = -100 gives -300 / 32 =
         // -9.375, cut to -9, and the offset makes -18. Rounding down would end at -19.
         const Ints x = rand_ints(r, kCount, -300000, 300000);
         put_raw(IN, kShape, 0, DT_INT32, x);
         save(d, cd, "x", x);
         nodechip_requant_int_local(IN, OUT, 0, BUF, 2, 3, 2, 5, 0, 3, -5, -9, DT_INT32, DT_INT16,
                                    2, RM_TOWARDS_ZERO);
         return get_int(OUT, kShape, DT_INT16);
       },
       "want = native(x, 3, -5, -9, 16, True, 2)\n"},
      {"with input zero point, per tensor, UINT8 in, INT8 out",
       [](std::mt19937& r, OracleDir& d, const std::string& cd) {
         // The zero point 128 is subtracted before the multiplication, which makes the operand
         // signed. For x = 200: 72 * 300 / 512 = 42.2, rounded to 42, plus 2 gives 44; x = 0 ends
         // at -73.
         const Ints x = rand_ints(r, kCount, 0, 255);
         put_raw(IN, kShape, 0, DT_UINT8, x);
         save(d, cd, "x", x);
         nodechip_requant_int_with_zx_local(IN, OUT, 0, BUF, 2, 3, 2, 5, 0, 300, -9, 2, 128,
                                            DT_UINT8, DT_INT8, RM_HALF_TO_EVEN);
         return get_int(OUT, kShape, DT_INT8);
       },
       "want = native(sat(x - 128, 16, True), 300, -9, 2, 8, True, 0)\n"},
      // Negative sums (after a negative offset) saturate to 0 in an unsigned
      // output, as the integer rule says, not to 255.
      {"mode 2 per channel, negative offsets, UINT8 out",
       [](std::mt19937& r, OracleDir& d, const std::string& cd) {
         const Ints x = rand_ints(r, kCount, -30000, 30000);
         // In channel 1, x = 100 gives 123400 / 4096, rounded to 30, and the offset -100 makes
         // -70, which must come out as 0. Keeping just the low byte would give 186.
         const Ints m = {77, 1234, 5}, s = {-6, -12, -1}, o = {-5, -100, 3};
         put_raw(IN, kShape, 0, DT_INT32, x);
         put_int_rows(m, s, o);
         save(d, cd, "x", x);
         save(d, cd, "m", m);
         save(d, cd, "s", s);
         save(d, cd, "o", o);
         nodechip_requant_int_local(IN, OUT, DATA, BUF, 2, 3, 2, 5, 1, 0, 0, 0, DT_INT32, DT_UINT8,
                                    2, RM_HALF_AWAY_FROM_ZERO);
         return get_int(OUT, kShape, DT_UINT8);
       },
       "want = np.empty(x.shape, np.int64)\n"
       "for c in range(3):\n"
       "    want[:, c] = native(x[:, c], int(m[c]), int(s[c]), int(o[c]), 8, False, 1)\n"},
      // Negative values after the zero point and the requantisation must
      // saturate to 0 in an unsigned output.
      {"with input zero points, per channel, UINT8 in, UINT8 out",
       [](std::mt19937& r, OracleDir& d, const std::string& cd) {
         const Ints x = rand_ints(r, kCount, 0, 255);
         // Both ends of UINT8 are reached. In channel 1, x = 30 equals its zero point and leaves
         // just the offset -40, which clips to 0, while x = 255 gives 1085 - 40 and clips to 255.
         const Ints m = {300, 1234, 77}, s = {-3, -8, -1}, o = {10, -40, 200}, zx = {128, 30, 250};
         put_raw(IN, kShape, 0, DT_UINT8, x);
         put_int_rows(m, s, o);
         // One INT16 zero point per channel row after the requantisation rows.
         put_raw(DATA + 12, dim4{1, 3, 1, 1}, 1, DT_INT16, zx);
         save(d, cd, "x", x);
         save(d, cd, "m", m);
         save(d, cd, "s", s);
         save(d, cd, "o", o);
         save(d, cd, "zx", zx);
         nodechip_requant_int_with_zx_local(IN, OUT, DATA, BUF, 2, 3, 2, 5, 1, 0, 0, 0, 0, DT_UINT8,
                                            DT_UINT8, RM_HALF_TO_EVEN);
         return get_int(OUT, kShape, DT_UINT8);
       },
       "want = np.empty(x.shape, np.int64)\n"
       "for c in range(3):\n"
       "    v = sat(x[:, c] - int(zx[c]), 16, True)\n"
       "    want[:, c] = native(v, int(m[c]), int(s[c]), int(o[c]), 8, False, 0)\n"},
      {"float mode 0 per tensor: scale, cast half to even, offset, INT8 out",
       [](std::mt19937& r, OracleDir& d, const std::string& cd) {
         const Ints x = rand_ints(r, kCount, -2000, 2000);
         Ints xf(x.size());
         // Integers of this size are exact in FP32, so the integer file saved as x is enough for
         // the model to rebuild the kernel's input.
         for (size_t i = 0; i < x.size(); ++i) xf[i] = f32_bits(static_cast<float>(x[i]));
         put_raw(IN, kShape, 0, DT_FP32, xf);
         save(d, cd, "x", x);
         // The order matters: the product is rounded to an integer first and the offset is added
         // after that. For x = 1000 it is 37.1, then 37, then 34.
         nodechip_requant_float_local(IN, OUT, 0, BUF, 2, 3, 2, 5, 0, 0.0371f, -3, DT_FP32,
                                      DT_INT8, 0, RM_HALF_TO_EVEN);
         return get_int(OUT, kShape, DT_INT8);
       },
       "y = np.rint(x.astype(np.float32) * np.float32(0.0371)).astype(np.int64)\n"
       "want = sat(y - 3, 8, True)\n"},
      {"float mode 0 per channel rows (scale, offset), UINT8 out, rounding down",
       [](std::mt19937& r, OracleDir& d, const std::string& cd) {
         const Ints x = rand_ints(r, kCount, -3000, 3000);
         Ints xf(x.size());
         for (size_t i = 0; i < x.size(); ++i) xf[i] = f32_bits(static_cast<float>(x[i]));
         put_raw(IN, kShape, 0, DT_FP32, xf);
         // These scales are repeated as literals in the model text below and have to be changed in
         // both places. In channel 1 the scale is negative: x = -100 gives 12.5, rounded down to
         // 12, plus 10 makes 22.
         const float sc[3] = {0.05f, -0.125f, 0.3f};
         const Ints o = {128, 10, -4};
         Ints rows;
         // Each channel gets two words, the scale's bit pattern and then the integer offset.
         // Sending both as INT32 keeps the float bits unchanged.
         for (int c = 0; c < 3; ++c) {
           rows.push_back(f32_bits(sc[c]));
           rows.push_back(o[c]);
         }
         put_raw(DATA, dim4{1, 3, 1, 2}, 1, DT_INT32, rows);
         save(d, cd, "x", x);
         save(d, cd, "o", o);
         nodechip_requant_float_local(IN, OUT, DATA, BUF, 2, 3, 2, 5, 1, 0.f, 0, DT_FP32, DT_UINT8,
                                      0, RM_DOWN);
         return get_int(OUT, kShape, DT_UINT8);
       },
       "sc = np.array([0.05, -0.125, 0.3], np.float32)\n"
       "want = np.empty(x.shape, np.int64)\n"
       "for c in range(3):\n"
       "    y = np.floor(x[:, c].astype(np.float32) * sc[c]).astype(np.int64)\n"
       "    want[:, c] = sat(y + o[c], 8, False)\n"},
  };
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  // The fixed seed and the table order together decide each case's data, so a case inserted in the
  // middle changes the inputs of those after it.
  std::mt19937 rng(107);
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string cd = oracle_case_dir(static_cast<int>(i));
    // The directory has to exist before the case runs, because its function saves the input files
    // there itself.
    ASSERT_EQ(0, system(("mkdir -p '" + dir.path(cd) + "'").c_str()));
    const Ints got = cases[i].run(rng, dir, cd);
    // The script reads the result under the name got and compares it with want element by element,
    // with no tolerance.
    save(dir, cd, "got", got);
    dir.write_text(cd + "name.txt", cases[i].name);
    dir.write_text(cd + "model.txt", cases[i].model);
  }
  // Checked before fails.txt is read, since the script writes that file as its last step. An empty
  // file means that every case agreed.
  ASSERT_TRUE(dir.run(kRequantModel)) << "the model failed";
  const std::vector<char> text = dir.read<char>("fails.txt");
  EXPECT_EQ("", std::string(text.begin(), text.end()));
}

// The UINT8 row is refused per channel in mode 1, whereas the same mode and output type run per
// tensor in the test above, so the flag is part of what is checked.
TEST(RequantLocalDeathTest, RefusedModesAndTypes) {
  const struct {
    int mode;
    data_type_t in, out;
    uint8_t per_channel;
    const char* message;
  } cases[] = {
      {3, DT_INT32, DT_INT8, 0, "Assertion \"mode == 0 \\|\\| mode == 1 \\|\\| mode == 2\" failed."},
      {0, DT_INT16, DT_INT8, 0, "Assertion \"bottom_dtype == DT_INT32\" failed."},
      {1, DT_INT16, DT_INT8, 1, "Assertion \"bottom_dtype == DT_INT32\" failed."},
      {1, DT_INT32, DT_UINT8, 1,
       "Assertion \"top_dtype == DT_INT32 \\|\\| top_dtype == DT_INT16 \\|\\| top_dtype == "
       "DT_INT8\" failed."},
  };
  // The rows at DATA are not written here, because the calls are expected to end in an assertion.
  // The mode is added to the failure text to identify the case.
  for (const auto& c : cases)
    EXPECT_EXIT(IN_CHILD(nodechip_requant_int_local(IN, OUT, DATA, BUF, 1, 3, 2, 5, c.per_channel,
                                                    1, 0, 0, c.in, c.out, c.mode, RM_HALF_TO_EVEN)),
                testing::ExitedWithCode(233), c.message)
        << c.mode;
}

}  // namespace
