// QY7104XActive: the ACTIVE layer (35 element-wise functions); the work
// buffer holds the kernel's coefficient tables and intermediates.
#include <cstring>

#include "graph/qycompiler_net_graph.h"
#include "layer_param_records.h"
#include "layers/qy7104x/qy7104x_layer.h"
#include "layers/qycompiler_activelayer.h"
#include "qycompiler_core.h"

namespace qycompiler {

namespace {

int lines64(int bytes) { return 64 * ceiling_func(bytes, 64); }

}  // namespace

class QY7104XActive : public qycompiler_activelayer, public dynamic_layer {
 public:
  void spec_assign(active_common_spec_t& p) const {
    const active_layer_param& a = param->layer_param_u.active_param;
    p.active_type = a.active_type;
    std::memcpy(p.coeffs, a.coeffs, sizeof(p.coeffs));
  }
  void spec_assign(active_local_param_t& p) {
    spec_assign(p.common);
    p.buffer_addr = qy7104x_work_buffer_offset(*this, -1);
  }
  void global_layer_proc() override {
    qy7104x_call_entry<active_common_spec_t>(*this, "backend_api_active_global", false,
                                             [&](active_common_spec_t& p) { spec_assign(p); });
  }
  void qytpu_forward_local() override {
    qy7104x_call_entry<active_local_param_t>(*this, "backend_api_active_local", true,
                                             [&](active_local_param_t& p) { spec_assign(p); });
  }
  int write_global_ir_param(void* buffer) override {
    return qy7104x_write_ir_param<active_common_spec_t>(
        buffer, [&](active_common_spec_t& p) { spec_assign(p); });
  }
  int write_local_ir_param(void* buffer) override {
    return qy7104x_write_ir_param<active_local_param_t>(
        buffer, [&](active_local_param_t& p) { spec_assign(p); });
  }
  int get_fw_layer_type() const override { return qy7104x_fw_layer_type(QYNET_ACTIVE); }
  bool if_set_to_global_layer(int layer_id) override {
    return !qycompiler_activelayer::has_local_layer(layer_id);
  }

  int get_local_buffer_size(int layer_id, const int** shapes) override {
    set_layer_id(layer_id);
    const int t = get_type_len(net_graph->get_tensor_data_type(in_tensors[0]));
    const int one[4] = {1, shapes[0][1], shapes[0][2], shapes[0][3]};
    const int L = get_tensor_local_size(one, t, STORE_MODE_1N, true);
    const int t32 = lines64(32 * t), t192 = 192 * t, t10 = lines64(10 * t);
    switch (param->layer_param_u.active_param.active_type) {
      case 30:  // erf
        return 3 * L + t32 + t192 + t10;
      case 29:  // gelu
        return 4 * L + t32 + t192 + t10;
      case 0:   // tanh
      case 1:   // sigmoid
      case 3:   // exp
      case 4:   // elu
      case 16:  // mish
      case 19:  // silu
      case 33:  // soft-plus
        return 2 * lines64(L) + t32 + t192;
      case 9:   // ln
      case 13:  // sin
      case 14:  // cos
      case 20:  // arcsin
      case 21:  // arccos
      case 27:  // tan
        return L + t32;
      case 18:  // hswish: the whole slice with its batch
        return get_tensor_local_size(shapes[0], t, STORE_MODE_1N, true);
      default:
        return 0;
    }
  }
};

REGISTER_QY7104X_LAYER(Active, QYNET_ACTIVE);

}  // namespace qycompiler
