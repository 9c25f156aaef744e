// gather: a host CPU layer (GATHER) of X and the index, the index
// flattened first when it has more than one dimension.
#include <cstdint>
#include <string>
#include <vector>

#include "framework/register.h"
#include "ops/op_util.h"
#include "qycompiler_if.h"
#include "qycompiler_if_shape.h"
#include "qycpu_params.h"

namespace qy {

class gather_op : public QYOp {
 public:
  gather_op(const std::unique_ptr<pd::OperatorBase>& op, std::string type)
      : QYOp(op), type_(std::move(type)) {}

 protected:
  std::vector<int> addLayerInternal(void* handle) override {
    const pd::OperatorBase& op = *getOp();
    const std::string& x = inputName("X");
    std::string index = inputName("Index");
    std::vector<int> x_shape = shapeOf(findInput(x));
    std::vector<int> index_shape = shapeOf(findInput(index));
    // The host operator counts a negative axis from the end itself: the
    // attribute goes as stored.
    const int axis = op.HasAttr("axis") ? op.Attr<int>("axis") : 0;
    ops::normalise_axis(op, axis, static_cast<int>(x_shape.size()));
    runReference();
    const std::string& out = outputName("Out");
    std::vector<int> out_shape = shapeOf(findOutput(out));
    if (index_shape.size() > 1) {
      const std::string flat = out + "@@@@@_reshape_";
      const int all = -1;
      add_reshape_layer_v2(handle, index.c_str(), index_shape.data(),
                           static_cast<int>(index_shape.size()), flat.c_str(), &all, 1);
      int count = 1;
      for (int d : index_shape) count *= d;
      index = flat;
      index_shape = {count};
    }
    const char* in_names[2] = {x.c_str(), index.c_str()};
    const int* in_shapes[2] = {x_shape.data(), index_shape.data()};
    const int in_dims[2] = {static_cast<int>(x_shape.size()), static_cast<int>(index_shape.size())};
    const int in_dtypes[2] = {DTYPE_FP32, DTYPE_INT32};
    const char* out_names[1] = {out.c_str()};
    const int* out_shapes[1] = {out_shape.data()};
    const int out_dims[1] = {static_cast<int>(out_shape.size())};
    const int out_dtypes[1] = {DTYPE_FP32};
    cpu_gather param;
    param.axis = axis;
    add_cpu_layer_v2(handle, 2, in_names, in_shapes, in_dims, in_dtypes, 1, out_names, out_shapes,
                     out_dims, out_dtypes, kGather, &param, sizeof(param));
    return done();
  }

 private:
  static constexpr int kGather = 9;
  std::string type_;
};

class gather : public gather_op {
 public:
  explicit gather(const std::unique_ptr<pd::OperatorBase>& op) : gather_op(op, "gather") {}
};

namespace {
OpReg qy_register_gather("gather", [](const std::unique_ptr<pd::OperatorBase>& op) -> QYOp* {
  return new qy::gather(op);
});
}  // namespace

}  // namespace qy
