// QY7104XBcbinary: a binary operation of two tensors whose shapes broadcast.
#include <algorithm>

#include "chips/qy7104x/layers/qy7104x_layer.h"
#include "graph/qycompiler_net_graph.h"
#include "layer_param_records.h"
#include "layers/eltwise/qycompiler_broadcastbinarylayer.h"
#include "qy7104x_bcbinary_calls.h"
#include "qy7104x_binary_buffers.h"

namespace qycompiler {

class QY7104XBcbinary : public qycompiler_broadcastbinarylayer, public dynamic_layer {
 public:
  void spec_assign(bcbinary_common_spec_t& p) const {
    qy7104x_bcbinary_common(*param, param->layer_param_u.broadcast_binary_param.binary_op, p);
    qy7104x_refuse_mixed_compare(*this, p);
  }
  void spec_assign(bcbinary_local_spec& p) {
    spec_assign(p.common);
    p.buffer_addr = qy7104x_work_buffer_offset(*this, 0);
  }
  void global_layer_proc() override {
    bcbinary_common_spec_t p = qy7104x_make_record<bcbinary_common_spec_t>(
        [&](bcbinary_common_spec_t& r) { spec_assign(r); });
    qy7104x_call_bcbinary(*this, backend_entry::bcbinary_global.symbol, p);
  }
  void qytpu_forward_local() override {
    const eltwise_binary_layer_param& b = param->layer_param_u.broadcast_binary_param;
    qy7104x_call_entry<bcbinary_local_param_t>(*this, backend_entry::bcbinary_local, true,
                                               [&](bcbinary_local_param_t& p) {
                                                 spec_assign(p.spec);
                                                 p.A_is_coeff = b.a_is_coeff;
                                                 p.B_is_coeff = b.b_is_coeff;
                                               });
  }
  int write_global_ir_param(void* buffer) override {
    return qy7104x_write_ir_param<bcbinary_common_spec_t>(
        buffer, [&](bcbinary_common_spec_t& p) { spec_assign(p); });
  }
  bool writes_local_ir() const override { return true; }
  int write_local_ir_param(void* buffer) override {
    return qy7104x_write_ir_param<bcbinary_local_spec>(
        buffer, [&](bcbinary_local_spec& p) { spec_assign(p); });
  }
  int get_fw_layer_type() const override { return qy7104x_fw_layer_type(QYNET_BROADCAST_BINARY); }
  bool can_merge_relu(int, float) override { return true; }
  bool assign_dtype(GraphNode* node, DATA_TYPE_T dtype,
                    const std::map<std::string, DATA_TYPE_T>& dtypes) override {
    return qy7104x_binary_takes_dtype(node->param.layer_param_u.broadcast_binary_param.binary_op, dtype) &&
           __assign_all_dtype(node, dtype);
  }
  bool if_convert_intop_to_fp32op(int layer_id) override {
    return net_graph->get_layer_param(layer_id).layer_param_u.broadcast_binary_param.binary_op == 3;
  }

  // The kernel's slice must cover a broadcast operand whose own slice is
  // the larger one.
  void assign_sec_info(local_sec_info& info) override {
    dynamic_layer::assign_sec_info(info);
    if (in_tensors.size() < 2) return;
    const tensor_param& a = net_graph->get_tensor_param(in_tensors[0]);
    const tensor_param& b = net_graph->get_tensor_param(in_tensors[1]);
    info.n_slice = std::max(a.n_slice, b.n_slice);
    info.d_slice = std::max(a.d_slice, b.d_slice);
    info.h_slice = std::max(a.h_slice, b.h_slice);
    info.w_slice = std::max(a.w_slice, b.w_slice);
  }

  int get_local_buffer_size(int layer_id, const int** shapes) override {
    set_layer_id(layer_id);
    const eltwise_binary_layer_param& b = param->layer_param_u.broadcast_binary_param;
    int bytes = 0;
    const int inputs = std::min<int>(2, static_cast<int>(in_tensors.size()));
    DATA_TYPE_T in[2] = {DTYPE_FP32, DTYPE_FP32};
    int out_shape[4] = {1, 1, 1, 1};
    for (int k = 0; k < inputs; ++k) {
      in[k] = net_graph->get_tensor_data_type(in_tensors[k]);
      bytes += qy7104x_scaled_operand_bytes(chip(), b, k, in[k], shapes[k]);
      for (int i = 0; i < 4; ++i) out_shape[i] = std::max(out_shape[i], shapes[k][i]);
    }
    return bytes + qy7104x_signed_into_unsigned_bytes(
                       chip(), b, in, inputs, net_graph->get_tensor_data_type(out_tensors.at(0)),
                       out_shape);
  }
};

REGISTER_QY7104X_LAYER(Bcbinary, QYNET_BROADCAST_BINARY);

}  // namespace qycompiler
