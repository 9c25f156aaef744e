// Converters of graph-level control flow and the pass-through base.
#ifndef QYNETT_OPS_CONTROL_FLOW_H_
#define QYNETT_OPS_CONTROL_FLOW_H_

#include <string>
#include <vector>

#include "framework/op.h"

namespace qy {

// Forwards input 0 unchanged, keeping its kind (value, flow or handle).
class ControlFlow : public QYOp {
 public:
  explicit ControlFlow(const tensorflow::NodeDef& node);
  std::vector<int> addLayerInternal(void* handle) override;

 protected:
  tensorflow::DataType t_ = tensorflow::DT_INVALID;
};

class Exit : public ControlFlow {
 public:
  using ControlFlow::ControlFlow;
};
class LoopCond : public ControlFlow {
 public:
  using ControlFlow::ControlFlow;
};
class NextIteration : public ControlFlow {
 public:
  using ControlFlow::ControlFlow;
};

class Enter : public QYOp {
 public:
  explicit Enter(const tensorflow::NodeDef& node);
  std::vector<int> addLayerInternal(void* handle) override;

 private:
  tensorflow::DataType t_ = tensorflow::DT_INVALID;
  bool is_constant_ = false;
};

class Switch : public QYOp {
 public:
  using QYOp::QYOp;
  std::vector<int> addLayerInternal(void* handle) override;
  int getOutputNum() const override { return 2; }
  bool isOutputValid(int i) const override;
};

class Merge : public QYOp {
 public:
  explicit Merge(const tensorflow::NodeDef& node);
  bool isInputConstant(int i) const override;
  std::vector<int> addLayerInternal(void* handle) override;
  int getOutputNum() const override { return 2; }

 private:
  int N_ = 0;
};

// The kind rule: the kind of the outputs from input i; a flow joins every
// output name to the input's flow group. with_constant: a constant input
// counts as a value (Switch and Merge).
int forwardKind(const QYOp& op, int i, const std::vector<std::string>& outputs, bool with_constant);

}  // namespace qy

#endif  // QYNETT_OPS_CONTROL_FLOW_H_
