// QY7104XReshape, QY7104XExpandDim, QY7104XSqueezeDim: layers that only
// regroup a tensor's elements. They emit nothing globally (the output shares
// the input's memory); a reshape that keeps batch and channel may run inside
// a layer group as a local copy.
#include <cstdint>
#include <vector>

#include "chips/qy7104x/layers/qy7104x_layer.h"
#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "layer_param_records.h"
#include "layers/movement/qycompiler_expanddimlayer.h"
#include "layers/movement/qycompiler_reshapelayer.h"
#include "layers/movement/qycompiler_squeezedimlayer.h"
#include "qycompiler_common.h"
#include "qycompiler_log.h"

namespace qycompiler {

namespace {

// Entries are copied as stored (reshape codes included); the rest stays 0.
void fill_reshape_spec(const layer_param& p, reshape_spec_t& s) {
  const reshape_layer_param& lp = p.layer_param_u.reshape_param;
  s.new_dims = lp.new_shape_size;
  for (int i = 0; i < lp.new_shape_size && i < 8; ++i) s.new_shape[i] = lp.new_shape[i];
}

int64_t extent_product(const int* shape, int from, int to) {
  int64_t n = 1;
  for (int i = from; i < to; ++i) n *= shape[i];
  return n;
}

}  // namespace

class QY7104XReshape : public qycompiler_reshapelayer, public dynamic_layer {
 public:
  bool has_local_layer(int layer_id) const override { return true; }
  bool get_layer_inplace(int layer_id, DATA_TYPE_T dtype) override { return true; }

  // Only a reshape that keeps batch and channel and regroups the spatial
  // extents can stay in local memory; everything else runs globally.
  bool if_set_to_global_layer(int layer_id) override {
    const GraphEdge* in = net_graph->get_layer_input_edges(layer_id).at(0);
    if (in->is(QYNET_NEURON_SHAPE)) return true;
    const reshape_layer_param& lp =
        net_graph->get_layer_param(layer_id).layer_param_u.reshape_param;
    const int d = lp.new_shape_size;
    if (d < 0 || d > 4) return true;
    int out_shape[8] = {0};
    const int od = reshape_helper(in->param.shape, in->param.dims, lp.new_shape, d, out_shape,
                                  static_cast<unsigned>(in->param.reshape_elem_num));
    const int in_dims = in->param.dims;
    if (od <= 1 || in_dims <= 1) return true;
    if (out_shape[0] != in->param.shape[0] || out_shape[1] != in->param.shape[1]) return true;
    return extent_product(in->param.shape, 2, in_dims) != extent_product(out_shape, 2, od);
  }

  void qytpu_forward_local() override {
    qy7104x_call_entry<reshape_spec_t>(*this, backend_entry::reshape_local, true,
                                       [&](reshape_spec_t& s) { fill_reshape_spec(*param, s); });
  }

  // In place: the allocator gives the output the input's address, so there
  // is nothing to move.
  void global_layer_proc() override {
    const uint64_t in_addr = net_graph->get_tensor_global_mem(in_tensors.at(0))->address;
    const uint64_t out_addr = net_graph->get_tensor_global_mem(out_tensors.at(0))->address;
    QY_ASSERT(in_addr == out_addr && "Reshape for FP32 tensors should do nothing.");
  }

  int write_global_ir_param(void* buffer) override {
    return qy7104x_write_ir_param<reshape_spec_t>(
        buffer, [&](reshape_spec_t& s) { fill_reshape_spec(*param, s); });
  }
  bool writes_local_ir() const override { return true; }
  int write_local_ir_param(void* buffer) override { return write_global_ir_param(buffer); }
  int get_fw_layer_type() const override { return qy7104x_fw_layer_type(QYNET_RESHAPE); }
};

class QY7104XExpandDim : public qycompiler_expanddimlayer, public dynamic_layer {
 public:
  // Scratch of the input's size, unless the output aliases the input.
  void get_global_buffer_size(int layer_id, intermedia_buf_info_st& info) override {
    info = intermedia_buf_info_st();
    if (is_share_mem_layer(layer_id)) return;
    const GraphEdge* in = net_graph->get_layer_input_edges(layer_id).at(0);
    info.size = static_cast<uint64_t>(net_graph->get_tensor_mem_size(in));
  }
  int write_global_ir_param(void* buffer) override {
    return qy7104x_write_ir_param<expand_dims_common_spec_t>(
        buffer, [&](expand_dims_common_spec_t& s) {
          s.axis = param->layer_param_u.expand_dim_param.axis;
          s.ndims = param->layer_param_u.expand_dim_param.ndims;
        });
  }
  int get_fw_layer_type() const override { return qy7104x_fw_layer_type(QYNET_EXPAND_DIM); }
};

class QY7104XSqueezeDim : public qycompiler_squeezedimlayer, public dynamic_layer {
 public:
  void get_global_buffer_size(int layer_id, intermedia_buf_info_st& info) override {
    info = intermedia_buf_info_st();
  }
  int write_global_ir_param(void* buffer) override {
    return qy7104x_write_ir_param<squeeze_dims_common_spec_t>(
        buffer, [&](squeeze_dims_common_spec_t& s) {
          const squeeze_dim_layer_param& lp = param->layer_param_u.squeeze_dim_param;
          for (int i = 0; i < lp.axis_num && i < 8; ++i) s.axis_list[i] = lp.axis_list[i];
          s.axis_num = lp.axis_num;
        });
  }
  int get_fw_layer_type() const override { return qy7104x_fw_layer_type(QYNET_SQUEEZE_DIM); }
};

REGISTER_QY7104X_LAYER(Reshape, QYNET_RESHAPE);
REGISTER_QY7104X_LAYER(ExpandDim, QYNET_EXPAND_DIM);
REGISTER_QY7104X_LAYER(SqueezeDim, QYNET_SQUEEZE_DIM);

}  // namespace qycompiler
