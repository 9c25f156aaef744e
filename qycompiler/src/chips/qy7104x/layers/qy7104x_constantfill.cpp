// QY7104XConstantFill: fills its output with one value. The output travels
// as a descriptor; the record holds the value's bits and the data type.
#include "chips/qy7104x/layers/qy7104x_layer.h"
#include "constant_fill_limits.h"
#include "graph/layer_label.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/shape/qycompiler_constantfilllayer.h"
#include "qycompiler_log.h"
#include "qyfunc/qytpu_arch_info.h"
#include "rearrange_records.h"

namespace qycompiler {

class QY7104XConstantFill : public qycompiler_constantfilllayer, public dynamic_layer {
 public:
  void spec_assign(constantfill_common_spec_t& p) const {
    p.filled_value = param->layer_param_u.constant_fill_param.value;
    p.dtype = param->layer_param_u.constant_fill_param.dtype;
  }
  // The dynamic runtime has no local constant fill.
  bool has_local_layer(int layer_id) const override { return !net_graph->dynamic(); }
  bool if_set_to_global_layer(int layer_id) override { return !has_local_layer(layer_id); }
  int get_local_buffer_size(int layer_id, const int** shapes) override { return 0; }
  // Asked of every layer that runs alone when the memory is planned, before
  // any code or IR: such a layer takes the global kernel (or the dynamic
  // run's fill), a layer in a group the local one.
  void get_global_buffer_size(int layer_id, intermedia_buf_info_st& info) override {
    set_layer_id(layer_id);
    refuse_narrow_fill();
    qycompiler_constantfilllayer::get_global_buffer_size(layer_id, info);
  }

  void global_layer_proc() override {
    refuse_narrow_fill();
    qy7104x_call_entry<constantfill_common_spec_t>(
        *this, backend_entry::constant_fill_global, false,
        [&](constantfill_common_spec_t& p) { spec_assign(p); });
  }
  // The descriptors carry the slice; the generic hook is not used.
  void local_layer_proc() override {
    qy7104x_call_entry<constantfill_common_spec_t>(
        *this, backend_entry::constant_fill_local, true,
        [&](constantfill_common_spec_t& p) { spec_assign(p); });
  }
  void qytpu_forward_local() override {}

  // The global kernel and the dynamic run fill 32-bit elements only (FP32,
  // INT32, UINT32): one line wherever a layer of another width is met, since
  // whether its subnet runs as dynamic-run IR is not known to every caller.
  void refuse_narrow_fill() const {
    const DATA_TYPE_T t = static_cast<DATA_TYPE_T>(param->layer_param_u.constant_fill_param.dtype);
    if (constant_fill_limits::global_elem_bytes_fit(TPUInfo::get_data_byte_size(t))) return;
    QY_FATAL_NO_TRACE("%s: a constant fill of %d-byte elements has no QY7104X global or dynamic "
                      "kernel; the chip fills 32-bit elements only (FP32, INT32, UINT32)",
                      layer_label(net_graph, net_graph->get_layer_by_id(layer_id)).c_str(),
                      TPUInfo::get_data_byte_size(t));
  }
  int write_global_ir_param(void* buffer) override {
    refuse_narrow_fill();
    return qy7104x_write_ir_param<constantfill_common_spec_t>(
        buffer, [&](constantfill_common_spec_t& p) { spec_assign(p); });
  }
  bool writes_local_ir() const override { return true; }
  int write_local_ir_param(void* buffer) override { return write_global_ir_param(buffer); }
  int get_fw_layer_type() const override { return qy7104x_fw_layer_type(QYNET_CONSTANT_FILL); }
};

REGISTER_QY7104X_LAYER(ConstantFill, QYNET_CONSTANT_FILL);

}  // namespace qycompiler
