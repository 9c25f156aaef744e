// The float transposed convolutions on the C model: 2-D through
// backend_api_deconv_global and 3-D through backend_api_deconv3d_global,
// against PyTorch's conv_transpose2d / conv_transpose3d, the printed plan
// against a Python transcription of the planners, the pipeline against the
// parallel-section checker, and the fatal paths.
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
#include "deconv_quant_oracle_py.h"
#include "global_kernel_test_util.h"
#include "kernel_test_util.h"
#include "parallel_section_checker.h"
#include "tpu_kernel.h"

// Runs float and 8-bit transposed convolutions through the two global entries on the C model and
// compares the results with Python oracles. A case struct gives the shape and types; random data
// goes to oracle files in PyTorch order and to global memory in the device's weight layout, the
// kernel runs under the parallel-section checker, and the output is read back. Results are checked
// late: each case writes its own directory, then the oracle runs once over all of them and leaves
// mismatches in fails.txt, which must be empty. The death tests and the 2x2 example use no oracle.
extern "C" int backend_api_deconv_global(const void* param, int param_size, cmd_id_node* node);
extern "C" int backend_api_deconv3d_global(const void* param, int param_size, cmd_id_node* node);

namespace {

using namespace global_kernel_test;

// The case tables fill this struct by position, so a field added or moved here shifts the meaning
// of each row. Both entries share it; a 2-D row sets the depth size, kernel, stride and dilation
// to 1 and the depth pads to 0, which makes the depth formula give 1.
struct DeconvCase {
  const char* name;
  bool three_d;  // through the 3-D entry (else the 2-D one, depth 1)
  int n, ic, id, ih, iw, oc, groups;
  // Kernel, stride and dilation each come in depth, height, width order.
  int kd, kh, kw, sd, sh, sw, dd, dh, dw;
  // The six pads are cut from the two ends of depth, height and width in turn; the last three are
  // added at the far end of each axis.
  int pf, pk, pt, pb, pl, pr, opd, oph, opw;
  int has_bias, relu;
  // Independent of relu: the oracle clamps from above whenever this is over 0, so relu 0 with
  // limit 0.5 keeps negative values and caps the rest. Zero means no clamp.
  float relu_limit;
  // in_type is also the weight type. Bias is FP32 in each float case, whatever these two say.
  int in_type, out_type;
};

// Channels per group on the input and output side, then the output size along depth, height and
// width.
struct Dims {
  int icg, ocg, od, oh, ow;
};
Dims dims_of(const DeconvCase& c) {
  Dims d{};
  // ic and oc must be multiples of groups, because these divisions drop a remainder and the weight
  // loops are sized from the quotients.
  d.icg = c.ic / c.groups;
  d.ocg = c.oc / c.groups;
  // The usual transposed size: the stretched input plus the dilated kernel, less the pads, plus
  // the output pad. With 5 rows, stride 2, kernel 4 and pads 1 and 1, the height formula below
  // gives 4*2 + 3*1 + 1 - 1 - 1 = 10.
  d.od = (c.id - 1) * c.sd + (c.kd - 1) * c.dd + 1 - c.pf - c.pk + c.opd;
  d.oh = (c.ih - 1) * c.sh + (c.kh - 1) * c.dh + 1 - c.pt - c.pb + c.oph;
  d.ow = (c.iw - 1) * c.sw + (c.kw - 1) * c.dw + 1 - c.pl - c.pr + c.opw;
  return d;
}

// The oracle: PyTorch in float64 for the values, and the planners written
// out again from their description for the "[DBG]" lines.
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

def lines(outs, dk, s):
    return 1 if outs - 1 + dk == 1 else (outs - 1 + dk - 2) // s + 2

def plan(p, od, oh, ow):
    it, ot = p['in_type'], p['out_type']
    isz = 4 if it == 0 else 2
    A = 1 if it == 0 else 32
    icg, ocg = p['ic'] // p['groups'], p['oc'] // p['groups']
    kd, kh, kw = p['kd'], p['kh'], p['kw']
    dkh = (kh - 1) * p['dh'] + 1
    dkw = (kw - 1) * p['dw'] + 1
    wrow = al(icg * kd, A) * kh * kw * isz
    large = (BANKS - 4) * BANK // wrow == 0
    icsecs = up(wrow, (BANKS - 4) * BANK) if large else 1
    st = up(icg * kd, icsecs)
    wrow_s = al(st, A) * kh * kw * isz
    b4 = 4 if p['has_bias'] else 0
    ok = (BANKS - 4) * BANK // (wrow_s + b4)
    assert ok > 0
    ocsecs = min(up(ocg, ok * NPU), 65535)
    oc0 = up(ocg, ocsecs)
    C = al((wrow_s + b4) * up(oc0, NPU), BANK)
    K = lambda e: up(st, NPU) * feat(e, it)
    L = lambda e: up(oc0, NPU) * feat(e, ot)
    # One slot per tile, one output channel per lane.
    acc = lambda tiles, e: tiles * feat(e, ot) if large else 0
    fit = lambda k, l, a: C + 2 * al(k, BANK) + 2 * al(l, BANK) + al(a, BANK) <= LMS
    ohsecs = owsecs = 1
    n = p['n']
    if not fit(K(p['ih'] * p['iw']), L(oh * ow), acc(od * n, oh * ow)):
        done = False
        if ow > 1:
            room = LMS - C - al(acc(od * n, oh * ow), BANK)
            k = min((K(p['ih'] * p['iw']) + L(oh * ow)) // room + 1, ow)
            while True:
                ows = up(ow, k)
                if fit(K(p['ih'] * lines(ows, dkw, p['sw'])), L(oh * ows), acc(od * n * k, oh * ows)):
                    owsecs, done = k, True
                    break
                if ows == 1:
                    owsecs = k
                    break
                k += 1
        if not done:
            iws1 = 1 if dkw == 1 else ((kw - 1) * p['dw'] - 1) // p['sw'] + 2
            assert oh > 1
            k = 1
            while True:
                ohs = up(oh, k)
                if fit(K(lines(ohs, dkh, p['sh']) * iws1), L(ohs), acc(od * n * k * ow, ohs)):
                    ohsecs, owsecs = k, ow
                    break
                assert ohs > 1
                k += 1
    ocslice = al(oc0, NPU) if ocsecs > 1 else oc0
    ohs, ows = up(oh, ohsecs), up(ow, owsecs)
    icsl = up(icg, icsecs)
    stk = icsl * kd
    ihs = min(p['ih'], lines(ohs, dkh, p['sh']))
    iws = min(p['iw'], lines(ows, dkw, p['sw']))
    wsize = up(ocslice, NPU) * al(stk, A) * kh * kw * isz
    bsize = 4 * up(ocslice, NPU) if p['has_bias'] else 0
    isize = up(stk, NPU) * feat(ihs * iws, it)
    osize = up(ocslice, NPU) * feat(ohs * ows, ot)
    a = [al(wsize + bsize, BANK)]
    for s in (isize, isize, osize, osize):
        a.append(al(a[-1] + s, BANK))
    out = ['[DBG] nsecs=%d  nslice=1' % n]
    if large:
        out.append('[DBG] icsecs=%d  icslice=%d' % (icsecs, icsl))
    out += ['[DBG] ocsecs=%d  ocslice=%d' % (ocsecs, ocslice), '[DBG] ohsecs=%d  ohslice=%d' % (ohsecs, ohs),
            '[DBG] owsecs=%d  owslice=%d' % (owsecs, ows), '[DBG] weight   local addr = 0x%5x, bank id = %d' % (0, 0)]
    names = ['in  ping', 'in  pong', 'out ping', 'out pong'] + (['out pong'] if large else [])
    for name, v in zip(names, a):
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
    icg, ocg = p['ic'] // p['groups'], p['oc'] // p['groups']
    x = rd(d, 'x.f32', np.float32).astype(np.float64).reshape(p['n'], p['ic'], p['id'], p['ih'], p['iw'])
    w = rd(d, 'w.f32', np.float32).astype(np.float64).reshape(p['ic'], ocg, p['kd'], p['kh'], p['kw'])
    b = rd(d, 'b.f32', np.float32).astype(np.float64) if p['has_bias'] else None
    def run(x, w, b):
        t = lambda a: None if a is None else torch.from_numpy(a)
        y = F.conv_transpose3d(t(x), t(w), t(b), (p['sd'], p['sh'], p['sw']), 0,
                               (p['opd'], p['oph'], p['opw']), p['groups'], (p['dd'], p['dh'], p['dw']))
        y = y[:, :, p['pf']:y.shape[2] - p['pk'], p['pt']:y.shape[3] - p['pb'], p['pl']:y.shape[4] - p['pr']]
        return y.numpy()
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
    want_dbg = plan(p, want.shape[2], want.shape[3], want.shape[4])
    got_dbg = open(os.path.join(d, 'dbg.txt')).read()
    if got_dbg != want_dbg:
        fails.append('%s: plan lines\n%s\ninstead of\n%s' % (name, got_dbg, want_dbg))
open('fails.txt', 'w').write('\n'.join(fails))
)PY";

// Weights as the kernel reads them: one row per output channel of
// icg * kd stacked channels (channel c at depth tap t is c * kd + kd-1-t: the
// depth taps are reversed, height and width are rotated by the engine), by
// kh by kw; 16-bit rows in runs of 32 stacked channels per kernel point.
std::vector<float> device_weights(const DeconvCase& c, const std::vector<float>& w) {
  const Dims d = dims_of(c);
  const int stacked = d.icg * c.kd, hw = c.kh * c.kw;
  // FP32 rows have no run structure, so a run length of 1 makes the rounding below a no-op.
  const int A = c.in_type == kF32 ? 1 : 32;
  // Elements in one output channel's row. With FP16, 24 input channels and a 3x3x3 kernel, 72
  // stacked channels round up to 96, so a row is 96 * 9 = 864 elements.
  const int row = (stacked + A - 1) / A * A * hw;
  // Starts at zero because the loops write just the real channels; in the 72-of-96 example the
  // last 24 places of each kernel point's final run keep this zero.
  std::vector<float> dev(size_t(c.oc) * row, 0.0f);
  for (int ci = 0; ci < c.ic; ++ci)
    for (int o = 0; o < d.ocg; ++o)
      for (int t = 0; t < c.kd; ++t)
        for (int p = 0; p < hw; ++p) {
          // The source is indexed by input channel over all groups, but a device row covers one
          // group. So ci is split into its group g and place cl inside it, and oo is the output
          // channel counted over all groups.
          const int g = ci / d.icg, cl = ci % d.icg, oo = g * d.ocg + o;
          // Stacks the depth taps of one input channel next to each other in reverse: with kd 3,
          // channel 1 at tap 0 goes to 1*3 + 2 = 5, and at tap 2 to 3.
          const int q = cl * c.kd + (c.kd - 1 - t);
          const float v = w[((size_t(ci) * d.ocg + o) * c.kd + t) * hw + p];
          // In 16-bit rows the position in a run varies fastest, then the kernel point, then the
          // run. With hw 9, q 40 and p 2 the place is (1*9 + 2)*32 + 8 = 360.
          const size_t at =
              c.in_type == kF32 ? size_t(q) * hw + p : (size_t(q / 32) * hw + p) * 32 + q % 32;
          dev[size_t(oo) * row + at] = v;
        }
  return dev;
}

// Fixture for the float and the 8-bit tests. run_entry only fills the record and makes the call,
// so the death tests can use it alone; run_case adds data, checks and oracle files around it.
class GlobalDeconv : public OnCmodel {
 protected:
  static int run_entry(const DeconvCase& c, uint64_t xa, uint64_t wa, uint64_t ba, uint64_t ya) {
    cmd_id_node node{};
    if (c.three_d) {
      deconv3d_global_param_t r;
      // Clears the fields that a float case does not set, such as the zero-point and pad-insert
      // ones, so that they do not hold stack contents.
      std::memset(&r, 0, sizeof(r));
      r.input_addr = xa;
      r.weight_addr = wa;
      // A case without bias passes address 0, although run_case still writes a bias buffer to
      // global memory.
      r.bias_addr = c.has_bias ? ba : 0;
      r.output_addr = ya;
      const int shape[5] = {c.n, c.ic, c.id, c.ih, c.iw};
      std::memcpy(r.input_shape, shape, sizeof(shape));
      r.groups = c.groups;
      r.output_c = c.oc;
      r.kt = c.kd, r.kh = c.kh, r.kw = c.kw;
      r.stride_t = c.sd, r.stride_h = c.sh, r.stride_w = c.sw;
      r.dt = c.dd, r.dh = c.dh, r.dw = c.dw;
      const int pads[6] = {c.pf, c.pk, c.pt, c.pb, c.pl, c.pr};
      std::memcpy(r.pads, pads, sizeof(pads));
      r.output_pad_t = c.opd, r.output_pad_h = c.oph, r.output_pad_w = c.opw;
      r.has_bias = c.has_bias;
      r.input_dtype = r.weight_dtype = c.in_type;
      r.bias_dtype = kF32;
      r.output_dtype = c.out_type;
      r.if_relu = c.relu;
      r.relu_limit = c.relu_limit;
      return backend_api_deconv3d_global(&r, sizeof(r), &node);
    }
    // The 2-D record has no depth fields, so the case's depth values are not passed on; a 2-D row
    // must keep them at their neutral values or dims_of would expect a deeper output than the
    // kernel writes.
    deconv_global_param_t r;
    std::memset(&r, 0, sizeof(r));
    r.input_addr = xa;
    r.weight_addr = wa;
    r.bias_addr = c.has_bias ? ba : 0;
    r.output_addr = ya;
    const int shape[4] = {c.n, c.ic, c.ih, c.iw};
    std::memcpy(r.input_shape, shape, sizeof(shape));
    r.groups = c.groups;
    r.output_c = c.oc;
    r.kh = c.kh, r.kw = c.kw, r.stride_h = c.sh, r.stride_w = c.sw, r.dh = c.dh, r.dw = c.dw;
    r.pad_h_t = c.pt, r.pad_h_b = c.pb, r.pad_w_l = c.pl, r.pad_w_r = c.pr;
    r.output_pad_h = c.oph, r.output_pad_w = c.opw;
    r.has_bias = c.has_bias;
    r.input_dtype = r.weight_dtype = c.in_type;
    r.bias_dtype = kF32;
    r.output_dtype = c.out_type;
    r.if_relu = c.relu;
    r.relu_limit = c.relu_limit;
    return backend_api_deconv_global(&r, sizeof(r), &node);
  }

  void run_case(const OracleDir& dir, int index, const DeconvCase& c, std::mt19937& rng) {
    const Dims d = dims_of(c);
    // The draws use one generator in a fixed order. Bias is drawn even when the case has none, so
    // switching has_bias alone does not change the data of later cases.
    const std::vector<float> x = exact_values(rng, size_t(c.n) * c.ic * c.id * c.ih * c.iw);
    const std::vector<float> w = exact_values(rng, size_t(c.ic) * d.ocg * c.kd * c.kh * c.kw);
    const std::vector<float> b = exact_values(rng, c.oc);
    const std::vector<float> wdev = device_weights(c, w);
    // Rounds up to the next multiple of 256, so 300 becomes 512 and 512 stays. Each buffer starts
    // at such an address after the end of the previous one, and so none overlap.
    auto align = [](uint64_t a) { return (a + 255) / 256 * 256; };
    const uint64_t xa = tpu_global_mem_get_start_addr();
    // Sizes count device elements: wdev is longer than w when rows are padded, so the bias address
    // has to come from wdev.
    const uint64_t wa = align(xa + x.size() * esize(c.in_type));
    const uint64_t ba = align(wa + wdev.size() * esize(c.in_type));
    const uint64_t ya = align(ba + b.size() * 4);
    const size_t ycount = size_t(c.n) * c.oc * d.od * d.oh * d.ow;
    // Checked before the first write, since the buffers are filled through host pointers into the
    // model's global memory. A failed ASSERT returns from this helper only, which is why it
    // returns void, and run_cases goes on to the next case.
    ASSERT_LE(ya + ycount * esize(c.out_type) - xa, cmodel_get_global_mem_size(0));
    put_raw(xa, x, c.in_type);
    put_raw(wa, wdev, c.in_type);
    put_raw(ba, b, kF32);
    // A known pattern, so that an output element the kernel leaves out reads back as 0xEE bytes
    // and not as the result of an earlier case.
    std::memset(tpu_global_mem_addr(ya), 0xEE, ycount * esize(c.out_type));

    // Capture must start before the call, because the planner's "[DBG]" lines are printed during
    // it and are compared as text, character for character, with the oracle's plan.
    testing::internal::CaptureStdout();
    std::string conflicts;
    {
      // The checker lives just for this block, around the kernel call. Its conflicts are copied
      // into a string while it exists and are judged after the capture has ended.
      ParallelSectionChecker checker;
      EXPECT_EQ(0, run_entry(c, xa, wa, ba, ya)) << c.name;
      for (const auto& line : checker.conflicts()) conflicts += line + "\n";
    }
    const std::string dbg = testing::internal::GetCapturedStdout();
    EXPECT_EQ("", conflicts) << c.name;

    // Used as a prefix for the file names below, so it has to end in a separator. The oracle picks
    // up the directories whose names start with "case".
    const std::string cd = oracle_case_dir(index);
    ASSERT_EQ(0, mkdir(dir.path(cd).c_str(), 0700));
    dir.write(cd + "x.f32", x);
    // The oracle gets the weights in PyTorch order, not wdev. A mistake in device_weights
    // therefore shows up as a wrong result and cannot cancel out on both sides.
    dir.write(cd + "w.f32", w);
    dir.write(cd + "b.f32", b);
    const auto* yp = static_cast<const uint8_t*>(tpu_global_mem_addr(ya));
    // Output is handed over as raw bytes. The oracle widens FP16 and BF16 itself, so no conversion
    // on this side can hide a wrong bit.
    dir.write(cd + "got.raw", std::vector<uint8_t>(yp, yp + ycount * esize(c.out_type)));
    dir.write_text(cd + "dbg.txt", dbg);
    dir.write_text(cd + "name.txt", c.name);
    std::string p;
    // The oracle looks these up by key, so a key renamed here must be renamed in kOracle too. The
    // values are integers, which is why the limit travels in thousandths: 0.5 becomes 500, and
    // anything finer than 0.001 would be cut off.
    const std::pair<const char*, int> kv[] = {
        {"n", c.n},
        {"ic", c.ic},
        {"id", c.id},
        {"ih", c.ih},
        {"iw", c.iw},
        {"oc", c.oc},
        {"groups", c.groups},
        {"kd", c.kd},
        {"kh", c.kh},
        {"kw", c.kw},
        {"sd", c.sd},
        {"sh", c.sh},
        {"sw", c.sw},
        {"dd", c.dd},
        {"dh", c.dh},
        {"dw", c.dw},
        {"pf", c.pf},
        {"pk", c.pk},
        {"pt", c.pt},
        {"pb", c.pb},
        {"pl", c.pl},
        {"pr", c.pr},
        {"opd", c.opd},
        {"oph", c.oph},
        {"opw", c.opw},
        {"has_bias", c.has_bias},
        {"relu", c.relu},
        {"limit_x1000", static_cast<int>(c.relu_limit * 1000)},
        {"in_type", c.in_type},
        {"out_type", c.out_type}};
    for (const auto& e : kv) p += std::string(e.first) + " " + std::to_string(e.second) + "\n";
    dir.write_text(cd + "params.txt", p);
  }

  void run_cases(const std::vector<DeconvCase>& cases) {
    REQUIRE_NUMPY();
    // The values come from torch itself, so NumPy alone is not enough. Without torch the test is
    // skipped, not failed.
    if (!python_torch_available()) GTEST_SKIP() << "torch is not available for " QY_TEST_PYTHON;
    OracleDir dir;
    ASSERT_TRUE(dir.ok());
    // The fixed seed makes a run repeatable. The cases share the generator, so inserting or
    // resizing one changes the random data of those after it.
    std::mt19937 rng(107);
    for (size_t i = 0; i < cases.size(); ++i) run_case(dir, static_cast<int>(i), cases[i], rng);
    // One Python process handles all the case directories. An element may differ by about 2^-19 of
    // the same convolution taken over absolute values, plus 2^-10 of it for FP16 output or 2^-7
    // for BF16, so cancellation to a small sum does not tighten the bound.
    ASSERT_TRUE(dir.run(kOracle)) << "the oracle failed";
    const std::vector<char> text = dir.read<char>("fails.txt");
    // The oracle writes the file even when nothing fails, so empty text means that values and plan
    // lines matched for each case.
    EXPECT_EQ("", std::string(text.begin(), text.end()));
  }
};

// clang-format off
TEST_F(GlobalDeconv, FloatTransposedConvolutionsMatchTorchAndThePlan) {
  // By the oracle's planner, the 150x160 case has a 300x320 output, 384000 bytes per FP32 channel
  // against 262144 bytes of lane memory. Two to four column sections still do not fit with both
  // pairs of buffers; five, of 64 columns each, take 245760 bytes and do. The cases over 12 banks
  // pass 196608 bytes of weights per row: 1100*7*7*4 = 215600 and 2048*7*7*2 = 200704, so their
  // input channels are split in two as well.
  run_cases({
      // name                               3d n  ic  id ih  iw  oc  g  kd kh kw sd sh sw dd dh dw pf pk pt pb pl pr opd oph opw bias relu limit in     out
      {"2-D 4x4 stride 2 pad 1, relu",       false, 2, 16, 1, 5, 6, 8, 1, 1, 4, 4, 1, 2, 2, 1, 1, 1, 0, 0, 1, 1, 1, 1, 0, 0, 0, 1, 1, 0.f, kF32, kF32},
      {"2-D 1x1 stride 1, no bias",          false, 1, 3, 1, 4, 5, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.f, kF32, kF32},
      {"2-D 3x3 stride 3, output pads",      false, 1, 4, 1, 4, 3, 5, 1, 1, 3, 3, 1, 3, 3, 1, 1, 1, 0, 0, 1, 0, 2, 1, 0, 2, 1, 1, 0, 0.f, kF32, kF32},
      {"2-D 7x5 stride 4x1, dilation 2",     false, 1, 3, 1, 3, 4, 4, 1, 1, 7, 5, 1, 4, 1, 1, 2, 2, 0, 0, 3, 2, 1, 4, 0, 1, 0, 1, 0, 0.f, kF32, kF32},
      {"2-D groups, clamp without relu",     false, 2, 6, 1, 4, 4, 9, 3, 1, 3, 2, 1, 2, 1, 1, 1, 1, 0, 0, 0, 1, 1, 0, 0, 1, 0, 1, 0, 0.5f, kF32, kF32},
      {"2-D 70 output channels, relu6",      false, 1, 5, 1, 6, 5, 70, 1, 1, 2, 2, 1, 2, 2, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 6.f, kF32, kF32},
      {"2-D rows and columns split",         false, 1, 2, 1, 150, 160, 3, 1, 1, 4, 4, 1, 2, 2, 1, 1, 1, 0, 0, 1, 1, 1, 1, 0, 0, 0, 1, 1, 0.f, kF32, kF32},
      {"2-D FP16 groups of 40, relu",        false, 1, 80, 1, 5, 6, 6, 2, 1, 3, 3, 1, 2, 1, 1, 1, 1, 0, 0, 1, 1, 0, 2, 0, 1, 0, 1, 1, 0.f, kF16, kF16},
      {"2-D FP16 into FP32",                 false, 2, 5, 1, 4, 4, 3, 1, 1, 2, 3, 1, 1, 2, 1, 2, 1, 0, 0, 0, 1, 1, 0, 0, 0, 1, 1, 0, 0.f, kF16, kF32},
      {"2-D BF16 relu and clamp at 1.5",     false, 1, 33, 1, 4, 5, 70, 1, 1, 3, 3, 1, 2, 2, 1, 1, 1, 0, 0, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1.5f, kBF16, kBF16},
      {"2-D FP32 weights over 12 banks",     false, 1, 1100, 1, 3, 3, 70, 1, 1, 7, 7, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0.f, kF32, kF32},
      {"2-D BF16 weights over 12 banks",     false, 1, 2048, 1, 2, 2, 3, 1, 1, 7, 7, 1, 2, 2, 1, 1, 1, 0, 0, 1, 1, 1, 1, 0, 1, 1, 1, 1, 2.f, kBF16, kBF16},
      {"3-D 2x2x2 stride 2",                 true, 1, 8, 2, 3, 3, 4, 1, 2, 2, 2, 2, 2, 2, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0.f, kF32, kF32},
      {"3-D depth pads and output pad",      true, 2, 3, 3, 4, 4, 5, 1, 3, 3, 3, 2, 1, 2, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 0, 1, 1, 1, 0.f, kF32, kF32},
      {"3-D depth stride over the kernel",   true, 1, 4, 3, 3, 3, 4, 1, 1, 2, 2, 3, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 2, 0, 0, 1, 1, 0.f, kF32, kF32},
      {"3-D depth dilation 2, groups",       true, 1, 6, 3, 4, 3, 4, 2, 3, 2, 2, 2, 1, 1, 2, 1, 1, 2, 1, 0, 1, 0, 0, 1, 0, 0, 1, 0, 3.f, kF32, kF32},
      {"3-D FP16 over 64 stacked channels",  true, 1, 24, 2, 4, 4, 6, 1, 3, 3, 3, 1, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 0.f, kF16, kF16},
      {"3-D BF16 into FP32",                 true, 1, 4, 2, 3, 3, 3, 1, 2, 2, 2, 2, 2, 2, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.f, kBF16, kF32},
  });
}
// clang-format on

// Fatal paths: the planner's checks end the call, whatever the switch.
TEST_F(GlobalDeconv, PlanFailuresNameTheirCause) {
  // The message is matched as a regular expression against the child's error output, hence the
  // escaped bars in the second one. It includes the asserting function's name, so renaming that
  // function breaks the match.
  struct Fatal {
    const char* name;
    // In the first case a width dilation of 70000 makes even a one-column slice need 70001 input
    // columns, 280004 bytes, and a height of 1 leaves no rows to split. In the second, 9000
    // stacked channels need five sections of 600 input channels, and 600*3 = 1800 leaves 8 over a
    // multiple of 32.
    DeconvCase c;
    const char* message;
  };
  // clang-format off
  const Fatal cases[] = {
      {"no row or column split fits",
       {"", false, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 1, 1, 1, 1, 1, 70000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.f, kF32, kF32},
       "split_deconv3d_float: Assertion \"valid\" failed"},
      {"16-bit slices that do not start on a run",
       {"", true, 1, 3000, 1, 1, 1, 1, 1, 3, 7, 7, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.f, kF16, kF16},
       "nodechip_deconv3d_float_parallel_large_kernel: Assertion \"icsecs == 1 \\|\\| icslice \\* kd % 32 == 0\" failed"},
  };
  // clang-format on
  for (const Fatal& f : cases) {
    // The four buffers share one address because the call is expected to end at a check, and no
    // result is read.
    const uint64_t base = tpu_global_mem_get_start_addr();
    // The call runs in a child process, so ending it there with code 233 leaves the parent free to
    // go on with the next case.
    EXPECT_EXIT(IN_CHILD(run_entry(f.c, base, base, base, base)), testing::ExitedWithCode(233),
                f.message)
        << f.name;
  }
}

// ---- 8-bit transposed convolutions, bit-exact against an int64 model ----

struct QuantDeconvCase {
  const char* name;
  // Filled by position like DeconvCase, but in a different order and without depth, so rows cannot
  // be copied from one table to the other.
  int n, ic, ih, iw, oc, groups, kh, kw, sh, sw, dh, dw, pt, pb, pl, pr, oph, opw;
  int in_t, w_t, b_t, out_t;  // compiler type codes
  bool asym, bias, relu;
  // limit is passed as relu_limit, and 0 stands for no clamp in these cases. kzp, pad and ins
  // matter for asymmetric cases; the symmetric ones leave them at 0.
  int rshift, limit, kzp, pad, ins;
  bool per_channel;  // kzp - (o % 3) per output channel, pad - c and ins + c per input channel
  // Python text that turns the accumulated sums acc into the expected output want, such as a
  // rounding shift and saturation. It goes to model.txt, so each case states its own output stage.
  const char* model;
};

// These codes go into the records unchanged and also drive the host-side helpers below.
constexpr int kI8 = 2, kU8 = 3, kI16 = 4, kI32 = 6, kU32 = 7;

// Reads the low bytes of r as the given type: 0xFF is -1 as kI8 and 255 as kU8. kU32 takes the
// default branch, where the value is widened without a sign.
int64_t raw_int(uint32_t r, int code) {
  switch (code) {
    case kI8:
      return static_cast<int8_t>(r);
    case kU8:
      return static_cast<uint8_t>(r);
    case kI16:
      return static_cast<int16_t>(r);
    case kI32:
      return static_cast<int32_t>(r);
    default:
      return r;
  }
}
// Bytes per element. Any code other than the 8-bit and 16-bit ones counts as 4, which covers kI32
// and kU32.
int isize(int code) { return code == kI8 || code == kU8 ? 1 : code == kI16 ? 2 : 4; }

void put_ints_global(uint64_t addr, const std::vector<int64_t>& v, int code) {
  auto* p = static_cast<uint8_t*>(tpu_global_mem_addr(addr));
  for (size_t i = 0; i < v.size(); ++i) {
    // Conversion to unsigned wraps modulo 2^32, so a negative value keeps its two's complement low
    // bytes. The copy then takes the first one, two or four of them, which are the low ones on a
    // little-endian host: -2 as INT16 is stored as FE FF.
    const uint32_t r = static_cast<uint32_t>(v[i]);
    std::memcpy(p + i * isize(code), &r, isize(code));
  }
}

// Runs one case through backend_api_deconv_global; the output as integers.
std::vector<int64_t> run_quant(const QuantDeconvCase& c, const std::vector<int64_t>& x,
                               const std::vector<int64_t>& wdev, const std::vector<int64_t>& b,
                               const std::vector<int64_t>& kzp, const std::vector<int64_t>& pairs,
                               int oh, int ow, std::string* dbg) {
  auto align = [](uint64_t a) { return (a + 255) / 256 * 256; };
  const uint64_t xa = tpu_global_mem_get_start_addr();
  // Input, weights, zero points and pairs are counted at one byte per element, so in_t and w_t
  // must be 8-bit types. Bias is given four bytes per element, which leaves spare room when it is
  // INT16.
  const uint64_t wa = align(xa + x.size());
  const uint64_t ba = align(wa + wdev.size());
  const uint64_t ka = align(ba + b.size() * 4);
  const uint64_t pa = align(ka + kzp.size());
  const uint64_t ya = align(pa + pairs.size());
  // An empty vector writes nothing, which lets the death test leave out bias, zero points and
  // pairs.
  put_ints_global(xa, x, c.in_t);
  put_ints_global(wa, wdev, c.w_t);
  put_ints_global(ba, b, c.b_t);
  put_ints_global(ka, kzp, c.w_t);
  put_ints_global(pa, pairs, c.in_t);
  const size_t count = size_t(c.n) * c.oc * oh * ow;
  std::memset(tpu_global_mem_addr(ya), 0xEE, count * isize(c.out_t));
  deconv_global_param_t r;
  std::memset(&r, 0, sizeof(r));
  r.input_addr = xa, r.weight_addr = wa, r.bias_addr = c.bias ? ba : 0, r.output_addr = ya;
  const int shape[4] = {c.n, c.ic, c.ih, c.iw};
  std::memcpy(r.input_shape, shape, sizeof(shape));
  r.groups = c.groups;
  r.output_c = c.oc;
  r.kh = c.kh, r.kw = c.kw, r.stride_h = c.sh, r.stride_w = c.sw, r.dh = c.dh, r.dw = c.dw;
  r.pad_h_t = c.pt, r.pad_h_b = c.pb, r.pad_w_l = c.pl, r.pad_w_r = c.pr;
  r.output_pad_h = c.oph, r.output_pad_w = c.opw;
  r.has_bias = c.bias;
  // The zero points have the weights' type, and put_ints_global stored them that way above; the
  // pad and insert values were stored with the input's type.
  r.input_dtype = c.in_t, r.weight_dtype = r.kzp_dtype = c.w_t, r.bias_dtype = c.b_t;
  r.output_dtype = c.out_t;
  r.if_relu = c.relu;
  r.relu_limit = static_cast<float>(c.limit);
  r.is_asym = c.asym;
  r.rshift = static_cast<uint8_t>(c.rshift);
  r.kzp_addr = ka, r.pad_insert_addr = pa;
  // The record carries both forms, buffers and single values, and these flags tell them apart. In
  // a case without per-channel values the buffers hold the same constants as the fields, so the
  // two forms agree.
  r.kzp_is_const = r.pad_insert_is_const = c.per_channel ? 0 : 1;
  r.kzp_val = c.kzp, r.pad_val = c.pad, r.pad_insert_val = c.ins;
  cmd_id_node node{};
  // Without `dbg` (a death test's child) the kernel's lines stay on stdout.
  if (dbg != nullptr) testing::internal::CaptureStdout();
  std::string conflicts;
  {
    ParallelSectionChecker checker;
    // EXPECT, not ASSERT: this function returns a vector, and ASSERT can only be used where a
    // plain return is allowed.
    EXPECT_EQ(0, backend_api_deconv_global(&r, sizeof(r), &node)) << c.name;
    for (const auto& line : checker.conflicts()) conflicts += line + "\n";
  }
  if (dbg != nullptr) *dbg = testing::internal::GetCapturedStdout();
  EXPECT_EQ("", conflicts) << c.name;
  std::vector<int64_t> out(count);
  const auto* yp = static_cast<const uint8_t*>(tpu_global_mem_addr(ya));
  for (size_t i = 0; i < count; ++i) {
    // Cleared first because the copy fills just the low one or two bytes for narrow types.
    uint32_t v = 0;
    std::memcpy(&v, yp + i * isize(c.out_t), isize(c.out_t));
    out[i] = raw_int(v, c.out_t);
  }
  return out;
}

// Weights as the coefficient arrangement lays them out: per output channel
// runs of 64 input channels per kernel point; depthwise kh * kw per channel.
std::vector<int64_t> quant_weights(const QuantDeconvCase& c, const std::vector<int64_t>& w) {
  const int icg = c.ic / c.groups, ocg = c.oc / c.groups, khw = c.kh * c.kw;
  // A single-channel layer with one group is not counted as depthwise and takes the run layout.
  const bool depthwise = c.groups > 1 && c.groups == c.ic && c.ic == c.oc;
  // Number of 64-channel runs that one output channel needs, rounded up: 3 input channels give 1
  // run, and a 3x3 kernel then takes 1 * 9 * 64 = 576 places, with the unused ones left at zero.
  const int lanes = (icg + 63) / 64;
  std::vector<int64_t> raw(size_t(c.oc) * (depthwise ? khw : lanes * khw * 64), 0);
  for (int ci = 0; ci < c.ic; ++ci)
    for (int o = 0; o < ocg; ++o)
      for (int q = 0; q < khw; ++q) {
        // Splits the input channel into group and place, as device_weights does. In the run layout
        // with one run and a 3x3 kernel, output channel 2, input channel 1 and kernel point 4 land
        // at (2*9 + 4)*64 + 1 = 1409.
        const int g = ci / icg, i = ci % icg, oo = g * ocg + o;
        const int64_t v = w[(size_t(ci) * ocg + o) * khw + q];
        if (depthwise)
          raw[size_t(oo) * khw + q] = v;
        else
          raw[((size_t(oo) * lanes + i / 64) * khw + q) * 64 + i % 64] = v;
      }
  return raw;
}

// The chip documentation's example: [[1,2],[3,4]] and a 2x2 kernel of ones
// at stride 2 repeat every value over a 2x2 block, in one section.
TEST_F(GlobalDeconv, SymmetricTwoByTwoRepeatsEachValue) {
  // Stride equals kernel size, so the blocks written by neighbouring inputs do not overlap and no
  // sums form. The output side is (2 - 1)*2 + 2 = 4, and with shift 0 and no bias each value
  // passes through unchanged.
  const QuantDeconvCase c{"2x2 ones stride 2",
                          1,
                          1,
                          2,
                          2,
                          1,
                          1,
                          2,
                          2,
                          2,
                          2,
                          1,
                          1,
                          0,
                          0,
                          0,
                          0,
                          0,
                          0,
                          kI8,
                          kI8,
                          kI16,
                          kI8,
                          false,
                          false,
                          false,
                          0,
                          0,
                          0,
                          0,
                          0,
                          false,
                          ""};
  std::string dbg;
  const std::vector<int64_t> got =
      run_quant(c, {1, 2, 3, 4}, quant_weights(c, {1, 1, 1, 1}), {0}, {0}, {0, 0}, 4, 4, &dbg);
  EXPECT_EQ(std::vector<int64_t>({1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4}), got);
  // Requires the height to stay whole: one section of 4 output rows.
  EXPECT_NE(std::string::npos, dbg.find("[DBG] ohsecs=1  ohslice=4\n")) << dbg;
}

// Slices cut between two input rows would pad with the pad value where the
// layer has inserted values: with the two different, such a plan ends the
// call instead.
TEST_F(GlobalDeconv, AsymmetricSliceBetweenInputRowsWithPadNotInsertEnds) {
  // The output is 300x300 INT32, 360000 bytes per channel, so it cannot stay in one piece. Stride
  // 2 puts inserted rows between the input rows, and pad 7 differs from insert 11, which are the
  // conditions of the expected assertion.
  const QuantDeconvCase c{"",   1,    4,     150,   150, 4, 1, 4, 4,   2,     2,
                          1,    1,    1,     1,     1,   1, 0, 0, kU8, kI8,   kI32,
                          kI32, true, false, false, 0,   0, 3, 7, 11,  false, ""};
  const size_t in = size_t(c.ic) * c.ih * c.iw;
  // Passing nullptr for dbg keeps the child from capturing its own stdout. Bias is off and the pad
  // and zero-point values are constants, so their vectors can be empty.
  EXPECT_EXIT(IN_CHILD(run_quant(c, std::vector<int64_t>(in, 1),
                                 quant_weights(c, std::vector<int64_t>(c.ic * c.oc * 16, 1)), {},
                                 {}, {}, 300, 300, nullptr)),
              testing::ExitedWithCode(233),
              "nodechip_deconv_quant_asym_parallel: Assertion \"pad_val == insert_val \\|\\| no "
              "slice edge between input lines\" failed");
}

TEST_F(GlobalDeconv, Int8TransposedConvolutionsMatchTheIntegerModel) {
  REQUIRE_NUMPY();
  // clang-format off
  const std::vector<QuantDeconvCase> cases = {
      {"symmetric INT8, INT16 bias, shift 5, stride 2", 2, 3, 4, 5, 4, 1, 3, 3, 2, 2, 1, 1, 1, 0, 1, 1, 1, 0,
       kI8, kI8, kI16, kI8, false, true, false, 5, 0, 0, 0, 0, false, "want = sat(rround(acc, 5, 5), 8, True)\n"},
      {"symmetric ReLU into UINT8, groups 2, clamp 100", 1, 8, 3, 4, 6, 2, 3, 2, 2, 1, 1, 2, 1, 1, 0, 1, 1, 0,
       kI8, kI8, kI16, kU8, false, true, true, 7, 100, 0, 0, 0, false,
       "want = np.minimum(sat(rround(np.maximum(acc, 0), 7, 5), 8, False), 100)\n"},
      {"symmetric depthwise 130 channels, INT32 bias", 1, 130, 4, 3, 130, 130, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1, 0, 1,
       kI8, kI8, kI32, kI8, false, true, false, 4, 0, 0, 0, 0, false, "want = sat(rround(acc, 4, 5), 8, True)\n"},
      {"asymmetric UINT8, kzp 3, pad 7, insert 11", 1, 3, 4, 4, 70, 1, 3, 3, 2, 2, 1, 1, 1, 0, 1, 1, 1, 1,
       kU8, kI8, kI32, kI32, true, true, false, 0, 0, 3, 7, 11, false, "want = acc\n"},
      {"asymmetric per-channel values, groups 2, ReLU and limit 2000", 1, 10, 3, 3, 4, 2, 2, 3, 2, 3, 1, 1, 0, 1, 1, 0, 0, 2,
       kI8, kI8, kI32, kI32, true, true, true, 0, 2000, 2, -9, 13, true, "want = np.minimum(np.maximum(acc, 0), 2000)\n"},
      {"asymmetric all unsigned, kzp 0: UINT32", 1, 3, 3, 4, 4, 1, 2, 2, 2, 2, 1, 1, 0, 0, 0, 0, 0, 0,
       kU8, kU8, kI32, kU32, true, false, false, 0, 0, 0, 4, 6, false, "want = acc\n"},
      {"asymmetric depthwise 130 channels, stride 1", 1, 130, 4, 4, 130, 130, 3, 3, 1, 1, 1, 1, 1, 1, 0, 2, 0, 0,
       kU8, kI8, kI32, kI32, true, true, false, 0, 0, 0, 5, 9, false, "want = acc\n"},
      {"asymmetric rows split, stride 2, pad and insert 7", 1, 4, 150, 150, 4, 1, 4, 4, 2, 2, 1, 1, 1, 1, 1, 1, 0, 0,
       kU8, kI8, kI32, kI32, true, true, false, 0, 0, 3, 7, 7, false, "want = acc\n"},
      {"asymmetric rows split, stride 1, pad 7, insert 11", 1, 4, 200, 200, 4, 1, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0,
       kU8, kI8, kI32, kI32, true, true, false, 0, 0, 3, 7, 11, false, "want = acc\n"},
  };
  // clang-format on
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  std::mt19937 rng(106);
  for (size_t ci = 0; ci < cases.size(); ++ci) {
    const QuantDeconvCase& c = cases[ci];
    const std::string cd = oracle_case_dir(static_cast<int>(ci));
    ASSERT_EQ(0, mkdir(dir.path(cd).c_str(), 0700));
    const bool xs = c.in_t == kI8, ws = c.w_t == kI8;
    // Inputs and weights cover the full range of their 8-bit type. Bias stays within 3000 either
    // way, so the same draw also fits the INT16 bias cases.
    std::uniform_int_distribution<int64_t> xv(xs ? -128 : 0, xs ? 127 : 255),
        wv(ws ? -128 : 0, ws ? 127 : 255), bv(-3000, 3000);
    const int icg = c.ic / c.groups, ocg = c.oc / c.groups;
    std::vector<int64_t> x(size_t(c.n) * c.ic * c.ih * c.iw), w(size_t(c.ic) * ocg * c.kh * c.kw),
        b(c.oc), kzp(c.oc), pads(c.ic), inss(c.ic), pairs;
    for (auto& v : x) v = xv(rng);
    for (auto& v : w) v = wv(rng);
    for (auto& v : b) v = bv(rng);
    // Symmetric cases have zero points of 0. With per-channel values and kzp 2, output channels 0
    // to 3 get 2, 1, 0, 2.
    for (int o = 0; o < c.oc; ++o) kzp[o] = c.asym ? c.kzp - (c.per_channel ? o % 3 : 0) : 0;
    for (int ch = 0; ch < c.ic; ++ch) {
      // The channel offset repeats every 20 channels, which bounds the spread: from pad -9 and
      // insert 13 it can reach no further than -28 and 32, inside INT8.
      pads[ch] = c.asym ? c.pad - (c.per_channel ? ch % 20 : 0) : 0;
      inss[ch] = c.asym ? c.ins + (c.per_channel ? ch % 20 : 0) : 0;
      // One pair per input channel, pad first and then insert, in the interleaved form that
      // run_quant stores. The oracle gets the same values as two separate files.
      pairs.insert(pairs.end(), {pads[ch], inss[ch]});
    }
    const int dkh = (c.kh - 1) * c.dh + 1, dkw = (c.kw - 1) * c.dw + 1;
    // First case: 4 rows at stride 2 with kernel 3, pads 1 and 0 and output pad 1 give 3*2 + 3 - 1
    // - 0 + 1 = 9. The stride-1 pads written below agree: the 7 stretched rows get 1 before and 3
    // after, and 7 + 1 + 3 - 3 + 1 = 9.
    const int oh = (c.ih - 1) * c.sh + dkh - c.pt - c.pb + c.oph;
    const int ow = (c.iw - 1) * c.sw + dkw - c.pl - c.pr + c.opw;
    std::string dbg;
    const std::vector<int64_t> got =
        run_quant(c, x, quant_weights(c, w), b, kzp, pairs, oh, ow, &dbg);
    (void)icg;
    // The files hold 64-bit integers whatever the device types were, and the weights go out in
    // their original order, not as arranged by quant_weights.
    dir.write(cd + "x.i64", x);
    dir.write(cd + "w.i64", w);
    dir.write(cd + "b.i64", b);
    dir.write(cd + "kzp.i64", kzp);
    dir.write(cd + "pads.i64", pads);
    dir.write(cd + "inss.i64", inss);
    dir.write(cd + "got.i64", got);
    dir.write_text(cd + "name.txt", c.name);
    dir.write_text(cd + "model.txt", c.model);
    // The model takes the stride-1 convolution's pads.
    const std::pair<const char*, int> kv[] = {{"N", c.n},
                                              {"IC", c.ic},
                                              {"H", c.ih},
                                              {"W", c.iw},
                                              {"OC", c.oc},
                                              {"G", c.groups},
                                              {"kh", c.kh},
                                              {"kw", c.kw},
                                              {"sh", c.sh},
                                              {"sw", c.sw},
                                              {"dh", c.dh},
                                              {"dw", c.dw},
                                              {"pt", dkh - 1 - c.pt},
                                              {"pb", dkh - 1 - c.pb + c.oph},
                                              {"pl", dkw - 1 - c.pl},
                                              {"pr", dkw - 1 - c.pr + c.opw},
                                              {"bias", c.bias}};
    std::string p;
    for (const auto& e : kv) p += std::string(e.first) + " " + std::to_string(e.second) + "\n";
    dir.write_text(cd + "params.txt", p);
  }
  // Integer models leave no rounding slack, unlike the float oracle's tolerance, and the run again
  // covers all the directories at once.
  ASSERT_TRUE(dir.run(kDeconvQuantOracle)) << "the oracle failed";
  const std::vector<char> text = dir.read<char>("fails.txt");
  EXPECT_EQ("", std::string(text.begin(), text.end()));
}

// ---- asymmetric 8-bit 3-D transposed convolution, int64 model ----

struct Quant3dCase {
  // Supplies the shape, groups, kernel, strides and pads. Its relu and has_bias fields are not
  // read by the test below, which sets bias on for each case.
  DeconvCase c;  // in_type and out_type unused: the types below
  // in_t and w_t go into the record; out_t is used only to choose the signed or unsigned reading
  // of the 32-bit results.
  int in_t, w_t, out_t;
  int kzp, pad, ins;
  bool per_channel;
};

TEST_F(GlobalDeconv, Int8ThreeDTransposedConvolutionsMatchTheIntegerModel) {
  REQUIRE_NUMPY();
  // clang-format off
  const std::vector<Quant3dCase> cases = {
      // name                                 3d  n ic id ih iw oc g kd kh kw sd sh sw dd dh dw pf pk pt pb pl pr opd oph opw bias relu limit
      // A plane in the depth padding holds the pad value where the input
      // has elements and the insert value between them, so layers with
      // insertion in height or width take pad == insert here.
      {{"depth stride 2, pad 7 and insert 11", true, 1, 3, 3, 3, 4, 4, 1, 3, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 0, 1, 0, 0, 1, 0, 0.f, 0, 0},
       kU8, kI8, kI32, 3, 7, 11, false},
      {{"depth padding and dilation, per-channel values", true, 2, 4, 3, 3, 3, 4, 2, 2, 2, 2, 1, 1, 1, 2, 1, 1, 2, 0, 1, 0, 0, 1, 0, 0, 0, 1, 0, 0.f, 0, 0},
       kI8, kI8, kI32, -2, -9, 13, true},
      {{"depth stride over the kernel: planes of values only", true, 1, 2, 2, 2, 3, 3, 1, 1, 2, 2, 3, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 2, 0, 0, 1, 0, 0.f, 0, 0},
       kU8, kI8, kI32, 1, 5, 8, false},
      {{"height and width stride 2, pad and insert 6", true, 1, 3, 3, 3, 3, 4, 1, 3, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 0, 1, 1, 0, 1, 1, 0, 1, 0, 0.f, 0, 0},
       kI8, kI8, kI32, 2, 6, 6, false},
      {{"all unsigned, kzp 0: UINT32, 96 stacked channels", true, 1, 32, 2, 2, 2, 3, 1, 3, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0.f, 0, 0},
       kU8, kU8, kU32, 0, 4, 4, false},
  };
  // clang-format on
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  // The cases share one generator, so their order is part of the test data here too.
  std::mt19937 rng(1071);
  for (size_t ci = 0; ci < cases.size(); ++ci) {
    const Quant3dCase& q = cases[ci];
    const DeconvCase& c = q.c;
    const Dims dm = dims_of(c);
    // Depth taps count as channels before rounding to runs of 64: 32 input channels with depth 3
    // make 96 stacked channels, rounded to 128, and a 2x2 kernel then gives rows of 512 elements.
    const int khw = c.kh * c.kw, stacked = dm.icg * c.kd, row = (stacked + 63) / 64 * 64 * khw;
    const bool xs = q.in_t == kI8, ws = q.w_t == kI8;
    std::uniform_int_distribution<int64_t> xv(xs ? -128 : 0, xs ? 127 : 255),
        wv(ws ? -128 : 0, ws ? 127 : 255), bv(-3000, 3000);
    std::vector<int64_t> x(size_t(c.n) * c.ic * c.id * c.ih * c.iw),
        w(size_t(c.ic) * dm.ocg * c.kd * khw), b(c.oc), kzp(c.oc), pads(c.ic), inss(c.ic), pairs;
    for (auto& v : x) v = xv(rng);
    for (auto& v : w) v = wv(rng);
    for (auto& v : b) v = bv(rng);
    for (int oo = 0; oo < c.oc; ++oo) kzp[oo] = q.kzp - (q.per_channel ? oo % 3 : 0);
    for (int ch = 0; ch < c.ic; ++ch) {
      pads[ch] = q.pad - (q.per_channel ? ch % 20 : 0);
      inss[ch] = q.ins + (q.per_channel ? ch % 20 : 0);
      pairs.insert(pairs.end(), {pads[ch], inss[ch]});
    }
    // Per output channel: stacked channel c * kd + kd-1-t (depth reversed),
    // runs of 64 per kernel point.
    std::vector<int64_t> wdev(size_t(c.oc) * row, 0);
    for (int ch = 0; ch < c.ic; ++ch)
      for (int o = 0; o < dm.ocg; ++o)
        for (int t = 0; t < c.kd; ++t)
          for (int k = 0; k < khw; ++k) {
            const int g = ch / dm.icg, oo = g * dm.ocg + o;
            // With kd 3, input channel 23 at tap 1 becomes stacked channel 23*3 + 1 = 70. That is
            // place 6 of the second run, so for a 2x2 kernel and point 0 it is written at (1*4 +
            // 0)*64 + 6 = 262 of its row.
            const int qq = (ch % dm.icg) * c.kd + (c.kd - 1 - t);
            wdev[size_t(oo) * row + (size_t(qq / 64) * khw + k) * 64 + qq % 64] =
                w[((size_t(ch) * dm.ocg + o) * c.kd + t) * khw + k];
          }
    auto align = [](uint64_t a) { return (a + 255) / 256 * 256; };
    const uint64_t xa = tpu_global_mem_get_start_addr();
    // Element counts serve as byte counts, because inputs, weights, zero points and pairs are
    // 8-bit in these cases; bias takes four bytes each.
    const uint64_t wa = align(xa + x.size()), ba = align(wa + wdev.size());
    const uint64_t ka = align(ba + b.size() * 4), pa = align(ka + kzp.size());
    const uint64_t ya = align(pa + pairs.size());
    put_ints_global(xa, x, q.in_t);
    put_ints_global(wa, wdev, q.w_t);
    put_ints_global(ba, b, kI32);
    put_ints_global(ka, kzp, q.w_t);
    put_ints_global(pa, pairs, q.in_t);
    const size_t count = size_t(c.n) * c.oc * dm.od * dm.oh * dm.ow;
    // Results are 32-bit in each of these cases, so the size is fixed at 4 here and in the
    // read-back loop.
    std::memset(tpu_global_mem_addr(ya), 0xEE, count * 4);
    deconv3d_global_param_t r;
    std::memset(&r, 0, sizeof(r));
    r.input_addr = xa, r.weight_addr = wa, r.bias_addr = ba, r.output_addr = ya;
    const int shape[5] = {c.n, c.ic, c.id, c.ih, c.iw};
    std::memcpy(r.input_shape, shape, sizeof(shape));
    r.groups = c.groups;
    r.output_c = c.oc;
    r.kt = c.kd, r.kh = c.kh, r.kw = c.kw;
    r.stride_t = c.sd, r.stride_h = c.sh, r.stride_w = c.sw;
    r.dt = c.dd, r.dh = c.dh, r.dw = c.dw;
    const int pads6[6] = {c.pf, c.pk, c.pt, c.pb, c.pl, c.pr};
    std::memcpy(r.pads, pads6, sizeof(pads6));
    r.output_pad_t = c.opd, r.output_pad_h = c.oph, r.output_pad_w = c.opw;
    // Matches the unconditional bias address above; a case without bias would need both changed.
    r.has_bias = 1;
    r.input_dtype = q.in_t, r.weight_dtype = r.kzp_dtype = q.w_t, r.bias_dtype = kI32;
    r.kzp_addr = ka, r.pad_insert_addr = pa;
    r.kzp_is_const = r.pad_insert_is_const = q.per_channel ? 0 : 1;
    r.kzp_val = q.kzp, r.pad_val = q.pad, r.pad_insert_val = q.ins;
    cmd_id_node node{};
    std::string conflicts;
    // The kernel's printed lines are captured and then dropped, which keeps them out of the test
    // output. The plan is compared in the float cases only.
    testing::internal::CaptureStdout();
    {
      ParallelSectionChecker checker;
      EXPECT_EQ(0, backend_api_deconv3d_global(&r, sizeof(r), &node)) << c.name;
      for (const auto& line : checker.conflicts()) conflicts += line + "\n";
    }
    testing::internal::GetCapturedStdout();
    EXPECT_EQ("", conflicts) << c.name;
    std::vector<int64_t> got(count);
    const auto* yp = static_cast<const uint8_t*>(tpu_global_mem_addr(ya));
    for (size_t i = 0; i < count; ++i) {
      uint32_t v;
      std::memcpy(&v, yp + i * 4, 4);
      // The same four bytes FF FF FF FF mean -1 for kI32 and 4294967295 for kU32, so the
      // all-unsigned case depends on out_t being kU32.
      got[i] = raw_int(v, q.out_t);
    }
    const std::string cd = oracle_case_dir(static_cast<int>(ci));
    ASSERT_EQ(0, mkdir(dir.path(cd).c_str(), 0700));
    dir.write(cd + "x.i64", x);
    dir.write(cd + "w.i64", w);
    dir.write(cd + "b.i64", b);
    dir.write(cd + "kzp.i64", kzp);
    dir.write(cd + "pads.i64", pads);
    dir.write(cd + "inss.i64", inss);
    dir.write(cd + "got.i64", got);
    dir.write_text(cd + "name.txt", c.name);
    std::string p;
    // The pads go out as the layer has them, not converted to stride-1 pads as in the 2-D integer
    // test, and the keys are those of the float oracle. The pad, insert and zero-point values
    // travel in their own files.
    const std::pair<const char*, int> kv[] = {
        {"n", c.n},   {"ic", c.ic},         {"id", c.id},   {"ih", c.ih},   {"iw", c.iw},
        {"oc", c.oc}, {"groups", c.groups}, {"kd", c.kd},   {"kh", c.kh},   {"kw", c.kw},
        {"sd", c.sd}, {"sh", c.sh},         {"sw", c.sw},   {"dd", c.dd},   {"dh", c.dh},
        {"dw", c.dw}, {"pf", c.pf},         {"pk", c.pk},   {"pt", c.pt},   {"pb", c.pb},
        {"pl", c.pl}, {"pr", c.pr},         {"opd", c.opd}, {"oph", c.oph}, {"opw", c.opw}};
    for (const auto& e : kv) p += std::string(e.first) + " " + std::to_string(e.second) + "\n";
    dir.write_text(cd + "params.txt", p);
  }
  // Covers all the case directories in one run, so the loop above must have written each file
  // first.
  ASSERT_TRUE(dir.run(kDeconv3dQuantOracle)) << "the oracle failed";
  const std::vector<char> text = dir.read<char>("fails.txt");
  EXPECT_EQ("", std::string(text.begin(), text.end()));
}

}  // namespace
