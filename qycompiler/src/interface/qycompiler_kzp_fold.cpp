/*
 * Rewrites constant 8-bit weights so that zero points differing between input channels disappear
 * into them. Both entry points read the caller's array through one view, which yields each weight
 * less its zero point, and measure the range of an output channel to decide about it. Folding
 * shifts each output channel by its own zero point and stops the compile at one that is too wide.
 * Halving looks for such a channel first and, if there is one, splits the weights of all output
 * channels. Results land at the same positions the weights were read from.
 */
#include "qycompiler_kzp_fold.h"

#include <algorithm>
#include <utility>

#include "qycompiler_log.h"

namespace qycompiler {

namespace {

// The weights less their per-input-channel zero points, output channel by
// output channel: element k = (input channel of the group) * taps + tap.
class kzp_view {
 public:
  // Keeps the weight pointer and a reference to kzp_of, not copies, so both must outlive the view.
  // groups must divide oc and ic, or the per-group counts are cut short.
  kzp_view(const void* weight, DATA_TYPE_T weight_dtype, int oc, int ic, int groups, int64_t taps,
           const std::function<int(int)>& kzp_of, bool transposed)
      : weight_(weight),
        sign_(weight_dtype == DTYPE_INT8),
        taps_(taps),
        icg_(ic / groups),
        ocg_(oc / groups),
        row_(static_cast<int64_t>(ic / groups) * taps),
        transposed_(transposed),
        kzp_of_(kzp_of) {}

  int64_t row() const { return row_; }
  int type_low() const { return sign_ ? -128 : 0; }
  // Position of element k of output channel o in the caller's layout.
  int64_t index(int o, int64_t k) const {
    // With oc 4, ic 6, groups 2 and taps 9, output channel 3 and k 10 give c = 1 * 3 + 1 = 4. The
    // position is 3 * 27 + 10 = 91, or (4 * 2 + 1) * 9 + 1 = 82 when transposed.
    const int64_t c = (o / ocg_) * icg_ + k / taps_;
    return transposed_ ? (c * ocg_ + o % ocg_) * taps_ + k % taps_ : o * row_ + k;
  }
  // Stays an int because the difference can leave the 8-bit range: code -128 less zero point 2 is
  // -130. kzp_of is asked with the channel number counted over all groups.
  int value(int o, int64_t k) const {
    const int64_t i = index(o, k);
    const int code = sign_ ? static_cast<const int8_t*>(weight_)[i]
                           : static_cast<const uint8_t*>(weight_)[i];
    return code - kzp_of_((o / ocg_) * icg_ + static_cast<int>(k / taps_));
  }
  // The least and the greatest value of output channel o.
  std::pair<int, int> span(int o) const {
    // An empty row returns these bounds unchanged, lo above hi, and passes as a channel that fits;
    // folding then picks zero point 0.
    int lo = 1 << 20, hi = -(1 << 20);
    for (int64_t k = 0; k < row_; ++k) {
      const int v = value(o, k);
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
    return {lo, hi};
  }

 private:
  const void* weight_;
  bool sign_;
  int64_t taps_;
  int icg_, ocg_;
  int64_t row_;
  bool transposed_;
  const std::function<int(int)>& kzp_of_;
};

}  // namespace

folded_kzp fold_input_channel_kzp(const void* weight, DATA_TYPE_T weight_dtype, int oc, int ic,
                                  int groups, int64_t taps, const std::function<int(int)>& kzp_of,
                                  const char* layer, bool transposed) {
  QY_ASSERT(weight != nullptr, "quantized convolution '%s': null weight", layer);
  QY_ASSERT(weight_dtype == DTYPE_INT8 || weight_dtype == DTYPE_UINT8,
            "quantized convolution '%s': per-channel kernel zero points need an 8-bit weight",
            layer);
  const kzp_view view(weight, weight_dtype, oc, ic, groups, taps, kzp_of, transposed);
  const int64_t row = view.row();
  const int lo_t = view.type_low(), hi_t = lo_t + 255;
  folded_kzp f;
  f.weight.resize(static_cast<size_t>(oc * row));
  f.kzp.resize(static_cast<size_t>(oc));
  for (int o = 0; o < oc; ++o) {
    const auto [lo, hi] = view.span(o);
    // Both lo + z and hi + z must stay in the type, and so must z itself. INT8 values -130..100
    // give z_lo 2 and z_hi 27, so z is 2 and the stored codes run from -128 to 102.
    const int z_lo = std::max(lo_t - lo, lo_t), z_hi = std::min(hi_t - hi, hi_t);
    QY_ASSERT(z_lo <= z_hi,
              "quantized convolution '%s': output channel %d's weights less their "
              "per-input-channel zero points span %d..%d, more than the 8-bit weight the QY7104X "
              "convolution reads with one zero point an output channel",
              layer, o, lo, hi);
    const int z = std::min(std::max(0, z_lo), z_hi);
    // A negative INT8 zero point is kept as its two's complement byte, -3 as 253, so readers must
    // interpret it by the weight type.
    f.kzp[static_cast<size_t>(o)] = static_cast<uint8_t>(z);
    for (int64_t k = 0; k < row; ++k)
      f.weight[static_cast<size_t>(view.index(o, k))] = static_cast<uint8_t>(view.value(o, k) + z);
  }
  return f;
}

bool halve_input_channel_kzp(const void* weight, DATA_TYPE_T weight_dtype, int oc, int ic,
                             int groups, int64_t taps, const std::function<int(int)>& kzp_of,
                             bool transposed, kzp_halves* halves) {
  if (weight == nullptr || (weight_dtype != DTYPE_INT8 && weight_dtype != DTYPE_UINT8))
    return false;
  const kzp_view view(weight, weight_dtype, oc, ic, groups, taps, kzp_of, transposed);
  bool wide = false;
  // One wide channel decides for the whole layer, so the search ends at the first.
  for (int o = 0; o < oc && !wide; ++o) {
    const auto [lo, hi] = view.span(o);
    wide = hi - lo > 255;
  }
  if (!wide) return false;
  // floor(v / 2) lies in -128..127 and v - floor(v / 2) in -127..128: the
  // zero points 0 and -1 (INT8) or 128 and 127 (UINT8) bring both into the
  // weight type.
  const int lo_t = view.type_low();
  const int z[2] = {lo_t + 128, lo_t + 127};
  const int64_t row = view.row();
  for (int h = 0; h < 2; ++h) {
    halves->weight[h].resize(static_cast<size_t>(oc * row));
    halves->kzp[h] = static_cast<uint8_t>(z[h]);
  }
  for (int o = 0; o < oc; ++o) {
    for (int64_t k = 0; k < row; ++k) {
      const int v = view.value(o, k);
      // Integer division truncates toward zero, so negative values are rounded down by hand: -3
      // gives -2 and -1. Truncating -255 would leave a rest of -128, which the INT8 zero point -1
      // would push to -129, out of the type.
      const int low = v >= 0 ? v / 2 : -((1 - v) / 2);
      const size_t i = static_cast<size_t>(view.index(o, k));
      halves->weight[0][i] = static_cast<uint8_t>(low + z[0]);
      halves->weight[1][i] = static_cast<uint8_t>(v - low + z[1]);
    }
  }
  return true;
}

}  // namespace qycompiler
