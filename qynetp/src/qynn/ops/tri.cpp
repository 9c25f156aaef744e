/*
 * Converts a triangular cut by folding the axes before the last two into one batch, cutting in
 * three dimensions and restoring the shape. The diagonal must be constant, because it helps decide
 * during conversion whether any element is kept. If none is, a zero fill shaped from the input
 * replaces the whole chain.
 */
#include "qynn/ops/tri.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "qynn/framework/handle.h"
#include "qynn/framework/util.h"
#include "qynn/framework/wrapper.h"
#include "qynn/ops/converter_checks.h"
#include "qynn/ops/shape_op_util.h"
#include "triangular_diagonal.h"

namespace qy {

std::vector<int> tri::addLayerInternal() {
  QY_SHAPE_OP_CHECK(IS_CONST(1), Stop::tri_const_1, "IS_CONST(1)");
  const int diag = toInt32(IVALUE(1));
  const std::vector<int> s = operandShape(IVALUE(0));
  const int r = static_cast<int>(s.size());
  const std::string a = desc("tri_in"), b = desc("tri_out");
  // The batch is checked before each product so that it never leaves int32.
  uint64_t N_ = 1;
  for (int i = 0; i + 2 < r; ++i) {
    const std::vector<int>& shape = s;
    QY_SHAPE_OP_CHECK(N_ * static_cast<uint64_t>(shape[i]) <= INT32_MAX, Stop::tri_numel,
                      "N_ * shape[i] <= INT32_MAX");
    N_ *= static_cast<uint64_t>(shape[i]);
  }
  // A shape of {2, 3, 4, 5} becomes {6, 4, 5}. With no leading axes the batch is 1, and at()
  // throws for a rank below 2.
  const std::vector<int> s3 = {static_cast<int>(N_), s.at(r - 2), s.at(r - 1)};
  const triangular_diagonal d = triangular_layer_diagonal(s3[1], s3[2], diag, upper);
  if (d.keeps_none) {
    const std::string shape = desc("tri_shape");
    addShapeRef(getInputTaggedName(0), shape, s);
    int32_t zero = 0;  // all-zero bits: 0 in every element type
    addConstFill(shape, getOutputTaggedName(0), &zero, IDT(0));
    return {kValueArgument};
  }
  addReshape(getInputTaggedName(0), s, a, s3);
  addTri(a, s3, IDT(0), b, upper, d.diagonal);
  addReshape(b, s3, getOutputTaggedName(0), s);
  return {kValueArgument};
}

}  // namespace qy
