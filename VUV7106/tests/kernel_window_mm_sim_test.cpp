// Window, matrix-multiply, requantise and divide wrappers run on the C
// model: float forms within a stated tolerance of PyTorch (or a float64
// numpy product), 8-bit and integer forms bit-exact against int64 numpy
// models written from the instructions' arithmetic.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "backend_test_util.h"
#include "conv_mm_test_util.h"
#include "kernel_test_util.h"
#include "tpu_kernel.h"

namespace {

using Vals = std::vector<double>;

// Every case leaves its arrays (float64), their shapes, the C model's result
// `got` and its oracle text in one directory; the driver runs each oracle
// (which sets `want`, and `rtol` with `mag` for float results) and lists the
// cases that differ.
const char kDriver[] = R"PY(
try:
    import torch
    import torch.nn.functional as F
except ImportError:
    torch = F = None

def t(a):
    return torch.from_numpy(np.ascontiguousarray(a, np.float64))

def rround(v, s, mode):
    # v / 2^s rounded in a ROUND_MODE, exact on int64
    v = np.asarray(v, np.int64)
    if s <= 0:
        return v << -s if s < 0 else v
    q = v >> s
    r = v - (q << s)
    h = 1 << (s - 1)
    neg = v < 0
    odd = (q & 1) == 1
    up = {0: (r > h) | ((r == h) & odd), 1: (r > h) | ((r == h) & ~neg), 2: neg & (r != 0),
          3: np.zeros_like(odd), 4: r != 0, 5: r >= h, 6: r > h}[mode]
    return q + up.astype(np.int64)

def sat(v, bits, signed):
    lo, hi = (-(1 << (bits - 1)), (1 << (bits - 1)) - 1) if signed else (0, (1 << bits) - 1)
    return np.clip(v, lo, hi)

def windows(x, kh, kw, sh, sw, dh, dw):
    # x: (n, c, H, W) already padded and stuffed; returns (n, c, oh, ow, kh*kw)
    n, c, H, W = x.shape
    oh = (H - dh * (kh - 1) - 1) // sh + 1
    ow = (W - dw * (kw - 1) - 1) // sw + 1
    out = np.empty((n, c, oh, ow, kh * kw), x.dtype)
    for i in range(kh):
        for j in range(kw):
            out[..., i * kw + j] = x[:, :, i * dh: i * dh + sh * (oh - 1) + 1: sh,
                                     j * dw: j * dw + sw * (ow - 1) + 1: sw]
    return out

def stuff_pad(x, ins, pad, padv, insv=0):
    # insert ins values between samples, then pad (t, b, l, r) with padv per channel
    n, c, h, w = x.shape
    z = np.empty((n, c, (h - 1) * (ins[0] + 1) + 1, (w - 1) * (ins[1] + 1) + 1), x.dtype)
    z[:] = np.broadcast_to(np.asarray(insv, x.dtype), (c,))[None, :, None, None]
    z[:, :, ::ins[0] + 1, ::ins[1] + 1] = x
    t_, b_, l_, r_ = pad
    padv = np.broadcast_to(np.asarray(padv, x.dtype), (c,))
    out = np.empty((n, c, z.shape[2] + t_ + b_, z.shape[3] + l_ + r_), x.dtype)
    out[:] = padv[None, :, None, None]
    out[:, :, t_:t_ + z.shape[2], l_:l_ + z.shape[3]] = z
    return out

def roi_windows(x, rois, kh, kw, fill):
    # x: (n, c, h, w); rois: (k, 4) of x0, y0, x1, y1 -> (n, c, k, kh*kw)
    n, c, h, w = x.shape
    out = np.full((n, c, rois.shape[0], kh * kw), fill, np.float64)
    for j, (x0, y0, x1, y1) in enumerate(rois.astype(np.int64)):
        for dy in range(kh):
            for dx in range(kw):
                yy, xx = y0 + dy, x0 + dx
                if xx <= x1 and yy <= y1 and xx < w and yy < h:
                    out[:, :, j, dy * kw + dx] = x[:, :, yy, xx]
    return out

fails = []
for d in sorted(os.listdir('.')):
    if not d.startswith('case'):
        continue
    ns = {'np': np, 'torch': torch, 'F': F, 't': t, 'rround': rround, 'sat': sat,
          'windows': windows, 'stuff_pad': stuff_pad, 'roi_windows': roi_windows}
    for line in open(os.path.join(d, 'shapes.txt')):
        name, *dims = line.split()
        a = np.fromfile(os.path.join(d, name + '.f64'), np.float64)
        ns[name] = a.reshape([int(v) for v in dims]) if dims else a
    title = open(os.path.join(d, 'name.txt')).read()
    try:
        exec(open(os.path.join(d, 'oracle.txt')).read(), ns)
    except Exception as e:
        fails.append('%s: oracle raised %r' % (title, e))
        continue
    want = np.asarray(ns['want'], np.float64).ravel()
    got = ns['got'].ravel()
    if want.shape != got.shape:
        fails.append('%s: %d results, oracle %d' % (title, got.size, want.size))
        continue
    mag = np.asarray(ns.get('mag', np.abs(want)), np.float64).ravel()
    tol = ns.get('rtol', 0.0) * mag
    bad = ~(np.abs(got - want) <= tol)
    if bad.any():
        i = int(np.argmax(bad))
        fails.append('%s: %d of %d differ; first at %d: C model %r, oracle %r (tolerance %g)'
                     % (title, int(bad.sum()), got.size, i, got[i], want[i], tol[i]))
open('fails.txt', 'w').write('\n'.join(fails))
)PY";

// Byte addresses in local memory that the window cases share. The gaps are 64 KiB for IN, OUT and
// WT and 32 KiB for BIAS, so an operand that outgrows its gap would overwrite its neighbour. AUX
// holds per-channel pad and insert pairs in some cases and regions in others. The tests do not
// clear these areas between cases, so a case has to store everything it expects the wrapper to
// read.
constexpr uint32_t IN = 0x0, OUT = 0x10000, WT = 0x20000, BIAS = 0x30000, AUX = 0x38000;

// Dropping the low bit of the type code leaves the precision that the memory helpers and the raw
// conversions take. For integer types the dropped bit is the one from_raw tests to tell signed
// from unsigned.
inline int prec_of(data_type_t t) { return static_cast<int>(t) >> 1; }
inline bool is_fp(data_type_t t) { return t == DT_FP32 || t == DT_FP16 || t == DT_BFP16; }

// Turns a value into the bits stored for it. Floats go through single precision to the type's own
// format. Integers are rounded and wrapped to 32 bits, so -5 becomes 0xFFFFFFFB, and put later
// keeps only the low bytes, 0xFB for an 8-bit type.
uint32_t to_raw(double v, data_type_t t) {
  if (is_fp(t)) return raw_of(static_cast<float>(v), prec_of(t));
  return static_cast<uint32_t>(static_cast<int64_t>(std::llround(v)));
}

// Inverse of to_raw, giving a double that holds the element exactly. The caller may pass garbage
// above the element's width for integers, because those bits are masked off first.
double from_raw(uint32_t bits, data_type_t t) {
  if (is_fp(t)) return widen_out(bits, prec_of(t));
  const int size = tpu_data_type_size(t);
  // The size test also keeps the shift legal: for a 4-byte type, 1u << 32 would be undefined.
  if (size < 4) bits &= (1u << (8 * size)) - 1;
  // Unsigned types return before the sign-extending casts. The byte 0xFB gives 251 as an unsigned
  // value and -5 through the int8_t cast.
  if (!(t & 1)) return static_cast<double>(bits);
  if (size == 1) return static_cast<int8_t>(bits);
  if (size == 2) return static_cast<int16_t>(bits);
  return static_cast<int32_t>(bits);
}

// One case's operands and result in local memory, and its oracle files.
class Sim {
 public:
  // The directory object and the generator are borrowed and must outlive the Sim. Sharing the
  // generator means the operands of a case depend on how many draws the cases before it made.
  Sim(const OracleDir& dir, int index, std::mt19937& rng)
      : dir_(dir), cd_(oracle_case_dir(index)), rng_(rng) {
    // The case directory has to exist before arr or finish writes into it, and arr already writes
    // while the case is running.
    mkdir(dir_.path(cd_).c_str(), 0755);
  }

  // Random values of a type: integers in [lo, hi], floats uniform in it
  // and rounded to the type.
  Vals rand(size_t count, double lo, double hi, data_type_t t) {
    // Both distributions are set up whatever the type is, and only one is drawn from. The integer
    // bounds are the double bounds cut towards zero, which matters only if a fractional bound is
    // given for an integer type.
    Vals v(count);
    std::uniform_real_distribution<double> u(lo, hi);
    std::uniform_int_distribution<int64_t> k(static_cast<int64_t>(lo), static_cast<int64_t>(hi));
    // A float draw makes the round trip through the type's bits, so the oracle receives exactly
    // the number the C model reads. Without it, an FP16 case would also measure the rounding of
    // its own inputs.
    for (auto& x : v) x = is_fp(t) ? from_raw(to_raw(u(rng_), t), t) : static_cast<double>(k(rng_));
    return v;
  }

  // Writes raw elements (n, c, h, w) in a layout: 0 aligned, 1 compact.
  void put(uint32_t addr, const dim4& s, int layout, data_type_t t, const Vals& v) {
    // Elements are packed one after another in n, c, h, w order, and the library call spreads them
    // over the lanes. The vector must hold exactly n * c * h * w values, since the call takes its
    // element count from the shape alone.
    const int esz = tpu_data_type_size(t);
    std::vector<uint8_t> bytes(v.size() * esz);
    for (size_t i = 0; i < v.size(); ++i) {
      const uint32_t r = to_raw(v[i], t);
      // Copying the first esz bytes of the word takes its low bytes, which relies on a
      // little-endian host.
      std::memcpy(&bytes[i * esz], &r, esz);
    }
    set_local_mem_tensor_data(bytes.data(), 0, s.n, s.c, s.h, s.w, addr, layout, nullptr,
                              prec_of(t), ~0ull, false, false);
  }
  // Reads a tensor back with the same shape, layout and type rules as put, and undoes its packing.
  // A different layout from the one the data was written in would pick up the wrong elements.
  Vals get(uint32_t addr, const dim4& s, int layout, data_type_t t) const {
    const int esz = tpu_data_type_size(t);
    const size_t count = static_cast<size_t>(s.n) * s.c * s.h * s.w;
    std::vector<uint8_t> bytes(count * esz);
    get_local_mem_tensor_data(bytes.data(), 0, s.n, s.c, s.h, s.w, addr, layout, nullptr,
                              prec_of(t), false);
    Vals v(count);
    for (size_t i = 0; i < count; ++i) {
      // Cleared for each element because memcpy fills only esz bytes, and the rest would otherwise
      // come from the element before.
      uint32_t r = 0;
      std::memcpy(&r, &bytes[i * esz], esz);
      v[i] = from_raw(r, t);
    }
    return v;
  }

  // An array the oracle sees under `name`, with its shape.
  void arr(const std::string& name, const Vals& v, const std::vector<int>& shape = {}) {
    // The values go out as bare doubles, and the line added to shapes_ is what makes the driver
    // load them. The name becomes a global of the oracle, so it must contain no space and must not
    // hide a helper the oracle calls, such as t or sat.
    dir_.write(cd_ + name + ".f64", v);
    shapes_ += name;
    // With no shape given the line holds just the name, and the driver leaves the array flat. Bias
    // vectors are passed that way and shaped inside the oracle text.
    for (int d : shape) shapes_ += " " + std::to_string(d);
    shapes_ += "\n";
  }
  // Call it after the wrapper has run, as it reads local memory at that moment. The driver
  // flattens both sides before comparing, so the shape here has to give the right element count
  // and order but need not match the rank of the oracle's result.
  void got(uint32_t addr, const dim4& s, int layout, data_type_t t) {
    arr("got", get(addr, s, layout, t), {s.n, s.c, s.h, s.w});
  }
  // Must follow the last arr or got of the case, because the list of arrays is written once, as it
  // stands then. The driver looks up `got` for every case, so a case that never records a result
  // would stop it.
  void finish(const char* name, const char* oracle) {
    dir_.write_text(cd_ + "shapes.txt", shapes_);
    dir_.write_text(cd_ + "name.txt", name);
    dir_.write_text(cd_ + "oracle.txt", oracle);
  }

 private:
  const OracleDir& dir_;
  // Put directly in front of file names, so it has to end with a path separator.
  std::string cd_;
  std::mt19937& rng_;
  // Text of shapes.txt, collected one line per array until finish writes it.
  std::string shapes_;
};

// The name is the title printed when the case fails. The oracle is Python source that must set
// `want`. If it sets no `rtol` the tolerance is zero and the comparison is exact, and if it sets
// no `mag` the tolerance scales with the size of `want`.
struct SimCase {
  const char* name;
  std::function<void(Sim&)> run;  // places operands, calls the wrapper, records the result
  const char* oracle;
};

// 8-bit convolution kernels lie in lane groups of 64 input channels.
void put_int8_conv_kernel(Sim& s, uint32_t addr, const Vals& w, int oc, int ic, int khw,
                          data_type_t t) {
  // Rounds up, so 3 input channels need one group and 65 need two.
  const int groups = (ic + 63) / 64;
  // Slots of the last group beyond ic stay zero. With ic = 3, each position of the kernel takes 64
  // slots, of which 61 are filler.
  Vals raw(static_cast<size_t>(oc) * groups * khw * 64, 0.0);
  // Moves the channel index from outside the kernel positions to inside them. With ic = 3 and khw
  // = 9, the weight at o = 1, c = 2, q = 4 is read from index (1 * 3 + 2) * 9 + 4 = 49 and lands
  // at ((1 * 1 + 0) * 9 + 4) * 64 + 2 = 834.
  for (int o = 0; o < oc; ++o)
    for (int c = 0; c < ic; ++c)
      for (int q = 0; q < khw; ++q)
        raw[((static_cast<size_t>(o) * groups + c / 64) * khw + q) * 64 + c % 64] =
            w[(static_cast<size_t>(o) * ic + c) * khw + q];
  // One output channel per c, and its groups stacked along h, in the aligned layout. The float
  // FP32 kernels in this test use the compact layout and no grouping, so this helper does not fit
  // them.
  s.put(addr, dim4{1, oc, groups * khw, 64}, 0, t, raw);
}

// Drives a table of cases in two phases. Each case first runs its wrapper on the C model and
// leaves operands and result on disk; then one Python process evaluates the oracles and reports
// mismatches through a text file. A failing case therefore does not stop the ones after it from
// being checked.
class KernelWindowMmSim : public OnCmodel {
 protected:
  // Runs every case on the C model, then the oracles in one Python run.
  void run_cases(const std::vector<SimCase>& cases, bool needs_torch) {
    // These checks come before any kernel runs. Where torch cannot be imported the driver sets it
    // to None, so a torch oracle would raise and be listed as a failure rather than a skipped
    // test.
    REQUIRE_NUMPY();
    if (needs_torch && !python_torch_available())
      GTEST_SKIP() << "torch is not available for " QY_TEST_PYTHON;
    OracleDir dir;
    ASSERT_TRUE(dir.ok());
    // A fixed seed makes every run use the same operands. The generator runs on through the whole
    // table, so inserting a case or an extra draw changes the random inputs of the cases behind
    // it.
    std::mt19937 rng(20261217);
    for (size_t i = 0; i < cases.size(); ++i) {
      // The index names the case directory, which keeps the files of different cases apart. Local
      // memory is shared, though, and each Sim starts with whatever its predecessor left there.
      Sim s(dir, static_cast<int>(i), rng);
      cases[i].run(s);
      s.finish(cases[i].name, cases[i].oracle);
    }
    // The driver text uses np and os without importing them, so the run helper has to provide
    // both. An exception inside one oracle is caught and listed; an error elsewhere in the driver
    // ends the run and trips this assertion.
    ASSERT_TRUE(dir.run(kDriver)) << "the oracle driver failed";
    // The file is empty when everything matches. Comparing it with an empty string makes gtest
    // print the whole list of differing cases, each with its first bad index and both values.
    const std::vector<char> text = dir.read<char>("fails.txt");
    EXPECT_EQ("", std::string(text.begin(), text.end()));
  }
};

// Float windows against PyTorch in float64. FP32 sums of K products stay
// within 2^-20 of the sum of their magnitudes; max pooling is exact.
TEST_F(KernelWindowMmSim, FloatWindowsMatchTorch) {
  // The tolerance is taken from `mag`, the same operation applied to absolute values, and not from
  // the result itself. Where large products of opposite sign nearly cancel, a tolerance relative
  // to the small result would be too strict for single precision.
  const std::vector<SimCase> cases = {
      {"fp_conv2d: bias, uneven padding, stride (2, 1), dilation (1, 2)",
       [](Sim& s) {
         const dim4 in{2, 3, 6, 7};
         const Vals x = s.rand(2 * 3 * 6 * 7, -2, 2, DT_FP32),
                    w = s.rand(4 * 3 * 9, -1, 1, DT_FP32), b = s.rand(4, -1, 1, DT_FP32);
         s.put(IN, in, 0, DT_FP32, x);
         // FP32 kernels are stored as (1, output channels, input channels, kernel positions) in
         // the compact layout, so the random array can be written without reordering.
         s.put(WT, dim4{1, 4, 3, 9}, 1, DT_FP32, w);
         s.put(BIAS, dim4{1, 4, 1, 1}, 1, DT_FP32, b);
         const dim2 k{3, 3}, st{2, 1}, dl{1, 2};
         // The order is top, bottom, left, right. F.pad takes the last dimension first, which is
         // why the oracle writes the same padding as (2, 1, 1, 0).
         const padding_t pad{1, 0, 2, 1};
         tpu_bdc_fp_conv2d(OUT, IN, WT, BIAS, &in, nullptr, 4, &k, &pad, &st, &dl, DT_FP32, DT_FP32,
                           true, false);
         s.arr("x", x, {2, 3, 6, 7});
         s.arr("w", w, {4, 3, 3, 3});
         s.arr("b", b);
         // Height: 6 + 1 padded rows, window span 3, stride 2 gives (7 - 3) / 2 + 1 = 3. Width: 7
         // + 3 padded columns, span 2 * 2 + 1 = 5, stride 1 gives 6.
         s.got(OUT, dim4{2, 4, 3, 6}, 0, DT_FP32);
       },
       "P, S, D = (2, 1, 1, 0), (2, 1), (1, 2)\n"
       "want = F.conv2d(F.pad(t(x), P), t(w), t(b), S, 0, D).numpy()\n"
       "mag = F.conv2d(F.pad(t(abs(x)), P), t(abs(w)), t(abs(b)), S, 0, D).numpy()\n"
       "rtol = 2.0 ** -20\n"},
      {"fp_conv2d_for_deconv2d equals a stride-2 transposed convolution",
       [](Sim& s) {
         const dim4 in{1, 2, 4, 5};
         // wt: the transposed convolution's weight (in, out, kh, kw).
         const Vals x = s.rand(40, -2, 2, DT_FP32), wt = s.rand(2 * 3 * 9, -1, 1, DT_FP32),
                    b = s.rand(3, -1, 1, DT_FP32);
         // Only the two channel axes are swapped, from (in, out) to (out, in). The kernel
         // positions keep their order, so the match with conv_transpose2d also shows that the
         // wrapper turns the kernel by 180 degrees itself.
         Vals w(wt.size());
         for (int i = 0; i < 2; ++i)
           for (int o = 0; o < 3; ++o)
             for (int q = 0; q < 9; ++q) w[(o * 2 + i) * 9 + q] = wt[(i * 3 + o) * 9 + q];
         s.put(IN, in, 0, DT_FP32, x);
         s.put(WT, dim4{1, 3, 2, 9}, 1, DT_FP32, w);
         s.put(BIAS, dim4{1, 3, 1, 1}, 1, DT_FP32, b);
         // Stride 2 of the transposed convolution becomes one inserted zero between samples. The 4
         // x 5 input grows to 7 x 9, padding makes it 9 x 11, and the 3 x 3 window brings it back
         // to 7 x 9.
         const dim2 k{3, 3}, ins{1, 1}, dl{1, 1};
         const padding_t pad{1, 1, 1, 1};  // kernel - 1 - padding 1
         tpu_bdc_fp_conv2d_for_deconv2d(OUT, IN, WT, BIAS, &in, nullptr, 3, &k, &ins, &pad, &dl,
                                        DT_FP32, DT_FP32, true, false);
         s.arr("x", x, {1, 2, 4, 5});
         s.arr("wt", wt, {2, 3, 3, 3});
         s.arr("b", b);
         s.got(OUT, dim4{1, 3, 7, 9}, 0, DT_FP32);
       },
       "want = F.conv_transpose2d(t(x), t(wt), t(b), 2, 1).numpy()\n"
       "mag = F.conv_transpose2d(t(abs(x)), t(abs(wt)), t(abs(b)), 2, 1).numpy()\n"
       "rtol = 2.0 ** -20\n"},
      {"fp_conv2d_kernel_const without bias reads no bias",
       [](Sim& s) {
         const dim4 in{1, 5, 4, 4};
         const Vals x = s.rand(80, -2, 2, DT_FP32);
         s.put(IN, in, 0, DT_FP32, x);
         // A decoy: the bias flag is off in the call below, and if the values were read anyway
         // every result would move by 100, far outside the tolerance.
         s.put(BIAS, dim4{1, 2, 1, 1}, 1, DT_FP32, Vals{100.0, 100.0});
         const dim2 k{2, 3}, st{1, 1}, dl{1, 1};
         const padding_t pad{0, 1, 1, 1};
         // The constant is handed over as raw bits, so it is set through the float member of the
         // scalar. Every one of the 5 * 2 * 3 weights of an output channel then equals 0.5.
         scalar32_t c;
         c.f32 = 0.5f;
         tpu_bdc_fp_conv2d_kernel_const(OUT, IN, BIAS, c, &in, nullptr, 2, &k, &pad, &st, &dl,
                                        DT_FP32, DT_FP32, false, false);
         s.arr("x", x, {1, 5, 4, 4});
         s.got(OUT, dim4{1, 2, 4, 4}, 0, DT_FP32);
       },
       "w = np.full((2, 5, 2, 3), 0.5)\n"
       "want = F.conv2d(F.pad(t(x), (1, 1, 0, 1)), t(w)).numpy()\n"
       "mag = F.conv2d(F.pad(t(abs(x)), (1, 1, 0, 1)), t(w)).numpy()\n"
       "rtol = 2.0 ** -20\n"},
      {"fp_depthwise2d: bias, stride (1, 2), dilation (2, 1)",
       [](Sim& s) {
         const dim4 in{2, 3, 7, 6};
         const Vals x = s.rand(2 * 3 * 42, -2, 2, DT_FP32), w = s.rand(18, -1, 1, DT_FP32),
                    b = s.rand(3, -1, 1, DT_FP32);
         s.put(IN, in, 0, DT_FP32, x);
         s.put(WT, dim4{1, 3, 3, 2}, 1, DT_FP32, w);
         s.put(BIAS, dim4{1, 3, 1, 1}, 1, DT_FP32, b);
         const dim2 k{3, 2}, st{1, 2}, dl{2, 1};
         const padding_t pad{1, 1, 0, 1};
         tpu_bdc_fp_depthwise2d(OUT, IN, WT, BIAS, &in, &k, &pad, &st, &dl, DT_FP32, true);
         s.arr("x", x, {2, 3, 7, 6});
         // PyTorch wants a depthwise kernel as (channels, 1, kh, kw) with the group count equal to
         // the channels. The stored bytes are the same ones written as (1, channels, kh, kw)
         // above.
         s.arr("w", w, {3, 1, 3, 2});
         s.arr("b", b);
         // Height: 7 + 2 rows and a dilated span of 5 give 5 rows. Width: 6 + 1 columns, span 2
         // and stride 2 give 5 / 2 + 1 = 3 with integer division, so the last padded column is
         // never reached.
         s.got(OUT, dim4{2, 3, 5, 3}, 0, DT_FP32);
       },
       "P = (0, 1, 1, 1)\n"
       "want = F.conv2d(F.pad(t(x), P), t(w), t(b), (1, 2), 0, (2, 1), 3).numpy()\n"
       "mag = F.conv2d(F.pad(t(abs(x)), P), t(abs(w)), t(abs(b)), (1, 2), 0, (2, 1), 3).numpy()\n"
       "rtol = 2.0 ** -20\n"},
      {"fp_depthwise_for_deconv2d equals a grouped stride-2 transposed convolution",
       [](Sim& s) {
         const dim4 in{1, 4, 3, 4};
         const Vals x = s.rand(48, -2, 2, DT_FP32), w = s.rand(4 * 6, -1, 1, DT_FP32),
                    b = s.rand(4, -1, 1, DT_FP32);
         s.put(IN, in, 0, DT_FP32, x);
         s.put(WT, dim4{1, 4, 2, 3}, 1, DT_FP32, w);
         s.put(BIAS, dim4{1, 4, 1, 1}, 1, DT_FP32, b);
         const dim2 k{2, 3}, ins{1, 1}, dl{1, 1};
         // Padding of kernel - 1 on each side corresponds to a transposed convolution without
         // padding. The 3 x 4 input becomes 5 x 7 after insertion and 7 x 11 after padding, and
         // the 2 x 3 window leaves 6 x 9.
         const padding_t pad{1, 1, 2, 2};  // kernel - 1
         tpu_bdc_fp_depthwise_for_deconv2d(OUT, IN, WT, BIAS, &in, &k, &ins, &pad, &dl, DT_FP32,
                                           DT_FP32, true);
         s.arr("x", x, {1, 4, 3, 4});
         s.arr("w", w, {4, 1, 2, 3});
         s.arr("b", b);
         s.got(OUT, dim4{1, 4, 6, 9}, 0, DT_FP32);
       },
       "want = F.conv_transpose2d(t(x), t(w), t(b), 2, 0, groups=4).numpy()\n"
       "mag = F.conv_transpose2d(t(abs(x)), t(abs(w)), t(abs(b)), 2, 0, groups=4).numpy()\n"
       "rtol = 2.0 ** -20\n"},
      {"fp_conv2d: FP16 input of 40 channels into FP32",
       [](Sim& s) {
         const dim4 in{1, 40, 4, 4};
         const Vals x = s.rand(640, -2, 2, DT_FP16), w = s.rand(3 * 40 * 4, -1, 1, DT_FP16);
         s.put(IN, in, 0, DT_FP16, x);
         // FP16 kernels lie in lane groups of 32 input channels.
         Vals raw(3 * 2 * 4 * 32, 0.0);
         // 40 channels fill one group of 32 and 8 slots of a second, and the other 24 slots stay
         // zero. Channel 35 goes to group 1, slot 3. Using more than 32 channels is what makes
         // this case exercise the grouping at all.
         for (int o = 0; o < 3; ++o)
           for (int c = 0; c < 40; ++c)
             for (int q = 0; q < 4; ++q)
               raw[((o * 2 + c / 32) * 4 + q) * 32 + c % 32] = w[(o * 40 + c) * 4 + q];
         s.put(WT, dim4{1, 3, 2 * 4, 32}, 0, DT_FP16, raw);
         // The bias is FP32 although input and kernel are FP16, following the result type. The
         // three numbers are repeated in the oracle text, so both places have to change together.
         s.put(BIAS, dim4{1, 3, 1, 1}, 1, DT_FP32, Vals{0.5, -0.25, 2.0});
         const dim2 k{2, 2}, st{1, 1}, dl{1, 1};
         const padding_t pad{0, 1, 0, 1};
         tpu_bdc_fp_conv2d(OUT, IN, WT, BIAS, &in, nullptr, 3, &k, &pad, &st, &dl, DT_FP32, DT_FP16,
                           true, false);
         s.arr("x", x, {1, 40, 4, 4});
         s.arr("w", w, {3, 40, 2, 2});
         s.got(OUT, dim4{1, 3, 4, 4}, 0, DT_FP32);
       },
       "b = t(np.array([0.5, -0.25, 2.0]))\n"
       "want = F.conv2d(F.pad(t(x), (0, 1, 0, 1)), t(w), b).numpy()\n"
       "mag = F.conv2d(F.pad(t(abs(x)), (0, 1, 0, 1)), t(abs(w)), abs(b)).numpy()\n"
       "rtol = 2.0 ** -20\n"},
      {"fp_ins_depthwise: FP16 with insertion (1, 1), every step rounded to FP16",
       [](Sim& s) {
         const dim4 in{1, 3, 3, 4};
         const Vals x = s.rand(36, -2, 2, DT_FP16), w = s.rand(3 * 6, -1, 1, DT_FP16),
                    b = s.rand(3, -1, 1, DT_FP16);
         s.put(IN, in, 0, DT_FP16, x);
         s.put(WT, dim4{1, 3, 2, 3}, 1, DT_FP16, w);
         s.put(BIAS, dim4{1, 3, 1, 1}, 1, DT_FP16, b);
         const dim2 k{2, 3}, st{1, 1}, ins{1, 1}, dl{1, 1};
         const padding_t pad{1, 0, 1, 1};
         // The running sum is held in FP16 here, which has 10 fraction bits, so the rounding
         // errors of the products and sums add up. That is the reason for the wide tolerance of
         // 2^-8 against 2^-20 in the FP32 cases.
         tpu_bdc_fp_ins_depthwise(OUT, IN, WT, BIAS, &in, &k, &pad, &st, &ins, &dl, DT_FP16, true);
         s.arr("x", x, {1, 3, 3, 4});
         s.arr("w", w, {3, 1, 2, 3});
         s.arr("b", b);
         s.got(OUT, dim4{1, 3, 5, 7}, 0, DT_FP16);
       },
       "xi = np.zeros((1, 3, 5, 7)); xi[:, :, ::2, ::2] = x\n"
       "want = F.conv2d(F.pad(t(xi), (1, 1, 1, 0)), t(w), t(b), groups=3).numpy()\n"
       "mag = F.conv2d(F.pad(t(abs(xi)), (1, 1, 1, 0)), t(abs(w)), t(abs(b)), groups=3).numpy()\n"
       "rtol = 2.0 ** -8\n"},
      {"fp_max_pool2d FP16 padded with -inf",
       [](Sim& s) {
         const dim4 in{1, 4, 6, 7};
         const Vals x = s.rand(168, -8, 8, DT_FP16);
         s.put(IN, in, 0, DT_FP16, x);
         const dim2 k{3, 3}, st{2, 2}, dl{1, 1};
         const padding_t pad{1, 1, 1, 1};
         // The pad value is given as the bits of the input type: 0xFC00 is minus infinity in half
         // precision. It can never win a maximum, which matches how PyTorch pads for max pooling,
         // and so the comparison can be exact.
         tpu_bdc_fp_max_pool2d(OUT, IN, &in, &k, &pad, &st, &dl, DT_FP16, scalar32_t{0xFC00});
         s.arr("x", x, {1, 4, 6, 7});
         s.got(OUT, dim4{1, 4, 3, 4}, 0, DT_FP16);
       },
       "want = F.max_pool2d(t(x), 3, 2, 1).numpy()\n"},
      {"fp_avg_pool2d: a mean with scale 1/9 over zero padding",
       [](Sim& s) {
         const dim4 in{2, 3, 5, 5};
         const Vals x = s.rand(150, -2, 2, DT_FP32);
         s.put(IN, in, 0, DT_FP32, x);
         const dim2 k{3, 3}, st{1, 1}, dl{1, 1};
         const padding_t pad{1, 1, 1, 1};
         scalar32_t c;
         // The wrapper multiplies the window sum by this constant and does not count samples.
         // Border windows are therefore also divided by 9, which the oracle asks for with
         // count_include_pad.
         c.f32 = 1.0f / 9.0f;
         tpu_bdc_fp_avg_pool2d(OUT, IN, &in, &k, &pad, &st, &dl, DT_FP32, c);
         s.arr("x", x, {2, 3, 5, 5});
         s.got(OUT, dim4{2, 3, 5, 5}, 0, DT_FP32);
       },
       "want = F.avg_pool2d(t(x), 3, 1, 1, count_include_pad=True).numpy()\n"
       "mag = F.avg_pool2d(t(abs(x)), 3, 1, 1, count_include_pad=True).numpy()\n"
       "rtol = 2.0 ** -20\n"},
      {"fp_ins_avg_pool2d: dilation (2, 1) first, then insertion (1, 0)",
       [](Sim& s) {
         const dim4 in{1, 2, 4, 5};
         const Vals x = s.rand(40, -2, 2, DT_FP32);
         s.put(IN, in, 0, DT_FP32, x);
         // The wrapper takes dilation before insertion. Insertion (1, 0) turns 4 x 5 into 7 x 5,
         // and the dilated window spans 3 x 2, giving 5 x 4. Swapping the two arguments would
         // change the geometry.
         const dim2 k{2, 2}, st{1, 1}, dl{2, 1}, ins{1, 0};
         const padding_t pad{0, 0, 0, 0};
         scalar32_t c;
         // A scale of 1 makes the result a plain window sum, which the oracle builds as a
         // convolution with a kernel of ones.
         c.f32 = 1.0f;
         tpu_bdc_fp_ins_avg_pool2d(OUT, IN, &in, &k, &pad, &st, &dl, &ins, DT_FP32, c);
         s.arr("x", x, {1, 2, 4, 5});
         s.got(OUT, dim4{1, 2, 5, 4}, 0, DT_FP32);
       },
       "xi = np.zeros((1, 2, 7, 5)); xi[:, :, ::2, :] = x\n"
       "want = F.conv2d(t(xi), t(np.ones((2, 1, 2, 2))), None, 1, 0, (2, 1), 2).numpy()\n"
       "mag = F.conv2d(t(abs(xi)), t(np.ones((2, 1, 2, 2))), None, 1, 0, (2, 1), 2).numpy()\n"
       "rtol = 2.0 ** -20\n"},
  };
  run_cases(cases, true);
}

// 8-bit windows bit-exact against int64 numpy: products summed exactly,
// bias added, ReLU, the right shift rounded in the form's mode, saturation.
TEST_F(KernelWindowMmSim, Int8WindowsMatchTheIntegerModel) {
  // The oracles set no tolerance, so one wrong rounding or saturation fails the case. The last
  // argument but one or two of rround is the shift and mode in numbers: 0 half to even, 1 half
  // away from zero, 3 down, 4 up, 5 half up.
  const std::vector<SimCase> cases = {
      {"int8_sym_quant_conv2d: INT16 bias, shift 6 half up, INT8 output",
       [](Sim& s) {
         const dim4 in{1, 3, 5, 5};
         const Vals x = s.rand(75, -128, 127, DT_INT8), w = s.rand(4 * 27, -128, 127, DT_INT8),
                    b = s.rand(4, -3000, 3000, DT_INT16);
         s.put(IN, in, 0, DT_INT8, x);
         put_int8_conv_kernel(s, WT, w, 4, 3, 9, DT_INT8);
         s.put(BIAS, dim4{1, 4, 1, 1}, 1, DT_INT16, b);
         const dim2 k{3, 3}, st{1, 1}, dl{1, 1};
         const padding_t pad{1, 1, 1, 1};
         // With shift 6 and half up, a sum of 96 is 1.5 and gives 2, while -96 is -1.5 and gives
         // -1. The 27 products can reach 442368, or 6912 after the shift, so the INT8 limits come
         // into play.
         tpu_bdc_int8_sym_quant_conv2d(OUT, IN, WT, BIAS, &in, nullptr, 4, &k, &pad, &st, &dl,
                                       DT_INT8, DT_INT8, DT_INT8, DT_INT16, 6, true, false);
         s.arr("x", x, {1, 3, 5, 5});
         s.arr("w", w, {4, 27});
         s.arr("b", b);
         s.got(OUT, dim4{1, 4, 5, 5}, 0, DT_INT8);
       },
       "win = windows(stuff_pad(x.astype(np.int64), (0, 0), (1, 1, 1, 1), 0), 3, 3, 1, 1, 1, 1)\n"
       "acc = np.einsum('ncyxk,ock->noyx', win.reshape(1, 3, 5, 5, 9), w.reshape(4, 3, "
       "9).astype(np.int64))\n"
       "acc = acc + b.astype(np.int64)[None, :, None, None]\n"
       "want = sat(rround(acc, 6, 5), 8, True)\n"},
      {"int8_sym_quant_conv2d: ReLU into UINT8, no bias, stride 2",
       [](Sim& s) {
         const dim4 in{1, 3, 7, 7};
         const Vals x = s.rand(147, 0, 255, DT_UINT8), w = s.rand(2 * 27, -128, 127, DT_INT8);
         s.put(IN, in, 0, DT_UINT8, x);
         put_int8_conv_kernel(s, WT, w, 2, 3, 9, DT_INT8);
         // Present but switched off by the first flag of the call. If it were added, 30000 shifted
         // right by 9 would raise results by about 58.
         s.put(BIAS, dim4{1, 2, 1, 1}, 1, DT_INT16, Vals{30000, 30000});
         const dim2 k{3, 3}, st{2, 2}, dl{1, 1};
         const padding_t pad{0, 0, 0, 0};
         // ReLU acts on the full sum, before the shift and the saturation, and the oracle keeps
         // that order.
         tpu_bdc_int8_sym_quant_conv2d(OUT, IN, WT, BIAS, &in, nullptr, 2, &k, &pad, &st, &dl,
                                       DT_UINT8, DT_UINT8, DT_INT8, DT_INT16, 9, false, true);
         s.arr("x", x, {1, 3, 7, 7});
         s.arr("w", w, {2, 27});
         s.got(OUT, dim4{1, 2, 3, 3}, 0, DT_UINT8);
       },
       "win = windows(x.astype(np.int64), 3, 3, 2, 2, 1, 1)\n"
       "acc = np.einsum('ncyxk,ock->noyx', win.reshape(1, 3, 3, 3, 9), w.reshape(2, 3, "
       "9).astype(np.int64))\n"
       "want = sat(rround(np.maximum(acc, 0), 9, 5), 8, False)\n"},
      {"int8_asym_quant_conv2d: constant kzp 3, pad value 7, accumulating INT32",
       [](Sim& s) {
         const dim4 in{1, 2, 5, 5};
         const Vals x = s.rand(50, 0, 255, DT_UINT8), w = s.rand(3 * 18, -100, 100, DT_INT8),
                    old = s.rand(3 * 15, -1000, 1000, DT_INT32);
         s.put(IN, in, 0, DT_UINT8, x);
         put_int8_conv_kernel(s, WT, w, 3, 2, 9, DT_INT8);
         // The old result has to be in place before the call, since the wrapper adds to it and
         // overwrites it. The copy in `old` is what the oracle adds.
         s.put(OUT, dim4{1, 3, 3, 5}, 0, DT_INT32, old);
         const dim2 k{3, 3}, st{2, 1}, dl{1, 1};
         const padding_t pad{1, 1, 1, 1};
         // The zero point 3 is subtracted from the weights, while the pad value 7 enters as an
         // input sample. A padded position thus adds 7 * (w - 3), not zero. There is no shift or
         // saturation in this form.
         tpu_bdc_int8_asym_quant_conv2d(OUT, IN, WT, scalar32_t{3}, scalar32_t{7}, &in, nullptr, 3,
                                        &k, &pad, &st, &dl, DT_INT32, DT_UINT8, DT_INT8, DT_INT8,
                                        true);
         s.arr("x", x, {1, 2, 5, 5});
         s.arr("w", w, {3, 18});
         s.arr("old", old, {1, 3, 3, 5});
         s.got(OUT, dim4{1, 3, 3, 5}, 0, DT_INT32);
       },
       "win = windows(stuff_pad(x.astype(np.int64), (0, 0), (1, 1, 1, 1), 7), 3, 3, 2, 1, 1, 1)\n"
       "kz = w.reshape(3, 2, 9).astype(np.int64) - 3\n"
       "want = np.einsum('ncyxk,ock->noyx', win, kz) + old\n"},
      {"int8_asym_pc_quant_conv2d: kzp per output channel, pad per input channel",
       [](Sim& s) {
         const dim4 in{1, 3, 4, 4};
         const Vals x = s.rand(48, -128, 127, DT_INT8), w = s.rand(2 * 12, -128, 127, DT_INT8),
                    kzp = s.rand(2, -20, 20, DT_INT8), pi = s.rand(6, -128, 127, DT_INT8);
         s.put(IN, in, 0, DT_INT8, x);
         put_int8_conv_kernel(s, WT, w, 2, 3, 4, DT_INT8);
         // The BIAS area carries kernel zero points in this case, one INT8 value per output
         // channel.
         s.put(BIAS, dim4{1, 2, 1, 1}, 1, DT_INT8, kzp);
         // Each input channel has a pair: the pad value first, then the insert value. Nothing is
         // inserted here, so the oracle uses only column 0.
         s.put(AUX, dim4{1, 3, 1, 2}, 1, DT_INT8, pi);
         const dim2 k{2, 2}, st{1, 1}, dl{1, 1};
         const padding_t pad{1, 0, 0, 1};
         tpu_bdc_int8_asym_pc_quant_conv2d(OUT, IN, WT, BIAS, AUX, &in, nullptr, 2, &k, &pad, &st,
                                           &dl, DT_INT32, DT_INT8, DT_INT8, DT_INT8, false);
         s.arr("x", x, {1, 3, 4, 4});
         s.arr("w", w, {2, 12});
         s.arr("kzp", kzp);
         s.arr("pi", pi, {3, 2});
         s.got(OUT, dim4{1, 2, 4, 4}, 0, DT_INT32);
       },
       "win = windows(stuff_pad(x.astype(np.int64), (0, 0), (1, 0, 0, 1), pi[:, "
       "0].astype(np.int64)), 2, 2, 1, 1, 1, 1)\n"
       "kz = w.reshape(2, 3, 4).astype(np.int64) - kzp.astype(np.int64)[:, None, None]\n"
       "want = np.einsum('ncyxk,ock->noyx', win, kz)\n"},
      {"int8_depthwise2d: INT32 bias, pad value -5, shift 4 half to even",
       [](Sim& s) {
         const dim4 in{2, 3, 6, 6};
         const Vals x = s.rand(216, -128, 127, DT_INT8), w = s.rand(27, -128, 127, DT_INT8),
                    b = s.rand(3, -5000, 5000, DT_INT32);
         s.put(IN, in, 0, DT_INT8, x);
         s.put(WT, dim4{1, 3, 3, 3}, 1, DT_INT8, w);
         s.put(BIAS, dim4{1, 3, 1, 1}, 1, DT_INT32, b);
         const dim2 k{3, 3}, st{1, 1}, dl{1, 1};
         const padding_t pad{1, 1, 1, 1};
         // 0xFB is -5 as an INT8 byte. Half to even shows on ties: a sum of 24 shifted by 4 is 1.5
         // and gives 2, and 40 is 2.5 and also gives 2.
         tpu_bdc_int8_depthwise2d(OUT, IN, WT, BIAS, scalar32_t{0xFB}, &in, &k, &pad, &st, &dl,
                                  DT_INT8, DT_INT8, DT_INT8, DT_INT32, 4, true, false,
                                  RM_HALF_TO_EVEN);
         s.arr("x", x, {2, 3, 6, 6});
         s.arr("w", w, {3, 9});
         s.arr("b", b);
         s.got(OUT, dim4{2, 3, 6, 6}, 0, DT_INT8);
       },
       "win = windows(stuff_pad(x.astype(np.int64), (0, 0), (1, 1, 1, 1), -5), 3, 3, 1, 1, 1, 1)\n"
       "acc = (win * w.astype(np.int64)[None, :, None, None, :]).sum(-1) + "
       "b.astype(np.int64)[None, :, None, None]\n"
       "want = sat(rround(acc, 4, 0), 8, True)\n"},
      {"int8_depthwise2d_kernel_const: weight 2, ReLU into UINT8, shift 1 rounding down",
       [](Sim& s) {
         const dim4 in{1, 3, 5, 6};
         const Vals x = s.rand(90, 0, 255, DT_UINT8), b = s.rand(3, -2000, 2000, DT_INT32);
         s.put(IN, in, 0, DT_UINT8, x);
         s.put(BIAS, dim4{1, 3, 1, 1}, 1, DT_INT32, b);
         const dim2 k{2, 2}, st{2, 2}, dl{1, 1};
         const padding_t pad{0, 1, 0, 1};
         // The two constants are the weight, 2, and the pad value, 0. Padding gives 6 x 7, and
         // windows of 2 at stride 2 start at columns 0, 2 and 4, so the padded column on the right
         // is not read but the padded row at the bottom is.
         tpu_bdc_int8_depthwise2d_kernel_const(OUT, IN, BIAS, scalar32_t{2}, scalar32_t{0}, &in, &k,
                                               &pad, &st, &dl, DT_UINT8, DT_UINT8, DT_INT8,
                                               DT_INT32, 1, true, true, RM_DOWN);
         s.arr("x", x, {1, 3, 5, 6});
         s.arr("b", b);
         s.got(OUT, dim4{1, 3, 3, 3}, 0, DT_UINT8);
       },
       "win = windows(stuff_pad(x.astype(np.int64), (0, 0), (0, 1, 0, 1), 0), 2, 2, 2, 2, 1, 1)\n"
       "acc = (win * 2).sum(-1) + b.astype(np.int64)[None, :, None, None]\n"
       "want = sat(rround(np.maximum(acc, 0), 1, 3), 8, False)\n"},
      {"int8_asym_quant_conv2d_for_deconv2d: insert value 9, pad value 4, rotated kernel",
       [](Sim& s) {
         const dim4 in{1, 2, 3, 4};
         const Vals x = s.rand(24, 0, 255, DT_UINT8), w = s.rand(3 * 2 * 6, 0, 255, DT_UINT8);
         s.put(IN, in, 0, DT_UINT8, x);
         put_int8_conv_kernel(s, WT, w, 3, 2, 6, DT_UINT8);
         const dim2 k{2, 3}, ins{1, 2}, dl{1, 1};
         const padding_t pad{1, 1, 2, 0};
         // The three constants are, in order, the kernel zero point, the pad value and the insert
         // value. Inserting 1 and 2 samples turns 3 x 4 into 5 x 10, padding makes it 7 x 12, and
         // the 2 x 3 window leaves 6 x 10. The oracle reverses both kernel axes, because the
         // wrapper is given the kernel unrotated.
         tpu_bdc_int8_asym_quant_conv2d_for_deconv2d(
             OUT, IN, WT, scalar32_t{2}, scalar32_t{4}, scalar32_t{9}, &in, nullptr, 3, &k, &ins,
             &pad, &dl, DT_INT32, DT_UINT8, DT_UINT8, DT_UINT8, false);
         s.arr("x", x, {1, 2, 3, 4});
         s.arr("w", w, {3, 2, 2, 3});
         s.got(OUT, dim4{1, 3, 6, 10}, 0, DT_INT32);
       },
       "win = windows(stuff_pad(x.astype(np.int64), (1, 2), (1, 1, 2, 0), 4, 9), 2, 3, 1, 1, 1, "
       "1)\n"
       "kz = w[:, :, ::-1, ::-1].reshape(3, 2, 6).astype(np.int64) - 2\n"
       "want = np.einsum('ncyxk,ock->noyx', win, kz)\n"},
      {"int8_pc_pad_depthwise_for_deconv2d: per-channel pad and insert values, rotated",
       [](Sim& s) {
         const dim4 in{1, 3, 3, 3};
         const Vals x = s.rand(27, -128, 127, DT_INT8), w = s.rand(3 * 4, -128, 127, DT_INT8),
                    b = s.rand(3, -900, 900, DT_INT32), pi = s.rand(6, -128, 127, DT_INT8);
         s.put(IN, in, 0, DT_INT8, x);
         s.put(WT, dim4{1, 3, 2, 2}, 1, DT_INT8, w);
         s.put(BIAS, dim4{1, 3, 1, 1}, 1, DT_INT32, b);
         // Both columns count in this case: column 0 fills the border of a channel, column 1 the
         // gaps between its samples.
         s.put(AUX, dim4{1, 3, 1, 2}, 1, DT_INT8, pi);
         const dim2 k{2, 2}, ins{1, 1}, dl{1, 1};
         const padding_t pad{1, 1, 1, 1};
         // Padding comes before insertion here, the reverse of the deconvolution wrapper in the
         // case before. RM_UP moves any remainder upwards, so with shift 3 a sum of 9 gives 2 and
         // -9 gives -1. The result stays below 8306 in size, well inside INT16.
         tpu_bdc_int8_pc_pad_depthwise_for_deconv2d(OUT, IN, WT, BIAS, AUX, &in, &k, &pad, &ins,
                                                    &dl, DT_INT16, DT_INT8, DT_INT8, DT_INT32, 3,
                                                    true, false, RM_UP);
         s.arr("x", x, {1, 3, 3, 3});
         s.arr("w", w, {3, 2, 2});
         s.arr("b", b);
         s.arr("pi", pi, {3, 2});
         s.got(OUT, dim4{1, 3, 6, 6}, 0, DT_INT16);
       },
       "xs = stuff_pad(x.astype(np.int64), (1, 1), (1, 1, 1, 1), pi[:, 0].astype(np.int64), pi[:, "
       "1].astype(np.int64))\n"
       "wr = w[:, ::-1, ::-1].reshape(3, 4).astype(np.int64)\n"
       "acc = (windows(xs, 2, 2, 1, 1, 1, 1) * wr[None, :, None, None, :]).sum(-1) + "
       "b.astype(np.int64)[None, :, None, None]\n"
       "want = sat(rround(acc, 3, 4), 16, True)\n"},
      {"int8_depthwise_for_deconv2d without bias: pad value -1, rotated",
       [](Sim& s) {
         const dim4 in{1, 2, 4, 3};
         const Vals x = s.rand(24, -128, 127, DT_INT8), w = s.rand(2 * 6, -128, 127, DT_INT8);
         s.put(IN, in, 0, DT_INT8, x);
         s.put(WT, dim4{1, 2, 3, 2}, 1, DT_INT8, w);
         const dim2 k{3, 2}, ins{0, 1}, dl{1, 1};
         const padding_t pad{2, 2, 1, 1};
         // 0xFF is -1 as INT8 and applies to the border only; the oracle fills the inserted
         // columns with 0. Ties move away from zero, so with shift 2 a sum of 6 gives 2 and -6
         // gives -2. The BIAS address is passed with the bias flag off, and this case stores
         // nothing there.
         tpu_bdc_int8_depthwise_for_deconv2d(OUT, IN, WT, BIAS, scalar32_t{0xFF}, &in, &k, &pad,
                                             &ins, &dl, DT_INT8, DT_INT8, DT_INT8, DT_INT32, 2,
                                             false, false, RM_HALF_AWAY_FROM_ZERO);
         s.arr("x", x, {1, 2, 4, 3});
         s.arr("w", w, {2, 3, 2});
         s.got(OUT, dim4{1, 2, 6, 6}, 0, DT_INT8);
       },
       "xs = stuff_pad(x.astype(np.int64), (0, 1), (2, 2, 1, 1), -1, 0)\n"
       "wr = w[:, ::-1, ::-1].reshape(2, 6).astype(np.int64)\n"
       "acc = (windows(xs, 3, 2, 1, 1, 1, 1) * wr[None, :, None, None, :]).sum(-1)\n"
       "want = sat(rround(acc, 2, 1), 8, True)\n"},
      {"int8_max_pool2d: pad value -128",
       [](Sim& s) {
         const dim4 in{1, 4, 5, 6};
         const Vals x = s.rand(120, -128, 127, DT_INT8);
         s.put(IN, in, 0, DT_INT8, x);
         const dim2 k{2, 3}, st{2, 1}, dl{1, 1};
         const padding_t pad{0, 1, 1, 1};
         // 0x80 is -128, the lowest INT8 value, so a padded sample can never exceed a real one.
         tpu_bdc_int8_max_pool2d(OUT, IN, &in, &k, &pad, &st, &dl, DT_INT8, scalar32_t{0x80});
         s.arr("x", x, {1, 4, 5, 6});
         s.got(OUT, dim4{1, 4, 3, 6}, 0, DT_INT8);
       },
       "want = windows(stuff_pad(x, (0, 0), (0, 1, 1, 1), -128), 2, 3, 2, 1, 1, 1).max(-1)\n"},
      {"int8_avg_pool2d: UINT8, scale 3, shift 4 half up",
       [](Sim& s) {
         const dim4 in{1, 3, 6, 6};
         const Vals x = s.rand(108, 0, 255, DT_UINT8);
         s.put(IN, in, 0, DT_UINT8, x);
         const dim2 k{3, 3}, st{1, 1}, dl{1, 1};
         const padding_t pad{1, 1, 1, 1};
         // The window sum is multiplied by 3 and shifted right by 4, so it is scaled by 3/16 and
         // is not a true mean. A window full of 255 gives 9 * 255 * 3 = 6885, which is 430 after
         // the shift and saturates to 255.
         tpu_bdc_int8_avg_pool2d(OUT, IN, &in, &k, &pad, &st, &dl, DT_UINT8, DT_UINT8, 3, 4);
         s.arr("x", x, {1, 3, 6, 6});
         s.got(OUT, dim4{1, 3, 6, 6}, 0, DT_UINT8);
       },
       "g = windows(stuff_pad(x.astype(np.int64), (0, 0), (1, 1, 1, 1), 0), 3, 3, 1, 1, 1, "
       "1).sum(-1) * 3\n"
       "want = sat(rround(g, 4, 5), 8, False)\n"},
      {"int8_ins_avg_pool2d: insertion (1, 1) first, then dilation (1, 2)",
       [](Sim& s) {
         const dim4 in{1, 2, 3, 4};
         const Vals x = s.rand(24, -128, 127, DT_INT8);
         s.put(IN, in, 0, DT_INT8, x);
         const dim2 k{2, 2}, st{1, 1}, ins{1, 1}, dl{1, 2};
         const padding_t pad{0, 0, 0, 0};
         // Insertion is passed before dilation here, the other way round from the float form. The
         // 3 x 4 input becomes 5 x 7, and the window with dilation (1, 2) spans 2 x 3, leaving 4 x
         // 5.
         tpu_bdc_int8_ins_avg_pool2d(OUT, IN, &in, &k, &pad, &st, &ins, &dl, DT_INT16, DT_INT8, 5,
                                     2);
         s.arr("x", x, {1, 2, 3, 4});
         s.got(OUT, dim4{1, 2, 4, 5}, 0, DT_INT16);
       },
       "g = windows(stuff_pad(x.astype(np.int64), (1, 1), (0, 0, 0, 0), 0), 2, 2, 1, 1, 1, "
       "2).sum(-1) * 5\n"
       "want = sat(rround(g, 2, 5), 16, True)\n"},
  };
  run_cases(cases, false);
}

// Regions (x0, y0, x1, y1): inside, cut by x1 and y1, one sample, and one
// whose bounds lie past the plane; positions outside a region read the fill.
const std::vector<double> kRois = {0, 0, 5, 4, 4, 3, 5, 4, 1, 1, 1, 1, 3, 2, 9, 9};

// Stores the four regions as 16-bit coordinates, one region per c and its x0, y0, x1, y1 along w,
// in the compact layout. It also records them under `rois` for the oracle, so a case must not add
// an array of that name.
void put_rois(Sim& s) {
  const std::vector<uint16_t> r(kRois.begin(), kRois.end());
  set_local_mem_tensor_data(r.data(), 0, 1, 4, 1, 4, AUX, 1, nullptr, DT_INT16 >> 1, ~0ull, false,
                            false);
  s.arr("rois", kRois, {4, 4});
}

TEST_F(KernelWindowMmSim, RoiWindowsMatchTheModel) {
  // The 2 x 3 window is laid once per region with its corner at (x0, y0). On this 5 x 6 plane the
  // first region is covered fully. The second loses column 6, so 2 of 6 positions read the fill.
  // The third keeps one sample and 5 fills. The fourth has bounds beyond the plane, yet its window
  // stays inside it.
  const dim4 in{1, 2, 5, 6};
  const dim2 k{2, 3};
  const std::vector<SimCase> cases = {
      {"int8_roi_avg_pool2d: UINT8 into UINT16, scale 2, fill 1",
       [in, k](Sim& s) {
         const Vals x = s.rand(60, 0, 255, DT_UINT8);
         s.put(IN, in, 0, DT_UINT8, x);
         put_rois(s);
         // The fill comes before the scale. For the one-sample region the result is (x + 5 * 1) *
         // 2. The largest value, 6 * 255 * 2 = 3060, fits UINT16 without saturation.
         tpu_bdc_int8_roi_avg_pool2d(OUT, IN, AUX, &in, 4, &k, DT_UINT16, DT_UINT8, scalar32_t{1},
                                     scalar32_t{2});
         s.arr("x", x, {1, 2, 5, 6});
         s.got(OUT, dim4{1, 2, 1, 4}, 0, DT_UINT16);
       },
       "want = roi_windows(x, rois, 2, 3, 1).sum(-1) * 2\n"},
      {"int8_roi_max_pool2d: INT8, fill -100",
       [in, k](Sim& s) {
         const Vals x = s.rand(60, -128, 127, DT_INT8);
         s.put(IN, in, 0, DT_INT8, x);
         put_rois(s);
         // The mask keeps the low byte, so -100 is passed as 0x9C, its INT8 pattern.
         tpu_bdc_int8_roi_max_pool2d(OUT, IN, AUX, &in, 4, &k, DT_INT8,
                                     scalar32_t{static_cast<uint32_t>(-100) & 0xFF});
         s.arr("x", x, {1, 2, 5, 6});
         s.got(OUT, dim4{1, 2, 1, 4}, 0, DT_INT8);
       },
       "want = roi_windows(x, rois, 2, 3, -100).max(-1)\n"},
      {"int8_roi_depthwise2d: INT8 x INT8 into INT16, fill 3",
       [in, k](Sim& s) {
         const Vals x = s.rand(60, -128, 127, DT_INT8), w = s.rand(12, -128, 127, DT_INT8);
         s.put(IN, in, 0, DT_INT8, x);
         s.put(WT, dim4{1, 2, 2, 3}, 1, DT_INT8, w);
         put_rois(s);
         // The fill takes part in the products, so a position outside the region adds 3 * w and
         // not zero.
         tpu_bdc_int8_roi_depthwise2d(OUT, IN, WT, AUX, &in, 4, &k, DT_INT16, DT_INT8, DT_INT8,
                                      scalar32_t{3});
         s.arr("x", x, {1, 2, 5, 6});
         s.arr("w", w, {2, 6});
         s.got(OUT, dim4{1, 2, 1, 4}, 0, DT_INT16);
       },
       "want = (roi_windows(x, rois, 2, 3, 3) * w[None, :, None, :]).sum(-1)\n"},
      {"fp_roi_max_pool2d: FP32, fill -1000",
       [in, k](Sim& s) {
         const Vals x = s.rand(60, -10, 10, DT_FP32);
         s.put(IN, in, 0, DT_FP32, x);
         put_rois(s);
         scalar32_t fill;
         fill.f32 = -1000.0f;
         // The fill is lower than any drawn sample, so it could show in the result only if a
         // region had no sample under its window.
         tpu_bdc_fp_roi_max_pool2d(OUT, IN, AUX, &in, 4, &k, DT_FP32, fill);
         s.arr("x", x, {1, 2, 5, 6});
         s.got(OUT, dim4{1, 2, 1, 4}, 0, DT_FP32);
       },
       "want = roi_windows(x, rois, 2, 3, -1000).max(-1)\n"},
  };
  run_cases(cases, false);
}

// ---- Matrix products ----

constexpr uint32_t ML = 0x30000, MR = 0x0, MY = 0x10000, MB = 0x20000;

// Rounds up: 20 columns in pieces of 16 take 2 pieces, and 16 columns take exactly 1.
inline int pieces(int cols, int w) { return (cols + w - 1) / w; }

// A matrix of the MM command: (rows, ceil(cols / W), 1, W), zero beyond cols.
void put_mm(Sim& s, uint32_t addr, int rows, int cols, int w, data_type_t t, const Vals& v) {
  // Piece p of a row lies on channel p, so column j of a row sits at offset j of its c * w slots.
  // With 20 columns and w = 16 a row takes 32 slots, and the last 12 hold zero.
  const int c = pieces(cols, w);
  Vals raw(static_cast<size_t>(rows) * c * w, 0.0);
  for (int r = 0; r < rows; ++r)
    for (int j = 0; j < cols; ++j) raw[static_cast<size_t>(r) * c * w + j] = v[r * cols + j];
  s.put(addr, dim4{rows, c, 1, w}, 0, t, raw);
}
// Reads whole pieces and drops the slots past the last column, so filler never reaches the
// comparison. The width has to be the one the wrapper was told to use for the result.
Vals get_mm(const Sim& s, uint32_t addr, int rows, int cols, int w, data_type_t t) {
  const int c = pieces(cols, w);
  const Vals raw = s.get(addr, dim4{rows, c, 1, w}, 0, t);
  Vals v(static_cast<size_t>(rows) * cols);
  for (int r = 0; r < rows; ++r)
    for (int j = 0; j < cols; ++j) v[r * cols + j] = raw[static_cast<size_t>(r) * c * w + j];
  return v;
}
// A matrix of the MM2 command: one row per lane.
void put_mm2(Sim& s, uint32_t addr, int rows, int cols, data_type_t t, const Vals& v) {
  // The values are already in row order with no pieces to fill up, so they go out unchanged with
  // the rows on c and the columns on w.
  s.put(addr, dim4{1, rows, 1, cols}, 0, t, v);
}

TEST_F(KernelWindowMmSim, MatrixProductsMatchNumpy) {
  const std::vector<SimCase> cases = {
      {"fp32_mm: 20 columns of L in pieces of 16, bias, 40 columns of R",
       [](Sim& s) {
         const Vals L = s.rand(3 * 20, -2, 2, DT_FP32), R = s.rand(20 * 40, -2, 2, DT_FP32),
                    b = s.rand(40, -1, 1, DT_FP32);
         put_mm(s, ML, 3, 20, 16, DT_FP32, L);
         put_mm(s, MR, 20, 40, 16, DT_FP32, R);
         put_mm(s, MB, 1, 40, 16, DT_FP32, b);
         // The sizes are the rows of L, the shared dimension and the columns of R, followed by the
         // piece widths. The last two flags are bias and accumulate. L needs 2 pieces per row and
         // R and the result need 3, so partly filled last pieces occur on both sides.
         tpu_bdc_fp32_mm(MY, ML, MR, MB, 3, 20, 40, 16, 16, true, false);
         s.arr("L", L, {3, 20});
         s.arr("R", R, {20, 40});
         s.arr("b", b);
         s.arr("got", get_mm(s, MY, 3, 40, 16, DT_FP32), {3, 40});
       },
       "want = L @ R + b\nmag = abs(L) @ abs(R) + abs(b)\nrtol = 2.0 ** -20\n"},
      {"fp32_mm_L_trans: L stored K x M, accumulating, bias address ignored",
       [](Sim& s) {
         const Vals Ls = s.rand(20 * 3, -2, 2, DT_FP32), R = s.rand(20 * 24, -2, 2, DT_FP32),
                    old = s.rand(3 * 24, -4, 4, DT_FP32);
         put_mm(s, ML, 20, 3, 16, DT_FP32, Ls);
         put_mm(s, MR, 20, 24, 16, DT_FP32, R);
         // Decoy values of 1000 at the bias address. With the bias flag off they must leave no
         // trace, and one that leaked in would exceed the tolerance by far.
         put_mm(s, MB, 1, 24, 16, DT_FP32, Vals(24, 1000.0));
         put_mm(s, MY, 3, 24, 16, DT_FP32, old);
         // The first two sizes describe L as it is stored, 20 rows by 3 columns, so the result has
         // 3 rows. The last flag adds the product to what put_mm left at MY.
         tpu_bdc_fp32_mm_L_trans(MY, ML, MR, MB, 20, 3, 24, 16, 16, false, true);
         s.arr("Ls", Ls, {20, 3});
         s.arr("R", R, {20, 24});
         s.arr("old", old, {3, 24});
         s.arr("got", get_mm(s, MY, 3, 24, 16, DT_FP32), {3, 24});
       },
       "want = old + Ls.T @ R\nmag = abs(old) + abs(Ls.T) @ abs(R)\nrtol = 2.0 ** -20\n"},
      {"fp32_mm_L_const: 17 columns of the constant 0.75",
       [](Sim& s) {
         const Vals R = s.rand(17 * 16, -2, 2, DT_FP32);
         put_mm(s, MR, 17, 16, 16, DT_FP32, R);
         // L exists only as the constant, so its shape comes from the sizes 2 and 17 alone. 17 is
         // one more than the piece width, which makes the shared dimension cross into a second
         // piece.
         tpu_bdc_fp32_mm_L_const(MY, MR, MB, 0.75f, 2, 17, 16, 16, false, false);
         s.arr("R", R, {17, 16});
         s.arr("got", get_mm(s, MY, 2, 16, 16, DT_FP32), {2, 16});
       },
       "want = np.full((2, 17), 0.75) @ R\nmag = 0.75 * np.ones((2, 17)) @ abs(R)\n"
       "rtol = 2.0 ** -20\n"},
      {"int_mm: INT8 x UINT8 summed into INT32",
       [](Sim& s) {
         const Vals L = s.rand(4 * 70, -128, 127, DT_INT8), R = s.rand(70 * 20, 0, 255, DT_UINT8);
         put_mm(s, ML, 4, 70, 64, DT_INT8, L);
         put_mm(s, MR, 70, 20, 64, DT_UINT8, R);
         // A shift of 0 leaves the sums as they are, so the rounding mode has no effect. The
         // largest magnitude, 70 * 128 * 255 = 2284800, fits INT32.
         tpu_bdc_int_mm(MY, ML, MR, 4, 70, 20, 64, 64, DT_INT8, DT_UINT8, 0, RM_HALF_TO_EVEN);
         s.arr("L", L, {4, 70});
         s.arr("R", R, {70, 20});
         s.arr("got", get_mm(s, MY, 4, 20, 64, DT_INT32), {4, 20});
       },
       "want = L.astype(np.int64) @ R.astype(np.int64)\n"},
      {"int_mm: INT32 sums shifted right by 3, half away from zero",
       [](Sim& s) {
         const Vals L = s.rand(3 * 5, -3000, 3000, DT_INT32),
                    R = s.rand(5 * 8, -3000, 3000, DT_INT32);
         put_mm(s, ML, 3, 5, 16, DT_INT32, L);
         put_mm(s, MR, 5, 8, 16, DT_INT32, R);
         // A negative shift goes right and a positive one left, and the oracle therefore uses 3
         // for -3. A sum of 12 is 1.5 after the shift and gives 2, and -12 gives -2.
         tpu_bdc_int_mm(MY, ML, MR, 3, 5, 8, 16, 16, DT_INT32, DT_INT32, -3,
                        RM_HALF_AWAY_FROM_ZERO);
         s.arr("L", L, {3, 5});
         s.arr("R", R, {5, 8});
         s.arr("got", get_mm(s, MY, 3, 8, 16, DT_INT32), {3, 8});
       },
       "want = sat(rround(L.astype(np.int64) @ R.astype(np.int64), 3, 1), 32, True)\n"},
      {"int_pcs_mm: one shift per output column, left and right",
       [](Sim& s) {
         const Vals L = s.rand(2 * 6, -500, 500, DT_INT32), R = s.rand(6 * 20, -500, 500, DT_INT32),
                    sh = s.rand(20, -5, 3, DT_INT8);
         put_mm(s, ML, 2, 6, 16, DT_INT32, L);
         put_mm(s, MR, 6, 20, 16, DT_INT32, R);
         // The shifts form a one-row matrix cut into pieces like the result, so that each column
         // finds its shift in the matching place. The oracle negates them because rround counts
         // right shifts as positive: sh = 2 becomes rround(v, -2), which is v << 2.
         put_mm(s, MB, 1, 20, 16, DT_INT8, sh);
         tpu_bdc_int_pcs_mm(MY, ML, MR, MB, 2, 6, 20, 16, 16, DT_INT32, DT_INT32, ROUND_HALF_UP);
         s.arr("L", L, {2, 6});
         s.arr("R", R, {6, 20});
         s.arr("sh", sh);
         s.arr("got", get_mm(s, MY, 2, 20, 16, DT_INT32), {2, 20});
       },
       "acc = L.astype(np.int64) @ R.astype(np.int64)\n"
       "want = np.stack([rround(acc[:, j], -int(sh[j]), 5) for j in range(20)], 1)\n"
       "want = sat(want, 32, True)\n"},
      {"int8_mm: INT8 x UINT8 + INT16 bias, shift 3 half up, INT8 output",
       [](Sim& s) {
         const Vals L = s.rand(3 * 40, -128, 127, DT_INT8), R = s.rand(40 * 70, 0, 255, DT_UINT8),
                    b = s.rand(70, -3000, 3000, DT_INT16);
         put_mm(s, ML, 3, 40, 64, DT_INT8, L);
         put_mm(s, MR, 40, 70, 64, DT_UINT8, R);
         put_mm(s, MB, 1, 70, 64, DT_INT16, b);
         // The two numbers after the types are the left shift for the old value, unused here, and
         // the right shift of 8 for the sum. A sum of 128 is half a step and gives 1, -128 gives
         // 0, and larger sums saturate at the INT8 limits.
         tpu_bdc_int8_mm(MY, ML, MR, MB, 3, 40, 70, 64, 64, DT_INT8, DT_INT8, DT_UINT8, DT_INT16, 0,
                         8, true, false, false);
         s.arr("L", L, {3, 40});
         s.arr("R", R, {40, 70});
         s.arr("b", b);
         s.arr("got", get_mm(s, MY, 3, 70, 64, DT_INT8), {3, 70});
       },
       "acc = L.astype(np.int64) @ R.astype(np.int64) + b.astype(np.int64)\n"
       "want = sat(rround(acc, 8, 5), 8, True)\n"},
      {"int8_mm_L_const: constant -2, ReLU into UINT8",
       [](Sim& s) {
         const Vals R = s.rand(65 * 16, -128, 127, DT_INT8), b = s.rand(16, -2000, 2000, DT_INT16);
         put_mm(s, MR, 65, 16, 64, DT_INT8, R);
         put_mm(s, MB, 1, 16, 64, DT_INT16, b);
         // 0xFE is -2 as INT8. With 65 rows in R the constant also has to cover one column of a
         // second 64-wide piece. ReLU comes before the shift, so a negative sum gives 0.
         tpu_bdc_int8_mm_L_const(MY, MR, MB, scalar32_t{0xFE}, 2, 65, 16, 64, DT_UINT8, DT_INT8,
                                 DT_INT8, DT_INT16, 0, 2, true, false, true);
         s.arr("R", R, {65, 16});
         s.arr("b", b);
         s.arr("got", get_mm(s, MY, 2, 16, 64, DT_UINT8), {2, 16});
       },
       "acc = np.full((2, 65), -2, np.int64) @ R.astype(np.int64) + b.astype(np.int64)\n"
       "want = sat(rround(np.maximum(acc, 0), 2, 5), 8, False)\n"},
      {"int8_mm: accumulating into INT16, old value shifted left by 2",
       [](Sim& s) {
         const Vals L = s.rand(2 * 30, -128, 127, DT_INT8), R = s.rand(30 * 10, -128, 127, DT_INT8),
                    old = s.rand(20, -3000, 3000, DT_INT16);
         put_mm(s, ML, 2, 30, 64, DT_INT8, L);
         put_mm(s, MR, 30, 10, 64, DT_INT8, R);
         put_mm(s, MY, 2, 10, 64, DT_INT16, old);
         // The old INT16 value is multiplied by 4, then the products are added, then the total is
         // saturated. Thirty products can reach 491520, far beyond INT16, so the order of adding
         // and saturating matters. The bias flag is off and MB is only passed along.
         tpu_bdc_int8_mm(MY, ML, MR, MB, 2, 30, 10, 64, 64, DT_INT16, DT_INT8, DT_INT8, DT_INT16, 2,
                         0, false, true, false);
         s.arr("L", L, {2, 30});
         s.arr("R", R, {30, 10});
         s.arr("old", old, {2, 10});
         s.arr("got", get_mm(s, MY, 2, 10, 64, DT_INT16), {2, 10});
       },
       "want = sat((old.astype(np.int64) << 2) + L.astype(np.int64) @ R.astype(np.int64), 16, "
       "True)\n"},
      {"fp_mm: FP16 x FP16 into FP32",
       [](Sim& s) {
         const Vals L = s.rand(4 * 40, -2, 2, DT_FP16), R = s.rand(40 * 24, -2, 2, DT_FP16);
         put_mm2(s, 0x0, 4, 40, DT_FP16, L);
         put_mm2(s, 0x8000, 40, 24, DT_FP16, R);
         // The result is FP32 although both operands are FP16, which is why the tight tolerance of
         // 2^-20 can be kept over 40 products.
         tpu_bdc_fp_mm(0x10000, 0x0, 0x8000, 4, 40, 24, DT_FP32, DT_FP16, false);
         s.arr("L", L, {4, 40});
         s.arr("R", R, {40, 24});
         s.got(0x10000, dim4{1, 4, 1, 24}, 0, DT_FP32);
       },
       "want = (L @ R)[None, :, None, :]\nmag = (abs(L) @ abs(R))[None, :, None, :]\n"
       "rtol = 2.0 ** -20\n"},
      {"fp_mm_all_trans: BFP16 stored transposed, result written N x M, accumulating",
       [](Sim& s) {
         const Vals Ls = s.rand(32 * 8, -2, 2, DT_BFP16), Rs = s.rand(6 * 32, -2, 2, DT_BFP16),
                    old = s.rand(6 * 8, -2, 2, DT_FP32);
         put_mm2(s, 0x0, 32, 8, DT_BFP16, Ls);
         put_mm2(s, 0x8000, 6, 32, DT_BFP16, Rs);
         put_mm2(s, 0x10000, 6, 8, DT_FP32, old);
         // L is stored as 32 x 8 and R as 6 x 32, and the result is the transpose of the usual
         // product. Since the transpose of L^T * R^T is R * L, the oracle multiplies the stored
         // matrices directly as Rs @ Ls, giving 6 x 8.
         tpu_bdc_fp_mm_all_trans(0x10000, 0x0, 0x8000, 32, 8, 6, DT_FP32, DT_BFP16, true);
         s.arr("Ls", Ls, {32, 8});
         s.arr("Rs", Rs, {6, 32});
         s.arr("old", old, {6, 8});
         s.got(0x10000, dim4{1, 6, 1, 8}, 0, DT_FP32);
       },
       "want = (old + Rs @ Ls)[None, :, None, :]\n"
       "mag = (abs(old) + abs(Rs) @ abs(Ls))[None, :, None, :]\nrtol = 2.0 ** -20\n"},
      {"fp_mm_R_const: FP16 result of L times the constant 0.5",
       [](Sim& s) {
         const Vals L = s.rand(3 * 10, -2, 2, DT_FP16);
         put_mm2(s, 0x0, 3, 10, DT_FP16, L);
         // 0x3800 is 0.5 in half precision. The constant stands for a 10 x 5 matrix, so the five
         // columns of a row are equal, each half the sum of that row of L. The FP16 result calls
         // for the wider tolerance.
         tpu_bdc_fp_mm_R_const(0x10000, 0x0, scalar32_t{0x3800}, 3, 10, 5, DT_FP16, DT_FP16, false);
         s.arr("L", L, {3, 10});
         s.got(0x10000, dim4{1, 3, 1, 5}, 0, DT_FP16);
       },
       "want = (L @ np.full((10, 5), 0.5))[None, :, None, :]\n"
       "mag = (abs(L) @ np.full((10, 5), 0.5))[None, :, None, :]\nrtol = 2.0 ** -10\n"},
      {"int8_zp_mm: constant zero point 128 subtracted from UINT8 R",
       [](Sim& s) {
         const Vals L = s.rand(3 * 50, -128, 127, DT_INT8), R = s.rand(50 * 7, 0, 255, DT_UINT8);
         put_mm2(s, 0x0, 3, 50, DT_INT8, L);
         put_mm2(s, 0x8000, 50, 7, DT_UINT8, R);
         // Subtracting 128 moves the UINT8 range to -128..127 before the products are formed, and
         // nothing saturates in INT32.
         tpu_bdc_int8_zp_mm(0x10000, 0x0, 0x8000, scalar32_t{128}, 3, 50, 7, DT_INT8, DT_UINT8,
                            false);
         s.arr("L", L, {3, 50});
         s.arr("R", R, {50, 7});
         s.got(0x10000, dim4{1, 3, 1, 7}, 0, DT_INT32);
       },
       "want = (L.astype(np.int64) @ (R.astype(np.int64) - 128))[None, :, None, :]\n"},
      {"int8_pc_zp_mm_R_trans: one zero point per output column on every lane",
       [](Sim& s) {
         const Vals L = s.rand(2 * 9, 0, 255, DT_UINT8), Rs = s.rand(5 * 9, -128, 127, DT_INT8),
                    zp = s.rand(5, -30, 30, DT_INT8);
         put_mm2(s, 0x0, 2, 9, DT_UINT8, L);
         put_mm2(s, 0x8000, 5, 9, DT_INT8, Rs);
         // The five zero points are repeated for 64 lanes, so that a lane working on its own row
         // of the result finds the whole set locally. The oracle gets the single row in `zp` and
         // broadcasts it.
         Vals zps;
         for (int lane = 0; lane < 64; ++lane) zps.insert(zps.end(), zp.begin(), zp.end());
         s.put(0x18000, dim4{1, 64, 1, 5}, 0, DT_INT8, zps);
         tpu_bdc_int8_pc_zp_mm_R_trans(0x10000, 0x0, 0x8000, 0x18000, 2, 9, 5, DT_UINT8, DT_INT8);
         s.arr("L", L, {2, 9});
         s.arr("Rs", Rs, {5, 9});
         s.arr("zp", zp);
         s.got(0x10000, dim4{1, 2, 1, 5}, 0, DT_INT32);
       },
       "want = (L.astype(np.int64) @ (Rs.T.astype(np.int64) - zp.astype(np.int64)[None, :]))"
       "[None, :, None, :]\n"},
  };
  run_cases(cases, false);
}

// ---- Requantise, dequantise and divide ----

constexpr uint32_t QA = 0x0, QR = 0x8000, QB = 0x10000;
// 60 elements over 3 channels, the size every case below draws. Two batches and two rows make sure
// that a per-channel parameter is reused across n and h.
const dim4 kQShape{2, 3, 2, 5};

// Per-channel parameter records: one row of 32-bit words per channel.
void put_records(Sim& s, const Vals& words, int per_channel) {
  // The words are written as INT32 even when they hold float bits, so that to_raw passes them
  // through unchanged. The vector must contain per_channel words for each channel in turn.
  s.put(QB, dim4{1, kQShape.c, 1, per_channel}, 0, DT_INT32, words);
}
// Gives the bit pattern of a float. Callers cast it to int32_t before storing it as a double,
// which holds any 32-bit integer exactly.
uint32_t word_of(float f) {
  scalar32_t v;
  v.f32 = f;
  return v.u32;
}

// The integer model: products in 64 bits, shifts rounded in the given mode,
// saturation to 32 bits and then to the destination.
TEST_F(KernelWindowMmSim, RequantiseAndDequantiseMatchTheIntegerModel) {
  const std::vector<SimCase> cases = {
      {"int_requant: m 3, shift -4 half away from zero, offset 5, INT8 (1000 gives 127)",
       [](Sim& s) {
         Vals x = s.rand(60, -700, 700, DT_INT32);
         // Pins one element to a case that can be checked by hand: 1000 * 3 = 3000, shifted right
         // by 4 is 187.5, rounded away from zero 188, plus 5 is 193, saturated 127. The oracle
         // asserts that number as well.
         x[0] = 1000;
         s.put(QA, kQShape, 0, DT_INT32, x);
         tpu_bdc_int_requant(QR, QA, &kQShape, 3, -4, 5, DT_INT8, DT_INT32, RM_HALF_AWAY_FROM_ZERO);
         s.arr("x", x, {2, 3, 2, 5});
         s.got(QR, kQShape, 0, DT_INT8);
       },
       "v = sat(rround(x.astype(np.int64) * 3, 4, 1), 32, True)\n"
       "want = sat(sat(v + 5, 32, True), 8, True)\nassert want.ravel()[0] == 127\n"},
      {"int_requant: a UINT32 source is read as INT32; shift +2 before the offset",
       [](Sim& s) {
         const Vals x = s.rand(60, -9000, 9000, DT_INT32);
         s.put(QA, kQShape, 0, DT_INT32, x);
         // Negative inputs show the signed reading: -9000 * 4 - 7 = -36007, which saturates to
         // -32768. The offset is added after the shift, so it is not multiplied by 4. A left shift
         // leaves nothing to round.
         tpu_bdc_int_requant(QR, QA, &kQShape, 1, 2, -7, DT_INT16, DT_UINT32, RM_DOWN);
         s.arr("x", x, {2, 3, 2, 5});
         s.got(QR, kQShape, 0, DT_INT16);
       },
       "want = sat(x.astype(np.int64) * 4 - 7, 16, True)\n"},
      {"int_pc_requant: INT16 into UINT8, per-channel records, rounding down",
       [](Sim& s) {
         const Vals x = s.rand(60, -32768, 32767, DT_INT16), m = s.rand(3, 1, 3000, DT_INT32),
                    sh = s.rand(3, -12, -1, DT_INT8), zp = s.rand(3, 0, 60, DT_UINT16);
         s.put(QA, kQShape, 0, DT_INT16, x);
         Vals rec;
         for (int c = 0; c < 3; ++c) {
           // The record order is multiplier, shift, offset. The integer dequantise records further
           // down have a different order.
           rec.push_back(m[c]);
           // The shift goes in as one zero-extended byte, so -4 is stored as 252. The step through
           // int is needed because converting a negative double straight to an unsigned type is
           // undefined.
           rec.push_back(static_cast<double>(static_cast<uint8_t>(static_cast<int>(sh[c]))));
           rec.push_back(zp[c]);
         }
         put_records(s, rec, 3);
         tpu_bdc_int_pc_requant(QR, QA, QB, &kQShape, DT_UINT8, DT_INT16, RM_DOWN);
         s.arr("x", x, {2, 3, 2, 5});
         s.arr("m", m);
         s.arr("sh", sh);
         s.arr("zp", zp);
         s.got(QR, kQShape, 0, DT_UINT8);
       },
       "want = np.empty(x.shape, np.int64)\n"
       "for c in range(3):\n"
       "    v = sat(rround(x[:, c].astype(np.int64) * int(m[c]), -int(sh[c]), 3), 32, True)\n"
       "    want[:, c] = sat(sat(v + int(zp[c]), 32, True), 8, False)\n"},
      {"fp32_requant: INT32 times 0.37 plus 2.5, half to even, INT8",
       [](Sim& s) {
         const Vals x = s.rand(60, -500, 500, DT_INT32);
         s.put(QA, kQShape, 0, DT_INT32, x);
         // The oracle works in float32, rounding after the product and again after the sum, so it
         // can demand an exact match. An input of 500 gives 187.5 and saturates to 127.
         tpu_bdc_fp32_requant(QR, QA, &kQShape, 0.37f, 2.5f, DT_INT8, DT_INT32, RM_HALF_TO_EVEN,
                              RM_HALF_TO_EVEN);
         s.arr("x", x, {2, 3, 2, 5});
         s.got(QR, kQShape, 0, DT_INT8);
       },
       "y = x.astype(np.float32) * np.float32(0.37) + np.float32(2.5)\n"
       "want = sat(np.rint(y).astype(np.int64), 8, True)\n"},
      {"fp32_pc_requant: UINT16 with per-channel scale and offset, rounding down",
       [](Sim& s) {
         const Vals x = s.rand(60, 0, 65535, DT_UINT16);
         s.put(QA, kQShape, 0, DT_UINT16, x);
         const float sc[3] = {0.25f, -0.01f, 1.5f}, off[3] = {-3.0f, 100.5f, 0.75f};
         Vals rec;
         for (int c = 0; c < 3; ++c) {
           // Scale first, then offset, each as float bits. In channel 1 an input of 65535 gives
           // about -554.85, which rounds down to -555; in channel 2 it gives 98303.25 and
           // saturates to 32767.
           rec.push_back(static_cast<int32_t>(word_of(sc[c])));
           rec.push_back(static_cast<int32_t>(word_of(off[c])));
         }
         put_records(s, rec, 2);
         tpu_bdc_fp32_pc_requant(QR, QA, QB, &kQShape, DT_INT16, DT_UINT16, RM_DOWN, RM_DOWN);
         s.arr("x", x, {2, 3, 2, 5});
         s.got(QR, kQShape, 0, DT_INT16);
       },
       "sc = np.array([0.25, -0.01, 1.5], np.float32)[None, :, None, None]\n"
       "off = np.array([-3.0, 100.5, 0.75], np.float32)[None, :, None, None]\n"
       "want = sat(np.floor(x.astype(np.float32) * sc + off).astype(np.int64), 16, True)\n"},
      {"int_dequant: (x + 3) * 1000, shift -2 rounding down, INT32",
       [](Sim& s) {
         const Vals x = s.rand(60, -128, 127, DT_INT8);
         s.put(QA, kQShape, 0, DT_INT8, x);
         // The offset is subtracted, so passing -3 adds 3. Because 1000 is a multiple of 4, the
         // shift by 2 never leaves a remainder, and 127 gives 130 * 250 = 32500.
         tpu_bdc_int_dequant(QR, QA, &kQShape, -3, 1000, -2, DT_INT32, DT_INT8, RM_DOWN);
         s.arr("x", x, {2, 3, 2, 5});
         s.got(QR, kQShape, 0, DT_INT32);
       },
       "want = sat(rround((x.astype(np.int64) + 3) * 1000, 2, 3), 32, True)\n"},
      {"int_pc_dequant: UINT16 with per-channel records into INT16, left shift",
       [](Sim& s) {
         const Vals x = s.rand(60, 0, 65535, DT_UINT16);
         s.put(QA, kQShape, 0, DT_UINT16, x);
         // Chosen to cover different paths: channel 0 shifts left by 1, channel 1 has a negative
         // multiplier and a zero point that needs all 16 unsigned bits, and channel 2 shifts right
         // by 3, turning 65535 into 8191.875 and then 8192. The same numbers stand in the oracle
         // text.
         const Vals zp = {100, 40000, 0}, m = {3, -2, 1}, sh = {1, 0, -3};
         Vals rec;
         for (int c = 0; c < 3; ++c) {
           // The dequantise record starts with the zero point, followed by the multiplier and the
           // shift byte.
           rec.push_back(zp[c]);
           rec.push_back(m[c]);
           rec.push_back(static_cast<double>(static_cast<uint8_t>(static_cast<int>(sh[c]))));
         }
         put_records(s, rec, 3);
         tpu_bdc_int_pc_dequant(QR, QA, QB, &kQShape, DT_INT16, DT_UINT16, RM_HALF_TO_EVEN);
         s.arr("x", x, {2, 3, 2, 5});
         s.got(QR, kQShape, 0, DT_INT16);
       },
       "zp, m, sh = [100, 40000, 0], [3, -2, 1], [1, 0, -3]\n"
       "want = np.empty(x.shape, np.int64)\n"
       "for c in range(3):\n"
       "    v = rround((x[:, c].astype(np.int64) - zp[c]) * m[c], -sh[c], 0)\n"
       "    want[:, c] = sat(sat(v, 32, True), 16, True)\n"},
      {"fp32_dequant: INT8 with offset -3 gives (x + 3) * 0.25",
       [](Sim& s) {
         const Vals x = s.rand(60, -128, 127, DT_INT8);
         s.put(QA, kQShape, 0, DT_INT8, x);
         // The scale is passed before the offset. A scale of 0.25 only changes the exponent, so
         // each result is exact in FP32 and no tolerance is needed: 127 gives 32.5.
         tpu_bdc_fp32_dequant(QR, QA, &kQShape, 0.25f, -3, DT_INT8, RM_HALF_TO_EVEN);
         s.arr("x", x, {2, 3, 2, 5});
         s.got(QR, kQShape, 0, DT_FP32);
       },
       "want = (x + 3) * 0.25\n"},
      {"fp32_pc_dequant: INT16 with per-channel offset and scale",
       [](Sim& s) {
         const Vals x = s.rand(60, -32768, 32767, DT_INT16);
         s.put(QA, kQShape, 0, DT_INT16, x);
         const int zp[3] = {-5, 1000, -32768};
         const float sc[3] = {0.1f, -3.0f, 0.001f};
         Vals rec;
         for (int c = 0; c < 3; ++c) {
           // The zero point fills the low 16 bits with zeros above, so -5 is stored as 65531, and
           // the wrapper has to take it as signed for the INT16 source.
           rec.push_back(static_cast<uint16_t>(zp[c]));
           rec.push_back(static_cast<int32_t>(word_of(sc[c])));
         }
         put_records(s, rec, 2);
         // The difference x - zp is at most 65535 and exact in FP32, so only the product is
         // rounded. The oracle does the same single float32 multiplication and can compare without
         // a tolerance.
         tpu_bdc_fp32_pc_dequant(QR, QA, QB, &kQShape, DT_INT16, RM_HALF_TO_EVEN);
         s.arr("x", x, {2, 3, 2, 5});
         s.got(QR, kQShape, 0, DT_FP32);
       },
       "zp = np.array([-5, 1000, -32768])[None, :, None, None]\n"
       "sc = np.array([0.1, -3.0, 0.001], np.float32)[None, :, None, None]\n"
       "want = (x - zp).astype(np.float32) * sc\n"},
  };
  run_cases(cases, false);
}

// Three refinement iterations give FP32 quotients within 2^-20 of the
// float64 ones; the constant forms divide by C and into C.
TEST_F(KernelWindowMmSim, DivideFormsMatchFloat64) {
  const std::vector<SimCase> cases = {
      {"fp32_div",
       [](Sim& s) {
         const Vals a = s.rand(60, -100, 100, DT_FP32);
         // Divisors keep at least 0.5 distance from zero, so no quotient exceeds 200 in size and
         // no division by zero arises.
         Vals b = s.rand(60, 0.5, 50, DT_FP32);
         // Every second divisor is negated, which together with the signed dividends covers the
         // sign combinations.
         for (size_t i = 0; i < b.size(); i += 2) b[i] = -b[i];
         s.put(QA, kQShape, 0, DT_FP32, a);
         s.put(QB, kQShape, 0, DT_FP32, b);
         tpu_bdc_fp32_div(QR, QA, QB, &kQShape, nullptr, nullptr, nullptr);
         s.arr("a", a, {2, 3, 2, 5});
         s.arr("b", b, {2, 3, 2, 5});
         s.got(QR, kQShape, 0, DT_FP32);
       },
       "want = a / b\nrtol = 2.0 ** -20\n"},
      {"fp32_div_C: divide by 3",
       [](Sim& s) {
         const Vals a = s.rand(60, -100, 100, DT_FP32);
         s.put(QA, kQShape, 0, DT_FP32, a);
         tpu_bdc_fp32_div_C(QR, QA, &kQShape, nullptr, nullptr, 3.0f);
         s.arr("a", a, {2, 3, 2, 5});
         s.got(QR, kQShape, 0, DT_FP32);
       },
       "want = a / 3.0\nrtol = 2.0 ** -20\n"},
      {"fp32_C_div: the reciprocal",
       [](Sim& s) {
         // Only positive inputs over six decades, so the reciprocals cover about the same range
         // and stay clear of overflow and of zero.
         const Vals a = s.rand(60, 0.001, 1000, DT_FP32);
         s.put(QA, kQShape, 0, DT_FP32, a);
         tpu_bdc_fp32_C_div(QR, QA, &kQShape, nullptr, nullptr, 1.0f);
         s.arr("a", a, {2, 3, 2, 5});
         s.got(QR, kQShape, 0, DT_FP32);
       },
       "want = 1.0 / a\nrtol = 2.0 ** -20\n"},
  };
  run_cases(cases, false);
}

}  // namespace
