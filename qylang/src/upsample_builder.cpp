/*
 * Enlarges the last two axes of a four-axis tensor by an integer factor, repeating the nearest
 * earlier element. pre_build fixes the rank and the matching types, and reshape sets the output
 * size that compute walks. compute without a type argument picks an element type of the right
 * width and calls the template, which copies values without any arithmetic on them.
 */
#include "upsample_builder.h"

#include <cstdint>

#include "data_info.h"
#include "ops_elementwise.h"
#include "qycompiler_if_unified_datatype.h"
#include "qylog.h"

namespace qylang {

UpsampleBuilder::UpsampleBuilder(const std::vector<const Tensor*>& inputs,
                                 std::vector<Tensor*>& outputs, int scale)
    : IRBuilder(inputs, outputs), scale_(scale) {}

void UpsampleBuilder::pre_build() {
  QYLANG_CHECK_EQ((int)this->inputs_.size(), 1);
  QYLANG_CHECK_EQ((int)this->outputs_.size(), 1);
  if (!outputs_[0]->shape().empty()) {
    QYLOG_TAG("QYLang", 3) << "No need to specify output tensor shape.";
  }
  // Axes 2 and 3 are scaled and the reference walks [N, C, H, W].
  if (inputs_[0]->num_axes() != 4) {
    QYLANG_FATAL("upsample: the input has %d axes; it must have 4\n", inputs_[0]->num_axes());
  }
  // compute reads and writes both tensors through one element type chosen from the input, so the
  // output type has to match.
  if (outputs_[0]->get_dtype() != inputs_[0]->get_dtype()) {
    QYLANG_FATAL("upsample: a %s input needs a %s output, not %s\n",
                 dtype_name(inputs_[0]->get_dtype()), dtype_name(inputs_[0]->get_dtype()),
                 dtype_name(outputs_[0]->get_dtype()));
  }
}

void UpsampleBuilder::reshape() {
  std::vector<int> shape = inputs_[0]->shape();
  shape[2] *= scale_;
  shape[3] *= scale_;
  outputs_[0]->reshape(shape);
}

// Each output element looks up its source by dividing its row and column by scale_. As h stays
// below H * scale_, h / scale_ stays below H, and the same holds for w. For a 2 x 2 plane scaled
// by 2, output row 3, column 1 is element 13 and reads row 1, column 0, element 2.
template <typename T>
void UpsampleBuilder::compute() {
  const Tensor& in = *inputs_[0];
  Tensor& out = *outputs_[0];
  const T* x = static_cast<const T*>(in.get_memdata()->data());
  T* y = static_cast<T*>(out.get_memdata()->data());
  const int64 C = in.shape(1), H = in.shape(2), W = in.shape(3);
  const int64 N2 = out.shape(0), C2 = out.shape(1), H2 = out.shape(2), W2 = out.shape(3);
  for (int64 n = 0; n < N2; ++n) {
    for (int64 c = 0; c < C2; ++c) {
      for (int64 h = 0; h < H2; ++h) {
        for (int64 w = 0; w < W2; ++w) {
          y[((n * C2 + c) * H2 + h) * W2 + w] = x[((n * C + c) * H + h / scale_) * W + w / scale_];
        }
      }
    }
  }
}

void UpsampleBuilder::compute() {
  switch (inputs_[0]->get_dtype()) {
    case FLOAT32:
      compute<float>();
      break;
    // The 16-bit float types are moved as plain 16-bit patterns, so no value is converted or
    // rounded.
    case FLOAT16:
    case BF16:
    case UINT16:
      compute<uint16_t>();
      break;
    case INT8:
      compute<int8_t>();
      break;
    case UINT8:
      compute<uint8_t>();
      break;
    case INT16:
      compute<int16_t>();
      break;
    case INT32:
      compute<int32_t>();
      break;
    case UINT32:
      compute<uint32_t>();
      break;
    default:
      QYLANG_FATAL_LOG("Wrong input data type");
  }
}

void UpsampleBuilder::build_for_npu() {
  add_upsample_layer_unified(p_qycompiler, scale_, describe_tensor(*inputs_[0]),
                             describe_tensor(*outputs_[0]));
}

}  // namespace qylang
