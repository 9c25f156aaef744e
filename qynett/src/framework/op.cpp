/*
 * Converts graph nodes one by one: each runs on TensorFlow's own kernel to give a reference value,
 * and a node that is not constant also appends its layers to the compiled net. All converters
 * share one static table from tensor name to flags and tensor, so a node finds there what earlier
 * nodes left. getOp picks the converter by op name, isReady tells whether the node's inputs are in
 * the table, and addLayer does the run, the table update and the layers. At the end
 * getDeviceValues or takeDeviceValues moves the values out of the table and frees its value
 * tensors, and clear frees whatever is left.
 */
#include "framework/op.h"

#include <cstring>
#include <iostream>
#include <memory>
#include <set>

#include "interface/qycompiler_if_lite.h"
#include "interface/qycompiler_if_shape.h"

namespace qy {

// The table owns its tensors through raw pointers. A missing entry means the producer has not been
// converted; an entry with a null tensor means it has, but holds no value (a dead branch, a
// released constant). Several entries may point at one tensor, so code that frees in bulk gathers
// the distinct pointers first.
std::unordered_map<std::string, QYOp::TensorInfo> QYOp::name_info_map_;
// Names whose values are not handed out by getDeviceValues and takeDeviceValues. Their tensors
// stay readable in the table.
std::unordered_set<std::string> QYOp::ignored_set_;
// First outputs of nodes that added at least one layer; takeDeviceValues asks about the compiled
// tensor of these names only.
std::unordered_set<std::string> QYOp::layer_outputs_;
// Constants that releaseConstant must leave in place.
std::unordered_set<std::string> QYOp::named_constants_;
// Runs in parallel with flow_status_: group i has its state at index i, 0 when created and 1 once
// updateFlow has met one of its names. Both must grow together.
std::vector<std::unordered_set<std::string>> QYOp::flow_names_;
std::vector<int32_t> QYOp::flow_status_;
std::function<bool(const std::string&)> QYOp::is_input_func_;
bool QYOp::dynamic_ = false;
// True until some node is run otherwise than the graph states it. addLayer lowers it, and no later
// node raises it again.
bool QYOp::as_written_ = true;
// An entry counts only while its tensor pointer equals the table's for the same name; after a
// replacement it no longer applies.
std::map<std::string, QYOp::RefLayout> QYOp::ref_layouts_;

// One runner serves every node in turn. addLayer inits, feeds, runs and clears it, so outputs must
// be copied out before the clear.
QYRef& QYOp::ref() {
  static QYRef runner;
  return runner;
}

// Gives the form used as table key: "^init" becomes "init", "conv:0" becomes "conv", and "split:1"
// stays. getOutputName writes output 0 without a suffix, so both sides meet on the same key.
std::string normalizeInputName(const std::string& name) {
  std::string n = name;
  if (!n.empty() && n[0] == '^') n = n.substr(1);
  if (n.size() > 2 && n.compare(n.size() - 2, 2, ":0") == 0) n.resize(n.size() - 2);
  return n;
}

// ---- node access

QYOp::QYOp(const tensorflow::NodeDef& node) : node_(node) {
  // Control inputs are kept too, with their mark removed, so index i here is index i in the node.
  for (const auto& in : node.input()) input_names_.push_back(normalizeInputName(in));
}

// Counts data inputs only. A NodeDef lists its control inputs last, so the count stops at the
// first: "a", "b", "^c" gives 2.
int QYOp::getInputNum() const {
  int n = 0;
  for (const auto& in : node_.input()) {
    if (!in.empty() && in[0] == '^') break;
    ++n;
  }
  return n;
}

const std::string& QYOp::getInputName(int i) const { return input_names_.at(i); }

std::string QYOp::getOutputName(int i) const {
  return i == 0 ? name() : name() + ":" + std::to_string(i);
}

// Asks only for an entry, which may hold a null tensor. isInputValid asks for the tensor, and
// fails its check where there is no entry at all.
bool QYOp::isInputExisting(int i) const {
  return isTensorExisting(normalizeInputName(getInputName(i)));
}

bool QYOp::isInputValid(int i) const {
  return getTensorInfo(normalizeInputName(getInputName(i))).tensor != nullptr;
}

// The constant bit lives in the same flags word, so the kind has to be masked out before it is
// compared.
bool QYOp::isInputValue(int i) const {
  return (getTensorInfo(normalizeInputName(getInputName(i))).flags & kKindMask) == kValueFlag;
}
bool QYOp::isInputHandle(int i) const {
  return (getTensorInfo(normalizeInputName(getInputName(i))).flags & kKindMask) == kHandleFlag;
}
bool QYOp::isInputFlow(int i) const {
  return (getTensorInfo(normalizeInputName(getInputName(i))).flags & kKindMask) == kFlowFlag;
}

// Null stands for both an unknown name and an entry without a tensor; getInputShape fails in
// either case instead.
const tensorflow::Tensor* QYOp::getInputTensor(int i) const {
  auto it = name_info_map_.find(normalizeInputName(getInputName(i)));
  return it == name_info_map_.end() ? nullptr : it->second.tensor;
}

const tensorflow::Tensor* QYOp::getOutputTensor(int i) const {
  auto it = name_info_map_.find(getOutputName(i));
  return it == name_info_map_.end() ? nullptr : it->second.tensor;
}

// The reference points into the table's tensor and ends with it, so it must not be kept over a
// call that replaces or releases that tensor.
const tensorflow::TensorShape& QYOp::getInputShape(int i) const {
  const TensorInfo& info = getTensorInfo(normalizeInputName(getInputName(i)));
  CHECK(info.tensor != nullptr) << "Tensor info of " << getInputName(i) << " is not found.";
  return info.tensor->shape();
}

const tensorflow::TensorShape& QYOp::getOutputShape(int i) const {
  const TensorInfo& info = getTensorInfo(getOutputName(i));
  CHECK(info.tensor != nullptr) << "Tensor info of " << getOutputName(i) << " is not found.";
  return info.tensor->shape();
}

int QYOp::getDataType(int i) const { return convertDataType(getInputTensor(i)->dtype()); }

tensorflow::DataType QYOp::getDataType(const std::string& attr) const {
  tensorflow::DataType dtype = tensorflow::DT_INVALID;
  const std::string& T = attr;
  QYTF_CHECK(GetNodeAttr(node_, T, &dtype).ok())
      << "(data-type attribute \"" << attr << "\" missing or of another type)";
  return dtype;
}

// ---- virtual defaults

bool QYOp::isInputConstant(int i) const {
  return (getTensorInfo(normalizeInputName(getInputName(i))).flags & kConstMask) == kConstFlag;
}

// A node without data inputs comes out constant here, since the loop finds nothing against it.
// Control inputs play no part.
bool QYOp::isOutputConst() const {
  for (int i = 0; i < getInputNum(); ++i) {
    if (!isInputConstant(i)) return false;
  }
  return true;
}

// ---- tensor table

QYOp::TensorInfo& QYOp::getTensorInfo(const std::string& name) {
  // The iterator is used only after the check has passed. The returned reference survives later
  // inserts, because an unordered_map does not move its elements when it rehashes.
  auto it = name_info_map_.find(name);
  CHECK(isTensorExisting(name)) << "Tensor info of " << name << " is not found.";
  return it->second;
}

bool QYOp::isTensorExisting(const std::string& name) { return name_info_map_.count(name) > 0; }

bool QYOp::isTensorValid(const std::string& name) { return getTensorInfo(name).tensor != nullptr; }

void QYOp::addInput(const std::string& name, const Data& data, bool is_const) {
  tensorflow::Tensor* t = convert(data);
  auto it = name_info_map_.find(name);
  // Adding a name a second time replaces its value, so the tensor it held is freed first.
  if (it != name_info_map_.end()) delete it->second.tensor;
  name_info_map_[name] = {is_const ? kConstFlag | kValueFlag : kValueFlag, t};
}

bool QYOp::isReady(const tensorflow::NodeDef& node) {
  // A Merge needs just one living data input. In a loop the input from the next iteration cannot
  // exist yet when the Merge is converted, so waiting for all would never end.
  if (node.op() == "Merge") {
    for (const auto& in : node.input()) {
      if (!in.empty() && in[0] == '^') continue;
      auto it = name_info_map_.find(normalizeInputName(in));
      if (it != name_info_map_.end() && it->second.tensor != nullptr) return true;
    }
    return false;
  }
  // Control inputs must have an entry as well. A null tensor is enough here: addLayer then passes
  // a dead data input on to the outputs.
  for (const auto& in : node.input()) {
    if (!isTensorExisting(normalizeInputName(in))) return false;
  }
  // Input 2 is the flow of the array. Reading has to wait until updateFlow has marked its group,
  // although the name itself may be in the table earlier.
  if (node.op() == "TensorArrayGatherV3" || node.op() == "TensorArrayReadV3") {
    if (node.input_size() < 3 || !isFlowValid(normalizeInputName(node.input(2)))) return false;
  }
  return true;
}

// Takes ownership of t and frees the tensor it replaces. Passing the tensor already held changes
// nothing.
void QYOp::replaceTensor(const std::string& name, const tensorflow::Tensor* t) {
  CHECK(isTensorExisting(name)) << "";
  TensorInfo& info = name_info_map_[name];
  if (info.tensor != t) delete info.tensor;
  info.tensor = const_cast<tensorflow::Tensor*>(t);
}

// Keeps both values instead of freeing one: `name` gets t, "@qyreplace" a copy of it, and
// "@qykeepref" the tensor held before. Where t is already the current tensor only the copy is
// added. The first call for a name wins, as a later one finds "@qyreplace" and returns. A Tensor
// copy shares its buffer, so the copy costs little.
void QYOp::repalceTensor(const std::string& name, const tensorflow::Tensor* t) {
  CHECK(name_info_map_.count(name) > 0) << "";
  const std::string replaced = name + "@qyreplace";
  if (name_info_map_.count(replaced) > 0) return;
  TensorInfo& info = name_info_map_[name];
  const int32_t flags = info.flags;
  name_info_map_[replaced] = {flags, new tensorflow::Tensor(*t)};
  TensorInfo& current = name_info_map_[name];
  if (current.tensor == t) return;
  name_info_map_[name + "@qykeepref"] = {flags, current.tensor};
  name_info_map_[name].tensor = const_cast<tensorflow::Tensor*>(t);
}

void QYOp::addIgnoredTensor(const std::string& name) {
  CHECK(isTensorExisting(name)) << "";
  ignored_set_.insert(name);
}

// The entry stays with a null tensor: the name still exists but is no longer valid. Unknown names,
// values that are not constant and named constants are left alone.
void QYOp::releaseConstant(const std::string& name) {
  auto it = name_info_map_.find(name);
  if (it == name_info_map_.end() || it->second.tensor == nullptr) return;
  if ((it->second.flags & kConstMask) != kConstFlag || named_constants_.count(name) > 0) return;
  // Freeing a tensor that another entry points at would leave that entry dangling, so a shared one
  // is kept.
  for (const auto& [other, info] : name_info_map_)
    if (info.tensor == it->second.tensor && other != name) return;
  delete it->second.tensor;
  it->second.tensor = nullptr;
}

// Each returned buffer is made by convert and passes to the caller, while the value tensors in the
// table are freed. Names in ignored_set_ are skipped.
std::unordered_map<std::string, unsigned char*> QYOp::getDeviceValues() {
  std::unordered_map<std::string, unsigned char*> values;
  std::set<tensorflow::Tensor*> released;
  for (auto& [name, info] : name_info_map_) {
    if (ignored_set_.count(name) > 0) continue;
    if ((info.flags & kKindMask) != kValueFlag || info.tensor == nullptr) continue;
    // An entry sharing channels-last bytes (addTransposeTensor) gives its
    // channels-first values.
    const auto layout = ref_layouts_.find(name);
    // Holds the channels-first copy for this turn of the loop only. Four dimensions go from NHWC
    // to NCHW, otherwise the tensor is taken as NDHWC.
    std::unique_ptr<tensorflow::Tensor> first;
    if (layout != ref_layouts_.end() && layout->second.tensor == info.tensor)
      first.reset(info.tensor->dims() == 4 ? convertNHWC2NCHW(info.tensor)
                                           : convertNDHWC2NCDHW(info.tensor));
    Data d = convert(first ? first.get() : info.tensor);
    values[name] = reinterpret_cast<unsigned char*>(d.data);
  }
  // The layouts refer to tensors about to be deleted, so they go first.
  ref_layouts_.clear();
  // Entries may share a tensor: each distinct one is released once.
  for (auto& [name, info] : name_info_map_) {
    if (ignored_set_.count(name) > 0) continue;
    if ((info.flags & kKindMask) != kValueFlag || info.tensor == nullptr) continue;
    released.insert(info.tensor);
  }
  // Looks at every entry, ignored ones and those of another kind included, since any of them may
  // share a released tensor. The pointers are set to null before the delete so that none is left
  // dangling.
  for (auto& [name, info] : name_info_map_) {
    if (released.count(info.tensor) > 0) info.tensor = nullptr;
  }
  for (tensorflow::Tensor* t : released) delete t;
  return values;
}

// Unlike the functions that hand out values, this lists ignored names too.
std::vector<std::string> QYOp::valueNames() {
  std::vector<std::string> names;
  for (const auto& [name, info] : name_info_map_) {
    if ((info.flags & kKindMask) == kValueFlag && info.tensor != nullptr) names.push_back(name);
  }
  return names;
}

namespace {

// These must agree with the type numbers that the `compiled` callback reports to takeDeviceValues.
constexpr int kCoreFP32 = 0, kCoreUINT8 = 3, kCoreINT32 = 6;

const char* coreTypeName(int t) {
  switch (t) {
    case kCoreFP32:
      return "FP32";
    case kCoreUINT8:
      return "UINT8";
    case kCoreINT32:
      return "INT32";
    default:
      return "another type";
  }
}

// TensorFlow's values as double (exact for every type taken here).
bool valuesAsDouble(const tensorflow::Tensor* t, std::vector<double>* v) {
  const int64_t n = t->NumElements();
  v->resize(static_cast<size_t>(n));
  switch (t->dtype()) {
// Each use is one case of the switch. The two arguments have to name the same type, because
// flat<T>() aborts on a tensor of another one.
#define QYNETT_TAKE(DT, T)                                               \
  case tensorflow::DT: {                                                 \
    auto f = t->flat<T>();                                               \
    for (int64_t i = 0; i < n; ++i) (*v)[i] = static_cast<double>(f(i)); \
    return true;                                                         \
  }
    QYNETT_TAKE(DT_FLOAT, float)
    QYNETT_TAKE(DT_DOUBLE, double)
    QYNETT_TAKE(DT_BOOL, bool)
    QYNETT_TAKE(DT_INT32, int32_t)
    QYNETT_TAKE(DT_INT64, int64_t)
    QYNETT_TAKE(DT_UINT8, uint8_t)
    QYNETT_TAKE(DT_INT8, int8_t)
    QYNETT_TAKE(DT_INT16, int16_t)
    QYNETT_TAKE(DT_UINT16, uint16_t)
#undef QYNETT_TAKE
    default:
      return false;
  }
}

// TensorFlow's values in the compiled tensor's type: null when one of
// them is not exactly representable there (a float value of an integer
// tensor, an integer beyond 2^24 for FP32, beyond the range of INT32 or
// UINT8) or the type is none the comparison reads.
std::unique_ptr<char[]> referenceAs(const tensorflow::Tensor* t, int core) {
  std::vector<double> v;
  if (core != kCoreFP32 && core != kCoreINT32 && core != kCoreUINT8) return nullptr;
  if (!valuesAsDouble(t, &v)) return nullptr;
  // Floating-point values are accepted for FP32 only; for an integer tensor they are refused even
  // when whole, such as 3.0.
  const bool from_float = t->dtype() == tensorflow::DT_FLOAT || t->dtype() == tensorflow::DT_DOUBLE;
  const size_t width = core == kCoreUINT8 ? 1 : 4;
  // An empty tensor still gets a one-byte buffer, so that a null result means refusal and nothing
  // else.
  std::unique_ptr<char[]> buf(new char[v.empty() ? 1 : v.size() * width]);
  for (size_t i = 0; i < v.size(); ++i) {
    const double x = v[i];
    // Up to 2^24 every integer has a float of its own; 16777217 would round to 16777216. Integers
    // past the limit are refused without testing whether that one happens to fit.
    if (core == kCoreFP32) {
      // A double value was always narrowed to float for the check.
      if (!from_float && (x > 16777216.0 || x < -16777216.0)) return nullptr;
      const float f = static_cast<float>(x);
      std::memcpy(buf.get() + i * 4, &f, 4);
    } else if (from_float) {
      return nullptr;
    } else if (core == kCoreINT32) {
      // Both limits are exact as doubles, so the cast after this test cannot overflow.
      if (x > 2147483647.0 || x < -2147483648.0) return nullptr;
      const int32_t k = static_cast<int32_t>(x);
      std::memcpy(buf.get() + i * 4, &k, 4);
    } else {
      if (x > 255.0 || x < 0.0) return nullptr;
      // Goes through uint8_t because a value such as 200 does not fit a signed char, and
      // converting a double out of range is undefined.
      buf[i] = static_cast<char>(static_cast<uint8_t>(x));
    }
  }
  return buf;
}

// The compiled type the table's values are given in as they stand.
int coreTypeOf(tensorflow::DataType d) {
  switch (d) {
    case tensorflow::DT_FLOAT:
    case tensorflow::DT_DOUBLE:
    case tensorflow::DT_BOOL:
      return kCoreFP32;
    case tensorflow::DT_INT32:
    case tensorflow::DT_INT64:
      return kCoreINT32;
    case tensorflow::DT_UINT8:
      return kCoreUINT8;
    default:
      // Equals none of the core type constants, so such a type never compares as matching.
      return -1;
  }
}

}  // namespace

void QYOp::takeDeviceValues(bool with_values, DeviceValues* out,
                            const CompiledTensorFunc& compiled) {
  // Value tensors are noted for release even when with_values is false; the call then only empties
  // the table.
  std::set<tensorflow::Tensor*> released;
  for (auto& [name, info] : name_info_map_) {
    if (ignored_set_.count(name) > 0) continue;
    if ((info.flags & kKindMask) != kValueFlag || info.tensor == nullptr) continue;
    released.insert(info.tensor);
    if (!with_values) continue;
    const tensorflow::DataType d = info.tensor->dtype();
    // The compiler reads a reference by its compiled tensor's type and
    // element count: a uint8 value (one byte an element, where a compiled
    // FP32 or INT32 tensor is read by four) is converted to the compiled
    // type, or refused where its values are not exact there. Only a node's
    // first output is asked about: constants and values computed on the
    // host (a loop's counter, a deconvolution's sizes) have no compiled
    // tensor. (Asking runs the compiler's pending shape inference: other
    // types, which reach it as it reads them, are not asked about.)
    if (compiled && d == tensorflow::DT_UINT8 && (info.flags & kConstMask) != kConstFlag &&
        layer_outputs_.count(name) > 0) {
      // If the callback leaves these untouched, core differs from UINT8, referenceAs gives null
      // and the conversion fails naming the tensor.
      int core = -1;
      int64_t elems = 0;
      compiled(name, &core, &elems);
      // A compiled UINT8 tensor is read one byte an element, as the value already stands, so it
      // goes on to the view without a copy below.
      if (core != coreTypeOf(d)) {
        // For FP32 a uint8 value of 5 becomes the four bytes of 5.0f. The element counts must
        // agree as well, or the comparison would run past one of the two.
        std::unique_ptr<char[]> as = referenceAs(info.tensor, core);
        if (as == nullptr || elems != info.tensor->NumElements())
          QYTF_FAIL() << "TensorFlow's value of tensor " << name << " is "
                      << info.tensor->NumElements() << " " << tensorflow::DataTypeString(d)
                      << " elements where the compiled tensor holds " << elems << " "
                      << coreTypeName(core) << " ones: no exact reference to compare it with";
        // The address is taken before the move empties `as`. It stays good when `owned` grows, as
        // only the pointers move and not the buffers.
        out->views[name] = reinterpret_cast<const unsigned char*>(as.get());
        out->owned.push_back(std::move(as));
        continue;
      }
    }
    if ((d == tensorflow::DT_FLOAT || d == tensorflow::DT_INT32 || d == tensorflow::DT_UINT8) &&
        info.tensor->NumElements() > 0) {
      // A Tensor copy shares the reference-counted buffer, so the view stays valid after the
      // table's tensor is deleted below, without copying the values.
      out->held.push_back(*info.tensor);
      out->views[name] = static_cast<const unsigned char*>(info.tensor->data());
      // The values are not permuted here, as getDeviceValues does; the shape and order go along
      // with the view for its reader to apply.
      const auto layout = ref_layouts_.find(name);
      if (layout != ref_layouts_.end() && layout->second.tensor == info.tensor)
        out->layouts[name] = {layout->second.shape, layout->second.order};
    } else {
      // Other types, and empty tensors, get a converted buffer that `owned` frees.
      Data converted = convert(info.tensor);
      out->owned.emplace_back(converted.data);
      out->views[name] = reinterpret_cast<const unsigned char*>(converted.data);
    }
  }
  for (auto& [name, info] : name_info_map_) {
    if (released.count(info.tensor) > 0) info.tensor = nullptr;
  }
  for (tensorflow::Tensor* t : released) delete t;
  // Cleared last, since the loop over the values still looks layouts up.
  ref_layouts_.clear();
}

// Frees the storage behind one view, after which that view must not be read. The loop does not
// stop at the first match: table entries sharing a tensor leave several held copies of one buffer,
// and it is freed only when the last of them is dropped.
void QYOp::DeviceValues::release(const void* data) {
  for (tensorflow::Tensor& t : held)
    if (t.NumElements() > 0 && t.data() == data) t = tensorflow::Tensor();
  for (std::unique_ptr<char[]>& b : owned)
    if (b.get() == data) b.reset();
}

void QYOp::setIsInputFunc(std::function<bool(const std::string&)> func) {
  is_input_func_ = std::move(func);
}

// With no function set, no name counts as an input.
bool QYOp::isInput(const std::string& name) { return is_input_func_ && is_input_func_(name); }

// Frees ignored tensors and those of other kinds too, which the hand-out functions leave in the
// table. The set keeps a shared tensor from being deleted twice.
void QYOp::clear() {
  std::set<tensorflow::Tensor*> distinct;
  for (auto& [name, info] : name_info_map_) {
    if (info.tensor != nullptr) distinct.insert(info.tensor);
  }
  for (tensorflow::Tensor* t : distinct) delete t;
  name_info_map_.clear();
  named_constants_.clear();
  layer_outputs_.clear();
  ref_layouts_.clear();
}

// ---- flow groups

void QYOp::createFlow(const std::string& name) {
  flow_names_.push_back({name});
  flow_status_.push_back(0);
}

// Adds `name` to the group that holds `member`. A member of no group ends the process.
void QYOp::insertFlow(const std::string& member, const std::string& name) {
  for (auto& group : flow_names_) {
    if (group.count(member) > 0) {
      group.insert(name);
      return;
    }
  }
  LOG(FATAL);
}

// A name in no group counts as not valid, so a reader of it keeps waiting.
bool QYOp::isFlowValid(const std::string& name) {
  for (size_t i = 0; i < flow_names_.size(); ++i) {
    if (flow_names_[i].count(name) > 0) return flow_status_[i] == 1;
  }
  return false;
}

void QYOp::updateFlow(const std::string& name) {
  for (size_t i = 0; i < flow_names_.size(); ++i) {
    if (flow_names_[i].count(name) > 0) flow_status_[i] = 1;
  }
}

// ---- template method

void QYOp::addLayer(void* handle, std::unordered_set<std::string>& onames_left) {
  // Failures from here on name this node; both ways out of the function reset the context.
  setFailContext(name());
  const int input_num = getInputNum();
  const int output_num = getOutputNum();
  // One dead data input makes every output dead. The outputs still get entries, with null tensors,
  // so that consumers become ready and pass the deadness on, and no layer is added. A Merge is
  // exempt because it forwards whichever input lives.
  if (op() != "Merge") {
    for (int i = 0; i < input_num; ++i) {
      if (!isInputValid(i)) {
        for (int o = 0; o < output_num; ++o) {
          TensorInfo& info = name_info_map_[getOutputName(o)];
          delete info.tensor;
          info = {0, nullptr};
        }
        setFailContext("");
        return;
      }
    }
  }
  // A node run as it stands (a Const above all: its value may be hundreds
  // of megabytes) is not copied.
  const auto extra_attrs = getExtraAttrs();
  const auto redundant_attrs = getRedundantAttrNames();
  const bool as_is = op() == "Const" && extra_attrs.empty() && redundant_attrs.empty();
  tensorflow::NodeDef copy;
  if (!as_is) {
    copy = node_;
    // An attribute the kernel is given otherwise than the node (or its op's
    // default) holds makes a value a session would not compute.
    if (as_written_) {
      // The op's defaults are filled into a second copy, so an extra attribute that merely spells
      // out a default the node omits does not count as a change.
      tensorflow::NodeDef full = node_;
      const tensorflow::OpDef* op_def = nullptr;
      if (tensorflow::OpRegistry::Global()->LookUpOpDef(full.op(), &op_def).ok())
        tensorflow::AddDefaultsToNodeDef(*op_def, &full);
      for (const auto& [attr, value] : extra_attrs) {
        const auto it = full.attr().find(attr);
        if (it == full.attr().end() || !tensorflow::AreAttrValuesEqual(it->second, value))
          as_written_ = false;
      }
      for (const auto& attr : redundant_attrs)
        if (node_.attr().count(attr) > 0) as_written_ = false;
    }
    // Extra attributes are written before the redundant ones are erased, so a name in both lists
    // ends up absent. The comparison above has to come first, while the node's own values can
    // still be told apart.
    for (auto& [attr, value] : extra_attrs) (*copy.mutable_attr())[attr] = value;
    for (const auto& attr : redundant_attrs) copy.mutable_attr()->erase(attr);
  }
  QYRef& runner = ref();
  // "swish_f32" (x * sigmoid(x), a function TensorFlow has no kernel of)
  // runs as Sigmoid, then Mul of the input and that result.
  const bool swish = op() == "swish_f32";
  if (swish || op() == "Switch" || op() == "Merge" || op() == "Enter" || op() == "Exit" ||
      op() == "NextIteration" || op() == "LoopCond") {
    as_written_ = false;
  } else if (op() != "NoOp") {
    const tensorflow::OpDef* op_def = nullptr;
    if (!tensorflow::OpRegistry::Global()->LookUpOpDef(op(), &op_def).ok() ||
        op_def->is_stateful()) {
      // A stateful kernel's result may depend on more than its inputs, so one run here need not
      // equal a session's.
      as_written_ = false;
    }
  }
  if (swish) {
    // Sigmoid takes one input and the attribute T, so everything else the node carries is dropped
    // before the kernel is made.
    copy.set_op("Sigmoid");
    copy.mutable_attr()->clear();
    (*copy.mutable_attr())["T"] = genAttr(tensorflow::DT_FLOAT);
    while (copy.input_size() > 1) copy.mutable_input()->RemoveLast();
  }
  refuseInputs();
  tensorflow::Status status = runner.init(as_is ? node_ : copy);
  QYTF_CHECK(status.ok()) << status.ToString();
  // Every input of the type the node's kernel takes, before a converter
  // reads one: TensorFlow's typed accessors abort on another type.
  for (int i = 0; i < input_num; ++i) {
    const tensorflow::Tensor* t = getInputTensor(i);
    // A tensor may be null here for a Merge, whose dead inputs were let through above.
    if (t != nullptr) runner.checkInput(i, *t, getInputName(i));
  }
  // A constant node is folded: its kernel result is stored with the constant flag and
  // addLayerInternal is not called.
  const bool constant = isOutputConst();

  bool merge_fed = false;
  for (int i = 0; i < input_num; ++i) {
    const tensorflow::Tensor* t = getInputTensor(i);
    if (op() == "Merge") {
      // The kernel gets exactly one living input, the first that has a tensor, and nulls for the
      // rest. With inputs (dead, x) it receives (null, x).
      if (t != nullptr && !merge_fed) {
        runner.addInput(t);
        merge_fed = true;
      } else {
        runner.addNullInput();
      }
      continue;
    }
    // Constant inputs take the same layout adjustment as computed ones: a
    // folded channels-first node runs the channels-last kernel too.
    const tensorflow::Tensor* adjusted = adjustInput(t, i);
    if (adjusted != t) as_written_ = false;
    runner.addInput(adjusted);
    // The adjustment may have substituted the table's tensor itself.
    const tensorflow::Tensor* now = getInputTensor(i);
    // A tensor made by the adjustment is owned here and freed, unless it is the one the table held
    // before or the one it holds now. `t` may already be gone by this point, so it is only
    // compared and not read.
    if (adjusted != nullptr && adjusted != now && adjusted != t) delete adjusted;
  }

  status = runner.run();
  QYTF_CHECK(status.ok()) << status.ToString();
  if (swish) {
    // The copy keeps the sigmoid's buffer alive over the clear that follows.
    const tensorflow::Tensor sigmoid = *runner.getOutput(0);
    runner.clear();
    tensorflow::NodeDef mul = copy;
    mul.set_op("Mul");
    // The node has one input left, and Mul needs two. The two tensors are fed below in this order.
    mul.add_input(name() + "@sigmoid");
    status = runner.init(mul);
    QYTF_CHECK(status.ok()) << status.ToString();
    runner.addInput(getInputTensor(0));
    runner.addInput(&sigmoid);
    status = runner.run();
    QYTF_CHECK(status.ok()) << status.ToString();
  }

  const int flags = constant ? kConstFlag : 0;
  if (op() == "Switch") {
    // The kernel fills just one side, while the converter may hold both outputs valid. With a true
    // predicate only output 1 has a tensor, and a valid output 0 is given that same one, so both
    // branches can be converted.
    const tensorflow::Tensor* live = nullptr;
    for (int o = 0; o < output_num && live == nullptr; ++o) live = runner.getOutput(o);
    for (int o = 0; o < output_num; ++o) {
      TensorInfo& info = name_info_map_[getOutputName(o)];
      delete info.tensor;
      if (isOutputValid(o) && live != nullptr) {
        info = {flags, new tensorflow::Tensor(*live)};
      } else {
        info = {0, nullptr};
      }
    }
  } else {
    for (int o = 0; o < output_num; ++o) {
      if (!isOutputValid(o)) continue;
      TensorInfo& info = name_info_map_[getOutputName(o)];
      delete info.tensor;
      if (op() == "NoOp") {
        // An empty tensor rather than null, so the output counts as valid although there is
        // nothing to read.
        info = {0, new tensorflow::Tensor()};
        continue;
      }
      const tensorflow::Tensor* out = runner.getOutput(o);
      CHECK(out != nullptr) << "no reference output " << o;
      const tensorflow::Tensor* adjusted = adjustOutput(out, o);
      if (adjusted != out) as_written_ = false;
      // The table gets its own Tensor object, which outlives the runner's clear. An adjusted
      // tensor was only needed to make it.
      info = {flags, new tensorflow::Tensor(*adjusted)};
      if (adjusted != out) delete adjusted;
    }
  }

  if (!constant) {
    // The core's lines about a layer (a kernel's refusal, a failed check)
    // name the node it comes from.
    const int first = get_max_layer_id(handle);
    std::vector<int> infos = addLayerInternal(handle);
    const std::string label = name() + " (" + op() + ")";
    // Layer ids from `first` up to the new maximum belong to this node: going from 10 to 12 labels
    // layers 10 and 11.
    for (int id = first; id < get_max_layer_id(handle); ++id)
      add_layer_name(handle, id, label.c_str());
    CHECK(static_cast<int>(infos.size()) == getOutputNum()) << "";
    for (int o = 0; o < output_num; ++o) {
      if (!isOutputValid(o)) continue;
      // The converter reports the kind bits of every output, and they join the flags already
      // stored.
      name_info_map_[getOutputName(o)].flags |= infos[o];
      // Where no id was added the output has no compiled tensor of its own to ask about, so it is
      // not recorded.
      if (o == 0 && get_max_layer_id(handle) > first && (infos[o] & kKindMask) == kValueFlag)
        layer_outputs_.insert(getOutputName(o));
      if (replaceOutput(o)) {
        as_written_ = false;
        // The tensor passed is the one the table already holds, so this only adds the "@qyreplace"
        // copy. With the original name ignored next, the value is handed out under the copy's
        // name.
        repalceTensor(getOutputName(o), getOutputTensor(o));
        addIgnoredTensor(getOutputName(o));
      }
    }
  }
  for (int o = 0; o < output_num; ++o) {
    const std::string oname = getOutputName(o);
    if (onames_left.count(oname) > 0) {
      // A folded output has no producing layer: it leaves the net as the
      // constant it is.
      auto it = name_info_map_.find(oname);
      if (it != name_info_map_.end() && it->second.tensor != nullptr &&
          (it->second.flags & kConstMask) == kConstFlag) {
        addConstantValue(handle, oname, it->second.tensor);
      }
      add_output_layer_v2(handle, oname.c_str());
      // What remains in the set afterwards are net outputs that no converted node has produced
      // yet.
      onames_left.erase(oname);
    }
  }
  runner.clear();
  if (op() == "Assert") {
    TensorInfo& info = name_info_map_[name()];
    delete info.tensor;
    // The entry stays, so nodes with a control input from the Assert still become ready, but it
    // carries no value.
    info = {0, nullptr};
  }
  setFailContext("");
}

// ---- dumps

void QYOp::preDump(const std::string& text) const {
  LOG(INFO) << std::string(60, '=');
  LOG(INFO) << (text.empty() ? "[" + op() + "]" : "[" + text + "][" + op() + "]");
  LOG(INFO) << name();
  LOG(INFO) << std::string(25, '-');
  dumpInputs();
}

void QYOp::postDump() const {
  LOG(INFO) << std::string(25, '-');
  dumpOutputs();
}

void QYOp::dump() const {
  LOG(INFO) << std::string(60, '=');
  LOG(INFO) << op();
  LOG(INFO) << name();
  LOG(INFO) << std::string(25, '-');
  dumpInputs();
  LOG(INFO) << std::string(25, '-');
  dumpOutputs();
}

void QYOp::dumpInputs() const {
  for (int i = 0; i < getInputNum(); ++i) {
    const std::string key = normalizeInputName(getInputName(i));
    // Existence is tested first because the validity test fails its check on an unknown name, and
    // the shape needs a tensor. The last number printed is 1 for a constant input.
    if (!isTensorExisting(key)) {
      LOG(INFO) << getInputName(i) << " Not existing.";
    } else if (!isTensorValid(key)) {
      LOG(INFO) << getInputName(i) << " Unvalid.";
    } else {
      LOG(INFO) << getInputName(i) << " " << getInputShape(i).DebugString() << " "
                << (isInputConstant(i) ? 1 : 0);
    }
  }
}

void QYOp::dumpOutputs() const {
  // Outputs the converter left out of the table are listed too, as not existing.
  for (int o = 0; o < getOutputNum(); ++o) {
    const std::string oname = getOutputName(o);
    if (!isTensorExisting(oname)) {
      LOG(INFO) << oname << " Not existing.";
    } else if (!isTensorValid(oname)) {
      LOG(INFO) << oname << " Unvalid.";
    } else {
      LOG(INFO) << oname << " " << getOutputShape(o).DebugString();
    }
  }
}

// ---- registry

OpRegistry& getOpMap() {
  // Built on first use, so it is ready for any OpReg constructed during static initialisation,
  // whose order across source files is not fixed.
  static OpRegistry map;
  return map;
}

OpReg::OpReg(const std::string& name, OpFactory factory) {
  // A second converter for the same op name stops the program rather than replacing the first.
  CHECK(getOpMap().count(name) == 0) << "Op " << name << " has already registered.";
  getOpMap().add(name, std::move(factory));
}

QYOp* getOp(const tensorflow::NodeDef& node) {
  const OpFactory* factory = getOpMap().find(node.op());
  // Null tells the caller that no converter is registered for this op.
  if (factory == nullptr) return nullptr;
  // Converters that read their attributes when made fail naming the node.
  const std::string outer = failContext();
  setFailContext(node.name());
  QYOp* op = (*factory)(node);
  // The earlier context is put back, since this may be called while another node is being worked
  // on.
  setFailContext(outer);
  return op;
}

bool isSupported(const std::string& op) { return getOpMap().contains(op); }

void dumpOps() { getOpMap().list(std::cout); }

}  // namespace qy
