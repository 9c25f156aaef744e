// The gather family: one host layer of kind 9 along the axis the subclass
// gives.
#ifndef QYNETT_OPS_BASE_GATHER_H_
#define QYNETT_OPS_BASE_GATHER_H_

#include "framework/op.h"

namespace qy {

class BaseGather : public QYOp {
 public:
  explicit BaseGather(const tensorflow::NodeDef& node)
      : QYOp(node), tparams_(getDataType("Tparams")) {}
  std::vector<int> addLayerInternal(void* handle) override;
  virtual int32_t getAxis() const = 0;

 protected:
  tensorflow::DataType tparams_;
};

}  // namespace qy

#endif  // QYNETT_OPS_BASE_GATHER_H_
