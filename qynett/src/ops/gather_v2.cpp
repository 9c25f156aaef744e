#include "ops/base_gather.h"

namespace qy {

// GatherV2: the axis from the constant input 2. The layer gathers without
// batch dimensions, so a node with batch_dims is refused rather than
// compiled into other values than TensorFlow's.
class GatherV2 : public BaseGather {
 public:
  explicit GatherV2(const tensorflow::NodeDef& node)
      : BaseGather(node), taxis_(getDataType("Taxis")) {
    if (!tryAttr("batch_dims", &batch_dims_).ok()) batch_dims_ = 0;
  }
  std::unordered_map<std::string, tensorflow::AttrValue> getExtraAttrs() const override {
    return {{"batch_dims", genAttr<int>(batch_dims_)}};
  }
  std::vector<int> addLayerInternal(void* handle) override {
    QYTF_REFUSE_UNLESS(batch_dims_ == 0)
        << "GatherV2 with batch_dims " << batch_dims_ << " is not supported";
    return BaseGather::addLayerInternal(handle);
  }
  int32_t getAxis() const override {
    QYTF_CHECK(IS_CONST(2));
    if (taxis_ == tensorflow::DT_INT32) return SCALAR_INT32(2);
    return static_cast<int32_t>(getInputTensor(2)->flat<int64_t>()(0));
  }

 private:
  tensorflow::DataType taxis_;
  int batch_dims_ = 0;
};

QYTF_REGISTER(GatherV2, GatherV2);

}  // namespace qy
