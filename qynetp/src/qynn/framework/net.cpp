/*
 * Walks a TorchScript graph and turns its nodes into layers on the compiler handle, while a static
 * value table shared by all walkers carries results to their readers. A graph walk makes view
 * writes functional, records list element names, registers the module, then runs nodes in order
 * until no net output is left to add. Calls recurse into a child walker whose names are prefixed
 * or renamed to the caller's; branches push a stack entry mapping outside names to inside ones.
 * Look-ups by graph name go through tagged() first; the static helpers that take a name expect it
 * already tagged.
 */
#include "qynn/framework/net.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "qycompiler_if_lite.h"
#include "qycompiler_if_shape.h"
#include "qynn/framework/fatal.h"
#include "qynn/framework/op.h"
#include "qynn/framework/util.h"
#include "qynn/framework/view_writes.h"
#include "qynn/framework/wrapper.h"

namespace qy {

std::unordered_map<std::string, ValueInfo> QYNet::vals_;
// Shared by all walkers and only ever counted up, so no two switch layers get the same output
// names.
int QYNet::switch_count_ = 0;
bool QYNet::release_ = false;
std::unordered_set<std::string> QYNet::net_outputs_;

namespace {

// A method's graph takes the module as input 0; a function's graph does not.
bool is_method_graph(const std::shared_ptr<torch::jit::Graph>& graph) {
  if (graph->inputs().empty()) return false;
  const auto cls = graph->inputs()[0]->type()->cast<c10::ClassType>();
  return cls != nullptr && cls->is_module();
}

// Takes a name that is already tagged, unlike getValue, which tags its argument itself; tagging
// twice would add the prefix a second time in a child walker.
ValueInfo& table_entry(const std::string& tagged_name) {
  auto* vals = QYNet::getValues();
  const auto it = vals->find(tagged_name);
  if (it == vals->end()) {
    QY_FATAL(Stop::net_value_existing_name) << "Check failed: isValueExisting(name) "
                                            << "Value info of " << tagged_name << " is not found.";
  }
  return it->second;
}

}  // namespace

// The root walker has an empty tag and leaves names bare. The first call made from it gets tag {0}
// and prefix "< 0 >", so a value x inside becomes "< 0 >x"; a call nested in that one starts with
// "< 0 0 >".
QYNet::QYNet(const std::vector<int>& tag) : tag_(tag) {
  if (tag_.empty()) return;
  prefix_ = "< ";
  for (int t : tag_) prefix_ += std::to_string(t) + " ";
  prefix_ += ">";
}

std::unordered_map<std::string, ValueInfo>* QYNet::getValues() { return &vals_; }

// Applies three steps in a fixed order: prefix, rename, branch map. Renames are keyed by the
// prefixed name and yield a name of the caller, which is not renamed again. Only the innermost
// branch's map is consulted, and in_branch = false skips it to get the name as seen outside the
// branch.
std::string QYNet::tagged(const std::string& name, bool in_branch) const {
  std::string r = tag_.empty() ? name : prefix_ + name;
  const auto renamed = rename_.find(r);
  if (renamed != rename_.end()) r = renamed->second;
  if (in_branch && !stack_.empty()) {
    const auto& names = stack_.back().names;
    const auto mapped = names.find(r);
    if (mapped != names.end()) r = mapped->second;
  }
  return r;
}

std::string QYNet::indent() const {
  if (tag_.empty()) return "";
  std::string s;
  for (int t : tag_) s += "<  " + std::to_string(t) + "  >";
  return s + " ";
}

bool QYNet::isValueExisting(const std::string& name) const { return vals_.count(tagged(name)) > 0; }

bool QYNet::isReady(const torch::jit::Node* node) const {
  std::string missing;
  for (size_t i = 0; i < node->inputs().size(); ++i) {
    if (!isValueExisting(input(node, i))) missing += std::to_string(i) + " ";
  }
  if (missing.empty()) return true;
  QY_INFO(Stop::net_inputs_not_ready) << "Input(s) " << missing << "is(are) not ready.";
  return false;
}

ValueInfo& QYNet::getValue(const std::string& name) const {
  const std::string t = tagged(name);
  const auto it = vals_.find(t);
  if (it == vals_.end()) {
    QY_FATAL(Stop::net_value_existing_name) << "Check failed: isValueExisting(name) "
                                            << "Value info of " << t << " is not found.";
  }
  return it->second;
}

// The first value stored under a name stays: emplace leaves an existing entry alone and the new
// IValue is deleted. The call takes over info.val in both cases, so the caller must not use that
// pointer afterwards.
void QYNet::setValue(const std::string& name, const ValueInfo& info) const {
  const auto inserted = vals_.emplace(tagged(name), info);
  if (!inserted.second) delete info.val;
}

void QYNet::setFlag(const std::string& name, int flags) const { getValue(name).flags = flags; }

namespace {
// The net inputs' tensors (their storage is shared by every later reader).
std::vector<std::pair<std::string, c10::IValue>>& net_inputs() {
  static std::vector<std::pair<std::string, c10::IValue>> inputs;
  return inputs;
}
}  // namespace

// Unlike setValue this replaces an earlier entry, freeing its value. Tensors are also kept in
// net_inputs(), whose reference keeps the tensor object alive, so its address cannot be reused by
// another tensor and netInputOf can compare addresses.
void QYNet::addInput(const std::string& name, const c10::IValue& value) {
  ValueInfo& e = vals_[tagged(name)];
  delete e.val;
  e = ValueInfo{kValueArgument, new c10::IValue(value)};
  if (value.isTensor()) net_inputs().emplace_back(name, value);
}

std::string QYNet::netInputOf(const c10::IValue& value) {
  if (!value.isTensor()) return std::string();
  for (const auto& in : net_inputs()) {
    // Compares the tensor object, not its storage: a view of an input is a different object and
    // does not match.
    if (in.second.toTensor().unsafeGetTensorImpl() == value.toTensor().unsafeGetTensorImpl())
      return in.first;
  }
  return std::string();
}

// Stores the pointer itself, without a copy, and stops on a name already present, where setValue
// would silently keep the old value.
void QYNet::addResource(const std::string& name, const c10::IValue* value) const {
  if (vals_.count(tagged(name)) != 0) {
    QY_FATAL(Stop::net_value_tagged_twice) << "Check failed: vals_.count(tagged(name)) == 0 ";
  }
  vals_[tagged(name)] = ValueInfo{kValueResource, const_cast<c10::IValue*>(value)};
}

// Takes effect once per name: the "@qyreplace" entry holds a copy of the new value and also marks
// the name as done, so a later call returns early. The replaced entry moves to "@qykeepref", which
// keeps the old value alive for whoever still points at it.
void QYNet::replaceValue(const std::string& name, const c10::IValue* value) {
  if (vals_.count(name) == 0)
    QY_FATAL(Stop::net_value_missing) << "Check failed: vals_.count(name) > 0 ";
  if (vals_.count(name + "@qyreplace") > 0) return;
  // This reference stays valid across the insertions below, because an unordered_map that rehashes
  // invalidates iterators but not references to its elements.
  ValueInfo& e = vals_.at(name);
  vals_[name + "@qyreplace"] = ValueInfo{e.flags, new c10::IValue(*value)};
  if (e.val == value) return;
  if (vals_.count(name + "@qykeepref") != 0) {
    QY_FATAL(Stop::net_keepref_twice) << "Check failed: vals_.count(name + \"@qykeepref\") == 0 ";
  }
  vals_[name + "@qykeepref"] = e;
  e.val = const_cast<c10::IValue*>(value);
}

// Does nothing for a name that is not a pending output, so callers may pass any name they produce.
// Erasing the name afterwards means each output gets one output layer, and the emptied set is what
// ends the graph walk.
void QYNet::checkOutput(void* handle, const std::string& name,
                        std::unordered_set<std::string>& outputs_left) {
  if (outputs_left.count(name) == 0) return;
  // A folded output (every input of its node constant) has no producer:
  // it becomes a constant of the net, which the compile then computes; a
  // number (int, float, bool) a constant of no axes.
  const auto folded = vals_.find(name);
  const auto is_value = [](const c10::IValue* v) {
    return v != nullptr && (v->isTensor() || v->isInt() || v->isDouble() || v->isBool());
  };
  if (handle != nullptr && folded != vals_.end() && isConstant(folded->second.flags) &&
      is_value(folded->second.val) &&
      !qy_has_tensor(handle, name.c_str())) {
    checkFoldedInt64(name, folded->second.val, nullptr);
    addConstantValue(name, folded->second.val);
  }
  add_output_layer_v2(handle, name.c_str());
  outputs_left.erase(name);
}

// Records a value made inside the current branch as its own inside name. addBlockName then finds
// it in the map and adds no switch layer for it. Outside any branch there is nothing to record.
void QYNet::mapBlock(std::vector<IfBlockInfo>& stack, const std::string& name) {
  if (stack.empty()) return;
  auto& map = stack.back().names;
  if (map.count(name) != 0)
    QY_FATAL(Stop::net_name_mapped_twice) << "Check failed: map.count(name) == 0 ";
  map[name] = name;
}

// Brings an outside value into the current branch through a switch layer, once per branch and
// name. With condition c, value x and counter 0 the layer's outputs are "c@sf@x@0" and "c@st@x@0";
// the true branch reads the second. If the false branch reads x too, it gets its own layer,
// numbered 1.
void QYNet::addBlockName(void* handle, const std::string& name) {
  const std::string t = tagged(name, false);
  if (stack_.empty() || stack_.back().names.count(t) > 0) return;
  IfBlockInfo& b = stack_.back();
  const std::string n = std::to_string(switch_count_);
  const std::string st = b.cond + "@st@" + t + "@" + n;
  const std::string sf = b.cond + "@sf@" + t + "@" + n;
  const std::string& mapped = b.branch != 0 ? sf : st;
  b.names[t] = mapped;
  const ValueInfo& src = table_entry(t);
  ValueInfo& dst = vals_[mapped];
  delete dst.val;
  // The inside name gets its own copy of the IValue, since each table entry deletes the value it
  // holds.
  dst = ValueInfo{src.flags, new c10::IValue(*src.val)};
  qy_add_switch_layer(handle, b.cond.c_str(), t.c_str(), sf.c_str(), st.c_str());
  ++switch_count_;
}

void QYNet::run(void* handle, const torch::jit::Module& module,
                const std::shared_ptr<torch::jit::Graph>& graph,
                std::unordered_set<std::string>& outputs_left) {
  // Writes into views reach their base's later readers only once they are
  // made functional.
  functionalizeViewWrites(graph);
  // This pass comes before any node is converted because the names of a list's elements can come
  // from a later node: the op that makes the list runs before the ListUnpack that names its items.
  for (const torch::jit::Node* node : graph->block()->nodes()) {
    const auto kind = node->kind();
    if (kind == c10::prim::ListConstruct) {
      std::vector<std::string> names;
      for (size_t i = 0; i < node->inputs().size(); ++i) names.push_back(tagged(input(node, i)));
      QYOp::addList(tagged(output(node, 0)), names);
    } else if (kind == c10::prim::ListUnpack) {
      // A list the caller built keeps its elements' names: the unpack
      // copies them to its outputs.
      if (QYOp::list_map_.count(tagged(input(node, 0))) != 0) continue;
      std::vector<std::string> names;
      for (size_t i = 0; i < node->outputs().size(); ++i) names.push_back(tagged(output(node, i)));
      QYOp::addList(tagged(input(node, 0)), names);
    }
  }
  // Only a method's graph has the module as input 0. It is stored under this walker's own prefix,
  // and addResource stops on a second entry of that name, so each walk of a method needs a fresh
  // tag.
  if (is_method_graph(graph)) {
    addResource(input(graph, 0), new c10::IValue(module._ivalue()));
  }
  release_after_.clear();
  // Only the root walker sees the full set of outputs; by the time a child runs, some may already
  // be erased. The copy must be made before planReleases, which reads it.
  if (tag_.empty()) net_outputs_ = outputs_left;
  if (release_) planReleases(graph);
  for (const torch::jit::Node* node : graph->block()->nodes()) {
    // The walk ends as soon as the last net output has its layer, so nodes that follow are not
    // converted.
    if (outputs_left.empty()) break;
    run(handle, module, graph, node, outputs_left);
    releaseAfter(node);
  }
  release_after_.clear();
}

void QYNet::setReleaseReadValues(bool release) { release_ = release; }

bool QYNet::isLastReader(const torch::jit::Node* node, const torch::jit::Value* value) const {
  const auto it = release_after_.find(node);
  return it != release_after_.end() &&
         std::find(it->second.begin(), it->second.end(), value) != it->second.end();
}

// Numbers the nodes of the top block, then finds for each candidate tensor the reader with the
// highest position. A tensor made at position 3 and read at 5 and 8 is listed under the node at 8.
void QYNet::planReleases(const std::shared_ptr<torch::jit::Graph>& graph) {
  const torch::jit::Block* top = graph->block();
  const auto plain_kind = [](const torch::jit::Node* n) {
    return n->kind().is_aten() || isMethodCall(n) || isFunctionCall(n);
  };
  std::unordered_map<const torch::jit::Node*, size_t> position;
  for (const torch::jit::Node* n : top->nodes()) position.emplace(n, position.size());
  const auto plan = [&](const torch::jit::Value* v, const torch::jit::Node* last) {
    if (v->type()->kind() != c10::TypeKind::TensorType ||
        net_outputs_.count(tagged(v->debugName())) != 0)
      return;
    for (const torch::jit::Use& u : v->uses()) {
      const torch::jit::Node* user = u.user;
      // One reader of another kind, or inside a nested block, keeps the value for good. The
      // graph's return node is such a reader, so whatever the graph returns is not dropped.
      if (user->owningBlock() != top || !plain_kind(user)) return;
      if (last == nullptr || position.at(user) > position.at(last)) last = user;
    }
    // An operator's output starts with its own node as the last one, so an output nobody reads
    // goes right after it is made. A handed argument starts with null and, if the callee never
    // reads it, is left to the caller.
    if (last != nullptr) release_after_[last].push_back(v);
  };
  for (const torch::jit::Value* v : graph->inputs()) {
    if (handed_.count(v) != 0) plan(v, nullptr);
  }
  for (const torch::jit::Node* n : top->nodes()) {
    if (!plain_kind(n)) continue;
    for (const torch::jit::Value* v : n->outputs()) plan(v, n);
  }
}

void QYNet::releaseAfter(const torch::jit::Node* node) {
  const auto it = release_after_.find(node);
  if (it == release_after_.end()) return;
  for (const torch::jit::Value* v : it->second) {
    const auto e = vals_.find(tagged(v->debugName()));
    // The entry may be gone already: a callee that was handed this argument erases it under the
    // caller's name after its own last reader.
    if (e == vals_.end()) continue;
    delete e->second.val;
    vals_.erase(e);
  }
}

void QYNet::run(void* handle, const torch::jit::Module& module,
                const std::shared_ptr<torch::jit::Graph>& graph, const torch::jit::Node* node,
                std::unordered_set<std::string>& outputs_left) {
  dumpNode(node, indent(), "", true);
  // Attribute reads on the module are resolved here, ahead of the readiness check, and produce a
  // table entry instead of a layer.
  if (is_method_graph(graph) && isResource(input(graph, 0), node)) {
    c10::IValue value;
    try {
      value = getAttr(module, node);
    } catch (const std::exception& e) {
      exitOnFrameworkError("node " + getNodeName(node), e);
    }
    addResource(output(node, 0), new c10::IValue(std::move(value)));
    return;
  }
  if (!isReady(node)) QY_FATAL(Stop::net_ready_node) << "Check failed: isReady(node) ";

  const auto kind = node->kind();
  if (isMethodCall(node)) {
    const c10::IValue* callee = getValue(input(node, 0)).val;
    if (!callee->isModule()) {
      QY_FATAL(Stop::net_call_method_module)
          << "Check failed: callee->isModule() prim::CallMethod on a value "
          << "that is not a module, at node " << getNodeName(node);
    }
    const torch::jit::Module sub(callee->toObject());
    std::shared_ptr<torch::jit::Graph> g;
    try {
      g = getGraph(sub, node);
    } catch (const std::exception& e) {
      exitOnFrameworkError("node " + getNodeName(node), e);
    }
    // A method's graph and its call node both have the module at input 0, so arguments start at 1
    // on both sides: first 1, offset 0.
    runCall(handle, sub, g, graph, node, outputs_left, 1, 0);
  } else if (isFunctionCall(node)) {
    const c10::IValue* fn = getValue(input(node, 0)).val;
    if (!fn->isInt()) {
      QY_FATAL(Stop::net_call_function_constant)
          << "Check failed: fn->isInt() prim::CallFunction without a "
          << "function address, at node " << getNodeName(node);
    }
    // The function's address travels through the table as an integer value of the call's first
    // input.
    auto* function = reinterpret_cast<torch::jit::Function*>(static_cast<intptr_t>(fn->toInt()));
    // The call node has the function at input 0 but the function's graph does not, so callee input
    // 0 is node input 1: first 0, offset 1.
    runCall(handle, module, torch::jit::toGraphFunction(*function).graph(), graph, node,
            outputs_left, 0, 1);
  } else if (isLoop(node)) {
    QY_FATAL(Stop::net_loop_unsupported)
        << "prim::Loop is not supported, at node " << getNodeName(node);
  } else if (isIf(node)) {
    runIfNode(handle, module, graph, node, outputs_left);
  } else {
    if (isUnfollowedWrite(node)) {
      exitWithError("node " + getNodeName(node),
                    std::string(kind.toQualString()) +
                        " writes in place into a tensor that other values of the net share "
                        "and read after it (a view, reshape or chunk of it, or its base): such a "
                        "write is not converted");
    }
    std::shared_ptr<QYOp> op(getOp(node));
    if (op == nullptr) {
      QY_FATAL(Stop::net_unsupported_op)
          << "Unsupported op " << kind.toQualString() << ", at node " << getNodeName(node);
    }
    op->setNet(this);
    op->addLayer(handle, outputs_left);
    if (kind == c10::prim::DictConstruct) {
      // Inputs alternate key, value, so the step is two. A dictionary's entries are net outputs
      // under their keys, and they can be checked only after the op has run.
      for (size_t i = 0; i + 1 < node->inputs().size(); i += 2) {
        checkOutput(handle, tagged(dictKey(node, i)), outputs_left);
      }
    }
  }
}

void QYNet::runIfNode(void* handle, const torch::jit::Module& module,
                      const std::shared_ptr<torch::jit::Graph>& graph, const torch::jit::Node* node,
                      std::unordered_set<std::string>& outputs_left) {
  const ValueInfo& cond = getValue(input(node, 0));
  if (!cond.val->isBool()) {
    QY_FATAL(Stop::net_if_condition_bool)
        << "Check failed: cond.val->isBool() prim::If on a condition that "
        << "is not a bool, at node " << getNodeName(node);
  }
  // For a computed condition this is merely its value for the inputs at hand: both branches are
  // still walked, and it only decides whose value stands for the result.
  const bool c = cond.val->toBool();

  if (isConstant(cond.flags)) {
    // Only the taken block: the other one may raise (an argument check of a
    // scripted module) or read what this net does not have.
    const torch::jit::Block* block = node->blocks()[c ? 0 : 1];
    // No stack entry is pushed here, so the block's nodes are named as if they stood in the
    // enclosing block, and no switch layers arise from this prim::If.
    for (const torch::jit::Node* n : block->nodes()) run(handle, module, graph, n, outputs_left);
    for (size_t j = 0; j < node->outputs().size(); ++j) {
      takeBlockOutput(handle, graph, node, block, j, outputs_left);
    }
    return;
  }

  if (node->outputs().empty()) {
    QY_FATAL(Stop::net_if_computed_no_output)
        << "prim::If without outputs on a condition computed from the input is not supported "
        << "(its branches only raise or write in place, which no layer can select), at node "
        << getNodeName(node);
  }
  if (node->outputs().size() != 1) {
    QY_FATAL(Stop::net_if_one_output) << "Check failed: node->outputs().size() == 1 ";
  }
  const std::vector<std::string> nnames = unpackNames(graph, output(node, 0));
  // Both branches are walked in full, one after the other, each with its own stack entry; the
  // names they return are already tagged and pair up by position.
  const std::vector<std::string> r0 = runIf(handle, module, graph, node, outputs_left, 0);
  const std::vector<std::string> r1 = runIf(handle, module, graph, node, outputs_left, 1);
  if (r0.size() != r1.size()) {
    QY_FATAL(Stop::net_onames0_eq_onames1) << "Check failed: onames0.size() == onames1.size() ";
  }
  if (r0.size() != nnames.size()) {
    QY_FATAL(Stop::net_onames0_eq_nnames) << "Check failed: onames0.size() == nnames.size() ";
  }
  for (size_t j = 0; j < nnames.size(); ++j) {
    const std::string& taken = c ? r0[j] : r1[j];
    const std::string& other = c ? r1[j] : r0[j];
    const std::string m = tagged(nnames[j], true);
    addMerge({taken, other}, m);
    checkOutput(handle, m, outputs_left);
    const ValueInfo& t = table_entry(taken);
    setValue(nnames[j], ValueInfo{t.flags, new c10::IValue(*t.val)});
    // Both runIf calls have popped their entries, so the top of the stack is now the enclosing
    // branch, if there is one, and the merged value counts as made inside it.
    mapBlock(stack_, m);
  }
}

void QYNet::takeBlockOutput(void* handle, const std::shared_ptr<torch::jit::Graph>& graph,
                            const torch::jit::Node* node, const torch::jit::Block* block,
                            size_t j, std::unordered_set<std::string>& outputs_left) {
  const std::vector<std::string> nnames = unpackNames(graph, output(node, j));
  std::vector<std::string> bnames;
  unpackNames(block, output(block, j), bnames);
  if (nnames.size() != bnames.size()) {
    // A value that is no tensor (a list of sizes) goes out whole.
    const ValueInfo& whole = table_entry(tagged(output(block, j), true));
    if (whole.val != nullptr && !whole.val->isTensor() && nnames.size() == 1) {
      setValue(output(node, j), ValueInfo{whole.flags, new c10::IValue(*whole.val)});
      mapBlock(stack_, tagged(output(node, j), true));
      return;
    }
    QY_FATAL(Stop::net_nnames_eq_bnames) << "Check failed: nnames.size() == bnames.size() ";
  }
  for (size_t k = 0; k < nnames.size(); ++k) {
    const std::string q = tagged(nnames[k], true);
    const std::string u = tagged(bnames[k], true);
    const ValueInfo& e = table_entry(u);
    // A constant needs no layer here: its value passes to the new name through the table alone.
    if (!isConstant(e.flags)) qy_add_identity_layer(handle, u.c_str(), q.c_str());
    checkOutput(handle, q, outputs_left);
    setValue(nnames[k], ValueInfo{e.flags, new c10::IValue(*e.val)});
    mapBlock(stack_, q);
  }
}

std::vector<std::string> QYNet::runIf(void* handle, const torch::jit::Module& module,
                                      const std::shared_ptr<torch::jit::Graph>& graph,
                                      const torch::jit::Node* node,
                                      std::unordered_set<std::string>& outputs_left,
                                      size_t branch) {
  IfBlockInfo info;
  info.branch = static_cast<int32_t>(branch);
  // Taken before the push, so that in a nested prim::If the condition's name is still resolved
  // against the enclosing branch.
  info.cond = tagged(input(node, 0), true);
  stack_.push_back(std::move(info));
  const torch::jit::Block* block = node->blocks()[branch != 0 ? 1 : 0];
  if (block->outputs().size() != 1) {
    QY_FATAL(Stop::net_block_one_output) << "Check failed: block->outputs().size() == 1 ";
  }
  for (const torch::jit::Node* n : block->nodes()) run(handle, module, graph, n, outputs_left);
  run(handle, module, graph, block->return_node(), outputs_left);
  std::vector<std::string> names;
  unpackNames(block, output(block, 0), names);
  // The names must be resolved before the pop, which discards the map from outside to inside
  // names.
  for (std::string& n : names) n = tagged(n, true);
  stack_.pop_back();
  return names;
}

// Callee input i corresponds to node input offset + i, from first on. Arguments and results are
// tied together by renaming the callee's values to the caller's tagged names, so most need no
// extra layer. What renaming cannot express, an argument returned as is or one value returned
// twice, is queued in copies and done after the child has run.
void QYNet::runCall(void* handle, const torch::jit::Module& module,
                    const std::shared_ptr<torch::jit::Graph>& callee,
                    const std::shared_ptr<torch::jit::Graph>& caller, const torch::jit::Node* node,
                    std::unordered_set<std::string>& outputs_left, size_t first, size_t offset) {
  const std::string written = argumentReadAfterWrite(callee, node, first, offset);
  if (!written.empty()) {
    exitWithError("node " + getNodeName(node),
                  "the called graph writes in place into its argument " + written +
                      ", which the net reads after the call: such a write is not converted");
  }
  std::vector<int> tag = tag_;
  // The child joins children_ only at the end, so the size now is the number of calls already
  // finished by this walker, and sibling calls get 0, 1, 2 in turn.
  tag.push_back(static_cast<int>(children_.size()));
  auto child = std::make_shared<QYNet>(tag);
  // The child's own prefixed name of a callee value, before any renaming.
  std::string prefix = "< ";
  for (int t : tag) prefix += std::to_string(t) + " ";
  prefix += ">";
  const auto prefixed = [&](const std::string& g) { return prefix + g; };

  for (size_t i = first; i < callee->inputs().size(); ++i) {
    const std::string nname = input(node, offset + i);
    // The child starts with an empty branch stack, so the caller's branch mapping has to be part
    // of the name it is given.
    child->rename_[prefixed(input(callee, i))] = tagged(nname, true);
    // A list goes in under the caller's name: its value (a number list) or
    // its recorded element names (a tensor list) are the caller's.
    if (getValue(nname).val->isTuple()) {
      QY_FATAL(Stop::net_subnet_tuple_argument)
          << "Check failed: !getValue(nname).val->isTuple() a tuple argument "
          << "of a called function or method is not supported, at node " << getNodeName(node);
    }
  }

  // The caller's name of each argument, by the callee's: an argument the
  // callee returns keeps its own name inside the callee, and the caller's
  // output takes its value after the call.
  std::unordered_map<std::string, std::string> argument_of;
  for (size_t i = first; i < callee->inputs().size(); ++i) {
    argument_of.emplace(input(callee, i), input(node, offset + i));
  }
  std::vector<std::pair<std::string, std::string>> copies;
  std::unordered_set<std::string> returned_arguments;
  for (size_t j = 0; j < callee->outputs().size(); ++j) {
    const std::string a = output(node, j);
    const std::string g = output(callee, j);
    // An argument already has a rename to the caller's name for it, which must not be overwritten
    // by the name of the output.
    if (argument_of.count(g) == 0) child->rename_[prefixed(g)] = tagged(a, true);
    std::vector<std::string> nn = unpackNames(caller, a);
    const std::vector<std::string> gn = unpackNames(callee, g);
    // The caller may name fewer items than the callee returns. If it indexes only items 0 and 1 of
    // three, nn grows from {x, y} to {x, y, ""}, and the empty name marks an item to skip.
    if (nn.size() != gn.size()) {
      // A tuple the caller never takes apart has no caller names for its items.
      if (nn.size() > gn.size() || (nn.size() == 1 && nn[0] == a)) {
        QY_FATAL(Stop::net_nnames_eq_gnames)
            << "Check failed: nnames.size() == gnames.size() a tuple returned by a called "
            << "function is supported only when the caller unpacks or indexes it, at node "
            << getNodeName(node);
      }
      // Items past the last one the caller indexes are not read.
      nn.resize(gn.size());
    }
    // Indexing names the items of the outer tuple only; they line up with the
    // callee's names only when no item is itself a tuple.
    const auto tuple = node->outputs().at(j)->type()->cast<c10::TupleType>();
    // A result ((p, q), r) has two elements but three callee names, so it is not flat, and a gap
    // in the caller's names could then not be matched by position.
    const bool flat = tuple != nullptr && tuple->elements().size() == gn.size();
    if (!flat && std::find(nn.begin(), nn.end(), std::string()) != nn.end()) {
      QY_FATAL(Stop::net_nnames_eq_gnames)
          << "Check failed: nnames.size() == gnames.size() a nested tuple returned by a called "
          << "function is supported only when the caller unpacks all of it, at node "
          << getNodeName(node);
    }
    for (size_t k = 0; k < gn.size(); ++k) {
      // An item the caller does not read keeps the callee's own name.
      if (nn[k].empty()) continue;
      const auto argument = argument_of.find(gn[k]);
      if (argument != argument_of.end()) {
        // An output the caller never reads needs no value.
        if (node->outputs().at(j)->uses().empty()) continue;
        copies.emplace_back(argument->second, nn[k]);
        returned_arguments.insert(nn[k]);
        continue;
      }
      QY_INFO(Stop::net_subnet_output_mapping)
          << "Subnet output mapping: " << child->tagged(gn[k], true) << " -> "
          << tagged(nn[k], true);
      size_t earlier = k;
      // One callee value can have only one rename. If the callee returns (t, t) into x and y, t is
      // renamed to x, and the second position finds the earlier one and queues a copy from x to y.
      for (size_t e = 0; e < k; ++e) {
        if (gn[e] == gn[k] && !nn[e].empty()) {
          earlier = e;
          break;
        }
      }
      if (earlier == k) {
        child->rename_[prefixed(gn[k])] = tagged(nn[k], true);
      } else {
        copies.emplace_back(nn[earlier], nn[k]);
      }
    }
  }

  // An argument this walk drops after the call, passed once, is the
  // callee's to drop after its own last reader.
  if (release_) {
    for (size_t i = first; i < callee->inputs().size(); ++i) {
      const torch::jit::Value* given = node->inputs().at(offset + i);
      // An argument passed twice stays with the caller: two callee inputs would share one table
      // entry, and dropping it after the last reader of one could take it from the other.
      if (isLastReader(node, given) &&
          std::count(node->inputs().begin(), node->inputs().end(), given) == 1)
        child->handed_.insert(callee->inputs()[i]);
    }
  }
  child->run(handle, module, callee, outputs_left);

  // Runs after the child because the sources of duplicated results exist only then. Both names are
  // the caller's, so they are tagged by this walker.
  for (const auto& copy : copies) {
    const std::string from = tagged(copy.first, true);
    const std::string to = tagged(copy.second, true);
    const auto it = vals_.find(from);
    // A constant argument has no tensor in the net until a reader adds it.
    const bool constant_argument = returned_arguments.count(copy.second) != 0 &&
                                   it != vals_.end() && isConstant(it->second.flags);
    if (!constant_argument) qy_add_identity_layer(handle, from.c_str(), to.c_str());
    // The later position carries the same value, so readers of it are ready.
    if (it != vals_.end())
      setValue(copy.second, ValueInfo{it->second.flags, new c10::IValue(*it->second.val)});
    checkOutput(handle, to, outputs_left);
  }
  children_.push_back(child);
}

}  // namespace qy
