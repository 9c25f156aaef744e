/*
 * Lowers ArgMax and ArgMin to an arg layer that keeps the reduced axis at size 1, then a squeeze
 * that drops it. The two classes differ only in the method code; the axis must be constant because
 * it is written into the layers.
 */
#include "ops/arg.h"

#include "interface/qycompiler_if.h"
#include "interface/qycompiler_if_lite.h"

namespace qy {

using tensorflow::DT_FLOAT;
using tensorflow::DT_INT32;

std::vector<int> Arg::addLayerInternal(void* handle) {
  QYTF_CHECK(t_ == DT_FLOAT || t_ == DT_INT32);
  QYTF_CHECK(tidx_ == DT_INT32);
  QYTF_CHECK(IS_CONST(1));
  const int rank = IN_DIMS(0);
  int axis = SCALAR_INT32(1);
  // Counts a negative axis from the end: -1 at rank 4 becomes 3.
  if (axis < 0) axis += rank;
  QYTF_REFUSE_UNLESS(axis >= 0 && axis < rank) << "dimension outside the input's rank " << rank;
  std::vector<int> shape = IN_SHAPE(0);
  std::string arg_in = getInputName(0);
  if (t_ == tensorflow::DT_INT32) {
    const std::string cast = desc("cast");
    add_dtype_convert_layer(handle, shape.data(), rank, arg_in.c_str(), cast.c_str(), DTYPE_INT32,
                            DTYPE_FP32);
    arg_in = cast;
  }
  // For shape {2, 5, 7} and axis 1 the arg layer yields {2, 1, 7}, and the squeeze leaves {2, 7}.
  std::vector<int> kept = shape;
  kept[axis] = 1;
  const std::string arg = desc("arg");
  qy_add_arg_layer(handle, arg_in.c_str(), arg.c_str(), DTYPE_INT32, axis, method_);
  add_squeeze_layer(handle, arg.c_str(), kept.data(), rank, &axis, 1, getOutputName(0).c_str());
  return {kValueFlag};
}

class ArgMax : public Arg {
 public:
  explicit ArgMax(const tensorflow::NodeDef& node) : Arg(node, 0) {}
};
QYTF_REGISTER(ArgMax, ArgMax);

class ArgMin : public Arg {
 public:
  explicit ArgMin(const tensorflow::NodeDef& node) : Arg(node, 1) {}
};
QYTF_REGISTER(ArgMin, ArgMin);

}  // namespace qy
