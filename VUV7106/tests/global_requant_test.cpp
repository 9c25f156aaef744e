// Requantisation and dequantisation through their backend entries on the C
// model against numpy: float results bit-exact against float32 arithmetic,
// integer results against an int64 model of each step; per tensor and per
// channel, with N, H, W and channel slices whose count is checked against a
// transcription of the split.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "backend_kernels.h"
#include "backend_test_util.h"
#include "conv_mm_test_util.h"
#include "global_kernel_test_util.h"
#include "kernel_test_util.h"
#include "layer_param_records.h"

// Runs the requantisation and dequantisation entries on the C model and has a Python script judge
// the results. In each comparison test a loop lays input, output and table one after another in
// device memory, fills a parameter record, calls the entry and saves input, output and parameters
// in a directory per case. After the loop one script run recomputes the cases and lists mismatches
// in fails.txt, which must come back empty. The cases reuse the same device addresses, so each
// output is copied out before the next case starts. The remaining tests cover an empty shape and
// the assertions that stop unsupported modes, types and shapes, the latter in child processes.
extern "C" int backend_api_requant_float_global(const void* param, int param_size,
                                                cmd_id_node* node);
extern "C" int backend_api_requant_int_global(const void* param, int param_size,
                                              cmd_id_node* node);
extern "C" int backend_api_dequant_float_global(const void* param, int param_size,
                                                cmd_id_node* node);
extern "C" int backend_api_dequant_int_global(const void* param, int param_size,
                                              cmd_id_node* node);

namespace {

using namespace global_kernel_test;

// One call of the float entry. Per-channel rows leave scale and offset at 0, because both then
// come from a table drawn in the test. The script treats round code 3 as half to even and any
// other code as floor, so a row with a third code needs a new branch there.
struct RqCase {
  const char* name;
  int n, c, h, w;
  int out_type;  // 2 INT8, 3 UINT8, 4 INT16
  int per_channel;
  // The record takes offset as a float while the script gets int(offset): 3.7 becomes 3 and -2.f
  // stays -2. The expected values therefore hold the entry to dropping the fraction, not to
  // rounding 3.7 up to 4.
  float scale, offset;
  int round;  // 3 half to even, 9 down
};

// The order of steps matters: multiply in float32, round, add the integer offset, then clip to the
// output type. With scale 0.0371, offset 3 and half to even, x = 100 gives 3.71, then 4, then 7.
// With scale 0.25, offset -2, rounding down and UINT8 output, x = -3 gives -0.75, then -1, then
// -3, clipped to 0. H and W are folded into one axis, since scale and offset vary by channel at
// most. The index reported for a mismatch is flat, in N, C, H, W order.
const char kOracle[] = R"PY(
fails = []
LIM = {2: (-128, 127, np.int8), 3: (0, 255, np.uint8), 4: (-32768, 32767, np.int16)}
for d in sorted(x for x in os.listdir('.') if x.startswith('case')):
    p = params(d)
    name = open(os.path.join(d, 'name.txt')).read()
    x = rd(d, 'in.f32', np.float32).reshape(p['n'], p['c'], -1)
    if p['pc']:
        t = rd(d, 'table.i32', np.int32).reshape(-1, 2)
        sc = t[:, 0].view(np.float32).reshape(1, -1, 1)
        off = t[:, 1].astype(np.int64).reshape(1, -1, 1)
    else:
        sc = np.float32(rd(d, 'scale.f32', np.float32)[0])
        off = p['offset']
    y = x * sc
    y = (np.rint(y) if p['round'] == 3 else np.floor(y)).astype(np.int64) + off
    lo, hi, dt = LIM[p['out']]
    want = np.clip(y, lo, hi).reshape(-1)
    got = rd(d, 'got.raw', dt).astype(np.int64)
    bad = got != want
    if bad.any():
        i = np.argwhere(bad)[0][0]
        fails.append('%s: %d of %d differ, first at %d: got %d want %d' % (name, bad.sum(), bad.size, i, got[i], want[i]))
open('fails.txt', 'w').write('\n'.join(fails))
)PY";

class GlobalRequant : public OnCmodel {};

// clang-format off
TEST_F(GlobalRequant, FloatScaleMatchesNumpy) {
  REQUIRE_NUMPY();
  const RqCase cases[] = {
      // name                                   n    c    h    w   out pc scale    offset round
      {"per tensor INT8, offset 3.7 counts 3",   2,   3,   5,   7,  2, 0, 0.0371f, 3.7f,  3},
      {"per tensor UINT8, rounding down",        1,  70,   9,  11,  3, 0, 0.25f,   -2.f,  9},
      {"per channel INT16, 70 channels",         3,  70,   4,   5,  4, 1, 0.f,     0.f,   3},
      {"N slices",                              60,  64,  16,  16,  2, 0, 0.5f,    1.f,   3},
      {"H slices of a large plane",              1,  64, 200, 150,  2, 0, 0.125f,  0.f,   9},
      {"H slices per channel",                   1,   5, 200, 333,  3, 1, 0.f,     0.f,   3},
      // One row past the local memory: W wider than a lane holds.
      {"a row of 70001, per tensor",             1,   8,   1, 70001, 2, 0, 0.0371f, 3.7f,  3},
      {"rows of 40000 in two items",             2,   3,   2, 40000, 4, 0, 0.5f,    1.f,   9},
      {"a row of 70001, per channel",            1,   5,   1, 70001, 3, 1, 0.f,     0.f,   3},
      {"rows of 30001 of 65 channels",           1,  65,   1, 30001, 2, 1, 0.f,     0.f,   9},
      // The channels of one element each past a lane: cut into channel blocks.
      {"63488 channels per channel (one lane)",  2, 63488, 1,  1,    2, 1, 0.f,     0.f,   3},
      {"63489 channels per channel",             2, 63489, 1,  1,    2, 1, 0.f,     0.f,   3},
      {"70001 channels per tensor of 2 x 3",     2, 70001, 2,  3,    3, 0, 0.25f,   -2.f,  9},
  };
  // One directory holds the whole table of cases, so Python starts once, after the loop, and a
  // mismatch in one case does not hide those of later ones.
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  // The fixed seed repeats the data from run to run. The cases draw from one generator in turn, so
  // inserting or resizing a row changes the data of the rows after it.
  std::mt19937 rng(107);
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    const RqCase& c = cases[i];
    const size_t count = size_t(c.n) * c.c * c.h * c.w;
    // Whole numbers make ties frequent with scales such as 0.5: x = 5 gives 2.5, which half to
    // even turns into 2, and offset 1 into 3.
    std::uniform_int_distribution<int> v(-3000, 3000);
    std::vector<float> x(count);
    for (auto& e : x) e = static_cast<float>(v(rng));
    std::vector<int32_t> table;
    std::uniform_int_distribution<int> s(1, 40), o(-20, 20);
    // The table is built for per-tensor rows too, but those pass no table address and the script
    // skips it. A channel takes two words, the bits of its float scale and its integer offset.
    // Channels 1, 4, 7 and so on get a negative scale. Scales are multiples of 1/256 up to 40/256,
    // so a product with an input of at most 3000 is exact in float32 and ties are true ties.
    for (int k = 0; k < c.c; ++k) {
      const float sc = (k % 3 == 1 ? -1.f : 1.f) * static_cast<float>(s(rng)) / 256.f;
      int32_t bits;
      // Copies the bit pattern. A conversion to int would turn a scale such as 13/256 into 0.
      std::memcpy(&bits, &sc, 4);
      table.push_back(bits);
      table.push_back(o(rng));
    }
    const uint64_t in = tpu_global_mem_get_start_addr();
    // Rounds the address up to a multiple of 256. For the first case, 210 elements take 840 bytes,
    // so with an aligned start the output begins 1024 bytes in. The table is placed behind two
    // bytes per element, the widest output type here, whatever type the case writes.
    const uint64_t out = (in + count * 4 + 255) / 256 * 256;
    const uint64_t tab = (out + count * 2 + 255) / 256 * 256;
    // Checked before the copies below, which would otherwise run past the end of the modelled
    // memory when a larger case is added.
    ASSERT_LE(tab + table.size() * 4 - in, cmodel_get_global_mem_size(0));
    std::memcpy(tpu_global_mem_addr(in), x.data(), count * 4);
    std::memcpy(tpu_global_mem_addr(tab), table.data(), table.size() * 4);
    requant_fp_param_t rec;
    std::memset(&rec, 0, sizeof(rec));
    rec.input_addr = in;
    rec.output_addr = out;
    rec.requant_addr = c.per_channel ? tab : 0;
    rec.input_n = c.n;
    rec.input_c = c.c;
    rec.input_h = c.h;
    rec.input_w = c.w;
    rec.is_perchannel = c.per_channel;
    rec.scale_val = c.scale;
    rec.offset_val = c.offset;
    rec.input_dtype = 0;
    rec.output_dtype = c.out_type;
    rec.mode = 0;
    rec.round_mode = c.round;
    cmd_id_node node{};
    // A failed status is reported but the loop goes on, so the output is still saved and compared.
    EXPECT_EQ(0, backend_api_requant_float_global(&rec, sizeof(rec), &node)) << c.name;
    const std::string cd = oracle_case_dir(int(i));
    ASSERT_EQ(0, mkdir(dir.path(cd).c_str(), 0700));
    dir.write(cd + "in.f32", x);
    dir.write(cd + "table.i32", table);
    dir.write(cd + "scale.f32", std::vector<float>{c.scale});
    // Must agree with the script's LIM types: code 4 is read back as int16, codes 2 and 3 as one
    // byte per element. A wrong size would make the element counts differ.
    const int os = c.out_type == 4 ? 2 : 1;
    const auto* yp = static_cast<const uint8_t*>(tpu_global_mem_addr(out));
    dir.write(cd + "got.raw", std::vector<uint8_t>(yp, yp + count * os));
    dir.write_text(cd + "name.txt", c.name);
    // Key and value lines for the script. H and W are left out because it derives their product
    // from the size of the input file.
    dir.write_text(cd + "params.txt", "n " + std::to_string(c.n) + "\nc " + std::to_string(c.c) +
                   "\npc " + std::to_string(c.per_channel) + "\noffset " + std::to_string(int(c.offset)) +
                   "\nround " + std::to_string(c.round) + "\nout " + std::to_string(c.out_type) + "\n");
  }
  // The script writes fails.txt as its last step, so a run that breaks off must stop the test
  // here, before the file is read.
  ASSERT_TRUE(dir.run(kOracle)) << "the oracle failed";
  const std::vector<char> text = dir.read<char>("fails.txt");
  EXPECT_EQ("", std::string(text.begin(), text.end()));
}
// clang-format on

// ---- dequantisation ----

struct DqCase {
  const char* name;
  int n, c, h, w;
  int in_type, out_type;  // compiler codes; out 0 (FP32) is the float kernel
  // mode and lshift reach the integer record alone. Mode 0 multiplies and shifts by the channel's
  // or tensor's shift; mode 1 first takes the product down by 31 - lshift bits, rounding half up
  // and saturating to 32 bits, then applies that shift.
  int per_channel, mode, lshift;
  // Per-tensor values; per-channel rows take theirs from the table. A negative shift goes right, a
  // positive one left. Row "UINT8 to INT16, >> 6": x = 200 less 128 is 72, times 12345 is 888840,
  // and 888840 / 64 = 13888.1 rounds to 13888.
  int multiplier, shift, offset;
  // Handed to the script as int(scale * 4096), so a per-tensor scale has to be a multiple of
  // 1/4096: 0.125 travels as 512. A finer one would be truncated on the way and the comparison
  // would fail.
  float scale;
  // Compiler code, translated by the script's CHIP map. The float record has no use for it here,
  // yet the script looks it up before it knows the kernel, so float rows need a code from that map
  // as well.
  int round;
};

// Besides the values, the script checks the number of GDMA commands. split() cuts N first, then H,
// W and last C until a slice takes at most 0xC000 bytes per lane, with planes rounded up to 64
// bytes. Each slice costs a load and a store, each channel block one more for its table. Row
// "float UINT8, N slices": a 100 x 100 plane at 4 bytes takes 40000, two batches 80000, over
// 49152, so N is cut in 2 and 4 commands are expected. A change to the kernel's slicing has to be
// repeated in split().
const char kDequantOracle[] = R"PY(
NP = {0: np.float32, 2: np.int8, 3: np.uint8, 4: np.int16, 5: np.uint16, 6: np.int32}
BITS = {2: (8, True), 3: (8, False), 4: (16, True), 5: (16, False), 6: (32, True)}
CHIP = {0: 1, 1: 5, 2: 6, 3: 0, 6: 2, 8: 4, 9: 3}
def sat(v, bits, signed):
    lo, hi = (-(1 << (bits - 1)), (1 << (bits - 1)) - 1) if signed else (0, (1 << bits) - 1)
    return np.clip(v, lo, hi)
def rround(v, s, mode):
    # right shift by s (left for s < 0) with the chip's rounding codes
    if s <= 0:
        return v << -s
    q, r, half = v >> s, v & ((1 << s) - 1), 1 << (s - 1)
    up = {0: (r > half) | ((r == half) & (q & 1 == 1)), 1: (r > half) | ((r == half) & (v >= 0)),
          2: (r != 0) & (v < 0), 3: np.zeros_like(r, bool), 4: r != 0, 5: r >= half,
          6: r > half}[mode]
    return q + up.astype(np.int64)
def split(N, C, H, W, es, cblock):
    cdiv = lambda a, b: -(-a // b)
    s = [1, cdiv(C, cblock), 1, 1]
    size = lambda: cdiv(cdiv(H, s[2]) * cdiv(W, s[3]) * es, 64) * 64 * cdiv(cdiv(C, s[1]), 64) * cdiv(N, s[0])
    while size() > 0xC000:
        if s[0] < N: s[0] += 1
        elif s[2] < H: s[2] += 1
        elif s[3] < W: s[3] += 1
        else: s[1] += 1
    count = lambda t, k: cdiv(t, cdiv(t, k))
    return count(C, s[1]), count(N, s[0]) * count(H, s[2]) * count(W, s[3])
fails = []
for d in sorted(x for x in os.listdir('.') if x.startswith('case')):
    p = params(d)
    name = open(os.path.join(d, 'name.txt')).read()
    shp = (p['n'], p['c'], p['h'], p['w'])
    x = rd(d, 'in.raw', NP[p['in']]).astype(np.int64).reshape(shp)
    out, pc, mode, rm = p['out'], p['pc'], p['mode'], CHIP[p['round']]
    words = 2 if out == 0 else 3
    t = rd(d, 'table.i32', np.int32).astype(np.int64).reshape(-1, words) if pc else None
    chan = lambda k: t[:, k].reshape(1, -1, 1, 1)
    zp = chan(0) if pc else np.int64(((p['offset'] & 0xFFFF) ^ 0x8000) - 0x8000)
    if out == 0:
        sc = t[:, 1].astype(np.uint32).view(np.float32).reshape(1, -1, 1, 1) if pc else np.float32(p['scale_x4096'] / 4096.0)
        want = (x - zp).astype(np.float32) * sc
        got = rd(d, 'got.raw', np.float32).reshape(shp)
        bad = got != want.astype(np.float32)
    else:
        mult = chan(1) if pc else p['mult']
        sh = chan(2) if pc else p['shift']
        v = (x - zp) * mult
        bits, signed = BITS[out]
        if mode == 0:
            want = sat(sat(rround_pc(v, -sh, rm) if pc else rround(v, -sh, rm), 32, True), bits, signed)
        else:
            v = sat(rround(v, 31 - p['lshift'], 5), 32, True)
            want = sat(sat(rround_pc(v, -sh, rm) if pc else rround(v, -sh, rm), 32, True), bits, signed)
        got = rd(d, 'got.raw', NP[out]).astype(np.int64).reshape(shp)
        bad = got != want
    if bad.any():
        i = np.argwhere(bad.reshape(-1))[0][0]
        fails.append('%s: %d of %d differ, first at %d: got %r want %r' % (name, bad.sum(), bad.size, i, got.reshape(-1)[i], np.broadcast_to(want, shp).reshape(-1)[i]))
    es = max(4, np.dtype(NP[p['in']]).itemsize)
    cblock = 16384 if (out != 0 and mode == 1 and pc) else 0xFFFF
    blocks, per_block = split(*shp, es, cblock)
    want_gdma = blocks * (2 * per_block + (1 if pc else 0))
    if p['gdma'] != want_gdma:
        fails.append('%s: %d GDMA commands, want %d (%d channel blocks of %d slices)' % (name, p['gdma'], want_gdma, blocks, per_block))
open('fails.txt', 'w').write('\n'.join(fails))
)PY";

// Per-channel shifts differ by channel: the shift helper applied per channel.
const char kDequantPcShift[] = R"PY(
def rround_pc(v, s, mode):
    s = np.broadcast_to(s, v.shape)
    out = np.empty_like(v)
    for k in np.unique(s):
        m = s == k
        out[m] = rround(v[m], int(k), mode)
    return out
)PY";

// Element size by compiler code: 2 and 3 one byte, 4 and 5 two, all others four, which covers both
// INT32 (6) and FP32 (0).
int raw_bytes(int code) { return code == 2 || code == 3 ? 1 : code == 4 || code == 5 ? 2 : 4; }

// clang-format off
TEST_F(GlobalRequant, DequantMatchesNumpy) {
  REQUIRE_NUMPY();
  // Two rows exist for the cut in channels. 70000 channels exceed the block limit 0xFFFF and make
  // two blocks of 35000, each with a load, a store and a table load: 6 commands. In mode 1 per
  // channel the limit is 16384, so 20000 channels also make two blocks. Mode 1 traced with
  // multiplier 1518500250, about 0.7071 * 2^31, offset -5 and shift -2: x = 100 gives 105, then
  // 74, then 18.5, which half up makes 19.
  const DqCase cases[] = {
      // name                                        n   c      h    w      in out pc mode lsh  mult        shift offset scale  round
      {"float per tensor, INT8, zero point -3",      2,  3,     5,   7,     2, 0,  0, 0,   0,   0,          0,    -3,    0.5f,  3},
      {"float per channel, INT16, 70 channels",      3,  70,    4,   5,     4, 0,  1, 0,   0,   0,          0,    0,     0.f,   3},
      {"float UINT8, N slices",                      2,  64,    100, 100,   3, 0,  0, 0,   0,   0,          0,    100,   0.125f, 3},
      {"float INT8, H slices",                       1,  64,    300, 50,    2, 0,  0, 0,   0,   0,          0,    0,     -2.f,  3},
      {"float INT8, W slices of a long row",         1,  1,     1,   70001, 2, 0,  0, 0,   0,   0,          0,    5,     0.25f, 3},
      {"float per channel, 70000 channels",          1,  70000, 1,   2,     2, 0,  1, 0,   0,   0,          0,    0,     0.f,   3},
      {"int mode 0, UINT8 to INT16, >> 6",           2,  70,    3,   5,     3, 4,  0, 0,   0,   12345,      -6,   128,   0.f,   3},
      {"int mode 0 per channel, INT8 to INT32",      2,  70,    9,   11,    2, 6,  1, 0,   0,   0,          0,    0,     0.f,   0},
      {"int mode 1, INT8 to INT16, half up",         3,  65,    17,  19,    2, 4,  0, 1,   0,   1518500250, -2,   -5,    0.f,   1},
      {"int mode 1, INT16 to INT32, << 3, H slices", 1,  64,    250, 60,    4, 6,  0, 1,   4,   2000000000, 3,    100,   0.f,   9},
      {"int mode 1 per channel, UINT8 to INT8",      2,  130,   7,   9,     3, 2,  1, 1,   12,  0,          0,    0,     0.f,   0},
      {"int mode 1 per channel, 20000 channels",     1,  20000, 1,   3,     2, 6,  1, 1,   8,   0,          0,    0,     0.f,   3},
  };
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  std::mt19937 rng(106);
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    const DqCase& c = cases[i];
    const size_t count = size_t(c.n) * c.c * c.h * c.w;
    const int ib = raw_bytes(c.in_type), ob = raw_bytes(c.out_type);
    std::vector<uint8_t> x(count * ib);
    // Random bytes suit each integer input type, since any bit pattern is a valid value, and the
    // whole range up to the limits can occur.
    for (auto& b : x) b = static_cast<uint8_t>(rng());
    const bool fp = c.out_type == 0;
    std::vector<int32_t> table;
    std::uniform_int_distribution<int> zp(-20, 20), sh(-8, 2);
    std::uniform_int_distribution<int32_t> mult(-2000000000, 2000000000);
    // For per-tensor rows the loop ends at once and the table stays empty. Otherwise a channel
    // takes two words for the float kernel (zero point, scale bits) or three for the integer one
    // (zero point, multiplier, shift); the script reshapes the file by the same widths.
    for (int k = 0; k < c.c && c.per_channel; ++k) {
      table.push_back(zp(rng));
      if (fp) {
        // The cast to int comes before the subtraction, as 10 - 40 would wrap around in the
        // generator's unsigned type. Scales are multiples of 1/1024 from -40 to 40, zero included,
        // so the float32 products are exact.
        const float sc = static_cast<float>(static_cast<int>(rng() % 81) - 40) / 1024.f;
        int32_t bits;
        std::memcpy(&bits, &sc, 4);
        table.push_back(bits);
      } else {
        // Mode 0 uses the plain product, so its multipliers stay within 2000: an 8-bit input less
        // its zero point is at most 148 in size, the product at most 296000, and the largest left
        // shift of 2 still fits in 32 bits. Mode 1 divides by a power of two near 2^31 and can
        // take multipliers over almost the whole int32 range.
        table.push_back(c.mode == 0 ? static_cast<int32_t>(rng() % 4001) - 2000 : mult(rng));
        table.push_back(sh(rng));
      }
    }
    const uint64_t in = tpu_global_mem_get_start_addr();
    const uint64_t out = (in + count * ib + 255) / 256 * 256;
    const uint64_t tab = (out + count * ob + 255) / 256 * 256;
    ASSERT_LE(tab + table.size() * 4 - in, cmodel_get_global_mem_size(0)) << c.name;
    std::memcpy(tpu_global_mem_addr(in), x.data(), x.size());
    // An empty vector may hand out a null pointer, which memcpy does not accept even for a length
    // of 0.
    if (!table.empty()) std::memcpy(tpu_global_mem_addr(tab), table.data(), table.size() * 4);
    // Fresh counters per case: the script compares gdma_cmd_id after the call with the commands of
    // this one call.
    cmd_id_node node{};
    if (fp) {
      dequant_fp_param_t rec;
      std::memset(&rec, 0, sizeof(rec));
      rec.input_addr = in;
      rec.output_addr = out;
      rec.dequant_addr = c.per_channel ? tab : 0;
      rec.input_n = c.n;
      rec.input_c = c.c;
      rec.input_h = c.h;
      rec.input_w = c.w;
      rec.is_perchannel = static_cast<uint8_t>(c.per_channel);
      rec.scale_val = c.scale;
      rec.offset_val = c.offset;
      rec.input_dtype = c.in_type;
      EXPECT_EQ(0, backend_api_dequant_float_global(&rec, sizeof(rec), &node)) << c.name;
    } else {
      dequant_int_param_t rec;
      std::memset(&rec, 0, sizeof(rec));
      rec.input_addr = in;
      rec.output_addr = out;
      rec.dequant_addr = c.per_channel ? tab : 0;
      rec.input_n = c.n;
      rec.input_c = c.c;
      rec.input_h = c.h;
      rec.input_w = c.w;
      rec.is_perchannel = c.per_channel;
      rec.multiplier = c.multiplier;
      rec.shift = c.shift;
      rec.offset = c.offset;
      rec.mode = c.mode;
      rec.lshift = c.lshift;
      rec.input_dtype = c.in_type;
      rec.output_dtype = c.out_type;
      rec.round_mode = c.round;
      EXPECT_EQ(0, backend_api_dequant_int_global(&rec, sizeof(rec), &node)) << c.name;
    }
    const std::string cd = oracle_case_dir(int(i));
    ASSERT_EQ(0, mkdir(dir.path(cd).c_str(), 0700));
    dir.write(cd + "in.raw", x);
    dir.write(cd + "table.i32", table);
    const auto* yp = static_cast<const uint8_t*>(tpu_global_mem_addr(out));
    dir.write(cd + "got.raw", std::vector<uint8_t>(yp, yp + count * ob));
    dir.write_text(cd + "name.txt", c.name);
    // Written after the call, because the last key is the command count the call left in node.
    dir.write_text(cd + "params.txt", "n " + std::to_string(c.n) + "\nc " + std::to_string(c.c) +
                   "\nh " + std::to_string(c.h) + "\nw " + std::to_string(c.w) +
                   "\nin " + std::to_string(c.in_type) + "\nout " + std::to_string(c.out_type) +
                   "\npc " + std::to_string(c.per_channel) + "\nmode " + std::to_string(c.mode) +
                   "\nlshift " + std::to_string(c.lshift) + "\nmult " + std::to_string(c.multiplier) +
                   "\nshift " + std::to_string(c.shift) + "\noffset " + std::to_string(c.offset) +
                   "\nscale_x4096 " + std::to_string(int(c.scale * 4096)) +
                   "\nround " + std::to_string(c.round) + "\ngdma " + std::to_string(node.gdma_cmd_id) + "\n");
  }
  // rround_pc comes first in the text so that it is defined when the oracle's loop runs. It calls
  // rround from the second part, which works because Python looks the name up at the time of the
  // call.
  ASSERT_TRUE(dir.run((std::string(kDequantPcShift) + kDequantOracle).c_str())) << "the oracle failed";
  const std::vector<char> text = dir.read<char>("fails.txt");
  EXPECT_EQ("", std::string(text.begin(), text.end()));
}
// clang-format on

TEST_F(GlobalRequant, DequantEmptyAndFatalPaths) {
  dequant_int_param_t rec;
  std::memset(&rec, 0, sizeof(rec));
  rec.input_addr = tpu_global_mem_get_start_addr();
  rec.output_addr = rec.input_addr + 4096;
  rec.input_n = 2;
  // Zero channels make the shape empty: the entry has to return 0 and issue no command, neither
  // GDMA nor BD.
  rec.input_c = 0;
  rec.input_h = 3;
  rec.input_w = 3;
  rec.input_dtype = 2;
  rec.output_dtype = 6;
  rec.round_mode = 3;
  cmd_id_node node{};
  EXPECT_EQ(0, backend_api_dequant_int_global(&rec, sizeof(rec), &node));
  EXPECT_EQ(0u, node.gdma_cmd_id + node.bd_cmd_id);
  // The shape must be non-empty from here on, as an empty one returns 0 before any mode matters.
  rec.input_c = 3;
  rec.mode = 2;
  // No local path for mode 2: refused whatever the switch.
  EXPECT_EXIT(IN_CHILD({
                forbid_atomic_cmodel_assert();
                backend_api_dequant_int_global(&rec, sizeof(rec), &node);
              }),
              testing::ExitedWithCode(233), "Assertion \"mode == 0 \\|\\| mode == 1\" failed");
  // Back to a valid mode, so that the negative height is the one thing left for the assertion to
  // catch.
  rec.mode = 0;
  rec.input_h = -1;
  EXPECT_EXIT(IN_CHILD(backend_api_dequant_int_global(&rec, sizeof(rec), &node)),
              testing::ExitedWithCode(233), "n >= 0 && c >= 0 && h >= 0 && w >= 0");
}

// ---- integer requantisation, with and without an input zero point ----

struct RqIntCase {
  const char* name;
  int n, c, h, w;
  int in_type, out_type;  // compiler codes
  // Mode 0 applies a left shift before the high multiply and a right shift after it; mode 1
  // multiplies first in both directions; mode 2 uses the plain product. Row "INT32 out, shift 3"
  // with x = 100: 800 * 0.7071 rounds to 566, plus 17 is 583, while mode 1 would give 71 * 8 + 17
  // = 585. lane_table selects the second table layout and matters for per-channel rows alone.
  int per_channel, mode, lane_table;
  // Per-tensor values, the shift again right when negative. First row with x = 1000: the
  // multiplier is about half of 2^31, giving 500; 500 / 8 = 62.5 goes to 63 away from zero; plus 5
  // is 68.
  int multiplier, shift, offset, input_zero_point;
  int round;  // compiler code
};

// Chip rounding codes: 0 half to even, 1 half away from zero, 2 towards
// zero, 3 down, 4 up, 5 half up, 6 half down.
const char kRequantIntOracle[] = R"PY(
NP = {2: np.int8, 3: np.uint8, 4: np.int16, 5: np.uint16, 6: np.int32}
BITS = {2: (8, True), 3: (8, False), 4: (16, True), 5: (16, False), 6: (32, True)}
CHIP = {0: 1, 1: 5, 2: 6, 3: 0, 6: 2, 8: 4, 9: 3}
def sat(v, bits, signed):
    lo, hi = (-(1 << (bits - 1)), (1 << (bits - 1)) - 1) if signed else (0, (1 << bits) - 1)
    return np.clip(v, lo, hi)
def rround(v, s, mode):
    v = np.asarray(v, np.int64)
    if s <= 0:
        return v << -s
    q, r, half = v >> s, v & ((1 << s) - 1), 1 << (s - 1)
    up = {0: (r > half) | ((r == half) & (q & 1 == 1)), 1: (r > half) | ((r == half) & (v >= 0)),
          2: (r != 0) & (v < 0), 3: np.zeros_like(r, bool), 4: r != 0, 5: r >= half,
          6: r > half}[mode]
    return q + up.astype(np.int64)
def high(x, m):
    return sat(rround(x * m, 31, 5), 32, True)
def shift(x, s, mode):
    return sat(rround(x, -s, mode), 32, True)
def native(x, m, s, off, bits, signed, mode):
    v = sat(shift(x * m, s, mode), 32, True)
    return sat(sat(v + off, 32, True), bits, signed)
fails = []
for d in sorted(x for x in os.listdir('.') if x.startswith('case')):
    p = params(d)
    name = open(os.path.join(d, 'name.txt')).read()
    shp = (p['n'], p['c'], p['h'] * p['w'])
    x = rd(d, 'in.raw', NP[p['in']]).astype(np.int64).reshape(shp)
    bits, signed = BITS[p['out']]
    rm, mode = CHIP[p['round']], p['mode']
    if p['pc']:
        t = rd(d, 'chan.i64', np.int64).reshape(-1, 4)
    else:
        t = np.array([[p['mult'], p['shift'], p['offset'], p['zx']]] * shp[1], np.int64)
    want = np.empty(shp, np.int64)
    for c in range(shp[1]):
        m, s, o, zx = (int(v) for v in t[c])
        xc = x[:, c]
        if p['zx_kernel']:
            want[:, c] = native(sat(xc - zx, 16, True), m, s, o, bits, signed, rm)
        elif mode == 2:
            want[:, c] = native(xc, m, s, o, bits, signed, rm)
        elif p['pc'] and mode == 0:
            v = high(shift(xc, max(s, 0), 0), m)
            want[:, c] = sat(shift(v, min(s, 0), rm) + o, bits, signed)
        elif p['pc']:
            want[:, c] = sat(shift(high(xc, m), s, rm) + o, bits, signed)
        elif mode == 0:
            v = high(shift(xc, max(s, 0), 0), m)
            want[:, c] = sat(shift(v, min(s, 0), rm) + o, 32, True) if bits == 32 else native(v, 1, min(s, 0), o, bits, signed, rm)
        else:
            v = high(xc, m)
            want[:, c] = sat(shift(v, s, rm) + o, 32, True) if bits == 32 else native(v, 1, s, o, bits, signed, rm)
    got = rd(d, 'got.raw', NP[p['out']]).astype(np.int64).reshape(shp)
    bad = got != want
    if bad.any():
        i = np.argwhere(bad.reshape(-1))[0][0]
        fails.append('%s: %d of %d differ, first at %d: got %d want %d' % (name, bad.sum(), bad.size, i, got.reshape(-1)[i], want.reshape(-1)[i]))
open('fails.txt', 'w').write('\n'.join(fails))
)PY";

// clang-format off
TEST_F(GlobalRequant, IntegerRequantMatchesInt64Model) {
  REQUIRE_NUMPY();
  const RqIntCase cases[] = {
      // name                                          n   c   h    w    in out pc mode lane mult        shift off zx   round
      {"mode 0, INT8 out, shift -3",                   2,  3,  5,   7,   6, 2,  0, 0,   0,   1073754169, -3,   5,  0,   0},
      {"mode 0, INT32 out, shift 3, N slices",         3,  70, 60,  60,  6, 6,  0, 0,   0,   1518500250, 3,    17, 0,   0},
      {"mode 1, UINT8 out, half up",                   2,  65, 9,   11,  6, 3,  0, 1,   0,   1300000000, -7,   4,  0,   1},
      {"mode 2, INT16 out, towards zero",              1,  5,  13,  17,  6, 4,  0, 2,   0,   3,          -5,   9,  0,   6},
      {"mode 2, a plane cut in rows",                  1,  2,  300, 300, 6, 2,  0, 2,   0,   77,         -8,   1,  0,   3},
      {"mode 0 per channel, INT8 out, down",           2,  70, 6,   7,   6, 2,  1, 0,   0,   0,          0,    0,  0,   9},
      {"mode 1 per channel, INT16 out, half to even",  2,  67, 5,   9,   6, 4,  1, 1,   0,   0,          0,    0,  0,   3},
      {"mode 2 per channel, INT8 out",                 3,  130, 4,  5,   6, 2,  1, 2,   0,   0,          0,    0,  0,   0},
      {"mode 2 per channel, table arranged per lane",  3,  130, 4,  5,   6, 2,  1, 2,   1,   0,          0,    0,  0,   0},
      {"zero point, UINT8 to INT8",                    2,  3,  5,   7,   3, 2,  0, 0,   0,   300,        -9,   2,  128, 3},
      {"zero point, INT8 to INT16, H slices",          1,  64, 300, 200, 2, 4,  0, 0,   0,   12345,      -10,  7,  -3,  0},
      {"zero point per channel, UINT8 to INT8",        2,  70, 6,   7,   3, 2,  1, 0,   0,   0,          0,    0,  0,   3},
      {"zero point per channel, lane-arranged table",  2,  70, 6,   7,   3, 2,  1, 0,   1,   0,          0,    0,  0,   3},
      // Rows wider than the local memory.
      {"zero point, a row of 70001",                   1,  5,  1,   70001, 3, 2, 0, 0,  0,   300,        -9,   2,  128, 3},
      {"zero point per channel, rows of 100003",       2,  3,  1,   100003, 2, 4, 1, 0, 0,   0,          0,    0,  0,   0},
      // The channels of one element each past a lane.
      {"INT32 to INT8, 70001 channels",                2,  70001, 1, 1,  6, 2,  0, 0,   0,   1073754169, -3,   5,  0,   0},
      {"zero point per channel, 70001 channels",       2,  70001, 1, 1,  3, 2,  1, 0,   0,   0,          0,    0,  0,   3},
      {"per channel, INT32 to INT16, 70001 channels",  2,  70001, 1, 1,  6, 4,  1, 0,   0,   0,          0,    0,  0,   0},
  };
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  std::mt19937 rng(1061);
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    const RqIntCase& c = cases[i];
    // An 8-bit input selects the zero-point formula, which the script tests before it looks at the
    // mode. Row "zero point, UINT8 to INT8": x = 200 less 128 is 72, times 300 is 21600, divided
    // by 512 is 42.2, rounded to 42, plus 2 is 44.
    const bool zx_kernel = c.in_type == 2 || c.in_type == 3;
    const size_t count = size_t(c.n) * c.c * c.h * c.w;
    // Covers the input types in the table, INT32 and the two 8-bit ones. A row with a 16-bit input
    // would need its own size here.
    const int ib = c.in_type == 6 ? 4 : 1, ob = c.out_type == 6 ? 4 : c.out_type >= 4 ? 2 : 1;
    std::vector<uint8_t> x(count * ib);
    std::uniform_int_distribution<int32_t> acc(-200000, 200000);
    for (size_t k = 0; k < count; ++k) {
      const int32_t v = zx_kernel ? static_cast<int32_t>(rng() & 0xFF) : acc(rng);
      // Copies the low ib bytes, which relies on a little-endian host. The byte 0xC8 reads as 200
      // in a UINT8 case and as -56 in an INT8 case.
      std::memcpy(&x[k * ib], &v, ib);
    }
    // Per-channel (multiplier, shift, offset, zero point) and the table bytes.
    std::vector<int64_t> chan;
    // The bytes the kernel reads, in one of two layouts. The script sees chan instead, so both
    // layouts are held to the same expected values.
    std::vector<uint8_t> table;
    const int c_rows = (c.c + 63) / 64;
    if (c.per_channel) {
      // big serves the high multiply, where 1e9 to 2.1e9 means a factor of about 0.47 to 0.98.
      // small serves the plain product: 200000 * 3000 = 6e8 still fits in 32 bits.
      std::uniform_int_distribution<int32_t> big(1000000000, 2100000000), small(1, 3000);
      for (int k = 0; k < c.c; ++k) {
        const int32_t m = c.mode == 2 || zx_kernel ? small(rng) : big(rng);
        // Plain products are scaled back by right shifts of 1 to 14. With the high multiply the
        // shift runs from -6 to 2, so that both directions occur among the channels.
        const int32_t sh = c.mode == 2 || zx_kernel ? -static_cast<int32_t>(rng() % 14) - 1
                                                    : static_cast<int32_t>(rng() % 9) - 6;
        const int32_t o = static_cast<int32_t>(rng() % 21) - 10;
        const int16_t zx = zx_kernel ? static_cast<int16_t>(rng() % 256) : 0;
        chan.insert(chan.end(), {m, sh, o, zx});
      }
      // Record of a channel: three words, then (zero-point kernel) a 16-bit zero point.
      const int rec = zx_kernel ? 14 : 12;
      // Writes multiplier, shift and offset. The zero point is left to the callers because its
      // place differs between the two layouts.
      auto put_channel = [&](uint8_t* at, int k, int bytes) {
        const int32_t words[3] = {int32_t(chan[4 * k]), int32_t(chan[4 * k + 1]), int32_t(chan[4 * k + 2])};
        std::memcpy(at, words, std::min(bytes, 12));
      };
      if (!c.lane_table) {
        // Packed records, without padding: with zero points channel 3 starts at byte 42 and its
        // zero point at 54. Words then fall on unaligned addresses, hence the memcpy calls.
        table.assign(size_t(c.c) * rec, 0);
        for (int k = 0; k < c.c; ++k) {
          put_channel(&table[size_t(k) * rec], k, 12);
          if (zx_kernel) {
            const int16_t zx = static_cast<int16_t>(chan[4 * k + 3]);
            std::memcpy(&table[size_t(k) * rec + 12], &zx, 2);
          }
        }
      } else {
        // 64 lanes; each lane's channel rows 64 bytes apart, the last cut after
        // its three words, then (zero-point kernel) one zero point per row.
        const int lane = zx_kernel ? 66 * c_rows - 52 : 4 * (16 * c_rows - 13);
        // Room for 64 lanes whatever the channel count; slots without a channel stay 0. For 130
        // channels there are 3 rows, so a lane takes 2 * 64 + 12 = 140 bytes. For 70 channels with
        // zero points there are 2 rows and a lane takes 64 + 12 + 2 * 2 = 80.
        table.assign(size_t(64) * lane, 0);
        for (int k = 0; k < c.c; ++k) {
          // Channel k sits in lane k % 64, row k / 64. With 70 channels and zero points, channel
          // 69 is row 1 of lane 5: the lane starts at 5 * 80 = 400, the words at 464.
          uint8_t* base = &table[size_t(k % 64) * lane];
          put_channel(base + 64 * (k / 64), k, 12);
          if (zx_kernel) {
            const int16_t zx = static_cast<int16_t>(chan[4 * k + 3]);
            // The zero points of a lane follow the words of its last row, two bytes each. Channel
            // 5 has its own at 400 + 76 = 476 and channel 69 at 478.
            std::memcpy(base + 12 + 64 * (c_rows - 1) + 2 * (k / 64), &zx, 2);
          }
        }
      }
    }
    const uint64_t in = tpu_global_mem_get_start_addr();
    const uint64_t out = (in + count * ib + 255) / 256 * 256;
    const uint64_t tab = (out + count * ob + 255) / 256 * 256;
    ASSERT_LE(tab + table.size() - in, cmodel_get_global_mem_size(0)) << c.name;
    std::memcpy(tpu_global_mem_addr(in), x.data(), x.size());
    if (!table.empty()) std::memcpy(tpu_global_mem_addr(tab), table.data(), table.size());
    requant_int_param_t rec;
    std::memset(&rec, 0, sizeof(rec));
    rec.input_addr = in;
    rec.output_addr = out;
    rec.requant_addr = c.per_channel ? tab : 0;
    rec.input_n = c.n;
    rec.input_c = c.c;
    rec.input_h = c.h;
    rec.input_w = c.w;
    rec.is_perchannel = c.per_channel;
    rec.multiplier = c.multiplier;
    rec.shift = c.shift;
    rec.offset = c.offset;
    rec.input_dtype = c.in_type;
    rec.output_dtype = c.out_type;
    rec.mode = c.mode;
    rec.table_param = c.lane_table;
    rec.input_zero_point = c.input_zero_point;
    rec.round_mode = c.round;
    cmd_id_node node{};
    // The kernel writes nothing to the compile's standard output.
    testing::internal::CaptureStdout();
    // An ASSERT here would leave the test with standard output still captured.
    EXPECT_EQ(0, backend_api_requant_int_global(&rec, sizeof(rec), &node)) << c.name;
    // Text still in the C buffer belongs to this call and has to reach the capture before it is
    // read.
    std::fflush(stdout);
    EXPECT_EQ("", testing::internal::GetCapturedStdout()) << c.name;
    const std::string cd = oracle_case_dir(int(i));
    ASSERT_EQ(0, mkdir(dir.path(cd).c_str(), 0700));
    dir.write(cd + "in.raw", x);
    // Empty for per-tensor rows, where the script repeats the single set of values from params.txt
    // for each channel.
    dir.write(cd + "chan.i64", chan);
    const auto* yp = static_cast<const uint8_t*>(tpu_global_mem_addr(out));
    dir.write(cd + "got.raw", std::vector<uint8_t>(yp, yp + count * ob));
    dir.write_text(cd + "name.txt", c.name);
    // zx_kernel is passed on explicitly, so the script follows the choice made above and does not
    // derive it from the input type again.
    dir.write_text(cd + "params.txt", "n " + std::to_string(c.n) + "\nc " + std::to_string(c.c) +
                   "\nh " + std::to_string(c.h) + "\nw " + std::to_string(c.w) +
                   "\nin " + std::to_string(c.in_type) + "\nout " + std::to_string(c.out_type) +
                   "\npc " + std::to_string(c.per_channel) + "\nmode " + std::to_string(c.mode) +
                   "\nmult " + std::to_string(c.multiplier) + "\nshift " + std::to_string(c.shift) +
                   "\noffset " + std::to_string(c.offset) + "\nzx " + std::to_string(c.input_zero_point) +
                   "\nzx_kernel " + std::to_string(zx_kernel ? 1 : 0) + "\nround " + std::to_string(c.round) + "\n");
  }
  ASSERT_TRUE(dir.run(kRequantIntOracle)) << "the oracle failed";
  const std::vector<char> text = dir.read<char>("fails.txt");
  EXPECT_EQ("", std::string(text.begin(), text.end()));
}
// clang-format on

TEST_F(GlobalRequant, IntegerRequantRefusesModesAndTypesWithoutPath) {
  requant_int_param_t rec;
  std::memset(&rec, 0, sizeof(rec));
  rec.input_addr = tpu_global_mem_get_start_addr();
  rec.output_addr = rec.input_addr + 4096;
  // 16 INT32 elements take 64 bytes, well short of the output 4096 bytes further on.
  rec.input_n = rec.input_c = rec.input_h = rec.input_w = 2;
  rec.input_dtype = 6;
  rec.output_dtype = 2;
  // The other fields are valid, so the unknown mode is what the child process has to stop at. The
  // bars in the expected text are escaped because a bare one means alternation in the pattern.
  rec.mode = 3;
  rec.round_mode = 3;
  cmd_id_node node{};
  EXPECT_EXIT(IN_CHILD({
                forbid_atomic_cmodel_assert();
                backend_api_requant_int_global(&rec, sizeof(rec), &node);
              }),
              testing::ExitedWithCode(233), "mode == 0 \\|\\| mode == 1 \\|\\| mode == 2");
  // Per tensor, modes 0 and 1 write integers only.
  rec.mode = 1;
  // Code 0 is FP32. With mode 1 valid and is_perchannel still 0 from the memset, the call gets
  // past the mode assertion and reaches the one on the output type.
  rec.output_dtype = 0;
  EXPECT_EXIT(IN_CHILD({
                forbid_atomic_cmodel_assert();
                backend_api_requant_int_global(&rec, sizeof(rec), &node);
              }),
              testing::ExitedWithCode(233), "top_dtype == DT_INT32 \\|\\| top_dtype == DT_INT16");
}

}  // namespace
