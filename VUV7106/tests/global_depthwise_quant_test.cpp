// The 8-bit depthwise kernels through backend_api_conv_global on the C
// model: results bit-exact against an int64 numpy model (sum, bias, ReLU,
// right shift with the rounding mode, saturation, upper clamp), the four
// printed plan lines against a Python transcription of the planner, the
// parallel sections free of conflicts, and the planner's fatal paths.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "backend_kernels.h"
#include "backend_test_util.h"
#include "conv_mm_test_util.h"
#include "conv_param_records.h"
#include "global_kernel_test_util.h"
#include "kernel_test_util.h"
#include "parallel_section_checker.h"
#include "tpu_kernel.h"

extern "C" int backend_api_conv_global(const void* param, int param_size,
                                       const local_tensor_spec* in, const local_tensor_spec* out,
                                       cmd_id_node* node);

namespace {

using namespace global_kernel_test;

// Compiler type codes.
constexpr int kI8 = 2, kU8 = 3, kI16 = 4, kU16 = 5, kI32 = 6, kU32 = 7;

struct DwQCase {
  const char* name;
  int n, c, h, w, kh, kw, sh, sw, dh, dw, pt, pb, pl, pr;
  int has_bias, relu, limit, rshift, round_mode;  // round_mode: compiler code
  int in_signed, w_signed, b_signed, out_type;
  bool run;  // false: plan lines only, commands not executed
};

conv_global_spec_t record_of(const DwQCase& c) {
  conv_global_spec_t r;
  std::memset(&r, 0, sizeof(r));
  conv_common_spec& m = r.common;
  m.groups = m.input_c = m.output_c = c.c;
  m.kh = c.kh;
  m.kw = c.kw;
  m.stride_h = c.sh;
  m.stride_w = c.sw;
  m.dh = c.dh;
  m.dw = c.dw;
  m.pad_h_t = c.pt;
  m.pad_h_b = c.pb;
  m.pad_w_l = c.pl;
  m.pad_w_r = c.pr;
  m.has_bias = c.has_bias;
  m.if_relu = c.relu;
  m.relu_limit = static_cast<float>(c.limit);
  m.rshift = c.rshift;
  m.round_mode = c.round_mode;
  m.bias_sign = c.b_signed;
  return r;
}

int out_size(int code) { return code == kI8 || code == kU8 ? 1 : code == kI16 || code == kU16 ? 2 : 4; }

const char kOracle[] = R"PY(
LMS, BANKS, NPU, EU32 = 256 * 1024, 16, 64, 16
BANK = LMS // BANKS

def up(a, b):
    return -(-a // b)

def al(a, b):
    return up(a, b) * b

def afs(elems, size):
    return al(elems, 64 // size) * size

OSIZE = {2: 1, 3: 1, 4: 2, 5: 2, 6: 4, 7: 4}

# The planner of the symmetric kernel, written out from its description.
def plan(p):
    c, kh, kw = p['c'], p['kh'], p['kw']
    ikh, ikw = (kh - 1) * p['dh'] + 1, (kw - 1) * p['dw'] + 1
    oh = (p['h'] + p['pt'] + p['pb'] - ikh) // p['sh'] + 1
    ow = (p['w'] + p['pl'] + p['pr'] - ikw) // p['sw'] + 1
    hb = p['has_bias']
    def T(cps):
        return kh * kw * cps + (4 * cps if hb else 0)
    cpn = up(c, NPU)
    cps, csecs, cslice = cpn, 1, c
    while cslice > 65535 or (T(cps) >= BANK * (BANKS - 4) and cps >= 2):
        csecs = (cpn - 1) // (cps - 1) + 1
        cps = (cpn - 1) // csecs + 1
        cslice = cps * NPU
    anysigned = p['in_signed'] or p['w_signed'] or p['b_signed']
    bsize = 4 if (p['relu'] and p['out_type'] == 5 and anysigned) else OSIZE[p['out_type']]
    coeff = al(T(cps), BANK)
    def fit(i, o):
        return 2 * al(cps * afs(i, 1), BANK) + 2 * al(cps * afs(o, bsize), BANK) + coeff <= LMS
    hsecs = wsecs = 1
    if not fit(p['h'] * p['w'], oh * ow):
        ok = False
        if ow > 1:
            k = (cps * afs(p['h'] * p['w'], 1) + cps * afs(oh * ow, bsize)) // (LMS - coeff) + 1
            k = min(k, ow)
            while True:
                st = (ow - 1) // k
                if fit(p['h'] * (ikw + p['sw'] * st), oh * (st + 1)):
                    ok = True
                    break
                if st == 0:
                    break
                k += 1
            wsecs = k
        if not ok:
            wsecs = ow
            k = 1
            while True:
                st = (oh - 1) // k
                if fit((ikh + p['sh'] * st) * ikw, st + 1):
                    break
                assert st > 0
                k += 1
            hsecs = k
    return ('[DBG] nsecs=%d  nslice=1\n[DBG] csecs=%d  cslice=%d\n[DBG] hsecs=%d  hslice=%d\n'
            '[DBG] wsecs=%d  wslice=%d\n') % (p['n'], csecs, c if csecs == 1 else cps * NPU,
                                            hsecs, up(oh, hsecs), wsecs, up(ow, wsecs))

def rround(v, s, mode):
    # mode: the compiler's rounding code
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

LIMITS = {2: (-128, 127), 3: (0, 255), 4: (-32768, 32767), 5: (0, 65535),
          6: (-2 ** 31, 2 ** 31 - 1), 7: (0, 2 ** 32 - 1)}
RAW = {1: np.uint8, 2: np.uint16, 4: np.uint32}

fails = []
for d in sorted(x for x in os.listdir('.') if x.startswith('case')):
    p = params(d)
    name = open(os.path.join(d, 'name.txt')).read()
    got_dbg = open(os.path.join(d, 'dbg.txt')).read()
    want_dbg = plan(p)
    if got_dbg != want_dbg:
        fails.append('%s: plan lines\n%s\ninstead of\n%s' % (name, got_dbg, want_dbg))
    if not p['run']:
        continue
    n, c, h, w, kh, kw = p['n'], p['c'], p['h'], p['w'], p['kh'], p['kw']
    x = rd(d, 'x.raw', np.int8 if p['in_signed'] else np.uint8).astype(np.int64).reshape(n, c, h, w)
    k = rd(d, 'w.raw', np.int8 if p['w_signed'] else np.uint8).astype(np.int64).reshape(c, kh, kw)
    b = rd(d, 'b.raw', np.int32 if p['b_signed'] else np.uint32).astype(np.int64)
    xp = np.pad(x, ((0, 0), (0, 0), (p['pt'], p['pb']), (p['pl'], p['pr'])))
    ikh, ikw = (kh - 1) * p['dh'] + 1, (kw - 1) * p['dw'] + 1
    oh = (xp.shape[2] - ikh) // p['sh'] + 1
    ow = (xp.shape[3] - ikw) // p['sw'] + 1
    acc = np.zeros((n, c, oh, ow), np.int64)
    for i in range(kh):
        for j in range(kw):
            r0, c0 = i * p['dh'], j * p['dw']
            win = xp[:, :, r0:r0 + p['sh'] * (oh - 1) + 1:p['sh'], c0:c0 + p['sw'] * (ow - 1) + 1:p['sw']]
            acc += win * k[None, :, i, j, None, None]
    if p['has_bias']:
        acc += b[None, :, None, None]
    if p['relu']:
        acc = np.maximum(acc, 0)
    acc = rround(acc, p['rshift'], p['round_mode'])
    lo, hi = LIMITS[p['out_type']]
    acc = np.clip(acc, lo, hi)
    if p['relu'] and p['limit'] > 0:
        acc = np.minimum(acc, p['limit'])
    size = OSIZE[p['out_type']]
    want = (acc % (1 << (8 * size))).astype(np.int64)
    got = rd(d, 'got.raw', RAW[size]).astype(np.int64).reshape(want.shape)
    bad = got != want
    if bad.any():
        fails.append('%s: %d of %d differ, first at %s: got %d want %d' % (
            name, bad.sum(), bad.size, np.argwhere(bad)[0], got[bad][0], want[bad][0]))
open('fails.txt', 'w').write('\n'.join(fails))
)PY";

class GlobalDepthwiseQuant : public testing::Test {
 protected:
  void SetUp() override {
    ensure_cmodel();
    set_cur_nodechip_idx(0);
    reset_kernel_node();
  }
  void TearDown() override { reset_kernel_node(); }

  void run_case(const OracleDir& dir, int index, const DwQCase& c, std::mt19937& rng) {
    const int kh_ext = (c.kh - 1) * c.dh + 1, kw_ext = (c.kw - 1) * c.dw + 1;
    const int oh = (c.h + c.pt + c.pb - kh_ext) / c.sh + 1;
    const int ow = (c.w + c.pl + c.pr - kw_ext) / c.sw + 1;
    const size_t xcount = size_t(c.n) * c.c * c.h * c.w, wcount = size_t(c.c) * c.kh * c.kw;
    const size_t ycount = size_t(c.n) * c.c * oh * ow;
    std::uniform_int_distribution<int> byte(0, 255), bias(-3000, 3000);
    std::vector<uint8_t> x(c.run ? xcount : 0), w(c.run ? wcount : 0);
    std::vector<int32_t> b(c.run ? c.c : 0);
    for (auto& v : x) v = static_cast<uint8_t>(byte(rng));
    for (auto& v : w) v = static_cast<uint8_t>(byte(rng));
    for (auto& v : b) v = c.b_signed ? bias(rng) : bias(rng) + 3000;
    auto align = [](uint64_t a) { return (a + 255) / 256 * 256; };
    const uint64_t xa = tpu_global_mem_get_start_addr();
    const uint64_t wa = align(xa + xcount), ba = align(wa + wcount);
    const uint64_t ya = align(ba + 4 * size_t(c.c));
    if (c.run) {
      ASSERT_LE(ya + ycount * out_size(c.out_type) - xa, cmodel_get_global_mem_size(0)) << c.name;
      std::memcpy(tpu_global_mem_addr(xa), x.data(), x.size());
      std::memcpy(tpu_global_mem_addr(wa), w.data(), w.size());
      std::memcpy(tpu_global_mem_addr(ba), b.data(), 4 * b.size());
      std::memset(tpu_global_mem_addr(ya), 0xEE, ycount * out_size(c.out_type));
    }
    const conv_global_spec_t rec = record_of(c);
    const local_tensor_spec in[3] = {
        tensor(xa, c.in_signed ? kI8 : kU8, {c.n, c.c, c.h, c.w}),
        tensor(wa, c.w_signed ? kI8 : kU8), tensor(ba, c.b_signed ? kI32 : kU32)};
    const local_tensor_spec out[1] = {tensor(ya, c.out_type)};
    cmd_id_node node{};
    if (!c.run) forbid_atomic_cmodel();
    testing::internal::CaptureStdout();
    {
      ParallelSectionChecker checker;
      EXPECT_EQ(0, backend_api_conv_global(&rec, sizeof(rec), in, out, &node)) << c.name;
      std::string text;
      for (const auto& line : checker.conflicts()) text += line + "\n";
      EXPECT_EQ("", text) << c.name;
    }
    const std::string dbg = testing::internal::GetCapturedStdout();
    if (!c.run) use_atomic_cmodel();

    const std::string cd = oracle_case_dir(index);
    ASSERT_EQ(0, mkdir(dir.path(cd).c_str(), 0700));
    dir.write(cd + "x.raw", x);
    dir.write(cd + "w.raw", w);
    dir.write(cd + "b.raw", b);
    if (c.run) {
      const auto* yp = static_cast<const uint8_t*>(tpu_global_mem_addr(ya));
      dir.write(cd + "got.raw", std::vector<uint8_t>(yp, yp + ycount * out_size(c.out_type)));
    }
    dir.write_text(cd + "dbg.txt", dbg);
    dir.write_text(cd + "name.txt", c.name);
    std::string p;
    const std::pair<const char*, int> kv[] = {
        {"n", c.n},   {"c", c.c},   {"h", c.h},   {"w", c.w},   {"kh", c.kh}, {"kw", c.kw},
        {"sh", c.sh}, {"sw", c.sw}, {"dh", c.dh}, {"dw", c.dw}, {"pt", c.pt}, {"pb", c.pb},
        {"pl", c.pl}, {"pr", c.pr}, {"has_bias", c.has_bias}, {"relu", c.relu},
        {"limit", c.limit}, {"rshift", c.rshift}, {"round_mode", c.round_mode},
        {"in_signed", c.in_signed}, {"w_signed", c.w_signed}, {"b_signed", c.b_signed},
        {"out_type", c.out_type}, {"run", c.run ? 1 : 0}};
    for (const auto& e : kv) p += std::string(e.first) + " " + std::to_string(e.second) + "\n";
    dir.write_text(cd + "params.txt", p);
  }

  void run_cases(const std::vector<DwQCase>& cases) {
    REQUIRE_NUMPY();
    OracleDir dir;
    ASSERT_TRUE(dir.ok());
    std::mt19937 rng(108);
    for (size_t i = 0; i < cases.size(); ++i) run_case(dir, static_cast<int>(i), cases[i], rng);
    ASSERT_TRUE(dir.run(kOracle)) << "the oracle failed";
    const std::vector<char> text = dir.read<char>("fails.txt");
    EXPECT_EQ("", std::string(text.begin(), text.end()));
  }
};

TEST_F(GlobalDepthwiseQuant, SmallLayerPrintsItsOneSlicePlan) {
  const DwQCase c{"", 1, 65, 8, 8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 3, 0, 1, 1, 1, kI8, true};
  const uint64_t base = tpu_global_mem_get_start_addr();
  const conv_global_spec_t rec = record_of(c);
  const local_tensor_spec in[3] = {tensor(base, kI8, {1, 65, 8, 8}), tensor(base, kI8),
                                   tensor(base, kI32)};
  const local_tensor_spec out[1] = {tensor(base + (1 << 20), kI8)};
  cmd_id_node node{};
  testing::internal::CaptureStdout();
  EXPECT_EQ(0, backend_api_conv_global(&rec, sizeof(rec), in, out, &node));
  EXPECT_EQ(
      "[DBG] nsecs=1  nslice=1\n[DBG] csecs=1  cslice=65\n[DBG] hsecs=1  hslice=8\n"
      "[DBG] wsecs=1  wslice=8\n",
      testing::internal::GetCapturedStdout());
}

// clang-format off
TEST_F(GlobalDepthwiseQuant, SymmetricMatchesTheIntegerModelAndThePlan) {
  run_cases({
      // name                                n  c    h   w     kh kw sh sw dh dw pt pb pl pr bias relu lim rsh rnd is iw ib out  run
      {"INT8 65 channels 3x3 pad 1",          1, 65,  8,  8,    3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1,  0,   0,  3,  0, 1, 1, 1, kI8,  true},
      {"UINT8 by INT8, relu clamp at 100",    2, 63,  9, 10,    3, 3, 2, 2, 1, 1, 0, 1, 2, 0, 1,  1, 100,  5,  3, 0, 1, 1, kU8,  true},
      {"dilation 2, no bias, INT16",          2, 130, 11, 9,    3, 2, 1, 3, 2, 2, 2, 1, 1, 3, 0,  0,   0,  0,  0, 1, 1, 0, kI16, true},
      {"unsigned operands into UINT16",       1, 70,  7,  7,    5, 5, 1, 1, 1, 1, 2, 2, 2, 2, 1,  0,   0,  2,  2, 0, 0, 0, kU16, true},
      {"signed relu into UINT16 via INT32",   1, 64,  6,  6,    3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1,  1,   0,  1,  6, 1, 1, 1, kU16, true},
      {"round up and down, INT32 out",        1, 64,  5,  5,    3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1,  0,   0,  4,  8, 1, 0, 1, kI32, true},
      {"columns split",                       1, 63,  3, 30000, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1,  0,   0,  7,  9, 1, 1, 1, kI8,  true},
      {"rows split with one-column slices",   1, 64, 50000, 1,  3, 1, 1, 1, 1, 1, 1, 1, 0, 0, 1,  0,   0,  0,  0, 1, 1, 1, kI32, true},
      {"65600 channels in two C sections",    1, 65600, 1, 1,   1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1,  1,   0,  1,  1, 1, 1, 1, kU8,  true},
      {"45x45 kernels over 12 banks",         1, 6250, 15, 15, 45, 45, 1, 1, 1, 1, 15, 15, 15, 15, 1, 0, 0, 8,  0, 1, 1, 1, kI8,  true},
      {"large plane, rows and columns",       2, 200, 300, 400, 7, 7, 2, 2, 1, 1, 3, 3, 3, 3, 1,  0,   0,  8,  0, 1, 1, 1, kI8,  false},
  });
}
// clang-format on

// Refusals: every one ends the process with its line and status 233.
TEST_F(GlobalDepthwiseQuant, PlannerFailuresEndWithTheirLine) {
  struct Fatal {
    const char* name;
    DwQCase conv;
    int quant_mode;
    const char* message;
  };
  // clang-format off
  const Fatal cases[] = {
      {"weights of one channel per lane over 12 banks",
       {"", 1, 2, 450, 450, 450, 450, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, kI8, false}, 0,
       "Fail to split depthwise_fix8b: wsize=202500, bsize=0"},
      {"no slice fits",
       {"", 1, 64, 3, 40000, 3, 40000, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, kI32, false}, 0,
       "depthwise_fix8b_data_split: Assertion \"valid\" failed"},
      {"quant_mode 1 with two C sections",
       {"", 1, 65600, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 1, kI32, false}, 1,
       "Not implement.*nodechip_depthwise_fix8b_normal: Assertion \"0\" failed"},
  };
  // clang-format on
  for (const Fatal& f : cases) {
    conv_global_spec_t rec = record_of(f.conv);
    rec.merge_weight_bias = f.quant_mode;
    const uint64_t base = tpu_global_mem_get_start_addr();
    const local_tensor_spec in[3] = {
        tensor(base, kI8, {f.conv.n, f.conv.c, f.conv.h, f.conv.w}), tensor(base, kI8),
        tensor(base, kI32)};
    const local_tensor_spec out[1] = {tensor(base, f.conv.out_type)};
    cmd_id_node node{};
    EXPECT_EXIT(IN_CHILD(forbid_atomic_cmodel();
                         backend_api_conv_global(&rec, sizeof(rec), in, out, &node)),
                testing::ExitedWithCode(233), f.message)
        << f.name;
  }
}

}  // namespace
