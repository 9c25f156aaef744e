// QY7104XQuantDiv (quantised division) and QY7104XDtypeConvert (data-type
// conversion): dynamic classes whose records hold parameters only, beside
// the tensor descriptors, and are their IR blocks.
#include <cstdint>
#include <cstring>

#include "chips/qy7104x/layers/qy7104x_layer.h"
#include "graph/layer_label.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/layer_local_slice.h"
#include "layers/quant/qycompiler_dtypeconvertlayer.h"
#include "layers/quant/qycompiler_quantdivlayer.h"
#include "quant_div_cast_records.h"
#include "qycompiler_log.h"

namespace qycompiler {

class QY7104XQuantDiv : public qycompiler_quantdivlayer, public dynamic_layer {
 public:
  void spec_assign(quant_div_spec_t& p) const {
    p.quant_mode = param->layer_param_u.quant_div_param.quant_mode;
    p.output_dtype = param->layer_param_u.quant_div_param.out_dtype;
  }
  void spec_assign(quant_div_global_spec_t& p) const { spec_assign(p.common); }
  void spec_assign(quant_div_local_spec_t& p) {
    spec_assign(p.common);
    p.buffer_addr = get_local_buffer_addr();  // -1: none, or counting only
  }
  // The divisor is the layer's own host data: a zero is refused here, where
  // the layer can be named, instead of dividing by zero on the chip.
  void check_divisor() const {
    if (in_tensors.size() < 2) return;
    const GraphEdge* d = net_graph->get_tensor_by_id(in_tensors[1]);
    if (d == nullptr || !d->has_host_data()) return;
    int32_t v = 0;
    std::memcpy(&v, d->get_hostmem_addr(true), sizeof(v));
    if (v != 0) return;
    QY_FATAL_NO_TRACE("%s: a quantised divide by a constant 0 has no value",
                      layer_label(net_graph, net_graph->get_layer_by_id(layer_id)).c_str());
  }
  // Asked of every layer when the layers are grouped, before any group is
  // costed or any code or IR is made.
  bool if_set_to_global_layer(int id) override {
    set_layer_id(id);
    check_divisor();
    return qycompiler_quantdivlayer::if_set_to_global_layer(id);
  }
  void global_layer_proc() override {
    check_divisor();
    qy7104x_call_entry<quant_div_global_spec_t>(
        *this, backend_entry::quant_div_global, false,
        [&](quant_div_global_spec_t& p) { spec_assign(p); });
  }
  void local_layer_proc() override {
    check_divisor();
    qy7104x_call_entry<quant_div_local_spec_t>(*this, backend_entry::quant_div_local, true,
                                               [&](quant_div_local_spec_t& p) { spec_assign(p); });
  }
  int write_global_ir_param(void* buffer) override {
    check_divisor();
    return qy7104x_write_ir_param<quant_div_global_spec_t>(
        buffer, [&](quant_div_global_spec_t& p) { spec_assign(p); });
  }
  bool writes_local_ir() const override { return true; }
  int write_local_ir_param(void* buffer) override {
    return qy7104x_write_ir_param<quant_div_local_spec_t>(
        buffer, [&](quant_div_local_spec_t& p) { spec_assign(p); });
  }
  int get_fw_layer_type() const override { return qy7104x_fw_layer_type(QYNET_QUANT_DIV); }
  // One 32-bit intermediate of the slice.
  int get_local_buffer_size(int layer_id, const int** shapes) override {
    return get_tensor_local_size(chip(), shapes[0], 4, STORE_MODE_1N, true);
  }
};

class QY7104XDtypeConvert : public qycompiler_dtypeconvertlayer, public dynamic_layer {
 public:
  void common_assign(cast_common_spec_t& p) const {
    const dtype_convert_layer_param& d = param->layer_param_u.dtype_convert_param;
    p.src_dtype = d.dtype_i;
    p.dst_dtype = d.dtype_o;
    p.round_mode = d.round_mode;
  }
  void spec_assign(cast_local_param_t& p) {
    common_assign(p.common);
    p.buffer_addr = get_local_buffer_addr();  // -1: none, or counting only
  }
  // FP32 tensors of the slice the local kernel works in: one for a cast
  // between FP16 and BF16 (through FP32); for half up or half down (1, 2),
  // which the chip has no mode for, one for the stepped value and, from a
  // 16-bit float, one for its FP32 image.
  static int work_areas(int src, int dst, int mode) {
    const bool src_half = src == DTYPE_FP16 || src == DTYPE_BFP16;
    const bool dst_half = dst == DTYPE_FP16 || dst == DTYPE_BFP16;
    if ((mode == 1 || mode == 2) && src != dst) return src_half ? 2 : 1;
    return src_half && dst_half && src != dst ? 1 : 0;
  }
  int get_local_buffer_size(int layer_id, const int** shapes) override {
    const dtype_convert_layer_param& d =
        net_graph->get_layer_param(layer_id).layer_param_u.dtype_convert_param;
    return work_areas(d.dtype_i, d.dtype_o, d.round_mode) *
           get_tensor_local_size(chip(), shapes[0], 4, STORE_MODE_1N, true);
  }
  void global_layer_proc() override {
    qy7104x_call_entry<cast_global_spec_t>(*this, backend_entry::cast_global, false,
                                           [&](cast_global_spec_t& p) { common_assign(p); });
  }
  void qytpu_forward_local() override {
    qy7104x_call_entry<cast_local_param_t>(*this, backend_entry::cast_local, true,
                                           [&](cast_local_param_t& p) { spec_assign(p); });
  }
  int write_global_ir_param(void* buffer) override {
    return qy7104x_write_ir_param<cast_global_spec_t>(
        buffer, [&](cast_global_spec_t& p) { common_assign(p); });
  }
  bool writes_local_ir() const override { return true; }
  int write_local_ir_param(void* buffer) override {
    return qy7104x_write_ir_param<cast_local_param_t>(
        buffer, [&](cast_local_param_t& p) { spec_assign(p); });
  }
  int get_fw_layer_type() const override { return qy7104x_fw_layer_type(QYNET_DTYPE_CONVERT); }
};

REGISTER_QY7104X_LAYER(QuantDiv, QYNET_QUANT_DIV);
REGISTER_QY7104X_LAYER(DtypeConvert, QYNET_DTYPE_CONVERT);

}  // namespace qycompiler
