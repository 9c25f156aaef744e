// QY7104XRound: rounding of float data by the layer's rounding mode.
// Static-only: one record serves both forms.
#include "chips/qy7104x/layers/qy7104x_layer.h"
#include "graph/qycompiler_net_graph.h"
#include "layer_param_records.h"
#include "layers/active/qycompiler_roundlayer.h"
#include "qycompiler_core.h"

namespace qycompiler {

// Fills one rounding record from either global memory addresses or local offsets and passes it to
// the matching backend entry. The global path reads shape and type from the graph, while the local
// path uses the slice state held in the inherited members. Scratch for the local path is sized
// separately by layer id, and its offset reaches the kernel through the record.
class QY7104XRound : public qycompiler_roundlayer {
 public:
  int mode() const { return param->layer_param_u.round_param.round_mode; }
  void global_assign(round_fp_param_t& p) const {
    const int in = in_tensors.at(0);
    p.input_addr = net_graph->get_tensor_global_mem(in)->address;
    p.output_addr = net_graph->get_tensor_global_mem(out_tensors.at(0))->address;
    // The call fills the record's shape and returns the rank, so the global form keeps the
    // tensor's own number of dimensions.
    p.dims = net_graph->get_tensor_dim(in, p.shape, 0, false);
    p.input_dtype = net_graph->get_tensor_data_type(in);
    p.round_mode = mode();
  }
  // The slice's byte size is that of one lane, without the depth factor.
  void local_assign(round_fp_param_t& p) const {
    p.input_addr = static_cast<uint32_t>(input_offset);
    p.output_addr = static_cast<uint32_t>(output_offset);
    p.buffer_addr = static_cast<uint32_t>(imm_offset);
    // Depth is folded into the batch, so a slice with batch 2 and depth 3 is passed as 6 and the
    // record stays 4-D.
    p.shape[0] = input_shape[0] * net_graph->get_tensor_param(in_tensors.at(0)).d_slice;
    p.shape[1] = input_shape[1];
    p.shape[2] = input_shape[2];
    p.shape[3] = input_shape[3];
    p.dims = 4;
    p.input_dtype = input_dtype;
    p.round_mode = mode();
    // This is the size of one copy, not the doubled or quadrupled total that some modes reserve.
    p.buffer_size = get_tensor_local_size(chip(), input_shape,
                                          get_type_len(static_cast<DATA_TYPE_T>(input_dtype)),
                                          STORE_MODE_1N, true);
  }
  void global_layer_proc() override {
    qy7104x_call_entry<round_fp_param_t>(*this, backend_entry::round_fp_global, false,
                                         [&](round_fp_param_t& p) { global_assign(p); });
  }
  void qytpu_forward_local() override {
    qy7104x_call_entry<round_fp_param_t>(*this, backend_entry::round_fp_local, true,
                                         [&](round_fp_param_t& p) { local_assign(p); });
  }
  // Modes that round towards a direction need one to four copies of a
  // one-batch slice.
  int get_local_buffer_size(int layer_id, const int** shapes) override {
    const int s[4] = {1, shapes[0][1], shapes[0][2], shapes[0][3]};
    const DATA_TYPE_T t = net_graph->get_layer_input_edges(layer_id).at(0)->get_data_type();
    const int bytes = get_tensor_local_size(chip(), s, get_type_len(t), STORE_MODE_1N, true);
    // With 256 bytes a copy, ROUND_DOWN reserves 256, TRIM_INF 512 and ROUND_ODD 1024; unlisted
    // modes reserve nothing.
    switch (mode_of(layer_id)) {
      case ROUND_UP:
      case ROUND_DOWN:
        return bytes;
      case ROUND_ZERO:
      case TRIM_INF:
        return 2 * bytes;
      case ROUND_ODD:
        return 4 * bytes;
      default:
        return 0;
    }
  }
  // Looks the mode up by id, so the answer does not depend on which layer param currently points
  // at.
  int mode_of(int layer_id) const {
    return net_graph->get_layer_param(layer_id).layer_param_u.round_param.round_mode;
  }
};

REGISTER_QY7104X_LAYER(Round, QYNET_ROUND);

}  // namespace qycompiler
