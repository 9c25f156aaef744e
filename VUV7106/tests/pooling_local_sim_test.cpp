// The local pooling entry and its 2-D kernels run on the C model: each layer
// is cut into slices of output rows or columns, every slice goes through
// api_pooling_local, and the slices put together must equal PyTorch's
// max_pool2d / avg_pool2d of the whole layer (ceil mode, padding counted or
// not, a fixed divisor) within float tolerance.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "backend_kernels.h"
#include "backend_test_util.h"
#include "conv_mm_test_util.h"
#include "kernel_test_util.h"
#include "layer_param_records.h"
#include "local_sim_test_util.h"
#include "tpu_kernel.h"

namespace {

// Every case and every slice reuses these three addresses, so a result has to be read back before
// the next call. IN has 0x20000 of room below OUT, and OUT has 0x10000 below BUF; a larger new
// case must still fit these gaps or the tensors would overlap.
constexpr uint32_t IN = 0x0, OUT = 0x20000, BUF = 0x30000;

// Both numbers are in output coordinates of the whole layer; run_case works out from them which
// input rows or columns the slice needs.
struct Range {
  int first, count;  // output rows (or columns) of one slice
};

// The cases fill this struct by position, so a field that is moved or inserted shifts the meaning
// of every initialiser in the tables below.
struct PoolCase {
  const char* name;
  int N, C, H, W, kh, kw, sh, sw, ph, pw;
  bool ceil, avg;
  // 0 counts the given padding in the divisor, 1 counts only real inputs, and 2 divides by kh * kw
  // in every window. Max pooling ignores it in the oracle.
  int mode;  // average count mode
  data_type_t dt;
  bool relu;
  // Used only together with relu. A value of 0 or less means no upper clamp, which leaves a plain
  // ReLU.
  float limit;
  // Chooses whether the slices count output columns (true) or output rows (false); a case is cut
  // along one axis, not both.
  bool split_w;
  std::vector<Range> slices;  // empty: the whole layer in one slice
};

// Gives the output length along one axis. With input 9, kernel 2, stride 2 and no pad, span is 7:
// floor mode gives 7 / 2 + 1 = 4 and ceil mode gives 8 / 2 + 1 = 5. The kernel must fit the padded
// input, since a negative span would not round the way the formula expects.
int pooled_extent(int in, int pad, int k, int s, bool ceil) {
  const int span = in + 2 * pad - k;
  int out = (ceil ? (span + s - 1) / s : span / s) + 1;
  // As PyTorch: the last window must start inside the input or its left pad.
  if (ceil && (out - 1) * s >= in + pad) --out;
  // An example of the dropped window: input 5, pad 1, kernel 2, stride 3 in ceil mode has span 5
  // and first gets 3 windows. The third would start at 2 * 3 = 6 in padded coordinates, which is
  // not below 5 + 1, so 2 remain.
  return out;
}

// Runs every slice of the case through api_pooling_local; returns the whole
// output (n, c, oh, ow).
Vals run_case(const PoolCase& c, const Vals& x) {
  // These are the extents of the whole layer even when the case is sliced; the slices, the output
  // shape and the final reassembly are all measured against them.
  const int OH = pooled_extent(c.H, c.ph, c.kh, c.sh, c.ceil);
  const int OW = pooled_extent(c.W, c.pw, c.kw, c.sw, c.ceil);
  // Value initialisation leaves every field that is not set below at zero, among them the 8-bit
  // quantisation fields that run_int8_case fills.
  pooling_local_spec_t p{};
  p.buffer_addr = static_cast<int32_t>(BUF);
  pooling_common_spec_t& cm = p.common;
  cm.kh = c.kh;
  cm.kw = c.kw;
  // Only the symmetric pad of the layer is passed. The further pad that a ceil-mode window may
  // need is not stated anywhere but follows from the output extent.
  cm.pad_h_t = cm.pad_h_b = c.ph;
  cm.pad_w_l = cm.pad_w_r = c.pw;
  cm.stride_h = c.sh;
  cm.stride_w = c.sw;
  cm.dh = cm.dw = 1;
  cm.is_avg_pool = c.avg;
  cm.avg_pooling_mode = c.mode;
  cm.if_relu = c.relu;
  cm.relu_limit = c.limit;
  cm.ceil_mode = c.ceil;
  // Goes with quant_mode left at 0; run_int8_case clears this flag only for quant_mode 1.
  cm.quant_mode_not_1 = 1;
  local_tensor_spec in{}, out{};
  in.addr = IN;
  // The tensor spec takes the type code that wq_of returns, while put and get take the data_type_t
  // itself.
  in.dtype = wq_of(c.dt);
  in.dims = 4;
  // Both shapes describe the whole layer. What a single call really holds in memory is told by the
  // section info alone.
  const int ishape[4] = {c.N, c.C, c.H, c.W}, oshape[4] = {c.N, c.C, OH, OW};
  std::copy(ishape, ishape + 4, in.shape);
  out.addr = OUT;
  out.dtype = in.dtype;
  out.dims = 4;
  std::copy(oshape, oshape + 4, out.shape);

  // From here on the split axis is handled through these values, so the slice arithmetic is
  // written once for rows and columns.
  const int full_out = c.split_w ? OW : OH, full_in = c.split_w ? c.W : c.H;
  const int k = c.split_w ? c.kw : c.kh, s = c.split_w ? c.sw : c.sh, pad = c.split_w ? c.pw : c.ph;
  std::vector<Range> slices = c.slices;
  // The stand-alone slice is added to the local copy only. c.slices stays empty, and that is what
  // keeps the split flags off further down.
  if (slices.empty()) slices.push_back({0, full_out});
  // Filled with NaN so that an output element which no slice covers cannot pass: the oracle
  // accepts a value only if its difference is <= tol, and that comparison is false for NaN.
  Vals whole(static_cast<size_t>(c.N) * c.C * OH * OW, NAN);
  for (const Range& r : slices) {
    // The input rows the slice's windows read, within the padded input.
    const int idx = r.first * s - pad;
    // One past the last input row the slice reads, in layer coordinates. The min matters in ceil
    // mode: columns 3 and 4 of the 9-wide case with kernel 2 and stride 2 would read up to 4 * 2 +
    // 2 = 10, but the padded input ends at 9.
    const int end = std::min((r.first + r.count - 1) * s - pad + k, full_in + pad);
    // Cuts the window range down to rows that exist. For 11 rows, kernel 3, stride 2, pad 1,
    // output rows 0 and 1 give idx -1 and end 4, so rows 0 to 3 are stored; output rows 2 and 3
    // give 3 to 8, so row 3 is loaded again because neighbouring slices overlap.
    const int lo = std::max(idx, 0), hi = std::min(end, full_in);
    const int rows = c.split_w ? c.H : hi - lo, cols = c.split_w ? hi - lo : c.W;
    Vals xs(static_cast<size_t>(c.N) * c.C * rows * cols);
    // Batch and channel are walked as one index, since both layouts keep them outermost in the
    // same order; only the split axis is shifted by lo.
    for (int n = 0; n < c.N * c.C; ++n)
      for (int y = 0; y < rows; ++y)
        for (int z = 0; z < cols; ++z)
          xs[(static_cast<size_t>(n) * rows + y) * cols + z] =
              x[(static_cast<size_t>(n) * c.H + y + (c.split_w ? 0 : lo)) * c.W + z +
                (c.split_w ? lo : 0)];
    // Only real input goes into memory. The first stored row is lo, not idx, so for a slice that
    // begins in the padding the kernel has to supply the padded rows itself.
    put(IN, dim4{c.N, c.C, rows, cols}, 0, c.dt, xs);
    local_sec_info sec{};
    // Starts out as an unsplit section that spans the full layer; a sliced case then overrides
    // only the fields of its own axis.
    sec.n_slice = sec.out_n_slice = c.N;
    sec.d_slice = 1;
    sec.h_slice = c.H;
    sec.out_h_slice = OH;
    sec.w_slice = c.W;
    sec.out_w_slice = OW;
    if (!c.slices.empty()) {
      if (c.split_w) {
        sec.is_w_split = 1;
        // The index may be negative and the extent includes padding, unlike the data stored at IN.
        // A first slice with pad 1 has index -1, and an extent of 5 then stands for 4 stored
        // entries.
        sec.w_idx = idx;
        sec.w_slice = end - idx;
        sec.out_w_idx = r.first;
        sec.out_w_slice = r.count;
      } else {
        sec.is_h_split = 1;
        // Same convention as the width split: start and extent cover the padded range, so h_slice
        // can exceed the number of rows put at IN.
        sec.h_idx = idx;
        sec.h_slice = end - idx;
        sec.out_h_idx = r.first;
        sec.out_h_slice = r.count;
      }
    }
    api_pooling_local(&sec, &in, &out, &p);
    // The output of a call holds the slice alone, packed from its own row or column 0, so it is
    // read with the slice's extents and shifted by r.first when it is copied into the whole.
    const int oh = c.split_w ? OH : r.count, ow = c.split_w ? r.count : OW;
    const Vals got = get(OUT, dim4{c.N, c.C, oh, ow}, c.dt);
    for (int n = 0; n < c.N * c.C; ++n)
      for (int y = 0; y < oh; ++y)
        for (int z = 0; z < ow; ++z)
          whole[(static_cast<size_t>(n) * OH + y + (c.split_w ? 0 : r.first)) * OW + z +
                (c.split_w ? r.first : 0)] = got[(static_cast<size_t>(n) * oh + y) * ow + z];
  }
  return whole;
}

// The script relies on os, np and params being provided by dir.run, and on the case directories
// lying in its working directory. It goes through all cases before it writes fails.txt, where an
// empty file means success. The test is written as "not within tolerance" rather than "beyond
// tolerance" so that a NaN counts as a difference.
const char kPoolOracle[] = R"PY(
import torch
import torch.nn.functional as F
fails = []
for d in sorted(x for x in os.listdir('.') if x.startswith('case')):
    p = params(d)
    x = torch.from_numpy(np.fromfile(os.path.join(d, 'x.f64'), np.float64)
                         .reshape(p['N'], p['C'], p['H'], p['W']))
    k, s, pad = (p['kh'], p['kw']), (p['sh'], p['sw']), (p['ph'], p['pw'])
    ceil = bool(p['ceil'])
    if not p['avg']:
        want = F.max_pool2d(x, k, s, pad, ceil_mode=ceil)
    elif p['mode'] == 2:
        want = F.avg_pool2d(x, k, s, pad, ceil_mode=ceil, divisor_override=k[0] * k[1])
    else:
        want = F.avg_pool2d(x, k, s, pad, ceil_mode=ceil, count_include_pad=p['mode'] == 0)
    if p['relu']:
        want = want.clamp(min=0)
        if p['limit1000'] > 0:
            want = want.clamp(max=p['limit1000'] / 1000.0)
    want = want.numpy().ravel()
    got = np.fromfile(os.path.join(d, 'got.f64'), np.float64)
    tol = p['tol1e6'] / 1e6
    bad = ~(np.abs(got - want) <= tol)
    name = open(os.path.join(d, 'name.txt')).read()
    if got.size != want.size:
        fails.append('%s: %d results, oracle %d' % (name, got.size, want.size))
    elif bad.any():
        i = int(np.argmax(bad))
        fails.append('%s: %d of %d differ; first at %d: C model %r, torch %r'
                     % (name, int(bad.sum()), got.size, i, got[i], want[i]))
open('fails.txt', 'w').write('\n'.join(fails))
)PY";

// Holds the shared loop of the float 2-D cases; the 3-D and 8-bit tests use the same fixture but
// write their own parameters and scripts.
class PoolingLocalSim : public OnCmodel {
 protected:
  // First runs every case on the C model and writes its input, result and parameters to a
  // directory of its own, then starts Python once for all of them. The skip and ASSERT macros
  // return from this function only, so a test should have nothing after the call that depends on
  // its success.
  void run_cases(const std::vector<PoolCase>& cases) {
    REQUIRE_NUMPY();
    if (!python_torch_available()) GTEST_SKIP() << "torch is not available for " QY_TEST_PYTHON;
    OracleDir dir;
    ASSERT_TRUE(dir.ok());
    // A fixed seed gives the same inputs on each run, so a reported index can be reproduced.
    std::mt19937 rng(53);
    for (size_t i = 0; i < cases.size(); ++i) {
      const PoolCase& c = cases[i];
      // The returned name serves as a path prefix for the files below, and it has to begin with
      // "case" because the script picks its directories by that prefix.
      const std::string cd = oracle_case_dir(static_cast<int>(i));
      ASSERT_EQ(0, system(("mkdir -p '" + dir.path(cd) + "'").c_str()));
      // The range covers both signs, so the ReLU cases have something to cut. The type is passed
      // along because max pooling is compared with tolerance 0: the values written for the oracle
      // must be ones that c.dt can hold exactly.
      const Vals x = rand_vals(rng, static_cast<size_t>(c.N) * c.C * c.H * c.W, -2, 2, c.dt);
      const Vals got = run_case(c, x);
      dir.write(cd + "x.f64", x);
      dir.write(cd + "got.f64", got);
      dir.write_text(cd + "name.txt", c.name);
      // Max pooling picks an input value: exact. Averages: the scale and the
      // count factors are rounded to the type, and so is every partial sum.
      const int tol = !c.avg ? 0 : c.dt == DT_FP32 ? 30 : c.dt == DT_FP16 ? 6000 : 50000;
      // The parameters are written as integers, one name and number per line, under the names the
      // script looks up. Fractions are therefore scaled: a limit of 0.25 becomes limit1000 250,
      // and tol1e6 values of 30, 6000 and 50000 mean 3e-5, 0.006 and 0.05.
      std::ostringstream ps;
      ps << "N " << c.N << "\nC " << c.C << "\nH " << c.H << "\nW " << c.W << "\nkh " << c.kh
         << "\nkw " << c.kw << "\nsh " << c.sh << "\nsw " << c.sw << "\nph " << c.ph << "\npw "
         << c.pw << "\nceil " << c.ceil << "\navg " << c.avg << "\nmode " << c.mode << "\nrelu "
         << c.relu << "\nlimit1000 " << static_cast<int>(std::lround(c.limit * 1000))
         << "\ntol1e6 " << tol << "\n";
      dir.write_text(cd + "params.txt", ps.str());
    }
    // Differing results do not stop the script, it only records them; this assertion is about the
    // script itself, and the comparison of fails.txt below is about the results.
    ASSERT_TRUE(dir.run(kPoolOracle)) << "the oracle failed";
    const std::vector<char> text = dir.read<char>("fails.txt");
    // Comparing with an empty string makes gtest print the collected messages, one line per
    // failing case.
    EXPECT_EQ("", std::string(text.begin(), text.end()));
  }
};

TEST_F(PoolingLocalSim, FloatPoolingMatchesTorch) {
  // A slice list has to cover the whole output: 11 rows with kernel 3, stride 2 and pad 1 give 6
  // output rows, hence {0, 2}, {2, 2}, {4, 2}. In the 6x6 ceil case with padding counted, the last
  // window starts at row 5 and covers one real row, one given pad row and one extra row; the extra
  // one is not counted, so the corner is divided by 2 * 2 = 4 and not by 9.
  run_cases({
      {"max 2x2 stride 2, 70 channels", 2, 70, 8, 8, 2, 2, 2, 2, 0, 0, false, false, 0, DT_FP32,
       false, 0.f, false, {}},
      {"max 3x3 stride 2 pad 1, h slices", 1, 5, 11, 9, 3, 3, 2, 2, 1, 1, false, false, 0, DT_FP32,
       false, 0.f, false, {{0, 2}, {2, 2}, {4, 2}}},
      {"FP16 max 3x3 pad 1 keeps border inputs", 2, 3, 6, 7, 3, 3, 1, 1, 1, 1, false, false, 0,
       DT_FP16, false, 0.f, false, {}},
      {"BF16 max ceil mode, w slices", 1, 4, 5, 9, 2, 2, 2, 2, 0, 0, true, false, 0, DT_BFP16,
       false, 0.f, true, {{0, 3}, {3, 2}}},
      {"whole-plane average 16x16 (global pooling)", 2, 70, 16, 16, 16, 16, 1, 1, 0, 0, false,
       true, 0, DT_FP32, false, 0.f, false, {}},
      {"avg 3x3 stride 2 pad 1 on 6x6, padding not counted", 1, 3, 6, 6, 3, 3, 2, 2, 1, 1, false,
       true, 1, DT_FP32, false, 0.f, false, {}},
      {"avg 3x3 stride 2 pad 1 ceil on 6x6, padding counted", 1, 3, 6, 6, 3, 3, 2, 2, 1, 1, true,
       true, 0, DT_FP32, false, 0.f, false, {}},
      {"avg ceil mode, padding not counted, h slices", 2, 3, 7, 8, 3, 2, 2, 2, 1, 1, true, true, 1,
       DT_FP32, false, 0.f, false, {{0, 1}, {1, 2}, {3, 1}}},
      {"avg ceil mode, padding counted, h slices", 1, 4, 9, 6, 3, 3, 2, 2, 1, 0, true, true, 0,
       DT_FP32, false, 0.f, false, {{0, 2}, {2, 3}}},
      {"avg fixed divisor, w slices", 1, 3, 5, 10, 3, 3, 1, 2, 1, 1, false, true, 2, DT_FP32,
       false, 0.f, true, {{0, 2}, {2, 3}}},
      {"FP16 avg padding not counted", 1, 66, 7, 7, 3, 3, 2, 2, 1, 1, false, true, 1, DT_FP16,
       false, 0.f, false, {}},
      {"BF16 avg padding counted", 1, 2, 6, 6, 2, 2, 2, 2, 1, 1, false, true, 0, DT_BFP16, false,
       0.f, false, {}},
      {"avg with ReLU and clamp 0.25", 1, 3, 6, 6, 2, 2, 1, 1, 0, 0, false, true, 0, DT_FP32, true,
       0.25f, false, {}},
      {"max with ReLU and limit 0: plain ReLU", 1, 3, 6, 6, 2, 2, 2, 2, 0, 0, false, false, 0,
       DT_FP32, true, 0.f, false, {}},
  });
}

// ---- 3-D float pooling against torch on the zero- or -inf-padded input ----

struct Pool3dCase {
  const char* name;
  int N, C, D, H, W;
  int k[3], s[3], pad[6];  // pads: front, back, top, bottom, left, right
  int out[3];              // od, oh, ow (ceil-mode extents may need extra pad)
  bool avg;
  // Same numbering as in PoolCase, except that mode 2 divides by the product of all three kernel
  // extents.
  int mode;
  data_type_t dt;
  bool relu;
  // As in the 2-D cases, 0 means that a ReLU has no upper bound.
  float limit;
};

// Sums of the windows over the input padded with the given and the extra
// after pads; the divisor of each count mode is the same pooling over a
// mask of ones (given pads counted in mode 0, nothing padded in mode 1).
const char kPool3dOracle[] = R"PY(
import torch
import torch.nn.functional as F
fails = []
for d in sorted(x for x in os.listdir('.') if x.startswith('case')):
    p = params(d)
    N, C, D, H, W = p['N'], p['C'], p['D'], p['H'], p['W']
    x = torch.from_numpy(np.fromfile(os.path.join(d, 'x.f64'), np.float64).reshape(N, C, D, H, W))
    k = (p['kd'], p['kh'], p['kw']); s = (p['sd'], p['sh'], p['sw'])
    out = (p['od'], p['oh'], p['ow']); ext = (D, H, W)
    before = (p['pf'], p['pt'], p['pl']); given = (p['pbk'], p['pb'], p['pr'])
    extra = [max(0, (out[i] - 1) * s[i] + k[i] - ext[i] - before[i]) - given[i] for i in range(3)]
    after = [given[i] + max(0, extra[i]) for i in range(3)]
    pads = (before[2], after[2], before[1], after[1], before[0], after[0])
    ones = torch.ones_like(x)
    inside = F.avg_pool3d(F.pad(ones, pads), k, s, divisor_override=1)
    if not p['avg']:
        want = F.max_pool3d(F.pad(x, pads, value=-float('inf')), k, s)
    else:
        total = F.avg_pool3d(F.pad(x, pads), k, s, divisor_override=1)
        if p['mode'] == 2:
            div = torch.full_like(total, float(k[0] * k[1] * k[2]))
        elif p['mode'] == 1:
            div = inside
        else:
            counted = F.pad(F.pad(ones, (before[2], given[2], before[1], given[1], before[0], given[0]),
                                  value=1.0),
                            (0, after[2] - given[2], 0, after[1] - given[1], 0, after[0] - given[0]))
            div = F.avg_pool3d(counted, k, s, divisor_override=1)
        want = total / div
    want = torch.where(inside > 0, want, torch.zeros_like(want))
    if p['relu']:
        want = want.clamp(min=0)
        if p['limit1000'] > 0:
            want = want.clamp(max=p['limit1000'] / 1000.0)
    want = want.numpy().ravel()
    got = np.fromfile(os.path.join(d, 'got.f64'), np.float64)
    bad = ~(np.abs(got - want) <= p['tol1e6'] / 1e6)
    name = open(os.path.join(d, 'name.txt')).read()
    if got.size != want.size:
        fails.append('%s: %d results, oracle %d' % (name, got.size, want.size))
    elif bad.any():
        i = int(np.argmax(bad))
        fails.append('%s: %d of %d differ; first at %d: C model %r, torch %r'
                     % (name, int(bad.sum()), got.size, i, got[i], want[i]))
open('fails.txt', 'w').write('\n'.join(fails))
)PY";

// Planes (depth id, batch b) at (n * id + b): depth outer, batch inner.
Vals depth_outer(const Vals& v, int N, int C, int D, int HW, bool to_device) {
  // The result is a pure reordering, so v must hold exactly N * C * D * HW values. On the way back
  // D and HW are the output extents, not those of the input.
  Vals r(v.size());
  for (int b = 0; b < N; ++b)
    for (int c = 0; c < C; ++c)
      for (int d = 0; d < D; ++d)
        for (int i = 0; i < HW; ++i) {
          // PyTorch order is batch, channel, depth, plane. With N 2, C 3 and D 4, the plane of
          // batch 1, channel 0, depth 2 is number (1 * 3 + 0) * 4 + 2 = 14.
          const size_t torch_i = ((static_cast<size_t>(b) * C + c) * D + d) * HW + i;
          // On the device depth and batch share the outer dimension and channels stay together;
          // the same plane is number (2 * 2 + 1) * 3 + 0 = 15. With D equal to 1 both formulas
          // agree and the reordering changes nothing.
          const size_t dev_i = ((static_cast<size_t>(d) * N + b) * C + c) * HW + i;
          if (to_device)
            r[dev_i] = v[torch_i];
          else
            r[torch_i] = v[dev_i];
        }
  return r;
}

// Calls the 3-D kernel directly, without the pooling entry, on whole unsliced inputs.
TEST_F(PoolingLocalSim, Float3dPoolingMatchesTorch) {
  REQUIRE_NUMPY();
  if (!python_torch_available()) GTEST_SKIP() << "torch is not available for " QY_TEST_PYTHON;
  // The output extents are given by hand and must suit the pads. With 6 rows, kernel 3, stride 2
  // and top pad 1, four output rows need 3 * 2 + 3 - 6 - 1 = 2 rows after the input; one is the
  // given bottom pad and the other is extra, which mode 0 leaves out of the divisor. In the
  // back-pad case the second window starts at depth 2 of a 2-deep input and reads nothing real, so
  // 0 is expected.
  const std::vector<Pool3dCase> cases = {
      {"max 2x2x2 stride 2", 2, 3, 4, 6, 6, {2, 2, 2}, {2, 2, 2}, {0, 0, 0, 0, 0, 0}, {2, 3, 3},
       false, 0, DT_FP32, false, 0.f},
      {"max 3x3x3 pad 1, 66 channels, ReLU", 1, 66, 3, 5, 5, {3, 3, 3}, {1, 2, 2},
       {1, 1, 1, 1, 1, 1}, {3, 3, 3}, false, 0, DT_FP32, true, 0.f},
      {"avg kd 3 front pad 2, padding not counted", 2, 3, 3, 4, 4, {3, 2, 2}, {1, 2, 2},
       {2, 0, 0, 0, 0, 0}, {3, 2, 2}, true, 1, DT_FP32, false, 0.f},
      {"avg kd 3 front pad 1, padding counted", 1, 4, 4, 5, 5, {3, 3, 3}, {1, 1, 1},
       {1, 1, 1, 1, 1, 1}, {4, 5, 5}, true, 0, DT_FP32, false, 0.f},
      {"avg ceil-mode extents, padding counted", 1, 2, 5, 6, 6, {2, 3, 3}, {2, 2, 2},
       {0, 0, 1, 1, 1, 1}, {3, 4, 4}, true, 0, DT_FP32, false, 0.f},
      {"avg ceil-mode extents, padding not counted, clamp 0.3", 2, 3, 5, 7, 6, {3, 3, 2}, {2, 2, 2},
       {1, 1, 1, 1, 0, 0}, {3, 4, 3}, true, 1, DT_FP32, true, 0.3f},
      {"avg fixed divisor, a window wholly in the back pad", 1, 3, 2, 4, 4, {1, 2, 2}, {2, 2, 2},
       {0, 2, 0, 0, 0, 0}, {2, 2, 2}, true, 2, DT_FP32, false, 0.f},
      {"FP16 avg padding not counted", 1, 3, 3, 5, 5, {2, 3, 3}, {1, 2, 2}, {1, 0, 1, 1, 1, 1},
       {3, 3, 3}, true, 1, DT_FP16, false, 0.f},
  };
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  std::mt19937 rng(141);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Pool3dCase& c = cases[i];
    const std::string cd = oracle_case_dir(static_cast<int>(i));
    ASSERT_EQ(0, system(("mkdir -p '" + dir.path(cd) + "'").c_str()));
    const Vals x = rand_vals(rng, static_cast<size_t>(c.N) * c.C * c.D * c.H * c.W, -2, 2, c.dt);
    // Depth and batch are folded into the first dimension, which makes D * N planes of C channels;
    // depth_outer brings the data into that order first.
    put(IN, dim4{c.D * c.N, c.C, c.H, c.W}, 0, c.dt, depth_outer(x, c.N, c.C, c.D, c.H * c.W, true));
    // The shape is passed as N, C, D, H, W although the data in memory has depth outermost.
    const int32_t shape[5] = {c.N, c.C, c.D, c.H, c.W};
    const int32_t dil[3] = {1, 1, 1};
    nodechip_pool3d_local_fp(IN, OUT, BUF, shape, c.out[0], c.out[1], c.out[2], c.k, c.s, dil,
                             c.pad, c.avg, c.mode, c.relu, c.limit, c.dt);
    const int ohw = c.out[1] * c.out[2];
    // Here the fold has out[0] * N entries, because the output depth replaces D, and the result is
    // turned back into PyTorch order before it is written.
    const Vals got = depth_outer(get(OUT, dim4{c.out[0] * c.N, c.C, c.out[1], c.out[2]}, c.dt),
                                 c.N, c.C, c.out[0], ohw, false);
    dir.write(cd + "x.f64", x);
    dir.write(cd + "got.f64", got);
    dir.write_text(cd + "name.txt", c.name);
    // In millionths, as in run_cases. There is no BF16 branch, so a BF16 average added here would
    // be held to the FP16 tolerance.
    const int tol = !c.avg ? 0 : c.dt == DT_FP32 ? 30 : 6000;
    std::ostringstream ps;
    // pf and pbk are the front and back pads, while pt, pb, pl and pr belong to the plane; pb is
    // the bottom pad and not the back one.
    ps << "N " << c.N << "\nC " << c.C << "\nD " << c.D << "\nH " << c.H << "\nW " << c.W
       << "\nkd " << c.k[0] << "\nkh " << c.k[1] << "\nkw " << c.k[2] << "\nsd " << c.s[0]
       << "\nsh " << c.s[1] << "\nsw " << c.s[2] << "\npf " << c.pad[0] << "\npbk " << c.pad[1]
       << "\npt " << c.pad[2] << "\npb " << c.pad[3] << "\npl " << c.pad[4] << "\npr "
       << c.pad[5] << "\nod " << c.out[0] << "\noh " << c.out[1] << "\now " << c.out[2]
       << "\navg " << c.avg << "\nmode " << c.mode << "\nrelu " << c.relu << "\nlimit1000 "
       << static_cast<int>(std::lround(c.limit * 1000)) << "\ntol1e6 " << tol << "\n";
    dir.write_text(cd + "params.txt", ps.str());
  }
  ASSERT_TRUE(dir.run(kPool3dOracle)) << "the oracle failed";
  const std::vector<char> text = dir.read<char>("fails.txt");
  EXPECT_EQ("", std::string(text.begin(), text.end()));
}

// ---- 8-bit pooling, bit-exact against a numpy transcription ----

// op: 0 max, 1 plain average (multiplier and shift), 2 quant mode 1 (FP32
// mean), 3 quant mode 2 with requantisation, 4 quant mode 2 sums.
struct Int8PoolCase {
  const char* name;
  bool via_entry;  // 2-D through api_pooling_local, else the 3-D kernel itself
  // Cases that go through the entry need D, k[0], s[0] and out[0] equal to 1 and no depth pads,
  // because the entry is given height and width values only while the oracle computes with all
  // three axes.
  int N, C, D, H, W;
  int k[3], s[3], pad[6];
  int out[3];
  // op selects the arithmetic and mode how padding is counted. The oracle looks at mode for op 1
  // and op 2 only; maxima and sums have no divisor.
  int op, mode;
  data_type_t in_t, out_t;
  ROUND_MODE round;  // the 3-D kernel's rounding (the entry converts its own)
  int mult, shift;   // explicit multiplier and shift of the plain average
  // Read by the oracle for op 3 only: the sum is multiplied by scale, offset is added, and the
  // result is rounded half away from zero and saturated.
  float scale, offset;
  bool relu;
  // In units of the quantised output and applied after saturation; 0 means no upper bound.
  int limit;
};

// Padding for max is the lowest value of the input type, so it never beats a real input. factor(9)
// stops at shift 11 with 228, since shift 12 would give 455, and halves that to (57, 9). With
// padding not counted, a plain average is corrected afterwards per axis: a 3-wide window with 2
// real inputs is multiplied by 3 and shifted by 1, so 7 becomes 10.5 and rounds to 11. The order
// matters because every step rounds and saturates.
const char kInt8PoolOracle[] = R"PY(
def rround(v, s, mode):
    if s <= 0:
        return v
    q = v >> s
    r = v - (q << s)
    h = 1 << (s - 1)
    odd = (q & 1) == 1
    up = {0: (r > h) | ((r == h) & odd), 5: r >= h}[mode]
    return q + up.astype(np.int64)

def factor(x):
    # The average tables' rule: largest shift whose rounded multiplier fits
    # a byte, then halved while even.
    if x <= 0:
        return 1, 0
    mult = lambda e: int(np.floor(2.0 ** e / x + 0.5))
    e = 0
    while mult(e + 1) <= 255:
        e += 1
    m = mult(e)
    while m % 2 == 0 and e > 0:
        m //= 2
        e -= 1
    return m, e

def valid(p, st, before, k, ext):
    start = p * st - before
    return min(start + k, ext) - max(start, 0)

f32 = np.float32
fails = []
for d in sorted(x for x in os.listdir('.') if x.startswith('case')):
    p = params(d)
    N, C, D, H, W = p['N'], p['C'], p['D'], p['H'], p['W']
    x = np.fromfile(os.path.join(d, 'x.i64'), np.int64).reshape(N, C, D, H, W)
    k = [p['kd'], p['kh'], p['kw']]; s = [p['sd'], p['sh'], p['sw']]
    out = [p['od'], p['oh'], p['ow']]; ext = [D, H, W]
    before = [p['pf'], p['pt'], p['pl']]; given = [p['pbk'], p['pb'], p['pr']]
    eff = [max(0, (out[i] - 1) * s[i] + k[i] - ext[i] - before[i]) for i in range(3)]
    after = [max(given[i], eff[i]) for i in range(3)]
    op, mode = p['op'], p['mode']
    lo, hi = (-128, 127) if p['out_signed'] else (0, 255)
    pw = ((0, 0), (0, 0)) + tuple((before[i], after[i]) for i in range(3))
    fill = (-128 if p['in_signed'] else 0) if op == 0 else 0
    xp = np.pad(x, pw, constant_values=fill)
    win = np.zeros((N, C) + tuple(out) + tuple(k), np.int64)
    for a in range(out[0]):
        for b in range(out[1]):
            for c in range(out[2]):
                win[:, :, a, b, c] = xp[:, :, a * s[0]:a * s[0] + k[0], b * s[1]:b * s[1] + k[1],
                                        c * s[2]:c * s[2] + k[2]]
    win = win.reshape(N, C, out[0], out[1], out[2], -1)
    # Windows over no input plane give 0.
    dvalid = np.array([valid(a, s[0], before[0], k[0], D) for a in range(out[0])])
    empty = (dvalid <= 0)[None, None, :, None, None]
    if op == 0:
        r = win.max(axis=-1)
    else:
        sums = win.sum(axis=-1)
        if op == 1:
            kk = k[1] * k[2]
            m, e = (p['mult'] & 255, p['shift'] & 255) if (p['mult'] or p['shift']) else (
                factor(kk) if kk <= 255 else (1, int(np.floor(np.log2(kk) + 0.5))))
            # The pooling command rounds its shift half up.
            r = np.clip(rround(sums * m, e, 5), lo, hi)
            if mode != 0:
                for ax in (1, 2):
                    for q in range(out[ax]):
                        v = valid(q, s[ax], before[ax], k[ax], ext[ax])
                        if v != k[ax] and v > 0:
                            m2, e2 = factor(v)
                            sl = [slice(None)] * 5
                            sl[2 + ax] = q
                            r[tuple(sl)] = np.clip(rround(r[tuple(sl)] * ((k[ax] * m2) & 65535), e2, 5), lo, hi)
        elif op == 2:
            f = sums.astype(f32) * f32(1.0 / (k[0] * k[1] * k[2]))
            for ax in range(3):
                for q in range(out[ax]):
                    v = valid(q, s[ax], before[ax], k[ax], ext[ax])
                    fac = None
                    if mode == 1 and v != k[ax] and v > 0:
                        fac = f32(f32(k[ax]) / f32(v))
                    if mode == 0 and q == out[ax] - 1 and eff[ax] > given[ax] and k[ax] - (eff[ax] - given[ax]) > 0:
                        fac = f32(f32(k[ax]) / f32(k[ax] - (eff[ax] - given[ax])))
                    if fac is not None:
                        sl = [slice(None)] * 5
                        sl[2 + ax] = q
                        f[tuple(sl)] = f[tuple(sl)] * fac
            rm = p['round']
            if rm == 5:
                r = np.floor(f + f32(0.5))
            elif rm == 6:
                r = np.ceil(f - f32(0.5))
            else:
                r = np.sign(f) * np.floor(np.abs(f) + f32(0.5))
            r = np.clip(r.astype(np.int64), lo, hi)
        elif op == 3:
            z = (sums.astype(f32) * f32(p['scale1e6'] / 1e6)) + f32(p['offset1e6'] / 1e6)
            r = np.clip((np.sign(z) * np.floor(np.abs(z) + f32(0.5))).astype(np.int64), lo, hi)
        elif k[0] <= 1 and s[0] <= 1 and before[0] == 0 and given[0] == 0:
            r = np.clip(sums, lo, hi)
        else:
            # The 3-D form accumulates the saturated sum of each depth plane
            # in the input type, saturating after every addition.
            planes = win.reshape(N, C, out[0], out[1], out[2], k[0], -1).sum(axis=-1)
            r = np.zeros_like(sums)
            for q in range(k[0]):
                r = np.clip(r + np.clip(planes[..., q], lo, hi), lo, hi)
    r = np.where(empty, 0, r)
    if p['relu']:
        r = np.maximum(r, 0)
        if p['limit'] > 0:
            r = np.minimum(r, p['limit'])
    want = r.ravel()
    got = np.fromfile(os.path.join(d, 'got.i64'), np.int64)
    name = open(os.path.join(d, 'name.txt')).read()
    if got.size != want.size:
        fails.append('%s: %d results, oracle %d' % (name, got.size, want.size))
    elif (got != want).any():
        i = int(np.argmax(got != want))
        fails.append('%s: %d of %d differ; first at %d: C model %d, numpy %d'
                     % (name, int((got != want).sum()), got.size, i, got[i], want[i]))
open('fails.txt', 'w').write('\n'.join(fails))
)PY";

Ints run_int8_case(const Int8PoolCase& c, const Ints& x) {
  // Device planes: depth outer, batch inner.
  Vals xv(x.begin(), x.end());
  // depth_outer works on Vals, so the integers take a detour through floating point; 8-bit values
  // survive it exactly.
  const Vals xd = depth_outer(xv, c.N, c.C, c.D, c.H * c.W, true);
  put_ints(IN, dim4{c.D * c.N, c.C, c.H, c.W}, 0, c.in_t, Ints(xd.begin(), xd.end()));
  if (c.via_entry) {
    pooling_local_spec_t p{};
    p.buffer_addr = static_cast<int32_t>(BUF);
    pooling_common_spec_t& cm = p.common;
    cm.kh = c.k[1];
    cm.kw = c.k[2];
    // Elements 0 and 1 are the depth pads and have no counterpart in the 2-D parameters.
    cm.pad_h_t = c.pad[2];
    cm.pad_h_b = c.pad[3];
    cm.pad_w_l = c.pad[4];
    cm.pad_w_r = c.pad[5];
    cm.stride_h = c.s[1];
    cm.stride_w = c.s[2];
    cm.dh = cm.dw = 1;
    cm.is_avg_pool = c.op != 0;
    cm.avg_pooling_mode = c.mode;
    cm.if_relu = c.relu;
    cm.relu_limit = static_cast<float>(c.limit);
    // Maps op to the quantisation mode: 0 and 1 give 0, 2 gives 1, and both 3 and 4 give 2. The
    // last two are told apart by quant_flag below.
    cm.quant_mode = c.op == 2 ? 1 : c.op >= 3 ? 2 : 0;
    cm.quant_mode_not_1 = cm.quant_mode == 1 ? 0 : 1;
    // These two fields carry the explicit multiplier and shift. When both are 0 the oracle expects
    // the factors derived from the kernel area instead.
    cm.reserved0 = c.mult;
    cm.reserved1 = c.shift;
    // Set when the sums are to be requantised with scale and offset; when clear under quant_mode
    // 2, the sums are just saturated.
    cm.quant_flag = c.op == 3;
    cm.quant_scale = c.scale;
    cm.quant_offset = c.offset;
    local_tensor_spec in{}, out{};
    in.addr = IN;
    in.dtype = wq_of(c.in_t);
    in.dims = 4;
    const int ishape[4] = {c.N, c.C, c.H, c.W}, oshape[4] = {c.N, c.C, c.out[1], c.out[2]};
    std::copy(ishape, ishape + 4, in.shape);
    out.addr = OUT;
    out.dtype = wq_of(c.out_t);
    out.dims = 4;
    std::copy(oshape, oshape + 4, out.shape);
    // Always an unsplit section; the 8-bit cases do not cover slicing.
    local_sec_info sec{};
    sec.n_slice = sec.out_n_slice = c.N;
    sec.d_slice = 1;
    sec.h_slice = c.H;
    sec.w_slice = c.W;
    sec.out_h_slice = c.out[1];
    sec.out_w_slice = c.out[2];
    api_pooling_local(&sec, &in, &out, &p);
  } else {
    const int32_t shape[5] = {c.N, c.C, c.D, c.H, c.W};
    const int32_t dil[3] = {1, 1, 1};
    // The quantisation mode sent for max pooling is 2 as well; the final check in this file shows
    // that max accepts even 0 there. For op 4 the requantisation flag is false and scale and
    // offset are passed but unused by the oracle.
    nodechip_pool3d_local_fix8b(IN, OUT, BUF, shape, c.out[0], c.out[1], c.out[2], c.k, c.s, dil,
                                c.pad, c.op != 0, c.mode, c.round, c.relu, c.limit, c.in_t,
                                c.out_t, c.op == 2 ? 1 : 2, c.op == 3, c.scale, c.offset);
  }
  // Read in the output type, so the sign of the bytes follows out_t and not in_t.
  const Ints got = get_ints(OUT, dim4{c.out[0] * c.N, c.C, c.out[1], c.out[2]}, c.out_t);
  const Vals gv = depth_outer(Vals(got.begin(), got.end()), c.N, c.C, c.out[0],
                              c.out[1] * c.out[2], false);
  return Ints(gv.begin(), gv.end());
}

// Results are compared without any tolerance. The oracle is written in NumPy alone, so unlike the
// float tests this one does not need torch.
TEST_F(PoolingLocalSim, Int8PoolingMatchesTheTranscription) {
  REQUIRE_NUMPY();
  // Only fills the round field in cases where it does not decide the expected result; the two 3-D
  // mean cases name their own rounding.
  const ROUND_MODE away = RM_HALF_AWAY_FROM_ZERO;
  // The pairs in the names are multiplier and shift: 15x15 is 225 elements, for which the rule
  // gives 146 at shift 15, halved to (73, 14), while 256 elements exceed a byte and use (1, 8).
  // The window sizes of the requantised sums straddle the 16-bit range: 256 * 255 = 65280 and 256
  // * -128 = -32768 still fit, but 270 * 255 = 68850 does not.
  const std::vector<Int8PoolCase> cases = {
      {"INT8 max 3x3 stride 2 pad 1, ceil extra pad", true, 2, 3, 1, 8, 8, {1, 3, 3}, {1, 2, 2},
       {0, 0, 1, 1, 1, 1}, {1, 5, 5}, 0, 0, DT_INT8, DT_INT8, away, 0, 0, 0, 0, false, 0},
      {"UINT8 max 2x2, 70 channels", true, 1, 70, 1, 6, 6, {1, 2, 2}, {1, 2, 2},
       {0, 0, 0, 0, 0, 0}, {1, 3, 3}, 0, 0, DT_UINT8, DT_UINT8, away, 0, 0, 0, 0, false, 0},
      {"INT8 avg 2x2 (1, 2)", true, 1, 3, 1, 6, 6, {1, 2, 2}, {1, 2, 2}, {0, 0, 0, 0, 0, 0},
       {1, 3, 3}, 1, 0, DT_INT8, DT_INT8, away, 0, 0, 0, 0, false, 0},
      {"INT8 avg 3x3 pad 1, padding not counted", true, 2, 3, 1, 6, 6, {1, 3, 3}, {1, 2, 2},
       {0, 0, 1, 1, 1, 1}, {1, 3, 3}, 1, 1, DT_INT8, DT_INT8, away, 0, 0, 0, 0, false, 0},
      {"UINT8 avg 3x3 ceil extra pad, padding not counted", true, 1, 4, 1, 8, 7, {1, 3, 3},
       {1, 2, 2}, {0, 0, 0, 0, 0, 0}, {1, 4, 3}, 1, 1, DT_UINT8, DT_UINT8, away, 0, 0, 0, 0,
       false, 0},
      {"INT8 avg 15x15 (73, 14)", true, 1, 2, 1, 15, 15, {1, 15, 15}, {1, 1, 1},
       {0, 0, 0, 0, 0, 0}, {1, 1, 1}, 1, 0, DT_INT8, DT_INT8, away, 0, 0, 0, 0, false, 0},
      {"UINT8 avg 16x15: no table entry, the rule", true, 1, 2, 1, 16, 15, {1, 16, 15},
       {1, 1, 1}, {0, 0, 0, 0, 0, 0}, {1, 1, 1}, 1, 0, DT_UINT8, DT_UINT8, away, 0, 0, 0, 0,
       false, 0},
      {"INT8 avg 16x16 (1, 8)", true, 1, 3, 1, 16, 16, {1, 16, 16}, {1, 1, 1}, {0, 0, 0, 0, 0, 0},
       {1, 1, 1}, 1, 0, DT_INT8, DT_INT8, away, 0, 0, 0, 0, false, 0},
      {"INT8 avg explicit multiplier 3, shift 3", true, 1, 2, 1, 4, 4, {1, 2, 2}, {1, 2, 2},
       {0, 0, 0, 0, 0, 0}, {1, 2, 2}, 1, 0, DT_INT8, DT_INT8, away, 3, 3, 0, 0, false, 0},
      {"INT8 quant mode 1 through the folded 3-D form, padding not counted, ReLU 20", true, 2, 3,
       1, 7, 7, {1, 3, 3}, {1, 2, 2}, {0, 0, 1, 1, 1, 1}, {1, 4, 4}, 2, 1, DT_INT8, DT_INT8, away,
       0, 0, 0, 0, true, 20},
      {"UINT8 quant mode 2 requantised, 16-bit sums", true, 1, 3, 1, 8, 8, {1, 16, 16},
       {1, 1, 1}, {0, 0, 4, 4, 4, 4}, {1, 1, 1}, 3, 0, DT_UINT8, DT_UINT8, away, 0, 0, 0.004f,
       3.f, false, 0},
      {"INT8 quant mode 2 saturated sums", true, 1, 3, 1, 5, 5, {1, 2, 2}, {1, 1, 1},
       {0, 0, 0, 0, 0, 0}, {1, 4, 4}, 4, 0, DT_INT8, DT_INT8, away, 0, 0, 0, 0, false, 0},
      {"3-D max kd 3 front pad 1", false, 2, 3, 4, 4, 4, {3, 2, 2}, {1, 2, 2}, {1, 1, 0, 0, 0, 0},
       {4, 2, 2}, 0, 0, DT_INT8, DT_INT8, away, 0, 0, 0, 0, false, 0},
      {"3-D mean half up, padding not counted", false, 2, 3, 3, 5, 5, {3, 3, 3}, {1, 2, 2},
       {1, 1, 1, 1, 1, 1}, {3, 3, 3}, 2, 1, DT_INT8, DT_INT8, ROUND_HALF_UP, 0, 0, 0, 0, false,
       0},
      {"3-D mean half down, padding counted, a window in the back pad", false, 1, 4, 2, 4, 4,
       {2, 2, 2}, {2, 2, 2}, {0, 2, 0, 1, 0, 1}, {2, 3, 3}, 2, 0, DT_UINT8, DT_UINT8,
       ROUND_HALF_DOWN, 0, 0, 0, 0, false, 0},
      {"3-D requantised sums of 4x8x8 = 256 (16-bit)", false, 1, 2, 4, 8, 8, {4, 8, 8},
       {1, 1, 1}, {0, 0, 0, 0, 0, 0}, {1, 1, 1}, 3, 0, DT_INT8, DT_INT8, away, 0, 0, 0.01f,
       -2.f, false, 0},
      {"3-D requantised sums of 3x10x9 = 270 (32-bit)", false, 1, 2, 3, 10, 9, {3, 10, 9},
       {1, 1, 1}, {0, 0, 0, 0, 0, 0}, {1, 1, 1}, 3, 0, DT_UINT8, DT_UINT8, away, 0, 0, 0.003f,
       1.f, false, 0},
      {"3-D saturated sums in dilation-free depth windows", false, 1, 3, 3, 4, 4, {2, 2, 2},
       {1, 2, 2}, {0, 0, 0, 0, 0, 0}, {2, 2, 2}, 4, 0, DT_INT8, DT_INT8, away, 0, 0, 0, 0, true, 0},
  };
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  // One generator feeds all cases in turn, so a case inserted in the middle changes the data of
  // those after it, while one appended at the end does not.
  std::mt19937 rng(1408);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Int8PoolCase& c = cases[i];
    const std::string cd = oracle_case_dir(static_cast<int>(i));
    ASSERT_EQ(0, system(("mkdir -p '" + dir.path(cd) + "'").c_str()));
    const bool sign = c.in_t == DT_INT8;
    // Uses the full range of the type, both ends included, so that saturation and the asymmetric
    // -128 are exercised.
    std::uniform_int_distribution<int> u(sign ? -128 : 0, sign ? 127 : 255);
    Ints x(static_cast<size_t>(c.N) * c.C * c.D * c.H * c.W);
    for (auto& v : x) v = u(rng);
    const Ints got = run_int8_case(c, x);
    dir.write(cd + "x.i64", x);
    dir.write(cd + "got.i64", got);
    dir.write_text(cd + "name.txt", c.name);
    // The entry rounds quant-mode-1 means half away from zero.
    const int round = c.via_entry ? 1 : static_cast<int>(c.round);
    // The script takes round 5 as half up, 6 as half down and any other number as half away from
    // zero: -2.5 becomes -2, -3 and -3, and 2.5 becomes 3, 2 and 3. Since c.round is written as
    // its plain enum number, the two have to stay in step. Scale and offset are rounded to
    // millionths, so finer values in a case would reach the oracle changed.
    std::ostringstream ps;
    ps << "N " << c.N << "\nC " << c.C << "\nD " << c.D << "\nH " << c.H << "\nW " << c.W
       << "\nkd " << c.k[0] << "\nkh " << c.k[1] << "\nkw " << c.k[2] << "\nsd " << c.s[0]
       << "\nsh " << c.s[1] << "\nsw " << c.s[2] << "\npf " << c.pad[0] << "\npbk " << c.pad[1]
       << "\npt " << c.pad[2] << "\npb " << c.pad[3] << "\npl " << c.pad[4] << "\npr "
       << c.pad[5] << "\nod " << c.out[0] << "\noh " << c.out[1] << "\now " << c.out[2]
       << "\nop " << c.op << "\nmode " << c.mode << "\nin_signed " << sign << "\nout_signed "
       << (c.out_t == DT_INT8) << "\nround " << round << "\nmult " << c.mult << "\nshift "
       << c.shift << "\nscale1e6 " << std::lround(c.scale * 1e6) << "\noffset1e6 "
       << std::lround(c.offset * 1e6) << "\nrelu " << c.relu << "\nlimit " << c.limit << "\n";
    dir.write_text(cd + "params.txt", ps.str());
  }
  ASSERT_TRUE(dir.run(kInt8PoolOracle)) << "the oracle failed";
  const std::vector<char> text = dir.read<char>("fails.txt");
  EXPECT_EQ("", std::string(text.begin(), text.end()));
}

// Fatal paths of the pooling entry and the 8-bit kernels.
TEST_F(PoolingLocalSim, Int8PoolingChecks) {
  // A valid small 3-D layer shared by the kernel checks, so that each call below breaks one
  // condition only.
  const int32_t shape[5] = {1, 2, 3, 4, 4}, dil[3] = {1, 1, 1}, pads[6] = {0, 0, 0, 0, 0, 0};
  const int32_t k3[3] = {2, 2, 2}, k1[3] = {1, 2, 2}, s1[3] = {1, 1, 1};
  // The ceil-mode extra pad of the whole INT8 layer must stay below 16.
  auto run_entry = [](int out_h) {
    pooling_local_spec_t p{};
    p.common.kh = p.common.kw = 2;
    p.common.stride_h = p.common.stride_w = 1;
    p.common.dh = p.common.dw = 1;
    local_tensor_spec in{}, out{};
    in.addr = IN;
    in.dtype = 2;  // INT8
    in.dims = 4;
    // A 4-high input with kernel 2 and stride 1 has 3 natural output rows, and each further row
    // needs one more row of padding: out_h 3 + e asks for an extra pad of e.
    const int ishape[4] = {1, 2, 4, 4}, oshape[4] = {1, 2, out_h, 3};
    std::copy(ishape, ishape + 4, in.shape);
    // Copies type and rank from the input; address and shape must be replaced afterwards, or the
    // output would lie on top of the input.
    out = in;
    out.addr = OUT;
    std::copy(oshape, oshape + 4, out.shape);
    local_sec_info sec{};
    sec.n_slice = sec.out_n_slice = 1;
    sec.d_slice = 1;
    sec.h_slice = sec.w_slice = 4;
    sec.out_h_slice = out_h;
    sec.out_w_slice = 3;
    api_pooling_local(&sec, &in, &out, &p);
  };
  // The call ends the process, so it runs in a child, and both the exit status and the printed
  // message are matched. This check and the kernels' own assertions leave with different statuses.
  EXPECT_EXIT(IN_CHILD(run_entry(3 + 16)), testing::ExitedWithCode(kAssertStatus),
              "get_extra_pad: [0-9]+: delta < 16\n.*ASSERT info: none.");
  // Runs in the test process itself, so a check that fires here would end the whole program. Only
  // the return of the call is tested, not the pooled values.
  run_entry(3 + 15);  // the largest extra pad passes
  // A 17x17 window has 289 elements, too many for a byte multiplier, and is no power of two:
  // log2(289) is about 8.17, which is 0.17 from the nearest integer and thus over the asserted
  // 0.1. A 16x16 window gives exactly 8 and passes.
  const dim4 ishape{1, 2, 17, 17}, oshape{1, 2, 1, 1};
  EXPECT_EXIT(IN_CHILD(nodechip_pooling_fix8b_local(IN, OUT, &ishape, &oshape, 17, 17, 0, 0, 0, 0, 1,
                                                    1, 1, 1, 1, 0, 0, 0, 0, DT_INT8, DT_INT8,
                                                    ROUND_HALF_UP)),
              testing::ExitedWithCode(233),
              "nodechip_pooling_fix8b_local: Assertion \"fabs\\(x - floor\\(x \\+ 0.5\\)\\) < 0.1\"");
  // The geometry is valid (depth 3 with kernel 2 gives 2 planes, 4 with kernel 2 gives 3), which
  // leaves the quantisation mode 0 as the reason for the exit.
  EXPECT_EXIT(IN_CHILD(nodechip_pool3d_local_fix8b(IN, OUT, BUF, shape, 2, 3, 3, k3, s1, dil, pads,
                                                   true, 0, ROUND_HALF_UP, false, 0, DT_INT8,
                                                   DT_INT8, 0, false, 0.f, 0.f)),
              testing::ExitedWithCode(233),
              "nodechip_pool3d_local_fix8b: Assertion \"avg_pool_quant_mode == 1 \\|\\| "
              "avg_pool_quant_mode == 2\"");
  // With a depth kernel of 1 the message comes from the 2-D kernel, which shows that the 3-D call
  // hands such a layer on. The differing types are what stops it; quantisation mode 0 is no
  // obstacle, as the check above applies to averages.
  EXPECT_EXIT(IN_CHILD(nodechip_pool3d_local_fix8b(IN, OUT, BUF, shape, 3, 3, 3, k1, s1, dil, pads,
                                                   false, 0, ROUND_HALF_UP, false, 0, DT_INT8,
                                                   DT_UINT8, 0, false, 0.f, 0.f)),
              testing::ExitedWithCode(233),
              "nodechip_pool2d_local_fix8b: Assertion \"in_dtype == out_dtype && \"max pool "
              "output_dtype must be same with input_dtype\"\"");
}

}  // namespace
