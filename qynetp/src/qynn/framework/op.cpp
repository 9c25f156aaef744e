#include "qynn/framework/op.h"

#include <memory>
#include <sstream>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "qycompiler_if_lite.h"
#include "qynn/framework/fatal.h"
#include "qynn/framework/net.h"
#include "qynn/framework/reference.h"
#include "qynn/framework/type_promotion.h"
#include "qynn/framework/util.h"
#include "qynn/framework/wrapper.h"

namespace qy {

int QYOp::count_ = 0;
std::unordered_map<std::string, std::vector<std::string>> QYOp::list_map_;

namespace {

// Outputs flagged as computed that have no compiler tensor, and the first
// node that read each of them as a computed input.
std::unordered_set<std::string>& unproduced() {
  static std::unordered_set<std::string> names;
  return names;
}
std::vector<std::pair<std::string, std::string>>& unproduced_reads() {
  static std::vector<std::pair<std::string, std::string>> reads;
  return reads;
}

bool compiler_has_tensor(const std::string& name) {
  void* handle = getHandle();
  return handle != nullptr && qy_has_tensor(handle, name.c_str());
}

// Values the compiler holds as tensors; lists of tensors and tuples are
// carried by their elements' names instead.
bool is_tensor_like(const c10::IValue* v) {
  return v != nullptr && (v->isTensor() || v->isScalar());
}

const c10::IValue* checked_value(const c10::IValue* v, const char* what, int i,
                                 const torch::jit::Node* node) {
  if (v == nullptr) {
    QY_FATAL(Stop::op_input_value_missing) << "Check failed: " << what << " != nullptr " << what
        << " of input " << i << " gave no value at node " << getNodeName(node);
  }
  return v;
}

bool& agrees_with_forward() {
  static bool agrees = true;
  return agrees;
}

// Kinds without a schema that the node run builds itself, as the forward
// does.
bool structural_kind(c10::Symbol kind) {
  return kind == c10::prim::Constant || kind == c10::prim::ListConstruct ||
         kind == c10::prim::ListUnpack || kind == c10::prim::TupleConstruct ||
         kind == c10::prim::DictConstruct || kind == c10::prim::GetAttr ||
         kind == c10::prim::Return;
}

// The storages that the forward writes in place, which the node run leaves
// as they were (it writes copies): a value read from one of them after the
// write is not the forward's. Each is held: the walk drops values, and a
// later tensor at a dropped storage's address is not the written one.
std::unordered_map<const void*, c10::Storage>& written_storages() {
  static std::unordered_map<const void*, c10::Storage> storages;
  return storages;
}

template <typename Visit>
void forEachTensor(const c10::IValue& v, const Visit& visit) {
  if (v.isTensor()) {
    visit(v.toTensor());
  } else if (v.isTensorList()) {
    for (const at::Tensor& t : v.toTensorVector()) visit(t);
  } else if (v.isList()) {
    for (const c10::IValue& e : v.toListRef()) forEachTensor(e, visit);
  } else if (v.isTuple()) {
    for (const c10::IValue& e : v.toTupleRef().elements()) forEachTensor(e, visit);
  } else if (v.isGenericDict()) {
    for (const auto& e : v.toGenericDict()) forEachTensor(e.value(), visit);
  }
}

// The storage of a tensor, or null for one that has none (undefined).
const void* storage_of(const at::Tensor& t) {
  return t.defined() && t.has_storage() ? t.storage().unsafeGetStorageImpl() : nullptr;
}

// Records the storages of the inputs that the node's schema writes; false
// when one of them cannot be followed. A `spent` input was written as the
// forward writes it, and nothing else holds its storage.
bool note_writes(const torch::jit::Node& node, const std::vector<c10::IValue>& inputs,
                 const std::vector<char>& spent) {
  const c10::FunctionSchema* schema = node.maybeSchema();
  if (schema == nullptr || !schema->is_mutable()) return true;
  const std::vector<c10::Argument>& args = schema->arguments();
  bool followed = true;
  for (size_t i = 0; i < inputs.size() && i < args.size(); ++i) {
    if (args[i].alias_info() == nullptr || !args[i].alias_info()->isWrite()) continue;
    if (i < spent.size() && spent[i] != 0) continue;
    forEachTensor(inputs[i], [&](const at::Tensor& t) {
      const void* s = storage_of(t);
      if (s == nullptr && t.defined()) followed = false;
      if (s != nullptr) written_storages().emplace(s, t.storage());
    });
  }
  return followed;
}

// In-place operators whose converters read only the shape and type of the
// tensor they write, never its values.
bool writes_elementwise(c10::Symbol kind) {
  static const std::unordered_set<std::string> kinds = {
      "aten::relu_",        "aten::add_",      "aten::sub_",   "aten::mul_",
      "aten::div_",         "aten::hardtanh_", "aten::relu6_", "aten::hardswish_",
      "aten::hardsigmoid_", "aten::sigmoid_",  "aten::tanh_",  "aten::silu_",
      "aten::leaky_relu_",  "aten::clamp_"};
  return kinds.count(kind.toQualString()) != 0;
}

// The first int64 element past int32 of any tensor the value holds.
bool int64_past_int32(const c10::IValue& v, int64_t* value) {
  bool past = false;
  forEachTensor(v, [&](const at::Tensor& t) { past = past || int64PastInt32(t, value); });
  return past;
}

// Folded values holding an int64 element past int32, by name: the node that
// made each (its readers are named by it).
std::unordered_map<std::string, std::string>& folded_past_int32() {
  static std::unordered_map<std::string, std::string> producers;
  return producers;
}

// Values whose int64 elements past int32 come from a float cast to an
// integer (T5's position buckets: the long of log(0) = -inf), by name, and
// the values computed from them: PyTorch leaves such a cast undefined, the
// chip saturates it, and the nets select those elements away (a where, a
// min); the result check judges what reaches an output.
std::unordered_set<std::string>& past_int32_of_a_cast() {
  static std::unordered_set<std::string> names;
  return names;
}

// A cast of a float tensor to an integer type.
bool float_to_int_cast(const torch::jit::Node& node, const std::vector<c10::IValue>& inputs) {
  const c10::Symbol kind = node.kind();
  if (kind != c10::aten::to && kind != c10::aten::type_as && kind != c10::aten::_cast_Long &&
      kind != c10::aten::_cast_Int && kind != c10::Symbol::fromQualString("aten::long") &&
      kind != c10::Symbol::fromQualString("aten::int"))
    return false;
  return !inputs.empty() && inputs[0].isTensor() &&
         at::isFloatingType(inputs[0].toTensor().scalar_type());
}

[[noreturn]] void refuse_past_int32(const std::string& node, int64_t value) {
  setFatalContext("");
  exitWithError("node " + node, int64PastInt32Reason(value));
}

bool runs_as_forward(const torch::jit::Node& node) {
  const c10::Symbol kind = node.kind();
  // An uninitialised tensor holds whatever its memory held (the empty
  // converter zeroes the recorded one).
  if (kind == c10::aten::addmm || kind == c10::aten::empty || kind == c10::aten::empty_like ||
      kind == c10::aten::new_empty || kind == c10::aten::empty_strided ||
      node.isNondeterministic())
    return false;
  return node.maybeSchema() != nullptr || structural_kind(kind);
}

}  // namespace

bool readsWritten(const std::vector<c10::IValue>& values) {
  bool stale = false;
  for (const c10::IValue& v : values) {
    forEachTensor(v, [&](const at::Tensor& t) {
      const void* s = storage_of(t);
      stale = stale || (s != nullptr && written_storages().count(s) > 0);
    });
  }
  return stale;
}

void resetForwardAgreement() {
  agrees_with_forward() = true;
  written_storages().clear();
  folded_past_int32().clear();
  past_int32_of_a_cast().clear();
}
bool valuesAgreeWithForward() { return agrees_with_forward(); }

QYOp::QYOp(const torch::jit::Node& node) : node_(&node) {}

bool QYOp::isInputConstant(size_t i) const { return isConstant(getInputValue(i).flags); }
size_t QYOp::getInputNum() const { return node_->inputs().size(); }
size_t QYOp::getOutputNum() const { return node_->outputs().size(); }
const c10::IValue* QYOp::adjustInput(const c10::IValue* value, int) const { return value; }
const c10::IValue* QYOp::adjustOutput(const c10::IValue* value, int) const { return value; }

void QYOp::setNet(QYNet* net) { net_ = net; }
QYNet* QYOp::getNet() const { return net_; }
bool QYOp::isDynamic() { return qy::isDynamic(); }

std::string QYOp::getInputName(size_t i) const { return input(node_, i); }
std::string QYOp::getOutputName(size_t i) const { return output(node_, i); }
std::string QYOp::getInputTaggedName(size_t i) const {
  const auto it = promoted_.find(i);
  if (it != promoted_.end()) return it->second.name;
  return net_->tagged(getInputName(i), true);
}
std::string QYOp::getOutputTaggedName(size_t i) const {
  return net_->tagged(getOutputName(i), true);
}
ValueInfo& QYOp::getInputValue(size_t i) const {
  const auto it = promoted_.find(i);
  if (it != promoted_.end()) return it->second.info;
  return net_->getValue(getInputName(i));
}
ValueInfo& QYOp::getOutputValue(size_t i) const { return net_->getValue(getOutputName(i)); }

c10::ArrayRef<int64_t> QYOp::getInputShape(size_t i) const {
  const ValueInfo& v = getInputValue(i);
  CHECK(v.val->isTensor()) << "input " << i << " of " << getNodeName(node_) << " is not a tensor";
  return v.val->toTensor().sizes();
}
c10::ArrayRef<int64_t> QYOp::getOutputShape(size_t i) const {
  const ValueInfo& v = getOutputValue(i);
  CHECK(v.val->isTensor()) << "output " << i << " of " << getNodeName(node_) << " is not a tensor";
  return v.val->toTensor().sizes();
}

std::string QYOp::getLayerName() const { return "layer-" + std::to_string(count_); }
std::string QYOp::desc(const std::string& text) const { return getLayerName() + "@" + text; }

ValueInfo& QYOp::getValue(const std::string& tagged_name) {
  auto* vals = QYNet::getValues();
  const auto it = vals->find(tagged_name);
  if (it == vals->end()) exitWithError("op", "no value recorded under the name " + tagged_name);
  return it->second;
}

void QYOp::replaceValue(const std::string& tagged_name, const c10::IValue* value) {
  QYNet::replaceValue(tagged_name, value);
}

void QYOp::addList(const std::string& list, const std::vector<std::string>& names) {
  if (list_map_.count(list) != 0) {
    QY_FATAL(Stop::op_list_mapped_twice) << "Check failed: list_map_.count(list) == 0 ";
  }
  list_map_[list] = names;
}

std::vector<std::string> QYOp::getTensorNames(const std::string& list) {
  const auto it = list_map_.find(list);
  if (it == list_map_.end()) exitWithError("op", "no list recorded under the name " + list);
  return it->second;
}

void addConstantValue(const std::string& name, const c10::IValue* v) {
  // The compiler copies what it is given: a tensor it takes as it is (float,
  // uint8, int32) is handed over in place, so a large weight is not copied
  // here first as well.
  if (v != nullptr && v->isTensor() && bytesTakenAsTheyAre(v->toTensor())) {
    const at::Tensor dense = v->toTensor().contiguous();
    addConst(name, valueShape(v), dtype(v), dense.data_ptr());
    return;
  }
  const std::shared_ptr<unsigned char> data = copyData(v);
  addConst(name, valueShape(v), dtype(v), data.get());
}

void checkFoldedInt64(const std::string& name, const c10::IValue* v,
                      const torch::jit::Node* reader) {
  int64_t value = 0;
  if (v == nullptr || !int64_past_int32(*v, &value) || past_int32_of_a_cast().count(name) != 0)
    return;
  const auto it = folded_past_int32().find(name);
  if (it != folded_past_int32().end()) refuse_past_int32(it->second, value);
  if (reader != nullptr) refuse_past_int32(getNodeName(reader), value);
  setFatalContext("");
  exitWithError("output " + name, int64PastInt32Reason(value));
}

void QYOp::addConstant(size_t i) { addConstantValue(getInputTaggedName(i), getInputValue(i).val); }

void QYOp::tryAddConstant(size_t i) {
  if (isInputConstant(i)) addConstant(i);
}

void QYOp::addLayer(void* handle, std::unordered_set<std::string>& outputs_left) {
  // The converter's own reading of its inputs may stop too.
  const torch::jit::Node* node = node_;
  setLazyFatalContext([node] {
    return "converting " + std::string(node->kind().toQualString()) + " at node " +
           getNodeName(node);
  });
  const size_t in_num = getInputNum();
  std::vector<c10::IValue> inputs;
  inputs.reserve(in_num);
  for (size_t i = 0; i < in_num; ++i) {
    const c10::IValue* v = checked_value(adjustInput(getInputValue(i).val, static_cast<int>(i)),
                                         "adjustInput", i, node_);
    inputs.push_back(*v);
    if (v != getInputValue(i).val) agrees_with_forward() = false;
    // Re-read: replaceValue may have made the table own the substitute.
    if (v != getInputValue(i).val) delete v;
    const bool constant = isInputConstant(i);
    if (!constant) {
      const std::string plain = net_->tagged(getInputName(i), false);
      if (unproduced().count(plain) > 0) unproduced_reads().emplace_back(plain, getNodeName(node_));
      net_->addBlockName(handle, getInputName(i));
    }
    QY_INFO(Stop::op_input_trace) << "[I] " << getInputTaggedName(i) << ": "
        << (constant ? "1" : "0") << "  " << getValueInfo(getInputValue(i).val);
  }

  // A computed tensor that the walk drops after this node and that no other
  // value holds (neither its tensor nor its storage) is written without the
  // copy that keeps the input's own values: no one can read them any more.
  std::vector<char> spent(in_num, 0);
  if (writes_elementwise(node_->kind())) {
    for (size_t i = 0; i < in_num; ++i) {
      if (!inputs[i].isTensor() || isInputConstant(i) ||
          !net_->isLastReader(node_, node_->inputs()[i]))
        continue;
      const at::Tensor& t = inputs[i].toTensor();
      const c10::IValue* kept = getInputValue(i).val;
      const bool same = kept != nullptr && kept->isTensor() &&
                        kept->toTensor().unsafeGetTensorImpl() == t.unsafeGetTensorImpl();
      // Two holders: the table's entry and `inputs`.
      spent[i] = same && t.use_count() == 2 && t.has_storage() && t.storage().use_count() == 1 &&
                 t.is_contiguous();
    }
  }

  if (!runs_as_forward(*node_) || readsWritten(inputs)) agrees_with_forward() = false;
  std::vector<c10::IValue> outputs;
  try {
    outputs = run(*node_, inputs, spent);
  } catch (const c10::Error& e) {
    // A node that refuses a net input most often refuses the shape the
    // user gave it: the line says which input and where its shape came from.
    std::string text = e.what_without_backtrace();
    bool net_input = false;
    for (const c10::IValue& v : inputs) {
      const std::string input = QYNet::netInputOf(v);
      if (input.empty()) continue;
      net_input = true;
      std::ostringstream shape;
      shape << v.toTensor().sizes();
      text += "; the net's input " + input + " has the shape " + shape.str() +
              " that --shapes or --input_folder gave: check its rank (" +
              std::to_string(v.toTensor().dim()) + ") and sizes";
    }
    // The user's shape is the fix: the node's kind says where, its whole
    // text (the source line of the trace, twice) would bury the line.
    if (net_input) {
      setFatalContext("");
      exitWithError(std::string("node ") + node_->kind().toQualString(), text);
    }
    exitWithError("node " + getNodeName(node_), text);
  } catch (const std::exception& e) {
    exitOnFrameworkError("node " + getNodeName(node_), e);
  }
  if (!note_writes(*node_, inputs, spent)) agrees_with_forward() = false;
  if (getOutputNum() != outputs.size()) {
    QY_FATAL(Stop::op_output_count) << "Check failed: getOutputNum() == outputs.size() ";
  }

  bool all_constant = true;
  for (size_t i = 0; i < in_num; ++i) {
    if (!isInputConstant(i)) {
      all_constant = false;
      break;
    }
  }

  const int f = all_constant ? kValueFolded : 0;
  for (size_t k = 0; k < getOutputNum(); ++k) {
    const c10::IValue* o = checked_value(adjustOutput(&outputs[k], static_cast<int>(k)),
                                         "adjustOutput", static_cast<int>(k), node_);
    net_->setValue(getOutputName(k), ValueInfo{f, new c10::IValue(*o)});
    if (o != &outputs[k]) {
      agrees_with_forward() = false;
      net_->setValue(getOutputName(k) + "@hackout", ValueInfo{f, new c10::IValue(outputs[k])});
      delete o;
    }
    const ValueInfo& e = getOutputValue(k);
    QY_INFO(Stop::op_output_trace) << "[O] " << getOutputTaggedName(k) << ": "
        << (isConstant(e.flags) ? "1" : "0") << "  " << getValueInfo(e.val);
  }
  // Past int32 by a float cast, or computed from such a value.
  bool of_a_cast = float_to_int_cast(*node_, inputs);
  for (size_t i = 0; i < in_num && !of_a_cast; ++i)
    of_a_cast = past_int32_of_a_cast().count(getInputTaggedName(i)) != 0;
  for (size_t k = 0; of_a_cast && k < getOutputNum(); ++k) {
    int64_t value = 0;
    const c10::IValue* recorded = getOutputValue(k).val;
    if (recorded != nullptr && int64_past_int32(*recorded, &value))
      past_int32_of_a_cast().insert(getOutputTaggedName(k));
  }
  // A folded int64 result matters where a layer or the output list takes it.
  for (size_t k = 0; all_constant && !of_a_cast && k < getOutputNum(); ++k) {
    int64_t value = 0;
    const c10::IValue* recorded = getOutputValue(k).val;
    if (recorded != nullptr && int64_past_int32(*recorded, &value))
      folded_past_int32()[getOutputTaggedName(k)] = getNodeName(node_);
  }

  if (!all_constant) {
    const std::vector<int> flags = convert();
    // The chip (or the compiler, folding sizes) computes the node's int64
    // results in int32, and its layers hold its folded operands so; the
    // converter's own refusals come first, code generation after.
    for (size_t k = 0; k < getOutputNum() && !of_a_cast; ++k) {
      int64_t value = 0;
      const c10::IValue* recorded = getOutputValue(k).val;
      if (recorded != nullptr && int64_past_int32(*recorded, &value))
        refuse_past_int32(getNodeName(node_), value);
    }
    for (size_t i = 0; i < in_num; ++i) {
      if (isInputConstant(i)) checkFoldedInt64(getInputTaggedName(i), getInputValue(i).val, node_);
    }
    for (size_t l = 0; l < getOutputNum(); ++l) {
      ValueInfo& e = getOutputValue(l);
      net_->setFlag(getOutputName(l), e.flags | flags[l]);
      const std::string name = getOutputTaggedName(l);
      if (isValue(flags[l]) && !isConstant(flags[l]) && is_tensor_like(e.val) &&
          !compiler_has_tensor(name)) {
        unproduced().insert(name);
      }
      QYNet::mapBlock(net_->branchStack(), name);
    }
  }

  setFatalContext("");
  for (size_t m = 0; m < getOutputNum(); ++m) {
    QYNet::checkOutput(handle, getOutputTaggedName(m), outputs_left);
  }
  ++count_;
}

std::vector<int> QYOp::convert() {
  const std::string kind = node_->kind().toQualString();
  qy_set_current_layer_tag(getHandle(), desc("#" + kind).c_str(), "");
  const torch::jit::Node* node = node_;
  setLazyFatalContext([node, kind] { return "converting " + kind + " at node " + getNodeName(node); });
  void* handle = getHandle();
  // The id the next new layer gets.
  const int first = handle != nullptr ? qy_get_next_layer_id(handle) : 0;
  std::vector<int> flags;
  try {
    promoteOperands();
    flags = addLayerInternal();
  } catch (const std::exception& e) {
    // A framework accessor the converter used refused the value.
    exitOnFrameworkError("node " + getNodeName(node_), e);
  }
  // Lines about a layer (a kernel's stop) name it by its tensor in the net
  // and the PyTorch node it comes from, with the node's place in the source.
  if (handle != nullptr) {
    const std::string place = nodeSourcePlace(node_);
    const std::string from = " from " + kind + (place.empty() ? "" : " at " + place);
    // A layer without outputs is named by the node's first output, which
    // only a node that has one can give.
    const std::string fallback = getOutputNum() > 0 ? getOutputTaggedName(0) : std::string();
    if (qy_name_layers_from(handle, first, getOutputNum() > 0 ? fallback.c_str() : nullptr,
                            from.c_str()) >= 0) {
      getOutputTaggedName(0);  // refuses, as the node has no output
    }
  }
  promoted_.clear();
  qy_set_current_layer_tag(getHandle(), "", "");
  if (flags.size() != getOutputNum()) {
    QY_FATAL(Stop::op_output_flag_count) << "Check failed: flags.size() == getOutputNum() ";
  }
  setFatalContext("");
  return flags;
}

void QYOp::promoteOperands() {
  promoted_.clear();
  if (getOutputNum() == 0) return;
  std::vector<const c10::IValue*> inputs;
  for (size_t i = 0; i < getInputNum(); ++i) inputs.push_back(getInputValue(i).val);
  OperandPromotion p;
  if (!operandPromotion(*node_, inputs, getOutputValue(0).val, p)) return;
  const bool floating = c10::isFloatingType(p.type);
  if (!floating && !c10::isIntegralType(p.type, false)) return;
  for (const size_t i : p.operands) {
    const c10::IValue* v = inputs[i];
    if (v == nullptr || !v->isTensor() || !v->toTensor().defined()) continue;
    const at::Tensor& t = v->toTensor();
    // Integers and booleans become floats; booleans counted with integers
    // become integers. Float operands of a float result stay as they are.
    const c10::ScalarType have = t.scalar_type();
    const bool widened = floating ? c10::isIntegralType(have, true) : have == c10::ScalarType::Bool;
    if (!widened) continue;
    auto value = std::make_unique<c10::IValue>(t.to(p.type));
    const DATA_TYPE_T from = dtype(v);
    const DATA_TYPE_T to = dtype(value.get());
    if (from == to) continue;  // the compiler holds it in that type already
    // Named as the binary converters name their converted operands: a2f, b2f, ...
    const std::string name =
        desc(std::string(1, static_cast<char>('a' + i)) + (floating ? "2f" : "2i"));
    // A constant goes in as it is and is converted like a computed operand.
    tryAddConstant(i);
    addDtypeConvert(getInputTaggedName(i), name, valueShape(v), from, to);
    Promoted& e = promoted_[i];
    e.name = name;
    e.info = ValueInfo{kValueArgument, value.get()};
    e.value = std::move(value);
  }
}

void checkComputedInputs(const std::unordered_map<std::string, qy::Data>& net_inputs) {
  for (const auto& read : unproduced_reads()) {
    if (net_inputs.count(read.first) > 0) continue;
    exitWithError("op", "value " + read.first +
                            " is flagged as computed but no layer produces it; "
                            "read by node " +
                            read.second);
  }
}

}  // namespace qy
