// The 8-bit fully connected kernels on the C model, bit-exact against an
// int64 numpy model: the symmetric kernel in its single-command and K-split
// forms (bias, ReLU, right shift rounding half up, saturation) and the
// asymmetric kernel with and without requantisation, through the entry and
// directly; every pipeline step free of parallel-section conflicts.
#include <gtest/gtest.h>
#include <sys/stat.h>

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
#include "parallel_section_checker.h"
#include "tpu_kernel.h"

// Runs random 8-bit matrix products through the fully connected entry, or straight through
// nodechip_fc_quant_asym, and lets a numpy script judge them bit by bit. run_case lays out the
// operands and the output in global memory, calls the kernel under a ParallelSectionChecker, and
// dumps operands, output and parameters into one directory per case. After the whole table has
// run, kOracle recomputes each product in int64 and lists mismatches in fails.txt, which has to
// come back empty. The type and rounding codes picked in C++ and the rules in the script must
// agree, so a change on one side needs the other.
extern "C" int backend_api_fc_global(const void* param, int param_size, const local_tensor_spec* in,
                                     const local_tensor_spec* out, cmd_id_node* node);

namespace {

using namespace global_kernel_test;

// transpose means that R is stored as (N, K). The model uses relu, rshift, bias_signed and out16
// for symmetric cases and the requantisation fields for asymmetric ones. There a negative
// requant_mode keeps the 32-bit sums, and a negative shift goes right.
struct FcQCase {
  const char* name;
  int M, K, N, transpose, has_bias, relu, rshift;
  int L_signed, R_signed, bias_signed, out16;
  int asym, requant_mode, mult, shift, offset, round_mode;  // round_mode: compiler code
  bool direct;                                              // call the kernel itself, not the entry
};

// Sums stay in int64 and wrap only for the final comparison against unsigned raw data. rround
// floors first and then decides whether to step up: v = -6, s = 2 gives q = -2, r = 2, h = 2, so
// mode 0 stays at -2 (half away from zero) and mode 1 goes to -1. The symmetric shift always
// rounds half up: -6 with rshift 2 becomes -3, then -2, then -1. Its saturation range is signed
// when an operand or a bias in use is signed and there is no ReLU.
const char kOracle[] = R"PY(
def rround(v, s, mode):
    if s <= 0:
        return v
    q = v >> s
    r = v - (q << s)
    h = 1 << (s - 1)
    neg = v < 0
    odd = (q & 1) == 1
    up_ = {0: np.where(neg, r > h, r >= h), 1: r >= h, 2: r > h, 3: (r > h) | ((r == h) & odd),
           6: neg & (r != 0), 8: r != 0, 9: np.zeros_like(neg)}[mode]
    return q + up_.astype(np.int64)

fails = []
for d in sorted(x for x in os.listdir('.') if x.startswith('case')):
    p = params(d)
    name = open(os.path.join(d, 'name.txt')).read()
    M, K, N = p['M'], p['K'], p['N']
    L = rd(d, 'L.raw', np.int8 if p['L_signed'] else np.uint8).astype(np.int64).reshape(M, K)
    R = rd(d, 'R.raw', np.int8 if p['R_signed'] else np.uint8).astype(np.int64)
    R = R.reshape(N, K).T if p['transpose'] else R.reshape(K, N)
    acc = L @ R
    if p['asym']:
        if p['has_bias']:
            acc = acc + rd(d, 'b.raw', np.int32).astype(np.int64)[None, :]
        acc = np.clip(acc, -2 ** 31, 2 ** 31 - 1)
        if p['requant_mode'] >= 0:
            v = acc * p['mult']
            v = rround(v, -p['shift'], p['round_mode']) if p['shift'] < 0 else v << p['shift']
            v = np.clip(np.clip(v, -2 ** 31, 2 ** 31 - 1) + p['offset'], -2 ** 31, 2 ** 31 - 1)
            want = np.clip(v, -128, 127) % 256
            raw = np.uint8
        else:
            want = acc % (1 << 32)
            raw = np.uint32
    else:
        if p['has_bias']:
            acc = acc + rd(d, 'b.raw', np.int16 if p['bias_signed'] else np.uint16).astype(np.int64)[None, :]
        if p['relu']:
            acc = np.maximum(acc, 0)
        if p['rshift'] > 0:
            acc = ((acc >> (p['rshift'] - 1)) + 1) >> 1
        signed = (p['L_signed'] or p['R_signed'] or (p['has_bias'] and p['bias_signed'])) and not p['relu']
        bits = 16 if p['out16'] else 8
        lo, hi = (-(1 << (bits - 1)), (1 << (bits - 1)) - 1) if signed else (0, (1 << bits) - 1)
        want = np.clip(acc, lo, hi) % (1 << bits)
        raw = np.uint16 if p['out16'] else np.uint8
    got = rd(d, 'got.raw', raw).astype(np.int64).reshape(want.shape)
    bad = got != want
    if bad.any():
        fails.append('%s: %d of %d differ, first at %s: got %d want %d' % (
            name, bad.sum(), bad.size, np.argwhere(bad)[0], got[bad][0], want[bad][0]))
open('fails.txt', 'w').write('\n'.join(fails))
)PY";

class GlobalFcQuant : public OnCmodel {
 protected:
  // A failed ASSERT leaves this function but not the loop that calls it, so later cases still run
  // and the oracle checks the directories that were written.
  void run_case(const OracleDir& dir, int index, const FcQCase& c, std::mt19937& rng) {
    std::uniform_int_distribution<int> byte(0, 255), bias(-3000, 3000);
    std::vector<uint8_t> L(size_t(c.M) * c.K), R(size_t(c.K) * c.N);
    for (auto& v : L) v = static_cast<uint8_t>(byte(rng));
    for (auto& v : R) v = static_cast<uint8_t>(byte(rng));
    std::vector<int32_t> b32(c.asym ? c.N : 0);
    std::vector<int16_t> b16(c.asym ? 0 : c.N);
    for (auto& v : b32) v = bias(rng);
    // A signed bias covers -3000 to 3000. The unsigned one is moved up to 0 to 6000, so no value
    // changes when stored in 16 bits.
    for (auto& v : b16) v = static_cast<int16_t>(c.bias_signed ? bias(rng) : bias(rng) + 3000);
    const bool requant = c.asym && c.requant_mode >= 0;
    const int ysize = c.asym ? (requant ? 1 : 4) : (c.out16 ? 2 : 1);
    // Rounds up to the next multiple of 256: 300 becomes 512, while 256 stays.
    auto align = [](uint64_t a) { return (a + 255) / 256 * 256; };
    const uint64_t la = tpu_global_mem_get_start_addr();
    const uint64_t ra = align(la + L.size()), ba = align(ra + R.size());
    // The bias slot is sized for 32-bit values in both forms, so the output address does not
    // depend on the bias width.
    const uint64_t ya = align(ba + 4 * size_t(c.N));
    ASSERT_LE(ya + size_t(c.M) * c.N * ysize - la, cmodel_get_global_mem_size(0)) << c.name;
    std::memcpy(tpu_global_mem_addr(la), L.data(), L.size());
    std::memcpy(tpu_global_mem_addr(ra), R.data(), R.size());
    if (c.asym)
      std::memcpy(tpu_global_mem_addr(ba), b32.data(), 4 * b32.size());
    else
      std::memcpy(tpu_global_mem_addr(ba), b16.data(), 2 * b16.size());
    // The fill makes output that the kernel fails to write show up as a mismatch, unless the
    // expected bytes happen to be 0xEE.
    std::memset(tpu_global_mem_addr(ya), 0xEE, size_t(c.M) * c.N * ysize);

    // These are the codes of the tensor records, which differ from the data_type_t names the
    // direct call uses: 2 and 3 are signed and unsigned 8-bit, 4 and 5 the same in 16 bits, 6 is
    // INT32.
    const int l_type = c.L_signed ? 2 : 3, r_type = c.R_signed ? 2 : 3;
    const int b_type = c.asym ? 6 : (c.bias_signed ? 4 : 5);
    // The symmetric output is declared in the type the model saturates to.
    const bool y_signed = (c.L_signed || c.R_signed || (c.has_bias && c.bias_signed)) && !c.relu;
    const int y_type =
        c.asym ? (requant ? 2 : 6) : (c.out16 ? (y_signed ? 4 : 5) : (y_signed ? 2 : 3));
    {
      // The checker exists before the kernel starts and is asked for conflicts after it returns,
      // so both ways of calling are covered.
      ParallelSectionChecker checker;
      if (c.direct) {
        // The cast knows two roundings: compiler code 3 becomes 0 and anything else becomes 1. A
        // direct case therefore has to use 3 or 0, or the model would round differently from the
        // kernel.
        nodechip_fc_quant_asym(
            la, ra, ba, ya, c.M, c.K, c.N, c.transpose, c.has_bias, c.requant_mode, c.mult, c.shift,
            c.offset, c.L_signed ? DT_INT8 : DT_UINT8, c.R_signed ? DT_INT8 : DT_UINT8, DT_INT32,
            requant ? DT_INT8 : DT_INT32, static_cast<ROUND_MODE>(c.round_mode == 3 ? 0 : 1));
      } else {
        fc_global_spec_t rec;
        // Fields not set below stay zero. The zero point is declared constant and given no value,
        // which matches the model multiplying R without subtracting anything.
        std::memset(&rec, 0, sizeof(rec));
        rec.transpose = c.transpose;
        rec.has_bias = c.has_bias;
        rec.if_relu = c.relu;
        rec.rshift = c.rshift;
        rec.is_asym = c.asym;
        rec.kzp_is_const = 1;
        rec.requant_mode = c.requant_mode;
        rec.mul_val = c.mult;
        rec.shift_val = c.shift;
        rec.offset_val = c.offset;
        rec.round_mode = c.round_mode;
        // The bias tensor is passed even when has_bias is 0; the record's flag says whether it
        // counts. K and N swap places in the weight's shape when it is stored transposed.
        const local_tensor_spec in[3] = {
            tensor(la, l_type, {c.M, c.K}),
            tensor(ra, r_type,
                   c.transpose ? std::vector<int>{c.N, c.K} : std::vector<int>{c.K, c.N}),
            tensor(ba, b_type, {c.N})};
        const local_tensor_spec out[1] = {tensor(ya, y_type, {c.M, c.N})};
        cmd_id_node node{};
        EXPECT_EQ(0, backend_api_fc_global(&rec, sizeof(rec), in, out, &node)) << c.name;
      }
      std::string text;
      for (const auto& line : checker.conflicts()) text += line + "\n";
      EXPECT_EQ("", text) << c.name;
    }
    const std::string cd = oracle_case_dir(index);
    ASSERT_EQ(0, mkdir(dir.path(cd).c_str(), 0700));
    dir.write(cd + "L.raw", L);
    dir.write(cd + "R.raw", R);
    if (c.asym)
      dir.write(cd + "b.raw", b32);
    else
      dir.write(cd + "b.raw", b16);
    const auto* yp = static_cast<const uint8_t*>(tpu_global_mem_addr(ya));
    // The output is saved as plain bytes. The script chooses the element width from out16, asym
    // and requant_mode, which must lead to the same size as ysize.
    dir.write(cd + "got.raw", std::vector<uint8_t>(yp, yp + size_t(c.M) * c.N * ysize));
    dir.write_text(cd + "name.txt", c.name);
    std::string p;
    // The direct calls name the kernel's own rounding code: half to even
    // (compiler code 3) or half away from zero (code 0).
    const std::pair<const char*, int> kv[] = {{"M", c.M},
                                              {"K", c.K},
                                              {"N", c.N},
                                              {"transpose", c.transpose},
                                              {"has_bias", c.has_bias},
                                              {"relu", c.relu},
                                              {"rshift", c.rshift},
                                              {"L_signed", c.L_signed},
                                              {"R_signed", c.R_signed},
                                              {"bias_signed", c.bias_signed},
                                              {"out16", c.out16},
                                              {"asym", c.asym},
                                              {"requant_mode", c.requant_mode},
                                              {"mult", c.mult},
                                              {"shift", c.shift},
                                              {"offset", c.offset},
                                              {"round_mode", c.round_mode}};
    // Each line is a key and an integer. The script looks values up by key, so the order is free
    // but the names must match those it uses.
    for (const auto& e : kv) p += std::string(e.first) + " " + std::to_string(e.second) + "\n";
    dir.write_text(cd + "params.txt", p);
  }
};

// clang-format off
TEST_F(GlobalFcQuant, SymmetricAndAsymmetricMatchTheIntegerModel) {
  REQUIRE_NUMPY();
  // In the first asymmetric case a sum of 1000 gives 1000 x 37 = 37000, shifted right by 9 to 72
  // (72.27 before rounding), plus 5 is 77, inside the INT8 range.
  const FcQCase cases[] = {
      // name                                M    K    N  tr bias relu rsh Ls Rs bs o16 asym rqm mult shift off rnd direct
      {"sym one command, relu",              3,   40,  50, 0, 1, 1,  5, 1, 1, 1, 0,  0, -1,  0,   0,   0, 0, false},
      {"sym one command, 16-bit, transposed", 4,  70,  33, 1, 1, 0,  2, 1, 1, 1, 1,  0, -1,  0,   0,   0, 0, false},
      {"sym unsigned, no bias",              2,   64, 130, 0, 0, 0, 15, 0, 0, 0, 0,  0, -1,  0,   0,   0, 0, false},
      {"sym K split, bias",                  5, 3000,  70, 0, 1, 0, 12, 1, 1, 1, 0,  0, -1,  0,   0,   0, 0, false},
      {"sym K split, relu, 16-bit",          3, 2000,  90, 1, 1, 1,  9, 0, 1, 1, 1,  0, -1,  0,   0,   0, 0, false},
      {"sym K split, no bias, unsigned",     2, 1500,  40, 0, 0, 0, 19, 0, 0, 0, 0,  0, -1,  0,   0,   0, 0, false},
      {"asym through the entry, requant",    1,   64, 600, 0, 1, 0,  0, 1, 1, 1, 0,  1,  2, 37,  -9,   5, 3, false},
      {"asym through the entry, K split",    1,  640, 600, 0, 1, 0,  0, 1, 1, 1, 0,  1, -1,  0,   0,   0, 0, false},
      {"asym direct, INT32 sums",            5,  300,  70, 1, 1, 0,  0, 1, 0, 1, 0,  1, -1,  0,   0,   0, 3, true},
      {"asym direct, requant, K split",      7, 1000, 150, 0, 0, 0,  0, 0, 1, 1, 0,  1,  2, 19, -12,  -7, 0, true},
  };
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  // One generator feeds all cases in turn, so inserting or resizing a case changes the data of
  // those after it.
  std::mt19937 rng(118);
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
    run_case(dir, static_cast<int>(i), cases[i], rng);
  // The script runs once over all directories. Mismatches do not make the run itself fail; they
  // are reported through fails.txt, whose text then appears in the test message.
  ASSERT_TRUE(dir.run(kOracle)) << "the oracle failed";
  const std::vector<char> text = dir.read<char>("fails.txt");
  EXPECT_EQ("", std::string(text.begin(), text.end()));
}
// clang-format on

}  // namespace
