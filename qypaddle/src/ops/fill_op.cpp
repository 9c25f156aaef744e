// The constant fills: fill_constant becomes a constant of the compiled
// model with the shape of the reference run; fill_any_like and
// fill_constant_batch_size_like become layers that follow the run-time shape
// of their input.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "framework/register.h"
#include "ops/op_util.h"
#include "qycompiler_if.h"
#include "qycompiler_if_lite.h"
#include "qycompiler_if_shape.h"

namespace qy {

namespace {

// The fill value as one 4-byte element of the output type: the float
// itself, or truncated toward zero for int32; false for any other type.
bool fill_payload(float value, int dtype, uint32_t* payload) {
  if (dtype == DTYPE_FP32) {
    memcpy(payload, &value, 4);
    return true;
  }
  if (dtype == DTYPE_INT32) {
    const int32_t v = static_cast<int32_t>(value);
    memcpy(payload, &v, 4);
    return true;
  }
  return false;
}

}  // namespace

class fill_any_like : public QYOp {
 public:
  using QYOp::QYOp;

 protected:
  std::vector<int> addLayerInternal(void* handle) override {
    const pd::OperatorBase& op = *getOp();
    const int out_type = coreDtype(op.Attr<int>("dtype"), "CvtDtype(dtype, &out_type) == true",
                                   Stop::fill_any_like_op_attr_type);
    uint32_t payload = 0;
    const bool has_payload = fill_payload(op.Attr<float>("value"), out_type, &payload);
    QYPD_CHECK_AT(Stop::fill_any_like_op_const_data_ne_nullptr, has_payload,
                  "const_data != nullptr")
        << "(fill_any_like " << outputName("Out") << ")";
    runReference();
    const std::string& x_name = inputName("X");
    bool x_const = false;
    const pd::LoDTensor& x = findInput(x_name, &x_const);
    std::vector<int> x_shape = shapeOf(x);
    // The shape of a parameter is read from a constant of its name.
    if (x_const) ops::declare_parameter(handle, op, x_name, x, x_shape);
    const std::string& out_name = outputName("Out");
    findOutput(out_name);
    add_number_like_layer_v2(handle, x_name.c_str(), x_shape.data(),
                             static_cast<int>(x_shape.size()), out_name.c_str(), &payload,
                             static_cast<DATA_TYPE_T>(out_type));
    return done();
  }
};

class fill_constant_op : public QYOp {
 public:
  fill_constant_op(const std::unique_ptr<pd::OperatorBase>& op, std::string op_name)
      : QYOp(op), op_name_(std::move(op_name)) {}

 protected:
  std::vector<int> addLayerInternal(void* handle) override {
    const pd::OperatorBase& op = *getOp();
    const int out_type = coreDtype(op.Attr<int>("dtype"), "CvtDtype(dtype, &out_type) == true",
                                   Stop::fill_constant_attr_type);
    uint32_t payload = 0;
    const bool has_payload = fill_payload(op.Attr<float>("value"), out_type, &payload);
    QYPD_CHECK_AT(Stop::fill_constant_const_data_ne_nullptr, has_payload, "const_data != nullptr")
        << "(fill_constant " << outputName("Out") << ")";
    runReference();
    const std::string& out_name = outputName("Out");
    std::vector<int> out_shape = shapeOf(findOutput(out_name));
    int64_t n = 1;
    for (int d : out_shape) n *= d;
    std::vector<uint32_t> data(static_cast<size_t>(n), payload);
    qy_add_const_tensor(handle, out_name.c_str(), out_shape.data(),
                        static_cast<int>(out_shape.size()), static_cast<DATA_TYPE_T>(out_type),
                        data.data());
    return done();
  }

 private:
  std::string op_name_;
};

class fill_constant : public fill_constant_op {
 public:
  explicit fill_constant(const std::unique_ptr<pd::OperatorBase>& op)
      : fill_constant_op(op, "fill_constant") {}
};

class fill_constant_batch_size_like_op : public QYOp {
 public:
  fill_constant_batch_size_like_op(const std::unique_ptr<pd::OperatorBase>& op, std::string op_name)
      : QYOp(op), op_name_(std::move(op_name)) {}

 protected:
  std::vector<int> addLayerInternal(void* handle) override {
    const pd::OperatorBase& op = *getOp();
    const int out_type = coreDtype(op.Attr<int>("dtype"), "CvtDtype(dtype, &out_type) == true",
                                   Stop::fill_constant_batch_size_like_op_attr_type);
    // The core copies one element of the output type; a 4-byte payload
    // covers every type the conversion gives, narrower ones take its low
    // bytes.
    uint32_t payload = 0;
    const float value = op.Attr<float>("value");
    if (!fill_payload(value, out_type, &payload)) {
      const int32_t v = static_cast<int32_t>(value);
      memcpy(&payload, &v, 4);
    }
    runReference();
    const std::string& in_name = inputName("Input");
    const std::string& out_name = outputName("Out");
    const std::vector<int>& shape = op.Attr<std::vector<int>>("shape");
    qy_add_fill_constant_batch_size_like_layer(
        handle, in_name.c_str(), out_name.c_str(), shape.data(), static_cast<int>(shape.size()),
        &payload, static_cast<DATA_TYPE_T>(out_type), op.Attr<int>("input_dim_idx"),
        op.Attr<int>("output_dim_idx"));
    return done();
  }

 private:
  std::string op_name_;
};

class fill_constant_batch_size_like : public fill_constant_batch_size_like_op {
 public:
  explicit fill_constant_batch_size_like(const std::unique_ptr<pd::OperatorBase>& op)
      : fill_constant_batch_size_like_op(op, "fill_constant_batch_size_like") {}
};

namespace {
OpReg qy_register_fill_any_like("fill_any_like", make_op<qy::fill_any_like>);
OpReg qy_register_fill_constant("fill_constant", make_op<qy::fill_constant>);
OpReg qy_register_fill_constant_batch_size_like("fill_constant_batch_size_like",
                                                make_op<qy::fill_constant_batch_size_like>);
}  // namespace

}  // namespace qy
