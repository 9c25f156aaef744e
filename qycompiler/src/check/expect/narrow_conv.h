// The result check's model of a 16-bit convolution, depthwise convolution or
// FC layer on the chip's own input: the sums of each output element in
// binary64, from which its expectation and bounds follow. One element at a
// time (narrow_conv_element), or a tile of one output channel's elements at
// once (narrow_conv_tile) over an input widened once: the same additions in
// the same order for every element, so both give the same bits.
#ifndef QYCOMPILER_CHECK_EXPECT_NARROW_CONV_H_
#define QYCOMPILER_CHECK_EXPECT_NARROW_CONV_H_

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

#include "check/check_values.h"
#include "check/deviation.h"
#include "check/expect/expect.h"
#include "check/narrow_engine.h"
#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"

namespace qycompiler {

// A plain 16-bit convolution's geometry and coefficients as the chip holds
// them; `ok` false where they cannot be read so (Winograd, depthwise,
// sub-kernels, a weight input, an unknown packing).
struct narrow_conv {
  bool ok = false;
  const GraphEdge* in = nullptr;
  DATA_TYPE_T in_type = DTYPE_UNKNOWN, ref_type = DTYPE_UNKNOWN;
  const void* in_ref = nullptr;  // the input's reference (or its source's), if any
  int64_t IC = 0, IH = 0, IW = 0, OC = 0, OH = 0, OW = 0, ic_pg = 0, oc_pg = 0, kh = 0, kw = 0;
  int64_t sh = 1, sw = 1, ph = 0, pw = 0, dh = 1, dw = 1;
  // The depth of a 3-D convolution (1, 1, 1, 1, 0, 1 for a 2-D one).
  int64_t ID = 1, OD = 1, kt = 1, st = 1, pt = 0, dt = 1;
  std::vector<double> w, b;  // w[(((o * ic_pg + c) * kt + z) * kh + y) * kw + x]
  double acc_rel = 0, floor_abs = 0, un = 0, u32 = 0, ref_rel = 0;
  bool relu = false;     // a fused ReLU
  double relu_top = 0;   // its clamp (0 or below: none)
  bool depthwise = false;  // one channel per group: the 16-bit window engine
  // The bias added after the sum was rounded to the output's type, in that
  // type (the batch product's FC): a second rounding.
  bool bias_after = false;
  // Near zero a 16-bit value is the framework's within half a subnormal
  // step, not within a relative rounding: the input's reference (that step
  // through the sum of |w|) and the weights below the type's smallest
  // normal (through the largest |reference|), per output channel.
  std::vector<double> ref_near_zero;
  double ref_subnormal(int64_t o) const {
    return o < static_cast<int64_t>(ref_near_zero.size()) ? ref_near_zero[static_cast<size_t>(o)]
                                                          : 0.0;
  }
  // More than one depth plane in or out, or a kernel over several: only
  // the per-element model (narrow_conv_element with a depth) reads it.
  bool has_depth() const { return ID != 1 || OD != 1 || kt != 1; }
};

// A dense convolution's reference bound takes |w| |chip - ref| + ref_rel |w ref|
// of every product as one term, |w| (|chip - ref| + ref_rel |ref|): the
// same bound up to the last bits of binary64, with one product and one
// addition per product instead of two each.
inline double narrow_conv_ref_dev(double chip, double ref, double ref_rel) {
  return std::fabs(chip - ref) + ref_rel * std::fabs(ref);
}

// narrow_conv_ref_dev of every input and its reference.
inline void narrow_conv_ref_devs(const std::vector<double>& chip, const std::vector<double>& ref,
                                 double ref_rel, std::vector<double>* dev) {
  dev->resize(ref.size());
  for (size_t i = 0; i < ref.size(); ++i) (*dev)[i] = narrow_conv_ref_dev(chip[i], ref[i], ref_rel);
}

// The chip's input of a convolution widened once (not per use): items
// [n0, n0 + N), all C channels, rows [h0, h0 + H) and columns [w0, w0 + W)
// of the whole input; the reference's values at the same places,
// |chip - ref| and |ref| (all empty without a reference).
struct narrow_conv_window {
  int64_t n0 = 0, h0 = 0, w0 = 0, N = 0, C = 0, H = 0, W = 0;
  std::vector<double> chip, ref, ref_dev;
  int64_t at(int64_t n, int64_t c, int64_t iy, int64_t ix) const {
    return (((n - n0) * C + c) * H + (iy - h0)) * W + (ix - w0);
  }
  // Sets `ref_dev` from `chip` and `ref`: per input, what a product with
  // weight w adds over |w| to the reference's bound (narrow_conv_ref_dev).
  void set_deviation(double ref_rel) { narrow_conv_ref_devs(chip, ref, ref_rel, &ref_dev); }
  // The reader narrow_conv_element takes.
  bool operator()(int64_t n, int64_t c, int64_t iy, int64_t ix, double* v, double* r) const {
    const int64_t i = at(n, c, iy, ix);
    *v = chip[static_cast<size_t>(i)];
    if (ref.empty()) return false;
    *r = ref[static_cast<size_t>(i)];
    return true;
  }
};

// A convolution's constant bias (at most one input after the weights),
// as FP32 values; zeros without one. False when it cannot be read.
bool narrow_conv_bias(NetGraph* graph, const GraphNode* layer, int64_t OC, std::vector<double>* b);

// The window of a 2-D convolution's input slice `x` (read back from local
// memory) that items [n0, n0 + items) read: every channel, the slice's rows
// and columns, widened once with the reference's values and deviations
// (m.ref_rel) where the input has one. False where the slice does not hold
// them.
bool local_conv_window(const narrow_conv& m, const local_read& x, int64_t n0, int64_t items,
                       narrow_conv_window* w);

// An output element's sums: the products and the bias (s), their magnitudes
// (a), the input's deviation through |w| (dr) and |w ref| with the bias (ar).
// A dense convolution's dr holds ref_rel ar too and its ar is 0: one sum
// instead of two (narrow_conv_ref_dev).
struct narrow_conv_sums {
  double s = 0, a = 0, dr = 0, ar = 0;
};

// The expectation of output channel o from its sums (`ref_err` null when the
// reference is not judged); false where the sum is not finite.
inline bool narrow_conv_finish(const narrow_conv& m, int64_t o, narrow_conv_sums t, double ref_v,
                               double spoil, float* exp, double* err, double* ref_err) {
  double s = t.s;
  if (!std::isfinite(s)) return false;
  if (m.relu) s = m.relu_top > 0 ? std::min(std::max(s, 0.0), m.relu_top) : std::max(s, 0.0);
  const double acc = m.acc_rel * t.a + m.floor_abs;
  double own = acc + m.un * (std::fabs(s) + acc);
  if (m.bias_after) {
    // The sum of two 16-bit values held in FP32, then in the type: at most
    // one unit of each.
    s += m.b[static_cast<size_t>(o)];
    own += (m.un + m.u32) * (std::fabs(s) + own) + m.floor_abs;
  }
  // The expectation held in FP32 adds its own half unit.
  *exp = static_cast<float>(s + spoil);
  *err = own + m.u32 * std::fabs(s + spoil);
  if (ref_err != nullptr) {
    // The reference rounded to the result's type: u of the value it rounded,
    // u / (1 - u) of itself.
    *ref_err = t.dr + m.ref_subnormal(o) + m.ref_rel * t.ar + m.un / (1 - m.un) * std::fabs(ref_v) +
               m.floor_abs + m.u32 * std::fabs(s + spoil);
    // A NaN in the input's reference: which of two NaNs a sum keeps depends on
    // the order the compiler gives its operands, so the bound is the one NaN.
    if (std::isnan(*ref_err)) *ref_err = std::numeric_limits<double>::quiet_NaN();
  }
  return true;
}

// ---- 16-bit depthwise convolutions.
//
// The window engine does not accumulate as the dense one does: it rounds
// every product and every addition to the layer's 16-bit type, dealing the
// kernel's positions (the padded ones too, row by row) in turn to two
// accumulators, the first of which starts at the bias rounded to that type,
// and adds the two at the end; a fused ReLU and its clamp follow on the
// 16-bit result. Each step is an FP32 operation rounded to the type (BF16
// ties to even from the FP32 value, but a binary32 denormal whose exact
// value rounds up to the smallest normal becomes it). The model below
// repeats those steps, so the chip's result is held to it exactly.
// An output's magnitude sums of a depthwise convolution (the products'
// |w x| with |b| for the accumulation bound, |w| |x - ref| and |w ref| with
// |b| for the reference's bound), its K inputs into `chip` (0 where padded).
struct narrow_depthwise_terms {
  double a = 0, dr = 0, ar = 0;
};

template <class Input>
narrow_depthwise_terms narrow_depthwise_inputs(const narrow_conv& m, int64_t n, int64_t o,
                                               int64_t oy, int64_t ox, const Input& x,
                                               double* chip) {
  const int64_t K = m.kh * m.kw;
  const double* wo = &m.w[static_cast<size_t>(o * K)];
  std::fill(chip, chip + K, 0.0);
  narrow_depthwise_terms t;
  t.a = std::fabs(m.b[o]), t.ar = t.a;
  // Tap j = ky * kw + kx, row by row (no division per tap).
  for (int64_t ky = 0, j = 0; ky < m.kh; ++ky) {
    const int64_t iy = oy * m.sh - m.ph + ky * m.dh;
    if (iy < 0 || iy >= m.IH) {
      j += m.kw;
      continue;
    }
    if constexpr (std::is_same_v<Input, narrow_conv_window>) {
      // The row's taps inside the input, [xa, xb), read from the window
      // directly: the same values and sums as through its reader.
      const int64_t base = ox * m.sw - m.pw;
      const int64_t xa = base >= 0 ? 0 : (-base + m.dw - 1) / m.dw;
      const int64_t xb =
          base > m.IW - 1 ? 0 : std::min<int64_t>(m.kw, (m.IW - 1 - base) / m.dw + 1);
      const int64_t row = x.at(n, o, iy, x.w0) - x.w0 + base;
      const bool has_ref = !x.ref.empty();
      for (int64_t kx = xa; kx < xb; ++kx) {
        const size_t i = static_cast<size_t>(row + kx * m.dw);
        const int64_t jj = j + kx;
        chip[jj] = x.chip[i];
        t.a += std::fabs(wo[jj] * chip[jj]);
        if (!has_ref) continue;
        const double r = x.ref[i];
        t.dr += std::fabs(wo[jj]) * std::fabs(chip[jj] - r);
        t.ar += std::fabs(wo[jj] * r);
      }
      j += m.kw;
      continue;
    }
    for (int64_t kx = 0; kx < m.kw; ++kx, ++j) {
      const int64_t ix = ox * m.sw - m.pw + kx * m.dw;
      if (ix < 0 || ix >= m.IW) continue;
      double r = 0;
      const bool has_ref = x(n, o, iy, ix, &chip[j], &r);
      t.a += std::fabs(wo[j] * chip[j]);
      if (!has_ref) continue;
      t.dr += std::fabs(wo[j]) * std::fabs(chip[j] - r);
      t.ar += std::fabs(wo[j] * r);
    }
  }
  return t;
}

// The expectation of output channel o from the engine's sum `y` and the
// output's terms; false where the sum is not finite.
inline bool narrow_depthwise_finish(const narrow_conv& m, int64_t o, double y,
                                    narrow_depthwise_terms t, double ref_v, double spoil,
                                    float* exp, double* err, double* ref_err) {
  if (!std::isfinite(y)) return false;
  const bool bf = m.in_type == DTYPE_BFP16;
  if (m.relu) {
    y = std::max(y, 0.0);
    if (m.relu_top > 0) {
      const float top = static_cast<float>(m.relu_top);
      y = std::min(y, static_cast<double>(narrow_engine_round(top, m.relu_top, bf)));
    }
  }
  *exp = static_cast<float>(y + spoil);
  *err = m.u32 * std::fabs(y + spoil);
  if (ref_err != nullptr)
    *ref_err = t.dr + m.ref_subnormal(o) + m.ref_rel * t.ar + m.acc_rel * t.a + m.floor_abs +
               m.un / (1 - m.un) * std::fabs(ref_v) + m.u32 * std::fabs(y + spoil);
  return true;
}

// Element (n, o, oy, ox) of a depthwise convolution (narrow_conv_element);
// `chip` holds the kernel's K inputs.
template <class Input>
bool narrow_depthwise_element(const narrow_conv& m, int64_t n, int64_t o, int64_t oy, int64_t ox,
                              const Input& x, double ref_v, double spoil, float* exp, double* err,
                              double* ref_err, std::vector<double>* chip_in) {
  const int64_t K = m.kh * m.kw;
  const double* wo = &m.w[static_cast<size_t>(o * K)];
  std::vector<double>& chip = *chip_in;
  chip.resize(static_cast<size_t>(K));
  const narrow_depthwise_terms t = narrow_depthwise_inputs(m, n, o, oy, ox, x, chip.data());
  const bool bf = m.in_type == DTYPE_BFP16;
  const double y = narrow_engine::depthwise_sum(
      static_cast<float>(m.b[o]), K, [&](int64_t j) { return chip[j]; },
      [&](int64_t j) { return wo[j]; }, bf);
  return narrow_depthwise_finish(m, o, y, t, ref_v, spoil, exp, err, ref_err);
}

// Element (n, o, oz, oy, ox) of the convolution on the chip's input, read by
// `x(n, c, iz, iy, ix, &chip, &ref)` (false: no reference value); `ref_v` the
// reference's element and `spoil` the test spoil on it. `ref_err` null when
// the reference is not judged.
template <class Input>
bool narrow_conv_element(const narrow_conv& m, int64_t n, int64_t o, int64_t oz, int64_t oy,
                         int64_t ox, const Input& x, double ref_v, double spoil, float* exp,
                         double* err, double* ref_err) {
  if (m.depthwise) {
    // The window engine's convolutions are of one plane.
    auto plane = [&x](int64_t n, int64_t c, int64_t iy, int64_t ix, double* v, double* r) {
      return x(n, c, 0, iy, ix, v, r);
    };
    std::vector<double> chip;
    return narrow_depthwise_element(m, n, o, oy, ox, plane, ref_v, spoil, exp, err, ref_err, &chip);
  }
  const int64_t g0 = (o / m.oc_pg) * m.ic_pg;
  const double* wo = &m.w[static_cast<size_t>(o * m.ic_pg * m.kt * m.kh * m.kw)];
  const double b0 = m.bias_after ? 0.0 : m.b[o];
  narrow_conv_sums t;
  t.s = b0, t.a = std::fabs(b0), t.dr = m.ref_rel * std::fabs(m.b[o]), t.ar = 0;
  for (int64_t c = 0; c < m.ic_pg; ++c)
    for (int64_t z = 0; z < m.kt; ++z) {
      const int64_t iz = oz * m.st - m.pt + z * m.dt;
      if (iz < 0 || iz >= m.ID) continue;
      for (int64_t y = 0; y < m.kh; ++y) {
        const int64_t iy = oy * m.sh - m.ph + y * m.dh;
        if (iy < 0 || iy >= m.IH) continue;
        for (int64_t xx = 0; xx < m.kw; ++xx) {
          const int64_t ix = ox * m.sw - m.pw + xx * m.dw;
          if (ix < 0 || ix >= m.IW) continue;
          double chip = 0, r = 0;
          const bool has_ref = x(n, g0 + c, iz, iy, ix, &chip, &r);
          const double wv = wo[((c * m.kt + z) * m.kh + y) * m.kw + xx], p = wv * chip;
          t.s += p;
          t.a += std::fabs(p);
          if (!has_ref) continue;
          t.dr += std::fabs(wv) * narrow_conv_ref_dev(chip, r, m.ref_rel);
        }
      }
    }
  return narrow_conv_finish(m, o, t, ref_v, spoil, exp, err, ref_err);
}

// Element (n, o, oy, ox) of a convolution of one plane, read by
// `x(n, c, iy, ix, &chip, &ref)`: the element above at depth 0, the same
// additions in the same order.
template <class Input>
bool narrow_conv_element(const narrow_conv& m, int64_t n, int64_t o, int64_t oy, int64_t ox,
                         const Input& x, double ref_v, double spoil, float* exp, double* err,
                         double* ref_err) {
  auto volume = [&x](int64_t n, int64_t c, int64_t, int64_t iy, int64_t ix, double* v, double* r) {
    return x(n, c, iy, ix, v, r);
  };
  return narrow_conv_element(m, n, o, 0, oy, ox, volume, ref_v, spoil, exp, err, ref_err);
}

// One tap's products (weight w) added to `count` outputs whose inputs lie
// `step` apart from x[0] (dev likewise, the window's ref_dev; null: no
// reference): s += w x, a += |w x|, dr += |w| dev, each sum in turn.
void narrow_conv_tap(const double* x, const double* dev, int64_t step, double w, int64_t count,
                     double* s, double* a, double* dr);

// The outputs [*lo, *hi) of columns [ox0, ox0 + cols) whose tap at input
// column offset `off` (from ox * sw) lies inside the input.
inline void narrow_conv_columns(const narrow_conv& m, int64_t off, int64_t ox0, int64_t cols,
                                int64_t* lo, int64_t* hi) {
  const int64_t need = -off, top = m.IW - 1 - off;  // -off <= ox * sw <= IW - 1 - off
  *lo = std::max<int64_t>(need <= 0 ? 0 : (need + m.sw - 1) / m.sw, ox0);
  *hi = std::min<int64_t>(top < 0 ? 0 : top / m.sw + 1, ox0 + cols);
}

// The sums of the outputs (n, o, oy, ox) of a dense convolution for `rows`
// rows from oy0 and `cols` columns from ox0, into s, a, dr (rows x cols
// each, row after row; dr untouched without a reference): per
// element the additions of narrow_conv_element in its order, each input
// read from the widened window (which holds every position they read).
inline void narrow_conv_tile(const narrow_conv& m, const narrow_conv_window& x, int64_t n,
                             int64_t o, int64_t oy0, int64_t rows, int64_t ox0, int64_t cols,
                             double* __restrict s, double* __restrict a, double* __restrict dr) {
  const bool has_ref = !x.ref.empty();
  const int64_t g0 = (o / m.oc_pg) * m.ic_pg, len = rows * cols;
  const double* wo = &m.w[static_cast<size_t>(o * m.ic_pg * m.kh * m.kw)];
  const double b0 = m.bias_after ? 0.0 : m.b[static_cast<size_t>(o)];
  for (int64_t i = 0; i < len; ++i) s[i] = b0, a[i] = std::fabs(b0);
  if (has_ref)
    for (int64_t i = 0; i < len; ++i) dr[i] = m.ref_rel * std::fabs(m.b[static_cast<size_t>(o)]);
  const int64_t sw = m.sw;
  for (int64_t c = 0; c < m.ic_pg; ++c)
    for (int64_t y = 0; y < m.kh; ++y)
      for (int64_t r = 0; r < rows; ++r) {
        const int64_t iy = (oy0 + r) * m.sh - m.ph + y * m.dh;
        if (iy < 0 || iy >= m.IH) continue;
        // Column ix of the input row at xc[row + ix]; output column ox at s[at + ox].
        const int64_t row = x.at(n, g0 + c, iy, x.w0) - x.w0, at = r * cols - ox0;
        const double* xc = x.chip.data();
        const double* xd = has_ref ? x.ref_dev.data() : nullptr;
        for (int64_t xx = 0; xx < m.kw; ++xx) {
          const int64_t off = xx * m.dw - m.pw;
          int64_t lo, hi;
          narrow_conv_columns(m, off, ox0, cols, &lo, &hi);
          if (lo >= hi) continue;
          const int64_t ix = row + lo * sw + off;
          narrow_conv_tap(xc + ix, has_ref ? xd + ix : nullptr, sw, wo[(c * m.kh + y) * m.kw + xx],
                          hi - lo, s + at + lo, a + at + lo, dr + at + lo);
        }
      }
}

// The most output channels narrow_conv_tile_lanes computes at once on this
// CPU: 8, 4 or 1.
int narrow_conv_lanes();
// Output channels o .. o + lanes - 1's weights tap after tap, the lanes of
// a tap side by side, as narrow_conv_tile_lanes reads them.
std::vector<double> narrow_conv_lane_weights(const narrow_conv& m, int64_t o, int lanes);
// narrow_conv_tile for output channels o .. o + lanes - 1 of one group at
// once (lanes 1, 4, or 8 where narrow_conv_lanes allows it), channel o + q's
// sums from s + q * rows * cols (a, dr likewise); `wt` their
// narrow_conv_lane_weights (unread for 1 lane), `scratch` room it may use.
void narrow_conv_tile_lanes(int lanes, const narrow_conv& m, const narrow_conv_window& x,
                            int64_t n, int64_t o, int64_t oy0, int64_t rows, int64_t ox0,
                            int64_t cols, const double* wt, std::vector<double>* scratch,
                            double* s, double* a, double* dr);

// The expectations of outputs (n, o, oy, ox) of `m` on the widened input
// `x`: items [n0, n0 + items), every output channel, rows [oy0, oy0 + rows),
// columns [ox0, ox0 + cols). Element (n, o, oy, ox) goes to index
// place(n, o, oy, ox) of `e` (sized) and is element whole(n, o, oy, ox) of
// `ref` and `own_ref` (null `ref`: none, no spoil, no reference's term).
// False where one is not finite. `lanes`: the most output channels computed
// at once (narrow_conv_lanes at most).
template <class Place, class Whole>
bool narrow_conv_outputs(const narrow_conv& m, const narrow_conv_window& x, int64_t n0,
                         int64_t items, int64_t oy0, int64_t rows, int64_t ox0, int64_t cols,
                         const void* ref, const void* own_ref, DATA_TYPE_T dtype,
                         const Place& place, const Whole& whole, narrow_expectation* e,
                         int lanes = 8) {
  lanes = std::min(lanes, narrow_conv_lanes());
  const bool judged = !e->ref_err.empty();
  auto finish_at = [&](int64_t n, int64_t o, int64_t oy, int64_t ox, auto&& finish) {
    const int64_t w = whole(n, o, oy, ox);
    const double rv = ref != nullptr ? element_at(ref, dtype, w) : 0.0;
    const double spoil = spoil_at(ref, own_ref, dtype, w, rv);
    const size_t i = static_cast<size_t>(place(n, o, oy, ox));
    return finish(rv, spoil, &e->exp[i], &e->err[i], judged ? &e->ref_err[i] : nullptr);
  };
  if (m.depthwise) {
    const int64_t K = m.kh * m.kw;
    std::vector<double> chip8(static_cast<size_t>(8 * K));
    // Eight columns at a time (four where no more are left), the engine's
    // chain of roundings one output a lane; a row's last columns likewise,
    // the last of them repeated in the lanes left over (each lane's chain
    // is its own).
    const bool bf = m.in_type == DTYPE_BFP16;
    for (int64_t n = n0; n < n0 + items; ++n)
      for (int64_t o = 0; o < m.OC; ++o)
        for (int64_t oy = oy0; oy < oy0 + rows; ++oy)
          for (int64_t ox = ox0; ox < ox0 + cols; ox += 8) {
            const int64_t take = std::min<int64_t>(8, ox0 + cols - ox);
            const int64_t width = take > 4 ? 8 : 4;
            narrow_depthwise_terms t[8];
            for (int64_t i = 0; i < take; ++i)
              t[i] = narrow_depthwise_inputs(m, n, o, oy, ox + i, x,
                                             &chip8[static_cast<size_t>(i * K)]);
            for (int64_t i = take; i < width; ++i)
              std::copy(chip8.begin() + (take - 1) * K, chip8.begin() + take * K,
                        chip8.begin() + i * K);
            float y[8];
            const float bias = static_cast<float>(m.b[o]);
            const double* wo = &m.w[static_cast<size_t>(o * K)];
            if (width == 8)
              narrow_engine::depthwise_sum_by_eight(bias, K, chip8.data(), wo, bf, y);
            else
              narrow_engine::depthwise_sum_by_four(bias, K, chip8.data(), wo, bf, y);
            for (int64_t i = 0; i < take; ++i)
              if (!finish_at(
                      n, o, oy, ox + i,
                      [&](double rv, double spoil, float* exp, double* err, double* ref_err) {
                        return narrow_depthwise_finish(m, o, y[i], t[i], rv, spoil, exp, err,
                                                       ref_err);
                      }))
                return false;
          }
    return true;
  }
  // Tiles of whole rows, a few hundred elements of up to eight output
  // channels of a group at once: their sums stay in cache while the taps go
  // by.
  const int64_t tile_rows =
      std::max<int64_t>(1, std::min<int64_t>(rows, 256 / std::max<int64_t>(cols, 1)));
  const size_t tile = static_cast<size_t>(tile_rows * cols);
  std::vector<double> s(8 * tile), a(8 * tile), dr(8 * tile), scratch, wt;
  // The channel blocks.
  std::vector<std::pair<int64_t, int>> blocks;
  for (int64_t o = 0; o < m.OC;) {
    int done = lanes;
    while (done > 1 && o % m.oc_pg + done > m.oc_pg) done /= 2;
    if (done == 2) done = 1;
    blocks.emplace_back(o, done);
    o += done;
  }
  // Spans of row tiles (of one item or several) outside, channel blocks
  // inside: a span's input rows, about a megabyte, stay in cache while every
  // block reads them, where a wide layer's whole input (or an FC's every
  // row) would come from memory again for each block. A block's weights are
  // laid out afresh for each span, one block at a time, so that a large
  // FC's weights are never held twice.
  struct row_tile {
    int64_t n, r0, nr;
  };
  std::vector<row_tile> tiles;
  for (int64_t n = n0; n < n0 + items; ++n)
    for (int64_t r0 = oy0; r0 < oy0 + rows; r0 += tile_rows)
      tiles.push_back({n, r0, std::min(tile_rows, oy0 + rows - r0)});
  const int64_t arrays = x.ref.empty() ? 1 : 2;
  auto input_bytes = [&](const row_tile& t) {
    const int64_t in_rows = std::min<int64_t>(x.H, (t.nr - 1) * m.sh + (m.kh - 1) * m.dh + 1);
    return x.C * in_rows * x.W * arrays * static_cast<int64_t>(sizeof(double));
  };
  const int64_t budget = int64_t{1} << 20;
  for (size_t t0 = 0; t0 < tiles.size();) {
    size_t t1 = t0 + 1;
    for (int64_t bytes = input_bytes(tiles[t0]); t1 < tiles.size(); ++t1) {
      bytes += input_bytes(tiles[t1]);
      if (bytes > budget) break;
    }
    for (size_t i = 0; i < blocks.size(); ++i) {
      const int64_t o = blocks[i].first;
      const int done = blocks[i].second;
      if (done > 1) wt = narrow_conv_lane_weights(m, o, done);
      for (size_t ti = t0; ti < t1; ++ti) {
        const int64_t n = tiles[ti].n, r0 = tiles[ti].r0, nr = tiles[ti].nr, len = nr * cols;
        narrow_conv_tile_lanes(done, m, x, n, o, r0, nr, ox0, cols, wt.data(), &scratch,
                               s.data(), a.data(), dr.data());
        for (int64_t q = 0; q < done; ++q)
          for (int64_t r = 0; r < nr; ++r)
            for (int64_t j = 0; j < cols; ++j) {
              const size_t k = static_cast<size_t>(q * len + r * cols + j);
              narrow_conv_sums t;
              t.s = s[k], t.a = a[k];
              if (!x.ref.empty()) t.dr = dr[k];
              if (!finish_at(
                      n, o + q, r0 + r, ox0 + j,
                      [&](double rv, double spoil, float* exp, double* err, double* ref_err) {
                        return narrow_conv_finish(m, o + q, t, rv, spoil, exp, err, ref_err);
                      }))
                return false;
            }
      }
    }
    t0 = t1;
  }
  return true;
}

// A layer of one pixel (an FC layer, a product with a constant matrix) of
// several items as the convolution of one row whose columns are the items:
// `x` (items [n0, n0 + N)) turned to channels of one row of N columns from
// column n0, `m` widened to that row. Each element's products and additions
// are the same, in the same order, but the tile kernels take a block of
// items at once where one item alone is a tile of one pixel. False (both
// untouched) where `m` or `x` is not of that kind.
inline bool narrow_conv_items_as_row(narrow_conv* m, narrow_conv_window* x) {
  if (m->depthwise || m->has_depth() || m->IH != 1 || m->IW != 1 || m->OH != 1 || m->OW != 1 ||
      m->kh != 1 || m->kw != 1 || m->ph != 0 || m->pw != 0 || m->sw != 1 || x->N < 2 ||
      x->H != 1 || x->W != 1 || x->h0 != 0 || x->w0 != 0)
    return false;
  const int64_t N = x->N, C = x->C, n0 = x->n0;
  std::vector<double> t;
  for (std::vector<double>* v : {&x->chip, &x->ref, &x->ref_dev}) {
    if (v->empty()) continue;
    t.resize(v->size());
    for (int64_t n = 0; n < N; ++n)
      for (int64_t c = 0; c < C; ++c)
        t[static_cast<size_t>(c * N + n)] = (*v)[static_cast<size_t>(n * C + c)];
    v->swap(t);
  }
  x->n0 = 0, x->N = 1, x->w0 = n0, x->W = N;
  m->IW = m->OW = n0 + N;
  return true;
}

// The expectations of every item of a layer of one pixel turned by
// narrow_conv_items_as_row (`m`, `x`), placed as narrow_conv_outputs places
// them: item n's output o at place(n, o, 0, 0), element whole(n, o, 0, 0)
// of the references. The items go in blocks whose inputs stay in cache
// while every channel block reads them.
template <class Place, class Whole>
bool narrow_conv_item_outputs(const narrow_conv& m, const narrow_conv_window& x, const void* ref,
                              const void* own_ref, DATA_TYPE_T dtype, const Place& place,
                              const Whole& whole, narrow_expectation* e, int lanes = 8) {
  auto place1 = [&](int64_t, int64_t o, int64_t, int64_t ox) { return place(ox, o, 0, 0); };
  auto whole1 = [&](int64_t, int64_t o, int64_t, int64_t ox) { return whole(ox, o, 0, 0); };
  const int64_t arrays = x.ref.empty() ? 1 : 2;
  const int64_t fit = (int64_t{1} << 20) / std::max<int64_t>(1, x.C * arrays * 8) / 8 * 8;
  const int64_t block = std::min<int64_t>(std::max<int64_t>(fit, 32), 1024);
  for (int64_t c0 = x.w0; c0 < x.w0 + x.W; c0 += block)
    if (!narrow_conv_outputs(m, x, 0, 1, 0, 1, c0, std::min(block, x.w0 + x.W - c0), ref,
                             own_ref, dtype, place1, whole1, e, lanes))
      return false;
  return true;
}

// ---- Products of two tensors.
//
// The sums of row `a` (K values) of a product of two 16-bit tensors by the
// K x N matrix `b` (its row k at b + k * ldb), output columns [0, N) into
// s and sa (the products and their magnitudes); with references (`ar` of
// `a`, `br` of `b` at the same places; null: none) also dr, the inputs'
// deviation |b| (|a - ar| + sub0) + |ar| (|b - br| + sub1) + sub0 sub1,
// and sar, |ar br|, per product (sub0, sub1 the references' half
// subnormal steps). Per element the additions k after k, from 0, each
// column's as the element model makes them.
void narrow_matmul2_row(const double* a, const double* ar, const double* b, const double* br,
                        int64_t ldb, int64_t K, int64_t N, double sub0, double sub1, double* s,
                        double* sa, double* dr, double* sar);

// ---- 3-D convolutions.
//
// The input of a 3-D convolution widened once: items [n0, n0 + N), all C
// channels, depth planes [z0, z0 + D), rows [h0, h0 + H) and columns
// [w0, w0 + W); the reference, |chip - ref| and |ref| likewise (all empty
// without a reference).
struct narrow_conv_volume {
  int64_t n0 = 0, z0 = 0, h0 = 0, w0 = 0, N = 0, C = 0, D = 0, H = 0, W = 0;
  std::vector<double> chip, ref, ref_dev;
  int64_t at(int64_t n, int64_t c, int64_t iz, int64_t iy, int64_t ix) const {
    return ((((n - n0) * C + c) * D + (iz - z0)) * H + (iy - h0)) * W + (ix - w0);
  }
  void set_deviation(double ref_rel) { narrow_conv_ref_devs(chip, ref, ref_rel, &ref_dev); }
  // The reader narrow_conv_element takes.
  bool operator()(int64_t n, int64_t c, int64_t iz, int64_t iy, int64_t ix, double* v,
                  double* r) const {
    const size_t i = static_cast<size_t>(at(n, c, iz, iy, ix));
    *v = chip[i];
    if (ref.empty()) return false;
    *r = ref[i];
    return true;
  }
};

// The expectations of outputs (n, o, oz, oy, ox) of the 3-D convolution `m`
// on the widened input `v` for output planes [oz0, oz0 + planes), placed as
// narrow_conv_outputs places them (place and whole take oz as well). The
// element model adds, per input channel, the kernel's depth taps whose
// plane lies inside the input, each tap's rows and columns in turn: at one
// output plane that is the convolution of one plane whose channels are
// (channel, tap) in that order, so each plane goes as tiles of that
// convolution, every element with the element model's additions in its
// order. A plane no tap reaches takes the element model. False where a sum
// is not finite or `v` lacks a plane a tap reads.
template <class Place, class Whole>
bool narrow_conv_depth_outputs(const narrow_conv& m, const narrow_conv_volume& v, int64_t n0,
                               int64_t items, int64_t oz0, int64_t planes, int64_t oy0,
                               int64_t rows, int64_t ox0, int64_t cols, const void* ref,
                               const void* own_ref, DATA_TYPE_T dtype, const Place& place,
                               const Whole& whole, narrow_expectation* e, int lanes = 8) {
  if (m.depthwise) return false;
  // The plane's convolution: m's geometry and bounds without depth, its
  // weights those of the taps that reach the input.
  narrow_conv p;
  p.ok = m.ok, p.in = m.in, p.in_type = m.in_type, p.ref_type = m.ref_type, p.in_ref = m.in_ref;
  p.IH = m.IH, p.IW = m.IW, p.OC = m.OC, p.OH = m.OH, p.OW = m.OW, p.oc_pg = m.oc_pg;
  p.kh = m.kh, p.kw = m.kw, p.sh = m.sh, p.sw = m.sw, p.ph = m.ph, p.pw = m.pw, p.dh = m.dh,
  p.dw = m.dw;
  p.b = m.b, p.acc_rel = m.acc_rel, p.floor_abs = m.floor_abs, p.un = m.un, p.u32 = m.u32,
  p.ref_rel = m.ref_rel, p.relu = m.relu, p.relu_top = m.relu_top, p.bias_after = m.bias_after,
  p.ref_near_zero = m.ref_near_zero;
  const int64_t hw = m.kh * m.kw, run = v.H * v.W;
  const bool judged = !e->ref_err.empty();
  int64_t have_lo = -1, have_kv = -1;
  narrow_conv_window x;
  x.n0 = v.n0, x.h0 = v.h0, x.w0 = v.w0, x.N = v.N, x.H = v.H, x.W = v.W;
  for (int64_t oz = oz0; oz < oz0 + planes; ++oz) {
    // Taps [lo, lo + kv) read planes inside the input, tap j plane
    // first + j * dt.
    const int64_t first = oz * m.st - m.pt, dt = m.dt;
    const int64_t lo = first < 0 ? (-first + dt - 1) / dt : 0;
    const int64_t hi = m.ID > first ? std::min<int64_t>(m.kt, (m.ID - first + dt - 1) / dt) : 0;
    const int64_t kv = hi - lo;
    if (kv > 0 && (first + lo * dt < v.z0 || first + (hi - 1) * dt >= v.z0 + v.D)) return false;
    if (kv <= 0) {
      for (int64_t n = n0; n < n0 + items; ++n)
        for (int64_t o = 0; o < m.OC; ++o)
          for (int64_t oy = oy0; oy < oy0 + rows; ++oy)
            for (int64_t ox = ox0; ox < ox0 + cols; ++ox) {
              const int64_t w = whole(n, o, oz, oy, ox);
              const double rv = ref != nullptr ? element_at(ref, dtype, w) : 0.0;
              const double spoil = spoil_at(ref, own_ref, dtype, w, rv);
              const size_t i = static_cast<size_t>(place(n, o, oz, oy, ox));
              if (!narrow_conv_element(m, n, o, oz, oy, ox, v, rv, spoil, &e->exp[i], &e->err[i],
                                       judged ? &e->ref_err[i] : nullptr))
                return false;
            }
      continue;
    }
    if (lo != have_lo || kv != have_kv) {
      p.IC = m.IC * kv, p.ic_pg = m.ic_pg * kv;
      p.w.resize(static_cast<size_t>(m.OC * p.ic_pg * hw));
      for (int64_t o = 0; o < m.OC; ++o)
        for (int64_t c = 0; c < m.ic_pg; ++c)
          std::copy_n(&m.w[static_cast<size_t>(((o * m.ic_pg + c) * m.kt + lo) * hw)], kv * hw,
                      &p.w[static_cast<size_t>((o * m.ic_pg + c) * kv * hw)]);
      have_lo = lo, have_kv = kv;
    }
    // Channel c's plane of tap lo + j as the plane convolution's channel
    // c * kv + j.
    x.C = m.IC * kv;
    const size_t size = static_cast<size_t>(x.N * x.C * run);
    auto gather = [&](const std::vector<double>& from, std::vector<double>* to) {
      to->resize(size);
      for (int64_t n = v.n0; n < v.n0 + v.N; ++n)
        for (int64_t c = 0; c < m.IC; ++c)
          for (int64_t j = 0; j < kv; ++j)
            std::copy_n(&from[static_cast<size_t>(v.at(n, c, first + (lo + j) * dt, v.h0, v.w0))],
                        run, &(*to)[static_cast<size_t>(x.at(n, c * kv + j, v.h0, v.w0))]);
    };
    gather(v.chip, &x.chip);
    if (v.ref.empty()) {
      x.ref.clear(), x.ref_dev.clear();
    } else {
      gather(v.ref, &x.ref);
      gather(v.ref_dev, &x.ref_dev);
    }
    auto place2 = [&](int64_t n, int64_t o, int64_t oy, int64_t ox) {
      return place(n, o, oz, oy, ox);
    };
    auto whole2 = [&](int64_t n, int64_t o, int64_t oy, int64_t ox) {
      return whole(n, o, oz, oy, ox);
    };
    if (!narrow_conv_outputs(p, x, n0, items, oy0, rows, ox0, cols, ref, own_ref, dtype, place2,
                             whole2, e, lanes))
      return false;
  }
  return true;
}

}  // namespace qycompiler

#endif  // QYCOMPILER_CHECK_EXPECT_NARROW_CONV_H_
