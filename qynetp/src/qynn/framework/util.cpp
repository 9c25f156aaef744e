/*
 * Reads names, places and constants out of TorchScript graphs and converts tensors, numbers and
 * lists to and from plain buffers. The conversions share one rule: int64 becomes a saturated
 * int32, while double and bool become float; the type functions and the copying functions have to
 * agree on it, or a buffer is read with the wrong width. Tensor copies go through setTensorValue,
 * whose element pairs are instantiated in one list. Unsupported types and kinds stop the process
 * through QY_FATAL, while a graph index out of range throws.
 */
#include "qynn/framework/util.h"

#include <cstdint>
#include <cstring>
#include <iostream>
#include <limits>
#include <map>
#include <sstream>
#include <stdexcept>
#include <tuple>
#include <type_traits>

#include "qynn/framework/fatal.h"

namespace qy {

namespace {

using torch::jit::Block;
using torch::jit::Node;
using torch::jit::Value;

// int64 values narrowed to int32 saturate: TorchScript's open slice end
// (INT64_MAX) must stay a large positive bound, not wrap to -1.
int saturate(int64_t v) {
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int>(v);
}

template <typename Src, typename Dst>
Dst convert_element(Src v) {
  return static_cast<Dst>(v);
}
// Picked by setTensorValue for int64 tensors; the generic cast would keep the low 32 bits and turn
// INT64_MAX into -1.
template <>
int32_t convert_element<int64_t, int32_t>(int64_t v) {
  return saturate(v);
}
template <>
float convert_element<bool, float>(bool v) {
  return v ? 1.0f : 0.0f;
}

template <typename V>
const Value* checked(at::ArrayRef<V> values, size_t i, const char* what) {
  // ArrayRef's own operator[] does not promise a check in release builds. Asking for input 2 of a
  // two-input node throws "node input index 2 out of range 2".
  if (i >= values.size()) {
    throw std::out_of_range(std::string(what) + " index " + std::to_string(i) + " out of range " +
                            std::to_string(values.size()));
  }
  return values[i];
}

std::shared_ptr<unsigned char> make_buffer(size_t bytes) {
  // The array deleter is needed: a shared_ptr<unsigned char> would otherwise call delete on memory
  // from new[].
  return std::shared_ptr<unsigned char>(new unsigned char[bytes],
                                        std::default_delete<unsigned char[]>());
}

template <typename Src, typename Dst>
std::shared_ptr<unsigned char> copy_tensor(const at::Tensor& t) {
  auto buf = make_buffer(static_cast<size_t>(t.numel()) * sizeof(Dst));
  setTensorValue<Src, Dst>(reinterpret_cast<Dst*>(buf.get()), t);
  return buf;
}

bool is_unpack(const Node* node) {
  return node->kind() == c10::prim::TupleUnpack || node->kind() == c10::prim::ListUnpack;
}

}  // namespace

std::string dictKey(const Node* node, size_t i) {
  // toIValue has a value just for an output of a constant node, so a computed key ends up in the
  // stop below.
  const c10::optional<c10::IValue> key = torch::jit::toIValue(node->inputs().at(i));
  if (!key.has_value()) {
    QY_FATAL_AT("util", __LINE__) << "a dictionary key computed at run time, at node "
                                  << getNodeName(node);
  }
  if (key->isString()) return key->toStringRef();
  std::ostringstream ss;
  // Keys that are not strings are named by their printed form: the integer 3 becomes "3".
  ss << *key;
  return ss.str();
}

namespace {

// Appends the leaf names of `name` found in `block`; returns whether one of
// the unpacking or indexing forms was met for it.
void scan_names(const Block* block, const std::string& name, std::vector<std::string>& names,
                bool nested) {
  // Integer constants met so far in this block, by name. Each call has its own map, so an index
  // has to be a constant that stands earlier in the same block as the node reading it.
  std::map<std::string, int64_t> cmap;
  // Item positions count from here, because the caller's list may already hold names of other
  // values.
  const size_t start = names.size();
  bool met = false;
  for (const Node* node : block->nodes()) {
    const auto kind = node->kind();
    if (kind == c10::prim::Constant) {
      if (node->outputs().size() == 1 && node->output()->type()->kind() == c10::TypeKind::IntType) {
        cmap[output(node, 0)] = torch::jit::toIValue(node->output())->toInt();
      }
    } else if (kind == c10::prim::If) {
      // Passed as not nested: a branch that does not touch the value must not add the value's own
      // name.
      scan_names(node->blocks()[0], name, names, false);
      scan_names(node->blocks()[1], name, names, false);
    } else if (kind == c10::prim::Loop) {
      scan_names(node->blocks()[0], name, names, false);
    } else if ((kind == c10::prim::TupleConstruct || kind == c10::prim::ListConstruct) &&
               output(node, 0) == name) {
      // Parts are expanded in turn by walking the block again: for t = (a, (b, c)) the names are
      // a, b, c.
      for (size_t i = 0; i < node->inputs().size(); ++i) {
        scan_names(block, input(node, i), names, true);
      }
      return;
    } else if (kind == c10::prim::DictConstruct && output(node, 0) == name) {
      // A dictionary's values are named by their keys.
      for (size_t i = 0; i + 1 < node->inputs().size(); i += 2) names.push_back(dictKey(node, i));
      return;
    } else if (is_unpack(node) && input(node, 0) == name) {
      for (size_t i = 0; i < node->outputs().size(); ++i) {
        scan_names(block, output(node, i), names, true);
      }
      return;
    } else if ((kind == c10::aten::__getitem__ || kind == c10::prim::TupleIndex) &&
               input(node, 0) == name) {
      if (cmap.count(input(node, 1)) == 0) {
        QY_FATAL(Stop::util_dict_key_missing) << "Check failed: cmap.count(input(node, 1)) > 0 ";
      }
      int64_t idx = cmap[input(node, 1)];
      // A tuple's length is in its type, so an item counted from the end is known.
      const auto tuple = node->inputs().at(0)->type()->cast<c10::TupleType>();
      // Item -1 of a three-element tuple becomes 2. A list's length is not in its type, so a
      // negative index into a list stops just below.
      if (idx < 0 && tuple != nullptr) idx += static_cast<int64_t>(tuple->elements().size());
      // A negative constant index would land before this value's entries.
      if (idx < 0) {
        QY_FATAL(Stop::util_dict_key_missing) << "Check failed: idx >= 0 "
                                              << "negative index " << idx << " reading " << name;
      }
      const size_t at = start + static_cast<size_t>(idx);
      // Reads may come in any order and skip items: if item 2 alone is read, the two entries
      // before it stay empty strings. The walk goes on afterwards, since later nodes may read
      // other items.
      if (names.size() < at + 1) names.resize(at + 1);
      names[at] = output(node, 0);
      met = true;
    }
  }
  // A part that is not taken apart further is a leaf and stands for itself. At the top level this
  // is left to unpackNames.
  if (nested && !met) names.push_back(name);
}

}  // namespace

std::string getNodeName(const Node* node) {
  std::ostringstream ss;
  ss << *node;
  std::string text = ss.str();
  // The printer ends a node with a newline, which is dropped here; a node with blocks keeps its
  // inner line breaks.
  if (!text.empty()) text.pop_back();
  return text;
}

std::string nodeSourcePlace(const Node* node) {
  // Attributes (a string constant) and blocks print text of their own
  // before or after the place: only the printed text tells there.
  if (node->hasAttributes() || !node->blocks().empty()) {
    const std::string text = getNodeName(node);
    const size_t at = text.find(" # ");
    // Skips the three characters of " # ", leaving the text after it; a node printed without a
    // place gives an empty string.
    return at != std::string::npos ? text.substr(at + 3) : std::string();
  }
  // The printer's place: the range the node's range was generated from,
  // where its source records one.
  torch::jit::SourceRange range = node->sourceRange();
  if (range.source() != nullptr) {
    if (const c10::optional<torch::jit::SourceRange> from =
            range.source()->findSourceRangeThatGenerated(range))
      range = *from;
  }
  const auto place = range.file_line_col();
  if (!place.has_value()) return std::string();
  return std::get<0>(*place) + ":" + std::to_string(std::get<1>(*place)) + ":" +
         std::to_string(std::get<2>(*place));
}

std::string input(const Node* node, size_t i) {
  return checked(node->inputs(), i, "node input")->debugName();
}
std::string output(const Node* node, size_t i) {
  return checked(node->outputs(), i, "node output")->debugName();
}
std::string input(const Block* block, size_t i) {
  return checked(block->inputs(), i, "block input")->debugName();
}
std::string output(const Block* block, size_t i) {
  return checked(block->outputs(), i, "block output")->debugName();
}
std::string input(const std::shared_ptr<torch::jit::Graph>& graph, size_t i) {
  return checked(graph->inputs(), i, "graph input")->debugName();
}
std::string output(const std::shared_ptr<torch::jit::Graph>& graph, size_t i) {
  return checked(graph->outputs(), i, "graph output")->debugName();
}

bool isMethodCall(const Node* node) { return node->kind() == c10::prim::CallMethod; }
bool isFunctionCall(const Node* node) { return node->kind() == c10::prim::CallFunction; }
bool isIf(const Node* node) { return node->kind() == c10::prim::If; }
bool isLoop(const Node* node) { return node->kind() == c10::prim::Loop; }

// True for a node that reads an attribute from the object called `name`.
bool isResource(const std::string& name, const Node* node) {
  return node->kind() == c10::prim::GetAttr && !node->inputs().empty() && input(node, 0) == name;
}

// The node must carry the string attribute `name`, as GetAttr nodes do; getGraph reads the same
// attribute from method calls to find the method.
c10::IValue getAttr(const torch::jit::Module& module, const Node* node) {
  return module.attr(node->s(c10::attr::name));
}

std::shared_ptr<torch::jit::Graph> getGraph(const torch::jit::Module& module, const Node* node) {
  return module.get_method(node->s(c10::attr::name)).graph();
}

// Appends to `names` without clearing it and adds at least one entry: a value that is neither
// built nor taken apart in the block gives its own name.
void unpackNames(const Block* block, const std::string& name, std::vector<std::string>& names) {
  const size_t before = names.size();
  scan_names(block, name, names, false);
  if (names.size() == before) names.push_back(name);
}

void unpackNames(const std::shared_ptr<torch::jit::Graph>& graph, const std::string& name,
                 std::vector<std::string>& names) {
  unpackNames(graph->block(), name, names);
}

std::vector<std::string> unpackNames(const std::shared_ptr<torch::jit::Graph>& graph,
                                     const std::string& name) {
  std::vector<std::string> names;
  unpackNames(graph, name, names);
  return names;
}

void dumpNode(const Node* node, const std::string& prefix, const std::string& header,
              bool toLog) {
  if (toLog) {
    if (!header.empty()) QY_INFO(Stop::util_node_header) << header;
    QY_INFO(Stop::util_node_name) << prefix << getNodeName(node);
  } else {
    if (!header.empty()) std::cout << header << "\n";
    std::cout << prefix << getNodeName(node) << "\n";
  }
}

// Compares the whole four-bit field, not a single bit: 0x110 passes both tests, while 0x310 passes
// isValue alone.
bool isConstant(int flags) { return (flags & 0xf00) == 0x100; }
bool isValue(int flags) { return (flags & 0xf0) == 0x10; }

// Not an exact inverse of the conversion below: an int64 tensor is stored as kINT32 and so comes
// back as Int, not Long.
c10::ScalarType convertDataType(const qy::Dtype& dtype) {
  switch (dtype) {
    case kFP32:
      return c10::ScalarType::Float;
    case kINT32:
      return c10::ScalarType::Int;
    case kUINT8:
      return c10::ScalarType::Byte;
    case kINT64:
      return c10::ScalarType::Long;
    default:
      QY_FATAL(Stop::util_no_framework_type)
          << "no framework type for data type " << static_cast<int>(dtype);
      return c10::ScalarType::Undefined;
  }
}

// Has to match the element widths copyData writes: a Bool tensor is declared FP32 because its copy
// holds four-byte floats 1.0 and 0.0, and Long is INT32 because its copy is narrowed.
DATA_TYPE_T convertDataType(const c10::ScalarType& type) {
  switch (type) {
    case c10::ScalarType::Byte:
      // Byte buffers keep one byte per element: declared as bytes, not floats.
      return DTYPE_UINT8;
    case c10::ScalarType::Int:
    case c10::ScalarType::Long:
      return DTYPE_INT32;
    case c10::ScalarType::Float:
    case c10::ScalarType::Double:
    case c10::ScalarType::Bool:
      return DTYPE_FP32;
    default:
      QY_FATAL(Stop::util_data_not_converted) << "data of type " << type << " is not converted";
      return DTYPE_UNKNOWN;
  }
}

// Accepts the same kinds of value as copyData(const c10::IValue*), so a value with a type here
// also has a buffer there; keep the two in step.
DATA_TYPE_T dtype(const c10::IValue* value) {
  if (value->isTensor()) return convertDataType(value->toTensor().scalar_type());
  if (value->isScalar()) return convertDataType(value->toScalar().type());
  if (value->isIntList()) return DTYPE_INT32;
  if (value->isDoubleList()) return DTYPE_FP32;
  QY_FATAL(Stop::util_value_kind_tensor)
      << "a value of kind " << value->tagKind()
      << " has no data type (a tensor, number or number list is needed)";
  return DTYPE_UNKNOWN;
}

bool int64PastInt32(const at::Tensor& tensor, int64_t* value) {
  if (!tensor.defined() || tensor.scalar_type() != c10::ScalarType::Long || tensor.numel() == 0)
    return false;
  // Both int32 limits still fit: 2147483647 passes and 2147483648 is reported. *value is written
  // only when the answer is true, with the first such element.
  const at::Tensor outside = (tensor > std::numeric_limits<int32_t>::max()) |
                             (tensor < std::numeric_limits<int32_t>::min());
  if (!outside.any().item<bool>()) return false;
  *value = tensor.masked_select(outside)[0].item<int64_t>();
  return true;
}

std::string int64PastInt32Reason(int64_t value) {
  return "an int64 value " + std::to_string(value) +
         " past the int32 range [-2147483648, 2147483647]: the compiled net holds int64 values "
         "as int32; not converted";
}

// True for the types whose copy is byte for byte the same; Long, Double and Bool change on the
// way. Strides are not looked at, so a transposed view passes too.
bool bytesTakenAsTheyAre(const at::Tensor& tensor) {
  const c10::ScalarType type = tensor.scalar_type();
  return tensor.defined() && tensor.numel() > 0 && tensor.layout() == at::kStrided &&
         (type == c10::ScalarType::Float || type == c10::ScalarType::Byte ||
          type == c10::ScalarType::Int);
}

std::shared_ptr<unsigned char> copyData(const at::Tensor& tensor) {
  // An undefined tensor gives an empty pointer and no stop, so callers have to be ready for null.
  if (!tensor.defined()) return {};
  switch (tensor.scalar_type()) {
    case c10::ScalarType::Byte:
      return copy_tensor<uint8_t, uint8_t>(tensor);
    case c10::ScalarType::Int:
      return copy_tensor<int32_t, int32_t>(tensor);
    case c10::ScalarType::Long:
      return copy_tensor<int64_t, int32_t>(tensor);
    case c10::ScalarType::Float:
      return copy_tensor<float, float>(tensor);
    case c10::ScalarType::Double:
      return copy_tensor<double, float>(tensor);
    case c10::ScalarType::Bool:
      return copy_tensor<bool, float>(tensor);
    default:
      QY_FATAL(Stop::util_unsupported_tensor_scalar_type)
          << "Unsupported tensor scalar type " << c10::toString(tensor.scalar_type());
      return {};
  }
}

std::shared_ptr<unsigned char> copyData(const c10::Scalar& scalar) {
  switch (scalar.type()) {
    case c10::ScalarType::Byte: {
      auto buf = make_buffer(1);
      buf.get()[0] = scalar.to<uint8_t>();
      return buf;
    }
    case c10::ScalarType::Int:
    case c10::ScalarType::Long: {
      auto buf = make_buffer(sizeof(int32_t));
      // Goes through memcpy because the buffer is raw bytes; saturation matches the tensor path,
      // so a constant gets the same value whether it arrives as a number or as a tensor.
      const int32_t v = saturate(scalar.to<int64_t>());
      std::memcpy(buf.get(), &v, sizeof v);
      return buf;
    }
    case c10::ScalarType::Float:
    case c10::ScalarType::Double:
    case c10::ScalarType::Bool: {
      auto buf = make_buffer(sizeof(float));
      const float v = scalar.type() == c10::ScalarType::Bool ? (scalar.to<bool>() ? 1.0f : 0.0f)
                                                             : static_cast<float>(scalar.to<double>());
      std::memcpy(buf.get(), &v, sizeof v);
      return buf;
    }
    default:
      QY_FATAL(Stop::util_unsupported_scalar_type)
          << "Unsupported scalar type " << c10::toString(scalar.type());
      return {};
  }
}

// The specialisation is for long, which is what TorchScript's int64_t lists hold where int64_t is
// long; a platform with another int64_t would not match it.
template <>
std::shared_ptr<unsigned char> copyData<long>(const c10::List<long>& list) {
  auto buf = make_buffer(list.size() * sizeof(int32_t));
  for (size_t i = 0; i < list.size(); ++i) {
    const int32_t v = saturate(list.get(i));
    std::memcpy(buf.get() + i * sizeof v, &v, sizeof v);
  }
  return buf;
}

template <>
std::shared_ptr<unsigned char> copyData<double>(const c10::List<double>& list) {
  auto buf = make_buffer(list.size() * sizeof(float));
  for (size_t i = 0; i < list.size(); ++i) {
    const float v = static_cast<float>(list.get(i));
    std::memcpy(buf.get() + i * sizeof v, &v, sizeof v);
  }
  return buf;
}

std::shared_ptr<unsigned char> copyData(const c10::IValue* value) {
  if (value->isTensor()) return copyData(value->toTensor());
  if (value->isScalar()) return copyData(value->toScalar());
  if (value->isIntList()) return copyData<long>(value->toIntList());
  if (value->isDoubleList()) return copyData<double>(value->toDoubleList());
  QY_FATAL(Stop::util_value_kind_scalar)
      << "a value of kind " << value->tagKind()
      << " has no data (a tensor, number or number list is needed)";
  return {};
}

// Unlike copyData, the result may share memory with the tensor, hence the const: for a contiguous
// float tensor contiguous() returns the same storage. Other types, empty tensors, numbers and
// lists get a converted copy.
std::shared_ptr<const unsigned char> readOnlyData(const c10::IValue* value) {
  if (value->isTensor()) {
    const at::Tensor& t = value->toTensor();
    // A weight of hundreds of MB is read where libtorch keeps it.
    if (t.defined() && t.scalar_type() == c10::ScalarType::Float && t.numel() > 0) {
      auto held = std::make_shared<at::Tensor>(t.contiguous());
      const auto* data = static_cast<const unsigned char*>(held->data_ptr());
      // The aliasing constructor: the pointer leads to the elements while the count belongs to
      // `held`, so the tensor's storage lives as long as the returned pointer.
      return std::shared_ptr<const unsigned char>(held, data);
    }
  }
  return copyData(value);
}

// `dst` needs room for numel() elements of Dst, and Src has to be the tensor's real element type,
// which data_ptr checks.
template <typename Src, typename Dst>
void setTensorValue(Dst* dst, const at::Tensor& tensor) {
  // Puts the elements of a strided view in row-major order; the local tensor also keeps a
  // temporary copy alive while src is read.
  const at::Tensor t = tensor.contiguous();
  const Src* src = t.data_ptr<Src>();
  const int64_t n = t.numel();
  // Weights of hundreds of MB: one block copy when nothing is converted.
  if constexpr (std::is_same<Src, Dst>::value) {
    // An empty tensor may have a null data pointer, which memcpy does not accept even for zero
    // bytes.
    if (n > 0) std::memcpy(dst, src, static_cast<size_t>(n) * sizeof(Dst));
  } else {
    for (int64_t i = 0; i < n; ++i) dst[i] = convert_element<Src, Dst>(src[i]);
  }
}

// Leaves dtype to the caller, convertData, as Dst alone does not set it. A 2x3 double tensor
// converted to float gets shape {2, 3} and a new[] array of 24 bytes.
template <typename Src, typename Dst>
qy::Data convertValueToBuffer(const at::Tensor& tensor) {
  qy::Data d;
  d.shape = convertShapeType(tensor.sizes());
  d.size = static_cast<uint64_t>(tensor.numel()) * sizeof(Dst);
  d.data = new char[d.size];
  setTensorValue<Src, Dst>(reinterpret_cast<Dst*>(d.data), tensor);
  return d;
}

// The templates are defined in this source, so other units can link just to the pairs listed here.
// A new case in copyData or convertData with a new pair belongs in this list too.
#define QY_TENSOR_PAIRS(X) \
  X(float, float)          \
  X(uint8_t, uint8_t)      \
  X(int32_t, int32_t)      \
  X(int64_t, int32_t)      \
  X(double, float)         \
  X(bool, float)
#define QY_INSTANTIATE(S, D)                                     \
  template void setTensorValue<S, D>(D*, const at::Tensor&);      \
  template qy::Data convertValueToBuffer<S, D>(const at::Tensor&);
QY_TENSOR_PAIRS(QY_INSTANTIATE)
#undef QY_INSTANTIATE

qy::Data convertData(const at::Tensor& tensor) {
  qy::Data d;
  switch (tensor.scalar_type()) {
    case c10::ScalarType::Byte:
      // The assignment replaces the whole record, so dtype has to be set after it.
      d = convertValueToBuffer<uint8_t, uint8_t>(tensor);
      d.dtype = kUINT8;
      break;
    case c10::ScalarType::Int:
      d = convertValueToBuffer<int32_t, int32_t>(tensor);
      d.dtype = kINT32;
      break;
    case c10::ScalarType::Long:
      d = convertValueToBuffer<int64_t, int32_t>(tensor);
      d.dtype = kINT32;
      break;
    case c10::ScalarType::Float:
      d = convertValueToBuffer<float, float>(tensor);
      d.dtype = kFP32;
      break;
    case c10::ScalarType::Double:
      d = convertValueToBuffer<double, float>(tensor);
      d.dtype = kFP32;
      break;
    case c10::ScalarType::Bool:
      d = convertValueToBuffer<bool, float>(tensor);
      d.dtype = kFP32;
      break;
    default:
      QY_FATAL(Stop::util_tensor_data)
          << "a tensor of type " << tensor.scalar_type() << " is not converted";
  }
  return d;
}

c10::IValue convertData(const qy::Data& data) {
  const c10::ScalarType type = convertDataType(data.dtype);
  const std::vector<int64_t> sizes = convertShapeType(data.shape);
  // Starting at 1 gives an empty shape one element, which is what a zero-dimensional tensor holds.
  int64_t count = 1;
  for (int64_t s : sizes) count *= s;
  // The tensor reads the record's bytes in place: they must cover the shape.
  const uint64_t need = static_cast<uint64_t>(count) * c10::elementSize(type);
  // For shape {2, 3} of FP32, need is 24 bytes. A shape with a zero size needs none, so null data
  // is accepted there.
  if (count < 0 || data.size < need || (need > 0 && data.data == nullptr)) {
    QY_FATAL(Stop::util_tensor_data)
        << "Check failed: data.size >= need "
        << "tensor data of " << data.size << " bytes cannot hold " << count << " elements";
  }
  // from_blob neither copies nor takes ownership: data.data has to outlive the returned value, and
  // writes to either show in the other.
  return torch::from_blob(data.data, sizes, torch::TensorOptions().dtype(type));
}

template <>
bool isAllSame<float>(const at::Tensor& tensor, float value) {
  const auto type = tensor.scalar_type();
  // Only these copies are floats; reading another copy as floats overruns it.
  if (type != c10::ScalarType::Float && type != c10::ScalarType::Double &&
      type != c10::ScalarType::Bool) {
    QY_FATAL(Stop::util_unsupported_tensor_scalar_type)
        << "Unsupported tensor scalar type " << c10::toString(type);
  }
  const auto buf = copyData(tensor);
  const int64_t n = tensor.numel();
  for (int64_t i = 0; i < n; ++i) {
    float v;
    std::memcpy(&v, buf.get() + i * sizeof(float), sizeof v);
    // Exact comparison, written so that a NaN element gives false. A tensor without elements gives
    // true.
    if (!(v == value)) return false;
  }
  return true;
}

std::vector<int> convertShapeType(const c10::ArrayRef<long>& sizes) {
  std::vector<int> shape;
  shape.reserve(sizes.size());
  // Saturates as the data does, so an open bound used as a size stays large and positive.
  for (long s : sizes) shape.push_back(saturate(s));
  return shape;
}

std::vector<int64_t> convertShapeType(const std::vector<int>& shape) {
  return std::vector<int64_t>(shape.begin(), shape.end());
}

std::vector<int> convertListToVec(const c10::List<long>& list) {
  std::vector<int> v;
  v.reserve(list.size());
  for (size_t i = 0; i < list.size(); ++i) v.push_back(saturate(list.get(i)));
  return v;
}

// A list counts as one dimension of its length; a number gets the empty shape, the same as a
// zero-dimensional tensor.
std::vector<int> valueShape(const c10::IValue* value) {
  if (value->isTensor()) return convertShapeType(value->toTensor().sizes());
  if (value->isIntList() || value->isDoubleList()) {
    return {static_cast<int>(value->toListRef().size())};
  }
  return {};
}

// Pads the shorter shape with ones on the left, then takes the larger size per dimension: {3, 1}
// and {2, 1, 4} become {1, 3, 1} and {2, 1, 4}, giving {2, 3, 4}. The shapes must be ones that
// broadcast, since sizes are not checked against each other.
std::vector<int> calcBcastShape(const std::vector<int>& a, const std::vector<int>& b) {
  std::vector<int> x = a, y = b;
  while (x.size() < y.size()) x.insert(x.begin(), 1);
  while (y.size() < x.size()) y.insert(y.begin(), 1);
  for (size_t i = 0; i < x.size(); ++i) x[i] = std::max(x[i], y[i]);
  return x;
}

std::string getValueInfo(const c10::IValue* value) {
  std::ostringstream ss;
  ss << value->type()->str() << "  ";
  if (value->isTensor()) {
    const at::Tensor& t = value->toTensor();
    ss << t.sizes() << "  " << c10::toString(t.scalar_type());
  } else if (value->isList()) {
    // Recurses into the elements, so a nested list prints in full, two spaces after each element.
    // A tensor shows its sizes and type but no elements, and a kind without a branch here, such as
    // a tuple, shows its type alone.
    for (const c10::IValue& e : value->toListRef()) ss << getValueInfo(&e) << "  ";
  } else if (value->isDouble()) {
    ss << value->toDouble();
  } else if (value->isInt()) {
    ss << value->toInt();
  } else if (value->isString()) {
    ss << value->toStringRef();
  } else if (value->isBool()) {
    ss << (value->toBool() ? 1 : 0);
  }
  return ss.str();
}

}  // namespace qy
