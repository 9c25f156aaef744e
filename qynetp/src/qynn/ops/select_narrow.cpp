// Converters that take part of a tensor along one axis (select, narrow) and
// the list item, which the host run already resolved.
#include <torch/script.h>

#include <string>
#include <vector>

#include "qynn/framework/op.h"
#include "qynn/framework/wrapper.h"
#include "qynn/ops/converter_checks.h"
#include "qynn/ops/shape_op_util.h"

namespace qy {

// One element of axis d by a size slice, then the axis squeezed away.
class select : public QYOp {
 public:
  explicit select(const torch::jit::Node& node) : QYOp(node) {}
  std::vector<int> addLayerInternal() override {
    QY_SHAPE_OP_CHECK(isInputConstant(1), Stop::select_const_1, "IS_CONST(1)");
    QY_SHAPE_OP_CHECK(isInputConstant(2), Stop::select_const_2, "IS_CONST(2)");
    std::vector<int> s = operandShape(getInputValue(0).val);
    const int r = static_cast<int>(s.size());
    const int d = normaliseDim(toInt32(getInputValue(1).val), r);
    int index = toInt32(getInputValue(2).val);
    const std::string sliced = desc("slice");
    if (index < 0) {
      // Counted from the end on the chip: where the run sets the axis's
      // length (rows a computed mask picks), the reference's length would
      // take another row. The last element's slice runs to the end.
      std::vector<int> begin(r, 0), end(r, 0);
      const std::vector<int> stride(r, 1);
      begin[d] = index;
      end[d] = index + 1;
      const int others = ~(1 << d);
      addStridedSlice(getInputTaggedName(0), sliced, s, begin.data(), end.data(), stride.data(),
                      others, index == -1 ? ~0 : others, 0);
      s[d] = 1;
      addSqueeze(sliced, getOutputTaggedName(0), s, {d});
      return {kValueArgument};
    }
    std::vector<int> begin(r, 0), size(r, -1);
    begin[d] = index;
    size[d] = 1;
    const std::string b = desc("index"), n = desc("size");
    addConst(b, {r}, DTYPE_INT32, begin.data());
    addConst(n, {r}, DTYPE_INT32, size.data());
    addSlice(getInputTaggedName(0), b, n, sliced);
    s[d] = 1;
    addSqueeze(sliced, getOutputTaggedName(0), s, {d});
    return {kValueArgument};
  }
};

// length elements of axis d from start. A constant start counts from the
// end of the axis when negative, as PyTorch's does (narrow(1, -2, 2) ends at
// the extent, not at 0), and the cut is a size slice as select's; a start
// computed at run time gives the end start + length on the chip.
class narrow : public QYOp {
 public:
  explicit narrow(const torch::jit::Node& node) : QYOp(node) {}
  std::vector<int> addLayerInternal() override {
    QY_SHAPE_OP_CHECK(isInputConstant(1), Stop::narrow_const_1, "IS_CONST(1)");
    const std::vector<int> s = operandShape(getInputValue(0).val);
    const int r = static_cast<int>(s.size());
    const int d = normaliseDim(toInt32(getInputValue(1).val), r);
    // The strided slice reads input 0 by name, constant or not.
    tryAddConstant(0);
    std::vector<int> begin(r, 0), end = s;
    const std::vector<int> stride(r, 1);
    if (isInputConstant(2) && isInputConstant(3)) {
      int start = toInt32(getInputValue(2).val);
      if (start < 0) start += s[d];
      std::vector<int> size(r, -1);
      begin[d] = start;
      size[d] = toInt32(getInputValue(3).val);
      const std::string bn = desc("index"), sn = desc("size");
      addConst(bn, {r}, DTYPE_INT32, begin.data());
      addConst(sn, {r}, DTYPE_INT32, size.data());
      addSlice(getInputTaggedName(0), bn, sn, getOutputTaggedName(0));
      return {kValueArgument};
    }
    tryAddConstant(2);
    tryAddConstant(3);
    const std::string end_int = desc("end_int");
    addBinary(getInputTaggedName(2), {}, getInputTaggedName(3), {}, end_int, 0);
    const std::string b =
        joinRunTimeEntry(*this, getInputTaggedName(2), "begin", begin, d, Stop::narrow_begin_entry);
    const std::string e = joinRunTimeEntry(*this, end_int, "end", end, d, Stop::narrow_end_entry);
    const std::string st = desc("stride");
    addConst(st, {r}, DTYPE_INT32, stride.data());
    addStridedSlice(getInputTaggedName(0), getOutputTaggedName(0), b, e, st, 0, 0, 0);
    return {kValueArgument};
  }
};

// The host run picked the item; later converters read its reference value.
// An item of a tensor list with recorded elements (one a caller passed in)
// is that element's tensor under the item's name.
class __getitem__ : public QYOp {
 public:
  explicit __getitem__(const torch::jit::Node& node) : QYOp(node) {}
  std::vector<int> addLayerInternal() override {
    const c10::IValue* list = getInputValue(0).val;
    if (!list->isList() || !getOutputValue(0).val->isTensor() || !isInputConstant(1) ||
        list_map_.count(getInputTaggedName(0)) == 0) {
      return {kValueArgument};
    }
    const std::vector<std::string> names = getTensorNames(getInputTaggedName(0));
    int64_t i = getInputValue(1).val->toInt();
    if (i < 0) i += static_cast<int64_t>(names.size());
    if (i < 0 || i >= static_cast<int64_t>(names.size())) {
      QY_NODE_FATAL("__getitem__")
          << "item " << getInputValue(1).val->toInt() << " of a list of " << names.size();
    }
    const ValueInfo& e = getValue(names[static_cast<size_t>(i)]);
    if (isConstant(e.flags)) {
      addConst(getOutputTaggedName(0), valueShape(e.val), dtype(e.val), copyData(e.val).get());
    } else {
      addIdentity(names[static_cast<size_t>(i)], getOutputTaggedName(0));
    }
    return {kValueArgument};
  }
};

QY_REGISTER_OP(register_aten_select, "aten::select", select)
QY_REGISTER_OP(register_aten_narrow, "aten::narrow", narrow)
QY_REGISTER_OP(register_aten___getitem__, "aten::__getitem__", __getitem__)

}  // namespace qy
