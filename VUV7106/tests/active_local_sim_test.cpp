// The local activation, ReLU and PReLU kernels run on the C model through
// their entries and must equal PyTorch's float64 functions within the
// tolerance of the special-function sequences; integer PReLU is bit-exact
// against a numpy transcription.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "active_limits.h"
#include "active_oracle_py.h"
#include "backend_kernels.h"
#include "backend_test_util.h"
#include "conv_mm_test_util.h"
#include "kernel_test_util.h"
#include "layer_param_records.h"
#include "local_sim_test_util.h"
#include "tpu_kernel.h"

namespace {

// Local memory addresses of the operands. One FP32 tensor of kShape takes 3 x 128 = 384 bytes per
// NPU, far less than the gaps between them. BUF comes last, so work areas and the guard behind
// them do not run into an operand.
constexpr uint32_t IN = 0x0, OUT = 0x8000, SLOPE = 0xF000, BUF = 0x10000;

// One activation run and its tolerance. A result passes if it equals the reference, if both are
// NaN, or if the difference is at most atol + rtol * |reference|. With both at 0 the result must
// be exact.
struct ActCase {
  const char* name;
  int code;
  double lo, hi;              // input range
  std::vector<float> coef;    // empty: no coefficients
  std::vector<double> extra;  // inputs added to the random ones
  double rtol, atol;
  data_type_t dt;
  // With 0, run_active calls nodechip_active_local directly, as the entry offers no such choice.
  int pack;  // pack_work_buffers (the entry always packs)
};

// torch expression of each code, over the float64 input x and coefficients c.
const char kActOracle[] = R"PY(
fails = []
for d in sorted(x for x in os.listdir('.') if x.startswith('case')):
    p = params(d)
    x = torch.from_numpy(np.fromfile(os.path.join(d, 'x.f64'), np.float64))
    c = np.fromfile(os.path.join(d, 'coef.f64'), np.float64).tolist()
    want = ref(p['code'], x, c).numpy()
    got = np.fromfile(os.path.join(d, 'got.f64'), np.float64)
    tol = p['atol1e9'] / 1e9 + p['rtol1e9'] / 1e9 * np.abs(want)
    same = (got == want) | (np.isnan(got) & np.isnan(want))
    bad = ~(same | (np.abs(got - want) <= tol))
    name = open(os.path.join(d, 'name.txt')).read()
    if bad.any():
        i = int(np.argmax(bad))
        fails.append('%s: %d of %d differ; first at x=%r: C model %r, torch %r'
                     % (name, int(bad.sum()), got.size, x[i].item(), got[i], want[i]))
open('fails.txt', 'w').write('\n'.join(fails))
)PY";

class ActiveLocalSim : public OnCmodel {};

// Three batches of 70 channels (two channel rows on the first NPUs).
const dim4 kShape{3, 70, 2, 5};

// Writes x to IN, runs the activation by one of two routes and reads OUT back. Both routes take
// the whole of kShape as a single slice.
Vals run_active(const ActCase& c, const Vals& x) {
  put(IN, kShape, 0, c.dt, x);
  if (c.pack) {
    active_local_param_t p{};
    p.common.active_type = c.code;
    // The record starts zeroed, so through the entry a missing coefficient arrives as 0 and not as
    // a null pointer. The bound of 8 keeps the copy inside coeffs.
    for (size_t i = 0; i < c.coef.size() && i < 8; ++i) p.common.coeffs[i] = c.coef[i];
    p.buffer_addr = static_cast<int32_t>(BUF);
    local_sec_info sec{};
    sec.n_slice = kShape.n;
    sec.d_slice = 1;
    sec.h_slice = kShape.h;
    sec.w_slice = kShape.w;
    local_tensor_spec in{}, out{};
    in.addr = IN;
    in.dtype = wq_of(c.dt);
    in.dims = 4;
    const int shape[4] = {kShape.n, kShape.c, kShape.h, kShape.w};
    std::copy(shape, shape + 4, in.shape);
    // The output takes over type and shape from the input, so the address has to be set after this
    // copy.
    out = in;
    out.addr = OUT;
    api_active_local(&sec, &in, &out, &p);
  } else {
    // The direct route does tell missing coefficients apart: it passes null for them.
    nodechip_active_local(IN, OUT, BUF, &kShape, c.dt, c.code, 0,
                          c.coef.empty() ? nullptr : c.coef.data());
  }
  return get(OUT, kShape, c.dt);
}

// Runs every case on the C model first, saving input, result and parameters in a directory per
// case, then starts Python once to judge them all. Failures are therefore reported together at the
// end, by case name.
TEST_F(ActiveLocalSim, EveryCodeMatchesTorch) {
  REQUIRE_NUMPY();
  if (!python_torch_available()) GTEST_SKIP() << "torch is not available for " QY_TEST_PYTHON;
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<ActCase> cases = {
      {"tanh", 0, -6, 6, {}, {0}, 4e-6, 2.4e-7, DT_FP32, 1},
      {"sigmoid", 1, -12, 12, {}, {0}, 2e-6, 1e-7, DT_FP32, 1},
      {"exp", 3, -10, 10, {}, {0}, 4e-6, 0, DT_FP32, 1},
      {"elu alpha 0.7", 4, -6, 4, {0.7f}, {0}, 4e-6, 1e-7, DT_FP32, 1},
      {"sqrt", 5, 0.01, 100, {}, {0, 1, 4}, 4e-7, 0, DT_FP32, 1},
      {"square, FP16", 6, -3, 3, {}, {}, 1e-3, 1e-7, DT_FP16, 1},
      {"rsqrt", 7, 0.01, 100, {}, {1, 4}, 4e-7, 0, DT_FP32, 1},
      {"absval, BF16", 8, -3, 3, {}, {}, 0, 0, DT_BFP16, 1},
      {"ln", 9, 0.01, 1000, {}, {1}, 2e-6, 2.4e-7, DT_FP32, 1},
      {"round half away from zero", 10, -4, 4, {}, {-2.5, 2.5, -0.5, 0.5, 1.5}, 0, 0, DT_FP32, 1},
      {"ceil", 11, -4, 4, {}, {-2.5, 2.5}, 0, 0, DT_FP32, 1},
      {"floor, FP16", 12, -4, 4, {}, {-2.5, 2.5}, 0, 0, DT_FP16, 1},
      {"sin", 13, -6, 6, {}, {0}, 0, 1.6e-5, DT_FP32, 1},
      {"cos", 14, -6, 6, {}, {0}, 0, 1.6e-5, DT_FP32, 1},
      {"is_finite", 15, -3, 3, {}, {inf, -inf, NAN, 1e38}, 0, 0, DT_FP32, 1},
      {"mish", 16, -6, 6, {}, {0}, 1e-5, 6e-6, DT_FP32, 1},
      {"swish beta 1.5", 17, -6, 6, {1.5f}, {0}, 4e-6, 2e-7, DT_FP32, 1},
      {"hswish", 18, -5, 5, {}, {-3, 3, 1}, 2e-7, 0, DT_FP32, 1},
      {"silu", 19, -6, 6, {}, {0}, 4e-6, 2e-7, DT_FP32, 1},
      // Near 0 the half-angle sequence subtracts two square roots close to
      // 0.5: an absolute error of about the square root of the FP32 epsilon.
      {"arcsin", 20, -0.99, 0.99, {}, {0, 4.3e-5}, 0, 4e-4, DT_FP32, 1},
      {"arccos", 21, -0.99, 0.99, {}, {0, -4.3e-5}, 0, 4e-4, DT_FP32, 1},
      {"arcsinh", 22, -20, 20, {}, {0}, 4e-5, 2.4e-7, DT_FP32, 1},
      {"arccosh", 23, 1.01, 20, {}, {}, 2e-5, 2.4e-7, DT_FP32, 1},
      {"arctanh", 24, -0.95, 0.95, {}, {0}, 2e-5, 2.4e-7, DT_FP32, 1},
      {"sinh", 25, -6, 6, {}, {0}, 4e-6, 2e-7, DT_FP32, 1},
      {"cosh", 26, -6, 6, {}, {0}, 4e-6, 2e-7, DT_FP32, 1},
      {"tan", 27, -1.4, 1.4, {}, {0}, 1e-5, 2.4e-7, DT_FP32, 1},
      {"sign, FP16", 28, -3, 3, {}, {0}, 0, 0, DT_FP16, 1},
      {"gelu", 29, -6, 6, {}, {0}, 4e-6, 6e-6, DT_FP32, 1},
      {"gelu, work areas one per bank", 29, -6, 6, {}, {0}, 4e-6, 6e-6, DT_FP32, 0},
      {"erf", 30, -4, 4, {}, {0}, 0, 6e-7, DT_FP32, 1},
      {"hsigmoid slope 0.2 offset 0.5", 31, -4, 4, {0.5f, 0.2f}, {-2.5, 2.5}, 2.4e-7, 1.2e-7,
       DT_FP32, 1},
      {"log_sigmoid", 32, -12, 12, {}, {0}, 4e-6, 4e-6, DT_FP32, 1},
      {"soft_plus, the layer's beta 2", 33, -8, 8, {2.0f, 20.0f}, {0}, 4e-6, 2e-7, DT_FP32, 1},
      // x itself where 2x > 5, the softplus at 2x == 5 and just below
      {"soft_plus beta 2 threshold 5", 33, -8, 8, {2.0f, 5.0f}, {0, 2.5, 2.5000002, 2.4999998},
       4e-6, 2e-7, DT_FP32, 1},
      {"soft_plus beta 1 threshold 2", 33, -8, 8, {1.0f, 2.0f}, {0, 2, 2.0000002}, 4e-6, 2e-7,
       DT_FP32, 1},
      {"soft_plus without beta", 33, -8, 8, {}, {0}, 4e-6, 2e-7, DT_FP32, 1},
      {"soft_sign", 34, -8, 8, {}, {0}, 2e-6, 0, DT_FP32, 1},
      {"erf, work areas one per bank", 30, -4, 4, {}, {0}, 0, 6e-7, DT_FP32, 0},
  };
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  // A fixed seed gives the same inputs on each run. The cases share one generator, so adding or
  // moving a case changes the random inputs of those after it.
  std::mt19937 rng(160);
  const size_t count = static_cast<size_t>(kShape.n) * kShape.c * kShape.h * kShape.w;
  for (size_t i = 0; i < cases.size(); ++i) {
    const ActCase& c = cases[i];
    const std::string cd = oracle_case_dir(static_cast<int>(i));
    ASSERT_EQ(0, system(("mkdir -p '" + dir.path(cd) + "'").c_str()));
    Vals x = rand_vals(rng, count, c.lo, c.hi, c.dt);
    // Spreads the special inputs over the tensor instead of putting them side by side. With 2100
    // elements, k = 1 lands on element 37 in channel 3 and k = 4 on element 148 in channel 14.
    for (size_t k = 0; k < c.extra.size(); ++k) x[k * 37 % count] = c.extra[k];
    const Vals got = run_active(c, x);
    dir.write(cd + "x.f64", x);
    dir.write(cd + "got.f64", got);
    dir.write(cd + "coef.f64", Vals(c.coef.begin(), c.coef.end()));
    dir.write_text(cd + "name.txt", c.name);
    std::ostringstream ps;
    // Tolerances travel as whole multiples of 1e-9 and the script divides them again: 2.4e-7 is
    // written as 240. A tolerance below 5e-10 would round to 0 and demand an exact match.
    ps << "code " << c.code << "\natol1e9 " << std::llround(c.atol * 1e9) << "\nrtol1e9 "
       << std::llround(c.rtol * 1e9) << "\n";
    dir.write_text(cd + "params.txt", ps.str());
  }
  // kActOracle calls ref without defining it, so the reference source has to come first in the
  // joined script.
  ASSERT_TRUE(dir.run((std::string(kActiveRefPy) + kActOracle).c_str())) << "the oracle failed";
  const std::vector<char> text = dir.read<char>("fails.txt");
  // The script writes one line per failing case, and an empty text when there is none. Comparing
  // with the empty string prints those lines on failure.
  EXPECT_EQ("", std::string(text.begin(), text.end()));
}

// ReLU with and without an upper limit, through its entry; PReLU with a
// shared and a per-channel slope. Oracles computed here are exact: only
// comparisons and one product per element.
TEST_F(ActiveLocalSim, ReluAndFloatPrelu) {
  std::mt19937 rng(35);
  const size_t count = static_cast<size_t>(kShape.n) * kShape.c * kShape.h * kShape.w;
  struct ReluCase {
    const char* name;
    float limit;
    data_type_t dt;
  };
  // Limits of 0 and below mean no upper limit. Inputs span -2 to 2, so the limits 0.75 and 1 cut
  // some values and let others through.
  for (const ReluCase& c :
       {ReluCase{"plain", 0.f, DT_FP32}, ReluCase{"negative limit", -1.f, DT_FP32},
        ReluCase{"limit 0.75", 0.75f, DT_FP32}, ReluCase{"FP16 limit 1", 1.f, DT_FP16}}) {
    SCOPED_TRACE(c.name);
    const Vals x = rand_vals(rng, count, -2, 2, c.dt);
    put(IN, kShape, 0, c.dt, x);
    relu_spec_t p{c.limit};
    local_sec_info sec{};
    sec.n_slice = 3;
    sec.d_slice = 1;
    sec.h_slice = kShape.h;
    sec.w_slice = kShape.w;
    local_tensor_spec in{}, out{};
    in.addr = IN;
    in.dtype = wq_of(c.dt);
    in.dims = 4;
    const int shape[4] = {kShape.n, kShape.c, kShape.h, kShape.w};
    std::copy(shape, shape + 4, in.shape);
    out = in;
    out.addr = OUT;
    api_relu_local(&sec, &in, &out, &p);
    const Vals got = get(OUT, kShape, c.dt);
    size_t bad = 0;
    for (size_t i = 0; i < count; ++i) {
      double want = std::max(x[i], 0.0);
      // Mirrors the kernel's rule for the limit: at 0 or -1 only the lower bound of 0 applies.
      // Both positive limits are exact in FP32 and FP16, so the comparison needs no tolerance.
      if (c.limit > 0) want = std::min(want, static_cast<double>(c.limit));
      // Mismatches are counted and checked once per case, which keeps a broken kernel from
      // printing thousands of failures.
      bad += got[i] != want;
    }
    EXPECT_EQ(0u, bad);
  }
  // PReLU: shared slope 0.25, shared slope 0 (plain ReLU), per-channel slopes
  // with an upper limit.
  Vals slopes(kShape.c);
  // Gives -0.25 to 0.5 in steps of 0.125, all exact in FP32, with negative, zero and positive
  // slopes. Channels 0 and 64 sit on the same NPU but get -0.25 and -0.125, so reading the wrong
  // channel row shows up.
  for (int ch = 0; ch < kShape.c; ++ch) slopes[ch] = 0.125 * (ch % 7) - 0.25;
  // Channel c's slope: element c / 64 of NPU c % 64.
  put(SLOPE, dim4{1, kShape.c, 1, 1}, 1, DT_FP32, slopes);
  // With shared set, slope serves all channels; otherwise slope is unused by the expected value
  // and the table at SLOPE counts.
  struct PreluCase {
    const char* name;
    int shared;
    float slope, limit;
  };
  for (const PreluCase& c :
       {PreluCase{"shared 0.25", 1, 0.25f, 0.f}, PreluCase{"shared 0", 1, 0.f, 0.f},
        PreluCase{"per channel, limit 1.5", 0, 0.f, 1.5f}}) {
    SCOPED_TRACE(c.name);
    const Vals x = rand_vals(rng, count, -2, 2, DT_FP32);
    put(IN, kShape, 0, DT_FP32, x);
    // The width comes after slope and limit here, whereas nodechip_prelu_fix8b_local takes it
    // straight after the height.
    nodechip_prelu_local(IN, OUT, SLOPE, kShape.n, kShape.c, kShape.h, c.slope, c.limit, kShape.w,
                         c.shared, DT_FP32);
    const Vals got = get(OUT, kShape, DT_FP32);
    size_t bad = 0;
    for (size_t i = 0; i < count; ++i) {
      // Elements run in n, c, h, w order with 10 per channel plane. Element 705 gives 70, and 70 %
      // 70 = 0: channel 0 of the second batch.
      const int ch = static_cast<int>(i / (kShape.h * kShape.w) % kShape.c);
      const double s = c.shared ? c.slope : slopes[ch];
      // The product of two FP32 values is exact in double, so the cast rounds just once, as a
      // single FP32 multiplication does. That is why equality can be asked for.
      double want = x[i] > 0 ? x[i] : static_cast<double>(static_cast<float>(x[i] * s));
      if (c.limit > 0) want = std::min(want, static_cast<double>(c.limit));
      bad += got[i] != want;
    }
    EXPECT_EQ(0u, bad);
  }
}

// 8-bit PReLU: the negative part is x * slope >> rshift rounded half up and
// saturated; unsigned data is copied; limits above the type's maximum are
// ignored.
TEST_F(ActiveLocalSim, Int8PreluIsExact) {
  std::mt19937 rng(8);
  const size_t count = static_cast<size_t>(kShape.n) * kShape.c * kShape.h * kShape.w;
  Ints slopes(kShape.c);
  // Covers the INT8 range from its lower end: channel 0 gets -128, channel 1 gets -91, and channel
  // 7 wraps to 259 % 256 - 128 = -125. No two of the 70 channels share a slope.
  for (int ch = 0; ch < kShape.c; ++ch) slopes[ch] = (ch * 37) % 256 - 128;
  put_ints(SLOPE, dim4{1, kShape.c, 1, 1}, 1, DT_INT8, slopes);
  struct Case {
    const char* name;
    // With shared set, slope is used for all channels; otherwise the table at SLOPE is. A limit of
    // 0 means none.
    int is_signed, shared, slope, rshift, limit;
  };
  const Case cases[] = {
      {"INT8 shared slope 3, shift 2", 1, 1, 3, 2, 0},
      {"INT8 per-channel slopes, shift 4, limit 100", 1, 0, 0, 4, 100},
      {"INT8 shared slope 0: ReLU, limit 200 ignored", 1, 1, 0, 0, 200},
      {"INT8 saturating slope -128, shift 0", 1, 1, -128, 0, 0},
      {"UINT8 copied and clamped at 200", 0, 1, 5, 1, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const data_type_t dt = c.is_signed ? DT_INT8 : DT_UINT8;
    // Draws from the full range of the type, so the end values that saturate can occur.
    std::uniform_int_distribution<int> u(c.is_signed ? -128 : 0, c.is_signed ? 127 : 255);
    Ints x(count);
    for (auto& v : x) v = u(rng);
    put_ints(IN, kShape, 0, dt, x);
    nodechip_prelu_fix8b_local(IN, OUT, SLOPE, kShape.n, kShape.c, kShape.h, kShape.w, c.shared,
                               c.slope, c.rshift, c.limit, ROUND_HALF_UP, c.is_signed);
    const Ints got = get_ints(OUT, kShape, dt);
    // Decides whether a limit counts: 200 is above 127 and ignored for INT8, but clamps UINT8
    // data.
    const int64_t max = c.is_signed ? 127 : 255;
    size_t bad = 0;
    for (size_t i = 0; i < count; ++i) {
      const int ch = static_cast<int>(i / (kShape.h * kShape.w) % kShape.c);
      int64_t want = x[i];
      // A shared slope of 0 is plain ReLU, so the shift plays no part.
      if (c.shared && c.slope == 0) {
        want = std::max<int64_t>(x[i], 0);
      } else if (c.is_signed && x[i] <= 0) {
        // Worked in 64 bits before the shift. For x = -2, slope 3 and shift 2 the product is -6,
        // and (-6 + 2) >> 2 = -1, so -1.5 goes up to -1. Shift 0 skips the rounding term, as it
        // would need a shift by -1.
        const int64_t prod = x[i] * (c.shared ? c.slope : slopes[ch]);
        // Half up: floor(prod / 2^r + 1/2).
        const int64_t q = c.rshift ? (prod + (int64_t{1} << (c.rshift - 1))) >> c.rshift : prod;
        // Needed for products such as -128 * -128 = 16384, which becomes 127.
        want = std::min<int64_t>(127, std::max<int64_t>(-128, q));
      }
      if (c.limit > 0 && c.limit <= max) want = std::min<int64_t>(want, c.limit);
      bad += got[i] != want;
    }
    EXPECT_EQ(0u, bad);
  }
}

// Checks of the activation kernel: its fatal lines, and with the switch off
// an unsupported code writes nothing.
TEST_F(ActiveLocalSim, UnsupportedCodesAndTypes) {
  struct Case {
    int code;
    data_type_t dt;
    const char* message;
  };
  // The messages are regular expressions, hence the escaped parentheses. Code 2 lies inside the
  // range of codes but has no branch here, 35 is just past the last one, and 17 fails because the
  // call passes no coefficients.
  const Case cases[] = {
      {2, DT_FP32,
       "active_local_perbatch: Assertion \"0 && \"not supported active type\"\" failed"},
      {35, DT_FP32, "active_local_perbatch: Assertion \"0 && \"not supported active type"},
      {0, DT_FP16,
       "active_local_perbatch: Assertion \"dtype == DT_FP32 && \"active only support float32"},
      {7, DT_FP16,
       "nodechip_active_local: Assertion \"dtype == DT_FP32 && \"active_rsqrt only support"},
      {15, DT_INT8, "tpu_is_data_type_fp\\(dtype\\) && \"active_isfinite only support float type"},
      {17, DT_FP32, "coef!=NULL && \"active_swish need 1 coeff.\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // A failed check ends the process with status 233, so each call runs in a child and the test
    // itself goes on.
    EXPECT_EXIT(IN_CHILD(nodechip_active_local(IN, OUT, BUF, &kShape, c.dt, c.code, 1, nullptr)),
                testing::ExitedWithCode(233), c.message);
  }
  const size_t count = static_cast<size_t>(kShape.n) * kShape.c * kShape.h * kShape.w;
  // The 7 marks an untouched output. With -1 as input a ReLU would give 0, so even a fallback to
  // ReLU for code 2 would be noticed.
  put(OUT, kShape, 0, DT_FP32, Vals(count, 7.0));
  put(IN, kShape, 0, DT_FP32, Vals(count, -1.0));
  {
    // The block keeps the switch off for this one call only.
    AssertSwitchOff off;
    nodechip_active_local(IN, OUT, BUF, &kShape, DT_FP32, 2, 1, nullptr);
  }
  const Vals got = get(OUT, kShape, DT_FP32);
  EXPECT_EQ(Vals(count, 7.0), got);
}

// In a 16-bit type the kernel stops exactly on the codes the layers' rule
// keeps in FP32, and runs the others.
TEST_F(ActiveLocalSim, SixteenBitCodesFollowTheLayersRule) {
  // Two coefficients are handed to every code, so a check for missing ones cannot be what stops a
  // run.
  const float coef[2] = {1.0f, 0.5f};
  for (const data_type_t dt : {DT_FP16, DT_BFP16}) {
    for (int code = 0; code <= 34; ++code) {
      if (code == 2) continue;  // ReLU: a kernel of its own
      SCOPED_TRACE(std::to_string(code) + (dt == DT_FP16 ? " fp16" : " bf16"));
      // The layers' rule predicts which branch applies. A disagreement in either direction fails:
      // an unexpected stop ends the test process, and an unexpected success fails the exit check.
      if (active_limits::takes_dtype(code, false)) {
        // Only that the call returns is tested; no output is compared, so the input is not set up
        // either.
        nodechip_active_local(IN, OUT, BUF, &kShape, dt, code, 1, coef);
      } else {
        EXPECT_EXIT(IN_CHILD(nodechip_active_local(IN, OUT, BUF, &kShape, dt, code, 1, coef)),
                    testing::ExitedWithCode(233), "only support float32");
      }
    }
  }
}

// ---- YOLO region activation: sigmoid except the raw box sizes ----

TEST_F(ActiveLocalSim, YoloKeepsBoxSizesRaw) {
  struct Case {
    const char* name;
    int n, c, h, w, num, classes, coords, background;
  };
  // A group has coords + classes + 1 features. The rows give 3 x 85 = 255 channels, 3 x 12 = 36
  // channels, and 3 x 7 = 21 of 28, which leaves channels 21 to 27 outside the groups.
  const Case cases[] = {
      {"3 anchors of 85 features, 255 channels", 2, 255, 3, 5, 3, 80, 4, 0},
      {"background class keeps the objectness raw", 1, 36, 2, 3, 3, 7, 4, 1},
      {"a fourth group of channels passed through", 1, 28, 2, 2, 3, 2, 4, 0},
  };
  std::mt19937 rng(168);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const dim4 shape{c.n, c.c, c.h, c.w};
    const size_t count = static_cast<size_t>(c.n) * c.c * c.h * c.w;
    const Vals x = rand_vals(rng, count, -8, 8, DT_FP32);
    // The plane is stored as a single column of h * w rows, while the kernel call below still gets
    // height and width separately. The output is read back in the same layout.
    put(IN, dim4{c.n, c.c, c.h * c.w, 1}, 0, DT_FP32, x);
    nodechip_yolo_local(IN, OUT, BUF, c.n, c.c, c.h, c.w, c.num, c.classes, c.coords, c.background,
                        0, DT_FP32);
    const Vals got = get(OUT, dim4{c.n, c.c, c.h * c.w, 1}, DT_FP32);
    (void)shape;
    const int feat = c.coords + c.classes + 1;
    size_t bad = 0;
    for (size_t i = 0; i < count; ++i) {
      const int ch = static_cast<int>(i / (c.h * c.w) % c.c);
      const int f = ch % feat;
      // Raw are the channels after the last group and, within a group, the features from 2 up to
      // coords. With 4 coords these are features 2 and 3; the background flag adds feature 4.
      const bool raw = ch >= c.num * feat || (f >= 2 && f < c.coords + c.background);
      const double want = raw ? x[i] : 1.0 / (1.0 + std::exp(-x[i]));
      // Raw values must be copied exactly. The sigmoid test is written as a negated <=, so a NaN
      // counts as a mismatch.
      bad += raw ? got[i] != want : !(std::fabs(got[i] - want) <= 4e-6 * want + 1e-7);
    }
    EXPECT_EQ(0u, bad);
  }
  struct Bad {
    int c, softmax;
    data_type_t dt;
    const char* cond;
  };
  // The calls use 2 groups of 85 features, so 170 channels are needed. 84 is no multiple of 85, 85
  // is one but too few, and the last two rows have a valid count so that only the softmax flag or
  // the type can fail.
  const Bad bad_cases[] = {
      {84, 0, DT_FP32, "input_c % num_feat == 0"},
      {85, 0, DT_FP32, "input_c >= num \\* num_feat"},
      {170, 1, DT_FP32, "use_softmax == 0"},
      {170, 0, DT_FP16, "dtype == DT_FP32"},
  };
  for (const Bad& b : bad_cases)
    EXPECT_EXIT(
        IN_CHILD(nodechip_yolo_local(IN, OUT, BUF, 1, b.c, 2, 2, 2, 80, 4, 0, b.softmax, b.dt)),
        testing::ExitedWithCode(kAssertStatus),
        std::string("nodechip_yolo_local: [0-9]+: ") + b.cond + "\n.*ASSERT info: none.");
  // 0 coords and -2 classes give -2 + 1 = -1 features, which has to be caught as a bad feature
  // count.
  EXPECT_EXIT(IN_CHILD(nodechip_yolo_local(IN, OUT, BUF, 1, 4, 2, 2, 1, -2, 0, 0, 0, DT_FP32)),
              testing::ExitedWithCode(233), "Assertion \"num_feat > 0\" failed.");
}

// The exported exp helper loads its own tables.
// Every code through the entry stays within the work buffer the layer
// reserves for it: u = one batch of the slice (2 rows x 16 x 4 = 128 bytes
// per NPU here), so the exp-based codes take 2u + 960, the one-area codes
// u + 128, erf 3u + 1024, gelu 4u + 1024, log_sigmoid and soft-plus
// 2u + 1088, hsigmoid and is_finite 2u, hswish the whole slice (3u).
TEST_F(ActiveLocalSim, WorkStaysInTheReservedBuffer) {
  struct Row {
    int code;
    uint32_t bytes;
    std::vector<float> coef;
  };
  // With u = 128 the rule above gives 2 x 128 + 960 = 1216 for the exp-based codes and 4 x 128 +
  // 1024 = 1536 for gelu. Codes with 0 bytes may not touch the buffer at all: their guard begins
  // at BUF itself.
  const Row rows[] = {
      {0, 1216, {}},     {1, 1216, {}},  {3, 1216, {}},  {4, 1216, {1.f}},        {16, 1216, {}},
      {17, 1216, {1.f}}, {19, 1216, {}}, {25, 1216, {}}, {26, 1216, {}},          {9, 256, {}},
      {13, 256, {}},     {14, 256, {}},  {20, 256, {}},  {21, 256, {}},           {22, 256, {}},
      {23, 256, {}},     {24, 256, {}},  {27, 256, {}},  {30, 1408, {}},          {29, 1536, {}},
      {32, 1344, {}},    {33, 1344, {}}, {15, 256, {}},  {31, 256, {0.5f, 0.2f}}, {18, 384, {}},
      {5, 0, {}},        {28, 0, {}},    {34, 0, {}},
  };
  std::mt19937 rng(161);
  const size_t count = static_cast<size_t>(kShape.n) * kShape.c * kShape.h * kShape.w;
  for (const Row& r : rows) {
    // Laid down anew for each row, directly behind the reserved bytes, and before the run. It
    // detects writes in the 1024 bytes that follow, not beyond them.
    put_guard(BUF + r.bytes, 1024);
    // Only the guard matters here, so the tolerances stay 0 and unused. The inputs need not suit
    // every code: 0.1 to 0.9 lies outside the domain of arccosh, for instance.
    const ActCase c{"guarded", r.code, 0.1, 0.9, r.coef, {}, 0, 0, DT_FP32, 1};
    // The returned values are dropped on purpose; accuracy is covered by EveryCodeMatchesTorch.
    run_active(c, rand_vals(rng, count, 0.1, 0.9, DT_FP32));
    EXPECT_TRUE(guard_intact(BUF + r.bytes, 1024)) << "code " << r.code;
  }
}

TEST_F(ActiveLocalSim, ExpHelperLoadsItsTables) {
  std::mt19937 rng(3);
  const size_t count = static_cast<size_t>(kShape.n) * kShape.c * kShape.h * kShape.w;
  const Vals x = rand_vals(rng, count, -20, 20, DT_FP32);
  put(IN, kShape, 0, DT_FP32, x);
  // Clears 256 floats, 1024 bytes, on each of the 64 NPUs. That takes in both table addresses
  // passed below, BUF + 0x4000 and BUF + 0x4100, so tables left by an earlier test cannot make
  // this one pass.
  put(BUF + 0x4000, dim4{1, 64, 1, 256}, 1, DT_FP32, Vals(64 * 256, 0.0));  // no stale tables
  nodechip_exp(IN, OUT, BUF, BUF + 0x1000, BUF + 0x4000, BUF + 0x4100, kShape.n, kShape.c, kShape.h,
               kShape.w);
  const Vals got = get(OUT, kShape, DT_FP32);
  size_t bad = 0;
  // The tolerance is purely relative, as the results run from about 2e-9 at x = -20 to about 4.9e8
  // at x = 20. The negated comparison also counts a NaN as bad.
  for (size_t i = 0; i < count; ++i)
    bad += !(std::fabs(got[i] - std::exp(x[i])) <= 4e-6 * std::exp(x[i]));
  EXPECT_EQ(0u, bad);
}

}  // namespace
