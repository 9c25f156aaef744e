// The local transposed-convolution entry and its float kernel on the C
// model: each layer is cut into output-row slices, each slice's input rows
// and the pads its stride-1 convolution sees go through
// backend_api_deconv_local, and the slices put together must equal
// PyTorch's conv_transpose2d of the whole layer within float tolerance.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "backend_test_util.h"
#include "conv_mm_test_util.h"
#include "conv_param_records.h"
#include "kernel_test_util.h"
#include "local_sim_test_util.h"
#include "tpu_kernel.h"

extern "C" int backend_api_deconv_local(const void* param, int param_size, cmd_id_node* node);

namespace {

constexpr uint32_t IN = 0x0, OUT = 0x10000, WT = 0x20000, BIAS = 0x30000, BUF = 0x31000;

struct DeconvCase {
  const char* name;
  int N, IC, H, W, OC, groups, kh, kw, sh, sw, dh, dw;
  int pt, pb, pl, pr, oph, opw;  // PyTorch's padding and output padding
  bool bias, relu;
  float limit;
  data_type_t in_t, out_t;
  std::vector<int> cuts;  // output rows where a new slice starts (besides 0)
};

struct Extent {
  int out, pad0_c;  // output size; leading pad of the stride-1 convolution
};
Extent extent(int in, int k, int d, int s, int p0, int p1, int op) {
  const int dk = (k - 1) * d + 1;
  return {(in - 1) * s + dk - p0 - p1 + op, dk - 1 - p0};
}

// Input rows and pads of the stride-1 convolution for output rows [r0, r1).
struct RowWindow {
  int first, count, pad0, pad1;
};
RowWindow row_window(int r0, int r1, int pc, int dk, int s, int in) {
  const int a = r0 - pc, e = r1 - 1 - pc + dk, ins = (in - 1) * s + 1;
  RowWindow w{};
  w.pad0 = a < 0 ? -a : (a + s - 1) / s * s - a;
  w.first = a <= 0 ? 0 : (a + s - 1) / s;
  int end;
  if (e > ins) {
    w.pad1 = e - ins;
    end = in;
  } else {
    w.pad1 = (e - 1) % s;
    end = (e - 1) / s + 1;
  }
  w.count = end - w.first;
  return w;
}

Vals run_case(const DeconvCase& c, const Vals& x, const Vals& w, const Vals& b) {
  const Extent eh = extent(c.H, c.kh, c.dh, c.sh, c.pt, c.pb, c.oph);
  const Extent ew = extent(c.W, c.kw, c.dw, c.sw, c.pl, c.pr, c.opw);
  const int OH = eh.out, OW = ew.out;
  const int icg = c.IC / c.groups, ocg = c.OC / c.groups, khw = c.kh * c.kw;
  const bool depthwise = c.groups > 1 && c.groups == c.IC && c.IC == c.OC;
  // Weights per output channel: ic_per_group by kh by kw as PyTorch holds
  // them (the engine rotates); 16-bit types in runs of 32 input channels.
  const int lanes = (icg + 31) / 32;
  Vals raw(static_cast<size_t>(c.OC) * (c.in_t == DT_FP32 || depthwise ? icg * khw : lanes * khw * 32),
           0.0);
  for (int oo = 0; oo < c.OC; ++oo)
    for (int i = 0; i < icg; ++i)
      for (int q = 0; q < khw; ++q) {
        const int g = oo / ocg, ci = g * icg + i;
        const double v = w[(static_cast<size_t>(ci) * ocg + oo % ocg) * khw + q];
        if (c.in_t == DT_FP32 || depthwise)
          raw[(static_cast<size_t>(oo) * icg + i) * khw + q] = v;
        else
          raw[((static_cast<size_t>(oo) * lanes + i / 32) * khw + q) * 32 + i % 32] = v;
      }
  if (c.in_t == DT_FP32 || depthwise)
    put(WT, dim4{1, c.OC, 1, icg * khw}, 1, c.in_t, raw);
  else
    put(WT, dim4{1, c.OC, lanes * khw, 32}, 0, c.in_t, raw);
  if (c.bias) put(BIAS, dim4{1, c.OC, 1, 1}, 1, DT_FP32, b);

  std::vector<int> cuts = c.cuts;
  cuts.insert(cuts.begin(), 0);
  cuts.push_back(OH);
  Vals whole(static_cast<size_t>(c.N) * c.OC * OH * OW, NAN);
  for (size_t k = 0; k + 1 < cuts.size(); ++k) {
    const int r0 = cuts[k], r1 = cuts[k + 1];
    const RowWindow rw = row_window(r0, r1, eh.pad0_c, (c.kh - 1) * c.dh + 1, c.sh, c.H);
    Vals xs(static_cast<size_t>(c.N) * c.IC * rw.count * c.W);
    for (int n = 0; n < c.N; ++n)
      for (int ch = 0; ch < c.IC; ++ch)
        for (int y = 0; y < rw.count; ++y)
          for (int z = 0; z < c.W; ++z)
            xs[((static_cast<size_t>(n) * c.IC + ch) * rw.count + y) * c.W + z] =
                x[((static_cast<size_t>(n) * c.IC + ch) * c.H + rw.first + y) * c.W + z];
    put(IN, dim4{c.N, c.IC, rw.count, c.W}, 0, c.in_t, xs);
    deconv_local_param_t p;
    std::memset(&p, 0, sizeof(p));
    p.input_addr = IN;
    p.weight_addr = WT;
    p.bias_addr = c.bias ? BIAS : 0;
    p.buffer_addr = BUF;
    p.output_addr = OUT;
    const int shape[4] = {c.N, c.IC, rw.count, c.W};
    std::memcpy(p.input_slice, shape, sizeof(shape));
    p.groups = c.groups;
    p.output_c = c.OC;
    p.kh = c.kh, p.kw = c.kw, p.stride_h = c.sh, p.stride_w = c.sw, p.dh = c.dh, p.dw = c.dw;
    const int dkw = (c.kw - 1) * c.dw + 1;
    p.pad_h_t = rw.pad0, p.pad_h_b = rw.pad1;
    p.pad_w_l = ew.pad0_c, p.pad_w_r = dkw - 1 - c.pr + c.opw;
    p.has_bias = c.bias;
    p.input_dtype = p.weight_dtype = wq_of(c.in_t);
    p.bias_dtype = 0;  // FP32
    p.output_dtype = wq_of(c.out_t);
    p.if_relu = c.relu;
    p.relu_limit = c.limit;
    cmd_id_node node{};
    EXPECT_EQ(0, backend_api_deconv_local(&p, sizeof(p), &node)) << c.name;
    const int oh = r1 - r0;
    const Vals r = get(OUT, dim4{c.N, c.OC, oh, OW}, c.out_t);
    for (int n = 0; n < c.N; ++n)
      for (int ch = 0; ch < c.OC; ++ch)
        for (int y = 0; y < oh; ++y)
          for (int z = 0; z < OW; ++z)
            whole[((static_cast<size_t>(n) * c.OC + ch) * OH + r0 + y) * OW + z] =
                r[((static_cast<size_t>(n) * c.OC + ch) * oh + y) * OW + z];
  }
  return whole;
}

// The local kernel clamps only together with ReLU.
const char kOracle[] = R"PY(
import torch
import torch.nn.functional as F
fails = []
for d in sorted(x for x in os.listdir('.') if x.startswith('case')):
    p = params(d)
    def arr(name):
        return np.fromfile(os.path.join(d, name + '.f64'), np.float64)
    N, IC, H, W, OC, G = p['N'], p['IC'], p['H'], p['W'], p['OC'], p['G']
    x = torch.from_numpy(arr('x').reshape(N, IC, H, W))
    w = torch.from_numpy(arr('w').reshape(IC, OC // G, p['kh'], p['kw']))
    b = torch.from_numpy(arr('b')) if p['bias'] else None
    def run(x, w, b):
        y = F.conv_transpose2d(x, w, b, (p['sh'], p['sw']), 0, (p['oph'], p['opw']), G, (p['dh'], p['dw']))
        return y[:, :, p['pt']:y.shape[2] - p['pb'], p['pl']:y.shape[3] - p['pr']]
    want = run(x, w, b)
    mag = run(x.abs(), w.abs(), b.abs() if b is not None else None)
    if p['relu']:
        want = want.clamp(min=0)
        if p['limit1000'] > 0:
            want = want.clamp(max=p['limit1000'] / 1000.0)
    want, mag = want.numpy().ravel(), mag.numpy().ravel()
    got = arr('got')
    tol = 2.0 ** -19 * mag + (2.0 ** -10 * abs(want) if p['fp16out'] else 0)
    bad = ~(np.abs(got - want) <= tol)
    if got.size != want.size:
        fails.append('%s: %d results, oracle %d' % (d, got.size, want.size))
    elif bad.any():
        i = int(np.argmax(bad))
        fails.append('%s: %d of %d differ; first at %d: C model %r, torch %r'
                     % (open(os.path.join(d, 'name.txt')).read(), int(bad.sum()), got.size, i,
                        got[i], want[i]))
open('fails.txt', 'w').write('\n'.join(fails))
)PY";

class DeconvLocalSim : public testing::Test {
 protected:
  void SetUp() override {
    ensure_cmodel();
    set_cur_nodechip_idx(0);
    reset_kernel_node();
  }
  void TearDown() override { reset_kernel_node(); }
};

TEST_F(DeconvLocalSim, FloatSlicesMatchTorch) {
  REQUIRE_NUMPY();
  if (!python_torch_available()) GTEST_SKIP() << "torch is not available for " QY_TEST_PYTHON;
  // clang-format off
  const std::vector<DeconvCase> cases = {
      // name                                       N  IC  H  W  OC  g kh kw sh sw dh dw pt pb pl pr oph opw bias relu limit in out cuts
      {"one channel, one group, not depthwise",       1, 1, 4, 5, 1, 1, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, true, false, 0.f, DT_FP32, DT_FP32, {}},
      {"4x4 stride 2 into 10x10, row slices",         2, 3, 5, 5, 4, 1, 4, 4, 2, 2, 1, 1, 1, 1, 1, 1, 0, 0, true, true, 0.f, DT_FP32, DT_FP32, {3, 4, 7}},
      {"stride 3x1, dilation 2, output pads",         1, 4, 4, 3, 5, 1, 3, 2, 3, 1, 2, 2, 2, 1, 0, 1, 2, 0, true, true, 6.f, DT_FP32, DT_FP32, {5}},
      {"clamp without relu is not applied",           1, 2, 3, 3, 3, 1, 2, 2, 2, 2, 1, 1, 0, 0, 0, 0, 0, 0, true, false, 0.25f, DT_FP32, DT_FP32, {}},
      {"depthwise 8 channels, row slices",            2, 8, 5, 4, 8, 8, 3, 3, 2, 2, 1, 1, 1, 1, 1, 0, 1, 1, true, true, 0.f, DT_FP32, DT_FP32, {4}},
      {"groups 3, FP32 read in place",                1, 6, 4, 4, 9, 3, 3, 2, 2, 1, 1, 1, 1, 0, 0, 1, 0, 0, true, false, 0.f, DT_FP32, DT_FP32, {2}},
      {"FP16 groups of 48, group 1 copied to NPU 0",  1, 96, 3, 4, 4, 2, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, true, true, 1.5f, DT_FP16, DT_FP16, {}},
      {"BF16 into FP32 without bias",                 2, 5, 4, 3, 70, 1, 2, 3, 2, 1, 1, 1, 0, 0, 1, 1, 0, 0, false, false, 0.f, DT_BFP16, DT_FP32, {3}},
  };
  // clang-format on
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  std::mt19937 rng(120);
  for (size_t i = 0; i < cases.size(); ++i) {
    const DeconvCase& c = cases[i];
    const std::string cd = oracle_case_dir(static_cast<int>(i));
    ASSERT_EQ(0, system(("mkdir -p '" + dir.path(cd) + "'").c_str()));
    const Vals x = rand_vals(rng, static_cast<size_t>(c.N) * c.IC * c.H * c.W, -2, 2, c.in_t);
    const Vals w = rand_vals(rng, static_cast<size_t>(c.IC) * (c.OC / c.groups) * c.kh * c.kw, -1,
                             1, c.in_t);
    const Vals b = rand_vals(rng, c.OC, -1, 1, DT_FP32);
    const Vals got = run_case(c, x, w, b);
    dir.write(cd + "x.f64", x);
    dir.write(cd + "w.f64", w);
    dir.write(cd + "b.f64", b);
    dir.write(cd + "got.f64", got);
    dir.write_text(cd + "name.txt", c.name);
    std::ostringstream ps;
    ps << "N " << c.N << "\nIC " << c.IC << "\nH " << c.H << "\nW " << c.W << "\nOC " << c.OC
       << "\nG " << c.groups << "\nkh " << c.kh << "\nkw " << c.kw << "\nsh " << c.sh << "\nsw "
       << c.sw << "\ndh " << c.dh << "\ndw " << c.dw << "\npt " << c.pt << "\npb " << c.pb
       << "\npl " << c.pl << "\npr " << c.pr << "\noph " << c.oph << "\nopw " << c.opw
       << "\nbias " << c.bias << "\nrelu " << c.relu << "\nlimit1000 "
       << static_cast<int>(std::lround(c.limit * 1000)) << "\nfp16out " << (c.out_t != DT_FP32)
       << "\n";
    dir.write_text(cd + "params.txt", ps.str());
  }
  ASSERT_TRUE(dir.run(kOracle)) << "the oracle failed";
  const std::vector<char> text = dir.read<char>("fails.txt");
  EXPECT_EQ("", std::string(text.begin(), text.end()));
}

}  // namespace
