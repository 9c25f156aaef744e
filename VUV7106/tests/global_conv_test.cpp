// The global convolution entry on the C model: float convolutions through
// backend_api_conv_global against PyTorch's conv2d, the printed slice plan
// and buffer lines against a Python transcription of the planner, and the
// entry's fatal paths.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "backend_kernels.h"
#include "backend_test_util.h"
#include "conv_group_packs.h"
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

struct ConvCase {
  const char* name;
  int n, ic, ih, iw, oc, groups, kh, kw, sh, sw, dh, dw, pt, pb, pl, pr;
  int has_bias, relu;
  float relu_limit;
  int in_type, out_type;
  int bias_type = kF32;  // the compiler leaves the bias FP32 for 16-bit data
  int fold = 0;          // use_3ic_optimize: taps of the folded axes moved into channels
};

conv_global_spec_t record_of(const ConvCase& c) {
  conv_global_spec_t r;
  std::memset(&r, 0, sizeof(r));
  conv_common_spec& m = r.common;
  m.groups = c.groups;
  m.input_c = c.ic;
  m.output_c = c.oc;
  set_conv_window(m, c);
  m.relu_limit = c.relu_limit;
  m.use_3ic_optimize = c.fold;
  return r;
}

// The oracle: PyTorch in float64 for the values, and the planner written
// out again from its description for the "[DBG]" lines.
const char kOracle[] = R"PY(
import torch
import torch.nn.functional as F

LMS, BANKS, NPU = 256 * 1024, 16, 64
BANK = LMS // BANKS

def up(a, b):
    return -(-a // b)

def al(a, b):
    return up(a, b) * b

def feat(elems, code):
    sz = 4 if code == 0 else 2
    return al(elems, 64 // sz) * sz

def packs(p):
    # 16-bit groups computed P a convolution: P divides the groups, P * icg
    # fills at most one run of 32 and P * icg, P * ocg divide the 64 lanes.
    G = p['groups']
    icg, ocg = p['ic'] // G, p['oc'] // G
    if (p['in_type'] == 0 or G <= 1 or (icg == 1 and ocg == 1) or p['sh'] > 15 or p['sw'] > 15
            or (p['kh'] >= 2 and p['dh'] >= 16) or (p['kw'] >= 2 and p['dw'] >= 16)):
        return 1
    return next((q for q in range(G, 1, -1) if G % q == 0 and q * icg <= 32
                 and 64 % (q * icg) == 0 and 64 % (q * ocg) == 0), 1)

def plan(p):
    G = p['groups'] // packs(p)
    icg, ocg = p['ic'] // G, p['oc'] // G
    icp = icg if p['in_type'] == 0 else al(icg, 32)
    ikh = (p['kh'] - 1) * p['dh'] + 1
    ikw = (p['kw'] - 1) * p['dw'] + 1
    oh = (p['ih'] + p['pt'] + p['pb'] - ikh) // p['sh'] + 1
    ow = (p['iw'] + p['pl'] + p['pr'] - ikw) // p['sw'] + 1
    wb = icp * p['kh'] * p['kw'] * (4 if p['in_type'] == 0 else 2)
    bb = 4 if p['has_bias'] else 0
    sp = p['sh'] > 15 or p['sw'] > 15
    ok = BANK * (BANKS - (6 if sp else 4)) // (wb + bb)
    ocsecs = min((ocg - 1) // (ok * NPU) + 1, 65535)
    oc0 = (ocg - 1) // ocsecs + 1
    coeff = (wb + bb) * up(oc0, NPU)
    def fit(i, o):
        return (al(coeff, BANK) + (4 if sp else 2) * al(up(icg, NPU) * feat(i, p['in_type']), BANK) +
                2 * al(up(oc0, NPU) * feat(o, p['out_type']), BANK)) <= LMS
    ohsecs = owsecs = 1
    if not fit(p['ih'] * p['iw'], oh * ow):
        cols = True
        if oh > 1:
            isz = up(icg, NPU) * feat(p['ih'] * p['iw'], p['in_type'])
            osz = up(oc0, NPU) * feat(oh * ow, p['out_type'])
            k = min((isz + osz) // (LMS - al(coeff, BANK)) + 1, oh)
            while True:
                s = (oh - 1) // k + 1
                if fit((ikh + (s - 1) * p['sh']) * p['iw'], oh * ow if sp else s * ow):
                    ohsecs, cols = k, False
                    break
                if s == 1:
                    ohsecs = k
                    break
                k += 1
        if cols:
            k = 1
            while not fit(ikh * (ikw + ((ow - 1) // k) * p['sw']), ow if sp else (ow - 1) // k + 1):
                k += 1
            owsecs = k
    ocslice = al(oc0, NPU) if ocsecs >= 2 else oc0
    ohs, ows = (oh - 1) // ohsecs + 1, (ow - 1) // owsecs + 1
    ihs = min(p['ih'], ikh + (ohs - 1) * p['sh'])
    iws = min(p['iw'], ikw + (ows - 1) * p['sw'])
    wsize = up(ocslice, NPU) * icp * p['kh'] * p['kw'] * (4 if p['in_type'] == 0 else 2)
    bsize = 4 * up(ocslice, NPU) if p['has_bias'] else 0
    isize = up(icg, NPU) * feat(ihs * iws, p['in_type'])
    osize = up(ocslice, NPU) * feat(ohs * ows, 0 if sp else p['out_type'])
    a = [al(wsize + bsize, BANK)]
    if sp:
        a = [al(al(a[0] + isize, BANK) + isize, BANK)]
    a.append(al(a[0] + isize, BANK))
    a.append(al(a[1] + isize, BANK))
    a.append(al(a[2] + osize, BANK))
    lines = ['[DBG] nsecs=%d  nslice=%d' % (p['n'], 1), '[DBG] ocsecs=%d  ocslice=%d' % (ocsecs, ocslice),
             '[DBG] ohsecs=%d  ohslice=%d' % (ohsecs, ohs), '[DBG] owsecs=%d  owslice=%d' % (owsecs, ows),
             '[DBG] weight   local addr = 0x%5x, bank id = %d' % (0, 0)]
    for name, v in zip(['in  ping', 'in  pong', 'out ping', 'out pong'], a):
        lines.append('[DBG] %s local addr = 0x%5x, bank id = %d' % (name, v, v // BANK))
    return '\n'.join(lines) + '\n'

# The float depthwise kernel: channel sections whose weights fit two banks,
# then whole samples, else row slices, else column slices of one row. Its
# pipeline takes one section per slice plus two, and one more per channel
# section when a 16-bit layer's FP32 bias is converted.
def dw_sections(p):
    B = 2 * BANK
    es = 4 if p['in_type'] == 0 else 2
    eu = 64 // es
    c, n = p['ic'], p['n']
    ikh = (p['kh'] - 1) * p['dh'] + 1
    ikw = (p['kw'] - 1) * p['dw'] + 1
    oh = (p['ih'] + p['pt'] + p['pb'] - ikh) // p['sh'] + 1
    ow = (p['iw'] + p['pl'] + p['pr'] - ikw) // p['sw'] + 1
    cmax = B // (p['kh'] * p['kw'] * es)
    cpn = up(c, NPU)
    if cpn <= cmax:
        csecs = 1
    else:
        cs = (cpn - 1) // cmax + 1
        csecs = up(c, ((cpn - 1) // cs + 1) * NPU)
    d = min(cpn, cmax)
    ns = min(B // (d * feat(p['ih'] * p['iw'], p['in_type'])), B // (d * feat(oh * ow, p['in_type'])), n)
    ohs, ows = oh, ow
    if ns < 1:
        ns = 1
        x = B // (es * d) - eu + 1
        if x // p['iw'] >= ikh:
            ohs = min((x // p['iw'] - ikh) // p['sh'] + 1, x // ow)
        else:
            assert x // ikh >= ikw
            ohs, ows = 1, min(x, (x // ikh - ikw) // p['sw'] + 1)
    cast = p['has_bias'] and p['bias_type'] != p['in_type']
    return csecs * up(n, ns) * up(oh, ohs) * up(ow, ows) + 2 + (csecs if cast else 0)

def widen(raw, code):
    if code == 0:
        return raw.view(np.float32).astype(np.float64)
    if code == 1:
        return raw.view(np.float16).astype(np.float64)
    return (raw.astype(np.uint32) << 16).view(np.float32).astype(np.float64)

fails = []
for d in sorted(x for x in os.listdir('.') if x.startswith('case')):
    p = params(d)
    name = open(os.path.join(d, 'name.txt')).read()
    x = rd(d, 'x.f32', np.float32).astype(np.float64).reshape(p['n'], p['ic'], p['ih'], p['iw'])
    icg = p['ic'] // p['groups']
    w = rd(d, 'w.f32', np.float32).astype(np.float64).reshape(p['oc'], icg, p['kh'], p['kw'])
    b = rd(d, 'b.f32', np.float32).astype(np.float64) if p['has_bias'] else None
    def run(x, w, b):
        t = lambda a: None if a is None else torch.from_numpy(a)
        y = F.conv2d(F.pad(t(x), (p['pl'], p['pr'], p['pt'], p['pb'])), t(w), t(b),
                     (p['sh'], p['sw']), 0, (p['dh'], p['dw']), p['groups']).numpy()
        return y
    want = run(x, w, b)
    mag = run(abs(x), abs(w), None if b is None else abs(b))
    if p['relu']:
        want = np.maximum(want, 0)
    if p['limit_x1000'] > 0:
        want = np.minimum(want, p['limit_x1000'] / 1000.0)
    oc = p['out_type']
    got = widen(rd(d, 'got.raw', {0: np.uint32}.get(oc, np.uint16)), oc).reshape(want.shape)
    # FP32 sums stay within 2^-20 of the magnitude sum; a 16-bit result
    # adds its own rounding of half an ulp.
    rtol = 2.0 ** -19 + (0 if oc == 0 else (2.0 ** -10 if oc == 1 else 2.0 ** -7))
    if p['groups'] == p['ic'] == p['oc'] > 1 and oc != 0:
        # The depthwise engine narrows its sum to 16 bits after every term.
        rtol = 2.0 ** -19 + (p['kh'] * p['kw'] + 1) * (2.0 ** -11 if oc == 1 else 2.0 ** -8)
    bad = np.abs(got - want) > rtol * mag + 1e-30
    if bad.any():
        fails.append('%s: %d of %d differ, first at %s: got %r want %r' % (
            name, bad.sum(), bad.size, np.argwhere(bad)[0], got[bad][0], want[bad][0]))
    depthwise = p['groups'] == p['ic'] == p['oc'] > 1
    if p['fold']:
        continue  # a plan of its own, judged by its values and cycles
    want_dbg = '' if depthwise else plan(p)
    got_dbg = open(os.path.join(d, 'dbg.txt')).read()
    if depthwise and int(open(os.path.join(d, 'sections.txt')).read()) != dw_sections(p):
        fails.append('%s: %s parallel sections instead of %d' % (
            name, open(os.path.join(d, 'sections.txt')).read(), dw_sections(p)))
    if got_dbg != want_dbg:
        fails.append('%s: plan lines\n%s\ninstead of\n%s' % (name, got_dbg, want_dbg))
open('fails.txt', 'w').write('\n'.join(fails))
)PY";

class GlobalConv : public OnCmodel {
 protected:
  // Runs one case through the entry and leaves its files for the oracle;
  // the estimated cycles of its commands go to cycles.
  void run_case(const OracleDir& dir, int index, const ConvCase& c, std::mt19937& rng,
                uint64_t* cycles) {
    const int icg = c.ic / c.groups;
    // Depthwise weights stay one kh x kw kernel per channel.
    const bool depthwise = c.groups == c.ic && c.ic == c.oc && c.ic > 1;
    // A fold makes input channel i, tap k of its K folded taps channel
    // i * K + k of a K times smaller kernel.
    const bool fh = (c.fold & 1) != 0, fw = (c.fold & 2) != 0;
    const int K = (fh ? c.kh : 1) * (fw ? c.kw : 1);
    const int chans = icg * K;
    const int icp = c.in_type == kF32 || depthwise ? chans : (chans + 31) / 32 * 32;
    const int ikh = (c.kh - 1) * c.dh + 1, ikw = (c.kw - 1) * c.dw + 1;
    const int oh = (c.ih + c.pt + c.pb - ikh) / c.sh + 1, ow = (c.iw + c.pl + c.pr - ikw) / c.sw + 1;
    const std::vector<float> x = exact_values(rng, size_t(c.n) * c.ic * c.ih * c.iw);
    const std::vector<float> w = exact_values(rng, size_t(c.oc) * icg * c.kh * c.kw);
    const std::vector<float> b = exact_values(rng, c.oc);
    // Weights as the kernel reads them: FP32 per output channel
    // (icg, kh, kw); 16-bit in rows of 32 input channels per kernel point.
    // With a stride above 15 the kernel is cut into blocks of V rows (the
    // largest of 15 .. 1 dividing kh) and U columns, stored block after block.
    auto block = [](int k, bool big) {
      int v = big ? 15 : k;
      while (big && k % v != 0) --v;
      return v;
    };
    const int bh = fh ? 1 : block(c.kh, c.sh > 15), bw = fw ? 1 : block(c.kw, c.sw > 15);
    const int nbw = fw ? 1 : c.kw / bw, bhw = bh * bw;
    // 16-bit groups computed together sit side by side in one run of 32 (a
    // folded layer has one group).
    const int ocg = c.oc / c.groups;
    const int packs = conv16_group_packs(esize(c.in_type), c.groups, icg, ocg, c.kh, c.kw, c.sh,
                                         c.sw, c.dh, c.dw);
    std::vector<float> wdev(size_t(c.oc) * icp * c.kh * c.kw / K, 0.0f);
    for (int o = 0; o < c.oc; ++o)
      for (int i = 0; i < icg; ++i)
        for (int y = 0; y < c.kh; ++y)
          for (int x = 0; x < c.kw; ++x) {
            const float v = w[((size_t(o) * icg + i) * c.kh + y) * c.kw + x];
            const int ry = fh ? 0 : y, rx = fw ? 0 : x;
            const int ch = i * K + (fh ? y * (fw ? c.kw : 1) : 0) + (fw ? x : 0);
            const size_t blk = size_t(ry / bh) * nbw + rx / bw;
            const int q = (ry % bh) * bw + rx % bw;
            const size_t base = (blk * c.oc + o) * icp * bhw;
            const int at = ch + (o / ocg) % packs * icg;
            if (c.in_type == kF32 || depthwise)
              wdev[base + size_t(ch) * bhw + q] = v;
            else
              wdev[base + ((at / 32) * bhw + q) * 32 + at % 32] = v;
          }
    auto align = [](uint64_t a) { return (a + 255) / 256 * 256; };
    const uint64_t xa = tpu_global_mem_get_start_addr();
    const uint64_t wa = align(xa + x.size() * esize(c.in_type));
    const uint64_t ba = align(wa + wdev.size() * esize(c.in_type));
    const uint64_t ya = align(ba + b.size() * 4);
    const size_t ycount = size_t(c.n) * c.oc * oh * ow;
    ASSERT_LE(ya + ycount * esize(c.out_type) - xa, cmodel_get_global_mem_size(0));
    put_raw(xa, x, c.in_type);
    put_raw(wa, wdev, c.in_type);
    put_raw(ba, b, c.bias_type);
    std::memset(tpu_global_mem_addr(ya), 0xEE, ycount * esize(c.out_type));

    const conv_global_spec_t rec = record_of(c);
    const local_tensor_spec in[3] = {tensor(xa, c.in_type, {c.n, c.ic, c.ih, c.iw}),
                                     tensor(wa, c.in_type), tensor(ba, c.bias_type)};
    const local_tensor_spec out[1] = {tensor(ya, c.out_type)};
    cmd_id_node node{};
    int sections = 0;
    testing::internal::CaptureStdout();
    {
      ParallelSectionChecker checker;
      const int rc = backend_api_conv_global(&rec, sizeof(rec), in, out, &node);
      EXPECT_EQ(0, rc) << c.name;
      sections = checker.sections();
      std::string text;
      for (const auto& x : checker.conflicts()) text += x + "\n";
      EXPECT_EQ("", text) << c.name;
    }
    const std::string dbg = testing::internal::GetCapturedStdout();

    const std::string cd = oracle_case_dir(index);
    ASSERT_EQ(0, mkdir(dir.path(cd).c_str(), 0700));
    dir.write(cd + "x.f32", x);
    dir.write(cd + "w.f32", w);
    dir.write(cd + "b.f32", b);
    const auto* yp = static_cast<const uint8_t*>(tpu_global_mem_addr(ya));
    dir.write(cd + "got.raw", std::vector<uint8_t>(yp, yp + ycount * esize(c.out_type)));
    dir.write_text(cd + "dbg.txt", dbg);
    dir.write_text(cd + "name.txt", c.name);
    dir.write_text(cd + "sections.txt", std::to_string(sections));
    std::string p;
    const std::pair<const char*, int> kv[] = {
        {"n", c.n},         {"ic", c.ic},       {"ih", c.ih},         {"iw", c.iw},
        {"oc", c.oc},       {"groups", c.groups}, {"kh", c.kh},       {"kw", c.kw},
        {"sh", c.sh},       {"sw", c.sw},       {"dh", c.dh},         {"dw", c.dw},
        {"pt", c.pt},       {"pb", c.pb},       {"pl", c.pl},         {"pr", c.pr},
        {"has_bias", c.has_bias}, {"relu", c.relu},
        {"limit_x1000", static_cast<int>(c.relu_limit * 1000)},
        {"in_type", c.in_type}, {"out_type", c.out_type}, {"bias_type", c.bias_type},
        {"fold", c.fold}};
    for (const auto& e : kv) p += std::string(e.first) + " " + std::to_string(e.second) + "\n";
    dir.write_text(cd + "params.txt", p);
    *cycles = node.cmd_id_cycle;
  }

  // The estimated cycles of each case go to cycles when it is given.
  void run_cases(const std::vector<ConvCase>& cases, std::vector<uint64_t>* cycles = nullptr) {
    REQUIRE_NUMPY();
    if (!python_torch_available()) GTEST_SKIP() << "torch is not available for " QY_TEST_PYTHON;
    OracleDir dir;
    ASSERT_TRUE(dir.ok());
    std::mt19937 rng(51);
    for (size_t i = 0; i < cases.size(); ++i) {
      uint64_t cyc = 0;
      run_case(dir, static_cast<int>(i), cases[i], rng, &cyc);
      if (cycles != nullptr) cycles->push_back(cyc);
    }
    ASSERT_TRUE(dir.run(kOracle)) << "the oracle failed";
    const std::vector<char> text = dir.read<char>("fails.txt");
    EXPECT_EQ("", std::string(text.begin(), text.end()));
  }
};

// clang-format off
TEST_F(GlobalConv, FloatConvolutionsMatchTorchAndThePlan) {
  run_cases({
      // name                                  n  ic  ih  iw  oc g kh kw sh sw dh dw pt pb pl pr bias relu limit in    out
      {"3x3 pad 1 with bias and relu",          2, 3,  9, 11,  8, 1, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0.f, kF32, kF32},
      {"groups, dilation, uneven padding",      1, 6,  8,  9,  4, 2, 3, 2, 2, 1, 2, 3, 2, 0, 1, 3, 1, 0, 0.f, kF32, kF32},
      {"upper clamp without relu, no bias",     1, 4,  6,  6,  5, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0.5f, kF32, kF32},
      {"oc over two slices of 64",              1, 3000, 3, 3, 70, 1, 3, 3, 1, 1, 1, 1, 0, 0, 0, 0, 1, 0, 0.f, kF32, kF32},
      {"rows split, batch of two",              2, 2, 150, 160, 3, 1, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0.f, kF32, kF32},
      {"one output row split in columns",       1, 1,  3, 40000, 2, 1, 3, 3, 1, 2, 1, 1, 0, 0, 1, 1, 1, 0, 0.f, kF32, kF32},
      {"FP16 groups of 40 channels, relu",      1, 80, 7,  6,  6, 2, 3, 3, 2, 1, 1, 1, 1, 1, 0, 2, 1, 1, 0.f, kF16, kF16},
      {"FP16 into FP32 with dilation",          2, 5,  9,  8,  3, 1, 2, 3, 1, 2, 2, 1, 0, 1, 1, 0, 1, 0, 0.f, kF16, kF32},
      {"BF16 relu and clamp at 1.5",            1, 33, 6,  7, 70, 1, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1.5f, kBF16, kBF16},
      {"stride 16 both ways, kernel 16",        2, 3, 40, 36,  5, 1, 16, 16, 16, 16, 1, 1, 0, 0, 0, 0, 1, 1, 0.f, kF32, kF32},
      {"stride 20 rows only, kernel 32x3",      1, 2, 70, 12,  4, 1, 32, 3, 20, 2, 1, 2, 3, 2, 1, 1, 1, 0, 0.f, kF32, kF32},
      {"stride 17 columns only, dilation",      1, 4, 9, 60,  3, 1, 3, 16, 1, 17, 2, 1, 1, 1, 2, 0, 1, 0, 2.f, kF32, kF32},
      {"FP16 stride 16 both ways into FP16",    1, 40, 33, 33, 6, 2, 16, 16, 16, 16, 1, 1, 0, 0, 0, 0, 1, 1, 0.f, kF16, kF16},
  });
}

// Few input channels with the taps of the folded axes in channels: the
// values against torch, and the estimated cycles against the same layer
// unfolded. A 16-bit engine reads 32 channels a step, so K taps of 3
// channels take K steps unfolded and one folded: every 16-bit case takes
// fewer cycles, the stem-sized ones (compute or their output store bound)
// at most half. An FP32 engine reads one channel a step: the fold saves it
// nothing, and the compiler never asks for it there.
TEST_F(GlobalConv, FoldedFewChannelConvolutionsMatchTorchAndBeatThePlainForm) {
  struct Folded {
    ConvCase conv;
    double share;  // folded cycles at most this share of the plain form's; 0: no fewer
  };
  // clang-format off
  const Folded folded[] = {
      // name                                         n  ic  ih   iw  oc g kh kw sh sw dh dw pt pb pl pr bias relu limit in    out   bias  fold
      {{"FP16 7x7 stride 2, rows folded, rows split",  1, 3, 224, 224, 64, 1, 7, 7, 2, 2, 1, 1, 3, 3, 3, 3, 1, 1, 0.f, kF16, kF16, kF32, 1}, 0.5},
      {{"FP16 one output row in column slices",        1, 2, 5, 30000, 8, 1, 5, 3, 1, 1, 1, 1, 0, 0, 1, 1, 1, 1, 0.f, kF16, kF16, kF32, 1}, 0.5},
      {{"BF16 3x3 stride 2, rows and columns folded",  1, 3, 112, 112, 32, 1, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 0.f, kBF16, kBF16, kF32, 3}, 1},
      {{"BF16 3x3 rows and columns folded, clamp",     2, 3, 20, 17, 32, 1, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 6.f, kBF16, kBF16, kF32, 3}, 1},
      {{"FP16 3x3 stride 2 into FP32, no bias",        1, 3, 33, 30, 70, 1, 3, 3, 2, 2, 1, 1, 1, 0, 1, 0, 0, 0, 0.f, kF16, kF32, kF32, 3}, 1},
      {{"FP16 1x5 columns folded, dilation 2",         1, 8, 12, 40, 16, 1, 1, 5, 1, 1, 1, 2, 0, 0, 4, 4, 1, 0, 0.f, kF16, kF16, kF32, 2}, 1},
      {{"FP32 rows folded (its layout is the plain one)", 1, 3, 12, 13, 5, 1, 5, 3, 1, 2, 1, 1, 2, 2, 1, 1, 1, 0, 0.f, kF32, kF32, kF32, 1}, 0},
  };
  // clang-format on
  std::vector<ConvCase> convs;
  for (const Folded& f : folded) {
    convs.push_back(f.conv);
    ConvCase plain = f.conv;
    plain.fold = 0;
    convs.push_back(plain);
  }
  std::vector<uint64_t> cycles;
  run_cases(convs, &cycles);
  if (cycles.size() != convs.size()) return;  // skipped
  for (size_t i = 0; i < convs.size(); i += 2) {
    SCOPED_TRACE(convs[i].name);
    const double f = double(cycles[i]), p = double(cycles[i + 1]), share = folded[i / 2].share;
    if (share == 0) {
      EXPECT_GE(f, p);
    } else if (share == 1) {
      EXPECT_LT(f, p);
    } else {
      EXPECT_LE(f, share * p) << f << " cycles folded, " << p << " plain";
    }
  }
}

TEST_F(GlobalConv, FloatDepthwiseMatchesTorchAndItsSlicing) {
  run_cases({
      // name                                  n  c   ih  iw  oc  g   kh kw sh sw dh dw pt pb pl pr bias relu limit in    out
      {"one channel takes the convolution",     1, 1,  7,  6,  1,  1, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0.f, kF32, kF32},
      {"63 channels 3x3 pad 1, relu6",          2, 63, 9,  8, 63, 63, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 6.f, kF32, kF32},
      {"65 channels stride 2, uneven pads",     1, 65, 11, 10, 65, 65, 3, 3, 2, 2, 1, 1, 0, 1, 2, 0, 1, 1, 0.f, kF32, kF32},
      {"130 channels stride 3, dilation 2",     3, 130, 13, 12, 130, 130, 3, 2, 3, 1, 2, 2, 2, 1, 1, 3, 0, 0, 0.f, kF32, kF32},
      {"2049 channels 31x31 in C sections",     1, 2049, 8, 8, 2049, 2049, 31, 31, 1, 1, 1, 1, 12, 12, 12, 11, 1, 0, 0.f, kF32, kF32},
      {"dilated 16x16 in two C sections",       1, 2049, 16, 16, 2049, 2049, 16, 16, 1, 1, 2, 2, 8, 8, 8, 7, 1, 1, 0.f, kF32, kF32},
      {"rows split, batch of two",              2, 65, 80, 80, 65, 65, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0.f, kF32, kF32},
      {"FP16 columns split, stride 2",          1, 8, 4, 6000, 8, 8, 3, 3, 1, 2, 1, 1, 1, 0, 1, 1, 1, 1, 0.f, kF16, kF16},
      {"FP16 65 channels, relu6",               2, 65, 9,  9, 65, 65, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 6.f, kF16, kF16},
      {"BF16 130 channels rows split, clamp",   1, 130, 90, 70, 130, 130, 5, 5, 2, 1, 1, 1, 2, 2, 2, 2, 1, 1, 1.5f, kBF16, kBF16},
      {"BF16 bias in BF16, no relu",            1, 65, 8,  8, 65, 65, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0.f, kBF16, kBF16, kBF16},
      {"FP16 2049 channels in C sections",      1, 2049, 6, 6, 2049, 2049, 31, 31, 1, 1, 1, 1, 13, 12, 15, 10, 1, 0, 0.f, kF16, kF16},
  });
}
// clang-format on

// The estimators' rules written out for a case: its weight, input and
// output moves (DMA at 58 bytes a cycle in and 44 out for rows of 256 bytes
// and more, in proportion below, scaled by 2^30 / 10^9) and its convolution
// one group a command (kernel points x groups x 64-channel groups x
// input-channel groups x pixel groups).
struct Estimate {
  double weights, input, output, conv;
};

Estimate estimate(const ConvCase& c) {
  const int icg = c.ic / c.groups, es = esize(c.in_type);
  const int icp = c.in_type == kF32 ? icg : (icg + 31) / 32 * 32;
  const int64_t oh = (c.ih + c.pt + c.pb - ((c.kh - 1) * c.dh + 1)) / c.sh + 1;
  const int64_t ow = (c.iw + c.pl + c.pr - ((c.kw - 1) * c.dw + 1)) / c.sw + 1;
  // Bytes over the rate, which falls in proportion below 256 bytes a row
  // (a channel's plane or weights here).
  auto dma = [](double rows, double row_bytes, double rate) {
    return rows * row_bytes / (row_bytes >= 256 ? rate : rate * row_bytes / 256) * 1.073741824;
  };
  const int64_t pixels = oh * ow;
  const int64_t icgroups = c.in_type == kF32 ? icg : (icg + 31) / 32;
  const int64_t pgroups = c.in_type == kF32 ? (pixels + 15) / 16 : (pixels + 3) / 4;
  return {dma(c.oc, double(icp) * c.kh * c.kw * es, 58),
          dma(double(c.n) * c.ic, double(c.ih) * c.iw * es, 58),
          dma(double(c.n) * c.oc, double(pixels) * esize(c.out_type), 44),
          double(c.kh) * c.kw * c.n * c.groups * ((c.oc / c.groups + 63) / 64) * icgroups *
              pgroups};
}

// Layers whose weights outweigh their input (the last stages of image nets)
// load the weights of the next output-channel section while the current one
// computes: the estimate stays near the larger of the weight load and the
// convolution instead of their sum. The bound comes from the estimators'
// rules (estimate above), with the inputs allowed once a section and every
// output once. A layer whose block has no
// room for a second weight buffer keeps the serial sequence, and the values
// of every case match PyTorch with the same plan lines as before.
TEST_F(GlobalConv, WeightSectionsLoadWhileThePreviousSectionComputes) {
  struct Overlap {
    ConvCase conv;
    int sections;  // upper bound of the input loads; 0: no overlap expected
  };
  // clang-format off
  const Overlap cases[] = {
      // name                                      n  ic  ih iw  oc  g kh kw sh sw dh dw pt pb pl pr bias relu limit in    out
      {{"FP32 1x1 in ten sections, input kept",     1, 256, 7, 7, 640, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 0.f, kF32, kF32}, 1},
      {{"FP32 1x1, last section of 24 channels",    1, 256, 7, 7, 600, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1, 0, 0.f, kF32, kF32}, 1},
      {{"FP16 3x3 pad 1, sections of 64 and 58",    1, 256, 7, 7, 250, 1, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0.f, kF16, kF16}, 1},
      {{"batch of two, sections of 128 and 44",     2, 128, 7, 7, 300, 1, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0.f, kF32, kF32}, 3},
      {{"two groups, each group's input kept",      1, 512, 7, 7, 512, 2, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1, 0, 0.f, kF32, kF32}, 2},
      {{"BF16 into FP32, stride 2, no bias",        1, 192, 9, 9, 320, 1, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1, 0, 0, 0.f, kBF16, kF32}, 1},
      {{"no room for a second weight buffer",       1, 2500, 3, 3, 130, 1, 3, 3, 1, 1, 1, 1, 0, 0, 0, 0, 1, 0, 0.f, kF32, kF32}, 0},
  };
  // clang-format on
  std::vector<ConvCase> convs;
  for (const Overlap& o : cases) convs.push_back(o.conv);
  std::vector<uint64_t> cycles;
  run_cases(convs, &cycles);
  if (cycles.size() != convs.size()) return;  // skipped
  for (size_t i = 0; i < convs.size(); ++i) {
    const ConvCase& c = convs[i];
    SCOPED_TRACE(c.name);
    const Estimate e = estimate(c);
    const double weights = e.weights, input = e.input, output = e.output, conv = e.conv;
    const double serial = weights + conv;
    if (cases[i].sections == 0) {
      EXPECT_GE(double(cycles[i]), serial) << "serial sequence expected";
      continue;
    }
    const double bound = std::max(weights, conv) + std::min(weights, conv) / 2 +
                         cases[i].sections * input + output;
    EXPECT_LE(double(cycles[i]), bound)
        << "weights " << weights << ", convolution " << conv << ", serial " << serial;
  }
}

// Short output planes (7 x 7: 98 bytes a channel in FP16, 196 in FP32)
// with sections of one NPU row: section j computes channels l * S + j on
// lane l, the output stays in local memory, and the layer stores it as one
// row of a lane's S planes, its biases as one row a lane. The bound is the
// overlap bound above with the output and the biases moved at the full
// rate (a store a section moved rows of one plane: above it); values match
// PyTorch. Planes of 256 bytes and more, batches and groups keep a store a
// section and stay under the plain bound.
TEST_F(GlobalConv, ShortPlanesOfSectionsLeaveInOneRowALane) {
  struct Rows {
    ConvCase conv;
    bool long_rows;  // the output and biases at the full rate
  };
  // clang-format off
  const Rows cases[] = {
      // name                                      n  ic  ih iw  oc   g kh kw sh sw dh dw pt pb pl pr bias relu limit in    out
      {{"FP16 320 to 1280 as mobilenet_v2's head",  1, 320, 7, 7, 1280, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 6.f, kF16, kF16}, true},
      {{"FP32 3x3 pad 1, relu, 5 x 5 planes",       1, 128, 5, 5, 384, 1, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0.f, kF32, kF32}, true},
      {{"BF16 into FP32, stride 2, no bias",        1, 192, 13, 13, 640, 1, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1, 0, 0, 0.f, kBF16, kF32}, true},
      {{"FP32 14 x 14 planes of 784 bytes",         1, 256, 14, 14, 512, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1, 0, 0.f, kF32, kF32}, false},
      {{"FP16 batch of two keeps its stores",       2, 256, 7, 7, 640, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 0.f, kF16, kF16}, false},
  };
  // clang-format on
  std::vector<ConvCase> convs;
  for (const Rows& r : cases) convs.push_back(r.conv);
  std::vector<uint64_t> cycles;
  run_cases(convs, &cycles);
  if (cycles.size() != convs.size()) return;  // skipped
  for (size_t i = 0; i < convs.size(); ++i) {
    const ConvCase& c = convs[i];
    SCOPED_TRACE(c.name);
    const Estimate e = estimate(c);
    const double overlap = std::max(e.weights, e.conv) + std::min(e.weights, e.conv) / 2 + e.input;
    if (!cases[i].long_rows) {
      EXPECT_LE(double(cycles[i]), overlap + c.n * e.output);
      continue;
    }
    const int64_t oh = (c.ih + c.pt + c.pb - c.kh) / c.sh + 1;
    const int64_t ow = (c.iw + c.pl + c.pr - c.kw) / c.sw + 1;
    const double out_bytes = double(c.oc) * oh * ow * esize(c.out_type);
    // A lane's biases: a row of fewer than 64 values, 256 bytes a cycle's
    // worth of rows.
    const double biases = c.has_bias ? 64 * 256 / 58.0 * 1.073741824 + 1 : 0;
    const double full_rate = out_bytes / 44 * 1.073741824 + biases;
    EXPECT_LE(double(cycles[i]), overlap + full_rate)
        << "a store a section: " << overlap + e.output;
    EXPECT_GT(overlap + e.output, overlap + full_rate);
  }
}

// 16-bit groups of a few channels: the engine reads input channels in runs
// of 32 and output channels over 64 lanes, so a group of 4 costs as much as
// a run; groups whose weights share a run are one convolution. By the
// estimators' rules (estimate above) one group a command costs `one`; P
// groups a command cost one / P, and the layer stays within that plus every
// load and store one after another. Groups of 3 fill no whole run and FP32 (its cost follows the
// input channels one by one) keep one group a command: at least `one`.
// Values match PyTorch.
TEST_F(GlobalConv, SixteenBitGroupsShareOneConvolution) {
  struct Packed {
    ConvCase conv;
    int packs;  // groups a convolution; 1: one a command
  };
  // clang-format off
  const Packed cases[] = {
      // name                                        n  ic   ih  iw  oc  g  kh kw sh sw dh dw pt pb pl pr bias relu limit in    out
      {{"FP16 32 groups of 4, eight a convolution",   1, 128, 14, 14, 128, 32, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0.f, kF16, kF16}, 8},
      {{"BF16 groups of 8 into FP32, batch of two",   2, 256, 14, 14, 256, 32, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0.f, kBF16, kF32}, 4},
      {{"FP16 groups of 16, dilation 2, two a conv",  1, 64, 20, 20, 64, 4, 3, 3, 1, 1, 2, 2, 2, 2, 2, 2, 0, 0, 0.f, kF16, kF16}, 2},
      {{"FP16 groups of 3 stay one a convolution",    1, 96, 14, 14, 96, 32, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0.f, kF16, kF16}, 1},
      {{"FP32 groups of 4 stay one a convolution",    1, 128, 14, 14, 128, 32, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0.f, kF32, kF32}, 1},
  };
  // clang-format on
  std::vector<ConvCase> convs;
  for (const Packed& p : cases) convs.push_back(p.conv);
  std::vector<uint64_t> cycles;
  run_cases(convs, &cycles);
  if (cycles.size() != convs.size()) return;  // skipped
  for (size_t i = 0; i < convs.size(); ++i) {
    const ConvCase& c = convs[i];
    SCOPED_TRACE(c.name);
    const Estimate e = estimate(c);
    const double one = e.conv, moves = e.weights + e.input + e.output;
    if (cases[i].packs == 1) {
      EXPECT_GE(double(cycles[i]), one);
    } else {
      EXPECT_LE(double(cycles[i]), one / cases[i].packs + moves) << "one a command: " << one;
    }
  }
}

// The channel questions the compiler and the kernels share, on the forms
// where their readings used to differ: a single group of one channel, a
// depth multiplier (groups == ic != oc), groups of several channels.
TEST(ConvPredicates, DepthwiseOnlyForSeveralGroupsOfOneChannel) {
  struct Case {
    int groups, ic, oc;
    bool depthwise, one_channel_groups;
  };
  // clang-format off
  const Case cases[] = {
      // groups  ic   oc  depthwise  one channel per group
      {1,        1,   1,  false,     true},
      {1,        3,   8,  false,     false},
      {1,        8,   8,  false,     false},
      {2,        2,   2,  true,      true},
      {32,      32,  32,  true,      true},
      {4,        4,   8,  false,     false},  // depth multiplier 2
      {4,        8,   4,  false,     false},
      {4,        8,   8,  false,     false},  // groups of two channels
      {32,     128, 128,  false,     false},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "groups " << c.groups << " ic " << c.ic << " oc " << c.oc);
    EXPECT_EQ(is_depthwise(c.groups, c.ic, c.oc), c.depthwise);
    EXPECT_EQ(has_one_channel_per_group(c.groups, c.ic, c.oc), c.one_channel_groups);
    // The per-group reading of a weight's shape gives the same answer.
    EXPECT_EQ(is_depthwise_per_group(c.groups, c.ic / c.groups, c.oc / c.groups), c.depthwise);
  }
  // Read per group: a single group of one channel, and groups of one input
  // and two outputs, are not depthwise either.
  EXPECT_FALSE(is_depthwise_per_group(1, 1, 1));
  EXPECT_FALSE(is_depthwise_per_group(4, 1, 2));
}

// Whether each group's outputs fill the lanes: a single group always does,
// several groups only when every group's outputs are whole rounds of the
// lanes (the division is per group, not of all the outputs).
TEST(ConvPredicates, GroupOutputsFillLanes) {
  struct Case {
    int groups, oc, npu;
    bool fill;
  };
  // clang-format off
  const Case cases[] = {
      // groups   oc  npu  fill
      {0,          7,  64, true},   // no group count given
      {1,          7,  64, true},
      {1,        128,  64, true},
      {2,        128,  64, true},   // 64 a group
      {2,        192,  64, false},  // 96 a group, though 192 is three rounds
      {4,        128,  64, false},  // 32 a group
      {4,        128,  32, true},
      {32,        32,  64, false},  // depthwise: one a group
      {3,         96,  16, true},
      {3,         97,  16, true},   // read as 32 a group: the quotient truncates
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "groups " << c.groups << " oc " << c.oc << " npu " << c.npu);
    EXPECT_EQ(group_outputs_fill_lanes(c.groups, c.oc, c.npu), c.fill);
  }
}

// Fatal paths of the entry: kernels not built yet stop naming the kernel;
// a type with no kernel and the planner's and buffers' checks end with 233.
TEST_F(GlobalConv, FatalPathsNameTheirCause) {
  struct Fatal {
    const char* name;
    ConvCase conv;
    int quant_mode, is_asym, status;
    const char* message;
    int kzp_is_const = 0, ipad_is_const = 0;
  };
  // clang-format off
  const Fatal cases[] = {
      {"INT16 input", {"", 1, 2, 4, 4, 2, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0.f, 4, 4}, 0, 0, 233,
       "api_conv_global: Assertion \"input data type 4 is FP32, FP16, BFP16, INT8 or UINT8\" failed"},
      {"INT8 symmetric stride 16", {"", 1, 2, 40, 40, 3, 1, 16, 16, 16, 16, 1, 1, 0, 0, 0, 0, 0, 0, 0.f, 2, 2}, 0, 0, 233,
       "nodechip_conv_quant_sym_parallel: Assertion \"stride->h <= 15 && stride->w <= 15\" failed"},
      {"UINT8 asymmetric depthwise, constant zero point, pad tensor", {"", 1, 2, 4, 4, 2, 2, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0.f, 3, 3}, 0, 1, 233,
       "nodechip_depthwise_quant_asym_parallel: Assertion \"kzp_is_const == pad_is_const\" failed", 1},
      {"FP16 depthwise into FP32", {"", 1, 2, 4, 4, 2, 2, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0.f, kF16, kF32}, 0, 0, 233,
       "api_conv_global: Assertion \"depthwise output data type 0 is the input's 1\" failed"},
      {"depthwise 1x9000 kernel of FP32 values", {"", 1, 2, 4, 9000, 2, 2, 1, 9000, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0.f, kF32, kF32}, 0, 0, 233,
       "nodechip_depthwise_normal: Assertion \"0\" failed"},
      {"stride above 15, weights over 10 banks", {"", 1, 3000, 16, 16, 1, 1, 4, 4, 16, 16, 1, 1, 0, 0, 0, 0, 0, 0, 0.f, kF32, kF32}, 0, 0, 233,
       "split_conv_float_d_s_15: Assertion \"okslice > 0\" failed"},
      // 16-bit weights of one channel over 12 banks (FP32 ones run as
      // blocks of their input channels).
      {"weights of one channel over 12 banks", {"", 1, 100000, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0.f, kF16, kF16}, 0, 0, 233,
       "split_conv_float: Assertion \"okslice > 0\" failed"},
      // 69987 rows of one output row's window (a dilation the command
      // carries, at stride 2: at stride 1 it runs as its phases).
      {"no row or column split fits", {"", 1, 1, 70001, 1, 1, 1, 5000, 1, 2, 1, 14, 1, 0, 0, 0, 0, 0, 0, 0.f, kF32, kF32}, 0, 0, 233,
       "split_conv_float: Assertion \"valid\" failed"},
      {"dilation above 15 at stride 2", {"", 1, 1, 40, 40, 1, 1, 3, 3, 2, 2, 16, 16, 0, 0, 0, 0, 0, 0, 0.f, kF32, kF32}, 0, 0, 233,
       "nodechip_conv_float_parallel_dilation15: Assertion \"conv_dilation_phases_fit\" failed"},
      {"dilation of 33 FP32 columns", {"", 1, 1, 100, 100, 1, 1, 3, 3, 1, 1, 1, 33, 0, 0, 0, 0, 0, 0, 0.f, kF32, kF32}, 0, 0, 233,
       "nodechip_conv_float_parallel_dilation15: Assertion \"conv_dilation_phases_fit\" failed"},
      {"depthwise dilation above 15 at stride 2", {"", 1, 2, 40, 40, 2, 2, 3, 3, 2, 2, 16, 16, 0, 0, 0, 0, 0, 0, 0.f, kF32, kF32}, 0, 0, 233,
       "nodechip_depthwise_normal_dilation15: Assertion \"conv_dilation_phases_fit\" failed"},
      {"lane-arranged bias with two groups", {"", 1, 4, 4, 4, 4, 2, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1, 0, 0.f, kF32, kF32}, 1, 0, 233,
       "nodechip_conv_float_parallel: Assertion \"groups == 1\" failed"},
  };
  // clang-format on
  // The float planner's checks hold with the assertion switch off too (the
  // dry passes): a zero slice would divide by zero, a plan that does not fit
  // would overrun local memory.
  for (bool on : {true, false}) {
    for (const Fatal& f : cases) {
      if (!on && std::strstr(f.message, "split_conv_float") == nullptr) continue;
      conv_global_spec_t rec = record_of(f.conv);
      rec.merge_weight_bias = f.quant_mode;
      rec.common.is_asym = f.is_asym;
      rec.common.kzp_is_const = f.kzp_is_const;
      rec.common.ipad_is_const = f.ipad_is_const;
      const uint64_t base = tpu_global_mem_get_start_addr();
      const local_tensor_spec in[3] = {
          tensor(base, f.conv.in_type, {f.conv.n, f.conv.ic, f.conv.ih, f.conv.iw}),
          tensor(base, f.conv.in_type), tensor(base, kF32)};
      const local_tensor_spec out[1] = {tensor(base, f.conv.out_type)};
      cmd_id_node node{};
      EXPECT_EXIT(IN_CHILD({
                    if (!on) forbid_atomic_cmodel_assert();
                    backend_api_conv_global(&rec, sizeof(rec), in, out, &node);
                    std::exit(0);
                  }),
                  testing::ExitedWithCode(f.status), f.message)
          << f.name << (on ? "" : " (assertions off)");
    }
  }
}

// The thin float depthwise entry refuses the forms it does not have (a
// fixed argument not at its value) instead of emitting nothing.
TEST_F(GlobalConv, ThinDepthwiseEntryRefusesOtherForms) {
  const uint64_t g = tpu_global_mem_get_start_addr();
  EXPECT_EXIT(IN_CHILD(nodechip_depthwise(g, g, g, 0, g, 1, 2, 4, 4, 3, 3, 1, 1, 1, 1, 1, 1, 0, 0,
                                          1, 1, 0, 0, 0, 0, 0, 0, 0, DT_FP32, 0.f)),
              testing::ExitedWithCode(233), "must_be_one == 1");
}

}  // namespace
