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
    const std::vector<int> shapes[2] = {IN_SHAPE(0), IN_SHAPE(1)};
    const std::vector<int> out_shape = OUT_SHAPE(0);
    const std::string in0 = getInputName(0), in1 = getInputName(1), out = getOutputName(0);
    const char* in_names[] = {in0.c_str(), in1.c_str()};
    const int* in_shapes[] = {shapes[0].data(), shapes[1].data()};
    const int in_dims[] = {static_cast<int>(shapes[0].size()), static_cast<int>(shapes[1].size())};
    const int dt = convertDataType(tparams_);
    const int in_types[] = {dt, 6};
    const char* out_names[] = {out.c_str()};
    const int* out_shapes[] = {out_shape.data()};
    const int out_dims[] = {static_cast<int>(out_shape.size())};
    const int out_types[] = {dt};
    add_cpu_layer_v2(handle, 2, in_names, in_shapes, in_dims, in_types, 1, out_names, out_shapes,
                     out_dims, out_types, 19, nullptr, 0);
    return {kValueFlag};
  }

 private:
  tensorflow::DataType tparams_;
};

QYTF_REGISTER(GatherNd, GatherNd);

}  // namespace qy
