#include "softmax_builder.h"

#include <cmath>
#include <limits>

#include "qycompiler_if.h"

namespace qylang {

SoftmaxBuilder::SoftmaxBuilder(const std::vector<const Tensor*>& inputs,
                               std::vector<Tensor*>& outputs, int axis)
    : IRBuilder(inputs, outputs), axis_(axis) {}

void SoftmaxBuilder::pre_build() {
  QYLANG_CHECK_EQ(static_cast<int>(inputs_.size()), 1);
  QYLANG_CHECK_EQ(static_cast<int>(outputs_.size()), 1);
  const int axes = inputs_[0]->num_axes();
  if (axis_ < 0) axis_ += axes;
  QYLANG_CHECK(axis_ >= 0 && axis_ < axes);
  const DataType t = inputs_[0]->get_dtype();
  // Computed and written in the input's type.
  if (outputs_[0]->get_dtype() != t) {
    QYLANG_REFUSE_DTYPES("softmax", std::string("input ") + dtype_name(t) + " with output " +
                                        dtype_name(outputs_[0]->get_dtype()));
  }
  if (is_compute_en() && (t == FLOAT16 || t == BF16)) {
    QYLANG_FATAL("softmax: no host reference for %s; build it in COMPILE_TPU mode\n",
                 dtype_name(t));
  }
}

void SoftmaxBuilder::reshape() { outputs_[0]->reshape(inputs_[0]->shape()); }

void SoftmaxBuilder::counts(int64* outer, int* n, int64* inner) const {
  const std::vector<int>& s = inputs_[0]->shape();
  *outer = 1;
  *inner = 1;
  for (int i = 0; i < axis_; ++i) *outer *= s[i];
  for (int i = axis_ + 1; i < static_cast<int>(s.size()); ++i) *inner *= s[i];
  *n = s[axis_];
}

template <typename T>
T SoftmaxBuilder::get_max_value() {
  return std::numeric_limits<T>::lowest();
}

template <typename T>
void SoftmaxBuilder::calc(const T* input, T* output) {
  int64 outer, inner;
  int n;
  counts(&outer, &n, &inner);
  for (int64 o = 0; o < outer; ++o) {
    for (int64 i = 0; i < inner; ++i) {
      const auto at = [&](int k) { return (o * n + k) * inner + i; };
      T m = get_max_value<T>();
      for (int k = 0; k < n; ++k) m = m > input[at(k)] ? m : input[at(k)];
      T sum = 0;
      for (int k = 0; k < n; ++k) {
        const T e = static_cast<T>(std::exp(static_cast<double>(input[at(k)] - m)));
        output[at(k)] = e;
        sum += e;
      }
      for (int k = 0; k < n; ++k) output[at(k)] /= sum;
    }
  }
}

template void SoftmaxBuilder::calc<float>(const float*, float*);

void SoftmaxBuilder::compute() {
  if (inputs_[0]->get_dtype() != FLOAT32) QYLANG_FATAL_LOG("This dtype is not supported yet.");
  calc<float>(static_cast<const float*>(inputs_[0]->get_memdata()->data()),
              static_cast<float*>(outputs_[0]->get_memdata()->data()));
}

void SoftmaxBuilder::build_for_npu() {
  int64 outer, inner;
  int n;
  counts(&outer, &n, &inner);
  const Tensor& in = *inputs_[0];
  const Tensor& out = *outputs_[0];
  add_softmax_layer(p_qycompiler, in.shape().data(), in.num_axes(), in.name().c_str(),
                    out.shape().data(), out.num_axes(), out.name().c_str(), static_cast<int>(inner),
                    static_cast<int>(outer), n);
}

}  // namespace qylang
