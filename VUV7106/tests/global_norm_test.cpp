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
#include "conv_mm_test_util.h"
#include "global_kernel_test_util.h"
#include "kernel_test_util.h"
#include "tpu_kernel.h"

extern "C" int backend_api_batchnorm(const void* param, int param_size, cmd_id_node* node);
extern "C" int backend_api_scale_global(const void* param, int param_size, cmd_id_node* node);

namespace {

using namespace global_kernel_test;

// The record as the core library lays it out.
#pragma pack(push, 1)
struct BatchnormRecord {
  uint8_t is_local_layer, pad[7];
  uint64_t input_addr, mean_addr, variance_addr, output_addr;
  int32_t n, c, h, w, if_relu;
  float relu_upper_limit;
  int32_t dtype, reserved;
};
#pragma pack(pop)
static_assert(sizeof(BatchnormRecord) == 72, "batch norm record: 72 bytes");
#pragma pack(push, 1)
struct ScaleRecord {
  uint64_t input_addr, scale_addr, bias_addr, rshift_addr, output_addr;
  int32_t n, c, h, w, shape_axis, shape_axis_num, has_bias, if_relu;
  float relu_upper_limit;
  int32_t input_sign, scale_sign, bias_sign, coeff_merged, round_mode, dtype, scale_version;
};
#pragma pack(pop)
static_assert(sizeof(ScaleRecord) == 104, "scale record: 104 bytes");

const char kOracle[] = R"PY(
def widen16(raw, code):
    if code == 0:
        return raw.view(np.float32).astype(np.float64)
    if code == 1:
        return raw.view(np.float16).astype(np.float64)
    return (raw.astype(np.uint32) << 16).view(np.float32).astype(np.float64)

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

uint64_t after(uint64_t a, size_t n) { return (a + n + 4095) / 4096 * 4096; }

std::vector<uint8_t> bytes_at(uint64_t a, size_t n) {
  const auto* p = static_cast<const uint8_t*>(tpu_global_mem_addr(a));
  return std::vector<uint8_t>(p, p + n);
}

class GlobalNorm : public testing::Test {
 protected:
  void SetUp() override {
    ensure_cmodel();
    set_cur_nodechip_idx(0);
    reset_kernel_node();
  }
  void TearDown() override { reset_kernel_node(); }
};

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
  };
  // clang-format on
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  std::mt19937 rng(123);
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    const Case& c = cases[i];
    const size_t xn = size_t(c.n) * c.c * c.h * c.w;
    const int es = esize(c.dtype);
    const uint64_t xa = tpu_global_mem_get_start_addr(), ma = after(xa, xn * es),
                   va = after(ma, size_t(c.c) * es), ya = after(va, size_t(c.c) * es);
    ASSERT_LE(ya + xn * es - xa, cmodel_get_global_mem_size(0)) << c.name;
    put_raw(xa, exact_values(rng, xn), c.dtype);
    put_raw(ma, exact_values(rng, c.c), c.dtype);
    put_raw(va, exact_values(rng, c.c), c.dtype);
    std::memset(tpu_global_mem_addr(ya), 0xEE, xn * es);
    BatchnormRecord rec;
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
    EXPECT_EQ(0, backend_api_batchnorm(&rec, sizeof(rec), &node)) << c.name;
    const std::string cd = oracle_case_dir(static_cast<int>(i));
    ASSERT_EQ(0, mkdir(dir.path(cd).c_str(), 0700));
    dir.write(cd + "x.raw", bytes_at(xa, xn * es));
    dir.write(cd + "m.raw", bytes_at(ma, size_t(c.c) * es));
    dir.write(cd + "v.raw", bytes_at(va, size_t(c.c) * es));
    dir.write(cd + "y.raw", bytes_at(ya, xn * es));
    dir.write_text(cd + "name.txt", c.name);
    char p[200];
    snprintf(p, sizeof(p), "n %d\nc %d\nh %d\nw %d\nrelu %d\nlimit_x1000 %d\ndtype %d\n", c.n,
             c.c, c.h, c.w, c.relu, static_cast<int>(c.limit * 1000), c.dtype);
    dir.write_text(cd + "params.txt", p);
  }
  ASSERT_TRUE(dir.run(kOracle)) << "the oracle failed";
  const std::vector<char> text = dir.read<char>("fails.txt");
  EXPECT_EQ("", std::string(text.begin(), text.end()));

  // One channel row per NPU over 2500 lane rows does not fit a buffer.
  BatchnormRecord rec;
  std::memset(&rec, 0, sizeof(rec));
  const uint64_t base = tpu_global_mem_get_start_addr();
  rec.input_addr = rec.output_addr = base;
  rec.mean_addr = rec.variance_addr = base + (1 << 20);
  rec.n = rec.h = rec.w = 1;
  rec.c = 64 * 2500;
  rec.dtype = kF16;
  cmd_id_node node{};
  EXPECT_EXIT(IN_CHILD(backend_api_batchnorm(&rec, sizeof(rec), &node)),
              testing::ExitedWithCode(233), "bn_split_nh_par: Assertion \"0\" failed");
}

// Float scale: numpy broadcasting of the coefficients over the dimensions
// they do not cover; merged coefficients hold k scales then k biases per
// NPU row.
const char kScaleOracle[] = R"PY(
def widen16(raw, code):
    if code == 0:
        return raw.view(np.float32).astype(np.float64)
    if code == 1:
        return raw.view(np.float16).astype(np.float64)
    return (raw.astype(np.uint32) << 16).view(np.float32).astype(np.float64)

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
  };
  // clang-format on
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  std::mt19937 rng(1123);
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    const Case& c = cases[i];
    const int dims[4] = {c.n, c.c, c.h, c.w};
    const int first = c.axis < 0 ? c.axis + 4 : c.axis;
    const int count = c.axis_num < 0 ? 4 - first : c.axis_num;
    size_t sn = 1;
    for (int d = first; d < first + count; ++d) sn *= dims[d];
    if (c.merged) sn = size_t(std::min(c.c, 64)) * 2 * ((c.c + 63) / 64);
    const size_t xn = size_t(c.n) * c.c * c.h * c.w;
    const int es = esize(c.dtype);
    const uint64_t xa = tpu_global_mem_get_start_addr(), sa = after(xa, xn * es),
                   ba = after(sa, sn * es), ya = after(ba, sn * es);
    ASSERT_LE(ya + xn * es - xa, cmodel_get_global_mem_size(0)) << c.name;
    put_raw(xa, exact_values(rng, xn), c.dtype);
    put_raw(sa, exact_values(rng, sn), c.dtype);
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
    snprintf(p, sizeof(p),
             "n %d\nc %d\nh %d\nw %d\naxis %d\naxis_num %d\nbias %d\nrelu %d\nmerged %d\ndtype %d\n",
             c.n, c.c, c.h, c.w, c.axis, c.axis_num, c.bias, c.relu, c.merged, c.dtype);
    dir.write_text(cd + "params.txt", p);
  }
  ASSERT_TRUE(dir.run(kScaleOracle)) << "the oracle failed";
  const std::vector<char> text = dir.read<char>("fails.txt");
  EXPECT_EQ("", std::string(text.begin(), text.end()));
}

}  // namespace
