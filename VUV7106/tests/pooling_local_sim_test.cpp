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

constexpr uint32_t IN = 0x0, OUT = 0x20000, BUF = 0x30000;

struct Range {
  int first, count;  // output rows (or columns) of one slice
};

struct PoolCase {
  const char* name;
  int N, C, H, W, kh, kw, sh, sw, ph, pw;
  bool ceil, avg;
  int mode;  // average count mode
  data_type_t dt;
  bool relu;
  float limit;
  bool split_w;
  std::vector<Range> slices;  // empty: the whole layer in one slice
};

int pooled_extent(int in, int pad, int k, int s, bool ceil) {
  const int span = in + 2 * pad - k;
  int out = (ceil ? (span + s - 1) / s : span / s) + 1;
  // As PyTorch: the last window must start inside the input or its left pad.
  if (ceil && (out - 1) * s >= in + pad) --out;
  return out;
}

// Runs every slice of the case through api_pooling_local; returns the whole
// output (n, c, oh, ow).
Vals run_case(const PoolCase& c, const Vals& x) {
  const int OH = pooled_extent(c.H, c.ph, c.kh, c.sh, c.ceil);
  const int OW = pooled_extent(c.W, c.pw, c.kw, c.sw, c.ceil);
  pooling_local_spec_t p{};
  p.buffer_addr = static_cast<int32_t>(BUF);
  pooling_common_spec_t& cm = p.common;
  cm.kh = c.kh;
  cm.kw = c.kw;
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
  cm.quant_mode_not_1 = 1;
  local_tensor_spec in{}, out{};
  in.addr = IN;
  in.dtype = wq_of(c.dt);
  in.dims = 4;
  const int ishape[4] = {c.N, c.C, c.H, c.W}, oshape[4] = {c.N, c.C, OH, OW};
  std::copy(ishape, ishape + 4, in.shape);
  out.addr = OUT;
  out.dtype = in.dtype;
  out.dims = 4;
  std::copy(oshape, oshape + 4, out.shape);

  const int full_out = c.split_w ? OW : OH, full_in = c.split_w ? c.W : c.H;
  const int k = c.split_w ? c.kw : c.kh, s = c.split_w ? c.sw : c.sh, pad = c.split_w ? c.pw : c.ph;
  std::vector<Range> slices = c.slices;
  if (slices.empty()) slices.push_back({0, full_out});
  Vals whole(static_cast<size_t>(c.N) * c.C * OH * OW, NAN);
  for (const Range& r : slices) {
    // The input rows the slice's windows read, within the padded input.
    const int idx = r.first * s - pad;
    const int end = std::min((r.first + r.count - 1) * s - pad + k, full_in + pad);
    const int lo = std::max(idx, 0), hi = std::min(end, full_in);
    const int rows = c.split_w ? c.H : hi - lo, cols = c.split_w ? hi - lo : c.W;
    Vals xs(static_cast<size_t>(c.N) * c.C * rows * cols);
    for (int n = 0; n < c.N * c.C; ++n)
      for (int y = 0; y < rows; ++y)
        for (int z = 0; z < cols; ++z)
          xs[(static_cast<size_t>(n) * rows + y) * cols + z] =
              x[(static_cast<size_t>(n) * c.H + y + (c.split_w ? 0 : lo)) * c.W + z +
                (c.split_w ? lo : 0)];
    put(IN, dim4{c.N, c.C, rows, cols}, 0, c.dt, xs);
    local_sec_info sec{};
    sec.n_slice = sec.out_n_slice = c.N;
    sec.d_slice = 1;
    sec.h_slice = c.H;
    sec.out_h_slice = OH;
    sec.w_slice = c.W;
    sec.out_w_slice = OW;
    if (!c.slices.empty()) {
      if (c.split_w) {
        sec.is_w_split = 1;
        sec.w_idx = idx;
        sec.w_slice = end - idx;
        sec.out_w_idx = r.first;
        sec.out_w_slice = r.count;
      } else {
        sec.is_h_split = 1;
        sec.h_idx = idx;
        sec.h_slice = end - idx;
        sec.out_h_idx = r.first;
        sec.out_h_slice = r.count;
      }
    }
    api_pooling_local(&sec, &in, &out, &p);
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

class PoolingLocalSim : public testing::Test {
 protected:
  void SetUp() override {
    ensure_cmodel();
    set_cur_nodechip_idx(0);
    reset_kernel_node();
  }
  void TearDown() override { reset_kernel_node(); }

  void run_cases(const std::vector<PoolCase>& cases) {
    REQUIRE_NUMPY();
    if (!python_torch_available()) GTEST_SKIP() << "torch is not available for " QY_TEST_PYTHON;
    OracleDir dir;
    ASSERT_TRUE(dir.ok());
    std::mt19937 rng(53);
    for (size_t i = 0; i < cases.size(); ++i) {
      const PoolCase& c = cases[i];
      const std::string cd = oracle_case_dir(static_cast<int>(i));
      ASSERT_EQ(0, system(("mkdir -p '" + dir.path(cd) + "'").c_str()));
      const Vals x = rand_vals(rng, static_cast<size_t>(c.N) * c.C * c.H * c.W, -2, 2, c.dt);
      const Vals got = run_case(c, x);
      dir.write(cd + "x.f64", x);
      dir.write(cd + "got.f64", got);
      dir.write_text(cd + "name.txt", c.name);
      // Max pooling picks an input value: exact. Averages: the scale and the
      // count factors are rounded to the type, and so is every partial sum.
      const int tol = !c.avg ? 0 : c.dt == DT_FP32 ? 30 : c.dt == DT_FP16 ? 6000 : 50000;
      std::ostringstream ps;
      ps << "N " << c.N << "\nC " << c.C << "\nH " << c.H << "\nW " << c.W << "\nkh " << c.kh
         << "\nkw " << c.kw << "\nsh " << c.sh << "\nsw " << c.sw << "\nph " << c.ph << "\npw "
         << c.pw << "\nceil " << c.ceil << "\navg " << c.avg << "\nmode " << c.mode << "\nrelu "
         << c.relu << "\nlimit1000 " << static_cast<int>(std::lround(c.limit * 1000))
         << "\ntol1e6 " << tol << "\n";
      dir.write_text(cd + "params.txt", ps.str());
    }
    ASSERT_TRUE(dir.run(kPoolOracle)) << "the oracle failed";
    const std::vector<char> text = dir.read<char>("fails.txt");
    EXPECT_EQ("", std::string(text.begin(), text.end()));
  }
};

TEST_F(PoolingLocalSim, FloatPoolingMatchesTorch) {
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

}  // namespace
