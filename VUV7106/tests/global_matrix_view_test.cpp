// The kernels sliced by the matrix view over banks, through their backend
// entries on the C model: constant binary operations and casts against
// numpy, with the number of sections checked against a transcription of
// the lane-width choice.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "backend_kernels.h"
#include "backend_test_util.h"
#include "conv_mm_test_util.h"
#include "global_kernel_test_util.h"
#include "kernel_test_util.h"
#include "layer_param_records.h"

// C linkage keeps parameter types out of the symbol name, so these declarations must match the
// definitions exactly; a mismatched parameter list could still link. The binary and cast entries
// get their tensors as specs beside the record.
extern "C" int backend_api_constbinary_global(const void* param, int param_size,
                                              const local_tensor_spec* in,
                                              const local_tensor_spec* out, cmd_id_node* node);
// No tensor specs here: addresses, shape and type all travel in the record, so the rounding test
// has to fill the addresses in after run_case has chosen them.
extern "C" int backend_api_round_fp_global(const void* param, int param_size, cmd_id_node* node);
extern "C" int backend_api_cast_global(const void* param, int param_size,
                                       const local_tensor_spec* in, const local_tensor_spec* out,
                                       cmd_id_node* node);

namespace {

using namespace global_kernel_test;

// Shared part of the oracles: raw element types, widening, and the
// section count of the matrix view.
const char kCommon[] = R"PY(
RAWT = {0: np.uint32, 1: np.uint16, 8: np.uint16, 2: np.int8, 3: np.uint8, 4: np.int16,
        5: np.uint16, 6: np.int32, 7: np.uint32}
EU = {0: 16, 1: 32, 8: 32, 2: 64, 3: 64, 4: 32, 5: 32, 6: 16, 7: 16}

def widen_raw(raw, code):
    if code == 0:
        return raw.view(np.float32).astype(np.float64)
    if code == 1:
        return raw.view(np.float16).astype(np.float64)
    if code == 8:
        return (raw.astype(np.uint32) << 16).view(np.float32).astype(np.float64)
    return raw.astype(np.float64)

def to_bf16(x):
    b = np.asarray(x, np.float32).view(np.uint32).astype(np.uint64)
    return ((b + 0x7FFF + ((b >> 16) & 1)) >> 16).astype(np.uint16)

def narrow(x, code):
    # float64 values rounded once into the float type, back as float64
    if code == 0:
        return x.astype(np.float32).astype(np.float64)
    if code == 1:
        return x.astype(np.float16).astype(np.float64)
    return widen_raw(to_bf16(x.astype(np.float32)), 8)

def sections(count, eu, bound_eu):
    m = 0x10000 // (64 * bound_eu)
    cols = 2 * eu if m <= 3 else max(2, min(count // (64 * eu), m - 1)) * eu
    return -(-count // (64 * cols))

fails = []
def check(name, got, want, tol, gdma, k):
    bad = np.abs(got - want) > tol * np.abs(want) if tol else ~((got == want) | (np.isnan(got) & np.isnan(want)))
    if bad.any():
        i = np.argwhere(bad)[0][0]
        fails.append('%s: %d of %d differ, first at %d: got %r want %r' % (name, bad.sum(), bad.size, i, got[i], want[i]))
    if gdma != 2 * k:
        fails.append('%s: %d GDMA commands, want %d for %d sections' % (name, gdma, 2 * k, k))
)PY";

// The scalar arrives as value_x64 and is divided by 64, which keeps params.txt integral. inversed
// swaps the operands of the arithmetic operations, while comparisons always put x on the left and
// yield 1.0 or 0.0 in the input type. The result is narrowed before relu, and a limit of 0 means
// no upper bound. Division is allowed a relative error of 2^-21; everything else must match
// exactly.
const char kConstOracle[] = R"PY(
for d in sorted(x for x in os.listdir('.') if x.startswith('case')):
    p = params(d)
    name = open(os.path.join(d, 'name.txt')).read()
    t, op, inv = p['type'], p['op'], p['inversed']
    x = widen_raw(rd(d, 'in.raw', RAWT[t]), t)
    c = p['value_x64'] / 64.0
    a, b = (c, x) if inv else (x, c)
    table = {0: lambda: a + b, 1: lambda: a - b, 2: lambda: a * b, 3: lambda: a / b,
             4: lambda: np.maximum(a, b), 10000: lambda: np.minimum(a, b),
             10001: lambda: (x > c) * 1.0, 10002: lambda: (x >= c) * 1.0, 10003: lambda: (x < c) * 1.0,
             10004: lambda: (x <= c) * 1.0, 10005: lambda: (x == c) * 1.0, 10006: lambda: (x != c) * 1.0}
    want = narrow(table[op]() * np.ones_like(x), t)
    if p['relu']:
        want = np.maximum(want, 0)
        if p['limit_x64'] > 0:
            want = np.minimum(want, p['limit_x64'] / 64.0)
    got = widen_raw(rd(d, 'got.raw', RAWT[t]), t)
    check(name, got, want, 2.0 ** -21 if op == 3 else 0, p['gdma'], sections(x.size, EU[t], EU[t]))
open('fails.txt', 'w').write('\n'.join(fails))
)PY";

// Float targets ignore the mode and round half to even through narrow; integer targets round only
// float sources, then saturate. Modes not listed in round_mode, 9 among them, fall through to
// floor. The lane width is bounded by the type with more lanes: 70000 elements from FP32 to FP16
// give m = 32, cols = 31 * 16 = 496, so 31744 elements per section, 3 sections and 6 GDMA
// commands.
const char kCastOracle[] = R"PY(
INFO = {2: (-128, 127), 3: (0, 255), 4: (-32768, 32767), 5: (0, 65535), 6: (-2**31, 2**31 - 1), 7: (0, 2**32 - 1)}
def round_mode(v, m):
    if m == 0: return np.sign(v) * np.floor(np.abs(v) + 0.5)
    if m == 1: return np.floor(v + 0.5)
    if m == 2: return np.ceil(v - 0.5)
    if m == 3: return np.round(v)
    if m == 6: return np.trunc(v)
    if m == 8: return np.ceil(v)
    return np.floor(v)
for d in sorted(x for x in os.listdir('.') if x.startswith('case')):
    p = params(d)
    name = open(os.path.join(d, 'name.txt')).read()
    s, t, m = p['src'], p['dst'], p['mode']
    x = widen_raw(rd(d, 'in.raw', RAWT[s]), s)
    if t in (0, 1, 8):
        want = narrow(x, t)   # every source value here is exact in float32
    else:
        lo, hi = INFO[t]
        want = np.clip(round_mode(x, m) if s in (0, 1, 8) else x, lo, hi)
    got = widen_raw(rd(d, 'got.raw', RAWT[t]), t)
    check(name, got, want, 0, p['gdma'], sections(x.size, EU[s], max(EU[s], EU[t])))
open('fails.txt', 'w').write('\n'.join(fails))
)PY";

// Bytes per element, indexed by the type code. The codes are those of RAWT in the oracles and must
// lie in 0 to 8, as nothing checks the index; the two-byte BF16 sits last, at 8.
int raw_size(int code) {
  static const int kSize[] = {4, 2, 1, 1, 2, 2, 4, 4, 2};
  return kSize[code];
}

// Random raw values of a type: floats k / 64 (or wider for casts), integers
// over their whole range.
std::vector<uint8_t> random_raw(std::mt19937& rng, size_t count, int code, float spread) {
  // The bytes are what both sides share: the kernel reads them from global memory and the oracle
  // from in.raw. Any rounding while packing a float therefore cannot cause a mismatch.
  std::vector<uint8_t> bytes(count * raw_size(code));
  // There are only 129 distinct floats, so equality cases do find matches: 0.25 is k = 16 at
  // spread 1. A larger spread pushes values past the integer ranges; at 200 they reach 400 in
  // steps of 3.125.
  if (code == 0 || code == 1 || code == 8) {
    std::uniform_int_distribution<int> k(-128, 128);
    for (size_t i = 0; i < count; ++i) {
      const float v = static_cast<float>(k(rng)) / 64.0f * spread;
      const uint32_t r = raw_of(v, prec(code == 0 ? kF32 : code == 1 ? kF16 : kBF16));
      // Copies the leading bytes of a 32-bit word, so a two-byte type takes the low half, which
      // relies on a little-endian host.
      std::memcpy(&bytes[i * raw_size(code)], &r, raw_size(code));
    }
  } else {
    // One draw per byte reaches every bit pattern of the integer types, extremes included. The
    // spread has no effect here.
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
  }
  return bytes;
}

// Fixture whose run_case performs one kernel run and leaves a directory of raw input, raw output,
// name and parameters for the Python oracle. Nothing is compared here: the tests run all their
// cases first and then check every directory with a single oracle run.
class GlobalMatrixView : public OnCmodel {
 protected:
  // Places the input, runs the entry, writes the case files.
  template <typename Run>
  void run_case(const OracleDir& dir, int index, const char* name, const std::vector<int>& shape,
                int in_code, int out_code, const std::vector<uint8_t>& bytes,
                const std::string& params, Run run) {
    // The size_t seed makes the product accumulate in size_t rather than int.
    const size_t count =
        std::accumulate(shape.begin(), shape.end(), size_t(1), std::multiplies<size_t>());
    const uint64_t in_addr = tpu_global_mem_get_start_addr();
    // Both buffers are sized at 4 bytes per element, the widest type, whatever the codes say, so
    // input and output cannot overlap. The output starts on a multiple of 256: 100 elements take
    // 400 bytes, which puts it 512 bytes after an aligned input.
    const uint64_t out_addr = (in_addr + count * 4 + 255) / 256 * 256;
    // A failed ASSERT leaves only this helper, not the calling test, whose loop goes on to the
    // next case.
    ASSERT_LE(out_addr + count * 4 - in_addr, cmodel_get_global_mem_size(0));
    std::memcpy(tpu_global_mem_addr(in_addr), bytes.data(), bytes.size());
    // Cases reuse the same memory, so the output is first filled with a pattern. Elements the
    // kernel skips then show up as 0xEE bytes instead of leftovers from an earlier case.
    std::memset(tpu_global_mem_addr(out_addr), 0xEE, count * raw_size(out_code));
    // Starts from zeroed command ids, so gdma_cmd_id after the run serves as the number of GDMA
    // commands of this case alone.
    cmd_id_node node{};
    const local_tensor_spec in[1] = {tensor(in_addr, in_code, shape)};
    const local_tensor_spec out[1] = {tensor(out_addr, out_code, shape)};
    // EXPECT rather than ASSERT, so a nonzero return still leaves case files and the oracle
    // reports on the values too.
    EXPECT_EQ(0, run(in, out, &node)) << name;
    const std::string cd = oracle_case_dir(index);
    // The directory has to exist before the writes below, and its name must begin with "case",
    // since the oracles pick their inputs by that prefix.
    ASSERT_EQ(0, mkdir(dir.path(cd).c_str(), 0700));
    dir.write(cd + "in.raw", bytes);
    const auto* yp = static_cast<const uint8_t*>(tpu_global_mem_addr(out_addr));
    dir.write(cd + "got.raw", std::vector<uint8_t>(yp, yp + count * raw_size(out_code)));
    dir.write_text(cd + "name.txt", name);
    // The count is appended straight after the caller's text, so params must end with a newline.
    // The oracle expects two commands per section.
    dir.write_text(cd + "params.txt", params + "gdma " + std::to_string(node.gdma_cmd_id) + "\n");
  }
};

// One type code serves input, scalar and output. value and limit must be multiples of 1/64 to
// survive the trip through params.txt, and a limit of 0 leaves relu unbounded above.
struct ConstCase {
  const char* name;
  std::vector<int> shape;
  int type, op, inversed, relu;
  float value, limit;
};

// clang-format off
const char kConst8Oracle[] = R"PY(
LIM = {2: (-128, 127), 3: (0, 255), 4: (-32768, 32767), 6: (-2**31, 2**31 - 1)}
def shr(v, r):
    return (v + (1 << (r - 1))) >> r if r > 0 else v
for d in sorted(x for x in os.listdir('.') if x.startswith('case')):
    p = params(d)
    name = open(os.path.join(d, 'name.txt')).read()
    t, op, inv, r, sc, c = p['type'], p['op'], p['inversed'], p['rshift'], p['scale'], p['value']
    x = rd(d, 'in.raw', RAWT[t]).astype(np.int64)
    y = np.clip(x * sc, -32768, 32767) if sc != 1 else x
    if op == 0: v = shr(y + c, r)
    elif op == 1: v = shr(c - y, r) if inv else shr(y - c, r)
    elif op == 2: v = shr(y * c, r)
    elif op == 4: v = np.maximum(x, c)
    elif op == 10000: v = np.minimum(x, c)
    else: v = {10001: x > c, 10002: x >= c, 10003: x < c, 10004: x <= c, 10005: x == c, 10006: x != c}[op] * 1
    lo, hi = LIM[p['out']]
    if p['relu']:
        lo = max(lo, 0)
        if p['limit'] > 0: hi = min(hi, p['limit'])
    want = np.clip(v, lo, hi)
    got = rd(d, 'got.raw', RAWT[p['out']]).astype(np.int64)
    check(name, got.astype(np.float64), want.astype(np.float64), 0, p['gdma'], sections(x.size, EU[t], EU[t]))
open('fails.txt', 'w').write('\n'.join(fails))
)PY";

// Input, scalar and output types are separate here. The oracle scales the input first, saturating
// at 16 bits, then applies the operation, a rounding right shift and the output clamp. For x = 10
// scaled by 100, times 5, shifted by 6: (5000 + 32) >> 6 = 78; x = 255 gives 1992 and is clamped
// to 255 in UINT8. Max, min and comparisons use the unscaled input. out_type needs an entry in
// LIM, which has none for codes 5 and 7.
struct Const8Case {
  const char* name;
  std::vector<int> shape;
  int type, b_type, out_type, op, inversed, relu, scale, rshift, value, limit;
};

// clang-format off
TEST_F(GlobalMatrixView, ConstBinary8BitMatchesNumpy) {
  REQUIRE_NUMPY();
  // In the relu row, an input of -100 gives -20 + 100 = 80 and is clamped to 50, while 10 gives
  // -30 and becomes 0, so both bounds are exercised.
  const Const8Case cases[] = {
      // name                                   shape           in b  out op     inv relu scale rsh value limit
      {"INT8 + 100, scaled 3, >> 2",           {3, 5, 7, 9},    2, 5, 2, 0,     0,  0,   3,    2,  100,  0},
      {"UINT8 - 7 into INT16",                 {1000},          3, 5, 4, 1,     0,  0,   1,    0,  7,    0},
      {"-20 - INT8, relu, clamp 50",           {2, 65, 9},      2, 4, 3, 1,     1,  1,   1,    0,  -20,  50},
      {"INT8 x -3 >> 1 into INT32",            {4, 70, 33},     2, 4, 6, 2,     0,  0,   1,    1,  -3,   0},
      {"UINT8 x 5, scaled 100, >> 6",          {7, 999},        3, 5, 3, 2,     0,  0,   100,  6,  5,    0},
      {"max of INT8 and -5",                   {5, 131},        2, 2, 2, 4,     0,  0,   1,    0,  -5,   0},
      {"INT8 greater than 10",                 {3, 333},        2, 2, 2, 10001, 0,  0,   1,    0,  10,   0},
  };
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  std::mt19937 rng(108);
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    const Const8Case& c = cases[i];
    constbinary_common_spec_t rec;
    std::memset(&rec, 0, sizeof(rec));
    // The record carries the scalar as a float even for integer types; the small integers in the
    // table are exact in it.
    rec.B_const_val = static_cast<float>(c.value);
    rec.B_dtype = c.b_type;
    rec.inversed = c.inversed;
    rec.binary_type = c.op;
    rec.if_relu = c.relu;
    rec.relu_upper_limit = static_cast<float>(c.limit);
    rec.scale_A = c.scale;
    rec.rshift_A = c.rshift;
    // The scalar goes out as a plain integer under "value", unlike the value_x64 of the float
    // test, because the two oracles read different keys.
    const std::string params = "type " + std::to_string(c.type) + "\nop " + std::to_string(c.op) +
        "\ninversed " + std::to_string(c.inversed) + "\nrelu " + std::to_string(c.relu) +
        "\nvalue " + std::to_string(c.value) + "\nlimit " + std::to_string(c.limit) +
        "\nscale " + std::to_string(c.scale) + "\nrshift " + std::to_string(c.rshift) +
        "\nout " + std::to_string(c.out_type) + "\n";
    const size_t count = std::accumulate(c.shape.begin(), c.shape.end(), size_t(1), std::multiplies<size_t>());
    // The 4 x 70 x 33 case covers several sections: 9240 INT8 elements give cols = 2 * 64 = 128,
    // or 8192 elements per section, hence 2 sections and 4 GDMA commands.
    run_case(dir, static_cast<int>(i), c.name, c.shape, c.type, c.out_type, random_raw(rng, count, c.type, 1.f), params,
             [&](const local_tensor_spec* in, const local_tensor_spec* out, cmd_id_node* node) {
               return backend_api_constbinary_global(&rec, sizeof(rec), in, out, node);
             });
  }
  // kCommon must come first, as it defines the tables, sections, check and the fails list the
  // second part uses. Mismatches do not fail the script; they are written to fails.txt, which is
  // empty when all cases agree.
  ASSERT_TRUE(dir.run((std::string(kCommon) + kConst8Oracle).c_str())) << "the oracle failed";
  const std::vector<char> text = dir.read<char>("fails.txt");
  EXPECT_EQ("", std::string(text.begin(), text.end()));
}
// clang-format on

TEST_F(GlobalMatrixView, ConstBinaryMatchesNumpy) {
  REQUIRE_NUMPY();
  // Division appears only with FP32 and comparisons only with inversed 0, because the entry exits
  // on the other combinations, as EmptyTensorAndFatalPaths checks.
  const ConstCase cases[] = {
      // name                               shape              type  op     inv relu value   limit
      {"add", {3, 5, 7, 9}, 0, 0, 0, 0, 0.75f, 0.f},
      {"s - A", {100}, 0, 1, 1, 0, 0.5f, 0.f},
      {"A - s with relu and a limit", {2, 70, 9, 11}, 0, 1, 0, 1, 0.25f, 1.f},
      {"mul FP16", {1, 3, 33, 65}, 1, 2, 0, 0, -1.5f, 0.f},
      {"div FP32", {5, 1, 1, 1023}, 0, 3, 0, 0, 3.f, 0.f},
      {"s / A", {7, 13}, 0, 3, 1, 0, -2.f, 0.f},
      {"max BF16", {64, 16, 63}, 8, 4, 0, 0, 0.5f, 0.f},
      {"min over many sections", {2, 64, 16, 70}, 0, 10000, 0, 0, -0.25f, 0.f},
      {"greater than", {3, 131}, 0, 10001, 0, 0, 0.5f, 0.f},
      {"greater or equal FP16", {3, 131}, 1, 10002, 0, 0, 0.5f, 0.f},
      {"less than", {1, 2, 3, 4, 5}, 0, 10003, 0, 0, 0.f, 0.f},
      {"less or equal", {1001}, 0, 10004, 0, 0, 0.f, 0.f},
      {"equal", {999}, 0, 10005, 0, 0, 0.25f, 0.f},
      {"not equal BF16", {999}, 8, 10006, 0, 0, 0.25f, 0.f},
  };
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  std::mt19937 rng(104);
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    const ConstCase& c = cases[i];
    constbinary_common_spec_t rec;
    std::memset(&rec, 0, sizeof(rec));
    rec.B_const_val = c.value;
    // The scalar is declared with the input's own type; an FP16 scalar against an FP32 input is
    // one of the fatal cases below.
    rec.B_dtype = c.type;
    rec.inversed = c.inversed;
    rec.binary_type = c.op;
    rec.if_relu = c.relu;
    rec.relu_upper_limit = c.limit;
    // The memset left the scale at 0, so the neutral factor is set explicitly; the shift stays 0.
    rec.scale_A = 1;
    // The casts to int lose nothing for the table's values: 0.75 becomes 48 and -1.5 becomes -96.
    // A value that is not a multiple of 1/64 would be truncated, and the oracle would compute with
    // another scalar than the kernel.
    const std::string params = "type " + std::to_string(c.type) + "\nop " + std::to_string(c.op) +
                               "\ninversed " + std::to_string(c.inversed) + "\nrelu " +
                               std::to_string(c.relu) + "\nvalue_x64 " +
                               std::to_string(int(c.value * 64)) + "\nlimit_x64 " +
                               std::to_string(int(c.limit * 64)) + "\n";
    const size_t count =
        std::accumulate(c.shape.begin(), c.shape.end(), size_t(1), std::multiplies<size_t>());
    // For the many-section minimum, 143360 FP32 elements hit the cap of 63 * 16 = 1008 columns.
    // That is 64512 elements per section, so 3 sections and 6 GDMA commands.
    run_case(dir, static_cast<int>(i), c.name, c.shape, c.type, c.type,
             random_raw(rng, count, c.type, 1.f), params,
             [&](const local_tensor_spec* in, const local_tensor_spec* out, cmd_id_node* node) {
               return backend_api_constbinary_global(&rec, sizeof(rec), in, out, node);
             });
  }
  ASSERT_TRUE(dir.run((std::string(kCommon) + kConstOracle).c_str())) << "the oracle failed";
  const std::vector<char> text = dir.read<char>("fails.txt");
  EXPECT_EQ("", std::string(text.begin(), text.end()));
}

// spread multiplies the random floats, whose base range is -2 to 2, and is chosen per case to
// reach ties or saturation. mode uses the numbers of round_mode in the oracle.
struct CastCase {
  const char* name;
  std::vector<int> shape;
  int src, dst, mode;
  float spread;
};

TEST_F(GlobalMatrixView, CastMatchesNumpy) {
  REQUIRE_NUMPY();
  // Spread 200 produces ties for half to even: k = 4 gives 12.5, which must become 12, and k = 128
  // gives 400, which saturates at 127. In the two casts between FP16 and BF16 the oracle rounds
  // half to even whatever the mode says.
  const CastCase cases[] = {
      // name                                 shape               src dst mode spread
      {"100 FP32 to INT8, half to even", {100}, 0, 2, 3, 200.f},
      {"FP32 to FP16, 70000 elements", {7, 10000}, 0, 1, 3, 1.f},
      {"FP16 to FP32", {3, 5, 7, 9}, 1, 0, 3, 1.f},
      {"INT8 to FP32", {2, 65, 17}, 2, 0, 3, 1.f},
      {"FP32 to UINT8, half away from zero", {5, 131}, 0, 3, 0, 300.f},
      {"FP32 to BF16", {1, 64, 16, 63}, 0, 8, 3, 1.f},
      {"BF16 to INT16, toward zero", {999}, 8, 4, 6, 50.f},
      {"FP32 to INT32, up", {3, 333}, 0, 6, 8, 9.f},
      {"FP16 to INT8, down", {3, 333}, 1, 2, 9, 70.f},
      {"UINT8 to FP16", {70001}, 3, 1, 3, 1.f},
      {"INT32 to FP32", {1, 2, 3, 4, 5, 6}, 6, 0, 3, 1.f},
      {"FP32 to INT8, half up", {2, 500}, 0, 2, 1, 100.f},
      {"FP16 to INT16, half down", {3, 333}, 1, 4, 2, 70.f},
      {"FP16 to BF16, half to even", {2, 700}, 1, 8, 3, 5.f},
      {"BF16 to FP16, half up", {2, 700}, 8, 1, 1, 5.f},
  };
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  std::mt19937 rng(106);
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    const CastCase& c = cases[i];
    cast_common_spec_t rec{c.src, c.dst, c.mode};
    const size_t count =
        std::accumulate(c.shape.begin(), c.shape.end(), size_t(1), std::multiplies<size_t>());
    std::vector<uint8_t> bytes = random_raw(rng, count, c.src, c.spread);
    if (c.src == 6)  // INT32 inputs exact in FP32
      for (size_t k = 0; k < count; ++k) {
        // Magnitudes up to 1000000 stay below 2^24, the limit up to which FP32 holds every
        // integer. The cast comes before the subtraction because rng() is unsigned and would wrap
        // for draws under 1000000.
        const int32_t v = static_cast<int32_t>(rng() % 2000001) - 1000000;
        std::memcpy(&bytes[k * 4], &v, 4);
      }
    const std::string params = "src " + std::to_string(c.src) + "\ndst " + std::to_string(c.dst) +
                               "\nmode " + std::to_string(c.mode) + "\n";
    run_case(dir, static_cast<int>(i), c.name, c.shape, c.src, c.dst, bytes, params,
             [&](const local_tensor_spec* in, const local_tensor_spec* out, cmd_id_node* node) {
               return backend_api_cast_global(&rec, sizeof(rec), in, out, node);
             });
  }
  ASSERT_TRUE(dir.run((std::string(kCommon) + kCastOracle).c_str())) << "the oracle failed";
  const std::vector<char> text = dir.read<char>("fails.txt");
  EXPECT_EQ("", std::string(text.begin(), text.end()));
}
// clang-format on

const char kRoundOracle[] = R"PY(
def odd(x):
    r = np.floor(x); f = x - r
    return np.where(f > 0.5, r + 1, np.where(f < 0.5, r, np.where(np.mod(r, 2) == 1, r, r + 1)))
MODES = {0: lambda x: np.sign(x) * np.floor(np.abs(x) + 0.5), 1: lambda x: np.floor(x + 0.5),
         2: lambda x: np.ceil(x - 0.5), 3: np.rint, 4: odd,
         5: lambda x: np.sign(x) * np.ceil(np.abs(x) - 0.5), 6: np.trunc,
         7: lambda x: np.sign(x) * np.ceil(np.abs(x)), 8: np.ceil, 9: np.floor}
for d in sorted(x for x in os.listdir('.') if x.startswith('case')):
    p = params(d)
    name = open(os.path.join(d, 'name.txt')).read()
    t = p['type']
    x = widen_raw(rd(d, 'in.raw', RAWT[t]), t)
    want = MODES[p['mode']](x)
    got = widen_raw(rd(d, 'got.raw', RAWT[t]), t)
    check(name, got, want, 0, p['gdma'], sections(x.size, EU[t], EU[t]))
open('fails.txt', 'w').write('\n'.join(fails))
)PY";

// Runs all ten rounding modes on FP32, then a few modes on longer FP32, FP16 and BF16 inputs.
// Results stay in the input's type and must match the oracle exactly.
TEST_F(GlobalMatrixView, RoundMatchesNumpyInEveryMode) {
  REQUIRE_NUMPY();
  struct Case {
    std::vector<int> shape;
    int type, mode;
  };
  std::vector<Case> cases;
  for (int mode = 0; mode <= 9; ++mode) cases.push_back({{3, 5, 7, 9}, 0, mode});
  // Long enough to need a second section: one holds at most 64512 FP32 elements, so 70001 take 2
  // sections and 4 GDMA commands.
  cases.push_back({{70001}, 0, 4});
  cases.push_back({{2, 65, 33}, 1, 1});
  cases.push_back({{2, 65, 33}, 1, 5});
  cases.push_back({{999}, 8, 2});
  cases.push_back({{999}, 8, 7});
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  std::mt19937 rng(110);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    round_fp_param_t rec;
    std::memset(&rec, 0, sizeof(rec));
    for (size_t k = 0; k < c.shape.size(); ++k) rec.shape[k] = c.shape[k];
    rec.dims = static_cast<int32_t>(c.shape.size());
    rec.input_dtype = c.type;
    rec.round_mode = c.mode;
    const size_t count =
        std::accumulate(c.shape.begin(), c.shape.end(), size_t(1), std::multiplies<size_t>());
    // Quarters from -8 to 8: every kind of tie, and values already integral.
    const std::vector<uint8_t> bytes = random_raw(rng, count, c.type, 4.f);
    // These cases have no name of their own, so one is built to identify the case in fails.txt.
    const std::string name = "mode " + std::to_string(c.mode) + " type " + std::to_string(c.type) +
                             " count " + std::to_string(count);
    const std::string params =
        "type " + std::to_string(c.type) + "\nmode " + std::to_string(c.mode) + "\n";
    run_case(dir, static_cast<int>(i), name.c_str(), c.shape, c.type, c.type, bytes, params,
             [&](const local_tensor_spec* in, const local_tensor_spec* out, cmd_id_node* node) {
               // run_case picks the addresses, so they enter the record only here, just before the
               // call. The lambda holds rec by reference and changes the same record that was
               // filled above.
               rec.input_addr = in[0].addr;
               rec.output_addr = out[0].addr;
               return backend_api_round_fp_global(&rec, sizeof(rec), node);
             });
  }
  ASSERT_TRUE(dir.run((std::string(kCommon) + kRoundOracle).c_str())) << "the oracle failed";
  const std::vector<char> text = dir.read<char>("fails.txt");
  EXPECT_EQ("", std::string(text.begin(), text.end()));
}

// Covers what the oracles cannot: an empty tensor, and arguments that end the process.
TEST_F(GlobalMatrixView, EmptyTensorAndFatalPaths) {
  const uint64_t base = tpu_global_mem_get_start_addr();
  cast_common_spec_t cast{0, 2, 3};
  // A zero dimension makes the element count 0; the entry must still return 0.
  const local_tensor_spec empty_in[1] = {tensor(base, 0, {3, 0, 5})};
  const local_tensor_spec empty_out[1] = {tensor(base + 4096, 2, {3, 0, 5})};
  cmd_id_node node{};
  EXPECT_EQ(0, backend_api_cast_global(&cast, sizeof(cast), empty_in, empty_out, &node));
  // Both ids are unsigned and started at 0, so a zero sum shows that neither engine was given a
  // command.
  EXPECT_EQ(0u, node.gdma_cmd_id + node.bd_cmd_id);

  // message is matched as a regular expression against the child's stderr, so a new entry
  // containing regex metacharacters needs them escaped.
  struct Fatal {
    const char* name;
    int type, B_dtype, op, inversed;
    const char* message;
  };
  const Fatal cases[] = {
      {"FP16 division", 1, 1, 3, 0, "dtype == DT_FP32"},
      {"unknown operation", 0, 0, 11000, 0, "0 && \"not supported binary type\""},
      {"inversed comparison", 0, 0, 10001, 1, "inversed == 0"},
      {"scalar of another type", 0, 1, 0, 0, "const binary only support same input dtype"},
  };
  for (const Fatal& f : cases) {
    constbinary_common_spec_t rec;
    std::memset(&rec, 0, sizeof(rec));
    rec.B_dtype = f.B_dtype;
    rec.binary_type = f.op;
    rec.inversed = f.inversed;
    rec.B_const_val = 2.f;
    // The 24 elements take at most 96 bytes, so an output 4096 bytes further on does not overlap
    // the input.
    const local_tensor_spec in[1] = {tensor(base, f.type, {2, 3, 4})};
    const local_tensor_spec out[1] = {tensor(base + 4096, f.type, {2, 3, 4})};
    // The call runs in a child process, so its exit does not stop the loop and node keeps its
    // values in the parent. Exit code 233 and the message must both match, which tells the
    // intended check from some other failure.
    EXPECT_EXIT(IN_CHILD(backend_api_constbinary_global(&rec, sizeof(rec), in, out, &node)),
                testing::ExitedWithCode(233), f.message)
        << f.name;
  }
}

}  // namespace
