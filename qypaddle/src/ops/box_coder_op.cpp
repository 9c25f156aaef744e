// box_coder: one host CPU layer that encodes target boxes against prior
// boxes or decodes them; the attributes travel in its record.
#include <cstring>
#include <string>
#include <vector>

#include "framework/register.h"
#include "layers/qycompiler_cpu_layer_type.h"
#include "ops/cpu_tensor_list.h"
#include "ops/op_util.h"
#include "qycpu_params.h"

namespace qy {

// Hands box encoding or decoding to a CPU layer: it gathers three input tensors and one output
// into lists, packs the attributes into a plain record, and adds the layer with both. Attributes
// that cannot be represented are refused before the reference run. The tensor lists are
// positional, so their order is part of the agreement with the CPU layer.
class box_coder_op : public QYOp {
 public:
  box_coder_op(const std::unique_ptr<pd::OperatorBase>& op, const std::string& type)
      : QYOp(op), type_(type) {}

  // Looks the tensor up through the base class and ignores scope and op. The name is returned and
  // `shape` is overwritten, so one vector can serve several calls in turn.
  std::string getInput(const std::string& slot, pd::Scope* scope,
                       const std::unique_ptr<pd::OperatorBase>& op, std::vector<int>& shape) {
    (void)scope;
    (void)op;
    const std::string& name = inputName(slot);
    shape = shapeOf(findInput(name));
    return name;
  }
  std::string getOutput(const std::string& slot, pd::Scope* scope,
                        const std::unique_ptr<pd::OperatorBase>& op, std::vector<int>& shape) {
    (void)scope;
    (void)op;
    const std::string& name = outputName(slot);
    shape = shapeOf(findOutput(name));
    return name;
  }

 protected:
  std::vector<int> addLayerInternal(void* handle) override {
    const pd::OperatorBase& op = *getOp();
    const std::string& code_type = op.Attr<std::string>("code_type");
    // Zeroed first, so the bytes of code_type behind the copied text are 0.
    cpu_paddle_box_coder_param record = {};
    // This bound protects the memcpy below. A text that fills the array exactly is accepted and
    // has no terminating zero, which is why its length travels in code_type_len.
    if (code_type.size() > sizeof(record.code_type))
      ops::refuse(op, "\"code_type\" has " + std::to_string(code_type.size()) +
                          " characters, the record holds 32");
    // Without a variance input the record has no place for the attribute
    // variances: the layer would decode with none.
    if (!op.HasInputs("PriorBoxVar") || op.Inputs().at("PriorBoxVar").empty())
      ops::refuse(op, "no \"PriorBoxVar\" input");
    runReference();
    ops::CpuTensorList ins, outs;
    std::vector<int> shape;
    // Prior boxes, variances and targets must be added in this order, all as float32.
    for (const char* slot : {"PriorBox", "PriorBoxVar", "TargetBox"}) {
      const std::string name = getInput(slot, getScope(), getOp(), shape);
      ins.add(name, shape, DTYPE_FP32);
    }
    const std::string out = getOutput("OutputBox", getScope(), getOp(), shape);
    outs.add(out, shape, DTYPE_FP32);
    record.axis = op.Attr<int>("axis");
    record.box_normalized = op.Attr<bool>("box_normalized") ? 1 : 0;
    record.code_type_len = static_cast<int32_t>(code_type.size());
    memcpy(record.code_type, code_type.data(), code_type.size());
    // The record is passed by address and byte size, so it has to stay a flat structure without
    // pointers to local data.
    ops::add_cpu_layer(handle, ins, outs, CPU_PADDLE_BOX_CODER, &record, sizeof(record));
    return done();
  }

 private:
  std::string type_;
};

class box_coder : public box_coder_op {
 public:
  explicit box_coder(const std::unique_ptr<pd::OperatorBase>& op) : box_coder_op(op, "box_coder") {}
};

namespace {
OpReg qy_register_box_coder("box_coder", make_op<box_coder>);
}  // namespace

}  // namespace qy
