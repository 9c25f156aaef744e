// Fixed-point forwards of the layout layers: the values the chip's
// operations leave, the data movement itself exact.
#include <cstdint>
#include <string>
#include <vector>

#include "fixpoint_values.hpp"
#include "jfw/layers.hpp"

namespace jfw {

namespace {

std::string where(const LayerParameter& p) { return describe_layer(p.name(), p.type()); }

bool is_integer(blob_data_type t) { return t != DTYPE_FP32 && t != DTYPE_FP16; }

// Copies the bottoms into the top along `axis`, each value passed through
// `value(i, k)` (bottom i, element k).
template <typename F>
void join(const std::vector<Blob<float>*>& bottom, Blob<float>& top, int axis, F value) {
  const int64_t outer = top.count(0, axis), inner = top.count(axis + 1);
  const int64_t top_axis = top.shape(axis);
  int64_t offset = 0;
  for (size_t i = 0; i < bottom.size(); ++i) {
    const int64_t extent = bottom[i]->shape(axis);
    for (int64_t o = 0; o < outer; ++o) {
      for (int64_t e = 0; e < extent * inner; ++e) {
        value(i, o * extent * inner + e, (o * top_axis + offset) * inner + e);
      }
    }
    offset += extent;
  }
}

}  // namespace

// Float output: each 8-bit bottom times its scale (a float bottom as it is).
// Symmetric: each bottom times its multiplier, shifted right (HALF_UP) and
// saturated to the top. Asymmetric (version 10): (x - zp) times the
// multiplier, shifted right into 16 bits (signed when any bottom is), then the output zero point added
// with saturation to the top.
template <typename Dtype>
void ConcatLayer<Dtype>::Forward_FixPoint(const Blobs& bottom, const Blobs& top) {
  const LayerParameter& lp = this->layer_param_;
  const int n = static_cast<int>(bottom.size());
  Blob<float>& out = *top[0];
  if (lp.output_is_float()) {
    JFW_CHECK(lp.scaleconvertbacktofloat_input_mul_size() == n)
        << where(lp) << ": " << lp.scaleconvertbacktofloat_input_mul_size() << " scales for " << n
        << " bottoms";
    JFW_CHECK(out.get_blob_dtype() == DTYPE_FP32) << where(lp) << ": the output is not float";
    float* y = out.template mutable_cpu_data<float>();
    join(bottom, out, axis_, [&](size_t i, int64_t k, int64_t at) {
      const int b = static_cast<int>(i);
      if (lp.input_tensor_is_float_size() > b && lp.input_tensor_is_float(b)) {
        y[at] = bottom[i]->template cpu_data<float>()[k];
      } else {
        y[at] = static_cast<float>(read_at(*bottom[i], k)) *
                lp.scaleconvertbacktofloat_input_mul(b);
      }
    });
    return;
  }
  JFW_CHECK(is_integer(out.get_blob_dtype())) << where(lp) << ": the output is not an integer";
  JFW_CHECK(lp.mul_branch_size() >= n && lp.rshift_branch_size() >= n)
      << where(lp) << ": " << n << " multipliers and shifts needed";
  bool asymmetric = lp.zero_point() != 0;
  bool any_signed = false;
  for (int i = 0; i < n; ++i) {
    JFW_CHECK(is_integer(bottom[i]->get_blob_dtype()))
        << where(lp) << ": bottom " << i << " is not an integer";
    const int mul = static_cast<int>(lp.mul_branch(i));
    JFW_CHECK(mul >= -128 && mul <= 255 && lp.rshift_branch(i) <= 31)
        << where(lp) << ": multiplier or shift of bottom " << i << " out of range";
    asymmetric = asymmetric || bottom[i]->zeroPoint() != 0;
    any_signed = any_signed || bottom[i]->fixed_sign_type() == 1;
  }
  const blob_data_type wide = any_signed ? DTYPE_INT16 : DTYPE_UINT16;
  if (asymmetric) {
    JFW_CHECK(lp.version() == LayerParameter_LAYER_VERSION_VERSION_10)
        << where(lp) << ": asymmetric concatenation needs version 10";
  }
  const int64_t zp_out = lp.zero_point();
  join(bottom, out, axis_, [&](size_t i, int64_t k, int64_t at) {
    const int b = static_cast<int>(i);
    const int64_t mul = static_cast<int>(lp.mul_branch(b));
    const int r = static_cast<int>(lp.rshift_branch(b));
    if (!asymmetric) {
      write_at(out, at, round_shift(read_at(*bottom[i], k) * mul, r));
      return;
    }
    const int64_t x = read_at(*bottom[i], k) - bottom[i]->zeroPoint();
    const int64_t v = saturate(round_shift(x * mul, r), wide);
    write_at(out, at, v + zp_out);
  });
}

template void ConcatLayer<float>::Forward_FixPoint(const Blobs&, const Blobs&);

}  // namespace jfw
