#include "softmax_int_builder.h"

#include <cmath>
#include <cstring>

#include "qycompiler_if_quant.h"

namespace qylang {

namespace {

// NaN (a zero sum) gives the lower limit.
double clamp(double v, double lo, double hi) { return v > hi ? hi : (v >= lo ? v : lo); }

}  // namespace

SoftmaxIntBuilder::SoftmaxIntBuilder(const std::vector<const Tensor*>& inputs,
                                     std::vector<Tensor*>& outputs, const float* table, float scale,
                                     int zero_point)
    : IRBuilder(inputs, outputs), scale_(scale), zero_point_(zero_point) {
  memcpy(table_, table, sizeof(table_));
}

void SoftmaxIntBuilder::pre_build() {
  const DataType t = inputs_[0]->get_dtype();
  QYLANG_CHECK(t == INT8 || t == UINT8);
  QYLANG_CHECK(outputs_[0]->get_dtype() == t);
  QYLANG_CHECK(inputs_[0]->num_axes() == 4 || inputs_[0]->num_axes() == 2);
}

void SoftmaxIntBuilder::reshape() { outputs_[0]->reshape(inputs_[0]->shape()); }

void SoftmaxIntBuilder::compute() {
  const Tensor& in = *inputs_[0];
  const bool is_int8 = in.get_dtype() == INT8;
  const int64 count = in.count();
  std::vector<int> x(static_cast<size_t>(count));
  const void* src = in.get_memdata()->data();
  for (int64 i = 0; i < count; ++i) {
    x[static_cast<size_t>(i)] =
        is_int8 ? static_cast<const int8*>(src)[i] : static_cast<const uint8*>(src)[i];
  }
  const std::vector<int>& s = in.shape();
  const int N = s[0], C = s[1];
  const int H = s.size() == 4 ? s[2] : 1, W = s.size() == 4 ? s[3] : 1;
  void* dst = outputs_[0]->get_memdata()->data();
  for (int n = 0; n < N; ++n) {
    for (int h = 0; h < H; ++h) {
      for (int w = 0; w < W; ++w) {
        const auto at = [&](int c) { return ((static_cast<int64>(n) * C + c) * H + h) * W + w; };
        int m = is_int8 ? -128 : 0;
        for (int c = 0; c < C; ++c) m = m > x[at(c)] ? m : x[at(c)];
        float sum = 0;
        for (int c = 0; c < C; ++c) sum += table_[m - x[at(c)]];
        for (int c = 0; c < C; ++c) {
          const float v = table_[m - x[at(c)]] / (scale_ * sum);
          // Clamped in double: a tiny scale must not overflow the integer.
          const double r = is_int8 ? static_cast<double>(zero_point_) + std::round(v)
                                   : std::trunc(static_cast<double>(v) + 0.5);
          if (is_int8) {
            static_cast<int8*>(dst)[at(c)] = static_cast<int8>(clamp(r, -128.0, 127.0));
          } else {
            static_cast<uint8*>(dst)[at(c)] = static_cast<uint8>(clamp(r, 0.0, 255.0));
          }
        }
      }
    }
  }
}

void SoftmaxIntBuilder::build_for_npu() {
  const Tensor& in = *inputs_[0];
  const Tensor& out = *outputs_[0];
  add_int8_hybrid_quant_softmax(p_qycompiler, const_cast<int*>(in.shape().data()), in.num_axes(),
                                in.name().c_str(), const_cast<int*>(out.shape().data()),
                                out.num_axes(), scale_, out.name().c_str(), table_, 1, zero_point_,
                                in.get_dtype() == INT8);
}

}  // namespace qylang
