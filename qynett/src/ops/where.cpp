#include "framework/op.h"
#include "interface/qycompiler_if_shape.h"

namespace qy {

// Where (one input): the coordinates of the true elements, a data-dependent
// shape, computed on the host (kind 14). The reference run sees an all-true
// condition, so the recorded output shape is the largest possible.
class Where : public QYOp {
 public:
  explicit Where(const tensorflow::NodeDef& node) : QYOp(node) {
    if (!tryAttr("T", &t_).ok()) t_ = tensorflow::DT_BOOL;
  }
  std::unordered_map<std::string, tensorflow::AttrValue> getExtraAttrs() const override {
    return {{"T", genAttr(t_)}};
  }
  const tensorflow::Tensor* adjustInput(const tensorflow::Tensor* t, int i) const override {
    // A constant condition folds the node from its own value (an all-true
    // copy would fold to every coordinate and overwrite the constant that
    // the condition's other consumers read).
    if (i > 0 || isInputConstant(0)) return t;
    QYTF_CHECK(t->dtype() == tensorflow::DT_BOOL) << "(a Where condition that is not bool)";
    auto* all_true = new tensorflow::Tensor(t->dtype(), t->shape());
    all_true->flat<bool>().setConstant(true);
    // On the first call the table takes the tensor (and the base keeps it);
    // otherwise the table is unchanged and the base releases it.
    repalceTensor(getInputName(0), all_true);
    return all_true;
  }
  std::vector<int> addLayerInternal(void* handle) override {
    const std::string& in = getInputName(0);
    const std::string out = getOutputName(0);
    const std::vector<int> in_shape = IN_SHAPE(0), out_shape = OUT_SHAPE(0);
    const char* in_names[] = {in.c_str()};
    const int* in_shapes[] = {in_shape.data()};
    const int in_dims[] = {IN_DIMS(0)};
    const int in_types[] = {convertDataType(t_)};
    const char* out_names[] = {out.c_str()};
    const int* out_shapes[] = {out_shape.data()};
    const int out_dims[] = {OUT_DIMS(0)};
    const int out_types[] = {6};
    add_cpu_layer_v2(handle, 1, in_names, in_shapes, in_dims, in_types, 1, out_names, out_shapes,
                     out_dims, out_types, 14, nullptr, 0);
    return {kValueFlag};
  }

 private:
  tensorflow::DataType t_ = tensorflow::DT_BOOL;
};

QYTF_REGISTER(Where, Where);

}  // namespace qy
