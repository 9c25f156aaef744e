// The converter base: one object per operator of the loaded program, given
// the weight scope and the run scope, asked once to emit its layers. The
// helpers below are the steps every converter takes the same way: the
// operator's reference run, the slots, the constant-scope-first look-up,
// shape records, element types and names.
#ifndef QYPADDLE_FRAMEWORK_OP_H_
#define QYPADDLE_FRAMEWORK_OP_H_

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "framework/paddle_api.h"
#include "framework/stop_sites.h"

namespace qy {

// PaddlePaddle variable type code to the core library's DATA_TYPE_T; false
// (after a line on standard output) for a type the core library has no match for.
bool CvtDtype(int paddle_type, int* result);

class QYOp {
 public:
  explicit QYOp(const std::unique_ptr<pd::OperatorBase>& op) : op_(op) {}
  virtual ~QYOp() {}
  virtual int getInputNum() const { return static_cast<int>(op_->Inputs().size()); }
  virtual int getOutputNum() const { return static_cast<int>(op_->Outputs().size()); }

  const std::unique_ptr<pd::OperatorBase>& getOp() const { return op_; }
  pd::Scope* getConstScope() { return const_scope_; }
  pd::Scope* getScope() { return scope_; }
  void setScope(pd::Scope* const_scope, pd::Scope* scope) {
    const_scope_ = const_scope;
    scope_ = scope;
  }
  // The name set is neither read nor changed.
  void addLayer(void* handle, std::unordered_set<std::string>& names);

 protected:
  virtual std::vector<int> addLayerInternal(void* handle) = 0;

  // The operator run again on the run scope as it stands.
  void runReference();
  // The name bound to a one-tensor slot (element `index` of its list); a
  // slot the operator lacks or leaves empty ends the process.
  const std::string& inputName(const std::string& slot, size_t index = 0) const;
  const std::string& outputName(const std::string& slot, size_t index = 0) const;
  // A variable of the weight scope is a constant, else it is looked up in
  // the run scope; one in neither ends the process naming it.
  const pd::LoDTensor& findInput(const std::string& name, bool* is_const = nullptr);
  // Outputs live in the run scope only.
  const pd::LoDTensor& findOutput(const std::string& name);
  // The framework's extents, each narrowed to int (an extent beyond int
  // ends the process).
  std::vector<int> shapeOf(const pd::LoDTensor& tensor) const;
  // The one input "X" and output "Out" of an elementwise operator, with
  // the input's extents and rank; the names are looked up in that order,
  // then the input.
  struct UnaryIO {
    const std::string& x;
    const std::string& out;
    std::vector<int> x_shape;
    int rank;
  };
  UnaryIO unaryIO();
  // The core's data type of a framework element type; a type without one
  // fails the converter's check, whose text is `what` ("CvtDtype(x_type,
  // &x_qy_type) == true"), at the converter's site.
  int coreDtype(int paddle_type, const char* what, Stop site) const;
  // What every converter returns.
  static std::vector<int> done() { return {16}; }

 private:
  const pd::LoDTensor& tensor_of(pd::Variable* var, const std::string& name) const;

  const std::unique_ptr<pd::OperatorBase>& op_;
  pd::Scope* const_scope_ = nullptr;
  pd::Scope* scope_ = nullptr;
};

}  // namespace qy

#endif  // QYPADDLE_FRAMEWORK_OP_H_
