// Small readers shared by the converters that move, cut and join tensors:
// the fatal check of a converter's condition, dims read from reference
// values and the shapes handed to the layer helpers.
#ifndef QYNETP_OPS_SHAPE_OP_UTIL_H_
#define QYNETP_OPS_SHAPE_OP_UTIL_H_

#include <torch/script.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "qynn/framework/fatal.h"
#include "qynn/framework/op.h"
#include "qynn/framework/register.h"
#include "qynn/framework/util.h"

// A failed condition ends the process with "Check failed: <text> " under the
// converter's unit and line, the record users know the converter by: a
// site of the table (QY_SHAPE_OP_CHECK(cond, site, text)), a shared site
// under the caller's unit, or a unit and this source line
// (QY_SHAPE_OP_CHECK(cond, unit, site or __LINE__, text)).
#define QY_SHAPE_OP_CHECK_3_(cond, site, text) \
  if (!(cond)) QY_FATAL(site) << "Check failed: " text " "
#define QY_SHAPE_OP_CHECK_4_(cond, unit, where, text) \
  if (!(cond)) ::qy::FatalLine(unit, where).stream() << "Check failed: " text " "
#define QY_SHAPE_OP_PICK_(_1, _2, _3, _4, name, ...) name
#define QY_SHAPE_OP_CHECK(...) \
  QY_SHAPE_OP_PICK_(__VA_ARGS__, QY_SHAPE_OP_CHECK_4_, QY_SHAPE_OP_CHECK_3_, )(__VA_ARGS__)

// One registrar object per operator name, each making the class on the node.
#define QY_REGISTER_OP(Registrar, Name, Class) \
  static ::qy::OperationRegister Registrar(    \
      Name, [](const torch::jit::Node& node) -> ::qy::QYOp* { return new Class(node); });

namespace qy {

// A scalar argument (a dim, an index, a count) narrowed to 32 bits.
inline int toInt32(const c10::IValue* value) {
  return static_cast<int>(value->toScalar().toLong());
}

// Negative dims count from the end of a tensor of rank r.
inline int normaliseDim(int dim, int rank) { return dim < 0 ? dim + rank : dim; }

// What a layer helper gets as the shape of a value: a tensor's sizes, the
// length of a number list, nothing for a scalar.
inline std::vector<int> operandShape(const c10::IValue* value) {
  if (value->isTensor()) return convertShapeType(value->toTensor().sizes());
  if (value->isIntList() || value->isDoubleList()) {
    return {static_cast<int>(value->toListRef().size())};
  }
  return {};
}

// A begin or end vector whose entry at axis d is a run-time scalar: the
// scalar becomes desc(text + "_body") and is joined on axis 0 with the
// constant entries of `vec` before (text + "_head") and after it (text +
// "_tail") into desc(text). Returns the vector's name: the body alone for a
// vector of one entry; a lone body of a longer vector fails with
// "Check failed: ID(0) == 1 " at the caller's site.
std::string joinRunTimeEntry(const QYOp& op, const std::string& scalar, const std::string& text,
                             const std::vector<int>& vec, int d, Stop site);

// Cuts `input` along dim into `outs`, part k of extent sizes[k]: one split
// layer by count when the parts are equal, else split layers of at most 8
// sizes each (the last part of each going on to the next split).
void splitBySizes(const QYOp& op, const std::string& input, const std::vector<std::string>& outs,
                  int dim, const std::vector<int>& sizes);

}  // namespace qy

#endif  // QYNETP_OPS_SHAPE_OP_UTIL_H_
