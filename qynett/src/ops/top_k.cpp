#include "framework/op.h"
#include "interface/qycompiler_if_shape.h"
#include "qycpu_params.h"

namespace qy {

using tensorflow::DT_FLOAT;

// The k largest entries of the last axis and their indices, on the host.
class TopKV2 : public QYOp {
 public:
  explicit TopKV2(const tensorflow::NodeDef& node) : QYOp(node), t_(getDataType("T")) {
    getAttr("sorted", &sorted_);
  }
  int getOutputNum() const override { return 2; }
  // The host layer's input is substituted by its reference value.
  const tensorflow::Tensor* adjustInput(const tensorflow::Tensor* t, int i) const override {
    repalceTensor(getInputName(i), t);
    return t;
  }

  std::vector<int> addLayerInternal(void* handle) override {
    QYTF_CHECK(t_ == DT_FLOAT);
    const int rank = IN_DIMS(0);
    QYTF_REFUSE_UNLESS(rank >= 1) << "an input of at least one dimension";
    const int axis = rank - 1;
    if (isInputConstant(1)) addConstantTensor(handle, 1);
    std::vector<int> oshape = OUT_SHAPE(0);
    if (!isInputConstant(1)) {
      if (oshape[static_cast<size_t>(axis)] != SCALAR_INT32(1))
        QYTF_FAIL() << "Check failed: oshape[SIZE_T(axis)] == SCALAR_INT32(1) ";
      oshape[static_cast<size_t>(axis)] = SCALAR_INT32(1);
    }
    ::cpu_topk_param p;
    p.k = -1;
    p.dim = axis;
    p.flag = sorted_ ? 1 : 0;  // the sorted flag
    const std::vector<int> in_shape = IN_SHAPE(0);
    const std::string in0 = getInputName(0), in1 = getInputName(1);
    const std::string out0 = getOutputName(0), out1 = getOutputName(1);
    const char* in_names[] = {in0.c_str(), in1.c_str()};
    const int* in_shapes[] = {in_shape.data(), nullptr};
    const int in_dims[] = {rank, 0};
    const int in_types[] = {0, 6};
    const char* out_names[] = {out0.c_str(), out1.c_str()};
    const int* out_shapes[] = {oshape.data(), oshape.data()};
    const int out_dims[] = {OUT_DIMS(0), OUT_DIMS(1)};
    const int out_types[] = {0, 6};
    add_cpu_layer_v2(handle, 2, in_names, in_shapes, in_dims, in_types, 2, out_names, out_shapes,
                     out_dims, out_types, 17, &p, sizeof(p));
    return {kValueFlag, kValueFlag};
  }

 private:
  tensorflow::DataType t_;
  bool sorted_ = true;
};

QYTF_REGISTER(TopKV2, TopKV2);

}  // namespace qy
