#include <string>
#include <vector>

#include "framework/fail.h"
#include "framework/op.h"
#include "interface/qycompiler_if_lite.h"

namespace qy {

// Einsum of one or two operands; the builder knows which equations it can
// lower and refuses the others.
class Einsum : public QYOp {
 public:
  explicit Einsum(const tensorflow::NodeDef& node) : QYOp(node), t_(getDataType("T")) {
    getAttr("N", &N);
    getAttr("equation", &equation_);
  }
  std::vector<int> addLayerInternal(void* handle) override {
    QYTF_CHECK(N<=2);
    std::vector<const char*> names;
    std::vector<int> ranks;
    for (int i = 0; i < N; ++i) ranks.push_back(IN_DIMS(i));
    // The builder asserts on an equation it does not lower, naming no node.
    const std::string unlowered = qycompiler::einsum_unlowered_reason("Einsum", equation_, ranks);
    if (!unlowered.empty()) QYTF_FAIL() << unlowered;
    for (int i = 0; i < N; ++i) {
      names.push_back(getInputName(i).c_str());
      if (IS_CONST(i)) addConstantTensor(handle, i);
    }
    const std::string out = getOutputName(0);
    qy_add_einsum_layer(handle, names.data(), ranks.data(), N, out.c_str(), equation_.c_str());
    return {kValueFlag};
  }

 private:
  tensorflow::DataType t_;
  int32_t N = 0;
  std::string equation_;
};

QYTF_REGISTER(Einsum, Einsum);

}  // namespace qy
