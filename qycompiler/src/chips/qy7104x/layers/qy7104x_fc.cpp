// QY7104XFc: the fully connected layer, always global.
#include <vector>

#include "chips/qy7104x/layers/qy7104x_layer.h"
#include "graph/layer_label.h"
#include "graph/qycompiler_net_graph.h"
#include "layer_param_records.h"
#include "layers/conv/qycompiler_fclayer.h"
#include "qycompiler_log.h"

namespace qycompiler {

class QY7104XFc : public qycompiler_fclayer, public dynamic_layer {
 public:
  void spec_assign(fc_global_spec_t& p) const {
    const fc_layer_param& f = param->layer_param_u.fc_param;
    const size_t inputs = in_tensors.size();
    p.transpose = f.transpose;
    // An asymmetric layer may carry its weight zero point as one more input.
    p.has_bias = f.asymmetric
                     ? ((inputs == 3 && f.kzp_is_const) || (inputs == 4 && !f.kzp_is_const))
                     : inputs == 3;
    p.if_relu = param->if_relu;
    p.relu_limit = param->relu_upper_limit;
    p.rshift = f.rshift_num;
    p.is_asym = f.asymmetric;
    p.kzp_value = f.kzp_value;
    p.kzp_is_const = f.kzp_is_const;
    p.requant_mode = f.requant_mode;
    p.mul_val = f.mul_val;
    p.shift_val = f.shift_val;
    p.offset_val = f.offset_val;
    p.round_mode = f.round_mode;
  }
  void global_layer_proc() override {
    qy7104x_call_entry<fc_global_spec_t>(*this, backend_entry::fc_global, false,
                                         [&](fc_global_spec_t& p) { spec_assign(p); });
  }
  int write_global_ir_param(void* buffer) override {
    return qy7104x_write_ir_param<fc_global_spec_t>(buffer,
                                                    [&](fc_global_spec_t& p) { spec_assign(p); });
  }
  int get_fw_layer_type() const override { return qy7104x_fw_layer_type(QYNET_FC); }
  // The symmetric 8-bit kernel adds a 16-bit bias: another (an INT32 one
  // read as pairs of 16-bit values) is refused naming the layer.
  bool if_set_to_global_layer(int layer_id) override {
    const fc_layer_param& f = net_graph->get_layer_param(layer_id).layer_param_u.fc_param;
    const std::vector<int> ins = net_graph->get_layer_input_tensors(layer_id);
    if (f.asymmetric || ins.size() != 3) return true;
    const DATA_TYPE_T in_t = net_graph->get_tensor_data_type(ins[0]);
    const DATA_TYPE_T bias_t = net_graph->get_tensor_data_type(ins[2]);
    if ((in_t != DTYPE_INT8 && in_t != DTYPE_UINT8) || bias_t == DTYPE_INT16 ||
        bias_t == DTYPE_UINT16)
      return true;
    QY_FATAL_NO_TRACE(
        "%s: a symmetric 8-bit fully connected layer of an %s bias has no QY7104X kernel; the "
        "chip adds a 16-bit bias",
        layer_label(net_graph, net_graph->get_layer_by_id(layer_id)).c_str(),
        get_data_type_string(bias_t).c_str());
  }

  // A ReLU folds in only when it is the output's first consumer (or there is
  // none) and the layer is symmetric.
  bool can_merge_relu(int layer_id, float) override {
    set_layer_id(layer_id);
    if (param->layer_param_u.fc_param.asymmetric) return false;
    const std::vector<int> consumers = net_graph->get_tensor_dst_layers(out_tensors[0]);
    return consumers.empty() || net_graph->get_layer_type(consumers[0]) == QYNET_RELU;
  }
};

REGISTER_QY7104X_LAYER(Fc, QYNET_FC);

}  // namespace qycompiler
