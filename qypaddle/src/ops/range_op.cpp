// range: a shape-range layer over the three bound tensors, cast to the
// output's own element type, so that the values follow the bounds the
// network computes at run time.
#include <string>
#include <vector>

#include "framework/register.h"
#include "ops/op_util.h"
#include "qycompiler_if_shape.h"

namespace qy {

class range_op : public QYOp {
 public:
  range_op(const std::unique_ptr<pd::OperatorBase>& op, std::string op_name)
      : QYOp(op), op_name_(std::move(op_name)) {}

 protected:
  std::vector<int> addLayerInternal(void* handle) override {
    runReference();
    const std::string& start = inputName("Start");
    const std::string& end = inputName("End");
    const std::string& step = inputName("Step");
    const std::string& out_name = outputName("Out");
    // Position ids feeding a lookup stay integers.
    const int out_type =
        coreDtype(findOutput(out_name).type(), "CvtDtype(out->type(), &out_dtype) == true",
                  Stop::range_op_out_type);
    const std::string connect = out_name + "_connect";
    // The shape-range layer reads start, step, end in that order.
    add_shape_range_layer(handle, start.c_str(), step.c_str(), end.c_str(), connect.c_str());
    add_shape_cast_layer(handle, connect.c_str(), out_name.c_str(),
                         static_cast<DATA_TYPE_T>(out_type));
    return done();
  }

 private:
  std::string op_name_;
};

class range : public range_op {
 public:
  explicit range(const std::unique_ptr<pd::OperatorBase>& op) : range_op(op, "range") {}
};

namespace {
OpReg qy_register_range("range", make_op<qy::range>);
}  // namespace

}  // namespace qy
