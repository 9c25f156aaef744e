// The converter base: reads a node's inputs from the walker's value table,
// runs the node on the CPU for its reference outputs, folds nodes whose
// inputs are all constant, and otherwise lets the derived converter emit
// layers, each tagged with the node it comes from.
#ifndef QYNETP_FRAMEWORK_OP_H_
#define QYNETP_FRAMEWORK_OP_H_

#include <torch/script.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/data.h"
#include "qynn/framework/handle.h"
#include "qynn/framework/register.h"

namespace qy {

class QYNet;

// Adds `v` (a tensor, number or number list) as the net's constant `name`.
void addConstantValue(const std::string& name, const c10::IValue* v);

// A folded value `name` that a converted node (`reader`), or the net's
// output list (null), takes as a constant: refused when an int64 element
// of it is past the int32 range, naming the node that made it (else the
// reader).
void checkFoldedInt64(const std::string& name, const c10::IValue* v,
                      const torch::jit::Node* reader);

class QYOp {
 public:
  explicit QYOp(const torch::jit::Node& node);

  // Overridable views of the node, in this order.
  virtual bool isInputConstant(size_t i) const;
  virtual size_t getInputNum() const;
  virtual size_t getOutputNum() const;
  // A value other than `value` substitutes the input of the reference run;
  // the base releases it unless replaceValue made the table own it.
  virtual const c10::IValue* adjustInput(const c10::IValue* value, int i) const;
  // A value other than `value` is recorded instead of the reference output;
  // the framework's result stays under the name + "@hackout".
  virtual const c10::IValue* adjustOutput(const c10::IValue* value, int i) const;
  // Emits the node's layers; one flag word per output.
  virtual std::vector<int> addLayerInternal() = 0;
  virtual ~QYOp() = default;

  void setNet(QYNet* net);
  QYNet* getNet() const;
  static bool isDynamic();
  const torch::jit::Node& getNode() const { return *node_; }

  std::string getInputName(size_t i) const;
  std::string getOutputName(size_t i) const;
  std::string getInputTaggedName(size_t i) const;
  std::string getOutputTaggedName(size_t i) const;
  ValueInfo& getInputValue(size_t i) const;
  ValueInfo& getOutputValue(size_t i) const;
  c10::ArrayRef<int64_t> getInputShape(size_t i) const;
  c10::ArrayRef<int64_t> getOutputShape(size_t i) const;
  std::string getLayerName() const;
  std::string desc(const std::string& text) const;

  static ValueInfo& getValue(const std::string& tagged_name);
  static void replaceValue(const std::string& tagged_name, const c10::IValue* value);
  static void addList(const std::string& list, const std::vector<std::string>& names);
  static std::vector<std::string> getTensorNames(const std::string& list);

  void addConstant(size_t i);
  void tryAddConstant(size_t i);

  // The walker's call, once per node.
  void addLayer(void* handle, std::unordered_set<std::string>& outputs_left);
  // The conversion step of addLayer alone, on the values already in the
  // table: the flag words of the outputs. A converter's fatal line ends
  // naming the operator and the node.
  std::vector<int> convert();

  static int count_;
  static std::unordered_map<std::string, std::vector<std::string>> list_map_;

 private:
  // Makes each operand that PyTorch computes in another type than it has
  // that type first; the converter then reads the made one instead.
  void promoteOperands();

  struct Promoted {
    std::string name;
    std::unique_ptr<c10::IValue> value;
    ValueInfo info;
  };

  QYNet* net_ = nullptr;
  const torch::jit::Node* node_;
  // By input index, during convert() only.
  mutable std::unordered_map<size_t, Promoted> promoted_;
};

// Values that a converter flagged as computed but no layer produced, read
// as computed inputs by later nodes: unless the value is a net input, the
// compilation cannot go on. Ends the process naming the value and the node.
void checkComputedInputs(const std::unordered_map<std::string, qy::Data>& net_inputs);

// Whether every node the walker ran since the last reset gave the values the
// module's forward gives for the same inputs: no converter substituted an
// input or an output; no node draws random numbers, is an addmm (which the
// forward's first run splits into mm and add, rounding otherwise), makes an
// uninitialised tensor or has no schema to tell; and no node read a tensor
// whose storage an earlier node writes in place (the forward writes it, the
// node run a copy). The reset also starts the walk's record of folded
// values past int32 anew.
void resetForwardAgreement();
bool valuesAgreeWithForward();
// Whether a tensor of the values lies in a storage an earlier node wrote in
// place since the last reset.
bool readsWritten(const std::vector<c10::IValue>& values);


}  // namespace qy

#endif  // QYNETP_FRAMEWORK_OP_H_
