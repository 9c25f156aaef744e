// The local convolution entry and its float kernel run on the C model: each
// layer is cut into slices (clipped pads, unused rows), every slice goes
// through api_conv_local, and the slices put together must equal PyTorch's
// conv2d of the whole layer within float tolerance.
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
#include "conv3d_limits.h"
#include "conv_group_packs.h"
#include "conv_mm_test_util.h"
#include "conv_param_records.h"
#include "get_atomic_profile.h"
#include "kernel_test_util.h"
#include "local_sim_test_util.h"
#include "tpu_kernel.h"

namespace {

// Byte distance between the local memories of neighbouring NPUs. Tests that start a tensor on
// another NPU add a multiple of it to the address: channel offset 70 gives NPU 70 % 64 = 6, so
// weights go to WT + 6 * 0x40000.
constexpr uint32_t kLms = 0x40000;
// Offsets inside one NPU's memory, the same on each NPU. Input, output and weights get 0x10000
// bytes apiece, the bias 0x1000, and the work buffer runs from 0x31000 up to the quantisation
// tables that start at 0x38000. A new case has to fit its share per NPU into these gaps, or one
// tensor overwrites the next.
constexpr uint32_t IN = 0x0, OUT = 0x10000, WT = 0x20000, BIAS = 0x30000, BUF = 0x31000;

// One input slice along h: first row (negative inside the top pad), rows
// including pad rows, unused rows at both ends; or along w.
struct Slice {
  // len counts pad rows that lie inside the slice, and the unused rows are part of len too. For H
  // = 10 with pads of 1, {2, 9, 1, 0} covers rows 2 to 10: row 10 is the bottom pad, row 2 is
  // present but not read, and 8 rows feed the kernel.
  int idx, len, unused_begin, unused_end;
};

// One float layer with its cut. The initializers are positional, so a new field belongs at the end
// or in each table entry. IC and OC must be multiples of groups, and the slices must be listed in
// output order because their results are appended one after another.
struct ConvCase {
  const char* name;
  int N, IC, H, W, OC, groups, kh, kw, sh, sw, dh, dw, pt, pb, pl, pr;
  bool bias, relu;
  // Upper clamp of the result; 0 means no clamp. It applies with or without relu, and without relu
  // negative values pass unchanged.
  float limit;
  data_type_t in_t, out_t;
  // Bit 1 folds the kernel rows into channels, bit 2 the kernel columns, and bit 32 marks the
  // input as shared, which makes run_case check that it was not modified. Bit 16 goes with the
  // cases whose input channels are replicated.
  int unfold_mode;
  bool split_w;               // the slices below cut w instead of h
  std::vector<Slice> slices;  // empty: one slice of the whole layer
};

// Output length of one axis. The division drops a last partial stride: 12 columns with pads 2 and
// 1, kernel 3, dilation 1 and stride 2 give (15 - 3) / 2 + 1 = 7. The dilated kernel must fit into
// the padded input.
int out_extent(int in, int p0, int p1, int k, int d, int s) {
  return (in + p0 + p1 - ((k - 1) * d + 1)) / s + 1;
}

// Runs every slice of the case through api_conv_local and returns the
// whole output (n, oc, oh, ow); the estimated cycles of the slices' commands
// go to cycles when it is given.
Vals run_case(const ConvCase& c, const Vals& x, const Vals& w, const Vals& b,
              uint64_t* cycles = nullptr) {
  // Extents of the whole layer's output. They size the assembled result and bound the slices; the
  // extent of a single slice is worked out again inside the loop.
  const int OH = out_extent(c.H, c.pt, c.pb, c.kh, c.dh, c.sh);
  const int OW = out_extent(c.W, c.pl, c.pr, c.kw, c.dw, c.sw);
  const int icg = c.IC / c.groups, khw = c.kh * c.kw;
  // The test groups > 1 keeps a layer with one input and one output channel out of the depthwise
  // form, since its group count equals both channel counts as well.
  const bool depthwise = c.groups > 1 && c.groups == c.IC && c.groups == c.OC;
  // Weights: output channel k on NPU k, kh * kw * ic_per_group per row
  // (16-bit types in lane groups of 32 input channels, but for depthwise
  // layers, whose channel row is its kernel alone).
  // An unfold moves the K taps of its folded axes into channels: input
  // channel i, tap k of them becomes channel i * K + k of the remaining
  // kernel (FP32 weights then keep their order in modes 1 and 3).
  const bool fold_h = (c.unfold_mode & 1) != 0, fold_w = (c.unfold_mode & 2) != 0;
  // K is the number of taps that become channels and rest the number left in the kernel. A 7x3
  // kernel with folded rows has K = 7 and rest = 3; with both axes folded, 3x3 gives K = 9 and
  // rest = 1.
  const int K = (fold_h ? c.kh : 1) * (fold_w ? c.kw : 1), rest = khw / K;
  if (c.in_t == DT_FP32 || depthwise) {
    put(WT, dim4{1, c.OC, 1, icg * khw}, 1, c.in_t, w);
  } else {
    // Groups computed together sit side by side in one run of 32: group g
    // of a pack of P at input place (g % P) * icg (a folded layer has one
    // group, so P is 1 there).
    const int chans = icg * K, lanes = (chans + 31) / 32, ocg = c.OC / c.groups;
    // The number of groups per convolution comes from the same helper header that the test
    // includes for its packing rule, so the weights follow its answer. For 16 groups of 4 channels
    // the answer is 8, and 8 * 4 fills one run of 32; group 9 then sits at place (9 % 8) * 4 = 4.
    const int packs = conv16_group_packs(2, c.groups, icg, ocg, c.kh, c.kw, c.sh, c.sw, c.dh, c.dw);
    // The zero fill matters. An output channel writes weights just at its own group's places, so
    // the inputs of the other groups in the pack, and the lanes past the last channel, are
    // multiplied by 0.
    Vals raw(static_cast<size_t>(c.OC) * lanes * rest * 32, 0.0);
    for (int o = 0; o < c.OC; ++o)
      for (int i = 0; i < icg; ++i)
        for (int y = 0; y < c.kh; ++y)
          for (int z = 0; z < c.kw; ++z) {
            // k is the index of the folded tap and q the index within the remaining kernel. With
            // both axes of a 3x3 kernel folded, tap (1, 2) has k = 1 * 3 + 2 = 5 and q = 0; for
            // input channel 2 it becomes channel 2 * 9 + 5 = 23. With rows folded k is y and q is
            // z, and with columns folded the two swap.
            const int k = fold_h && fold_w ? y * c.kw + z : fold_h ? y : fold_w ? z : 0;
            const int q = fold_h && fold_w ? 0 : fold_h ? z : fold_w ? y : y * c.kw + z;
            const int ch = i * K + k + (o / ocg) % packs * icg;
            // The order from outside in is output channel, run of 32, remaining tap, lane. With 20
            // input channels and K = 3 there are 60 folded channels in two runs; channel 59 goes
            // to run 59 / 32 = 1, lane 59 % 32 = 27.
            raw[((static_cast<size_t>(o) * lanes + ch / 32) * rest + q) * 32 + ch % 32] =
                w[(static_cast<size_t>(o) * icg + i) * khw + y * c.kw + z];
          }
    put(WT, dim4{1, c.OC, lanes * rest, 32}, 0, c.in_t, raw);
  }
  if (c.bias) put(BIAS, dim4{1, c.OC, 1, 1}, 1, DT_FP32, b);

  conv_local_param_t p{};
  // A positional initializer, so its order must follow the members of conv_common_spec. The zeros
  // after the limit are the quantisation fields, which a float layer leaves off; the unfold bits
  // come last.
  p.common = conv_common_spec{c.groups, c.IC, c.OC, c.kh, c.kw, c.sh, c.sw, c.dh, c.dw, c.pt, c.pb,
                              c.pl, c.pr, c.bias, c.relu, c.limit, 0, 0, 0, 0, 0, 0, 0, 0,
                              c.unfold_mode};
  p.buffer_addr = static_cast<int32_t>(BUF);
  // The input and output descriptors hold the shape of the whole layer; the part present in local
  // memory is described by the section info of each slice. Weights and bias get an address and a
  // type code without a shape.
  local_tensor_spec in[3] = {};
  in[0].addr = IN;
  in[0].dtype = wq_of(c.in_t);
  in[0].dims = 4;
  const int in_shape[4] = {c.N, c.IC, c.H, c.W};
  std::copy(in_shape, in_shape + 4, in[0].shape);
  in[1].addr = WT;
  in[1].dtype = wq_of(c.in_t);
  in[2].addr = BIAS;
  // Type code 0 is FP32. The bias keeps it for FP16 and BF16 layers as well, matching how it was
  // stored above.
  in[2].dtype = 0;
  local_tensor_spec out[1] = {};
  out[0].addr = OUT;
  out[0].dtype = wq_of(c.out_t);
  out[0].dims = 4;
  const int out_shape[4] = {c.N, c.OC, OH, OW};
  std::copy(out_shape, out_shape + 4, out[0].shape);

  std::vector<Slice> slices = c.slices;
  const int full = c.split_w ? c.W : c.H;
  if (slices.empty()) slices.push_back({0, full, 0, 0});
  // NaN marks elements that no slice has written. The oracle accepts an element by testing that
  // the error is within tolerance, which is false for NaN, so a hole in the coverage shows up as a
  // mismatch.
  Vals whole(static_cast<size_t>(c.N) * c.OC * OH * OW, NAN);
  int out_pos = 0;
  for (const Slice& s : slices) {
    // The rows of the slice that exist sit in local memory.
    const int lo = std::max(s.idx, 0), hi = std::min(s.idx + s.len, full);
    const int rows = c.split_w ? c.H : hi - lo, cols = c.split_w ? hi - lo : c.W;
    Vals xs(static_cast<size_t>(c.N) * c.IC * rows * cols);
    for (int n = 0; n < c.N; ++n)
      for (int ch = 0; ch < c.IC; ++ch)
        for (int y = 0; y < rows; ++y)
          for (int z = 0; z < cols; ++z)
            xs[((static_cast<size_t>(n) * c.IC + ch) * rows + y) * cols + z] =
                x[((static_cast<size_t>(n) * c.IC + ch) * c.H + y + (c.split_w ? 0 : lo)) * c.W +
                  z + (c.split_w ? lo : 0)];
    // The input is stored anew for each slice, at the same address. This also restores it after an
    // unfold that replicates channels in place and so writes over it.
    put(IN, dim4{c.N, c.IC, rows, cols}, 0, c.in_t, xs);
    local_sec_info sec{};
    sec.n_slice = sec.out_n_slice = c.N;
    sec.d_slice = 1;
    sec.h_idx = 0;
    sec.h_slice = c.H;
    sec.w_idx = 0;
    sec.w_slice = c.W;
    // The record p is shared by the slices of a case, so the counts are cleared before those of
    // the current cut axis are set.
    p.unused_ht = p.unused_hb = p.unused_wl = p.unused_wr = 0;
    if (c.split_w) {
      // For a layer without listed slices the split flag stays 0 and the section spans the full
      // axis without its pads. With a split, the index may be negative and the length includes pad
      // rows.
      sec.is_w_split = c.slices.empty() ? 0 : 1;
      sec.w_idx = s.idx;
      sec.w_slice = s.len;
      p.unused_wl = s.unused_begin;
      p.unused_wr = s.unused_end;
    } else {
      sec.is_h_split = c.slices.empty() ? 0 : 1;
      sec.h_idx = s.idx;
      sec.h_slice = s.len;
      p.unused_ht = s.unused_begin;
      p.unused_hb = s.unused_end;
    }
    if (c.slices.empty()) {
      sec.h_slice = c.H;
      sec.w_slice = c.W;
    }
    cmd_id_node before, after;
    // The command counters are read immediately around the entry, so storing and fetching tensors
    // does not enter the estimate. The difference is added to *cycles, which sums over the slices;
    // the caller has to start it at 0.
    tpu_get_id_node(&before);
    api_conv_local(&sec, in, out, &p);
    tpu_get_id_node(&after);
    if (cycles != nullptr) *cycles += after.cmd_id_cycle - before.cmd_id_cycle;
    // Other layers still read an input shared with an unfold (mode bit 32).
    if (c.unfold_mode & 32) {
      // The comparison is exact, so the random input must be representable in in_t. Just the
      // elements of the stored slice are compared, and the count of changed ones is reported once
      // instead of a failure per element.
      const Vals kept = get(IN, dim4{c.N, c.IC, rows, cols}, c.in_t);
      size_t changed = 0;
      for (size_t i = 0; i < kept.size(); ++i) changed += kept[i] != xs[i] ? 1 : 0;
      EXPECT_EQ(0u, changed) << c.name << ": input elements overwritten";
    }
    // This slice's output extent along the cut axis, from the read range.
    const int read = s.len - s.unused_begin - s.unused_end;
    const int k = c.split_w ? c.kw : c.kh, d = c.split_w ? c.dw : c.dh;
    const int st = c.split_w ? c.sw : c.sh;
    const int o = c.slices.empty() ? (c.split_w ? OW : OH) : (read - ((k - 1) * d + 1)) / st + 1;
    const int oh = c.split_w ? OH : o, ow = c.split_w ? o : OW;
    // Stops before the copy below could write outside whole. The elements not yet filled stay NaN,
    // so the oracle reports the case as well.
    if (o < 1 || out_pos + o > (c.split_w ? OW : OH)) {
      ADD_FAILURE() << c.name << ": a slice past the output";
      return whole;
    }
    // The result is fetched with the slice's own extents, since the kernel lays it out for these
    // and not for the whole layer. The copy then moves it to out_pos along the cut axis.
    const Vals r = get(OUT, dim4{c.N, c.OC, oh, ow}, c.out_t);
    for (int n = 0; n < c.N; ++n)
      for (int ch = 0; ch < c.OC; ++ch)
        for (int y = 0; y < oh; ++y)
          for (int z = 0; z < ow; ++z)
            whole[((static_cast<size_t>(n) * c.OC + ch) * OH + y + (c.split_w ? 0 : out_pos)) * OW +
                  z + (c.split_w ? out_pos : 0)] =
                r[((static_cast<size_t>(n) * c.OC + ch) * oh + y) * ow + z];
    out_pos += o;
  }
  // Catches slices that end too early, which the bound inside the loop cannot see.
  EXPECT_EQ(c.split_w ? OW : OH, out_pos) << c.name << ": slices cover the output";
  return whole;
}

// Python check of the case directories. np, os and params are names the script expects to be in
// place before it starts. The tolerance scales with mag, the same convolution on absolute values,
// so results that cancel to nearly 0 still get a fair bound. Padding is applied beforehand because
// the two sides of an axis may differ. For a 3x3 FP16 depthwise layer the added part is (9 + 2) *
// 2^-11, about 0.0054 of mag. Differences go to fails.txt, which is empty on success.
const char kConvOracle[] = R"PY(
import torch
import torch.nn.functional as F
fails = []
for d in sorted(x for x in os.listdir('.') if x.startswith('case')):
    p = params(d)
    def arr(name):
        return np.fromfile(os.path.join(d, name + '.f64'), np.float64)
    N, IC, H, W, OC, G = p['N'], p['IC'], p['H'], p['W'], p['OC'], p['G']
    x = torch.from_numpy(arr('x').reshape(N, IC, H, W))
    w = torch.from_numpy(arr('w').reshape(OC, IC // G, p['kh'], p['kw']))
    b = torch.from_numpy(arr('b')) if p['bias'] else None
    P = (p['pl'], p['pr'], p['pt'], p['pb'])
    want = F.conv2d(F.pad(x, P), w, b, (p['sh'], p['sw']), 0, (p['dh'], p['dw']), G)
    mag = F.conv2d(F.pad(x.abs(), P), w.abs(), b.abs() if b is not None else None,
                   (p['sh'], p['sw']), 0, (p['dh'], p['dw']), G)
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

// Fixture shared by the float, quantised and 3-D tests below. Its helper runs a table of float
// cases on the C model first and then judges them in a single Python run, which avoids starting
// torch once per case.
class ConvLocalSim : public OnCmodel {
 protected:
  // The estimated cycles of each case go to cycles when it is given.
  void run_cases(const std::vector<ConvCase>& cases, std::vector<uint64_t>* cycles = nullptr) {
    REQUIRE_NUMPY();
    if (!python_torch_available()) GTEST_SKIP() << "torch is not available for " QY_TEST_PYTHON;
    OracleDir dir;
    ASSERT_TRUE(dir.ok());
    // The fixed seed makes runs repeatable. The cases draw from one generator in turn, so
    // inserting or resizing a case changes the data of those after it.
    std::mt19937 rng(52);
    for (size_t i = 0; i < cases.size(); ++i) {
      const ConvCase& c = cases[i];
      const std::string cd = oracle_case_dir(static_cast<int>(i));
      // The directory has to exist before the writes below. Its name must begin with "case",
      // because the scripts select directories by that prefix, and cd must end in a separator
      // since file names are appended directly.
      ASSERT_EQ(0, system(("mkdir -p '" + dir.path(cd) + "'").c_str()));
      const Vals x = rand_vals(rng, static_cast<size_t>(c.N) * c.IC * c.H * c.W, -2, 2, c.in_t);
      const Vals w = rand_vals(rng, static_cast<size_t>(c.OC) * (c.IC / c.groups) * c.kh * c.kw,
                               -1, 1, c.in_t);
      // The bias is drawn and written even when the layer has none, which keeps the random
      // sequence independent of that flag; the script loads it just when bias is set.
      const Vals b = rand_vals(rng, c.OC, -1, 1, DT_FP32);
      uint64_t cyc = 0;
      const Vals got = run_case(c, x, w, b, &cyc);
      if (cycles != nullptr) cycles->push_back(cyc);
      dir.write(cd + "x.f64", x);
      dir.write(cd + "w.f64", w);
      dir.write(cd + "b.f64", b);
      dir.write(cd + "got.f64", got);
      dir.write_text(cd + "name.txt", c.name);
      std::ostringstream ps;
      // Parameters go out as lines of a name and an integer. The limit is scaled by 1000, so 0.5
      // is written as 500 and a limit with more than three decimals would be rounded. ulp_log2 is
      // 11 for FP16 and 8 for BF16 depthwise layers and 0 otherwise, which turns the extra
      // tolerance off.
      ps << "N " << c.N << "\nIC " << c.IC << "\nH " << c.H << "\nW " << c.W << "\nOC " << c.OC
         << "\nG " << c.groups << "\nkh " << c.kh << "\nkw " << c.kw << "\nsh " << c.sh
         << "\nsw " << c.sw << "\ndh " << c.dh << "\ndw " << c.dw << "\npt " << c.pt << "\npb "
         << c.pb << "\npl " << c.pl << "\npr " << c.pr << "\nbias " << c.bias << "\nrelu "
         << c.relu << "\nlimit1000 " << static_cast<int>(std::lround(c.limit * 1000))
         << "\nfp16out " << (c.out_t != DT_FP32) << "\nulp_log2 "
         << (c.groups == c.IC && c.groups == c.OC && c.groups > 1 && c.in_t != DT_FP32
                 ? (c.in_t == DT_FP16 ? 11 : 8)
                 : 0)
         << "\n";
      dir.write_text(cd + "params.txt", ps.str());
    }
    // Runs once, after the last case is written. A script that stops with an error is told apart
    // here from one that finishes and lists mismatches.
    ASSERT_TRUE(dir.run(kConvOracle)) << "the oracle failed";
    const std::vector<char> text = dir.read<char>("fails.txt");
    // Comparing with an empty string makes the test log print the list of failing cases.
    EXPECT_EQ("", std::string(text.begin(), text.end()));
  }
};

// For consecutive slices, idx + unused_begin must equal out_pos * stride - leading pad. In the
// stride 2 case along w the first two slices give 3 columns each: the second starts at 3 * 2 - 2 =
// 4 = 3 + 1 and the third at 6 * 2 - 2 = 10 = 9 + 1. The third adds the last of the 7 columns.
TEST_F(ConvLocalSim, FloatSlicesMatchTorch) {
  run_cases({
      {"3x3 pad 1 with bias and ReLU, whole slice", 2, 3, 9, 8, 5, 1, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1,
       true, true, 0.f, DT_FP32, DT_FP32, 0, false, {}},
      // Top slice inside the pad, bottom slice with one unused row and the
      // clipped bottom pad; clamp without ReLU.
      {"h slices with clipped pads and an unused row", 1, 4, 10, 7, 6, 1, 3, 3, 1, 1, 1, 1, 1, 1, 1,
       1, true, false, 0.5f, DT_FP32, DT_FP32, 0, false, {{-1, 6, 0, 0}, {2, 9, 1, 0}}},
      {"w slices, stride 2, unused columns at both ends", 1, 3, 5, 12, 4, 1, 3, 3, 2, 2, 1, 1, 1, 1,
       2, 1, true, true, 6.f, DT_FP32, DT_FP32, 0, true, {{-2, 7, 0, 0}, {3, 9, 1, 1}, {9, 4, 1, 0}}},
      {"groups 3 starting off NPU 0, FP32 read in place", 2, 6, 5, 5, 9, 3, 3, 2, 1, 1, 1, 2, 1, 0,
       1, 1, true, false, 0.f, DT_FP32, DT_FP32, 0, false, {{-1, 4, 0, 0}, {1, 4, 0, 0}}},
      {"groups 2 of 32 FP16 channels, group 1 copied from NPU 32", 2, 64, 4, 5, 4, 2, 3, 3, 1, 1, 1,
       1, 1, 1, 1, 1, false, true, 0.f, DT_FP16, DT_FP32, 0, false, {{-1, 3, 0, 0}, {0, 5, 0, 0}}},
      // 16-bit groups of few channels: eight groups of 4 a convolution, the
      // second pack copied from NPU 32; four groups of 8 into 16 outputs
      // each (the pack fills the lanes); groups of 3 cannot fill a whole run
      // and stay one a convolution.
      {"FP16 groups of 4, eight a convolution, h slices", 1, 64, 7, 6, 64, 16, 3, 3, 1, 1, 1, 1, 1,
       1, 1, 1, true, true, 0.f, DT_FP16, DT_FP16, 0, false, {{-1, 5, 0, 0}, {2, 6, 0, 0}}},
      {"BF16 groups of 8 into 16, four a convolution, stride 2", 2, 32, 8, 9, 64, 4, 3, 3, 2, 2, 1,
       1, 1, 1, 1, 1, true, false, 0.f, DT_BFP16, DT_FP32, 0, false, {}},
      {"FP16 groups of 3 stay one a convolution", 1, 12, 6, 6, 12, 4, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1,
       true, false, 0.f, DT_FP16, DT_FP32, 0, false, {}},
      {"unfold rows and columns with channel replication", 2, 3, 7, 6, 5, 1, 3, 3, 1, 1, 1, 1, 1,
       1, 1, 1, true, false, 0.f, DT_FP32, DT_FP32, 1 | 2 | 16, false, {}},
      {"unfold rows only, stride 2", 1, 3, 8, 7, 4, 1, 7, 3, 2, 1, 1, 1, 3, 3, 1, 1, true, true, 0.f,
       DT_FP32, DT_FP32, 1 | 16, false, {}},
      {"dilation 16 along w with pads of 16", 1, 2, 3, 40, 3, 1, 1, 3, 1, 1, 1, 16, 0, 0, 16, 16,
       true, false, 0.f, DT_FP32, DT_FP32, 0, false, {}},
      {"dilation 17 along h keeps dilation 2 along w", 1, 2, 40, 9, 3, 1, 2, 3, 1, 1, 17, 2, 3, 1,
       2, 0, true, true, 0.f, DT_FP32, DT_FP32, 0, false, {}},
      {"dilations 16 and 20 on both axes, h slices with an unused row", 1, 2, 36, 44, 3, 1, 2, 2, 1,
       1, 16, 20, 1, 2, 3, 1, true, false, 0.f, DT_FP32, DT_FP32, 0, false,
       {{-1, 20, 0, 0}, {2, 36, 1, 0}}},
      {"depthwise with ReLU and clamp, h slices", 2, 5, 8, 6, 5, 5, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1,
       true, true, 0.5f, DT_FP32, DT_FP32, 0, false, {{-1, 5, 0, 0}, {2, 7, 0, 0}}},
  });
}

// FP32 groups of few channels run as depthwise passes, one a group input
// channel: the values against torch, and the estimated cycles against the
// groups one a convolution (the engine's estimate of each group's command),
// where the passes are cheaper. Slices whose unused rows do not start on a
// 64-byte boundary, and groups the estimate keeps (stride 2 here), take the
// convolution per group; their cycles are not bounded.
TEST_F(ConvLocalSim, Fp32GroupsAsDepthwisePassesMatchTorch) {
  // A case with the speed it must reach. The share is relative to an estimate computed in the
  // test, not to a recorded cycle count, so it follows changes of the engine's profile.
  struct Bound {
    ConvCase c;
    double share;  // cycles at most this share of the group convolutions'; 0: not bounded
  };
  // The two sliced cases differ in row length: 16 FP32 elements are 64 bytes, so skipping a row
  // stays on a 64-byte boundary, while 12 elements are 48 bytes and do not. In the dilation 2 case
  // the slices give 8 - 5 + 1 = 4 and 14 - 5 + 1 = 10 rows, the 14 of the layer.
  const std::vector<Bound> table = {
      {{"FP32 groups of 4 over two lane rows, bias and ReLU", 1, 128, 12, 12, 128, 32, 3, 3, 1, 1,
        1, 1, 1, 1, 1, 1, true, true, 0.f, DT_FP32, DT_FP32, 0, false, {}},
       0.4},
      {{"FP32 groups of 8 into 16, two images, no bias, clamp", 2, 64, 10, 16, 128, 8, 3, 3, 1, 1,
        1, 1, 1, 1, 1, 1, false, true, 6.f, DT_FP32, DT_FP32, 0, false, {}},
       0.6},
      // Rows of 16 FP32 elements: the unused rows start on 64 bytes.
      {{"FP32 groups of 4, h slices with unused rows, dilation 2", 1, 64, 14, 16, 64, 16, 3, 3, 1,
        1, 2, 2, 2, 2, 2, 2, true, false, 0.f, DT_FP32, DT_FP32, 0, false,
        {{-2, 9, 0, 1}, {1, 15, 1, 0}}},
       0.6},
      {{"FP32 groups of 4, unused row of 12 elements: convolution per group", 1, 64, 9, 12, 64, 16,
        3, 3, 1, 1, 1, 1, 1, 1, 1, 1, true, false, 0.f, DT_FP32, DT_FP32, 0, false,
        {{-1, 6, 0, 1}, {1, 9, 1, 0}}},
       0},
      {{"FP32 groups of 8, stride 2: convolution per group", 1, 64, 16, 16, 64, 8, 3, 3, 2, 2, 1,
        1, 1, 1, 1, 1, true, false, 0.f, DT_FP32, DT_FP32, 0, false, {}},
       0},
  };
  std::vector<ConvCase> cases;
  for (const Bound& b : table) cases.push_back(b.c);
  std::vector<uint64_t> cycles;
  run_cases(cases, &cycles);
  // run_cases leaves the vector short when torch is absent or an assertion stops it, and table[i]
  // would then have no matching cycles[i].
  if (cycles.size() != cases.size()) return;  // skipped
  for (size_t i = 0; i < table.size(); ++i) {
    const ConvCase& c = table[i].c;
    if (table[i].share == 0) continue;
    const int oh = out_extent(c.H, c.pt, c.pb, c.kh, c.dh, c.sh);
    const int ow = out_extent(c.W, c.pl, c.pr, c.kw, c.dw, c.sw);
    // The reference cost is one group's convolution over the whole output extent, times the number
    // of groups. For the first case this is 32 convolutions of 4 into 4 channels. A sliced case
    // compares the sum of its slices with the same unsliced estimate.
    const double grouped =
        double(c.groups) * double(atomic_conv_get_profile(c.N, c.OC / c.groups, oh, ow,
                                                          c.IC / c.groups, c.kh, c.kw, FP32)
                                      .cycles);
    // A share of 0.4 asks for at most 40 percent of the reference. Correct values alone would not
    // reveal a fall back to the convolution per group, because both forms compute the same result.
    EXPECT_LE(double(cycles[i]), table[i].share * grouped)
        << c.name << ": " << cycles[i] << " cycles, groups one a convolution " << grouped;
  }
}

// The FP16 and BF16 layer modes keep a convolution's bias in FP32, while the
// depthwise engine reads the bias in the data's own type.
TEST_F(ConvLocalSim, Float16DepthwiseWithFp32BiasMatchesTorch) {
  run_cases({
      {"FP16 depthwise 3x3 with bias, h slices", 1, 32, 9, 8, 32, 32, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1,
       true, false, 0.f, DT_FP16, DT_FP16, 0, false, {{-1, 6, 0, 0}, {3, 7, 0, 0}}},
      {"BF16 depthwise 3x3 with bias and ReLU 6, whole slice", 2, 24, 7, 7, 24, 24, 3, 3, 1, 1, 1,
       1, 1, 1, 1, 1, true, true, 6.f, DT_BFP16, DT_BFP16, 0, false, {}},
      // More channels than NPUs: two bias rows on the first NPUs.
      {"FP16 depthwise 5x5 stride 2 with bias, 70 channels", 1, 70, 11, 10, 70, 70, 5, 5, 2, 2, 1,
       1, 2, 2, 2, 2, true, false, 0.f, DT_FP16, DT_FP16, 0, false, {}},
      {"BF16 depthwise dilation 2 with bias, w slices", 1, 8, 6, 12, 8, 8, 3, 3, 1, 1, 2, 2, 2, 2,
       2, 2, true, false, 0.f, DT_BFP16, DT_BFP16, 0, true, {{-2, 9, 0, 0}, {3, 11, 0, 0}}},
      {"FP16 depthwise without bias", 1, 16, 6, 6, 16, 16, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, false,
       false, 0.f, DT_FP16, DT_FP16, 0, false, {}},
  });
}

// 16-bit layers with few input channels fold kernel taps into channels; the
// weights come packed in rows of 32 of the folded channels.
TEST_F(ConvLocalSim, Float16UnfoldsMatchTorch) {
  run_cases({
      {"FP16 7x7 stride 2, rows folded, replicated in place", 1, 3, 15, 14, 8, 1, 7, 7, 2, 2, 1,
       1, 3, 3, 3, 3, true, true, 0.f, DT_FP16, DT_FP16, 1 | 16, false, {}},
      {"BF16 3x3 rows and columns folded, replicated in place, into FP32", 2, 3, 9, 8, 6, 1, 3, 3,
       1, 1, 1, 1, 1, 1, 1, 1, true, false, 0.f, DT_BFP16, DT_FP32, 1 | 2 | 16, false, {}},
      {"FP16 3x5 columns folded, shared input replicated into the buffer, h slices", 1, 4, 10, 9,
       5, 1, 3, 5, 1, 2, 1, 1, 1, 1, 2, 2, true, true, 4.f, DT_FP16, DT_FP16, 2 | 16 | 32, false,
       {{-1, 6, 0, 0}, {3, 8, 0, 0}}},
      {"BF16 3x3 rows folded with dilation 2, 60 folded channels in two runs, into FP32", 1, 20,
       9, 9, 4, 1, 3, 3, 1, 1, 2, 1, 2, 2, 1, 1, false, false, 0.f, DT_BFP16, DT_FP32,
       1 | 16 | 32, false, {}},
  });
}

// ---- 8-bit convolutions, bit-exact against an int64 numpy model ----

constexpr uint32_t RQ = 0x38000;

// One 8-bit layer with stride 1. The expected output is a snippet of Python kept next to the
// numbers it depends on: a shift or clamp changed in the fields must be changed in the model text
// too. Fields with defaults come last, so most entries can leave them out.
struct QuantCase {
  const char* name;
  int N, IC, H, W, OC, groups, kh, kw, pt, pb, pl, pr;
  data_type_t in_t, w_t, out_t;
  bool asym, relu, requant;
  // A limit of 0 means no clamp. kzp is subtracted from the weights, and ipad is the value read at
  // padded positions in an asymmetric layer.
  int rshift, limit, kzp, ipad;
  std::vector<Slice> slices;  // along h; empty: the whole layer
  const char* model;          // sets want from acc (int64 conv result, bias added)
  int unfold_mode = 0;        // kernel unfold bits; weights arranged for ic * K channels
  int dh = 1, dw = 1;
  // Output channel o gets offset 3 * o + rq_offset. With the defaults channel 1 has multiplier
  // 137, shift -11 and offset 5, so an accumulator of 100 gives 13700 / 2048 = 6.69, rounded to 7,
  // plus 5 = 12.
  int rq_shift = 10;          // requantisation: shift -(rq_shift + o), offset rq_offset + k * o
  int rq_offset = 2;
  bool pc_pad = false;        // per-channel pads (ipad - 3 * (channel % 40)) and zero points
  int budget = -1;            // >= 0: the work buffer the layer reserves, live data after it
};

// Addresses of the per-channel pads and zero points. They are apart from the requantisation table
// and the work buffer, so a kernel that writes its buffer within bounds cannot reach them.
constexpr uint32_t kPcPads = 0x3C000, kPcKzp = 0x3D000;

// Maps a data type to the code used in tensor descriptors. Types outside the list give 0, which is
// also the FP32 code, so an unlisted type passes through here without an error. The tests further
// down use the numbers 2, 4 and 6 directly.
int wq_int(data_type_t t) {
  switch (t) {
    case DT_INT8: return 2;
    case DT_UINT8: return 3;
    case DT_INT16: return 4;
    case DT_UINT16: return 5;
    case DT_INT32: return 6;
    default: return 0;
  }
}

// Exact integer reference. rround shifts right and rounds ties away from zero in mode 1 and upward
// in mode 5: -3 shifted by 1 gives -2 in mode 1 and -1 in mode 5, while 3 gives 2 in both. The
// case's model text runs with acc, the helpers and each .i64 file under its base name, and must
// set want. The comparison has no tolerance.
const char kQuantOracle[] = R"PY(
fails = []
def sat(v, bits, signed):
    lo, hi = (-(1 << (bits - 1)), (1 << (bits - 1)) - 1) if signed else (0, (1 << bits) - 1)
    return np.clip(v, lo, hi)
def rround(v, s, mode):
    v = np.asarray(v, np.int64)
    if s <= 0:
        return v << -s if s < 0 else v
    q, r = v >> s, v & ((1 << s) - 1)
    half = 1 << (s - 1)
    up = {1: (r > half) | ((r == half) & (v >= 0)), 5: r >= half}[mode]
    return q + up.astype(np.int64)
for d in sorted(x for x in os.listdir('.') if x.startswith('case')):
    p = params(d)
    def arr(name):
        return np.fromfile(os.path.join(d, name + '.i64'), np.int64)
    N, IC, H, W, OC, G, kh, kw = (p[k] for k in ('N', 'IC', 'H', 'W', 'OC', 'G', 'kh', 'kw'))
    x = arr('x').reshape(N, IC, H, W)
    w = arr('w').reshape(OC, IC // G, kh, kw) - p['kzp']
    b = arr('b')
    ipads = arr('ipads') if p['pcpad'] else np.full(IC, p['ipad'], np.int64)
    xp = np.stack([np.pad(x[:, ch], ((0, 0), (p['pt'], p['pb']), (p['pl'], p['pr'])),
                          constant_values=ipads[ch]) for ch in range(IC)], axis=1)
    dh, dw = p['dh'], p['dw']
    OH, OW = xp.shape[2] - (kh - 1) * dh, xp.shape[3] - (kw - 1) * dw
    icg, ocg = IC // G, OC // G
    acc = np.zeros((N, OC, OH, OW), np.int64)
    for o in range(OC):
        g = o // ocg
        for c in range(icg):
            for ky in range(kh):
                for kx in range(kw):
                    acc[:, o] += (xp[:, g * icg + c, ky * dh:ky * dh + OH, kx * dw:kx * dw + OW]
                                  * w[o, c, ky, kx])
    acc += b[None, :, None, None]
    ns = {'np': np, 'sat': sat, 'rround': rround, 'acc': acc, 'p': p}
    for f in os.listdir(d):
        if f.endswith('.i64'):
            ns[f[:-4]] = np.fromfile(os.path.join(d, f), np.int64)
    exec(open(os.path.join(d, 'model.txt')).read(), ns)
    want = np.asarray(ns['want'], np.int64).ravel()
    got = arr('got')
    if want.size != got.size or (want != got).any():
        i = int(np.argmax(want != got)) if want.size == got.size else 0
        fails.append('%s: %d differ; first at %d: C model %d, model %d'
                     % (open(os.path.join(d, 'name.txt')).read(), int((want != got).sum()), i,
                        got[i], want[i]))
open('fails.txt', 'w').write('\n'.join(fails))
)PY";

// Works like run_case and run_cases in one body, for cuts along h only. Each case stores its
// tensors, runs its slices and writes its files; one Python run at the end evaluates all models.
TEST_F(ConvLocalSim, Int8SlicesMatchTheIntegerModel) {
  REQUIRE_NUMPY();
  const std::vector<QuantCase> cases = {
      {"symmetric INT8, INT16 bias, shift 6, h slices with an unused row", 2, 3, 7, 5, 4, 1, 3, 3,
       1, 1, 1, 1, DT_INT8, DT_INT8, DT_INT8, false, false, false, 6, 0, 0, 0,
       {{-1, 4, 0, 0}, {0, 8, 1, 0}},
       "want = sat(rround(acc, 6, 5), 8, True)\n"},
      {"symmetric UINT8 with ReLU and clamp 100, groups 2 off NPU 0", 2, 4, 5, 5, 6, 2, 3, 2, 1, 1,
       0, 1, DT_UINT8, DT_INT8, DT_UINT8, false, true, false, 5, 100, 0, 0, {},
       "want = np.minimum(sat(rround(np.maximum(acc, 0), 5, 5), 8, False), 100)\n"},
      {"asymmetric UINT8, kzp 3, pad 7, INT32 bias, requantised to UINT8 with ReLU", 1, 3, 6, 6, 5,
       1, 3, 3, 1, 1, 1, 1, DT_UINT8, DT_INT8, DT_UINT8, true, true, true, 0, 0, 3, 7,
       {{-1, 5, 0, 0}, {2, 5, 0, 0}},
       "want = np.empty(acc.shape, np.int64)\n"
       "for o in range(acc.shape[1]):\n"
       "    v = sat(rround(acc[:, o] * int(m[o]), -int(s[o]), 1), 32, True)\n"
       "    want[:, o] = sat(sat(v + int(of[o]), 32, True), 8, False)\n"},
      {"depthwise symmetric INT8, INT32 bias, shift 4 half away from zero", 2, 4, 6, 5, 4, 4, 3, 3,
       1, 1, 1, 1, DT_INT8, DT_INT8, DT_INT8, false, false, false, 4, 0, 0, 0,
       {{-1, 4, 0, 0}, {1, 6, 0, 0}},
       "want = sat(rround(acc, 4, 1), 8, True)\n"},
      {"depthwise asymmetric UINT8, kzp 3, pad 7, requantised to UINT8 with ReLU", 1, 3, 5, 6, 3,
       3, 3, 2, 1, 1, 0, 1, DT_UINT8, DT_INT8, DT_UINT8, true, true, true, 0, 0, 3, 7, {},
       "want = np.empty(acc.shape, np.int64)\n"
       "for o in range(acc.shape[1]):\n"
       "    v = sat(rround(acc[:, o] * int(m[o]), -int(s[o]), 1), 32, True)\n"
       "    want[:, o] = sat(sat(v + int(of[o]), 32, True), 8, False)\n"},
      {"asymmetric INT8 groups 2, kzp -2, pad -5, INT32 result", 2, 4, 4, 5, 4, 2, 2, 3, 0, 1, 1,
       1, DT_INT8, DT_INT8, DT_INT32, true, false, false, 0, 0, -2, -5, {},
       "want = acc\n"},
      {"symmetric unfold of rows and columns, channels replicated in place", 2, 3, 6, 7, 5, 1, 3,
       3, 1, 1, 1, 1, DT_INT8, DT_INT8, DT_INT8, false, false, false, 7, 0, 0, 0, {},
       "want = sat(rround(acc, 7, 5), 8, True)\n", 1 | 2 | 16},
      {"symmetric UINT8 unfold of rows, replicated into the buffer, ReLU and clamp 90", 1, 3, 7, 5,
       4, 1, 3, 2, 1, 1, 0, 1, DT_UINT8, DT_INT8, DT_UINT8, false, true, false, 6, 90, 0, 0, {},
       "want = np.minimum(sat(rround(np.maximum(acc, 0), 6, 5), 8, False), 90)\n",
       1 | 16 | 32},
      {"asymmetric unfold, kzp 3, pad 7, requantised to UINT8 with ReLU", 2, 2, 6, 6, 5, 1, 3, 3,
       1, 1, 1, 1, DT_UINT8, DT_INT8, DT_UINT8, true, true, true, 0, 0, 3, 7, {},
       "want = np.empty(acc.shape, np.int64)\n"
       "for o in range(acc.shape[1]):\n"
       "    v = sat(rround(acc[:, o] * int(m[o]), -int(s[o]), 1), 32, True)\n"
       "    want[:, o] = sat(sat(v + int(of[o]), 32, True), 8, False)\n",
       1 | 2 | 16 | 32},
      {"asymmetric unfold of columns, kzp -2, pad -5, INT32 result", 1, 3, 5, 6, 4, 1, 2, 3, 0, 1,
       1, 1, DT_INT8, DT_INT8, DT_INT32, true, false, false, 0, 0, -2, -5, {}, "want = acc\n",
       2 | 16},
      {"asymmetric dilation 16 along w, pads 16, INT32 result", 1, 2, 3, 40, 3, 1, 1, 3, 0, 0, 16,
       16, DT_INT8, DT_INT8, DT_INT32, true, false, false, 0, 0, -2, -5, {}, "want = acc\n", 0,
       1, 16},
      {"asymmetric dilation 17 along h with h slices, requantised to INT8", 1, 3, 40, 6, 4, 1, 2,
       3, 3, 1, 1, 1, DT_UINT8, DT_INT8, DT_INT8, true, false, true, 0, 0, 3, 7,
       {{-3, 25, 0, 0}, {4, 37, 1, 0}},
       "want = np.empty(acc.shape, np.int64)\n"
       "for o in range(acc.shape[1]):\n"
       "    v = sat(rround(acc[:, o] * int(m[o]), -int(s[o]), 1), 32, True)\n"
       "    want[:, o] = sat(sat(v + int(of[o]), 32, True), 8, True)\n",
       0, 17, 1},
      // Requantised into the declared UINT8 without ReLU: values above 127
      // stay, negatives give 0.
      {"asymmetric UINT8, requantised to UINT8 without ReLU", 1, 3, 6, 6, 5, 1, 3, 3, 1, 1, 1,
       1, DT_UINT8, DT_INT8, DT_UINT8, true, false, true, 0, 0, 3, 7, {},
       "want = np.empty(acc.shape, np.int64)\n"
       "for o in range(acc.shape[1]):\n"
       "    v = sat(rround(acc[:, o] * int(m[o]), -int(s[o]), 1), 32, True)\n"
       "    want[:, o] = sat(sat(v + int(of[o]), 32, True), 8, False)\n",
       0, 1, 1, 15, 120},
      {"depthwise asymmetric UINT8, requantised to UINT8 without ReLU", 1, 3, 5, 6, 3, 3, 3, 2,
       1, 1, 0, 1, DT_UINT8, DT_INT8, DT_UINT8, true, false, true, 0, 0, 3, 7, {},
       "want = np.empty(acc.shape, np.int64)\n"
       "for o in range(acc.shape[1]):\n"
       "    v = sat(rround(acc[:, o] * int(m[o]), -int(s[o]), 1), 32, True)\n"
       "    want[:, o] = sat(sat(v + int(of[o]), 32, True), 8, False)\n",
       0, 1, 1, 12, 120},
      // An unfold pads every unfolded channel ci * K + k with input channel
      // ci's own pad value.
      {"asymmetric unfold with per-channel pads, INT32 result", 2, 3, 6, 6, 4, 1, 3, 3, 1, 1, 1,
       1, DT_INT8, DT_INT8, DT_INT32, true, false, false, 0, 0, -2, 9, {}, "want = acc\n",
       1 | 2 | 16, 1, 1, 10, 2, true},
      {"asymmetric unfold of rows with per-channel pads, INT32 result", 1, 3, 5, 6, 4, 1, 3, 2,
       1, 1, 1, 1, DT_INT8, DT_INT8, DT_INT32, true, false, false, 0, 0, -2, 9, {},
       "want = acc\n", 1 | 16, 1, 1, 10, 2, true},
      {"asymmetric with per-channel pads, INT32 result", 1, 3, 5, 6, 4, 1, 3, 2, 1, 1, 1, 1,
       DT_INT8, DT_INT8, DT_INT32, true, false, false, 0, 0, -2, 9, {}, "want = acc\n", 0, 1, 1,
       10, 2, true},
      {"asymmetric groups of 96 channels with per-channel pads, INT32 result", 1, 192, 3, 4, 4, 2,
       2, 2, 1, 0, 1, 1, DT_INT8, DT_INT8, DT_INT32, true, false, false, 0, 0, -2, 9, {},
       "want = acc\n", 0, 1, 1, 10, 2, true},
      // A 16-bit output of signed operands with ReLU: the 32-bit result goes
      // through the work buffer. Budget: the layer's INT32 image of the
      // output, A(5 x 5, INT32) x 4 = 128, plus its group area A(5 x 5) + 2.
      {"depthwise symmetric INT8 to UINT16 with ReLU, through the work buffer", 1, 4, 5, 5, 4, 4,
       3, 3, 1, 1, 1, 1, DT_INT8, DT_INT8, DT_UINT16, false, true, false, 2, 0, 0, 0, {},
       "want = sat(np.maximum(rround(acc, 2, 1), 0), 16, False)\n", 0, 1, 1, 10, 2, false,
       128 + 66},
  };
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  std::mt19937 rng(104);
  for (size_t ci = 0; ci < cases.size(); ++ci) {
    const QuantCase& c = cases[ci];
    SCOPED_TRACE(c.name);
    const std::string cd = oracle_case_dir(static_cast<int>(ci));
    ASSERT_EQ(0, system(("mkdir -p '" + dir.path(cd) + "'").c_str()));
    // Relies on the signed types having the low bit of their enum value set. Among the input types
    // used here that separates INT8 from UINT8.
    const bool in_signed = (c.in_t & 1) != 0;
    // Inputs and weights use the full 8-bit range so that saturation is reached. Biases stay
    // within 3000 either way because symmetric layers store them as INT16.
    std::uniform_int_distribution<int64_t> xv(in_signed ? -128 : 0, in_signed ? 127 : 255),
        wv(-128, 127), bv(-3000, 3000);
    const int icg = c.IC / c.groups, khw = c.kh * c.kw;
    Ints x(static_cast<size_t>(c.N) * c.IC * c.H * c.W), w(static_cast<size_t>(c.OC) * icg * khw),
        b(c.OC);
    for (auto& v : x) v = xv(rng);
    for (auto& v : w) v = wv(rng);
    for (auto& v : b) v = bv(rng);
    // 8-bit kernels lie in lane groups of 64 input channels. An unfolded
    // layer reads input channel ci * K + k (k: the folded tap) and the taps
    // left to its remaining kernel.
    const bool fold_h = (c.unfold_mode & 1) != 0, fold_w = (c.unfold_mode & 2) != 0;
    // fh and fw are the folded extents, rh and rw what is left of the kernel. An axis that is not
    // folded contributes a factor of 1, so K is 1 without an unfold and the formulas below serve
    // both cases.
    const int fh = fold_h ? c.kh : 1, fw = fold_w ? c.kw : 1;
    const int rh = c.kh / fh, rw = c.kw / fw, K = fh * fw;
    const int ich = c.unfold_mode ? icg * K : icg, rkhw = rh * rw;
    const int lanes = (ich + 63) / 64;
    // Places that no weight fills stay 0 in the last run of 64. Unlike the 16-bit layout, groups
    // are not packed together here: channel numbers restart at 0 for each group.
    Ints raw(static_cast<size_t>(c.OC) * lanes * rkhw * 64, 0);
    for (int o = 0; o < c.OC; ++o)
      for (int i = 0; i < icg; ++i)
        for (int ky = 0; ky < c.kh; ++ky)
          for (int kx = 0; kx < c.kw; ++kx) {
            // With both axes of a 3x3 kernel folded, tap (1, 2) gives k = 1 * 3 + 2 = 5. With rows
            // alone fw is 1 and k is ky; with columns alone k is kx. q numbers the unfolded taps
            // in the same way.
            const int k = (fold_h ? ky * fw : 0) + (fold_w ? kx : 0);
            const int ch = c.unfold_mode ? i * K + k : i;
            const int q = (fold_h ? 0 : ky) * rw + (fold_w ? 0 : kx);
            // For groups of 96 channels there are two runs: channel 95 goes to run 1, place 31,
            // behind the rkhw rows of run 0 of the same output channel.
            raw[((static_cast<size_t>(o) * lanes + ch / 64) * rkhw + q) * 64 + ch % 64] =
                w[(static_cast<size_t>(o) * icg + i) * khw + ky * c.kw + kx];
          }
    const bool depthwise = c.groups == c.IC && c.groups == c.OC && c.groups > 1;
    if (depthwise)
      put_ints(WT, dim4{1, c.OC, 1, khw}, 1, DT_INT8, w);  // kh * kw per channel
    else
      put_ints(WT, dim4{1, c.OC, lanes * rkhw, 64}, 0, DT_INT8, raw);
    // Asymmetric and depthwise layers take an INT32 bias, the other symmetric ones INT16. The
    // descriptor of the bias further down uses the same variable, so the stored data and the
    // declared type agree.
    const data_type_t b_t = c.asym || depthwise ? DT_INT32 : DT_INT16;
    put_ints(BIAS, dim4{1, c.OC, 1, 1}, 1, b_t, b);
    Ints m, s, of;
    // The same three lists are stored for the kernel and written for the model. A negative shift
    // means a shift to the right, which is why the model texts pass -int(s[o]) to rround.
    if (c.requant) {
      Ints rows;
      for (int o = 0; o < c.OC; ++o) {
        m.push_back(100 + 37 * o);
        s.push_back(-c.rq_shift - o);
        of.push_back(3 * o + c.rq_offset);  // an unsigned output reads its offset as UINT16
        rows.insert(rows.end(), {m.back(), s.back(), of.back()});
      }
      put_ints(RQ, dim4{1, c.OC, 1, 3}, 0, DT_INT32, rows);
    }

    // Per-channel pads: (pad, insert) pairs, compact, channel ci on NPU ci.
    Ints ipads, pairs;
    for (int ch = 0; ch < c.IC; ++ch) {
      // The modulus keeps the pads within INT8: from 9 the lowest value is 9 - 3 * 39 = -108.
      // Because 40 does not divide 64, channels that share an NPU differ: channel 0 has 9 and
      // channel 64 has 9 - 3 * 24 = -63, so a kernel reading the wrong channel row is noticed.
      ipads.push_back(c.ipad - 3 * (ch % 40));
      pairs.insert(pairs.end(), {ipads.back(), 0});
    }
    if (c.pc_pad) {
      put_ints(kPcPads, dim4{1, c.IC, 1, 2}, 1, c.in_t, pairs);
      // The zero point tensor repeats one value for the output channels, since the model subtracts
      // a single kzp from the whole weight array.
      put_ints(kPcKzp, dim4{1, c.OC, 1, 1}, 1, DT_INT8, Ints(c.OC, c.kzp));
    }
    conv_local_param_t p{};
    // Positional like the float record. Strides are 1 and the bias is on. The two flags written as
    // 0 with per-channel pads tell the kernel to take zero points and pads from tensors; the
    // constants next to them are still filled in.
    p.common = conv_common_spec{c.groups, c.IC, c.OC, c.kh,   c.kw,
                                1,        1,    c.dh, c.dw, c.pt,
                                c.pb,     c.pl, c.pr, 1,    c.relu,
                                static_cast<float>(c.limit), c.rshift, 0, c.asym,
                                c.pc_pad ? 0 : 1, c.kzp, c.pc_pad ? 0 : 1, c.ipad, 1,
                                c.unfold_mode};
    p.buffer_addr = static_cast<int32_t>(BUF);
    p.do_requant = c.requant;
    // Extents of the dilated kernel. With 2 taps at dilation 17 the kernel spans 18 rows, so 40
    // rows with pads 3 and 1 give 44 - 18 + 1 = 27 output rows.
    const int kh_ext = (c.kh - 1) * c.dh + 1, kw_ext = (c.kw - 1) * c.dw + 1;
    const int OH = c.H + c.pt + c.pb - kh_ext + 1, OW = c.W + c.pl + c.pr - kw_ext + 1;
    local_tensor_spec in[5] = {};
    in[0].addr = IN;
    in[0].dtype = wq_int(c.in_t);
    in[0].dims = 4;
    const int in_shape[4] = {c.N, c.IC, c.H, c.W};
    std::copy(in_shape, in_shape + 4, in[0].shape);
    in[1].addr = WT;
    in[1].dtype = wq_int(c.w_t);
    in[2].addr = BIAS;
    in[2].dtype = wq_int(b_t);
    // The zero points and pads follow the bias when they are tensors (these
    // cases then have no requantisation).
    in[3].addr = c.pc_pad ? kPcKzp : RQ;
    in[3].dtype = c.pc_pad ? wq_int(DT_INT8) : 6;
    in[4].addr = kPcPads;
    in[4].dtype = wq_int(c.in_t);
    local_tensor_spec out[1] = {};
    out[0].addr = OUT;
    out[0].dtype = wq_int(c.out_t);
    out[0].dims = 4;
    std::vector<Slice> slices = c.slices;
    if (slices.empty()) slices.push_back({0, c.H, 0, 0});
    // A marker that no 8-bit or 16-bit output can hold, so a missing element in such a case
    // differs from the model.
    Ints whole(static_cast<size_t>(c.N) * c.OC * OH * OW, -999999);
    int out_pos = 0;
    for (const Slice& sl : slices) {
      const int lo = std::max(sl.idx, 0), hi = std::min(sl.idx + sl.len, c.H), rows = hi - lo;
      Ints xs;
      for (int n = 0; n < c.N; ++n)
        for (int ch = 0; ch < c.IC; ++ch)
          for (int y = lo; y < hi; ++y)
            for (int z = 0; z < c.W; ++z)
              xs.push_back(x[((static_cast<size_t>(n) * c.IC + ch) * c.H + y) * c.W + z]);
      put_ints(IN, dim4{c.N, c.IC, rows, c.W}, 0, c.in_t, xs);
      // Positional section info: batch counts and depth first, then the h split flag, first row
      // and row count with pads. An unsliced layer passes flag 0, index 0 and the full height.
      local_sec_info sec{0, c.N, c.N, 1, c.slices.empty() ? 0 : 1, sl.idx, sl.len, 0, 0, 0, 0, c.W,
                         0, c.W};
      p.unused_ht = sl.unused_begin;
      p.unused_hb = sl.unused_end;
      // The guard starts right after the bytes the layer reserves, and it is written before each
      // call since the buffer is reused. Cases with budget -1 have no bound to check.
      if (c.budget >= 0) put_guard(BUF + c.budget, 256);
      api_conv_local(&sec, in, out, &p);
      if (c.budget >= 0) {
        EXPECT_TRUE(guard_intact(BUF + c.budget, 256)) << "work buffer overrun";
      }
      // The stride is 1, so no division is needed. With a kernel spanning 18 rows, {-3, 25, 0, 0}
      // gives 8 rows and {4, 37, 1, 0} reads 36 and gives 19, together 27.
      const int o = c.slices.empty() ? OH : sl.len - sl.unused_begin - sl.unused_end - kh_ext + 1;
      // A fatal assertion, because the copy below would otherwise write beyond whole.
      ASSERT_TRUE(o >= 1 && out_pos + o <= OH) << "slice past the output";
      const Ints r = get_ints(OUT, dim4{c.N, c.OC, o, OW}, c.out_t);
      for (int n = 0; n < c.N; ++n)
        for (int ch = 0; ch < c.OC; ++ch)
          for (int y = 0; y < o; ++y)
            for (int z = 0; z < OW; ++z)
              whole[((static_cast<size_t>(n) * c.OC + ch) * OH + out_pos + y) * OW + z] =
                  r[((static_cast<size_t>(n) * c.OC + ch) * o + y) * OW + z];
      out_pos += o;
    }
    EXPECT_EQ(OH, out_pos);
    dir.write(cd + "x.i64", x);
    dir.write(cd + "w.i64", w);
    dir.write(cd + "b.i64", b);
    // The base names m, s and of are the variable names the model texts use. Without
    // requantisation these files are empty, and the models of such cases do not refer to them.
    dir.write(cd + "m.i64", m);
    dir.write(cd + "s.i64", s);
    dir.write(cd + "of.i64", of);
    dir.write(cd + "ipads.i64", ipads);
    dir.write(cd + "got.i64", whole);
    dir.write_text(cd + "name.txt", c.name);
    dir.write_text(cd + "model.txt", c.model);
    std::ostringstream ps;
    // ipad is written as 0 for symmetric layers, so the model pads them with zeros whatever the
    // case lists. Strides are not passed on because the script assumes 1.
    ps << "N " << c.N << "\nIC " << c.IC << "\nH " << c.H << "\nW " << c.W << "\nOC " << c.OC
       << "\nG " << c.groups << "\nkh " << c.kh << "\nkw " << c.kw << "\npt " << c.pt << "\npb "
       << c.pb << "\npl " << c.pl << "\npr " << c.pr << "\nkzp " << c.kzp << "\nipad "
       << (c.asym ? c.ipad : 0) << "\ndh " << c.dh << "\ndw " << c.dw << "\npcpad "
       << c.pc_pad << "\n";
    dir.write_text(cd + "params.txt", ps.str());
  }
  ASSERT_TRUE(dir.run(kQuantOracle)) << "the model failed";
  const std::vector<char> text = dir.read<char>("fails.txt");
  EXPECT_EQ("", std::string(text.begin(), text.end()));
}

// ---- 3-D float convolution against PyTorch conv3d ----

struct Conv3dCase {
  const char* name;
  int N, C, D, H, W, OC, groups, kd, kh, kw, sd, front, back, pt, pb, pl, pr;
  bool bias, relu;
  data_type_t in_t, out_t;
};

// The pad tuple runs from the last axis to the first: columns, rows, depth. conv3d returns (batch,
// channel, depth, h, w), so the result and its magnitude are permuted to depth, batch, channel
// before they are compared with planes read from local memory. Tolerances are those of the 2-D
// check without the depthwise part.
const char kConv3dOracle[] = R"PY(
import torch
import torch.nn.functional as F
fails = []
for d in sorted(x for x in os.listdir('.') if x.startswith('case')):
    p = params(d)
    def arr(name):
        return np.fromfile(os.path.join(d, name + '.f64'), np.float64)
    N, C, D, H, W, OC, G = (p[k] for k in ('N', 'C', 'D', 'H', 'W', 'OC', 'G'))
    x = torch.from_numpy(arr('x').reshape(N, C, D, H, W))
    w = torch.from_numpy(arr('w').reshape(OC, C // G, p['kd'], p['kh'], p['kw']))
    b = torch.from_numpy(arr('b')) if p['bias'] else None
    P = (p['pl'], p['pr'], p['pt'], p['pb'], p['front'], p['back'])
    want = F.conv3d(F.pad(x, P), w, b, (p['sd'], 1, 1), 0, 1, G)
    mag = F.conv3d(F.pad(x.abs(), P), w.abs(), b.abs() if b is not None else None,
                   (p['sd'], 1, 1), 0, 1, G)
    if p['relu']:
        want = want.clamp(min=0)
    # The kernel keeps planes as depth * n + batch.
    want = want.permute(2, 0, 1, 3, 4).numpy().ravel()
    mag = mag.permute(2, 0, 1, 3, 4).numpy().ravel()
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

// Calls the 3-D kernel directly and not through a layer entry. In the stride 2 case the padded
// depth is 2 + 3 + 1 = 6 and output planes look at positions 0, 2 and 4: the first is padding, the
// others are input planes 0 and 2. In the kd 3 case with front pad 1, the first output plane
// covers one pad plane and input planes 0 and 1.
TEST_F(ConvLocalSim, Conv3dFloatMatchesTorch) {
  REQUIRE_NUMPY();
  if (!python_torch_available()) GTEST_SKIP() << "torch is not available for " QY_TEST_PYTHON;
  const std::vector<Conv3dCase> cases = {
      {"kd 3, front and back pad 1: the first plane runs taps 1 and 2", 2, 3, 4, 5, 5, 4, 1, 3, 3,
       3, 1, 1, 1, 1, 1, 1, 1, true, true, DT_FP32, DT_FP32},
      {"kd 1 with planes inside the depth padding, depth stride 2", 1, 2, 3, 4, 4, 3, 1, 1, 2, 2,
       2, 2, 1, 0, 1, 1, 0, false, false, DT_FP32, DT_FP32},
      {"FP16 kd 3 into FP16, FP32 accumulator, groups 2 of 32 channels", 1, 64, 3, 4, 4, 4, 2, 3,
       3, 3, 1, 1, 0, 1, 1, 1, 1, true, false, DT_FP16, DT_FP16},
      // Zero padding gives such planes the bias, then the ReLU.
      {"kd 1 with bias: planes inside the depth padding hold the bias", 2, 3, 2, 3, 4, 70, 1, 1,
       3, 2, 1, 2, 1, 1, 0, 0, 1, true, true, DT_FP32, DT_FP32},
      {"FP16 kd 1 with bias into FP16: the padded planes' bias is cast", 1, 32, 2, 4, 4, 5, 1, 1,
       1, 1, 1, 1, 2, 0, 0, 0, 0, true, false, DT_FP16, DT_FP16},
  };
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  std::mt19937 rng(106);
  for (size_t ci = 0; ci < cases.size(); ++ci) {
    const Conv3dCase& c = cases[ci];
    const std::string cd = oracle_case_dir(static_cast<int>(ci));
    ASSERT_EQ(0, system(("mkdir -p '" + dir.path(cd) + "'").c_str()));
    const int icg = c.C / c.groups, khw = c.kh * c.kw;
    const Vals x = rand_vals(rng, static_cast<size_t>(c.N) * c.C * c.D * c.H * c.W, -2, 2, c.in_t);
    const Vals w = rand_vals(rng, static_cast<size_t>(c.OC) * icg * c.kd * khw, -1, 1, c.in_t);
    const Vals b = rand_vals(rng, c.OC, -1, 1, DT_FP32);
    // Input planes z * n + b, each (c, h, w).
    Vals planes;
    // Depth is the outer loop and batch the inner one, so the input becomes a 4-D tensor with
    // depth * batch images. The source x is ordered batch, channel, depth, and the index below
    // converts between the two.
    for (int z = 0; z < c.D; ++z)
      for (int n = 0; n < c.N; ++n)
        for (int ch = 0; ch < c.C; ++ch)
          for (int q = 0; q < c.H * c.W; ++q)
            planes.push_back(x[((static_cast<size_t>(n) * c.C + ch) * c.D + z) * c.H * c.W + q]);
    put(IN, dim4{c.D * c.N, c.C, c.H, c.W}, 0, c.in_t, planes);
    // One 2-D weight block per depth tap.
    const int lanes = c.in_t == DT_FP32 ? 1 : (icg + 31) / 32;
    // FP32 channels are stored without filling up, while 16-bit channels are rounded up to runs of
    // 32, and the distance between taps must include that filling. With 32 FP16 channels and 9
    // taps a block is 32 * 9 * 2 = 576 bytes per output channel; with 3 FP32 channels it is 3 * 9
    // * 4 = 108.
    const int icw = c.in_t == DT_FP32 ? icg : lanes * 32;
    const uint32_t block = static_cast<uint32_t>(icw * khw * tpu_data_type_size(c.in_t));
    for (int kz = 0; kz < c.kd; ++kz) {
      Vals blk(static_cast<size_t>(c.OC) * icw * khw, 0.0);
      for (int o = 0; o < c.OC; ++o)
        for (int i = 0; i < icg; ++i)
          for (int q = 0; q < khw; ++q) {
            const double v = w[((static_cast<size_t>(o) * icg + i) * c.kd + kz) * khw + q];
            if (c.in_t == DT_FP32)
              blk[(static_cast<size_t>(o) * icg + i) * khw + q] = v;
            else
              blk[((static_cast<size_t>(o) * lanes + i / 32) * khw + q) * 32 + i % 32] = v;
          }
      if (c.in_t == DT_FP32)
        put(WT + kz * block, dim4{1, c.OC, 1, icg * khw}, 1, DT_FP32, blk);
      else
        put(WT + kz * block, dim4{1, c.OC, lanes * khw, 32}, 0, c.in_t, blk);
    }
    if (c.bias) put(BIAS, dim4{1, c.OC, 1, 1}, 1, DT_FP32, b);
    // The layer's work buffer: ceil(icg / 64) x (aligned plane + 2) for
    // groups, then a plane of pad values on a 64-byte boundary.
    const int gcc = (icg + 63) / 64, plane = (c.H * c.W + 63) / 64 * 64;
    const uint32_t budget =
        c.groups > 1 ? static_cast<uint32_t>((gcc * (plane + 2) + 63) / 64 * 64 + gcc * plane) : 0;
    if (c.groups > 1) put_guard(BUF + budget, 512);
    const int in_slice[5] = {c.D, c.N, c.C, c.H, c.W};
    const int kernel[3] = {c.kd, c.kh, c.kw}, stride[3] = {c.sd, 1, 1}, dil[3] = {1, 1, 1};
    const int pads[6] = {c.front, c.back, c.pt, c.pb, c.pl, c.pr};
    // in_slice is ordered depth, batch, channel, h, w, in line with the plane order stored above.
    // The 0.f is the pad value, the same zero that the oracle pads with.
    nodechip_conv3d_float_local(IN, WT, BIAS, BUF, OUT, in_slice, 0.f, c.groups, c.OC, kernel,
                                stride, dil, pads, c.bias, c.relu, c.in_t, c.out_t);
    // Depth is the one axis with a stride here. 3 planes with pads 2 and 1, kd 1 and stride 2 give
    // (6 - 1) / 2 + 1 = 3 output planes per batch image.
    const int od = (c.D + c.front + c.back - c.kd) / c.sd + 1;
    const int oh = c.H + c.pt + c.pb - c.kh + 1, ow = c.W + c.pl + c.pr - c.kw + 1;
    dir.write(cd + "x.f64", x);
    dir.write(cd + "w.f64", w);
    dir.write(cd + "b.f64", b);
    dir.write(cd + "got.f64", get(OUT, dim4{od * c.N, c.OC, oh, ow}, c.out_t));
    dir.write_text(cd + "name.txt", c.name);
    std::ostringstream ps;
    ps << "N " << c.N << "\nC " << c.C << "\nD " << c.D << "\nH " << c.H << "\nW " << c.W
       << "\nOC " << c.OC << "\nG " << c.groups << "\nkd " << c.kd << "\nkh " << c.kh << "\nkw "
       << c.kw << "\nsd " << c.sd << "\nfront " << c.front << "\nback " << c.back << "\npt "
       << c.pt << "\npb " << c.pb << "\npl " << c.pl << "\npr " << c.pr << "\nbias " << c.bias
       << "\nrelu " << c.relu << "\nfp16out " << (c.out_t != DT_FP32) << "\n";
    dir.write_text(cd + "params.txt", ps.str());
  }
  ASSERT_TRUE(dir.run(kConv3dOracle)) << "the oracle failed";
  const std::vector<char> text = dir.read<char>("fails.txt");
  EXPECT_EQ("", std::string(text.begin(), text.end()));
}

// ---- 3-D asymmetric 8-bit convolution against an int64 numpy model ----

const char kConv3dQuantModel[] = R"PY(
fails = []
for d in sorted(x for x in os.listdir('.') if x.startswith('case')):
    p = params(d)
    def arr(name):
        return np.fromfile(os.path.join(d, name + '.i64'), np.int64)
    N, C, D, H, W, OC, G = (p[k] for k in ('N', 'C', 'D', 'H', 'W', 'OC', 'G'))
    kd, kh, kw = p['kd'], p['kh'], p['kw']
    x = arr('x').reshape(N, C, D, H, W)
    w = arr('w').reshape(OC, C // G, kd, kh, kw) - p['kzp']
    # Every position outside the input, in depth as in rows and columns,
    # reads the input pad value (per channel or constant).
    pads = arr('pads') if p['pc'] else np.full(C, p['ipad'], np.int64)
    front, pt, pl = p['front'], p['pt'], p['pl']
    xp = np.empty((N, C, D + front + p['back'], H + pt + p['pb'], W + pl + p['pr']), np.int64)
    xp[:] = pads[None, :, None, None, None]
    xp[:, :, front:front + D, pt:pt + H, pl:pl + W] = x
    OD, OH, OW = xp.shape[2] - kd + 1, xp.shape[3] - kh + 1, xp.shape[4] - kw + 1
    icg, ocg = C // G, OC // G
    acc = np.zeros((N, OC, OD, OH, OW), np.int64)
    for o in range(OC):
        g = o // ocg
        for c in range(icg):
            for a in range(kd):
                for ky in range(kh):
                    for kx in range(kw):
                        acc[:, o] += xp[:, g * icg + c, a:a + OD, ky:ky + OH, kx:kx + OW] * \
                            w[o, c, a, ky, kx]
    if p['bias']:
        acc += arr('b')[None, :, None, None, None]
    want = acc.transpose(2, 0, 1, 3, 4).ravel()
    got = arr('got')
    if want.size != got.size or (want != got).any():
        i = int(np.argmax(want != got)) if want.size == got.size else 0
        fails.append('%s: %d differ; first at %d: C model %d, model %d'
                     % (open(os.path.join(d, 'name.txt')).read(), int((want != got).sum()), i,
                        got[i], want[i]))
open('fails.txt', 'w').write('\n'.join(fails))
)PY";

// Strides and dilations are 1 and there is no activation. Groups other than the first start away
// from NPU 0, so the grouped cases exercise the copy of input and pad values through the work
// buffer.
TEST_F(ConvLocalSim, Conv3dQuantMatchesTheIntegerModel) {
  REQUIRE_NUMPY();
  struct Case {
    const char* name;
    int N, C, D, H, W, OC, groups, kd, kh, kw, front, back, pt, pb, pl, pr;
    bool bias;
    data_type_t in_t;
    int kzp, ipad;
    bool pc;  // zero point and pad values as per-channel tensors
  } cases[] = {
      {"UINT8, kzp 3, pad 7, INT32 bias, kd 3 with front pad 1", 2, 3, 3, 4, 5, 4, 1, 3, 3, 2, 1,
       0, 1, 1, 0, 1, true, DT_UINT8, 3, 7, false},
      {"INT8 groups 2 off NPU 0, kzp -2, pad -5, back pad 1", 1, 4, 3, 4, 4, 4, 2, 2, 2, 2, 0, 1,
       1, 0, 1, 0, false, DT_INT8, -2, -5, false},
      {"UINT8 kd 1: planes wholly inside the depth padding read the pad value", 1, 3, 2, 3, 3, 5,
       1, 1, 2, 2, 1, 1, 0, 1, 1, 0, true, DT_UINT8, 3, 9, false},
      {"INT8 per-channel pads, groups 2 off NPU 0, kd 3 with front pad 2", 2, 6, 2, 3, 4, 4, 2, 3,
       2, 2, 2, 1, 1, 0, 0, 1, true, DT_INT8, -1, 0, true},
      // 96 channels per group: the second group starts on NPU 32 and its
      // pads span two channel rows.
      {"INT8 per-channel pads, groups of 96 channels, front pad 1", 1, 192, 2, 3, 4, 4, 2, 2, 2,
       2, 1, 0, 1, 0, 1, 1, true, DT_INT8, -1, 0, true},
  };
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  std::mt19937 rng(1063);
  int index = 0;
  for (const Case& c : cases) {
    // The index is advanced here because the loop runs over the cases themselves; the number
    // serves just to keep the directories apart.
    const std::string cd = oracle_case_dir(index++);
    ASSERT_EQ(0, system(("mkdir -p '" + dir.path(cd) + "'").c_str()));
    const bool in_signed = (c.in_t & 1) != 0;
    std::uniform_int_distribution<int64_t> xv(in_signed ? -128 : 0, in_signed ? 127 : 255),
        wv(-128, 127), bv(-3000, 3000);
    const int icg = c.C / c.groups, khw = c.kh * c.kw;
    Ints x(static_cast<size_t>(c.N) * c.C * c.D * c.H * c.W),
        w(static_cast<size_t>(c.OC) * icg * c.kd * khw), b(c.OC);
    for (auto& v : x) v = xv(rng);
    for (auto& v : w) v = wv(rng);
    for (auto& v : b) v = bv(rng);
    Ints planes;
    for (int z = 0; z < c.D; ++z)
      for (int n = 0; n < c.N; ++n)
        for (int ch = 0; ch < c.C; ++ch)
          for (int q = 0; q < c.H * c.W; ++q)
            planes.push_back(x[((static_cast<size_t>(n) * c.C + ch) * c.D + z) * c.H * c.W + q]);
    put_ints(IN, dim4{c.D * c.N, c.C, c.H, c.W}, 0, c.in_t, planes);
    // Weights of one depth tap: per output channel, lane groups of 64 input
    // channels, each kh x kw rows of 64.
    const int lanes = (icg + 63) / 64;
    // Weights are one byte, so the size in elements is the size in bytes. For 96 input channels
    // per group and a 2x2 kernel it is 2 * 4 * 64 = 512 bytes between depth taps on each NPU.
    const uint32_t block = static_cast<uint32_t>(lanes * khw * 64);
    for (int kz = 0; kz < c.kd; ++kz) {
      Ints blk(static_cast<size_t>(c.OC) * lanes * khw * 64, 0);
      for (int o = 0; o < c.OC; ++o)
        for (int i = 0; i < icg; ++i)
          for (int q = 0; q < khw; ++q)
            blk[((static_cast<size_t>(o) * lanes + i / 64) * khw + q) * 64 + i % 64] =
                w[((static_cast<size_t>(o) * icg + i) * c.kd + kz) * khw + q];
      put_ints(WT + kz * block, dim4{1, c.OC, lanes * khw, 64}, 0, DT_INT8, blk);
    }
    // The bias is stored even for the case without one. That case passes c.bias as false, so a
    // kernel that adds the stored values anyway gives a wrong sum.
    put_ints(BIAS, dim4{1, c.OC, 1, 1}, 1, DT_INT32, b);
    // Per-channel forms: one zero point byte per output channel row, one
    // INT16 pad value per input channel row.
    constexpr uint32_t KZP = 0x3A000, PADS = 0x3B000;
    std::uniform_int_distribution<int64_t> pv(in_signed ? -128 : 0, in_signed ? 127 : 255);
    // Starts as the constant pad for all channels and is replaced by random values in the
    // per-channel cases. The array is written out either way, but the model reads it just when pc
    // is set.
    Ints pad_vals(c.C, c.ipad);
    if (c.pc) {
      for (auto& v : pad_vals) v = pv(rng);
      put_ints(KZP, dim4{1, c.OC, 1, 1}, 1, DT_INT8, Ints(c.OC, c.kzp));
      // These pads are plain INT16 values, one per channel, unlike the (pad, insert) pairs in the
      // input's type that the 2-D test stores.
      put_ints(PADS, dim4{1, c.C, 1, 1}, 1, DT_INT16, pad_vals);
    }
    // The layer's work buffer: ceil(icg / 64) x (aligned plane + 2) for
    // groups, then a plane of pad values on a 64-byte boundary.
    const int gcc = (icg + 63) / 64, plane = (c.H * c.W + 63) / 64 * 64;
    // For groups of 96 channels, 3 x 4 elements round up to a plane of 64 and gcc is 2. The group
    // area is 2 * 66 = 132, rounded up to 192, and the pad planes add 2 * 64 = 128, so the guard
    // starts 320 bytes into the buffer.
    const uint32_t budget =
        c.groups > 1 ? static_cast<uint32_t>((gcc * (plane + 2) + 63) / 64 * 64 + gcc * plane) : 0;
    if (c.groups > 1) put_guard(BUF + budget, 512);
    const int in_slice[5] = {c.D, c.N, c.C, c.H, c.W};
    const int kernel[3] = {c.kd, c.kh, c.kw}, stride[3] = {1, 1, 1}, dil[3] = {1, 1, 1};
    const int pads[6] = {c.front, c.back, c.pt, c.pb, c.pl, c.pr};
    // !c.pc is passed twice, once for the zero point and once for the pad, to say that the
    // constant is to be used. With tensors the constant ipad is 0 in these cases while the stored
    // pads are random, so reading the wrong source changes the result.
    nodechip_conv3d_quant_local(IN, WT, BIAS, KZP, PADS, BUF, OUT, in_slice, c.groups, c.OC,
                                kernel, stride, dil, pads, c.bias, !c.pc, !c.pc, c.kzp, c.ipad,
                                c.in_t, DT_INT8, DT_INT8, DT_INT32);
    // The guard sits directly after the reserved bytes, so a group copy or pad plane larger than
    // the formula above allows is caught here, even when the output happens to be right.
    if (c.groups > 1) { EXPECT_TRUE(guard_intact(BUF + budget, 512)) << c.name; }
    const int od = c.D + c.front + c.back - c.kd + 1;
    const int oh = c.H + c.pt + c.pb - c.kh + 1, ow = c.W + c.pl + c.pr - c.kw + 1;
    dir.write(cd + "x.i64", x);
    dir.write(cd + "w.i64", w);
    dir.write(cd + "b.i64", b);
    dir.write(cd + "pads.i64", pad_vals);
    dir.write(cd + "got.i64", get_ints(OUT, dim4{od * c.N, c.OC, oh, ow}, DT_INT32));
    dir.write_text(cd + "name.txt", c.name);
    std::ostringstream ps;
    ps << "N " << c.N << "\nC " << c.C << "\nD " << c.D << "\nH " << c.H << "\nW " << c.W
       << "\nOC " << c.OC << "\nG " << c.groups << "\nkd " << c.kd << "\nkh " << c.kh << "\nkw "
       << c.kw << "\nfront " << c.front << "\nback " << c.back << "\npt " << c.pt << "\npb "
       << c.pb << "\npl " << c.pl << "\npr " << c.pr << "\nbias " << c.bias << "\nkzp " << c.kzp
       << "\nipad " << c.ipad << "\npc " << c.pc << "\n";
    dir.write_text(cd + "params.txt", ps.str());
  }
  ASSERT_TRUE(dir.run(kConv3dQuantModel)) << "the model failed";
  const std::vector<char> text = dir.read<char>("fails.txt");
  EXPECT_EQ("", std::string(text.begin(), text.end()));
}

// A minimal record and descriptors of a 1x1 FP32 layer on a (1, ic, 2, 2)
// input, for the placement and failure cases.
struct SmallLayer {
  conv_local_param_t p{};
  local_tensor_spec in[3] = {};
  local_tensor_spec out[1] = {};
  local_sec_info sec{0, 1, 1, 1, 0, 0, 2, 0, 2, 0, 0, 2, 0, 2};
  SmallLayer(int ic, int oc, int groups) {
    p.common.groups = groups;
    p.common.input_c = ic;
    p.common.output_c = oc;
    p.common.kh = p.common.kw = p.common.stride_h = p.common.stride_w = 1;
    p.common.dh = p.common.dw = 1;
    p.common.has_bias = 1;
    p.buffer_addr = static_cast<int32_t>(BUF);
    const int in_shape[4] = {1, ic, 2, 2}, out_shape[4] = {1, oc, 2, 2};
    in[0].addr = IN;
    in[0].dims = 4;
    std::copy(in_shape, in_shape + 4, in[0].shape);
    in[1].addr = WT;
    in[2].addr = BIAS;
    out[0].addr = OUT;
    out[0].dims = 4;
    std::copy(out_shape, out_shape + 4, out[0].shape);
  }
};

// Channel k of a layer stored by concat way at offset c0 lands on the NPU
// and channel row of channel c0 + k of the wide tensor; its weights and bias
// start on the NPU of c0.
TEST_F(ConvLocalSim, ConcatOffsetPlacesOutputChannels) {
  const Vals x = {1, 2, -1, 0.5, 3, -2, 0, 1};   // (1, 2, 2, 2)
  const Vals w = {0.5, -1, 2, 0.25, -0.5, 1.5};  // (3, 2)
  const Vals b = {0.25, -1, 2};
  for (int c0 : {0, 5, 62, 63, 64, 70, 130}) {
    SCOPED_TRACE(c0);
    SmallLayer l(2, 3, 1);
    l.p.concat_c = c0 + 3;
    // concat_c is the channel count of the wide tensor and concat_c_idx the first channel this
    // layer writes. Here the layer fills the last three channels.
    l.p.concat_c_idx = c0;
    // The descriptors give the offsets; the entry moves them to c0's NPU.
    const uint32_t npu = static_cast<uint32_t>(c0 % 64) * kLms;
    put(IN, dim4{1, 2, 2, 2}, 0, DT_FP32, x);
    put(WT + npu, dim4{1, 3, 1, 2}, 1, DT_FP32, w);
    put(BIAS + npu, dim4{1, 3, 1, 1}, 1, DT_FP32, b);
    // The whole wide tensor gets a value that none of the results equals, before the call. Outputs
    // put in a wrong place then leave -7 where a result is expected.
    put(OUT, dim4{1, c0 + 3, 2, 2}, 0, DT_FP32, Vals(static_cast<size_t>(c0 + 3) * 4, -7.0));
    api_conv_local(&l.sec, l.in, l.out, &l.p);
    const Vals wide = get(OUT, dim4{1, c0 + 3, 2, 2}, DT_FP32);
    for (int o = 0; o < 3; ++o)
      for (int q = 0; q < 4; ++q)
        EXPECT_EQ(b[o] + w[o * 2] * x[q] + w[o * 2 + 1] * x[4 + q],
                  wide[static_cast<size_t>(c0 + o) * 4 + q])
            << "channel " << o << " element " << q;
    // The channels before the offset are left alone.
    if (c0 > 0) {
      EXPECT_EQ(-7.0, wide[static_cast<size_t>(c0 - 1) * 4 + 3]);
    }
  }
}

// FP32 groups as depthwise passes into a wide tensor at channel offset c0:
// each group's broadcasts and weights follow c0's NPU and lane row, a
// partial first and last lane row included; an offset that splits a group
// across lane rows takes the convolution per group. Quarter-integer values
// keep every sum exact, so any order of the additions gives the loops'
// value; the cycles show which form ran.
TEST_F(ConvLocalSim, Fp32GroupPassesAtAConcatOffset) {
  constexpr int kIc = 128, kOc = 128, kGroups = 32, kIcg = kIc / kGroups, kOcg = kOc / kGroups;
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> q(-8, 8);
  Vals x(kIc * 4), w(static_cast<size_t>(kOc) * kIcg * 9), b(kOc);
  // Values are multiples of 1/4 up to 2, so products are multiples of 1/16. A sum of 36 products
  // and a bias is at most 146 in size, or 2336 sixteenths, far below the 24 bits an FP32
  // significand holds.
  for (double& v : x) v = q(rng) / 4.0;
  for (double& v : w) v = q(rng) / 4.0;
  for (double& v : b) v = q(rng) / 4.0;
  const double grouped =
      double(kGroups) * double(atomic_conv_get_profile(1, kOcg, 2, 2, kIcg, 3, 3, FP32).cycles);
  for (int c0 : {0, 4, 60, 72, 2}) {
    SCOPED_TRACE(c0);
    SmallLayer l(kIc, kOc, kGroups);
    l.p.common.kh = l.p.common.kw = 3;
    // Pads of 1 around a 3x3 kernel keep the output at 2x2, as the descriptors built by SmallLayer
    // state.
    l.p.common.pad_h_t = l.p.common.pad_h_b = l.p.common.pad_w_l = l.p.common.pad_w_r = 1;
    l.p.concat_c = c0 + kOc;
    l.p.concat_c_idx = c0;
    const uint32_t npu = static_cast<uint32_t>(c0 % 64) * kLms;
    put(IN, dim4{1, kIc, 2, 2}, 0, DT_FP32, x);
    put(WT + npu, dim4{1, kOc, 1, kIcg * 9}, 1, DT_FP32, w);
    put(BIAS + npu, dim4{1, kOc, 1, 1}, 1, DT_FP32, b);
    put(OUT, dim4{1, c0 + kOc, 2, 2}, 0, DT_FP32, Vals(static_cast<size_t>(c0 + kOc) * 4, -7.0));
    cmd_id_node before, after;
    tpu_get_id_node(&before);
    api_conv_local(&l.sec, l.in, l.out, &l.p);
    tpu_get_id_node(&after);
    const Vals wide = get(OUT, dim4{1, c0 + kOc, 2, 2}, DT_FP32);
    int wrong = 0;
    for (int o = 0; o < kOc; ++o)
      for (int y = 0; y < 2; ++y)
        for (int z = 0; z < 2; ++z) {
          double want = b[o];
          for (int i = 0; i < kIcg; ++i)
            for (int ky = 0; ky < 3; ++ky)
              for (int kx = 0; kx < 3; ++kx) {
                const int iy = y + ky - 1, ix = z + kx - 1;
                // Skipping taps outside the 2x2 input is the zero padding. On this input each
                // output element sees 4 of the 9 taps per channel.
                if (iy < 0 || iy > 1 || ix < 0 || ix > 1) continue;
                want += w[(static_cast<size_t>(o) * kIcg + i) * 9 + ky * 3 + kx] *
                        x[(static_cast<size_t>(o / kOcg * kIcg + i) * 2 + iy) * 2 + ix];
              }
          // The counter rises just on a mismatch, so at most three elements are printed per
          // offset. A single one is enough to fail the test.
          if (wide[(static_cast<size_t>(c0 + o) * 2 + y) * 2 + z] != want && ++wrong <= 3)
            ADD_FAILURE() << "channel " << o << " (" << y << ", " << z << "): "
                          << wide[(static_cast<size_t>(c0 + o) * 2 + y) * 2 + z] << ", want "
                          << want;
        }
    if (c0 > 0) {
      EXPECT_EQ(-7.0, wide[static_cast<size_t>(c0 - 1) * 4 + 3]);
    }
    const double cycles = double(after.cmd_id_cycle - before.cmd_id_cycle);
    // The two limits leave a gap between half the reference and the full reference, so the count
    // identifies the form that ran. A change that sends multiples of 4 to the slower path fails
    // here although its values are right.
    if (c0 % kOcg == 0)
      EXPECT_LE(cycles, 0.5 * grouped) << "the depthwise passes";
    else
      EXPECT_GE(cycles, grouped) << "the convolution per group";
  }
}

// Each refused call runs in a child process and must end with status 233 and the expected message;
// the texts are regular expressions, which is why brackets and the asterisk are escaped. Matching
// the condition ensures that the layer was refused for the intended reason and not by an earlier
// check.
TEST(ConvLocalDeathTest, RefusedSlicesEndTheProcess) {
  {
    // A depthwise slice with an unused row would write rows the group did not place.
    SmallLayer l(4, 4, 4);
    l.sec.is_h_split = 1;
    l.sec.h_slice = 3;
    l.p.unused_ht = 1;
    EXPECT_EXIT(IN_CHILD(api_conv_local(&l.sec, l.in, l.out, &l.p)), testing::ExitedWithCode(233),
                "api_conv_local: Assertion \"unused rows and columns of a depthwise slice are "
                "0\" failed.");
  }
  {
    SmallLayer l(2, 3, 1);
    l.in[0].dtype = 4;  // INT16: no convolution kernel takes it
    EXPECT_EXIT(IN_CHILD(api_conv_local(&l.sec, l.in, l.out, &l.p)), testing::ExitedWithCode(233),
                "api_conv_local: Assertion \"input type has a convolution kernel\" failed.");
  }
  // The dilation split of the float and the asymmetric 8-bit kernels.
  for (const bool asym : {false, true}) {
    SCOPED_TRACE(asym ? "asymmetric 8-bit" : "float");
    const std::string func = asym ? "_nodechip_conv_quant_asym_local_dilation15"
                                  : "_nodechip_conv_float_local_dilation15";
    SmallLayer l(2, 3, 1);
    if (asym) {
      // INT8 operands with an INT32 bias and constant zero point and pad are the combination that
      // leads to the asymmetric kernel; with the default codes the same layer runs as FP32.
      l.in[0].dtype = l.in[1].dtype = l.out[0].dtype = 2;  // INT8
      l.in[2].dtype = 6;
      l.p.common.is_asym = l.p.common.kzp_is_const = l.p.common.ipad_is_const = 1;
    }
    l.in[0].shape[3] = 40;
    l.sec.w_slice = 40;
    l.p.common.kw = 2;
    l.p.common.dw = 16;
    l.p.common.stride_w = 2;
    EXPECT_EXIT(IN_CHILD(api_conv_local(&l.sec, l.in, l.out, &l.p)), testing::ExitedWithCode(233),
                func + ": Assertion \"stride->h ==1 && stride->w == 1\" failed.");
    // The stride goes back to 1 before the groups are raised. With both out of range the stride
    // assertion could end the process in place of the one tested here.
    l.p.common.stride_w = 1;
    l.p.common.groups = 2;
    EXPECT_EXIT(IN_CHILD(api_conv_local(&l.sec, l.in, l.out, &l.p)), testing::ExitedWithCode(233),
                func + ": Assertion \"groups == 1\" failed.");
  }
  {
    // Unfolded channels beyond one row per NPU: 8 x 9 = 72.
    SmallLayer l(8, 3, 1);
    l.in[0].dtype = l.in[1].dtype = l.out[0].dtype = 2;
    l.in[2].dtype = 4;
    l.p.common.kh = l.p.common.kw = 3;
    l.p.common.pad_h_t = l.p.common.pad_h_b = l.p.common.pad_w_l = l.p.common.pad_w_r = 1;
    l.p.common.use_3ic_optimize = 1 | 2 | 16;
    EXPECT_EXIT(IN_CHILD(api_conv_local(&l.sec, l.in, l.out, &l.p)), testing::ExitedWithCode(233),
                "Assertion \"ishape->c \\* u.K <= kNpuNum\" failed");
  }
}

// The 3-D local kernels stop on a depth dilation exactly where the layers'
// query sends the layer to the global kernel.
TEST(ConvLocalDeathTest, Conv3dDepthDilationEndsWhereTheQuerySaysNo) {
  EXPECT_TRUE(conv3d_limits::local_depth_dilation_fits(1));
  // Depth 3 with 2 depth taps fits dilation 2, which spans 3 planes, but not 3 or 16. All three
  // must end at the dilation assertion, so that check has to come before the output depth is used.
  // No tensors are stored, as the calls are expected to stop before reading them.
  const int in_slice[5] = {3, 1, 2, 4, 4}, kernel[3] = {2, 1, 1}, stride[3] = {1, 1, 1};
  const int pads[6] = {0, 0, 0, 0, 0, 0};
  for (const int dt : {2, 3, 16}) {
    SCOPED_TRACE(dt);
    EXPECT_FALSE(conv3d_limits::local_depth_dilation_fits(dt));
    const int dil[3] = {dt, 1, 1};
    EXPECT_EXIT(IN_CHILD(nodechip_conv3d_float_local(IN, WT, BIAS, BUF, OUT, in_slice, 0.f, 1, 2,
                                                     kernel, stride, dil, pads, 0, 0, DT_FP32,
                                                     DT_FP32)),
                testing::ExitedWithCode(233),
                "nodechip_conv3d_float_local: Assertion \"dilation\\[0\\] == 1\" failed.");
    // Zero point and pad addresses are 0 here because both are declared constant, so there is no
    // tensor to point to.
    EXPECT_EXIT(IN_CHILD(nodechip_conv3d_quant_local(IN, WT, BIAS, 0, 0, BUF, OUT, in_slice, 1, 2,
                                                     kernel, stride, dil, pads, 0, 1, 1, 0, 0,
                                                     DT_INT8, DT_INT8, DT_INT8, DT_INT32)),
                testing::ExitedWithCode(233),
                "nodechip_conv3d_quant_local: Assertion \"dilation\\[0\\] == 1\" failed.");
    // The deconvolution kernel shares the same depth limit and is held to the same query. Its
    // argument list differs from the convolution's, so the calls cannot be copied from one to the
    // other.
    EXPECT_EXIT(IN_CHILD(nodechip_deconv3d_quant_asym_local(
                    IN, WT, BIAS, 0, 0, BUF, OUT, in_slice, 1, 2, kernel, stride, dil, pads, 0, 1,
                    1, 0, 0, 0, DT_INT8, DT_INT8, DT_INT32, DT_INT8)),
                testing::ExitedWithCode(233),
                "nodechip_deconv3d_quant_asym_local: Assertion \"dilation\\[0\\] == 1\" "
                "failed.");
  }
}

}  // namespace
