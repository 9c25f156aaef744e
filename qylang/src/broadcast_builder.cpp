/*
 * Repeats a tensor along its axes: each output axis is the input axis times its factor in times_,
 * and each output element is read at its own index modulo the input size. reshape both sizes the
 * output and completes times_ to one factor per axis, so it has to run before the host copy or
 * build_for_npu.
 */
#include "broadcast_builder.h"

#include "data_info.h"
#include "element_width.h"
#include "ops_elementwise.h"
#include "qycompiler_if_unified_datatype.h"
#include "qylog.h"

namespace qylang {

BroadcastBuilder::BroadcastBuilder(const std::vector<const Tensor*>& inputs,
                                   std::vector<Tensor*>& outputs, std::vector<int> times)
    : IRBuilder(inputs, outputs), times_(std::move(times)) {}

void BroadcastBuilder::pre_build() {
  QYLANG_CHECK_EQ(static_cast<int>(inputs_.size()), 1);
  QYLANG_CHECK_EQ(static_cast<int>(outputs_.size()), 1);
  const Tensor& in = *inputs_[0];
  // Fewer factors than axes are accepted, and reshape() fills in the rest.
  QYLANG_CHECK_LE(static_cast<int>(times_.size()), in.num_axes());
  for (int t : times_) {
    if (t <= 0) QYLOG_TAG("QYLang", 0) << "Times value must be greater than 0!";
  }
  check_error_inplace(&in == outputs_[0], "Broadcast");
  // The host reference walks the four-axis view only.
  if (in.num_axes() > 4) {
    QYLANG_FATAL("broadcast: the input has %d axes; at most 4 are supported\n", in.num_axes());
  }
  // Elements are copied in the input's width.
  const DataType out = outputs_[0]->get_dtype();
  if (out != in.get_dtype()) {
    QYLANG_FATAL("broadcast: a %s input needs a %s output, not %s\n", dtype_name(in.get_dtype()),
                 dtype_name(in.get_dtype()), dtype_name(out));
  }
}

void BroadcastBuilder::reshape() {
  const Tensor& in = *inputs_[0];
  const size_t t = times_.size();
  std::vector<int> shape(static_cast<size_t>(in.num_axes()));
  for (size_t i = 0; i < shape.size(); ++i) {
    const int s = in.shape(static_cast<int>(i));
    if (i < t) {
      shape[i] = s * times_[i];
    } else {
      shape[i] = s;
      // Missing trailing factors become 1, which also makes times_[i] valid for the log line
      // below. Shape [2, 3, 4] with times {2} ends as times {2, 1, 1} and shape [4, 3, 4].
      times_.push_back(1);
    }
    QYLOG_TAG("QYLang", 4) << "times: " << times_[i] << ", top_shape: " << shape[i];
  }
  outputs_[0]->reshape(shape);
}

template <typename T>
void BroadcastBuilder::compute() {
  const Tensor& in = *inputs_[0];
  Tensor& out = *outputs_[0];
  const T* src = static_cast<const T*>(in.get_memdata()->data());
  T* dst = static_cast<T*>(out.get_memdata()->data());
  const int N = in.num(), C = in.channel(), H = in.height(), W = in.width();
  for (int n = 0; n < out.num(); ++n) {
    for (int c = 0; c < out.channel(); ++c) {
      for (int h = 0; h < out.height(); ++h) {
        for (int w = 0; w < out.width(); ++w) {
          // With W = 3 and a factor of 2, w = 4 reads input column 1. An empty input axis makes
          // the output axis empty too, so the body does not run and there is no remainder by zero.
          dst[out.offset(n, c, h, w)] = src[in.offset(n % N, c % C, h % H, w % W)];
        }
      }
    }
  }
}

void BroadcastBuilder::compute() {
  const DataType t = inputs_[0]->get_dtype();
  if (t == DOUBLE || t == UNKNOW_TYPE) QYLANG_FATAL_LOG("Wrong input data type");
  with_element_width(Tensor::get_dtype_size(t), [this](auto e) { compute<decltype(e)>(); });
}

void BroadcastBuilder::build_for_npu() {
  // times_ is passed as a bare pointer without its length, hence the padding in reshape().
  add_tile_layer_unified(p_qycompiler, 1, nullptr, times_.data(), 0, describe_tensor(*inputs_[0]),
                         describe_tensor(*outputs_[0]));
}

void broadcast(const Tensor& tensor_i, Tensor& tensor_o, std::vector<int> times) {
  std::vector<const Tensor*> inputs{&tensor_i};
  std::vector<Tensor*> outputs{&tensor_o};
  BroadcastBuilder builder(inputs, outputs, std::move(times));
  builder.build();
}

}  // namespace qylang
