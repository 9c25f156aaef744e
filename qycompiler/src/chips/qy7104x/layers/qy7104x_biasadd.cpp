// QY7104XBiasAdd: BIASADD as an addition through the broadcast-binary kernel.
// Global only: the kernel has no local form for it, so the layer never joins
// a layer group and always gets its commands.
#include "chips/qy7104x/layers/qy7104x_layer.h"
#include "layer_param_records.h"
#include "layers/eltwise/qycompiler_broadcastbinarylayer.h"
#include "qy7104x_bcbinary_calls.h"
#include "qy7104x_binary_buffers.h"
#include "qycompiler_log.h"

namespace qycompiler {

class QY7104XBiasAdd : public qycompiler_broadcastbinarylayer, public dynamic_layer {
 public:
  // The scales and shifts sit where a broadcast binary keeps them.
  void spec_assign(bcbinary_common_spec_t& p) const { qy7104x_bcbinary_common(*param, 0, p); }
  void global_layer_proc() override {
    bcbinary_common_spec_t p = qy7104x_make_record<bcbinary_common_spec_t>(
        [&](bcbinary_common_spec_t& r) { spec_assign(r); });
    qy7104x_call_bcbinary(*this, backend_entry::bcbinary_global.symbol, p);
  }
  void qytpu_forward_local() override { QYLOG(4) << "7104x biasadd not support local layer"; }
  bool if_set_to_global_layer(int) override { return true; }

  // No dynamic-run form: only the descriptor call shape is shared with the
  // dynamic classes.
  int get_fw_layer_type() const override { return qy7104x_fw_layer_type(QYNET_BIASADD); }
  int write_global_ir_param(void*) override { return no_ir_form(); }
  bool writes_local_ir() const override { return true; }
  int write_local_ir_param(void*) override { return no_ir_form(); }

 private:
  static int no_ir_form() {
    QY_ASSERT(false, "Layer does not support dynamic inference %s\n", "QYNET_BIASADD");
    return 0;
  }
};

REGISTER_QY7104X_LAYER(BiasAdd, QYNET_BIASADD);

}  // namespace qycompiler
