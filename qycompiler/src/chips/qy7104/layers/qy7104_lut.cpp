// QY7104Lut: the lookup table of the QY7104. The table is read from L2
// memory; the scratch holds 32-bit intermediates of the slice, in 4N
// batch groups when the data is stored 4N.
#include <cstdint>

#include "chips/qy7104/qy7104_global_layer_ctrl.h"
#include "cmd_gen/qycompiler_cmdgen_ctrl.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/qycompiler_layer_factory.h"
#include "layers/active/qycompiler_lutlayer.h"
#include "qycompiler_core.h"
#include "qycompiler_log.h"
#include "qycompiler_net_timestep.h"

namespace qycompiler {

class QY7104Lut : public qycompiler_lutlayer {
 public:
  void global_layer_proc() override {
    qy7104_global_lut_ctrl(net_graph, ctx, in_tensors, out_tensors, param);
  }
  void qytpu_forward_local() override {
    const int table = in_tensors.at(1), out = out_tensors.at(0);
    const DATA_TYPE_T od = static_cast<DATA_TYPE_T>(output_dtype);
    const int l2_at = time_step->get_l2_buffer_locate(table, ts_idx).first;
    // Not found is -1, which the kernel would take as L2 address 0xffffffff.
    QY_ASSERT(l2_at >= 0, "%s: its table %s has no L2 buffer at time step %d",
              layer_label(net_graph, net_graph->get_layer_by_id(layer_id)).c_str(),
              net_graph->get_tensor_name(table).c_str(), ts_idx);
    const uint32_t table_l2 = static_cast<uint32_t>(l2_at);
    qy7104_lut_forward_local(
        static_cast<DATA_TYPE_T>(table_dtype), param, static_cast<uint32_t>(input_offset), table_l2,
        static_cast<uint32_t>(imm_offset), static_cast<uint32_t>(output_offset), input_shape, 4,
        net_graph->get_tensor_global_store_mode(in_tensors.at(0)) == STORE_MODE_1N ? 1 : 0,
        od == DTYPE_INT8 || od == DTYPE_UINT8 ? 1 : 0,
        net_graph->get_tensor_global_store_mode(out) == STORE_MODE_4N ? 1 : 0, bdc_id_node);
  }

  bool local_layer_input_l2mem(int, int input_index) const override { return input_index == 1; }

  // Both sides take 1N or 4N, chosen independently.
  void get_fix8b_store_mode_info(int, fix8b_store_mode_layer_info_t* info) override {
    info->info0 = 1;
    info->info1 = 1;
    info->info2 = 0;
  }

  int get_local_buffer_size(int layer_id, const int** input_slice_shapes) override {
    set_layer_id(layer_id);
    const int* s = input_slice_shapes[0];
    const DATA_TYPE_T od = net_graph->get_tensor_data_type(out_tensors[0]);
    const bool out8 = od == DTYPE_INT8 || od == DTYPE_UINT8;
    int shape[4] = {s[0], s[1], s[2], s[3]};
    if (net_graph->get_tensor_global_store_mode(in_tensors[0]) == STORE_MODE_4N) {
      shape[0] = ceiling_func(s[0], 4);
      const int size = get_tensor_local_size(chip(), shape, 4, STORE_MODE_1N, true);
      return s[0] > 4 || out8 ? 2 * size : size;
    }
    if (out8) return get_tensor_local_size(chip(), shape, 4, STORE_MODE_1N, true);
    return 0;
  }
};

std::shared_ptr<qycompiler_layer> Creator_QY7104_LutLayer() {
  return std::make_shared<QY7104Lut>();
}
REGISTER_QYCOMPILER_LAYER(QY7104, QYNET_LUT, Creator_QY7104_LutLayer);

}  // namespace qycompiler
