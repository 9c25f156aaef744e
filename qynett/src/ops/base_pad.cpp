/*
 * Hands the paddings to a pad layer in one of three ways: constants at rank 4 or below are written
 * into the layer, constants at higher rank are added as a tensor, and computed ones are flattened
 * first.
 */
#include "ops/base_pad.h"

#include "interface/qycompiler_if.h"
#include "interface/qycompiler_if_lite.h"

namespace qy {

std::vector<int> BasePad::addLayerInternal(void* handle) {
  const int rank = IN_DIMS(0);
  const std::string in = getInputName(0), out = getOutputName(0);
  if (IS_CONST(1) && rank <= 4) {
    const int mode = getMethod();
    const float value = getValue();
    // One before/after pair per axis, laid out flat: [[0, 0], [1, 2]] becomes 0, 0, 1, 2.
    std::vector<int> paddings = convertIntegerFlat(getInputTensor(1));
    std::vector<int> in_shape = IN_SHAPE(0), out_shape = OUT_SHAPE(0);
    add_pad_layer(handle, in_shape.data(), rank, in.c_str(), out_shape.data(), OUT_DIMS(0), value,
                  out.c_str(), paddings.data(), rank, mode);
  } else if (IS_CONST(1)) {
    addConstantTensor(handle, 1);
    const int mode = getMethod();
    const float value = getValue();
    qy_add_pad_layer(handle, in.c_str(), getInputName(1).c_str(), out.c_str(), mode, value);
  } else {
    // The [rank, 2] matrix becomes a vector of 2 * rank values, so {4, 2} turns into {8}.
    const std::string flat = desc("flatten");
    std::vector<int> pad_shape = IN_SHAPE(1);
    add_flatten_layer_v2(handle, getInputName(1).c_str(), pad_shape.data(), 2, flat.c_str(), 0, 2);
    const int mode = getMethod();
    const float value = getValue();
    qy_add_pad_layer(handle, in.c_str(), flat.c_str(), out.c_str(), mode, value);
  }
  return {kValueFlag};
}

}  // namespace qy
