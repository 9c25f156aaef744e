// QY7104XTranspose: permutes the dimensions of its input. The scratch size
// depends on the backend's plan for the order and shape, so the class asks
// the same entry for it with a size query that emits no commands.
#include <cstdint>

#include "chips/qy7104x/layers/qy7104x_layer.h"
#include "data_move_records.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/movement/qycompiler_transposelayer.h"

namespace qycompiler {

class QY7104XTranspose : public qycompiler_transposelayer, public dynamic_layer {
 public:
  // Bytes 0 to 47: what code generation and the IR block share.
  void spec_assign(transpose_param_t& p) const {
    p.buffer_addr = param->global_buffer_addr;
    const int d = net_graph->get_tensor_shape_size(in_tensors.at(0));
    for (int i = 0; i < d && i < 8; ++i) {
      p.order[i] = static_cast<uint32_t>(param->layer_param_u.transpose_param.order[i]);
    }
    p.is_dynamic = in_tensors.size() > 1 ? 1 : 0;
  }
  void param_assign(transpose_param_t& p) const { spec_assign(p); }

  void global_layer_proc() override {
    qy7104x_call_entry<transpose_param_t>(*this, backend_entry::transpose, false,
                                          [&](transpose_param_t& p) { param_assign(p); });
  }
  // Binding clears the context, so the query reaches the entry without a
  // command node and the backend only writes the size.
  void get_global_buffer_size(int id, intermedia_buf_info_st& info) override {
    set_layer_id(id);
    info = intermedia_buf_info_st();
    uint64_t size = 0;
    qy7104x_call_entry<transpose_param_t>(*this, backend_entry::transpose, false,
                                          [&](transpose_param_t& p) {
                                            param_assign(p);
                                            p.buffer_size_only = 1;
                                            p.buffer_size = &size;
                                          });
    info.size = size;
  }
  int write_global_ir_param(void* buffer) override {
    if (buffer == nullptr) return TRANSPOSE_IR_PARAM_BYTES;
    const transpose_param_t p =
        qy7104x_make_record<transpose_param_t>([&](transpose_param_t& r) { param_assign(r); });
    std::memcpy(buffer, &p, TRANSPOSE_IR_PARAM_BYTES);
    return TRANSPOSE_IR_PARAM_BYTES;
  }
  int get_fw_layer_type() const override { return qy7104x_fw_layer_type(QYNET_TRANSPOSE); }
};

REGISTER_QY7104X_LAYER(Transpose, QYNET_TRANSPOSE);

}  // namespace qycompiler
