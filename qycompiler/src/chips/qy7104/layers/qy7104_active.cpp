// QY7104Active: Element-wise activations of the QY7104.
#include <cstdint>

#include "chips/qy7104/layers/qy7104_local_sizes.h"
#include "chips/qy7104/qy7104_global_layer_ctrl.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/active/qycompiler_activelayer.h"
#include "layers/qycompiler_layer_factory.h"
#include "qycompiler_net_timestep.h"

namespace qycompiler {

class QY7104Active : public qycompiler_activelayer {
 public:
  void global_layer_proc() override {
    qy7104_global_active_ctrl(net_graph, ctx, in_tensors, out_tensors, param);
  }
  void qytpu_forward_local() override {
    const int in = in_tensors[0];
    qy7104_active_forward_local(net_graph->get_tensor_data_type(in), param, input_offset,
                                output_offset, imm_offset, input_shape,
                                net_graph->get_tensor_depth(in, group_type), bdc_id_node);
  }

  // The 8-bit sigmoid, ELU, square and reciprocal square root have no local
  // kernel; neither has a slice of more than 4095 channels.
  bool if_set_to_global_layer(int layer_id) override {
    if (!has_local_layer(layer_id)) return true;
    set_layer_id(layer_id);
    const DATA_TYPE_T dt = net_graph->get_tensor_data_type(in_tensors[0]);
    const int kind = param->layer_param_u.active_param.active_type;
    if ((dt == DTYPE_INT8 || dt == DTYPE_UINT8) &&
        (kind == 1 || kind == 4 || kind == 6 || kind == 7)) {
      return true;
    }
    return net_graph->get_tensor_channels(in_tensors[0]) > 4095;
  }

  // Float kinds keep one, two or three intermediate planes per slice.
  int get_local_buffer_size(int layer_id, const int** input_slice_shapes) override {
    if (!net_graph->is_fp32_layer(layer_id)) return 0;
    set_layer_id(layer_id);
    const int* s = input_slice_shapes[0];
    const int64_t one = qy7104_fp32_lane_bytes(chip(), s[0], s[1], wrap32_product({s[2], s[3]}));
    switch (param->layer_param_u.active_param.active_type) {
      case 4:
      case 10:
      case 11:
      case 12:
      case 13:
      case 16:
      case 22:
      case 23:
      case 24:
      case 26:
        return static_cast<int>(2 * one);
      case 14:
      case 27:
        return static_cast<int>(3 * one);
      case 5:
      case 7:
      case 8:
      case 20:
      case 21:
        return 0;
      default:
        return static_cast<int>(one);
    }
  }
};

std::shared_ptr<qycompiler_layer> Creator_QY7104_ActiveLayer() {
  return std::make_shared<QY7104Active>();
}
REGISTER_QYCOMPILER_LAYER(QY7104, QYNET_ACTIVE, Creator_QY7104_ActiveLayer);

}  // namespace qycompiler
