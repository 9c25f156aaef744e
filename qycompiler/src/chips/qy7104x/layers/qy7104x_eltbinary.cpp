// QY7104XEltbinary: a binary operation of two tensors of one shape, through
// the broadcast-binary kernel's second entries.
#include <algorithm>

#include "chips/qy7104x/layers/qy7104x_layer.h"
#include "graph/qycompiler_net_graph.h"
#include "layer_param_records.h"
#include "layers/eltwise/qycompiler_eltwisebinarylayer.h"
#include "qy7104x_bcbinary_calls.h"
#include "qy7104x_binary_buffers.h"

namespace qycompiler {

class QY7104XEltbinary : public qycompiler_eltwisebinarylayer, public dynamic_layer {
 public:
  void spec_assign(bcbinary_common_spec_t& p) const {
    qy7104x_bcbinary_common(*param, param->layer_param_u.eltwise_binary_param.binary_op, p);
    qy7104x_refuse_mixed_compare(*this, p);
  }
  void spec_assign(bcbinary_local_spec& p) {
    spec_assign(p.common);
    p.buffer_addr = qy7104x_work_buffer_offset(*this, 0);
  }
  void global_layer_proc() override {
    bcbinary_common_spec_t p = qy7104x_make_record<bcbinary_common_spec_t>(
        [&](bcbinary_common_spec_t& r) { spec_assign(r); });
    qy7104x_call_bcbinary(*this, backend_entry::eltbinary_global.symbol, p);
  }
  void qytpu_forward_local() override {
    qy7104x_call_entry<bcbinary_local_param_t>(*this, backend_entry::eltbinary_local, true,
                                               [&](bcbinary_local_param_t& p) {
                                                 spec_assign(p.spec);
                                                 p.A_is_coeff = is_coeff_input(0);
                                                 p.B_is_coeff = is_coeff_input(1);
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
  int get_fw_layer_type() const override { return qy7104x_fw_layer_type(QYNET_ELTWISE_BINARY); }
  bool can_merge_relu(int, float) override { return true; }
  bool assign_dtype(GraphNode* node, DATA_TYPE_T dtype,
                    const std::map<std::string, DATA_TYPE_T>& dtypes) override {
    return qy7104x_binary_takes_dtype(node->param.layer_param_u.eltwise_binary_param.binary_op, dtype) &&
           __assign_all_dtype(node, dtype);
  }

  // Everything with the first shape: integer operands that are scaled or
  // shifted are widened; a signed sum, difference or product into an
  // unsigned output is computed in INT16 first.
  int get_local_buffer_size(int layer_id, const int** shapes) override {
    set_layer_id(layer_id);
    const int* s = shapes[0];
    const eltwise_binary_layer_param& b = param->layer_param_u.eltwise_binary_param;
    const int inputs = std::min<int>(2, static_cast<int>(in_tensors.size()));
    DATA_TYPE_T in[2] = {DTYPE_FP32, DTYPE_FP32};
    int bytes = 0;
    for (int k = 0; k < inputs; ++k) {
      in[k] = net_graph->get_tensor_data_type(in_tensors[k]);
      bytes += qy7104x_scaled_operand_bytes(chip(), b, k, in[k], s);
    }
    return bytes + qy7104x_signed_into_unsigned_bytes(
                       chip(), b, in, inputs, net_graph->get_tensor_data_type(out_tensors.at(0)), s);
  }

 private:
  int is_coeff_input(size_t i) const {
    return i < in_tensors.size() && is_COEFF(net_graph->get_tensor_type(in_tensors[i])) ? 1 : 0;
  }
};

REGISTER_QY7104X_LAYER(Eltbinary, QYNET_ELTWISE_BINARY);

}  // namespace qycompiler
