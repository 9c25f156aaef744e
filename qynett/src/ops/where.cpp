#include "framework/op.h"
#include "interface/qycompiler_if_shape.h"

namespace qy {

// Where (one input): the coordinates of the true elements, a data-dependent
// shape, computed on the host (kind 14). The host layer's output holds one
// row per condition element: the coordinates first, then zero rows. The
// reference is TensorFlow's value for the fed condition in that form, so
// the check compares what the chip computes from the values it is fed (and
// later nodes run on the rows the chip hands them).
class Where : public QYOp {
 public:
  explicit Where(const tensorflow::NodeDef& node) : QYOp(node) {
    if (!tryAttr("T", &t_).ok()) t_ = tensorflow::DT_BOOL;
  }
  std::unordered_map<std::string, tensorflow::AttrValue> getExtraAttrs() const override {
    return {{"T", genAttr(t_)}};
  }
  const tensorflow::Tensor* adjustInput(const tensorflow::Tensor* t, int i) const override {
    if (i == 0 && !isInputConstant(0)) {
      QYTF_REFUSE_UNLESS(t->dtype() == tensorflow::DT_BOOL) << "a Where condition that is not bool";
    }
    return t;
  }
  const tensorflow::Tensor* adjustOutput(const tensorflow::Tensor* t, int i) const override {
    // A constant condition folds the node to the coordinates alone.
    if (i > 0 || isInputConstant(0)) return t;
    const int64_t bound = getInputShape(0).num_elements();
    const int64_t rank = getInputShape(0).dims();
    QYTF_REFUSE_UNLESS(t->dtype() == tensorflow::DT_INT64 && t->dims() == 2 &&
                       t->dim_size(1) == rank && t->dim_size(0) <= bound)
        << "TensorFlow's coordinates do not fit the condition";
    auto* rows =
        new tensorflow::Tensor(tensorflow::DT_INT64, tensorflow::TensorShape({bound, rank}));
    auto dst = rows->flat<int64_t>();
    dst.setZero();
    const auto src = t->flat<int64_t>();
    for (int64_t k = 0; k < src.size(); ++k) dst(k) = src(k);
    return rows;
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
