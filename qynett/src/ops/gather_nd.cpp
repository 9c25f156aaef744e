#include "framework/op.h"
#include "interface/qycompiler_if_shape.h"

namespace qy {

using tensorflow::DT_BOOL;
using tensorflow::DT_DOUBLE;
using tensorflow::DT_FLOAT;
using tensorflow::DT_INT32;
using tensorflow::DT_INT64;

// GatherNd on the host (kind 19, no record): the slices of the params that
// the rows of the last index axis address.
class GatherNd : public QYOp {
 public:
  explicit GatherNd(const tensorflow::NodeDef& node)
      : QYOp(node), tparams_(getDataType("Tparams")) {}

  std::vector<int> addLayerInternal(void* handle) override {
    QYTF_CHECK(tparams_ == DT_FLOAT || tparams_ == DT_INT32 || tparams_ == DT_INT64 ||
               tparams_ == DT_BOOL || tparams_ == DT_DOUBLE);
    for (int i = 0; i < 2; ++i) {
      if (isInputConstant(i)) addConstantTensor(handle, i);
    }
    const int dt = convertDataType(tparams_);
    addHostLayer(handle, {dt, 6}, dt, 19, nullptr, 0);
    return {kValueFlag};
  }

 private:
  tensorflow::DataType tparams_;
};

QYTF_REGISTER(GatherNd, GatherNd);

}  // namespace qy
