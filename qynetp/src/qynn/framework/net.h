// The TorchScript graph walker: walks a graph node by node, keeps the
// process-wide value table, walks called methods and functions in child
// walkers under their own name prefixes and turns prim::If into switch and
// merge layers.
#ifndef QYNETP_FRAMEWORK_NET_H_
#define QYNETP_FRAMEWORK_NET_H_

#include <torch/script.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "qynn/framework/handle.h"

namespace qy {

class QYNet {
 public:
  // One branch of a prim::If being walked.
  struct IfBlockInfo {
    int32_t branch = 0;  // 0: the block taken when the condition is true
    std::string cond;    // the condition's tagged name
    std::unordered_map<std::string, std::string> names;  // outside name -> name inside
  };

  explicit QYNet(const std::vector<int>& tag);
  virtual ~QYNet() = default;

  void addInput(const std::string& name, const c10::IValue& value);
  void run(void* handle, const torch::jit::Module& module,
           const std::shared_ptr<torch::jit::Graph>& graph,
           std::unordered_set<std::string>& outputs_left);
  void run(void* handle, const torch::jit::Module& module,
           const std::shared_ptr<torch::jit::Graph>& graph, const torch::jit::Node* node,
           std::unordered_set<std::string>& outputs_left);
  void runCall(void* handle, const torch::jit::Module& module,
               const std::shared_ptr<torch::jit::Graph>& callee,
               const std::shared_ptr<torch::jit::Graph>& caller, const torch::jit::Node* node,
               std::unordered_set<std::string>& outputs_left, size_t first, size_t offset);
  std::vector<std::string> runIf(void* handle, const torch::jit::Module& module,
                                 const std::shared_ptr<torch::jit::Graph>& graph,
                                 const torch::jit::Node* node,
                                 std::unordered_set<std::string>& outputs_left, size_t branch);

  std::string tagged(const std::string& name, bool in_branch = true) const;
  std::string indent() const;
  bool isValueExisting(const std::string& name) const;
  bool isReady(const torch::jit::Node* node) const;
  ValueInfo& getValue(const std::string& name) const;
  void setValue(const std::string& name, const ValueInfo& info) const;
  void setFlag(const std::string& name, int flags) const;
  void addResource(const std::string& name, const c10::IValue* value) const;
  void addBlockName(void* handle, const std::string& name);
  std::vector<IfBlockInfo>& branchStack() { return stack_; }

  static std::unordered_map<std::string, ValueInfo>* getValues();
  // The name of the net input whose tensor `value` is, or empty: a node
  // that refuses a net input's shape names the input and --shapes.
  static std::string netInputOf(const c10::IValue& value);
  static void replaceValue(const std::string& tagged_name, const c10::IValue* value);
  static void checkOutput(void* handle, const std::string& name,
                          std::unordered_set<std::string>& outputs_left);
  static void mapBlock(std::vector<IfBlockInfo>& stack, const std::string& name);

  // A plain compile keeps no reference for the check: the walk drops each
  // value once its last reader has run, so later values reuse its pages.
  static void setReleaseReadValues(bool release);
  // Whether the walk drops `value` right after `node` runs.
  bool isLastReader(const torch::jit::Node* node, const torch::jit::Value* value) const;

 private:
  // Which values the walk of `graph` drops after which node: tensors made by
  // an operator or a call (or handed to this callee) whose every reader is an
  // operator or a call of the graph's own block, none of them a net output.
  // Lists, tuples, branches and the return read values by name later, so
  // what they read stays.
  void planReleases(const std::shared_ptr<torch::jit::Graph>& graph);
  void releaseAfter(const torch::jit::Node* node);
  void runIfNode(void* handle, const torch::jit::Module& module,
                 const std::shared_ptr<torch::jit::Graph>& graph, const torch::jit::Node* node,
                 std::unordered_set<std::string>& outputs_left);
  // Output j of a prim::If on a constant condition takes the walked block's
  // output j.
  void takeBlockOutput(void* handle, const std::shared_ptr<torch::jit::Graph>& graph,
                       const torch::jit::Node* node, const torch::jit::Block* block, size_t j,
                       std::unordered_set<std::string>& outputs_left);

  std::vector<int> tag_;
  // "< t0 t1 ... >", the start of each tagged name (built once, not per lookup).
  std::string prefix_;
  std::vector<std::shared_ptr<QYNet>> children_;
  std::unordered_map<std::string, std::string> rename_;
  std::vector<IfBlockInfo> stack_;
  std::unordered_map<const torch::jit::Node*, std::vector<const torch::jit::Value*>> release_after_;

  // The callee's arguments that the caller drops after the call, read once.
  std::unordered_set<const torch::jit::Value*> handed_;

  static bool release_;
  static std::unordered_set<std::string> net_outputs_;
  static std::unordered_map<std::string, ValueInfo> vals_;
  static int switch_count_;
};

}  // namespace qy

#endif  // QYNETP_FRAMEWORK_NET_H_
