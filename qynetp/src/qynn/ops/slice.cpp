// aten::slice: one strided-slice layer. Constant bounds go into the layer;
// a bound computed at run time is joined with constant zeros into a begin
// or end vector on the chip. The masks take every other axis whole.
#include <torch/script.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "qynn/framework/op.h"
#include "qynn/framework/wrapper.h"
#include "qynn/ops/shape_op_util.h"

namespace qy {

namespace {

constexpr int kWholeAxis = std::numeric_limits<int>::max();

// The end read from its reference value: None and ends beyond 32 bits (the
// default end of TorchScript) take the whole axis.
int readEnd(const c10::IValue* value) {
  if (value == nullptr || value->isNone() || !value->isInt()) return kWholeAxis;
  const int64_t e = value->toInt();
  if (e > std::numeric_limits<int>::max() || e < std::numeric_limits<int>::min()) {
    return kWholeAxis;
  }
  return static_cast<int>(e);
}

}  // namespace

std::string joinRunTimeEntry(const QYOp& op, const std::string& scalar, const std::string& text,
                             const std::vector<int>& vec, int d, Stop site) {
  const int r = static_cast<int>(vec.size());
  const std::string body = op.desc(text + "_body");
  const std::string head = op.desc(text + "_head");
  const std::string tail = op.desc(text + "_tail");
  const std::string joined = op.desc(text);
  addExpandDim(scalar, body, {}, 0, 1);
  if (d > 0) addConst(head, {d}, DTYPE_INT32, vec.data());
  if (d < r - 1) addConst(tail, {r - d - 1}, DTYPE_INT32, vec.data() + d + 1);
  Names names;
  Shapes shapes;
  if (d > 0) {
    names.push_back(head);
    shapes.push_back({d});
  }
  names.push_back(body);
  shapes.push_back({1});
  if (d < r - 1) {
    names.push_back(tail);
    shapes.push_back({r - d - 1});
  }
  if (names.size() == 1) {
    QY_SHAPE_OP_CHECK(r == 1, site, "ID(0) == 1");
    return body;
  }
  addConcat(names, joined, shapes, 0);
  return joined;
}

class slice : public QYOp {
 public:
  explicit slice(const torch::jit::Node& node) : QYOp(node) {}
  std::vector<int> addLayerInternal() override {
    if (getInputNum() != 5 || !getInputValue(0).val->isTensor()) {
      QY_FATAL(Stop::slice_tensor_form)
          << "aten::slice: only the tensor form (self, dim, start, end, step) "
          << "is supported, at node " << getNodeName(&getNode());
    }
    tryAddConstant(0);
    int e = readEnd(getInputValue(3).val);
    QY_SHAPE_OP_CHECK(isInputConstant(1), Stop::slice_const_1, "IS_CONST(1)");
    QY_SHAPE_OP_CHECK(isInputConstant(4), Stop::slice_const_4, "IS_CONST(4)");

    const std::vector<int> s = operandShape(getInputValue(0).val);
    const int r = static_cast<int>(s.size());
    const int d = normaliseDim(toInt32(getInputValue(1).val), r);
    const c10::IValue* start = getInputValue(2).val;
    // A missing start (x[:, :5]) is the first element.
    std::vector<int> begin(r, 0), end(r, 0), stride(r, 1);
    begin[d] = start->isNone() ? 0 : toInt32(start);
    // A missing end is the axis's end on the chip (the end mask below), not
    // the reference's length: where the run sets the length (rows a
    // computed mask picks), the slice runs to the run's end.
    end[d] = e == kWholeAxis ? 0 : e;
    stride[d] = toInt32(getInputValue(4).val);
    const int mask = ~(1 << d);
    const int endMask = e == kWholeAxis ? ~0 : mask;

    if (isInputConstant(2) && isInputConstant(3)) {
      addStridedSlice(getInputTaggedName(0), getOutputTaggedName(0), s, begin.data(), end.data(),
                      stride.data(), mask, endMask, 0);
      return {kValueArgument};
    }

    std::string b = desc("start");
    if (isInputConstant(2)) {
      addConst(b, {r}, DTYPE_INT32, begin.data());
    } else {
      b = joinRunTimeEntry(*this, getInputTaggedName(2), "start", begin, d,
                           Stop::slice_run_time_bound);
    }
    bool clamped = false;
    if (s[d] < end[d]) {
      end[d] = s[d];
      clamped = true;
    }
    std::string en = desc("end");
    if (isInputConstant(3) || clamped) {
      addConst(en, {r}, DTYPE_INT32, end.data());
    } else {
      en =
          joinRunTimeEntry(*this, getInputTaggedName(3), "end", end, d, Stop::slice_run_time_bound);
    }
    const std::string st = desc("stride");
    addConst(st, {r}, DTYPE_INT32, stride.data());
    addStridedSlice(getInputTaggedName(0), getOutputTaggedName(0), b, en, st, mask,
                    isInputConstant(3) ? endMask : mask, 0);
    return {kValueArgument};
  }
};

QY_REGISTER_OP(register_aten_slice, "aten::slice", slice)

}  // namespace qy
