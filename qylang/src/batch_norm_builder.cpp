#include "batch_norm_builder.h"

#include <cmath>
#include <cstring>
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

BatchNormBuilder::BatchNormBuilder(const std::vector<const Tensor*>& inputs,
                                   std::vector<Tensor*>& outputs, const NormParam& param)
    : IRBuilder(inputs, outputs), n(1), c(1), outdim(1) {
  QYLANG_CHECK_EQ(param.method, BATCH_NORM);
  eps_ = param.epsilon;
  use_global_stats_ = param.use_global_stats;
  scale_ = param.scale;
}

void BatchNormBuilder::Idx2List(int idx, const std::vector<int>& dims, std::vector<int>& list) {
  list.clear();
  list.resize(dims.size(), 0);
  for (int i = static_cast<int>(dims.size()) - 1; i >= 0; --i) {
    list[i] = idx % dims[i];
    idx /= dims[i];
  }
}

int BatchNormBuilder::List2Idx(const std::vector<int>& lis, const std::vector<int>& dim) {
  QYLANG_CHECK(lis.size() == dim.size());
  int idx = 0;
  for (size_t i = 0; i < lis.size(); ++i) idx = idx * dim[i] + lis[i];
  return idx;
}

void BatchNormBuilder::pre_build() {
  QYLANG_CHECK_GT(eps_, 0);
  QYLANG_CHECK(this->inputs_.size() == 3 || this->inputs_.size() == 5);
  QYLANG_CHECK_EQ(this->outputs_.size(), 3);
  norm_dims(*inputs_[0], &n, &c, &outdim);
  const DataType dtype = inputs_[0]->get_dtype();
  for (size_t i = 1; i < inputs_.size(); ++i) {
    QYLANG_CHECK(this->inputs_[i] != nullptr);
    QYLANG_CHECK_EQ(this->inputs_[i]->num_axes(), 1);
    QYLANG_CHECK_EQ(this->inputs_[i]->count(), c);
    QYLANG_CHECK_EQ(this->inputs_[i]->get_dtype(), dtype);
  }
}

void BatchNormBuilder::reshape() {
  outputs_[0]->reshape_like(*inputs_[0]);
  outputs_[1]->reshape(c);
  outputs_[2]->reshape(c);
}

void BatchNormBuilder::compute() {
  if (inputs_[0]->get_dtype() != FLOAT32) QYLANG_FATAL_LOG("This dtype is not supported yet.");
  // The outputs receive floats.
  QYLANG_CHECK(outputs_[0]->get_dtype() == FLOAT32 && outputs_[1]->get_dtype() == FLOAT32 &&
               outputs_[2]->get_dtype() == FLOAT32);
  calc<float>();
}

template <typename T>
void BatchNormBuilder::calc() {
  const T* x = floats(*inputs_[0]);
  T* y = static_cast<T*>(outputs_[0]->get_memdata()->data());
  T* mean = static_cast<T*>(outputs_[1]->get_memdata()->data());
  T* var = static_cast<T*>(outputs_[2]->get_memdata()->data());
  const T inv = scale_ != 0 ? 1 / scale_ : 0;
  const std::vector<int> dims{n, c, outdim}, walk{n, outdim};
  const int count = n * outdim;
  std::vector<int> pos;
  for (int ci = 0; ci < c; ++ci) {
    if (use_global_stats_) {
      mean[ci] = floats(*inputs_[1])[ci] * inv;
    } else {
      T sum = 0;
      for (int j = 0; j < count; ++j) {
        Idx2List(j, walk, pos);
        sum += x[List2Idx({pos[0], ci, pos[1]}, dims)];
      }
      mean[ci] = sum / count;
    }
    for (int j = 0; j < count; ++j) {
      Idx2List(j, walk, pos);
      const int at = List2Idx({pos[0], ci, pos[1]}, dims);
      y[at] = x[at] - mean[ci];
    }
    if (use_global_stats_) {
      var[ci] = floats(*inputs_[2])[ci] * inv;
    } else {
      T sum = 0;
      for (int j = 0; j < count; ++j) {
        Idx2List(j, walk, pos);
        const T v = y[List2Idx({pos[0], ci, pos[1]}, dims)];
        sum += v * v;
      }
      var[ci] = sum / count;
    }
    const T g = inputs_.size() == 5 ? floats(*inputs_[3])[ci] : 1;
    const T b = inputs_.size() == 5 ? floats(*inputs_[4])[ci] : 0;
    const T root = std::sqrt(eps_ + var[ci]);
    for (int j = 0; j < count; ++j) {
      Idx2List(j, walk, pos);
      const int at = List2Idx({pos[0], ci, pos[1]}, dims);
      y[at] = y[at] / root * g + b;
    }
  }
}

template void BatchNormBuilder::calc<float>();

void BatchNormBuilder::build_for_npu() {
  const DataType dtype = inputs_[0]->get_dtype();
  QYLANG_CHECK_EQ(dtype, FLOAT32);
  QYLANG_CHECK_EQ(use_global_stats_, true);
  const Tensor& x = *inputs_[0];
  const Tensor& y = *outputs_[0];
  const std::string mid = y.name() + "_mid";
  const std::string bn_out = inputs_.size() == 5 ? mid : y.name();
  const std::string layer_name = "bn_" + x.name() + "_" + bn_out;
  // The core divides the statistics by the factor; a factor of 0 zeroes
  // them, as the host does.
  std::vector<float> zeros;
  const float* mean = floats(*inputs_[1]);
  const float* var = floats(*inputs_[2]);
  float factor = scale_;
  if (scale_ == 0) {
    zeros.assign(static_cast<size_t>(c), 0.0f);
    mean = var = zeros.data();
    factor = 1;
  }
  add_batchnorm_layer(p_qycompiler, x.shape().data(), x.num_axes(), x.name().c_str(),
                      y.shape().data(), y.num_axes(), bn_out.c_str(), layer_name.c_str(), mean, var,
                      factor, eps_, 0, use_global_stats_ ? 1 : 0);
  if (inputs_.size() != 5) return;
  const int* shapes[1] = {y.shape().data()};
  const int dims[1] = {x.num_axes()};
  const char* names[1] = {mid.c_str()};
  const std::string scale_name = "bn_scale_" + mid + "_" + y.name();
  add_scale_layer(p_qycompiler, 1, shapes, dims, names, y.shape().data(), y.num_axes(),
                  y.name().c_str(), scale_name.c_str(), floats(*inputs_[3]), floats(*inputs_[4]), 1,
                  1, 1);
}

void batch_norm(std::vector<Tensor*> inputs, std::vector<Tensor*> outputs, const NormParam& param) {
  std::vector<const Tensor*> srcs(inputs.begin(), inputs.end());
  std::vector<Tensor*> dsts(outputs.begin(), outputs.end());
  QYLANG_CHECK(!srcs.empty() && srcs[0] != nullptr);
  BatchNormBuilder builder(srcs, dsts, param);
  builder.build();
}

}  // namespace qylang
