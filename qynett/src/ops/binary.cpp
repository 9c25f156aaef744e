#include "ops/binary.h"

#include "framework/fail.h"
#include "interface/qycompiler_if.h"

namespace qy {

namespace {

bool isNarrowInteger(tensorflow::DataType t) {
  return t == tensorflow::DT_UINT8 || t == tensorflow::DT_INT8 || t == tensorflow::DT_UINT16 ||
         t == tensorflow::DT_INT16;
}

}  // namespace

std::vector<int> Binary::addLayerInternal(void* handle) {
  // TensorFlow keeps an 8- or 16-bit integer result in its type, wrapping
  // around; the core's binary layer writes such operands' result as FP32,
  // unwrapped: a model of another output type and other values.
  const tensorflow::Tensor* result = getOutputTensor(0);
  if (result != nullptr && isNarrowInteger(result->dtype()))
    QYTF_FAIL() << "an integer binary operation on " << tensorflow::DataTypeString(result->dtype())
                << " data keeps its " << tensorflow::DataTypeString(result->dtype())
                << " result in TensorFlow (wrapping around), where the compiled binary layer "
                   "writes unwrapped FP32 values: cast the operands to float32 or int32 first";
  for (int i = 0; i < 2; ++i) {
    if (isInputConstant(i)) addConstantTensor(handle, i);
  }
  std::vector<int> a_shape = IN_SHAPE(0), b_shape = IN_SHAPE(1);
  add_binary_layer_v2(handle, getInputName(0).c_str(), a_shape.data(), IN_DIMS(0), 0, nullptr,
                      getInputName(1).c_str(), b_shape.data(), IN_DIMS(1), 0, nullptr,
                      getOutputName(0).c_str(), op_);
  return {kValueFlag};
}

}  // namespace qy
