// Local reductions, softmax and arg max/min on the C model against numpy
// and torch: extents that are not multiples of the EU count, more than 64
// channels, every method, both axes and their fatal checks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "backend_kernels.h"
#include "backend_test_util.h"
#include "conv_mm_test_util.h"
#include "kernel_test_util.h"
#include "layer_param_records.h"
#include "local_reduce_util.h"
#include "local_sim_test_util.h"
#include "tpu_kernel.h"

namespace {

// Local memory addresses shared by the cases, spaced so that their regions stay apart: 0x10000
// bytes for the input, 0x8000 for the first output when a second one follows at OUT2, and a work
// area from BUF on. A case overwrites what the previous one left, so results have to be read back
// before the next kernel call.
constexpr uint32_t IN = 0x0, OUT = 0x10000, OUT2 = 0x18000, BUF = 0x20000;

// Whatever is not one of the three float types counts as an integer, 32-bit types included. The
// answer picks both the random data and the oracle's integer branch.
bool is_int(data_type_t t) { return t != DT_FP32 && t != DT_FP16 && t != DT_BFP16; }
// The cast on the first factor makes the whole product size_t arithmetic, not int.
size_t count(const dim4& s) { return static_cast<size_t>(s.n) * s.c * s.h * s.w; }

// Values exactly representable in the type: integers in [lo, hi] for
// integer types, else uniform floats (or integers when `ties`).
Vals rand_vals(std::mt19937& rng, size_t n, double lo, double hi, data_type_t t, bool ties) {
  Vals v(n);
  // Integer bounds are inclusive at both ends, so -128 and 127 can both turn up. Float types take
  // this path too when ties are wanted, because small whole numbers repeat often and are exact in
  // FP16 and BF16.
  if (is_int(t) || ties) {
    std::uniform_int_distribution<int> u(static_cast<int>(lo), static_cast<int>(hi));
    for (auto& x : v) x = u(rng);
  } else {
    std::uniform_real_distribution<double> u(lo, hi);
    // Going to the type's bits and back gives the double that the chip will really hold. Without
    // this step the oracle would compute on unrounded FP16 or BF16 inputs and count the input
    // rounding as a kernel error.
    for (auto& x : v) x = widen_out(raw_of(static_cast<float>(u(rng)), prec_of(t)), prec_of(t));
  }
  return v;
}

// Fields not set here stay zero through the value initialisation. The shape may have four or five
// extents and dims follows its length, which is how the depth cases describe a 5-D tensor.
local_tensor_spec spec(uint32_t addr, data_type_t t, std::vector<int> shape) {
  local_tensor_spec s{};
  s.addr = addr;
  s.dtype = wq_of(t);
  s.dims = static_cast<int32_t>(shape.size());
  for (size_t i = 0; i < shape.size(); ++i) s.shape[i] = shape[i];
  return s;
}

// Cases pile up in one directory and the oracle runs once at the end of the test, which saves
// starting Python per case. GoogleTest builds a new fixture for each test, so the case counter and
// the generator restart, and a test sees the same data whether it runs alone or with others.
class LocalReduceSim : public OnCmodel {
 protected:
  // Writes one case's files; the oracle script checks them all at once.
  void add_case(const std::string& name, const Vals& x, const Vals& got,
                const std::string& params) {
    // The counter gives each case its own directory. File names are appended straight to this
    // string, so it has to end in a path separator.
    const std::string cd = oracle_case_dir(cases_++);
    // A fatal assertion in a helper leaves just the helper; callers wrap add_case in
    // ASSERT_NO_FATAL_FAILURE so that the test itself stops as well.
    ASSERT_EQ(0, system(("mkdir -p '" + dir_.path(cd) + "'").c_str()));
    dir_.write(cd + "x.f64", x);
    dir_.write(cd + "got.f64", got);
    dir_.write_text(cd + "name.txt", name);
    dir_.write_text(cd + "params.txt", params);
  }
  // The verdict travels through fails.txt: the script writes one line per failing case, and an
  // empty file means success. Whether the script finished is asserted first, since a crashed
  // script leaves no verdict to read. Comparing the text with an empty string prints every failing
  // case at once.
  void run_oracle(const char* script) {
    ASSERT_TRUE(dir_.run(script)) << "the oracle failed";
    const std::vector<char> text = dir_.read<char>("fails.txt");
    EXPECT_EQ("", std::string(text.begin(), text.end()));
  }

  OracleDir dir_;
  int cases_ = 0;
  // The fixed seed makes failures repeatable. Cases draw from this generator in table order, so
  // inserting or resizing one changes the random data of those after it in the same test.
  std::mt19937 rng_{53};
};

// ---- reductions through the entry ----

struct ReduceCase {
  const char* name;
  // The depth cases reduce h and w as well, whatever axes says; their table rows use axes 3 to
  // agree with that.
  int n, c, h, w, depth;  // depth > 1: a 3-D group reducing depth, h and w
  int method;
  // Used as a bit mask: bit 0 selects h and bit 1 selects w, so 3 is both.
  int axes;  // 1 h, 2 w, 3 both
  data_type_t in_t, out_t;
  // The scales reach the oracle as whole thousandths, so a new value should be a multiple of
  // 0.001; 0.125 travels as 125.
  float in_scale, out_scale;
};

const char kReduceOracle[] = R"PY(
fails = []
def half_away(v):
    return np.sign(v) * np.floor(np.abs(v) + 0.5)
for d in sorted(x for x in os.listdir('.') if x.startswith('case')):
    p = params(d)
    name = open(os.path.join(d, 'name.txt')).read()
    N, C, H, W, D = p['n'], p['c'], p['h'], p['w'], p['depth']
    x = rd(d, 'x.f64', np.float64).reshape(D, N, C, H, W)
    got = rd(d, 'got.f64', np.float64)
    ax = {1: (3,), 2: (4,), 3: (3, 4)}[p['axes']]
    if D > 1:
        ax = (0, 3, 4)
    m = p['method']
    xs = x * p['in_scale_x1000'] / 1000.0 if p['int_in'] and m < 2 else x
    f = [np.mean, np.sum, np.max, np.min][m]
    want = f(xs, axis=ax, keepdims=True)
    want = want.reshape(-1) if D == 1 else want.reshape(-1)
    mag = np.sum(np.abs(xs), axis=ax, keepdims=True).reshape(-1)
    if p['int_in'] and p['out_float']:
        v = want * p['out_scale_x1000'] / 1000.0 if m < 2 else want
        ok = np.abs(got - v) <= 2.0 ** -20 * (np.abs(v) + mag * p['out_scale_x1000'] / 1000.0)
        want = v
    elif p['int_in']:
        if m < 2 and not p['out32']:
            v = want * p['out_scale_x1000'] / 1000.0
            want = half_away(v)
            lo, hi = (-128, 127) if p['out_signed'] else (0, 255)
            want = np.clip(want, lo, hi)
            # Float rounding of the FP32 sum may move a value that sits on
            # a .5 boundary.
            edge = np.abs(np.abs(v - np.trunc(v)) - 0.5) < 1e-4
            ok = (got == want) | (edge & (np.abs(got - v) <= 0.5 + 1e-4))
        elif m < 2:
            want = half_away(want)
            ok = got == want
        else:
            # Max and min are cast (saturating) to the output type.
            if not p['out32']:
                want = np.clip(want, *((-128, 127) if p['out_signed'] else (0, 255)))
            ok = got == want
    else:
        tol = (2.0 ** -10 if p['fp16'] else 2.0 ** -20) * (mag + np.abs(want)) + 1e-30
        ok = np.abs(got - want) <= tol
    if got.size != want.size:
        fails.append('%s: %d results, oracle %d' % (name, got.size, want.size))
    elif not ok.all():
        i = int(np.argmin(ok))
        fails.append('%s: %d of %d differ; first at %d: C model %r, numpy %r'
                     % (name, int((~ok).sum()), got.size, i, got[i], want[i]))
open('fails.txt', 'w').write('\n'.join(fails))
)PY";

// Runs one case through api_reduce_full_local; returns the output.
Vals run_reduce(const ReduceCase& rc, const Vals& x) {
  // Depth is folded into the batch extent for storage: 2 items of depth 4 are written as 8 planes.
  // The oracle reads the same values back as (depth, n, c, h, w), so the two orders have to change
  // together.
  const int planes = rc.n * rc.depth;
  put_values(IN, dim4{planes, rc.c, rc.h, rc.w}, rc.in_t, x);
  reduce_full_local_param_t p{};
  const bool h_axis = rc.axes & 1, w_axis = rc.axes & 2;
  // The axis list is packed from the front and k ends as its length. Reducing w alone therefore
  // puts axis 3 in entry 0, and both axes give {2, 3}.
  int k = 0;
  if (h_axis) p.axis_list[k++] = 2;
  if (w_axis) p.axis_list[k++] = 3;
  p.axis_num = k;
  p.method = rc.method;
  p.input_scale = rc.in_scale;
  p.output_scale = rc.out_scale;
  p.keep_dims = 1;
  p.input_depth = rc.depth;
  p.reduce_depth = rc.depth > 1;
  p.buffer_addr = BUF;
  // Slice fields not assigned below remain zero, which leaves group_type at 0 for the 4-D cases.
  local_sec_info sec{};
  sec.n_slice = sec.out_n_slice = rc.n;
  sec.d_slice = rc.depth;
  sec.h_slice = rc.h;
  sec.w_slice = rc.w;
  // A reduced axis keeps extent 1 because keep_dims is set. With depth above 1 both h and w
  // collapse regardless of the axes mask.
  const int oh = (h_axis || rc.depth > 1) ? 1 : rc.h, ow = (w_axis || rc.depth > 1) ? 1 : rc.w;
  local_tensor_spec in, out;
  // The 3-D group type and the 5-D shapes go together: the spec lists the extents as n, c, depth,
  // h, w although the planes were stored above as n * depth batch items.
  if (rc.depth > 1) {
    sec.group_type = 1;
    in = spec(IN, rc.in_t, {rc.n, rc.c, rc.depth, rc.h, rc.w});
    out = spec(OUT, rc.out_t, {rc.n, rc.c, 1, 1, 1});
  } else {
    in = spec(IN, rc.in_t, {rc.n, rc.c, rc.h, rc.w});
    out = spec(OUT, rc.out_t, {rc.n, rc.c, oh, ow});
  }
  api_reduce_full_local(&sec, &in, &out, &p);
  // Depth has been reduced away, so n batch items are read, not n * depth. The values are fetched
  // here, before another case reuses OUT.
  return get_values(OUT, dim4{rc.n, rc.c, oh, ow}, rc.out_t);
}

// The oracle uses these values as an index into its list of mean, sum, max and min, and takes
// those below 2 as the scaled methods. Their order therefore matters to the script as well as to
// the kernel.
constexpr int MEAN = REDUCE_MEAN, SUM = REDUCE_SUM, MAX = REDUCE_MAX, MIN = REDUCE_MIN;

// The kernel runs case by case and its results are saved; numpy judges the whole set after the
// loop, so one wrong case does not hide the others.
TEST_F(LocalReduceSim, ReductionsMatchNumpy) {
  REQUIRE_NUMPY();
  ASSERT_TRUE(dir_.ok());
  // With 16 FP32 values in a row, h * w = 50 fills three rows and 2 slots of a fourth. The other
  // 14 slots take part in the reduction too and need a neutral filling: 0 for a sum, -128 for an
  // INT8 maximum, 255 for a UINT8 minimum. Anything else left there would show up in the result.
  const std::vector<ReduceCase> cases = {
      // Float: two-step over w (48 = 3 x 16), one step at w = 16, rows of
      // EU with a tail (h * w = 50), depth, more than 64 channels.
      {"mean over w, two steps, 2 items", 2, 3, 4, 48, 1, MEAN, 2, DT_FP32, DT_FP32, 1, 1},
      {"mean over w of 16, one step", 2, 3, 4, 16, 1, MEAN, 2, DT_FP32, DT_FP32, 1, 1},
      {"sum over w, two steps", 1, 5, 3, 64, 1, SUM, 2, DT_FP32, DT_FP32, 1, 1},
      {"max over w, two steps", 2, 4, 3, 32, 1, MAX, 2, DT_FP32, DT_FP32, 1, 1},
      {"min over w, two steps", 2, 4, 3, 32, 1, MIN, 2, DT_FP32, DT_FP32, 1, 1},
      {"mean over w, 100 channels", 2, 100, 2, 48, 1, MEAN, 2, DT_FP32, DT_FP32, 1, 1},
      {"min over w, 100 channels", 1, 100, 2, 32, 1, MIN, 2, DT_FP32, DT_FP32, 1, 1},
      {"mean over h", 2, 3, 7, 5, 1, MEAN, 1, DT_FP32, DT_FP32, 1, 1},
      {"min over h", 2, 70, 6, 5, 1, MIN, 1, DT_FP32, DT_FP32, 1, 1},
      {"max over h, 70 channels", 1, 70, 9, 3, 1, MAX, 1, DT_FP32, DT_FP32, 1, 1},
      {"max over h and w, tail of 14", 2, 3, 5, 10, 1, MAX, 3, DT_FP32, DT_FP32, 1, 1},
      {"sum over h and w, tail filled with 0", 2, 66, 5, 10, 1, SUM, 3, DT_FP32, DT_FP32, 1, 1},
      {"mean over h and w", 3, 5, 7, 9, 1, MEAN, 3, DT_FP32, DT_FP32, 1, 1},
      {"min over h and w, 80 channels", 2, 80, 3, 11, 1, MIN, 3, DT_FP32, DT_FP32, 1, 1},
      {"sum over w with h = 1 (h-and-w kernel)", 2, 3, 1, 37, 1, SUM, 2, DT_FP32, DT_FP32, 1, 1},
      {"mean over h of extent 1: the input", 2, 3, 1, 37, 1, MEAN, 1, DT_FP32, DT_FP32, 1, 1},
      {"min over w of extent 1: the input", 2, 3, 6, 1, 1, MIN, 2, DT_FP32, DT_FP32, 1, 1},
      {"mean over depth 4, h and w", 2, 3, 3, 5, 4, MEAN, 3, DT_FP32, DT_FP32, 1, 1},
      {"sum over depth 3, h and w, 70 channels", 2, 70, 2, 9, 3, SUM, 3, DT_FP32, DT_FP32, 1, 1},
      {"max over depth 2, h and w", 3, 5, 4, 5, 2, MAX, 3, DT_FP32, DT_FP32, 1, 1},
      {"min over depth 2, h and w", 2, 5, 4, 5, 2, MIN, 3, DT_FP32, DT_FP32, 1, 1},
      {"FP16 mean over h and w", 2, 5, 6, 7, 1, MEAN, 3, DT_FP16, DT_FP16, 1, 1},
      {"FP16 max over w, two steps", 1, 5, 2, 64, 1, MAX, 2, DT_FP16, DT_FP16, 1, 1},
      {"BF16 min over h and w, tail", 2, 5, 3, 11, 1, MIN, 3, DT_BFP16, DT_BFP16, 1, 1},
      {"BF16 max over depth 2, h and w", 1, 5, 3, 3, 2, MAX, 3, DT_BFP16, DT_BFP16, 1, 1},
      // 8-bit with scales.
      {"INT8 mean over h and w, scales 0.5 and 2", 1, 8, 5, 5, 1, MEAN, 3, DT_INT8, DT_INT8, 0.5f,
       2.f},
      {"INT8 sum over h and w to UINT8, 70 channels", 2, 70, 3, 7, 1, SUM, 3, DT_INT8, DT_UINT8,
       0.25f, 1.f},
      {"UINT8 mean over w, scale 0.75", 2, 3, 4, 9, 1, MEAN, 2, DT_UINT8, DT_UINT8, 0.75f, 1.f},
      {"INT8 sum over h", 2, 3, 6, 5, 1, SUM, 1, DT_INT8, DT_INT8, 0.125f, 1.f},
      {"INT8 max over w, three steps", 1, 8, 2, 128, 1, MAX, 2, DT_INT8, DT_INT8, 1, 1},
      {"UINT8 max over w of 64, one command", 2, 5, 3, 64, 1, MAX, 2, DT_UINT8, DT_UINT8, 1, 1},
      {"INT8 max over w of 128, 70 channels", 1, 70, 2, 128, 1, MAX, 2, DT_INT8, DT_INT8, 1, 1},
      {"INT8 max over h and w, tail -128", 2, 6, 5, 7, 1, MAX, 3, DT_INT8, DT_INT8, 1, 1},
      {"UINT8 max over h and w to INT8", 1, 6, 5, 7, 1, MAX, 3, DT_UINT8, DT_INT8, 1, 1},
      {"INT8 min over h", 2, 3, 6, 5, 1, MIN, 1, DT_INT8, DT_INT8, 1, 1},
      {"UINT8 min over h and w, tail 255", 2, 66, 3, 7, 1, MIN, 3, DT_UINT8, DT_UINT8, 1, 1},
      {"INT8 mean over h and w to FP32", 2, 3, 5, 5, 1, MEAN, 3, DT_INT8, DT_FP32, 0.5f, 2.f},
      {"INT8 min over h and w to FP32", 2, 3, 5, 5, 1, MIN, 3, DT_INT8, DT_FP32, 1, 1},
      // 32-bit sums with unit scales.
      {"INT8 sum over h and w to INT32", 2, 70, 9, 11, 1, SUM, 3, DT_INT8, DT_INT32, 1, 1},
      {"UINT8 sum over w to UINT32", 2, 3, 4, 100, 1, SUM, 2, DT_UINT8, DT_UINT32, 1, 1},
      {"INT8 sum over h to INT32", 1, 3, 7, 4, 1, SUM, 1, DT_INT8, DT_INT32, 1, 1},
      {"INT8 mean over h and w to INT32", 2, 3, 4, 5, 1, MEAN, 3, DT_INT8, DT_INT32, 1, 1},
      {"UINT8 mean over w to INT32, short rows", 2, 3, 4, 6, 1, MEAN, 2, DT_UINT8, DT_INT32, 1, 1},
  };
  for (const ReduceCase& rc : cases) {
    const size_t n = static_cast<size_t>(rc.n) * rc.depth * rc.c * rc.h * rc.w;
    const bool uns = rc.in_t == DT_UINT8;
    // Integer inputs span the full range of their type so that the saturating ends are exercised.
    // Float inputs are symmetric around zero, which gives sums that partly cancel.
    const Vals x = is_int(rc.in_t)
                       ? rand_vals(rng_, n, uns ? 0 : -128, uns ? 255 : 127, rc.in_t, true)
                       : rand_vals(rng_, n, -4, 4, rc.in_t, false);
    const Vals got = run_reduce(rc, x);
    // One "key value" pair per line, the form in which the script looks its parameters up.
    // Booleans stream as 0 or 1, which Python then tests directly. A key renamed here has to be
    // renamed in the oracle too.
    std::ostringstream ps;
    ps << "n " << rc.n << "\nc " << rc.c << "\nh " << rc.h << "\nw " << rc.w << "\ndepth "
       << rc.depth << "\nmethod " << rc.method << "\naxes " << rc.axes << "\nint_in "
       << is_int(rc.in_t) << "\nfp16 " << (rc.in_t == DT_FP16 || rc.in_t == DT_BFP16) << "\nout32 "
       << (rc.out_t == DT_INT32 || rc.out_t == DT_UINT32) << "\nout_signed "
       << (rc.out_t == DT_INT8) << "\nin_scale_x1000 " << std::lround(rc.in_scale * 1000)
       << "\nout_scale_x1000 " << std::lround(rc.out_scale * 1000) << "\n";
    ps << "out_float " << (rc.out_t == DT_FP32) << "\n";
    ASSERT_NO_FATAL_FAILURE(add_case(rc.name, x, got, ps.str()));
  }
  // Has to follow the loop, since it judges whatever case directories exist at that moment.
  run_oracle(kReduceOracle);
}

// The one-step minimum negates into a work area of one batch item (what
// the layer reserves): several items in the slice must not write past it.
TEST_F(LocalReduceSim, MinimumWorkAreaHoldsOneBatchItem) {
  // (n, c, h, w) = (3, 70, 6, 5) over h: one item is 2 rows x 32 x 4 bytes.
  // Its values are checked with the other minima over h above.
  const ReduceCase rc{"min over h, 3 items", 3, 70, 6, 5, 1, MIN, 1, DT_FP32, DT_FP32, 1, 1};
  // 70 channels over 64 lanes need 2 rows, and 6 x 5 = 30 values are padded to 32, so one item
  // takes 2 * 32 * 4 = 256 bytes.
  const uint32_t item = 2 * 32 * 4;
  // The guard must be in place before the kernel runs. Work areas for three items would take 768
  // bytes; the second and third would fall in bytes 256 to 767 past BUF, well inside the 1024
  // guarded bytes.
  put_guard(BUF + item, 1024);
  const Vals x =
      rand_vals(rng_, static_cast<size_t>(rc.n) * rc.c * rc.h * rc.w, -4, 4, rc.in_t, false);
  // The returned values are dropped on purpose, as this test looks just at the memory behind the
  // work area.
  run_reduce(rc, x);
  EXPECT_TRUE(guard_intact(BUF + item, 1024)) << "written past one batch item";
}

// One reduce layer (2, 3, 4, 8) whose record and types a death case edits.
struct ReduceLayer {
  // Members are public so that a case can build a valid layer and then bend single fields, as the
  // depth case does, before calling run.
  reduce_full_local_param_t p{};
  local_sec_info sec{};
  local_tensor_spec in{}, out{};
  ReduceLayer(int method, int axes, data_type_t in_t, data_type_t out_t) {
    // Entry 1 counts only when axis_num is 2. So axes 1 gives {2}, axes 2 gives {3} and axes 3
    // gives {2, 3}.
    p.axis_list[0] = axes == 2 ? 3 : 2;
    p.axis_list[1] = 3;
    p.axis_num = axes == 3 ? 2 : 1;
    p.method = method;
    p.input_scale = p.output_scale = 1.f;
    p.keep_dims = 1;
    p.buffer_addr = BUF;
    sec.n_slice = sec.out_n_slice = 2;
    sec.d_slice = 1;
    sec.h_slice = 4;
    sec.w_slice = 8;
    in = spec(IN, in_t, {2, 3, 4, 8});
    // Declared with h and w of 1 for every axes value. The death cases expect the call to end the
    // process, so no result is read through this spec.
    out = spec(OUT, out_t, {2, 3, 1, 1});
  }
  // Passes the addresses of this object's own members, so the object has to outlive the call.
  void run() { api_reduce_full_local(&sec, &in, &out, &p); }
};

// The function name in most messages shows which kernel the entry chose: for a float product, axes
// 3 ends in the hw kernel, axes 1 in the onedim kernel and a depth of 2 in the dhw kernel. A
// change in the dispatch therefore fails here even if the process still ends.
TEST(LocalReduceDeathTest, RefusedMethodsAndTypesEndTheProcess) {
  struct Case {
    const char* what;
    int method, axes;
    data_type_t in_t, out_t;
    int depth;
    // Matched as a regular expression, hence the escaped brackets and full stops in the message
    // without a function name.
    const char* message;
  };
  const Case cases[] = {
      {"method 7 would leave the output unwritten", 7, 3, DT_FP32, DT_FP32, 1,
       "api_reduce_full_local: Assertion \"param->method >= 0 && param->method < 5\" failed."},
      {"negative method", -1, 1, DT_INT8, DT_INT8, 1,
       "api_reduce_full_local: Assertion \"param->method >= 0 && param->method < 5\" failed."},
      {"float prod over h and w", REDUCE_PROD, 3, DT_FP32, DT_FP32, 1,
       "nodechip_reduce_hw_local: Assertion \"method != REDUCE_PROD\" failed."},
      {"float prod over h", REDUCE_PROD, 1, DT_FP16, DT_FP16, 1,
       "nodechip_reduce_onedim_local: Assertion \"method != REDUCE_PROD\" failed."},
      {"float prod over depth", REDUCE_PROD, 3, DT_FP32, DT_FP32, 2,
       "nodechip_reduce_dhw_local: Assertion \"method != REDUCE_PROD\" failed."},
      {"8-bit prod over h and w", REDUCE_PROD, 3, DT_INT8, DT_INT8, 1,
       "nodechip_reduce_fix8b_hw_local: Assertion \"method != REDUCE_PROD\" failed."},
      {"8-bit prod over w", REDUCE_PROD, 2, DT_UINT8, DT_UINT8, 1,
       "nodechip_reduce_fix8b_onedim_local: Assertion \"method != REDUCE_PROD\" failed."},
      {"8-bit prod to INT32", REDUCE_PROD, 3, DT_INT8, DT_INT32, 1,
       "nodechip_reduce_fix8b_hw_7104x_local: Assertion \"method != REDUCE_PROD\" failed."},
      {"8-bit max to INT32", REDUCE_MAX, 1, DT_INT8, DT_INT32, 1, "\\[ERR\\] Not support\\."},
      {"8-bit min to INT32", REDUCE_MIN, 3, DT_UINT8, DT_UINT32, 1,
       "nodechip_reduce_fix8b_onedim_7104x_local: Assertion \"0\" failed."},
      {"INT16 input", REDUCE_SUM, 3, DT_INT16, DT_INT16, 1,
       "api_reduce_full_local: Assertion \"0\" failed."},
  };
  for (const Case& c : cases) {
    // Adds the description to any failure below, which would otherwise be hard to tie to a row of
    // the table.
    SCOPED_TRACE(c.what);
    ReduceLayer l(c.method, c.axes, c.in_t, c.out_t);
    // Turns the 4-D layer into a 3-D group before the call: group type, depth slice, 5-D input
    // shape and the two depth fields of the record are set together, just as run_reduce does.
    if (c.depth > 1) {
      l.sec.group_type = 1;
      l.sec.d_slice = c.depth;
      l.in = spec(IN, c.in_t, {1, 3, c.depth, 4, 8});
      l.p.reduce_depth = 1;
      l.p.input_depth = c.depth;
    }
    // Both conditions have to hold: the child ends with status 233 and its error output matches
    // the message. The call runs in a child process, so later cases go on.
    EXPECT_EXIT(IN_CHILD(l.run()), testing::ExitedWithCode(233), c.message);
  }
}

// ---- softmax and log-softmax ----

struct SoftmaxCase {
  const char* name;
  int n, c, h, w;
  // An inclusive range of NCHW axes: (2, 2) is h, (3, 3) is w, and (2, 3) normalises over h and w
  // together as one line of h * w values.
  int begin, end;
  bool log;
  data_type_t in_t;
  // Multiplies integer inputs before the exponential. The oracle ignores it for FP32, where the
  // cases pass 1.
  float in_scale;
};

// Torch gives the reference when it can be imported; otherwise numpy computes it. The numpy path
// subtracts the maximum first, so the largest exponent is 0 and nothing overflows, while the
// common factor cancels in the quotient. The tolerance has an absolute part for probabilities near
// 0 and a relative part for large logarithms: a result of -20 may be off by 4e-6 + 4e-4.
const char kSoftmaxOracle[] = R"PY(
try:
    import torch
except ImportError:
    torch = None
fails = []
for d in sorted(x for x in os.listdir('.') if x.startswith('case')):
    p = params(d)
    name = open(os.path.join(d, 'name.txt')).read()
    N, C, H, W = p['n'], p['c'], p['h'], p['w']
    x = rd(d, 'x.f64', np.float64).reshape(N, C, H, W)
    if p['int_in']:
        x = x * p['in_scale_x1000'] / 1000.0
    got = rd(d, 'got.f64', np.float64)
    dims = tuple(range(p['begin'], p['end'] + 1))
    xf = x.reshape(N, C, H * W) if dims == (2, 3) else x
    axis = 2 if dims == (2, 3) else dims[0]
    if torch is not None:
        t = torch.from_numpy(xf)
        want = (torch.log_softmax(t, axis) if p['log'] else torch.softmax(t, axis)).numpy()
    else:
        e = np.exp(xf - xf.max(axis=axis, keepdims=True))
        s = e.sum(axis=axis, keepdims=True)
        want = np.log(e / s) if p['log'] else e / s
    want = want.reshape(-1)
    # The exponential and logarithm are FP32 polynomial sequences.
    tol = 4e-6 + 2e-5 * np.abs(want)
    ok = np.abs(got - want) <= tol
    if got.size != want.size:
        fails.append('%s: %d results, oracle %d' % (name, got.size, want.size))
    elif not ok.all():
        i = int(np.argmin(ok))
        fails.append('%s: %d of %d differ; first at %d: C model %r, oracle %r; worst %g'
                     % (name, int((~ok).sum()), got.size, i, got[i], want[i],
                        float(np.max(np.abs(got - want)))))
open('fails.txt', 'w').write('\n'.join(fails))
)PY";

// The extents stand both in this record and in the tensor specs that callers build, so the two
// have to be filled from the same case.
softmax_local_param_t softmax_record(const SoftmaxCase& sc) {
  softmax_local_param_t p{};
  p.buffer_addr = BUF;
  p.n = sc.n;
  p.c = sc.c;
  p.h = sc.h;
  p.w = sc.w;
  p.log = sc.log ? 1 : 0;
  p.input_scale = sc.in_scale;
  p.begin_axis = sc.begin;
  p.end_axis = sc.end;
  p.dtype = wq_of(sc.in_t);
  return p;
}

// The output is FP32 for every input type, so one tolerance serves the float and the 8-bit cases
// alike.
TEST_F(LocalReduceSim, SoftmaxMatchesTorch) {
  REQUIRE_NUMPY();
  ASSERT_TRUE(dir_.ok());
  // An extent of 1 has a known answer, since a value divided by itself gives 1 and its logarithm
  // is 0. A row of 64 splits as 4 x 16 and takes two steps; 48 = 3 x 16 does the same with more
  // than 64 channels.
  const std::vector<SoftmaxCase> cases = {
      {"over w of 64, two steps", 1, 3, 2, 64, 3, 3, false, DT_FP32, 1},
      {"over w of 48, 100 channels, two items", 2, 100, 3, 48, 3, 3, false, DT_FP32, 1},
      {"over w of 20", 2, 3, 4, 20, 3, 3, false, DT_FP32, 1},
      {"over h", 2, 5, 6, 7, 2, 2, false, DT_FP32, 1},
      {"over h and w, 70 channels", 2, 70, 3, 7, 2, 3, false, DT_FP32, 1},
      {"over w with h = 1", 2, 3, 1, 37, 3, 3, false, DT_FP32, 1},
      {"over h of extent 1: all 1", 2, 3, 1, 9, 2, 2, false, DT_FP32, 1},
      {"log over w of extent 1: all 0", 1, 3, 5, 1, 3, 3, true, DT_FP32, 1},
      {"INT8 over w, scale 0.05", 2, 4, 3, 40, 3, 3, false, DT_INT8, 0.05f},
      {"UINT8 over h and w, scale 0.03", 2, 66, 5, 5, 2, 3, false, DT_UINT8, 0.03f},
      {"log over w of 64, two steps", 2, 3, 2, 64, 3, 3, true, DT_FP32, 1},
      {"log over h and w", 2, 5, 4, 9, 2, 3, true, DT_FP32, 1},
      {"log over h, 70 channels", 1, 70, 5, 3, 2, 2, true, DT_FP32, 1},
      {"INT8 log over w, scale 0.5", 2, 3, 2, 17, 3, 3, true, DT_INT8, 0.5f},
      {"UINT8 log over h, scale 0.04", 1, 5, 9, 4, 2, 2, true, DT_UINT8, 0.04f},
  };
  for (const SoftmaxCase& sc : cases) {
    const size_t n = static_cast<size_t>(sc.n) * sc.c * sc.h * sc.w;
    const bool uns = sc.in_t == DT_UINT8;
    // With scale 0.05 the INT8 range becomes -6.4 to 6.35, close to the -6 to 6 drawn for FP32, so
    // the exponentials cover similar magnitudes.
    const Vals x = is_int(sc.in_t)
                       ? rand_vals(rng_, n, uns ? 0 : -128, uns ? 255 : 127, sc.in_t, true)
                       : rand_vals(rng_, n, -6, 6, sc.in_t, false);
    const dim4 shape{sc.n, sc.c, sc.h, sc.w};
    put_values(IN, shape, sc.in_t, x);
    softmax_local_param_t p = softmax_record(sc);
    const local_tensor_spec in = spec(IN, sc.in_t, {sc.n, sc.c, sc.h, sc.w});
    const local_tensor_spec out = spec(OUT, DT_FP32, {sc.n, sc.c, sc.h, sc.w});
    // All zero, and the single-row test below passes a null pointer instead. The extents therefore
    // have to come from the record and the specs, not from slice information.
    local_sec_info sec{};
    api_softmax_local(&sec, &in, &out, &p);
    const Vals got = get_values(OUT, shape, DT_FP32);
    std::ostringstream ps;
    ps << "n " << sc.n << "\nc " << sc.c << "\nh " << sc.h << "\nw " << sc.w << "\nbegin "
       << sc.begin << "\nend " << sc.end << "\nlog " << sc.log << "\nint_in " << is_int(sc.in_t)
       << "\nin_scale_x1000 " << std::lround(sc.in_scale * 1000) << "\n";
    ASSERT_NO_FATAL_FAILURE(add_case(sc.name, x, got, ps.str()));
  }
  run_oracle(kSoftmaxOracle);
}

// Log-softmax of the row (0, 0) is -log 2 twice.
TEST_F(LocalReduceSim, LogSoftmaxOfEqualPair) {
  // exp(0) / (exp(0) + exp(0)) = 1/2, whose logarithm is about -0.693. The row fills 2 of 16
  // slots; if the other 14 were counted as zeros, the result would be -log 16, about -2.77. This
  // expected value needs neither numpy nor torch.
  const SoftmaxCase sc{"", 1, 1, 1, 2, 3, 3, true, DT_FP32, 1};
  put_values(IN, dim4{1, 1, 1, 2}, DT_FP32, Vals{0.0, 0.0});
  softmax_local_param_t p = softmax_record(sc);
  const local_tensor_spec in = spec(IN, DT_FP32, {1, 1, 1, 2});
  const local_tensor_spec out = spec(OUT, DT_FP32, {1, 1, 1, 2});
  api_softmax_local(nullptr, &in, &out, &p);
  const Vals got = get_values(OUT, dim4{1, 1, 1, 2}, DT_FP32);
  EXPECT_NEAR(-std::log(2.0), got[0], 1e-6);
  EXPECT_NEAR(-std::log(2.0), got[1], 1e-6);
}

// The axis cases start at the channel axis, run backwards, or end past w. The last one has valid
// axes, so it is the FP16 type that ends the process.
TEST(LocalSoftmaxDeathTest, AxesOutsideHAndWAndUnconvertedTypesEndTheProcess) {
  struct Case {
    int begin, end;
    data_type_t t;
    const char* message;
  };
  // Shared by the three axis cases. It names the per-batch helper, whereas the type check reports
  // from the kernel itself.
  const char* axes_msg =
      "softmax_local_perbatch: Assertion \"begin_axis >= 2 && begin_axis <= end_axis && "
      "end_axis <= 3 && \"local softmax only support h/w dim\"\" failed.";
  const Case cases[] = {
      {1, 3, DT_FP32, axes_msg},
      {3, 2, DT_FP32, axes_msg},
      {2, 4, DT_INT8, axes_msg},
      {3, 3, DT_FP16,
       "nodechip_softmax_local: Assertion \"dtype == DT_FP32 \\|\\| dtype == DT_INT8 "
       "\\|\\| dtype == DT_UINT8\" failed."},
  };
  for (const Case& c : cases) {
    const SoftmaxCase sc{"", 1, 3, 2, 4, c.begin, c.end, false, c.t, 1};
    softmax_local_param_t p = softmax_record(sc);
    const local_tensor_spec in = spec(IN, c.t, {1, 3, 2, 4});
    const local_tensor_spec out = spec(OUT, DT_FP32, {1, 3, 2, 4});
    EXPECT_EXIT(IN_CHILD(api_softmax_local(nullptr, &in, &out, &p)), testing::ExitedWithCode(233),
                c.message);
  }
}

// ---- arg max and arg min ----

struct ArgCase {
  const char* name;
  int n, c, h, w;
  // Axis 2 searches along h and 3 along w. Method 0 finds the maximum and 1 the minimum.
  int axis, method;
  // Indices come back as INT32 or, when index_int32 is false, as FP32 numbers. Without need_value
  // no second output is read.
  bool index_int32, need_value;
  data_type_t t;
  int lo, hi;  // integer-valued data: ties on purpose
  // The first line along the searched axis of every (n, c) holds only the
  // infinity at the wrong end (-inf for arg max, +inf for arg min).
  bool infinite_lines = false;
};

// To find the first index, positions that do not hold the extremum are replaced by the line's
// length, and the smallest remaining entry wins. The row 2, 5, 5 becomes 3, 1, 2 and yields 1. The
// comparison is exact, with no tolerance, because indices and picked values involve no rounding.
// Requested values follow all the indices in one array.
const char kArgOracle[] = R"PY(
fails = []
for d in sorted(x for x in os.listdir('.') if x.startswith('case')):
    p = params(d)
    name = open(os.path.join(d, 'name.txt')).read()
    N, C, H, W = p['n'], p['c'], p['h'], p['w']
    x = rd(d, 'x.f64', np.float64).reshape(N, C, H, W)
    got = rd(d, 'got.f64', np.float64)
    ax = p['axis']
    ext = x.max(axis=ax, keepdims=True) if p['method'] == 0 else x.min(axis=ax, keepdims=True)
    pos = np.arange(x.shape[ax]).reshape([-1 if a == ax else 1 for a in range(4)])
    idx = np.where(x == ext, pos, x.shape[ax]).min(axis=ax, keepdims=True)
    want = idx.reshape(-1).astype(np.float64)
    if p['value']:
        # A line of the wrong infinity alone ties everywhere (its first index);
        # its value is the type's finite end, where the chip's max pooling
        # starts.
        top = {0: float(np.finfo(np.float32).max), 1: 65504.0, 2: 3.3895313892515355e+38}
        if p['method'] == 0:
            ext = np.where(np.isneginf(ext), -top[p['float']], ext)
        else:
            ext = np.where(np.isposinf(ext), top[p['float']], ext)
        want = np.concatenate([want, ext.reshape(-1)])
    if got.size != want.size:
        fails.append('%s: %d results, oracle %d' % (name, got.size, want.size))
    elif (got != want).any():
        i = int(np.argmax(got != want))
        fails.append('%s: %d of %d differ; first at %d: C model %r, numpy %r'
                     % (name, int((got != want).sum()), got.size, i, got[i], want[i]))
open('fails.txt', 'w').write('\n'.join(fails))
)PY";

TEST_F(LocalReduceSim, ArgMatchesNumpyWithFirstIndexOnTies) {
  REQUIRE_NUMPY();
  ASSERT_TRUE(dir_.ok());
  // Narrow ranges force ties: 9 INT8 values drawn from -128 to -125 must repeat. That range also
  // contains -128, whose negation does not fit INT8, and 124 to 131 straddles the point where the
  // top bit of a UINT8 changes.
  const std::vector<ArgCase> cases = {
      {"FP32 arg max along w with values", 2, 3, 4, 7, 3, 0, false, true, DT_FP32, -2, 2},
      {"FP32 arg min along h with values", 2, 3, 5, 4, 2, 1, false, true, DT_FP32, -2, 2},
      {"FP32 arg max along w, INT32 indices, 100 channels", 2, 100, 3, 20, 3, 0, true, false,
       DT_FP32, -3, 3},
      {"FP32 arg min along h, INT32 indices, 70 channels", 1, 70, 9, 5, 2, 1, true, true, DT_FP32,
       -1000, 1000},
      {"FP16 arg max along h", 2, 5, 6, 3, 2, 0, false, true, DT_FP16, -4, 4},
      {"BF16 arg min along w", 1, 5, 3, 33, 3, 1, true, true, DT_BFP16, -4, 4},
      {"INT8 arg min with -128 and ties", 2, 3, 4, 9, 3, 1, true, true, DT_INT8, -128, -125},
      {"INT8 arg max along h", 2, 66, 7, 3, 2, 0, false, true, DT_INT8, -128, 127},
      {"UINT8 arg min across 128", 2, 3, 6, 5, 2, 1, false, true, DT_UINT8, 124, 131},
      {"UINT8 arg min with 0 and 255", 1, 3, 3, 70, 3, 1, true, true, DT_UINT8, 0, 255},
      {"UINT8 arg max along w", 1, 4, 2, 65, 3, 0, true, false, DT_UINT8, 250, 255},
      {"w = 1 along w: zeros and the input", 2, 3, 4, 1, 3, 0, false, true, DT_FP32, -5, 5},
      {"h = 1 along h, INT32 indices", 2, 3, 1, 6, 2, 1, true, true, DT_INT8, -128, 127},
      {"FP32 arg max along w, rows of -inf", 1, 3, 2, 5, 3, 0, false, true, DT_FP32, -2, 2, true},
      {"FP16 arg min along h, columns of +inf", 2, 2, 4, 3, 2, 1, true, true, DT_FP16, -2, 2, true},
      {"BF16 arg max along w, rows of -inf, INT32 indices", 2, 3, 3, 4, 3, 0, true, true, DT_BFP16,
       -2, 2, true},
  };
  for (const ArgCase& ac : cases) {
    const dim4 shape{ac.n, ac.c, ac.h, ac.w};
    Vals x = rand_vals(rng_, count(shape), ac.lo, ac.hi, ac.t, true);
    if (ac.infinite_lines) {
      // The infinity that can never win: -inf when searching for a maximum, +inf for a minimum.
      const double inf = ac.method == 0 ? -INFINITY : INFINITY;
      const int len = ac.axis == 2 ? ac.h : ac.w;
      // Marks one line per plane and leaves the other lines with ordinary values. In plane 1 with
      // h = 2 and w = 5, a search along w fills elements 10 to 14; with h = 4 and w = 3, a search
      // along h fills 12, 15, 18 and 21. This has to happen before the tensor is written, so that
      // chip and oracle see the same data.
      for (int nc = 0; nc < ac.n * ac.c; ++nc)
        for (int k = 0; k < len; ++k)
          x[static_cast<size_t>(nc) * ac.h * ac.w + (ac.axis == 2 ? k * ac.w : k)] = inf;
    }
    put_values(IN, shape, ac.t, x);
    // Without values the second output address is passed as -1 and need_value is false.
    nodechip_arg_local(IN, OUT, ac.need_value ? OUT2 : -1, BUF, ac.n, ac.c, ac.h, ac.w, ac.axis,
                       ac.method, ac.index_int32, ac.need_value, ac.t);
    // The searched axis shrinks to 1 and the other extents stay. Indices and values share this
    // shape.
    const dim4 oshape = ac.axis == 2 ? dim4{ac.n, ac.c, 1, ac.w} : dim4{ac.n, ac.c, ac.h, 1};
    Vals got = get_values(OUT, oshape, ac.index_int32 ? DT_INT32 : DT_FP32);
    // Values are read in the input's own type and appended after the indices, the order in which
    // the oracle joins its two arrays.
    if (ac.need_value) {
      const Vals v = get_values(OUT2, oshape, ac.t);
      got.insert(got.end(), v.begin(), v.end());
    }
    // The float code selects the finite limit that replaces an infinite extremum in the oracle.
    // INT8 and UINT8 share code 0 with FP32, which has no effect because their data holds no
    // infinities.
    std::ostringstream ps;
    ps << "n " << ac.n << "\nc " << ac.c << "\nh " << ac.h << "\nw " << ac.w << "\naxis " << ac.axis
       << "\nmethod " << ac.method << "\nvalue " << ac.need_value << "\nfloat "
       << (ac.t == DT_FP16    ? 1
           : ac.t == DT_BFP16 ? 2
                              : 0)
       << "\n";
    ASSERT_NO_FATAL_FAILURE(add_case(ac.name, x, got, ps.str()));
  }
  run_oracle(kArgOracle);
}

TEST(LocalArgTest, IndexRowGoesWhereItCostsLess) {
  // Tensor areas are whole multiples of 64 bytes, so the row goes before
  // the tensor exactly when its own length is a multiple of 64.
  struct Case {
    dim4 shape;
    bool along_w;
    data_type_t t;
    // Positive results place the row that many bytes after the start of the tensor, past its
    // padded area. Negative ones reserve room for the row in front of it.
    int32_t want;
  };
  // The row has one 4-byte entry per position along the searched axis. In the fourth case 10
  // entries take 40 bytes, not a multiple of 64, so the row goes behind the 256-byte tensor; in
  // the last, 32 entries take exactly 128 and it goes in front.
  const Case cases[] = {
      {{1, 1, 1, 20}, true, DT_FP32, 128},    // row 80 -> 128; after: 128 + 80 < 128 + 128
      {{1, 1, 1, 16}, true, DT_FP32, -64},    // row 64: equal totals, before
      {{1, 3, 1, 20}, false, DT_INT8, 64},    // row of h = 1: 4 bytes after 64
      {{2, 70, 2, 10}, true, DT_FP16, 256},   // 2 channel rows x 2 items x 32 x 2 bytes
      {{3, 1, 32, 4}, false, DT_INT8, -128},  // row 128 bytes
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.want, get_buffer_offset(c.shape, c.along_w, c.t))
        << c.shape.n << "x" << c.shape.c << "x" << c.shape.h << "x" << c.shape.w;
}

TEST(LocalArgDeathTest, ChecksRunInOrder) {
  struct Case {
    int n, c, h, w, axis, method;
    data_type_t t;
    const char* cond;
  };
  // Every row breaks one condition and satisfies the rest, so the text in the output identifies
  // the check that fired. Bars and parentheses are escaped because the condition becomes part of a
  // regular expression.
  const Case cases[] = {
      {0, 3, 4, 5, 3, 0, DT_FP32, "input_n > 0 && input_c > 0 && input_h > 0 && input_w > 0"},
      {1, 3, 70000, 5, 2, 0, DT_FP32,
       "input_n <= \\(65535\\) && input_c <= \\(65535\\) && input_h <= \\(65535\\) && input_w <= "
       "\\(65535\\)"},
      {1, 3, 4, 5, 1, 0, DT_FP32, "axis == 2 \\|\\| axis == 3"},
      {1, 3, 4, 5, 3, 2, DT_FP32, "method == 0 \\|\\| method == 1"},
      {1, 3, 4, 5, 3, 0, DT_INT16,
       "dtype == DT_FP32 \\|\\| dtype == DT_FP16 \\|\\| dtype == DT_BFP16 \\|\\| dtype == DT_INT8 "
       "\\|\\| dtype == DT_UINT8"},
  };
  for (const Case& c : cases) {
    // The source line in the message is matched as any number, so edits to the kernel that move
    // the check do not break this test.
    const std::string want =
        std::string("nodechip_arg_local: [0-9]+: ") + c.cond + "\nASSERT info: none\\.";
    EXPECT_EXIT(IN_CHILD(nodechip_arg_local(IN, OUT, -1, BUF, c.n, c.c, c.h, c.w, c.axis, c.method,
                                            0, 0, c.t)),
                testing::ExitedWithCode(kAssertStatus), want);
  }
}

}  // namespace
