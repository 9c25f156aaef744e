// Element-wise 8-bit roads on bottoms of more than four axes: the graph
// language's shift builders walk four axes at most, and an element-wise op
// sees the same elements in the same order when the trailing axes are merged.
#pragma once

#include <cstddef>
#include <vector>

#include "ops_shape.h"
#include "tensor.h"

namespace qynetu {

class FourAxisView {
 public:
  // `input` and `top` are the layer's own tensors; up to four axes the view
  // is them, beyond that two auto-named tensors of the merged shape.
  FourAxisView(const qylang::Tensor& input, qylang::Tensor& top)
      : input_(&input), output_(&top), top_(&top), top_shape_(top.shape()) {
    const std::vector<int>& shape = input.shape();
    if (shape.size() <= 4) return;
    int tail = 1;
    for (size_t i = 3; i < shape.size(); ++i) tail *= shape[i];
    merged_in_ = qylang::Tensor(input.get_dtype());
    qylang::reshape(input, merged_in_, {shape[0], shape[1], shape[2], tail});
    merged_out_ = qylang::Tensor(top.get_dtype());
    input_ = &merged_in_;
    output_ = &merged_out_;
  }

  const qylang::Tensor& input() const { return *input_; }
  qylang::Tensor& output() { return *output_; }

  // Gives the result the top's own shape; call once, after the last op.
  void finish() {
    if (output_ != top_) qylang::reshape(merged_out_, *top_, top_shape_);
  }

 private:
  const qylang::Tensor* input_;
  qylang::Tensor* output_;
  qylang::Tensor* top_;
  std::vector<int> top_shape_;
  qylang::Tensor merged_in_;
  qylang::Tensor merged_out_;
};

}  // namespace qynetu
