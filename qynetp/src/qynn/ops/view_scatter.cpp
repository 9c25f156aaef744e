// The written view put back into its base: aten::select_scatter and
// aten::slice_scatter (with step 1) join the base's parts before and after
// the view with the view's new value along the view's axis. They stand for
// traced writes such as `c[i] = v` and `c[:, 0] = v` (see view_writes.h);
// a write the graph pass could not follow stops at copy_ or fill_ itself.
#include <torch/script.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "qynn/framework/op.h"
#include "qynn/framework/wrapper.h"
#include "qynn/ops/binary.h"
#include "qynn/ops/converter_checks.h"
#include "qynn/ops/shape_op_util.h"

namespace qy {

namespace {

// A bound of the view's axis as PyTorch's slice reads it: None is `whole`,
// a negative bound counts from the end, and the result lies in [0, size].
int readBound(const c10::IValue* v, int size, int whole) {
  if (v == nullptr || v->isNone()) return whole;
  int64_t b = v->toInt();
  if (b < 0) b += size;
  return static_cast<int>(std::min<int64_t>(std::max<int64_t>(b, 0), size));
}

}  // namespace

class view_scatter : public QYOp {
 public:
  explicit view_scatter(const torch::jit::Node& node) : QYOp(node) {}

 protected:
  // Joins base[.., :begin] (when not empty), the part of shape `partShape`
  // (added by `addPart` under the name it gets) and base[.., end:] (when not
  // empty) along axis d into the output.
  template <typename AddPart>
  void join(int d, int begin, int end, const std::vector<int>& partShape, AddPart addPart) {
    const std::vector<int> s = operandShape(IVALUE(0));
    const int r = static_cast<int>(s.size());
    const int mask = ~(1 << d);
    Names names;
    Shapes shapes;
    const auto cut = [&](int from, int to, const char* text) {
      if (from >= to) return;
      std::vector<int> b(r, 0), e(s), stride(r, 1);
      b[d] = from;
      e[d] = to;
      const std::string name = desc(text);
      addStridedSlice(getInputTaggedName(0), name, s, b.data(), e.data(), stride.data(), mask, mask,
                      0);
      std::vector<int> shape = s;
      shape[d] = to - from;
      names.push_back(name);
      shapes.push_back(shape);
    };
    cut(0, begin, "before");
    const bool alone = begin == 0 && end == s[d];
    const std::string part = alone ? getOutputTaggedName(0) : desc("part");
    addPart(part);
    names.push_back(part);
    shapes.push_back(partShape);
    cut(end, s[d], "after");
    if (!alone) addConcat(names, getOutputTaggedName(0), shapes, d);
  }
};

// select_scatter(self, src, dim, index): src takes self's place at index.
class select_scatter : public view_scatter {
 public:
  using view_scatter::view_scatter;
  std::vector<int> addLayerInternal() override {
    tryAddConstant(0);
    tryAddConstant(1);
    QY_OP_CHECK("select_scatter", isInputConstant(2) && isInputConstant(3));
    const std::vector<int> s = operandShape(IVALUE(0));
    const int r = static_cast<int>(s.size());
    const int d = normaliseDim(toInt32(IVALUE(2)), r);
    if (d < 0 || d >= r) QY_NODE_FATAL("select_scatter") << "dim outside rank " << r;
    int index = toInt32(IVALUE(3));
    if (index < 0) index += s[d];
    if (index < 0 || index >= s[d]) {
      QY_NODE_FATAL("select_scatter") << "index outside the axis of size " << s[d];
    }
    std::vector<int> partShape = s;
    partShape[d] = 1;
    join(d, index, index + 1, partShape, [&](const std::string& part) {
      addExpandDim(getInputTaggedName(1), part, operandShape(IVALUE(1)), d, 1);
    });
    return {kValueArgument};
  }
};

// slice_scatter(self, src, dim, start, end, step): src takes the place of
// self[start:end] on dim.
class slice_scatter : public view_scatter {
 public:
  using view_scatter::view_scatter;
  std::vector<int> addLayerInternal() override {
    tryAddConstant(0);
    tryAddConstant(1);
    // Bounds from sizes are fixed once the shapes are (Llama's causal mask
    // is written up to the mask input's length).
    QY_OP_CHECK("slice_scatter", isInputConstant(2) && isFixedSizeNumber(*this, 3) &&
                                     isFixedSizeNumber(*this, 4) && isInputConstant(5));
    const std::vector<int> s = operandShape(IVALUE(0));
    const int r = static_cast<int>(s.size());
    const int d = normaliseDim(toInt32(IVALUE(2)), r);
    if (d < 0 || d >= r) QY_NODE_FATAL("slice_scatter") << "dim outside rank " << r;
    const int64_t step = IVALUE(5)->toInt();
    if (step != 1) {
      QY_NODE_FATAL("slice_scatter")
          << "a write into a slice of step " << step << " (only slices of step 1 are written)";
    }
    const int begin = readBound(IVALUE(3), s[d], 0);
    const int end = std::max(begin, readBound(IVALUE(4), s[d], s[d]));
    const std::vector<int> partShape = operandShape(IVALUE(1));
    if (static_cast<int>(partShape.size()) != r || partShape[d] != end - begin) {
      QY_NODE_FATAL("slice_scatter")
          << "the written part does not fill [" << begin << ", " << end << ") of the axis";
    }
    join(d, begin, end, partShape,
         [&](const std::string& part) { addIdentity(getInputTaggedName(1), part); });
    return {kValueArgument};
  }
};

// Reached only when the graph pass left the write: the view it writes into
// shares its data with values that the pass does not make again.
class view_write : public QYOp {
 public:
  explicit view_write(const torch::jit::Node& node) : QYOp(node) {}
  std::vector<int> addLayerInternal() override {
    QY_NODE_FATAL("view_write")
        << getNode().kind().toQualString()
        << " writes into a tensor that other values of the net share (a reshape, contiguous or "
           "chunk of it, or its base read later, or a write inside a branch): such a write is "
           "not converted";
    return {};
  }
};

QY_REGISTER_OP(register_aten_select_scatter, "aten::select_scatter", select_scatter)
QY_REGISTER_OP(register_aten_slice_scatter, "aten::slice_scatter", slice_scatter)
QY_REGISTER_OP(register_aten_copy_, "aten::copy_", view_write)
QY_REGISTER_OP(register_aten_fill_, "aten::fill_", view_write)

}  // namespace qy
