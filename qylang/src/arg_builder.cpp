/*
 * Finds, along one axis of a tensor, the position of the largest or smallest element and, when a
 * second output is given, the element itself. The positions always go to the last output; with two
 * outputs the first holds the values. pre_build checks types, axis and sizes, and reshape derives
 * the output shape; the host loop and the network builder both rely on those results. The host
 * loop scans the axis directly, while the builder adds a layer that keeps the axis at size 1 and,
 * if needed, a reshape that removes it.
 */
#include "arg_builder.h"

#include <cmath>
#include <string>
#include <vector>

#include "data_info.h"
#include "fatal.h"
#include "half_types.h"
#include "qycompiler_if_lite.h"
#include "qycompiler_if_unified_datatype.h"
#include "qylog.h"

namespace qylang {

ArgBuilder::ArgBuilder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs,
                       ArgParam arg_param)
    : IRBuilder(inputs, outputs), arg_param_(arg_param) {}

void ArgBuilder::pre_build() {
  QYLANG_CHECK_EQ(static_cast<int>(inputs_.size()), 1);
  QYLANG_CHECK_LE(static_cast<int>(outputs_.size()), 2);
  QYLANG_CHECK_GE(static_cast<int>(outputs_.size()), 1);
  // Sharing one tensor would let results overwrite input elements that the scan has yet to read.
  check_error_inplace(inputs_[0] == outputs_[0], "arg");
  const Tensor& in = *inputs_[0];
  const DataType it = in.get_dtype();
  // back() is the position output in both the one-output and the two-output form.
  const DataType ot = outputs_.back()->get_dtype();
  QYLANG_CHECK(it == FLOAT32 || it == FLOAT16 || it == INT8 || it == UINT8);
  // Positions in FLOAT16 are accepted only for floating inputs.
  if (it == INT8 || it == UINT8) {
    QYLANG_CHECK(ot == INT32 || ot == FLOAT32);
  } else {
    QYLANG_CHECK(ot == INT32 || ot == FLOAT32 || ot == FLOAT16);
  }
  if (!outputs_[0]->shape().empty()) {
    QYLOG_TAG("QYLang", 3) << "No need to specify output tensor shape.";
  }
  const int axis = arg_param_.axis;
  // Negative axes are not wrapped around; the caller has to resolve them beforehand.
  if (axis < 0 || axis >= in.num_axes()) {
    QYLANG_FATAL("arg: axis %d is outside the input's %d axes\n", axis, in.num_axes());
  }
  for (int i = 0; i < in.num_axes(); ++i) {
    // compute starts from the first element along the axis, so there has to be one.
    if (in.shape()[i] == 0) QYLANG_FATAL("arg: axis %d of the input has size 0\n", i);
  }
  // The min-max layer writes the outputs' own names: there is no squeezed
  // intermediate to reshape from.
  if (outputs_.size() == 2 && !arg_param_.keep_dims && is_compile_en()) {
    QYLANG_FATAL("arg_v2: two outputs without keep_dims have no chip form\n");
  }
}

// For an input of [2, 3, 4] and axis 1 the outputs become [2, 1, 4] with keep_dims and [2, 4]
// without. Both outputs get the same shape, and an axis out of range leaves the shape as it is.
void ArgBuilder::reshape() {
  std::vector<int> shape = inputs_[0]->shape();
  const int axis = arg_param_.axis;
  if (axis >= 0 && axis < static_cast<int>(shape.size())) {
    if (arg_param_.keep_dims) {
      shape[axis] = 1;
    } else {
      shape.erase(shape.begin() + axis);
    }
  }
  for (Tensor* out : outputs_) out->reshape(shape);
}

void ArgBuilder::set_value(void* buffer, int index, DataType dtype, float value) {
  switch (dtype) {
    case FLOAT32:
      static_cast<float*>(buffer)[index] = value;
      break;
    case INT8:
    case UINT8:
      // The step through int keeps negative values defined, since casting a negative float
      // straight to an unsigned type is not. For INT8, -3 is stored as the byte 0xFD, which reads
      // back as -3.
      static_cast<uint8*>(buffer)[index] = static_cast<uint8>(static_cast<int>(value));
      break;
    case INT32:
      static_cast<int32*>(buffer)[index] = static_cast<int32>(value);
      break;
    case UINT32:
      // int64 holds the whole uint32 range, which a step through int would not.
      static_cast<uint32*>(buffer)[index] = static_cast<uint32>(static_cast<int64>(value));
      break;
    default:
      QYLOG_TAG("QYLang", 3) << "data type error!!!";
      break;
  }
}

namespace {

// Positions go out in the position output's declared type.
void set_position(Tensor& out, int index, int pos) {
  void* data = out.get_memdata()->data();
  switch (out.get_dtype()) {
    // fp16 represents each integer exactly only up to 2048; larger positions may be rounded.
    case FLOAT16:
      static_cast<fp16*>(data)[index] = fp16(pos);
      break;
    case FLOAT32:
      static_cast<float*>(data)[index] = static_cast<float>(pos);
      break;
    // This is INT32: pre_build admits only that, FLOAT32 and FLOAT16 for positions.
    default:
      static_cast<int32*>(data)[index] = pos;
      break;
  }
}

}  // namespace

// Treats the input as outer x n x inner, with the scanned axis in the middle, and element m of a
// line at (o * n + m) * inner + i. For [2, 3, 4] and axis 1, outer is 2 and inner is 4, so o = 1,
// m = 2, i = 3 gives (3 + 2) * 4 + 3 = 23, the last element.
template <typename T>
void ArgBuilder::compute(const T* input) {
  const std::vector<int>& s = inputs_[0]->shape();
  const int axis = arg_param_.axis;
  const int n = s[axis];
  int64 outer = 1, inner = 1;
  for (int i = 0; i < axis; ++i) outer *= s[i];
  for (int i = axis + 1; i < static_cast<int>(s.size()); ++i) inner *= s[i];
  Tensor& positions = *outputs_.back();
  for (int64 o = 0; o < outer; ++o) {
    for (int64 i = 0; i < inner; ++i) {
      // Starting from a real element instead of a limit value gives the right answer for lines
      // that are all negative or all equal.
      T best = input[o * n * inner + i];
      int pos = 0;
      for (int m = 0; m < n; ++m) {
        const T x = input[(o * n + m) * inner + i];
        // Method 0 looks for the largest element, any other value for the smallest. The comparison
        // is strict, so the first of equal elements wins: 3, 7, 7 gives position 1. A float NaN
        // never replaces the best value, but one in first place stays there with position 0.
        if (arg_param_.method == 0 ? x > best : best > x) {
          best = x;
          pos = m;
        }
      }
      // The same index fits both output shapes, as an axis of size 1 does not move any element.
      const int at = static_cast<int>(o * inner + i);
      if (outputs_.size() == 2) {
        set_value(outputs_[0]->get_memdata()->data(), at, outputs_[0]->get_dtype(),
                  static_cast<float>(best));
      }
      set_position(positions, at, pos);
    }
  }
}

void ArgBuilder::compute() {
  const void* data = inputs_[0]->get_memdata()->data();
  switch (inputs_[0]->get_dtype()) {
    case FLOAT32:
      compute<float>(static_cast<const float*>(data));
      break;
    case FLOAT16:
      compute<fp16>(static_cast<const fp16*>(data));
      break;
    case INT8:
      compute<int8>(static_cast<const int8*>(data));
      break;
    // Only UINT8 is left here, because pre_build accepts just four input types.
    default:
      compute<uint8>(static_cast<const uint8*>(data));
      break;
  }
}

void ArgBuilder::build_for_npu() {
  const Tensor& in = *inputs_[0];
  const Tensor& out0 = *outputs_[0];
  const qycompiler::DataInfo in_info = describe_tensor(in);
  const qycompiler::DataInfo out_info = describe_tensor(out0);
  qycompiler::DataInfo layer_out = out_info;
  // layer_out will point into this string and the vector below, so both are declared at function
  // level to outlive the layer calls.
  const std::string squeeze_name = out0.name() + "_squeeze";
  std::vector<int> squeeze_shape = out0.shape();
  // The layer's result still has the reduced axis. For an output of [2, 4] and axis 1 it is
  // described as a separate tensor of shape [2, 1, 4], which the reshape at the end turns into the
  // real output.
  if (!arg_param_.keep_dims) {
    squeeze_shape.insert(squeeze_shape.begin() + arg_param_.axis, 1);
    layer_out.name = const_cast<char*>(squeeze_name.c_str());
    layer_out.shape = squeeze_shape.data();
    layer_out.dim = out0.num_axes() + 1;
  }
  if (outputs_.size() == 1) {
    add_arg_layer_unified(p_qycompiler, arg_param_.axis, arg_param_.method, in_info, layer_out);
  } else {
    const Tensor& pos = *outputs_[1];
    // The layer takes the position's name first and the value's second, the reverse of the order
    // in outputs_.
    const char* names[2] = {pos.name().c_str(), out0.name().c_str()};
    qy_add_min_max_layer(p_qycompiler, in.name().c_str(), names,
                         static_cast<DATA_TYPE_T>(pos.get_dtype()), arg_param_.axis,
                         arg_param_.method);
    // The name-based call carries no shapes: a net input read only here
    // would have none, and shape inference could not start.
    if (in.get_tensor_type() != COEFF_TENSOR) {
      // A local copy supplies the writable int32_t array that the descriptor points to; it has to
      // live until the call below has returned.
      std::vector<int32_t> shape(in.shape().begin(), in.shape().end());
      qycompiler::qy_user_tensor_t t;
      t.tensor_type = 0;  // QYNET_NEURON
      t.data_type = static_cast<int32_t>(in.get_dtype());
      t.shape = shape.data();
      t.dims = in.num_axes();
      qy_set_input_param(p_qycompiler, in.name().c_str(), &t);
    }
  }
  if (!arg_param_.keep_dims) {
    qycompiler::DataInfo shape_tensor;
    // The target shape is given by new_shape, so this descriptor carries nothing and is zeroed to
    // leave no field uninitialized.
    memset(&shape_tensor, 0, sizeof(shape_tensor));
    std::vector<int> new_shape = out0.shape();
    add_reshape_layer_unified(p_qycompiler, new_shape.data(), 1, layer_out, shape_tensor, out_info);
  }
}

}  // namespace qylang
