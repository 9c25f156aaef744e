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

#include "backend_kernels.h"
#include "backend_test_util.h"
#include "conv_mm_test_util.h"
#include "conv_param_records.h"
#include "deconv_quant_oracle_py.h"
#include "kernel_test_util.h"
#include "local_sim_test_util.h"
#include "tpu_kernel.h"

// The record goes in as an untyped pointer with its size, so the compiler cannot check that the
// right struct is passed: deconv_local_param_t belongs to the first entry, deconv3d_local_param_t
// to the second. The tests take a return of 0 as success.
extern "C" int backend_api_deconv_local(const void* param, int param_size, cmd_id_node* node);
extern "C" int backend_api_deconv3d_local(const void* param, int param_size, cmd_id_node* node);

namespace {

// Fixed offsets shared by the tests below. A region ends where the next one starts, so a larger
// case has to fit: input and output have 0x10000 bytes each, bias 0x1000, and the work buffer at
// 0x31000 must stay below the constant tables that start at 0x3C000.
constexpr uint32_t IN = 0x0, OUT = 0x10000, WT = 0x20000, BIAS = 0x30000, BUF = 0x31000;

// One layer in PyTorch's terms; run_case turns the pads and output pads into those of the stride-1
// convolution. A limit of 0 means no upper clamp, and relu and limit act independently of each
// other.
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
// A transposed convolution equals a stride-1 convolution over the input with s - 1 zeros between
// neighbours, padded by dk - 1 - p. For in 5, k 4, d 1, s 2 and pads 1: dk is 4, the output is 8 +
// 4 - 2 = 10 and the leading pad is 4 - 1 - 1 = 2. The output padding op lengthens the far end
// alone.
Extent extent(int in, int k, int d, int s, int p0, int p1, int op) {
  const int dk = (k - 1) * d + 1;
  return {(in - 1) * s + dk - p0 - p1 + op, dk - 1 - p0};
}

// Input rows and pads of the stride-1 convolution for output rows [r0, r1).
struct RowWindow {
  int first, count, pad0, pad1;
};
// Works in coordinates of the zero-inserted input, where real row i sits at i * s: output rows
// [r0, r1) read positions [a, e). With in 5, s 2, pc 2 and dk 4, output row 3 reads [1, 5):
// position 1 is an inserted zero, so pad0 is 1, and real rows 1 and 2 follow, so first is 1 and
// count 2. A window that holds no real row gives a count of zero or less, so cuts must avoid that.
RowWindow row_window(int r0, int r1, int pc, int dk, int s, int in) {
  const int a = r0 - pc, e = r1 - 1 - pc + dk, ins = (in - 1) * s + 1;
  RowWindow w{};
  // Before the input starts, the pad is the distance to position 0. Otherwise it is the number of
  // inserted rows between a and the next multiple of s, so inserted rows at a slice edge are
  // passed on as padding.
  w.pad0 = a < 0 ? -a : (a + s - 1) / s * s - a;
  w.first = a <= 0 ? 0 : (a + s - 1) / s;
  int end;
  // A window reaching past the last real row takes the overshoot as trailing pad and ends at the
  // last input row. Otherwise it ends at the last real row at or before e - 1, and the remainder
  // counts the inserted rows after it: e 8 with s 2 gives end 4 and pad1 1.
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

// Lays out the weights and bias once, then for each slice copies its input rows, fills a fresh
// record, calls the entry and stores the result at its row offset. Later slices reuse the weights
// and bias already in place, while IN and OUT are overwritten per slice.
Vals run_case(const DeconvCase& c, const Vals& x, const Vals& w, const Vals& b) {
  const Extent eh = extent(c.H, c.kh, c.dh, c.sh, c.pt, c.pb, c.oph);
  const Extent ew = extent(c.W, c.kw, c.dw, c.sw, c.pl, c.pr, c.opw);
  const int OH = eh.out, OW = ew.out;
  const int icg = c.IC / c.groups, ocg = c.OC / c.groups, khw = c.kh * c.kw;
  // A single-channel, single-group layer also satisfies the channel equalities, so groups > 1 is
  // what keeps it on the ordinary path.
  const bool depthwise = c.groups > 1 && c.groups == c.IC && c.IC == c.OC;
  // Weights per output channel: ic_per_group by kh by kw as PyTorch holds
  // them (the engine rotates); 16-bit types in runs of 32 input channels.
  const int lanes = (icg + 31) / 32;
  // FP32 and depthwise weights are packed tightly. In the other layout a partly filled run keeps
  // its zero fill: 48 input channels per group need 2 runs of 32, so a 3x3 kernel takes 2 * 9 * 32
  // = 576 places per output channel, 144 of them zero.
  Vals raw(
      static_cast<size_t>(c.OC) * (c.in_t == DT_FP32 || depthwise ? icg * khw : lanes * khw * 32),
      0.0);
  for (int oo = 0; oo < c.OC; ++oo)
    for (int i = 0; i < icg; ++i)
      for (int q = 0; q < khw; ++q) {
        // PyTorch stores transposed weights as input channel, output channel within the group,
        // then kernel, so both indices have to be rebuilt from oo. With 6 inputs, 9 outputs and 3
        // groups, output 4 is in group 1 as its column 1, and i = 0 there means input channel 2.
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

  // With 0 in front and the height at the end, neighbouring entries bound half-open slices: {3, 4,
  // 7} on 10 rows gives [0,3), [3,4), [4,7) and [7,10). The cuts must be ascending and lie
  // strictly between 0 and OH, or a slice comes out empty or reversed.
  std::vector<int> cuts = c.cuts;
  cuts.insert(cuts.begin(), 0);
  cuts.push_back(OH);
  // The NaN fill exposes gaps: the oracle marks a value as bad unless its error is within
  // tolerance, and a comparison with NaN is false, so an element no slice wrote is reported.
  Vals whole(static_cast<size_t>(c.N) * c.OC * OH * OW, NAN);
  for (size_t k = 0; k + 1 < cuts.size(); ++k) {
    const int r0 = cuts[k], r1 = cuts[k + 1];
    // Vertical output padding has no field in the record. It is part of eh.out, so the last slice
    // picks it up as a larger trailing pad: in the stride 3x1 case rows [5, 13) get pad1 = 15 - 10
    // = 5, which is dk - 1 - pb + oph = 4 - 1 + 2.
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
    // Zeroing the record first gives the fields not set below, such as the asymmetric flag, a
    // defined value.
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
    // Height pads come from the slice, width pads from the whole layer, because cuts run along
    // rows only. Horizontal output padding widens the right pad: kernel 3, pr 0 and opw 1 give 3 -
    // 1 - 0 + 1 = 3.
    p.pad_h_t = rw.pad0, p.pad_h_b = rw.pad1;
    p.pad_w_l = ew.pad0_c, p.pad_w_r = dkw - 1 - c.pr + c.opw;
    p.has_bias = c.bias;
    p.input_dtype = p.weight_dtype = wq_of(c.in_t);
    p.bias_dtype = 0;  // FP32
    p.output_dtype = wq_of(c.out_t);
    p.if_relu = c.relu;
    p.relu_limit = c.limit;
    cmd_id_node node{};
    // EXPECT rather than ASSERT, since gtest's ASSERT macros need a function returning void. After
    // a failed call the loop therefore goes on and still reads OUT.
    EXPECT_EQ(0, backend_api_deconv_local(&p, sizeof(p), &node)) << c.name;
    const int oh = r1 - r0;
    const Vals r = get(OUT, dim4{c.N, c.OC, oh, OW}, c.out_t);
    // The slice result is indexed with its own height oh and the assembled tensor with OH, so the
    // row offset r0 has to be added inside the channel, not to the flat index.
    for (int n = 0; n < c.N; ++n)
      for (int ch = 0; ch < c.OC; ++ch)
        for (int y = 0; y < oh; ++y)
          for (int z = 0; z < OW; ++z)
            whole[((static_cast<size_t>(n) * c.OC + ch) * OH + r0 + y) * OW + z] =
                r[((static_cast<size_t>(n) * c.OC + ch) * oh + y) * OW + z];
  }
  return whole;
}

// The upper limit clamps with or without ReLU, as the global kernel does.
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
    if p['ulp_log2']:
        # A 16-bit depthwise layer rounds every product and every sum, the
        # bias included, to its own type: one unit per step of the window.
        tol = tol + (p['kh'] * p['kw'] + 2) * 2.0 ** -p['ulp_log2'] * mag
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

class DeconvLocalSim : public OnCmodel {};

// Each case leaves its inputs, parameters and assembled result in a directory of its own. The
// oracle then runs once over all of them, so one report covers the mismatches of several cases.
TEST_F(DeconvLocalSim, FloatSlicesMatchTorch) {
  REQUIRE_NUMPY();
  if (!python_torch_available()) GTEST_SKIP() << "torch is not available for " QY_TEST_PYTHON;
  // clang-format off
  const std::vector<DeconvCase> cases = {
      // name                                       N  IC  H  W  OC  g kh kw sh sw dh dw pt pb pl pr oph opw bias relu limit in out cuts
      {"one channel, one group, not depthwise",       1, 1, 4, 5, 1, 1, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, true, false, 0.f, DT_FP32, DT_FP32, {}},
      {"4x4 stride 2 into 10x10, row slices",         2, 3, 5, 5, 4, 1, 4, 4, 2, 2, 1, 1, 1, 1, 1, 1, 0, 0, true, true, 0.f, DT_FP32, DT_FP32, {3, 4, 7}},
      {"stride 3x1, dilation 2, output pads",         1, 4, 4, 3, 5, 1, 3, 2, 3, 1, 2, 2, 2, 1, 0, 1, 2, 0, true, true, 6.f, DT_FP32, DT_FP32, {5}},
      {"clamp without relu, as in the global kernel", 1, 2, 3, 3, 3, 1, 2, 2, 2, 2, 1, 1, 0, 0, 0, 0, 0, 0, true, false, 0.25f, DT_FP32, DT_FP32, {}},
      {"depthwise 8 channels, row slices",            2, 8, 5, 4, 8, 8, 3, 3, 2, 2, 1, 1, 1, 1, 1, 0, 1, 1, true, true, 0.f, DT_FP32, DT_FP32, {4}},
      {"groups 3, FP32 read in place",                1, 6, 4, 4, 9, 3, 3, 2, 2, 1, 1, 1, 1, 0, 0, 1, 0, 0, true, false, 0.f, DT_FP32, DT_FP32, {2}},
      {"FP16 groups of 48, group 1 copied to NPU 0",  1, 96, 3, 4, 4, 2, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, true, true, 1.5f, DT_FP16, DT_FP16, {}},
      {"BF16 into FP32 without bias",                 2, 5, 4, 3, 70, 1, 2, 3, 2, 1, 1, 1, 0, 0, 1, 1, 0, 0, false, false, 0.f, DT_BFP16, DT_FP32, {3}},
      // The 16-bit layer modes keep the bias in FP32; the depthwise engine
      // reads it in the data's type.
      {"FP16 depthwise with FP32 bias, row slices",   1, 16, 5, 4, 16, 16, 3, 3, 2, 2, 1, 1, 1, 1, 1, 0, 1, 1, true, false, 0.f, DT_FP16, DT_FP16, {4}},
      {"BF16 depthwise 70 channels, FP32 bias, ReLU", 2, 70, 4, 3, 70, 70, 2, 2, 2, 2, 1, 1, 0, 0, 0, 0, 0, 0, true, true, 0.f, DT_BFP16, DT_BFP16, {}},
  };
  // clang-format on
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  // The fixed seed keeps failures reproducible. The cases share this one generator in table order,
  // so a new case is best added at the end if the data of the existing ones should stay the same.
  std::mt19937 rng(120);
  for (size_t i = 0; i < cases.size(); ++i) {
    const DeconvCase& c = cases[i];
    // The oracle picks up directories whose names start with "case". The string is joined to file
    // names with nothing in between, so it has to end in a path separator.
    const std::string cd = oracle_case_dir(static_cast<int>(i));
    ASSERT_EQ(0, system(("mkdir -p '" + dir.path(cd) + "'").c_str()));
    const Vals x = rand_vals(rng, static_cast<size_t>(c.N) * c.IC * c.H * c.W, -2, 2, c.in_t);
    const Vals w =
        rand_vals(rng, static_cast<size_t>(c.IC) * (c.OC / c.groups) * c.kh * c.kw, -1, 1, c.in_t);
    // Bias values are drawn and written even for a case without bias; there the oracle ignores the
    // file because the bias parameter is 0. They are FP32 whatever the data type, matching how
    // run_case stores them.
    const Vals b = rand_vals(rng, c.OC, -1, 1, DT_FP32);
    const Vals got = run_case(c, x, w, b);
    dir.write(cd + "x.f64", x);
    dir.write(cd + "w.f64", w);
    dir.write(cd + "b.f64", b);
    dir.write(cd + "got.f64", got);
    dir.write_text(cd + "name.txt", c.name);
    std::ostringstream ps;
    // The limit travels as whole thousandths, 0.25 as 250, so a limit with more than three
    // decimals would be rounded on the oracle's side alone. fp16out is 1 for any output type but
    // FP32 and adds 2^-10 of the wanted value to the tolerance. ulp_log2 is nonzero just for
    // 16-bit depthwise layers: a 3x3 FP16 window adds (9 + 2) * 2^-11 of the magnitude sum.
    ps << "N " << c.N << "\nIC " << c.IC << "\nH " << c.H << "\nW " << c.W << "\nOC " << c.OC
       << "\nG " << c.groups << "\nkh " << c.kh << "\nkw " << c.kw << "\nsh " << c.sh << "\nsw "
       << c.sw << "\ndh " << c.dh << "\ndw " << c.dw << "\npt " << c.pt << "\npb " << c.pb
       << "\npl " << c.pl << "\npr " << c.pr << "\noph " << c.oph << "\nopw " << c.opw << "\nbias "
       << c.bias << "\nrelu " << c.relu << "\nlimit1000 "
       << static_cast<int>(std::lround(c.limit * 1000)) << "\nfp16out " << (c.out_t != DT_FP32)
       << "\nulp_log2 "
       << (c.groups == c.IC && c.groups == c.OC && c.groups > 1 && c.in_t != DT_FP32
               ? (c.in_t == DT_FP16 ? 11 : 8)
               : 0)
       << "\n";
    dir.write_text(cd + "params.txt", ps.str());
  }
  ASSERT_TRUE(dir.run(kOracle)) << "the oracle failed";
  // The oracle writes one line per failing case and an empty file when everything matches.
  // Comparing the text with an empty string makes gtest print those lines in the failure message.
  const std::vector<char> text = dir.read<char>("fails.txt");
  EXPECT_EQ("", std::string(text.begin(), text.end()));
}

// ---- 8-bit transposed convolutions against an int64 numpy model ----

constexpr uint32_t kPadIns = 0x3C000, kKzp = 0x3D000;

// Unlike DeconvCase, the pads here are already those of the stride-1 convolution and go into the
// record unchanged. The shift, the limit and the output type are also spelled out in the model
// text, so a change to one of these fields needs the same change there: rshift 5 goes with
// rround(acc, 5, 5).
struct QuantCase {
  const char* name;
  int N, IC, H, W, OC, groups, kh, kw, sh, sw, dh, dw;
  int pt, pb, pl, pr;  // pads of the stride-1 convolution, as the record holds them
  data_type_t in_t, w_t, b_t, out_t;
  bool asym, bias, relu;
  int rshift, limit;
  int kzp, pad, ins;      // asymmetric constants
  bool per_channel;       // kzp - (o % 3) per output channel, pad - c and ins + c per input channel
  std::vector<int> cuts;  // output rows where a new slice starts (besides 0)
  const char* model;      // sets want from acc (int64 result, bias added)
};

// Translates a data type into the integer code the records use. A type not listed gives 0, the
// code the float test uses for FP32, so a new type must be added here before a case can use it.
int wq_code(data_type_t t) {
  switch (t) {
    case DT_INT8:
      return 2;
    case DT_UINT8:
      return 3;
    case DT_INT16:
      return 4;
    case DT_UINT16:
      return 5;
    case DT_INT32:
      return 6;
    case DT_UINT32:
      return 7;
    default:
      return 0;
  }
}

// Same slicing scheme as the float test, but with integer data and constants for zero point, pad
// and insert value. The expected values come from a model in which the case's own text turns the
// raw accumulator into the output.
TEST_F(DeconvLocalSim, Int8SlicesMatchTheIntegerModel) {
  REQUIRE_NUMPY();
  // clang-format off
  const std::vector<QuantCase> cases = {
      {"symmetric INT8, INT16 bias, shift 5, stride 2, row slices", 2, 3, 4, 5, 4, 1, 3, 3, 2, 2, 1, 1, 2, 2, 1, 2,
       DT_INT8, DT_INT8, DT_INT16, DT_INT8, false, true, false, 5, 0, 0, 0, 0, false, {3, 6},
       "want = sat(rround(acc, 5, 5), 8, True)\n"},
      {"symmetric clamp at 20 without ReLU, dilation 2", 1, 4, 3, 4, 3, 1, 2, 3, 1, 2, 2, 1, 1, 2, 2, 0,
       DT_INT8, DT_INT8, DT_INT16, DT_INT8, false, true, false, 6, 20, 0, 0, 0, false, {},
       "want = np.minimum(sat(rround(acc, 6, 5), 8, True), 20)\n"},
      {"symmetric ReLU into UINT8, groups 2 of 48 off NPU 0", 1, 96, 3, 3, 6, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1,
       DT_INT8, DT_INT8, DT_INT16, DT_UINT8, false, true, true, 8, 0, 0, 0, 0, false, {2},
       "want = sat(rround(np.maximum(acc, 0), 8, 5), 8, False)\n"},
      {"symmetric depthwise INT8, INT32 bias, shift 4 half up", 2, 5, 3, 4, 5, 5, 3, 3, 2, 2, 1, 1, 2, 2, 2, 2,
       DT_INT8, DT_INT8, DT_INT32, DT_INT8, false, true, false, 4, 0, 0, 0, 0, false, {4},
       "want = sat(rround(acc, 4, 5), 8, True)\n"},
      {"asymmetric UINT8, kzp 3, pad 7 and insert 11, INT32 bias", 1, 3, 4, 4, 5, 1, 3, 3, 2, 2, 1, 1, 2, 2, 2, 1,
       DT_UINT8, DT_INT8, DT_INT32, DT_INT32, true, true, false, 0, 0, 3, 7, 11, false, {},
       "want = acc\n"},
      {"asymmetric stride 1 row slices, ReLU and limit 900", 2, 4, 5, 4, 3, 1, 3, 2, 1, 1, 1, 1, 2, 2, 1, 1,
       DT_INT8, DT_INT8, DT_INT32, DT_INT32, true, true, true, 0, 900, -2, -5, 9, false, {2, 5},
       "want = np.minimum(np.maximum(acc, 0), 900)\n"},
      {"asymmetric per-channel kzp, pads and inserts, groups 2 of 48", 1, 96, 3, 3, 4, 2, 2, 3, 2, 1, 1, 1, 1, 1, 2, 1,
       DT_INT8, DT_INT8, DT_INT32, DT_INT32, true, true, false, 0, 0, 2, -9, 13, true, {},
       "want = acc\n"},
      {"asymmetric all unsigned, kzp 0: UINT32 accumulator", 1, 3, 3, 4, 4, 1, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1,
       DT_UINT8, DT_UINT8, DT_INT32, DT_UINT32, true, false, false, 0, 0, 0, 4, 6, false, {},
       "want = acc\n"},
      {"asymmetric depthwise, pad 5, INT32 bias", 1, 6, 3, 3, 6, 6, 3, 3, 2, 2, 1, 1, 2, 2, 2, 2,
       DT_UINT8, DT_INT8, DT_INT32, DT_INT32, true, true, false, 0, 0, 0, 5, 0, false, {},
       "want = acc\n"},
      {"asymmetric depthwise stride 1, pad 5 and insert 9", 1, 6, 3, 3, 6, 6, 3, 3, 1, 1, 1, 1, 2, 2, 2, 2,
       DT_UINT8, DT_INT8, DT_INT32, DT_INT32, true, true, false, 0, 0, 0, 5, 9, false, {},
       "want = acc\n"},
  };
  // clang-format on
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  // Reordering or inserting cases changes the data of those after it. The C++ standard fixes the
  // engine's sequence but not that of the distributions, so another standard library may draw
  // other values from the same seed.
  std::mt19937 rng(121);
  for (size_t ci = 0; ci < cases.size(); ++ci) {
    const QuantCase& c = cases[ci];
    SCOPED_TRACE(c.name);
    const std::string cd = oracle_case_dir(static_cast<int>(ci));
    ASSERT_EQ(0, system(("mkdir -p '" + dir.path(cd) + "'").c_str()));
    const bool in_signed = c.in_t == DT_INT8, w_signed = c.w_t == DT_INT8;
    // Inputs and weights cover the full range of their 8-bit type, both ends included. The bias
    // stays within 3000 either way so that it fits INT16, the narrowest bias type in the table.
    std::uniform_int_distribution<int64_t> xv(in_signed ? -128 : 0, in_signed ? 127 : 255),
        wv(w_signed ? -128 : 0, w_signed ? 127 : 255), bv(-3000, 3000);
    const int icg = c.IC / c.groups, ocg = c.OC / c.groups, khw = c.kh * c.kw;
    const bool depthwise = c.groups > 1 && c.groups == c.IC && c.IC == c.OC;
    Ints x(size_t(c.N) * c.IC * c.H * c.W), w(size_t(c.IC) * ocg * khw), b(c.OC);
    for (auto& v : x) v = xv(rng);
    for (auto& v : w) v = wv(rng);
    for (auto& v : b) v = bv(rng);
    Ints kzp(c.OC), pads(c.IC), inss(c.IC);
    // Symmetric cases use 0 for all three constants. With kzp 2 and four output channels, the
    // per-channel form gives 2, 1, 0, 2, so a kernel that applied one channel's value everywhere
    // would be caught.
    for (int o = 0; o < c.OC; ++o) kzp[o] = c.asym ? c.kzp - (c.per_channel ? o % 3 : 0) : 0;
    // The modulo keeps the values inside INT8 however many channels there are: pad -9 goes down to
    // -28 and insert 13 up to 32.
    for (int ch = 0; ch < c.IC; ++ch) {
      pads[ch] = c.asym ? c.pad - (c.per_channel ? ch % 20 : 0) : 0;
      inss[ch] = c.asym ? c.ins + (c.per_channel ? ch % 20 : 0) : 0;
    }
    // Weights per output channel, as PyTorch holds them (the engine
    // rotates): runs of 64 input channels per kernel point; depthwise
    // kh * kw per channel.
    const int lanes = (icg + 63) / 64;
    // A run not filled by the group keeps zeros at its end: 48 input channels per group use one
    // run of 64 and leave 16 places zero at each kernel point.
    Ints raw(size_t(c.OC) * (depthwise ? khw : lanes * khw * 64), 0);
    for (int ci2 = 0; ci2 < c.IC; ++ci2)
      for (int o = 0; o < ocg; ++o)
        for (int q = 0; q < khw; ++q) {
          // Walks the weights from the input side. With 96 inputs, 6 outputs and 2 groups, input
          // channel 50 is entry 2 of group 1 and feeds outputs 3 to 5.
          const int g = ci2 / icg, i = ci2 % icg, oo = g * ocg + o;
          const int64_t v = w[(size_t(ci2) * ocg + o) * khw + q];
          if (depthwise)
            raw[size_t(oo) * khw + q] = v;
          else
            raw[((size_t(oo) * lanes + i / 64) * khw + q) * 64 + i % 64] = v;
        }
    if (depthwise)
      put_ints(WT, dim4{1, c.OC, 1, khw}, 1, c.w_t, raw);
    else
      put_ints(WT, dim4{1, c.OC, lanes * khw, 64}, 0, c.w_t, raw);
    if (c.bias) put_ints(BIAS, dim4{1, c.OC, 1, 1}, 1, c.b_t, b);
    // The pad table interleaves pad and insert value per input channel in the input's type, while
    // the zero points are per output channel in the weight's type. Constant cases skip both tables
    // and pass the values in the record.
    if (c.per_channel) {
      Ints pairs;
      for (int ch = 0; ch < c.IC; ++ch) pairs.insert(pairs.end(), {pads[ch], inss[ch]});
      put_ints(kPadIns, dim4{1, c.IC, 1, 2}, 1, c.in_t, pairs);
      put_ints(kKzp, dim4{1, c.OC, 1, 1}, 1, c.w_t, kzp);
    }
    const int dkh = (c.kh - 1) * c.dh + 1;
    // Inserted size plus pads, less the dilated kernel, plus one: H 4, stride 2, pads 2 and 2 and
    // kernel 3 give 7 + 4 - 3 + 1 = 9 rows, which cuts {3, 6} split into three slices of 3.
    const int OH = (c.H - 1) * c.sh + 1 + c.pt + c.pb - dkh + 1;
    const int OW = (c.W - 1) * c.sw + 1 + c.pl + c.pr - (c.kw - 1) * c.dw;
    std::vector<int> cuts = c.cuts;
    cuts.insert(cuts.begin(), 0);
    cuts.push_back(OH);
    Ints got(size_t(c.N) * c.OC * OH * OW, 0);
    for (size_t k = 0; k + 1 < cuts.size(); ++k) {
      const int r0 = cuts[k], r1 = cuts[k + 1];
      // row_window counts inserted rows at a slice edge as padding, which is right only while pad
      // and insert value agree. Symmetric cases have 0 for both; the asymmetric case with cuts has
      // stride 1 and so no inserted rows. An asymmetric case with differing values and a larger
      // vertical stride must stay in one slice.
      const RowWindow rw = row_window(r0, r1, c.pt, dkh, c.sh, c.H);
      Ints xs(size_t(c.N) * c.IC * rw.count * c.W);
      for (int n = 0; n < c.N; ++n)
        for (int ch = 0; ch < c.IC; ++ch)
          for (int y = 0; y < rw.count; ++y)
            for (int z = 0; z < c.W; ++z)
              xs[((size_t(n) * c.IC + ch) * rw.count + y) * c.W + z] =
                  x[((size_t(n) * c.IC + ch) * c.H + rw.first + y) * c.W + z];
      put_ints(IN, dim4{c.N, c.IC, rw.count, c.W}, 0, c.in_t, xs);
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
      p.pad_h_t = rw.pad0, p.pad_h_b = rw.pad1, p.pad_w_l = c.pl, p.pad_w_r = c.pr;
      p.has_bias = c.bias;
      p.input_dtype = wq_code(c.in_t);
      p.weight_dtype = p.kzp_dtype = wq_code(c.w_t);
      p.bias_dtype = wq_code(c.b_t);
      p.output_dtype = wq_code(c.out_t);
      p.if_relu = c.relu;
      p.relu_limit = static_cast<float>(c.limit);
      p.is_asym = c.asym;
      p.rshift = static_cast<uint8_t>(c.rshift);
      p.kzp_addr = kKzp;
      p.pad_insert_addr = kPadIns;
      // Both flags are set from the same condition because the asymmetric kernel asserts that they
      // are equal. The table addresses above are filled in either way, even when no table was
      // written.
      p.kzp_is_const = p.pad_insert_is_const = c.per_channel ? 0 : 1;
      p.kzp_val = c.kzp;
      p.pad_val = c.pad;
      p.pad_insert_val = c.ins;  // the insert value's field
      cmd_id_node node{};
      // A failure here leaves the whole test, so the remaining cases do not run and the oracle is
      // not started.
      ASSERT_EQ(0, backend_api_deconv_local(&p, sizeof(p), &node));
      const int oh = r1 - r0;
      const Ints r = get_ints(OUT, dim4{c.N, c.OC, oh, OW}, c.out_t);
      for (int n = 0; n < c.N; ++n)
        for (int ch = 0; ch < c.OC; ++ch)
          for (int y = 0; y < oh; ++y)
            for (int z = 0; z < OW; ++z)
              got[((size_t(n) * c.OC + ch) * OH + r0 + y) * OW + z] =
                  r[((size_t(n) * c.OC + ch) * oh + y) * OW + z];
    }
    dir.write(cd + "x.i64", x);
    dir.write(cd + "w.i64", w);
    dir.write(cd + "b.i64", b);
    // The constants are written expanded to one value per channel even when the record passes a
    // single number, which gives the model one form to read for both kinds of case.
    dir.write(cd + "kzp.i64", kzp);
    dir.write(cd + "pads.i64", pads);
    dir.write(cd + "inss.i64", inss);
    dir.write(cd + "got.i64", got);
    dir.write_text(cd + "name.txt", c.name);
    dir.write_text(cd + "model.txt", c.model);
    std::ostringstream ps;
    ps << "N " << c.N << "\nIC " << c.IC << "\nH " << c.H << "\nW " << c.W << "\nOC " << c.OC
       << "\nG " << c.groups << "\nkh " << c.kh << "\nkw " << c.kw << "\nsh " << c.sh << "\nsw "
       << c.sw << "\ndh " << c.dh << "\ndw " << c.dw << "\npt " << c.pt << "\npb " << c.pb
       << "\npl " << c.pl << "\npr " << c.pr << "\nbias " << c.bias << "\n";
    dir.write_text(cd + "params.txt", ps.str());
  }
  ASSERT_TRUE(dir.run(kDeconvQuantOracle)) << "the oracle failed";
  const std::vector<char> text = dir.read<char>("fails.txt");
  EXPECT_EQ("", std::string(text.begin(), text.end()));
}

// The depthwise command inserts zeros: a nonzero insert value with
// inserted positions ends the call instead of computing with zeros.
TEST_F(DeconvLocalSim, AsymmetricDepthwiseRefusesANonzeroInsertValue) {
  // Four groups over four input and four output channels select the depthwise path, and the
  // vertical stride of 2 creates inserted rows. With stride 1 the same insert value is accepted,
  // as the depthwise case with insert 9 above shows.
  const int32_t shape[4] = {1, 4, 3, 3}, k[2] = {2, 2}, s[2] = {2, 1}, d[2] = {1, 1},
                pads[4] = {1, 1, 1, 1};
  // gtest runs the statement in a child process and checks both its exit code and its error
  // output. The last argument is a regular expression, hence the escaped bars, and it has to
  // follow any change to the assertion's wording.
  EXPECT_EXIT(
      IN_CHILD(nodechip_deconv_quant_asym_local(0, 0x20000, 0, 0, 0, 0x31000, 0x10000, shape, 4, 4,
                                                k, s, d, pads, 0, 1, 1, 0, 5, 9, DT_UINT8, DT_INT8,
                                                DT_INT32, DT_INT8, 0, 0)),
      testing::ExitedWithCode(233),
      "nodechip_deconv_quant_asym_local: Assertion \"insert_val == 0 \\|\\| no insertion\" failed");
}

TEST_F(DeconvLocalSim, AsymmetricKernelRefusesMixedConstantFlags) {
  // An ordinary two-channel layer with the pad and insert value both 0, so that the differing
  // flags, 1 for the zero point and 0 for the pad and insert pair, are what stops the call.
  const int32_t shape[4] = {1, 2, 3, 3}, k[2] = {2, 2}, s[2] = {2, 2}, d[2] = {1, 1},
                pads[4] = {1, 1, 1, 1};
  EXPECT_EXIT(
      IN_CHILD(nodechip_deconv_quant_asym_local(0, 0x20000, 0, 0, 0, 0x31000, 0x10000, shape, 1, 2,
                                                k, s, d, pads, 0, 1, 0, 0, 0, 0, DT_INT8, DT_INT8,
                                                DT_INT32, DT_INT8, 0, 0)),
      testing::ExitedWithCode(233),
      "nodechip_deconv_quant_asym_local: Assertion \"kzp_is_const == pad_insert_is_const\" failed");
}

// ---- the 3-D asymmetric kernel: depth planes in the batch axis ----

struct Quant3dLocalCase {
  const char* name;
  int N, IC, D, H, W, OC, groups, kd, kh, kw, sd, sh, sw;
  int pf, pk, pt, pb, pl, pr;  // PyTorch's padding
  data_type_t in_t, w_t;
  int kzp, pad, ins;
  bool per_channel;
};

// The layer runs in one call without slices. Around that call the test moves depth into the batch
// axis for the input and back out for the result, and reverses the depth taps of the weights.
TEST_F(DeconvLocalSim, Int8ThreeDMatchesTheIntegerModel) {
  REQUIRE_NUMPY();
  // clang-format off
  const std::vector<Quant3dLocalCase> cases = {
      {"id 2, stride 2, kernel 3, pads 1: taps on inserted planes", 2, 3, 2, 3, 3, 4, 1, 3, 2, 2, 2, 1, 1, 1, 1, 0, 1, 1, 0,
       DT_UINT8, DT_INT8, 3, 7, 11, false},
      {"kernel 1, stride 2: odd planes of insert values only", 1, 2, 3, 3, 2, 3, 1, 1, 2, 2, 2, 1, 1, 0, 0, 0, 0, 0, 0,
       DT_INT8, DT_INT8, -2, -5, 9, false},
      {"groups 2 of 40 off NPU 0, per-channel values", 1, 80, 2, 2, 2, 4, 2, 2, 2, 2, 1, 1, 1, 0, 0, 0, 1, 1, 0,
       DT_INT8, DT_INT8, 2, -9, 13, true},
      {"height and width stride 2, pad and insert 6", 1, 3, 2, 3, 3, 3, 1, 2, 2, 2, 2, 2, 2, 0, 1, 1, 0, 0, 1,
       DT_UINT8, DT_INT8, 1, 6, 6, false},
      {"depth pad planes beside row and column insertion, pad 7 and insert 11", 1, 3, 2, 3, 3, 3, 1, 3, 2, 2, 2, 2, 2, 1, 1, 0, 1, 1, 0,
       DT_UINT8, DT_INT8, 3, 7, 11, false},
      {"depth pad planes beside insertion, per-channel values off NPU 0", 1, 80, 2, 2, 3, 4, 2, 2, 2, 2, 1, 2, 2, 0, 0, 0, 1, 1, 0,
       DT_INT8, DT_INT8, 2, -9, 13, true},
  };
  // clang-format on
  constexpr uint32_t kPadIns3 = 0x3C000, kKzp3 = 0x3D000;
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  std::mt19937 rng(1211);
  for (size_t ci = 0; ci < cases.size(); ++ci) {
    const Quant3dLocalCase& c = cases[ci];
    SCOPED_TRACE(c.name);
    const int icg = c.IC / c.groups, ocg = c.OC / c.groups, khw = c.kh * c.kw;
    // Here xs is a flag for signed input, not the slice data it names in the tests above. Weights
    // are drawn from the signed range regardless of w_t, which suits the INT8 weights of this
    // table.
    const bool xs = c.in_t == DT_INT8;
    std::uniform_int_distribution<int64_t> xv(xs ? -128 : 0, xs ? 127 : 255), wv(-128, 127),
        bv(-3000, 3000);
    Ints x(size_t(c.N) * c.IC * c.D * c.H * c.W), w(size_t(c.IC) * ocg * c.kd * khw), b(c.OC),
        kzp(c.OC), pads(c.IC), inss(c.IC), pairs;
    for (auto& v : x) v = xv(rng);
    for (auto& v : w) v = wv(rng);
    for (auto& v : b) v = bv(rng);
    for (int o = 0; o < c.OC; ++o) kzp[o] = c.kzp - (c.per_channel ? o % 3 : 0);
    for (int ch = 0; ch < c.IC; ++ch) {
      pads[ch] = c.pad - (c.per_channel ? ch % 20 : 0);
      inss[ch] = c.ins + (c.per_channel ? ch % 20 : 0);
      pairs.insert(pairs.end(), {pads[ch], inss[ch]});
    }
    // Input: plane d of batch item b in slot d * N + b.
    Ints xs_local(x.size());
    // Reorders from batch, channel, depth to depth, batch, channel. With N 2, plane 1 of item 0
    // goes to slot 2 and plane 1 of item 1 to slot 3.
    for (int n = 0; n < c.N; ++n)
      for (int ch = 0; ch < c.IC; ++ch)
        for (int d = 0; d < c.D; ++d)
          for (int e = 0; e < c.H * c.W; ++e)
            xs_local[((size_t(d) * c.N + n) * c.IC + ch) * c.H * c.W + e] =
                x[((size_t(n) * c.IC + ch) * c.D + d) * c.H * c.W + e];
    put_ints(IN, dim4{c.D * c.N, c.IC, c.H, c.W}, 0, c.in_t, xs_local);
    // Weights: tap slot j holds PyTorch's depth tap kd-1-j, one area per
    // slot of 64-channel runs per output channel.
    const int lanes = (icg + 63) / 64, area = (c.OC + 63) / 64 * lanes * khw * 64;
    // For kd 3, slot 0 holds tap 2, slot 1 tap 1 and slot 2 tap 0. Just the depth order is
    // reversed here; rows and columns stay as PyTorch has them. With 4 outputs, one run and a 2x2
    // kernel, area is 256, so slot 1 starts at 0x20100.
    for (int j = 0; j < c.kd; ++j) {
      Ints raw(size_t(c.OC) * lanes * khw * 64, 0);
      for (int ch = 0; ch < c.IC; ++ch)
        for (int o = 0; o < ocg; ++o)
          for (int q = 0; q < khw; ++q) {
            const int g = ch / icg, i = ch % icg, oo = g * ocg + o;
            raw[((size_t(oo) * lanes + i / 64) * khw + q) * 64 + i % 64] =
                w[((size_t(ch) * ocg + o) * c.kd + (c.kd - 1 - j)) * khw + q];
          }
      put_ints(WT + static_cast<uint32_t>(j * area), dim4{1, c.OC, lanes * khw, 64}, 0, c.w_t, raw);
    }
    put_ints(BIAS, dim4{1, c.OC, 1, 1}, 1, DT_INT32, b);
    if (c.per_channel) {
      put_ints(kPadIns3, dim4{1, c.IC, 1, 2}, 1, c.in_t, pairs);
      put_ints(kKzp3, dim4{1, c.OC, 1, 1}, 1, c.w_t, kzp);
    }
    // With dilation 1 the dilated kernel is the kernel itself, so a pad is k - 1 - p. The first
    // case has depth kernel 3 and padding 1, leaving one pad plane at either end, and (2 - 1) * 2
    // + 3 - 2 = 3 output planes.
    const int lead[3] = {c.kd - 1 - c.pf, c.kh - 1 - c.pt, c.kw - 1 - c.pl};
    const int trail[3] = {c.kd - 1 - c.pk, c.kh - 1 - c.pb, c.kw - 1 - c.pr};
    const int OD = (c.D - 1) * c.sd + c.kd - c.pf - c.pk;
    const int OH = (c.H - 1) * c.sh + c.kh - c.pt - c.pb;
    const int OW = (c.W - 1) * c.sw + c.kw - c.pl - c.pr;
    deconv3d_local_param_t p;
    std::memset(&p, 0, sizeof(p));
    p.input_addr = IN, p.weight_addr = WT, p.bias_addr = BIAS, p.buffer_addr = BUF;
    p.output_addr = OUT;
    p.input_n = c.N, p.input_c = c.IC, p.input_d = c.D, p.input_h = c.H, p.input_w = c.W;
    p.groups = c.groups;
    p.output_c = c.OC;
    p.kt = c.kd, p.kh = c.kh, p.kw = c.kw;
    p.stride_t = c.sd, p.stride_h = c.sh, p.stride_w = c.sw;
    p.dt = p.dh = p.dw = 1;
    // The record holds the leading and trailing pad of one axis side by side, in the order depth,
    // height, width, so lead and trail cannot be copied as two blocks.
    const int pads6[6] = {lead[0], trail[0], lead[1], trail[1], lead[2], trail[2]};
    std::memcpy(p.pads, pads6, sizeof(pads6));
    p.has_bias = 1;
    p.input_dtype = wq_code(c.in_t);
    p.weight_dtype = p.kzp_dtype = wq_code(c.w_t);
    p.bias_dtype = wq_code(DT_INT32);
    p.kzp_addr = kKzp3, p.pad_insert_addr = kPadIns3;
    p.kzp_is_const = p.pad_insert_is_const = c.per_channel ? 0 : 1;
    p.kzp_val = c.kzp, p.pad_val = c.pad, p.pad_insert_val = c.ins;
    cmd_id_node node{};
    ASSERT_EQ(0, backend_api_deconv3d_local(&p, sizeof(p), &node));
    // The result has the same layout as the input, depth planes in the batch axis, but with OD
    // planes: output plane d of item n is in slot d * N + n.
    const Ints r = get_ints(OUT, dim4{OD * c.N, c.OC, OH, OW}, DT_INT32);
    Ints got(r.size());
    // Undoes that layout so that got is in PyTorch's order of batch, channel, depth, row and
    // column when the oracle reads it.
    for (int d = 0; d < OD; ++d)
      for (int n = 0; n < c.N; ++n)
        for (int ch = 0; ch < c.OC; ++ch)
          for (int e = 0; e < OH * OW; ++e)
            got[((size_t(n) * c.OC + ch) * OD + d) * OH * OW + e] =
                r[((size_t(d) * c.N + n) * c.OC + ch) * OH * OW + e];
    const std::string cd = oracle_case_dir(static_cast<int>(ci));
    ASSERT_EQ(0, system(("mkdir -p '" + dir.path(cd) + "'").c_str()));
    dir.write(cd + "x.i64", x);
    dir.write(cd + "w.i64", w);
    dir.write(cd + "b.i64", b);
    dir.write(cd + "kzp.i64", kzp);
    dir.write(cd + "pads.i64", pads);
    dir.write(cd + "inss.i64", inss);
    dir.write(cd + "got.i64", got);
    dir.write_text(cd + "name.txt", c.name);
    std::ostringstream ps;
    // This oracle gets lower-case names, unlike the 2-D ones. Dilation 1 and output padding 0 are
    // written as constants and must stay in step with the record, which sets its three dilations
    // to 1.
    ps << "n " << c.N << "\nic " << c.IC << "\nid " << c.D << "\nih " << c.H << "\niw " << c.W
       << "\noc " << c.OC << "\ngroups " << c.groups << "\nkd " << c.kd << "\nkh " << c.kh
       << "\nkw " << c.kw << "\nsd " << c.sd << "\nsh " << c.sh << "\nsw " << c.sw
       << "\ndd 1\ndh 1\ndw 1\npf " << c.pf << "\npk " << c.pk << "\npt " << c.pt << "\npb " << c.pb
       << "\npl " << c.pl << "\npr " << c.pr << "\nopd 0\noph 0\nopw 0\n";
    dir.write_text(cd + "params.txt", ps.str());
  }
  ASSERT_TRUE(dir.run(kDeconv3dQuantOracle)) << "the oracle failed";
  const std::vector<char> text = dir.read<char>("fails.txt");
  EXPECT_EQ("", std::string(text.begin(), text.end()));
}

TEST_F(DeconvLocalSim, ThreeDKernelRefusesDepthDilation) {
  // The depth dilation is the single entry of d that differs from 1, and the depth kernel is 2, so
  // the dilation would really spread the taps.
  const int32_t shape[5] = {2, 1, 2, 3, 3}, k[3] = {2, 2, 2}, s[3] = {1, 1, 1}, d[3] = {2, 1, 1},
                pads[6] = {1, 1, 1, 1, 1, 1};
  // The brackets are escaped because the expected message is matched as a regular expression,
  // where a bare [0] would be a character class.
  EXPECT_EXIT(IN_CHILD(nodechip_deconv3d_quant_asym_local(0, 0x20000, 0, 0, 0, 0x31000, 0x10000,
                                                          shape, 1, 2, k, s, d, pads, 0, 1, 1, 0, 0,
                                                          0, DT_INT8, DT_INT8, DT_INT32, DT_INT8)),
              testing::ExitedWithCode(233),
              "nodechip_deconv3d_quant_asym_local: Assertion \"dilation\\[0\\] == 1\" failed");
}

}  // namespace
