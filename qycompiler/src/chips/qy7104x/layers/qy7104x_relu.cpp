// QY7104XRelu: RELU with an upper limit; one 4-byte record serves both forms.
#include "chips/qy7104x/layers/qy7104x_layer.h"
#include "graph/qycompiler_basics.h"
#include "layer_param_records.h"
#include "layers/active/qycompiler_relulayer.h"

namespace qycompiler {

// Fills one relu_spec_t through spec_assign for direct kernel calls and for IR parameters alike,
// so a change there reaches both. The two forward methods differ only in the backend entry and the
// boolean they hand to qy7104x_call_entry.
class QY7104XRelu : public qycompiler_relulayer, public dynamic_layer {
 public:
  void spec_assign(relu_spec_t& p) const { p.upper_limit = param->relu_upper_limit; }
  void global_layer_proc() override {
    qy7104x_call_entry<relu_spec_t>(*this, backend_entry::relu_global, false,
                                    [&](relu_spec_t& p) { spec_assign(p); });
  }
  void qytpu_forward_local() override {
    qy7104x_call_entry<relu_spec_t>(*this, backend_entry::relu_local, true,
                                    [&](relu_spec_t& p) { spec_assign(p); });
  }
  int write_global_ir_param(void* buffer) override {
    return qy7104x_write_ir_param<relu_spec_t>(buffer, [&](relu_spec_t& p) { spec_assign(p); });
  }
  bool writes_local_ir() const override { return true; }
  // The global bytes can be reused unchanged because spec_assign writes just the limit, with no
  // address, offset or slice shape that would differ locally.
  int write_local_ir_param(void* buffer) override { return write_global_ir_param(buffer); }
  int get_fw_layer_type() const override { return qy7104x_fw_layer_type(QYNET_RELU); }
};

REGISTER_QY7104X_LAYER(Relu, QYNET_RELU);

}  // namespace qycompiler
