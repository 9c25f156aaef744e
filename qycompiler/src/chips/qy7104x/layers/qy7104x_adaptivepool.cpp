// QY7104XAdaptivePool: pooling to a fixed output size, global only.
#include "chips/qy7104x/layers/qy7104x_layer.h"
#include "graph/qycompiler_basics.h"
#include "layer_param_records.h"
#include "layers/pool/qycompiler_adaptivepoolinglayer.h"

namespace qycompiler {

class QY7104XAdaptivePool : public qycompiler_adaptivepoolinglayer, public dynamic_layer {
 public:
  adaptive_global_spec get_spec() const {
    return qy7104x_make_record<adaptive_global_spec>([&](adaptive_global_spec& p) {
      const adaptivepooling_layer_param& a = param->layer_param_u.adaptivepooling_param;
      p.pooled_h = a.pooled_h;
      p.pooled_w = a.pooled_w;
      p.pool_type = a.pool_kind;
    });
  }
  void global_layer_proc() override {
    adaptive_global_spec spec = get_spec();
    qy7104x_call_record(*this, backend_entry::adaptive_pool, false, spec);
  }
  int write_global_ir_param(void* buffer) override {
    if (buffer == nullptr) return static_cast<int>(sizeof(adaptive_global_spec));
    return copy_to_buffer(buffer, get_spec());
  }
  int get_fw_layer_type() const override { return qy7104x_fw_layer_type(QYNET_ADAPTIVEPOOLING); }
};

REGISTER_QY7104X_LAYER(AdaptivePool, QYNET_ADAPTIVEPOOLING);

}  // namespace qycompiler
