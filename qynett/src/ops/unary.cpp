#include "ops/unary.h"

#include <string>
#include <vector>

#include "framework/fail.h"
#include "interface/qycompiler_if.h"
#include "ops/binary.h"

namespace qy {

std::vector<int> Unary::addLayerInternal(void* handle) {
  std::vector<int> shape = IN_SHAPE(0);
  const tensorflow::Tensor* in = getInputTensor(0);
  const tensorflow::DataType t = in ? in->dtype() : tensorflow::DT_INVALID;
  // int8 and int16 data are carried as int32, where |-128| and the squares
  // leave the type's range: TensorFlow wraps them at the type's width.
  const bool narrow = t == tensorflow::DT_INT8 || t == tensorflow::DT_INT16;
  // int32 data (int64 is carried in it) takes abs and squares in exact
  // int32 arithmetic, which wraps as TensorFlow's does; the chip's squares
  // of uint8 and uint16 data are a table or float, which saturate or round
  // where TensorFlow wraps at the type's width.
  if ((t == tensorflow::DT_UINT8 || t == tensorflow::DT_UINT16) && active_type_ == kActiveSquare) {
    QYTF_FAIL() << op() << " of " << tensorflow::DataTypeString(t)
                << " data: the chip rounds or saturates it where TensorFlow wraps at the type's "
                   "width; not converted";
  }
  const std::string out = narrow ? desc("int32") : getOutputName(0);
  add_active_layer_v2(handle, getInputName(0).c_str(), shape.data(), IN_DIMS(0), out.c_str(),
                      active_type_, coeffs_.empty() ? nullptr : coeffs_.data(),
                      static_cast<int>(coeffs_.size()));
  if (narrow) addWrapToNarrow(handle, *this, out, shape, t, getOutputName(0));
  return {kValueFlag};
}

}  // namespace qy
