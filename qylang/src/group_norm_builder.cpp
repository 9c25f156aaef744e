/*
 * Normalises each group of channels to zero mean and unit variance, then optionally applies a
 * scale and a bias per channel. pre_build derives n, c and inner from the input's shape, and calc
 * depends on them to cut the flat data into groups. compute runs calc on the host, while
 * build_for_npu passes the same parameters to a compiler layer. Both paths accept FLOAT32 only.
 */
#include "group_norm_builder.h"

#include <cmath>
#include <string>
#include <vector>

#include "norm_dims.h"
#include "qycompiler_if.h"

// The checks print their conditions as written, size() against int.
#pragma GCC diagnostic ignored "-Wsign-compare"

namespace qylang {

namespace {
const float* floats(const Tensor& t) { return static_cast<const float*>(t.get_memdata()->data()); }
}  // namespace

GroupNormBuilder::GroupNormBuilder(const std::vector<const Tensor*>& inputs,
                                   std::vector<Tensor*>& outputs, const NormParam& param,
                                   int groups)
    : IRBuilder(inputs, outputs), n(1), c(1), inner(1) {
  QYLANG_CHECK_EQ(param.method, GROUP_NORM);
  eps_ = param.epsilon;
  use_global_stats_ = param.use_global_stats;
  scale_ = param.scale;
  groups_ = groups;
}

void GroupNormBuilder::pre_build() {
  // A positive epsilon keeps the divisor above zero when all elements of a group are equal and the
  // variance is 0.
  QYLANG_CHECK_GT(eps_, 0);
  QYLANG_CHECK_EQ(use_global_stats_, false);
  QYLANG_CHECK_GT(groups_, 0);
  QYLANG_CHECK(this->inputs_.size() == 1 || this->inputs_.size() == 3);
  QYLANG_CHECK_EQ(this->outputs_.size(), 1);
  norm_dims(*inputs_[0], &n, &c, &inner);
  // Each group must hold whole channels; this also makes the division that gives the group size in
  // calc exact.
  QYLANG_CHECK_OP_TEXT(c % groups_, "c%groups_", ==, 0, "0");
  const DataType dtype = inputs_[0]->get_dtype();
  for (size_t i = 1; i < inputs_.size(); ++i) {
    QYLANG_CHECK(this->inputs_[i] != nullptr);
    QYLANG_CHECK_EQ(this->inputs_[i]->num_axes(), 1);
    QYLANG_CHECK_EQ(this->inputs_[i]->count(), c);
    QYLANG_CHECK_EQ(this->inputs_[i]->get_dtype(), dtype);
  }
}

void GroupNormBuilder::reshape() { outputs_[0]->reshape_like(*inputs_[0]); }

void GroupNormBuilder::compute() {
  if (inputs_[0]->get_dtype() != FLOAT32) QYLANG_FATAL_LOG("This dtype is not supported yet.");
  QYLANG_CHECK(outputs_[0]->get_dtype() == FLOAT32);  // receives floats
  calc<float>();
}

// T can only be float, because floats() returns const float*.
template <typename T>
void GroupNormBuilder::calc() {
  const T* x = floats(*inputs_[0]);
  T* y = static_cast<T*>(outputs_[0]->get_memdata()->data());
  // Elements per group. With n = 2, c = 6, inner = 4 and 3 groups, s is 8 and the loop visits 2 *
  // 3 = 6 consecutive runs of 8.
  const int64 s = static_cast<int64>(inner) * c / groups_;
  for (int64 g = 0; g < static_cast<int64>(n) * groups_; ++g) {
    const T* xg = x + g * s;
    T* yg = y + g * s;
    T sum = 0;
    for (int64 i = 0; i < s; ++i) sum += xg[i];
    const T mean = sum / static_cast<T>(s);
    // From here on only yg is read, so the result is also right when output and input share a
    // buffer. For a group {1, 3} the mean is 2, the deviations are -1 and 1, and the variance is 2
    // / 2 = 1: the divisor is s, not s - 1.
    for (int64 i = 0; i < s; ++i) yg[i] = xg[i] - mean;
    T sq = 0;
    for (int64 i = 0; i < s; ++i) sq += yg[i] * yg[i];
    const T var = sq / static_cast<T>(s);
    const T root = std::sqrt(eps_ + var);
    for (int64 i = 0; i < s; ++i) yg[i] = yg[i] / root;
  }
  if (inputs_.size() != 3) return;
  const T* scale = floats(*inputs_[1]);
  const T* bias = floats(*inputs_[2]);
  for (int64 m = 0; m < outputs_[0]->count(); ++m) {
    // Recovers the channel from the flat position. With inner = 4 and c = 6, element 29 gives 29 /
    // 4 = 7 and 7 % 6 = 1, the second channel of the second batch item.
    const int ch = static_cast<int>((m / inner) % c);
    y[m] = y[m] * scale[ch] + bias[ch];
  }
}

template void GroupNormBuilder::calc<float>();

void GroupNormBuilder::build_for_npu() {
  const DataType dtype = inputs_[0]->get_dtype();
  QYLANG_CHECK_EQ(dtype, FLOAT32);
  const Tensor& x = *inputs_[0];
  const Tensor& y = *outputs_[0];
  const std::string layer_name = "gn_" + x.name() + "_" + y.name();
  const bool affine = inputs_.size() == 3;
  add_group_norm_layer(p_qycompiler, x.shape().data(), x.num_axes(), x.name().c_str(),
                       y.shape().data(), y.num_axes(), y.name().c_str(), layer_name.c_str(),
                       affine ? floats(*inputs_[1]) : nullptr,
                       affine ? floats(*inputs_[2]) : nullptr, groups_, eps_);
}

void group_norm(std::vector<Tensor*> inputs, std::vector<Tensor*> outputs, int groups,
                const NormParam& param) {
  std::vector<const Tensor*> srcs(inputs.begin(), inputs.end());
  std::vector<Tensor*> dsts(outputs.begin(), outputs.end());
  // Checked before the builder exists because its later steps dereference input 0 directly.
  QYLANG_CHECK(!srcs.empty() && srcs[0] != nullptr);
  GroupNormBuilder builder(srcs, dsts, param, groups);
  builder.build();
}

}  // namespace qylang
