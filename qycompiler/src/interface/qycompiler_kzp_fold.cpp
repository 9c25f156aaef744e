#include "qycompiler_kzp_fold.h"

#include <algorithm>

#include "qycompiler_log.h"

namespace qycompiler {

folded_kzp fold_input_channel_kzp(const void* weight, DATA_TYPE_T weight_dtype, int oc, int ic,
                                  int groups, int64_t taps, const std::function<int(int)>& kzp_of,
                                  const char* layer, bool transposed) {
  QY_ASSERT(weight != nullptr, "quantized convolution '%s': null weight", layer);
  QY_ASSERT(weight_dtype == DTYPE_INT8 || weight_dtype == DTYPE_UINT8,
            "quantized convolution '%s': per-channel kernel zero points need an 8-bit weight",
            layer);
  const bool sign = weight_dtype == DTYPE_INT8;
  auto code = [&](int64_t i) {
    return sign ? static_cast<const int8_t*>(weight)[i] : static_cast<const uint8_t*>(weight)[i];
  };
  const int icg = ic / groups, ocg = oc / groups;
  const int64_t row = static_cast<int64_t>(icg) * taps;
  const int lo_t = sign ? -128 : 0, hi_t = lo_t + 255;
  folded_kzp f;
  f.weight.resize(static_cast<size_t>(oc * row));
  f.kzp.resize(static_cast<size_t>(oc));
  std::vector<int> v(static_cast<size_t>(row));
  // Element k = (input channel of the group) * taps + tap of output o.
  auto index = [&](int o, int64_t k) {
    const int64_t c = (o / ocg) * icg + k / taps;
    return transposed ? (c * ocg + o % ocg) * taps + k % taps : o * row + k;
  };
  for (int o = 0; o < oc; ++o) {
    const int c0 = (o / ocg) * icg;
    int lo = 1 << 20, hi = -(1 << 20);
    for (int64_t k = 0; k < row; ++k) {
      v[static_cast<size_t>(k)] = code(index(o, k)) - kzp_of(c0 + static_cast<int>(k / taps));
      lo = std::min(lo, v[static_cast<size_t>(k)]);
      hi = std::max(hi, v[static_cast<size_t>(k)]);
    }
    const int z_lo = std::max(lo_t - lo, lo_t), z_hi = std::min(hi_t - hi, hi_t);
    QY_ASSERT(z_lo <= z_hi,
              "quantized convolution '%s': output channel %d's weights less their "
              "per-input-channel zero points span %d..%d, more than the 8-bit weight the QY7104X "
              "convolution reads with one zero point an output channel",
              layer, o, lo, hi);
    const int z = std::min(std::max(0, z_lo), z_hi);
    f.kzp[static_cast<size_t>(o)] = static_cast<uint8_t>(z);
    for (int64_t k = 0; k < row; ++k)
      f.weight[static_cast<size_t>(index(o, k))] =
          static_cast<uint8_t>(v[static_cast<size_t>(k)] + z);
  }
  return f;
}

}  // namespace qycompiler
