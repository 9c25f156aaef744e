// arg_max and arg_min: an ARG layer (which keeps the axis as a dimension of
// one), the axis removed unless "keepdims" holds, and a conversion to the
// index type. The framework's reference indices of a computed X are taken
// on a strictly increasing ramp written over X first, so that they have no
// ties; those of a model parameter on its own values.
#include <cstdint>
#include <string>
#include <vector>

#include "framework/register.h"
#include "ops/op_util.h"
#include "qycompiler_if.h"
#include "qycompiler_if_lite.h"

namespace qy {

class arg_op : public QYOp {
 public:
  arg_op(const std::unique_ptr<pd::OperatorBase>& op, int method) : QYOp(op), method_(method) {}

 protected:
  std::vector<int> addLayerInternal(void* handle) override {
    const pd::OperatorBase& op = *getOp();
    const std::string& x_name = inputName("X");
    bool x_const = false;
    const pd::LoDTensor& x = findInput(x_name, &x_const);
    std::vector<int> x_shape = shapeOf(x);
    const int rank = static_cast<int>(x_shape.size());
    const bool flatten = op.Attr<bool>("flatten");
    const bool keepdims = op.Attr<bool>("keepdims");
    int axis = static_cast<int>(op.Attr<int64_t>("axis"));
    if (flatten) {
      axis = 0;
    } else if (axis < 0) {
      axis += rank;
    }
    if (!flatten && (axis < 0 || axis >= rank))
      ops::refuse(op, "axis " + std::to_string(op.Attr<int64_t>("axis")) + " is outside " +
                          std::to_string(rank) + " dimensions");
    const int qy_dtype = coreDtype(op.Attr<int>("dtype"), "CvtDtype(dtype, &qy_dtype) == true",
                                   Stop::arg_op_attr_type);

    // A model parameter is read by the chip as it is: its reference indices
    // are taken on its own values. Only a computed input gets the ramp,
    // which the check then feeds to the chip's layer too.
    if (!x_const) {
      write_ramp(getScope()->FindVar(x_name)->GetMutable<pd::LoDTensor>()->mutable_data<float>(),
                 x_shape, flatten ? -1 : axis);
    }
    runReference();

    const std::string& out_name = outputName("Out");
    std::vector<int> out_shape = shapeOf(findOutput(out_name));
    if (out_shape.empty()) out_shape = {1};  // a single index
    const int out_rank = static_cast<int>(out_shape.size());

    // A parameter enters the net as a constant of its own name, with its
    // own values.
    if (x_const) ops::declare_parameter(handle, op, x_name, x, x_shape);
    std::string arg_in = x_name;
    std::vector<int> arg_in_shape = x_shape;
    if (flatten) {
      int64_t n = 1;
      for (int d : x_shape) n *= d;
      arg_in = x_name + "_flatten";
      arg_in_shape = {static_cast<int>(n)};
      add_reshape_layer_v2(handle, x_name.c_str(), x_shape.data(), rank, arg_in.c_str(),
                           arg_in_shape.data(), 1);
    }
    std::vector<int> arg_out_shape = arg_in_shape;
    arg_out_shape[axis] = 1;
    const std::string final_name =
        qy_dtype == DTYPE_FP32 ? out_name : out_name + "_connect_cast_name";
    const bool regroup = arg_out_shape != out_shape;
    const std::string arg_out = regroup ? out_name + "_squeeze" : final_name;
    add_arg_layer(handle, arg_in_shape.data(), static_cast<int>(arg_in_shape.size()),
                  arg_in.c_str(), arg_out_shape.data(), static_cast<int>(arg_out_shape.size()),
                  arg_out.c_str(), axis, method_);
    if (regroup && !flatten && !keepdims) {
      const int axes[1] = {axis};
      add_squeeze_layer(handle, arg_out.c_str(), arg_out_shape.data(),
                        static_cast<int>(arg_out_shape.size()), axes, 1, final_name.c_str());
    } else if (regroup) {
      add_reshape_layer_v2(handle, arg_out.c_str(), arg_out_shape.data(),
                           static_cast<int>(arg_out_shape.size()), final_name.c_str(),
                           out_shape.data(), out_rank);
    }
    if (qy_dtype != DTYPE_FP32) {
      add_dtype_convert_layer(handle, out_shape.data(), out_rank, final_name.c_str(),
                              out_name.c_str(), DTYPE_FP32, static_cast<DATA_TYPE_T>(qy_dtype));
    }
    return done();
  }

 private:
  // 0.0001, then 0.00001 more per step (float32 sums), along the axis in
  // every slice; axis -1 runs over the whole tensor in memory order.
  static void write_ramp(float* data, const std::vector<int>& shape, int axis) {
    int64_t outer = 1, extent = 1, inner = 1;
    for (size_t i = 0; i < shape.size(); ++i) {
      if (axis < 0 || static_cast<int>(i) == axis) {
        extent *= shape[i];
      } else if (static_cast<int>(i) < axis) {
        outer *= shape[i];
      } else {
        inner *= shape[i];
      }
    }
    std::vector<float> ramp(static_cast<size_t>(extent));
    float v = 0.0001f;
    for (int64_t k = 0; k < extent; ++k) {
      ramp[k] = v;
      v += 0.00001f;
    }
    for (int64_t o = 0; o < outer; ++o)
      for (int64_t k = 0; k < extent; ++k)
        for (int64_t i = 0; i < inner; ++i) data[(o * extent + k) * inner + i] = ramp[k];
  }

  int method_;
};

class arg_max : public arg_op {
 public:
  explicit arg_max(const std::unique_ptr<pd::OperatorBase>& op) : arg_op(op, 0) {}
};
class arg_min : public arg_op {
 public:
  explicit arg_min(const std::unique_ptr<pd::OperatorBase>& op) : arg_op(op, 1) {}
};

namespace {
OpReg qy_register_arg_max("arg_max", make_op<qy::arg_max>);
OpReg qy_register_arg_min("arg_min", make_op<qy::arg_min>);
}  // namespace

}  // namespace qy
