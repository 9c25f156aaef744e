// One reduce layer over the node's axes; a negative axis counts from the
// end of the input, as in PyTorch.
#include "qynn/ops/reduce.h"

#include <torch/script.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "qycompiler_utils.h"
#include "qynn/framework/fatal.h"
#include "qynn/framework/handle.h"
#include "qynn/framework/util.h"
#include "qynn/framework/wrapper.h"
#include "qynn/ops/converter_checks.h"

namespace qy {

std::vector<int> reduce::addLayerInternal() {
  std::vector<int> axes;
  bool keepdim = false;
  const size_t n = getInputNum();
  if (n == 1 || n == 2) {
    for (int a = 0; a < ID(0); ++a) axes.push_back(a);
  } else if (n == 3 || n == 4) {
    QY_OP_CHECK("reduce", IS_CONST(1));
    QY_OP_CHECK("reduce", IS_CONST(2));
    keepdim = TO_BOOL(2);
    std::vector<int64_t> given;
    if (dims_as_list) {
      given = IVALUE(1)->toIntVector();
    } else {
      given.push_back(TO_INT(1));
    }
    const int rank = ID(0);
    for (int64_t a : given) {
      const int64_t k = a < 0 ? a + rank : a;
      if (k < 0 || k >= std::max(rank, 1)) {
        QY_NODE_FATAL("reduce") << "axis " << a << " is outside a tensor of rank " << rank;
      }
      axes.push_back(INT(k));
    }
    // An empty list reduces every axis, as PyTorch's sum(x, []) does.
    if (axes.empty()) {
      for (int a = 0; a < rank; ++a) axes.push_back(a);
    }
  } else {
    QY_NODE_FATAL("reduce") << getNode().kind().toQualString() << " with " << n
                            << " inputs has no reduction form";
  }
  // PyTorch sums booleans into integer counts; the chip sums in float,
  // exact while a count fits float's 24 bits, and the count becomes an integer.
  const c10::IValue* in = IVALUE(0);
  if (method == REDUCE_SUM && in->isTensor() && in->toTensor().scalar_type() == c10::kBool &&
      dtype(getOutputValue(0).val) == DTYPE_INT32) {
    const std::vector<int> shape = ISV(0);
    int64_t count = 1;
    for (const int a : axes) count *= shape.empty() ? 1 : shape[static_cast<size_t>(a)];
    if (count > (int64_t{1} << 24)) {
      QY_NODE_FATAL("reduce") << "a sum of " << count
                              << " booleans (a float sum is exact up to 2^24 only)";
    }
    const std::string counted = desc("count");
    addReduce(getInputTaggedName(0), counted, shape, axes, method, keepdim);
    addDtypeConvert(counted, getOutputTaggedName(0), convertShapeType(getOutputShape(0)),
                    DTYPE_FP32, DTYPE_INT32);
    return std::vector<int>(getOutputNum(), kValueArgument);
  }
  addReduce(getInputTaggedName(0), getOutputTaggedName(0), ISV(0), axes, method, keepdim);
  return std::vector<int>(getOutputNum(), kValueArgument);
}

}  // namespace qy
