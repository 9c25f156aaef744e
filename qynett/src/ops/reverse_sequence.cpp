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
    const std::vector<int> s0 = IN_SHAPE(0), s1 = IN_SHAPE(1), out = OUT_SHAPE(0);
    const std::string in0 = getInputName(0), in1 = getInputName(1), oname = getOutputName(0);
    const char* in_names[] = {in0.c_str(), in1.c_str()};
    const int* in_shapes[] = {s0.data(), s1.data()};
    const int in_dims[] = {static_cast<int>(s0.size()), static_cast<int>(s1.size())};
    const int dt = convertDataType(t_);
    const int in_types[] = {dt, 6};
    const char* out_names[] = {oname.c_str()};
    const int* out_shapes[] = {out.data()};
    const int out_dims[] = {static_cast<int>(out.size())};
    const int out_types[] = {dt};
    add_cpu_layer_v2(handle, 2, in_names, in_shapes, in_dims, in_types, 1, out_names, out_shapes,
                     out_dims, out_types, 53, &p, sizeof(p));
    return {kValueFlag};
  }

 private:
  tensorflow::DataType t_;
  int32_t seq_dim_ = 0;
  int32_t batch_dim_ = 0;
};

QYTF_REGISTER(ReverseSequence, ReverseSequence);

}  // namespace qy
