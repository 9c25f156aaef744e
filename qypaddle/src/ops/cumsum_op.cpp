// cumsum: one CUMSUM layer over float32, with a flattening reshape in front
// for "flatten" and conversions around it for other element types; an
// integer sum runs on the host (CUMSUM kind), exactly, where floats would
// lose the bits beyond 2^24. The exclusive and reverse forms are not
// emulated.
#include <cstdint>
#include <string>
#include <vector>

#include "framework/register.h"
#include "layers/qycompiler_cpu_layer_type.h"
#include "ops/cpu_tensor_list.h"
#include "ops/op_util.h"
#include "qycompiler_if.h"
#include "qycpu_params.h"

namespace qy {

class cumsum_op : public QYOp {
 public:
  cumsum_op(const std::unique_ptr<pd::OperatorBase>& op, std::string op_name)
      : QYOp(op), op_name_(std::move(op_name)) {}

 protected:
  std::vector<int> addLayerInternal(void* handle) override {
    const pd::OperatorBase& op = *getOp();
    // Refused before the operator runs: nothing of it is built.
    const bool exclusive = op.Attr<bool>("exclusive");
    const bool reverse = op.Attr<bool>("reverse");
    QYPD_CHECK_AT(Stop::cumsum_op_exclusive_eq_false, exclusive == false, "exclusive == false")
        << "(cumsum " << outputName("Out") << ")";
    QYPD_CHECK_AT(Stop::cumsum_op_reverse_eq_false, reverse == false, "reverse == false")
        << "(cumsum " << outputName("Out") << ")";
    runReference();
    const std::string& x_name = inputName("X");
    bool x_const = false;
    const pd::LoDTensor& x = findInput(x_name, &x_const);
    std::vector<int> x_shape = shapeOf(x);
    const std::string& out_name = outputName("Out");
    findOutput(out_name);
    const bool flatten = op.Attr<bool>("flatten");
    int axis = op.Attr<int>("axis");
    if (axis < 0) axis += static_cast<int>(x_shape.size());

    // A parameter enters the net as a constant of its own name.
    if (x_const) ops::declare_parameter(handle, op, x_name, x, x_shape);
    std::string work = x_name;
    std::vector<int> work_shape = x_shape;
    if (flatten) {
      int64_t n = 1;
      for (int d : x_shape) n *= d;
      work = x_name + "_flatten";
      work_shape = {static_cast<int>(n)};
      add_reshape_layer_v2(handle, x_name.c_str(), x_shape.data(), static_cast<int>(x_shape.size()),
                           work.c_str(), work_shape.data(), 1);
      axis = 0;
    }
    const int work_rank = static_cast<int>(work_shape.size());
    if (axis < 0 || axis >= work_rank)
      ops::refuse(op, "axis " + std::to_string(op.Attr<int>("axis")) + " is outside " +
                          std::to_string(work_rank) + " dimensions");
    const int x_dtype =
        coreDtype(x.type(), "CvtDtype(x->type(), &x_dtype) == true", Stop::cumsum_op_x_type);
    if (x_dtype == DTYPE_INT32) {
      ops::CpuTensorList ins, outs;
      ins.add(work, work_shape, DTYPE_INT32);
      outs.add(out_name, work_shape, DTYPE_INT32);
      const cpu_cumsum_param_t record{axis, DTYPE_INT32};
      ops::add_cpu_layer(handle, ins, outs, CPU_CUMSUM, &record, sizeof(record));
      return done();
    }
    const bool convert = x_dtype != DTYPE_FP32;
    const std::string in = convert ? work + "_fp32" : work;
    const std::string out = convert ? out_name + "_fp32" : out_name;
    if (convert) {
      add_dtype_convert_layer(handle, work_shape.data(), work_rank, work.c_str(), in.c_str(),
                              static_cast<DATA_TYPE_T>(x_dtype), DTYPE_FP32);
    }
    add_cumsum_layer(handle, work_shape.data(), work_rank, in.c_str(), axis, work_shape.data(),
                     work_rank, out.c_str());
    if (convert) {
      add_dtype_convert_layer(handle, work_shape.data(), work_rank, out.c_str(), out_name.c_str(),
                              DTYPE_FP32, static_cast<DATA_TYPE_T>(x_dtype));
    }
    return done();
  }

 private:
  std::string op_name_;
};

class cumsum : public cumsum_op {
 public:
  explicit cumsum(const std::unique_ptr<pd::OperatorBase>& op) : cumsum_op(op, "cumsum_op") {}
};

namespace {
OpReg qy_register_cumsum("cumsum", make_op<qy::cumsum>);
}  // namespace

}  // namespace qy
