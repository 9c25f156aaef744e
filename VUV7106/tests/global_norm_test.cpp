// The global normalisation kernels on the C model through their backend
// entries: batch norm against numpy, with the section search forced into
// n, h and w sections, and its fatal path.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "backend_kernels.h"
#include "backend_test_util.h"
#include "group_norm_limits.h"
#include "normalize_limits.h"
#include "conv_mm_test_util.h"
#include "global_kernel_test_util.h"
#include "kernel_test_util.h"
#include "scale_limits.h"
#include "tpu_kernel.h"

// These entries take an untyped pointer and a size in bytes, so the compiler cannot check the
// records below against what they read. C linkage also hides a changed parameter list from the
// linker; both must be kept in step by hand.
extern "C" int backend_api_batchnorm(const void* param, int param_size, cmd_id_node* node);
extern "C" int backend_api_scale_global(const void* param, int param_size, cmd_id_node* node);
extern "C" int backend_api_normalize_global(const void* param, int param_size, cmd_id_node* node);
extern "C" int backend_api_lrn_global(const void* param, int param_size, cmd_id_node* node);
extern "C" int backend_api_group_norm_global(const void* param, int param_size, cmd_id_node* node);

namespace {

using namespace global_kernel_test;

// The record as the core library lays it out.
#pragma pack(push, 1)
struct BatchnormRecord {
  // The seven pad bytes bring input_addr to offset 8. The total is 8 + 4 x 8 + 5 x 4 + 4 + 2 x 4 =
  // 72 bytes.
  uint8_t is_local_layer, pad[7];
  // The oracle's arithmetic is (x + mean) x variance: the first coefficient is added and the
  // second multiplied, whatever a caller has folded into them.
  uint64_t input_addr, mean_addr, variance_addr, output_addr;
  int32_t n, c, h, w, if_relu;
  float relu_upper_limit;
  int32_t dtype, reserved;
};
#pragma pack(pop)
// Catches a member added, dropped or resized. It does not notice two members of the same size that
// change places, which would send wrong values to the kernel.
static_assert(sizeof(BatchnormRecord) == 72, "batch norm record: 72 bytes");
#pragma pack(push, 1)
// Shared by the float and the 8-bit scale; dtype decides which of them runs. rshift_addr and the
// sign fields are filled in by the 8-bit tests and stay 0 in the float broadcasting test.
struct ScaleRecord {
  uint64_t input_addr, scale_addr, bias_addr, rshift_addr, output_addr;
  // A negative shape_axis counts from the end, so -3 is the channel axis. A negative
  // shape_axis_num means all dimensions from the axis to the last.
  int32_t n, c, h, w, shape_axis, shape_axis_num, has_bias, if_relu;
  float relu_upper_limit;
  int32_t input_sign, scale_sign, bias_sign, coeff_merged, round_mode, dtype, scale_version;
};
#pragma pack(pop)
static_assert(sizeof(ScaleRecord) == 104, "scale record: 104 bytes");
#pragma pack(push, 1)
// The tests fill this record by position, so the two reserved words must keep their places: the
// first stands before n and the second between w and group_num.
struct GroupNormRecord {
  uint64_t input_addr, weight_addr, bias_addr, output_addr;
  int32_t reserved0, n, c, h, w, reserved1, group_num;
  float eps;
  // affine is a bit mask: 1 for a weight, 2 for a bias, 3 for both.
  int32_t affine, dtype;
};
#pragma pack(pop)
static_assert(sizeof(GroupNormRecord) == 72, "group norm record: 72 bytes");
#pragma pack(push, 1)
// Holds both kinds of scale: scale_addr points to one value per channel, and scale_val is the
// single value used when channel_shared is set.
struct NormalizeRecord {
  uint64_t input_addr, output_addr, scale_addr, reserved0;
  uint8_t across_spatial, channel_shared, pad[2];
  int32_t n, c, h, w;
  float eps, scale_val;
  int32_t if_relu;
};
#pragma pack(pop)
static_assert(sizeof(NormalizeRecord) == 64, "normalize record: 64 bytes");
#pragma pack(push, 1)
// Filled by position in the LRN test. size is the nominal window, which is also the divisor of
// alpha in the oracle.
struct LrnRecord {
  uint64_t input_addr, output_addr;
  int32_t n, c, h, w, size;
  float alpha, beta, k;
  int32_t dtype, reserved;
};
#pragma pack(pop)
static_assert(sizeof(LrnRecord) == 56, "LRN record: 56 bytes");

// Models (x + m) * v in double precision, then ReLU and an upper limit if that is above 0. The
// error bound scales with (|x| + |m|) * |v| and not with the result, since a sum that nearly
// cancels keeps the rounding error of its large terms. The 16-bit types are read as raw uint16 and
// widened, as numpy has no BF16; widen16 comes from the text put in front of the script.
const char kOracle[] = R"PY(

fails = []
for d in sorted(x for x in os.listdir('.') if x.startswith('case')):
    p = params(d)
    name = open(os.path.join(d, 'name.txt')).read()
    code = p['dtype']
    raw = {0: np.uint32}.get(code, np.uint16)
    get = lambda f: widen16(rd(d, f, raw), code)
    x = get('x.raw').reshape(p['n'], p['c'], p['h'], p['w'])
    m = get('m.raw').reshape(1, p['c'], 1, 1)
    v = get('v.raw').reshape(1, p['c'], 1, 1)
    y = (x + m) * v
    # Each step rounds to the type: the sum, then the product.
    tol = {0: 2.0 ** -22, 1: 2.0 ** -10, 8: 2.0 ** -7}[code]
    mag = (np.abs(x) + np.abs(m)) * np.abs(v)
    if p['relu']:
        y = np.maximum(y, 0)
        if p['limit_x1000'] > 0:
            y = np.minimum(y, p['limit_x1000'] / 1000.0)
    got = get('y.raw').reshape(y.shape)
    bad = np.abs(got - y) > 2 * tol * mag + 1e-30
    if bad.any():
        b = np.argwhere(bad)[0]
        fails.append('%s: %d differ, first at %s: got %r want %r' % (
            name, bad.sum(), b, got[tuple(b)], y[tuple(b)]))
open('fails.txt', 'w').write('\n'.join(fails))
)PY";

// Returns the first multiple of 4096 at or after the end of a buffer of n bytes at a. From 0, 280
// bytes give 4096, and so do exactly 4096 bytes, so neighbouring buffers can touch but never
// overlap.
uint64_t after(uint64_t a, size_t n) { return (a + n + 4095) / 4096 * 4096; }

// Copies n bytes out of global memory, so the next case may reuse the addresses. It takes a size
// in bytes; callers multiply by the element size.
std::vector<uint8_t> bytes_at(uint64_t a, size_t n) {
  const auto* p = static_cast<const uint8_t*>(tpu_global_mem_addr(a));
  return std::vector<uint8_t>(p, p + n);
}

class GlobalNorm : public OnCmodel {};

// Builds one record for each case, runs the backend entry and stores the raw buffers; a single
// Python run then judges the whole table.
TEST_F(GlobalNorm, BatchnormMatchesNumpy) {
  REQUIRE_NUMPY();
  struct Case {
    const char* name;
    int n, c, h, w, relu;
    float limit;
    int dtype;
  };
  // clang-format off
  const Case cases[] = {
      {"FP32 fits one buffer",           2, 3,   5,    7, 0, 0.f,  kF32},
      {"FP32 relu and clamp, 70 chans",  1, 70,  9,    9, 1, 0.5f, kF32},
      {"FP32 n sections",                5, 64, 40,   40, 1, 0.f,  kF32},
      {"FP16 h sections",                1, 2, 300,  300, 0, 0.f,  kF16},
      {"BF16 w sections",                1, 3000, 1, 700, 1, 0.f,  kBF16},
      // More channels than a command holds go as blocks of whole lane rounds.
      {"FP16 2500 lane rows",            1, 64 * 2500, 1, 1, 0, 0.f, kF16},
      {"FP32 65537 chans, batch 2",      2, 65537, 1,  3, 1, 0.f,  kF32},
  };
  // clang-format on
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  std::mt19937 rng(123);
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    const Case& c = cases[i];
    // The cast comes first so that the whole product is formed in size_t and not in int.
    const size_t xn = size_t(c.n) * c.c * c.h * c.w;
    const int es = esize(c.dtype);
    // The four buffers follow one another, each on a 4096-byte boundary. ya depends on the sizes
    // of the three before it, so a change to one size moves the rest.
    const uint64_t xa = tpu_global_mem_get_start_addr(), ma = after(xa, xn * es),
                   va = after(ma, size_t(c.c) * es), ya = after(va, size_t(c.c) * es);
    // Checks that the case fits the model's global memory before anything is written.
    ASSERT_LE(ya + xn * es - xa, cmodel_get_global_mem_size(0)) << c.name;
    put_raw(xa, exact_values(rng, xn), c.dtype);
    put_raw(ma, exact_values(rng, c.c), c.dtype);
    put_raw(va, exact_values(rng, c.c), c.dtype);
    // A section that the kernel skipped, or an edge it cut short, leaves this pattern in the
    // output, where the oracle sees it as a wrong value.
    std::memset(tpu_global_mem_addr(ya), 0xEE, xn * es);
    BatchnormRecord rec;
    // Clears the padding, the reserved word and is_local_layer as well, none of which is assigned
    // below.
    std::memset(&rec, 0, sizeof(rec));
    rec.input_addr = xa;
    rec.mean_addr = ma;
    rec.variance_addr = va;
    rec.output_addr = ya;
    rec.n = c.n;
    rec.c = c.c;
    rec.h = c.h;
    rec.w = c.w;
    rec.if_relu = c.relu;
    rec.relu_upper_limit = c.limit;
    rec.dtype = c.dtype;
    cmd_id_node node{};
    // A failing status is recorded and the loop goes on, so the other cases still reach the
    // oracle.
    EXPECT_EQ(0, backend_api_batchnorm(&rec, sizeof(rec), &node)) << c.name;
    const std::string cd = oracle_case_dir(static_cast<int>(i));
    ASSERT_EQ(0, mkdir(dir.path(cd).c_str(), 0700));
    // The inputs are read back from global memory instead of being taken from the generated
    // floats. The oracle thus starts from the 16-bit values the kernel had, without a second
    // rounding.
    dir.write(cd + "x.raw", bytes_at(xa, xn * es));
    dir.write(cd + "m.raw", bytes_at(ma, size_t(c.c) * es));
    dir.write(cd + "v.raw", bytes_at(va, size_t(c.c) * es));
    dir.write(cd + "y.raw", bytes_at(ya, xn * es));
    dir.write_text(cd + "name.txt", c.name);
    char p[200];
    // The parameters are passed as integers, so the limit is scaled: 0.5 is written as 500 and
    // divided by 1000 in the script. A limit finer than a thousandth would be cut off here.
    snprintf(p, sizeof(p), "n %d\nc %d\nh %d\nw %d\nrelu %d\nlimit_x1000 %d\ndtype %d\n", c.n, c.c,
             c.h, c.w, c.relu, static_cast<int>(c.limit * 1000), c.dtype);
    dir.write_text(cd + "params.txt", p);
  }
  // The widening helper has to stand before the oracle text, which calls it.
  ASSERT_TRUE(dir.run((std::string(kWiden16Py) + kOracle).c_str())) << "the oracle failed";
  const std::vector<char> text = dir.read<char>("fails.txt");
  EXPECT_EQ("", std::string(text.begin(), text.end()));
}

// Float scale: numpy broadcasting of the coefficients over the dimensions
// they do not cover; merged coefficients hold k scales then k biases per
// NPU row.
const char kScaleOracle[] = R"PY(
fails = []
for d in sorted(x for x in os.listdir('.') if x.startswith('case')):
    p = params(d)
    name = open(os.path.join(d, 'name.txt')).read()
    code = p['dtype']
    raw = {0: np.uint32}.get(code, np.uint16)
    get = lambda f: widen16(rd(d, f, raw), code)
    dims = [p['n'], p['c'], p['h'], p['w']]
    x = get('x.raw').reshape(dims)
    first = p['axis'] + 4 if p['axis'] < 0 else p['axis']
    count = 4 - first if p['axis_num'] < 0 else p['axis_num']
    sd = [1, 1, 1, 1]
    for i in range(first, first + count):
        sd[i] = dims[i]
    if p['merged']:
        k = -(-p['c'] // 64)
        row = get('s.raw').reshape(min(p['c'], 64), 2 * k)
        ch = np.arange(p['c'])
        s = row[ch % 64, ch // 64].reshape(1, -1, 1, 1)
        b = row[ch % 64, k + ch // 64].reshape(1, -1, 1, 1)
    else:
        s = get('s.raw').reshape(sd)
        b = get('b.raw').reshape(sd)
    y = x * s
    mag = np.abs(y)
    if p['bias']:
        y = y + b
        mag = mag + np.abs(b)
    tol = {0: 2.0 ** -22, 1: 2.0 ** -10, 8: 2.0 ** -7}[code]
    if p['relu']:
        y = np.maximum(y, 0)
    got = get('y.raw').reshape(y.shape)
    bad = np.abs(got - y) > 2 * tol * mag + 1e-30
    if bad.any():
        q = np.argwhere(bad)[0]
        fails.append('%s: %d differ, first at %s: got %r want %r' % (
            name, bad.sum(), q, got[tuple(q)], y[tuple(q)]))
open('fails.txt', 'w').write('\n'.join(fails))
)PY";

// The coefficient count follows from the axis pair, or from the lane layout when merged. The
// record gets the axis values as the case gives them, so the kernel has to resolve negative ones
// itself.
TEST_F(GlobalNorm, ScaleMatchesNumpyBroadcasting) {
  REQUIRE_NUMPY();
  struct Case {
    const char* name;
    int n, c, h, w, axis, axis_num, bias, relu, merged, dtype;
  };
  // clang-format off
  const Case cases[] = {
      {"per channel with bias",          2, 3,   5,   7,  1,  1, 1, 0, 0, kF32},
      {"axis -3 is axis 1, relu",        1, 70,  6,   6, -3,  1, 1, 1, 0, kF32},
      {"c, h and w covered",             2, 4,   3,   5,  1, -1, 0, 0, 0, kF32},
      {"whole tensor, n slices",         6, 8,  40,  40,  0,  4, 1, 0, 0, kF32},
      {"h and w only, rows split",       1, 3, 200, 100,  2,  2, 1, 1, 0, kF32},
      {"FP16 per channel, rows split",   1, 130, 64, 64,  1,  1, 1, 0, 0, kF16},
      {"merged coefficients, 130 chans", 2, 130,  4,  6,  1,  1, 1, 0, 1, kF32},
      // One row of every channel a lane holds past two banks: channel blocks.
      {"channel blocks, batch 2",        2, 33000, 1, 16, 1,  1, 1, 1, 0, kF32},
      {"channel blocks of c, h and w",   1, 1100, 1, 600, 1, -1, 1, 0, 0, kF32},
      {"merged channel blocks",          2, 70001, 1, 3,  1,  1, 1, 0, 1, kF32},
      {"FP16 merged channel blocks",     1, 40000, 2, 40, 1,  1, 1, 0, 1, kF16},
  };
  // clang-format on
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  std::mt19937 rng(1123);
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    const Case& c = cases[i];
    const int dims[4] = {c.n, c.c, c.h, c.w};
    // The same rule as in the oracle. Axis -3 becomes 1; axis 1 with a count of -1 covers 4 - 1 =
    // 3 dimensions, which for a 2 x 4 x 3 x 5 input means 4 x 3 x 5 = 60 coefficients.
    const int first = c.axis < 0 ? c.axis + 4 : c.axis;
    const int count = c.axis_num < 0 ? 4 - first : c.axis_num;
    size_t sn = 1;
    for (int d = first; d < first + count; ++d) sn *= dims[d];
    // Merged coefficients form a table with a row for each lane in use and 2k columns, k being the
    // channels per lane rounded up. 130 channels give k = 3 and 64 x 6 = 384 values, of which 260
    // belong to a channel. Channel 129 is in row 1, its scale in column 2 and its bias in column
    // 5.
    if (c.merged) sn = size_t(std::min(c.c, 64)) * 2 * ((c.c + 63) / 64);
    const size_t xn = size_t(c.n) * c.c * c.h * c.w;
    const int es = esize(c.dtype);
    const uint64_t xa = tpu_global_mem_get_start_addr(), sa = after(xa, xn * es),
                   ba = after(sa, sn * es), ya = after(ba, sn * es);
    ASSERT_LE(ya + xn * es - xa, cmodel_get_global_mem_size(0)) << c.name;
    put_raw(xa, exact_values(rng, xn), c.dtype);
    put_raw(sa, exact_values(rng, sn), c.dtype);
    // The bias buffer is filled even when the case has no bias or takes it from the merged table.
    // A kernel that read it there would produce values the oracle does not expect.
    put_raw(ba, exact_values(rng, sn), c.dtype);
    std::memset(tpu_global_mem_addr(ya), 0xEE, xn * es);
    ScaleRecord rec;
    std::memset(&rec, 0, sizeof(rec));
    rec.input_addr = xa;
    rec.scale_addr = sa;
    rec.bias_addr = ba;
    rec.output_addr = ya;
    rec.n = c.n;
    rec.c = c.c;
    rec.h = c.h;
    rec.w = c.w;
    rec.shape_axis = c.axis;
    rec.shape_axis_num = c.axis_num;
    rec.has_bias = c.bias;
    rec.if_relu = c.relu;
    rec.coeff_merged = c.merged;
    rec.dtype = c.dtype;
    cmd_id_node node{};
    // The capture has to be open before the call and is closed by GetCapturedStdout. The text must
    // match exactly, so a second debug line, or one per channel block, would fail the case.
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, backend_api_scale_global(&rec, sizeof(rec), &node)) << c.name;
    EXPECT_EQ("[DBG] nodechip_scale_forward: \n", testing::internal::GetCapturedStdout());
    const std::string cd = oracle_case_dir(static_cast<int>(i));
    ASSERT_EQ(0, mkdir(dir.path(cd).c_str(), 0700));
    dir.write(cd + "x.raw", bytes_at(xa, xn * es));
    dir.write(cd + "s.raw", bytes_at(sa, sn * es));
    dir.write(cd + "b.raw", bytes_at(ba, sn * es));
    dir.write(cd + "y.raw", bytes_at(ya, xn * es));
    dir.write_text(cd + "name.txt", c.name);
    char p[240];
    snprintf(
        p, sizeof(p),
        "n %d\nc %d\nh %d\nw %d\naxis %d\naxis_num %d\nbias %d\nrelu %d\nmerged %d\ndtype %d\n",
        c.n, c.c, c.h, c.w, c.axis, c.axis_num, c.bias, c.relu, c.merged, c.dtype);
    dir.write_text(cd + "params.txt", p);
  }
  // Runs once for the whole table. The mismatch texts name their case, so the comparison below is
  // enough to find the one that failed.
  ASSERT_TRUE(dir.run((std::string(kWiden16Py) + kScaleOracle).c_str())) << "the oracle failed";
  const std::vector<char> text = dir.read<char>("fails.txt");
  EXPECT_EQ("", std::string(text.begin(), text.end()));
}

// Group norm against PyTorch's group_norm (per-channel weight and bias of c
// values, shared by every sample).
const char kGroupNormOracle[] = R"PY(
import torch
import torch.nn.functional as F

fails = []
for d in sorted(x for x in os.listdir('.') if x.startswith('case')):
    p = params(d)
    name = open(os.path.join(d, 'name.txt')).read()
    x = rd(d, 'x.f32', np.float32).astype(np.float64).reshape(p['n'], p['c'], p['h'], p['w'])
    wt = torch.from_numpy(rd(d, 'wt.f32', np.float32).astype(np.float64)) if p['affine'] & 1 else None
    b = torch.from_numpy(rd(d, 'b.f32', np.float32).astype(np.float64)) if p['affine'] & 2 else None
    y = F.group_norm(torch.from_numpy(x), p['g'], wt, b, p['eps_x1e6'] / 1e6).numpy()
    got = rd(d, 'y.f32', np.float32).astype(np.float64).reshape(y.shape)
    # Single-precision sums over a group and the chip's reciprocal square root.
    bad = np.abs(got - y) > 1e-4 * (1 + np.abs(y))
    if bad.any():
        q = np.argwhere(bad)[0]
        fails.append('%s: %d differ, first at %s: got %r want %r' % (
            name, bad.sum(), q, got[tuple(q)], y[tuple(q)]))
open('fails.txt', 'w').write('\n'.join(fails))
)PY";

// Compares the valid shapes with PyTorch first, then checks three refusals at the end of the same
// test.
TEST_F(GlobalNorm, GroupNormMatchesTorch) {
  // Skipping leaves the whole test, so the refusals further down are not run either when torch is
  // absent.
  if (!python_torch_available()) GTEST_SKIP() << "torch is not available for " QY_TEST_PYTHON;
  struct Case {
    const char* name;
    // g is the number of groups, so a group has c / g channels. g = c normalises every channel by
    // itself, g = 1 a whole sample.
    int n, c, h, w, g, affine;
  };
  // clang-format off
  const Case cases[] = {
      {"two samples, 4 groups, weight and bias", 2, 8,  5,  6, 4, 3},
      {"G = c (instance norm), weight only",     3, 6,  4,  4, 6, 1},
      {"G = 1 (layer norm), bias only",          2, 5,  7,  3, 1, 2},
      {"no affine, 90 merged groups",            3, 60, 6,  5, 30, 0},
      {"two slices of 192 groups",               2, 128, 64, 64, 128, 3},
      {"W sections, two samples, affine",         2, 4, 100, 90, 2, 3},
      // One column that misses the slice path by its strict bound.
      {"one column of 16352 channels",             1, 16352, 1, 1, 1, 0},
      {"the widest group with weight and bias",    1, 5440, 1, 2, 1, 3},
  };
  // clang-format on
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  std::mt19937 rng(124);
  std::uniform_real_distribution<float> u(-2.0f, 2.0f);
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    const Case& c = cases[i];
    const size_t xn = size_t(c.n) * c.c * c.h * c.w;
    const uint64_t xa = tpu_global_mem_get_start_addr(), wa = after(xa, xn * 4),
                   ba = after(wa, size_t(c.c) * 4), ya = after(ba, size_t(c.c) * 4);
    // Weight and bias are drawn and stored for every case, used or not, so the generator advances
    // by the same rule and an unrequested coefficient would change the output.
    std::vector<float> x(xn), wt(c.c), b(c.c);
    for (auto& e : x) e = u(rng);
    for (auto& e : wt) e = u(rng);
    for (auto& e : b) e = u(rng);
    std::memcpy(tpu_global_mem_addr(xa), x.data(), xn * 4);
    std::memcpy(tpu_global_mem_addr(wa), wt.data(), wt.size() * 4);
    std::memcpy(tpu_global_mem_addr(ba), b.data(), b.size() * 4);
    std::memset(tpu_global_mem_addr(ya), 0xEE, xn * 4);
    // The members are given by position: 0 for the first reserved word, the shape, 0 for the
    // second, then groups, epsilon, affine and type 0, which is FP32.
    const GroupNormRecord rec{xa, wa, ba, ya, 0, c.n, c.c, c.h, c.w, 0, c.g, 1e-5f, c.affine, 0};
    cmd_id_node node{};
    EXPECT_EQ(0, backend_api_group_norm_global(&rec, sizeof(rec), &node)) << c.name;
    const std::string cd = oracle_case_dir(static_cast<int>(i));
    ASSERT_EQ(0, mkdir(dir.path(cd).c_str(), 0700));
    dir.write(cd + "x.f32", x);
    dir.write(cd + "wt.f32", wt);
    dir.write(cd + "b.f32", b);
    std::vector<float> y(xn);
    std::memcpy(y.data(), tpu_global_mem_addr(ya), xn * 4);
    dir.write(cd + "y.f32", y);
    dir.write_text(cd + "name.txt", c.name);
    char p[200];
    // eps_x1e6 is written as 10, which the script divides by 1e6 to get the record's 1e-5. The two
    // values must be changed together.
    snprintf(p, sizeof(p), "n %d\nc %d\nh %d\nw %d\ng %d\naffine %d\neps_x1e6 10\n", c.n, c.c, c.h,
             c.w, c.g, c.affine);
    dir.write_text(cd + "params.txt", p);
  }
  ASSERT_TRUE(dir.run(kGroupNormOracle)) << "the oracle failed";
  const std::vector<char> text = dir.read<char>("fails.txt");
  EXPECT_EQ("", std::string(text.begin(), text.end()));

  // c not a multiple of the group count, and a type other than FP32.
  cmd_id_node node{};
  const uint64_t base = tpu_global_mem_get_start_addr();
  // 6 channels in 4 groups leave a remainder of 2, which the first assertion refuses.
  const GroupNormRecord odd{base, base, base, base, 0, 1, 6, 2, 2, 0, 4, 1e-5f, 0, 0};
  EXPECT_EXIT(IN_CHILD(backend_api_group_norm_global(&odd, sizeof(odd), &node)),
              testing::ExitedWithCode(233), "Assertion \"input_c % group_num == 0\" failed");
  // 4 channels in 2 groups divide evenly, so the call gets past the group check and the type code
  // 1 is what stops it.
  const GroupNormRecord fp16{base, base, base, base, 0, 1, 4, 2, 2, 0, 2, 1e-5f, 0, 1};
  EXPECT_EXIT(IN_CHILD(backend_api_group_norm_global(&fp16, sizeof(fp16), &node)),
              testing::ExitedWithCode(233), "Assertion \"dtype == DT_FP32\" failed");
  // 20000 channels per group: not even one column of a group fits.
  const GroupNormRecord wide{base, base, base, base, 0, 1, 20000, 1, 2, 0, 1, 1e-5f, 0, 0};
  // One group of 20000 channels has no coefficients, yet is still above the 16352 channels that
  // the next test finds to be the largest.
  EXPECT_EXIT(IN_CHILD(backend_api_group_norm_global(&wide, sizeof(wide), &node)),
              testing::ExitedWithCode(233), "Assertion \"rest_size >= req_size\" failed");
}

// The global group norm keeps one column of a group beside its statistics
// and coefficients: it stops with its assertion exactly where the
// compiler's query says no, and runs at the largest group that fits.
TEST_F(GlobalNorm, GroupNormStopsExactlyWhereTheQuerySaysNo) {
  struct Case {
    int c, w, affine;
    bool fits;
  };
  // With a weight or a bias the largest group has 5440 channels, without either 16352, and one
  // channel more fails. The width varies between rows to show that it does not move the limit:
  // 16352 channels fit at width 1 and at width 2.
  const Case cases[] = {{5440, 1, 3, true},   {5440, 3, 1, true},   {5441, 1, 3, false},
                        {5441, 2, 2, false},  {16352, 1, 0, true},  {16352, 2, 0, true},
                        {16353, 1, 0, false}, {16353, 5, 0, false}, {7, 1, 3, true}};
  const uint64_t base = tpu_global_mem_get_start_addr();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.c) + " x " + std::to_string(c.w) + " affine " +
                 std::to_string(c.affine));
    // Three answers are tied together: the table, the query and, below, the kernel itself. If the
    // kernel's memory plan changes, the query has to change with it or one of the two checks
    // fails.
    EXPECT_EQ(c.fits, group_norm_limits::global_fits(c.c, c.affine != 0));
    // The buffers get room but no data, because this test looks at the return status or the exit
    // and never at the results.
    const uint64_t wa = after(base, size_t(c.c) * c.w * 4), ba = after(wa, size_t(c.c) * 4),
                   ya = after(ba, size_t(c.c) * 4);
    const GroupNormRecord rec{base, wa, ba, ya, 0, 1, c.c, 1, c.w, 0, 1, 1e-5f, c.affine, 0};
    cmd_id_node node{};
    if (c.fits) {
      EXPECT_EQ(0, backend_api_group_norm_global(&rec, sizeof(rec), &node));
    } else {
      // The refused call runs in a child process, so the assertion that ends it leaves the test
      // process and the remaining cases alone.
      EXPECT_EXIT(IN_CHILD(backend_api_group_norm_global(&rec, sizeof(rec), &node)),
                  testing::ExitedWithCode(233), "Assertion \"rest_size >= req_size\" failed");
    }
  }
}

// L2 normalisation against numpy: over c per position, or over c, h and w
// per sample; then the per-channel or shared scale and ReLU.
const char kNormalizeOracle[] = R"PY(
fails = []
for d in sorted(x for x in os.listdir('.') if x.startswith('case')):
    p = params(d)
    name = open(os.path.join(d, 'name.txt')).read()
    x = rd(d, 'x.f32', np.float32).astype(np.float64).reshape(p['n'], p['c'], p['h'], p['w'])
    axes = (1, 2, 3) if p['across'] else (1,)
    y = x / np.sqrt((x * x).sum(axis=axes, keepdims=True) + p['eps_x1e6'] / 1e6)
    if p['shared']:
        y = y * p['scale_x1000'] / 1000.0
    else:
        y = y * rd(d, 's.f32', np.float32).astype(np.float64).reshape(1, -1, 1, 1)
    if p['relu']:
        y = np.maximum(y, 0)
    got = rd(d, 'y.f32', np.float32).astype(np.float64).reshape(y.shape)
    bad = np.abs(got - y) > 1e-5 * (1 + np.abs(y))
    if bad.any():
        q = np.argwhere(bad)[0]
        fails.append('%s: %d differ, first at %s: got %r want %r' % (
            name, bad.sum(), q, got[tuple(q)], y[tuple(q)]))
open('fails.txt', 'w').write('\n'.join(fails))
)PY";

// Checks the values against numpy, then the debug text of one case, and finally the size limit of
// the kernel on both sides.
TEST_F(GlobalNorm, NormalizeMatchesNumpy) {
  REQUIRE_NUMPY();
  struct Case {
    const char* name;
    // across sums the squares over c, h and w instead of c alone. shared takes the single scale in
    // place of one per channel.
    int n, c, h, w, across, shared, relu;
  };
  // clang-format off
  const Case cases[] = {
      {"per position, per-channel scale",       2, 5,  4,  6, 0, 0, 0},
      {"across spatial, shared scale, relu",    2, 70, 3,  5, 1, 1, 1},
      {"samples in two slices",                 20, 64, 40, 40, 0, 1, 0},
  };
  // clang-format on
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  std::mt19937 rng(2124);
  std::uniform_real_distribution<float> u(-2.0f, 2.0f);
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    const Case& c = cases[i];
    const size_t xn = size_t(c.n) * c.c * c.h * c.w;
    const uint64_t xa = tpu_global_mem_get_start_addr(), sa = after(xa, xn * 4),
                   ya = after(sa, size_t(c.c) * 4);
    std::vector<float> x(xn), sc(c.c);
    for (auto& e : x) e = u(rng);
    for (auto& e : sc) e = u(rng);
    std::memcpy(tpu_global_mem_addr(xa), x.data(), xn * 4);
    std::memcpy(tpu_global_mem_addr(sa), sc.data(), sc.size() * 4);
    std::memset(tpu_global_mem_addr(ya), 0xEE, xn * 4);
    NormalizeRecord rec;
    std::memset(&rec, 0, sizeof(rec));
    rec.input_addr = xa;
    rec.output_addr = ya;
    // A shared scale has no array, so the address is 0 and the kernel has to work from scale_val.
    rec.scale_addr = c.shared ? 0 : sa;
    rec.across_spatial = static_cast<uint8_t>(c.across);
    rec.channel_shared = static_cast<uint8_t>(c.shared);
    rec.n = c.n;
    rec.c = c.c;
    rec.h = c.h;
    rec.w = c.w;
    rec.eps = 1e-5f;
    // Set for the per-channel case as well, where the oracle multiplies by the array alone; a
    // kernel that applied both would be off by a factor of 1.5. The script gets it as scale_x1000
    // 1500.
    rec.scale_val = 1.5f;
    rec.if_relu = c.relu;
    cmd_id_node node{};
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, backend_api_normalize_global(&rec, sizeof(rec), &node)) << c.name;
    // Ends the capture in every case, though the text is compared for the first case only, as it
    // contains the shape and addresses.
    const std::string out = testing::internal::GetCapturedStdout();
    // With 5 channels a lane holds one. Its 4 x 6 = 24 floats round up to 32, and two samples of
    // 32 floats take 256 bytes, which is the 0x100 between the buffers. The scale step then works
    // in place at 0x200.
    if (i == 0) {
      // One slice of 2 x 1 x 32 floats: x at 0, x^2 at 0x100, the result at 0x200.
      EXPECT_EQ(
          "[DBG] tensor_normalize: bottom_lo = 0x00000000, top_lo = 0x00000200, n=2, c=5, h=4, "
          "w=6, across_spatial=0, eps=1e-05\n"
          "[DBG] tensor_scale: bottom_lo = 0x00000200, top_lo = 0x00000200, scale_lo = "
          "0x00000000, n=2, c=5, h=4, w=6, channel_shared=0, scale=1.5, relu=0\n",
          out);
    }
    const std::string cd = oracle_case_dir(static_cast<int>(i));
    ASSERT_EQ(0, mkdir(dir.path(cd).c_str(), 0700));
    dir.write(cd + "x.f32", x);
    dir.write(cd + "s.f32", sc);
    std::vector<float> y(xn);
    std::memcpy(y.data(), tpu_global_mem_addr(ya), xn * 4);
    dir.write(cd + "y.f32", y);
    dir.write_text(cd + "name.txt", c.name);
    char p[200];
    // eps_x1e6 10 and scale_x1000 1500 repeat the record's 1e-5 and 1.5 as integers; a change on
    // one side needs the same change on the other.
    snprintf(
        p, sizeof(p),
        "n %d\nc %d\nh %d\nw %d\nacross %d\nshared %d\nrelu %d\neps_x1e6 10\nscale_x1000 1500\n",
        c.n, c.c, c.h, c.w, c.across, c.shared, c.relu);
    dir.write_text(cd + "params.txt", p);
  }
  ASSERT_TRUE(dir.run(kNormalizeOracle)) << "the oracle failed";
  const std::vector<char> text = dir.read<char>("fails.txt");
  EXPECT_EQ("", std::string(text.begin(), text.end()));

  // The kernel keeps whole samples: 64 x 150 x 150 floats need their rows
  // cut (refused), the largest sample that fits runs.
  EXPECT_FALSE(normalize_limits::global_fits(64, 150, 150));
  // The limit for 64 channels lies between 128 x 170 = 21760 and 128 x 171 = 21888 positions; 150
  // x 150 = 22500 is well past it.
  EXPECT_TRUE(normalize_limits::global_fits(64, 128, 170));
  EXPECT_FALSE(normalize_limits::global_fits(64, 128, 171));
  NormalizeRecord big;
  std::memset(&big, 0, sizeof(big));
  // Input and output share one address, and no data is written first: these calls are about the
  // size limit, not the values.
  big.input_addr = big.output_addr = tpu_global_mem_get_start_addr();
  big.n = 2;
  big.c = 64;
  big.h = big.w = 150;
  // With a shared scale the null scale_addr left by the memset is not needed.
  big.channel_shared = 1;
  cmd_id_node node{};
  // The assertion demands a single row section, so a sample that would need its rows cut ends the
  // process instead of giving partial sums.
  EXPECT_EXIT(IN_CHILD(backend_api_normalize_global(&big, sizeof(big), &node)),
              testing::ExitedWithCode(233),
              "Assertion \"nh_secs.nsecs <= \\(u32\\)n && nh_secs.hsecs == 1\" failed");
  // One sample of the largest size must run, and the same with one more column must stop. This
  // ties the kernel to the answers of global_fits above.
  big.n = 1;
  big.h = 128;
  big.w = 170;
  EXPECT_EQ(0, backend_api_normalize_global(&big, sizeof(big), &node));
  big.w = 171;
  EXPECT_EXIT(IN_CHILD(backend_api_normalize_global(&big, sizeof(big), &node)),
              testing::ExitedWithCode(233),
              "Assertion \"nh_secs.nsecs <= \\(u32\\)n && nh_secs.hsecs == 1\" failed");
}

// LRN against numpy: the window of channel j is j - (size - 1) / 2 ...
// j + (size - 1) / 2 clipped to the channels (size - 1 wide for an even
// size), out = x (k + alpha / size * sum x^2)^-beta.
const char kLrnOracle[] = R"PY(
fails = []
for d in sorted(x for x in os.listdir('.') if x.startswith('case')):
    p = params(d)
    name = open(os.path.join(d, 'name.txt')).read()
    x = rd(d, 'x.f32', np.float32).astype(np.float64).reshape(p['n'], p['c'], p['h'], p['w'])
    half = (p['size'] - 1) >> 1
    sq = x * x
    s = np.zeros_like(x)
    for j in range(p['c']):
        s[:, j] = sq[:, max(0, j - half):min(p['c'], j + half + 1)].sum(axis=1)
    alpha, beta, k = p['alpha_x1000'] / 1000.0, p['beta_x1000'] / 1000.0, p['k_x1000'] / 1000.0
    y = x * (k + alpha / p['size'] * s) ** -beta
    got = rd(d, 'y.f32', np.float32).astype(np.float64).reshape(y.shape)
    bad = np.abs(got - y) > 2e-5 * (1e-3 + np.abs(y))
    if bad.any():
        q = np.argwhere(bad)[0]
        fails.append('%s: %d of %d differ, first at %s: got %r want %r' % (
            name, bad.sum(), bad.size, q, got[tuple(q)], y[tuple(q)]))
open('fails.txt', 'w').write('\n'.join(fails))
)PY";

// Alpha, beta and k are the same in all cases; the table varies the shape and the window, which
// decide how the kernel cuts its work.
TEST_F(GlobalNorm, LrnMatchesNumpy) {
  REQUIRE_NUMPY();
  struct Case {
    const char* name;
    // An even size reaches one channel less than its value. For 4 the half width is (4 - 1) >> 1 =
    // 1, so three channels are summed while alpha is still divided by 4; for 128 it is 63 and 127
    // channels are summed.
    int n, c, h, w, size;
  };
  // clang-format off
  const Case cases[] = {
      {"size 5, clipped at both ends",   2, 10,  4,  5, 5},
      {"even size 4: three channels",    1, 6,   3,  3, 4},
      {"65 channels over two lane rows", 3, 65,  2,  3, 5},
      {"one sample in row sections",     1, 8,  80, 80, 3},
      {"samples in two sections",        4, 8,  40, 40, 5},
      // The widest rows of one and two lane rounds and the widest window.
      {"rows of 5456, one lane round",   1, 64,  2, 5456, 5},
      {"rows of 2720, two lane rounds",  2, 65,  2, 2720, 7},
      {"a window of 128 channels",       1, 130, 2,  3, 128},
  };
  // clang-format on
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  std::mt19937 rng(5124);
  std::uniform_real_distribution<float> u(-2.0f, 2.0f);
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    const Case& c = cases[i];
    const size_t xn = size_t(c.n) * c.c * c.h * c.w;
    const uint64_t xa = tpu_global_mem_get_start_addr(), ya = after(xa, xn * 4);
    std::vector<float> x(xn);
    for (auto& e : x) e = u(rng);
    std::memcpy(tpu_global_mem_addr(xa), x.data(), xn * 4);
    // Rows or channels that a section leaves out keep this fill and fail the comparison.
    std::memset(tpu_global_mem_addr(ya), 0xEE, xn * 4);
    // By position: addresses, shape, window, then alpha 0.5, beta 0.75 and k 2. With k at 2 the
    // base of the power is never below 2, so the negative exponent cannot divide by zero.
    const LrnRecord rec{xa, ya, c.n, c.c, c.h, c.w, c.size, 0.5f, 0.75f, 2.0f, 0, 0};
    cmd_id_node node{};
    EXPECT_EQ(0, backend_api_lrn_global(&rec, sizeof(rec), &node)) << c.name;
    const std::string cd = oracle_case_dir(static_cast<int>(i));
    ASSERT_EQ(0, mkdir(dir.path(cd).c_str(), 0700));
    dir.write(cd + "x.f32", x);
    std::vector<float> y(xn);
    std::memcpy(y.data(), tpu_global_mem_addr(ya), xn * 4);
    dir.write(cd + "y.f32", y);
    dir.write_text(cd + "name.txt", c.name);
    char p[200];
    // Repeats alpha, beta and k times 1000. All three are exact in binary, so the script and the
    // kernel start from equal values.
    snprintf(p, sizeof(p),
             "n %d\nc %d\nh %d\nw %d\nsize %d\nalpha_x1000 500\nbeta_x1000 750\nk_x1000 2000\n",
             c.n, c.c, c.h, c.w, c.size);
    dir.write_text(cd + "params.txt", p);
  }
  ASSERT_TRUE(dir.run(kLrnOracle)) << "the oracle failed";
  const std::vector<char> text = dir.read<char>("fails.txt");
  EXPECT_EQ("", std::string(text.begin(), text.end()));
}

// 8-bit scale against a transcription of its arithmetic: a saturated 16-bit
// product and sum, ReLU, the per-channel signed shift (negative: right,
// rounding half up), then saturation to the 8-bit output type and the clamp.
const char kScale8Oracle[] = R"PY(
def sat(v, lo, hi):
    return np.clip(v, lo, hi)

fails = []
for d in sorted(x for x in os.listdir('.') if x.startswith('case')):
    p = params(d)
    name = open(os.path.join(d, 'name.txt')).read()
    shape = (p['n'], p['c'], p['h'], p['w'])
    x = rd(d, 'x.raw', np.int8 if p['in_sign'] else np.uint8).astype(np.int64).reshape(shape)
    sc = rd(d, 's.raw', np.int8).astype(np.int64).reshape(1, -1, 1, 1)
    b = rd(d, 'b.raw', np.int16).astype(np.int64).reshape(1, -1, 1, 1)
    sh = rd(d, 'r.raw', np.int8).astype(np.int64).reshape(1, -1, 1, 1)
    v = sat(x * sc, -32768, 32767)
    v = sat(v + b, -32768, 32767)
    if p['relu']:
        v = np.maximum(v, 0)
    r = np.maximum(-sh, 0)
    v = np.where(sh < 0, (v + (1 << np.maximum(r - 1, 0))) >> r, v << np.maximum(sh, 0))
    if p['relu']:
        y = sat(v, 0, 255)
        if p['limit'] > 0:
            y = np.minimum(y, p['limit'])
        got = rd(d, 'y.raw', np.uint8).astype(np.int64).reshape(shape)
    else:
        y = sat(v, -128, 127)
        got = rd(d, 'y.raw', np.int8).astype(np.int64).reshape(shape)
    if not np.array_equal(got, y):
        q = np.argwhere(got != y)[0]
        fails.append('%s: %d differ, first at %s: got %r want %r' % (
            name, (got != y).sum(), q, got[tuple(q)], y[tuple(q)]))
open('fails.txt', 'w').write('\n'.join(fails))
)PY";

// The comparison is exact, with no tolerance, because each step is integer arithmetic. Saturation,
// rounding and their order therefore all have to agree with the script.
TEST_F(GlobalNorm, Fix8bScaleMatchesItsArithmetic) {
  REQUIRE_NUMPY();
  struct Case {
    const char* name;
    // in_sign selects INT8 or UINT8 input, and relu the output type: with it the result is read as
    // 0 .. 255, without it as -128 .. 127. A limit of 0 means no clamp.
    int n, c, h, w, in_sign, relu, limit, version;
  };
  // clang-format off
  const Case cases[] = {
      {"INT8, version 0",                      2, 5,   6,   7, 1, 0, 0,  0},
      {"INT8, version 0, relu and clamp",      1, 70,  5,   5, 1, 1, 90, 0},
      {"UINT8 input, version 10",              1, 9,   4,   6, 0, 0, 0,  10},
      {"INT8, version 10 with relu",           2, 3,   5,   4, 1, 1, 0,  10},
      {"INT8 rows in slices",                  1, 3, 300, 300, 1, 0, 0,  0},
      {"8200 channels in two pieces",          1, 8200, 2,  2, 1, 0, 0,  0},
  };
  // clang-format on
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  std::mt19937 rng(8123);
  // Shifts of -6 .. 0 move values right or not at all. A UINT8 input can saturate the 16-bit sum:
  // 255 x -128 - 3000 = -35640 becomes -32768. An INT8 input stays within it, at most 16384 +
  // 3000.
  std::uniform_int_distribution<int> byte(0, 255), shift(-6, 0), bias(-3000, 3000);
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    const Case& c = cases[i];
    const size_t xn = size_t(c.n) * c.c * c.h * c.w;
    // The bias takes two bytes a channel, the scale and the shift one each.
    const uint64_t xa = tpu_global_mem_get_start_addr(), sa = after(xa, xn),
                   ba = after(sa, size_t(c.c)), ra = after(ba, size_t(c.c) * 2),
                   ya = after(ra, size_t(c.c));
    // Signed values are kept as byte patterns: a shift of -6 is stored as 250 and read back as
    // int8 by the oracle. The same random bytes serve as signed or unsigned input.
    std::vector<uint8_t> x(xn), sc(c.c), r(c.c);
    std::vector<int16_t> b(c.c);
    for (auto& e : x) e = static_cast<uint8_t>(byte(rng));
    for (auto& e : sc) e = static_cast<uint8_t>(byte(rng));
    for (auto& e : r) e = static_cast<uint8_t>(shift(rng));
    for (auto& e : b) e = static_cast<int16_t>(bias(rng));
    std::memcpy(tpu_global_mem_addr(xa), x.data(), xn);
    std::memcpy(tpu_global_mem_addr(sa), sc.data(), sc.size());
    std::memcpy(tpu_global_mem_addr(ba), b.data(), b.size() * 2);
    std::memcpy(tpu_global_mem_addr(ra), r.data(), r.size());
    std::memset(tpu_global_mem_addr(ya), 0xEE, xn);
    ScaleRecord rec;
    std::memset(&rec, 0, sizeof(rec));
    rec.input_addr = xa;
    rec.scale_addr = sa;
    rec.bias_addr = ba;
    rec.rshift_addr = ra;
    rec.output_addr = ya;
    rec.n = c.n;
    rec.c = c.c;
    rec.h = c.h;
    rec.w = c.w;
    // Scale, bias and shift hold one value per channel, the layout to which the oracle reshapes
    // them.
    rec.shape_axis = 1;
    rec.shape_axis_num = 1;
    rec.has_bias = 1;
    rec.if_relu = c.relu;
    rec.relu_upper_limit = static_cast<float>(c.limit);
    rec.input_sign = c.in_sign;
    rec.scale_sign = rec.bias_sign = 1;
    // With half up, a shift by one turns 5 into 3 and -5 into -2, since 1 is added before the
    // arithmetic shift.
    rec.round_mode = 1;  // half up
    // The type code and input_sign both state the signedness and have to agree: 2 goes with signed
    // input and 3 with unsigned.
    rec.dtype = c.in_sign ? 2 : 3;
    rec.scale_version = c.version;
    cmd_id_node node{};
    // The debug text is captured just to keep it out of the test log; it is dropped unread.
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, backend_api_scale_global(&rec, sizeof(rec), &node)) << c.name;
    testing::internal::GetCapturedStdout();
    const std::string cd = oracle_case_dir(static_cast<int>(i));
    ASSERT_EQ(0, mkdir(dir.path(cd).c_str(), 0700));
    dir.write(cd + "x.raw", x);
    dir.write(cd + "s.raw", sc);
    dir.write(cd + "b.raw", b);
    dir.write(cd + "r.raw", r);
    // The output is stored as plain bytes. The relu entry in the parameters tells the script
    // whether to read them as signed.
    dir.write(cd + "y.raw", bytes_at(ya, xn));
    dir.write_text(cd + "name.txt", c.name);
    char p[200];
    snprintf(p, sizeof(p), "n %d\nc %d\nh %d\nw %d\nin_sign %d\nrelu %d\nlimit %d\n", c.n, c.c, c.h,
             c.w, c.in_sign, c.relu, c.limit);
    dir.write_text(cd + "params.txt", p);
  }
  ASSERT_TRUE(dir.run(kScale8Oracle)) << "the oracle failed";
  const std::vector<char> text = dir.read<char>("fails.txt");
  EXPECT_EQ("", std::string(text.begin(), text.end()));
}

// The global scale kernels keep one row of every channel a lane holds in
// two banks: each stops with its assertion exactly where the compiler's
// query says no, and runs at the largest size it says fits.
TEST_F(GlobalNorm, ScaleKernelsStopExactlyWhereTheQuerySaysNo) {
  struct Case {
    // n is 1 throughout, so these four values decide whether a case fits.
    int c, h, w, dtype;
  };
  // FP32: 512 channels a lane of one 64-byte EU row fit; FP16 the same
  // bytes; 8-bit: k channels a lane leave (32768 / k - 64 + 1) / w rows.
  const Case cases[] = {
      {32768, 1, 16, kF32}, {32769, 1, 16, kF32}, {32768, 2, 17, kF32}, {16384, 1, 64, kF16},
      {16385, 1, 64, kF16}, {64, 2, 8192, kF32},  {64, 1, 8193, kF32},  {8192, 3, 193, 2},
      {8192, 3, 194, 2},    {8193, 3, 194, 2},    {100, 2, 16321, 3},   {100, 2, 16322, 3},
  };
  const uint64_t base = tpu_global_mem_get_start_addr();
  for (const Case& c : cases) {
    // Type codes 2 and 3 take the 8-bit path, which has its own query and one byte per element.
    const bool fix8b = c.dtype == 2 || c.dtype == 3;
    const int es = fix8b ? 1 : esize(c.dtype);
    // The float query looks at the row width alone, as channels can be cut into blocks. In the
    // 8-bit one, 8192 channels give 128 a lane and 32768 / 128 - 63 = 193, so a row of 193 fits
    // and one of 194 does not. 100 channels give 2 a lane and 16384 - 63 = 16321.
    const bool fits =
        fix8b ? scale_limits::fix8b_fits(c.c, c.h, c.w) : scale_limits::float_fits(c.w, es);
    SCOPED_TRACE(std::to_string(c.c) + " x " + std::to_string(c.h) + " x " + std::to_string(c.w) +
                 (fits ? " fits" : " does not fit"));
    const uint64_t bytes = uint64_t(c.c) * c.h * c.w * es;
    ScaleRecord rec;
    std::memset(&rec, 0, sizeof(rec));
    rec.input_addr = base;
    rec.output_addr = after(base, bytes);
    rec.scale_addr = after(rec.output_addr, bytes);
    // Four bytes a channel are set aside for each coefficient array, which is enough for the FP32
    // values as well as for the smaller 16-bit and 8-bit ones.
    rec.bias_addr = after(rec.scale_addr, size_t(c.c) * 4);
    rec.rshift_addr = after(rec.bias_addr, size_t(c.c) * 4);
    // The whole layout is checked against global memory first, so a case that stops does so for
    // its local memory plan and not for lack of room here.
    ASSERT_LE(after(rec.rshift_addr, size_t(c.c)) - base, cmodel_get_global_mem_size(0));
    rec.n = 1;
    rec.c = c.c;
    rec.h = c.h;
    rec.w = c.w;
    rec.shape_axis = rec.shape_axis_num = 1;
    rec.has_bias = 1;
    rec.input_sign = c.dtype == 2 ? 1 : 0;
    rec.scale_sign = rec.bias_sign = 1;
    rec.round_mode = 1;
    rec.dtype = c.dtype;
    cmd_id_node node{};
    // The query decides which outcome is expected, so both a kernel that refuses a size said to
    // fit and one that runs a size said not to fit are failures.
    if (fits) {
      testing::internal::CaptureStdout();
      EXPECT_EQ(0, backend_api_scale_global(&rec, sizeof(rec), &node));
      testing::internal::GetCapturedStdout();
    } else {
      // The 8-bit kernel checks its row slice alone, the float kernel its row and sample slices,
      // hence the two texts. Matching the text keeps some other assertion from passing as the
      // expected refusal.
      EXPECT_EXIT(IN_CHILD(backend_api_scale_global(&rec, sizeof(rec), &node)),
                  testing::ExitedWithCode(233),
                  fix8b ? "Assertion \"hslice > 0\" failed"
                        : "Assertion \"hslice > 0 && nslice > 0\" failed");
    }
  }
}

}  // namespace
