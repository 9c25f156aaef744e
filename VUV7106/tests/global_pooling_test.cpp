// The global 2-D pooling entry and kernels on the C model: the slice-plan
// searches against a Python transcription of their rules, the special
// cases of the float wrapper, and the fatal paths of entry and wrappers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "backend_kernels.h"
#include "get_atomic_profile.h"
#include "backend_test_util.h"
#include "conv_mm_test_util.h"
#include "global_kernel_test_util.h"
#include "kernel_test_util.h"
#include "layer_param_records.h"
#include "tpu_kernel.h"

// The three entries take an untyped record and its size in bytes, and a test expects 0 back from a
// run that works. The 3-D entry has no tensor arguments: addresses, shapes and types travel inside
// its record, while the other two take arrays of input and output specs.
extern "C" int backend_api_pool3d_global(const void* param, int param_size, cmd_id_node* node);
extern "C" int backend_api_adaptive_pool(const void* param, int param_size,
                                         const local_tensor_spec* in, const local_tensor_spec* out,
                                         cmd_id_node* node);
// With with_mask set in the record, the out array must hold two specs, the values first and the
// mask second. Otherwise one is enough.
extern "C" int backend_api_pooling_global(const void* param, int param_size,
                                          const local_tensor_spec* in, const local_tensor_spec* out,
                                          cmd_id_node* node);

namespace {

using namespace global_kernel_test;

// The searches written out again in float32, as the kernels compute them.
const char kPlanOracle[] = R"PY(
LMS, BANKS, NPU = 256 * 1024, 16, 64
f = np.float32
SIZES = {0: 1, 1: 1, 3: 2, 5: 4, 6: 2, 7: 2, 8: 4, 9: 4, 11: 2}

def feat(h, w, dt):
    sz = SIZES[dt]
    eu = 64 // sz
    return -(-(h * w) // eu) * eu * sz

def out_size(h, pb, pa, k, s, mode):
    t = h + pb + pa - k
    q = t // s
    o = q + 1
    if t % s != 0 and (mode == 1 or (mode == 2 and s * (q + 1) < h + pb)):
        o += 1
    return o

def float_split(n, c, h, w, oh, ow, kh, kw, ph, pw, sh, dt):
    if ph > kh or pw > kw:
        return None
    isz, osz = feat(h, w, dt), feat(oh, ow, dt)
    mx = max(isz, osz)
    s = f(1) if sh < 3 else f(1) / f(sh - 1)
    r = max(f(ow) / f(w) * max(s, f(oh) / f(h)), f(osz) / f(isz))
    ratio = f(2) / (r + f(2))
    ib = max(1, int(f(BANKS) * ratio) // 2)
    # A plane larger than local memory takes the fraction of it that fits.
    q = LMS // mx
    D = (f(q) if q > 0 else f(LMS) / f(mx)) * f(ib) / f(BANKS)
    C = -(-(n * c) // NPU)
    if f(C) <= D or D >= 1:
        return (max(int(D) * NPU, NPU), oh * sh, ratio)
    buf = ib * LMS // BANKS
    rows = int(f(h) * D)
    if feat(rows, w, dt) < buf:
        rows -= 1
    if rows < kh:
        return None
    return (NPU, ((rows - kh) // sh + 1) * sh, ratio)

def fix8b_split(n, c, h, w, kh, kw, ph, pha, pw, pwa, sh, odt, idt, mode):
    if ph > kh or pha > kh or pw > kw or pwa > kw:
        return None
    oh = out_size(h, ph, pha, kh, sh, mode)
    mx = max(feat(h, w, idt), feat(oh, oh, odt))
    ib = max(1, int(f(BANKS) * f(0.5)) // 2)
    q = LMS // mx
    D = (f(q) if q > 0 else f(LMS) / f(mx)) * f(ib) / f(BANKS)
    C = -(-(n * c) // NPU)
    if f(C) <= D:
        return (NPU * (C // 8) or NPU, oh * sh, f(0.5))
    if D >= 1:
        return (NPU * int(D), oh * sh, f(0.5))
    q = (int(f(h) * D * f(0.98)) - kh) // sh
    if q < 0:
        return None
    return (NPU, (q + 1) * sh, f(0.5))

fails = []
for line in open('cases.txt').read().splitlines():
    name, kind, args, got = line.split('|')
    a = [int(x) for x in args.split()]
    want = float_split(*a) if kind == 'float' else fix8b_split(*a)
    want = 'none' if want is None else '%d %d %.9g' % (want[0], want[1], want[2])
    if got != want:
        fails.append('%s: got %s want %s' % (name, got, want))
open('fails.txt', 'w').write('\n'.join(fails))
)PY";

// The fields stand in the order of float_split's arguments in the oracle, because they are printed
// in that order and unpacked by position. The output size is an input of this search, so each row
// must state an oh and ow that agree with its kernel, stride and pads.
struct FloatSplitCase {
  const char* name;
  int n, c, h, w, oh, ow, kh, kw, pad_h, pad_w, stride_h;
  data_type_t dt;
};
// All four pads are given and no output size, since this search derives the output height itself
// from the pads, the stride and ceil_mode. Mode 1 rounds a partial last window up. Mode 2 does so
// only if that window starts before the end of the input plus its leading pad.
struct Fix8bSplitCase {
  const char* name;
  int n, c, h, w, kh, kw, pad_h, pad_h_after, pad_w, pad_w_after, stride_h;
  data_type_t odt, idt;
  int ceil_mode;
};

// Nine significant digits identify a float32 uniquely, so comparing the text compares the ratio
// bit for bit. The format must stay equal to the '%d %d %.9g' of the oracle, and a refused plan
// must print "none", which is what the oracle prints for None.
std::string plan_text(bool ok, const pooling_data_split_t& p) {
  if (!ok) return "none";
  char buf[64];
  snprintf(buf, sizeof(buf), "%d %d %.9g", p.nc_slice, p.h_slice, p.ratio);
  return buf;
}

// Nothing is added to OnCmodel; the derived name only gives these tests a suite of their own.
class GlobalPooling : public OnCmodel {};

// clang-format off
TEST_F(GlobalPooling, PlanSearchesMatchTheirTranscription) {
  // The expected plans come from a script that computes in np.float32, so nothing here can be
  // checked without numpy.
  REQUIRE_NUMPY();
  // First row traced: the input plane takes 256 values of 4 bytes, 1024, and the output 256. r is
  // 0.5, so ratio is 2 / 2.5 = 0.8, and half of int(12.8) banks is 6. Local memory holds 256
  // planes, so D = 256 * 6 / 16 = 96. One plane a lane is needed, hence nc_slice 96 * 64 = 6144
  // and h_slice 8 * 2 = 16.
  const FloatSplitCase fcases[] = {
      // name                               n   c    h     w    oh   ow  kh kw ph pw sh  dtype
      {"2x2 stride 2, all channels fit",     1, 64,  16,   16,   8,   8, 2, 2, 0, 0, 2, DT_FP32},
      {"3x3 stride 1 pad 1, FP16",           2, 100, 28,   28,  28,  28, 3, 3, 1, 1, 1, DT_FP16},
      {"stride 4, many channels",            8, 512, 32,   32,   8,   8, 4, 4, 0, 0, 4, DT_FP32},
      {"few planes fit: D >= 1 < C",         4, 300, 100, 100,  50,  50, 2, 2, 0, 0, 2, DT_FP32},
      {"rows split, BF16",                   1, 3,  300,  400, 150, 200, 2, 2, 0, 0, 2, DT_BFP16},
      {"rows split, stride 3 kernel 5",      1, 70, 200,  300,  66, 100, 5, 3, 1, 0, 3, DT_FP32},
      {"top pad above kernel",               1, 4,   8,    8,   5,   4, 2, 2, 3, 0, 2, DT_FP32},
      {"left pad above kernel",              1, 4,   8,    8,   4,   5, 2, 2, 0, 3, 2, DT_FP32},
      {"plane larger than local memory",     1, 1, 1024, 1024, 512, 512, 2, 2, 0, 0, 2, DT_FP32},
  };
  // The int8 "rows split" row traced: a plane takes 150016 bytes, so one fits and D = 1 * 4 / 16 =
  // 0.25, below the one plane a lane needs. int(300 * 0.25 * 0.98) = 73 rows fit, (73 - 3) // 2 =
  // 35, and the plan is 64 planes and 36 * 2 = 72 rows at ratio 0.5.
  const Fix8bSplitCase icases[] = {
      // name                               n   c    h    w  kh kw ph pha pw pwa sh  odt      idt      ceil
      {"int8 2x2, an eighth of the lanes",   2, 512, 16,  16, 2, 2, 0, 0, 0, 0, 2, DT_INT8,  DT_INT8,  0},
      {"uint8 few channels",                 1, 3,   20,  20, 3, 3, 1, 1, 1, 1, 1, DT_UINT8, DT_UINT8, 0},
      {"C > D >= 1",                         4, 1000, 90,  90, 3, 3, 0, 0, 0, 0, 2, DT_INT8,  DT_INT8,  1},
      {"rows split",                         1, 2,  300,  500, 3, 3, 1, 1, 1, 1, 2, DT_INT8,  DT_INT8,  2},
      {"rows split, int16",                  1, 2,  300,  250, 2, 2, 0, 0, 0, 0, 2, DT_INT16, DT_INT16, 1},
      {"bottom pad above kernel",            1, 4,   8,    8, 2, 2, 0, 3, 0, 0, 2, DT_INT8,  DT_INT8,  0},
      {"right pad above kernel",             1, 4,   8,    8, 2, 2, 0, 0, 0, 3, 2, DT_INT8,  DT_INT8,  0},
      {"rows of a plane above local memory", 1, 1, 4000, 4000, 9, 9, 0, 0, 0, 0, 1, DT_INT8,  DT_INT8,  0},
      {"not even kh rows fit",               1, 1, 4000, 60000, 9, 9, 0, 0, 0, 0, 1, DT_INT8, DT_INT8,  0},
  };
  // clang-format on
  std::string text;
  // For the 1024 x 1024 plane of 4 MiB no whole plane fits, so D is the fraction 1/16 * 6/16. That
  // gives 24 rows, which fill the 96 KiB buffer exactly. Being equal and not below it, the count
  // is not lowered, and h_slice is ((24 - 2) / 2 + 1) * 2 = 24.
  for (const auto& c : fcases) {
    // The plan is zeroed first and read only when the search returns nonzero, so a refused case
    // never compares leftover fields.
    pooling_data_split_t p{};
    const bool ok = global_pooling_data_split(c.n, c.c, c.h, c.w, c.oh, c.ow, c.kh, c.kw, 1, 1,
                                              c.pad_h, c.pad_w, c.stride_h, c.dt, &p) != 0;
    // The order must match the parameters of float_split, which receives these numbers by
    // position. A swapped pair would not fail to parse, it would only check the wrong plan.
    char args[160];
    snprintf(args, sizeof(args), "%d %d %d %d %d %d %d %d %d %d %d %d", c.n, c.c, c.h, c.w, c.oh,
             c.ow, c.kh, c.kw, c.pad_h, c.pad_w, c.stride_h, static_cast<int>(c.dt));
    // The oracle splits each line at '|' into exactly four parts, so a case name must not contain
    // that character or a line break.
    text += std::string(c.name) + "|float|" + args + "|" + plan_text(ok, p) + "\n";
  }
  for (const auto& c : icases) {
    // The transcription answers None for this row, but the kernel asserts and would take the whole
    // test process with it, so the row must never reach the call below.
    if (std::string(c.name) == "not even kh rows fit") continue;  // a fatal path, below
    pooling_data_split_t p{};
    // The vertical stride is passed for both directions. The transcription takes only that one, as
    // the plan cuts planes along rows and not along columns.
    const bool ok = global_pooling_fix8b_data_split(
        c.n, c.c, c.h, c.w, c.kh, c.kw, c.pad_h, c.pad_h_after, c.pad_w, c.pad_w_after, c.stride_h,
        c.stride_h, 1, 1, c.odt, c.idt, 0, c.ceil_mode, &p);
    char args[160];
    // Fourteen numbers in the order of fix8b_split. Note that the output type comes before the
    // input type, as in the kernel call.
    snprintf(args, sizeof(args), "%d %d %d %d %d %d %d %d %d %d %d %d %d %d", c.n, c.c, c.h, c.w,
             c.kh, c.kw, c.pad_h, c.pad_h_after, c.pad_w, c.pad_w_after, c.stride_h,
             static_cast<int>(c.odt), static_cast<int>(c.idt), c.ceil_mode);
    text += std::string(c.name) + "|fix8b|" + args + "|" + plan_text(ok, p) + "\n";
  }
  // Each mismatch is a line in fails.txt and does not make the script fail. A false result of run
  // therefore means that the comparison did not happen at all, and an empty file means that every
  // plan agreed.
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  dir.write_text("cases.txt", text);
  ASSERT_TRUE(dir.run(kPlanOracle)) << "the oracle failed";
  const std::vector<char> fails = dir.read<char>("fails.txt");
  EXPECT_EQ("", std::string(fails.begin(), fails.end()));

  // Not even kh rows of a 60000-wide plane fit: the search stops.
  const Fix8bSplitCase& big = icases[8];
  // The row is picked by its index while the loop above skips it by its name, so both must be kept
  // in step if rows are added or moved. Its plane has 240,000,000 bytes: D is about 0.00027, one
  // row of 4000 fits, and 1 - 9 is negative.
  pooling_data_split_t p{};
  // The assertion ends the process, so the call runs in a child, and the exit status and the
  // printed text are what is checked. The pads and the ceiling mode of this row are all zero and
  // are written out as constants.
  EXPECT_EXIT(
      IN_CHILD(global_pooling_fix8b_data_split(big.n, big.c, big.h, big.w, big.kh, big.kw, 0, 0, 0,
                                               0, 1, 1, 1, 1, DT_INT8, DT_INT8, 0, 0, &p)),
      testing::ExitedWithCode(233),
      "global_pooling_fix8b_data_split: Assertion \"N_initial >= kh\" failed");
}

// Gives a float or plain 8-bit pooling with no pads, ReLU, mask or global flag, which callers then
// switch on. One stride serves both directions, so a caller with unequal strides overwrites
// stride_w. quant_mode is 0 and quant_mode_not_1 is 1; the two describe the same choice, and a
// caller that sets quant_mode to 1 must clear the other.
pooling_common_spec_t pool_record(int kh, int kw, int stride, int is_avg) {
  pooling_common_spec_t r;
  // The record is handed over as raw bytes with its size, so each field not named below has to
  // hold a definite zero.
  std::memset(&r, 0, sizeof(r));
  r.kh = kh;
  r.kw = kw;
  r.stride_h = r.stride_w = stride;
  r.dh = r.dw = 1;
  r.is_avg_pool = is_avg;
  r.quant_mode_not_1 = 1;
  return r;
}

// The pooled values: PyTorch's max_pool2d and avg_pool2d in float64 (an
// asymmetric padding is applied by F.pad first), ReLU and clamp after; the
// integer average is the window sum times avg_scale shifted right by
// avg_rshift with rounding half up, saturated to the output type.
const char kValueOracle[] = R"PY(
import torch
import torch.nn.functional as F


INTS = {2: np.int8, 3: np.uint8, 4: np.int16, 5: np.uint16}
fails = []
for d in sorted(x for x in os.listdir('.') if x.startswith('case')):
    p = params(d)
    name = open(os.path.join(d, 'name.txt')).read()
    code = p['dtype']
    shape = (p['n'], p['c'], p['h'], p['w'])
    mag = None
    if code in INTS:
        x = rd(d, 'x.raw', INTS[code]).astype(np.float64).reshape(shape)
    else:
        x = widen16(rd(d, 'x.raw', {0: np.uint32}.get(code, np.uint16)), code).reshape(shape)
    t = torch.from_numpy(x)
    k, s = (p['kh'], p['kw']), (p['sh'], p['sw'])
    sym = p['pt'] == p['pb'] and p['pl'] == p['pr']
    ceil = p['ceil'] == 1
    if p['avg'] and code in INTS:
        xp = F.pad(t, (p['pl'], p['pr'], p['pt'], p['pb']))
        y = F.avg_pool2d(xp, k, s, 0, ceil, True, divisor_override=1).numpy()
        y = np.floor((y * p['scale'] + (1 << p['rshift']) // 2) / (1 << p['rshift']))
    elif p['avg']:
        def avg(t):
            if sym:
                return F.avg_pool2d(t, k, s, (p['pt'], p['pl']), ceil, p['mode'] == 0).numpy()
            return F.avg_pool2d(F.pad(t, (p['pl'], p['pr'], p['pt'], p['pb'])), k, s, 0, ceil, True).numpy()
        y = avg(t)
        mag = avg(t.abs())
    else:
        if sym:
            y = F.max_pool2d(t, k, s, (p['pt'], p['pl']), 1, ceil).numpy()
        else:
            xp = F.pad(t, (p['pl'], p['pr'], p['pt'], p['pb']), value=-np.inf)
            y = F.max_pool2d(xp, k, s, 0, 1, ceil).numpy()
    if p['relu']:
        y = np.maximum(y, 0)
        if p['limit_x1000'] > 0:
            y = np.minimum(y, p['limit_x1000'] / 1000.0)
    ocode = p['otype']
    if ocode in INTS:
        info = np.iinfo(INTS[ocode])
        y = np.clip(y, info.min, info.max)
        got = rd(d, 'got.raw', INTS[ocode]).astype(np.float64)
        tol = 0.0
    else:
        got = widen16(rd(d, 'got.raw', {0: np.uint32}.get(ocode, np.uint16)), ocode)
        tol = {0: 0.0, 1: 2.0 ** -10, 8: 2.0 ** -7}[ocode]
    if got.size != y.size:
        fails.append('%s: %d values instead of %d' % (name, got.size, y.size))
        continue
    got = got.reshape(y.shape)
    # A float average rounds its sum and the product by 1 / (kh kw): within
    # 2^-19 of the magnitude sum; a 16-bit result adds half an ulp.
    bound = tol * np.abs(y)
    if mag is not None and ocode not in INTS:
        bound = bound + 2.0 ** -19 * mag
    bad = np.abs(got - y) > bound
    if bad.any():
        fails.append('%s: %d of %d differ, first at %s: got %r want %r' % (
            name, bad.sum(), bad.size, np.argwhere(bad)[0], got[bad][0], y[bad][0]))
open('fails.txt', 'w').write('\n'.join(fails))
)PY";

// Pads run top, bottom, left, right. mode 0 counts padded positions in a float average's divisor
// and 1 leaves them out. A limit of 0 with relu set means no upper clamp. The type codes are those
// of the tensor specs, with 2 for INT8 and 3 for UINT8, and not the data_type_t values of the plan
// test.
struct PoolCase {
  const char* name;
  int n, c, h, w, kh, kw, sh, sw, pt, pb, pl, pr;
  int avg, mode, ceil, relu;
  float limit;
  int dtype, otype;
  // With scale 1 and shift 2 a 2 x 2 window is divided by four: a sum of 6 gives (6 + 2) >> 2 = 2,
  // and a sum of -6 gives -4 >> 2 = -1, so halves go up and not away from zero.
  int scale, rshift;  // integer average only
};

// Output size as PyTorch counts it (a ceil window must start inside the
// input or its top/left padding).
int torch_out(int h, int pb, int pa, int k, int s, int ceil) {
  // pb is the leading pad and pa the trailing one. Example with h 3, k 2, s 3 and no pads: t is 1,
  // rounding up gives 2 windows, but the second would start at 3, past the input, so it is dropped
  // and 1 remains. The kernel must not exceed the padded input, as the division would then round a
  // negative t toward zero.
  const int t = h + pb + pa - k;
  int o = (ceil ? (t + s - 1) / s : t / s) + 1;
  if (ceil && (o - 1) * s >= h + pb) --o;
  return o;
}

// Every code besides 0, 2 and 3 counts as two bytes, so another type of one or four bytes would
// need its own branch here.
int type_size(int code) { return code == 2 || code == 3 ? 1 : code == 0 ? 4 : 2; }

// Each case is run on the C model and its bytes are saved in a directory of its own; the oracle is
// started once at the end and compares them all. The cases reuse the same global memory, so a
// result must be saved before the next case starts.
void run_pool_cases(const std::vector<PoolCase>& cases) {
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  // A fixed seed makes a failure repeatable. The generator is shared by the cases, so inserting or
  // resizing one changes the random data of those after it.
  std::mt19937 rng(55);
  for (size_t i = 0; i < cases.size(); ++i) {
    const PoolCase& c = cases[i];
    const int oh = torch_out(c.h, c.pt, c.pb, c.kh, c.sh, c.ceil);
    const int ow = torch_out(c.w, c.pl, c.pr, c.kw, c.sw, c.ceil);
    // The counts are widened to size_t before the first product, so that no product of four
    // dimensions is formed in int.
    const size_t xcount = size_t(c.n) * c.c * c.h * c.w, ycount = size_t(c.n) * c.c * oh * ow;
    const uint64_t xa = tpu_global_mem_get_start_addr();
    // The output begins at the first multiple of 4096 at or after the end of the input, so the two
    // never share a byte. An input ending exactly on a boundary leaves no gap.
    const uint64_t ya = (xa + xcount * type_size(c.dtype) + 4095) / 4096 * 4096;
    // Four bytes per output value is the widest type used, so the check holds for the narrower
    // ones too. It has to come before the first write to simulated memory.
    ASSERT_LE(ya + ycount * 4 - xa, cmodel_get_global_mem_size(0));
    std::vector<uint8_t> xraw(xcount * type_size(c.dtype));
    if (c.dtype == 2 || c.dtype == 3) {
      std::uniform_int_distribution<int> v(c.dtype == 2 ? -128 : 0, c.dtype == 2 ? 127 : 255);
      // The conversion to uint8_t keeps the low eight bits, so -1 is stored as 0xFF, the INT8
      // pattern the oracle reads back as -1.
      for (auto& b : xraw) b = static_cast<uint8_t>(v(rng));
      std::memcpy(tpu_global_mem_addr(xa), xraw.data(), xraw.size());
    } else {
      put_raw(xa, exact_values(rng, xcount), c.dtype);
      // The input is read back after put_raw, so for a 16-bit type the oracle starts from the very
      // bits the kernel reads and not from the wider source values.
      std::memcpy(xraw.data(), tpu_global_mem_addr(xa), xraw.size());
    }
    // All cases write to nearly the same addresses. The filler makes an output value that is never
    // written stand out, where otherwise an earlier result could pass for it.
    std::memset(tpu_global_mem_addr(ya), 0xEE, ycount * type_size(c.otype));
    pooling_common_spec_t rec = pool_record(c.kh, c.kw, c.sh, c.avg);
    // The vertical stride came in through pool_record, which copied it to both directions; several
    // cases use a different one across.
    rec.stride_w = c.sw;
    rec.pad_h_t = c.pt;
    rec.pad_h_b = c.pb;
    rec.pad_w_l = c.pl;
    rec.pad_w_r = c.pr;
    rec.avg_pooling_mode = c.mode;
    rec.ceil_mode = c.ceil;
    rec.if_relu = c.relu;
    rec.relu_limit = c.limit;
    // The multiplier and the shift of the integer average travel in the two reserved fields. They
    // are 0 for float and maximum cases.
    rec.reserved0 = c.scale;
    rec.reserved1 = c.rshift;
    const local_tensor_spec in[1] = {tensor(xa, c.dtype, {c.n, c.c, c.h, c.w})};
    const local_tensor_spec out[1] = {tensor(ya, c.otype, {c.n, c.c, oh, ow})};
    cmd_id_node node{};
    // A failed call is recorded without ending the loop, so the remaining cases are still run and
    // compared.
    EXPECT_EQ(0, backend_api_pooling_global(&rec, sizeof(rec), in, out, &node)) << c.name;
    // File names are appended directly to this prefix. The oracle visits only directories whose
    // names start with "case" and takes the readable name from name.txt.
    const std::string cd = oracle_case_dir(static_cast<int>(i));
    ASSERT_EQ(0, mkdir(dir.path(cd).c_str(), 0700));
    dir.write(cd + "x.raw", xraw);
    const auto* yp = static_cast<const uint8_t*>(tpu_global_mem_addr(ya));
    // The bytes are copied out in the output's own type, so their count also tells the oracle
    // whether the output shape agrees with PyTorch's.
    dir.write(cd + "got.raw", std::vector<uint8_t>(yp, yp + ycount * type_size(c.otype)));
    dir.write_text(cd + "name.txt", c.name);
    std::string p;
    // The keys are the names the script looks up, so a key renamed here must be renamed there. The
    // clamp limit is passed as whole thousandths, 0.75 becoming 750, and anything finer would be
    // cut off.
    const std::pair<const char*, int> kv[] = {{"n", c.n},
                                              {"c", c.c},
                                              {"h", c.h},
                                              {"w", c.w},
                                              {"kh", c.kh},
                                              {"kw", c.kw},
                                              {"sh", c.sh},
                                              {"sw", c.sw},
                                              {"pt", c.pt},
                                              {"pb", c.pb},
                                              {"pl", c.pl},
                                              {"pr", c.pr},
                                              {"avg", c.avg},
                                              {"mode", c.mode},
                                              {"ceil", c.ceil},
                                              {"relu", c.relu},
                                              {"limit_x1000", static_cast<int>(c.limit * 1000)},
                                              {"dtype", c.dtype},
                                              {"otype", c.otype},
                                              {"scale", c.scale},
                                              {"rshift", c.rshift}};
    for (const auto& e : kv) p += std::string(e.first) + " " + std::to_string(e.second) + "\n";
    dir.write_text(cd + "params.txt", p);
  }
  // kWiden16Py must come first, since the value oracle calls widen16 without defining it.
  ASSERT_TRUE(dir.run((std::string(kWiden16Py) + kValueOracle).c_str())) << "the oracle failed";
  const std::vector<char> text = dir.read<char>("fails.txt");
  EXPECT_EQ("", std::string(text.begin(), text.end()));
}

TEST_F(GlobalPooling, PoolingMatchesTorch) {
  REQUIRE_NUMPY();
  // Both checks stand before the first case, so a machine without torch skips the test and does
  // not fail it. The table then covers each way of cutting. In "FP32 rows split", D is 0.375 of a
  // 240000-byte plane, and the 90 rows it allows are lowered to 89 because they do not fill the
  // buffer. The plan is thus steps of ((89 - 3) / 2 + 1) * 2 = 88 input rows.
  if (!python_torch_available()) GTEST_SKIP() << "torch is not available for " QY_TEST_PYTHON;
  // clang-format off
  run_pool_cases({
      // name                                  n   c    h    w  kh kw sh sw pt pb pl pr avg md ceil relu limit dtype otype sc rs
      {"FP32 max 2x2 stride 2",                 1, 16,  16,  16, 2, 2, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0.f, kF32, kF32, 0, 0},
      {"FP32 max 3x3 stride 2 pad 1, ceil",     2, 70,  15,  17, 3, 3, 2, 2, 1, 1, 1, 1, 0, 0, 1, 0, 0.f, kF32, kF32, 0, 0},
      {"FP32 avg 3x3 pad 1 counting pads",      2, 5,   9,  11, 3, 3, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0.f, kF32, kF32, 0, 0},
      {"FP32 avg pad 1 inside only, relu",      1, 9,  10,  10, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1, 0, 1, 0.f, kF32, kF32, 0, 0},
      {"FP32 avg ceil mode",                    1, 3,  11,  10, 3, 3, 2, 3, 0, 0, 0, 0, 1, 0, 1, 0, 0.f, kF32, kF32, 0, 0},
      {"FP32 max asymmetric pads, clamp",       1, 4,  12,  13, 3, 2, 3, 2, 2, 1, 0, 1, 0, 0, 0, 1, 0.75f, kF32, kF32, 0, 0},
      {"FP32 whole-plane window, stride 2",     1, 8,   6,   6, 6, 6, 2, 2, 0, 0, 0, 0, 1, 0, 0, 0, 0.f, kF32, kF32, 0, 0},
      {"FP32 many channel slices",              2, 600,  40, 40, 2, 2, 2, 2, 0, 0, 0, 0, 1, 0, 0, 0, 0.f, kF32, kF32, 0, 0},
      {"FP32 rows split",                       1, 3, 240, 250, 3, 3, 2, 2, 1, 1, 1, 1, 0, 0, 0, 0, 0.f, kF32, kF32, 0, 0},
      {"FP32 rows split, avg stride 3",         1, 3,  200, 300, 5, 3, 3, 3, 1, 1, 0, 0, 1, 0, 0, 0, 0.f, kF32, kF32, 0, 0},
      // a plane of 352 KiB: more than one lane's local memory
      {"FP32 max 2x2, plane above local memory", 2, 3, 300, 300, 2, 2, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0.f, kF32, kF32, 0, 0},
      {"FP16 max 2x2",                          2, 33,  14,  18, 2, 2, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0.f, kF16, kF16, 0, 0},
      {"BF16 avg 2x2 relu",                     1, 40,   8,   8, 2, 2, 2, 2, 0, 0, 0, 0, 1, 0, 0, 1, 0.f, kBF16, kBF16, 0, 0},
      {"FP32 global average, relu clamp",       2, 8,  16,  16, 16, 16, 1, 1, 0, 0, 0, 0, 1, 0, 0, 1, 0.25f, kF32, kF32, 0, 0},
      {"FP32 global average, rows cut",         1, 2, 300, 300, 300, 300, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0.f, kF32, kF32, 0, 0},
      {"FP32 global average, 1000 channels",    2, 500, 20, 30, 20, 30, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0.f, kF32, kF32, 0, 0},
      {"FP16 global max 4x5",                   2, 3,   4,   5, 4, 5, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0.f, kF16, kF16, 0, 0},
      {"BF16 global max 7x9",                   1, 70,  7,   9, 7, 9, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0.f, kBF16, kBF16, 0, 0},
      // channel counts of whole NPU rows: a lane loads its planes as one row
      {"FP16 global average, 1280 of 7x7",      1, 1280, 7,  7, 7, 7, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0.f, kF16, kF16, 0, 0},
      {"FP32 global average 2 x 96, clamp",     2, 96,  5,   5, 5, 5, 1, 1, 0, 0, 0, 0, 1, 0, 0, 1, 0.25f, kF32, kF32, 0, 0},
      {"BF16 global max 640 of 3x3",            1, 640, 3,   3, 3, 3, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0.f, kBF16, kBF16, 0, 0},
      {"INT8 max 3x3 stride 2 pad 1",           2, 70,  15,  15, 3, 3, 2, 2, 1, 1, 1, 1, 0, 0, 0, 0, 0.f, 2, 2, 0, 0},
      {"UINT8 max 2x2 ceil",                    1, 5,   9,   9, 2, 2, 2, 2, 0, 0, 0, 0, 0, 0, 1, 0, 0.f, 3, 3, 0, 0},
      {"INT8 average 2x2, scale 1 shift 2",     1, 20,  16,  16, 2, 2, 2, 2, 0, 0, 0, 0, 1, 0, 0, 0, 0.f, 2, 2, 1, 2},
      {"UINT8 average 2x4, scale 3 shift 5",    1, 7,   8,  12, 2, 4, 2, 4, 0, 0, 0, 0, 1, 0, 0, 0, 0.f, 3, 3, 3, 5},
      {"INT8 many channel slices",              8, 600, 12,  12, 2, 2, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0.f, 2, 2, 0, 0},
      {"INT8 rows split",                       1, 2, 300, 500, 3, 3, 2, 2, 1, 1, 1, 1, 0, 0, 0, 0, 0.f, 2, 2, 0, 0},
      // a plane of 352 KiB: its rows are split, not the search refused
      {"INT8 max 2x2, plane above local memory", 1, 2, 600, 600, 2, 2, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0.f, 2, 2, 0, 0},
      {"UINT8 avg 3x3 pad 1, plane above local memory", 1, 1, 520, 700, 3, 3, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0.f, 3, 3, 1, 3},
  });
  // clang-format on
}

// Max pooling with a mask output: values and flat indices equal PyTorch's
// max_pool2d(return_indices=True) (the first maximum of a window wins in
// both), with ReLU applied to the values only.
const char kMaskOracle[] = R"PY(
import torch
import torch.nn.functional as F

fails = []
for d in sorted(x for x in os.listdir('.') if x.startswith('case')):
    p = params(d)
    name = open(os.path.join(d, 'name.txt')).read()
    code = p['dtype']
    raw = {0: np.uint32}.get(code, np.uint16)
    def widen16(r):
        if code == 0:
            return r.view(np.float32).astype(np.float64)
        if code == 1:
            return r.view(np.float16).astype(np.float64)
        return (r.astype(np.uint32) << 16).view(np.float32).astype(np.float64)
    x = widen16(rd(d, 'x.raw', raw)).reshape(p['n'], p['c'], p['h'], p['w'])
    y, idx = F.max_pool2d(torch.from_numpy(x), (p['kh'], p['kw']), (p['kh'], p['kw']),
                          return_indices=True)
    y, idx = y.numpy(), idx.numpy().astype(np.float64)
    if p['relu']:
        y = np.maximum(y, 0)
    got = widen16(rd(d, 'got.raw', raw)).reshape(y.shape)
    mask = widen16(rd(d, 'mask.raw', raw)).reshape(y.shape)
    if code == 1:
        idx = idx.astype(np.float16).astype(np.float64)
    if not np.array_equal(got, y):
        fails.append('%s: values differ at %s' % (name, np.argwhere(got != y)[0]))
    if not np.array_equal(mask, idx):
        b = np.argwhere(mask != idx)[0]
        fails.append('%s: mask %r instead of %r at %s' % (name, mask[tuple(b)], idx[tuple(b)], b))
open('fails.txt', 'w').write('\n'.join(fails))
)PY";

TEST_F(GlobalPooling, MaxPoolingWithMaskMatchesTorchIndices) {
  REQUIRE_NUMPY();
  if (!python_torch_available()) GTEST_SKIP() << "torch is not available for " QY_TEST_PYTHON;
  // There are no stride or pad columns: the mask path accepts only windows that do not overlap and
  // have no padding, which the fatal cases at the end of the suite confirm.
  struct MaskCase {
    const char* name;
    int n, c, h, w, kh, kw, relu, dtype;
  };
  // clang-format off
  const MaskCase cases[] = {
      {"FP32 2x2, ties and negatives",       2, 3,   8,   8, 2, 2, 0, kF32},
      {"FP32 3x2 on an odd plane, relu",     1, 5,  10,  7, 3, 2, 1, kF32},
      {"FP32 130 channels, batches of 3",    3, 130,  6,  6, 2, 2, 0, kF32},
      {"FP16 2x2",                            1, 4,  12, 10, 2, 2, 1, kF16},
      {"BF16 2x2 small plane",                1, 2,   6,  8, 2, 2, 0, kBF16},
      {"FP32 plane in output-row steps",      1, 3, 150, 152, 2, 2, 0, kF32},
  };
  // clang-format on
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  std::mt19937 rng(126);
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    const MaskCase& c = cases[i];
    // With the stride equal to the kernel the output size is a plain quotient. A plane of 10 x 7
    // under a 3 x 2 window gives 3 x 3, and its last row and last column belong to no window.
    const int oh = c.h / c.kh, ow = c.w / c.kw, es = esize(c.dtype);
    const size_t xcount = size_t(c.n) * c.c * c.h * c.w, ycount = size_t(c.n) * c.c * oh * ow;
    const uint64_t xa = tpu_global_mem_get_start_addr();
    const uint64_t ya = (xa + xcount * es + 4095) / 4096 * 4096;
    // Input, values and mask lie one after the other, each starting on a multiple of 4096, so none
    // overlaps the next.
    const uint64_t ma = (ya + ycount * es + 4095) / 4096 * 4096;
    // Few distinct values, so that windows hold ties.
    std::uniform_int_distribution<int> v(-6, 6);
    std::vector<float> x(xcount);
    // The values are quarters from -1.5 to 1.5, which all three float types hold exactly.
    // Conversion therefore cannot break or create a tie, and the index of the first maximum is
    // well defined.
    for (auto& e : x) e = static_cast<float>(v(rng)) / 4.0f;
    put_raw(xa, x, c.dtype);
    pooling_common_spec_t rec = pool_record(c.kh, c.kw, c.kh, 0);
    // pool_record set both strides to the kernel height; the width needs its own, as the 3 x 2
    // case shows.
    rec.stride_w = c.kw;
    // The mask is stored in the type of the values, so flat indices must be representable there.
    // The oracle rounds its indices for FP16 only. BF16 holds whole numbers exactly up to 256, so
    // the BF16 plane must stay small: 6 x 8 has indices up to 47.
    rec.with_mask = 1;
    rec.if_relu = c.relu;
    const local_tensor_spec in[1] = {tensor(xa, c.dtype, {c.n, c.c, c.h, c.w})};
    // The values go to the first spec and the mask to the second, with the same shape and type.
    const local_tensor_spec out[2] = {tensor(ya, c.dtype, {c.n, c.c, oh, ow}),
                                      tensor(ma, c.dtype, {c.n, c.c, oh, ow})};
    cmd_id_node node{};
    EXPECT_EQ(0, backend_api_pooling_global(&rec, sizeof(rec), in, out, &node)) << c.name;
    const std::string cd = oracle_case_dir(static_cast<int>(i));
    ASSERT_EQ(0, mkdir(dir.path(cd).c_str(), 0700));
    // The bytes are copied into a vector at once, because the next case writes over the same
    // global memory.
    auto bytes = [](uint64_t a, size_t n) {
      const auto* p = static_cast<const uint8_t*>(tpu_global_mem_addr(a));
      return std::vector<uint8_t>(p, p + n);
    };
    dir.write(cd + "x.raw", bytes(xa, xcount * es));
    dir.write(cd + "got.raw", bytes(ya, ycount * es));
    dir.write(cd + "mask.raw", bytes(ma, ycount * es));
    dir.write_text(cd + "name.txt", c.name);
    char p[200];
    // Strides are not passed on, as the oracle uses the kernel size for them.
    snprintf(p, sizeof(p), "n %d\nc %d\nh %d\nw %d\nkh %d\nkw %d\nrelu %d\ndtype %d\n", c.n, c.c,
             c.h, c.w, c.kh, c.kw, c.relu, c.dtype);
    dir.write_text(cd + "params.txt", p);
  }
  ASSERT_TRUE(dir.run(kMaskOracle)) << "the oracle failed";
  const std::vector<char> text = dir.read<char>("fails.txt");
  EXPECT_EQ("", std::string(text.begin(), text.end()));
}

// 3-D pooling against PyTorch's max_pool3d and avg_pool3d (float within
// rounding; 8-bit max exact, 8-bit mean rounded half away from zero), also
// reached from the 2-D entry with an average quant mode and a depth of 1.
const char kPool3dOracle[] = R"PY(
import torch
import torch.nn.functional as F

INTS = {2: np.int8, 3: np.uint8}
fails = []
for d in sorted(x for x in os.listdir('.') if x.startswith('case')):
    p = params(d)
    name = open(os.path.join(d, 'name.txt')).read()
    code = p['dtype']
    shape = (p['n'], p['c'], p['d'], p['h'], p['w'])
    if code in INTS:
        x = rd(d, 'x.raw', INTS[code]).astype(np.float64).reshape(shape)
    elif code == 0:
        x = rd(d, 'x.raw', np.float32).astype(np.float64).reshape(shape)
    else:
        x = rd(d, 'x.raw', np.float16).astype(np.float64).reshape(shape)
    t = torch.from_numpy(x)
    k = (p['kd'], p['kh'], p['kw'])
    s = (p['sd'], p['sh'], p['sw'])
    pad = (p['pd'], p['ph'], p['pw'])
    mag = None
    if p['avg']:
        y = F.avg_pool3d(t, k, s, pad, False, p['mode'] == 0).numpy()
        mag = F.avg_pool3d(t.abs(), k, s, pad, False, p['mode'] == 0).numpy()
        if code in INTS:
            y = np.sign(y) * np.floor(np.abs(y) + 0.5)
    else:
        y = F.max_pool3d(t, k, s, pad).numpy()
    if p['relu']:
        y = np.maximum(y, 0)
        if p['limit_x1000'] > 0:
            y = np.minimum(y, p['limit_x1000'] / 1000.0)
    if code in INTS:
        got = rd(d, 'y.raw', INTS[code]).astype(np.float64)
    elif code == 0:
        got = rd(d, 'y.raw', np.float32).astype(np.float64)
    else:
        got = rd(d, 'y.raw', np.float16).astype(np.float64)
    if got.size != y.size:
        fails.append('%s: %d values instead of %d' % (name, got.size, y.size))
        continue
    got = got.reshape(y.shape)
    bound = np.zeros_like(y)
    if mag is not None and code not in INTS:
        bound = 2.0 ** -18 * mag
    if code == 1:
        bound = bound + 2.0 ** -10 * np.abs(y)
    bad = np.abs(got - y) > bound
    if bad.any():
        b = np.argwhere(bad)[0]
        fails.append('%s: %d of %d differ, first at %s: got %r want %r' % (
            name, bad.sum(), bad.size, b, got[tuple(b)], y[tuple(b)]))
open('fails.txt', 'w').write('\n'.join(fails))
)PY";

TEST_F(GlobalPooling, Pooling3dMatchesTorch) {
  REQUIRE_NUMPY();
  if (!python_torch_available()) GTEST_SKIP() << "torch is not available for " QY_TEST_PYTHON;
  // Sizes, strides and pads run depth, height, width, and one pad value serves both ends of an
  // axis. via_2d sends the case through the 2-D entry instead, which has no depth, so such a row
  // must have d, kd and sd of 1 and no padding.
  struct Case {
    const char* name;
    int n, c, d, h, w, kd, kh, kw, sd, sh, sw, pd, ph, pw, avg, mode, relu;
    float limit;
    int dtype, via_2d;
  };
  // clang-format off
  const Case cases[] = {
      // name                               n  c   d   h   w kd kh kw sd sh sw pd ph pw avg md relu limit dtype 2d
      {"FP32 max 2x2x2",                     1, 3,  4,  6,  6, 2, 2, 2, 2, 2, 2, 0, 0, 0, 0, 0, 0, 0.f, kF32, 0},
      {"FP32 avg 3x3x3 pad 1, counting pads", 2, 4,  5,  7,  6, 3, 3, 3, 2, 2, 2, 1, 1, 1, 1, 0, 0, 0.f, kF32, 0},
      {"FP32 avg pad 1 inside only, relu",   1, 5,  4,  5,  5, 3, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0.f, kF32, 0},
      {"FP32 max depth not pooled",          1, 3,  4,  8,  8, 1, 2, 2, 1, 2, 2, 0, 0, 0, 0, 0, 1, 0.5f, kF32, 0},
      {"FP32 global average",                2, 3,  4,  5,  6, 4, 5, 6, 1, 1, 1, 0, 0, 0, 1, 0, 0, 0.f, kF32, 0},
      {"FP32 global average, halved length", 1, 2, 10, 100, 100, 10, 100, 100, 1, 1, 1, 0, 0, 0, 1, 0, 0, 0.f, kF32, 0},
      {"FP16 max, depth and rows sections",  1, 2, 16, 96, 96, 2, 2, 2, 2, 2, 2, 0, 0, 0, 0, 0, 0, 0.f, kF16, 0},
      {"FP32 avg 130 channels",              1, 130, 3, 6,  6, 2, 2, 2, 1, 2, 2, 0, 0, 0, 1, 0, 0, 0.f, kF32, 0},
      {"INT8 max 2x2x2 pad 1",               1, 6,  4,  6,  6, 2, 2, 2, 2, 2, 2, 1, 1, 1, 0, 0, 0, 0.f, 2, 0},
      {"INT8 mean of 2x2x2, quant mode 1",   1, 6,  4,  6,  6, 2, 2, 2, 2, 2, 2, 0, 0, 0, 1, 0, 0, 0.f, 2, 0},
      {"INT8 2-D mean through the 2-D entry", 1, 7,  1,  8,  8, 1, 2, 2, 1, 2, 2, 0, 0, 0, 1, 0, 0, 0.f, 2, 1},
  };
  // clang-format on
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  std::mt19937 rng(3);
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    const Case& c = cases[i];
    // The sizes round down, as the oracle's ceil argument is False. A length of 7 with kernel 3,
    // stride 2 and pad 1 gives (7 + 2 - 3) / 2 + 1 = 4; a length of 6 gives 5 / 2 + 1 = 3.
    auto out = [](int L, int k, int s, int p) { return (L + 2 * p - k) / s + 1; };
    const int od = out(c.d, c.kd, c.sd, c.pd), oh = out(c.h, c.kh, c.sh, c.ph),
              ow = out(c.w, c.kw, c.sw, c.pw);
    const int es = type_size(c.dtype);
    const size_t xn = size_t(c.n) * c.c * c.d * c.h * c.w, yn = size_t(c.n) * c.c * od * oh * ow;
    const uint64_t xa = tpu_global_mem_get_start_addr();
    const uint64_t ya = (xa + xn * es + 4095) / 4096 * 4096;
    // The space is checked before anything is written, because depth multiplies the size; the
    // largest global average here already has 800000 input bytes.
    ASSERT_LE(ya + yn * es - xa, cmodel_get_global_mem_size(0)) << c.name;
    std::vector<uint8_t> xraw(xn * es);
    if (c.dtype == 2) {
      std::uniform_int_distribution<int> v(-128, 127);
      for (auto& b : xraw) b = static_cast<uint8_t>(v(rng));
      std::memcpy(tpu_global_mem_addr(xa), xraw.data(), xraw.size());
    } else {
      put_raw(xa, exact_values(rng, xn), c.dtype);
    }
    // Reading the stored bytes back serves both branches, and gives the oracle the FP16 bits that
    // the kernel works on.
    xraw.assign(static_cast<uint8_t*>(tpu_global_mem_addr(xa)),
                static_cast<uint8_t*>(tpu_global_mem_addr(xa)) + xn * es);
    std::memset(tpu_global_mem_addr(ya), 0xEE, yn * es);
    cmd_id_node node{};
    // The 3-D path prints its section counts, which are not checked in this test. gtest allows one
    // capture of stdout at a time, so each pass must end the one it starts.
    testing::internal::CaptureStdout();
    if (c.via_2d) {
      pooling_common_spec_t rec = pool_record(c.kh, c.kw, c.sh, c.avg);
      rec.stride_w = c.sw;
      // The quantisation mode is what sends this 2-D record to the 3-D kernel. quant_mode_not_1
      // must be cleared with it, since pool_record set it to 1.
      rec.quant_mode = 1;
      rec.quant_mode_not_1 = 0;
      const local_tensor_spec in[1] = {tensor(xa, c.dtype, {c.n, c.c, c.h, c.w})};
      const local_tensor_spec outs[1] = {tensor(ya, c.dtype, {c.n, c.c, oh, ow})};
      EXPECT_EQ(0, backend_api_pooling_global(&rec, sizeof(rec), in, outs, &node)) << c.name;
    } else {
      // These arrays must outlive the call, because the record keeps pointers to them and no
      // copies.
      const int32_t kernel[3] = {c.kd, c.kh, c.kw}, stride[3] = {c.sd, c.sh, c.sw};
      const int32_t dilation[3] = {1, 1, 1};
      // Each axis takes two entries, leading then trailing, in the order depth, height, width.
      // Here both are equal.
      const int32_t pad[6] = {c.pd, c.pd, c.ph, c.ph, c.pw, c.pw};
      pool3d_param_t rec;
      std::memset(&rec, 0, sizeof(rec));
      rec.input_addr = xa;
      rec.output_addr = ya;
      // Unlike the kernel and the pads, the two shapes are copied into the record, in the order n,
      // c, d, h, w.
      const int32_t ishape[5] = {c.n, c.c, c.d, c.h, c.w}, oshape[5] = {c.n, c.c, od, oh, ow};
      std::memcpy(rec.input_shape, ishape, sizeof(ishape));
      std::memcpy(rec.output_shape, oshape, sizeof(oshape));
      rec.kernel = kernel;
      rec.stride = stride;
      rec.dilation = dilation;
      rec.pad = pad;
      rec.is_avg_pool = static_cast<uint8_t>(c.avg);
      rec.avg_pooling_mode = c.mode;
      rec.if_relu = c.relu;
      rec.relu_limit = c.limit;
      rec.input_dtype = rec.output_dtype = c.dtype;
      // Only the INT8 mean asks for mode 1, whose results the oracle rounds half away from zero.
      // Maximum and float cases leave it at 0.
      rec.quant_mode = c.dtype == 2 && c.avg ? 1 : 0;
      EXPECT_EQ(0, backend_api_pool3d_global(&rec, sizeof(rec), &node)) << c.name;
    }
    // Ends the capture before the files are written, so the next pass can start its own. The text
    // is dropped.
    testing::internal::GetCapturedStdout();
    const std::string cd = oracle_case_dir(static_cast<int>(i));
    ASSERT_EQ(0, mkdir(dir.path(cd).c_str(), 0700));
    dir.write(cd + "x.raw", xraw);
    const auto* yp = static_cast<const uint8_t*>(tpu_global_mem_addr(ya));
    // The output is saved in the case's own type, which the oracle selects from the dtype line of
    // params.txt.
    dir.write(cd + "y.raw", std::vector<uint8_t>(yp, yp + yn * es));
    dir.write_text(cd + "name.txt", c.name);
    char p[400];
    snprintf(
        p, sizeof(p),
        "n %d\nc %d\nd %d\nh %d\nw %d\nkd %d\nkh %d\nkw %d\nsd %d\nsh %d\nsw %d\npd %d\nph %d\n"
        "pw %d\navg %d\nmode %d\nrelu %d\nlimit_x1000 %d\ndtype %d\n",
        c.n, c.c, c.d, c.h, c.w, c.kd, c.kh, c.kw, c.sd, c.sh, c.sw, c.pd, c.ph, c.pw, c.avg,
        c.mode, c.relu, static_cast<int>(c.limit * 1000), c.dtype);
    dir.write_text(cd + "params.txt", p);
  }
  ASSERT_TRUE(dir.run(kPool3dOracle)) << "the oracle failed";
  const std::vector<char> text = dir.read<char>("fails.txt");
  EXPECT_EQ("", std::string(text.begin(), text.end()));
}

// 3-D pooling with different leading and trailing pads on every axis (the
// ceil-mode form the layer filler writes): the oracle pads explicitly, zeros
// for the average (the divisor then counts padded positions, or in mode 1
// only the positions inside the input) and -inf for the maximum, and pools
// unpadded.
const char kPool3dEndPadOracle[] = R"PY(
import torch
import torch.nn.functional as F

fails = []
for d in sorted(x for x in os.listdir('.') if x.startswith('case')):
    p = params(d)
    name = open(os.path.join(d, 'name.txt')).read()
    code = p['dtype']
    shape = (p['n'], p['c'], p['d'], p['h'], p['w'])
    dt = {0: np.float32, 2: np.int8}[code]
    t = torch.from_numpy(rd(d, 'x.raw', dt).astype(np.float64).reshape(shape))
    k = (p['kd'], p['kh'], p['kw'])
    s = (p['sd'], p['sh'], p['sw'])
    pads = (p['pl'], p['pr'], p['pt'], p['pb'], p['pf'], p['pk'])
    if p['avg']:
        sums = F.avg_pool3d(F.pad(t, pads), k, s, 0) * float(np.prod(k))
        if p['mode'] == 1:
            count = F.avg_pool3d(F.pad(torch.ones_like(t), pads), k, s, 0) * float(np.prod(k))
        else:
            count = float(np.prod(k))
        y = (sums / count).numpy()
        bound = 2.0 ** -18 * (F.avg_pool3d(F.pad(t.abs(), pads), k, s, 0)).numpy() * 8
    else:
        y = F.max_pool3d(F.pad(t, pads, value=-np.inf), k, s, 0).numpy()
        bound = np.zeros_like(y)
    got = rd(d, 'y.raw', dt).astype(np.float64)
    if got.size != y.size:
        fails.append('%s: %d values instead of %d' % (name, got.size, y.size))
        continue
    got = got.reshape(y.shape)
    bad = np.abs(got - y) > bound
    if bad.any():
        b = np.argwhere(bad)[0]
        fails.append('%s: %d of %d differ, first at %s: got %r want %r' % (
            name, bad.sum(), bad.size, b, got[tuple(b)], y[tuple(b)]))
open('fails.txt', 'w').write('\n'.join(fails))
)PY";

TEST_F(GlobalPooling, Pooling3dWithUnequalEndPadsMatchesTorch) {
  REQUIRE_NUMPY();
  if (!python_torch_available()) GTEST_SKIP() << "torch is not available for " QY_TEST_PYTHON;
  struct Case {
    const char* name;
    int d, h, w, kd, kh, kw, sd, sh, sw;
    // F.pad in the oracle takes the last axis first, so these six are written out under names and
    // not as a list, and the oracle puts them in its own order.
    int pad[6];  // front, back, top, bottom, left, right
    // Mode decides the divisor. In the first shape the last window reaches 1 of its 2 depth
    // positions inside the input, 2 of its 3 rows and both columns. Mode 0 divides its sum by 12
    // and mode 1 by 1 * 2 * 2 = 4.
    int avg, mode, dtype;
  };
  // clang-format off
  const Case cases[] = {
      // name                                  d  h  w kd kh kw sd sh sw  pads              avg md dtype
      {"FP32 max, ceil-mode end pads",          5, 7, 6, 2, 3, 2, 2, 2, 2, {0, 1, 1, 2, 0, 1}, 0, 0, kF32},
      {"FP32 avg counting pads, end pads",      5, 7, 6, 2, 3, 2, 2, 2, 2, {0, 1, 1, 2, 0, 1}, 1, 0, kF32},
      {"FP32 avg inside only, end pads",        5, 7, 6, 2, 3, 2, 2, 2, 2, {0, 1, 1, 2, 0, 1}, 1, 1, kF32},
      {"FP32 avg counting pads, leading pads",  6, 6, 7, 3, 3, 3, 2, 2, 2, {2, 0, 1, 0, 2, 1}, 1, 0, kF32},
      {"INT8 max, end pads",                    5, 7, 6, 2, 3, 2, 2, 2, 2, {0, 1, 1, 2, 0, 1}, 0, 0, 2},
  };
  // clang-format on
  const int n = 1, ch = 5;
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  std::mt19937 rng(11);
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    const Case& c = cases[i];
    // Leading and trailing pads enter as a sum, so the size alone cannot show that they were
    // swapped; only the values can. For the first row depth gives (5 + 0 + 1 - 2) / 2 + 1 = 3,
    // height 4 and width 3.
    auto out = [](int L, int k, int s, int lead, int trail) { return (L + lead + trail - k) / s + 1; };
    const int od = out(c.d, c.kd, c.sd, c.pad[0], c.pad[1]),
              oh = out(c.h, c.kh, c.sh, c.pad[2], c.pad[3]),
              ow = out(c.w, c.kw, c.sw, c.pad[4], c.pad[5]);
    // Only FP32 and INT8 appear in this table, and the oracle knows only those two codes.
    const int es = c.dtype == kF32 ? 4 : 1;
    const size_t xn = size_t(n) * ch * c.d * c.h * c.w, yn = size_t(n) * ch * od * oh * ow;
    const uint64_t xa = tpu_global_mem_get_start_addr();
    const uint64_t ya = (xa + xn * es + 4095) / 4096 * 4096;
    if (c.dtype == kF32) {
      put_raw(xa, exact_values(rng, xn), c.dtype);
    } else {
      std::uniform_int_distribution<int> v(-128, 127);
      auto* x = static_cast<uint8_t*>(tpu_global_mem_addr(xa));
      for (size_t j = 0; j < xn; ++j) x[j] = static_cast<uint8_t>(v(rng));
    }
    const auto* xp = static_cast<const uint8_t*>(tpu_global_mem_addr(xa));
    const std::vector<uint8_t> xraw(xp, xp + xn * es);
    std::memset(tpu_global_mem_addr(ya), 0xEE, yn * es);
    const int32_t kernel[3] = {c.kd, c.kh, c.kw}, stride[3] = {c.sd, c.sh, c.sw};
    const int32_t dilation[3] = {1, 1, 1};
    pool3d_param_t rec;
    // ReLU, its limit and the quantisation mode stay zero for all of these cases. An 8-bit average
    // added here would need quant_mode set as in the test above.
    std::memset(&rec, 0, sizeof(rec));
    rec.input_addr = xa;
    rec.output_addr = ya;
    const int32_t ishape[5] = {n, ch, c.d, c.h, c.w}, oshape[5] = {n, ch, od, oh, ow};
    std::memcpy(rec.input_shape, ishape, sizeof(ishape));
    std::memcpy(rec.output_shape, oshape, sizeof(oshape));
    rec.kernel = kernel;
    rec.stride = stride;
    rec.dilation = dilation;
    // The record points into the case table itself, whose order of leading and trailing pads is
    // the one the kernel reads.
    rec.pad = c.pad;
    rec.is_avg_pool = static_cast<uint8_t>(c.avg);
    rec.avg_pooling_mode = c.mode;
    rec.input_dtype = rec.output_dtype = c.dtype;
    cmd_id_node node{};
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, backend_api_pool3d_global(&rec, sizeof(rec), &node)) << c.name;
    testing::internal::GetCapturedStdout();
    const std::string cd = oracle_case_dir(static_cast<int>(i));
    ASSERT_EQ(0, mkdir(dir.path(cd).c_str(), 0700));
    dir.write(cd + "x.raw", xraw);
    const auto* yp = static_cast<const uint8_t*>(tpu_global_mem_addr(ya));
    dir.write(cd + "y.raw", std::vector<uint8_t>(yp, yp + yn * es));
    dir.write_text(cd + "name.txt", c.name);
    char p[400];
    // pf and pk stand for the front and back pad; the other four pads carry the names used by the
    // 2-D cases.
    snprintf(p, sizeof(p),
             "n %d\nc %d\nd %d\nh %d\nw %d\nkd %d\nkh %d\nkw %d\nsd %d\nsh %d\nsw %d\npf %d\npk %d\n"
             "pt %d\npb %d\npl %d\npr %d\navg %d\nmode %d\ndtype %d\n",
             n, ch, c.d, c.h, c.w, c.kd, c.kh, c.kw, c.sd, c.sh, c.sw, c.pad[0], c.pad[1],
             c.pad[2], c.pad[3], c.pad[4], c.pad[5], c.avg, c.mode, c.dtype);
    dir.write_text(cd + "params.txt", p);
  }
  ASSERT_TRUE(dir.run(kPool3dEndPadOracle)) << "the oracle failed";
  const std::vector<char> text = dir.read<char>("fails.txt");
  EXPECT_EQ("", std::string(text.begin(), text.end()));
}

// The planner's line names the section counts it chose.
TEST_F(GlobalPooling, Pool3dPlannerPrintsItsSections) {
  // The dimensions run depth, channels, height, width, so this is the plane of the FP16 case with
  // depth and row sections: 96 * 96 * 2 bytes are 18 KiB.
  const int32_t in_dims[4] = {16, 2, 96, 96}, out_dims[4] = {8, 2, 48, 48};
  const int32_t kernel[3] = {2, 2, 2}, one[3] = {1, 1, 1}, stride[3] = {2, 2, 2};
  // The planner also returns its counts here, but the test reads only the printed line. Eight
  // output planes with one to a section give otsecs 8, and nothing else has to be cut.
  int32_t secs[4];
  testing::internal::CaptureStdout();
  split_pool3d(in_dims, out_dims, kernel, one, stride, DT_FP16, DT_FP16, DT_FP16, secs);
  const std::string line = testing::internal::GetCapturedStdout();
  // Depth is cut first: an output plane needs two input planes of 18 KiB
  // (36 KiB within the 48 KiB of a buffer); two output planes need four.
  EXPECT_EQ("[DBG] pool3d secs info: csecs:1, otsecs:8, ohsecs:1, owsecs:1\n", line);
}

// Adaptive pooling against PyTorch's adaptive_avg_pool2d and
// adaptive_max_pool2d (overlapping bins, outputs larger than inputs,
// several blocks of output positions, 8-bit max).
const char kAdaptiveOracle[] = R"PY(
import torch
import torch.nn.functional as F

fails = []
for d in sorted(x for x in os.listdir('.') if x.startswith('case')):
    p = params(d)
    name = open(os.path.join(d, 'name.txt')).read()
    code = p['dtype']
    dt = {0: np.float32, 1: np.float16, 2: np.int8}[code]
    x = rd(d, 'x.raw', dt).astype(np.float64).reshape(p['n'], p['c'], p['h'], p['w'])
    t = torch.from_numpy(x)
    if p['mode'] == 0:
        y = F.adaptive_avg_pool2d(t, (p['oh'], p['ow'])).numpy()
        tol = 2.0 ** -20 if code == 0 else 2.0 ** -9
    else:
        y = F.adaptive_max_pool2d(t, (p['oh'], p['ow'])).numpy()
        tol = 0.0
    got = rd(d, 'y.raw', dt).astype(np.float64).reshape(y.shape)
    bad = np.abs(got - y) > tol * (1 + np.abs(y))
    if bad.any():
        q = np.argwhere(bad)[0]
        fails.append('%s: %d of %d differ, first at %s: got %r want %r' % (
            name, bad.sum(), bad.size, q, got[tuple(q)], y[tuple(q)]))
open('fails.txt', 'w').write('\n'.join(fails))
)PY";

TEST_F(GlobalPooling, AdaptivePoolingMatchesTorch) {
  REQUIRE_NUMPY();
  if (!python_torch_available()) GTEST_SKIP() << "torch is not available for " QY_TEST_PYTHON;
  // No kernel or stride is given: each output position pools the bin from floor(i * in / out) to
  // ceil((i + 1) * in / out). From 10 rows to 3 the bins are 0-4, 3-7 and 6-10, end excluded, so
  // neighbours share a row. mode 0 averages and any other value takes the maximum, which the row
  // with 7 checks.
  struct Case {
    const char* name;
    int n, c, h, w, oh, ow, mode, dtype;
  };
  // clang-format off
  const Case cases[] = {
      {"FP32 average 10x6 to 3x3, overlapping bins", 2, 3, 10,  6, 3, 3, 0, kF32},
      {"FP32 max 2x3 to 5x4, bins of one or two",    1, 4,  2,  3, 5, 4, 1, kF32},
      {"FP32 average of 70 planes to 1x1",            1, 70, 7,  7, 1, 1, 0, kF32},
      {"FP16 average 9x9 to 4x2",                     1, 5,  9,  9, 4, 2, 0, kF16},
      {"INT8 max, any nonzero mode",                  2, 3, 11, 13, 4, 5, 7, 2},
      {"FP32 average in several blocks",              1, 2, 200, 200, 20, 20, 0, kF32},
      {"FP32 max 13x13 to 3x3, bins of five",          1, 4, 13, 13, 3, 3, 1, kF32},
      {"FP32 average 13x13 to 3x3, bins of five",      1, 4, 13, 13, 3, 3, 0, kF32},
      // The widest bins that fit the first block (the next size is refused).
      {"FP32 average 360x360 to 2x2, bins of 181",      1, 2, 360, 360, 2, 2, 0, kF32},
      {"FP32 max 360x360 to 2x2, bins of 181",          1, 1, 360, 360, 2, 2, 1, kF32},
      {"FP16 average 508x508 to 2x2, bins of 255",      2, 1, 508, 508, 2, 2, 0, kF16},
  };
  // clang-format on
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  std::mt19937 rng(122);
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    const Case& c = cases[i];
    // The oracle accepts only codes 0, 1 and 2, so a case of another type needs an entry in its
    // type table as well.
    const int es = type_size(c.dtype);
    const size_t xn = size_t(c.n) * c.c * c.h * c.w, yn = size_t(c.n) * c.c * c.oh * c.ow;
    const uint64_t xa = tpu_global_mem_get_start_addr();
    const uint64_t ya = (xa + xn * es + 4095) / 4096 * 4096;
    if (c.dtype == 2) {
      std::uniform_int_distribution<int> v(-128, 127);
      auto* p = static_cast<int8_t*>(tpu_global_mem_addr(xa));
      for (size_t e = 0; e < xn; ++e) p[e] = static_cast<int8_t>(v(rng));
    } else {
      put_raw(xa, exact_values(rng, xn), c.dtype);
    }
    // The filler keeps an output position that the kernel leaves out from passing with an earlier
    // case's value.
    std::memset(tpu_global_mem_addr(ya), 0xEE, yn * es);
    // The record holds only the output size and the mode, by position; the shapes and types come
    // from the two specs.
    const adaptive_global_param_t rec{c.oh, c.ow, c.mode};
    const local_tensor_spec in[1] = {tensor(xa, c.dtype, {c.n, c.c, c.h, c.w})};
    const local_tensor_spec out[1] = {tensor(ya, c.dtype, {c.n, c.c, c.oh, c.ow})};
    cmd_id_node node{};
    EXPECT_EQ(0, backend_api_adaptive_pool(&rec, sizeof(rec), in, out, &node)) << c.name;
    const std::string cd = oracle_case_dir(static_cast<int>(i));
    ASSERT_EQ(0, mkdir(dir.path(cd).c_str(), 0700));
    // The input is saved from global memory and not from the generator, so the FP16 cases hand
    // over the rounded values.
    const auto* xp = static_cast<const uint8_t*>(tpu_global_mem_addr(xa));
    const auto* yp = static_cast<const uint8_t*>(tpu_global_mem_addr(ya));
    dir.write(cd + "x.raw", std::vector<uint8_t>(xp, xp + xn * es));
    dir.write(cd + "y.raw", std::vector<uint8_t>(yp, yp + yn * es));
    dir.write_text(cd + "name.txt", c.name);
    char p[200];
    snprintf(p, sizeof(p), "n %d\nc %d\nh %d\nw %d\noh %d\now %d\nmode %d\ndtype %d\n", c.n, c.c,
             c.h, c.w, c.oh, c.ow, c.mode, c.dtype);
    dir.write_text(cd + "params.txt", p);
  }
  ASSERT_TRUE(dir.run(kAdaptiveOracle)) << "the oracle failed";
  const std::vector<char> text = dir.read<char>("fails.txt");
  EXPECT_EQ("", std::string(text.begin(), text.end()));

  // An 8-bit average is refused in the kernel's own report form.
  const adaptive_global_param_t rec{2, 2, 0};
  // The refusal needs no input data, since the type alone decides it. INT8 with mode 0 is refused,
  // while the table above runs INT8 with a nonzero mode.
  const uint64_t base = tpu_global_mem_get_start_addr();
  const local_tensor_spec in[1] = {tensor(base, 2, {1, 2, 4, 4})};
  const local_tensor_spec out[1] = {tensor(base + 4096, 2, {1, 2, 2, 2})};
  cmd_id_node node{};
  // The number in the report is matched as digits only, so the test does not depend on where in
  // the kernel the assertion stands.
  EXPECT_EXIT(IN_CHILD(backend_api_adaptive_pool(&rec, sizeof(rec), in, out, &node)),
              testing::ExitedWithCode(kAssertStatus),
              "nodechip_adaptive_pool: [0-9]+: average_adaptive_pool_only_support_fp\n"
              "ASSERT info: none.");
}

// A global pooling of 1 x 1 planes is a plain copy of the n.c values (no
// ReLU), whatever the kernel fields held.
TEST_F(GlobalPooling, GlobalPoolingOfOneByOnePlanesCopies) {
  // The 74 values of four bytes take 296 bytes, so a distance of 4096 keeps the copy clear of its
  // source.
  const uint64_t xa = tpu_global_mem_get_start_addr(), ya = xa + 4096;
  std::vector<float> x(2 * 37);
  // The values run from -40 to 33. With if_relu set below, an applied ReLU would turn the first
  // forty into zeros, so equality shows that the copy ignores it.
  for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(i) - 40.0f;
  put_raw(xa, x, kF32);
  std::memset(tpu_global_mem_addr(ya), 0xEE, x.size() * 4);
  // The kernel is 0 x 0 and the pooling an average, so a kernel size taken from these fields would
  // have no area to divide by.
  pooling_common_spec_t rec = pool_record(0, 0, 1, 1);
  rec.is_global_pool = 1;
  rec.if_relu = 1;
  const local_tensor_spec in[1] = {tensor(xa, kF32, {2, 37, 1, 1})};
  const local_tensor_spec out[1] = {tensor(ya, kF32, {2, 37, 1, 1})};
  cmd_id_node node{};
  EXPECT_EQ(0, backend_api_pooling_global(&rec, sizeof(rec), in, out, &node));
  std::vector<float> y(x.size());
  std::memcpy(y.data(), tpu_global_mem_addr(ya), y.size() * 4);
  // The comparison is exact, which also shows that no scaling or rounding takes place on the way.
  EXPECT_EQ(x, y);
}

// A global pooling leaves one value a channel, and the channels are one run
// in global memory: the layer costs its input load (the DMA estimator's
// cycles for the plain load of its planes) and little more. Its store had
// written a row of one element per channel, as long as the load again.
TEST_F(GlobalPooling, OneValueAChannelIsStoredAsOneRun) {
  // dtype is the code used in tensor specs and prec the one the DMA estimator expects. They number
  // the types differently, so the pairs must be kept together: FP16 with 1, FP32 with 2, BF16 with
  // 5.
  struct Cost {
    int dtype, prec, c, h, w;
  };
  const Cost costs[] = {
      {kF16, 1, 1280, 7, 7}, {kF32, 2, 2048, 7, 7}, {kBF16, 5, 960, 4, 4}, {kF32, 2, 200, 9, 5}};
  for (const Cost& k : costs) {
    SCOPED_TRACE(std::to_string(k.c) + " channels of " + std::to_string(k.h) + "x" +
                 std::to_string(k.w) + ", type " + std::to_string(k.dtype));
    const int es = k.dtype == kF32 ? 4 : 2;
    const uint64_t xa = tpu_global_mem_get_start_addr();
    const uint64_t ya = (xa + uint64_t(k.c) * k.h * k.w * es + 4095) / 4096 * 4096;
    // Only cycles are measured here, so zeros serve as input and the output is not looked at.
    std::memset(tpu_global_mem_addr(xa), 0, size_t(k.c) * k.h * k.w * es);
    // The global case is expressed by a window as large as the plane, without the global flag, so
    // the kernel size must follow each row's h and w.
    pooling_common_spec_t rec = pool_record(k.h, k.w, 1, 1);
    const local_tensor_spec in[1] = {tensor(xa, k.dtype, {1, k.c, k.h, k.w})};
    const local_tensor_spec out[1] = {tensor(ya, k.dtype, {1, k.c, 1, 1})};
    cmd_id_node node{};
    ASSERT_EQ(0, backend_api_pooling_global(&rec, sizeof(rec), in, out, &node));
    // The estimate describes a dense tensor, with a step of w between rows and h * w between
    // channels. For 1280 FP16 channels the store allowance is 2560 / 16 = 160 cycles, on top of
    // which come a tenth of the load and 200 cycles.
    const uint64_t load =
        atomic_gdma_tensor_get_profile(1, k.c, k.h, k.w, 0, 0, k.prec, 0, 0, 3, 1, 1, k.w, k.w,
                                       k.h * k.w, k.h * k.w, k.c * k.h * k.w, k.c * k.h * k.w, 0)
            .cycles;
    // The values written at a quarter of the DMA's 64 bytes a cycle, and
    // the pooling itself, are allowance enough.
    EXPECT_LE(get_cmd_id_cycle(&node), load + uint64_t(k.c) * es / 16 + load / 10 + 200);
  }
}

// Short planes (7 x 7 of FP16: 98 bytes) of a channel count of whole NPU
// rows: lane l loads its P planes l * P .. l * P + P - 1 as one row, so the
// layer costs about its bytes at the full rate, less than the plain load of
// a row a plane (which takes the bus partly) alone; 200 channels keep the
// plain load.
TEST_F(GlobalPooling, ShortPlanesLoadAsOneRowALane) {
  struct Cost {
    int dtype, prec, n, c, h, w;
    // Set when n * c is a multiple of 64: 1280, 2048 and 2 * 480 = 960 are, and 200 is not. The
    // flag is stated and not computed, so a new row must set it to match.
    bool one_row;
  };
  const Cost costs[] = {{kF16, 1, 1, 1280, 7, 7, true},
                        {kF32, 2, 1, 2048, 7, 7, true},
                        {kBF16, 5, 2, 480, 4, 4, true},
                        {kF32, 2, 1, 200, 9, 5, false}};
  for (const Cost& k : costs) {
    SCOPED_TRACE(std::to_string(k.n) + " x " + std::to_string(k.c) + " channels of " +
                 std::to_string(k.h) + "x" + std::to_string(k.w) + ", type " +
                 std::to_string(k.dtype));
    const int es = k.dtype == kF32 ? 4 : 2;
    // Items and channels are counted together, because planes are dealt out to the lanes across
    // items. With 960 planes each of the 64 lanes gets 15.
    const int nc = k.n * k.c;
    const uint64_t xa = tpu_global_mem_get_start_addr();
    const uint64_t ya = (xa + uint64_t(nc) * k.h * k.w * es + 4095) / 4096 * 4096;
    std::memset(tpu_global_mem_addr(xa), 0, size_t(nc) * k.h * k.w * es);
    pooling_common_spec_t rec = pool_record(k.h, k.w, 1, 1);
    const local_tensor_spec in[1] = {tensor(xa, k.dtype, {k.n, k.c, k.h, k.w})};
    const local_tensor_spec out[1] = {tensor(ya, k.dtype, {k.n, k.c, 1, 1})};
    cmd_id_node node{};
    ASSERT_EQ(0, backend_api_pooling_global(&rec, sizeof(rec), in, out, &node));
    // The reference treats all n * c planes as the channels of one item, loaded one row per row of
    // the plane.
    const uint64_t plain =
        atomic_gdma_tensor_get_profile(1, nc, k.h, k.w, 0, 0, k.prec, 0, 0, 3, 1, 1, k.w, k.w,
                                       k.h * k.w, k.h * k.w, nc * k.h * k.w, nc * k.h * k.w, 0)
            .cycles;
    const double bytes = double(nc) * k.h * k.w * es;
    // For 1280 planes of 7 x 7 in FP16 that is 125440 bytes and about 2322 cycles, so the limit
    // below is about 3703 cycles for the whole layer.
    const double full_rate = bytes / 58 * 1.073741824;
    // The pooling and its scaling take the rest; the whole layer takes
    // fewer cycles than the plain load alone.
    if (k.one_row) {
      // Two limits are needed. This one ties the cost to the number of bytes, and the next one
      // shows that the whole layer beats the plain load, which fails as soon as the load falls
      // back to a row per plane row.
      EXPECT_LE(double(get_cmd_id_cycle(&node)), 1.25 * full_rate + 800) << "plain load " << plain;
      EXPECT_LT(get_cmd_id_cycle(&node), plain);
    } else {
      // Here the layer includes the plain load, so it cannot cost less. A smaller count would mean
      // that the single-row load was used for a count of planes that does not fill whole rows.
      EXPECT_GE(get_cmd_id_cycle(&node), plain);
    }
  }
}

// An 8-bit window over the whole plane (a classifier's average, requantised
// to its own scale) leaves one value a plane. Its planes, read and written
// one short row each, cost the DMA about six cycles a plane each way; read
// as one run of whole planes an NPU they cost the bytes at the full rate.
// The values are the window sums' (an int64 sum here), requantised as
// binary32 scale * sum + offset rounded half away from zero, or averaged in
// quant mode 1, or the maximum: on several shapes, with planes beyond the
// last whole 64 and more than one item.
TEST_F(GlobalPooling, EightBitWholePlaneWindowsReadLongRows) {
  // quant_mode 2 with quant_flag 1 applies scale and offset to the window sum, quant_mode 1 takes
  // the rounded mean, and the maximum uses neither. The scale includes the division by the window
  // area.
  struct Case {
    const char* name;
    int n, c, h, w, dtype, otype, avg, quant_mode, quant_flag;
    float scale, offset;
  };
  // clang-format off
  const Case cases[] = {
      {"UINT8 requantised, resnet50's",       1, 2048, 7,  7, 3, 3, 1, 2, 1, 0.0307638f, 0.f},
      {"INT8 requantised, 200 planes of 2",   2,  100, 5,  3, 2, 2, 1, 2, 1, 0.061f, -3.25f},
      {"UINT8 requantised to INT8, offset",   1,  130, 4,  4, 3, 2, 1, 2, 1, 0.09f, -100.5f},
      {"UINT8 requantised, 32-bit sums",      1,   70, 16, 17, 3, 3, 1, 2, 1, 0.0041f, 2.f},
      {"UINT8 mean, quant mode 1",            1, 1280, 7,  7, 3, 3, 1, 1, 0, 0.f, 0.f},
      {"INT8 maximum",                        1,   67, 6,  6, 2, 2, 0, 2, 0, 0.f, 0.f},
  };
  // clang-format on
  std::mt19937 rng(17);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Plane count and plane size are held as 64-bit values, because the offsets and cycle counts
    // below are their products.
    const int64_t planes = int64_t(c.n) * c.c, plane = int64_t(c.h) * c.w;
    const uint64_t xa = tpu_global_mem_get_start_addr();
    const uint64_t ya = (xa + uint64_t(planes * plane) + 4095) / 4096 * 4096;
    const bool sign = c.dtype == 2;
    std::uniform_int_distribution<int> v(sign ? -128 : 0, sign ? 127 : 255);
    std::vector<uint8_t> x(size_t(planes * plane));
    for (auto& b : x) b = static_cast<uint8_t>(v(rng));
    std::memcpy(tpu_global_mem_addr(xa), x.data(), x.size());
    // The filler covers 64 bytes beyond the last plane, so the byte just after the output has a
    // known value for the check at the end.
    std::memset(tpu_global_mem_addr(ya), 0xEE, size_t(planes) + 64);
    pooling_common_spec_t rec = pool_record(0, 0, 1, c.avg);
    // The flag makes the window the whole plane, so the kernel fields can stay at zero.
    rec.is_global_pool = 1;
    rec.quant_mode = c.quant_mode;
    // The two fields must agree; the mean of quant mode 1 needs this one at 0.
    rec.quant_mode_not_1 = c.quant_mode == 1 ? 0 : 1;
    rec.quant_flag = static_cast<uint8_t>(c.quant_flag);
    rec.quant_scale = c.scale;
    rec.quant_offset = c.offset;
    const local_tensor_spec in[1] = {tensor(xa, c.dtype, {c.n, c.c, c.h, c.w})};
    const local_tensor_spec out[1] = {tensor(ya, c.otype, {c.n, c.c, 1, 1})};
    cmd_id_node node{};
    testing::internal::CaptureStdout();
    ASSERT_EQ(0, backend_api_pooling_global(&rec, sizeof(rec), in, out, &node));
    testing::internal::GetCapturedStdout();
    const auto* y = static_cast<const uint8_t*>(tpu_global_mem_addr(ya));
    const int lo = c.otype == 2 ? -128 : 0, hi = c.otype == 2 ? 127 : 255;
    int bad = 0;
    for (int64_t p = 0; p < planes; ++p) {
      // The maximum starts at the lowest value of the input type, so a plane that holds nothing
      // higher still gives the right answer.
      int64_t sum = 0, top = sign ? -128 : 0;
      for (int64_t e = 0; e < plane; ++e) {
        // The bytes are kept unsigned, so signed input goes through int8_t first: 0xFF has to
        // count as -1 and not as 255.
        const int64_t a = sign ? int8_t(x[size_t(p * plane + e)]) : x[size_t(p * plane + e)];
        sum += a;
        top = std::max(top, a);
      }
      double want;
      if (!c.avg) {
        // A maximum is passed on as it is, with no scale, offset or rounding.
        want = double(top);
      } else if (c.quant_mode == 1) {
        want = std::round(double(sum) / double(plane));  // halves away from zero
      } else {
        // The product and sum are formed in float to follow the kernel's precision. The conversion
        // of the sum loses nothing: the largest, 255 * 272 = 69360, is above 16 bits but far below
        // 2^24.
        const float t = c.scale * static_cast<float>(sum) + c.offset;
        want = std::round(double(t));
      }
      // Saturation follows the output type, which matters when UINT8 is requantised to INT8. In
      // the first row a plane of all 255 sums to 12495 and scales to about 384, which is stored as
      // 255.
      want = std::min<double>(std::max<double>(want, lo), hi);
      const int got = c.otype == 2 ? int(int8_t(y[p])) : int(y[p]);
      // The counter is raised inside the condition, so each mismatch is counted while only the
      // first three are reported in full.
      if (got != int(want) && bad++ < 3)
        ADD_FAILURE() << "plane " << p << ": got " << got << ", want " << want;
    }
    EXPECT_EQ(0, bad);
    // This store covers whole rows of lanes, and 130 or 67 planes do not fill the last one. The
    // filler must survive directly after the last plane.
    EXPECT_EQ(0xEE, y[planes]) << "a value past the output";
    // The load at the DMA's full rate, the pooling (one pass a 64 planes per
    // window element), 64 rows of the stored values and the requantisation.
    const uint64_t load = uint64_t(double(planes * plane) / 58.0 * 1.073741824) + 1;
    // For 2048 planes of 7 x 7 this is 49 * 32 = 1568 cycles beside a load of 1858. With 896 for
    // the stored rows and 400 spare, the limit is 4722. A partly filled group of 64 planes costs a
    // full pass.
    const uint64_t pool = uint64_t(plane) * uint64_t((planes + 63) / 64);
    EXPECT_LE(get_cmd_id_cycle(&node), load + pool + 2 * 64 * 7 + 400) << load << " " << pool;
  }
}

// Fatal paths: each names its kernel and condition, with the exit status of
// its form; a failed search prints its line first.
TEST_F(GlobalPooling, FatalPathsNameTheirCause) {
  // message is a regular expression searched in what the child prints. Where two messages are
  // expected, (.|\n)* between them lets other lines stand in the middle but still demands their
  // order.
  struct Fatal {
    const char* name;
    int n, c, h, w, oh, ow, kh, kw, pad_top, pad_left, stride, is_global, with_mask, dtype;
    int quant_mode, status;
    const char* message;
  };
  // clang-format off
  const Fatal cases[] = {
      {"float stride 16", 1, 2, 64, 64, 4, 4, 16, 16, 0, 0, 16, 0, 0, kF32, 0,
       233, "nodechip_pooling_parallel_with_data_split: Assertion \"0\" failed"},
      {"float top pad above kernel", 1, 2, 8, 8, 5, 4, 2, 2, 3, 0, 2, 0, 0, kF32, 0,
       233, "Not supported pooling parameters.\n(.|\n)*nodechip_pooling_parallel_with_data_split: Assertion \"0\" failed"},
      {"mask with overlapping windows", 1, 2, 8, 8, 3, 3, 3, 3, 0, 0, 2, 0, 1, kF32, 0,
       233, "stride_h == kh && stride_w == kw"},
      {"mask with padding", 1, 2, 8, 8, 5, 5, 2, 2, 1, 1, 2, 0, 1, kF32, 0,
       233, "pad_h == 0"},
      {"int8 left pad above kernel", 1, 2, 8, 8, 4, 5, 2, 2, 0, 3, 2, 0, 0, 2, 0,
       233, "Not supported pooling_fix8b parameters.\n(.|\n)*nodechip_pooling_fix8b_parallel_with_data_split: Assertion \"0\" failed"},
  };
  // clang-format on
  for (const Fatal& f : cases) {
    // Only the top and left pads are filled in below; the bottom and right ones stay zero. The
    // checks must therefore fire on a leading pad alone.
    pooling_common_spec_t rec = pool_record(f.kh, f.kw, f.stride, 1);
    rec.is_global_pool = f.is_global;
    rec.pad_h_t = f.pad_top;
    rec.pad_w_l = f.pad_left;
    rec.with_mask = f.with_mask;
    rec.quant_mode = f.quant_mode;
    // The input takes at most 2 * 64 * 64 * 4 bytes, 32 KiB, so outputs 1 MiB and 2 MiB further on
    // cannot touch it.
    const uint64_t base = tpu_global_mem_get_start_addr();
    const local_tensor_spec in[1] = {tensor(base, f.dtype, {f.n, f.c, f.h, f.w})};
    // The mask spec is given in every case, though only those with with_mask set call for it, and
    // it needs no shape because the run stops before a mask is written.
    const local_tensor_spec out[2] = {tensor(base + (1 << 20), f.dtype, {f.n, f.c, f.oh, f.ow}),
                                      tensor(base + (2 << 20), f.dtype)};
    cmd_id_node node{};
    // Each case runs in its own child, so one assertion does not keep the next from being tried,
    // and the row's name tells which one failed.
    EXPECT_EXIT(IN_CHILD(backend_api_pooling_global(&rec, sizeof(rec), in, out, &node)),
                testing::ExitedWithCode(f.status), f.message)
        << f.name;
  }
}

}  // namespace
