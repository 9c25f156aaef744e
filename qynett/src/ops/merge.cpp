/*
 * Lowers a two-input Merge to one merge layer, naming the input that was taken first.
 */
#include "interface/qycompiler_if_lite.h"
#include "ops/control_flow.h"

namespace qy {

Merge::Merge(const tensorflow::NodeDef& node) : QYOp(node) { getAttr("N", &N_); }

// An input that exists but is not valid counts as constant; one that does not exist does not.
bool Merge::isInputConstant(int i) const {
  if (!isInputExisting(i)) return false;
  if (!isInputValid(i)) return true;
  return QYOp::isInputConstant(i);
}

std::vector<int> Merge::addLayerInternal(void* handle) {
  QYTF_CHECK(N_ == 2);
  int first = -1;
  for (int i = 0; i < getInputNum() && first < 0; ++i) {
    if (isInputExisting(i)) first = i;
  }
  // Output 1 holds the index of the input taken. If it is 1, the names are passed as input 1, then
  // input 0.
  const int taken = getOutputTensor(1)->flat<int32_t>()(0);
  std::vector<std::string> names;
  names.push_back(getInputName(taken));
  for (int i = 0; i < getInputNum(); ++i) {
    // The validity test is needed because isInputConstant is also true for a dead input, which has
    // no value to emit.
    if (isInputConstant(i) && isInputValid(i)) addConstantTensor(handle, i);
    if (i != taken) names.push_back(getInputName(i));
  }
  // Collected after names is complete, since its growth could move the strings and leave these
  // pointers dangling.
  std::vector<const char*> cnames;
  for (const auto& n : names) cnames.push_back(n.c_str());
  const std::string out = getOutputName(0);
  qy_add_merge_layer(handle, N_, cnames.data(), out.c_str());
  // A dead input at `first` counts as constant, so it yields a value.
  const int kind = first < 0 ? kValueFlag : forwardKind(*this, first, {out}, true);
  return {kind, kValueFlag};
}

QYTF_REGISTER(Merge, Merge);

}  // namespace qy
