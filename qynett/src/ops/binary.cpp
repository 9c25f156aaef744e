#include "ops/binary.h"

#include <string>
#include <vector>

#include "framework/fail.h"
#include "interface/qycompiler_if.h"
#include "interface/qycompiler_if_shape.h"
#include "layers/qycompiler_cpu_layer_type.h"
#include "qycpu_params.h"

namespace qy {

namespace {

bool isNarrowInteger(tensorflow::DataType t) {
  return t == tensorflow::DT_UINT8 || t == tensorflow::DT_INT8 || t == tensorflow::DT_UINT16 ||
         t == tensorflow::DT_INT16;
}

// The operation codes of floor division and its remainder.
constexpr int kFloorMod = 10008;
constexpr int kFloorDiv = 10009;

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
  std::string names[2] = {getInputName(0), getInputName(1)};
  const std::string out = getOutputName(0);
  if ((op_ == kFloorDiv || op_ == kFloorMod) && result != nullptr &&
      (result->dtype() == tensorflow::DT_INT32 || result->dtype() == tensorflow::DT_INT64)) {
    // The chip's kernel has no integer floor division: the host's layer
    // computes it exactly (rounding toward minus infinity, the remainder
    // taking the divisor's sign, as TensorFlow does).
    const cpu_binary_param_t p{op_ == kFloorMod ? CPU_BINARY_FLOOR_MOD : CPU_BINARY_FLOOR_DIV,
                               DTYPE_INT32};
    std::vector<int> out_shape = convertShapeType(result->shape());
    const char* in_names[] = {names[0].c_str(), names[1].c_str()};
    const int* in_shapes[] = {a_shape.data(), b_shape.data()};
    const int in_dims[] = {IN_DIMS(0), IN_DIMS(1)};
    const int in_types[] = {DTYPE_INT32, DTYPE_INT32};
    const char* out_names[] = {out.c_str()};
    const int* out_shapes[] = {out_shape.data()};
    const int out_dims[] = {static_cast<int>(out_shape.size())};
    const int out_types[] = {DTYPE_INT32};
    add_cpu_layer_v2(handle, 2, in_names, in_shapes, in_dims, in_types, 1, out_names, out_shapes,
                     out_dims, out_types, CPU_BINARY, &p, sizeof(p));
    return {kValueFlag};
  }
  // A comparison of 8- or 16-bit integers (an image's bytes) gives a wider
  // result than its operands, which the chip's kernels do not write: the
  // operands are widened to int32 first, exactly.
  for (int i = 0; i < 2; ++i) {
    const tensorflow::Tensor* in = getInputTensor(i);
    if (in == nullptr || !isNarrowInteger(in->dtype())) continue;
    std::vector<int>& shape = i == 0 ? a_shape : b_shape;
    const std::string wide = names[i] + "@int32";
    add_dtype_convert_layer_v2(handle, shape.data(), IN_DIMS(i), names[i].c_str(), wide.c_str(),
                               static_cast<DATA_TYPE_T>(convertDataType(in->dtype())),
                               DTYPE_INT32, static_cast<ROUND_MODE_T>(6));
    names[i] = wide;
  }
  add_binary_layer_v2(handle, names[0].c_str(), a_shape.data(), IN_DIMS(0), 0, nullptr,
                      names[1].c_str(), b_shape.data(), IN_DIMS(1), 0, nullptr, out.c_str(), op_);
  return {kValueFlag};
}

}  // namespace qy
