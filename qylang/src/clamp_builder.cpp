/*
 * Limits each element of a tensor to the range from min_ to max_. pre_build makes sure that the
 * bounds are ordered and share the tensor's type, which both paths build on. The host path
 * compares values in the tensor's own type, while build_for_npu chains a maximum with the lower
 * bound and a minimum with the upper one through a temporary tensor.
 */
#include "clamp_builder.h"

#include <cstring>

#include "data_info.h"
#include "half_types.h"
#include "ops_elementwise.h"
#include "qycompiler_if_unified_datatype.h"

namespace qylang {

ClampBuilder::ClampBuilder(const std::vector<const Tensor*>& inputs, const Scalar& min,
                           const Scalar& max, std::vector<Tensor*>& outputs)
    : IRBuilder(inputs, outputs), min_(min), max_(max) {}

// Serves only the order check in pre_build. The clamping itself reads the bounds through
// bound_as(), so 32-bit integers are not narrowed to float there.
float ClampBuilder::get_scalar_val(Scalar& s, DataType dtype) {
  const DataTypeUnion v = s.get_value();
  switch (dtype) {
    case FLOAT32:
    case FLOAT16:
    case BF16:
      // 16-bit float scalars hold their value as a float.
      return v.float32_val;
    case INT32:
      return static_cast<float>(v.int32_val);
    case UINT32:
      return static_cast<float>(v.uint32_val);
    case INT16:
      return v.int16_val;
    case UINT16:
      return v.uint16_val;
    case INT8:
      return v.int8_val;
    case UINT8:
      return v.uint8_val;
    default:
      // A DOUBLE bound yields 0 here; the type checks in pre_build stop it afterwards.
      return 0;
  }
}

void ClampBuilder::pre_build() {
  QYLANG_CHECK_EQ(static_cast<int>(inputs_.size()), 1);
  QYLANG_CHECK_EQ(static_cast<int>(outputs_.size()), 1);
  const float min_val = get_scalar_val(min_, min_.get_dtype());
  const float max_val = get_scalar_val(max_, max_.get_dtype());
  // Equal bounds are allowed and turn every number into that value. A NaN bound is refused, since
  // a comparison with NaN is false.
  QYLANG_CHECK(min_val <= max_val);
  const DataType in = inputs_[0]->get_dtype();
  // compute() picks T from the tensor and reads the bounds' unions as T, so a bound of another
  // type would be misread.
  if (in != min_.get_dtype() || in != max_.get_dtype()) {
    QYLANG_FATAL("input data type must be consistent!\n");
  }
  // Every type but DOUBLE has a host result, written in the input's type.
  if (in == DOUBLE || in == UNKNOW_TYPE) {
    QYLANG_FATAL("clamp: %s tensors are not supported\n", dtype_name(in));
  }
  const DataType out = outputs_[0]->get_dtype();
  if (out != in) {
    QYLANG_FATAL("clamp: a %s input needs a %s output, not %s\n", dtype_name(in), dtype_name(in),
                 dtype_name(out));
  }
}

void ClampBuilder::reshape() { outputs_[0]->reshape(inputs_[0]->shape()); }

namespace {

// Every member of the union starts at its first byte: a bound of the
// tensor's own type is read in that type's width.
template <typename T>
T bound_as(const DataTypeUnion& v) {
  T t;
  memcpy(&t, &v, sizeof(T));
  return t;
}
// 16-bit float bounds hold a float, rounded to the type.
template <>
fp16 bound_as<fp16>(const DataTypeUnion& v) {
  // The general version would copy the first two bytes of the stored float. For 1.0f, 0x3F800000,
  // those are both zero on a little-endian machine.
  return fp16(v.float32_val);
}
template <>
bf16 bound_as<bf16>(const DataTypeUnion& v) {
  return bf16(v.float32_val);
}

// Comparisons on the values; the 16-bit floats widened.
inline float value_of(fp16 v) { return static_cast<float>(v); }
inline float value_of(bf16 v) { return static_cast<float>(v); }
// Serves the remaining types. For fp16 and bf16 the plain overloads above win, because a
// non-template function is preferred on an equal match.
template <typename T>
T value_of(T v) {
  return v;
}

}  // namespace

template <typename T>
void ClampBuilder::compute() {
  const Tensor& in = *inputs_[0];
  const T* src = static_cast<const T*>(in.get_memdata()->data());
  T* dst = static_cast<T*>(outputs_[0]->get_memdata()->data());
  const T lo = bound_as<T>(min_.get_value());
  const T hi = bound_as<T>(max_.get_value());
  // Each element is read before its own position is written, so the input and output may be the
  // same tensor. With bounds 0 and 6, -1 becomes 0, 7 becomes 6 and 3 stays.
  for (int64 i = 0; i < in.count(); ++i) {
    const T x = src[i];
    // A NaN fails both comparisons and stays.
    if (value_of(x) < value_of(lo)) {
      dst[i] = lo;
    } else if (value_of(x) > value_of(hi)) {
      dst[i] = hi;
    } else {
      dst[i] = x;
    }
  }
}

void ClampBuilder::compute() {
  switch (inputs_[0]->get_dtype()) {
    case FLOAT32:
      compute<float>();
      break;
    case FLOAT16:
      compute<fp16>();
      break;
    case BF16:
      compute<bf16>();
      break;
    case INT8:
      compute<int8>();
      break;
    case UINT8:
      compute<uint8>();
      break;
    case INT16:
      compute<int16>();
      break;
    case UINT16:
      compute<uint16>();
      break;
    case INT32:
      compute<int32>();
      break;
    case UINT32:
      compute<uint32>();
      break;
    // Would leave the output unwritten; pre_build has already refused DOUBLE and UNKNOW_TYPE.
    default:
      break;
  }
}

void ClampBuilder::build_for_npu() {
  const Tensor& in = *inputs_[0];
  const Tensor& out = *outputs_[0];
  if (min_.get_dtype() == DOUBLE) QYLANG_FATAL("min_.get_dtype() != DOUBLE\n");
  if (max_.get_dtype() == DOUBLE) QYLANG_FATAL("max_.get_dtype() != DOUBLE\n");
  // The core reads 16-bit float constants as FLOAT32: a 16-bit bound keeps
  // its float value and is described as FLOAT32.
  const auto bound_type = [](DataType t) {
    return static_cast<DATA_TYPE_T>(t == FLOAT16 || t == BF16 ? FLOAT32 : t);
  };
  // The descriptors below hold raw pointers to these copies and to the name strings, so all of
  // them are locals that outlive both layer calls.
  DataTypeUnion lo = min_.get_value();
  DataTypeUnion hi = max_.get_value();
  const std::string min_name = "min_" + in.name();
  const std::string max_name = "max_" + in.name();
  qycompiler::DataInfo lo_info;
  memset(&lo_info, 0, sizeof(lo_info));
  lo_info.name = const_cast<char*>(min_name.c_str());
  lo_info.dim = 1;
  lo_info.data = &lo;
  lo_info.scale = 1;
  lo_info.data_type = bound_type(min_.get_dtype());
  // Takes over the cleared fields, dim and scale; name, data and type are then replaced.
  qycompiler::DataInfo hi_info = lo_info;
  hi_info.name = const_cast<char*>(max_name.c_str());
  hi_info.data = &hi;
  hi_info.data_type = bound_type(max_.get_dtype());
  const std::string temp_name = "temp_" + out.name();
  const qycompiler::DataInfo in_info = describe_tensor(in);
  // Same description as the input under another name, which ties the first layer's output to the
  // second layer's input.
  qycompiler::DataInfo temp = in_info;
  temp.name = const_cast<char*>(temp_name.c_str());
  // With bounds 0 and 6, 9 stays 9 after the maximum and becomes 6 after the minimum, while -1
  // becomes 0 and stays 0.
  add_const_binary_layer_unified(p_qycompiler, 0, BINARY_MAX, in_info, lo_info, temp);
  add_const_binary_layer_unified(p_qycompiler, 0, BINARY_MIN, temp, hi_info, describe_tensor(out));
}

void clamp(const Tensor& tensor_i, const Scalar& min, const Scalar& max, Tensor& tensor_o) {
  std::vector<const Tensor*> inputs{&tensor_i};
  std::vector<Tensor*> outputs{&tensor_o};
  ClampBuilder builder(inputs, min, max, outputs);
  builder.build();
}

}  // namespace qylang
