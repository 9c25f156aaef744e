// QY7104Scale: Scale of the QY7104.
#include "chips/qy7104/layers/qy7104_local_sizes.h"
#include "chips/qy7104/qy7104_global_layer_ctrl.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/qycompiler_layer_factory.h"
#include "layers/norm/qycompiler_scalelayer.h"
#include "qycompiler_log.h"
#include "qycompiler_net_timestep.h"

namespace qycompiler {

// Runs a scale layer either whole, through the global control call, or slice by slice inside a
// layer group. The local form first picks operand offsets from the current time step, with an
// operand order that depends on the data type, then hands everything to one backend call. 8-bit
// slices also need scratch, which get_local_buffer_size reports ahead of the forward call.
class QY7104Scale : public qycompiler_scalelayer {
 public:
  void global_layer_proc() override {
    qy7104_global_scale_ctrl(net_graph, ctx, in_tensors, out_tensors, param);
  }
  void qytpu_forward_local() override {
    const DATA_TYPE_T dt = net_graph->get_tensor_data_type(in_tensors[0]);
    auto offset = [&](int id) {
      return time_step != nullptr ? time_step->get_mem_buffer_offset(id, ts_idx) : 0;
    };
    if (dt != DTYPE_FP32) {
      const int buffer = get_local_buffer_addr();
      // A negative buffer address leaves imm_offset as it was.
      if (buffer >= 0) imm_offset = buffer;
    }
    if (dt == DTYPE_INT8 || dt == DTYPE_UINT8) {
      // data, scale, [bias], shift
      has_bias = in_tensors.size() > 3 ? 1 : 0;
      bias_offset = has_bias ? offset(in_tensors[2]) : 0;
      // With a bias the shift is input 2 + 1 = 3; without one it moves up to input 2.
      rshift_offset = offset(in_tensors.at(2 + has_bias));
      bias_sign = net_graph->get_tensor_sign(in_tensors.at(2));
    } else if (dt == DTYPE_FP32) {
      // FP32 carries no shift operand, so a third input already means a bias.
      has_bias = in_tensors.size() > 2 ? 1 : 0;
      bias_offset = has_bias ? offset(in_tensors[2]) : 0;
    } else {
      const DATA_TYPE_T data_type = dt;
      // This branch is reached for types other than INT8, UINT8 and FP32, so the condition is
      // false here and the assertion reports the type.
      QY_ASSERT(data_type == DTYPE_FP32);
    }
    qy7104_scale_forward_local(dt, param, input_offset, scale_offset, bias_offset, output_offset,
                               imm_offset, rshift_offset, input_shape, scale_shape,
                               net_graph->get_tensor_depth(in_tensors[0], group_type), has_bias,
                               input_sign, scale_sign, bias_sign, bdc_id_node);
  }

  // 8-bit slices keep their 32-bit partial results.
  int get_local_buffer_size(int layer_id, const int** input_slice_shapes) override {
    if (net_graph->is_fp32_layer(layer_id)) return 0;
    return qy7104_fix8b_partial_bytes(chip(), input_slice_shapes[0]);
  }
};

std::shared_ptr<qycompiler_layer> Creator_QY7104_ScaleLayer() {
  return std::make_shared<QY7104Scale>();
}
REGISTER_QYCOMPILER_LAYER(QY7104, QYNET_SCALE, Creator_QY7104_ScaleLayer);

}  // namespace qycompiler
