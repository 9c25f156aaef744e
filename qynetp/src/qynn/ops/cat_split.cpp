// Converters that join a tensor list into one tensor (cat, stack) or cut a
// tensor into a list (chunk, split, split_with_sizes, unbind). A list has no
// tensor of its own: the element names are those of the ListConstruct that
// built it or of the ListUnpack that takes it apart.
#include <torch/script.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "qynn/framework/op.h"
#include "qynn/framework/type_promotion.h"
#include "qynn/framework/util.h"
#include "qynn/framework/wrapper.h"
#include "qynn/ops/shape_op_util.h"

namespace qy {

class cat_stack : public QYOp {
 public:
  cat_stack(const torch::jit::Node& node, bool stack) : QYOp(node), stack_(stack) {}
  std::vector<int> addLayerInternal() override {
    QY_SHAPE_OP_CHECK(isInputConstant(1), Stop::cat_stack_const_1, "IS_CONST(1)");
    const int dim =
        normaliseDim(toInt32(getInputValue(1).val), static_cast<int>(getOutputShape(0).size()));
    Names names = getTensorNames(getInputTaggedName(0));
    Shapes shapes;
    // PyTorch joins the elements in the result's promoted type (an integer
    // element among floats is made float first).
    const c10::optional<c10::ScalarType> joined =
        resultScalarType(getNode(), 0, getOutputValue(0).val);
    const DATA_TYPE_T type = joined.has_value() ? convertDataType(*joined) : DTYPE_UNKNOWN;
    // An element listed twice (stack([x, x])) gets its axis once.
    std::unordered_set<std::string> done;
    for (std::string& name : names) {
      const ValueInfo& v = getValue(name);
      shapes.push_back(operandShape(v.val));
      std::vector<int>& shape = shapes.back();
      const bool first = done.insert(name).second;
      if (first && isConstant(v.flags)) {
        addConst(name, shape, dtype(v.val), copyData(v.val).get());
      }
      const DATA_TYPE_T have = dtype(v.val);
      if (type != DTYPE_UNKNOWN && have != type) {
        const std::string converted = desc(name + (type == DTYPE_FP32 ? "@2f" : "@2i"));
        if (first) addDtypeConvert(name, converted, shape, have, type);
        name = converted;
      }
      if (stack_) {
        const std::string expanded = desc(name);
        if (first) addExpandDim(name, expanded, shape, dim, 1);
        name = expanded;
        shape.insert(shape.begin() + dim, 1);
      }
    }
    addConcat(names, getOutputTaggedName(0), shapes, dim);
    return {kValueArgument};
  }

 private:
  bool stack_;
};

class cat : public cat_stack {
 public:
  explicit cat(const torch::jit::Node& node) : cat_stack(node, false) {}
};

class stack : public cat_stack {
 public:
  explicit stack(const torch::jit::Node& node) : cat_stack(node, true) {}
};

namespace {
constexpr size_t kMaxSplitSizes = 8;
}  // namespace

void splitBySizes(const QYOp& op, const std::string& input, const Names& outs, int dim,
                  const std::vector<int>& sizes) {
  bool equal = true;
  for (int sz : sizes) equal = equal && sz == sizes[0];
  if (equal) {
    // The part count alone: the split layer takes at most 8 sizes.
    const int count[1] = {static_cast<int>(sizes.size())};
    addSplit(input, outs, dim, count, 1);
    return;
  }
  // The split layer takes at most 8 sizes: longer lists are cut 7 parts at
  // a time, the rest going on as one part to the next split.
  std::string src = input;
  size_t first = 0;
  for (int round = 0; sizes.size() - first > kMaxSplitSizes; ++round) {
    Names names(outs.begin() + first, outs.begin() + first + kMaxSplitSizes - 1);
    std::vector<int> part(sizes.begin() + first, sizes.begin() + first + kMaxSplitSizes - 1);
    int rest = 0;
    for (size_t i = first + kMaxSplitSizes - 1; i < sizes.size(); ++i) rest += sizes[i];
    names.push_back(op.desc("rest" + std::to_string(round)));
    part.push_back(rest);
    addSplit(src, names, dim, part.data(), static_cast<int>(part.size()));
    src = names.back();
    first += kMaxSplitSizes - 1;
  }
  const Names last(outs.begin() + first, outs.end());
  addSplit(src, last, dim, sizes.data() + first, static_cast<int>(last.size()));
}

namespace {

// The dim given by input i, counted in the rank of the tensor cut.
int inputDim(const QYOp& op, size_t i) {
  return normaliseDim(toInt32(op.getInputValue(i).val),
                      static_cast<int>(op.getInputShape(0).size()));
}

// Cuts input 0 of `op` along dim into the elements of its output list. The
// part sizes come from the reference list: PyTorch makes fewer or shorter
// parts than a count or a split size alone would say.
void splitIntoList(const QYOp& op, int dim, const Names& outs) {
  const c10::IValue* list = op.getOutputValue(0).val;
  std::vector<int> sizes;
  for (const c10::IValue& part : list->toListRef()) sizes.push_back(part.toTensor().size(dim));
  if (sizes.size() != outs.size()) {
    QY_FATAL(Stop::split_size_count)
        << "Check failed: sizes.size() == outs.size() " << sizes.size() << " parts unpacked into "
        << outs.size() << " names at node " << getNodeName(&op.getNode());
  }
  const std::string input = op.getInputTaggedName(0);
  if (outs.size() == 1) {
    addIdentity(input, outs[0]);
    return;
  }
  splitBySizes(op, input, outs, dim, sizes);
}

}  // namespace

class chunk : public QYOp {
 public:
  explicit chunk(const torch::jit::Node& node) : QYOp(node) {}
  std::vector<int> addLayerInternal() override {
    QY_SHAPE_OP_CHECK(isInputConstant(1), Stop::chunk_const_1, "IS_CONST(1)");
    QY_SHAPE_OP_CHECK(isInputConstant(2), Stop::chunk_const_2, "IS_CONST(2)");
    const int dim = inputDim(*this, 2);
    splitIntoList(*this, dim, getTensorNames(getOutputTaggedName(0)));
    return {kValueArgument};
  }
};

class split : public QYOp {
 public:
  explicit split(const torch::jit::Node& node) : QYOp(node) {}
  std::vector<int> addLayerInternal() override {
    if (isDynamic()) QY_SHAPE_OP_CHECK(isInputConstant(1), Stop::split_const_1, "IS_CONST(1)");
    QY_SHAPE_OP_CHECK(isInputConstant(2), Stop::split_const_2, "IS_CONST(2)");
    const int dim = inputDim(*this, 2);
    splitIntoList(*this, dim, getTensorNames(getOutputTaggedName(0)));
    return {kValueArgument};
  }
};

class split_with_sizes : public QYOp {
 public:
  explicit split_with_sizes(const torch::jit::Node& node) : QYOp(node) {}
  std::vector<int> addLayerInternal() override {
    if (isDynamic())
      QY_SHAPE_OP_CHECK(isInputConstant(1), Stop::split_with_sizes_const_1, "IS_CONST(1)");
    QY_SHAPE_OP_CHECK(isInputConstant(2), Stop::split_with_sizes_const_2, "IS_CONST(2)");
    const int dim = inputDim(*this, 2);
    const std::vector<int> sizes = convertListToVec(getInputValue(1).val->toIntList());
    if (sizes.size() == 1) {
      QY_SHAPE_OP_CHECK(getInputShape(0)[dim] == sizes[0], Stop::split_with_sizes_single,
                        "ISV(0)[axis] == sizes[0]");
    }
    splitIntoList(*this, dim, getTensorNames(getOutputTaggedName(0)));
    return {kValueArgument};
  }
};

// Parts of extent 1, each with the cut axis squeezed away.
class unbind : public QYOp {
 public:
  explicit unbind(const torch::jit::Node& node) : QYOp(node) {}
  std::vector<int> addLayerInternal() override {
    QY_SHAPE_OP_CHECK(isInputConstant(1), Stop::unbind_const_1, "IS_CONST(1)");
    const int dim = inputDim(*this, 1);
    const Names outs = getTensorNames(getOutputTaggedName(0));
    Names pieces;
    for (const std::string& e : outs) pieces.push_back(e + "$$split");
    const int count[1] = {static_cast<int>(outs.size())};
    addSplit(getInputTaggedName(0), pieces, dim, count, 1);
    std::vector<int> shape = operandShape(getInputValue(0).val);
    shape[dim] = 1;
    for (size_t i = 0; i < outs.size(); ++i) addSqueeze(pieces[i], outs[i], shape, {dim});
    return {kValueArgument};
  }
};

QY_REGISTER_OP(register_aten_cat, "aten::cat", cat)
QY_REGISTER_OP(register_aten_stack, "aten::stack", stack)
QY_REGISTER_OP(register_aten_chunk, "aten::chunk", chunk)
QY_REGISTER_OP(register_aten_split, "aten::split", split)
QY_REGISTER_OP(register_aten_split_with_sizes, "aten::split_with_sizes", split_with_sizes)
QY_REGISTER_OP(register_aten_unbind, "aten::unbind", unbind)

}  // namespace qy
