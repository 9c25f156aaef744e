// The float 3-D convolution through backend_api_conv3d_global on the C
// model: against PyTorch's conv3d, the printed plan against a Python
// transcription of the planner, the pipeline against the parallel-section
// checker, and the planner's fatal path.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "backend_test_util.h"
#include "conv_mm_test_util.h"
#include "conv_param_records.h"
#include "global_kernel_test_util.h"
#include "kernel_test_util.h"
#include "parallel_section_checker.h"
#include "tpu_kernel.h"

// Places random inputs, weights and biases in the C model's global memory in the layout the kernel
// expects, fills a conv3d_global_param_t and calls backend_api_conv3d_global. While the kernel
// runs, its printed plan is captured and a ParallelSectionChecker collects conflicts. Each case is
// then dumped to its own directory in plain channel order, and a Python script run after the last
// case recomputes it: float cases with PyTorch plus a text comparison of the plan, integer cases
// exactly in int64. Two further tests check a known plan and the assertion raised when nothing
// fits.
extern "C" int backend_api_conv3d_global(const void* param, int param_size, cmd_id_node* node);

namespace {

using namespace global_kernel_test;

// The tables fill this struct by position, so the field order must not change without rewriting
// the rows. Sizes, strides, dilations and pads run depth, height, width, with the two pads of each
// axis side by side.
struct Conv3dCase {
  const char* name;
  int n, ic, it, ih, iw, oc, groups;
  int kt, kh, kw, st, sh, sw, dt, dh, dw;
  int pf, pk, pt, pb, pl, pr;
  int has_bias, relu;
  // A value above 0 clamps the result from above even when relu is 0; 0 means no clamp.
  float relu_limit;
  // The weights take the input's type and the bias is FP32, so two type codes describe a float
  // case.
  int in_type, out_type;
  bool run = true;  // false: plan only (the output is not checked)
};

struct Out {
  int ot, oh, ow;
};
// The usual size formula per axis, with integer division. For depth 7, pads 1 and 1, kernel 2,
// dilation 2 and stride 2 it gives (9 - 2 - 1) / 2 + 1 = 4. The dilated kernel must fit the padded
// input; C++ and Python divide negative numbers differently, so the two sides would no longer
// agree.
Out out_of(const Conv3dCase& c) {
  return {(c.it + c.pf + c.pk - (c.kt - 1) * c.dt - 1) / c.st + 1,
          (c.ih + c.pt + c.pb - (c.kh - 1) * c.dh - 1) / c.sh + 1,
          (c.iw + c.pl + c.pr - (c.kw - 1) * c.dw - 1) / c.sw + 1};
}

// plan() repeats the planner's search. Output channels are split until the coefficients stay under
// 12 banks, then columns, and rows only if a single column does not fit; two input and two output
// buffers, each rounded up to whole banks, must fit beside the coefficients. Values are compared
// relative to mag, the same convolution on absolute values, because terms that cancel leave a
// rounding error large against the result but small against mag.
const char kOracle[] = R"PY(
import torch
import torch.nn.functional as F

LMS, BANKS, NPU = 256 * 1024, 16, 64
BANK = LMS // BANKS

def up(a, b):
    return 0 if a <= 0 else (a - 1) // b + 1

def al(a, b):
    return up(a, b) * b

def feat(elems, code):
    sz = 4 if code == 0 else 2
    return al(elems, 64 // sz) * sz

def plan(p, ot, oh, ow):
    it, oty = p['in_type'], p['out_type']
    isz = 4 if it == 0 else 2
    icg, ocg = p['ic'] // p['groups'], p['oc'] // p['groups']
    Fc = icg * p['kt']
    Fr = Fc if it == 0 else al(Fc, 32)
    khe = (p['kh'] - 1) * p['dh'] + 1
    kwe = (p['kw'] - 1) * p['dw'] + 1
    coef = lambda s: up(s, NPU) * Fr * p['kh'] * p['kw'] * isz + (4 * up(s, NPU) if p['has_bias'] else 0)
    ocsecs, s = 1, ocg
    while s > 65535 or coef(s) >= 12 * BANK:
        ocsecs += 1
        s = al(up(ocg, ocsecs), NPU)
    C = al(coef(s), BANK)
    D = up(s, NPU)
    I = lambda h, w: up(Fc, NPU) * feat(h * w, it)
    O = lambda h, w: D * feat(h * w, oty)
    fit = lambda i, o: C + 2 * al(i, BANK) + 2 * al(o, BANK) <= LMS
    ohsecs = owsecs = 1
    H, W = p['ih'], p['iw']
    if not fit(I(H, W), O(oh, ow)):
        ok = False
        if ow > 1:
            owsecs = min(ow, (I(H, W) + O(oh, ow)) // (LMS - C) + 1)
            while True:
                c = up(ow, owsecs)
                if fit(I(H, (c - 1) * p['sw'] + kwe), O(oh, c)):
                    ok = True
                    break
                if c == 1:
                    break
                owsecs += 1
        if not ok:
            assert oh > 1
            while True:
                r = up(oh, ohsecs)
                if fit(I(khe + (r - 1) * p['sh'], kwe), O(r, 1)):
                    break
                assert r > 1
                ohsecs += 1
    ocslice = al(up(ocg, ocsecs), NPU) if ocsecs > 1 else ocg
    ohs, ows = up(oh, ohsecs), up(ow, owsecs)
    ihs, iws = min(khe + (ohs - 1) * p['sh'], H), min(kwe + (ows - 1) * p['sw'], W)
    Dd = up(ocslice, NPU)
    wsize = Dd * Fr * p['kh'] * p['kw'] * isz
    bsize = 4 * Dd if p['has_bias'] else 0
    isize = up(Fc, NPU) * feat(ihs * iws, it)
    osize = Dd * feat(ohs * ows, oty)
    a = [al(wsize + bsize, BANK)]
    for x in (isize, isize, osize):
        a.append(al(a[-1] + x, BANK))
    out = ['[DBG] nsecs=%d  nslice=1' % p['n'], '[DBG] ocsecs=%d  ocslice=%d' % (ocsecs, ocslice),
           '[DBG] ohsecs=%d  ohslice=%d' % (ohsecs, ohs), '[DBG] owsecs=%d  owslice=%d' % (owsecs, ows),
           '[DBG] weight   local addr = 0x%5x, bank id = %d' % (0, 0)]
    for name, v in zip(['in  ping', 'in  pong', 'out ping', 'out pong'], a):
        out.append('[DBG] %s local addr = 0x%5x, bank id = %d' % (name, v, v // BANK))
    return '\n'.join(out) + '\n'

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
    icg = p['ic'] // p['groups']
    x = rd(d, 'x.f32', np.float32).astype(np.float64).reshape(p['n'], p['ic'], p['it'], p['ih'], p['iw'])
    w = rd(d, 'w.f32', np.float32).astype(np.float64).reshape(p['oc'], icg, p['kt'], p['kh'], p['kw'])
    b = rd(d, 'b.f32', np.float32).astype(np.float64) if p['has_bias'] else None
    def run(x, w, b):
        t = lambda a: None if a is None else torch.from_numpy(a)
        xp = F.pad(t(x), (p['pl'], p['pr'], p['pt'], p['pb'], p['pf'], p['pk']))
        return F.conv3d(xp, t(w), t(b), (p['st'], p['sh'], p['sw']), 0,
                        (p['dt'], p['dh'], p['dw']), p['groups']).numpy()
    want_shape = None
    if p['run']:
        want = run(x, w, b)
        mag = run(abs(x), abs(w), None if b is None else abs(b))
        if p['relu']:
            want = np.maximum(want, 0)
        if p['limit_x1000'] > 0:
            want = np.minimum(want, p['limit_x1000'] / 1000.0)
        oc = p['out_type']
        got = widen(rd(d, 'got.raw', {0: np.uint32}.get(oc, np.uint16)), oc).reshape(want.shape)
        rtol = 2.0 ** -19 + (0 if oc == 0 else (2.0 ** -10 if oc == 1 else 2.0 ** -7))
        bad = np.abs(got - want) > rtol * mag + 1e-30
        if bad.any():
            fails.append('%s: %d of %d differ, first at %s: got %r want %r' % (
                name, bad.sum(), bad.size, np.argwhere(bad)[0], got[bad][0], want[bad][0]))
    ot = (p['it'] + p['pf'] + p['pk'] - (p['kt'] - 1) * p['dt'] - 1) // p['st'] + 1
    oh = (p['ih'] + p['pt'] + p['pb'] - (p['kh'] - 1) * p['dh'] - 1) // p['sh'] + 1
    ow = (p['iw'] + p['pl'] + p['pr'] - (p['kw'] - 1) * p['dw'] - 1) // p['sw'] + 1
    want_dbg = plan(p, ot, oh, ow)
    got_dbg = open(os.path.join(d, 'dbg.txt')).read()
    if got_dbg != want_dbg:
        fails.append('%s: plan lines\n%s\ninstead of\n%s' % (name, got_dbg, want_dbg))
open('fails.txt', 'w').write('\n'.join(fails))
)PY";

conv3d_global_param_t record_of(const Conv3dCase& c, uint64_t xa, uint64_t wa, uint64_t ba,
                                uint64_t ya) {
  conv3d_global_param_t r;
  // Fields not set below stay 0, among them the zero point and pad value fields, which the integer
  // test fills in afterwards.
  std::memset(&r, 0, sizeof(r));
  r.input_addr = xa;
  r.weight_addr = wa;
  // A case without bias passes address 0, whatever the caller supplied.
  r.bias_addr = c.has_bias ? ba : 0;
  r.output_addr = ya;
  // The shape goes in as batch, channels, depth, height, width.
  const int shape[5] = {c.n, c.ic, c.it, c.ih, c.iw};
  std::memcpy(r.input_shape, shape, sizeof(shape));
  r.groups = c.groups;
  r.output_c = c.oc;
  r.kt = c.kt, r.kh = c.kh, r.kw = c.kw;
  r.stride_t = c.st, r.stride_h = c.sh, r.stride_w = c.sw;
  r.dt = c.dt, r.dh = c.dh, r.dw = c.dw;
  // Order in the record: both depth pads, then top and bottom, then left and right.
  const int pads[6] = {c.pf, c.pk, c.pt, c.pb, c.pl, c.pr};
  std::memcpy(r.pads, pads, sizeof(pads));
  r.has_bias = c.has_bias;
  r.input_dtype = r.weight_dtype = c.in_type;
  r.bias_dtype = kF32;
  r.output_dtype = c.out_type;
  r.if_relu = c.relu;
  r.relu_limit = c.relu_limit;
  return r;
}

class GlobalConv3d : public OnCmodel {
 protected:
  // Runs one case and leaves its data for the oracle, which the test starts after the last case. A
  // failed ASSERT in here ends this case, and the test's loop goes on to the next.
  void run_case(const OracleDir& dir, int index, const Conv3dCase& c, std::mt19937& rng) {
    const Out o = out_of(c);
    // Depth is folded into the channels: with 24 input channels and kt 3, each output channel has
    // F = 72 folded channels.
    const int icg = c.ic / c.groups, khw = c.kh * c.kw, F = icg * c.kt;
    // Elements per output channel in the kernel's weight layout. The 16-bit types round F up to a
    // multiple of 32, so 72 folded channels with a 3 x 3 kernel take 96 * 9 = 864 elements; FP32
    // needs no padding.
    const int row = c.in_type == kF32 ? F * khw : (F + 31) / 32 * 32 * khw;
    const std::vector<float> x = exact_values(rng, size_t(c.n) * c.ic * c.it * c.ih * c.iw);
    const std::vector<float> w = exact_values(rng, size_t(c.oc) * F * khw);
    const std::vector<float> b = exact_values(rng, c.oc);
    // Weights per output channel: folded channel i * kt + u by kh by kw;
    // 16-bit rows in runs of 32 folded channels per kernel point.
    std::vector<float> wdev(size_t(c.oc) * row, 0.0f);
    // For FP32 this keeps the order of w. For 16-bit types with khw 9, folded channel 40 at kernel
    // point 2 goes to (1 * 9 + 2) * 32 + 8 = 360. Positions beyond F in the last run keep the
    // zeros wdev was created with.
    for (int oo = 0; oo < c.oc; ++oo)
      for (int q = 0; q < F; ++q)
        for (int k = 0; k < khw; ++k)
          wdev[size_t(oo) * row + (c.in_type == kF32 ? size_t(q) * khw + k
                                                     : (size_t(q / 32) * khw + k) * 32 + q % 32)] =
              w[(size_t(oo) * F + q) * khw + k];
    // Rounds up to a multiple of 256, so each tensor starts past the end of the one before it.
    auto align = [](uint64_t a) { return (a + 255) / 256 * 256; };
    const uint64_t xa = tpu_global_mem_get_start_addr();
    const uint64_t wa = align(xa + x.size() * esize(c.in_type));
    const uint64_t ba = align(wa + wdev.size() * esize(c.in_type));
    const uint64_t ya = align(ba + b.size() * 4);
    const size_t ycount = size_t(c.n) * c.oc * o.ot * o.oh * o.ow;
    std::string dbg;
    std::vector<uint8_t> got;
    if (c.run) {
      // The check comes before the writes, since the output is the last tensor and its end bounds
      // the memory the case needs.
      ASSERT_LE(ya + ycount * esize(c.out_type) - xa, cmodel_get_global_mem_size(0));
      put_raw(xa, x, c.in_type);
      put_raw(wa, wdev, c.in_type);
      put_raw(ba, b, kF32);
      // The pattern makes output the kernel leaves unwritten differ from the expected values, even
      // where an earlier case left results at the same addresses.
      std::memset(tpu_global_mem_addr(ya), 0xEE, ycount * esize(c.out_type));
      const conv3d_global_param_t rec = record_of(c, xa, wa, ba, ya);
      cmd_id_node node{};
      std::string conflicts;
      // The kernel prints its plan to stdout. Capture must start before the call, as the text is
      // compared line for line with the oracle's plan.
      testing::internal::CaptureStdout();
      {
        // The checker exists just for the kernel call, and its conflicts are copied out before the
        // closing brace destroys it.
        ParallelSectionChecker checker;
        EXPECT_EQ(0, backend_api_conv3d_global(&rec, sizeof(rec), &node)) << c.name;
        for (const auto& line : checker.conflicts()) conflicts += line + "\n";
      }
      dbg = testing::internal::GetCapturedStdout();
      // An empty string means that the checker found no conflict; otherwise the failure shows one
      // conflict per line.
      EXPECT_EQ("", conflicts) << c.name;
      const auto* yp = static_cast<const uint8_t*>(tpu_global_mem_addr(ya));
      got.assign(yp, yp + ycount * esize(c.out_type));
    } else {
      // The plan only: the commands are issued but not run.
      const conv3d_global_param_t rec = record_of(c, xa, wa, ba, ya);
      testing::internal::CaptureStdout();
      cmd_id_node node{};
      // The mode is switched off just for this call and restored right after it; left off, it
      // would also affect the cases that follow. got stays empty on this path, and the oracle does
      // not read it when run is 0.
      forbid_atomic_cmodel();
      EXPECT_EQ(0, backend_api_conv3d_global(&rec, sizeof(rec), &node)) << c.name;
      use_atomic_cmodel();
      dbg = testing::internal::GetCapturedStdout();
    }
    const std::string cd = oracle_case_dir(index);
    // The directory must exist before the files are written into it.
    ASSERT_EQ(0, mkdir(dir.path(cd).c_str(), 0700));
    // The oracle gets x and w in PyTorch's order and as float32, not wdev and not the narrowed
    // bytes. For 16-bit cases the drawn values must therefore be exactly representable in the
    // narrow type.
    dir.write(cd + "x.f32", x);
    dir.write(cd + "w.f32", w);
    dir.write(cd + "b.f32", b);
    dir.write(cd + "got.raw", got);
    dir.write_text(cd + "dbg.txt", dbg);
    dir.write_text(cd + "name.txt", c.name);
    std::string p;
    // The names are the keys the oracle looks up, so both sides have to change together. The clamp
    // travels as an integer: 0.5 becomes 500 and is divided by 1000 again in Python, which drops
    // digits beyond the third decimal.
    const std::pair<const char*, int> kv[] = {
        {"n", c.n},
        {"ic", c.ic},
        {"it", c.it},
        {"ih", c.ih},
        {"iw", c.iw},
        {"oc", c.oc},
        {"groups", c.groups},
        {"kt", c.kt},
        {"kh", c.kh},
        {"kw", c.kw},
        {"st", c.st},
        {"sh", c.sh},
        {"sw", c.sw},
        {"dt", c.dt},
        {"dh", c.dh},
        {"dw", c.dw},
        {"pf", c.pf},
        {"pk", c.pk},
        {"pt", c.pt},
        {"pb", c.pb},
        {"pl", c.pl},
        {"pr", c.pr},
        {"has_bias", c.has_bias},
        {"relu", c.relu},
        {"limit_x1000", static_cast<int>(c.relu_limit * 1000)},
        {"in_type", c.in_type},
        {"out_type", c.out_type},
        {"run", c.run ? 1 : 0}};
    for (const auto& e : kv) p += std::string(e.first) + " " + std::to_string(e.second) + "\n";
    dir.write_text(cd + "params.txt", p);
  }
};

// clang-format off
TEST_F(GlobalConv3d, FloatConvolutionsMatchTorchAndThePlan) {
  REQUIRE_NUMPY();
  // The expected values come from torch, so without it the test is skipped instead of failing.
  if (!python_torch_available()) GTEST_SKIP() << "torch is not available for " QY_TEST_PYTHON;
  // In the third case, depth 2 with pads 3 and 3, kernel 1 and stride 2 gives (8 - 1) / 2 + 1 = 4
  // output planes, at padded depths 0, 2, 4 and 6. The input fills depths 3 and 4, so three of the
  // planes see nothing but padding and hold only the bias after relu. The last row sets run to
  // false and checks the plan alone.
  const std::vector<Conv3dCase> cases = {
      // name                                   n  ic it  ih  iw  oc g  kt kh kw st sh sw dt dh dw pf pk pt pb pl pr bias relu limit in out
      {"3x3x3 pad 1 with bias and relu",          2, 3, 4, 6, 5, 8, 1, 3, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0.f, kF32, kF32},
      {"depth stride 2, depth dilation 2",        1, 4, 7, 5, 5, 5, 1, 2, 3, 1, 2, 1, 2, 2, 1, 1, 1, 0, 1, 1, 0, 0, 1, 0, 0.f, kF32, kF32},
      {"planes wholly in the depth padding",      1, 2, 2, 4, 4, 3, 1, 1, 2, 2, 2, 1, 1, 1, 1, 1, 3, 3, 0, 1, 1, 0, 1, 1, 0.f, kF32, kF32},
      {"groups, clamp without relu",              1, 6, 3, 5, 4, 4, 2, 2, 2, 2, 1, 2, 1, 1, 2, 1, 1, 0, 1, 0, 0, 1, 1, 0, 0.5f, kF32, kF32},
      {"kt 1 is a 2-D convolution per plane",     1, 3, 3, 5, 6, 70, 1, 1, 3, 3, 1, 1, 1, 1, 1, 1, 0, 0, 1, 1, 1, 1, 0, 0, 0.f, kF32, kF32},
      {"columns split",                           1, 2, 2, 100, 300, 3, 1, 2, 3, 3, 1, 1, 1, 1, 1, 1, 0, 0, 1, 1, 1, 1, 1, 0, 0.f, kF32, kF32},
      {"FP16 over 64 folded channels, relu6",     1, 24, 3, 5, 5, 6, 1, 3, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 6.f, kF16, kF16},
      {"BF16 into FP32, dilation",                1, 5, 4, 6, 6, 3, 1, 2, 2, 2, 1, 2, 1, 2, 2, 1, 1, 0, 0, 1, 1, 0, 1, 0, 0.f, kBF16, kF32},
      {"4x3x256x256 into 16: the plan",           1, 4, 3, 256, 256, 16, 1, 3, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0.f, kF32, kF32, false},
  };
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  std::mt19937 rng(105);
  // All cases draw from one generator, so a new row in the middle changes the data of the rows
  // after it.
  for (size_t i = 0; i < cases.size(); ++i) run_case(dir, static_cast<int>(i), cases[i], rng);
  ASSERT_TRUE(dir.run(kOracle)) << "the oracle failed";
  // The oracle writes an empty file when values and plans agree, so any text here is a list of
  // failures.
  const std::vector<char> text = dir.read<char>("fails.txt");
  EXPECT_EQ("", std::string(text.begin(), text.end()));
}
// clang-format on

// The plan of the case the chip's documentation gives, line by line.
TEST_F(GlobalConv3d, PlanOfA256x256VolumeSplitsColumnsInSix) {
  // The coefficients take one of 16 banks. Five column slices are 52 wide and read 54 input
  // columns: 4 banks per buffer, 1 + 4 * 4 = 17 in all, too many. Six slices are 43 wide and read
  // 45 columns, 256 * 45 * 4 = 46080 bytes or 3 banks, for a total of 1 + 4 * 3 = 13.
  const Conv3dCase c{"", 1, 4, 3, 256, 256, 16, 1, 3, 3, 3, 1,   1,    1,
                     1,  1, 1, 1, 1,   1,   1,  1, 1, 1, 0, 0.f, kF32, kF32};
  const uint64_t g = tpu_global_mem_get_start_addr();
  // The same address serves all four tensors: the commands are not run, and the test looks at
  // nothing but the printed plan.
  const conv3d_global_param_t rec = record_of(c, g, g, g, g);
  cmd_id_node node{};
  testing::internal::CaptureStdout();
  forbid_atomic_cmodel();
  backend_api_conv3d_global(&rec, sizeof(rec), &node);
  use_atomic_cmodel();
  const std::string dbg = testing::internal::GetCapturedStdout();
  // The rows stay whole, as the planner turns to them only after the columns fail. The trailing
  // newline in the search text keeps 256 from matching the start of a longer number.
  EXPECT_NE(std::string::npos, dbg.find("[DBG] ohsecs=1  ohslice=256\n")) << dbg;
  EXPECT_NE(std::string::npos, dbg.find("[DBG] owsecs=6  owslice=43\n")) << dbg;
}

// The 70001 FP32 inputs round up to 70016, or 280064 bytes, more than the 262144 bytes of a lane's
// local memory. With one output row and one output column there is nothing left to split, so the
// planner's assertion ends the call.
TEST_F(GlobalConv3d, NoPlanFitsEndsTheCall) {
  // One output row and column whose 70001-wide window never fits.
  const Conv3dCase c{"", 1, 1,     1, 1, 70001, 1, 1, 1, 1, 2, 1,   1,    1,
                     1,  1, 70000, 0, 0, 0,     0, 0, 0, 0, 0, 0.f, kF32, kF32};
  const uint64_t g = tpu_global_mem_get_start_addr();
  const conv3d_global_param_t rec = record_of(c, g, g, g, g);
  cmd_id_node node{};
  EXPECT_EXIT(IN_CHILD(backend_api_conv3d_global(&rec, sizeof(rec), &node)),
              testing::ExitedWithCode(233), "split_conv3d_float: Assertion \"valid\" failed");
}

// ---- asymmetric 8-bit 3-D convolution against an int64 numpy model ----

const char kQuantOracle[] = R"PY(
fails = []
for d in sorted(x for x in os.listdir('.') if x.startswith('case')):
    p = params(d)
    def arr(name):
        return np.fromfile(os.path.join(d, name + '.i64'), np.int64)
    N, C, T, H, W, OC, G = (p[k] for k in ('n', 'ic', 'it', 'ih', 'iw', 'oc', 'groups'))
    kt, kh, kw = p['kt'], p['kh'], p['kw']
    icg, ocg = C // G, OC // G
    x = arr('x').reshape(N, C, T, H, W)
    w = arr('w').reshape(OC, icg, kt, kh, kw)
    b, kzp, pads = arr('b'), arr('kzp'), arr('pads')
    P = ((p['pf'], p['pk']), (p['pt'], p['pb']), (p['pl'], p['pr']))
    xp = np.stack([np.pad(x[:, c], ((0, 0),) + P, constant_values=pads[c]) for c in range(C)], axis=1)
    dt, dh, dw = p['dt'], p['dh'], p['dw']
    st, sh, sw = p['st'], p['sh'], p['sw']
    OT = (xp.shape[2] - (kt - 1) * dt - 1) // st + 1
    OH = (xp.shape[3] - (kh - 1) * dh - 1) // sh + 1
    OW = (xp.shape[4] - (kw - 1) * dw - 1) // sw + 1
    acc = np.zeros((N, OC, OT, OH, OW), np.int64)
    for o in range(OC):
        g = o // ocg
        for c in range(icg):
            for u in range(kt):
                for ky in range(kh):
                    for kx in range(kw):
                        sl = xp[:, g * icg + c, u * dt:u * dt + (OT - 1) * st + 1:st,
                                ky * dh:ky * dh + (OH - 1) * sh + 1:sh, kx * dw:kx * dw + (OW - 1) * sw + 1:sw]
                        acc[:, o] += sl * (w[o, c, u, ky, kx] - kzp[o])
    if p['has_bias']:
        acc += b[None, :, None, None, None]
    got = arr('got')
    want = acc.ravel()
    if want.size != got.size or (want != got).any():
        i = int(np.argmax(want != got)) if want.size == got.size else 0
        fails.append('%s: %d differ; first at %d: C model %d, model %d'
                     % (open(os.path.join(d, 'name.txt')).read(), int((want != got).sum()), i,
                        got[i], want[i]))
open('fails.txt', 'w').write('\n'.join(fails))
)PY";

struct QuantConv3dCase {
  Conv3dCase c;  // in_type, out_type unused: the types below
  // Type codes of input, weight, bias and output; the constants in the test below name them. out_t
  // decides how the 32-bit results are read back.
  int in_t, w_t, b_t, out_t;
  // kzp is subtracted from each weight before the multiplication. pad is the value placed in the
  // padding, where the float convolution has zeros.
  int kzp, pad;
  bool per_channel;  // kzp - (o % 3) per output channel, pad - 3 * c per input channel
};

TEST_F(GlobalConv3d, Int8ConvolutionsMatchTheIntegerModel) {
  REQUIRE_NUMPY();
  constexpr int kI8 = 2, kU8 = 3, kI32 = 6, kU32 = 7;
  // clang-format off
  const std::vector<QuantConv3dCase> cases = {
      // conv: name n ic it ih iw oc g kt kh kw st sh sw dt dh dw pf pk pt pb pl pr bias ...
      {{"UINT8 kzp 3 pad 7, depth padding both ends", 1, 3, 3, 5, 4, 5, 1, 3, 3, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 0, 0.f, 0, 0},
       kU8, kI8, kI32, kI32, 3, 7, false},
      {{"INT8 per-channel values, groups 2, depth stride 2", 2, 4, 5, 4, 4, 4, 2, 2, 2, 2, 2, 1, 1, 2, 1, 1, 1, 0, 1, 1, 1, 0, 1, 0, 0.f, 0, 0},
       kI8, kI8, kI32, kI32, -2, -9, true},
      {{"planes wholly in the depth padding", 1, 2, 2, 3, 3, 3, 1, 1, 2, 2, 2, 1, 1, 1, 1, 1, 3, 3, 0, 1, 1, 0, 1, 0, 0.f, 0, 0},
       kU8, kI8, kI32, kI32, 1, 5, false},
      {{"all unsigned, kzp 0: UINT32, 80 folded channels", 1, 40, 3, 3, 3, 3, 1, 2, 2, 2, 1, 1, 1, 1, 1, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0.f, 0, 0},
       kU8, kU8, kI32, kU32, 0, 4, false},
  };
  // clang-format on
  OracleDir dir;
  // Checked before the loop, which writes into this directory for each case.
  ASSERT_TRUE(dir.ok());
  std::mt19937 rng(1051);
  for (size_t ci = 0; ci < cases.size(); ++ci) {
    const QuantConv3dCase& q = cases[ci];
    const Conv3dCase& c = q.c;
    const Out o = out_of(c);
    // 8-bit weights are stored in runs of 64 folded channels. With 40 input channels and kt 2, F
    // is 80 and is padded to 128; a 2 x 2 kernel then takes 512 bytes per output channel.
    const int icg = c.ic / c.groups, khw = c.kh * c.kw, F = icg * c.kt,
              row = (F + 63) / 64 * 64 * khw;
    // Signedness sets the range of the random values, so each 8-bit type is drawn over its full
    // range.
    const bool xs = q.in_t == kI8, ws = q.w_t == kI8;
    std::uniform_int_distribution<int64_t> xv(xs ? -128 : 0, xs ? 127 : 255),
        wv(ws ? -128 : 0, ws ? 127 : 255), bv(-3000, 3000);
    // All values are held as int64, the type the oracle reads, and are narrowed only when copied
    // to global memory.
    std::vector<int64_t> x(size_t(c.n) * c.ic * c.it * c.ih * c.iw), w(size_t(c.oc) * F * khw),
        b(c.oc), kzp(c.oc), pads(c.ic);
    for (auto& v : x) v = xv(rng);
    for (auto& v : w) v = wv(rng);
    for (auto& v : b) v = bv(rng);
    // Per channel, a kzp of -2 becomes -2, -3, -4, -2 over four output channels. Neighbouring
    // channels differ, so mixing them up changes the result.
    for (int oo = 0; oo < c.oc; ++oo) kzp[oo] = q.kzp - (q.per_channel ? oo % 3 : 0);
    // Pad values fall by 3 per input channel: -9 gives -9, -12, -15, -18.
    for (int ch = 0; ch < c.ic; ++ch) pads[ch] = q.pad - (q.per_channel ? 3 * ch : 0);
    std::vector<int64_t> wdev(size_t(c.oc) * row, 0);
    // Moves the weights into runs of 64: with khw 4, folded channel 70 at kernel point 1 lands at
    // (1 * 4 + 1) * 64 + 6 = 326. The unused tail of the last run stays 0.
    for (int oo = 0; oo < c.oc; ++oo)
      for (int f = 0; f < F; ++f)
        for (int k = 0; k < khw; ++k)
          wdev[size_t(oo) * row + (size_t(f / 64) * khw + k) * 64 + f % 64] =
              w[(size_t(oo) * F + f) * khw + k];
    // Stores the low bytes of each value's two's complement form, which relies on a little-endian
    // host. As two bytes, -9 is 0xFFFFFFF7 cut to F7 FF.
    auto put = [](uint64_t addr, const std::vector<int64_t>& v, int bytes) {
      auto* pp = static_cast<uint8_t*>(tpu_global_mem_addr(addr));
      for (size_t i = 0; i < v.size(); ++i) {
        const uint32_t r = static_cast<uint32_t>(v[i]);
        std::memcpy(pp + i * bytes, &r, bytes);
      }
    };
    auto align = [](uint64_t a) { return (a + 255) / 256 * 256; };
    const uint64_t xa = tpu_global_mem_get_start_addr();
    // The sizes follow the element widths used by put below: one byte for input, weight and zero
    // point, four for the bias, two for the pad values. Changing a width there means changing it
    // here.
    const uint64_t wa = align(xa + x.size()), ba = align(wa + wdev.size());
    const uint64_t ka = align(ba + b.size() * 4), pa = align(ka + kzp.size());
    const uint64_t ya = align(pa + pads.size() * 2);
    put(xa, x, 1);
    put(wa, wdev, 1);
    put(ba, b, 4);
    put(ka, kzp, 1);
    put(pa, pads, 2);  // one INT16 per input channel
    const size_t count = size_t(c.n) * c.oc * o.ot * o.oh * o.ow;
    std::memset(tpu_global_mem_addr(ya), 0xEE, count * 4);
    conv3d_global_param_t r = record_of(c, xa, wa, ba, ya);
    // Every integer case runs with a bias, whatever its row says. The address is set again because
    // record_of passes 0 for a row without bias.
    r.has_bias = 1;
    r.bias_addr = ba;
    // Replaces the float types record_of filled in; the zero points share the weights' type.
    r.input_dtype = q.in_t, r.weight_dtype = r.kzp_dtype = q.w_t, r.bias_dtype = q.b_t;
    r.kzp_addr = ka, r.pad_addr = pa;
    // The flag tells the kernel whether to use one value or an array. The record carries both
    // forms, and when per_channel is false the arrays repeat the constant, so the oracle can read
    // the arrays in either case.
    r.kzp_is_const = r.pad_is_const = q.per_channel ? 0 : 1;
    r.kzp_val = q.kzp, r.pad_val = q.pad;
    cmd_id_node node{};
    std::string conflicts;
    // The kernel's prints are captured to keep them out of the test log and are dropped below, as
    // this test does not check the plan.
    testing::internal::CaptureStdout();
    {
      // The checker lives for the kernel call alone, so its conflicts have to be read inside this
      // scope.
      ParallelSectionChecker checker;
      EXPECT_EQ(0, backend_api_conv3d_global(&r, sizeof(r), &node)) << c.name;
      for (const auto& line : checker.conflicts()) conflicts += line + "\n";
    }
    testing::internal::GetCapturedStdout();
    EXPECT_EQ("", conflicts) << c.name;
    std::vector<int64_t> got(count);
    const auto* yp = static_cast<const uint8_t*>(tpu_global_mem_addr(ya));
    // The same 32 bits are widened according to out_t: 0xFFFFFFFF becomes -1 for INT32 and
    // 4294967295 for UINT32. memcpy avoids reading the byte buffer through a pointer of another
    // type.
    for (size_t i = 0; i < count; ++i) {
      uint32_t v;
      std::memcpy(&v, yp + i * 4, 4);
      got[i] = q.out_t == kU32 ? int64_t{v} : int64_t{static_cast<int32_t>(v)};
    }
    const std::string cd = oracle_case_dir(static_cast<int>(ci));
    ASSERT_EQ(0, mkdir(dir.path(cd).c_str(), 0700));
    // Unlike the float oracle, this one gets no type codes: each array is int64, with weights in
    // plain order and zero points not yet subtracted.
    dir.write(cd + "x.i64", x);
    dir.write(cd + "w.i64", w);
    dir.write(cd + "b.i64", b);
    dir.write(cd + "kzp.i64", kzp);
    dir.write(cd + "pads.i64", pads);
    dir.write(cd + "got.i64", got);
    dir.write_text(cd + "name.txt", c.name);
    std::string p;
    // has_bias is fixed at 1 to match the record, not the row; otherwise the oracle would leave
    // out a bias the kernel adds.
    const std::pair<const char*, int> kv[] = {
        {"n", c.n},   {"ic", c.ic},         {"it", c.it},   {"ih", c.ih}, {"iw", c.iw},
        {"oc", c.oc}, {"groups", c.groups}, {"kt", c.kt},   {"kh", c.kh}, {"kw", c.kw},
        {"st", c.st}, {"sh", c.sh},         {"sw", c.sw},   {"dt", c.dt}, {"dh", c.dh},
        {"dw", c.dw}, {"pf", c.pf},         {"pk", c.pk},   {"pt", c.pt}, {"pb", c.pb},
        {"pl", c.pl}, {"pr", c.pr},         {"has_bias", 1}};
    for (const auto& e : kv) p += std::string(e.first) + " " + std::to_string(e.second) + "\n";
    dir.write_text(cd + "params.txt", p);
  }
  // Runs after the last case is on disk. The comparison is exact, since integer accumulation
  // involves no rounding.
  ASSERT_TRUE(dir.run(kQuantOracle)) << "the oracle failed";
  const std::vector<char> text = dir.read<char>("fails.txt");
  EXPECT_EQ("", std::string(text.begin(), text.end()));
}

}  // namespace
