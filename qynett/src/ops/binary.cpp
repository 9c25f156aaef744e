/*
 * Lowers two-operand element-wise ops by widening narrow integers to int32, computing there, and
 * wrapping a narrow result back to its width. Binary::addLayerInternal drives this: the operation
 * goes either to the ordinary binary layer or, for integer floor division and remainder, to the
 * host through addHostFloorLayer, and addWrapToNarrow finishes a narrow result. The layers are
 * chained by tensor name, so each step reads the name the step before wrote. With uint8 operands,
 * 250 + 10 gives 260 in int32 and 4 after the wrap.
 */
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

constexpr int kAdd = 0, kSub = 1, kDiv = 3;

}  // namespace

tensorflow::Tensor int32Scalar(int32_t v) {
  tensorflow::Tensor t(tensorflow::DT_INT32, tensorflow::TensorShape({}));
  t.scalar<int32_t>()() = v;
  return t;
}

bool isNarrowInteger(tensorflow::DataType t) {
  return t == tensorflow::DT_UINT8 || t == tensorflow::DT_INT8 || t == tensorflow::DT_UINT16 ||
         t == tensorflow::DT_INT16;
}

void addWrapToNarrow(void* handle, const QYOp& self, const std::string& wide,
                     std::vector<int> shape, tensorflow::DataType type, const std::string& out) {
  const bool is_signed = type == tensorflow::DT_INT8 || type == tensorflow::DT_INT16;
  const int bits = type == tensorflow::DT_UINT8 || type == tensorflow::DT_INT8 ? 8 : 16;
  // The value modulo 2^bits on the host's exact floor remainder; a signed
  // type is first raised by half the range and lowered again after.
  const std::string modulus = self.desc(std::to_string(1 << bits)), half = self.desc("half");
  const std::string raised = self.desc("raised"), wrapped = self.desc("wrapped");
  const int dims = static_cast<int>(shape.size());
  tensorflow::Tensor m = int32Scalar(1 << bits);
  QYOp::addConstantValue(handle, modulus, &m);
  std::string source = wide;
  // For int8, 200 is raised to 328, leaves 72 modulo 256 and is lowered to -56; without the shift
  // the remainder would lie in 0..255 and could not be negative.
  if (is_signed) {
    tensorflow::Tensor h = int32Scalar(1 << (bits - 1));
    QYOp::addConstantValue(handle, half, &h);
    add_binary_layer_v2(handle, wide.c_str(), shape.data(), dims, 0, nullptr, half.c_str(), nullptr,
                        0, 0, nullptr, raised.c_str(), kAdd);
    source = raised;
  }
  // uint16 is carried as int32, so its remainder is already the result and goes straight to out;
  // the other types need one more layer.
  const std::string rem = type == tensorflow::DT_UINT16 ? out : wrapped;
  // A floor remainder by a positive modulus is never negative: -1 modulo 256 is 255, where a
  // truncating remainder would leave -1. The empty shape makes the modulus a scalar.
  addHostFloorLayer(handle, kFloorMod, {source, modulus}, {shape, {}}, rem, shape);
  if (is_signed) {
    add_binary_layer_v2(handle, wrapped.c_str(), shape.data(), dims, 0, nullptr, half.c_str(),
                        nullptr, 0, 0, nullptr, out.c_str(), kSub);
  } else if (type == tensorflow::DT_UINT8) {
    // The remainder lies in 0..255 by now, so this conversion changes only the type.
    add_dtype_convert_layer_v2(handle, shape.data(), dims, wrapped.c_str(), out.c_str(),
                               DTYPE_INT32, DTYPE_UINT8, static_cast<ROUND_MODE_T>(6));
  }
}

void addHostFloorLayer(void* handle, int op, const std::string (&names)[2],
                       const std::vector<int> (&shapes)[2], const std::string& out,
                       std::vector<int> out_shape) {
  // Any op other than kFloorMod is computed as a floor division.
  const cpu_binary_param_t p{op == kFloorMod ? CPU_BINARY_FLOOR_MOD : CPU_BINARY_FLOOR_DIV,
                             DTYPE_INT32};
  const char* in_names[] = {names[0].c_str(), names[1].c_str()};
  const int* in_shapes[] = {shapes[0].data(), shapes[1].data()};
  const int in_dims[] = {static_cast<int>(shapes[0].size()), static_cast<int>(shapes[1].size())};
  const int in_types[] = {DTYPE_INT32, DTYPE_INT32};
  const char* out_names[] = {out.c_str()};
  const int* out_shapes[] = {out_shape.data()};
  const int out_dims[] = {static_cast<int>(out_shape.size())};
  const int out_types[] = {DTYPE_INT32};
  add_cpu_layer_v2(handle, 2, in_names, in_shapes, in_dims, in_types, 1, out_names, out_shapes,
                   out_dims, out_types, CPU_BINARY, &p, sizeof(p));
}

std::vector<int> Binary::addLayerInternal(void* handle) {
  // A null result counts as neither narrow nor integer, so the later uses of result->shape() are
  // reached only when the tensor exists.
  const tensorflow::Tensor* result = getOutputTensor(0);
  const bool narrow = result != nullptr && isNarrowInteger(result->dtype());
  const bool narrow_signed =
      narrow && (result->dtype() == tensorflow::DT_INT8 || result->dtype() == tensorflow::DT_INT16);
  for (int i = 0; i < 2; ++i) {
    if (isInputConstant(i)) addConstantTensor(handle, i);
  }
  std::vector<int> shapes[2] = {IN_SHAPE(0), IN_SHAPE(1)};
  std::string names[2] = {getInputName(0), getInputName(1)};
  const std::string out = getOutputName(0);
  // 8- or 16-bit integers (an image's bytes) are widened to int32 first,
  // exactly: a comparison's result is wider than its operands, and
  // arithmetic is done in int32 and wrapped back below.
  for (int i = 0; i < 2; ++i) {
    // int8, int16 and uint16 are already carried as int32, so of the narrow types only uint8 gets
    // a conversion layer.
    const tensorflow::Tensor* in = getInputTensor(i);
    if (in == nullptr || !isNarrowInteger(in->dtype()) ||
        convertDataType(in->dtype()) == DTYPE_INT32)
      continue;
    const std::string wide = names[i] + "@int32";
    add_dtype_convert_layer_v2(handle, shapes[i].data(), IN_DIMS(i), names[i].c_str(), wide.c_str(),
                               static_cast<DATA_TYPE_T>(convertDataType(in->dtype())), DTYPE_INT32,
                               static_cast<ROUND_MODE_T>(6));
    names[i] = wide;
  }
  // TensorFlow keeps a narrow result in its type, wrapping around: the
  // int32 result is wrapped to that width below.
  const std::string wide_out = narrow ? desc("int32") : out;
  const bool integer_result =
      result != nullptr && (narrow || result->dtype() == tensorflow::DT_INT32 ||
                            result->dtype() == tensorflow::DT_INT64);
  // Unsigned division is floor division; a signed one truncates, as the
  // int32 division does.
  const bool host = integer_result && (op_ == kFloorDiv || op_ == kFloorMod ||
                                       (narrow && !narrow_signed && op_ == kDiv));
  // Signed kDiv must not come here: -7 / 2 is -4 by floor but -3 by truncation. Floor operations
  // with a non-integer result, such as float, also take the binary layer, under their own code.
  if (host) {
    addHostFloorLayer(handle, op_ == kFloorMod ? kFloorMod : kFloorDiv, names, shapes, wide_out,
                      convertShapeType(result->shape()));
  } else {
    add_binary_layer_v2(handle, names[0].c_str(), shapes[0].data(), IN_DIMS(0), 0, nullptr,
                        names[1].c_str(), shapes[1].data(), IN_DIMS(1), 0, nullptr,
                        wide_out.c_str(), op_);
  }
  // When the result is not narrow, wide_out is out itself and nothing is left to convert.
  if (!narrow) return {kValueFlag};
  addWrapToNarrow(handle, *this, wide_out, convertShapeType(result->shape()), result->dtype(), out);
  return {kValueFlag};
}

}  // namespace qy
