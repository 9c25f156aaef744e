#include "framework/op.h"
#include "interface/qycompiler_if_shape.h"
#include "qycpu_params.h"

namespace qy {

// ReverseSequence on the host (kind 53). The data keeps the node's element
// type, so int32 data and its int32 reference values are not read as float.
class ReverseSequence : public QYOp {
 public:
  explicit ReverseSequence(const tensorflow::NodeDef& node) : QYOp(node), t_(getDataType("T")) {
    getAttr("seq_dim", &seq_dim_);
    getAttr("batch_dim", &batch_dim_);
  }
  std::vector<int> addLayerInternal(void* handle) override {
    if (isInputConstant(1)) addConstantTensor(handle, 1);
    ::cpu_reverse_sequence_param p{};
    p.seq_dim = seq_dim_;
    p.batch_dim = batch_dim_;
    const int dt = convertDataType(t_);
    addHostLayer(handle, {dt, 6}, dt, 53, &p, sizeof(p));
    return {kValueFlag};
  }

 private:
  tensorflow::DataType t_;
  int32_t seq_dim_ = 0;
  int32_t batch_dim_ = 0;
};

QYTF_REGISTER(ReverseSequence, ReverseSequence);

}  // namespace qy
