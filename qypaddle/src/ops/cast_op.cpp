// cast: a data-type conversion layer between the core's types of the two
// attributes, or a copy when they are the same framework type.
#include <string>
#include <vector>

#include "framework/register.h"
#include "ops/op_util.h"
#include "qycompiler_if.h"
#include "qycompiler_if_shape.h"

namespace qy {

class cast_op : public QYOp {
 public:
  cast_op(const std::unique_ptr<pd::OperatorBase>& op, std::string op_name)
      : QYOp(op), op_name_(std::move(op_name)) {}

 protected:
  std::vector<int> addLayerInternal(void* handle) override {
    runReference();
    const pd::OperatorBase& op = *getOp();
    auto [x, out, x_shape, rank] = unaryIO();
    const int in_dtype = op.Attr<int>("in_dtype");
    const int out_dtype = op.Attr<int>("out_dtype");
    if (in_dtype == out_dtype) {
      add_identity_layer(handle, x.c_str(), x_shape.data(), rank, out.c_str());
      return done();
    }
    const int out_qy_dtype =
        coreDtype(out_dtype, "CvtDtype(out_dtype, &out_qy_dtype) == true", Stop::cast_op_out_type);
    const int in_qy_dtype =
        coreDtype(in_dtype, "CvtDtype(in_dtype, &in_qy_dtype) == true", Stop::cast_op_in_type);
    // The framework converts element by element as C++ does: a float
    // becomes an integer by dropping its fraction, and anything becomes a
    // boolean by being non-zero. Booleans are 0/1 floats in the core, so a
    // cast to bool is a comparison with 0.
    if (out_dtype == pd::BOOL && in_dtype != pd::BOOL) {
      add_const_binary_layer(handle, x.c_str(), x_shape.data(), rank, out.c_str(), 0.0f, kNotEqual,
                             0);
      return done();
    }
    const bool float_in = in_dtype == pd::FP32 || in_dtype == pd::FP64;
    const bool integer_out = out_qy_dtype != DTYPE_FP32;
    add_dtype_convert_layer_v2(handle, x_shape.data(), rank, x.c_str(), out.c_str(),
                               static_cast<DATA_TYPE_T>(in_qy_dtype),
                               static_cast<DATA_TYPE_T>(out_qy_dtype),
                               float_in && integer_out ? TRIM_ZERO : static_cast<ROUND_MODE_T>(0));
    return done();
  }

 private:
  static constexpr int kNotEqual = 10006;
  std::string op_name_;
};

class cast : public cast_op {
 public:
  explicit cast(const std::unique_ptr<pd::OperatorBase>& op) : cast_op(op, "cast") {}
};

namespace {
OpReg qy_register_cast("cast", [](const std::unique_ptr<pd::OperatorBase>& op) -> QYOp* {
  return new qy::cast(op);
});
}  // namespace

}  // namespace qy
