// QY7104Reshape: the reshape of the QY7104. The generic class moves the
// data; the chip asks for global scratch only where an 8-bit tensor may
// have to leave its interleaved layout.
#include "graph/qycompiler_net_graph.h"
#include "layers/qycompiler_layer_factory.h"
#include "layers/movement/qycompiler_reshapelayer.h"

namespace qycompiler {

class QY7104Reshape : public qycompiler_reshapelayer {
 public:
  // A slice is already in place: nothing to emit.
  void qytpu_forward_local() override {}

  void get_global_buffer_size(int layer_id, intermedia_buf_info_st& info) override {
    info = intermedia_buf_info_st();
    set_layer_id(layer_id);
    const GraphEdge* in = net_graph->get_tensor_by_id(in_tensors[0]);
    const DATA_TYPE_T dt = in->get_data_type();
    if (dt == DTYPE_INT8 || dt == DTYPE_UINT8) {
      info.size = static_cast<uint64_t>(net_graph->get_tensor_mem_size(in));
    }
  }
};

std::shared_ptr<qycompiler_layer> Creator_QY7104_ReshapeLayer() {
  return std::make_shared<QY7104Reshape>();
}
REGISTER_QYCOMPILER_LAYER(QY7104, QYNET_RESHAPE, Creator_QY7104_ReshapeLayer);

}  // namespace qycompiler
