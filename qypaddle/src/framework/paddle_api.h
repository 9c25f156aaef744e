// The framework objects the converters work on: operators of the loaded
// program, scopes of variables and their tensors. The front end runs no
// framework code in process: the values come from the reference process
// (reference_runner), and an operator's Run goes there too.
#ifndef QYPADDLE_FRAMEWORK_PADDLE_API_H_
#define QYPADDLE_FRAMEWORK_PADDLE_API_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

namespace qy {
namespace pd {

class ReferenceRunner;

// Element types with the framework's numbers (VarType.Type).
enum VarType : int {
  BOOL = 0,
  INT16 = 1,
  INT32 = 2,
  INT64 = 3,
  FP16 = 4,
  FP32 = 5,
  FP64 = 6,
  SIZE_T = 19,
  UINT8 = 20,
  INT8 = 21,
  BF16 = 22,
  COMPLEX64 = 23,
  COMPLEX128 = 24,
};

// Bytes per element of an element type; 0 for a number that is no element type.
size_t SizeOfType(int type);
// The framework's name of an element type ("float32"), or its number.
std::string TypeName(int type);

// The one place the converters name: host memory.
struct CPUPlace {};

using DDim = std::vector<int64_t>;
using LoD = std::vector<std::vector<size_t>>;

class LoDTensor {
 public:
  const DDim& dims() const { return dims_; }
  int64_t numel() const;
  int type() const { return type_; }
  const LoD& lod() const { return lod_; }
  bool IsInitialized() const { return initialized_; }

  // The elements read as T; T must match the element type (a mismatch ends
  // the process, as the framework refuses it).
  template <typename T>
  const T* data() const {
    check_type(type_of<T>());
    return reinterpret_cast<const T*>(bytes_.data());
  }
  // Writable elements: the tensor then counts as changed since the
  // reference values were taken, so operators reading it run again.
  template <typename T>
  T* mutable_data() {
    check_type(type_of<T>());
    changed_ = true;
    return reinterpret_cast<T*>(bytes_.data());
  }
  const char* raw() const { return bytes_.data(); }
  size_t byte_size() const { return bytes_.size(); }

  // Filled by the model reader and the reference runs.
  void Reset(int type, DDim dims, std::vector<char> bytes, LoD lod = {});
  void ResetUninitialized(int type, DDim dims);
  bool changed() const { return changed_; }
  void set_changed(bool changed) { changed_ = changed; }

 private:
  template <typename T>
  static constexpr int type_of() {
    if constexpr (std::is_same<T, float>::value) return FP32;
    if constexpr (std::is_same<T, double>::value) return FP64;
    if constexpr (std::is_same<T, int32_t>::value) return INT32;
    if constexpr (std::is_same<T, int64_t>::value) return INT64;
    if constexpr (std::is_same<T, int16_t>::value) return INT16;
    if constexpr (std::is_same<T, uint8_t>::value) return UINT8;
    if constexpr (std::is_same<T, int8_t>::value) return INT8;
    if constexpr (std::is_same<T, bool>::value) return BOOL;
    return -1;
  }
  void check_type(int wanted) const;

  DDim dims_;
  int type_ = FP32;
  std::vector<char> bytes_;
  LoD lod_;
  bool initialized_ = false;
  bool changed_ = false;
};

// A variable holds a tensor or, for the program's other variable kinds
// (tensor arrays, readers), nothing the converters can read.
class Variable {
 public:
  explicit Variable(bool is_tensor = true) : is_tensor_(is_tensor) {}
  template <typename T>
  bool IsType() const {
    static_assert(std::is_same<T, LoDTensor>::value, "variables hold tensors only");
    return is_tensor_;
  }
  // Reading a variable that holds no tensor as one ends the process.
  template <typename T>
  const T& Get() const {
    static_assert(std::is_same<T, LoDTensor>::value, "variables hold tensors only");
    if (!is_tensor_) not_a_tensor();
    return tensor_;
  }
  template <typename T>
  T* GetMutable() {
    static_assert(std::is_same<T, LoDTensor>::value, "variables hold tensors only");
    if (!is_tensor_) not_a_tensor();
    return &tensor_;
  }

 private:
  [[noreturn]] static void not_a_tensor();

  bool is_tensor_;
  LoDTensor tensor_;
};

class Scope {
 public:
  explicit Scope(const Scope* parent = nullptr) : parent_(parent) {}
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
  // This scope's variable, else its parents'; null when none has it.
  Variable* FindVar(const std::string& name) const;
  Variable* FindLocalVar(const std::string& name) const;
  // In the order the variables were made.
  std::vector<std::string> LocalVarNames() const { return order_; }
  // The variable of that name in this scope, made when missing.
  Variable* Var(const std::string& name, bool is_tensor = true);
  const Scope* parent() const { return parent_; }

 private:
  const Scope* parent_;
  std::unordered_map<std::string, std::unique_ptr<Variable>> vars_;
  std::vector<std::string> order_;
};

using VariableNameMap = std::map<std::string, std::vector<std::string>>;
using Attribute = std::variant<int, float, std::string, std::vector<int>, std::vector<float>,
                               std::vector<std::string>, bool, std::vector<bool>, int64_t,
                               std::vector<int64_t>, std::vector<double>, double>;
using AttributeMap = std::map<std::string, Attribute>;

// One operator of block 0 as written in the program.
class OperatorBase {
 public:
  OperatorBase(std::string type, VariableNameMap inputs, VariableNameMap outputs,
               AttributeMap attrs, int index, ReferenceRunner* runner)
      : type_(std::move(type)),
        inputs_(std::move(inputs)),
        outputs_(std::move(outputs)),
        attrs_(std::move(attrs)),
        index_(index),
        runner_(runner) {}

  const std::string& Type() const { return type_; }
  const VariableNameMap& Inputs() const { return inputs_; }
  const VariableNameMap& Outputs() const { return outputs_; }
  bool HasInputs(const std::string& slot) const { return inputs_.count(slot) > 0; }
  bool HasOutputs(const std::string& slot) const { return outputs_.count(slot) > 0; }
  bool HasAttr(const std::string& name) const { return attrs_.count(name) > 0; }
  const AttributeMap& Attrs() const { return attrs_; }
  // The attribute in the type the program stores it with; a missing
  // attribute or another type ends the process naming both.
  template <typename T>
  const T& Attr(const std::string& name) const {
    const auto it = attrs_.find(name);
    if (it == attrs_.end()) missing_attr(name);
    const T* value = std::get_if<T>(&it->second);
    if (value == nullptr) wrong_attr_type(name);
    return *value;
  }
  // The operator's position in block 0 as written (feed and fetch counted).
  int index() const { return index_; }
  void set_runner(ReferenceRunner* runner) { runner_ = runner; }

  // Nothing when no input of the operator changed since the values were
  // taken; else the operator alone runs in the reference process on the
  // scope's values, and its outputs replace the scope's (and count as
  // changed).
  void Run(const Scope& scope, const CPUPlace& place) const;

 private:
  [[noreturn]] void missing_attr(const std::string& name) const;
  [[noreturn]] void wrong_attr_type(const std::string& name) const;

  std::string type_;
  VariableNameMap inputs_, outputs_;
  AttributeMap attrs_;
  int index_;
  ReferenceRunner* runner_;
};

}  // namespace pd
}  // namespace qy

#endif  // QYPADDLE_FRAMEWORK_PADDLE_API_H_
