// QY7104Pool3d: 3-D pooling of the QY7104. It runs in layer groups only on
// FP32 data; its scratch holds the 2-D pooled planes of every input depth
// before they are pooled across depth.
#include <cstdint>

#include "chips/qy7104/layers/qy7104_local_sizes.h"
#include "chips/qy7104/qy7104_global_layer_ctrl.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/older_chips/older_chip_layer.h"
#include "layers/qycompiler_layer_factory.h"
#include "layers/pool/qycompiler_pooling3dlayer.h"
#include "qycompiler_log.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

class QY7104Pool3d : public qycompiler_pooling3dlayer {
 public:
  void global_layer_proc() override {
    qy7104_global_pooling3d_ctrl(net_graph, ctx, in_tensors, out_tensors, param);
  }
  // The kernel reads its depth pads from the record: the slice's go there,
  // so that a slice inside a depth-split group is not padded.
  void qytpu_forward_local() override {
    layer_param slice_param = *param;
    slice_param.layer_param_u.pool3d_param.pad_t = pad[0];
    slice_param.layer_param_u.pool3d_param.pad_t_after = pad[1];
    qy7104_pooling3d_forward_local(input_dtype, &slice_param, input_local_addr, output_local_addr,
                                   imm_buffer_local_addr, input_shape[0], input_shape[1],
                                   input_shape[2], input_shape[3], input_shape[4], output_shape[2],
                                   output_shape[3], output_shape[4], pad[2], pad[3], pad[4], pad[5],
                                   static_cast<cmd_id_node*>(bdc_id_node));
  }

  bool if_set_to_global_layer(int layer_id) override {
    if (!has_local_layer(layer_id)) return true;
    set_layer_id(layer_id);
    return net_graph->get_tensor_data_type(in_tensors[0]) != DTYPE_FP32;
  }

  // Slice shapes of 3-D groups come as {n, c, h, w, d}.
  int get_local_buffer_size(int layer_id, const int** input_slice_shapes) override {
    set_layer_id(layer_id);
    const pool3d_layer_param& p = param->layer_param_u.pool3d_param;
    const int* s = input_slice_shapes[0];
    const int n = s[0], h = s[2], w = s[3], d = s[4];
    // Nothing is pooled across depth.
    if (p.pad_t == 0 && p.pad_t_after == 0 && (d == 1 || (p.kt == 1 && p.stride_t == 1))) {
      return 0;
    }
    const int C = net_graph->get_tensor_channels(in_tensors[0]);
    const int64_t cs = wrap32_ceil(C, chip().get_npu_num());
    const int oh = (h - p.kh + p.pad_h + p.pad_h_after) / p.stride_h + 1;
    const int ow = (w - p.kw + p.pad_w + p.pad_w_after) / p.stride_w + 1;
    const int od = (d - p.kt + p.pad_t + p.pad_t_after) / p.stride_t + 1;
    const int plane = wrap32_product({oh, ow});
    int64_t size =
        4 * static_cast<int64_t>(d) * n * cs * wrap32_eu_lines(chip(), plane) +
        4 * static_cast<int64_t>(n) * cs * wrap32_eu_lines(chip(), wrap32_product({plane, d}));
    // A plane of more than 4095 elements is pooled across depth in parts.
    if (plane > 4095) size += 4 * static_cast<int64_t>(n) * cs * wrap32_eu_lines(chip(), od * 4095);
    return static_cast<int>(size);
  }

  // An FP32 buffer of the input's n, c, h, w with the output's depth.
  void get_global_buffer_size(int layer_id, intermedia_buf_info_st& info) override {
    const GraphNode* layer = net_graph->get_layer_by_id(layer_id);
    QY_ASSERT(layer->ins[0]->param.dims == 5, "layer_id: %d, ins[0] dims:%d should be 5", layer_id,
              layer->ins[0]->param.dims);
    QY_ASSERT(layer->outs[0]->param.dims == 5, "layer_id: %d, outs[0] dims:%d should be 5",
              layer_id, layer->outs[0]->param.dims);
    const tensor_param& in = layer->ins[0]->param;
    const tensor_param& out = layer->outs[0]->param;
    info = intermedia_buf_info_st();
    info.size = 4 * static_cast<uint64_t>(static_cast<uint32_t>(wrap32_product(
                        {in.shape[0], in.shape[1], out.shape[2], in.shape[3], in.shape[4]})));
  }
};

std::shared_ptr<qycompiler_layer> Creator_QY7104_Pool3dLayer() {
  return std::make_shared<QY7104Pool3d>();
}
REGISTER_QYCOMPILER_LAYER(QY7104, QYNET_POOL3D, Creator_QY7104_Pool3dLayer);

}  // namespace qycompiler
