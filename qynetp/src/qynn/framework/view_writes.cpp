#include "qynn/framework/view_writes.h"

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <torch/csrc/jit/api/function_impl.h>

#include "qynn/framework/register.h"
#include "qynn/framework/util.h"

namespace qy {

namespace {

using torch::jit::Graph;
using torch::jit::Node;
using torch::jit::Value;

std::string kindOf(const Node* n) { return n->kind().toQualString(); }

bool isOneOf(const Node* n, const std::unordered_set<std::string>& kinds) {
  return kinds.count(kindOf(n)) != 0;
}

// The views a write is scattered back through.
const std::unordered_set<std::string> kChainViews = {"aten::select", "aten::slice"};

// Views of input 0 that are views whatever the strides, so that making one
// again from a written base gives what PyTorch's reader sees.
const std::unordered_set<std::string> kReplayableViews = {
    "aten::select",    "aten::slice",   "aten::view",     "aten::transpose", "aten::permute",
    "aten::unsqueeze", "aten::squeeze", "aten::narrow",   "aten::t",         "aten::expand",
    "aten::expand_as", "aten::view_as", "aten::detach",   "aten::alias",     "aten::unflatten",
    "aten::movedim",   "aten::numpy_T", "aten::diagonal", "aten::unfold"};

// Results that are views of input 0 only for some strides: whether the
// write reaches them is not known from the graph.
const std::unordered_set<std::string> kMaybeViews = {"aten::reshape", "aten::reshape_as",
                                                     "aten::contiguous", "aten::flatten"};

// Views handed out through a list of parts.
const std::unordered_set<std::string> kListViews = {"aten::chunk",        "aten::split",
                                                    "aten::unbind",       "aten::split_with_sizes",
                                                    "aten::tensor_split", "prim::ConstantChunk"};

// Whether `n`'s outputs share storage with its input 0; a list unpack does
// when its list comes from a list view.
bool isAliasing(const Node* n) {
  if (isOneOf(n, kReplayableViews) || isOneOf(n, kMaybeViews) || isOneOf(n, kListViews)) {
    return true;
  }
  return kindOf(n) == "prim::ListUnpack" && isOneOf(n->input(0)->node(), kListViews);
}

// The list a list view hands its parts out in (none for prim::ConstantChunk,
// whose parts are its outputs).
Value* partList(Node* n) {
  if (!isOneOf(n, kListViews) || n->outputs().size() != 1) return nullptr;
  Value* out = n->outputs()[0];
  return out->type()->cast<c10::ListType>() != nullptr ? out : nullptr;
}

// The value an aliasing node views.
Value* viewed(const Node* n) {
  if (kindOf(n) == "prim::ListUnpack") return n->input(0)->node()->input(0);
  return n->input(0);
}

bool usedAfter(const Value* v, const Node* point) {
  for (const torch::jit::Use& u : v->uses()) {
    if (u.user != point && u.user->isAfter(point)) return true;
  }
  return false;
}

// Every value that shares storage with `v` through the aliasing nodes
// before `write`, `v` included, in the order they were made.
void aliasesOf(Value* v, const Node* write, std::vector<Value*>& out) {
  out.push_back(v);
  for (const torch::jit::Use& u : v->uses()) {
    Node* user = u.user;
    if (!user->isBefore(write) || u.offset != 0 || !isAliasing(user)) continue;
    if (Value* list = partList(user)) {
      // The parts come out of the list's unpack.
      for (const torch::jit::Use& lu : list->uses()) {
        if (kindOf(lu.user) != "prim::ListUnpack" || !lu.user->isBefore(write)) continue;
        for (Value* part : lu.user->outputs()) aliasesOf(part, write, out);
      }
      continue;
    }
    for (Value* o : user->outputs()) aliasesOf(o, write, out);
  }
}

// Whether a value or one of the views made from it before `write` is read
// after it (the views the pass makes again).
bool neededAfter(Value* v, const Node* write) {
  if (usedAfter(v, write)) return true;
  for (const torch::jit::Use& u : v->uses()) {
    if (u.user->isBefore(write) && u.offset == 0 && isAliasing(u.user)) {
      for (Value* o : u.user->outputs()) {
        if (neededAfter(o, write)) return true;
      }
      if (Value* list = partList(u.user)) {
        if (usedAfter(list, write)) return true;
      }
    }
  }
  return false;
}

// Whether the views of `base` read after `write` can be made again; those
// to make go to `replay`, each after the view it is made from.
bool viewsReplayable(Value* base, const Node* write, std::vector<Node*>& replay) {
  for (const torch::jit::Use& u : base->uses()) {
    Node* user = u.user;
    if (!user->isBefore(write) || u.offset != 0 || !isAliasing(user)) continue;
    bool needed = false;
    for (Value* o : user->outputs()) needed = needed || neededAfter(o, write);
    if (Value* list = partList(user)) needed = needed || neededAfter(list, write);
    if (!needed) continue;
    if (!isOneOf(user, kReplayableViews)) return false;
    replay.push_back(user);
    if (!viewsReplayable(user->output(), write, replay)) return false;
  }
  return true;
}

// The out-of-place operator of an in-place one (aten::add_ -> aten::add),
// when the front end converts it; copy_ and fill_ are written by hand.
c10::optional<c10::Symbol> outOfPlace(const Node* n) {
  const std::string k = kindOf(n);
  if (k.size() < 2 || k.back() != '_' || k.compare(0, 6, "aten::") != 0) return c10::nullopt;
  const std::string plain = k.substr(0, k.size() - 1);
  if (getOpMap()->count(plain) == 0) return c10::nullopt;
  return c10::Symbol::fromQualString(plain);
}

class WriteRewriter {
 public:
  WriteRewriter(Graph& graph, Node* write) : graph_(graph), write_(write) {}

  // False (and the graph unchanged) when the write cannot be followed.
  bool rewrite() {
    const std::string kind = kindOf(write_);
    const bool copyLike = kind == "aten::copy_" || kind == "aten::fill_";
    c10::optional<c10::Symbol> plain;
    if (!copyLike) plain = outOfPlace(write_);
    if (!copyLike && !plain) return false;

    std::vector<Node*> chain;  // outermost first
    Value* base = write_->input(0);
    while (isOneOf(base->node(), kChainViews)) {
      chain.insert(chain.begin(), base->node());
      base = base->node()->input(0);
    }
    // An in-place operator on a whole tensor whose old value nobody reads
    // after it (a trace hands its readers the operator's result) is left.
    // A script reads the written tensor under its old name (`x.mul_(y);
    // return x`): those readers take the out-of-place result instead.
    if (chain.empty() && !copyLike && !neededAfter(base, write_)) return false;
    if (!safeToFollow(base)) return false;

    torch::jit::WithInsertPoint guard(write_->next());
    Value* written = writtenView(plain);
    Value* updated = written;
    for (size_t i = chain.size(); i-- > 0;) updated = scatter(chain[i], updated);
    if (chain.empty()) updated = written;

    write_->output()->replaceAllUsesWith(written);
    Node* last = updated->node();
    base->replaceAllUsesAfterNodeWith(last, updated);
    replayViews(base, updated, last);
    write_->destroy();
    return true;
  }

 private:
  // The write reaches storage that other values share: each of them read
  // after the write must be the base itself or a view the pass makes again
  // from the written base.
  bool safeToFollow(Value* base) {
    Value* root = base;
    while (isAliasing(root->node())) root = viewed(root->node());
    std::vector<Value*> aliases;
    aliasesOf(root, write_, aliases);
    std::vector<Value*> underBase;
    aliasesOf(base, write_, underBase);
    const std::unordered_set<Value*> rebuilt(underBase.begin(), underBase.end());
    for (Value* a : aliases) {
      if (rebuilt.count(a) == 0 && usedAfter(a, write_)) return false;
    }
    return viewsReplayable(base, write_, replay_);
  }

  Node* add(c10::Symbol kind, const std::vector<Value*>& inputs) {
    Node* n = graph_.insertNode(graph_.create(kind, inputs, 1));
    n->setSourceRange(write_->sourceRange());
    if (write_->scope()) n->setScope(write_->scope());
    return n;
  }

  // The view's value after the write.
  Value* writtenView(const c10::optional<c10::Symbol>& plain) {
    Value* dst = write_->input(0);
    if (plain) {
      std::vector<Value*> ins(write_->inputs().begin(), write_->inputs().end());
      return add(*plain, ins)->output();
    }
    Value* src = write_->input(1);
    if (src->type()->cast<c10::TensorType>() == nullptr) {
      src = add(c10::prim::NumToTensor, {src})->output();
    }
    // copy_ and fill_ take the view's type and broadcast to its shape.
    Value* typed = add(c10::Symbol::fromQualString("aten::type_as"), {src, dst})->output();
    return add(c10::Symbol::fromQualString("aten::expand_as"), {typed, dst})->output();
  }

  // The view's parent with `part` in the view's place.
  Value* scatter(Node* view, Value* part) {
    std::vector<Value*> ins = {view->input(0), part};
    for (size_t i = 1; i < view->inputs().size(); ++i) ins.push_back(view->input(i));
    const char* kind =
        kindOf(view) == "aten::select" ? "aten::select_scatter" : "aten::slice_scatter";
    return add(c10::Symbol::fromQualString(kind), ins)->output();
  }

  // Views of the old base read after the write are made again from the
  // written one, in the order the analysis listed them.
  void replayViews(Value* base, Value* written, Node* last) {
    std::unordered_map<Value*, Value*> made = {{base, written}};
    for (Node* view : replay_) {
      Value* from = view->input(0);
      Value* to = made.at(from);
      Node* again = graph_.createClone(view, [&](Value* v) { return v == from ? to : v; });
      again->insertAfter(last);
      last = again;
      made[view->output()] = again->output();
    }
    for (Node* view : replay_) {
      view->output()->replaceAllUsesAfterNodeWith(last, made.at(view->output()));
    }
  }

  Graph& graph_;
  Node* write_;
  std::vector<Node*> replay_;
};

bool isWrite(const Node* n) {
  if (n->inputs().empty() || n->outputs().size() != 1) return false;
  const std::string k = kindOf(n);
  if (k == "aten::copy_" || k == "aten::fill_") return true;
  if (!outOfPlace(n)) return false;
  return isOneOf(n->input(0)->node(), kChainViews) || neededAfter(n->input(0), n);
}

}  // namespace

namespace {
bool isCopyLike(const Node* n) { return kindOf(n) == "aten::copy_" || kindOf(n) == "aten::fill_"; }

// The value whose storage `v` views.
Value* storageRoot(Value* v) {
  while (isAliasing(v->node())) v = viewed(v->node());
  return v;
}

// Whether a value sharing storage with `v` is read after `point`.
bool storageReadAfter(Value* v, const Node* point) {
  std::vector<Value*> aliases;
  aliasesOf(storageRoot(v), point, aliases);
  for (Value* a : aliases) {
    if (usedAfter(a, point)) return true;
  }
  return false;
}

// Whether a value sharing storage with the written tensor is read after
// the write: the walk, which runs every write on a copy, would give it
// the value from before the write.
bool writeIsRead(Node* write) { return storageReadAfter(write->input(0), write); }

// The inputs of each walked graph that it writes in place, found before
// the writes are made out of place; the graph is held weakly so that a
// later graph at the same address is not taken for it.
struct WrittenInputs {
  std::weak_ptr<Graph> graph;
  std::vector<size_t> inputs;
};
std::unordered_map<const Graph*, WrittenInputs>& writtenInputs() {
  static std::unordered_map<const Graph*, WrittenInputs> map;
  return map;
}

// The graph a call node runs, and where the callee's inputs start among the
// node's (a method's self is input 0 of both; a function's node has the
// function first); null where the type does not say.
std::shared_ptr<Graph> calledGraph(const Node* n, size_t* offset) {
  if (isMethodCall(n)) {
    const auto cls = n->input(0)->type()->cast<c10::ClassType>();
    torch::jit::Function* f = cls != nullptr ? cls->findMethod(n->s(c10::attr::name)) : nullptr;
    *offset = 0;
    return f != nullptr ? torch::jit::toGraphFunction(*f).graph() : nullptr;
  }
  if (isFunctionCall(n)) {
    const auto fn = n->input(0)->type()->cast<c10::FunctionType>();
    *offset = 1;
    return fn != nullptr && fn->function() != nullptr
               ? torch::jit::toGraphFunction(*fn->function()).graph()
               : nullptr;
  }
  return nullptr;
}

void noteWrittenInputs(const std::shared_ptr<Graph>& graph) {
  auto& entry = writtenInputs()[graph.get()];
  if (entry.graph.lock() == graph) return;
  entry = WrittenInputs{graph, {}};
  const auto note = [&](Value* v) {
    Value* root = storageRoot(v);
    for (size_t i = 0; i < graph->inputs().size(); ++i) {
      if (graph->inputs()[i] == root &&
          std::find(entry.inputs.begin(), entry.inputs.end(), i) == entry.inputs.end())
        entry.inputs.push_back(i);
    }
  };
  for (Node* n : graph->block()->nodes()) {
    // An argument a called graph writes is written here too, however deep
    // the write lies (TorchScript calls do not recurse).
    size_t offset = 0;
    if (const std::shared_ptr<Graph> callee = calledGraph(n, &offset)) {
      noteWrittenInputs(callee);
      for (size_t i : writtenInputs()[callee.get()].inputs)
        if (offset + i < n->inputs().size()) note(n->input(offset + i));
      continue;
    }
    const bool write = isCopyLike(n) || (outOfPlace(n) && n->outputs().size() == 1);
    if (!write || n->inputs().empty()) continue;
    note(n->input(0));
  }
}

bool isInPlaceOperator(const Node* n) {
  return !n->inputs().empty() && n->outputs().size() == 1 && !isCopyLike(n) && outOfPlace(n);
}
}  // namespace

namespace {
// Graphs a pass left as they were: a pass over one again would refuse the
// same writes. Held weakly, as above.
std::unordered_map<const Graph*, std::weak_ptr<Graph>>& settledGraphs() {
  static std::unordered_map<const Graph*, std::weak_ptr<Graph>> map;
  return map;
}
}  // namespace

void functionalizeViewWrites(const std::shared_ptr<torch::jit::Graph>& graph) {
  // The walk asks for every graph it enters, the called ones at each call.
  std::weak_ptr<Graph>& settled = settledGraphs()[graph.get()];
  if (settled.lock() == graph) return;
  noteWrittenInputs(graph);
  std::vector<Node*> writes;
  for (Node* n : graph->block()->nodes()) {
    if (isWrite(n)) writes.push_back(n);
  }
  bool changed = false;
  for (Node* n : writes) changed = WriteRewriter(*graph, n).rewrite() || changed;
  if (!changed) settled = graph;
}

// The pass has run on the walked block: an in-place operator still there
// whose storage is read after it is one the pass could not follow.
bool isUnfollowedWrite(const torch::jit::Node* node) {
  Node* n = const_cast<Node*>(node);
  return isInPlaceOperator(n) && writeIsRead(n);
}

std::string argumentReadAfterWrite(const std::shared_ptr<torch::jit::Graph>& callee,
                                   const torch::jit::Node* call, size_t first, size_t offset) {
  functionalizeViewWrites(callee);
  const auto it = writtenInputs().find(callee.get());
  if (it == writtenInputs().end()) return std::string();
  for (size_t i : it->second.inputs) {
    if (i < first || offset + i >= call->inputs().size()) continue;
    Value* arg = const_cast<Node*>(call)->input(offset + i);
    if (storageReadAfter(arg, call)) return arg->debugName();
  }
  return std::string();
}

}  // namespace qy
