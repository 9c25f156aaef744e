/*
 * Holds the values and name look-ups behind the converters, and turns misuse of them into a
 * one-line message and process exit. Scopes own their variables and link to parents by plain
 * pointer, so a parent must outlive its children. An operator computes nothing here: Run hands
 * itself and the scope to the runner.
 */
#include "framework/paddle_api.h"

#include <cstdio>
#include <cstdlib>

#include "framework/fail.h"
#include "framework/reference_runner.h"

namespace qy {
namespace pd {

void fail(const std::string& line) {
  fflush(stderr);
  fprintf(stdout, "%s\n", line.c_str());
  fflush(stdout);
  // exit still runs static destructors and atexit handlers, but does not unwind the stack, so
  // destructors of the callers' local objects are skipped.
  exit(255);
}

namespace {

struct TypeRow {
  int type;
  size_t size;
  const char* name;
};
constexpr TypeRow kTypes[] = {
    {BOOL, 1, "bool"},
    {INT16, 2, "int16"},
    {INT32, 4, "int32"},
    {INT64, 8, "int64"},
    {FP16, 2, "float16"},
    {FP32, 4, "float32"},
    {FP64, 8, "float64"},
    {SIZE_T, 8, "size_t"},
    {UINT8, 1, "uint8"},
    {INT8, 1, "int8"},
    {BF16, 2, "bfloat16"},
    {COMPLEX64, 8, "complex64"},
    {COMPLEX128, 16, "complex128"},
};

const TypeRow* find_type(int type) {
  for (const TypeRow& row : kTypes) {
    if (row.type == type) return &row;
  }
  return nullptr;
}

}  // namespace

size_t SizeOfType(int type) {
  const TypeRow* row = find_type(type);
  // Zero marks an unknown type, so callers must test for it before dividing by the size.
  return row == nullptr ? 0 : row->size;
}

std::string TypeName(int type) {
  const TypeRow* row = find_type(type);
  return row == nullptr ? "type " + std::to_string(type) : row->name;
}

// Extents {2, 3, 4} give 24; an empty list gives 1, as for a scalar, and one zero extent makes the
// result 0.
int64_t LoDTensor::numel() const {
  int64_t n = 1;
  for (int64_t d : dims_) n *= d;
  return n;
}

void LoDTensor::check_type(int wanted) const {
  // Tested before the type, because ResetUninitialized also records a type and a matching one
  // would otherwise let a read reach the emptied buffer.
  if (!initialized_) fail("a tensor is read before it holds a value");
  if (wanted != type_) {
    fail("a tensor of " + TypeName(type_) + " elements is read as " + TypeName(wanted));
  }
}

// changed_ is left as it was; whoever replaces the values sets it through set_changed.
void LoDTensor::Reset(int type, DDim dims, std::vector<char> bytes, LoD lod) {
  type_ = type;
  dims_ = std::move(dims);
  bytes_ = std::move(bytes);
  lod_ = std::move(lod);
  initialized_ = true;
}

void LoDTensor::ResetUninitialized(int type, DDim dims) {
  type_ = type;
  dims_ = std::move(dims);
  bytes_.clear();
  lod_.clear();
  initialized_ = false;
}

void Variable::not_a_tensor() { fail("a variable that holds no tensor is read as one"); }

// The scope keeps ownership. Variables are allocated separately, so the pointer stays valid when
// later insertions rehash the map.
Variable* Scope::FindLocalVar(const std::string& name) const {
  const auto it = vars_.find(name);
  return it == vars_.end() ? nullptr : it->second.get();
}

Variable* Scope::FindVar(const std::string& name) const {
  for (const Scope* s = this; s != nullptr; s = s->parent_) {
    if (Variable* v = s->FindLocalVar(name)) return v;
  }
  return nullptr;
}

Variable* Scope::Var(const std::string& name, bool is_tensor) {
  // An existing variable is returned as it is, with is_tensor ignored, and its name is not added
  // to order_ a second time.
  if (Variable* v = FindLocalVar(name)) return v;
  auto& slot = vars_[name];
  slot = std::make_unique<Variable>(is_tensor);
  order_.push_back(name);
  return slot.get();
}

void OperatorBase::missing_attr(const std::string& name) const {
  fail("operator " + type_ + " has no attribute " + name);
}

void OperatorBase::wrong_attr_type(const std::string& name) const {
  fail("attribute " + name + " of operator " + type_ + " is read as another type than it has");
}

void OperatorBase::Run(const Scope& scope, const CPUPlace&) const {
  // A runner must be given by the constructor or set_runner before the first Run.
  if (runner_ == nullptr) fail("operator " + type_ + " has no reference process to run in");
  runner_->RunOp(*this, scope);
}

}  // namespace pd
}  // namespace qy
