// Index searches along one axis. The layer keeps the searched axis with size
// 1; without keepdim a squeeze removes it from every output.
#include <torch/script.h>

#include <algorithm>
#include <string>
#include <vector>

#include "binary_op_codes.h"
#include "layers/qycompiler_cpu_layer_type.h"
#include "qycompiler_utils.h"
#include "qycpu_params.h"
#include "qynn/framework/handle.h"
#include "qynn/framework/util.h"
#include "qynn/framework/wrapper.h"
#include "qynn/ops/converter_checks.h"
#include "qynn/ops/op_register.h"
#include "qynn/ops/reduce.h"

namespace qy {

namespace {

// Whether the search is the only reader of its input's data. The check
// writes the substitute where the chip's search reads it, so a second
// reader (another node, a net output, a view sharing the memory, a net
// input, a constant the search folds on) would compute on it too while its
// reference holds the real data.
bool searchAloneReads(const QYOp& op) {
  const torch::jit::Value* in = op.getNode().inputs().at(0);
  if (op.isInputConstant(0) || in->uses().size() != 1) return false;
  const torch::jit::Node* producer = in->node();
  if (producer->kind() == c10::prim::Param) return false;
  const c10::FunctionSchema* schema = producer->maybeSchema();
  if (schema == nullptr) return false;
  for (const c10::Argument& r : schema->returns())
    if (r.alias_info() != nullptr) return false;
  // The compiler folds a twin of the producer (the same operator on the same
  // inputs) into one layer, whose output the twin's readers then share.
  for (const torch::jit::Node* n : producer->owningBlock()->nodes())
    if (n != producer && n->kind() == producer->kind() && n->inputs().equals(producer->inputs()))
      return false;
  return true;
}

// The QY7104X arg kernel keeps the searched axis of a row resident: at most
// 16384 elements, 10240 beside the values. A longer axis is searched in
// pieces that fit, then the pieces' extremes.
constexpr int kLongestSearch = 16384;
constexpr int kLongestSearchWithValues = 10240;
constexpr int kSearchPiece = 8192;

}  // namespace

// Each piece's extreme and its position with the piece's offset added; the
// search of the extremes (the first of equal ones, so the earliest piece)
// picks the piece, and the host gathers its position. Within a piece the
// kernel takes the first of equal values too, so the first of the whole
// axis wins, as in PyTorch.
void ArgOp::addPieceSearch(const std::string& input, const std::vector<int>& shape, int axis,
                           const std::vector<std::string>& results) const {
  const int length = shape[axis];
  const int pieces = (length + kSearchPiece - 1) / kSearchPiece;
  const int rank = static_cast<int>(shape.size());
  std::vector<int> begin(rank, 0), end(shape), step(rank, 1), kept(shape);
  kept[axis] = 1;
  Names values, positions;
  Shapes valueShapes, positionShapes;
  for (int k = 0; k < pieces; ++k) {
    const std::string tag = "piece" + std::to_string(k);
    begin[axis] = k * kSearchPiece;
    end[axis] = std::min(length, (k + 1) * kSearchPiece);
    addStridedSlice(input, desc(tag), shape, begin.data(), end.data(), step.data(), 0, 0, 0);
    const std::string value = desc(tag + "_extreme"), position = desc(tag + "_position");
    addMinMax(desc(tag), {value, position}, axis, method, DTYPE_INT32);
    std::string whole = position;
    if (k > 0) {
      whole = desc(tag + "_offset_position");
      addConstBinary(position, whole, kept, static_cast<float>(k * kSearchPiece), BINARY_ADD,
                     false);
    }
    values.push_back(value);
    positions.push_back(whole);
    valueShapes.push_back(kept);
    positionShapes.push_back(kept);
  }
  std::vector<int> gathered(shape);
  gathered[axis] = pieces;
  addConcat(values, desc("extremes"), valueShapes, axis);
  addConcat(positions, desc("positions"), positionShapes, axis);
  const std::string piece = desc("piece_of_extreme");
  const std::string value = results.size() == 2 ? results[0] : desc("extreme");
  addMinMax(desc("extremes"), {value, piece}, axis, method, DTYPE_INT32);
  const cpu_gather_pt_param p{axis};
  addCpu({desc("positions"), piece}, {gathered, kept}, {DTYPE_INT32, DTYPE_INT32}, {results.back()},
         {kept}, {dtype}, CPU_GATHER_PT, &p, sizeof(p));
}

// The reference run searches increasing data (each element holds its flat
// position), so that its indices carry no ties, where the search alone reads
// its input; elsewhere it searches the real data, whose ties the check
// allows.
const c10::IValue* substituteFlatPositions(const QYOp& op, const c10::IValue* value) {
  if (!value->isTensor() || !searchAloneReads(op)) return value;
  const at::Tensor t = value->toTensor();
  const at::Tensor positions =
      at::arange(t.numel(), at::TensorOptions().dtype(at::kFloat)).reshape(t.sizes());
  const c10::IValue* substitute = new c10::IValue(positions);
  QYOp::replaceValue(op.getInputTaggedName(0), substitute);
  return substitute;
}

const c10::IValue* ArgOp::adjustInput(const c10::IValue* value, int i) const {
  return i == 0 ? substituteFlatPositions(*this, value) : value;
}

std::vector<int> ArgOp::addLayerInternal() {
  // Without a dim, argmax and argmin search the flattened tensor.
  const bool flat = getInputNum() < 2 || IVALUE(1)->isNone();
  const int axis = flat ? 0 : INT(TO_INT(1));
  const bool keepdim = getInputNum() > 2 ? TO_BOOL(2) : !flat;
  std::string input = getInputTaggedName(0);
  std::vector<int> searched = ISV(0);
  if (flat) {
    int count = 1;
    for (int d : searched) count *= d;
    input += "$flat";
    addReshape(getInputTaggedName(0), searched, input, {count});
    searched = {count};
  }
  std::vector<std::string> results;
  for (size_t k = 0; k < getOutputNum(); ++k) {
    const std::string name = getOutputTaggedName(k);
    results.push_back(flat ? name + "$searched" : keepdim ? name : name + "$before_squeeze");
  }
  const int along = axis < 0 ? axis + static_cast<int>(searched.size()) : axis;
  const int longest = results.size() == 1 ? kLongestSearch : kLongestSearchWithValues;
  if (along >= 0 && along < static_cast<int>(searched.size()) && searched[along] > longest) {
    addPieceSearch(input, searched, along, results);
  } else if (results.size() == 1) {
    addArg(input, results[0], axis, method, dtype);
  } else {
    addMinMax(input, results, axis, method, dtype);
  }
  if (flat) {
    // keepdim gives ones of the input's rank; otherwise a scalar.
    const std::vector<int> ones(keepdim ? ISV(0).size() : 0, 1);
    for (size_t k = 0; k < results.size(); ++k) {
      addReshape(results[k], {1}, getOutputTaggedName(k), ones);
    }
    return std::vector<int>(getOutputNum(), kValueArgument);
  }
  if (!keepdim) {
    std::vector<int> shape = searched;
    const int a = axis < 0 ? axis + static_cast<int>(shape.size()) : axis;
    if (a >= 0 && a < static_cast<int>(shape.size())) shape[a] = 1;
    for (size_t k = 0; k < results.size(); ++k) {
      addSqueeze(results[k], getOutputTaggedName(k), shape, {a});
    }
  }
  return std::vector<int>(getOutputNum(), kValueArgument);
}

class argmax : public ArgOp {
 public:
  explicit argmax(const torch::jit::Node& node) : ArgOp(node, 0, DTYPE_INT32) {}
};

class argmin : public ArgOp {
 public:
  explicit argmin(const torch::jit::Node& node) : ArgOp(node, 1, DTYPE_INT32) {}
};

QY_REGISTER_ATEN(argmax, argmax)
QY_REGISTER_ATEN(argmin, argmin)

}  // namespace qy
