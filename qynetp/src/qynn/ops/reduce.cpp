// One reduce layer over the node's axes, passed as they are (negative axes
// included).
#include "qynn/ops/reduce.h"

#include <torch/script.h>

#include <vector>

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
    if (dims_as_list) {
      for (int64_t a : IVALUE(1)->toIntVector()) axes.push_back(INT(a));
    } else {
      axes.push_back(INT(TO_INT(1)));
    }
  } else {
    QY_FATAL_AT("reduce", 30);
  }
  addReduce(getInputTaggedName(0), getOutputTaggedName(0), ISV(0), axes, method, keepdim);
  return std::vector<int>(getOutputNum(), kValueArgument);
}

}  // namespace qy
