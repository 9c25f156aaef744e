// Reductions over a set of axes, the index searches along one axis and the
// overloaded maximum and minimum, which pick one of the two (or the binary
// converter) by the node's form.
#ifndef QYNETP_OPS_REDUCE_H_
#define QYNETP_OPS_REDUCE_H_

#include <torch/script.h>

#include <memory>
#include <string>
#include <vector>

#include "qynn/framework/op.h"
#include "qynn/framework/util.h"

namespace qy {

// Input 1 holds the axes: an int list when `dims_as_list`, else one
// integer; input 2 keepdim. One- and two-input forms reduce everything.
class reduce : public QYOp {
 public:
  reduce(const torch::jit::Node& node, int method, bool dims_as_list)
      : QYOp(node), method(method), dims_as_list(dims_as_list) {}
  std::vector<int> addLayerInternal() override;

 protected:
  int method;
  bool dims_as_list;
};

// Replaces input 0's reference by a float32 tensor of its shape holding
// each element's flat position, and returns it, when the node alone reads
// that input's data; otherwise, and for a non-tensor, the value stays.
const c10::IValue* substituteFlatPositions(const QYOp& op, const c10::IValue* value);

// Index of the largest (method 0) or smallest (1) element along one axis;
// with two outputs the values come first.
class ArgOp : public QYOp {
 public:
  ArgOp(const torch::jit::Node& node, int method, DATA_TYPE_T dtype)
      : QYOp(node), method(method), dtype(dtype) {}
  const c10::IValue* adjustInput(const c10::IValue* value, int i) const override;
  std::vector<int> addLayerInternal() override;

 protected:
  // A search along an axis longer than one kernel call holds; `results`
  // as addLayerInternal names them, the searched axis kept.
  void addPieceSearch(const std::string& input, const std::vector<int>& shape, int axis,
                      const std::vector<std::string>& results) const;

  int method;
  DATA_TYPE_T dtype;
};

// Owns the converter that does the work on the same node.
class min_max : public QYOp {
 public:
  min_max(const torch::jit::Node& node, QYOp* inner);
  std::vector<int> addLayerInternal() override;
  ~min_max() override = default;

 protected:
  // 0 element-wise, 1 reduction, 2 values and indices along one axis.
  static unsigned char formOf(const torch::jit::Node& node);

  std::unique_ptr<QYOp> inner;
  unsigned char mode;
};

}  // namespace qy

#endif  // QYNETP_OPS_REDUCE_H_
