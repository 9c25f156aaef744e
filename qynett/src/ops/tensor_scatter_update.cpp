#include "framework/op.h"
#include "interface/qycompiler_if_shape.h"
#include "qycpu_params.h"

namespace qy {

using tensorflow::DT_BOOL;
using tensorflow::DT_DOUBLE;
using tensorflow::DT_FLOAT;
using tensorflow::DT_INT32;
using tensorflow::DT_INT64;

// The tensor scatters on the host (kind 56): a copy of the tensor with the
// updates applied at their indices by the subclass's operation.
class TensorScatterBase : public QYOp {
 public:
  TensorScatterBase(const tensorflow::NodeDef& node, CPU_SCATTER_OP_T op)
      : QYOp(node), tinput_(getDataType("T")), tindices_(getDataType("Tindices")), op_(op) {}

  std::vector<int> addLayerInternal(void* handle) override {
    QYTF_CHECK(tinput_ == DT_FLOAT || tinput_ == DT_INT32 || tinput_ == DT_INT64 ||
               tinput_ == DT_BOOL || tinput_ == DT_DOUBLE);
    QYTF_CHECK(tindices_ == DT_INT32 || tindices_ == DT_INT64);
    for (int i = 0; i < 3; ++i) {
      if (isInputConstant(i)) addConstantTensor(handle, i);
    }
    const int dt = convertDataType(tinput_);
    const ::cpu_tensor_scatter_param p{dt, op_};
    addHostLayer(handle, {dt, 6, dt}, dt, 56, &p, sizeof(p));
    return {kValueFlag};
  }

 private:
  tensorflow::DataType tinput_;
  tensorflow::DataType tindices_;
  CPU_SCATTER_OP_T op_;
};

#define QY_TENSOR_SCATTER(name, op)                                                 \
  class name : public TensorScatterBase {                                           \
   public:                                                                          \
    explicit name(const tensorflow::NodeDef& node) : TensorScatterBase(node, op) {} \
  };                                                                                \
  QYTF_REGISTER(name, name)

QY_TENSOR_SCATTER(TensorScatterUpdate, CPU_SCATTER_UPDATE);
QY_TENSOR_SCATTER(TensorScatterAdd, CPU_SCATTER_ADD);
QY_TENSOR_SCATTER(TensorScatterSub, CPU_SCATTER_SUB);
QY_TENSOR_SCATTER(TensorScatterMax, CPU_SCATTER_MAX);
QY_TENSOR_SCATTER(TensorScatterMin, CPU_SCATTER_MIN);

#undef QY_TENSOR_SCATTER

}  // namespace qy
