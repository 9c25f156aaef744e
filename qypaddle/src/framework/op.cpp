/*
 * Gives converters their shared access to one operator: slot names come from the operator's own
 * maps, and those names are then looked up in the scopes to reach tensors, extents and element
 * types. setScope must have run before a tensor look-up or runReference, since both scope pointers
 * start as null. The operator is held by reference to the caller's unique_ptr, which must outlive
 * the converter. Failed look-ups end in pd::fail and do not return.
 */
#include "framework/op.h"

#include <glog/logging.h>

#include <climits>
#include <cstdio>
#include <utility>

#include "common/data.h"
#include "framework/fail.h"

namespace qy {

void QYOp::addLayer(void* handle, std::unordered_set<std::string>& names) {
  (void)names;
  addLayerInternal(handle);
}

void QYOp::runReference() { op_->Run(*scope_, pd::CPUPlace()); }

namespace {

// The returned reference points into the operator's own map, so it lasts as long as the operator
// does. With a slot X that lists one name, index 1 stops with "X[1]" in the message, while a
// failure at index 0 names the slot alone.
const std::string& slot_name(const pd::OperatorBase& op, const pd::VariableNameMap& slots,
                             const std::string& slot, size_t index, const char* kind) {
  const auto it = slots.find(slot);
  if (it == slots.end() || it->second.size() <= index) {
    pd::fail("operator " + op.Type() + " has no " + kind + " " + slot +
             (index > 0 ? "[" + std::to_string(index) + "]" : std::string()));
  }
  return it->second[index];
}

}  // namespace

const std::string& QYOp::inputName(const std::string& slot, size_t index) const {
  return slot_name(*op_, op_->Inputs(), slot, index, "input");
}

const std::string& QYOp::outputName(const std::string& slot, size_t index) const {
  return slot_name(*op_, op_->Outputs(), slot, index, "output");
}

const pd::LoDTensor& QYOp::tensor_of(pd::Variable* var, const std::string& name) const {
  if (var == nullptr)
    pd::fail("operator " + op_->Type() + ": variable " + name + " is in neither scope");
  if (!var->IsType<pd::LoDTensor>())
    pd::fail("operator " + op_->Type() + ": variable " + name + " holds no tensor");
  return var->Get<pd::LoDTensor>();
}

const pd::LoDTensor& QYOp::findInput(const std::string& name, bool* is_const) {
  pd::Variable* var = const_scope_->FindLocalVar(name);
  if (is_const != nullptr) *is_const = var != nullptr;
  // FindVar also climbs to the parents of the run scope, whereas findOutput looks at the local
  // variables only.
  if (var == nullptr) var = scope_->FindVar(name);
  return tensor_of(var, name);
}

const pd::LoDTensor& QYOp::findOutput(const std::string& name) {
  return tensor_of(scope_->FindLocalVar(name), name);
}

QYOp::UnaryIO QYOp::unaryIO() {
  const std::string& x = inputName("X");
  const std::string& out = outputName("Out");
  std::vector<int> x_shape = shapeOf(findInput(x));
  // The rank is taken before x_shape is moved from in the return.
  const int rank = static_cast<int>(x_shape.size());
  return {x, out, std::move(x_shape), rank};
}

std::vector<int> QYOp::shapeOf(const pd::LoDTensor& tensor) const {
  std::vector<int> shape;
  for (int64_t d : tensor.dims()) {
    // Only the int range is tested, so zero or a negative extent such as -1 passes through
    // unchanged.
    if (d < INT_MIN || d > INT_MAX)
      pd::fail("operator " + op_->Type() + ": extent " + std::to_string(d) + " exceeds int");
    shape.push_back(static_cast<int>(d));
  }
  return shape;
}

bool CvtDtype(int paddle_type, int* result) {
  // PaddlePaddle VarType code -> DATA_TYPE_T; bool and fp64 travel as fp32,
  // int64 as int32.
  static const struct {
    int paddle;
    int core;
  } kTable[] = {{0, 0}, {1, 4}, {2, 6}, {3, 6}, {5, 0}, {6, 0}, {20, 3}, {21, 2}};
  // INT64 (3) gives 6 and FP32 (5) gives 0; FP16 (4) and BF16 (22) have no row, so they return
  // false and leave *result untouched.
  for (const auto& row : kTable) {
    if (row.paddle == paddle_type) {
      *result = row.core;
      return true;
    }
  }
  fprintf(stdout, "[QY] unsupported date type: %d\n", paddle_type);
  fflush(stdout);
  return false;
}

int QYOp::coreDtype(int paddle_type, const char* what, Stop site) const {
  int result = 0;
  if (!CvtDtype(paddle_type, &result)) QYPD_FATAL_AT(site) << "Check failed: " << what << " ";
  return result;
}

}  // namespace qy
